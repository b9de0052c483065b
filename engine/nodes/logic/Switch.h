#pragma once
// The switch family (nodes that give one child, named by a text, a selected state and the
// others an unselected one) and `Reset`.
#include "engine/core/Node.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"

#include <cstdint>
#include <string>
#include <vector>

/// The options of `Selected` and `Unselected`: the three node states, then "None" (leave alone).
extern const char16_t* const g_SwitchStateOptions[5];
constexpr uint32_t kSwitchStateNone = 3;

/// The common base of the switches (no type of its own): applies a selection name to the children
/// of the switched node and steps through them on the events Next, Prev, Toggle and Random.
class CSwitchBase : public CNode
{
public:
    explicit CSwitchBase(const char16_t* name);
    ~CSwitchBase() override;

    /// Messages 8, 16 and 32 about a direct child re-apply the selection.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    /// Lowers the binding count of the child's State, then takes it out of the child list.
    void RemoveChild(const CHandle& child) override;
    /// Adds the child, binds its State (so it is not saved) and gives it the Unselected state.
    void AddChild(const CHandle& child) override;

    /// Gives the child named by the selection name `Selected` and the others `Unselected`; deferred
    /// while the switch is Disabled.
    void ApplySelection();
    /// Hands a newly chosen selection name to the class's source of names, which applies it.
    virtual void CommitSelection() = 0;

    // The event handlers; each answers whether it acted.
    bool SelectNext();
    bool SelectPrev();
    bool SelectRandom();
    bool ToggleAll();

    /// The node whose children are switched: `Root`'s target, else the switch itself; null when
    /// `Root` named a node that has gone.
    CNode* GetSwitchedNode();
    int32_t GetSelectedIndex() const { return m_SelectedIndex; }
    const std::u16string& GetSelectionName() const { return m_SelectionName; }
    bool IsApplyPending() const { return m_ApplyPending; }

    CPropertyReference& RootProperty() { return m_RootProperty; }
    CPropertyEnumeration& UnselectedProperty() { return m_UnselectedProperty; }
    CPropertyEnumeration& SelectedProperty() { return m_SelectedProperty; }
    CPropertyEvent& PrevProperty() { return m_PrevProperty; }
    CPropertyEvent& NextProperty() { return m_NextProperty; }
    CPropertyEvent& ToggleProperty() { return m_ToggleProperty; }
    CPropertyEvent& RandomProperty() { return m_RandomProperty; }

protected:
    /// Follows `Root`'s current target.
    void UpdateSwitchedNode();
    /// Sets the child's State to the option unless the option is "None" or the State is already it.
    static void SetChildState(CNode* child, uint32_t option);

    CPropertyReference m_RootProperty;
    CPropertyEnumeration m_UnselectedProperty;
    CPropertyEnumeration m_SelectedProperty;
    CPropertyEvent m_PrevProperty;
    CPropertyEvent m_NextProperty;
    CPropertyEvent m_ToggleProperty;
    CPropertyEvent m_RandomProperty;

    /// `Root`'s target; the null handle while the switch switches its own children.
    CHandle m_SwitchedNode;
    bool m_SwitchesOwnChildren = true;
    /// Index of the child selected by name at the last application; -1 when none.
    int32_t m_SelectedIndex = -1;
    std::u16string m_SelectionName;
    /// An application was asked for while the switch was Disabled.
    bool m_ApplyPending = false;
};

/// Node type `Switch`: the selection name comes from its `Cursor` text.
class CSwitch : public CSwitchBase
{
public:
    explicit CSwitch(const char16_t* name);
    ~CSwitch() override;
    void OnPropertyChanged(CProperty* property) override;
    /// Writes the selection name into `Cursor`, whose change applies it.
    void CommitSelection() override;
    CPropertyString& CursorProperty() { return m_CursorProperty; }

private:
    CPropertyString m_CursorProperty;
};

/// Node type `Switch:Reference`: the selection name is read from the property that `Input` links
/// to, and chosen names are written back into it.
class CSwitchReference : public CSwitchBase
{
public:
    explicit CSwitchReference(const char16_t* name);
    ~CSwitchReference() override;
    /// A change of the linked property reads the selection again.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    /// Converts the selection name into the linked property when it accepts values; otherwise
    /// reads the property's unchanged value again.
    void CommitSelection() override;
    /// Reads the selection name from the linked property and applies it.
    void ReadInput();

    CPropertyReference& InputProperty() { return m_InputProperty; }
    /// Replaces the `Input` text (empty clears it) and notifies the change.
    void SetInputText(const char16_t* text);

private:
    CPropertyReference m_InputProperty;
};

/// Node type `Switch:Event`: each child's name is an event name, and that event selects the child.
/// Its child-name handlers are registered exactly while it is not Disabled.
class CSwitchEvent : public CSwitchBase
{
public:
    explicit CSwitchEvent(const char16_t* name);
    ~CSwitchEvent() override;
    /// A direct child's new name is registered in place of its old one.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    void RemoveChild(const CHandle& child) override;
    void AddChild(const CHandle& child) override;
    void CommitSelection() override;

    /// Registers one child-name handler for each child of the switched node.
    void RegisterAll();
    /// Removes every child-name handler this switch holds.
    void UnregisterAll();

    /// The child-name handler's step: the event's name becomes the selection name.
    void SetSelectionNameForEvent(const char16_t* name);

    CPropertyReference& TriggerProperty() { return m_TriggerProperty; }
    /// The names under which handlers are registered now (one entry per record).
    const std::vector<std::u16string>& GetRegisteredNames() const { return m_RegisteredNames; }

private:
    void RegisterChild(CNode* child);
    void UnregisterName(const std::u16string& name);
    void HoldTrigger();

    CPropertyReference m_TriggerProperty;
    /// The node whose events alone are heard; null for any. The pointer is kept beside the handle
    /// because the handler records filter by it, also after the node has gone.
    CHandle m_HeldTrigger;
    const CObject* m_HeldTriggerObject = nullptr;
    /// Kept so that every record is removed, also those of children renamed or moved since, and
    /// no record outlives the switch that it names as user data.
    std::vector<std::u16string> m_RegisteredNames;
};

/// Node type `Reset`: disables itself as soon as it is enabled, so its children get an instant
/// enable and disable. Starts Disabled; its `State` is never saved.
class CReset : public CNode
{
public:
    explicit CReset(const char16_t* name);
    void OnPropertyChanged(CProperty* property) override;
};
