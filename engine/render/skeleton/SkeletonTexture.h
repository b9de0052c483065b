#pragma once
// `Skeleton:Texture`: a skeleton held as data (bone names, parents, the neutral pose and its
// inverse) with the baked animations registered with it, packed once per frame when something
// changed into one RGBA16F atlas for the instancers' skinning pass. Animations stand side by side
// in bands 2 x bones texels wide and at most 8000 rows high; each is described by four words in
// the layout buffer: (band left, first row, band left, first row + frames). Main thread only.
#include "engine/core/PropertyNodeSet.h"
#include "engine/core/PropertyString.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/render/skeleton/Skeleton.h"

#include <vector>

/// The rows of one atlas band.
constexpr uint32_t kAtlasBandRows = 8000;

class CSkeletonTexture : public CSkeletonBase, public ISkinSkeleton
{
public:
    explicit CSkeletonTexture(const char16_t* name);
    ~CSkeletonTexture() override;

    void OnPropertyChanged(CProperty* property) override;

    /// Joins the animation to the list (sorted by name) when its bone count matches; warns otherwise.
    /// While the skeleton's own bones are still loading the animation waits for them instead.
    void AddAnimation(const CHandle& animation);
    void RemoveAnimation(const CHandle& animation);
    /// Registers again the animations that came while the bones were loading (every one is
    /// judged against the bones that arrived, or against none when the load failed).
    void AdmitWaitingAnimations();
    /// Packs the registered animations into the atlas and writes the layout words.
    void BuildAtlas();
    void BuildAtlasIfMarked()
    {
        if (IsMarked())
            BuildAtlas();
    }
    const std::vector<CHandle>& GetAnimations() const { return m_Animations; }
    /// The layout words as last packed, four per registered animation.
    const std::vector<uint32_t>& GetLayoutWords() const { return m_LayoutWords; }

    // What the skinning pass reads.
    uint32_t GetSkinBoneCount() override { return m_BoneCount.Get(); }
    uint32_t GetSkinAnimationCount() override { return m_AnimationCount.Get(); }
    const std::vector<int32_t>& GetSkinBoneParents() override;
    const std::vector<F32X4>& GetSkinNeutralQuatI() override { return m_NeutralQuatI.Get(); }
    const std::vector<F32X4>& GetSkinNeutralPositionI() override { return m_NeutralPositionI.Get(); }
    const std::vector<F32X4>& GetSkinNeutralQuat() override { return m_NeutralQuat.Get(); }
    const std::vector<F32X4>& GetSkinNeutralPosition() override { return m_NeutralPosition.Get(); }
    uint32_t GetSkinAtlasTexture() override { return m_Atlas; }
    int32_t GetSkinLayoutBuffer() override { return m_LayoutBuffer; }
    bool IsSkinMarked() override { return IsMarked(); }

    CPropertyF32X4Vector& NeutralQuatProperty() { return m_NeutralQuat; }
    CPropertyF32X4Vector& NeutralPositionProperty() { return m_NeutralPosition; }
    CPropertyStringVector& BoneProperty() { return m_Bone; }
    CPropertyNodeSet& AnimationProperty() { return m_Animation; }
    CPropertyU32& AnimationCountProperty() { return m_AnimationCount; }
    CPropertyU32X2& TextureSizeProperty() { return m_TextureSize; }
    uint32_t GetAtlasTexture() const { return m_Atlas; }

protected:
    /// True while the bones are being read: an animation is not judged against bones not there yet.
    virtual bool AreBonesLoading() { return false; }

    CPropertyF32X4Vector m_NeutralQuat;
    CPropertyF32X4Vector m_NeutralPosition;
    CPropertyStringVector m_Bone;
    CPropertyNodeSet m_Animation;
    CPropertyU32 m_AnimationCount;
    CPropertyU32X2 m_TextureSize;
    /// Registered animations, sorted by node name.
    std::vector<CHandle> m_Animations;
    /// Animations that registered while the bones were loading, in the order they came.
    std::vector<CHandle> m_Waiting;
    uint32_t m_Atlas = 0;
    uint32_t m_AtlasWidth = 0;
    uint32_t m_AtlasHeight = 0;
    int32_t m_LayoutBuffer = -1;
    std::vector<uint32_t> m_LayoutWords;
    std::vector<int32_t> m_SkinParents;
};

/// The render pass step: packs a marked skeleton texture.
void UpdateSkeletonTextureNode(CNode* node);
