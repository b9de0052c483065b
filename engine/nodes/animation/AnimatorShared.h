#pragma once
// What the animators and the keyframe tables share: their property flags, the cursor snap, the key
// list maker and the linear blends. Only the sources of this folder include it.
#include "engine/nodes/animation/Animator.h"
#include "engine/nodes/transform/TxMath.h"

#include <cstdint>
#include <type_traits>

constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kPushFlags = PropertyFlagCopied | PropertyFlagAcceptsValues;
/// A time that is this close above 0 counts as 0, so that a timer's first tiny step still lands
/// on the first key.
constexpr float kCursorSnap = 0.000001f;

template <class TList>
TList MakeKeyList(const char16_t* name)
{
    if constexpr (std::is_same_v<TList, CPropertyStringVector>)
        return TList(name, nullptr, 0, kSavedFlags);
    else
        return TList(name, kSavedFlags);
}

inline float Lerp(float a, float b, float fraction)
{
    return a + (b - a) * fraction;
}

inline F32X3 LerpF32x3(const F32X3& a, const F32X3& b, float t)
{
    return F32X3{Lerp(a.x, b.x, t), Lerp(a.y, b.y, t), Lerp(a.z, b.z, t)};
}
