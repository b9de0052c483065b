// The SDL layer. Suites named Window* need a display: scripts/test runs them under Xvfb and
// they skip without one.
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace
{
// Global because the window procedure is a plain function with no object to reach; SetUp empties
// it for each test.
std::vector<CWindowMessage> g_Messages;

int64_t Collect(const CWindowMessage& message)
{
    g_Messages.push_back(message);
    return 0;
}
}

TEST(PlatformWindowNullTest, CallsOnNoWindowDoNothing)
{
    WindowHandle none = nullptr;
    // Not null, but no window was ever created at this address. The calls must turn it down
    // without reading through it.
    WindowHandle stranger = reinterpret_cast<WindowHandle>(uintptr_t(0x1000));
    for (WindowHandle window : {none, stranger})
    {
        int width = 7, height = 7;
        EXPECT_FALSE(GetPlatformWindowSize(window, width, height));
        EXPECT_FALSE(IsPlatformWindowShown(window));
        EXPECT_FALSE(IsPlatformWindowDecorated(window));
        EXPECT_FALSE(SetPlatformWindowIcon(window, u"icon.bmp"));
        EXPECT_EQ(GetPlatformWindowTitle(window), u"");
        HidePlatformWindow(window);
        ShowPlatformWindowNormal(window);
        SetPlatformWindowTitle(window, u"x");
        DestroyPlatformWindow(window);
    }
    DestroyPlatformCursor(nullptr);
}

TEST(PlatformWindowNullTest, RightHandModifierScanCodes)
{
    EXPECT_EQ(GetVirtualKeyScanCode(161), 0x36u);
    // Needs more than eight bits: narrowed to a byte, 0x11D would become 0x1D.
    EXPECT_EQ(GetVirtualKeyScanCode(163), 0x11Du);
    // A key that is not one of these modifiers answers 0.
    EXPECT_EQ(GetVirtualKeyScanCode(65), 0u);
}

// Gives each test a new window at (10, 20), 64 by 48, with an empty message list. Several tests
// rely on these numbers.
class WindowPlatformTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping leaves SetUp here and the test body does not run, but TearDown still does.
        if (!InitWindowSystem())
            GTEST_SKIP() << "no X display: run under xvfb-run (scripts/test does)";
        g_Messages.clear();
        m_Window = CreatePlatformWindow(u"Platform \x00E9", 10, 20, 64, 48, Collect);
        ASSERT_NE(m_Window, nullptr);
    }
    void TearDown() override
    {
        DestroyPlatformWindow(m_Window);
        // Handles what is still queued after the window is gone, so it does not spill into the
        // next test.
        PumpPlatformMessages();
    }

    // Stays null when SetUp skips or fails; TearDown then passes null on, which
    // DestroyPlatformWindow must accept.
    WindowHandle m_Window = nullptr;
};

TEST_F(WindowPlatformTest, NewWindowsAreHiddenDecoratedAndSized)
{
    EXPECT_FALSE(IsPlatformWindowShown(m_Window));
    EXPECT_TRUE(IsPlatformWindowDecorated(m_Window));
    int width = 0, height = 0, x = 0, y = 0;
    ASSERT_TRUE(GetPlatformWindowSize(m_Window, width, height));
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    ASSERT_TRUE(GetPlatformWindowPosition(m_Window, x, y));
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(GetPlatformWindowTitle(m_Window), u"Platform \x00E9");
    int screenWidth = 0, screenHeight = 0;
    ASSERT_TRUE(GetScreenSize(screenWidth, screenHeight));
    // Holds only on a virtual screen set up with this size; a desktop of another resolution fails
    // here.
    EXPECT_EQ(screenWidth, 1280);
    EXPECT_EQ(screenHeight, 1024);
}

TEST_F(WindowPlatformTest, TitlesKeepEveryUtf16Unit)
{
    // Takes one, two, three and four bytes per character in UTF-8; the last is a surrogate pair.
    // The closing z is not a hex digit, so it ends the escape before it.
    std::u16string title = u"a\x00FC\x4E2D\xD83D\xDE00z";
    SetPlatformWindowTitle(m_Window, title.c_str());
    EXPECT_EQ(GetPlatformWindowTitle(m_Window), title);
    // A lone surrogate cannot travel as UTF-8: it becomes the replacement character.
    SetPlatformWindowTitle(m_Window, u"x\xD800y");
    EXPECT_EQ(GetPlatformWindowTitle(m_Window), u"x\xFFFDy");
}

TEST_F(WindowPlatformTest, ShowingAndHidingIsWhatThisLayerSet)
{
    // Nothing is pumped between a call and its check: the answers must change at once, without
    // waiting for the X server.
    ShowPlatformWindowNormal(m_Window);
    EXPECT_TRUE(IsPlatformWindowShown(m_Window));
    SetPlatformWindowDecorated(m_Window, false);
    EXPECT_FALSE(IsPlatformWindowDecorated(m_Window));
    HidePlatformWindow(m_Window);
    EXPECT_FALSE(IsPlatformWindowShown(m_Window));
}

TEST_F(WindowPlatformTest, CursorsAreMadeFromPixels)
{
    // Four bytes per pixel: 16 * 16 * 4 = 1024.
    std::vector<uint8_t> pixels(16 * 16 * 4, 0x80);
    // The last two arguments, 40 and -1, lie outside the 16 by 16 image, and a cursor must still
    // come back.
    CPlatformCursor* cursor = CreatePlatformCursor(pixels.data(), 16, 16, 40, -1);
    ASSERT_NE(cursor, nullptr);
    SetCurrentPlatformCursor(cursor);
    EXPECT_EQ(GetCurrentPlatformCursor(), cursor);
    DestroyPlatformCursor(cursor);
    // Destroying the current cursor must also clear it as current, or the layer would keep a
    // dangling pointer.
    EXPECT_EQ(GetCurrentPlatformCursor(), nullptr);
    EXPECT_EQ(CreatePlatformCursor(nullptr, 16, 16, 0, 0), nullptr);
    EXPECT_EQ(CreatePlatformCursor(pixels.data(), 0, 16, 0, 0), nullptr);
    CPlatformCursor* arrow = CreateArrowCursor();
    EXPECT_NE(arrow, nullptr);
    DestroyPlatformCursor(arrow);
}

TEST_F(WindowPlatformTest, ThePumpDeliversToTheWindowsProcedure)
{
    ShowPlatformWindowNormal(m_Window);
    // Screen position (40, 40) less the window's origin (10, 20) gives (30, 20), the point looked
    // for below.
    SetPlatformCursorPosition(10 + 30, 20 + 20);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool moved = false;
    // The X server delivers the move in its own time, so the loop pumps for up to three seconds
    // and searches all messages so far, since others may arrive first.
    while (!moved && std::chrono::steady_clock::now() < end)
    {
        PumpPlatformMessages();
        for (const CWindowMessage& message : g_Messages)
            moved = moved || (message.type == EWindowMessage::MouseMove && message.window == m_Window &&
                              message.x == 30 && message.y == 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(moved);
}
