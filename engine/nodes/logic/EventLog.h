#pragma once
// Nodes that act when they leave Disabled: `Event` fires an event, `Log` writes a line.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"

/// Node type `Event`.
class CEventNode : public CNode
{
public:
    explicit CEventNode(const char16_t* name);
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

    CPropertyString& TextProperty() { return m_TextProperty; }
    CPropertyReference& PropertyProperty() { return m_PropertyProperty; }

private:
    CPropertyString m_TextProperty;
    CPropertyReference m_PropertyProperty;
};
