#pragma once
// Factories of the node types the core itself makes (`Group`, `Reference`, `Reference:Pool`),
// looked up by type name so that the engine's type table registers them in its own order, and
// the name-to-factory table that every folder's lookup shares.
#include "engine/core/NodeType.h"

#include <string_view>

/// One row of a folder's factory table.
struct CNodeFactoryRow
{
    const char16_t* name;
    NodeFactory factory;
};

/// The factory of the row with this (NUL-terminated) name, or null when no row has it.
template <size_t N>
NodeFactory FindNodeFactoryIn(const CNodeFactoryRow (&rows)[N], const char16_t* typeName)
{
    if (typeName == nullptr)
        return nullptr;
    const std::u16string_view name(typeName);
    for (const CNodeFactoryRow& row : rows)
        if (name == row.name)
            return row.factory;
    return nullptr;
}

/// The factory of a node type made in engine/core, or null for any other name.
NodeFactory FindCoreNodeFactory(const char16_t* typeName);
