/*
 * Turns a material node's properties into what a draw needs: shader defines, uniforms with texture
 * bindings, and device state. AddDefines rebuilds the define list and SetUniforms sends the
 * values. Both use LiveTexture to decide whether a texture counts, so the chosen shader variant
 * and the bound textures agree. SetUniforms calls the virtual SetMaskUniforms first, which lets
 * the flat and map materials add their own values. Derived overrides call the base before adding
 * theirs, because the base clears the define list and binds the mask.
 */
#include "engine/render/scene/Material.h"

#include "engine/core/CastCache.h"
#include "engine/core/NodePath.h"
#include "engine/core/TypePasses.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/View.h"

#include <cfloat>
#include <cmath>

namespace
{
// For authored properties. ColorLinear gets only the copy flag because it is computed from Color
// and ColorHSV.
constexpr uint32_t kMaterialSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

// Two texture units and one pixel format index. The map material reuses both units for textures of
// its own, so a change here must be checked against its table.
enum : uint32_t
{
    kUnitMask = 8,
    kUnitColorTexture = 7,
    kFormatRGBA8 = 6,
};

// Tells whether the pointer cached in GetWhiteTexture may still be used; that pointer must not be
// touched once this handle is dead.
CHandle g_White;
} // namespace

// In these tables the position is the value: the code compares and passes on indices, so entries
// cannot be reordered freely. ZTest defaults to 4, LEqual. A null entry ends each table.
const char16_t* const g_MaterialZTestOptions[10] = {u"None",    u"Never",  u"Less",   u"Equal",  u"LEqual",
                                                    u"Greater", u"NEgual", u"GEqual", u"Always", nullptr};
// AddDefines tests 0 and 2 by number, and ApplyRenderState passes the index on as the cull mode.
const char16_t* const g_MaterialSideOptions[4] = {u"Back", u"Front", u"Both", nullptr};
// Index 0 must remain None, since IsOpaque takes it to mean that nothing is blended.
const char16_t* const g_MaterialBlendOptions[7] = {u"None",    u"Alpha", u"Multiplicative", u"Additive", u"Light",
                                                   u"Overlay", nullptr};
// Same order as the define names in AddDefines, which are picked by this index.
const char16_t* const g_MaterialMaskModeOptions[7] = {u"Mult", u"Add",     u"Substract", u"Min",
                                                      u"Max",  u"Overlay", nullptr};

uint32_t GetWhiteTexture()
{
    // Asked for at every draw: the node is found once and its cast kept while it lives. A tree
    // without it is searched again in the next frame of draws, not at each draw of this one.
    static CTexture2* white = nullptr;
    static uint64_t missedInFrame = 0;
    if (!g_White.IsAlive())
    {
        const uint64_t frame = CTxRender::GetOpenDrawRecordFrame();
        // After a miss in frame 7, later calls in frame 7 return 0 at once and frame 8 searches
        // again. Frame 0 never matches, so a call with no frame number always searches.
        if (frame != 0 && frame == missedInFrame)
            return 0;
        g_White = FindNodeFrom(CName(u"/System/Texture/White"), true, GetRootNode());
        white = dynamic_cast<CTexture2*>(g_White.Get());
        // A find resets the mark to 0, so if the node dies later in the same frame it can be
        // looked up again right away.
        missedInFrame = white == nullptr ? frame : 0;
    }
    return white != nullptr ? white->GetDeviceTexture() : 0;
}

// ---- CRender ----------------------------------------------------------------------------------

CRender::CRender(const char16_t* name)
    : CNode(name), m_ZWrite(u"ZWrite", true, kMaterialSavedFlags),
      m_ZTest(u"ZTest", 4, g_MaterialZTestOptions, kMaterialSavedFlags),
      m_Side(u"Side", 1, g_MaterialSideOptions, kMaterialSavedFlags),
      m_SidePreserveNormal(u"SidePreserveNormal", false, kMaterialSavedFlags),
      m_Blend(u"Blend", 0, g_MaterialBlendOptions, kMaterialSavedFlags), m_Wired(u"Wired", false, kMaterialSavedFlags),
      m_MaskFactor(u"MaskFactor", 0.0f, 1.0f, 1.0f, kMaterialSavedFlags),
      m_MaskLimit(u"MaskLimit", 0.0f, 1.0f, F32X2{0, 0}, kMaterialSavedFlags),
      m_AlphaToCoverage(u"AlphaToCoverage", false, kMaterialSavedFlags),
      m_Dither(u"Dither", 0.0f, 1.0f, 0.0f, kMaterialSavedFlags),
      m_Color(u"Color", 0.0f, 1.0f, F32X3{1, 1, 1}, kMaterialSavedFlags),
      m_ColorLinear(u"ColorLinear", 0.0f, 1.0f, F32X3{1, 1, 1}, PropertyFlagCopied),
      m_ColorBalance(u"ColorBalance", 0.0f, 1.0f, F32X3{0, 1, 1}, kMaterialSavedFlags),
      m_ColorHSV(u"ColorHSV", 0.0f, 1.0f, F32X3{0, 0, 1}, kMaterialSavedFlags),
      m_Emission(u"Emission", 0.0f, FLT_MAX, F32X2{0, 0}, kMaterialSavedFlags),
      m_MaskTexture(u"MaskTexture", u"", u"Texture2", kMaterialSavedFlags, 0),
      m_UvMask(u"UvMask", 0u, 3u, 0u, kMaterialSavedFlags),
      m_MaskTextureInvert(u"MaskTextureInvert", false, kMaterialSavedFlags),
      m_MaskTextureMode(u"MaskTextureMode", 0, g_MaterialMaskModeOptions, kMaterialSavedFlags),
      m_MaskDistanceField(u"MaskDistanceField", 0.0f, 1.0f, 0.0f, kMaterialSavedFlags)
{
    // ZWrite must stay first: the destructor removes properties down to it.
    AddProperties({&m_ZWrite,
                   &m_ZTest,
                   &m_Side,
                   &m_SidePreserveNormal,
                   &m_Blend,
                   &m_Wired,
                   &m_MaskFactor,
                   &m_MaskLimit,
                   &m_AlphaToCoverage,
                   &m_Dither,
                   &m_Color,
                   &m_ColorLinear,
                   &m_ColorBalance,
                   &m_ColorHSV,
                   &m_Emission,
                   &m_MaskTexture,
                   &m_UvMask,
                   &m_MaskTextureInvert,
                   &m_MaskTextureMode,
                   &m_MaskDistanceField});
}

CRender::~CRender()
{
    // Removes this class's properties before its members are destroyed. Derived materials have
    // already removed theirs, as their destructors run earlier.
    RemovePropertiesDownTo(&m_ZWrite);
}

void CRender::PullProperty(CProperty* property)
{
    if (property == &m_ColorLinear)
    {
        const F32X3 color = m_Color.Get();
        F32X3 rgb;
        HsvToRgb(rgb, m_ColorHSV.Get());
        // Colour and tint are linearised separately and multiplied. The default ColorHSV of (0, 0,
        // 1) is white, so the tint factor is 1 and a Color channel of 0.5 gives about 0.218.
        auto linear = [](float c, float t) { return std::pow(c, 2.2f) * std::pow(t, 2.2f); };
        m_ColorLinear.GetStored() = F32X3{linear(color.x, rgb.x), linear(color.y, rgb.y), linear(color.z, rgb.z)};
        m_ColorLinear.NotifyChanged();
        return;
    }
    CNode::PullProperty(property);
}

void CRender::OnPropertyChanged(CProperty* property)
{
    // Both inputs of ColorLinear are watched. A new input to the formula in PullProperty must be
    // added here, or the value would go stale.
    if (property == &m_Color || property == &m_ColorHSV)
        m_ColorLinear.SetDirty(true);
    CNode::OnPropertyChanged(property);
}

// Opaque means enabled, writing depth and not blended. Masks and dither do not count, so a
// material that discards pixels can still be opaque here.
bool CRender::IsOpaque()
{
    return !IsDisabledGlobally() && m_ZWrite.Get() && m_Blend.GetIndex() == 0;
}

CTexture2* CRender::LiveTexture(CPropertyReference& reference)
{
    // An empty link is the common case and is answered before the target is looked up.
    if (reference.GetLink().GetText().IsEmpty())
        return nullptr;
    // A link to another kind of node, a dead target and a disabled texture are treated alike: as
    // no texture.
    CTexture2* texture = dynamic_cast<CTexture2*>(reference.GetTargetNode().Get());
    return texture != nullptr && !texture->IsDisabledGlobally() ? texture : nullptr;
}

void CRender::AddDefines()
{
    // The list is rebuilt from nothing, so calling this again does not pile up defines. An
    // override must call it before adding its own.
    m_Defines.clear();
    if (m_ZWrite.Get())
        m_Defines.push_back(u"ZWRITE");
    // Preserving the normal drops both side defines. Front has none of its own, so it looks the
    // same to the shader as a preserved normal.
    if (!m_SidePreserveNormal.Get())
    {
        if (m_Side.GetIndex() == 0)
            m_Defines.push_back(u"SIDE_BACK");
        else if (m_Side.GetIndex() == 2)
            m_Defines.push_back(u"SIDE_BOTH");
    }
    // Only the lower limit decides. SetMaskUniforms tests the same value, so the uniform is sent
    // exactly when this define is present.
    if (m_MaskLimit.Get().x > 0.0f)
        m_Defines.push_back(u"MASK_LIMIT");
    if (IsOpaque())
        m_Defines.push_back(u"OPAQUE");
    if (m_Dither.Get() != 0.0f)
        m_Defines.push_back(u"DITHER");
    if (CTexture2* mask = LiveTexture(m_MaskTexture))
    {
        // Any format other than RGBA8 is treated as a single channel mask.
        m_Defines.push_back(mask->PixelFormatProperty().GetIndex() == kFormatRGBA8 ? u"MASK_TEXTURE_RGBA8"
                                                                                   : u"MASK_TEXTURE_R8");
        m_Defines.push_back(u"MASK_TEXTURE");
        if (m_MaskTextureInvert.Get())
            m_Defines.push_back(u"MASK_TEXTURE_INVERT");
        static const char16_t* const kModes[6] = {u"MASK_TEXTURE_MULT", u"MASK_TEXTURE_ADD", u"MASK_TEXTURE_SUB",
                                                  u"MASK_TEXTURE_MIN",  u"MASK_TEXTURE_MAX", u"MASK_TEXTURE_OVERLAY"};
        // The clamp keeps an index past the six names inside the table, where it picks the overlay
        // mode.
        m_Defines.push_back(kModes[std::min(m_MaskTextureMode.GetIndex(), 5u)]);
    }
    if (m_MaskDistanceField.Get() > 0.0f)
        m_Defines.push_back(u"MASK_DISTANCE_FIELD");
}

// Sends what the mask defines call for, under the same conditions as AddDefines. With no live
// mask, unit 8 keeps its earlier binding.
void CRender::SetMaskUniforms(const CHandle& /*context*/)
{
    const F32X2 limit = m_MaskLimit.Get();
    if (limit.x > 0.0f)
        SetUniform("MaskLimit", kUniformVec2, &limit, 1);
    if (CTexture2* mask = LiveTexture(m_MaskTexture))
    {
        BindTexture(kUnitMask, mask->GetDeviceTexture());
        const uint32_t uv = m_UvMask.Get();
        SetUniform("UvMask", kUniformUint, &uv, 1);
    }
}

void CRender::SetUniforms(const CHandle& camera)
{
    // A virtual call: for a flat or map material it runs the override, which binds the base's mask
    // before adding its own values.
    SetMaskUniforms(camera);
    // Every object of a pass asks with the same camera and view.
    static CCastCache<CTxCamera> cameras;
    static CCastCache<CViewBase> views;
    const CTxCamera* tx = cameras.Get(camera);
    CViewBase* view = tx != nullptr ? views.Get(tx->GetRenderView()) : nullptr;
    // A view with a gamma of exactly 1 gets the authored colour. Otherwise, and also when the
    // camera or its view cannot be found, the linear colour is used.
    const bool gammaOne = view != nullptr && view->GammaProperty().Get() == 1.0f;
    const F32X3 color = gammaOne ? m_Color.Get() : m_ColorLinear.Get();
    SetUniform("Color", kUniformVec3, &color, 1);
    const F32X2 emission = m_Emission.Get();
    SetUniform("Emission", kUniformVec2, &emission, 1);
}

// Sets these four states whatever their values, so nothing carries over from the previous
// material. ZWrite and ZTest are not applied here; depth state has to come from the caller.
void CRender::ApplyRenderState()
{
    SetBlendMode(m_Blend.GetIndex());
    SetCullMode(m_Side.GetIndex());
    SetWireframe(m_Wired.Get());
    SetAlphaToCoverage(m_AlphaToCoverage.Get());
}

// ---- Render:Flat --------------------------------------------------------------------------------

CRenderFlat::CRenderFlat(const char16_t* name)
    : CRender(name), m_Uv(u"Uv", 0u, 3u, 0u, kMaterialSavedFlags),
      m_ColorTexture(u"ColorTexture", u"", u"Texture2", kMaterialSavedFlags, 0)
{
    // Uv comes first because the destructor removes down to it, leaving the base's properties to
    // the base.
    AddProperties({&m_Uv, &m_ColorTexture});
    // Flat materials draw over what is there: no depth writes unless a file asks for them.
    m_ZWrite.GetStored() = 0;
    // The stored value was written directly, so the notice is sent by hand. The stamp is reset
    // after it, since the notice could set it again. With ZWrite off, a flat material is not
    // opaque by default.
    m_ZWrite.NotifyChanged();
    m_ZWrite.ResetChangeStamp();
}

CRenderFlat::~CRenderFlat()
{
    RemovePropertiesDownTo(&m_Uv);
}

void CRenderFlat::AddDefines()
{
    CRender::AddDefines();
    // A texture with one channel has no colour to give, so the shader is told to use it as alpha.
    if (CTexture2* texture = LiveTexture(m_ColorTexture))
        if (GetPixelFormatChannels(texture->PixelFormatProperty().GetIndex()) == 1)
            m_Defines.push_back(u"COLOR_TEXTURE_ALPHA");
}

void CRenderFlat::SetMaskUniforms(const CHandle& context)
{
    CRender::SetMaskUniforms(context);
    const uint32_t uv = m_Uv.Get();
    SetUniform("UvRender", kUniformUint, &uv, 1);
    // Unit 7 is always set: left alone it would show whatever texture the previous object bound.
    CTexture2* texture = LiveTexture(m_ColorTexture);
    // White also stands in for a live texture that has no device texture yet. White leaves a
    // multiplied colour unchanged.
    const uint32_t id =
        texture != nullptr && texture->GetDeviceTexture() != 0 ? texture->GetDeviceTexture() : GetWhiteTexture();
    BindTexture(kUnitColorTexture, id);
    const float field = m_MaskDistanceField.Get();
    // Sent under the same condition that adds MASK_DISTANCE_FIELD in the base's defines.
    if (field > 0.0f)
        SetUniform("DistanceField", kUniformFloat, &field, 1);
}

// ---- Render:QZNewMap ----------------------------------------------------------------------------

CRenderQZNewMap::CRenderQZNewMap(const char16_t* name)
    : CRender(name), m_Uv(u"Uv", 0u, 3u, 0u, kMaterialSavedFlags),
      m_Heightmap(u"Heightmap", u"", u"Texture2", kMaterialSavedFlags, 0),
      m_TexOcean(u"TexOcean", u"", u"Texture2", kMaterialSavedFlags, 0),
      m_TexLand(u"TexLand", u"", u"Texture2", kMaterialSavedFlags, 0),
      m_TmpAvgGeoDeviation(u"TmpAvgGeoDeviation", u"", u"Texture2", kMaterialSavedFlags, 0),
      m_SeaLevel(u"SeaLevel", -FLT_MAX, FLT_MAX, 0.0f, kMaterialSavedFlags),
      m_IceSheet(u"IceSheet", false, kMaterialSavedFlags),
      m_LatitudeRange(u"LatitudeRange", 0.0f, FLT_MAX, F32X2{0, 0}, kMaterialSavedFlags),
      m_AvgTempData(u"AvgTempData", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kMaterialSavedFlags),
      m_AvgTempDeviation(u"AvgTempDeviation", -FLT_MAX, FLT_MAX, 0.0f, kMaterialSavedFlags)
{
    // Uv first again, to match the destructor.
    AddProperties({&m_Uv, &m_Heightmap, &m_TexOcean, &m_TexLand, &m_TmpAvgGeoDeviation, &m_SeaLevel, &m_IceSheet,
                   &m_LatitudeRange, &m_AvgTempData, &m_AvgTempDeviation});
}

CRenderQZNewMap::~CRenderQZNewMap()
{
    RemovePropertiesDownTo(&m_Uv);
}

void CRenderQZNewMap::AddDefines()
{
    CRender::AddDefines();
    if (m_IceSheet.Get())
        m_Defines.push_back(u"ICE_SHEET");
    // A missing texture takes its define away, so the shader variant does not sample a unit that
    // this material leaves unbound.
    if (LiveTexture(m_Heightmap) != nullptr)
        m_Defines.push_back(u"QZ_HEIGHTMAP");
    if (LiveTexture(m_TexLand) != nullptr)
        m_Defines.push_back(u"QZ_LAND");
    if (LiveTexture(m_TexOcean) != nullptr)
        m_Defines.push_back(u"QZ_OCEAN");
    if (LiveTexture(m_TmpAvgGeoDeviation) != nullptr)
        m_Defines.push_back(u"QZ_TMP_AVG_GEO_DEVIATION");
}

void CRenderQZNewMap::SetMaskUniforms(const CHandle& context)
{
    // The base binds the mask to unit 8 here. This runs inside CRender::SetUniforms, ahead of the
    // map textures.
    CRender::SetMaskUniforms(context);
    const uint32_t uv = m_Uv.Get();
    SetUniform("UvRender", kUniformUint, &uv, 1);
    const float field = m_MaskDistanceField.Get();
    if (field > 0.0f)
        SetUniform("DistanceField", kUniformFloat, &field, 1);
}

void CRenderQZNewMap::SetUniforms(const CHandle& camera)
{
    // Must come before the texture loop below: it leads to the mask binding on unit 8, which would
    // otherwise replace the land texture.
    CRender::SetUniforms(camera);
    const float seaLevel = m_SeaLevel.Get();
    SetUniform("SeaLevel", kUniformFloat, &seaLevel, 1);
    const F32X2 latitude = m_LatitudeRange.Get();
    SetUniform("LatitudeRange", kUniformVec2, &latitude, 1);
    const F32X2 temperature = m_AvgTempData.Get();
    SetUniform("AvgTempData", kUniformVec2, &temperature, 1);
    const float deviation = m_AvgTempDeviation.Get();
    SetUniform("AvgTempDeviation", kUniformFloat, &deviation, 1);
    // The land texture goes after the mask texture of the base on the same unit, and wins.
    const std::pair<CPropertyReference*, uint32_t> units[4] = {
        {&m_Heightmap, 7}, {&m_TexLand, 8}, {&m_TexOcean, 9}, {&m_TmpAvgGeoDeviation, 10}};
    // A texture that is not live is skipped and its unit keeps what was bound before; its QZ
    // define is absent too. Unlike the flat material, there is no white fallback.
    for (const auto& [reference, unit] : units)
        if (CTexture2* texture = LiveTexture(*reference))
            BindTexture(unit, texture->GetDeviceTexture());
}

CNode* CreateRenderFlat(const char16_t* name)
{
    // The new node is not kept here, so it belongs to the caller.
    return new CRenderFlat(name);
}

CNode* CreateRenderQZNewMap(const char16_t* name)
{
    return new CRenderQZNewMap(name);
}

void AddMaterialDefinesStep(CNode* node)
{
    // A null node or one that is not a material is passed over, so the step can be run on any
    // node. The call is virtual and reaches the derived defines.
    if (CRender* material = dynamic_cast<CRender*>(node))
        material->AddDefines();
}
