/*
 * Holds each row as two vectors that must change together: a position found by binary search among
 * the keys is used unchanged to address the entries, so an insertion or erasure in one is repeated
 * at the same index in the other. The create message gives the set its rows; before it, and after
 * the clear message, the row checks fail and calls answer with -1, false, 0xFFFF or an empty list.
 * Add and Insert differ only in which end of a run of equal keys they use, and both Remove
 * overloads share EraseEntry.
 */
#include "game/entity/ComponentSet.h"

#include "game/entity/Entity.h"

#include <algorithm>

namespace
{
// Shared empty lists give the getters something to return by reference for a row outside the set.
const std::vector<uint32_t> g_NoKeys;
const std::vector<CComponentSetEntry> g_NoEntries;
}

void CComponentSet::OnEvent(uint32_t code, void*)
{
    if (code == kGameMessageCreate)
    {
        CEntity* owner = GetOwnerEntity();
        const size_t rows = owner != nullptr ? owner->GetCountLimit() : 0;
        // Assigning rather than resizing also drops whatever earlier rows held. Without an owner
        // the set gets no rows.
        m_Keys.assign(rows, {});
        m_Entries.assign(rows, {});
    }
    else if (code == kGameMessageClear)
    {
        m_Keys.clear();
        m_Entries.clear();
    }
}

bool CComponentSet::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord)
{
    if (code == kInstanceMessageDestroyed && id < m_Keys.size())
    {
        // The row is emptied but stays in place, because rows are indexed by instance id and
        // erasing one would shift those after it.
        m_Keys[id].clear();
        m_Entries[id].clear();
    }
    return true;
}

int32_t CComponentSet::Add(uint16_t row, uint32_t handle, uint32_t key)
{
    if (row >= m_Keys.size())
        return -1;
    std::vector<uint32_t>& keys = m_Keys[row];
    // With keys 3, 5, 5, 8, adding 5 gives index 1, in front of both equal keys.
    const auto at = std::lower_bound(keys.begin(), keys.end(), key);
    // The index is taken before the insertion, which invalidates the iterator.
    const auto index = at - keys.begin();
    keys.insert(at, key);
    m_Entries[row].insert(m_Entries[row].begin() + index, {HandleInstanceId(handle), HandleTypeId(handle)});
    return static_cast<int32_t>(index);
}

int32_t CComponentSet::Remove(uint16_t row, uint32_t handle, uint32_t key)
{
    const int32_t at = EraseEntry(row, key, CComponentSetEntry{HandleInstanceId(handle), HandleTypeId(handle)});
    if (at >= 0)
        RefreshPanels(row);
    return at;
}

bool CComponentSet::EraseAt(uint16_t row, size_t position)
{
    if (row >= m_Keys.size() || position >= m_Keys[row].size())
        return false;
    m_Keys[row].erase(m_Keys[row].begin() + static_cast<std::ptrdiff_t>(position));
    m_Entries[row].erase(m_Entries[row].begin() + static_cast<std::ptrdiff_t>(position));
    return true;
}

void CComponentSet::Insert(uint16_t row, uint32_t key, CComponentSetEntry entry)
{
    if (row >= m_Keys.size())
        return;
    std::vector<uint32_t>& keys = m_Keys[row];
    // With keys 3, 5, 5, 8, inserting 5 gives index 3, behind both equal keys.
    const auto at = std::upper_bound(keys.begin(), keys.end(), key);
    const auto index = at - keys.begin();
    keys.insert(at, key);
    m_Entries[row].insert(m_Entries[row].begin() + index, entry);
}

bool CComponentSet::Remove(uint16_t row, uint32_t key, CComponentSetEntry entry)
{
    return EraseEntry(row, key, entry) >= 0;
}

int32_t CComponentSet::EraseEntry(uint16_t row, uint32_t key, CComponentSetEntry entry)
{
    if (row >= m_Keys.size())
        return -1;
    std::vector<uint32_t>& keys = m_Keys[row];
    std::vector<CComponentSetEntry>& entries = m_Entries[row];
    // Walks the run of equal keys only. The erase invalidates the iterator, so the function
    // returns at once instead of continuing the loop.
    for (auto at = std::lower_bound(keys.begin(), keys.end(), key); at != keys.end() && *at == key; ++at)
    {
        const auto index = at - keys.begin();
        if (entries[static_cast<size_t>(index)].id == entry.id &&
            entries[static_cast<size_t>(index)].typeId == entry.typeId)
        {
            keys.erase(at);
            entries.erase(entries.begin() + index);
            return static_cast<int32_t>(index);
        }
    }
    return -1;
}

uint16_t CComponentSet::FindEntry(uint16_t row, const CEntityBase* entity, uint32_t key, bool onlyUnwatched) const
{
    if (row >= m_Keys.size() || entity == nullptr)
        return kNoInstanceId;
    const std::vector<uint32_t>& keys = m_Keys[row];
    const std::vector<CComponentSetEntry>& entries = m_Entries[row];
    for (auto at = std::lower_bound(keys.begin(), keys.end(), key); at != keys.end() && *at == key; ++at)
    {
        const CComponentSetEntry& entry = entries[static_cast<size_t>(at - keys.begin())];
        if (entry.typeId != entity->GetEntityTypeId())
            continue;
        if (onlyUnwatched)
        {
            // An entity that is not a CEntity, or an id beyond its link lists, counts as unwatched
            // and is accepted.
            const CEntity* instances = dynamic_cast<const CEntity*>(entity);
            if (instances != nullptr && entry.id < instances->GetLinkLists().size() &&
                !instances->GetLinkLists()[entry.id].empty())
                continue;
        }
        return entry.id;
    }
    return kNoInstanceId;
}

const std::vector<uint32_t>& CComponentSet::GetKeys(uint16_t row) const
{
    return row < m_Keys.size() ? m_Keys[row] : g_NoKeys;
}

const std::vector<CComponentSetEntry>& CComponentSet::GetEntries(uint16_t row) const
{
    return row < m_Entries.size() ? m_Entries[row] : g_NoEntries;
}
