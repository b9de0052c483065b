/*
 * Sorts a view's lights and fog by exact type and turns the lights into shader input.
 * CollectLights fills the type lists and writes six kinds as records into constant buffers shared
 * by all objects. For each object, SelectLightDefines picks records by index and starts the define
 * list, PrepareObjectLightData adds the other six kinds as plain arrays, and UploadObjectLightData
 * sends both. Those arrays live in scratch shared by all objects, so an object's upload must come
 * before the next object is prepared. The texture arrays behind the slot numbers are rebuilt when
 * their size properties change.
 */
#include "engine/render/view/LightGather.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/NodeType.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/TextureArray.h"
#include "engine/render/light/LightCascade.h"
#include "engine/render/light/LightKinds.h"
#include "engine/render/light/LightProbes.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/View.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

namespace
{
enum : uint32_t
{
    kFilterNone = 0,
    kFilterBilinear = 1,
    kFilterTrilinear = 2,
    kWrapRepeatMirror = 2,
    kWrapClampEdge = 3,
    kFormatSRGBA8 = 10,
    kFormatRGB16F = 20,
    kFormatRGBA16F = 21,
    kFormatRGB32F = 26,
    // Texture units are fixed per array; BindViewLightTextures puts one array on each, so no two
    // may share a number.
    kUnitCascade = 25,
    kUnitShadowMap = 26,
    kUnitReflection = 27,
    kUnitIrradiance = 28,
    kUnitLightColor = 29,
    kUnitLightColorCube = 30,
    kUnitMap = 31,
    kUnitMapDirectional = 32,
};

/// Int arrays go up whole with the device's int-vector type; its plain int type sends one value.
constexpr uint32_t kUniformInts = 10;

/// Per-object caps of the constant-buffer kinds.
constexpr uint32_t kKindCaps[6] = {8, 8, 1, 8, 32, 16};
/// Most lights of the array kinds one object takes (the define tables and the shaders' arrays).
constexpr uint32_t kArrayCaps[6] = {4, 4, 8, 8, 8, 8};

constexpr float kLightGatherDegrees = 0.017453294f;

/// The exact light and fog types, looked up once.
struct SGatherTypes
{
    CHandle handles[15];
    const CNodeType* types[15] = {};
};

// The order is a contract: entries 0 to 11 match the twelve lists in CollectLights and entries 12
// to 14 the three in CollectFogVolumes. Move an entry only together with its list.
const char16_t* const kGatherTypeNames[15] = {
    u"Tx:Light:Directional", u"Tx:Light:Cascade", u"Tx:Light:Irradiance", u"Tx:Light:Reflection",
    u"Tx:Light:Environment", u"Tx:Light:Area",    u"Tx:Light:Spot",       u"Tx:Light:Map",
    u"Tx:Light:MapDirectional", u"Tx:Light:Omni", u"Tx:Light:Fill",       u"Tx:Light:Point",
    u"Tx:Fog:Ambient",       u"Tx:Fog:Sphere",    u"Tx:Fog:Box"};

// The handles persist between calls, so a type name is not looked up afresh for each node. The
// index must stay below 15.
const CNodeType* GatherType(uint32_t i)
{
    static SGatherTypes cache;
    return FindCachedNodeType(cache.handles[i], kGatherTypeNames[i]);
}

// Answers null for a handle that is dead, for one that names something other than a light, and for
// a disabled light, so callers need a single test.
CTxLight* LiveLight(const CHandle& handle)
{
    auto* light = dynamic_cast<CTxLight*>(handle.Get());
    return light != nullptr && !light->IsDisabledGlobally() ? light : nullptr;
}

/// Word writer of one record.
struct SRecord
{
    uint8_t* base;
    // Positions are counted in 4-byte words, so word 35 lies at byte 140. Copying the bytes allows
    // floats and ints to be mixed in one raw block.
    void F(uint32_t word, float value) const { std::memcpy(base + 4 * word, &value, 4); }
    void I(uint32_t word, int32_t value) const { std::memcpy(base + 4 * word, &value, 4); }
    // Takes three words and leaves the fourth free; the writers use this to pack a scalar behind a
    // vector, such as emission in word 35 behind the colour in 32 to 34.
    void V3(uint32_t word, const F32X3& v) const
    {
        F(word, v.x);
        F(word + 1, v.y);
        F(word + 2, v.z);
    }
    void V2(uint32_t word, const F32X2& v) const
    {
        F(word, v.x);
        F(word + 1, v.y);
    }
    void M(uint32_t word, const F32X4X4& m) const { std::memcpy(base + 4 * word, m.m, 64); }
};

/// The light's image slot in the array: -1 without the array or a usable image.
int32_t ImageSlotWord(CTextureArray* array, CTxLight& light)
{
    if (array == nullptr)
        return -1;
    // Static scratch saves an allocation per light, which makes this function unfit for use from
    // several threads.
    static std::vector<CHandle> one;
    static std::vector<int32_t> slots;
    one.clear();
    light.AddToList(one);
    if (one.empty())
        return -1;
    // Only the first image of the light counts, as the record has a single word for it.
    return array->AssignSlots(one, slots) > 0 && !slots.empty() ? slots[0] : -1;
}

// Row 2 of the model-view is the light's z axis in view space, elements 8 to 10; the directional
// and cascade records store it as their direction.
F32X3 NormalizedRow(const F32X4X4& m, uint32_t row)
{
    F32X3 v{m.m[4 * row], m.m[4 * row + 1], m.m[4 * row + 2]};
    NormalizeVector3(v);
    return v;
}

// Without a map transform the identity goes up, so the shader's matrix is defined either way.
F32X4X4 MapTxMatrix(CTxLight& light)
{
    if (auto* tx = dynamic_cast<CTx*>(light.MapTxProperty().GetTargetNode().Get()))
        return tx->TxGlobalProperty().Get();
    return IdentityMatrix4x4();
}

// Sort key for CollectLights: the box volume with the global scale applied. A size of (2, 1, 1)
// under a scale of (2, 2, 1) gives 8. A handle that is no longer a live transform counts as 0 and
// sorts first.
float Volume(const CHandle& handle)
{
    auto* tx = dynamic_cast<CTx*>(handle.Get());
    if (tx == nullptr)
        return 0.0f;
    const F32X3 size = tx->AABBSizeProperty().Get();
    const F32X3 scale = tx->ScaleGlobalProperty().Get();
    return size.x * scale.x * size.y * scale.y * size.z * scale.z;
}

// The word numbers are the layout of the shader's block, so a change here needs the same change
// there and in kLightRecordBytes. Image and shadow slots go in as ints, with -1 for none.
void WriteDirectional(const SRecord& r, CTxLight& light, CViewBase& view, CTextureArray* shadows)
{
    r.M(0, light.cameraToShadow);
    r.M(16, MapTxMatrix(light));
    r.V3(32, light.ColorLinearProperty().Get());
    r.F(35, light.EmissionProperty().Get());
    r.V2(36, light.LightComponentProperty().Get());
    r.F(38, light.OvershootProperty().Get() ? 1.0f : 0.0f);
    auto* directional = dynamic_cast<CTxLightDirectional*>(&light);
    r.F(39, directional != nullptr ? directional->RadiusProperty().Get() * 0.01f : 0.0f);
    r.V3(40, NormalizedRow(light.GetModelView(), 2));
    r.F(43, light.ShadowBlurProperty().Get());
    r.F(44, light.FalloffProperty().Get().x);
    // Looks up the slot the light already holds in the shadow array; a light with shadows switched
    // off gets -1 even if it holds one.
    r.I(45, light.ShadowProperty().Get() ? FindHeldShadowSlot(shadows, light.GetHandle()) : -1);
    r.I(46, ImageSlotWord(view.GetLightColorArray(), light));
}

void WriteCascade(const SRecord& r, CTxLight& light, CViewBase& view, CTextureArray* cascades)
{
    auto* cascade = dynamic_cast<CTxLightCascade*>(&light);
    auto* camera = dynamic_cast<CTx*>(view.Camera3Property().GetTargetNode().Get());
    const uint32_t count = GetCascadeCount();
    // Cascade j has its matrix at word 16 * j and its sphere at 96 + 4 * j: for j = 2 that is 32
    // for the matrix, 104 to 106 for the centre and 107 for the radius. Levels past the cascade
    // count are not written; UploadObjectLightData sends that count along.
    for (uint32_t j = 0; j < 4; ++j)
    {
        if (cascade == nullptr || j >= count)
            continue;
        const CTxLightCascade::SCascade& c = cascade->GetCascade(j);
        r.M(16 * j, c.viewToShadow);
        F32X3 centre = c.sphereCentre;
        // Moves the sphere centre from world space into the camera's space. Without a camera
        // transform it stays in world space.
        if (camera != nullptr)
            TransformPoint3(centre, c.sphereCentre, camera->TxGlobalInverseProperty().Get());
        r.V3(96 + 4 * j, centre);
        r.F(99 + 4 * j, c.sphereRadius);
    }
    r.M(64, light.cameraToShadow);
    r.M(80, MapTxMatrix(light));
    r.V3(112, light.ColorLinearProperty().Get());
    r.F(115, light.EmissionProperty().Get());
    r.V2(116, light.LightComponentProperty().Get());
    r.F(118, light.OvershootProperty().Get() ? 1.0f : 0.0f);
    r.F(119, cascade != nullptr ? cascade->RadiusProperty().Get() * 0.01f : 0.0f);
    r.V3(120, NormalizedRow(light.GetModelView(), 2));
    r.F(123, light.ShadowBlurProperty().Get());
    r.F(124, light.FalloffProperty().Get().x);
    // The length of the light's depth range, not its far distance.
    r.F(125, light.FarProperty().Get() - light.NearProperty().Get());
    r.F(126, 0.0f);
    // The first layer of the light's group in the cascade array: the shader reads cascade j from
    // that layer + j.
    r.I(127, light.ShadowProperty().Get() ? FindHeldCascadeLayer(cascades, light.GetHandle(), count) : -1);
    r.I(128, ImageSlotWord(view.GetLightColorArray(), light));
}

void WriteFill(const SRecord& r, CTxLight& light)
{
    r.M(0, light.viewToLight);
    r.V3(16, light.ColorLinearProperty().Get());
    r.F(19, light.EmissionProperty().Get());
    const F32X2 falloff = light.FalloffProperty().Get();
    const F32X3 scale = light.ScaleGlobalProperty().Get();
    // The falloff distance is scaled per axis: 0.5 under a scale of (2, 1, 4) becomes (1, 0.5, 2).
    r.V3(20, F32X3{falloff.x * scale.x, falloff.x * scale.y, falloff.x * scale.z});
    // The floor of 0.01 means the shader never gets a zero or negative value here.
    r.F(23, std::max(falloff.y, 0.01f));
    auto* fill = dynamic_cast<CTxLightFill*>(&light);
    r.I(24, fill != nullptr ? static_cast<int32_t>(fill->FalloffShapeProperty().GetIndex()) : 0);
}

void WriteOmni(const SRecord& r, CTxLight& light, CViewBase& view)
{
    F32X4X4 viewToLocal = IdentityMatrix4x4();
    // The inverted model-view takes view-space points into the light's own space.
    InvertMatrix4(viewToLocal, light.GetModelView());
    r.M(0, viewToLocal);
    r.V3(16, light.ColorLinearProperty().Get());
    r.F(19, light.EmissionProperty().Get());
    r.V2(20, light.LightComponentProperty().Get());
    r.F(22, light.FarProperty().Get());
    r.F(23, light.FalloffProperty().Get().x);
    const F32X4X4& mv = light.GetModelView();
    // Elements 12 to 14 hold the translation, which is the light's position in view space.
    r.V3(24, F32X3{mv.m[12], mv.m[13], mv.m[14]});
    auto* omni = dynamic_cast<CTxLightOmni*>(&light);
    r.F(27, omni != nullptr ? omni->RadiusProperty().Get() : 0.0f);
    r.F(28, light.TerminatorProperty().GetStored());
    // Omni images live in the cube array, unlike those of the directional, cascade and spot
    // lights.
    r.I(29, ImageSlotWord(view.GetLightColorCubeArray(), light));
}

void WriteSpot(const SRecord& r, CTxLight& light, CViewBase& view, CTextureArray* shadows)
{
    auto* spot = dynamic_cast<CTxLightSpot*>(&light);
    r.M(0, light.cameraToShadow);
    r.V3(16, light.ColorLinearProperty().Get());
    r.F(19, light.EmissionProperty().Get());
    r.V2(20, light.LightComponentProperty().Get());
    r.F(22, light.FarProperty().Get());
    r.F(23, light.FalloffProperty().Get().x);
    r.V3(24, spot != nullptr ? spot->cameraDirection : F32X3{0, 0, 1});
    r.F(27, light.ShadowBlurProperty().Get());
    const F32X4X4& mv = light.GetModelView();
    r.V3(28, F32X3{mv.m[12], mv.m[13], mv.m[14]});
    r.F(31, spot != nullptr ? spot->RadiusProperty().Get() : 0.0f);
    // The cone property is the full angle in degrees, while the record holds the cosine of half of
    // it: 60 degrees gives cos 30, about 0.866.
    r.F(32, spot != nullptr ? std::cos(spot->ConeProperty().Get().x * kLightGatherDegrees * 0.5f) : 0.0f);
    r.F(33, spot != nullptr ? spot->ConeFalloffProperty().Get() : 0.0f);
    r.F(34, spot != nullptr && spot->SpecularOvershotProperty().Get() ? 1.0f : 0.0f);
    r.F(35, 0.0f);
    r.I(36, shadows != nullptr && !shadows->Slots().empty() && light.ShadowProperty().Get()
                ? FindHeldShadowSlot(shadows, light.GetHandle())
                : -1);
    r.I(37, ImageSlotWord(view.GetLightColorArray(), light));
}

void WriteEnvironment(const SRecord& r, CTxLight& light, CViewBase& view)
{
    r.M(0, light.viewToLight);
    r.V3(16, light.ColorLinearProperty().Get());
    r.F(19, light.EmissionProperty().Get());
    r.V2(20, light.LightComponentProperty().Get());
    int32_t slot = -1;
    // The environment map takes its slot from the same array as the reflection lights, so both
    // kinds draw on one set of slots. Without that array or a map the slot stays -1.
    if (CTextureArray* reflections = view.GetReflectionArray())
        if (CNode* map = light.MapProperty().GetTargetNode().As<CNode>())
            slot = reflections->AssignSlot(map->GetHandle(), -1);
    r.I(22, slot);
}

/// "STEM n" formatted once per number.
const char16_t* CountDefine(const char16_t* stem, uint32_t count)
{
    // The texts are never removed, and an unordered_map does not move its elements when it grows,
    // so the returned pointer stays valid for the rest of the run. Count 3 with stem LIGHT_POINT
    // gives "LIGHT_POINT 3".
    static std::unordered_map<std::u16string, std::u16string> texts;
    std::u16string key = stem;
    key += u' ';
    for (char c : std::to_string(count))
        key += static_cast<char16_t>(c);
    auto [entry, inserted] = texts.try_emplace(key, key);
    return entry->second.c_str();
}

// Scratch of the per-object collection, reused for every object.
std::vector<int32_t> g_Indices;
std::vector<CHandle> g_Accepted;
std::vector<CHandle> g_Packed;
// The arrays of six are indexed by light array kind, and within a kind entry k of each per-light
// array belongs to the k-th accepted light. A kind without lights is left as the previous object
// filled it, so read it only when the object's count for that kind is above 0.
std::vector<CHandle> g_ArrayLights[6];
std::vector<CHandle> g_ArrayImages[6];
std::vector<F32X4> g_Vec4A[6];
std::vector<F32X4> g_Vec4B[6];
std::vector<F32X4X4> g_Matrices[6];
// Holds one layer per light, but three in a row per light for the directional maps.
std::vector<int32_t> g_Layers[6];
// Holds the light component, except for area lights, where it holds half the width and height and
// the component moves to g_AreaComponents.
std::vector<F32X2> g_Vec2[6];
std::vector<F32X3> g_PointPositions;
std::vector<F32X2> g_AreaComponents;
std::vector<int32_t> g_FalloffShapes[6];
std::vector<F32X3> g_TestColors;
bool g_ReflectionVolumeTest = false;
std::vector<int32_t> g_ParallaxModes;
std::vector<F32X4X4> g_LightToParallax;
std::vector<F32X4X4> g_ParallaxToLight;

/// Puts each irradiance light's coefficients, sampled at the object's place, into its layer of
/// the view's irradiance array; answers how many went up. A light without coefficients, or whose
/// grid cannot be sampled, keeps layer -1.
uint32_t UploadIrradiance(CViewBase& view, CTxRender& object, const std::vector<CHandle>& lights,
                          std::vector<int32_t>& layers)
{
    CTextureArray* array = view.GetIrradianceArray();
    if (array == nullptr)
        return 0;
    const F32X4X4& global = object.TxGlobalProperty().Get();
    const F32X3 position{global.m[12], global.m[13], global.m[14]};
    // A 9 x 9 image whose first row the 9 x 1 layer takes.
    static std::vector<F32X3> pixels(81);
    // The array belongs to the view, but the values written are those at this one object's place.
    // They must therefore be used before another object is prepared and samples the same lights
    // elsewhere.
    uint32_t uploaded = 0;
    for (size_t k = 0; k < lights.size() && k < layers.size(); ++k)
    {
        auto* light = dynamic_cast<CTxLightIrradiance*>(lights[k].Get());
        if (light == nullptr || light->IrradianceCoeffProperty().Get().empty())
            continue;
        const int32_t layer = array->FindSlot(lights[k]);
        // PackShaderData fills the light's sampledCoefficients for this position, so it has to run
        // before the copy below.
        if (layer < 0 || !light->PackShaderData(position))
            continue;
        std::copy(std::begin(light->sampledCoefficients), std::end(light->sampledCoefficients), pixels.begin());
        if (array->UploadMips(static_cast<uint32_t>(layer), reinterpret_cast<const uint8_t*>(pixels.data()),
                              pixels.size() * sizeof(F32X3), 9, kFormatRGB32F, 0) < 0)
            continue;
        // Reached only after a successful upload; a failed one leaves the light's layer at -1.
        array->HoldSlot(layer, lights[k], NextChangeStamp());
        layers[k] = layer;
        ++uploaded;
    }
    return uploaded;
}

// Picks the view's list for a kind sent as plain arrays. A number without a case falls through to
// the area lights, so a new kind needs its own case.
const std::vector<CHandle>& ArrayKindList(CViewBase& view, uint32_t kind)
{
    switch (kind)
    {
    case kLightArrayMap:
        return view.MapLights;
    case kLightArrayMapDirectional:
        return view.MapDirectionalLights;
    case kLightArrayPoint:
        return view.PointLights;
    case kLightArrayIrradiance:
        return view.IrradianceLights;
    case kLightArrayReflection:
        return view.ReflectionLights;
    default:
        return view.AreaLights;
    }
}

// The counterpart for the kinds written as constant-buffer records; here the fill lights take the
// default.
const std::vector<CHandle>& BufferKindList(CViewBase& view, uint32_t kind)
{
    switch (kind)
    {
    case kLightKindDirectional:
        return view.DirectionalLights;
    case kLightKindCascade:
        return view.CascadeLights;
    case kLightKindEnvironment:
        return view.EnvironmentLights;
    case kLightKindSpot:
        return view.SpotLights;
    case kLightKindOmni:
        return view.OmniLights;
    default:
        return view.FillLights;
    }
}

// The caller has built the new array before this runs, so both exist until the reset.
void ReplaceArray(std::unique_ptr<CTextureArray>& array, std::unique_ptr<CTextureArray> made)
{
    array.reset();
    array = std::move(made);
}
} // namespace

// ---- Gathering ----------------------------------------------------------------------------------

bool CViewBase::CollectFogVolumes(const CHandle& camera)
{
    AmbientFogs.clear();
    SphereFogs.clear();
    BoxFogs.clear();
    std::vector<CHandle>* lists[3] = {&AmbientFogs, &SphereFogs, &BoxFogs};
    for (const CHandle& handle : FogNodes)
    {
        auto* tx = dynamic_cast<CTx*>(handle.Get());
        // UpdateView is called for each live, enabled node, and a node it turns down for this
        // camera stays out of the lists.
        if (tx == nullptr || tx->IsDisabledGlobally() || !tx->UpdateView(camera))
            continue;
        for (uint32_t i = 0; i < 3; ++i)
            if (tx->GetNodeType() == GatherType(12 + i))
                lists[i]->push_back(handle);
    }
    return !AmbientFogs.empty() || !SphereFogs.empty() || !BoxFogs.empty();
}

// Runs in two phases: first every light is updated for the camera and sorted into its list, then
// the records are written from the finished lists. A record's number is the light's position in
// its list, and the per-object code relies on that.
bool CViewBase::CollectLights(const CHandle& camera)
{
    // Updating a light can render its shadow map and change device state, so the loop is bracketed
    // by a save and a restore.
    SaveRenderState();
    // Must keep the order of kGatherTypeNames, as the index found below selects both the type and
    // the list.
    std::vector<CHandle>* lists[12] = {&DirectionalLights, &CascadeLights, &IrradianceLights, &ReflectionLights,
                                       &EnvironmentLights, &AreaLights,    &SpotLights,       &MapLights,
                                       &MapDirectionalLights, &OmniLights, &FillLights,       &PointLights};
    for (std::vector<CHandle>* list : lists)
        list->clear();
    // A copy: a shadow render may change the render queue.
    const std::vector<CHandle> nodes = LightNodes;
    for (const CHandle& handle : nodes)
    {
        CTxLight* light = LiveLight(handle);
        if (light == nullptr || !light->ReadyProperty().Get())
            continue;
        const CNodeType* type = light->GetNodeType();
        uint32_t kind = 0;
        while (kind < 12 && GatherType(kind) != type)
            ++kind;
        // A light of none of the twelve exact types is dropped before UpdateView, so it costs no
        // update.
        if (kind == 12 || !light->UpdateView(camera))
            continue;
        lists[kind]->push_back(handle);
    }
    // Smallest volume first. SelectLightsForObject takes lights in list order and stops at the
    // cap, so when more than 8 reach an object the tighter volumes win over the large ones around
    // them.
    for (std::vector<CHandle>* list : {&ReflectionLights, &IrradianceLights})
        std::sort(list->begin(), list->end(),
                  [](const CHandle& a, const CHandle& b) { return Volume(a) < Volume(b); });
    RestoreRenderState();

    CSystemRender* render = GetRenderSystem();
    CTextureArray* shadows = render != nullptr ? render->GetShadowMapArray() : nullptr;
    for (uint32_t kind = 0; kind < 6; ++kind)
    {
        const std::vector<CHandle>& list = BufferKindList(*this, kind);
        // An empty kind leaves its buffer as it was; SelectLightDefines clears the indices of such
        // a kind, so no object points at old records.
        if (list.empty())
            continue;
        const int32_t buffer = kLightConstantBuffer[kind];
        const uint32_t size = kLightRecordBytes[kind];
        // The whole block the shaders declare, so the bound range is never shorter than it.
        uint8_t* records = BeginConstantBuffer(buffer, uint64_t{size} * kLightRecordCapacity[kind]);
        if (records == nullptr)
            continue;
        // Lights past the capacity get no record. SelectLightDefines applies the same limit and
        // drops indices at or above it.
        const size_t count = std::min<size_t>(list.size(), kLightRecordCapacity[kind]);
        for (size_t i = 0; i < count; ++i)
        {
            CTxLight* light = dynamic_cast<CTxLight*>(list[i].Get());
            // A light that died since the first phase leaves its record unwritten, and the later
            // ones do not move up, so list positions and record numbers still agree.
            if (light == nullptr)
                continue;
            const SRecord r{records + i * size};
            switch (kind)
            {
            case kLightKindDirectional:
                WriteDirectional(r, *light, *this, shadows);
                break;
            case kLightKindCascade:
                WriteCascade(r, *light, *this, render != nullptr ? render->GetShadowCascadeArray() : nullptr);
                break;
            case kLightKindEnvironment:
                WriteEnvironment(r, *light, *this);
                break;
            case kLightKindSpot:
                WriteSpot(r, *light, *this, shadows);
                break;
            case kLightKindOmni:
                WriteOmni(r, *light, *this);
                break;
            default:
                WriteFill(r, *light);
                break;
            }
        }
        FlushConstantBuffer(buffer);
    }
    return true;
}

// Answers true when the property is one of the texture size properties handled here, even if
// nothing had to be rebuilt, and false for any other, so the caller can tell whether it was dealt
// with.
bool CViewBase::OnLightTexturePropertyChanged(CProperty* property)
{
    if (property == &m_LIrradianceTexture)
    {
        // The value is the number of layers, each 9 x 1 texels. An unchanged count keeps the array
        // together with its contents.
        const uint32_t n = m_LIrradianceTexture.Get();
        if (n == 0)
            m_IrradianceArray.reset();
        else if (m_IrradianceArray == nullptr || m_IrradianceArray->Slots().size() != n)
            ReplaceArray(m_IrradianceArray,
                         CreateTextureArray(9, 1, n, kFormatRGB32F, kFilterNone, kWrapClampEdge));
        return true;
    }
    struct SRow
    {
        CPropertyU32X2* property;
        std::unique_ptr<CTextureArray>* array;
        bool cube;
        uint32_t format;
        uint32_t filter;
        // Read only for the plain arrays; the cube arrays are created without a wrap mode.
        uint32_t wrap;
    };
    const SRow rows[4] = {
        {&m_LReflectionTexture, &m_ReflectionArray, true, kFormatRGBA16F, kFilterTrilinear, kWrapClampEdge},
        {&m_LMapTexture, &m_MapArray, false, kFormatRGB16F, kFilterTrilinear, kWrapClampEdge},
        {&m_LColorTexture, &m_LightColorArray, false, kFormatSRGBA8, kFilterTrilinear, kWrapRepeatMirror},
        {&m_LColorCube, &m_LightColorCubeArray, true, kFormatSRGBA8, kFilterTrilinear, kWrapClampEdge},
    };
    for (const SRow& row : rows)
    {
        if (property != row.property)
            continue;
        // x is the number of slots and y the edge length in texels: (4, 256) asks for four images
        // of 256 x 256. A zero in either drops the array, and an unchanged pair keeps it with the
        // slots it has handed out.
        const U32X2 value = row.property->Get();
        std::unique_ptr<CTextureArray>& array = *row.array;
        if (value.x == 0 || value.y == 0)
            array.reset();
        else if (array == nullptr || array->Width() != value.y || array->Slots().size() != value.x)
            ReplaceArray(array, row.cube ? CreateTextureCubeArray(value.y, value.y, value.x, row.format, row.filter)
                                         : CreateTextureArray(value.y, value.y, value.x, row.format, row.filter,
                                                              row.wrap));
        return true;
    }
    if (property == &m_LMapDirTexture)
    {
        const U32X2 value = m_LMapDirTexture.Get();
        // Unlike the arrays above, this one is dropped and made anew on every change, even to the
        // same size, and the old one is gone before the new one is requested.
        m_MapDirArray.reset();
        // A size of 0 would ask the device for an empty array.
        if (value.x != 0 && value.y != 0)
            m_MapDirArray = CreateTextureArray(value.y, value.y, value.x, kFormatRGB16F, kFilterBilinear,
                                               kWrapClampEdge);
        return true;
    }
    return false;
}

// ---- Per object ---------------------------------------------------------------------------------

uint32_t SelectLightsForObject(const std::vector<CHandle>& lights, CTxRender& object, uint32_t maximum,
                               std::vector<int32_t>& indices, std::vector<CHandle>& accepted,
                               std::vector<CHandle>& packed)
{
    // The outputs are replaced, not added to. indices and accepted stay in step; packed holds the
    // images of the accepted lights and can differ in length.
    indices.clear();
    accepted.clear();
    packed.clear();
    const CHandle& node = object.GetHandle();
    for (size_t i = 0; i < lights.size(); ++i)
    {
        // A maximum of 0 means no limit. Otherwise the first lights in list order win, without any
        // ranking by strength or distance.
        if (maximum != 0 && accepted.size() >= maximum)
            break;
        CTxLight* light = LiveLight(lights[i]);
        // Written as a negated comparison so that an emission that is not a number is turned down
        // along with zero and negative ones.
        if (light == nullptr || !light->ReadyProperty().Get() || !(light->EmissionProperty().Get() > 0.0f) ||
            !light->AffectsNode(node))
            continue;
        // The position in the full list, not in the selection: with three lights of which the
        // second is dark, the indices are 0 and 2. For the buffer kinds this is the record number.
        indices.push_back(static_cast<int32_t>(i));
        accepted.push_back(lights[i]);
        light->AddToList(packed);
    }
    return static_cast<uint32_t>(accepted.size());
}

// Starts an object's define list and chooses its lights of the six buffer kinds. It has to run
// after CollectLights, whose lists and record numbers it uses, and before PrepareObjectLightData,
// which appends to the defines cleared here.
void SelectLightDefines(CViewBase& view, const std::vector<CHandle>& drawList)
{
    CSystemRender* render = GetRenderSystem();
    CTextureArray* shadows = render != nullptr ? render->GetShadowMapArray() : nullptr;
    const bool cascadeShadows = render != nullptr && render->GetShadowCascadeArray() != nullptr;
    for (const CHandle& handle : drawList)
    {
        auto* object = dynamic_cast<CTxRender*>(handle.Get());
        if (object == nullptr)
            continue;
        CRender* material = object->GetMaterial();
        DefineList& defines = object->PassDefines();
        SObjectLights& lights = object->ObjectLights();
        defines.clear();
        lights.shadow = false;
        // An object without a material, or with an unlit one, keeps the empty define list.
        if (material == nullptr || material->GetLighting() == 0)
            continue;
        // The y part of the shadow property says whether the object receives shadows; it gates the
        // shadow defines below.
        const bool receives = object->ShadowProperty().Get().y;
        for (uint32_t kind = 0; kind < 6; ++kind)
        {
            std::vector<int32_t>& indices = lights.indices[kind];
            const std::vector<CHandle>& list = BufferKindList(view, kind);
            if (list.empty())
            {
                // Old entries would still be uploaded for a kind the view no longer has.
                indices.clear();
                continue;
            }
            SelectLightsForObject(list, *object, kKindCaps[kind], indices, g_Accepted, g_Packed);
            // Lights past the records the blocks hold are not reachable.
            for (size_t i = indices.size(); i-- > 0;)
                if (static_cast<uint32_t>(indices[i]) >= kLightRecordCapacity[kind])
                {
                    // The loop runs backwards so that an erase does not shift entries still to be
                    // checked. Both lists lose the same entry, because the shadow slots are looked
                    // up from g_Accepted afterwards.
                    indices.erase(indices.begin() + static_cast<std::ptrdiff_t>(i));
                    g_Accepted.erase(g_Accepted.begin() + static_cast<std::ptrdiff_t>(i));
                }
            if (indices.empty())
                continue;
            // Needs both the array and at least one image among the selected lights. A light
            // without an image can still be among them, and its record then carries slot -1.
            const bool colorTextures = view.GetLightColorArray() != nullptr && !g_Packed.empty();
            switch (kind)
            {
            case kLightKindDirectional:
            case kLightKindSpot:
            {
                const bool spot = kind == kLightKindSpot;
                defines.push_back(spot ? u"LIGHT_SPOT" : u"LIGHT_DIRECTIONAL");
                if (colorTextures)
                    defines.push_back(spot ? u"LIGHT_SPOT_TEXTURE" : u"LIGHT_DIRECTIONAL_TEXTURE");
                // The tests run left to right, so shadow slots are looked up only for an object
                // that receives shadows while the array exists.
                if (shadows != nullptr && receives && MapShadowSlots(shadows, g_Accepted) > 0)
                {
                    defines.push_back(spot ? u"LIGHT_SPOT_SHADOW" : u"LIGHT_DIRECTIONAL_SHADOW");
                    lights.shadow = true;
                }
                break;
            }
            case kLightKindCascade:
                // Without the cascade array the object gets no cascade define at all, not merely
                // an unshadowed variant.
                if (!cascadeShadows)
                    break;
                defines.push_back(u"LIGHT_CASCADE");
                if (receives)
                {
                    defines.push_back(u"LIGHT_CASCADE_SHADOW");
                    lights.shadow = true;
                    if (colorTextures)
                        defines.push_back(u"LIGHT_CASCADE_TEXTURE");
                }
                break;
            case kLightKindEnvironment:
                defines.push_back(u"LIGHT_ENVIRONMENT");
                // The environment map sits in the reflection array, hence the reflection define
                // here.
                if (view.GetReflectionArray() != nullptr && !g_Packed.empty())
                    defines.push_back(u"LIGHT_REFLECTION_TEXTURE");
                break;
            case kLightKindOmni:
                defines.push_back(u"LIGHT_OMNI");
                if (view.GetLightColorCubeArray() != nullptr && !g_Packed.empty())
                    defines.push_back(u"LIGHT_OMNI_TEXTURE");
                break;
            default:
                defines.push_back(u"LIGHT_FILL");
                break;
            }
        }
        // The general shadow define is added once, after the loop, however many kinds cast a
        // shadow on the object.
        if (lights.shadow)
            defines.push_back(u"LIGHT_SHADOW");
    }
}

// Chooses an object's lights of the six array kinds, gives their images layers and packs their
// values into the shared scratch. It adds to the define list, so it must run after
// SelectLightDefines and before the object's program is chosen.
void PrepareObjectLightData(CViewBase& view, CTxRender& object)
{
    SObjectLights& lights = object.ObjectLights();
    DefineList& defines = object.PassDefines();
    auto* camera = dynamic_cast<CTx*>(view.Camera3Property().GetTargetNode().Get());
    static const char16_t* const kStems[6] = {u"LIGHT_MAP",        u"LIGHT_MAP_DIRECTIONAL", u"LIGHT_POINT",
                                              u"LIGHT_IRRADIANCE", u"LIGHT_REFLECTION",      u"LIGHT_AREA"};
    for (uint32_t kind = 0; kind < 6; ++kind)
    {
        std::vector<CHandle>& accepted = g_ArrayLights[kind];
        std::vector<CHandle>& images = g_ArrayImages[kind];
        uint32_t n = SelectLightsForObject(ArrayKindList(view, kind), object, kArrayCaps[kind], g_Indices, accepted,
                                           images);
        // Stored even when 0, as this count alone keeps UploadObjectLightData away from scratch
        // left by an earlier object.
        lights.counts[kind] = n;
        if (n == 0)
            continue;
        // The count is part of the define, so objects with two and with three point lights ask for
        // different shader variants.
        defines.push_back(CountDefine(kStems[kind], n));
        std::vector<int32_t>& layers = g_Layers[kind];
        const uint32_t perLight = kind == kLightArrayMapDirectional ? 3 : 1;
        // Each entry starts at -1 for no image. A directional map light k owns entries 3k to 3k +
        // 2, so two lights take six.
        layers.assign(size_t{n} * perLight, -1);
        // Point lights have no images, and irradiance lights get their layers from
        // UploadIrradiance, so both leave this null.
        CTextureArray* array = kind == kLightArrayMap              ? view.GetMapArray()
                               : kind == kLightArrayMapDirectional ? view.GetMapDirectionalArray()
                               : kind == kLightArrayReflection     ? view.GetReflectionArray()
                               : kind == kLightArrayArea           ? view.GetLightColorArray()
                                                                   : nullptr;
        if (array != nullptr && !images.empty())
        {
            static std::vector<int32_t> found;
            const uint32_t placed = array->AssignSlots(images, found);
            // Slots are copied by position, and the second bound drops any beyond the entries
            // reserved for the lights.
            for (size_t i = 0; i < found.size() && i < layers.size(); ++i)
                layers[i] = found[i];
            if (placed > 0 && kind == kLightArrayReflection)
                defines.push_back(u"LIGHT_REFLECTION_TEXTURE");
            if (placed > 0 && kind == kLightArrayArea)
                defines.push_back(u"LIGHT_AREA_TEXTURE");
        }
        if (kind == kLightArrayIrradiance && UploadIrradiance(view, object, accepted, layers) > 0)
            defines.push_back(u"LIGHT_IRRADIANCE_TEXTURE");
        g_FalloffShapes[kind].assign(n, 0);
        if (kind == kLightArrayReflection)
        {
            g_ParallaxModes.assign(n, 0);
            g_LightToParallax.resize(n);
            g_ParallaxToLight.resize(n);
        }
        // Resizing may leave values of an earlier object in place; the loop below overwrites them
        // for each light up to n.
        g_Vec4A[kind].resize(n);
        g_Vec4B[kind].resize(n);
        g_Matrices[kind].resize(n);
        g_Vec2[kind].resize(n);
        if (kind == kLightArrayPoint)
            g_PointPositions.resize(n);
        if (kind == kLightArrayArea)
            g_AreaComponents.resize(n);
        for (uint32_t k = 0; k < n; ++k)
        {
            // The cast needs no check, because SelectLightsForObject found each of these handles
            // to be a live light earlier in this same call.
            auto* light = static_cast<CTxLight*>(accepted[k].Get());
            const F32X3 color = light->ColorLinearProperty().Get();
            const float emission = light->EmissionProperty().Get();
            g_Vec4A[kind][k] = F32X4{color.x, color.y, color.z, emission};
            const F32X2 component = light->LightComponentProperty().Get();
            g_Vec2[kind][k] = component;
            g_Matrices[kind][k] = light->viewToLight;
            const F32X2 falloff = light->FalloffProperty().Get();
            if (kind == kLightArrayPoint)
            {
                const F32X4X4& global = light->TxGlobalProperty().Get();
                F32X3 p{global.m[12], global.m[13], global.m[14]};
                // Moves the light's world position into the camera's space; without a camera the
                // world position goes up as it is.
                if (camera != nullptr)
                    TransformPoint3(p, F32X3{global.m[12], global.m[13], global.m[14]},
                                    camera->TxGlobalInverseProperty().Get());
                g_PointPositions[k] = p;
                g_Vec4B[kind][k] = F32X4{component.x, component.y, light->FarProperty().Get(), falloff.x};
            }
            else if (kind == kLightArrayIrradiance || kind == kLightArrayReflection)
            {
                const F32X3 s = light->ScaleGlobalProperty().Get();
                // The same scaling and the same floor of 0.01 as in WriteFill, with the floored
                // value in w.
                g_Vec4B[kind][k] =
                    F32X4{falloff.x * s.x, falloff.x * s.y, falloff.x * s.z, std::max(falloff.y, 0.01f)};
                if (auto* irradiance = dynamic_cast<CTxLightIrradiance*>(light))
                    g_FalloffShapes[kind][k] = static_cast<int32_t>(irradiance->FalloffShapeProperty().GetIndex());
                if (auto* reflection = dynamic_cast<CTxLightReflection*>(light))
                {
                    g_FalloffShapes[kind][k] = static_cast<int32_t>(reflection->FalloffShapeProperty().GetIndex());
                    // The mode and both matrices are stored for each reflection light, but the
                    // matrices are sent only if some mode is above 1.
                    g_ParallaxModes[k] = reflection->parallaxMode;
                    g_LightToParallax[k] = reflection->lightToVolume;
                    g_ParallaxToLight[k] = reflection->volumeToLight;
                }
            }
            else if (kind == kLightArrayArea)
            {
                const F32X4X4& global = light->TxGlobalProperty().Get();
                const float* m = global.m;
                // Rows 0 and 1 of the global matrix carry the light's width and height axes with
                // their scale, so half their lengths are its half extents: a first row of (0, 0,
                // 4) gives 2. This replaces the component stored above, which goes to
                // g_AreaComponents instead.
                g_Vec2[kind][k] = F32X2{0.5f * std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]),
                                        0.5f * std::sqrt(m[4] * m[4] + m[5] * m[5] + m[6] * m[6])};
                g_AreaComponents[k] = component;
            }
        }
    }
}

// Sends the object's indices and the packed scratch as uniforms. SetUniform names no program, so
// the object's program must already be in use, and PrepareObjectLightData must have run last for
// this same object.
void UploadObjectLightData(CViewBase& /*view*/, CTxRender& object)
{
    SObjectLights& lights = object.ObjectLights();
    struct SBlock
    {
        uint32_t kind;
        const char* block;
        const char* count;
        const char* index;
    };
    static const SBlock kBlocks[6] = {
        {kLightKindDirectional, "LightDirectional", "LightDirectionalCount", "vLightDirectionalIndex"},
        {kLightKindCascade, "LightCascade", "LightCascadeCount", "vLightCascadeIndex"},
        {kLightKindEnvironment, "LightEnvironment", "LightEnvironmentCount", "LightEnvironmentIndex"},
        {kLightKindSpot, "LightSpot", "LightSpotCount", "vLightSpotIndex"},
        {kLightKindOmni, "LightOmni", "LightOmniCount", "vLightOmniIndex"},
        {kLightKindFill, "LightFill", "LightFillCount", "vLightFillIndex"},
    };
    auto uploadBlock = [&](const SBlock& b) {
        const std::vector<int32_t>& indices = lights.indices[b.kind];
        // Without indices SelectLightDefines gave the object no define for this kind, so there is
        // nothing to bind or set.
        if (indices.empty())
            return;
        // The buffer holds the records of all the view's lights; the object reaches its own
        // through the index list sent below.
        BindConstantBuffer(b.block, kLightConstantBuffer[b.kind], 0, 0);
        const int32_t count = static_cast<int32_t>(indices.size());
        SetUniform(b.count, kUniformInt, &count, 1);
        SetUniform(b.index, kUniformInts, indices.data(), static_cast<uint32_t>(count));
        if (b.kind == kLightKindCascade)
        {
            const int32_t levels = static_cast<int32_t>(GetCascadeCount());
            SetUniform("LightCascadeLevelCount", kUniformInt, &levels, 1);
        }
    };
    for (uint32_t i : {0u, 1u, 2u, 3u})
        uploadBlock(kBlocks[i]);
    if (const uint32_t n = lights.counts[kLightArrayPoint]; n > 0)
    {
        SetUniform("vLightPointPosition", kUniformVec3, g_PointPositions.data(), n);
        SetUniform("vLightPointColorEmission", kUniformVec4, g_Vec4A[kLightArrayPoint].data(), n);
        SetUniform("vLightPointComponent", kUniformVec4, g_Vec4B[kLightArrayPoint].data(), n);
    }
    uploadBlock(kBlocks[4]);
    uploadBlock(kBlocks[5]);
    if (const uint32_t n = lights.counts[kLightArrayMap]; n > 0)
    {
        SetUniform("vLightMapColorEmission", kUniformVec4, g_Vec4A[kLightArrayMap].data(), n);
        SetUniform("vLightMapTextureLayer", kUniformInts, g_Layers[kLightArrayMap].data(), n);
    }
    if (const uint32_t n = lights.counts[kLightArrayMapDirectional]; n > 0)
    {
        SetUniform("vLightMapDirectionalColorEmission", kUniformVec4, g_Vec4A[kLightArrayMapDirectional].data(), n);
        // Three layers per light, hence three times the count.
        SetUniform("vLightMapDirectionalTextureLayer", kUniformInts, g_Layers[kLightArrayMapDirectional].data(), 3 * n);
        SetUniform("vLightMapDirectionalComponent", kUniformVec2, g_Vec2[kLightArrayMapDirectional].data(), n);
    }
    if (const uint32_t n = lights.counts[kLightArrayIrradiance]; n > 0)
    {
        SetUniform("vLightIrradianceTxCameraToLight", kUniformMat4, g_Matrices[kLightArrayIrradiance].data(), n);
        SetUniform("vLightIrradianceColorEmission", kUniformVec4, g_Vec4A[kLightArrayIrradiance].data(), n);
        SetUniform("vLightIrradianceFalloff", kUniformVec4, g_Vec4B[kLightArrayIrradiance].data(), n);
        SetUniform("vLightIrradianceFalloffShape", kUniformInts, g_FalloffShapes[kLightArrayIrradiance].data(), n);
        SetUniform("vLightIrradianceTextureLayer", kUniformInts, g_Layers[kLightArrayIrradiance].data(), n);
    }
    if (const uint32_t n = lights.counts[kLightArrayReflection]; n > 0)
    {
        SetUniform("vLightReflectionColorEmission", kUniformVec4, g_Vec4A[kLightArrayReflection].data(), n);
        SetUniform("vLightReflectionTxCameraToLight", kUniformMat4, g_Matrices[kLightArrayReflection].data(), n);
        SetUniform("vLightReflectionFalloff", kUniformVec4, g_Vec4B[kLightArrayReflection].data(), n);
        SetUniform("vLightReflectionFalloffShape", kUniformInts, g_FalloffShapes[kLightArrayReflection].data(), n);
        SetUniform("vLightReflectionParallaxShape", kUniformInts, g_ParallaxModes.data(), n);
        // A mode above 1 on any light sends the matrices of all of them, so that the array
        // positions still match; otherwise two matrix arrays are saved.
        if (std::any_of(g_ParallaxModes.begin(), g_ParallaxModes.begin() + n, [](int32_t mode) { return mode > 1; }))
        {
            SetUniform("vLightReflectionTxLightToParallax", kUniformMat4, g_LightToParallax.data(), n);
            SetUniform("vLightReflectionTxParallaxToLight", kUniformMat4, g_ParallaxToLight.data(), n);
        }
        SetUniform("vLightReflectionTextureLayer", kUniformInts, g_Layers[kLightArrayReflection].data(), n);
        if (g_ReflectionVolumeTest)
        {
            static const F32X3 kPalette[9] = {{1, 0, 0},    {0, 1, 0},      {0, 0, 1},      {1, 1, 0},   {1, 0, 1},
                                              {0, 1, 1},    {0.5f, 0.5f, 0}, {0.5f, 0, 0.5f}, {0, 0.5f, 0.5f}};
            g_TestColors.resize(n);
            for (uint32_t k = 0; k < n; ++k)
            {
                // For k = 8q + r the sum is 9q + r, so the index is r: lights 3 and 11 share
                // colour 3.
                const F32X3& c = kPalette[(k + k / 8) % 9];
                // Raises the colour to the power 2.2 to make it linear, so 0.5 becomes about 0.22.
                g_TestColors[k] = F32X3{std::pow(c.x, 2.2f), std::pow(c.y, 2.2f), std::pow(c.z, 2.2f)};
            }
            SetUniform("vLightReflectionTestColor", kUniformVec3, g_TestColors.data(), n);
        }
    }
    if (const uint32_t n = lights.counts[kLightArrayArea]; n > 0)
    {
        SetUniform("vLightAreaTxCameraToLight", kUniformMat4, g_Matrices[kLightArrayArea].data(), n);
        SetUniform("vLightAreaColorEmission", kUniformVec4, g_Vec4A[kLightArrayArea].data(), n);
        SetUniform("vLightAreaSize", kUniformVec2, g_Vec2[kLightArrayArea].data(), n);
        SetUniform("vLightAreaComponent", kUniformVec2, g_AreaComponents.data(), n);
        SetUniform("vLightAreaTextureLayer", kUniformInts, g_Layers[kLightArrayArea].data(), n);
    }
}

// The switch is shared by all views and objects and takes effect from the next upload that has
// reflection lights.
void SetReflectionVolumeTest(bool on)
{
    g_ReflectionVolumeTest = on;
}

// Binds the arrays that the slot and layer numbers refer to. The two shadow arrays come from the
// render system and are the same for all views, while the other six belong to this view.
void BindViewLightTextures(CViewBase& view)
{
    CSystemRender* render = GetRenderSystem();
    CTextureArray* cascades = render != nullptr ? render->GetShadowCascadeArray() : nullptr;
    CTextureArray* shadows = render != nullptr ? render->GetShadowMapArray() : nullptr;
    const std::pair<uint32_t, CTextureArray*> units[8] = {{kUnitMap, view.GetMapArray()},
                                                          {kUnitMapDirectional, view.GetMapDirectionalArray()},
                                                          {kUnitIrradiance, view.GetIrradianceArray()},
                                                          {kUnitReflection, view.GetReflectionArray()},
                                                          {kUnitCascade, cascades},
                                                          {kUnitShadowMap, shadows},
                                                          {kUnitLightColorCube, view.GetLightColorCubeArray()},
                                                          {kUnitLightColor, view.GetLightColorArray()}};
    // A missing array leaves its unit as it was.
    for (const auto& [unit, array] : units)
        if (array != nullptr)
            BindTexture(unit, array->Id());
}
