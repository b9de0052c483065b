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
#include "platform/Window.h"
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
/// A millisecond between readings: two clicks make a double click. A clock of its own, as the
/// text field's clicks read the slow one in between.
uint64_t g_QuickClock = 1000000;
uint64_t QuickClock()
{
    return g_QuickClock += 1000;
}

// Real pointer events from the X server (a window appearing under the pointer, another test's
// window warping it) would mix with the injected ones: these tests run in the pass that has a
// server to itself (their name holds "WindowManager").
class ControlsDemoWindowManagerTest : public CEngineDemoTest
{
protected:
    void TearDown() override
    {
        UnregisterEventHandler(u"Controls:Pushed", CountPushed, nullptr, nullptr, nullptr);
        CTxPick::SetClickClock(nullptr);
        CUiTextField::SetClickClock(nullptr);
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
    void Key(uint32_t code, uint32_t modifiers = 0)
    {
        for (bool down : {true, false})
        {
            CControlButtonEvent event(m_WindowValue, ControlDeviceKeyboard, code, modifiers, down, 0, 0, 0, 0);
            DispatchEvent(&event);
        }
    }
    /// A point over the left half (fraction 0.25) or the right half (0.75) of a character of a
    /// text mesh drawn by the given render node, from the mesh's pick regions, in client pixels.
    static void CharPoint(CMeshText2* mesh, CTx* render, uint32_t index, float fraction, int& x, int& y)
    {
        const std::vector<F32X3>& pick = mesh->PickPositionProperty().Get();
        ASSERT_GE(pick.size(), 6u * (index + 1));
        const F32X3* v = &pick[6u * index];
        const F32X3 origin = render->PositionGlobalProperty().Get();
        x = static_cast<int>(origin.x + v[0].x + (v[4].x - v[0].x) * fraction);
        y = static_cast<int>(kHeight) - static_cast<int>(origin.y + (v[0].y + v[1].y) / 2.0f);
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

    /// Drags from the box's centre by dx pixels: a press, a first step that starts the drag, the
    /// step by dx, the release and a step off the way.
    void DragBy(CTx* box, int dx)
    {
        int x = 0, y = 0;
        Centre(box, x, y);
        Move(x, y);
        Button(ControlMouseLeft, true);
        Move(x + 1, y);
        Move(x + 1 + dx, y);
        Button(ControlMouseLeft, false);
        Move(x + 1 + dx, y + 1);
        Frames(2);
    }
    /// The left edge of a box in client pixels.
    static float Left(CTx* box)
    {
        return box->PositionGlobalProperty().Get().x - box->ScaleGlobalProperty().Get().x / 2.0f;
    }
    /// The fill-green pixels on the row through the box's centre, inside the box and a few pixels
    /// either side: the first column (from the left, -1 for none) and their count.
    void GreenRun(CTx* box, int& first, int& length)
    {
        m_Window->Render(0);
        std::vector<uint8_t> pixels;
        ReadBackBufferRGBA8(pixels, kWidth, kHeight);
        const F32X3 p = box->PositionGlobalProperty().Get();
        const int y = static_cast<int>(p.y);
        const int left = std::max(0, static_cast<int>(Left(box)) - 4);
        const int right = std::min<int>(kWidth, static_cast<int>(Left(box) + box->ScaleGlobalProperty().Get().x) + 4);
        first = -1;
        length = 0;
        for (int x = left; x < right; ++x)
        {
            const uint8_t* q = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
            if (q[1] > 150 && q[0] < 120 && q[2] < 120)
            {
                if (first < 0)
                    first = x;
                ++length;
            }
        }
    }

    CWindow* m_Window = nullptr;
    uint32_t m_WindowValue = 0;
    int m_X = 0;
    int m_Y = 0;
};
} // namespace

TEST_F(ControlsDemoWindowManagerTest, ButtonsSwitchSliderAndTextFieldAnswerThePointerAndKeysXvfb)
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

TEST_F(ControlsDemoWindowManagerTest, WheelScrollsTheListAndTheTooltipWaitsForItsDelayXvfb)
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

TEST_F(ControlsDemoWindowManagerTest, NextLanguageTurnsTheLabelsGermanAndTheScriptCountsHutsXvfb)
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

TEST_F(ControlsDemoWindowManagerTest, AFocusedFieldGetsNoCharactersWhileTheConsoleIsOpenXvfb)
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

TEST_F(ControlsDemoWindowManagerTest, RangeHandlesMoveTheirEndsWithoutCrossingAndBarsFillToTheirValuesXvfb)
{
    ASSERT_TRUE(m_Started);
    CLogCapture log;
    if (!LoadDemo())
        GTEST_SKIP() << "no display";
    auto* range = Find<CUiRange>(u"/Demo/Interface/Span");
    auto* low = Find<CTxLayout>(u"/Demo/Interface/Span/Handle0");
    auto* high = Find<CTxLayout>(u"/Demo/Interface/Span/Handle1");
    auto* rangeBar = Find<CTxLayout>(u"/Demo/Interface/Span/Bar");
    auto* bar = Find<CUiBar>(u"/Demo/Interface/SpanBar");
    auto* track = Find<CTxLayout>(u"/Demo/Interface/SpanBar/Bar");
    ASSERT_TRUE(range != nullptr && low != nullptr && high != nullptr && rangeBar != nullptr && bar != nullptr &&
                track != nullptr)
        << "the range and the bar built their templates";
    const float width = track->ScaleGlobalProperty().Get().x;
    ASSERT_NEAR(width, 200.0f, 0.5f);
    // The handles run over 200 - 16 pixels of their bar.
    const float room = 184.0f;
    // One pixel of fill per pixel of track: the run starts at the low end and spans the pair.
    auto expectFill = [&](F32X2 pair, const char* what) {
        int first = 0, length = 0;
        GreenRun(track, first, length);
        EXPECT_NEAR(length, (pair.y - pair.x) * width, 2.0f) << what;
        if (pair.y > pair.x)
        {
            EXPECT_NEAR(first, Left(track) + pair.x * width, 2.0f) << what;
        }
    };
    auto expectPair = [&](float lowValue, float highValue, const char* what) {
        const F32X2 value = range->ValueProperty().Get();
        EXPECT_NEAR(value.x, lowValue, 0.01f) << what;
        EXPECT_NEAR(value.y, highValue, 0.01f) << what;
        EXPECT_LE(value.x, value.y) << what;
        EXPECT_EQ(bar->ValueProperty().Get().x, value.x) << what << ": the bar reads the bound pair";
        EXPECT_EQ(bar->ValueProperty().Get().y, value.y) << what;
        EXPECT_LE(Left(low), Left(high) + 0.5f) << what << ": the handles never cross";
        expectFill(value, what);
    };

    expectPair(0.0f, 1.0f, "at the start");
    DragBy(low, 46);
    expectPair(46.0f / room, 1.0f, "the low handle moved the low end only");
    EXPECT_NEAR(Left(low) - Left(rangeBar), 46.0f, 1.0f);
    DragBy(high, -92);
    expectPair(46.0f / room, 92.0f / room, "the high handle moved the high end only");
    // Dragged past the low handle, the high one takes the low end along.
    DragBy(high, -69);
    expectPair(23.0f / room, 23.0f / room, "the high handle dragged below the low one");
    EXPECT_NEAR(Left(high), Left(low), 1.0f);
    // Together, the high handle lies on top and takes the press: it opens the pair again.
    DragBy(high, 115);
    expectPair(23.0f / room, 138.0f / room, "the high handle pulled off the low one");
    // And the low handle pushed past the high one carries the high end.
    DragBy(low, 138);
    expectPair(161.0f / room, 161.0f / room, "the low handle dragged above the high one");
    EXPECT_NEAR(Left(high), Left(low), 1.0f);
    DragBy(high, 23);
    expectPair(161.0f / room, 1.0f, "the high handle at the bar's end");

    // The gain bar fills from its left end to the sound gain, and follows the slider.
    auto* gainBar = Find<CUiBar>(u"/Demo/Interface/GainBar");
    auto* gainTrack = Find<CTxLayout>(u"/Demo/Interface/GainBar/Bar");
    auto* handle = Find<CTxLayout>(u"/Demo/Interface/Gain/Handle");
    CNode* sound = Find<CNode>(u"/System/Sound");
    ASSERT_TRUE(gainBar != nullptr && gainTrack != nullptr && handle != nullptr && sound != nullptr);
    CProperty* gain = sound->FindProperty(CName(u"Gain")).As<CProperty>();
    ASSERT_NE(gain, nullptr);
    auto expectGain = [&](const char* what) {
        const float g = *static_cast<const float*>(gain->GetValue());
        EXPECT_EQ(gainBar->ValueProperty().Get().y, g) << what;
        int first = 0, length = 0;
        GreenRun(gainTrack, first, length);
        EXPECT_NEAR(length, g * 200.0f, 2.0f) << what;
        EXPECT_NEAR(first, Left(gainTrack), 1.0f) << what;
    };
    expectGain("at the start");
    const float before = *static_cast<const float*>(gain->GetValue());
    DragBy(handle, -50);
    EXPECT_LT(*static_cast<const float*>(gain->GetValue()), before - 0.1f);
    expectGain("after the slider moved");
    log.Pump();
}

TEST_F(ControlsDemoWindowManagerTest, TextFieldSelectsAWordOnADoubleClickAndARunByDraggingAndPastesItXvfb)
{
    ASSERT_TRUE(m_Started);
    CLogCapture log;
    if (!LoadDemo())
        GTEST_SKIP() << "no display";
    CUiTextField::SetClickClock(SlowClock);
    auto* field = Find<CUiTextField>(u"/Demo/Interface/Name");
    auto* mesh = Find<CMeshText2>(u"/Demo/Interface/Name/Text");
    auto* render = Find<CTx>(u"/Demo/Interface/Name/TextRender");
    auto* main = Find<CTxLayout>(u"/Demo/Interface/Name/Main");
    ASSERT_TRUE(field != nullptr && mesh != nullptr && render != nullptr && main != nullptr);
    constexpr uint32_t kBackspace = 8, kEnd = 279, kCtrl = ControlModifierControl;
    const std::u16string& text = field->TextProperty().Get();

    Click(main);
    ASSERT_EQ(field->GuiStateProperty().GetIndex(), GuiStateFocus);
    Key(kEnd);
    while (!text.empty())
        Key(kBackspace);
    Type(u"stone axe fire");
    ASSERT_EQ(text, u"stone axe fire");
    Frames(2);
    auto selected = [&] {
        const uint32_t a = mesh->CursorPositionProperty().Get(), b = mesh->SelectionPositionProperty().Get();
        return mesh->SelectionProperty().Get() ? text.substr(std::min(a, b), std::max(a, b) - std::min(a, b))
                                               : std::u16string();
    };
    // Copies the selection and pastes it at the end of the text after a space. The window system
    // (X11) does not report the program's own clipboard change back: the copy is kept at once.
    auto copyAndPasteAtTheEnd = [&] {
        const std::u16string selection = selected();
        Key(u'c', kCtrl);
        EXPECT_EQ(GetUiSystem()->GetClipboardText(), selection) << "the copy is kept for a paste";
        std::u16string system;
        EXPECT_TRUE(GetPlatformClipboardText(system));
        EXPECT_EQ(system, selection) << "and is on the system clipboard";
        Key(kEnd);
        Type(u" ");
        Key(u'v', kCtrl);
    };

    // A double click on the "x" of "axe" selects the word, without the spaces around it.
    int x = 0, y = 0;
    CharPoint(mesh, render, 7, 0.25f, x, y);
    Move(x, y);
    Frames(1);
    CTxPick::SetClickClock(QuickClock);
    for (int click = 0; click < 2; ++click)
    {
        Button(ControlMouseLeft, true);
        Button(ControlMouseLeft, false);
        Frames(1);
    }
    CTxPick::SetClickClock(SlowClock);
    Frames(1);
    EXPECT_EQ(selected(), u"axe");
    EXPECT_EQ(mesh->CursorPositionProperty().Get(), 6u);
    EXPECT_EQ(mesh->SelectionPositionProperty().Get(), 9u);
    EXPECT_FALSE(mesh->CursorProperty().Get()) << "the caret hides behind a selection";
    copyAndPasteAtTheEnd();
    EXPECT_EQ(text, u"stone axe fire axe");

    // Pressing on the left half of the "s" and dragging to the left half of the space after
    // "axe" selects "stone axe"; the press alone put the caret before the "s".
    Frames(2);
    CharPoint(mesh, render, 0, 0.25f, x, y);
    Move(x, y);
    Frames(1);
    Button(ControlMouseLeft, true);
    EXPECT_EQ(mesh->CursorPositionProperty().Get(), 0u);
    EXPECT_FALSE(mesh->SelectionProperty().Get());
    int toX = 0, toY = 0;
    CharPoint(mesh, render, 4, 0.75f, toX, toY);
    Move(toX, toY);
    EXPECT_EQ(selected(), u"stone") << "the selection follows the pointer";
    CharPoint(mesh, render, 9, 0.25f, toX, toY);
    Move(toX, toY);
    Button(ControlMouseLeft, false);
    Frames(2);
    EXPECT_EQ(selected(), u"stone axe");
    copyAndPasteAtTheEnd();
    EXPECT_EQ(text, u"stone axe fire axe stone axe");
    log.Pump();
}
