/*
 * Steps two goals as state machines whose state is kept per goal instance, so a step resumes where
 * the last one stopped. The first takes a person out of work and the player's people, leaves a
 * thought with close relatives, has any load dropped and then runs the depart behaviour. The
 * second idles, now and then draws a point on the map, walks there and plays a sequence on
 * arrival. Both call into components and behaviours that may destroy the goal or the actor, so
 * liveness is tested again after such calls before either is touched.
 */
#include "game/sim/faction/WillLeave.h"

#include "game/entity/Definition.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Notification.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/creature/Sex.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <array>
#include <cfloat>

namespace
{
/// The request key the depart behaviour runs under for a leaving person.
constexpr uint64_t kLeaveDepartKey = 0xFFFFFFFFu;

/// The group link of the kind (work 44, faction 46) of an entity, null when it has none.
CComponentGroupLink* LeaveLink(CEntity& entity, uint32_t kind)
{
    // A missing component and one of another class both come out as null, so callers need a single
    // test.
    return dynamic_cast<CComponentGroupLink*>(entity.GetComponentOfKind(kind));
}

/// The handle of the player's people (instance 0 of `Entity:Faction`); -1 when there is none.
uint32_t LeavePlayerHandle()
{
    CEntityFaction* faction = FindPlayerFaction();
    return faction != nullptr && faction->IsInstanceLive(0) ? faction->GetInstanceHandle(0) : kNoInstanceHandle;
}
} // namespace

// ---- Will to leave ------------------------------------------------------------------------------

uint16_t CEntityWillLeave::GiveOrRemove(CEntity& human, uint16_t row)
{
    // A person who cannot be given the goal is removed at once instead. When the answer is
    // kNoInstanceId the row has been destroyed, and the caller must not go on using it.
    const uint16_t goal = GetOrCreateFor(human, row, kNoInstanceHandle);
    if (goal != kNoInstanceId)
        return goal;
    human.DestroyInstance(row, human.GetSuccessorEntity(), nullptr);
    return kNoInstanceId;
}

uint8_t CEntityWillLeave::Step(uint16_t id, CEntity& actor, uint16_t actorRow)
{
    if (!IsInstanceLive(id) || !actor.IsInstanceLive(actorRow))
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    const CHandle actorHeld(actor.GetHandle());
    switch (GetStepState(id))
    {
    case kLeaveStateStart:
        if (CComponentGroupLink* work = LeaveLink(actor, kComponentKindWorkLink))
            work->SetGroup(actorRow, kNoInstanceHandle);
        // The handles are tested before the instances, because IsInstanceLive reads the very
        // objects that may be gone.
        if (!keep.IsAlive() || !actorHeld.IsAlive() || !IsInstanceLive(id) || !actor.IsInstanceLive(actorRow))
            return kBehaviorStatusFailed;
        LeaveFaction(actor, actorRow);
        if (!keep.IsAlive() || !actorHeld.IsAlive() || !IsInstanceLive(id) || !actor.IsInstanceLive(actorRow))
            return kBehaviorStatusFailed;
        // Stored before the drop starts, so that a drop still running is resumed in this state and
        // the work and faction part is not repeated.
        SetStepState(id, kLeaveStateDrop);
        return StepDrop(id, actor, actorRow);
    case kLeaveStateDrop:
        return StepDrop(id, actor, actorRow);
    // Enters the depart without a drop; later steps then go straight to the depart state.
    case kLeaveStateDepartNext:
        SetStepState(id, kLeaveStateDepart);
        return StepDepart(actor, actorRow);
    case kLeaveStateDepart:
        return StepDepart(actor, actorRow);
    default:
        return kBehaviorStatusFailed;
    }
}

void CEntityWillLeave::LeaveFaction(CEntity& actor, uint16_t actorRow)
{
    CComponentGroupLink* link = LeaveLink(actor, kComponentKindFactionGroup);
    const uint32_t player = LeavePlayerHandle();
    // The test for a missing player faction matters: a person without a group also holds -1, and
    // would otherwise compare equal to it.
    if (link == nullptr || player == kNoInstanceHandle || link->GetGroup(actorRow) != player)
        return;
    const CHandle actorHeld(actor.GetHandle());
    link->SetGroup(actorRow, kNoInstanceHandle);
    if (!actorHeld.IsAlive() || !actor.IsInstanceLive(actorRow))
        return;
    // Without such a notification only the message is skipped; the relatives still get their
    // thought.
    if (auto* notification =
            dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(actor, CName(u"FactionLeave"))))
    {
        notification->Post(actor, actorRow);
        if (!actorHeld.IsAlive() || !actor.IsInstanceLive(actorRow))
            return;
    }
    const CComponentSex* sex = GetSexComponent(&actor);
    CComponentTrait* traits = GetTraitComponent(&actor);
    if (sex == nullptr || traits == nullptr)
        return;
    // The definition is looked up by name once and kept as a handle. A failed lookup leaves the
    // handle empty, so the next person to leave tries again.
    auto* angry = m_AngryLeave.As<CEntityTrait>();
    if (angry == nullptr)
    {
        angry = FindTrait(CName(u"AngryLeave"), CName(u"Thought"));
        m_AngryLeave = angry != nullptr ? CHandle(angry->GetHandle()) : CHandle();
    }
    if (angry == nullptr)
        return;
    // The partner and the parents, not the brothers, sisters or children: in id order, each once.
    std::array<uint32_t, 3> relatives = {sex->GetPartner(actorRow), sex->GetFather(actorRow), sex->GetMother(actorRow)};
    // Sorting puts equal handles side by side, so comparing with the previous one finds
    // duplicates. For example {7, -1, 7} becomes {7, 7, -1}: the first 7 is handled, the second
    // skipped as a repeat, and -1 skipped as no relative.
    std::sort(relatives.begin(), relatives.end());
    const uint32_t actorType = actor.GetEntityTypeId();
    for (size_t i = 0; i < relatives.size(); ++i)
    {
        const uint32_t relative = relatives[i];
        // The row is used below with this actor's own link and trait components, so a relative of
        // another entity type has to be passed over.
        if (relative == kNoInstanceHandle || (i > 0 && relatives[i - 1] == relative) ||
            HandleTypeId(relative) != actorType)
            continue;
        const uint16_t row = HandleInstanceId(relative);
        if (!actor.IsInstanceLive(row) || link->GetGroup(row) != player)
            continue;
        // Sets the value rather than adding to it, so a relative who sees several people leave
        // stays at 1.
        traits->SetValue(row, angry, 1.0f, kNoInstanceHandle);
        // Only the entity needs testing here: the actor's row is not used again, and each
        // relative's row is tested at the top of its own round.
        if (!actorHeld.IsAlive())
            return;
    }
}

uint8_t CEntityWillLeave::StepDrop(uint16_t id, CEntity& actor, uint16_t actorRow)
{
    const CHandle keep(GetHandle());
    const CHandle actorHeld(actor.GetHandle());
    auto* drop = FindBehaviorEntity<CEntityBehaviorDropLoad>();
    // With no drop behaviour defined, the drop counts as done.
    const uint32_t answer =
        drop != nullptr ? StartDropBehavior(*drop, actor, actorRow, kNoInstanceHandle) : uint32_t(kBehaviorStatusDone);
    if (!keep.IsAlive() || !actorHeld.IsAlive() || !IsInstanceLive(id) || !actor.IsInstanceLive(actorRow))
        return kBehaviorStatusFailed;
    // Only a running drop holds the person back. A failed or impossible one moves on to the depart
    // as well, so a load that cannot be put down does not block leaving.
    if (answer == kBehaviorStatusRunning)
        return kBehaviorStatusRunning;
    SetStepState(id, kLeaveStateDepart);
    return StepDepart(actor, actorRow);
}

uint8_t CEntityWillLeave::StepDepart(CEntity& actor, uint16_t actorRow)
{
    CComponentActor* component = FindActor(&actor);
    auto* depart = FindBasicBehavior<CEntityBehaviorDepart>();
    if (component == nullptr || depart == nullptr)
        return kBehaviorStatusNotPossible;
    // The fixed key makes every step find the behaviour instance made by the first, instead of
    // starting another.
    const uint16_t behavior = component->FindOrCreateBehavior(actorRow, *depart, kLeaveDepartKey);
    if (behavior == kNoInstanceId)
        return kBehaviorStatusNotPossible;
    // The depart removes the person at the map's edge, and this goal with it.
    const BehaviorStatus status = component->RunBehavior(actorRow, *depart, behavior, kLeaveDepartKey);
    // Passed on without touching the goal again, which may have gone with the person. Any other
    // status is reported as not possible.
    if (status == kBehaviorStatusRunning || status == kBehaviorStatusDone)
        return status;
    return kBehaviorStatusNotPossible;
}

// ---- The mock-up goal ---------------------------------------------------------------------------

uint8_t CEntityGoalMockup::Step(uint16_t id, CEntity& actor, uint16_t actorRow)
{
    if (!IsInstanceLive(id) || !actor.IsInstanceLive(actorRow))
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    const CHandle actorHeld(actor.GetHandle());
    auto alive = [&] {
        return keep.IsAlive() && actorHeld.IsAlive() && IsInstanceLive(id) && actor.IsInstanceLive(actorRow);
    };
    CComponentLocation* location = CComponentLocation::Of(&actor);
    // Refused walks send the step back to idle; a bounded number of rounds keeps a goal whose
    // walks are always refused from drawing for ever within one step.
    for (uint32_t round = 0; round < kMockupStepRounds; ++round)
    {
        // A break leaves only the switch and spends one round; a return ends the step. Going from
        // idle through leave to walk therefore takes three rounds of the same step.
        switch (GetStepState(id))
        {
        case kMockupStateIdle:
        {
            CEntityMap* map = location != nullptr ? location->GetMap() : nullptr;
            // A draw of 0.35 stands and stays idle, one of 0.05 goes on to pick a point. The draw
            // comes first, so it is taken even when there is no map.
            if (DrawGameRandom() > 0.1f || map == nullptr)
            {
                auto* stand = FindBasicBehavior<CEntityBehaviorStand>();
                return stand != nullptr ? StartStandBehavior(*stand, actor, actorRow, 0.0f, 0)
                                        : uint8_t(kBehaviorStatusNotPossible);
            }
            const float u1 = DrawGameRandom();
            const float u2 = DrawGameRandom();
            const CMapBounds& bounds = map->GetMapBounds();
            // With bounds 10 to 50 and a draw of 0.25, x is 10 + 0.25 * 40 = 20. The min keeps
            // rounding from carrying the point past the upper bound.
            const float x = std::min(bounds.minX + u1 * (bounds.maxX - bounds.minX), bounds.maxX);
            const float y = std::min(bounds.minY + u2 * (bounds.maxY - bounds.minY), bounds.maxY);
            // Kept on the goal because the walk state reads the point again at each step until the
            // walk ends.
            SetTargetPoint(id, F32X4{x, y, map->SampleHeight(x, y), kGoalPointAnyAngle});
            SetStepState(id, kMockupStateLeave);
            break;
        }
        case kMockupStateLeave:
            if (location != nullptr)
                if (const uint32_t holder = location->GetContainer(actorRow); holder != kNoInstanceHandle)
                {
                    CComponentLocation* outer = CComponentLocation::Of(ResolveInstanceEntity(holder));
                    // Read before the actor is taken out, since that call may change or destroy
                    // things. A holder without a location component gives a default placement.
                    const PlacementRecord at =
                        outer != nullptr ? outer->GetPosition(HandleInstanceId(holder)) : PlacementRecord{};
                    location->SetContainer(actorRow, kNoInstanceHandle);
                    if (!alive())
                        return kBehaviorStatusFailed;
                    // Puts the actor where its container stood, so the walk starts from there.
                    location->SetPosition(actorRow, at.x, at.y, at.height, at.angle);
                    if (!alive())
                        return kBehaviorStatusFailed;
                }
            SetStepState(id, kMockupStateWalk);
            break;
        case kMockupStateWalk:
        {
            CBehavior* walk = FindBehaviorOfType(u"Entity:Behavior:Goto");
            const F32X4 point = GetTargetPoint(id);
            const BehaviorStatus r =
                walk != nullptr
                    ? StartGotoPosition(*walk, actor, actorRow, PlacementRecord{point.x, point.y, point.z, point.w}, 0, true)
                    : kBehaviorStatusNotPossible;
            if (!alive())
                return kBehaviorStatusFailed;
            if (r == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // Only a walk that is not possible goes back to idle for a new draw; any other end,
            // failure included, counts as arrival.
            SetStepState(id, r == kBehaviorStatusNotPossible ? kMockupStateIdle : kMockupStateArrived);
            break;
        }
        case kMockupStateArrived:
        {
            if (CBehavior* sequence = FindBehaviorOfType(u"Entity:Behavior:Sequence:Loop"))
                StartSequenceBehavior(*sequence, actor, actorRow, CName(u"Arrive"), kNoInstanceHandle);
            if (!alive())
                return kBehaviorStatusFailed;
            // A draw below 0.01 returns to idle within this same step; otherwise the goal stays
            // here and asks for the arrival sequence again at the next step.
            if (DrawGameRandom() < 0.01f)
            {
                SetStepState(id, kMockupStateIdle);
                break;
            }
            return kBehaviorStatusRunning;
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
    // Every walk of this step was refused: stand until the next one.
    auto* stand = FindBasicBehavior<CEntityBehaviorStand>();
    return stand != nullptr ? StartStandBehavior(*stand, actor, actorRow, 0.0f, 0) : uint8_t(kBehaviorStatusNotPossible);
}
