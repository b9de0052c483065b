// Real frames of a window under Xvfb for the inputs an object's draw hands its shaders: a stem
// bending in the wind (and each way of switching the wind off), a refracting quad showing the
// scene behind it, a glossy floor reflecting a wall, the light arrays a 3D layer binds whether it
// lights or not, the per-instance mask limit, screen id and type, the dithered cuts and an object
// laid on a heightmap.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/time/Time.h"
#include "engine/render/Device.h"
#include "engine/render/SystemRender.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "engine/render/TextureArray.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "platform/Gl.h"
#include "tests/support/EngineSceneTest.h"

#include <gtest/gtest.h>

namespace
{
constexpr const char16_t* kQuadPositions = u"(-1,-1,0),(1,-1,0),(1,1,0),(-1,1,0)";
constexpr const char16_t* kQuadNormals = u"(0,0,1),(0,0,1),(0,0,1),(0,0,1)";
constexpr const char16_t* kQuadIndices = u"0,1,2,0,2,3";
// A thin stem standing on its origin, two units tall.
constexpr int kObjectInputsRenderSide = 64;
constexpr const char16_t* kStemPositions = u"(-0.15,0,0),(0.15,0,0),(0.15,2,0),(-0.15,2,0)";

bool ObjectInputsRenderIsGreen(const F32X3& c)
{
    return c.y > 0.9f && c.x < 0.1f && c.z < 0.1f;
}

class ObjectInputsRenderTest : public CEngineSceneTest
{
protected:
    CWindow* MakeWindow(const char16_t* eyePosition, const char16_t* eyeAngle,
                        std::initializer_list<std::pair<const char16_t*, const char16_t*>> layer = {},
                        std::initializer_list<std::pair<const char16_t*, const char16_t*>> window = {})
    {
        m_Objects = Make(u"Set", u"Objects", m_Root, {{u"NodeType", u"Tx:Render"}})->GetHandle();
        Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Fov", u"90"}, {u"Position", eyePosition}, {u"Angle", eyeAngle}});
        CNode* scene = Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects'"}});
        for (const auto& [property, text] : layer)
            scene->GetProperty(property).As<CProperty>()->SetFromString(text);
        auto* made = static_cast<CWindow*>(Make(
            u"Window", u"Window", m_Root,
            {{u"Size", u"64,64"}, {u"Mode", u"Desktop"}, {u"Camera3", u"../Eye"}, {u"Layer", u"'../Scene'"}}));
        for (const auto& [property, text] : window)
            made->GetProperty(property).As<CProperty>()->SetFromString(text);
        return made;
    }

    CNode* MakeObject(const char16_t* name, const char16_t* mesh, const char16_t* material,
                      std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties)
    {
        CNode* object = Make(u"Tx:Render", name, m_Objects, {{u"Mesh", mesh}, {u"Render", material}});
        for (const auto& [property, text] : properties)
            object->GetProperty(property).As<CProperty>()->SetFromString(text);
        return object;
    }

    /// Two instances of one instancer drawn by `Quads`, a quad whose lower corners carry mask 0
    /// and upper ones 1: "Left" at x -1, "Right" at x 1. The instance nodes are returned.
    std::pair<CNode*, CNode*> MakeTwoInstances(
        std::initializer_list<std::pair<const char16_t*, const char16_t*>> object)
    {
        Make(u"Mesh", u"Masked", m_Root,
             {{u"Position", u"(-0.5,-0.5,0),(0.5,-0.5,0),(0.5,0.5,0),(-0.5,0.5,0)"},
              {u"Mask", u"0,0,1,1"},
              {u"Index", kQuadIndices}});
        Make(u"Render:Flat", u"Solid", m_Root, {{u"Color", u"0,1,0"}, {u"ZWrite", u"true"}});
        Make(u"Instancer:Instance", u"Flock", m_Root, {});
        CNode* left = Make(u"Tx", u"Left", m_Root, {{u"Position", u"-1,0,0"}});
        CNode* right = Make(u"Tx", u"Right", m_Root, {{u"Position", u"1,0,0"}});
        CNode* a = Make(u"Instance", u"Instance", left->GetHandle(), {{u"Instancer", u"../../Flock"}});
        CNode* b = Make(u"Instance", u"Instance", right->GetHandle(), {{u"Instancer", u"../../Flock"}});
        CNode* quads = MakeObject(u"Quads", u"../../Masked", u"../../Solid", object);
        quads->GetProperty(u"Instancer").As<CProperty>()->SetFromString(u"../../Flock");
        return {a, b};
    }

    CHandle m_Objects;
};
} // namespace

TEST_F(ObjectInputsRenderTest, AStemBendsInTheWindAtItsTopWhileItsFootStaysXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,1,3", u"0,0,0");
    Make(u"Mesh", u"Stem", m_Root, {{u"Position", kStemPositions}, {u"Index", kQuadIndices}});
    Make(u"Render:Flat", u"Green", m_Root, {{u"Color", u"0,1,0"}});
    // A time base only the test moves, and a wind blowing along its parent's z axis, turned to +x.
    auto* clock = static_cast<CTime*>(Make(u"Time", u"Clock", m_Root, {{u"Scale", u"0"}}));
    CNode* breeze = Make(u"Tx", u"Breeze", m_Root, {{u"Angle", u"0,90,0"}});
    CNode* wind = Make(u"Wind", u"Wind", breeze->GetHandle(),
                       {{u"Amplitude", u"0.5"}, {u"Frequency", u"0.25"}, {u"Time", u"../../Clock"}});
    CNode* stem = MakeObject(u"Stem", u"../../Stem", u"../../Green", {{u"Wind", u"../../Breeze/Wind"}});
    const float along = static_cast<CTx*>(breeze)->TxGlobalProperty().Get().m[8];
    ASSERT_NEAR(std::abs(along), 1.0f, 1e-4f) << "the wind blows along x";

    // At time 0 the sine is 0: the stem stands straight.
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    EXPECT_TRUE(ObjectInputsRenderIsGreen(ColourAt(F32X3{0, 0.1f, 0})));
    EXPECT_TRUE(ObjectInputsRenderIsGreen(ColourAt(F32X3{0, 1.8f, 0})));

    // Two seconds at a quarter sway a second (Frequency x 0.5 x 2 pi): the sine's top. A vertex
    // bends by Amplitude x its height, so the top at 1.8 moves 0.9 along the wind.
    auto advance = [&](double seconds) {
        clock->ScaleProperty().Set(1.0f);
        for (; seconds > 0.0; seconds -= 1.0)
            clock->Step(seconds < 1.0 ? seconds : 1.0);
        clock->ScaleProperty().Set(0.0f);
    };
    advance(2.0);
    ASSERT_TRUE(RenderScene(window));
    const float x = along > 0.0f ? 0.9f : -0.9f;
    EXPECT_FALSE(ObjectInputsRenderIsGreen(ColourAt(F32X3{0, 1.8f, 0}))) << "the top left its place";
    EXPECT_TRUE(ObjectInputsRenderIsGreen(ColourAt(F32X3{x, 1.8f, 0}))) << "the top leans along the wind";
    EXPECT_FALSE(ObjectInputsRenderIsGreen(ColourAt(F32X3{-x, 1.8f, 0})));
    EXPECT_TRUE(ObjectInputsRenderIsGreen(ColourAt(F32X3{0, 0.1f, 0}))) << "the foot stays";

    // Each way of switching the wind off stands the stem straight again at the same time.
    struct SCase
    {
        const char* what;
        CNode* node;
        const char16_t* property;
        const char16_t* off;
        const char16_t* on;
    };
    const SCase cases[] = {
        {"all four factors zero", stem, u"WindFactor", u"0,0,0,0", u"1,0,0,1"},
        {"no amplitude", wind, u"Amplitude", u"0", u"0.5"},
        {"a disabled wind", wind, u"State", u"Disabled", u"Enabled"},
        {"no wind", stem, u"Wind", u"", u"../../Breeze/Wind"},
    };
    for (const SCase& c : cases)
    {
        CProperty* property = c.node->GetProperty(c.property).As<CProperty>();
        ASSERT_NE(property, nullptr) << c.what;
        property->SetFromString(c.off);
        ASSERT_TRUE(RenderScene(window));
        EXPECT_TRUE(ObjectInputsRenderIsGreen(ColourAt(F32X3{0, 1.8f, 0}))) << c.what;
        EXPECT_FALSE(ObjectInputsRenderIsGreen(ColourAt(F32X3{x, 1.8f, 0}))) << c.what;
        property->SetFromString(c.on);
    }
    // A factor scales the sway: half the amplitude leaves the top 0.45 along.
    stem->GetProperty(u"WindFactor").As<CProperty>()->SetFromString(u"0.5,0,0,1");
    ASSERT_TRUE(RenderScene(window));
    EXPECT_TRUE(ObjectInputsRenderIsGreen(ColourAt(F32X3{x * 0.5f, 1.8f, 0})));
    EXPECT_FALSE(ObjectInputsRenderIsGreen(ColourAt(F32X3{x, 1.8f, 0})));
}

TEST_F(ObjectInputsRenderTest, ARefractingQuadShowsTheSceneBehindItXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,0,2", u"0,0,0");
    Make(u"Mesh", u"Quad", m_Root, {{u"Position", kQuadPositions}, {u"Normal", kQuadNormals}, {u"Index", kQuadIndices}});
    Make(u"Render:Flat", u"Red", m_Root, {{u"Color", u"1,0,0"}, {u"ZWrite", u"true"}});
    CNode* glass = Make(u"Render:Full", u"Glass", m_Root,
                        {{u"Lighting", u"None"}, {u"Color", u"0,0,1"}, {u"RefractionAbsortion", u"0,0,0"}});
    // The red quad covers the left half of the glass only.
    MakeObject(u"Back", u"../../Quad", u"../../Red", {{u"Position", u"-1,0,-1"}});
    MakeObject(u"Front", u"../../Quad", u"../../Glass", {{u"Scale", u"0.5,0.5,1"}});
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    // Not refracting: the glass is opaque blue.
    const F32X3 left = ColourAt(F32X3{-0.25f, 0, 0});
    EXPECT_GT(left.z, 0.9f);
    EXPECT_LT(left.x, 0.1f);

    // Fully refracting: the red behind on the left, the empty background on the right.
    glass->GetProperty(u"Refraction").As<CProperty>()->SetFromString(u"1");
    ASSERT_TRUE(RenderScene(window));
    const F32X3 behind = ColourAt(F32X3{-0.25f, 0, 0});
    EXPECT_GT(behind.x, 0.9f);
    EXPECT_LT(behind.z, 0.1f);
    const F32X3 empty = ColourAt(F32X3{0.25f, 0, 0});
    EXPECT_LT(empty.x + empty.y + empty.z, 0.1f);

    // Half refracting, with absorption: half the surface, half the scene dimmed by the distance
    // behind the glass (1 unit): red e^-1 x 0.5.
    glass->GetProperty(u"Refraction").As<CProperty>()->SetFromString(u"0.5");
    glass->GetProperty(u"RefractionAbsortion").As<CProperty>()->SetFromString(u"1,1,1");
    ASSERT_TRUE(RenderScene(window));
    const F32X3 mixed = ColourAt(F32X3{-0.25f, 0, 0});
    EXPECT_NEAR(mixed.x, 0.5f * 0.3679f, 0.03f);
    EXPECT_NEAR(mixed.z, 0.5f, 0.03f);
}

TEST_F(ObjectInputsRenderTest, AGlossyFloorReflectsTheWallBeforeItOnlyWithScreenReflectionsXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,1,3", u"0,0,0", {{u"SSR", u"None"}, {u"Lighting", u"false"}});
    Make(u"Mesh", u"Quad", m_Root, {{u"Position", kQuadPositions}, {u"Normal", kQuadNormals}, {u"Index", kQuadIndices}});
    Make(u"Render:Flat", u"Red", m_Root, {{u"Color", u"1,0,0"}, {u"ZWrite", u"true"}});
    // A black mirror: unlit colour 0, gloss 1. Blended, so that it follows this frame's copies.
    Make(u"Render:Full", u"Mirror", m_Root,
         {{u"Lighting", u"Inherit"}, {u"Color", u"0,0,0"}, {u"SSR", u"true"}, {u"Gloss", u"1,0"}, {u"Blend", u"Alpha"},
          {u"Side", u"Both"}});
    MakeObject(u"Wall", u"../../Quad", u"../../Red", {{u"Position", u"0,1,-1"}, {u"Scale", u"3,1,1"}});
    MakeObject(u"Floor", u"../../Quad", u"../../Mirror", {{u"Angle", u"-90,0,0"}, {u"Scale", u"3,3,1"}});
    CNode* scene = FindNodeFrom(CName(u"Scene"), false, m_Root).As<CNode>();
    // From the eye at (0, 1, 3) the floor's origin mirrors the wall at height 1/3.
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    const F32X3 dark = ColourAt(F32X3{0, 0, 0});
    EXPECT_LT(dark.x, 0.05f);
    for (const char16_t* quality : {u"Low", u"Medium", u"High"})
    {
        scene->GetProperty(u"SSR").As<CProperty>()->SetFromString(quality);
        ASSERT_TRUE(RenderScene(window));
        const F32X3 mirrored = ColourAt(F32X3{0, 0, 0});
        EXPECT_GT(mirrored.x, 0.5f) << "quality " << (quality[0] == u'L' ? "Low" : quality[0] == u'M' ? "Medium" : "High");
        EXPECT_LT(mirrored.y + mirrored.z, 0.1f);
    }
}

TEST_F(ObjectInputsRenderTest, AnUnlitLayerStillBindsTheViewsLightArraysXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,0,2", u"0,0,0", {{u"Lighting", u"false"}},
                                 {{u"LMapTexture", u"1,8"}, {u"LMapDirTexture", u"1,8"}});
    Make(u"Mesh", u"Quad", m_Root, {{u"Position", kQuadPositions}, {u"Index", kQuadIndices}});
    Make(u"Render:Flat", u"Red", m_Root, {{u"Color", u"1,0,0"}, {u"ZWrite", u"true"}});
    MakeObject(u"Quad", u"../../Quad", u"../../Red", {});
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    ASSERT_NE(window->GetMapArray(), nullptr);
    ASSERT_NE(window->GetMapDirectionalArray(), nullptr);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    const std::pair<GLenum, uint32_t> units[] = {{31, window->GetMapArray()->Id()},
                                                 {32, window->GetMapDirectionalArray()->Id()}};
    for (const auto& [unit, id] : units)
    {
        glActiveTexture(GL_TEXTURE0 + unit);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &bound);
        EXPECT_EQ(static_cast<uint32_t>(bound), id) << "unit " << unit;
    }
    glActiveTexture(static_cast<GLenum>(active));
}

TEST_F(ObjectInputsRenderTest, AnInstanceShowsOnlyThePartOfItsMeshWithinItsMaskLimitXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,0,2", u"0,0,0");
    const auto [left, right] = MakeTwoInstances({{u"InstanceMaskLimit", u"true"}});
    // The mask runs from 0 at the foot to 1 at the top: a limit of 0.5 keeps the lower half.
    right->GetProperty(u"MaskLimit").As<CProperty>()->SetFromString(u"0.5");
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    EXPECT_TRUE(ObjectInputsRenderIsGreen(ColourAt(F32X3{-1, 0.35f, 0}))) << "a limit of 1 keeps the whole quad";
    EXPECT_TRUE(ObjectInputsRenderIsGreen(ColourAt(F32X3{-1, -0.35f, 0})));
    EXPECT_FALSE(ObjectInputsRenderIsGreen(ColourAt(F32X3{1, 0.35f, 0}))) << "above the limit: cut";
    EXPECT_TRUE(ObjectInputsRenderIsGreen(ColourAt(F32X3{1, -0.35f, 0}))) << "below it: kept";

    // Without the object's switch the limit is not uploaded and both quads are whole.
    FindNodeFrom(CName(u"Objects/Quads"), false, m_Root).As<CNode>()->GetProperty(u"InstanceMaskLimit")
        .As<CProperty>()->SetFromString(u"false");
    ASSERT_TRUE(RenderScene(window));
    EXPECT_TRUE(ObjectInputsRenderIsGreen(ColourAt(F32X3{1, 0.35f, 0})));
}

TEST_F(ObjectInputsRenderTest, EachInstanceWritesItsOwnScreenIdInThePrepassXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,0,2", u"0,0,0", {{u"ScreenId", u"true"}}, {{u"ScreenId", u"true"}});
    const auto [left, right] = MakeTwoInstances({{u"ScreenIdMode", u"Instance"}, {u"ScreenId", u"7"}});
    left->GetProperty(u"ScreenId").As<CProperty>()->SetFromString(u"4");
    right->GetProperty(u"ScreenId").As<CProperty>()->SetFromString(u"9");
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    ASSERT_NE(window->GetScreenIdTarget(), nullptr);
    std::vector<float> ids(static_cast<size_t>(kObjectInputsRenderSide) * kObjectInputsRenderSide * 4);
    ReadTextureLevel(window->GetScreenIdTarget()->Id(), 0, ids.data(), kPixelFormatRGBA32F);
    // Ids go up as id + 1; the eye sees x -1 and 1 at a third of the way in from each side.
    auto idAt = [&](int x) {
        return static_cast<int>(ids[static_cast<size_t>(32 * kObjectInputsRenderSide + x) * 4] * 255.0f + 0.5f);
    };
    EXPECT_EQ(idAt(16), 5) << "left instance";
    EXPECT_EQ(idAt(48), 10) << "right instance";
    EXPECT_EQ(idAt(32), 0) << "between them: none";
}

TEST_F(ObjectInputsRenderTest, AnInstanceOfTypeTTakesTheTthColumnOfTheTextureXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,0,2", u"0,0,0");
    // Two texels: red for type 0, blue for type 1.
    auto* columns = static_cast<CTexture2*>(Make(u"Texture2", u"Columns", m_Root, {{u"Filter", u"None"}}));
    columns->SizeProperty().Set(U32X2{2, 1});
    columns->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    columns->BufferProperty().Set(std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255});
    const auto [left, right] = MakeTwoInstances({{u"InstancerTypeCount", u"2"}});
    Make(u"Mesh", u"Square", m_Root,
         {{u"Position", u"(-0.5,-0.5,0),(0.5,-0.5,0),(0.5,0.5,0),(-0.5,0.5,0)"},
          {u"UV", u"(0,0),(1,0),(1,1),(0,1)"},
          {u"UvCount", u"1"},
          {u"Index", kQuadIndices}});
    Make(u"Render:Flat", u"Textured", m_Root, {{u"ColorTexture", u"../Columns"}, {u"ZWrite", u"true"}});
    CNode* quads = FindNodeFrom(CName(u"Objects/Quads"), false, m_Root).As<CNode>();
    quads->GetProperty(u"Mesh").As<CProperty>()->SetFromString(u"../../Square");
    quads->GetProperty(u"Render").As<CProperty>()->SetFromString(u"../../Textured");
    right->GetProperty(u"Type").As<CProperty>()->SetFromString(u"1");
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    // Each quad's centre shows its column's texel (without the type column it would take the
    // middle of the texture, half red and half blue; the texture filters between the texels).
    const F32X3 red = ColourAt(F32X3{-1, 0, 0});
    EXPECT_GT(red.x, 0.8f) << "type 0";
    EXPECT_LT(red.z, 0.2f) << "type 0";
    const F32X3 blue = ColourAt(F32X3{1, 0, 0});
    EXPECT_GT(blue.z, 0.8f) << "type 1";
    EXPECT_LT(blue.x, 0.2f) << "type 1";
}

TEST_F(ObjectInputsRenderTest, DitheredCutsTakeTheirShareOfAnObjectsPixelsXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,0,2", u"0,0,0");
    Make(u"Mesh", u"Quad", m_Root, {{u"Position", kQuadPositions}, {u"Index", kQuadIndices}});
    CNode* material = Make(u"Render:Flat", u"Solid", m_Root, {{u"Color", u"0,1,0"}, {u"ZWrite", u"true"}});
    // The quad 2 units before the eye covers 32 x 32 pixels.
    CNode* quad = MakeObject(u"Quad", u"../../Quad", u"../../Solid", {});
    CSystemRender* render = GetRenderSystem();
    ASSERT_NE(render, nullptr);
    struct SCase
    {
        const char* what;
        const char16_t* dither;    // the material's
        const char16_t* proximity; // the object's switch
        F32X2 setting;             // the render module's distances
        int drawn;                 // of the 16 x 16 pixels at the quad's centre
    };
    const SCase cases[] = {
        {"no cut", u"0", u"false", {0, 0}, 256},
        {"a quarter dithered", u"0.25", u"false", {0, 0}, 192},
        {"half dithered", u"0.5", u"false", {0, 0}, 128},
        {"nearer than the fade's start", u"0", u"true", {3, 4}, 0},
        {"a quarter into the fade", u"0", u"true", {1.5f, 3.5f}, 64},
        {"beyond the fade", u"0", u"true", {0.5f, 1}, 256},
        {"the object's switch off", u"0", u"false", {3, 4}, 256},
    };
    for (const SCase& c : cases)
    {
        material->GetProperty(u"Dither").As<CProperty>()->SetFromString(c.dither);
        quad->GetProperty(u"ProximityDither").As<CProperty>()->SetFromString(c.proximity);
        render->ProximityDitherProperty().Set(c.setting);
        if (!RenderScene(window))
            GTEST_SKIP() << "no display";
        int drawn = 0;
        for (int y = 24; y < 40; ++y)
            for (int x = 24; x < 40; ++x)
                drawn += m_Texels[static_cast<size_t>(y * kObjectInputsRenderSide + x) * 4 + 1] > 0.5f ? 1 : 0;
        EXPECT_EQ(drawn, c.drawn) << c.what;
    }
}

TEST_F(ObjectInputsRenderTest, AnObjectLaidOnAHeightmapRisesWithTheGroundAlongItsColumnsXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,1,5", u"0,0,0");
    // Two texels along z: ground 0 over z 0 to 1, ground 1 over z 1 to 2 (the heightmap's columns
    // run along z: its Size is (z extent, x extent)).
    auto* ground = static_cast<CTexture2*>(Make(u"Texture2", u"Ground", m_Root, {}));
    ground->SizeProperty().Set(U32X2{2, 1});
    ground->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    ground->BufferProperty().Set(std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255});
    Make(u"Shape:Heightmap", u"Land", m_Root, {{u"Texture", u"../Ground"}, {u"Size", u"2,2"}, {u"Height", u"1"}});
    Make(u"Mesh", u"Post", m_Root,
         {{u"Position", u"(-0.3,0,0),(0.3,0,0),(0.3,1,0),(-0.3,1,0)"}, {u"Index", kQuadIndices}});
    Make(u"Render:Flat", u"Green", m_Root, {{u"Color", u"0,1,0"}, {u"ZWrite", u"true"}});
    CNode* low = MakeObject(u"Low", u"../../Post", u"../../Green", {{u"Position", u"-1,0,0.5"}});
    CNode* high = MakeObject(u"High", u"../../Post", u"../../Green", {{u"Position", u"1,0,1.5"}});
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    EXPECT_TRUE(ObjectInputsRenderIsGreen(ColourAt(F32X3{1, 0.5f, 1.5f}))) << "not laid on the ground yet";

    for (CNode* post : {low, high})
        post->GetProperty(u"Heightmap").As<CProperty>()->SetFromString(u"../../Land");
    ASSERT_TRUE(RenderScene(window));
    EXPECT_TRUE(ObjectInputsRenderIsGreen(ColourAt(F32X3{-1, 0.5f, 0.5f}))) << "on ground 0";
    EXPECT_FALSE(ObjectInputsRenderIsGreen(ColourAt(F32X3{1, 0.5f, 1.5f}))) << "risen off its old place";
    EXPECT_TRUE(ObjectInputsRenderIsGreen(ColourAt(F32X3{1, 1.5f, 1.5f}))) << "on ground 1";
}
