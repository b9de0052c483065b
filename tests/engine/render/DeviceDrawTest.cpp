// Drawing on real pixels: the test shader file (an include and a define), blending, quads from
// client indices, constant-buffer ranges, values the program already holds, and the harness's own
// failure output.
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
// The hooks below are plain functions with no object to hold state, so the counts and the saved
// entry points are globals. Only one SCountCalls may live at a time: a second would save the hooks
// as the real functions, and each hook would then call itself without end.
uint32_t g_Uniform4Calls = 0;
uint32_t g_Attribute4Calls = 0;
PFNGLUNIFORM4FVPROC g_Uniform4;
PFNGLVERTEXATTRIB4FPROC g_Attribute4;
PFNGLVERTEXATTRIB4HNVPROC g_Attribute4Half;

// Counts, then forwards to the saved function, so the value still reaches OpenGL and the pixels
// can be checked in the same scope.
void GLAPIENTRY CountUniform4(GLint location, GLsizei count, const GLfloat* values)
{
    ++g_Uniform4Calls;
    g_Uniform4(location, count, values);
}

void GLAPIENTRY CountAttribute4(GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w)
{
    ++g_Attribute4Calls;
    g_Attribute4(index, x, y, z, w);
}

// Shares its counter with the float hook, so a test need not know which of the two the device
// calls.
void GLAPIENTRY CountAttribute4Half(GLuint index, GLhalf x, GLhalf y, GLhalf z, GLhalf w)
{
    ++g_Attribute4Calls;
    g_Attribute4Half(index, x, y, z, w);
}

/// Counts the calls that set vec4 uniforms and four-component attribute constants (as floats or
/// as halves, whichever the device uses) while it lives.
struct SCountCalls
{
    SCountCalls()
    {
        g_Uniform4Calls = g_Attribute4Calls = 0;
        // The real pointers have to be saved before they are replaced further down.
        g_Uniform4 = glUniform4fv;
        g_Attribute4 = glVertexAttrib4f;
        g_Attribute4Half = glVertexAttrib4hNV;
        glUniform4fv = CountUniform4;
        glVertexAttrib4f = CountAttribute4;
        // The half entry point comes from an extension and may be null. It is then left null: a
        // hook there would make the call look available and forward to nothing.
        if (g_Attribute4Half != nullptr)
            glVertexAttrib4hNV = CountAttribute4Half;
    }
    // Runs also when an ASSERT leaves the scope early, so later tests get the real functions back.
    ~SCountCalls()
    {
        glUniform4fv = g_Uniform4;
        glVertexAttrib4f = g_Attribute4;
        glVertexAttrib4hNV = g_Attribute4Half;
    }
};

// Turns a program id into the OpenGL name that raw gl calls need. Ids are one above the pool
// index, so id 1 is index 0; id 0 means no program and would give index -1, so check the id first.
GLuint GlProgram(uint32_t program)
{
    return GetProgramAt(static_cast<int32_t>(program) - 1)->name;
}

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
        // Clip x from -1 to 0 is the left half of the target: pixels 0 to 15 of one 32 wide. The
        // corners run counter-clockwise, which is front-facing by OpenGL's default, so back-face
        // culling keeps the quad.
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
    // Blue differs from the quad's green, so uncovered pixels can be told from drawn ones.
    ClearColor(0, 0, 1, 1);
    const ShaderDefines green{u"TEST_GREEN"};
    // No colour uniform is set in this test, so the define passed here has to select the green.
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
    // With alpha 0.25 the blend gives red 1 * 0.25 and blue 1 * 0.75. The expected alpha of 1
    // needs a source factor of one for alpha; weighting it by itself would give 0.0625 + 0.75 =
    // 0.8125.
    const float red[4] = {1, 0, 0, 0.25f};
    SetUniform("Color", 4, red, 1);
    SetBlendMode(1);
    // Covers the whole target, unlike DrawLeftQuad, because the check reads all 16 by 16 pixels.
    static const std::vector<F32X3> corners{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    static const uint32_t indices[4] = {0, 1, 2, 3};
    SetPositionStream(corners);
    DrawElementsFrom(4, indices, 4, 1);
    // The blend mode is device state that outlasts the draw, so it is put back to off.
    SetBlendMode(0);
    // colour: 0.25 red over blue; alpha: 0.25 + 1 * 0.75.
    EXPECT_TRUE(RectIs(target, 0, 0, 16, 16, {0.25f, 0, 0.75f, 1}, 1));
    // Setting an unknown name must raise no OpenGL error, neither on its first use nor when the
    // same name comes again.
    SetUniform("NoSuchUniform", 4, red, 1);
    SetUniform("NoSuchUniform", 4, red, 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    CGlTarget::Unbind();
}

TEST_F(DeviceDrawTest, AValueTheProgramHoldsIsNotSentAgain)
{
    CGlTarget target(8, 8);
    target.Bind();
    const ShaderDefines other{u"TEST_OTHER"};
    const uint32_t first = GetShaderProgram(u"TestColor.xml", {});
    // Same file, different defines: the two must be separate programs, or the counts below would
    // not show that values are held per program.
    const uint32_t second = GetShaderProgram(u"TestColor.xml", {&other});
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_NE(first, second);
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    {
        // Starts after both programs exist, so calls made while building them are not counted.
        SCountCalls calls;
        UseProgram(first);
        SetUniform("Color", 4, red, 1);
        SetUniform("Color", 4, red, 1);
        EXPECT_EQ(g_Uniform4Calls, 1u);
        UseProgram(second);
        SetUniform("Color", 4, red, 1);
        EXPECT_EQ(g_Uniform4Calls, 2u) << "each program holds its own values";
        // The first program still holds red although another was used in between, so the count
        // stays at 2.
        UseProgram(first);
        SetUniform("Color", 4, red, 1);
        EXPECT_EQ(g_Uniform4Calls, 2u);
        SetUniform("Color", 4, green, 1);
        EXPECT_EQ(g_Uniform4Calls, 3u);
        DrawLeftQuad();
        EXPECT_TRUE(RectIs(target, 0, 0, 4, 8, {0, 1, 0, 1}, 1));
        // Red was sent to this program before, but green has replaced it. Only the latest value
        // may count as held, otherwise this call would be dropped and the quad would stay green.
        SetUniform("Color", 4, red, 1);
        DrawLeftQuad();
        EXPECT_TRUE(RectIs(target, 0, 0, 4, 8, {1, 0, 0, 1}, 1)) << "back to the first value";

        // Constants: one call for a repeated value; after an array fed the attribute, sent again.
        SetVertexAttrib4(2, 0.25f, 0.5f, 0.75f, 1);
        SetVertexAttrib4(2, 0.25f, 0.5f, 0.75f, 1);
        EXPECT_EQ(g_Attribute4Calls, 1u);
        const std::vector<U8X4> colors(4, U8X4{255, 255, 255, 255});
        uint32_t buffer = CreateVertexBuffer(colors.data(), 20, 4, 1);
        ASSERT_TRUE(BindVertexAttribute(2, buffer, 20, 0, 0, true));
        // The same four numbers as before, so only the array bound in between can cause the second
        // call.
        SetVertexAttrib4(2, 0.25f, 0.5f, 0.75f, 1);
        EXPECT_EQ(g_Attribute4Calls, 2u);
        GLfloat current[4] = {};
        glGetVertexAttribfv(2, GL_CURRENT_VERTEX_ATTRIB, current);
        // 0.5 is exact both as a float and as a half, so plain equality holds whichever call the
        // device used.
        EXPECT_EQ(current[1], 0.5f);
        DestroyVertexBuffer(buffer);
    }
    // An array element set on its own: the whole array sent later is not taken as held.
    const uint32_t flat = GetShaderProgram(u"ForwardFlat.glsl", {});
    ASSERT_NE(flat, 0u);
    UseProgram(flat);
    // The location is -1 when the linked program has no such active element; the check is then
    // passed over.
    const GLint one = glGetUniformLocation(GlProgram(flat), "TxUv[1]");
    if (one >= 0)
    {
        F32X4X4 pair[2] = {};
        for (F32X4X4& matrix : pair)
            for (int i = 0; i < 4; ++i)
                matrix.m[5 * i] = 1.0f;
        // Element 12 is a marker: 3 in the array sent by name, 7 in the single element sent by
        // location.
        pair[1].m[12] = 3.0f;
        SetUniform("TxUv", 5, pair, 2);
        F32X4X4 moved = pair[1];
        moved.m[12] = 7.0f;
        SetUniformAt(one, 5, moved.m, 1);
        // The array is identical to the one first sent by name. If it were compared with that
        // alone it would be skipped, and OpenGL would keep the 7; reading back 3 shows it was sent
        // again.
        SetUniform("TxUv", 5, pair, 2);
        GLfloat read[16] = {};
        glGetUniformfv(GlProgram(flat), one, read);
        EXPECT_EQ(read[12], 3.0f);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    CGlTarget::Unbind();
}

TEST_F(DeviceDrawTest, ConstantBufferRangesFollowTheAlignment)
{
    // The block is resolved against the current program; this one has none, so nothing binds.
    const uint32_t program = GetShaderProgram(u"TestColor.xml", {});
    UseProgram(program);
    const int32_t buffer = CreateConstantBuffer();
    // Stops here on a bad id, since the id is used to look the buffer up below.
    ASSERT_GE(buffer, 32);
    BeginConstantBuffer(buffer, 512);
    // Nothing is written between begin and flush, so the staged count can only stay zero if the
    // bind that follows stages nothing either.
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
    // The target is white and black is expected, so this must fail. Keeping the result in a
    // variable lets the test inspect the failure without failing itself.
    const testing::AssertionResult result = RectIs(target, 0, 0, 8, 8, {0, 0, 0, 1}, 1);
    CGlTarget::Unbind();
    ASSERT_FALSE(result);
    const std::string folder = GetTestOutputFolder();
    // The message has to name the folder, or whoever reads a failed run could not find the
    // pictures.
    EXPECT_NE(std::string(result.message()).find(folder), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder + "/frame.png"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/mask.png"));
}
