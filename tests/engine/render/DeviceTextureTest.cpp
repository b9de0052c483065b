// Device textures on Mesa: every transferable format round-trips, multisample formats take what
// the device has and can be drawn into, and sampling state is what OpenGL reports.
#include "engine/render/DeviceTexture.h"

#include "engine/core/Window.h"
#include "engine/render/Device.h"
#include "engine/render/PixelFormat.h"
#include "platform/Gl.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
// Runs the engine's texture calls on a real OpenGL device and compares what comes back with what
// was sent, or with what OpenGL itself reports for the same texture. The fixture starts the device
// before each test and skips the test when it cannot. Textures are numeric ids, and 0 is the
// answer to a refused creation. Tests destroy the textures they made, and three of them end on
// glGetError, where an error left behind by an earlier call would show.
class DeviceTextureTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    }
};

// Narrows the UTF-16 name unit by unit for failure messages, which suits ASCII names. The format
// indexes the table unchecked, so it must be a valid format number.
std::string Name(uint32_t format)
{
    const char16_t* name = GetPixelFormatNames()[format];
    return std::string(name, name + std::char_traits<char16_t>::length(name));
}

// Bytes that every format takes back unchanged: no NaN floats, no depth above 1.
std::vector<uint8_t> DeviceTexturePattern(uint32_t format, size_t bytes)
{
    std::vector<uint8_t> data(bytes);
    // The mask keeps every byte at 0x3F or below: 11, 48, then 85 & 0x3F = 21. A 16-bit float
    // built from two such bytes has an exponent field of 15 at most, so it is finite.
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>((i * 37 + 11) & 0x3F);
    if (format == 14 || format == 24 || format == 25 || format == 26 || format == 27) // 32-bit floats in 0..1
        for (size_t i = 0; i + 4 <= bytes; i += 4)
        {
            // Gives 0, 0.125 and so on up to 0.75, then starts again. Eighths are exact in binary,
            // so the byte comparison needs no tolerance.
            const float value = static_cast<float>((i / 4) % 7) / 8.0f;
            std::memcpy(&data[i], &value, 4);
        }
    return data;
}
} // namespace

TEST_F(DeviceTextureTest, EveryTransferableFormatRoundTrips)
{
    constexpr uint32_t w = 4;
    constexpr uint32_t h = 2;
    for (uint32_t format = 1; format < kPixelFormatCount; ++format)
    {
        if (GetGLPixelFormat(format) == 0 || GetPixelFormatBits(format) == 0)
            continue; // multisample, compressed and "Z32FS8": no transfer form
        const uint32_t id = CreateTexture2D(w, h, format);
        ASSERT_NE(id, 0u) << Name(format);
        const size_t bytes = static_cast<size_t>(GetTransferBytesPerPixel(format)) * w * h;
        const std::vector<uint8_t> sent = DeviceTexturePattern(format, bytes);
        EXPECT_EQ(UploadTextureLevel(id, 0, 0, sent.data(), 0), bytes) << Name(format);
        // An assertion, since the read-back buffer below is sized from bytes: a larger level would
        // be read past its end.
        ASSERT_EQ(GetTextureLevelByteSize(id, 0, 0), bytes) << Name(format);
        // 0xEE occurs in neither form of the pattern, so a byte the read leaves unwritten makes
        // the comparison fail.
        std::vector<uint8_t> back(bytes, 0xEE);
        EXPECT_EQ(ReadTextureLevel(id, 0, back.data(), 0), bytes) << Name(format);
        if (format == kPixelFormatZ24)
        {
            // 24 of the 32 bits are kept (the driver goes through a float: the last of them may round).
            for (size_t i = 0; i < bytes; i += 4)
            {
                uint32_t a = 0;
                uint32_t b = 0;
                std::memcpy(&a, &sent[i], 4);
                std::memcpy(&b, &back[i], 4);
                // The shift drops the low 8 bits, which Z24 does not keep. The difference is taken
                // in 64 signed bits because b may be the larger one.
                EXPECT_LE(std::abs(static_cast<int64_t>(a >> 8) - static_cast<int64_t>(b >> 8)), 1) << "pixel " << i / 4;
            }
        }
        else
            EXPECT_EQ(sent, back) << Name(format);
        uint32_t gone = id;
        DestroyTexture(gone);
    }
    // OpenGL holds an error until it is fetched, so one check after the loop covers all formats,
    // without telling which one caused it.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DeviceTextureTest, MultisampleFormatsTakeTheDevicesSamplesAndADraw)
{
    const uint32_t id = CreateTexture2D(16, 16, kPixelFormatRGBA8MSX8);
    ASSERT_NE(id, 0u);
    GLint samples = 0;
    glGetTextureLevelParameteriv(GetTextureGlName(id), 0, GL_TEXTURE_SAMPLES, &samples);
    // The format asks for 8 samples, but a device whose maximum is 4 gives 4.
    EXPECT_EQ(samples, std::min(8, GetDeviceMaxSamples()));
    EXPECT_EQ(GetTextureSamples(id), static_cast<uint32_t>(samples));

    SetRenderTargetCount(1);
    SetColorTarget(0, id, 0, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    SetViewport(0, 0, 16, 16);
    ClearColor(1, 0, 0, 1);
    // Resolve into a plain target and look at the pixels.
    CGlTarget resolved(16, 16);
    GLuint resolvedFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, reinterpret_cast<GLint*>(&resolvedFramebuffer));
    resolved.Bind();
    GLint resolvedName = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &resolvedName);
    // Set after Bind, so that the blit reads the engine's multisample target while the draw
    // binding stays on the plain one. A multisample resolve needs source and destination
    // rectangles of equal size, here 16 x 16.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GetEngineFramebuffer());
    glBlitFramebuffer(0, 0, 16, 16, 0, 0, 16, 16, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    EXPECT_TRUE(RectIs(resolved, 0, 0, 16, 16, {1, 0, 0, 1}, 1));
    // The engine's framebuffer is bound again before its target is taken off, and the texture is
    // destroyed once nothing is attached to it.
    glBindFramebuffer(GL_FRAMEBUFFER, GetEngineFramebuffer());
    SetColorTarget(0, 0, 0, 0);
    SetRenderTargetCount(0);
    uint32_t gone = id;
    DestroyTexture(gone);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DeviceTextureTest, RefusedFormatsAnswerZeroWithoutRetryingForEver)
{
    CLogCapture log;
    EXPECT_EQ(CreateTexture2D(4, 4, kPixelFormatRG16FMSX2), 0u);
    EXPECT_EQ(CreateTexture2D(0x100000, 4, kPixelFormatRGBA8), 0u) << "too large: OpenGL refuses twice";
    log.Pump();
    EXPECT_EQ(log.Count(kLogError, u"could not be created"), 2u);
    // Asked after the count above, so whatever this refusal logs cannot change the expected 2.
    EXPECT_EQ(CreateTexture2DArray(4, 4, 2, 0, 0), 0u);
}

TEST_F(DeviceTextureTest, DepthSamplingStateAndMipLevels)
{
    const uint32_t z32 = CreateTexture2D(8, 8, 13);
    const uint32_t z32Array = CreateTexture2DArray(8, 8, 2, 13, 0);
    const uint32_t z24 = CreateTexture2D(8, 8, kPixelFormatZ24);
    GLfloat border[4] = {};
    // -1 is no compare mode, so a query that wrote nothing would not pass for GL_NONE, which is 0.
    GLint compare = -1;
    glGetTextureParameterfv(GetTextureGlName(z32), GL_TEXTURE_BORDER_COLOR, border);
    glGetTextureParameteriv(GetTextureGlName(z32), GL_TEXTURE_COMPARE_MODE, &compare);
    EXPECT_FLOAT_EQ(border[0], 1.0f);
    EXPECT_EQ(compare, GL_NONE);
    glGetTextureParameteriv(GetTextureGlName(z32Array), GL_TEXTURE_COMPARE_MODE, &compare);
    EXPECT_EQ(compare, GL_COMPARE_REF_TO_TEXTURE);
    glGetTextureParameterfv(GetTextureGlName(z24), GL_TEXTURE_BORDER_COLOR, border);
    EXPECT_FLOAT_EQ(border[0], 0.0f) << "Z24 is not in the depth class";

    // Depends on no colour target being left over from another test; the multisample test takes
    // its own off at the end.
    EXPECT_FALSE(SetDepthTarget(z32, 0, 0)) << "no render target set";

    const uint32_t big = CreateTexture2D(8192, 8192, kPixelFormatR8);
    GenerateMipmaps(big, -1, 0);
    // 8192 is 2^13, so a full chain would run to level 13. The engine stops at 12, where the level
    // is 2 x 2, and level 13 therefore reads as 0 bytes.
    EXPECT_EQ(GetTextureMaxLevel(big), 12u);
    std::vector<uint8_t> level(64);
    EXPECT_EQ(ReadTextureLevel(big, 13, level.data(), 0), 0u) << "above the maximum level";

    for (uint32_t id : {z32, z32Array, z24, big})
    {
        uint32_t gone = id;
        DestroyTexture(gone);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DeviceTextureTest, ATextureMadeAfterTheCurrentWindowClosedRoundTrips)
{
    // A window drawn in holds the context; when it closes, what is uploaded and read back between
    // frames must still reach a surface (the device's own window).
    WindowHandle window = CreateMainWindow(u"DeviceTextureTest");
    if (window == nullptr)
        GTEST_SKIP() << "no window";
    MakeContextCurrent(window);
    ForgetCurrentWindow(window);
    DestroyMainWindow(window);
    constexpr uint32_t side = 4;
    // No context is made current between closing the window and this call: creation, upload and
    // read-back have to find a surface by themselves.
    const uint32_t id = CreateTexture2D(side, side, kPixelFormatRGBA8);
    ASSERT_NE(id, 0u);
    const std::vector<uint8_t> sent = DeviceTexturePattern(kPixelFormatRGBA8, side * side * 4);
    EXPECT_EQ(UploadTextureLevel(id, 0, 0, sent.data(), 0), sent.size());
    std::vector<uint8_t> back(sent.size(), 0xEE);
    EXPECT_EQ(ReadTextureLevel(id, 0, back.data(), 0), sent.size());
    EXPECT_EQ(sent, back);
    uint32_t gone = id;
    DestroyTexture(gone);
    MakeContextCurrent(nullptr);
}
