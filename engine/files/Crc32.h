#pragma once
// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and final exclusive-or
// 0xFFFFFFFF), as zlib, PNG and zip use it.
#include <cstddef>
#include <cstdint>

class CStreamReader;

constexpr int kCrc32Slices = 16;

/// The lookup tables, computed from the polynomial on first use (thread-safe). Table 0 is the
/// classic byte table; the others let the checksum take sixteen bytes per step.
const uint32_t (&BuildCrc32Table())[kCrc32Slices][256];

/// Continues a CRC-32 over more bytes: start with crc 0, feed the previous answer back in.
uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size);

/// The CRC-32 of every byte the reader delivers from its position to its end; 0 for an empty stream.
uint32_t ComputeCrc32(CStreamReader& reader);
