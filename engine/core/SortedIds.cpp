#include "engine/core/SortedIds.h"

#include "engine/core/Node.h"
#include "engine/core/StringUtil.h"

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

namespace
{
constexpr uint32_t kNotFound = 0xFFFFFFFFu;

// The first position whose element is not below the value.
uint32_t LowerBoundU32(const std::vector<uint32_t>& ids, uint32_t value)
{
    return static_cast<uint32_t>(std::lower_bound(ids.begin(), ids.end(), value) - ids.begin());
}

// Names order by UTF-16 units over the shorter length, then by length; the same interned text
// needs no comparison.
int32_t CompareNames(const CName& a, const CName& b)
{
    if (a.text == b.text && a.length == b.length)
        return 0;
    return a.Compare(b);
}

const CName& NameOf(const CHandle& holder)
{
    static const CName kEmpty;
    const CNode* node = holder.As<CNode>();
    return node != nullptr ? node->GetNameKey() : kEmpty;
}
} // namespace

uint32_t FindSortedU32(const std::vector<uint32_t>& ids, uint32_t value)
{
    const uint32_t at = LowerBoundU32(ids, value);
    return at < ids.size() && ids[at] == value ? at : kNotFound;
}

uint32_t InsertSortedU32(std::vector<uint32_t>& ids, uint32_t value)
{
    const uint32_t at = LowerBoundU32(ids, value);
    if (at == ids.size() || ids[at] != value)
        ids.insert(ids.begin() + at, value);
    return at;
}

uint32_t EraseSortedU32(std::vector<uint32_t>& ids, uint32_t value)
{
    const uint32_t at = FindSortedU32(ids, value);
    if (at != kNotFound)
        ids.erase(ids.begin() + at);
    return at;
}

uint32_t FindHandleSortedByName(const std::vector<CHandle>& nodes, const CHandle& node)
{
    // Held for the call: the sought node must not go while its name is compared.
    const CHandle sought(node);
    if (nodes.empty())
        return kNotFound;
    const CName& name = NameOf(sought);
    const auto it = std::lower_bound(nodes.begin(), nodes.end(), name, [](const CHandle& element, const CName& key) {
        return CompareNames(NameOf(element), key) < 0;
    });
    if (it == nodes.end() || it->Get() != sought.Get() || sought.Get() == nullptr)
        return kNotFound;
    return static_cast<uint32_t>(it - nodes.begin());
}

const std::u16string& GetNumberedText(NumberedTextCache& cache, const char16_t* format, uint32_t number)
{
    if (number >= cache.size())
        cache.resize(static_cast<size_t>(number) + 1);
    std::u16string& text = cache[number];
    if (text.empty())
        FormatString(text, 32, format, number);
    return text;
}
