#pragma once
// Registration of the instancing and particle node types and their per-frame pass steps.
// Main thread only.

/// Registers `Instancer:Tx`, `Instancer:Proxy`, `Instance:Proxy`, `Instancer:Particle` and
/// `Tx:ParticleEmitter` with their factories, and installs their pass steps. `Tx:Instance` and
/// `Group:Instance` are the engine table's; their factories are the render module's.
void RegisterInstanceNodeTypes();
