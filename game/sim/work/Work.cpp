#include "game/sim/work/Work.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Creature.h"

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

namespace
{
/// The longest chain of first memberships walked upward; a longer one has met a circle (a
/// damaged save).
constexpr size_t kGroupChainLimit = 256;

/// Whether a group handle answers the entity kind asked (kAnyGroupKind: any group).
bool IsGroupOfKind(uint32_t group, uint32_t entityKind)
{
    CEntity* owner = ResolveInstanceEntity(group);
    if (owner == nullptr || HandleInstanceId(group) == kNoInstanceId || !owner->IsInstanceLive(HandleInstanceId(group)))
        return false;
    if (entityKind == kAnyGroupKind)
        return owner->GetComponentOfKind(kComponentKindGroup) != nullptr;
    return owner->GetKind() == entityKind;
}

/// The first membership of an instance; -1 when none.
uint32_t FirstMembershipOf(CEntityBase* entity, uint16_t id)
{
    const auto* members = entity != nullptr ? FindComponentAs<CInstanceGroupList>(entity, kComponentKindMember) : nullptr;
    const std::vector<uint32_t>* groups = members != nullptr ? members->GetGroups(id) : nullptr;
    return groups != nullptr && !groups->empty() ? groups->front() : kNoInstanceHandle;
}

/// The first membership of a group instance; -1 when none.
uint32_t FirstGroupOf(uint32_t group)
{
    return HandleInstanceId(group) != kNoInstanceId ? FirstMembershipOf(ResolveInstanceEntity(group), HandleInstanceId(group))
                                                     : kNoInstanceHandle;
}
} // namespace

uint32_t FindGroupOfKind(CEntityBase& entity, uint16_t id, uint32_t entityKind)
{
    // Up the chain of first memberships: each instance's smallest group, then that group's.
    // A membership of an instance that is gone (one a damaged save left) ends the chain.
    uint32_t group = FirstMembershipOf(&entity, id);
    for (size_t step = 0; group != kNoInstanceHandle && step < kGroupChainLimit; ++step)
    {
        CEntity* owner = ResolveInstanceEntity(group);
        if (owner == nullptr || HandleInstanceId(group) == kNoInstanceId || !owner->IsInstanceLive(HandleInstanceId(group)))
            return kNoInstanceHandle;
        if (IsGroupOfKind(group, entityKind))
            return group;
        group = FirstGroupOf(group);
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
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Groups.Values().size())
        return m_Groups.OnInstanceMessage(id, code, argument);
    const CHandle keep(owner->GetHandle());
    switch (code)
    {
    case kInstanceMessageCreated:
    {
        // A reused id starts clean; a new instance takes over its creator's owner and faction
        // (never its work group: work is chosen, not inherited).
        m_Groups.Set(id, kNoInstanceHandle);
        CEntity* creator = argument != kNoInstanceHandle ? ResolveInstanceEntity(argument) : nullptr;
        if (creator == nullptr || HandleInstanceId(argument) == kNoInstanceId || GetKind() == kComponentKindWorkLink)
            return true;
        if (auto* theirs = dynamic_cast<CComponentGroupLink*>(creator->GetComponentOfKind(GetKind())))
            SetGroup(id, theirs->GetGroup(HandleInstanceId(argument)));
        return true;
    }
    case kInstanceMessageWatchedDestroyed:
    {
        const uint32_t dead = argument;
        if (dead != kNoInstanceHandle && dead == m_Groups.Get(id))
        {
            // The link moves to the nearest group of its kind above the dead one; without one,
            // the owner and work links hand the dead group's faction to the instance's own.
            CEntity* entity = ResolveInstanceEntity(dead);
            const uint16_t deadId = HandleInstanceId(dead);
            auto* members = entity != nullptr && deadId != kNoInstanceId
                                ? dynamic_cast<CComponentMember*>(entity->GetComponentOfKind(kComponentKindMember))
                                : nullptr;
            const uint32_t above = members != nullptr ? members->FindGroupOfKind(deadId, m_GroupKind) : kNoInstanceHandle;
            if (above != kNoInstanceHandle)
                SetGroup(id, above);
            else if (GetKind() != kComponentKindFactionGroup && entity != nullptr && deadId != kNoInstanceId)
            {
                auto* theirs = dynamic_cast<CComponentGroupLink*>(entity->GetComponentOfKind(kComponentKindFactionGroup));
                auto* ours = dynamic_cast<CComponentGroupLink*>(owner->GetComponentOfKind(kComponentKindFactionGroup));
                const uint32_t faction = theirs != nullptr ? theirs->GetGroup(deadId) : kNoInstanceHandle;
                if (ours != nullptr && faction != kNoInstanceHandle)
                    ours->SetGroup(id, faction);
            }
        }
        if (!keep.IsAlive())
            return true;
        RefreshPanels(id);
        return keep.IsAlive() ? m_Groups.OnInstanceMessage(id, code, argument) : true;
    }
    default:
        return m_Groups.OnInstanceMessage(id, code, argument);
    }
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
    // An owner is only ever set: the first membership (an animal's herd, a person's family)
    // owns nothing, and the herds and services read -1 as unowned.
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || m_GroupKind == kAnyGroupKind)
        return kNoInstanceHandle;
    return FindGroupOfKind(*owner, id, m_GroupKind);
}

void CComponentGroupLink::SetGroup(uint16_t id, uint32_t handle)
{
    if (GetKind() == kComponentKindFactionGroup)
    {
        // The faction link moves people along the chain. Anything else (an animal, a pile, a
        // work group) only notes the faction, joining nothing: a goat in the faction's own
        // list would stand first in its memberships, ahead of the herd that works it.
        // A body shares the living's kind but only names the faction it belonged to.
        if (dynamic_cast<CEntityHumanAlive*>(GetOwnerEntity()) != nullptr)
            SetGroupChain(id, handle);
        else
            NoteGroup(id, handle);
        return;
    }
    SetGroupPlain(id, handle);
}

void CComponentGroupLink::NoteGroup(uint16_t id, uint32_t handle)
{
    if (id >= m_Groups.Values().size())
        return;
    if (handle != kNoInstanceHandle)
    {
        CEntity* entity = ResolveInstanceEntity(handle);
        if (entity == nullptr || HandleInstanceId(handle) == kNoInstanceId)
            handle = kNoInstanceHandle;
        else if (!IsGroupOfKind(handle, m_GroupKind))
            handle = FindGroupOfKind(*entity, HandleInstanceId(handle), m_GroupKind);
    }
    m_Groups.SetLink(id, handle);
}

void CComponentGroupLink::SetGroupPlain(uint16_t id, uint32_t handle)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Groups.Values().size())
        return;
    const uint32_t old = m_Groups.Get(id);
    if (handle == old)
        return;
    const CHandle keep(owner->GetHandle());
    // Owning an instance also makes it a member of the owner group.
    if (auto* members = dynamic_cast<CComponentMember*>(owner->GetComponentOfKind(kComponentKindMember)))
    {
        if (old != kNoInstanceHandle)
            members->LeaveGroup(id, old);
        if (keep.IsAlive() && owner->IsInstanceLive(id) && handle != kNoInstanceHandle)
            members->JoinGroup(id, handle);
    }
    if (!keep.IsAlive() || id >= m_Groups.Values().size())
        return;
    m_Groups.SetLink(id, handle);
    RefreshPanels(id);
}

namespace
{
/// The chain of first memberships from a group upward, the group first; it stops where the
/// chain comes back on itself (a damaged save).
std::vector<uint32_t> FirstMembershipChain(uint32_t group)
{
    std::vector<uint32_t> chain;
    while (group != kNoInstanceHandle && chain.size() < kGroupChainLimit &&
           std::find(chain.begin(), chain.end(), group) == chain.end())
    {
        chain.push_back(group);
        group = FirstGroupOf(group);
    }
    return chain;
}

/// The group component of a live group instance of the wanted kind; null for anything else.
CComponentGroup* GroupComponentOfKind(uint32_t group, uint32_t wantedKind)
{
    CEntity* entity = ResolveInstanceEntity(group);
    if (entity == nullptr || HandleInstanceId(group) == kNoInstanceId || !entity->IsInstanceLive(HandleInstanceId(group)))
        return nullptr;
    if (wantedKind != kAnyGroupKind && entity->GetKind() != wantedKind)
        return nullptr;
    return dynamic_cast<CComponentGroup*>(entity->GetComponentOfKind(kComponentKindGroup));
}
} // namespace

void CComponentWork::SetGroup(uint16_t id, uint32_t handle)
{
    SetGroupChain(id, handle);
}

void CComponentGroupLink::SetGroupChain(uint16_t id, uint32_t handle)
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
        else if (!IsGroupOfKind(handle, m_GroupKind))
            resolved = FindGroupOfKind(*entity, HandleInstanceId(handle), m_GroupKind);
        // A group with no group of the kind above it changes nothing.
        if (resolved == kNoInstanceHandle)
            return;
    }
    if (resolved == old)
        return;
    const CHandle keep(owner->GetHandle());
    const uint32_t self = owner->GetInstanceHandle(id);
    const std::vector<uint32_t> newChain = FirstMembershipChain(resolved);
    // Leave the old chain up to where it meets the new one; with nothing stored, the chain is
    // the one the instance stands in through its memberships.
    const uint32_t current = old != kNoInstanceHandle ? old : GetGroup(id);
    for (const uint32_t group : FirstMembershipChain(current))
    {
        if (resolved != kNoInstanceHandle && std::find(newChain.begin(), newChain.end(), group) != newChain.end())
            break;
        CComponentGroup* component = GroupComponentOfKind(group, m_GroupKind);
        if (component != nullptr && component->IsMember(HandleInstanceId(group), self))
            component->RemoveMember(HandleInstanceId(group), self);
        if (!keep.IsAlive() || !owner->IsInstanceLive(id))
            return;
    }
    m_Groups.SetLink(id, resolved);
    for (const uint32_t group : newChain)
    {
        CComponentGroup* component = GroupComponentOfKind(group, m_GroupKind);
        if (component != nullptr && !component->IsMember(HandleInstanceId(group), self))
            component->AddMember(HandleInstanceId(group), self);
        if (!keep.IsAlive() || !owner->IsInstanceLive(id))
            return;
    }
    RefreshPanels(id);
}
