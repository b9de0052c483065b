#pragma once
// Node paths: the text operations on slash-separated paths and property-link texts, the lookups
// that walk the tree by path (passing through Reference nodes), the root node and node creation
// by type name. Paths are consumed as CName views; nothing here allocates except where a text is
// built. Main thread only: the tree has no lock.
//
// Path forms: a leading "/" starts at the root; a leading "~" at the top-level ancestor of the
// start node (the child of the root above it, or the top of a detached subtree); "." is the
// current node, ".." its parent; anything else names a child. Two "/" in a row find nothing.
#include "engine/core/Name.h"
#include "engine/core/Object.h"

#include <cstdint>
#include <string>
#include <vector>

class CNode;
class CPropertyLink;

// ---- Path text operations ----------------------------------------------------------------

/// Removes the first component from the path and stores it in component: a leading "/" gives
/// "/" (one unit); otherwise the text up to the next "/" (the view then continues after it) or
/// the whole rest. An empty path gives an empty component.
void PopFirstComponent(CName& path, CName& component);

/// Splits at the last "/": a/b/c gives a/b and c; /a gives "/" and a; "/" gives the empty view and
/// an empty last; a text without "/" gives the empty view and the whole text.
void SplitLastComponent(CName& path, CName& last);

/// Splits a link text at the first "." after the last "/" (the first "." when there is no "/")
/// into node path and property spec (empty without such a "."). The "*" stays in the node path.
void SplitLinkText(const CName& text, CName& nodePath, CName& propertySpec);

/// Splits Name[index].component; false for an empty spec. Index and component views are empty
/// when absent.
bool SplitPropertySpec(const CName& spec, CName& name, CName& indexText, CName& componentText);

/// "x" 0, "y" 1, "z" 2, "w" 3 by the first unit; -1 for anything else or an empty view.
int32_t ParseComponent(const CName& component);

/// The decimal number of the view ("%u" rules), 0xFFFFFFFF when empty or unreadable.
uint32_t ParseIndex(const CName& index);

/// Pops components of both paths in step while they are equal (at most maxComponents + 1);
/// prefix becomes the part of a they cover. Answers the index of the last equal component, -1
/// when the first ones differ.
int32_t CommonPathPrefix(CName& prefix, CName a, CName b, int32_t maxComponents);

/// The absolute path of relative seen from the absolute base. False when relative or base is
/// empty or the path climbs above the base's start. The root resolves to the empty text.
bool ResolveRelativePath(std::u16string& out, const CName& relative, const CName& base);

/// The relative text that leads from base to target ("./" for equal paths, "../x", "./x", or with
/// allowTilde "~/x" when only the top-level name is shared). Always true.
bool MakeRelativePath(std::u16string& out, const CName& target, const CName& base, bool allowTilde);

// ---- Lookups (each answers a holder; the process-wide null holder when nothing is found) -------

/// The root node ("/", type Group, empty name), made on first use; null while Group is not
/// registered.
const CHandle& GetRootNode();
/// Destroys the root node (engine shutdown, tests); the next GetRootNode makes a new one.
void DestroyRootNode();

/// Walks path from start. Reference nodes on the way are passed through into the node they
/// reference; the last step passes through only with follow. With a link, the Reference nodes
/// passed are recorded in it (so it is resolved again when they change) and a ".." that lands
/// on a Group:File:Asset sets its climbed-into-asset flag. The view is consumed.
const CHandle& FindNode(CNode* start, CName& path, bool follow, CPropertyLink* link = nullptr);
/// FindNode from the base node with a copy of the view and no link; null for a dead base.
const CHandle& FindNodeFrom(const CName& path, bool follow, const CHandle& base);
/// The child of that name, else the first node of that name in a depth-first walk of the
/// subtree (the node itself first); with follow, Reference nodes stand for their targets.
const CHandle& FindDescendant(CNode* node, const CName& name, bool follow);
const CHandle& FindDescendantOf(const CName& name, const CHandle& base);
/// The child of that name, or for a child of exactly the type Path or Reference the node its
/// link currently points at (not resolved again).
const CHandle& FindChildResolved(CNode* node, const CName& name);
const CHandle& GetChildResolved(CNode* node, uint32_t index);
/// The first child whose State index (computed first when dirty) equals state.
const CHandle& FindChildWithState(CNode* node, uint32_t state);
/// The child at fraction 0..1 of the child list (1 gives the last).
const CHandle& PickChild(CNode* node, float fraction);
const CHandle& PickNodeResolved(const std::vector<CHandle>& nodes, float fraction);
/// Among the live Disabled entries, the index at min(k - 1, trunc(k x fraction)); -1 when none.
int32_t PickDisabledNodeIndex(const std::vector<CHandle>& nodes, float fraction);

// ---- Creation ----------------------------------------------------------------------------

/// A node of the named type with that name, parented under parent (a null parent leaves it
/// detached). Null holder when the type is not registered or made no node.
CHandle CreateNode(const CName& typeName, const CName& name, const CHandle& parent);
/// Most steps a path given to CreateNodeAtPath may have: the deepest nesting a node file may hold.
inline constexpr int32_t kMaxNodePathSteps = 1000;

/// The node of the named type at path from base: an existing node of that type is answered as it
/// is, one of another type is replaced keeping its children, a missing one is made (with Group
/// nodes for missing parents, the path walked once). Unregistered type names become Group; paths
/// of more than kMaxNodePathSteps steps are refused (logged, null).
CHandle CreateNodeAtPath(const CName& typeName, const CName& path, const CHandle& base);
/// Puts newNode in oldNode's place under oldNode's parent, moves the children over in order and
/// destroys oldNode.
void ReplaceNodeKeepChildren(const CHandle& newNode, const CHandle& oldNode);
