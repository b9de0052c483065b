#pragma once
// Trade: each member of a trading party takes a load of what the computer people want, waits with
// the party and travels inside it; on arrival the party's goods are exchanged for what the people
// offer, at their current terms, which the exchange then moves. Main thread only.
// Work.h first: its tail pulls in the kinds that build on the task bases.
#include "game/sim/work/Work.h"

#include "game/sim/work/WorkLocal.h"

#include <cstdint>

/// `Entity:Task:Trade`.
class CEntityTaskTrade : public CTaskKeyed
{
public:
    using CTaskKeyed::CTaskKeyed;

    /// The worker left: the state starts over, except state 2, which the trade keeps for the
    /// next worker.
    void ResetGoalState(uint16_t id) override
    {
        if (GetGoalState(id) != 2)
            SetGoalState(id, 0);
    }
};

/// `Entity:Goal:Trade`.
class CEntityGoalTrade : public CGoalExpedition
{
public:
    using CGoalExpedition::CGoalExpedition;

    /// The `Entity:Task:Trade` node; the null holder while there is none.
    CHandle GetTaskNode() const;
    CEntity* GetTripTaskEntity() override;
};

/// `Entity:Work:Trade`: its trips are run by `Entity:Goal:Trade`.
class CEntityWorkTrade : public CWorkRegion
{
public:
    using CWorkRegion::CWorkRegion;

    CEntity* GetExpeditionGoalEntity() override;
};
