/*
 * Draws into offscreen textures and checks the pixels that come back. A test's SetUp starts the
 * shared device, a CGlTarget is bound for drawing and then read back whole, and the rectangle
 * checks all end in one float comparison that writes pictures only on a mismatch. The device code
 * keeps its own record of what is bound, so Unbind restores the framebuffer it expects and the
 * read-backs restore its pack buffer.
 */
#include "tests/support/GlHarness.h"

#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Shader.h"
#include "platform/Gl.h"
#include "platform/ImageWrite.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace
{
// The text must be ASCII: each char becomes one UTF-16 unit, with no UTF-8 decoding.
std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// Found through the running program's own link, so it does not depend on the working folder, which
// is only the fallback when the link cannot be read.
std::filesystem::path ProgramFolder()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

// The scale puts the expected colour into the units of the pixels, 255 for bytes and 1 for floats,
// while the tolerance is used as given. An expected 0.5 at scale 255 wants 127.5, so a tolerance
// of 1 accepts 127 and 128.
testing::AssertionResult Compare(const std::vector<float>& pixels, uint32_t width, uint32_t height, int x, int y,
                                 int w, int h, SRgba expected, float tolerance, float scale)
{
    // Signs are tested before the casts, so a negative corner cannot wrap into a large unsigned
    // value.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || static_cast<uint32_t>(x + w) > width ||
        static_cast<uint32_t>(y + h) > height)
        return testing::AssertionFailure() << "rectangle outside the frame";
    const float want[4] = {expected.r * scale, expected.g * scale, expected.b * scale, expected.a * scale};
    std::vector<uint8_t> mask(static_cast<size_t>(width) * height * 4, 0);
    size_t wrong = 0;
    std::string first;
    for (int py = y; py < y + h; ++py)
        for (int px = x; px < x + w; ++px)
        {
            const size_t at = (static_cast<size_t>(py) * width + static_cast<size_t>(px)) * 4;
            bool bad = false;
            // Written as a negated <= so that a NaN channel counts as wrong.
            for (int c = 0; c < 4; ++c)
                bad = bad || !(std::fabs(pixels[at + c] - want[c]) <= tolerance);
            if (!bad)
                continue;
            if (wrong++ == 0)
                first = "(" + std::to_string(px) + ", " + std::to_string(py) + ") is " + std::to_string(pixels[at]) +
                        ", " + std::to_string(pixels[at + 1]) + ", " + std::to_string(pixels[at + 2]) + ", " +
                        std::to_string(pixels[at + 3]);
            // A wrong pixel is opaque red in the mask; the others stay transparent black.
            mask[at] = 255;
            mask[at + 3] = 255;
        }
    if (wrong == 0)
        return testing::AssertionSuccess();
    const std::string folder = GetTestOutputFolder();
    std::vector<uint8_t> frame(pixels.size());
    // The clamp keeps the byte cast in range; fmax also turns a NaN into 0.
    for (size_t i = 0; i < pixels.size(); ++i)
        frame[i] = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(pixels[i] / scale, 0.0f), 1.0f) * 255.0f));
    WritePngRgba8(folder + "/frame.png", frame.data(), static_cast<int>(width), static_cast<int>(height), true);
    WritePngRgba8(folder + "/mask.png", mask.data(), static_cast<int>(width), static_cast<int>(height), true);
    return testing::AssertionFailure() << wrong << " pixels differ from " << want[0] << ", " << want[1] << ", "
                                       << want[2] << ", " << want[3] << " by more than " << tolerance << "; first "
                                       << first << "; frame and mask in " << folder;
}
} // namespace

bool StartTestDevice()
{
    // The initialiser runs once per process, so a failed start is remembered and later tests do
    // not try again.
    static const bool started = [] {
        // Mesa reads this while choosing its driver, so it must be set before the device starts.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        if (!StartRenderDevice())
            return false;
        const char* source = std::getenv("QOR_SOURCE_DIR");
        // Test programs live two folders below the source tree (build/test) when ctest does not say.
        const std::string root = source != nullptr ? source : (ProgramFolder() / ".." / "..").string();
        SetShaderFolder(Wide(root + "/data/Qor/Data/System/Shader/"));
        // Shader programs go first, while the device that holds them still exists.
        std::atexit([] {
            ResetShaderPrograms(true);
            DestroyRenderDevice();
        });
        return true;
    }();
    return started;
}

std::string GetTestOutputFolder()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "outside-a-test";
    // Parameterised tests have slashes in their names, which would make nested folders: A/B.C/0
    // becomes A_B.C_0.
    for (char& c : name)
        if (c == '/')
            c = '_';
    const std::filesystem::path folder = ProgramFolder() / "test-output" / name;
    // With an error code, a folder that cannot be made does not throw out of a failing comparison.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder.string();
}

CGlTarget::CGlTarget(uint32_t width, uint32_t height, uint32_t internalFormat) : m_Width(width), m_Height(height)
{
    glGenTextures(1, &m_Texture);
    glBindTexture(GL_TEXTURE_2D, m_Texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &m_Framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_Framebuffer);
    glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, m_Texture, 0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Making a target leaves draws going to the device's framebuffer until Bind is called.
    Unbind();
}

CGlTarget::~CGlTarget()
{
    // GL falls back to framebuffer 0 when the bound one is deleted, which may not be the one the
    // device expects.
    Unbind();
    glDeleteFramebuffers(1, &m_Framebuffer);
    glDeleteTextures(1, &m_Texture);
}

void CGlTarget::Bind() const
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_Framebuffer);
    SetViewport(0, 0, static_cast<int32_t>(m_Width), static_cast<int32_t>(m_Height));
}

void CGlTarget::Unbind()
{
    // The device believes the window's framebuffer is bound while no render target is set.
    glBindFramebuffer(GL_FRAMEBUFFER, RenderTargetCountCache() == 0 ? 0 : GetEngineFramebuffer());
}

std::vector<uint8_t> CGlTarget::ReadRgba8() const
{
    std::vector<uint8_t> pixels(static_cast<size_t>(m_Width) * m_Height * 4);
    // Only the read binding changes, so draws still go where they went.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_Framebuffer);
    // With a pack buffer bound, GL would take the pointer as an offset into that buffer.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(m_Width), static_cast<GLsizei>(m_Height), GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.data());
    // Rebinds the buffer the device has on record, so record and GL agree; ~0u there becomes GL's
    // 0, no buffer.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GetBoundGpuBuffer(kGpuBufferPack) == ~0u ? 0 : GetBoundGpuBuffer(kGpuBufferPack));
    return pixels;
}

std::vector<float> CGlTarget::ReadRgbaF() const
{
    std::vector<float> pixels(static_cast<size_t>(m_Width) * m_Height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_Framebuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // RGBA float rows are multiples of 16 bytes, which fits every pack alignment GL accepts, so
    // none is set here.
    glReadPixels(0, 0, static_cast<GLsizei>(m_Width), static_cast<GLsizei>(m_Height), GL_RGBA, GL_FLOAT,
                 pixels.data());
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GetBoundGpuBuffer(kGpuBufferPack) == ~0u ? 0 : GetBoundGpuBuffer(kGpuBufferPack));
    return pixels;
}

testing::AssertionResult PixelsMatch(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, int x, int y,
                                     int rectWidth, int rectHeight, SRgba expected, float tolerance)
{
    // Bytes keep their values as floats, 255 becoming 255.0; the expected colour is scaled up to
    // them instead.
    const std::vector<float> pixels(rgba.begin(), rgba.end());
    return Compare(pixels, width, height, x, y, rectWidth, rectHeight, expected, tolerance, 255.0f);
}

testing::AssertionResult RectIs(const CGlTarget& target, int x, int y, int width, int height, SRgba expected,
                                float tolerance)
{
    return PixelsMatch(target.ReadRgba8(), target.Width(), target.Height(), x, y, width, height, expected, tolerance);
}

testing::AssertionResult RectIsF(const CGlTarget& target, int x, int y, int width, int height, SRgba expected,
                                 float tolerance)
{
    return Compare(target.ReadRgbaF(), target.Width(), target.Height(), x, y, width, height, expected, tolerance,
                   1.0f);
}

void CRenderTypesTest::SetUp()
{
    // The skip returns from here, yet GoogleTest still runs TearDown, which must therefore cope
    // with types that were never registered.
    if (!StartTestDevice())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    RegisterEngineNodeTypes();
    RegisterRenderNodeTypes();
}

void CRenderTypesTest::TearDown()
{
    UnregisterEngineNodeTypes();
    DestroyAllNodeTypes();
    DestroyRootNode();
    CancelEvents(nullptr);
}
