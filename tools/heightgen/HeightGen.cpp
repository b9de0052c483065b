// Writes the terrain demo's heights: a 16-bit greyscale PNG of seeded libnoise terrain (rolling
// hills under a few ridges), rows filtered "Up" so that the smooth field deflates well.
//   heightgen FILE [SIZE] [SEED]
#include "engine/files/Crc32.h"
#include "platform/Compress.h"

#include <libnoise/noise.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Samples a noise field on a square grid, scales it to the full 16-bit range and writes it as a
// PNG assembled by hand. Sampling and scaling are separate passes, because the lowest and highest
// heights must be known before any sample can be scaled. The filtered rows are compressed as one
// stream and wrapped in chunks. Numbers in the PNG are written high byte first, both in the chunk
// fields and in the samples.
void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// The length counts the data alone, while the checksum covers the type and the data. That is why
// start is taken after the length has been written.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    Put32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uint32_t crc = UpdateCrc32(0, out.data() + start, out.size() - start);
    Put32(out, crc);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: heightgen FILE [SIZE] [SEED]\n");
        return 2;
    }
    // Out-of-range sizes are pulled to the nearest limit: 9000 becomes 4096, and text that is not
    // a number reads as 0 and becomes 2.
    const int size = argc > 2 ? std::clamp(std::atoi(argv[2]), 2, 4096) : 512;
    const int seed = argc > 3 ? std::atoi(argv[3]) : 7;

    noise::module::Perlin hills;
    hills.SetSeed(seed);
    hills.SetFrequency(2.0);
    hills.SetOctaveCount(5);
    hills.SetPersistence(0.45);
    noise::module::RidgedMulti ridges;
    // A different seed keeps the ridges from being built on the same noise as the hills.
    ridges.SetSeed(seed + 1);
    ridges.SetFrequency(1.5);
    ridges.SetOctaveCount(4);
    noise::module::ScaleBias lowRidges;
    // libnoise modules refer to their sources instead of copying them, so ridges, hills and
    // lowRidges must all outlive the sampling below.
    lowRidges.SetSourceModule(0, ridges);
    lowRidges.SetScale(0.5);
    noise::module::Add sum;
    sum.SetSourceModule(0, hills);
    sum.SetSourceModule(1, lowRidges);

    std::vector<double> heights(static_cast<size_t>(size) * size);
    double lo = 1e300, hi = -1e300;
    for (int row = 0; row < size; ++row)
        for (int column = 0; column < size; ++column)
        {
            // The coordinates run from 0 to just under 1 whatever the size, so a larger SIZE
            // samples the same terrain more finely.
            const double h = sum.GetValue(column / double(size), 0.0, row / double(size));
            heights[static_cast<size_t>(row) * size + column] = h;
            lo = std::min(lo, h);
            hi = std::max(hi, h);
        }

    // Rows of big-endian samples, each behind its filter byte: 2 ("Up", the difference to the row
    // above; the first row's "above" is zero).
    const size_t stride = static_cast<size_t>(size) * 2;
    std::vector<uint8_t> raw(static_cast<size_t>(size) * (stride + 1));
    std::vector<uint8_t> previous(stride, 0), current(stride);
    for (int row = 0; row < size; ++row)
    {
        for (int column = 0; column < size; ++column)
        {
            // The lowest height maps to 0 and the highest to 1. The small minimum avoids a
            // division by zero when the field is flat.
            const double t = (heights[static_cast<size_t>(row) * size + column] - lo) / std::max(hi - lo, 1e-9);
            // Adding 0.5 rounds to the nearest value: 0.5 gives 32768, and 1.0 gives 65535.5,
            // which is cut to 65535.
            const uint16_t value = static_cast<uint16_t>(std::clamp(t, 0.0, 1.0) * 65535.0 + 0.5);
            current[column * 2] = static_cast<uint8_t>(value >> 8);
            current[column * 2 + 1] = static_cast<uint8_t>(value);
        }
        uint8_t* line = raw.data() + static_cast<size_t>(row) * (stride + 1);
        line[0] = 2;
        // Differences wrap modulo 256, and a reader's addition undoes that: 2 - 255 is stored as
        // 3, and 255 + 3 gives 2 again.
        for (size_t i = 0; i < stride; ++i)
            line[1 + i] = static_cast<uint8_t>(current[i] - previous[i]);
        // The next row needs these unfiltered bytes as its reference. The swapped-in buffer is
        // overwritten completely before it is read.
        previous.swap(current);
    }
    std::vector<uint8_t> packed(ZlibStreamBound(static_cast<uint32_t>(raw.size())));
    // Goes in as the capacity of the buffer and comes back as the number of bytes produced, to
    // which the buffer is then cut.
    uint64_t written = packed.size();
    if (!DeflateZlibStream(packed.data(), written, raw.data(), static_cast<uint32_t>(raw.size())))
    {
        std::fprintf(stderr, "heightgen: deflate failed\n");
        return 1;
    }
    packed.resize(written);

    std::vector<uint8_t> file = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<uint8_t> header;
    Put32(header, static_cast<uint32_t>(size));
    Put32(header, static_cast<uint32_t>(size));
    header.insert(header.end(), {16, 0, 0, 0, 0}); // 16 bits, greyscale, deflate, adaptive, no interlace
    PutChunk(file, "IHDR", header);
    PutChunk(file, "IDAT", packed);
    PutChunk(file, "IEND", {});
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0)
    {
        std::fprintf(stderr, "heightgen: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %d x %d, %zu bytes\n", argv[1], size, size, file.size());
    return 0;
}
