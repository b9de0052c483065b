#pragma once
// The node base. Every node of the engine and the game is a CNode (itself the type `Group`):
// a name unique among its siblings, a parent, children sorted by name, typed member properties
// and six base properties of its own, three of which (Path, StateGlobal, Ready) the base keeps
// in step with the tree. Nodes talk through 32-bit message codes: to their children, to their
// parent, or to the nodes whose Reference properties listen to them.
// Main thread only; handle counts are atomic because worker jobs hold node handles.
#include "engine/core/Name.h"
#include "engine/core/NodeMemory.h"
#include "engine/core/NodeStack.h"
#include "engine/core/Object.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

class CNodeType;
class CProperty;
class CPropertyLink;
class CXmlElement;
class CEventPayload;

/// Node message codes; a message may combine them.
enum ENodeMessage : uint32_t
{
    kMessageStateGlobal = 0x1,       ///< StateGlobal crossed the Disabled boundary
    kMessageReady = 0x2,             ///< Ready became true
    kMessageNotReady = 0x4,          ///< Ready became false
    kMessageJoined = 0x8,            ///< a node joined (to every ancestor, per node of the subtree)
    kMessageLeft = 0x10,             ///< a node left (as 8)
    kMessageRenamed = 0x20,          ///< a node's name changed
    kMessageMarked = 0x40,
    kMessageTouched = 0x80,
    kMessageRefresh = 0x800,         ///< refresh broadcast down the whole subtree
    kMessageNewParent = 0x20000,     ///< the node got a new parent (down its subtree)
    kMessageTransform = 0x40000,
    kMessageLoadStarted = 0x80000,   ///< passed up parent by parent
    kMessageLoadFinished = 0x100000, ///< passed up parent by parent
    kMessageSaved = 0x200000,
    kMessageFileLoadEnded = 0x400000,
    kMessagePropertyChanged = 0x800000,
    kMessageFromOtherNode = 0x40000000 ///< added for the mask test when the sender is another node
};

/// The options of State and StateGlobal.
enum ENodeState : uint32_t
{
    kStateDisabled = 0,
    kStateEnabled = 1,
    kStatePaused = 2
};

/// "Disabled", "Enabled", "Paused", then null.
extern const char16_t* const g_NodeStateOptions[4];

/// Installed by game code on nodes it wants to hear about; Touch calls it.
using NodeChangeCallback = void (*)(const CHandle& node, void* userData);

/// What GetIncomingLinks answers for a node nothing has linked to yet: always empty.
extern const std::vector<CPropertyLink*> g_NoIncomingLinks;

/// The node base; also the node type `Group`. Aligned to a cache line, so that the fields a
/// node class puts first (those its pass step reads) start a line of their own.
class alignas(64) CNode : public CObject
{
public:
    /// Builds a detached node; the empty name makes a root ("/").
    explicit CNode(const char16_t* name);
    ~CNode() override;

    /// Nodes live in the node slot pool (NodeMemory.h): those of one class side by side, in
    /// the order made, which is the order their type's pass walks them.
    static void* operator new(size_t bytes) { return AllocateNodeMemory(bytes); }
    static void* operator new(size_t bytes, std::align_val_t) { return AllocateNodeMemory(bytes); }
    static void operator delete(void* memory, size_t bytes) noexcept { FreeNodeMemory(memory, bytes); }
    static void operator delete(void* memory, size_t bytes, std::align_val_t) noexcept
    {
        FreeNodeMemory(memory, bytes);
    }

    /// Cancels the node's events, destroys its children last to first, detaches it and tells its
    /// type; does not free the node (DeleteNode does).
    void Destroy() override;
    const std::vector<CHandle>* GetChildHandles() const override { return &GetChildren(); }

    // ---- Virtual operations (derived classes override) ----------------------------------
    /// Called by the registry once the new node's type is set.
    virtual void OnCreate() {}
    /// Attaches to, moves under, or (null) detaches from a parent; see NodeChildren.cpp for the order
    /// of messages.
    virtual void SetParent(const CHandle& parent);
    /// Debug-drawing hook; nothing in the base.
    virtual void DrawDebugFor(const CHandle& target, const CHandle& camera, float extra);
    /// Clears the mark, calls the change callback, takes a stamp, sends 128 to the listeners.
    virtual void Touch();
    virtual void SetMark(bool mark);
    /// The Ready rule: own-ready, and no not-ready child whose own State is not Disabled.
    virtual bool IsReady();
    /// Writes the saved properties to a node-file element; the node files fill this in.
    virtual bool SaveProperties(CXmlElement* element);
    /// One step of a depth-first walk: pops the node and pushes its children. Classes that
    /// hide their subtree from walks override it to pop only.
    virtual void WalkStep(CNodeStack& stack);
    /// Reads the saved properties from a node-file element; the node files fill this in.
    virtual bool LoadProperties(CXmlElement* element);
    /// Mirrors this node's subtree under parent, matching nodes by name (NodeClone.cpp).
    virtual void Clone(CHandle& result, const CHandle& parent, const CName& rootName, bool keepExistingValues,
                       bool deep);
    /// The base passes 2048 and 0x20000 down, 0x80000 and 0x100000 up, ignores the rest, and
    /// ignores everything that arrives through a listening property (live link).
    virtual void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link);
    /// Computes a dirty property before it is read; nothing in the base.
    virtual void PullProperty(CProperty* property);
    /// Called by a member property after its value changed.
    virtual void OnPropertyChanged(CProperty* property);
    /// Called by a member property that has just been marked dirty.
    virtual void OnPropertyDirty(CProperty* property);
    /// Called by a child whose tag was set; nothing in the base.
    virtual void OnChildTagChanged(CNode& child);
    virtual void RemoveChild(const CHandle& child);
    virtual void AddChild(const CHandle& child);
    /// A link resolved to this node or one of its properties registers here.
    virtual void AddLink(CPropertyLink* link);
    virtual void RemoveLink(CPropertyLink* link);

    // ---- Properties -----------------------------------------------------------------------
    void AddProperty(CProperty* property);
    /// Appends the properties in the order given. That order is the one node files write them in
    /// and links find them by, so a class lists its properties once, here, in its constructor.
    void AddProperties(std::initializer_list<CProperty*> properties);
    void RemoveProperty(CProperty* property);
    /// Removes the listed properties from the last one down to and including mark, last first:
    /// a destructor names the first property its constructor added, and so lets go of its own
    /// (and of any added after them) before its members die. A mark not listed removes nothing.
    void RemovePropertiesDownTo(CProperty* mark);
    /// The first property whose name equals the view, or the null holder.
    const CHandle& FindProperty(const CName& name) const;
    const CHandle& GetProperty(const char16_t* name) const;
    const std::vector<CHandle>& GetProperties() const { return m_Properties; }
    size_t GetPropertyCount() const { return m_Properties.size(); }
    const CHandle& GetPropertyAt(size_t index) const { return m_Properties[index]; }

    // ---- Children -------------------------------------------------------------------------
    /// Binary search by name key; -1 when absent.
    int32_t FindChildIndex(const CName& name) const;
    const CHandle& FindChild(const CName& name) const;
    /// The node's index among the children when its parent is this node, else -1.
    int32_t IndexOfChild(const CHandle& node) const;
    const std::vector<CHandle>& GetChildren() const
    {
        SettleChildren();
        return m_ChildSlots;
    }
    size_t GetChildCount() const { return GetChildren().size(); }
    const CHandle& GetChild(size_t index) const { return GetChildren()[index]; }
    /// Destroys the children last to first; answers true.
    bool DestroyChildren();

    const CHandle& GetParentHandle() const { return m_Parent; }
    CNode* GetParent() const { return m_Parent.As<CNode>(); }
    const CHandle& GetTypeHandle() const { return m_Type; }
    CNodeType* GetNodeType() const;
    /// Set by the registry when it makes the node.
    void SetTypeHandle(const CHandle& type) { m_Type = type; }

    // ---- Kind -----------------------------------------------------------------------------
    bool IsKindOf(const CHandle& type) const;
    bool IsKindOf(const CNodeType* type) const;
    /// True for an empty text, or when the type name begins with it; false without a live type.
    bool TypeNameStartsWith(const char16_t* text) const;
    bool TypeNameStartsWith(const CName& text) const;
    /// Whether the node is this node or one of its ancestors.
    bool IsUnder(const CHandle& node) const;
    const CHandle& FindAncestorOfKind(const CHandle& type) const;

    // ---- Messages -------------------------------------------------------------------------
    void BroadcastToChildren(uint32_t message, const CHandle& sender);
    void SendToParent(uint32_t message, const CHandle& sender);
    /// Delivers the message to the nodes whose links listen to this node (only through the
    /// property filter when it is live), by the message masks of their holders.
    void NotifyListeners(uint32_t message, const CHandle& sender, const CHandle& propertyFilter);
    /// For each node of this subtree, tells every ancestor of this node and their listeners.
    void SendToAncestors(uint32_t message);
    /// Whether NotifyListeners might deliver a message this node sends about itself: false when
    /// no listener's mask takes it, so a caller can skip readying a delivery that ends at once.
    bool ListenersMayTake(uint32_t message)
    {
        if (!HasIncomingLinks())
            return false;
        if (m_ListenerMasksEpoch != g_MessageMaskEpoch)
            GatherListenerMasks();
        return (message & m_ListenerMasks) == message;
    }

    /// Asks early for what a per-type pass step reads of any node (its class, touch and listener
    /// fields in the first line, its state) and for the first line past the base, where node
    /// classes keep the fields their step reads. The instance walk calls it some nodes ahead, so
    /// that at 100,000 nodes the misses of several nodes overlap instead of each node waiting
    /// for its own.
    void PrefetchForPass() const
    {
        m_StateGlobalProperty.PrefetchFlags();
        __builtin_prefetch(&const_cast<CPropertyEnumeration&>(m_StateGlobalProperty).GetStoredIndex());
        PrefetchFirstLine();
        __builtin_prefetch(reinterpret_cast<const char*>(this) + sizeof(CNode));
    }
    /// The locality hints PrefetchFirstLine takes: into every cache level, or into the second
    /// level and below only.
    static constexpr int kPrefetchToFirstLevel = 3;
    static constexpr int kPrefetchToSecondLevel = 1;
    /// Asks early for the node's first line only, for a step that keeps its fields there
    /// (StepFields): a line asked for and never read still costs its trip from memory, which is
    /// what a walk over a million nodes is short of.
    template <int Locality = kPrefetchToFirstLevel>
    void PrefetchFirstLine() const
    {
        __builtin_prefetch(this, 0, Locality);
    }

    /// How many pass entries ahead PrefetchPushChain begins, and the nearest entry it still
    /// serves.
    static constexpr uint32_t kPushChainStages = 5;
    static constexpr uint32_t kPushChainLastStage = 3;
    /// One stage of asking early for what a value pushed from this node to its children reads:
    /// the node's own lines, then its first children's list and blocks. A walk calls it with
    /// stage kPushChainStages down to kPushChainLastStage as the node nears, one entry apart;
    /// each stage reads only pointers that the stage before asked for and asks for the next
    /// level, so the dependent misses are met several nodes early instead of one after another.
    /// The children's own lines are the pushing node's to ask for: it knows which it reads.
    /// Reads live objects only and changes nothing.
    void PrefetchPushChain(uint32_t stage) const;

    // ---- Marks, stamps, readiness ---------------------------------------------------------
    bool IsMarked() const { return m_Mark; }
    uint64_t GetTouchStamp() const { return m_TouchStamp; }
    void SetOwnReady(bool ready);
    bool IsOwnReady() const { return m_OwnReady; }
    void SetChangeCallback(NodeChangeCallback callback, void* userData)
    {
        m_ChangeCallback = callback;
        m_CallbackUserData = userData;
        m_HasChangeCallback = callback != nullptr;
    }
    NodeChangeCallback GetChangeCallback() const { return m_ChangeCallback; }
    /// The word Touch hands the callback; code may keep a word here without a callback (a
    /// panel keeps the instance handle it shows).
    void* GetChangeCallbackData() const { return m_CallbackUserData; }

    // ---- Links ----------------------------------------------------------------------------
    /// Releases the resolved incoming links into the global list of unresolved links.
    void ResetIncomingLinks();
    /// Resolves again the outgoing links that target the property (every one for a null holder).
    void ResolveElementLinks(const CHandle& property);
    /// Releases the incoming links that target the property, as ResetIncomingLinks does.
    void DetachLinksToProperty(const CHandle& property);
    /// Raises (enabled) or lowers the binding counts of the targets of the plain outgoing links.
    void AdjustBindingCounts(bool enabled);
    /// For each incoming link held by another node (of the kind, when given), calls
    /// action(node, userData).
    void ForEachLinkingNode(const CNodeType* kind, void (*action)(CNode* node, void* userData), void* userData);
    /// Links resolved to this node or its properties; a removed link leaves a null slot (trailing
    /// ones are dropped), and a new link takes the first null slot. The list lives as long as the
    /// node, so a caller may keep it across calls that add or drop links.
    const std::vector<CPropertyLink*>& GetIncomingLinks() const
    {
        return m_Incoming != nullptr ? m_Incoming->links : g_NoIncomingLinks;
    }
    /// Whether any slot of GetIncomingLinks is there, null or not; read from the node's first line.
    bool HasIncomingLinks() const { return m_HasIncomingLinks; }
    const std::vector<CPropertyLink*>& GetOutgoingLinks() const { return m_OutgoingLinks; }
    /// Called by a link binding to / leaving one of this node's properties (kept by address).
    void InsertOutgoingLink(CPropertyLink* link);
    void EraseOutgoingLink(CPropertyLink* link);

    // ---- Cloning --------------------------------------------------------------------------
    /// Copies the source's copied property values into this node's push targets changed at or
    /// after the stamp (0: regardless of stamps). Name and Path are never copied.
    void CopyProperties(const CHandle& source, uint64_t stamp);

    // ---- Base properties and plain fields -------------------------------------------------
    /// The interned current name (sibling order and lookups use it).
    const CName& GetNameKey() const { return m_NameKey; }
    /// The interned current path; empty until the node has had a parent (or "/" for a root).
    const CName& GetPathKey()
    {
        if (m_PathKeyPending)
            InternPathKey();
        return m_PathKey;
    }
    /// The Path text, computed first when dirty.
    const std::u16string& GetPathText();
    /// The Name text.
    const std::u16string& GetNameText();
    uint32_t GetStateIndex();
    uint32_t GetStateGlobalIndex();
    bool IsDisabledGlobally() { return GetStateGlobalIndex() == kStateDisabled; }
    bool GetReady();
    /// Sets State and notifies (which recomputes StateGlobal down the subtree).
    void SetState(uint32_t state);
    /// Sets Name and notifies (which renames, or refuses and restores).
    void SetName(const char16_t* name);

    CPropertyString& NameProperty() { return m_NameProperty; }
    CPropertyString& PathProperty() { return m_PathProperty; }
    CPropertyEnumeration& StateProperty() { return m_StateProperty; }
    CPropertyEnumeration& StateGlobalProperty() { return m_StateGlobalProperty; }
    CPropertyBool& DebugProperty() { return m_DebugProperty; }
    CPropertyBool& ReadyProperty() { return m_ReadyProperty; }

    int32_t GetTag() const { return m_Tag; }
    /// Sets the tag and tells the parent (a clone pool keeps its clones by tag).
    void SetTag(int32_t tag)
    {
        m_Tag = tag;
        if (CNode* parent = GetParent())
            parent->OnChildTagChanged(*this);
    }
    float GetSortKey() const { return m_SortKey; }
    void SetSortKey(float key) { m_SortKey = key; }
    uint32_t GetPreviousStateGlobal() const { return m_PreviousStateGlobal; }

protected:
    void OnNameChanged();
    void OnPathDirty();
    void OnPathChanged();
    void OnStateChanged();
    void OnStateGlobalDirty();
    void OnStateGlobalChanged();
    void OnReadyDirty();
    /// The StateGlobal rule for the current State and parent.
    uint32_t ComputeStateGlobal();

    /// Room in the node's first line for the fields a node class's pass step reads and writes
    /// every frame, so that the step meets no line but the one its touch meets anyway (a walk
    /// over a million nodes is bound by the lines it brings from memory). A class keeps one
    /// trivially destructible record of at most this size here: it makes it with
    /// MakeStepFields in its constructor, before anything can call it, and reads it with
    /// StepFields. The bytes are left unset for classes that keep none.
    static constexpr size_t kStepFieldBytes = 24;
    template <class T>
    T& MakeStepFields() noexcept
    {
        static_assert(sizeof(T) <= kStepFieldBytes && alignof(T) <= alignof(uint64_t),
                      "a step record must fit the room in the node's first line");
        static_assert(std::is_trivially_destructible_v<T>, "the node never destroys a step record");
        return *::new (static_cast<void*>(m_StepFields)) T{};
    }
    template <class T>
    T& StepFields() noexcept
    {
        return *std::launder(reinterpret_cast<T*>(m_StepFields));
    }
    template <class T>
    const T& StepFields() const noexcept
    {
        return *std::launder(reinterpret_cast<const T*>(m_StepFields));
    }

    // What a per-type pass step and a touch read of every node comes first, next to the object
    // root's own reference and in the same cache line as the class pointer (node memory starts
    // on a line), so a walk over many cold nodes meets one line per node: the mark and the
    // callback and incoming-link flags fill the root's tail padding, then the stamp, the pointer
    // to the incoming links and the step's own fields.
    bool m_Mark = false;
    /// Whether m_ChangeCallback is set, so that a touch reads the callback's line only when it is.
    bool m_HasChangeCallback = false;
    /// Whether the incoming list has a slot, null or not (HasIncomingLinks): a touch answers it
    /// from this line, without reading the list's record.
    bool m_HasIncomingLinks = false;
    /// The messages this node sends about itself that its one listener's owner answers by
    /// setting its mark alone (see FindSoleMarker); 0 when there is no such listener.
    uint8_t m_SoleMarkMessages = 0;
    uint64_t m_TouchStamp = 0;
    /// What the node keeps of the links that target it, made when the first one arrives and kept
    /// for the node's life: most nodes are never linked to, and keep one pointer of it.
    struct CIncomingLinks
    {
        /// See GetIncomingLinks.
        std::vector<CPropertyLink*> links;
        /// Slot of each link, made once a removal had to search a long list (a master with
        /// thousands of copies linked to it), then kept in step until the list is compacted.
        std::unique_ptr<std::unordered_map<const CPropertyLink*, uint32_t>> index;
        /// The slot the last leaving link had: the next one to leave is most often beside it.
        size_t lastRemoval = 0;
        /// No null slot lies before this one (where AddLink starts looking for one).
        size_t firstHole = 0;
        /// The null slots of links.
        uint32_t holes = 0;
    };
    std::unique_ptr<CIncomingLinks> m_Incoming;
    /// Sets m_SoleMarkMessages and m_SoleMarkReceiver for the current list and masks: a list of
    /// one link whose holder declares messages its owner only marks for.
    void FindSoleMarker();
    alignas(uint64_t) unsigned char m_StepFields[kStepFieldBytes];
    int32_t m_Tag = -1;
    /// Every message mask of a link ever registered here since the masks were last gathered (a
    /// superset of the current links' masks): a message outside it reaches no listener, and is
    /// not walked past each of them. Valid while m_ListenerMasksEpoch is the current mask epoch.
    /// On the line after the first, as the touch of a linked node reads them beside it, while
    /// the list's record is read only for a delivery.
    uint32_t m_ListenerMasks = 0;
    uint64_t m_ListenerMasksEpoch = 0;
    /// The owner m_SoleMarkMessages' deliveries mark: it comes right after the masks, so that
    /// such a delivery reads none of the list's lines, the link's or its holder's.
    CNode* m_SoleMarkReceiver = nullptr;

    /// The node's own block and its properties' come from one allocation (see CHandleBlockPack).
    /// The fields above it place StateGlobal so that its flags and its index, which most pass
    /// steps read, share one cache line; fields nobody reads with them go below the properties.
    [[no_unique_address]] CHandleBlockPack m_HandleBlockPack;
    CPropertyString m_NameProperty;
    CPropertyString m_PathProperty;
    CPropertyEnumeration m_StateProperty;
    CPropertyEnumeration m_StateGlobalProperty;
    CPropertyBool m_DebugProperty;
    CPropertyBool m_ReadyProperty;

    float m_SortKey = 3.4028235e38f;
    /// The State index that the node last acted on.
    uint32_t m_LastState = kStateEnabled;
    uint32_t m_PreviousStateGlobal = kStateEnabled;
    bool m_OwnReady = true;
    /// The path changed and no waiting link needed its key yet: the key is the stored Path text,
    /// interned only when asked for or before that text is replaced. Most nodes get a path once
    /// and never have it asked for, and every interned text stays for the process's life.
    bool m_PathKeyPending = false;
    void InternPathKey();
    CName m_PathKey;
    CName m_NameKey;
    CHandle m_Parent;
    CHandle m_Type;
    std::vector<CHandle> m_Properties;
    // The last FindProperty answer (pushes ask every child for the same name, frame after
    // frame): the asked text, its length and the slot found. Forgotten whenever a property is
    // taken out, since that moves the slots; property names never change.
    mutable const char16_t* m_FoundPropertyText = nullptr;
    mutable int32_t m_FoundPropertyLength = 0;
    mutable uint32_t m_FoundPropertySlot = kNoSlot;
    /// The found slot's block, property and name, valid while the slot is.
    mutable CNodeHandle* m_FoundPropertyBlock = nullptr;
    mutable const CObject* m_FoundProperty = nullptr;
    mutable const char16_t* m_FoundPropertyName = nullptr;
    // Children. Seen from outside they are one vector sorted by name key, no two sharing a name.
    // Inside, m_ChildSlots is a sorted part [0, m_SortedChildren) followed by a tail in arrival
    // order, and a removed child leaves a hole (a null holder) until the next settle; every
    // reader settles first (merging the tail and closing the holes), so adding and removing
    // stay cheap however many siblings there are and whatever the order of their names.
    // m_ChildKeys holds, slot by slot, the name key the child had when it was added (a hole
    // keeps it), so that lookups search the sorted part without touching the nodes.
    mutable std::vector<CHandle> m_ChildSlots;
    mutable std::vector<CName> m_ChildKeys;
    mutable uint32_t m_SortedChildren = 0;
    mutable uint32_t m_ChildHoles = 0;
    /// Slot of each tail child by name text; only while the tail is not empty. An open-addressed
    /// table of slots (the keys are m_ChildKeys'), so a new tail child allocates nothing of its own.
    struct TailIndex
    {
        static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
        static constexpr uint32_t kRemoved = 0xFFFFFFFEu;
        std::vector<uint32_t> cells;
        uint32_t used = 0; ///< cells holding a slot or kRemoved
        uint32_t live = 0; ///< cells holding a slot
    };
    mutable std::unique_ptr<TailIndex> m_TailIndex;
    uint32_t FindTailSlot(const CName& name) const;
    void InsertTailSlot(uint32_t slot);
    void EraseTailSlot(uint32_t slot);
    /// This node's slot among its parent's children, or kNoSlot while it has none.
    mutable uint32_t m_SlotInParent = kNoSlot;
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

    void SettleChildren() const
    {
        if (m_ChildHoles != 0 || m_SortedChildren != m_ChildSlots.size())
            SettleChildrenSlow();
    }
    void SettleChildrenSlow() const;
    /// The slot of the live child of that name, or kNoSlot; does not settle.
    uint32_t FindChildSlot(const CName& name) const;
    void GatherListenerMasks();
    /// One step of asking ahead for the listener in the slot: stage 4 its link's holder field,
    /// 3 the holder's block, 2 the holder, 1 the receiving node; each reads what the stage
    /// above asked for.
    void PrefetchListener(size_t slot, uint32_t stage) const;
    /// Links held by this node's Reference properties, in ascending address order.
    std::vector<CPropertyLink*> m_OutgoingLinks;
    /// Read only after the callback itself, which a touch reads only when the flag says so.
    NodeChangeCallback m_ChangeCallback = nullptr;
    void* m_CallbackUserData = nullptr;
    // A derived class's first fields would otherwise fill the base's tail padding, on the
    // node's last line, so that a step's fields straddle two lines and only the second is the
    // one asked for ahead (at sizeof(CNode)). Ending the base's data on a line puts them there.
    alignas(64) unsigned char m_EndOfBase[0];
};

/// A group that empties itself when its `Clear` event property fires ("Group:Clear");
/// the base of the clone, loader and instance groups.
class CClearableGroup : public CNode
{
public:
    explicit CClearableGroup(const char16_t* name);
    ~CClearableGroup() override;
    /// Runs DestroyChildren; answers true.
    virtual bool DestroyAllChildren();

protected:
    CPropertyEvent m_ClearProperty;
};

/// The base of the nodes that act on a transform: a `Parent` reference (type "Tx", "../" at
/// first, so by default the node's own parent) with the message mask the derived class gives.
class CTxAttachedNode : public CNode
{
public:
    CTxAttachedNode(const char16_t* name, uint32_t messageMask);
    ~CTxAttachedNode() override;

protected:
    CPropertyReference m_ParentProperty;
};

/// The factory of `Group`: a plain CNode.
CNode* CreateGroupNode(const char16_t* name);
