#pragma once
// Operations on vectors kept in ascending order.
#include "engine/core/Object.h"

#include <algorithm>
#include <cstdint>
#include <functional>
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
