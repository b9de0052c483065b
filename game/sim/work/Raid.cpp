/*
 * Scores workers for a raid, leads each raider through it and works out the attack. The task reads
 * the trip's state from the goal of the group that owns it: a raider drops its load, fetches a
 * weapon, gathers and travels with the party, and may attack only once the trip is at its target.
 * The attack changes the target people's offer and fear as well as the raider's load and wounds.
 * The goal draws the people's trade pair on arrival, and the attack later takes its loot from that
 * pair's offer.
 */
#include "game/sim/work/Raid.h"

#include "game/entity/Definition.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Notification.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/faction/Expedition.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionResource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/ExpeditionSteps.h"

#include <algorithm>
#include <cmath>

namespace
{
/// Raid step states (the behaviour step names).
constexpr uint8_t kRaidTodo = 0;
// The values do not rise with progress: a raid runs through 0, 9, 11, 3, 17, 2, 5 and 7. States
// can be tested for equality but not compared by size.
constexpr uint8_t kRaidMove = 2;
constexpr uint8_t kRaidMoveAround = 3;
constexpr uint8_t kRaidEnabled = 5;
constexpr uint8_t kRaidDone = 7;
constexpr uint8_t kRaidDropLoad = 9;
constexpr uint8_t kRaidPickTool = 11;
constexpr uint8_t kRaidWait = 17;
/// The chance per step that a raider at the target attacks.
constexpr float kAttackChance = 0.01f;

/// The effective value of an attribute of the kind; `fallback` without one.
float AttributeValue(CEntity& entity, uint16_t row, uint32_t kind, float fallback)
{
    auto* attribute = FindComponentAs<CComponentAttribute>(&entity, kind);
    return attribute != nullptr ? attribute->GetEffectiveValue(row) : fallback;
}

} // namespace

// Follows the handles from the task to its owning group and on to the group's current goal, each
// of which must be live. On false the trip may be partly filled and must not be used. The target
// is copied unchecked, so a successful answer does not promise that there is one.
bool FindExpeditionTrip(CTask& task, uint16_t id, CExpeditionTrip& trip)
{
    const uint32_t owner = task.GetOwnerOf(id);
    auto* group = dynamic_cast<CWorkRegion*>(ResolveLiveInstanceEntity(owner));
    if (group == nullptr)
        return false;
    trip.group = group;
    trip.groupRow = HandleInstanceId(owner);
    const uint32_t goal = group->GetActor().GetCurrentGoal(trip.groupRow);
    auto* goals = dynamic_cast<CGoal*>(ResolveLiveInstanceEntity(goal));
    if (goals == nullptr)
        return false;
    trip.goal = goals;
    trip.goalId = HandleInstanceId(goal);
    trip.state = goals->GetStepState(trip.goalId);
    trip.target = group->GetTarget(trip.groupRow);
    return true;
}

float GetPartyShare(uint32_t booked, uint32_t jobLimit)
{
    // A limit lowered to 0 while the party is out leaves no share rather than a quotient with no
    // finite value.
    if (jobLimit == 0)
        return 0.0f;
    // 3 booked of 4 gives 0.75; 6 booked of 4, possible after the limit was lowered, is held at 1.
    return std::min(static_cast<float>(booked) / static_cast<float>(jobLimit), 1.0f);
}

float CEntityTaskRaid::ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    const float eligible = IsMemberEligibleForTask(*this, id, worker, workerRow);
    auto* fitness = FindComponentAs<CComponentAttribute>(&worker, kComponentKindFitness);
    // A worker without the attribute scores as one with fitness 1 would: (1 + 1) * 10 = 20.
    // Eligibility multiplies both results, so a factor of 0 rules the worker out either way.
    if (fitness == nullptr)
        return 20.0f * eligible;
    return (fitness->GetEffectiveValue(workerRow) + 1.0f) * 10.0f * eligible;
}

uint8_t CEntityTaskRaid::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    CExpeditionTrip trip;
    // Fills the trip once for the whole call. The states passed through below all see the same
    // trip state, even when several of them run in one step.
    if (const StepStop stop = BeginExpeditionStep(*this, id, trip))
        return *stop;
    const CHandle keep(GetHandle());
    // Handed to the behaviour helpers, since starting a behaviour can end the task, its row or the
    // worker.
    auto alive = [&]() { return keep.IsAlive() && IsInstanceLive(id) && worker.IsInstanceLive(workerRow); };
    // Each state either answers or moves on; the states only move forward, so the loop ends.
    for (;;)
    {
        switch (GetGoalState(id))
        {
        case kRaidTodo:
            return WaitBeforeTrip(*this, id, kRaidDropLoad, worker, workerRow);
        case kRaidDropLoad:
            // An answer that stops the step is returned with the state unchanged, so the next step
            // tries the drop again; otherwise the raider moves on within this call.
            if (const StepStop stop =
                    TakeStepAnswer(DropAnywhere<CEntityBehaviorDropLoad>(worker, workerRow), alive, false))
                return *stop;
            SetGoalState(id, kRaidPickTool);
            break;
        case kRaidPickTool:
        {
            auto* pick = FindBehaviorEntity<CEntityBehaviorPickTool>();
            // Without the pick behaviour the fetch counts as failed here, before departure. On the
            // way, in kRaidMove, the same lack counts as done, so the raider keeps travelling.
            const uint32_t answer = pick != nullptr ? StartFetchToolBehavior(*pick, worker, workerRow, GetToolKind())
                                                    : uint32_t(kBehaviorStatusFailed);
            if (const StepStop stop = TakeTripFetch(answer, alive))
                return *stop;
            SetGoalState(id, kRaidMoveAround);
            break;
        }
        case kRaidMoveAround:
            if (const StepStop stop = MoveAroundPartyStep(worker, workerRow, 1.5f, alive))
                return *stop;
            SetGoalState(id, kRaidWait);
            break;
        case kRaidWait:
            // Holds the raider with the party while it gathers. Any other trip state lets it move
            // on in the same call.
            if (trip.state == kTripGathering)
                return StandWithParty(worker, workerRow, 5.0f, alive);
            SetGoalState(id, kRaidMove);
            break;
        case kRaidMove:
        {
            // The random number is drawn only at the target, because the first test guards it. At
            // a chance of 0.01 per step a raider attacks after about a hundred steps on average,
            // so the party does not strike all at once.
            if (trip.state == kTripAtTarget && DrawGameRandom() <= kAttackChance)
            {
                SetGoalState(id, kRaidEnabled);
                break;
            }
            // The weapon stays in hand while the party travels.
            auto* pick = FindBehaviorEntity<CEntityBehaviorPickTool>();
            const uint32_t answer = pick != nullptr ? StartFetchToolBehavior(*pick, worker, workerRow, GetToolKind())
                                                    : uint32_t(kBehaviorStatusDone);
            if (const StepStop stop = TakeStepAnswer(answer, alive, false))
                return *stop;
            return StandWithParty(worker, workerRow, 0.0f, alive);
        }
        case kRaidEnabled:
            // The attack reports nothing back, so the raid ends as done whether or not the raider
            // was hurt. The state is written only after checking that the task and row outlived
            // it; kRaidDone then keeps a further step from attacking again.
            Attack(worker, workerRow, trip.target);
            if (!keep.IsAlive() || !IsInstanceLive(id))
                return kBehaviorStatusDone;
            SetGoalState(id, kRaidDone);
            return kBehaviorStatusDone;
        case kRaidDone:
            return kBehaviorStatusDone;
        default:
            return kBehaviorStatusNotPossible;
        }
    }
}

void CEntityTaskRaid::Attack(CEntity& worker, uint16_t workerRow, uint32_t target)
{
    CEntity* people = ResolveLiveInstanceEntity(target);
    if (people == nullptr || !worker.IsInstanceLive(workerRow))
        return;
    uint16_t peopleRow = kNoInstanceId;
    // Fills peopleRow, which the seed fraction and the trait change below both need, so it has to
    // come first.
    CComponentFactionResource* pair = TradePairOf(target, peopleRow);
    const float v = TargetSeedFraction(*people, peopleRow);

    // 1. The loot: a share of the carried storage's room for the offered good.
    if (CEntityResource* offered = pair != nullptr ? pair->GetOfferedResource(peopleRow) : nullptr)
    {
        const float o = pair->GetOfferLevel(peopleRow);
        if (CComponentStock* load = FindStorage(&worker))
        {
            // The storage is set to the offered good before its room for that good is asked for.
            load->SetStoredResource(workerRow, offered);
            // A high offer level leaves little to take. With o = 0.5 and v = 0.2 the share is 0.75
            // * 1.2 = 0.9, so room for 20 gives 18. At o = 1 it falls to the floor of 0.01, and
            // 0.2 of a unit rounds to nothing.
            const float m = std::min(std::max((1.0f - o * o) * (1.0f + v), 0.01f), 1.0f);
            const float room = std::max(load->GetRoomFor(workerRow, offered), 0.0f);
            const float amount = std::round(m * room);
            if (amount > 0.0f)
                load->AddResource(workerRow, amount, 0.0f);
        }
        // 2. What is left is dearer to them.
        pair->SetOfferLevel(peopleRow, std::min(o + (1.25f - v) * o * o * o, 1.0f));
    }

    // 3. The people fear the raiders more.
    static CHandle fear;
    // With v = 0.2 each attack adds 0.45. The handle is static, so one lookup serves later attacks
    // by other raiders too.
    if (CEntityTrait* trait = FindKeptTrait(fear, u"Fear"))
        ChangeTraitValue(people, peopleRow, trait, (1.1f - v) * 0.5f, kNoInstanceHandle);

    // 4. The attacker's strength, and the party's share of its job limit.
    const float k = AttributeValue(worker, workerRow, kComponentKindSkill, 1.0f) *
                    AttributeValue(worker, workerRow, kComponentKindFitness, 1.0f);
    const float t = GetHeldToolValue(worker, workerRow, kComponentKindToolHunt);
    float g = 1.0f;
    if (auto* link = FindComponentAs<CComponentGroupLink>(&worker, kComponentKindWorkLink))
        if (auto* work = dynamic_cast<CWork*>(ResolveLiveInstanceEntity(link->GetGroup(workerRow))))
        {
            const uint16_t workRow = HandleInstanceId(link->GetGroup(workerRow));
            const float p = GetPartyShare(work->GetTaskSet().GetBooked(workRow), work->GetGroupWork().GetJobLimit());
            // Rises quickly at first and flattens towards a full party: a share of 0.5 gives 0.75
            // and a share of 1 gives 1. A worker without a work group keeps the full 1.
            g = (2.0f - p) * p;
        }

    // 5. Unhurt, or wounded.
    const float u = DrawGameRandom();
    // The right side is the chance to get away unhurt. With g = 0.75, v = 0.2, no tool value and k
    // = 1 it is 0.85 * 0.9 = 0.765; at 1 or more a wound is practically ruled out.
    if (u <= (g + 0.1f) * (1.1f - v) * (t + 1.0f) * k)
        return;
    static CHandle wounded;
    // Both branches draw one random number, so a missing trait does not shift the sequence for
    // later draws.
    if (CEntityTrait* trait = FindKeptTrait(wounded, u"Wounded"))
        ChangeTraitValue(&worker, workerRow, trait, DrawGameRandom(), kNoInstanceHandle);
    else
        DrawGameRandom();
    auto* fitness = FindComponentAs<CComponentAttribute>(&worker, kComponentKindFitness);
    // Fitness is read after the wound, so its effect is included, and the worker is checked again
    // because the trait change may have ended it. The notification is posted only when no fitness
    // above 0 is left.
    if (fitness != nullptr && worker.IsInstanceLive(workerRow) && !(fitness->GetEffectiveValue(workerRow) > 0.0f))
        if (auto* notification =
                dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(worker, CName(u"DeadRaid"))))
            notification->Post(worker, workerRow, true);
}

CHandle CEntityGoalRaid::GetTaskNode() const
{
    return FindTaskTypeNode<CEntityTaskRaid>();
}

CEntity* CEntityGoalRaid::GetTripTaskEntity()
{
    return GetTaskNode().As<CEntity>();
}

// Drawn on arrival so that the offer is there before a raider can attack, which needs the trip to
// be at its target. A group that is not a CWorkRegion passes no target.
void CEntityGoalRaid::OnArrival(uint16_t, CEntity& group, uint16_t groupRow)
{
    auto* region = dynamic_cast<CWorkRegion*>(&group);
    uint16_t peopleRow = kNoInstanceId;
    if (CComponentFactionResource* pair =
            TradePairOf(region != nullptr ? region->GetTarget(groupRow) : kNoInstanceHandle, peopleRow))
        pair->DrawTradePair(peopleRow);
}

CEntity* CEntityWorkRaid::GetExpeditionGoalEntity()
{
    return FindTaskTypeNode<CEntityGoalRaid>().As<CEntity>();
}
