#pragma once
// Raids: each member of a raiding party arms itself, waits with the party, travels inside it and
// makes one attack at the computer people's settlement, carrying off part of what they offer.
// Main thread only.
// Work.h first: its tail pulls in the kinds that build on the task bases.
#include "game/sim/work/Work.h"

#include "game/sim/work/WorkLocal.h"

#include <cstdint>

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
