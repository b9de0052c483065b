// The controls demo driven under Xvfb: the engine started over the source tree's data, the demo
// loaded, pointer, wheel and keyboard records dispatched as the window procedure queues them, and
// the results read from properties and from the back buffer.
#include "engine/console/Console.h"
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
#include "engine/ui/Control.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Localization.h"
#include "engine/ui/Text2.h"
#include "engine/ui/Ui.h"
#include "platform/Thread.h"
#include "tests/support/EngineDemoTest.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
constexpr uint32_t kWidth = 480;
constexpr uint32_t kHeight = 360;

int g_Pushed = 0;
bool CountPushed(CEventPayload*, void*)
{
    ++g_Pushed;
    return true;
}

uint64_t g_Clock = 1000000;
/// A second between readings: no two clicks of the test make a double click.
uint64_t SlowClock()
{
    return g_Clock += 1000000;
}

class ControlsDemoTest : public CEngineDemoTest
{
protected:
    void TearDown() override
    {
        UnregisterEventHandler(u"Controls:Pushed", CountPushed, nullptr, nullptr, nullptr);
        CTxPick::SetClickClock(nullptr);
        SetFixedFrameDelta(0.0);
        CEngineDemoTest::TearDown();
    }

    /// Loads the demo and runs a few frames; false when there is no display. Under the game root
    /// ("/Tarvion/Demo") the language walk reaches the demo's language files.
    bool LoadDemo(bool underGameRoot = false)
    {
        EngineFrame();
        if (!IsRenderDeviceRunning())
            return false;
        const CHandle& parent =
            underGameRoot ? CreateNode(CName(u"Group"), CName(u"Tarvion"), GetRootNode()) : GetRootNode();
        m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), parent);
        CGroupFile* demo = m_Demo.As<CGroupFile>();
        demo->FileProperty().SetFromString(u"../../Data/Demo/Ui/Controls.qor");
        for (int frame = 0; frame < 3000 && !demo->IsLoaded() && !demo->LastLoadFailed(); ++frame)
        {
            EngineFrame();
            SleepMicroseconds(1000);
        }
        EXPECT_TRUE(demo->IsLoaded());
        Frames(10);
        m_Window = Find<CWindow>(underGameRoot ? u"/Tarvion/Demo/Window" : u"/Demo/Window");
        if (m_Window == nullptr || m_Window->GetWindowHandle() == nullptr)
            return false;
        m_WindowValue = GetWindowValue(m_Window->GetWindowHandle());
        CTxPick::SetClickClock(SlowClock);
        return true;
    }
    static void Frames(int count)
    {
        for (int frame = 0; frame < count; ++frame)
            EngineFrame();
    }
    template <class T>
    T* Find(const char16_t* path)
    {
        return dynamic_cast<T*>(FindNodeFrom(CName(path), false, GetRootNode()).As<CNode>());
    }
    /// The centre of a box in client pixels (from the top left).
    static void Centre(CTx* box, int& x, int& y)
    {
        const F32X3 p = box->PositionGlobalProperty().Get();
        x = static_cast<int>(p.x);
        y = static_cast<int>(kHeight) - static_cast<int>(p.y);
    }
    void Move(int x, int y)
    {
        CControlMotionEvent event(m_WindowValue, 0, x, y, x - m_X, y - m_Y);
        m_X = x;
        m_Y = y;
        DispatchEvent(&event);
    }
    void Button(uint32_t code, bool down)
    {
        CControlButtonEvent event(m_WindowValue, ControlDeviceMouse, code, 0, down, m_X, m_Y, 0, 0);
        DispatchEvent(&event);
    }
    void Click(CTx* box)
    {
        int x = 0, y = 0;
        Centre(box, x, y);
        Move(x, y);
        Button(ControlMouseLeft, true);
        Button(ControlMouseLeft, false);
        Frames(2);
    }
    void Type(const std::u16string& text)
    {
        for (char16_t unit : text)
        {
            CControlCharEvent event(m_WindowValue, 0, unit);
            DispatchEvent(&event);
        }
    }
    /// Pixels mostly yellow (the tooltip's text colour) inside the box.
    int CountYellow(CTx* box)
    {
        m_Window->Render(0);
        std::vector<uint8_t> pixels;
        ReadBackBufferRGBA8(pixels, kWidth, kHeight);
        const F32X3 p = box->PositionGlobalProperty().Get();
        const F32X3 s = box->ScaleGlobalProperty().Get();
        int count = 0;
        for (int y = std::max(0, int(p.y - s.y / 2)); y < std::min<int>(kHeight, int(p.y + s.y / 2)); ++y)
            for (int x = std::max(0, int(p.x - s.x / 2)); x < std::min<int>(kWidth, int(p.x + s.x / 2)); ++x)
            {
                const uint8_t* q = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
                if (q[0] > 160 && q[1] > 160 && q[2] < 100)
                    ++count;
            }
        return count;
    }

    CWindow* m_Window = nullptr;
    uint32_t m_WindowValue = 0;
    int m_X = 0;
    int m_Y = 0;
};
} // namespace

TEST_F(ControlsDemoTest, ButtonsSwitchSliderAndTextFieldAnswerThePointerAndKeysXvfb)
{
    ASSERT_TRUE(m_Started);
    CLogCapture log;
    if (!LoadDemo())
        GTEST_SKIP() << "no display";
    RegisterEventHandler(u"Controls:Pushed", CountPushed, nullptr, nullptr, nullptr);
    g_Pushed = 0;

    auto* pushMain = Find<CTxLayout>(u"/Demo/Interface/Push/Main");
    ASSERT_NE(pushMain, nullptr) << "the button built its template";
    Click(pushMain);
    EXPECT_EQ(g_Pushed, 1) << "one click fires the event once";

    auto* choice = Find<CUiSwitch>(u"/Demo/Interface/Choice");
    auto* bMain = Find<CTxLayout>(u"/Demo/Interface/Choices/B/Main");
    ASSERT_TRUE(choice != nullptr && bMain != nullptr);
    auto* aMain = Find<CTxLayout>(u"/Demo/Interface/Choices/A/Main");
    ASSERT_NE(aMain, nullptr);
    Click(bMain);
    EXPECT_EQ(choice->ValueProperty().Get(), u"B");
    // The toggled mark is drawn on "B" only.
    EXPECT_GT(CountYellow(bMain), 20);
    EXPECT_EQ(CountYellow(aMain), 0);

    // Dragging the slider's handle to the right raises the sound gain.
    auto* handle = Find<CTxLayout>(u"/Demo/Interface/Gain/Handle");
    CNode* sound = Find<CNode>(u"/System/Sound");
    ASSERT_TRUE(handle != nullptr && sound != nullptr);
    CProperty* gain = sound->FindProperty(CName(u"Gain")).As<CProperty>();
    ASSERT_NE(gain, nullptr);
    const float before = *static_cast<const float*>(gain->GetValue());
    int x = 0, y = 0;
    Centre(handle, x, y);
    Move(x, y);
    Button(ControlMouseLeft, true);
    Move(x + 2, y);
    Move(x + 40, y);
    Button(ControlMouseLeft, false);
    Move(x + 40, y + 1);
    Frames(2);
    const float after = *static_cast<const float*>(gain->GetValue());
    EXPECT_GT(after, before + 0.1f) << "the drag wrote the bound gain";
    EXPECT_NEAR(Find<CUiSlider>(u"/Demo/Interface/Gain")->ValueProperty().Get(), after, 1e-5f);

    // An "Integer" field keeps digits and minus signs only.
    auto* number = Find<CUiTextField>(u"/Demo/Interface/Number");
    ASSERT_NE(number, nullptr);
    Click(Find<CTxLayout>(u"/Demo/Interface/Number/Main"));
    EXPECT_EQ(number->GuiStateProperty().GetIndex(), GuiStateFocus);
    Type(u"1a-.");
    EXPECT_EQ(number->TextProperty().Get(), u"1-");
    log.Pump();
}

TEST_F(ControlsDemoTest, WheelScrollsTheListAndTheTooltipWaitsForItsDelayXvfb)
{
    ASSERT_TRUE(m_Started);
    CLogCapture log;
    if (!LoadDemo())
        GTEST_SKIP() << "no display";
    auto* list = Find<CTxLayout>(u"/Demo/Interface/Viewport/List");
    auto* item = Find<CTxLayout>(u"/Demo/Interface/Viewport/List/Item1");
    auto* tip = Find<CComponentTooltip>(u"/Demo/Interface/Viewport/List/Item1/Tip");
    auto* tipBox = Find<CTxLayout>(u"/Demo/Interface/Tip");
    ASSERT_TRUE(list != nullptr && item != nullptr && tip != nullptr && tipBox != nullptr);

    SetFixedFrameDelta(0.1);
    int x = 0, y = 0;
    Centre(item, x, y);
    Move(x, y);
    Frames(1);
    EXPECT_EQ(CountYellow(tipBox), 0);
    // 0.5 s over the item: five frames of 0.1 s; the first of them may have started before.
    Frames(3);
    EXPECT_FALSE(tip->ValueProperty().Get()) << "too early";
    // The real pointer's crossing events from the X server may arrive on any frame of a loaded
    // machine and restart the wait: the pointer is put back until the tooltip shows.
    for (int frame = 0; frame < 20 && !tip->ValueProperty().Get(); ++frame)
    {
        Move(x, y);
        Frames(1);
    }
    EXPECT_TRUE(tip->ValueProperty().Get());
    Frames(1);
    EXPECT_GT(CountYellow(tipBox), 20) << "the tooltip's text is drawn";

    const float top = list->PositionGlobalProperty().Get().y;
    Button(ControlWheelBackward, true);
    Button(ControlWheelBackward, false);
    Frames(2);
    EXPECT_NEAR(list->PositionGlobalProperty().Get().y - top, 20.0f, 0.01f) << "one wheel step, twice 10 pixels";
    auto* scroll = Find<CComponentScroll>(u"/Demo/Interface/Viewport/List/Scroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->ActiveProperty().Get());
    EXPECT_GT(scroll->ValueProperty().Get(), 0.0f);
    // The bar's handle: as long as the track times the visible share (90 of 180), moved with the list.
    auto* bar = FindNodeFrom(CName(u"/Demo/ScrollHandleRules"), false, GetRootNode()).As<CLayout>();
    ASSERT_NE(bar, nullptr);
    EXPECT_NEAR(bar->SizeProperty().Get().y, 45.0f, 0.01f);
    EXPECT_NEAR(bar->PositionProperty().Get().y, 10.0f, 0.01f) << "20 of 180 pixels of a 90-pixel track";
    log.Pump();
}

TEST_F(ControlsDemoTest, NextLanguageTurnsTheLabelsGermanAndTheScriptCountsHutsXvfb)
{
    ASSERT_TRUE(m_Started);
    CLogCapture log;
    if (!LoadDemo(true))
        GTEST_SKIP() << "no display";
    auto* push = Find<CUiButton>(u"/Tarvion/Demo/Interface/Push");
    auto* next = Find<CUiButton>(u"/Tarvion/Demo/Interface/Next");
    auto* item = Find<CMeshText2>(u"/Tarvion/Demo/Interface/Viewport/List/Item1/Text/Glyphs");
    auto* tip = Find<CMeshText2>(u"/Tarvion/Demo/Interface/Tip/Show/true/Glyphs");
    auto* hutsLine = Find<CMeshText2>(u"/Tarvion/Demo/Interface/Huts/Text/Glyphs");
    ASSERT_TRUE(push != nullptr && next != nullptr && item != nullptr && tip != nullptr && hutsLine != nullptr);
    const CHandle huts = FindNodeFrom(CName(u"/Tarvion/Demo/Labels/Huts"), false, GetRootNode());
    auto count = [&](int32_t n) { return RunLocalizationScript(huts, &n, 1); };

    EXPECT_EQ(GetLocalizationSystem()->LanguageIsoProperty().Get(), u"en");
    EXPECT_EQ(push->GuiLabelProperty().Get(), u"Push me");
    EXPECT_EQ(next->GuiLabelProperty().Get(), u"Next language");
    EXPECT_EQ(item->TextProperty().Get(), u"First item");
    EXPECT_EQ(count(1), u"1 hut");
    EXPECT_EQ(count(3), u"3 huts");
    EXPECT_EQ(hutsLine->TextProperty().Get(), u"3 huts") << "the line shows the script's last text";

    auto* nextMain = Find<CTxLayout>(u"/Tarvion/Demo/Interface/Next/Main");
    ASSERT_NE(nextMain, nullptr);
    Click(nextMain);
    EXPECT_EQ(GetLocalizationSystem()->LanguageIsoProperty().Get(), u"de");
    EXPECT_EQ(push->GuiLabelProperty().Get(), u"Dr\u00fcck mich");
    EXPECT_EQ(next->GuiLabelProperty().Get(), u"N\u00e4chste Sprache");
    EXPECT_EQ(item->TextProperty().Get(), u"Erster Eintrag");
    EXPECT_EQ(tip->TextProperty().Get(), u"Hinweis zum ersten Eintrag");
    EXPECT_EQ(count(1), u"1 H\u00fctte");
    EXPECT_EQ(count(3), u"3 H\u00fctten");

    // With two languages the next one after German is English again.
    Click(nextMain);
    EXPECT_EQ(GetLocalizationSystem()->LanguageIsoProperty().Get(), u"en");
    EXPECT_EQ(push->GuiLabelProperty().Get(), u"Push me");
    log.Pump();
    EXPECT_EQ(log.Count(kLogWarning, u""), 0u);
    EXPECT_EQ(log.Count(kLogError, u""), 0u);
    log.Clear();
}

TEST_F(ControlsDemoTest, AFocusedFieldGetsNoCharactersWhileTheConsoleIsOpenXvfb)
{
    ASSERT_TRUE(m_Started);
    CLogCapture log;
    if (!LoadDemo())
        GTEST_SKIP() << "no display";
    auto* console = Find<CConsole>(u"/System/Console/Console");
    auto* system = Find<CWindow>(u"/System/Window");
    ASSERT_TRUE(console != nullptr && system != nullptr);
    if (system->GetWindowHandle() == nullptr)
        GTEST_SKIP() << "no system window";
    const uint32_t systemWindow = GetWindowValue(system->GetWindowHandle());
    auto f1 = [&] {
        constexpr uint32_t kF1 = 282;
        for (bool down : {true, false})
        {
            CControlButtonEvent event(systemWindow, ControlDeviceKeyboard, kF1, 0, down, 0, 0, 0, 0);
            DispatchEvent(&event);
        }
        Frames(1);
    };

    auto* number = Find<CUiTextField>(u"/Demo/Interface/Number");
    ASSERT_NE(number, nullptr);
    Click(Find<CTxLayout>(u"/Demo/Interface/Number/Main"));
    ASSERT_EQ(number->GuiStateProperty().GetIndex(), GuiStateFocus);
    f1();
    ASSERT_EQ(console->GetStateIndex(), kStateEnabled);
    Type(u"12");
    Frames(1);
    EXPECT_EQ(number->TextProperty().Get(), u"") << "the open console keeps the keys from the controls";
    EXPECT_EQ(number->GuiStateProperty().GetIndex(), GuiStateFocus);
    f1();
    ASSERT_EQ(console->GetStateIndex(), kStateDisabled);
    Type(u"3");
    EXPECT_EQ(number->TextProperty().Get(), u"3");
    log.Pump();
}
