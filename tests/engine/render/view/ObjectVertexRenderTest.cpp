// Real frames of a window under Xvfb for what an object's vertex stages make of its draw inputs:
// the ground's normal and texture coordinates for an object laid on a heightmap, a dense ground on
// rough heights placed alike by the prepass and the shading pass, displacement along the normal,
// a frame's borders kept at their size when it is scaled, its border cells keeping their size and
// texels, the tangent-space test view showing the mesh's tangents, and a layer material reading its
// textures on its own UV set; an object split by its vertex colours, cut alike in the prepass,
// the shading pass and its shadow; the material's mask texture over its layers; the material's
// mask limit, cut alike in every stage of the lit, flat and world-map materials, and a
// distance-field mask's sharp circle; an object pulled nearer the eye, at its own pixels.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/render/Image.h"
#include "engine/render/Texture2.h"
#include "engine/render/Window.h"
#include "engine/render/mesh/Mesh.h"
#include "tests/support/EngineSceneTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
bool ObjectVertexRenderIsGreen(const F32X3& c)
{
    return c.y > 0.9f && c.x < 0.1f && c.z < 0.1f;
}

bool IsRed(const F32X3& c)
{
    return c.x > 0.5f && c.y < 0.3f;
}

class ObjectVertexRenderTest : public CSmallMaterialSceneTest
{
protected:
    /// The objects' set and a sun shining straight down in one layer, seen by an eye at `eye`.
    CWindow* MakeWindow(const char16_t* eye, const char16_t* angle)
    {
        m_Objects = Make(u"Set", u"Objects", m_Root, {{u"NodeType", u"Tx:Render"}})->GetHandle();
        CNode* lights = Make(u"Set", u"Lights", m_Root, {{u"NodeType", u"Tx:Light"}});
        Make(u"Tx:Light:Directional", u"Sun", lights->GetHandle(),
             {{u"Angle", u"-90,0,0"}, {u"Scale", u"20,20,20"}, {u"Shadow", u"false"}});
        Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Fov", u"90"}, {u"Position", eye}, {u"Angle", angle}});
        Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects','../Lights'"}});
        return static_cast<CWindow*>(Make(
            u"Window", u"Window", m_Root,
            {{u"Size", u"64,64"}, {u"Mode", u"Desktop"}, {u"Camera3", u"../Eye"}, {u"Layer", u"'../Scene'"}}));
    }

    /// The scene from above over an 8 x 8 lit land under a sun leaning 45 degrees with shadows, so
    /// what hangs one unit up shadows the ground one unit towards -z.
    CWindow* MakeShadowedLand()
    {
        CWindow* window = MakeWindow(u"0,3,0", u"-90,0,0");
        CNode* sun = FindNodeFrom(CName(u"Lights/Sun"), false, m_Root).As<CNode>();
        if (sun == nullptr)
            return nullptr;
        Set(sun, u"Angle", u"-45,0,0");
        Set(sun, u"Position", u"0,5,0");
        Set(sun, u"Shadow", u"true");
        Set(sun, u"Lit", u"../../Objects");
        Make(u"Mesh", u"Land", m_Root,
             {{u"Position", u"(-4,0,4),(4,0,4),(4,0,-4),(-4,0,-4)"},
              {u"Normal", u"(0,1,0),(0,1,0),(0,1,0),(0,1,0)"},
              {u"Index", u"0,1,2,0,2,3"}});
        return window;
    }

    /// A texture (Texture2) or layer image (Image) of `columns` x `rows` RGBA8 texels, each from
    /// the texel's column.
    CNode* MakeImage(const char16_t* type, const char16_t* name, uint32_t columns, uint32_t rows,
                     const std::function<std::vector<uint8_t>(uint32_t)>& texel)
    {
        const std::u16string size = std::u16string(ToU16(columns)) + u"," + ToU16(rows);
        CNode* image = Make(type, name, m_Root, {{u"Size", size.c_str()}, {u"PixelFormat", u"RGBA8"}});
        std::vector<uint8_t> pixels;
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < columns; ++x)
                for (uint8_t c : texel(x))
                    pixels.push_back(c);
        if (std::u16string(type) == u"Image")
            static_cast<CImage*>(image)->BufferProperty().Set(pixels);
        else
            static_cast<CTexture2*>(image)->BufferProperty().Set(pixels);
        return image;
    }

    static std::u16string ToU16(uint32_t value)
    {
        const std::string text = std::to_string(value);
        return std::u16string(text.begin(), text.end());
    }

    /// A 2 x 2 square lying flat (normal up) around its origin, u along x.
    void MakeSquare(const char16_t* name, const char16_t* uv = u"(0,0),(1,0),(1,1),(0,1)")
    {
        Make(u"Mesh", name, m_Root,
             {{u"Position", u"(-1,0,1),(1,0,1),(1,0,-1),(-1,0,-1)"},
              {u"Normal", u"(0,1,0),(0,1,0),(0,1,0),(0,1,0)"},
              {u"UV", uv},
              {u"Index", u"0,1,2,0,2,3"}});
    }

    void Set(CNode* node, const char16_t* property, const char16_t* text)
    {
        CProperty* target = node->GetProperty(property).As<CProperty>();
        ASSERT_NE(target, nullptr) << "no property";
        target->SetFromString(text);
    }

    /// Renders until the frame settles (layer images placed into the arrays the frame before).
    bool Render(CWindow* window)
    {
        return RenderScene(window) && RenderScene(window);
    }

    CHandle m_Objects;
};
} // namespace

TEST_F(ObjectVertexRenderTest, AnObjectOnAHeightmapTakesTheGroundsNormalAndTextureCoordinatesXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,12,8", u"-90,0,0");
    // A ramp of 16 texels along z rising one unit a unit: texel c is c / 16 of a Height of
    // 255 / 16, so the ground at z is z - 0.5 (texel centres at c + 0.5).
    MakeImage(u"Texture2", u"Ramp", 16, 1, [](uint32_t c) {
        return std::vector<uint8_t>{static_cast<uint8_t>(c * 16), 0, 0, 255};
    });
    Make(u"Shape:Heightmap", u"Land", m_Root, {{u"Texture", u"../Ramp"}, {u"Size", u"16,16"}, {u"Height", u"15.9375"}});
    // Red over the first half of the texture's width, green over the second.
    CNode* split = MakeImage(u"Texture2", u"Split", 8, 8, [](uint32_t c) {
        return c < 4 ? std::vector<uint8_t>{255, 0, 0, 255} : std::vector<uint8_t>{0, 255, 0, 255};
    });
    Set(split, u"Wrap", u"ClampEdge");
    MakeSquare(u"Square");
    Make(u"Render:Full", u"Lit", m_Root, {{u"Lighting", u"Diffuse"}, {u"Color", u"1,1,1"}});
    Make(u"Render:Full", u"Painted", m_Root, {{u"Lighting", u"None"}, {u"ColorOpacityTexture", u"../Split"}});
    // Two squares stretched over z 6 to 10, laid on the ramp.
    CNode* lit = Make(u"Tx:Render", u"Lit", m_Objects,
                      {{u"Mesh", u"../../Square"}, {u"Render", u"../../Lit"}, {u"Position", u"-1.5,0,8"},
                       {u"Scale", u"1,1,2"}, {u"Heightmap", u"../../Land"}});
    CNode* painted = Make(u"Tx:Render", u"Painted", m_Objects,
                          {{u"Mesh", u"../../Square"}, {u"Render", u"../../Painted"}, {u"Position", u"1.5,0,8"},
                           {u"Scale", u"1,1,2"}, {u"Heightmap", u"../../Land"}});
    struct SCase
    {
        const char16_t* normal;
        const char16_t* uv;
        float light;      // on the lit square, the sun straight above
        bool red[2][2];   // the painted square at [z 7, z 9][x 1, x 2]
    };
    // The slope of 45 degrees turns the ground's normal from the sun: cos 45 = 0.707. The square's
    // own u runs along x (red, then green); the heightmap's runs along z, z / 16 of the texture's
    // width (red below z 8, green above).
    const SCase cases[] = {
        {u"false", u"false", 1.0f, {{true, false}, {true, false}}},
        {u"true", u"false", 0.707f, {{true, false}, {true, false}}},
        {u"false", u"true", 1.0f, {{true, true}, {false, false}}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string("normal ") + (c.normal[0] == u't' ? "on" : "off") + ", uv " +
                     (c.uv[0] == u't' ? "on" : "off"));
        for (CNode* object : {lit, painted})
        {
            Set(object, u"HeightmapNormal", c.normal);
            Set(object, u"HeightmapUV", c.uv);
        }
        if (!Render(window))
            GTEST_SKIP() << "no display";
        // The ground, and the squares on it, stands at z - 0.5.
        EXPECT_NEAR(ColourAt(F32X3{-1.5f, 7.5f, 8.0f}).x, c.light, 0.04f);
        EXPECT_NEAR(ColourAt(F32X3{-1.2f, 6.5f, 7.0f}).x, c.light, 0.04f);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
            {
                const float z = i == 0 ? 7.0f : 9.0f;
                const F32X3 colour = ColourAt(F32X3{j == 0 ? 1.0f : 2.0f, z - 0.5f, z});
                EXPECT_EQ(IsRed(colour), c.red[i][j]) << "z " << z << ", x " << j + 1 << ": " << colour.x << ","
                                                      << colour.y << "," << colour.z;
            }
    }
}

TEST_F(ObjectVertexRenderTest, ALayerReadsItsTexturesOnItsOwnUvSetXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,2,0", u"-90,0,0");
    // UV set 0 holds one point in the red half; set 1 runs across the square, u along x.
    MakeSquare(u"Square", u"(0.25,0.5),(0.25,0.5),(0.25,0.5),(0.25,0.5),(0,0),(1,0),(1,1),(0,1)");
    MakeImage(u"Image", u"Split", 8, 8, [](uint32_t c) {
        return c < 4 ? std::vector<uint8_t>{255, 0, 0, 255} : std::vector<uint8_t>{0, 255, 0, 255};
    });
    CNode* layer = Make(u"Material:Render", u"Layer", m_Root, {{u"Color", u"1,1,1"}, {u"ColorOpacityTexture", u"'../Split'"}});
    Make(u"Render:Full", u"Ground", m_Root, {{u"Lighting", u"None"}, {u"Color", u"0,0,1"}, {u"Material", u"'../Layer'"}});
    Make(u"Tx:Render", u"Floor", m_Objects, {{u"Mesh", u"../../Square"}, {u"Render", u"../../Ground"}});
    struct SCase
    {
        const char16_t* uv;
        bool rightRed;
    };
    // The material itself reads set 0 in both cases; only the layer's own set changes.
    for (const SCase& c : {SCase{u"0", true}, SCase{u"1", false}})
    {
        SCOPED_TRACE(std::string("layer UV set ") + static_cast<char>(c.uv[0]));
        Set(layer, u"Uv", c.uv);
        if (!Render(window))
            GTEST_SKIP() << "no display";
        EXPECT_TRUE(IsRed(ColourAt(F32X3{-0.5f, 0, 0})));
        const F32X3 right = ColourAt(F32X3{0.5f, 0, 0});
        EXPECT_EQ(IsRed(right), c.rightRed) << right.x << "," << right.y << "," << right.z;
        EXPECT_EQ(ObjectVertexRenderIsGreen(right), !c.rightRed);
    }
}

TEST_F(ObjectVertexRenderTest, DisplacementMovesVerticesAlongTheirNormalXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,1,4", u"0,0,0");
    // An upright quad from y 0 to 1 whose normals point up: displacement lifts it.
    Make(u"Mesh", u"Post", m_Root,
         {{u"Position", u"(-0.3,0,0),(0.3,0,0),(0.3,1,0),(-0.3,1,0)"},
          {u"Normal", u"(0,1,0),(0,1,0),(0,1,0),(0,1,0)"},
          {u"Index", u"0,1,2,0,2,3"}});
    MakeImage(u"Texture2", u"White", 8, 8, [](uint32_t) { return std::vector<uint8_t>{255, 255, 255, 255}; });
    MakeImage(u"Texture2", u"Grey", 8, 8, [](uint32_t) { return std::vector<uint8_t>{128, 128, 128, 255}; });
    // Opaque and shaded after the prepass: both must lift it alike.
    Make(u"Render:Full", u"Green", m_Root, {{u"Lighting", u"None"}, {u"Color", u"0,1,0"}});
    CNode* post = Make(u"Tx:Render", u"Post", m_Objects, {{u"Mesh", u"../../Post"}, {u"Render", u"../../Green"}});
    struct SCase
    {
        const char16_t* displacement;
        const char16_t* texture;
        float lift;
    };
    // The lift is Displacement x the texture's red; without a texture there is none.
    const SCase cases[] = {
        {u"0", u"../../White", 0.0f},
        {u"1", u"../../White", 1.0f},
        {u"1", u"../../Grey", 0.5f},
        {u"1", u"", 0.0f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "displacement " << static_cast<char>(c.displacement[0]) << ", lift "
                                          << c.lift);
        Set(post, u"Displacement", c.displacement);
        Set(post, u"DisplacementTexture", c.texture);
        if (!RenderScene(window))
            GTEST_SKIP() << "no display";
        EXPECT_TRUE(ObjectVertexRenderIsGreen(ColourAt(F32X3{0, c.lift + 0.1f, 0})));
        EXPECT_TRUE(ObjectVertexRenderIsGreen(ColourAt(F32X3{0, c.lift + 0.9f, 0})));
        EXPECT_EQ(ObjectVertexRenderIsGreen(ColourAt(F32X3{0, c.lift - 0.1f, 0})), false);
        EXPECT_EQ(ObjectVertexRenderIsGreen(ColourAt(F32X3{0, c.lift + 1.1f, 0})), false);
    }
}

TEST_F(ObjectVertexRenderTest, AScaledFrameKeepsItsBordersAtTheirSizeXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,0,5", u"0,0,0");
    // A 4 x 4 texture with borders of one texel: one unit each around an inner square of 1.
    MakeImage(u"Texture2", u"Tile", 4, 4, [](uint32_t) { return std::vector<uint8_t>{255, 255, 255, 255}; });
    Make(u"Mesh:Frame", u"Frame", m_Root, {{u"Texture", u"../Tile"}, {u"CellSize", u"1,1,1,1"}, {u"Padding", u"0.5,0.5"}});
    Make(u"Render:Flat", u"Green", m_Root, {{u"Color", u"0,1,0"}, {u"Side", u"Both"}});
    CNode* frame = Make(u"Tx:Render", u"Frame", m_Objects, {{u"Mesh", u"../../Frame"}, {u"Render", u"../../Green"}});
    struct SCase
    {
        const char16_t* scale;
        float halfWidth;
        float halfHeight;
    };
    // The inner square scales, the borders stay one unit wide: 0.5 x scale + 1 to each side.
    const SCase cases[] = {
        {u"1,1,1", 1.5f, 1.5f},
        {u"3,1,1", 2.5f, 1.5f},
        {u"1,0.5,1", 1.5f, 1.25f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "half width " << c.halfWidth << ", half height " << c.halfHeight);
        Set(frame, u"Scale", c.scale);
        if (!RenderScene(window))
            GTEST_SKIP() << "no display";
        EXPECT_TRUE(ObjectVertexRenderIsGreen(ColourAt(F32X3{c.halfWidth - 0.1f, 0, 0})));
        EXPECT_FALSE(ObjectVertexRenderIsGreen(ColourAt(F32X3{c.halfWidth + 0.1f, 0, 0})));
        EXPECT_TRUE(ObjectVertexRenderIsGreen(ColourAt(F32X3{0, c.halfHeight - 0.1f, 0})));
        EXPECT_FALSE(ObjectVertexRenderIsGreen(ColourAt(F32X3{0, c.halfHeight + 0.1f, 0})));
    }
}

TEST_F(ObjectVertexRenderTest, AScaledFramesBorderCellsKeepTheirSizeAndTexelsXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,0,5", u"0,0,0");
    // Two red texels round a green middle: borders of two units around an inner square of 1.
    CNode* tile = MakeImage(u"Texture2", u"Tile", 8, 8, [](uint32_t c) {
        return c < 2 || c > 5 ? std::vector<uint8_t>{255, 0, 0, 255} : std::vector<uint8_t>{0, 255, 0, 255};
    });
    Set(tile, u"Wrap", u"ClampEdge");
    Make(u"Mesh:Frame", u"Frame", m_Root,
         {{u"Texture", u"../Tile"}, {u"CellSize", u"2,2,2,2"}, {u"Padding", u"0.5,0.5"}});
    Make(u"Render:Full", u"Painted", m_Root,
         {{u"Lighting", u"None"}, {u"Side", u"Both"}, {u"ColorOpacityTexture", u"../Tile"}});
    CNode* frame = Make(u"Tx:Render", u"Frame", m_Objects, {{u"Mesh", u"../../Frame"}, {u"Render", u"../../Painted"}});
    for (const float sx : {1.0f, 3.0f})
    {
        SCOPED_TRACE(::testing::Message() << "scale " << sx << " x 1");
        Set(frame, u"Scale", sx == 1.0f ? u"1,1,1" : u"3,1,1");
        if (!RenderScene(window))
            GTEST_SKIP() << "no display";
        // The inner cell spans 0.5 x the scale to each side; each border cell two units beyond.
        const float inner = 0.5f * sx;
        auto at = [&](float x, float y) {
            const F32X3 c = ColourAt(F32X3{x, y, 0});
            return ::testing::Message() << "at " << x << "," << y << ": " << c.x << "," << c.y << "," << c.z;
        };
        for (const float side : {-1.0f, 1.0f})
        {
            EXPECT_TRUE(IsRed(ColourAt(F32X3{side * (inner + 1.0f), 0, 0}))) << at(side * (inner + 1.0f), 0);
            EXPECT_TRUE(IsRed(ColourAt(F32X3{side * (inner + 1.75f), 0, 0}))) << at(side * (inner + 1.75f), 0);
            EXPECT_FALSE(IsRed(ColourAt(F32X3{side * (inner + 2.3f), 0, 0}))) << at(side * (inner + 2.3f), 0);
            EXPECT_TRUE(ObjectVertexRenderIsGreen(ColourAt(F32X3{side * inner * 0.6f, 0, 0})))
                << at(side * inner * 0.6f, 0);
            // Along y the frame is not scaled: the same two units of border above and below (the
            // texture's columns alone change colour, so they show the inner cell's green).
            EXPECT_TRUE(ObjectVertexRenderIsGreen(ColourAt(F32X3{0, side * 2.25f, 0}))) << at(0, side * 2.25f);
            EXPECT_FALSE(ObjectVertexRenderIsGreen(ColourAt(F32X3{0, side * 2.8f, 0}))) << at(0, side * 2.8f);
        }
    }
}

TEST_F(ObjectVertexRenderTest, TheTangentSpaceViewShowsTheMeshsTangentsXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,2,0", u"-90,0,0");
    CNode* layer = FindNodeFrom(CName(u"Scene"), false, m_Root).As<CNode>();
    ASSERT_NE(layer, nullptr);
    Set(layer, u"Test", u"TangentSpace");
    Make(u"Render:Full", u"Plain", m_Root, {{u"Lighting", u"None"}});
    CNode* mesh = Make(u"Mesh", u"Square", m_Root,
                       {{u"Position", u"(-1,0,1),(1,0,1),(1,0,-1),(-1,0,-1)"},
                        {u"Normal", u"(0,1,0),(0,1,0),(0,1,0),(0,1,0)"},
                        {u"Index", u"0,1,2,0,2,3"}});
    CNode* floor = Make(u"Tx:Render", u"Floor", m_Objects, {{u"Mesh", u"../../Square"}, {u"Render", u"../../Plain"}});
    struct SCase
    {
        const char16_t* uv;
        const char16_t* tangents;
        F32X3 colour; // the world tangent, -1 .. 1 as 0 .. 1
    };
    const SCase cases[] = {
        {u"(0,0),(1,0),(1,1),(0,1)", u"true", {1.0f, 0.5f, 0.5f}},  // u along +x
        {u"(0,0),(0,1),(1,1),(1,0)", u"true", {0.5f, 0.5f, 0.0f}},  // u along -z
        {u"(0,0),(0,1),(1,1),(1,0)", u"false", {1.0f, 0.5f, 0.5f}}, // no tangents: the constant +x
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "tangents " << (c.tangents[0] == u't' ? "on" : "off") << ", uv "
                                          << std::string(c.uv, c.uv + std::char_traits<char16_t>::length(c.uv)));
        Set(mesh, u"UV", c.uv);
        Set(mesh, u"TangentSpace", c.tangents);
        if (!RenderScene(window))
            GTEST_SKIP() << "no display";
        const F32X3 colour = ColourAt(F32X3{0.3f, 0, 0.2f});
        EXPECT_NEAR(colour.x, c.colour.x, 0.05f);
        EXPECT_NEAR(colour.y, c.colour.y, 0.05f);
        EXPECT_NEAR(colour.z, c.colour.z, 0.05f);
    }
    // An instance turned a quarter round y turns the tangent from x onto the z axis.
    Set(mesh, u"UV", u"(0,0),(1,0),(1,1),(0,1)");
    Set(mesh, u"TangentSpace", u"true");
    Make(u"Instancer:Instance", u"Flock", m_Root, {});
    CNode* turned = Make(u"Tx", u"Turned", m_Root, {{u"Angle", u"0,90,0"}});
    Make(u"Instance", u"Instance", turned->GetHandle(), {{u"Instancer", u"../../Flock"}});
    Set(floor, u"Instancer", u"../../Flock");
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    const F32X3 colour = ColourAt(F32X3{0.3f, 0, 0.2f});
    EXPECT_NEAR(colour.x, 0.5f, 0.05f);
    EXPECT_NEAR(colour.y, 0.5f, 0.05f);
    EXPECT_NEAR(std::fabs(colour.z - 0.5f), 0.5f, 0.05f);
}

TEST_F(ObjectVertexRenderTest, ADenseGroundLaidOnRoughHeightsIsShadedEverywhereThePrepassDrewItXvfb)
{
    ASSERT_TRUE(m_Started);
    // The prepass and the shading pass must lift every vertex alike, or the shading pass's equal
    // depth test drops pixels and the background shows through the ground.
    CWindow* window = MakeWindow(u"0,6,10", u"-30,0,0");
    MakeImage(u"Texture2", u"Rough", 64, 64, [](uint32_t c) {
        return std::vector<uint8_t>{static_cast<uint8_t>((c * 97u + (c * c) % 53u) & 255u), 0, 0, 255};
    });
    Make(u"Shape:Heightmap", u"Land", m_Root, {{u"Texture", u"../Rough"}, {u"Size", u"20,20"}, {u"Height", u"1.5"}});
    Make(u"Mesh:Primitive", u"Grid", m_Root, {{u"Type", u"PlaneH"}, {u"Size", u"20,20,0"}, {u"Resolution", u"96,96,1"}});
    Make(u"Render:Full", u"Lit", m_Root, {{u"Lighting", u"None"}, {u"Color", u"1,1,1"}});
    Make(u"Tx:Render", u"Ground", m_Objects,
         {{u"Mesh", u"../../Grid"}, {u"Render", u"../../Lit"}, {u"Position", u"0,0,0"}, {u"Heightmap", u"../../Land"}});
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    // The lower half of the frame looks down onto the ground alone.
    int holes = 0;
    for (int y = 0; y < m_Side / 2; ++y)
        for (int x = 0; x < m_Side; ++x)
        {
            const float* t = &m_Texels[(static_cast<size_t>(y) * m_Side + x) * 4];
            holes += t[0] < 0.5f ? 1 : 0;
        }
    EXPECT_EQ(holes, 0);
}

TEST_F(ObjectVertexRenderTest, ALitObjectAtInfinityStandsBehindEverythingXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,1,5", u"0,0,0");
    Make(u"Mesh", u"Quad", m_Root,
         {{u"Position", u"(-1,-1,0),(1,-1,0),(1,1,0),(-1,1,0)"},
          {u"Normal", u"(0,0,1),(0,0,1),(0,0,1),(0,0,1)"},
          {u"Index", u"0,1,2,0,2,3"}});
    Make(u"Render:Flat", u"Green", m_Root, {{u"Color", u"0,1,0"}, {u"ZWrite", u"true"}});
    Make(u"Render:Full", u"Red", m_Root, {{u"Lighting", u"None"}, {u"Color", u"1,0,0"}});
    Make(u"Tx:Render", u"Wall", m_Objects, {{u"Mesh", u"../../Quad"}, {u"Render", u"../../Green"}, {u"Position", u"0,1,0"}});
    // Kept round the camera (its own place dropped) and seen with the camera's turn alone: two
    // units ahead, filling the view, yet drawn at the far end of the depth range, through the
    // prepass and the shading pass alike.
    Make(u"Mesh", u"Ahead", m_Root,
         {{u"Position", u"(-2,-2,-2),(2,-2,-2),(2,2,-2),(-2,2,-2)"},
          {u"Normal", u"(0,0,1),(0,0,1),(0,0,1),(0,0,1)"},
          {u"Index", u"0,1,2,0,2,3"}});
    Make(u"Tx:Render", u"Body", m_Objects, {{u"Mesh", u"../../Ahead"}, {u"Render", u"../../Red"}, {u"ZInfinite", u"1"}});
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    EXPECT_TRUE(ObjectVertexRenderIsGreen(ColourAt(F32X3{0, 1, 0}))) << "the wall five units off stands before it";
    const F32X3 beside = ColourAt(F32X3{2, 3, 0});
    EXPECT_TRUE(IsRed(beside)) << "beside the wall it shows: " << beside.x << "," << beside.y << "," << beside.z;
}

TEST_F(ObjectVertexRenderTest, APulledObjectDrawsOverWhatStandsLessThanItsPullInFrontAtItsOwnPixelsXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,1,5", u"0,0,0");
    Make(u"Mesh", u"Quad", m_Root,
         {{u"Position", u"(-2,-2,0),(2,-2,0),(2,2,0),(-2,2,0)"},
          {u"Normal", u"(0,0,1),(0,0,1),(0,0,1),(0,0,1)"},
          {u"Index", u"0,1,2,0,2,3"}});
    Make(u"Mesh", u"Tile", m_Root,
         {{u"Position", u"(-0.4,-0.4,0),(0.4,-0.4,0),(0.4,0.4,0),(-0.4,0.4,0)"},
          {u"Normal", u"(0,0,1),(0,0,1),(0,0,1),(0,0,1)"},
          {u"Index", u"0,1,2,0,2,3"}});
    Make(u"Render:Flat", u"Green", m_Root, {{u"Color", u"0,1,0"}, {u"ZWrite", u"true"}});
    Make(u"Render:Flat", u"Red", m_Root, {{u"Color", u"1,0,0"}, {u"ZWrite", u"false"}});
    Make(u"Tx:Render", u"Wall", m_Objects, {{u"Mesh", u"../../Quad"}, {u"Render", u"../../Green"}, {u"Position", u"0,1,0"}});
    // Three marks behind the wall: 0.3 behind it pulled 0.5, 1.5 behind pulled 0.5, and 0.3
    // behind without a pull. Only the first comes through, and only where it lies itself.
    Make(u"Tx:Render", u"Near", m_Objects,
         {{u"Mesh", u"../../Tile"}, {u"Render", u"../../Red"}, {u"Position", u"-1,1,-0.3"}, {u"DepthPull", u"0.5"}});
    Make(u"Tx:Render", u"Far", m_Objects,
         {{u"Mesh", u"../../Tile"}, {u"Render", u"../../Red"}, {u"Position", u"1,1,-1.5"}, {u"DepthPull", u"0.5"}});
    Make(u"Tx:Render", u"Plain", m_Objects,
         {{u"Mesh", u"../../Tile"}, {u"Render", u"../../Red"}, {u"Position", u"1,2.2,-0.3"}});
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    const F32X3 near = ColourAt(F32X3{-1, 1, -0.3f});
    EXPECT_TRUE(IsRed(near)) << "the near mark is hidden: " << near.x << "," << near.y << "," << near.z;
    EXPECT_TRUE(IsRed(ColourAt(F32X3{-1, 1.2f, -0.3f}))) << "the near mark shrank";
    EXPECT_TRUE(ObjectVertexRenderIsGreen(ColourAt(F32X3{-1, 1.6f, -0.3f}))) << "the near mark spread past its edge";
    EXPECT_TRUE(ObjectVertexRenderIsGreen(ColourAt(F32X3{1, 1, -1.5f}))) << "the far mark came through";
    EXPECT_TRUE(ObjectVertexRenderIsGreen(ColourAt(F32X3{1, 2.2f, -0.3f}))) << "the mark without a pull came through";
}

TEST_F(ObjectVertexRenderTest, ASplitObjectShowsAndShadowsOnlyItsPartInRangeXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeShadowedLand();
    ASSERT_NE(window, nullptr);
    MakeSquare(u"Square");
    auto* square = FindNodeFrom(CName(u"Square"), false, m_Root).As<CMesh>();
    ASSERT_NE(square, nullptr);
    // The split value (the colours' alpha) runs from 0 on the left edge (x -1) to 1 on the right.
    square->ColorOpacityProperty().Set({U8X4{255, 255, 255, 0}, U8X4{255, 255, 255, 255}, U8X4{255, 255, 255, 255},
                                        U8X4{255, 255, 255, 0}});
    Make(u"Render:Full", u"Lit", m_Root, {{u"Lighting", u"Diffuse"}, {u"Color", u"1,1,1"}});
    // Opaque: drawn in the prepass, then shaded with an equal depth test.
    Make(u"Render:Full", u"Green", m_Root, {{u"Lighting", u"None"}, {u"Color", u"0,1,0"}});
    Make(u"Tx:Render", u"Ground", m_Objects, {{u"Mesh", u"../../Land"}, {u"Render", u"../../Lit"}});
    CNode* board = Make(u"Tx:Render", u"Board", m_Objects,
                        {{u"Mesh", u"../../Square"}, {u"Render", u"../../Green"}, {u"Position", u"0,1,0"}});
    struct SCase
    {
        const char16_t* mode;
        const char16_t* range;
        float kept; // the side of x the board keeps
    };
    const SCase cases[] = {
        {u"ColorVSplit", u"0.5,1", 1.0f},
        {u"ColorVSplit", u"0,0.5", -1.0f},
        // Wind meshes bend by their red; their alpha still splits them.
        {u"WindVSplit", u"0,0.5", -1.0f},
    };
    for (const SCase& c : cases)
    {
        const std::u16string label = std::u16string(c.mode) + u" " + c.range;
        SCOPED_TRACE(std::string(label.begin(), label.end()));
        square->ModeRGBAProperty().SetFromString(c.mode);
        Set(board, u"VertexRange", c.range);
        if (!Render(window))
            GTEST_SKIP() << "no display";
        // Every pixel of the kept part is shaded: none the prepass drew is dropped.
        for (int i = 1; i <= 9; ++i)
            for (float z : {-0.6f, 0.0f, 0.6f})
            {
                const F32X3 kept = ColourAt(F32X3{c.kept * 0.1f * static_cast<float>(i), 1, z});
                EXPECT_TRUE(ObjectVertexRenderIsGreen(kept))
                    << i << "," << z << ": " << kept.x << "," << kept.y << "," << kept.z;
            }
        // Through the cut part the lit ground shows: the prepass cut it too.
        const F32X3 through = ColourAt(F32X3{-c.kept * 0.5f, 0, 0.5f});
        EXPECT_GT(through.x, 0.5f) << "ground through the cut part: " << through.x << "," << through.y;
        EXPECT_FALSE(ObjectVertexRenderIsGreen(through));
        // Its shadow follows the cut: only the kept part darkens the ground.
        EXPECT_LT(ColourAt(F32X3{c.kept * 0.5f, 0, -1.8f}).x, 0.15f) << "the kept part's shadow";
        EXPECT_GT(ColourAt(F32X3{-c.kept * 0.5f, 0, -1.8f}).x, 0.5f) << "no shadow of the cut part";
    }
}

TEST_F(ObjectVertexRenderTest, AMaterialsMaskTextureMasksItsLayersOnTheUvSetItNamesXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,2,0", u"-90,0,0");
    // UV set 0 holds one point in the mask's white half; set 1 runs across the square, u along x.
    MakeSquare(u"Square", u"(0.25,0.5),(0.25,0.5),(0.25,0.5),(0.25,0.5),(0,0),(1,0),(1,1),(0,1)");
    MakeImage(u"Texture2", u"HalfWhite", 8, 8, [](uint32_t c) {
        return c < 4 ? std::vector<uint8_t>{255, 255, 255, 255} : std::vector<uint8_t>{0, 0, 0, 255};
    });
    Make(u"Material:Render", u"Red", m_Root, {{u"Color", u"1,0,0"}});
    CNode* ground = Make(u"Render:Full", u"Ground", m_Root,
                         {{u"Lighting", u"None"}, {u"Color", u"0,0,1"}, {u"Material", u"'../Red'"},
                          {u"MaskTexture", u"../HalfWhite"}});
    Make(u"Tx:Render", u"Floor", m_Objects, {{u"Mesh", u"../../Square"}, {u"Render", u"../../Ground"}});
    struct SCase
    {
        const char16_t* uvMask;
        const char16_t* invert;
        const char16_t* mode;
        bool leftRed;
        bool rightRed;
    };
    const SCase cases[] = {
        {u"1", u"false", u"Mult", true, false},
        {u"0", u"false", u"Mult", true, true},
        {u"1", u"true", u"Mult", false, true},
        // Added to the layer's full mask it masks nothing; taken from it, it keeps the black half.
        {u"1", u"false", u"Add", true, true},
        {u"1", u"false", u"Substract", false, true},
    };
    for (const SCase& c : cases)
    {
        const std::u16string label = std::u16string(u"UvMask ") + c.uvMask + u" invert " + c.invert + u" " + c.mode;
        SCOPED_TRACE(std::string(label.begin(), label.end()));
        Set(ground, u"UvMask", c.uvMask);
        Set(ground, u"MaskTextureInvert", c.invert);
        Set(ground, u"MaskTextureMode", c.mode);
        if (!Render(window))
            GTEST_SKIP() << "no display";
        for (const auto& [x, red] : {std::pair{-0.5f, c.leftRed}, std::pair{0.5f, c.rightRed}})
        {
            const F32X3 colour = ColourAt(F32X3{x, 0, 0});
            const bool blue = colour.z > 0.9f && colour.x < 0.1f && colour.y < 0.1f;
            EXPECT_EQ(IsRed(colour), red) << x << ": " << colour.x << "," << colour.y << "," << colour.z;
            EXPECT_EQ(blue, !red) << x;
        }
    }
}

TEST_F(ObjectVertexRenderTest, AMaterialsMaskLimitCutsTheSameHolesInEveryStageXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeShadowedLand();
    ASSERT_NE(window, nullptr);
    MakeSquare(u"Square");
    // White on the left half of the board (u below 0.5, x below 0), black on the right.
    MakeImage(u"Texture2", u"HalfWhite", 8, 8, [](uint32_t c) {
        return c < 4 ? std::vector<uint8_t>{255, 255, 255, 255} : std::vector<uint8_t>{0, 0, 0, 255};
    });
    Make(u"Render:Full", u"Lit", m_Root, {{u"Lighting", u"Diffuse"}, {u"Color", u"1,1,1"}});
    // Opaque: drawn in the prepass, then shaded with an equal depth test.
    CNode* full = Make(u"Render:Full", u"Green", m_Root,
                       {{u"Lighting", u"None"}, {u"Color", u"0,1,0"}, {u"MaskTexture", u"../HalfWhite"}});
    CNode* flat = Make(u"Render:Flat", u"FlatGreen", m_Root,
                       {{u"Color", u"0,1,0"}, {u"ZWrite", u"true"}, {u"MaskTexture", u"../HalfWhite"}});
    // The world map's material: drawn in the prepass; blended, so only its own pixel stage cuts
    // what the shading pass shows; with a land texture, which takes the mask texture's unit.
    CNode* map =
        Make(u"Render:QZNewMap", u"MapGreen", m_Root, {{u"Color", u"0,1,0"}, {u"MaskTexture", u"../HalfWhite"}});
    CNode* blendedMap = Make(u"Render:QZNewMap", u"BlendedMapGreen", m_Root,
                             {{u"Color", u"0,1,0"}, {u"Blend", u"Alpha"}, {u"MaskTexture", u"../HalfWhite"}});
    CNode* landMap = Make(u"Render:QZNewMap", u"LandMapGreen", m_Root,
                          {{u"Color", u"0,1,0"}, {u"MaskTexture", u"../HalfWhite"}, {u"TexLand", u"../HalfWhite"}});
    Make(u"Tx:Render", u"Ground", m_Objects, {{u"Mesh", u"../../Land"}, {u"Render", u"../../Lit"}});
    CNode* board = Make(u"Tx:Render", u"Board", m_Objects, {{u"Mesh", u"../../Square"}, {u"Position", u"0,1,0"}});
    struct SCase
    {
        const char16_t* render;
        const char16_t* limit;
        const char16_t* invert;
        const char16_t* factor; // the object's, times the material's 1
        bool keepLeft;
        bool keepRight;
    };
    const SCase cases[] = {
        {u"../../Green", u"0.5,0", u"false", u"1", true, false},
        {u"../../Green", u"0.5,0", u"true", u"1", false, true},
        {u"../../FlatGreen", u"0.5,0", u"false", u"1", true, false},
        // The white half times 0.4 lies below the limit as well.
        {u"../../Green", u"0.5,0", u"false", u"0.4", false, false},
        // A limit of 0 is no limit, even with a band above it.
        {u"../../Green", u"0,0.5", u"false", u"1", true, true},
        {u"../../MapGreen", u"0.5,0", u"false", u"1", true, false},
        {u"../../BlendedMapGreen", u"0.5,0", u"false", u"1", true, false},
        // No stage of a map with land reads the mask texture: its own mask and factors decide.
        {u"../../LandMapGreen", u"0.5,0", u"false", u"1", true, true},
        {u"../../LandMapGreen", u"0.5,0", u"false", u"0.4", false, false},
    };
    for (const SCase& c : cases)
    {
        const std::u16string label = std::u16string(c.render) + u" limit " + c.limit + u" invert " + c.invert +
                                     u" factor " + c.factor;
        SCOPED_TRACE(std::string(label.begin(), label.end()));
        for (CNode* material : {full, flat, map, blendedMap, landMap})
        {
            Set(material, u"MaskLimit", c.limit);
            Set(material, u"MaskTextureInvert", c.invert);
        }
        Set(board, u"Render", c.render);
        Set(board, u"MaskFactor", c.factor);
        if (!Render(window))
            GTEST_SKIP() << "no display";
        for (const auto& [side, kept] : {std::pair{-1.0f, c.keepLeft}, std::pair{1.0f, c.keepRight}})
        {
            if (kept)
            {
                // Every pixel of the kept half is shaded: none the prepass drew is dropped.
                for (int i = 1; i <= 9; ++i)
                    for (float z : {-0.6f, 0.0f, 0.6f})
                    {
                        const F32X3 at = ColourAt(F32X3{side * 0.1f * static_cast<float>(i), 1, z});
                        EXPECT_TRUE(ObjectVertexRenderIsGreen(at))
                            << side << " " << i << "," << z << ": " << at.x << "," << at.y;
                    }
                EXPECT_LT(ColourAt(F32X3{side * 0.5f, 0, -1.8f}).x, 0.15f) << side << ": the kept half's shadow";
            }
            else
            {
                // Through the cut half the lit ground shows (the prepass cut it too), unshadowed by it.
                const F32X3 through = ColourAt(F32X3{side * 0.5f, 0, 0.5f});
                EXPECT_GT(through.x, 0.5f) << side << ": ground through the cut half: " << through.x << "," << through.y;
                EXPECT_GT(ColourAt(F32X3{side * 0.5f, 0, -1.8f}).x, 0.5f) << side << ": no shadow of the cut half";
            }
        }
    }
}

TEST_F(ObjectVertexRenderTest, ADistanceFieldMaskCutsACleanCircleXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeWindow(u"0,2,0", u"-90,0,0");
    MakeSquare(u"Square");
    // A circle's distance field: 0.5 on a ring 10 texels from the middle of 32, rising inwards and
    // falling outwards by 1 over 16 texels. Read as a plain mask, a limit of 0.9 keeps only the
    // middle; as a distance field, the whole circle with a sharp edge.
    constexpr uint32_t kSide = 32;
    CNode* field = Make(u"Texture2", u"Circle", m_Root, {{u"Size", u"32,32"}, {u"PixelFormat", u"RGBA8"}});
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x)
        {
            const float dx = static_cast<float>(x) + 0.5f - 16.0f;
            const float dy = static_cast<float>(y) + 0.5f - 16.0f;
            const float value = std::clamp(0.5f + (10.0f - std::sqrt(dx * dx + dy * dy)) / 16.0f, 0.0f, 1.0f);
            const auto v = static_cast<uint8_t>(value * 255.0f + 0.5f);
            pixels.insert(pixels.end(), {v, v, v, 255});
        }
    static_cast<CTexture2*>(field)->BufferProperty().Set(pixels);
    CNode* material = Make(u"Render:Full", u"Green", m_Root,
                           {{u"Lighting", u"None"}, {u"Color", u"0,1,0"}, {u"MaskTexture", u"../Circle"},
                            {u"MaskLimit", u"0.9,0"}});
    Make(u"Tx:Render", u"Disc", m_Objects, {{u"Mesh", u"../../Square"}, {u"Render", u"../../Green"}});
    // The ring lies 10 / 16 = 0.625 units from the middle of the 2 x 2 square.
    struct SCase
    {
        const char16_t* field;
        bool keptAtHalf; // 0.5 units out: inside the ring, but where the raw field is below 0.9
    };
    const SCase cases[] = {{u"0.01", true}, {u"0", false}};
    for (const SCase& c : cases)
    {
        const std::u16string label = std::u16string(u"MaskDistanceField ") + c.field;
        SCOPED_TRACE(std::string(label.begin(), label.end()));
        Set(material, u"MaskDistanceField", c.field);
        if (!Render(window))
            GTEST_SKIP() << "no display";
        EXPECT_TRUE(ObjectVertexRenderIsGreen(ColourAt(F32X3{0, 0, 0}))) << "the middle";
        for (int k = 0; k < 16; ++k)
        {
            const float a = 6.2831853f * static_cast<float>(k) / 16.0f;
            const F32X3 inside = ColourAt(F32X3{0.5f * std::cos(a), 0, 0.5f * std::sin(a)});
            const F32X3 outside = ColourAt(F32X3{0.75f * std::cos(a), 0, 0.75f * std::sin(a)});
            EXPECT_EQ(ObjectVertexRenderIsGreen(inside), c.keptAtHalf)
                << k << ": " << inside.x << "," << inside.y << "," << inside.z;
            // Cut outright: nothing of the surface's colour is left outside the ring.
            EXPECT_LT(outside.y, 0.05f) << k;
        }
    }
}
