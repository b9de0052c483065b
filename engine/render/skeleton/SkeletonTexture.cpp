/*
 * Packs the images of registered animations into one RGBA16F atlas and writes where each landed
 * into a constant buffer. AddAnimation and RemoveAnimation keep m_Animations sorted by name and
 * set the mark; the pass over the nodes then leads to BuildAtlas, which places the images, uploads
 * them and takes the mark away. Animations that come while the bones are still loading wait in
 * m_Waiting until AdmitWaitingAnimations sends them through registration again.
 */
#include "engine/render/skeleton/SkeletonTexture.h"

#include "engine/core/Log.h"
#include "engine/core/SkeletonMath.h"
#include "engine/core/TypePasses.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/ImageFile.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/skeleton/AnimationSkinning.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t kSkeletonTextureSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kUnsaved = PropertyFlagCopied | PropertyFlagAcceptsValues;
constexpr uint32_t kFilterLinear = 1;
constexpr uint32_t kSkeletonTextureWrapClamp = 3;
} // namespace

CSkeletonTexture::CSkeletonTexture(const char16_t* name)
    : CSkeletonBase(name), m_NeutralQuat(u"NeutralQuat", kSkeletonTextureSaved),
      m_NeutralPosition(u"NeutralPosition", kSkeletonTextureSaved), m_Bone(u"Bone", nullptr, 0, kSkeletonTextureSaved),
      m_Animation(u"Animation", kUnsaved), m_AnimationCount(u"AnimationCount", 0u, 0xFFFFFFFFu, 0u, kUnsaved),
      m_TextureSize(u"TextureSize", 0u, 0xFFFFFFFFu, U32X2{0, 0}, kUnsaved)
{
    AddProperties({&m_NeutralQuat, &m_NeutralPosition, &m_Bone, &m_Animation, &m_AnimationCount, &m_TextureSize});
    // A new skeleton texture packs at the first pass.
    SetMark(true);
}

CSkeletonTexture::~CSkeletonTexture()
{
    if (m_Atlas != 0)
        DestroyTexture(m_Atlas);
    if (m_LayoutBuffer != -1)
        DestroyConstantBuffer(m_LayoutBuffer);
    m_Animations.clear();
    RemovePropertiesDownTo(&m_NeutralQuat);
}

void CSkeletonTexture::OnPropertyChanged(CProperty* property)
{
    // BuildAtlas leaves a disabled node alone, so one that is enabled again is marked for packing.
    if (property == &StateGlobalProperty() && GetStateGlobalIndex() != kStateDisabled)
        SetMark(true);
    CSkeletonBase::OnPropertyChanged(property);
}

// kNoBone becomes -1, so parents kNoBone, 0, 1 come out as -1, 0, 1. The returned reference is to
// a member that the next call refills.
const std::vector<int32_t>& CSkeletonTexture::GetSkinBoneParents()
{
    const std::vector<uint32_t>& parents = m_BoneParent.Get();
    m_SkinParents.resize(parents.size());
    for (size_t i = 0; i < parents.size(); ++i)
        m_SkinParents[i] = parents[i] == kNoBone ? -1 : static_cast<int32_t>(parents[i]);
    return m_SkinParents;
}

void CSkeletonTexture::AddAnimation(const CHandle& animation)
{
    auto* node = dynamic_cast<CAnimationSkinning*>(animation.Get());
    if (node == nullptr)
        return;
    // The animation and the bones often come from one file through two load jobs, which end in
    // either order: an animation that is ready first is judged once the bones are in.
    if (AreBonesLoading())
    {
        if (std::find(m_Waiting.begin(), m_Waiting.end(), animation) == m_Waiting.end())
            m_Waiting.push_back(animation);
        return;
    }
    // A refused animation is put in neither list, yet its m_RegisteredSkeleton still points here;
    // RemoveAnimation copes with one it does not find.
    if (node->GetBoneCount() != m_BoneCount.Get())
    {
        PrintLog(kLogWarning, u"Animation not loaded because missmatch with skeleton. file %ls",
                 node->GetPathText().c_str());
        return;
    }
    // The order by name is what the lower bound search in RemoveAnimation depends on.
    InsertHandleSortedByName(m_Animations, animation);
    SetMark(true);
    m_AnimationCount.Set(static_cast<uint32_t>(m_Animations.size()));
}

void CSkeletonTexture::RemoveAnimation(const CHandle& animation)
{
    m_Waiting.erase(std::remove(m_Waiting.begin(), m_Waiting.end(), animation), m_Waiting.end());
    const size_t at = LowerBoundHandleByName(m_Animations, animation);
    // The search gives a place even for an animation that is not in the list, so the handle there
    // is compared before erasing.
    if (at < m_Animations.size() && m_Animations[at] == animation)
    {
        m_Animations.erase(m_Animations.begin() + static_cast<std::ptrdiff_t>(at));
        SetMark(true);
    }
    m_AnimationCount.Set(static_cast<uint32_t>(m_Animations.size()));
}

void CSkeletonTexture::AdmitWaitingAnimations()
{
    std::vector<CHandle> waiting;
    // The swap empties the member first, because registering may add to m_Waiting again while this
    // loop runs.
    waiting.swap(m_Waiting);
    CHandle self(GetHandle());
    for (const CHandle& animation : waiting)
    {
        // One that was disabled, moved to another skeleton or deleted meanwhile has left.
        auto* node = dynamic_cast<CAnimationSkinning*>(animation.Get());
        if (node == nullptr || node->GetRegisteredSkeleton() != self)
            continue;
        // Goes back through the animation's own test for enabled and ready. Handlers that run on
        // the way may delete this node, hence the check after it.
        node->RegisterWithSkeleton();
        if (!self.IsAlive())
            return;
    }
}

void CSkeletonTexture::BuildAtlas()
{
    m_Animation.GetStored().clear();
    m_Animation.NotifyChanged();
    const uint32_t bones = m_BoneCount.Get();
    // The mark stays when the node is disabled or has no bones yet, so a later pass tries again;
    // with no animations it is taken away, as there is nothing to pack.
    if (IsDisabledGlobally() || !IsMarked() || bones == 0)
        return;
    const size_t count = m_Animations.size();
    if (count == 0)
    {
        Touch();
        return;
    }
    if (m_LayoutBuffer == -1)
        m_LayoutBuffer = CreateConstantBuffer();
    // A dead entry (or one left out) reads as zeros: the shader reads a record for every entry.
    m_LayoutWords.assign(4 * count, 0u);

    // The device cannot make a texture wider than its limit: a band past it is left out.
    const uint32_t deviceLimit = GetImageSideLimit();
    const uint32_t width = 2 * bones;
    // Images stack downwards in a band as wide as one image; bandEnd is the right edge of the
    // current band and row its first free row.
    uint32_t bandEnd = width, row = 0, largestX = 0, largestY = 0;
    std::vector<bool> placed(count, false);
    std::vector<CHandle>& packed = m_Animation.GetStored();
    for (size_t i = 0; i < count; ++i)
    {
        auto* animation = dynamic_cast<CAnimationSkinning*>(m_Animations[i].Get());
        if (animation == nullptr)
            continue;
        const uint32_t frames = animation->GetFrameCount();
        uint32_t end = row + frames;
        bool logged = false;
        if (end > kAtlasBandRows)
        {
            // An empty handle in Animation stands for the start of a new band, which opens to the
            // right at row 0.
            packed.emplace_back();
            bandEnd += width;
            row = 0;
            end = frames;
            if (bandEnd > kAtlasBandRows)
            {
                PrintLog(kLogError, u"CSkeletonTexture, no more texture room available %d,%d ",
                         static_cast<int>(kAtlasBandRows), static_cast<int>(bandEnd));
                logged = true;
            }
        }
        // An image past the limit is skipped without advancing row; its record stays zero and
        // placed stays false, so nothing is uploaded for it.
        if (bandEnd > deviceLimit || end > deviceLimit)
        {
            if (!logged)
                PrintLog(kLogError, u"CSkeletonTexture, no more texture room available %d,%d ",
                         static_cast<int>(deviceLimit), static_cast<int>(std::max(bandEnd, end)));
            continue;
        }
        packed.push_back(m_Animations[i]);
        // Left, top, left again, end row. With 20 bones and images of 30 and 45 frames in one
        // band, the records are {0, 0, 0, 30} and {0, 30, 0, 75}, and rounding up to even below
        // makes the atlas 40 by 76. The record goes to index i, so it matches m_Animations even
        // when entries before it were skipped.
        const uint32_t words[4] = {bandEnd - width, row, bandEnd - width, end};
        std::memcpy(&m_LayoutWords[4 * i], words, sizeof words);
        placed[i] = true;
        row = end;
        largestX = std::max(largestX, bandEnd);
        largestY = std::max(largestY, end);
    }
    m_TextureSize.Set(U32X2{(largestX + 1) & ~1u, (largestY + 1) & ~1u});
    const U32X2 size = m_TextureSize.GetStored();

    if (m_Atlas == 0 || m_AtlasWidth != size.x || m_AtlasHeight != size.y)
    {
        if (m_Atlas != 0)
            DestroyTexture(m_Atlas);
        m_AtlasWidth = m_AtlasHeight = 0;
        if (size.x != 0 && size.y != 0)
            m_Atlas = CreateTexture2D(size.x, size.y, kPixelFormatRGBA16F);
        if (m_Atlas != 0)
        {
            m_AtlasWidth = size.x;
            m_AtlasHeight = size.y;
            // With linear filtering, a sample taken between two rows blends two neighbouring
            // frames.
            SetTextureFilter(m_Atlas, kFilterLinear);
            SetTextureAnisotropy(m_Atlas, 1.0f);
            SetTextureWrap(m_Atlas, kSkeletonTextureWrapClamp);
        }
    }
    // Uploading needs a second loop, as the atlas size is not known until the placing is done.
    for (size_t i = 0; i < count; ++i)
    {
        auto* animation = dynamic_cast<CAnimationSkinning*>(m_Animations[i].Get());
        if (animation == nullptr || !placed[i] || m_Atlas == 0)
            continue;
        const uint32_t(&words)[4] = *reinterpret_cast<const uint32_t(*)[4]>(&m_LayoutWords[4 * i]);
        animation->UploadToAtlas(m_Atlas, words);
    }
    m_Animation.NotifyChanged();
    if (m_LayoutBuffer != -1)
    {
        if (uint8_t* bytes = BeginConstantBuffer(m_LayoutBuffer, m_LayoutWords.size() * 4))
            std::memcpy(bytes, m_LayoutWords.data(), m_LayoutWords.size() * 4);
        FlushConstantBuffer(m_LayoutBuffer);
    }
    Touch();
}

void UpdateSkeletonTextureNode(CNode* node)
{
    if (auto* skeleton = PassNodeAs<CSkeletonTexture>(node))
        skeleton->BuildAtlasIfMarked();
}
