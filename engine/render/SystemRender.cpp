#include "engine/render/SystemRender.h"

#include "engine/core/Frame.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/nodes/spatial/Mask.h"
#include "engine/nodes/transform/Billboard.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/Device.h"
#include "engine/render/ImageFile.h"
#include "engine/render/Shader.h"
#include "engine/render/Window.h"
#include "engine/render/mesh/MeshTypes.h"
#include "platform/Gl.h"

#include <algorithm>
#include <cfloat>

const char16_t* const g_RenderVSyncOptions[4] = {u"Disabled", u"Enabled", u"Window", nullptr};

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kPushFlags = PropertyFlagCopied | PropertyFlagAcceptsValues;
constexpr uint32_t kU32Max = 4294967295u;

const char16_t* const g_VendorOptions[6] = {u"Unknown", u"Amd", u"Nvidia", u"Intel", u"Mesa", nullptr};
const char16_t* const g_ShadowQualityOptions[5] = {u"Low", u"Medium", u"High", u"Ultra", nullptr};
const char16_t* const g_LightingOptions[7] = {u"None", u"Diffuse",        u"Blinn-Phong", u"Beckman",
                                              u"GGX",  u"GGX_Trowbridge", nullptr};

CHandle g_SystemRender;

// Programs are rebuilt on their next use: programs, lines and shader files all go.
bool OnShaderUpdate(CEventPayload*, void*)
{
    ResetShaderPrograms(true);
    return true;
}

bool AcceptEvent(CEventPayload*, void*)
{
    return true;
}

} // namespace

CSystemRender::CSystemRender(const char16_t* name)
    : CNode(name), m_Vendor(u"Vendor", 0, g_VendorOptions, PropertyFlagCopied),
      m_Resolution(u"Resolution", 0u, kU32Max, U32X2{0, 0}, kPushFlags),
      m_VSync(u"VSync", 2, g_RenderVSyncOptions, kSavedFlags),
      m_ShaderUpdate(u"ShaderUpdate", u"Shader:Update", OnShaderUpdate),
      m_MaterialSRGBA8(u"MaterialSRGBA8", 0u, kU32Max, U32X2{0, 0}, kSavedFlags),
      m_MaterialRGBA8(u"MaterialRGBA8", 0u, kU32Max, U32X2{0, 0}, kSavedFlags),
      m_MaterialSRGB8(u"MaterialSRGB8", 0u, kU32Max, U32X2{0, 0}, kSavedFlags),
      m_MaterialR8(u"MaterialR8", 0u, kU32Max, U32X2{0, 0}, kSavedFlags),
      m_ShadowMapCascade(u"ShadowMapCascade", 0u, kU32Max, U32X3{0, 0, 3}, kSavedFlags),
      m_ShadowMap(u"ShadowMap", 0u, kU32Max, U32X2{0, 0}, kSavedFlags),
      m_ShadowQuality(u"ShadowQuality", 1, g_ShadowQualityOptions, kSavedFlags),
      m_Lighting(u"Lighting", 5, g_LightingOptions, kSavedFlags),
      m_ZInfinite(u"ZInfinite", 0.0f, FLT_MAX, 1000.0f, kSavedFlags),
      m_LODFactor(u"LODFactor", 0.0f, FLT_MAX, 1.0f, kSavedFlags), m_LODTransition(u"LODTransition", true, kSavedFlags),
      m_ProximityDither(u"ProximityDither", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kSavedFlags),
      m_TextureNormal(u"TextureNormal", true, kSavedFlags), m_TextureHeight(u"TextureHeight", true, kSavedFlags),
      m_TextureCavity(u"TextureCavity", true, kSavedFlags), m_TextureOcclusion(u"TextureOcclusion", true, kSavedFlags),
      m_ShaderCache(u"ShaderCache", u"", kSavedFlags),
      m_ShaderCacheSave(u"ShaderCacheSave", u"Shader:Save", AcceptEvent),
      m_ShaderCacheLoad(u"ShaderCacheLoad", u"Shader:Load", AcceptEvent),
      m_QuadTreeSize(u"QuadTreeSize", 0u, kU32Max, 0u, kSavedFlags),
      m_QuadTreeMaxDeeph(u"QuadTreeMaxDeeph", 0u, kU32Max, 0u, kSavedFlags),
      m_Cursor(u"Cursor", u"", u"Cursor", kSavedFlags, kMessageTouched),
      m_DisplayScale(u"DisplayScale", true, kSavedFlags)
{
    AddProperties({&m_Vendor,          &m_Resolution,      &m_VSync,           &m_ShaderUpdate,     &m_MaterialSRGBA8,
                   &m_MaterialRGBA8,   &m_MaterialSRGB8,   &m_MaterialR8,      &m_ShadowMapCascade, &m_ShadowMap,
                   &m_ShadowQuality,   &m_Lighting,        &m_ZInfinite,       &m_LODFactor,        &m_LODTransition,
                   &m_ProximityDither, &m_TextureNormal,   &m_TextureHeight,   &m_TextureCavity,    &m_TextureOcclusion,
                   &m_ShaderCache,     &m_ShaderCacheSave, &m_ShaderCacheLoad, &m_QuadTreeSize,     &m_QuadTreeMaxDeeph,
                   &m_Cursor,          &m_DisplayScale});
    StartRenderDevice();
    if (IsRenderDeviceRunning())
    {
        GLint side = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
        if (side > 0)
            SetImageSideLimit(static_cast<uint32_t>(side));
    }
}

CSystemRender::~CSystemRender()
{
    RemovePropertiesDownTo(&m_Vendor);
    // The windows are destroyed with their types: the device outlives every window that used it.
    ResetShaderPrograms(true);
    DestroyRenderDevice();
}

// ---- Factories, registration, steps -------------------------------------------------------------

CNode* CreateSystemRenderNode(const char16_t* name)
{
    const bool fresh = !g_SystemRender.IsAlive();
    CNode* node = MakeSingleInstance<CSystemRender>(g_SystemRender, name);
    if (fresh)
        RegisterRenderNodeTypes();
    return node;
}

CSystemRender* GetRenderSystem()
{
    return g_SystemRender.As<CSystemRender>();
}

void UpdateSystemRenderNode(CNode* node)
{
    if (CSystemRender* render = PassNodeAs<CSystemRender>(node))
        render->Update();
}

void UpdateImageNode(CNode* node)
{
    CImage* image = PassNodeAs<CImage>(node);
    if (image != nullptr && !image->IsDisabledGlobally())
        image->ClearDirtyRects();
}
