#pragma once
// Factories of the render node types in the engine's type table (`Tx:Shape`, the `Shape:`
// types, `Tx:Instance`, `Group:Instance`, `System:Render`) by type name, and the step of the
// `System:Render` frame pass. The render-side types and their passes are registered by the
// render system itself when its node is made.
#include "engine/core/NodeType.h"

/// The factory of a node type made in engine/render, or null for any other name.
NodeFactory FindRenderNodeFactory(const char16_t* typeName);
/// Installs the step of the `System:Render` pass.
void InstallRenderPassSteps();
