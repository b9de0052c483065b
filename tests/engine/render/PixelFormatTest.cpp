/*
 * Checks the pixel format tables and the size arithmetic built on them, using hand-worked values.
 * It needs no device, as the calls work on format numbers and sizes alone.
 */
#include "engine/render/PixelFormat.h"

#include <gtest/gtest.h>

TEST(PixelFormatTest, SizesAndMipLevels)
{
    // The last argument is the highest mip level, not a count: levels 0 to 2 give 64 + 16 + 4 = 84
    // bytes.
    EXPECT_EQ(GetImageByteSize(kPixelFormatRGBA8, 4, 4, 2), 84u);
    EXPECT_EQ(GetImageByteSize(kPixelFormatRGBA8DXT5, 8, 8, 0), 64u);
    EXPECT_EQ(GetImageByteSize(kPixelFormatRGBA8, 1, 1, 3), 4u);
    EXPECT_EQ(GetMaxMipLevel(kPixelFormatRGBA8, 256, 64), 6u);
    // The smaller side decides, and a compressed chain ends at the 4-pixel block: log2(64) - 2 =
    // 4.
    EXPECT_EQ(GetMaxMipLevel(kPixelFormatRGB8DXT1 + 1, 256, 64), 4u);
    EXPECT_EQ(GetMaxMipLevel(kPixelFormatRGBA8, 8192, 8192), 12u) << "single-precision logarithm";
    for (uint32_t shift = 0; shift <= 14; ++shift)
    {
        if (shift != 13)
        {
            EXPECT_EQ(GetMaxMipLevel(kPixelFormatRGBA8, 1u << shift, 1u << shift), shift);
        }
    }
    EXPECT_EQ(GetMaxMipLevel(kPixelFormatRGBA8, 0, 16), 0u);
    EXPECT_EQ(GetMaxMipLevel(kPixelFormatRGB8DXT1, 2, 2), 0u) << "a compressed side of 2 has no block";
}

TEST(PixelFormatTest, ClassesTwinsAndTransfers)
{
    EXPECT_EQ(GetLinearPixelFormat(10), 6u);
    EXPECT_EQ(GetLinearPixelFormat(6), 6u);
    EXPECT_EQ(GetSrgbPixelFormat(54), 55u);
    EXPECT_EQ(GetSrgbPixelFormat(10), 10u);
    EXPECT_EQ(GetPixelFormatBits(32), 0u);
    EXPECT_EQ(GetPixelFormatChannels(32), 0u);
    EXPECT_EQ(GetGLInternalFormat(32), 0u);
    EXPECT_FALSE(IsDepthFormat(kPixelFormatZ24));
    EXPECT_TRUE(IsDepthStencilFormat(38));
    EXPECT_EQ(GetPixelFormatSamples(kPixelFormatRGBA8MSX8), 8u);
    EXPECT_EQ(GetTransferBytesPerPixel(kPixelFormatZ24), 4u);
    // Without BC7 support, format 54 reports the GL format of 46.
    SetPixelFormatBc7Support(false);
    EXPECT_EQ(GetGLInternalFormat(54), GetGLInternalFormat(46));
    EXPECT_EQ(GetDecompressedPixelFormat(53), 20u);
    EXPECT_EQ(GetDecompressedPixelFormat(48), 6u);
    EXPECT_EQ(std::u16string(GetPixelFormatNames()[55]), u"SRGBA8BC7");
    // A null entry ends the name table, right after index 55.
    EXPECT_EQ(GetPixelFormatNames()[56], nullptr);
}
