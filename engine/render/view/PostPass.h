#pragma once
// Steps the post-effect layers share: a full-screen pass into one level of a target, programs
// from define lists, uniforms by type, defines built with a number and kept for the program's
// life, and the live texture behind a reference. Main thread only, with the context current.
#include "engine/core/Value.h"
#include "engine/render/GpuTexture.h"
#include "engine/render/Shader.h"

#include <cstdint>
#include <initializer_list>

class CHandle;
class CPropertyReference;
class CTexture2;
class CViewBase;

/// Blend modes of the device (SetBlendMode).
enum : uint32_t
{
    kPostBlendNone = 0,
    kPostBlendAlpha = 1,
    kPostBlendMultiply = 2,
    kPostBlendAdd = 3,
};

/// "STEM n", made once per value and kept (define lists hold the pointer).
const char16_t* PostNumberedDefine(const char16_t* stem, uint32_t number);
/// A side of a mip level: side >> level, at least 1.
uint32_t PostLevelSide(uint32_t side, uint32_t level);
/// The view behind a handle; null when it is none or dead.
CViewBase* PostViewOf(const CHandle& view);
/// The texture a reference links to when it is alive, enabled (unless disabled ones are allowed)
/// and has a device texture; else null.
CTexture2* PostTextureOf(CPropertyReference& reference, bool allowDisabled = false);

/// One colour output at level of target, no depth, depth test and writes off, all channels
/// written, back faces culled, the blend mode given and the viewport of that level.
void BeginPostPass(const CGpuTexture& target, uint32_t level, uint32_t blend);
/// Makes the program current; false when there is none (the pass is then skipped).
bool UsePostProgram(const char16_t* file, std::initializer_list<const ShaderDefines*> lists);
/// The screen triangle.
void DrawPostTriangle();

void SetPostFloat(const char* name, float value);
void SetPostFloat2(const char* name, F32X2 value);
void SetPostFloat3(const char* name, F32X3 value);
void SetPostFloat4(const char* name, F32X4 value);
void SetPostInt(const char* name, int32_t value);
void SetPostUint(const char* name, uint32_t value);

/// Work groups over a side: ceil(side / group), with the group clamped to 1..largest so that a
/// group size of 0 cannot divide by zero.
uint32_t PostGroupCount(uint32_t side, uint32_t group, uint32_t largest);
/// After a compute pass wrote images: later samples, copies and read-backs see the writes.
void PostImageWritesDone();
