#pragma once
// Per-instance arrays bound to an owner entity: one element per instance id, sized to the owner's
// "CountLimit" on game message 1, emptied on 3, and written and read in the saved game in the
// stream forms (StreamForms.h). A component keeps them as members and calls their handlers from
// its own. Main thread only.
#include "engine/core/Object.h"

#include <cstdint>
#include <vector>

class CEntity;

/// 4-byte values, one per id; 0xFFFFFFFF where nothing was set.
class CInstanceArray
{
public:
    explicit CInstanceArray(CEntity* owner = nullptr) : m_Owner(owner) {}

    void SetOwner(CEntity* owner) { m_Owner = owner; }
    CEntity* GetOwner() const { return m_Owner; }

    /// 1 sizes to "CountLimit" (all 0xFFFFFFFF), 3 empties, 4 reads and 6 writes the compressed
    /// vector. A read shorter than "CountLimit" is filled up, so that every live id has a slot.
    void OnEvent(uint32_t code, void* payload);

    uint32_t Get(uint16_t id) const { return id < m_Values.size() ? m_Values[id] : 0xFFFFFFFFu; }
    /// Ignored for an id outside the array.
    void Set(uint16_t id, uint32_t value)
    {
        if (id < m_Values.size())
            m_Values[id] = value;
    }
    std::vector<uint32_t>& Values() { return m_Values; }
    const std::vector<uint32_t>& Values() const { return m_Values; }

protected:
    CEntity* m_Owner;
    std::vector<uint32_t> m_Values;
};

/// Instance handles, one per id (-1: none); each stored handle is also a link of the owner's
/// instance on the target, so that the target's death clears it.
class CInstanceLinkArray : public CInstanceArray
{
public:
    using CInstanceArray::CInstanceArray;

    /// Points the id's entry at a handle (-1 clears), moving the link.
    void SetLink(uint16_t id, uint32_t handle);
    /// 41: the owner's instance dies: its link on the target goes and the entry is cleared.
    /// 61 (argument: the dead handle): an entry naming the dead instance is cleared. Answers true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument);
};

/// A counted node handle per id.
class CInstanceNodeArray
{
public:
    explicit CInstanceNodeArray(CEntity* owner = nullptr) : m_Owner(owner) {}

    void SetOwner(CEntity* owner) { m_Owner = owner; }
    /// 1 and 4 make it "CountLimit" long (handles beyond are released); 3 releases every handle.
    void OnEvent(uint32_t code);
    /// Disables the id's node (with the change heard) and releases the handle.
    void Release(uint16_t id);

    const CHandle& Get(uint16_t id) const;
    void Set(uint16_t id, const CHandle& node)
    {
        if (id < m_Nodes.size())
            m_Nodes[id] = node;
    }
    size_t Size() const { return m_Nodes.size(); }

private:
    CEntity* m_Owner;
    std::vector<CHandle> m_Nodes;
};
