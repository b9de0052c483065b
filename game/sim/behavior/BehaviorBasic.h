#pragma once
// The behaviours everything else falls back on: standing (step aside first when asked, then the
// looped "Stand" sequence), waiting (walk to the wait position when one is given, then the looped
// "Wait" animation), departing (walk to the map's edge and leave it for good) and dying
// (`Entity:Behavior:Destroy`: move aside, play the death's sequence, then let the row go for good
// with its successor), and the starters that find or create them on an actor's stack and run them.
// Stand and wait never end by themselves: they run while their caller keeps issuing them, and
// their arguments live in slots the starter fills right before the update runs. Main thread only.
#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Behavior.h"
#include "game/sim/location/Cells.h"

#include <cstdint>
#include <vector>

/// A float as a 64-bit key part, defined for every input: truncation toward zero, a negative
/// value as the two's complement of its truncation, and 2^63 for NaN, the infinities and any
/// magnitude of 2^64 or more.
uint64_t FloatToKey64(float value);
/// The wait record's request key: U(height x 3000) + U(y x 2000) + U(x x 1000) + U(angle), summed
/// modulo 2^64, U being FloatToKey64 and the angle counted as 0 when it is FLT_MAX.
uint64_t WaitRequestKey(const CWaitRecord& record);

/// `Entity:Behavior:Stand`: steps aside by the stand distance (when above 0), then plays the
/// looped "Stand" sequence; never done by itself. No per-instance data: the distance and flag
/// are read from the slots at each update.
class CEntityBehaviorStand final : public CBehavior
{
public:
    explicit CEntityBehaviorStand(const char16_t* name);

    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// The slots the next update reads (the flag kept as a float, 0 clear).
    void SetArguments(float distance, uint8_t flag);
    float GetDistanceSlot() const { return m_Distance; }
    float GetFlagSlot() const { return m_Flag; }

private:
    float m_Distance = 0.0f;
    float m_Flag = 0.0f;
};

/// `Entity:Behavior:Wait`: walks to the wait record's position when it names one (and the actor
/// stands on the map), then plays the looped "Wait" animation in ENABLED; never done by itself.
/// The record is read from the slot at each update.
class CEntityBehaviorWait final : public CBehavior
{
public:
    explicit CEntityBehaviorWait(const char16_t* name);

    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    void SetArguments(const CWaitRecord& record) { m_Record = record; }
    const CWaitRecord& GetRecordSlot() const { return m_Record; }

private:
    CWaitRecord m_Record;
};

/// `Entity:Behavior:Depart`: finds an edge cell of the local map, walks there and leaves the
/// map for good (the actor row is destroyed). Per instance the edge position it walks to.
/// Saved after the base's record: u32 count, then the compressed 16-byte records.
class CEntityBehaviorDepart final : public CBehavior
{
public:
    explicit CEntityBehaviorDepart(const char16_t* name);

    /// The base's handling, then 1 sizes the records (zeroed), 3 empties them, 6 writes and 4
    /// reads them.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    PlacementRecord GetRecord(uint16_t id) const { return id < m_Records.size() ? m_Records[id] : PlacementRecord{}; }
    const std::vector<PlacementRecord>& GetRecords() const { return m_Records; }

private:
    std::vector<PlacementRecord> m_Records;
};

/// `Entity:Behavior:Destroy`: the pending death of its actor row. MOVE AROUND to a free cell until
/// the walk ends, then (ENABLED) the sequence named by the death cause once; then DONE, and its
/// per-frame step lets the row die with the recorded successor, which a row off the map (inside a
/// building) leaves only when it is an animal. States other than these three fail (4).
class CEntityBehaviorDestroy final : public CBehavior
{
public:
    explicit CEntityBehaviorDestroy(const char16_t* name);

    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// A death is not called off.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    void Step(uint16_t id, CEntity* actor, uint16_t actorRow) override;
};

/// Stands (request key 0) after stepping aside by `distance` when it is above 0; the flag asks
/// the step aside for a free, reachable cell. Waits with the zero record when no stand can be
/// made (Failed when no wait can be made either). The behaviour status.
BehaviorStatus StartStandBehavior(CBehavior& stand, CEntity& actor, uint16_t row, float distance, uint8_t flag);
/// Waits with the record under WaitRequestKey(record); Failed when no wait can be made. The same
/// record keeps the running wait; another makes a new one.
BehaviorStatus StartWaitBehavior(CBehavior& wait, CEntity& actor, uint16_t row, const CWaitRecord& record);
/// Starts the death of the actor row (request key 0) when the row holds a death cause: Failed (4)
/// without one, NotPossible when no instance can be made, else the run's status.
BehaviorStatus StartDestroyBehavior(CBehavior& destroy, CEntity& actor, uint16_t row);
/// Departs (request key 0xFFFFFFFF); Failed when no instance can be made.
BehaviorStatus StartDepartBehavior(CBehavior& depart, CEntity& actor, uint16_t row);

/// The enabled behaviour entity of a node type ("Entity:Behavior:Sequence:Loop"), found in the
/// entity list and kept; null when none is. For the kinds whose class lives elsewhere.
CBehavior* FindBehaviorOfType(const char16_t* typeName);

/// The enabled behaviour entity of a class (the types exist once per game), found in the entity
/// list and kept; null when none is.
template <class TBehavior>
TBehavior* FindBasicBehavior()
{
    static CHandle kept;
    if (auto* found = dynamic_cast<TBehavior*>(kept.Get());
        found != nullptr && found->GetEntityTypeId() != kNoEntityTypeId)
        return found;
    for (CEntityBase* entity : GetEntityListEntities())
        if (auto* found = dynamic_cast<TBehavior*>(entity))
        {
            kept = found->GetHandle();
            return found;
        }
    return nullptr;
}
