#include "game/sim/work/Work.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/StreamForms.h"

#include <algorithm>

namespace
{
uint32_t HandleOf(const CComponentSetEntry& entry)
{
    return MakeInstanceHandle(entry.typeId, entry.id);
}
} // namespace

// ---- The goal set --------------------------------------------------------------------------------

void CComponentGoalSet::OnEvent(uint32_t code, void* payload)
{
    CComponentSet::OnEvent(code, payload);
    if (code == kGameMessageWrite)
    {
        CStreamWriter* writer = GameMessageWriter(code, payload);
        if (writer == nullptr)
            return;
        std::vector<std::vector<uint32_t>> handles(GetRowCount());
        std::vector<std::vector<uint32_t>> keys(GetRowCount());
        for (uint16_t row = 0; row < GetRowCount(); ++row)
        {
            for (const CComponentSetEntry& entry : GetEntries(row))
                handles[row].push_back(HandleOf(entry));
            keys[row] = GetKeys(row);
        }
        WriteVectorList32(*writer, handles) && WriteVectorList32(*writer, keys);
    }
    else if (code == kGameMessageRead)
    {
        CStreamReader* reader = GameMessageReader(code, payload);
        if (reader == nullptr)
            return;
        // The rows come back sized and empty, then filled in saved order.
        CComponentSet::OnEvent(kGameMessageCreate, nullptr);
        CEntity* owner = GetOwnerEntity();
        const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0u;
        std::vector<std::vector<uint32_t>> handles;
        std::vector<std::vector<uint32_t>> keys;
        bool read = ReadVectorList32(*reader, handles, limit) && ReadVectorList32(*reader, keys, limit) &&
                    handles.size() == keys.size();
        for (size_t row = 0; read && row < handles.size(); ++row)
            read = handles[row].size() == keys[row].size() && std::is_sorted(keys[row].begin(), keys[row].end());
        if (!read)
        {
            PrintLog(kLogWarning, u"%ls: the saved goal lists are damaged",
                     owner != nullptr ? owner->GetPathText().c_str() : GetTypeName());
            ReportSavedGameReadFailure();
            return;
        }
        for (size_t row = 0; row < handles.size(); ++row)
            for (size_t at = 0; at < handles[row].size(); ++at)
                Insert(static_cast<uint16_t>(row), keys[row][at],
                       {HandleInstanceId(handles[row][at]), HandleTypeId(handles[row][at])});
    }
}

bool CComponentGoalSet::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageDestroyed && id < GetRowCount())
    {
        CEntity* owner = GetOwnerEntity();
        const CHandle keep(owner != nullptr ? owner->GetHandle() : CHandle());
        // Each goal takes its own entry out as it dies. An entry that stays (its entity is gone,
        // its id is free, or a damaged save listed it under another key) would hold this loop
        // for ever: it is erased directly. A goal whose death lists new goals for the dying owner
        // cannot keep the loop going past the bound either.
        const size_t bound = GetEntries(id).size() + kGoalSetDestroyBound;
        for (size_t steps = 0; !GetEntries(id).empty(); ++steps)
        {
            if (steps >= bound)
            {
                WarnOnce(u"goals kept listing new goals for a destroyed instance; the rest of its list was dropped");
                break;
            }
            const size_t last = GetEntries(id).size() - 1;
            const CComponentSetEntry entry = GetEntries(id)[last];
            const uint32_t key = GetKeys(id)[last];
            CEntity* goal = ResolveInstanceEntity(HandleOf(entry));
            if (goal != nullptr && entry.id != kNoInstanceId)
                goal->DestroyInstance(entry.id, nullptr, nullptr);
            if (!keep.IsAlive() || GetOwnerEntity() != owner)
                return true;
            // Still listed: the destruction did not take it out.
            if (CComponentSet::Remove(id, key, entry))
                WarnOnce(u"a listed goal did not leave its set when destroyed; its entry was dropped");
        }
    }
    return CComponentSet::OnInstanceMessage(id, code, argument, second);
}

void CComponentGoalSet::WarnOnce(const char16_t* what)
{
    if (m_Warned)
        return;
    m_Warned = true;
    CEntity* owner = GetOwnerEntity();
    PrintLog(kLogWarning, u"%ls: %ls", owner != nullptr ? owner->GetPathText().c_str() : GetTypeName(), what);
}

void CComponentGoalSet::AppendDebugText(uint16_t id, std::u16string& text)
{
    if (GetEntries(id).empty())
        return;
    text += GetTypeName();
    text += u" :\n";
    for (const CComponentSetEntry& entry : GetEntries(id))
    {
        text += u"-";
        // An entity's text starts its string afresh: each goal's is made apart and then added.
        if (CEntity* entity = ResolveInstanceEntity(HandleOf(entry)))
        {
            std::u16string own;
            entity->GetDebugText(entry.id, own);
            text += own;
        }
        text += u"\n";
    }
}

// ---- Group links ----------------------------------------------------------------------------------

uint32_t FindGroupOfKind(CEntityBase& entity, uint16_t id, uint32_t entityKind)
{
    // Breadth first up the memberships; a bounded walk, since a damaged save could make the
    // memberships a circle.
    std::vector<uint32_t> pending;
    const auto* members = FindComponentAs<CInstanceGroupList>(&entity, kComponentKindMember);
    if (members == nullptr)
        return kNoInstanceHandle;
    if (const std::vector<uint32_t>* groups = members->GetGroups(id))
        pending = *groups;
    constexpr size_t kWorkGroupWalkLimit = 256;
    for (size_t at = 0; at < pending.size() && at < kWorkGroupWalkLimit; ++at)
    {
        const uint32_t group = pending[at];
        CEntity* owner = ResolveInstanceEntity(group);
        const uint16_t groupId = HandleInstanceId(group);
        if (owner == nullptr || groupId == kNoInstanceId || !owner->IsInstanceLive(groupId))
            continue;
        if (owner->GetKind() == entityKind)
            return group;
        if (const auto* above = FindComponentAs<CInstanceGroupList>(owner, kComponentKindMember))
            if (const std::vector<uint32_t>* groups = above->GetGroups(groupId))
                pending.insert(pending.end(), groups->begin(), groups->end());
    }
    return kNoInstanceHandle;
}

CComponentGroupLink::CComponentGroupLink(const char16_t* typeName, uint32_t kind, uint32_t groupKind)
    : CComponent(typeName, kind, kind), m_GroupKind(groupKind)
{}

void CComponentGroupLink::SetOwner(CNode* node)
{
    CComponent::SetOwner(node);
    m_Groups.SetOwner(GetOwnerEntity());
}

void CComponentGroupLink::OnEvent(uint32_t code, void* payload)
{
    m_Groups.OnEvent(code, payload);
}

bool CComponentGroupLink::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord)
{
    if (code == kInstanceMessageCreated)
    {
        m_Groups.Set(id, kNoInstanceHandle);
        return true;
    }
    return m_Groups.OnInstanceMessage(id, code, argument);
}

void CComponentGroupLink::AppendDebugText(uint16_t id, std::u16string& text)
{
    const uint32_t group = GetGroup(id);
    if (group == kNoInstanceHandle)
        return;
    std::u16string line;
    FormatString(line, 128, u"%ls: %08x\n", GetTypeName(), group);
    text += line;
}

uint32_t CComponentGroupLink::GetGroup(uint16_t id) const
{
    const uint32_t stored = m_Groups.Get(id);
    if (stored != kNoInstanceHandle)
        return stored;
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || m_GroupKind == 0)
        return kNoInstanceHandle;
    return FindGroupOfKind(*owner, id, m_GroupKind);
}

void CComponentGroupLink::SetGroup(uint16_t id, uint32_t handle)
{
    if (id >= m_Groups.Values().size())
        return;
    if (handle != kNoInstanceHandle && m_GroupKind != 0)
    {
        CEntity* entity = ResolveInstanceEntity(handle);
        if (entity == nullptr || HandleInstanceId(handle) == kNoInstanceId)
            handle = kNoInstanceHandle;
        else if (entity->GetKind() != m_GroupKind)
            handle = FindGroupOfKind(*entity, HandleInstanceId(handle), m_GroupKind);
    }
    m_Groups.SetLink(id, handle);
}

namespace
{
/// The longest chain of first memberships a move between work groups walks.
constexpr size_t kWorkChainLimit = 256;

/// The first membership of a group instance; -1 when none.
uint32_t FirstGroupOf(uint32_t group)
{
    CEntity* entity = ResolveInstanceEntity(group);
    const auto* members =
        entity != nullptr ? FindComponentAs<CInstanceGroupList>(entity, kComponentKindMember) : nullptr;
    const std::vector<uint32_t>* groups = members != nullptr ? members->GetGroups(HandleInstanceId(group)) : nullptr;
    return groups != nullptr && !groups->empty() ? groups->front() : kNoInstanceHandle;
}

/// The chain of first memberships from a group upward, the group first; it stops where the
/// chain comes back on itself (a damaged save).
std::vector<uint32_t> FirstMembershipChain(uint32_t group)
{
    std::vector<uint32_t> chain;
    while (group != kNoInstanceHandle && chain.size() < kWorkChainLimit &&
           std::find(chain.begin(), chain.end(), group) == chain.end())
    {
        chain.push_back(group);
        group = FirstGroupOf(group);
    }
    return chain;
}

/// The group component of a work-group instance; null for anything else.
CComponentGroup* WorkGroupComponentOf(uint32_t group, uint32_t wantedKind)
{
    CEntity* entity = ResolveInstanceEntity(group);
    if (entity == nullptr || HandleInstanceId(group) == kNoInstanceId || !entity->IsInstanceLive(HandleInstanceId(group)))
        return nullptr;
    if (wantedKind != 0 && entity->GetKind() != wantedKind)
        return nullptr;
    return dynamic_cast<CComponentGroup*>(entity->GetComponentOfKind(kComponentKindGroup));
}
} // namespace

void CComponentWork::SetGroup(uint16_t id, uint32_t handle)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Groups.Values().size())
        return;
    const uint32_t old = m_Groups.Get(id);
    if (handle == old)
        return;
    uint32_t resolved = handle;
    if (handle != kNoInstanceHandle)
    {
        CEntity* entity = ResolveInstanceEntity(handle);
        if (entity == nullptr || HandleInstanceId(handle) == kNoInstanceId)
            resolved = kNoInstanceHandle;
        else if (entity->GetKind() != GetGroupKind())
            resolved = FindGroupOfKind(*entity, HandleInstanceId(handle), GetGroupKind());
        // A group with no work group above it changes nothing.
        if (resolved == kNoInstanceHandle)
            return;
    }
    if (resolved == old)
        return;
    const CHandle keep(owner->GetHandle());
    const uint32_t self = owner->GetInstanceHandle(id);
    const std::vector<uint32_t> newChain = FirstMembershipChain(resolved);
    // Leave the old chain up to where it meets the new one; with nothing stored, the chain is
    // the one the person stands in through its memberships.
    const uint32_t current = old != kNoInstanceHandle ? old : GetGroup(id);
    for (const uint32_t group : FirstMembershipChain(current))
    {
        if (resolved != kNoInstanceHandle && std::find(newChain.begin(), newChain.end(), group) != newChain.end())
            break;
        CComponentGroup* component = WorkGroupComponentOf(group, GetGroupKind());
        if (component != nullptr && component->IsMember(HandleInstanceId(group), self))
            component->RemoveMember(HandleInstanceId(group), self);
        if (!keep.IsAlive() || !owner->IsInstanceLive(id))
            return;
    }
    m_Groups.SetLink(id, resolved);
    for (const uint32_t group : newChain)
    {
        CComponentGroup* component = WorkGroupComponentOf(group, GetGroupKind());
        if (component != nullptr && !component->IsMember(HandleInstanceId(group), self))
            component->AddMember(HandleInstanceId(group), self);
        if (!keep.IsAlive() || !owner->IsInstanceLive(id))
            return;
    }
    RefreshPanels(id);
}

