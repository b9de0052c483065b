/*
 * Sets device state and uniforms for full-screen passes and does the small size sums they need. A
 * pass runs in order: BeginPostPass binds one level of the target and its state, UsePostProgram
 * picks the program, the setters pass values to it by name, and DrawPostTriangle covers the
 * viewport. The device state is shared and is not restored here.
 */
#include "engine/render/view/PostPass.h"

#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Texture2.h"
#include "engine/render/view/View.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace
{
constexpr uint32_t kCullBackFaces = 1;
constexpr uint32_t kPostPassBarrierImage = 0;
constexpr uint32_t kBarrierTextureFetch = 1;
constexpr uint32_t kBarrierTextureUpdate = 2;
} // namespace

const char16_t* PostNumberedDefine(const char16_t* stem, uint32_t number)
{
    // Node-based map: the texts never move once made.
    static std::unordered_map<std::u16string, std::u16string> texts;
    // The key doubles as the stored text: stem LEVEL with number 3 gives "LEVEL 3".
    std::u16string key = stem;
    key += u' ';
    for (char c : std::to_string(number))
        key += static_cast<char16_t>(c);
    // A repeated key leaves the first entry in place, so pointers handed out earlier stay valid.
    auto [entry, inserted] = texts.try_emplace(key, key);
    return entry->second.c_str();
}

uint32_t PostLevelSide(uint32_t side, uint32_t level)
{
    // Shifting a 32-bit value by 32 or more is undefined, hence the test. Side 5 gives 2 at level
    // 1, and 0 raised to 1 at level 3.
    return std::max(level < 32 ? side >> level : 0u, 1u);
}

CViewBase* PostViewOf(const CHandle& view)
{
    return dynamic_cast<CViewBase*>(view.Get());
}

CTexture2* PostTextureOf(CPropertyReference& reference, bool allowDisabled)
{
    // An empty target and a node of another type both end as null here, so the test below must
    // check null first.
    CTexture2* texture = dynamic_cast<CTexture2*>(reference.GetTargetNode().Get());
    if (texture == nullptr || (!allowDisabled && texture->IsDisabledGlobally()) || texture->GetDeviceTexture() == 0)
        return nullptr;
    return texture;
}

void BeginPostPass(const CGpuTexture& target, uint32_t level, uint32_t blend)
{
    SetRenderTargetCount(1);
    SetColorTarget(0, target.Id(), -1, static_cast<int32_t>(level));
    // Depth stays detached, with its writes off, until later code sets them again.
    SetDepthTarget(0, 0, 0);
    SetDepthFunc(0);
    SetDepthWrite(false);
    SetColorMask(true, true, true, true);
    SetBlendMode(blend);
    SetCullMode(kCullBackFaces);
    SetViewport(0, 0, static_cast<int32_t>(PostLevelSide(target.Width(), level)),
                static_cast<int32_t>(PostLevelSide(target.Height(), level)));
}

bool UsePostProgram(const char16_t* file, std::initializer_list<const ShaderDefines*> lists)
{
    const uint32_t program = GetShaderProgram(file, lists);
    // On failure the previous program stays current, so drawing anyway would use the wrong one.
    if (program == 0)
        return false;
    UseProgram(program);
    return true;
}

void DrawPostTriangle()
{
    CSystemRender::DrawScreenTriangle();
}

void SetPostFloat(const char* name, float value)
{
    SetUniform(name, 1, &value, 1);
}

void SetPostFloat2(const char* name, F32X2 value)
{
    SetUniform(name, 2, &value, 1);
}

void SetPostFloat3(const char* name, F32X3 value)
{
    SetUniform(name, 3, &value, 1);
}

void SetPostFloat4(const char* name, F32X4 value)
{
    SetUniform(name, 4, &value, 1);
}

void SetPostInt(const char* name, int32_t value)
{
    SetUniform(name, 10, &value, 1);
}

void SetPostUint(const char* name, uint32_t value)
{
    SetUniform(name, 14, &value, 1);
}

uint32_t PostGroupCount(uint32_t side, uint32_t group, uint32_t largest)
{
    // The inner max keeps the upper bound from falling below 1, which std::clamp does not allow.
    group = std::clamp(group, 1u, std::max(largest, 1u));
    // Rounds up so a partial group covers the edge: side 17 with group 8 gives 24 / 8 = 3.
    return (side + group - 1) / group;
}

void PostImageWritesDone()
{
    MemoryBarrier(kPostPassBarrierImage);
    MemoryBarrier(kBarrierTextureFetch);
    MemoryBarrier(kBarrierTextureUpdate);
}
