/*
 * Settles which targets gather and crop jobs may take, which job types a gather order hands out
 * and which resources the gatherers' group lists. Orders face stricter rules than other owners:
 * their target must stand on a cell that no area claims. The resource list follows from the
 * order's job types, whose service kinds pick the entity types to read. Stored goods supply the
 * resource for the gather service, and constitution stages supply it for the other kinds.
 */
#include "game/sim/work/TaskGather.h"

#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Gather.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/world/Map.h"

#include <algorithm>

namespace
{
/// The age stage from which a plant counts as grown.
constexpr uint32_t kGatherAdultStage = 2;

/// The area instance that claims the cell the target stands on; -1 when none does, the target
/// is not placed or there is no local map.
uint32_t GatherTargetArea(uint32_t target)
{
    CEntity* entity = ResolveInstanceEntity(target);
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
    // The location is looked up only for an entity that resolved, so this test covers a dead
    // target as well.
    if (map == nullptr || location == nullptr)
        return kNoInstanceHandle;
    const PlacementRecord& at = location->GetPosition(HandleInstanceId(target));
    // The negated comparisons also refuse NaN. 2147483648 is 2^31, the first value that no longer
    // fits int32_t, so the casts below stay defined.
    if (!(at.x >= 0.0f) || !(at.y >= 0.0f) || at.x >= 2147483648.0f || at.y >= 2147483648.0f)
        return kNoInstanceHandle;
    const uint32_t area = map->GetOccupant(kOccupancyAreas, static_cast<int32_t>(at.x), static_cast<int32_t>(at.y));
    // Whatever the areas layer holds that is not an instance handle is turned into -1, so callers
    // need only one comparison.
    return IsInstanceHandle(area) ? area : kNoInstanceHandle;
}

/// Whether the owner of a job is an order (entity kind 8 that is an order, not a plain task).
bool IsOrderOwner(CEntity& owner)
{
    return owner.GetKind() == kEntityKindTask && dynamic_cast<COrder*>(&owner) != nullptr;
}

/// The whole-entity handle of a resource; -1 for none.
uint32_t GatherResourceHandle(CEntityResource* resource)
{
    return resource != nullptr ? resource->GetInstanceHandle(kNoInstanceId) : kNoInstanceHandle;
}

} // namespace

// ---- Gather and crop jobs -------------------------------------------------------------------------

bool CEntityTaskGather::IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target)
{
    // What stands on an area is the area's to clear; an order keeps off it.
    if (IsOrderOwner(owner) && GatherTargetArea(target) != kNoInstanceHandle)
        return false;
    return CTaskTarget::IsTargetUsable(owner, ownerRow, target);
}

uint8_t CEntityTaskGather::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    auto* gather = FindBehaviorEntity<CEntityBehaviorGather>();
    if (gather == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return static_cast<uint8_t>(gather->StartFor(worker, workerRow, GetTarget(id)));
}

bool CEntityTaskCrop::IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target)
{
    CEntity* entity = ResolveInstanceEntity(target);
    if (entity == nullptr)
        return false;
    const uint32_t area = GatherTargetArea(target);
    // Grass on a farm's cell may be cropped only inside its period window. This stands ahead of
    // the order test, so it binds every owner, the farm itself included.
    if (area != kNoInstanceHandle && entity->GetKind() == kEntityKindGrass &&
        dynamic_cast<CEntityAreaFarm*>(ResolveInstanceEntity(area)) != nullptr && !IsInPeriodWindow(*entity))
        return false;
    if (IsOrderOwner(owner))
    {
        // The area found above serves both rules: on a farm it brings in the period window, while
        // for an order an area of any kind rules the target out.
        if (area != kNoInstanceHandle)
            return false;
        // A source of one resource for the whole kind is gathered, not cropped.
        if (CComponentStock* storage = FindStorage(entity);
            storage != nullptr && storage->GetStoredResource(kNoInstanceId) != nullptr)
            return false;
        // A target without an age passes; one with an age must have reached stage 2.
        if (auto* age = FindComponentAs<CComponentAge>(entity, kComponentKindAge);
            age != nullptr && age->GetStage(HandleInstanceId(target)) < kGatherAdultStage)
            return false;
    }
    return CTaskTarget::IsTargetUsable(owner, ownerRow, target);
}

// ---- Gather order ---------------------------------------------------------------------------------

const std::vector<CTask*>& CEntityOrderGather::GetTaskTypes()
{
    // The list is rebuilt in the same vector on every call, so a reference from an earlier call
    // sees the new contents and its iterators do not survive. A job type whose entity is not found
    // is left out.
    m_Types.clear();
    if (auto* gather = GetKeptNodeHandle<CEntityTaskGather>().As<CEntityTaskGather>())
        m_Types.push_back(gather);
    if (auto* crop = GetKeptNodeHandle<CEntityTaskCrop>().As<CEntityTaskCrop>())
        m_Types.push_back(crop);
    if (auto* strip = GetKeptNodeHandle<CEntityTaskStrip>().As<CEntityTaskStrip>())
        m_Types.push_back(strip);
    return m_Types;
}

// ---- Gatherers' group -----------------------------------------------------------------------------

CEntityWorkGather::CEntityWorkGather(const char16_t* name) : CWorkResourceSelect(name, u"Gather", u"gatherers'") {}

CEntityWorkGather::~CEntityWorkGather() = default;

COrder* CEntityWorkGather::GetSelectionOrder()
{
    return GetKeptNodeHandle<CEntityOrderGather>().As<CEntityOrderGather>();
}

void CEntityWorkGather::RebuildGatherable()
{
    // Clearing comes before the early returns, so without a ready map or a gather order the list
    // ends up empty instead of stale.
    m_Listed.clear();
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    if (map == nullptr || !map->IsMapReady())
        return;
    auto* orders = GetKeptNodeHandle<CEntityOrderGather>().As<CEntityOrderGather>();
    if (orders == nullptr)
        return;
    std::vector<uint32_t> kinds;
    // The kinds come from the order's own job types, so a target task added to GetTaskTypes is
    // covered here without a change. Tasks that are not target tasks have no service kind to ask
    // for.
    for (CTask* task : orders->GetTaskTypes())
        if (auto* target = dynamic_cast<CTaskTarget*>(task))
            kinds.push_back(target->GetTargetServiceKind());
    for (CEntityBase* base : GetEntityTypeTable())
    {
        auto* entity = dynamic_cast<CEntity*>(base);
        if (entity == nullptr)
            continue;
        for (uint32_t kind : kinds)
        {
            // Kind 0 is passed over as naming no service, and an entity type counts only if it has
            // the component of that kind.
            if (kind == 0 || entity->GetComponentOfKind(kind) == nullptr)
                continue;
            if (kind == kComponentKindServiceGather)
            {
                // The type as a whole is asked for its stored resource, the same question by which
                // an order's crop job turns such a source down. A type without one answer for all
                // its instances adds nothing here.
                CComponentStock* storage = FindStorage(entity);
                if (storage != nullptr)
                    if (CEntityResource* resource = storage->GetStoredResource(kNoInstanceId))
                        m_Listed.push_back(GatherResourceHandle(resource));
                // The gather service never falls through to the stages below, even when no stored
                // resource was found.
                continue;
            }
            auto* constitution = FindComponentAs<CComponentConstitution>(entity, kComponentKindConstitution);
            if (constitution == nullptr)
                continue;
            // Resources of all stages are listed, whatever stage the living instances are in,
            // because this describes the type and not one target.
            const uint32_t stages = constitution->GetStageCount();
            for (uint32_t stage = 0; stage < stages; ++stage)
                if (CEntityResource* resource = constitution->GetStageResourceAt(stage))
                    m_Listed.push_back(GatherResourceHandle(resource));
        }
    }
    // Several types, services or stages can yield the same resource. Sorting first is required, as
    // unique drops only equal neighbours: 5, 3, 5 becomes 3, 5, 5 and then 3, 5. The list is left
    // in ascending handle order.
    std::sort(m_Listed.begin(), m_Listed.end());
    m_Listed.erase(std::unique(m_Listed.begin(), m_Listed.end()), m_Listed.end());
}

