// What the X server shows, read as a player would see it: the root window's pixels (every window
// on it, as it lies on the screen) through Xlib's XGetImage, on the display that $DISPLAY names.
// A frame read back from the back buffer proves the drawing; only this proves that it was shown.
// Main thread; each read opens and closes its own connection.
#pragma once

#include "platform/Window.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// A rectangle of the screen, top row first, three bytes (red, green, blue) a pixel.
struct SScreenImage
{
    int left = 0; ///< where the rectangle lies on the screen
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    /// The pixel at (x, y) from the rectangle's top left.
    const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    /// How many pixels of the rectangle pass the test on their red, green and blue.
    size_t Count(const std::function<bool(int r, int g, int b)>& test) const;
    /// "r,g,b" of a pixel, for failure messages.
    std::string Describe(int x, int y) const;
};

/// Reads the screen's rectangle (clipped to the screen); false without a display or when nothing
/// of it lies on the screen.
bool ReadScreen(int left, int top, int width, int height, SScreenImage& image);

/// Reads the part of the screen that the X window's inside covers; false when the window is
/// unknown or lies off the screen.
bool ReadScreenUnderWindow(unsigned long window, SScreenImage& image);

/// Reads the window's part of the screen every 50 ms until `shown` holds or the limit passes (a
/// present reaches the server through the drawing program's own connection, a little later);
/// answers the last check, with the last image read in `image`.
bool WaitForScreen(unsigned long window, SScreenImage& image, const std::function<bool(const SScreenImage&)>& shown,
                   std::chrono::milliseconds limit);

/// The X window behind a platform window, 0 when it has none.
unsigned long GetXWindow(WindowHandle window);

/// openbox on the test's display, started for a suite and stopped by its id afterwards (the
/// WindowManager suites each run on a server of their own).
class CWindowManagerProcess
{
public:
    /// Starts it and waits until its start-up command ran; false (nothing left running) when it
    /// could not start.
    bool Start();
    void Stop();
    ~CWindowManagerProcess() { Stop(); }

private:
    int m_Pid = 0;
};

/// Runs xdotool with the arguments; true when it succeeded.
bool RunXdotool(const std::string& arguments);
