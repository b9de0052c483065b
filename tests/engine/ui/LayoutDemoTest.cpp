// The layout demo drawn for real under Xvfb: the engine started over the source tree's data, the
// demo loaded, the window's back buffer read after the gamma pass; then pointer input injected
// over the pick box.
#include "engine/core/Input.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/Window.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/render/scene/TxRender.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text2.h"
#include "engine/ui/Ui.h"
#include "platform/Thread.h"
#include "tests/support/EngineDemoTest.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;

class LayoutDemoTest : public CEngineDemoTest
{
protected:
    /// Loads the demo and runs a few frames; false when there is no display.
    bool LoadDemo()
    {
        EngineFrame();
        if (!IsRenderDeviceRunning())
            return false;
        m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
        CGroupFile* demo = m_Demo.As<CGroupFile>();
        demo->FileProperty().SetFromString(u"../../Data/Demo/Ui/Layout.qor");
        for (int frame = 0; frame < 2000 && !demo->IsLoaded() && !demo->LastLoadFailed(); ++frame)
        {
            EngineFrame();
            SleepMicroseconds(1000);
        }
        EXPECT_TRUE(demo->IsLoaded());
        for (int frame = 0; frame < 5; ++frame)
            EngineFrame();
        return true;
    }
    template <class T>
    T* Find(const char16_t* path)
    {
        return FindNodeFrom(CName(path), false, GetRootNode()).As<T>();
    }
    /// Pixels of the text colour (bright) inside the rectangle (from the lower left).
    static int CountBright(const std::vector<uint8_t>& pixels, int x0, int y0, int x1, int y1)
    {
        int count = 0;
        for (int y = std::max(0, y0); y < std::min<int>(kHeight, y1); ++y)
            for (int x = std::max(0, x0); x < std::min<int>(kWidth, x1); ++x)
            {
                const uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
                if (p[0] > 160 && p[1] > 160)
                    ++count;
            }
        return count;
    }
    /// The box's rectangle in window pixels (from the lower left): x0, y0, x1, y1.
    static void Rect(CTxLayout* box, int r[4])
    {
        const F32X3 p = box->PositionGlobalProperty().Get();
        const F32X3 s = box->ScaleProperty().Get();
        r[0] = static_cast<int>(p.x - s.x / 2);
        r[1] = static_cast<int>(p.y - s.y / 2);
        r[2] = static_cast<int>(p.x + s.x / 2);
        r[3] = static_cast<int>(p.y + s.y / 2);
    }
};
} // namespace

TEST_F(LayoutDemoTest, TextLiesInItsBoxesAndStopsAtTheClippingEdgeXvfb)
{
    ASSERT_TRUE(m_Started);
    CLogCapture log;
    if (!LoadDemo())
        GTEST_SKIP() << "no display";
    CWindow* window = Find<CWindow>(u"/Demo/Window");
    ASSERT_NE(window, nullptr);
    auto* flow1 = Find<CTxLayout>(u"/Demo/Interface/Root/Flow1");
    auto* flow2 = Find<CTxLayout>(u"/Demo/Interface/Root/Flow2");
    auto* flow3 = Find<CTxLayout>(u"/Demo/Interface/Root/Flow3");
    auto* clip = Find<CTxLayout>(u"/Demo/Interface/Root/Clip");
    ASSERT_TRUE(flow1 && flow2 && flow3 && clip);
    auto* text1 = Find<CMeshText2>(u"/Demo/Interface/Root/Flow1/Text/Glyphs");
    ASSERT_NE(text1, nullptr);
    EXPECT_GT(text1->IndexProperty().Get().size(), 0u) << "the font is loaded and the text laid out";

    window->Render(0);
    std::vector<uint8_t> pixels;
    ReadBackBufferRGBA8(pixels, kWidth, kHeight);
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);

    int r1[4], r2[4], r3[4], rc[4];
    Rect(flow1, r1);
    Rect(flow2, r2);
    Rect(flow3, r3);
    Rect(clip, rc);
    // The first two flow boxes share the first line; the third starts the second, below them.
    EXPECT_EQ(r1[3], r2[3]);
    EXPECT_LE(r3[3], r1[1]) << "the third flow box is on the second line";
    EXPECT_LT(r3[0], r2[0]);
    for (const int* r : {r1, r2, r3})
    {
        const int inside = CountBright(pixels, r[0], r[1], r[2], r[3]);
        EXPECT_GT(inside, 20) << "text drawn inside its box";
        // Around the box (10 pixels wide ring, within the window) no text.
        const int ring = CountBright(pixels, r[0] - 5, r[1] - 5, r[2] + 5, r[3] + 5) - inside;
        EXPECT_EQ(ring, 0) << "no text outside its box";
    }
    // The clipped text has glyphs inside the clipping box and none past its right edge.
    EXPECT_GT(CountBright(pixels, rc[0], rc[1], rc[2], rc[3]), 20);
    EXPECT_EQ(CountBright(pixels, rc[2], rc[1], rc[2] + 60, rc[3]), 0) << "clipped at the edge";
    log.Pump();
}

namespace
{
uint64_t g_FakeClock = 1000000;
uint64_t FakeClock()
{
    return g_FakeClock;
}

/// The logged values of the pick area's Event, "None" left out.
std::vector<std::u16string> PickLogLines(CLogCapture& log)
{
    log.Pump();
    std::vector<std::u16string> values;
    const std::u16string stem = u"Property ../Interface/Root/Pick/Area.Event updated to ";
    for (const std::u16string& line : log.Texts())
    {
        const size_t at = line.find(stem);
        if (at == std::u16string::npos)
            continue;
        std::u16string value = line.substr(at + stem.size());
        if (value != u"None")
            values.push_back(value);
    }
    log.Clear();
    return values;
}
} // namespace

TEST_F(LayoutDemoTest, PointerOverThePickBoxLogsItsHappeningsXvfb)
{
    ASSERT_TRUE(m_Started);
    CLogCapture log;
    if (!LoadDemo())
        GTEST_SKIP() << "no display";
    CTxPick::SetClickClock(FakeClock);
    CWindow* window = Find<CWindow>(u"/Demo/Window");
    auto* box = Find<CTxLayout>(u"/Demo/Interface/Root/Pick");
    ASSERT_TRUE(window != nullptr && box != nullptr && window->GetWindowHandle() != nullptr);
    int r[4];
    Rect(box, r);
    // Client pixels count from the top.
    const int x = (r[0] + r[2]) / 2, y = static_cast<int>(kHeight) - (r[1] + r[3]) / 2;
    const uint32_t handle = GetWindowValue(window->GetWindowHandle());
    PickLogLines(log);

    CControlMotionEvent move(handle, 0, x, y, 1, 1);
    window->OnControl(&move);
    // A motion over the area enters it, then moves over it.
    EXPECT_EQ(PickLogLines(log), (std::vector<std::u16string>{u"Enter", u"Move"}));
    CControlButtonEvent press(handle, ControlDeviceMouse, ControlMouseLeft, 0, true, x, y, 0, 0);
    CControlButtonEvent release(handle, ControlDeviceMouse, ControlMouseLeft, 0, false, x, y, 0, 0);
    window->OnControl(&press);
    window->OnControl(&release);
    EXPECT_EQ(PickLogLines(log), (std::vector<std::u16string>{u"Press", u"Release", u"Click"}));
    g_FakeClock += 200000;
    window->OnControl(&press);
    window->OnControl(&release);
    EXPECT_EQ(PickLogLines(log), (std::vector<std::u16string>{u"Press", u"Release", u"DBLClick"}));
    // Away from the box: it is left.
    CControlMotionEvent away(handle, 0, 5, 5, 1, 1);
    window->OnControl(&away);
    EXPECT_EQ(PickLogLines(log), (std::vector<std::u16string>{u"Leave"}));
    CTxPick::SetClickClock(nullptr);
}

TEST_F(LayoutDemoTest, DebugOutlinesOfTheBoxesAreDrawnUntilDebugIsOffXvfb)
{
    ASSERT_TRUE(m_Started);
    CLogCapture log;
    if (!LoadDemo())
        GTEST_SKIP() << "no display";
    CWindow* window = Find<CWindow>(u"/Demo/Window");
    auto* root = Find<CTxLayout>(u"/Demo/Interface/Root");
    auto* flow1 = Find<CTxLayout>(u"/Demo/Interface/Root/Flow1");
    ASSERT_TRUE(window && root && flow1);
    int r[4];
    Rect(flow1, r);
    // The flow boxes' outline colour (pure green) on the box's edges; the text inside is pale.
    auto countGreen = [&] {
        window->Render(0);
        std::vector<uint8_t> pixels;
        ReadBackBufferRGBA8(pixels, kWidth, kHeight);
        int count = 0;
        for (int y = std::max(0, r[1] - 2); y < std::min<int>(kHeight, r[3] + 2); ++y)
            for (int x = std::max(0, r[0] - 2); x < std::min<int>(kWidth, r[2] + 2); ++x)
            {
                const uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
                if (p[1] > 200 && p[0] < 60 && p[2] < 60)
                    ++count;
            }
        return count;
    };
    // The demo switches Debug on at the root, and the whole box tree draws: the four edges of a
    // 100 pixel wide box.
    EXPECT_GT(countGreen(), 200);
    root->DebugProperty().SetBool(false);
    EngineFrame();
    EXPECT_EQ(countGreen(), 0);
    root->DebugProperty().SetBool(true);
    EngineFrame();
    EXPECT_GT(countGreen(), 200);
    log.Pump();
}
