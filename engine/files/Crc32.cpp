#include "engine/files/Crc32.h"

#include "engine/files/Stream.h"

#include <cstring>

namespace
{
constexpr uint32_t kPolynomial = 0xEDB88320u;

struct Crc32Tables
{
    uint32_t table[kCrc32Slices][256];

    Crc32Tables()
    {
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
            table[0][i] = c;
        }
        // table[k][i] is the CRC of byte i followed by k zero bytes: sixteen independent lookups
        // per 16-byte block instead of sixteen dependent steps.
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < kCrc32Slices; ++k)
                table[k][i] = (table[k - 1][i] >> 8) ^ table[0][table[k - 1][i] & 0xFF];
    }
};
}

const uint32_t (&BuildCrc32Table())[kCrc32Slices][256]
{
    static const Crc32Tables tables;
    return tables.table;
}

uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size)
{
    const uint32_t (&t)[kCrc32Slices][256] = BuildCrc32Table();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
    if (p == nullptr)
        return crc;
    while (size >= 16)
    {
        // The table lookups keep the loads so busy that the hardware prefetcher falls behind on
        // large buffers (a third slower without this); half a kilobyte ahead is in time.
        if (size >= 512 + 16)
            __builtin_prefetch(p + 512);
        // Little-endian words: the first byte of the stream is the low byte.
        uint32_t w[4];
        std::memcpy(w, p, 16);
        w[0] ^= c;
        c = t[15][w[0] & 0xFF] ^ t[14][(w[0] >> 8) & 0xFF] ^ t[13][(w[0] >> 16) & 0xFF] ^ t[12][w[0] >> 24] ^
            t[11][w[1] & 0xFF] ^ t[10][(w[1] >> 8) & 0xFF] ^ t[9][(w[1] >> 16) & 0xFF] ^ t[8][w[1] >> 24] ^
            t[7][w[2] & 0xFF] ^ t[6][(w[2] >> 8) & 0xFF] ^ t[5][(w[2] >> 16) & 0xFF] ^ t[4][w[2] >> 24] ^
            t[3][w[3] & 0xFF] ^ t[2][(w[3] >> 8) & 0xFF] ^ t[1][(w[3] >> 16) & 0xFF] ^ t[0][w[3] >> 24];
        p += 16;
        size -= 16;
    }
    while (size-- > 0)
        c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    return ~c;
}

uint32_t ComputeCrc32(CStreamReader& reader)
{
    // Blocks rather than single bytes: the same checksum, without a virtual call per byte.
    uint8_t block[16384];
    uint32_t crc = 0;
    for (;;)
    {
        const size_t got = reader.Read(block, sizeof(block));
        if (got == 0)
            break;
        crc = UpdateCrc32(crc, block, got);
    }
    return crc;
}
