#pragma once
// `Skeleton:Texture:FBX` and `Animation:Skinning:FBX`: a skeleton texture whose bones, parents and
// neutral pose come from the limb nodes and the first bind pose of an FBX file, and an animation
// whose image is computed from one animation stack of a file, a row per key. Both parse on a
// worker and apply what they read on the main thread. Bones are ordered by the bytes of the limb
// nodes' names, as the FBX mesh orders them, so that files of one model agree.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/files/FileNode.h"
#include "engine/render/skeleton/AnimationSkinning.h"
#include "engine/render/skeleton/SkeletonTexture.h"

#include <string>
#include <vector>

class CFbxScene;

/// A skeleton read from a scene: bones in bone order.
struct SFbxSkeleton
{
    std::vector<std::string> names;
    std::vector<uint32_t> parents;
    std::vector<F32X4> rotations;
    std::vector<F32X4> positions;
};

/// The skeleton of a parsed scene; false (warning set) with more limb nodes than bone numbers.
bool ReadFbxSkeleton(const CFbxScene& scene, SFbxSkeleton& skeleton, std::u16string& warning);

/// A baked animation read from a scene: 2 x bones texels by frames, RGBA16F.
struct SFbxAnimationImage
{
    uint32_t bones = 0;
    uint32_t frames = 0;
    std::vector<uint8_t> texels;
};

/// The image of the stack named stack (exact bytes); false with warning set when it is missing.
bool ReadFbxAnimation(const CFbxScene& scene, const std::string& stack, const std::u16string& path,
                      SFbxAnimationImage& image, std::u16string& warning);

class CSkeletonTextureFbx : public CFileNode<CSkeletonTexture>
{
public:
    explicit CSkeletonTextureFbx(const char16_t* name);
    ~CSkeletonTextureFbx() override;

    void OnPropertyChanged(CProperty* property) override;
    bool StartLoad() override;
    bool OnLoadSucceeded(CEventPayload* event) override;
    bool OnLoadFailed(CEventPayload* event) override;

    CPropertyReference& SkeletonCheckProperty() { return m_SkeletonCheck; }

protected:
    bool AreBonesLoading() override;

private:
    CPropertyReference m_SkeletonCheck;
};

class CAnimationSkinningFbx : public CFileNode<CAnimationSkinning>
{
public:
    explicit CAnimationSkinningFbx(const char16_t* name);
    ~CAnimationSkinningFbx() override;

    bool StartLoad() override;
    /// Applies the stack the node names when the load ends (every stack of the file was read).
    bool OnLoadSucceeded(CEventPayload* event) override;
    bool OnLoadFailed(CEventPayload* event) override;

    CPropertyString& AnimationProperty() { return m_Animation; }
    CPropertyF32X2& RangeProperty() { return m_Range; }

private:
    CPropertyString m_Animation;
    CPropertyF32X2 m_Range;
};

CNode* CreateSkeletonTextureFbxNode(const char16_t* name);
CNode* CreateAnimationSkinningFbxNode(const char16_t* name);
