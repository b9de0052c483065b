/*
 * Gives actors their plainest behaviours: standing, waiting at a place, leaving the map for good
 * and dying. A starter finds or creates the instance under a request key, fills in arguments where
 * there are some, and runs it. Update then moves through the step states, passing several in one
 * call when nothing takes time. Walking, stepping aside and figure playback are left to other
 * behaviours found by type name; while a walk or step aside runs, the state stays put and the next
 * think asks again. Nested starts may destroy the entity or instance, so liveness is tested before
 * its state is touched.
 */
#include "game/sim/behavior/BehaviorBasic.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMove.h"

#include <cfloat>
#include <cmath>

namespace
{
/// The default capacities of the three kinds.
constexpr uint32_t kStandCountLimit = 1024;
constexpr uint32_t kWaitCountLimit = 1024;
constexpr uint32_t kDestroyCountLimit = 256;
constexpr uint32_t kDepartCountLimit = 256;
/// The category of the location components (whether a dying row stands on the map).
constexpr uint32_t kBasicLocationCategory = 20;

/// What standing and waiting spend of the stamina at each update.
constexpr float kBasicStaminaEffort = 1.0f / 360.0f;
/// The inner distance of a stand's step aside.
constexpr float kStandStepAsideInner = 1.0f;
/// The dying step aside: up to 7.5 units at speed class 1, from where they stand.
constexpr float kDestroyMoveOuter = 7.5f;
constexpr float kDestroyMoveInner = 0.0f;
constexpr uint32_t kDestroyMoveSpeed = 1;
/// Depart is asked for under this key.
constexpr uint64_t kDepartRequestKey = 0xFFFFFFFFu;

/// Standing and waiting tire a little, when the actor keeps stamina at all.
void SpendBasicStamina(CEntity& actor, uint16_t row)
{
    // At 1/360 per call, 360 updates spend one unit. Actors without the component simply pay
    // nothing.
    if (auto* stamina = FindComponentAs<CComponentStamina>(&actor, kComponentKindStamina))
        stamina->Consume(row, kBasicStaminaEffort);
}

bool IsZeroWaitRecord(const CWaitRecord& record)
{
    // Exact comparison is meant: only a record of true zeros (-0 included) counts, and one with a
    // NaN does not.
    return record.a == 0.0f && record.b == 0.0f && record.c == 0.0f && record.d == 0.0f;
}
} // namespace

CBehavior* FindBehaviorOfType(const char16_t* typeName)
{
    // Remembers the entity found for each type name, as a handle rather than a pointer, so that a
    // destroyed entity is noticed. It is shared and unlocked, which fits main-thread use only.
    static std::vector<std::pair<CName, CHandle>> kept;
    const CName name(typeName);
    // A remembered entity is used only while it is alive and still has a type id; otherwise the
    // search below runs again.
    for (const auto& [keptName, handle] : kept)
        if (keptName == name)
            if (auto* found = dynamic_cast<CBehavior*>(handle.Get());
                found != nullptr && found->GetEntityTypeId() != kNoEntityTypeId)
                return found;
    // A type that is not found is not remembered, so each request for it walks the whole entity
    // list.
    for (CEntityBase* entity : GetEntityListEntities())
    {
        auto* found = dynamic_cast<CBehavior*>(entity);
        if (found == nullptr || found->GetNodeType() == nullptr || !(found->GetNodeType()->GetName() == name))
            continue;
        // A stale entry gets the new handle instead of a second entry, so the list holds one entry
        // per name.
        for (auto& [keptName, handle] : kept)
            if (keptName == name)
            {
                handle = found->GetHandle();
                return found;
            }
        kept.emplace_back(name, found->GetHandle());
        return found;
    }
    return nullptr;
}

// ---- Keys -------------------------------------------------------------------------------------------

uint64_t FloatToKey64(float value)
{
    // 2^64 is exact in a float; every finite magnitude below it converts without overflow once
    // the sign is taken off.
    constexpr float kTwoTo64 = 18446744073709551616.0f;
    // One fixed value for NaN, the infinities and magnitudes of 2^64 or more, whose conversion
    // would be undefined; the key stays the same for the same input.
    constexpr uint64_t kOutOfRange = uint64_t(1) << 63;
    if (!std::isfinite(value) || !(std::fabs(value) < kTwoTo64))
        return kOutOfRange;
    const uint64_t magnitude = static_cast<uint64_t>(std::fabs(value));
    // Negative values become their two's complement: -2.5 is cut to 2 and gives 2^64 - 2.
    // Subtracting from an unsigned zero avoids converting a negative float to unsigned, which is
    // undefined.
    return value < 0.0f ? uint64_t(0) - magnitude : magnitude;
}

// Two waits with equal keys count as the same request. For a = 1, b = 2, c = 3, d = 0.5 the parts
// are 9000 + 4000 + 1000 + 0 = 14000. Fractions are cut after the scaling, so a to c count in
// steps of a thousandth or finer, but d only in whole units.
uint64_t WaitRequestKey(const CWaitRecord& record)
{
    // Unsigned sums wrap modulo 2^64 by definition.
    uint64_t key = FloatToKey64(record.c * 3000.0f);
    key += FloatToKey64(record.b * 2000.0f);
    key += FloatToKey64(record.a * 1000.0f);
    // FLT_MAX lies above 2^64 and would otherwise add the out-of-range value; here it adds
    // nothing.
    key += record.d == FLT_MAX ? 0 : FloatToKey64(record.d);
    return key;
}

// ---- Stand ------------------------------------------------------------------------------------------

CEntityBehaviorStand::CEntityBehaviorStand(const char16_t* name) : CBehavior(name, kStandCountLimit) {}

// These slots exist once per entity, not per instance, so they must be filled directly before the
// run that reads them, as StartStandBehavior does.
void CEntityBehaviorStand::SetArguments(float distance, uint8_t flag)
{
    m_Distance = distance;
    m_Flag = flag != 0 ? 1.0f : 0.0f;
}

BehaviorStatus CEntityBehaviorStand::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusFailed;
    // The slots are this run's: a nested stand (the step aside may wait in its goto) refills them.
    const float distance = m_Distance;
    const uint8_t flag = m_Flag != 0.0f ? 1 : 0;
    const uint8_t state = GetStepState(id);
    if (state == kBehaviorStepTodo || state == kBehaviorStepEnable)
        SetStepState(id, kBehaviorStepEnabled);
    else if (state == kBehaviorStepEnabled)
        SpendBasicStamina(*actor, actorRow);
    else
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    // A distance without bound would send the step aside searching the whole spiral.
    if (distance > 0.0f && std::isfinite(distance))
        if (auto* around = FindBehaviorOfType(u"Entity:Behavior:MoveAround"))
        {
            // Asked for at every update with a finite distance above 0, so a standing actor can be
            // moved aside later too. Any answer but Running falls through to the standing
            // sequence.
            const BehaviorStatus moved =
                StartMoveAroundBehavior(*around, *actor, actorRow, distance, 0, 0, kStandStepAsideInner, 1, flag);
            if (!keep.IsAlive() || !IsInstanceLive(id))
                return kBehaviorStatusFailed;
            if (moved == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
        }
    // The figure plays "Stand" while it stands; without the sequence it stands all the same.
    if (auto* sequence = FindBehaviorOfType(u"Entity:Behavior:Sequence:Loop"))
        StartSequenceBehavior(*sequence, *actor, actorRow, CName(u"Stand"), kNoInstanceHandle);
    // Standing never finishes by itself: whatever the sequence answered, the instance stays until
    // the actor drops it.
    return kBehaviorStatusRunning;
}

bool CEntityBehaviorStand::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

// ---- Wait -------------------------------------------------------------------------------------------

CEntityBehaviorWait::CEntityBehaviorWait(const char16_t* name) : CBehavior(name, kWaitCountLimit) {}

BehaviorStatus CEntityBehaviorWait::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusFailed;
    // Copied because the record belongs to the entity, and the walk started below may lead to
    // another wait that refills it.
    const CWaitRecord record = m_Record;
    if (GetStepState(id) == kBehaviorStepTodo)
        SetStepState(id, IsZeroWaitRecord(record) ? kBehaviorStepEnabled : kBehaviorStepMove);
    const CHandle keep(GetHandle());
    if (GetStepState(id) == kBehaviorStepMove)
    {
        CComponentLocation* location = CComponentLocation::Of(actor);
        // Only a row standing on the map itself can walk; one that is unplaced or inside a
        // container waits where it is.
        const bool onMap = location != nullptr && location->IsPlaced(actorRow) &&
                           location->GetContainer(actorRow) == kNoInstanceHandle;
        if (onMap)
            if (auto* walk = FindBehaviorOfType(u"Entity:Behavior:Goto"))
            {
                // The four values of the record are taken in order as the fields of a placement.
                // While the walk runs the state stays MOVE, so the next update asks for the same
                // walk again.
                const BehaviorStatus walked = StartGotoPosition(
                    *walk, *actor, actorRow, PlacementRecord{record.a, record.b, record.c, record.d}, 0, false);
                if (!keep.IsAlive() || !IsInstanceLive(id))
                    return kBehaviorStatusFailed;
                if (walked == kBehaviorStatusRunning)
                    return kBehaviorStatusRunning;
            }
        // Arrival, a failed walk and a missing walk behaviour all end here: the actor then waits
        // where it got to.
        SetStepState(id, kBehaviorStepEnabled);
    }
    if (GetStepState(id) != kBehaviorStepEnabled)
        return kBehaviorStatusFailed;
    SpendBasicStamina(*actor, actorRow);
    if (!keep.IsAlive() || !IsInstanceLive(id))
        return kBehaviorStatusFailed;
    // The animation is decoration: without it, or when it cannot play, the wait goes on.
    if (auto* animation = FindBehaviorOfType(u"Entity:Behavior:Animation:Loop"))
        CBehaviorAnimation::Play(*animation, *actor, actorRow, CName(u"Wait"), kNoInstanceHandle, CName(), FLT_MAX);
    return kBehaviorStatusRunning;
}

bool CEntityBehaviorWait::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

// ---- Depart -----------------------------------------------------------------------------------------

CEntityBehaviorDepart::CEntityBehaviorDepart(const char16_t* name) : CBehavior(name, kDepartCountLimit) {}

void CEntityBehaviorDepart::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    // The base comes first on both reading and writing, so its record precedes the departures in
    // the stream. The repair below also needs it, since it looks at step states that must be
    // loaded by then.
    CBehavior::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    if (code == kGameMessageCreate)
        m_Records.assign(limit, PlacementRecord{});
    else if (code == kGameMessageClear)
        m_Records.clear();
    else if (CStreamWriter* writer = GameMessageWriter(code, payload))
        WriteCompressedVector128(*writer, m_Records);
    else if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && code == kGameMessageRead)
    {
        m_Records.clear();
        if (!ReadCompressedVector128(*reader, m_Records, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved departures are damaged", GetPathText().c_str());
            m_Records.assign(limit, PlacementRecord{});
            ReportSavedGameReadFailure();
        }
        // Fills up a shorter saved list to the capacity and never cuts one.
        m_Records.resize(std::max<size_t>(m_Records.size(), limit));
        // A position that is no number is no place to walk to: that departure searches anew.
        for (size_t at = 0; at < m_Records.size(); ++at)
        {
            const PlacementRecord& record = m_Records[at];
            // The position must be finite, but height and angle need only be numbers; an infinity
            // in those two is kept.
            if (std::isfinite(record.x) && std::isfinite(record.y) && !std::isnan(record.height) &&
                !std::isnan(record.angle))
                continue;
            m_Records[at] = PlacementRecord{};
            const auto id = static_cast<uint16_t>(at);
            // Only MOVE walks to the stored place without searching first, so only that state must
            // go back; SEARCH fills the place in anew anyway.
            if (GetStepState(id) == kBehaviorStepMove)
                SetStepState(id, kBehaviorStepSearch);
        }
    }
}

BehaviorStatus CEntityBehaviorDepart::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr || id >= m_Records.size())
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    if (GetStepState(id) == kBehaviorStepTodo)
        SetStepState(id, kBehaviorStepSearch);
    if (GetStepState(id) == kBehaviorStepSearch)
    {
        // An actor that cannot walk or is not placed goes by way of ENABLE to DONE, and one for
        // which no edge cell is found goes to DONE directly; both are removed in this same update.
        // FindEdgeCell fills the record that MOVE walks to.
        auto* walker = dynamic_cast<CComponentLocationMove*>(CComponentLocation::Of(actor));
        if (walker == nullptr || !walker->IsPlaced(actorRow))
            SetStepState(id, kBehaviorStepEnable);
        else if (!walker->FindEdgeCell(actorRow, m_Records[id]))
            SetStepState(id, kBehaviorStepDone);
        else
            SetStepState(id, kBehaviorStepMove);
    }
    if (GetStepState(id) == kBehaviorStepMove)
    {
        if (auto* walk = FindBehaviorOfType(u"Entity:Behavior:Goto"))
        {
            const BehaviorStatus walked = StartGotoPosition(*walk, *actor, actorRow, m_Records[id], 0, true);
            if (!keep.IsAlive() || !IsInstanceLive(id))
                return kBehaviorStatusFailed;
            // Only a running walk delays the departure. Reaching the edge and failing to get there
            // both lead on to the removal.
            if (walked == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
        }
        SetStepState(id, kBehaviorStepDone);
    }
    if (GetStepState(id) == kBehaviorStepEnable)
        SetStepState(id, kBehaviorStepDone);
    if (GetStepState(id) != kBehaviorStepDone)
        return kBehaviorStatusFailed;
    // Gone for good: no successor, no cause.
    if (actor->IsInstanceLive(actorRow))
        actor->DestroyInstance(actorRow, nullptr, nullptr);
    // Nothing of this instance is read any more, because destroying the row may have taken it
    // along.
    return kBehaviorStatusDone;
}

bool CEntityBehaviorDepart::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

// ---- Destroy ----------------------------------------------------------------------------------------

CEntityBehaviorDestroy::CEntityBehaviorDestroy(const char16_t* name) : CBehavior(name, kDestroyCountLimit) {}

BehaviorStatus CEntityBehaviorDestroy::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentActor* component = FindActor(actor);
    if (actor == nullptr || component == nullptr)
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    if (GetStepState(id) == kBehaviorStepTodo)
        SetStepState(id, kBehaviorStepMoveAround);
    if (GetStepState(id) == kBehaviorStepMoveAround)
    {
        // Out of the way first, at a free cell: nobody should have to walk through the dying.
        BehaviorStatus moved = kBehaviorStatusNotPossible;
        // With no such behaviour the answer stays NotPossible and the dying goes on where the
        // actor stands.
        if (auto* around = FindBehaviorOfType(u"Entity:Behavior:MoveAround"))
            moved = StartMoveAroundBehavior(*around, *actor, actorRow, kDestroyMoveOuter, kDestroyMoveSpeed, 0,
                                            kDestroyMoveInner, 0, 1);
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        if (moved == kBehaviorStatusRunning)
            return kBehaviorStatusRunning;
        SetStepState(id, kBehaviorStepEnabled);
    }
    if (GetStepState(id) == kBehaviorStepEnabled)
    {
        BehaviorStatus played = kBehaviorStatusNotPossible;
        // The death cause doubles as the name of the sequence to play, which is why
        // StartDestroyBehavior refuses an actor without one.
        if (auto* sequence = FindBehaviorOfType(u"Entity:Behavior:Sequence:Once"))
            played = static_cast<BehaviorStatus>(
                StartSequenceBehavior(*sequence, *actor, actorRow,
                                      CName(component->GetDeathCause(actorRow).c_str(),
                                            static_cast<int32_t>(component->GetDeathCause(actorRow).size())),
                                      kNoInstanceHandle));
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        if (played == kBehaviorStatusRunning)
            return kBehaviorStatusRunning;
        // The next simulation step lets the row go: not inside the think that runs this.
        SetStepState(id, kBehaviorStepDone);
        // Being on the active list is what makes the frame step call Step. Running is answered so
        // that the actor keeps this instance until then; a finished status would drop it with the
        // row still there.
        AddActive(id);
        return kBehaviorStatusRunning;
    }
    // A think that comes before the frame step finds DONE and just keeps the instance alive.
    return GetStepState(id) == kBehaviorStepDone ? kBehaviorStatusRunning : kBehaviorStatusFailed;
}

bool CEntityBehaviorDestroy::Cancel(uint16_t, CEntity*, uint16_t)
{
    // Dying cannot be called off. The state is left alone, so the next update goes on where it
    // was.
    return false;
}

void CEntityBehaviorDestroy::Step(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (GetStepState(id) != kBehaviorStepDone)
        return;
    // Taken off before anything else, so the removal is tried once even if the row is already
    // gone. The running pass walks its own copy and is not disturbed.
    RemoveActive(id);
    CComponentActor* component = FindActor(actor);
    if (actor == nullptr || component == nullptr || !actor->IsInstanceLive(actorRow))
        return;
    CEntity* successor = ResolveInstanceEntity(component->GetDeathSuccessor(actorRow));
    // A row off the map (inside a building, or not placed) leaves nothing behind, unless it is an
    // animal: a body must lie somewhere it can be found and carried.
    const auto* placement = dynamic_cast<const CInstancePlacement*>(actor->GetComponent(kBasicLocationCategory));
    // Without a placement component the row does not count as off the map and keeps its successor.
    const bool offMap = placement != nullptr &&
                        (!placement->IsPlaced(actorRow) || placement->GetContainer(actorRow) != kNoInstanceHandle);
    if (offMap && actor->GetKind() != kEntityKindAnimal)
        successor = nullptr;
    // Without a cause the pool destroys at once; the row's 41 takes this instance with it.
    actor->DestroyInstance(actorRow, successor, nullptr);
}

// ---- Starters ---------------------------------------------------------------------------------------

BehaviorStatus StartStandBehavior(CBehavior& stand, CEntity& actor, uint16_t row, float distance, uint8_t flag)
{
    CComponentActor* component = FindActor(&actor);
    const uint16_t id =
        component != nullptr ? component->FindOrCreateBehavior(row, stand, kStandRequestKey) : kNoInstanceId;
    // When no stand instance can be had, for want of a component or of a free place, the actor is
    // asked to wait instead; only without a wait behaviour does this fail outright.
    if (id == kNoInstanceId)
    {
        if (auto* wait = FindBasicBehavior<CEntityBehaviorWait>())
            return StartWaitBehavior(*wait, actor, row, CWaitRecord{});
        return kBehaviorStatusFailed;
    }
    // A stand of another class takes no arguments here but is run all the same. Nothing may come
    // between filling the slots and the run, since another stand would overwrite them.
    if (auto* basic = dynamic_cast<CEntityBehaviorStand*>(&stand))
        basic->SetArguments(distance, flag);
    return component->RunBehavior(row, stand, id, kStandRequestKey);
}

BehaviorStatus StartWaitBehavior(CBehavior& wait, CEntity& actor, uint16_t row, const CWaitRecord& record)
{
    // The key is built from the record, so repeating a request continues the same wait, while a
    // clearly different place asks for a new instance.
    const uint64_t key = WaitRequestKey(record);
    CComponentActor* component = FindActor(&actor);
    const uint16_t id = component != nullptr ? component->FindOrCreateBehavior(row, wait, key) : kNoInstanceId;
    if (id == kNoInstanceId)
        return kBehaviorStatusFailed;
    if (auto* basic = dynamic_cast<CEntityBehaviorWait*>(&wait))
        basic->SetArguments(record);
    return component->RunBehavior(row, wait, id, key);
}

BehaviorStatus StartDestroyBehavior(CBehavior& destroy, CEntity& actor, uint16_t row)
{
    CComponentActor* component = FindActor(&actor);
    // A missing component or cause answers Failed, which also ends a goal; a missing instance
    // below answers NotPossible, which ends only the attempt.
    if (component == nullptr || component->GetDeathCause(row).empty())
        return kBehaviorStatusFailed;
    const uint16_t id = component->FindOrCreateBehavior(row, destroy, kStandRequestKey);
    if (id == kNoInstanceId)
        return kBehaviorStatusNotPossible;
    return component->RunBehavior(row, destroy, id, kStandRequestKey);
}

BehaviorStatus StartDepartBehavior(CBehavior& depart, CEntity& actor, uint16_t row)
{
    CComponentActor* component = FindActor(&actor);
    // The key is the same for every departure, so a repeated request finds the running instance
    // with its step state and the edge cell already chosen, instead of searching again.
    const uint16_t id =
        component != nullptr ? component->FindOrCreateBehavior(row, depart, kDepartRequestKey) : kNoInstanceId;
    if (id == kNoInstanceId)
        return kBehaviorStatusFailed;
    return component->RunBehavior(row, depart, id, kDepartRequestKey);
}
