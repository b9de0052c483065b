#pragma once
// The node type registry: every node is made through its type, a named row that knows its
// factory, its place in the type tree and its live instances. Types are named by words joined
// with ':' (most general first); registering a name registers its missing ancestors as abstract
// types, and a node stands in the instance list of its own type and of every ancestor type, so
// a walk or an unregistration of a type also reaches the nodes of the types below it.
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/Object.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

/// Makes a node of a type from its (NUL-terminated) name; may answer a node it keeps (a
/// single-instance type) or null.
using NodeFactory = CNode* (*)(const char16_t* name);

/// The body of a single-instance factory (game states, system nodes, world singletons): answers
/// the kept node while it lives, otherwise makes a TNode with the name and keeps its handle.
template <class TNode>
CNode* MakeSingleInstance(CHandle& kept, const char16_t* name)
{
    if (CNode* live = kept.As<CNode>())
        return live;
    TNode* node = new TNode(name);
    kept = node->GetHandle();
    return node;
}

/// Orders type names as the registry's map does (CName::Compare).
struct CNameLess
{
    bool operator()(const CName& a, const CName& b) const { return a.Compare(b) < 0; }
};

/// The name map: registered name to slot index. Keys are views of the registering caller's text.
using NodeTypeMap = std::map<CName, uint32_t, CNameLess>;

/// What a walk over a type's instances asks for some entries ahead of its step.
enum class EWalkAhead : uint8_t
{
    kNode,      ///< CNode::PrefetchForPass: what any pass step reads of a node
    kFirstLine, ///< CNode::PrefetchFirstLine: the step reads no line of the node but its first
    kPushChain, ///< kNode, and what a value pushed into the node's children reads
};

/// The most types registered at one time.
constexpr uint32_t kMaxNodeTypes = 512;

/// One registered node type.
class CNodeType : public CObject
{
public:
    /// The name and help texts must outlive the type (constants or interned texts).
    CNodeType(const char16_t* name, const char16_t* help, NodeFactory factory, bool flag,
              const CHandle& declaredParent);
    ~CNodeType() override;

    /// Destroys every live instance (its subtree with it) and empties the instance list.
    virtual void DestroyInstances();

    /// Makes a node of this type with the name and answers its handle; the empty handle when
    /// the type has no factory or the factory makes nothing (both logged).
    CHandle CreateNode(const CName& name);
    /// Enters the node in the lists of every ancestor type and then in this type's; answers
    /// the index of the entry in this type's list.
    size_t AddInstance(const CHandle& node);
    /// Told by a node's destruction: marks this type and its ancestors dirty and, while a walk
    /// is in progress, cuts the active count at the node so that the walk stops before it.
    void OnInstanceRemoved(const CHandle& node);
    /// Has the next walk partition the instance list again.
    void MarkDirty() { m_Dirty = true; }
    bool IsDirty() const { return m_Dirty; }
    /// Puts the live, not Disabled instances first and counts them; clears the dirty flag.
    void Partition();
    /// Partitions when dirty, then calls fn(CNode*) for each live instance of the active front.
    /// A node made during the walk is not visited (it lies past the front). With kPushChain the
    /// walk also runs CNode::PrefetchPushChain on the entries ahead, for passes whose steps push
    /// values into children, when the front is long enough for it to pay.
    template <class Fn>
    void ForEachActiveInstance(Fn&& fn, EWalkAhead ahead = EWalkAhead::kNode);

    /// Holds the type named by this name without its last part as tree parent, registering it
    /// as an abstract type when missing.
    void LinkTreeParent();
    /// Whether this type, or a type reached by tree parents from it, is the given type or has
    /// it as declared parent (one step of declared parent at each level).
    bool IsKindOf(const CNodeType* type) const;

    const CName& GetName() const { return m_Name; }
    const CName& GetHelp() const { return m_Help; }
    bool GetFlag() const { return m_Flag; }
    NodeFactory GetFactory() const { return m_Factory; }
    const std::vector<CName>& GetNameParts() const { return m_NameParts; }
    const CHandle& GetTreeParent() const { return m_TreeParent; }
    const CHandle& GetDeclaredParent() const { return m_DeclaredParent; }
    const std::vector<CHandle>& GetInstances() const { return m_Instances; }
    uint64_t GetActiveCount() const { return m_ActiveCount; }
    uint64_t GetScanStart() const { return m_ScanStart; }

    /// Re-registration of a live name replaces these and keeps instances and tree parent.
    void Redefine(const char16_t* help, NodeFactory factory, bool flag, const CHandle& declaredParent);

private:
    CName m_Name;
    CName m_Help;
    bool m_Flag = false;
    NodeFactory m_Factory = nullptr;
    std::vector<CName> m_NameParts;
    CHandle m_TreeParent;
    CHandle m_DeclaredParent;
    std::vector<CHandle> m_Instances;
    /// Entries [0, active count) were live and not Disabled at the last partition.
    uint64_t m_ActiveCount = 0;
    /// The nodes of entries [0, active count), as the last partition found them, so that a walk
    /// reads each node without its handle block. They stay live for the walk: a node destroyed
    /// meanwhile cuts the active count at its entry (OnInstanceRemoved), or marks the list dirty
    /// so that the next walk partitions first; and new nodes never take an entry below the
    /// active count (the scan start is not below it).
    std::vector<CNode*> m_ActiveNodes;
    /// Walks of this list in progress (ForEachActiveInstance); only they need the active count
    /// cut when a node goes, since every walk that starts on a dirty list partitions it anew.
    uint32_t m_Walks = 0;
    /// Where the search for a free entry begins, so the live front is not searched again.
    uint64_t m_ScanStart = 0;
    bool m_Dirty = false;
};

/// Registers a type (or redefines a live one) and answers its handle; the empty handle, with
/// an error logged, when the registry has no slot left for it and its missing ancestors.
CHandle RegisterNodeType(const char16_t* name, const char16_t* help, NodeFactory factory, bool flag,
                         const CHandle& declaredParent = GetNullHandle());
/// Unregisters a type, destroying its live instances (and those of the types below it).
void UnregisterNodeType(const char16_t* name);
/// Destroys every registered type (engine shutdown); answers how many there were.
uint32_t DestroyAllNodeTypes();
/// The name's position in the map, or the map's end.
NodeTypeMap::const_iterator LookupNodeType(const CName& name);
const NodeTypeMap& GetNodeTypeMap();
/// The type's handle, or the null holder when the name is not registered.
const CHandle& FindNodeType(const CName& name);
/// The handle in a registry slot (index below kMaxNodeTypes).
const CHandle& GetNodeTypeSlot(uint32_t index);
/// Number of types registered now.
uint32_t CountNodeTypes();
/// Pieces of the text between separators, as views into it; the text after the last separator
/// is always a piece, so an empty text gives one empty piece.
std::vector<CName> SplitToNames(const char16_t* text, char16_t separator);

/// Registers the node types of the node base: `Group` and the abstract ones it needs. The
/// engine start calls it; tests call it too (registering twice only redefines).
void RegisterBaseNodeTypes();

// ---------------------------------------------------------------------------------------------

template <class Fn>
void CNodeType::ForEachActiveInstance(Fn&& fn, EWalkAhead ahead)
{
    if (m_Dirty)
        Partition();
    struct CWalkCount
    {
        uint32_t& walks;
        explicit CWalkCount(uint32_t& w) : walks(w) { ++walks; }
        ~CWalkCount() { --walks; }
        CWalkCount(const CWalkCount&) = delete;
        CWalkCount& operator=(const CWalkCount&) = delete;
    } walking(m_Walks);
    // A node destroyed by fn cuts the active count (OnInstanceRemoved), and a walk within fn may
    // partition again, so bound and entry are read anew each time.
    // Each node is met cold in a large list, and the nodes lie in memory in the order they were
    // made. A node is asked for one stride ahead, so the misses of many nodes overlap (16 ahead
    // beat 8 by a sixth with 100,000 time bases on a busy machine). Only addresses are asked
    // for; nothing is assumed about the nodes ahead, which fn may still destroy.
    constexpr uint64_t kStride = 16;
    // A step that reads only the first line of a node (kFirstLine) gets a second request much
    // further ahead, into the core's second-level cache, so that the near request finds its line
    // there instead of waiting on memory: with a million time bases, whose lines come from memory
    // every frame, 256 entries ahead took a sixth off the frame (128 and 512 gained less). Below
    // about a quarter of a million nodes the lines stay in the last-level cache from frame to
    // frame, and the far requests cost more than they saved (a tenth at 10,000).
    constexpr uint64_t kFarStride = 256;
    constexpr uint64_t kFarAheadFrom = uint64_t{1} << 18;
    // A few hundred nodes' children stay in the core's caches from frame to frame; asking ahead
    // for them costs more than it saves (measured with 100 timer chains against 1,000).
    constexpr uint64_t kPushAheadFrom = 256;
    const bool asksAhead = ahead == EWalkAhead::kPushChain && m_ActiveCount >= kPushAheadFrom;
    const bool firstLine = ahead == EWalkAhead::kFirstLine;
    const bool asksFar = firstLine && m_ActiveCount >= kFarAheadFrom;
    for (uint64_t i = 0; i < m_ActiveCount && i < m_ActiveNodes.size(); ++i)
    {
        const uint64_t end = std::min<uint64_t>(m_ActiveCount, m_ActiveNodes.size());
        if (i + kStride < end)
        {
            CNode* next = m_ActiveNodes[static_cast<size_t>(i + kStride)];
            if (firstLine)
                next->PrefetchFirstLine();
            else
                next->PrefetchForPass();
        }
        if (asksFar && i + kFarStride < end)
            m_ActiveNodes[static_cast<size_t>(i + kFarStride)]->PrefetchFirstLine<CNode::kPrefetchToSecondLevel>();
        if (asksAhead)
            for (uint32_t stage = CNode::kPushChainLastStage; stage <= CNode::kPushChainStages && i + stage < end;
                 ++stage)
                m_ActiveNodes[static_cast<size_t>(i + stage)]->PrefetchPushChain(stage);
        fn(m_ActiveNodes[static_cast<size_t>(i)]);
    }
}
