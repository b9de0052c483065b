#pragma once
// What an instance sweep (game/sim/creature/InstanceSweep.h) visits through: the interface that a
// component, an area or a navigation entity embeds so that the sweep can walk the owner's live
// instances a few at a time, without knowing what a visit does. Also the per-instance lists of
// u32 values (CInstanceListArray) that such owners keep with the saved game. Main thread only.
#include "game/entity/Entity.h"

#include <algorithm>
#include <cstdint>
#include <vector>

/// The owner's side of an instance sweep, in the order the sweep uses it.
class CInstanceVisitor
{
public:
    /// Forgets what the owner keeps for a cycle; called when a new cycle starts.
    virtual void ResetVisits() {}
    /// Visits entry `index` of the snapshot: the owner's per-instance step with that id (or, for
    /// a region builder, its row step).
    virtual void VisitEntry(const std::vector<uint16_t>& snapshot, uint32_t index) = 0;
    /// Visits entries while next < min(count, target), moving next on before each visit. The
    /// count is read again after every visit: a visit may take entries still to come out of the
    /// snapshot. Owners override it to make their step a direct call in a tight loop.
    virtual void VisitEntries(const std::vector<uint16_t>& snapshot, uint32_t& next, const uint32_t& count,
                              uint32_t target)
    {
        while (next < std::min(count, target))
        {
            const uint32_t index = next++;
            VisitEntry(snapshot, index);
        }
    }
    /// How many instances the owner has alive now.
    virtual uint32_t GetLiveCount() = 0;
    /// Replaces the snapshot with the owner's live ids, ascending.
    virtual void CopyLiveIds(std::vector<uint16_t>& snapshot) = 0;
    /// Empties the snapshot at the end of a cycle.
    virtual void ClearSnapshot(std::vector<uint16_t>& snapshot) { snapshot.clear(); }

protected:
    ~CInstanceVisitor() = default;
};

/// A visitor over the live instances of an entity that calls TOwner::VisitInstance(id) for each
/// entry; the owner names its entity through GetOwnerEntity(). A final TOwner gets its step
/// called directly. The sweep keeps the dead out of
/// the entries still to visit (message 41, and a check of a loaded snapshot), so a visit does not
/// look the id up again: a sweep visits every instance of the owner once per cycle.
template <class TOwner>
class TEntityInstanceVisitor final : public CInstanceVisitor
{
public:
    explicit TEntityInstanceVisitor(TOwner& owner) : m_Owner(owner) {}

    void VisitEntry(const std::vector<uint16_t>& snapshot, uint32_t index) override
    {
        if (index < snapshot.size())
            m_Owner.VisitInstance(snapshot[index]);
    }
    void VisitEntries(const std::vector<uint16_t>& snapshot, uint32_t& next, const uint32_t& count,
                      uint32_t target) override
    {
        // A visit that removes entries still to come erases them from the snapshot without
        // moving its storage, so the ids are read through one pointer.
        const uint16_t* ids = snapshot.data();
        TOwner& owner = m_Owner;
        for (uint32_t index = next; index < std::min(count, target); index = next)
        {
            next = index + 1;
            owner.VisitInstance(ids[index]);
        }
    }
    uint32_t GetLiveCount() override
    {
        CEntity* entity = m_Owner.GetOwnerEntity();
        return entity != nullptr ? entity->GetInstanceCount() : 0;
    }
    void CopyLiveIds(std::vector<uint16_t>& snapshot) override
    {
        CEntity* entity = m_Owner.GetOwnerEntity();
        if (entity != nullptr)
            snapshot.assign(entity->GetUsedIds().begin(), entity->GetUsedIds().end());
        else
            snapshot.clear();
    }

private:
    TOwner& m_Owner;
};

/// One list of u32 values per instance id of an owner entity (an order's resources, a group's
/// targets ...), kept with the saved game as plain lists.
class CInstanceListArray
{
public:
    explicit CInstanceListArray(CEntity* owner = nullptr) : m_Owner(owner) {}

    void SetOwner(CEntity* owner) { m_Owner = owner; }
    CEntity* GetOwner() const { return m_Owner; }

    /// 1 sizes the outer list to "CountLimit" (new lists empty, lists beyond it freed); 3 frees
    /// every list; 6 writes u32 n, then per list u32 k and its k values; 4 reads that back (the
    /// outer list grows to n when smaller). A record that names more lists than "CountLimit" or
    /// more values than the stream holds fails the read, naming the owner, and leaves the lists
    /// empty. Answers false for a failed read or write.
    bool OnEvent(uint32_t code, void* payload);

    /// The id's list (an empty list for an id outside).
    const std::vector<uint32_t>& Get(uint16_t id) const;
    /// The id's list to change; null for an id outside.
    std::vector<uint32_t>* Edit(uint16_t id) { return id < m_Lists.size() ? &m_Lists[id] : nullptr; }
    size_t Size() const { return m_Lists.size(); }

private:
    CEntity* m_Owner;
    std::vector<std::vector<uint32_t>> m_Lists;
};
