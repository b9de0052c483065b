#pragma once
// Set nodes: live lists of nodes chosen by criteria. A set collects from the trees named in
// `NodeTree` and from its own subtree, hears of nodes joining and leaving those trees through
// messages 8 and 16, and may forward its members into another set (`Set`). Other subsystems keep
// sets current with AddSubtree, RemoveSubtree and Remove around the nodes they make and destroy.
// Main thread only.
#include "engine/core/Node.h"
#include "engine/core/NodeStack.h"
#include "engine/core/PropertyNodeSet.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/// Node type `Set`: every node of its trees (and below itself) of the type named by `NodeType`.
///
/// Members are kept ordered by the address of their handle blocks, which stays fixed for as long
/// as the set holds the handle, even after the member node dies; so lookups stay binary searches
/// whatever happened to the members.
class CSet : public CNode
{
public:
    explicit CSet(const char16_t* name);
    ~CSet() override;

    /// Takes the members back from the set target (unless Disabled), then the node's destruction.
    void Destroy() override;
    /// 8 and 16 arriving directly or through `NodeTree` add and remove the sender.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Computes `NodeCount`.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;

    // ---- Membership (Set:Sound and Set:2D refine these) -----------------------------------
    /// True when the node was a member and was removed.
    virtual bool Remove(const CHandle& node);
    /// True when the node was added (not the set itself, accepted, not yet a member).
    virtual bool Add(const CHandle& node);
    /// The filter.
    virtual bool Accepts(const CHandle& node);
    /// Removes the member at the index and answers its handle (null past the end).
    virtual CHandle RemoveAt(size_t index);

    /// Offers the node and its descendants (parent first, children in name order) to the
    /// filter; answers whether any was added. The accepted nodes join in one merge, then each is
    /// announced as Add announces it, in walk order; so a subtree costs about its size, not the
    /// square of it. A class that refines Add refines this too.
    bool AddSubtree(const CHandle& root);
    /// Removes the node and its descendants the same way (one pass over the members, then
    /// messages 16 in walk order); answers whether any was removed.
    bool RemoveSubtree(const CHandle& root);
    /// Collects the members again from the trees, the own subtree and the sets that feed this one.
    void Rebuild();

    /// The set sends message 8 for each of its members to the target.
    static void ResendMembers(const CHandle& target, const CHandle& set);
    /// Message 8 (resp. 16) for each member to the target's HandleMessage, as if from outside.
    void SendAddedTo(const CHandle& target);
    void SendRemovedTo(const CHandle& target);

    bool Contains(const CHandle& node);
    /// The member handles as stored (some may name nodes that died since).
    const std::vector<CHandle>& GetMembers() { return m_NodeProperty.GetStored(); }
    uint32_t GetNodeCount() { return m_NodeCountProperty.Get(); }

    CPropertyString& NodeTypeProperty() { return m_NodeTypeProperty; }
    CPropertyReference& SetProperty() { return m_SetProperty; }
    CPropertyNodeSet& NodeProperty() { return m_NodeProperty; }
    CPropertyReferenceVector& NodeTreeProperty() { return m_NodeTreeProperty; }
    CPropertyU32& NodeCountProperty() { return m_NodeCountProperty; }

protected:
    /// Walks from the entries pushed above base (depth first, children in name order) and lists,
    /// in walk order, the live nodes that Add (or Remove) would take; the stack ends at base, so
    /// a walk started by a handler in the middle of another leaves the outer one intact.
    void CollectWalk(int32_t base, bool add, std::vector<CHandle>& found);
    /// Merges the collected nodes into the members at once, then tells of each in walk order;
    /// repeats are dropped. True when any joined.
    bool AddCollected(std::vector<CHandle>& walkOrder);
    /// Tells the listeners, then the target, that `member` joined, and marks `NodeCount` dirty;
    /// false when this set died on the way.
    bool TellJoined(const CHandle& member);
    /// Takes the collected members out in one pass, then tells of each in walk order.
    bool RemoveCollected(std::vector<CHandle>& walkOrder);
    /// AddSubtree and RemoveSubtree.
    bool WalkSubtree(const CHandle& root, bool add);
    /// Empties the set last member first; marks `NodeCount` dirty when anything was removed.
    void RemoveAllMembers();

    CPropertyString m_NodeTypeProperty;
    CPropertyReference m_SetProperty;
    CPropertyNodeSet m_NodeProperty;
    CPropertyReferenceVector m_NodeTreeProperty;
    CPropertyU32 m_NodeCountProperty;

    /// The type selected by `NodeType`; none means no type filter.
    CHandle m_SelectedType;
    /// The set that receives the members, as last taken from `Set`.
    CHandle m_Target;
};

/// Node type `Set:2D`: the `Tx:Render` and `Tx:Pick` nodes of its trees (exact types).
class CSet2D : public CSet
{
public:
    explicit CSet2D(const char16_t* name);
    ~CSet2D() override;

    bool Accepts(const CHandle& node) override;

private:
    /// Looked up at first use, and again if the type was unregistered since.
    CHandle m_RenderType;
    CHandle m_PickType;
};

/// Position of the first handle not ordered below the node's in a set's member order (the
/// address of the handle block); the null handle orders first.
size_t LowerBoundHandle(const std::vector<CHandle>& handles, const CHandle& node);

/// The stack the set nodes walk subtrees with, shared so that its storage grows only once; it
/// starts with room for one entry and is empty (top -1).
CNodeStack& GetSetWalkStack();
