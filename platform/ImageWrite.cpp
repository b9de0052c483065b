#include "platform/ImageWrite.h"

#include <stb_image_write.h>

bool WritePngRgba8(const std::string& path, const uint8_t* pixels, int width, int height, bool bottomUp)
{
    if (pixels == nullptr || width <= 0 || height <= 0)
        return false;
    const int stride = width * 4;
    // A negative stride from the last row writes the bottom-up rows upright without a copy.
    const uint8_t* first = bottomUp ? pixels + static_cast<size_t>(stride) * static_cast<size_t>(height - 1) : pixels;
    return stbi_write_png(path.c_str(), width, height, 4, first, bottomUp ? -stride : stride) != 0;
}
