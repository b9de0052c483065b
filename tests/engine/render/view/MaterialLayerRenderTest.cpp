// Real frames of a window under Xvfb, read back from its linear colour target: what each input of
// a layer material and of the environment modifier does to an unlit ground seen from above. The
// base ground is blue and the layers are red, so a texel's red tells how much of a layer shows.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/time/Time.h"
#include "engine/render/Image.h"
#include "engine/render/Texture2.h"
#include "engine/render/Window.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/MaterialFull.h"
#include "tests/support/EngineSceneTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
class MaterialLayerRenderTest : public CSmallMaterialSceneTest
{
protected:
    /// An 8 x 8 image, `left` in its columns 0 to 3 and `right` in 4 to 7 (RGBA8 or R8 by channels).
    void MakeImage(const char16_t* type, const char16_t* name, std::vector<uint8_t> left, std::vector<uint8_t> right)
    {
        const size_t channels = left.size();
        auto* image = Make(type, name, m_Root, {{u"Size", u"8,8"}, {u"PixelFormat", channels == 1 ? u"R8" : u"RGBA8"}});
        std::vector<uint8_t> pixels;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                for (size_t c = 0; c < channels; ++c)
                    pixels.push_back(x < 4 ? left[c] : right[c]);
        if (type == std::u16string(u"Image"))
            static_cast<CImage*>(image)->BufferProperty().Set(pixels);
        else
            static_cast<CTexture2*>(image)->BufferProperty().Set(pixels);
    }

    /// The eye 2 above the origin looking down, the objects' set in its layer.
    CWindow* MakeWindow()
    {
        m_Objects = Make(u"Set", u"Objects", m_Root, {{u"NodeType", u"Tx:Render"}})->GetHandle();
        Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Fov", u"90"}, {u"Position", u"0,2,0"}, {u"Angle", u"-90,0,0"}});
        Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects'"}});
        return static_cast<CWindow*>(Make(u"Window", u"Window", m_Root,
                                          {{u"Size", u"64,64"},
                                           {u"Mode", u"Desktop"},
                                           {u"Camera3", u"../Eye"},
                                           {u"Layer", u"'../Scene'"}}));
    }

    /// A 2 x 2 ground, u along x; `slope` raises its far edge (z -1) and lowers its near one.
    void MakeGround(float slope)
    {
        const std::u16string s = std::u16string(u"") + (slope != 0.0f ? u"1" : u"0");
        const std::u16string n = slope != 0.0f ? u"(0,0.7071,0.7071)" : u"(0,1,0)";
        const std::u16string low = slope != 0.0f ? u"-1" : u"0";
        const std::u16string high = slope != 0.0f ? u"1" : u"0";
        const std::u16string position = u"(-1," + low + u",1),(1," + low + u",1),(1," + high + u",-1),(-1," + high + u",-1)";
        const std::u16string normal = n + u"," + n + u"," + n + u"," + n;
        Make(u"Mesh", u"Plane", m_Root,
             {{u"Position", position.c_str()},
              {u"Normal", normal.c_str()},
              {u"UV", u"(0,0),(1,0),(1,1),(0,1)"},
              {u"Index", u"0,1,2,0,2,3"}});
    }

    void Set(const char16_t* path, const char16_t* property, const char16_t* text)
    {
        CNode* node = FindNodeFrom(CName(path), false, m_Root).As<CNode>();
        ASSERT_NE(node, nullptr) << "no node";
        CProperty* target = node->GetProperty(property).As<CProperty>();
        ASSERT_NE(target, nullptr) << "no property";
        target->SetFromString(text);
    }

    /// Renders until the frame settles (textures placed into the arrays the frame before).
    bool Render(CWindow* window)
    {
        return RenderScene(window) && RenderScene(window);
    }

    /// The share of a grid of ground points (x and z in -0.8..0.8; y on the ground) that read red.
    float RedShare(float slope)
    {
        int red = 0;
        int count = 0;
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 20; ++j)
            {
                const float x = -0.8f + 1.6f * (static_cast<float>(i) + 0.5f) / 20.0f;
                const float z = -0.8f + 1.6f * (static_cast<float>(j) + 0.5f) / 20.0f;
                const F32X3 c = ColourAt(F32X3{x, -z * slope, z});
                red += c.x > 0.5f && c.z < 0.5f ? 1 : 0;
                ++count;
            }
        return static_cast<float>(red) / static_cast<float>(count);
    }

    CHandle m_Objects;
};
} // namespace

TEST_F(MaterialLayerRenderTest, ProceduralMasksSplitTheGroundInTheirProportionsXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow();
    MakeGround(1.0f);
    // A hard-edged red layer: its mask decides alone where it shows.
    Make(u"Material:Render", u"Red", m_Root, {{u"Color", u"1,0,0"}, {u"MaskLimit", u"0.49,0.51"}});
    Make(u"Render:Full", u"Ground", m_Root, {{u"Lighting", u"None"}, {u"Color", u"0,0,1"}, {u"Material", u"'../Red'"}});
    Make(u"Tx:Render", u"Floor", m_Objects, {{u"Mesh", u"../../Plane"}, {u"Render", u"../../Ground"}});
    struct SCase
    {
        const char16_t* property;
        const char16_t* value;
        float least;
        float most;
    };
    // Noise and fractal around 0.5 split the ground about evenly; isolines every 0.5 in height of
    // width 0.1 cover about a fifth of a ground rising 2 across its depth.
    const SCase cases[] = {
        {u"MaskNoise", u"0,0.5", 0.99f, 1.0f},
        {u"MaskNoise", u"8,0.5", 0.25f, 0.75f},
        {u"MaskNoise", u"8,0.25", 0.0f, 0.05f},
        {u"MaskFrac", u"3,0.5", 0.2f, 0.8f},
        {u"MaskIsoline", u"0.5,0.1", 0.1f, 0.35f},
        // The ground's normal leans 45 degrees towards +z.
        {u"MaskDirection", u"0,0,1,0.5", 0.99f, 1.0f},
        {u"MaskDirection", u"1,0,0,0.5", 0.0f, 0.01f},
        // Out to 2 from the eye: the ground's upper part, 1 to 3 away.
        {u"MaskDistance", u"2,0.01", 0.3f, 0.7f},
        // No height texture: the surface's height 0 lies below the band from 0.5.
        {u"MaskHeightmap", u"0.5,0,0,0", 0.0f, 0.01f},
    };
    auto clear = [&] {
        Set(u"Red", u"MaskNoise", u"0,0.5");
        Set(u"Red", u"MaskFrac", u"0,0.5");
        Set(u"Red", u"MaskIsoline", u"0,0");
        Set(u"Red", u"MaskDirection", u"0,0,0,0");
        Set(u"Red", u"MaskDistance", u"0,0");
        Set(u"Red", u"MaskHeightmap", u"0,0,0,0");
    };
    for (const SCase& c : cases)
    {
        clear();
        Set(u"Red", c.property, c.value);
        if (!Render(window))
            GTEST_SKIP() << "no display";
        const float share = RedShare(1.0f);
        EXPECT_GE(share, c.least) << static_cast<int>(&c - cases) << ": " << share;
        EXPECT_LE(share, c.most) << share;
    }

    // A flow mask: the layer shows where the object's flow runs faster than half speed (its flow
    // image is still on the left, full speed on the right).
    clear();
    Set(u"Red", u"MaskFlow", u"0.5,0,0,0");
    MakeImage(u"Texture2", u"Stream", {128, 128, 0, 255}, {255, 128, 0, 255});
    Set(u"Objects/Floor", u"FlowTexture", u"../../Stream");
    Set(u"Objects/Floor", u"Flow", u"1,1");
    ASSERT_TRUE(Render(window));
    EXPECT_LT(ColourAt(F32X3{-0.5f, 0, 0}).x, 0.1f);
    EXPECT_GT(ColourAt(F32X3{0.5f, 0, 0}).x, 0.9f);
}

TEST_F(MaterialLayerRenderTest, TwoLayersSideBySideEachReadTheirOwnRecordAndMaskXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow();
    MakeGround(0.0f);
    // A yellow layer the ground does not show takes record 0, so a layer sent record 0 in place
    // of its own shows yellow; a black mask first in the ground's list takes mask layer 0 the same
    // way. Red is masked to the left half, green to the right.
    Make(u"Material:Render", u"Spare", m_Root, {{u"Color", u"1,1,0"}});
    Make(u"Material:Render", u"Red", m_Root, {{u"Color", u"1,0,0"}});
    Make(u"Material:Render", u"Green", m_Root, {{u"Color", u"0,1,0"}});
    MakeImage(u"Image", u"None", {0}, {0});
    MakeImage(u"Image", u"Left", {255}, {0});
    MakeImage(u"Image", u"Right", {0}, {255});
    auto* ground = static_cast<CRenderFull*>(Make(u"Render:Full", u"Ground", m_Root,
                                                  {{u"Lighting", u"None"},
                                                   {u"Color", u"0,0,1"},
                                                   {u"Material", u"'../Spare','../Red','../Green'"},
                                                   {u"MaterialMask", u"'../None','../Left','../Right'"}}));
    Make(u"Tx:Render", u"Floor", m_Objects, {{u"Mesh", u"../../Plane"}, {u"Render", u"../../Ground"}});
    if (!Render(window))
        GTEST_SKIP() << "no display";
    ASSERT_EQ(ground->MaterialIndices(), (std::vector<int32_t>{2, 1, 0}));
    const F32X3 left = ColourAt(F32X3{-0.5f, 0, 0});
    const F32X3 right = ColourAt(F32X3{0.5f, 0, 0});
    EXPECT_NEAR(left.x, 1.0f, 0.02f);
    EXPECT_NEAR(left.y, 0.0f, 0.02f);
    EXPECT_NEAR(left.z, 0.0f, 0.02f);
    EXPECT_NEAR(right.x, 0.0f, 0.02f);
    EXPECT_NEAR(right.y, 1.0f, 0.02f);
    EXPECT_NEAR(right.z, 0.0f, 0.02f);
}

TEST_F(MaterialLayerRenderTest, HeightAndCavityTexturesShapeALayerXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow();
    MakeGround(0.0f);
    MakeImage(u"Image", u"Ramp", {0}, {255});
    MakeImage(u"Image", u"Shade", {128}, {128});
    MakeImage(u"Texture2", u"Half", {128}, {128});
    // Half of the red layer over a ground of height 0.5: with its height texture it shows only
    // where it stands higher (the right half), without it both halves are an even mix.
    Make(u"Material:Render", u"Red", m_Root, {{u"Color", u"1,0,0"}, {u"MaskFactor", u"0.5"}});
    Make(u"Render:Full", u"Ground", m_Root,
         {{u"Lighting", u"None"},
          {u"Color", u"0,0,1"},
          {u"Height", u"1"},
          {u"HeightTexture", u"../Half"},
          {u"Material", u"'../Red'"}});
    Make(u"Tx:Render", u"Floor", m_Objects, {{u"Mesh", u"../../Plane"}, {u"Render", u"../../Ground"}});
    if (!Render(window))
        GTEST_SKIP() << "no display";
    F32X3 left = ColourAt(F32X3{-0.5f, 0, 0});
    EXPECT_NEAR(left.x, 0.5f, 0.03f);
    EXPECT_NEAR(left.z, 0.5f, 0.03f);

    Set(u"Red", u"Height", u"1");
    Set(u"Red", u"HeightTexture", u"../Ramp");
    ASSERT_TRUE(Render(window));
    left = ColourAt(F32X3{-0.5f, 0, 0});
    F32X3 right = ColourAt(F32X3{0.5f, 0, 0});
    EXPECT_LT(left.x, 0.05f);
    EXPECT_GT(left.z, 0.95f);
    EXPECT_GT(right.x, 0.95f);
    EXPECT_LT(right.z, 0.05f);

    // A cavity texture of half grey halves the layer's colour.
    Set(u"Red", u"CavityTexture", u"../Shade");
    ASSERT_TRUE(Render(window));
    right = ColourAt(F32X3{0.5f, 0, 0});
    EXPECT_NEAR(right.x, 0.5f, 0.03f);
}

TEST_F(MaterialLayerRenderTest, AFarVariantTakesOverAtDistanceXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow();
    // A near square 2 below the eye and a wide one 60 below it; one texture tile per unit.
    Make(u"Mesh", u"Square", m_Root,
         {{u"Position", u"(-1,0,1),(1,0,1),(1,0,-1),(-1,0,-1)"},
          {u"Normal", u"(0,1,0),(0,1,0),(0,1,0),(0,1,0)"},
          {u"UV", u"(0,0),(1,0),(1,1),(0,1)"},
          {u"Index", u"0,1,2,0,2,3"}});
    MakeImage(u"Image", u"White", {255, 255, 255, 255}, {255, 255, 255, 255});
    MakeImage(u"Image", u"Green", {0, 255, 0, 255}, {0, 255, 0, 255});
    Make(u"Material:Render", u"NearRed", m_Root,
         {{u"Color", u"1,0,0"}, {u"UvTile", u"2,2"}, {u"UvTileFar", u"2,2"}, {u"ColorOpacityTexture", u"'../White'"},
          {u"ColorOpacityTextureFar", u"../Green"}});
    Make(u"Material:Render", u"FarRed", m_Root,
         {{u"Color", u"1,0,0"}, {u"UvTile", u"120,120"}, {u"UvTileFar", u"120,120"}, {u"ColorOpacityTexture", u"'../White'"},
          {u"ColorOpacityTextureFar", u"../Green"}});
    Make(u"Render:Full", u"NearGround", m_Root, {{u"Lighting", u"None"}, {u"Color", u"0,0,1"}, {u"Material", u"'../NearRed'"}});
    Make(u"Render:Full", u"FarGround", m_Root, {{u"Lighting", u"None"}, {u"Color", u"0,0,1"}, {u"Material", u"'../FarRed'"}});
    Make(u"Tx:Render", u"Near", m_Objects,
         {{u"Mesh", u"../../Square"}, {u"Render", u"../../NearGround"}, {u"Position", u"-1,0,0"}, {u"Scale", u"0.5,1,0.5"}});
    Make(u"Tx:Render", u"Far", m_Objects,
         {{u"Mesh", u"../../Square"}, {u"Render", u"../../FarGround"}, {u"Position", u"30,-58,0"}, {u"Scale", u"30,1,30"}});
    if (!Render(window))
        GTEST_SKIP() << "no display";
    // The near texture (white) keeps the layer red near; the far one (green) takes over far off.
    const F32X3 near = ColourAt(F32X3{-1.0f, 0, 0});
    const F32X3 far = ColourAt(F32X3{30.0f, -58.0f, 0});
    EXPECT_GT(near.x, 0.9f) << near.y;
    EXPECT_LT(near.y, 0.1f);
    EXPECT_LT(far.x, 0.1f) << far.x;
    EXPECT_LT(far.y, 0.1f);
    EXPECT_LT(far.z, 0.1f);
}

TEST_F(MaterialLayerRenderTest, ARecordPastTheFortyEighthIsDrawnWithItsOwnColourXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow();
    MakeGround(0.0f);
    // 60 grey layer materials; the ground lists the last one, yellow, packed at record 59.
    for (int i = 0; i < 60; ++i)
    {
        const std::u16string name = u"Layer" + std::u16string(1, static_cast<char16_t>(u'A' + i / 26)) +
                                    std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
        Make(u"Material:Render", name.c_str(), m_Root, {{u"Color", i == 59 ? u"1,1,0" : u"0.5,0.5,0.5"}});
    }
    auto* ground = static_cast<CRenderFull*>(Make(
        u"Render:Full", u"Ground", m_Root, {{u"Lighting", u"None"}, {u"Color", u"0,0,1"}, {u"Material", u"'../LayerCh'"}}));
    Make(u"Tx:Render", u"Floor", m_Objects, {{u"Mesh", u"../../Plane"}, {u"Render", u"../../Ground"}});
    if (!Render(window))
        GTEST_SKIP() << "no display";
    ASSERT_EQ(ground->MaterialIndices().size(), 1u);
    EXPECT_EQ(ground->MaterialIndices()[0], 59);
    const F32X3 c = ColourAt(F32X3{0, 0, 0});
    EXPECT_NEAR(c.x, 1.0f, 0.02f);
    EXPECT_NEAR(c.y, 1.0f, 0.02f);
    EXPECT_NEAR(c.z, 0.0f, 0.02f);
}

TEST_F(MaterialLayerRenderTest, WaterWetsTheGroundBelowItsLevelAndLightsItWithCausticsXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow();
    MakeGround(1.0f);
    // A white water heightmap of height 0.5 over a corner 0.5 below the origin: the water line
    // runs across the middle of the sloping ground (y 0, z 0).
    MakeImage(u"Texture2", u"Level", {255}, {255});
    Make(u"Shape:Heightmap", u"Water", m_Root,
         {{u"Offset", u"-10,-0.5,-10"}, {u"Height", u"0.5"}, {u"Size", u"20,20"}, {u"Texture", u"../Level"}});
    Make(u"Modifier:Environment", u"Wet", m_Root, {{u"Water", u"../Water"}, {u"Wetness", u"0.1,0.5"}, {u"AOContact", u"0,0"}});
    Make(u"Render:Full", u"Ground", m_Root, {{u"Lighting", u"None"}, {u"Color", u"1,1,1"}});
    Make(u"Tx:Render", u"Floor", m_Objects,
         {{u"Mesh", u"../../Plane"}, {u"Render", u"../../Ground"}, {u"Modifier", u"'../../Wet'"}});
    if (!Render(window))
        GTEST_SKIP() << "no display";
    // Above the wet band the ground keeps its white; below the line it is darkened by half.
    const F32X3 dry = ColourAt(F32X3{0, 0.5f, -0.5f});
    const F32X3 wet = ColourAt(F32X3{0, -0.5f, 0.5f});
    EXPECT_NEAR(dry.x, 1.0f, 0.02f);
    EXPECT_NEAR(wet.x, 0.5f, 0.02f);
    EXPECT_NEAR(wet.z, 0.5f, 0.02f);

    // A red caustic material lights only what lies under the water.
    Make(u"Material:Render", u"Caustic", m_Root, {{u"Color", u"1,0,0"}});
    Set(u"Wet", u"Caustic", u"../Caustic");
    ASSERT_TRUE(Render(window));
    const F32X3 lit = ColourAt(F32X3{0, -0.5f, 0.5f});
    const F32X3 above = ColourAt(F32X3{0, 0.5f, -0.5f});
    EXPECT_NEAR(lit.x, 1.0f, 0.03f);
    EXPECT_NEAR(lit.y, 0.5f, 0.02f);
    EXPECT_NEAR(above.x, 1.0f, 0.02f);
    EXPECT_NEAR(above.y, 1.0f, 0.02f);

    // Without water height there is no water: nothing is wet.
    Set(u"Water", u"Height", u"0");
    ASSERT_TRUE(Render(window));
    EXPECT_NEAR(ColourAt(F32X3{0, -0.5f, 0.5f}).y, 1.0f, 0.02f);
}

TEST_F(MaterialLayerRenderTest, ANormalLayerTurnsTheLitSurfaceAwayFromTheLightXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow();
    Make(u"Set", u"Lights", m_Root, {{u"NodeType", u"Tx:Light"}});
    Set(u"Scene", u"Set", u"'../Objects','../Lights'");
    MakeGround(0.0f);
    // A tangent-space normal leaning 45 degrees along u on the right half, straight up on the left.
    MakeImage(u"Image", u"Bumps", {128, 128, 255, 255}, {218, 128, 218, 255});
    Make(u"Material:Render", u"Tilted", m_Root, {{u"NormalGlossTexture", u"../Bumps"}});
    Make(u"Render:Full", u"Ground", m_Root, {{u"Lighting", u"Diffuse"}, {u"Material", u"'../Tilted'"}});
    Make(u"Tx:Render", u"Floor", m_Objects, {{u"Mesh", u"../../Plane"}, {u"Render", u"../../Ground"}});
    Make(u"Tx:Light:Directional", u"Sun", FindNodeFrom(CName(u"Lights"), false, m_Root),
         {{u"Angle", u"-90,0,0"}, {u"Scale", u"20,20,20"}, {u"Shadow", u"false"}});
    if (!Render(window))
        GTEST_SKIP() << "no display";
    EXPECT_NEAR(ColourAt(F32X3{-0.5f, 0, 0}).x, 1.0f, 0.03f);
    EXPECT_NEAR(ColourAt(F32X3{0.5f, 0, 0}).x, 0.707f, 0.04f);
    // At half strength the tilt is halved.
    Set(u"Tilted", u"NormalScale", u"0.5");
    ASSERT_TRUE(Render(window));
    EXPECT_NEAR(ColourAt(F32X3{0.5f, 0, 0}).x, 0.894f, 0.04f);
}

TEST_F(MaterialLayerRenderTest, TheEnvironmentsOcclusionTermsDarkenTheAmbientLightXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow();
    Make(u"Set", u"Lights", m_Root, {{u"NodeType", u"Tx:Light"}});
    Set(u"Scene", u"Set", u"'../Objects','../Lights'");
    MakeGround(1.0f);
    MakeImage(u"Texture2", u"Shade", {128}, {128});
    // Room for the irradiance probe's coefficients in the window.
    Set(u"Window", u"LIrradianceTexture", u"4");
    Make(u"Modifier:Environment", u"Env", m_Root, {{u"AOContact", u"0,0"}});
    Make(u"Render:Full", u"Ground", m_Root, {{u"Lighting", u"Diffuse"}});
    Make(u"Tx:Render", u"Floor", m_Objects,
         {{u"Mesh", u"../../Plane"}, {u"Render", u"../../Ground"}, {u"Modifier", u"'../../Env'"}});
    // An even white ambient light of 1 from every side: only its first coefficient, 1 / 0.886227.
    CNode* sky = Make(u"Tx:Light:Irradiance", u"Sky", FindNodeFrom(CName(u"Lights"), false, m_Root),
                      {{u"FalloffShape", u"None"}});
    ASSERT_NE(sky, nullptr);
    sky->GetProperty(u"IrradianceCoeff").As<CProperty>()->SetFromString(
        u"(1.128379,1.128379,1.128379),(0,0,0),(0,0,0),(0,0,0),(0,0,0),(0,0,0),(0,0,0),(0,0,0),(0,0,0)");
    struct SCase
    {
        const char16_t* property;
        const char16_t* value;
        float expected; // at the ground's middle, y 0, its normal 45 degrees from up
    };
    const SCase cases[] = {
        {u"AOContact", u"0,0", 1.0f},
        // (1 - 0.25) where the ground meets y 0.
        {u"AOContact", u"0.25,0.5", 0.75f},
        // A half-grey occlusion texture, faded by the power 1 / AOFade.
        {u"AOFade", u"1", 0.502f},
        {u"AOFade", u"2", 0.708f},
        // Faces 45 degrees from up see 0.5 + 0.5 x 0.707 of the sky.
        {u"AOSpherical", u"1", 0.854f},
    };
    for (const SCase& c : cases)
    {
        Set(u"Env", u"AOContact", u"0,0");
        Set(u"Env", u"AO", u"");
        Set(u"Env", u"AOSpherical", u"0");
        if (c.property == std::u16string(u"AOFade"))
            Set(u"Env", u"AO", u"../Shade");
        Set(u"Env", c.property, c.value);
        if (!Render(window))
            GTEST_SKIP() << "no display";
        EXPECT_NEAR(ColourAt(F32X3{0, 0, 0}).x, c.expected, 0.03f) << static_cast<int>(&c - cases);
    }
}

TEST_F(MaterialLayerRenderTest, PuddlesDarkenTheGroundOnlyAsFarAsTheirValueXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow();
    MakeGround(0.0f);
    Make(u"Modifier:Environment", u"Rain", m_Root,
         {{u"Puddle", u"true"}, {u"PuddleValue", u"0"}, {u"AOContact", u"0,0"}});
    Make(u"Render:Full", u"Ground", m_Root, {{u"Lighting", u"None"}, {u"Color", u"1,1,1"}});
    Make(u"Tx:Render", u"Floor", m_Objects,
         {{u"Mesh", u"../../Plane"}, {u"Render", u"../../Ground"}, {u"Modifier", u"'../../Rain'"}});
    if (!Render(window))
        GTEST_SKIP() << "no display";
    EXPECT_NEAR(ColourAt(F32X3{0, 0, 0}).x, 1.0f, 0.02f);
    // Full puddles cover nearly all of a flat ground and darken it as wetness does.
    Set(u"Rain", u"PuddleValue", u"1");
    ASSERT_TRUE(Render(window));
    EXPECT_NEAR(ColourAt(F32X3{0, 0, 0}).x, 0.8f, 0.02f);
}

TEST_F(MaterialLayerRenderTest, DepthParallaxBendsAReflectionTowardsTheCapturedSurfaceXvfb)
{
    ASSERT_TRUE(m_Started);
    // A mirror wall 3.5 in front of the eye, and a probe at the eye whose cube holds a colour
    // per face and, in its alpha, the captured surface at a quarter of its reach of 8.
    m_Objects = Make(u"Set", u"Objects", m_Root, {{u"NodeType", u"Tx:Render"}})->GetHandle();
    CNode* lights = Make(u"Set", u"Lights", m_Root, {{u"NodeType", u"Tx:Light"}});
    Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Fov", u"90"}, {u"Position", u"0,0,0"}});
    Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects','../Lights'"}});
    auto* window = static_cast<CWindow*>(Make(u"Window", u"Window", m_Root,
                                              {{u"Size", u"64,64"},
                                               {u"Mode", u"Desktop"},
                                               {u"Camera3", u"../Eye"},
                                               {u"Layer", u"'../Scene'"},
                                               {u"LReflectionTexture", u"2,4"}}));
    Make(u"Mesh", u"Wall", m_Root,
         {{u"Position", u"(-4,-4,-3.5),(4,-4,-3.5),(4,4,-3.5),(-4,4,-3.5)"},
          {u"Normal", u"(0,0,1),(0,0,1),(0,0,1),(0,0,1)"},
          {u"Index", u"0,1,2,0,2,3"}});
    Make(u"Render:Full", u"Mirror", m_Root, {{u"Specular", u"1,1,1"}, {u"Color", u"0,0,0"}});
    Make(u"Tx:Render", u"Glass", m_Objects, {{u"Mesh", u"../../Wall"}, {u"Render", u"../../Mirror"}});
    auto* cube = static_cast<CImage*>(Make(u"Image", u"Room", m_Root, {{u"PixelFormat", u"RGBA8"}, {u"Size", u"4,24"}}));
    const uint8_t faces[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
    std::vector<uint8_t> pixels;
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < 16; ++i)
            pixels.insert(pixels.end(), {faces[f][0], faces[f][1], faces[f][2], 64});
    cube->BufferProperty().Set(pixels);
    Make(u"Tx:Light:Reflection", u"Probe", lights->GetHandle(),
         {{u"FalloffShape", u"None"},
          {u"Overshoot", u"true"},
          {u"Falloff", u"8,1"},
          {u"Lit", u"../../Objects"},
          {u"Map", u"../../Room"}});
    EngineFrame();
    if (!Render(window))
        GTEST_SKIP() << "no display";
    // Without parallax the wall's centre and a point 2 to its right both mirror the face behind
    // the eye: their reflections lean at most 30 degrees apart.
    const F32X3 centre = ColourAt(F32X3{0, 0, -3.5f});
    const F32X3 side = ColourAt(F32X3{2, 0, -3.5f});
    EXPECT_GT(centre.x + centre.y + centre.z, 0.9f);
    EXPECT_NEAR(side.x, centre.x, 0.05f);
    EXPECT_NEAR(side.y, centre.y, 0.05f);
    EXPECT_NEAR(side.z, centre.z, 0.05f);
    // With depth parallax the ray from the side point meets the captured sphere (radius 2) to
    // the eye's right: another face; the centre's ray still runs straight back.
    Set(u"Lights/Probe", u"ParallaxShape", u"Depth");
    ASSERT_TRUE(Render(window));
    const F32X3 bentCentre = ColourAt(F32X3{0, 0, -3.5f});
    const F32X3 bent = ColourAt(F32X3{2, 0, -3.5f});
    EXPECT_NEAR(bentCentre.x, centre.x, 0.05f);
    EXPECT_NEAR(bentCentre.z, centre.z, 0.05f);
    EXPECT_GT(std::abs(bent.x - centre.x) + std::abs(bent.y - centre.y) + std::abs(bent.z - centre.z), 0.5f)
        << bent.x << " " << bent.y << " " << bent.z;
}

TEST_F(MaterialLayerRenderTest, AFlowingLayerStreamsAlongItsFlowTextureWithTimeXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow();
    MakeGround(0.0f);
    // Red and green stripes, four across each floor; the flow runs along +u at full speed.
    MakeImage(u"Image", u"Stripes", {255, 0, 0, 255}, {0, 255, 0, 255});
    MakeImage(u"Texture2", u"Stream", {255, 128, 0, 255}, {255, 128, 0, 255});
    Make(u"Material:Render", u"Flowing", m_Root, {{u"UvTile", u"4,4"}, {u"ColorOpacityTexture", u"'../Stripes'"}});
    Make(u"Material:Render", u"Still", m_Root,
         {{u"UvTile", u"4,4"}, {u"ColorOpacityTexture", u"'../Stripes'"}, {u"Flow", u"false"}});
    Make(u"Render:Full", u"FlowingGround", m_Root, {{u"Lighting", u"None"}, {u"Material", u"'../Flowing'"}});
    Make(u"Render:Full", u"StillGround", m_Root, {{u"Lighting", u"None"}, {u"Material", u"'../Still'"}});
    CNode* clock = Make(u"Time", u"Clock", m_Root, {});
    auto* time = static_cast<CTime*>(clock);
    time->ScaleProperty().Set(0.0f);
    // A quarter of a UV a second over a one-second cycle: half a cycle moves the stripes by half
    // a tile.
    for (const auto& [name, render, x] : {std::tuple{u"Left", u"../../FlowingGround", u"-1,0,0"},
                                          std::tuple{u"Right", u"../../StillGround", u"1,0,0"}})
        Make(u"Tx:Render", name, m_Objects,
             {{u"Mesh", u"../../Plane"}, {u"Render", render}, {u"Position", x}, {u"Time", u"../../Clock"},
              {u"FlowTexture", u"../../Stream"}, {u"Flow", u"0.25,1"}});
    // The middles of the stripes: red in the image's left half.
    auto stripes = [&](float x0) {
        std::vector<F32X3> colours;
        for (int k = 0; k < 4; ++k)
            for (float z : {-0.5f, 0.5f})
                colours.push_back(ColourAt(F32X3{x0 - 0.875f + 0.5f * static_cast<float>(k), 0, z}));
        return colours;
    };
    if (!Render(window))
        GTEST_SKIP() << "no display";
    const std::vector<F32X3> flowing0 = stripes(-1.0f);
    const std::vector<F32X3> still0 = stripes(1.0f);
    // At the cycle's start the second reading, half a cycle on, shows alone: half a tile along.
    for (size_t i = 0; i < still0.size(); ++i)
    {
        EXPECT_GT(still0[i].x, 0.9f) << i;
        EXPECT_LT(still0[i].y, 0.1f) << i;
        EXPECT_LT(flowing0[i].x, 0.1f) << i;
        EXPECT_GT(flowing0[i].y, 0.9f) << i;
    }
    time->ScaleProperty().Set(1.0f);
    time->Step(0.3);
    time->ScaleProperty().Set(0.0f);
    ASSERT_TRUE(Render(window));
    const std::vector<F32X3> flowing1 = stripes(-1.0f);
    const std::vector<F32X3> still1 = stripes(1.0f);
    float moved = 0.0f;
    for (size_t i = 0; i < still0.size(); ++i)
    {
        EXPECT_NEAR(still1[i].x, still0[i].x, 0.01f) << i;
        EXPECT_NEAR(still1[i].y, still0[i].y, 0.01f) << i;
        moved += std::abs(flowing1[i].x - flowing0[i].x) + std::abs(flowing1[i].y - flowing0[i].y);
    }
    EXPECT_GT(moved / static_cast<float>(still0.size()), 0.3f) << "the flowing stripes moved";
}

TEST_F(MaterialLayerRenderTest, VertexColoursCarryOcclusionOrTheLayersMaskXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow();
    Make(u"Set", u"Lights", m_Root, {{u"NodeType", u"Tx:Light"}});
    Set(u"Scene", u"Set", u"'../Objects','../Lights'");
    MakeGround(0.0f);
    Set(u"Window", u"LIrradianceTexture", u"4");
    // An even white ambient light of 1 from every side.
    CNode* sky = Make(u"Tx:Light:Irradiance", u"Sky", FindNodeFrom(CName(u"Lights"), false, m_Root),
                      {{u"FalloffShape", u"None"}});
    ASSERT_NE(sky, nullptr);
    sky->GetProperty(u"IrradianceCoeff").As<CProperty>()->SetFromString(
        u"(1.128379,1.128379,1.128379),(0,0,0),(0,0,0),(0,0,0),(0,0,0),(0,0,0),(0,0,0),(0,0,0),(0,0,0)");
    Make(u"Material:Render", u"Red", m_Root, {{u"Color", u"1,0,0"}, {u"MaskLimit", u"0.49,0.51"}});
    Make(u"Render:Full", u"Ground", m_Root, {{u"Lighting", u"Diffuse"}, {u"Material", u"'../Red'"}, {u"MaskFactor", u"1"}});
    Make(u"Render:Full", u"Bare", m_Root, {{u"Lighting", u"Diffuse"}});
    CNode* floor = Make(u"Tx:Render", u"Floor", m_Objects, {{u"Mesh", u"../../Plane"}, {u"Render", u"../../Bare"}});
    auto* plane = FindNodeFrom(CName(u"Plane"), false, m_Root).As<CMesh>();
    ASSERT_NE(plane, nullptr);
    // White colours; the alpha is 0 on the left edge (x -1) and 1 on the right one.
    plane->ColorOpacityProperty().Set({U8X4{255, 255, 255, 0}, U8X4{255, 255, 255, 255}, U8X4{255, 255, 255, 255},
                                       U8X4{255, 255, 255, 0}});
    struct SCase
    {
        const char16_t* mode;
        const char16_t* render;
        F32X3 left;  // at x -0.6, alpha 0.2
        F32X3 right; // at x 0.6, alpha 0.8
    };
    const SCase cases[] = {
        // Occlusion darkens the ambient light, opacity stays whole.
        {u"ColorAO", u"../../Bare", {0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}},
        // The mask decides where the red layer shows; the ambient light stays whole.
        {u"ColorMask", u"../../Ground", {1, 1, 1}, {1, 0, 0}},
        {u"ColorNone", u"../../Ground", {1, 1, 1}, {1, 0, 0}},
        // Wind meshes keep their bend weights in red and the same meanings in their alpha.
        {u"WindAO", u"../../Bare", {0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}},
        {u"WindMask", u"../../Ground", {1, 1, 1}, {1, 0, 0}},
    };
    for (const SCase& c : cases)
    {
        plane->ModeRGBAProperty().SetFromString(c.mode);
        floor->GetProperty(u"Render").As<CProperty>()->SetFromString(c.render);
        EngineFrame();
        if (!Render(window))
            GTEST_SKIP() << "no display";
        const std::string name(c.mode, c.mode + std::char_traits<char16_t>::length(c.mode));
        if (c.mode == std::u16string(u"ColorNone"))
        {
            // Plain colours: no layer mask, so the layer shows all over; the alpha is opacity
            // (the frame is read before any blending, so only the colour is checked).
            EXPECT_NEAR(ColourAt(F32X3{-0.6f, 0, 0}).y, 0.0f, 0.02f) << name;
            continue;
        }
        const F32X3 l = ColourAt(F32X3{-0.6f, 0, 0});
        const F32X3 r = ColourAt(F32X3{0.6f, 0, 0});
        EXPECT_NEAR(l.x, c.left.x, 0.03f) << name;
        EXPECT_NEAR(l.y, c.left.y, 0.03f) << name;
        EXPECT_NEAR(r.x, c.right.x, 0.03f) << name;
        EXPECT_NEAR(r.y, c.right.y, 0.03f) << name;
    }
}

TEST_F(MaterialLayerRenderTest, ATiledLayerShowsNoSeamAlongTheQuadsDiagonalXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow();
    MakeGround(0.0f);
    // Stripes across u only, so every column of a flat floor seen from above holds one colour.
    // The tiling comes from the layer's record, which the pixel quads along the floor's diagonal
    // must read alike: a still floor on the left and a flowing one on the right.
    MakeImage(u"Image", u"Stripes", {255, 0, 0, 255}, {0, 255, 0, 255});
    MakeImage(u"Texture2", u"Stream", {255, 128, 0, 255}, {255, 128, 0, 255});
    Make(u"Material:Render", u"Still", m_Root, {{u"UvTile", u"3,3"}, {u"ColorOpacityTexture", u"'../Stripes'"}, {u"Flow", u"false"}});
    Make(u"Material:Render", u"Flowing", m_Root, {{u"UvTile", u"5,2"}, {u"ColorOpacityTexture", u"'../Stripes'"}});
    Make(u"Render:Full", u"StillGround", m_Root, {{u"Lighting", u"None"}, {u"Color", u"0,0,1"}, {u"Material", u"'../Still'"}});
    Make(u"Render:Full", u"FlowingGround", m_Root, {{u"Lighting", u"None"}, {u"Color", u"0,0,1"}, {u"Material", u"'../Flowing'"}});
    Make(u"Tx:Render", u"Left", m_Objects, {{u"Mesh", u"../../Plane"}, {u"Render", u"../../StillGround"}, {u"Position", u"-1,0,0"}});
    Make(u"Tx:Render", u"Right", m_Objects,
         {{u"Mesh", u"../../Plane"}, {u"Render", u"../../FlowingGround"}, {u"Position", u"1,0,0"},
          {u"FlowTexture", u"../../Stream"}, {u"Flow", u"0.25,1"}});
    if (!Render(window))
        GTEST_SKIP() << "no display";
    // The floors span rows 16 to 47 and columns 0 to 63; keep two texels off their edges. A stripe's
    // filtered edge may differ by a few hundredths where the triangles interpolate its UV apart.
    for (const auto& [x0, x1] : {std::pair{2, 30}, std::pair{34, 62}})
    {
        int odd = 0;
        int first = -1;
        float worst = 0.0f;
        for (int x = x0; x < x1; ++x)
        {
            const float* top = &m_Texels[static_cast<size_t>(18 * m_Side + x) * 4];
            for (int y = 19; y < 46; ++y)
            {
                const float* t = &m_Texels[static_cast<size_t>(y * m_Side + x) * 4];
                const float d = std::abs(t[0] - top[0]) + std::abs(t[1] - top[1]) + std::abs(t[2] - top[2]);
                worst = std::max(worst, d);
                if (d > 0.25f)
                {
                    ++odd;
                    first = first < 0 ? y * m_Side + x : first;
                }
            }
        }
        EXPECT_EQ(odd, 0) << "columns from " << x0 << "; worst " << worst << "; first at " << first % m_Side << "," << first / m_Side;
    }
}
