// The animal location: where animals may stand, and how wild ones trample fields.
#include "game/sim/location/LocationAnimal.h"

#include "engine/core/Name.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/creature/Animal.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/NavigationAnimal.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Mask.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <cmath>
#include "game/sim/location/Threat.h"

namespace
{
/// The component kind of "Height".
constexpr uint32_t kAnimalHeightKind = 31;
/// Furrows a wild animal's trampling leaves at least.
constexpr float kTrampledFurrows = 0.25f;
/// The spiral's centre and its eight neighbours: the animal's own ground.
constexpr uint32_t kAnimalOwnGroundCells = 9;

// Guards the casts to uint32_t: 4294967296 is 2^32, the first value that no longer fits, and NaN
// fails both comparisons.
bool IsAnimalCellCoordinate(float v)
{
    return v >= 0.0f && v < 4294967296.0f;
}

CComponentAttribute* AnimalHeightOf(CEntityBase* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentAttribute*>(entity->GetComponentOfKind(kAnimalHeightKind))
                             : nullptr;
}
}

// Trampling comes before the base placement and concerns the cell being entered, not the one being
// left. A coordinate of exactly 0 on either axis tramples nothing, and livestock never does.
void CComponentLocationAnimal::SetPosition(uint16_t id, float x, float y, float height, float angle)
{
    CEntity* owner = GetOwnerEntity();
    if (owner != nullptr && dynamic_cast<CEntityAnimalLivestock*>(owner) == nullptr && x != 0.0f && y != 0.0f &&
        IsAnimalCellCoordinate(x) && IsAnimalCellCoordinate(y))
        TrampleCell(id, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    CComponentLocationMove::SetPosition(id, x, y, height, angle);
}

void CComponentLocationAnimal::TrampleCell(uint16_t id, uint32_t col, uint32_t row)
{
    const uint32_t* area = GetOccupancyEntry(kOccupancyAreas, col, row);
    if (area == nullptr || *area == kFreeCell)
        return;
    // Copied out of the occupancy layer, because the handle is needed again after the crop is
    // destroyed, when the entry may have changed.
    const uint32_t farmHandle = *area;
    auto* farm = dynamic_cast<CEntityAreaFarm*>(ResolveInstanceEntity(farmHandle));
    auto* local = dynamic_cast<CEntityLocal*>(GetMap());
    // The mask takes signed coordinates, so cells beyond INT32_MAX are dropped before the casts.
    if (farm == nullptr || local == nullptr || col > uint32_t(INT32_MAX) || row > uint32_t(INT32_MAX))
        return;
    CComponentAttribute* heightComponent = AnimalHeightOf(GetOwnerEntity());
    const float height = heightComponent != nullptr ? heightComponent->GetEffectiveValue(id) : 0.0f;
    CComponentMask& plow = local->GetMaskPlow();
    const float furrows = plow.GetCell(int32_t(col), int32_t(row));
    // Each entry takes off 0.2 x the height. An animal of height 1.5 wears 1.0 down to 0.7, then
    // 0.4, and the third time 0.1 is raised to the floor of 0.25. Without a height component
    // nothing is worn off.
    plow.SetCell(int32_t(col), int32_t(row), std::max(furrows - 0.2f * height, kTrampledFurrows), kTrampledFurrows,
                 1.0f);
    // The exact comparison works because std::max hands back the constant itself once the floor is
    // reached; it relies on the mask returning that value unchanged.
    if (plow.GetCell(int32_t(col), int32_t(row)) != kTrampledFurrows)
        return;
    const uint32_t* object = GetOccupancyEntry(kOccupancyObjects, col, row);
    if (object != nullptr && *object != kFreeCell)
    {
        // The object layer can hold other things than crops, so the kind and the live instance are
        // checked before anything is destroyed.
        CEntity* crop = ResolveInstanceEntity(*object);
        const uint16_t cropId = HandleInstanceId(*object);
        if (crop != nullptr && crop->IsInstanceLive(cropId) &&
            (crop->GetKind() == kEntityKindPlant || crop->GetKind() == kEntityKindObject))
            crop->DestroyInstance(cropId, nullptr, nullptr);
    }
    // The crop's end may have taken the farm with it.
    if (CEntity* stillFarm = ResolveInstanceEntity(farmHandle))
        SetTraitValue(stillFarm, HandleInstanceId(farmHandle), FenceLackTrait(), 1.0f, kNoInstanceHandle);
}

CEntityTrait* CComponentLocationAnimal::FenceLackTrait()
{
    // Kept once found; a missing definition leaves the mark out.
    auto* trait = m_FenceLack.As<CEntityTrait>();
    if (trait == nullptr)
    {
        trait = FindTrait(CName(kFenceLackTraitName), CName(u"Trait"));
        m_FenceLack = trait != nullptr ? trait->GetHandle() : CHandle();
    }
    return trait;
}

// With a scale of 1, h is 3 and the side is 6 + 2 = 8, giving 64 offsets. With a scale of 0.5, h
// is lifted from 1.5 to 2, the side is 6 and the count 36, which is also the result without a
// height component.
uint32_t CComponentLocationAnimal::GetKeepOffCount()
{
    CComponentAttribute* height = AnimalHeightOf(GetOwnerEntity());
    const float scale = height != nullptr ? height->GetScale() : 0.0f;
    const float h = std::max(3.0f * scale, 2.0f);
    const float side = std::round(2.0f * h) + 2.0f;
    // A side beyond any map would only walk the spiral off the grid.
    const uint32_t clamped = static_cast<uint32_t>(std::min(side, 4096.0f));
    return clamped * clamped;
}

// The tests run from the cell's area through the walking rule and the blocked centre to the walk
// over the surroundings. Only build and farm areas bar the cell at the first step; other areas do
// not.
bool CComponentLocationAnimal::IsCellAllowed(uint16_t id, uint32_t col, uint32_t row)
{
    const uint32_t* area = GetOccupancyEntry(kOccupancyAreas, col, row);
    if (area != nullptr && *area != kFreeCell)
    {
        CEntity* entity = ResolveInstanceEntity(*area);
        if (dynamic_cast<CEntityAreaBuild*>(entity) != nullptr || dynamic_cast<CEntityAreaFarm*>(entity) != nullptr)
            return false;
    }
    if (!IsWalkingCellAllowed(id, col, row))
        return false;
    if (IsPositionBlocked(id, static_cast<float>(col) + 0.5f, static_cast<float>(row) + 0.5f))
        return false;
    const uint32_t count = GetKeepOffCount();
    if (count <= kAnimalOwnGroundCells)
        return true;
    CEntity* owner = GetOwnerEntity();
    const bool livestock = dynamic_cast<CEntityAnimalLivestock*>(owner) != nullptr;
    const uint32_t walked = EnsureSpiralOffsets(count);
    const F32X2* offsets = GetSpiralOffsets();
    // Starts behind the first nine offsets, so walkers on the cell itself or directly beside it do
    // not count against it.
    for (uint32_t index = kAnimalOwnGroundCells; index < walked; ++index)
    {
        // Offsets past the left or top edge are pulled back to 0, since a negative value must not
        // reach the cast to unsigned. Past the other edges the lookup gives no entry and the cell
        // is skipped.
        const float x = std::max(static_cast<float>(col) + offsets[index].x, 0.0f);
        const float y = std::max(static_cast<float>(row) + offsets[index].y, 0.0f);
        const uint32_t* walker =
            GetOccupancyEntry(kOccupancyWalkers, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
        if (walker == nullptr || *walker == kFreeCell)
            continue;
        CEntity* other = ResolveInstanceEntity(*walker);
        // An entity holds many instances, so comparing entities lets all animals of the same
        // entity stand close together; only walkers of another entity keep this one away.
        if (other == nullptr || other == owner)
            continue;
        if (livestock && dynamic_cast<CEntityHumanAlive*>(other) != nullptr)
            continue;
        return false;
    }
    return true;
}

bool CComponentLocationAnimal::FearsPeople()
{
    // Kept animals live among their keepers, who walk up to them to milk or lead them: were
    // people a threat to them, every keeper who came near would set them running, for ever.
    return dynamic_cast<CEntityAnimalLivestock*>(GetOwnerEntity()) == nullptr;
}

CReachScan CComponentLocationAnimal::MakeReachScan(uint16_t id)
{
    // Scans marked cellwise go out without the threat grid. For the others the grid carries the
    // same rule as IsCellReachable, so a change to one has to be made in the other.
    CReachScan scan = CComponentLocationMove::MakeReachScan(id);
    if (!scan.m_Cellwise && FearsPeople())
        if (const auto* navigation = dynamic_cast<CEntityNavigationAnimal*>(GetNavigation()))
            scan.m_Threat = navigation->GetThreatGrid();
    return scan;
}

bool CComponentLocationAnimal::IsCellReachable(uint16_t id, uint32_t col, uint32_t row)
{
    // The walking rule comes first and can only be narrowed here: a cell it refuses stays refused,
    // whatever the threat.
    if (!CComponentLocationMove::IsCellReachable(id, col, row))
        return false;
    if (!FearsPeople())
        return true;
    const CEntityNavigationAnimal* navigation = dynamic_cast<CEntityNavigationAnimal*>(GetNavigation());
    // Without an animal navigation there is no threat to read, and the walking rule alone decides.
    // Otherwise a single non-zero threat value is enough to refuse the cell.
    return navigation == nullptr || navigation->GetThreatAt(int32_t(col), int32_t(row)) == 0;
}
