#!/usr/bin/env python3
"""Sets every factory sound's vca_level and master so that its chord sits at TARGET_RMS_DB,
or as near as the master limiter allows.

Usage: python3 tools/presets/relevel.py build/bin/vornex-render

Rewrites factory_sounds.txt in place (Init keeps its own values); run make_factory_zip.py
afterwards. Percussive sounds whose chord cannot reach the target without a six-note chord at
full velocity peaking near the limiter stop at PEAK_CEILING instead.
"""
import concurrent.futures
import math
import os
import re
import sys

import make_factory_zip as lib
import sound_checks

TARGET_RMS_DB = -18.0
PEAK_CEILING = 0.66          # leaves room below the limiter for small changes in the voices


def knob_for_db(db, full_scale_db):
    """Master spans 30 dB and vca_level 24 dB over the knob, 0 dB at 127."""
    return 127.0 + db * 127.0 / full_scale_db


def db_for_knob(knob, full_scale_db):
    return (knob - 127.0) * full_scale_db / 127.0


def level_gain(renderer, sound):
    rms_db, loud_peak = sound_checks.measure(renderer, lib.preset_document(sound))
    return min(TARGET_RMS_DB - rms_db, 20.0 * math.log10(PEAK_CEILING / max(loud_peak, 1e-9)))


def apply_gain(values, gain, master_only):
    master_db = db_for_knob(values["master"], 30.0) + gain
    if master_only:
        values["master"] = int(round(min(127.0, max(60.0, knob_for_db(master_db, 30.0)))))
        return
    # Master first; what it cannot give comes from the voice level.
    master = min(127.0, max(60.0, knob_for_db(master_db, 30.0)))
    rest = master_db - db_for_knob(master, 30.0)
    vca = knob_for_db(db_for_knob(values["vca_level"], 24.0) + rest, 24.0)
    values["master"] = int(round(master))
    values["vca_level"] = int(round(min(127.0, max(40.0, vca))))


def main():
    renderer = sys.argv[1]
    path = os.path.join(lib.HERE, "factory_sounds.txt")
    sounds = [s for s in lib.read_sounds(path) if s["name"] != "Init"]

    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        for master_only in (False, True, True):
            gains = list(pool.map(lambda s: level_gain(renderer, s), sounds))
            for s, g in zip(sounds, gains):
                apply_gain(s["values"], g, master_only)

    lines = open(path, encoding="utf-8").read().split("\n")
    for s in sounds:
        index = int(s["where"].rsplit(":", 1)[1]) - 1
        line = lines[index]
        for key in ("vca_level", "master"):
            token = f"{key}={s['values'][key]}"
            line, n = re.subn(rf"\b{key}=\d+", token, line)
            if n == 0:
                line = line.rstrip() + " " + token
        lines[index] = line
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
