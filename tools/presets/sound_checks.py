"""Listening checks for the factory library, run through the offline renderer.

Used by make_factory_zip.py --renderer PATH: renders preset documents with vornex-render and
measures what a player hears first, with the Python standard library only.
"""
import array
import cmath
import math
import os
import struct
import subprocess
import tempfile

RATE = 48000

# A typical way to try a sound: a four-note chord at velocity 100, held 1.5 s.
CHORD = (48, 55, 60, 64)
# The loudest ordinary playing: six notes at full velocity, held, then released into the tails.
LOUD_CHORD = (48, 52, 55, 60, 64, 67)
HOLD_SECONDS = 1.5

# The master stage starts limiting above this output level.
LIMITER_THRESHOLD = 0.8


def read_wav(path):
    """Samples of a 32-bit float WAV (all channels interleaved) and its channel count."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is not a WAV file")
    pos, channels, samples = 12, 0, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt, channels = struct.unpack("<HH", body[:4])
            bits = struct.unpack("<H", body[14:16])[0]
            if fmt not in (3, 0xFFFE) or bits != 32:
                raise ValueError(f"{path}: not 32-bit float")
        elif tag == b"data":
            samples = array.array("f")
            samples.frombytes(body[:len(body) // 4 * 4])
        pos += 8 + size + (size & 1)
    if samples is None or channels == 0:
        raise ValueError(f"{path}: no audio")
    return samples, channels


def render(renderer, preset_text, notes, velocity, tail=2.0, settings=()):
    """Renders notes held HOLD_SECONDS through a preset document; returns the mono mix."""
    with tempfile.TemporaryDirectory() as tmp:
        preset = os.path.join(tmp, "sound.vnxpreset")
        events = os.path.join(tmp, "events.txt")
        out = os.path.join(tmp, "out.wav")
        with open(preset, "wb") as f:
            f.write(preset_text)
        off = int(HOLD_SECONDS * RATE)
        with open(events, "w") as f:
            for n in notes:
                f.write(f"0 on {n} {velocity}\n")
            for n in notes:
                f.write(f"{off} off {n}\n")
        command = [renderer, events, out, "--preset", preset, "--set", "key_on=0",
                   "--tail", str(tail), "--rate", str(RATE), "--channels", "1"]
        for s in settings:
            command += ["--set", s]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        samples, channels = read_wav(out)
        if channels != 1:
            samples = array.array("f", samples[::channels])
        return samples


# Seconds rendered after the song's last event, as `tools/vornex.sh demo` renders it: long
# enough for the last chord's release and the reverb to die away.
DEMO_TAIL_SECONDS = 5


def render_song(renderer, preset_text, song):
    """The song (a MIDI file) through a preset document, as the demo renders it."""
    with tempfile.TemporaryDirectory() as tmp:
        preset = os.path.join(tmp, "sound.vnxpreset")
        out = os.path.join(tmp, "out.wav")
        with open(preset, "wb") as f:
            f.write(preset_text)
        subprocess.run([renderer, song, out, "--preset", preset, "--tail", str(DEMO_TAIL_SECONDS)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return read_wav(out)[0]


def db(x):
    return 20.0 * math.log10(max(x, 1e-12))


def rms(samples, start=0, end=None):
    part = samples[start:end]
    return math.sqrt(sum(s * s for s in part) / max(1, len(part)))


def peak(samples):
    return max(abs(s) for s in samples) if samples else 0.0


def measure(renderer, preset_text):
    """(sustained chord RMS over the held part in dBFS, loud chord peak as a linear value)."""
    held = render(renderer, preset_text, CHORD, 100, tail=0.0)
    loud = render(renderer, preset_text, LOUD_CHORD, 127)
    return db(rms(held, 0, int(HOLD_SECONDS * RATE))), peak(loud)


SPECTRUM_FLOOR_DB = -30.0


def _fft(x):
    n = len(x)
    if n == 1:
        return list(x)
    even, odd = _fft(x[0::2]), _fft(x[1::2])
    out = [0j] * n
    for k in range(n // 2):
        t = cmath.exp(-2j * math.pi * k / n) * odd[k]
        out[k], out[k + n // 2] = even[k] + t, even[k] - t
    return out


def third_octave_spectrum(samples, start=2400, size=8192):
    """Level of each third-octave band from 50 Hz to 16 kHz in dB, relative to the loudest band,
    from a Hann-windowed stretch of the held chord: the shape of the sound, not its loudness.
    Bands more than SPECTRUM_FLOOR_DB below the loudest read as the floor."""
    part = list(samples[start:start + size]) + [0.0] * max(0, start + size - len(samples))
    window = [0.5 - 0.5 * math.cos(2 * math.pi * i / (size - 1)) for i in range(size)]
    spectrum = _fft([complex(s * w) for s, w in zip(part, window)])
    power = [abs(c) ** 2 for c in spectrum[:size // 2]]
    bands = []
    for k in range(-13, 13):
        centre = 1000.0 * 2.0 ** (k / 3.0)
        lo, hi = centre * 2 ** (-1 / 6), centre * 2 ** (1 / 6)
        bins = [p for i, p in enumerate(power) if lo <= i * RATE / size < hi]
        bands.append(10.0 * math.log10(sum(bins) + 1e-20))
    top = max(bands)
    return [max(b - top, SPECTRUM_FLOOR_DB) for b in bands]


def chord_spectrum(renderer, preset_text):
    return third_octave_spectrum(render(renderer, preset_text, CHORD, 100, tail=0.0))
