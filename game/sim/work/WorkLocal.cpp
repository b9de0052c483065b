// Local and travelling work groups and the expedition goals (WorkLocal.h).
#include "game/sim/work/WorkLocal.h"

#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationMap.h"
#include "game/entity/Definition.h"
#include "game/entity/EntityText.h"
#include "game/entity/Notification.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/behavior/WorkSteps.h"
#include "game/sim/faction/Expedition.h"
#include "game/sim/work/ExpeditionSteps.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

namespace
{
/// The live entity of an instance handle, else null.
CEntity* LiveGroupEntity(uint32_t handle, uint16_t& row)
{
    // The row is written even when null comes back, so it means something only beside a non-null
    // result.
    row = HandleInstanceId(handle);
    CEntity* entity = IsInstanceHandle(handle) ? ResolveInstanceEntity(handle) : nullptr;
    return entity != nullptr && entity->IsInstanceLive(row) ? entity : nullptr;
}

/// Whether the instance lists the group among its memberships (kind 14).
bool IsMemberOf(uint32_t member, uint32_t group)
{
    uint16_t row = kNoInstanceId;
    CEntity* entity = LiveGroupEntity(member, row);
    if (entity == nullptr)
        return false;
    const auto* groups = FindComponentAs<CInstanceGroupList>(entity, kComponentKindMember);
    const std::vector<uint32_t>* list = groups != nullptr ? groups->GetGroups(row) : nullptr;
    return list != nullptr && std::find(list->begin(), list->end(), group) != list->end();
}

/// The human members of a work group instance; null when none.
const std::vector<uint32_t>* WorkGroupHumanMembers(CEntity& group, uint16_t row)
{
    // A null pointer and an empty list both mean that nobody human is there; callers have to test
    // for both.
    const auto* members = FindComponentAs<CComponentGroup>(&group, kComponentKindGroup);
    return members != nullptr ? members->GetHumanMembers(row) : nullptr;
}

/// The leader of the player's people (instance 0 of `Entity:Faction`); -1 when none.
uint32_t PlayerFactionLeader()
{
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || !faction->IsInstanceLive(0))
        return kNoInstanceHandle;
    const auto* group = FindComponentAs<CComponentGroup>(faction, kComponentKindGroup);
    return group != nullptr ? group->GetLeader(0) : kNoInstanceHandle;
}

/// The player's people as a handle (instance 0 of `Entity:Faction`); -1 when there is none.
uint32_t PlayerFactionHandle()
{
    CEntityFaction* faction = FindPlayerFaction();
    return faction != nullptr && faction->IsInstanceLive(0) ? faction->GetInstanceHandle(0) : kNoInstanceHandle;
}

/// The "Owner" link's step state of the actor's current goal for the row; -1 without a goal.
int32_t CurrentGoalStepState(CComponentActor& actor, uint16_t row)
{
    // The wider signed type keeps -1 apart from the states, which are small unsigned numbers. A
    // handle that is dead, or that belongs to something other than a CGoal, gives -1 as well.
    const uint32_t goal = actor.GetCurrentGoal(row);
    uint16_t goalRow = kNoInstanceId;
    CEntity* entity = LiveGroupEntity(goal, goalRow);
    auto* asGoal = dynamic_cast<CGoal*>(entity);
    return asGoal != nullptr ? int32_t(asGoal->GetStepState(goalRow)) : -1;
}

/// Behaviour step states the trip uses.
constexpr uint8_t kTripStepTodo = 0;
constexpr uint8_t kTripStepDone = 7;
constexpr uint8_t kTripStepWait = 17;
} // namespace

// ---- The local group location ---------------------------------------------------------------------

uint32_t CComponentLocationGroupLocal::PickIndex(float u, uint32_t n)
{
    // Scaling by a little less than n keeps a draw just below 1 on the last index. With n = 3 the
    // factor is 2.9999: u = 0.5 gives 1.49995 and so index 1, u = 0.999 gives 2.997 and so index
    // 2. A negative or NaN product fails the comparison and gives 0, and u = 5 is capped at 2
    // before the conversion, which would be undefined for a float too large for the integer.
    if (n == 0)
        return 0;
    // A draw outside [0, 1) (or not a number) still names a member.
    const float scaled = u * (float(n - 1) + 0.9999f);
    const uint32_t index = scaled >= 0.0f ? static_cast<uint32_t>(std::min(scaled, float(n - 1))) : 0u;
    return std::min(n - 1, index);
}

uint32_t CComponentLocationGroupLocal::GetRepresentative(uint16_t id)
{
    // A kept member is returned without a draw, so the group's place stays with one person until
    // that person leaves the group or dies. Only then is a random number used up.
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return kNoInstanceHandle;
    const uint32_t kept = GetLinkedHandle(id);
    const uint32_t group = owner->GetInstanceHandle(id);
    if (kept != kNoInstanceHandle && IsMemberOf(kept, group))
        return kept;
    // The people's leader stands in for a group without human members. Unless the leader belongs
    // to the group too, the next call fails the membership test and draws again, so people who
    // join later take over by themselves.
    uint32_t drawn = kNoInstanceHandle;
    const std::vector<uint32_t>* humans = WorkGroupHumanMembers(*owner, id);
    if (humans != nullptr && !humans->empty())
        drawn = (*humans)[PickIndex(DrawGameRandom(), static_cast<uint32_t>(humans->size()))];
    else
        drawn = PlayerFactionLeader();
    // The stale handle's back-link goes with the move.
    SetLinkedHandle(id, drawn);
    // Read back from the link instead of returning the drawn handle, so the caller gets what is
    // really kept.
    return GetLinkedHandle(id);
}

void CComponentLocationGroupLocal::OnEvent(uint32_t code, void* payload)
{
    // Only a read with a usable reader is handled here; every other event, and a read without one,
    // goes to the linked base unchanged.
    CStreamReader* reader = code == kGameMessageRead ? GameMessageReader(code, payload) : nullptr;
    if (reader == nullptr)
    {
        CComponentLocationLinked::OnEvent(code, payload);
        return;
    }
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0u;
    std::vector<uint32_t> kept;
    // The limit bounds the reading as well as the result, so a damaged count cannot make the list
    // longer than the entity has rows.
    if (!ReadCompressedVector32(*reader, kept, limit) || kept.size() > limit)
    {
        PrintLog(kLogWarning, u"%ls: the saved group representatives are damaged; each group draws anew",
                 owner != nullptr ? owner->GetPathText().c_str() : GetTypeName());
        kept.clear();
        ReportSavedGameReadFailure();
    }
    // A shorter or dropped list is filled up with -1, which makes GetRepresentative draw at the
    // first query for that row.
    kept.resize(limit, kNoInstanceHandle);
    // The handles go in directly, not through SetLinkedHandle. That a saved person still belongs
    // to the group is tested later, when GetRepresentative is asked.
    GetLinks().Values() = std::move(kept);
    // The location base reads what follows the list.
    CComponentLocation::OnEvent(code, payload);
}

uint32_t CComponentLocationGroupLocal::ResolveLinked(uint16_t id) const
{
    // The representative is found on demand: a query may draw and keep a new one.
    return const_cast<CComponentLocationGroupLocal*>(this)->GetRepresentative(id);
}

// ---- Local groups ---------------------------------------------------------------------------------

CWorkLocal::CWorkLocal(const char16_t* name) : CWork(name) {}

CWorkLocal::~CWorkLocal() = default;

void CWorkLocal::OnCreate()
{
    // The base attaches its own components first; the location follows them and is therefore
    // detached before them.
    CWork::OnCreate();
    AttachMoreComponents({&m_Location});
}

bool CWorkLocal::HasLocalDaylight(float threshold)
{
    // A missing local map counts as dark, and so does daylight exactly at the threshold.
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    return map != nullptr && map->GetDaylight() > threshold;
}

CNode* CWorkLocal::FindPanelPath(CNode* node, std::initializer_list<const char16_t*> names)
{
    // Each name is looked for among the direct children of the node found before it: Group, Work,
    // Herd goes three levels down. A missing level gives null, a null start is accepted, and an
    // empty list of names returns the start itself.
    for (const char16_t* name : names)
    {
        if (node == nullptr)
            return nullptr;
        node = node->FindChild(CName(name)).As<CNode>();
    }
    return node;
}

bool CWorkLocal::EndOnDisband(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The base's handling may end the entity, so the handle is taken before it and tested before
    // the instance is touched again.
    const CHandle keep(GetHandle());
    if (!CWork::OnInstanceMessage(id, code, argument, second))
        return false;
    if (code == kInstanceMessageDisband)
    {
        // The base has already accepted the disbanding at this point. False is returned even if
        // the instance was gone before, so the caller must not go on using the id.
        if (keep.IsAlive() && IsInstanceLive(id))
            DestroyInstance(id, nullptr, nullptr);
        return false;
    }
    return true;
}

// ---- Travelling groups ----------------------------------------------------------------------------

CWorkRegion::CWorkRegion(const char16_t* name)
    : CWork(name), m_Location(kLocationKindRegion, u"Component:Location:Region")
{}

CWorkRegion::~CWorkRegion() = default;

void CWorkRegion::OnCreate()
{
    CWork::OnCreate();
    // Construction order: place, body, animations, marker, actor, culture, container.
    AttachMoreComponents({&m_Location, &m_Tx, &m_Animation, &m_UI, &m_Actor, &m_Culture, &m_Container});
    // The target links are no attached component, so their owner is set by hand here and taken
    // away again in Destroy.
    m_Target.SetOwner(this);
    UiGroupProperty().SetIndex(1);
}

void CWorkRegion::Destroy()
{
    // Done before the base's tear-down, so the links let go of this entity while it is still
    // whole.
    m_Target.SetOwner(nullptr);
    CWork::Destroy();
}

bool CWorkRegion::SetTarget(uint16_t id, uint32_t handle)
{
    // The list gets its rows from the create event, so every id is refused before that event and
    // after the clear event. A handle of -1 stands for no target.
    if (id >= m_Target.Values().size())
        return false;
    m_Target.SetLink(id, handle);
    return true;
}

void CWorkRegion::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The base goes first for every code. For saving and loading this fixes the order of the
    // stream: the base's record, then the targets. Writing and reading must keep the same order.
    CWork::OnEvent(code, payload, argument);
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        m_Target.Values().assign(limit, kNoInstanceHandle);
        break;
    case kGameMessageClear:
        m_Target.Values().clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector32(*writer, m_Target.Values());
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            std::vector<uint32_t> targets;
            if (!ReadCompressedVector32(*reader, targets, limit) || targets.size() > limit)
            {
                PrintLog(kLogWarning, u"%ls: the saved trip targets are damaged; no group has a target",
                         GetPathText().c_str());
                targets.clear();
                ReportSavedGameReadFailure();
            }
            // Afterwards the list has one entry per row whatever was read: two saved targets with
            // a limit of 8 leave six rows at -1.
            targets.resize(limit, kNoInstanceHandle);
            m_Target.Values() = std::move(targets);
        }
        break;
    default:
        break;
    }
}

bool CWorkRegion::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (!CWork::OnInstanceMessage(id, code, argument, second))
        return false;
    switch (code)
    {
    case kInstanceMessageDestroyed:
    {
        // The former target has to be read before the links handle the message, since its panels
        // are refreshed afterwards, when the row may no longer name it.
        const uint32_t former = GetTarget(id);
        m_Target.OnInstanceMessage(id, code, argument);
        // The former target's panels show the trips that go to it.
        uint16_t targetRow = kNoInstanceId;
        if (CEntity* target = LiveGroupEntity(former, targetRow))
            CEntity::RefreshPanels(*target, targetRow);
        return true;
    }
    case kInstanceMessageWatchedDestroyed:
        m_Target.OnInstanceMessage(id, code, argument);
        return true;
    case kInstanceMessageMemberRemoved:
    {
        const std::vector<uint32_t>* members = GetGroupWork().GetMembers(id);
        // Only a party out on its own ends with its last member. A group inside a container, such
        // as one at home in the player's people, stays and can be filled again.
        if ((members == nullptr || members->empty()) && m_Location.GetContainer(id) == kNoInstanceHandle &&
            IsInstanceLive(id))
            DestroyInstance(id, nullptr, u"Wait");
        return true;
    }
    case kInstanceMessageTakeOver:
    {
        // The owner is set before the goal is asked for, so the goal is made for a group that
        // already belongs to the player's people.
        GetOwnerLink().SetGroup(id, PlayerFactionHandle());
        if (CEntity* goals = GetExpeditionGoalEntity())
            CTask::GetOrCreateFor(*goals, *this, id, kNoInstanceHandle);
        return true;
    }
    case kInstanceMessageDisband:
    {
        // A trip under way goes on; an idle or gathering group ends at once.
        const int32_t state = CurrentGoalStepState(m_Actor, id);
        // Without a goal the state is -1 and the group ends here, as it does at 17. A party in
        // state 2 is left alone: Step sees the request through IsRequested, turns it home and
        // destroys the group when the trip is done.
        if (state >= 0 && state != kTripStepWait)
            return true;
        DestroyInstance(id, nullptr, nullptr);
        return false;
    }
    case kInstanceMessageFillUi:
    {
        CNode* panel = MessageNode(second);
        // The section is the panel child named after this entity's definition, so each group kind
        // fills its own. A panel without such a section is no failure, and the answer stays true.
        CNode* section = panel != nullptr ? panel->FindChild(CName(GetDefinitionName().c_str())).As<CNode>() : nullptr;
        if (section == nullptr)
            return true;
        section->SetState(kStateEnabled);
        if (CNode* target = section->FindChild(CName(u"Target")).As<CNode>())
        {
            uint16_t targetRow = kNoInstanceId;
            // A group without a live target still reaches ShowInPanel, with a null entity, instead
            // of being skipped.
            CEntity* entity = LiveGroupEntity(GetTarget(id), targetRow);
            CEntity::ShowInPanel(entity, targetRow, target->GetHandle(), GetPanelSet(panel, false));
        }
        return true;
    }
    case kInstanceMessagePanelUnbound:
    {
        CNode* panel = MessageNode(second);
        // Follows the same path as the filling, so the node unbound is the one that was bound to
        // the target.
        CNode* section = panel != nullptr ? panel->FindChild(CName(GetDefinitionName().c_str())).As<CNode>() : nullptr;
        if (CNode* target = section != nullptr ? section->FindChild(CName(u"Target")).As<CNode>() : nullptr)
            UnbindPanelNode(target->GetHandle());
        return true;
    }
    default:
        return true;
    }
}

// ---- Expedition goals -----------------------------------------------------------------------------

CGoalExpedition::CGoalExpedition(const char16_t* name) : CGoal(name, 8) {}

CGoalExpedition::~CGoalExpedition()
{
    // The trait component is a member and is gone by the time the base's destructor runs, so it
    // has to be detached here even if Destroy was not called.
    DetachEmbeddedComponents(*this, m_Attached);
}

void CGoalExpedition::OnCreate()
{
    // Detaching first lets the set-up run again without attaching the trait component twice.
    DetachEmbeddedComponents(*this, m_Attached);
    CGoal::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Trait}, m_Attached);
}

void CGoalExpedition::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CGoal::Destroy();
}

uint32_t CGoalExpedition::KeepTripTasks(CEntity& group, uint16_t groupRow, uint32_t jobs)
{
    auto* tasks = dynamic_cast<CTask*>(GetTripTaskEntity());
    if (tasks == nullptr)
        return 0;
    auto* set = FindComponentAs<CComponentTaskSet>(&group, kComponentKindTaskSet);
    if (set == nullptr)
        return 0;
    // The entries are counted anew after each change, because making or cancelling a task alters
    // the set itself. Only tasks of the trip's own type count; other tasks of the group are left
    // alone.
    auto count = [&]() {
        uint32_t n = 0;
        for (const CComponentSetEntry& entry : set->GetEntries(groupRow))
            n += entry.typeId == tasks->GetEntityTypeId();
        return n;
    };
    // With one task listed and three jobs, two rounds make two tasks; with three listed and no
    // jobs, three rounds cancel them all. The result is what is really listed, which differs from
    // the job count when a round was refused.
    uint32_t listed = count();
    // Each round makes or cancels one; a refusal ends the rounds rather than looping.
    while (listed < jobs)
    {
        // Making a task can succeed and still not show in the group's set, so the new count is
        // compared too. Without that test the loop might never end.
        if (tasks->CreateFor(group, groupRow, kNoInstanceHandle) == kNoInstanceId)
            break;
        const uint32_t after = count();
        if (after <= listed)
            break;
        listed = after;
    }
    while (listed > jobs)
    {
        tasks->CancelFor(group, groupRow, kNoInstanceHandle);
        const uint32_t after = count();
        if (after >= listed)
            break;
        listed = after;
    }
    return listed;
}

namespace
{
/// The trip's states.
constexpr uint8_t kTripDeparting = 14;
constexpr uint8_t kTripTravelling = 2;
constexpr uint8_t kTripReturning = 6;
/// Within this planar distance of the target a party with jobs stays and lets its members act.
constexpr float kTripNearDistance = 2.5f;
/// A party that stays near the target this many game minutes acts and turns home as one that
/// stopped farther off: its members may never finish where they cannot all reach.
constexpr float kTripStayMinutes = 60.0f;
/// A task state: the worker has joined the party and waits for it to set out.
constexpr uint8_t kTripTaskReady = 17;

CBehavior* FollowBehavior()
{
    // Null when the behaviour is not there. Step then takes both the way out and the way home as
    // already walked, so a trip cannot hang on it.
    return FindBehaviorOfType(u"Entity:Behavior:Follow");
}

/// Whether the follow the group runs had its last walk refused. A follow whose leader lies beyond
/// any route (across water) would search and be refused again at every step for good.
bool IsFollowRefused(CBehavior* follow, CEntity& group, uint16_t row)
{
    // A null follow, another kind of behaviour or a group without an actor answers false, so the
    // caller goes on waiting for the walk.
    auto* walk = dynamic_cast<CEntityBehaviorFollow*>(follow);
    CComponentActor* actor = FindActor(&group);
    if (walk == nullptr || actor == nullptr || !group.IsInstanceLive(row))
        return false;
    // The type is compared before the row is used, since the stack also holds instances of other
    // entities and a row number means something only within its own entity. One refused follow on
    // the stack is enough.
    for (const uint32_t handle : actor->GetStack(row))
        if (HandleTypeId(handle) == walk->GetEntityTypeId() && walk->IsInstanceLive(HandleInstanceId(handle)) &&
            walk->WasWalkRefused(HandleInstanceId(handle)))
            return true;
    return false;
}

/// Where the player's people live on the local map: the place their location keeps, else their
/// leader's place, else the map's middle.
bool PlayerCampPoint(float& x, float& y)
{
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || !faction->IsInstanceLive(0))
        return false;
    // A location that exists but holds no placed record does not end the search; the leader is
    // tried next.
    if (CComponentLocation* location = CComponentLocation::Of(faction))
        if (const PlacementRecord& place = location->GetPosition(0); place.IsPlaced())
        {
            x = place.x;
            y = place.y;
            return true;
        }
    uint16_t row = kNoInstanceId;
    if (CEntity* leader = LiveGroupEntity(PlayerFactionLeader(), row))
        if (CComponentLocation* location = CComponentLocation::Of(leader); location != nullptr && location->IsOnMap(row))
        {
            x = location->GetPosition(row).x;
            y = location->GetPosition(row).y;
            return true;
        }
    CEntityLocal* map = GetEntityLocal();
    if (map == nullptr)
        return false;
    // The last resort gives both coordinates the same value: a map with a side of 200 yields (100,
    // 100).
    x = y = 0.5f * static_cast<float>(map->GetSide());
    return true;
}

/// The place of a live instance through its location; false without one. A people without a
/// place of its own on the region map lives where the local map lies.
bool InstancePlace(uint32_t handle, PlacementRecord& place)
{
    uint16_t row = kNoInstanceId;
    CEntity* entity = LiveGroupEntity(handle, row);
    CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
    if (location != nullptr)
    {
        // The record is copied as it stands, placed or not, and the answer is true all the same.
        place = location->GetPosition(row);
        return true;
    }
    CEntityRegion* region = GetEntityRegion();
    CEntityLocal* local = GetEntityLocal();
    // A dead handle arrives here as a null entity, and the cast of null gives null again, so it is
    // refused like a live entity that is not a people.
    if (dynamic_cast<CEntityFaction*>(entity) == nullptr || region == nullptr || local == nullptr)
        return false;
    // The local map's geographic position is turned into a cell of the region map, so that the
    // distance to a party on that map can be measured. A result that is not finite is refused, as
    // later arithmetic would carry it on.
    const F32X2 geo = local->GlobalLocationProperty().Get();
    const F32X2 cell = region->GeoToCell(geo.x, geo.y);
    if (!std::isfinite(cell.x) || !std::isfinite(cell.y))
        return false;
    place = PlacementRecord{cell.x, cell.y, 0.0f, 0.0f};
    return true;
}
} // namespace

uint32_t CComponentLocationGroupLocal::GetAnchor(uint16_t id)
{
    // Asking for the anchor is more than a query: it may draw a new representative and keep it.
    return GetRepresentative(id);
}

uint16_t CWork::CreateForFaction(CEntity* regionGroups, uint32_t target)
{
    auto* groups = dynamic_cast<CWorkRegion*>(regionGroups);
    const uint32_t player = PlayerFactionHandle();
    // Also refuses an entity that is no travelling kind, since only CWorkRegion keeps a target.
    // Nothing has been made at this point, so there is nothing to undo.
    if (groups == nullptr || player == kNoInstanceHandle)
        return kNoInstanceId;
    const uint16_t made = groups->GetRegionLocation().Spawn(player, kNoInstanceHandle);
    if (made == kNoInstanceId || !groups->IsInstanceLive(made))
        return kNoInstanceId;
    groups->SetTarget(made, target);
    return made;
}

uint16_t CWork::CreateOwnedGroup(CWork& groups, CEntity& owner, uint16_t ownerId)
{
    // Tested before anything is made, so a dead owner leaves no group behind without one.
    if (!owner.IsInstanceLive(ownerId))
        return kNoInstanceId;
    const CHandle keep(groups.GetHandle());
    const uint16_t made = groups.CreateInstance(kNoInstanceHandle, 0);
    if (made == kNoInstanceId || !keep.IsAlive() || !groups.IsInstanceLive(made))
        return kNoInstanceId;
    // Set only after the new row was found alive, since the messages sent on creation can already
    // have ended it.
    groups.GetOwnerLink().SetGroup(made, owner.GetInstanceHandle(ownerId));
    return made;
}

void CGoalExpedition::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // Asked before the pool hears it, as the goal's own record: older saves have no stays.
    const bool readsStays = code == kGameMessageRead && ReadsOwnRecord() &&
                            GetSavedGameReadVersion() >= kExpeditionStayVersion;
    // The goal's own record comes first in the stream and the stays follow it, in writing as in
    // reading.
    CGoal::OnEvent(code, payload, argument);
    switch (code)
    {
    case kGameMessageCreate:
        m_StayMinutes.assign(GetCountLimit(), 0.0f);
        break;
    case kGameMessageClear:
        m_StayMinutes.clear();
        break;
    case kGameMessageMinute:
        // Each minute event adds one minute to the parties at their target and to no others. Sixty
        // events after arrival the value is 60, and Step treats the stay as long enough.
        for (const uint16_t id : GetUsedIds())
            if (id < m_StayMinutes.size() && GetStepState(id) == kTripAtTarget)
                m_StayMinutes[id] += 1.0f;
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector32(*writer, m_StayMinutes);
        break;
    case kGameMessageRead:
        // When the record has no stays nothing may be taken from the stream, because the next
        // bytes belong to whatever was saved after it. All stays then start at 0.
        if (CStreamReader* reader = GameMessageReader(code, payload); reader == nullptr || !readsStays)
            m_StayMinutes.assign(GetCountLimit(), 0.0f);
        else
        {
            const uint32_t limit = GetCountLimit();
            std::vector<float> stay;
            // One bad value drops the whole list: {12, -1} leaves both parties at 0, not only the
            // second.
            const bool sound = ReadCompressedVector32(*reader, stay, limit) && stay.size() <= limit &&
                               std::all_of(stay.begin(), stay.end(), [](float m) { return std::isfinite(m) && m >= 0.0f; });
            if (!sound)
            {
                PrintLog(kLogWarning, u"%ls: the saved stays at the targets are damaged; each party starts its stay anew",
                         GetPathText().c_str());
                stay.clear();
                ReportSavedGameReadFailure();
            }
            stay.resize(limit, 0.0f);
            m_StayMinutes = std::move(stay);
        }
        break;
    default:
        break;
    }
}

bool CGoalExpedition::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // Reset at both ends of an instance's life, so a goal that takes over the row does not inherit
    // minutes from the one before it.
    if ((code == kInstanceMessageCreated || code == kInstanceMessageDestroyed) && id < m_StayMinutes.size())
        m_StayMinutes[id] = 0.0f;
    return CGoal::OnInstanceMessage(id, code, argument, second);
}

float CGoalExpedition::GetStayMinutes(uint16_t id) const
{
    return id < m_StayMinutes.size() ? m_StayMinutes[id] : 0.0f;
}

void CGoalExpedition::SetStayMinutes(uint16_t id, float minutes)
{
    // A negative or non-finite value becomes 0 and is not refused, so the list holds only values
    // that its own reading accepts.
    if (id < m_StayMinutes.size())
        m_StayMinutes[id] = std::isfinite(minutes) && minutes >= 0.0f ? minutes : 0.0f;
}

uint32_t CGoalExpedition::CountTripTasks(CEntity& group, uint16_t groupRow, bool readyOnly)
{
    auto* tasks = dynamic_cast<CTask*>(GetTripTaskEntity());
    auto* set = FindComponentAs<CComponentTaskSet>(&group, kComponentKindTaskSet);
    if (tasks == nullptr || set == nullptr)
        return 0;
    uint32_t n = 0;
    for (const CComponentSetEntry& entry : set->GetEntries(groupRow))
    {
        if (entry.typeId != tasks->GetEntityTypeId())
            continue;
        const uint16_t task = entry.id;
        // A listed task that is no longer alive counts in the full number but not among the ready
        // ones. The two numbers then differ, which keeps the party waiting in Step.
        if (!readyOnly || (tasks->IsInstanceLive(task) && tasks->GetGoalState(task) == kTripTaskReady))
            ++n;
    }
    return n;
}

void CGoalExpedition::UpdateMemberLack(uint16_t id, CEntity& group, uint16_t groupRow, uint32_t jobs)
{
    auto* memberLack = FindKeptTrait(m_MemberLack, u"MemberLack");
    if (memberLack == nullptr)
        return;
    // A group without a task set counts as having nobody booked. With four jobs, three booked
    // people set the trait to 1 and a fourth removes it; with no jobs nothing is lacking and the
    // trait goes as well.
    auto* set = FindComponentAs<CComponentTaskSet>(&group, kComponentKindTaskSet);
    const uint32_t filled = set != nullptr ? set->GetBooked(groupRow) : 0u;
    const uint32_t self = GetInstanceHandle(id);
    if (filled < jobs)
        SetTraitValue(this, id, memberLack, 1.0f, self);
    else
        // Every entry goes, whatever its key; a removal that leaves it stops the loop.
        for (uint32_t round = 0; round < 64 && HasTrait(this, id, memberLack); ++round)
        {
            // The entry under this goal's own handle goes first, then one under no handle. The
            // trait is tested in between, so the second removal runs only if something is left.
            RemoveTrait(this, id, memberLack, self);
            if (HasTrait(this, id, memberLack))
                RemoveTrait(this, id, memberLack, kNoInstanceHandle);
        }
}

uint8_t CGoalExpedition::Step(uint16_t id, CEntity& group, uint16_t groupRow)
{
    // Takes one group through its trip: 0 to 17 while it gathers, 14 to set out, 2 on the way,
    // then at the target, 6 on the way home and 7 when done. The result is 0 to be called again, 2
    // once the group has been destroyed, and 4 when the group or goal is gone, the group is no
    // travelling one or the state is unknown.
    auto* region = dynamic_cast<CWorkRegion*>(&group);
    if (region == nullptr || !group.IsInstanceLive(groupRow) || !IsInstanceLive(id))
        return 4;
    const CHandle keepGroups(group.GetHandle());
    const CHandle keepGoals(GetHandle());
    const uint32_t groupHandle = group.GetInstanceHandle(groupRow);
    // The loop re-dispatches within the step; each state goes on to a later one or stops, and a
    // new trip begins only at the next step, so a bound keeps any slip from spinning.
    for (uint32_t round = 0; round < 16; ++round)
    {
        // Tested at the head of every round, because what a state calls can destroy either entity
        // or just one of the two instances.
        if (!keepGroups.IsAlive() || !keepGoals.IsAlive() || !group.IsInstanceLive(groupRow) || !IsInstanceLive(id))
            return 4;
        // Read anew each round, since the target can vanish between two states. Either cause, a
        // lost target or a request to disband, turns a party home and later ends the group.
        const uint32_t target = region->GetTarget(groupRow);
        const bool away = target == kNoInstanceHandle || region->GetDisband().IsRequested(groupRow);
        switch (GetStepState(id))
        {
        case kTripStepTodo:
            SetStepState(id, kTripStepWait);
            continue;
        case kTripStepWait:
        {
            // A target lost before departure skips the trip: state 7 follows in the next round,
            // finds no target and destroys the group.
            if (target == kNoInstanceHandle)
            {
                SetStepState(id, kTripStepDone);
                continue;
            }
            // The job count is read at each waiting step, so moving the slider adds or cancels
            // trip tasks until the party leaves.
            const uint32_t jobs = region->GetGroupWork().GetEffectiveJobLimit(groupRow);
            KeepTripTasks(group, groupRow, jobs);
            if (!keepGoals.IsAlive() || !IsInstanceLive(id) || !group.IsInstanceLive(groupRow))
                return 4;
            UpdateMemberLack(id, group, groupRow, jobs);
            // The party leaves when every listed task has its worker ready: three listed and two
            // ready means waiting. Ready tasks are compared with listed ones and not with the
            // jobs, so two ready out of two listed set out even if a third task could not be made.
            // With no jobs or no tasks nobody leaves.
            if (jobs == 0 || CountTripTasks(group, groupRow, true) < CountTripTasks(group, groupRow, false) ||
                CountTripTasks(group, groupRow, false) == 0)
                return 0;
            SetStepState(id, kTripDeparting);
            continue;
        }
        case kTripDeparting:
        {
            // The members are taken aboard before the group leaves its container, so they travel
            // inside it from the first step.
            region->GetContainer().LoadGroupMembers(groupRow, groupHandle);
            CComponentLocationMove& location = region->GetRegionLocation();
            const uint32_t container = location.GetContainer(groupRow);
            if (container != kNoInstanceHandle)
            {
                // The container's place must be read before the group is taken out, while the
                // handle still says where it was. The group is then put down at that place, or
                // keeps its own position if none was found.
                PlacementRecord place;
                const bool placed = InstancePlace(container, place);
                location.SetContainer(groupRow, kNoInstanceHandle);
                if (placed && group.IsInstanceLive(groupRow))
                    location.SetPosition(groupRow, place.x, place.y, place.height, place.angle);
            }
            // Going through no selection makes the second call a real change, so the selection is
            // made afresh now that the group stands on the map.
            if (GetSelectedInstance() == groupHandle)
            {
                SelectInstance(kNoInstanceHandle);
                SelectInstance(groupHandle);
            }
            SetStepState(id, kTripTravelling);
            continue;
        }
        case kTripTravelling:
        {
            CBehavior* follow = FollowBehavior();
            // Started again at every step of the way; its answer tells whether the party is still
            // walking, has arrived or has failed.
            const uint32_t answer = follow != nullptr
                                        ? uint32_t(StartFollowBehavior(*follow, group, groupRow, target, 0, 0, 1.0f, 1.0f))
                                        : uint32_t(kBehaviorStatusDone);
            if (IsStepStatus(answer, kBehaviorStatusDone))
            {
                SetStepState(id, kTripAtTarget);
                // The same goal can make several trips, so minutes left from an earlier stay must
                // go before the new one is counted.
                SetStayMinutes(id, 0.0f);
                continue;
            }
            if (IsStepStatus(answer, kBehaviorStatusRunning) && !away)
            {
                if (!IsFollowRefused(follow, group, groupRow))
                    return 0;
                // Nothing brings an unreachable target nearer: the trip ends as a failed follow.
                PrintLog(kLogInfo, u"%ls: party %u finds no way to its target and turns home",
                         region->GetPathText().c_str(), unsigned(groupRow));
            }
            // Reached by a follow that failed, by one whose walk was refused, and by a running one
            // whose party is called away.
            SetStepState(id, kTripReturning);
            continue;
        }
        case kTripAtTarget:
        {
            // A party called away skips the notification and OnArrival. The way home starts at the
            // next step, as this state ends the current one whichever branch ran.
            if (away)
                SetStepState(id, kTripReturning);
            else
            {
                PlacementRecord here;
                PlacementRecord there;
                InstancePlace(groupHandle, here);
                InstancePlace(target, there);
                // Only the two map coordinates count, not the height. A party at (10, 10) is 2.24
                // from (11, 12) and may stay; it is 2.83 from (12, 12), beyond the limit of 2.5,
                // and acts at once.
                const float distance = std::hypot(here.x - there.x, here.y - there.y);
                const bool stayed = GetStayMinutes(id) >= kTripStayMinutes;
                // Any one of the three is enough: no trip task is left, the party stopped too far
                // off for its members to act, or it has stayed an hour of game time. Otherwise the
                // members go on and the test is repeated at the next step.
                if (CountTripTasks(group, groupRow, false) == 0 || distance > kTripNearDistance || stayed)
                {
                    // Posted before OnArrival, which may destroy the group that the notification
                    // names.
                    if (auto* arrive =
                            dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*this, CName(u"Arrive"))))
                        arrive->Post(group, groupRow);
                    uint16_t targetRow = kNoInstanceId;
                    // A target that died since it was read gets no arrival, but the party still
                    // turns home.
                    if (LiveGroupEntity(target, targetRow) != nullptr)
                        OnArrival(id, group, groupRow);
                    if (!keepGoals.IsAlive() || !IsInstanceLive(id) || !group.IsInstanceLive(groupRow))
                        return 4;
                    SetStepState(id, kTripReturning);
                }
            }
            if (CBehavior* loop = FindBehaviorOfType(u"Entity:Behavior:Sequence:Loop"))
                StartSequenceBehavior(*loop, group, groupRow, CName(GetDefinitionName().c_str()), target);
            return 0;
        }
        case kTripReturning:
        {
            // The trip's tasks go before the walk home starts, which frees the members from them.
            // This runs at each step of the return, not only at the first.
            if (auto* tasks = dynamic_cast<CTask*>(GetTripTaskEntity()))
                tasks->DestroyTasksOf(group, groupRow);
            if (!group.IsInstanceLive(groupRow) || !keepGoals.IsAlive())
                return 4;
            const uint32_t player = PlayerFactionHandle();
            CBehavior* follow = FollowBehavior();
            const uint32_t answer = follow != nullptr && player != kNoInstanceHandle
                                        ? uint32_t(StartFollowBehavior(*follow, group, groupRow, player, 0, 0, 1.0f, 1.0f))
                                        : uint32_t(kBehaviorStatusDone);
            // Only a walk that is still possible keeps the party on the road. Finished, failed and
            // refused walks all go on to the homecoming, so a party is not left out on the map for
            // good.
            if (IsStepStatus(answer, kBehaviorStatusRunning))
            {
                if (!IsFollowRefused(follow, group, groupRow))
                    return 0;
                // A way home that is refused counts as home, as a failed follow does.
                PrintLog(kLogInfo, u"%ls: party %u finds no way home and is taken in where it stands",
                         region->GetPathText().c_str(), unsigned(groupRow));
            }
            if (!group.IsInstanceLive(groupRow))
                return 4;
            if (player != kNoInstanceHandle)
            {
                // The group enters the people before its members are let out, so it is already at
                // home when the container is emptied.
                region->GetRegionLocation().SetContainer(groupRow, player);
                CEntityFaction* faction = FindPlayerFaction();
                CComponentLocation* home = faction != nullptr ? CComponentLocation::Of(faction) : nullptr;
                float x = 0.0f;
                float y = 0.0f;
                CEntityLocal* map = GetEntityLocal();
                // Without a camp (the people migrate) the members pass into the people; else they
                // are put down about the camp.
                if ((home != nullptr && home->GetContainer(0) == kNoInstanceHandle) || map == nullptr ||
                    !PlayerCampPoint(x, y))
                    region->GetContainer().MoveContentsTo(groupRow, player);
                else
                    region->GetContainer().DeployContents(groupRow, *map, x, y);
            }
            // Emptying the container can end the group, for example through the messages that its
            // members send, so it is tested before the notification uses it.
            if (!group.IsInstanceLive(groupRow) || !keepGoals.IsAlive())
                return 4;
            if (auto* back = dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*this, CName(u"Return"))))
                back->Post(group, groupRow);
            SetStepState(id, kTripStepDone);
            continue;
        }
        case kTripStepDone:
        {
            // Both a finished request to disband and a lost target end here. A group that still
            // has its target is kept for another trip.
            if (away)
            {
                // The group's actor keeps the death until its think is over: nothing of the
                // group is touched after this.
                group.DestroyInstance(groupRow, nullptr, u"Arrive");
                return 2;
            }
            // The group rests until late at night, then gathers again for the same target. Without
            // the global entity it stays in this state.
            CEntityGlobal* global = GetEntityGlobal();
            if (global == nullptr || global->GetDayTime() != kDayTimeLatenight)
                return 0;
            SetStepState(id, kTripStepTodo);
            continue;
        }
        default:
            return 4;
        }
    }
    // Reached only when all 16 rounds were used up; the trip goes on from its current state at the
    // next step.
    return 0;
}
