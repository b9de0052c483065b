#include "game/sim/faction/Group.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Attribute.h"
#include "game/entity/EntityText.h"
#include "game/entity/MessageLoop.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/Cells.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/work/Work.h"

#include <algorithm>
#include <typeinfo>

namespace
{
/// The most groups one instance belongs to in a saved game; more is a damaged save.
constexpr uint32_t kMemberGroupLimit = 256;

/// The group component (a slot group too) of the entity of a handle; null when there is none or the handle names
/// no instance.
CComponentGroup* GroupComponentOf(uint32_t group)
{
    if (group == kNoInstanceHandle || HandleInstanceId(group) == kNoInstanceId)
        return nullptr;
    CEntity* entity = ResolveInstanceEntity(group);
    return entity != nullptr ? dynamic_cast<CComponentGroup*>(entity->GetComponent(kComponentCategoryGroup)) : nullptr;
}

CComponentMember* MemberComponentOf(CEntityBase* entity)
{
    CComponent* component = entity != nullptr ? entity->GetComponentOfKind(kComponentKindMember) : nullptr;
    if (component == nullptr)
        return nullptr;
    // The class is final: an exact type match spares the cast's walk through the bases, which
    // joining a large group pays for every member.
    if (typeid(*component) == typeid(CComponentMember))
        return static_cast<CComponentMember*>(component);
    return dynamic_cast<CComponentMember*>(component);
}

const char16_t* OwnerText(CEntity* owner, const char16_t* fallback)
{
    return owner != nullptr ? owner->GetPathText().c_str() : fallback;
}
} // namespace

bool InsertSortedHandle(std::vector<uint32_t>& list, uint32_t handle)
{
    const auto at = std::lower_bound(list.begin(), list.end(), handle);
    if (at != list.end() && *at == handle)
        return false;
    list.insert(at, handle);
    return true;
}

bool EraseSortedHandle(std::vector<uint32_t>& list, uint32_t handle)
{
    const auto at = std::lower_bound(list.begin(), list.end(), handle);
    if (at == list.end() || *at != handle)
        return false;
    list.erase(at);
    return true;
}

int32_t FindSortedHandle(const std::vector<uint32_t>& list, uint32_t handle)
{
    const auto at = std::lower_bound(list.begin(), list.end(), handle);
    return at != list.end() && *at == handle ? static_cast<int32_t>(at - list.begin()) : -1;
}

// ---- Memberships ----------------------------------------------------------------------------------

CComponentMember::CComponentMember() : CComponent(u"Component:Member", kComponentKindMember, kComponentKindMember) {}

const std::vector<uint32_t>* CComponentMember::GetGroups(uint16_t id) const
{
    return id < m_Groups.size() ? &m_Groups[id] : nullptr;
}

bool CComponentMember::AddGroup(uint16_t id, uint32_t group)
{
    return InsertGroup(id, group) != kGroupRefused;
}

bool CComponentMember::RemoveGroup(uint16_t id, uint32_t group)
{
    return id < m_Groups.size() && EraseSortedHandle(m_Groups[id], group);
}

CComponentMember::EGroupInsert CComponentMember::InsertGroup(uint16_t id, uint32_t group)
{
    // No back-link on the group: the group's own end (41) lets every member go, and a link
    // per member would double the cost of joining a large group.
    if (GetOwnerEntity() == nullptr || id >= m_Groups.size() || HandleInstanceId(group) == kNoInstanceId ||
        ResolveInstanceEntity(group) == nullptr)
        return kGroupRefused;
    return InsertSortedHandle(m_Groups[id], group) ? kGroupInserted : kGroupPresent;
}

void CComponentMember::AddMembership(uint16_t id, uint32_t group)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Groups.size())
        return;
    CEntityLoopGuard guard(owner);
    SendClearToPanels(id);
    if (!guard.alive)
        return;
    // Only a new membership is told: what hears 34 (the traits the group passes on) must not
    // take it twice.
    if (InsertGroup(id, group) == kGroupInserted)
        CEntity::Send(*owner, id, kInstanceMessageJoinedGroup, group, 0);
    if (guard.alive)
        SendNameToPanels(id);
}

void CComponentMember::RemoveMembership(uint16_t id, uint32_t group)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Groups.size())
        return;
    CEntityLoopGuard guard(owner);
    SendClearToPanels(id);
    // The instance hears it while the group is still listed: its traits take back what the
    // group gave them, once, as they got it once.
    if (guard.alive && id < m_Groups.size() && FindSortedHandle(m_Groups[id], group) >= 0)
        CEntity::Send(*owner, id, kInstanceMessageLeftGroup, group, 0);
    if (!guard.alive)
        return;
    RemoveGroup(id, group);
    if (CComponentTrait* traits = owner->GetComponentOfKind(kComponentKindTrait) != nullptr ? GetTraitComponent(owner) : nullptr)
    {
        // Roles belong to the place in a group: leaving any group drops them all.
        std::vector<CEntityTrait*> roles;
        for (const CTraitEntry& entry : traits->GetRow(id))
            if (CEntityTrait* trait = CComponentTrait::GetTraitOf(entry);
                dynamic_cast<CEntityRole*>(trait) != nullptr && std::find(roles.begin(), roles.end(), trait) == roles.end())
                roles.push_back(trait);
        for (CEntityTrait* role : roles)
            RemoveTrait(owner, id, role, kNoInstanceHandle);
    }
    if (guard.alive)
        SendNameToPanels(id);
}

void CComponentMember::JoinGroup(uint16_t id, uint32_t group)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Groups.size() || FindSortedHandle(m_Groups[id], group) >= 0)
        return;
    if (CComponentGroup* component = GroupComponentOf(group))
        component->AddMember(HandleInstanceId(group), owner->GetInstanceHandle(id));
}

void CComponentMember::LeaveGroup(uint16_t id, uint32_t group)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Groups.size() || FindSortedHandle(m_Groups[id], group) < 0)
        return;
    if (CComponentGroup* component = GroupComponentOf(group))
        component->RemoveMember(HandleInstanceId(group), owner->GetInstanceHandle(id));
}

uint32_t CComponentMember::FindGroupOfKind(uint16_t id, uint32_t entityKind)
{
    CEntity* owner = GetOwnerEntity();
    return owner != nullptr ? ::FindGroupOfKind(*owner, id, entityKind) : kNoInstanceHandle;
}

void CComponentMember::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0u;
    switch (code)
    {
    case kGameMessageCreate:
        m_Groups.assign(limit, {});
        break;
    case kGameMessageClear:
        m_Groups.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteVectorList32(*writer, m_Groups);
        break;
    case kGameMessageRead:
    {
        CStreamReader* reader = GameMessageReader(code, payload);
        if (reader == nullptr)
            return;
        std::vector<std::vector<uint32_t>> groups;
        bool read = ReadVectorList32(*reader, groups, limit);
        for (size_t row = 0; read && row < groups.size(); ++row)
            read = groups[row].size() <= kMemberGroupLimit;
        m_Groups.assign(limit, {});
        if (!read)
        {
            PrintLog(kLogWarning, u"%ls: the saved memberships are damaged",
                     owner != nullptr ? owner->GetPathText().c_str() : GetTypeName());
            ReportSavedGameReadFailure();
            return;
        }
        for (size_t row = 0; row < groups.size() && row < m_Groups.size(); ++row)
        {
            std::sort(groups[row].begin(), groups[row].end());
            groups[row].erase(std::unique(groups[row].begin(), groups[row].end()), groups[row].end());
            m_Groups[row] = std::move(groups[row]);
        }
        break;
    }
    default:
        break;
    }
}

bool CComponentMember::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (id >= m_Groups.size())
        return true;
    switch (code)
    {
    case kInstanceMessageCreated:
    {
        // A reused id starts clean; a placement that names a group joins it.
        m_Groups[id].clear();
        if (const CreationRecord* record = FindCreationRecord(second); record != nullptr && record->extra != kNoInstanceHandle)
            JoinGroup(id, record->extra);
        break;
    }
    case kInstanceMessageDestroyed:
    {
        // The groups let the dying member go, the last first: each RemoveMember ends in
        // RemoveMembership, which takes the group off the list. A group that does not (its
        // entity is gone, or it lost its group component) would hold the loop for ever: its
        // entry is dropped here, logged once.
        CEntity* owner = GetOwnerEntity();
        bool logged = false;
        while (owner != nullptr && id < m_Groups.size() && !m_Groups[id].empty())
        {
            const uint32_t group = m_Groups[id].back();
            const size_t before = m_Groups[id].size();
            if (CComponentGroup* component = GroupComponentOf(group))
                component->RemoveMember(HandleInstanceId(group), owner->GetInstanceHandle(id));
            if (id < m_Groups.size() && m_Groups[id].size() >= before && FindSortedHandle(m_Groups[id], group) >= 0)
            {
                if (!logged)
                    PrintLog(kLogWarning, u"%ls: #%u stays listed in group %08x as it dies; dropped",
                             OwnerText(owner, GetTypeName()), unsigned(id), group);
                logged = true;
                RemoveGroup(id, group);
            }
        }
        if (id < m_Groups.size())
            m_Groups[id].clear();
        break;
    }
    case kInstanceMessageJoinedGroup:
    case kInstanceMessageLeftGroup:
        RefreshPanels(id);
        break;
    case kInstanceMessageWatchedDestroyed:
    {
        std::vector<uint32_t>& groups = m_Groups[id];
        groups.erase(std::remove(groups.begin(), groups.end(), argument), groups.end());
        break;
    }
    default:
        break;
    }
    return true;
}

void CComponentMember::AppendDebugText(uint16_t id, std::u16string& text)
{
    if (id >= m_Groups.size() || m_Groups[id].empty())
        return;
    text += u"Groups :\n";
    for (const uint32_t group : m_Groups[id])
    {
        text += u"-";
        CEntity* entity = ResolveInstanceEntity(group);
        if (CNode* parent = entity != nullptr ? entity->GetParent() : nullptr)
            text += parent->GetNameText();
        text += u"\n";
    }
}

// ---- Groups ---------------------------------------------------------------------------------------

namespace
{
/// The effective value of an attribute of an instance; 1 without the component.
float GroupAttribute(CEntity& entity, uint32_t kind, uint16_t id)
{
    auto* attribute = dynamic_cast<CComponentAttribute*>(entity.GetComponentOfKind(kind));
    return attribute != nullptr ? attribute->GetEffectiveValue(id) : 1.0f;
}
} // namespace

CComponentGroup::CComponentGroup(const char16_t* typeName)
    : CComponent(typeName, kComponentKindGroup, kComponentCategoryGroup)
{}

CComponentGroup::~CComponentGroup() = default;

bool CComponentGroup::IsLivingHuman(uint32_t handle)
{
    // The kind first: it spares the cast for the members that are not people.
    CEntity* entity = HandleInstanceId(handle) != kNoInstanceId ? ResolveInstanceEntity(handle) : nullptr;
    return entity != nullptr && entity->GetKind() == kEntityKindHuman && dynamic_cast<CEntityHumanAlive*>(entity) != nullptr;
}

const std::vector<uint32_t>* CComponentGroup::GetMembers(uint16_t id) const
{
    return id < m_Members.size() ? &m_Members[id] : nullptr;
}

const std::vector<uint32_t>* CComponentGroup::GetHumanMembers(uint16_t id) const
{
    return id < m_Humans.size() ? &m_Humans[id] : nullptr;
}

bool CComponentGroup::IsMember(uint16_t id, uint32_t handle) const
{
    return id < m_Members.size() && std::binary_search(m_Members[id].begin(), m_Members[id].end(), handle);
}

void CComponentGroup::Tell(uint16_t id, uint32_t code, uint32_t handle)
{
    if (CEntity* owner = GetOwnerEntity())
        CEntity::Send(*owner, id, code, handle, 0);
}

void CComponentGroup::AddMember(uint16_t id, uint32_t handle)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Members.size() || handle == kNoInstanceHandle)
        return;
    CEntity* member = ResolveInstanceEntity(handle);
    if (member == nullptr || HandleInstanceId(handle) == kNoInstanceId)
        return;
    CEntityLoopGuard guard(owner);
    // The member's side first, so that what it does on 34 already finds itself a member.
    if (CComponentMember* memberships = MemberComponentOf(member))
        memberships->AddMembership(HandleInstanceId(handle), owner->GetInstanceHandle(id));
    if (!guard.alive || id >= m_Members.size())
        return;
    InsertSortedHandle(m_Members[id], handle);
    Tell(id, kInstanceMessageMemberAdded, handle);
}

namespace
{
/// The removals under way: a damaged save can make groups list each other, and the walk through
/// the sub-groups must not enter the same removal again.
struct CRemovalUnderWay
{
    const CComponentGroup* group;
    uint16_t id;
    uint32_t handle;
};
std::vector<CRemovalUnderWay>& RemovalsUnderWay()
{
    static std::vector<CRemovalUnderWay> removals;
    return removals;
}
} // namespace

void CComponentGroup::RemoveMember(uint16_t id, uint32_t handle)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Members.size())
        return;
    std::vector<CRemovalUnderWay>& underWay = RemovalsUnderWay();
    for (const CRemovalUnderWay& removal : underWay)
        if (removal.group == this && removal.id == id && removal.handle == handle)
            return;
    underWay.push_back({this, id, handle});
    CEntityLoopGuard guard(owner);
    // The member leaves every sub-group of this group that lists it, in list order, before
    // anything else. The members of one entity stand together in the ascending list: an entity
    // without a group component is passed over whole, so people cost one look per entity. The
    // walk goes by value, as removals in the sub-groups may change the list.
    uint32_t next = 0;
    while (guard.alive && id < m_Members.size())
    {
        const std::vector<uint32_t>& list = m_Members[id];
        const auto at = next == 0 ? list.begin() : std::lower_bound(list.begin(), list.end(), next);
        if (at == list.end())
            break;
        const uint32_t sub = *at;
        CEntity* subEntity = ResolveInstanceEntity(sub);
        CComponent* found = subEntity != nullptr ? subEntity->GetComponent(kComponentCategoryGroup) : nullptr;
        auto* group = found != nullptr ? dynamic_cast<CComponentGroup*>(found) : nullptr;
        if (group == nullptr)
        {
            // On to the next entity's members, when the list holds any.
            if (HandleTypeId(sub) == 0xFFFFu || HandleTypeId(list.back()) == HandleTypeId(sub))
                break;
            next = MakeInstanceHandle(static_cast<uint16_t>(HandleTypeId(sub) + 1u), 0);
            continue;
        }
        if (sub != handle && HandleInstanceId(sub) != kNoInstanceId && group->IsMember(HandleInstanceId(sub), handle))
            group->RemoveMember(HandleInstanceId(sub), handle);
        if (sub == 0xFFFFFFFFu)
            break;
        next = sub + 1u;
    }
    if (guard.alive)
        if (CComponentMember* memberships = MemberComponentOf(ResolveInstanceEntity(handle)))
            memberships->RemoveMembership(HandleInstanceId(handle), owner->GetInstanceHandle(id));
    if (guard.alive && id < m_Members.size())
    {
        EraseSortedHandle(m_Members[id], handle);
        Tell(id, kInstanceMessageMemberRemoved, handle);
    }
    // The entries above this one are gone by now: each removal takes its own off.
    for (size_t at = underWay.size(); at-- > 0;)
        if (underWay[at].group == this && underWay[at].id == id && underWay[at].handle == handle)
        {
            underWay.erase(underWay.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
}

bool CComponentGroup::ListEvent(std::vector<std::vector<uint32_t>>& lists, uint32_t code, void* payload,
                                const char16_t* what)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0u;
    switch (code)
    {
    case kGameMessageCreate:
        lists.resize(limit);
        for (std::vector<uint32_t>& list : lists)
            list.clear();
        return true;
    case kGameMessageClear:
        lists.clear();
        return true;
    case kGameMessageWrite:
    {
        CStreamWriter* writer = GameMessageWriter(code, payload);
        return writer != nullptr && WriteVectorList32(*writer, lists);
    }
    case kGameMessageRead:
    {
        CStreamReader* reader = GameMessageReader(code, payload);
        if (reader == nullptr)
            return false;
        std::vector<std::vector<uint32_t>> read;
        bool ok = ReadVectorList32(*reader, read, limit);
        for (size_t row = 0; ok && row < read.size(); ++row)
            ok = read[row].size() <= kGroupListLimit;
        lists.assign(limit, {});
        if (!ok)
        {
            PrintLog(kLogWarning, u"%ls: the saved %ls are damaged",
                     owner != nullptr ? owner->GetPathText().c_str() : GetTypeName(), what);
            ReportSavedGameReadFailure();
            return false;
        }
        for (size_t row = 0; row < read.size() && row < lists.size(); ++row)
        {
            // The lists are kept ascending and without repeats, whatever the save says.
            std::sort(read[row].begin(), read[row].end());
            read[row].erase(std::unique(read[row].begin(), read[row].end()), read[row].end());
            lists[row] = std::move(read[row]);
        }
        return true;
    }
    default:
        return true;
    }
}

void CComponentGroup::OnEvent(uint32_t code, void* payload)
{
    if (code == kGameMessageCreate || code == kGameMessageClear)
        ListEvent(m_Humans, code, payload, u"human members");
    ListEvent(m_Members, code, payload, u"group members");
    if (code == kGameMessageRead)
    {
        // The plain group saves no human list: it follows from the members.
        m_Humans.assign(m_Members.size(), {});
        for (size_t row = 0; row < m_Members.size(); ++row)
            for (const uint32_t member : m_Members[row])
                if (IsLivingHuman(member))
                    m_Humans[row].push_back(member);
    }
}

bool CComponentGroup::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord)
{
    if (id >= m_Members.size())
        return true;
    switch (code)
    {
    case kInstanceMessageMemberAdded:
        if (IsLivingHuman(argument) && id < m_Humans.size())
            InsertSortedHandle(m_Humans[id], argument);
        RefreshPanels(id);
        break;
    case kInstanceMessageMemberRemoved:
        if (id < m_Humans.size())
            EraseSortedHandle(m_Humans[id], argument);
        RefreshPanels(id);
        break;
    case kInstanceMessageDestroyed:
    {
        // The members go the last first, each RemoveMember taking its own entry. One that
        // stays (a removal that could not finish, a damaged save) would hold the loop for ever:
        // it is erased here, logged once.
        bool logged = false;
        while (id < m_Members.size() && !m_Members[id].empty())
        {
            const uint32_t last = m_Members[id].back();
            const size_t before = m_Members[id].size();
            RemoveMember(id, last);
            if (id < m_Members.size() && m_Members[id].size() >= before && FindSortedHandle(m_Members[id], last) >= 0)
            {
                if (!logged)
                {
                    CEntity* owner = GetOwnerEntity();
                    PrintLog(kLogWarning, u"%ls: member %08x of #%u stays as the group ends; dropped",
                             OwnerText(owner, GetTypeName()), last, unsigned(id));
                }
                logged = true;
                EraseSortedHandle(m_Members[id], last);
            }
        }
        if (id < m_Humans.size())
            m_Humans[id].clear();
        break;
    }
    case kInstanceMessageEnabled:
    case kInstanceMessageDisabled:
    {
        const std::vector<uint32_t> members = m_Members[id];
        for (const uint32_t member : members)
        {
            CEntity* entity = ResolveInstanceEntity(member);
            auto* disabled =
                entity != nullptr ? dynamic_cast<CComponentDisabled*>(entity->GetComponentOfKind(kComponentKindDisabled))
                                  : nullptr;
            if (disabled == nullptr || HandleInstanceId(member) == kNoInstanceId)
                continue;
            if (code == kInstanceMessageDisabled)
                disabled->Disable(HandleInstanceId(member));
            else
                disabled->Enable(HandleInstanceId(member));
        }
        break;
    }
    default:
        break;
    }
    return true;
}

void CComponentGroup::AppendDebugText(uint16_t id, std::u16string& text)
{
    if (id >= m_Members.size() || m_Members[id].empty())
        return;
    std::u16string line;
    FormatString(line, 64, u"Group members : %u\n", static_cast<uint32_t>(m_Members[id].size()));
    text += line;
}

// ---- Groups with a leader -------------------------------------------------------------------------

CComponentGroupWithLeader::CComponentGroupWithLeader(const char16_t* typeName) : CComponentGroup(typeName) {}

CComponentGroupWithLeader::~CComponentGroupWithLeader() = default;

void CComponentGroupWithLeader::SetOwner(CNode* node)
{
    CComponentGroup::SetOwner(node);
    m_Leader.SetOwner(GetOwnerEntity());
}

bool CComponentGroupWithLeader::LeaderEvent(uint32_t code, void* payload)
{
    m_Leader.OnEvent(code, payload);
    return true;
}

void CComponentGroupWithLeader::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageClear:
    case kGameMessageWrite:
    case kGameMessageRead:
        // The record: human lists, leaders, member lists.
        if (!ListEvent(m_Humans, code, payload, u"human members") && code == kGameMessageRead)
        {
            // The rest of the record cannot be trusted either.
            m_Members.assign(m_Humans.size(), {});
            return;
        }
        m_Leader.OnEvent(code, payload);
        if (!ListEvent(m_Members, code, payload, u"group members") && code == kGameMessageRead)
            m_Humans.assign(m_Members.size(), {});
        break;
    case kGameMessageLocalMapCreated:
    case kGameMessagePlayInput:
    {
        m_Leader.OnEvent(code, payload);
        // What the panels show of a group depends on the map it stands on.
        CEntity* owner = GetOwnerEntity();
        const uint32_t selected = GetSelectedInstance();
        if (owner != nullptr && selected != kNoInstanceHandle && HandleTypeId(selected) == owner->GetEntityTypeId() &&
            HandleInstanceId(selected) != kNoInstanceId)
            RefreshPanels(HandleInstanceId(selected));
        break;
    }
    default:
        m_Leader.OnEvent(code, payload);
        break;
    }
}

bool CComponentGroupWithLeader::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    m_Leader.OnInstanceMessage(id, code, argument);
    return CComponentGroup::OnInstanceMessage(id, code, argument, second);
}

namespace
{
/// Whether a human standing nowhere is held by the player's people itself (instance 0 of the
/// faction entity); only such a one may lead from nowhere.
bool IsHeldByPlayerFaction(CComponentLocation& location, uint16_t row)
{
    const uint32_t container = location.GetContainer(row);
    CEntity* holder = container != kNoInstanceHandle ? ResolveInstanceEntity(container) : nullptr;
    return holder != nullptr && holder->GetKind() == kEntityKindFaction && HandleInstanceId(container) == 0;
}

CEntityTrait* LeaderTrait()
{
    // Looked up at each choice: the choice is rare, and a kept node would outlive a game's
    // definitions.
    return FindTrait(CName(u"Leader"), CName(u"Trait"));
}
} // namespace

uint32_t CComponentGroupWithLeader::UpdateLeaderTrait(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Members.size())
        return kNoInstanceHandle;
    const CHandle keep(owner->GetHandle());
    const uint32_t self = owner->GetInstanceHandle(id);
    CEntityTrait* trait = LeaderTrait();
    const uint32_t previous = m_Leader.Get(id);
    if (CEntity* entity = previous != kNoInstanceHandle ? ResolveInstanceEntity(previous) : nullptr;
        entity != nullptr && trait != nullptr)
        RemoveTrait(entity, HandleInstanceId(previous), trait, self);
    if (!keep.IsAlive() || id >= m_Members.size())
        return kNoInstanceHandle;

    // The smallest normal float: a candidate needs a score above 0; ties keep the earlier one.
    float best = 1.1754944e-38f;
    uint32_t leader = kNoInstanceHandle;
    const std::vector<uint32_t> humans = id < m_Humans.size() ? m_Humans[id] : std::vector<uint32_t>();
    for (const uint32_t human : humans)
    {
        CEntity* entity = ResolveInstanceEntity(human);
        const uint16_t row = HandleInstanceId(human);
        if (entity == nullptr || !entity->IsInstanceLive(row))
            continue;
        // One standing nowhere leads only from inside the player's people itself.
        CComponentLocation* location = CComponentLocation::Of(entity);
        if (location != nullptr && !location->GetPosition(row).IsPlaced() && !IsHeldByPlayerFaction(*location, row))
            continue;
        const float score = GroupAttribute(*entity, kComponentKindCharisma, row) *
                            GroupAttribute(*entity, kComponentKindFitness, row) *
                            GroupAttribute(*entity, kComponentKindAge, row);
        if (score > best)
        {
            best = score;
            leader = human;
        }
    }
    m_Leader.SetLink(id, leader);
    if (CEntity* entity = leader != kNoInstanceHandle ? ResolveInstanceEntity(leader) : nullptr)
    {
        const uint16_t row = HandleInstanceId(leader);
        if (trait != nullptr)
            if (CComponentTrait* traits = GetTraitComponent(entity))
                traits->ChangeTrait(row, trait, 1.0f, self);
        // Definitions with a "Leader" look show it.
        if (auto* look = dynamic_cast<CComponent3DTx*>(entity->GetComponentOfKind(kComponentKind3DTx)))
            look->UpdateInstanceNode(row);
    }
    if (keep.IsAlive())
        RefreshPanels(id);
    return leader;
}
