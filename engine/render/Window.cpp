#include "engine/render/Window.h"

#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/SystemRender.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t kWindowSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr int32_t kS32Min = -2147483647;
constexpr int32_t kWindowS32Max = 2147483647;

CWindowClient* g_WindowClient = nullptr;
/// Whether the system cursor is shown, as the windows last set it (it starts shown).
bool g_CursorShown = true;

bool OnWindowControl(CEventPayload* event, void* userData)
{
    auto* window = static_cast<CWindow*>(userData);
    return window != nullptr && window->OnControl(event);
}

bool OnWindowFocus(CEventPayload* event, void* userData)
{
    auto* window = static_cast<CWindow*>(userData);
    return window != nullptr && window->OnFocus(event);
}
} // namespace

const char16_t* const g_WindowModeOptions[7] = {u"Hidden",     u"Icon",  u"Taskbar", u"Desktop",
                                                u"Fullscreen", u"Popup", nullptr};
const char16_t* const g_MouseCaptureOptions[4] = {u"Free", u"Clamp", u"Loop", nullptr};

CWindow::CWindow(const char16_t* name)
    : CViewBase(name), m_Position(u"Position", kS32Min, kWindowS32Max, S32X2{0, 0}, kWindowSavedFlags),
      m_Icon(u"Icon", u"", kWindowSavedFlags), m_Size(u"Size", 0u, 4294967295u, U32X2{640, 480}, kWindowSavedFlags),
      m_Center(u"Center", 0u, 4294967295u, U32X2{0, 0}, PropertyFlagCopied),
      m_Title(u"Title", u"Qor Untitled Window", kWindowSavedFlags),
      m_Mode(u"Mode", WindowModeHidden, g_WindowModeOptions, kWindowSavedFlags),
      m_VSync(u"VSync", false, kWindowSavedFlags),
      m_Focus(u"Focus", false, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_Mouse(u"Mouse", true, kWindowSavedFlags), m_MouseX(u"MouseX", 0, g_MouseCaptureOptions, kWindowSavedFlags),
      m_MouseY(u"MouseY", 0, g_MouseCaptureOptions, kWindowSavedFlags),
      m_MousePosition(u"MousePosition", kS32Min, kWindowS32Max, S32X2{0, 0}, PropertyFlagCopied)
{
    AddProperties({&m_Position, &m_Icon, &m_Size, &m_Center, &m_Title, &m_Mode, &m_VSync, &m_Focus, &m_Mouse, &m_MouseX,
                   &m_MouseY, &m_MousePosition});
    m_Center.SetDirty(true);
    UpdateTargetSize();
    RegisterEventHandler(u"Control", OnWindowControl, this, nullptr, nullptr);
    RegisterEventHandler(u"Wnd:Focus", OnWindowFocus, this, nullptr, nullptr);
}

CWindow::~CWindow()
{
    UnregisterEventHandler(u"Wnd:Focus", OnWindowFocus, this, nullptr, nullptr);
    UnregisterEventHandler(u"Control", OnWindowControl, this, nullptr, nullptr);
    // A focused window that hid the cursor gives it back as it goes.
    if (m_Focus.GetStored() && !g_CursorShown)
    {
        ShowSystemCursor(true);
        g_CursorShown = true;
    }
    RemovePropertiesDownTo(&m_Position);
    if (m_Window != nullptr)
    {
        ForgetCurrentWindow(m_Window);
        DestroyMainWindow(m_Window);
    }
    m_Window = nullptr;
}

void CWindow::UpdateTargetSize()
{
    U32X2 size = m_Size.GetStored();
    // A window aware of the display's density draws more pixels than its size counts: the
    // targets take the drawable's pixels, in the ratio the native window shows now (the size may
    // be on its way to the native window still).
    int width = 0, height = 0, drawableWidth = 0, drawableHeight = 0;
    if (m_Window != nullptr && GetClientSize(m_Window, width, height) &&
        GetDrawableSize(m_Window, drawableWidth, drawableHeight) && width > 0 && height > 0 && drawableWidth > 0 &&
        drawableHeight > 0 && (drawableWidth != width || drawableHeight != height))
    {
        size.x = static_cast<uint32_t>(
            std::min<uint64_t>(uint64_t{size.x} * uint64_t(drawableWidth) / uint64_t(width), UINT32_MAX));
        size.y = static_cast<uint32_t>(
            std::min<uint64_t>(uint64_t{size.y} * uint64_t(drawableHeight) / uint64_t(height), UINT32_MAX));
    }
    SetRenderSize(m_Stereo.GetStored() != 0 ? size.x >> 1 : size.x, size.y);
}

void CWindow::Render()
{
    CSystemRender* render = GetRenderSystem();
    Render(render != nullptr ? render->VSyncProperty().GetIndex() : 0);
}

void CWindow::Render(uint32_t vsyncMode)
{
    if (m_Window == nullptr || !IsRenderDeviceRunning() || GetStateGlobalIndex() != kStateEnabled ||
        m_Mode.GetIndex() < WindowModeDesktop || m_Size.Get().x == 0 || m_Size.Get().y == 0)
        return;
    if (m_Stereo.Get())
    {
        m_EyeOffsets[0] = m_StereoIPD.Get() * 0.5f;
        m_EyeOffsets[1] = -m_StereoIPD.Get() * 0.5f;
    }
    MakeContextCurrent(m_Window);
    m_StereoEye = 0;
    UpdateTargetSize();
    CGpuTexture* image = RenderLayers();
    SetRenderTargetCount(0);
    if (image != nullptr)
        ApplyGamma(image, static_cast<int32_t>(GetRenderWidth() * m_StereoEye), 0);
    else
    {
        // A skipped frame shows black rather than whatever the back buffer held.
        SetColorMask(true, true, true, true);
        ClearColor(0, 0, 0, 0);
    }
    SetSwapInterval(vsyncMode == 1 || (vsyncMode == 2 && m_VSync.Get()));
    if (!m_ScreenshotPath.empty())
    {
        int width = 0;
        int height = 0;
        GetClientSize(m_Window, width, height);
        m_ScreenshotWritten =
            SaveBackBufferPng(m_ScreenshotPath, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        m_ScreenshotPath.clear();
    }
    // Shown now, while the context is current on this window and its back buffer holds the frame:
    // after the context moves to another window (the next window's frame, or the device's own when
    // a window closes) some drivers, Mesa's among them, hand back a fresh back buffer, and a swap
    // at the next frame would show that. Swapping at once also spares the image a frame of delay.
    SwapWindowBuffers(m_Window);
}

void CWindow::WarpPoint(int& x, int& y, int left, int top, int right, int bottom, uint32_t modeX, uint32_t modeY)
{
    auto warp = [](int v, int low, int high, uint32_t mode) {
        const int span = high - low;
        if (mode == 1)
            return std::clamp(v, low, high);
        if (mode == 2)
            return v <= low ? v + span : v >= high ? v - span : v;
        return v;
    };
    x = warp(x, left, right, modeX);
    y = warp(y, top, bottom, modeY);
}

void CWindow::WarpCursor()
{
    if (m_Window == nullptr || !m_Focus.Get() || (m_MouseX.GetIndex() == 0 && m_MouseY.GetIndex() == 0))
        return;
    int x = 0, y = 0, left = 0, top = 0, width = 0, height = 0;
    if (!GetCursorPosition(x, y) || !GetWindowPosition(m_Window, left, top) || !GetClientSize(m_Window, width, height))
        return;
    int wx = x, wy = y;
    WarpPoint(wx, wy, left, top, left + width - 1, top + height - 1, m_MouseX.GetIndex(), m_MouseY.GetIndex());
    if (wx != x || wy != y)
        SetCursorPosition(wx, wy);
}

void CWindow::ApplyAll()
{
    if (m_Window == nullptr)
        return;
    SetWindowTitle(m_Window, m_Title.Get().c_str());
    if (!m_Icon.Get().empty())
        SetWindowIcon(m_Window, m_Icon.Get().c_str());
    const U32X2& size = m_Size.Get();
    SetWindowClientSize(m_Window, static_cast<int>(size.x), static_cast<int>(size.y));
    // The window was made tiny in the middle of the screen; grown to its size it is centred
    // again, or its top-left corner would stay in the middle and most of it off the screen.
    CentreWindow(m_Window);
    SetWindowMode(m_Window, m_Mode.GetIndex());
}

void CWindow::PullProperty(CProperty* property)
{
    if (property == &m_Center)
    {
        const U32X2& size = m_Size.GetStored();
        m_Center.GetStored() = U32X2{size.x / 2, size.y / 2};
        return;
    }
    CViewBase::PullProperty(property);
}

void CWindow::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Size)
    {
        m_Center.SetDirty(true);
        UpdateTargetSize();
    }
    else if (property == &m_Stereo)
        UpdateTargetSize();
    else if (property == &m_Focus && !m_Focus.GetStored())
        m_HeldButton = 0;
    if (property == &m_Mouse || property == &m_Focus)
        ApplyCursorShown();
    if (m_Window != nullptr && !m_ReadingBack)
    {
        if (property == &m_Mode)
        {
            if (GetWindowMode(m_Window) != m_Mode.GetIndex())
                SetWindowMode(m_Window, m_Mode.GetIndex());
        }
        else if (property == &m_Title)
            SetWindowTitle(m_Window, m_Title.Get().c_str());
        else if (property == &m_Icon && !m_Icon.Get().empty())
            SetWindowIcon(m_Window, m_Icon.Get().c_str());
        else if (property == &m_Size)
            SetWindowClientSize(m_Window, static_cast<int>(m_Size.Get().x), static_cast<int>(m_Size.Get().y));
        else if (property == &m_Position)
            SetWindowPosition(m_Window, m_Position.Get().x, m_Position.Get().y);
    }
    CViewBase::OnPropertyChanged(property);
}

void CWindow::ApplyCursorShown()
{
    // `Mouse` false hides the cursor only while this window has the focus: losing the focus shows
    // it again, and gaining it hides it again.
    const bool focus = m_Focus.GetStored();
    if (!focus && !m_LastFocus)
        return;
    m_LastFocus = focus;
    const bool shown = !focus || m_Mouse.GetStored();
    if (shown == g_CursorShown)
        return;
    ShowSystemCursor(shown);
    g_CursorShown = shown;
}

void CWindow::ReadBack()
{
    if (m_Window == nullptr)
        return;
    m_ReadingBack = true;
    const uint32_t mode = GetWindowMode(m_Window);
    if (mode != m_Mode.GetIndex())
        m_Mode.SetIndex(mode);
    int width = 0;
    int height = 0;
    if (GetClientSize(m_Window, width, height))
    {
        const U32X2 size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        if (size.x != m_Size.GetStored().x || size.y != m_Size.GetStored().y)
            m_Size.Set(size);
    }
    int x = 0;
    int y = 0;
    if (GetWindowPosition(m_Window, x, y) && (x != m_Position.GetStored().x || y != m_Position.GetStored().y))
        m_Position.Set(S32X2{x, y});
    m_ReadingBack = false;
}

void CWindow::Update()
{
    if (!m_CreationAttempted)
    {
        // One attempt only: without a display the failure is logged once, not every frame.
        m_CreationAttempted = true;
        m_Window = CreateMainWindow(u"Window");
        ApplyAll();
    }
    if (m_Window == nullptr)
        return;
    PumpWindowMessages(m_Window);
    // The user may minimise, maximise or move the window: listeners see the real state.
    ReadBack();
    if (m_Mode.GetIndex() < WindowModeDesktop)
        return;
    if (m_Focus.Get())
        WarpCursor();
    // The pointer may rest while what lies under it moves: one pass per frame at its position.
    const S32X2 point = m_MousePosition.GetStored();
    RunPickPass(*this, static_cast<float>(point.x), static_cast<float>(point.y), 0, false, 0, std::u16string());
}

bool CWindow::OnControl(CEventPayload* event)
{
    // Read from the bytes, never cast: a peer's or a stray poster's payload is not a record class.
    CControlRecord record;
    if (m_Window == nullptr || !record.Read(event))
        return false;
    if (record.GetWindow() != GetWindowValue(m_Window))
        return false;
    const uint32_t kind = record.GetKind();
    const uint32_t code = record.GetCode();
    if (kind == ControlKindMotion)
    {
        const S32X2 point{record.GetX(), record.GetY()};
        const S32X2 current = m_MousePosition.GetStored();
        if (record.GetDevice() == ControlDeviceMouse && (point.x != current.x || point.y != current.y))
        {
            m_MousePosition.GetStored() = point;
            RunPickPass(*this, static_cast<float>(point.x), static_cast<float>(point.y), 0, false,
                        static_cast<int32_t>(record.GetModifiers()), std::u16string());
            SetLastInput(std::u16string(), point, 0, record.GetModifiers(), false);
            m_MousePosition.ClearFlags(PropertyFlagDirty);
            m_MousePosition.NotifyChanged();
        }
        return true;
    }
    if (kind == ControlKindDrop)
    {
        const std::u16string path = record.GetDropPath();
        m_MousePosition.GetStored() = S32X2{record.GetX(), record.GetY()};
        RunPickPass(*this, static_cast<float>(record.GetX()), static_cast<float>(record.GetY()), 0, false,
                    static_cast<int32_t>(record.GetModifiers()), path);
        SetLastInput(path, m_MousePosition.GetStored(), 0, record.GetModifiers(), false);
        m_MousePosition.ClearFlags(PropertyFlagDirty);
        m_MousePosition.NotifyChanged();
        return true;
    }
    if (kind != ControlKindButton)
        return true;
    const bool pressed = record.IsPressed();
    if (record.GetDevice() == ControlDeviceMouse)
    {
        const S32X2 point = m_MousePosition.GetStored();
        RunPickPass(*this, static_cast<float>(point.x), static_cast<float>(point.y), static_cast<int32_t>(code),
                    pressed, static_cast<int32_t>(record.GetModifiers()), std::u16string());
        SetLastInput(std::u16string(), point, code, record.GetModifiers(), pressed);
        if (code == ControlMouseMiddle && pressed && (record.GetModifiers() & ControlModifierControl) != 0)
            m_Mode.SetIndex(m_Mode.GetIndex() == WindowModeFullscreen ? WindowModeDesktop : WindowModeFullscreen);
        // The wheel over a pick area steps it. A notch arrives as a press and a release: one step.
        if ((code == 4 || code == 5) && pressed)
        {
            auto* area = dynamic_cast<CPickArea*>(m_PickState.hovered.As<CNode>());
            if (area != nullptr)
            {
                if (code == 4)
                    area->OnNext();
                else
                    area->OnPrev();
            }
        }
        return true;
    }
    if (code == WindowKeyDebug && pressed)
    {
        if (CNode* root = GetRootNode().As<CNode>())
        {
            CPropertyBool& debug = root->DebugProperty();
            const bool flipped = !debug.Get();
            debug.GetStored() = flipped ? 1 : 0;
            debug.NotifyChanged();
        }
    }
    else if (code == WindowKeyRefresh && !pressed)
    {
        CSystemRender* render = GetRenderSystem();
        PostEventTo(u"Shader:Update", render, render, 0.0);
        if (CNode* root = GetRootNode().As<CNode>())
            root->BroadcastToChildren(kMessageRefresh, GetRootNode());
        if (g_WindowClient != nullptr)
            g_WindowClient->ReloadTexts();
    }
    return true;
}

void CWindow::SetLastInput(std::u16string text, const S32X2& point, uint32_t code, uint32_t modifiers, bool pressed)
{
    LastInput.text = std::move(text);
    LastInput.x = point.x;
    LastInput.y = point.y;
    LastInput.code = code;
    LastInput.modifiers = modifiers;
    LastInput.pressed = pressed ? 1 : 0;
}

bool CWindow::OnFocus(CEventPayload* event)
{
    if (m_Window == nullptr || event == nullptr)
        return false;
    event->SetPosition(0);
    uint32_t window = 0;
    uint8_t focused = 0;
    if (!event->ReadU32(window) || !event->ReadU8(focused) || window != GetWindowValue(m_Window))
        return false;
    m_Focus.ClearFlags(PropertyFlagDirty);
    m_Focus.GetStored() = focused != 0 ? 1 : 0;
    m_Focus.NotifyChanged();
    if (focused == 0)
    {
        // The release of the held button goes to whichever window has the focus now.
        m_HeldButton = 0;
        m_PickState.held = CHandle();
        // Keys held while the focus goes never see their release: let every input of this
        // window (or of any window) go.
        if (g_WindowClient != nullptr)
            g_WindowClient->ReleaseInputs(this);
    }
    return true;
}

void SetWindowClient(CWindowClient* client)
{
    g_WindowClient = client;
}

CNode* CreateWindowNode(const char16_t* name)
{
    return new CWindow(name);
}

void UpdateWindowNode(CNode* node)
{
    if (CWindow* window = PassNodeAs<CWindow>(node))
        window->Update();
}
