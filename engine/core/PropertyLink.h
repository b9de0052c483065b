#pragma once
// Property links: the value of a Reference property and each element of a Reference Vector. A
// link names a node, or a part of a property (whole value, one element, one component, one
// component of one element), by a text resolved from the holding property's owner node:
//
//   [*]node-path[.Property[[index]][.x|y|z|w]]
//
// e.g. "/System/Time", "../Mesh.Vertex[12].y". A "*" takes a Reference node at the last step
// itself instead of passing through it. The link caches a pointer to its target part, registers
// with the target node (so the holder hears of changes) and resolves again when the tree changes.
// Links that cannot resolve wait in one global list until a node appears at their path; the
// engine frame compacts that list once per frame (CompactLinkList). Main thread only.
#include "engine/core/Name.h"
#include "engine/core/Object.h"

#include <cstdint>
#include <vector>

class CNode;
class CProperty;

class CPropertyLink
{
public:
    CPropertyLink();
    explicit CPropertyLink(const CName& text);
    explicit CPropertyLink(const char16_t* text) : CPropertyLink(CName(text)) {}
    /// Copies the text and its parts only: the copy has no holder, no target and is not waiting.
    CPropertyLink(const CPropertyLink& other);
    /// Takes the other link's parts and text (Assign), keeping this link's holder.
    CPropertyLink& operator=(const CPropertyLink& other);
    ~CPropertyLink();

    /// Empties every part; indices -1. Does not touch holder or target.
    void InitEmpty();

    /// Parses text into node path, property name, element and component. Answers whether the
    /// parts changed; a text with an empty node path, or a property part that does not parse,
    /// keeps the previous parts and answers false. So does a text over kMaxTextLength units
    /// (logged): link texts are kept in the process's string table for good.
    bool SetText(const CName& text);
    static constexpr int32_t kMaxTextLength = 4096;
    /// Rebuilds the text from the parts (with a leading "*" when star); whether it changed.
    bool BuildText(bool star);
    /// SetText, then Resolve(force = whether the text changed).
    bool SetTextAndResolve(const CName& text);

    /// Finds the target again from the holder's owner. False when it cannot even try (no holder,
    /// no owner, owner not in the tree); true otherwise, resolved or not.
    bool Resolve(bool force);

    /// Binds the link to its holding property (null unbinds) and resolves it.
    void SetHolder(const CHandle& holder);
    /// Points the link at a node, keeping the property part; the text is rewritten (absolute, or
    /// relative in the form the current text uses).
    void SetNode(const CHandle& node);
    /// Points the link at a whole property; the holder must have a live owner.
    void SetProperty(const CHandle& property);
    /// Copies node path, property name, element and component from other, re-resolving; nothing
    /// happens when they are all equal (the "*" is not compared).
    void Assign(const CPropertyLink& other);
    /// Whether node path, property name, element or component differ (the text is not compared).
    bool Differs(const CPropertyLink& other) const;

    /// The target part, up to date (list elements are fetched again, since list storage moves);
    /// null when unresolved or the target died.
    void* GetValuePointer();
    /// The value type id of the target part; 0 when unresolved. Node targets are type Node.
    uint32_t GetPartType() const { return m_PartType; }
    /// The cached part pointer as last resolved, without refreshing.
    void* GetCachedPartPointer() const { return m_PartPointer; }

    /// Releases the target (and, with all, the Reference nodes passed on the way).
    void ForgetPassedReferences(bool all);
    /// Tells the holder that the link's target changed (owner callback, stamp, listeners).
    void NotifyHolder();
    void JoinGlobalList();
    void LeaveGlobalList();

    const CName& GetText() const { return m_Text; }
    const CName& GetNodePath() const { return m_NodePath; }
    const CName& GetPropertyName() const { return m_PropertyName; }
    int32_t GetElementIndex() const { return m_ElementIndex; }
    int32_t GetComponentIndex() const { return m_ComponentIndex; }
    /// The last byte of what a push or read through the resolved link meets (from the target
    /// node to the component index, at the start of the link), for look-ahead.
    const char* GetHotBytesEnd() const { return reinterpret_cast<const char*>(&m_ComponentIndex + 1) - 1; }
    /// The interned absolute path of the target node; empty until the first resolution after a
    /// change of text or holder.
    const CName& GetAbsolutePath() const { return m_AbsolutePath; }
    const CHandle& GetHolder() const { return m_Holder; }
    const CHandle& GetTargetNode() const { return m_TargetNode; }
    const CHandle& GetTargetProperty() const { return m_TargetProperty; }
    const std::vector<CHandle>& GetPassedReferences() const { return m_PassedReferences; }
    bool IsInGlobalList() const { return m_InGlobalList != 0; }
    bool HasClimbedIntoAsset() const { return m_ClimbedIntoAsset != 0; }

    // For FindNode, which records what a resolution passes on its way.
    void SetClimbedIntoAsset(bool climbed) { m_ClimbedIntoAsset = climbed ? 1 : 0; }
    void AddPassedReference(const CHandle& referenceNode) { m_PassedReferences.push_back(referenceNode); }

private:
    void ForgetAbsolutePath()
    {
        m_AbsolutePath = CName();
        m_AbsoluteBase = CName();
    }
    /// Removes the link from its holder's owner's outgoing list, when both are alive.
    void DetachFromHolderOwner();

    // What a push or a read through a resolved link meets comes first, together: a link then
    // mostly costs one cache line, wherever it lies (a Reference's link lies right after the
    // flags of its property). The rest keeps its order, and the link its size.
    CHandle m_TargetNode;
    CHandle m_TargetProperty;
    void* m_PartPointer = nullptr;
    uint32_t m_PartType = 0;
    int32_t m_ElementIndex = -1;
    int32_t m_ComponentIndex = -1;
    /// Reference nodes passed by the last resolution.
    std::vector<CHandle> m_PassedReferences;
    /// The node path part of the text, without the "*".
    CName m_NodePath;
    /// Empty for node targets.
    CName m_PropertyName;
    /// The whole text, interned.
    CName m_Text;
    CName m_AbsolutePath;
    CHandle m_Holder;
    uint8_t m_InGlobalList = 0;
    uint8_t m_ClimbedIntoAsset = 0;
    /// The owner's path key from which a relative absolute path was worked out.
    CName m_AbsoluteBase;
    /// The link's slot in the global list while it waits there, so leaving costs no search.
    uint32_t m_ListSlot = 0xFFFFFFFFu;

    friend void CompactLinkList();
};

// ---- The global list of unresolved links ---------------------------------------------------

/// Closes the holes that links leaving the list made; the engine frame calls it once per frame
/// (after finished jobs are released, before the per-type passes).
void CompactLinkList();
/// The list itself: waiting links, with null slots where links left since the last compaction.
const std::vector<CPropertyLink*>& GetLinkList();
/// Index of the lowest null slot, 0xFFFFFFFF when there is none.
uint32_t GetLinkListLowestFreeSlot();

/// A node's path changed from oldPath: every waiting link whose absolute path is oldPath is
/// pointed at the node (SetNode), so its text follows the node to its new place.
void RelinkWaitingLinks(const CName& oldPath, const CHandle& node);
/// Resolves again every waiting link whose absolute path is path (interned); with all, every
/// waiting link (a Reference node's path changed: any path may now pass through it).
void ResolveWaitingLinks(const CName& path, bool all);
/// A list property of the node at ownerPath grew to count elements: waiting links into that
/// node whose element index is set and below count are resolved again.
void ResolveWaitingElementLinks(const CName& ownerPath, uint32_t count);

/// Fills the conversion and equality cells of links, nodes, node sets and events. Idempotent; the
/// engine start calls it, and it also runs at static initialisation of the library's link code.
void RegisterLinkConversions();
