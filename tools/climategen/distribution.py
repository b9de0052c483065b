#!/usr/bin/env python3
"""Draws the planet-wide density images of the distributed species and peoples: 8-bit grey PNGs
over the playable window (longitude -30..60, latitude 10..70), one texel a degree, as the
distribution component reads them: 255 full density, 64 and below as good as absent (63 and below
absent). Each image is written top row first, as PNG holds it: the northern edge first.

    tools/climategen/distribution.py data/Tarvion/Data/Tarvion/Entity

writes, below that folder:
  Vegetal/Distribution/Oak.png      the oak: the temperate lowlands, thin in the dry south and the
                                    cold north-east
  Vegetal/Distribution/Hazel.png    the hazel: the oak's lands and the scrub at their edges
  Grass/Distribution/Meadow.png     meadow grass: everywhere but the desert and the far north
  Object/Distribution/Stones.png    stone heaps: the mountains and the rocky north-west
  Feature/Distribution/Dolmen.png   dolmens: the Atlantic west
  Human/Distribution/Alive.png      people: everywhere the climate lets them live
  Culture/Distribution/Riverfolk-10000.png, -6000.png, -2000.png
                                    the river folk over history: from the south-east, up the great
                                    rivers to the north-west (the animator blends the three)
  Knowledge/Distribution/Hunting.png
                                    hunting: known wherever people live, best on the open plains
  Knowledge/Distribution/Fishing.png
                                    fishing: the coasts of the ocean and the inland sea, and the
                                    great rivers
  Knowledge/Distribution/Agriculture-10000.png, -6000.png, -2000.png
                                    tilling the soil over history: born in the south-east, it
                                    spreads north-west behind the farmers' front"""
import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 90, 60
LON0, LAT0 = -30.0, 10.0


def clamp(x, lo=0.0, hi=1.0):
    return max(lo, min(hi, x))


def bump(lon, lat, lon0, lat0, rx, ry):
    return math.exp(-(((lon - lon0) / rx) ** 2 + ((lat - lat0) / ry) ** 2))


def dryness(lon, lat):
    """0 in the humid west and north, 1 in the southern deserts."""
    return clamp((27.0 - lat) / 12.0) * clamp((lon + 20.0) / 30.0)


def cold(lon, lat):
    """0 in the temperate belt, 1 in the far north-east."""
    return clamp((lat - 58.0) / 10.0) * (0.6 + 0.4 * clamp((lon + 10.0) / 60.0))


def oak(lon, lat):
    return clamp(1.0 - 1.4 * dryness(lon, lat) - 1.3 * cold(lon, lat) - 0.5 * bump(lon, lat, 10.0, 46.0, 5.0, 2.5))


def hazel(lon, lat):
    return clamp(1.0 - 1.1 * dryness(lon, lat) - 0.9 * cold(lon, lat))


def meadow(lon, lat):
    return clamp(1.0 - 1.2 * clamp((lat - 12.0) * -1.0 + 1.0) - 1.3 * dryness(lon, lat) * clamp((25.0 - lat) / 8.0)
                 - 0.6 * clamp((lat - 66.0) / 4.0))


def stones(lon, lat):
    mountains = bump(lon, lat, 10.0, 46.0, 8.0, 3.5) + 0.8 * bump(lon, lat, 20.0, 42.0, 6.0, 4.0)
    north_west = clamp((lat - 54.0) / 8.0) * clamp((10.0 - lon) / 20.0)
    return clamp(0.35 + mountains + 0.6 * north_west)


def dolmen(lon, lat):
    return clamp(1.2 * clamp((5.0 - lon) / 20.0) * bump(lon, lat, -5.0, 50.0, 20.0, 9.0))


def people(lon, lat):
    return clamp(1.0 - 0.8 * dryness(lon, lat) - 1.2 * cold(lon, lat))


def riverfolk(year):
    """The river folk's lands in a year: a front moving from the inland sea north-west."""
    progress = clamp((year + 10000.0) / 8000.0)
    lon_front = 32.0 - 36.0 * progress
    lat_front = 38.0 + 14.0 * progress

    def density(lon, lat):
        # Behind the front (towards the south-east) the folk lives; it thins over 6 degrees.
        behind = (lon - lon_front) * 0.7 - (lat - lat_front) * 0.7
        return clamp(0.5 + behind / 6.0) * clamp(1.0 - dryness(lon, lat) - cold(lon, lat))

    return density


def hunting(lon, lat):
    plains = 0.25 * bump(lon, lat, 35.0, 50.0, 18.0, 6.0)
    return clamp((0.7 + plains) * people(lon, lat))


def fishing(lon, lat):
    ocean = clamp((-8.0 - lon) / 10.0 + 0.6)
    inland_sea = bump(lon, lat, 35.0, 43.0, 9.0, 3.0)
    rivers = 0.5 * bump(lon, lat, 20.0, 46.0, 14.0, 2.0) + 0.4 * bump(lon, lat, 5.0, 51.0, 9.0, 2.0)
    return clamp((ocean + inland_sea + rivers) * people(lon, lat))


def agriculture(year):
    """Where the soil is tilled in a year: a front starting in the south-east, moving north-west
    behind the river folk, and thinner where the land is poor."""
    progress = clamp((year + 9000.0) / 7000.0)
    lon_front = 40.0 - 40.0 * progress
    lat_front = 34.0 + 18.0 * progress

    def density(lon, lat):
        behind = (lon - lon_front) * 0.7 - (lat - lat_front) * 0.7
        return 0.9 * clamp(0.3 + behind / 8.0) * clamp(1.0 - 1.2 * dryness(lon, lat) - 1.5 * cold(lon, lat))

    return density


def texel(value):
    # Density d shows as texel 64 + d x 191: the lowest present value and full density.
    if value <= 0.0:
        return 0
    return max(0, min(255, int(round(64.0 + value * 191.0))))


def write_png(path, density):
    rows = bytearray()
    for row in range(HEIGHT):
        lat = LAT0 + (HEIGHT - 1 - row) + 0.5
        rows.append(0)
        for column in range(WIDTH):
            rows.append(texel(density(LON0 + column + 0.5, lat)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 0, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(png)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    images = {
        "Vegetal/Distribution/Oak.png": oak,
        "Vegetal/Distribution/Hazel.png": hazel,
        "Grass/Distribution/Meadow.png": meadow,
        "Object/Distribution/Stones.png": stones,
        "Feature/Distribution/Dolmen.png": dolmen,
        "Human/Distribution/Alive.png": people,
    }
    for year in (-10000, -6000, -2000):
        images["Culture/Distribution/Riverfolk%d.png" % year] = riverfolk(year)
    images["Knowledge/Distribution/Hunting.png"] = hunting
    images["Knowledge/Distribution/Fishing.png"] = fishing
    for year in (-10000, -6000, -2000):
        images["Knowledge/Distribution/Agriculture%d.png" % year] = agriculture(year)
    for name, density in images.items():
        write_png(os.path.join(root, name), density)


if __name__ == "__main__":
    main()
