#pragma once
// Registration of the view, layer, camera, render-object and material node types, called once at
// the end of the render module's type registration.

/// Registers `Window` (a `View`), the 13 layer types, `Tx:Camera3`, `Tx:Camera2`, `Tx:Render`,
/// `Render:Flat` and `Render:QZNewMap`, and the materials' per-frame define step.
void RegisterViewNodeTypes();
