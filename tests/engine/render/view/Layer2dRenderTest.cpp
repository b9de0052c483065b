// Flat planes in a 2D layer drawn for real under Xvfb: one large plane and small squares of other
// colours in the same set, seen by a parallel camera, read back from the window's colour target.
#include "engine/core/Name.h"
#include "engine/render/Window.h"
#include "tests/support/EngineSceneTest.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
constexpr int kLayer2dRenderSide = 64;

std::u16string Text(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

class Layer2dRenderTest : public CEngineSceneTest
{
protected:
    /// A 64 x 64 window whose 2D layer draws the set /Test/Flat through a parallel camera at z 10:
    /// one unit is one texel, the world origin at the lower left.
    CWindow* MakeWindow()
    {
        m_Set = Make(u"Set", u"Flat", m_Root, {{u"NodeType", u"Tx:Render"}})->GetHandle();
        Make(u"Tx:Camera2", u"Flat2", m_Root, {{u"Position", u"0,0,10"}});
        Make(u"Layer:2d", u"Interface", m_Root, {{u"Set", u"'../Flat'"}});
        return static_cast<CWindow*>(Make(
            u"Window", u"Window", m_Root,
            {{u"Size", u"64,64"}, {u"Mode", u"Desktop"}, {u"Camera2", u"../Flat2"}, {u"Layer", u"'../Interface'"}}));
    }

    /// A plane of the system's mesh with a flat material of its own.
    void MakePlane(const std::u16string& name, const char16_t* colour, const std::u16string& position,
                   const char16_t* scale, const char16_t* zLayer, const char16_t* zWrite, const char16_t* zTest)
    {
        // Without a depth mode of its own the plane keeps the system's sprite material.
        std::u16string link = u"/System/Material/Sprite";
        if (zWrite != nullptr)
        {
            const std::u16string material = name + u"Material";
            Make(u"Render:Flat", material.c_str(), m_Root, {{u"ZWrite", zWrite}, {u"ZTest", zTest}});
            link = u"../../" + material;
        }
        Make(u"Tx:Render", name.c_str(), m_Set,
             {{u"Mesh", u"/System/Mesh/Plane"},
              {u"Render", link.c_str()},
              {u"Color", colour},
              {u"Position", position.c_str()},
              {u"Scale", scale},
              {u"ZLayer", zLayer}});
    }

    F32X3 TexelAt(int x, int y) const
    {
        const float* t = &m_Texels[static_cast<size_t>(y * m_Side + x) * 4];
        return F32X3{t[0], t[1], t[2]};
    }

    CHandle m_Set;
};

struct SPlaneCase
{
    const char* name;
    const char16_t* zWrite;
    const char16_t* zTest;
    const char* bigZ;
    const char* smallZ[3];
    const char16_t* smallZLayer;
    bool shown[3];
};
} // namespace

TEST_F(Layer2dRenderTest, SquaresNearerThanALargePlaneInTheSameSetShowOverItXvfb)
{
    ASSERT_TRUE(m_Started);
    // The large white plane covers the window; each 8 x 8 square shows unless it lies behind it.
    // The plane joins the set last, so the order of joining would draw it over everything.
    const SPlaneCase cases[] = {
        {"nearer, depth written", u"true", u"LEqual", "-5", {"-2", "-3", "-4"}, u"0", {true, true, true}},
        {"nearer, no depth writes", u"false", u"LEqual", "-5", {"-2", "-3", "-4"}, u"0", {true, true, true}},
        {"nearer, no depth test", u"false", u"None", "-5", {"-2", "-3", "-4"}, u"0", {true, true, true}},
        {"one behind, no depth writes", u"false", u"LEqual", "-5", {"-2", "-8", "-4"}, u"0", {true, false, true}},
        {"one behind, depth written", u"true", u"LEqual", "-5", {"-2", "-8", "-4"}, u"0", {true, false, true}},
        {"nearer, sprite material", nullptr, nullptr, "-5", {"-2", "-3", "-4"}, u"0", {true, true, true}},
        {"one behind, sprite material", nullptr, nullptr, "-5", {"-2", "-8", "-4"}, u"0", {true, false, true}},
        // Level planes are put in order by their ZLayer.
        {"level, squares on a higher ZLayer", u"false", u"None", "-3", {"-3", "-3", "-3"}, u"1", {true, true, true}},
    };
    const char16_t* colours[3] = {u"1,0,0", u"0,1,0", u"0,0,1"};
    const F32X3 expected[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const int centres[3][2] = {{12, 12}, {32, 40}, {50, 20}};
    for (const SPlaneCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeleteNode(m_Root);
        m_Root = CreateNode(CName(u"Group"), CName(u"Test"), GetRootNode());
        CWindow* window = MakeWindow();
        for (int k = 0; k < 3; ++k)
        {
            const std::string at = std::to_string(centres[k][0]) + "," + std::to_string(centres[k][1]) + ",";
            MakePlane(u"Small" + Text(std::to_string(k)), colours[k], Text(at + c.smallZ[k]), u"8,8,1", c.smallZLayer,
                      c.zWrite, c.zTest);
        }
        MakePlane(u"Big", u"1,1,1", Text(std::string("32,32,") + c.bigZ), u"64,64,1", u"0", c.zWrite, c.zTest);
        if (!RenderScene(window, kLayer2dRenderSide))
            GTEST_SKIP() << "no display";
        const F32X3 corner = TexelAt(60, 60);
        EXPECT_NEAR(corner.x, 1.0f, 0.02f) << "the large plane covers the window";
        EXPECT_NEAR(corner.y, 1.0f, 0.02f);
        EXPECT_NEAR(corner.z, 1.0f, 0.02f);
        for (int k = 0; k < 3; ++k)
        {
            const F32X3 want = c.shown[k] ? expected[k] : F32X3{1, 1, 1};
            const F32X3 seen = TexelAt(centres[k][0], centres[k][1]);
            EXPECT_NEAR(seen.x, want.x, 0.02f) << "square " << k;
            EXPECT_NEAR(seen.y, want.y, 0.02f) << "square " << k;
            EXPECT_NEAR(seen.z, want.z, 0.02f) << "square " << k;
        }
    }
}

TEST_F(Layer2dRenderTest, AnObjectsOpacityFadesItThroughABlendingFlatMaterialXvfb)
{
    ASSERT_TRUE(m_Started);
    // A red square over the white plane: its Opacity lets the plane through in proportion when its
    // material blends, and changes nothing when the material does not.
    struct SOpacityCase
    {
        const char* name;
        const char16_t* blend;
        const char16_t* opacity;
        float through; ///< the share of the white plane seen through the square
    };
    const SOpacityCase cases[] = {
        {"full", u"Alpha", u"1", 0.0f},
        {"half", u"Alpha", u"0.5", 0.5f},
        {"a quarter", u"Alpha", u"0.25", 0.75f},
        {"none", u"Alpha", u"0", 1.0f},
        {"a material that does not blend", u"None", u"0.5", 0.0f},
    };
    for (const SOpacityCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeleteNode(m_Root);
        m_Root = CreateNode(CName(u"Group"), CName(u"Test"), GetRootNode());
        CWindow* window = MakeWindow();
        Make(u"Render:Flat", u"Fading", m_Root, {{u"Blend", c.blend}});
        Make(u"Tx:Render", u"Square", m_Set,
             {{u"Mesh", u"/System/Mesh/Plane"},
              {u"Render", u"../../Fading"},
              {u"Color", u"1,0,0"},
              {u"Position", u"32,32,-2"},
              {u"Scale", u"16,16,1"},
              {u"Opacity", c.opacity}});
        MakePlane(u"Big", u"1,1,1", u"32,32,-5", u"64,64,1", u"0", u"false", u"LEqual");
        if (!RenderScene(window, kLayer2dRenderSide))
            GTEST_SKIP() << "no display";
        const F32X3 seen = TexelAt(32, 32);
        EXPECT_NEAR(seen.x, 1.0f, 0.02f);
        EXPECT_NEAR(seen.y, c.through, 0.03f);
        EXPECT_NEAR(seen.z, c.through, 0.03f);
        const F32X3 beside = TexelAt(4, 4);
        EXPECT_NEAR(beside.y, 1.0f, 0.02f) << "the plane beside the square";
    }
}
