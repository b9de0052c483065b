/*
 * Runs zlib over whole buffers, with a single inflate or deflate call under Z_FINISH per stream.
 * Both directions point a local z_stream at the caller's buffers and release it before returning,
 * so calls share no state. Only Z_STREAM_END counts as success.
 */
#include "platform/Compress.h"

#include <zlib.h>

#include <limits>

bool InflateZlibStream(void* destination, uint32_t capacity, const void* source, uint32_t length, uint32_t* written)
{
    // zlib refuses null buffers even when their size is 0.
    Bytef spareOut = 0;
    Bytef spareIn = 0;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = length != 0 && source != nullptr ? static_cast<Bytef*>(const_cast<void*>(source)) : &spareIn;
    stream.avail_in = source != nullptr ? length : 0;
    stream.next_out = capacity != 0 && destination != nullptr ? static_cast<Bytef*>(destination) : &spareOut;
    stream.avail_out = destination != nullptr ? capacity : 0;
    const int result = inflate(&stream, Z_FINISH);
    if (written != nullptr)
        *written = static_cast<uint32_t>(stream.total_out);
    // The byte count is taken before this, and the state is released for failed streams as well.
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}

uint64_t ZlibStreamBound(uint32_t length)
{
    return compressBound(length);
}

bool DeflateZlibStream(void* destination, uint64_t& written, const void* source, uint32_t length)
{
    if (destination == nullptr || (source == nullptr && length != 0) || written == 0)
        return false;
    Bytef spareIn = 0;
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK)
        return false;
    stream.next_in = length != 0 ? static_cast<Bytef*>(const_cast<void*>(source)) : &spareIn;
    stream.avail_in = length;
    stream.next_out = static_cast<Bytef*>(destination);
    const uint64_t capacity = written;
    // zlib counts output room in a 32-bit uInt, so a larger capacity is clamped; a plain cast
    // would turn 0x100000010 into 16.
    stream.avail_out = static_cast<uInt>(capacity > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max() : capacity);
    const int result = deflate(&stream, Z_FINISH);
    written = stream.total_out;
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}
