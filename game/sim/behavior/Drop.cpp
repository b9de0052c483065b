/*
 * Empties an actor's hand into a store, a group member or a pile on the ground. StartDropBehavior
 * finds or makes the behaviour instance, reserves a requested target and runs Update, which
 * searches, walks, plays the drop sequence and moves the goods, and repeats this for any rest that
 * did not fit. DropFilter and DropScore choose among stores during the search; when no store can
 * be reserved a pile is sought, and when that fails too the goods are lost. A requested target
 * reaches Update through the drop target slot, which must be set before the run and cleared after
 * it. Reservations and transfers can destroy the behaviour, so its handle is tested after them.
 */
#include "game/sim/behavior/Drop.h"

#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/service/Storage.h"
#include "game/sim/work/Work.h"

#include <algorithm>

namespace
{
/// Passes of one drop update: a search, a walk begun, a transfer and the search for the rest.
constexpr uint32_t kDropUpdatePasses = 16;
/// How far around its anchor a pile for dropped goods is sought or made.
constexpr float kDropPileOuterExtent = 25.0f;
/// The part of an amount a drop that finds no place takes off beyond the amount, so that no
/// rounding rest stays in hand.
constexpr float kDropLossMargin = 0.001f;

/// The carry behaviour and the stock its actor carries for a requester handle (the behaviour
/// instance); null when either is missing.
CComponentStock* CarriedStockOfRequester(uint32_t requester, uint16_t& row)
{
    // The row is set before the first test, so a caller that gets null also gets kNoInstanceId and
    // not an old value.
    row = kNoInstanceId;
    auto* behavior = dynamic_cast<CBehaviorDrop*>(ResolveInstanceEntity(requester));
    // The search callbacks receive nothing but the requester's handle, so the way to the goods
    // leads from the behaviour instance to its actor and from there to the stock of the kind this
    // behaviour carries.
    if (behavior == nullptr)
        return nullptr;
    const uint32_t actor = GetRequesterActor(requester);
    CEntity* actorEntity = ResolveInstanceEntity(actor);
    if (actorEntity == nullptr || !IsInstanceHandle(actor))
        return nullptr;
    row = HandleInstanceId(actor);
    return FindCarriedStock(*actorEntity, behavior->GetCarriedKind());
}

/// Whether the storage instance takes the goods: not full, of their type, with room for them.
bool StorageTakes(CComponentStock& storage, uint16_t id, CEntityResource* resource)
{
    // CanAccept exists only on CComponentStorage; other kinds of stock are judged by their room
    // alone.
    if (auto* full = dynamic_cast<CComponentStorage*>(&storage); full != nullptr && !full->CanAccept(id, resource))
        return false;
    return storage.GetRoomFor(id, resource) > 0.0f;
}

/// Whether a storage instance holds nothing that would keep other goods out.
bool HoldsNothing(CComponentStock& storage, uint16_t id)
{
    if (storage.GetStoredResource(id) == nullptr)
        return true;
    // A store that names its resource per instance can be renamed once its amount is 0. One whose
    // name is not per instance keeps other goods out even when empty.
    return storage.NamesResourcePerInstance() && !(storage.GetAmount(id) > 0.0f);
}

/// Whether a held target still suits: the target storage holds nothing, or holds the goods and
/// has room.
bool TargetStillSuits(uint32_t target, CEntityResource* resource)
{
    // Update asks this at each pass, because another actor may have filled the store or changed
    // its resource since the place was reserved. The goods may also have changed: a store that
    // holds something else no longer suits.
    uint16_t ownerId = kNoInstanceId;
    CComponentStock* storage = FindOwnerStorage(target, ownerId);
    if (storage == nullptr)
        return false;
    if (HoldsNothing(storage[0], ownerId))
        return true;
    return storage->GetStoredResource(ownerId) == resource && storage->GetUnitCapacity(ownerId) > storage->GetAmount(ownerId);
}

/// The first occupant of the area's cells (in cell order) that offers "Unload" from a storage that
/// is not full, holds the goods already (a pile names its resource from the start, so the empty
/// pile a stockpile grows counts), is within the actor's reach and takes the reservation.
uint32_t ReserveAreaPlace(CBehaviorDrop& drop, uint16_t id, CArea& area, uint16_t areaId, CEntity& actor,
                          uint16_t row, CEntityResource* resource)
{
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    uint32_t stride = 0;
    const std::vector<uint32_t>* layer = map != nullptr ? GetMapOccupancyLayer(*map, kOccupancyObjects, stride) : nullptr;
    if (layer == nullptr)
        return kNoInstanceHandle;
    // A reservation can run messages that destroy the drop entity, so the loop looks at this
    // handle before it goes on with the drop.
    const CHandle keep(drop.GetHandle());
    // A copy: a reservation may run messages that change the area.
    const std::vector<GridCell> cells = area.GetLocation().GetCellList(areaId).Cells();
    for (const GridCell& cell : cells)
    {
        // The layer is stored row after row: with a stride of 64, cell (3, 2) is entry 2 * 64 + 3
        // = 131. A cell that falls beyond the end of the layer is skipped.
        const size_t at = size_t(cell.y) * stride + cell.x;
        if (at >= layer->size())
            continue;
        const uint32_t occupant = (*layer)[at];
        CEntity* entity = ResolveInstanceEntity(occupant);
        if (entity == nullptr || !IsInstanceHandle(occupant) || !entity->IsInstanceLive(HandleInstanceId(occupant)))
            continue;
        CComponentService* unload = FindServiceOfKind(*entity, kComponentKindServiceUnload);
        CComponentStock* storage = FindStorage(entity);
        const uint16_t occupantId = HandleInstanceId(occupant);
        // An empty pile must already name exactly these goods to be chosen here; a store without a
        // name is passed over, unlike in TargetStillSuits.
        if (unload == nullptr || storage == nullptr || storage->IsFull(occupantId) ||
            storage->GetStoredResource(occupantId) != resource || !unload->IsReachableBy(occupantId, actor, row))
            continue;
        const uint32_t held = drop.SetService(id, occupant);
        if (!keep.IsAlive())
            return kNoInstanceHandle;
        // SetService answers with the place that is held afterwards. Only when that is the
        // occupant was the reservation taken; otherwise the next cell is tried.
        if (held == occupant)
            return occupant;
    }
    return kNoInstanceHandle;
}

/// The first member of a group instance (its "Group" component) that offers "Unload" and takes
/// the reservation.
uint32_t ReserveDropGroupMember(CBehaviorDrop& drop, uint16_t id, uint32_t target)
{
    CEntity* entity = ResolveInstanceEntity(target);
    const auto* group =
        entity != nullptr ? dynamic_cast<const CGroupMembers*>(entity->GetComponentOfKind(kComponentKindGroup)) : nullptr;
    const std::vector<uint32_t>* members = group != nullptr ? group->GetMembers(HandleInstanceId(target)) : nullptr;
    if (members == nullptr)
        return kNoInstanceHandle;
    const CHandle keep(drop.GetHandle());
    // The members are copied for the same reason as the cells above: a reservation may change the
    // group while the loop walks through it.
    const std::vector<uint32_t> copy = *members;
    for (uint32_t member : copy)
    {
        CEntity* memberEntity = ResolveInstanceEntity(member);
        if (memberEntity == nullptr || !IsInstanceHandle(member) ||
            !memberEntity->IsInstanceLive(HandleInstanceId(member)) ||
            FindServiceOfKind(*memberEntity, kComponentKindServiceUnload) == nullptr)
            continue;
        const uint32_t held = drop.SetService(id, member);
        if (!keep.IsAlive())
            return kNoInstanceHandle;
        if (held == member)
            return member;
    }
    return kNoInstanceHandle;
}

/// Reserves the requested target for a fresh drop: a storage area's pile, the target itself when
/// it unloads, or a group member that does.
void ReserveRequestedTarget(CBehaviorDrop& drop, uint16_t id, uint32_t target, CEntity& actor, uint16_t row,
                            CEntityResource* resource)
{
    // Nothing is returned: whether a place was reserved shows later in the stored service. If none
    // was, Update finds no target while the slot still names one, and answers Failed.
    CEntity* entity = ResolveInstanceEntity(target);
    if (entity == nullptr || !IsInstanceHandle(target) || !entity->IsInstanceLive(HandleInstanceId(target)))
        return;
    if (entity->GetKind() == kEntityKindArea)
    {
        // An area is never reserved itself, only an occupant of its cells. If none suits, there is
        // no fallback to the area's own service or to a group.
        if (auto* area = dynamic_cast<CArea*>(entity))
            ReserveAreaPlace(drop, id, *area, HandleInstanceId(target), actor, row, resource);
        return;
    }
    if (FindServiceOfKind(*entity, kComponentKindServiceUnload) != nullptr)
    {
        drop.SetService(id, target);
        return;
    }
    ReserveDropGroupMember(drop, id, target);
}

/// Where dropped goods gather when no store takes them: the nearest live instance of an enabled
/// construction with a "Vacant" component that is a dwelling or a service building (ties keep the
/// first in the live lists' order); null when none.
CEntity* FindPileAnchor(float x, float y, uint16_t& anchorId)
{
    CEntity* best = nullptr;
    float bestValue = 0.0f;
    anchorId = kNoInstanceId;
    for (CEntityBase* base : GetEntityListEntities())
    {
        auto* entity = dynamic_cast<CEntity*>(base);
        if (entity == nullptr || entity->GetKind() != kEntityKindConstruction ||
            entity->GetStateGlobalIndex() != kStateEnabled ||
            entity->GetComponentOfKind(kComponentKindVacant) == nullptr)
            continue;
        const uint32_t category = entity->CategoryProperty().GetIndex();
        if (category != kEntityCategoryHousing && category != kEntityCategoryService)
            continue;
        CComponentLocation* location = CComponentLocation::Of(entity);
        if (location == nullptr)
            continue;
        for (uint16_t id : entity->GetUsedIds())
        {
            if (!entity->IsInstanceLive(id) || !location->IsOnMap(id))
                continue;
            const PlacementRecord& at = location->GetPosition(id);
            const float dx = at.x - x;
            const float dy = at.y - y;
            const float squared = dx * dx + dy * dy;
            // The inverse of the squared distance serves as the score, so nearer is larger: 5
            // units away gives 1/25 = 0.04, 10 units 0.01. At distance 0 the division is avoided
            // and FLT_MAX wins.
            const float value = squared > 0.0f ? 1.0f / squared : FLT_MAX;
            // The strict comparison keeps the first of two equally near instances.
            if (value > bestValue)
            {
                bestValue = value;
                best = entity;
                anchorId = id;
            }
        }
    }
    return best;
}

/// A pile of the goods for an actor: around the anchor on the map, or among the contents of the
/// actor's container. The pile's handle; -1 when none can be had.
uint32_t FindDropPile(CEntity& pileEntity, CEntity& actor, uint16_t row, CEntityResource* resource)
{
    // The pile entity comes from the resource, so the piles sought here are of the kind that
    // belongs to these goods.
    auto* piles = dynamic_cast<CEntityPile*>(&pileEntity);
    CComponentLocation* location = CComponentLocation::Of(&actor);
    if (piles == nullptr || location == nullptr)
        return kNoInstanceHandle;
    uint16_t pile = kNoInstanceId;
    if (location->IsOnMap(row))
    {
        const PlacementRecord& self = location->GetPosition(row);
        uint16_t anchorId = kNoInstanceId;
        CEntity* anchor = FindPileAnchor(self.x, self.y, anchorId);
        if (anchor != nullptr)
        {
            CComponentLocation* anchorLocation = CComponentLocation::Of(anchor);
            const PlacementRecord at = anchorLocation->GetPosition(anchorId);
            // The anchor's radius plus 1 goes in beside the outer extent of 25; an anchor of
            // radius 4 passes 5.
            pile = piles->FindOrCreatePile(actor, row, at.x, at.y, kDropPileOuterExtent,
                                           anchorLocation->GetRadius(anchorId) + 1.0f);
        }
        // Reached both without an anchor and when no pile could be had around it. The place where
        // the actor stands is the second choice.
        if (pile == kNoInstanceId)
            pile = piles->FindOrCreatePile(actor, row, self.x, self.y, kDropPileOuterExtent,
                                           location->GetRadius(row) + 1.0f);
    }
    else if (const uint32_t container = location->GetContainer(row); container != kNoInstanceHandle)
    {
        CEntity* containerEntity = ResolveInstanceEntity(container);
        // Inside a container there is no anchor and no position to search from; the pile is looked
        // for among the container's contents. An actor neither on the map nor in a container gets
        // none.
        if (containerEntity != nullptr && IsInstanceHandle(container))
            pile = piles->FindPileFor(*containerEntity, HandleInstanceId(container), resource);
    }
    return pile != kNoInstanceId ? piles->GetInstanceHandle(pile) : kNoInstanceHandle;
}
} // namespace

// ---- Search callbacks ------------------------------------------------------------------------------

bool DropFilter(CEntity& candidate, uint32_t requester)
{
    // The filter judges the candidate as a whole entity, before single instances are scored. It
    // may let through more than is suitable, since DropScore looks at the store of each instance
    // it is given.
    if (!HasServiceOfRequesterKind(candidate, requester))
        return false;
    // A location passes without a look at a storage of its own; DropScore finds the store through
    // FindOwnerStorage.
    if (candidate.GetKind() == kEntityKindLocation)
        return true;
    CComponentStock* storage = FindStorage(&candidate);
    // Asked without an instance, the storage names a resource only if it has one for the entity as
    // a whole. No name here means that the instances decide, so the candidate stays in.
    CEntityResource* named = storage != nullptr ? storage->GetStoredResource(kNoInstanceId) : nullptr;
    if (named == nullptr)
        return true;
    uint16_t row = kNoInstanceId;
    CComponentStock* carried = CarriedStockOfRequester(requester, row);
    return carried != nullptr && carried->GetStoredResource(row) == named;
}

// A score of 0 marks an unsuitable instance: no goods, no store, a store without room, or the
// actor's own hand, which would otherwise take its own goods back. The rest are ranked by the
// general service score.
float DropScore(CEntity& candidate, uint16_t instance, uint32_t requester)
{
    uint16_t row = kNoInstanceId;
    CComponentStock* carried = CarriedStockOfRequester(requester, row);
    uint16_t ownerId = kNoInstanceId;
    CComponentStock* storage = FindOwnerStorage(candidate.GetInstanceHandle(instance), ownerId);
    if (carried == nullptr || storage == nullptr || storage == carried)
        return 0.0f;
    CEntityResource* resource = carried->GetStoredResource(row);
    if (resource == nullptr || !StorageTakes(*storage, ownerId, resource))
        return 0.0f;
    return GetServiceScoreFor(candidate, instance, requester);
}

// ---- The drop base -------------------------------------------------------------------------------

bool CBehaviorDrop::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The place is read before the base class handles the message, because the service record may
    // be gone afterwards. For other messages the target stays empty and only the base class acts.
    const uint32_t target = code == kInstanceMessageDestroyed ? GetStoredService(id) : kNoInstanceHandle;
    const CHandle keep(GetHandle());
    const bool answer = CBehaviorService::OnInstanceMessage(id, code, argument, second);
    if (target == kNoInstanceHandle || !keep.IsAlive())
        return answer;
    // A pile made for a drop that never came would stay on the ground empty.
    auto* piles = dynamic_cast<CEntityPile*>(ResolveInstanceEntity(target));
    const uint16_t pile = HandleInstanceId(target);
    // Only an empty pile off any storage area is removed. One that received goods in the meantime
    // stays, and so does a pile that a storage area keeps.
    if (piles != nullptr && piles->IsInstanceLive(pile) && !piles->IsOnStorageArea(pile) &&
        piles->GetStorage().GetAmount(pile) == 0.0f)
        piles->DestroyInstance(pile, nullptr, nullptr);
    return answer;
}

uint32_t CBehaviorDrop::GetTarget(uint16_t id, uint32_t& amount)
{
    return GetCarryPlaceTarget(GetStoredService(id), amount);
}

bool CBehaviorDrop::Cancel(uint16_t id, CEntity*, uint16_t)
{
    // Only the place is given up; the goods stay in the actor's hand and can be dropped by a later
    // request.
    SetService(id, kNoInstanceHandle);
    return true;
}

BehaviorStatus CBehaviorDrop::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusNotPossible;
    CComponentStock* carried = FindCarriedStock(*actor, GetCarriedKind());
    if (carried == nullptr)
        return kBehaviorStatusDone;
    CComponentLocation* location = CComponentLocation::Of(actor);
    if (GetStepState(id) == kBehaviorStepTodo && GetCarriedKind() == kComponentKindTool &&
        (location == nullptr || !location->IsOnMap(actorRow)))
        return kBehaviorStatusDone;
    const CHandle keep(GetHandle());
    // Each pass reads the goods and the target afresh, so a step changes the state and continues
    // instead of working on with old values.
    for (uint32_t pass = 0; pass < kDropUpdatePasses; ++pass)
    {
        CEntityResource* resource = carried->GetStoredResource(actorRow);
        if (resource == nullptr || !(carried->GetAmount(actorRow) > 0.0f))
        {
            // The name is cleared along with the amount because IsCarryingFor looks at the name
            // alone; an empty hand would otherwise still count as carrying.
            carried->SetStoredResource(actorRow, nullptr);
            return kBehaviorStatusDone;
        }
        uint32_t target = GetStoredService(id);
        if (target != kNoInstanceHandle &&
            (!IsCarryPlaceAccepting(*this, id, target) || !TargetStillSuits(target, resource)))
        {
            // The old place is released before a new one is sought, so that a store that became
            // unsuitable is not kept reserved.
            SetService(id, kNoInstanceHandle);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            target = kNoInstanceHandle;
        }
        if (target == kNoInstanceHandle)
        {
            // A caller that named its target wants that one or nothing.
            if (GetDropTargetSlot() != kNoInstanceHandle)
                return kBehaviorStatusFailed;
            // Whatever the state was, a drop without a place starts over with the search.
            SetStepState(id, kBehaviorStepSearch);
        }
        switch (GetStepState(id))
        {
        case kBehaviorStepSearch:
        {
            const uint32_t found = FindBestServiceInstance(*this, id, &DropFilter, &DropScore);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            // If the best store refuses the reservation, the next best is not tried; the goods go
            // to a pile.
            uint32_t held = found != kNoInstanceHandle ? SetService(id, found) : kNoInstanceHandle;
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            if (held == kNoInstanceHandle)
                if (CEntity* pileEntity = GetPileEntity(resource))
                {
                    const uint32_t pile = FindDropPile(*pileEntity, *actor, actorRow, resource);
                    if (!keep.IsAlive())
                        return kBehaviorStatusFailed;
                    held = pile != kNoInstanceHandle ? SetService(id, pile) : kNoInstanceHandle;
                    if (!keep.IsAlive())
                        return kBehaviorStatusFailed;
                }
            if (held == kNoInstanceHandle)
            {
                // With 12.5 units in hand, 12.501 are taken off. The answer is Done and not
                // Failed, because the hand is empty and the caller can go on.
                const float amount = carried->GetAmount(actorRow);
                PrintLog(kLogWarning, u"%ls: no place takes the %.1f units of %ls that row %u carries; they are lost",
                         GetPathText().c_str(), double(amount), resource->GetPathText().c_str(), unsigned(actorRow));
                carried->DecreaseAmount(actorRow, amount + kDropLossMargin);
                carried->SetStoredResource(actorRow, nullptr);
                return kBehaviorStatusDone;
            }
            SetStepState(id, kBehaviorStepMove);
            // A new pass is needed before the walk: the local target still holds no place, and the
            // next pass reads the one just reserved.
            continue;
        }
        case kBehaviorStepMove:
        {
            const BehaviorStatus walked = WalkUpTo(*actor, actorRow, target);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            if (walked == kBehaviorStatusRunning)
                return walked;
            // The place cannot be reached, so it is released. The next pass then searches again,
            // or fails if the caller named the target.
            if (walked != kBehaviorStatusDone)
            {
                SetService(id, kNoInstanceHandle);
                if (!keep.IsAlive())
                    return kBehaviorStatusFailed;
                continue;
            }
            SetStepState(id, kBehaviorStepEnabled);
            continue;
        }
        case kBehaviorStepEnable:
            SetStepState(id, kBehaviorStepEnabled);
            [[fallthrough]];
        case kBehaviorStepEnabled:
        {
            // Only a running sequence holds up the transfer. Without the sequence behaviour, or
            // when the sequence cannot be played, the goods are moved all the same.
            if (auto* sequence = FindBehaviorEntity<CEntityBehaviorSequenceOnce>())
            {
                const BehaviorStatus played = StartSequenceBehavior(*sequence, *actor, actorRow, CName(u"Drop"), target);
                if (!keep.IsAlive())
                    return kBehaviorStatusFailed;
                if (played == kBehaviorStatusRunning)
                    return played;
            }
            uint16_t storeId = kNoInstanceId;
            // The store is looked up only now, after the walk and the sequence, and checked again,
            // because others may have filled or renamed it.
            CComponentStock* store = FindOwnerStorage(target, storeId);
            if (store != nullptr)
            {
                // An empty store takes on the name of the goods first, since AddResource is given
                // no resource.
                if (HoldsNothing(*store, storeId))
                    store->SetStoredResource(storeId, resource);
                if (store->GetStoredResource(storeId) == resource)
                {
                    // The smaller of hand and free space moves: 30 in hand and a store holding 80
                    // of 100 move 20 and leave 10. A store above its capacity gives a negative
                    // number, and then nothing moves.
                    const float move = std::min(carried->GetAmount(actorRow),
                                                store->GetUnitCapacity(storeId) - store->GetAmount(storeId));
                    // The goods keep their age; only what the store took leaves the hand.
                    const float taken = move > 0.0f ? store->AddResource(storeId, move, carried->GetDecay(actorRow))
                                                    : 0.0f;
                    // The hand is reduced before the test of the handle, so goods the store has
                    // taken do not stay in hand as well when the transfer ends this behaviour.
                    if (taken > 0.0f)
                        carried->DecreaseAmount(actorRow, taken);
                    if (!keep.IsAlive())
                        return kBehaviorStatusFailed;
                }
            }
            if (!(carried->GetAmount(actorRow) > 0.0f))
            {
                carried->SetStoredResource(actorRow, nullptr);
                return kBehaviorStatusDone;
            }
            // The rest goes elsewhere.
            SetService(id, kNoInstanceHandle);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            // With a free choice the next pass searches a place for the rest. With a named target
            // it answers Failed, and the rest stays in hand.
            continue;
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
    // All passes are used up without a final answer. State and place are kept, so the next update
    // goes on from here.
    return kBehaviorStatusRunning;
}

// ---- Starts ------------------------------------------------------------------------------------------

uint32_t StartDropBehavior(CBehavior& drop, CEntity& actor, uint16_t row, uint32_t target)
{
    // Only behaviours built on CBehaviorDrop know which stock they empty; others are refused.
    auto* self = dynamic_cast<CBehaviorDrop*>(&drop);
    if (self == nullptr)
        return kBehaviorStatusNotPossible;
    CComponentStock* carried = FindCarriedStock(actor, self->GetCarriedKind());
    CEntityResource* resource = carried != nullptr ? carried->GetStoredResource(row) : nullptr;
    // An empty hand is answered with Done before any behaviour instance is made, and a leftover
    // name on it is cleared.
    if (resource == nullptr)
        return kBehaviorStatusDone;
    if (!(carried->GetAmount(row) > 0.0f))
    {
        carried->SetStoredResource(row, nullptr);
        return kBehaviorStatusDone;
    }
    CComponentActor* component = FindActor(&actor);
    if (component == nullptr)
        return 0xFF03u;
    // The key joins the type of the goods and the target, so a repeated call with the same request
    // finds the instance made before. Type 5 with target 0x20001 gives 0x5FFFF + 0x20001 =
    // 0x80000.
    const uint64_t key = ((uint64_t(resource->GetEntityTypeId()) << 16) | 0xFFFFu) + uint64_t(target);
    const CHandle keep(drop.GetHandle());
    const uint16_t id = component->FindOrCreateBehavior(row, drop, key);
    if (!keep.IsAlive())
        return 0xFF03u;
    if (id == kNoInstanceId)
    {
        // When no instance can be had the actor stands instead, and the caller receives the answer
        // of standing, not of dropping.
        auto* stand = FindBasicBehavior<CEntityBehaviorStand>();
        return stand != nullptr ? uint32_t(StartStandBehavior(*stand, actor, row, 0.0f, 0)) : 0xFF03u;
    }
    SetDropTargetSlot(target);
    // A kept instance that lost its place before it set out (none was free then) asks again.
    const uint8_t state = drop.GetStepState(id);
    if (target != kNoInstanceHandle &&
        (state == kBehaviorStepTodo || (state == kBehaviorStepMove && self->GetStoredService(id) == kNoInstanceHandle)))
    {
        ReserveRequestedTarget(*self, id, target, actor, row, resource);
        if (!keep.IsAlive())
            return 0xFF03u;
        // Move is set even when nothing could be reserved. That skips the free search, and Update
        // turns the missing place into Failed.
        drop.SetStepState(id, kBehaviorStepMove);
    }
    const BehaviorStatus status = component->RunBehavior(row, drop, id, key);
    // A slot left filled would make the next drop without a named target fail where it should
    // search.
    SetDropTargetSlot(kNoInstanceHandle);
    return status;
}

uint32_t StartDropBehavior(CNode* drop, CEntity& actor, uint16_t row, uint32_t target)
{
    // The cast also covers a null node, which is answered like a node of another type:
    // NotPossible.
    auto* self = dynamic_cast<CBehaviorDrop*>(drop);
    return self != nullptr ? StartDropBehavior(static_cast<CBehavior&>(*self), actor, row, target)
                           : uint32_t(kBehaviorStatusNotPossible);
}

bool IsCarryingFor(CNode* drop, CEntity& actor, uint16_t row)
{
    // The name of the resource decides, not the amount, so a hand with a name and nothing in it
    // counts as carrying until a drop clears the name.
    auto* self = dynamic_cast<CBehaviorDrop*>(drop);
    CComponentStock* carried = self != nullptr ? FindCarriedStock(actor, self->GetCarriedKind()) : nullptr;
    return carried != nullptr && carried->GetStoredResource(row) != nullptr;
}
