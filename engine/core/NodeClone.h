#pragma once
// What the copying of property values (CNode::CopyProperties) tells beyond the nodes it copies
// into. A copy that puts a default value back replaces the value and clears its change stamp
// without announcing the change, so that the value stays unsaved; an owner that keeps something
// made from its values learns of it here instead. Main thread only.
#include <cstdint>

class CProperty;

/// Called with the property after a copy put its default back without announcing it.
using SilentCopyHandler = void (*)(CProperty& property);
/// Adds a handler (once; adding it again does nothing).
void AddSilentCopyHandler(SilentCopyHandler handler);
void RemoveSilentCopyHandler(SilentCopyHandler handler);
