/*
 * Moves goods between a storage and an actor in repeated trips: filling brings a target more of
 * what it keeps, emptying carries goods out of a source. A start finds or creates the behaviour
 * instance, writes the run's parameters into one shared slot and runs the behaviour at once;
 * Update copies the slot into locals before it starts anything else. The step state kept per
 * instance says where a trip stands, so a pick or drop that is still running is resumed at the
 * same step. Picking, dropping and waiting are done by other behaviours, whose status is the low
 * byte of their answer.
 */
#include "game/sim/behavior/FillEmpty.h"

#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Storage.h"
#include "game/sim/world/Map.h"

#include <cfloat>

namespace
{
/// The parameters of the next fill or empty update: the job's step hands them over right before
/// the behaviour runs, so no instance keeps them.
struct CFillEmptyArguments
{
    // A fill stores the target it works for here, although goods flow into it; only an empty run
    // takes goods out of this instance.
    uint32_t source = kNoInstanceHandle;
    uint32_t destination = kNoInstanceHandle;
    bool level = false;
};
// Both behaviours share this slot, so its values hold only for the run that directly follows the
// hand-over; another start in between would replace them.
CFillEmptyArguments g_FillEmptyArguments;

/// The storage of the instance a handle stands for (its owner handle), with that instance's id.
CComponentStock* FillEmptyStock(uint32_t handle, uint16_t& id)
{
    const uint32_t owner = ResolveLocationHandle(handle);
    CEntity* entity = ResolveInstanceEntity(owner);
    // The id is written even when the result is null, so a caller must test the pointer before
    // using the id.
    id = HandleInstanceId(owner);
    if (entity == nullptr || id == kNoInstanceId || !entity->IsInstanceLive(id))
        return nullptr;
    return FindStorage(entity);
}

/// The storage of the instance itself (not its owner), with its id.
CComponentStock* FillEmptyOwnStock(uint32_t handle, uint16_t& id)
{
    CEntity* entity = ResolveInstanceEntity(handle);
    id = HandleInstanceId(handle);
    if (entity == nullptr || id == kNoInstanceId || !entity->IsInstanceLive(id))
        return nullptr;
    return FindStorage(entity);
}

// A missing storage counts as holding nothing, which lets the empty run treat it as already
// finished.
float FillEmptyAmount(CComponentStock* stock, uint16_t id)
{
    return stock != nullptr ? stock->GetAmount(id) : 0.0f;
}

/// The pause before each pick: a wait in place.
BehaviorStatus FillEmptyPause(CEntity& actor, uint16_t row)
{
    // Running is answered even when no wait behaviour exists. The callers move the step state on
    // before they pause, so the next Update continues with the pick either way.
    auto* wait = FindBehaviorEntity<CEntityBehaviorWait>();
    if (wait != nullptr)
        StartWaitBehavior(*wait, actor, row, CWaitRecord{});
    return kBehaviorStatusRunning;
}

/// Picks up to `amount` of what the store holds (the carry's load start).
uint32_t FillEmptyLoad(CEntity& actor, uint16_t row, uint32_t store, float amount)
{
    auto* pick = FindBehaviorEntity<CEntityBehaviorPickLoad>();
    if (pick == nullptr)
        return kBehaviorStatusNotPossible;
    return StartLoadBehavior(*pick, actor, row, store, amount);
}

/// Fetches `wanted` units of a resource from wherever it lies (the carry's fetch start).
uint32_t FillEmptyFetch(CEntity& actor, uint16_t row, CEntityResource* resource, float wanted)
{
    auto* pick = FindBehaviorEntity<CEntityBehaviorPickLoad>();
    if (pick == nullptr)
        return kBehaviorStatusNotPossible;
    return StartFetchBehavior(*pick, actor, row, resource, wanted, 0);
}

/// Drops what the actor carries at the target (the carry's drop start).
uint32_t FillEmptyDrop(CEntity& actor, uint16_t row, uint32_t target)
{
    auto* drop = FindBehaviorEntity<CEntityBehaviorDropLoad>();
    if (drop == nullptr)
        return kBehaviorStatusNotPossible;
    return StartDropBehavior(*drop, actor, row, target);
}

/// Whether the goods of the source already belong to the destination: a pile on the destination
/// storage area's cells, or the destination itself or its first group.
bool BelongsToDestination(uint32_t source, uint32_t destination)
{
    CEntity* target = ResolveInstanceEntity(destination);
    if (target == nullptr)
        return false;
    // An area is matched by the cell the source lies on, not by its handle: a source at (12.7,
    // 3.2) belongs to the area whose handle is entered for cell (12, 3).
    if (target->GetKind() == kEntityKindArea)
    {
        CEntity* entity = ResolveInstanceEntity(source);
        CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
        if (location == nullptr)
            return false;
        const PlacementRecord& at = location->GetPosition(HandleInstanceId(source));
        // Written as a negated range test so that NaN coordinates fail as well. Converting a
        // negative or oversized float to an unsigned integer is undefined, so this must come
        // before the casts below.
        if (!(at.x >= 0.0f && at.y >= 0.0f && at.x < 65536.0f && at.y < 65536.0f))
            return false;
        const uint32_t* held =
            location->GetOccupancyEntry(kOccupancyAreas, static_cast<uint32_t>(at.x), static_cast<uint32_t>(at.y));
        return held != nullptr && *held == destination;
    }
    if (destination == source)
        return true;
    CEntity* entity = ResolveInstanceEntity(source);
    // A dynamic_cast of a null component gives null, so an entity without a group list ends up at
    // "does not belong" instead of needing its own test.
    const auto* members =
        entity != nullptr ? dynamic_cast<const CInstanceGroupList*>(entity->GetComponentOfKind(kComponentKindMember))
                          : nullptr;
    const std::vector<uint32_t>* groups = members != nullptr ? members->GetGroups(HandleInstanceId(source)) : nullptr;
    // Only the first group counts; a destination further down the list is treated as a different
    // place and the goods may be dropped there.
    return groups != nullptr && !groups->empty() && groups->front() == destination;
}

/// The resource the storage of an instance holds; null when none.
CEntityResource* HeldResource(uint32_t handle)
{
    // This asks the handle's own instance, while amount and capacity in the updates come from its
    // owner. The two lookups can therefore reach different storages for one handle.
    uint16_t id = kNoInstanceId;
    CComponentStock* stock = FillEmptyOwnStock(handle, id);
    return stock != nullptr ? stock->GetStoredResource(id) : nullptr;
}
} // namespace

// ---- Fill -----------------------------------------------------------------------------------------

CEntityBehaviorFill::CEntityBehaviorFill(const char16_t* name) : CBehaviorService(name, 256) {}

uint32_t CEntityBehaviorFill::GetServiceKind()
{
    return kComponentKindServiceUnload;
}

void CEntityBehaviorFill::SetArguments(uint32_t target)
{
    // Destination and level are reset too, so that nothing from an earlier empty run stays in the
    // shared slot.
    g_FillEmptyArguments = {target, kNoInstanceHandle, false};
}

BehaviorStatus CEntityBehaviorFill::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    // Copied before any other behaviour is started, so a nested start that writes the shared slot
    // cannot redirect this run.
    const uint32_t target = g_FillEmptyArguments.source;
    if (actor == nullptr || target == kNoInstanceHandle)
        return kBehaviorStatusNotPossible;
    // Bounded: every pass either answers or moves on to the next step, and one pick and one drop
    // a think are enough.
    for (uint32_t pass = 0; pass < 4; ++pass)
    {
        switch (GetStepState(id))
        {
        // The state advances before the pause begins; otherwise the next Update would pause again
        // and never reach the pick.
        case kBehaviorStepTodo:
            SetStepState(id, kBehaviorStepDropTool);
            return FillEmptyPause(*actor, actorRow);
        case kBehaviorStepDropTool:
            SetStepState(id, kBehaviorStepPickLoad);
            [[fallthrough]];
        case kBehaviorStepPickLoad:
        {
            // The place is taken anew on every entry to this step, also when a running fetch is
            // resumed. Failing to get it ends the run, since the fetch may only go on while the
            // target's place is held.
            if (SetService(id, target) == kNoInstanceHandle)
                return kBehaviorStatusNotPossible;
            uint16_t stockId = kNoInstanceId;
            CComponentStock* stock = FillEmptyStock(target, stockId);
            // The free room decides how much to fetch: a capacity of 20 with 14 stored asks for 6.
            // Without a storage, or with a full one, the room is not positive and the step goes
            // straight to the drop.
            const float room = stock != nullptr ? stock->GetUnitCapacity(stockId) - stock->GetAmount(stockId) : 0.0f;
            if (room > 0.0f)
            {
                const uint32_t fetched = FillEmptyFetch(*actor, actorRow, HeldResource(target), room);
                // The state stays at the pick step, so the next Update returns here and works out
                // the room afresh from what the target holds by then.
                if ((fetched & 0xFFu) == kBehaviorStatusRunning)
                    return kBehaviorStatusRunning;
                if ((fetched & 0xFFu) != kBehaviorStatusDone)
                {
                    // Whatever ended the fetch, the carrier must now hold what the target keeps.
                    CComponentStock* own = FindStorage(actor);
                    CEntityResource* wanted = HeldResource(target);
                    // A fetch that ended without success is still good enough if the actor carries
                    // the target's resource, perhaps from before; that load is then delivered.
                    // With any other resource in the load the run stops.
                    if (own == nullptr || wanted == nullptr || own->GetStoredResource(actorRow) != wanted)
                        return kBehaviorStatusNotPossible;
                }
            }
            // The place is given up before the drop, as it is needed only while fetching. A
            // further trip takes it again.
            SetService(id, kNoInstanceHandle);
            SetStepState(id, kBehaviorStepDropLoad);
            [[fallthrough]];
        }
        case kBehaviorStepDropLoad:
        {
            // Any answer other than Running leads to the fullness test below, so the end of the
            // run depends on what the target holds and not on how the drop ended.
            if ((FillEmptyDrop(*actor, actorRow, target) & 0xFFu) == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            uint16_t stockId = kNoInstanceId;
            CComponentStock* stock = FillEmptyStock(target, stockId);
            // The target must also name a resource of its own; a storage that names none is not
            // reported as filled, whatever its numbers say.
            if (HeldResource(target) != nullptr && stock != nullptr &&
                stock->GetAmount(stockId) >= stock->GetUnitCapacity(stockId))
                return kBehaviorStatusDone;
            // Not full yet: the next trip starts at the pick, without a new pause.
            SetStepState(id, kBehaviorStepPickLoad);
            break;
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
    return kBehaviorStatusRunning;
}

bool CEntityBehaviorFill::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

// ---- Empty ----------------------------------------------------------------------------------------

CEntityBehaviorEmpty::CEntityBehaviorEmpty(const char16_t* name) : CBehavior(name, 256) {}

// A destination of kNoInstanceHandle leaves the choice of place to the drop.
void CEntityBehaviorEmpty::SetArguments(uint32_t source, uint32_t destination, bool level)
{
    g_FillEmptyArguments = {source, destination, level};
}

BehaviorStatus CEntityBehaviorEmpty::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    const uint32_t source = g_FillEmptyArguments.source;
    uint32_t destination = g_FillEmptyArguments.destination;
    const bool level = g_FillEmptyArguments.level;
    if (actor == nullptr || source == kNoInstanceHandle)
        return kBehaviorStatusNotPossible;
    // Four passes bound the work of one think. Each completed drop returns to the first step,
    // which pauses and leaves the loop, so one call makes at most one pick and one drop.
    for (uint32_t pass = 0; pass < 4; ++pass)
    {
        uint16_t stockId = kNoInstanceId;
        CComponentStock* stock = FillEmptyStock(source, stockId);
        const float amount = FillEmptyAmount(stock, stockId);
        const float capacity = stock != nullptr ? stock->GetUnitCapacity(stockId) : 0.0f;
        // Tested before each step. With a capacity of 20, levelling is finished at 20 but goes on
        // at 25, where 20 - 25 is negative; plain emptying goes on until exactly 0. A missing
        // storage gives 0 for both values and so finishes in either mode.
        if (level ? capacity - amount >= 0.0f : amount == 0.0f)
            return kBehaviorStatusDone;
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
            SetStepState(id, kBehaviorStepDropTool);
            return FillEmptyPause(*actor, actorRow);
        case kBehaviorStepDropTool:
            SetStepState(id, kBehaviorStepPickLoad);
            [[fallthrough]];
        case kBehaviorStepPickLoad:
        {
            // Levelling asks for the least amount: the pick works out the excess itself.
            const uint32_t picked = FillEmptyLoad(*actor, actorRow, source, level ? kLoadExcessAmount : FLT_MAX);
            if ((picked & 0xFFu) == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // Unlike the fill, a pick that did not succeed ends the run, whatever the actor may be
            // carrying.
            if ((picked & 0xFFu) != kBehaviorStatusDone)
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepDropLoad);
            [[fallthrough]];
        }
        case kBehaviorStepDropLoad:
        {
            // Goods that already lie on their destination are carried away, not back.
            if (destination != kNoInstanceHandle && BelongsToDestination(source, destination))
                destination = kNoInstanceHandle;
            const uint32_t dropped = FillEmptyDrop(*actor, actorRow, destination);
            // A running drop leaves the state here and is resumed by the next Update; a failed one
            // passes its own status to the caller.
            if ((dropped & 0xFFu) != kBehaviorStatusDone)
                return static_cast<BehaviorStatus>(dropped & 0xFFu);
            SetStepState(id, kBehaviorStepTodo);
            break;
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
    return kBehaviorStatusRunning;
}

bool CEntityBehaviorEmpty::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

// ---- Starts ---------------------------------------------------------------------------------------

uint32_t StartActorAction(CBehavior& behaviour, CEntity& actor, uint16_t row, uint32_t source, uint32_t destination,
                          bool level)
{
    CComponentActor* component = FindActor(&actor);
    if (component == nullptr)
        return kBehaviorStatusNotPossible;
    // Only the source forms the key. Starts with the same row, behaviour and source but another
    // destination share a key, and the run uses the destination handed over last.
    const uint64_t key = source;
    const uint16_t id = component->FindOrCreateBehavior(row, behaviour, key);
    if (id == kNoInstanceId)
        return kBehaviorStatusNotPossible;
    // The hand-over comes after the instance is found and right before the run, so that nothing
    // else can write the shared slot in between.
    if (dynamic_cast<CEntityBehaviorEmpty*>(&behaviour) != nullptr)
        CEntityBehaviorEmpty::SetArguments(source, destination, level);
    else if (dynamic_cast<CEntityBehaviorFill*>(&behaviour) != nullptr)
        CEntityBehaviorFill::SetArguments(source);
    else
        CEntityBehaviorEmpty::SetArguments(source, destination, level);
    return component->RunBehavior(row, behaviour, id, key);
}

uint32_t StartFillBehavior(CBehavior& fill, CEntity& actor, uint16_t row, uint32_t target)
{
    // The target goes into the source position, where it serves both as the instance key and as
    // the fill's only argument.
    return StartActorAction(fill, actor, row, target, kNoInstanceHandle, false);
}
