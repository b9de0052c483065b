#pragma once
// Native windows over SDL2: creation, visibility and decoration, size, position, title, icon,
// pointer, cursor and clipboard, and the pump that turns SDL's events into platform-neutral
// window messages for a window procedure. Nothing outside this file sees SDL, so the engine's
// window procedure can be fed messages by tests without a display.
#include <cstdint>
#include <string>
#include <vector>

/// An opaque native window; its address is the window handle the engine hands around.
struct CPlatformWindow;
using WindowHandle = CPlatformWindow*;

/// The messages the pump produces, named after the Win32 messages the engine was designed on.
enum class EWindowMessage : uint32_t
{
    None,
    Create,
    Destroy,
    Close,
    SetFocus,
    KillFocus,
    EraseBackground,
    SetCursor,
    KeyDown,
    KeyUp,
    SysKeyDown,
    SysKeyUp,
    Char,
    MouseMove,
    LeftButtonDown,
    LeftButtonUp,
    RightButtonDown,
    RightButtonUp,
    MiddleButtonDown,
    MiddleButtonUp,
    MouseWheel,
    PowerBroadcast,
    DropFiles,
    ClipboardUpdate,
    ClipboardChainChanged,
};

/// Key-state bits sampled with each message, as the system knew them when the message arose.
enum : uint32_t
{
    KeyStateShift = 1,
    KeyStateControl = 2,
    KeyStateAlt = 4,
    KeyStateCapsLock = 8,
    KeyStateNumLock = 16,
};

/// Power notifications carried by PowerBroadcast.
enum : uint32_t
{
    PowerSuspend = 4,
    PowerResume = 7,
};

/// One window message. Fields that a message type does not use stay at their defaults.
struct CWindowMessage
{
    WindowHandle window = nullptr;
    EWindowMessage type = EWindowMessage::None;
    /// Windows virtual-key code of key messages (16, 17 and 18 for either Shift, Control, Alt).
    uint32_t virtualKey = 0;
    /// Key messages: set-1 scan code with 0x100 for extended keys (9 bits), as Win32 packs it.
    uint32_t scanCode = 0;
    /// Client coordinates (mouse, drop, focus) or screen coordinates (wheel).
    int32_t x = 0;
    int32_t y = 0;
    /// SetFocus: whether x and y hold the pointer's client position.
    bool hasPoint = false;
    /// MouseWheel: multiples of 120, positive away from the user.
    int32_t wheelDelta = 0;
    /// Char: one UTF-16 code unit.
    char16_t character = 0;
    /// PowerBroadcast: PowerSuspend or PowerResume.
    uint32_t powerEvent = 0;
    /// KeyState bits.
    uint32_t keyState = 0;
    /// DropFiles: the dropped paths in drop order, as the system spells them.
    std::vector<std::u16string> files;
};

/// Handles one message and answers the Win32-style result (0 mostly).
using WindowProcedure = int64_t (*)(const CWindowMessage& message);

/// Starts SDL's video once; false when no display can be opened (headless runs), quickly.
bool InitWindowSystem();
bool IsWindowSystemReady();
/// Why InitWindowSystem failed, in the system's words.
std::u16string GetWindowSystemError();
/// Stops SDL's video once every window is gone.
void ShutdownWindowSystem();

/// Creates a hidden, resizable, decorated window able to carry an OpenGL context; null on failure.
WindowHandle CreatePlatformWindow(const char16_t* title, int x, int y, int width, int height,
                                  WindowProcedure procedure);
void DestroyPlatformWindow(WindowHandle window);
/// The SDL window behind a handle of ours, for the GL context layer; null for any other value.
void* GetPlatformWindowNative(WindowHandle window);
/// The desktop size of the first display; false without one.
bool GetScreenSize(int& width, int& height);

/// Visibility as the engine last set it: a minimised window still counts as shown, and only
/// hiding (or closing, which hides) clears it.
bool IsPlatformWindowShown(WindowHandle window);
void HidePlatformWindow(WindowHandle window);
/// Shows the window restored to its normal size.
void ShowPlatformWindowNormal(WindowHandle window);
void ShowPlatformWindowMaximised(WindowHandle window);
void MinimisePlatformWindow(WindowHandle window);
bool IsPlatformWindowMinimised(WindowHandle window);
bool IsPlatformWindowMaximised(WindowHandle window);
/// Title bar and frame on or off.
void SetPlatformWindowDecorated(WindowHandle window, bool decorated);
bool IsPlatformWindowDecorated(WindowHandle window);
/// Leaves any always-on-top band and brings the window to the foreground.
void RaisePlatformWindow(WindowHandle window);

/// Client-area size.
void SetPlatformWindowSize(WindowHandle window, int width, int height);
bool GetPlatformWindowSize(WindowHandle window, int& width, int& height);
/// The size in pixels of what is drawn into the window: the client size, or more on a high-density
/// display when the window asked for it.
bool GetPlatformWindowDrawableSize(WindowHandle window, int& width, int& height);
/// Whether windows created from now on ask for drawables at the display's full pixel density
/// (their drawable can then be larger than their size) or let the system scale them; off at first.
/// Windows already made keep what they were made with.
void SetPlatformWindowsHighDpi(bool highDpi);
bool GetPlatformWindowsHighDpi();
/// Whether the window was made asking for a high-density drawable.
bool IsPlatformWindowHighDpi(WindowHandle window);
void SetPlatformWindowPosition(WindowHandle window, int x, int y);
/// Places the window in the middle of the usable part of the display it is on, shrinking it
/// first where it would not fit, so that all of it, frame included, can be seen.
void CentrePlatformWindow(WindowHandle window);
bool GetPlatformWindowPosition(WindowHandle window, int& x, int& y);
void SetPlatformWindowTitle(WindowHandle window, const char16_t* title);
std::u16string GetPlatformWindowTitle(WindowHandle window);
/// Loads a BMP image and makes it the window's icon; false when the file cannot be read.
bool SetPlatformWindowIcon(WindowHandle window, const char16_t* path);

/// Removes every waiting event and hands the ones of our windows to their procedures.
void PumpPlatformMessages();

/// Screen coordinates of the pointer.
bool GetPlatformCursorPosition(int& x, int& y);
void SetPlatformCursorPosition(int x, int y);
void SetPlatformMouseCapture(bool capture);
/// Shows or hides the pointer over the program's windows; it starts shown.
void ShowPlatformCursor(bool shown);
/// Whether the pointer is shown (true before the video system is up).
bool IsPlatformCursorShown();

/// An opaque cursor image.
struct CPlatformCursor;
/// From top-down 32-bit pixels, bytes B, G, R, A in memory; null on failure.
CPlatformCursor* CreatePlatformCursor(const uint8_t* bgra, int width, int height, int hotX, int hotY);
/// The system's arrow.
CPlatformCursor* CreateArrowCursor();
/// The pixels (top-down B, G, R, A) and hot spot an image cursor was made from; false for the
/// arrow and for null.
bool GetPlatformCursorImage(const CPlatformCursor* cursor, std::vector<uint8_t>& bgra, int& width, int& height,
                            int& hotX, int& hotY);
void DestroyPlatformCursor(CPlatformCursor* cursor);
void SetCurrentPlatformCursor(CPlatformCursor* cursor);
CPlatformCursor* GetCurrentPlatformCursor();

/// False when the clipboard cannot be reached; the text goes in without its NUL.
bool SetPlatformClipboardText(const char16_t* text);
/// False when the clipboard cannot be reached or holds no text.
bool GetPlatformClipboardText(std::u16string& text);

/// The scan code the system gives a virtual key, in the 9-bit form of CWindowMessage::scanCode.
uint32_t GetVirtualKeyScanCode(uint32_t virtualKey);
