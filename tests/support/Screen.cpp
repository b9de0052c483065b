/*
 * Reads pixels back from the X server and drives a window manager and xdotool for tests.
 * WaitForScreen polls ReadScreenUnderWindow, which turns a window id into a rectangle of the root
 * window for ReadScreen to clip and convert into an SScreenImage. GetXWindow supplies such an id
 * from a platform window. CWindowManagerProcess keeps the id of the child that Start spawned, and
 * Stop relies on it.
 */
#include "tests/support/Screen.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Xlib's macros (None, Bool, Status) come last, after every header that could use those words.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
/// The bits of a pixel's channel scaled to 0..255, whatever the visual's mask.
int Channel(unsigned long pixel, unsigned long mask)
{
    // With no bit set, the search below for the lowest one would never end.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    // The field's largest value, so a full field gives 255: mask 0xF800 has shift 11 and top 31,
    // and a field of 16 becomes 16 * 255 / 31 = 131.
    const unsigned long top = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / top);
}
} // namespace

size_t SScreenImage::Count(const std::function<bool(int r, int g, int b)>& test) const
{
    size_t n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        n += test(rgb[i], rgb[i + 1], rgb[i + 2]) ? 1 : 0;
    return n;
}

std::string SScreenImage::Describe(int x, int y) const
{
    // At does no bounds check of its own, so this must come first.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return "outside";
    const uint8_t* p = At(x, y);
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

bool ReadScreen(int left, int top, int width, int height, SScreenImage& image)
{
    // A failed read leaves an empty image, not the pixels of an earlier one.
    image = SScreenImage();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const int screen = DefaultScreen(display);
    // The far edges come from the caller's left and top, before those are raised to 0: left -10
    // with width 100 gives right 90, and so a width of 90.
    const int right = std::min(left + width, DisplayWidth(display, screen));
    const int bottom = std::min(top + height, DisplayHeight(display, screen));
    left = std::max(left, 0);
    top = std::max(top, 0);
    XImage* pixels = nullptr;
    if (right > left && bottom > top)
    {
        // Every request of this connection has reached the server; the root window's contents are
        // what the screen shows, the windows on it included.
        XSync(display, False);
        pixels = XGetImage(display, RootWindow(display, screen), left, top, static_cast<unsigned>(right - left),
                           static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    }
    if (pixels != nullptr)
    {
        const Visual* visual = DefaultVisual(display, screen);
        image.left = left;
        image.top = top;
        image.width = right - left;
        image.height = bottom - top;
        image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
        uint8_t* out = image.rgb.data();
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
            {
                const unsigned long pixel = XGetPixel(pixels, x, y);
                *out++ = static_cast<uint8_t>(Channel(pixel, visual->red_mask));
                *out++ = static_cast<uint8_t>(Channel(pixel, visual->green_mask));
                *out++ = static_cast<uint8_t>(Channel(pixel, visual->blue_mask));
            }
        XDestroyImage(pixels);
    }
    XCloseDisplay(display);
    return pixels != nullptr;
}

bool ReadScreenUnderWindow(unsigned long window, SScreenImage& image)
{
    image = SScreenImage();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XWindowAttributes attributes{};
    int left = 0;
    int top = 0;
    ::Window child = 0;
    // The attributes' own x and y are relative to the parent, which may be a window manager's
    // frame, so the inside's corner is translated to the root window.
    const bool known =
        window != 0 && XGetWindowAttributes(display, window, &attributes) != 0 &&
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &left, &top, &child) != 0;
    XCloseDisplay(display);
    return known && ReadScreen(left, top, attributes.width, attributes.height, image);
}

bool WaitForScreen(unsigned long window, SScreenImage& image, const std::function<bool(const SScreenImage&)>& shown,
                   std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true)
    {
        if (ReadScreenUnderWindow(window, image) && shown(image))
            return true;
        // Tested after the read, so even a limit of zero gets one check.
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

unsigned long GetXWindow(WindowHandle window)
{
    auto* sdl = static_cast<SDL_Window*>(GetPlatformWindowNative(window));
    if (sdl == nullptr)
        return 0;
    SDL_SysWMinfo info;
    // SDL checks the version filled in here, and the call below fails without it.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return static_cast<unsigned long>(info.info.x11.window);
}

bool CWindowManagerProcess::Start()
{
    const std::string flag =
        (std::filesystem::temp_directory_path() / ("qor-wm-" + std::to_string(getpid()))).string();
    // A file left by an earlier process with the same id would read as ready at once.
    std::filesystem::remove(flag);
    const std::string startup = "touch " + flag;
    const char* argv[] = {"openbox", "--sm-disable", "--startup", startup.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "openbox", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    m_Pid = pid;
    // At most 500 waits of 10 ms, about 5 seconds in all.
    for (int i = 0; i < 500 && !std::filesystem::exists(flag); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ready = std::filesystem::exists(flag);
    std::filesystem::remove(flag);
    if (!ready)
        Stop();
    return ready;
}

void CWindowManagerProcess::Stop()
{
    // Makes a repeated Stop, such as the destructor's, do nothing; kill with id 0 would signal the
    // caller's own process group.
    if (m_Pid <= 0)
        return;
    kill(m_Pid, SIGTERM);
    int status = 0;
    // Reaps the child, blocking until it has ended.
    waitpid(m_Pid, &status, 0);
    m_Pid = 0;
}

bool RunXdotool(const std::string& arguments)
{
    // A shell parses this line, so callers must quote special characters in the arguments.
    const std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}
