/*
 * Places landmarks, rivers and lakes on the region map, turns the river strips into a distance
 * texture and works out the region's temperature each game minute. A component takes its region
 * from its owner, or the live region map when the owner is something else, and converts degrees to
 * cells and cells to the display frame. Game messages drive the work: the pools are filled first,
 * then the distance texture is drawn from the river clones left enabled. Without a region the
 * areas come back as zeros and the temperature stays as it was.
 */
#include "game/sim/world/RegionComponents.h"

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture2.h"
#include "engine/render/generators/TextureGenerator.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "game/entity/GameMessages.h"
#include "game/sim/world/Climate.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"

#include <cmath>

namespace
{
constexpr float kRegionDegreesToRadians = 0.017453292f;

// The caller's handle is the cache: the path is searched from the root only while that handle is
// dead, so a pool that was deleted and made again is found on the next call. The answer can be
// null and has to be tested before use.
CGroupClone* FindRegionPool(CHandle& held, const char16_t* path)
{
    if (!held.IsAlive())
    {
        CName name(path);
        held = FindNode(GetRootNode().As<CNode>(), name, false);
    }
    return held.As<CGroupClone>();
}

/// The region the component belongs to: its owner, else the live region map.
CEntityRegion* RegionOf(const CComponent& component)
{
    if (auto* region = dynamic_cast<CEntityRegion*>(component.GetOwner()))
        return region;
    return GetEntityRegion();
}

/// A region position in the region's display frame: X along rows, Z along columns.
F32X3 ToRegionDisplay(CEntityRegion& region, const F32X2& cell, float height)
{
    // The axes cross here: the row (cell.y) becomes X and the column (cell.x) becomes Z. With a
    // scale of (2, 5), cell (3, 7) lands at X = 7 x 2 = 14 and Z = 3 x 5 = 15.
    const F32X2 scale = region.VisualScaleProperty().Get();
    return {cell.y * scale.x, height, cell.x * scale.y};
}

/// The region's ground (km) at a cell from its heightmap's texels; the fallback while the
/// heightmap holds no heights (a game before its region was made).
float RegionGroundAt(CEntityRegion& region, const F32X2& cell, float fallback)
{
    CShapeHeightmap* shape = region.GetTerrainShape();
    return shape != nullptr && shape->IsOwnReady() ? shape->SampleHeightTexel(cell.x, cell.y) : fallback;
}

/// The game's historical year (0 without a game state).
float GetYearHistory()
{
    CNode* game = GetGameStateSlot(kGameStateSlotGame).As<CNode>();
    CProperty* property = game != nullptr ? game->FindProperty(CName(u"YearHistory")).As<CProperty>() : nullptr;
    // The type is compared before the static_cast, because a property of this name but another
    // type would otherwise be read through the wrong class.
    return property != nullptr && property->GetType() == ValueTypeF32 ? static_cast<CPropertyF32*>(property)->Get()
                                                                        : 0.0f;
}
}

float RoundHalfAway(float value)
{
    return std::round(value);
}

// ---- Landmarks ------------------------------------------------------------------------------------

CComponentLandmarkRegion::CComponentLandmarkRegion() : CComponentLandmark(u"Component:Landmark:Region") {}

F32X4 CComponentLandmarkRegion::GetMapArea()
{
    CEntityRegion* region = RegionOf(*this);
    return region != nullptr ? region->GlobalAreaProperty().Get() : F32X4{0.0f, 0.0f, 0.0f, 0.0f};
}

// Goes from degrees to a cell, then to the display frame. Without a region there is no grid to
// place the point on, so X and Z are 0 and the height is handed back untouched.
F32X3 CComponentLandmarkRegion::ToMapPosition(const F32X2& place, float height)
{
    CEntityRegion* region = RegionOf(*this);
    if (region == nullptr)
        return {0.0f, height, 0.0f};
    const F32X2 cell = region->GeoToCell(place.x, place.y);
    // Exactly 0 means "no height given", so a caller can't ask for a marker at height 0 itself.
    // While the heightmap has no heights the marker stands at the region's sea level.
    if (height == 0.0f)
        height = RegionGroundAt(*region, cell, region->GetSeaLevel());
    return ToRegionDisplay(*region, cell, height);
}

CGroupClone* CComponentLandmarkRegion::GetLandmarkPool()
{
    return FindRegionPool(m_Pool, u"/Tarvion/Entity/Region/Landmark/Pool");
}

void CComponentLandmarkRegion::OnEvent(uint32_t code, void*)
{
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageRead:
    case kGameMessageYear:
        // The cast drops the fraction towards zero, so a year of 1203.9 shows the landmarks of
        // 1203.
        FillLandmarkPool(static_cast<int32_t>(GetYearHistory()));
        break;
    case kGameMessageClear:
        if (CGroupClone* pool = GetLandmarkPool())
            pool->DisableAll();
        break;
    default:
        break;
    }
}

// ---- Water ----------------------------------------------------------------------------------------

CComponentHydrologyRegion::CComponentHydrologyRegion() : CComponentHydrology(u"Component:Hydrology:Region") {}

F32X4 CComponentHydrologyRegion::GetMapArea()
{
    CEntityRegion* region = RegionOf(*this);
    return region != nullptr ? region->GlobalAreaProperty().Get() : F32X4{0.0f, 0.0f, 0.0f, 0.0f};
}

F32X3 CComponentHydrologyRegion::ToMapPosition(const F32X2& place, float height)
{
    CEntityRegion* region = RegionOf(*this);
    CEntityGlobal* global = GetEntityGlobal();
    if (region == nullptr || global == nullptr)
        return {0.0f, height, 0.0f};
    // A quarter kilometre east and north: the point stands in the middle of its cell.
    const float d = std::cos(place.y * kRegionDegreesToRadians) * global->GetCircumference();
    // A quarter kilometre is 0.25 x 360 / d = 90 / d degrees on a parallel d km long. With a
    // circumference of 40000 km, latitude 60 gives d = 20000 and a shift of 0.0045 degrees. When d
    // is 0 the point is not shifted east.
    const float east = d != 0.0f ? 90.0f / d : 0.0f;
    const F32X2 cell =
        region->GeoToCell(place.x + east, place.y + 0.25f * global->LatitudeDegreesPerKm());
    // Unlike the landmarks, a height of 0 is kept here and not replaced by the ground.
    return ToRegionDisplay(*region, cell, height);
}

CGroupClone* CComponentHydrologyRegion::GetRiverPool()
{
    return FindRegionPool(m_RiverPool, u"/Tarvion/Entity/Region/River/Pool");
}

CGroupClone* CComponentHydrologyRegion::GetLakePool()
{
    return FindRegionPool(m_LakePool, u"/Tarvion/Entity/Region/Lake/Pool");
}

void CComponentHydrologyRegion::OnEvent(uint32_t code, void*)
{
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageRead:
        ShowLakes();
        ShowRivers();
        // Must come after ShowRivers, since it draws the meshes of the pool's enabled clones.
        ComputeShoreDistance();
        break;
    case kGameMessageClear:
        if (CGroupClone* pool = GetRiverPool())
            pool->DisableAll();
        break;
    default:
        break;
    }
}

// Brings the texture to the map's side and the settings the pass needs, clears it, draws the river
// strips into it in cell coordinates and then runs the distance field over the result. The answer
// is that of the distance field step, and stays false when the device texture is missing or the
// river pool is missing or empty.
bool CComponentHydrologyRegion::ComputeShoreDistance()
{
    CEntityRegion* region = RegionOf(*this);
    CNode* found = region != nullptr ? region->FindRegionChild(u"DistanceShore") : nullptr;
    CHandle textureHold(found != nullptr ? found->GetHandle() : CHandle());
    auto* texture = textureHold.As<CTexture2>();
    if (texture == nullptr)
        return false;
    const uint32_t side = region->GetSide();
    {
        // Each setting is written only when it differs, so a second call on the same map changes
        // nothing. The handle is tested again after each write, because the code allows for the
        // texture going away while a property is set; the raw pointer must not be used after that.
        CHandle hold(texture->GetHandle());
        if (texture->PixelFormatProperty().GetIndex() != 2)
            texture->PixelFormatProperty().SetIndex(2);
        if (hold.IsAlive() && (texture->SizeProperty().Get().x != side || texture->SizeProperty().Get().y != side))
            texture->SizeProperty().Set(U32X2{side, side});
        if (hold.IsAlive() && texture->WrapProperty().GetIndex() != 0)
            texture->WrapProperty().SetIndex(0);
        if (hold.IsAlive() && texture->FilterProperty().GetIndex() != 1)
            texture->FilterProperty().SetIndex(1);
        if (!hold.IsAlive())
            return false;
    }
    bool drawn = false;
    if (texture->GetDeviceTexture() != 0 && texture->GetGpuTexture() != nullptr)
    {
        BeginGeneratorPass(*texture, true, true, true, true);
        ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        CGroupClone* pool = GetRiverPool();
        if (pool != nullptr && pool->GetChildCount() > 0)
        {
            const uint32_t program = GetShaderProgram(u"QZ_HydrologyRiver.glsl", std::vector<std::u16string>{u"REGION"});
            if (program != 0)
            {
                UseProgram(program);
                SetBlendMode(0);
                SetColorMask(true, true, true, true);
                SetCullMode(2); // 2 turns culling off: a strip drawn either way round counts
                SetDepthWrite(false);
                SetDepthFunc(0);
                // Scales cells so that the whole side spans 2, the width of clip space. For a side
                // of 512 the factor is 1/256, so 256 cells span 1.
                const float toScreen = 2.0f / static_cast<float>(side);
                SetUniform("ToScreenSpace", 1, &toScreen, 1);
                for (uint32_t i = 0; i < pool->GetChildCount(); ++i)
                {
                    // Disabled clones stay in the pool as children, so they have to be passed over
                    // or rivers no longer shown would still count.
                    CNode* clone = pool->GetChild(i).As<CNode>();
                    if (clone == nullptr || clone->IsDisabledGlobally())
                        continue;
                    CName meshPath(u"Render/Mesh");
                    auto* mesh = FindNode(clone, meshPath, false).As<CMesh>();
                    if (mesh == nullptr || mesh->IndexProperty().Get().empty())
                        continue;
                    SetPositionStream(mesh->PositionProperty().Get());
                    DrawIndexed(mesh->IndexProperty().Get(), 1);
                }
            }
            // Source and target are the same texture: the field replaces the strips just drawn,
            // with m_Work holding the intermediate state.
            drawn = GenerateDistanceField(*texture->GetGpuTexture(), *texture->GetGpuTexture(), m_Work,
                                          kDistanceOutputDistance, 0.5f, 1.0f, false, false);
        }
    }
    // Touched even when nothing was drawn. The handle is asked again because the passes above ran
    // in between.
    if (textureHold.IsAlive())
        texture->Touch();
    return drawn;
}

// ---- Weather ----------------------------------------------------------------------------------------

CComponentWeatherRegion::CComponentWeatherRegion() : CComponentWeather(u"Component:Weather:Region") {}

void CComponentWeatherRegion::OnEvent(uint32_t code, void* payload)
{
    // The base class sees each message first; the minute is the only one this class adds work to.
    CComponentWeather::OnEvent(code, payload);
    if (code != kGameMessageMinute)
        return;
    CEntityRegion* region = RegionOf(*this);
    if (region == nullptr)
        return;
    // The people's place on the region until they have one: the map's centre.
    const float centre = static_cast<float>(region->GetSide()) * 0.5f;
    UpdateTemperature(centre, centre);
}

// Sums the climate terms for sea level, then corrects for the place and its height. Nothing is
// written unless both the region and the planet exist.
void CComponentWeatherRegion::UpdateTemperature(float x, float y)
{
    CEntityRegion* region = RegionOf(*this);
    CEntityGlobal* global = GetEntityGlobal();
    if (region == nullptr || global == nullptr)
        return;
    CGameCalendar calendar;
    QueryGameCalendar(calendar);
    const F32X2 location = region->GlobalLocationProperty().Get();
    const float seaLevelTemperature = GetEquatorialTemperature() + EvaluateHistoricalTemperatureCurve(GetYearHistory()) +
                                      LatitudeTemperatureDrop(location.y) +
                                      EvaluateSeasonTemperatureCurve(global->YearPercentProperty().Get()) +
                                      EvaluateDayTemperatureCurve(calendar.dayFraction);
    // The lapse rate is in degrees per km of climb. With 14 degrees at sea level and a rate of 6,
    // the line stored below lies (14 + 1) / 6 = 2.5 km above the region's sea level.
    const float lapse = GetTemperatureLapseRate();
    m_TemperatureSeaLevel.GetStored() = seaLevelTemperature;
    // Without a lapse rate the cold never climbs: the line stays at the sea.
    m_ZeroDegreeHeight.GetStored() =
        (lapse != 0.0f ? (seaLevelTemperature + 1.0f) / lapse : 0.0f) + region->GetSeaLevel();
    const F32X2 place = region->CellToGeo(x, y);
    const F32X2 cell = region->GeoToCell(place.x, place.y);
    // The fallback is the same sea level that the height term subtracts from, so a missing
    // heightmap makes that term 0. Otherwise ground 1.5 km above the sea at a rate of 6 is 9
    // degrees colder.
    const float ground = RegionGroundAt(*region, cell, global->GetSeaLevel());
    const float temperature = seaLevelTemperature + GeoTemperatureDeviation(place.x, place.y) +
                              lapse * (global->GetSeaLevel() - ground);
    m_Temperature.Set(RoundHalfAway(temperature));
}
