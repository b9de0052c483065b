// Real lit frames of a window under Xvfb, read back from its linear colour target: the diffuse
// faces of a box under a directional light, a light's colour in linear form, a box's shadow on
// the ground and the cases that take it away, an omni light's reach, and each kind's diffuse and
// specular light scaled by its two components.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/value/Set.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Image.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Texture2.h"
#include "engine/render/Window.h"
#include "engine/render/light/LightKinds.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/Material.h"
#include "platform/Thread.h"
#include "tests/support/EngineSceneTest.h"
#include "tests/support/GlHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <cstdlib>
#include <filesystem>

namespace
{
constexpr const char16_t* kCubePositions =
    u"(0.5,-0.5,-0.5),(0.5,0.5,-0.5),(0.5,0.5,0.5),(0.5,-0.5,0.5),(-0.5,-0.5,-0.5),(-0.5,-0.5,0.5),(-0.5,0.5,0.5),"
    u"(-0.5,0.5,-0.5),(-0.5,0.5,-0.5),(-0.5,0.5,0.5),(0.5,0.5,0.5),(0.5,0.5,-0.5),(-0.5,-0.5,-0.5),(0.5,-0.5,-0.5),"
    u"(0.5,-0.5,0.5),(-0.5,-0.5,0.5),(-0.5,-0.5,0.5),(0.5,-0.5,0.5),(0.5,0.5,0.5),(-0.5,0.5,0.5),(-0.5,-0.5,-0.5),"
    u"(-0.5,0.5,-0.5),(0.5,0.5,-0.5),(0.5,-0.5,-0.5)";
constexpr const char16_t* kLightRenderCubeNormals =
    u"(1,0,0),(1,0,0),(1,0,0),(1,0,0),(-1,0,0),(-1,0,0),(-1,0,0),(-1,0,0),(0,1,0),(0,1,0),(0,1,0),(0,1,0),(0,-1,0),"
    u"(0,-1,0),(0,-1,0),(0,-1,0),(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,-1),(0,0,-1),(0,0,-1),(0,0,-1)";
constexpr const char16_t* kCubeIndices =
    u"0,1,2,0,2,3,4,5,6,4,6,7,8,9,10,8,10,11,12,13,14,12,14,15,16,17,18,16,18,19,20,21,22,20,22,23";

constexpr int kLightRenderSide = 64;

class LightRenderTest : public CEngineSceneTest
{
protected:

    /// The cube mesh, a white diffuse material, the objects' set and a window over it seen by a
    /// camera at the place and angle.
    CWindow* MakeScene(const char16_t* eyePosition, const char16_t* eyeAngle)
    {
        Make(u"Mesh", u"Cube", m_Root,
             {{u"Position", kCubePositions}, {u"Normal", kLightRenderCubeNormals}, {u"Index", kCubeIndices}});
        Make(u"Render:Full", u"Matte", m_Root, {{u"Lighting", u"Diffuse"}});
        m_Objects = Make(u"Set", u"Objects", m_Root, {{u"NodeType", u"Tx:Render"}})->GetHandle();
        Make(u"Set", u"Lights", m_Root, {{u"NodeType", u"Tx:Light"}});
        Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Fov", u"90"}, {u"Position", eyePosition}, {u"Angle", eyeAngle}});
        Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects','../Lights'"}});
        return static_cast<CWindow*>(Make(u"Window", u"Window", m_Root,
                                          {{u"Size", u"64,64"},
                                           {u"Mode", u"Desktop"},
                                           {u"Camera3", u"../Eye"},
                                           {u"Layer", u"'../Scene'"}}));
    }

    CNode* MakeBox(const char16_t* name, const char16_t* position, const char16_t* scale)
    {
        return Make(u"Tx:Render", name, m_Objects,
                    {{u"Mesh", u"../../Cube"}, {u"Render", u"../../Matte"}, {u"Position", position}, {u"Scale", scale}});
    }

    CTxLight* MakeLight(const char16_t* type, const char16_t* name,
                        std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties)
    {
        CNode* lights = FindNodeFrom(CName(u"Lights"), false, m_Root).As<CNode>();
        return dynamic_cast<CTxLight*>(Make(type, name, lights->GetHandle(), properties));
    }

    /// An RGBA8 image of `faces` stacked squares of `side` texels, `left` in the left half of each
    /// square and `right` in its right half.
    CNode* MakeImage(const char16_t* name, int side, int faces, std::array<uint8_t, 3> left, std::array<uint8_t, 3> right)
    {
        const std::u16string size = ToU16(std::to_string(side) + "," + std::to_string(side * faces));
        auto* image = static_cast<CImage*>(Make(u"Image", name, m_Root, {{u"PixelFormat", u"RGBA8"}, {u"Size", size.c_str()}}));
        std::vector<uint8_t> pixels;
        for (int y = 0; y < side * faces; ++y)
            for (int x = 0; x < side; ++x)
            {
                const std::array<uint8_t, 3>& c = x < side / 2 ? left : right;
                pixels.insert(pixels.end(), {c[0], c[1], c[2], 255});
            }
        image->BufferProperty().Set(pixels);
        return image;
    }

    static std::u16string ToU16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

    void SetText(CNode* node, const char16_t* property, const char16_t* text)
    {
        CProperty* target = node->GetProperty(property).As<CProperty>();
        ASSERT_NE(target, nullptr) << "no property";
        target->SetFromString(text);
    }

    CHandle m_Objects;
};
} // namespace

TEST_F(LightRenderTest, DiffuseFacesFollowTheAngleOfADirectionalLightXvfb)
{
    ASSERT_TRUE(m_Started);
    // The eye looks down at the box from its front right, so the top, front and right faces show.
    CWindow* window = MakeScene(u"2.2,2.2,2.2", u"-35.26,45,0");
    MakeBox(u"Box", u"0,0,0", u"1,1,1");
    // From 60 degrees above the front: the light's z axis (towards the light) is (0, 0.866, 0.5).
    CTxLight* sun = MakeLight(u"Tx:Light:Directional", u"Sun", {{u"Angle", u"-60,0,0"}, {u"Scale", u"10,10,10"}});
    ASSERT_NE(sun, nullptr);
    const F32X4X4& global = sun->TxGlobalProperty().Get();
    ASSERT_NEAR(global.m[9] / 10, 0.866f, 0.01f) << "the light's axis";
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    const F32X3 top = ColourAt(F32X3{0, 0.5f, 0});
    const F32X3 front = ColourAt(F32X3{0, 0, 0.5f});
    const F32X3 right = ColourAt(F32X3{0.5f, 0, 0});
    EXPECT_NEAR(top.x, 0.866f, 0.02f);
    EXPECT_NEAR(front.x, 0.5f, 0.02f);
    EXPECT_NEAR(right.x, 0.0f, 0.02f);

    // The light's colour reaches the shader in linear form, once: green 0.5^2.2 x 0.5.
    sun->ColorProperty().SetFromString(u"1,0.5,0");
    ASSERT_TRUE(RenderScene(window));
    const F32X3 tinted = ColourAt(F32X3{0, 0, 0.5f});
    EXPECT_NEAR(tinted.x, 0.5f, 0.02f);
    EXPECT_NEAR(tinted.y, 0.109f, 0.02f);
    EXPECT_NEAR(tinted.z, 0.0f, 0.02f);
}

TEST_F(LightRenderTest, ABoxShadowsTheGroundUnlessShadowIsOffOrItIsNotLitXvfb)
{
    ASSERT_TRUE(m_Started);
    // Low over the ground, so the ground under the floating box shows beneath it.
    CWindow* window = MakeScene(u"0,1,4", u"-14.04,0,0");
    CNode* ground = MakeBox(u"Ground", u"0,-0.1,0", u"20,0.2,20");
    MakeBox(u"Box", u"0,2,0", u"1.5,1,1.5");
    CTxLight* sun = MakeLight(u"Tx:Light:Directional", u"Sun",
                              {{u"Position", u"0,5,0"}, {u"Angle", u"-90,0,0"}, {u"Scale", u"20,20,20"},
                               {u"Lit", u"../../Objects"}});
    ASSERT_NE(sun, nullptr);
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    CSystemRender* render = GetRenderSystem();
    ASSERT_NE(render, nullptr);
    ASSERT_NE(render->GetShadowMapArray(), nullptr) << "System.qor sets ShadowMap";
    EXPECT_LT(ColourAt(F32X3{0, 0, 0}).x, 0.05f) << "in the box's shadow";
    EXPECT_NEAR(ColourAt(F32X3{2.5f, 0, 0}).x, 1.0f, 0.02f) << "in the open";

    sun->ShadowProperty().SetFromString(u"false");
    ASSERT_TRUE(RenderScene(window));
    EXPECT_NEAR(ColourAt(F32X3{0, 0, 0}).x, 1.0f, 0.02f) << "without shadows";

    // Only the ground in the light's set: the box casts nothing.
    sun->ShadowProperty().SetFromString(u"true");
    CSet* only = static_cast<CSet*>(Make(u"Set", u"OnlyGround", m_Root, {{u"NodeType", u"Tx:Render"}}));
    only->Add(ground->GetHandle());
    sun->LitProperty().SetFromString(u"../../OnlyGround");
    EngineFrame();
    ASSERT_TRUE(RenderScene(window));
    EXPECT_NEAR(ColourAt(F32X3{0, 0, 0}).x, 1.0f, 0.02f) << "the box left out of Lit";
}

TEST_F(LightRenderTest, AnOmniLightNeverLightsABoxBeyondItsRangeXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeScene(u"0,0,0", u"0,0,0");
    MakeBox(u"Near", u"-1.5,0,-3", u"1,1,1");
    MakeBox(u"Far", u"1.5,0,-6", u"1,1,1");
    CTxLight* omni = MakeLight(u"Tx:Light:Omni", u"Bulb", {{u"Emission", u"1"}, {u"Falloff", u"0.05,1"}});
    ASSERT_NE(omni, nullptr);
    EXPECT_NEAR(omni->FarProperty().Get(), std::sqrt(19.0f), 1e-4f);
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    // The near box's front face is 2.5 away: Emission / (1 + d^2) times the angle to it.
    EXPECT_GT(ColourAt(F32X3{-1.5f, 0, -2.5f}).x, 0.05f);
    EXPECT_EQ(ColourAt(F32X3{1.5f, 0, -5.5f}).x, 0.0f) << "5.5 away, beyond sqrt(19)";
}

TEST_F(LightRenderTest, PointAndSpotLightsFadeAsOneOverOnePlusTheSquaredDistanceXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeScene(u"0,0,0", u"0,0,0");
    MakeBox(u"Wall", u"0,0,-4", u"8,8,1");
    // Facing the wall's middle from 2 away: 1 / (1 + 4).
    CTxLight* point = MakeLight(u"Tx:Light:Point", u"Bulb", {{u"Position", u"0,0,-1.5"}, {u"Emission", u"1"}});
    ASSERT_NE(point, nullptr);
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    EXPECT_NEAR(ColourAt(F32X3{0, 0, -3.5f}).x, 0.2f, 0.01f);

    point->StateProperty().SetFromString(u"Disabled");
    CTxLight* spot = MakeLight(u"Tx:Light:Spot", u"Torch", {{u"Position", u"0,0,-1.5"}, {u"Emission", u"1"}});
    ASSERT_NE(spot, nullptr);
    ASSERT_TRUE(RenderScene(window));
    EXPECT_NEAR(ColourAt(F32X3{0, 0, -3.5f}).x, 0.2f, 0.01f) << "inside the cone";
    EXPECT_NEAR(ColourAt(F32X3{-2.6f, 0, -3.5f}).x, 0.0f, 0.01f) << "outside the 90-degree cone";
}

TEST_F(LightRenderTest, SpecularFillAreaAndUnlitVariantsDrawXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeScene(u"0,0,0", u"0,0,0");
    CNode* wall = MakeBox(u"Wall", u"0,0,-4", u"8,8,1");
    CTxLight* sun = MakeLight(u"Tx:Light:Directional", u"Sun", {{u"Scale", u"20,20,20"}});
    ASSERT_NE(sun, nullptr);
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    const float diffuse = ColourAt(F32X3{0, 0, -3.5f}).x;
    EXPECT_NEAR(diffuse, 1.0f, 0.02f) << "facing the light";

    // The render module's model (GGX with Trowbridge-Reitz) adds a highlight where the light
    // mirrors into the eye.
    Make(u"Render:Full", u"Shiny", m_Root, {{u"Gloss", u"0.8,0"}});
    wall->GetProperty(u"Render").As<CProperty>()->SetFromString(u"../../Shiny");
    EngineFrame();
    ASSERT_TRUE(RenderScene(window));
    EXPECT_GT(ColourAt(F32X3{0, 0, -3.5f}).x, diffuse + 0.05f) << "the highlight";

    // Unlit: the surface colour alone, whatever the light.
    Make(u"Render:Full", u"Plain", m_Root, {{u"Lighting", u"None"}, {u"Color", u"0.5,0.5,0.5"}});
    wall->GetProperty(u"Render").As<CProperty>()->SetFromString(u"../../Plain");
    sun->StateProperty().SetFromString(u"Disabled");
    EngineFrame();
    ASSERT_TRUE(RenderScene(window));
    EXPECT_NEAR(ColourAt(F32X3{0, 0, -3.5f}).x, std::pow(0.5f, 2.2f), 0.01f);

    // A fill light and an area light each light the diffuse wall.
    wall->GetProperty(u"Render").As<CProperty>()->SetFromString(u"../../Matte");
    CTxLight* fill = MakeLight(u"Tx:Light:Fill", u"Fill", {{u"Position", u"0,0,-2"}, {u"Falloff", u"5,1"}});
    ASSERT_NE(fill, nullptr);
    EngineFrame();
    ASSERT_TRUE(RenderScene(window));
    EXPECT_GT(ColourAt(F32X3{0, 0, -3.5f}).x, 0.2f) << "fill";
    fill->StateProperty().SetFromString(u"Disabled");
    CTxLight* area = MakeLight(u"Tx:Light:Area", u"Panel", {{u"Position", u"0,0,-2"}});
    ASSERT_NE(area, nullptr);
    EngineFrame();
    ASSERT_TRUE(RenderScene(window));
    EXPECT_GT(ColourAt(F32X3{0, 0, -3.5f}).x, 0.05f) << "area";
}

TEST_F(LightRenderTest, ALightsImageColoursWhatItLightsXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeScene(u"0,0,0", u"0,0,0");
    SetText(window, u"LColorTexture", u"2,8");
    SetText(window, u"LColorCube", u"2,8");
    SetText(window, u"LMapTexture", u"2,8");
    SetText(window, u"LMapDirTexture", u"3,8");
    // The wall's face at z -3.5 spans -4..4; its UVs come from a flat mesh of its own.
    Make(u"Mesh", u"Face", m_Root,
         {{u"Position", u"(-4,-4,-3.5),(4,-4,-3.5),(4,4,-3.5),(-4,4,-3.5)"},
          {u"Normal", u"(0,0,1),(0,0,1),(0,0,1),(0,0,1)"},
          {u"UV", u"(0,0),(1,0),(1,1),(0,1)"},
          {u"Index", u"0,1,2,0,2,3"}});
    Make(u"Render:Full", u"Matte", m_Root, {{u"Lighting", u"Diffuse"}});
    Make(u"Tx:Render", u"Wall", m_Objects, {{u"Mesh", u"../../Face"}, {u"Render", u"../../Matte"}});
    MakeImage(u"RedGreen", 8, 1, {255, 0, 0}, {0, 255, 0});
    MakeImage(u"RedGreenCube", 8, 6, {255, 0, 0}, {0, 255, 0});
    MakeImage(u"Grey", 8, 1, {128, 128, 128}, {128, 128, 128});
    const F32X3 left{-1.0f, 0, -3.5f};
    const F32X3 right{1.0f, 0, -3.5f};
    auto red = [](const F32X3& c) { return c.x > 0.02f && c.y < 0.002f && c.z < 0.002f; };
    auto green = [](const F32X3& c) { return c.y > 0.02f && c.x < 0.002f && c.z < 0.002f; };
    struct SCase
    {
        const char16_t* type;
        std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties;
        bool twoColours; // red on the left, green on the right; otherwise grey on both sides
    };
    // Each light alone in front of the wall, facing it (-z) from 1.5 away.
    const SCase cases[] = {
        {u"Tx:Light:Spot", {{u"Position", u"0,0,-2"}, {u"Map", u"../../RedGreen"}}, true},
        {u"Tx:Light:Directional", {{u"Scale", u"4,4,20"}, {u"Map", u"../../RedGreen"}}, true},
        // An omni cube: each face's left half red; the wall is seen through the -z face, whose
        // left (seen from the light) lies towards +x.
        {u"Tx:Light:Omni", {{u"Position", u"0,0,-2"}, {u"Map", u"../../RedGreenCube"}}, false},
        {u"Tx:Light:Area", {{u"Position", u"0,0,-2.5"}, {u"Scale", u"4,4,1"}, {u"Map", u"../../RedGreen"}}, true},
        // Baked light on the wall's UVs; the scale makes the lights' boxes hold the wall. The
        // directional map names one image twice, which shares its layer.
        {u"Tx:Light:Map", {{u"Scale", u"20,20,20"}, {u"Map", u"../../RedGreen"}}, true},
        {u"Tx:Light:MapDirectional",
         {{u"Scale", u"20,20,20"}, {u"Map", u"../../Grey"}, {u"MapY", u"../../Grey"}, {u"MapZ", u"../../RedGreen"}},
         true},
    };
    int k = 0;
    for (const SCase& c : cases)
    {
        CTxLight* light = MakeLight(c.type, ToU16("Light" + std::to_string(k++)).c_str(), c.properties);
        ASSERT_NE(light, nullptr);
        EngineFrame();
        if (!RenderScene(window) || !RenderScene(window))
            GTEST_SKIP() << "no display";
        const F32X3 l = ColourAt(left);
        const F32X3 r = ColourAt(right);
        const std::string name(c.type, c.type + std::char_traits<char16_t>::length(c.type));
        if (c.twoColours)
        {
            EXPECT_TRUE(red(l)) << name << ": " << l.x << "," << l.y << "," << l.z;
            EXPECT_TRUE(green(r)) << name << ": " << r.x << "," << r.y << "," << r.z;
        }
        else
        {
            EXPECT_TRUE(green(l)) << name << ": " << l.x << "," << l.y << "," << l.z;
            EXPECT_TRUE(red(r)) << name << ": " << r.x << "," << r.y << "," << r.z;
        }
        light->StateProperty().SetFromString(u"Disabled");
    }
}

TEST_F(LightRenderTest, ThinPartsLetLightThroughAndGlintsFlashXvfb)
{
    ASSERT_TRUE(m_Started);
    // A wall facing the eye, lit from behind: dark unless its thickness texture lets light through.
    CWindow* window = MakeScene(u"0,0,0", u"0,0,0");
    Make(u"Mesh", u"Face", m_Root,
         {{u"Position", u"(-4,-4,-3.5),(4,-4,-3.5),(4,4,-3.5),(-4,4,-3.5)"},
          {u"Normal", u"(0,0,1),(0,0,1),(0,0,1),(0,0,1)"},
          {u"UV", u"(0,0),(1,0),(1,1),(0,1)"},
          {u"Index", u"0,1,2,0,2,3"}});
    CNode* wall = Make(u"Tx:Render", u"Wall", m_Objects, {{u"Mesh", u"../../Face"}, {u"Render", u"../../Matte"}});
    auto* thin = static_cast<CTexture2*>(Make(u"Texture2", u"Thin", m_Root, {{u"PixelFormat", u"R8"}, {u"Size", u"2,2"}}));
    thin->BufferProperty().Set(std::vector<uint8_t>{64, 64, 64, 64});
    CTxLight* back = MakeLight(u"Tx:Light:Directional", u"Back", {{u"Angle", u"0,180,0"}, {u"Scale", u"20,20,20"}});
    ASSERT_NE(back, nullptr);
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    EXPECT_NEAR(ColourAt(F32X3{0, 0, -3.5f}).x, 0.0f, 0.01f) << "thick";
    SetText(wall, u"ThicknessTexture", u"../../Thin");
    EngineFrame();
    ASSERT_TRUE(RenderScene(window) && RenderScene(window));
    // A quarter thick: three quarters of the light from straight behind passes.
    EXPECT_NEAR(ColourAt(F32X3{0, 0, -3.5f}).x, 0.75f, 0.03f) << "thin";
    back->StateProperty().SetFromString(u"Disabled");
    SetText(wall, u"ThicknessTexture", u"");

    // Glints: a glinting layer over a matte wall flashes in some of its cells under a light
    // from the eye; none flash without Glint.
    CTxLight* front = MakeLight(u"Tx:Light:Directional", u"Front", {{u"Scale", u"20,20,20"}});
    ASSERT_NE(front, nullptr);
    CNode* layer = Make(u"Material:Render", u"Sparkle", m_Root, {{u"Color", u"0.2,0.2,0.2"}, {u"UvTile", u"4,4"}});
    Make(u"Render:Full", u"Glinting", m_Root, {{u"Lighting", u"Diffuse"}, {u"Material", u"'../Sparkle'"}});
    SetText(wall, u"Render", u"../../Glinting");
    auto flashes = [&] {
        int bright = 0;
        for (size_t i = 0; i + 3 < m_Texels.size(); i += 4)
            bright += m_Texels[i] > 0.6f ? 1 : 0;
        return bright;
    };
    EngineFrame();
    ASSERT_TRUE(RenderScene(window) && RenderScene(window));
    EXPECT_EQ(flashes(), 0) << "no glint";
    SetText(layer, u"Glint", u"1");
    EngineFrame();
    ASSERT_TRUE(RenderScene(window) && RenderScene(window));
    const int lit = flashes();
    EXPECT_GT(lit, 20) << "some facets flash";
    EXPECT_LT(lit, 64 * 64 / 2) << "but not the whole wall";
    front->StateProperty().SetFromString(u"Disabled");
}

TEST_F(LightRenderTest, ALayersShadowBlurSoftensTheShadowsEdgeXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeScene(u"0,1,4", u"-14.04,0,0");
    CNode* ground = MakeBox(u"Ground", u"0,-0.1,0", u"20,0.2,20");
    MakeBox(u"Box", u"0,2,0", u"1.5,1,1.5");
    CTxLight* sun = MakeLight(u"Tx:Light:Directional", u"Sun",
                              {{u"Position", u"0,5,0"}, {u"Angle", u"-90,0,0"}, {u"Scale", u"20,20,20"},
                               {u"Lit", u"../../Objects"}});
    ASSERT_NE(sun, nullptr);
    CNode* layer = Make(u"Material:Render", u"Soft", m_Root, {{u"Color", u"1,1,1"}});
    Make(u"Render:Full", u"Layered", m_Root, {{u"Lighting", u"Diffuse"}, {u"Material", u"'../Soft'"}});
    SetText(ground, u"Render", u"../../Layered");
    EngineFrame();
    if (!RenderScene(window) || !RenderScene(window))
        GTEST_SKIP() << "no display";
    // Across the edge of the box's shadow (the box spans -0.75..0.75): the points the filter
    // leaves between dark and lit.
    auto partial = [&] {
        int count = 0;
        for (int i = 0; i <= 24; ++i)
        {
            const float v = ColourAt(F32X3{0.05f * static_cast<float>(i), 0, 0.3f}).x;
            count += v > 0.1f && v < 0.9f ? 1 : 0;
        }
        return count;
    };
    EXPECT_LT(ColourAt(F32X3{0, 0, 0}).x, 0.05f) << "in the shadow";
    EXPECT_LE(partial(), 2) << "a sharp edge";
    // A blur of a fortieth of the map (half a unit of the light's 20-unit box) spreads it.
    SetText(layer, u"ShadowBlur", u"0.025");
    EngineFrame();
    ASSERT_TRUE(RenderScene(window) && RenderScene(window));
    EXPECT_GE(partial(), 6) << "softened";
    EXPECT_NEAR(ColourAt(F32X3{2.5f, 0, 0}).x, 1.0f, 0.02f) << "the open ground stays lit";
}

TEST_F(LightRenderTest, EveryLightKindScalesItsDiffuseAndSpecularByItsComponentsXvfb)
{
    ASSERT_TRUE(m_Started);
    // Each light shines on the wall's middle from straight in front, where it also mirrors into the
    // eye: the matte wall shows its diffuse light alone, the black glossy one its highlight alone.
    CWindow* window = MakeScene(u"0,0,0", u"0,0,0");
    CNode* wall = MakeBox(u"Wall", u"0,0,-4", u"8,8,1");
    Make(u"Render:Full", u"Glossy", m_Root,
         {{u"Lighting", u"GGX_Trowbridge"}, {u"Color", u"0,0,0"}, {u"Gloss", u"0.5,0"}, {u"Specular", u"1,1,1"}});
    struct SKind
    {
        const char16_t* type;
        std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties;
    };
    const SKind kinds[] = {
        {u"Tx:Light:Directional", {{u"Scale", u"20,20,20"}, {u"Shadow", u"false"}}},
        // A cascaded light's box holds the far halves of its slices' spheres alone: it reaches the
        // wall near the eye as a member of its set.
        {u"Tx:Light:Cascade", {{u"Lit", u"../../Objects"}, {u"Overshoot", u"true"}, {u"Shadow", u"false"}}},
        {u"Tx:Light:Spot", {{u"Position", u"0,0,-1.5"}, {u"Shadow", u"false"}}},
        {u"Tx:Light:Omni", {{u"Position", u"0,0,-1.5"}, {u"Falloff", u"0.05,1"}}},
        {u"Tx:Light:Point", {{u"Position", u"0,0,-1.5"}}},
        {u"Tx:Light:Area", {{u"Position", u"0,0,-2"}}},
    };
    const F32X3 middle{0, 0, -3.5f};
    int k = 0;
    for (const SKind& kind : kinds)
    {
        const std::string name(kind.type, kind.type + std::char_traits<char16_t>::length(kind.type));
        SCOPED_TRACE(name);
        CTxLight* light = MakeLight(kind.type, ToU16("Light" + std::to_string(k++)).c_str(), kind.properties);
        ASSERT_NE(light, nullptr);
        auto shine = [&](const char16_t* render, const char16_t* component) {
            SetText(wall, u"Render", render);
            SetText(light, u"LightComponent", component);
            EngineFrame();
            return RenderScene(window) && RenderScene(window) ? ColourAt(middle).x : -1.0f;
        };
        const float diffuse = shine(u"../../Matte", u"1,1");
        if (diffuse < 0.0f)
            GTEST_SKIP() << "no display";
        ASSERT_GT(diffuse, 0.05f) << "lit by default";
        EXPECT_NEAR(shine(u"../../Matte", u"0.25,1"), 0.25f * diffuse, 0.01f + 0.02f * diffuse)
            << "the first component scales the diffuse light";
        const float highlight = shine(u"../../Glossy", u"1,1");
        EXPECT_GT(highlight, 0.05f) << "a highlight by default";
        EXPECT_NEAR(shine(u"../../Glossy", u"0,1"), highlight, 0.01f + 0.02f * highlight)
            << "the first component leaves the highlight";
        EXPECT_LT(shine(u"../../Glossy", u"1,0"), 0.005f) << "the second component takes the highlight away";
        light->StateProperty().SetFromString(u"Disabled");
    }
}
