#pragma once
// The factory of `System:Sound` by type name, and the step of its frame pass.
#include "engine/core/NodeType.h"

/// The factory of a node type made in engine/sound, or null for any other name.
NodeFactory FindSoundNodeFactory(const char16_t* typeName);
/// Installs the step of the `System:Sound` pass.
void InstallSoundPassSteps();
