#include "engine/core/NodeStack.h"

#include <utility>

void CNodeStack::Reserve(size_t entries)
{
    if (storage.size() < entries)
        storage.resize(entries);
}

void CNodeStack::Push(const CHandle& holder)
{
    // The holder may be a slot of this very storage, which a resize moves: copy it first.
    CHandle copy(holder);
    ++top;
    Reserve(static_cast<size_t>(top) + 1);
    storage[static_cast<size_t>(top)] = std::move(copy);
}

void CNodeStack::PushAll(const std::vector<CHandle>& holders)
{
    if (holders.empty())
        return;
    Reserve(static_cast<size_t>(top + 1) + holders.size());
    for (size_t i = holders.size(); i-- > 0;)
        storage[static_cast<size_t>(++top)] = holders[i];
}

void CNodeStack::PushCopies(const CHandle& holder, int32_t n)
{
    if (n <= 0)
        return;
    CHandle copy(holder);
    Reserve(static_cast<size_t>(top + 1) + static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        storage[static_cast<size_t>(++top)] = copy;
}

void CNodeStack::Resize(int32_t n)
{
    if (n < 0)
        n = 0;
    storage.resize(static_cast<size_t>(n));
    if (top >= n)
        top = n - 1;
}

void CNodeStack::PopAndPushChildren()
{
    if (top < 0)
        return;
    // The copy keeps the node (and so its child vector) alive while its children are pushed
    // over the slot it came from.
    CHandle node(storage[static_cast<size_t>(top)]);
    --top;
    if (CObject* object = node.Get())
        if (const std::vector<CHandle>* children = object->GetChildHandles())
            PushAll(*children);
}
