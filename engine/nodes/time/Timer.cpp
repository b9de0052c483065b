#include "engine/nodes/time/Timer.h"

#include <cfloat>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
}

CTimer::CTimer(const char16_t* name)
    : CNode(name), m_TimeProperty(this), m_ValueProperty(u"Value", 0.0f, 1.0f, 0.0f, kSavedFlags),
      m_DurationProperty(u"Duration", 0.0f, FLT_MAX, 0.0f, kSavedFlags)
{
    AddProperty(&m_TimeProperty);
    AddProperty(&m_ValueProperty);
    AddProperty(&m_DurationProperty);
    // A timer waits to be enabled; Disabled is its default, so node files store only the exception.
    SetState(kStateDisabled);
    m_StateProperty.ResetChangeStamp();
}

CTimer::~CTimer()
{
    RemoveProperty(&m_DurationProperty);
    RemoveProperty(&m_ValueProperty);
    // The time reference takes itself out of the list when it is destroyed.
}

CTimerOnce::CTimerOnce(const char16_t* name) : CTimer(name) {}
void CTimerOnce::Update() {}

CTimerLoop::CTimerLoop(const char16_t* name) : CTimer(name) {}
void CTimerLoop::Update() {}

CTimeline::CTimeline(const char16_t* name) : CNode(name) {}
