/*
 * Runs image operations as screen-triangle draws, with the work chosen by a shader file plus a
 * list of defines. A pass opened by BeginPass saves the render state, sets targets, masks and
 * viewport, draws if its program exists, and restores the state either way. Uniforms are set after
 * UseFileProgram because they go to the program in use. Draw also appends the defines to a shared
 * record, which TakeTexturePassDraws hands over and empties.
 */
#include "engine/render/TexturePasses.h"

#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Shader.h"
#include "engine/render/SystemRender.h"

#include <algorithm>

namespace
{
using Defines = std::vector<std::u16string>;

constexpr uint32_t kDepthAlways = 8;
constexpr uint32_t kCullBack = 1;

std::vector<Defines> g_Draws;

// A side halves per level and stops at 1: 640 at level 3 is 80, and 5 at level 3 shifts to 0 and
// becomes 1. Shifting a 32-bit value by 32 or more is undefined in C++, hence the test on the
// level.
uint32_t LevelSide(uint32_t side, uint32_t level)
{
    return std::max(level < 32 ? side >> level : 0u, 1u);
}

void LevelViewport(const CGpuTexture& texture, uint32_t level)
{
    SetViewport(0, 0, static_cast<int32_t>(LevelSide(texture.Width(), level)),
                static_cast<int32_t>(LevelSide(texture.Height(), level)));
}

// Arrays are drawn into their first layer.
int32_t TargetLayer(const CGpuTexture& texture)
{
    // A plain 2D texture has no layer to choose, which -1 expresses; a cube array also gets 0, its
    // first face.
    return texture.Kind() == CGpuTexture::Kind2D ? -1 : 0;
}

void ColourWritesOf(const CGpuTexture& texture)
{
    const uint8_t* mask = texture.ChannelMask();
    SetColorMask(mask[0] != 0, mask[1] != 0, mask[2] != 0, mask[3] != 0);
}

void DetachDepth()
{
    SetDepthTarget(0, 0, 0);
}

// With fillAndCull false the caller's wireframe and cull settings stay in force for the draws.
// Each call needs a matching RestoreRenderState at the end of the pass.
void BeginPass(bool fillAndCull)
{
    SaveRenderState();
    SetRenderTargetCount(1);
    SetStencilTest(0, 0);
    if (fillAndCull)
    {
        SetWireframe(false);
        SetCullMode(kCullBack);
    }
}

// Picks the program; false when there is none to draw with.
bool UseFileProgram(const char16_t* file, const Defines& defines)
{
    const uint32_t program = GetShaderProgram(file, defines);
    if (program == 0)
        return false;
    UseProgram(program);
    return true;
}

// Called only after UseFileProgram succeeded, so the record holds no entry for a draw skipped for
// want of a program.
void Draw(const Defines& defines)
{
    g_Draws.push_back(defines);
    CSystemRender::DrawScreenTriangle();
}

void SetInt(const char* name, int32_t value)
{
    SetUniform(name, 10, &value, 1);
}

void SetFloat(const char* name, float value)
{
    SetUniform(name, 1, &value, 1);
}
} // namespace

std::vector<Defines> TakeTexturePassDraws()
{
    std::vector<Defines> draws;
    draws.swap(g_Draws);
    return draws;
}

void CopyTexturePass(const CGpuTexture& target, const CGpuTexture& source, float sourceLod, const CGpuTexture* depth,
                     uint32_t blend, uint32_t targetLevel)
{
    BeginPass(true);
    Defines defines;
    const int32_t level = static_cast<int32_t>(targetLevel);
    // A depth target has no colour to write: the colour target is detached and the shader's depth
    // output carries the image. The depth parameter plays no part in this branch.
    if (IsDepthFormat(target.Format()))
    {
        SetColorTarget(0, 0, -1, 0);
        SetColorMask(false, false, false, false);
        SetDepthTarget(target.Id(), TargetLayer(target), level);
        // OpenGL writes no depth while the depth test is off, so the test stays on with a
        // comparison that passes everywhere.
        SetDepthFunc(kDepthAlways);
        SetDepthWrite(true);
        defines.push_back(u"DEPTH");
    }
    else
    {
        SetColorTarget(0, target.Id(), TargetLayer(target), level);
        ColourWritesOf(target);
        // The depth comparison is left as the caller set it, so the copy can be tested against
        // this depth; writes are turned off below, which leaves its contents unchanged.
        if (depth != nullptr)
            SetDepthTarget(depth->Id(), TargetLayer(*depth), 0);
        else
        {
            DetachDepth();
            SetDepthFunc(0);
        }
        SetDepthWrite(false);
    }
    SetBlendMode(blend);
    BindTexture(0, source.Id());
    const bool array = source.Kind() == CGpuTexture::KindArray;
    if (array)
        defines.push_back(u"SOURCE_TEXTURE_ARRAY");
    // The viewport follows the target's level, so a source of another size is stretched to fit: a
    // 1024-wide target at level 2 is drawn 256 wide.
    LevelViewport(target, targetLevel);
    if (UseFileProgram(u"Texture2Copy.glsl", defines))
    {
        if (array)
            SetFloat("SourceLayer", 0.0f);
        SetFloat("SourceLod", sourceLod);
        Draw(defines);
    }
    RestoreRenderState();
}

// Each round goes across into scratch and then down back into the texture, so the result ends in
// the texture after any number of rounds. The viewport and both divisors come from the texture
// alone, so scratch must have the same size at this level. When the program is missing, nothing is
// drawn and radius keeps its value.
void BlurTexturePass(const CGpuTexture& texture, F32X2& radius, const CGpuTexture& scratch, uint32_t level)
{
    BeginPass(false);
    SetTextureWrap(texture.Id(), 2);
    SetTextureWrap(scratch.Id(), 2);
    SetBlendMode(0);
    ColourWritesOf(texture);
    DetachDepth();
    SetDepthFunc(0);
    SetDepthWrite(false);
    const Defines defines;
    if (UseFileProgram(u"Texture2Blur.glsl", defines))
    {
        const uint32_t lod = level;
        SetUniform("SourceLod", 14, &lod, 1);
        const float w = static_cast<float>(LevelSide(texture.Width(), level));
        const float h = static_cast<float>(LevelSide(texture.Height(), level));
        LevelViewport(texture, level);
        for (int round = 0; round < 3; ++round)
        {
            SetColorTarget(0, scratch.Id(), TargetLayer(scratch), static_cast<int32_t>(level));
            BindTexture(0, texture.Id());
            // The radius is given in pixels of this level and sent as a fraction of its width: 8
            // on a 256-wide level gives 0.03125, then 0.015625 and 0.0078125 in the later rounds,
            // and the caller gets back 1.
            SetFloat("Radius", radius.x / w);
            SetInt("Direction", 0);
            Draw(defines);
            SetColorTarget(0, texture.Id(), TargetLayer(texture), static_cast<int32_t>(level));
            BindTexture(0, scratch.Id());
            SetFloat("Radius", radius.y / h);
            SetInt("Direction", 1);
            Draw(defines);
            radius.x *= 0.5f;
            radius.y *= 0.5f;
        }
    }
    // The wrap mode ends as 3 rather than as what it was before the pass, so a caller needing
    // another mode has to set it again.
    if (!IsMultisampleFormat(texture.Format()))
        SetTextureWrap(texture.Id(), 3);
    if (!IsMultisampleFormat(scratch.Format()))
        SetTextureWrap(scratch.Id(), 3);
    RestoreRenderState();
}

void FilterTexturePass(const CGpuTexture& target, const CGpuTexture& source, uint32_t level, const F32X2 offsets[3],
                       float radius, const CGpuTexture* depth)
{
    BeginPass(false);
    UseProgram(0);
    SetBlendMode(0);
    SetDepthFunc(0);
    SetDepthWrite(false);
    DetachDepth();
    SetColorTarget(0, target.Id(), TargetLayer(target), static_cast<int32_t>(level));
    ColourWritesOf(target);
    BindTexture(0, source.Id());
    Defines defines;
    if (depth != nullptr)
    {
        defines.push_back(u"DEPTH");
        if (IsMultisampleFormat(depth->Format()))
            defines.push_back(u"DEPTH_MSAA");
        BindTexture(1, depth->Id());
    }
    // This count has to agree with the three weights and three offsets uploaded below.
    defines.push_back(u"SAMPLE_COUNT 3");
    // The viewport is taken from the source's level, so the target's level must have the same size
    // to be covered exactly.
    LevelViewport(source, level);
    if (UseFileProgram(u"Texture2Filter.glsl", defines))
    {
        SetFloat("nRadius", radius);
        if (depth != nullptr)
            SetFloat("nSigma", 0.1f);
        SetInt("nSourceLod", static_cast<int32_t>(level));
        // Equal weights that add up to 1 keep the overall brightness.
        const float weights[3] = {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f};
        SetUniform("vWeight", 3, weights, 1);
        // Flattened to x, y pairs, since the uniform is an array of three two-component vectors.
        const float packed[6] = {offsets[0].x, offsets[0].y, offsets[1].x, offsets[1].y, offsets[2].x, offsets[2].y};
        SetUniform("vOffset", 2, packed, 3);
        Draw(defines);
    }
    RestoreRenderState();
}

void UpsampleTexturePass(const CGpuTexture& target, uint32_t lowestLevel, uint32_t startLevel,
                         const CGpuTexture& colour, const CGpuTexture* depth, uint32_t blend, float tolerance)
{
    BeginPass(true);
    SetBlendMode(blend);
    DetachDepth();
    SetDepthFunc(0);
    SetDepthWrite(false);
    ColourWritesOf(target);
    BindTexture(0, colour.Id());
    // The defines do not change with depth here, so unit 1 is cleared when there is none, rather
    // than left with a texture from an earlier pass.
    BindTexture(1, depth != nullptr ? depth->Id() : 0);
    const Defines defines;
    if (UseFileProgram(u"Texture2Upsample.glsl", defines))
    {
        SetFloat("Tolerance", tolerance);
        // Start 4 and lowest 0 write levels 3, 2, 1, 0 while reading 4, 3, 2, 1; when colour is
        // the target itself, each draw builds on the one before. The signed 64-bit counter can
        // pass below 0 to end the loop, where an unsigned one would wrap; start 0 draws nothing.
        for (int64_t level = static_cast<int64_t>(startLevel) - 1; level >= static_cast<int64_t>(lowestLevel); --level)
        {
            SetColorTarget(0, target.Id(), TargetLayer(target), static_cast<int32_t>(level));
            LevelViewport(target, static_cast<uint32_t>(level));
            SetInt("Lod", static_cast<int32_t>(level + 1));
            Draw(defines);
        }
    }
    RestoreRenderState();
}

void DownsampleTexturePass(const CGpuTexture& texture, uint32_t filter, uint32_t lastLevel, uint32_t firstLevel)
{
    // Indexed by the filter number, so the order must match the kDownsample values. The empty
    // entries 0 and 8, like numbers past the table, add no define and leave the choice to the
    // shader.
    static const char16_t* const kFilters[11] = {nullptr,
                                                 u"FILTER_MEAN",
                                                 u"FILTER_CUBIC",
                                                 u"FILTER_CATROM",
                                                 u"FILTER_MAX",
                                                 u"FILTER_MIN",
                                                 u"FILTER_LUMINANCE",
                                                 u"FILTER_MEAN_ALPHAMAX",
                                                 nullptr,
                                                 u"FILTER_MINMAX",
                                                 u"FILTER_MAX_VECTOR_RG"};
    if (lastLevel == 0)
        lastLevel = GetTextureMaxLevel(texture.Id());
    BeginPass(true);
    const bool depth = IsDepthFormat(texture.Format());
    if (depth)
    {
        SetColorTarget(0, 0, -1, 0);
        SetColorMask(false, false, false, false);
        SetDepthFunc(kDepthAlways);
        SetDepthWrite(true);
    }
    else
    {
        ColourWritesOf(texture);
        DetachDepth();
        SetDepthFunc(0);
        SetDepthWrite(false);
        SetBlendMode(0);
    }
    const bool array = texture.Kind() == CGpuTexture::KindArray;
    const char16_t* filterDefine = filter < 11 ? kFilters[filter] : nullptr;
    BindTexture(0, texture.Id());
    // The levels must be made in rising order, as each reads the one just written: first 0 and
    // last 3 on a 1024-wide texture draw levels 1, 2, 3 at 512, 256 and 128. A first level at or
    // past the last draws nothing.
    for (uint32_t source = firstLevel; source < lastLevel; ++source)
    {
        Defines defines;
        if (depth)
            defines.push_back(u"DEPTH");
        if (array)
            defines.push_back(u"ARRAY");
        if (IsSrgbFormat(texture.Format()))
            defines.push_back(u"SRGB");
        if (filterDefine != nullptr)
            defines.push_back(filterDefine);
        // The luminance filter uses a separate program for the step out of level 0, so one chain
        // can need two programs.
        if (filter == kDownsampleLuminance && source == 0)
            defines.push_back(u"SOURCE_LOD_0");
        if (GetPixelFormatChannels(texture.Format()) == 1)
            defines.push_back(u"OUTPUT_R");
        // Going on would filter from a level that was never filled, so the chain ends here.
        if (!UseFileProgram(u"Texture2Downsample.glsl", defines))
            break;
        if (array)
            SetInt("nSourceLayer", 0);
        if (depth)
            SetDepthTarget(texture.Id(), TargetLayer(texture), static_cast<int32_t>(source + 1));
        else
            SetColorTarget(0, texture.Id(), TargetLayer(texture), static_cast<int32_t>(source + 1));
        SetInt("SourceLod", static_cast<int32_t>(source));
        LevelViewport(texture, source + 1);
        Draw(defines);
    }
    RestoreRenderState();
}

// Colour and depth are resolved by one draw, with the defines telling the shader which outputs to
// write. A null target leaves out that half.
void ResolveTexturePass(const CGpuTexture* colourTarget, const CGpuTexture* colourSource,
                        const CGpuTexture* depthTarget, const CGpuTexture* depthSource, bool bilateral)
{
    BeginPass(true);
    if (colourTarget != nullptr)
    {
        SetColorTarget(0, colourTarget->Id(), TargetLayer(*colourTarget), 0);
        ColourWritesOf(*colourTarget);
    }
    else
        SetColorTarget(0, 0, -1, 0);
    if (depthTarget != nullptr)
    {
        SetDepthTarget(depthTarget->Id(), TargetLayer(*depthTarget), 0);
        SetDepthFunc(kDepthAlways);
        SetDepthWrite(true);
    }
    else
    {
        DetachDepth();
        SetDepthFunc(0);
        SetDepthWrite(false);
    }
    SetBlendMode(0);
    Defines defines;
    if (bilateral)
        defines.push_back(u"BILATERAL");
    if (depthTarget != nullptr)
        defines.push_back(u"DEPTH");
    if (colourTarget != nullptr)
        defines.push_back(u"COLOR");
    if (colourTarget != nullptr && colourSource != nullptr)
    {
        BindTexture(0, colourSource->Id());
        LevelViewport(*colourTarget, 0);
    }
    // The bilateral variant reads depth even when only colour is resolved, so its source is bound
    // without a depth target too.
    if ((depthTarget != nullptr || bilateral) && depthSource != nullptr)
        BindTexture(1, depthSource->Id());
    // With colour present its size rules the viewport; depth sets it only when resolved alone.
    if (colourTarget == nullptr && depthTarget != nullptr)
        LevelViewport(*depthTarget, 0);
    if (UseFileProgram(u"Texture2Resolve.glsl", defines))
        Draw(defines);
    RestoreRenderState();
}

void FxaaPass(const CGpuTexture& target, const CGpuTexture& scratch, float quality, float edgeThreshold,
              float edgeThresholdMin, const CGpuTexture* exclusion)
{
    // The shader cannot sample the image it is drawing over, so the target is first copied to
    // scratch and read from there. Both should be the same size, or the copy is rescaled.
    CopyTexturePass(scratch, target, 0.0f, nullptr, 0, 0);
    // The copy restored the state it found on its way out, so everything this draw depends on is
    // set again here.
    SetRenderTargetCount(1);
    SetDepthFunc(0);
    SetDepthWrite(false);
    DetachDepth();
    SetBlendMode(0);
    SetColorMask(true, true, true, true);
    SetColorTarget(0, target.Id(), TargetLayer(target), 0);
    BindTexture(0, scratch.Id());
    Defines defines;
    if (exclusion != nullptr)
    {
        // The mask texture and the define go together: without an exclusion, the program is built
        // without the define and unit 1 is left alone.
        BindTexture(1, exclusion->Id());
        defines.push_back(u"ONLY_TAA_EXCLUSION");
    }
    LevelViewport(target, 0);
    if (UseFileProgram(u"FXAA.glsl", defines))
    {
        SetFloat("Quality", quality);
        SetFloat("FXAAQEdgeThreshold", edgeThreshold);
        SetFloat("FXAAQEdgeThresholdMin", edgeThresholdMin);
        Draw(defines);
    }
}
