#include "engine/files/Compression.h"

#include "platform/Compress.h"

#include <algorithm>

bool UncompressBuffer(void* destination, uint32_t destinationCapacity, const void* source, uint32_t sourceLength)
{
    return InflateZlibStream(destination, destinationCapacity, source, sourceLength);
}

bool CompressBuffer(std::vector<uint8_t>& output, const void* source, uint32_t sourceLength)
{
    // In 64 bits: length x 110 overflows 32 bits from about 39 MB on. zlib's own bound is taken
    // too when larger, so a stream of incompressible data always fits.
    const uint64_t length = sourceLength;
    uint64_t bound = std::max(length * 110 / 100 + 128, length + 5 * (length / 31744) + 133);
    bound = std::max(bound, ZlibStreamBound(sourceLength));
    output.resize(static_cast<size_t>(bound));
    uint64_t written = bound;
    if (!DeflateZlibStream(output.data(), written, source, sourceLength))
    {
        output.clear();
        return false;
    }
    output.resize(static_cast<size_t>(written));
    return true;
}
