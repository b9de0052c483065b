#include "engine/nodes/logic/EventLog.h"

#include "engine/core/Convert.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/PropertyEvent.h"

#include <cmath>
#include <string>

namespace
{
constexpr uint32_t kEventLogSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr float kF32Lowest = -3.4028235e38f;
constexpr float kF32Highest = 3.4028235e38f;
}

// ---- Event ---------------------------------------------------------------------------------------

CEventNode::CEventNode(const char16_t* name)
    : CNode(name), m_EventProperty(u"Event", u"", kEventLogSavedFlags),
      m_EventTargetProperty(u"EventTarget", u"", nullptr, kEventLogSavedFlags, 0),
      m_EventTriggerProperty(u"EventTrigger", u"", nullptr, kEventLogSavedFlags, 0),
      m_EventDelayProperty(u"EventDelay", kF32Lowest, kF32Highest, 0.0f, kEventLogSavedFlags)
{
    AddProperties({&m_EventProperty, &m_EventTargetProperty, &m_EventTriggerProperty, &m_EventDelayProperty});
}

CEventNode::~CEventNode()
{
    RemovePropertiesDownTo(&m_EventProperty);
}

void CEventNode::OnPropertyChanged(CProperty* property)
{
    // Only the step out of Disabled fires: Enabled <-> Paused keeps the node live.
    if (property == &m_StateGlobalProperty && GetPreviousStateGlobal() == kStateDisabled &&
        m_StateGlobalProperty.GetStoredIndex() != kStateDisabled)
    {
        if (!Fire())
            return;
    }
    CNode::OnPropertyChanged(property);
}

bool CEventNode::Fire()
{
    // Handlers run at once may destroy this node, its target or its trigger; each is held here.
    CHandle self(GetHandle());

    std::u16string name = m_EventProperty.Get();
    if (name.empty())
        name = GetNameText();

    CHandle trigger(m_EventTriggerProperty.GetTargetNode());
    if (!trigger.IsAlive())
        trigger = self;
    CHandle target(m_EventTargetProperty.GetTargetNode());
    CNode* targetNode = target.As<CNode>();

    float delay = *static_cast<const float*>(m_EventDelayProperty.GetValue());
    // A NaN delay would give no due time at all; it fires at once like 0.
    if (std::isnan(delay))
        delay = 0.0f;

    // A target with an Event property of the event's name fires that property's own event, which
    // carries the property's handler name and concerns the target alone.
    if (targetNode != nullptr)
    {
        const CHandle& found = targetNode->FindProperty(CName(name.c_str()));
        CProperty* property = found.As<CProperty>();
        if (property != nullptr && property->GetType() == ValueTypeEvent)
        {
            CPostedEvent& event = static_cast<CPropertyEvent*>(property)->GetEvent();
            event.SetTarget(trigger.Get());
            if (delay != 0.0f)
            {
                event.SetDueTime(GetDueTimeForDelay(delay));
                QueueEvent(&event);
            }
            else
            {
                DispatchEvent(&event);
            }
            return self.IsAlive();
        }
    }

    if (delay != 0.0f)
        PostEventTo(name.c_str(), target.Get(), trigger.Get(), delay);
    else
        SendEvent(name.c_str(), target.Get(), trigger.Get());
    return self.IsAlive();
}

// ---- Log -----------------------------------------------------------------------------------------

CLog::CLog(const char16_t* name)
    : CNode(name), m_TextProperty(u"Text", u"", kEventLogSavedFlags),
      m_PropertyProperty(u"Property", u"", u"Property", kEventLogSavedFlags, kMessagePropertyChanged)
{
    AddProperties({&m_TextProperty, &m_PropertyProperty});
    // Created Disabled, so a node file stores the State only where it enables the log.
    SetState(kStateDisabled);
    m_StateProperty.ResetChangeStamp();
}

CLog::~CLog()
{
    RemovePropertiesDownTo(&m_TextProperty);
}

void CLog::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() != &m_PropertyProperty)
    {
        CNode::HandleMessage(message, sender, link);
        return;
    }
    // Only a fully enabled log watches; a paused one keeps quiet like a disabled one.
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    CPropertyLink& watched = m_PropertyProperty.GetLink();
    if (!watched.GetTargetProperty().IsAlive())
        return;
    const void* value = watched.GetValuePointer();
    if (value == nullptr)
        return;
    std::u16string text;
    ConvertValue(&text, ValueTypeString, value, watched.GetPartType());
    const std::u16string linkText = watched.GetText().ToString();
    PrintLog(kLogInfo, u" Property %ls updated to %ls", linkText.c_str(), text.c_str());
}

void CLog::OnPropertyChanged(CProperty* property)
{
    if (property == &m_TextProperty)
    {
        const std::u16string& text = m_TextProperty.Get();
        // Written as it stands: a '%' in a node file's text is not a format directive.
        if (GetStateGlobalIndex() != kStateDisabled && !text.empty())
            PrintLog(kLogInfo, u"%ls", text.c_str());
        return;
    }
    if (property == &m_StateGlobalProperty && GetPreviousStateGlobal() == kStateDisabled &&
        m_StateGlobalProperty.GetStoredIndex() != kStateDisabled)
    {
        CHandle self(GetHandle());
        m_TextProperty.NotifyChanged();
        if (!self.IsAlive())
            return;
    }
    CNode::OnPropertyChanged(property);
}
