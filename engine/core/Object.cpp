#include "engine/core/Object.h"

#include "engine/core/NodeMemory.h"
#include "engine/core/Poison.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace
{
/// Room for a node's own block, the six base properties' and a few more of its type's.
constexpr uint32_t kPackSlots = 12;

/// One allocation that the blocks of a node are carved from in order; slots are never reused.
/// live counts the slots not yet released, uncarved ones included, plus one while the pack is
/// open: it is counted down by whichever thread releases a block, and the pack is freed at 0.
struct SHandlePack
{
    std::atomic<uint32_t> live{kPackSlots + 1};
    uint32_t carved = 0;
    alignas(CNodeHandle) unsigned char slots[kPackSlots][sizeof(CNodeHandle)];
};

void ReleasePackSlots(SHandlePack* pack, uint32_t slots) noexcept
{
    if (pack->live.fetch_sub(slots, std::memory_order_acq_rel) == slots)
    {
        QOR_UNPOISON(pack->slots, sizeof pack->slots);
        pack->~SHandlePack();
        FreeNodeMemory(pack, sizeof(SHandlePack));
    }
}

/// The pack open on this thread; closed (its uncarved slots and its open count given back) when
/// the next one opens or the thread ends.
struct SOpenPack
{
    SHandlePack* pack = nullptr;
    void Close() noexcept
    {
        if (pack != nullptr)
            ReleasePackSlots(pack, kPackSlots - pack->carved + 1);
        pack = nullptr;
    }
    ~SOpenPack() { Close(); }
};
thread_local SOpenPack t_OpenPack;

/// The object DeleteNode is deleting on this thread: its destructor hands the own reference to
/// DeleteNode, which drops it together with its own in one atomic step.
struct SDeleting
{
    const CObject* object;
    bool ownReferenceTaken;
    SDeleting* previous;
};
thread_local SDeleting* t_Deleting = nullptr;
} // namespace

void OpenHandleBlockPack()
{
    t_OpenPack.Close();
    // From the node pool, so the packs of nodes made one after another lie side by side too.
    auto* pack = new (AllocateNodeMemory(sizeof(SHandlePack))) SHandlePack;
    QOR_POISON(pack->slots, sizeof pack->slots);
    t_OpenPack.pack = pack;
}

CNodeHandle* CNodeHandle::Make(CObject* object)
{
    SHandlePack* pack = t_OpenPack.pack;
    if (pack == nullptr)
        return new CNodeHandle(object);
    if (pack->carved == kPackSlots)
    {
        // A node type with many properties goes on in a pack of its own.
        OpenHandleBlockPack();
        pack = t_OpenPack.pack;
    }
    const uint32_t slot = pack->carved++;
    QOR_UNPOISON(pack->slots[slot], sizeof(CNodeHandle));
    auto* block = new (pack->slots[slot]) CNodeHandle(object);
    block->m_PackSlot = slot + 1;
    return block;
}

void CNodeHandle::Free(CNodeHandle* block) noexcept
{
    const uint32_t slot = block->m_PackSlot;
    if (slot == 0)
    {
        delete block;
        return;
    }
    auto* pack = reinterpret_cast<SHandlePack*>(reinterpret_cast<unsigned char*>(block) -
                                                offsetof(SHandlePack, slots) - (slot - 1) * sizeof(CNodeHandle));
    block->~CNodeHandle();
    // A holder that reads its block after the last release is caught as it would be on the heap.
    QOR_POISON(block, sizeof(CNodeHandle));
    ReleasePackSlots(pack, 1);
}

CHandle::CHandle(CNodeHandle* block) noexcept : m_Block(block)
{
    if (m_Block != nullptr)
        m_Block->count.fetch_add(1, std::memory_order_relaxed);
}

CHandle& CHandle::operator=(const CHandle& other) noexcept
{
    // The new reference is taken before the old one is dropped, so that dropping it can never
    // free a block that the source still needs.
    if (this != &other)
    {
        CNodeHandle* block = other.m_Block;
        if (block != nullptr)
            block->count.fetch_add(1, std::memory_order_relaxed);
        Release();
        m_Block = block;
    }
    return *this;
}

CHandle& CHandle::operator=(CHandle&& other) noexcept
{
    if (this != &other)
    {
        CNodeHandle* block = other.m_Block;
        other.m_Block = nullptr;
        Release();
        m_Block = block;
    }
    return *this;
}

void CHandle::Release() noexcept
{
    CNodeHandle* block = m_Block;
    if (block == nullptr)
        return;
    m_Block = nullptr;
    // Whichever thread takes the count from 1 to 0 frees the block; acquire-release makes every
    // other holder's last use of it happen before the delete.
    if (block->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
        CNodeHandle::Free(block);
}

void ReleaseHandle(CHandle& holder)
{
    holder.Release();
}

void AssignHandle(CHandle& destination, const CHandle& source)
{
    destination = source;
}

void DeleteNode(CHandle& holder)
{
    // The sequence runs on a reference of its own, taken over from the holder before anything
    // else: the holder may live inside the object (its own reference, a member) or in a vector
    // that Destroy changes, so it is not touched once the object starts going away.
    CHandle keep(std::move(holder));
    CObject* object = keep.Get();
    if (object == nullptr)
        return;
    // A node file can make a child's teardown delete an ancestor whose own teardown is still
    // running further up this stack: that object is deleted once, when its first teardown ends.
    thread_local std::vector<CObject*> t_Destroying;
    if (std::find(t_Destroying.begin(), t_Destroying.end(), object) != t_Destroying.end())
        return;
    t_Destroying.push_back(object);
    object->Destroy();
    t_Destroying.pop_back();
    SDeleting deleting{object, false, t_Deleting};
    t_Deleting = &deleting;
    delete object;
    t_Deleting = deleting.previous;
    // Holders read the pointer with acquire loads, so a release store is all they need; the
    // reference this call kept and, when the destructor handed it over, the object's own go
    // together.
    CNodeHandle* block = keep.m_Block;
    keep.m_Block = nullptr;
    block->object.store(nullptr, std::memory_order_release);
    const uint32_t references = deleting.ownReferenceTaken ? 2 : 1;
    if (block->count.fetch_sub(references, std::memory_order_acq_rel) == references)
        CNodeHandle::Free(block);
}

constinit const CHandle g_NullHandle;
// Starts at 1, so that a keeper's 0 never passes for a kept answer.
std::atomic<uint64_t> g_TargetEpoch{1};

CObject::~CObject()
{
    if (m_Watches != 0)
        CAliveWatch::MarkDead(this);
    // Deleted by DeleteNode, which holds the block: it drops the own reference with its own.
    if (t_Deleting != nullptr && t_Deleting->object == this && m_OwnReference.m_Block != nullptr)
    {
        m_OwnReference.m_Block = nullptr;
        t_Deleting->ownReferenceTaken = true;
    }
}

constinit thread_local CAliveWatch* CAliveWatch::s_Top = nullptr;

void CAliveWatch::MarkDead(const CObject* object) noexcept
{
    for (CAliveWatch* watch = s_Top; watch != nullptr; watch = watch->m_Previous)
        if (watch->m_Object == object)
            watch->m_Dead = true;
}

const char16_t* CObject::GetDebugName() const
{
    return u"Tx without debug info";
}

void CObject::CreateHandle(CNodeHandle* block)
{
    if (m_OwnReference.m_Block != nullptr)
    {
        delete block; // an object has one block for life
        return;
    }
    if (block == nullptr)
        block = CNodeHandle::Make(this);
    // No other thread can see the new block yet, so its first reference needs no atomic step.
    block->count.store(1, std::memory_order_relaxed);
    m_OwnReference.m_Block = block;
}
