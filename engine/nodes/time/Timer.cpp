#include "engine/nodes/time/Timer.h"

#include "engine/core/Convert.h"
#include "engine/core/TypePasses.h"
#include "engine/nodes/animation/Animator.h"
#include "engine/nodes/time/Time.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

const char16_t* const g_TimerDirectionOptions[3] = {u"Forward", u"Backward", nullptr};

namespace
{
/// The timer whose update began last; a timer that dies clears it, so it names a live timer or
/// none. Main thread only, as the passes are.
CTimer* g_LastUpdatedTimer = nullptr;

constexpr uint32_t kTimerSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

// A length that a run can be measured against: NaN and negative lengths (from a node file or a
// link) count as 0, so that no update divides by them or wraps forever.
float UsableDuration(float duration)
{
    return duration > 0.0f ? duration : 0.0f;
}
} // namespace

// ---- CTimer -------------------------------------------------------------------------------------

CTimer::CTimer(const char16_t* name)
    : CNode(name), m_ValueProperty(u"Value", 0.0f, 1.0f, 0.0f, kTimerSavedFlags),
      m_SecondProperty(u"Second", 0.0f, FLT_MAX, 0.0f, PropertyFlagCopied | PropertyFlagDirty),
      m_DurationProperty(u"Duration", 0.0f, FLT_MAX, 0.0f, kTimerSavedFlags),
      m_DirectionProperty(u"Direction", kTimerForward, g_TimerDirectionOptions, 0),
      m_DownrateProperty(u"Downrate", 1u, UINT32_MAX, 1u, kTimerSavedFlags), m_TimeProperty(this)
{
    // A timer waits to be enabled; Disabled is its default, so node files store only the exception.
    // Set before the members join, so that nothing is announced for them yet.
    SetState(kStateDisabled);
    m_StateProperty.ResetChangeStamp();
    AddProperties({&m_TimeProperty, &m_ValueProperty, &m_SecondProperty, &m_DurationProperty, &m_DirectionProperty,
                   &m_DownrateProperty});
}

CTimer::~CTimer()
{
    if (g_LastUpdatedTimer == this)
        g_LastUpdatedTimer = nullptr;
    RemovePropertiesDownTo(&m_TimeProperty);
}

void CTimer::PrefetchNextUpdate()
{
    CTimer* previous = g_LastUpdatedTimer != this ? g_LastUpdatedTimer : nullptr;
    g_LastUpdatedTimer = this;
    // Unless the timer before asked for this one's chain, it is asked for now.
    if (previous == nullptr || previous->m_NextUpdated.Block() != GetHandleBlock())
    {
        if (previous != nullptr)
            previous->m_NextUpdated = GetHandle();
        PrefetchUpdateTail();
        PrefetchChildEvaluation();
    }
    CTimer* next = m_NextUpdated.As<CTimer>();
    if (next == nullptr || next == this)
        return;
    next->PrefetchUpdateTail();
    next->PrefetchChildEvaluation();
}

bool CTimer::DownrateTick()
{
    ++m_DownrateCounter;
    if (m_DownrateCounter < m_DownrateProperty.GetStored())
        return false;
    m_DownrateCounter = 0;
    return true;
}

double CTimer::GetTimeDelta()
{
    m_TimeProperty.Pull();
    // The class is learnt once per factory rather than asked of every timer every frame; the
    // timer remembers the class of its time node, as most timers share one time node.
    if (CNode* node = m_TimeProperty.GetTargetNode().As<CNode>())
    {
        const std::type_info* type = &typeid(*node);
        CTime* time = type == m_TimeClass ? static_cast<CTime*>(node) : PassNodeAs<CTime>(node);
        if (time != nullptr)
        {
            m_TimeClass = type;
            return time->GetDelta();
        }
    }
    return 0.0;
}

bool CTimer::IsPlainTimer() const
{
    // Exact classes only: a class derived from one of them may have replaced the callbacks. The
    // loop, updated far more often, is asked first.
    const std::type_info* type = &typeid(*this);
    if (type == &typeid(CTimerLoop))
        return true;
    return type == &typeid(CTimerOnce);
}

// Flattened: a new position runs the whole `Value` rule (Second, the touch, the push to the
// cursors) in one body, without a call and its register saves per step.
[[gnu::flatten]] bool CTimer::SetValue(float value)
{
    const CAliveWatch self(this);
    if (m_ValueProperty.GetOwnerNode() == this && IsPlainTimer())
    {
        // Set, with the rule OnPropertyChanged applies to `Value` run directly.
        m_ValueProperty.ClearFlags(PropertyFlagDirty);
        m_ValueProperty.GetStored() = value;
        m_ValueProperty.NotifyFixedShapeChangedToOwner(self, [this, &self]() { OnValueChanged(self, true); });
    }
    else
    {
        m_ValueProperty.Set(value);
    }
    return self.IsAlive();
}

float CTimer::ReadSecond()
{
    // What PullProperty below stores, with the flags a pull leaves; any other state (a pull under
    // way, `Second` taken out of the node) takes the ordinary read.
    constexpr uint32_t kPullFlags = PropertyFlagDirty | PropertyFlagPulling;
    if ((m_SecondProperty.GetFlags() & kPullFlags) != PropertyFlagDirty || m_SecondProperty.GetOwnerNode() != this)
        return m_SecondProperty.Get();
    float& second = m_SecondProperty.GetStored();
    second = m_ValueProperty.GetStored() * m_DurationProperty.GetStored();
    m_SecondProperty.ClearFlags(PropertyFlagDirty | PropertyFlagChangePending);
    return second;
}

CAnimator* CTimer::AsCursorChild(CNode* child)
{
    // Most timers of a frame drive animators of one class: that one is known without asking.
    const std::type_info* type = &typeid(*child);
    if (type == m_CursorAnimatorClass)
        return static_cast<CAnimator*>(child);
    CAnimator* animator = AsCursorAnimator(child);
    if (animator != nullptr)
        m_CursorAnimatorClass = type;
    return animator;
}

void CTimer::PrefetchChildEvaluation()
{
    const std::vector<CHandle>& children = GetChildren();
    if (children.empty())
        return;
    if (CNode* child = children.front().As<CNode>())
        if (CAnimator* animator = AsCursorChild(child))
            animator->PrefetchEvaluation();
}

void CTimer::PushToCursors(const CAliveWatch& self)
{
    // The steps and checks of PushToNodes, which a new position goes through on every update.
    const std::vector<CHandle>& nodes = GetChildren();
    if (nodes.empty())
        return;
    m_ValueProperty.Pull();
    const uint32_t type = m_ValueProperty.GetType();
    // A child's reaction may change the list, or destroy this node and `Value` with it: the list
    // is read by index, and the push stops once the node, and so its member `Value`, is gone,
    // before the list, which died with it, is read again.
    for (size_t i = 0; self.IsAlive() && i < nodes.size(); ++i)
    {
        CNode* target = nodes[i].As<CNode>();
        if (target == nullptr)
            continue;
        CAnimator* animator = AsCursorChild(target);
        if (animator != nullptr && animator->CursorProperty().GetOwnerNode() == target)
        {
            // An animator's cursor is an F32 like `Value`: the same steps without asking its class.
            CPropertyF32& cursor = animator->CursorProperty();
            if ((cursor.GetFlags() & PropertyFlagAcceptsValues) == 0)
                continue;
            cursor.Pull();
            if (self.IsAlive() && ConvertValueFast(&cursor.GetStored(), type, &m_ValueProperty.GetStored(), type))
                animator->NotifyCursorChanged();
            continue;
        }
        CProperty* property = FindCursorProperty(target);
        if (property == nullptr || property == &m_ValueProperty || property->GetType() != type ||
            (property->GetFlags() & PropertyFlagAcceptsValues) == 0)
            continue;
        property->Pull();
        void* destination = property->GetValuePointer();
        const void* source = self.IsAlive() ? m_ValueProperty.GetValuePointer() : nullptr;
        if (destination != nullptr && source != nullptr && ConvertValue(destination, type, source, type))
            property->NotifyChanged();
    }
}

void CTimer::PullProperty(CProperty* property)
{
    if (property != &m_SecondProperty)
        return;
    // Stored while pulling, so neither this node nor the listeners hear of it again.
    m_SecondProperty.Set(m_ValueProperty.Get() * m_DurationProperty.Get());
}

void CTimer::OnValueChanged(const CAliveWatch& self, bool plain)
{
    // Values written from outside (links, node files, the console) are kept within the run.
    float& value = m_ValueProperty.GetStored();
    value = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    if (m_AtEnd)
        return;
    // The node base's OnPropertyDirty, which the plain timers keep, does nothing for `Second`.
    if (plain && m_SecondProperty.GetOwnerNode() == this)
        m_SecondProperty.SetDirtyUnheardByOwner();
    else
        m_SecondProperty.SetDirty(true);
    Touch();
    if (!self.IsAlive())
        return;
    PushToCursors(self);
}

void CTimer::OnPropertyChanged(CProperty* property)
{
    if (property == &m_ValueProperty)
    {
        const CAliveWatch self(this);
        OnValueChanged(self, IsPlainTimer());
        return;
    }
    if (property == &m_SecondProperty)
    {
        const float duration = UsableDuration(m_DurationProperty.Get());
        SetValue(duration != 0.0f ? m_SecondProperty.GetStored() / duration : 0.0f);
        return;
    }
    if (property == &m_StateGlobalProperty)
    {
        const CAliveWatch self(this);
        switch (GetPreviousStateGlobal())
        {
        case kStateDisabled:
            // Leaving Disabled starts a new run; time and ticks left over from the last run do
            // not belong to it.
            m_AtEnd = false;
            m_AccumulatedTime = 0.0;
            m_DownrateCounter = 0;
            SetValue(IsForward() ? 0.0f : 1.0f);
            break;
        case kStateEnabled:
            // Stopping or pausing: the children hear the position they stop at once more.
            m_ValueProperty.NotifyChanged();
            break;
        default:
            break;
        }
        if (!self.IsAlive())
            return;
        CNode::OnPropertyChanged(property);
        return;
    }
    if (property == &m_DirectionProperty)
    {
        m_AtEnd = false;
        return;
    }
    if (property == &m_DurationProperty)
    {
        // The editors' limits of `Second` are fixed at construction (the property layer has no
        // setter for them); the value itself is kept within the new length.
        const float duration = UsableDuration(m_DurationProperty.GetStored());
        m_SecondProperty.Set(std::clamp(m_ValueProperty.Get() * duration, 0.0f, duration));
        return;
    }
    CNode::OnPropertyChanged(property);
}

// ---- CTimerOnce ---------------------------------------------------------------------------------

CTimerOnce::CTimerOnce(const char16_t* name)
    : CTimer(name), m_EndProperty(u"End", kStateDisabled, g_NodeStateOptions, kTimerSavedFlags)
{
    AddProperty(&m_EndProperty);
}

CTimerOnce::~CTimerOnce()
{
    RemovePropertiesDownTo(&m_EndProperty);
}

void CTimerOnce::Update()
{
    PrefetchNextUpdate();
    // The pass never calls Disabled timers; a Paused one keeps its place.
    if (m_StateGlobalProperty.GetIndex() != kStateEnabled)
        return;
    const bool forward = IsForward();
    const float end = forward ? 1.0f : 0.0f;
    if (m_ValueProperty.Get() == end)
    {
        m_AtEnd = true;
        return;
    }
    m_AtEnd = false;
    const float duration = UsableDuration(m_DurationProperty.GetStored());
    const float second = ReadSecond();
    if (duration == 0.0f)
    {
        if (!SetValue(end))
            return;
    }
    else
    {
        m_AccumulatedTime += GetTimeDelta();
        if (m_AccumulatedTime == 0.0)
            return;
        if (!DownrateTick())
            return;
        const float t = static_cast<float>(m_AccumulatedTime);
        const float x = forward ? std::min(second + t, duration) : std::max(second - t, 0.0f);
        m_AccumulatedTime = 0.0;
        if (!SetValue(std::clamp(x / duration, 0.0f, 1.0f)))
            return;
    }
    if (m_ValueProperty.Get() == end)
    {
        m_AtEnd = true;
        const uint32_t endState = m_EndProperty.GetIndex();
        if (GetStateIndex() != endState)
            SetState(endState);
    }
    else
        m_AtEnd = false;
}

// ---- CTimerLoop ---------------------------------------------------------------------------------

CTimerLoop::CTimerLoop(const char16_t* name) : CTimer(name) {}

CTimerLoop::~CTimerLoop() = default;

void CTimerLoop::Update()
{
    PrefetchNextUpdate();
    if (m_StateGlobalProperty.GetIndex() != kStateEnabled)
        return;
    const float duration = UsableDuration(m_DurationProperty.GetStored());
    if (duration == 0.0f)
        return;
    const double dt = GetTimeDelta();
    if (dt == 0.0)
        return;
    float second = ReadSecond();
    m_AccumulatedTime += dt;
    if (!DownrateTick())
        return;
    const float t = static_cast<float>(m_AccumulatedTime);
    const bool forward = IsForward();
    // Each wrap shows the children the end of the run and the start of the next one.
    const float first = forward ? 1.0f : 0.0f;
    const float next = forward ? 0.0f : 1.0f;
    second = forward ? second + t : second - t;
    uint32_t shown = 0;
    while ((forward ? second > duration : second < 0.0f) && shown < kMaxShownWraps)
    {
        second = forward ? second - duration : second + duration;
        ++shown;
        if (!SetValue(first) || !SetValue(next))
            return;
    }
    if (forward ? second > duration : second < 0.0f)
    {
        // Past the wraps shown: the rest at once. Forward positions lie in (0, D], backward ones
        // in [0, D), as the wrap-by-wrap loop leaves them.
        second = std::fmod(second, duration);
        if (forward && second <= 0.0f)
            second += duration;
        if (!forward && second < 0.0f)
            second += duration;
        if (!std::isfinite(second))
            second = 0.0f;
    }
    m_AccumulatedTime = 0.0;
    SetValue(second / duration);
}

// ---- Factories ----------------------------------------------------------------------------------

namespace
{
template <class TTimer>
CNode* MakeTimerDeafToTime(const char16_t* name)
{
    auto* timer = new TTimer(name);
    timer->TimeProperty().SetMessageMask(0);
    return timer;
}
} // namespace

CNode* CreateTimerOnceNode(const char16_t* name)
{
    return MakeTimerDeafToTime<CTimerOnce>(name);
}

CNode* CreateTimerLoopNode(const char16_t* name)
{
    return MakeTimerDeafToTime<CTimerLoop>(name);
}
