/*
 * Keeps one animation image in step with the skeleton texture it belongs to. Changes of state,
 * readiness, parent, skeleton reference or image bytes lead to RegisterWithSkeleton or
 * UnregisterFromSkeleton, and m_RegisteredSkeleton remembers which texture was told. Format, size
 * and level count set the length of the byte buffer lazily through PullProperty, and a changed
 * buffer registers anew so that the atlas is packed again. The image node fills these stored
 * values from a decoded file, then announces the buffer; saving writes the bytes out as DDS.
 */
#include "engine/render/skeleton/AnimationSkinning.h"

#include "engine/core/Log.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/ImageFile.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "engine/render/skeleton/SkeletonTexture.h"

#include <algorithm>

namespace
{
constexpr uint32_t kAnimationSkinningSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
} // namespace

CAnimationSkinning::CAnimationSkinning(const char16_t* name)
    : CNode(name), m_PixelFormat(u"PixelFormat", kPixelFormatUnknown, GetPixelFormatNames(), kAnimationSkinningSaved),
      m_Size(u"Size", 0u, 0xFFFFFFFFu, U32X2{0, 0}, kAnimationSkinningSaved),
      m_LodMax(u"LodMax", 0u, 0xFFFFFFFFu, 0u, kAnimationSkinningSaved),
      m_Buffer(u"Buffer", PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_Duration(u"Duration", 0.0f, 3.4028235e38f, 0.0f, kAnimationSkinningSaved),
      m_Skeleton(u"Skeleton", u"", u"Skeleton:Texture", kAnimationSkinningSaved, kMessageReady)
{
    // The destructor removes properties down to m_PixelFormat, so that one has to stay the first
    // added here.
    AddProperties({&m_PixelFormat, &m_Size, &m_LodMax, &m_Buffer, &m_Duration, &m_Skeleton});
    // The image is made by a load or a bake, never read from the node file.
    for (CProperty* property : {static_cast<CProperty*>(&m_PixelFormat), static_cast<CProperty*>(&m_Size),
                                static_cast<CProperty*>(&m_LodMax)})
        property->ClearFlags(PropertyFlagSaved);
    SetOwnReady(false);
}

CAnimationSkinning::~CAnimationSkinning()
{
    // The skeleton texture forgets dead entries at its next packing.
    m_RegisteredSkeleton = CHandle();
    RemovePropertiesDownTo(&m_PixelFormat);
}

// Joining is a request: AddAnimation may put the node on a waiting list or refuse it for its bone
// count, and m_RegisteredSkeleton is set all the same. AdmitWaitingAnimations depends on that
// handle to tell which waiting nodes still belong to it.
void CAnimationSkinning::RegisterWithSkeleton()
{
    m_Skeleton.Pull();
    auto* skeleton = dynamic_cast<CSkeletonTexture*>(m_Skeleton.GetTargetNode().Get());
    if (skeleton == nullptr)
        return;
    if (IsDisabledGlobally() || !GetReady())
        return;
    skeleton->AddAnimation(GetHandle());
    m_RegisteredSkeleton = skeleton->GetHandle();
}

// Works from the remembered handle and not from m_Skeleton, which may already name another texture
// when this is called.
void CAnimationSkinning::UnregisterFromSkeleton()
{
    if (auto* skeleton = dynamic_cast<CSkeletonTexture*>(m_RegisteredSkeleton.Get()))
        skeleton->RemoveAnimation(GetHandle());
    m_RegisteredSkeleton = CHandle();
}

void CAnimationSkinning::SetParent(const CHandle& parent)
{
    // Setting the same parent again must not drop the registration, which would force a needless
    // repacking.
    if (parent == GetParentHandle())
    {
        CNode::SetParent(parent);
        return;
    }
    if (GetParent() != nullptr)
        UnregisterFromSkeleton();
    CNode::SetParent(parent);
    if (parent.IsAlive() && !IsDisabledGlobally())
        RegisterWithSkeleton();
}

void CAnimationSkinning::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.IsAlive())
    {
        if (link.Get() == &m_Skeleton && (message & kMessageReady) != 0 && GetReady())
        {
            // The skeleton became ready, perhaps with other bones: leaving and joining again
            // repeats the bone count check and, when accepted, marks the atlas for packing.
            UnregisterFromSkeleton();
            Touch();
            RegisterWithSkeleton();
        }
        return;
    }
    CNode::HandleMessage(message, sender, link);
}

void CAnimationSkinning::PullProperty(CProperty* property)
{
    if (property != &m_Buffer)
        return;
    const uint32_t format = m_PixelFormat.GetIndex();
    const U32X2 size = m_Size.Get();
    const uint32_t levels = m_LodMax.Get();
    std::vector<uint8_t>& bytes = m_Buffer.GetStored();
    // Bytes that still fit are kept and added ones are zero; the contents are not converted to a
    // new format.
    bytes.resize(static_cast<size_t>(GetImageByteSize(format, size.x, size.y, levels)), 0);
    m_Buffer.ClearFlags(PropertyFlagDirty);
    m_Buffer.NotifyChanged();
}

void CAnimationSkinning::OnPropertyChanged(CProperty* property)
{
    if (property == &StateGlobalProperty())
    {
        const bool disabled = GetStateGlobalIndex() == kStateDisabled;
        if (disabled)
            UnregisterFromSkeleton();
        else if (GetPreviousStateGlobal() == kStateDisabled)
            RegisterWithSkeleton();
    }
    else if (property == &ReadyProperty())
    {
        if (ReadyProperty().GetStored())
            RegisterWithSkeleton();
    }
    else if (property == &m_Buffer)
    {
        UnregisterFromSkeleton();
        Touch();
        RegisterWithSkeleton();
        return;
    }
    else if (property == &m_PixelFormat || property == &m_Size || property == &m_LodMax)
    {
        const U32X2 size = m_Size.GetStored();
        // Without a format, or with both sides zero, there is no image and the bytes go at once.
        // Otherwise the buffer is merely made dirty, so several changes in a row cost one resize
        // at the next read.
        if (m_PixelFormat.GetIndex() == kPixelFormatUnknown || (size.x == 0 && size.y == 0))
        {
            m_Buffer.GetStored().clear();
            m_Buffer.NotifyChanged();
        }
        else
            m_Buffer.SetDirty(true);
        return;
    }
    else if (property == &m_Skeleton)
    {
        UnregisterFromSkeleton();
        RegisterWithSkeleton();
        return;
    }
    else if (property == &m_Duration)
    {
        const float duration = m_Duration.GetStored();
        // A duration of 4 gives 0.25; zero gives 0 in place of an infinite value.
        m_InverseDuration = duration != 0.0f ? 1.0f / duration : 0.0f;
        return;
    }
    CNode::OnPropertyChanged(property);
}

// The words are left, top, left, end row, as BuildAtlas writes them, so the height is the last
// less the second. A texel takes 8 bytes: 20 bones and 30 frames make 40 by 30 texels and need
// 9600 bytes. A shorter buffer uploads nothing.
void CAnimationSkinning::UploadToAtlas(uint32_t texture, const uint32_t (&words)[4])
{
    const std::vector<uint8_t>& bytes = m_Buffer.Get();
    const uint32_t width = m_Size.Get().x & ~1u;
    const uint32_t height = words[3] - words[1];
    if (texture == 0 || width == 0 || height == 0 || bytes.size() < static_cast<size_t>(width) * height * 8)
        return;
    UploadTextureRegion(texture, static_cast<int32_t>(words[0]), static_cast<int32_t>(words[1]), width, height, 0,
                        bytes.data(), kPixelFormatRGBA16F);
}

// ---- Animation:Skinning:Image -------------------------------------------------------------------

CAnimationSkinningImage::CAnimationSkinningImage(const char16_t* name) : CFileNode<CAnimationSkinning>(name) {}

bool CAnimationSkinningImage::StartLoad()
{
    // Goes unready before the job starts, so the old image does not register while the new one
    // loads.
    SetOwnReady(false);
    auto result = std::make_shared<CImageLoadResult>();
    return StartLoadJob(std::make_unique<CImageLoadJob>(GetHandle(), OpenFileForLoad(), result, GetExtension()));
}

bool CAnimationSkinningImage::OnLoadSucceeded(CEventPayload* event)
{
    // Held because the change handlers run below may delete this node; the check before the base
    // call relies on it.
    CHandle self(GetHandle());
    std::shared_ptr<CFileLoadResult> taken = TakeLoadResult();
    auto* image = dynamic_cast<CImageLoadResult*>(taken.get());
    if (image == nullptr)
        return CFileNodeCore::OnLoadFailed(event);
    // Stored, then made dirty: their own change handling would empty or resize Buffer again.
    m_PixelFormat.GetStoredIndex() = GetSrgbPixelFormat(image->Format());
    m_Size.GetStored() = U32X2{image->Width(), image->Height()};
    m_LodMax.GetStored() = image->MipCount();
    const size_t bytes =
        static_cast<size_t>(GetImageByteSize(image->Format(), image->Width(), image->Height(), image->MipCount()));
    std::vector<uint8_t>& buffer = m_Buffer.GetStored();
    // Zeros first, then the smaller of both sizes: an image with too few bytes leaves the tail
    // zero, and surplus bytes are dropped.
    buffer.assign(bytes, 0);
    std::copy_n(image->Pixels(), std::min(bytes, image->PixelBytes()), buffer.begin());
    taken.reset();
    for (CProperty* property : {static_cast<CProperty*>(&m_PixelFormat), static_cast<CProperty*>(&m_Size),
                                static_cast<CProperty*>(&m_LodMax)})
    {
        property->SetDirty(true);
        property->ClearFlags(PropertyFlagDirty);
    }
    m_Buffer.ClearFlags(PropertyFlagDirty);
    m_Buffer.NotifyChanged();
    if (!self.IsAlive())
        return true;
    return CFileNodeCore::OnLoadSucceeded(event);
}

bool CAnimationSkinningImage::Save(CEventPayload* event)
{
    SetDdsFileName(*this);
    if (IsLoading() || IsSaving())
        return false;
    return CFileNodeCore::Save(event);
}

bool CAnimationSkinningImage::WriteFile(const CHandle&, CStreamWriter* writer, CPostedEvent*)
{
    const std::vector<uint8_t>& bytes = m_Buffer.Get();
    if (writer == nullptr || bytes.empty())
        return false;
    const U32X2 size = m_Size.Get();
    // OnLoadSucceeded stored the format as GetSrgbPixelFormat gave it; the file gets the linear
    // one, and the size check must use the same format as the writer.
    const uint32_t format = GetLinearPixelFormat(m_PixelFormat.GetIndex());
    // The writer takes the whole chain: a buffer short of it would be read past its end.
    if (bytes.size() < GetImageByteSize(format, size.x, size.y, m_LodMax.Get()))
        return false;
    return WriteDdsImage(*writer, bytes.data(), size.x, size.y, format, m_LodMax.Get());
}
