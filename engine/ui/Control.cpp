// The UI system node, the control base, buttons and switches.
#include "engine/ui/Control.h"

#include "engine/core/Convert.h"
#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text2.h"
#include "engine/ui/Ui.h"

#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

// As in the other option lists here, the position of a name is its stored index and nullptr ends
// the list. The control states have the same order as the pick area's `Status`, whose index
// CUiButton copies straight into `ControlState`.
const char16_t* const kGuiStateOptions[] = {u"Inactive", u"Active", u"Focus", nullptr};
const char16_t* const kControlStateOptions[] = {u"Released", u"Pressed", u"Over", nullptr};
const char16_t* const kButtonEventOptions[] = {u"None", u"Press", u"Release", u"Click", u"DBLClick", nullptr};
const char16_t* const kToggleStateOptions[] = {u"Disabled", u"Enabled", nullptr};
const char16_t* const kToggleEventOptions[] = {u"None", u"Enable", u"Disable", nullptr};
const char16_t* const kSwitchEventOptions[] = {u"None", u"Change", nullptr};

// Two sets of numbers live here. The kButton values index the button's own `ControlEvent`, the
// kPick values the `Event` of a pick area. They agree for press and release but not for click, so
// OnPick translates them.
enum : uint32_t
{
    kButtonNone = 0,
    kButtonPress = 1,
    kButtonRelease = 2,
    kButtonClick = 3,
    kButtonDblClick = 4,
    // Happenings of a pick area (its `Event`).
    kPickPress = 1,
    kPickRelease = 2,
    kPickClick = 7,
    kPickDblClick = 8,
    kKeyReturn = 13,
};

// The handler acts only when the registered object is still the current UI system. The pointer in
// userData is compared and not followed, so an event that arrives for another instance does
// nothing.
bool OnUiControl(CEventPayload* event, void* userData)
{
    if (auto* ui = GetUiSystem(); ui != nullptr && ui == userData)
        ui->RouteControl(event);
    return true;
}

// Unlike the control handler, this answers false when the registered object is not the current UI
// system, and true once the text has been taken.
bool OnUiClipboard(CEventPayload* event, void* userData)
{
    CSystemUi* ui = GetUiSystem();
    if (ui == nullptr || ui != userData)
        return false;
    ui->TakeClipboard(event);
    return true;
}

CGuiControl* AsControl(const CHandle& handle)
{
    return dynamic_cast<CGuiControl*>(handle.As<CNode>());
}

/// Sets a `Cursor` (a switch's selection text, or any value its text converts to) and notifies.
void SetCursorText(CNode* node, const char16_t* text)
{
    if (node == nullptr)
        return;
    CProperty* cursor = node->FindProperty(CName(u"Cursor")).As<CProperty>();
    if (cursor == nullptr)
        return;
    if (!cursor->SetFromString(text))
        return;
}

// Null both when the child is missing and when it has another type, so callers need one test for a
// template that lacks the part.
template <class T>
T* ChildAs(const CGuiControl* control, const char16_t* name)
{
    return dynamic_cast<T*>(control->FindNamedChild(name));
}

// The factories hand out a fresh node through a raw pointer; whoever calls them through the type
// table takes it over.
CNode* MakeTextField(const char16_t* name) { return new CUiTextField(name); }
CNode* MakeButton(const char16_t* name) { return new CUiButton(name); }
CNode* MakeSwitch(const char16_t* name) { return new CUiSwitch(name); }
CNode* MakeSlider(const char16_t* name) { return new CUiSlider(name); }
CNode* MakeRange(const char16_t* name) { return new CUiRange(name); }
CNode* MakeBar(const char16_t* name) { return new CUiBar(name); }
CNode* MakeSelect(const char16_t* name) { return new CUiSelect(name); }
CNode* MakeDrag(const char16_t* name) { return new CComponentDrag(name); }
CNode* MakeScroll(const char16_t* name) { return new CComponentScroll(name); }
CNode* MakeTooltip(const char16_t* name) { return new CComponentTooltip(name); }
} // namespace

// ---- System:Ui ----------------------------------------------------------------------------------

void RegisterUiControlTypes()
{
    struct Row
    {
        const char16_t* name;
        const char16_t* help;
        NodeFactory factory;
    };
    // The table is static and holds only literals and function pointers, so the pointers passed on
    // from it stay valid for the whole run.
    static const Row kRows[] = {
        {u"Ui:TextField", u"Predefined textfield.", MakeTextField},
        {u"Ui:Button", u"Predefined button cthat can work as a button or as a toggle", MakeButton},
        {u"Ui:Switch", u"Handle buttons to work as a switch or tab set", MakeSwitch},
        {u"Ui:Slider", u"Slide it!", MakeSlider},
        {u"Ui:Range", u"Range it!", MakeRange},
        {u"Ui:Bar", u"Output any value or range", MakeBar},
        {u"Ui:Select", u"Predefined select.", MakeSelect},
        {u"Component:Drag", u"Add drag to your objects", MakeDrag},
        {u"Component:Scroll", u"Add scroll to your objects with parent", MakeScroll},
        {u"Component:Tooltip", u"When to show tooltip, including updates for each frame", MakeTooltip},
    };
    for (const Row& row : kRows)
        RegisterNodeType(row.name, row.help, row.factory, true).Release();
}

void UnregisterUiControlTypes()
{
    for (const char16_t* name : {u"Component:Tooltip", u"Component:Scroll", u"Component:Drag", u"Ui:TextField",
                                 u"Ui:Button", u"Ui:Switch", u"Ui:Slider", u"Ui:Range", u"Ui:Bar", u"Ui:Select"})
        UnregisterNodeType(name);
}

// Takes the input and clipboard events and makes the control types known. Types live as long as
// this node: the destructor removes them first, then its property and handlers.
CSystemUi::CSystemUi(const char16_t* name) : CNode(name), m_Focus(u"Focus", u"", u"Ui", PropertyFlagCopied, 0)
{
    AddProperty(&m_Focus);
    RegisterEventHandler(u"Control", OnUiControl, this, nullptr, nullptr);
    RegisterEventHandler(u"Clipboard", OnUiClipboard, this, nullptr, nullptr);
    RegisterUiControlTypes();
}

CSystemUi::~CSystemUi()
{
    UnregisterUiControlTypes();
    RemovePropertiesDownTo(&m_Focus);
    UnregisterEventHandler(u"Control", OnUiControl, this, nullptr, nullptr);
    UnregisterEventHandler(u"Clipboard", OnUiClipboard, this, nullptr, nullptr);
    m_Focused.Release();
    m_Clipboard.clear();
}

// The reference is brought up to date first, so a focus target that has gone away counts as no
// focus.
bool CSystemUi::HasFocusedControl()
{
    m_Focus.Pull();
    return m_Focus.GetTargetNode().IsAlive();
}

// Settles a change of `Focus` between two controls. m_Focused is the last settled holder and
// `Focus` is the request. The new control's state is raised first, then the old one's is lowered.
// Both steps run CGuiControl::OnGuiStateChanged, which may change `Focus` again and re-enter this
// method, so the reference is read afresh instead of trusting the first target.
void CSystemUi::OnPropertyChanged(CProperty* property)
{
    if (property != &m_Focus)
    {
        CNode::OnPropertyChanged(property);
        return;
    }
    const CHandle self(GetHandle());
    m_Focus.Pull();
    CHandle target(m_Focus.GetTargetNode());
    // Ends the nested calls: once the request equals the settled holder there is nothing left to
    // do.
    if (target.Get() == m_Focused.Get())
        return;
    if (target.IsAlive())
    {
        CGuiControl* control = AsControl(target);
        // A control that asked for the focus through its own state is already in Focus and is left
        // alone. Only one named from outside, still Active, has to be raised here.
        if (control != nullptr && control->GuiStateProperty().GetIndex() == GuiStateActive)
            control->GuiStateProperty().SetIndex(GuiStateFocus);
        if (!self.IsAlive())
            return;
        const CHandle previous(m_Focused);
        if (CGuiControl* before = AsControl(previous))
            before->GuiStateProperty().SetIndex(GuiStateActive);
        if (!self.IsAlive())
            return;
        // Read again: a control that cannot keep the focus has cleared it meanwhile.
        m_Focus.Pull();
        m_Focused = m_Focus.GetTargetNode();
        if (m_Focused.IsAlive())
            return;
    }
    // Reached when the focus was cleared, either directly or by a control that refused it. The old
    // holder is lowered only if it still shows Focus, so a control that has gone Inactive is not
    // made Active again.
    m_Focus.Pull();
    if (!m_Focus.GetTargetNode().IsAlive())
    {
        const CHandle previous(m_Focused);
        if (CGuiControl* before = AsControl(previous);
            before != nullptr && before->GuiStateProperty().GetIndex() == GuiStateFocus)
            before->GuiStateProperty().SetIndex(GuiStateActive);
        if (self.IsAlive())
            m_Focused = GetNullHandle();
    }
}

// Hands keyboard and wheel input to the control that has the focus. Without one, or with a focus
// target that is no control, the input is dropped. Mouse buttons other than the wheel are not
// passed on here; presses reach a control as pick messages.
void CSystemUi::RouteControl(CEventPayload* event)
{
    // Read from the bytes, never cast: a peer's or a stray poster's payload is not a record class.
    CControlRecord record;
    if (!record.Read(event))
        return;
    // The open console has the keyboard.
    if (CNode* console = FindNodeFrom(CName(u"/System/Console/Console"), true, GetRootNode()).As<CNode>())
        if (console->GetStateIndex() != kStateDisabled)
            return;
    m_Focus.Pull();
    const CHandle target(m_Focus.GetTargetNode());
    CGuiControl* control = AsControl(target);
    if (control == nullptr)
        return;
    const uint32_t kind = record.GetKind();
    if (kind == ControlKindButton)
    {
        // Keys are passed on for both press and release, with their modifiers, since a button
        // needs both.
        if (record.GetDevice() == ControlDeviceKeyboard)
            control->OnKey(record.IsPressed(), record.GetCode(), record.GetModifiers());
        else if (record.GetDevice() == ControlDeviceMouse)
        {
            if (record.GetCode() == ControlWheelForward)
                control->OnWheel(true);
            else if (record.GetCode() == ControlWheelBackward)
                control->OnWheel(false);
        }
    }
    else if (kind == ControlKindChar)
        control->OnChar(record.GetCharacter());
}

void CSystemUi::TakeClipboard(CEventPayload* event)
{
    std::u16string text;
    if (event == nullptr || !event->ReadString(text))
        return;
    KeepClipboardText(text);
}

// Keeps the text without code units below 32, so tabs and line breaks vanish: "a", tab, "b",
// newline becomes "ab". Surrogate pairs lie above that limit and pass whole. The old text is
// cleared before the new one is read, so the argument must not be the stored clipboard itself.
void CSystemUi::KeepClipboardText(const std::u16string& text)
{
    m_Clipboard.clear();
    for (char16_t unit : text)
        if (unit >= 32)
            m_Clipboard.push_back(unit);
}

// ---- Control base -------------------------------------------------------------------------------

CGuiControl::CGuiControl(const char16_t* name)
    : CClone(name), m_GuiState(u"GuiState", GuiStateActive, kGuiStateOptions, kSavedFlags),
      m_Focusable(u"Focusable", false, kSavedFlags), m_GuiLabel(u"GuiLabel", u"", kSavedFlags),
      m_GuiTexture(u"GuiTexture", u"", u"Texture2", kSavedFlags, 0),
      m_GuiParent(u"GuiParent", u"", u"Tx", kSavedFlags, 0),
      m_GuiLayoutSort(u"GuiLayoutSort", -FLT_MAX, FLT_MAX, 0.0f, kSavedFlags),
      m_GuiValue(u"GuiValue", u"", u"Property", kSavedFlags, kMessagePropertyChanged),
      m_Event(u"Event", u"", kSavedFlags), m_EventTarget(u"EventTarget", u"", u"", kSavedFlags, 0)
{
    // m_GuiValue is the one reference here that asks for property change messages; HandleMessage
    // turns these into OnValueChanged. m_GuiState has to stay first in the list, as the destructor
    // removes properties down to it.
    AddProperties({&m_GuiState, &m_Focusable, &m_GuiLabel, &m_GuiTexture, &m_GuiParent, &m_GuiLayoutSort, &m_GuiValue,
                   &m_Event, &m_EventTarget});
}

CGuiControl::~CGuiControl()
{
    RemovePropertiesDownTo(&m_GuiState);
}

// Gives up the focus while the control is still whole. Clearing the property makes the UI system
// lower this control's state, which would be too late after the base class has taken the node
// down.
void CGuiControl::Destroy()
{
    if (CSystemUi* ui = GetUiSystem())
    {
        ui->FocusProperty().Pull();
        if (ui->FocusProperty().GetTargetNode().Get() == this)
            ui->FocusProperty().Clear();
    }
    CClone::Destroy();
}

CNode* CGuiControl::FindNamedChild(const char16_t* name) const
{
    return FindChild(CName(name)).As<CNode>();
}

// These hooks do nothing by default, so a control overrides only the input it cares about.
// CUiButton takes picks, keys and value changes; CUiSwitch takes value changes only.
void CGuiControl::OnPick(const CHandle&, const CHandle&) {}
void CGuiControl::OnDrag(const CHandle&, const CHandle&) {}
void CGuiControl::OnWheel(bool) {}
void CGuiControl::OnKey(bool, uint32_t, uint32_t) {}
void CGuiControl::OnChar(char16_t) {}
void CGuiControl::OnFocusChanged(bool) {}
void CGuiControl::OnActiveChanged(bool) {}
void CGuiControl::OnValueChanged() {}

// Sorts messages into the virtual hooks. The change message counts only when it came through
// `GuiValue`; picks and drags are taken from any sender. What matches nothing goes to the base
// class.
void CGuiControl::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (message == kMessagePropertyChanged && link.Get() == &m_GuiValue)
    {
        OnValueChanged();
        return;
    }
    if (message == kMessagePick)
    {
        OnPick(sender, link);
        return;
    }
    if (message == kMessageDrag)
    {
        OnDrag(sender, link);
        return;
    }
    // A join or leave without a link concerns this node's own members. One that came through a
    // reference, such as the switch's `ButtonGroup`, carries that reference as its link and is not
    // handled here.
    if ((message == kMessageJoined || message == kMessageLeft) && !link.IsAlive())
    {
        OnMembership(message == kMessageJoined, sender);
        return;
    }
    CClone::HandleMessage(message, sender, link);
}

// Keeps the control in step with its template children, which are known by name. Such a child can
// arrive after the properties were set, so the matching property is applied again when it joins.
void CGuiControl::OnMembership(bool added, const CHandle& member)
{
    const CHandle self(GetHandle());
    CNode* node = member.As<CNode>();
    // A member that is not a direct child gets no wiring; its arrival only has the bound value
    // read again.
    if (node == nullptr || node->GetParent() != this)
    {
        if (added)
            OnValueChanged();
        return;
    }
    // Takes back a listener, but not below zero, as the child may leave with none registered.
    auto lower = [](CNode* owner, const char16_t* name) {
        if (CProperty* property = owner->FindProperty(CName(name)).As<CProperty>())
            if (property->GetListenerCount() > 0)
                property->RemoveListener();
    };
    const std::u16string& name = node->GetNameText();
    if (!added)
    {
        if (name == u"Main")
            lower(node, u"Parent");
        else if (name == u"Active" || name == u"Focus" || name == u"GuiEvent")
            lower(node, u"Cursor");
        return;
    }
    // Reading the value can run handlers that remove the child. The name used below is a reference
    // into that child, so both the control and the member must still be there.
    OnValueChanged();
    if (!self.IsAlive() || !member.IsAlive())
        return;
    if (name == u"Main")
    {
        if (CProperty* parent = node->FindProperty(CName(u"Parent")).As<CProperty>())
            parent->AddListener();
        ApplyParent();
        if (self.IsAlive())
            ApplyLayoutSort();
    }
    else if (name == u"Active" || name == u"Focus")
    {
        if (CProperty* cursor = node->FindProperty(CName(u"Cursor")).As<CProperty>())
            cursor->AddListener();
        OnGuiStateChanged();
    }
    else if (name == u"Label")
        m_GuiLabel.NotifyChanged();
}

// Brings freshly built children up to date. The build stamp differs from the applied one after a
// rebuild, and then the parent, sort order, label, state and value are put on the new children in
// turn. The stamp is stored before the steps, so a nested Touch during one of them does not start
// the round again.
void CGuiControl::Touch()
{
    const CHandle self(GetHandle());
    if (GetBuildStamp() != m_AppliedBuild)
    {
        m_AppliedBuild = GetBuildStamp();
        ApplyParent();
        if (self.IsAlive())
            ApplyLayoutSort();
        if (self.IsAlive())
            ApplyLabel();
        if (self.IsAlive())
            OnGuiStateChanged();
        if (self.IsAlive())
            OnValueChanged();
        if (self.IsAlive())
            OnChildrenBuilt();
        if (!self.IsAlive())
            return;
    }
    CClone::Touch();
}

// Announces a change of the control in two ways: as a named event, if `Event` has a name, and
// through the callback. The callback does not depend on the name, but it is skipped if an event
// handler destroyed the control.
void CGuiControl::FireEvent()
{
    const CHandle self(GetHandle());
    const std::u16string& name = m_Event.Get();
    if (!name.empty())
    {
        m_EventTarget.Pull();
        // The name is copied because a handler may set `Event` while the send is still using the
        // text.
        const std::u16string copy(name);
        // The event concerns the target (the slot handlers filter on, so an event property of the
        // target named like the event fires); the control goes in the slot of the node it came from.
        SendEvent(copy.c_str(), m_EventTarget.GetTargetNode().As<CObject>(), this);
    }
    if (self.IsAlive() && m_ChangeCallback != nullptr)
        m_ChangeCallback(self, m_CallbackUserData);
}

// Carries the control's state over to the system's `Focus`. An enabled control in Focus claims it;
// in other cases it is cleared, but only if it names this control, so a control losing its state
// does not take the focus from the one that just got it.
void CGuiControl::UpdateFocus()
{
    CSystemUi* ui = GetUiSystem();
    if (ui == nullptr)
        return;
    if (!IsDisabledGlobally() && m_GuiState.GetIndex() == GuiStateFocus)
    {
        ui->FocusProperty().SetNode(GetHandle());
        return;
    }
    ui->FocusProperty().Pull();
    if (ui->FocusProperty().GetTargetNode().Get() == this)
        ui->FocusProperty().Clear();
}

// True when `GuiValue` leads to a readable value, not merely when it has a text.
bool CGuiControl::HasBoundValue()
{
    m_GuiValue.Pull();
    return m_GuiValue.GetLink().GetValuePointer() != nullptr;
}

// Reads the bound value converted to the asked type, a ValueType constant that must fit what `out`
// points to. The target property is pulled first so that its value is current. Without a binding
// the result is false and `out` is left as it was, which is why callers set a default.
bool CGuiControl::ReadBound(void* out, uint32_t type)
{
    m_GuiValue.Pull();
    CPropertyLink& link = m_GuiValue.GetLink();
    if (CProperty* target = link.GetTargetProperty().As<CProperty>())
        target->Pull();
    const void* part = link.GetValuePointer();
    if (part == nullptr)
        return false;
    return ConvertValue(out, type, part, link.GetPartType());
}

// The reverse of ReadBound: converts the value to the type of the bound part and writes it in
// place. The write goes past the property's setters, so the dirty flag is cleared and the change
// announced by hand. That announcement can come back through `GuiValue` as OnValueChanged, so
// callers record their own new state before they write.
bool CGuiControl::WriteBound(const void* value, uint32_t type)
{
    m_GuiValue.Pull();
    CPropertyLink& link = m_GuiValue.GetLink();
    void* part = link.GetValuePointer();
    if (part == nullptr)
        return false;
    CHandle target(link.GetTargetProperty());
    if (!ConvertValue(part, link.GetPartType(), value, type))
        return false;
    if (CProperty* property = target.As<CProperty>())
    {
        property->ClearFlags(PropertyFlagDirty);
        property->NotifyChanged();
    }
    return true;
}

void CGuiControl::ApplyLabel()
{
    if (auto* label = ChildAs<CMeshText2>(this, u"Label"))
        label->TextProperty().Set(m_GuiLabel.Get());
}

void CGuiControl::ApplyLayoutSort()
{
    float value = m_GuiLayoutSort.GetStored();
    if (value == 0.0f || std::isnan(value))
    {
        // 0 keeps the order applied last.
        value = m_LastLayoutSort;
        // The stored number is replaced without a notification, so this does not re-enter. After
        // an order of 5, setting 0 or a NaN puts 5 back and applies it again.
        m_GuiLayoutSort.GetStored() = value;
    }
    if (auto* main = ChildAs<CTxLayout>(this, u"Main"))
        main->LayoutSortProperty().Set(value);
    m_LastLayoutSort = value;
}

// Passes `GuiParent` on to the `Parent` of the child Main. A target that exists is set, and a text
// that leads nowhere clears the parent. With no text at all, Main keeps the parent its template
// gave it.
void CGuiControl::ApplyParent()
{
    CNode* main = FindNamedChild(u"Main");
    if (main == nullptr || !main->TypeNameStartsWith(u"Tx"))
        return;
    auto* parent = dynamic_cast<CPropertyReference*>(main->FindProperty(CName(u"Parent")).As<CProperty>());
    if (parent == nullptr)
        return;
    m_GuiParent.Pull();
    const CHandle target(m_GuiParent.GetTargetNode());
    if (target.IsAlive())
        parent->SetNode(target);
    else if (!m_GuiParent.GetLink().GetText().IsEmpty())
        parent->Clear();
}

// Carries `GuiState` over to the child switches and the hooks. Focus includes Active: on the way
// up Active is switched on before Focus, and on the way down Focus goes off before Active. Each
// switch and hook can run foreign code, so the control is checked after every one.
void CGuiControl::OnGuiStateChanged()
{
    const CHandle self(GetHandle());
    const uint32_t state = m_GuiState.GetStoredIndex();
    // A disabled or unfocusable control cannot hold the focus. Falling back to Active makes
    // UpdateFocus withdraw the claim, which the UI system notices when it reads `Focus` again.
    if (state == GuiStateFocus && (IsDisabledGlobally() || !m_Focusable.Get()))
    {
        // Re-enters with "Active", which does the rest.
        m_GuiState.SetIndex(GuiStateActive);
        return;
    }
    UpdateFocus();
    if (!self.IsAlive())
        return;
    CNode* active = FindNamedChild(u"Active");
    CNode* focus = FindNamedChild(u"Focus");
    if (state != GuiStateInactive)
    {
        SetCursorText(active, u"true");
        if (!self.IsAlive())
            return;
        OnActiveChanged(true);
        if (!self.IsAlive())
            return;
        // The child is looked up again because the cursor change or the hook may have replaced the
        // children and left the earlier pointer stale.
        focus = FindNamedChild(u"Focus");
    }
    if (state == GuiStateFocus)
    {
        SetCursorText(focus, u"true");
        if (self.IsAlive())
            OnFocusChanged(true);
    }
    else
    {
        SetCursorText(focus, u"false");
        if (!self.IsAlive())
            return;
        OnFocusChanged(false);
        if (state == GuiStateInactive && self.IsAlive())
        {
            SetCursorText(FindNamedChild(u"Active"), u"false");
            if (self.IsAlive())
                OnActiveChanged(false);
        }
    }
    if (self.IsAlive())
        m_PreviousGuiState = state;
}

void CGuiControl::OnPropertyChanged(CProperty* property)
{
    const CHandle self(GetHandle());
    if (property == &m_GuiState)
        OnGuiStateChanged();
    else if (property == &m_StateGlobalProperty)
    {
        // A control that gets disabled gives the focus up here; one enabled while its state is
        // Focus claims it again.
        UpdateFocus();
        if (self.IsAlive())
            CClone::OnPropertyChanged(property);
    }
    else if (property == &m_GuiValue)
        OnValueChanged();
    else if (property == &m_GuiLabel)
        ApplyLabel();
    else if (property == &m_GuiLayoutSort)
        ApplyLayoutSort();
    else if (property == &m_GuiParent)
        ApplyParent();
    else
        CClone::OnPropertyChanged(property);
}

// ---- Ui:Button ----------------------------------------------------------------------------------

CUiButton::CUiButton(const char16_t* name)
    : CGuiControl(name), m_ControlState(u"ControlState", 0, kControlStateOptions, PropertyFlagCopied),
      m_ControlEvent(u"ControlEvent", 0, kButtonEventOptions, PropertyFlagCopied), m_Toggle(u"Toggle", false, kSavedFlags),
      m_ToggleState(u"ToggleState", 0, kToggleStateOptions, PropertyFlagCopied),
      m_ToggleEvent(u"ToggleEvent", 0, kToggleEventOptions, PropertyFlagCopied)
{
    AddProperties({&m_ControlState, &m_ControlEvent, &m_Toggle, &m_ToggleState, &m_ToggleEvent});
}

CUiButton::~CUiButton()
{
    RemovePropertiesDownTo(&m_ControlState);
}

// Raises an event and returns it to None, so that a repeat of the same event is a change again.
// Listeners may destroy the button in between.
void CUiButton::PulseControlEvent(uint32_t event)
{
    const CHandle self(GetHandle());
    m_ControlEvent.SetIndex(event);
    if (self.IsAlive())
        m_ControlEvent.SetIndex(kButtonNone);
}

// Sets the pressed state with its event, and for a push button also the bound value. A toggle
// leaves the bound value alone, because there it stands for the toggle state. m_Pressed changes
// first: the write can return through OnValueChanged, and the call with the same state then ends
// at the first test.
void CUiButton::SetPressed(bool pressed)
{
    if (pressed == m_Pressed)
        return;
    const CHandle self(GetHandle());
    m_Pressed = pressed;
    m_ControlState.SetIndex(pressed ? 1 : 0);
    if (!self.IsAlive())
        return;
    m_ControlEvent.SetIndex(pressed ? kButtonPress : kButtonRelease);
    if (!self.IsAlive() || m_Toggle.Get())
        return;
    const uint8_t value = pressed ? 1 : 0;
    WriteBound(&value, ValueTypeBool);
}

// Both directions meet here: a changed `ToggleState` and a changed bound value. The last value is
// stored first and stops the echo. When the bound value turns true, `ToggleState` is set to 1, its
// handler calls this again with true and returns at once, and the bound value is found equal and
// not rewritten. After a click the state already fits and only the bound value is written.
void CUiButton::SetToggleValue(bool value)
{
    if (value == m_LastToggleValue)
        return;
    const CHandle self(GetHandle());
    m_LastToggleValue = value;
    if ((m_ToggleState.GetIndex() == 1) != value)
        m_ToggleState.SetIndex(value ? 1 : 0);
    if (!self.IsAlive())
        return;
    uint8_t bound = 0;
    if (ReadBound(&bound, ValueTypeBool) && (bound != 0) == value)
        return;
    const uint8_t write = value ? 1 : 0;
    WriteBound(&write, ValueTypeBool);
}

// The Return key works like the pointer: down presses, up releases and then counts as the click. A
// toggle flips its state instead of sending a click event.
void CUiButton::OnKey(bool down, uint32_t code, uint32_t)
{
    if (IsDisabledGlobally() || IsInactive() || code != kKeyReturn)
        return;
    const CHandle self(GetHandle());
    SetPressed(down);
    if (down || !self.IsAlive())
        return;
    if (!m_Toggle.Get())
        PulseControlEvent(kButtonClick);
    else
        m_ToggleState.SetIndex(m_ToggleState.GetIndex() == 1 ? 0 : 1);
}

// Handles pick messages. The link is the `Event` property of the pick area, and its owner is the
// area. Only picks sent by the child Main with `Button` equal to 1 act on the button. Afterwards
// the shown state follows the area and the event goes back to None.
void CUiButton::OnPick(const CHandle& sender, const CHandle& link)
{
    if (IsDisabledGlobally() || IsInactive())
        return;
    const CHandle self(GetHandle());
    auto* eventProperty = dynamic_cast<CPropertyEnumeration*>(link.As<CProperty>());
    CNode* area = eventProperty != nullptr ? eventProperty->GetOwnerNode() : nullptr;
    CNode* main = FindNamedChild(u"Main");
    const bool fromMain = main != nullptr && sender.Get() == main;
    if (fromMain && area != nullptr)
    {
        int32_t button = 0;
        // The type is checked before the raw value is read as a 32-bit integer; with another type
        // the button stays 0 and the pick has no action.
        if (CProperty* b = area->FindProperty(CName(u"Button")).As<CProperty>(); b != nullptr && b->GetType() == ValueTypeS32)
            button = *static_cast<const int32_t*>(b->GetValue());
        if (button == 1)
        {
            switch (eventProperty->GetIndex())
            {
            case kPickClick:
                // A toggle flips on a click and reports it through `ToggleEvent`; a push button
                // reports the click itself.
                if (m_Toggle.Get())
                    m_ToggleState.SetIndex(m_ToggleState.GetIndex() == 1 ? 0 : 1);
                else
                    m_ControlEvent.SetIndex(kButtonClick);
                break;
            case kPickDblClick:
                m_ControlEvent.SetIndex(kButtonDblClick);
                break;
            case kPickPress:
                // A press asks for the focus first. A control that is not focusable falls back to
                // Active within this call, and the press goes on all the same.
                m_GuiState.SetIndex(GuiStateFocus);
                if (self.IsAlive())
                    SetPressed(true);
                break;
            case kPickRelease:
                // A release counts only after a press seen by this button, so letting go of a
                // press that began elsewhere sends no Release.
                if (m_Pressed)
                {
                    m_Pressed = false;
                    m_ControlState.SetIndex(0);
                    if (self.IsAlive())
                        m_ControlEvent.SetIndex(kButtonRelease);
                    if (self.IsAlive() && !m_Toggle.Get())
                    {
                        const uint8_t value = 0;
                        WriteBound(&value, ValueTypeBool);
                    }
                }
                break;
            default:
                break;
            }
            if (!self.IsAlive())
                return;
        }
    }
    if (fromMain)
    {
        // The control was not inactive on entry, but a handler can have changed that: CUiSwitch
        // makes the chosen push button Inactive as its click is handled. The button is then put
        // back to Released, since later picks are turned away at the top.
        if (IsInactive())
        {
            m_Pressed = false;
            m_ControlState.SetIndex(0);
            if (self.IsAlive())
                m_ControlEvent.SetIndex(kButtonNone);
        }
        else if (area != nullptr)
        {
            // The area's own status decides what is shown, which is how Over gets into
            // `ControlState`.
            auto* status = dynamic_cast<CPropertyEnumeration*>(area->FindProperty(CName(u"Status")).As<CProperty>());
            if (status != nullptr)
                m_ControlState.SetIndex(status->GetIndex());
        }
        if (!self.IsAlive())
            return;
    }
    // Closes the pulse opened by the switch above or by SetPressed, so the next equal event is a
    // change again.
    if (m_ControlEvent.GetIndex() != kButtonNone)
        m_ControlEvent.SetIndex(kButtonNone);
}

// Brings the bound value into the button: as the toggle state for a toggle, as the pressed state
// for a push button. An inactive button ignores it.
void CUiButton::OnValueChanged()
{
    if (IsInactive())
        return;
    uint8_t value = 0;
    if (!ReadBound(&value, ValueTypeBool))
        return;
    if (m_Toggle.Get())
        SetToggleValue(value != 0);
    else
        SetPressed(value != 0);
}

void CUiButton::OnPropertyChanged(CProperty* property)
{
    const CHandle self(GetHandle());
    if (property == &m_StateProperty && m_StateProperty.GetStoredIndex() == kStateEnabled)
    {
        m_ControlState.SetIndex(0);
        if (self.IsAlive())
            CGuiControl::OnPropertyChanged(property);
        return;
    }
    if (property == &m_ControlEvent)
    {
        // Only a click of a push button fires the named event. The other events, and the return to
        // None, just touch the node. CUiSwitch listens for that touch and reads `ControlEvent`
        // while it still holds the click, so the touch has to happen inside the pulse.
        if (!m_Toggle.Get() && m_ControlEvent.GetStoredIndex() == kButtonClick)
            FireEvent();
        if (self.IsAlive())
            Touch();
        return;
    }
    if (property == &m_ToggleEvent)
    {
        if (m_Toggle.Get() && m_ToggleEvent.GetStoredIndex() != 0)
            FireEvent();
        if (self.IsAlive())
            Touch();
        return;
    }
    if (property == &m_ToggleState)
    {
        if (!m_Toggle.Get())
            return;
        // Index 1 of `ToggleEvent` is Enable and 2 is Disable. The event is pulsed first and the
        // bound value written after it, so a handler of the event may still read the old bound
        // value.
        const bool enabled = m_ToggleState.GetStoredIndex() == 1;
        m_ToggleEvent.SetIndex(enabled ? 1 : 2);
        if (self.IsAlive())
            m_ToggleEvent.SetIndex(0);
        if (self.IsAlive())
            SetToggleValue(enabled);
        return;
    }
    CGuiControl::OnPropertyChanged(property);
}

// ---- Ui:Switch ----------------------------------------------------------------------------------

CUiSwitch::CUiSwitch(const char16_t* name)
    : CGuiControl(name), m_Button(u"Button", nullptr, 0, u"Ui:Button", kSavedFlags, 0),
      m_ButtonGroup(u"ButtonGroup", u"", u"", kSavedFlags, kMessageFromOtherNode | kMessageJoined | kMessageLeft),
      m_Buttons(u"Buttons", nullptr, 0, u"Ui:Button", PropertyFlagCopied, kMessageTouched),
      m_Value(u"Value", u"", kSavedFlags),
      m_ControlEvent(u"ControlEvent", 0, kSwitchEventOptions, PropertyFlagCopied)
{
    AddProperties({&m_Button, &m_ButtonGroup, &m_Buttons, &m_Value, &m_ControlEvent});
}

CUiSwitch::~CUiSwitch()
{
    RemovePropertiesDownTo(&m_Button);
}

// Gathers the buttons of the switch into `Buttons`: first those linked in `Button`, then the
// children of `ButtonGroup` whose type is exactly Ui:Button. The selection is then shown on the
// new set without an event, as the value itself has not changed.
void CUiSwitch::RebuildButtons()
{
    const CHandle self(GetHandle());
    std::vector<std::u16string> paths;
    for (CPropertyLink& link : m_Button.GetLinks())
    {
        link.GetValuePointer();
        if (CNode* node = link.GetTargetNode().As<CNode>())
            paths.push_back(node->GetPathText());
    }
    m_ButtonGroup.Pull();
    if (CNode* group = m_ButtonGroup.GetTargetNode().As<CNode>())
        for (const CHandle& child : group->GetChildren())
        {
            CNode* node = child.As<CNode>();
            const CNodeType* type = node != nullptr ? node->GetNodeType() : nullptr;
            if (type != nullptr && type->GetName().CompareText(u"Ui:Button") == 0)
                paths.push_back(node->GetPathText());
        }
    // These pointers refer to the strings in `paths`, which must stay unchanged until SetLinkTexts
    // has returned.
    std::vector<const char16_t*> texts;
    texts.reserve(paths.size());
    for (const std::u16string& path : paths)
        texts.push_back(path.c_str());
    m_Buttons.SetLinkTexts(texts.data(), texts.size());
    if (!self.IsAlive())
        return;
    m_Buttons.NotifyChanged();
    if (self.IsAlive())
        SelectValue(m_Value.Get(), false);
}

// Shows a value on the buttons and, if `write` is set, also stores, announces and binds it. A
// button is selected when its node name equals the value, so a value that names no button, such as
// "None", deselects them all.
void CUiSwitch::SelectValue(const std::u16string& value, bool write)
{
    if (IsInactive() || m_Busy)
        return;
    const CHandle self(GetHandle());
    // Changing a button makes it touch this switch, and setting `Value` calls back too; both lead
    // here again. The flag turns those calls away until the selection is complete.
    m_Busy = true;
    // The targets are copied as handles because handlers run in the loop below may rebuild the
    // links or destroy a button.
    std::vector<CHandle> buttons;
    for (CPropertyLink& link : m_Buttons.GetLinks())
    {
        link.GetValuePointer();
        buttons.push_back(link.GetTargetNode());
    }
    for (const CHandle& handle : buttons)
    {
        auto* button = dynamic_cast<CUiButton*>(handle.As<CNode>());
        if (button == nullptr)
            continue;
        const bool selected = button->GetNameText() == value;
        button->ToggleStateProperty().SetIndex(selected ? 1 : 0);
        if (!handle.IsAlive())
            continue;
        if (!selected)
        {
            // A selected push button turns Inactive so that it cannot be clicked again, while the
            // others become Active. Toggles stay Active when selected, because a second click must
            // be able to switch them off.
            if (!button->IsToggle())
                button->GuiStateProperty().SetIndex(GuiStateActive);
        }
        else
            button->GuiStateProperty().SetIndex(button->IsToggle() ? GuiStateActive : GuiStateInactive);
        if (!self.IsAlive())
            return;
    }
    if (write)
    {
        // `Value` is stored before the bound value is written. When that write comes back through
        // OnValueChanged, the text already matches and nothing more is done. Change is pulsed in
        // between, so its event fires with the new `Value` in place.
        m_Value.Set(value);
        if (self.IsAlive())
            m_ControlEvent.SetIndex(1);
        if (self.IsAlive())
            m_ControlEvent.SetIndex(0);
        if (self.IsAlive())
        {
            const std::u16string copy(value);
            WriteBound(&copy, ValueTypeString);
        }
    }
    if (self.IsAlive())
        m_Busy = false;
}

// Watches two references. A button joining or leaving the group rebuilds the list. A touch from a
// listed button is read as a choice, judged by the event the button holds at that moment; touches
// outside such a pulse change nothing.
void CUiSwitch::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    const CHandle self(GetHandle());
    if (link.Get() == &m_ButtonGroup && (message == kMessageJoined || message == kMessageLeft))
    {
        RebuildButtons();
        if (self.IsAlive())
            CGuiControl::HandleMessage(message, sender, link);
        return;
    }
    if (link.Get() == &m_Buttons && message == kMessageTouched)
    {
        auto* button = dynamic_cast<CUiButton*>(sender.As<CNode>());
        if (button == nullptr)
            return;
        const std::u16string name = button->GetNameText();
        if (button->IsToggle())
        {
            const uint32_t event = button->ToggleEventProperty().GetStoredIndex();
            // Toggling the button that is already chosen clears the selection. With value "A", a
            // toggle of A gives "None" and a toggle of B gives "B". Changes the switch makes
            // itself also arrive here, but SelectValue is busy then and ignores them.
            if (event == 1 || event == 2)
                SelectValue(m_Value.Get() == name ? std::u16string(u"None") : name, true);
        }
        else if (button->ControlEventProperty().GetStoredIndex() == kButtonClick)
            SelectValue(name, true);
        return;
    }
    CGuiControl::HandleMessage(message, sender, link);
}

// Takes a changed bound text as the new selection. The comparison ends the round trip after the
// switch's own write.
void CUiSwitch::OnValueChanged()
{
    std::u16string text;
    if (!ReadBound(&text, ValueTypeString))
        return;
    if (!IsInactive() && text != m_Value.Get())
        SelectValue(text, true);
}

void CUiSwitch::OnPropertyChanged(CProperty* property)
{
    const CHandle self(GetHandle());
    if (property == &m_ButtonGroup || property == &m_Button)
    {
        RebuildButtons();
        if (self.IsAlive())
            CGuiControl::OnPropertyChanged(property);
        return;
    }
    if (property == &m_Value)
    {
        // The copy is needed because SelectValue sets m_Value from its argument, which must not be
        // a reference into that same property.
        const std::u16string value(m_Value.Get());
        SelectValue(value, true);
        return;
    }
    if (property == &m_ControlEvent)
    {
        // Only the rise to Change fires the event, not the return to None that follows it.
        if (m_ControlEvent.GetStoredIndex() == 1)
            FireEvent();
        return;
    }
    CGuiControl::OnPropertyChanged(property);
}

// ---- Ui:Select ----------------------------------------------------------------------------------

CUiSelect::CUiSelect(const char16_t* name) : CGuiControl(name)
{
    (void)m_ControlState;
    (void)m_ControlEvent;
    (void)m_Index;
}
