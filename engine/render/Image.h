#pragma once
// Image nodes: a 2D image in CPU memory as node properties, for game code to read and paint and
// for texture arrays to take as a source. `Image` has its size and format set by properties and
// its bytes in `Buffer`, which follows them lazily on its next read; painting code lists the
// rectangles it changed, which uploads read and the per-frame image step empties. `Image:File`
// loads from a file in a load job and saves DDS; `Image:Texture` reads a texture node back.
// Main thread only.
#include "engine/core/Node.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/Value.h"
#include "engine/files/FileNode.h"

#include <cstdint>
#include <vector>

class CGpuTexture;

class CImage : public CNode
{
public:
    explicit CImage(const char16_t* name);
    ~CImage() override;

    void OnPropertyChanged(CProperty* property) override;
    void PullProperty(CProperty* property) override;

    /// Lists (x, y, x + width, y + height), merged with every listed rectangle it touches.
    void AddDirtyRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    const std::vector<U32X4>& GetDirtyRects() const { return m_DirtyRects; }
    void ClearDirtyRects() { m_DirtyRects.clear(); }

    CPropertyU32X2& SizeProperty() { return m_Size; }
    CPropertyEnumeration& PixelFormatProperty() { return m_PixelFormat; }
    CPropertyByteVector& BufferProperty() { return m_Buffer; }
    CPropertyU32& LodMaxProperty() { return m_LodMax; }

protected:
    void Unsave(CProperty& property) { property.SetFlags(property.GetFlags() & ~PropertyFlagSaved); }

    CPropertyU32X2 m_Size;
    CPropertyEnumeration m_PixelFormat;
    CPropertyByteVector m_Buffer;
    CPropertyU32 m_LodMax;
    std::vector<U32X4> m_DirtyRects;
};

/// `Image:File`.
class CImageFile : public CFileNode<CImage>
{
public:
    explicit CImageFile(const char16_t* name);

    bool StartLoad() override;
    bool OnLoadSucceeded(CEventPayload* event) override;
    /// Always ".dds": another extension is replaced first (without starting a load).
    bool Save(CEventPayload* event) override;
    bool WriteFile(const CHandle& node, CStreamWriter* writer, CPostedEvent* event) override;
};

/// `Image:Texture`.
class CImageTexture : public CImage
{
public:
    explicit CImageTexture(const char16_t* name);
    ~CImageTexture() override;

    void OnPropertyChanged(CProperty* property) override;
    void PullProperty(CProperty* property) override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;

    /// The device texture of the `Texture2` or `TextureCube` that `Texture` names; null otherwise.
    CGpuTexture* GetSourceTexture();
    /// Follows the source: size, ready, `Buffer` stale.
    void ReadBack();

    CPropertyReference& TextureProperty() { return m_Texture; }

private:
    bool SourceReady();

    CPropertyReference m_Texture;
};
