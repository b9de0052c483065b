/*
 * Builds image files in memory, runs them through the engine's image reader and checks the format
 * number, size, pixels and log lines that come out. PNG, TGA, JPEG and HDR files come from
 * stb_image_write, TIFF files are put together by hand and DDS files come from the engine's own
 * writer. Info and Decode wrap the two reading steps: ReadImageInfo answers the byte count, 0 for
 * a refusal, and ReadImageData fills a buffer of that size. The damage tests start from a good
 * file and patch a field or cut the end. The image pixel limit and the stb run-length switch are
 * global, so a test that changes them puts them back.
 */
#include "engine/render/ImageFile.h"

#include "engine/render/PixelFormat.h"
#include "tests/support/LogCapture.h"
#include "tests/support/VectorWriter.h"

#include <stb_image_write.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using ImageFileBytes = std::vector<uint8_t>;

// stb_image_write hands a file over in consecutive pieces, so each one is added at the end of the
// vector passed as context.
void Append(void* context, void* data, int size)
{
    auto* out = static_cast<ImageFileBytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

/// A w x h image of n channels whose bytes all differ from row to row.
ImageFileBytes ImageFilePattern(uint32_t w, uint32_t h, uint32_t n)
{
    ImageFileBytes pixels(static_cast<size_t>(w) * h * n);
    // The division gives the row number, so each row adds another 31. With 5 one-byte pixels per
    // row, row 1 starts at 5 * 7 + 31 = 66 while row 0 starts at 0, so turned rows show.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + i / (w * n) * 31);
    return pixels;
}

ImageFileBytes Png(const ImageFileBytes& pixels, int w, int h, int n)
{
    ImageFileBytes out;
    stbi_write_png_to_func(Append, &out, w, h, n, pixels.data(), w * n);
    return out;
}

ImageFileBytes Tga(const ImageFileBytes& pixels, int w, int h, int n)
{
    ImageFileBytes out;
    // Whether the pixels are run-length packed depends on the global stbi_write_tga_with_rle at
    // the time of the call.
    stbi_write_tga_to_func(Append, &out, w, h, n, pixels.data());
    return out;
}

void Put16(ImageFileBytes& b, uint16_t v)
{
    // Low byte first whatever the host's order: 0x1234 becomes 0x34, 0x12.
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(ImageFileBytes& b, uint32_t v)
{
    Put16(b, static_cast<uint16_t>(v));
    Put16(b, static_cast<uint16_t>(v >> 16));
}

/// A one-strip little-endian TIFF; bits per sample given once per sample (so stored outside
/// the entry when there are more than two).
ImageFileBytes Tiff(const ImageFileBytes& pixels, uint32_t w, uint32_t h, uint16_t bits, uint16_t samples,
                    uint32_t offsetShift = 0)
{
    ImageFileBytes b = {'I', 'I', 42, 0};
    Put32(b, 8);
    const uint16_t entries = 5;
    // The directory starts at 8 and takes 2 bytes of count, 5 entries of 12 bytes and 4 bytes of
    // link, which puts the bit sizes at 74. With 3 samples they take 6 bytes and the pixels start
    // at 80. Adding an entry means changing the count above, or both offsets go wrong.
    const uint32_t bitsAt = 8 + 2 + entries * 12 + 4;
    const uint32_t dataAt = bitsAt + samples * 2;
    Put16(b, entries);
    auto entry = [&b](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        Put16(b, tag);
        Put16(b, type);
        Put32(b, count);
        Put32(b, value);
    };
    entry(256, 4, 1, w);
    entry(257, 4, 1, h);
    // Two 16-bit sizes fit in the 4-byte value, so two samples of 8 bits give 0x00080008. From
    // three samples on, the value is the offset of the list instead.
    entry(258, 3, samples, samples <= 2 ? static_cast<uint32_t>(bits | (samples == 2 ? bits << 16 : 0)) : bitsAt);
    // The shift moves the claimed start of the pixels but not the pixels, so a shift of 1 makes
    // the strip end one byte past the file.
    entry(273, 4, 1, dataAt + offsetShift);
    entry(277, 3, 1, samples);
    Put32(b, 0);
    // Written even when the entry already holds the sizes, because dataAt counts these bytes for
    // every sample count.
    for (uint16_t i = 0; i < samples; ++i)
        Put16(b, bits);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

struct SInfoResult
{
    uint64_t bytes;
    uint32_t w, h, format, mips;
};

SInfoResult Info(const ImageFileBytes& file)
{
    CMemoryReader reader(file.data(), file.size());
    // Zeroed first, so fields the reader leaves alone after a refusal compare as 0.
    SInfoResult r{};
    r.bytes = ReadImageInfo(reader, r.w, r.h, r.format, r.mips);
    return r;
}

// Returns an empty vector when either step refuses the file, so callers test for emptiness. The
// same reader serves both steps and is not rewound here.
ImageFileBytes Decode(const ImageFileBytes& file)
{
    CMemoryReader reader(file.data(), file.size());
    uint32_t w, h, f, m;
    ImageFileBytes out(ReadImageInfo(reader, w, h, f, m));
    if (out.empty() || !ReadImageData(reader, out.data()))
        return {};
    return out;
}

// The writer gets a bare pointer, so pixels must hold as many bytes as the size, format and mip
// count call for. A failed write marks the calling test as failed but still returns what was
// written.
ImageFileBytes Dds(const ImageFileBytes& pixels, uint32_t w, uint32_t h, uint32_t format, uint32_t mips = 0)
{
    CVectorWriter writer;
    EXPECT_TRUE(WriteDdsImage(writer, pixels.data(), w, h, format, mips));
    return writer.data;
}

// Copies the bytes because the offset need not suit a uint32_t pointer. The value is in host order
// and the offset is not checked against the size.
uint32_t Field(const ImageFileBytes& b, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

// Offsets into a DDS file count its 4 magic bytes: 4 is the header size, 8 the flags, 12 the
// height, 16 the width, 28 the mip count, 80 the pixel format flags, 84 the FourCC and 128 the
// DXGI format of the DX10 header.
void SetField(ImageFileBytes& b, size_t offset, uint32_t v)
{
    std::memcpy(b.data() + offset, &v, 4);
}

// Uses the engine's CopyImageFlipped for the expected value, so a test built on it checks that the
// reader turned the rows in the same way.
ImageFileBytes Flipped(const ImageFileBytes& pixels, uint32_t w, uint32_t h, uint32_t format)
{
    ImageFileBytes out(pixels.size());
    CopyImageFlipped(out.data(), pixels.data(), w, h, format);
    return out;
}
} // namespace

TEST(ImageFileTest, LosslessFilesAreRecognisedAndDecodedInTheirFormat)
{
    struct SCase
    {
        const char* what;
        ImageFileBytes file;
        // Bytes per pixel, which equals the channel count for 8-bit files. The 16-bit TIFF has one
        // sample and 2 here.
        uint32_t channels;
        uint32_t format;
    };
    const uint32_t w = 5, h = 3;
    // TIFF rows come out bottom-up: the reader turns them.
    const SCase cases[] = {
        {"png grey", Png(ImageFilePattern(w, h, 1), w, h, 1), 1, 1},
        {"png rgb", Png(ImageFilePattern(w, h, 3), w, h, 3), 3, 5},
        {"png rgba", Png(ImageFilePattern(w, h, 4), w, h, 4), 4, 6},
        {"tga grey", Tga(ImageFilePattern(w, h, 1), w, h, 1), 1, 1},
        {"tga rgb", Tga(ImageFilePattern(w, h, 3), w, h, 3), 3, 5},
        {"tga rgba", Tga(ImageFilePattern(w, h, 4), w, h, 4), 4, 6},
        {"tif r8", Tiff(ImageFilePattern(w, h, 1), w, h, 8, 1), 1, 1},
        {"tif rg8", Tiff(ImageFilePattern(w, h, 2), w, h, 8, 2), 2, 3},
        {"tif rgb8", Tiff(ImageFilePattern(w, h, 3), w, h, 8, 3), 3, 5},
        {"tif rgba8", Tiff(ImageFilePattern(w, h, 4), w, h, 8, 4), 4, 6},
        {"tif r16", Tiff(ImageFilePattern(w * 2, h, 1), w, h, 16, 1), 2, 2},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const SInfoResult info = Info(c.file);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.w, w);
        EXPECT_EQ(info.h, h);
        EXPECT_EQ(info.mips, 0u);
        ASSERT_EQ(info.bytes, w * h * c.channels);
        // Also right for the 16-bit TIFF: it was made from 10 one-byte columns, and 5 columns of 2
        // bytes give the same row length and so the same bytes.
        ImageFileBytes expected = ImageFilePattern(w, h, c.channels);
        // The second letter is needed because the TGA names start with t as well, and their rows
        // are not turned.
        if (c.what[0] == 't' && c.what[1] == 'i')
            expected = Flipped(expected, w, h, c.format);
        EXPECT_EQ(Decode(c.file), expected);
    }
}

TEST(ImageFileTest, LossyAndHdrFilesDecodeCloseToWhatWasWritten)
{
    const uint32_t w = 16, h = 8;
    ImageFileBytes rgb(w * h * 3, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w * 3; ++x)
            rgb[y * w * 3 + x] = y < h / 2 ? 200 : 40;
    ImageFileBytes jpeg;
    stbi_write_jpg_to_func(Append, &jpeg, w, h, 3, rgb.data(), 95);
    const SInfoResult info = Info(jpeg);
    EXPECT_EQ(info.format, 5u);
    const ImageFileBytes decoded = Decode(jpeg);
    ASSERT_EQ(decoded.size(), rgb.size());
    EXPECT_NEAR(decoded[0], 200, 8) << "the first row stays first";
    EXPECT_NEAR(decoded[decoded.size() - 1], 40, 8);
    ImageFileBytes padded = jpeg;
    padded.insert(padded.begin(), 0xFF);
    EXPECT_EQ(Info(padded).format, 5u) << "leading 0xFF bytes are skipped";

    std::vector<float> light(w * h * 3);
    for (size_t i = 0; i < light.size(); ++i)
        light[i] = i < light.size() / 2 ? 4.0f : 0.25f;
    ImageFileBytes hdr;
    stbi_write_hdr_to_func(Append, &hdr, w, h, 3, light.data());
    EXPECT_EQ(Info(hdr).format, 26u);
    const ImageFileBytes floats = Decode(hdr);
    // Three floats of 4 bytes per pixel: 16 * 8 * 12 = 1536 bytes, the same as 384 values of 4
    // bytes.
    ASSERT_EQ(floats.size(), light.size() * 4);
    float first, last;
    std::memcpy(&first, floats.data(), 4);
    std::memcpy(&last, floats.data() + floats.size() - 4, 4);
    // HDR pixels keep 8 bits of mantissa with a shared exponent. Around 4.0 one step is 8 / 256,
    // about 0.031, which the tolerance of 0.05 covers.
    EXPECT_NEAR(first, 4.0f, 0.05f);
    EXPECT_NEAR(last, 0.25f, 0.01f);

    std::string upside(hdr.begin(), hdr.end());
    const size_t at = upside.find("-Y ");
    ASSERT_NE(at, std::string::npos);
    // The replacement has the same length, so nothing after it moves and the axis sign is the sole
    // difference from the file read above.
    upside.replace(at, 3, "+Y ");
    EXPECT_EQ(Info(ImageFileBytes(upside.begin(), upside.end())).bytes, 0u) << "+Y is not readable";
}

TEST(ImageFileTest, UnreadableFilesAnswerZero)
{
    const ImageFileBytes noFormat = Png(ImageFilePattern(4, 4, 2), 4, 4, 2);
    ImageFileBytes tgaShort = Tga(ImageFilePattern(4, 4, 3), 4, 4, 3);
    tgaShort[16] = 16;
    const ImageFileBytes tiffFive = Tiff(ImageFilePattern(4, 4, 5), 4, 4, 8, 5);
    const ImageFileBytes tiffPast = Tiff(ImageFilePattern(4, 4, 1), 4, 4, 8, 1, 1);
    ImageFileBytes wide = Dds(ImageFilePattern(4, 4, 4), 4, 4, 6);
    SetField(wide, 16, GetImageSideLimit() + 1);
    ImageFileBytes empty = Dds(ImageFilePattern(4, 4, 4), 4, 4, 6);
    SetField(empty, 12, 0);
    ImageFileBytes headerSize = Dds(ImageFilePattern(4, 4, 4), 4, 4, 6);
    SetField(headerSize, 4, 120);
    ImageFileBytes shortDds = Dds(ImageFilePattern(4, 4, 4), 4, 4, 6);
    shortDds.pop_back();
    ImageFileBytes huge = Dds(ImageFileBytes(4 * 4 * 16), 4, 4, 27);
    // At 16 bytes per pixel this claims 2^14 * 2^14 * 2^4 = 2^32 bytes. A 32-bit product would
    // wrap to 0, so the size has to be worked out in 64 bits.
    SetField(huge, 12, 16384);
    SetField(huge, 16, 16384);
    const struct
    {
        const char* what;
        ImageFileBytes file;
    } cases[] = {
        {"png grey and alpha", noFormat},
        {"tga of 16 bits", tgaShort},
        {"tif of 5 samples", tiffFive},
        {"tif data past the end", tiffPast},
        {"dds wider than the limit", wide},
        {"dds of height 0", empty},
        {"dds header size 120", headerSize},
        {"dds one byte short", shortDds},
        {"dds claiming 4 GB in a small file", huge},
        {"nothing", ImageFileBytes{}},
        {"text", ImageFileBytes{'h', 'e', 'l', 'l', 'o'}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Info(c.file).bytes, 0u);
        ImageFileBytes room(64);
        // A fresh reader with no ReadImageInfo before it: ReadImageData must refuse the file by
        // its own checks, not count on the caller having asked first.
        CMemoryReader reader(c.file.data(), c.file.size());
        EXPECT_FALSE(ReadImageData(reader, room.data()));
    }
}

namespace
{
/// Headers of each compressed form claiming side x side pixels, with next to nothing after them.
ImageFileBytes BombTga(uint16_t side)
{
    ImageFileBytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(b, side);
    Put16(b, side);
    b.insert(b.end(), {32, 0});
    return b;
}

ImageFileBytes BombPng(uint32_t side)
{
    ImageFileBytes b = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Writes the width and then the height, high byte first as PNG wants: 16384 becomes 0, 0,
    // 0x40, 0.
    for (int i = 0; i < 2; ++i)
        for (int k = 3; k >= 0; --k)
            b.push_back(static_cast<uint8_t>(side >> (8 * k)));
    b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    b.insert(b.end(), {0, 0, 0, 11, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0xED, 0xC1, 1, 0, 0, 0, 0x80, 0x90, 0xFE});
    b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    return b;
}

// Ends right after the resolution line, so the file has a valid size claim and no scanline.
ImageFileBytes BombHdr(uint32_t side)
{
    const std::string text =
        "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(side) + " +X " + std::to_string(side) + "\n";
    return ImageFileBytes(text.begin(), text.end());
}

// The side goes in high byte first, as height and as width. The end marker follows the frame
// header directly, so there is no scan to decode.
ImageFileBytes BombJpeg(uint16_t side)
{
    ImageFileBytes b = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8};
    b.insert(b.end(), {static_cast<uint8_t>(side >> 8), static_cast<uint8_t>(side)});
    b.insert(b.end(), {static_cast<uint8_t>(side >> 8), static_cast<uint8_t>(side)});
    b.insert(b.end(), {3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 0xFF, 0xD9});
    return b;
}
} // namespace

// Headers claiming the largest texture, in files of a few dozen bytes, once had the reader size
// gigabytes before anything was decoded.
TEST(ImageFileTest, HeadersClaimingMoreThanTheFileHoldsAreRefusedBeforeSizing)
{
    CLogCapture log;
    const struct
    {
        const char* what;
        ImageFileBytes file;
        uint32_t format;
    } cases[] = {
        {"tga", BombTga(16384), 6},
        {"png", BombPng(16384), 6},
        {"hdr", BombHdr(16384), 26},
        {"jpeg", BombJpeg(16384), 5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The PNG is the longest of the four at 68 bytes.
        EXPECT_LE(c.file.size(), 68u);
        EXPECT_EQ(Info(c.file).bytes, 0u);
        // Drops whatever Info and the previous case logged, so that the count of 1 below belongs
        // to DecodeImageRecord alone.
        ResetLogForTesting();
        log.Pump();
        log.Clear();
        std::vector<uint8_t> record;
        CMemoryReader reader(c.file.data(), c.file.size());
        // All four files are passed as png. The expected line quotes the claimed size for each of
        // them, so the form is told from the bytes and not from the extension.
        EXPECT_FALSE(DecodeImageRecord(reader, u"png", record));
        log.Pump();
        EXPECT_EQ(log.Count(kLogWarning, u"An image file claims 16384 x 16384 pixels, more than its bytes can hold: it "
                                         u"is not read"),
                  1u);
        log.Clear();
    }

    // The same forms at the pixel limit are read, one pixel past it they are not.
    const ImageFileBytes png = Png(ImageFilePattern(8, 4, 4), 8, 4, 4);
    // 8 x 4 is 32 pixels of 4 bytes. A limit of 31 refuses the file and 32 lets it through, so the
    // limit itself is still allowed.
    EXPECT_EQ(Info(png).bytes, 128u);
    SetImagePixelLimit(31);
    EXPECT_EQ(GetImagePixelLimit(), 31u);
    EXPECT_EQ(Info(png).bytes, 0u);
    SetImagePixelLimit(32);
    EXPECT_EQ(Info(png).bytes, 128u);
    // 0 brings back the default, the square of the side limit. Without this the tests that follow
    // would run with a limit of 32 pixels.
    SetImagePixelLimit(0);
    EXPECT_EQ(GetImagePixelLimit(), uint64_t{GetImageSideLimit()} * GetImageSideLimit());
    log.Pump();
    EXPECT_EQ(log.Count(kLogWarning, u"An image file claims 8 x 4 pixels, more pixels than the largest texture: it is "
                                     u"not read"),
              1u);
}

// stb_image fills what a cut file lacks with zeros; such a file is not an image.
TEST(ImageFileTest, FilesEndingBeforeTheirLastPixelAreRefused)
{
    CLogCapture log;
    const uint32_t w = 16, h = 16;
    ImageFileBytes rle = Tga(ImageFilePattern(w, h, 3), w, h, 3);
    ImageFileBytes raw;
    // The switch is global and the Tga helper depends on it, so it goes back to 1 right after the
    // unpacked file is made.
    stbi_write_tga_with_rle = 0;
    raw = Tga(ImageFilePattern(w, h, 3), w, h, 3);
    stbi_write_tga_with_rle = 1;
    ImageFileBytes jpeg;
    stbi_write_jpg_to_func(Append, &jpeg, w, h, 3, ImageFilePattern(w, h, 3).data(), 90);
    std::vector<float> light(w * h * 3);
    for (size_t i = 0; i < light.size(); ++i)
        light[i] = static_cast<float>(i % 13) * 0.5f;
    ImageFileBytes hdr;
    stbi_write_hdr_to_func(Append, &hdr, w, h, 3, light.data());
    const struct
    {
        const char* what;
        ImageFileBytes file;
        const char16_t* line;
    } cases[] = {
        {"run-length tga", rle, u"An image file of 16 x 16 pixels ends before its last pixel: it is not read"},
        {"tga", raw, u"An image file claims 16 x 16 pixels, more than its bytes can hold: it is not read"},
        {"jpeg", jpeg, u"An image file of 16 x 16 pixels ends before its last pixel: it is not read"},
        {"hdr", hdr, u"An image file of 16 x 16 pixels ends before its last pixel: it is not read"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ResetLogForTesting();
        ASSERT_EQ(Decode(c.file).empty(), false) << "whole, it is read";
        log.Pump();
        // The whole file must log nothing, so the warning counted after the cut comes from the cut
        // file.
        EXPECT_TRUE(log.Empty());
        ImageFileBytes cut(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(c.file.size() * 2 / 3));
        std::vector<uint8_t> record;
        CMemoryReader reader(cut.data(), cut.size());
        EXPECT_FALSE(DecodeImageRecord(reader, u"png", record));
        EXPECT_TRUE(record.empty());
        log.Pump();
        EXPECT_EQ(log.Count(kLogWarning, c.line), 1u);
        log.Clear();
    }

    // stb_image reads a run count of 0 for ever; the reader refuses it first.
    ImageFileBytes zeroRun = hdr;
    const std::string text(hdr.begin(), hdr.end());
    // A packed HDR row starts with 2, 2 and the width, here 0 and 16. The length 4 is spelled out
    // because the text holds a zero byte, where a plain literal would end. The byte at row + 4 is
    // then the first run count.
    const size_t row = text.find(std::string("\x02\x02\x00\x10", 4));
    ASSERT_NE(row, std::string::npos);
    zeroRun[row + 4] = 0;
    std::vector<uint8_t> record;
    CMemoryReader reader(zeroRun.data(), zeroRun.size());
    ResetLogForTesting();
    EXPECT_FALSE(DecodeImageRecord(reader, u"hdr", record));
    log.Pump();
    EXPECT_EQ(log.Count(kLogWarning, u"An image file of 16 x 16 pixels has broken runs: it is not read"), 1u);
}

// A PNG chunk whose length runs past the end is refused before stb_image sizes its buffer from
// it: a file of a hundred bytes would otherwise have it allocate gigabytes.
TEST(ImageFileTest, PngChunksPastTheEndAreRefusedBeforeDecoding)
{
    const ImageFileBytes pixels = ImageFilePattern(4, 4, 3);
    const ImageFileBytes good = Png(pixels, 4, 4, 3);
    // The length stands in the 4 bytes before the chunk name. If the name were not found, the
    // subtraction would leave a huge index and the assertion below would stop the test.
    const size_t idat = std::string(good.begin(), good.end()).find("IDAT") - 4;
    ASSERT_LT(idat, good.size());
    auto withLength = [&](uint32_t length) {
        ImageFileBytes file = good;
        for (int i = 0; i < 4; ++i)
            file[idat + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
        return file;
    };
    const uint32_t real = (uint32_t{good[idat]} << 24) | (uint32_t{good[idat + 1]} << 16) | (uint32_t{good[idat + 2]} << 8) | good[idat + 3];
    // A chunk adds 12 bytes to its data: length, name and checksum, 4 each. In a file of 100 bytes
    // with the chunk at 33, the largest length that fits is 100 - 33 - 12 = 55, and 56 is the
    // first that runs past the end.
    const uint32_t toEnd = static_cast<uint32_t>(good.size() - idat - 12);
    // 0xFFFFFFFF plus those 12 bytes wraps to 11 in 32 bits, so the check has to hold without such
    // a sum.
    for (uint32_t length : {toEnd + 1, 0x5700D900u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(length);
        EXPECT_EQ(Decode(withLength(length)), ImageFileBytes{});
    }
    // The chunks that fit, and bytes after the end chunk, decode as before.
    EXPECT_EQ(Decode(withLength(real)), pixels);
    ImageFileBytes trailing = good;
    // Read as a chunk these bytes would claim a length far past the end, so the chunk check has to
    // stop at the end chunk.
    trailing.insert(trailing.end(), {0xFF, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T'});
    EXPECT_EQ(Decode(trailing), pixels);
}

TEST(ImageFileTest, DdsCarriesTheEnginesMarkBothWays)
{
    const ImageFileBytes rgba = ImageFilePattern(4, 2, 4);
    ImageFileBytes file = Dds(rgba, 4, 2, 6);
    EXPECT_EQ(Field(file, 8), 0x20001007u);
    EXPECT_EQ(Field(file, 80), 0x41u);
    EXPECT_EQ(Field(file, 84), 0u);
    EXPECT_EQ(Info(file).format, 6u);
    EXPECT_EQ(Decode(file), rgba);
    // Clears bit 0x20000000, the engine's mark, and leaves the ordinary DDS flags 0x1007. Nothing
    // else in the file changes.
    SetField(file, 8, 0x1007);
    EXPECT_EQ(Info(file).format, 8u) << "without the mark the same masks read as ABGR8";

    const ImageFileBytes bgr = ImageFilePattern(4, 2, 3);
    const ImageFileBytes bgrFile = Dds(bgr, 4, 2, 7);
    // Format 7 comes back as 5 with the bytes in the order they were given: the number changes,
    // the pixels do not.
    EXPECT_EQ(Info(bgrFile).format, 5u);
    EXPECT_EQ(Decode(bgrFile), bgr);
    EXPECT_EQ(Info(Dds(ImageFilePattern(4, 2, 1), 4, 2, 1)).format, 1u);
}

TEST(ImageFileTest, DdsFormatsAndMipCounts)
{
    // Every written format reads back as itself (BGR8 aside), with its bytes.
    for (uint32_t format : {18u, 21u, 24u, 26u, 27u, 43u, 45u, 46u, 51u, 52u, 53u, 54u})
    {
        SCOPED_TRACE(format);
        ImageFileBytes level(GetImageByteSize(format, 8, 8, 0));
        for (size_t i = 0; i < level.size(); ++i)
            level[i] = static_cast<uint8_t>(i * 13);
        const ImageFileBytes file = Dds(level, 8, 8, format);
        // Formats above 42 carry two more flag bits, 0x80008, for the pitch and linear size
        // fields.
        EXPECT_EQ(Field(file, 8), format > 42 ? 0x2008100Fu : 0x20001007u);
        EXPECT_EQ(Info(file).format, format);
        EXPECT_EQ(Decode(file), level);
    }
    const ImageFileBytes dxt1a = Dds(ImageFileBytes(32), 8, 8, 44);
    // FourCC bit 4 plus alpha bit 1.
    EXPECT_EQ(Field(dxt1a, 80), 5u);
    EXPECT_EQ(Info(dxt1a).format, 44u);

    CVectorWriter unwritable;
    EXPECT_FALSE(WriteDdsImage(unwritable, ImageFilePattern(4, 4, 4).data(), 4, 4, 10, 0)) << "SRGBA8";
    // The magic is written before the format is refused, so a caller that gets false has to throw
    // the output away.
    EXPECT_EQ(unwritable.data, (ImageFileBytes{'D', 'D', 'S', ' '}));

    // DXGI formats by the DX10 header.
    ImageFileBytes dx10 = Dds(ImageFileBytes(4 * 4 * 16), 4, 4, 27);
    SetField(dx10, 128, 28);
    EXPECT_EQ(Info(dx10).bytes, 0u) << "DXGI 28";
    for (uint32_t dxgi : {27u, 30u})
    {
        ImageFileBytes rgba = Dds(ImageFileBytes(4 * 4 * 16), 4, 4, 27);
        SetField(rgba, 128, dxgi);
        EXPECT_EQ(Info(rgba).format, 6u) << dxgi;
    }

    // The mip count follows its flag and is clamped to the size.
    const uint64_t chain = GetImageByteSize(6, 256, 256, 8);
    ImageFileBytes mipped = Dds(ImageFileBytes(chain), 256, 256, 6, 8);
    EXPECT_EQ(Field(mipped, 8), 0x20021007u);
    // The header claims 20 but the reader answers 8, as 256 is 2^8, and the byte count stays that
    // of the real chain. Bit 0x20000 of the flags says that the count is valid; once it is cleared
    // below, the 20 still in the field is ignored.
    SetField(mipped, 28, 20);
    EXPECT_EQ(Info(mipped).mips, 8u);
    EXPECT_EQ(Info(mipped).bytes, chain);
    SetField(mipped, 8, 0x20001007u);
    EXPECT_EQ(Info(mipped).mips, 0u);
}

TEST(ImageFileTest, TheRecordKeepsRowsOnlyForDdsJpgAndTif)
{
    const uint32_t w = 3, h = 4;
    const ImageFileBytes rgba = ImageFilePattern(w, h, 4);
    const ImageFileBytes png = Png(rgba, w, h, 4);
    const ImageFileBytes dds = Dds(rgba, w, h, 6);
    struct
    {
        const ImageFileBytes& file;
        const char16_t* extension;
        // Set by the extension alone and by its exact lower-case spelling: the same PNG bytes keep
        // their rows as jpg and have them turned as JPG or jpeg.
        bool kept;
    } cases[] = {{png, u"png", false}, {png, u"jpg", true},  {png, u"JPG", false}, {png, u"jpeg", false},
                 {png, u"tif", true},  {dds, u"dds", true},  {dds, u"png", false}, {dds, u"DDS", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.extension, c.extension + std::char_traits<char16_t>::length(c.extension)));
        CMemoryReader reader(c.file.data(), c.file.size());
        ImageFileBytes record;
        ASSERT_TRUE(DecodeImageRecord(reader, c.extension, record));
        // The record is a header of format, width, height and mip count, 4 bytes each from offset
        // 0, followed by the pixels.
        ASSERT_EQ(record.size(), kImageRecordHeader + rgba.size());
        EXPECT_EQ(Field(record, 0), 6u);
        EXPECT_EQ(Field(record, 4), w);
        EXPECT_EQ(Field(record, 8), h);
        EXPECT_EQ(Field(record, 12), 0u);
        const ImageFileBytes pixels(record.begin() + kImageRecordHeader, record.end());
        EXPECT_EQ(pixels, c.kept ? rgba : Flipped(rgba, w, h, 6));
    }
    // Starts with bytes in it, so the last check shows that a failed decode empties the caller's
    // record.
    ImageFileBytes record{1, 2, 3};
    const ImageFileBytes junk{'x'};
    CMemoryReader reader(junk.data(), junk.size());
    EXPECT_FALSE(DecodeImageRecord(reader, u"png", record));
    EXPECT_TRUE(record.empty());
}
