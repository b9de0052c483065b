#!/usr/bin/env python3
"""Writes the Meadow scenario's two height images: 128 x 128 16-bit greyscale PNGs, one texel a
cell (columns are the map's x, rows its y).

Terrain.png: a meadow that rises gently towards column 0 (the far side from the camera) under a few low swells,
with a round hollow left of the middle. Water.png: the pond's surface, level over the hollow's
floor and just under the ground everywhere else, so that only the hollow holds water.

    tools/meadowgen/meadowgen.py FOLDER

The output is fixed (no randomness): running it again gives the same bytes.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 128
# The hollow: its centre (column, row), the radius of its rim and how deep it dips.
HOLLOW = (50.0, 58.0)
RIM = 20.0
DEPTH = 0.32
# How far the water surface lies under dry ground, as a grid value.
DRY = 0.02


def ground(x, y):
    rise = 0.30 + 0.22 * ((SIZE - 1 - x) / (SIZE - 1))
    swells = (0.035 * math.sin(x * 0.11 + 0.7) * math.cos(y * 0.09 - 0.4)
              + 0.020 * math.sin(x * 0.23 + y * 0.17 + 1.3)
              + 0.012 * math.cos(x * 0.41 - y * 0.33))
    d = math.hypot(x - HOLLOW[0], y - HOLLOW[1]) / RIM
    # A smooth bowl: full depth at the centre, flat ground beyond the rim.
    bowl = DEPTH * (1.0 - d * d) ** 2 if d < 1.0 else 0.0
    return rise + swells - bowl


def write_png(path, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for v in row:
            raw += struct.pack(">H", max(0, min(65535, int(round(v * 65535)))))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 16, 0, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    Path(path).write_bytes(png)


def write_land(folder, ground, hollow, rim, dry):
    """Writes Terrain.png from the ground and Water.png with a pond in the round hollow; returns the
    terrain rows, the pond's level and the count of wet cells."""
    terrain = [[ground(x, y) for x in range(SIZE)] for y in range(SIZE)]
    # Level at the ground two thirds out from the centre along the hollow's lowest side.
    pond = min(ground(hollow[0] + 0.62 * rim * math.cos(a * math.pi / 18), hollow[1] + 0.62 * rim * math.sin(a * math.pi / 18))
               for a in range(36))
    # Outside the hollow the surface lies just under the ground: dry there, and a drawn water
    # sheet stays hidden below the land right up to the map's edge.
    water = [[pond if math.hypot(x - hollow[0], y - hollow[1]) < rim else max(terrain[y][x] - dry, 0.0)
              for x in range(SIZE)] for y in range(SIZE)]
    write_png(folder / "Terrain.png", terrain)
    write_png(folder / "Water.png", water)
    wet = sum(1 for y in range(SIZE) for x in range(SIZE) if water[y][x] > terrain[y][x])
    return terrain, pond, wet


def main():
    if len(sys.argv) != 2:
        print("usage: meadowgen.py FOLDER", file=sys.stderr)
        return 2
    terrain, pond, wet = write_land(Path(sys.argv[1]), ground, HOLLOW, RIM, DRY)
    floor = terrain[int(HOLLOW[1])][int(HOLLOW[0])]
    lo = min(min(r) for r in terrain)
    hi = max(max(r) for r in terrain)
    print(f"ground {lo:.3f} to {hi:.3f}, hollow floor {floor:.3f}, pond {pond:.3f}, {wet} wet cells")
    return 0


if __name__ == "__main__":
    sys.exit(main())
