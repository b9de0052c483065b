/*
 * Connects the platform's window layer to the engine's event queue. The window, cursor and
 * clipboard functions work through platform calls, while pumped messages come back through
 * EngineWindowProc, which turns input, focus and clipboard changes into events for QueueEvent.
 * Mouse messages share one remembered pointer position, so it has to be updated before an event
 * that reports a delta is built. The custom cursor is likewise one shared pointer, replaced by the
 * cursor functions and reapplied by the SetCursor message.
 */
#include "engine/core/Window.h"

#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"

#include <atomic>
#include <string>

namespace
{
/// The pointer position remembered from the last mouse message, and the delta it gave.
struct CPointerState
{
    // Position after wrapping by Coordinate, so it stays within -32768 to 32767.
    int32_t x = 0;
    int32_t y = 0;
    // Kept after the event is queued, because the wheel's release reports the same delta as its
    // press.
    int32_t dx = 0;
    int32_t dy = 0;
};

// One state serves all windows: the first move in a second window is measured from the last
// position in the first.
CPointerState g_Pointer;
// Owned here and released through DestroyCustomCursor; null means no custom cursor is kept.
CPlatformCursor* g_CustomCursor = nullptr;
void (*g_SoundPause)() = nullptr;
// Atomic, so the flag can be set and read from different threads without a lock.
std::atomic<bool> g_SoundPaused{false};

// Mouse messages carry 16-bit signed coordinates; wider ones wrap as they would there.
int32_t Coordinate(int32_t value)
{
    // Keeps the low 16 bits and reads them as signed: 65535 becomes -1 and 40000 becomes -25536.
    return int32_t(int16_t(uint16_t(uint32_t(value) & 0xFFFF)));
}

void TrackPointer(int32_t x, int32_t y)
{
    // The deltas must be taken before the old position is overwritten. From (10, 20) to (13, 18)
    // they are (3, -2).
    g_Pointer.dx = x - g_Pointer.x;
    g_Pointer.dy = y - g_Pointer.y;
    g_Pointer.x = x;
    g_Pointer.y = y;
}

// The payload is the 32-bit window value, then one byte, 1 for gained or 0 for lost; a reader has
// to take them in that order.
void PostFocus(uint32_t window, bool focused)
{
    CPostedEvent* event = new CPostedEvent(u"Wnd:Focus");
    event->WriteU32(window);
    event->WriteU8(focused ? 1 : 0);
    event->SetDelay(0.0);
    QueueEvent(event);
}

void QueueButton(const CWindowMessage& message, uint32_t code, bool pressed)
{
    uint32_t modifiers = ReadModifierKeys(message.keyState);
    int32_t x = Coordinate(message.x);
    int32_t y = Coordinate(message.y);
    // Tracking comes first so that the event carries the step to this click; a click where the
    // last move ended has delta (0, 0).
    TrackPointer(x, y);
    QueueEvent(new CControlButtonEvent(GetWindowValue(message.window), ControlDeviceMouse, code, modifiers, pressed,
                                       x, y, g_Pointer.dx, g_Pointer.dy));
}

void QueueKey(const CWindowMessage& message, bool pressed)
{
    // Read before the code is checked, so even a key that queues nothing refreshes the remembered
    // modifier bits.
    uint32_t modifiers = ReadModifierKeys(message.keyState);
    uint32_t code = MapVirtualKeyCode(message.virtualKey, message.scanCode);
    // Code 0 stands for a key without an engine code, and its press and release are both dropped.
    // Key events carry zero for position and delta and leave g_Pointer alone.
    if (code != 0)
        QueueEvent(new CControlButtonEvent(GetWindowValue(message.window), ControlDeviceKeyboard, code, modifiers,
                                           pressed, 0, 0, 0, 0));
}
}

WindowHandle CreateMainWindow(const char16_t* className)
{
    const char16_t* title = className != nullptr ? className : u"";
    if (!InitWindowSystem())
    {
        PrintLog(kLogError, u"Cannot create the window \"%ls\": no display", title);
        return nullptr;
    }
    int screenWidth = 0, screenHeight = 0;
    GetScreenSize(screenWidth, screenHeight);
    // Subtracting half of the 4-pixel size centres the window: a 1920 x 1080 screen gives the
    // corner (958, 538).
    WindowHandle window = CreatePlatformWindow(title, screenWidth / 2 - 2, screenHeight / 2 - 2, 4, 4, EngineWindowProc);
    if (window == nullptr)
        PrintLog(kLogError, u"Cannot create the window \"%ls\"", title);
    return window;
}

void DestroyMainWindow(WindowHandle window)
{
    DestroyPlatformWindow(window);
}

// The modes that show the window hide it first, so the frame changes while it is out of sight, and
// then reach the raise at the end. Hidden, Icon and Taskbar return before that.
void SetWindowMode(WindowHandle window, uint32_t mode)
{
    switch (mode)
    {
    case WindowModeHidden:
        HidePlatformWindow(window);
        return;
    // Accepted without any effect: the window keeps the mode it had, and GetWindowMode never
    // answers Icon.
    case WindowModeIcon:
        return;
    case WindowModeTaskbar:
        MinimisePlatformWindow(window);
        return;
    case WindowModeFullscreen:
        HidePlatformWindow(window);
        SetPlatformWindowDecorated(window, false);
        ShowPlatformWindowMaximised(window);
        break;
    case WindowModePopup:
        HidePlatformWindow(window);
        SetPlatformWindowDecorated(window, false);
        ShowPlatformWindowNormal(window);
        break;
    default:
        HidePlatformWindow(window);
        SetPlatformWindowDecorated(window, true);
        ShowPlatformWindowNormal(window);
        break;
    }
    RaisePlatformWindow(window);
}

// The mode is worked out from the window's present state, not remembered, so the order of the
// tests matters. Minimised is tested before the frame because a window of any style can be
// minimised, and a framed window counts as Desktop even when maximised. Only for frameless windows
// does maximising separate Fullscreen from Popup.
uint32_t GetWindowMode(WindowHandle window)
{
    if (!IsPlatformWindowShown(window))
        return WindowModeHidden;
    if (IsPlatformWindowMinimised(window))
        return WindowModeTaskbar;
    if (IsPlatformWindowDecorated(window))
        return WindowModeDesktop;
    if (IsPlatformWindowMaximised(window))
        return WindowModeFullscreen;
    return WindowModePopup;
}

// Adding the lowest bit does the rounding: 801 becomes 802, while 800 stays.
void SetWindowClientSize(WindowHandle window, int width, int height)
{
    // The frame lies outside the size here, so no mode needs it added.
    SetPlatformWindowSize(window, width + (width & 1), height + (height & 1));
}

bool SetWindowIcon(WindowHandle window, const char16_t* iconFile)
{
    if (iconFile == nullptr || iconFile[0] == 0)
        return false;
    return SetPlatformWindowIcon(window, iconFile);
}

bool GetClientSize(WindowHandle window, int& width, int& height)
{
    // Cleared first, so a platform call that fails without writing leaves 0 x 0.
    width = height = 0;
    return GetPlatformWindowSize(window, width, height);
}

bool GetDrawableSize(WindowHandle window, int& width, int& height)
{
    width = height = 0;
    return GetPlatformWindowDrawableSize(window, width, height);
}

void SetDisplayDensityAware(bool aware)
{
    SetPlatformWindowsHighDpi(aware);
}

bool GetWindowPosition(WindowHandle window, int& x, int& y)
{
    // (0, 0) can also be a real position, so callers must test the result to recognise a failure.
    x = y = 0;
    return GetPlatformWindowPosition(window, x, y);
}

void SetWindowPosition(WindowHandle window, int x, int y)
{
    SetPlatformWindowPosition(window, x, y);
}

void CentreWindow(WindowHandle window)
{
    CentrePlatformWindow(window);
}

void SetWindowTitle(WindowHandle window, const char16_t* title)
{
    SetPlatformWindowTitle(window, title);
}

// The handle is ignored, as one pump serves all windows; the constant 0 tells the caller nothing.
int PumpWindowMessages(WindowHandle)
{
    PumpPlatformMessages();
    return 0;
}

uint32_t GetWindowValue(WindowHandle window)
{
    // A handle of 0x00007F1234567890 gives 0x34567890. The upper half is lost on 64-bit hosts, so
    // the value identifies a window in events but cannot be turned back into a handle.
    return uint32_t(reinterpret_cast<uintptr_t>(window) & 0xFFFFFFFFu);
}

bool GetCursorPosition(int& x, int& y)
{
    x = y = 0;
    return GetPlatformCursorPosition(x, y);
}

void SetCursorPosition(int x, int y)
{
    SetPlatformCursorPosition(x, y);
}

void ShowSystemCursor(bool shown)
{
    ShowPlatformCursor(shown);
}

bool IsSystemCursorShown()
{
    return IsPlatformCursorShown();
}

std::vector<uint8_t> BuildCursorBitmap(const uint8_t* pixels, int width, int height)
{
    std::vector<uint8_t> bitmap;
    // SetCursorImage relies on this empty result to recognise an unusable image.
    if (pixels == nullptr || width <= 0 || height <= 0)
        return bitmap;
    // Widening each factor before multiplying keeps the product out of int arithmetic.
    bitmap.resize(size_t(width) * size_t(height) * 4);
    for (int row = 0; row < height; ++row)
    {
        // Flips the rows: with height 3, target row 0 reads source row 2 and target row 2 reads
        // source row 0.
        const uint8_t* source = pixels + size_t(height - 1 - row) * size_t(width) * 4;
        uint8_t* target = bitmap.data() + size_t(row) * size_t(width) * 4;
        for (int column = 0; column < width; ++column)
        {
            // Source bytes 10, 20, 30, 255 are stored as 30, 20, 10, 255; green and alpha keep
            // their places.
            target[4 * column + 0] = source[4 * column + 2];
            target[4 * column + 1] = source[4 * column + 1];
            target[4 * column + 2] = source[4 * column + 0];
            target[4 * column + 3] = source[4 * column + 3];
        }
    }
    return bitmap;
}

void SetCursorImage(const uint8_t* pixels, int width, int height, int hotX, int hotY)
{
    // Also clears the pointer, so an image that yields no bitmap leaves no custom cursor, not the
    // previous one.
    DestroyCustomCursor();
    // Null pixels ask for the arrow, whereas pixels with a zero or negative size create no cursor
    // at all.
    if (pixels != nullptr)
    {
        std::vector<uint8_t> bitmap = BuildCursorBitmap(pixels, width, height);
        if (!bitmap.empty())
            g_CustomCursor = CreatePlatformCursor(bitmap.data(), width, height, hotX, hotY);
    }
    else
        g_CustomCursor = CreateArrowCursor();
    SetCurrentPlatformCursor(g_CustomCursor);
}

void DestroyCustomCursor()
{
    if (g_CustomCursor == nullptr)
        return;
    DestroyPlatformCursor(g_CustomCursor);
    // Clearing the pointer makes a second call do nothing and keeps the SetCursor message from
    // reapplying a destroyed cursor.
    g_CustomCursor = nullptr;
}

bool HasCustomCursor()
{
    return g_CustomCursor != nullptr;
}

// Takes the same steps as SetCursorImage with null pixels, and the answer is always true.
bool ResetCursorAndHideConsole()
{
    DestroyCustomCursor();
    g_CustomCursor = CreateArrowCursor();
    SetCurrentPlatformCursor(g_CustomCursor);
    return true;
}

void SetClipboardText(const char16_t* text)
{
    SetPlatformClipboardText(text != nullptr ? text : u"");
}

int64_t EngineWindowProc(const CWindowMessage& message)
{
    uint32_t window = GetWindowValue(message.window);
    switch (message.type)
    {
    case EWindowMessage::SetFocus:
        PostFocus(window, true);
        // The pointer may have moved while another window had the focus. Storing the position
        // directly, not through TrackPointer, restarts tracking here with a zero delta, so the
        // next move reports no jump.
        if (message.hasPoint)
        {
            g_Pointer.x = Coordinate(message.x);
            g_Pointer.y = Coordinate(message.y);
            g_Pointer.dx = 0;
            g_Pointer.dy = 0;
            uint32_t modifiers = ReadModifierKeys(message.keyState);
            QueueEvent(new CControlMotionEvent(window, modifiers, g_Pointer.x, g_Pointer.y, 0, 0));
        }
        return 0;
    case EWindowMessage::KillFocus:
        PostFocus(window, false);
        return 0;
    case EWindowMessage::Create:
    case EWindowMessage::Destroy:
        return 0;
    case EWindowMessage::Close:
        // Closing only hides: the application notices the hidden window and runs its exit.
        HidePlatformWindow(message.window);
        return 0;
    case EWindowMessage::EraseBackground:
        // By the Windows convention, a non-zero answer means the background has already been
        // erased.
        return 1;
    case EWindowMessage::SetCursor:
        // Sets the cursor only when another one has become current; without a custom cursor the
        // current one is left alone.
        if (g_CustomCursor != nullptr && GetCurrentPlatformCursor() != g_CustomCursor)
            SetCurrentPlatformCursor(g_CustomCursor);
        return 0;
    case EWindowMessage::KeyDown:
    case EWindowMessage::SysKeyDown:
        QueueKey(message, true);
        return 0;
    case EWindowMessage::KeyUp:
    case EWindowMessage::SysKeyUp:
        QueueKey(message, false);
        return 0;
    case EWindowMessage::Char:
    {
        uint32_t modifiers = ReadModifierKeys(message.keyState);
        QueueEvent(new CControlCharEvent(window, modifiers, message.character));
        return 0;
    }
    case EWindowMessage::MouseMove:
    {
        uint32_t modifiers = ReadModifierKeys(message.keyState);
        int32_t x = Coordinate(message.x);
        int32_t y = Coordinate(message.y);
        TrackPointer(x, y);
        QueueEvent(new CControlMotionEvent(window, modifiers, x, y, g_Pointer.dx, g_Pointer.dy));
        return 0;
    }
    case EWindowMessage::LeftButtonDown:
        QueueButton(message, ControlMouseLeft, true);
        // With the capture on, a drag that leaves the window still delivers its moves and the
        // release here.
        SetPlatformMouseCapture(true);
        return 0;
    case EWindowMessage::LeftButtonUp:
        QueueButton(message, ControlMouseLeft, false);
        SetPlatformMouseCapture(false);
        return 0;
    case EWindowMessage::RightButtonDown:
        QueueButton(message, ControlMouseRight, true);
        SetPlatformMouseCapture(true);
        return 0;
    case EWindowMessage::RightButtonUp:
        QueueButton(message, ControlMouseRight, false);
        SetPlatformMouseCapture(false);
        return 0;
    case EWindowMessage::MiddleButtonDown:
        // The middle button only queues its event; the mouse capture stays as it is.
        QueueButton(message, ControlMouseMiddle, true);
        return 0;
    case EWindowMessage::MiddleButtonUp:
        QueueButton(message, ControlMouseMiddle, false);
        return 0;
    case EWindowMessage::MouseWheel:
    {
        // Only the sign counts: 120 and 240 both give one forward step, and a delta of 0 counts as
        // backward.
        uint32_t code = message.wheelDelta > 0 ? ControlWheelForward : ControlWheelBackward;
        // Has to run before the release is built, since it updates the g_Pointer values the
        // release reads.
        QueueButton(message, code, true);
        // The release repeats the press's position and delta: one message, one pointer step.
        QueueEvent(new CControlButtonEvent(window, ControlDeviceMouse, code, GetModifierKeys(), false,
                                           g_Pointer.x, g_Pointer.y, g_Pointer.dx, g_Pointer.dy));
        return 0;
    }
    case EWindowMessage::PowerBroadcast:
        // Resuming is only logged; nothing here restarts the sound.
        if (message.powerEvent == PowerResume)
            PrintLog(kLogInfo, u"System it's coming from suspension.");
        else if (message.powerEvent == PowerSuspend)
        {
            PrintLog(kLogInfo, u"System it's going to suspend mode.");
            // The callback is skipped when the device is already paused or none is installed. The
            // flag is not set here; that is left to SetSoundDevicePaused.
            if (!g_SoundPaused.load() && g_SoundPause != nullptr)
                g_SoundPause();
        }
        return 0;
    case EWindowMessage::DropFiles:
    {
        uint32_t modifiers = ReadModifierKeys(message.keyState);
        // Three dropped files queue three events with the same modifiers and point. The drop point
        // does not move g_Pointer, so the next mouse delta ignores it.
        for (const std::u16string& path : message.files)
            QueueEvent(new CControlDropEvent(window, modifiers, path, Coordinate(message.x), Coordinate(message.y)));
        return 0;
    }
    case EWindowMessage::ClipboardUpdate:
    {
        std::u16string text;
        // No event is queued when the text cannot be read.
        if (GetPlatformClipboardText(text))
        {
            CPostedEvent* event = new CPostedEvent(u"Clipboard");
            event->WriteString(text.c_str());
            event->SetDelay(0.0);
            QueueEvent(event);
        }
        return 0;
    }
    case EWindowMessage::ClipboardChainChanged:
        return 0;
    default:
        return 0;
    }
}

void SetSoundPauseCallback(void (*pause)())
{
    // Passing null removes the callback, and suspending is then only logged.
    g_SoundPause = pause;
}

bool IsSoundDevicePaused()
{
    return g_SoundPaused.load();
}

void SetSoundDevicePaused(bool paused)
{
    // Only records the state: it neither pauses the device nor runs the callback.
    g_SoundPaused.store(paused);
}

void ResetWindowProcStateForTesting()
{
    // Tracking restarts from (0, 0), so a first move to (5, 7) reports the delta (5, 7). The
    // custom cursor and the sound settings are kept.
    g_Pointer = CPointerState();
    ReadModifierKeys(0);
}
