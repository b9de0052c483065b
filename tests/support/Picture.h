// A picture file (PNG or JPEG) decoded through the engine's own image reader, for tests that look
// at what the game drew or saved.
#pragma once

#include "engine/files/Stream.h"
#include "engine/render/ImageFile.h"
#include "tests/support/TestFiles.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/// A decoded picture, rows top first, three or four channels a pixel.
struct CPicture
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    std::vector<uint8_t> pixels;
};

/// The picture a JPEG or PNG file holds; empty when it cannot be read.
inline CPicture ReadPicture(const std::filesystem::path& path)
{
    CPicture picture;
    const std::string bytes = ReadFileBytes(path);
    CMemoryReader reader(bytes.data(), bytes.size());
    uint32_t format = 0;
    uint32_t mips = 0;
    const uint64_t size = ReadImageInfo(reader, picture.width, picture.height, format, mips);
    if (size == 0 || picture.width == 0 || picture.height == 0)
        return CPicture();
    picture.pixels.resize(size);
    picture.channels = static_cast<uint32_t>(size / (uint64_t{picture.width} * picture.height));
    if (picture.channels < 3 || !ReadImageData(reader, picture.pixels.data()))
        return CPicture();
    return picture;
}
