#pragma once
// Writing images to files (stb_image_write). Any thread.
#include <cstdint>
#include <string>

/// Writes 8-bit RGBA pixels as a PNG. bottomUp: the rows are given bottom row first (as OpenGL
/// reads them) and are written upright. False when the file cannot be written.
bool WritePngRgba8(const std::string& path, const uint8_t* pixels, int width, int height, bool bottomUp);
