#pragma once
// Factories of the file node types (`Group:File`, `Group:File:Module`, `Group:File:Asset`,
// `Group:Loader`) by type name, and the per-type pass step of the module nodes.
#include "engine/core/NodeType.h"

/// The factory of a node type made in engine/files, or null for any other name.
NodeFactory FindFilesNodeFactory(const char16_t* typeName);
/// Installs the step of the `Group:File:Module` pass (the library's "Step" hook).
void InstallFilesPassSteps();
