#pragma once
// What a device texture is, kept beside its id: kind (plain 2D, 2D array, cube-map array), size,
// pixel format and the channels the format has (the texture passes use them as their colour
// write mask). Destroying the object releases the device texture. Main thread only.
#include <cstdint>
#include <memory>

class CGpuTexture
{
public:
    enum : uint32_t
    {
        Kind2D = 0,
        KindArray = 1,
        KindCubeArray = 2,
    };
    /// Stores the arguments, sets the device filter mode, anisotropy 1 and the wrap mode.
    CGpuTexture(uint32_t kind, uint32_t id, uint32_t width, uint32_t height, uint32_t format, uint32_t filter,
                uint32_t wrap);
    virtual ~CGpuTexture();
    CGpuTexture(const CGpuTexture&) = delete;
    CGpuTexture& operator=(const CGpuTexture&) = delete;

    uint32_t Kind() const { return m_Kind; }
    uint32_t Id() const { return m_Id; }
    uint32_t Width() const { return m_Width; }
    uint32_t Height() const { return m_Height; }
    uint32_t Format() const { return m_Format; }
    /// Red, green, blue, alpha: 1 where the format has the channel.
    const uint8_t* ChannelMask() const { return m_Channels; }

private:
    uint32_t m_Kind;
    uint32_t m_Id;
    uint32_t m_Width;
    uint32_t m_Height;
    uint32_t m_Format;
    uint8_t m_Channels[4] = {0, 0, 0, 0};
};

/// A plain 2D texture; with a filter mode above 1 its mip chain is allocated up to the highest
/// level. Null when the device cannot make it.
std::unique_ptr<CGpuTexture> CreateGpuTexture(uint32_t width, uint32_t height, uint32_t format, uint32_t filter,
                                              uint32_t wrap);
