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
    /// 0 while the job shows "Problem"; else (Height + 1) x 8 for an eligible worker (16
    /// without Height), 0 for anyone else.
    float ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// Traders are not ranked by the job.
    float GetJobValue(uint16_t, CEntity&, uint16_t) override { return 0.0f; }
    /// Put tools away, fetch the good the people want, wait with the party, put the load into the
    /// party when it sets out, travel; at the target finish with a chance of 0.2 % per step.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// The task's events; the frame also keeps "ResourceLack" of one job up to date.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;

    /// "ResourceLack" of the job while its trader has still to take the goods: set under the
    /// wanted good's whole-entity key when less than 0.001 of it is within reach, else removed.
    void UpdateTradeResourceLack(uint16_t id);

private:
    CHandle m_Problem;
};

/// `Entity:Goal:Trade`.
class CEntityGoalTrade : public CGoalExpedition
{
public:
    using CGoalExpedition::CGoalExpedition;

    /// The `Entity:Task:Trade` node; the null holder while there is none.
    CHandle GetTaskNode() const;
    CEntity* GetTripTaskEntity() override;
    /// The exchange with the group's Target.
    void OnArrival(uint16_t id, CEntity& group, uint16_t groupRow) override;

    /// The goods in the group's piles (inside its container) are taken and counted; S x A / B of
    /// the offered good, A : B being the demand against the offer level in reduced tenths, is
    /// put into piles at the group; the people's demand falls and their offer rises by the goods'
    /// trade factors, and they may draw a new pair. Answers the units of the offered good given.
    static float Exchange(CWorkRegion& group, uint16_t groupRow);
};

/// `Entity:Work:Trade`: its trips are run by `Entity:Goal:Trade`.
class CEntityWorkTrade : public CWorkRegion
{
public:
    using CWorkRegion::CWorkRegion;

    CEntity* GetExpeditionGoalEntity() override;
};
