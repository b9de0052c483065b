#!/usr/bin/env python3
"""Writes the soft thump the effects play when goods are put down or rot away: a low sine that
falls from 110 Hz to 55 Hz under a fast attack and an exponential fade, with a little noise for the
knock, 0.35 s of 16-bit mono at 22,050 Hz (about 15 KB).

    thump.py OUTPUT.wav
"""
import math
import random
import struct
import sys
import wave

RATE = 22050
SECONDS = 0.35


def samples():
    rng = random.Random(7)
    phase = 0.0
    for n in range(int(RATE * SECONDS)):
        t = n / RATE
        frequency = 55.0 + 55.0 * math.exp(-t * 18.0)
        phase += 2.0 * math.pi * frequency / RATE
        envelope = min(t / 0.004, 1.0) * math.exp(-t * 11.0)
        knock = rng.uniform(-1.0, 1.0) * math.exp(-t * 90.0) * 0.25
        yield int(max(-1.0, min(1.0, (math.sin(phase) * 0.6 + knock) * envelope)) * 32000)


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
