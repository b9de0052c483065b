/*
 * Keeps one device texture in step with a node's properties. Property changes arrive at
 * OnPropertyChanged, which creates the texture, uploads pixels, rebuilds mips or sets sampler
 * state. Pixels pass through m_Buffer both ways: UploadBuffer sends the stored bytes and drops
 * them, while PullProperty refills them from the device for a read. Uploading needs a device
 * texture, so size and pixel format must be in place before the buffer. The file variant follows
 * that order after a load, and on saving it reads the image back through the same buffer.
 */
#include "engine/render/Texture2.h"

#include "engine/core/Log.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/ImageFile.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/TexturePasses.h"

#include <algorithm>
#include <new>

// The position in the list is the value the code works with: 0 is left to GenerateMipmaps, 1 to 7
// go to DownsampleTexturePass as they are, and 8 is kMipmapSoftware. Reordering the names changes
// what each choice does.
const char16_t* const g_TextureMipmapOptions[10] = {u"Hardware", u"Mean",      u"Cubic",    u"Catrom",   u"Max",
                                                    u"Min",      u"Luminance", u"AlphaMax", u"Software", nullptr};
// Entries 2 and 3 are the ones that sample mips; GetSampledMaxLevel and UpdateMipmaps test for
// these positions.
const char16_t* const g_TextureFilterOptions[5] = {u"None", u"Bilinear", u"Trilinear", u"BilinearMipmap", nullptr};
const char16_t* const g_TextureWrapOptions[5] = {u"None", u"Repeat", u"RepeatMirror", u"ClampEdge", nullptr};
const char16_t* const g_TextureUsageOptions[9] = {u"Undefined", u"Color",    u"Normal",   u"LUT",   u"Cavity",
                                                  u"Occlusion", u"Specular", u"Height", nullptr};

namespace
{
constexpr uint32_t kTexture2Saved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// Lacks the saved flag, for the size and the pixel buffer.
constexpr uint32_t kTexture2Pushed = PropertyFlagCopied | PropertyFlagAcceptsValues;
constexpr uint32_t kMipmapSoftware = 8;
constexpr uint32_t kTexture2FilterBilinear = 1;

// Each side stops at 1, so the short side of an oblong image stays valid down the chain: 256 x 64
// at level 7 gives 2 x 1.
uint32_t Side(uint32_t side, uint32_t level)
{
    return std::max(side >> level, 1u);
}
} // namespace

// Size and pixel format start at zero, so CreateGpuTexture makes nothing until both have been set.
CTexture2::CTexture2(const char16_t* name)
    : CNode(name), m_Size(u"Size", 0u, 4294967295u, U32X2{0, 0}, kTexture2Pushed),
      m_PixelFormat(u"PixelFormat", 0, GetPixelFormatNames(), kTexture2Saved),
      m_BufferFormat(u"BufferFormat", 0, GetPixelFormatNames(), kTexture2Saved),
      m_Mipmap(u"Mipmap", 0, g_TextureMipmapOptions, kTexture2Saved),
      m_Filter(u"Filter", 1, g_TextureFilterOptions, kTexture2Saved),
      m_Wrap(u"Wrap", 1, g_TextureWrapOptions, kTexture2Saved),
      m_Anisotropy(u"Anisotropy", 1.0f, 16.0f, 4.0f, kTexture2Saved), m_Buffer(u"Buffer", kTexture2Pushed),
      m_Usage(u"Usage", 0, g_TextureUsageOptions, kTexture2Saved)
{
    AddProperties({&m_Size, &m_PixelFormat, &m_BufferFormat, &m_Mipmap, &m_Filter, &m_Wrap, &m_Anisotropy, &m_Buffer,
                   &m_Usage});
    // Not ready until a device texture exists.
    SetOwnReady(false);
}

CTexture2::~CTexture2()
{
    m_Gpu.reset();
    // m_Size is the first property the constructor adds, so removing down to it takes in the whole
    // group.
    RemovePropertiesDownTo(&m_Size);
}

void CTexture2::Touch()
{
    m_Buffer.SetDirty(true);
    CNode::Touch();
}

void CTexture2::MakeReady(bool ready)
{
    SetOwnReady(ready);
}

void CTexture2::DestroyGpuTexture()
{
    m_Gpu.reset();
    MakeReady(false);
}

uint32_t CTexture2::GetBufferFormat()
{
    const uint32_t format = m_BufferFormat.GetIndex();
    // Index 0 means no separate transfer format was chosen.
    return format != 0 ? format : m_PixelFormat.GetIndex();
}

uint32_t CTexture2::GetSampledMaxLevel()
{
    const uint32_t filter = m_Filter.GetIndex();
    // Without a texture, or with a filter that ignores mips, this is 0, so reads and saves carry
    // level 0 alone.
    return m_Gpu != nullptr && (filter == 2 || filter == 3) ? GetTextureMaxLevel(m_Gpu->Id()) : 0;
}

bool CTexture2::CreateGpuTexture()
{
    const U32X2 size = m_Size.Get();
    const uint32_t format = m_PixelFormat.GetIndex();
    // A texture that already matches is kept with its contents, which makes repeated calls cheap.
    // Filter, wrap and anisotropy are not compared, since OnPropertyChanged applies those to the
    // live texture.
    if (m_Gpu != nullptr && m_Gpu->Format() == format && m_Gpu->Width() == size.x && m_Gpu->Height() == size.y)
        return true;
    // The old texture goes before the checks below, so every failing return leaves the node
    // without a texture and not ready.
    m_Gpu.reset();
    if (IsOwnReady())
        MakeReady(false);
    if (IsDisabledGlobally() || size.x == 0 || size.y == 0 || format == 0)
        return false;
    m_Gpu = ::CreateGpuTexture(size.x, size.y, format, m_Filter.GetIndex(), m_Wrap.GetIndex());
    if (m_Gpu == nullptr)
    {
        PrintLog(4, u"Texture %ls (%u x %u) can't be created.", GetPathText().c_str(), size.x, size.y);
        return false;
    }
    SetTextureAnisotropy(m_Gpu->Id(), std::max(m_Anisotropy.Get(), 1.0f));
    SetMark(true);
    // Ready is raised last, when m_Gpu is set and its anisotropy applied.
    MakeReady(true);
    return true;
}

void CTexture2::UploadBuffer()
{
    std::vector<uint8_t>& bytes = m_Buffer.GetStored();
    // Without a texture the bytes stay stored, so HandleStateChange can still upload them once the
    // node is enabled again.
    if (m_Gpu == nullptr || bytes.empty())
        return;
    const uint32_t format = GetBufferFormat();
    const uint32_t id = m_Gpu->Id();
    uint64_t offset = 0;
    // Sizes are counted in the buffer's format, which may differ from the texture's own.
    const uint64_t first = GetImageByteSize(format, m_Gpu->Width(), m_Gpu->Height(), 0);
    if (first == 0 || bytes.size() < first)
    {
        // A short buffer would make the device read past its end.
        PrintLog(4, u"Texture %ls: Buffer holds %llu bytes, level 0 needs %llu; not uploaded", GetPathText().c_str(),
                 static_cast<unsigned long long>(bytes.size()), static_cast<unsigned long long>(first));
    }
    else
    {
        UploadTextureLevel(id, 0, 0, bytes.data(), format);
        offset = first;
        const uint32_t top = GetTextureMaxLevel(id);
        for (uint32_t level = 1; level <= top; ++level)
        {
            const uint64_t size = GetImageByteSize(format, Side(m_Gpu->Width(), level), Side(m_Gpu->Height(), level), 0);
            // offset never passes bytes.size(), so the unsigned subtraction cannot wrap. With 4
            // bytes per pixel, a 4 x 4 image needs 64, 16 and 4 bytes: a buffer of 84 fills three
            // levels, one of 70 stops after level 0.
            if (size == 0 || bytes.size() - offset < size)
                break;
            UploadTextureLevel(id, 0, level, bytes.data() + offset, format);
            offset += size;
        }
    }
    // Swapping with an empty vector releases the memory, which clear() need not do. The Touch
    // after it marks the buffer stale, so the next read fetches from the device instead of
    // returning the empty vector.
    std::vector<uint8_t>().swap(bytes);
    Touch();
}

void CTexture2::PullProperty(CProperty* property)
{
    if (property != &m_Buffer)
    {
        CNode::PullProperty(property);
        return;
    }
    std::vector<uint8_t>& bytes = m_Buffer.GetStored();
    if (m_Gpu == nullptr)
    {
        std::vector<uint8_t>().swap(bytes);
        return;
    }
    const uint32_t format = GetBufferFormat();
    const uint32_t top = GetSampledMaxLevel();
    uint64_t total = 0;
    // The total is summed first so that one allocation holds all levels back to back, the same
    // layout UploadBuffer takes.
    for (uint32_t level = 0; level <= top; ++level)
        total += GetTextureLevelByteSize(m_Gpu->Id(), level, format);
    try
    {
        bytes.assign(total, 0);
    }
    catch (const std::bad_alloc&)
    {
        // Running out of memory ends as an empty buffer, which WriteFile treats as a failed save.
        std::vector<uint8_t>().swap(bytes);
        return;
    }
    uint64_t offset = 0;
    for (uint32_t level = 0; level <= top; ++level)
        offset += ReadTextureLevel(m_Gpu->Id(), level, bytes.data() + offset, format);
}

bool CTexture2::HandleStateChange(CProperty* property, bool keepWhileDisabled)
{
    if (property != &StateGlobalProperty())
        return false;
    const bool disabled = GetStateGlobalIndex() == kStateDisabled;
    if (disabled && !keepWhileDisabled)
        DestroyGpuTexture();
    else if (!disabled && GetPreviousStateGlobal() == kStateDisabled)
    {
        // The texture has to come first, because UploadBuffer returns early without one. If it was
        // kept while disabled and still matches, this call changes nothing.
        CreateGpuTexture();
        UploadBuffer();
    }
    CNode::OnPropertyChanged(property);
    return true;
}

void CTexture2::OnPropertyChanged(CProperty* property)
{
    // HandleStateChange has already passed the change on to CNode, so going further would deliver
    // it twice.
    if (HandleStateChange(property, false))
        return;
    if (property == &m_Buffer)
        UploadBuffer();
    else if (property == &m_Size || property == &m_PixelFormat)
    {
        const U32X2 size = m_Size.Get();
        if (size.x != 0 && size.y != 0)
            CreateGpuTexture();
    }
    else if (property == &m_Mipmap)
        UpdateMipmaps();
    else if (property == &m_Filter)
    {
        if (m_Gpu != nullptr)
        {
            SetTextureFilter(m_Gpu->Id(), m_Filter.GetIndex());
            // The new filter may be the first to need mips, so the chain is brought up to date as
            // well.
            UpdateMipmaps();
        }
    }
    else if (property == &m_Anisotropy)
    {
        if (m_Gpu != nullptr)
            SetTextureAnisotropy(m_Gpu->Id(), std::max(m_Anisotropy.Get(), 1.0f));
    }
    else if (property == &m_Wrap)
    {
        if (m_Gpu != nullptr)
            SetTextureWrap(m_Gpu->Id(), m_Wrap.GetIndex());
    }
    else if (property != &m_BufferFormat && property != &m_Usage)
        CNode::OnPropertyChanged(property);
}

void CTexture2::UpdateMipmaps()
{
    // Compressed formats are held to mode 0, so DownsampleTexturePass is not reached for them.
    if (IsCompressedFormat(m_PixelFormat.GetIndex()) && m_Mipmap.GetIndex() != 0)
        m_Mipmap.SetIndex(0);
    const uint32_t filter = m_Filter.GetIndex();
    if (filter == 0 || filter == kTexture2FilterBilinear || m_Gpu == nullptr)
        return;
    const uint32_t id = m_Gpu->Id();
    // A top level of 0 means there is no chain yet. If generating one still leaves 0, the filter
    // falls back to bilinear, which needs no mips.
    if (GetTextureMaxLevel(id) == 0)
    {
        GenerateMipmaps(id, -1, 0);
        if (GetTextureMaxLevel(id) == 0)
        {
            m_Filter.SetIndex(kTexture2FilterBilinear);
            return;
        }
        // The chain made just above already is the result for mode 0.
        if (m_Mipmap.GetIndex() == 0)
            return;
    }
    const uint32_t mode = m_Mipmap.GetIndex();
    // In this mode the levels come from the buffer, and generating them would overwrite what was
    // uploaded.
    if (mode == kMipmapSoftware)
        return;
    if (mode == 0)
        GenerateMipmaps(id, -1, 0);
    else
        // "Mean" to "AlphaMax" are the downsample filters 1 to 7.
        DownsampleTexturePass(*m_Gpu, mode, 0, 0);
}

// ---- Texture2:File -------------------------------------------------------------------------------

CTexture2File::CTexture2File(const char16_t* name) : CFileNode<CTexture2>(name)
{
    // Size and the buffer's layout come from the file.
    m_Size.SetFlags(m_Size.GetFlags() & ~PropertyFlagSaved);
    m_BufferFormat.SetFlags(m_BufferFormat.GetFlags() & ~PropertyFlagSaved);
}

bool CTexture2File::StartLoad()
{
    // The job is given this result object; OnLoadSucceeded later collects a CImageLoadResult
    // through TakeLoadResult.
    auto result = std::make_shared<CImageLoadResult>();
    return StartLoadJob(std::make_unique<CImageLoadJob>(GetHandle(), OpenFileForLoad(), result, GetExtension()));
}

bool CTexture2File::OnLoadSucceeded(CEventPayload* event)
{
    // Taken up front so that, after the property writes below, the code can tell whether the node
    // still exists. Once it is gone no member may be used.
    CHandle self(GetHandle());
    std::shared_ptr<CFileLoadResult> taken = TakeLoadResult();
    auto* image = dynamic_cast<CImageLoadResult*>(taken.get());
    if (image == nullptr || image->PixelBytes() == 0)
        return CFileNodeCore::OnLoadFailed(event);
    uint32_t format = image->Format();
    // Indices 7 and 8 become 5 and 6 before the sRGB lookup; the rest pass through unchanged.
    format = format == 7 ? 5u : format == 8 ? 6u : format;
    format = GetSrgbPixelFormat(format);
    m_BufferFormat.SetIndex(format);
    // A pixel format that was already chosen wins over the file's. The buffer format still follows
    // the file, so the bytes are read correctly either way.
    if (m_PixelFormat.GetIndex() == 0)
    {
        m_PixelFormat.GetStoredIndex() = format;
        m_PixelFormat.SetDirty(true);
        m_PixelFormat.ClearFlags(PropertyFlagDirty);
    }
    m_Size.GetStored() = U32X2{image->Width(), image->Height()};
    m_Size.SetDirty(true);
    m_Size.ClearFlags(PropertyFlagDirty);
    if (image->MipCount() > 0)
    {
        // The file brings its own mips, so UpdateMipmaps must leave them alone.
        m_Mipmap.GetStoredIndex() = kMipmapSoftware;
        m_Mipmap.SetDirty(true);
        m_Mipmap.ClearFlags(PropertyFlagDirty);
    }
    // Called once, when format and size are both known, and before the buffer is set, since the
    // upload needs the texture.
    CreateGpuTexture();
    m_Buffer.Set(std::vector<uint8_t>(image->Pixels(), image->Pixels() + image->PixelBytes()));
    // Gives up this hold on the decoded image; the image pointer must not be used after this.
    taken.reset();
    if (!self.IsAlive())
        return true;
    return CFileNodeCore::OnLoadSucceeded(event);
}

bool SetDdsFileName(CFileNodeCore& file)
{
    if (file.GetExtension() == u"dds")
        return false;
    CPropertyBool& autoLoad = file.AutoLoadProperty();
    const bool held = autoLoad.GetStored();
    autoLoad.GetStored() = false;
    // No separator is added, so the folder part has to end in one: "maps/" and "wall" give
    // "maps/wall.dds".
    file.FileProperty().Set(file.GetFolderPart() + file.GetStem() + u".dds");
    autoLoad.GetStored() = held;
    return true;
}

bool CTexture2File::Save(CEventPayload* event)
{
    if (m_File.Get().empty())
    {
        PrintLog(8, u"File %ls failed to save", GetFullPath().c_str());
        // Without a file name nothing is written. The log alone reports it, as the return value is
        // true here too.
        m_Saving.Set(1.0f);
        return true;
    }
    SetDdsFileName(*this);
    return CFileNodeCore::Save(event);
}

bool CTexture2File::WriteFile(const CHandle&, CStreamWriter* writer, CPostedEvent*)
{
    if (writer == nullptr)
        return false;
    const uint32_t top = GetSampledMaxLevel();
    // Marking the buffer stale makes the Get below read the current image from the device. The
    // level count in top comes from the same function PullProperty uses, so both agree on the
    // layout.
    m_Buffer.SetDirty(true);
    const std::vector<uint8_t>& bytes = m_Buffer.Get();
    if (bytes.empty())
        return false;
    const U32X2 size = m_Size.Get();
    const bool written = WriteDdsImage(*writer, bytes.data(), size.x, size.y, GetLinearPixelFormat(GetBufferFormat()), top);
    // The copy is freed once written, then marked stale again so that a later read does not take
    // the empty vector for the image.
    std::vector<uint8_t>().swap(m_Buffer.GetStored());
    m_Buffer.SetDirty(true);
    return written;
}

void CTexture2File::OnPropertyChanged(CProperty* property)
{
    // A file texture keeps its device texture and image while disabled.
    if (property == &StateGlobalProperty())
    {
        // Must not go through the base handler, which passes false and would drop the texture on
        // disabling.
        HandleStateChange(property, true);
        return;
    }
    CFileNode<CTexture2>::OnPropertyChanged(property);
}
