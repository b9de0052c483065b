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
const char16_t* const g_LightingOptions[7] = {u"None", u"Diffuse", u"Blinn-Phong", u"Beckman",
                                              u"GGX",  u"GGX_Trowbridge", nullptr};

CHandle g_SystemRender;
NodeFactory g_TextMeshFactory = nullptr;
TypePassStep g_TextMeshBlink = nullptr;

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

template <class T>
CNode* Make(const char16_t* name)
{
    return new T(name);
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
      m_TextureCavity(u"TextureCavity", true, kSavedFlags),
      m_TextureOcclusion(u"TextureOcclusion", true, kSavedFlags), m_ShaderCache(u"ShaderCache", u"", kSavedFlags),
      m_ShaderCacheSave(u"ShaderCacheSave", u"Shader:Save", AcceptEvent),
      m_ShaderCacheLoad(u"ShaderCacheLoad", u"Shader:Load", AcceptEvent),
      m_QuadTreeSize(u"QuadTreeSize", 0u, kU32Max, 0u, kSavedFlags),
      m_QuadTreeMaxDeeph(u"QuadTreeMaxDeeph", 0u, kU32Max, 0u, kSavedFlags),
      m_Cursor(u"Cursor", u"", u"Cursor", kSavedFlags, kMessageTouched),
      m_DisplayScale(u"DisplayScale", true, kSavedFlags)
{
    AddProperties({&m_Vendor, &m_Resolution, &m_VSync, &m_ShaderUpdate, &m_MaterialSRGBA8, &m_MaterialRGBA8,
                   &m_MaterialSRGB8, &m_MaterialR8, &m_ShadowMapCascade, &m_ShadowMap, &m_ShadowQuality, &m_Lighting,
                   &m_ZInfinite, &m_LODFactor, &m_LODTransition, &m_ProximityDither, &m_TextureNormal, &m_TextureHeight,
                   &m_TextureCavity, &m_TextureOcclusion, &m_ShaderCache, &m_ShaderCacheSave, &m_ShaderCacheLoad,
                   &m_QuadTreeSize, &m_QuadTreeMaxDeeph, &m_Cursor, &m_DisplayScale});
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

void CSystemRender::Update()
{
    UpdateAllSkeletonTexture();
    UpdateAllInstancerTx();
    UpdateAllInstancerInstance();
    UpdateAllInstancerTerrain();
    UpdateAllInstancerParticle();
    UpdateAllInstancerProxy();
    UpdateAllWindow();
    UpdateAllTxParticleEmitter();
    UpdateAllMeshTrail();
    UpdateAllMeshPipeline();
    BlinkTextCursors(FindNodeType(CName(u"Mesh:Text2")).As<CNodeType>());
    UpdateAllNoiseTexture2();
    UpdateAllWaveTexture2();
    UpdateRenderMaterials(u"Render:Flat");
    UpdateRenderMaterials(u"Render:Full");
    UpdateRenderMaterials(u"Render:QZNewMap");
    UpdateAllImage();
    RenderAllWindows();
}

void CSystemRender::RenderAllWindows()
{
    CNodeType* type = FindNodeType(CName(u"Window")).As<CNodeType>();
    if (type == nullptr || !IsRenderDeviceRunning())
        return;
    // The last window made is rendered first.
    const std::vector<CHandle> windows = type->GetInstances();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (CWindow* window = it->As<CWindow>())
            window->Render(m_VSync.GetIndex());
    MakeContextCurrent(nullptr);
}

// ---- Images and textures ------------------------------------------------------------------------

CWaveTexture2::CWaveTexture2(const char16_t* name)
    : CTexture2(name), m_FramesPerSecond(u"FramesPerSecond", 0.0f, FLT_MAX, 30.0f, kSavedFlags)
{
    AddProperty(&m_FramesPerSecond);
}

CWaveTexture2::~CWaveTexture2()
{
    RemovePropertiesDownTo(&m_FramesPerSecond);
}

void CWaveTexture2::OnPropertyChanged(CProperty* property)
{
    if (property == &m_FramesPerSecond)
    {
        // std::clamp with a NaN rate would pass it through; a NaN rate counts as the slowest.
        float rate = m_FramesPerSecond.GetStored();
        rate = rate >= 1.0f ? std::min(rate, 60.0f) : 1.0f;
        m_FramePeriod = 1.0 / static_cast<double>(rate);
        return;
    }
    CTexture2::OnPropertyChanged(property);
}

void CWaveTexture2::Step(double frameDelta)
{
    m_AccumulatedTime += frameDelta;
    if (m_AccumulatedTime >= m_FramePeriod)
    {
        Render();
        m_AccumulatedTime -= m_FramePeriod;
    }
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

void SetTextMeshType(NodeFactory factory, TypePassStep blink)
{
    g_TextMeshFactory = factory;
    g_TextMeshBlink = blink;
}

void RegisterRenderNodeTypes()
{
    SetLODFactorReader([]() {
        CSystemRender* render = GetRenderSystem();
        return render != nullptr ? render->LODFactorProperty().Get() : 1.0f;
    });
    RegisterMeshNodeTypes();
    RegisterNodeType(u"Image", u"2D texture in CPU memory.", Make<CImage>, true).Release();
    SetTypePassStep(u"Image", UpdateImageNode);
    RegisterNodeType(u"Image:File", u"2D texture in in CPU memory from a file ( .jpg, .tga, .png, .hdr, .dds )",
                     Make<CImageFile>, true)
        .Release();
    RegisterNodeType(u"Image:Texture", u"2D texture in in CPU memory from a texture", Make<CImageTexture>, true)
        .Release();
    RegisterNodeType(u"Texture2", u"2D texture, usually in GPU memory.", Make<CTexture2>, true).Release();
    RegisterNodeType(u"Texture2:File", u"2d Texture from a file ( .jpg, .tga, .png, .hdr, .dds )", Make<CTexture2File>,
                     true)
        .Release();
    RegisterNodeType(u"Noise:Texture2", u"A texture generated from noise", Make<CNoiseTexture2>, true).Release();
    SetTypePassStep(u"Noise:Texture2", RenderNoiseTexture2Node);
    RegisterNodeType(u"Wave:Texture2", u"A texture of sea waves", Make<CWaveTexture2>, true).Release();
    SetTypePassStep(u"Wave:Texture2", UpdateWaveTexture2Node);
    RegisterNodeType(u"Window", u"System window.", CreateWindowNode, true).Release();
    SetTypePassStep(u"Window", UpdateWindowNode);
    RegisterNodeType(u"Mesh:Text2", u"A 2D text mesh with a blinking cursor", g_TextMeshFactory, true).Release();
    SetTypePassStep(u"Mesh:Text2", g_TextMeshBlink);
    RegisterNodeType(u"Tx:Grid", u"Auxiliary grid for size reference. This object can only be seen with Debug activated",
                     Make<CTxGrid>, true)
        .Release();
    RegisterNodeType(u"Tx:Billboard", u"Billboard object", Make<CTxBillboard>, true).Release();
    RegisterNodeType(u"Tx:LOD", u"Switches nodes based on how much screen space they fill.", Make<CTxLOD>, true)
        .Release();
    RegisterNodeType(u"Mask:Direction", u"Procedural dynamic mask", CreateMaskDirectionNode, true).Release();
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

void UpdateWaveTexture2Node(CNode* node)
{
    if (CWaveTexture2* wave = PassNodeAs<CWaveTexture2>(node))
        wave->Step(GetFrameDeltaF64());
}

void RenderNoiseTexture2Node(CNode* node)
{
    if (CNoiseTexture2* noise = PassNodeAs<CNoiseTexture2>(node))
        noise->Render();
}
