#pragma once
// The GUI controls and their helpers: the control base (a clone of a template tree driven by the
// names of its children), buttons and switches, sliders, ranges and bars, the text field, and the
// drag, scroll and tooltip components that act on layout boxes. `System:Ui` registers them all
// and routes keys and characters to the focused one. Main thread only.
#include "engine/core/Node.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/logic/Clone.h"

#include <cstdint>
#include <string>

class CEventPayload;
class CMeshText2;
class CTxLayout;
class CLayout;

enum : uint32_t
{
    GuiStateInactive = 0,
    GuiStateActive = 1,
    GuiStateFocus = 2,
};

/// The base of the seven control types: `Asset` names the template, whose children are copied
/// below the control and driven by name ("Main", "Active", "Focus", "Label").
class CGuiControl : public CClone
{
public:
    explicit CGuiControl(const char16_t* name);
    ~CGuiControl() override;

    /// Gives the focus up before the node goes.
    void Destroy() override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    /// The first touch after a build (the copy is complete, its values copied) hands the new
    /// children the control's parent, order, label, state and value.
    void Touch() override;

    virtual void OnPick(const CHandle& sender, const CHandle& link);
    virtual void OnDrag(const CHandle& sender, const CHandle& link);
    virtual void OnWheel(bool up);
    virtual void OnKey(bool down, uint32_t code, uint32_t modifiers);
    virtual void OnChar(char16_t unit);
    virtual void OnFocusChanged(bool focused);
    virtual void OnActiveChanged(bool active);
    virtual void OnValueChanged();
    /// After a build, once the base has handed the new children its values.
    virtual void OnChildrenBuilt() {}

    /// Sends the event named by `Event` at once to `EventTarget` (or to nobody in particular),
    /// then runs the node's change callback.
    void FireEvent();
    /// Points the system's `Focus` at the control while it is enabled and "Focus"; else lets go.
    void UpdateFocus();

    /// The bound value converted into *out (of the type given); false when nothing is bound or
    /// no conversion exists.
    bool ReadBound(void* out, uint32_t type);
    /// Converts the value into the bound part and notifies the bound property.
    bool WriteBound(const void* value, uint32_t type);
    /// Whether `GuiValue` reaches a value.
    bool HasBoundValue();

    /// A child copied from the template, by name; null when there is none.
    CNode* FindNamedChild(const char16_t* name) const;
    bool IsInactive() { return m_GuiState.GetIndex() == GuiStateInactive; }

    CPropertyEnumeration& GuiStateProperty() { return m_GuiState; }
    CPropertyBool& FocusableProperty() { return m_Focusable; }
    CPropertyString& GuiLabelProperty() { return m_GuiLabel; }
    CPropertyReference& GuiTextureProperty() { return m_GuiTexture; }
    CPropertyReference& GuiParentProperty() { return m_GuiParent; }
    CPropertyF32& GuiLayoutSortProperty() { return m_GuiLayoutSort; }
    CPropertyReference& GuiValueProperty() { return m_GuiValue; }
    CPropertyString& EventProperty() { return m_Event; }
    CPropertyReference& EventTargetProperty() { return m_EventTarget; }

protected:
    void OnGuiStateChanged();
    void ApplyLabel();
    void ApplyLayoutSort();
    void ApplyParent();
    void OnMembership(bool added, const CHandle& member);

    CPropertyEnumeration m_GuiState;
    CPropertyBool m_Focusable;
    CPropertyString m_GuiLabel;
    CPropertyReference m_GuiTexture;
    CPropertyReference m_GuiParent;
    CPropertyF32 m_GuiLayoutSort;
    CPropertyReference m_GuiValue;
    CPropertyString m_Event;
    CPropertyReference m_EventTarget;
    uint32_t m_PreviousGuiState = GuiStateActive;
    float m_LastLayoutSort = 0.0f;
    /// The build whose children were last handed the control's values.
    uint64_t m_AppliedBuild = 0;
};

/// `Ui:Button`: a push button, or a two-state toggle with `Toggle`.
class CUiButton : public CGuiControl
{
public:
    explicit CUiButton(const char16_t* name);
    ~CUiButton() override;

    void OnPropertyChanged(CProperty* property) override;
    void OnPick(const CHandle& sender, const CHandle& link) override;
    void OnKey(bool down, uint32_t code, uint32_t modifiers) override;
    void OnValueChanged() override;

    void SetPressed(bool pressed);
    void SetToggleValue(bool value);
    bool IsToggle() { return m_Toggle.Get(); }

    CPropertyEnumeration& ControlStateProperty() { return m_ControlState; }
    CPropertyEnumeration& ControlEventProperty() { return m_ControlEvent; }
    CPropertyBool& ToggleProperty() { return m_Toggle; }
    CPropertyEnumeration& ToggleStateProperty() { return m_ToggleState; }
    CPropertyEnumeration& ToggleEventProperty() { return m_ToggleEvent; }

private:
    void PulseControlEvent(uint32_t event);

    CPropertyEnumeration m_ControlState;
    CPropertyEnumeration m_ControlEvent;
    CPropertyBool m_Toggle;
    CPropertyEnumeration m_ToggleState;
    CPropertyEnumeration m_ToggleEvent;
    bool m_LastToggleValue = false;
    bool m_Pressed = false;
};

/// `Ui:Switch`: one-of-many selection over buttons; `Value` names the selected one.
class CUiSwitch : public CGuiControl
{
public:
    explicit CUiSwitch(const char16_t* name);
    ~CUiSwitch() override;

    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    void OnValueChanged() override;

    void RebuildButtons();
    void SelectValue(const std::u16string& value, bool write);

    CPropertyReferenceVector& ButtonProperty() { return m_Button; }
    CPropertyReference& ButtonGroupProperty() { return m_ButtonGroup; }
    CPropertyReferenceVector& ButtonsProperty() { return m_Buttons; }
    CPropertyString& ValueProperty() { return m_Value; }
    CPropertyEnumeration& ControlEventProperty() { return m_ControlEvent; }

private:
    CPropertyReferenceVector m_Button;
    CPropertyReference m_ButtonGroup;
    CPropertyReferenceVector m_Buttons;
    CPropertyString m_Value;
    CPropertyEnumeration m_ControlEvent;
    bool m_Busy = false;
};

/// The whole number at or above x, unless x is within 0.01 of the one below.
float SnapUp(float x);

/// `Ui:Slider`: one value in a range, moved by a dragged handle or a click on the bar.
class CUiSlider : public CGuiControl
{
public:
    explicit CUiSlider(const char16_t* name);
    ~CUiSlider() override;

    void OnPropertyChanged(CProperty* property) override;
    void OnPick(const CHandle& sender, const CHandle& link) override;
    void OnDrag(const CHandle& sender, const CHandle& link) override;
    void OnValueChanged() override;

    void SetValue(float x, bool fromInput);

    CPropertyEnumeration& ControlStateProperty() { return m_ControlState; }
    CPropertyEnumeration& ControlEventProperty() { return m_ControlEvent; }
    CPropertyF32& ValueProperty() { return m_Value; }
    CPropertyF32X2& RangeProperty() { return m_Range; }
    CPropertyF32& RangeSizeProperty() { return m_RangeSize; }
    CPropertyF32& DiscreteProperty() { return m_Discrete; }

private:
    void Reapply();

    CPropertyEnumeration m_ControlState;
    CPropertyEnumeration m_ControlEvent;
    CPropertyF32 m_Value;
    CPropertyF32X2 m_Range;
    CPropertyF32 m_RangeSize;
    CPropertyF32 m_Discrete;
    float m_Last = 3.4028235e38f;
};

/// `Ui:Range`: a (low, high) pair in a range, moved by two dragged handles.
class CUiRange : public CGuiControl
{
public:
    explicit CUiRange(const char16_t* name);
    ~CUiRange() override;

    void OnPropertyChanged(CProperty* property) override;
    void OnPick(const CHandle& sender, const CHandle& link) override;
    void OnDrag(const CHandle& sender, const CHandle& link) override;
    void OnValueChanged() override;

    void SetValues(F32X2 pair, bool fromInput);

    CPropertyEnumeration& ControlStateProperty() { return m_ControlState; }
    CPropertyEnumeration& ControlEventProperty() { return m_ControlEvent; }
    CPropertyF32X2& ValueProperty() { return m_Value; }
    CPropertyF32& ValueSizeProperty() { return m_ValueSize; }
    CPropertyF32X2& RangeProperty() { return m_Range; }
    CPropertyF32& RangeSizeProperty() { return m_RangeSize; }
    CPropertyF32& DiscreteProperty() { return m_Discrete; }

private:
    CPropertyEnumeration m_ControlState;
    CPropertyEnumeration m_ControlEvent;
    CPropertyF32X2 m_Value;
    CPropertyF32 m_ValueSize;
    CPropertyF32X2 m_Range;
    CPropertyF32 m_RangeSize;
    CPropertyF32 m_Discrete;
    F32X2 m_Current{};
};

/// `Ui:Bar`: shows a pair read from the bound property; no input.
class CUiBar : public CGuiControl
{
public:
    explicit CUiBar(const char16_t* name);
    ~CUiBar() override;

    void OnPropertyChanged(CProperty* property) override;
    void OnValueChanged() override;

    CPropertyF32X2& ValueProperty() { return m_Value; }
    CPropertyF32& ValueSizeProperty() { return m_ValueSize; }
    CPropertyF32X2& RangeProperty() { return m_Range; }
    CPropertyF32& RangeSizeProperty() { return m_RangeSize; }
    CPropertyF32& DiscreteProperty() { return m_Discrete; }

private:
    CPropertyF32X2 m_Value;
    CPropertyF32 m_ValueSize;
    CPropertyF32X2 m_Range;
    CPropertyF32 m_RangeSize;
    CPropertyF32 m_Discrete;
};

/// `Ui:Select`: the control base with a state, an event and an index kept out of the property
/// list; it does nothing more.
class CUiSelect : public CGuiControl
{
public:
    explicit CUiSelect(const char16_t* name);
    virtual void OnSelect() {}

private:
    uint32_t m_ControlState = 0;
    uint32_t m_ControlEvent = 0;
    int32_t m_Index = -1;
};

/// `Ui:TextField`: the editable text; caret and selection live on the text mesh `RefText`.
class CUiTextField : public CGuiControl
{
public:
    explicit CUiTextField(const char16_t* name);
    ~CUiTextField() override;

    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    void OnPick(const CHandle& sender, const CHandle& link) override;
    void OnKey(bool down, uint32_t code, uint32_t modifiers) override;
    void OnChar(char16_t unit) override;
    void OnFocusChanged(bool focused) override;
    void OnValueChanged() override;
    /// The "State" switch of the new children shows the pointer state.
    void OnChildrenBuilt() override;
    virtual void CommitText();

    void InsertChar(char16_t unit);
    void InsertString(const std::u16string& text);
    void DeleteText(bool backwards);
    void CopySelection();
    /// The clipboard text as a paste may insert it: units the text type refuses left out, cut
    /// (never inside a surrogate pair) to the room `TextMaxChar` leaves once the selection is gone.
    std::u16string FitPaste(const std::u16string& paste);

    /// Replaces the clock the two-click select-all is measured with (microseconds); null: the
    /// monotonic clock.
    static void SetClickClock(uint64_t (*clock)());

    CPropertyEnumeration& ControlStateProperty() { return m_ControlState; }
    CPropertyEnumeration& TextEventProperty() { return m_TextEvent; }
    CPropertyString& TextProperty() { return m_Text; }
    CPropertyEnumeration& TextTypeProperty() { return m_TextType; }
    CPropertyU32& TextMaxCharProperty() { return m_TextMaxChar; }
    CPropertyBool& TextMultilineProperty() { return m_TextMultiline; }
    CPropertyEnumeration& TextUpdateProperty() { return m_TextUpdate; }
    CPropertyReference& RefTextProperty() { return m_RefText; }

private:
    CMeshText2* GetMesh();
    void SelectAll(CMeshText2& mesh);
    void ShowControlState();

    CPropertyEnumeration m_ControlState;
    CPropertyEnumeration m_TextEvent;
    CPropertyString m_Text;
    CPropertyEnumeration m_TextType;
    CPropertyU32 m_TextMaxChar;
    CPropertyBool m_TextMultiline;
    CPropertyEnumeration m_TextUpdate;
    CPropertyReference m_RefText;
    uint64_t m_LastClickTime = 0;
};

/// `Component:Drag`: drags its parent layout inside the layout's container; `Value` is the place
/// as a fraction.
class CComponentDrag : public CTxAttachedNode
{
public:
    explicit CComponentDrag(const char16_t* name);
    ~CComponentDrag() override;

    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;

    /// The "Control" handler's work: answers false when the node cannot drag.
    bool HandleControl(CEventPayload* event);
    /// Places the layout from `Value` (not while dragging).
    void PlaceFromValue();

    CPropertyEnumeration& DragProperty() { return m_Drag; }
    CPropertyEnumeration& DragEventProperty() { return m_DragEvent; }
    CPropertyEnumeration& DragStateProperty() { return m_DragState; }
    CPropertyBool& LimitToParentProperty() { return m_LimitToParent; }
    CPropertyEnumeration& DragValueProperty() { return m_DragValue; }
    CPropertyF32X2& ValueProperty() { return m_Value; }
    CPropertyBool& RoundProperty() { return m_Round; }

private:
    void Pulse(uint32_t event);

    CPropertyEnumeration m_Drag;
    CPropertyEnumeration m_DragEvent;
    CPropertyEnumeration m_DragState;
    CPropertyBool m_LimitToParent;
    CPropertyEnumeration m_DragValue;
    CPropertyF32X2 m_Value;
    CPropertyBool m_Round;
    F32X2 m_StartPointer{};
    F32X2 m_StartPosition{};
};

/// `Component:Scroll`: scrolls its parent layout inside the layout's parent by wheel or events.
class CComponentScroll : public CTxAttachedNode
{
public:
    explicit CComponentScroll(const char16_t* name);
    ~CComponentScroll() override;

    void OnPropertyChanged(CProperty* property) override;
    bool HandleControl(CEventPayload* event);
    /// Adds (up: takes) one `ScrollDelta` to the amount the next update spends.
    void Step(bool back);
    /// The per-frame update.
    void Update();
    void ScrollTo(float fraction);

    CPropertyEnumeration& ScrollProperty() { return m_Scroll; }
    CPropertyF32& ScrollDeltaProperty() { return m_ScrollDelta; }
    CPropertyReference& ScrollHandleProperty() { return m_ScrollHandle; }
    CPropertyBool& ActiveProperty() { return m_Active; }
    CPropertyF32& ValueProperty() { return m_Value; }
    CPropertyBool& ResetOnEnableProperty() { return m_ResetOnEnable; }
    float GetPendingAmount() const { return m_Amount; }

private:
    CPropertyEnumeration m_Scroll;
    CPropertyF32 m_ScrollDelta;
    CPropertyReference m_ScrollHandle;
    CPropertyBool m_Active;
    CPropertyF32 m_Value;
    CPropertyBool m_ResetOnEnable;
    CPropertyEvent m_ScrollUp;
    CPropertyEvent m_ScrollDown;
    float m_Amount = 0.0f;
    /// Set while the update writes `Value`, so that its own write is not taken as a request.
    bool m_Updating = false;
};

/// `Component:Tooltip`: `Value` turns on once the pointer stayed over the parent layout `Delay`
/// seconds.
class CComponentTooltip : public CTxAttachedNode
{
public:
    explicit CComponentTooltip(const char16_t* name);
    ~CComponentTooltip() override;

    void OnPropertyChanged(CProperty* property) override;
    /// The per-frame update.
    void Update();

    CPropertyF32& DelayProperty() { return m_Delay; }
    CPropertyBool& ValueProperty() { return m_Value; }

private:
    void Hide();

    CPropertyF32 m_Delay;
    CPropertyBool m_Value;
    float m_Timer = 0.0f;
};

/// Registers the ten types of the UI system, in their order; the reverse with unregister.
void RegisterUiControlTypes();
void UnregisterUiControlTypes();
/// Pass steps of the scroll and tooltip components.
void UpdateComponentScrollNode(CNode* node);
void UpdateComponentTooltipNode(CNode* node);
