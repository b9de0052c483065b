#include "engine/core/SortedIds.h"

#include <functional>

namespace
{
// A null holder and a holder of a deleted object both sort as address 0.
const CObject* AddressOf(const CHandle& holder)
{
    return holder.Get();
}
}

int32_t RemoveSortedHandle(std::vector<CHandle>& holders, const CHandle& holder)
{
    // The holder may be an element of the vector: take what is needed of it before erasing.
    const CNodeHandle* block = holder.Block();
    const CObject* address = AddressOf(holder);
    auto it = std::lower_bound(holders.begin(), holders.end(), address, [](const CHandle& h, const CObject* a) {
        return std::less<const CObject*>()(AddressOf(h), a);
    });
    // Several holders may share an address (dead ones all sit at 0): look through all of them.
    for (; it != holders.end() && AddressOf(*it) == address; ++it)
    {
        if (it->Block() == block)
        {
            const int32_t index = static_cast<int32_t>(it - holders.begin());
            holders.erase(it);
            return index;
        }
    }
    return -1;
}

uint32_t InsertU32AtLowerBound(std::vector<uint32_t>& values, const uint32_t* value)
{
    const uint32_t v = *value; // the value may lie in the vector that the insert moves
    auto it = std::lower_bound(values.begin(), values.end(), v);
    const uint32_t index = static_cast<uint32_t>(it - values.begin());
    values.insert(it, v);
    return index;
}
