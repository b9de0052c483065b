// The window procedure's events, the window modes and real X input through the pump.
// Suites named Window* need a display: scripts/test runs them under Xvfb; without one they skip.
// WindowManager* suites start openbox for themselves and stop it afterwards.
#include "engine/core/Window.h"

#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>


namespace
{
constexpr const char* NoDisplay = "no X display: run under xvfb-run (scripts/test does)";

/// One delivered event: its name and its payload's bytes.
struct CSeenEvent
{
    std::u16string name;
    std::vector<uint8_t> bytes;
};

// The event handler behind EventCollector. userData is the vector whose address was registered,
// and the payload is copied into it, so the tests can compare the bytes after the delivery has
// ended.
bool RecordEvent(CEventPayload* event, void* userData)
{
    CSeenEvent seen;
    seen.name = event->GetName();
    seen.bytes.assign(event->GetData(), event->GetData() + event->GetDataSize());
    static_cast<std::vector<CSeenEvent>*>(userData)->push_back(seen);
    return true;
}

/// Little-endian record builder for the expected bytes.
struct CBytes
{
    std::vector<uint8_t> bytes;
    // Shifts the bytes out lowest first, so the result does not depend on the host's byte order:
    // 0x11D becomes 1D 01 00 00. Each builder method returns the object itself, so a record reads
    // as one chain in field order.
    CBytes& U32(uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
        return *this;
    }
    CBytes& I32(int32_t value) { return U32(uint32_t(value)); }
    CBytes& U8(uint8_t value)
    {
        bytes.push_back(value);
        return *this;
    }
    CBytes& Zeros(size_t count)
    {
        bytes.insert(bytes.end(), count, 0);
        return *this;
    }
};

// Expected bytes of a key, mouse button or wheel record, 40 in all: window at 0, device at 4 (1
// for keys, 2 for the mouse), a zero at 8, code at 12, modifiers at 16, the pressed flag at 20
// with three bytes of padding, then position and delta from 24. Keys keep the zero defaults for
// the last four.
std::vector<uint8_t> Button(uint32_t window, uint32_t device, uint32_t code, uint32_t modifiers, bool pressed,
                            int32_t x = 0, int32_t y = 0, int32_t dx = 0, int32_t dy = 0)
{
    return CBytes().U32(window).U32(device).U32(0).U32(code).U32(modifiers).U8(pressed ? 1 : 0).Zeros(3)
        .I32(x).I32(y).I32(dx).I32(dy).bytes;
}

// A motion record has 2 in its third field, a zero code and no pressed flag, so position and delta
// start at 20 and the record is 36 bytes long.
std::vector<uint8_t> Motion(uint32_t window, uint32_t modifiers, int32_t x, int32_t y, int32_t dx, int32_t dy)
{
    return CBytes().U32(window).U32(2).U32(2).U32(0).U32(modifiers).I32(x).I32(y).I32(dx).I32(dy).bytes;
}

/// Collects the events that the pump delivers; registered for every name.
class EventCollector
{
public:
    EventCollector() { RegisterEventHandler(u"", RecordEvent, &m_Seen, nullptr, nullptr); }
    // The arguments must match the registration, and the handler has to go before m_Seen does,
    // since it writes there. The pump afterwards clears what is still queued, so it does not reach
    // the collector of the next test.
    ~EventCollector()
    {
        UnregisterEventHandler(u"", RecordEvent, &m_Seen, nullptr, nullptr);
        PumpEvents();
    }
    /// Delivers what is pending and answers the events of that name seen so far.
    std::vector<CSeenEvent> Take(const char16_t* name)
    {
        std::vector<CSeenEvent> found;
        // TakeAll empties the collector, so events with other names are lost here. A test that
        // needs several names, or their relative order, must call TakeAll and filter for itself.
        for (const CSeenEvent& seen : TakeAll())
            if (seen.name == name)
                found.push_back(seen);
        return found;
    }
    /// Delivers what is pending and answers every event seen so far, in delivery order.
    std::vector<CSeenEvent> TakeAll()
    {
        PumpEvents();
        std::vector<CSeenEvent> found;
        // Swapping with an empty vector clears m_Seen but keeps the member at the address that the
        // handler was given.
        found.swap(m_Seen);
        return found;
    }

private:
    std::vector<CSeenEvent> m_Seen;
};

CWindowMessage Message(WindowHandle window, EWindowMessage type)
{
    CWindowMessage message;
    message.window = window;
    message.type = type;
    return message;
}

CWindowMessage Key(WindowHandle window, EWindowMessage type, uint32_t virtualKey, uint32_t keyState = 0,
                   uint32_t scanCode = 0)
{
    CWindowMessage message = Message(window, type);
    message.virtualKey = virtualKey;
    message.keyState = keyState;
    message.scanCode = scanCode;
    return message;
}

CWindowMessage Mouse(WindowHandle window, EWindowMessage type, int32_t x, int32_t y)
{
    CWindowMessage message = Message(window, type);
    message.x = x;
    message.y = y;
    return message;
}

/// Pumps the window's messages until the condition holds or the time is up.
template <class Condition>
bool PumpUntil(WindowHandle window, Condition condition, int milliseconds = 3000)
{
    // The steady clock does not jump when the system time is changed, so the limit holds.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end)
    {
        PumpWindowMessages(window);
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more pump and check after the limit, so that a change which arrived during the last
    // sleep still counts. The condition may therefore run many times and has to allow for that.
    // One that is never true turns this into a plain timed pump.
    PumpWindowMessages(window);
    return condition();
}

/// The window procedure fed by hand. It runs on a real window when there is a display, and on
/// a stand-in handle otherwise, since the records need nothing of the window but its value.
class WindowProcTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The procedure remembers the last mouse position between calls. Without the reset, the
        // first delta of a test would depend on the test before it.
        ResetWindowProcStateForTesting();
        m_Window = CreateMainWindow(u"Window");
        m_Real = m_Window != nullptr;
        // The upper half is not zero, so a record shows whether the handle was cut down to its low
        // 32 bits: 0x7F12345678ABCDEF must become 0x78ABCDEF.
        if (!m_Real)
            m_Window = reinterpret_cast<WindowHandle>(uintptr_t(0x7F12345678ABCDEFull));
        m_Value = GetWindowValue(m_Window);
    }
    void TearDown() override
    {
        // The made-up handle belongs to no window, so only a created one is destroyed.
        if (m_Real)
            DestroyMainWindow(m_Window);
    }

    // The payloads of the Control events since the previous call, in delivery order. Each call
    // uses them up, which lets a test check one message at a time in a loop.
    std::vector<std::vector<uint8_t>> Records()
    {
        std::vector<std::vector<uint8_t>> records;
        for (const CSeenEvent& seen : m_Events.Take(u"Control"))
            records.push_back(seen.bytes);
        return records;
    }

    EventCollector m_Events;
    WindowHandle m_Window = nullptr;
    bool m_Real = false;
    uint32_t m_Value = 0;
};

TEST_F(WindowProcTest, RecordsCarryTheLowHalfOfTheWindowHandle)
{
    EXPECT_EQ(m_Value, uint32_t(reinterpret_cast<uintptr_t>(m_Window)));
    if (!m_Real)
    {
        EXPECT_EQ(m_Value, 0x78ABCDEFu);
    }
}

TEST_F(WindowProcTest, PressingAndReleasingAGivesCode97PressedThenReleased)
{
    // The virtual key is the capital letter, 65, while the record carries the lower-case code 97,
    // whether or not shift is held.
    EngineWindowProc(Key(m_Window, EWindowMessage::KeyDown, 'A'));
    EngineWindowProc(Key(m_Window, EWindowMessage::KeyUp, 'A'));
    std::vector<std::vector<uint8_t>> expected = {Button(m_Value, 1, 97, 0, true), Button(m_Value, 1, 97, 0, false)};
    EXPECT_EQ(Records(), expected);
}

TEST_F(WindowProcTest, ShiftEscapeReleaseGivesCode27WithShift)
{
    // No press comes before this release: the shift bit is read from the message's own key state,
    // not from keys seen earlier.
    EngineWindowProc(Key(m_Window, EWindowMessage::KeyUp, 27, KeyStateShift));
    std::vector<std::vector<uint8_t>> expected = {Button(m_Value, 1, 27, 1, false)};
    EXPECT_EQ(Records(), expected);
}

TEST_F(WindowProcTest, ModifierKeysAndLocksSetTheirBits)
{
    // Each of the five flags sets one bit, and 1 + 2 + 4 + 8 + 16 = 31. Other tests here show
    // shift as 1, control as 2 and caps lock as 8. A system key message gives the same kind of
    // record as a plain one.
    EngineWindowProc(Key(m_Window, EWindowMessage::SysKeyDown, 'X',
                         KeyStateShift | KeyStateControl | KeyStateAlt | KeyStateCapsLock | KeyStateNumLock));
    std::vector<std::vector<uint8_t>> expected = {Button(m_Value, 1, 120, 31, true)};
    EXPECT_EQ(Records(), expected);
}

TEST_F(WindowProcTest, LeftAndRightModifierKeysAreToldApartByScanCode)
{
    // Shift is decided by the scan code, 0x36 for 303 and 0x2A for 304. Control is decided by the
    // extended bit 0x100: 0x11D gives 305 and 0x1D gives 306. Alt gives 308 with or without that
    // bit.
    struct Case
    {
        uint32_t virtualKey;
        uint32_t scanCode;
        uint32_t code;
    } cases[] = {
        {16, 0x36, 303}, {16, 0x2A, 304}, {17, 0x11D, 305}, {17, 0x1D, 306}, {18, 0x38, 308}, {18, 0x138, 308},
    };
    for (const Case& c : cases)
    {
        EngineWindowProc(Key(m_Window, EWindowMessage::KeyDown, c.virtualKey, 0, c.scanCode));
        std::vector<std::vector<uint8_t>> expected = {Button(m_Value, 1, c.code, 0, true)};
        EXPECT_EQ(Records(), expected) << "virtual key " << c.virtualKey << " scan code " << c.scanCode;
    }
}

TEST_F(WindowProcTest, KeysWithoutCodeSendNothing)
{
    // 222 is a virtual key within the usual byte range that has no code, and 5000 lies far outside
    // that range. Both must be dropped without a record.
    EXPECT_EQ(EngineWindowProc(Key(m_Window, EWindowMessage::KeyDown, 222)), 0);
    EXPECT_EQ(EngineWindowProc(Key(m_Window, EWindowMessage::KeyDown, 5000)), 0);
    EXPECT_TRUE(Records().empty());
}

TEST_F(WindowProcTest, MouseRecordsCarryPositionAndDeltaFromThePreviousMouseMessage)
{
    EngineWindowProc(Mouse(m_Window, EWindowMessage::MouseMove, 10, 20));
    // A key between two moves must not disturb the remembered position: the next motion still
    // counts from 10, 20 and gives 5, -2.
    EngineWindowProc(Key(m_Window, EWindowMessage::KeyDown, 'A'));
    EngineWindowProc(Mouse(m_Window, EWindowMessage::MouseMove, 15, 18));
    EngineWindowProc(Mouse(m_Window, EWindowMessage::LeftButtonDown, 15, 18));
    EngineWindowProc(Mouse(m_Window, EWindowMessage::LeftButtonUp, 16, 18));
    EngineWindowProc(Mouse(m_Window, EWindowMessage::RightButtonDown, -3, 18));
    EngineWindowProc(Mouse(m_Window, EWindowMessage::RightButtonUp, -3, 18));
    // Here y wraps to 70000 - 65536 = 4464, so the delta from 18 is 4446. The release below at
    // 4464 has a zero delta, which shows that the wrapped value is the one remembered.
    EngineWindowProc(Mouse(m_Window, EWindowMessage::MiddleButtonDown, -3, 70000));
    EngineWindowProc(Mouse(m_Window, EWindowMessage::MiddleButtonUp, -3, 4464));
    std::vector<std::vector<uint8_t>> expected = {
        Motion(m_Value, 0, 10, 20, 10, 20),
        Button(m_Value, 1, 97, 0, true),
        Motion(m_Value, 0, 15, 18, 5, -2),
        Button(m_Value, 2, 1, 0, true, 15, 18, 0, 0),
        Button(m_Value, 2, 1, 0, false, 16, 18, 1, 0),
        Button(m_Value, 2, 3, 0, true, -3, 18, -19, 0),
        Button(m_Value, 2, 3, 0, false, -3, 18, 0, 0),
        // Coordinates are 16-bit signed: 70000 wraps to 4464.
        Button(m_Value, 2, 2, 0, true, -3, 4464, 0, 4446),
        Button(m_Value, 2, 2, 0, false, -3, 4464, 0, 0),
    };
    EXPECT_EQ(Records(), expected);
}

TEST_F(WindowProcTest, OneWheelNotchGivesAPressAndARelease)
{
    // Forward gives code 4 and backward code 5. Press and release of one notch share the same
    // delta, so the position is updated once per message: 300, 200 counted from the origin, then
    // 0, 10 for the second notch.
    CWindowMessage forward = Mouse(m_Window, EWindowMessage::MouseWheel, 300, 200);
    forward.wheelDelta = 120;
    CWindowMessage backward = Mouse(m_Window, EWindowMessage::MouseWheel, 300, 210);
    backward.wheelDelta = -120;
    backward.keyState = KeyStateControl;
    EngineWindowProc(forward);
    EngineWindowProc(backward);
    std::vector<std::vector<uint8_t>> expected = {
        Button(m_Value, 2, 4, 0, true, 300, 200, 300, 200),
        Button(m_Value, 2, 4, 0, false, 300, 200, 300, 200),
        Button(m_Value, 2, 5, 2, true, 300, 210, 0, 10),
        Button(m_Value, 2, 5, 2, false, 300, 210, 0, 10),
    };
    EXPECT_EQ(Records(), expected);
}

TEST_F(WindowProcTest, CharactersGiveOneUnitEach)
{
    CWindowMessage message = Message(m_Window, EWindowMessage::Char);
    message.character = u'\x20AC';
    message.keyState = KeyStateCapsLock;
    EngineWindowProc(message);
    // A character record has 3 in its third field and ends with one UTF-16 unit, low byte first,
    // so 0x20AC is written as AC 20. The 8 is the caps lock bit.
    std::vector<std::vector<uint8_t>> expected = {
        CBytes().U32(m_Value).U32(1).U32(3).U32(0).U32(8).U8(0xAC).U8(0x20).bytes};
    EXPECT_EQ(Records(), expected);
}

TEST_F(WindowProcTest, DroppedFilesGiveOneRecordEachInDropOrder)
{
    CWindowMessage message = Mouse(m_Window, EWindowMessage::DropFiles, 40, -2);
    message.files = {u"C:\\Games\\a.qor", u"/tmp/b"};
    message.keyState = KeyStateShift;
    EngineWindowProc(message);
    // Builds the expected drop record: 4 in the third field, the path length in units with its
    // terminator, a zero, the text, and the drop point last. The point therefore has no fixed
    // offset. Backslashes in the dropped path arrive as forward slashes.
    auto drop = [this](const std::u16string& path) {
        CBytes bytes;
        bytes.U32(m_Value).U32(2).U32(4).U32(0).U32(1).U32(uint32_t(path.size() + 1)).U32(0);
        for (char16_t unit : path)
            bytes.U8(uint8_t(unit)).U8(uint8_t(unit >> 8));
        bytes.U8(0).U8(0).I32(40).I32(-2);
        return bytes.bytes;
    };
    std::vector<std::vector<uint8_t>> expected = {drop(u"C:/Games/a.qor"), drop(u"/tmp/b")};
    std::vector<std::vector<uint8_t>> records = Records();
    EXPECT_EQ(records, expected);
    // The record is indexed next, so a wrong count has to end the test here.
    ASSERT_EQ(records.size(), 2u);
    // The fixed fields take 28 bytes before the text and 8 after it. The path has 14 units and a
    // terminator, so the record is 36 + 30 = 66 bytes.
    EXPECT_EQ(records[0].size(), 36 + 2 * 15u);
}

TEST_F(WindowProcTest, FocusPostsWndFocusAndAMotionWithoutDelta)
{
    EngineWindowProc(Mouse(m_Window, EWindowMessage::MouseMove, 1, 1));
    CWindowMessage gained = Mouse(m_Window, EWindowMessage::SetFocus, 50, 60);
    // Marks the point as readable. The focus then sends a motion with zero delta and makes 50, 60
    // the remembered position, so the later move to 52, 59 gives 2, -1 instead of a jump from 1,
    // 1.
    gained.hasPoint = true;
    EngineWindowProc(gained);
    EngineWindowProc(Message(m_Window, EWindowMessage::KillFocus));
    // Without a readable pointer only the focus event goes out.
    EngineWindowProc(Message(m_Window, EWindowMessage::SetFocus));
    EngineWindowProc(Mouse(m_Window, EWindowMessage::MouseMove, 52, 59));

    // The order between the two event names is part of the check, so all events are taken at once
    // and filtered. Two calls of Take would lose one of the names.
    std::vector<std::pair<std::u16string, std::vector<uint8_t>>> seen;
    for (const CSeenEvent& event : m_Events.TakeAll())
        if (event.name == u"Control" || event.name == u"Wnd:Focus")
            seen.emplace_back(event.name, event.bytes);
    std::vector<std::pair<std::u16string, std::vector<uint8_t>>> expected = {
        {u"Control", Motion(m_Value, 0, 1, 1, 1, 1)},
        {u"Wnd:Focus", CBytes().U32(m_Value).U8(1).bytes},
        {u"Control", Motion(m_Value, 0, 50, 60, 0, 0)},
        {u"Wnd:Focus", CBytes().U32(m_Value).U8(0).bytes},
        {u"Wnd:Focus", CBytes().U32(m_Value).U8(1).bytes},
        {u"Control", Motion(m_Value, 0, 52, 59, 2, -1)},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(WindowProcTest, MessageResults)
{
    // Erasing the background is the one message here answered with 1, which tells Windows that no
    // further erasing is needed. None of the five may produce a Control record.
    EXPECT_EQ(EngineWindowProc(Message(m_Window, EWindowMessage::EraseBackground)), 1);
    EXPECT_EQ(EngineWindowProc(Message(m_Window, EWindowMessage::Create)), 0);
    EXPECT_EQ(EngineWindowProc(Message(m_Window, EWindowMessage::Destroy)), 0);
    EXPECT_EQ(EngineWindowProc(Message(m_Window, EWindowMessage::ClipboardChainChanged)), 0);
    EXPECT_EQ(EngineWindowProc(Message(m_Window, EWindowMessage::SetCursor)), 0);
    EXPECT_TRUE(Records().empty());
}

// The callback is a plain function without user data, so the count has to live outside the
// fixture.
int g_Pauses = 0;
void CountPause()
{
    ++g_Pauses;
    // Marks the device as paused, as a real callback would have to. The test counts on this state
    // lasting through the resume message, so the second suspend makes no further call.
    SetSoundDevicePaused(true);
}

TEST_F(WindowProcTest, SuspendPausesTheSoundDeviceOnce)
{
    g_Pauses = 0;
    SetSoundDevicePaused(false);
    SetSoundPauseCallback(CountPause);
    CWindowMessage suspend = Message(m_Window, EWindowMessage::PowerBroadcast);
    suspend.powerEvent = PowerSuspend;
    CWindowMessage resume = suspend;
    resume.powerEvent = PowerResume;
    EngineWindowProc(suspend);
    EngineWindowProc(resume);
    EngineWindowProc(suspend);
    EXPECT_EQ(g_Pauses, 1);
    // The callback and the paused flag outlive the fixture, so both are put back for the tests
    // that follow.
    SetSoundPauseCallback(nullptr);
    SetSoundDevicePaused(false);
}

TEST_F(WindowProcTest, TheEngineControlHandlerHandlesEveryRecord)
{
    CControlEvent record(m_Value, 1, 0, 97, 0);
    EXPECT_TRUE(EngineControlHandler(&record, nullptr));
}

TEST(WindowCursorTest, CursorBitmapIsFlippedAndSwizzled)
{
    // Two rows of two RGBA pixels, bottom row first.
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18};
    // The row order is reversed, and in each pixel the first and third bytes change places while
    // alpha stays: 11, 12, 13, 14 becomes 13, 12, 11, 14 and moves to the front.
    std::vector<uint8_t> expected = {13, 12, 11, 14, 17, 16, 15, 18, 3, 2, 1, 4, 7, 6, 5, 8};
    EXPECT_EQ(BuildCursorBitmap(pixels, 2, 2), expected);
    // Null pixels or a zero width give an empty bitmap.
    EXPECT_TRUE(BuildCursorBitmap(nullptr, 2, 2).empty());
    EXPECT_TRUE(BuildCursorBitmap(pixels, 0, 2).empty());
}

/// Needs a real window.
class WindowDisplayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Window = CreateMainWindow(u"Window");
        if (m_Window == nullptr)
            GTEST_SKIP() << NoDisplay;
    }
    void TearDown() override { DestroyMainWindow(m_Window); }

    EventCollector m_Events;
    WindowHandle m_Window = nullptr;
};

TEST_F(WindowDisplayTest, ANewWindowIsHiddenTinyAndCentred)
{
    EXPECT_EQ(GetWindowMode(m_Window), WindowModeHidden);
    int width = 0, height = 0, x = 0, y = 0;
    ASSERT_TRUE(GetClientSize(m_Window, width, height));
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 4);
    ASSERT_TRUE(GetWindowPosition(m_Window, x, y));
    // Assumes a screen of 1280 by 1024. A window of 4 by 4 is centred at 640 - 2 = 638 and 512 - 2
    // = 510.
    EXPECT_EQ(x, 1280 / 2 - 2);
    EXPECT_EQ(y, 1024 / 2 - 2);
    EXPECT_EQ(GetPlatformWindowTitle(m_Window), u"Window");
}

TEST_F(WindowDisplayTest, ClientSizeIsRoundedUpToEvenNumbers)
{
    SetWindowClientSize(m_Window, 1279, 719);
    int width = 0, height = 0;
    ASSERT_TRUE(GetClientSize(m_Window, width, height));
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
}

TEST_F(WindowDisplayTest, ModesOnABareServer)
{
    // No window manager is needed here, so each mode is read back at once, without waiting.
    SetWindowClientSize(m_Window, 200, 100);
    SetWindowMode(m_Window, WindowModeDesktop);
    EXPECT_EQ(GetWindowMode(m_Window), WindowModeDesktop);
    SetWindowMode(m_Window, WindowModePopup);
    EXPECT_EQ(GetWindowMode(m_Window), WindowModePopup);
    // Asking for the icon mode leaves a popup window reading as popup.
    SetWindowMode(m_Window, WindowModeIcon);
    EXPECT_EQ(GetWindowMode(m_Window), WindowModePopup);
    // 77 stands for an unknown mode, which is treated as the desktop mode.
    SetWindowMode(m_Window, 77);
    EXPECT_EQ(GetWindowMode(m_Window), WindowModeDesktop);
    SetWindowMode(m_Window, WindowModeHidden);
    EXPECT_EQ(GetWindowMode(m_Window), WindowModeHidden);
}

TEST_F(WindowDisplayTest, CloseOnlyHidesTheWindow)
{
    SetWindowMode(m_Window, WindowModeDesktop);
    EXPECT_EQ(EngineWindowProc(Message(m_Window, EWindowMessage::Close)), 0);
    EXPECT_EQ(GetWindowMode(m_Window), WindowModeHidden);
    int width = 0, height = 0;
    // The size can still be read, so closing has not destroyed the window.
    EXPECT_TRUE(GetClientSize(m_Window, width, height));
}

TEST_F(WindowDisplayTest, TitlePositionAndIcon)
{
    // The last two units are a surrogate pair for one character, so the title must survive
    // conversion in both directions beyond the basic 16-bit range.
    SetWindowTitle(m_Window, u"Dunmereth \x00E9\xD83D\xDE00");
    EXPECT_EQ(GetPlatformWindowTitle(m_Window), u"Dunmereth \x00E9\xD83D\xDE00");
    SetWindowPosition(m_Window, 33, 44);
    int x = 0, y = 0;
    ASSERT_TRUE(GetWindowPosition(m_Window, x, y));
    EXPECT_EQ(x, 33);
    EXPECT_EQ(y, 44);
    EXPECT_FALSE(SetWindowIcon(m_Window, nullptr));
    EXPECT_FALSE(SetWindowIcon(m_Window, u""));
    EXPECT_FALSE(SetWindowIcon(m_Window, u"/nonexistent/icon.bmp"));
}

TEST_F(WindowDisplayTest, ClipboardRoundTripAndTheClipboardEvent)
{
    // A hex escape takes in every hex digit that follows it, so the space after the last one is
    // needed to end it.
    const char16_t* text = u"Copied \x00FC\x4E2D\xD83C\xDFB2 text";
    SetClipboardText(text);
    std::u16string back;
    ASSERT_TRUE(GetPlatformClipboardText(back));
    EXPECT_EQ(back, text);

    // Discards whatever setting the text may have caused, so the single event counted below comes
    // from the update message.
    m_Events.Take(u"Clipboard");
    EngineWindowProc(Message(m_Window, EWindowMessage::ClipboardUpdate));
    std::vector<CSeenEvent> seen = m_Events.Take(u"Clipboard");
    ASSERT_EQ(seen.size(), 1u);
    // The payload is UTF-16, two bytes per unit. Passing the length keeps the terminating null in
    // the string, and the comparison expects it.
    std::u16string payload(reinterpret_cast<const char16_t*>(seen[0].bytes.data()), seen[0].bytes.size() / 2);
    EXPECT_EQ(payload, std::u16string(text) + u'\0');
}

TEST_F(WindowDisplayTest, CursorImagesReplaceEachOther)
{
    std::vector<uint8_t> pixels(8 * 8 * 4, 0xFF);
    SetCursorImage(pixels.data(), 8, 8, 3, 3);
    ASSERT_TRUE(HasCustomCursor());
    // An empty image does not remove the current cursor, and neither does the reset below. In this
    // test only DestroyCustomCursor does.
    SetCursorImage(nullptr, 0, 0, 0, 0);
    EXPECT_TRUE(HasCustomCursor());
    EXPECT_EQ(EngineWindowProc(Message(m_Window, EWindowMessage::SetCursor)), 0);
    EXPECT_TRUE(ResetCursorAndHideConsole());
    EXPECT_TRUE(HasCustomCursor());
    DestroyCustomCursor();
    EXPECT_FALSE(HasCustomCursor());
    DestroyCustomCursor();
}

/// A real window under openbox.
class WindowManagerTest : public testing::Test
{
protected:
    // Runs once for the whole suite, so all its tests share one window manager. Without a display
    // none is started, and SetUp skips each test.
    static void SetUpTestSuite()
    {
        s_Display = InitWindowSystem();
        if (s_Display)
        {
            s_Manager = new CWindowManagerProcess;
            s_Managed = s_Manager->Start();
        }
    }
    static void TearDownTestSuite()
    {
        delete s_Manager;
        s_Manager = nullptr;
    }
    void SetUp() override
    {
        if (!s_Display)
            GTEST_SKIP() << NoDisplay;
        if (!s_Managed)
            GTEST_SKIP() << "openbox could not be started (scripts/deps installs it)";
        m_Window = CreateMainWindow(u"Window");
        ASSERT_NE(m_Window, nullptr);
        SetWindowClientSize(m_Window, 320, 240);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped SetUp too, and then there is no window.
        if (m_Window != nullptr)
            DestroyMainWindow(m_Window);
        // The handle is no longer valid at this point, so the pump is given null.
        PumpWindowMessages(nullptr);
    }
    // The window manager is a separate process and applies a mode some time after the request.
    // Reading it back at once could still give the old mode, so this polls for up to three
    // seconds.
    bool ReachesMode(uint32_t mode)
    {
        return PumpUntil(m_Window, [&] { return GetWindowMode(m_Window) == mode; });
    }

    static inline bool s_Display = false;
    static inline bool s_Managed = false;
    static inline CWindowManagerProcess* s_Manager = nullptr;
    EventCollector m_Events;
    WindowHandle m_Window = nullptr;
};

TEST_F(WindowManagerTest, EveryModeReadsBack)
{
    SetWindowMode(m_Window, WindowModeDesktop);
    // Each change is awaited before the next request, so a late answer to one mode cannot be taken
    // for the next.
    EXPECT_TRUE(ReachesMode(WindowModeDesktop));
    SetWindowMode(m_Window, WindowModeTaskbar);
    EXPECT_TRUE(ReachesMode(WindowModeTaskbar));
    SetWindowMode(m_Window, WindowModeFullscreen);
    EXPECT_TRUE(ReachesMode(WindowModeFullscreen));
    SetWindowMode(m_Window, WindowModePopup);
    EXPECT_TRUE(ReachesMode(WindowModePopup));
    SetWindowMode(m_Window, WindowModeDesktop);
    EXPECT_TRUE(ReachesMode(WindowModeDesktop));
    SetWindowMode(m_Window, WindowModeHidden);
    EXPECT_TRUE(ReachesMode(WindowModeHidden));
}

TEST_F(WindowManagerTest, FullscreenFillsTheScreen)
{
    SetWindowMode(m_Window, WindowModeFullscreen);
    int width = 0, height = 0;
    // The lambda writes to the outer variables, so a failure prints the last size that was read.
    EXPECT_TRUE(PumpUntil(m_Window, [&] {
        GetClientSize(m_Window, width, height);
        return width == 1280 && height == 1024;
    })) << width << " x " << height;
}

// Real X input through xdotool's XTEST, SDL's event queue and the pump into Control records.
TEST_F(WindowManagerTest, RealInputArrivesAsControlRecords)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is missing (scripts/deps installs it)";
    SetWindowMode(m_Window, WindowModeDesktop);
    ASSERT_TRUE(ReachesMode(WindowModeDesktop));
    int x = 0, y = 0;
    // Read only after the desktop mode is reached, because the window manager may place the window
    // when it shows it.
    ASSERT_TRUE(GetWindowPosition(m_Window, x, y));
    // The offset 100, 80 lies well inside the client area of 320 by 240, so the click lands on the
    // window and can give it the focus that the keys below need.
    ASSERT_TRUE(RunXdotool("mousemove --sync " + std::to_string(x + 100) + " " + std::to_string(y + 80)));
    ASSERT_TRUE(RunXdotool("click 1"));
    // The condition never holds, so this pumps for 300 milliseconds. The records of the move and
    // the click are then thrown away, so that only the next command is judged.
    PumpUntil(m_Window, [] { return false; }, 300);
    m_Events.Take(u"Control");

    uint32_t value = GetWindowValue(m_Window);
    ASSERT_TRUE(RunXdotool("key a keydown shift key Escape keyup shift click 4"));
    std::vector<std::vector<uint8_t>> records;
    auto has = [&](const std::vector<uint8_t>& record) {
        for (const auto& r : records)
            if (r == record)
                return true;
        return false;
    };
    // Take empties the collector each time, so the records are gathered across calls. Waiting ends
    // at the release of code 4, found at offsets 12 and 20, because the wheel click is the last
    // input sent.
    PumpUntil(m_Window, [&] {
        for (const CSeenEvent& seen : m_Events.Take(u"Control"))
            records.push_back(seen.bytes);
        for (const auto& r : records)
            if (r.size() == 40 && r[12] == 4 && r[20] == 0)
                return true;
        return false;
    });

    EXPECT_TRUE(has(Button(value, 1, 97, 0, true)));
    EXPECT_TRUE(has(Button(value, 1, 97, 0, false)));
    // With real input the shift bit is already set in the press of the shift key itself.
    EXPECT_TRUE(has(Button(value, 1, 304, 1, true)));
    EXPECT_TRUE(has(Button(value, 1, 27, 1, true)));
    EXPECT_TRUE(has(Button(value, 1, 27, 1, false)));
    // Pressing a letter gives a character record in addition to its button records.
    EXPECT_TRUE(has(CBytes().U32(value).U32(1).U32(3).U32(0).U32(0).U8('a').U8(0).bytes));
    // The checks above prove only that a record is present. Counting shows that one wheel click
    // gives exactly one press and one release, with no duplicates.
    int wheelRecords = 0;
    for (const auto& r : records)
        if (r.size() == 40 && r[4] == 2 && r[12] == 4)
            ++wheelRecords;
    EXPECT_EQ(wheelRecords, 2);
}
}
