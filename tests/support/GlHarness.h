// Real pixels for the render tests: the render device started once per test program on Mesa's
// software driver (under Xvfb), offscreen targets of any size and format made with plain GL,
// read-backs with glReadPixels / glGetTexImage (never the device code under test), and
// comparisons within a per-channel tolerance. A mismatch leaves an upright PNG of the frame and
// a mask of the wrong pixels in a build-tree folder named after the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

/// Starts the device once (LIBGL_ALWAYS_SOFTWARE=1, shaders from the source tree's data).
/// False without a display; tests then skip.
bool StartTestDevice();

/// A colour with channels in 0..1.
struct SRgba
{
    float r, g, b, a;
};

/// An offscreen colour target: a texture of the given GL internal format in its own framebuffer.
class CGlTarget
{
public:
    CGlTarget(uint32_t width, uint32_t height, uint32_t internalFormat = 0x8058 /* GL_RGBA8 */);
    ~CGlTarget();
    CGlTarget(const CGlTarget&) = delete;
    CGlTarget& operator=(const CGlTarget&) = delete;

    /// Draws go here: binds the framebuffer and sets the device's viewport to the whole target.
    void Bind() const;
    /// Back to the window's framebuffer.
    static void Unbind();
    uint32_t Width() const { return m_Width; }
    uint32_t Height() const { return m_Height; }
    uint32_t Texture() const { return m_Texture; }

    /// RGBA 8-bit, bottom row first.
    std::vector<uint8_t> ReadRgba8() const;
    /// RGBA floats, bottom row first.
    std::vector<float> ReadRgbaF() const;

private:
    uint32_t m_Width;
    uint32_t m_Height;
    uint32_t m_Texture = 0;
    uint32_t m_Framebuffer = 0;
};

/// Every pixel of the rectangle (x, y from the bottom left) is the colour within tolerance (in
/// 8-bit steps for 8-bit reads).
testing::AssertionResult RectIs(const CGlTarget& target, int x, int y, int width, int height, SRgba expected,
                                float tolerance);
/// The same on float read-backs, tolerance in channel units.
testing::AssertionResult RectIsF(const CGlTarget& target, int x, int y, int width, int height, SRgba expected,
                                 float tolerance);
/// The same over 8-bit pixels already read (bottom row first).
testing::AssertionResult PixelsMatch(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, int x, int y,
                                     int rectWidth, int rectHeight, SRgba expected, float tolerance);
/// Where the current test's failure pictures go.
std::string GetTestOutputFolder();

/// A test over the test device with the engine's and the render module's node types registered;
/// skipped without a display. Tear-down leaves no node, type or queued event behind.
class CRenderTypesTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};
