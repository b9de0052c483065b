#include "engine/nodes/animation/Animator.h"

CAnimator::CAnimator(const char16_t* name) : CNode(name) {}
CU32Animator::CU32Animator(const char16_t* name) : CAnimator(name) {}
CS32Animator::CS32Animator(const char16_t* name) : CAnimator(name) {}
CF32Animator::CF32Animator(const char16_t* name) : CAnimator(name) {}
CF32x2Animator::CF32x2Animator(const char16_t* name) : CAnimator(name) {}
CF32x3Animator::CF32x3Animator(const char16_t* name) : CAnimator(name) {}
CStringAnimator::CStringAnimator(const char16_t* name) : CAnimator(name) {}

CAnimatorTx::CAnimatorTx(const char16_t* name) : CAnimator(name) {}

void CAnimatorTx::DrawDebugFor(const CHandle& target, const CHandle&, float)
{
    if (!m_DebugProperty.Get() || m_AnimatedNode.IsNull() || target.Get() != m_AnimatedNode.Get())
        return;
    // The key path is drawn with the render device's debug lines once they exist.
}

CAnimatorVector::CAnimatorVector(const char16_t* name) : CNode(name) {}

CAnimation::CAnimation(const char16_t* name) : CNode(name) {}
CAnimationU32::CAnimationU32(const char16_t* name) : CAnimation(name) {}
CAnimationS32::CAnimationS32(const char16_t* name) : CAnimation(name) {}
CAnimationF32::CAnimationF32(const char16_t* name) : CAnimation(name) {}
CAnimationF32x2::CAnimationF32x2(const char16_t* name) : CAnimation(name) {}
CAnimationF32x3::CAnimationF32x3(const char16_t* name) : CAnimation(name) {}
CAnimationString::CAnimationString(const char16_t* name) : CAnimation(name) {}
CAnimationTx::CAnimationTx(const char16_t* name) : CAnimation(name) {}
