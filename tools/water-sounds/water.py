#!/usr/bin/env python3
"""Writes the local map's water content: two seamless loops of 16-bit mono at 22,050 Hz, and the
river's cross-section.

    water.py DIRECTORY

Sea.wav (6 s): surf. Brown noise, low-passed twice, under a swell that rises over two seconds,
breaks with a hiss of white noise and draws back; three waves of unequal length so the loop is
not heard as a beat. Stream.wav (4 s): a brook. Pink-ish noise band-passed around 600 to
2,500 Hz with a fast random flutter of its level, and a few short bubbling tones. Both loops are
cross-faded over their last half second into their start so they repeat without a click.
RiverProfile.png (64 x 1, RGB 8-bit): red, the bed's depth across the river (a smooth trough,
0 at the banks); green, how much of the ground takes the bed (1 over the middle 70 %, falling
smoothly to 0 at the edges); blue 0.
"""
import math
import os
import random
import struct
import sys
import wave
import zlib

RATE = 22050


def one_pole(values, a):
    out, y = [], 0.0
    for v in values:
        y += a * (v - y)
        out.append(y)
    return out


def normalise(values, peak=0.85):
    top = max(abs(v) for v in values) or 1.0
    return [v * peak / top for v in values]


def loop(values, fade_seconds=0.5):
    n = int(RATE * fade_seconds)
    body = values[:-n]
    tail = values[-n:]
    for i in range(n):
        t = i / n
        body[i] = body[i] * t + tail[i] * (1.0 - t)
    return body


def sea(rng):
    total = int(RATE * 6.5)
    white = [rng.uniform(-1.0, 1.0) for _ in range(total)]
    brown, y = [], 0.0
    for w in white:
        y = (y + w * 0.02) * 0.998
        brown.append(y)
    rumble = one_pole(one_pole(brown, 0.05), 0.05)
    hiss = one_pole(white, 0.35)
    waves = [(0.0, 2.3), (2.3, 2.0), (4.3, 2.2)]
    out = []
    for n in range(total):
        t = (n / RATE) % 6.5
        swell, foam = 0.15, 0.0
        for start, length in waves:
            u = (t - start) / length
            if 0.0 <= u < 1.0:
                swell = 0.15 + 0.85 * math.sin(math.pi * u) ** 2
                foam = math.exp(-((u - 0.55) / 0.15) ** 2)
        out.append(rumble[n] * 6.0 * swell + hiss[n] * 0.35 * foam)
    return loop(normalise(out), 0.5)


def stream(rng):
    total = int(RATE * 4.5)
    white = [rng.uniform(-1.0, 1.0) for _ in range(total)]
    low = one_pole(white, 0.45)
    band = [a - b for a, b in zip(low, one_pole(low, 0.12))]
    flutter, level = [], 0.6
    for n in range(total):
        if n % 220 == 0:
            level = 0.45 + rng.random() * 0.55
        flutter.append(level)
    flutter = one_pole(flutter, 0.01)
    out = [b * f for b, f in zip(band, flutter)]
    for _ in range(40):
        start = rng.randrange(0, total - 2000)
        frequency = rng.uniform(500.0, 1400.0)
        length = rng.randrange(400, 1400)
        for i in range(length):
            t = i / RATE
            out[start + i] += 0.35 * math.sin(2.0 * math.pi * frequency * (1.0 + 3.0 * t) * t) * math.exp(-i / (length * 0.3))
    return loop(normalise(out, 0.7), 0.5)


def write_wav(path, values):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, v)) * 32000)) for v in values))


def write_profile(path, width=64):
    row = bytearray([0])
    for i in range(width):
        u = (i + 0.5) / width
        edge = min(u, 1.0 - u) / 0.15
        green = 1.0 if edge >= 1.0 else 0.5 - 0.5 * math.cos(math.pi * edge)
        red = math.sin(math.pi * u) ** 1.5 if 0.0 < u < 1.0 else 0.0
        row += bytes([int(round(red * 255)), int(round(green * 255)), 0])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, 1, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(row), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    directory = sys.argv[1]
    rng = random.Random(11)
    write_wav(os.path.join(directory, "Sea.wav"), sea(rng))
    write_wav(os.path.join(directory, "Stream.wav"), stream(rng))
    write_profile(os.path.join(directory, "RiverProfile.png"))


if __name__ == "__main__":
    main()
