#pragma once
// Finding a service for someone: the best instance, over all entities, of a service component
// that the requester can reach, and the score one instance offers a requester. Behaviours bring
// their own filter (which places count) and score (what a place is worth to them); without them
// every instance of an entity with the service counts and scores what GetServiceScoreFor says.
// Main thread only.
#include <cstdint>
#include <functional>

class CEntity;

/// Whether a candidate instance takes part.
using ServiceFilter = std::function<bool(CEntity& candidate, uint16_t instance)>;
/// What a candidate instance is worth; only scores above 0 count.
using ServiceScore = std::function<float(CEntity& candidate, uint16_t instance)>;

/// The handle of the instance with the first strictly highest score above 0 among the instances
/// of the entities that have a service component of the kind (0: any entity), pass the filter and
/// can be reached by the requester (from inside a container, only its contents); -1 when none.
/// An empty filter takes every instance; an empty score is GetServiceScoreFor.
uint32_t FindBestServiceInstance(CEntity& requester, uint16_t requesterRow, uint32_t serviceKind,
                                 const ServiceFilter& filter, const ServiceScore& score);

/// The service component's value (its effective value) for the instance while the instance is
/// usable, has a free place and accepts the requester; else 0. 0 when the entity has no service
/// component of the kind.
float GetServiceScoreFor(CEntity& service, uint16_t instance, CEntity& requester, uint16_t row,
                         uint32_t serviceKind);

/// The squared distance on the map between two placed instances; FLT_MAX when either is not
/// placed or has no location.
float GetPlacedDistanceSquared(CEntity& a, uint16_t aRow, CEntity& b, uint16_t bRow);
