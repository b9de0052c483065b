#pragma once
// The keyed set base of the goal and task sets: for each owner instance a list of entries
// {instance id, entity-type id} and a parallel list of keys kept sorted, so that several entries
// may share a key. Main thread only.
#include "game/entity/Component.h"

#include <cstdint>
#include <vector>

/// One entry of a set: an instance of an entity.
struct CComponentSetEntry
{
    uint16_t id = 0xFFFF;
    uint16_t typeId = 0xFFFF;
};

/// The rows of a set, one per owner instance.
class CComponentSet : public CComponent
{
public:
    using CComponent::CComponent;

    /// 1 sizes the rows to "CountLimit", 3 empties them.
    void OnEvent(uint32_t code, void* payload) override;
    /// ")" empties the dying instance's row.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Lists a goal or job handle (type id << 16 | instance id) under the key, before the entries
    /// of equal key, so that among equal keys the newest is found first; its position, -1 for a
    /// row outside the set.
    virtual int32_t Add(uint16_t row, uint32_t handle, uint32_t key);
    /// Takes the handle listed under the key out and refreshes the row's panels; its former
    /// position, -1 (nothing changed) when it is not listed.
    virtual int32_t Remove(uint16_t row, uint32_t handle, uint32_t key);
    /// What the goals and tasks call to list and unlist themselves: Add and Remove, unless a set
    /// keeps more per entry.
    virtual int32_t Register(uint16_t row, uint32_t handle, uint32_t key) { return Add(row, handle, key); }
    virtual int32_t Unregister(uint16_t row, uint32_t handle, uint32_t key) { return Remove(row, handle, key); }

    /// Inserts an entry after the entries of equal key: a saved row read back in its own order.
    void Insert(uint16_t row, uint32_t key, CComponentSetEntry entry);
    /// Removes the first entry of the key naming that instance, without refreshing panels; false
    /// when none.
    bool Remove(uint16_t row, uint32_t key, CComponentSetEntry entry);
    /// Removes the entry at a position of the row; false outside the row.
    bool EraseAt(uint16_t row, size_t position);
    /// Over the entries of the key: the first whose entity is the given one (and, when asked,
    /// whose instance nobody watches); 0xFFFF when none.
    uint16_t FindEntry(uint16_t row, const CEntityBase* entity, uint32_t key, bool onlyUnwatched) const;

    const std::vector<uint32_t>& GetKeys(uint16_t row) const;
    const std::vector<CComponentSetEntry>& GetEntries(uint16_t row) const;
    size_t GetRowCount() const { return m_Keys.size(); }

protected:
    /// Erases the first entry of the key naming that instance: its position, -1 when none.
    int32_t EraseEntry(uint16_t row, uint32_t key, CComponentSetEntry entry);
    std::vector<std::vector<uint32_t>> m_Keys;
    std::vector<std::vector<CComponentSetEntry>> m_Entries;
};
