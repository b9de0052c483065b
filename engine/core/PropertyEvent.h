#pragma once
// The event property: a named event that a node posts or sends again and again (one embedded
// event, reused), and optionally a handler of that name registered for the owner node.
#include "engine/core/Event.h"
#include "engine/core/Property.h"

#include <memory>

/// An Event value: the embedded event, whose source and target are the owner node. Flags 3.
class CPropertyEvent final : public CProperty
{
public:
    /// handlerName: constant text, not owned; the event's name and the name the callback is
    /// registered under (null: the callback hears every event). callback may be null.
    CPropertyEvent(const char16_t* name, const char16_t* handlerName, EventCallback callback);
    /// Takes the embedded event out of the pending list and removes the handler record.
    ~CPropertyEvent() override;

    /// The embedded event.
    void* GetValuePointer() override { return &m_Event; }
    uint32_t GetType() const override { return ValueTypeEvent; }
    /// Moves the handler registration (user data and source filter) and the event's source and
    /// target to the new owner.
    void SetOwner(const CHandle& owner) override;

    /// Queues the embedded event, due after the delay in seconds; a live target node becomes the
    /// event's target. Answers the embedded event.
    CPostedEvent* Post(const CHandle& target, double delaySeconds);
    /// Dispatches the embedded event at once; a live target node becomes its target.
    CPostedEvent* Send(const CHandle& target);

    CPostedEvent& GetEvent() { return m_Event; }
    const char16_t* GetHandlerName() const { return m_HandlerName; }
    EventCallback GetCallback() const { return m_Callback; }

private:
    void Unregister();

    const char16_t* m_HandlerName;
    EventCallback m_Callback;
    CPostedEvent m_Event;
    /// The node the handler record names as user data and source filter; null when none is
    /// registered. Kept so the record is removed even when the owner is already gone.
    const CObject* m_RegisteredFor = nullptr;
};
