// The post demo's buttons driven by real X input: openbox manages the window, xdotool moves and
// clicks through XTEST, and the window's pump, pick pass and pick areas do the rest. The faces are
// read back from the presented frame. Suites named *WindowManager* run one at a time.
#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/core/Input.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/Window.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/ui/Ui.h"
#include "platform/Thread.h"
#include "tests/support/EngineDemoTest.h"
#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>


namespace
{
std::u16string TextOf(CPropertyEnumeration& property)
{
    property.GetIndex();
    const char16_t* text = property.GetValueText();
    return text != nullptr ? text : u"";
}

/// One "Pick:Tx" as delivered.
struct CPickRecord
{
    const CObject* trigger = nullptr;
    const CObject* target = nullptr;
    std::vector<uint8_t> bytes;
};
std::vector<CPickRecord> g_Picks;
bool RecordPick(CEventPayload* event, void*)
{
    g_Picks.push_back(CPickRecord{event->GetSource(), event->GetTarget(),
                                  std::vector<uint8_t>(event->GetData(), event->GetData() + event->GetDataSize())});
    return true;
}

/// The `Event` of the pick area named "Area" each time it fires.
std::vector<std::u16string> g_AreaEvents;
bool RecordAreaEvent(CEventPayload* event, void*)
{
    if (auto* area = dynamic_cast<CTxPick*>(const_cast<CObject*>(event->GetSource())))
        g_AreaEvents.push_back(TextOf(area->EventProperty()));
    return true;
}

class PickWindowManagerTest : public CEngineDemoTest
{
protected:
    static void SetUpTestSuite()
    {
        if (std::getenv("DISPLAY") == nullptr)
            return;
        s_Manager = new CWindowManagerProcess;
        s_Managed = s_Manager->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_Manager;
        s_Manager = nullptr;
    }
    void TearDown() override
    {
        UnregisterEventHandler(u"Pick:Tx", RecordPick, nullptr, nullptr, nullptr);
        UnregisterEventHandler(u"Area", RecordAreaEvent, nullptr, nullptr, nullptr);
        CEngineDemoTest::TearDown();
    }

    /// Loads the post demo and waits for its window to show; false without a display.
    bool LoadDemo()
    {
        EngineFrame();
        if (!IsRenderDeviceRunning())
            return false;
        m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
        CGroupFile* demo = m_Demo.As<CGroupFile>();
        demo->FileProperty().SetFromString(u"../../Data/Demo/Post.qor");
        for (int frame = 0; frame < 3000 && !demo->IsLoaded() && !demo->LastLoadFailed(); ++frame)
        {
            EngineFrame();
            SleepMicroseconds(1000);
        }
        EXPECT_TRUE(demo->IsLoaded());
        // The post layers are not what is tested here; without them the sanitized build's frames
        // stay quick.
        for (const char16_t* name : {u"/Demo/Shafts", u"/Demo/Lens", u"/Demo/Smooth", u"/Demo/Warm", u"/Demo/Outline",
                                     u"/Demo/Cut", u"/Demo/Over", u"/Demo/Uncut"})
            if (CNode* layer = Find<CNode>(name))
                layer->StateProperty().SetIndex(kStateDisabled);
        m_Window = Find<CWindow>(u"/Demo/Window");
        for (int frame = 0; frame < 10; ++frame)
            EngineFrame();
        if (m_Window == nullptr || m_Window->GetWindowHandle() == nullptr)
            return false;
        // Frames until the window manager has placed the window where it stays.
        int lastX = -1, lastY = -1, still = 0;
        for (int frame = 0; frame < 100 && still < 5; ++frame)
        {
            EngineFrame();
            SleepMicroseconds(5000);
            int x = 0, y = 0;
            GetWindowPosition(m_Window->GetWindowHandle(), x, y);
            still = x == lastX && y == lastY ? still + 1 : 0;
            lastX = x;
            lastY = y;
        }
        return true;
    }
    template <class T>
    T* Find(const char16_t* path)
    {
        return dynamic_cast<T*>(FindNodeFrom(CName(path), false, GetRootNode()).As<CNode>());
    }
    /// Frames until done() holds, a few seconds at most.
    static bool FramesUntil(const std::function<bool()>& done)
    {
        for (int frame = 0; frame < 200; ++frame)
        {
            EngineFrame();
            if (done())
                return true;
            SleepMicroseconds(5000);
        }
        return false;
    }
    /// Moves the real pointer to client pixel (x, y), y from the top.
    bool MoveTo(int x, int y)
    {
        int left = 0, top = 0;
        if (!GetWindowPosition(m_Window->GetWindowHandle(), left, top))
            return false;
        return RunXdotool("mousemove --sync " + std::to_string(left + x) + " " + std::to_string(top + y));
    }
    /// The presented colour at client pixel (x, y), y from the top.
    std::vector<uint8_t> PixelAt(int x, int y)
    {
        m_Window->Render(0);
        const U32X2 size = m_Window->SizeProperty().Get();
        std::vector<uint8_t> pixels;
        ReadBackBufferRGBA8(pixels, size.x, size.y);
        const size_t row = size.y - 1 - static_cast<size_t>(y);
        const uint8_t* p = &pixels[(row * size.x + static_cast<size_t>(x)) * 4];
        return {p[0], p[1], p[2]};
    }

    static inline CWindowManagerProcess* s_Manager = nullptr;
    static inline bool s_Managed = false;
    CWindow* m_Window = nullptr;
};
} // namespace

TEST_F(PickWindowManagerTest, RealPointerHoversPressesAndClicksAPostDemoButton)
{
    ASSERT_TRUE(m_Started);
    if (!s_Managed)
        GTEST_SKIP() << "no display or no openbox (scripts/deps installs it)";
    ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is missing (scripts/deps installs it)";
    if (!LoadDemo())
        GTEST_SKIP() << "no display";
    auto* area = Find<CTxPick>(u"/Demo/Buttons/Two/Area");
    auto* button = Find<CTx>(u"/Demo/Buttons/Two");
    CNode* layer = Find<CNode>(u"/Demo/Picking");
    ASSERT_TRUE(area != nullptr && button != nullptr && layer != nullptr);
    area->EventSendProperty().GetStored() = 1;
    RegisterEventHandler(u"Pick:Tx", RecordPick, nullptr, nullptr, nullptr);
    RegisterEventHandler(u"Area", RecordAreaEvent, nullptr, nullptr, nullptr);

    // The button's centre in client pixels (the flat camera counts y upwards from the bottom).
    const int height = static_cast<int>(m_Window->SizeProperty().Get().y);
    const F32X3 centre = button->PositionGlobalProperty().Get();
    const int cx = static_cast<int>(centre.x), cy = height - static_cast<int>(centre.y);
    // A quarter of the button right of and above its centre.
    const int px = cx + 21, py = cy - 8;

    ASSERT_TRUE(MoveTo(5, height - 5));
    FramesUntil([&] { return TextOf(area->StatusProperty()) == u"Released"; });
    const std::vector<uint8_t> released = PixelAt(cx, cy);

    ASSERT_TRUE(MoveTo(px, py));
    ASSERT_TRUE(FramesUntil([&] { return TextOf(area->StatusProperty()) == u"Over"; }));
    const std::vector<uint8_t> over = PixelAt(cx, cy);
    EXPECT_GT(over[0] + over[1] + over[2], released[0] + released[1] + released[2] + 120)
        << "the hovered face is the light one";

    g_Picks.clear();
    g_AreaEvents.clear();
    ASSERT_TRUE(RunXdotool("mousedown 1"));
    ASSERT_TRUE(FramesUntil([&] { return TextOf(area->StatusProperty()) == u"Pressed"; }));
    const std::vector<uint8_t> pressed = PixelAt(cx, cy);
    EXPECT_GT(pressed[0], over[0] + 60) << "the pressed face is orange";
    EXPECT_LT(pressed[2], over[2] - 60);

    ASSERT_TRUE(RunXdotool("mouseup 1"));
    ASSERT_TRUE(FramesUntil([&] {
        for (const std::u16string& event : g_AreaEvents)
            if (event == u"Click")
                return true;
        return false;
    }));
    std::vector<std::u16string> buttonEvents;
    for (const std::u16string& event : g_AreaEvents)
        if (event == u"Press" || event == u"Release" || event == u"Click" || event == u"Loose")
            buttonEvents.push_back(event);
    EXPECT_EQ(buttonEvents, (std::vector<std::u16string>{u"Press", u"Release", u"Click"}));
    EXPECT_EQ(TextOf(area->StatusProperty()), u"Released");

    // The press's "Pick:Tx": the area as trigger, the pick layer as target, then code, press
    // flag, modifiers, an empty text, the hit point in the area's own space and the primitive.
    const CPickRecord* press = nullptr;
    for (const CPickRecord& record : g_Picks)
        if (record.bytes.size() >= 5 && record.bytes[0] == 1 && record.bytes[4] == 1)
            press = &record;
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->trigger, area);
    EXPECT_EQ(press->target, layer);
    ASSERT_EQ(press->bytes.size(), 4u + 1 + 4 + 2 + 12 + 4);
    float hit[3];
    std::memcpy(hit, press->bytes.data() + 11, sizeof hit);
    const F32X3 scale = button->ScaleGlobalProperty().Get();
    EXPECT_NEAR(hit[0], 21.0f / scale.x, 0.03f);
    EXPECT_NEAR(hit[1], 8.0f / scale.y, 0.05f);
    int32_t primitive = 0;
    std::memcpy(&primitive, press->bytes.data() + 23, 4);
    EXPECT_EQ(primitive, -1) << "a box reports no primitive";

    // Ctrl with the middle button switches the window to fullscreen and back.
    ASSERT_EQ(TextOf(m_Window->ModeProperty()), u"Desktop");
    // The keyboard's modifiers reach only the window with the focus.
    ASSERT_TRUE(RunXdotool("search --name 'Qor demo: Post' windowfocus --sync"));
    ASSERT_TRUE(RunXdotool("keydown ctrl click 2 keyup ctrl"));
    EXPECT_TRUE(FramesUntil([&] { return TextOf(m_Window->ModeProperty()) == u"Fullscreen"; }));
    EXPECT_EQ(m_Window->LastInput.code, 2u);
    EXPECT_EQ(m_Window->LastInput.modifiers & ControlModifierControl, ControlModifierControl);
    ASSERT_TRUE(RunXdotool("keydown ctrl click 2 keyup ctrl"));
    EXPECT_TRUE(FramesUntil([&] { return TextOf(m_Window->ModeProperty()) == u"Desktop"; }));
}
