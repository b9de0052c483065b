// The engine's global state between tests: each test starts and ends with an empty tree.
#pragma once

/// A quiet start: the log forgets its last line (it drops repeats) and no event is pending.
void StartEngineTest();

/// Tears down what a test built: the root node and its tree, every node type, the pending
/// events and the removed property links. Callers release their own handles first.
void DestroyEngineTree();
