/*
 * Moves an actor into or out of a container with two step machines. The step is kept per behaviour
 * instance, so an update resumes where the last one stopped and falls through when a step finishes
 * early. StartEnterBehavior and StartExitBehavior find or create the instance and run it; the
 * Update methods do the work. The door found by the search stays in the instance's service link,
 * which later steps read back. With doors, entering changes the container after the door
 * animation, while leaving changes it before.
 */
#include "game/sim/behavior/EnterExit.h"

#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Service.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace
{
// Handed to the service base as the instance limit. When no instance can be had, the start
// functions let the actor stand instead.
constexpr uint32_t kEnterCountLimit = 512;
// Also decides, through GetCountLimit, how many saved records the Exit behaviour holds.
constexpr uint32_t kExitCountLimit = 512;
/// How far around a container (in cells past its radius) a leaving instance without doors looks
/// for room.
constexpr uint32_t kExitSearchMargin = 8;

/// Whether the leaving instance may stand on the cell: a walker where it can get to, anything
/// else where its location allows the cell.
bool IsExitCellFree(CComponentLocation& location, uint16_t id, uint32_t col, uint32_t row)
{
    if (auto* walker = dynamic_cast<CComponentLocationMove*>(&location))
        return walker->IsCellReachable(id, col, row) && walker->IsCellAllowed(id, col, row);
    return location.IsCellAllowed(id, col, row);
}

/// The members of the container's group: null when its entity has no group component (a
/// container without doors), else the list (possibly empty).
const std::vector<uint32_t>* DoorMembers(uint32_t container, bool& hasGroup)
{
    // Stands in for a group that has no list for this container, so a caller that sees hasGroup
    // true can dereference the result without a null test.
    static const std::vector<uint32_t> s_None;
    CEntity* entity = ResolveInstanceEntity(container);
    const auto* group =
        entity != nullptr ? dynamic_cast<const CGroupMembers*>(entity->GetComponentOfKind(kComponentKindGroup)) : nullptr;
    // Written on both paths, since callers branch on it: no group means no doors, while a group
    // with an empty list means doors of which none can be had.
    hasGroup = group != nullptr;
    if (group == nullptr)
        return nullptr;
    const std::vector<uint32_t>* members = group->GetMembers(HandleInstanceId(container));
    return members != nullptr ? members : &s_None;
}

/// The door service of a kind on a member, or null.
CComponentService* DoorService(uint32_t member, uint32_t kind)
{
    CEntity* entity = ResolveInstanceEntity(member);
    // The group list may still name a member that has gone; such a member counts as having no door
    // service and the search passes over it.
    if (entity == nullptr || !entity->IsInstanceLive(HandleInstanceId(member)))
        return nullptr;
    return dynamic_cast<CComponentService*>(entity->GetComponentOfKind(kind));
}

/// Where a cyclic try over n doors starts: a random index, never past the last.
size_t DoorSearchStart(size_t count)
{
    // Scales the draw to just under count, so the indices come out about equally likely. With 3
    // doors the factor is 2.9999: a draw of 0.5 gives 1.49995, index 1, and a draw of 1.0 gives
    // index 2. For large counts the float sum can round up to count itself, which the final min
    // catches. Callers pass a non-empty list.
    const float u = std::min(DrawGameRandom(), 1.0f);
    const float scaled = u * (float(count) - 1.0f + 0.9999f);
    return std::min(count - 1, static_cast<size_t>(std::max(scaled, 0.0f)));
}

/// Starts a wait without a place to wait at: the search is tried again at the next update.
BehaviorStatus WaitForDoor(CEntity& actor, uint16_t row)
{
    auto* wait = FindBehaviorEntity<CEntityBehaviorWait>();
    if (wait != nullptr)
        StartWaitBehavior(*wait, actor, row, CWaitRecord{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX});
    // Running is reported even when the game has no wait behaviour. The caller must have its step
    // at Search before this, or the next update would not look for a door again.
    return kBehaviorStatusRunning;
}

/// Plays the door animation once on the actor toward the door; true while it runs.
bool PlayDoorAnimation(CEntity& actor, uint16_t row, const char16_t* name, uint32_t door)
{
    auto* once = FindBehaviorEntity<CEntityBehaviorAnimationOnce>();
    // Without the animation behaviour the caller carries on as if the animation had ended. A
    // failed play has the same effect, so a missing animation cannot hold the actor at the door.
    if (once == nullptr)
        return false;
    return CBehaviorAnimation::Play(*once, actor, row, CName(name), door, CName(), FLT_MAX) == kBehaviorStatusRunning;
}

/// A container without doors: out onto the nearest free cell beside it, ring by ring from its
/// rim outward, facing away from it.
BehaviorStatus StepOutBeside(const CBehavior& behavior, CComponentLocation& location, uint16_t actorRow,
                             uint32_t container)
{
    CEntity* holder = ResolveInstanceEntity(container);
    CComponentLocation* outer = CComponentLocation::Of(holder);
    CEntityMap* map = location.GetMap();
    // The leaver is placed by coordinates taken from the container's location, so both must have a
    // location of the same kind, and a map to test cells on.
    if (holder == nullptr || outer == nullptr || map == nullptr || outer->GetKind() != location.GetKind())
        return kBehaviorStatusNotPossible;
    const uint16_t holderId = HandleInstanceId(container);
    const PlacementRecord place = outer->GetPosition(holderId);
    if (!place.IsPlaced())
        return kBehaviorStatusNotPossible;
    const float radius = std::max(outer->GetRadius(holderId), 0.0f);
    // A radius of 2.5 gives a reach of 3 + 8 = 11 cells, so a square of 23 by 23, or 529 offsets,
    // is asked for. The count handed back bounds the loop.
    const uint32_t reach = static_cast<uint32_t>(std::ceil(radius)) + kExitSearchMargin;
    const uint32_t count = EnsureSpiralOffsets((2 * reach + 1) * (2 * reach + 1));
    const F32X2* offsets = GetSpiralOffsets();
    const int32_t centreCol = static_cast<int32_t>(std::floor(place.x));
    const int32_t centreRow = static_cast<int32_t>(std::floor(place.y));
    for (uint32_t at = 1; at < count; ++at)
    {
        const int32_t col = centreCol + static_cast<int32_t>(offsets[at].x);
        const int32_t row = centreRow + static_cast<int32_t>(offsets[at].y);
        if (!map->IsOnGrid(col, row))
            continue;
        // Cells are measured and filled at their centre. With the container at (10.5, 10.5) and a
        // radius of 1, the cell (11, 10) has its centre at distance 1.0, which is not less than
        // the radius, so it qualifies.
        const float x = float(col) + 0.5f;
        const float y = float(row) + 0.5f;
        // Cells under the container itself are not beside it.
        if (std::hypot(x - place.x, y - place.y) < radius)
            continue;
        if (!IsExitCellFree(location, actorRow, uint32_t(col), uint32_t(row)))
            continue;
        // The container link is cut once a free cell is known. A search that finds none changes
        // nothing and leaves the instance inside.
        location.SetContainer(actorRow, kNoInstanceHandle);
        location.SetPosition(actorRow, x, y, FLT_MAX, std::atan2(place.y - y, place.x - x));
        return kBehaviorStatusDone;
    }
    PrintLog(kLogInfo, u"%ls: no cell beside the container takes the leaving instance",
             const_cast<CBehavior&>(behavior).GetPathText().c_str());
    return kBehaviorStatusNotPossible;
}
} // namespace

// ---- Enter ------------------------------------------------------------------------------------------

CEntityBehaviorEnter::CEntityBehaviorEnter(const char16_t* name) : CBehaviorService(name, kEnterCountLimit) {}

// Names the entrance held by the service link, not the container. The container therefore has to
// reach Update another way, through the pending fields.
uint32_t CEntityBehaviorEnter::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return GetStoredService(id);
}

// Meant to be run through StartEnterBehavior, which sets the pending container around the run; for
// another id there is no container and the update fails. Failed also answers a container that is
// gone. Returning Running leaves the step where the next update has to resume.
BehaviorStatus CEntityBehaviorEnter::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentLocation* location = CComponentLocation::Of(actor);
    const uint32_t container = id == m_PendingId ? m_PendingTarget : kNoInstanceHandle;
    CEntity* holder = ResolveInstanceEntity(container);
    // The last test keeps an actor from being put inside itself.
    if (actor == nullptr || location == nullptr || holder == nullptr || !holder->IsInstanceLive(HandleInstanceId(container)) ||
        container == location->GetInstanceHandle(actorRow))
        return kBehaviorStatusFailed;
    // Taking a service, walking and animating run other code that may remove this behaviour. The
    // handle tells whether it still exists before its members are used again.
    const CHandle keep(GetHandle());
    bool hasGroup = false;
    const std::vector<uint32_t>* doors = DoorMembers(container, hasGroup);
    if (!hasGroup)
    {
        // No doors: straight in.
        if (location->GetContainer(actorRow) != container)
            location->SetContainer(actorRow, container);
        SetStepState(id, kBehaviorStepDone);
        return kBehaviorStatusDone;
    }

    switch (GetStepState(id))
    {
    case kBehaviorStepTodo:
    case kBehaviorStepSearch:
    {
        // A copy, because taking a service below may change the group while the loop is still
        // going through its members.
        const std::vector<uint32_t> members = *doors;
        bool taken = false;
        if (!members.empty())
        {
            const size_t start = DoorSearchStart(members.size());
            for (size_t tried = 0; tried < members.size() && !taken; ++tried)
            {
                // Wraps round so that no position is tried twice: with 3 members and a start of 2
                // the order is 2, 0, 1.
                const uint32_t member = members[(start + tried) % members.size()];
                CComponentService* service = DoorService(member, kComponentKindServiceEnter);
                const uint16_t memberId = HandleInstanceId(member);
                if (service == nullptr || !service->IsUsable(memberId) || !service->IsReachableBy(memberId, *actor, actorRow))
                    continue;
                // SetService answers with the service now held; another value than the member
                // means this door was refused and the loop goes on.
                taken = SetService(id, member) == member;
                if (!keep.IsAlive())
                    return kBehaviorStatusFailed;
            }
        }
        // A link held from before still counts when no new door was taken. With neither, entering
        // fails at once, whereas Exit waits for a door.
        if (!taken && GetStoredService(id) == kNoInstanceHandle)
            return kBehaviorStatusFailed;
        SetStepState(id, kBehaviorStepMove);
        [[fallthrough]];
    }
    case kBehaviorStepMove:
    {
        const uint32_t entrance = GetStoredService(id);
        auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
        // Asked again on each update in this step until the walk stops running. A missing walk
        // behaviour or a lost link is treated like a failed walk.
        const BehaviorStatus status = walk != nullptr && entrance != kNoInstanceHandle
                                          ? StartGotoEntity(*walk, *actor, actorRow, entrance, 0, 0, 0.0f, true, 0.9f)
                                          : kBehaviorStatusFailed;
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        if (status == kBehaviorStatusRunning)
            return kBehaviorStatusRunning;
        if (status != kBehaviorStatusDone)
        {
            // The link must be dropped along with the step change; otherwise the test after the
            // next search would accept the same unreached door. The actor stands meanwhile, and
            // the caller gets the stand's status.
            SetService(id, kNoInstanceHandle);
            SetStepState(id, kBehaviorStepSearch);
            auto* stand = FindBehaviorEntity<CEntityBehaviorStand>();
            return stand != nullptr ? StartStandBehavior(*stand, *actor, actorRow, 0.0f, 0) : kBehaviorStatusFailed;
        }
        // Reached once the walk is done. Moving the step on means later updates go straight to the
        // animation and do not walk or release cells again.
        location->ReleaseCells(actorRow);
        SetStepState(id, kBehaviorStepEnabled);
        [[fallthrough]];
    }
    case kBehaviorStepEnabled:
        if (PlayDoorAnimation(*actor, actorRow, u"Enter", GetStoredService(id)))
            return kBehaviorStatusRunning;
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        // The actor goes inside after the animation has ended, so until then it is still outside.
        // An actor already in this container is not put in a second time.
        if (location->GetContainer(actorRow) != container)
            location->SetContainer(actorRow, container);
        SetStepState(id, kBehaviorStepDone);
        return kBehaviorStatusDone;
    case kBehaviorStepDone:
        return kBehaviorStatusDone;
    default:
        return kBehaviorStatusFailed;
    }
}

// Has nothing to undo: the actor enters the container in the last step, so a cancel before that
// leaves it outside.
bool CEntityBehaviorEnter::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

// Called again by the caller while the status is Running. The container handle serves as the key,
// which ties the instance to this actor and this container, so a repeated call carries on with the
// steps already made.
BehaviorStatus StartEnterBehavior(CBehavior& enter, CEntity& actor, uint16_t row, uint32_t container)
{
    auto* self = dynamic_cast<CEntityBehaviorEnter*>(&enter);
    CComponentActor* component = FindActor(&actor);
    if (self == nullptr || component == nullptr)
        return kBehaviorStatusNotPossible;
    const uint64_t key = container;
    const CHandle keep(enter.GetHandle());
    const uint16_t id = component->FindOrCreateBehavior(row, enter, key);
    // No instance could be had, or creating one removed the behaviour. The actor stands, and the
    // status returned is the stand's, not one of entering.
    if (id == kNoInstanceId || !keep.IsAlive())
    {
        auto* stand = FindBehaviorEntity<CEntityBehaviorStand>();
        return stand != nullptr ? StartStandBehavior(*stand, actor, row, 0.0f, 0) : kBehaviorStatusFailed;
    }
    // The update this run makes reads the container from here; a nested run keeps the outer one's.
    const uint16_t outerId = self->m_PendingId;
    const uint32_t outerTarget = self->m_PendingTarget;
    self->m_PendingId = id;
    self->m_PendingTarget = container;
    const BehaviorStatus status = component->RunBehavior(row, enter, id, key);
    // The behaviour may have been removed during the run, and then self must not be written to.
    // Otherwise the outer values return: if entering for one actor starts entering for another,
    // the first finds its own container again afterwards.
    if (keep.IsAlive())
    {
        self->m_PendingId = outerId;
        self->m_PendingTarget = outerTarget;
    }
    return status;
}

// ---- Exit -------------------------------------------------------------------------------------------

CEntityBehaviorExit::CEntityBehaviorExit(const char16_t* name) : CBehaviorService(name, kExitCountLimit) {}

// Keeps the record list in step with the instances through create, clear, load and save, after the
// service base has handled the event.
void CEntityBehaviorExit::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CBehaviorService::OnEvent(code, payload, argument);
    switch (code)
    {
    case kGameMessageCreate:
        m_Records.assign(GetCountLimit(), CExitRecord{});
        break;
    case kGameMessageClear:
        m_Records.clear();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            if (!ReadCompressedVector(*reader, m_Records, true, std::max<uint32_t>(GetCountLimit(), 1)))
                m_Records.clear();
            // Fills up with zeroed records and does not shrink the list. With a limit of 512, a
            // save holding 100 records gets 412 zeroed ones added, and a failed read gives 512
            // zeroed ones.
            m_Records.resize(std::max<size_t>(m_Records.size(), GetCountLimit()));
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector(*writer, m_Records);
        break;
    default:
        break;
    }
}

// Needs no pending target, since the container is read from the actor's own location. Without free
// doors it stays in the Search step and reports Running, so the actor remains inside until one can
// be taken.
BehaviorStatus CEntityBehaviorExit::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentLocation* location = CComponentLocation::Of(actor);
    if (actor == nullptr || location == nullptr)
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    switch (GetStepState(id))
    {
    case kBehaviorStepTodo:
    {
        // The first update waits before the doors are searched; a container without doors is
        // left at once.
        bool doors = false;
        DoorMembers(location->GetContainer(actorRow), doors);
        // Set before the wait, so that the next update searches and does not wait for a first time
        // again.
        SetStepState(id, kBehaviorStepSearch);
        if (doors)
            return WaitForDoor(*actor, actorRow);
        [[fallthrough]];
    }
    case kBehaviorStepSearch:
    {
        const uint32_t container = location->GetContainer(actorRow);
        // An actor that is in no container has nothing to leave.
        if (container == kNoInstanceHandle)
            return kBehaviorStatusFailed;
        bool hasGroup = false;
        const std::vector<uint32_t>* doors = DoorMembers(container, hasGroup);
        if (!hasGroup)
        {
            const BehaviorStatus status = StepOutBeside(*this, *location, actorRow, container);
            // On failure the step stays at Search, so another update would look for a free cell
            // anew.
            if (status == kBehaviorStatusDone)
                SetStepState(id, kBehaviorStepMove);
            return status;
        }
        // Copied for the same reason as in Enter: taking a door may change the group during the
        // loop.
        const std::vector<uint32_t> members = *doors;
        const uint32_t own = location->GetInstanceHandle(actorRow);
        bool taken = false;
        if (!members.empty())
        {
            const size_t start = DoorSearchStart(members.size());
            for (size_t tried = 0; tried < members.size() && !taken; ++tried)
            {
                const uint32_t member = members[(start + tried) % members.size()];
                CComponentService* service = DoorService(member, kComponentKindServiceExit);
                const uint16_t memberId = HandleInstanceId(member);
                CComponentLocation* doorLocation = CComponentLocation::Of(ResolveInstanceEntity(member));
                // A door must have room left: with a capacity of 1 and 1 occupant, 1 < 1 is false
                // and the door is skipped. Unlike the entrance search, this one does not ask
                // whether the door is usable or reachable.
                if (service == nullptr || doorLocation == nullptr ||
                    !(float(service->GetOccupants(memberId)) < service->GetCapacity(memberId)))
                    continue;
                // Someone else standing in the doorway blocks it; the leaver itself does not.
                const PlacementRecord& door = doorLocation->GetPosition(memberId);
                // Truncates the door's position to its cell, so 12.7 becomes 12. Negative values
                // are raised to 0 first, because converting them to unsigned would be undefined. A
                // null entry counts as an empty doorway.
                const uint32_t* entry = location->GetOccupancyEntry(int32_t(kOccupancyWalkers), uint32_t(std::max(door.x, 0.0f)),
                                                                    uint32_t(std::max(door.y, 0.0f)));
                if (entry != nullptr && *entry != kNoInstanceHandle && *entry != own)
                    continue;
                taken = SetService(id, member) == member;
                if (!keep.IsAlive())
                    return kBehaviorStatusFailed;
            }
        }
        const uint32_t exit = GetStoredService(id);
        // The step is still Search, so waiting here leads to a new try. A door linked earlier is
        // used even if this pass took none.
        if (!taken && exit == kNoInstanceHandle)
            return WaitForDoor(*actor, actorRow);
        CComponentLocation* doorLocation = CComponentLocation::Of(ResolveInstanceEntity(exit));
        if (doorLocation == nullptr)
            return WaitForDoor(*actor, actorRow);
        // Held by value, so the door's place stays the same while the actor's location is being
        // changed.
        const PlacementRecord door = doorLocation->GetPosition(HandleInstanceId(exit));
        // The actor stands in the doorway, outside the container, before the animation begins. It
        // is turned half round from the door's own angle: a door at 0 gives about 3.14.
        location->SetContainer(actorRow, kNoInstanceHandle);
        location->SetPosition(actorRow, door.x, door.y, door.height, door.angle + std::numbers::pi_v<float>);
        // From here the actor has no container, so going back to Search would fail. The step has
        // to advance before the animation can return Running.
        SetStepState(id, kBehaviorStepEnabled);
        [[fallthrough]];
    }
    case kBehaviorStepEnabled:
        if (PlayDoorAnimation(*actor, actorRow, u"Exit", GetStoredService(id)))
            return kBehaviorStatusRunning;
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        // The door is given up after the animation, which needs the link as its target on each
        // update.
        SetService(id, kNoInstanceHandle);
        SetStepState(id, kBehaviorStepMove);
        return kBehaviorStatusDone;
    // Nothing is walked in this step; here it marks a finished exit, and a further update just
    // reports Done.
    case kBehaviorStepMove:
        return kBehaviorStatusDone;
    default:
        return kBehaviorStatusFailed;
    }
}

// Needs no undoing: before the door is taken the actor is still inside, and from the animation on
// it is already outside.
bool CEntityBehaviorExit::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

BehaviorStatus StartExitBehavior(CBehavior& exit, CEntity& actor, uint16_t row)
{
    CComponentActor* component = FindActor(&actor);
    if (component == nullptr)
        return kBehaviorStatusNotPossible;
    // The key is 0 because leaving has no target to tell runs apart; the container is looked up
    // during the update.
    const uint16_t id = component->FindOrCreateBehavior(row, exit, 0);
    if (id == kNoInstanceId)
    {
        auto* stand = FindBehaviorEntity<CEntityBehaviorStand>();
        return stand != nullptr ? StartStandBehavior(*stand, actor, row, 0.0f, 0) : kBehaviorStatusFailed;
    }
    // Nothing of the behaviour is touched after the run, so no handle check is needed here as it
    // is in StartEnterBehavior.
    return component->RunBehavior(row, exit, id, 0);
}
