#include "game/sim/work/Work.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/StreamForms.h"

#include <algorithm>

namespace
{
const std::vector<uint32_t> g_NoEntries;
} // namespace

// ---- Sets ----------------------------------------------------------------------------------------

CComponentSet::CComponentSet(const char16_t* typeName, uint32_t kind) : CComponent(typeName, kind, kind) {}

void CComponentSet::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0u;
    switch (code)
    {
    case kGameMessageCreate:
        m_Handles.assign(limit, {});
        m_Keys.assign(limit, {});
        break;
    case kGameMessageClear:
        m_Handles.clear();
        m_Keys.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteVectorList32(*writer, m_Handles) && WriteVectorList32(*writer, m_Keys);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            m_Handles.clear();
            m_Keys.clear();
            bool read = ReadVectorList32(*reader, m_Handles, limit) && ReadVectorList32(*reader, m_Keys, limit);
            // A row whose keys and handles disagree cannot be walked pairwise.
            for (size_t row = 0; read && row < m_Handles.size(); ++row)
                read = row < m_Keys.size() && m_Keys[row].size() == m_Handles[row].size() &&
                       std::is_sorted(m_Keys[row].begin(), m_Keys[row].end());
            if (!read)
            {
                PrintLog(kLogWarning, u"%ls: the saved %ls lists are damaged", owner != nullptr ? owner->GetPathText().c_str() : u"",
                         GetTypeName());
                m_Handles.assign(limit, {});
                m_Keys.assign(limit, {});
                ReportSavedGameReadFailure();
                break;
            }
            m_Handles.resize(limit);
            m_Keys.resize(limit);
        }
        break;
    default:
        break;
    }
}

bool CComponentSet::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord)
{
    if (code != kInstanceMessageDestroyed || id >= m_Handles.size())
        return true;
    // Each destruction takes its own entry out; an entry whose entity is gone or that names no
    // instance is dropped here, so the loop always ends.
    while (id < m_Handles.size() && !m_Handles[id].empty())
    {
        const size_t before = m_Handles[id].size();
        const uint32_t handle = m_Handles[id].back();
        CEntity* entity = ResolveInstanceEntity(handle);
        if (entity != nullptr && IsInstanceHandle(handle))
            entity->DestroyInstance(HandleInstanceId(handle), nullptr, nullptr);
        if (id < m_Handles.size() && m_Handles[id].size() == before && !m_Handles[id].empty() &&
            m_Handles[id].back() == handle)
        {
            m_Handles[id].pop_back();
            m_Keys[id].pop_back();
        }
    }
    return true;
}

void CComponentSet::AppendDebugText(uint16_t id, std::u16string& text)
{
    if (id >= m_Handles.size() || m_Handles[id].empty())
        return;
    text += GetTypeName();
    text += u" :\n";
    for (uint32_t handle : m_Handles[id])
    {
        text += u"-";
        if (CEntity* entity = ResolveInstanceEntity(handle))
            entity->GetDebugText(HandleInstanceId(handle), text);
        text += u"\n";
    }
}

int32_t CComponentSet::Add(uint16_t row, uint32_t handle, uint32_t key)
{
    if (row >= m_Keys.size())
        return -1;
    std::vector<uint32_t>& keys = m_Keys[row];
    const auto at = std::lower_bound(keys.begin(), keys.end(), key);
    const auto position = at - keys.begin();
    keys.insert(at, key);
    m_Handles[row].insert(m_Handles[row].begin() + position, handle);
    return static_cast<int32_t>(position);
}

int32_t CComponentSet::Remove(uint16_t row, uint32_t handle, uint32_t key)
{
    if (row >= m_Keys.size())
        return -1;
    std::vector<uint32_t>& keys = m_Keys[row];
    std::vector<uint32_t>& handles = m_Handles[row];
    for (auto at = std::lower_bound(keys.begin(), keys.end(), key); at != keys.end() && *at == key; ++at)
    {
        const auto position = at - keys.begin();
        if (handles[position] != handle)
            continue;
        keys.erase(at);
        handles.erase(handles.begin() + position);
        RefreshPanels(row);
        return static_cast<int32_t>(position);
    }
    return -1;
}

uint16_t CComponentSet::FindFor(uint16_t row, const CEntity& entity, uint32_t key) const
{
    if (row >= m_Keys.size())
        return kNoInstanceId;
    const std::vector<uint32_t>& keys = m_Keys[row];
    const std::vector<uint32_t>& handles = m_Handles[row];
    for (auto at = std::lower_bound(keys.begin(), keys.end(), key); at != keys.end() && *at == key; ++at)
    {
        const uint32_t handle = handles[at - keys.begin()];
        if (HandleTypeId(handle) == entity.GetEntityTypeId())
            return HandleInstanceId(handle);
    }
    return kNoInstanceId;
}

const std::vector<uint32_t>& CComponentSet::GetHandles(uint16_t row) const
{
    return row < m_Handles.size() ? m_Handles[row] : g_NoEntries;
}

const std::vector<uint32_t>& CComponentSet::GetKeys(uint16_t row) const
{
    return row < m_Keys.size() ? m_Keys[row] : g_NoEntries;
}

// ---- Goals and tasks ------------------------------------------------------------------------------

uint16_t COwnedEntity::CreateFor(CEntity& owner, uint16_t ownerId, uint32_t key)
{
    auto* set = dynamic_cast<CComponentSet*>(owner.GetComponentOfKind(GetSetKind()));
    if (set == nullptr)
        return kNoInstanceId;
    const uint16_t id = AllocateInstanceId();
    if (id == kNoInstanceId || id >= m_Owner.size())
        return kNoInstanceId;
    const CHandle keepSet(owner.GetHandle());
    set->Add(ownerId, GetInstanceHandle(id), key);
    m_Owner[id] = owner.GetInstanceHandle(ownerId);
    const CHandle keep(GetHandle());
    if (OnInstanceMessage(id, kInstanceMessageCreated, kNoInstanceHandle, 0))
    {
        if (keepSet.IsAlive())
            set->RefreshPanels(ownerId);
        return id;
    }
    if (keep.IsAlive())
        DestroyInstance(id, nullptr, nullptr);
    return kNoInstanceId;
}

uint16_t COwnedEntity::GetOrCreateFor(CEntity& owner, uint16_t ownerId, uint32_t key)
{
    auto* set = dynamic_cast<CComponentSet*>(owner.GetComponentOfKind(GetSetKind()));
    if (set == nullptr)
        return kNoInstanceId;
    const uint16_t found = set->FindFor(ownerId, *this, key);
    if (found != kNoInstanceId)
        return found;
    return CreateFor(owner, ownerId, key);
}

void COwnedEntity::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    // Read before the pool hears it: a save from before this entity's record starts fresh.
    const bool readsRecord = code == kGameMessageRead && GetSavedGameReadVersion() >= CountLimitVersionProperty().Get();
    CEntity::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        m_Owner.assign(limit, kNoInstanceHandle);
        m_StepState.assign(limit, 0);
        break;
    case kGameMessageClear:
        m_Owner.clear();
        m_StepState.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            WriteVector32(*writer, m_Owner);
            const uint32_t count = static_cast<uint32_t>(m_StepState.size());
            WriteStreamBytes(*writer, &count, sizeof count);
            if (count != 0)
                WriteStreamBytes(*writer, m_StepState.data(), count);
        }
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && readsRecord)
        {
            m_Owner.assign(limit, kNoInstanceHandle);
            m_StepState.assign(limit, 0);
            if (!ReadU32Vector(*reader, m_Owner, limit) || !ReadVector8(*reader, m_StepState, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved owners are damaged", GetPathText().c_str());
                m_Owner.assign(limit, kNoInstanceHandle);
                m_StepState.assign(limit, 0);
                ReportSavedGameReadFailure();
            }
            m_Owner.resize(limit, kNoInstanceHandle);
            m_StepState.resize(limit, 0);
        }
        break;
    default:
        break;
    }
}

bool COwnedEntity::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageDestroyed && id < m_Owner.size() && m_Owner[id] != kNoInstanceHandle)
    {
        const uint32_t owner = m_Owner[id];
        m_Owner[id] = kNoInstanceHandle;
        if (CEntity* ownerEntity = ResolveInstanceEntity(owner))
            if (auto* set = dynamic_cast<CComponentSet*>(ownerEntity->GetComponentOfKind(GetSetKind())))
                set->Remove(HandleInstanceId(owner), GetInstanceHandle(id), GetKey(id));
    }
    const CHandle keep(GetHandle());
    const bool answer = CEntity::OnInstanceMessage(id, code, argument, second);
    if (code == kInstanceMessageCreated && keep.IsAlive() && id < m_StepState.size())
        m_StepState[id] = 0;
    return answer;
}

uint32_t CTask::GetOrCreateFor(CEntity& entity, CEntity& owner, uint16_t ownerId, uint32_t key)
{
    auto* owned = dynamic_cast<COwnedEntity*>(&entity);
    const uint16_t id = owned != nullptr ? owned->GetOrCreateFor(owner, ownerId, key) : kNoInstanceId;
    return MakeInstanceHandle(entity.GetEntityTypeId(), id);
}
