#pragma once
// `Texture2`: a 2D texture whose image lives on the device, described by its size, pixel format,
// filtering, mip production and wrapping; pixels cross to the device only through `Buffer`
// (written: uploaded, then freed; read: pulled back from the device). A new device texture sets
// the node's mark (message 64), an upload touches it (message 128). `Texture2:File` is the same
// node loaded from an image file in a load job and saved as DDS. Main thread only.
#include "engine/core/Node.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyValue.h"
#include "engine/files/FileNode.h"
#include "engine/render/GpuTexture.h"

#include <cstdint>
#include <memory>

extern const char16_t* const g_TextureMipmapOptions[10];
extern const char16_t* const g_TextureFilterOptions[5];
extern const char16_t* const g_TextureWrapOptions[5];
extern const char16_t* const g_TextureUsageOptions[9];

class CTexture2 : public CNode
{
public:
    explicit CTexture2(const char16_t* name);
    ~CTexture2() override;

    /// Marks `Buffer` stale (a later read pulls from the device), then the node's touch.
    void Touch() override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;

    /// Whether a device texture of the node's format and size exists afterwards.
    bool CreateGpuTexture();
    /// After the image or the mip settings changed: the mip chain by `Mipmap`.
    void UpdateMipmaps();
    /// The device texture id; 0 without one.
    virtual uint32_t GetDeviceTexture() const { return m_Gpu != nullptr ? m_Gpu->Id() : 0; }
    CGpuTexture* GetGpuTexture() const { return m_Gpu.get(); }
    /// Drops the device texture (Ready false).
    void DestroyGpuTexture();
    /// Uploads `Buffer` to the device texture and frees it.
    void UploadBuffer();

    CPropertyU32X2& SizeProperty() { return m_Size; }
    CPropertyEnumeration& PixelFormatProperty() { return m_PixelFormat; }
    CPropertyEnumeration& BufferFormatProperty() { return m_BufferFormat; }
    CPropertyEnumeration& MipmapProperty() { return m_Mipmap; }
    CPropertyEnumeration& FilterProperty() { return m_Filter; }
    CPropertyEnumeration& WrapProperty() { return m_Wrap; }
    CPropertyF32& AnisotropyProperty() { return m_Anisotropy; }
    CPropertyByteVector& BufferProperty() { return m_Buffer; }
    CPropertyEnumeration& UsageProperty() { return m_Usage; }
    /// `BufferFormat`, or `PixelFormat` when that is "Unknown".
    uint32_t GetBufferFormat();
    /// The highest level `Buffer` reads and saves carry: all when the filter samples mips.
    uint32_t GetSampledMaxLevel();

protected:
    /// The state change part of OnPropertyChanged; answers whether it handled the property.
    bool HandleStateChange(CProperty* property, bool keepWhileDisabled);
    void MakeReady(bool ready);

    CPropertyU32X2 m_Size;
    CPropertyEnumeration m_PixelFormat;
    CPropertyEnumeration m_BufferFormat;
    CPropertyEnumeration m_Mipmap;
    CPropertyEnumeration m_Filter;
    CPropertyEnumeration m_Wrap;
    CPropertyF32 m_Anisotropy;
    CPropertyByteVector m_Buffer;
    CPropertyEnumeration m_Usage;
    std::unique_ptr<CGpuTexture> m_Gpu;
};

/// `Texture2:File`.
class CTexture2File : public CFileNode<CTexture2>
{
public:
    explicit CTexture2File(const char16_t* name);

    bool StartLoad() override;
    bool OnLoadSucceeded(CEventPayload* event) override;
    /// Always ".dds": another extension is replaced first (without starting a load).
    bool Save(CEventPayload* event) override;
    bool WriteFile(const CHandle& node, CStreamWriter* writer, CPostedEvent* event) override;
    void OnPropertyChanged(CProperty* property) override;
};

/// Replaces `File`'s extension by ".dds" with `AutoLoad` held off; answers whether it changed.
bool SetDdsFileName(CFileNodeCore& file);
