#!/usr/bin/env python3
"""Writes the call the tribe answers when the player sends it off: two soft horn notes, a fifth
apart (196 Hz then 294 Hz), each with a slow swell and a fade, a little breath of noise on top,
0.9 s of 16-bit mono at 22,050 Hz (about 40 KB).

    migration.py OUTPUT.wav
"""
import math
import random
import struct
import sys
import wave

RATE = 22050
NOTES = ((0.0, 0.42, 196.0), (0.38, 0.9, 294.0))


def horn(t, start, end, frequency):
    if t < start or t >= end:
        return 0.0
    local = t - start
    length = end - start
    envelope = min(local / 0.06, 1.0) * min((length - local) / 0.15, 1.0)
    tone = math.sin(2.0 * math.pi * frequency * local)
    tone += 0.35 * math.sin(4.0 * math.pi * frequency * local)
    tone += 0.12 * math.sin(6.0 * math.pi * frequency * local)
    return tone * envelope / 1.47


def samples():
    rng = random.Random(11)
    seconds = NOTES[-1][1]
    for n in range(int(RATE * seconds)):
        t = n / RATE
        value = sum(horn(t, *note) for note in NOTES) * 0.55
        value += rng.uniform(-1.0, 1.0) * 0.02 * min(t / 0.05, 1.0) * max(0.0, 1.0 - t / seconds)
        yield int(max(-1.0, min(1.0, value)) * 32000)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with wave.open(sys.argv[1], "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", s) for s in samples()))


if __name__ == "__main__":
    main()
