#pragma once
// Operations on vectors kept in ascending order.
#include "engine/core/Object.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// For holders ordered by the address of their objects (a null holder or a dead object counts
/// as address 0): removes the given holder (same block) and answers its former index, else -1.
int32_t RemoveSortedHandle(std::vector<CHandle>& holders, const CHandle& holder);

/// For plain pointers in ascending address order: erases the pointer; false when absent.
template <class T>
bool EraseSortedPointer(std::vector<T*>& pointers, const T* pointer)
{
    auto it = std::lower_bound(pointers.begin(), pointers.end(), pointer,
                               [](const T* a, const T* b) { return std::less<const T*>()(a, b); });
    if (it == pointers.end() || *it != pointer)
        return false;
    pointers.erase(it);
    return true;
}

/// Inserts *value in front of the first element not below it (unsigned order) and answers
/// that index; equal values keep the new one first.
uint32_t InsertU32AtLowerBound(std::vector<uint32_t>& values, const uint32_t* value);

// Sets of ids kept as vectors in strictly ascending unsigned order, without duplicates. The game
// keeps entity, task and group ids this way; a search result of 0xFFFFFFFF means "not there".

/// The index of the value, or 0xFFFFFFFF.
uint32_t FindSortedU32(const std::vector<uint32_t>& ids, uint32_t value);
/// Adds the value unless it is there already; answers the index at which it stands.
uint32_t InsertSortedU32(std::vector<uint32_t>& ids, uint32_t value);
/// Removes the value; answers the index it had, or 0xFFFFFFFF when it was not there.
uint32_t EraseSortedU32(std::vector<uint32_t>& ids, uint32_t value);
/// For node holders ordered by their node's name (unique names): the index that holds exactly
/// this holder's node, or 0xFFFFFFFF (also when another node of the same name stands there).
uint32_t FindHandleSortedByName(const std::vector<CHandle>& nodes, const CHandle& node);

/// Numbered texts built once per number ("GROUP_SIZE 64") and kept by their caller for reuse.
using NumberedTextCache = std::vector<std::u16string>;
/// The text of the format with the number, formatted on the first request only. The reference
/// stays valid until the cache grows.
const std::u16string& GetNumberedText(NumberedTextCache& cache, const char16_t* format, uint32_t number);
