/*
 * Decides whether a plant instance can be cut and how much it attracts a requester. IsUsable finds
 * the area claiming the instance's cell through FindInstanceCellArea and, when that area is a
 * farm, compares the farm's crop with the instance's own type. GetScore instead compares what the
 * plant yields with what the requester carries.
 */
#include "game/sim/service/ServiceCrop.h"

#include "game/entity/EntityTypeTable.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/Storage.h"
#include "game/sim/world/Map.h"

uint32_t FindInstanceCellArea(CEntity& entity, uint16_t id)
{
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    CComponentLocation* location = CComponentLocation::Of(&entity);
    if (map == nullptr || location == nullptr || !entity.IsInstanceLive(id))
        return kNoInstanceHandle;
    const PlacementRecord& at = location->GetPosition(id);
    // Off the map (and not a number) claims no cell.
    if (!(at.x >= 0.0f) || !(at.y >= 0.0f) || at.x >= 2147483648.0f || at.y >= 2147483648.0f)
        return kNoInstanceHandle;
    // The casts drop the fraction, so a position of (12.7, 3.2) looks up cell (12, 3). The range
    // test above keeps both values within int32_t.
    const uint32_t area = map->GetOccupant(kOccupancyAreas, static_cast<int32_t>(at.x), static_cast<int32_t>(at.y));
    return IsInstanceHandle(area) ? area : kNoInstanceHandle;
}

bool CComponentCrop::IsUsable(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return false;
    if (auto* age = FindComponentAs<CComponentAge>(owner, kComponentKindAge); age != nullptr && age->GetAgeLevel(id) == 0.0f)
        return false;
    const uint32_t area = FindInstanceCellArea(*owner, id);
    // An area of another kind fails the cast, and such a cell puts no further condition on the
    // plant.
    auto* farm = dynamic_cast<CEntityAreaFarm*>(ResolveInstanceEntity(area));
    if (farm == nullptr)
        return true;
    const uint16_t farmId = HandleInstanceId(area);
    CEntityBase* crop = ResolveEntityHandle(farm->GetTarget(farmId));
    if (crop == nullptr)
        return true;
    // The farm grows its crop: nobody cuts it down while it grows.
    if (crop == owner)
        return false;
    // What the crop turns into is harvested once its season is through.
    if (auto* grown = dynamic_cast<CEntity*>(crop); grown != nullptr && grown->GetSuccessorEntity() == owner)
        return farm->GetSeasonProgress(farmId) >= 1.0f;
    // Any other plant on the farm, neither its crop nor the crop's successor, may be cut at any
    // time.
    return true;
}

float CComponentCrop::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    CEntity* owner = GetOwnerEntity();
    auto* constitution =
        owner != nullptr ? FindComponentAs<CComponentConstitution>(owner, kComponentKindConstitution) : nullptr;
    CEntityResource* yield = constitution != nullptr ? constitution->GetStageResource(id) : nullptr;
    // A plant without a constitution or a requester without storage gets the lower score.
    CComponentStock* carried = FindStorage(&requester);
    if (yield != nullptr && carried != nullptr && carried->GetStoredResource(requesterRow) == yield)
        return kCropScoreSameResource;
    return kCropScoreOtherResource;
}

bool CComponentCrop::HasFreePlace(uint16_t id)
{
    return GetOccupants(id) == 0;
}
