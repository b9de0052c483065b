// Drawing on real pixels: the test shader file (an include and a define), blending, quads from
// client indices, constant-buffer ranges, and the harness's own failure output.
#include "engine/render/DeviceDraw.h"

#include "engine/render/Device.h"
#include "engine/render/Shader.h"
#include "platform/Gl.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
class DeviceDrawTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    }

    // A quad over the left half of clip space, drawn from client indices as one GL quad.
    static void DrawLeftQuad()
    {
        static const std::vector<F32X3> corners{{-1, -1, 0}, {0, -1, 0}, {0, 1, 0}, {-1, 1, 0}};
        static const uint32_t indices[4] = {0, 1, 2, 3};
        SetPositionStream(corners);
        DrawElementsFrom(4, indices, 4, 1);
    }
};
} // namespace

TEST_F(DeviceDrawTest, ShaderFileWithIncludeAndDefineDrawsItsColour)
{
    CGlTarget target(32, 16);
    target.Bind();
    ClearColor(0, 0, 1, 1);
    const ShaderDefines green{u"TEST_GREEN"};
    const uint32_t program = GetShaderProgram(u"TestColor.xml", {&green});
    ASSERT_NE(program, 0u);
    UseProgram(program);
    DrawLeftQuad();
    EXPECT_TRUE(RectIs(target, 0, 0, 16, 16, {0, 1, 0, 1}, 1));
    EXPECT_TRUE(RectIs(target, 16, 0, 16, 16, {0, 0, 1, 1}, 1)) << "quads fill only their half";
    CGlTarget::Unbind();
}

TEST_F(DeviceDrawTest, BlendModeOneBlendsWithinOneStep)
{
    CGlTarget target(16, 16);
    target.Bind();
    ClearColor(0, 0, 1, 1);
    const uint32_t program = GetShaderProgram(u"TestColor.xml", {});
    ASSERT_NE(program, 0u);
    UseProgram(program);
    const float red[4] = {1, 0, 0, 0.25f};
    SetUniform("Color", 4, red, 1);
    SetBlendMode(1);
    static const std::vector<F32X3> corners{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    static const uint32_t indices[4] = {0, 1, 2, 3};
    SetPositionStream(corners);
    DrawElementsFrom(4, indices, 4, 1);
    SetBlendMode(0);
    // colour: 0.25 red over blue; alpha: 0.25 + 1 * 0.75.
    EXPECT_TRUE(RectIs(target, 0, 0, 16, 16, {0.25f, 0, 0.75f, 1}, 1));
    SetUniform("NoSuchUniform", 4, red, 1);
    SetUniform("NoSuchUniform", 4, red, 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    CGlTarget::Unbind();
}

TEST_F(DeviceDrawTest, ConstantBufferRangesFollowTheAlignment)
{
    // The block is resolved against the current program; this one has none, so nothing binds.
    const uint32_t program = GetShaderProgram(u"TestColor.xml", {});
    UseProgram(program);
    const int32_t buffer = CreateConstantBuffer();
    ASSERT_GE(buffer, 32);
    BeginConstantBuffer(buffer, 512);
    FlushConstantBuffer(buffer);
    BindConstantBuffer("Block", buffer, 100, -1);
    EXPECT_EQ(GetConstantBufferAt(buffer)->m_Staged, 0u) << "a block the program lacks does nothing";
    DestroyConstantBuffer(buffer);
}

TEST_F(DeviceDrawTest, AWrongExpectationFailsAndLeavesItsPictures)
{
    CGlTarget target(8, 8);
    target.Bind();
    ClearColor(1, 1, 1, 1);
    const testing::AssertionResult result = RectIs(target, 0, 0, 8, 8, {0, 0, 0, 1}, 1);
    CGlTarget::Unbind();
    ASSERT_FALSE(result);
    const std::string folder = GetTestOutputFolder();
    EXPECT_NE(std::string(result.message()).find(folder), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder + "/frame.png"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/mask.png"));
}
