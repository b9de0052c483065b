#include "game/sim/service/ServiceSearch.h"

#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/Service.h"

#include <cfloat>

namespace
{
/// The category of the location components.
constexpr uint32_t kSearchLocationCategory = 20;

CComponentLocation* SearchLocationOf(CEntity& entity)
{
    return dynamic_cast<CComponentLocation*>(entity.GetComponent(kSearchLocationCategory));
}
} // namespace

uint32_t FindBestServiceInstance(CEntity& requester, uint16_t requesterRow, uint32_t serviceKind,
                                 const ServiceFilter& filter, const ServiceScore& score)
{
    if (!requester.IsInstanceLive(requesterRow))
        return kNoInstanceHandle;
    CComponentLocation* location = SearchLocationOf(requester);
    const auto* placement = dynamic_cast<const CInstancePlacement*>(location);
    const bool inside = placement != nullptr && !placement->IsPlaced(requesterRow);
    float best = 0.0f;
    uint32_t found = kNoInstanceHandle;
    const auto hasService = [serviceKind](CEntity& entity) {
        return serviceKind == 0 || entity.GetComponentOfKind(serviceKind) != nullptr;
    };
    requester.VisitReachable(requesterRow, hasService,
                             [&](CEntity& self, uint16_t row, CEntity& candidate, uint16_t instance) {
                                 if (!candidate.IsInstanceLive(instance) || (filter && !filter(candidate, instance)))
                                     return false;
                                 const float value = score ? score(candidate, instance)
                                                           : GetServiceScoreFor(candidate, instance, self, row,
                                                                                serviceKind);
                                 // A later instance wins only with a strictly higher score; the
                                 // walk is asked for only then, as it is the costly part.
                                 if (!(value > best))
                                     return false;
                                 const uint32_t handle = candidate.GetInstanceHandle(instance);
                                 // Inside a container its contents are what can be reached.
                                 if (!inside && location != nullptr && !CanReach(*location, row, handle, serviceKind))
                                     return false;
                                 best = value;
                                 found = handle;
                                 return false;
                             });
    return found;
}

float GetServiceScoreFor(CEntity& service, uint16_t instance, CEntity& requester, uint16_t row, uint32_t serviceKind)
{
    auto* component = dynamic_cast<CComponentService*>(service.GetComponentOfKind(serviceKind));
    if (component == nullptr || !component->IsUsable(instance) ||
        !component->Accept(instance, requester.GetInstanceHandle(row)))
        return 0.0f;
    return component->GetEffectiveValue(instance);
}

float GetPlacedDistanceSquared(CEntity& a, uint16_t aRow, CEntity& b, uint16_t bRow)
{
    CComponentLocation* first = SearchLocationOf(a);
    CComponentLocation* second = SearchLocationOf(b);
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
