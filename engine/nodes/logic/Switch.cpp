/*
 * Gives one child of a node, picked by name, a selected state and its siblings an unselected one;
 * a separate small node disables itself once enabled. Stepping events turn a child index into a
 * name and hand it to CommitSelection, which each switch class answers differently: through
 * Cursor, through the property behind Input, or directly. These routes lead to ApplySelection,
 * which looks the name up again and writes the child states. The classes share m_SelectionName,
 * the requested name, and m_SelectedIndex, the position found for it, from which the next step
 * starts. Writing a child's state may destroy nodes, so handles are tested before members are used
 * again.
 */
#include "engine/nodes/logic/Switch.h"

#include "engine/core/Convert.h"
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/Random.h"
#include "engine/core/Value.h"
#include "engine/nodes/transform/Tx.h"

#include <string_view>

// The index of a text is written directly as a child's state, so the first three must keep the
// order of the node state constants, and "None" must stay at kSwitchStateNone. The null entry ends
// the list.
const char16_t* const g_SwitchStateOptions[5] = {u"Disabled", u"Enabled", u"Paused", u"None", nullptr};

namespace
{
constexpr uint32_t kSwitchSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr std::u16string_view kDefaultChildName = u"_Default";

// The view points into the node's own name key, so it is compared or copied before anything that
// could rename or destroy the node runs.
std::u16string_view NameOf(const CNode* node)
{
    const CName& key = node->GetNameKey();
    return std::u16string_view(key.text, static_cast<size_t>(key.length));
}

/// The event properties name the owner node as user data.
CSwitchBase* SwitchOf(void* userData)
{
    if (userData == nullptr)
        return nullptr;
    // The void pointer was made from a CObject pointer, so it must first go back to that type; a
    // direct cast to the switch could give a wrong address if the bases lie at different offsets.
    return static_cast<CSwitchBase*>(static_cast<CNode*>(static_cast<CObject*>(userData)));
}

bool OnSwitchNext(CEventPayload*, void* userData)
{
    CSwitchBase* node = SwitchOf(userData);
    return node != nullptr && node->SelectNext();
}

bool OnSwitchPrev(CEventPayload*, void* userData)
{
    CSwitchBase* node = SwitchOf(userData);
    return node != nullptr && node->SelectPrev();
}

bool OnSwitchToggle(CEventPayload*, void* userData)
{
    CSwitchBase* node = SwitchOf(userData);
    return node != nullptr && node->ToggleAll();
}

bool OnSwitchRandom(CEventPayload*, void* userData)
{
    CSwitchBase* node = SwitchOf(userData);
    return node != nullptr && node->SelectRandom();
}

/// The handler of a Switch:Event child's name: that event selects that child.
bool OnSwitchChildEvent(CEventPayload* event, void* userData)
{
    CSwitchBase* node = SwitchOf(userData);
    if (node == nullptr)
        return false;
    CHandle self(node->GetHandle());
    // An event that arrives while the switch is disabled is dropped, not deferred: the selection
    // name stays as it was and no application becomes pending.
    if (!self.IsAlive() || node->IsDisabledGlobally())
        return false;
    const char16_t* name = event->GetName();
    // The downcast holds because CSwitchEvent alone registers this handler, with itself as user
    // data.
    static_cast<CSwitchEvent*>(node)->SetSelectionNameForEvent(name != nullptr ? name : u"");
    node->ApplySelection();
    return true;
}
} // namespace

// ---- CSwitchBase -----------------------------------------------------------------------------------

CSwitchBase::CSwitchBase(const char16_t* name)
    : CNode(name), m_RootProperty(u"Root", u"", nullptr, kSwitchSavedFlags, 0),
      m_UnselectedProperty(u"Unselected", kStateDisabled, g_SwitchStateOptions, kSwitchSavedFlags),
      m_SelectedProperty(u"Selected", kStateEnabled, g_SwitchStateOptions, kSwitchSavedFlags),
      m_PrevProperty(u"Prev", u"Switch:Prev", &OnSwitchPrev), m_NextProperty(u"Next", u"Switch:Next", &OnSwitchNext),
      m_ToggleProperty(u"Toggle", u"Switch:Toggle", &OnSwitchToggle),
      m_RandomProperty(u"Random", u"Switch:Random", &OnSwitchRandom)
{
    // Root is added first because the destructor names it as the property to remove down to. A
    // property added ahead of it would need that call changed as well.
    AddProperties({&m_RootProperty, &m_UnselectedProperty, &m_SelectedProperty, &m_PrevProperty, &m_NextProperty,
                   &m_ToggleProperty, &m_RandomProperty});
}

CSwitchBase::~CSwitchBase()
{
    // Derived destructors have already run and taken out their own properties. The members are
    // destroyed after this body, so they must leave the node's list here.
    RemovePropertiesDownTo(&m_RootProperty);
}

CNode* CSwitchBase::GetSwitchedNode()
{
    return m_SwitchesOwnChildren ? this : m_SwitchedNode.As<CNode>();
}

void CSwitchBase::UpdateSwitchedNode()
{
    const CHandle& target = m_RootProperty.GetTargetNode();
    // A Root that resolves to no node at this moment makes the switch work on its own children. A
    // target that disappears later does not: the flag stays false and GetSwitchedNode answers null
    // until Root changes again.
    if (target.As<CNode>() != nullptr)
    {
        m_SwitchedNode = target;
        m_SwitchesOwnChildren = false;
    }
    else
    {
        m_SwitchedNode.Release();
        m_SwitchesOwnChildren = true;
    }
}

void CSwitchBase::SetChildState(CNode* child, uint32_t option)
{
    // Null is accepted so that callers can pass the result of a handle lookup directly, such as a
    // "_Default" child that does not exist.
    if (child == nullptr || option == kSwitchStateNone)
        return;
    if (child->GetStateIndex() != option)
        child->StateProperty().SetIndex(option);
}

// One pass gives the ordinary children Unselected and sets aside the named child and "_Default",
// whose states depend on whether the name was found; the chosen child is set last. With children
// A, B and _Default, the name "B" turns off A, then _Default, then selects B at index 1. The name
// "X" turns off A and B and selects _Default, with the index left at -1.
void CSwitchBase::ApplySelection()
{
    if (IsDisabledGlobally())
    {
        // The name is kept and the index is not touched. OnPropertyChanged makes up for the
        // application when the switch leaves Disabled, except in CSwitchEvent, which waits for its
        // next event.
        m_ApplyPending = true;
        return;
    }
    m_ApplyPending = false;
    m_SelectedIndex = -1;

    // A child's new state may run anything (events, other switches): every node is held, and the
    // child list is read by index against its current size.
    CHandle self(GetHandle());
    CNode* switchedNode = GetSwitchedNode();
    if (switchedNode == nullptr)
        return;
    CHandle switched(switchedNode->GetHandle());
    CHandle selected;
    CHandle fallback;
    const uint32_t unselected = m_UnselectedProperty.GetIndex();
    for (size_t i = 0; i < switchedNode->GetChildCount(); ++i)
    {
        CHandle childHolder(switchedNode->GetChild(i));
        CNode* child = childHolder.As<CNode>();
        if (child == nullptr)
            continue;
        const std::u16string_view name = NameOf(child);
        // This test comes before the "_Default" test, so "_Default" can also be selected by its
        // own name and then gets an index. Among children with equal names the last match is the
        // one selected.
        if (name == m_SelectionName)
        {
            selected = childHolder;
            m_SelectedIndex = static_cast<int32_t>(i);
        }
        else if (name == kDefaultChildName)
        {
            fallback = childHolder;
        }
        else
        {
            SetChildState(child, unselected);
            // The next turn of the loop reads members of both nodes through plain pointers, so it
            // may go on only while both still exist.
            if (!self.IsAlive() || !switched.IsAlive())
                return;
        }
    }

    if (selected.IsNull())
    {
        // A name that matches nothing falls back to "_Default"; no name selects nothing at all.
        if (m_SelectionName.empty())
            SetChildState(fallback.As<CNode>(), m_UnselectedProperty.GetIndex());
        else
            selected = fallback;
    }
    else
    {
        SetChildState(fallback.As<CNode>(), m_UnselectedProperty.GetIndex());
    }
    if (!self.IsAlive())
        return;

    CNode* chosen = selected.As<CNode>();
    const uint32_t selectedState = m_SelectedProperty.GetIndex();
    // Nothing is chosen when neither the name nor "_Default" was found, or when the child has gone
    // since. With Selected at "None" the chosen child keeps its state and the switch is not
    // touched.
    if (chosen == nullptr || selectedState == kSwitchStateNone)
        return;
    SetChildState(chosen, selectedState);
    if (!self.IsAlive())
        return;
    // Reached whenever a child was chosen, even if it already had the selected state and nothing
    // was written.
    Touch();
}

// Steps by position, so "_Default" takes its turn like any other child. With three children, index
// 2 becomes 3 and wraps to 0, and -1 (nothing selected by name) also leads to 0. The new index is
// not stored here; ApplySelection finds it again from the name.
bool CSwitchBase::SelectNext()
{
    if (IsDisabledGlobally())
        return false;
    CNode* switched = GetSwitchedNode();
    if (switched == nullptr || switched->GetChildCount() == 0)
        return false;
    const int32_t count = static_cast<int32_t>(switched->GetChildCount());
    int32_t index = m_SelectedIndex + 1;
    if (index >= count || index < 0)
        index = 0;
    CNode* child = switched->GetChild(static_cast<size_t>(index)).As<CNode>();
    // An empty child slot yields an empty name, which selects nothing.
    m_SelectionName.assign(child != nullptr ? NameOf(child) : std::u16string_view());
    CommitSelection();
    return true;
}

bool CSwitchBase::SelectPrev()
{
    if (IsDisabledGlobally())
        return false;
    CNode* switched = GetSwitchedNode();
    if (switched != nullptr && switched->GetChildCount() != 0)
    {
        const int32_t count = static_cast<int32_t>(switched->GetChildCount());
        // With three children, index 0 becomes -1 and wraps to 2. An index left over from a longer
        // list, such as 5, becomes 4 and is also brought back to 2. With nothing selected the step
        // likewise goes to the last child.
        int32_t index = m_SelectedIndex - 1;
        if (index < 0 || index >= count)
            index = count - 1;
        CNode* child = switched->GetChild(static_cast<size_t>(index)).As<CNode>();
        m_SelectionName.assign(child != nullptr ? NameOf(child) : std::u16string_view());
        CommitSelection();
    }
    // A switched node without children still counts as handled here, while SelectNext answers
    // false for it.
    return true;
}

bool CSwitchBase::SelectRandom()
{
    if (IsDisabledGlobally())
        return false;
    CNode* switched = GetSwitchedNode();
    if (switched == nullptr || switched->GetChildCount() == 0)
        return false;
    // A draw of 0 gives 0.0 and a draw of 65535 gives 1.0, so the upper end is included.
    const float fraction = static_cast<float>(static_cast<double>(NextRandom()) / 65535.0);
    const int32_t index = PickDisabledNodeIndex(switched->GetChildren(), fraction);
    // Stored even when negative, which means no child was picked. The name and the child states
    // then stay as they are, and the next SelectNext starts from the first child.
    m_SelectedIndex = index;
    if (index < 0)
        return false;
    CNode* child = switched->GetChild(static_cast<size_t>(index)).As<CNode>();
    m_SelectionName.assign(child != nullptr ? NameOf(child) : std::u16string_view());
    CommitSelection();
    return true;
}

bool CSwitchBase::ToggleAll()
{
    if (IsDisabledGlobally())
        return false;
    m_SelectedIndex = -1;
    // Cleared first, so if no child leaves the selected state, an empty name is committed at the
    // end.
    m_SelectionName.clear();
    CHandle self(GetHandle());
    if (CNode* switchedNode = GetSwitchedNode())
    {
        CHandle switched(switchedNode->GetHandle());
        const uint32_t unselected = m_UnselectedProperty.GetIndex();
        const uint32_t selected = m_SelectedProperty.GetIndex();
        for (size_t i = 0; i < switchedNode->GetChildCount(); ++i)
        {
            CHandle childHolder(switchedNode->GetChild(i));
            CNode* child = childHolder.As<CNode>();
            if (child == nullptr)
                continue;
            // The state is read once, before any write, and decides the direction for this child.
            // A child in neither of the two states, for example Paused with the default options,
            // is not changed.
            const uint32_t state = child->GetStateIndex();
            if (state == unselected && selected != kSwitchStateNone)
            {
                child->StateProperty().SetIndex(selected);
            }
            else if (state == selected && unselected != kSwitchStateNone)
            {
                child->StateProperty().SetIndex(unselected);
                // The last child taken out of the selected state is the one selected again.
                if (CNode* still = childHolder.As<CNode>())
                    m_SelectionName.assign(NameOf(still));
            }
            // With the switch gone no member may be used, not even to commit. If just the switched
            // node has gone, the loop ends but the name gathered so far is still committed.
            if (!self.IsAlive())
                return true;
            if (!switched.IsAlive())
                break;
        }
    }
    CommitSelection();
    return true;
}

void CSwitchBase::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // A message that comes through a property carries that property as its link, so a dead link
    // marks news about the node itself. The parent test limits this to direct children; changes
    // below a node named by Root do not re-apply the selection. A leaving child counts only if it
    // still has this switch as its parent when the message arrives.
    if ((message == kMessageJoined || message == kMessageLeft || message == kMessageRenamed) && !link.IsAlive())
    {
        const CNode* node = sender.As<CNode>();
        if (node != nullptr && node->GetParent() == this)
        {
            ApplySelection();
            return;
        }
    }
    CNode::HandleMessage(message, sender, link);
}

void CSwitchBase::OnPropertyChanged(CProperty* property)
{
    if (property == &m_StateGlobalProperty)
    {
        // The deferred application runs before the base sees the state change, and the switch may
        // be destroyed by it, hence the handle.
        if (GetPreviousStateGlobal() == kStateDisabled && m_ApplyPending)
        {
            CHandle self(GetHandle());
            ApplySelection();
            if (!self.IsAlive())
                return;
        }
        CNode::OnPropertyChanged(property);
        return;
    }
    if (property == &m_UnselectedProperty || property == &m_SelectedProperty)
    {
        ApplySelection();
        return;
    }
    if (property == &m_RootProperty)
    {
        // Only the target changes; the selection waits for the next event or change.
        UpdateSwitchedNode();
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CSwitchBase::AddChild(const CHandle& child)
{
    // The child joins the list first and then gets Unselected, even while the switch is disabled.
    // It becomes selected only when the selection is next applied, for instance on the message
    // about its joining. With Unselected at "None" it keeps its own state.
    CNode::AddChild(child);
    CNode* node = child.As<CNode>();
    if (node == nullptr)
        return;
    // The switch owns its children's states, so node files do not store them.
    node->StateProperty().AddBinding();
    SetChildState(node, m_UnselectedProperty.GetIndex());
}

void CSwitchBase::RemoveChild(const CHandle& child)
{
    // Undoes the AddBinding made in AddChild. The two must stay paired, or a child moved elsewhere
    // would keep a State bound to no switch.
    if (CNode* node = child.As<CNode>())
        node->StateProperty().RemoveBinding();
    CNode::RemoveChild(child);
}

// ---- Switch --------------------------------------------------------------------------------------

CSwitch::CSwitch(const char16_t* name)
    : CSwitchBase(name), m_CursorProperty(u"Cursor", u"", PropertyFlagCopied | PropertyFlagAcceptsValues)
{
    // Cursor leaves out the saved flag that the other settings of the switches carry.
    AddProperty(&m_CursorProperty);
}

CSwitch::~CSwitch()
{
    RemovePropertiesDownTo(&m_CursorProperty);
}

void CSwitch::OnPropertyChanged(CProperty* property)
{
    if (property == &m_CursorProperty)
    {
        m_SelectionName = m_CursorProperty.Get();
        ApplySelection();
        return;
    }
    CSwitchBase::OnPropertyChanged(property);
}

void CSwitch::CommitSelection()
{
    // A copy: Set notifies, and the notification writes the selection name from Cursor.
    const std::u16string name = m_SelectionName;
    // Nothing is applied here directly: the change notice reaches OnPropertyChanged, which copies
    // Cursor back into the name and calls ApplySelection.
    m_CursorProperty.Set(name);
}

// ---- Switch:Reference ----------------------------------------------------------------------------

// Input names a property and hears its changes.
CSwitchReference::CSwitchReference(const char16_t* name)
    : CSwitchBase(name), m_InputProperty(u"Input", u"", u"Property", kSwitchSavedFlags, kMessagePropertyChanged)
{
    AddProperty(&m_InputProperty);
}

CSwitchReference::~CSwitchReference()
{
    RemovePropertiesDownTo(&m_InputProperty);
}

void CSwitchReference::SetInputText(const char16_t* text)
{
    m_InputProperty.SetLinkText(text != nullptr ? text : u"");
}

// The name is cleared before reading, and the selection is applied on every path. An Input that
// yields no text therefore ends as an empty name, which gives the children the Unselected state.
void CSwitchReference::ReadInput()
{
    CPropertyLink& link = m_InputProperty.GetLink();
    const void* value = link.GetValuePointer();
    m_SelectionName.clear();
    if (value == nullptr)
    {
        // A bare node name can never resolve here (Input takes only properties); the game's
        // transition switches write a child's name into Input, so that name is the selection.
        if (link.GetPropertyName().IsEmpty() && !link.GetNodePath().IsEmpty())
            m_SelectionName = link.GetNodePath().ToString();
    }
    else
    {
        switch (link.GetPartType())
        {
        case ValueTypeEnumeration:
        {
            const EnumerationValue* enumeration = static_cast<const EnumerationValue*>(value);
            const char16_t* const* options = enumeration->options;
            uint32_t i = 0;
            // The walk stops at the end of the list, so an index beyond it is never used to read.
            // With options "Off" and "On", index 1 gives "On", while index 7 stops at the null
            // entry and leaves the name empty.
            while (options != nullptr && options[i] != nullptr && i < enumeration->index)
                ++i;
            if (options != nullptr && options[i] != nullptr)
                m_SelectionName = options[i];
            break;
        }
        case ValueTypeString:
            m_SelectionName = *static_cast<const std::u16string*>(value);
            break;
        case ValueTypeNodeSet:
            // A node set selects by whether it holds anything, so the children to switch between
            // are named "true" and "false".
            m_SelectionName = static_cast<const std::vector<CHandle>*>(value)->empty() ? u"false" : u"true";
            break;
        default:
            if (!ConvertValue(&m_SelectionName, ValueTypeString, value, link.GetPartType()))
                m_SelectionName.clear();
            break;
        }
    }
    ApplySelection();
}

// Writes the chosen name into the property behind Input and leaves the applying to the message
// that comes back, where ReadInput takes the name from the property again. The selection thus
// follows what the property really holds after conversion, not what was asked for.
void CSwitchReference::CommitSelection()
{
    CProperty* property = m_InputProperty.GetLink().GetTargetProperty().As<CProperty>();
    if (property != nullptr && property->HasFlags(PropertyFlagAcceptsValues))
    {
        if (ConversionRoutine convert = GetConversionCell(property->GetType(), ValueTypeString))
        {
            const std::u16string name = m_SelectionName;
            property->ClearFlags(PropertyFlagDirty);
            // The converter writes straight into the property's storage, which tells nobody, so
            // the notice has to be sent explicitly after it succeeds.
            if (convert(property->GetValuePointer(), &name))
            {
                // The owner reacts, and this switch hears it back through Input (0x800000).
                property->NotifyChanged();
                return;
            }
            // Cleared without a notice.
            ForgetTransformGlobalsDirty(*property);
        }
    }
    // Without a writable, convertible target the chosen name is dropped in favour of what Input
    // says. If Input holds the bare name "B" and SelectNext picks "C", the name goes back to "B".
    ReadInput();
}

void CSwitchReference::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Comparing the link tells a change of the property behind Input from other property changes
    // this node hears of, which go on to the base.
    if (message == kMessagePropertyChanged && link.Get() == &m_InputProperty)
    {
        ReadInput();
        return;
    }
    CSwitchBase::HandleMessage(message, sender, link);
}

void CSwitchReference::OnPropertyChanged(CProperty* property)
{
    if (property == &m_InputProperty)
    {
        m_InputProperty.Pull();
        // Emptying Input keeps the last selection and the children's states, instead of applying
        // an empty name.
        if (!m_InputProperty.GetLink().GetText().IsEmpty())
            ReadInput();
        return;
    }
    CSwitchBase::OnPropertyChanged(property);
}

// ---- Switch:Event --------------------------------------------------------------------------------

CSwitchEvent::CSwitchEvent(const char16_t* name)
    : CSwitchBase(name), m_TriggerProperty(u"Trigger", u"", nullptr, kSwitchSavedFlags, 0)
{
    AddProperty(&m_TriggerProperty);
}

CSwitchEvent::~CSwitchEvent()
{
    UnregisterAll();
    RemovePropertiesDownTo(&m_TriggerProperty);
}

// A name is listed only when its registration succeeded, so the list matches the records that must
// be removed later. Children with equal names each get an entry.
void CSwitchEvent::RegisterChild(CNode* child)
{
    if (child == nullptr)
        return;
    const std::u16string name(NameOf(child));
    // The switch is the node the event must be addressed to (or none); the held trigger the only
    // node it may come from (or any).
    if (RegisterEventHandler(name.c_str(), &OnSwitchChildEvent, static_cast<CObject*>(this), this,
                             m_HeldTriggerObject))
        m_RegisteredNames.push_back(name);
}

void CSwitchEvent::UnregisterName(const std::u16string& name)
{
    for (size_t i = 0; i < m_RegisteredNames.size(); ++i)
    {
        if (m_RegisteredNames[i] != name)
            continue;
        UnregisterEventHandler(name.c_str(), &OnSwitchChildEvent, static_cast<CObject*>(this), this, nullptr);
        m_RegisteredNames.erase(m_RegisteredNames.begin() + static_cast<std::ptrdiff_t>(i));
        // One entry is removed per call, so a second child with the same name keeps its own entry
        // in the list.
        return;
    }
}

// Adds to the list without clearing it, so it must start from no registered names: either after
// UnregisterAll or on leaving Disabled. Otherwise children would be registered twice.
void CSwitchEvent::RegisterAll()
{
    CNode* switched = GetSwitchedNode();
    if (switched == nullptr)
        return;
    for (const CHandle& child : switched->GetChildren())
        RegisterChild(child.As<CNode>());
}

void CSwitchEvent::UnregisterAll()
{
    // UnregisterEventHandler takes the registry's lock for each record it flags.
    for (const std::u16string& name : m_RegisteredNames)
        UnregisterEventHandler(name.c_str(), &OnSwitchChildEvent, static_cast<CObject*>(this), this, nullptr);
    m_RegisteredNames.clear();
}

void CSwitchEvent::HoldTrigger()
{
    m_HeldTrigger = m_TriggerProperty.GetTargetNode();
    m_HeldTriggerObject = m_HeldTrigger.Get();
}

void CSwitchEvent::SetSelectionNameForEvent(const char16_t* name)
{
    m_SelectionName = name;
}

void CSwitchEvent::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // A renamed child is registered under its new name only; its old name must not select it.
    if (message == kMessageRenamed && !link.IsAlive() && !IsDisabledGlobally())
    {
        const CNode* node = sender.As<CNode>();
        if (node != nullptr && node->GetParent() == this)
        {
            // The child already carries its new name, so the old one can no longer be read from
            // it. Dropping the whole list and building it again avoids having to know it. The base
            // then re-applies the selection under the new names.
            UnregisterAll();
            RegisterAll();
        }
    }
    CSwitchBase::HandleMessage(message, sender, link);
}

void CSwitchEvent::OnPropertyChanged(CProperty* property)
{
    if (property == &m_TriggerProperty)
    {
        if (IsDisabledGlobally())
        {
            HoldTrigger();
            return;
        }
        // The order matters: RegisterChild passes the held trigger into each record, so the old
        // records go first, then the trigger is replaced, then new records are made. While
        // disabled there are no records, and replacing the trigger is enough.
        UnregisterAll();
        HoldTrigger();
        RegisterAll();
        return;
    }
    if (property == &m_StateGlobalProperty)
    {
        // Handlers change only on entering or leaving Disabled. Going from Enabled to Paused takes
        // neither branch, so nothing is registered a second time.
        if (m_StateGlobalProperty.GetStoredIndex() == kStateDisabled)
            UnregisterAll();
        else if (GetPreviousStateGlobal() == kStateDisabled)
            RegisterAll();
        // A deferred application is not run here: the next event selects.
        CNode::OnPropertyChanged(property);
        return;
    }
    if (property == &m_RootProperty)
    {
        // The handlers follow the switched node's children.
        const bool live = !IsDisabledGlobally();
        if (live)
            UnregisterAll();
        // RegisterAll reads the switched node, so the new target must be in place before it runs.
        // While disabled, registration waits until the switch leaves Disabled.
        UpdateSwitchedNode();
        if (live)
            RegisterAll();
        return;
    }
    CSwitchBase::OnPropertyChanged(property);
}

void CSwitchEvent::AddChild(const CHandle& child)
{
    // A child added while disabled is skipped here, because RegisterAll goes through the switched
    // node's children when the switch leaves Disabled.
    if (!IsDisabledGlobally())
        RegisterChild(child.As<CNode>());
    CSwitchBase::AddChild(child);
}

void CSwitchEvent::RemoveChild(const CHandle& child)
{
    // The child's present name is also its registered one, since a rename registers it anew. While
    // disabled no names are registered, so there is nothing to remove.
    if (!IsDisabledGlobally())
        if (CNode* node = child.As<CNode>())
            UnregisterName(std::u16string(NameOf(node)));
    CSwitchBase::RemoveChild(child);
}

void CSwitchEvent::CommitSelection()
{
    // This class has no property that supplies the name, so the name is applied as it stands.
    ApplySelection();
}

// ---- Reset ---------------------------------------------------------------------------------------

CReset::CReset(const char16_t* name) : CNode(name)
{
    SetState(kStateDisabled);
    m_StateProperty.ResetChangeStamp();
    // The saved flag is left out, which keeps State out of node files.
    m_StateProperty.SetFlags(PropertyFlagCopied | PropertyFlagAcceptsValues);
}

void CReset::OnPropertyChanged(CProperty* property)
{
    CHandle self(GetHandle());
    // The base must handle Enabled first, or the children would never see it. It may also destroy
    // this node, so the handle is tested before State is read. Setting Disabled enters this method
    // again, where the stored index no longer matches, and so the recursion ends after one step.
    // Paused is left standing.
    CNode::OnPropertyChanged(property);
    if (!self.IsAlive())
        return;
    // The children pass through Enabled and, within this same call, back to Disabled.
    if (property == &m_StateProperty && m_StateProperty.GetStoredIndex() == kStateEnabled)
        m_StateProperty.SetIndex(kStateDisabled);
}
