#include "engine/render/TexturePasses.h"

#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Shader.h"
#include "engine/render/SystemRender.h"
#include "engine/render/TextureCube.h"
#include "tests/support/GlHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using Bytes = std::vector<uint8_t>;
using Defines = std::vector<std::u16string>;

Bytes ReadLevel(const CGpuTexture& texture, uint32_t level)
{
    Bytes bytes(GetTextureLevelByteSize(texture.Id(), level, 0));
    ReadTextureLevel(texture.Id(), level, bytes.data(), 0);
    return bytes;
}

class TexturePassesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
        TakeTexturePassDraws();
    }
};
} // namespace

TEST_F(TexturePassesTest, CopyIsExactAndADepthTargetIsWrittenThroughDepth)
{
    auto source = CreateGpuTexture(64, 32, kPixelFormatRGBA8, 1, 3);
    auto target = CreateGpuTexture(64, 32, kPixelFormatRGBA8, 1, 3);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    Bytes pixels(64 * 32 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + i / 256);
    UploadTextureLevel(source->Id(), 0, 0, pixels.data(), 0);
    CopyTexturePass(*target, *source, 0.0f, nullptr, 0, 0);
    EXPECT_EQ(ReadLevel(*target, 0), pixels);

    auto depth = CreateGpuTexture(16, 16, 14 /* Z32F */, 1, 3);
    ASSERT_NE(depth, nullptr);
    CopyTexturePass(*depth, *source, 0.0f, nullptr, 0, 0);
    const auto draws = TakeTexturePassDraws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0], Defines{});
    EXPECT_EQ(draws[1], Defines{u"DEPTH"});
}

TEST_F(TexturePassesTest, MeanDownsampleOfACheckerIsItsAverage)
{
    auto texture = CreateGpuTexture(2, 2, kPixelFormatRGBA8, 2, 3);
    ASSERT_NE(texture, nullptr);
    const Bytes checker = {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255};
    UploadTextureLevel(texture->Id(), 0, 0, checker.data(), 0);
    DownsampleTexturePass(*texture, kDownsampleMean, 0, 0);
    const Bytes level = ReadLevel(*texture, 1);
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
    ASSERT_EQ(draws.size(), 7u);
    EXPECT_EQ(draws[0], (Defines{u"FILTER_LUMINANCE", u"SOURCE_LOD_0"}));
    for (size_t i = 1; i < 7; ++i)
        EXPECT_EQ(draws[i], Defines{u"FILTER_LUMINANCE"}) << i;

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
    ASSERT_EQ(draws.size(), 6u);
    EXPECT_EQ(draws[0], (Defines{u"FILTER_MAX", u"OUTPUT_R"}));
    EXPECT_EQ(draws[3], (Defines{u"FILTER_LUMINANCE", u"SOURCE_LOD_0", u"OUTPUT_R"}));
    EXPECT_EQ(draws[4], (Defines{u"FILTER_LUMINANCE", u"OUTPUT_R"}));
}

TEST_F(TexturePassesTest, BlurOfOneWhitePixelIsSymmetricAndHalvesTheRadiusThrice)
{
    const uint32_t side = 33, mid = 16;
    auto texture = CreateGpuTexture(side, side, kPixelFormatRGBA8, 1, 3);
    auto scratch = CreateGpuTexture(side, side, kPixelFormatRGBA8, 1, 3);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(scratch, nullptr);
    Bytes pixels(side * side * 4, 0);
    for (size_t i = 0; i < 4; ++i)
        pixels[(mid * side + mid) * 4 + i] = 255;
    UploadTextureLevel(texture->Id(), 0, 0, pixels.data(), 0);
    F32X2 radius{8.0f, 8.0f};
    BlurTexturePass(*texture, radius, *scratch, 0);
    EXPECT_FLOAT_EQ(radius.x, 1.0f);
    EXPECT_FLOAT_EQ(radius.y, 1.0f);
    EXPECT_EQ(TakeTexturePassDraws().size(), 6u);
    const Bytes out = ReadLevel(*texture, 0);
    auto at = [&](uint32_t x, uint32_t y) { return int(out[(y * side + x) * 4]); };
    EXPECT_GT(at(mid, mid), 0);
    EXPECT_LT(at(mid, mid), 255) << "the light was spread";
    EXPECT_GT(at(mid + 2, mid), 0);
    for (uint32_t d = 1; d < 8; ++d)
    {
        EXPECT_NEAR(at(mid + d, mid), at(mid - d, mid), 1) << d;
        EXPECT_NEAR(at(mid, mid + d), at(mid, mid - d), 1) << d;
        EXPECT_NEAR(at(mid + d, mid), at(mid, mid + d), 1) << d;
    }
    EXPECT_EQ(GetTextureWrap(texture->Id()), 3u);
}

TEST_F(TexturePassesTest, UpsampleDrawsEachLevelFromTheOneAbove)
{
    auto target = CreateGpuTexture(32, 32, kPixelFormatRGBA8, 2, 3);
    auto depth = CreateGpuTexture(32, 32, 14, 2, 3);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(depth, nullptr);
    UpsampleTexturePass(*target, 0, 3, *target, depth.get(), 0, 0.01f);
    EXPECT_EQ(TakeTexturePassDraws().size(), 3u);
}

TEST_F(TexturePassesTest, RoughnessPrefilterKeepsAUniformCubesColourAtEveryLevel)
{
    RegisterEngineNodeTypes();
    RegisterRenderNodeTypes();
    {
        CHandle node = CreateNode(CName(u"TextureCube"), CName(u"Cube"), GetRootNode());
        CTextureCube* cube = node.As<CTextureCube>();
        cube->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
        cube->FilterProperty().SetIndex(2);
        cube->SizeProperty().Set(16);
        ASSERT_TRUE(cube->GetReady());
        CTextureArray* gpu = cube->GetGpuTexture();
        ASSERT_EQ(gpu->MaxLevel(), 4u);
        Bytes faces(16 * 16 * 4 * 6);
        for (size_t i = 0; i < faces.size(); i += 4)
        {
            faces[i] = 200;
            faces[i + 1] = 100;
            faces[i + 2] = 50;
            faces[i + 3] = 255;
        }
        UploadTextureLevel(gpu->Id(), 0, 0, faces.data(), 0);
        cube->MipmapProperty().SetIndex(1); // GGX
        for (uint32_t level = 1; level <= 4; ++level)
        {
            const Bytes out = ReadLevel(*gpu, level);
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
    UnregisterEngineNodeTypes();
    DestroyAllNodeTypes();
    DestroyRootNode();
    CancelEvents(nullptr);
}
