#pragma once
// One-shot zlib streams (RFC 1950: header, deflate data, Adler-32 trailer) over whole buffers.
#include <cstddef>
#include <cstdint>

/// Inflates one complete stream into the destination; true only when the stream ended (trailer
/// checked) within the capacity. Corrupt, truncated or too large data answer false. `written`, when
/// given, receives the number of bytes inflated.
bool InflateZlibStream(void* destination, uint32_t capacity, const void* source, uint32_t length,
                       uint32_t* written = nullptr);

/// Room that DeflateZlibStream can need for a source of that length.
uint64_t ZlibStreamBound(uint32_t length);

/// Deflates the source as one stream at the fastest level; on entry `written` is the destination's
/// capacity, on success the stream's length.
bool DeflateZlibStream(void* destination, uint64_t& written, const void* source, uint32_t length);
