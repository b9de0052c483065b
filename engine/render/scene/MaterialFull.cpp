/*
 * Implements a full lit surface material whose settings become shader defines, uniforms and
 * texture bindings. The define pass comes first: AddDefines turns property values and live links
 * into the define list, and gathers the stacked layer materials into two parallel index lists and
 * a mask texture array. SetUniforms later sends the values for those same features and reads the
 * lists as the define pass left them. The two must therefore agree on when a feature is on, and a
 * layer change reaches the draw only after AddDefines has run again.
 */
#include "engine/render/scene/MaterialFull.h"

#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Image.h"
#include "engine/render/MaterialRecords.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Texture2.h"
#include "engine/render/TextureArray.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/MaterialRender.h"

#include <cfloat>
#include <cmath>
#include <string>
#include <unordered_map>

namespace
{
constexpr uint32_t kMaterialFullSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kTouchMask = 128;
// The position of "Inherit" in g_MaterialLightingOptions; the two must move together.
constexpr uint32_t kLightingInherit = 6;

enum : uint32_t
{
    kUsageColor = 1,
    kUsageNormal = 2,
    kUsageCavity = 4,
    kUsageSpecular = 6,
    kFilterBilinear = 1,
    kWrapRepeatMirror = 2,
    kUnitColorTexture = 7,
    kUnitNormalGloss = 9,
    kUnitSpecular = 10,
    kUnitCavity = 11,
    kUnitHeight = 12,
    kUnitMaskArray = 14,
};

/// The target of a set link when it is live (not Disabled), else null.
CNode* LiveTarget(CPropertyReference& reference)
{
    // The text is tested before the target is resolved, so an unset link counts as having no
    // target.
    if (reference.GetLink().GetText().IsEmpty())
        return nullptr;
    CNode* node = reference.GetTargetNode().As<CNode>();
    return node != nullptr && !node->IsDisabledGlobally() ? node : nullptr;
}

// Serves the entries of list properties, where each link is looked at on its own. An entry whose
// target is not a node gives null, so callers can skip it and still keep its position.
CNode* LiveTarget(const CPropertyLink& link)
{
    CNode* node = link.GetTargetNode().As<CNode>();
    return node != nullptr && !node->IsDisabledGlobally() ? node : nullptr;
}

const char16_t* MaterialCountDefine(uint32_t count)
{
    // Keeps each text for the life of the program, because callers hold only the pointer. Entries
    // are never erased, and an unordered_map does not move its elements when it grows, so earlier
    // pointers stay valid. A count of 3 gives "MATERIAL_COUNT 3". The map has no lock and relies
    // on main thread use.
    static std::unordered_map<uint32_t, std::u16string> texts;
    auto [entry, inserted] = texts.try_emplace(count);
    if (inserted)
    {
        entry->second = u"MATERIAL_COUNT ";
        for (char c : std::to_string(count))
            entry->second += static_cast<char16_t>(c);
    }
    return entry->second.c_str();
}

void TagUsage(CPropertyReference& reference, uint32_t usage)
{
    // Uses the target even when it is disabled, unlike LiveTarget. The usage is stored on the
    // texture itself, so a texture linked from two properties keeps the usage tagged last.
    if (auto* texture = dynamic_cast<CTexture2*>(reference.GetTargetNode().Get()))
        texture->UsageProperty().SetIndex(usage);
}
} // namespace

// The order is part of the logic: 0 is unlit, 1 has no specular, and 2 to 5 are the specular
// models that AddDefines maps to a distribution by subtracting 2. The null ends the list.
const char16_t* const g_MaterialLightingOptions[8] = {u"None", u"Diffuse",        u"Blinn-Phong", u"Beckman",
                                                      u"GGX",  u"GGX_Trowbridge", u"Inherit",     nullptr};

// The defaults leave the optional effects off: Refraction, Fresnel, Glint, Height, the masks and
// the first component of Scattering and Detail are all 0. Lighting starts at Inherit.
CRenderFull::CRenderFull(const char16_t* name)
    : CRender(name), m_Refraction(u"Refraction", 0.0f, 1.0f, 0.0f, kMaterialFullSavedFlags),
      m_RefractionAbsortion(u"RefractionAbsortion", 0.0f, FLT_MAX, F32X3{7, 30, 70}, kMaterialFullSavedFlags),
      m_Lighting(u"Lighting", kLightingInherit, g_MaterialLightingOptions, kMaterialFullSavedFlags),
      m_Uv(u"Uv", 0u, 3u, 0u, kMaterialFullSavedFlags),
      m_Fresnel(u"Fresnel", 0.0f, 1.0f, 0.0f, kMaterialFullSavedFlags),
      m_Opacity(u"Opacity", 0.0f, 1.0f, F32X2{1, 1}, kMaterialFullSavedFlags),
      m_ColorOpacityTexture(u"ColorOpacityTexture", u"", u"Texture2", kMaterialFullSavedFlags, 0),
      m_Glint(u"Glint", 0.0f, 1.0f, 0.0f, kMaterialFullSavedFlags),
      m_Gloss(u"Gloss", 0.0f, 1.0f, F32X2{1, 0}, kMaterialFullSavedFlags),
      m_NormalScale(u"NormalScale", 0.0f, 2.0f, 1.0f, kMaterialFullSavedFlags),
      m_NormalGlossTexture(u"NormalGlossTexture", u"", u"Texture2", kMaterialFullSavedFlags, 0),
      m_Specular(u"Specular", 0.0f, 1.0f, F32X3{0.04f, 0.04f, 0.04f}, kMaterialFullSavedFlags),
      m_SpecularTexture(u"SpecularTexture", u"", u"Texture2", kMaterialFullSavedFlags, 0),
      m_SSR(u"SSR", false, kMaterialFullSavedFlags),
      m_CavityTexture(u"CavityTexture", u"", u"Texture2", kMaterialFullSavedFlags, 0),
      m_Scattering(u"Scattering", 0.0f, 1.0f, F32X4{0, 0.5f, 1, 0}, kMaterialFullSavedFlags),
      m_ScatteringColor(u"ScatteringColor", 0.0f, 1.0f, F32X3{1, 1, 1}, kMaterialFullSavedFlags),
      m_MaskDepth(u"MaskDepth", -FLT_MAX, FLT_MAX, 0.0f, kMaterialFullSavedFlags),
      m_MaskDistance(u"MaskDistance", 0.0f, FLT_MAX, F32X2{0, 0}, kMaterialFullSavedFlags),
      m_MaskDistanceTarget(u"MaskDistanceTarget", u"", u"Tx", kMaterialFullSavedFlags, 0),
      m_MaskDistanceFlip(u"MaskDistanceFlip", false, kMaterialFullSavedFlags),
      m_MaskHeightmap(u"MaskHeightmap", 0.0f, 1.0f, F32X4{0, 0, 0, 0}, kMaterialFullSavedFlags),
      m_Height(u"Height", 0.0f, 1.0f, 0.0f, kMaterialFullSavedFlags),
      m_HeightTexture(u"HeightTexture", u"", u"Texture2", kMaterialFullSavedFlags, kTouchMask),
      m_Material(u"Material", nullptr, 0, u"Material:Render", kMaterialFullSavedFlags, 0),
      m_MaterialMask(u"MaterialMask", nullptr, 0, u"Image", kMaterialFullSavedFlags, 0),
      m_Dust(u"Dust", u"", u"Material:Render", kMaterialFullSavedFlags, 0),
      m_DustMask(u"DustMask", u"", u"Mask", kMaterialFullSavedFlags, kTouchMask),
      m_FogFactor(u"FogFactor", 0.0f, FLT_MAX, 1.0f, kMaterialFullSavedFlags),
      m_Detail(u"Detail", -FLT_MAX, FLT_MAX, F32X3{0, 32, 128}, kMaterialFullSavedFlags)
{
    // m_Refraction has to stay first, since the destructor names it as the point down to which
    // properties are removed.
    AddProperties({&m_Refraction,    &m_RefractionAbsortion, &m_Lighting,         &m_Uv,
                   &m_Fresnel,       &m_Opacity,             &m_ColorOpacityTexture, &m_Glint,
                   &m_Gloss,         &m_NormalScale,         &m_NormalGlossTexture, &m_Specular,
                   &m_SpecularTexture, &m_SSR,               &m_CavityTexture,    &m_Scattering,
                   &m_ScatteringColor, &m_MaskDepth,         &m_MaskDistance,     &m_MaskDistanceTarget,
                   &m_MaskDistanceFlip, &m_MaskHeightmap,    &m_Height,           &m_HeightTexture,
                   &m_Material,      &m_MaterialMask,        &m_Dust,             &m_DustMask,
                   &m_FogFactor,     &m_Detail});
}

CRenderFull::~CRenderFull()
{
    m_MaterialMaskArray.reset();
    // Done in the body, while the property members still exist; they are destroyed only after it
    // ends.
    RemovePropertiesDownTo(&m_Refraction);
}

// Linking a texture here also changes the texture, by tagging how it is used. The base is called
// for every property, the tagged ones included.
void CRenderFull::OnPropertyChanged(CProperty* property)
{
    if (property == &m_ColorOpacityTexture)
        TagUsage(m_ColorOpacityTexture, kUsageColor);
    else if (property == &m_NormalGlossTexture)
        TagUsage(m_NormalGlossTexture, kUsageNormal);
    else if (property == &m_SpecularTexture)
        TagUsage(m_SpecularTexture, kUsageSpecular);
    else if (property == &m_CavityTexture)
        TagUsage(m_CavityTexture, kUsageCavity);
    CRender::OnPropertyChanged(property);
}

// Resolves Inherit through the render system, or to 5 (GGX_Trowbridge) when there is none. Code
// that needs the effective model should call this, not read m_Lighting.
uint32_t CRenderFull::GetLighting()
{
    const uint32_t own = m_Lighting.GetIndex();
    if (own != kLightingInherit)
        return own;
    CSystemRender* render = GetRenderSystem();
    return render != nullptr ? render->LightingProperty().GetIndex() : 5;
}

bool CRenderFull::AcceptsSSR()
{
    // Looks at the material's own setting: None and Diffuse refuse, while Inherit, index 6, passes
    // without asking the render system.
    return m_SSR.Get() && m_Lighting.GetIndex() > 1;
}

bool CRenderFull::IsOpaque()
{
    // Adds two conditions to the base's: any refraction, or a MaskDepth of either sign, makes the
    // material not opaque.
    return CRender::IsOpaque() && !(m_Refraction.Get() > 0.0f) && m_MaskDepth.Get() == 0.0f;
}

uint32_t CRenderFull::GetUvMax()
{
    // Covers the material's own set, the mask's set and those of its live layers. With Uv 0,
    // UvMask 1 and a layer using 2, the result is 2. Layers count here even when their mask factor
    // is 0.
    uint32_t most = std::max(m_Uv.Get(), m_UvMask.Get());
    for (const CPropertyLink& link : m_Material.GetLinks())
        if (auto* layer = dynamic_cast<CMaterialRender*>(LiveTarget(link)))
            most = std::max(most, layer->UvProperty().Get());
    return most;
}

void CRenderFull::AddDefines()
{
    // The base goes first and the rest only appends to its list. Tests such as those for Detail,
    // Fresnel and MaskDepth are repeated in SetUniforms, so change both places together.
    CRender::AddDefines();
    const F32X3 detail = m_Detail.Get();
    // Both x and y must be non-zero; z alone does not turn the feature on. The default of 0, 32,
    // 128 is therefore off.
    if (detail.x != 0.0f && detail.y != 0.0f)
        m_Defines.push_back(u"DETAIL");
    if (IsRefractive())
        m_Defines.push_back(u"REFRACTION");
    if (m_Fresnel.Get() > 0.0f)
        m_Defines.push_back(u"FRESNEL");
    const float maskDepth = m_MaskDepth.Get();
    if (maskDepth != 0.0f)
    {
        m_Defines.push_back(u"MASK_DEPTH");
        // The sign selects the direction: -2 gives both MASK_DEPTH and MASK_DEPTH_INVERSE, and
        // SetUniforms still sends -2 with its sign.
        if (maskDepth < 0.0f)
            m_Defines.push_back(u"MASK_DEPTH_INVERSE");
    }
    const F32X2 distance = m_MaskDistance.Get();
    // One non-zero component is enough. Flip and target matter only inside this block, so they add
    // nothing while both distances are 0.
    if (distance.x != 0.0f || distance.y != 0.0f)
    {
        m_Defines.push_back(u"MASK_DISTANCE");
        if (m_MaskDistanceFlip.Get())
            m_Defines.push_back(u"MASK_DISTANCE_FLIP");
        if (LiveTarget(m_MaskDistanceTarget) != nullptr)
            m_Defines.push_back(u"MASK_DISTANCE_TARGET");
    }
    const F32X4 heightmap = m_MaskHeightmap.Get();
    if (heightmap.x != 0.0f || heightmap.y != 0.0f || heightmap.z != 0.0f || heightmap.w != 0.0f)
        m_Defines.push_back(u"MASK_HEIGHTMAP");
    if (m_Glint.Get() > 0.0f)
        m_Defines.push_back(u"GLINT");
    // Only a single-channel texture adds a define. Nothing is pushed here for a missing one,
    // because SetUniforms then puts White in the unit.
    if (auto* color = dynamic_cast<CTexture2*>(LiveTarget(m_ColorOpacityTexture)))
        if (GetPixelFormatChannels(color->PixelFormatProperty().GetIndex()) == 1)
            m_Defines.push_back(u"COLOR_TEXTURE_ALPHA");
    if (LiveTarget(m_NormalGlossTexture) != nullptr)
        m_Defines.push_back(u"NORMAL_GLOSS_TEXTURE");
    // Uses the resolved model, so an inherited one picks its defines as if it were set here.
    const uint32_t lighting = GetLighting();
    if (lighting > 1)
    {
        m_Defines.push_back(u"SPECULAR");
        static const char16_t* const kDistributions[4] = {u"NDF_PHONG", u"NDF_BECKMAN", u"NDF_GGX",
                                                          u"NDF_TROWBRIDGE_REINZ"};
        // Models 2 to 5 map to entries 0 to 3: GGX is 4 and takes entry 2, NDF_GGX. The bound
        // keeps a higher index, such as an Inherit coming from the render system, from reading
        // past the table.
        if (lighting <= 5)
            m_Defines.push_back(kDistributions[lighting - 2]);
        if (LiveTarget(m_SpecularTexture) != nullptr)
            m_Defines.push_back(u"SPECULAR_TEXTURE");
    }
    if (m_Scattering.Get().x > 0.0f)
        m_Defines.push_back(u"SCATTERING");
    // Needs both a positive height and a live target.
    if (m_Height.Get() > 0.0f && LiveTarget(m_HeightTexture) != nullptr)
        m_Defines.push_back(u"HEIGHT");
    AddLayerMaterialDefines();
    // "None" draws the surface colour as it is; without this the shader could not tell it from
    // a lit object that no light reaches.
    if (lighting == 0)
        m_Defines.push_back(u"UNLIT");
}

// Walks the Material links and keeps the layers that are live, have a positive mask factor and own
// a packed record. For each it copies the defines and stores a record index and a mask layer at
// the same position of two lists, which SetUniforms sends later.
void CRenderFull::AddLayerMaterialDefines()
{
    // Cleared before any return, so that on an early exit SetUniforms finds no indices and skips
    // the whole layer block.
    m_MaterialIndices.clear();
    m_MaterialMaskLayers.clear();
    const std::vector<CPropertyLink>& materials = m_Material.GetLinks();
    if (materials.empty())
        return;
    const std::vector<CPropertyLink>& masks = m_MaterialMask.GetLinks();
    U32X2 maskSize{0, 0};
    // The first link that resolves to an image sets the size for the whole array, because all
    // layers of a texture array share one size.
    for (const CPropertyLink& link : masks)
        if (auto* image = dynamic_cast<CImage*>(link.GetTargetNode().Get()))
        {
            maskSize = image->SizeProperty().Get();
            break;
        }
    const uint32_t n = static_cast<uint32_t>(masks.size());
    // The array is kept between passes and dropped only when the number of mask links or the size
    // changes. If no image resolves, the size is 0 x 0, so an existing array is dropped and none
    // is created.
    if (m_MaterialMaskArray != nullptr &&
        (m_MaterialMaskArray->Slots().size() != n || m_MaterialMaskArray->Width() != maskSize.x ||
         m_MaterialMaskArray->Height() != maskSize.y))
        m_MaterialMaskArray.reset();
    if (m_MaterialMaskArray == nullptr && n > 0 && maskSize.x > 0 && maskSize.y > 0)
    {
        // One slot per mask link, including links that are not live, so a slot number can equal
        // the link's position. If creation fails the pointer stays null and the next pass tries
        // again.
        m_MaterialMaskArray =
            CreateTextureArray(maskSize.x, maskSize.y, n, kPixelFormatR8, kFilterBilinear, kWrapRepeatMirror);
        if (m_MaterialMaskArray != nullptr)
            SetTextureAnisotropy(m_MaterialMaskArray->Id(), 4.0f);
    }
    CSystemRender* render = GetRenderSystem();
    if (render == nullptr)
        return;
    const std::vector<CHandle>& packed = render->MaterialRecords();
    uint32_t count = 0;
    for (size_t i = 0; i < materials.size(); ++i)
    {
        auto* layer = dynamic_cast<CMaterialRender*>(LiveTarget(materials[i]));
        // Written as a negated comparison so that NaN is skipped along with 0.
        if (layer == nullptr || !(layer->MaskFactorProperty().Get() > 0.0f))
            continue;
        // The layer's position in the render system's record list is the value sent as
        // vMaterialIndex. A layer not in that list has no index to send and is left out.
        int32_t index = -1;
        for (size_t k = 0; k < packed.size(); ++k)
            if (packed[k].Get() == layer)
            {
                index = static_cast<int32_t>(k);
                break;
            }
        if (index < 0)
            continue;
        // Takes the layer's list as it stands, so the layer's own AddDefines must have run earlier
        // for it to be current. Two layers may bring the same define; nothing here removes
        // repeats.
        m_Defines.insert(m_Defines.end(), layer->GetDefineList().begin(), layer->GetDefineList().end());
        // Inserting at the front reverses the link order: layers with records 4, 7 and 2 end up as
        // 2, 7, 4. Both lists must be filled the same way to stay paired; -1 means no mask.
        m_MaterialIndices.insert(m_MaterialIndices.begin(), index);
        m_MaterialMaskLayers.insert(m_MaterialMaskLayers.begin(), -1);
        ++count;
        // Masks pair with materials by link position i, not by the number of layers kept, so a
        // skipped layer does not shift the masks of later ones. A shorter mask list leaves the
        // remaining layers at -1.
        if (m_MaterialMaskArray != nullptr && i < masks.size())
            if (CNode* mask = LiveTarget(masks[i]))
            {
                m_MaterialMaskLayers.front() = m_MaterialMaskArray->AssignSlot(mask->GetHandle(), static_cast<int32_t>(i));
                m_Defines.push_back(u"MATERIAL_MASK_TEXTURE");
            }
    }
    // The count equals the length of both lists. Three links with one disabled give MATERIAL_COUNT
    // 2.
    if (count > 0)
    {
        m_Defines.push_back(u"RENDER_MATERIAL");
        m_Defines.push_back(MaterialCountDefine(count));
    }
}

void CRenderFull::SetMaskUniforms(const CHandle& context)
{
    CRender::SetMaskUniforms(context);
    const float field = m_MaskDistanceField.Get();
    if (field > 0.0f)
        SetUniform("DistanceField", kUniformFloat, &field, 1);
}

// Runs per draw setup and looks the links up again, so a texture disabled since the define pass is
// no longer bound here.
void CRenderFull::SetUniforms(const CHandle& camera)
{
    CRender::SetUniforms(camera);
    const float fog = m_FogFactor.Get();
    SetUniform("FogTxFactor", kUniformFloat, &fog, 1);
    const F32X2 opacity = m_Opacity.Get();
    SetUniform("Opacity", kUniformVec2, &opacity, 1);
    const F32X2 gloss = m_Gloss.Get();
    SetUniform("Gloss", kUniformVec2, &gloss, 1);
    const uint32_t uv = m_Uv.Get();
    SetUniform("UvRender", kUniformUint, &uv, 1);
    const F32X3 detail = m_Detail.Get();
    if (detail.x != 0.0f && detail.y != 0.0f)
        SetUniform("Detail", kUniformVec3, &detail, 1);
    const float fresnel = m_Fresnel.Get();
    if (fresnel > 0.0f)
        SetUniform("Fresnel", kUniformFloat, &fresnel, 1);
    if (IsRefractive())
    {
        const F32X3 a = m_RefractionAbsortion.Get();
        // Packs the absorption into xyz and the strength into w: the default absorption with
        // Refraction 0.5 is sent as 7, 30, 70, 0.5.
        const F32X4 refraction{a.x, a.y, a.z, m_Refraction.Get()};
        SetUniform("Refraction", kUniformVec4, &refraction, 1);
    }
    const float maskDepth = m_MaskDepth.Get();
    if (maskDepth != 0.0f)
        SetUniform("MaskDepth", kUniformFloat, &maskDepth, 1);
    const F32X2 distance = m_MaskDistance.Get();
    if (distance.x != 0.0f || distance.y != 0.0f)
    {
        SetUniform("MaskDistance", kUniformVec2, &distance, 1);
        auto* target = dynamic_cast<CTx*>(LiveTarget(m_MaskDistanceTarget));
        auto* cameraTx = dynamic_cast<CTx*>(camera.Get());
        if (target != nullptr && cameraTx != nullptr)
        {
            const float* g = target->TxGlobalProperty().Get().m;
            const float* v = cameraTx->TxGlobalInverseProperty().Get().m;
            // Moves the target's world position, elements 12 to 14 of its matrix, into the
            // camera's space through the camera's inverse matrix. For an unrotated camera at x = 4
            // and a target at x = 10, v[12] is -4 and x becomes 10 - 4 = 6.
            const F32X3 p{g[12] * v[0] + g[13] * v[4] + g[14] * v[8] + v[12],
                          g[12] * v[1] + g[13] * v[5] + g[14] * v[9] + v[13],
                          g[12] * v[2] + g[13] * v[6] + g[14] * v[10] + v[14]};
            SetUniform("MaskDistanceTarget", kUniformVec3, &p, 1);
        }
    }
    const F32X4 heightmap = m_MaskHeightmap.Get();
    if (heightmap.x != 0.0f || heightmap.y != 0.0f || heightmap.z != 0.0f || heightmap.w != 0.0f)
        SetUniform("MaskHeightmap", kUniformVec4, &heightmap, 1);
    // Sent even at 0, when AddDefines leaves GLINT out.
    const float glint = m_Glint.Get();
    SetUniform("Glint", kUniformFloat, &glint, 1);
    // Unit 7 is always set, White unless a live texture gives its own: left alone it would show
    // whatever the previous object bound.
    auto* color = dynamic_cast<CTexture2*>(LiveTarget(m_ColorOpacityTexture));
    BindTexture(kUnitColorTexture,
                color != nullptr && color->GetDeviceTexture() != 0 ? color->GetDeviceTexture() : GetWhiteTexture());
    // There is no White fallback on this unit; the define for this texture is pushed only when its
    // link is live.
    if (auto* normal = dynamic_cast<CTexture2*>(LiveTarget(m_NormalGlossTexture)))
    {
        const float scale = m_NormalScale.Get();
        SetUniform("NormalScale", kUniformFloat, &scale, 1);
        BindTexture(kUnitNormalGloss, normal->GetDeviceTexture());
    }
    // The same limit as the "lighting > 1" test in AddDefines, so the specular values go out
    // exactly for the models that get SPECULAR.
    if (GetLighting() >= 2)
    {
        const F32X3 specular = m_Specular.Get();
        SetUniform("Specular", kUniformVec3, &specular, 1);
        if (auto* texture = dynamic_cast<CTexture2*>(LiveTarget(m_SpecularTexture)))
            BindTexture(kUnitSpecular, texture->GetDeviceTexture());
    }
    // AddDefines pushes nothing for a cavity map, so this unit always gets a texture, White when
    // the link gives none.
    auto* cavity = dynamic_cast<CTexture2*>(LiveTarget(m_CavityTexture));
    BindTexture(kUnitCavity, cavity != nullptr && cavity->GetDeviceTexture() != 0 ? cavity->GetDeviceTexture()
                                                                                  : GetWhiteTexture());
    const F32X4 scattering = m_Scattering.Get();
    if (scattering.x > 0.0f)
    {
        SetUniform("Scattering", kUniformVec4, &scattering, 1);
        const F32X3 c = m_ScatteringColor.Get();
        // Converts the colour to linear with a 2.2 power: 0.5 becomes about 0.218. The property's
        // range of 0 to 1 keeps the base from being negative.
        const F32X3 linear{std::pow(c.x, 2.2f), std::pow(c.y, 2.2f), std::pow(c.z, 2.2f)};
        SetUniform("ScatteringColor", kUniformVec3, &linear, 1);
    }
    const float height = m_Height.Get();
    if (height > 0.0f)
        if (auto* texture = dynamic_cast<CTexture2*>(LiveTarget(m_HeightTexture)))
        {
            SetUniform("Height", kUniformFloat, &height, 1);
            BindTexture(kUnitHeight, texture->GetDeviceTexture());
        }
    // Filled by AddLayerMaterialDefines; the element count sent matches the MATERIAL_COUNT define.
    if (!m_MaterialIndices.empty())
    {
        SetUniform("vMaterialIndex", kUniformIntArray, m_MaterialIndices.data(),
                   static_cast<uint32_t>(m_MaterialIndices.size()));
        BindConstantBuffer("Material", kMaterialConstantBuffer, 0, 0);
        // The same buffer is bound a second time, as a storage buffer beside the "Material"
        // constant block.
        BindStorageBuffer(kMaterialStorageBinding, kMaterialConstantBuffer);
        // Without an array no layer has received MATERIAL_MASK_TEXTURE from this material, and the
        // list holds only -1, so it is not sent.
        if (m_MaterialMaskArray != nullptr)
        {
            SetUniform("vMaterialMaskLayer", kUniformIntArray, m_MaterialMaskLayers.data(),
                       static_cast<uint32_t>(m_MaterialMaskLayers.size()));
            BindTexture(kUnitMaskArray, m_MaterialMaskArray->Id());
        }
    }
}

CNode* CreateRenderFull(const char16_t* name)
{
    return new CRenderFull(name);
}
