#pragma once
// The engine's main windows: what the window node and the render device use (create, mode,
// size, icon, position, title, pump), the mouse cursor, the clipboard, and the window
// procedure that turns window messages into "Control", "Wnd:Focus" and "Clipboard" events.
#include "platform/Window.h"

#include <cstdint>
#include <vector>

/// Window modes, the index of the window node's `Mode`.
enum : uint32_t
{
    WindowModeHidden = 0,
    WindowModeIcon = 1,
    WindowModeTaskbar = 2,
    WindowModeDesktop = 3,
    WindowModeFullscreen = 4,
    WindowModePopup = 5,
};

/// A hidden, decorated window titled className, 4 x 4 pixels at the screen's centre, that
/// accepts dropped files and watches the clipboard; its messages go to EngineWindowProc.
/// Null (logged) when no window can be made, as on a machine without a display.
WindowHandle CreateMainWindow(const char16_t* className);
void DestroyMainWindow(WindowHandle window);
/// Any mode other than 0, 1, 2, 4 and 5 acts as 3.
void SetWindowMode(WindowHandle window, uint32_t mode);
uint32_t GetWindowMode(WindowHandle window);
/// Rounds each up to an even number. The size is that of the client area in every mode.
void SetWindowClientSize(WindowHandle window, int width, int height);
/// False without a name or when the icon file cannot be read.
bool SetWindowIcon(WindowHandle window, const char16_t* iconFile);
/// False (0 x 0) for no window.
bool GetClientSize(WindowHandle window, int& width, int& height);
/// The pixels drawn into the client area: its size, or more on a high-density display for a
/// window made aware of it. False (0 x 0) for no window.
bool GetDrawableSize(WindowHandle window, int& width, int& height);
/// Whether windows made from now on are aware of the display's pixel density (they draw at its
/// full resolution) or leave the scaling to the system (the default).
void SetDisplayDensityAware(bool aware);
bool GetWindowPosition(WindowHandle window, int& x, int& y);
void SetWindowPosition(WindowHandle window, int x, int y);
/// Centres the window, whole, on the display it is on.
void CentreWindow(WindowHandle window);
void SetWindowTitle(WindowHandle window, const char16_t* title);
/// Hands every waiting message to the procedures of their windows; answers 0.
int PumpWindowMessages(WindowHandle window);

/// The 32-bit window value of records and "Wnd:Focus": the low 32 bits of the handle.
uint32_t GetWindowValue(WindowHandle window);

/// Screen coordinates of the pointer; false when they cannot be read.
bool GetCursorPosition(int& x, int& y);
void SetCursorPosition(int x, int y);
/// The system cursor over the program's windows.
void ShowSystemCursor(bool shown);
bool IsSystemCursorShown();
/// pixels: RGBA rows, bottom row first as textures keep them; null makes the system arrow
/// the custom cursor. The previous custom cursor is destroyed; the new one becomes current.
void SetCursorImage(const uint8_t* pixels, int width, int height, int hotX, int hotY);
/// The cursor bitmap for SetCursorImage: top-down rows, red and blue swapped (BGRA bytes).
std::vector<uint8_t> BuildCursorBitmap(const uint8_t* pixels, int width, int height);
void DestroyCustomCursor();
/// Whether a custom cursor is kept.
bool HasCustomCursor();
/// The arrow becomes the custom and current cursor; there is no console window to hide here.
bool ResetCursorAndHideConsole();
/// Silently does nothing when the clipboard cannot be reached.
void SetClipboardText(const char16_t* text);

/// Handles one message of a main window: input becomes "Control" records, focus, clipboard and
/// power messages become their events.
int64_t EngineWindowProc(const CWindowMessage& message);

/// The pause of the sound device on a suspend notification; the sound layer installs it.
void SetSoundPauseCallback(void (*pause)());
/// The device-paused flag shared with the sound layer.
bool IsSoundDevicePaused();
void SetSoundDevicePaused(bool paused);

/// For tests only: forgets the remembered pointer position, delta and modifier bits.
void ResetWindowProcStateForTesting();
