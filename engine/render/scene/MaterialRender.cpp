/*
 * Turns the values and texture links of a layer material into a fixed-size byte record plus a list
 * of shader defines, and lets an environment modifier blend such materials into an object.
 * `PackConstants` drives the material side: `PackValues` runs only after a change, while
 * `PlaceTextures` runs on each call as long as a texture is linked. A texture without a layer
 * yields -1 and makes its array's setting grow, so a later frame can place it. On the modifier
 * side `AddDefines` has to run before `SetUniforms`, because it looks up the record indices that
 * `SetUniforms` sends. That lookup and the define lists it copies rely on the materials having
 * been packed already.
 */
#include "engine/render/scene/MaterialRender.h"

#include "engine/core/Log.h"
#include "engine/core/NodeClone.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/RenderTypeRegistry.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Texture2.h"
#include "engine/render/TextureArray.h"
#include "engine/render/scene/Material.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
// Given to every property here except `ColorLinear`, which is computed from `Color` and is
// therefore copied but neither saved nor open to values from outside.
constexpr uint32_t kMaterialRenderSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kTouchMask = 128;
constexpr uint32_t kWaterMask = 1 | 2 | 128;
constexpr uint32_t kUnitWaterHeightmap = 6;
constexpr uint32_t kUnitEnvironmentOcclusion = 4;

/// The target of a set link when it exists and is not Disabled, else null.
CNode* LiveTarget(CPropertyReference& reference)
{
    // An empty link answers at once, without resolving a target.
    if (reference.GetLink().GetText().IsEmpty())
        return nullptr;
    CNode* node = reference.GetTargetNode().As<CNode>();
    return node != nullptr && !node->IsDisabledGlobally() ? node : nullptr;
}

// The form for one element of a reference vector. It goes straight to the target; an unresolved
// and a disabled one both come back as null, so callers need a single test.
CNode* LiveTarget(const CPropertyLink& link)
{
    CNode* node = link.GetTargetNode().As<CNode>();
    return node != nullptr && !node->IsDisabledGlobally() ? node : nullptr;
}

// Copies bytes instead of casting the pointer, so the offset needs no alignment. The caller keeps
// offset plus size inside the record and clear of the next field: the 12 bytes of the linear
// colour at 128 end at 140, where the opacity starts.
void Put(uint8_t* record, uint32_t offset, const void* value, size_t bytes)
{
    std::memcpy(record + offset, value, bytes);
}

void PutInt(uint8_t* record, uint32_t offset, int32_t value)
{
    Put(record, offset, &value, 4);
}

// One non-zero component is enough, and negative values count too.
bool AnyNonZero(const F32X4& v)
{
    return v.x != 0.0f || v.y != 0.0f || v.z != 0.0f || v.w != 0.0f;
}

CPropertyU32X2& ArraySetting(CSystemRender& render, uint32_t array)
{
    // Only the low two bits choose, so every number lands on one of the four settings: 5 is
    // treated as 1, the normal array. The single-channel array, 3, is the default case.
    switch (array & 3)
    {
    case kMaterialArrayColor:
        return render.MaterialSRGBA8Property();
    case kMaterialArrayNormal:
        return render.MaterialRGBA8Property();
    case kMaterialArraySpecular:
        return render.MaterialSRGB8Property();
    default:
        return render.MaterialR8Property();
    }
}

/// Places the reference's live target, or answers -1 without one.
int32_t PlaceLinked(CSystemRender* render, uint32_t array, CPropertyReference& reference)
{
    // The answer is also -1 without a render module, or when the image has no layer yet, so a
    // caller can't tell these cases apart and has no need to.
    CNode* image = LiveTarget(reference);
    return render != nullptr && image != nullptr ? PlaceMaterialTexture(*render, array, *image) : -1;
}

/// A copy that puts a material's default back says nothing to the material: it is told here.
void MarkCopiedMaterialStale(CProperty& property)
{
    // Properties of other node types fail the cast and are left alone.
    if (auto* material = dynamic_cast<CMaterialRender*>(property.GetOwnerNode()))
        material->OnDefaultCopied(property);
}

/// Without a device the engine runs headless: the smallest layer count OpenGL 4.5 promises.
constexpr uint32_t kFallbackMaxLayers = 2048;
} // namespace

// ---- Material arrays ------------------------------------------------------------------------------

bool GrowMaterialArray(CPropertyU32X2& setting)
{
    // Settings that reached the device's limit and have said so; forgotten once they change.
    static std::vector<std::pair<const CProperty*, U32X2>> s_Told;
    // A working copy: the setting itself is written only once growth is certain, so each refusal
    // leaves it as it was.
    U32X2 value = setting.Get();
    // A resolution of 0 means there is no array to enlarge, and extra layers would not change
    // that.
    if (value.x == 0)
        return false;
    // A device that reports no usable limit is treated like no device at all and gets the
    // fallback.
    const int32_t deviceMax = IsRenderDeviceRunning() ? GetDeviceMaxArrayLayers() : 0;
    const uint32_t most = deviceMax > 0 ? static_cast<uint32_t>(deviceMax) : kFallbackMaxLayers;
    // The limit itself is a valid count. With a limit of 2048, a setting of 2047 layers still
    // grows to 2048, and the next call is refused.
    if (value.y >= most)
    {
        // Entries are found by the setting's address and compared by value. The same full setting
        // warns once, although it may be asked every frame; a different resolution or layer count
        // at the limit warns again.
        auto told = std::find_if(s_Told.begin(), s_Told.end(), [&](const auto& e) { return e.first == &setting; });
        if (told != s_Told.end() && told->second.x == value.x && told->second.y == value.y)
            return false;
        if (told == s_Told.end())
            s_Told.emplace_back(&setting, value);
        else
            told->second = value;
        PrintLog(kLogWarning, u"Material array %ls is full at %u layers, the most the device has; further textures get none",
                 setting.GetName(), value.y);
        return false;
    }
    // One layer per call, so the growth follows the number of failed requests: three of them in a
    // frame take a setting from 4 layers to 7.
    value.y += 1;
    setting.Set(value);
    return true;
}

int32_t PlaceMaterialTexture(CSystemRender& render, uint32_t array, CNode& image)
{
    CTextureArray* target = render.MaterialArray(array).get();
    // The image is looked up by its handle, and a missing array is folded into the same -1 as a
    // full one, so both take the growing path below.
    const int32_t slot = target != nullptr ? target->FindSlot(image.GetHandle()) : -1;
    if (slot < 0)
    {
        // Missing or full: the next frame makes it again with one more layer.
        GrowMaterialArray(ArraySetting(render, array));
        return -1;
    }
    // The answer is what `AssignSlot` returns, not the slot found above, so callers still have to
    // test for a negative layer.
    return target->AssignSlot(image.GetHandle(), slot);
}

int32_t FindPackedMaterial(const CNode* material)
{
    CSystemRender* render = GetRenderSystem();
    if (render == nullptr || material == nullptr)
        return -1;
    // The position in this list is the index the shaders receive, so an answer holds only while
    // the list keeps its order. Look it up again after the records have been gathered anew.
    const std::vector<CHandle>& packed = render->MaterialRecords();
    // `material` is not null here, so a handle that resolves to null can't match by accident.
    for (size_t k = 0; k < packed.size(); ++k)
        if (packed[k].Get() == material)
            return static_cast<int32_t>(k);
    return -1;
}

// ---- Material:Render ------------------------------------------------------------------------------

CMaterialRender::CMaterialRender(const char16_t* name)
    : CNode(name), m_MaskFactor(u"MaskFactor", 0.0f, 1.0f, 1.0f, kMaterialRenderSavedFlags),
      m_MaskLimit(u"MaskLimit", 0.0f, 1.0f, F32X2{0, 1}, kMaterialRenderSavedFlags),
      m_MaskDistance(u"MaskDistance", 0.0f, FLT_MAX, F32X2{0, 0}, kMaterialRenderSavedFlags),
      m_MaskDirection(u"MaskDirection", 0.0f, 1.0f, F32X4{0, 0, 0, 0}, kMaterialRenderSavedFlags),
      m_MaskFlow(u"MaskFlow", 0.0f, 1.0f, F32X4{0, 0, 0, 0}, kMaterialRenderSavedFlags),
      m_MaskHeightmap(u"MaskHeightmap", 0.0f, 1.0f, F32X4{0, 0, 0, 0}, kMaterialRenderSavedFlags),
      m_MaskIsoline(u"MaskIsoline", 0.0f, FLT_MAX, F32X2{0, 0}, kMaterialRenderSavedFlags),
      m_MaskNoise(u"MaskNoise", -FLT_MAX, FLT_MAX, F32X2{0, 0.5f}, kMaterialRenderSavedFlags),
      m_MaskFrac(u"MaskFrac", -FLT_MAX, FLT_MAX, F32X2{0, 0.5f}, kMaterialRenderSavedFlags),
      m_Color(u"Color", 0.0f, 1.0f, F32X3{1, 1, 1}, kMaterialRenderSavedFlags),
      m_ColorLinear(u"ColorLinear", 0.0f, 1.0f, F32X3{1, 1, 1}, PropertyFlagCopied),
      m_Opacity(u"Opacity", 0.0f, 1.0f, 1.0f, kMaterialRenderSavedFlags),
      m_ColorOpacityTexture(u"ColorOpacityTexture", nullptr, 0, u"Image", kMaterialRenderSavedFlags, kTouchMask),
      m_Glint(u"Glint", 0.0f, 1.0f, 0.0f, kMaterialRenderSavedFlags),
      m_Gloss(u"Gloss", 0.0f, 1.0f, 1.0f, kMaterialRenderSavedFlags),
      m_NormalScale(u"NormalScale", 0.0f, 2.0f, 1.0f, kMaterialRenderSavedFlags),
      m_NormalGlossTexture(u"NormalGlossTexture", u"", u"Image", kMaterialRenderSavedFlags, kTouchMask),
      m_Specular(u"Specular", 0.0f, 1.0f, F32X3{0.04f, 0.04f, 0.04f}, kMaterialRenderSavedFlags),
      m_SpecularTexture(u"SpecularTexture", u"", u"Image", kMaterialRenderSavedFlags, 0),
      m_CavityTexture(u"CavityTexture", u"", u"Image", kMaterialRenderSavedFlags, kTouchMask),
      m_Radiance(u"Radiance", -FLT_MAX, FLT_MAX, 0.0f, kMaterialRenderSavedFlags),
      m_RadianceTexture(u"RadianceTexture", u"", u"Image", kMaterialRenderSavedFlags, kTouchMask),
      m_Height(u"Height", 0.0f, 1.0f, 0.0f, kMaterialRenderSavedFlags),
      m_HeightTexture(u"HeightTexture", u"", u"Image", kMaterialRenderSavedFlags, kTouchMask),
      m_Anisotropy(u"Anisotropy", -FLT_MAX, FLT_MAX, 1.0f, kMaterialRenderSavedFlags),
      m_AnisotropyTexture(u"AnisotropyTexture", u"", u"Image", kMaterialRenderSavedFlags, kTouchMask),
      m_ShadowBlur(u"ShadowBlur", -FLT_MAX, FLT_MAX, 0.0f, kMaterialRenderSavedFlags),
      m_Uv(u"Uv", 0u, 3u, 0u, kMaterialRenderSavedFlags),
      m_UvTile(u"UvTile", 0.0f, FLT_MAX, F32X2{1, 1}, kMaterialRenderSavedFlags),
      m_UvOffset(u"UvOffset", 0.0f, FLT_MAX, F32X2{0, 0}, kMaterialRenderSavedFlags),
      m_Direction(u"Direction", u"", u"Tx", kMaterialRenderSavedFlags, kTouchMask),
      m_Flow(u"Flow", true, kMaterialRenderSavedFlags),
      m_NormalGlossTextureFar(u"NormalGlossTextureFar", u"", u"Image", kMaterialRenderSavedFlags, kTouchMask),
      m_ColorOpacityTextureFar(u"ColorOpacityTextureFar", u"", u"Image", kMaterialRenderSavedFlags, kTouchMask),
      m_UvTileFar(u"UvTileFar", 0.0f, FLT_MAX, F32X2{1, 1}, kMaterialRenderSavedFlags)
{
    // `m_MaskFactor` has to stay first in this list, because the destructor removes properties
    // down to it. A new property goes after it, or it would stay registered after its member is
    // destroyed.
    AddProperties({&m_MaskFactor,    &m_MaskLimit,         &m_MaskDistance,     &m_MaskDirection,
                   &m_MaskFlow,      &m_MaskHeightmap,     &m_MaskIsoline,      &m_MaskNoise,
                   &m_MaskFrac,      &m_Color,             &m_ColorLinear,      &m_Opacity,
                   &m_ColorOpacityTexture, &m_Glint,       &m_Gloss,            &m_NormalScale,
                   &m_NormalGlossTexture, &m_Specular,     &m_SpecularTexture,  &m_CavityTexture,
                   &m_Radiance,      &m_RadianceTexture,   &m_Height,           &m_HeightTexture,
                   &m_Anisotropy,    &m_AnisotropyTexture, &m_ShadowBlur,       &m_Uv,
                   &m_UvTile,        &m_UvOffset,          &m_Direction,        &m_Flow,
                   &m_NormalGlossTextureFar, &m_ColorOpacityTextureFar, &m_UvTileFar});
    // Starts stale, so the first pull computes it from `Color` instead of relying on the value
    // given to the constructor.
    m_ColorLinear.SetDirty(true);
    AddSilentCopyHandler(MarkCopiedMaterialStale);
}

CMaterialRender::~CMaterialRender()
{
    // The destructor's body runs before the members are destroyed, so the node lets go of the
    // properties while they still exist.
    RemovePropertiesDownTo(&m_MaskFactor);
}

void CMaterialRender::PullProperty(CProperty* property)
{
    if (property == &m_ColorLinear)
    {
        const F32X3 c = m_Color.Get();
        // Each channel is raised on its own: 0 and 1 stay as they are, while 0.5 becomes about
        // 0.218. The result goes straight into the stored value, so the change has to be announced
        // separately on the next line.
        m_ColorLinear.GetStored() = F32X3{std::pow(c.x, 2.2f), std::pow(c.y, 2.2f), std::pow(c.z, 2.2f)};
        m_ColorLinear.NotifyChanged();
        return;
    }
    CNode::PullProperty(property);
}

void CMaterialRender::OnPropertyChanged(CProperty* property)
{
    // Every value may reach the record or the define list: the next frame packs again.
    m_ValuesDirty = true;
    // Only marks the linear colour as stale. The powers are computed at the next pull, so several
    // colour changes within a frame cost one computation.
    if (property == &m_Color)
    {
        m_ColorLinear.SetDirty(true);
        return;
    }
    CNode::OnPropertyChanged(property);
}

bool CMaterialRender::AnyTextureLinked()
{
    // Asks whether something is linked, not whether the target is alive. A disabled or missing
    // target therefore keeps the placements being asked, which is how its return gets noticed.
    if (!m_ColorOpacityTexture.GetLinks().empty())
        return true;
    // Together with the colour vector above, these are the references that `PlaceTextures` reads.
    // One added there belongs here too, or its layer would be asked for only when a value changes.
    for (CPropertyReference* reference :
         {&m_NormalGlossTexture, &m_SpecularTexture, &m_RadianceTexture, &m_CavityTexture, &m_HeightTexture,
          &m_NormalGlossTextureFar, &m_ColorOpacityTextureFar})
        if (!reference->GetLink().GetText().IsEmpty())
            return true;
    return false;
}

const uint8_t* CMaterialRender::PackConstants(uint64_t& stamp)
{
    // With no changed value and no linked texture, the stored record and its stamp are returned
    // without any work.
    if (m_ValuesDirty || m_TexturesLinked)
    {
        // Built in a local buffer so that it can be compared with the stored record before
        // replacing it. Both branches below fill it completely.
        alignas(16) uint8_t record[kMaterialRecordBytes];
        m_PackDefines.clear();
        if (m_ValuesDirty)
        {
            // The computed value first: its pull announces a change, which must not mark the
            // record stale again once packed. A change made while packing marks it for next frame.
            m_ColorLinear.Pull();
            m_ValuesDirty = false;
            // The later comparison covers all bytes of the record, so none may be left undefined.
            std::memset(record, 0, sizeof record);
            PackValues(record, m_PackDefines);
            // Marks where the defines of the values end and those of the textures begin, for the
            // frames that renew only the textures.
            m_ValueDefineCount = m_PackDefines.size();
            m_TexturesLinked = AnyTextureLinked();
        }
        else
        {
            // The values are unchanged, so their bytes and the leading part of the define list are
            // reused. With two value defines and three texture defines stored, the first two are
            // kept and the rest is worked out again.
            std::memcpy(record, m_Record, sizeof record);
            m_PackDefines.assign(m_Defines.begin(),
                                 m_Defines.begin() + static_cast<std::ptrdiff_t>(m_ValueDefineCount));
        }
        // The placements are asked every frame while a texture is linked: the arrays write a
        // touched image into its layer when asked, a target may come, go or be disabled without
        // a word to this node, and a texture without a layer grows its array for the next frame.
        PlaceTextures(record, m_PackDefines);
        // A stamp of 0 forces the first record to be stored even if it equals the zeroed one.
        // After that, equal bytes and equal defines leave the stamp alone, so a caller that
        // compares stamps sees no change.
        if (m_RecordStamp == 0 || std::memcmp(record, m_Record, sizeof record) != 0 || m_PackDefines != m_Defines)
        {
            std::memcpy(m_Record, record, sizeof record);
            // Swapping hands the old list's memory to `m_PackDefines`, which is cleared at the
            // next packing and filled again without a new allocation.
            m_Defines.swap(m_PackDefines);
            m_RecordStamp = NextChangeStamp();
        }
    }
    stamp = m_RecordStamp;
    // Points into this node: the bytes change with a later packing, and the pointer is valid only
    // as long as the node lives.
    return m_Record;
}

void CMaterialRender::PackValues(uint8_t* record, DefineList& defines)
{
    // `PackConstants` has pulled this value already, so reading it here announces no further
    // change.
    const F32X3 linear = m_ColorLinear.Get();
    Put(record, kRecordColorLinear, &linear, 12);
    const float opacity = m_Opacity.Get();
    Put(record, kRecordOpacity, &opacity, 4);
    const float maskFactor = m_MaskFactor.Get();
    Put(record, kRecordMaskFactor, &maskFactor, 4);
    const F32X2 limit = m_MaskLimit.Get();
    Put(record, kRecordMaskLimit, &limit, 8);
    // The switch travels as a float, 1 or 0, and not as a boolean.
    const float flow = m_Flow.Get() ? 1.0f : 0.0f;
    Put(record, kRecordFlow, &flow, 4);

    const F32X4 heightmap = m_MaskHeightmap.Get();
    Put(record, kRecordMaskHeightmap, &heightmap, 16);
    // The bytes are written in any case; the define decides whether the shader gets the mask's
    // code. The direction and flow masks below follow the same pattern.
    if (AnyNonZero(heightmap))
        defines.push_back(u"MATERIAL_MASK_HEIGHTMAP");
    const F32X4 direction = m_MaskDirection.Get();
    Put(record, kRecordMaskDirection, &direction, 16);
    if (AnyNonZero(direction))
        defines.push_back(u"MATERIAL_MASK_DIRECTION");
    const F32X4 maskFlow = m_MaskFlow.Get();
    Put(record, kRecordMaskFlow, &maskFlow, 16);
    if (AnyNonZero(maskFlow))
        defines.push_back(u"MATERIAL_MASK_FLOW");

    // The distance goes in without a define of its own, unlike the masks around it.
    const F32X2 distance = m_MaskDistance.Get();
    Put(record, kRecordMaskDistance, &distance, 8);
    const F32X2 isoline = m_MaskIsoline.Get();
    Put(record, kRecordMaskIsoline, &isoline, 8);
    // The first component alone switches the isoline; the second has no say.
    if (isoline.x > 0.0f)
        defines.push_back(u"MATERIAL_MASK_ISOLINE");

    const F32X3 specular = m_Specular.Get();
    Put(record, kRecordSpecular, &specular, 12);
    const float gloss = m_Gloss.Get();
    Put(record, kRecordGloss, &gloss, 4);

    // A copy, since the second component is doubled for the record only. With the mask on, the
    // default 0.5 is stored as 1, while the property still reads 0.5. With the first component at
    // 0, it is stored unchanged.
    F32X2 noise = m_MaskNoise.Get();
    if (noise.x > 0.0f)
    {
        defines.push_back(u"MATERIAL_MASK_NOISE");
        noise.y *= 2.0f;
    }
    Put(record, kRecordMaskNoise, &noise, 8);
    // The same scheme as for the noise: doubled in the copy, and only while the first component is
    // above 0.
    F32X2 frac = m_MaskFrac.Get();
    if (frac.x > 0.0f)
    {
        defines.push_back(u"MATERIAL_MASK_FRAC");
        frac.y *= 2.0f;
    }
    Put(record, kRecordMaskFrac, &frac, 8);

    const F32X2 tile = m_UvTile.Get();
    Put(record, kRecordUvTile, &tile, 8);
    const F32X2 offset = m_UvOffset.Get();
    Put(record, kRecordUvOffset, &offset, 8);
    const F32X2 tileFar = m_UvTileFar.Get();
    Put(record, kRecordUvTileFar, &tileFar, 8);
    const float glint = m_Glint.Get();
    Put(record, kRecordGlint, &glint, 4);
    if (glint > 0.0f)
        defines.push_back(u"GLINT");
    const float shadowBlur = m_ShadowBlur.Get();
    Put(record, kRecordShadowBlur, &shadowBlur, 4);
    // Stored as an unsigned integer, unlike the float fields around it, so the reader has to
    // declare it as one.
    const uint32_t uv = m_Uv.Get();
    Put(record, kRecordUv, &uv, 4);
    // The field's value without a normal texture is the shaders' to ignore: always written.
    const float normalScale = m_NormalScale.Get();
    Put(record, kRecordNormalScale, &normalScale, 4);
    const float radiance = m_Radiance.Get();
    Put(record, kRecordRadiance, &radiance, 4);
    const float height = m_Height.Get();
    Put(record, kRecordHeight, &height, 4);
}

void CMaterialRender::PlaceTextures(uint8_t* record, DefineList& defines)
{
    // May be null. No texture gets a layer then: the layer fields end up at -1, the colour count
    // at 0, and no texture define is added.
    CSystemRender* render = GetRenderSystem();

    // Colour and opacity: up to 8 textures, the cells of those that got a layer first.
    std::memset(record + kRecordColorLayers, 0xff, 128);
    // The 128 bytes just filled are eight cells of 16 bytes. All bits set reads as the integer -1,
    // so each cell starts out as having no layer.
    int32_t count = 0;
    PutInt(record, kRecordColorFarLayer, -1);
    const std::vector<CPropertyLink>& colors = m_ColorOpacityTexture.GetLinks();
    // Links after the eighth are ignored and do not move up for a skipped one: ten links with the
    // second disabled give at most seven layers.
    for (size_t i = 0; i < colors.size() && i < 8; ++i)
    {
        CNode* image = LiveTarget(colors[i]);
        if (image == nullptr || render == nullptr)
            continue;
        const int32_t layer = PlaceMaterialTexture(*render, kMaterialArrayColor, *image);
        if (layer < 0)
            continue;
        // `count` advances only for placed textures, so the used cells have no gaps, and a cell's
        // number may differ from its link's. Layers fill the first 4 bytes of cells at offsets 0,
        // 16, 32 and so on; the other 12 bytes keep the fill.
        PutInt(record, kRecordColorLayers + 16 * static_cast<uint32_t>(count), layer);
        ++count;
    }
    PutInt(record, kRecordColorCount, count);
    // The far texture is considered only when at least one near texture has a layer, so the far
    // define never appears without the near one.
    if (count > 0)
    {
        defines.push_back(u"MATERIAL_COLOR_OPACITY_TEXTURE");
        if (LiveTarget(m_ColorOpacityTextureFar) != nullptr)
        {
            const int32_t layer = PlaceLinked(render, kMaterialArrayColor, m_ColorOpacityTextureFar);
            PutInt(record, kRecordColorFarLayer, layer);
            // The define waits for a real layer. A texture still without one leaves -1 in the
            // record, and the shader is not told to sample it.
            if (layer >= 0)
                defines.push_back(u"MATERIAL_COLOR_OPACITY_TEXTURE_FAR");
        }
    }

    // These resets matter when the record was copied from the stored one: without them, a texture
    // that has since gone or been disabled would leave its old layer behind.
    PutInt(record, kRecordNormalLayer, -1);
    PutInt(record, kRecordNormalFarLayer, -1);
    if (LiveTarget(m_NormalGlossTexture) != nullptr)
    {
        const int32_t layer = PlaceLinked(render, kMaterialArrayNormal, m_NormalGlossTexture);
        PutInt(record, kRecordNormalLayer, layer);
        if (layer >= 0)
        {
            defines.push_back(u"MATERIAL_NORMAL_GLOSS_TEXTURE");
            // Nested like the colour pair: the far normal texture counts only once the near one
            // has its layer.
            if (LiveTarget(m_NormalGlossTextureFar) != nullptr)
            {
                const int32_t far = PlaceLinked(render, kMaterialArrayNormal, m_NormalGlossTextureFar);
                PutInt(record, kRecordNormalFarLayer, far);
                if (far >= 0)
                    defines.push_back(u"MATERIAL_NORMAL_GLOSS_TEXTURE_FAR");
            }
        }
    }

    PutInt(record, kRecordSpecularLayer, -1);
    if (LiveTarget(m_SpecularTexture) != nullptr)
    {
        const int32_t layer = PlaceLinked(render, kMaterialArraySpecular, m_SpecularTexture);
        PutInt(record, kRecordSpecularLayer, layer);
        if (layer >= 0)
            defines.push_back(u"MATERIAL_SPECULAR_TEXTURE");
    }

    PutInt(record, kRecordRadianceLayer, -1);
    // With a radiance of 0 the texture is not even asked for, so it neither claims a layer nor
    // makes the array grow.
    if (m_Radiance.Get() > 0.0f && LiveTarget(m_RadianceTexture) != nullptr)
    {
        // Radiance textures share the specular array, so the two kinds compete for the same layers
        // and have the same resolution setting.
        const int32_t layer = PlaceLinked(render, kMaterialArraySpecular, m_RadianceTexture);
        PutInt(record, kRecordRadianceLayer, layer);
        if (layer >= 0)
            defines.push_back(u"MATERIAL_RADIANCE_TEXTURE");
    }

    PutInt(record, kRecordCavityLayer, -1);
    if (LiveTarget(m_CavityTexture) != nullptr)
    {
        const int32_t layer = PlaceLinked(render, kMaterialArraySingle, m_CavityTexture);
        PutInt(record, kRecordCavityLayer, layer);
        if (layer >= 0)
            defines.push_back(u"MATERIAL_CAVITY_TEXTURE");
    }

    PutInt(record, kRecordHeightLayer, -1);
    // Skipped at a height of 0, like the radiance texture. It shares the single-channel array with
    // the cavity texture.
    if (m_Height.Get() > 0.0f && LiveTarget(m_HeightTexture) != nullptr)
    {
        const int32_t layer = PlaceLinked(render, kMaterialArraySingle, m_HeightTexture);
        PutInt(record, kRecordHeightLayer, layer);
        if (layer >= 0)
            defines.push_back(u"MATERIAL_HEIGHT_TEXTURE");
    }
}

void CMaterialRender::OnDefaultCopied(CProperty& property)
{
    // Such a copy does not pass through `OnPropertyChanged`, so the marks made there are made here
    // as well.
    m_ValuesDirty = true;
    if (&property == &m_Color)
        m_ColorLinear.SetDirty(true);
}

void CMaterialRender::OnPropertyDirty(CProperty* property)
{
    // Being marked stale is reason enough to pack again: waiting for the change to be announced
    // could leave an outdated value in the record.
    m_ValuesDirty = true;
    CNode::OnPropertyDirty(property);
}

// ---- Modifier:Environment -------------------------------------------------------------------------

CModifierEnvironment::CModifierEnvironment(const char16_t* name)
    : CModifier(name), m_Water(u"Water", u"", u"Shape:Heightmap", kMaterialRenderSavedFlags, kWaterMask),
      m_Caustic(u"Caustic", u"", u"Material:Render", kMaterialRenderSavedFlags, 0),
      m_Wetness(u"Wetness", 0.0f, FLT_MAX, F32X2{0.05f, 0.2f}, kMaterialRenderSavedFlags),
      m_AO(u"AO", u"", u"Texture2", kMaterialRenderSavedFlags, 0),
      m_AOFade(u"AOFade", 0.0f, FLT_MAX, 5.0f, kMaterialRenderSavedFlags),
      m_AOSpherical(u"AOSpherical", 0.0f, 1.0f, 0.0f, kMaterialRenderSavedFlags),
      m_AOContact(u"AOContact", 0.0f, FLT_MAX, F32X2{0.25f, 0.5f}, kMaterialRenderSavedFlags),
      m_Puddle(u"Puddle", false, kMaterialRenderSavedFlags),
      m_PuddleValue(u"PuddleValue", 0.0f, 1.0f, 0.0f, kMaterialRenderSavedFlags),
      m_Snow(u"Snow", u"", u"Material:Render", kMaterialRenderSavedFlags, 0),
      m_Moss(u"Moss", u"", u"Material:Render", kMaterialRenderSavedFlags, 0)
{
    // `m_Water` has to stay first, because the destructor removes properties down to it.
    AddProperties({&m_Water, &m_Caustic, &m_Wetness, &m_AO, &m_AOFade, &m_AOSpherical, &m_AOContact, &m_Puddle,
                   &m_PuddleValue, &m_Snow, &m_Moss});
}

CModifierEnvironment::~CModifierEnvironment()
{
    RemovePropertiesDownTo(&m_Water);
}

namespace
{
/// The water shape's float properties by name (the shape lives in another module).
template <class T>
T* ShapeProperty(CNode& shape, const char16_t* name)
{
    // Null when the shape has no property of that name or has one of another type, so a result
    // needs a test unless `HasWater` has vouched for it.
    return dynamic_cast<T*>(shape.GetProperty(name).As<CProperty>());
}

CNode* ShapeTexture(CNode& shape)
{
    auto* texture = ShapeProperty<CPropertyReference>(shape, u"Texture");
    return texture != nullptr ? texture->GetTargetNode().As<CNode>() : nullptr;
}
} // namespace

bool CModifierEnvironment::HasWater()
{
    if (m_Water.GetLink().GetText().IsEmpty())
        return false;
    CNode* shape = m_Water.GetTargetNode().As<CNode>();
    if (shape == nullptr || shape->IsDisabledGlobally())
        return false;
    // `SetUniforms` relies on this test: after a true answer it uses the shape and its `Height`
    // without checking either again.
    auto* height = ShapeProperty<CPropertyF32>(*shape, u"Height");
    return height != nullptr && height->Get() != 0.0f && ShapeTexture(*shape) != nullptr;
}

void CModifierEnvironment::AddDefines(DefineList& defines)
{
    const bool water = HasWater();
    if (water)
        defines.push_back(u"ENVIRONMENT_WATER");
    // A fade of 0 turns the term off; `SetUniforms` applies the same test before it divides by the
    // fade.
    if (m_AOFade.Get() != 0.0f && LiveTarget(m_AO) != nullptr)
        defines.push_back(u"ENVIRONMENT_AO");
    if (m_AOSpherical.Get() != 0.0f)
        defines.push_back(u"ENVIRONMENT_AO_SPHERICAL");
    const F32X2 contact = m_AOContact.Get();
    // Both components are needed, since either one at 0 switches the contact term off.
    if (contact.x != 0.0f && contact.y != 0.0f)
        defines.push_back(u"ENVIRONMENT_AO_CONTACT");
    if (m_Puddle.Get())
        defines.push_back(u"ENVIRONMENT_PUDDLE");
    // Everything is worked out afresh at each call. Without the reset, a layer that has been
    // unlinked would keep the index it had before.
    m_CausticIndex = m_SnowIndex = m_MossIndex = -1;
    m_MaterialCount = 0;
    m_SnowListed = m_MossListed = false;
    // Adds a layer's own define followed by the defines of its material, so the object's shader is
    // built with what the layer needs. Repeats are left in: snow and moss materials that both
    // glint add the same define twice.
    auto layer = [&](CPropertyReference& reference, const char16_t* define, int32_t& index) {
        auto* material = dynamic_cast<CMaterialRender*>(LiveTarget(reference));
        if (material == nullptr)
            return;
        // The addresses tell which layer is being added; the caustic sets neither flag.
        m_SnowListed |= &reference == &m_Snow;
        m_MossListed |= &reference == &m_Moss;
        defines.push_back(define);
        defines.insert(defines.end(), material->GetDefineList().begin(), material->GetDefineList().end());
        // Can be -1 although the defines are already in the list, namely when the material is not
        // among the packed records.
        index = FindPackedMaterial(material);
        ++m_MaterialCount;
    };
    // The caustic needs water and a mask factor above 0, whereas snow and moss are added at any
    // factor.
    if (water)
        if (auto* caustic = dynamic_cast<CMaterialRender*>(LiveTarget(m_Caustic));
            caustic != nullptr && caustic->MaskFactorProperty().Get() > 0.0f)
            layer(m_Caustic, u"ENVIRONMENT_CAUSTIC", m_CausticIndex);
    layer(m_Snow, u"ENVIRONMENT_SNOW", m_SnowIndex);
    layer(m_Moss, u"ENVIRONMENT_MOSS", m_MossIndex);
    if (m_MaterialCount > 0)
        defines.push_back(u"ENVIRONMENT_MATERIAL");
    defines.push_back(u"ENVIRONMENT");
}

void CModifierEnvironment::SetUniforms(const CHandle& camera)
{
    (void)camera;
    // Sent under the same condition that put the puddle define into the list.
    if (m_Puddle.Get())
    {
        const float puddle = m_PuddleValue.Get();
        SetUniform("EnvPuddle", kUniformFloat, &puddle, 1);
    }
    // Asked again instead of remembered from `AddDefines`, so the shape is checked just before it
    // is used.
    if (HasWater())
    {
        CNode& shape = *m_Water.GetTargetNode().As<CNode>();
        // A shape without an `Offset` keeps zeros here. The offset fills the first three
        // components and the height the fourth.
        F32X4 offsetHeight{0, 0, 0, 0};
        if (auto* offset = ShapeProperty<CPropertyF32X3>(shape, u"Offset"))
        {
            const F32X3 o = offset->Get();
            offsetHeight = F32X4{o.x, o.y, o.z, 0.0f};
        }
        offsetHeight.w = ShapeProperty<CPropertyF32>(shape, u"Height")->Get();
        SetUniform("EnvWaterHeightOffsetScale", kUniformVec4, &offsetHeight, 1);
        F32X2 sizeInverse{0, 0};
        // The inverse is sent, so a size of 100 by 50 becomes 0.01 and 0.02. A shape without a
        // `Size` leaves both at 0.
        if (auto* size = ShapeProperty<CPropertyF32X2>(shape, u"Size"))
            sizeInverse = F32X2{1.0f / size->Get().x, 1.0f / size->Get().y};
        SetUniform("EnvWaterHeightSizei", kUniformVec2, &sizeInverse, 1);
        const F32X2 wetness = m_Wetness.Get();
        SetUniform("EnvWetness", kUniformVec2, &wetness, 1);
        // `HasWater` only promises that the texture resolves to some node, so its type is checked
        // before it is bound.
        if (auto* heightmap = dynamic_cast<CTexture2*>(ShapeTexture(shape)))
            BindTexture(kUnitWaterHeightmap, heightmap->GetDeviceTexture());
        if (m_CausticIndex != -1)
            SetUniform("iMaterialCaustic", kUniformInt, &m_CausticIndex, 1);
    }
    const float fade = m_AOFade.Get();
    // The test keeps the division below from meeting a 0. The default fade of 5 is sent as 0.2.
    if (fade != 0.0f)
        if (auto* occlusion = dynamic_cast<CTexture2*>(LiveTarget(m_AO)))
        {
            BindTexture(kUnitEnvironmentOcclusion, occlusion->GetDeviceTexture());
            const float inverse = 1.0f / fade;
            SetUniform("EnvAoFade", kUniformFloat, &inverse, 1);
        }
    const F32X2 contact = m_AOContact.Get();
    if (contact.x != 0.0f && contact.y != 0.0f)
    {
        // The defaults 0.25 and 0.5 are sent as 0.75 and 2. The condition above keeps the second
        // component from being 0 in the division.
        const F32X2 value{1.0f - contact.x, 1.0f / contact.y};
        SetUniform("EnvAoContact", kUniformVec2, &value, 1);
    }
    const float spherical = m_AOSpherical.Get();
    if (spherical > 0.0f)
        SetUniform("EnvAOSpherical", kUniformFloat, &spherical, 1);
    // A layer whose define went in but that has no record this frame says so with -1: left unset,
    // the program would keep an index another object gave it and draw that material instead.
    if (m_SnowIndex != -1 || m_SnowListed)
        SetUniform("iMaterialSnow", kUniformInt, &m_SnowIndex, 1);
    if (m_MossIndex != -1 || m_MossListed)
        SetUniform("iMaterialMoss", kUniformInt, &m_MossIndex, 1);
    // The same buffer is bound twice, as the constant block "Material" and as a storage buffer, so
    // the records can be reached either way. This happens even when no layer is listed.
    BindConstantBuffer("Material", kMaterialConstantBuffer, 0, 0);
    BindStorageBuffer(kMaterialStorageBinding, kMaterialConstantBuffer);
}

// ---- Registration ---------------------------------------------------------------------------------

CNode* CreateMaterialRender(const char16_t* name)
{
    return new CMaterialRender(name);
}

CNode* CreateModifierEnvironment(const char16_t* name)
{
    return new CModifierEnvironment(name);
}

void RegisterLayerMaterialTypes()
{
    // The name has to agree with the type string given to the `Caustic`, `Snow` and `Moss`
    // references above; renaming it here means changing it there too.
    ProvideRenderNodeType(u"Material:Render", u"Material definitions for layered materials.", CreateMaterialRender,
                          true)
        .Release();
    ProvideRenderNodeType(u"Modifier:Environment", u"Environemnt definitions", CreateModifierEnvironment, true)
        .Release();
}
