#pragma once
// The render module's table (RegisterRenderNodeTypes) registers each of its types once, in its
// fixed order and with the type's help text. The folders that build a type's full class hand it
// over through ProvideRenderNodeType: on a type the table registered it replaces the factory,
// flag and declared parent and keeps the table's help text; a type nobody registered yet (a test
// that starts one folder alone) is registered with the text given here. Main thread only.
#include "engine/core/NodeType.h"

CHandle ProvideRenderNodeType(const char16_t* name, const char16_t* help, NodeFactory factory, bool flag,
                              const CHandle& declaredParent = CHandle());
