// Real frames of a window under Xvfb, built node by node with the engine started over the source
// tree's data: coverage of a quad under a perspective camera, the colour a view keeps in its
// target and shows after the gamma pass, and a post layer between two scene layers with MSAA.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture2.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Material.h"
#include "engine/render/view/Layer3d.h"
#include "platform/Thread.h"
#include "tests/support/EngineSceneTest.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace
{
namespace fs = std::filesystem;

/// A post layer that paints the whole colour target blue.
class CPaintLayer : public CLayerPost
{
public:
    explicit CPaintLayer(const char16_t* name) : CLayerPost(name) {}
    bool Render(const CHandle& view) override
    {
        CViewBase* target = dynamic_cast<CViewBase*>(view.Get());
        SetRenderTargetCount(1);
        SetColorTarget(0, target->GetColorTarget()->Id(), 0, 0);
        SetDepthTarget(0, 0, 0);
        SetColorMask(true, true, true, true);
        ClearColor(0, 0, 1, 1);
        return true;
    }
};

class ViewRenderTest : public CEngineSceneTest
{
protected:
    void SetUp() override
    {
        CEngineSceneTest::SetUp();
        RegisterNodeType(
            u"Layer:TestPaint", u"", [](const char16_t* name) -> CNode* { return new CPaintLayer(name); }, true)
            .Release();
    }


    /// A square from -1 to 1 (in x and y) in a set of its own, at z with a colour.
    void MakeQuad(const char16_t* set, const char16_t* z, const char16_t* scale, const char16_t* color)
    {
        CNode* holder = Make(u"Set", set, m_Root, {{u"NodeType", u"Tx:Render"}});
        Make(u"Tx:Render", u"Quad", holder->GetHandle(),
             {{u"Mesh", u"../../Quad"},
              {u"Render", u"../../Solid"},
              {u"Position", z},
              {u"Scale", scale},
              {u"Color", color}});
    }

    CWindow* MakeWindow(const char16_t* layers, bool msaa, const char16_t* gamma)
    {
        Make(u"Mesh", u"Quad", m_Root,
             {{u"Position", u"(-1,-1,0),(1,-1,0),(1,1,0),(-1,1,0)"}, {u"Index", u"0,1,2,0,2,3"}});
        Make(u"Render:Flat", u"Solid", m_Root, {{u"ZWrite", u"true"}});
        Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Fov", u"90"}});
        return static_cast<CWindow*>(Make(u"Window", u"Window", m_Root,
                                          {{u"Size", u"64,64"},
                                           {u"Mode", u"Desktop"},
                                           {u"MSAA", msaa ? u"true" : u"false"},
                                           {u"Gamma", gamma},
                                           {u"Camera3", u"../Eye"},
                                           {u"Layer", layers}}));
    }

    /// Runs frames until the window exists, then renders it once more; false without a display.
    bool Present(CWindow* window, std::vector<uint8_t>& pixels)
    {
        for (int frame = 0; frame < 3; ++frame)
            EngineFrame();
        if (!IsRenderDeviceRunning() || window->GetWindowHandle() == nullptr)
            return false;
        window->Render(0);
        ReadBackBufferRGBA8(pixels, 64, 64);
        return true;
    }

};

std::vector<float> ReadColorTarget(CWindow& window)
{
    std::vector<float> texels(64 * 64 * 4);
    ReadTextureLevel(window.GetColorTarget()->Id(), 0, texels.data(), kPixelFormatRGBA32F);
    return texels;
}
} // namespace

TEST_F(ViewRenderTest, AQuadAtTwoUnderFov90CoversTheMiddleHalfXvfb)
{
    ASSERT_TRUE(m_Started);
    MakeQuad(u"Objects", u"0,0,-2", u"1,1,1", u"1,1,1");
    Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects'"}});
    CWindow* window = MakeWindow(u"'../Scene'", false, u"2.2");
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 16, 16, 32, 32, SRgba{1, 1, 1, 1}, 0));
    for (int i : {15, 48})
    {
        EXPECT_TRUE(PixelsMatch(pixels, 64, 64, i, 16, 1, 32, SRgba{0, 0, 0, 1}, 0)) << "column " << i;
        EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 16, i, 32, 1, SRgba{0, 0, 0, 1}, 0)) << "row " << i;
    }
}

TEST_F(ViewRenderTest, ColourIsLinearInTheTargetAndGammaInTheBackBufferXvfb)
{
    ASSERT_TRUE(m_Started);
    MakeQuad(u"Objects", u"0,0,-2", u"1,1,1", u"0.5,0.5,0.5");
    Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects'"}});
    CWindow* window = MakeWindow(u"'../Scene'", false, u"2.2");
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    std::vector<float> target = ReadColorTarget(*window);
    const size_t centre = (32 * 64 + 32) * 4;
    EXPECT_NEAR(target[centre], 0.2176f, 0.002f);
    EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 30, 30, 4, 4, SRgba{128.0f / 255, 128.0f / 255, 128.0f / 255, 1}, 2));

    window->GammaProperty().SetFromString(u"1.0");
    window->Render(0);
    ReadBackBufferRGBA8(pixels, 64, 64);
    target = ReadColorTarget(*window);
    EXPECT_NEAR(target[centre], 0.5f, 0.002f);
    EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 30, 30, 4, 4, SRgba{128.0f / 255, 128.0f / 255, 128.0f / 255, 1}, 2));
}

TEST_F(ViewRenderTest, APostLayerBetweenSceneLayersIsDrawnOverWithMsaaXvfb)
{
    ASSERT_TRUE(m_Started);
    MakeQuad(u"Under", u"0,0,-2", u"1,1,1", u"1,0,0");
    MakeQuad(u"Over", u"0,0,-1.5", u"0.25,0.25,1", u"0,1,0");
    Make(u"Layer:3d", u"First", m_Root, {{u"Set", u"'../Under'"}});
    Make(u"Layer:TestPaint", u"Paint", m_Root, {});
    Make(u"Layer:3d", u"Second", m_Root, {{u"Set", u"'../Over'"}});
    CWindow* window = MakeWindow(u"'../First','../Paint','../Second'", true, u"2.2");
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    // The paint covers the first layer's red; the second layer's green quad lies on the paint.
    EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 28, 28, 8, 8, SRgba{0, 1, 0, 1}, 2)) << "the second layer's quad";
    EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 18, 18, 4, 4, SRgba{0, 0, 1, 1}, 2)) << "the paint around it";
    EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 0, 0, 4, 4, SRgba{0, 0, 1, 1}, 2));
}

TEST_F(ViewRenderTest, AProgramThatFailedToBuildDrawsNothingAndIsLoggedOnceXvfb)
{
    ASSERT_TRUE(m_Started);
    // The shaders of the source tree, with the flat pixel stage broken for objects left out of TAA.
    const fs::path folder = fs::path(GetTestOutputFolder()) / "shaders";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy(SourceTree() / "data" / "Qor" / "Data" / "System" / "Shader", folder, fs::copy_options::recursive);
    std::ofstream(folder / "ForwardFlat.ps.glsl", std::ios::app) << "\n#ifdef TAA_EXCLUDE\nthis is not glsl\n#endif\n";
    const std::u16string saved = GetShaderFolder();
    const std::string path = folder.string() + "/";
    SetShaderFolder(std::u16string(path.begin(), path.end()));
    ResetShaderPrograms(true);
    CLogCapture log;

    // The sound object is drawn first, in a layer of its own: a broken program must not draw the
    // second one with the program still bound from it.
    CNode* first = Make(u"Set", u"Sound", m_Root, {{u"NodeType", u"Tx:Render"}});
    Make(u"Tx:Render", u"Quad", first->GetHandle(),
         {{u"Mesh", u"../../Quad"}, {u"Render", u"../../Solid"}, {u"Position", u"-1,0,-2"}, {u"Scale", u"0.5,0.5,1"}});
    CNode* second = Make(u"Set", u"Broken", m_Root, {{u"NodeType", u"Tx:Render"}});
    Make(u"Tx:Render", u"Quad", second->GetHandle(),
         {{u"Mesh", u"../../Quad"},
          {u"Render", u"../../Solid"},
          {u"Position", u"1,0,-2"},
          {u"Scale", u"0.5,0.5,1"},
          {u"TAA", u"false"}});
    Make(u"Layer:3d", u"First", m_Root, {{u"Set", u"'../Sound'"}});
    Make(u"Layer:3d", u"Second", m_Root, {{u"Set", u"'../Broken'"}});
    CWindow* window = MakeWindow(u"'../First','../Second'", false, u"1.0");
    std::vector<uint8_t> pixels;
    const bool shown = Present(window, pixels);
    if (shown)
    {
        window->Render(0);
        ReadBackBufferRGBA8(pixels, 64, 64);
    }
    SetShaderFolder(saved);
    ResetShaderPrograms(true);
    if (!shown)
        GTEST_SKIP() << "no display";
    EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 12, 28, 8, 8, SRgba{1, 1, 1, 1}, 2)) << "the sound quad";
    EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 40, 24, 16, 16, SRgba{0, 0, 0, 1}, 0)) << "nothing where the broken one is";
    log.Pump();
    EXPECT_EQ(log.Count(kLogError, u"failed to build"), 1u) << "once over several frames";
    EXPECT_EQ(log.Count(kLogError, u"Shader ForwardFlat.glsl,TAA_EXCLUDE"), 1u);
}

TEST_F(ViewRenderTest, ADownscaledObjectIsDrawnSmallAndCompositedInPlaceXvfb)
{
    ASSERT_TRUE(m_Started);
    Make(u"Render:Flat", u"Glass", m_Root, {{u"Blend", u"Alpha"}});
    CNode* holder = Make(u"Set", u"Objects", m_Root, {{u"NodeType", u"Tx:Render"}});
    Make(u"Tx:Render", u"Quad", holder->GetHandle(),
         {{u"Mesh", u"../../Quad"},
          {u"Render", u"../../Glass"},
          {u"Position", u"0,0,-2"},
          {u"Color", u"1,0,0"},
          {u"Downscale", u"1"}});
    Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects'"}});
    CWindow* window = MakeWindow(u"'../Scene'", false, u"1.0");
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    // Columns and rows 16 to 47 at full size; a level of half the size blurs its edge by a pixel.
    EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 18, 18, 28, 28, SRgba{1, 0, 0, 1}, 2)) << "the quad, composited";
    EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 0, 0, 14, 64, SRgba{0, 0, 0, 1}, 0)) << "left of it";
    EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 50, 0, 14, 64, SRgba{0, 0, 0, 1}, 0)) << "right of it";
    EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 0, 50, 64, 14, SRgba{0, 0, 0, 1}, 0)) << "above it";
    // It went through level 1 of the scratch target: 32 x 32, the quad in its middle half.
    CGpuTexture* scratch = window->GetColorScratchTarget();
    ASSERT_NE(scratch, nullptr);
    std::vector<float> level(32 * 32 * 4);
    ReadTextureLevel(scratch->Id(), 1, level.data(), kPixelFormatRGBA32F);
    const size_t inside = (16 * 32 + 16) * 4;
    const size_t outside = (2 * 32 + 2) * 4;
    EXPECT_NEAR(level[inside], 1.0f, 0.01f);
    EXPECT_NEAR(level[inside + 3], 1.0f, 0.01f);
    EXPECT_NEAR(level[outside + 3], 0.0f, 0.01f) << "cleared around it";
}

TEST_F(ViewRenderTest, ADownscaledObjectIsHiddenBehindTheOpaqueSceneXvfb)
{
    ASSERT_TRUE(m_Started);
    Make(u"Render:Flat", u"Glass", m_Root, {{u"Blend", u"Alpha"}});
    MakeQuad(u"Objects", u"0,0,-1.5", u"0.25,0.25,1", u"0,1,0");
    CNode* holder = FindNodeFrom(CName(u"Objects"), false, m_Root).As<CNode>();
    ASSERT_NE(holder, nullptr);
    Make(u"Tx:Render", u"Behind", holder->GetHandle(),
         {{u"Mesh", u"../../Quad"},
          {u"Render", u"../../Glass"},
          {u"Position", u"0,0,-2"},
          {u"Color", u"1,0,0"},
          {u"Downscale", u"1"}});
    Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects'"}});
    CWindow* window = MakeWindow(u"'../Scene'", false, u"1.0");
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    // The opaque green quad covers 26 to 37; the red one behind it shows only around it, its depth
    // tested against the target's coarser level.
    EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 28, 28, 8, 8, SRgba{0, 1, 0, 1}, 2)) << "the opaque quad in front";
    EXPECT_TRUE(PixelsMatch(pixels, 64, 64, 18, 18, 4, 4, SRgba{1, 0, 0, 1}, 2)) << "the downscaled one around it";
}

TEST_F(ViewRenderTest, AHalfTransparentObjectIsBlendedOnceAndLeftOutOfAnOpaqueLayerXvfb)
{
    ASSERT_TRUE(m_Started);
    // A white backdrop filling the view and a red quad in front of it at half opacity, which its
    // colour texture's alpha gives.
    MakeQuad(u"Objects", u"0,0,-3", u"3,3,1", u"1,1,1");
    auto* half = static_cast<CTexture2*>(Make(u"Texture2", u"Half", m_Root, {{u"Size", u"8,8"}, {u"PixelFormat", u"RGBA8"}}));
    std::vector<uint8_t> texels;
    for (int i = 0; i < 64; ++i)
        texels.insert(texels.end(), {255, 255, 255, 128});
    half->BufferProperty().Set(texels);
    Make(u"Render:Flat", u"Glass", m_Root, {{u"Blend", u"Alpha"}, {u"ColorTexture", u"../Half"}});
    CNode* holder = FindNodeFrom(CName(u"Objects"), false, m_Root).As<CNode>();
    ASSERT_NE(holder, nullptr);
    Make(u"Tx:Render", u"Pane", holder->GetHandle(),
         {{u"Mesh", u"../../Quad"}, {u"Render", u"../../Glass"}, {u"Position", u"0,0,-2"}, {u"Color", u"1,0,0"}});
    auto* scene = static_cast<CLayer3d*>(Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects'"}}));
    CWindow* window = MakeWindow(u"'../Scene'", false, u"1.0");
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    const size_t centre = (32 * 64 + 32) * 4;
    const float alpha = 128.0f / 255.0f;
    std::vector<float> target = ReadColorTarget(*window);
    EXPECT_NEAR(target[centre], 1.0f, 0.01f);
    // Blended twice, the white would keep only a quarter.
    EXPECT_NEAR(target[centre + 1], 1.0f - alpha, 0.01f) << "the pane blended once over the white";
    EXPECT_EQ(GetLayerDrawList().size(), 2u) << "one entry per object";
    EXPECT_EQ(scene->GetTransparencyStart(), 1);

    scene->GetProperty(u"Transparency").As<CProperty>()->SetFromString(u"Opaque");
    window->Render(0);
    target = ReadColorTarget(*window);
    EXPECT_NEAR(target[centre + 1], 1.0f, 0.01f) << "an opaque layer leaves the pane out";
    EXPECT_EQ(GetLayerDrawList().size(), 1u);
    EXPECT_EQ(scene->GetTransparencyStart(), -1);

    scene->GetProperty(u"Transparency").As<CProperty>()->SetFromString(u"Alpha");
    window->Render(0);
    target = ReadColorTarget(*window);
    // Over the cleared black target, without the backdrop.
    EXPECT_NEAR(target[centre], alpha, 0.01f) << "the pane alone, once";
    EXPECT_NEAR(target[centre + 1], 0.0f, 0.01f);
    EXPECT_EQ(GetLayerDrawList().size(), 1u);
    EXPECT_EQ(scene->GetTransparencyStart(), 0);
}
