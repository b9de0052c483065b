#pragma once
// The window node (type `Window`, a view): the main window as a node. It makes its native window
// once, on its first update, then keeps title, icon, position, client size and mode in step with
// its properties, reads mode, size and position back every frame, pumps the window messages (so
// that input arrives as "Control" events), keeps a captured cursor inside and answers the
// "Control" and "Wnd:Focus" events of its own window: the pointer position, the fullscreen toggle,
// the developer keys and the release of held inputs when the focus goes. Its present renders the
// layers, runs the gamma pass into the back buffer and swaps at once, while the context is still
// current on the window: the frame reaches the screen in the same present, whatever the context
// does between frames. Picking comes with the pick pass. Main thread only.
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/Window.h"
#include "engine/render/view/PickPass.h"
#include "engine/render/view/View.h"

#include <string>

class CEventPayload;

/// "Hidden", "Icon", "Taskbar", "Desktop", "Fullscreen", "Popup", then null; the index is the
/// window mode of SetWindowMode.
extern const char16_t* const g_WindowModeOptions[7];
/// "Free", "Clamp", "Loop": how the cursor is kept inside the window on one axis.
extern const char16_t* const g_MouseCaptureOptions[4];

/// Key codes the window answers itself.
enum : uint32_t
{
    WindowKeyRefresh = 286, ///< f5, on release: shaders, node files and language files again
    WindowKeyDebug = 287,   ///< f6, on press: the root's `Debug` flips
};

/// A copy of the last pointer input.
struct CWindowInput
{
    std::u16string text;
    int32_t x = -1;
    int32_t y = -1;
    uint32_t code = 0;
    uint32_t modifiers = 0;
    uint8_t pressed = 0;
};

/// The node type `Window`.
class CWindow : public CViewBase
{
public:
    explicit CWindow(const char16_t* name);
    /// Takes its "Wnd:Focus" and "Control" handlers out of the registry, then the window.
    ~CWindow() override;

    /// `Center` is half of `Size`.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;

    /// The per-frame step: makes the window when it has none yet (one attempt), pumps the
    /// waiting window messages and reads `Mode`, `Size` and `Position` back from the window.
    void Update();

    /// The present: the layers, the gamma pass into the back buffer, the swap interval, then the
    /// swap that shows the frame. vsyncMode is the render module's `VSync`: 0 off, 1 on, 2 as the
    /// window's own `VSync`. Nothing without a window or a device, while the window is not
    /// Enabled, hidden, iconic or minimised, or while a side of `Size` is 0.
    void Render(uint32_t vsyncMode);
    /// The view's Render: the present under the render module's `VSync`.
    void Render() override;
    /// `RenderSize` from `Size`: half the width with `Stereo`.
    void UpdateTargetSize();
    /// Keeps the cursor inside the window by `MouseX` and `MouseY` while the window has the focus.
    void WarpCursor();
    /// Screen position of the cursor as WarpCursor would leave it, for a window rectangle.
    static void WarpPoint(int& x, int& y, int left, int top, int right, int bottom, uint32_t modeX, uint32_t modeY);
    /// The next render writes the back buffer, before it is presented, upright as a PNG at path.
    void RequestScreenshot(std::string path) { m_ScreenshotPath = std::move(path); }
    /// Whether the last requested screenshot was written.
    bool WasScreenshotWritten() const { return m_ScreenshotWritten; }

    /// The "Control" handler's work; false when the record is for another window.
    bool OnControl(CEventPayload* event);
    /// The "Wnd:Focus" handler's work: `Focus` follows; losing it releases the held inputs.
    bool OnFocus(CEventPayload* event);

    /// Null until the first update, and when no window could be made (no display).
    WindowHandle GetWindowHandle() const { return m_Window; }
    /// Whether the first update tried to make the window.
    bool WasCreationAttempted() const { return m_CreationAttempted; }
    /// The pointer button held over the window (1 left, 2 middle, 3 right), 0 when none.
    uint32_t GetHeldButton() const { return m_HeldButton; }
    /// The pointer state of the pick pass (hovered, held and focused nodes).
    CPickPassState& PickState() { return m_PickState; }
    uint32_t& HeldButtonRef() { return m_HeldButton; }

    CPropertyS32X2& PositionProperty() { return m_Position; }
    CPropertyString& IconProperty() { return m_Icon; }
    /// Client size in pixels.
    CPropertyU32X2& SizeProperty() { return m_Size; }
    CPropertyU32X2& CenterProperty() { return m_Center; }
    CPropertyString& TitleProperty() { return m_Title; }
    CPropertyEnumeration& ModeProperty() { return m_Mode; }
    CPropertyBool& VSyncProperty() { return m_VSync; }
    CPropertyBool& FocusProperty() { return m_Focus; }
    CPropertyBool& MouseProperty() { return m_Mouse; }
    CPropertyEnumeration& MouseXProperty() { return m_MouseX; }
    CPropertyEnumeration& MouseYProperty() { return m_MouseY; }
    CPropertyS32X2& MousePositionProperty() { return m_MousePosition; }

    /// The last pointer input.
    CWindowInput LastInput;

private:
    void ApplyAll();
    void SetLastInput(std::u16string text, const S32X2& point, uint32_t code, uint32_t modifiers, bool pressed);
    /// Reads mode, size and position from the window; a difference is set and announced.
    void ReadBack();
    /// Shows or hides the system cursor after a change of `Focus` or `Mouse`.
    void ApplyCursorShown();

    CPropertyS32X2 m_Position;
    CPropertyString m_Icon;
    CPropertyU32X2 m_Size;
    CPropertyU32X2 m_Center;
    CPropertyString m_Title;
    CPropertyEnumeration m_Mode;
    CPropertyBool m_VSync;
    CPropertyBool m_Focus;
    CPropertyBool m_Mouse;
    CPropertyEnumeration m_MouseX;
    CPropertyEnumeration m_MouseY;
    CPropertyS32X2 m_MousePosition;
    WindowHandle m_Window = nullptr;
    bool m_CreationAttempted = false;
    /// While reading back, changes come from the window and must not be sent to it again.
    bool m_ReadingBack = false;
    /// `Focus` as the cursor rule last saw it.
    bool m_LastFocus = false;
    uint32_t m_HeldButton = 0;
    CPickPassState m_PickState;
    std::string m_ScreenshotPath;
    bool m_ScreenshotWritten = false;
};

/// What the window asks of the interface layer, which is built above it: the refresh key reloads
/// the localized texts, and a window losing the focus lets go of the inputs it held.
class CWindowClient
{
public:
    virtual void ReloadTexts() = 0;
    /// Releases every `Input` whose window is this one (or that names no window).
    virtual void ReleaseInputs(CWindow* window) = 0;

protected:
    ~CWindowClient() = default;
};

/// Set by the interface layer when it makes its first input or its localization system; null
/// until then, when there is nothing to reload or release.
void SetWindowClient(CWindowClient* client);

CNode* CreateWindowNode(const char16_t* name);
/// The step of the `Window` pass.
void UpdateWindowNode(CNode* node);
