#include "engine/render/Window.h"

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
}

const char16_t* const g_WindowModeOptions[7] = {u"Hidden",     u"Icon",  u"Taskbar", u"Desktop",
                                                u"Fullscreen", u"Popup", nullptr};

CWindow::CWindow(const char16_t* name)
    : CNode(name),
      m_Mode(u"Mode", WindowModeHidden, g_WindowModeOptions, kSavedFlags),
      m_Title(u"Title", u"", kSavedFlags),
      m_Icon(u"Icon", u"", kSavedFlags),
      m_Size(u"Size", 0, 16384, S32X2{1280, 720}, kSavedFlags)
{
    AddProperty(&m_Mode);
    AddProperty(&m_Title);
    AddProperty(&m_Icon);
    AddProperty(&m_Size);
}

CWindow::~CWindow()
{
    RemoveProperty(&m_Mode);
    RemoveProperty(&m_Title);
    RemoveProperty(&m_Icon);
    RemoveProperty(&m_Size);
    if (m_Window != nullptr)
        DestroyMainWindow(m_Window);
    m_Window = nullptr;
}

void CWindow::ApplyAll()
{
    if (m_Window == nullptr)
        return;
    SetWindowTitle(m_Window, m_Title.Get().c_str());
    if (!m_Icon.Get().empty())
        SetWindowIcon(m_Window, m_Icon.Get().c_str());
    const S32X2& size = m_Size.Get();
    SetWindowClientSize(m_Window, size.x, size.y);
    SetWindowMode(m_Window, m_Mode.GetIndex());
}

void CWindow::OnPropertyChanged(CProperty* property)
{
    if (m_Window != nullptr)
    {
        if (property == &m_Mode)
            SetWindowMode(m_Window, m_Mode.GetIndex());
        else if (property == &m_Title)
            SetWindowTitle(m_Window, m_Title.Get().c_str());
        else if (property == &m_Icon && !m_Icon.Get().empty())
            SetWindowIcon(m_Window, m_Icon.Get().c_str());
        else if (property == &m_Size)
            SetWindowClientSize(m_Window, m_Size.Get().x, m_Size.Get().y);
    }
    CNode::OnPropertyChanged(property);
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
    if (m_Window != nullptr)
        PumpWindowMessages(m_Window);
}

CNode* CreateWindowNode(const char16_t* name)
{
    return new CWindow(name);
}

void UpdateWindowNode(CNode* node)
{
    if (CWindow* window = dynamic_cast<CWindow*>(node))
        window->Update();
}
