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
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

namespace
{
/// The live entity of an instance handle, else null.
CEntity* LiveGroupEntity(uint32_t handle, uint16_t& row)
{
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
    if (n == 0)
        return 0;
    // A draw outside [0, 1) (or not a number) still names a member.
    const float scaled = u * (float(n - 1) + 0.9999f);
    const uint32_t index = scaled >= 0.0f ? static_cast<uint32_t>(std::min(scaled, float(n - 1))) : 0u;
    return std::min(n - 1, index);
}

uint32_t CComponentLocationGroupLocal::GetRepresentative(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return kNoInstanceHandle;
    const uint32_t kept = GetLinkedHandle(id);
    const uint32_t group = owner->GetInstanceHandle(id);
    if (kept != kNoInstanceHandle && IsMemberOf(kept, group))
        return kept;
    uint32_t drawn = kNoInstanceHandle;
    const std::vector<uint32_t>* humans = WorkGroupHumanMembers(*owner, id);
    if (humans != nullptr && !humans->empty())
        drawn = (*humans)[PickIndex(DrawGameRandom(), static_cast<uint32_t>(humans->size()))];
    else
        drawn = PlayerFactionLeader();
    // The stale handle's back-link goes with the move.
    SetLinkedHandle(id, drawn);
    return GetLinkedHandle(id);
}

void CComponentLocationGroupLocal::OnEvent(uint32_t code, void* payload)
{
    CStreamReader* reader = code == kGameMessageRead ? GameMessageReader(code, payload) : nullptr;
    if (reader == nullptr)
    {
        CComponentLocationLinked::OnEvent(code, payload);
        return;
    }
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0u;
    std::vector<uint32_t> kept;
    if (!ReadCompressedVector32(*reader, kept, limit) || kept.size() > limit)
    {
        PrintLog(kLogWarning, u"%ls: the saved group representatives are damaged; each group draws anew",
                 owner != nullptr ? owner->GetPathText().c_str() : GetTypeName());
        kept.clear();
        ReportSavedGameReadFailure();
    }
    kept.resize(limit, kNoInstanceHandle);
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
    CWork::OnCreate();
    AttachMoreComponents({&m_Location});
}

bool CWorkLocal::HasLocalDaylight(float threshold)
{
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    return map != nullptr && map->GetDaylight() > threshold;
}

CNode* CWorkLocal::FindPanelPath(CNode* node, std::initializer_list<const char16_t*> names)
{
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
    const CHandle keep(GetHandle());
    if (!CWork::OnInstanceMessage(id, code, argument, second))
        return false;
    if (code == kInstanceMessageDisband)
    {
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
    m_Target.SetOwner(this);
    UiGroupProperty().SetIndex(1);
}

void CWorkRegion::Destroy()
{
    m_Target.SetOwner(nullptr);
    CWork::Destroy();
}

bool CWorkRegion::SetTarget(uint16_t id, uint32_t handle)
{
    if (id >= m_Target.Values().size())
        return false;
    m_Target.SetLink(id, handle);
    return true;
}

void CWorkRegion::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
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
        if ((members == nullptr || members->empty()) && m_Location.GetContainer(id) == kNoInstanceHandle &&
            IsInstanceLive(id))
            DestroyInstance(id, nullptr, u"Wait");
        return true;
    }
    case kInstanceMessageTakeOver:
    {
        GetOwnerLink().SetGroup(id, PlayerFactionHandle());
        if (CEntity* goals = GetExpeditionGoalEntity())
            CTask::GetOrCreateFor(*goals, *this, id, kNoInstanceHandle);
        return true;
    }
    case kInstanceMessageDisband:
    {
        // A trip under way goes on; an idle or gathering group ends at once.
        const int32_t state = CurrentGoalStepState(m_Actor, id);
        if (state >= 0 && state != kTripStepWait)
            return true;
        DestroyInstance(id, nullptr, nullptr);
        return false;
    }
    case kInstanceMessageFillUi:
    {
        CNode* panel = MessageNode(second);
        CNode* section = panel != nullptr ? panel->FindChild(CName(GetDefinitionName().c_str())).As<CNode>() : nullptr;
        if (section == nullptr)
            return true;
        section->SetState(kStateEnabled);
        if (CNode* target = section->FindChild(CName(u"Target")).As<CNode>())
        {
            uint16_t targetRow = kNoInstanceId;
            CEntity* entity = LiveGroupEntity(GetTarget(id), targetRow);
            CEntity::ShowInPanel(entity, targetRow, target->GetHandle(), GetPanelSet(panel, false));
        }
        return true;
    }
    case kInstanceMessagePanelUnbound:
    {
        CNode* panel = MessageNode(second);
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
    DetachEmbeddedComponents(*this, m_Attached);
}

void CGoalExpedition::OnCreate()
{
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
    auto count = [&]() {
        uint32_t n = 0;
        for (const CComponentSetEntry& entry : set->GetEntries(groupRow))
            n += entry.typeId == tasks->GetEntityTypeId();
        return n;
    };
    uint32_t listed = count();
    // Each round makes or cancels one; a refusal ends the rounds rather than looping.
    while (listed < jobs)
    {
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

uint8_t CGoalExpedition::Step(uint16_t id, CEntity& group, uint16_t groupRow)
{
    auto* region = dynamic_cast<CWorkRegion*>(&group);
    if (region == nullptr || !group.IsInstanceLive(groupRow))
        return 4;
    if (!m_MemberLack.IsAlive())
        if (CEntityTrait* trait = FindTrait(CName(u"MemberLack"), CName(u"Trait")))
            m_MemberLack = CHandle(trait->GetHandle());
    auto* memberLack = m_MemberLack.As<CEntityTrait>();
    switch (GetStepState(id))
    {
    case kTripStepTodo:
        SetStepState(id, kTripStepWait);
        [[fallthrough]];
    case kTripStepWait:
    {
        if (region->GetTarget(groupRow) == kNoInstanceHandle)
        {
            SetStepState(id, kTripStepDone);
            return 0;
        }
        const uint32_t jobs = region->GetGroupWork().GetEffectiveJobLimit(groupRow);
        KeepTripTasks(group, groupRow, jobs);
        const std::vector<uint32_t>* humans = WorkGroupHumanMembers(group, groupRow);
        const uint32_t people = humans != nullptr ? static_cast<uint32_t>(humans->size()) : 0u;
        if (people < jobs)
            SetTraitValue(this, id, memberLack, 1.0f, kNoInstanceHandle);
        else
            RemoveTrait(this, id, memberLack, kNoInstanceHandle);
        return 0;
    }
    case kTripStepDone:
        // No target any more: the group ends where it stands.
        group.DestroyInstance(groupRow, nullptr, u"Arrive");
        return 2;
    default:
        return 0;
    }
}
