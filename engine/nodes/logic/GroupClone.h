#pragma once
// Clone pools. A `Group:Clone` keeps a pool of clones of one master tree as its children: a free
// clone is Disabled, one in use is not. Panels acquire clones by name or by tag, fill and enable
// them, then free the ones they did not touch since a stamp, so that a changing list of things
// keeps a fixed set of node trees alive instead of making and destroying them.
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/logic/Clone.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

/// Node type `Group:Clone`. Main thread only.
class CGroupClone : public CClearableGroup
{
public:
    explicit CGroupClone(const char16_t* name);
    ~CGroupClone() override;

    /// Creates one clone below the pool, Disabled and untouched; an empty name gives the first
    /// free six-digit number name from the child count on. The null holder (logged) when the
    /// pool has no clone type or the type makes no node.
    const CHandle& CreateClone(const CName& name);
    /// The clone of that name, else a free clone renamed to it, else a new clone; touched (a new
    /// one too, so that the pass that made it does not free it). An empty name takes any free clone (keeping its name) or a new one.
    const CHandle& AcquireByName(const CName& name);
    /// The Enabled clone with that tag, else a free clone given the tag, else a new clone given
    /// the tag; touched. Tag -1 skips the search. A tag written onto a clone in the pool with
    /// SetTag is seen too.
    const CHandle& AcquireByTag(int32_t tag);
    /// The first Enabled clone with that tag; null for tag -1 or when none has it.
    const CHandle& FindByTag(int32_t tag) const;
    /// The first free clone at or after the cursor (the cursor moves to it), or null.
    const CHandle& FindNextFree();
    /// Makes the clone free and moves the cursor back to it when it lies before the cursor.
    void Release(const CHandle& clone);
    /// Makes every clone free; cursor to 0.
    void DisableAll();
    /// Makes free every clone in use whose touch stamp is older than the stamp.
    void DisableUntouched(uint64_t stamp);
    /// Destroys the clone of that name; the cursor steps back when it lay at or below it.
    void DestroyByName(const CName& name);
    /// True when no clone is in use.
    bool IsAllDisabled() const;
    /// Destroys every clone and creates AssetCount new ones from a ready master; true when built.
    bool Rebuild();

    /// The same operations on a pool pointer that may be null (then: the null holder / only the
    /// clone is disabled), for callers holding the pool by pointer.
    static const CHandle& AcquireByName(CGroupClone* pool, const CName& name);
    static void Release(CGroupClone* pool, const CHandle& clone);

    void WalkStep(CNodeStack& stack) override;
    /// Indexes a clone that joins the pool (or moves within it) under its tag.
    void AddChild(const CHandle& child) override;
    /// Indexes a clone under the tag just written onto it, by this pool or by anyone else.
    void OnChildTagChanged(CNode& child) override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;

    CPropertyReference& AssetProperty() { return m_Asset; }
    CPropertyString& AssetTypeProperty() { return m_AssetType; }
    CPropertyReference& AssetParentProperty() { return m_AssetParent; }
    CPropertyStringVector& PropertyNameProperty() { return m_PropertyName; }
    CPropertyStringVector& PropertyValueProperty() { return m_PropertyValue; }
    CPropertyU32& AssetCountProperty() { return m_AssetCount; }
    CPropertyU32& ActiveCountProperty() { return m_ActiveCount; }
    CPropertyEvent& DisableProperty() { return m_Disable; }
    CPropertyEvent& CloneProperty() { return m_CloneEvent; }
    /// The node type every clone is made of; null when AssetType names no registered type.
    const CHandle& GetCloneType() const { return m_CloneType; }
    uint32_t GetFreeCursor() const { return m_FreeCursor; }

private:
    /// Attaches a new clone to AssetParent and fills it from PropertyName / PropertyValue.
    void PrepareClone(CNode* clone);
    /// The first Enabled clone in child order with that tag (never for -1), through the index;
    /// index entries of clones that died, left or changed tag since are dropped on the way.
    const CHandle& FindEnabledByTag(int32_t tag) const;
    void IndexTag(CNode& clone);
    /// Indexes the children afresh, so that stale entries never outnumber the clones for long.
    void ReindexTags() const;

    CPropertyEvent m_Disable;
    CPropertyEvent m_CloneEvent;
    CPropertyReference m_Asset;
    CPropertyString m_AssetType;
    CPropertyReference m_AssetParent;
    CPropertyStringVector m_PropertyName;
    CPropertyStringVector m_PropertyValue;
    CPropertyU32 m_AssetCount;
    /// Clones that reported leaving Disabled minus those that reported going back.
    CPropertyU32 m_ActiveCount;
    CHandle m_CloneType;
    /// Where FindNextFree starts; the clones' reports keep it at the lowest freed index.
    uint32_t m_FreeCursor = 0;
    /// For each tag but -1, the clones that took it from the pool or joined the pool with it:
    /// every clone carrying the tag is among them, so a refresh by tag costs about its rows
    /// instead of their square. Whether a clone is Enabled, still here and still so tagged is
    /// checked when it is looked up, so state changes, renames and destruction need no
    /// bookkeeping. A tag written into a clone by other code while it is in the pool is not seen
    /// (the node base does not report tag changes): tags are the pool's keys. A cache, hence
    /// mutable.
    mutable std::unordered_map<int32_t, std::vector<CHandle>> m_TagIndex;
    mutable size_t m_TagEntries = 0;
};

/// Lets `Reference:Pool` take clones from `Group:Clone` pools (registering again does nothing).
void RegisterGroupClonePoolKind();
