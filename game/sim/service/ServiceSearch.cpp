#include "game/sim/service/ServiceSearch.h"

#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/Behavior.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/Service.h"
#include "game/sim/world/Global.h"

#include <cfloat>
#include <cmath>

namespace
{
/// A requester handle of 0 names nobody, as -1 does.
uint32_t NormalizedRequester(uint32_t requester)
{
    return requester == 0 ? kNoInstanceHandle : requester;
}

/// The service S of the requester's kind on the entity, and the requester's actor; false when
/// either is missing.
bool ResolveRequesterService(CEntity& service, uint32_t requester, CComponentService*& component, CEntity*& actor,
                             uint16_t& actorRow)
{
    component = FindServiceOfKind(service, GetRequesterServiceKind(requester));
    if (component == nullptr)
        return false;
    const uint32_t handle = GetRequesterActor(requester);
    actor = IsInstanceHandle(handle) ? ResolveInstanceEntity(handle) : nullptr;
    actorRow = HandleInstanceId(handle);
    return actor != nullptr;
}

/// Whether an entity of the walk still stands. One in the type table stands while the table's
/// generation holds (it cannot leave it unchanged); another is asked through its handle.
class CWalkedEntity
{
public:
    explicit CWalkedEntity(CEntity& entity)
        : m_Keep(entity.GetHandle()), m_Generation(GetEntityTypeTableGeneration()),
          m_InTable(GetEntityOfTypeId(entity.GetEntityTypeId()) == &entity)
    {
    }
    bool IsAlive() const
    {
        return (m_InTable && m_Generation == GetEntityTypeTableGeneration()) || m_Keep.IsAlive();
    }

private:
    CHandle m_Keep;
    uint64_t m_Generation;
    bool m_InTable;
};

/// The walk shared by both forms: entity-list order, live ids ascending, strictly greater wins,
/// reachability only for a would-be best. `takes` answers whether an entity takes part (and
/// may prepare what `score` reads for its instances).
template <typename Takes, typename Score, typename Reachable>
uint32_t WalkServiceInstances(const Takes& takes, const Score& score, const Reachable& reachable)
{
    float best = 0.0f;
    uint32_t found = kNoInstanceHandle;
    // A copy: a filter or score that creates or destroys entities must not move the walk's ground.
    const std::vector<CEntityBase*> entities = GetEntityListEntities();
    for (CEntityBase* base : entities)
    {
        CEntity* entity = base->AsInstanceEntity();
        if (entity == nullptr || entity->GetInstanceCount() == 0)
            continue;
        if (!takes(*entity))
            continue;
        const CWalkedEntity keep(*entity);
        // Used and free ids cover [0, pool size): walking it visits the live ids in ascending order.
        for (uint32_t id = 0; id < entity->GetPoolSize() && keep.IsAlive(); ++id)
        {
            if (!entity->IsInstanceLive(uint16_t(id)))
                continue;
            const float value = score(*entity, uint16_t(id));
            if (value > best && keep.IsAlive() && reachable(*entity, uint16_t(id)))
            {
                best = value;
                found = entity->GetInstanceHandle(uint16_t(id));
            }
        }
    }
    return found;
}
} // namespace

CComponentService* FindServiceOfKind(CEntity& entity, uint32_t kind)
{
    return kind != 0 ? dynamic_cast<CComponentService*>(entity.GetComponentOfKind(kind)) : nullptr;
}

uint32_t GetRequesterServiceKind(uint32_t requester)
{
    auto* behavior = dynamic_cast<CBehaviorService*>(ResolveInstanceEntity(NormalizedRequester(requester)));
    return behavior != nullptr ? behavior->GetServiceKind() : 0;
}

uint32_t GetRequesterActor(uint32_t requester)
{
    requester = NormalizedRequester(requester);
    if (auto* behavior = dynamic_cast<CBehavior*>(ResolveInstanceEntity(requester)))
        return IsInstanceHandle(requester) ? behavior->GetActor(HandleInstanceId(requester)) : kNoInstanceHandle;
    return requester;
}

uint32_t FindBestServiceInstance(CEntity& requester, uint16_t requesterRow, const ServiceEntityFilter& filter,
                                 const ServiceInstanceScore& score)
{
    const uint32_t handle = MakeInstanceHandle(requester.GetEntityTypeId(), requesterRow);
    // The standard score asks the same of the requester for every instance: resolved once.
    const uint32_t kind = GetRequesterServiceKind(handle);
    const uint32_t actorHandle = GetRequesterActor(handle);
    CEntity* actor = IsInstanceHandle(actorHandle) ? ResolveInstanceEntity(actorHandle) : nullptr;
    const uint16_t actorRow = HandleInstanceId(actorHandle);
    // What the standard score reads of the entity being walked.
    CComponentService* service = nullptr;
    return WalkServiceInstances(
        [&](CEntity& entity) {
            if (filter ? !filter(entity, handle) : FindServiceOfKind(entity, kind) == nullptr)
                return false;
            service = score ? nullptr : FindServiceOfKind(entity, kind);
            return true;
        },
        [&](CEntity& entity, uint16_t id) {
            if (score)
                return score(entity, id, handle);
            if (service == nullptr || actor == nullptr)
                return 0.0f;
            if (!service->HasFreePlace(id) || !service->IsUsable(id) ||
                !service->IsSameFactionGroup(id, *actor, actorRow))
                return 0.0f;
            return service->GetCombinedScore(id, *actor, actorRow);
        },
        [&](CEntity& entity, uint16_t id) { return IsServiceReachable(entity, id, handle); });
}

uint32_t FindBestServiceInstance(CEntity& requester, uint16_t requesterRow, uint32_t serviceKind,
                                 const ServiceFilter& filter, const ServiceScore& score)
{
    if (!requester.IsInstanceLive(requesterRow))
        return kNoInstanceHandle;
    // The actor searches; a behaviour instance searches for its actor.
    const uint32_t actorHandle = GetRequesterActor(requester.GetInstanceHandle(requesterRow));
    CEntity* actor = IsInstanceHandle(actorHandle) ? ResolveInstanceEntity(actorHandle) : nullptr;
    if (actor == nullptr)
        return kNoInstanceHandle;
    const uint16_t row = HandleInstanceId(actorHandle);
    CComponentLocation* location = CComponentLocation::Of(actor);
    const bool inside = location != nullptr && !location->IsOnMap(row);
    const uint32_t container = location != nullptr ? location->GetContainer(row) : kNoInstanceHandle;
    return WalkServiceInstances(
        [&](CEntity& entity) { return serviceKind == 0 || entity.GetComponentOfKind(serviceKind) != nullptr; },
        [&](CEntity& entity, uint16_t id) {
            if (filter && !filter(entity, id))
                return 0.0f;
            return score ? score(entity, id) : GetServiceValueFor(entity, id, *actor, row, serviceKind);
        },
        [&](CEntity& entity, uint16_t id) {
            if (location == nullptr)
                return true;
            // Inside a container, what shares it is what can be reached.
            if (inside)
            {
                CComponentLocation* other = CComponentLocation::Of(&entity);
                return other != nullptr && !other->IsOnMap(id) && other->GetContainer(id) == container;
            }
            return CanReach(*location, row, entity.GetInstanceHandle(id), serviceKind);
        });
}

float GetServiceScoreFor(CEntity& service, uint16_t instance, uint32_t requester)
{
    CComponentService* component = nullptr;
    CEntity* actor = nullptr;
    uint16_t actorRow = kNoInstanceId;
    if (!ResolveRequesterService(service, requester, component, actor, actorRow))
        return 0.0f;
    if (!component->HasFreePlace(instance) || !component->IsUsable(instance) ||
        !component->IsSameFactionGroup(instance, *actor, actorRow))
        return 0.0f;
    return component->GetCombinedScore(instance, *actor, actorRow);
}

bool HasServiceOfRequesterKind(CEntity& service, uint32_t requester)
{
    return FindServiceOfKind(service, GetRequesterServiceKind(requester)) != nullptr;
}

bool IsServiceReachable(CEntity& service, uint16_t instance, uint32_t requester)
{
    CComponentService* component = nullptr;
    CEntity* actor = nullptr;
    uint16_t actorRow = kNoInstanceId;
    if (!ResolveRequesterService(service, requester, component, actor, actorRow))
        return false;
    return component->IsReachableBy(instance, *actor, actorRow);
}

float GetServiceValueFor(CEntity& service, uint16_t instance, CEntity& requester, uint16_t row, uint32_t serviceKind)
{
    CComponentService* component = FindServiceOfKind(service, serviceKind);
    if (component == nullptr || !component->IsUsable(instance) ||
        !component->Accept(instance, requester.GetInstanceHandle(row)))
        return 0.0f;
    return component->GetEffectiveValue(instance);
}

float ComputeDistanceScore(CEntity& a, uint16_t aRow, CEntity& b, uint16_t bRow, float radius, bool strict)
{
    if (!(radius < FLT_MAX))
        return 0.0f;
    CComponentLocation* first = CComponentLocation::Of(&a);
    CComponentLocation* second = CComponentLocation::Of(&b);
    if (first == nullptr || second == nullptr)
        return FLT_MAX;
    // Placed means standing on the map: an instance inside a container keeps its container's
    // position but is not placed.
    const bool aPlaced = first->IsOnMap(aRow);
    if (!second->IsOnMap(bRow))
    {
        // Unplaced both: only what shares the container is at hand.
        const uint32_t container = second->GetContainer(bRow);
        return !aPlaced && container != kNoInstanceHandle && first->GetContainer(aRow) == container ? 0.0f : FLT_MAX;
    }
    if (!aPlaced)
        return FLT_MAX;
    const PlacementRecord p = first->GetPosition(aRow);
    const PlacementRecord q = second->GetPosition(bRow);
    const float dx = p.x - q.x;
    const float dy = p.y - q.y;
    const float squared = dx * dx + dy * dy;
    // The radius is widest at midnight and shrinks over the day; fitter walkers go further.
    if (auto* fitness = FindComponentAs<CComponentAttribute>(&b, kComponentKindFitness))
    {
        CGameCalendar calendar;
        QueryGameCalendar(calendar);
        const float x = std::fmin(std::fmax(calendar.dayFraction, 0.0f), 1.0f);
        const float w = std::fmax((1.0f - x) * (1.0f - x) * (1.0f - x), 0.0f);
        const float f = fitness->GetEffectiveValue(bRow);
        radius = f * (0.175f * w + 0.075f) * radius + (0.525f * w + 0.225f) * radius;
    }
    float s = squared / (radius * radius);
    if (!(s == s))
        return FLT_MAX;
    if (s < 1.0f)
    {
        const float t = s - 1.0f;
        s = t * t * t + 1.0f;
    }
    else if (s < 2.0f)
        s = s * s;
    else if (strict)
        return FLT_MAX;
    // A walker standing on the place's cell (other than the requester) makes a near place worse.
    if (a.GetKind() == kEntityKindLocation && p.x >= 0.0f && p.y >= 0.0f)
    {
        const uint32_t* walker = first->GetOccupancyEntry(int32_t(kOccupancyWalkers), uint32_t(p.x), uint32_t(p.y));
        if (walker != nullptr && *walker != kNoInstanceHandle && *walker != b.GetInstanceHandle(bRow))
            s *= 1.0f + std::fmax(1.0f - s, 0.0f);
    }
    const float result = s + 0.0000001f;
    return result < FLT_MAX ? result : FLT_MAX;
}

float GetPlacedDistanceSquared(CEntity& a, uint16_t aRow, CEntity& b, uint16_t bRow)
{
    CComponentLocation* first = CComponentLocation::Of(&a);
    CComponentLocation* second = CComponentLocation::Of(&b);
    if (first == nullptr || second == nullptr)
        return FLT_MAX;
    const PlacementRecord p = first->GetPosition(aRow);
    const PlacementRecord q = second->GetPosition(bRow);
    if (!p.IsPlaced() || !q.IsPlaced())
        return FLT_MAX;
    const float dx = p.x - q.x;
    const float dy = p.y - q.y;
    return dx * dx + dy * dy;
}
