/*
 * Maps a driver's 0 to 1 position onto a segment and keeps the node enabled only while that
 * position lies inside it and the driver is not Disabled. A touch from the driver writes `Cursor`,
 * whose change runs Evaluate. Evaluate sets `Value` and then `State`, and the change of `Value`
 * touches the node and hands the new position to the children's `Cursor`, so nested timelines
 * follow in turn. Setting a property can run code that destroys the node, so a handle taken
 * beforehand is checked before members are used again.
 */
#include "engine/nodes/time/Timeline.h"

#include "engine/core/Convert.h"

#include <cfloat>

namespace
{
constexpr uint32_t kTimelineSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// The driver's state changes and touches (each touch of a timer is a new `Value`).
constexpr uint32_t kDriverMessages = kMessageStateGlobal | kMessageTouched;

// Reads a driver property as a float: F32 as it is, other types through their conversion to F32
// when there is one. False when the value cannot be read as a number.
bool ReadAsF32(CProperty* property, float& out)
{
    if (property == nullptr)
        return false;
    const void* value = property->GetValue();
    const uint32_t type = property->GetType();
    if (type == ValueTypeF32)
    {
        out = *static_cast<const float*>(value);
        return true;
    }
    // Converted into a local, so a failed conversion leaves the caller's value as it was.
    float converted = 0.0f;
    if (!ConvertValue(&converted, ValueTypeF32, value, type))
        return false;
    out = converted;
    return true;
}
} // namespace

CTimeline::CTimeline(const char16_t* name)
    : CNode(name), m_ParentProperty(u"Parent", u"../", nullptr, kTimelineSavedFlags, kDriverMessages),
      m_RangeProperty(u"Range", 0.0f, 1.0f, F32X2{0.0f, 1.0f}, kTimelineSavedFlags),
      m_DurationProperty(u"Duration", 0.0f, FLT_MAX, 0.0f, PropertyFlagCopied | PropertyFlagDirty),
      m_CursorProperty(u"Cursor", 0.0f, 1.0f, 0.0f, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_ValueProperty(u"Value", 0.0f, 1.0f, 0.0f, kTimelineSavedFlags),
      m_LoopProperty(u"Loop", 0.0f, FLT_MAX, 1.0f, kTimelineSavedFlags)
{
    AddProperties({&m_ParentProperty, &m_RangeProperty, &m_DurationProperty, &m_CursorProperty, &m_ValueProperty,
                   &m_LoopProperty});
}

CTimeline::~CTimeline()
{
    // `Parent` must stay the first property added in the constructor, because the removal is told
    // to stop there.
    RemovePropertiesDownTo(&m_ParentProperty);
}

CNode* CTimeline::GetDriver()
{
    m_ParentProperty.Pull();
    if (CNode* driver = m_ParentProperty.GetTargetNode().As<CNode>())
        return driver;
    return GetParent();
}

uint32_t CTimeline::GetDriverState()
{
    CNode* parent = GetParent();
    if (parent != nullptr && parent->GetStateGlobalIndex() == kStateDisabled)
        return kStateDisabled;
    m_ParentProperty.Pull();
    if (CNode* driver = m_ParentProperty.GetTargetNode().As<CNode>())
        return driver->GetStateGlobalIndex();
    if (parent != nullptr)
        return parent->GetStateGlobalIndex();
    return kStateEnabled;
}

void CTimeline::Evaluate()
{
    const CHandle self(GetHandle());
    m_DurationProperty.SetDirty(true);
    if (!self.IsAlive())
        return;
    const float c = m_CursorProperty.Get();
    const F32X2 range = m_RangeProperty.Get();
    const float a = range.x;
    const float b = range.y;
    const bool active = GetDriverState() != kStateDisabled;

    // A cursor that jumped over the whole segment from below still lets the subtree see the
    // segment begin before it ends.
    if (a > m_PreviousCursor && b < c && active)
    {
        // With `Range` (0.25, 0.75) and a cursor going from 0.1 to 0.9, the children get 0 and the
        // node is enabled here; the code below then sets 1 and disables it.
        m_ValueProperty.Set(0.0f);
        if (!self.IsAlive())
            return;
        SetState(kStateEnabled);
        if (!self.IsAlive())
            return;
    }
    // The -1 lies below a start of 0, so a segment (0, 0.2) still counts as jumped over when the
    // first active cursor is 0.5.
    m_PreviousCursor = active ? c : -1.0f;

    float v = 0.0f;
    bool on = active;
    // The start is tested first, so an empty segment (a == b) gives 0 there and never reaches the
    // division, which needs a < c < b. `Range` (0.25, 0.75) maps 0.375 to 0.125 / 0.5 = 0.25.
    if (c == a)
        v = 0.0f;
    else if (c == b)
        v = 1.0f;
    else if (c < a)
        on = false;
    else if (c > b)
    {
        v = 1.0f;
        on = false;
    }
    else if (a < c && c < b)
        v = (c - a) / (b - a);
    else
        on = false; // a NaN cursor or range lies in no segment
    // Set before the state, so the children receive the closing 0 or 1 before the node is
    // disabled.
    m_ValueProperty.Set(v);
    if (!self.IsAlive())
        return;
    SetState(on ? kStateEnabled : kStateDisabled);
}

void CTimeline::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() != &m_ParentProperty)
    {
        CNode::HandleMessage(message, sender, link);
        return;
    }
    if (message == kMessageTouched)
    {
        CNode* driver = sender.As<CNode>();
        if (driver == nullptr)
            return;
        float value = 0.0f;
        if (ReadAsF32(driver->GetProperty(u"Value").As<CProperty>(), value))
            m_CursorProperty.Set(value);
    }
    else if (message == kMessageStateGlobal)
        Evaluate();
}

void CTimeline::PullProperty(CProperty* property)
{
    if (property != &m_DurationProperty)
        return;
    // A `Range` of (0.25, 0.75) on a driver of 8 seconds gives 4; without a readable driver length
    // the result is 0.
    const F32X2 range = m_RangeProperty.Get();
    float driverDuration = 0.0f;
    if (CNode* driver = GetDriver())
        if (!ReadAsF32(driver->GetProperty(u"Duration").As<CProperty>(), driverDuration))
            driverDuration = 0.0f;
    m_DurationProperty.Set((range.y - range.x) * driverDuration);
}

void CTimeline::OnPropertyChanged(CProperty* property)
{
    if (property == &m_CursorProperty)
    {
        if (GetDriverState() != kStateDisabled)
        {
            Evaluate();
            return;
        }
        // An inactive timeline is not evaluated, but the driver that moved may have a new length.
        m_DurationProperty.SetDirty(true);
        return;
    }
    if (property == &m_ValueProperty)
    {
        const CHandle self(GetHandle());
        Touch();
        if (!self.IsAlive())
            return;
        m_ValueProperty.PushToNodes(GetChildren(), u"Cursor");
        return;
    }
    if (property == &m_RangeProperty)
    {
        // The cursor has not moved, but announcing it again takes the branch above and evaluates
        // it against the new segment.
        m_CursorProperty.NotifyChanged();
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CTimeline::OnPropertyDirty(CProperty* property)
{
    if (property == &m_StateGlobalProperty)
    {
        const CHandle self(GetHandle());
        Evaluate();
        if (!self.IsAlive())
            return;
    }
    CNode::OnPropertyDirty(property);
}
