#pragma once
// Animators (nodes that map a `Cursor` through a keyframe table to a `Value`) and the keyframe
// tables (`Animation:` nodes).
#include "engine/core/Node.h"

/// The animator base.
class CAnimator : public CNode
{
public:
    explicit CAnimator(const char16_t* name);
};

/// Node type `U32:Animator`.
class CU32Animator : public CAnimator
{
public:
    explicit CU32Animator(const char16_t* name);
};

/// Node type `S32:Animator`.
class CS32Animator : public CAnimator
{
public:
    explicit CS32Animator(const char16_t* name);
};

/// Node type `F32:Animator`.
class CF32Animator : public CAnimator
{
public:
    explicit CF32Animator(const char16_t* name);
};

/// Node type `F32x2:Animator`.
class CF32x2Animator : public CAnimator
{
public:
    explicit CF32x2Animator(const char16_t* name);
};

/// Node type `F32x3:Animator`.
class CF32x3Animator : public CAnimator
{
public:
    explicit CF32x3Animator(const char16_t* name);
};

/// Node type `String:Animator`.
class CStringAnimator : public CAnimator
{
public:
    explicit CStringAnimator(const char16_t* name);
};

/// Node type `Animator:Tx`: poses a transform from an `Animation:Tx` table.
class CAnimatorTx : public CAnimator
{
public:
    explicit CAnimatorTx(const char16_t* name);
    /// Draws its debug lines when `Debug` is true and the target is the transform it animates.
    void DrawDebugFor(const CHandle& target, const CHandle& camera, float extra) override;
    /// The transform it animates (none until the animation is bound).
    const CHandle& GetAnimatedNode() const { return m_AnimatedNode; }

protected:
    CHandle m_AnimatedNode;
};

/// Node type `Animator:Vector`.
class CAnimatorVector : public CNode
{
public:
    explicit CAnimatorVector(const char16_t* name);
};

/// The keyframe table base.
class CAnimation : public CNode
{
public:
    explicit CAnimation(const char16_t* name);
};

/// Node type `Animation:U32`.
class CAnimationU32 : public CAnimation
{
public:
    explicit CAnimationU32(const char16_t* name);
};

/// Node type `Animation:S32`.
class CAnimationS32 : public CAnimation
{
public:
    explicit CAnimationS32(const char16_t* name);
};

/// Node type `Animation:F32`.
class CAnimationF32 : public CAnimation
{
public:
    explicit CAnimationF32(const char16_t* name);
};

/// Node type `Animation:F32x2`.
class CAnimationF32x2 : public CAnimation
{
public:
    explicit CAnimationF32x2(const char16_t* name);
};

/// Node type `Animation:F32x3`.
class CAnimationF32x3 : public CAnimation
{
public:
    explicit CAnimationF32x3(const char16_t* name);
};

/// Node type `Animation:String`.
class CAnimationString : public CAnimation
{
public:
    explicit CAnimationString(const char16_t* name);
};

/// Node type `Animation:Tx`.
class CAnimationTx : public CAnimation
{
public:
    explicit CAnimationTx(const char16_t* name);
};
