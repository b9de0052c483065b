#pragma once
// The full-screen image operations on GPU textures: copy, separable blur, weighted filter,
// depth-aware upsample, mip downsample with a choice of filters, multisample resolve and FXAA.
// Each sets the device state it needs, takes its program from the cache by shader file and
// defines, and draws the render module's screen triangle once per step. Main thread only, with
// the context current.
#include "engine/core/Value.h"
#include "engine/render/GpuTexture.h"

#include <cstdint>
#include <string>
#include <vector>

/// Downsample filters (the texture nodes' mip modes "Mean" to "AlphaMax" are 1 to 7).
enum : uint32_t
{
    kDownsampleMean = 1,
    kDownsampleCubic = 2,
    kDownsampleCatrom = 3,
    kDownsampleMax = 4,
    kDownsampleMin = 5,
    kDownsampleLuminance = 6,
    kDownsampleMeanAlphaMax = 7,
    kDownsampleMinMax = 9,
    kDownsampleMaxVectorRG = 10,
};

/// Draws the source (its first layer when an array) at a mip level into a level of the target;
/// a depth target is written through depth only.
void CopyTexturePass(const CGpuTexture& target, const CGpuTexture& source, float sourceLod, const CGpuTexture* depth,
                     uint32_t blend, uint32_t targetLevel);
/// Blurs a level in place through the scratch texture's same level: three rounds of a
/// horizontal and a vertical draw at halving radii; the caller's radius is left halved thrice.
void BlurTexturePass(const CGpuTexture& texture, F32X2& radius, const CGpuTexture& scratch, uint32_t level);
/// Three weighted taps at the offsets, scaled by radius, optionally depth-aware.
void FilterTexturePass(const CGpuTexture& target, const CGpuTexture& source, uint32_t level, const F32X2 offsets[3],
                       float radius, const CGpuTexture* depth);
/// Fills the target's levels from start - 1 down to lowest, each from the level above it.
void UpsampleTexturePass(const CGpuTexture& target, uint32_t lowestLevel, uint32_t startLevel,
                         const CGpuTexture& colour, const CGpuTexture* depth, uint32_t blend, float tolerance);
/// Fills levels first + 1 to last from the level below each (last 0: the highest level).
void DownsampleTexturePass(const CGpuTexture& texture, uint32_t filter, uint32_t lastLevel, uint32_t firstLevel);
/// Resolves multisampled colour and/or depth into single-sample targets.
void ResolveTexturePass(const CGpuTexture* colourTarget, const CGpuTexture* colourSource,
                        const CGpuTexture* depthTarget, const CGpuTexture* depthSource, bool bilateral);
/// Anti-aliases the target in place through the scratch texture.
void FxaaPass(const CGpuTexture& target, const CGpuTexture& scratch, float quality, float edgeThreshold,
              float edgeThresholdMin, const CGpuTexture* exclusion);

/// The defines of each draw the passes made since the last call, in order (for checks of the
/// programs chosen); calling it empties the record.
std::vector<std::vector<std::u16string>> TakeTexturePassDraws();
