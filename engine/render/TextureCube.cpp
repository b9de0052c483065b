/*
 * Keeps a one-cube cube-map texture in step with a node's properties. A change of size, format or
 * filter goes through CreateGpuTexture, which builds a new texture, and the node's own readiness
 * follows whether that worked. Nothing here fills level 0, so UpdateMipmaps has to run once the
 * six faces hold an image; it derives the lower levels by the device's generation or by
 * PrefilterCubeRoughness.
 */
#include "engine/render/TextureCube.h"

#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Shader.h"
#include "engine/render/SystemRender.h"

#include <algorithm>

namespace
{
constexpr uint32_t kTextureCubeSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
const char16_t* const g_CubeFilterOptions[5] = {u"None", u"Bilinear", u"Trilinear", u"BilinearMipmap", nullptr};
const char16_t* const g_CubeMipmapOptions[3] = {u"Hardware", u"GGX", nullptr};
} // namespace

CTextureCube::CTextureCube(const char16_t* name)
    : CNode(name), m_Size(u"Size", 0u, 4294967295u, 0u, kTextureCubeSaved),
      m_Filter(u"Filter", 1, g_CubeFilterOptions, kTextureCubeSaved),
      m_PixelFormat(u"PixelFormat", 0, GetPixelFormatNames(), kTextureCubeSaved),
      m_Mipmap(u"Mipmap", 0, g_CubeMipmapOptions, kTextureCubeSaved),
      m_Anisotropy(u"Anisotropy", 1.0f, 16.0f, 1.0f, kTextureCubeSaved)
{
    AddProperties({&m_Size, &m_Filter, &m_PixelFormat, &m_Mipmap, &m_Anisotropy});
    // Not ready until a device texture exists.
    SetOwnReady(false);
}

CTextureCube::~CTextureCube()
{
    m_Gpu.reset();
    RemovePropertiesDownTo(&m_Size);
}

bool CTextureCube::CreateGpuTexture()
{
    // Dropped before the checks, so a failure below leaves the node with no texture and not ready,
    // rather than with one of the old size.
    m_Gpu.reset();
    if (IsOwnReady())
        SetOwnReady(false);
    const uint32_t size = m_Size.Get();
    const uint32_t format = m_PixelFormat.GetIndex();
    // A new node stops here: its size and format both start at 0, so no texture exists until both
    // are set.
    if (size == 0 || format == 0 || !IsRenderDeviceRunning())
        return false;
    m_Gpu = CreateTextureCubeArray(size, size, 1, format, m_Filter.GetIndex());
    if (m_Gpu == nullptr)
        return false;
    SetTextureAnisotropy(m_Gpu->Id(), std::max(m_Anisotropy.Get(), 1.0f));
    SetOwnReady(true);
    return true;
}

void CTextureCube::UpdateMipmaps()
{
    const uint32_t filter = m_Filter.GetIndex();
    if ((filter != 2 && filter != 3) || m_Gpu == nullptr)
        return;
    if (m_Mipmap.GetIndex() == 1)
        PrefilterCubeRoughness(*m_Gpu);
    else
        GenerateMipmaps(m_Gpu->Id(), -1, 0);
}

void CTextureCube::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Size || property == &m_PixelFormat || property == &m_Filter)
    {
        CreateGpuTexture();
        return;
    }
    if (property == &m_Mipmap)
    {
        UpdateMipmaps();
        return;
    }
    // Anisotropy belongs to sampling, not storage, so the live texture takes it and keeps its
    // image.
    if (property == &m_Anisotropy)
    {
        if (m_Gpu != nullptr)
            SetTextureAnisotropy(m_Gpu->Id(), std::max(m_Anisotropy.Get(), 1.0f));
        return;
    }
    CNode::OnPropertyChanged(property);
}

// The roughness of a level is its share of the chain: with a width of 256 and a top level of 8,
// level 2 is drawn 64 wide at 2 / 8 = 0.25, and the last level at 1. Only the first cube of the
// array is filtered.
bool PrefilterCubeRoughness(const CTextureArray& cube)
{
    const uint32_t top = cube.MaxLevel();
    SaveRenderState();
    SetRenderTargetCount(1);
    SetBlendMode(0);
    SetStencilTest(0, 0);
    SetDepthFunc(0);
    SetDepthWrite(false);
    SetDepthTarget(0, 0, 0);
    // Alpha is masked off, so the levels keep the alpha they already held.
    SetColorMask(true, true, true, false);
    const uint32_t program = GetShaderProgram(u"CubeMipMapRoughness.glsl", std::vector<std::u16string>{});
    if (program != 0 && top > 0)
    {
        // The shader reads level 0 only, which no draw writes.
        for (int32_t face = 0; face < 6; ++face)
            for (uint32_t level = 1; level <= top; ++level)
            {
                // The first cube's layer-faces are 0 to 5, so the face number serves as the layer.
                SetColorTarget(0, cube.Id(), face, static_cast<int32_t>(level));
                const int32_t side = static_cast<int32_t>(std::max(cube.Width() >> level, 1u));
                SetViewport(0, 0, side, side);
                BindTexture(0, cube.Id());
                UseProgram(program);
                const int32_t values[4] = {face, 0, static_cast<int32_t>(level), side};
                SetUniform("Face", 10, &values[0], 1);
                SetUniform("Layer", 10, &values[1], 1);
                SetUniform("Lod", 10, &values[2], 1);
                SetUniform("LodSize", 10, &values[3], 1);
                const float roughness = static_cast<float>(level) / static_cast<float>(top);
                SetUniform("Roughness", 1, &roughness, 1);
                CSystemRender::DrawScreenTriangle();
            }
    }
    RestoreRenderState();
    return true;
}
