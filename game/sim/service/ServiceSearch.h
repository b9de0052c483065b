#pragma once
// Finding a service for someone: the best instance, over all entities in the entity list's order,
// of a service that the requester can reach, and the scores that rate one instance for a
// requester. The requester is a behaviour instance (its entity names the service kind, its
// instance the actor) or, in the older form that names the kind, the actor itself. Behaviours
// bring their own filter (which entities count) and score (what a place is worth to them).
// Main thread only.
#include <cstdint>
#include <functional>

class CEntity;
class CComponentService;

/// Whether an entity takes part, for the requester handle (behaviour type id << 16 | instance).
using ServiceEntityFilter = std::function<bool(CEntity& candidate, uint32_t requester)>;
/// What an instance is worth to the requester handle; only scores above 0 count.
using ServiceInstanceScore = std::function<float(CEntity& candidate, uint16_t instance, uint32_t requester)>;

/// Whether a candidate instance takes part (the form that names the kind).
using ServiceFilter = std::function<bool(CEntity& candidate, uint16_t instance)>;
/// What a candidate instance is worth (the form that names the kind); only scores above 0 count.
using ServiceScore = std::function<float(CEntity& candidate, uint16_t instance)>;

/// The handle of the instance with the first strictly highest score above 0, over the entities
/// of the entity list (in its order) that have live instances and pass the filter, their live
/// ids ascending; reachability (IsServiceReachable) is asked only of an instance that would
/// become the best. -1 when none. An empty filter is HasServiceOfRequesterKind, an empty score
/// GetServiceScoreFor.
uint32_t FindBestServiceInstance(CEntity& requester, uint16_t requesterRow, const ServiceEntityFilter& filter,
                                 const ServiceInstanceScore& score);

/// The same walk for callers that name the kind and whose requester is the actor row (or a
/// behaviour instance, whose actor is taken): entities with a service of the kind (0: any) take
/// part, instances that pass the filter are scored (empty score: GetServiceValueFor), and the
/// actor's location must reach a would-be best one (from inside a container, only what shares it).
uint32_t FindBestServiceInstance(CEntity& requester, uint16_t requesterRow, uint32_t serviceKind,
                                 const ServiceFilter& filter, const ServiceScore& score);

/// The standard score: the requester's service on the entity, when the instance has a free place,
/// is usable and serves the actor's faction group, rates it with GetCombinedScore for the actor;
/// else 0.
float GetServiceScoreFor(CEntity& service, uint16_t instance, uint32_t requester);
/// The standard filter: the entity has a service of the kind the requester's behaviour occupies.
bool HasServiceOfRequesterKind(CEntity& service, uint32_t requester);
/// Whether the actor of the requester can reach the instance (the service's IsReachableBy).
bool IsServiceReachable(CEntity& service, uint16_t instance, uint32_t requester);

/// The service's value (its effective value) for the instance while the instance is usable, has a
/// free place and accepts the requester; else 0. 0 when the entity has no service of the kind.
/// The behaviours that weigh the distance themselves start from this.
float GetServiceValueFor(CEntity& service, uint16_t instance, CEntity& requester, uint16_t row, uint32_t serviceKind);
/// Older name of GetServiceValueFor, kept for its callers.
inline float GetServiceScoreFor(CEntity& service, uint16_t instance, CEntity& requester, uint16_t row,
                                uint32_t serviceKind)
{
    return GetServiceValueFor(service, instance, requester, row, serviceKind);
}

/// How far B's instance b is from A's instance a against the radius: 0 when the radius is the
/// largest float or both stand unplaced in one container; the largest float when only A is
/// placed, only B, or (strict) at twice the squared radius or more; otherwise a score that grows
/// with the distance, plus 1e-7. B's fitness and the time of day widen the radius, and a walker
/// standing on A's cell (A a location entity) makes near places worse.
float ComputeDistanceScore(CEntity& a, uint16_t aRow, CEntity& b, uint16_t bRow, float radius, bool strict);

/// The service component of a kind on an entity, null when it has none.
CComponentService* FindServiceOfKind(CEntity& entity, uint32_t kind);
/// The service kind the requester's behaviour entity occupies (0 when it is no service behaviour).
uint32_t GetRequesterServiceKind(uint32_t requester);
/// The actor behind a requester handle: a behaviour instance's actor, else the handle itself.
uint32_t GetRequesterActor(uint32_t requester);

/// The squared distance on the map between two placed instances; FLT_MAX when either is not
/// placed or has no location.
float GetPlacedDistanceSquared(CEntity& a, uint16_t aRow, CEntity& b, uint16_t bRow);
