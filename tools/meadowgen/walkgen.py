#!/usr/bin/env python3
"""Writes the Walk scenario's two height images: 128 x 128 16-bit greyscale PNGs, one texel a cell
(columns are the map's x, which runs towards the camera, rows its y, across the view), in the
form of the Meadow's (meadowgen.py).

Terrain.png: the meadow's gentle rise towards column 0 under low swells, crossed from edge to
edge by a steep ridge along column RIDGE_X with one gap in it at row GAP_Y; in front of the gap,
on the camera's side, a round hollow. Water.png: the pond that fills the hollow, and elsewhere a
surface under the ground, deep enough for farms.

With the map's 24 m between grid values 0 and 1, the ridge's flanks climb 2.4 m from a cell to
the next, too steep for anyone whose navigation allows 1.5 m; the meadow climbs a few
centimetres a cell, and the gap's floor is the meadow's own.

    tools/meadowgen/walkgen.py FOLDER

The output is fixed (no randomness): running it again gives the same bytes.
"""
import math
import sys
from pathlib import Path

from meadowgen import SIZE, write_land

# The ridge: the column of its crest, how many cells its flanks take and how high it stands.
RIDGE_X = 56.0
FLANK = 3.0
RIDGE = 0.30
# The gap: its row, the half width of its level floor and the cells over which the ridge rises
# again on each side.
GAP_Y = 63.5
GAP_FLOOR = 3.0
GAP_RISE = 3.0
# The pond's hollow: its centre (column, row), the radius of its rim and how deep it dips.
HOLLOW = (86.0, 63.5)
RIM = 14.0
DEPTH = 0.14
# How far the water surface lies under dry ground, as a grid value: 0.72 m, so that farms, which
# want the ground at least half a metre above the water, may lie anywhere on dry land.
DRY = 0.03


def meadow(x, y):
    rise = 0.30 + 0.12 * ((SIZE - 1 - x) / (SIZE - 1))
    swells = (0.012 * math.sin(x * 0.11 + 0.7) * math.cos(y * 0.09 - 0.4)
              + 0.006 * math.sin(x * 0.23 + y * 0.17 + 1.3))
    return rise + swells


def ridge(x, y):
    # A sharp crest with straight flanks: every cell on it is steep, the crest too.
    profile = max(0.0, 1.0 - abs(x - RIDGE_X) / FLANK)
    d = abs(y - GAP_Y)
    if d <= GAP_FLOOR:
        gap = 0.0
    elif d >= GAP_FLOOR + GAP_RISE:
        gap = 1.0
    else:
        gap = (d - GAP_FLOOR) / GAP_RISE
    return RIDGE * profile * gap


def ground(x, y):
    d = math.hypot(x - HOLLOW[0], y - HOLLOW[1]) / RIM
    bowl = DEPTH * (1.0 - d * d) ** 2 if d < 1.0 else 0.0
    return meadow(x, y) + ridge(x, y) - bowl


def main():
    if len(sys.argv) != 2:
        print("usage: walkgen.py FOLDER", file=sys.stderr)
        return 2
    terrain, pond, wet = write_land(Path(sys.argv[1]), ground, HOLLOW, RIM, DRY)
    lo = min(min(r) for r in terrain)
    hi = max(max(r) for r in terrain)
    print(f"ground {lo:.3f} to {hi:.3f}, pond {pond:.3f}, {wet} wet cells")
    return 0


if __name__ == "__main__":
    sys.exit(main())
