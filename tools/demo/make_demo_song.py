#!/usr/bin/env python3
"""Writes the demo song, a standard MIDI file played through the default patch.

The default patch is in key mode (D minor), so every key plays the diatonic chord of its scale
degree: the song is a chord progression played with single keys, strummed by the instrument.
Run from the repository root:  python3 tools/demo/make_demo_song.py
"""
import struct

TICKS = 480          # per quarter note
TEMPO_BPM = 96

# (chord key, beats held); keys above the modifier octave (48..59) are chord keys.
PROGRESSION = [
    (62, 4), (70, 4), (65, 4), (72, 4),      # i  VI  III VII
    (62, 4), (67, 4), (69, 4), (69, 4),      # i  iv  v   v
    (70, 2), (72, 2), (62, 4), (65, 2), (67, 2), (69, 4),
    (62, 8),
]


def vlq(value):
    out = bytearray([value & 0x7F])
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def track(events):
    data = bytearray()
    last = 0
    for tick, payload in sorted(events, key=lambda e: (e[0], e[1][0] == 0x90)):
        data += vlq(tick - last) + payload
        last = tick
    data += vlq(0) + b"\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def main():
    tempo = 60_000_000 // TEMPO_BPM
    events = [(0, b"\xFF\x51\x03" + tempo.to_bytes(3, "big"))]
    tick = 0
    for key, beats in PROGRESSION:
        length = beats * TICKS
        events.append((tick, bytes([0x90, key, 100])))
        events.append((tick + length - TICKS // 8, bytes([0x80, key, 64])))
        tick += length

    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS)
    with open("assets/demo/demo-song.mid", "wb") as f:
        f.write(header + track(events))


if __name__ == "__main__":
    main()
