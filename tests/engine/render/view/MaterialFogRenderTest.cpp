// Real frames of a window under Xvfb, read back from its linear colour target: layer materials
// blended over an unlit ground by their mask images, and a box fog that tints what lies inside it.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Image.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/MaterialFull.h"
#include "platform/Thread.h"
#include "tests/support/EngineSceneTest.h"
#include "tests/support/GlHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace
{
constexpr int kMaterialFogRenderSide = 64;

class MaterialFogRenderTest : public CEngineSceneTest
{
protected:

    /// An 8 x 8 single-channel image whose columns from `from` on are white, the rest black.
    void MakeMask(const char16_t* name, uint32_t from)
    {
        auto* image = static_cast<CImage*>(Make(u"Image", name, m_Root, {{u"Size", u"8,8"}, {u"PixelFormat", u"R8"}}));
        std::vector<uint8_t> pixels(64, 0);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = from; x < 8; ++x)
                pixels[y * 8 + x] = 255;
        image->BufferProperty().Set(pixels);
    }

    /// A window looking straight down at the origin from the height, with the objects' set and the
    /// fogs' set in its layer.
    CWindow* MakeWindow(const char16_t* eyePosition, const char16_t* eyeAngle)
    {
        m_Objects = Make(u"Set", u"Objects", m_Root, {{u"NodeType", u"Tx:Render"}})->GetHandle();
        m_Fogs = Make(u"Set", u"Fogs", m_Root, {{u"NodeType", u"Tx:Fog"}})->GetHandle();
        Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Fov", u"90"}, {u"Position", eyePosition}, {u"Angle", eyeAngle}});
        Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects','../Fogs'"}});
        return static_cast<CWindow*>(Make(u"Window", u"Window", m_Root,
                                          {{u"Size", u"64,64"},
                                           {u"Mode", u"Desktop"},
                                           {u"Camera3", u"../Eye"},
                                           {u"Layer", u"'../Scene'"}}));
    }

    CHandle m_Objects;
    CHandle m_Fogs;
};
} // namespace

TEST_F(MaterialFogRenderTest, LayerMaterialsShowWhereTheirMasksAreWhiteXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,2,0", u"-90,0,0");
    // A 2 x 2 ground facing up, u running along x.
    Make(u"Mesh", u"Plane", m_Root,
         {{u"Position", u"(-1,0,1),(1,0,1),(1,0,-1),(-1,0,-1)"},
          {u"Normal", u"(0,1,0),(0,1,0),(0,1,0),(0,1,0)"},
          {u"UV", u"(0,0),(1,0),(1,1),(0,1)"},
          {u"Index", u"0,1,2,0,2,3"}});
    Make(u"Material:Render", u"Red", m_Root, {{u"Color", u"1,0,0"}});
    Make(u"Material:Render", u"Green", m_Root, {{u"Color", u"0,1,0"}});
    MakeMask(u"All", 0);
    MakeMask(u"RightHalf", 4);
    auto* ground = static_cast<CRenderFull*>(Make(u"Render:Full", u"Ground", m_Root,
                                                  {{u"Lighting", u"None"},
                                                   {u"Color", u"0,0,1"},
                                                   {u"Material", u"'../Red','../Green'"},
                                                   {u"MaterialMask", u"'../All','../RightHalf'"}}));
    Make(u"Tx:Render", u"Floor", m_Objects, {{u"Mesh", u"../../Plane"}, {u"Render", u"../../Ground"}});
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    // Both layers were packed this frame and found by the ground, the last listed first.
    ASSERT_EQ(ground->MaterialIndices().size(), 2u);
    EXPECT_EQ(ground->MaterialIndices()[0], 1);
    EXPECT_EQ(ground->MaterialIndices()[1], 0);
    const F32X3 left = ColourAt(F32X3{-0.6f, 0, 0});
    const F32X3 right = ColourAt(F32X3{0.6f, 0, 0});
    EXPECT_NEAR(left.x, 1.0f, 0.02f);
    EXPECT_NEAR(left.y, 0.0f, 0.02f);
    EXPECT_NEAR(left.z, 0.0f, 0.02f);
    EXPECT_NEAR(right.x, 0.0f, 0.02f);
    EXPECT_NEAR(right.y, 1.0f, 0.02f);
    EXPECT_NEAR(right.z, 0.0f, 0.02f);

    // A layer masked out (MaskFactor 0) is not packed and leaves the base colour showing.
    FindNodeFrom(CName(u"Red"), false, m_Root).As<CNode>()->GetProperty(u"MaskFactor").As<CProperty>()->SetFromString(
        u"0");
    ASSERT_TRUE(RenderScene(window));
    const F32X3 bare = ColourAt(F32X3{-0.6f, 0, 0});
    EXPECT_NEAR(bare.z, 1.0f, 0.02f);
    EXPECT_NEAR(bare.x, 0.0f, 0.02f);
}

TEST_F(MaterialFogRenderTest, AnObjectInsideABlueBoxFogIsBluerThanOneOutsideXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,0,6", u"0,0,0");
    Make(u"Mesh", u"Square", m_Root,
         {{u"Position", u"(-0.5,-0.5,0),(0.5,-0.5,0),(0.5,0.5,0),(-0.5,0.5,0)"},
          {u"Normal", u"(0,0,1),(0,0,1),(0,0,1),(0,0,1)"},
          {u"Index", u"0,1,2,0,2,3"}});
    Make(u"Render:Full", u"Grey", m_Root, {{u"Lighting", u"None"}, {u"Color", u"0.7,0.7,0.7"}});
    Make(u"Tx:Render", u"Inside", m_Objects,
         {{u"Mesh", u"../../Square"}, {u"Render", u"../../Grey"}, {u"Position", u"-1.5,0,0"}});
    Make(u"Tx:Render", u"Outside", m_Objects,
         {{u"Mesh", u"../../Square"}, {u"Render", u"../../Grey"}, {u"Position", u"1.5,0,0"}});
    // A box of 2 x 2 x 4 around the left square only.
    Make(u"Tx:Fog:Box", u"Blue", m_Fogs,
         {{u"Position", u"-1.5,0,0"}, {u"Scale", u"2,2,4"}, {u"Color", u"0,0,1"}, {u"Density", u"400"}});
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    const F32X3 inside = ColourAt(F32X3{-1.5f, 0, 0});
    const F32X3 outside = ColourAt(F32X3{1.5f, 0, 0});
    EXPECT_GT(inside.z, outside.z + 0.1f) << inside.z << " " << outside.z;
    EXPECT_LT(inside.x, outside.x - 0.1f);
    // Grey 0.7 reaches the shader linear, untouched outside the fog.
    EXPECT_NEAR(outside.x, 0.456f, 0.02f);
    EXPECT_NEAR(outside.z, 0.456f, 0.02f);

    // Flat materials are fogged as well.
    Make(u"Render:Flat", u"FlatGrey", m_Root, {{u"Color", u"0.7,0.7,0.7"}});
    FindNodeFrom(CName(u"Objects/Inside"), false, m_Root).As<CNode>()->GetProperty(u"Render").As<CProperty>()->SetFromString(
        u"../../FlatGrey");
    ASSERT_TRUE(RenderScene(window));
    const F32X3 flat = ColourAt(F32X3{-1.5f, 0, 0});
    EXPECT_GT(flat.z, flat.x + 0.1f) << flat.x << " " << flat.z;

    // The layer's fog switch off: no fog reaches the shaders.
    FindNodeFrom(CName(u"Scene"), false, m_Root).As<CNode>()->GetProperty(u"Fog").As<CProperty>()->SetFromString(
        u"false");
    ASSERT_TRUE(RenderScene(window));
    const F32X3 plain = ColourAt(F32X3{-1.5f, 0, 0});
    EXPECT_NEAR(plain.z, outside.z, 0.02f);
}
