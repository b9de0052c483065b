#include "engine/render/SystemRender.h"

#include "engine/core/Frame.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/nodes/spatial/Mask.h"
#include "engine/nodes/transform/Billboard.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/Device.h"
#include "engine/core/Log.h"
#include "engine/core/Window.h"
#include "engine/render/ImageFile.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/RenderTypesLeast.h"
#include "engine/render/Shader.h"
#include "engine/render/Window.h"
#include "engine/render/mesh/MeshTypes.h"
#include "engine/render/view/ViewTarget.h"
#include "platform/Gl.h"

#include <algorithm>
#include <cfloat>

const char16_t* const g_RenderVSyncOptions[4] = {u"Disabled", u"Enabled", u"Window", nullptr};

namespace
{
constexpr uint32_t kSystemRenderSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kPushFlags = PropertyFlagCopied | PropertyFlagAcceptsValues;
constexpr uint32_t kSystemRenderU32Max = 4294967295u;

const char16_t* const g_VendorOptions[6] = {u"Unknown", u"Amd", u"Nvidia", u"Intel", u"Mesa", nullptr};
const char16_t* const g_ShadowQualityOptions[5] = {u"Low", u"Medium", u"High", u"Ultra", nullptr};
const char16_t* const g_LightingOptions[7] = {u"None", u"Diffuse",        u"Blinn-Phong", u"Beckman",
                                              u"GGX",  u"GGX_Trowbridge", nullptr};

CHandle g_SystemRender;

// Programs are rebuilt on their next use: programs, lines and shader files all go. Each callback
// answers whether the render module was still alive.
bool OnShaderUpdate(CEventPayload*, void*)
{
    if (!g_SystemRender.IsAlive())
        return false;
    ResetShaderPrograms(true);
    return true;
}

// "Shader:Save" and "Shader:Load" are accepted and change nothing.
bool AcceptEvent(CEventPayload*, void*)
{
    return g_SystemRender.IsAlive();
}

} // namespace

CSystemRender::CSystemRender(const char16_t* name)
    : CNode(name), m_Vendor(u"Vendor", 0, g_VendorOptions, PropertyFlagCopied),
      m_Resolution(u"Resolution", 0u, kSystemRenderU32Max, U32X2{0, 0}, kPushFlags),
      m_VSync(u"VSync", 2, g_RenderVSyncOptions, kSystemRenderSavedFlags),
      m_ShaderUpdate(u"ShaderUpdate", u"Shader:Update", OnShaderUpdate),
      m_MaterialSRGBA8(u"MaterialSRGBA8", 0u, kSystemRenderU32Max, U32X2{0, 0}, kSystemRenderSavedFlags),
      m_MaterialRGBA8(u"MaterialRGBA8", 0u, kSystemRenderU32Max, U32X2{0, 0}, kSystemRenderSavedFlags),
      m_MaterialSRGB8(u"MaterialSRGB8", 0u, kSystemRenderU32Max, U32X2{0, 0}, kSystemRenderSavedFlags),
      m_MaterialR8(u"MaterialR8", 0u, kSystemRenderU32Max, U32X2{0, 0}, kSystemRenderSavedFlags),
      m_ShadowMapCascade(u"ShadowMapCascade", 0u, kSystemRenderU32Max, U32X3{0, 0, 3}, kSystemRenderSavedFlags),
      m_ShadowMap(u"ShadowMap", 0u, kSystemRenderU32Max, U32X2{0, 0}, kSystemRenderSavedFlags),
      m_ShadowQuality(u"ShadowQuality", 1, g_ShadowQualityOptions, kSystemRenderSavedFlags),
      m_Lighting(u"Lighting", 5, g_LightingOptions, kSystemRenderSavedFlags),
      m_ZInfinite(u"ZInfinite", 0.0f, FLT_MAX, 1000.0f, kSystemRenderSavedFlags),
      m_LODFactor(u"LODFactor", 0.0f, FLT_MAX, 1.0f, kSystemRenderSavedFlags),
      m_LODTransition(u"LODTransition", true, kSystemRenderSavedFlags),
      m_ProximityDither(u"ProximityDither", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kSystemRenderSavedFlags),
      m_TextureNormal(u"TextureNormal", true, kSystemRenderSavedFlags),
      m_TextureHeight(u"TextureHeight", true, kSystemRenderSavedFlags),
      m_TextureCavity(u"TextureCavity", true, kSystemRenderSavedFlags),
      m_TextureOcclusion(u"TextureOcclusion", true, kSystemRenderSavedFlags),
      m_ShaderCache(u"ShaderCache", u"", kSystemRenderSavedFlags),
      m_ShaderCacheSave(u"ShaderCacheSave", u"Shader:Save", AcceptEvent),
      m_ShaderCacheLoad(u"ShaderCacheLoad", u"Shader:Load", AcceptEvent),
      m_QuadTreeSize(u"QuadTreeSize", 0u, kSystemRenderU32Max, 0u, kSystemRenderSavedFlags),
      m_QuadTreeMaxDeeph(u"QuadTreeMaxDeeph", 0u, kSystemRenderU32Max, 0u, kSystemRenderSavedFlags),
      m_Cursor(u"Cursor", u"", u"Cursor", kSystemRenderSavedFlags, kMessageTouched),
      m_DisplayScale(u"DisplayScale", true, kSystemRenderSavedFlags)
{
    AddProperties({&m_Vendor,          &m_Resolution,      &m_VSync,           &m_ShaderUpdate,     &m_MaterialSRGBA8,
                   &m_MaterialRGBA8,   &m_MaterialSRGB8,   &m_MaterialR8,      &m_ShadowMapCascade, &m_ShadowMap,
                   &m_ShadowQuality,   &m_Lighting,        &m_ZInfinite,       &m_LODFactor,        &m_LODTransition,
                   &m_ProximityDither, &m_TextureNormal,   &m_TextureHeight,   &m_TextureCavity,    &m_TextureOcclusion,
                   &m_ShaderCache,     &m_ShaderCacheSave, &m_ShaderCacheLoad, &m_QuadTreeSize,     &m_QuadTreeMaxDeeph,
                   &m_Cursor,          &m_DisplayScale});
    m_Vendor.SetDirty(true);
    // The arrow until a `Cursor` names an image; there is no console window to hide here.
    ResetCursorAndHideConsole();
    ApplyDisplayScale();
    // A device someone else started (a test harness, a tool) stays theirs to stop.
    if (!IsRenderDeviceRunning())
        m_OwnsDevice = StartRenderDevice();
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
    // The types go first, with their live nodes: the device outlives every node that used it.
    UnregisterRenderNodeTypes();
    // Windows made after the module is gone go back to the system's scaling.
    SetDisplayDensityAware(false);
    for (auto& array : m_MaterialArrays)
        array.reset();
    m_ShadowCascadeArray.reset();
    m_ShadowMapArray.reset();
    m_LensScratch.reset();
    m_MaterialRecords.clear();
    if (IsRenderDeviceRunning())
    {
        ReleaseDrawBuffers();
        ResetShaderPrograms(true);
    }
    RemovePropertiesDownTo(&m_Vendor);
    if (m_OwnsDevice)
        DestroyRenderDevice();
    DestroyCustomCursor();
}

void CSystemRender::PullProperty(CProperty* property)
{
    if (property != &m_Vendor)
    {
        CNode::PullProperty(property);
        return;
    }
    // Device vendor numbers 1-4 are the options after "Unknown"; any other vendor reads "Mesa".
    const uint32_t vendor = IsRenderDeviceRunning() ? GetGpuVendor() : 0;
    m_Vendor.SetIndex(vendor <= 4 ? vendor : 4);
}

namespace
{
// A shadow array of size s and n layers in "Z16"; none for a zero size or count.
std::unique_ptr<CTextureArray> MakeShadowArray(uint32_t size, uint32_t layers)
{
    if (size == 0 || layers == 0)
        return nullptr;
    return CreateTextureArray(size, size, layers, 11, 1, 0);
}
} // namespace

void CSystemRender::ApplyDisplayScale()
{
    // Scaled by the system, a window draws at its own size; otherwise it asks for the display's
    // full pixel density. Windows made before keep what they were made with.
    SetDisplayDensityAware(!m_DisplayScale.Get());
}

uint32_t CSystemRender::GetCascadeCount()
{
    return std::clamp(m_ShadowMapCascade.Get().z, 1u, 4u);
}

void CSystemRender::OnPropertyChanged(CProperty* property)
{
    if (property == &m_ShaderCache || property == &m_QuadTreeSize || property == &m_QuadTreeMaxDeeph ||
        property == &m_ShadowQuality)
        return;
    if (property == &m_DisplayScale)
    {
        ApplyDisplayScale();
        return;
    }
    if (property == &m_ShadowMapCascade)
    {
        m_ShadowCascadeArray.reset();
        // Each cascaded light takes a group of z layers, one per cascade.
        const U32X3 value = m_ShadowMapCascade.Get();
        m_ShadowCascadeArray = MakeShadowArray(value.x, value.y * GetCascadeCount());
        return;
    }
    if (property == &m_ShadowMap)
    {
        m_ShadowMapArray.reset();
        const U32X2 value = m_ShadowMap.Get();
        m_ShadowMapArray = MakeShadowArray(value.x, value.y);
        return;
    }
    if (property == &m_TextureNormal || property == &m_TextureHeight || property == &m_TextureCavity ||
        property == &m_TextureOcclusion)
    {
        for (const char16_t* type : {u"Texture2", u"Image"})
            if (CNodeType* found = FindNodeType(CName(type)).As<CNodeType>())
                ApplyTextureUsageSwitches(found->GetInstances());
        return;
    }
    if (property == &m_Cursor)
    {
        UpdateCursor();
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CSystemRender::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (message == kMessageTouched && link.Get() == &m_Cursor)
    {
        OnPropertyChanged(&m_Cursor);
        return;
    }
    CNode::HandleMessage(message, sender, link);
}

void CSystemRender::UpdateCursor()
{
    CCursor* cursor = dynamic_cast<CCursor*>(m_Cursor.GetTargetNode().As<CNode>());
    CNode* source = cursor != nullptr ? cursor->ImageProperty().GetTargetNode().As<CNode>() : nullptr;
    auto* image = dynamic_cast<CImage*>(source);
    if (image == nullptr)
    {
        ResetCursorAndHideConsole();
        return;
    }
    // Only 8-bit four-channel pixels that are all there become the cursor: any other image
    // would be read past its end or misread. (A file image is touched by its pixels before its
    // load is over, so the pixels decide, not Ready.)
    const U32X2 size = image->SizeProperty().Get();
    const uint32_t format = image->PixelFormatProperty().GetIndex();
    const std::vector<uint8_t>& pixels = image->BufferProperty().Get();
    const uint64_t need = static_cast<uint64_t>(size.x) * size.y * 4;
    if ((format != kPixelFormatRGBA8 && format != 10 /* SRGBA8 */) || need == 0 || size.x > 4096 || size.y > 4096 ||
        pixels.size() < need)
    {
        // An image still loading (or whose load failed, which its file node logs) says nothing.
        if (image->GetReady())
            PrintLog(kLogWarning, u"Cursor %ls: image %ls is not 8-bit RGBA of %u x %u; the arrow stays",
                     cursor->GetPathText().c_str(), image->GetPathText().c_str(), size.x, size.y);
        ResetCursorAndHideConsole();
        return;
    }
    const U32X2 hot = cursor->HotSpotProperty().Get();
    SetCursorImage(pixels.data(), static_cast<int>(size.x), static_cast<int>(size.y), static_cast<int>(hot.x),
                   static_cast<int>(hot.y));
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

const CHandle& GetRenderModuleHandle()
{
    return g_SystemRender;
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
