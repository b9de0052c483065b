#include "engine/nodes/animation/Animator.h"

#include "engine/core/CastCache.h"
#include "engine/core/Convert.h"
#include "engine/core/Log.h"
#include "engine/core/PropertyLink.h"
#include "engine/nodes/animation/AnimatorShared.h"
#include "engine/nodes/animation/Easing.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/nodes/transform/TxMath.h"
#include "engine/nodes/value/ValueNode.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <utility>
#include <vector>

const char16_t* const g_InterpolationOptions[4] = {u"None", u"Linear", u"Spline", nullptr};

namespace
{
constexpr float kFloatEpsilon = 1.1920929e-7f;

template <class TValue>
TValue MakeValue()
{
    if constexpr (std::is_same_v<TValue, CPropertyString>)
        return TValue(u"Value", nullptr, PropertyFlagCopied);
    else if constexpr (std::is_same_v<TValue, CPropertyU32>)
        return TValue(u"Value", 0u, UINT32_MAX, 0u, PropertyFlagCopied);
    else if constexpr (std::is_same_v<TValue, CPropertyS32>)
        return TValue(u"Value", -2147483647, 2147483647, 0, PropertyFlagCopied);
    else if constexpr (std::is_same_v<TValue, CPropertyF32>)
        return TValue(u"Value", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied);
    else
        return TValue(u"Value", -FLT_MAX, FLT_MAX, {}, PropertyFlagCopied);
}

// The integer blends: k_i + round((k_j - k_i) x fraction), the difference taken in double from
// the two values and rounded half away from zero. The sum wraps in 32 bits.
int64_t RoundedStep(double a, double b, float fraction)
{
    const double step = std::round((b - a) * static_cast<double>(fraction));
    // NaN fractions and steps beyond any 32-bit distance cannot come from keys within range; they
    // are kept finite so that the conversion below stays defined.
    if (std::isnan(step))
        return 0;
    return static_cast<int64_t>(std::clamp(step, -4294967296.0, 4294967296.0));
}

// Truncation toward zero of a spline result, kept inside int64 so that the cast is defined.
int64_t TruncateToS64(float value)
{
    if (std::isnan(value))
        return 0;
    const double d = std::clamp(static_cast<double>(value), -9.2233720368547748e18, 9.2233720368547748e18);
    if (d >= 9.2233720368547748e18)
        return INT64_MAX;
    return static_cast<int64_t>(d);
}

// The linear blends of the float animators, shared by EvaluateLinear and EvaluatePlain.
float LinearBlend(float a, float b, float fraction)
{
    return Lerp(a, b, fraction);
}

F32X2 LinearBlend(const F32X2& a, const F32X2& b, float fraction)
{
    return F32X2{Lerp(a.x, b.x, fraction), Lerp(a.y, b.y, fraction)};
}

F32X3 LinearBlend(const F32X3& a, const F32X3& b, float fraction)
{
    return F32X3{Lerp(a.x, b.x, fraction), Lerp(a.y, b.y, fraction), Lerp(a.z, b.z, fraction)};
}

float CatmullRom(float p0, float p1, float p2, float p3, float t)
{
    float out = 0.0f;
    EvalCatmullRom(p0, p1, p2, p3, t, &out);
    return out;
}
} // namespace

// ---- FindKeyPair --------------------------------------------------------------------------------

namespace
{
// The body of FindKeyPair, which every evaluation runs: inline into the animator's key search
// rather than called.
inline void FindKeyPairInline(uint64_t& i, uint64_t& j, float& fraction, const std::vector<float>& times, float c,
                              uint64_t count, bool step)
{
    const uint64_t m = times.size();
    if (m == 0)
    {
        // Uniform keys over 0 to 1.
        const float x = c * static_cast<float>(count - 1);
        const float lo = std::trunc(x);
        const float hi = x == lo ? lo : (x > 0.0f ? lo + 1.0f : lo - 1.0f);
        fraction = lo == hi ? 0.0f : (x - lo) / (hi - lo);
        i = static_cast<uint32_t>(static_cast<int64_t>(lo));
        j = static_cast<uint32_t>(static_cast<int64_t>(hi));
        return;
    }
    const uint64_t p = static_cast<uint64_t>(std::lower_bound(times.begin(), times.end(), c) - times.begin());
    if (step)
    {
        if (c < times[0] || p == m)
            i = m - 1;
        else
            i = times[p] == c ? p : p - 1;
        j = (i + 1) % m;
        fraction = 0.0f;
        return;
    }
    if (m == 1)
    {
        i = j = 0;
        fraction = 0.0f;
    }
    else if (p == m)
    {
        i = m - 1;
        j = 0;
        fraction = (c - times[m - 1]) / (times[0] + kFloatEpsilon);
    }
    else if (p == 0)
    {
        if (times[0] <= 0.0f)
        {
            i = j = 0;
            fraction = 0.0f;
        }
        else
        {
            i = m - 1;
            j = 0;
            fraction = c / times[0];
        }
    }
    else
    {
        i = p - 1;
        j = p;
        float span = times[p] - times[p - 1];
        if (span == 0.0f)
            span += kFloatEpsilon;
        fraction = (c - times[i]) / span;
    }
    if (i >= count || j >= count)
        i = j = count - 1;
}
} // namespace

bool FindKeyPair(uint64_t& i, uint64_t& j, float& fraction, const std::vector<float>& times, float c, uint64_t count,
                 bool step)
{
    FindKeyPairInline(i, j, fraction, times, c, count, step);
    return true;
}

// ---- FindCursorProperty -------------------------------------------------------------------------

namespace
{
const CName& CursorName()
{
    static const CName name(u"Cursor");
    return name;
}
} // namespace

CAnimator* AsCursorAnimator(CNode* node)
{
    // Main thread only, as pushes are.
    // Learnt per class: a class's constructors add its members in one order, before anything a
    // factory or a file adds, so whether the member comes first is the same for all its nodes.
    static CClassAnswers<bool> known;
    const std::type_info* type = &typeid(*node);
    if (const bool* memberFirst = known.Find(type))
        return *memberFirst ? static_cast<CAnimator*>(node) : nullptr;
    CAnimator* animator = dynamic_cast<CAnimator*>(node);
    if (animator == nullptr)
    {
        known.Add(type, false);
        return nullptr;
    }
    CProperty* member = &animator->CursorProperty();
    // A node whose member has been taken out of its list tells nothing about its class.
    if (member->GetOwnerNode() != node)
        return nullptr;
    const bool memberFirst = node->FindProperty(CursorName()).As<CProperty>() == member;
    known.Add(type, memberFirst);
    return memberFirst ? animator : nullptr;
}

CProperty* FindCursorProperty(CNode* node)
{
    if (CAnimator* animator = AsCursorAnimator(node))
        if (animator->CursorProperty().GetOwnerNode() == node)
            return &animator->CursorProperty();
    return node->FindProperty(CursorName()).As<CProperty>();
}

// ---- CAnimator ----------------------------------------------------------------------------------

CAnimator::CAnimator(const char16_t* name, const char16_t* requiredType)
    : CNode(name), m_CursorProperty(u"Cursor", -FLT_MAX, FLT_MAX, 0.0f, kPushFlags),
      m_AnimationProperty(u"Animation", u"", requiredType, kSavedFlags, kMessageTouched),
      m_InterpolationProperty(u"Interpolation", kInterpolationLinear, g_InterpolationOptions, kSavedFlags),
      m_TimingProperty(u"Timing", kSavedFlags),
      m_TimingModeProperty(u"TimingMode", kTimingLinear, g_TimingModeOptions, kSavedFlags),
      m_TimingFactorProperty(u"TimingFactor", -FLT_MAX, FLT_MAX, 1.0f, kSavedFlags),
      m_LinkProperty(u"Link", nullptr, 0, nullptr, kSavedFlags, 0), m_ContinuityProperty(u"Continuity", true, kSavedFlags),
      m_Timing0Property(u"Timing0", 0)
{
}

void CAnimator::RegisterProperties(CProperty* data, CProperty* value)
{
    // The result is computed, never stored or accepted from outside.
    if (value != nullptr)
        value->SetFlags(PropertyFlagCopied);
    // A null data or value is left out of the list.
    AddProperties({&m_CursorProperty, &m_AnimationProperty, &m_InterpolationProperty, &m_TimingProperty,
                   &m_TimingModeProperty, &m_TimingFactorProperty, &m_LinkProperty, data, value, &m_ContinuityProperty,
                   &m_Timing0Property});
}

CAnimator::~CAnimator()
{
    // Detached before the members go, so that nothing reaches them through the node any more.
    RemovePropertiesDownTo(&m_CursorProperty);
    m_OwnKeyValues = false;
    m_OwnKeyTimes = kOwnNone;
    m_KeyValues.Release();
    m_KeyTimes.Release();
}

void CAnimator::PrefetchEvaluation() const
{
    if (m_OwnKeyTimes != kOwnNone)
        __builtin_prefetch(const_cast<CAnimator*>(this)->GetKeyTimeSource()->GetStored().data());
    const std::vector<CPropertyLink>& links = m_LinkProperty.GetLinks();
    if (links.empty())
        return;
    // A push reads the link's element index, its target and its part, which lie together at its
    // start (up to the component index).
    const CPropertyLink& link = links.front();
    __builtin_prefetch(&link);
    __builtin_prefetch(link.GetHotBytesEnd());
    // Where the first link led last time: each is a dependent miss after the link itself, so they
    // are asked for together now. The addresses are only prefetched, never read through, and a
    // stale one costs a wasted fetch.
    for (const char* line : m_LinkTargetLines)
        if (line != nullptr)
            __builtin_prefetch(line);
}

void CAnimator::RememberLinkTarget(const CPropertyLink& link, CProperty* target)
{
    // A link mostly leads to the same property push after push.
    if (m_LinkTargetLines[1] == target->GetHotBytes() &&
        m_LinkTargetLines[0] == reinterpret_cast<const char*>(link.GetTargetProperty().Block()))
        return;
    const char* node = reinterpret_cast<const char*>(static_cast<const CNode*>(target->GetOwnerNode()));
    // Where any node keeps its child list, taken from this one (asking the target would settle it).
    const ptrdiff_t childrenOffset = reinterpret_cast<const char*>(&m_ChildSlots) -
                                     reinterpret_cast<const char*>(static_cast<const CNode*>(this));
    const char* children = node != nullptr ? node + childrenOffset : nullptr;
    const char* lines[kLinkTargetLines] = {reinterpret_cast<const char*>(link.GetTargetProperty().Block()),
                                           target->GetHotBytes(),
                                           target->GetHotBytesEnd(),
                                           node,
                                           node != nullptr ? node + 64 : nullptr,
                                           children};
    for (size_t i = 0; i < kLinkTargetLines; ++i)
        m_LinkTargetLines[i] = lines[i];
}

void CAnimator::EvaluateAndRemember(const CAliveWatch* plainSelf)
{
    // A plain F32 animator (the most evaluated by far), reached through its cursor rule, runs its
    // steps without the trip through the class; the rest take Evaluate as it stands.
    const bool evaluated = plainSelf != nullptr && &typeid(*this) == &typeid(CF32Animator)
                               ? static_cast<CF32Animator*>(this)->EvaluatePlain<CF32Animator>(*plainSelf)
                               : Evaluate();
    if (evaluated)
        m_LastCursor = m_CursorProperty.GetStored();
}

void CAnimator::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (message == kMessageTouched && !sender.IsNull() && sender == m_AnimationProperty.GetTargetNode())
    {
        if (sender.IsAlive())
        {
            const CAliveWatch self(this);
            BindKeyValues();
            BindKeyTimes();
            if (!IsDisabledGlobally())
                EvaluateAndRemember();
        }
        return;
    }
    CNode::HandleMessage(message, sender, link);
}

bool CAnimator::IsPlainAnimator() const
{
    // The plain class met last: most animators of a frame share one, which is then known at one
    // comparison. Main thread only, as pushes are.
    static const std::type_info* s_LastPlain = nullptr;
    const std::type_info* type = &typeid(*this);
    if (type == s_LastPlain)
        return true;
    // Exact classes only: a class derived from one of them may have replaced any of the steps.
    const bool plain = type == &typeid(CF32Animator) || type == &typeid(CF32x3Animator) ||
                       type == &typeid(CF32x2Animator) || type == &typeid(CU32Animator) ||
                       type == &typeid(CS32Animator) || type == &typeid(CStringAnimator);
    if (plain)
        s_LastPlain = type;
    return plain;
}

// Flattened: a pushed position runs the whole cursor rule (evaluation, the announcement of
// `Value`, the pushes to the links) in one body, without a call and its register saves per step.
// The cold steps it reaches are kept out of line (noinline below) so that the body stays small.
[[gnu::flatten]] void CAnimator::NotifyCursorChanged()
{
    if (m_CursorProperty.GetOwnerNode() == this && IsPlainAnimator())
    {
        const CAliveWatch self(this);
        m_CursorProperty.NotifyFixedShapeChangedToOwner(self, [this, &self]() { OnCursorChanged(&self); });
    }
    else
    {
        m_CursorProperty.NotifyChanged();
    }
}

void CAnimator::OnCursorChanged(const CAliveWatch* plainSelf)
{
    float& cursor = m_CursorProperty.GetStored();
    if (cursor > 0.0f && cursor <= kCursorSnap)
        cursor = 0.0f;
    // IsDisabledGlobally, read in place: every pushed position asks it.
    if (m_StateGlobalProperty.GetIndex() == kStateDisabled)
        return;
    if (cursor == m_LastCursor)
    {
        if (CProperty* value = GetValueProperty())
            value->NotifyChanged();
        return;
    }
    EvaluateAndRemember(plainSelf);
}

template <class TValueProperty>
void CAnimator::OnValueChanged(TValueProperty* value, const CAliveWatch& self, bool valueIsMember)
{
    if (m_StateGlobalProperty.GetIndex() == kStateDisabled)
        return;
    // Most animators drive links and hold no children.
    if (!GetChildren().empty())
    {
        value->PushToNodes(GetChildren(), u"Cursor");
        if (!self.IsAlive())
            return;
    }
    if (m_LinkGuard || m_LinkProperty.GetLinks().empty())
        return;
    // The value's address and type are its own for life: asked once, not per link (and of the
    // typed class, when the caller knows it, without the trip through the class).
    const void* source = value->GetValuePointer();
    const uint32_t sourceType = value->GetType();
    if (valueIsMember)
    {
        PushToLinks(value, source, sourceType, self, self);
        return;
    }
    const CAliveWatch valueAlive(value);
    PushToLinks(value, source, sourceType, self, valueAlive);
}

void CAnimator::OnPropertyChanged(CProperty* property)
{
    CProperty* value = GetValueProperty();
    if (property == &m_CursorProperty)
    {
        OnCursorChanged(nullptr);
        return;
    }
    if (value != nullptr && property == value)
    {
        const CAliveWatch self(this);
        OnValueChanged(value, self, false);
        return;
    }
    if (property == &m_StateGlobalProperty)
    {
        const CAliveWatch self(this);
        if (GetPreviousStateGlobal() == kStateDisabled && !IsDisabledGlobally())
        {
            if (m_CursorProperty.GetStored() == m_LastCursor)
            {
                if (value != nullptr)
                    value->NotifyChanged();
            }
            else
            {
                EvaluateAndRemember();
            }
            if (!self.IsAlive())
                return;
        }
        CNode::OnPropertyChanged(property);
        return;
    }
    if ((property == GetDataProperty() && property != nullptr) || property == &m_AnimationProperty ||
        property == &m_TimingProperty)
    {
        m_LastKey = -1;
        BindKeyValues();
        BindKeyTimes();
        if (!IsDisabledGlobally())
            EvaluateAndRemember();
        return;
    }
    if (property == &m_LinkProperty)
    {
        // New link targets hear the current value.
        if (value != nullptr)
            value->NotifyChanged();
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CAnimator::PushToLinks(CProperty* value, const void* source, uint32_t sourceType, const CAliveWatch& self,
                            const CAliveWatch& valueAlive)
{
    m_LinkGuard = true;
    // A target's change handler may edit the list or destroy this node: read by index, re-check.
    for (size_t k = 0; k < m_LinkProperty.GetLinks().size(); ++k)
    {
        CPropertyLink& link = m_LinkProperty.GetLinks()[k];
        CProperty* target = link.GetTargetProperty().As<CProperty>();
        if (target == nullptr || target == value)
            continue;
        // A link to a whole value or one of its components (no element) keeps the part's address:
        // GetValuePointer would pull the target and answer it.
        void* destination = nullptr;
        if (link.GetElementIndex() == -1)
        {
            target->Pull();
            destination = link.GetCachedPartPointer();
        }
        else
        {
            destination = link.GetValuePointer();
        }
        if (destination == nullptr)
            continue;
        if (k == 0)
            RememberLinkTarget(link, target);
        target->ClearFlags(PropertyFlagDirty);
        // Most links carry an F32 into an F32 or into one component of a vector.
        if (ConvertValueFast(destination, link.GetPartType(), source, sourceType))
        {
            if (!NotifyPlainValueChanged(target))
                target->NotifyChanged();
        }
        else
            ForgetTransformGlobalsDirty(*target);
        if (!self.IsAlive())
            return;
        if (!valueAlive.IsAlive())
            break;
    }
    m_LinkGuard = false;
}

bool CAnimator::Evaluate()
{
    if (GetKeyValueSource() == nullptr)
        return false;
    const CAliveWatch self(this);
    const uint32_t interpolation = m_InterpolationProperty.GetStoredIndex();
    uint64_t i = 0;
    uint64_t j = 0;
    float fraction = 0.0f;
    FindKeys(i, j, fraction, interpolation == kInterpolationNone);
    switch (interpolation)
    {
    case kInterpolationNone:
        EvaluateStep(i, j, fraction);
        break;
    case kInterpolationLinear:
        EvaluateLinear(i, j, fraction);
        break;
    case kInterpolationSpline:
        EvaluateSpline(i, j, fraction);
        break;
    default:
        break;
    }
    // A node that did not survive its own announcement has nothing left to remember.
    return self.IsAlive();
}

bool CAnimator::FindKeys(uint64_t& i, uint64_t& j, float& fraction, bool step)
{
    if (GetKeyValueSource() == nullptr || GetKeyTimeSource() == nullptr)
    {
        BindKeyValues();
        BindKeyTimes();
    }
    static const std::vector<float> kNoTimes;
    CPropertyF32Vector* timeSource = GetKeyTimeSource();
    // A table's list is read as any other node's; the animator's own are read stored.
    const std::vector<float>& times = timeSource == nullptr         ? kNoTimes
                                      : m_OwnKeyTimes != kOwnNone ? timeSource->GetStored()
                                                                  : timeSource->Get();
    const float first = times.empty() ? 0.0f : times.front();
    const float last = times.empty() ? 0.0f : times.back();
    const float c = ApplyTimingCurve(m_CursorProperty.GetStored(), first, last, m_TimingModeProperty.GetStoredIndex(),
                                     m_TimingFactorProperty.GetStored());
    FindKeyPairInline(i, j, fraction, times, c, m_KeyCount, step);
    return true;
}

// Out of line: see NotifyCursorChanged.
[[gnu::noinline]] void CAnimator::BindKeyValues()
{
    m_KeyValues.Release();
    m_OwnKeyValues = false;
    m_KeyCount = 0;
    CProperty* data = GetDataProperty();
    if (data == nullptr)
        return;
    if (data->GetElementCount() != 0)
    {
        m_KeyValues = data->GetHandle();
        m_OwnKeyValues = true;
    }
    else if (CNode* table = m_AnimationProperty.GetTargetNode().As<CNode>())
    {
        // A table of another value type can pass the type-name test ("Animation:F32x2" begins
        // with "Animation:F32"); its list is not ours to read.
        CProperty* tableData = table->GetProperty(u"Data").As<CProperty>();
        if (tableData != nullptr && tableData->GetType() == data->GetType() && tableData->GetElementCount() != 0)
            m_KeyValues = tableData->GetHandle();
    }
    if (CProperty* source = GetKeyValueSource())
        m_KeyCount = source->GetElementCount();
}

// Out of line: see NotifyCursorChanged.
[[gnu::noinline]] void CAnimator::BindKeyTimes()
{
    std::vector<float>& uniform = m_Timing0Property.GetStored();
    uniform.clear();
    m_KeyTimes = m_Timing0Property.GetHandle();
    m_OwnKeyTimes = kOwnTiming0;
    CProperty* data = GetDataProperty();
    if (data == nullptr)
        return;
    uint32_t n = 0;
    if (data->GetElementCount() != 0)
    {
        const std::vector<float>& own = m_TimingProperty.Get();
        if (!own.empty() && own.size() == data->GetElementCount())
        {
            m_KeyTimes = m_TimingProperty.GetHandle();
            m_OwnKeyTimes = kOwnTiming;
            return;
        }
        n = data->GetElementCount();
    }
    else if (CNode* table = m_AnimationProperty.GetTargetNode().As<CNode>())
    {
        CProperty* tableData = table->GetProperty(u"Data").As<CProperty>();
        CProperty* tableTiming = table->GetProperty(u"Timing").As<CProperty>();
        if (tableData == nullptr || tableData->GetType() != data->GetType() || tableData->GetElementCount() == 0)
            return;
        if (tableTiming != nullptr && tableTiming->GetType() == ValueTypeF32Vector &&
            tableTiming->GetElementCount() == tableData->GetElementCount())
        {
            m_KeyTimes = tableTiming->GetHandle();
            m_OwnKeyTimes = kOwnNone;
            return;
        }
        n = tableData->GetElementCount();
    }
    else
    {
        return;
    }
    if (n == 1)
    {
        uniform.push_back(0.0f);
        return;
    }
    const float r = 1.0f / static_cast<float>(n - 1);
    uniform.reserve(n);
    for (uint32_t k = 0; k < n; ++k)
        uniform.push_back(static_cast<float>(k) * r);
}

bool CAnimator::ApplyKey(uint64_t k)
{
    CProperty* value = GetValueProperty();
    if (value == nullptr || !StoreKey(k))
        return true;
    const CAliveWatch self(this);
    value->NotifyChanged();
    return self.IsAlive();
}

// Out of line: see NotifyCursorChanged.
[[gnu::noinline]] void CAnimator::EvaluateStep(uint64_t i, uint64_t, float)
{
    CProperty* source = GetKeyValueSource();
    if (source == nullptr || source->GetElementCount() == 0)
        return;
    const CAliveWatch self(this);
    // Announcements may change the list (a link that feeds back): its current length bounds
    // every step.
    auto count = [this]() -> int64_t {
        CProperty* keys = GetKeyValueSource();
        return keys != nullptr ? keys->GetElementCount() : 0;
    };
    const int64_t target = static_cast<int64_t>(std::min<uint64_t>(i, INT32_MAX));
    if (m_ContinuityProperty.Get())
    {
        if (m_LastCursor > m_CursorProperty.GetStored())
        {
            // Back past the start: finish the cycle first, as if the cursor had wrapped.
            for (int64_t k = int64_t{m_LastKey} + 1; k < count(); ++k)
                if (!ApplyKey(static_cast<uint64_t>(k)))
                    return;
            m_LastKey = -1;
        }
        for (int64_t k = int64_t{m_LastKey} + 1; k <= target && k < count(); ++k)
            if (!ApplyKey(static_cast<uint64_t>(k)))
                return;
    }
    else
    {
        CPropertyF32Vector* timeSource = GetKeyTimeSource();
        if (timeSource != nullptr)
        {
            const std::vector<float>& times = timeSource->Get();
            if (i < times.size() && m_CursorProperty.GetStored() == times[i] && !ApplyKey(i))
                return;
        }
    }
    m_LastKey = static_cast<int32_t>(target);
}

void CAnimator::EvaluateLinear(uint64_t, uint64_t, float) {}

void CAnimator::EvaluateSpline(uint64_t, uint64_t, float) {}

// ---- CAnimatorOf --------------------------------------------------------------------------------

template <class TValue, class TList>
CAnimatorOf<TValue, TList>::CAnimatorOf(const char16_t* name, const char16_t* requiredType)
    : CAnimator(name, requiredType), m_DataProperty(MakeKeyList<TList>(u"Data")), m_ValueProperty(MakeValue<TValue>())
{
    RegisterProperties(&m_DataProperty, &m_ValueProperty);
}

template <class TValue, class TList>
CAnimatorOf<TValue, TList>::~CAnimatorOf()
{
    // Continuity and Timing0, listed after the value, go with it.
    RemovePropertiesDownTo(&m_DataProperty);
}

template <class TValue, class TList>
template <class TSelf>
bool CAnimatorOf<TValue, TList>::EvaluatePlain(const CAliveWatch& self)
{
    // CAnimator::Evaluate with the steps of TSelf named, so that they are called directly. TSelf
    // keeps this class's lists, so GetKeyValueSource's own list is m_DataProperty.
    if (!m_OwnKeyValues && m_KeyValues.As<CProperty>() == nullptr)
        return false;
    TSelf* typed = static_cast<TSelf*>(this);
    const uint32_t interpolation = m_InterpolationProperty.GetStoredIndex();
    uint64_t i = 0;
    uint64_t j = 0;
    float fraction = 0.0f;
    typed->TSelf::FindKeys(i, j, fraction, interpolation == kInterpolationNone);
    switch (interpolation)
    {
    case kInterpolationNone:
        typed->TSelf::EvaluateStep(i, j, fraction);
        break;
    case kInterpolationLinear:
        // TSelf::EvaluateLinear, with the watch handed on to the announcement.
        StoreBlend(i, j, [fraction](const Element& a, const Element& b) { return LinearBlend(a, b, fraction); }, &self);
        break;
    case kInterpolationSpline:
        typed->TSelf::EvaluateSpline(i, j, fraction);
        break;
    default:
        break;
    }
    return self.IsAlive();
}

template <class TValue, class TList>
void CAnimatorOf<TValue, TList>::NotifyValueChanged(const CAliveWatch* ownerWatch)
{
    // Texts announce through their own NotifyChanged; only the numbers have the fixed-shape one.
    if constexpr (!std::is_same_v<TValue, CPropertyString>)
    {
        if (m_ValueProperty.GetOwnerNode() == this)
        {
            if (ownerWatch != nullptr)
            {
                m_ValueProperty.NotifyFixedShapeChangedToOwner(
                    *ownerWatch, [this, ownerWatch]() { OnValueChanged(&m_ValueProperty, *ownerWatch, true); });
                return;
            }
            if (IsPlainAnimator())
            {
                const CAliveWatch self(this);
                m_ValueProperty.NotifyFixedShapeChangedToOwner(
                    self, [this, &self]() { OnValueChanged(&m_ValueProperty, self, true); });
                return;
            }
        }
    }
    m_ValueProperty.NotifyChanged();
}

template <class TValue, class TList>
template <class TBlend>
void CAnimatorOf<TValue, TList>::StoreBlend(uint64_t i, uint64_t j, TBlend blend, const CAliveWatch* ownerWatch)
{
    const std::vector<Element>* keys = Keys();
    if (keys == nullptr || i >= keys->size() || j >= keys->size())
        return;
    m_ValueProperty.GetStored() = i == j ? (*keys)[i] : blend((*keys)[i], (*keys)[j]);
    NotifyValueChanged(ownerWatch);
}

template <class TValue, class TList>
template <class TBlend>
void CAnimatorOf<TValue, TList>::StoreSpline(uint64_t i, uint64_t j, TBlend blend)
{
    const std::vector<Element>* keys = Keys();
    if (keys == nullptr || i >= keys->size() || j >= keys->size())
        return;
    if (i == j)
    {
        m_ValueProperty.GetStored() = (*keys)[i];
    }
    else
    {
        const uint64_t n = keys->size();
        const uint64_t before = i == 0 ? 0 : i - 1;
        const uint64_t after = std::min(j + 1, n - 1);
        m_ValueProperty.GetStored() = blend((*keys)[before], (*keys)[i], (*keys)[j], (*keys)[after]);
    }
    NotifyValueChanged();
}

template class CAnimatorOf<CPropertyU32, CPropertyU32Vector>;
template class CAnimatorOf<CPropertyS32, CPropertyS32Vector>;
template class CAnimatorOf<CPropertyF32, CPropertyF32Vector>;
template class CAnimatorOf<CPropertyF32X2, CPropertyF32X2Vector>;
template class CAnimatorOf<CPropertyF32X3, CPropertyF32X3Vector>;
template class CAnimatorOf<CPropertyString, CPropertyStringVector>;

// ---- Typed animators ----------------------------------------------------------------------------

CU32Animator::CU32Animator(const char16_t* name) : CAnimatorOf(name, u"Animation:U32") {}

void CU32Animator::EvaluateLinear(uint64_t i, uint64_t j, float fraction)
{
    StoreBlend(i, j, [fraction](uint32_t a, uint32_t b) {
        return static_cast<uint32_t>(static_cast<uint64_t>(a) +
                                     static_cast<uint64_t>(RoundedStep(static_cast<double>(a), static_cast<double>(b), fraction)));
    });
}

void CU32Animator::EvaluateSpline(uint64_t i, uint64_t j, float fraction)
{
    StoreSpline(i, j, [fraction](uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
        const float result = CatmullRom(static_cast<float>(p0), static_cast<float>(p1), static_cast<float>(p2),
                                        static_cast<float>(p3), fraction);
        return static_cast<uint32_t>(static_cast<uint64_t>(TruncateToS64(result)));
    });
}

CS32Animator::CS32Animator(const char16_t* name) : CAnimatorOf(name, u"Animation:S32") {}

void CS32Animator::EvaluateLinear(uint64_t i, uint64_t j, float fraction)
{
    StoreBlend(i, j, [fraction](int32_t a, int32_t b) {
        const uint64_t sum = static_cast<uint64_t>(static_cast<int64_t>(a)) +
                             static_cast<uint64_t>(RoundedStep(static_cast<double>(a), static_cast<double>(b), fraction));
        return static_cast<int32_t>(static_cast<uint32_t>(sum));
    });
}

void CS32Animator::EvaluateSpline(uint64_t i, uint64_t j, float fraction)
{
    StoreSpline(i, j, [fraction](int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
        const float result = CatmullRom(static_cast<float>(p0), static_cast<float>(p1), static_cast<float>(p2),
                                        static_cast<float>(p3), fraction);
        // Truncated toward zero; a result past the 32-bit range keeps its low bits.
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(TruncateToS64(result))));
    });
}

CF32Animator::CF32Animator(const char16_t* name) : CAnimatorOf(name, u"Animation:F32") {}

void CF32Animator::EvaluateLinear(uint64_t i, uint64_t j, float fraction)
{
    StoreBlend(i, j, [fraction](float a, float b) { return LinearBlend(a, b, fraction); });
}

// Out of line: see NotifyCursorChanged.
[[gnu::noinline]] void CF32Animator::EvaluateSpline(uint64_t i, uint64_t j, float fraction)
{
    StoreSpline(i, j, [fraction](float p0, float p1, float p2, float p3) { return CatmullRom(p0, p1, p2, p3, fraction); });
}

CF32x2Animator::CF32x2Animator(const char16_t* name) : CAnimatorOf(name, u"Animation:F32x2") {}

void CF32x2Animator::EvaluateLinear(uint64_t i, uint64_t j, float fraction)
{
    StoreBlend(i, j, [fraction](const F32X2& a, const F32X2& b) { return LinearBlend(a, b, fraction); });
}

void CF32x2Animator::EvaluateSpline(uint64_t i, uint64_t j, float fraction)
{
    StoreSpline(i, j, [fraction](const F32X2& p0, const F32X2& p1, const F32X2& p2, const F32X2& p3) {
        return F32X2{CatmullRom(p0.x, p1.x, p2.x, p3.x, fraction), CatmullRom(p0.y, p1.y, p2.y, p3.y, fraction)};
    });
}

CF32x3Animator::CF32x3Animator(const char16_t* name) : CAnimatorOf(name, u"Animation:F32x3") {}

void CF32x3Animator::EvaluateLinear(uint64_t i, uint64_t j, float fraction)
{
    StoreBlend(i, j, [fraction](const F32X3& a, const F32X3& b) { return LinearBlend(a, b, fraction); });
}

void CF32x3Animator::EvaluateSpline(uint64_t i, uint64_t j, float fraction)
{
    StoreSpline(i, j, [fraction](const F32X3& p0, const F32X3& p1, const F32X3& p2, const F32X3& p3) {
        F32X3 out{};
        EvalCatmullRom3(p0, p1, p2, p3, fraction, &out);
        return out;
    });
}

CStringAnimator::CStringAnimator(const char16_t* name) : CAnimatorOf(name, u"Animation:String")
{
    // Texts only step: the setting is fixed, so it is neither saved, loaded nor pushed.
    m_InterpolationProperty.GetStoredIndex() = kInterpolationNone;
    m_InterpolationProperty.ResetChangeStamp();
    m_InterpolationProperty.SetFlags(PropertyFlagCopied);
}
