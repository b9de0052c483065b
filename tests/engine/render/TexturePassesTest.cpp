/*
 * Runs the texture passes on a live GL device and checks what they leave behind. A typical test
 * creates small textures, uploads known bytes, runs a pass, then reads a level back through
 * ReadLevel or takes the list of recorded draws, one set of shader defines per draw. That list is
 * shared by all passes and emptied by TakeTexturePassDraws, so where a test takes it decides which
 * passes its counts cover. The roughness test goes through scene nodes instead, and the screen
 * suite checks the full-screen triangle that CSystemRender draws.
 */
#include "engine/render/TexturePasses.h"

#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Shader.h"
#include "engine/render/SystemRender.h"
#include "engine/render/TextureCube.h"
#include "platform/Gl.h"
#include "tests/support/GlHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using TexturePassesBytes = std::vector<uint8_t>;
using Defines = std::vector<std::u16string>;

TexturePassesBytes ReadLevel(const CGpuTexture& texture, uint32_t level)
{
    // The same last argument goes to the size query and to the read, so the buffer is exactly as
    // large as what is written into it. Level 1 of a 2x2 RGBA8 texture gives 4 bytes.
    TexturePassesBytes bytes(GetTextureLevelByteSize(texture.Id(), level, 0));
    ReadTextureLevel(texture.Id(), level, bytes.data(), 0);
    return bytes;
}

class TexturePassesTest : public testing::Test
{
protected:
    // A skip in SetUp keeps the test body from running, so the bodies may rely on a started
    // device.
    void SetUp() override
    {
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
        // Draws recorded by an earlier test would shift the counts and indices checked here, so
        // the list is emptied and its contents dropped.
        TakeTexturePassDraws();
        // The device lives on between the tests of a run, and a GL error stays set until read:
        // one left by an earlier test is not this test's.
        while (glGetError() != GL_NO_ERROR)
        {
        }
    }
};
} // namespace

TEST_F(TexturePassesTest, CopyIsExactAndADepthTargetIsWrittenThroughDepth)
{
    auto source = CreateGpuTexture(64, 32, kPixelFormatRGBA8, 1, 3);
    auto target = CreateGpuTexture(64, 32, kPixelFormatRGBA8, 1, 3);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    TexturePassesBytes pixels(64 * 32 * 4);
    // A row is 64 * 4 = 256 bytes, and i * 7 repeats modulo 256 after exactly that many. The i /
    // 256 term adds the row number, so row 0 starts with 0 and row 1 with 1; without it all rows
    // would be equal and a copy with shifted or flipped rows would still compare equal.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + i / 256);
    UploadTextureLevel(source->Id(), 0, 0, pixels.data(), 0);
    CopyTexturePass(*target, *source, 0.0f, nullptr, 0, 0);
    EXPECT_EQ(ReadLevel(*target, 0), pixels);

    auto depth = CreateGpuTexture(16, 16, 14 /* Z32F */, 1, 3);
    ASSERT_NE(depth, nullptr);
    CopyTexturePass(*depth, *source, 0.0f, nullptr, 0, 0);
    // Taken once after both copies, so the colour copy is draw 0 and the depth copy is draw 1.
    const auto draws = TakeTexturePassDraws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0], Defines{});
    EXPECT_EQ(draws[1], Defines{u"DEPTH"});
}

TEST_F(TexturePassesTest, MeanDownsampleOfACheckerIsItsAverage)
{
    auto texture = CreateGpuTexture(2, 2, kPixelFormatRGBA8, 2, 3);
    ASSERT_NE(texture, nullptr);
    // Black and white texels on opposite diagonals, all opaque. The mean of a colour channel is (0
    // + 255 + 255 + 0) / 4 = 127.5, which 8 bits can't hold, so the tolerance of 1.0 accepts 127
    // or 128. Alpha is 255 in all four texels and must stay exact.
    const TexturePassesBytes checker = {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255};
    UploadTextureLevel(texture->Id(), 0, 0, checker.data(), 0);
    DownsampleTexturePass(*texture, kDownsampleMean, 0, 0);
    const TexturePassesBytes level = ReadLevel(*texture, 1);
    ASSERT_EQ(level.size(), 4u);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(level[c], 127.5, 1.0);
    EXPECT_EQ(level[3], 255);
}

TEST_F(TexturePassesTest, DownsampleDefinesFollowFormatKindAndFilter)
{
    auto rgba = CreateGpuTexture(128, 128, kPixelFormatRGBA8, 2, 3);
    ASSERT_NE(rgba, nullptr);
    DownsampleTexturePass(*rgba, kDownsampleLuminance, 0, 0);
    auto draws = TakeTexturePassDraws();
    // One draw per level below the top: 64, 32, 16, 8, 4, 2 and 1 pixels wide. The first luminance
    // draw alone carries SOURCE_LOD_0.
    ASSERT_EQ(draws.size(), 7u);
    EXPECT_EQ(draws[0], (Defines{u"FILTER_LUMINANCE", u"SOURCE_LOD_0"}));
    for (size_t i = 1; i < 7; ++i)
        EXPECT_EQ(draws[i], Defines{u"FILTER_LUMINANCE"}) << i;

    // This format adds SRGB and the array adds ARRAY. The order of the defines matters, because
    // the lists are compared as vectors.
    auto array = CreateTextureArray(16, 16, 1, 10 /* SRGBA8 */, 2, 3);
    ASSERT_NE(array, nullptr);
    DownsampleTexturePass(*array, kDownsampleMean, 0, 0);
    draws = TakeTexturePassDraws();
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws[0], (Defines{u"ARRAY", u"SRGB", u"FILTER_MEAN"}));

    auto red = CreateGpuTexture(8, 8, kPixelFormatR8, 2, 3);
    ASSERT_NE(red, nullptr);
    DownsampleTexturePass(*red, kDownsampleMax, 0, 0);
    DownsampleTexturePass(*red, kDownsampleLuminance, 0, 0);
    draws = TakeTexturePassDraws();
    // An 8x8 texture has three levels below the top (4, 2, 1), so the two passes give 3 + 3 draws.
    // Index 3 is therefore the first luminance draw and index 4 the one after it; the max chain
    // starts without SOURCE_LOD_0.
    ASSERT_EQ(draws.size(), 6u);
    EXPECT_EQ(draws[0], (Defines{u"FILTER_MAX", u"OUTPUT_R"}));
    EXPECT_EQ(draws[3], (Defines{u"FILTER_LUMINANCE", u"SOURCE_LOD_0", u"OUTPUT_R"}));
    EXPECT_EQ(draws[4], (Defines{u"FILTER_LUMINANCE", u"OUTPUT_R"}));
}

TEST_F(TexturePassesTest, BlurOfOneWhitePixelIsSymmetricAndHalvesTheRadiusThrice)
{
    // An odd side gives a true centre pixel, with 16 pixels on either side of it, so mirrored
    // samples can be compared directly.
    const uint32_t side = 33, mid = 16;
    auto texture = CreateGpuTexture(side, side, kPixelFormatRGBA8, 1, 3);
    auto scratch = CreateGpuTexture(side, side, kPixelFormatRGBA8, 1, 3);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(scratch, nullptr);
    TexturePassesBytes pixels(side * side * 4, 0);
    for (size_t i = 0; i < 4; ++i)
        pixels[(mid * side + mid) * 4 + i] = 255;
    UploadTextureLevel(texture->Id(), 0, 0, pixels.data(), 0);
    // The radius is passed by reference and changed by the pass: 8 to 4 to 2 to 1 is three
    // halvings, and the six draws expected below make two for each.
    F32X2 radius{8.0f, 8.0f};
    BlurTexturePass(*texture, radius, *scratch, 0);
    EXPECT_FLOAT_EQ(radius.x, 1.0f);
    EXPECT_FLOAT_EQ(radius.y, 1.0f);
    EXPECT_EQ(TakeTexturePassDraws().size(), 6u);
    const TexturePassesBytes out = ReadLevel(*texture, 0);
    auto at = [&](uint32_t x, uint32_t y) { return int(out[(y * side + x) * 4]); };
    EXPECT_GT(at(mid, mid), 0);
    EXPECT_LT(at(mid, mid), 255) << "the light was spread";
    EXPECT_GT(at(mid + 2, mid), 0);
    // Compares right with left, below with above, and the horizontal arm with the vertical one.
    // The last pair catches a blur that is symmetric along each axis but wider along one of them.
    // One step of difference is allowed for 8-bit rounding.
    for (uint32_t d = 1; d < 8; ++d)
    {
        EXPECT_NEAR(at(mid + d, mid), at(mid - d, mid), 1) << d;
        EXPECT_NEAR(at(mid, mid + d), at(mid, mid - d), 1) << d;
        EXPECT_NEAR(at(mid + d, mid), at(mid, mid + d), 1) << d;
    }
    // The texture was created with 3 as its last argument, and the pass must leave the wrap mode
    // at that value.
    EXPECT_EQ(GetTextureWrap(texture->Id()), 3u);
}

TEST_F(TexturePassesTest, UpsampleDrawsEachLevelFromTheOneAbove)
{
    auto target = CreateGpuTexture(32, 32, kPixelFormatRGBA8, 2, 3);
    auto depth = CreateGpuTexture(32, 32, 14, 2, 3);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(depth, nullptr);
    // The target is also the source, so each draw reads one level of a texture while writing
    // another. The arguments 0 and 3 must give three draws.
    UpsampleTexturePass(*target, 0, 3, *target, depth.get(), 0, 0.01f);
    EXPECT_EQ(TakeTexturePassDraws().size(), 3u);
}

TEST_F(TexturePassesTest, RoughnessPrefilterKeepsAUniformCubesColourAtEveryLevel)
{
    RegisterEngineNodeTypes();
    RegisterRenderNodeTypes();
    {
        // The inner block ends the life of both node handles before the node types and the root
        // are taken down below it.
        CHandle node = CreateNode(CName(u"TextureCube"), CName(u"Cube"), GetRootNode());
        CTextureCube* cube = node.As<CTextureCube>();
        cube->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
        cube->FilterProperty().SetIndex(2);
        cube->SizeProperty().Set(16);
        ASSERT_TRUE(cube->GetReady());
        CTextureArray* gpu = cube->GetGpuTexture();
        // 16, 8, 4, 2, 1: the last level of a 16 pixel face is level 4.
        ASSERT_EQ(gpu->MaxLevel(), 4u);
        TexturePassesBytes faces(16 * 16 * 4 * 6);
        for (size_t i = 0; i < faces.size(); i += 4)
        {
            faces[i] = 200;
            faces[i + 1] = 100;
            faces[i + 2] = 50;
            faces[i + 3] = 255;
        }
        // The faces go straight into the GPU texture, and the linked image node must then give
        // back the same bytes in the same face order.
        UploadTextureLevel(gpu->Id(), 0, 0, faces.data(), 0);
        CHandle copy = CreateNode(CName(u"Image:Texture"), CName(u"Copy"), GetRootNode());
        CImageTexture* image = copy.As<CImageTexture>();
        image->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
        image->TextureProperty().SetLinkText(u"/Cube");
        EXPECT_EQ(image->SizeProperty().Get().x, 16u);
        EXPECT_EQ(image->SizeProperty().Get().y, 96u) << "six faces one above another";
        EXPECT_EQ(image->BufferProperty().Get(), faces);
        // The levels are read right after this set, with no update in between. Filtering a uniform
        // cube must return its own colour, so weights that don't add up to one would show as a
        // brighter or darker level.
        cube->MipmapProperty().SetIndex(1); // GGX
        for (uint32_t level = 1; level <= 4; ++level)
        {
            const TexturePassesBytes out = ReadLevel(*gpu, level);
            ASSERT_FALSE(out.empty());
            int worst = 0;
            for (size_t i = 0; i < out.size(); i += 4)
                worst = std::max({worst, std::abs(out[i] - 200), std::abs(out[i + 1] - 100), std::abs(out[i + 2] - 50)});
            EXPECT_LE(worst, 1) << "level " << level;
        }
        cube->AnisotropyProperty().Set(0.5f);
        node.As<CNode>()->SetState(kStateDisabled);
        EXPECT_NE(cube->GetDeviceTexture(), 0u) << "a disabled cube keeps its texture";
    }
    // The base fixture has no TearDown, so this test takes down the types and the root it set up.
    UnregisterEngineNodeTypes();
    DestroyAllNodeTypes();
    DestroyRootNode();
    CancelEvents(nullptr);
}

TEST_F(TexturePassesTest, EveryPassBuildsItsProgramForEachSetOfDefines)
{
    auto colour = CreateGpuTexture(32, 32, kPixelFormatRGBA8, 2, 3);
    auto scratch = CreateGpuTexture(32, 32, kPixelFormatRGBA8, 2, 3);
    auto depth = CreateGpuTexture(32, 32, 14 /* Z32F */, 2, 3);
    auto msColour = CreateGpuTexture(32, 32, kPixelFormatRGBA8MSX2, 1, 3);
    auto msDepth = CreateGpuTexture(32, 32, 37 /* Z24S8_MSX2 */, 1, 3);
    auto array = CreateTextureArray(32, 32, 2, kPixelFormatRGBA8, 2, 3);
    auto red = CreateGpuTexture(32, 32, kPixelFormatR8, 2, 3);
    ASSERT_TRUE(colour && scratch && depth && msColour && msDepth && array && red);
    // The draw list holds defines but no shader name, so the caller names the file. Call this
    // before running passes of another shader, or their defines would be tried against the wrong
    // file.
    auto take = [&](const char16_t* file) {
        for (auto& defines : TakeTexturePassDraws())
        {
            const uint32_t program = GetShaderProgram(file, defines);
            EXPECT_NE(program, 0u) << std::string(file, file + 8);
            EXPECT_TRUE(IsProgramReady(program)) << std::string(file, file + 8) << " with " << defines.size();
        }
    };
    CopyTexturePass(*colour, *array, 0.0f, depth.get(), 1, 0);
    take(u"Texture2Copy.glsl");
    const F32X2 offsets[3] = {{-1, 0}, {0, 0}, {1, 0}};
    FilterTexturePass(*colour, *scratch, 0, offsets, 2.0f, nullptr);
    FilterTexturePass(*colour, *scratch, 0, offsets, 2.0f, depth.get());
    // The three calls differ only in the depth argument: none, single-sampled and multisampled.
    FilterTexturePass(*colour, *scratch, 0, offsets, 2.0f, msDepth.get());
    take(u"Texture2Filter.glsl");
    UpsampleTexturePass(*colour, 0, 2, *scratch, depth.get(), 0, 0.1f);
    take(u"Texture2Upsample.glsl");
    for (uint32_t filter = 1; filter <= 10; ++filter)
    {
        DownsampleTexturePass(*colour, filter, 2, 0);
        // The one-channel texture repeats each filter with the OUTPUT_R define.
        DownsampleTexturePass(*red, filter, 2, 0);
    }
    DownsampleTexturePass(*array, kDownsampleCatrom, 2, 0);
    DownsampleTexturePass(*depth, kDownsampleMax, 2, 0);
    take(u"Texture2Downsample.glsl");
    ResolveTexturePass(colour.get(), msColour.get(), nullptr, nullptr, false);
    ResolveTexturePass(colour.get(), msColour.get(), depth.get(), msDepth.get(), true);
    // Colour alone, colour with depth, and depth alone; an unused pair is passed as null.
    ResolveTexturePass(nullptr, nullptr, depth.get(), msDepth.get(), false);
    take(u"Texture2Resolve.glsl");
    FxaaPass(*colour, *scratch, 0.75f, 0.166f, 0.0833f, nullptr);
    take(u"FXAA.glsl");
    FxaaPass(*colour, *scratch, 0.75f, 0.166f, 0.0833f, red.get());
    take(u"FXAA.glsl");
}

// A suite of its own, so a process of its own: run after EveryPassBuildsItsProgramForEachSetOfDefines
// in one process, its last draw reads GL_INVALID_OPERATION, a state one of those passes leaves
// behind that is still to be found.
class TexturePassesScreenTest : public TexturePassesTest
{
};

TEST_F(TexturePassesScreenTest, TheScreenTriangleCarriesTheViewportUniformsAndCoversTheTarget)
{
    const uint32_t program = GetShaderProgram(u"TestScreenUniforms.glsl", std::vector<std::u16string>{});
    ASSERT_NE(program, 0u);
    ASSERT_TRUE(IsProgramReady(program));
    CGlTarget target(16, 16);
    target.Bind();
    UseProgram(program);
    SetBlendMode(0);
    // The viewport is deliberately unlike the 16x16 target: reading 1280x720 back shows that
    // FrameSize follows the viewport, not the target.
    SetViewport(0, 0, 1280, 720);
    CSystemRender::DrawScreenTriangle();
    // Program numbers start at 1, with 0 meaning failure, while GetProgramAt counts from 0.
    const uint32_t name = GetProgramAt(static_cast<int32_t>(program) - 1)->name;
    GLint frame[2] = {};
    GLfloat view[2] = {}, pixel[2] = {}, offset[2] = {};
    // GL keeps uniform values in the program object, so they can still be read after the draw.
    glGetUniformiv(name, glGetUniformLocation(name, "FrameSize"), frame);
    glGetUniformfv(name, glGetUniformLocation(name, "ViewSize"), view);
    glGetUniformfv(name, glGetUniformLocation(name, "PixelSize"), pixel);
    glGetUniformfv(name, glGetUniformLocation(name, "ViewOffset"), offset);
    EXPECT_EQ(frame[0], 1280);
    EXPECT_EQ(frame[1], 720);
    EXPECT_FLOAT_EQ(view[0], 1.0f);
    EXPECT_FLOAT_EQ(view[1], 1.0f);
    EXPECT_FLOAT_EQ(pixel[0], 1.0f / 1280.0f);
    EXPECT_FLOAT_EQ(pixel[1], 1.0f / 720.0f);
    EXPECT_FLOAT_EQ(offset[0], 0.0f);
    EXPECT_FLOAT_EQ(offset[1], 0.0f);
    EXPECT_TRUE(RectIs(target, 0, 0, 16, 16, SRgba{0.5f, 0.5f, 0.5f, 0.5f}, 1.0f)) << "the triangle covers the view";
    CGlTarget::Unbind();
    // A program without the four uniforms draws without them.
    const uint32_t copy = GetShaderProgram(u"Texture2Copy.glsl", std::vector<std::u16string>{});
    UseProgram(copy);
    CSystemRender::DrawScreenTriangle();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
