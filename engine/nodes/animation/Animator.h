#pragma once
// Animators (nodes that map a `Cursor` through a keyframe table to a `Value`) and the keyframe
// tables (`Animation:` nodes). An animator has no frame pass: writing its `Cursor` evaluates it,
// and its `Value` flows on to its children's `Cursor`, to the parts named in its `Link` list and
// to every property linked to it.
#include "engine/core/Node.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"

#include <cstdint>
#include <type_traits>
#include <vector>

/// "None", "Linear", "Spline", then null: the options of `Interpolation`.
extern const char16_t* const g_InterpolationOptions[4];

enum EInterpolation : uint32_t
{
    kInterpolationNone = 0,
    kInterpolationLinear = 1,
    kInterpolationSpline = 2
};

/// Finds the key pair around c in ascending key times (free of any node so that the Tx and Mesh
/// tables share it). With no times the keys are taken as uniform over 0 to 1. Step lookup gives the
/// last key at or before c (wrapping to the last key outside the range); blending gives the pair
/// and the fraction between them, (last, first) being the wrap-around segment. Always true.
bool FindKeyPair(uint64_t& i, uint64_t& j, float& fraction, const std::vector<float>& times, float c, uint64_t count,
                 bool step);

/// The animator base: the key lookup, the step evaluation and the pushes of `Value`, shared by
/// every value type. The typed part (the `Data` list, `Value` and the blends) comes from
/// CAnimatorOf below; a class that registers no typed part has no keys and never evaluates.
class CAnimator : public CNode
{
public:
    /// requiredType: the type of the keyframe table that `Animation` may name (null for any).
    explicit CAnimator(const char16_t* name, const char16_t* requiredType = nullptr);
    /// Detaches every property before the node base goes.
    ~CAnimator() override;

    /// Rebinds and evaluates on message 128 from the `Animation` table; otherwise the base routing.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// The entry point of all evaluation (see Animator.cpp).
    void OnPropertyChanged(CProperty* property) override;

    /// One evaluation at the current `Cursor`; false when there are no key values.
    virtual bool Evaluate();
    /// Applies keys by index (with `Continuity`, every key passed since the last step).
    virtual void EvaluateStep(uint64_t i, uint64_t j, float fraction);
    /// The blends; nothing in the base (the text animator keeps these).
    virtual void EvaluateLinear(uint64_t i, uint64_t j, float fraction);
    virtual void EvaluateSpline(uint64_t i, uint64_t j, float fraction);
    /// Maps the cursor through the timing curve and finds the key pair; always true.
    virtual bool FindKeys(uint64_t& i, uint64_t& j, float& fraction, bool step);
    /// Chooses the key values: own `Data` when not empty, else the table's `Data`.
    void BindKeyValues();
    /// Chooses the key times to go with them: the matching `Timing`, else uniform `Timing0`.
    void BindKeyTimes();

    CPropertyF32& CursorProperty() { return m_CursorProperty; }
    CPropertyReference& AnimationProperty() { return m_AnimationProperty; }
    CPropertyEnumeration& InterpolationProperty() { return m_InterpolationProperty; }
    CPropertyF32Vector& TimingProperty() { return m_TimingProperty; }
    CPropertyEnumeration& TimingModeProperty() { return m_TimingModeProperty; }
    CPropertyF32& TimingFactorProperty() { return m_TimingFactorProperty; }
    CPropertyReferenceVector& LinkProperty() { return m_LinkProperty; }
    CPropertyBool& ContinuityProperty() { return m_ContinuityProperty; }
    /// Uniform key times generated when no matching time list exists.
    CPropertyF32Vector& Timing0Property() { return m_Timing0Property; }

    /// The bound key-value list, or null when none is live.
    CProperty* GetKeyValueSource() const { return m_KeyValues.As<CProperty>(); }
    /// The bound key-time list, or null when none is live.
    CPropertyF32Vector* GetKeyTimeSource() const { return m_KeyTimes.As<CPropertyF32Vector>(); }
    uint32_t GetKeyCount() const { return m_KeyCount; }
    float GetLastCursor() const { return m_LastCursor; }
    int32_t GetLastKey() const { return m_LastKey; }

protected:
    /// Registers the properties in their saving order, with the typed `Data` and `Value` (either
    /// may be null) in their places. Called once by the constructor of the most derived base.
    void RegisterProperties(CProperty* data, CProperty* value);
    /// The animator's own key list and its result; null without a typed part.
    virtual CProperty* GetDataProperty() { return nullptr; }
    virtual CProperty* GetValueProperty() { return nullptr; }
    /// Stores key k of the bound source into `Value` without notifying; false when k is not there.
    virtual bool StoreKey(uint64_t k)
    {
        (void)k;
        return false;
    }
    /// Store, then announce; false when the node did not survive the announcement.
    bool ApplyKey(uint64_t k);
    /// Evaluates and remembers the cursor on success (the common tail of several triggers).
    void EvaluateAndRemember();
    /// Pushes `Value` into the `Link` targets (guarded against feedback).
    void PushToLinks();

    CPropertyF32 m_CursorProperty;
    CPropertyReference m_AnimationProperty;
    CPropertyEnumeration m_InterpolationProperty;
    CPropertyF32Vector m_TimingProperty;
    CPropertyEnumeration m_TimingModeProperty;
    CPropertyF32 m_TimingFactorProperty;
    CPropertyReferenceVector m_LinkProperty;
    CPropertyBool m_ContinuityProperty;
    CPropertyF32Vector m_Timing0Property;

    float m_LastCursor = -1.0f;
    int32_t m_LastKey = -1;
    CHandle m_KeyValues;
    uint32_t m_KeyCount = 0;
    CHandle m_KeyTimes;
    bool m_LinkGuard = false;
};

/// The typed part of an animator: a `Data` list of TList and a `Value` of TValue, whose elements
/// and value have the same C++ type.
template <class TValue, class TList>
class CAnimatorOf : public CAnimator
{
public:
    using Element = typename std::remove_cvref_t<decltype(std::declval<TList&>().GetStored())>::value_type;

    CAnimatorOf(const char16_t* name, const char16_t* requiredType);
    ~CAnimatorOf() override;

    /// The animator's own key values.
    TList& DataProperty() { return m_DataProperty; }
    /// The animated result (copied only: neither saved nor a push target).
    TValue& ValueProperty() { return m_ValueProperty; }

protected:
    CProperty* GetDataProperty() override { return &m_DataProperty; }
    CProperty* GetValueProperty() override { return &m_ValueProperty; }
    bool StoreKey(uint64_t k) override
    {
        const std::vector<Element>* keys = Keys();
        if (keys == nullptr || k >= keys->size())
            return false;
        m_ValueProperty.GetStored() = (*keys)[k];
        return true;
    }
    /// The bound key values when the source is live and of this list type, else null.
    const std::vector<Element>* Keys() const
    {
        CProperty* source = GetKeyValueSource();
        if (source == nullptr || source->GetType() != m_DataProperty.GetType())
            return nullptr;
        return &static_cast<TList*>(source)->Get();
    }
    /// Stores blend(k_i, k_j) (or k_i when i == j) and announces it; for the spline the blend gets
    /// the four control keys. Nothing when the pair is not in the list.
    template <class TBlend>
    void StoreBlend(uint64_t i, uint64_t j, TBlend blend);
    template <class TBlend>
    void StoreSpline(uint64_t i, uint64_t j, TBlend blend);

    TList m_DataProperty;
    TValue m_ValueProperty;
};

/// Node type `U32:Animator`.
class CU32Animator : public CAnimatorOf<CPropertyU32, CPropertyU32Vector>
{
public:
    explicit CU32Animator(const char16_t* name);
    /// k_i + round((k_j - k_i) x fraction), wrapping modulo 2^32.
    void EvaluateLinear(uint64_t i, uint64_t j, float fraction) override;
    void EvaluateSpline(uint64_t i, uint64_t j, float fraction) override;
};

/// Node type `S32:Animator`.
class CS32Animator : public CAnimatorOf<CPropertyS32, CPropertyS32Vector>
{
public:
    explicit CS32Animator(const char16_t* name);
    void EvaluateLinear(uint64_t i, uint64_t j, float fraction) override;
    void EvaluateSpline(uint64_t i, uint64_t j, float fraction) override;
};

/// Node type `F32:Animator`; through `Link` it also drives single components of vectors.
class CF32Animator : public CAnimatorOf<CPropertyF32, CPropertyF32Vector>
{
public:
    explicit CF32Animator(const char16_t* name);
    void EvaluateLinear(uint64_t i, uint64_t j, float fraction) override;
    void EvaluateSpline(uint64_t i, uint64_t j, float fraction) override;
};

/// Node type `F32x2:Animator`.
class CF32x2Animator : public CAnimatorOf<CPropertyF32X2, CPropertyF32X2Vector>
{
public:
    explicit CF32x2Animator(const char16_t* name);
    void EvaluateLinear(uint64_t i, uint64_t j, float fraction) override;
    void EvaluateSpline(uint64_t i, uint64_t j, float fraction) override;
};

/// Node type `F32x3:Animator`.
class CF32x3Animator : public CAnimatorOf<CPropertyF32X3, CPropertyF32X3Vector>
{
public:
    explicit CF32x3Animator(const char16_t* name);
    void EvaluateLinear(uint64_t i, uint64_t j, float fraction) override;
    void EvaluateSpline(uint64_t i, uint64_t j, float fraction) override;
};

/// Node type `String:Animator`: steps a text (or, through `Link`, an enumeration such as a
/// `State`) through its keys; it never blends.
class CStringAnimator : public CAnimatorOf<CPropertyString, CPropertyStringVector>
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

/// The keyframe table base: the key times. A change of `Timing` touches the node, so the
/// animators that name it (listening for message 128) bind and evaluate again.
class CAnimation : public CNode
{
public:
    explicit CAnimation(const char16_t* name);
    ~CAnimation() override;

    void OnPropertyChanged(CProperty* property) override;
    /// Poses the linked node at the cursor; nothing here and in the value tables.
    virtual void Apply(float cursor, uint32_t interpolation, const CHandle& link);

    /// The key times, ascending, in cursor units.
    CPropertyF32Vector& TimingProperty() { return m_TimingProperty; }

protected:
    CPropertyF32Vector m_TimingProperty;
};

/// A value table: `Timing`, then `Data` (the key values); a change of either touches the node.
template <class TList>
class CAnimationOf : public CAnimation
{
public:
    explicit CAnimationOf(const char16_t* name);
    ~CAnimationOf() override;

    void OnPropertyChanged(CProperty* property) override;
    TList& DataProperty() { return m_DataProperty; }

protected:
    TList m_DataProperty;
};

/// Node type `Animation:U32`.
class CAnimationU32 : public CAnimationOf<CPropertyU32Vector>
{
public:
    using CAnimationOf::CAnimationOf;
};

/// Node type `Animation:S32`.
class CAnimationS32 : public CAnimationOf<CPropertyS32Vector>
{
public:
    using CAnimationOf::CAnimationOf;
};

/// Node type `Animation:F32`.
class CAnimationF32 : public CAnimationOf<CPropertyF32Vector>
{
public:
    using CAnimationOf::CAnimationOf;
};

/// Node type `Animation:F32x2`.
class CAnimationF32x2 : public CAnimationOf<CPropertyF32X2Vector>
{
public:
    using CAnimationOf::CAnimationOf;
};

/// Node type `Animation:F32x3`.
class CAnimationF32x3 : public CAnimationOf<CPropertyF32X3Vector>
{
public:
    using CAnimationOf::CAnimationOf;
};

/// Node type `Animation:String`; also made for `Animation:Texture2` under that type name.
class CAnimationString : public CAnimationOf<CPropertyStringVector>
{
public:
    using CAnimationOf::CAnimationOf;
};

/// Node type `Animation:Tx`.
class CAnimationTx : public CAnimation
{
public:
    explicit CAnimationTx(const char16_t* name);
};
