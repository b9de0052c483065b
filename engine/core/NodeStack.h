#pragma once
// The stack of holders behind every depth-first walk of the node tree. Its storage only grows:
// a popped holder stays in its slot (with its reference) until a later push overwrites it.
#include "engine/core/Object.h"

#include <cstdint>
#include <vector>

class CNodeStack
{
public:
    bool IsEmpty() const { return top < 0; }
    /// The top holder; the stack must not be empty.
    const CHandle& Top() const { return storage[static_cast<size_t>(top)]; }
    void Pop() { --top; }

    void Push(const CHandle& holder);
    /// Pushes the holders last to first, so the first ends on top; grows the storage once.
    void PushAll(const std::vector<CHandle>& holders);
    void PushCopies(const CHandle& holder, int32_t n);
    /// Resizes the storage (new holders null, removed ones released); top stays inside it.
    void Resize(int32_t n);
    /// Pops the top node and pushes its children, the first child on top: one walk step.
    void PopAndPushChildren();

    std::vector<CHandle> storage;
    /// Index of the top holder; -1 when empty.
    int32_t top = -1;

private:
    void Reserve(size_t entries);
};
