/*
 * Moves goods from a store into the stock an actor carries. A start function finds or creates the
 * pick instance under a key, gives a fresh one its source and wanted amount, and runs it; Update
 * then takes it through dropping other goods, walking, a sequence and the transfer. Filters and
 * scores learn what is wanted through slots shared by the whole program, so a slot has to be set
 * before its search. Searches, reservations and other calls may end the behaviour itself, which is
 * why a CHandle is kept and asked before the behaviour is touched again.
 */
#include "game/sim/behavior/Pick.h"

#include "engine/core/Log.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/service/Storage.h"
#include "game/sim/work/Work.h"

#include <algorithm>
#include <cmath>

namespace
{
uint32_t g_DropTargetSlot = kNoInstanceHandle;
// The two fetch slots hold one value for all actors. The filter and score callbacks have no
// parameter for the resource or component kind, so the value set last is what a search sees.
CHandle g_FetchResourceSlot;
uint32_t g_FetchComponentKindSlot = 0;

/// The status a start answers when it gets no behaviour instance (its low byte is 3).
constexpr uint32_t kNoBehaviorInstance = 0xFF03;
/// Passes of one pick update: a transfer, a further source, a drop of other goods. A loop beyond
/// them would only spin on a store that refuses what it was offered.
constexpr uint32_t kPickUpdatePasses = 16;

/// The whole-entity handle of a resource; -1 for none.
uint32_t WholeEntityHandleOf(CEntity* entity)
{
    return entity != nullptr ? MakeInstanceHandle(entity->GetEntityTypeId(), kNoInstanceId) : kNoInstanceHandle;
}

/// The request key of a resource: (type index << 16) + 0xFFFF, or 0xFFFFFFFF without one.
uint64_t PickResourceKey(CEntityResource* resource)
{
    // Type index 7 gives 0x70000 + 0xFFFF = 0x7FFFF. Widening before the shift keeps the result
    // from being cut to 32 bits.
    return resource != nullptr ? (uint64_t(resource->GetEntityTypeId()) << 16) + 0xFFFFu : uint64_t(0xFFFFFFFFu);
}

/// The named value of a resource's component of the kind; none when it has no such component.
bool ResourceComponentValue(CEntityResource* resource, uint32_t kind, float& value)
{
    // Kind 0 matches nothing. When false is returned, value is left as the caller set it.
    CComponent* component = resource != nullptr && kind != 0 ? resource->GetComponentOfKind(kind) : nullptr;
    if (component == nullptr)
        return false;
    auto* attribute = dynamic_cast<CComponentAttribute*>(component);
    // A component of the kind that is no attribute counts as 1, which leaves a ToolScore unchanged
    // when multiplied in.
    value = attribute != nullptr ? attribute->ScaleProperty().Get() : 1.0f;
    return true;
}

/// What a candidate's storage names for the whole entity (its fixed resource); null when it
/// names none or the entity has no storage.
CEntityResource* EntityWideResource(CEntity& candidate)
{
    // kNoInstanceId asks for the resource of the entity as a whole instead of that of one
    // instance.
    CComponentStock* stock = FindStorage(&candidate);
    return stock != nullptr ? stock->GetStoredResource(kNoInstanceId) : nullptr;
}

/// The filters' common gate: the service the requester occupies is there, and the entity-wide
/// resource, where one is named by a store that is no location, passes the test.
template <class TTest>
bool CarrySourceFilter(CEntity& candidate, uint32_t requester, TTest test)
{
    // The filter judges a whole entity, and the score functions judge its instances later. So a
    // location, or a store that names no fixed resource, passes here and is sorted out by what
    // each instance really holds.
    if (!HasServiceOfRequesterKind(candidate, requester))
        return false;
    if (candidate.GetKind() == kEntityKindLocation)
        return true;
    CEntityResource* named = EntityWideResource(candidate);
    return named == nullptr || test(named);
}

/// A behaviour instance made for this request that no stack holds: nobody else would end it.
void DropUnheldInstance(CComponentActor& component, uint16_t row, CBehavior& behavior, uint16_t id)
{
    // Called by starts that give up after FindOrCreateBehavior. An instance on the stack belongs
    // to an earlier request and stays.
    const std::vector<uint32_t>& stack = component.GetStack(row);
    if (behavior.IsInstanceLive(id) &&
        std::find(stack.begin(), stack.end(), behavior.GetInstanceHandle(id)) == stack.end())
        behavior.DestroyInstance(id, nullptr, nullptr);
}

/// The drop that puts a carried stock's goods down: the stock's own answer, else the drop of its
/// kind (a stock that names none still has its goods put down).
CBehavior* CarriedDropBehavior(CComponentStock& carried, uint32_t kind)
{
    if (auto* drop = dynamic_cast<CBehavior*>(carried.GetDropBehavior()))
        return drop;
    // Any kind other than the tool is put down as a load.
    if (kind == kComponentKindTool)
        return FindBehaviorEntity<CEntityBehaviorDropTool>();
    return FindBehaviorEntity<CEntityBehaviorDropLoad>();
}

/// Whether an instance has not begun: still TODO and holding no source.
bool IsFreshPick(CBehaviorPick& pick, uint16_t id)
{
    return pick.GetStepState(id) == kBehaviorStepTodo && pick.GetStoredService(id) == kNoInstanceHandle;
}

/// The first member of the group instance behind target (its "Group" component, kind 38) whose
/// entity offers the service kind and that takes the instance's reservation; -1 when none.
uint32_t ReserveGroupMember(CBehaviorService& behavior, uint16_t id, uint32_t target, uint32_t serviceKind)
{
    // Tries the members in list order. Each step may fail softly: no entity, no group or no member
    // list gives -1.
    CEntity* entity = ResolveInstanceEntity(target);
    const auto* group = entity != nullptr ? dynamic_cast<const CGroupMembers*>(entity->GetComponentOfKind(
                                                kComponentKindGroup))
                                          : nullptr;
    const std::vector<uint32_t>* members = group != nullptr ? group->GetMembers(HandleInstanceId(target)) : nullptr;
    if (members == nullptr)
        return kNoInstanceHandle;
    const CHandle keep(behavior.GetHandle());
    // A copy: a reservation may run messages that change the member list.
    const std::vector<uint32_t> copy = *members;
    for (uint32_t member : copy)
    {
        CEntity* memberEntity = ResolveInstanceEntity(member);
        // A member may have gone since the list was copied, so each one is checked again right
        // before the reservation.
        if (memberEntity == nullptr || !IsInstanceHandle(member) ||
            !memberEntity->IsInstanceLive(HandleInstanceId(member)) ||
            FindServiceOfKind(*memberEntity, serviceKind) == nullptr)
            continue;
        // SetService answers with the handle now held. Anything other than this member means the
        // reservation was refused, and the next member is tried.
        const uint32_t held = behavior.SetService(id, member);
        // The reservation may have ended the behaviour, and then another SetService on it would
        // touch a dead object.
        if (!keep.IsAlive())
            return kNoInstanceHandle;
        if (held == member)
            return member;
    }
    return kNoInstanceHandle;
}
} // namespace

// ---- Slots -------------------------------------------------------------------------------------------

uint32_t GetDropTargetSlot()
{
    return g_DropTargetSlot;
}

void SetDropTargetSlot(uint32_t target)
{
    g_DropTargetSlot = target;
}

CEntityResource* GetFetchResourceSlot()
{
    return g_FetchResourceSlot.As<CEntityResource>();
}

void SetFetchResourceSlot(CEntityResource* resource)
{
    // Null empties the slot. FetchScore then accepts any resource, while FetchFilter refuses a
    // store that names a fixed one, unless it is a location.
    g_FetchResourceSlot = resource != nullptr ? resource->GetHandle() : CHandle();
}

uint32_t GetFetchComponentKindSlot()
{
    return g_FetchComponentKindSlot;
}

void SetFetchComponentKindSlot(uint32_t kind)
{
    g_FetchComponentKindSlot = kind;
}

// ---- Shared carry helpers --------------------------------------------------------------------------

CComponentStock* FindCarriedStock(CEntity& actor, uint32_t kind)
{
    // Null also when the component of that kind is no stock, so callers need just one test.
    return dynamic_cast<CComponentStock*>(actor.GetComponentOfKind(kind));
}

// Goes from a service place to the instance that owns it, whose storage has the goods. ownerId is
// reset first, so it is defined on failure too; it is set even when the owner turns out to have no
// storage, so the returned pointer is what callers must test.
CComponentStock* FindOwnerStorage(uint32_t place, uint16_t& ownerId)
{
    ownerId = kNoInstanceId;
    CEntity* entity = ResolveInstanceEntity(place);
    if (entity == nullptr || !IsInstanceHandle(place) || !entity->IsInstanceLive(HandleInstanceId(place)))
        return nullptr;
    const uint32_t owner = entity->GetOwnerHandle(HandleInstanceId(place));
    CEntity* ownerEntity = ResolveInstanceEntity(owner);
    if (ownerEntity == nullptr || !IsInstanceHandle(owner) || !ownerEntity->IsInstanceLive(HandleInstanceId(owner)))
        return nullptr;
    ownerId = HandleInstanceId(owner);
    return FindStorage(ownerEntity);
}

// Asked by Update on each pass about the source it holds. False when the place is gone, no longer
// offers the service or cannot be used, and Update then lets go of it.
bool IsCarryPlaceAccepting(CBehaviorService& behavior, uint16_t id, uint32_t place)
{
    CEntity* entity = ResolveInstanceEntity(place);
    if (entity == nullptr || !IsInstanceHandle(place) || !entity->IsInstanceLive(HandleInstanceId(place)))
        return false;
    CComponentService* service = FindServiceOfKind(*entity, behavior.GetServiceKind());
    if (service == nullptr || !service->IsUsable(HandleInstanceId(place)))
        return false;
    // The place is held already: only the rule of who may use it is asked again, not its room.
    if (auto* load = dynamic_cast<CComponentServiceLoadBase*>(service))
        return load->AcceptsRequester(HandleInstanceId(place), behavior.GetInstanceHandle(id));
    return true;
}

// Names the resource in the store behind a place and how much is there. The amount is set to 0
// before the first return, so it is valid with every answer.
uint32_t GetCarryPlaceTarget(uint32_t place, uint32_t& amount)
{
    amount = 0;
    uint16_t ownerId = kNoInstanceId;
    CComponentStock* storage = place != kNoInstanceHandle ? FindOwnerStorage(place, ownerId) : nullptr;
    if (storage == nullptr)
        return kNoInstanceHandle;
    CEntityResource* resource = storage->GetStoredResource(ownerId);
    if (resource == nullptr)
        return kNoInstanceHandle;
    // Parts count as a whole: 2.3 is reported as 3, while an empty store stays at 0.
    const float held = std::ceil(storage->GetAmount(ownerId));
    // As a float, 4294967295 rounds to 2^32, so any value below it fits the 32-bit cast and
    // anything else saturates. NaN fails the first test and gives 0.
    amount = held > 0.0f ? (held < 4294967295.0f ? static_cast<uint32_t>(held) : UINT32_MAX) : 0u;
    return WholeEntityHandleOf(resource);
}

// ---- Search callbacks ----------------------------------------------------------------------------

bool FetchFilter(CEntity& candidate, uint32_t requester)
{
    // Read once, before the test is built, so that one candidate is judged against one value.
    CEntityResource* wanted = GetFetchResourceSlot();
    return CarrySourceFilter(candidate, requester, [wanted](CEntityResource* named) { return named == wanted; });
}

// Gives 0 for a place whose owner's store is empty or has other goods, else the plain service
// score. The negated comparison turns a NaN amount away as well.
float FetchScore(CEntity& candidate, uint16_t instance, uint32_t requester)
{
    uint16_t ownerId = kNoInstanceId;
    CComponentStock* storage = FindOwnerStorage(candidate.GetInstanceHandle(instance), ownerId);
    if (storage == nullptr || !(storage->GetAmount(ownerId) > 0.0f))
        return 0.0f;
    CEntityResource* wanted = GetFetchResourceSlot();
    CEntityResource* held = storage->GetStoredResource(ownerId);
    if (held == nullptr || (wanted != nullptr && held != wanted))
        return 0.0f;
    return GetServiceScoreFor(candidate, instance, requester);
}

// Also serves the food search: it asks just whether a named resource has the component kind in the
// slot, not how large its value is.
bool ToolFilter(CEntity& candidate, uint32_t requester)
{
    const uint32_t kind = GetFetchComponentKindSlot();
    return CarrySourceFilter(candidate, requester, [kind](CEntityResource* named) {
        float value = 0.0f;
        return ResourceComponentValue(named, kind, value);
    });
}

// The resource's value weighs the service score: a score of 0.5 with a value of 2 gives 1, so a
// better tool can outweigh a better placed one.
float ToolScore(CEntity& candidate, uint16_t instance, uint32_t requester)
{
    uint16_t ownerId = kNoInstanceId;
    CComponentStock* storage = FindOwnerStorage(candidate.GetInstanceHandle(instance), ownerId);
    float value = 0.0f;
    if (storage == nullptr || !(storage->GetAmount(ownerId) > 0.0f) ||
        !ResourceComponentValue(storage->GetStoredResource(ownerId), GetFetchComponentKindSlot(), value))
        return 0.0f;
    return GetServiceScoreFor(candidate, instance, requester) * value;
}

// Unlike ToolScore this refuses values that are not above 0, and multiplies by the value plus 1. A
// score of 0.5 with a value of 3 gives 2, and a small value such as 0.1 still leaves the service
// score nearly whole, at a factor of 1.1.
float FoodScore(CEntity& candidate, uint16_t instance, uint32_t requester)
{
    uint16_t ownerId = kNoInstanceId;
    CComponentStock* storage = FindOwnerStorage(candidate.GetInstanceHandle(instance), ownerId);
    float value = 0.0f;
    if (storage == nullptr || !(storage->GetAmount(ownerId) > 0.0f) ||
        !ResourceComponentValue(storage->GetStoredResource(ownerId), GetFetchComponentKindSlot(), value) ||
        !(value > 0.0f))
        return 0.0f;
    return GetServiceScoreFor(candidate, instance, requester) * (value + 1.0f);
}

// ---- The pick base -------------------------------------------------------------------------------

CBehaviorPick::CBehaviorPick(const char16_t* name, uint32_t defaultCountLimit)
    : CBehaviorService(name, defaultCountLimit)
{
}

// Keeps m_Wanted at one entry per possible instance id. Creating and clearing happen before the
// base class has its turn; reading and writing come after it, in the same order on both sides, or
// the stream would be read out of step.
void CBehaviorPick::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        m_Wanted.assign(limit, 0.0f);
        break;
    case kGameMessageClear:
        m_Wanted.clear();
        break;
    default:
        break;
    }
    // The wanted amounts follow the service's record.
    CBehaviorService::OnEvent(code, payload, argument);
    if (code == kGameMessageRead)
    {
        CStreamReader* reader = GameMessageReader(code, payload);
        // In a save below that version the wanted amounts are not looked for, and m_Wanted stays
        // as it is.
        if (reader != nullptr && GetSavedGameReadVersion() >= CountLimitVersionProperty().Get())
        {
            m_Wanted.clear();
            if (!ReadCompressedVector32(*reader, m_Wanted, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved wanted amounts are damaged; every pick-up takes what fits",
                         GetPathText().c_str());
                // Throws away whatever was read before the damage; the resize below then fills the
                // vector with zeros.
                m_Wanted.clear();
                ReportSavedGameReadFailure();
            }
            // The same rule SetWantedAmount applies: no entry is NaN or negative, whichever way it
            // came in.
            for (float& amount : m_Wanted)
                if (std::isnan(amount) || amount < 0.0f)
                    amount = 0.0f;
            // A shorter saved list is filled up with 0, so each id below the limit has an entry.
            m_Wanted.resize(limit, 0.0f);
        }
    }
    else if (code == kGameMessageWrite)
    {
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector32(*writer, m_Wanted);
    }
}

// An id beyond the vector is ignored. NaN becomes 0 because it would slip through the comparisons
// in Update and spoil the amount to move.
void CBehaviorPick::SetWantedAmount(uint16_t id, float amount)
{
    if (id < m_Wanted.size())
        m_Wanted[id] = std::isnan(amount) || amount < 0.0f ? 0.0f : amount;
}

// Tells what lies at the source, not what is carried. Without a source the answer is -1 with an
// amount of 0.
uint32_t CBehaviorPick::GetTarget(uint16_t id, uint32_t& amount)
{
    return GetCarryPlaceTarget(GetStoredService(id), amount);
}

// Gives up the reserved place and agrees in every case. Goods already picked stay in the actor's
// hands.
bool CBehaviorPick::Cancel(uint16_t id, CEntity*, uint16_t)
{
    SetService(id, kNoInstanceHandle);
    return true;
}

BehaviorStatus CBehaviorPick::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusNotPossible;
    CComponentStock* carried = FindCarriedStock(*actor, GetCarriedKind());
    if (carried == nullptr)
        return kBehaviorStatusNotPossible;
    const CHandle keep(GetHandle());
    // Read once per update: a new wanted amount takes effect with the next one.
    const float wanted = GetWantedAmount(id);
    for (uint32_t pass = 0; pass < kPickUpdatePasses; ++pass)
    {
        uint32_t source = GetStoredService(id);
        // Asked on each pass, because the place may be removed or closed while the actor is still
        // on the way.
        if (source != kNoInstanceHandle && !IsCarryPlaceAccepting(*this, id, source))
        {
            SetService(id, kNoInstanceHandle);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            source = kNoInstanceHandle;
        }
        CEntityResource* held = carried->GetStoredResource(actorRow);
        if (source == kNoInstanceHandle)
        {
            const uint8_t state = GetStepState(id);
            // No source and not begun: the start found or reserved nothing. StartFetchToolBehavior
            // and StartLoadBehavior leave this case to be answered here.
            if (state == kBehaviorStepTodo)
                return kBehaviorStatusNotPossible;
            // A pick of everything is bound to its one source, so losing that source ends it.
            if (wanted == kPickAllAmount)
                return kBehaviorStatusFailed;
            if (state != kBehaviorStepEnabled)
            {
                SetStepState(id, kBehaviorStepTodo);
                if (auto* wait = FindBasicBehavior<CEntityBehaviorWait>())
                    StartWaitBehavior(*wait, *actor, actorRow, CWaitRecord{});
                return kBehaviorStatusRunning;
            }
            // Something was picked already: the rest may lie elsewhere.
            SetFetchResourceSlot(held);
            // The slot was set to the goods in hand just before, since another actor's request may
            // have changed it after this pick started.
            const uint32_t found = FindBestServiceInstance(*this, id, &FetchFilter, &FetchScore);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            if (found != kNoInstanceHandle)
                source = SetService(id, found);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            // With no further source a part of the wanted amount counts as success; empty hands do
            // not.
            if (source == kNoInstanceHandle)
                return held != nullptr && carried->GetAmount(actorRow) > 0.0f ? kBehaviorStatusDone
                                                                              : kBehaviorStatusNotPossible;
            // The new source has to be walked to like the first.
            SetStepState(id, kBehaviorStepTodo);
        }

        uint16_t sourceId = kNoInstanceId;
        CComponentStock* store = FindOwnerStorage(source, sourceId);
        CEntityResource* offered = store != nullptr ? store->GetStoredResource(sourceId) : nullptr;
        // Finished when the wanted amount is reached or the carrier is full. Both sides may be
        // null, with nothing in hand and nothing offered; then only the wanted amount is compared
        // and no capacity is asked for.
        if (held == offered)
        {
            const float amount = carried->GetAmount(actorRow);
            if (wanted <= amount || (held != nullptr && !(carried->GetUnitCapacity(actorRow) > amount)))
                return kBehaviorStatusDone;
        }
        // A continue in here goes on with the loop, not the switch: each change of step checks the
        // source again and uses up one of the passes.
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
            // Goods of another resource cannot share the carried stock, so they are put down
            // before the walk.
            if (held != nullptr && held != offered)
            {
                SetStepState(id, kBehaviorStepDropLoad);
                continue;
            }
            SetStepState(id, kBehaviorStepMove);
            continue;
        case kBehaviorStepDropLoad:
        {
            // Other goods in hand go down first.
            CBehavior* drop = CarriedDropBehavior(*carried, GetCarriedKind());
            // With no drop behaviour in the game the step counts as done, and the test of the
            // hands below decides.
            const uint32_t dropped =
                drop != nullptr ? StartDropBehavior(*drop, *actor, actorRow, kNoInstanceHandle) : uint32_t(kBehaviorStatusDone);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            // Only the low byte is the status; an answer such as 0xFF03 has more above it and
            // gives 3.
            if ((dropped & 0xFFu) == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // Read again, as the drop may have emptied the stock. What is in hand decides, not
            // which finished status the drop gave.
            held = carried->GetStoredResource(actorRow);
            // A load that would not go down blocks the pick for good.
            if (held != nullptr && held != offered && carried->GetAmount(actorRow) > 0.0f)
                return kBehaviorStatusFailed;
            SetStepState(id, kBehaviorStepMove);
            continue;
        }
        case kBehaviorStepMove:
        {
            // Running and failures go to the caller as they are, and the step stays MOVE, so the
            // next update asks for the walk again.
            const BehaviorStatus walked = WalkUpTo(*actor, actorRow, source);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            if (walked != kBehaviorStatusDone)
                return walked;
            SetStepState(id, kBehaviorStepEnable);
            continue;
        }
        case kBehaviorStepEnable:
        {
            // The sequence is for show: if the behaviour is missing or answers anything but
            // Running, the goods are picked all the same.
            if (auto* sequence = FindBehaviorEntity<CEntityBehaviorSequenceOnce>())
            {
                const BehaviorStatus played = StartSequenceBehavior(*sequence, *actor, actorRow, CName(u"Pick"), source);
                if (!keep.IsAlive())
                    return kBehaviorStatusFailed;
                if (played == kBehaviorStatusRunning)
                    return played;
            }
            SetStepState(id, kBehaviorStepEnabled);
            continue;
        }
        case kBehaviorStepEnabled:
        {
            if (store == nullptr || offered == nullptr)
                return kBehaviorStatusDone;
            // An empty carrier has to be given its resource before an amount can be added. It is
            // read back because the carrier may not have taken it.
            if (held == nullptr)
            {
                carried->SetStoredResource(actorRow, offered);
                held = carried->GetStoredResource(actorRow);
            }
            // The store's goods changed, or the carrier did not take the resource: begin again
            // with the choice between dropping and walking.
            if (held != offered)
            {
                SetStepState(id, kBehaviorStepTodo);
                continue;
            }
            const float amount = carried->GetAmount(actorRow);
            // The least of what is still wanted, the room left and what the store has. Wanted 10,
            // carried 4, capacity 8 and 3 in store give min(6, 4, 3) = 3. The store is then empty,
            // and the next pass looks for a further source with 7 in hand and room for 1.
            const float move = std::min({std::max(wanted - amount, 0.0f), carried->GetUnitCapacity(actorRow) - amount,
                                         store->GetAmount(sourceId)});
            if (!(move > 0.0f))
                return kBehaviorStatusDone;
            // The goods keep their age on the way; only what the carrier took leaves the store.
            const float taken = carried->AddResource(actorRow, move, store->GetDecay(sourceId));
            if (taken > 0.0f)
                store->DecreaseAmount(sourceId, taken);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            // An empty store is released at once. The step stays ENABLED, which is what sends the
            // next pass into the search for a further source.
            if (!(store->GetAmount(sourceId) > 0.0f))
            {
                SetService(id, kNoInstanceHandle);
                if (!keep.IsAlive())
                    return kBehaviorStatusFailed;
            }
            // A pick of everything takes one transfer. When the carrier took nothing, another pass
            // would only meet the same refusal.
            if (wanted == kPickAllAmount || !(taken > 0.0f))
                return kBehaviorStatusDone;
            continue;
        }
        // A step state this pick does not set.
        default:
            return kBehaviorStatusFailed;
        }
    }
    // Passes used up: not a failure, the next update goes on from the stored step.
    return kBehaviorStatusRunning;
}

// ---- Starts ------------------------------------------------------------------------------------------

uint32_t StartFetchBehavior(CBehavior& pick, CEntity& actor, uint16_t row, CEntityResource* resource, float wanted,
                            uint8_t flag)
{
    // A behaviour that is no pick and an actor without an actor component get the same answer as a
    // missing instance.
    auto* self = dynamic_cast<CBehaviorPick*>(&pick);
    CComponentActor* component = FindActor(&actor);
    if (self == nullptr || component == nullptr)
        return kNoBehaviorInstance;
    CComponentStock* carried = FindCarriedStock(actor, self->GetCarriedKind());
    if (carried == nullptr)
        return kBehaviorStatusNotPossible;
    // The wanted amount is not in the key. Repeating the request with another amount finds the
    // pick under way, which keeps the amount it started with.
    const uint64_t key = PickResourceKey(resource);
    const CHandle keep(pick.GetHandle());
    const uint16_t id = component->FindOrCreateBehavior(row, pick, key);
    if (id == kNoInstanceId || !keep.IsAlive())
        return kNoBehaviorInstance;
    if (IsFreshPick(*self, id))
    {
        // With flag 1 any amount of the resource in hand is enough; it is not compared with
        // wanted.
        if (flag == 1 && resource != nullptr && carried->GetStoredResource(row) == resource &&
            carried->GetAmount(row) > 0.0f)
        {
            DropUnheldInstance(*component, row, pick, id);
            return kBehaviorStatusDone;
        }
        SetFetchResourceSlot(resource);
        const uint32_t found = FindBestServiceInstance(pick, id, &FetchFilter, &FetchScore);
        if (!keep.IsAlive())
            return kNoBehaviorInstance;
        // A place that was found may still refuse the reservation, so the handle that is really
        // held decides, not the search result.
        const uint32_t held = found != kNoInstanceHandle ? self->SetService(id, found) : kNoInstanceHandle;
        if (!keep.IsAlive())
            return kNoBehaviorInstance;
        if (held == kNoInstanceHandle)
        {
            // The instance was made for this request and may be on no stack yet, so it is ended
            // before the refusal.
            DropUnheldInstance(*component, row, pick, id);
            return kBehaviorStatusNotPossible;
        }
        self->SetWantedAmount(id, wanted);
    }
    // Set for a pick under way too, whose request skipped the block above, and again for a fresh
    // one, since the search and reservation may have changed the slot.
    SetFetchResourceSlot(resource);
    return component->RunBehavior(row, pick, id, key);
}

// Kind 0 asks for empty hands: the tool carried is put down and no pick is started. Any other kind
// fetches one tool whose resource has that component.
uint32_t StartFetchToolBehavior(CBehavior& pick, CEntity& actor, uint16_t row, uint32_t toolKind)
{
    auto* self = dynamic_cast<CBehaviorPick*>(&pick);
    CComponentActor* component = FindActor(&actor);
    if (self == nullptr || component == nullptr)
        return kNoBehaviorInstance;
    CComponentStock* tool = FindCarriedStock(actor, self->GetCarriedKind());
    if (tool == nullptr)
        return kBehaviorStatusNotPossible;
    if (toolKind == 0)
    {
        CBehavior* drop = CarriedDropBehavior(*tool, self->GetCarriedKind());
        return drop != nullptr ? StartDropBehavior(*drop, actor, row, kNoInstanceHandle) : uint32_t(kBehaviorStatusDone);
    }
    float value = 0.0f;
    // A tool in hand will do when it has the component, whatever its value, and at least one whole
    // unit is left.
    if (ResourceComponentValue(tool->GetStoredResource(row), toolKind, value) && tool->GetAmount(row) >= 1.0f)
        return kBehaviorStatusDone;
    const CHandle keep(pick.GetHandle());
    const uint16_t id = component->FindOrCreateBehavior(row, pick, toolKind);
    if (id == kNoInstanceId || !keep.IsAlive())
        return kNoBehaviorInstance;
    // Both search callbacks read this slot, so it is set before the search.
    SetFetchComponentKindSlot(toolKind);
    if (IsFreshPick(*self, id))
    {
        const uint32_t found = FindBestServiceInstance(pick, id, &ToolFilter, &ToolScore);
        if (!keep.IsAlive())
            return kNoBehaviorInstance;
        // No tool found is not answered here: the pick runs without a source, and Update reports
        // that it is not possible.
        if (found != kNoInstanceHandle)
            self->SetService(id, found);
        if (!keep.IsAlive())
            return kNoBehaviorInstance;
        // One tool at a time.
        self->SetWantedAmount(id, 1.0f);
    }
    return component->RunBehavior(row, pick, id, toolKind);
}

// Loads at a given target instead of searching for a source, so the target handle is the key and
// no slot is set. The carried stock is not checked here; Update does that.
uint32_t StartLoadBehavior(CBehavior& pick, CEntity& actor, uint16_t row, uint32_t target, float amount)
{
    auto* self = dynamic_cast<CBehaviorPick*>(&pick);
    CComponentActor* component = FindActor(&actor);
    if (self == nullptr || component == nullptr)
        return kNoBehaviorInstance;
    const CHandle keep(pick.GetHandle());
    const uint16_t id = component->FindOrCreateBehavior(row, pick, target);
    if (!keep.IsAlive())
        return kNoBehaviorInstance;
    // Without an instance the actor stands instead, as it does when a Goto cannot be had.
    if (id == kNoInstanceId)
    {
        auto* stand = FindBasicBehavior<CEntityBehaviorStand>();
        return stand != nullptr ? uint32_t(StartStandBehavior(*stand, actor, row, 0.0f, 0)) : kNoBehaviorInstance;
    }
    if (IsFreshPick(*self, id))
    {
        CEntity* entity = ResolveInstanceEntity(target);
        // The target may be the loading place itself or an instance whose group has one. If
        // neither can be reserved the pick still runs, and Update refuses it for want of a source.
        if (entity != nullptr && FindServiceOfKind(*entity, kComponentKindServiceLoad) != nullptr)
            self->SetService(id, target);
        else if (entity != nullptr)
            ReserveGroupMember(*self, id, target, kComponentKindServiceLoad);
        if (!keep.IsAlive())
            return kNoBehaviorInstance;
    }
    if (amount == kLoadExcessAmount)
    {
        uint16_t ownerId = kNoInstanceId;
        CComponentStock* storage = FindOwnerStorage(target, ownerId);
        // The excess is what lies above the unit capacity: 12 held with a capacity of 10 leaves 2
        // to load. Exactly 10, or no storage behind the target, means there is nothing to do.
        amount = storage != nullptr ? storage->GetAmount(ownerId) - storage->GetUnitCapacity(ownerId) : 0.0f;
        if (!(amount > 0.0f))
        {
            DropUnheldInstance(*component, row, pick, id);
            return kBehaviorStatusDone;
        }
    }
    // Set on each request, not just for a fresh pick, so the amount can change while the pick is
    // under way.
    self->SetWantedAmount(id, amount);
    return component->RunBehavior(row, pick, id, target);
}

// Searches by component kind like the tool fetch, but answers a missing source itself, and the
// amount depends on the food found.
uint32_t StartFetchFoodBehavior(CBehavior& pick, CEntity& actor, uint16_t row, uint32_t componentKind,
                                const std::function<float(CEntityResource&)>& portion)
{
    auto* self = dynamic_cast<CBehaviorPick*>(&pick);
    CComponentActor* component = FindActor(&actor);
    if (self == nullptr || component == nullptr)
        return kNoBehaviorInstance;
    if (FindCarriedStock(actor, self->GetCarriedKind()) == nullptr)
        return kBehaviorStatusNotPossible;
    const CHandle keep(pick.GetHandle());
    const uint16_t id = component->FindOrCreateBehavior(row, pick, componentKind);
    if (id == kNoInstanceId || !keep.IsAlive())
        return kNoBehaviorInstance;
    SetFetchComponentKindSlot(componentKind);
    if (IsFreshPick(*self, id))
    {
        // The filter lets any resource with the component pass; the food score then turns away
        // those whose value is not above 0.
        const uint32_t found = FindBestServiceInstance(pick, id, &ToolFilter, &FoodScore);
        if (!keep.IsAlive())
            return kNoBehaviorInstance;
        const uint32_t held = found != kNoInstanceHandle ? self->SetService(id, found) : kNoInstanceHandle;
        if (!keep.IsAlive())
            return kNoBehaviorInstance;
        if (held == kNoInstanceHandle)
        {
            DropUnheldInstance(*component, row, pick, id);
            return kBehaviorStatusNotPossible;
        }
        uint16_t ownerId = kNoInstanceId;
        // Which resource it will be is known only once a place is reserved, so the portion is
        // worked out from that place's store.
        CComponentStock* storage = FindOwnerStorage(held, ownerId);
        CEntityResource* resource = storage != nullptr ? storage->GetStoredResource(ownerId) : nullptr;
        // An empty portion function tests as false and must not be called, as that would throw.
        // Without it, or without a resource, the pick takes everything.
        self->SetWantedAmount(id, resource != nullptr && portion ? portion(*resource) : kPickAllAmount);
    }
    return component->RunBehavior(row, pick, id, componentKind);
}
