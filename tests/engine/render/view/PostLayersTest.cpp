// Post-effect, mask and outline layers on real frames of a window under Xvfb, built node by
// node with the engine started over the source tree's data: colour balance, outlines from the
// screen-id buffer, a stencil mask over a later layer, the Kawase and Gauss blurs, tone mapping,
// FXAA and TAA; and the rules of their define lists and work-group counts.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/TexturePasses.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Material.h"
#include "engine/render/shape/ShapeSpline.h"
#include "engine/render/view/LayerAA.h"
#include "engine/render/view/LayerBlur.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/view/LayerColorCorrection.h"
#include "engine/render/view/LayerDOF.h"
#include "engine/render/view/LayerLens.h"
#include "engine/render/view/LayerMask.h"
#include "engine/render/view/LayerOutline.h"
#include "engine/render/view/LayerShaft.h"
#include "engine/render/view/LayerSplineTest.h"
#include "engine/render/view/PostPass.h"
#include "platform/Thread.h"
#include "tests/support/EngineSceneTest.h"
#include "tests/support/GlHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace
{
// Builds small scenes out of engine nodes, renders them through a 64 x 64 window and checks either
// the presented bytes or the float colour target. A frame test makes its scene and layers, then
// the window with MakeWindow, then calls Present, which skips the test where there is no display.
// Layers run in the order of the window's Layer text, so a layer that supplies input stands before
// the one that uses it. g_Fill is shared state: a test sets it before presenting, the fill layer
// calls it on later window renders, and the fixture clears it around each test. Other tests check
// define lists, group counts and kernels without reading pixels. This side length fixes the window
// size, the uploaded images and the indexing of what is read back.
constexpr int kPostLayersSide = 64;

/// What the fill layer writes: a function of the view.
std::function<void(CViewBase&)> g_Fill;

/// A layer standing in for the parts of a frame the test sets by hand (a colour pattern, the
/// prepass's screen ids).
class CFillLayer : public CLayerPost
{
public:
    explicit CFillLayer(const char16_t* name) : CLayerPost(name) {}
    bool Render(const CHandle& view) override
    {
        // With no fill set the layer leaves the frame alone and still reports success. The view
        // must be a CViewBase, because the result of the cast is dereferenced directly.
        if (g_Fill)
            g_Fill(*dynamic_cast<CViewBase*>(view.Get()));
        return true;
    }
};

/// RGBA floats of a 64 x 64 image, every pixel the colour.
std::vector<float> Image(SRgba colour)
{
    // Four floats a pixel, rows one after another: 64 * 64 * 4 = 16384 values, the layout the
    // uploads as RGBA32F expect.
    std::vector<float> pixels(kPostLayersSide * kPostLayersSide * 4);
    for (size_t i = 0; i < pixels.size(); i += 4)
    {
        pixels[i] = colour.r;
        pixels[i + 1] = colour.g;
        pixels[i + 2] = colour.b;
        pixels[i + 3] = colour.a;
    }
    return pixels;
}

// Overwrites one pixel of an Image. Pixel (32, 32) starts at float (32 * 64 + 32) * 4 = 8320.
// Nothing checks the range, so x and y must stay within 0..63.
void Put(std::vector<float>& pixels, int x, int y, SRgba colour)
{
    float* p = &pixels[(static_cast<size_t>(y) * kPostLayersSide + x) * 4];
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
    p[3] = colour.a;
}

// Adds to the scene fixture a registered fill layer, a standard quad, material, camera and window,
// and the step that presents a frame. The tests name nodes by relative paths such as '../Scene',
// so the nodes they link have to be made directly under m_Root.
class PostLayersTest : public CEngineSceneTest
{
protected:
    void SetUp() override
    {
        CEngineSceneTest::SetUp();
        // Registering the type by name lets tests create the fill layer through Make and list it
        // in a window like an engine layer.
        RegisterNodeType(
            u"Layer:TestFill", u"", [](const char16_t* name) -> CNode* { return new CFillLayer(name); }, true)
            .Release();
        g_Fill = nullptr;
    }
    void TearDown() override
    {
        // Cleared before the base class tears down, so a window render during the teardown would
        // not run this test's fill.
        g_Fill = nullptr;
        CEngineSceneTest::TearDown();
    }


    /// A square from -1 to 1 at z, scaled, in a set of its own.
    void MakeQuad(const char16_t* set, const char16_t* z, const char16_t* scale, const char16_t* color)
    {
        // The quad is a child of the set, so its links climb two levels, past the set, to m_Root.
        // The mesh and material they name are made by MakeWindow, which the tests call afterwards;
        // until then the links name nodes that do not exist. Despite its name, z takes a whole
        // position such as "0,0,-1".
        CNode* holder = Make(u"Set", set, m_Root, {{u"NodeType", u"Tx:Render"}});
        Make(u"Tx:Render", u"Quad", holder->GetHandle(),
             {{u"Mesh", u"../../Quad"},
              {u"Render", u"../../Solid"},
              {u"Position", z},
              {u"Scale", scale},
              {u"Color", color}});
    }

    // Makes the shared nodes Quad, Solid and Eye along with the window, so a test calls it once.
    // The layers text is a list of quoted paths as seen from the window, and extra sets further
    // window properties, such as ScreenId, as text.
    CWindow* MakeWindow(const char16_t* layers,
                        std::initializer_list<std::pair<const char16_t*, const char16_t*>> extra = {})
    {
        // Two triangles share the diagonal from corner 0 to corner 2 and cover the square from -1
        // to 1 in the plane z = 0.
        Make(u"Mesh", u"Quad", m_Root,
             {{u"Position", u"(-1,-1,0),(1,-1,0),(1,1,0),(-1,1,0)"}, {u"Index", u"0,1,2,0,2,3"}});
        Make(u"Render:Flat", u"Solid", m_Root, {{u"ZWrite", u"true"}});
        // At 90 degrees the view reaches as far to each side as the distance ahead. A quad of
        // half-size 1 at distance 2 therefore covers half the view, 32 of 64 pixels or 16..47, and
        // one scaled by 2 at distance 1 overfills it. The pixel ranges in the tests come from
        // this.
        Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Fov", u"90"}});
        CNode* window = Make(u"Window", u"Window", m_Root,
                             {{u"Size", u"64,64"},
                              {u"Mode", u"Desktop"},
                              {u"Gamma", u"1.0"},
                              {u"Camera3", u"../Eye"},
                              {u"Layer", layers}});
        for (const auto& [property, text] : extra)
            window->GetProperty(property).As<CProperty>()->SetFromString(text);
        return static_cast<CWindow*>(window);
    }

    /// Runs frames until the window exists and renders it once more; false without a display.
    bool Present(CWindow* window, std::vector<uint8_t>& pixels)
    {
        // The engine frames come before the handle is looked at, since the window is made while
        // they run.
        for (int frame = 0; frame < 3; ++frame)
            EngineFrame();
        if (!IsRenderDeviceRunning() || window->GetWindowHandle() == nullptr)
            return false;
        // The back buffer is read straight after this render, so the bytes belong to the frame
        // just drawn. On the early return pixels stays as the caller passed it.
        window->Render(0);
        ReadBackBufferRGBA8(pixels, kPostLayersSide, kPostLayersSide);
        return true;
    }

};

// Reads level 0 of the window's colour target as floats, which shows values that the 8-bit back
// buffer would round. The target has to exist, so a test calls this after Present has succeeded.
std::vector<float> ReadColorTarget(CWindow& window)
{
    std::vector<float> texels(kPostLayersSide * kPostLayersSide * 4);
    ReadTextureLevel(window.GetColorTarget()->Id(), 0, texels.data(), kPixelFormatRGBA32F);
    return texels;
}

// Points into the vector passed in. A temporary will do only if the value is read within the same
// expression, as the Kawase test does at its end.
const float* At(const std::vector<float>& texels, int x, int y)
{
    return &texels[(static_cast<size_t>(y) * kPostLayersSide + x) * 4];
}

// The same indexing for presented bytes. Row 0 is the bottom row of the window, so a larger y is
// higher up.
const uint8_t* At(const std::vector<uint8_t>& pixels, int x, int y)
{
    return &pixels[(static_cast<size_t>(y) * kPostLayersSide + x) * 4];
}

// Copies the entries into strings, so that a comparison goes by content and by order.
std::vector<std::u16string> PostLayersTexts(const DefineList& list)
{
    return std::vector<std::u16string>(list.begin(), list.end());
}
} // namespace

TEST_F(PostLayersTest, ZeroSaturationTurnsARedQuadGreyXvfb)
{
    ASSERT_TRUE(m_Started);
    // Scaled by 2 at distance 1 the quad reaches past the view on all sides, so the two points
    // near the corners are red before grading, like the middle.
    MakeQuad(u"Objects", u"0,0,-1", u"2,2,1", u"1,0,0");
    Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects'"}});
    // The second number is the saturation; the other three stay at 1 so that nothing else changes
    // the colour.
    Make(u"Layer:ColorCorrection", u"Grade", m_Root, {{u"BalanceHSVC", u"1,0,1,1"}});
    CWindow* window = MakeWindow(u"'../Scene','../Grade'");
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    for (auto [x, y] : {std::pair{32, 32}, std::pair{5, 60}, std::pair{60, 3}})
    {
        const uint8_t* p = At(pixels, x, y);
        // Grey means equal channels; the tolerance of 2 leaves room for rounding to bytes.
        EXPECT_LE(std::abs(p[0] - p[1]), 2) << x << "," << y;
        EXPECT_LE(std::abs(p[0] - p[2]), 2) << x << "," << y;
        // The two bounds rule out results that would pass or nearly pass for grey by accident: a
        // black pixel, and a red channel left at 255.
        EXPECT_GT(p[0], 20) << "grey, not black";
        EXPECT_LT(p[0], 250) << "grey, not the red channel kept";
    }
}

TEST_F(PostLayersTest, ColourCorrectionDefinesFollowTheSwitchesInOrder)
{
    ASSERT_TRUE(m_Started);
    auto* grade = static_cast<CLayerColorCorrection*>(Make(u"Layer:ColorCorrection", u"Grade", m_Root, {}));
    ASSERT_NE(grade, nullptr);
    // The layer accepts a null view and still works out its defines, so this part needs no
    // display.
    EXPECT_TRUE(grade->Render(CHandle()));
    EXPECT_TRUE(grade->GetPassDefines().empty()) << "all defaults: nothing";

    struct SCase
    {
        std::vector<std::pair<const char16_t*, const char16_t*>> set;
        std::vector<std::u16string> defines;
    };
    // The defines come in the layer's own order, not in the order the properties are set: the
    // fourth case sets Vignette first, yet COLOR_TEMPERATURE leads. SharpenCorrection is on by
    // default, which is why Sharpen alone yields two defines and the case before it has to switch
    // the correction off.
    const SCase cases[] = {
        {{{u"BalanceHSVC", u"1,1.2,1,1"}}, {u"COLOR_BALANCE"}},
        {{{u"Sharpen", u"0.5"}, {u"SharpenCorrection", u"false"}}, {u"SHARPEN"}},
        {{{u"Sharpen", u"0.5"}}, {u"SHARPEN", u"SHARPEN_CORRECTION"}},
        {{{u"Vignette", u"0.3,0"}, {u"ColorTemperature", u"0.25"}}, {u"COLOR_TEMPERATURE", u"VIGNETTE"}},
        {{{u"OverlayFactor", u"1"}, {u"OverlayTexture", u"/System/Texture/White"}, {u"Vignette", u"0.3,0"}},
         {u"OVERLAY", u"VIGNETTE"}},
    };
    for (const SCase& c : cases)
    {
        CNode* layer = Make(u"Layer:ColorCorrection", u"Case", m_Root, {});
        for (const auto& [property, text] : c.set)
            layer->GetProperty(property).As<CProperty>()->SetFromString(text);
        auto* typed = static_cast<CLayerColorCorrection*>(layer);
        // The list is worked out by Render, so it has to run before GetPassDefines is read.
        typed->Render(CHandle());
        EXPECT_EQ(PostLayersTexts(typed->GetPassDefines()), c.defines);
        // Removing the layer frees the name Case for the next round.
        CHandle handle = layer->GetHandle();
        DeleteNode(handle);
    }
    // Runs only where the white texture exists, since this part changes the state of its node.
    if (GetWhiteTexture() != 0)
    {
        // A disabled overlay leaves the feature off.
        CNode* white = FindNodeFrom(CName(u"/System/Texture/White"), false, GetRootNode()).As<CNode>();
        ASSERT_NE(white, nullptr);
        white->GetProperty(u"State").As<CProperty>()->SetFromString(u"Disabled");
        CNode* layer = Make(u"Layer:ColorCorrection", u"Disabled", m_Root,
                            {{u"OverlayFactor", u"1"}, {u"OverlayTexture", u"/System/Texture/White"}});
        static_cast<CLayerColorCorrection*>(layer)->Render(CHandle());
        EXPECT_TRUE(static_cast<CLayerColorCorrection*>(layer)->GetPassDefines().empty());
        // The node belongs to /System rather than to this test's scene, so its state is put back.
        // The check above is an EXPECT, which lets the test reach this line even when it fails.
        white->GetProperty(u"State").As<CProperty>()->SetFromString(u"Enabled");
    }
    // The three points do not lie on one line: going straight from 3000 at 0.25 to 40000 at 1
    // would give about 27667 at 0.75, not 22500. The mapping has to bend between them.
    EXPECT_FLOAT_EQ(ColorTemperatureKelvin(0.25f), 3000.0f);
    EXPECT_FLOAT_EQ(ColorTemperatureKelvin(0.75f), 22500.0f);
    EXPECT_FLOAT_EQ(ColorTemperatureKelvin(1.0f), 40000.0f);
    // Warm and cold are judged by comparing red (x) with blue (z), not by exact colours.
    F32X3 warm{}, cold{};
    ColorFromTemperature(warm, 3000.0f);
    EXPECT_GT(warm.x, warm.z) << "3000 K is warm";
    ColorFromTemperature(cold, 22500.0f);
    EXPECT_LT(cold.x, cold.z) << "22500 K is cold";
}

TEST_F(PostLayersTest, OutlineOfWidthTwoPaintsTwoPixelsOutsideTheEdgeXvfb)
{
    ASSERT_TRUE(m_Started);
    // The prepass's screen ids, set by hand: object 0 (stored as 1) covers 16..47 square.
    g_Fill = [](CViewBase& view) {
        // One byte a pixel, matching the R8 upload. Zero stands for no object, which is why object
        // 0 is stored as 1.
        std::vector<uint8_t> ids(kPostLayersSide * kPostLayersSide, 0);
        for (int y = 16; y < 48; ++y)
            for (int x = 16; x < 48; ++x)
                ids[static_cast<size_t>(y) * kPostLayersSide + x] = 1;
        UploadTextureLevel(view.GetScreenIdTarget()->Id(), 0, 0, ids.data(), kPixelFormatR8);
    };
    Make(u"Layer:TestFill", u"Ids", m_Root, {});
    Make(u"Layer:Outline", u"Outline", m_Root, {{u"Width", u"2"}, {u"OutlineColor", u"(1,1,0)"}});
    // Ids comes first so that the square is in the buffer when the outline reads it. ScreenId has
    // to be on, because the fill uses the window's screen-id target without checking it.
    CWindow* window = MakeWindow(u"'../Ids','../Outline'", {{u"ScreenId", u"true"}});
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    // The numbers after the two sides are x, y, width and height: 14, 20, 2, 24 means columns 14
    // and 15, the two next to the square's first column 16, over rows 20 to 43. Those rows stay
    // clear of the corners.
    const SRgba yellow{1, 1, 0, 1}, black{0, 0, 0, 1};
    // Left and right of the square along its middle row, and below and above along its column.
    EXPECT_TRUE(PixelsMatch(pixels, kPostLayersSide, kPostLayersSide, 14, 20, 2, 24, yellow, 2)) << "two columns left";
    EXPECT_TRUE(PixelsMatch(pixels, kPostLayersSide, kPostLayersSide, 13, 20, 1, 24, black, 2))
        << "the third left is untouched";
    // The square ends at column 47, so the outline takes 48 and 49 and column 50 must be black
    // again.
    EXPECT_TRUE(PixelsMatch(pixels, kPostLayersSide, kPostLayersSide, 48, 20, 2, 24, yellow, 2)) << "two columns right";
    EXPECT_TRUE(PixelsMatch(pixels, kPostLayersSide, kPostLayersSide, 50, 20, 1, 24, black, 2));
    EXPECT_TRUE(PixelsMatch(pixels, kPostLayersSide, kPostLayersSide, 20, 14, 24, 2, yellow, 2)) << "two rows below";
    EXPECT_TRUE(PixelsMatch(pixels, kPostLayersSide, kPostLayersSide, 20, 13, 24, 1, black, 2));
    EXPECT_TRUE(PixelsMatch(pixels, kPostLayersSide, kPostLayersSide, 16, 16, 32, 32, black, 2)) << "the object itself";
}

TEST_F(PostLayersTest, OutlineNeedsScreenIdsAnHdrTargetAndColoursXvfb)
{
    ASSERT_TRUE(m_Started);
    auto* outline = static_cast<CLayerOutline*>(
        Make(u"Layer:Outline", u"Outline", m_Root, {{u"Width", u"2"}, {u"OutlineColor", u"(1,1,0)"}}));
    CWindow* window = MakeWindow(u"'../Outline'", {{u"ScreenId", u"true"}});
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    // Calls the layer directly with the window as its view, to read its return value and defines
    // apart from a whole window frame.
    EXPECT_TRUE(outline->Render(window->GetHandle()));
    // PREFETCH_SIZE is the group size plus the width on both sides: 16 + 2 * 2 = 20 here, and 16 +
    // 2 * 8 = 32 for width 8 below. The list is compared in order, and the checks for width 8 rely
    // on positions 3 and 4.
    const std::vector<std::u16string> expected = {u"EARLY_TEST",       u"LOD_GROUP 4",        u"GROUP_SIZE 16",
                                                  u"PREFETCH_SIZE 20", u"PREFETCH_DISTRIB 2", u"RADIUS 2",
                                                  u"DATA_COUNT 1"};
    EXPECT_EQ(PostLayersTexts(outline->GetDefines()), expected);
    outline->WidthProperty().SetFromString(u"8");
    EXPECT_TRUE(outline->Render(window->GetHandle()));
    EXPECT_EQ(std::u16string(outline->GetDefines()[3]), u"PREFETCH_SIZE 32");
    EXPECT_EQ(std::u16string(outline->GetDefines()[4]), u"PREFETCH_DISTRIB 4");

    outline->OutlineColorProperty().Set(std::vector<F32X3>{});
    EXPECT_FALSE(outline->Render(window->GetHandle())) << "no colours";
    // The colour is put back so that the next refusal cannot come from the empty list.
    outline->OutlineColorProperty().Set(std::vector<F32X3>{{1, 1, 0}});
    window->HDRProperty().SetFromString(u"false");
    // The window renders once so that switching HDR off reaches its colour target before the layer
    // is asked again.
    window->Render(0);
    EXPECT_FALSE(outline->Render(window->GetHandle())) << "an RGBA8 colour target";
    window->HDRProperty().SetFromString(u"true");
    window->ScreenIdProperty().SetFromString(u"false");
    EXPECT_FALSE(outline->Render(window->GetHandle())) << "no screen ids";
}

TEST_F(PostLayersTest, InvertedMaskKeepsALaterQuadOutsideTheShapeXvfb)
{
    ASSERT_TRUE(m_Started);
    // This green quad fills the whole view, so a pixel that stays black was held back by the mask.
    MakeQuad(u"Objects", u"0,0,-1", u"2,2,1", u"0,1,0");
    // The shape: a square covering the middle half of the view (16..47).
    Make(u"Tx:Mesh", u"Shape", m_Root, {{u"Mesh", u"../Quad"}, {u"Position", u"0,0,-2"}});
    Make(u"Layer:Mask", u"Mask", m_Root, {{u"Tx", u"'../Shape'"}, {u"Camera", u"../Eye"}, {u"Invert", u"true"}});
    Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects'"}});
    // The mask has to stand before the scene, as it limits only what is drawn after it.
    CWindow* window = MakeWindow(u"'../Mask','../Scene'");
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    const SRgba green{0, 1, 0, 1}, black{0, 0, 0, 1};
    // The shape covers 16..47, but the checks use 17..46 inside and 0..13 outside, which keeps
    // them off the pixels at its edge.
    EXPECT_TRUE(PixelsMatch(pixels, kPostLayersSide, kPostLayersSide, 17, 17, 30, 30, black, 2))
        << "masked out under the shape";
    EXPECT_TRUE(PixelsMatch(pixels, kPostLayersSide, kPostLayersSide, 0, 0, 64, 14, green, 2)) << "drawn outside it";
    EXPECT_TRUE(PixelsMatch(pixels, kPostLayersSide, kPostLayersSide, 0, 0, 14, 64, green, 2));

    // Not inverted: only under the shape.
    auto* mask = FindNodeFrom(CName(u"Mask"), false, m_Root).As<CLayerMask>();
    ASSERT_NE(mask, nullptr);
    mask->InvertProperty().SetFromString(u"false");
    // Rendering the window again is enough for the new Invert value; no engine frame is needed in
    // between. The same regions are then checked with the colours swapped.
    window->Render(0);
    ReadBackBufferRGBA8(pixels, kPostLayersSide, kPostLayersSide);
    EXPECT_TRUE(PixelsMatch(pixels, kPostLayersSide, kPostLayersSide, 17, 17, 30, 30, green, 2));
    EXPECT_TRUE(PixelsMatch(pixels, kPostLayersSide, kPostLayersSide, 0, 0, 64, 14, black, 2));
}

TEST_F(PostLayersTest, MaskFindsMeshShapesAtAnyDepthInAddressOrder)
{
    ASSERT_TRUE(m_Started);
    // One mesh shape sits directly in the group and one a level deeper, so finding two proves that
    // the search goes down. The plain Tx must not be counted.
    CNode* root = Make(u"Group", u"Shapes", m_Root, {});
    CNode* inner = Make(u"Group", u"Inner", root->GetHandle(), {});
    Make(u"Tx:Mesh", u"Deep", inner->GetHandle(), {});
    Make(u"Tx:Mesh", u"Near", root->GetHandle(), {});
    Make(u"Tx", u"NotAShape", root->GetHandle(), {});
    auto* mask = static_cast<CLayerMask*>(Make(u"Layer:Mask", u"Mask", m_Root, {{u"Tx", u"'../Shapes'"}}));
    // Called directly, so the shapes are gathered without rendering a window.
    mask->RebuildShapes();
    ASSERT_EQ(mask->GetShapes().size(), 2u);
    // Address order is not tree order and may differ from run to run, so the test compares
    // pointers and does not expect Deep or Near in a fixed place.
    EXPECT_LT(mask->GetShapes()[0].Get(), mask->GetShapes()[1].Get());
    EXPECT_FALSE(mask->Render(CHandle())) << "no camera";
}

TEST_F(PostLayersTest, KawaseOfTwoPassesSpreadsADotXvfb)
{
    ASSERT_TRUE(m_Started);
    // One white pixel on opaque black: brightness found anywhere else can only have come from the
    // blur.
    g_Fill = [](CViewBase& view) {
        std::vector<float> image = Image(SRgba{0, 0, 0, 1});
        Put(image, 32, 32, SRgba{1, 1, 1, 1});
        UploadTextureLevel(view.GetColorTarget()->Id(), 0, 0, image.data(), kPixelFormatRGBA32F);
    };
    Make(u"Layer:TestFill", u"Dot", m_Root, {});
    auto* blur =
        static_cast<CLayerBlur*>(Make(u"Layer:Blur", u"Blur", m_Root, {{u"Mode", u"Kawase"}, {u"Blur", u"2"}}));
    CWindow* window = MakeWindow(u"'../Dot','../Blur'");
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    // Read from the float target, because the small amounts that reach the neighbours are compared
    // with 0.01.
    const std::vector<float> texels = ReadColorTarget(*window);
    EXPECT_LT(At(texels, 32, 32)[0], 0.9f) << "the dot gave light away";
    for (auto [x, y] : {std::pair{33, 32}, std::pair{31, 32}, std::pair{32, 33}, std::pair{32, 31}})
        EXPECT_GT(At(texels, x, y)[0], 0.01f) << x << "," << y;
    // This point is 22 pixels away in both directions, out of reach of two passes, so it must be
    // exactly zero.
    EXPECT_FLOAT_EQ(At(texels, 10, 10)[0], 0.0f) << "far away stays dark";
    EXPECT_EQ(PostLayersTexts(blur->GetDefines()), (std::vector<std::u16string>{u"IMAGE0_RGBA16", u"GROUP_SIZE 32"}));

    // Below one pass nothing runs: the dot stays whole.
    blur->BlurProperty().SetFromString(u"0.5");
    // The fill layer uploads a fresh dot on this render, so the value of 1 below shows that the
    // blur did nothing, not that an earlier result was kept.
    window->Render(0);
    EXPECT_FLOAT_EQ(At(ReadColorTarget(*window), 32, 32)[0], 1.0f);
}

TEST_F(PostLayersTest, GaussBlursAnEdgeTheSameAmountEveryFrameXvfb)
{
    ASSERT_TRUE(m_Started);
    g_Fill = [](CViewBase& view) {
        // Columns 0..31 are white and 32..63 black, which puts the edge between 31 and 32 in every
        // row.
        std::vector<float> image = Image(SRgba{0, 0, 0, 1});
        for (int y = 0; y < kPostLayersSide; ++y)
            for (int x = 0; x < kPostLayersSide / 2; ++x)
                Put(image, x, y, SRgba{1, 1, 1, 1});
        UploadTextureLevel(view.GetColorTarget()->Id(), 0, 0, image.data(), kPixelFormatRGBA32F);
    };
    Make(u"Layer:TestFill", u"Edge", m_Root, {});
    Make(u"Layer:Blur", u"Blur", m_Root, {{u"Mode", u"Gauss"}, {u"Blur", u"0.5"}});
    CWindow* window = MakeWindow(u"'../Edge','../Blur'");
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    const std::vector<float> first = ReadColorTarget(*window);
    // Counts the pixels of one row that are neither nearly black nor nearly white. The unblurred
    // edge has none, so four or more mean a real ramp.
    int between = 0;
    for (int x = 0; x < kPostLayersSide; ++x)
        if (At(first, x, 32)[0] > 0.05f && At(first, x, 32)[0] < 0.95f)
            ++between;
    EXPECT_GE(between, 4) << "the edge became a ramp";
    // The ramp must still fall from the white side to the black side.
    EXPECT_GT(At(first, 31, 32)[0], At(first, 32, 32)[0]);

    // The same picture is uploaded again. If the blur took in anything left from the frame before,
    // the second row would drift away from the first.
    window->Render(0);
    const std::vector<float> second = ReadColorTarget(*window);
    for (int x = 0; x < kPostLayersSide; ++x)
        EXPECT_NEAR(At(second, x, 32)[0], At(first, x, 32)[0], 0.002f) << "column " << x;
}

// Plain functions of numbers, so these checks need neither the fixture nor a started engine.
TEST(PostLayersRules, GaussStopsAtTheLastLevelAndGroupsNeverDivideByZero)
{
    struct SLevels
    {
        uint32_t levels;
        float blur;
        uint32_t last;
    };
    // With six levels, full blur ends at level 6 and a tiny blur of 0.001 still uses level 1. With
    // no levels the answer stays 0, so no level is picked that does not exist.
    for (const SLevels& c : {SLevels{6, 1.0f, 6}, SLevels{6, 0.001f, 1}, SLevels{6, 0.5f, 4}, SLevels{0, 1.0f, 0}})
        EXPECT_EQ(GaussLastLevel(c.levels, c.blur), c.last) << c.levels << " levels, blur " << c.blur;
    struct SGroups
    {
        uint32_t side, group, largest, count;
    };
    // Group counts round up: 65 pixels in groups of 32 need 3. A group size of 0 counts as 1 and
    // gives 64 groups, and 4000 is cut to the largest size of 32, giving 2. A largest size of 0
    // must not lead to a division by zero either.
    for (const SGroups& c : {SGroups{64, 0, 32, 64}, SGroups{64, 32, 32, 2}, SGroups{65, 32, 32, 3},
                             SGroups{64, 4000, 32, 2}, SGroups{64, 1, 0, 64}})
        EXPECT_EQ(PostGroupCount(c.side, c.group, c.largest), c.count) << c.side << "/" << c.group;
}

TEST_F(PostLayersTest, LensDefinesAndSwitches)
{
    ASSERT_TRUE(m_Started);
    auto* lens = static_cast<CLayerLens*>(Make(u"Layer:Lens", u"Lens", m_Root, {}));
    // Render returns false when no effect is switched on, here even with a null view.
    EXPECT_FALSE(lens->Render(CHandle())) << "every effect off";
    lens->VignetteProperty().SetFromString(u"0.6,0.2");
    EXPECT_FLOAT_EQ(lens->VignetteProperty().Get().y, 0.6f) << "y is raised to x";
    // MotionBlurParam's default x of 1 names the quality, whether or not MotionBlur runs.
    EXPECT_EQ(PostLayersTexts(lens->BuildDefines()),
              (std::vector<std::u16string>{u"MOTIONBLUR_QUALITY_MEDIUM", u"VIGNETTE"}));
    // Other switches show up only after the list is emptied by Vignette or Test.
    lens->LensDistortionProperty().SetFromString(u"0.3,0.5");
    lens->GetProperty(u"MotionBlurParam").As<CProperty>()->SetFromString(u"0,1");
    EXPECT_EQ(PostLayersTexts(lens->BuildDefines()),
              (std::vector<std::u16string>{u"MOTIONBLUR_QUALITY_MEDIUM", u"VIGNETTE"}));
    // Setting Test empties the list, so this build picks up the two earlier changes: the quality
    // define is gone because MotionBlurParam's x is now 0, and the distortion's second number,
    // 0.5, brings the aberration define.
    lens->TestProperty().SetFromString(u"Velocity");
    EXPECT_EQ(PostLayersTexts(lens->BuildDefines()),
              (std::vector<std::u16string>{u"LENS_DISTORTION", u"LENS_DISTORTION_ABERRATION", u"VIGNETTE",
                                           u"TEST_VELOCITY"}));
    lens->LensDistortionProperty().SetFromString(u"-0.3,0");
    // Setting Vignette empties the list again, and its zeros also remove its own define. Test
    // keeps its value from before, so its define is the one that remains.
    lens->VignetteProperty().SetFromString(u"0,0");
    EXPECT_TRUE(PostLayersTexts(lens->BuildDefines()) == std::vector<std::u16string>{u"TEST_VELOCITY"})
        << "a negative distortion runs the pass without its define";
}

TEST_F(PostLayersTest, ReinhardToneBringsABrightQuadBelowOneXvfb)
{
    ASSERT_TRUE(m_Started);
    MakeQuad(u"Objects", u"0,0,-1", u"2,2,1", u"1,1,1");
    Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects'"}});
    Make(u"Layer:Lens", u"Lens", m_Root, {{u"ToneOperator", u"Reinhard"}, {u"Bloom", u"0.5,0"}});
    CWindow* window = MakeWindow(u"'../Scene','../Lens'");
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    // The exposure texture is reached through a global function and not through the layer. It is
    // there once the lens layer has rendered, and it is dereferenced below, hence the ASSERT.
    ASSERT_NE(GetLensExposureTexture(), nullptr);
    const std::vector<float> texels = ReadColorTarget(*window);
    // Bloom adds to the white; Reinhard maps any brightness x to x / (1 + x), below 1.
    const float centre = At(texels, 32, 32)[0];
    EXPECT_GT(centre, 0.05f);
    EXPECT_LT(centre, 0.99f);
    // Room for a single RGBA texel, so level 0 of the exposure texture must be 1 x 1.
    float exposure[4] = {};
    ReadTextureLevel(GetLensExposureTexture()->Id(), 0, exposure, kPixelFormatRGBA32F);
    EXPECT_GT(exposure[0], 0.0f);
    // White has brightness 1, so an exposure of 1 would give 1 / (1 + 1) = 0.5. The wide tolerance
    // leaves room for the bloom that is added to it.
    EXPECT_NEAR(centre, (exposure[0] * 1.0f) / (1.0f + exposure[0] * 1.0f), 0.25f);
}

TEST_F(PostLayersTest, FxaaRunsOnceAndTaaAddsTheExclusionPassXvfb)
{
    ASSERT_TRUE(m_Started);
    // Half-size 0.5 at distance 1 covers the middle half of the view, so there are edges to smooth
    // and a flat middle to test at the end.
    MakeQuad(u"Objects", u"0,0,-1", u"0.5,0.5,1", u"1,1,1");
    Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects'"}});
    auto* aa = static_cast<CLayerAA*>(Make(u"Layer:AA", u"AA", m_Root, {{u"Operator", u"FXAA"}}));
    CWindow* window = MakeWindow(u"'../Scene','../AA'");
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    // Taking the draws also empties the record, so the ones made during Present are dropped and do
    // not count for the next render.
    TakeTexturePassDraws();
    window->Render(0);
    auto fxaaDraws = [] {
        std::vector<std::vector<std::u16string>> fxaa;
        // Keeps draws without defines and those whose first define is the exclusion pass. Testing
        // for empty first is what allows draw[0] to be read.
        for (const auto& draw : TakeTexturePassDraws())
            if (draw.empty() || draw[0] == u"ONLY_TAA_EXCLUSION")
                fxaa.push_back(draw);
        return fxaa;
    };
    std::vector<std::vector<std::u16string>> draws = fxaaDraws();
    ASSERT_FALSE(draws.empty());

    // Temporal antialiasing is switched on in the window, with its velocity buffer, as well as in
    // the layer.
    window->TAAProperty().SetFromString(u"true");
    window->VelocityProperty().SetFromString(u"true");
    aa->TAAProperty().SetFromString(u"true");
    aa->ComputeGroupSizeProperty().SetFromString(u"0");
    aa->GetProperty(u"TAAODissocludedFix").As<CProperty>()->SetFromString(u"true");
    // This first render with TAA is not examined and its draws are thrown away. The engine then
    // moves on a frame, so the render that is checked follows an earlier TAA frame.
    window->Render(0);
    TakeTexturePassDraws();
    EngineFrame();
    window->Render(0);
    draws = fxaaDraws();
    EXPECT_TRUE(std::any_of(draws.begin(), draws.end(),
                            [](const auto& d) { return !d.empty() && d[0] == u"ONLY_TAA_EXCLUSION"; }));
    EXPECT_GT(aa->GetLastTemporalFrame(), 0u);
    // The quad's middle survives the accumulation (a still scene keeps its colour).
    const std::vector<float> texels = ReadColorTarget(*window);
    EXPECT_NEAR(At(texels, 32, 32)[0], 1.0f, 0.02f);
}

TEST(PostLayersRules, ShaftKernelsKeepTheirCountsAndTheCap)
{
    struct SCase
    {
        uint32_t shape, quality, morphology, count;
    };
    // Spiral 0, Polygon 1, Star 2, Disk 3.
    for (const SCase& c : {SCase{1, 3, 6, 36}, SCase{2, 8, 40, 127}, SCase{0, 200, 6, 128}, SCase{2, 2, 64, 128},
                           SCase{2, 3, 43, 127}, SCase{3, 2, 3, 3}, SCase{1, 0, 6, 0}})
    {
        // A fresh kernel for each case, so nothing carries over from the one before.
        SShaftKernel kernel;
        EXPECT_EQ(BuildShaftKernel(kernel, c.shape, c.quality, c.morphology, 0.0f), c.count)
            << "shape " << c.shape << " quality " << c.quality << " morphology " << c.morphology;
        // The weights share out a total of 1 evenly, so the first is 1 / count. A quality of 0
        // gives an empty kernel, for which the sum would be 0 and 1 / count undefined, so the
        // checks are skipped.
        float sum = 0;
        for (uint32_t i = 0; i < kernel.count; ++i)
            sum += kernel.weights[i];
        if (kernel.count > 0)
        {
            EXPECT_NEAR(sum, 1.0f, 1e-4f);
            EXPECT_NEAR(kernel.weights[0], 1.0f / static_cast<float>(c.count), 1e-6f);
        }
    }
    // Each spiral sample turns a quarter circle further and moves pi / 12 outwards. Sample 0 is
    // the centre, and sample 3 has radius 3 * pi / 12, about 0.785, at 270 degrees, so it lies at
    // about (0, -0.785).
    SShaftKernel spiral;
    ASSERT_EQ(BuildShaftKernel(spiral, 0, 4, 1, 0.0f), 4u);
    const float pi = 3.14159265f;
    for (int i = 0; i < 4; ++i)
    {
        // Offsets are stored as x, y pairs, so sample i starts at index 2 * i.
        const float x = spiral.offsets[i * 2], y = spiral.offsets[i * 2 + 1];
        EXPECT_NEAR(std::sqrt(x * x + y * y), static_cast<float>(i) * pi / 12.0f, 1e-5f) << "sample " << i;
        const float angle = static_cast<float>(i) * pi / 2.0f, radius = static_cast<float>(i) * pi / 12.0f;
        EXPECT_NEAR(x, radius * std::cos(angle), 1e-5f) << "sample " << i;
        EXPECT_NEAR(y, radius * std::sin(angle), 1e-5f) << "sample " << i;
    }
}

TEST_F(PostLayersTest, ShaftGathersEachSourceOnceAndAddsLightAroundItXvfb)
{
    ASSERT_TRUE(m_Started);
    // Half-size 0.25 at distance 2 is an eighth of the half view: 32 / 8 = 4 pixels either side of
    // the middle, or 28..35.
    MakeQuad(u"Objects", u"0,0,-2", u"0.25,0.25,1", u"1,1,1");
    CNode* sources = FindNodeFrom(CName(u"Objects"), false, m_Root).As<CNode>();
    ASSERT_NE(sources, nullptr);
    // A second source in the same set. At distance 50 it is about a pixel wide and hidden behind
    // the first quad, so it matters for the count of sources and not for the picture.
    Make(u"Tx:Render", u"Second", sources->GetHandle(),
         {{u"Mesh", u"../../Quad"}, {u"Render", u"../../Solid"}, {u"Position", u"0,0,-50"}, {u"Color", u"1,1,1"}});
    Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects'"}});
    auto* shaft = static_cast<CLayerShaft*>(
        Make(u"Layer:Shaft", u"Shaft", m_Root,
             {{u"Tx", u"'../Objects','../Objects/Quad'"}, {u"ShaftThreshold", u"0.5"}, {u"ShaftBlur", u"0"}}));
    CWindow* window = MakeWindow(u"'../Scene','../Shaft'");
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    // The links name the set, which holds both quads, and then the first quad again. That makes
    // three finds but two sources.
    EXPECT_EQ(shaft->GetSources().size(), 2u) << "the quad linked twice counts once";
    const std::vector<float> texels = ReadColorTarget(*window);
    // The quad covers 28..35; light falls on the dark pixels just outside it.
    EXPECT_GT(At(texels, 25, 32)[0], 0.001f);
    // Row 38 is three rows above the quad's top row 35, just as column 25 is three left of its
    // first column 28.
    EXPECT_GT(At(texels, 32, 38)[0], 0.001f);
    EXPECT_GE(At(texels, 32, 32)[0], 0.99f) << "the source itself, with its own shafts over it";

    shaft->TxProperty().SetFromString(u"");
    EXPECT_FALSE(shaft->Render(window->GetHandle())) << "no sources";
}

TEST_F(PostLayersTest, DepthOfFieldFocusAndSplineTestListsXvfb)
{
    ASSERT_TRUE(m_Started);
    auto* dof = static_cast<CLayerDOF*>(Make(u"Layer:DOF", u"DOF", m_Root, {}));
    Make(u"Shape:Spline", u"Spline", m_Root, {{u"Position", u"(0.1,0.1,0),(0.9,0.1,0),(0.9,0.9,0),(0.1,0.9,0)"}});
    auto* spline = static_cast<CLayerSplineTest*>(Make(u"Layer:SplineTest", u"SplineTest", m_Root, {}));
    CWindow* window = MakeWindow(u"'../DOF','../SplineTest'");
    std::vector<uint8_t> pixels;
    if (!Present(window, pixels))
        GTEST_SKIP() << "no display";
    // The checks below call both layers directly with this view, reading their results after each
    // property change.
    const CHandle view = window->GetHandle();
    EXPECT_TRUE(dof->Render(view));
    EXPECT_EQ(PostLayersTexts(dof->GetDefines()), (std::vector<std::u16string>{u"AUTOFOCUS", u"DOF_QUALITY_MEDIUM"}));
    // A fixed focus distance takes the place of autofocus, so the AUTOFOCUS define goes and the
    // quality define stays.
    dof->GetProperty(u"DOFFocus").As<CProperty>()->SetFromString(u"5");
    EXPECT_TRUE(dof->Render(view));
    EXPECT_EQ(PostLayersTexts(dof->GetDefines()), std::vector<std::u16string>{u"DOF_QUALITY_MEDIUM"});
    EXPECT_FLOAT_EQ(dof->GetFocus(), 5.0f);
    Make(u"Tx", u"Target", m_Root, {{u"Position", u"0,0,-3"}});
    // The fixed distance goes back to 0 so that the target decides the focus. It stands 3 units in
    // front of the camera, hence the 3 below.
    dof->GetProperty(u"DOFFocus").As<CProperty>()->SetFromString(u"0");
    dof->GetProperty(u"DOFFocusTarget").As<CProperty>()->SetFromString(u"../Target");
    EXPECT_TRUE(dof->Render(view));
    EXPECT_NEAR(dof->GetFocus(), 3.0f, 1e-5f);
    EXPECT_EQ(PostLayersTexts(dof->GetDefines()), std::vector<std::u16string>{u"DOF_QUALITY_MEDIUM"});
    // With a radius of 0 there is nothing to blur and the layer reports that it did not run.
    dof->GetProperty(u"DOFRadius").As<CProperty>()->SetFromString(u"0");
    EXPECT_FALSE(dof->Render(view));

    EXPECT_FALSE(spline->Render(view)) << "no spline link";
    spline->GetProperty(u"Spline").As<CProperty>()->SetFromString(u"'../Target'");
    EXPECT_FALSE(spline->Render(view)) << "a link to another kind of node";
    spline->GetProperty(u"Spline").As<CProperty>()->SetFromString(u"'../Spline'");
    // Knots without handles yet: the lists are read only as far as the shortest goes.
    EXPECT_TRUE(spline->Render(view));
    // The four knots exist but their handles do not, so the shortest list has length 0 and nothing
    // is sent, although Render succeeds.
    EXPECT_EQ(spline->GetSentCount(), 0u);
    // Fills in the handles. The lists are then equally long and all four knots are sent.
    FindNodeFrom(CName(u"Spline"), false, m_Root).As<CShapeSpline>()->ComputeControlPoints();
    EXPECT_TRUE(spline->Render(view));
    EXPECT_EQ(spline->GetSentCount(), 4u);
}
