// A node's children: the list kept sorted by name, with a tail of late arrivals found through a
// small hash index until the list is settled again, and adding, removing and re-parenting.
#include "engine/core/Node.h"

#include "engine/core/Log.h"

#include <algorithm>
#include <functional>
#include <string_view>

// ---- Children ---------------------------------------------------------------------------------

namespace
{
// The view shares the key's characters and copies nothing, so it must not outlive that text.
std::u16string_view TextOf(const CName& key)
{
    return std::u16string_view(key.text, static_cast<size_t>(key.length));
}
}

// Merges the sorted part with the tail in one pass and drops the holes. Only slot numbers of the
// tail are sorted; the entries move once, during the merge. With a, c, e sorted and d, b in the
// tail, the tail is visited as b, d and the result is a, b, c, d, e. Every slot number taken
// before this call may be stale after it.
void CNode::SettleChildrenSlow() const
{
    const size_t count = m_ChildSlots.size();
    const size_t sorted = m_SortedChildren;
    std::vector<uint32_t> tail;
    tail.reserve(count - sorted);
    for (size_t i = sorted; i < count; ++i)
        if (!m_ChildSlots[i].IsNull())
            tail.push_back(static_cast<uint32_t>(i));
    // Tail keys are distinct (AddChild replaces a namesake), so the order is strict.
    std::sort(tail.begin(), tail.end(),
              [this](uint32_t a, uint32_t b) { return m_ChildKeys[a].Compare(m_ChildKeys[b]) < 0; });
    std::vector<CHandle> children;
    std::vector<CName> keys;
    // Holes are counted over the sorted part and the tail together, so this is the exact final
    // size.
    const size_t live = count - m_ChildHoles;
    children.reserve(live);
    keys.reserve(live);
    auto take = [&](size_t slot) {
        children.push_back(std::move(m_ChildSlots[slot]));
        keys.push_back(m_ChildKeys[slot]);
    };
    size_t next = 0;
    for (uint32_t slot : tail)
    {
        // Take the sorted children that come before this tail child. The cursor is kept between
        // tail children, so each sorted slot is passed once.
        for (; next < sorted; ++next)
        {
            // Holes are skipped before the comparison, because a tail child may carry the same key
            // as a hole.
            if (m_ChildSlots[next].IsNull())
                continue;
            if (m_ChildKeys[next].Compare(m_ChildKeys[slot]) > 0)
                break;
            take(next);
        }
        take(slot);
    }
    for (; next < sorted; ++next)
        if (!m_ChildSlots[next].IsNull())
            take(next);
    m_ChildSlots = std::move(children);
    m_ChildKeys = std::move(keys);
    m_SortedChildren = static_cast<uint32_t>(m_ChildSlots.size());
    m_ChildHoles = 0;
    // The index holds slot numbers of the old arrangement, and with no tail left there is nothing
    // for it to find.
    m_TailIndex.reset();
    // Children have moved, so each living one is told its new slot; RemoveChild and IndexOfChild
    // start from that number. Dead children keep their place in the list but have no node to
    // update.
    for (size_t i = 0; i < m_ChildSlots.size(); ++i)
        if (CNode* child = m_ChildSlots[i].As<CNode>())
            child->m_SlotInParent = static_cast<uint32_t>(i);
}

// Binary search in the sorted part first, then the hash index for the tail. It works on an
// unsettled list, and the slot it returns is never a hole.
uint32_t CNode::FindChildSlot(const CName& name) const
{
    // Signed, so that high can become -1 when the sorted part is empty or the name comes before
    // its first key.
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(m_SortedChildren) - 1;
    while (low <= high)
    {
        const int64_t middle = low + (high - low) / 2;
        const CName& key = m_ChildKeys[static_cast<size_t>(middle)];
        int32_t order = 0;
        // The same text pointer and length mean the same name, which spares the comparison.
        if (key.text != name.text || key.length != name.length)
            order = key.Compare(name);
        if (order == 0)
        {
            // A hole keeps its key; no live sorted child shares it, but a tail child may.
            if (!m_ChildSlots[static_cast<size_t>(middle)].IsNull())
                return static_cast<uint32_t>(middle);
            break;
        }
        if (order < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    if (m_TailIndex)
        return FindTailSlot(name);
    return kNoSlot;
}

namespace
{
size_t HashOfKey(const CName& key)
{
    return std::hash<std::u16string_view>()(TextOf(key));
}
}

// Linear probing from the cell the hash picks. The cell count is a power of two, so the mask wraps
// the walk round, and the fill limit in InsertTailSlot leaves empty cells that end it.
uint32_t CNode::FindTailSlot(const CName& name) const
{
    const std::vector<uint32_t>& cells = m_TailIndex->cells;
    if (cells.empty())
        return kNoSlot;
    const size_t mask = cells.size() - 1;
    for (size_t at = HashOfKey(name) & mask;; at = (at + 1) & mask)
    {
        const uint32_t slot = cells[at];
        if (slot == TailIndex::kEmpty)
            return kNoSlot;
        // A removed cell does not end the search: a key inserted while that cell was occupied may
        // lie further along.
        if (slot == TailIndex::kRemoved || slot >= m_ChildKeys.size())
            continue;
        const CName& key = m_ChildKeys[slot];
        if ((key.text == name.text && key.length == name.length) || key.Compare(name) == 0)
            return slot;
    }
}

// The slot's key must already be in m_ChildKeys, since the hash is taken from there, and the slot
// must not be in the index yet.
void CNode::InsertTailSlot(uint32_t slot)
{
    if (!m_TailIndex)
        m_TailIndex = std::make_unique<TailIndex>();
    TailIndex& index = *m_TailIndex;
    // At most three quarters full, removed cells counted; a rebuild drops them.
    if ((static_cast<size_t>(index.used) + 1) * 4 > index.cells.size() * 3)
    {
        size_t size = 16;
        // Sized by live cells only, leaving them at most three eighths of the table. With 16 cells
        // and 12 used, the next insert rebuilds: if all 12 are live the table grows to 64, but if
        // just one is live it stays at 16 and merely loses its removed cells.
        while (size * 3 < (static_cast<size_t>(index.live) + 1) * 8)
            size *= 2;
        std::vector<uint32_t> old(size, TailIndex::kEmpty);
        // After the swap the index has the fresh empty cells and old holds the previous ones, to
        // be hashed again under the new mask.
        old.swap(index.cells);
        index.used = 0;
        index.live = 0;
        for (const uint32_t kept : old)
            if (kept != TailIndex::kEmpty && kept != TailIndex::kRemoved)
            {
                const size_t mask = index.cells.size() - 1;
                size_t at = HashOfKey(m_ChildKeys[kept]) & mask;
                while (index.cells[at] != TailIndex::kEmpty)
                    at = (at + 1) & mask;
                index.cells[at] = kept;
                ++index.used;
                ++index.live;
            }
    }
    const size_t mask = index.cells.size() - 1;
    size_t at = HashOfKey(m_ChildKeys[slot]) & mask;
    while (index.cells[at] != TailIndex::kEmpty && index.cells[at] != TailIndex::kRemoved)
        at = (at + 1) & mask;
    // A reused removed cell is already counted in used; only an empty one adds to it.
    if (index.cells[at] == TailIndex::kEmpty)
        ++index.used;
    index.cells[at] = slot;
    ++index.live;
}

// Finds the cell through the slot's key, so it must run before that key leaves m_ChildKeys.
void CNode::EraseTailSlot(uint32_t slot)
{
    TailIndex& index = *m_TailIndex;
    if (index.cells.empty())
        return;
    const size_t mask = index.cells.size() - 1;
    for (size_t at = HashOfKey(m_ChildKeys[slot]) & mask;; at = (at + 1) & mask)
    {
        const uint32_t held = index.cells[at];
        if (held == TailIndex::kEmpty)
            return;
        if (held == slot)
        {
            // Marked removed rather than empty, which would cut off keys that were probed past
            // this cell. The used count stays as it is for the same reason.
            index.cells[at] = TailIndex::kRemoved;
            --index.live;
            return;
        }
    }
}

int32_t CNode::FindChildIndex(const CName& name) const
{
    SettleChildren();
    const uint32_t slot = FindChildSlot(name);
    return slot == kNoSlot ? -1 : static_cast<int32_t>(slot);
}

// Does not settle the list. The reference may point into m_ChildSlots, so adding, removing or
// settling children can invalidate it.
const CHandle& CNode::FindChild(const CName& name) const
{
    const uint32_t slot = FindChildSlot(name);
    return slot == kNoSlot ? GetNullHandle() : m_ChildSlots[slot];
}

int32_t CNode::IndexOfChild(const CHandle& node) const
{
    CNode* child = node.As<CNode>();
    if (child == nullptr || child->GetParent() != this)
        return -1;
    SettleChildren();
    // Read only after settling, which may renumber the slots.
    const uint32_t slot = child->m_SlotInParent;
    if (slot < m_ChildSlots.size() && m_ChildSlots[slot].Block() == node.Block())
        return static_cast<int32_t>(slot);
    return -1;
}

void CNode::AddChild(const CHandle& childHolder)
{
    CNode* child = childHolder.As<CNode>();
    if (child == nullptr)
        return;
    const CName key = child->m_NameKey;
    const uint32_t existingSlot = FindChildSlot(key);
    // A namesake is replaced in its own slot, so neither the sorted part nor the tail index needs
    // a change.
    if (existingSlot != kNoSlot)
    {
        CNode* existing = m_ChildSlots[existingSlot].As<CNode>();
        if (existing == child)
            return;
        PrintLog(kLogWarning, u"Duplicated node path %ls, Old subtree will be deleted",
                 existing != nullptr ? existing->GetPathText().c_str() : u"");
        CHandle old(m_ChildSlots[existingSlot]);
        m_ChildSlots[existingSlot] = childHolder;
        child->m_SlotInParent = existingSlot;
        // With no slot recorded, a RemoveChild for the old node returns at once and cannot touch
        // the newcomer that now has its place.
        if (existing != nullptr)
            existing->m_SlotInParent = kNoSlot;
        DeleteNode(old);
        return;
    }
    const uint32_t slot = static_cast<uint32_t>(m_ChildSlots.size());
    // Children mostly arrive in name order: then they extend the sorted part directly.
    const bool inOrder = m_SortedChildren == slot && (slot == 0 || m_ChildKeys.back().Compare(key) < 0);
    m_ChildSlots.push_back(childHolder);
    m_ChildKeys.push_back(key);
    child->m_SlotInParent = slot;
    if (inOrder)
    {
        ++m_SortedChildren;
        return;
    }
    InsertTailSlot(slot);
}

void CNode::RemoveChild(const CHandle& childHolder)
{
    if (m_ChildSlots.empty() || childHolder.IsNull())
        return;
    CNode* child = childHolder.As<CNode>();
    uint32_t slot = kNoSlot;
    if (child != nullptr)
    {
        slot = child->m_SlotInParent;
        // A living child without a slot is in no list, so the search below is not worth making.
        if (slot == kNoSlot)
            return;
        if (slot >= m_ChildSlots.size() || m_ChildSlots[slot].Block() != childHolder.Block())
            slot = kNoSlot;
    }
    if (slot == kNoSlot)
    {
        // A dead child, or a slot out of step: look for the holder itself.
        for (size_t i = m_ChildSlots.size(); i-- > 0;)
        {
            if (m_ChildSlots[i].Block() == childHolder.Block())
            {
                slot = static_cast<uint32_t>(i);
                break;
            }
        }
        if (slot == kNoSlot)
            return;
    }
    if (child != nullptr)
        child->m_SlotInParent = kNoSlot;
    if (slot >= m_SortedChildren && m_TailIndex)
        EraseTailSlot(slot);
    // A child in the middle leaves a hole instead of shifting the rest, which keeps the other
    // children's recorded slots and the slots in the tail index valid.
    if (slot + 1 < m_ChildSlots.size())
    {
        m_ChildSlots[slot].Release();
        ++m_ChildHoles;
        return;
    }
    m_ChildSlots.pop_back();
    m_ChildKeys.pop_back();
    // Holes at the end go with it.
    while (!m_ChildSlots.empty() && m_ChildSlots.back().IsNull())
    {
        m_ChildSlots.pop_back();
        m_ChildKeys.pop_back();
        --m_ChildHoles;
    }
    // The removal may have reached into the sorted part, whose count must not pass the end of the
    // list.
    if (m_SortedChildren > m_ChildSlots.size())
        m_SortedChildren = static_cast<uint32_t>(m_ChildSlots.size());
    if (m_SortedChildren == m_ChildSlots.size())
        m_TailIndex.reset();
}

// Leaves the old parent, switches m_Parent, then joins the new one; a null parent just detaches
// the node. Refused moves return before anything has changed.
void CNode::SetParent(const CHandle& parentArgument)
{
    // The argument may be this node's own parent holder, which the steps below change.
    CHandle newParent(parentArgument);
    CHandle self(GetHandle());
    CNode* newParentNode = newParent.As<CNode>();
    if (newParentNode == this)
    {
        PrintLog(kLogError, u"Trying to set Node %ls as its own parent", GetPathText().c_str());
        return;
    }
    // A node under its own descendant would make a cycle that every walk follows for ever.
    if (newParentNode != nullptr && newParentNode->IsUnder(self))
    {
        PrintLog(kLogError, u"Trying to set Node %ls as a child of its own descendant %ls", GetPathText().c_str(),
                 newParentNode->GetPathText().c_str());
        return;
    }
    CHandle oldParent(m_Parent);
    CNode* oldParentNode = oldParent.As<CNode>();
    if (oldParentNode != nullptr)
    {
        oldParentNode->RemoveChild(self);
        if (newParent.Block() != oldParent.Block())
        {
            // Sent while m_Parent is still the old parent, though the node is already out of its
            // child list.
            SendToAncestors(kMessageLeft);
            if (!GetReady() && m_StateProperty.GetIndex() != kStateDisabled && oldParent.IsAlive())
                oldParentNode->m_ReadyProperty.SetDirty(true);
        }
    }
    if (&parentArgument != &m_Parent)
        m_Parent = newParent;
    // Looked up again, because the message sent above may have led to the new parent's end.
    newParentNode = newParent.As<CNode>();
    if (newParentNode != nullptr)
        newParentNode->AddChild(self);
    m_PathProperty.SetDirty(true);
    // The rest is for a real move to a living parent; adding the node again under the same one
    // announces nothing.
    if (!newParent.IsAlive() || newParent.Block() == oldParent.Block() || !self.IsAlive())
        return;
    m_StateGlobalProperty.SetDirty(true);
    if (!GetReady() && m_StateProperty.GetIndex() != kStateDisabled)
        newParentNode->m_ReadyProperty.SetDirty(true);
    SendToAncestors(kMessageJoined);
    // A node that had no parent before gets no such message. The old parent's pointer is only
    // tested here, not followed, as that node may be gone by now.
    if (oldParentNode != nullptr && self.IsAlive())
        HandleMessage(kMessageNewParent, self, GetNullHandle());
}
