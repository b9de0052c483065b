#pragma once
// Skeletons: bones in a fixed order with their parents and the inverse of their neutral (bind)
// pose. `Skeleton` holds its bones as live transform nodes; it captures their neutral pose when
// asked and their current global transforms for skinned drawing, and passes its `Debug` to them.
// `Skeleton:Texture` (SkeletonTexture.h) holds them as data. Main thread only.
#include "engine/core/Node.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

#include <vector>

/// No parent bone.
constexpr uint32_t kNoBone = 0xFFFFFFFFu;

/// What both skeleton kinds keep (no node type of its own).
class CSkeletonBase : public CNode
{
public:
    explicit CSkeletonBase(const char16_t* name);
    ~CSkeletonBase() override;

    CPropertyF32X4Vector& NeutralQuatIProperty() { return m_NeutralQuatI; }
    CPropertyF32X4Vector& NeutralPositionIProperty() { return m_NeutralPositionI; }
    CPropertyU32Vector& BoneParentProperty() { return m_BoneParent; }
    CPropertyU32& BoneCountProperty() { return m_BoneCount; }

protected:
    /// Per bone: the rotation of the inverse neutral transform.
    CPropertyF32X4Vector m_NeutralQuatI;
    /// Per bone: the translation of the inverse neutral transform, w its uniform scale.
    CPropertyF32X4Vector m_NeutralPositionI;
    /// Per bone: the parent's index, kNoBone for none.
    CPropertyU32Vector m_BoneParent;
    CPropertyU32 m_BoneCount;
};

/// `Skeleton`: bones as transform nodes anywhere in the tree.
class CSkeleton : public CSkeletonBase
{
public:
    explicit CSkeleton(const char16_t* name);
    ~CSkeleton() override;

    void DrawDebugFor(const CHandle& target, const CHandle& camera, float extra) override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;

    /// The neutral pose from the bones' current global inverses; always handled.
    bool CaptureNeutralPose();
    /// The bones' global positions (w = uniform scale) and rotations, for skinned drawing; stops,
    /// leaving the node marked, while the neutral arrays do not match the bone count.
    void CaptureBoneTransforms();
    const std::vector<F32X4>& GetBonePositions();
    const std::vector<F32X4>& GetBoneRotations();
    /// The first bone linked to the node; -1 when none.
    int32_t FindBoneIndex(const CHandle& node);
    /// The bone's node, or null when its link does not resolve.
    CNode* GetBoneNode(uint32_t bone);
    /// Bakes the bake animations into the animation image; false (not handled) when a
    /// precondition fails.
    bool Bake();

    CPropertyReferenceVector& BoneProperty() { return m_Bone; }
    CPropertyEvent& SetNeutralProperty() { return m_SetNeutral; }
    CPropertyReference& AnimationTextureProperty() { return m_AnimationTexture; }
    CPropertyU32Vector& AnimationLayoutProperty() { return m_AnimationLayout; }
    CPropertyReferenceVector& BakeAnimationProperty() { return m_BakeAnimation; }
    CPropertyF32Vector& BakeDurationProperty() { return m_BakeDuration; }
    CPropertyReference& BakeSequenceProperty() { return m_BakeSequence; }
    CPropertyU32& BakeFpsProperty() { return m_BakeFps; }
    CPropertyEvent& BakeProperty() { return m_Bake; }

private:
    /// The neutral matrix of bone e: the inverse of its stored inverse neutral transform.
    F32X4X4 NeutralMatrix(uint32_t bone);

    CPropertyReferenceVector m_Bone;
    CPropertyEvent m_SetNeutral;
    CPropertyReference m_AnimationTexture;
    CPropertyU32Vector m_AnimationLayout;
    CPropertyReferenceVector m_BakeAnimation;
    CPropertyF32Vector m_BakeDuration;
    CPropertyReference m_BakeSequence;
    CPropertyU32 m_BakeFps;
    CPropertyEvent m_Bake;
    std::vector<F32X4> m_BonePositions;
    std::vector<F32X4> m_BoneRotations;
};
