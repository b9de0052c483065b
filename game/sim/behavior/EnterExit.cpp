#include "game/sim/behavior/EnterExit.h"

#include "engine/core/Log.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kEnterCountLimit = 512;
constexpr uint32_t kExitCountLimit = 512;
/// How far around a container (in cells past its radius) a leaving instance looks for room.
constexpr uint32_t kExitSearchMargin = 8;

/// Whether the leaving instance may stand on the cell: a walker where it can get to, anything
/// else where its location allows the cell.
bool IsExitCellFree(CComponentLocation& location, uint16_t id, uint32_t col, uint32_t row)
{
    if (auto* walker = dynamic_cast<CComponentLocationMove*>(&location))
        return walker->IsCellReachable(id, col, row) && walker->IsCellAllowed(id, col, row);
    return location.IsCellAllowed(id, col, row);
}
} // namespace

// ---- Enter ------------------------------------------------------------------------------------------

CEntityBehaviorEnter::CEntityBehaviorEnter(const char16_t* name) : CBehaviorService(name, kEnterCountLimit) {}

uint32_t CEntityBehaviorEnter::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return GetStoredService(id);
}

BehaviorStatus CEntityBehaviorEnter::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentLocation* location = CComponentLocation::Of(actor);
    // A container without an entrance service is held unstored: the pending target stands in.
    uint32_t container = GetStoredService(id);
    if (container == kNoInstanceHandle && id == m_PendingId)
        container = m_PendingTarget;
    CEntity* holder = ResolveInstanceEntity(container);
    if (actor == nullptr || location == nullptr || holder == nullptr || !holder->IsInstanceLive(HandleInstanceId(container)))
        return kBehaviorStatusNotPossible;
    if (container == location->GetInstanceHandle(actorRow))
        return kBehaviorStatusNotPossible;
    if (location->GetContainer(actorRow) != container)
        location->SetContainer(actorRow, container);
    SetStepState(id, kBehaviorStepDone);
    return kBehaviorStatusDone;
}

bool CEntityBehaviorEnter::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

BehaviorStatus StartEnterBehavior(CBehavior& enter, CEntity& actor, uint16_t row, uint32_t container)
{
    auto* self = dynamic_cast<CEntityBehaviorEnter*>(&enter);
    CComponentActor* component = FindActor(&actor);
    if (self == nullptr || component == nullptr)
        return kBehaviorStatusNotPossible;
    const uint64_t key = ServiceRequestKey(container);
    const CHandle keep(enter.GetHandle());
    const uint16_t id = component->FindOrCreateBehavior(row, enter, key);
    if (id == kNoInstanceId || !keep.IsAlive())
        return kBehaviorStatusNotPossible;
    self->SetService(id, container);
    self->m_PendingId = id;
    self->m_PendingTarget = container;
    const BehaviorStatus status = component->RunBehavior(row, enter, id, key);
    if (keep.IsAlive())
    {
        self->m_PendingId = kNoInstanceId;
        self->m_PendingTarget = kNoInstanceHandle;
    }
    return status;
}

// ---- Exit -------------------------------------------------------------------------------------------

CEntityBehaviorExit::CEntityBehaviorExit(const char16_t* name) : CBehaviorService(name, kExitCountLimit) {}

BehaviorStatus CEntityBehaviorExit::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentLocation* location = CComponentLocation::Of(actor);
    if (actor == nullptr || location == nullptr)
        return kBehaviorStatusNotPossible;
    const uint32_t container = location->GetContainer(actorRow);
    if (container == kNoInstanceHandle)
    {
        SetStepState(id, kBehaviorStepDone);
        return kBehaviorStatusDone;
    }
    CEntity* holder = ResolveInstanceEntity(container);
    CComponentLocation* outer = CComponentLocation::Of(holder);
    CEntityMap* map = location->GetMap();
    if (holder == nullptr || outer == nullptr || map == nullptr || outer->GetKind() != location->GetKind())
        return kBehaviorStatusNotPossible;
    const uint16_t holderId = HandleInstanceId(container);
    const PlacementRecord place = outer->GetPosition(holderId);
    if (!place.IsPlaced())
        return kBehaviorStatusNotPossible;

    // The nearest cell beside the container, ring by ring from its rim outward.
    const float radius = std::max(outer->GetRadius(holderId), 0.0f);
    const uint32_t reach = static_cast<uint32_t>(std::ceil(radius)) + kExitSearchMargin;
    const uint32_t count = EnsureSpiralOffsets((2 * reach + 1) * (2 * reach + 1));
    const F32X2* offsets = GetSpiralOffsets();
    const int32_t centreCol = static_cast<int32_t>(std::floor(place.x));
    const int32_t centreRow = static_cast<int32_t>(std::floor(place.y));
    for (uint32_t at = 1; at < count; ++at)
    {
        const int32_t col = centreCol + static_cast<int32_t>(offsets[at].x);
        const int32_t row = centreRow + static_cast<int32_t>(offsets[at].y);
        if (!map->IsOnGrid(col, row))
            continue;
        const float x = float(col) + 0.5f;
        const float y = float(row) + 0.5f;
        // Cells under the container itself are not beside it.
        if (std::hypot(x - place.x, y - place.y) < radius)
            continue;
        if (!IsExitCellFree(*location, actorRow, uint32_t(col), uint32_t(row)))
            continue;
        location->SetContainer(actorRow, kNoInstanceHandle);
        // Facing away from the door it came out of.
        const float angle = std::atan2(place.y - y, place.x - x);
        location->SetPosition(actorRow, x, y, FLT_MAX, angle);
        SetStepState(id, kBehaviorStepDone);
        return kBehaviorStatusDone;
    }
    PrintLog(kLogInfo, u"%ls: no cell beside the container takes the leaving instance", GetPathText().c_str());
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorExit::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

BehaviorStatus StartExitBehavior(CBehavior& exit, CEntity& actor, uint16_t row)
{
    CComponentActor* component = FindActor(&actor);
    CComponentLocation* location = CComponentLocation::Of(&actor);
    if (component == nullptr || location == nullptr)
        return kBehaviorStatusNotPossible;
    const uint64_t key = ServiceRequestKey(location->GetContainer(row));
    const uint16_t id = component->FindOrCreateBehavior(row, exit, key);
    if (id == kNoInstanceId)
        return kBehaviorStatusNotPossible;
    return component->RunBehavior(row, exit, id, key);
}
