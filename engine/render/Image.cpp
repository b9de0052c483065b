/*
 * Keeps an image's bytes in step with its size, format and mip count. A change of one of these
 * marks the buffer stale, and the pull on its next read sizes the bytes. The file node sets the
 * same properties from a decoded load result and writes them out as DDS. The texture node replaces
 * the pull with a read-back of the device texture its reference names, so the device is read when
 * someone asks for the bytes, not when the source changes.
 */
#include "engine/render/Image.h"

#include "engine/core/Log.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/GpuTexture.h"
#include "engine/render/ImageFile.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "engine/render/TextureCube.h"

#include <algorithm>
#include <new>

namespace
{
constexpr uint32_t kImageSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kImagePushed = PropertyFlagCopied | PropertyFlagAcceptsValues;

/// Resizes to the byte count, keeping what fits and zeroing the rest; a size beyond the side
/// limit or the memory at hand leaves the bytes empty (logged).
void SizeBuffer(CNode& node, std::vector<uint8_t>& bytes, uint32_t format, U32X2 size, uint32_t lodMax)
{
    const uint32_t limit = GetImageSideLimit();
    if (size.x > limit || size.y > limit)
    {
        PrintLog(8, u"Image %ls: size %u x %u is beyond %u; no pixels", node.GetPathText().c_str(), size.x, size.y,
                 limit);
        // Swapping with a fresh vector also gives the memory back, which clear() would not.
        std::vector<uint8_t>().swap(bytes);
        return;
    }
    try
    {
        bytes.resize(GetImageByteSize(format, size.x, size.y, lodMax), 0);
    }
    catch (const std::bad_alloc&)
    {
        PrintLog(8, u"Image %ls: no memory for %u x %u pixels", node.GetPathText().c_str(), size.x, size.y);
        std::vector<uint8_t>().swap(bytes);
    }
}
} // namespace

CImage::CImage(const char16_t* name)
    : CNode(name), m_Size(u"Size", 0u, 4294967295u, U32X2{0, 0}, kImageSaved),
      m_PixelFormat(u"PixelFormat", 0, GetPixelFormatNames(), kImageSaved), m_Buffer(u"Buffer", kImagePushed),
      m_LodMax(u"LodMax", 0u, 4294967295u, 0u, kImageSaved)
{
    AddProperties({&m_Size, &m_PixelFormat, &m_Buffer, &m_LodMax});
}

CImage::~CImage()
{
    // The property members are destroyed before the CNode base, so they come off the node first,
    // down to the first one added.
    RemovePropertiesDownTo(&m_Size);
}

void CImage::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Size || property == &m_PixelFormat || property == &m_LodMax)
    {
        const U32X2 size = m_Size.Get();
        if (m_PixelFormat.GetIndex() != 0 && size.x != 0 && size.y != 0)
            m_Buffer.SetDirty(true);
        else
        {
            // Without a format or with a zero side there are no pixels to make later, so the bytes
            // go at once and the stale mark with them.
            m_Buffer.ClearFlags(PropertyFlagDirty);
            std::vector<uint8_t>().swap(m_Buffer.GetStored());
            m_Buffer.NotifyChanged();
        }
        return;
    }
    if (property == &m_Buffer)
    {
        Touch();
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CImage::PullProperty(CProperty* property)
{
    if (property != &m_Buffer)
    {
        CNode::PullProperty(property);
        return;
    }
    SizeBuffer(*this, m_Buffer.GetStored(), m_PixelFormat.GetIndex(), m_Size.Get(), m_LodMax.Get());
    // The mark goes before the notice, so a listener that reads the buffer in answer finds it up
    // to date.
    m_Buffer.ClearFlags(PropertyFlagDirty);
    m_Buffer.NotifyChanged();
}

void CImage::AddDirtyRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    U32X4 rect{x, y, x + width, y + height};
    const U32X2 size = m_Size.Get();
    // Signed 64-bit values let an image side of 0 give -1 here, and let x - 1 below go under 0
    // without wrapping.
    const int64_t maxX = static_cast<int64_t>(size.x) - 1, maxY = static_cast<int64_t>(size.y) - 1;
    for (size_t i = 0; i < m_DirtyRects.size();)
    {
        const U32X4& other = m_DirtyRects[i];
        // Rectangles that share an edge count as touching. In a 64 x 64 image a listed (0, 0, 4,
        // 4) and a new (4, 0, 8, 4) merge, since 4 > 3; a new one starting at x = 5 stays apart,
        // since 4 > 4 fails.
        const bool touches = other.x <= std::min<int64_t>(maxX, int64_t{rect.z} + 1) &&
                             other.z > std::max<int64_t>(int64_t{rect.x} - 1, 0) &&
                             other.y <= std::min<int64_t>(maxY, int64_t{rect.w} + 1) &&
                             other.w > std::max<int64_t>(int64_t{rect.y} - 1, 0);
        if (!touches)
        {
            ++i;
            continue;
        }
        rect = U32X4{std::min(rect.x, other.x), std::min(rect.y, other.y), std::max(rect.z, other.z),
                     std::max(rect.w, other.w)};
        m_DirtyRects.erase(m_DirtyRects.begin() + static_cast<std::ptrdiff_t>(i));
        // The grown rectangle may now reach entries already passed over, so the search starts
        // again. Each restart follows an erase, so it ends.
        i = 0;
    }
    m_DirtyRects.push_back(rect);
}

// ---- Image:File ----------------------------------------------------------------------------------

CImageFile::CImageFile(const char16_t* name) : CFileNode<CImage>(name)
{
    // OnLoadSucceeded sets these three from the file, so they need not be saved with the node.
    Unsave(m_Size);
    Unsave(m_PixelFormat);
    Unsave(m_LodMax);
}

bool CImageFile::StartLoad()
{
    SetOwnReady(false);
    // Shared between the job, which fills it, and this node, which takes it back in
    // OnLoadSucceeded.
    auto result = std::make_shared<CImageLoadResult>();
    return StartLoadJob(std::make_unique<CImageLoadJob>(GetHandle(), OpenFileForLoad(), result, GetExtension()));
}

bool CImageFile::OnLoadSucceeded(CEventPayload* event)
{
    CHandle self(GetHandle());
    std::shared_ptr<CFileLoadResult> taken = TakeLoadResult();
    auto* image = dynamic_cast<CImageLoadResult*>(taken.get());
    // A job that succeeded without yielding pixels is passed on as a failed load.
    if (image == nullptr || image->PixelBytes() == 0)
        return CFileNodeCore::OnLoadFailed(event);
    m_PixelFormat.SetIndex(GetSrgbPixelFormat(image->Format()));
    m_Size.Set(U32X2{image->Width(), image->Height()});
    m_LodMax.Set(image->MipCount());
    // The bytes go last: the sets above can mark the buffer stale or empty it through
    // OnPropertyChanged.
    m_Buffer.Set(std::vector<uint8_t>(image->Pixels(), image->Pixels() + image->PixelBytes()));
    taken.reset();
    // Listeners of the sets above may have removed this node, after which no member may be
    // touched.
    if (!self.IsAlive())
        return true;
    return CFileNodeCore::OnLoadSucceeded(event);
}

bool CImageFile::Save(CEventPayload* event)
{
    if (IsLoading() || IsSaving())
        return false;
    SetDdsFileName(*this);
    return CFileNodeCore::Save(event);
}

bool CImageFile::WriteFile(const CHandle&, CStreamWriter* writer, CPostedEvent*)
{
    if (writer == nullptr)
        return false;
    const std::vector<uint8_t>& bytes = m_Buffer.Get();
    const U32X2 size = m_Size.Get();
    // Loading maps the format to its sRGB form; the writer's switch knows the plain ids, so it is
    // mapped back.
    const uint32_t format = GetLinearPixelFormat(m_PixelFormat.GetIndex());
    // The writer takes the whole chain: a buffer short of it would be read past its end.
    if (bytes.empty() || bytes.size() < GetImageByteSize(format, size.x, size.y, m_LodMax.Get()))
        return false;
    return WriteDdsImage(*writer, bytes.data(), size.x, size.y, format, m_LodMax.Get());
}

// ---- Image:Texture -------------------------------------------------------------------------------

CImageTexture::CImageTexture(const char16_t* name)
    : CImage(name),
      m_Texture(u"Texture", u"", u"Texture", kImageSaved, kMessageTouched | kMessageMarked | kMessageFromOtherNode)
{
    // Size and mip count follow the source. The pixel format stays saved, as it selects the form
    // the read-back asks for.
    Unsave(m_Size);
    Unsave(m_LodMax);
    AddProperty(&m_Texture);
}

CImageTexture::~CImageTexture()
{
    RemovePropertiesDownTo(&m_Texture);
}

CGpuTexture* CImageTexture::GetSourceTexture()
{
    CNode* node = m_Texture.GetTargetNode().As<CNode>();
    if (auto* texture = dynamic_cast<CTexture2*>(node))
        return texture->GetGpuTexture();
    if (auto* cube = dynamic_cast<CTextureCube*>(node))
        return cube->GetGpuTexture();
    return nullptr;
}

bool CImageTexture::SourceReady()
{
    CNode* source = m_Texture.GetTargetNode().As<CNode>();
    return source != nullptr && source->GetReady() && GetSourceTexture() != nullptr;
}

void CImageTexture::ReadBack()
{
    if (!SourceReady())
    {
        SetOwnReady(false);
        return;
    }
    const CGpuTexture* source = GetSourceTexture();
    // A cube source becomes an image six widths high: faces of 64 x 64 give 64 x 384.
    const U32X2 size{source->Width(), source->Kind() == CGpuTexture::KindCubeArray ? source->Width() * 6
                                                                                    : source->Height()};
    const U32X2 current = m_Size.Get();
    if (current.x != size.x || current.y != size.y)
    {
        m_Size.Set(size);
        m_LodMax.Set(0);
    }
    // Needed even when the size is unchanged, because the source's pixels may be new.
    m_Buffer.SetDirty(true);
    SetOwnReady(true);
    Touch();
}

void CImageTexture::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Texture)
    {
        ReadBack();
        return;
    }
    CImage::OnPropertyChanged(property);
}

void CImageTexture::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() == &m_Texture)
    {
        ReadBack();
        return;
    }
    CImage::HandleMessage(message, sender, link);
}

void CImageTexture::PullProperty(CProperty* property)
{
    if (property != &m_Buffer)
    {
        CImage::PullProperty(property);
        return;
    }
    std::vector<uint8_t>& bytes = m_Buffer.GetStored();
    const uint32_t format = m_PixelFormat.GetIndex();
    // Asked again here, since the source may have changed between ReadBack and this read.
    CGpuTexture* source = SourceReady() ? GetSourceTexture() : nullptr;
    // An "Unknown" format has no byte size to read into.
    if (source == nullptr || format == 0)
    {
        std::vector<uint8_t>().swap(bytes);
        return;
    }
    const U32X2 size = m_Size.Get();
    const uint64_t need = GetTextureLevelByteSize(source->Id(), 0, format);
    SizeBuffer(*this, bytes, format, size, 0);
    // The read writes as many bytes as the device level has, so it runs when the buffer holds
    // exactly that count. A mismatch or a failed read leaves the buffer empty instead of partly
    // filled.
    if (need == 0 || bytes.size() != need || ReadTextureLevel(source->Id(), 0, bytes.data(), format) != need)
        std::vector<uint8_t>().swap(bytes);
}
