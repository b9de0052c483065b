// What the window presents reaches the X server: a window painted white by another X client shows
// the device's black frame again after three frames.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Window.h"
#include "platform/Window.h"

#include <gtest/gtest.h>

// Xlib's macros (None, Bool, Status) come last, after every header that could use those words.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// Read back from the X server, a window shows what covers it: the test runs in the pass that has a
// server to itself (its name holds "WindowManager"), where no other test's window can lie over it.
class WindowManagerPresentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterEngineNodeTypes();
        m_Render = CreateNode(CName(u"System:Render"), CName(u"Render"), GetRootNode());
    }
    void TearDown() override
    {
        if (m_Display != nullptr)
            XCloseDisplay(m_Display);
        m_Window.Release();
        m_Render.Release();
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
    }

    /// Pixels of the window as the X server holds them that are not `rgb` (0xRRGGBB).
    size_t CountOther(::Window window, unsigned long rgb, int width, int height)
    {
        XSync(m_Display, False);
        XImage* image = XGetImage(m_Display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (image == nullptr)
            return size_t(width) * size_t(height);
        size_t other = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                other += (XGetPixel(image, x, y) & 0xFFFFFF) != rgb;
        XDestroyImage(image);
        return other;
    }

    CHandle m_Render;
    CHandle m_Window;
    Display* m_Display = nullptr;
};
} // namespace

TEST_F(WindowManagerPresentTest, TheServerShowsThePresentedFrameOverAPaintedWindow)
{
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    m_Window = CreateNode(CName(u"Window"), CName(u"Window"), GetRootNode());
    CWindow* window = m_Window.As<CWindow>();
    window->SizeProperty().Set(U32X2{64, 32});
    window->ModeProperty().SetIndex(WindowModeDesktop);
    window->Update();
    ASSERT_NE(window->GetWindowHandle(), nullptr);
    for (int frame = 0; frame < 3; ++frame)
        GetRenderSystem()->Update();

    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(static_cast<SDL_Window*>(GetPlatformWindowNative(window->GetWindowHandle())), &info));
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    const ::Window x = info.info.x11.window;

    // Another client paints the window white, as an uncovered window is repainted.
    m_Display = XOpenDisplay(nullptr);
    ASSERT_NE(m_Display, nullptr);
    GC gc = XCreateGC(m_Display, x, 0, nullptr);
    XSetForeground(m_Display, gc, WhitePixel(m_Display, DefaultScreen(m_Display)));
    XFillRectangle(m_Display, x, gc, 0, 0, 64, 32);
    XFreeGC(m_Display, gc);
    ASSERT_EQ(CountOther(x, 0xFFFFFF, 64, 32), 0u) << "the paint reached the server";

    for (int frame = 0; frame < 3; ++frame)
        GetRenderSystem()->Update();
    EXPECT_EQ(CountOther(x, 0x000000, 64, 32), 0u) << "the presented frame is black";
}
