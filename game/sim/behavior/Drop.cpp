#include "game/sim/behavior/Drop.h"

#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/service/Storage.h"

#include <algorithm>

namespace
{
/// Whether the instance is a pile or heap store that would take the resource.
bool TakesDrop(CEntity& store, uint16_t id, CEntityResource* resource)
{
    const uint32_t kind = store.GetKind();
    if (kind != kEntityKindPile && kind != kEntityKindHeap)
        return false;
    CComponentStock* stock = FindStorage(&store);
    if (stock == nullptr || !store.IsInstanceLive(id) || !(stock->GetRoomFor(id, resource) > 0.0f))
        return false;
    CEntityResource* held = stock->GetStoredResource(id);
    return held == resource || (held == nullptr && stock->GetAmount(id) <= 0.0f);
}

/// Puts up to the carried units into one store; answers the units it took.
float DropInto(CEntity& actor, uint16_t row, CComponentStock& carried, uint32_t target)
{
    CEntity* store = ResolveInstanceEntity(target);
    const uint16_t id = HandleInstanceId(target);
    CEntityResource* resource = carried.GetStoredResource(row);
    if (store == nullptr || !IsInstanceHandle(target) || !TakesDrop(*store, id, resource))
        return 0.0f;
    if (GetPlacedDistanceSquared(actor, row, *store, id) > kDropReach * kDropReach)
        return 0.0f;
    // The goods keep their age on the way.
    const float put = FindStorage(store)->Add(id, resource, carried.GetAmount(row), carried.GetDecay(row));
    carried.Remove(row, put);
    return put;
}
} // namespace

// ---- The drops ------------------------------------------------------------------------------------

CEntityBehaviorDropLoad::CEntityBehaviorDropLoad(const char16_t* name) : CBehaviorDrop(name, 256) {}

uint32_t CEntityBehaviorDropLoad::GetServiceKind()
{
    return kComponentKindServiceUnload;
}

BehaviorStatus CEntityBehaviorDropLoad::Update(uint16_t, CEntity* actor, uint16_t actorRow)
{
    if (actor != nullptr)
        DropCarriedLoad(*actor, actorRow, kNoInstanceHandle);
    return kBehaviorStatusDone;
}

bool CEntityBehaviorDropLoad::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

CEntityBehaviorDropTool::CEntityBehaviorDropTool(const char16_t* name) : CBehaviorDrop(name, 256) {}

uint32_t CEntityBehaviorDropTool::GetServiceKind()
{
    return kComponentKindServiceUnload;
}

BehaviorStatus CEntityBehaviorDropTool::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusDone;
}

bool CEntityBehaviorDropTool::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

// ---- Starting a drop ------------------------------------------------------------------------------

bool IsCarryingFor(CNode* dropNode, CEntity& actor, uint16_t row)
{
    if (dynamic_cast<CEntityBehaviorDropLoad*>(dropNode) == nullptr)
        return false;
    CComponentStock* carried = FindStorage(&actor);
    return carried != nullptr && carried->GetAmount(row) > 0.0f;
}

uint32_t StartDropBehavior(CNode* dropNode, CEntity& actor, uint16_t row, uint32_t target)
{
    if (dynamic_cast<CBehaviorDrop*>(dropNode) == nullptr)
        return kBehaviorStatusNotPossible;
    if (IsCarryingFor(dropNode, actor, row))
        DropCarriedLoad(actor, row, target);
    return kBehaviorStatusDone;
}

float DropCarriedLoad(CEntity& actor, uint16_t row, uint32_t target)
{
    CComponentStock* carried = FindStorage(&actor);
    if (carried == nullptr || !(carried->GetAmount(row) > 0.0f))
        return 0.0f;
    float stored = 0.0f;
    if (target != kNoInstanceHandle)
        stored += DropInto(actor, row, *carried, target);
    // The nearest stores within reach first, until the load is gone or none takes more.
    while (carried->GetAmount(row) > 0.0f)
    {
        CEntityResource* resource = carried->GetStoredResource(row);
        uint32_t best = kNoInstanceHandle;
        float bestDistance = kDropReach * kDropReach;
        actor.VisitReachable(
            row,
            [](CEntity& entity) {
                return (entity.GetKind() == kEntityKindPile || entity.GetKind() == kEntityKindHeap) &&
                       FindStorage(&entity) != nullptr;
            },
            [&](CEntity& self, uint16_t selfRow, CEntity& store, uint16_t id) {
                if (!TakesDrop(store, id, resource))
                    return false;
                const float distance = GetPlacedDistanceSquared(self, selfRow, store, id);
                if (distance <= bestDistance && (best == kNoInstanceHandle || distance < bestDistance))
                {
                    bestDistance = distance;
                    best = store.GetInstanceHandle(id);
                }
                return false;
            });
        if (best == kNoInstanceHandle)
            break;
        const float put = DropInto(actor, row, *carried, best);
        if (!(put > 0.0f))
            break;
        stored += put;
    }
    // What no store took is let go: a carrier holds one resource at a time, and the next load
    // must find its hands free.
    if (const float left = carried->GetAmount(row); left > 0.0f)
        carried->Remove(row, left);
    return stored;
}
