#include "engine/nodes/logic/EventLog.h"

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
}

CEventNode::CEventNode(const char16_t* name) : CNode(name) {}

CLog::CLog(const char16_t* name)
    : CNode(name), m_TextProperty(u"Text", u"", kSavedFlags),
      m_PropertyProperty(u"Property", u"", u"Property", kSavedFlags, kMessagePropertyChanged)
{
    AddProperty(&m_TextProperty);
    AddProperty(&m_PropertyProperty);
    // Created Disabled, so a node file stores the State only where it enables the log.
    SetState(kStateDisabled);
    m_StateProperty.ResetChangeStamp();
}

CLog::~CLog()
{
    RemoveProperty(&m_TextProperty);
    RemoveProperty(&m_PropertyProperty);
}
