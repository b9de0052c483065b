#pragma once
// Factories of the remote-link node types (`Server`, `Remote:Server`, `Remote:Client`,
// `Link:Remote`), the developer console and the script holder by type name, and the steps of their frame passes.
#include "engine/core/NodeType.h"

/// The factory of a node type made in engine/console, or null for any other name.
NodeFactory FindConsoleNodeFactory(const char16_t* typeName);
/// Installs the steps of the `Server`, `Remote:Server`, `Remote:Client` and `Link:Remote` passes.
void InstallConsolePassSteps();
