#!/usr/bin/env python3
"""Draws the planet's geographic temperature deviation map: an 8-bit grey PNG over the playable
window (longitude -30..60, latitude 10..70), one texel a degree. 128 is no deviation, 0 is -10
degrees, 255 +10. The ocean keeps the west coast mild, the continent's interior runs to extremes
(colder to the north-east), and the inland sea in the south-east is warm.

    tools/climategen/geodeviation.py data/Tarvion/Data/Tarvion/Entity/Global/Weather/AvgGeoDeviation.png

The file is written top row first, as PNG holds it: the northern edge first."""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 90, 60
LON0, LAT0 = -30.0, 10.0


def deviation(lon, lat):
    # Distance from the western ocean: maritime mildness fades eastwards.
    inland = min(max((lon + 10.0) / 60.0, 0.0), 1.0)
    # Continental winters bite harder in the north-east.
    north = min(max((lat - 40.0) / 30.0, 0.0), 1.0)
    value = 2.0 - 5.0 * inland * north
    # The warm inland sea, round (30, 42).
    value += 3.0 * math.exp(-(((lon - 30.0) / 8.0) ** 2 + ((lat - 42.0) / 4.0) ** 2))
    # The high mountains round (10, 46) are colder than their height alone says.
    value -= 2.5 * math.exp(-(((lon - 10.0) / 5.0) ** 2 + ((lat - 46.0) / 2.5) ** 2))
    # The hot deserts of the south.
    value += 4.0 * min(max((25.0 - lat) / 15.0, 0.0), 1.0) * min(max((lon + 15.0) / 30.0, 0.0), 1.0)
    return max(-10.0, min(10.0, value))


def texel(value):
    return max(0, min(255, int(round((value + 10.0) / 20.0 * 255.0))))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rows = bytearray()
    for row in range(HEIGHT):
        lat = LAT0 + (HEIGHT - 1 - row) + 0.5
        rows.append(0)
        for column in range(WIDTH):
            rows.append(texel(deviation(LON0 + column + 0.5, lat)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 0, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
