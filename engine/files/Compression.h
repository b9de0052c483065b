#pragma once
// Whole buffers to and from one zlib stream (header, deflate data, Adler-32 trailer).
#include <cstdint>
#include <vector>

/// Inflates one complete stream into the destination; true when it ended within the capacity.
/// False for corrupt or truncated data and when the destination is too small. The inflated length
/// is not returned: callers store it themselves and pass it as the capacity.
bool UncompressBuffer(void* destination, uint32_t destinationCapacity, const void* source, uint32_t sourceLength);

/// Deflates the source at the fastest level into the array, sized to the compressed length.
/// On failure the array is emptied and the answer is false.
bool CompressBuffer(std::vector<uint8_t>& output, const void* source, uint32_t sourceLength);
