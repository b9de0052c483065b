#pragma once
// The 56 pixel formats of images and device textures: bits per pixel, channels, OpenGL forms and
// classes. Ids are the positions of the names in GetPixelFormatNames(); node files store them by
// name, so the order is fixed. Pure functions, any thread (the BC7 forms follow the device's
// vendor, set once at start-up).
#include <cstdint>

enum : uint32_t
{
    kPixelFormatUnknown = 0,
    kPixelFormatR8 = 1,
    kPixelFormatRGBA8 = 6,
    kPixelFormatZ24 = 12,
    kPixelFormatS8 = 17,
    kPixelFormatRGBA16F = 21,
    kPixelFormatR32I = 23,
    kPixelFormatRGBA32F = 27,
    kPixelFormatRGBA8MSX2 = 28,
    kPixelFormatRGBA8MSX8 = 30,
    kPixelFormatRG16FMSX2 = 31,
    kPixelFormatRG16FMSX8 = 33,
    kPixelFormatZ32MSX8 = 42,
    kPixelFormatRGB8DXT1 = 43,
    kPixelFormatRGBA8DXT5 = 46,
    kPixelFormatSRGBA8BC7 = 55,
    kPixelFormatCount = 56,
};

uint32_t GetPixelFormatBits(uint32_t id);
uint32_t GetPixelFormatChannels(uint32_t id);
/// The sample count of a multisample format as the table has it; 1 for every other id.
uint32_t GetPixelFormatSamples(uint32_t id);
uint32_t GetGLInternalFormat(uint32_t id);
/// The transfer format; integer textures transfer with the integer form, stencil with
/// GL_STENCIL_INDEX, so that every listed transfer is one OpenGL accepts.
uint32_t GetGLPixelFormat(uint32_t id);
uint32_t GetGLPixelType(uint32_t id);
/// Bytes per pixel of a transfer in the format's own GL form: "Z24" moves 32-bit integers
/// (24 bits of depth kept), so its transfers count 4 bytes a pixel, not 3.
uint32_t GetTransferBytesPerPixel(uint32_t id);
uint32_t GetLinearPixelFormat(uint32_t id);
uint32_t GetSrgbPixelFormat(uint32_t id);
bool IsSrgbFormat(uint32_t id);
bool IsDepthFormat(uint32_t id);
bool IsDepthStencilFormat(uint32_t id);
bool IsMultisampleFormat(uint32_t id);
bool IsCompressedFormat(uint32_t id);
uint32_t GetDecompressedPixelFormat(uint32_t id);
/// floor(log2(min side)), the logarithm in single precision as the engine always computed it
/// (a side of 8192 gives 12); compressed formats count 4 x 4 blocks; a side of 0 gives 0.
uint32_t GetMaxMipLevel(uint32_t id, uint32_t width, uint32_t height);
/// Bytes of levels 0 to mipCount in the table's bits per pixel.
uint64_t GetImageByteSize(uint32_t id, uint32_t width, uint32_t height, uint32_t mipCount);
/// The names, then null.
const char16_t* const* GetPixelFormatNames();
/// Copies a level-0 image with its rows in reverse order.
void CopyImageFlipped(void* destination, const void* source, uint32_t width, uint32_t height, uint32_t id);
/// (r^2.2, g^2.2, b^2.2).
void GammaToLinear(float& r, float& g, float& b);
/// Selects the BC7 forms: true only on NVIDIA.
void SetPixelFormatBc7Support(bool supported);
