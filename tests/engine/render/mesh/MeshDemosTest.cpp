// The mesh demos drawn for real under Xvfb: the engine started over the source tree's data, a demo
// loaded, its window's back buffer read after the gamma pass. Each object is looked for where its
// box projects through the camera, the background elsewhere.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/Texture2.h"
#include "engine/render/Window.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/scene/TxRender.h"
#include "platform/Thread.h"
#include "tests/support/EngineDemoTest.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class MeshDemosTest : public CEngineDemoTest
{
protected:
    /// Loads Data/Demo/<name>.qor as /Demo and runs frames until the textures named are ready; the
    /// window, or null.
    CWindow* LoadDemo(const char16_t* file, std::initializer_list<const char16_t*> textures = {})
    {
        EngineFrame();
        if (!IsRenderDeviceRunning())
            return nullptr;
        m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
        CGroupFile* demo = m_Demo.As<CGroupFile>();
        demo->FileProperty().SetFromString(file);
        for (int frame = 0; frame < 2000 && !demo->IsLoaded() && !demo->LastLoadFailed(); ++frame)
        {
            EngineFrame();
            SleepMicroseconds(1000);
        }
        EXPECT_TRUE(demo->IsLoaded());
        for (const char16_t* path : textures)
        {
            auto* texture = FindNodeFrom(CName(path), false, GetRootNode()).As<CTexture2>();
            EXPECT_NE(texture, nullptr) << "texture";
            for (int frame = 0;
                 frame < 400 && texture != nullptr && !(texture->GetReady() && texture->GetDeviceTexture() != 0);
                 ++frame)
            {
                EngineFrame();
                SleepMicroseconds(1000);
            }
        }
        for (int frame = 0; frame < 3; ++frame)
            EngineFrame();
        CWindow* window = FindNodeFrom(CName(u"/Demo/Window"), false, GetRootNode()).As<CWindow>();
        EXPECT_NE(window, nullptr);
        return window;
    }

    /// The window's frame as RGBA8, bottom row first.
    std::vector<uint8_t> Frame(CWindow* window, uint32_t width, uint32_t height)
    {
        window->Render(0);
        std::vector<uint8_t> pixels;
        ReadBackBufferRGBA8(pixels, width, height);
        return pixels;
    }

    /// The pixel a world point projects to through the camera.
    static bool Project(int& x, int& y, const F32X3& point, const CTxCamera& camera, uint32_t width, uint32_t height)
    {
        F32X4 clip{};
        TransformPoint4(clip, point, camera.viewProjection);
        if (clip.w <= 0.0f)
            return false;
        x = static_cast<int>(std::floor((clip.x / clip.w * 0.5f + 0.5f) * static_cast<float>(width)));
        y = static_cast<int>(std::floor((clip.y / clip.w * 0.5f + 0.5f) * static_cast<float>(height)));
        return x >= 0 && y >= 0 && x < static_cast<int>(width) && y < static_cast<int>(height);
    }

    /// The world centre of a drawing node's box.
    static F32X3 BoxCentre(CTxRender& object)
    {
        const F32X3 o = object.AABBOffsetProperty().Get(), s = object.AABBSizeProperty().Get();
        F32X3 centre{};
        TransformPoint3(centre, F32X3{o.x + s.x / 2, o.y + s.y / 2, o.z + s.z / 2}, object.TxGlobalProperty().Get());
        return centre;
    }

    template <class T>
    static T* Find(const char16_t* path)
    {
        return FindNodeFrom(CName(path), false, GetRootNode()).As<T>();
    }
};

SRgba Rgb(float r, float g, float b)
{
    return SRgba{r, g, b, 1};
}

// The view works in linear colour and its gamma pass shows c^(1/2.2). Texels are sRGB and come in
// linear; vertex colours come in as they are (the objects' own Color is made linear by them).
float Shown(float linear)
{
    return std::pow(linear, 1.0f / 2.2f);
}

float FromSrgb(uint8_t byte)
{
    const float c = byte / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

SRgba TexelShown(uint8_t r, uint8_t g, uint8_t b)
{
    return Rgb(Shown(FromSrgb(r)), Shown(FromSrgb(g)), Shown(FromSrgb(b)));
}

SRgba VertexColorShown(const U8X4& c)
{
    return Rgb(Shown(c.x / 255.0f), Shown(c.y / 255.0f), Shown(c.z / 255.0f));
}
} // namespace

TEST_F(MeshDemosTest, PrimitivesShowWhereTheirBoxesProjectXvfb)
{
    ASSERT_TRUE(m_Started);
    CLogCapture log;
    CWindow* window = LoadDemo(u"../../Data/Demo/Mesh/Primitives.qor");
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    ASSERT_NE(window, nullptr);
    const std::vector<uint8_t> pixels = Frame(window, 640, 480);
    auto* camera = Find<CTxCamera>(u"/Demo/Eye");
    ASSERT_NE(camera, nullptr);
    for (const char16_t* name : {u"PrimitiveSphere", u"BoxSphere", u"Capsule", u"PrimitiveBox", u"PrimitiveCylinder",
                                 u"Sphere", u"Box", u"Cylinder"})
    {
        auto* object = Find<CTxRender>((std::u16string(u"/Demo/Drawn/") + name).c_str());
        ASSERT_NE(object, nullptr);
        int x = 0, y = 0;
        ASSERT_TRUE(Project(x, y, BoxCentre(*object), *camera, 640, 480));
        const F32X3 c = object->ColorProperty().Get();
        EXPECT_TRUE(PixelsMatch(pixels, 640, 480, x - 1, y - 1, 3, 3, Rgb(c.x, c.y, c.z), 3))
            << CName(name).ToString().size() << " at " << x << ", " << y;
    }
    // Above the rows only the clear colour shows.
    EXPECT_TRUE(PixelsMatch(pixels, 640, 480, 0, 440, 640, 40, SRgba{0, 0, 0, 1}, 1)) << "background";
    log.Pump();
}

TEST_F(MeshDemosTest, SkyShowsItsBrightestStarInItsColourOverTheSkyboxXvfb)
{
    ASSERT_TRUE(m_Started);
    CLogCapture log;
    CWindow* window = LoadDemo(u"../../Data/Demo/Sky.qor", {u"/Demo/Strip"});
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    ASSERT_NE(window, nullptr);
    const std::vector<uint8_t> pixels = Frame(window, 320, 240);
    auto* camera = Find<CTxCamera>(u"/Demo/Eye");
    auto* stars = Find<CMesh>(u"/Demo/Stars");
    ASSERT_TRUE(camera != nullptr && stars != nullptr);
    // The brightest star is the first triangle; its square's centre is the star.
    const std::vector<F32X3> p = stars->PositionProperty().Get();
    ASSERT_GE(p.size(), 3u);
    const F32X3 centre{p[2].x + (p[0].x + p[1].x - 2 * p[2].x) / 4, p[2].y + (p[0].y + p[1].y - 2 * p[2].y) / 4,
                       p[2].z + (p[0].z + p[1].z - 2 * p[2].z) / 4};
    int x = 0, y = 0;
    ASSERT_TRUE(Project(x, y, centre, *camera, 320, 240)) << "the demo looks at the brightest star";
    const U8X4 color = stars->ColorOpacityProperty().Get()[0];
    EXPECT_EQ(color.w, 255);
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, x - 2, y - 2, 5, 5, VertexColorShown(color), 3))
        << "star at " << x << ", " << y;
    // Its colour is the black body of its temperature: hot, so blue above red.
    EXPECT_GT(color.z, color.x);
    // Elsewhere the camera sees the skybox's -z face: band 5 of the strip, (20, 40, 90).
    int background = 0;
    for (int by = 0; by < 240; by += 8)
        for (int bx = 0; bx < 320; bx += 8)
            background += PixelsMatch(pixels, 320, 240, bx, by, 1, 1, TexelShown(20, 40, 90), 3) ? 1 : 0;
    EXPECT_GT(background, 1200 * 8 / 10) << "of 1200 samples, most show the sky's band";
    log.Pump();
}

TEST_F(MeshDemosTest, OverlayMeshesUnderThePixelCameraXvfb)
{
    ASSERT_TRUE(m_Started);
    CLogCapture log;
    CWindow* window = LoadDemo(u"../../Data/Demo/Overlay.qor", {u"/Demo/Border"});
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    ASSERT_NE(window, nullptr);
    const std::vector<uint8_t> pixels = Frame(window, 320, 240);
    // Panel (80 x 50 at 60, 180) with rounded corners: its middle painted, its very corner not.
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 30, 165, 60, 30, Rgb(0.2f, 0.6f, 0.9f), 3)) << "panel";
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 20, 155, 2, 2, SRgba{0, 0, 0, 1}, 1)) << "rounded corner";
    // Frame at (200, 180): centre 40 x 30 of dark texels, borders of 16 gold pixels around it.
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 184, 168, 32, 24, TexelShown(40, 40, 80), 3)) << "frame centre";
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 166, 150, 12, 60, TexelShown(230, 180, 60), 3))
        << "left border, 16 pixels wide";
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 162, 150, 2, 60, SRgba{0, 0, 0, 1}, 1)) << "outside the border";
    // Ring (inner radius 14, width 8) at (40, 60): painted on the band, empty in the middle.
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 57, 59, 3, 3, Rgb(1, 0.3f, 0.3f), 3)) << "ring band";
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 36, 56, 8, 8, SRgba{0, 0, 0, 1}, 1)) << "ring hole";
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 95, 50, 30, 20, Rgb(0.3f, 1, 0.3f), 3)) << "fan blades";
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 165, 50, 20, 20, Rgb(1, 1, 0.2f), 3)) << "disc";
    // Cells (0,0), (1,0), (1,1), (2,1) of 12 pixels, turned up: rows run down from y = 84.
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 232, 74, 8, 8, Rgb(0.8f, 0.4f, 1), 3)) << "cell (0, 0)";
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 256, 62, 8, 8, Rgb(0.8f, 0.4f, 1), 3)) << "cell (2, 1)";
    EXPECT_TRUE(PixelsMatch(pixels, 320, 240, 232, 62, 8, 8, SRgba{0, 0, 0, 1}, 1)) << "no cell (0, 1)";
    log.Pump();
}
