#pragma once
// The model layer's node types, handed to the render module, which registers them in its table.
/// Installs the factories of the model nodes; call before the render module registers its types.
void InstallModelPassSteps();
