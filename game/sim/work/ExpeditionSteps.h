#pragma once
// The steps raiding and trading party members take alike: how a member's step begins, how it
// waits and walks about with the party before setting out, and how it reads its target people.
// Each step gives back the status the member's step stops with, or nothing when it goes on;
// `alive` is the caller's check that the task, its instance and the worker still live, asked
// after the sub-behaviour ran. Main thread only.
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/WorkSteps.h"
#include "game/sim/faction/FactionResource.h"
#include "game/sim/work/Work.h"

#include <cstdint>

/// The trip's goal states a party member follows.
constexpr uint8_t kTripGathering = 17;
constexpr uint8_t kTripAtTarget = 5;

/// How a member's step begins: NotPossible for a gone instance or a trip without a target, Failed
/// when the trip cannot be found; empty, with `trip` filled, when the step goes on.
inline StepStop BeginExpeditionStep(CTask& task, uint16_t id, CExpeditionTrip& trip)
{
    if (!task.IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    if (!FindExpeditionTrip(task, id, trip))
        return kBehaviorStatusFailed;
    if (trip.target == kNoInstanceHandle)
        return kBehaviorStatusNotPossible;
    return std::nullopt;
}

/// The first step: the member waits one step, and goes on at `next`.
inline uint8_t WaitBeforeTrip(CTask& task, uint16_t id, uint8_t next, CEntity& worker, uint16_t workerRow)
{
    task.SetGoalState(id, next);
    if (auto* wait = FindBasicBehavior<CEntityBehaviorWait>())
        StartWaitBehavior(*wait, worker, workerRow, CWaitRecord{});
    return kBehaviorStatusRunning;
}

/// The member stands `distance` off (or waits where the game has no stand): Failed when it went
/// meanwhile, else Running.
template <class Alive>
uint8_t StandWithParty(CEntity& worker, uint16_t workerRow, float distance, const Alive& alive)
{
    if (auto* stand = FindBasicBehavior<CEntityBehaviorStand>())
        StartStandBehavior(*stand, worker, workerRow, distance, 0);
    else if (auto* wait = FindBasicBehavior<CEntityBehaviorWait>())
        StartWaitBehavior(*wait, worker, workerRow, CWaitRecord{});
    return alive() ? kBehaviorStatusRunning : kBehaviorStatusFailed;
}

/// The member walks about where the party gathers, at `speed`, until that is done (at once where
/// the game cannot walk about).
template <class Alive>
StepStop MoveAroundPartyStep(CEntity& worker, uint16_t workerRow, float speed, const Alive& alive)
{
    CBehavior* around = FindBehaviorOfType(u"Entity:Behavior:MoveAround");
    const BehaviorStatus answer = around != nullptr
                                      ? StartMoveAroundBehavior(*around, worker, workerRow, 5.0f, 0, 0, speed, 0, 0)
                                      : kBehaviorStatusDone;
    return TakeStepAnswer(answer, alive, false);
}

/// A fetch the trip cannot go without: Failed when it came to anything but Done.
template <class Alive>
StepStop TakeTripFetch(uint32_t answer, const Alive& alive)
{
    if (StepStop stop = TakeStepAnswer(answer, alive, false))
        return stop;
    if (!IsStepStatus(answer, kBehaviorStatusDone))
        return kBehaviorStatusFailed;
    return std::nullopt;
}

/// The seed of a target instance as a fraction of 2^32: fixed in [0, 1) for each instance.
inline float TargetSeedFraction(CEntity& target, uint16_t row)
{
    return static_cast<float>(static_cast<double>(target.GetInstanceSeed(row)) / 4294967296.0);
}

/// The trade pair component of a people instance, with its row; null when it has none.
inline CComponentFactionResource* TradePairOf(uint32_t target, uint16_t& row)
{
    row = HandleInstanceId(target);
    CEntity* people = ResolveLiveInstanceEntity(target);
    return people != nullptr ? FindComponentAs<CComponentFactionResource>(people, kComponentKindFactionResource)
                             : nullptr;
}
