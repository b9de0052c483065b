#include "engine/render/view/Layer3d.h"

#include "engine/core/NodeType.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture2.h"
#include "engine/render/TexturePasses.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/LayerFog.h"
#include "engine/render/view/LightGather.h"
#include "engine/render/view/View.h"
#include "platform/Gl.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// The coarser levels of a depth texture: the view gives them itself and the device does not count
/// them, so they are asked of GL.
uint32_t DepthLevelsOf(const CGpuTexture& depth)
{
    GLint levels = 0;
    glGetTextureParameteriv(GetTextureGlName(depth.Id()), GL_TEXTURE_MAX_LEVEL, &levels);
    return levels > 0 ? static_cast<uint32_t>(levels) : 0;
}

constexpr uint32_t kLayer3dSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

enum : uint32_t
{
    kTransparencyBoth = 0,
    kTransparencyOpaque = 1,
    kTransparencyAlpha = 2,
    kDepthEqual = 3,
};

/// The draw list and the two lists of the gathering, shared by every 3D and 2D layer.
std::vector<CHandle> g_DrawList;
std::vector<CHandle> g_RefractiveList;
std::vector<CHandle> g_BlendedList;
/// The define list of the pass (fog defines join with fog volumes).
DefineList g_PassDefines;

const F32X2 kJitter[8] = {{-0.375f, -0.125f}, {-0.625f, -0.875f}, {-0.125f, -0.625f}, {-0.875f, -0.375f},
                          {-0.375f, -0.125f}, {-0.625f, -0.875f}, {-0.125f, -0.625f}, {-0.875f, -0.375f}};

const CNodeType* TxRenderType()
{
    static CHandle type;
    return FindCachedNodeType(type, u"Tx:Render");
}

CTxRender* AsRender(const CHandle& handle)
{
    return dynamic_cast<CTxRender*>(handle.Get());
}

/// The gathering keeps only live Tx:Render nodes: the sorts need no checked cast.
CTxRender* Gathered(const CHandle& handle)
{
    return static_cast<CTxRender*>(handle.As<CNode>());
}

void SortBackToFront(std::vector<CHandle>& list)
{
    std::sort(list.begin(), list.end(), [](const CHandle& a, const CHandle& b) {
        CTxRender* x = Gathered(a);
        CTxRender* y = Gathered(b);
        const int32_t lx = x->ZLayerGlobalProperty().Get(), ly = y->ZLayerGlobalProperty().Get();
        if (lx != ly)
            return lx < ly;
        return x->GetViewDepth() > y->GetViewDepth();
    });
}

/// Depth, Velocity, ScreenId and CascadeBuffer are drawn by the buffer view.
bool IsBufferTest(uint32_t test)
{
    return test == 10 || test == 11 || test == 12 || test == 17;
}

void AppendDefines(std::vector<const char16_t*>& all, const DefineList& list)
{
    all.insert(all.end(), list.begin(), list.end());
}
} // namespace

const char16_t* const g_LayerTransparencyOptions[4] = {u"Both", u"Opaque", u"Alpha", nullptr};
const char16_t* const g_LayerAOModeOptions[4] = {u"None", u"SSAO", u"HBAO", nullptr};
const char16_t* const g_LayerAOQualityOptions[5] = {u"Low", u"Medium", u"High", u"Ultra", nullptr};
const char16_t* const g_LayerSSROptions[5] = {u"None", u"Low", u"Medium", u"High", nullptr};
const char16_t* const g_LayerTestOptions[20] = {
    u"None",         u"Light",         u"LightSpecular", u"LightDiffuse",
    u"Light temp",   u"Color",         u"NormalScreen",  u"NormalWorld",
    u"TangentSpace", u"Gloss",         u"Depth",         u"Velocity",
    u"ScreenId",     u"Occlusion",     u"ContactShadow", u"ReflectionVolume",
    u"Cascade",      u"CascadeBuffer", u"Shadow",        nullptr};

const std::vector<CHandle>& GetLayerDrawList()
{
    return g_DrawList;
}

CLayer3d::CLayer3d(const char16_t* name)
    : CLayerScene(name), m_ZClear(u"ZClear", false, kLayer3dSavedFlags),
      m_ZSteal(u"ZSteal", u"", u"", kLayer3dSavedFlags, 0), m_Lighting(u"Lighting", true, kLayer3dSavedFlags),
      m_Fog(u"Fog", true, kLayer3dSavedFlags),
      m_Transparency(u"Transparency", 0, g_LayerTransparencyOptions, kLayer3dSavedFlags),
      m_AOMode(u"AOMode", 0, g_LayerAOModeOptions, kLayer3dSavedFlags),
      m_AOQuality(u"AOQuality", 1, g_LayerAOQualityOptions, kLayer3dSavedFlags),
      m_AO(u"AO", -FLT_MAX, FLT_MAX, F32X4{5.0f, 5000.0f, 5.0f, 0.15f}, kLayer3dSavedFlags),
      m_AOBlur(u"AOBlur", 0.0f, 1.0f, 1.0f, kLayer3dSavedFlags),
      m_AODownsampling(u"AODownsampling", 0u, 4294967295u, 0u, kLayer3dSavedFlags),
      m_SSCS(u"SSCS", false, kLayer3dSavedFlags),
      m_SSCSLight(u"SSCSLight", u"", u"Tx:Light:Cascade", kLayer3dSavedFlags, 0),
      m_SSCSDistance(u"SSCSDistance", 0.0f, FLT_MAX, 0.0f, kLayer3dSavedFlags),
      m_SSCSThickness(u"SSCSThickness", 0.0f, FLT_MAX, 0.0f, kLayer3dSavedFlags),
      m_SSCSFalloff(u"SSCSFalloff", 0.0f, FLT_MAX, F32X2{0, 0}, kLayer3dSavedFlags),
      m_SSCSDownsampling(u"SSCSDownsampling", 0u, 4294967295u, 0u, kLayer3dSavedFlags),
      m_SSR(u"SSR", 0, g_LayerSSROptions, kLayer3dSavedFlags), m_TAAJitter(u"TAAJitter", false, kLayer3dSavedFlags),
      m_Test(u"Test", 0, g_LayerTestOptions, kLayer3dSavedFlags)
{
    // The order node files save them in.
    AddProperties({&m_ZClear, &m_ZSteal, &m_Lighting, &m_Fog, &m_Transparency, &m_AOMode, &m_AOQuality, &m_AO,
                   &m_AOBlur, &m_AODownsampling, &m_SSCS, &m_SSCSLight, &m_SSCSDistance, &m_SSCSThickness,
                   &m_SSCSFalloff, &m_SSCSDownsampling, &m_SSR, &m_TAAJitter, &m_Test});
    m_Objects.reserve(1000);
}

CLayer3d::~CLayer3d()
{
    RemovePropertiesDownTo(&m_ZClear);
}

bool CLayer3d::IsLayer2d() const
{
    static CHandle type;
    const CNodeType* layer2d = FindCachedNodeType(type, u"Layer:2d");
    return layer2d != nullptr && GetNodeType() == layer2d;
}

void CLayer3d::AddOrRemoveObject(const CHandle& node, bool remove)
{
    CNode* target = node.As<CNode>();
    if (target == nullptr || TxRenderType() == nullptr || target->GetNodeType() != TxRenderType())
        return;
    if (remove)
        RemoveFirst(m_Objects, node);
    else
        AddUnique(m_Objects, node);
}

void CLayer3d::RefreshObjects()
{
    m_Objects.clear();
    CLayerScene::RefreshObjects();
}

bool CLayer3d::Render(const CHandle& viewHandle)
{
    CViewBase* view = dynamic_cast<CViewBase*>(viewHandle.Get());
    if (view == nullptr)
        return false;
    const bool is2d = IsLayer2d();
    m_Camera = is2d ? view->Camera2Property().GetTargetNode() : view->Camera3Property().GetTargetNode();
    if (!m_Camera.IsAlive())
        return false;
    m_Visible.clear();
    m_VisibleDebug.clear();
    m_VisibleDebugKnown = false;
    SelectDefines(viewHandle);

    CGpuTexture* color = view->GetDrawColorTarget();
    CGpuTexture* depth = view->GetDepthTarget();
    if (color == nullptr || depth == nullptr)
        return false;
    SetRenderTargetCount(1);
    SetColorTarget(0, color->Id(), 0, 0);
    SetDepthTarget(depth->Id(), 0, 0);
    SetColorMask(true, true, true, true);
    SetDepthWrite(true);
    if (m_ZClear.Get())
        ClearDepth();

    const bool occlusion = m_AOMode.GetIndex() != 0 && m_AO.Get().x > 0.0f;
    const bool contact = m_SSCS.Get() && m_SSCSLight.GetTargetNode().IsAlive();
    // The shading pass reads the target whenever either effect is asked for; one that does not
    // run this frame leaves its channel at "open, unshadowed" instead of whatever the target held.
    if (occlusion || contact || m_AOMode.GetIndex() != 0 || m_SSCS.Get())
    {
        if (CGpuTexture* aux = view->GetAuxTarget())
        {
            SetColorTarget(0, aux->Id(), 0, 0);
            SetColorMask(true, true, false, false);
            SetDepthWrite(false);
            ClearColor(1, 1, 1, 1);
            SetColorTarget(0, color->Id(), 0, 0);
            SetColorMask(true, true, true, true);
            SetDepthWrite(true);
        }
    }
    if (auto* steal = dynamic_cast<CViewBase*>(m_ZSteal.GetTargetNode().Get()))
        if (CGpuTexture* from = steal->GetSingleDepthTarget();
            from != nullptr && view->GetSingleDepthTarget() != nullptr)
            CopyTexture(view->GetSingleDepthTarget()->Id(), from->Id(), 0, 0, 0, 0, 0, 0, -1);

    g_DrawList.clear();
    m_FrameKnown = false;
    m_Gathered = false;
    m_LightsSelected = false;
    CTxRender::EndDrawRecords();
    if (GatherObjects())
    {
        SelectObjectLights(*view);
        if (!is2d)
        {
            RenderPrepass(g_DrawList, *view);
            if (view->MSAAProperty().Get())
            {
                view->ResolveMultisample();
                SetRenderTargetCount(1);
                SetColorTarget(0, color->Id(), 0, 0);
                SetDepthTarget(depth->Id(), 0, 0);
            }
            // The copy is taken from the single-sample depth, which the resolve above filled
            // when the view is multisampled: a 4-sample texture cannot be copied into it.
            if (CGpuTexture* copy = view->GetDepthCopyTarget();
                copy != nullptr && view->GetSingleDepthTarget() != nullptr)
                CopyTexture(copy->Id(), view->GetSingleDepthTarget()->Id(), 0, 0, 0, 0, 0, 0, -1);
            MarkOcclusionFrame();
            if (occlusion)
                RenderAmbientOcclusion(*view);
            if (contact)
                RenderContactShadows(*view);
            if (occlusion || contact)
            {
                SetRenderTargetCount(1);
                SetColorTarget(0, color->Id(), 0, 0);
                SetDepthTarget(depth->Id(), 0, 0);
                SetColorMask(true, true, true, true);
            }
        }
        RenderLighting(*view);
        CTxRender::EndDrawRecords();
    }
    if (!is2d && IsBufferTest(m_Test.GetIndex()))
        RenderBufferTest(*view);
    RenderDebug(*view);
    Touch();
    return true;
}

bool CLayer3d::GatherObjects()
{
    const bool is2d = IsLayer2d();
    g_RefractiveList.clear();
    g_BlendedList.clear();
    g_DrawList.reserve(m_Objects.size());
    const uint32_t transparency = m_Transparency.GetIndex();
    const bool lights = UsesLights();
    m_FrameEntries.clear();
    m_FrameDefinePool.clear();
    m_FrameOrder.clear();
    m_LightsSelected = false;
    m_VisibleDebug.clear();
    m_VisibleDebugKnown = true;
    const size_t objectCount = m_Objects.size();
    for (size_t i = 0; i < objectCount; ++i)
    {
        const CHandle& handle = m_Objects[i];
        // The handles' blocks lie far apart: asked for a few objects early.
        if (i + 8 < objectCount)
            __builtin_prefetch(m_Objects[i + 8].Block());
        // The list holds only Tx:Render nodes (AddOrRemoveObject checks the type).
        CTxRender* object = Gathered(handle);
        if (object == nullptr || object->IsDisabledGlobally())
            continue;
        if (!object->UpdateView(m_Camera))
            continue;
        m_Visible.push_back(handle);
        if (object->DebugProperty().Get())
            m_VisibleDebug.push_back(handle);
        CNode* mesh = object->MeshProperty().GetTargetNode().As<CNode>();
        CRender* material = object->GetMaterial();
        if (mesh == nullptr || mesh->IsDisabledGlobally() || material == nullptr)
            continue;
        const bool opaque = object->DownscaleProperty().Get() == 0 && material->IsOpaque();
        std::vector<CHandle>& blended = material->IsRefractive() ? g_RefractiveList : g_BlendedList;
        if (transparency == kTransparencyBoth)
        {
            if (is2d || opaque)
                g_DrawList.push_back(handle);
            else
                blended.push_back(handle);
        }
        else if (transparency == kTransparencyOpaque)
        {
            if (opaque)
                g_DrawList.push_back(handle);
        }
        else if (!opaque)
        {
            if (is2d)
                g_DrawList.push_back(handle);
            else
                blended.push_back(handle);
        }
        // The object's lines are at hand now; the prepass would meet them again only after every
        // other object's.
        if (!is2d && opaque && transparency != kTransparencyAlpha)
        {
            SFrameEntry& entry = RecordFrameEntry(object, material);
            entry.lod = object->InstancerLODProperty().GetStored();
            entry.zLayer = object->ZLayerGlobalProperty().Get();
            // What the light selection after the gathering does first to each object of the list
            // (SelectObjectLights then passes over these unless their material is lit).
            object->PassDefines().clear();
            if (lights)
                object->ObjectLights().shadow = false;
        }
    }
    if (is2d)
    {
        SortBackToFront(g_DrawList);
        m_TransparencyStart = -1;
        return !g_DrawList.empty();
    }
    // Only opaque objects joined the list so far: those the prepass draws.
    m_GatheredOpaque = g_DrawList.size();
    m_Gathered = true;
    // The keys were read while the gathering had each object at hand, not in every comparison; the
    // sort compares and moves the same way as over the handles alone, so equal keys keep the same
    // order.
    struct SKeyed
    {
        uint32_t lod;
        int32_t zLayer;
        CHandle handle;
        uint32_t entry;
    };
    static std::vector<SKeyed> keyed;
    keyed.clear();
    keyed.reserve(g_DrawList.size());
    for (size_t i = 0; i < g_DrawList.size(); ++i)
    {
        const SFrameEntry& entry = m_FrameEntries[i];
        keyed.push_back({entry.lod, entry.zLayer, std::move(g_DrawList[i]), static_cast<uint32_t>(i)});
    }
    std::sort(keyed.begin(), keyed.end(), [](const SKeyed& a, const SKeyed& b) {
        if (a.lod != b.lod)
            return a.lod > b.lod;
        return a.zLayer > b.zLayer;
    });
    m_FrameOrder.resize(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i)
    {
        g_DrawList[i] = std::move(keyed[i].handle);
        m_FrameOrder[i] = keyed[i].entry;
    }
    keyed.clear();
    SortBackToFront(g_RefractiveList);
    SortBackToFront(g_BlendedList);
    if (g_RefractiveList.empty() && g_BlendedList.empty())
        m_TransparencyStart = -1;
    else
    {
        m_TransparencyStart = static_cast<int32_t>(g_DrawList.size());
        g_DrawList.insert(g_DrawList.end(), g_RefractiveList.begin(), g_RefractiveList.end());
    }
    g_DrawList.insert(g_DrawList.end(), g_BlendedList.begin(), g_BlendedList.end());
    m_FrameOrder.resize(g_DrawList.size(), kNoFrameEntry);
    return !g_DrawList.empty();
}

CLayer3d::SFrameEntry& CLayer3d::RecordFrameEntry(CTxRender* object, CRender* material)
{
    SFrameEntry& entry = m_FrameEntries.emplace_back();
    entry.object = object;
    entry.material = material;
    entry.flags = 0;
    entry.shading = object->GetShadingRecord();
    const DefineList& collected = object->CollectDefines();
    entry.definesFirst = static_cast<uint32_t>(m_FrameDefinePool.size());
    entry.definesCount = static_cast<uint32_t>(collected.size());
    m_FrameDefinePool.insert(m_FrameDefinePool.end(), collected.begin(), collected.end());
    entry.drawable = object->RecordDraw(entry.draw);
    return entry;
}

bool CLayer3d::RenderLighting(CViewBase& view)
{
    if (g_DrawList.empty())
        return false;
    const bool is2d = IsLayer2d();
    SetSampleShading(view.TextureAAProperty().Get());
    const int32_t width = static_cast<int32_t>(view.GetRenderWidth());
    const int32_t height = static_cast<int32_t>(view.GetRenderHeight());
    CGpuTexture* color = view.GetDrawColorTarget();
    CGpuTexture* depth = view.GetDepthTarget();
    auto bindTargets = [&]() {
        SetViewport(0, 0, width, height);
        SetRenderTargetCount(1);
        SetColorTarget(0, color->Id(), 0, 0);
        SetDepthTarget(depth->Id(), 0, 0);
    };
    bindTargets();
    g_PassDefines.clear();
    const bool fog = PrepareFogVolumes(view, m_Camera, m_Fog.Get(), g_PassDefines);
    if (!is2d)
    {
        // The light arrays and shadow maps that exist (units 25 to 32), then the scene copies and
        // the occlusion; a unit whose texture is missing keeps its last binding.
        BindViewLightTextures(view);
        if (CGpuTexture* depthCopy = view.GetDepthCopyTarget())
            BindTexture(23, depthCopy->Id());
        if (CGpuTexture* colorCopy = view.GetColorCopyTarget())
            BindTexture(22, colorCopy->Id());
        if (m_AOMode.GetIndex() != 0 || m_SSCS.Get())
            if (CGpuTexture* aux = view.GetAuxTarget())
                BindTexture(24, aux->Id());
    }
    bindTargets();
    SetColorMask(true, true, true, true);

    const bool gammaOne = view.GammaProperty().Get() == 1.0f;
    CTxCamera* camera = dynamic_cast<CTxCamera*>(m_Camera.Get());
    std::vector<const char16_t*> defines;
    const uint32_t white = GetWhiteTexture();
    // What the prepass of this frame learnt of the same list; a pass run alone finds it out.
    const bool frameKnown = m_FrameKnown && !is2d && m_FrameOrder.size() == g_DrawList.size();
    static const DefineList kNoDefines;
    m_FrameKnown = false;
    for (size_t k = 0; k < g_DrawList.size(); ++k)
    {
        if (!is2d && static_cast<int32_t>(k) == m_TransparencyStart)
        {
            // The opaque scene for the objects that sample it: the depth copy's chain of farthest
            // depths, the depth target's chain of nearest ones (downscaled objects test against
            // its levels), and the colour (resolved when multisampled).
            if (CGpuTexture* copy = view.GetDepthCopyTarget(); copy != nullptr && DepthLevelsOf(*copy) > 0)
                DownsampleTexturePass(*copy, kDownsampleMax, DepthLevelsOf(*copy), 0);
            if (CGpuTexture* single = view.GetSingleDepthTarget(); single != nullptr && DepthLevelsOf(*single) > 0)
                DownsampleTexturePass(*single, kDownsampleMinMax, DepthLevelsOf(*single), 0);
            if (CGpuTexture* colorCopy = view.GetColorCopyTarget())
            {
                if (view.MSAAProperty().Get())
                {
                    view.ResolveMultisample();
                    CopyTexture(colorCopy->Id(), view.GetColorTarget()->Id(), 0, 0, 0, 0, 0, 0, -1);
                }
                else
                    CopyTexture(colorCopy->Id(), view.GetColorTarget()->Id(), 0, 0, 0, 0, 0, 0, -1);
                GenerateMipmaps(colorCopy->Id(), -1, 0);
            }
            bindTargets();
        }
        // The prepass drew only exact Tx:Render nodes, so its flags stand for the type check, and
        // it read the object, its shading record and its live material for this entry.
        const uint32_t at = frameKnown ? m_FrameOrder[k] : kNoFrameEntry;
        const SFrameEntry* entry = at != kNoFrameEntry && m_FrameEntries[at].flags != 0 ? &m_FrameEntries[at] : nullptr;
        // An entry names its object by address: one gone since the prepass is passed over, as
        // the handle's own read would. The blocks lie far apart, and are asked for early.
        if (frameKnown && k + 8 < g_DrawList.size())
            __builtin_prefetch(g_DrawList[k + 8].Block());
        if (entry != nullptr && !g_DrawList[k].IsAlive())
            continue;
        const uint8_t known = entry != nullptr ? entry->flags : 0;
        CTxRender* object = entry != nullptr ? entry->object : AsRender(g_DrawList[k]);
        if (object == nullptr || (known == 0 && object->GetNodeType() != TxRenderType()))
            continue;
        const CTxRender::SShadingRecord& shading = entry != nullptr ? entry->shading : object->GetShadingRecord();
        if (shading.hole)
            continue;
        CRender* material = entry != nullptr ? entry->material : object->GetMaterial();
        if (material == nullptr)
            continue;
        // A lit object's array lights add their defines to the list below.
        const bool lit = UsesLights() && material->GetLighting() != 0;
        const DefineList& objectDefines =
            entry == nullptr || lit || (known & kFramePassDefines) != 0 ? object->PassDefines() : kNoDefines;
        if (lit)
            PrepareObjectLightData(view, *object);
        if (shading.normalLinked)
            BindTexture(1, shading.normalTexture);
        BindTexture(3, shading.occlusionLive ? shading.occlusionTexture : white);
        material->ApplyRenderState();
        const bool prepassDrawn =
            frameKnown ? (known & kFramePrepassDrawn) != 0 : IsPrepassObject(g_DrawList[k]);
        if (!is2d && material->BlendProperty().GetIndex() == 0 && prepassDrawn)
        {
            SetDepthFunc(kDepthEqual);
            SetDepthWrite(false);
        }
        else
        {
            SetDepthFunc(material->ZTestProperty().GetIndex());
            SetDepthWrite(material->ZWriteProperty().Get());
        }
        // A downscaled object is drawn into level n of the scratch target, tested against level n
        // of the depth target, and composited afterwards. A level the targets lack draws it at
        // full size.
        uint32_t n = is2d ? 0 : shading.downscale;
        CGpuTexture* scratch = nullptr;
        CGpuTexture* single = view.GetSingleDepthTarget();
        if (n > 0)
        {
            scratch = view.GetColorScratchTarget();
            if (scratch == nullptr || single == nullptr || n > GetTextureMaxLevel(scratch->Id()) ||
                n > DepthLevelsOf(*single))
                n = 0;
        }
        if (n > 0)
        {
            SetViewport(0, 0, width >> n, height >> n);
            SetRenderTargetCount(1);
            SetColorTarget(0, scratch->Id(), 0, static_cast<int32_t>(n));
            SetDepthTarget(single->Id(), 0, static_cast<int32_t>(n));
            SetColorMask(true, true, true, true);
            ClearColor(0, 0, 0, 0);
        }
        defines.clear();
        AppendDefines(defines, objectDefines);
        if (fog)
            defines.push_back(u"FOG");
        if (material->AcceptsSSR())
        {
            static const char16_t* const kQuality[4] = {nullptr, nullptr, u"SSR_QUALITY_MEDIUM", u"SSR_QUALITY_HIGH"};
            const uint32_t quality = m_SSR.GetIndex();
            if (quality != 0)
                defines.push_back(u"SSR");
            if (quality < 4 && kQuality[quality] != nullptr)
                defines.push_back(kQuality[quality]);
        }
        if ((known & kFrameDefinesKnown) != 0)
            defines.insert(defines.end(), m_FrameDefinePool.begin() + entry->definesFirst,
                           m_FrameDefinePool.begin() + entry->definesFirst + entry->definesCount);
        else
            AppendDefines(defines, object->CollectDefines());
        AppendDefines(defines, material->GetDefineList());
        AppendDefines(defines, g_PassDefines);
        AppendDefines(defines, m_Defines);
        AppendDefines(defines, view.GetDefines());
        // Neighbours in the draw list mostly share their variant: the last answer is kept.
        static std::vector<const char16_t*> lastDefines;
        static const char16_t* lastFile = nullptr;
        static uint32_t lastProgram = 0;
        static size_t lastCount = 0;
        const char16_t* file = material->GetShaderFile();
        // A reload of the shaders empties the cache: the count falls, and the id is asked again.
        if (lastProgram == 0 || file != lastFile || defines != lastDefines || lastCount != CountShaderPrograms())
        {
            lastProgram = GetShaderProgram(file, {&defines});
            lastFile = file;
            lastDefines = defines;
            lastCount = CountShaderPrograms();
        }
        const uint32_t program = lastProgram;
        if (program == 0)
            continue;
        if (GetCurrentProgram() != program)
            UseProgram(program);
        if (view.TAAProperty().Get())
        {
            const float seed = NextViewRandom();
            SetUniform("Seed", kUniformFloat, &seed, 1);
            if (m_TAAJitter.Get())
            {
                const F32X2& j = kJitter[view.GetJitterIndex() & 7];
                const F32X2 jitter{j.x / static_cast<float>(width), j.y / static_cast<float>(height)};
                SetUniform("Jitter", kUniformVec2, &jitter, 1);
            }
        }
        const F32X3 surface = gammaOne ? shading.color : shading.colorLinear;
        SetUniform("SurfaceColor", kUniformVec3, &surface, 1);
        SetUniform("SurfaceOpacity", kUniformFloat, &shading.opacity, 1);
        if (camera != nullptr)
        {
            const F32X2 range{camera->NearProperty().Get(), camera->FarProperty().Get()};
            SetUniform("ZRange", kUniformVec2, &range, 1);
            if (material->IsRefractive())
            {
                const float fov = camera->FovProperty().Get();
                SetUniform("Fov", kUniformFloat, &fov, 1);
            }
        }
        const int32_t lod = static_cast<int32_t>(n);
        SetUniform("Lod", kUniformInt, &lod, 1);
        const F32X2 pixel = view.GetPixelSize(n);
        SetUniform("PixelSize", kUniformVec2, &pixel, 1);
        const int32_t frame = static_cast<int32_t>(view.GetJitterIndex());
        SetUniform("TAAFrame", kUniformInt, &frame, 1);
        if (fog)
            UploadFogVolumes();
        material->SetUniforms(m_Camera);
        if (lit)
            UploadObjectLightData(view, *object);
        if ((known & kFrameDrawRecorded) != 0)
            object->DrawRecorded(entry->draw, m_Camera);
        else
            object->Draw(m_Camera);
        if (n > 0)
        {
            // Up the scratch chain one level at a time, then over the colour in use with
            // premultiplied alpha, each step guided by the depth.
            const float tolerance = object->DownscaleToleranceProperty().Get() * 0.01f;
            if (n > 1)
                UpsampleTexturePass(*scratch, 1, n, *scratch, single, 0, tolerance);
            UpsampleTexturePass(*color, 0, 1, *scratch, single, 5, tolerance);
            bindTargets();
        }
    }
    SetAlphaToCoverage(false);
    SetSampleShading(0.0f);
    return true;
}

CNode* CreateLayer3d(const char16_t* name)
{
    return new CLayer3d(name);
}

CNode* CreateLayer2d(const char16_t* name)
{
    auto* layer = new CLayer3d(name);
    for (CPropertyBool* property : {&layer->LightingProperty(), &layer->FogProperty()})
    {
        property->ClearFlags(PropertyFlagDirty);
        property->GetStored() = 0;
        property->NotifyChanged();
        property->ResetChangeStamp();
    }
    return layer;
}
