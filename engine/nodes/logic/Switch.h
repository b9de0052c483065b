#pragma once
// The switch family (nodes that give one child, named by a text, a selected state and the
// others an unselected one) and `Reset`.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"

/// The common base of the switches (no type of its own).
class CSwitchBase : public CNode
{
public:
    explicit CSwitchBase(const char16_t* name);
};

/// Node type `Switch`: the selection name comes from its `Cursor` text.
class CSwitch : public CSwitchBase
{
public:
    explicit CSwitch(const char16_t* name);
    ~CSwitch() override;
    CPropertyString& CursorProperty() { return m_CursorProperty; }

private:
    CPropertyString m_CursorProperty;
};

/// Node type `Switch:Reference`: the selection name is the text that its `Input` names.
class CSwitchReference : public CSwitchBase
{
public:
    explicit CSwitchReference(const char16_t* name);
    ~CSwitchReference() override;
    CPropertyReference& InputProperty() { return m_InputProperty; }
    /// Replaces the `Input` text (empty clears it) and notifies the change.
    void SetInputText(const char16_t* text);

private:
    CPropertyReference m_InputProperty;
};

/// Node type `Switch:Event`: the selection name is the name of an event's child.
class CSwitchEvent : public CSwitchBase
{
public:
    explicit CSwitchEvent(const char16_t* name);
};

/// Node type `Reset`: disables itself as soon as it is enabled, so its children get an instant
/// enable and disable. Starts Disabled; its `State` is never saved.
class CReset : public CNode
{
public:
    explicit CReset(const char16_t* name);
};
