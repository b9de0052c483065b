#pragma once
// Skinning animations: one baked animation of one skeleton held as an RGBA16F image, a row per
// frame and two texels per bone (rotation; position and scale). An animation registers itself
// with the `Skeleton:Texture` its `Skeleton` names while it is enabled and ready and its bone
// count matches; the skeleton texture packs the registered images into its atlas.
// `Animation:Skinning:Image` loads its image from a file on a worker and saves it as DDS.
// Main thread only (the load job's parse runs on a worker and touches no node).
#include "engine/core/Node.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/files/FileNode.h"

#include <cstdint>

/// The image, duration and skeleton reference of a skinning animation (no node type of its own).
class CAnimationSkinning : public CNode
{
public:
    explicit CAnimationSkinning(const char16_t* name);
    ~CAnimationSkinning() override;

    void SetParent(const CHandle& parent) override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;

    /// Joins the skeleton texture's list when enabled, ready and of its bone count (else warns).
    void RegisterWithSkeleton();
    void UnregisterFromSkeleton();
    const CHandle& GetRegisteredSkeleton() const { return m_RegisteredSkeleton; }
    uint32_t GetFrameCount() { return m_Size.Get().y; }
    uint32_t GetBoneCount() { return m_Size.Get().x / 2; }
    /// 1 / Duration, or 0 for a zero duration.
    float GetInverseDuration() const { return m_InverseDuration; }
    /// Copies the image into the atlas rectangle the layout words give.
    void UploadToAtlas(uint32_t texture, const uint32_t (&words)[4]);

    CPropertyEnumeration& PixelFormatProperty() { return m_PixelFormat; }
    CPropertyU32X2& SizeProperty() { return m_Size; }
    CPropertyU32& LodMaxProperty() { return m_LodMax; }
    CPropertyByteVector& BufferProperty() { return m_Buffer; }
    CPropertyF32& DurationProperty() { return m_Duration; }
    CPropertyReference& SkeletonProperty() { return m_Skeleton; }

protected:
    CPropertyEnumeration m_PixelFormat;
    CPropertyU32X2 m_Size;
    CPropertyU32 m_LodMax;
    CPropertyByteVector m_Buffer;
    CPropertyF32 m_Duration;
    CPropertyReference m_Skeleton;
    float m_InverseDuration = 0.0f;
    /// The skeleton texture last registered with (null: none).
    CHandle m_RegisteredSkeleton;
};

/// `Animation:Skinning:Image`.
class CAnimationSkinningImage : public CFileNode<CAnimationSkinning>
{
public:
    explicit CAnimationSkinningImage(const char16_t* name);

    bool StartLoad() override;
    /// Takes the decoded image on the main thread; its Buffer change registers the animation.
    bool OnLoadSucceeded(CEventPayload* event) override;
    /// Always ".dds": another extension (also "DDS") is replaced first.
    bool Save(CEventPayload* event) override;
    bool WriteFile(const CHandle& node, CStreamWriter* writer, CPostedEvent* event) override;
};
