#include "engine/nodes/logic/Switch.h"

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
}

CSwitchBase::CSwitchBase(const char16_t* name) : CNode(name) {}

CSwitch::CSwitch(const char16_t* name)
    : CSwitchBase(name), m_CursorProperty(u"Cursor", u"", PropertyFlagCopied | PropertyFlagAcceptsValues)
{
    AddProperty(&m_CursorProperty);
}

CSwitch::~CSwitch()
{
    RemoveProperty(&m_CursorProperty);
}

// Input names a property (its text) and hears its changes.
CSwitchReference::CSwitchReference(const char16_t* name)
    : CSwitchBase(name), m_InputProperty(u"Input", u"", u"Property", kSavedFlags, kMessagePropertyChanged)
{
    AddProperty(&m_InputProperty);
}

CSwitchReference::~CSwitchReference()
{
    RemoveProperty(&m_InputProperty);
}

void CSwitchReference::SetInputText(const char16_t* text)
{
    m_InputProperty.SetLinkText(text != nullptr ? text : u"");
}

CSwitchEvent::CSwitchEvent(const char16_t* name) : CSwitchBase(name) {}

CReset::CReset(const char16_t* name) : CNode(name)
{
    SetState(kStateDisabled);
    m_StateProperty.ResetChangeStamp();
    m_StateProperty.SetFlags(PropertyFlagCopied | PropertyFlagAcceptsValues);
}
