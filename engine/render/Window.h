#pragma once
// The window node (type `Window`): the main window as a node. It makes its native window once,
// on its first update, then keeps title, icon, client size and mode in step with its properties
// and pumps the window messages every frame, so that input arrives as "Control" events.
#include "engine/core/Node.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/Window.h"

/// "Hidden", "Icon", "Taskbar", "Desktop", "Fullscreen", "Popup", then null; the index is the
/// window mode of SetWindowMode.
extern const char16_t* const g_WindowModeOptions[7];

/// The node type `Window`.
class CWindow : public CNode
{
public:
    explicit CWindow(const char16_t* name);
    ~CWindow() override;

    void OnPropertyChanged(CProperty* property) override;

    /// The per-frame step: makes the window when it has none yet (one attempt), then pumps the
    /// waiting window messages.
    void Update();

    /// Null until the first update, and when no window could be made (no display).
    WindowHandle GetWindowHandle() const { return m_Window; }
    /// Whether the first update tried to make the window.
    bool WasCreationAttempted() const { return m_CreationAttempted; }

    CPropertyEnumeration& ModeProperty() { return m_Mode; }
    CPropertyString& TitleProperty() { return m_Title; }
    CPropertyString& IconProperty() { return m_Icon; }
    CPropertyS32X2& SizeProperty() { return m_Size; }

private:
    void ApplyAll();

    CPropertyEnumeration m_Mode;
    CPropertyString m_Title;
    CPropertyString m_Icon;
    /// Client size in pixels.
    CPropertyS32X2 m_Size;
    WindowHandle m_Window = nullptr;
    bool m_CreationAttempted = false;
};

CNode* CreateWindowNode(const char16_t* name);
/// The step of the `Window` pass.
void UpdateWindowNode(CNode* node);
