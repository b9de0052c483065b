#pragma once
// Factories of the interface node types in the engine's type table (`Input`, `Tx:Pick`,
// `System:Localization`, `System:Layout`, `System:Ui`) by type name, and the steps of their
// frame passes.
#include "engine/core/NodeType.h"

/// The factory of a node type made in engine/ui, or null for any other name.
NodeFactory FindUiNodeFactory(const char16_t* typeName);
/// Installs the steps of the `Input`, `System:Layout` and `System:Ui` passes, and hands the
/// render system the factory and cursor-blink step of `Mesh:Text2`.
void InstallUiPassSteps();
