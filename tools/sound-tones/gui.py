#!/usr/bin/env python3
"""Writes the three short sounds of the play screen's answers to the player (the GUI effects):

    Create.wav  something was made (an area drawn, a building placed): two plucked notes rising a
                fourth, 660 Hz then 880 Hz, 0.26 s;
    Edit.wav    something was changed: one soft wooden tick at 1,100 Hz, 0.09 s;
    Fail.wav    nothing could be made: two muted notes falling, 330 Hz then 247 Hz, 0.3 s.

Each is 16-bit mono at 11,025 Hz (2 to 7 KB), the plucks with a quick attack and an exponential
decay, their overtones fading faster than the fundamental so that they sound wooden, not electric.

    gui.py OUTPUT_FOLDER
"""
import math
import os
import random
import struct
import sys
import wave

RATE = 11025


def pluck(t, start, frequency, decay, length):
    """A plucked note beginning at start: 4 ms of attack, then fading with the time constant."""
    local = t - start
    if local < 0.0 or local >= length:
        return 0.0
    attack = min(local / 0.004, 1.0)
    # The last 20 ms close to silence, so that the file ends without a click.
    tail = min((length - local) / 0.02, 1.0)
    body = math.sin(2.0 * math.pi * frequency * local) * math.exp(-local / decay)
    body += 0.3 * math.sin(4.0 * math.pi * frequency * local) * math.exp(-local / (decay * 0.5))
    body += 0.1 * math.sin(6.0 * math.pi * frequency * local) * math.exp(-local / (decay * 0.3))
    return body * attack * tail / 1.4


def create(t):
    return 0.6 * (pluck(t, 0.0, 660.0, 0.06, 0.12) + pluck(t, 0.09, 880.0, 0.08, 0.17))


def edit(t, noise):
    # A tick: a fast decaying note with a breath of noise at its start.
    return 0.55 * pluck(t, 0.0, 1100.0, 0.018, 0.09) + noise * 0.08 * math.exp(-t / 0.004)


def fail(t):
    # Softer and lower: the second harmonic kept small so that the notes sound dull.
    return 0.5 * (pluck(t, 0.0, 330.0, 0.07, 0.15) + pluck(t, 0.13, 247.0, 0.09, 0.17))


def write(path, seconds, voice):
    rng = random.Random(5)
    frames = []
    for n in range(int(RATE * seconds)):
        t = n / RATE
        value = voice(t, rng.uniform(-1.0, 1.0))
        frames.append(struct.pack("<h", int(max(-1.0, min(1.0, value)) * 32000)))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(frames))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    write(os.path.join(folder, "Create.wav"), 0.26, lambda t, noise: create(t))
    write(os.path.join(folder, "Edit.wav"), 0.09, edit)
    write(os.path.join(folder, "Fail.wav"), 0.30, lambda t, noise: fail(t))


if __name__ == "__main__":
    main()
