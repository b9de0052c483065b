#include "engine/core/Object.h"

#include <algorithm>
#include <utility>
#include <vector>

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
        delete block;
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
    delete object;
    keep.Block()->object.exchange(nullptr, std::memory_order_acq_rel);
}

const CHandle& GetNullHandle()
{
    static const CHandle nullHandle;
    return nullHandle;
}

CObject::~CObject()
{
    if (m_Watches != 0)
        CAliveWatch::MarkDead(this);
}

thread_local CAliveWatch* CAliveWatch::s_Top = nullptr;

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
    if (m_HandleBlock != nullptr)
    {
        delete block; // an object has one block for life
        return;
    }
    if (block == nullptr)
        block = new CNodeHandle(this);
    m_HandleBlock = block;
    m_OwnReference = CHandle(block);
}
