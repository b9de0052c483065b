/*
 * Decides whether a person works, which work group the person belongs to, and what the person does
 * when nothing is left to pursue. CheckLabor judges age and attributes against the faction's
 * policy through EvaluateLabor, then either seeks tasks, which fill the shared candidate list, or
 * takes the person out of the work group and records why in a thought. UpdateWorkGroup reads the
 * best entry of that list, so it has to run while the list is still filled and before the stored
 * goal changes. ChooseIdle tries idle behaviours in a fixed order until one runs. Calls that can
 * destroy the person are followed by a liveness test before the row is used again.
 */
#include "game/sim/behavior/ActorHuman.h"

#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Map.h"

#include <cmath>

namespace
{
constexpr uint32_t kActorHumanFitnessKind = 26;
constexpr uint32_t kActorHumanWillKind = 28;
// Only the presence of this component is asked for, as the condition for speaking when idle; its
// value plays no part here.
constexpr uint32_t kActorHumanCharismaKind = 30;
/// How far up the owner links a work group is looked for; a damaged save could make them a circle.
constexpr uint32_t kActorHumanOwnerWalkLimit = 64;

// A handle that resolves to no entity, or names an entity without an instance, gives
// kEntityKindUnknown, so callers can compare kinds without testing the handle first.
uint32_t ActorHumanKindOf(uint32_t handle)
{
    CEntity* entity = ResolveInstanceEntity(handle);
    return entity != nullptr && HandleInstanceId(handle) != kNoInstanceId ? entity->GetKind() : kEntityKindUnknown;
}

/// The owner handle of a task or goal instance; -1 when the handle names none.
uint32_t ActorHumanTaskOwner(uint32_t handle)
{
    auto* owned = ResolveEntityHandleAs<CGoal>(handle);
    return owned != nullptr ? owned->GetOwnerOf(HandleInstanceId(handle)) : kNoInstanceHandle;
}

/// A group instance counts as out on the region map when its entity has a region-map location
/// that reports it on the map.
bool IsGroupOnRegionMap(uint32_t group, bool& hasRegionLocation)
{
    CEntity* entity = ResolveInstanceEntity(group);
    auto* location = entity != nullptr
                         ? dynamic_cast<CComponentLocation*>(entity->GetComponentOfKind(kLocationKindRegion))
                         : nullptr;
    // Lets the caller tell a group with no region location from one that has it but is not on the
    // map; the return value is false for both.
    hasRegionLocation = location != nullptr;
    return location != nullptr && location->IsOnMap(HandleInstanceId(group));
}

// A missing attribute component reads as 0, which counts against the person in the fitness sum.
float EffectiveAttribute(CEntity& owner, uint32_t kind, uint16_t row)
{
    auto* attribute = dynamic_cast<CComponentAttribute*>(owner.GetComponentOfKind(kind));
    return attribute != nullptr ? attribute->GetEffectiveValue(row) : 0.0f;
}

/// The thought trait of that name, looked up once and kept.
CEntityTrait* ActorHumanThought(CHandle& slot, const char16_t* name)
{
    // A handle is kept rather than a pointer, so a trait that was destroyed is noticed and looked
    // up again. A failed lookup leaves the slot empty and the next call searches once more.
    if (auto* held = slot.As<CEntityTrait>())
        return held;
    CEntityTrait* trait = FindTrait(CName(name), CName(u"Thought"));
    slot = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}

// Keeps its result in the same way as ActorHumanThought, but searches among the policies.
CEntityTrait* ActorHumanPolicy(CHandle& slot, const char16_t* name)
{
    if (auto* held = slot.As<CEntityTrait>())
        return held;
    CEntityTrait* trait = FindTrait(CName(name), CName(u"Policy"));
    slot = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}

// One set for all human actors, since the traits are found by name and do not depend on the
// person.
CHandle g_LeaveSick;
CHandle g_LeaveAge;
CHandle g_LaborAge;

/// A drop of what the person carries, wherever it fits: Running while the person takes it there.
/// Nothing carried ends at once without a behaviour instance.
BehaviorStatus StartIdleCarriedDrop(CBehavior* drop, CEntity& owner, uint16_t row)
{
    // Only the low byte of the drop's result is compared as a status. Everything but Running
    // becomes NotPossible, so the idle choice moves on to its next step.
    return drop != nullptr &&
                   (StartDropBehavior(*drop, owner, row, kNoInstanceHandle) & 0xFFu) == kBehaviorStatusRunning
               ? kBehaviorStatusRunning
               : kBehaviorStatusNotPossible;
}
} // namespace

// ---- Labour -----------------------------------------------------------------------------------------

CLaborCheck CComponentActorHuman::EvaluateLabor(uint16_t row)
{
    CLaborCheck check;
    CEntity* owner = Owner();
    auto* link = owner != nullptr ? FindComponentAs<CInstanceGroupLink>(owner, kComponentKindFactionGroup) : nullptr;
    if (link == nullptr)
        return check;
    check.faction = link->GetGroup(row);
    // CheckLabor takes a missing faction as its sign to leave the row's tasks, group and thoughts
    // untouched.
    if (check.faction == kNoInstanceHandle)
        return check;
    CEntity* faction = ResolveInstanceEntity(check.faction);
    CEntityTrait* laborAge = ActorHumanPolicy(g_LaborAge, u"LaborAge");
    const float policy = faction != nullptr && laborAge != nullptr
                             ? GetTraitValue(faction, HandleInstanceId(check.faction), laborAge)
                             : 0.0f;
    // A policy of 0 gives 0.4, 0.5 gives 0.7 and 1 gives 1.0. A higher m both widens the age
    // window and lowers the fitness asked for below.
    check.m = 0.4f + 0.6f * policy;
    auto* age = dynamic_cast<CComponentAge*>(owner->GetComponentOfKind(kComponentKindAge));
    if (age != nullptr)
    {
        // g is the signed distance from the middle of working life, in units of the age scale:
        // negative is younger, positive older. With thresholds y = 16 and z = 60 the middle is
        // 0.45 * 76 + 1.35 = 35.55; at age 45.55 and scale 50, g is 0.2.
        const F32X3 stages = age->GetAgeStageThresholds();
        // A scale left at 0 counts as 1, as everywhere else, rather than dividing by it.
        const float g =
            (age->GetEffectiveValue(row) - (0.45f * (stages.y + stages.z) + 1.35f)) / age->GetEffectiveScale();
        check.g = std::isfinite(g) ? g : 0.0f;
        // The window is m / 2 to either side, its edges excluded: with m = 0.7 a g of 0.2 lies
        // inside 0.35. A g that is not finite is never inside, and it is stored as 0 so that later
        // tests of its sign stay defined.
        check.inWindow = std::isfinite(g) && check.m * 0.5f > std::fabs(g);
    }
    const float fitness = EffectiveAttribute(*owner, kActorHumanFitnessKind, row);
    const float will = EffectiveAttribute(*owner, kActorHumanWillKind, row);
    // Fitness weighs three times as much as will. Fitness 0.8 and will 0.4 give 0.7, which passes
    // the 0.65 asked for at m = 0.7 but not the 0.8 asked for at m = 0.4.
    check.fit = 0.75f * fitness + 0.25f * will > (2.0f - check.m) * 0.5f;
    return check;
}

void CComponentActorHuman::CheckLabor(uint16_t row)
{
    CEntity* owner = Owner();
    if (owner == nullptr)
        return;
    const CLaborCheck check = EvaluateLabor(row);
    if (check.faction == kNoInstanceHandle)
        return;
    const CHandle keep(owner->GetHandle());
    if (check.fit && check.inWindow)
    {
        auto* faction = dynamic_cast<CEntityFaction*>(ResolveInstanceEntity(check.faction));
        // Outside labour time a person able to work seeks nothing but keeps the work group,
        // because the branch that leaves it belongs to the fitness and age test alone.
        if (faction != nullptr && faction->GetLaborTime())
        {
            // Seeking can destroy tasks and, with them, whatever depends on them, so the person is
            // tested again before each further search.
            SeekTaskForWorker(*owner, row, *faction, HandleInstanceId(check.faction));
            if (keep.IsAlive() && owner->IsInstanceLive(row))
                SeekStorageAreaTasks(*owner, row, check.faction);
            if (keep.IsAlive() && owner->IsInstanceLive(row))
                SeekSiteTasks(*owner, row, check.faction);
        }
    }
    else if (auto* work = FindComponentAs<CComponentWork>(owner, kComponentKindWorkLink))
    {
        // Only a group out on the region map (an expedition) keeps those who cannot work.
        const uint32_t group = work->GetGroup(row);
        bool hasRegionLocation = false;
        // A group without any region location counts as not on the map here, so it is left as
        // well; UpdateWorkGroup treats that case differently.
        if (group != kNoInstanceHandle && !IsGroupOnRegionMap(group, hasRegionLocation))
            work->SetGroup(row, kNoInstanceHandle);
    }
    if (!keep.IsAlive() || !owner->IsInstanceLive(row))
        return;
    if (CEntityTrait* sick = ActorHumanThought(g_LeaveSick, u"LeaveSick"))
    {
        // This thought needs the right age and LeaveAge the wrong one, so a person is given only
        // one of them per check. Removal repeats until RemoveTrait finds nothing more, which also
        // clears a trait held several times.
        if (check.inWindow && !check.fit)
            SetTraitValue(owner, row, sick, 1.0f, kNoInstanceHandle);
        else
            while (RemoveTrait(owner, row, sick, kNoInstanceHandle))
            {}
    }
    if (CEntityTrait* old = ActorHumanThought(g_LeaveAge, u"LeaveAge"))
    {
        // The value tells the two ends of the window apart: 0.75 for too old, 0.25 for too young.
        // A g of 0 stored for a result that was not finite falls under 0.25.
        if (!check.inWindow)
            SetTraitValue(owner, row, old, check.g > 0.0f ? 0.75f : 0.25f, kNoInstanceHandle);
        else
            while (RemoveTrait(owner, row, old, kNoInstanceHandle))
            {}
    }
}

// ---- Idleness ---------------------------------------------------------------------------------------

bool CComponentActorHuman::ChooseIdle(uint16_t row)
{
    m_LastIdleStep = 0;
    m_IdleTried = 0;
    CEntity* owner = Owner();
    if (owner == nullptr)
        return true;
    const CHandle keep(owner->GetHandle());
    auto ran = [&](uint32_t step, BehaviorStatus status) {
        // Bit n marks step n as tried, whether or not it ran. If only steps 1 and 3 were tried,
        // the mask is 2 + 8 = 10. Steps skipped by a condition outside `ran` leave their bit
        // clear.
        m_IdleTried |= 1u << step;
        if (status != kBehaviorStatusRunning)
            return false;
        m_LastIdleStep = step;
        return true;
    };
    auto alive = [&] { return keep.IsAlive() && owner->IsInstanceLive(row); };
    auto* placement = dynamic_cast<CInstancePlacement*>(owner->GetComponent(20));
    auto* stamina = FindBehaviorEntity<CEntityBehaviorStamina>();

    // False covers both outcomes that end the choice: the behaviour runs, or the person no longer
    // exists and must not be made to stand.
    if (ran(1, StartIdleCarriedDrop(FindBehaviorEntity<CEntityBehaviorDropLoad>(), *owner, row)) || !alive())
        return false;
    // The stamina behaviour is asked twice: here with 0.25 and false, ahead of dancing and prayer,
    // and as step 6 with 0.5 and true once those did not run.
    if (stamina != nullptr && (ran(2, StartStaminaBehavior(*stamina, *owner, row, 0.25f, false)) || !alive()))
        return false;
    auto* dance = FindBehaviorEntity<CEntityBehaviorDance>();
    if (ran(3, dance != nullptr ? StartDanceBehavior(*dance, *owner, row) : kBehaviorStatusNotPossible) || !alive())
        return false;
    if (ran(4, StartIdleCarriedDrop(FindBehaviorEntity<CEntityBehaviorDropTool>(), *owner, row)) || !alive())
        return false;
    if (placement != nullptr && placement->IsPlaced(row))
    {
        auto* pray = FindBehaviorEntity<CEntityBehaviorPray>();
        if (ran(5, pray != nullptr ? StartPrayIdle(*pray, *owner, row) : kBehaviorStatusNotPossible) || !alive())
            return false;
    }
    if (stamina != nullptr && (ran(6, StartStaminaBehavior(*stamina, *owner, row, 0.5f, true)) || !alive()))
        return false;
    if (owner->GetComponentOfKind(kActorHumanCharismaKind) != nullptr)
        if (auto* speak = FindBehaviorEntity<CEntityBehaviorSpeak>();
            ran(7, speak != nullptr ? StartSpeakBehavior(*speak, *owner, row) : kBehaviorStatusNotPossible) ||
            !alive())
            return false;
    auto* local = dynamic_cast<CInstancePlacement*>(owner->GetComponentOfKind(kLocationKindLocal));
    if (local != nullptr && local->IsPlaced(row))
    {
        // Someone busy with a task below wanders rather than stopping to meet others.
        const std::vector<uint32_t>& stack = GetStack(row);
        CEntity* bottom = stack.empty() ? nullptr : ResolveInstanceEntity(stack.front());
        // The front of the stack is its bottom entry, what the row was basically doing. Meeting
        // counts as free, so a meeting under way can be asked for again at the next think and go
        // on.
        const bool meets = bottom == nullptr || dynamic_cast<CEntityBehaviorStand*>(bottom) != nullptr ||
                           dynamic_cast<CEntityBehaviorMeet*>(bottom) != nullptr;
        if (meets && (ran(8, FindAndRunBehavior(row, FindBehaviorEntity<CEntityBehaviorMeet>(), 0)) || !alive()))
            return false;
    }
    return !ran(9, StartIdleWander(*owner, row));
}

BehaviorStatus CComponentActorHuman::StartIdleWander(CEntity& owner, uint16_t row)
{
    auto* wander = FindBehaviorEntity<CEntityBehaviorWander>();
    return wander != nullptr ? StartWanderBehavior(*wander, owner, row, kIdleWanderRadius) : kBehaviorStatusNotPossible;
}

// ---- Work groups ------------------------------------------------------------------------------------

void CComponentActorHuman::UpdateWorkGroup(uint16_t row)
{
    CEntity* owner = Owner();
    if (owner == nullptr)
        return;
    const std::vector<uint32_t>& candidates = GetCandidateGoals();
    // Scores ascend, so the last candidate is the best one. An empty list gives no goal, which is
    // handled below like a goal that is not a task.
    const uint32_t goal = candidates.empty() ? kNoInstanceHandle : candidates.back();
    if (goal == GetStoredGoal(row))
        return;
    auto* work = FindComponentAs<CComponentWork>(owner, kComponentKindWorkLink);
    if (work == nullptr)
        return;
    if (ActorHumanKindOf(goal) != kEntityKindTask)
    {
        const uint32_t group = work->GetGroup(row);
        if (group == kNoInstanceHandle)
            return;
        bool hasRegionLocation = false;
        const bool onMap = IsGroupOnRegionMap(group, hasRegionLocation);
        // Without a task the person leaves only a group that could be on the region map and is
        // not. A group with no region location is kept.
        if (hasRegionLocation && !onMap)
            work->SetGroup(row, kNoInstanceHandle);
        return;
    }
    uint32_t o = ActorHumanTaskOwner(goal);
    // A task may belong to another task; the search then starts from that one's owner.
    if (ActorHumanKindOf(o) == kEntityKindTask)
        o = ActorHumanTaskOwner(o);
    const uint32_t current = work->GetGroup(row);
    // Climbs the owner links from the task's owner until it meets a work group other than the
    // current one. If the links run out or the limit is reached, the group stays as it is.
    for (uint32_t steps = 0; steps < kActorHumanOwnerWalkLimit; ++steps)
    {
        if (ActorHumanKindOf(o) == kEntityKindWork && o != current)
        {
            // A full group lets its weakest member go to make room for the newcomer.
            CEntity* group = ResolveInstanceEntity(o);
            const uint16_t groupRow = HandleInstanceId(o);
            CComponentTaskSet* set = FindTaskSet(group);
            auto* members =
                group != nullptr ? dynamic_cast<CComponentGroupWork*>(group->GetComponentOfKind(kComponentKindGroup))
                                 : nullptr;
            // With a limit of 5, a group with 5 booked releases one member and a group with 4
            // releases none. A group lacking either component is joined without making room.
            if (set != nullptr && members != nullptr && set->GetBooked(groupRow) == set->GetVacancyLimit(groupRow))
            {
                const CHandle keep(owner->GetHandle());
                members->ReleaseMembers(groupRow, 1);
                // Releasing a member can have effects on the person too, so `work` and the row are
                // used again only after this test.
                if (!keep.IsAlive() || !owner->IsInstanceLive(row))
                    return;
            }
            work->SetGroup(row, o);
            return;
        }
        CEntity* entity = ResolveInstanceEntity(o);
        auto* link = entity != nullptr ? FindComponentAs<CInstanceGroupLink>(entity, kComponentKindOwnerLink) : nullptr;
        if (link == nullptr)
            return;
        o = link->GetGroup(HandleInstanceId(o));
        if (o == kNoInstanceHandle)
            return;
    }
}
