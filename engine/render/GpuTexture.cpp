/*
 * Ties a pool texture's lifetime to an object: the factory makes the id, the constructor sets its
 * sampling state and works out the channel mask, and the destructor gives the id back. Once
 * constructed, the object owns the id, so no one else may destroy it.
 */
#include "engine/render/GpuTexture.h"

#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"

namespace
{
bool HasNoColour(uint32_t format)
{
    // Z16, Z32, Z32F, Z24S8 and the multisampled depth forms.
    return format == 11 || format == 13 || format == 14 || format == 15 || (format >= 37 && format <= 42);
}
} // namespace

CGpuTexture::CGpuTexture(uint32_t kind, uint32_t id, uint32_t width, uint32_t height, uint32_t format,
                         uint32_t filter, uint32_t wrap)
    : m_Kind(kind), m_Id(id), m_Width(width), m_Height(height), m_Format(format)
{
    SetTextureFilter(id, filter);
    SetTextureAnisotropy(id, 1.0f);
    SetTextureWrap(id, wrap);
    // Channels fill from red on: a count of 2 gives the mask 1, 1, 0, 0. Depth formats and counts
    // outside 1 to 4 leave all four at 0.
    const uint32_t channels = GetPixelFormatChannels(format);
    if (!HasNoColour(format) && channels >= 1 && channels <= 4)
        for (uint32_t i = 0; i < channels; ++i)
            m_Channels[i] = 1;
}

CGpuTexture::~CGpuTexture()
{
    DestroyTexture(m_Id);
}

std::unique_ptr<CGpuTexture> CreateGpuTexture(uint32_t width, uint32_t height, uint32_t format, uint32_t filter,
                                              uint32_t wrap)
{
    // Without a running device (no display) there is no context to make it on.
    if (!IsRenderDeviceRunning())
        return nullptr;
    const uint32_t id = CreateTexture2D(width, height, format);
    if (id == 0)
        return nullptr;
    auto texture = std::make_unique<CGpuTexture>(CGpuTexture::Kind2D, id, width, height, format, filter, wrap);
    if (filter > 1)
        GenerateMipmaps(id, -1, 0);
    return texture;
}
