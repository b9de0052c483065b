// The screen-space passes of a 3D layer between the prepass and the shading pass: ambient
// occlusion ("AO_SS.glsl" or "AO_HB.glsl") into the red of the view's occlusion target and contact
// shadows towards one cascade light ("SSCS.glsl") into its green. Both read the depth copy (unit 0)
// and the prepass's front output (unit 1), may work at a lower mip level and then fill the levels
// below with a depth-aware upsample that writes only their own channel.
#include "engine/render/view/Layer3d.h"

#include "engine/core/Random.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/SystemRender.h"
#include "engine/render/TexturePasses.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/Material.h"
#include "engine/render/view/View.h"
#include "platform/Gl.h"

#include <algorithm>
#include <cmath>

namespace
{
enum : uint32_t
{
    kCullBack = 1,
    kAOModeSSAO = 1,
    kAOModeHBAO = 2,
};

/// The HBAO kernel, kept for the life of the program and remade only when its size changes.
std::vector<F32X3> g_Kernel;
/// The define lists of the two passes, reused every frame.
DefineList g_OcclusionDefines;
DefineList g_ContactDefines;
/// What the occlusion pass left this frame, so the contact pass can reuse its mip levels.
uint64_t g_OcclusionFrame = 0;
uint32_t g_OcclusionLevels = 0;
uint64_t g_FrameCounter = 0;

uint32_t LevelSide(uint32_t side, uint32_t level)
{
    return std::max(level < 32 ? side >> level : 0u, 1u);
}

void SetFloat(const char* name, float value)
{
    SetUniform(name, kUniformFloat, &value, 1);
}

void SetInt(const char* name, int32_t value)
{
    SetUniform(name, kUniformInt, &value, 1);
}

/// Levels start - 1 down to 0 of the target from the level above each, where the depth of both
/// levels agrees; writes only the channels the caller's mask names.
void UpsampleChannels(const CGpuTexture& target, uint32_t start, const CGpuTexture& depth, bool red, bool green)
{
    SaveRenderState();
    SetRenderTargetCount(1);
    SetDepthTarget(0, 0, 0);
    SetDepthFunc(0);
    SetDepthWrite(false);
    SetBlendMode(0);
    SetCullMode(kCullBack);
    SetColorMask(red, green, false, false);
    BindTexture(0, target.Id());
    BindTexture(1, depth.Id());
    const uint32_t program = GetShaderProgram(u"Texture2Upsample.glsl", std::vector<std::u16string>{});
    if (program != 0)
    {
        UseProgram(program);
        SetFloat("Tolerance", 0.0001f);
        for (int64_t level = static_cast<int64_t>(start) - 1; level >= 0; --level)
        {
            SetColorTarget(0, target.Id(), -1, static_cast<int32_t>(level));
            SetViewport(0, 0, static_cast<int32_t>(LevelSide(target.Width(), static_cast<uint32_t>(level))),
                        static_cast<int32_t>(LevelSide(target.Height(), static_cast<uint32_t>(level))));
            SetInt("Lod", static_cast<int32_t>(level + 1));
            CSystemRender::DrawScreenTriangle();
        }
    }
    RestoreRenderState();
}

/// The depth copy's coarser levels (the view gives it its levels itself: the device does not
/// count them, so they are asked of GL). Without any, the passes read its full size.
void DownsampleDepthCopy(const CGpuTexture& depth, uint32_t levels)
{
    GLint have = 0;
    glGetTextureParameteriv(GetTextureGlName(depth.Id()), GL_TEXTURE_MAX_LEVEL, &have);
    if (have > 0)
        DownsampleTexturePass(depth, kDownsampleMean, std::min(levels, static_cast<uint32_t>(have)), 0);
}

/// Render target and state of both passes: level d of the occlusion target alone, one channel.
void BeginScreenPass(CViewBase& view, const CGpuTexture& occlusion, uint32_t level, bool red, bool green)
{
    SetRenderTargetCount(1);
    SetColorTarget(0, occlusion.Id(), -1, static_cast<int32_t>(level));
    SetDepthTarget(0, 0, 0);
    SetBlendMode(0);
    SetCullMode(kCullBack);
    SetWireframe(false);
    SetStencilTest(0, 0);
    SetDepthFunc(0);
    SetDepthWrite(false);
    SetColorMask(red, green, false, false);
    SetViewport(0, 0, static_cast<int32_t>(view.GetRenderWidth() >> level),
                static_cast<int32_t>(view.GetRenderHeight() >> level));
}
} // namespace

const std::vector<F32X3>& GetOcclusionKernel()
{
    return g_Kernel;
}

void MakeOcclusionKernel(uint32_t size)
{
    g_Kernel.resize(size);
    for (uint32_t i = 0; i < size; ++i)
    {
        const float s1 = static_cast<float>(NextEffectRandom());
        const float s2 = static_cast<float>(NextEffectRandom());
        const float s3 = static_cast<float>(NextEffectRandom());
        F32X3 v{s3 * 2.0f / 65535.0f - 1.0f, s2 * 2.0f / 65535.0f - 1.0f, s1 * 0.9f / 65535.0f + 0.1f};
        const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) + 1.1920929e-07f;
        const float t = static_cast<float>(i) / static_cast<float>(size);
        const float scale = (t + (1.0f - t) * 0.01f) / length;
        g_Kernel[i] = F32X3{v.x * scale, v.y * scale, v.z * scale};
    }
}

void MarkOcclusionFrame()
{
    ++g_FrameCounter;
}

bool CLayer3d::RenderAmbientOcclusion(CViewBase& view)
{
    CGpuTexture* occlusion = view.GetAuxTarget();
    CGpuTexture* depth = view.GetDepthCopyTarget();
    CGpuTexture* front = view.GetColorTarget();
    CTxCamera* camera = dynamic_cast<CTxCamera*>(m_Camera.Get());
    if (occlusion == nullptr || depth == nullptr || front == nullptr || camera == nullptr)
        return true;
    const uint32_t maxLevel = GetTextureMaxLevel(occlusion->Id());
    const uint32_t d = std::min(m_AODownsampling.Get(), maxLevel);
    if (d > 0)
    {
        DownsampleTexturePass(*front, kDownsampleMean, d, 0);
        DownsampleDepthCopy(*depth, d);
        // The level the pass writes starts as "nothing occluded, nothing shadowed", like level 0.
        BeginScreenPass(view, *occlusion, d, true, true);
        ClearColor(1, 1, 1, 1);
    }
    g_OcclusionFrame = g_FrameCounter;
    g_OcclusionLevels = d;

    BeginScreenPass(view, *occlusion, d, true, false);
    BindTexture(0, depth->Id());
    BindTexture(1, front->Id());
    g_OcclusionDefines.clear();
    const uint32_t mode = m_AOMode.GetIndex();
    const uint32_t quality = m_AOQuality.GetIndex();
    const F32X4 ao = m_AO.Get();
    float power = ao.x;
    uint32_t program = 0;
    const DefineList& viewDefines = view.GetDefines();
    if (mode == kAOModeSSAO)
    {
        static const char16_t* const kQuality[4] = {u"AO_QUALITY_LOW", u"AO_QUALITY_MEDIUM", u"AO_QUALITY_HIGH",
                                                    u"AO_QUALITY_ULTRA"};
        if (quality < 4)
            g_OcclusionDefines.push_back(kQuality[quality]);
        program = GetShaderProgram(u"AO_SS.glsl", {&m_Defines, &viewDefines, &g_OcclusionDefines});
        UseProgram(program);
        SetFloat("MaxDepth", ao.z != 0.0f ? 1.0f / ao.z : 0.0f);
    }
    else
    {
        static const char16_t* const kSizeDefines[4] = {u"KERNEL_SIZE 8", u"KERNEL_SIZE 16", u"KERNEL_SIZE 32",
                                                        u"KERNEL_SIZE 64"};
        static const uint32_t kSizes[4] = {8, 16, 24, 32};
        static const float kPower[4] = {1.0f, 1.2f, 1.5f, 2.0f};
        const uint32_t row = quality < 4 ? quality : 0;
        const uint32_t n = kSizes[row];
        power = ao.x * kPower[row];
        g_OcclusionDefines.push_back(kSizeDefines[row]);
        if (g_Kernel.size() != n)
            MakeOcclusionKernel(n);
        program = GetShaderProgram(u"AO_HB.glsl", {&m_Defines, &viewDefines, &g_OcclusionDefines});
        if (GetCurrentProgram() != program)
            UseProgram(program);
        SetFloat("MaxDepth", ao.z);
        const F32X2 range{camera->NearProperty().Get(), camera->FarProperty().Get()};
        SetUniform("DepthRange", kUniformVec2, &range, 1);
        SetInt("nKernelSize", static_cast<int32_t>(n));
        SetUniform("vKernel", kUniformVec3, g_Kernel.data(), n);
    }
    SetFloat("Radius", ao.y);
    SetFloat("Power", power);
    SetFloat("MaxAngle", ao.w);
    SetUniform("TxProjection", kUniformMat4, camera->projection.m, 1);
    SetUniform("TxProjectionI", kUniformMat4, camera->projectionInverse.m, 1);
    SetInt("Lod", static_cast<int32_t>(d));
    CSystemRender::DrawScreenTriangle();

    if (m_AOBlur.Get() > 0.0f)
    {
        // Both channels travel through the scratch texture, so the green that the contact
        // shadows write later in the frame still starts at 1.
        CGpuTexture* scratch = view.GetOcclusionScratchTarget();
        if (scratch != nullptr)
        {
            const double w = LevelSide(occlusion->Width(), d), h = LevelSide(occlusion->Height(), d);
            const float radius = m_AOBlur.Get() / static_cast<float>(std::floor(std::sqrt(w * w + h * h + 1.0)));
            const F32X2 across[3] = {{1, 0}, {0, 0}, {-1, 0}};
            const F32X2 down[3] = {{0, -1}, {0, 0}, {0, 1}};
            FilterTexturePass(*scratch, *occlusion, d, across, radius, depth);
            FilterTexturePass(*occlusion, *scratch, d, down, radius, depth);
        }
    }
    if (d > 0)
        UpsampleChannels(*occlusion, d, *depth, true, false);
    return true;
}

bool CLayer3d::RenderContactShadows(CViewBase& view)
{
    CGpuTexture* occlusion = view.GetAuxTarget();
    CGpuTexture* depth = view.GetDepthCopyTarget();
    CGpuTexture* front = view.GetColorTarget();
    CTxCamera* camera = dynamic_cast<CTxCamera*>(m_Camera.Get());
    CTx* light = dynamic_cast<CTx*>(m_SSCSLight.GetTargetNode().Get());
    if (occlusion == nullptr || depth == nullptr || front == nullptr || camera == nullptr || light == nullptr)
        return true;
    const uint32_t d = std::min(m_SSCSDownsampling.Get(), GetTextureMaxLevel(occlusion->Id()));
    const bool reuse = g_OcclusionFrame == g_FrameCounter && g_OcclusionLevels >= d;
    if (d > 0 && !reuse)
    {
        DownsampleDepthCopy(*depth, d);
        DownsampleTexturePass(*front, kDownsampleMean, d, 0);
    }
    if (d > 0 && !(g_OcclusionFrame == g_FrameCounter && g_OcclusionLevels == d))
    {
        // Level d's green starts unshadowed, as level 0's was cleared.
        BeginScreenPass(view, *occlusion, d, false, true);
        ClearColor(1, 1, 1, 1);
    }
    g_ContactDefines.clear();
    const F32X2 falloff = m_SSCSFalloff.Get();
    const bool useFalloff = falloff.x != 0.0f || falloff.y != 0.0f;
    if (useFalloff)
        g_ContactDefines.push_back(u"FALLOFF");
    BeginScreenPass(view, *occlusion, d, false, true);
    BindTexture(0, depth->Id());
    BindTexture(1, front->Id());
    const DefineList& viewDefines = view.GetDefines();
    const uint32_t program = GetShaderProgram(u"SSCS.glsl", {&m_Defines, &viewDefines, &g_ContactDefines});
    if (GetCurrentProgram() != program)
        UseProgram(program);

    const F32X2 distanceThickness{m_SSCSDistance.Get(), m_SSCSThickness.Get()};
    SetUniform("ShadowDistanceThickness", kUniformVec2, &distanceThickness, 1);
    // The light's z axis carried into camera space (rows are points: v' = v x M).
    const float* g = light->TxGlobalProperty().Get().m;
    const float* inv = camera->TxGlobalInverseProperty().Get().m;
    F32X3 axis{g[8] * inv[0] + g[9] * inv[4] + g[10] * inv[8], g[8] * inv[1] + g[9] * inv[5] + g[10] * inv[9],
               g[8] * inv[2] + g[9] * inv[6] + g[10] * inv[10]};
    const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    if (length > 0.0f)
        axis = F32X3{axis.x / length, axis.y / length, axis.z / length};
    SetUniform("ShadowDirection", kUniformVec3, &axis, 1);
    if (useFalloff)
        SetUniform("ShadowFallOff", kUniformVec2, &falloff, 1);
    const F32X2 range{camera->NearProperty().Get(), camera->FarProperty().Get()};
    SetUniform("DepthRange", kUniformVec2, &range, 1);
    SetUniform("TxProjection", kUniformMat4, camera->projection.m, 1);
    SetUniform("TxProjectionI", kUniformMat4, camera->projectionInverse.m, 1);
    SetInt("Lod", static_cast<int32_t>(d));
    if (view.TAAProperty().Get())
    {
        SetFloat("TAAFrame", static_cast<float>(view.GetJitterIndex()));
        SetFloat("TAASeed", NextViewRandom());
    }
    CSystemRender::DrawScreenTriangle();
    if (d > 0)
        UpsampleChannels(*occlusion, d, *depth, false, true);
    return true;
}
