#pragma once
// The mesh node types that the render module registers, and the mesh services it installs into
// `Tx:Mesh` (box, ray cast, texture coordinate), which sits below the render module.

/// Registers `Mesh`, `Mesh:Primitive`, `Mesh:Box`, `Mesh:Sphere`, `Mesh:Cylinder`, `Mesh:Cone`,
/// `Animation:Mesh` and `Animator:Mesh`, and installs the `Tx:Mesh` hooks.
void RegisterMeshNodeTypes();
