// Value controls: the slider, the range and the bar, and the step snapping they share.
#include "engine/core/ValueType.h"
#include "engine/ui/Control.h"
#include "engine/ui/Layout.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// Stored in m_Last to say that no value has been applied yet, which turns off the small-change
// test in SetValue for the next call.
constexpr float kNoValue = 3.4028235e38f;

const char16_t* const kControlStateOptions[] = {u"Released", u"Pressed", u"Over", nullptr};
const char16_t* const kValueEventOptions[] = {u"None", u"Input", u"Change", nullptr};

// Each number is a position in an option list: the two kEvent values index kValueEventOptions
// above, and the kPick values agree with the pick event list in Layout.cpp, where Press is 1,
// Release is 2 and Click is 7. Reordering a list means changing these too.
enum : uint32_t
{
    kEventInput = 1,
    kEventChange = 2,
    kPickPress = 1,
    kPickRelease = 2,
    kPickClick = 7,
    kDragNone = 0,
    kDragY = 3,
};

// The upper end is tested last, so it wins if the range is reversed: 0.5 in (1, 0) is first raised
// to 1 and then lowered to 0.
float Limit(float value, F32X2 range)
{
    if (value < range.x)
        value = range.x;
    if (value > range.y)
        value = range.y;
    return value;
}

// `steps` counts the steps in one unit and is not the size of a step. With 4 steps, 0.3 becomes
// 1.2, goes up to 2 and returns as 0.5. Callers make sure that steps is above zero, because it is
// the divisor.
float Snap(float value, float steps)
{
    return SnapUp(value * steps) / steps;
}

/// The pick area behind a pick notification's link (its `Event` property).
CPropertyEnumeration* PickEventOf(const CHandle& link)
{
    return dynamic_cast<CPropertyEnumeration*>(link.As<CProperty>());
}

// Returns a pointer so that null can mean "no node", which is different from a node with an empty
// name.
const std::u16string* NameOf(const CHandle& node)
{
    CNode* n = node.As<CNode>();
    return n != nullptr ? &n->GetNameText() : nullptr;
}

// Goes from the event property to the node that owns it and reads that node's `Status`. A missing
// link in the chain gives 0, which is "Released" in kControlStateOptions.
uint32_t StatusOf(CPropertyEnumeration* event)
{
    CNode* area = event != nullptr ? event->GetOwnerNode() : nullptr;
    if (area == nullptr)
        return 0;
    auto* status = dynamic_cast<CPropertyEnumeration*>(area->FindProperty(CName(u"Status")).As<CProperty>());
    return status != nullptr ? status->GetIndex() : 0;
}

/// The handle's drag component (child "Drag" of the named handle).
CComponentDrag* HandleDrag(CGuiControl* control, const char16_t* handle)
{
    CNode* node = control->FindNamedChild(handle);
    if (node == nullptr)
        return nullptr;
    return dynamic_cast<CComponentDrag*>(node->FindChild(CName(u"Drag")).As<CNode>());
}

/// Sets the drag's axis component to the value when it differs, and notifies the drag's `Value`.
void MoveDrag(CComponentDrag* drag, float value)
{
    // Null is accepted so that a control without the named handle, or a handle without a drag,
    // still takes values.
    if (drag == nullptr)
        return;
    const uint32_t mode = drag->DragProperty().GetIndex();
    if (mode == kDragNone)
        return;
    // Writes through the stored pair because only one axis belongs to the control; the other
    // component keeps what it had.
    F32X2& stored = drag->ValueProperty().GetStored();
    float& component = mode == kDragY ? stored.y : stored.x;
    if (component != value)
    {
        component = value;
        // The write bypassed the property's own setter, so the dirty mark is cleared and the
        // change announced by hand.
        drag->ValueProperty().ClearFlags(PropertyFlagDirty);
        drag->ValueProperty().NotifyChanged();
    }
}

/// The drag component's value on its axis; 0 for "None".
float DragAxisValue(CComponentDrag* drag)
{
    // Unlike MoveDrag, the drag must not be null here; both OnDrag methods test it first.
    const uint32_t mode = drag->DragProperty().GetIndex();
    const F32X2 value = drag->ValueProperty().Get();
    if (mode == kDragNone)
        return 0.0f;
    return mode == kDragY ? value.y : value.x;
}
} // namespace

// Rounds up to a whole number but forgives an excess of up to 0.01, so that rounding noise in
// value times steps does not cost a full step: 2.005 gives 2, 2.02 gives 3 and -1.5 gives -1.
float SnapUp(float x)
{
    const float whole = std::floor(x);
    // The test is written as a negation so that NaN, for which both comparisons are false, returns
    // here unchanged instead of reaching the integer cast, whose result would be undefined.
    if (!(whole >= static_cast<float>(std::numeric_limits<int32_t>::min()) &&
          whole <= static_cast<float>(std::numeric_limits<int32_t>::max())))
        return x;
    const float f = static_cast<float>(static_cast<int32_t>(whole));
    return x <= f + 0.01f ? f : f + 1.0f;
}

// ---- Ui:Slider ----------------------------------------------------------------------------------

CUiSlider::CUiSlider(const char16_t* name)
    : CGuiControl(name), m_ControlState(u"ControlState", 0, kControlStateOptions, PropertyFlagCopied),
      m_ControlEvent(u"ControlEvent", 0, kValueEventOptions, PropertyFlagCopied),
      m_Value(u"Value", 0.0f, 1.0f, 0.0f, PropertyFlagAcceptsValues),
      m_Range(u"Range", 0.0f, 1.0f, F32X2{0.0f, 1.0f}, kSavedFlags),
      m_RangeSize(u"RangeSize", 0.0f, 1.0f, 1.0f, PropertyFlagCopied),
      m_Discrete(u"Discrete", 0.0f, FLT_MAX, 0.0f, kSavedFlags)
{
    AddProperties({&m_ControlState, &m_ControlEvent, &m_Value, &m_Range, &m_RangeSize, &m_Discrete});
}

// The properties are members and are destroyed before the base class part, so they leave the
// node's list here. The argument must stay the first property that the constructor adds.
CUiSlider::~CUiSlider()
{
    RemovePropertiesDownTo(&m_ControlState);
}

// Every change of the slider's value ends up here, whether it comes from a drag, a click, the
// bound source or a write to Value. The number is limited first, then snapped, then passed to the
// handle, to Value and to the bound source, and at last reported as an event.
void CUiSlider::SetValue(float x, bool fromInput)
{
    // A value that is no number (a broken file, a bad link) moves nothing.
    if (!std::isfinite(x))
        return;
    // Changes below 0.00001 are ignored: the whole parts of both times 100000 are compared.
    if (m_Last != kNoValue && std::trunc(m_Last * 100000.0f) == std::trunc(x * 100000.0f))
        return;
    // The writes below notify listeners, and one of those may delete this control. The handle is
    // asked again before members are used after such a write.
    const CHandle self(GetHandle());
    float c = Limit(x, m_Range.Get());
    const float steps = m_Discrete.Get();
    if (steps > 0.0f)
        c = Snap(c, steps);
    // Remembered before anything is written out, so that a notification that leads back here with
    // the same number stops at the comparison above.
    m_Last = c;
    MoveDrag(HandleDrag(this, u"Handle"), c);
    if (!self.IsAlive())
        return;
    if (c != m_Value.Get())
        m_Value.Set(c);
    if (!self.IsAlive())
        return;
    if (HasBoundValue())
    {
        // The source is written only if it cannot be read or holds something else, so a value that
        // just came from it is not sent back.
        float bound = 0.0f;
        if (!ReadBound(&bound, ValueTypeF32) || bound != c)
            WriteBound(&c, ValueTypeF32);
        if (!self.IsAlive())
            return;
    }
    // The event is a pulse: OnPropertyChanged fires on Input or Change and ignores the return to
    // None, which makes the next event of the same kind a change of index again.
    m_ControlEvent.SetIndex(fromInput ? kEventInput : kEventChange);
    if (self.IsAlive())
        m_ControlEvent.SetIndex(0);
}

// Runs the current value through SetValue again after the range, the steps or the readiness
// changed. Without clearing m_Last, an unchanged number would be dropped before the new limits
// touched it.
void CUiSlider::Reapply()
{
    m_Last = kNoValue;
    if (HasBoundValue())
        OnValueChanged();
    else
        SetValue(m_Value.Get(), false);
}

// The sender's name decides the part that was hit: the handle takes focus and reports its release,
// the bar jumps to the clicked place, and the main area only drives ControlState.
void CUiSlider::OnPick(const CHandle& sender, const CHandle& link)
{
    const std::u16string* name = NameOf(sender);
    if (IsInactive() || name == nullptr)
        return;
    const CHandle self(GetHandle());
    CPropertyEnumeration* event = PickEventOf(link);
    const uint32_t happening = event != nullptr ? event->GetIndex() : 0;
    if (*name == u"Handle")
    {
        if (happening == kPickPress)
            m_GuiState.SetIndex(GuiStateFocus);
        else if (happening == kPickRelease)
        {
            // The drag already set the value and reported it as Input, so the release only adds
            // the closing Change event.
            m_ControlEvent.SetIndex(kEventChange);
            if (self.IsAlive())
                m_ControlEvent.SetIndex(0);
        }
    }
    else if (*name == u"Bar")
    {
        auto* bar = dynamic_cast<CTxLayout*>(sender.As<CNode>());
        if (happening == kPickClick && bar != nullptr)
        {
            m_GuiState.SetIndex(GuiStateFocus);
            // `bar` is a bare pointer taken from the sender, so the sender has to outlive the
            // focus change as well as the control.
            if (!self.IsAlive() || !sender.IsAlive())
                return;
            const F32X3 scale = bar->ScaleGlobalProperty().Get();
            const F32X2 uv = bar->PickUvProperty().Get();
            // A bar taller than wide counts as vertical. PickUv runs from 0 at the top to 1 at the
            // bottom, so it is turned round to make the top the high end: uv.y 0.25 gives 0.75.
            // The fraction is the value itself, which SetValue then limits to the range.
            SetValue(scale.y > scale.x ? 1.0f - uv.y : uv.x, true);
        }
    }
    else if (*name == u"Main")
        m_ControlState.SetIndex(StatusOf(event));
}

void CUiSlider::OnDrag(const CHandle&, const CHandle& link)
{
    if (IsInactive() || !GetReady())
        return;
    auto* property = link.As<CProperty>();
    auto* drag = property != nullptr ? dynamic_cast<CComponentDrag*>(property->GetOwnerNode()) : nullptr;
    // A drag without an axis would read as 0 and pull the slider there, so it is left out.
    if (drag == nullptr || drag->DragProperty().GetIndex() == kDragNone)
        return;
    SetValue(DragAxisValue(drag), true);
}

// Takes the bound source's number into the control. Nothing is taken while the control is
// disabled; OnPropertyChanged catches up when it is enabled again.
void CUiSlider::OnValueChanged()
{
    if (IsDisabledGlobally())
        return;
    float value = 0.0f;
    if (ReadBound(&value, ValueTypeF32))
        SetValue(value, false);
}

void CUiSlider::OnPropertyChanged(CProperty* property)
{
    const CHandle self(GetHandle());
    if (property == &m_Value)
    {
        // With a bound source, that source decides and Value only mirrors it, so a change of Value
        // starts nothing.
        if (!HasBoundValue())
            SetValue(m_Value.Get(), false);
        return;
    }
    if (property == &m_ControlEvent)
    {
        const uint32_t event = m_ControlEvent.GetStoredIndex();
        if (event == kEventInput || event == kEventChange)
            FireEvent();
        return;
    }
    if (property == &m_Range)
    {
        // RangeSize is derived here and nowhere else in the slider: a range of 0.25 to 0.75 gives
        // 0.5. The value is then fitted into the new limits.
        const F32X2 range = m_Range.Get();
        m_RangeSize.Set(range.y - range.x);
        if (self.IsAlive())
            Reapply();
        return;
    }
    if (property == &m_Discrete)
    {
        Reapply();
        return;
    }
    if (property == &m_ReadyProperty)
    {
        // The base class handles readiness first; the value is applied only once the flag is set.
        CGuiControl::OnPropertyChanged(property);
        if (self.IsAlive() && m_ReadyProperty.GetStored() != 0)
            Reapply();
        return;
    }
    // Only the step out of the disabled state counts. Changes of the source were ignored until
    // now, so it is read before the base class spreads the new state.
    if (property == &m_StateGlobalProperty && GetPreviousStateGlobal() == kStateDisabled &&
        m_StateGlobalProperty.GetStoredIndex() != kStateDisabled)
    {
        OnValueChanged();
        if (self.IsAlive())
            CGuiControl::OnPropertyChanged(property);
        return;
    }
    CGuiControl::OnPropertyChanged(property);
}

// ---- Ui:Range -----------------------------------------------------------------------------------

CUiRange::CUiRange(const char16_t* name)
    : CGuiControl(name), m_ControlState(u"ControlState", 0, kControlStateOptions, PropertyFlagCopied),
      m_ControlEvent(u"ControlEvent", 0, kValueEventOptions, PropertyFlagCopied),
      m_Value(u"Value", 0.0f, 1.0f, F32X2{0.0f, 1.0f}, PropertyFlagAcceptsValues),
      m_ValueSize(u"ValueSize", 0.0f, 1.0f, 1.0f, PropertyFlagCopied),
      m_Range(u"Range", 0.0f, 1.0f, F32X2{0.0f, 1.0f}, kSavedFlags),
      m_RangeSize(u"RangeSize", 0.0f, 1.0f, 1.0f, PropertyFlagCopied),
      m_Discrete(u"Discrete", 0.0f, FLT_MAX, 0.0f, kSavedFlags)
{
    AddProperties({&m_ControlState, &m_ControlEvent, &m_Value, &m_ValueSize, &m_Range, &m_RangeSize, &m_Discrete});
}

CUiRange::~CUiRange()
{
    RemovePropertiesDownTo(&m_ControlState);
}

// The slider's SetValue for a pair, with the same order of steps. The early test compares both
// numbers exactly, without the slider's tolerance.
void CUiRange::SetValues(F32X2 pair, bool fromInput)
{
    if (!std::isfinite(pair.x) || !std::isfinite(pair.y))
        return;
    if (pair.x == m_Current.x && pair.y == m_Current.y)
        return;
    const CHandle self(GetHandle());
    // A crossed pair is closed up by raising the upper number: (0.7, 0.3) becomes (0.7, 0.7).
    // Limiting and snapping treat both ends alike and keep this order.
    if (pair.x > pair.y)
        pair.y = pair.x;
    const F32X2 range = m_Range.Get();
    pair.x = Limit(pair.x, range);
    pair.y = Limit(pair.y, range);
    const float steps = m_Discrete.Get();
    if (steps > 0.0f)
    {
        pair.x = Snap(pair.x, steps);
        pair.y = Snap(pair.y, steps);
    }
    m_Current = pair;
    MoveDrag(HandleDrag(this, u"Handle0"), pair.x);
    if (self.IsAlive())
        MoveDrag(HandleDrag(this, u"Handle1"), pair.y);
    if (!self.IsAlive())
        return;
    const F32X2 value = m_Value.Get();
    if (value.x != pair.x || value.y != pair.y)
        m_Value.Set(pair);
    if (!self.IsAlive())
        return;
    if (HasBoundValue())
    {
        F32X2 bound{};
        if (!ReadBound(&bound, ValueTypeF32X2) || bound.x != pair.x || bound.y != pair.y)
            WriteBound(&pair, ValueTypeF32X2);
        if (!self.IsAlive())
            return;
    }
    // Read back instead of taken from `pair`, because handlers that ran above may have changed
    // Value.
    const F32X2 now = m_Value.Get();
    m_ValueSize.Set(now.y - now.x);
    if (!self.IsAlive())
        return;
    m_ControlEvent.SetIndex(fromInput ? kEventInput : kEventChange);
    if (self.IsAlive())
        m_ControlEvent.SetIndex(0);
}

void CUiRange::OnPick(const CHandle& sender, const CHandle& link)
{
    const std::u16string* name = NameOf(sender);
    if (IsInactive() || name == nullptr)
        return;
    const CHandle self(GetHandle());
    CPropertyEnumeration* event = PickEventOf(link);
    const uint32_t happening = event != nullptr ? event->GetIndex() : 0;
    if (*name == u"Handle0" || *name == u"Handle1")
    {
        if (happening == kPickPress)
            m_GuiState.SetIndex(GuiStateFocus);
        else if (happening == kPickRelease)
        {
            m_ControlEvent.SetIndex(kEventChange);
            if (self.IsAlive())
                m_ControlEvent.SetIndex(0);
        }
    }
    else if (*name == u"Bar")
    {
        // A click on the bar only takes focus; unlike the slider, it moves neither handle.
        if (happening == kPickClick)
            m_GuiState.SetIndex(GuiStateFocus);
    }
    else if (*name == u"Main")
        m_ControlState.SetIndex(StatusOf(event));
}

void CUiRange::OnDrag(const CHandle&, const CHandle& link)
{
    if (IsInactive())
        return;
    auto* property = link.As<CProperty>();
    auto* drag = property != nullptr ? dynamic_cast<CComponentDrag*>(property->GetOwnerNode()) : nullptr;
    if (drag == nullptr)
        return;
    const float a = DragAxisValue(drag);
    CNode* handle = drag->GetParent();
    if (handle == nullptr)
        return;
    // A handle dragged past the other one pushes it along. From (0.2, 0.5), Handle0 at 0.6 gives
    // (0.6, 0.6), and Handle1 at 0.1 gives (0.1, 0.1).
    if (handle->GetNameText() == u"Handle0")
        SetValues(F32X2{a, std::max(m_Current.y, a)}, true);
    else if (handle->GetNameText() == u"Handle1")
        SetValues(F32X2{std::min(m_Current.x, a), a}, true);
}

void CUiRange::OnValueChanged()
{
    F32X2 value{};
    if (ReadBound(&value, ValueTypeF32X2))
        SetValues(value, false);
}

void CUiRange::OnPropertyChanged(CProperty* property)
{
    const CHandle self(GetHandle());
    if (property == &m_Value)
    {
        if (!HasBoundValue())
            SetValues(m_Value.Get(), false);
        return;
    }
    if (property == &m_ControlEvent)
    {
        const uint32_t event = m_ControlEvent.GetStoredIndex();
        if (event == kEventInput || event == kEventChange)
            FireEvent();
        return;
    }
    if (property == &m_Range)
    {
        m_Current = F32X2{};
        SetValues(m_Value.Get(), false);
        if (!self.IsAlive())
            return;
        const F32X2 range = m_Range.Get();
        m_RangeSize.Set(range.y - range.x);
        return;
    }
    if (property == &m_ReadyProperty && m_ReadyProperty.GetStored() != 0)
    {
        m_Current = F32X2{};
        SetValues(m_Value.Get(), false);
        if (self.IsAlive())
            CGuiControl::OnPropertyChanged(property);
        return;
    }
    CGuiControl::OnPropertyChanged(property);
}

// ---- Ui:Bar -------------------------------------------------------------------------------------

CUiBar::CUiBar(const char16_t* name)
    : CGuiControl(name), m_Value(u"Value", 0.0f, 1.0f, F32X2{0.0f, 1.0f}, PropertyFlagAcceptsValues),
      m_ValueSize(u"ValueSize", 0.0f, 1.0f, 1.0f, PropertyFlagCopied),
      m_Range(u"Range", 0.0f, 1.0f, F32X2{0.0f, 1.0f}, PropertyFlagCopied),
      m_RangeSize(u"RangeSize", 0.0f, 1.0f, 1.0f, PropertyFlagCopied),
      m_Discrete(u"Discrete", 0.0f, FLT_MAX, 0.0f, kSavedFlags)
{
    AddProperties({&m_Value, &m_ValueSize, &m_Range, &m_RangeSize, &m_Discrete});
}

CUiBar::~CUiBar()
{
    RemovePropertiesDownTo(&m_Value);
}

// The bar only shows a value: it snaps the bound pair and stores it in Value, without limiting it
// to Range or writing to the source. With 4 steps, (0.25, 0.3) becomes (0.25, 0.5).
void CUiBar::OnValueChanged()
{
    F32X2 value{};
    if (!ReadBound(&value, ValueTypeF32X2))
        return;
    const float steps = m_Discrete.Get();
    if (steps > 0.0f)
    {
        value.x = SnapUp(value.x * steps) * (1.0f / steps);
        value.y = SnapUp(value.y * steps) * (1.0f / steps);
    }
    // An unchanged pair is not set again, which spares the listeners a notification.
    const F32X2 now = m_Value.Get();
    if (now.x != value.x || now.y != value.y)
        m_Value.Set(value);
}

void CUiBar::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Range)
    {
        const F32X2 range = m_Range.Get();
        m_RangeSize.Set(range.y - range.x);
        return;
    }
    CGuiControl::OnPropertyChanged(property);
}
