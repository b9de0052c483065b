#pragma once
// The behaviours the think step itself needs: standing (the looped "Stand" sequence for a while),
// waiting, and dying (`Entity:Behavior:Destroy`: move aside, play the death's sequence, then let
// the row go for good with its successor), and the starters that find or create them on an
// actor's stack and run them. Main thread only.
#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Behavior.h"

#include <cstdint>
#include <vector>

/// `Entity:Behavior:Stand`: plays the looped "Stand" sequence for its duration, then is done.
/// Per instance the minutes left (counted down by the game minutes) and the starter's flag.
class CEntityBehaviorStand final : public CBehavior
{
public:
    explicit CEntityBehaviorStand(const char16_t* name);

    /// The base's handling, then 1 sizes, 3 empties, 6 writes and 4 reads the minutes left and
    /// flags; 9 counts a minute off every live stand.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// Taken only by a new instance: a stand that runs keeps its time.
    void SetRequest(uint16_t id, float duration, uint8_t flag);
    float GetMinutesLeft(uint16_t id) const { return id < m_Left.size() ? m_Left[id] : 0.0f; }
    uint8_t GetFlag(uint16_t id) const { return id < m_Flags.size() ? m_Flags[id] : 0; }

private:
    std::vector<float> m_Left;
    std::vector<uint8_t> m_Flags;
};

/// `Entity:Behavior:Wait`: waits, in WAIT, while it is issued; per instance its wait record.
class CEntityBehaviorWait final : public CBehavior
{
public:
    explicit CEntityBehaviorWait(const char16_t* name);

    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    void SetRecord(uint16_t id, const CWaitRecord& record);
    CWaitRecord GetRecord(uint16_t id) const { return id < m_Records.size() ? m_Records[id] : CWaitRecord{}; }

private:
    std::vector<CWaitRecord> m_Records;
};

/// `Entity:Behavior:Destroy`: the pending death of its actor row. MoveAround until it ends, then
/// the sequence named by the death cause once; then DONE, and its per-frame step lets the row
/// die with the recorded successor.
class CEntityBehaviorDestroy final : public CBehavior
{
public:
    explicit CEntityBehaviorDestroy(const char16_t* name);

    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// A death is not called off.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    void Step(uint16_t id, CEntity* actor, uint16_t actorRow) override;
};

/// Stands for `duration` game minutes (request key 0); waits with the zero record when no stand
/// can be made. The behaviour status.
BehaviorStatus StartStandBehavior(CBehavior& stand, CEntity& actor, uint16_t row, float duration, uint8_t flag);
/// Waits with the record under the record's key; Failed when no wait can be made. The zero
/// record waits at once and answers Running while it is issued again.
BehaviorStatus StartWaitBehavior(CBehavior& wait, CEntity& actor, uint16_t row, const CWaitRecord& record);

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
