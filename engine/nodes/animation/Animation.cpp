/*
 * Holds keyframe tables as nodes and plays baked transform frames onto a target node. A table
 * pairs a list of key times with a typed list of values; animators that point at it read both
 * lists themselves, so these tables only report their changes. The transform animation works the
 * other way round: its Apply takes a cursor, finds one frame pair shared by position, scale and
 * rotation, blends each channel and writes the results into the linked CTx. Announcing those
 * results can run handlers that destroy the target, so it is looked up again through its handle.
 */
#include "engine/nodes/animation/Animator.h"

#include "engine/core/Log.h"
#include "engine/nodes/animation/AnimatorShared.h"
#include "engine/nodes/animation/Easing.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/nodes/transform/TxMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

CAnimation::CAnimation(const char16_t* name) : CNode(name), m_TimingProperty(u"Timing", kSavedFlags)
{
    AddProperty(&m_TimingProperty);
}

CAnimation::~CAnimation()
{
    RemovePropertiesDownTo(&m_TimingProperty);
}

// A CAnimator whose Animation names this node rebinds its key lists and evaluates again when
// kMessageTouched arrives from it, so a change of keys has to end in Touch.
void CAnimation::OnPropertyChanged(CProperty* property)
{
    if (property == &m_TimingProperty)
    {
        Touch();
        return;
    }
    CNode::OnPropertyChanged(property);
}

// Does nothing by default: CAnimator reads a table's Data and Timing directly and needs no call
// here.
void CAnimation::Apply(float, uint32_t, const CPropertyLink&) {}

template <class TList>
CAnimationOf<TList>::CAnimationOf(const char16_t* name) : CAnimation(name), m_DataProperty(MakeKeyList<TList>(u"Data"))
{
    AddProperty(&m_DataProperty);
}

template <class TList>
CAnimationOf<TList>::~CAnimationOf()
{
    // Data was added after the base's Timing, so it leaves the list first, while the member still
    // exists; ~CAnimation then removes Timing.
    RemovePropertiesDownTo(&m_DataProperty);
}

template <class TList>
void CAnimationOf<TList>::OnPropertyChanged(CProperty* property)
{
    if (property == &m_DataProperty)
    {
        Touch();
        return;
    }
    CAnimation::OnPropertyChanged(property);
}

// The template members are defined in this .cpp, so a new list type needs its own instantiation
// here to link elsewhere.
template class CAnimationOf<CPropertyU32Vector>;
template class CAnimationOf<CPropertyS32Vector>;
template class CAnimationOf<CPropertyF32Vector>;
template class CAnimationOf<CPropertyF32X2Vector>;
template class CAnimationOf<CPropertyF32X3Vector>;
template class CAnimationOf<CPropertyStringVector>;

// ---- Animation:Tx -------------------------------------------------------------------------------

namespace
{
/// The frame of a channel by its interpolation; "Spline" is played as "Linear" (the frames are
/// baked densely, so the curve between two of them is not worth its neighbours).
template <class T, class TBlend>
T ChannelValue(const std::vector<T>& frames, uint32_t interpolation, uint64_t i, uint64_t j, float f, TBlend blend)
{
    // Without blending the later frame of the pair is shown: with times 0, 0.5 and 1, cursor 0.6
    // gives i = 1, j = 2 and so frame 2.
    if (interpolation == kInterpolationNone)
        return frames[j];
    return blend(frames[i], frames[j], f);
}
} // namespace

CAnimationTx::CAnimationTx(const char16_t* name)
    : CAnimation(name), m_PositionProperty(u"Position", kSavedFlags | PropertyFlagBinary),
      m_QuaternionProperty(u"Quaternion", kSavedFlags | PropertyFlagBinary),
      m_ScaleProperty(u"Scale", kSavedFlags | PropertyFlagBinary),
      m_FrameCountProperty(u"FrameCount", 0u, UINT32_MAX, 0u, kSavedFlags),
      m_PositionBaseProperty(u"PositionBase", -FLT_MAX, FLT_MAX, F32X3{}, kSavedFlags),
      m_QuaternionBaseProperty(u"QuaternionBase", -FLT_MAX, FLT_MAX, F32X4{}, kSavedFlags),
      m_ScaleBaseProperty(u"ScaleBase", -FLT_MAX, FLT_MAX, F32X3{}, kSavedFlags),
      m_PositionInterpProperty(u"PositionInterp", kInterpolationLinear, g_InterpolationOptions, kSavedFlags),
      m_ScaleInterpProperty(u"ScaleInterp", kInterpolationLinear, g_InterpolationOptions, kSavedFlags),
      m_RotationInterpProperty(u"RotationInterp", kInterpolationLinear, g_InterpolationOptions, kSavedFlags)
{
    // The base constructor created Timing without the binary flag, which the frame lists here
    // carry.
    m_TimingProperty.SetFlags(kSavedFlags | PropertyFlagBinary);
    AddProperties({&m_PositionProperty, &m_QuaternionProperty, &m_ScaleProperty, &m_FrameCountProperty,
                   &m_PositionBaseProperty, &m_QuaternionBaseProperty, &m_ScaleBaseProperty, &m_PositionInterpProperty,
                   &m_ScaleInterpProperty, &m_RotationInterpProperty});
}

CAnimationTx::~CAnimationTx()
{
    RemovePropertiesDownTo(&m_PositionProperty);
}

// Skips CAnimation's handler, and with it the Touch on a new Timing; Apply reads every list afresh
// on each call.
void CAnimationTx::OnPropertyChanged(CProperty* property)
{
    CNode::OnPropertyChanged(property);
}

void CAnimationTx::Apply(float cursor, uint32_t, const CPropertyLink& link)
{
    const CHandle targetHandle(link.GetTargetNode());
    CNode* node = targetHandle.As<CNode>();
    // The name test only filters; the cast below decides, since a name beginning with "Tx" does
    // not prove the class.
    if (node == nullptr || !node->TypeNameStartsWith(u"Tx"))
        return;
    CTx* target = dynamic_cast<CTx*>(node);
    if (target == nullptr)
        return;
    target->PositionProperty().ClearFlags(PropertyFlagDirty);
    target->ScaleProperty().ClearFlags(PropertyFlagDirty);
    target->QuaternionProperty().ClearFlags(PropertyFlagDirty);

    const uint64_t count = m_FrameCountProperty.Get();
    const std::vector<float>& times = m_TimingProperty.Get();
    if (count != 0)
    {
        // Evenly spread frames are only defined from 0 to 1; outside it (or NaN) the end frame
        // stands rather than an index past the lists.
        float c = cursor;
        // With 5 evenly spread frames, cursor 0.3 lands at 1.2, giving frames 1 and 2 with f =
        // 0.2, while 1.5 is held to 1 and gives frame 4 for both.
        if (times.empty())
            c = std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f);
        uint64_t i = 0;
        uint64_t j = 0;
        float f = 0.0f;
        // Searched with step off even for "None", because each channel has its own interpolation
        // and ChannelValue settles it.
        FindKeyPair(i, j, f, times, c, count, false);
        // Only the frames about to be read must exist. A channel of 6 frames under a FrameCount of
        // 10 still plays the pair 3 and 4, but is refused for 5 and 6.
        const uint64_t needed = std::max(i, j) + 1;
        auto fits = [&](CProperty& channel) {
            const uint32_t size = channel.GetElementCount();
            // An empty channel is simply not animated: no warning, and the target keeps its value.
            if (size == 0)
                return false;
            if (size >= needed)
                return true;
            PrintLog(kLogWarning, u"Animation:Tx %ls: %ls holds %u frames of %llu; the channel is not played",
                     GetPathText().c_str(), channel.GetName(), size,
                     static_cast<unsigned long long>(count));
            return false;
        };

        if (fits(m_PositionProperty))
        {
            F32X3 p = ChannelValue(m_PositionProperty.Get(), m_PositionInterpProperty.GetIndex(), i, j, f, LerpF32x3);
            AddF32x3(target->PositionProperty().GetStored(), p, m_PositionBaseProperty.Get());
        }
        if (fits(m_ScaleProperty))
        {
            const F32X3 s = ChannelValue(m_ScaleProperty.Get(), m_ScaleInterpProperty.GetIndex(), i, j, f, LerpF32x3);
            const F32X3& base = m_ScaleBaseProperty.Get();
            // Rounded to five decimals so that frames settling on one value stop re-announcing it.
            auto round5 = [](float value, float offset) {
                // For example 0.3333333 plus a base of 0.5 becomes 83333 after scaling and
                // rounding, and is stored as 0.83333.
                return static_cast<float>(
                    std::round((static_cast<double>(value) + static_cast<double>(offset)) * 100000.0) * 0.00001);
            };
            const F32X3 rounded{round5(s.x, base.x), round5(s.y, base.y), round5(s.z, base.z)};
            const F32X3& current = target->ScaleProperty().GetStored();
            if (rounded.x != current.x || rounded.y != current.y || rounded.z != current.z)
            {
                target->ScaleProperty().Set(rounded);
                // Set can run change handlers that destroy the target, so the raw pointer is
                // renewed before the rotation is written.
                target = dynamic_cast<CTx*>(targetHandle.Get());
                if (target == nullptr)
                    return;
            }
        }
        if (fits(m_QuaternionProperty))
        {
            const F32X4 q = ChannelValue(m_QuaternionProperty.Get(), m_RotationInterpProperty.GetIndex(), i, j, f,
                                         [](const F32X4& a, const F32X4& b, float t) {
                                             F32X4 out{};
                                             SlerpQuaternion(out, a, b, t);
                                             return out;
                                         });
            // The base is the left factor of the product below; quaternion products do not
            // commute, so swapping the two changes the result.
            const F32X4& base = m_QuaternionBaseProperty.Get();
            // A zero base (the default) is no rotation at all, not a product that wipes the frame.
            if (base.x == 0.0f && base.y == 0.0f && base.z == 0.0f && base.w == 0.0f)
                target->QuaternionProperty().GetStored() = q;
            else
                MultiplyQuaternion(target->QuaternionProperty().GetStored(), base, q);
        }
    }
    // Position and rotation were written straight into storage, so they are announced here, once
    // both are in place. This also happens when FrameCount is 0 or a channel was skipped. Scale is
    // absent because its Set has already dealt with it.
    target->PositionProperty().NotifyChanged();
    // The position's handlers may have destroyed the target, hence one more lookup.
    if (CTx* still = dynamic_cast<CTx*>(targetHandle.Get()))
        still->QuaternionProperty().NotifyChanged();
}
