#!/usr/bin/env python3
"""Writes the tutorial's spoken lines for its first steps as short chimes (the recorded voices
come later): two to four soft bell notes a line, each line its own little tune, so that a player
hears a step begin. 16-bit mono at 16,000 Hz, under a second each (about 20 KB). The same tune is
written for every language the game speaks, since a chime says the same in each.

    tutorial.py FOLDER     (writes FOLDER/<step name>.<language>.wav)
"""
import math
import os
import struct
import sys
import wave

RATE = 16000
LANGUAGES = ("en", "de")
# Step name: the notes (semitones above A4) of its tune.
TUNES = {
    "Welcome": (0, 4, 7, 12),
    "Migration/00_Welcome": (0, 5, 9),
    "Region/00_Camera": (7, 4),
    "Migration/01_Start": (0, 7),
    "Migration/02_Place": (4, 7, 11),
    "Migration/03_Wait": (7, 5, 0),
    "Deploy": (0, 4, 7),
}
NOTE_SECONDS = 0.16
TAIL_SECONDS = 0.35


def samples(notes):
    total = int(RATE * (NOTE_SECONDS * len(notes) + TAIL_SECONDS))
    out = [0.0] * total
    for i, semitone in enumerate(notes):
        frequency = 440.0 * 2.0 ** (semitone / 12.0)
        start = int(RATE * NOTE_SECONDS * i)
        for n in range(total - start):
            t = n / RATE
            # A bell: the tone and a quiet octave, struck and fading.
            envelope = min(t / 0.006, 1.0) * math.exp(-t * 6.0)
            value = math.sin(2 * math.pi * frequency * t) + 0.3 * math.sin(4 * math.pi * frequency * t)
            out[start + n] += value * envelope * 0.3
    peak = max(1.0, max(abs(v) for v in out))
    return [int(v / peak * 30000) for v in out]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for name, notes in TUNES.items():
        data = b"".join(struct.pack("<h", s) for s in samples(notes))
        for language in LANGUAGES:
            path = os.path.join(sys.argv[1], name + "." + language + ".wav")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with wave.open(path, "wb") as out:
                out.setnchannels(1)
                out.setsampwidth(2)
                out.setframerate(RATE)
                out.writeframes(data)


if __name__ == "__main__":
    main()
