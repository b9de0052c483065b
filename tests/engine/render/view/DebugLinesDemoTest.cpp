// The debug-lines demo drawn for real under Xvfb: the boxes with Debug on show their edges in the
// mesh debug colour over the shaded scene, and none show once Debug is off. Also the perspective
// camera's own debug lines.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/DebugLines.h"
#include "platform/Thread.h"
#include "tests/support/EngineDemoTest.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
class DebugLinesDemoTest : public CEngineDemoTest
{
protected:
    /// Loads the demo; false when it cannot run here (no display).
    bool Load()
    {
        EngineFrame();
        if (!IsRenderDeviceRunning())
            return false;
        m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
        CGroupFile* demo = m_Demo.As<CGroupFile>();
        demo->FileProperty().SetFromString(u"../../Data/Demo/DebugLines.qor");
        for (int frame = 0; frame < 2000 && !demo->IsLoaded() && !demo->LastLoadFailed(); ++frame)
        {
            EngineFrame();
            SleepMicroseconds(1000);
        }
        EXPECT_TRUE(demo->IsLoaded());
        for (int frame = 0; frame < 3; ++frame)
            EngineFrame();
        m_Window = FindNodeFrom(CName(u"/Demo/Window"), false, GetRootNode()).As<CWindow>();
        return m_Window != nullptr && m_Window->GetWindowHandle() != nullptr;
    }

    /// Pixels of the window within 3 steps of the mesh debug colour, after one more frame.
    int CountDebugPixels()
    {
        m_Window->Render(0);
        std::vector<uint8_t> pixels;
        ReadBackBufferRGBA8(pixels, 160, 120);
        // The meshes' debug colour, authored in gamma space and shown as authored.
        const int expected[3] = {161, 127, 98};
        int count = 0;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4)
            if (std::abs(pixels[i] - expected[0]) <= 3 && std::abs(pixels[i + 1] - expected[1]) <= 3 &&
                std::abs(pixels[i + 2] - expected[2]) <= 3)
                ++count;
        return count;
    }

    CWindow* m_Window = nullptr;
};

void SetDebug(const char16_t* path, bool on)
{
    CNode* node = FindNodeFrom(CName(path), false, GetRootNode()).As<CNode>();
    ASSERT_NE(node, nullptr);
    node->DebugProperty().SetBool(on);
}
} // namespace

TEST_F(DebugLinesDemoTest, BoxesWithDebugOnShowTheirEdgesXvfb)
{
    ASSERT_TRUE(m_Started);
    if (!Load())
        GTEST_SKIP() << "no display";
    // Two boxes of about 25 pixels a side: their edges and diagonals make well over 100 pixels.
    EXPECT_GT(CountDebugPixels(), 100);
    SetDebug(u"/Demo/Boxes/Left", false);
    const int right = CountDebugPixels();
    EXPECT_GT(right, 50);
    SetDebug(u"/Demo/Boxes/Right", false);
    EXPECT_EQ(CountDebugPixels(), 0);
}

TEST_F(DebugLinesDemoTest, CameraDebugFrustumEndsAtTenWhateverItsFarXvfb)
{
    ASSERT_TRUE(m_Started);
    if (!Load())
        GTEST_SKIP() << "no display";
    auto* eye = FindNodeFrom(CName(u"/Demo/Eye"), false, GetRootNode()).As<CTxCamera3>();
    ASSERT_NE(eye, nullptr);
    eye->FarProperty().SetFromString(u"5000");
    F32X4X4 identity{};
    identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
    EXPECT_TRUE(eye->DrawDebug(identity, 1.0f));
    const CDebugLines& lines = GetCameraDebugLines();
    // The body (10 points, 13 lines), then the frustum from Near to 10 (8 points, 12 lines).
    ASSERT_EQ(lines.positions.size(), 18u);
    ASSERT_EQ(lines.indices.size(), 2u * 25u);
    EXPECT_FLOAT_EQ(lines.positions[9].y, 1.0f) << "the up marker";
    for (size_t k = 10; k < 14; ++k)
        EXPECT_FLOAT_EQ(lines.positions[k].z, -eye->NearProperty().Get());
    for (size_t k = 14; k < 18; ++k)
        EXPECT_FLOAT_EQ(lines.positions[k].z, -10.0f);
    // 60 degrees across a 160 x 120 view: x reaches tan(30) x 10, y tan(30 x 0.75) x 10.
    EXPECT_NEAR(lines.positions[14].x, 5.7735f, 1e-3f);
    EXPECT_NEAR(lines.positions[14].y, 4.1421f, 1e-3f);
}
