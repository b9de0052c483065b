#include "game/sim/faction/Group.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/work/Work.h"

#include <algorithm>

namespace
{
/// The most groups one instance belongs to in a saved game; more is a damaged save.
constexpr uint32_t kMemberGroupLimit = 256;
} // namespace

// ---- Memberships ----------------------------------------------------------------------------------

CComponentMember::CComponentMember() : CComponent(u"Component:Member", kComponentKindMember, kComponentKindMember) {}

const std::vector<uint32_t>* CComponentMember::GetGroups(uint16_t id) const
{
    return id < m_Groups.size() ? &m_Groups[id] : nullptr;
}

bool CComponentMember::AddGroup(uint16_t id, uint32_t group)
{
    CEntity* owner = GetOwnerEntity();
    CEntity* target = ResolveInstanceEntity(group);
    if (owner == nullptr || id >= m_Groups.size() || target == nullptr || HandleInstanceId(group) == kNoInstanceId)
        return false;
    std::vector<uint32_t>& groups = m_Groups[id];
    const auto at = std::lower_bound(groups.begin(), groups.end(), group);
    if (at != groups.end() && *at == group)
        return true;
    groups.insert(at, group);
    // The group's death tells the member (61), which then leaves it.
    CEntity::AddLink(target, HandleInstanceId(group), owner, id);
    return true;
}

bool CComponentMember::RemoveGroup(uint16_t id, uint32_t group)
{
    if (id >= m_Groups.size())
        return false;
    std::vector<uint32_t>& groups = m_Groups[id];
    const auto at = std::lower_bound(groups.begin(), groups.end(), group);
    if (at == groups.end() || *at != group)
        return false;
    groups.erase(at);
    if (CEntity* target = ResolveInstanceEntity(group))
        CEntity::RemoveLink(target, HandleInstanceId(group), GetOwnerEntity(), id);
    return true;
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

bool CComponentMember::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord)
{
    if (id >= m_Groups.size())
        return true;
    switch (code)
    {
    case kInstanceMessageCreated:
        m_Groups[id].clear();
        break;
    case kInstanceMessageDestroyed:
    {
        // The groups let the dying member go, the last first: they forget it, book it off and
        // tell their panels. A group that does not take it off the list (its entity is gone)
        // is dropped here, so the loop ends.
        CEntity* owner = GetOwnerEntity();
        while (owner != nullptr && id < m_Groups.size() && !m_Groups[id].empty())
        {
            const uint32_t group = m_Groups[id].back();
            CEntity* entity = ResolveInstanceEntity(group);
            auto* component =
                entity != nullptr ? dynamic_cast<CComponentGroup*>(entity->GetComponentOfKind(kComponentKindGroup))
                                  : nullptr;
            if (component != nullptr && HandleInstanceId(group) != kNoInstanceId)
                component->RemoveMember(HandleInstanceId(group), owner->GetInstanceHandle(id));
            if (id < m_Groups.size() && !m_Groups[id].empty() && m_Groups[id].back() == group)
                RemoveGroup(id, group);
        }
        if (id >= m_Groups.size())
            break;
        const std::vector<uint32_t> groups = std::move(m_Groups[id]);
        m_Groups[id].clear();
        for (const uint32_t group : groups)
            if (CEntity* target = ResolveInstanceEntity(group))
                CEntity::RemoveLink(target, HandleInstanceId(group), GetOwnerEntity(), id);
        break;
    }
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
    text += u"Member:";
    for (const uint32_t group : m_Groups[id])
    {
        std::u16string item;
        FormatString(item, 32, u" %08x", group);
        text += item;
    }
    text += u"\n";
}

// ---- Groups ---------------------------------------------------------------------------------------

namespace
{
/// Inserts into an ascending list once; whether it was new.
bool InsertSorted(std::vector<uint32_t>& list, uint32_t handle)
{
    const auto at = std::lower_bound(list.begin(), list.end(), handle);
    if (at != list.end() && *at == handle)
        return false;
    list.insert(at, handle);
    return true;
}

bool EraseSorted(std::vector<uint32_t>& list, uint32_t handle)
{
    const auto at = std::lower_bound(list.begin(), list.end(), handle);
    if (at == list.end() || *at != handle)
        return false;
    list.erase(at);
    return true;
}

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
    return dynamic_cast<CEntityHumanAlive*>(ResolveInstanceEntity(handle)) != nullptr &&
           HandleInstanceId(handle) != kNoInstanceId;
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
    if (auto* memberships = dynamic_cast<CComponentMember*>(member->GetComponentOfKind(kComponentKindMember)))
        memberships->AddGroup(HandleInstanceId(handle), owner->GetInstanceHandle(id));
    InsertSorted(m_Members[id], handle);
    Tell(id, kInstanceMessageMemberAdded, handle);
}

void CComponentGroup::RemoveMember(uint16_t id, uint32_t handle)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Members.size())
        return;
    // The member also leaves the sub-groups of this group that list it; a sub-group that lists
    // this group again (a damaged save) is not entered twice.
    const std::vector<uint32_t> members = m_Members[id];
    for (const uint32_t sub : members)
    {
        if (sub == handle)
            continue;
        CEntity* subEntity = ResolveInstanceEntity(sub);
        auto* group = subEntity != nullptr ? dynamic_cast<CComponentGroup*>(subEntity->GetComponentOfKind(
                                                 kComponentKindGroup))
                                           : nullptr;
        if (group != nullptr && group != this && group->IsMember(HandleInstanceId(sub), handle))
            group->RemoveMember(HandleInstanceId(sub), handle);
    }
    if (CEntity* member = ResolveInstanceEntity(handle))
        if (auto* memberships = dynamic_cast<CComponentMember*>(member->GetComponentOfKind(kComponentKindMember)))
            memberships->RemoveGroup(HandleInstanceId(handle), owner->GetInstanceHandle(id));
    if (id < m_Members.size())
        EraseSorted(m_Members[id], handle);
    Tell(id, kInstanceMessageMemberRemoved, handle);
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
            InsertSorted(m_Humans[id], argument);
        RefreshPanels(id);
        break;
    case kInstanceMessageMemberRemoved:
        if (id < m_Humans.size())
            EraseSorted(m_Humans[id], argument);
        RefreshPanels(id);
        break;
    case kInstanceMessageDestroyed:
    {
        // Each removal takes one entry; one that stays (a member that cannot leave) is dropped,
        // so the loop ends.
        while (id < m_Members.size() && !m_Members[id].empty())
        {
            const uint32_t last = m_Members[id].back();
            const size_t before = m_Members[id].size();
            RemoveMember(id, last);
            if (id < m_Members.size() && m_Members[id].size() == before && !m_Members[id].empty() &&
                m_Members[id].back() == last)
                m_Members[id].pop_back();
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
            return;
        m_Leader.OnEvent(code, payload);
        if (!ListEvent(m_Members, code, payload, u"group members") && code == kGameMessageRead)
            m_Humans.assign(m_Members.size(), {});
        break;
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

uint32_t CComponentGroupWithLeader::UpdateLeaderTrait(uint16_t id)
{
    const std::vector<uint32_t>* humans = GetHumanMembers(id);
    // The smallest normal float: a candidate needs a score above 0; ties keep the earlier one.
    float best = 1.1754944e-38f;
    uint32_t leader = kNoInstanceHandle;
    if (humans != nullptr)
        for (const uint32_t human : *humans)
        {
            CEntity* entity = ResolveInstanceEntity(human);
            const uint16_t row = HandleInstanceId(human);
            if (entity == nullptr || !entity->IsInstanceLive(row))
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
    RefreshPanels(id);
    return leader;
}
