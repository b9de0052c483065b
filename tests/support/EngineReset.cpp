/*
 * Puts the engine's globals back to empty between tests; the tree goes before its node types,
 * removed links are compacted last.
 */
#include "tests/support/EngineReset.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"

void StartEngineTest()
{
    ResetLogForTesting();
    CancelEvents(nullptr);
}

void DestroyEngineTree()
{
    DestroyRootNode();
    DestroyAllNodeTypes();
    CancelEvents(nullptr);
    CompactLinkList();
}
