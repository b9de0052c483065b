/*
 * Keeps the water of the local map: the sea and rivers as textures, their colour, their sound and
 * their saved form. BuildWater lays the sea, resets the flow, shows the rivers and paints the
 * colour last; the order matters, since RiverBuilt draws each river over what is already there and
 * the colour comes from the resulting depths. OnEvent saves and restores the water and flow
 * textures, measures the listener's distance to water and marks the springs once the map is
 * created. Setting a property can run other code, so handles are held and tested again between
 * steps.
 */
#include "game/sim/world/HydrologyLocal.h"

#include "engine/core/Frame.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/Random.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture2.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "engine/sound/SystemSound.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kHydroDegreesToRadians = 0.017453292f;
/// Saves before this version carried one more byte after the flow texture.
constexpr uint32_t kWaterRecordTrailingByteVersion = 162;
/// Spiral entries of the gain scan: a square of 100 cells a side around the listener.
constexpr uint32_t kWaterGainScanEntries = 10000;
// Beyond this distance the sea is silent; its gain falls in a straight line, while the gain of
// fresh water falls by the square over the shorter distance below.
constexpr float kWaterSeaHearing = 50.0f;
constexpr float kWaterStreamHearing = 37.5f;
/// Pixel formats (engine/render/PixelFormat.cpp's order).
constexpr uint32_t kWaterFormatR16 = 2;
constexpr uint32_t kWaterFormatRG8 = 3;

const char16_t* const kWaterTerrainPath = u"/Tarvion/Entity/Local/Terrain/Texture/Height";
const char16_t* const kWaterFlowPath = u"/Tarvion/Entity/Local/Water/Texture/Flow";
const char16_t* const kWaterColourPath = u"/Tarvion/Entity/Local/Water/Texture/Color";
/// The painted surface colour's largest side: the colour changes slowly across the water.
constexpr uint32_t kWaterMaxColourSide = 1024;
constexpr uint32_t kWaterFormatRGBA8 = 6;
const char16_t* const kWaterRiverProfilePath = u"/Tarvion/Entity/Local/River/Resource/RiverProfile";
const char16_t* const kWaterSpringPath = u"/Tarvion/Entity/Local/Object/List/SpringRiver/Entity";

// Searches from the given node, or from the root when none is given.
CNode* FindWaterNode(const char16_t* path, CNode* from = nullptr)
{
    CName name(path);
    return FindNode(from != nullptr ? from : GetRootNode().As<CNode>(), name, false).As<CNode>();
}

CGroupClone* HeldWaterPool(CHandle& held, const char16_t* path)
{
    // A dead handle is resolved again on each call, so a pool that appears later is still found.
    if (!held.IsAlive())
        held = CHandle(FindWaterNode(path) != nullptr ? FindWaterNode(path)->GetHandle() : CHandle());
    return dynamic_cast<CGroupClone*>(held.Get());
}

/// The texture a heightmap shape reads, or null.
CTexture2* WaterShapeTexture(CShapeHeightmap* shape)
{
    return shape != nullptr ? shape->TextureProperty().GetTargetNode().As<CTexture2>() : nullptr;
}

/// The normalised place of a height inside the map's range; 0 on a flat map, which has no span
/// to divide by.
float WaterHeightFraction(float height, const F32X3& range)
{
    // A height of 150 in a range of 100 to 300 gives 0.25. The result is not clamped: a height
    // outside the range gives a value below 0 or above 1.
    const float span = range.y - range.x;
    if (!(span != 0.0f) || !std::isfinite(span))
        return 0.0f;
    const float fraction = (height - range.x) / span;
    return std::isfinite(fraction) ? fraction : 0.0f;
}

/// Brings a texture to the side, format, wrap and filter asked; false when the texture died on
/// the way (its listeners may do anything).
bool FitWaterTexture(CTexture2& texture, uint32_t side, uint32_t format)
{
    // Each property is set only when it differs, which spares its listeners, and the handle is
    // tested before each further access because a set may have destroyed the texture. After false
    // the caller must not use the reference again.
    CHandle hold(texture.GetHandle());
    if (texture.PixelFormatProperty().GetIndex() != format)
        texture.PixelFormatProperty().SetIndex(format);
    if (hold.IsAlive() && (texture.SizeProperty().Get().x != side || texture.SizeProperty().Get().y != side))
        texture.SizeProperty().Set(U32X2{side, side});
    if (hold.IsAlive() && texture.WrapProperty().GetIndex() != 0)
        texture.WrapProperty().SetIndex(0);
    if (hold.IsAlive() && texture.FilterProperty().GetIndex() != 1)
        texture.FilterProperty().SetIndex(1);
    return hold.IsAlive();
}

bool HasWaterDeviceTexture(const CTexture2* texture)
{
    return texture != nullptr && texture->GetDeviceTexture() != 0;
}

/// Tells a texture's readers that it changed: one the device holds is read back from it on the
/// next read; one that lives on the CPU keeps its pixels (a read-back would find nothing).
void TouchWaterTexture(CTexture2& texture)
{
    if (HasWaterDeviceTexture(&texture))
        texture.Touch();
    else
        texture.CNode::Touch();
}

void ClearWaterTexture(CTexture2& texture, float r, float g, float b, float a)
{
    // Callers must first make sure that the device texture exists. The colour mask is opened
    // because it limits clears as well as draws, and the texture stays bound as the render target
    // afterwards.
    const U32X2 size = texture.SizeProperty().Get();
    SetRenderTargetCount(1);
    SetColorTarget(0, texture.GetDeviceTexture(), -1, 0);
    SetViewport(0, 0, static_cast<int32_t>(size.x), static_cast<int32_t>(size.y));
    SetColorMask(true, true, true, true);
    ClearColor(r, g, b, a);
}

/// A texture's node data: its 8-byte value packs the side and the pixel format (width, height,
/// format in 16 bits each), its bytes are the pixels of level 0.
void WriteWaterTextureData(CStreamWriter& writer, CTexture2* texture)
{
    if (texture == nullptr)
    {
        // Value 0 without bytes is the empty form, which ApplyWaterTextureData passes over; the
        // reader still finds a record in this place.
        WriteNodeData(writer, 0, {});
        return;
    }
    const U32X2 size = texture->SizeProperty().Get();
    const uint64_t format = texture->GetBufferFormat();
    const std::vector<uint8_t>& pixels = texture->BufferProperty().Get();
    const uint64_t expected = GetImageByteSize(static_cast<uint32_t>(format), size.x, size.y, 0);
    // With fewer bytes than level 0 needs, the copy below would run past the end of the pixels.
    // Bytes beyond level 0 are not written.
    if (pixels.size() < expected || expected == 0)
    {
        WriteNodeData(writer, 0, {});
        return;
    }
    // A side of 512 in format 2 gives 0x202000200: width in the low 16 bits, height in the next
    // 16, format from bit 32 up.
    const uint64_t value = (uint64_t{size.x} & 0xFFFF) | ((uint64_t{size.y} & 0xFFFF) << 16) | (format << 32);
    WriteNodeData(writer, value, std::vector<uint8_t>(pixels.begin(), pixels.begin() + static_cast<ptrdiff_t>(expected)));
}

/// Puts saved pixels back into a texture. A record that does not describe its own bytes (a
/// damaged or hostile save) is logged and leaves the texture as it was; an empty one too.
void ApplyWaterTextureData(CTexture2* texture, uint64_t value, std::vector<uint8_t>& bytes, const char16_t* what)
{
    if (texture == nullptr || (value == 0 && bytes.empty()))
        return;
    // Unpacked the way WriteWaterTextureData packs it. The checks below come before the texture is
    // touched: a 512 x 512 R16 image, for one, must bring exactly 524288 bytes.
    const uint32_t width = static_cast<uint32_t>(value & 0xFFFF);
    const uint32_t height = static_cast<uint32_t>((value >> 16) & 0xFFFF);
    const uint32_t format = static_cast<uint32_t>(value >> 32);
    // Any plain colour format the pixels fill exactly (scenario maps bring their own water images).
    const bool known = format != 0 && format < kPixelFormatCount && GetPixelFormatBits(format) != 0 &&
                       !IsCompressedFormat(format) && !IsDepthFormat(format) && !IsMultisampleFormat(format);
    // The map's textures are square, one texel a cell.
    if (!known || width == 0 || width != height || width > kMaxMapSide ||
        GetImageByteSize(format, width, height, 0) != bytes.size())
    {
        PrintLog(kLogWarning, u"Component:Hydrology:Local: the saved %ls texture (%u x %u, format %u, %u bytes) is "
                 u"damaged; it keeps its pixels",
                 what, width, height, format, static_cast<uint32_t>(bytes.size()));
        return;
    }
    // Side and format are set first, so the pixels meet a texture of their own shape. The bytes
    // are then moved out of the caller's vector, which must not be relied on afterwards.
    if (!FitWaterTexture(*texture, width, format))
        return;
    texture->BufferProperty().Set(std::move(bytes));
}

void SetWaterGainNode(CNode* map, const char16_t* path, float gain)
{
    // The value is set only on a change, so listeners do not run at each measurement. A missing
    // node is passed over.
    if (auto* node = dynamic_cast<CF32*>(FindWaterNode(path, map)))
        if (node->ValueProperty().Get() != gain)
            node->ValueProperty().Set(gain);
}

/// A device copy of a texture's level 0 for the river pass to read while it writes the texture
/// itself (reading a render target is undefined); 0 when none could be had.
uint32_t CopyWaterForReading(const CTexture2* texture)
{
    if (!HasWaterDeviceTexture(texture))
        return 0;
    const U32X2 size = const_cast<CTexture2*>(texture)->SizeProperty().Get();
    const uint32_t format = const_cast<CTexture2*>(texture)->PixelFormatProperty().GetIndex();
    // The caller owns the copy and must destroy it; RiverBuilt does so after its draw.
    uint32_t copy = CreateTexture2D(size.x, size.y, format);
    if (copy == 0)
        return 0;
    SetTextureFilter(copy, 0);
    SetTextureWrap(copy, 0);
    CopyTexture(copy, texture->GetDeviceTexture(), 0, 0, 0, 0, 0, 0, -1);
    return copy;
}
} // namespace

CComponentHydrologyLocal::CComponentHydrologyLocal() : CComponentHydrology(u"Component:Hydrology:Local") {}

CComponentHydrologyLocal::~CComponentHydrologyLocal()
{
    ReleaseOwnedObject();
}

CEntityLocal* CComponentHydrologyLocal::GetLocal() const
{
    // The owner goes first; a component on another node works on the world's local map, and the
    // result can be null.
    if (auto* local = dynamic_cast<CEntityLocal*>(GetOwner()))
        return local;
    return GetEntityLocal();
}

void CComponentHydrologyLocal::SetOwner(CNode* node)
{
    // A component that changes hands lets go of what it held for the old map.
    if (GetOwner() != nullptr || node != nullptr)
        ReleaseOwnedObject();
    // The base class changes the owner only after the object held for the old map is released.
    CComponentHydrology::SetOwner(node);
}

void CComponentHydrologyLocal::ReleaseOwnedObject()
{
    m_OwnedObject.Release();
}

F32X4 CComponentHydrologyLocal::GetMapArea()
{
    CEntityLocal* local = GetLocal();
    return local != nullptr ? local->GlobalAreaProperty().Get() : F32X4{0.0f, 0.0f, 0.0f, 0.0f};
}

F32X3 CComponentHydrologyLocal::ToMapPosition(const F32X2& place, float height)
{
    CEntityLocal* local = GetLocal();
    CEntityGlobal* global = GetEntityGlobal();
    if (local == nullptr || global == nullptr)
        return {0.0f, height, 0.0f};
    // Units: d is degrees of latitude per kilometre, c the circumference in kilometres, s metres
    // per cell and n cells per side.
    const float d = global->LatitudeDegreesPerKm();
    const float c = global->GetCircumference();
    const float s = local->GetCellMetres();
    const float n = static_cast<float>(local->GetSide());
    const F32X2 location = local->GlobalLocationProperty().Get();
    const F32X4 area = local->GlobalAreaProperty().Get();
    // The point a quarter kilometre north and east: it stands in the middle of its cell.
    const float b = place.y + 0.25f * d;
    // Kilometres round the parallel at the place and at the shifted point; a degree of longitude
    // shrinks with the cosine of the latitude.
    const float widthHere = std::cos(place.y * kHydroDegreesToRadians) * c;
    const float widthThere = std::cos(b * kHydroDegreesToRadians) * c;
    float z = 0.0f, x = 0.0f;
    // A zero width or scale would divide to infinity or NaN; the place then stays at the map's
    // corner, x = 0 and z = 0.
    if (widthHere != 0.0f && widthThere != 0.0f && d != 0.0f)
    {
        // Longitude of the map's west edge at this latitude. Half the side is n x s / 2000
        // kilometres, and 360 degrees / 2000 gives the 0.18.
        const float west = location.x - 0.18f / widthThere * (n * s);
        // The quarter kilometre east is 90 / widthHere degrees, a quarter of 360. The result is
        // kilometres from the west edge, turned into cells next: 1 km with cells of 2 m is z =
        // 500. z runs east and x north.
        const float kmEast = (place.x + 90.0f / widthHere - west) * widthThere / 360.0f;
        z = kmEast * 1000.0f / s;
        x = (b - area.y) / d * 1000.0f / s;
    }
    if (height != 0.0f)
        return {x, height, z};
    // Rivers ask for the ground: along one river it never rises downstream.
    if (CShapeHeightmap* shape = local->GetTerrainShape())
    {
        // The sampler takes east first, and the clamp holds places off the map at its border. The
        // minimum depends on call order, from source to mouth: grounds of 120, 118 and 121 come
        // out as 120, 118 and 118. Points that ShowRivers then thins out have lowered it too.
        const float ground = shape->SampleHeight(std::clamp(z, 0.0f, n), std::clamp(x, 0.0f, n));
        if (std::isfinite(ground))
            m_RunningMinimum = std::min(m_RunningMinimum, ground);
    }
    // FLT_MAX means that no ground has been sampled yet; the height is then 0.
    return {x, m_RunningMinimum != FLT_MAX ? m_RunningMinimum : 0.0f, z};
}

CGroupClone* CComponentHydrologyLocal::GetRiverPool()
{
    return HeldWaterPool(m_RiverPool, u"/Tarvion/Entity/Local/River/Pool");
}

CGroupClone* CComponentHydrologyLocal::GetLakePool()
{
    return HeldWaterPool(m_LakePool, u"/Tarvion/Entity/Local/Lake/Pool");
}

CTexture2* CComponentHydrologyLocal::GetTerrainTexture()
{
    // The texture at the fixed path goes first; the one the terrain shape reads is used only when
    // that is missing.
    if (auto* texture = dynamic_cast<CTexture2*>(FindWaterNode(kWaterTerrainPath)))
        return texture;
    CEntityLocal* local = GetLocal();
    return local != nullptr ? WaterShapeTexture(local->GetTerrainShape()) : nullptr;
}

CTexture2* CComponentHydrologyLocal::GetWaterTexture()
{
    CEntityLocal* local = GetLocal();
    return local != nullptr ? WaterShapeTexture(local->GetWaterShape()) : nullptr;
}

CTexture2* CComponentHydrologyLocal::GetFlowTexture()
{
    return dynamic_cast<CTexture2*>(FindWaterNode(kWaterFlowPath));
}

void CComponentHydrologyLocal::BuildWater()
{
    CEntityLocal* local = GetLocal();
    if (local == nullptr)
        return;
    CHandle self(local->GetHandle());
    const uint32_t side = local->GetSide();
    // The same fraction of the height range that RiverBuilt passes to the shader, so both work
    // from one sea level.
    const float sea = WaterHeightFraction(local->GetSeaLevel(), local->HeightRangeProperty().Get());
    CHandle waterHold(GetWaterTexture() != nullptr ? GetWaterTexture()->GetHandle() : CHandle());
    if (auto* water = waterHold.As<CTexture2>(); water != nullptr && side != 0 && FitWaterTexture(*water, side, kWaterFormatR16))
    {
        if (HasWaterDeviceTexture(water))
            ClearWaterTexture(*water, sea, 0.0f, 0.0f, 0.0f);
        else
        {
            // Without a device the CPU side carries the sea level, so the map still reads it.
            const uint16_t level = static_cast<uint16_t>(std::lround(std::clamp(sea, 0.0f, 1.0f) * 65535.0f));
            // Two bytes a cell, low byte first: a sea level of 0.5 becomes 32768, stored as 0 and
            // 128.
            std::vector<uint8_t> pixels(size_t{side} * side * 2);
            for (size_t i = 0; i < pixels.size(); i += 2)
            {
                pixels[i] = static_cast<uint8_t>(level & 0xFF);
                pixels[i + 1] = static_cast<uint8_t>(level >> 8);
            }
            water->BufferProperty().Set(std::move(pixels));
        }
        if (waterHold.IsAlive())
            TouchWaterTexture(*water);
    }
    else if (side != 0)
        PrintLog(kLogWarning, u"%ls: the map has no water texture; the sea is not laid", GetTypeName());
    if (!self.IsAlive())
        return;
    CHandle flowHold(GetFlowTexture() != nullptr ? GetFlowTexture()->GetHandle() : CHandle());
    if (auto* flow = flowHold.As<CTexture2>(); flow != nullptr && side != 0)
    {
        // Only format 0 is replaced by RG8; a format already chosen, as a loaded image may bring,
        // is kept.
        const uint32_t format = flow->PixelFormatProperty().GetIndex() == 0 ? kWaterFormatRG8
                                                                            : flow->PixelFormatProperty().GetIndex();
        if (FitWaterTexture(*flow, side, format))
        {
            // Both channels start at their middle value: 0.5 on the device, 128 of 255 on the CPU.
            if (HasWaterDeviceTexture(flow))
                ClearWaterTexture(*flow, 0.5f, 0.5f, 0.0f, 0.0f);
            else if (format == kWaterFormatRG8)
                flow->BufferProperty().Set(std::vector<uint8_t>(size_t{side} * side * 2, 128));
            if (flowHold.IsAlive())
                TouchWaterTexture(*flow);
        }
    }
    if (!self.IsAlive())
        return;
    if (CGroupClone* pool = GetRiverPool())
    {
        CHandle poolHold(pool->GetHandle());
        // The signal may run code that destroys the pool, so the handle is tested before
        // DisableAll. Both must come before ShowRivers, which takes clones without switching the
        // old ones off.
        pool->DisableProperty().Send(poolHold);
        if (poolHold.IsAlive())
            pool->DisableAll();
    }
    if (self.IsAlive())
        ShowRivers();
    if (self.IsAlive())
        PaintWaterColour();
}

void CComponentHydrologyLocal::PaintWaterColour()
{
    CEntityLocal* local = GetLocal();
    auto* colour = dynamic_cast<CTexture2*>(FindWaterNode(kWaterColourPath));
    if (local == nullptr || colour == nullptr || local->GetSide() == 0)
        return;
    const uint32_t side = local->GetSide();
    // A side of 2048 is painted at 1024 with a step of 2, so texel 0 samples position 1.0, the
    // middle of the two cells it covers.
    const uint32_t paint = std::min(side, kWaterMaxColourSide);
    const float step = static_cast<float>(side) / static_cast<float>(paint);
    // Filled with zeros, so the dry texels skipped below stay fully transparent.
    std::vector<uint8_t> pixels(size_t{paint} * paint * 4);
    // Shallow water shows the bed through it, pale and clear; deep water is dark and opaque.
    constexpr float kShallow[3] = {0.36f, 0.64f, 0.70f};
    constexpr float kDeep[3] = {0.04f, 0.17f, 0.36f};
    constexpr float kDeepMetres = 12.0f;
    for (uint32_t row = 0; row < paint; ++row)
        for (uint32_t column = 0; column < paint; ++column)
        {
            const float x = (static_cast<float>(column) + 0.5f) * step, y = (static_cast<float>(row) + 0.5f) * step;
            const float depth = local->SampleWaterHeight(x, y) - local->SampleHeight(x, y);
            uint8_t* texel = &pixels[(size_t{row} * paint + column) * 4];
            // Negated so that a NaN depth counts as dry.
            if (!(depth > 0.0f))
                continue;
            // The square root puts most of the change into shallow water. A depth of 3 gives t =
            // 0.5: red lands halfway between 0.36 and 0.04, at 0.20 or 51, and alpha is 0.55 +
            // 0.175 = 0.725, stored as 185.
            const float t = std::sqrt(std::min(depth / kDeepMetres, 1.0f));
            for (int c = 0; c < 3; ++c)
                texel[c] = static_cast<uint8_t>(std::lround((kShallow[c] + (kDeep[c] - kShallow[c]) * t) * 255.0f));
            // The shore fades in over the first half metre.
            const float alpha = std::min(depth / 0.5f, 1.0f) * (0.55f + 0.35f * t);
            texel[3] = static_cast<uint8_t>(std::lround(alpha * 255.0f));
        }
    if (!FitWaterTexture(*colour, paint, kWaterFormatRGBA8))
        return;
    // On a device the pixels go up and the texture is touched; on the CPU they stay.
    colour->BufferProperty().Set(std::move(pixels));
}

// Draws the river's mesh into the terrain texture and, for a wet river, into the water and flow
// textures in the same pass. The textures are copied afresh on each call, so a river reads what
// the earlier ones left.
void CComponentHydrologyLocal::RiverBuilt(CNode* clone)
{
    CEntityLocal* local = GetLocal();
    if (clone == nullptr || local == nullptr || clone->IsDisabledGlobally())
        return;
    const F32X3 range = local->HeightRangeProperty().Get();
    const float visualRange = local->VisualHeightRangeProperty().Get();
    // A flat map has no heights to carve and no span to normalise by: no river is drawn.
    if (!(range.y != range.x) || !(visualRange != 0.0f) || !std::isfinite(visualRange))
    {
        PrintLog(kLogInfo, u"%ls: the map is flat; its rivers are not drawn", GetTypeName());
        return;
    }
    ++m_RiversDrawn;
    CHandle cloneHold(clone->GetHandle());
    CName meshPath(u"Render/Mesh");
    CHandle meshHold(FindNode(clone, meshPath, false));
    auto* mesh = meshHold.As<CMesh>();
    CName waterPath(u"Property/Water");
    // Despite the variable's name, true means water: a true or missing flag makes the river wet,
    // and false leaves only the terrain to be drawn into.
    auto* dryFlag = dynamic_cast<CBool*>(FindNode(clone, waterPath, false).Get());
    const bool wet = dryFlag == nullptr || dryFlag->ValueProperty().Get();

    CHandle terrainHold(GetTerrainTexture() != nullptr ? GetTerrainTexture()->GetHandle() : CHandle());
    CHandle waterHold(GetWaterTexture() != nullptr ? GetWaterTexture()->GetHandle() : CHandle());
    CHandle flowHold(GetFlowTexture() != nullptr ? GetFlowTexture()->GetHandle() : CHandle());
    auto* terrain = terrainHold.As<CTexture2>();
    auto* water = waterHold.As<CTexture2>();
    auto* flow = flowHold.As<CTexture2>();
    const uint32_t side = local->GetSide();
    // A wet river needs all three device textures, a dry one only the terrain. Without them, or
    // without indices, the draw is skipped but the textures are still touched at the end.
    const bool drawable = mesh != nullptr && !mesh->IndexProperty().Get().empty() && HasWaterDeviceTexture(terrain) &&
                          (!wet || (HasWaterDeviceTexture(water) && HasWaterDeviceTexture(flow))) && side != 0;
    if (drawable)
    {
        std::vector<std::u16string> defines{u"LOCAL"};
        if (wet)
            defines.push_back(u"WATER");
        const uint32_t program = GetShaderProgram(u"QZ_HydrologyRiver.glsl", defines);
        if (program != 0)
        {
            // Copies, render targets and texture units share one order: 0 terrain, 1 water, 2
            // flow. A dry river leaves the last two copies at 0, so nothing is bound there.
            uint32_t copies[3] = {CopyWaterForReading(terrain), wet ? CopyWaterForReading(water) : 0,
                                  wet ? CopyWaterForReading(flow) : 0};
            SetViewport(0, 0, static_cast<int32_t>(side), static_cast<int32_t>(side));
            SetRenderTargetCount(wet ? 3 : 1);
            SetDepthTarget(0, -1, 0);
            SetColorTarget(0, terrain->GetDeviceTexture(), -1, 0);
            if (wet)
            {
                SetColorTarget(1, water->GetDeviceTexture(), -1, 0);
                SetColorTarget(2, flow->GetDeviceTexture(), -1, 0);
            }
            for (uint32_t unit = 0; unit < 3; ++unit)
                BindTexture(unit, copies[unit]);
            SetBlendMode(0);
            SetColorMask(true, true, true, true);
            // Both faces: a river's strip turns whichever way its course bends.
            SetCullMode(2);
            SetDepthWrite(false);
            SetDepthFunc(0);
            SetStencilTest(0, 0);
            auto* profile = dynamic_cast<CTexture2*>(FindWaterNode(kWaterRiverProfilePath));
            BindTexture(3, HasWaterDeviceTexture(profile) ? profile->GetDeviceTexture() : 0);
            UseProgram(program);
            // Spreads the two units of clip space over the side: at 1024 cells, 512 cells make
            // 1.0.
            const float toScreen = 2.0f / static_cast<float>(side);
            // Both divisions are finite: a zero visualRange was turned away above, and a zero side
            // is not drawable.
            const float normalization = 1.0f / visualRange;
            const float seaLevel = WaterHeightFraction(local->GetSeaLevel(), range);
            SetUniform("ToScreenSpace", 1, &toScreen, 1);
            SetUniform("Normalization", 1, &normalization, 1);
            SetUniform("SeaLevel", 1, &seaLevel, 1);
            const std::vector<F32X3>& positions = mesh->PositionProperty().Get();
            const std::vector<F32X2>& uv = mesh->UVProperty().Get();
            const std::vector<float>& mask = mesh->MaskProperty().Get();
            SetPositionStream(positions);
            // A list shorter than the positions would be read past its end, so one constant value
            // serves all vertices instead.
            if (uv.size() >= positions.size())
                SetVertexStream(1, uv.data(), 2, static_cast<uint32_t>(positions.size()));
            else
                SetVertexAttrib4(1, 0.5f, 0.0f, 0.0f, 1.0f);
            if (!mask.empty() && mask.size() >= positions.size())
                SetVertexStream(2, mask.data(), 1, static_cast<uint32_t>(positions.size()));
            else
                SetVertexAttrib4(2, 1.0f, 1.0f, 1.0f, 1.0f);
            DrawIndexed(mesh->IndexProperty().Get(), 1);
            // Attribute settings outlive the draw and would reach the next one if they were not
            // cleared.
            ClearVertexAttrib2(1);
            ClearVertexAttrib2(2);
            // Unbound before the copies are destroyed below.
            for (uint32_t unit = 0; unit < 4; ++unit)
                BindTexture(unit, 0);
            SetRenderTargetCount(1);
            for (uint32_t& copy : copies)
                if (copy != 0)
                    DestroyTexture(copy);
        }
    }
    // What reads the textures follows, whatever was drawn into them.
    for (CHandle* hold : {&terrainHold, &waterHold, &flowHold})
        if (auto* texture = hold->As<CTexture2>())
            TouchWaterTexture(*texture);
}

void CComponentHydrologyLocal::OnEvent(uint32_t code, void* payload)
{
    CComponentHydrology::OnEvent(code, payload);
    switch (code)
    {
    case kGameMessageCreate:
        SetGains(0.0f, 0.0f);
        break;
    case kGameMessageRead:
        SetGains(0.0f, 0.0f);
        // The colour is not part of the record, so it is painted again from the restored textures;
        // after a failed read it is left alone.
        if (CStreamReader* reader = GameMessageReader(code, payload))
            if (ReadRecord(*reader))
                PaintWaterColour();
        break;
    case kGameMessageClear:
    case kGameMessagePlayInput:
        // No map, no water to hear.
        SetGains(0.0f, 0.0f);
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteRecord(*writer);
        break;
    case kGameMessageFrame:
        // A measurement visits up to 9999 cells, so it runs on odd frames only, and not before the
        // map is ready.
        if ((GetFrameCount() & 1u) != 0)
            if (CEntityLocal* local = GetLocal(); local != nullptr && local->IsMapReady())
                UpdateGains();
        break;
    case kGameMessageLocalMapCreated:
        // Works from the sources the last ShowRivers left, so the rivers must have been shown
        // before this message.
        SpawnSprings();
        break;
    default:
        break;
    }
}

void CComponentHydrologyLocal::WriteRecord(CStreamWriter& writer)
{
    // Water first, then flow: ReadRecord takes them back in this order.
    WriteWaterTextureData(writer, GetWaterTexture());
    WriteWaterTextureData(writer, GetFlowTexture());
}

bool CComponentHydrologyLocal::ReadRecord(CStreamReader& reader)
{
    uint64_t waterValue = 0, flowValue = 0;
    std::vector<uint8_t> waterBytes, flowBytes;
    // Both parts, and the old trailing byte, are read before either is applied, so a record cut
    // short leaves both textures as they were.
    if (!ReadNodeData(reader, waterValue, waterBytes) || !ReadNodeData(reader, flowValue, flowBytes))
    {
        FailStreamForm(u"local water record cut short");
        return false;
    }
    // The byte is read and dropped so that the stream stands at the start of whatever follows this
    // record.
    if (GetSavedGameReadVersion() < kWaterRecordTrailingByteVersion)
    {
        uint8_t dropped = 0;
        if (!ReadStreamBytes(reader, &dropped, 1))
        {
            FailStreamForm(u"local water record cut short");
            return false;
        }
    }
    ApplyWaterTextureData(GetWaterTexture(), waterValue, waterBytes, u"water");
    ApplyWaterTextureData(GetFlowTexture(), flowValue, flowBytes, u"flow");
    return true;
}

void CComponentHydrologyLocal::SetGains(float sea, float water)
{
    // Kept in the members even without a map; only the nodes need one.
    m_SeaGain = sea;
    m_WaterGain = water;
    CEntityLocal* local = GetLocal();
    if (local == nullptr)
        return;
    CHandle self(local->GetHandle());
    SetWaterGainNode(local, u"../Water/Property/SeaGain", sea);
    // Listeners of the first gain may have destroyed the map.
    if (self.IsAlive())
        SetWaterGainNode(local, u"../Water/Property/WaterGain", water);
}

void CComponentHydrologyLocal::UpdateGains()
{
    CSystemSound* sound = GetSystemSound();
    auto* listener = sound != nullptr ? sound->ListenerProperty().GetTargetNode().As<CTx>() : nullptr;
    if (listener == nullptr)
        return;
    // Elements 12 to 14 of the global matrix are its translation, the listener's position. Without
    // a listener the earlier gains stay.
    const F32X4X4& m = listener->TxGlobalProperty().Get();
    MeasureGains(F32X3{m.m[12], m.m[13], m.m[14]});
}

// Turns the distances to the nearest sea and the nearest fresh water into gains. The scan cannot
// stop at the first wet cell: the distance includes the height difference, and the two kinds are
// sought separately.
void CComponentHydrologyLocal::MeasureGains(const F32X3& listener)
{
    CEntityLocal* local = GetLocal();
    if (local == nullptr)
        return;
    const float px = listener.x, py = listener.y, pz = listener.z;
    EnsureSpiralOffsets(kWaterGainScanEntries);
    const F32X2* spiral = GetSpiralOffsets();
    const F32X3 range = local->HeightRangeProperty().Get();
    const float n = static_cast<float>(local->GetSide());
    const float sea = local->GetSeaLevel();
    // World height is half the height above the range's lower end: py = 50 with range.x = -100
    // gives 0.
    const float listenerHeight = py * 2.0f + range.x;
    // Both start beyond their hearing distance, so finding no water gives a gain of 0.
    float nearestSea = 1000.0f, nearestFresh = 1000.0f;
    if (std::isfinite(px) && std::isfinite(pz))
        for (uint32_t i = 1; i < kWaterGainScanEntries; ++i)
        {
            // Columns follow world z and rows world x, as in ToMapPosition.
            const float fx = pz + spiral[i].x, fy = px + spiral[i].y;
            // Places up to one cell past the border pass and are clamped before sampling.
            if (!(fx > -1.0f && fy > -1.0f && fx < n + 1.0f && fy < n + 1.0f))
                continue;
            const int32_t column = static_cast<int32_t>(fx), row = static_cast<int32_t>(fy);
            if (!local->IsOnGrid(column, row) || (column == 0 && row == 0))
                continue;
            const float cx = std::clamp(fx, 0.0f, n), cy = std::clamp(fy, 0.0f, n);
            const float w = local->SampleWaterHeight(cx, cy);
            const float g = local->SampleHeight(cx, cy);
            if (!(w - g > 0.0f))
                continue;
            const float dy = cy - px, dx = cx - pz, dh = w - listenerHeight;
            const float distance = std::sqrt(dy * dy + dx * dx + dh * dh);
            // Water standing above the sea level counts as fresh; at or below it, as sea.
            if (w > sea)
                nearestFresh = std::min(nearestFresh, distance);
            else
                nearestSea = std::min(nearestSea, distance);
        }
    // At 25 away the sea's gain is 0.5.
    const float seaGain = nearestSea >= kWaterSeaHearing ? 0.0f : 1.0f - nearestSea / kWaterSeaHearing;
    const float near = 1.0f - nearestFresh / kWaterStreamHearing;
    // At 18.75 away near is 0.5 and the gain 0.25. The distance test is needed because near turns
    // negative further out: at 75 it is -1, and its square would give full gain.
    const float waterGain = nearestFresh >= kWaterStreamHearing ? 0.0f : near * near;
    SetGains(seaGain, waterGain);
}

void CComponentHydrologyLocal::SpawnSprings()
{
    auto* entity = dynamic_cast<CEntityBase*>(FindWaterNode(kWaterSpringPath));
    auto* location = entity != nullptr ? dynamic_cast<CComponentLocation*>(
                                             entity->GetComponentOfKind(kComponentKindLocationLocal))
                                       : nullptr;
    if (location == nullptr)
    {
        if (!m_RiverSources.empty())
            PrintLog(kLogWarning, u"%ls: no spring entity with a location; %u springs are not marked", GetTypeName(),
                     static_cast<uint32_t>(m_RiverSources.size()));
        return;
    }
    // The location is a component of this entity, so it is used only while the handle lives.
    CHandle hold(entity->GetHandle());
    // Copied: spawning runs the entity's code, which may show the rivers again.
    const std::vector<F32X3> springs = m_RiverSources;
    for (const F32X3& spring : springs)
    {
        if (!hold.IsAlive())
            return;
        // Spreads the random number over a full turn: 65535 gives 2 pi, 32768 about half a turn.
        const float angle = static_cast<float>(NextRandom()) * 6.2831855f / 65535.0f;
        // ShowRivers stores z first and x second, so spring.x is the place east and spring.y the
        // place north; the stored height is not passed on.
        location->SpawnAt(spring.x, spring.y, angle, FLT_MAX, kNoInstanceHandle, kNoInstanceHandle);
    }
}
