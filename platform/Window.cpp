/*
 * Wraps SDL windows, cursors and clipboard, and turns SDL events into CWindowMessage calls on
 * window procedures. CreatePlatformWindow starts video on demand and registers the window in
 * g_Windows; functions that take a window handle look it up there first, so a null or unregistered
 * one is ignored or answered with false, null or an empty string. PumpPlatformMessages drains
 * SDL's queue through Translate, which finds the window by its SDL id and calls its procedure
 * synchronously through Deliver. Cursors are separate objects owned by the caller, with
 * g_CurrentCursor noting the selected one. The shared state has no lock, and video can be stopped
 * only once g_Windows is empty.
 */
#include "platform/Window.h"

#include "platform/Utf.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

struct CPlatformWindow
{
    // Owned by this object: DestroyPlatformWindow destroys it just before deleting the wrapper.
    SDL_Window* window = nullptr;
    // May be null, in which case Deliver drops the window's messages.
    WindowProcedure procedure = nullptr;
    /// Visibility as set through this layer; SDL's own flag drops when a window manager
    /// iconifies the window, and a minimised window must still count as shown.
    bool shown = false;
    /// Files of a drop in progress, delivered together when the drop completes.
    std::vector<std::u16string> dropFiles;
};

// The surface is null for the system arrow, which is how GetPlatformCursorImage knows that there
// are no pixels to give back. The hot spot is kept as clamped, not as requested.
struct CPlatformCursor
{
    SDL_Cursor* cursor = nullptr;
    SDL_Surface* surface = nullptr;
    int hotX = 0;
    int hotY = 0;
};

namespace
{
// True only between a successful InitWindowSystem and ShutdownWindowSystem. The pointer, cursor
// and clipboard functions test it before they call SDL.
bool g_VideoReady = false;
/// Whether new windows ask for drawables at the display's full pixel density.
bool g_HighDpiWindows = false;
// The registry of live windows. An entry is added once its SDL window exists and removed before
// that window is destroyed, so whatever is found here can be dereferenced.
std::vector<CPlatformWindow*> g_Windows;
// Borrowed, not owned. Null means that SDL's default cursor is in use, so DestroyPlatformCursor
// has to clear it when the selected cursor goes away.
CPlatformCursor* g_CurrentCursor = nullptr;

// Compares the address without dereferencing it, so a handle whose window has been deleted may
// still be passed in.
bool IsOurs(WindowHandle window)
{
    return window != nullptr && std::find(g_Windows.begin(), g_Windows.end(), window) != g_Windows.end();
}

// SDL's SHIFT, CTRL and ALT masks cover the left and the right key, so either one sets the bit.
// Right Ctrl with Num Lock on gives 2 | 16 = 18.
uint32_t CurrentKeyState(uint16_t mod)
{
    uint32_t state = 0;
    if (mod & KMOD_SHIFT)
        state |= KeyStateShift;
    if (mod & KMOD_CTRL)
        state |= KeyStateControl;
    if (mod & KMOD_ALT)
        state |= KeyStateAlt;
    if (mod & KMOD_CAPS)
        state |= KeyStateCapsLock;
    if (mod & KMOD_NUM)
        state |= KeyStateNumLock;
    return state;
}

// Letters and digits follow the keyboard layout, as Win32 virtual keys do; the rest follows
// the key's position.
uint32_t ToVirtualKey(const SDL_Keysym& key)
{
    // SDL names letter keys by their lower-case character even while Shift is held, whereas
    // virtual keys use the upper-case code. The key that types "a" gives 65 wherever the layout
    // puts it.
    if (key.sym >= 'a' && key.sym <= 'z')
        return uint32_t(key.sym - 'a' + 'A');
    if (key.sym >= '0' && key.sym <= '9')
        return uint32_t(key.sym);
    // Reached when the layout yields neither a Latin letter nor a digit, as with a Cyrillic layout
    // or the unshifted number row of a French one. The position then decides, so shortcuts keep
    // working.
    SDL_Scancode s = key.scancode;
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z)
        return 'A' + (s - SDL_SCANCODE_A);
    // SDL's scancodes run 1 to 9 and then 0, while the character codes start at 0. That is why the
    // zero key, and likewise the keypad zero, is handled in the switch below.
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9)
        return '1' + (s - SDL_SCANCODE_1);
    // F1 to F12 are consecutive in SDL, but F13 starts a separate run, hence two ranges. F5 gives
    // 112 + 4 = 116, and F13 gives 124.
    if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12)
        return 112 + (s - SDL_SCANCODE_F1);
    if (s >= SDL_SCANCODE_F13 && s <= SDL_SCANCODE_F15)
        return 124 + (s - SDL_SCANCODE_F13);
    // Num Lock is not consulted: keypad 7 gives 97 + 6 = 103 whether the lock is on or off.
    if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_9)
        return 97 + (s - SDL_SCANCODE_KP_1);
    switch (s)
    {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_KP_0: return 96;
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return 13;
    case SDL_SCANCODE_ESCAPE: return 27;
    case SDL_SCANCODE_BACKSPACE: return 8;
    case SDL_SCANCODE_TAB: return 9;
    case SDL_SCANCODE_SPACE: return 32;
    case SDL_SCANCODE_MINUS: return 189;
    case SDL_SCANCODE_EQUALS: return 187;
    case SDL_SCANCODE_LEFTBRACKET: return 219;
    case SDL_SCANCODE_RIGHTBRACKET: return 221;
    case SDL_SCANCODE_BACKSLASH: return 220;
    case SDL_SCANCODE_SEMICOLON: return 186;
    case SDL_SCANCODE_APOSTROPHE: return 222;
    case SDL_SCANCODE_GRAVE: return 192;
    case SDL_SCANCODE_COMMA: return 188;
    case SDL_SCANCODE_PERIOD: return 190;
    case SDL_SCANCODE_SLASH: return 191;
    case SDL_SCANCODE_NONUSBACKSLASH: return 226;
    case SDL_SCANCODE_CAPSLOCK: return 20;
    case SDL_SCANCODE_PRINTSCREEN: return 44;
    case SDL_SCANCODE_SCROLLLOCK: return 145;
    case SDL_SCANCODE_PAUSE: return 19;
    case SDL_SCANCODE_INSERT: return 45;
    case SDL_SCANCODE_HOME: return 36;
    case SDL_SCANCODE_PAGEUP: return 33;
    case SDL_SCANCODE_DELETE: return 46;
    case SDL_SCANCODE_END: return 35;
    case SDL_SCANCODE_PAGEDOWN: return 34;
    case SDL_SCANCODE_RIGHT: return 39;
    case SDL_SCANCODE_LEFT: return 37;
    case SDL_SCANCODE_DOWN: return 40;
    case SDL_SCANCODE_UP: return 38;
    case SDL_SCANCODE_NUMLOCKCLEAR: return 144;
    case SDL_SCANCODE_KP_DIVIDE: return 111;
    case SDL_SCANCODE_KP_MULTIPLY: return 106;
    case SDL_SCANCODE_KP_MINUS: return 109;
    case SDL_SCANCODE_KP_PLUS: return 107;
    case SDL_SCANCODE_KP_PERIOD: return 110;
    case SDL_SCANCODE_APPLICATION: return 93;
    case SDL_SCANCODE_HELP: return 47;
    case SDL_SCANCODE_CANCEL: return 3;
    case SDL_SCANCODE_CLEAR: return 12;
    // Both sides share one code here; a procedure that must tell left from right uses the scan
    // code from ToScanCode.
    case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: return 16;
    case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL: return 17;
    case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: return 18;
    case SDL_SCANCODE_LGUI: return 91;
    case SDL_SCANCODE_RGUI: return 92;
    // An unmapped key is still delivered, with virtual key 0.
    default: return 0;
    }
}

// Only the modifiers get a scan code, because their virtual keys do not tell left from right.
// Right Control is left Control's 0x1D plus the extended bit 0x100, giving 0x11D; right Shift has
// a code of its own. GetVirtualKeyScanCode holds the same six values, so change both together.
uint32_t ToScanCode(SDL_Scancode s)
{
    switch (s)
    {
    case SDL_SCANCODE_LSHIFT: return 0x2A;
    case SDL_SCANCODE_RSHIFT: return 0x36;
    case SDL_SCANCODE_LCTRL: return 0x1D;
    case SDL_SCANCODE_RCTRL: return 0x11D;
    case SDL_SCANCODE_LALT: return 0x38;
    case SDL_SCANCODE_RALT: return 0x138;
    default: return 0;
    }
}

// Events wait in SDL's queue and can outlive their window. An id that SDL no longer knows, or one
// of a window not in g_Windows, gives null, and the event is then dropped.
CPlatformWindow* FromId(uint32_t id)
{
    SDL_Window* sdl = SDL_GetWindowFromID(id);
    if (sdl == nullptr)
        return nullptr;
    for (CPlatformWindow* w : g_Windows)
        if (w->window == sdl)
            return w;
    return nullptr;
}

// Accepts null so that callers can pass the result of FromId straight in. The procedure runs
// before this returns, and its result is discarded.
void Deliver(CPlatformWindow* window, CWindowMessage& message)
{
    if (window == nullptr || window->procedure == nullptr)
        return;
    message.window = window;
    window->procedure(message);
}

// Subtracts the window's client origin from the pointer's screen position: a pointer at 500, 300
// over a window at 400, 250 gives 100, 50. With the pointer outside the window the result can be
// negative or larger than the client size. The position is the current one, not that of the event.
bool PointerInClient(CPlatformWindow* window, int& x, int& y)
{
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(window->window, &wx, &wy);
    x = gx - wx;
    y = gy - wy;
    return true;
}

// SDL's modifier state is the state after every queued event, but one pump translates many
// events: a Ctrl press, a click and the Ctrl release queued together must give the click the Ctrl.
// Mouse events carry no modifiers, so they take those of the keyboard event before them.
uint16_t g_EventModifiers = 0;
// False at first and after a focus gain, which makes the next pointer event fetch the state from
// SDL instead of using the remembered one.
bool g_EventModifiersKnown = false;

// Asks SDL only when no keyboard event has supplied the modifiers yet, then keeps that answer
// until the next key event or focus gain. Call it only for pointer events, in queue order.
uint32_t PointerKeyState()
{
    if (!g_EventModifiersKnown)
    {
        g_EventModifiers = static_cast<uint16_t>(SDL_GetModState());
        g_EventModifiersKnown = true;
    }
    return CurrentKeyState(g_EventModifiers);
}

// Handles one event. Events that have no counterpart among the messages return without a delivery,
// and those that carry allocated memory are freed here whether or not a window takes them.
void Translate(const SDL_Event& event)
{
    CWindowMessage message;
    switch (event.type)
    {
    case SDL_WINDOWEVENT:
    {
        CPlatformWindow* window = FromId(event.window.windowID);
        if (window == nullptr)
            return;
        message.keyState = CurrentKeyState(SDL_GetModState());
        switch (event.window.event)
        {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // Modifier keys may have changed while another program had the keyboard, and no key
            // event told us. Without this, a Ctrl released elsewhere would still mark the next
            // click.
            g_EventModifiersKnown = false;
            message.type = EWindowMessage::SetFocus;
            message.hasPoint = PointerInClient(window, message.x, message.y);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST: message.type = EWindowMessage::KillFocus; break;
        case SDL_WINDOWEVENT_CLOSE: message.type = EWindowMessage::Close; break;
        case SDL_WINDOWEVENT_EXPOSED: message.type = EWindowMessage::EraseBackground; break;
        // Moves, resizes and other window events produce no message; callers read size and
        // position through the getters.
        default: return;
        }
        Deliver(window, message);
        return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    {
        bool down = event.type == SDL_KEYDOWN;
        // Recorded before delivery and even when the window is unknown, so that the pointer events
        // queued behind this one see the right modifiers.
        g_EventModifiers = event.key.keysym.mod;
        g_EventModifiersKnown = true;
        message.keyState = CurrentKeyState(event.key.keysym.mod);
        // Follows the Win32 split: a key with Alt held arrives as a system key, and F10 does so
        // even on its own.
        bool system = (message.keyState & KeyStateAlt) != 0 || event.key.keysym.scancode == SDL_SCANCODE_F10;
        message.type = down ? (system ? EWindowMessage::SysKeyDown : EWindowMessage::KeyDown)
                            : (system ? EWindowMessage::SysKeyUp : EWindowMessage::KeyUp);
        message.virtualKey = ToVirtualKey(event.key.keysym);
        message.scanCode = ToScanCode(event.key.keysym.scancode);
        Deliver(FromId(event.key.windowID), message);
        return;
    }
    case SDL_TEXTINPUT:
    {
        CPlatformWindow* window = FromId(event.text.windowID);
        message.type = EWindowMessage::Char;
        message.keyState = CurrentKeyState(SDL_GetModState());
        // One event may hold several characters, and each UTF-16 unit becomes its own message. A
        // character above U+FFFF therefore arrives as two, high surrogate first.
        for (char16_t unit : ToUtf16(event.text.text))
        {
            message.character = unit;
            Deliver(window, message);
        }
        return;
    }
    case SDL_MOUSEMOTION:
        message.type = EWindowMessage::MouseMove;
        message.keyState = PointerKeyState();
        message.x = event.motion.x;
        message.y = event.motion.y;
        Deliver(FromId(event.motion.windowID), message);
        return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    {
        bool down = event.type == SDL_MOUSEBUTTONDOWN;
        switch (event.button.button)
        {
        case SDL_BUTTON_LEFT: message.type = down ? EWindowMessage::LeftButtonDown : EWindowMessage::LeftButtonUp; break;
        case SDL_BUTTON_RIGHT: message.type = down ? EWindowMessage::RightButtonDown : EWindowMessage::RightButtonUp; break;
        case SDL_BUTTON_MIDDLE: message.type = down ? EWindowMessage::MiddleButtonDown : EWindowMessage::MiddleButtonUp; break;
        // Buttons beyond left, right and middle have no message and are dropped.
        default: return;
        }
        message.keyState = PointerKeyState();
        message.x = event.button.x;
        message.y = event.button.y;
        Deliver(FromId(event.button.windowID), message);
        return;
    }
    case SDL_MOUSEWHEEL:
    {
        int steps = event.wheel.y;
        // With flipped ("natural") scrolling SDL reports the opposite sign; negating it keeps
        // positive as away from the user.
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            steps = -steps;
        // A purely horizontal scroll has y at 0 and gives no message.
        if (steps == 0)
            return;
        message.type = EWindowMessage::MouseWheel;
        message.keyState = PointerKeyState();
        // 120 is the Win32 unit for one wheel notch, so two notches towards the user give -240.
        message.wheelDelta = steps * 120;
        // Wheel messages carry screen coordinates, unlike the other mouse messages, and the
        // position is read now, while the event is being translated.
        SDL_GetGlobalMouseState(&message.x, &message.y);
        Deliver(FromId(event.wheel.windowID), message);
        return;
    }
    // SDL sends one event per file. The names gather in the window until SDL_DROPCOMPLETE, so the
    // procedure gets the whole drop in one message.
    case SDL_DROPFILE:
    {
        CPlatformWindow* window = FromId(event.drop.windowID);
        if (window != nullptr && event.drop.file != nullptr)
            window->dropFiles.push_back(ToUtf16(event.drop.file));
        // SDL hands over ownership of the name, so it is freed even when no window of ours took
        // it.
        SDL_free(event.drop.file);
        return;
    }
    case SDL_DROPCOMPLETE:
    {
        CPlatformWindow* window = FromId(event.drop.windowID);
        // A drop of text alone also completes, but with nothing gathered, and must not produce an
        // empty DropFiles message.
        if (window == nullptr || window->dropFiles.empty())
            return;
        message.type = EWindowMessage::DropFiles;
        message.keyState = CurrentKeyState(SDL_GetModState());
        PointerInClient(window, message.x, message.y);
        // Empties the window's list before the procedure runs, so the next drop starts afresh even
        // if the procedure pumps messages itself.
        message.files.swap(window->dropFiles);
        Deliver(window, message);
        return;
    }
    case SDL_DROPTEXT:
        // Dropped text is not passed on, but its buffer still belongs to us and would leak without
        // this.
        SDL_free(event.drop.file);
        return;
    case SDL_CLIPBOARDUPDATE:
    {
        message.type = EWindowMessage::ClipboardUpdate;
        // Every window of ours watches the clipboard; the list may change inside a procedure.
        std::vector<CPlatformWindow*> windows = g_Windows;
        // Walks the copy and checks each entry against the live list: a window destroyed by an
        // earlier procedure is skipped, and one created meanwhile does not get this update.
        for (CPlatformWindow* window : windows)
            if (IsOurs(window))
                Deliver(window, message);
        return;
    }
    default:
        return;
    }
}
}

// Can be called repeatedly: it returns at once when video is up, and tries again after a failure
// or a shutdown. The hints must be set before SDL_InitSubSystem, since the video start reads them.
bool InitWindowSystem()
{
    if (g_VideoReady)
        return true;
    // Without a display there is nothing to wait for: SDL's X11 and Wayland back ends fail at
    // once, and the offscreen or dummy drivers are never chosen unless asked for.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("SDL_VIDEODRIVER") == nullptr)
        return false;
    // GLEW is built for GLX: the render device needs the X11 driver (an explicit choice in the
    // environment still wins).
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // SDL would otherwise catch SIGINT and SIGTERM and turn them into quit events, which Translate
    // ignores, so Ctrl+C in a terminal would no longer end the program.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Keeps a full-screen window from being minimised when it loses the focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // Lets the click that activates a window also arrive as an ordinary click, rather than being
    // swallowed.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return false;
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPTEXT, SDL_ENABLE);
    // Char messages come only from SDL_TEXTINPUT events, never from key presses, so text input has
    // to be on.
    SDL_StartTextInput();
    // Set last, so that a failed start leaves the flag false.
    g_VideoReady = true;
    return true;
}

// Repeats the environment test of InitWindowSystem, because on that path SDL was never asked and
// has no error text of its own for it. Call it straight after the failure, since later SDL calls
// may replace the text.
std::u16string GetWindowSystemError()
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("SDL_VIDEODRIVER") == nullptr)
        return u"no display is set (DISPLAY and WAYLAND_DISPLAY are empty)";
    const char* error = SDL_GetError();
    return ToUtf16(error != nullptr && error[0] != 0 ? error : "unknown error");
}

bool IsWindowSystemReady()
{
    return g_VideoReady;
}

// Does nothing while a window is still registered, so destroy the windows first. Cursor objects
// are not deleted here; their owners still have to pass them to DestroyPlatformCursor.
void ShutdownWindowSystem()
{
    if (!g_VideoReady || !g_Windows.empty())
        return;
    SDL_SetCursor(SDL_GetDefaultCursor());
    g_CurrentCursor = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_VideoReady = false;
}

// The procedure gets no Create message from here, and its first messages come with the next pump.
// A width or height below 1 is raised to 1.
WindowHandle CreatePlatformWindow(const char16_t* title, int x, int y, int width, int height,
                                  WindowProcedure procedure)
{
    if (!InitWindowSystem())
        return nullptr;
    std::string name = ToUtf8(title);
    // Created hidden so that the caller can size, place and decorate the window before it appears.
    uint32_t flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
    if (g_HighDpiWindows)
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    // OpenGL support is requested at creation; GetPlatformWindowDrawableSize later reads this flag
    // to tell which of the two attempts succeeded.
    SDL_Window* sdl = SDL_CreateWindow(name.c_str(), x, y, std::max(width, 1), std::max(height, 1),
                                       flags | SDL_WINDOW_OPENGL);
    // A window without OpenGL still serves input where no GL driver is installed.
    if (sdl == nullptr)
        sdl = SDL_CreateWindow(name.c_str(), x, y, std::max(width, 1), std::max(height, 1), flags);
    if (sdl == nullptr)
        return nullptr;
    CPlatformWindow* window = new CPlatformWindow;
    window->window = sdl;
    window->procedure = procedure;
    g_Windows.push_back(window);
    return window;
}

// Leaves the registry first, so that the handle is already unknown while SDL tears the window
// down. No Destroy message is sent, and the window's leftover events are dropped by FromId.
void DestroyPlatformWindow(WindowHandle window)
{
    if (!IsOurs(window))
        return;
    g_Windows.erase(std::find(g_Windows.begin(), g_Windows.end(), window));
    SDL_DestroyWindow(window->window);
    delete window;
}

void* GetPlatformWindowNative(WindowHandle window)
{
    return IsOurs(window) ? window->window : nullptr;
}

// Reads the desktop mode of display 0. On failure width and height are left as they were.
bool GetScreenSize(int& width, int& height)
{
    SDL_DisplayMode mode;
    if (!g_VideoReady || SDL_GetDesktopDisplayMode(0, &mode) != 0)
        return false;
    width = mode.w;
    height = mode.h;
    return true;
}

bool IsPlatformWindowShown(WindowHandle window)
{
    return IsOurs(window) && window->shown;
}

void HidePlatformWindow(WindowHandle window)
{
    if (!IsOurs(window))
        return;
    SDL_HideWindow(window->window);
    window->shown = false;
}

// Showing alone would leave a minimised or maximised window in that state; the restore brings back
// its normal size.
void ShowPlatformWindowNormal(WindowHandle window)
{
    if (!IsOurs(window))
        return;
    SDL_ShowWindow(window->window);
    SDL_RestoreWindow(window->window);
    window->shown = true;
}

void ShowPlatformWindowMaximised(WindowHandle window)
{
    if (!IsOurs(window))
        return;
    SDL_ShowWindow(window->window);
    SDL_MaximizeWindow(window->window);
    window->shown = true;
}

// A hidden window is shown first so that there is something to minimise. Afterwards it counts as
// shown, although only its icon may be visible.
void MinimisePlatformWindow(WindowHandle window)
{
    if (!IsOurs(window))
        return;
    if (!window->shown)
        SDL_ShowWindow(window->window);
    SDL_MinimizeWindow(window->window);
    window->shown = true;
}

// Asks SDL for the present state, so it also notices a minimise done by the user or the window
// manager, which the shown field does not record.
bool IsPlatformWindowMinimised(WindowHandle window)
{
    return IsOurs(window) && (SDL_GetWindowFlags(window->window) & SDL_WINDOW_MINIMIZED) != 0;
}

bool IsPlatformWindowMaximised(WindowHandle window)
{
    return IsOurs(window) && (SDL_GetWindowFlags(window->window) & SDL_WINDOW_MAXIMIZED) != 0;
}

void SetPlatformWindowDecorated(WindowHandle window, bool decorated)
{
    if (IsOurs(window))
        SDL_SetWindowBordered(window->window, decorated ? SDL_TRUE : SDL_FALSE);
}

// SDL stores the opposite, a borderless flag, hence the comparison with 0. An unknown handle
// answers false, not "decorated".
bool IsPlatformWindowDecorated(WindowHandle window)
{
    return IsOurs(window) && (SDL_GetWindowFlags(window->window) & SDL_WINDOW_BORDERLESS) == 0;
}

void RaisePlatformWindow(WindowHandle window)
{
    if (!IsOurs(window))
        return;
    SDL_SetWindowAlwaysOnTop(window->window, SDL_FALSE);
    SDL_RaiseWindow(window->window);
}

void SetPlatformWindowSize(WindowHandle window, int width, int height)
{
    if (IsOurs(window))
        SDL_SetWindowSize(window->window, std::max(width, 1), std::max(height, 1));
}

bool GetPlatformWindowSize(WindowHandle window, int& width, int& height)
{
    if (!IsOurs(window))
        return false;
    SDL_GetWindowSize(window->window, &width, &height);
    return true;
}

// Only an OpenGL window can have a drawable that differs from its size: 800 by 600 at double
// density gives 1600 by 1200. The fallback window made without OpenGL reports its plain size.
bool GetPlatformWindowDrawableSize(WindowHandle window, int& width, int& height)
{
    if (!IsOurs(window))
        return false;
    if ((SDL_GetWindowFlags(window->window) & SDL_WINDOW_OPENGL) != 0)
        SDL_GL_GetDrawableSize(window->window, &width, &height);
    else
        SDL_GetWindowSize(window->window, &width, &height);
    return true;
}

// Takes effect only through CreatePlatformWindow, which reads it for each new window;
// IsPlatformWindowHighDpi tells what an existing window was made with.
void SetPlatformWindowsHighDpi(bool highDpi)
{
    g_HighDpiWindows = highDpi;
}

bool GetPlatformWindowsHighDpi()
{
    return g_HighDpiWindows;
}

bool IsPlatformWindowHighDpi(WindowHandle window)
{
    return IsOurs(window) && (SDL_GetWindowFlags(window->window) & SDL_WINDOW_ALLOW_HIGHDPI) != 0;
}

void SetPlatformWindowPosition(WindowHandle window, int x, int y)
{
    if (IsOurs(window))
        SDL_SetWindowPosition(window->window, x, y);
}

// Works on the client size and adds the frame separately. With a 1920 by 1040 area at 0, 0, a top
// border of 30 and 5 on the other sides, 1910 by 1005 is left for the client; an 800 by 600 window
// goes to x = 5 + 555 = 560 and y = 30 + 202 = 232.
void CentrePlatformWindow(WindowHandle window)
{
    if (!IsOurs(window))
        return;
    int display = SDL_GetWindowDisplayIndex(window->window);
    SDL_Rect area{};
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &area) != 0 || area.w <= 0 || area.h <= 0)
    {
        // Falls back to the full bounds of the first display; if even those are unknown, the
        // window stays where it is.
        if (SDL_GetDisplayBounds(0, &area) != 0 || area.w <= 0 || area.h <= 0)
            return;
    }
    // The frame lies outside the client size; without a window manager there is none.
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window->window, &top, &left, &bottom, &right) != 0)
        top = left = bottom = right = 0;
    int width = 0, height = 0;
    SDL_GetWindowSize(window->window, &width, &height);
    // The lower limit of 1 keeps the size valid when the frame alone would fill the area.
    const int fitWidth = std::max(area.w - left - right, 1);
    const int fitHeight = std::max(area.h - top - bottom, 1);
    // Shrinks only, each dimension by itself: a window that is too wide but low enough keeps its
    // height.
    if (width > fitWidth || height > fitHeight)
    {
        width = std::min(width, fitWidth);
        height = std::min(height, fitHeight);
        SDL_SetWindowSize(window->window, width, height);
    }
    // SDL positions the client area, not the frame, so the left and top borders are added to keep
    // the title bar inside the usable area.
    const int x = area.x + left + (fitWidth - width) / 2;
    const int y = area.y + top + (fitHeight - height) / 2;
    SDL_SetWindowPosition(window->window, x, y);
}

bool GetPlatformWindowPosition(WindowHandle window, int& x, int& y)
{
    if (!IsOurs(window))
        return false;
    SDL_GetWindowPosition(window->window, &x, &y);
    return true;
}

void SetPlatformWindowTitle(WindowHandle window, const char16_t* title)
{
    if (IsOurs(window))
        SDL_SetWindowTitle(window->window, ToUtf8(title).c_str());
}

// The title comes back from SDL as UTF-8, so a lone surrogate given to SetPlatformWindowTitle
// reads back as U+FFFD.
std::u16string GetPlatformWindowTitle(WindowHandle window)
{
    if (!IsOurs(window))
        return std::u16string();
    return ToUtf16(SDL_GetWindowTitle(window->window));
}

bool SetPlatformWindowIcon(WindowHandle window, const char16_t* path)
{
    if (!IsOurs(window) || path == nullptr)
        return false;
    SDL_Surface* icon = SDL_LoadBMP(ToUtf8(path).c_str());
    if (icon == nullptr)
        return false;
    SDL_SetWindowIcon(window->window, icon);
    // SDL makes its own copy of the icon, so the loaded image can be freed at once.
    SDL_FreeSurface(icon);
    return true;
}

// Runs until the queue is empty and does not wait for new events. The procedures run inside this
// loop, so a slow one holds up the events behind it.
void PumpPlatformMessages()
{
    if (!g_VideoReady)
        return;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0)
        Translate(event);
}

bool GetPlatformCursorPosition(int& x, int& y)
{
    if (!g_VideoReady)
        return false;
    SDL_GetGlobalMouseState(&x, &y);
    return true;
}

void SetPlatformCursorPosition(int x, int y)
{
    if (g_VideoReady)
        SDL_WarpMouseGlobal(x, y);
}

// While captured, mouse events keep coming when the pointer leaves the window, as a drag needs;
// release the capture when the drag ends.
void SetPlatformMouseCapture(bool capture)
{
    if (g_VideoReady)
        SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

// A plain switch, not a counter as in Win32: after two hides a single show brings the pointer
// back.
void ShowPlatformCursor(bool shown)
{
    if (g_VideoReady)
        SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
}

bool IsPlatformCursorShown()
{
    return !g_VideoReady || SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
}

CPlatformCursor* CreatePlatformCursor(const uint8_t* bgra, int width, int height, int hotX, int hotY)
{
    if (!g_VideoReady || bgra == nullptr || width <= 0 || height <= 0)
        return nullptr;
    // SDL keeps pointing at the pixels only while the cursor is made; a private copy is kept
    // with the cursor all the same, since some back ends read the surface later.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr)
        return nullptr;
    // Copied row by row because SDL may pad its rows, so the pitch can exceed width * 4. ARGB8888
    // is a packed 32-bit value, which on a little-endian machine lies in memory as B, G, R, A,
    // like the input.
    for (int row = 0; row < height; ++row)
        std::memcpy(static_cast<uint8_t*>(surface->pixels) + size_t(row) * surface->pitch,
                    bgra + size_t(row) * width * 4, size_t(width) * 4);
    // Clamped to lie inside the image: a hot spot of 40 in a 32-pixel-wide cursor becomes 31.
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, std::clamp(hotX, 0, width - 1), std::clamp(hotY, 0, height - 1));
    if (cursor == nullptr)
    {
        SDL_FreeSurface(surface);
        return nullptr;
    }
    // The clamped values are stored, so GetPlatformCursorImage reports the hot spot really in use.
    return new CPlatformCursor{cursor, surface, std::clamp(hotX, 0, width - 1), std::clamp(hotY, 0, height - 1)};
}

bool GetPlatformCursorImage(const CPlatformCursor* cursor, std::vector<uint8_t>& bgra, int& width, int& height,
                            int& hotX, int& hotY)
{
    if (cursor == nullptr || cursor->surface == nullptr)
        return false;
    const SDL_Surface* surface = cursor->surface;
    width = surface->w;
    height = surface->h;
    hotX = cursor->hotX;
    hotY = cursor->hotY;
    // The output rows are packed without padding: 32 by 32 pixels take 4096 bytes. Earlier
    // contents of the vector are overwritten.
    bgra.resize(size_t(width) * size_t(height) * 4);
    for (int row = 0; row < height; ++row)
        std::memcpy(bgra.data() + size_t(row) * size_t(width) * 4,
                    static_cast<const uint8_t*>(surface->pixels) + size_t(row) * size_t(surface->pitch),
                    size_t(width) * 4);
    return true;
}

CPlatformCursor* CreateArrowCursor()
{
    if (!g_VideoReady)
        return nullptr;
    SDL_Cursor* cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (cursor == nullptr)
        return nullptr;
    // No surface and a hot spot of 0, 0: the image belongs to the system, so it cannot be read
    // back.
    return new CPlatformCursor{cursor, nullptr};
}

void DestroyPlatformCursor(CPlatformCursor* cursor)
{
    if (cursor == nullptr)
        return;
    // The selected cursor is replaced by the default before it is freed, so that neither SDL nor
    // g_CurrentCursor is left pointing at it.
    if (cursor == g_CurrentCursor)
    {
        if (g_VideoReady)
            SDL_SetCursor(SDL_GetDefaultCursor());
        g_CurrentCursor = nullptr;
    }
    // Stopping SDL's video releases its cursors as well, so after that only the surface and the
    // wrapper remain to be freed.
    if (g_VideoReady)
        SDL_FreeCursor(cursor->cursor);
    if (cursor->surface != nullptr)
        SDL_FreeSurface(cursor->surface);
    delete cursor;
}

// Null selects SDL's default cursor. Ownership stays with the caller, who may destroy the cursor
// even while it is selected.
void SetCurrentPlatformCursor(CPlatformCursor* cursor)
{
    if (!g_VideoReady)
        return;
    SDL_SetCursor(cursor != nullptr ? cursor->cursor : SDL_GetDefaultCursor());
    g_CurrentCursor = cursor;
}

CPlatformCursor* GetCurrentPlatformCursor()
{
    return g_CurrentCursor;
}

// A null text is set as an empty string, as ToUtf8 gives "" for it.
bool SetPlatformClipboardText(const char16_t* text)
{
    if (!g_VideoReady)
        return false;
    return SDL_SetClipboardText(ToUtf8(text).c_str()) == 0;
}

bool GetPlatformClipboardText(std::u16string& text)
{
    if (!g_VideoReady || !SDL_HasClipboardText())
        return false;
    char* utf8 = SDL_GetClipboardText();
    if (utf8 == nullptr)
        return false;
    text = ToUtf16(utf8);
    // SDL allocates the returned text for the caller, so it is freed once converted.
    SDL_free(utf8);
    return true;
}

// Knows only the side-specific modifier codes 160 to 165. The combined codes 16, 17 and 18 that
// key messages carry give 0, as does every other key.
uint32_t GetVirtualKeyScanCode(uint32_t virtualKey)
{
    switch (virtualKey)
    {
    case 160: return 0x2A;   // left Shift
    case 161: return 0x36;   // right Shift
    case 162: return 0x1D;   // left Control
    case 163: return 0x11D;  // right Control
    case 164: return 0x38;   // left Alt
    case 165: return 0x138;  // right Alt
    default: return 0;
    }
}
