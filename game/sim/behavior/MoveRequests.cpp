/*
 * Turns a movement request into a run of the matching behaviour on one actor row. The start
 * functions first settle the cases that need no movement, then ask the actor component for the
 * instance under a 64-bit key and pass the same key on to RunBehavior, so the key decides which
 * repeated requests meet again in one instance. Walking to an instance does the most: it replaces
 * the target by its container, may choose a goal cell through the location's move component, and
 * destroys a Goto it cannot use and no stack holds. CanReach stands apart and answers from the
 * cell search and the target's group members.
 */
#include "game/sim/behavior/MoveRequests.h"

#include "game/entity/Definition.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/location/Location.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/work/Work.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
// Component kinds as GetComponentOfKind takes them. CanReach also compares its kind argument with
// some of them, where 0 means any service and so must not become one of these values.
constexpr uint32_t kRequestKindContainer = 18;
constexpr uint32_t kRequestKindConstitution = 19;
constexpr uint32_t kRequestKindGroup = 38;
constexpr uint32_t kRequestKindGroupSlot = 39;
constexpr uint32_t kRequestKindStorage = 49;
constexpr uint32_t kRequestKindEnter = 61;
constexpr uint32_t kRequestKindBuild = 56;
constexpr uint32_t kRequestKindDisband = 5;
constexpr uint32_t kRequestKindLoad = 58;
constexpr uint32_t kRequestKindUnload = 59;
constexpr uint32_t kRequestKindProcess = 71;
/// Construction states that keep a building from taking anybody in.
constexpr uint32_t kRequestUnderConstruction = 2;
constexpr uint32_t kRequestBeingDisbanded = 3;

// A missing component and one of another class both come out as null, because dynamic_cast passes
// null through. The start functions test the result before they use it.
CComponentActor* RequestActorOf(CEntity& actor)
{
    return dynamic_cast<CComponentActor*>(actor.GetComponentOfKind(kComponentKindActor));
}

/// The container holding an instance, -1 when none (or the handle names nothing located).
uint32_t RequestContainerOf(uint32_t handle)
{
    // Of is handed whatever the handle resolves to, and a null location means the handle names
    // nothing that could be inside a container.
    CComponentLocation* location = CComponentLocation::Of(ResolveInstanceEntity(handle));
    return location != nullptr ? location->GetContainer(HandleInstanceId(handle)) : kNoInstanceHandle;
}

bool IsRequestPlaced(uint32_t handle)
{
    CComponentLocation* location = CComponentLocation::Of(ResolveInstanceEntity(handle));
    return location != nullptr && location->IsPlaced(HandleInstanceId(handle));
}

/// Whether the target can take the actor in: a container with slots whose construction, if it
/// has one, is neither under way nor being taken down.
bool CanRequestTargetTakeIn(uint32_t target)
{
    CEntity* entity = ResolveInstanceEntity(target);
    if (entity == nullptr || entity->GetComponentOfKind(kRequestKindContainer) == nullptr ||
        entity->GetComponentOfKind(kRequestKindGroupSlot) == nullptr)
        return false;
    // A target without this component, or with one that is no CInstanceConstruction, has no
    // construction to wait for and counts as ready.
    CComponent* constitution = entity->GetComponentOfKind(kRequestKindConstitution);
    if (constitution == nullptr)
        return true;
    const auto* construction = dynamic_cast<const CInstanceConstruction*>(constitution);
    if (construction == nullptr)
        return true;
    const uint32_t state = construction->GetConstructionState(HandleInstanceId(target));
    return state != kRequestUnderConstruction && state != kRequestBeingDisbanded;
}

/// Falls back to standing when no Goto instance could be had.
BehaviorStatus StandInstead(CEntity& actor, uint16_t row)
{
    // Without a stand behaviour either, the caller learns that the move is not possible.
    auto* stand = FindBasicBehavior<CEntityBehaviorStand>();
    return stand != nullptr ? StartStandBehavior(*stand, actor, row, 0.0f, 0) : kBehaviorStatusNotPossible;
}

/// The members the group component (kind 38) lists for the instance; null when none.
const std::vector<uint32_t>* RequestGroupMembers(CEntity& entity, uint16_t id)
{
    const auto* group = dynamic_cast<const CGroupMembers*>(entity.GetComponentOfKind(kRequestKindGroup));
    return group != nullptr ? group->GetMembers(id) : nullptr;
}

bool HasRequestComponent(uint32_t handle, uint32_t kind)
{
    CEntity* entity = ResolveInstanceEntity(handle);
    return entity != nullptr && entity->GetComponentOfKind(kind) != nullptr;
}
} // namespace

uint64_t GotoPositionRequestKey(const PlacementRecord& goal)
{
    // Left in the sum, FLT_MAX would drown the coordinates and overflow to infinity when
    // multiplied by 1000, so goals without a heading would all get the same saturated key.
    const float angle = goal.angle == FLT_MAX ? 0.0f : goal.angle;
    const float value = (goal.x + goal.y + goal.height + angle) * 1000.0f;
    // Through a signed value: a goal below the ground's zero is as good a key as any, and the
    // plain conversion of a negative float to an unsigned one is undefined.
    constexpr float kTwoTo63 = 9223372036854775808.0f;
    constexpr float kTwoTo64 = 18446744073709551616.0f;
    // NaN has to go first: it fails every comparison below and would reach the last cast, which is
    // undefined for it.
    if (std::isnan(value))
        return 0;
    // The range tests run from the top down. Values from 2^64 on, infinity included, saturate;
    // those from 2^63 up to 2^64 fit the unsigned type alone and are cast directly.
    if (value >= kTwoTo64)
        return std::numeric_limits<uint64_t>::max();
    if (value >= kTwoTo63)
        return static_cast<uint64_t>(value);
    // Exactly -2^63 still fits the signed type and goes through the last line; anything lower
    // would not.
    if (value < -kTwoTo63)
        return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
    // The fraction is cut off. A goal of x 10, y 20, height 1 and no heading gives 31 x 1000, key
    // 31000; a sum of -2.5 gives -2500, key 0xFFFFFFFFFFFFF63C.
    return static_cast<uint64_t>(static_cast<int64_t>(value));
}

// For a target inside a house the house is the destination, and an actor in that same house gets
// -1. The same holds when the target is the house the actor stands in. StartGotoEntity answers
// that -1 with Done.
uint32_t GotoEntityDestination(CEntity& actor, uint16_t row, uint32_t target)
{
    if (target == kNoInstanceHandle)
        return kNoInstanceHandle;
    const uint32_t holder = RequestContainerOf(target);
    const uint32_t destination = holder != kNoInstanceHandle ? holder : target;
    CComponentLocation* location = CComponentLocation::Of(&actor);
    const uint32_t container = location != nullptr ? location->GetContainer(row) : kNoInstanceHandle;
    // The destination cannot be -1 here, so an actor outside any container, whose own container is
    // -1, does not match by accident.
    return container == destination ? kNoInstanceHandle : destination;
}

// The draw stands last in the condition, so a Goto that is not waiting, or is on the region map,
// takes no number from the game's random table. Moving it forward would shift the draws of
// everything that comes after.
bool ShouldGotoChooseAgain(uint8_t state, bool regionMap, float retryChance)
{
    if (state == kBehaviorStepTodo)
        return true;
    // A walker waiting for someone to clear its goal tries another cell now and then; on the
    // region map the goal is a place, and another cell would not help.
    return state == kBehaviorStepWait && !regionMap && 1.0f - retryChance > DrawGameRandom();
}

// Finds the Goto by its effective destination, chooses a goal cell only when ShouldGotoChooseAgain
// says so, and then runs it. A Goto under way therefore keeps its cell through repeated requests.
BehaviorStatus StartGotoEntity(CBehavior& gotoEntity, CEntity& actor, uint16_t row, uint32_t target,
                               uint32_t speedClass, uint32_t approachMode, float distance, bool keepGoing,
                               float retryChance)
{
    if (target == kNoInstanceHandle)
        return kBehaviorStatusFailed;
    CComponentLocation* location = CComponentLocation::Of(&actor);
    const uint32_t effective = GotoEntityDestination(actor, row, target);
    if (effective == kNoInstanceHandle)
        return kBehaviorStatusDone;
    CComponentActor* component = RequestActorOf(actor);
    auto* walk = dynamic_cast<CEntityBehaviorGoto*>(&gotoEntity);
    // The key comes from the effective destination, not the target: walks to two targets inside
    // the same house share one Goto.
    const uint64_t key = GotoEntityRequestKey(effective);
    // An id other than kNoInstanceId proves that component and walk are both there, so the code
    // below uses them without another test. The location may still be null.
    const uint16_t id =
        component != nullptr && walk != nullptr ? component->FindOrCreateBehavior(row, gotoEntity, key) : kNoInstanceId;
    if (id == kNoInstanceId)
        return StandInstead(actor, row);

    // The state as it was before a new goal is chosen. The tests further down rely on this copy,
    // since SetStepState may change the stored one in between.
    const uint8_t state = walk->GetStepState(id);
    const bool waiting = state == kBehaviorStepWait;
    const bool regionMap = location != nullptr && location->GetKind() == kLocationKindRegion;
    if (ShouldGotoChooseAgain(state, regionMap, retryChance))
    {
        bool found = false;
        // A Goto waiting at a CEntityLocation looks for no other cell. Then found stays false, and
        // keepGoing alone decides whether it goes on waiting or gives up.
        const bool spot = dynamic_cast<CEntityLocation*>(ResolveInstanceEntity(effective)) != nullptr;
        if (!(waiting && spot))
        {
            auto* move = dynamic_cast<CComponentLocationMove*>(location);
            PlacementRecord goal{};
            if (move != nullptr)
            {
                // A target that can take the actor in is approached at distance 1, whatever mode
                // and distance the caller gave. Otherwise modes 0 and 1 take the nearest cell and
                // 2 and 3 a random one, the even mode of each pair passing true for the last
                // argument. A mode above 3 finds nothing.
                if (CanRequestTargetTakeIn(effective))
                    found = move->ApproachTargetNearest(row, goal, effective, 1.0f, false);
                else if (approachMode == 0 || approachMode == 1)
                    found = move->ApproachTargetNearest(row, goal, effective, distance, approachMode == 0);
                else if (approachMode == 2 || approachMode == 3)
                    found = move->ApproachTargetRandom(row, goal, effective, distance, approachMode == 2);
            }
            if (found)
            {
                walk->SetGoal(id, goal);
                walk->SetStepState(id, kBehaviorStepTodo);
            }
        }
        // Without a new goal the old one stands when the caller keeps going; a new Goto has none.
        if (!found && state == kBehaviorStepTodo)
            walk->SetGoal(id, PlacementRecord{});
        if (!found && !keepGoing)
        {
            // A Goto made for this request is on no stack: nobody else would end it.
            const std::vector<uint32_t>& stack = component->GetStack(row);
            if (std::find(stack.begin(), stack.end(), walk->GetInstanceHandle(id)) == stack.end())
                walk->DestroyInstance(id, nullptr, nullptr);
            // A Goto that is on the actor's stack stays there; its request is merely refused.
            return kBehaviorStatusNotPossible;
        }
    }
    // Set on each request, not just with a new goal, so a repeated request can change the speed
    // class of a walk under way.
    walk->SetTargetEntity(id, effective);
    walk->SetRequest(speedClass);
    return component->RunBehavior(row, gotoEntity, id, key);
}

// CBehaviorPick::Update calls this again on each update of its move step and goes on only at Done.
// The 0.9 leaves a waiting walker a chance of 1 - 0.9 = 0.1 per call to try another cell.
BehaviorStatus WalkUpTo(CEntity& actor, uint16_t row, uint32_t target)
{
    auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
    return walk != nullptr ? StartGotoEntity(*walk, actor, row, target, 0, 2, 0.0f, true, 0.9f) : kBehaviorStatusDone;
}

// Unlike the walk to an instance, this chooses no cell: the caller's goal is taken as it is, and
// the key is derived from its coordinates and angle.
BehaviorStatus StartGotoPosition(CBehavior& gotoEntity, CEntity& actor, uint16_t row, const PlacementRecord& goal,
                                 uint32_t speedClass, bool keepGoing)
{
    CComponentActor* component = RequestActorOf(actor);
    auto* walk = dynamic_cast<CEntityBehaviorGoto*>(&gotoEntity);
    const uint64_t key = GotoPositionRequestKey(goal);
    const uint16_t id =
        component != nullptr && walk != nullptr ? component->FindOrCreateBehavior(row, gotoEntity, key) : kNoInstanceId;
    if (id == kNoInstanceId)
        return StandInstead(actor, row);
    const uint8_t state = walk->GetStepState(id);
    // Only a Goto that has not begun takes the goal; one under way was found by the key and
    // already has a goal with that key. One that waits is refused when the caller does not keep
    // going, and its instance is left as it is.
    if (state == kBehaviorStepTodo)
        walk->SetGoal(id, goal);
    else if (state == kBehaviorStepWait && !keepGoing)
        return kBehaviorStatusNotPossible;
    // Clears the target instance, since this walk leads to a place and not to an entity.
    walk->SetTargetEntity(id, kNoInstanceHandle);
    walk->SetRequest(speedClass);
    return component->RunBehavior(row, gotoEntity, id, key);
}

// The target handle is the key, so changed distances, mode or speed reach the follow already
// there, while another target gets its own instance.
BehaviorStatus StartFollowBehavior(CBehavior& follow, CEntity& actor, uint16_t row, uint32_t target,
                                   uint32_t speedClass, uint32_t mode, float nearDistance, float farDistance)
{
    if (target == kNoInstanceHandle)
        return kBehaviorStatusFailed;
    CComponentLocation* location = CComponentLocation::Of(&actor);
    const uint32_t container = location != nullptr ? location->GetContainer(row) : kNoInstanceHandle;
    // The first test matters: without it an actor and a target that are both outside would compare
    // -1 with -1 and count as being together.
    if (container != kNoInstanceHandle && RequestContainerOf(target) == container)
        return kBehaviorStatusDone;
    CComponentActor* component = RequestActorOf(actor);
    auto* behavior = dynamic_cast<CEntityBehaviorFollow*>(&follow);
    const uint16_t id = component != nullptr && behavior != nullptr
                            ? component->FindOrCreateBehavior(row, follow, target)
                            : kNoInstanceId;
    if (id == kNoInstanceId)
        return kBehaviorStatusFailed;
    // SetRequest takes no instance id, so the parameters are handed over right before the run.
    // Another actor's request between the two calls could replace them.
    behavior->SetRequest(target, speedClass, mode, nearDistance, farDistance);
    return component->RunBehavior(row, follow, id, target);
}

// Needs an actor placed on a local map. The key is 0 whatever the radius, so a repeated request
// with another radius reaches the same instance.
BehaviorStatus StartWanderBehavior(CBehavior& wander, CEntity& actor, uint16_t row, float radius)
{
    CComponentLocation* location = CComponentLocation::Of(&actor);
    if (location == nullptr || location->GetKind() != kLocationKindLocal || !location->IsPlaced(row))
        return kBehaviorStatusFailed;
    CComponentActor* component = RequestActorOf(actor);
    auto* behavior = dynamic_cast<CEntityBehaviorWander*>(&wander);
    const uint16_t id =
        component != nullptr && behavior != nullptr ? component->FindOrCreateBehavior(row, wander, 0) : kNoInstanceId;
    if (id == kNoInstanceId)
        return kBehaviorStatusNotPossible;
    behavior->SetRequest(radius);
    return component->RunBehavior(row, wander, id, 0);
}

// The key is alwaysMove alone: values 0 and 1 get separate instances, while the other parameters
// are handed anew to the instance found.
BehaviorStatus StartMoveAroundBehavior(CBehavior& moveAround, CEntity& actor, uint16_t row, float outerDistance,
                                       uint32_t speedClass, uint8_t alwaysMove, float innerDistance, uint8_t faceBack,
                                       uint8_t cellTest)
{
    CComponentLocation* location = CComponentLocation::Of(&actor);
    if (location == nullptr || location->GetKind() != kLocationKindLocal)
        return kBehaviorStatusFailed;
    // An actor that is not placed has nothing to move about, which counts as Done here, whereas
    // StartWanderBehavior answers Failed.
    if (!location->IsPlaced(row))
        return kBehaviorStatusDone;
    CComponentActor* component = RequestActorOf(actor);
    auto* behavior = dynamic_cast<CEntityBehaviorMoveAround*>(&moveAround);
    const uint16_t id = component != nullptr && behavior != nullptr
                            ? component->FindOrCreateBehavior(row, moveAround, alwaysMove)
                            : kNoInstanceId;
    if (id == kNoInstanceId)
        return kBehaviorStatusNotPossible;
    // Built anew on each request, so the distances follow when the actor has entered or left a
    // container since the last one.
    behavior->SetRequest(MakeMoveAroundRequest(*location, row, outerDistance, speedClass, alwaysMove, innerDistance,
                                               faceBack, cellTest));
    return component->RunBehavior(row, moveAround, id, alwaysMove);
}

// With outer 5, inner 2 and a container radius of 3 the request holds 8 and 5: the ring moves
// outward and keeps its width of 3. A container without a location leaves both distances as given.
CMoveAroundRequest MakeMoveAroundRequest(CComponentLocation& location, uint16_t row, float outerDistance,
                                         uint32_t speedClass, uint8_t alwaysMove, float innerDistance, uint8_t faceBack,
                                         uint8_t cellTest)
{
    // From inside a house the distances count from its wall.
    const uint32_t container = location.GetContainer(row);
    if (container != kNoInstanceHandle)
        if (CComponentLocation* holder = CComponentLocation::Of(ResolveInstanceEntity(container)))
        {
            const float radius = holder->GetRadius(HandleInstanceId(container));
            outerDistance += radius;
            innerDistance += radius;
        }
    CMoveAroundRequest request;
    request.outerDistance = outerDistance;
    request.innerDistance = innerDistance;
    request.speedClass = speedClass;
    request.alwaysMove = alwaysMove;
    request.faceBack = faceBack;
    request.cellTest = cellTest;
    return request;
}

// Works from cheap answers to costly ones: containers first, then a cell around the target, then
// the group members that a building is entered or served through.
bool CanReach(CComponentLocation& location, uint16_t row, uint32_t target, uint32_t kind)
{
    if (target == kNoInstanceHandle)
        return false;
    const uint32_t targetContainer = RequestContainerOf(target);
    // Without a particular actor, a target inside a container counts as reachable at once and no
    // cell is searched.
    if (row == kNoInstanceId)
    {
        if (targetContainer != kNoInstanceHandle)
            return true;
    }
    else
    {
        const uint32_t self = location.GetInstanceHandle(row);
        const uint32_t container = location.GetContainer(row);
        // True without a search when the actor holds the target, both are in the same container,
        // or the actor is inside the target. The test for -1 keeps two instances that are outside
        // from matching.
        if (targetContainer == self || (container != kNoInstanceHandle && container == targetContainer) ||
            container == target)
            return true;
        if (!IsRequestPlaced(target) || !location.IsPlaced(row))
            return false;
        // From here on the container stands for the target, so the component tests below look at
        // the container and its members.
        if (targetContainer != kNoInstanceHandle)
            target = targetContainer;
    }
    auto* move = dynamic_cast<CComponentLocationMove*>(&location);
    if (move == nullptr)
        return false;
    // For kind 0 the search is asked without a particular row, even when the caller gave one.
    const uint16_t walker = kind == 0 ? kNoInstanceId : row;
    GridCell cell{};
    // The search fills cell, but only its yes or no is used here.
    const auto reaches = [&](uint32_t handle) { return move->FindReachableCellAround(walker, handle, cell); };
    if (!reaches(target))
        return false;
    CEntity* entity = ResolveInstanceEntity(target);
    // For building and disbanding, a cell around the target is enough. An entity without a group
    // component has no members to look at.
    if (kind == kRequestKindBuild || kind == kRequestKindDisband || entity == nullptr ||
        entity->GetComponentOfKind(kRequestKindGroup) == nullptr)
        return true;
    const uint16_t targetId = HandleInstanceId(target);
    const std::vector<uint32_t>* members = RequestGroupMembers(*entity, targetId);
    if (entity->GetComponentOfKind(kRequestKindContainer) != nullptr)
    {
        // A building is reached through a door, not through a wall.
        bool entered = false;
        // One reachable member with the enter component is enough. A container whose group lists
        // no members has no such door and is refused.
        if (members != nullptr)
            for (uint32_t member : *members)
                if (HasRequestComponent(member, kRequestKindEnter) && reaches(member))
                {
                    entered = true;
                    break;
                }
        if (!entered)
            return false;
    }
    // The entity offers the service itself, so no member has to be reached for it.
    if (kind != 0 && entity->GetComponentOfKind(kind) != nullptr)
        return true;
    // In a storage entity the loading, unloading and processing places may be members of the
    // group, and each has to be reachable on its own. For kind 0 a member with any of the three
    // will do.
    if ((kind == 0 || kind == kRequestKindLoad || kind == kRequestKindUnload || kind == kRequestKindProcess) &&
        entity->GetComponentOfKind(kRequestKindStorage) != nullptr)
    {
        bool examined = false;
        if (members != nullptr)
            for (uint32_t member : *members)
            {
                const bool serves = kind != 0 ? HasRequestComponent(member, kind)
                                              : HasRequestComponent(member, kRequestKindLoad) ||
                                                    HasRequestComponent(member, kRequestKindUnload) ||
                                                    HasRequestComponent(member, kRequestKindProcess);
                if (!serves)
                    continue;
                examined = true;
                if (reaches(member))
                    return true;
            }
        // With two load members that are both blocked, examined is true and the answer is false.
        // With no serving member at all nothing was blocked, and reaching the entity is enough.
        return !examined;
    }
    return true;
}
