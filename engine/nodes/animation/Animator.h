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

class CAnimator;
class CTx;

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

/// The node as an animator whose own `Cursor` member is the first property of that name its
/// class lists, else null (also for a node made without its factory). Learnt once per factory:
/// properties are listed in construction order and later ones appended, so the answer holds for
/// every node a factory makes, as long as the member stays listed (its owner is then the node).
CAnimator* AsCursorAnimator(CNode* node);
/// The property that a push of a position to a node's `Cursor` writes (as PushToNodes finds it by
/// name), or null: an animator's own `Cursor` without the search by name where it can.
CProperty* FindCursorProperty(CNode* node);

/// The animator base: the key lookup, the step evaluation and the pushes of `Value`, shared by
/// every value type. The typed part (the `Data` list, `Value` and the blends) comes from
/// CAnimatorOf below; a class that registers no typed part has no keys and never evaluates.
/// Animators compute none of their properties on read (no PullProperty), so an evaluation reads
/// its own settings and lists stored, without the flag test of a pull: that test is a cache line
/// of its own per property. A class that adds a pull must read them through Get instead.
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

    /// Asks early for what an evaluation at a new cursor reads outside the node's own lines (the
    /// key times and the first link; the typed part adds the key values), so that a timer about
    /// to push its position overlaps these misses with its own work. Changes nothing.
    virtual void PrefetchEvaluation() const;
    /// One evaluation at the current `Cursor`; false when there are no key values.
    virtual bool Evaluate();
    /// Applies keys by index (with `Continuity`, every key passed since the last step).
    virtual void EvaluateStep(uint64_t i, uint64_t j, float fraction);
    /// The blends; nothing in the base (the text animator keeps these).
    virtual void EvaluateLinear(uint64_t i, uint64_t j, float fraction);
    virtual void EvaluateSpline(uint64_t i, uint64_t j, float fraction);
    /// Maps the cursor through the timing curve and finds the key pair; always true.
    virtual bool FindKeys(uint64_t& i, uint64_t& j, float& fraction, bool step);
    /// Announces a `Cursor` that a push has just stored, as its NotifyChanged would: the classes
    /// of this file, which leave OnPropertyChanged as it is here, run the cursor rule directly.
    void NotifyCursorChanged();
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

    /// The bound key-value list, or null when none is live. The animator's own list is answered
    /// without the trip through its handle block: a cold block is a miss on every evaluation.
    CProperty* GetKeyValueSource() const
    {
        return m_OwnKeyValues ? const_cast<CAnimator*>(this)->GetDataProperty() : m_KeyValues.As<CProperty>();
    }
    /// The bound key-time list, or null when none is live (own lists as above).
    CPropertyF32Vector* GetKeyTimeSource() const
    {
        switch (m_OwnKeyTimes)
        {
        case kOwnTiming:
            return const_cast<CPropertyF32Vector*>(&m_TimingProperty);
        case kOwnTiming0:
            return const_cast<CPropertyF32Vector*>(&m_Timing0Property);
        default:
            return m_KeyTimes.As<CPropertyF32Vector>();
        }
    }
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
    /// plainSelf: a watch on this node when it is a plain animator (IsPlainAnimator), whose steps
    /// are then called directly; null otherwise.
    void EvaluateAndRemember(const CAliveWatch* plainSelf = nullptr);
    /// Whether the node is exactly one of the typed animators of this file, none of whose steps
    /// (OnPropertyChanged, Evaluate, FindKeys, the blends) a further class has replaced: their
    /// effect is then known here, and the hot paths call them without the trip through the class.
    bool IsPlainAnimator() const;
    /// What a change of `Cursor` does (the cursor rule of OnPropertyChanged); plainSelf as in
    /// EvaluateAndRemember.
    void OnCursorChanged(const CAliveWatch* plainSelf);
    /// What a change of the typed `Value` does: the pushes to children and links. self watches
    /// this node; valueIsMember says that value dies with it (else it is watched on its own).
    template <class TValueProperty>
    void OnValueChanged(TValueProperty* value, const CAliveWatch& self, bool valueIsMember);
    /// Pushes `Value` (stored at source, of sourceType) into the `Link` targets (guarded against
    /// feedback), stopping when this node or the value is gone; the list is not empty and the
    /// guard is down.
    void PushToLinks(CProperty* value, const void* source, uint32_t sourceType, const CAliveWatch& self,
                     const CAliveWatch& valueAlive);
    /// Notes the lines a push through the first link met, for PrefetchEvaluation.
    void RememberLinkTarget(const CPropertyLink& link, CProperty* target);

    /// Which of the animator's own lists m_KeyTimes holds, if any.
    enum EOwnKeyTimes : uint8_t
    {
        kOwnNone = 0,
        kOwnTiming = 1,
        kOwnTiming0 = 2
    };

    // What every pushed position reads of the animator's own fields comes first, on the line
    // after the node base, and puts the cursor's owner, stamp, flags and value together on the
    // next line rather than across two.
    float m_LastCursor = -1.0f;
    int32_t m_LastKey = -1;
    CHandle m_KeyValues;
    uint32_t m_KeyCount = 0;
    bool m_LinkGuard = false;
    /// m_KeyValues holds GetDataProperty()'s list: a member, live as long as the class that owns it.
    bool m_OwnKeyValues = false;
    EOwnKeyTimes m_OwnKeyTimes = kOwnNone;
    CHandle m_KeyTimes;

    CPropertyF32 m_CursorProperty;
    CPropertyReference m_AnimationProperty;
    CPropertyEnumeration m_InterpolationProperty;
    CPropertyF32Vector m_TimingProperty;
    CPropertyEnumeration m_TimingModeProperty;
    CPropertyF32 m_TimingFactorProperty;
    CPropertyReferenceVector m_LinkProperty;
    CPropertyBool m_ContinuityProperty;
    CPropertyF32Vector m_Timing0Property;

    /// The target's block, property and node lines of the last push through the first link: hints
    /// for prefetching only, which may be stale and are never read through.
    static constexpr size_t kLinkTargetLines = 6;
    const char* m_LinkTargetLines[kLinkTargetLines] = {};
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

    void PrefetchEvaluation() const override
    {
        CAnimator::PrefetchEvaluation();
        if (m_OwnKeyValues)
            __builtin_prefetch(const_cast<TList&>(m_DataProperty).GetStored().data());
    }
    /// Evaluate of a node whose class is exactly TSelf, a plain animator (IsPlainAnimator): the
    /// same steps, called without the trip through the class. self watches this node.
    template <class TSelf>
    bool EvaluatePlain(const CAliveWatch& self);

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
    const std::vector<Element>* Keys()
    {
        if (m_OwnKeyValues)
            return &m_DataProperty.GetStored();
        CProperty* source = GetKeyValueSource();
        if (source == nullptr || source->GetType() != m_DataProperty.GetType())
            return nullptr;
        return &static_cast<TList*>(source)->Get();
    }
    /// Stores blend(k_i, k_j) (or k_i when i == j) and announces it; for the spline the blend gets
    /// the four control keys. Nothing when the pair is not in the list.
    /// ownerWatch: as in NotifyValueChanged.
    template <class TBlend>
    void StoreBlend(uint64_t i, uint64_t j, TBlend blend, const CAliveWatch* ownerWatch = nullptr);
    template <class TBlend>
    void StoreSpline(uint64_t i, uint64_t j, TBlend blend);
    /// Announces the stored `Value`; a plain animator runs its own rule for it directly.
    /// ownerWatch: a watch on this node, which the caller has found plain; null to find out here.
    void NotifyValueChanged(const CAliveWatch* ownerWatch = nullptr);

    TList m_DataProperty;
    /// Puts `Value` a word past the start of a line: its owner, stamp, flags and value, which every
    /// new value meets, then share one line instead of straddling two.
    uint64_t m_ValueLineOffset = 0;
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

/// One transform pose: position, rotation quaternion (x, y, z, w) and per-axis scale.
struct CTxPose
{
    F32X3 position{};
    F32X4 rotation{};
    F32X3 scale{};
};

/// The vertex arrays of the `Animator:Tx` path drawing, shared by all of them.
struct CTxPathBuffers
{
    std::vector<float> positions; ///< three floats per frame
    std::vector<float> colours;   ///< red, green, blue, opacity per frame
    std::vector<uint32_t> indices; ///< pairs joining consecutive frames
};

/// Draws a prepared path as lines (model-view-projection, buffers). Installed by the renderer;
/// null until then, so the path is prepared but not drawn.
using TxPathDrawHook = void (*)(const F32X4X4& modelViewProjection, const CTxPathBuffers& buffers);
extern TxPathDrawHook g_TxPathDrawHook;

/// Node type `Animator:Tx`: drives the Position, Quaternion and Scale of the transform named by
/// `Tx`, from an `Animation:Tx` table or else by blending the pose nodes listed in `Data`.
class CAnimatorTx : public CAnimator
{
public:
    explicit CAnimatorTx(const char16_t* name);
    ~CAnimatorTx() override;

    /// Prepares (and hands to g_TxPathDrawHook) the keyframe path when `Debug` is true and the
    /// target is the transform it animates.
    void DrawDebugFor(const CHandle& target, const CHandle& camera, float extra) override;
    /// `Debug` is passed on to the target, then the animator base handling.
    void OnPropertyChanged(CProperty* property) override;
    /// The table poses the target when `Animation` names one; else the pose nodes are blended.
    bool Evaluate() override;
    /// The pose forms by `Interpolation`; a and b are positions in `Data`.
    void EvaluateStep(uint64_t a, uint64_t b, float t) override;
    void EvaluateLinear(uint64_t a, uint64_t b, float t) override;
    void EvaluateSpline(uint64_t a, uint64_t b, float t) override;
    /// Key A and key B from the global matrices of pose nodes a and b; with a == b key A is
    /// written at once. Answers whether the form is to run.
    bool LoadKeys(uint64_t a, uint64_t b);

    CPropertyReference& TxProperty() { return m_TxProperty; }
    /// The pose nodes.
    CPropertyReferenceVector& DataProperty() { return m_DataProperty; }
    CPropertyReference& ValueProperty() { return m_ValueProperty; }
    /// The transform it animates (the live target of `Tx`, else the null handle).
    const CHandle& GetAnimatedNode() const { return m_TxProperty.GetTargetNode(); }
    const CTxPose& GetKeyA() const { return m_KeyA; }
    const CTxPose& GetKeyB() const { return m_KeyB; }
    /// The matrix of the last path drawing.
    const F32X4X4& GetPathMatrix() const { return m_PathMatrix; }
    /// The shared path buffers (as of the last drawing of any `Animator:Tx`).
    static CTxPathBuffers& PathBuffers();

protected:
    CProperty* GetDataProperty() override { return &m_DataProperty; }
    /// The live transform target, or null.
    CTx* Target() const;
    /// The pose node at position k of `Data` when it is a live transform, else null.
    CTx* PoseNode(uint64_t k) const;

    CPropertyReferenceVector m_DataProperty;
    CPropertyReference m_ValueProperty;
    CPropertyReference m_TxProperty;
    CTxPose m_KeyA;
    CTxPose m_KeyB;
    F32X4X4 m_PathMatrix{};
};

/// Node type `Animator:Vector`: applies each keyframe node of `Animation` to the target at the
/// same position of `Link`, all at one `Cursor`.
class CAnimatorVector : public CNode
{
public:
    explicit CAnimatorVector(const char16_t* name);
    ~CAnimatorVector() override;

    void OnPropertyChanged(CProperty* property) override;
    /// Applies every pair once at the current cursor.
    void ApplyAll();

    CPropertyF32& CursorProperty() { return m_CursorProperty; }
    CPropertyReferenceVector& AnimationProperty() { return m_AnimationProperty; }
    CPropertyReferenceVector& LinkProperty() { return m_LinkProperty; }
    CPropertyEnumeration& InterpolationProperty() { return m_InterpolationProperty; }
    /// The cursor of the last pair applied; -1 before any.
    float GetLastCursor() const { return m_LastCursor; }

protected:
    CPropertyF32 m_CursorProperty;
    CPropertyReferenceVector m_AnimationProperty;
    CPropertyReferenceVector m_LinkProperty;
    CPropertyEnumeration m_InterpolationProperty;
    float m_LastCursor = -1.0f;
};

/// The keyframe table base: the key times. A change of `Timing` touches the node, so the
/// animators that name it (listening for message 128) bind and evaluate again.
class CAnimation : public CNode
{
public:
    explicit CAnimation(const char16_t* name);
    ~CAnimation() override;

    void OnPropertyChanged(CProperty* property) override;
    /// Poses the target node of the link at the cursor; nothing here and in the value tables.
    /// Implementations read the link's target before they write anything, since a write may
    /// reach the link's holder.
    virtual void Apply(float cursor, uint32_t interpolation, const CPropertyLink& link);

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

/// Node type `Animation:Tx`: baked transform frames (positions, rotations, scales) with constant
/// base offsets and an interpolation per channel; it poses a transform for an animator.
class CAnimationTx : public CAnimation
{
public:
    explicit CAnimationTx(const char16_t* name);
    ~CAnimationTx() override;

    /// Every change goes to the node base: unlike the value tables, no touch of the animators.
    void OnPropertyChanged(CProperty* property) override;
    /// Poses the target transform of the link (a node whose type name begins with "Tx").
    void Apply(float cursor, uint32_t interpolation, const CPropertyLink& link) override;

    CPropertyF32X3Vector& PositionProperty() { return m_PositionProperty; }
    CPropertyF32X4Vector& QuaternionProperty() { return m_QuaternionProperty; }
    CPropertyF32X3Vector& ScaleProperty() { return m_ScaleProperty; }
    CPropertyU32& FrameCountProperty() { return m_FrameCountProperty; }
    CPropertyF32X3& PositionBaseProperty() { return m_PositionBaseProperty; }
    /// Multiplied in front of every frame rotation; a zero quaternion counts as no rotation.
    CPropertyF32X4& QuaternionBaseProperty() { return m_QuaternionBaseProperty; }
    CPropertyF32X3& ScaleBaseProperty() { return m_ScaleBaseProperty; }
    CPropertyEnumeration& PositionInterpProperty() { return m_PositionInterpProperty; }
    CPropertyEnumeration& ScaleInterpProperty() { return m_ScaleInterpProperty; }
    CPropertyEnumeration& RotationInterpProperty() { return m_RotationInterpProperty; }

protected:
    CPropertyF32X3Vector m_PositionProperty;
    CPropertyF32X4Vector m_QuaternionProperty;
    CPropertyF32X3Vector m_ScaleProperty;
    CPropertyU32 m_FrameCountProperty;
    CPropertyF32X3 m_PositionBaseProperty;
    CPropertyF32X4 m_QuaternionBaseProperty;
    CPropertyF32X3 m_ScaleBaseProperty;
    CPropertyEnumeration m_PositionInterpProperty;
    CPropertyEnumeration m_ScaleInterpProperty;
    CPropertyEnumeration m_RotationInterpProperty;
};
