#pragma once
// Factories of the engine's value, logic, timing, animation, transform and spatial node types,
// looked up by type name so that the engine's type table can register them in its own order.
#include "engine/core/NodeType.h"

/// The factory of the engine node type with this (NUL-terminated) name, or null when the name
/// is not one of the types made in engine/nodes.
NodeFactory FindEngineNodeFactory(const char16_t* typeName);

/// Number of type names FindEngineNodeFactory answers.
unsigned CountEngineNodeFactories();
/// The type name at an index below CountEngineNodeFactories(), or null past the end.
const char16_t* GetEngineNodeFactoryName(unsigned index);

/// Installs the per-instance steps of the frame passes whose node classes live in engine/nodes
/// (`Wind`, `Time`, the timers, `F32:Goto`, `F32:Cooldown` and the transform and spatial ones).
void InstallNodesPassSteps();
