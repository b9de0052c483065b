#pragma once
// Writing images to files (stb_image_write). Any thread.
#include <cstdint>
#include <string>
#include <vector>

/// Writes 8-bit RGBA pixels as a PNG. bottomUp: the rows are given bottom row first (as OpenGL
/// reads them) and are written upright. False when the file cannot be written.
bool WritePngRgba8(const std::string& path, const uint8_t* pixels, int width, int height, bool bottomUp);

/// Encodes 8-bit RGBA pixels (rows top first; alpha dropped) as a JPEG of quality 1 to 100 into
/// out (replacing it). False when the pixels or the size are unusable.
bool EncodeJpegRgba8(std::vector<uint8_t>& out, const uint8_t* pixels, int width, int height, int quality);
