// The 3D layer's depth prepass and buffer view on real frames under Xvfb: the outputs it attaches
// and numbers, the screen ids and motion it writes, and the depth view of an empty layer, read back
// from the view's targets.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/Layer3d.h"
#include "platform/Thread.h"
#include "tests/support/EngineSceneTest.h"
#include "tests/support/GlHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
constexpr uint32_t kSize = 64;

class PrePassTest : public CEngineSceneTest
{
protected:
    void SetUp() override
    {
        CEngineSceneTest::SetUp();
        Make(u"Mesh", u"Quad", m_Root,
             {{u"Position", u"(-1,-1,0),(1,-1,0),(1,1,0),(-1,1,0)"}, {u"Index", u"0,1,2,0,2,3"}});
        Make(u"Render:Flat", u"Solid", m_Root, {{u"ZWrite", u"true"}});
        Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Fov", u"90"}});
        m_Objects = Make(u"Set", u"Objects", m_Root, {{u"NodeType", u"Tx:Render"}})->GetHandle();
    }


    /// A quad at z -2 (it covers pixels 16 to 47 at scale 1) moved and scaled in x and y.
    CTxRender* MakeQuad(const char16_t* name, const char16_t* position, const char16_t* scale, const char16_t* screenId)
    {
        return static_cast<CTxRender*>(Make(u"Tx:Render", name, m_Objects,
                                            {{u"Mesh", u"../../Quad"},
                                             {u"Render", u"../../Solid"},
                                             {u"Position", position},
                                             {u"Scale", scale},
                                             {u"ScreenId", screenId}}));
    }

    CLayer3d* MakeLayer(std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties)
    {
        CLayer3d* layer = static_cast<CLayer3d*>(Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects'"}}));
        for (const auto& [property, text] : properties)
            layer->GetProperty(property).As<CProperty>()->SetFromString(text);
        return layer;
    }

    CWindow* MakeWindow(std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties)
    {
        CWindow* window = static_cast<CWindow*>(Make(u"Window", u"Window", m_Root,
                                                     {{u"Size", u"64,64"},
                                                      {u"Mode", u"Desktop"},
                                                      {u"Gamma", u"1.0"},
                                                      {u"Camera3", u"../Eye"},
                                                      {u"Layer", u"'../Scene'"}}));
        for (const auto& [property, text] : properties)
            window->GetProperty(property).As<CProperty>()->SetFromString(text);
        return window;
    }

    /// Runs frames until the window exists, then renders it once more; false without a display.
    bool Render(CWindow* window)
    {
        for (int frame = 0; frame < 3; ++frame)
            EngineFrame();
        if (!IsRenderDeviceRunning() || window->GetWindowHandle() == nullptr)
            return false;
        window->Render(0);
        return true;
    }

    CHandle m_Objects;
};

std::vector<float> ReadRgba(CGpuTexture* texture)
{
    std::vector<float> texels(kSize * kSize * 4);
    ReadTextureLevel(texture->Id(), 0, texels.data(), kPixelFormatRGBA32F);
    return texels;
}

std::vector<uint8_t> ReadR8(CGpuTexture* texture)
{
    std::vector<uint8_t> texels(kSize * kSize);
    ReadTextureLevel(texture->Id(), 0, texels.data(), kPixelFormatR8);
    return texels;
}

std::vector<std::u16string> PrePassTexts(const std::vector<const char16_t*>& defines)
{
    std::vector<std::u16string> texts;
    for (const char16_t* define : defines)
        texts.emplace_back(define);
    return texts;
}
} // namespace

TEST_F(PrePassTest, ScreenIdTargetHoldsEachObjectsIdPlusOneAndZeroElsewhereXvfb)
{
    ASSERT_TRUE(m_Started);
    // Left half id 3, right half id 7, a small quad in front of the middle with id 255 (none).
    MakeQuad(u"Left", u"-0.5,0,-2", u"0.5,1,1", u"3");
    MakeQuad(u"Right", u"0.5,0,-2", u"0.5,1,1", u"7");
    MakeQuad(u"None", u"0,0,-1.5", u"0.125,0.125,1", u"255");
    MakeLayer({{u"ScreenId", u"true"}});
    CWindow* window = MakeWindow({{u"ScreenId", u"true"}});
    if (!Render(window))
        GTEST_SKIP() << "no display";
    EXPECT_EQ(PrePassTexts(GetPrepassOutputDefines()), std::vector<std::u16string>{u"OUTPUT_SCREEN_ID Output0"});
    ASSERT_NE(window->GetScreenIdTarget(), nullptr);
    const std::vector<uint8_t> ids = ReadR8(window->GetScreenIdTarget());
    auto at = [&](uint32_t x, uint32_t y) { return static_cast<int>(ids[y * kSize + x]); };
    EXPECT_EQ(at(20, 20), 4);
    EXPECT_EQ(at(20, 44), 4);
    EXPECT_EQ(at(44, 20), 8);
    EXPECT_EQ(at(44, 44), 8);
    EXPECT_EQ(at(32, 32), 0) << "id 255 writes none";
    for (uint32_t i : {0u, 8u, 15u, 48u, 63u})
    {
        EXPECT_EQ(at(i, 32), 0) << "column " << i;
        EXPECT_EQ(at(32, i), 0) << "row " << i;
    }
    // The shading pass still draws every object, tested for equal depth against the prepass.
    const std::vector<float> colour = ReadRgba(window->GetColorTarget());
    EXPECT_FLOAT_EQ(colour[(20 * kSize + 20) * 4], 1.0f);
    EXPECT_FLOAT_EQ(colour[(44 * kSize + 44) * 4], 1.0f);
    EXPECT_FLOAT_EQ(colour[(2 * kSize + 2) * 4], 0.0f);
}

TEST_F(PrePassTest, OutputsAreNumberedInTheirFixedOrderXvfb)
{
    ASSERT_TRUE(m_Started);
    MakeQuad(u"Quad", u"0,0,-2", u"1,1,1", u"0");
    CLayer3d* layer = MakeLayer({{u"ScreenId", u"true"}});
    CWindow* window = MakeWindow({{u"ScreenId", u"true"}, {u"Velocity", u"true"}});
    if (!Render(window))
        GTEST_SKIP() << "no display";
    EXPECT_EQ(PrePassTexts(GetPrepassOutputDefines()),
              (std::vector<std::u16string>{u"OUTPUT_VELOCITY Output0", u"OUTPUT_SCREEN_ID Output1"}));
    EXPECT_EQ(ReadR8(window->GetScreenIdTarget())[32 * kSize + 32], 1);

    layer->AOModeProperty().SetFromString(u"SSAO");
    window->Render(0);
    EXPECT_EQ(PrePassTexts(GetPrepassOutputDefines()),
              (std::vector<std::u16string>{u"OUTPUT_FRONT Output0", u"OUTPUT_VELOCITY Output1",
                                           u"OUTPUT_SCREEN_ID Output2"}));
    EXPECT_EQ(ReadR8(window->GetScreenIdTarget())[32 * kSize + 32], 1);

    // Without outputs the prepass writes depth only and the shading pass still colours the quad.
    layer->AOModeProperty().SetFromString(u"None");
    layer->ScreenIdProperty().SetFromString(u"false");
    window->VelocityProperty().SetFromString(u"false");
    window->Render(0);
    EXPECT_TRUE(GetPrepassOutputDefines().empty());
    const std::vector<float> colour = ReadRgba(window->GetColorTarget());
    EXPECT_FLOAT_EQ(colour[(32 * kSize + 32) * 4], 1.0f);
    EXPECT_FLOAT_EQ(colour[(2 * kSize + 2) * 4], 0.0f);
}

TEST_F(PrePassTest, VelocityIsMeasuredFromThePreviousPoseAndAFirstPoseIsStillXvfb)
{
    ASSERT_TRUE(m_Started);
    CTxRender* quad = MakeQuad(u"Quad", u"0,0,-2", u"1,1,1", u"0");
    MakeLayer({});
    CWindow* window = MakeWindow({{u"Velocity", u"true"}});
    if (!Render(window))
        GTEST_SKIP() << "no display";
    // The first pass that drew it started its previous pose at its current one.
    ASSERT_TRUE(quad->modelPreviousSet);
    EXPECT_EQ(std::memcmp(quad->modelPrevious.m, quad->TxGlobalProperty().Get().m, sizeof(F32X4X4)), 0);
    std::vector<float> motion = ReadRgba(window->GetVelocityTarget());
    EXPECT_NEAR(motion[(32 * kSize + 32) * 4], 0.0f, 1e-3f);
    EXPECT_NEAR(motion[(32 * kSize + 32) * 4 + 1], 0.0f, 1e-3f);

    // A quarter of the view to the right (0.5 units at distance 2 under Fov 90) between frames.
    quad->PositionProperty().SetFromString(u"0.5,0,-2");
    window->Render(0);
    motion = ReadRgba(window->GetVelocityTarget());
    EXPECT_NEAR(motion[(32 * kSize + 32) * 4], 0.125f, 0.01f);
    EXPECT_NEAR(motion[(32 * kSize + 32) * 4 + 1], 0.0f, 0.01f);
    EXPECT_NEAR(motion[(32 * kSize + 2) * 4], 0.0f, 1e-6f) << "nothing drawn there";
}

TEST_F(PrePassTest, DepthViewDrawsWithoutAnyVisibleObjectXvfb)
{
    ASSERT_TRUE(m_Started);
    // The only object lies behind the camera: nothing is gathered.
    MakeQuad(u"Behind", u"0,0,5", u"1,1,1", u"0");
    CLayer3d* layer = MakeLayer({{u"Test", u"Depth"}});
    CWindow* window = MakeWindow({});
    if (!Render(window))
        GTEST_SKIP() << "no display";
    EXPECT_TRUE(GetLayerDrawList().empty());
    // Cleared depth is the far plane: white over the whole view, where the clear left black.
    std::vector<float> colour = ReadRgba(window->GetColorTarget());
    float lowest = 1.0f;
    for (size_t i = 0; i < colour.size(); ++i)
        lowest = std::min(lowest, colour[i]);
    EXPECT_NEAR(lowest, 1.0f, 1e-3f);
    std::vector<uint8_t> pixels;
    ReadBackBufferRGBA8(pixels, kSize, kSize);
    EXPECT_TRUE(PixelsMatch(pixels, kSize, kSize, 0, 0, kSize, kSize, SRgba{1, 1, 1, 1}, 0));

    // A visible quad at distance 2 of a 0.1 to 1000 range is near black inside its square.
    MakeQuad(u"Front", u"0,0,-2", u"1,1,1", u"0");
    window->Render(0);
    colour = ReadRgba(window->GetColorTarget());
    EXPECT_NEAR(colour[(32 * kSize + 32) * 4], 1.9f / 999.9f, 1e-3f);
    EXPECT_NEAR(colour[(2 * kSize + 2) * 4], 1.0f, 1e-3f);

    // Velocity and screen ids are not made for this view: nothing is drawn.
    layer->TestProperty().SetFromString(u"ScreenId");
    EXPECT_FALSE(layer->RenderBufferTest(*window));
    layer->TestProperty().SetFromString(u"Velocity");
    EXPECT_FALSE(layer->RenderBufferTest(*window));
}
