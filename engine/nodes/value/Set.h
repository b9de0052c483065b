#pragma once
// Set nodes: sets of nodes filtered by some criteria, kept current by other subsystems.
#include "engine/core/Node.h"
#include "engine/core/NodeStack.h"

/// Node type `Set`.
class CSet : public CNode
{
public:
    explicit CSet(const char16_t* name);
};

/// Node type `Set:2D`.
class CSet2D : public CSet
{
public:
    explicit CSet2D(const char16_t* name);
};

/// The stack the set nodes walk subtrees with, shared so that its storage grows only once; it
/// starts with room for one entry and is empty (top -1).
CNodeStack& GetSetWalkStack();
