#pragma once
// Nodes that act when they leave Disabled: `Event` fires an event, `Log` writes a line.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"

/// Node type `Event`: fires its event once each time its StateGlobal leaves Disabled.
///
/// The event system's two node slots carry, in its own words, a source and a target: the node
/// the event concerns goes in the source slot (handlers filter on it, and an event without one
/// reaches every handler of its name), the node it comes from in the target slot.
class CEventNode : public CNode
{
public:
    explicit CEventNode(const char16_t* name);
    ~CEventNode() override;

    /// Fires when StateGlobal has just left Disabled, then the base handling.
    void OnPropertyChanged(CProperty* property) override;

    /// The event name; empty means the node's own name.
    CPropertyString& EventProperty() { return m_EventProperty; }
    /// The node the event is addressed to; none when it does not resolve.
    CPropertyReference& EventTargetProperty() { return m_EventTargetProperty; }
    /// The node the event is said to come from; this node when it does not resolve.
    CPropertyReference& EventTriggerProperty() { return m_EventTriggerProperty; }
    /// Seconds until the event is due; 0 and NaN fire at once, negative at the next pump.
    CPropertyF32& EventDelayProperty() { return m_EventDelayProperty; }

private:
    /// Sends or posts the event as the properties say; answers false when this node died in a
    /// handler run at once.
    bool Fire();

    CPropertyString m_EventProperty;
    CPropertyReference m_EventTargetProperty;
    CPropertyReference m_EventTriggerProperty;
    CPropertyF32 m_EventDelayProperty;
};

/// Node type `Log`: writes `Text` when it becomes live, and logs the changes of `Property`.
/// Starts Disabled.
class CLog : public CNode
{
public:
    explicit CLog(const char16_t* name);
    /// Takes `Text` and then `Property` out of the property list; the members then go in reverse
    /// order, so the link held by `Property` is gone before `Text`.
    ~CLog() override;

    /// A change arriving through `Property` is logged while the node is Enabled; the rest goes to
    /// the base.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Leaving Disabled announces `Text` again; a `Text` change is logged while the node is live.
    void OnPropertyChanged(CProperty* property) override;

    CPropertyString& TextProperty() { return m_TextProperty; }
    CPropertyReference& PropertyProperty() { return m_PropertyProperty; }

private:
    CPropertyString m_TextProperty;
    CPropertyReference m_PropertyProperty;
};
