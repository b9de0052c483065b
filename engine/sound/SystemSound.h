#pragma once
// The sound module's node (type `System:Sound`, a single instance) as far as the engine needs it
// now: its per-frame step. The device, sources and listener come with the sound subsystem.
#include "engine/core/Node.h"

/// The node type `System:Sound`.
class CSystemSound : public CNode
{
public:
    explicit CSystemSound(const char16_t* name) : CNode(name) {}
    /// The sound module's per-frame step; nothing to mix yet.
    void Update() {}
};

/// Keeps one `System:Sound` node: answers the live one, else makes it.
CNode* CreateSystemSoundNode(const char16_t* name);
/// The step of the `System:Sound` pass.
void UpdateSystemSoundNode(CNode* node);
