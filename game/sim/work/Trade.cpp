/*
 * Runs the trading trip: a per-job state machine for each trader, a per-frame upkeep of the job's
 * lack marker, and the exchange made when the party arrives. The work entity names the goal, the
 * goal names the task, and the task's Step reads the trip's state to know when to load up, wait,
 * unload or finish. Traders and the exchange meet only through the party's container: the loads
 * dropped there at departure are what Exchange later counts. Both sides look up the same trade
 * pair of the target people, whose demand and offer levels set the price and are changed by each
 * exchange.
 */
#include "game/sim/work/Trade.h"

#include "engine/core/Frame.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/faction/Expedition.h"
#include "game/sim/faction/FactionResource.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/Resource.h"
#include "game/sim/work/ExpeditionSteps.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// Trade step states (the behaviour step names).
constexpr uint8_t kTradeTodo = 0;
// The numbers are identifiers, not an order: a trader passes through 0, 12, 10, 3, 17, 2 and 7.
// ResetGoalState in the header compares with the literals 2 and 0, so these values must change
// together with it.
constexpr uint8_t kTradeMove = 2;
constexpr uint8_t kTradeMoveAround = 3;
constexpr uint8_t kTradeDone = 7;
constexpr uint8_t kTradePickLoad = 10;
constexpr uint8_t kTradeDropTool = 12;
constexpr uint8_t kTradeWait = 17;
/// The chance per step that a trader at the target is done.
constexpr float kFinishChance = 0.002f;
/// Less of the wanted good within reach than this is none.
constexpr float kReachableLeast = 0.001f;

/// The whole-entity key of a resource: its type index << 16 | 0xFFFF.
uint32_t ResourceKey(CEntityResource* resource)
{
    return resource != nullptr ? MakeInstanceHandle(resource->GetEntityTypeId(), kNoInstanceId) : kNoInstanceHandle;
}

/// A resource's trade factor (1 without a trade component).
float TradeFactor(CEntityResource* resource)
{
    float value = 1.0f;
    return GetResourceTradeValue(resource, value) ? value : 1.0f;
}
} // namespace

float CEntityTaskTrade::ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    static CHandle problem;
    // The trait lookup is kept in a static handle, so all trade jobs share one search result.
    if (CEntityTrait* trait = FindKeptTrait(problem, u"Problem"); trait != nullptr && HasTrait(this, id, trait))
        return 0.0f;
    const float eligible = IsMemberEligibleForTask(*this, id, worker, workerRow);
    auto* height = FindComponentAs<CComponentAttribute>(&worker, kComponentKindHeight);
    if (height == nullptr)
        return 16.0f * eligible;
    // A product of 1 scores 16 times the eligibility, the same as a worker without the component;
    // 1.5 would score 20 times.
    const float h = height->GetLevel(workerRow) * height->GetCapacity(workerRow);
    return (h + 1.0f) * 8.0f * eligible;
}

uint8_t CEntityTaskTrade::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    CExpeditionTrip trip;
    // A filled StepStop carries the answer that ends this step; an empty one means carry on. The
    // trip is used only past this point.
    if (const StepStop stop = BeginExpeditionStep(*this, id, trip))
        return *stop;
    uint16_t peopleRow = kNoInstanceId;
    CComponentFactionResource* pair = TradePairOf(trip.target, peopleRow);
    CEntityResource* wanted = pair != nullptr ? pair->GetWantedResource(peopleRow) : nullptr;
    const CHandle keep(GetHandle());
    // Behaviours run below can destroy the task, end the job or kill the worker, so all three are
    // checked again before the state is written.
    auto alive = [&]() { return keep.IsAlive() && IsInstanceLive(id) && worker.IsInstanceLive(workerRow); };
    // Each state either answers or moves on; the states only move forward, so the loop ends.
    for (;;)
    {
        switch (GetGoalState(id))
        {
        case kTradeTodo:
            return WaitBeforeTrip(*this, id, kTradeDropTool, worker, workerRow);
        case kTradeDropTool:
            if (const StepStop stop = DropToolStep(worker, workerRow, alive))
                return *stop;
            SetGoalState(id, kTradePickLoad);
            break;
        case kTradePickLoad:
        {
            // Without a wanted good there is nothing to take along.
            auto* pick = FindBehaviorEntity<CEntityBehaviorPickLoad>();
            // A missing behaviour or wanted good is turned into a failed answer, so TakeTripFetch
            // handles it on the same path as a fetch that failed.
            const uint32_t answer = pick != nullptr && wanted != nullptr
                                        ? StartFetchBehavior(*pick, worker, workerRow, wanted, FLT_MAX, 0)
                                        : uint32_t(kBehaviorStatusFailed);
            if (const StepStop stop = TakeTripFetch(answer, alive))
                return *stop;
            SetGoalState(id, kTradeMoveAround);
            break;
        }
        case kTradeMoveAround:
            if (const StepStop stop = MoveAroundPartyStep(worker, workerRow, 1.0f, alive))
                return *stop;
            SetGoalState(id, kTradeWait);
            break;
        case kTradeWait:
            // Every trip state other than gathering counts as departure, so the load is still
            // dropped if this trader first looks after the party has left.
            if (trip.state == kTripGathering)
                return StandWithParty(worker, workerRow, 0.0f, alive);
            // The party sets out: the load goes into the party's piles.
            if (const StepStop stop =
                    TakeStepAnswer(DropAnywhere<CEntityBehaviorDropLoad>(worker, workerRow), alive, false))
                return *stop;
            SetGoalState(id, kTradeMove);
            break;
        case kTradeMove:
            // The draw is made only at the target, since the state is tested first. At 0.002 per
            // step a trader stays about 500 steps on average.
            if (trip.state == kTripAtTarget && DrawGameRandom() <= kFinishChance)
            {
                SetGoalState(id, kTradeDone);
                return kBehaviorStatusDone;
            }
            return StandWithParty(worker, workerRow, 0.0f, alive);
        case kTradeDone:
            return kBehaviorStatusDone;
        // An unknown state must return here, because a plain break would repeat the loop for ever.
        default:
            return kBehaviorStatusNotPossible;
        }
    }
}

void CEntityTaskTrade::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CTaskKeyed::OnEvent(code, payload, argument);
    if (!keep.IsAlive() || code != kGameMessageFrame)
        return;
    const std::vector<uint16_t>& live = GetUsedIds();
    // One job is refreshed per frame, in turn: with 3 live jobs, frame 10 updates index 1. The
    // empty check also keeps the modulo from dividing by zero.
    if (!live.empty())
        UpdateTradeResourceLack(live[GetFrameCount() % live.size()]);
}

void CEntityTaskTrade::UpdateTradeResourceLack(uint16_t id)
{
    CEntityTrait* lack = ResourceLackTrait();
    CExpeditionTrip trip;
    if (lack == nullptr || !IsInstanceLive(id) || !FindExpeditionTrip(*this, id, trip))
        return;
    const uint8_t state = GetGoalState(id);
    // Past these two states the trader is already fetching or carrying, so the marker no longer
    // applies.
    if (state != kTradeTodo && state != kTradeDropTool)
    {
        RemoveTrait(this, id, lack, kNoInstanceHandle);
        return;
    }
    uint16_t peopleRow = kNoInstanceId;
    CComponentFactionResource* pair = TradePairOf(trip.target, peopleRow);
    CEntityResource* wanted = pair != nullptr ? pair->GetWantedResource(peopleRow) : nullptr;
    CResourceFilterArgument argument;
    argument.type = wanted;
    const float reachable =
        wanted != nullptr ? CountAccessibleResource(*this, id, &IsResourceOrSubtypeFilter, argument, kReachableLeast, false)
                          : 0.0f;
    // When the people want nothing, reachable is 0 and the marker is set under the no-instance
    // key.
    if (reachable >= kReachableLeast)
        RemoveTrait(this, id, lack, kNoInstanceHandle);
    else
        ReplaceTraitValue(this, id, lack, 1.0f, ResourceKey(wanted));
}

CHandle CEntityGoalTrade::GetTaskNode() const
{
    return FindTaskTypeNode<CEntityTaskTrade>();
}

CEntity* CEntityGoalTrade::GetTripTaskEntity()
{
    return GetTaskNode().As<CEntity>();
}

void CEntityGoalTrade::OnArrival(uint16_t, CEntity& group, uint16_t groupRow)
{
    if (auto* region = dynamic_cast<CWorkRegion*>(&group))
        Exchange(*region, groupRow);
}

float CEntityGoalTrade::Exchange(CWorkRegion& group, uint16_t groupRow)
{
    const uint32_t target = group.GetTarget(groupRow);
    uint16_t peopleRow = kNoInstanceId;
    CComponentFactionResource* pair = TradePairOf(target, peopleRow);
    CEntityResource* offered = pair != nullptr ? pair->GetOfferedResource(peopleRow) : nullptr;
    // With nothing on offer the party keeps what it carried.
    if (offered == nullptr || !group.IsInstanceLive(groupRow))
        return 0.0f;
    CEntity* people = ResolveLiveInstanceEntity(target);
    const float v = TargetSeedFraction(*people, peopleRow);

    // 1. The goods the party carried: every pile inside it, taken and counted.
    float carried = 0.0f;
    const std::vector<uint32_t>* contents = group.GetContainer().GetContents(groupRow);
    // Copied, because destroying piles in the loop can change the container's own list.
    const std::vector<uint32_t> items = contents != nullptr ? *contents : std::vector<uint32_t>{};
    for (const uint32_t item : items)
    {
        auto* piles = dynamic_cast<CEntityPile*>(ResolveLiveInstanceEntity(item));
        // Contents that are not piles stay in the party untouched.
        if (piles == nullptr)
            continue;
        const uint16_t pile = HandleInstanceId(item);
        const float amount = piles->GetStorage().GetAmount(pile);
        // A pile with a non-finite or non-positive amount adds nothing but is still destroyed.
        if (std::isfinite(amount) && amount > 0.0f)
            carried += amount;
        piles->DestroyInstance(pile, nullptr, nullptr);
    }
    if (!group.IsInstanceLive(groupRow))
        return 0.0f;

    // 2. and 3. The terms in reduced tenths; the offered good goes into piles at the party.
    const float b = pair->GetDemandLevel(peopleRow);
    // Both levels are read before any change, so the price and both updates below rest on the old
    // terms. Demand 0.8 against offer 0.4 reduces to 2 : 1, so 10 units carried bring 20.
    const float c = pair->GetOfferLevel(peopleRow);
    const float given = carried * float(ReduceTradeRatio(b, c)) / float(ReduceTradeRatio(c, b));
    if (given > 0.0f)
        SpillResourceToPiles(group, groupRow, offered, given);

    // 4. and 5. The terms move: the want is partly met, the offer grows dearer.
    CEntityResource* wanted = pair->GetWantedResource(peopleRow);
    // Both steps grow with the square of the level and ignore the amount carried. With v 0.25 and
    // factors of 0.5, demand 0.8 falls by 0.32 to 0.48, and offer 0.4 rises by 0.068 to 0.468. A
    // wanted good of factor 1 leaves demand unchanged. This must precede DrawTradePair, which may
    // replace the goods whose factors are used here.
    pair->SetDemandLevel(peopleRow, b - (1.0f - TradeFactor(wanted)) * (1.25f - v) * b * b);
    pair->SetOfferLevel(peopleRow, std::min(c + (1.1f - v) * TradeFactor(offered) * c * c, 1.0f));

    // 6. And they may want something else now.
    pair->DrawTradePair(peopleRow);
    return given;
}

CEntity* CEntityWorkTrade::GetExpeditionGoalEntity()
{
    // The goal is found by type alone, so every trade region gets its goal from the same lookup.
    return FindTaskTypeNode<CEntityGoalTrade>().As<CEntity>();
}
