#!/usr/bin/env python3
"""Builds assets/factory_presets.zip from factory_sounds.txt.

Usage: python3 tools/presets/make_factory_zip.py [--renderer build/bin/vornex-render]
                                                  [OUTPUT.zip [DEMO.vnxpreset]]

Also writes the demo song's sound, a copy of the factory sound DEMO_SOUND, to
assets/demo/demo-song.vnxpreset (or DEMO.vnxpreset).

Each sound becomes one preset file "<bank>/<name>.vnxpreset" holding a state document
(root PARAMS, one PARAM per parameter). The archive is deflate-compressed, has no directory
entries and is byte-for-byte reproducible (fixed time stamps, fixed order).
Only the Python standard library is needed.

The generator refuses a library it would not ship: names that do not say what loading gives,
performance values that a preset load would discard, and near-copies (every sound parameter
within NEAR_COPY_UNITS of another sound's). With --renderer it also listens (sound_checks.py):
two sounds whose parameters are that close count as copies only when their third-octave
spectra are within NEAR_COPY_DB too, a chord of a typical sound must sit around -18 dBFS RMS,
and no sound may drive the master limiter on a six-note chord at full velocity.
"""
import concurrent.futures
import os
import re
import statistics
import sys
import zipfile

import sound_checks

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# The parameters in host order with their legal plain ranges.
PARAMS = [
    ("lfo_rate", 0, 127), ("lfo_delay", 0, 127), ("range", 0, 2), ("dco_lfo", 0, 127),
    ("dco_pwm", 0, 127), ("pwm_src", 0, 1), ("wave_pulse", 0, 1), ("wave_saw", 0, 1),
    ("dco_sub", 0, 127), ("dco_noise", 0, 127), ("hpf", 0, 3), ("vcf_freq", 0, 127),
    ("vcf_res", 0, 127), ("vcf_env", 0, 127), ("vcf_pol", 0, 1), ("vcf_lfo", 0, 127),
    ("vcf_kybd", 0, 127), ("vca_mode", 0, 1), ("vca_level", 0, 127), ("env_a", 0, 127),
    ("env_d", 0, 127), ("env_s", 0, 127), ("env_r", 0, 127), ("porta", 0, 127),
    ("chorus", 0, 2), ("key_root", 0, 11), ("key_scale", 0, 8), ("key_on", 0, 1),
    ("key_host", 0, 1), ("arp", 0, 1), ("transpose", -12, 12), ("spread", 0, 5),
    ("invert", -5, 5), ("strum", 1, 10), ("smooth", 0, 1), ("mono", 0, 1), ("sync", 0, 1),
    ("mod_oct", 0, 2), ("ext_mode", 0, 1), ("plate_hold", 0, 1), ("plate_mode", 0, 1),
    ("satch", 0, 127), ("del_time", 0, 127), ("del_fb", 0, 127), ("del_mix", 0, 127),
    ("rev_time", 0, 127), ("rev_size", 0, 127), ("rev_mix", 0, 127), ("master", 0, 127),
]
PARAM_IDS = [p[0] for p in PARAMS]
RANGES = {p[0]: (p[1], p[2]) for p in PARAMS}

# The "Init" sound, value for value (every parameter except arp).
INIT = dict(lfo_rate=40, lfo_delay=0, range=1, dco_lfo=0, dco_pwm=40, pwm_src=1, wave_pulse=0,
            wave_saw=1, dco_sub=0, dco_noise=0, hpf=1, vcf_freq=90, vcf_res=20, vcf_env=40,
            vcf_pol=0, vcf_lfo=0, vcf_kybd=64, vca_mode=0, vca_level=64, env_a=10, env_d=60,
            env_s=90, env_r=40, porta=0, chorus=1, key_root=2, key_scale=1, key_on=1, key_host=0,
            transpose=0, spread=2, invert=1, strum=3, smooth=0, sync=1, mod_oct=1, ext_mode=0,
            plate_hold=1, plate_mode=0, mono=0, satch=0, del_time=50, del_fb=40, del_mix=0,
            rev_time=50, rev_size=60, rev_mix=0, master=100)

# What a preset load leaves as the player set it: a factory sound stores these as Init has them.
PERFORMANCE = ("key_root", "key_scale", "key_on", "key_host", "arp", "transpose", "spread", "invert",
               "strum", "smooth", "sync", "mod_oct", "ext_mode", "plate_hold", "plate_mode", "mono")
# How loud a sound is says nothing about whether it is a different sound.
LEVELS = ("vca_level", "master")
SOUND_PARAMS = [p for p in PARAM_IDS if p not in PERFORMANCE and p not in LEVELS]
KNOBS = [RANGES[p] == (0, 127) for p in SOUND_PARAMS]
NEAR_COPY_UNITS = 4
NEAR_COPY_DB = 1.0
# Words in a name that promise a performance mode a preset load cannot switch on.
PERFORMANCE_WORDS = r"\b(arp|arps|arpeggio|arpeggiated|sequence|sequencer|mono|sync|unison|strum|strummed|latch|latched)\b"

# Levels measured through the renderer (sound_checks.measure).
TYPICAL_RMS_DB = (-20.0, -16.0)     # the library's median sustained chord
LOUDEST_PEAK = sound_checks.LIMITER_THRESHOLD

# The demo song plays this factory sound and must peak within DEMO_PEAK_DB.
DEMO_SOUND = "Chamber Strings"
DEMO_PEAK_DB = (-6.0, -3.0)
DEMO_END_DB = -60.0           # the demo's last quarter second: rung out, not cut off

BANKS = {"Vornex Factory": 171, "106 Factory": 128}
OLD_HEADER_COUNT = 19
TIMESTAMP = (2026, 1, 1, 0, 0, 0)


def fail(message):
    sys.exit("make_factory_zip: " + message)


def parse_assignments(text, where):
    values = {}
    for token in text.split():
        m = re.fullmatch(r"([a-z_]+)=(-?\d+)", token)
        if not m:
            fail(f"{where}: cannot read '{token}'")
        key, value = m.group(1), int(m.group(2))
        if key not in RANGES:
            fail(f"{where}: unknown parameter '{key}'")
        lo, hi = RANGES[key]
        if not lo <= value <= hi:
            fail(f"{where}: {key}={value} outside {lo}..{hi}")
        values[key] = value
    return values


def read_sounds(path):
    templates, sounds, bank = {}, [], None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            where = f"{os.path.basename(path)}:{number}"
            if not line or line.startswith("#"):
                continue
            if line.startswith("template "):
                m = re.fullmatch(r"template ([a-z_0-9]+)(?: : ([a-z_0-9]+))? = (.*)", line)
                if not m:
                    fail(f"{where}: bad template line")
                name, parent, body = m.groups()
                values = dict(templates[parent]) if parent else {}
                if parent and parent not in templates:
                    fail(f"{where}: unknown parent template '{parent}'")
                values.update(parse_assignments(body, where))
                templates[name] = values
            elif line.startswith("bank "):
                bank = line[5:].strip()
                if bank not in BANKS:
                    fail(f"{where}: unknown bank '{bank}'")
            else:
                parts = [p.strip() for p in line.split("|")]
                if len(parts) != 3 or bank is None:
                    fail(f"{where}: expected 'template | name | values' inside a bank")
                template, name, body = parts
                if template not in templates:
                    fail(f"{where}: unknown template '{template}'")
                old_header = name.endswith("*")
                name = name.rstrip("*").strip()
                values = dict(templates[template])
                values.update(parse_assignments(body, where))
                missing = [p for p in PARAM_IDS if p not in values]
                if missing:
                    fail(f"{where}: {name} lacks {', '.join(missing)}")
                sounds.append(dict(bank=bank, name=name, values=values, old_header=old_header, where=where))
    return sounds


def check(sounds, copies_by_parameters=True):
    for bank, count in BANKS.items():
        n = sum(1 for s in sounds if s["bank"] == bank)
        if n != count:
            fail(f"{bank} has {n} sounds, needs {count}")

    names = set()
    settings = {}
    for s in sounds:
        name = s["name"]
        if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9 \-]*[A-Za-z]", name):
            fail(f"{s['where']}: '{name}' is not a plain descriptive name (letters, digits, spaces, hyphens; no trailing number)")
        if re.search(r"\b(preset|patch|sound|untitled)\b", name, re.I):
            fail(f"{s['where']}: '{name}' reads like a placeholder")
        if re.search(PERFORMANCE_WORDS, name, re.I):
            fail(f"{s['where']}: '{name}' promises a performance mode that loading a preset keeps as the player set it")
        if name.lower() in names:
            fail(f"{s['where']}: the name '{name}' is used twice")
        names.add(name.lower())
        v = s["values"]
        for p in PERFORMANCE:
            if v[p] != INIT.get(p, 0):
                fail(f"{s['where']}: '{name}' stores {p}={v[p]}, which a preset load discards (Init has {INIT.get(p, 0)})")
        # the pulse wave thins out as PWM rises and is silent from 111 up (manual width)
        if v["wave_pulse"] and not v["wave_saw"] and v["pwm_src"] == 1 and v["dco_pwm"] > 104 and v["dco_sub"] == 0 and v["dco_noise"] == 0:
            fail(f"{s['where']}: '{name}' is a pulse too thin to hear (dco_pwm {v['dco_pwm']})")
        if v["vca_level"] < 40 or v["master"] < 60:
            fail(f"{s['where']}: '{name}' is too quiet")
        key = tuple(v[p] for p in PARAM_IDS)
        if key in settings:
            fail(f"{s['where']}: '{name}' sounds exactly like '{settings[key]}'")
        settings[key] = name

    for a, b in near_copy_candidates(sounds) if copies_by_parameters else ():
        fail(f"{a['where']}: '{a['name']}' is a near-copy of '{b['name']}' ({b['where']}): every sound "
             f"parameter within {NEAR_COPY_UNITS}")

    init = [s for s in sounds if s["name"] == "Init" and s["bank"] == "Vornex Factory"]
    if len(init) != 1:
        fail("Vornex Factory needs exactly one 'Init'")
    for key, value in INIT.items():
        if init[0]["values"][key] != value:
            fail(f"Init must have {key}={value}")
    if not init[0]["old_header"]:
        fail("Init is one of the sounds with the older header")

    old = [s for s in sounds if s["old_header"]]
    if len(old) != OLD_HEADER_COUNT or any(s["bank"] != "Vornex Factory" for s in old):
        fail(f"exactly {OLD_HEADER_COUNT} Vornex Factory sounds carry the older header")


def near_copy_candidates(sounds):
    """Pairs of sounds whose every knob lies within NEAR_COPY_UNITS and whose choices and
    switches (an octave, a waveform, a chorus mode) are the same."""
    keyed = [(tuple(s["values"][p] for p in SOUND_PARAMS), s) for s in sounds]
    keyed.sort(key=lambda k: k[0][SOUND_PARAMS.index("vcf_freq")])
    freq = SOUND_PARAMS.index("vcf_freq")
    pairs = []
    for i, (ka, a) in enumerate(keyed):
        for kb, b in keyed[i + 1:]:
            if kb[freq] - ka[freq] > NEAR_COPY_UNITS:
                break
            if all(x == y or (knob and abs(x - y) <= NEAR_COPY_UNITS) for x, y, knob in zip(ka, kb, KNOBS)):
                pairs.append((a, b) if a["where"] < b["where"] else (b, a))
    return pairs


def listen(sounds, renderer, near_copies_only=False):
    """The checks that need ears: near-copies by spectrum, the typical level, the limiter."""
    problems = []
    spectra = {}
    def spectrum(s):
        if s["where"] not in spectra:
            spectra[s["where"]] = sound_checks.chord_spectrum(renderer, preset_document(s))
        return spectra[s["where"]]
    for a, b in near_copy_candidates(sounds):
        gap = max(abs(x - y) for x, y in zip(spectrum(a), spectrum(b)))
        if gap <= NEAR_COPY_DB:
            problems.append(f"{a['where']}: '{a['name']}' is a near-copy of '{b['name']}': parameters within "
                            f"{NEAR_COPY_UNITS}, third-octave spectra within {gap:.2f} dB")
    if near_copies_only:
        return problems

    levels = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        measured = list(pool.map(lambda s: sound_checks.measure(renderer, preset_document(s)), sounds))
    for s, (rms_db, loud_peak) in zip(sounds, measured):
        levels.append(rms_db)
        if loud_peak >= LOUDEST_PEAK:
            problems.append(f"{s['where']}: '{s['name']}' drives the limiter: six notes at velocity 127 peak at "
                            f"{loud_peak:.3f} (limiting starts at {LOUDEST_PEAK})")
    demo = demo_sound(sounds)
    song = sound_checks.render_song(renderer, preset_document(demo),
                                    os.path.join(ROOT, "assets", "demo", "demo-song.mid"))
    demo_peak = sound_checks.db(sound_checks.peak(song))
    demo_end = sound_checks.db(sound_checks.peak(song[-sound_checks.RATE // 4:]))
    if demo_end > DEMO_END_DB:
        problems.append(f"the demo song on '{demo['name']}' still sounds at {demo_end:.1f} dBFS when the "
                        f"render ends {sound_checks.DEMO_TAIL_SECONDS} s after its last note")
    if not DEMO_PEAK_DB[0] <= demo_peak <= DEMO_PEAK_DB[1]:
        problems.append(f"the demo song on '{demo['name']}' peaks at {demo_peak:.1f} dBFS, not within "
                        f"{DEMO_PEAK_DB[0]:g} to {DEMO_PEAK_DB[1]:g}")
    print(f"demo song on '{demo['name']}' peaks at {demo_peak:.1f} dBFS")

    typical = statistics.median(levels)
    lo, hi = TYPICAL_RMS_DB
    if not lo <= typical <= hi:
        problems.append(f"a typical sound's chord sits at {typical:.1f} dBFS RMS, not within {lo:g} to {hi:g}")
    print(f"median chord {typical:.1f} dBFS RMS (5-95 %: {sorted(levels)[len(levels) // 20]:.1f} to "
          f"{sorted(levels)[-1 - len(levels) // 20]:.1f})")
    return problems


def demo_sound(sounds):
    found = [s for s in sounds if s["name"] == DEMO_SOUND]
    if len(found) != 1:
        fail(f"the demo sound '{DEMO_SOUND}' is not in the library")
    return found[0]


def xml_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
                .replace('"', "&quot;"))


def preset_document(sound):
    """The text the instrument itself writes: XML header, blank line, two-space indent, CR LF."""
    attributes = [("ui_scale", "100")]
    if sound["old_header"]:
        attributes += [("preset_name", sound["name"]), ("latchpk", ",".join(["0"] * 12))]
    attributes.append(("latched", "0"))

    nl = "\r\n"
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', ""]
    root = "<PARAMS"
    column = len(root)
    for key, value in attributes:
        attribute = f'{key}="{xml_escape(value)}"'
        if column > 60:
            root += nl + " " * 7
            column = 7
        else:
            root += " "
            column += 1
        root += attribute
        column += len(attribute)
    lines.append(root + ">")

    for pid in PARAM_IDS:
        if pid == "arp" and sound["old_header"]:
            lines.append(f'  <PARAM id="{pid}"/>')
        else:
            lines.append(f'  <PARAM id="{pid}" value="{float(sound["values"][pid]):.1f}"/>')
    lines.append("</PARAMS>")
    return (nl.join(lines) + nl).encode("utf-8")


def write_zip(sounds, path):
    ordered = [s for s in sounds if s["bank"] == "Vornex Factory"] + [s for s in sounds if s["bank"] != "Vornex Factory"]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w") as z:
        for s in ordered:
            info = zipfile.ZipInfo(f"{s['bank']}/{s['name']}.vnxpreset", date_time=TIMESTAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o644 << 16
            z.writestr(info, preset_document(s), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    return len(ordered)


def main():
    args = sys.argv[1:]
    renderer, sounds_file = None, os.path.join(HERE, "factory_sounds.txt")
    while args and args[0].startswith("--"):
        if args[0] == "--renderer" and len(args) > 1:
            renderer, args = args[1], args[2:]
        elif args[0] == "--sounds" and len(args) > 1:     # another sound design, for testing the checks
            sounds_file, args = args[1], args[2:]
        else:
            fail(f"unknown option {args[0]}")
    output = args[0] if args else os.path.join(ROOT, "assets", "factory_presets.zip")
    demo_output = args[1] if len(args) > 1 else os.path.join(ROOT, "assets", "demo", "demo-song.vnxpreset")
    sounds = read_sounds(sounds_file)
    # Without a renderer, parameters that close are refused outright.
    check(sounds, copies_by_parameters=renderer is None)
    if renderer:
        problems = listen(sounds, renderer)
        if problems:
            fail("\n  ".join(["the library does not pass listening:"] + problems))
    count = write_zip(sounds, output)
    with open(demo_output, "wb") as f:
        f.write(preset_document(demo_sound(sounds)))
    print(f"wrote {count} presets to {os.path.relpath(output)} ({os.path.getsize(output)} bytes)")


if __name__ == "__main__":
    main()
