#pragma once
// Raids: each member of a raiding party arms itself, waits with the party, travels inside it and
// makes one attack at the computer people's settlement, carrying off part of what they offer.
// Main thread only.
// Work.h first: its tail pulls in the kinds that build on the task bases.
#include "game/sim/work/Work.h"

#include "game/sim/work/WorkLocal.h"

#include <cstdint>

/// The trip an expedition task instance follows: its owner (a travelling group instance), the
/// goal the group's actor runs now with its step state, and the group's Target.
struct CExpeditionTrip
{
    CWorkRegion* group = nullptr;
    uint16_t groupRow = 0xFFFF;
    CGoal* goal = nullptr;
    uint16_t goalId = 0xFFFF;
    uint8_t state = 0;
    uint32_t target = 0xFFFFFFFFu;
};
/// Finds the trip of the task instance; false when its owner is no live travelling group or the
/// group's actor runs no goal.
bool FindExpeditionTrip(CTask& task, uint16_t id, CExpeditionTrip& trip);
/// The share of a party that the group is: booked / JobLimit, at most 1, and 0 when the limit
/// is 0.
float GetPartyShare(uint32_t booked, uint32_t jobLimit);

/// `Entity:Task:Raid`.
class CEntityTaskRaid : public CTaskKeyed
{
public:
    using CTaskKeyed::CTaskKeyed;

    /// The hunting tool (kind 91), the raiders' weapon.
    uint32_t GetToolKind() override { return kComponentKindToolHunt; }

    /// The worker left: the state starts over, except states 2 and 5, which the raid keeps for
    /// the next worker.
    void ResetGoalState(uint16_t id) override
    {
        const uint8_t state = GetGoalState(id);
        if (state != 2 && state != 5)
            SetGoalState(id, 0);
    }
    /// (Fitness + 1) x 10 for an eligible worker (20 without Fitness); 0 for anyone else.
    float ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// Raiders are not ranked by the job.
    float GetJobValue(uint16_t, CEntity&, uint16_t) override { return 0.0f; }
    /// Arm (drop the load, take a weapon), wait with the party, travel with it; once it is at the
    /// target, attack with a chance of 1 % per step, and be done.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;

    /// The worker's one attack on the target people instance: its carried storage takes a share
    /// of the offered good, the people's offer level rises, they fear the raiders more, and the
    /// attacker may come away wounded ("DeadRaid" when that leaves it no fitness).
    void Attack(CEntity& worker, uint16_t workerRow, uint32_t target);
};

/// `Entity:Goal:Raid`.
class CEntityGoalRaid : public CGoalExpedition
{
public:
    using CGoalExpedition::CGoalExpedition;

    /// The `Entity:Task:Raid` node; the null holder while there is none.
    CHandle GetTaskNode() const;
    CEntity* GetTripTaskEntity() override;
    /// The target people draws a new trade pair.
    void OnArrival(uint16_t id, CEntity& group, uint16_t groupRow) override;
};

/// `Entity:Work:Raid`: its trips are run by `Entity:Goal:Raid`.
class CEntityWorkRaid : public CWorkRegion
{
public:
    using CWorkRegion::CWorkRegion;

    CEntity* GetExpeditionGoalEntity() override;
};
