/*
 * Hands 8-bit RGBA pixels to stb_image_write, either as a PNG written straight to a file or as a
 * JPEG gathered in memory through a callback.
 */
#include "platform/ImageWrite.h"

#include <stb_image_write.h>

bool WritePngRgba8(const std::string& path, const uint8_t* pixels, int width, int height, bool bottomUp)
{
    if (pixels == nullptr || width <= 0 || height <= 0)
        return false;
    // For 2 by 3 pixels the stride is 8, so a bottom-up image starts at byte 16 and steps by -8.
    const int stride = width * 4;
    // A negative stride from the last row writes the bottom-up rows upright without a copy.
    const uint8_t* first = bottomUp ? pixels + static_cast<size_t>(stride) * static_cast<size_t>(height - 1) : pixels;
    return stbi_write_png(path.c_str(), width, height, 4, first, bottomUp ? -stride : stride) != 0;
}

namespace
{
void AppendToVector(void* context, void* data, int size)
{
    // The encoder delivers the JPEG in pieces, so each is appended.
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}
} // namespace

bool EncodeJpegRgba8(std::vector<uint8_t>& out, const uint8_t* pixels, int width, int height, int quality)
{
    out.clear();
    if (pixels == nullptr || width <= 0 || height <= 0)
        return false;
    return stbi_write_jpg_to_func(&AppendToVector, &out, width, height, 4, pixels, quality) != 0 && !out.empty();
}
