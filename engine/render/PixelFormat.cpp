/*
 * Answers questions about a pixel format from constant tables indexed by the format's id. Queries
 * read a row through Row, which sends an id out of range to the `Unknown` row, or they test the id
 * against fixed ranges and pairs. The order of the table, the list of names and the bare id
 * numbers in the functions therefore have to change together. The size functions build on the bits
 * column, and CopyImageFlipped builds on them. The only state that changes is g_Bc7, which alters
 * what GetGLInternalFormat returns for the two BC7 ids.
 */
#include "engine/render/PixelFormat.h"

#include "platform/Gl.h"

#include <cmath>
#include <cstring>

namespace
{
// One row per id. Multisample and block-compressed rows have transfer 0: the table gives them no
// plain pixel transfer.
struct SFormat
{
    const char16_t* name;
    // An average for block formats: a DXT1 block of 4 x 4 pixels takes 8 bytes, so 64 / 16 = 4
    // bits. Multisample rows hold 0, so sizes computed from them are 0.
    uint32_t bits;
    uint32_t channels;
    uint32_t internal;
    // The format argument of an OpenGL pixel transfer, used with the type below, while internal is
    // the storage form. BGR8 is stored like RGB8 and differs from it only in this column.
    uint32_t transfer;
    uint32_t type;
    uint32_t samples;
};

constexpr uint32_t kUb = GL_UNSIGNED_BYTE;

// Order is the enumeration stored in node files.
const SFormat g_Formats[kPixelFormatCount] = {
    {u"Unknown", 0, 0, 0, 0, kUb, 1},
    {u"R8", 8, 1, GL_R8, GL_RED, kUb, 1},
    {u"R16", 16, 1, GL_R16, GL_RED, GL_UNSIGNED_SHORT, 1},
    {u"RG8", 16, 2, GL_RG8, GL_RG, kUb, 1},
    {u"RG16", 32, 2, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 1},
    {u"RGB8", 24, 3, GL_RGB8, GL_RGB, kUb, 1},
    {u"RGBA8", 32, 4, GL_RGBA8, GL_RGBA, kUb, 1},
    {u"BGR8", 24, 3, GL_RGB8, GL_BGR, kUb, 1},
    {u"ABGR8", 32, 4, GL_RGBA8, GL_BGRA, kUb, 1},
    {u"SRGB8", 24, 3, GL_SRGB8, GL_RGB, kUb, 1},
    {u"SRGBA8", 32, 4, GL_SRGB8_ALPHA8, GL_RGBA, kUb, 1},
    {u"Z16", 16, 1, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 1},
    {u"Z24", 24, 1, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 1},
    {u"Z32", 32, 1, GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 1},
    {u"Z32F", 32, 1, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 1},
    {u"Z24S8", 32, 2, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 1},
    {u"Z32FS8", 0, 2, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 1},
    // GL_STENCIL_INDEX8 is no transfer format: stencil pixels move as GL_STENCIL_INDEX.
    {u"S8", 8, 1, GL_STENCIL_INDEX8, GL_STENCIL_INDEX, kUb, 1},
    {u"R16F", 16, 1, GL_R16F, GL_RED, GL_HALF_FLOAT, 1},
    {u"RG16F", 32, 2, GL_RG16F, GL_RG, GL_HALF_FLOAT, 1},
    {u"RGB16F", 48, 3, GL_RGB16F, GL_RGB, GL_HALF_FLOAT, 1},
    {u"RGBA16F", 64, 4, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 1},
    {u"ABGR16", 64, 4, GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT, 1},
    // An integer texture refuses GL_RED: its pixels move as GL_RED_INTEGER.
    {u"R32I", 32, 1, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 1},
    {u"R32F", 32, 1, GL_R32F, GL_RED, GL_FLOAT, 1},
    {u"RG32F", 64, 2, GL_RG32F, GL_RG, GL_FLOAT, 1},
    {u"RGB32F", 96, 3, GL_RGB32F, GL_RGB, GL_FLOAT, 1},
    {u"RGBA32F", 128, 4, GL_RGBA32F, GL_RGBA, GL_FLOAT, 1},
    {u"RGBA8_MSX2", 0, 0, GL_RGBA8, 0, kUb, 2},
    {u"RGBA8_MSX4", 0, 0, GL_RGBA8, 0, kUb, 4},
    {u"RGBA8_MSX8", 0, 0, GL_RGBA8, 0, kUb, 8},
    {u"RG16F_MSX2", 0, 0, 0, 0, kUb, 1},
    {u"RG16F_MSX4", 0, 0, 0, 0, kUb, 1},
    {u"RG16F_MSX8", 0, 0, 0, 0, kUb, 1},
    {u"RGBA16F_MSX2", 0, 0, GL_RGBA16F, 0, kUb, 2},
    {u"RGBA16F_MSX4", 0, 0, GL_RGBA16F, 0, kUb, 4},
    {u"RGBA16F_MSX8", 0, 0, GL_RGBA16F, 0, kUb, 8},
    {u"Z24S8_MSX2", 0, 0, GL_DEPTH24_STENCIL8, 0, kUb, 2},
    {u"Z24S8_MSX4", 0, 0, GL_DEPTH24_STENCIL8, 0, kUb, 4},
    {u"Z24S8_MSX8", 0, 0, GL_DEPTH24_STENCIL8, 0, kUb, 8},
    {u"Z32_MSX2", 0, 0, GL_DEPTH_COMPONENT32, 0, kUb, 2},
    {u"Z32_MSX4", 0, 0, GL_DEPTH_COMPONENT32, 0, kUb, 4},
    {u"Z32_MSX8", 0, 0, GL_DEPTH_COMPONENT32, 0, kUb, 8},
    {u"RGB8DXT1", 4, 3, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, kUb, 1},
    {u"RGBA8DXT1", 4, 4, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, kUb, 1},
    {u"RGBA8DXT3", 8, 4, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, kUb, 1},
    {u"RGBA8DXT5", 8, 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, kUb, 1},
    {u"SRGB8DXT1", 4, 3, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, 0, kUb, 1},
    {u"SRGBA8DXT1", 4, 4, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, 0, kUb, 1},
    {u"SRGBA8DXT3", 8, 4, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 0, kUb, 1},
    {u"SRGBA8DXT5", 8, 4, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 0, kUb, 1},
    {u"R8BC4", 4, 1, GL_COMPRESSED_RED_RGTC1, 0, kUb, 1},
    {u"RG8BC5", 8, 2, GL_COMPRESSED_RG_RGTC2, 0, kUb, 1},
    {u"RGB16FBC6", 8, 3, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, 0, kUb, 1},
    {u"RGBA8BC7", 8, 4, GL_COMPRESSED_RGBA_BPTC_UNORM, 0, kUb, 1},
    {u"SRGBA8BC7", 8, 4, GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, 0, kUb, 1},
};

// Indexed by id like g_Formats, so a name must have the same position in both. The closing null
// lets a caller walk the list without knowing the count.
const char16_t* const g_Names[kPixelFormatCount + 1] = {
    u"Unknown",     u"R8",          u"R16",          u"RG8",          u"RG16",        u"RGB8",       u"RGBA8",
    u"BGR8",        u"ABGR8",       u"SRGB8",        u"SRGBA8",       u"Z16",         u"Z24",        u"Z32",
    u"Z32F",        u"Z24S8",       u"Z32FS8",       u"S8",           u"R16F",        u"RG16F",      u"RGB16F",
    u"RGBA16F",     u"ABGR16",      u"R32I",         u"R32F",         u"RG32F",       u"RGB32F",     u"RGBA32F",
    u"RGBA8_MSX2",  u"RGBA8_MSX4",  u"RGBA8_MSX8",   u"RG16F_MSX2",   u"RG16F_MSX4",  u"RG16F_MSX8", u"RGBA16F_MSX2",
    u"RGBA16F_MSX4", u"RGBA16F_MSX8", u"Z24S8_MSX2", u"Z24S8_MSX4",   u"Z24S8_MSX8",  u"Z32_MSX2",   u"Z32_MSX4",
    u"Z32_MSX8",    u"RGB8DXT1",    u"RGBA8DXT1",    u"RGBA8DXT3",    u"RGBA8DXT5",   u"SRGB8DXT1",  u"SRGBA8DXT1",
    u"SRGBA8DXT3",  u"SRGBA8DXT5",  u"R8BC4",        u"RG8BC5",       u"RGB16FBC6",   u"RGBA8BC7",   u"SRGBA8BC7",
    nullptr};

// False until SetPixelFormatBc7Support says otherwise, so BC7 ids get their DXT5 substitutes by
// default.
bool g_Bc7 = false;

const SFormat& Row(uint32_t id)
{
    // Row 0 has 0 bits and 0 channels, so an id out of range yields empty sizes instead of a read
    // past the table.
    return g_Formats[id < kPixelFormatCount ? id : 0];
}

// sRGB id -> linear id.
constexpr uint32_t kTwins[][2] = {{9, 5}, {10, 6}, {47, 43}, {48, 44}, {49, 45}, {50, 46}, {55, 54}};
} // namespace

uint32_t GetPixelFormatBits(uint32_t id)
{
    return Row(id).bits;
}

uint32_t GetPixelFormatChannels(uint32_t id)
{
    return Row(id).channels;
}

uint32_t GetPixelFormatSamples(uint32_t id)
{
    return Row(id).samples;
}

uint32_t GetGLInternalFormat(uint32_t id)
{
    // Without BC7, id 54 (RGBA8BC7) takes the form of 46 (RGBA8DXT5), and 55 (SRGBA8BC7) that of
    // 50 (SRGBA8DXT5). Each pair agrees in bits per pixel, channels and sRGB, so sizes computed
    // from the BC7 id still fit.
    if (!g_Bc7 && id == 54)
        return Row(46).internal;
    if (!g_Bc7 && id == 55)
        return Row(50).internal;
    return Row(id).internal;
}

uint32_t GetGLPixelFormat(uint32_t id)
{
    return Row(id).transfer;
}

uint32_t GetGLPixelType(uint32_t id)
{
    return Row(id).type;
}

uint32_t GetTransferBytesPerPixel(uint32_t id)
{
    // Integer division: RGBA8 gives 32 / 8 = 4, but a 4-bit block format gives 0, so this is no
    // measure for compressed data.
    return id == kPixelFormatZ24 ? 4 : Row(id).bits / 8;
}

uint32_t GetLinearPixelFormat(uint32_t id)
{
    for (const auto& twin : kTwins)
        if (twin[0] == id)
            return twin[1];
    return id;
}

uint32_t GetSrgbPixelFormat(uint32_t id)
{
    // An id without an sRGB twin, such as R8, comes back as it is, so the result need not be an
    // sRGB format; IsSrgbFormat tells.
    for (const auto& twin : kTwins)
        if (twin[1] == id)
            return twin[0];
    return id;
}

bool IsSrgbFormat(uint32_t id)
{
    // Works because only the sRGB ids stand on the left of a pair: 9 becomes 5 and differs, while
    // 5 maps to itself.
    return GetLinearPixelFormat(id) != id;
}

bool IsDepthFormat(uint32_t id)
{
    return id == 11 || id == 13 || id == 14 || id == 15 || (id >= 37 && id <= 42);
}

bool IsDepthStencilFormat(uint32_t id)
{
    return id == 15 || (id >= 37 && id <= 39);
}

bool IsMultisampleFormat(uint32_t id)
{
    // Relies on the multisample rows standing together, ids 28 to 42; the compressed ones fill the
    // table from 43 to its end.
    return id >= kPixelFormatRGBA8MSX2 && id <= kPixelFormatZ32MSX8;
}

bool IsCompressedFormat(uint32_t id)
{
    return id > kPixelFormatZ32MSX8 && id < kPixelFormatCount;
}

uint32_t GetDecompressedPixelFormat(uint32_t id)
{
    if (!IsCompressedFormat(id))
        return id;
    // R8BC4 gives R8, RG8BC5 gives RG8 and RGB16FBC6 gives RGB16F. The sRGB ids give linear
    // formats, so the result no longer tells that the data was sRGB.
    switch (id)
    {
    case 47: return 5;
    case 51: return 1;
    case 52: return 3;
    case 53: return 20;
    default: return 6;
    }
}

uint32_t GetMaxMipLevel(uint32_t id, uint32_t width, uint32_t height)
{
    if (IsCompressedFormat(id))
    {
        // Sides are counted in blocks from here on: 512 x 100 pixels become 128 x 25. A side under
        // 4 pixels becomes 0 and ends in level 0.
        width /= 4;
        height /= 4;
    }
    const uint32_t side = width < height ? width : height;
    // log2(0) is minus infinity, which no unsigned level can hold.
    if (side == 0)
        return 0;
    // The factor is 1 / ln 2, which turns the natural logarithm into base 2, and the cast drops
    // the fraction: side 25 gives about 4.64, so level 4.
    const float level = std::log(static_cast<float>(side)) * 1.442695f;
    return static_cast<uint32_t>(level);
}

uint64_t GetImageByteSize(uint32_t id, uint32_t width, uint32_t height, uint32_t mipCount)
{
    const uint64_t bits = GetPixelFormatBits(id);
    uint64_t total = 0;
    // The last level is included, so mipCount 0 means level 0 alone: RGBA8 at 4 x 4 with mipCount
    // 2 gives 64 + 16 + 4 = 84 bytes. The limit of 32 is needed because shifting a 32-bit value by
    // 32 or more is undefined. A side shifted down to 0 adds nothing.
    for (uint32_t k = 0; k <= mipCount && k < 32; ++k)
        total += bits * (width >> k) * (height >> k) / 8;
    return total;
}

const char16_t* const* GetPixelFormatNames()
{
    return g_Names;
}

void CopyImageFlipped(void* destination, const void* source, uint32_t width, uint32_t height, uint32_t id)
{
    // A height of 0 must stop here, since the row size below is found by dividing by it.
    if (height == 0 || destination == nullptr || source == nullptr)
        return;
    const uint64_t row = GetImageByteSize(id, width, height, 0) / height;
    auto* out = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    // With height 3, output row 0 comes from input row 2. The two buffers must not overlap: memcpy
    // forbids it, and a flip in place would overwrite rows that are still to be read.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(out + row * y, in + row * (height - 1 - y), row);
}

void GammaToLinear(float& r, float& g, float& b)
{
    // 0 and 1 keep their value and 0.5 becomes about 0.218. Inputs must not be negative: with a
    // fractional exponent the result would be NaN.
    r = std::pow(r, 2.2f);
    g = std::pow(g, 2.2f);
    b = std::pow(b, 2.2f);
}

void SetPixelFormatBc7Support(bool supported)
{
    // GetGLInternalFormat reads this at each call, so set it before the first form is asked for;
    // otherwise one BC7 id can give two different forms.
    g_Bc7 = supported;
}
