#include "engine/core/PropertyEvent.h"

#include <cstdint>

CPropertyEvent::CPropertyEvent(const char16_t* name, const char16_t* handlerName, EventCallback callback)
    : CProperty(name, PropertyFlagCopied | PropertyFlagAcceptsValues), m_HandlerName(handlerName),
      m_Callback(callback), m_Event(handlerName)
{
    MarkFixedShape();
    // One event, posted again and again: the pump must not delete it.
    m_Event.SetDeleteAfterDispatch(false);
}

CPropertyEvent::~CPropertyEvent()
{
    Unregister();
    // The embedded event may still wait in the pending list (a post made while unowned, or one
    // the node did not cancel). Giving it this property as its source lets CancelEvents find
    // exactly it; it is not deleted there, since the pump does not own it.
    m_Event.SetSource(this);
    m_Event.SetTarget(nullptr);
    CancelEvents(this);
}

void CPropertyEvent::Unregister()
{
    if (m_RegisteredFor == nullptr || m_Callback == nullptr)
        return;
    UnregisterEventHandler(m_HandlerName, m_Callback, const_cast<CObject*>(m_RegisteredFor), m_RegisteredFor,
                           nullptr);
    m_RegisteredFor = nullptr;
}

void CPropertyEvent::SetOwner(const CHandle& owner)
{
    // The handler record names the node it was registered for, so it is removed even when that
    // node is gone already; a record with a dead node as user data would be called with it.
    Unregister();
    CProperty::SetOwner(owner);
    CObject* node = m_Owner.Get();
    // Unowned, the handler would only be called with null user data, which does nothing; no
    // record is made, so that destroyed nodes leave none behind.
    if (m_Callback != nullptr && node != nullptr)
    {
        RegisterEventHandler(m_HandlerName, m_Callback, node, node, nullptr);
        m_RegisteredFor = node;
    }
    m_Event.SetSource(node);
    m_Event.SetTarget(node);
}

CPostedEvent* CPropertyEvent::Post(const CHandle& target, double delaySeconds)
{
    if (CObject* node = target.Get())
        m_Event.SetTarget(node);
    // Rounded to whole microseconds; negative or NaN delays count as 0.
    uint64_t delay = 0;
    if (delaySeconds > 0.0)
    {
        const double microseconds = delaySeconds * 1000000.0 + 0.5;
        delay = microseconds >= static_cast<double>(INT64_MAX) ? static_cast<uint64_t>(INT64_MAX)
                                                               : static_cast<uint64_t>(microseconds);
    }
    const int64_t clock = GetDispatchClock();
    const uint64_t room = static_cast<uint64_t>(INT64_MAX - clock);
    m_Event.SetDueTime(delay >= room ? INT64_MAX : clock + static_cast<int64_t>(delay));
    QueueEvent(&m_Event);
    return &m_Event;
}

CPostedEvent* CPropertyEvent::Send(const CHandle& target)
{
    if (CObject* node = target.Get())
        m_Event.SetTarget(node);
    DispatchEvent(&m_Event);
    return &m_Event;
}
