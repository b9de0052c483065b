// Set nodes keep a live, address-ordered list of the nodes of their trees that pass their filter,
// follow the sets they watch, and forward their members into a target set while they are live.
#include "engine/nodes/value/Set.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The flags expected of NodeType, Set and NodeTree; Node and NodeCount have others.
constexpr uint32_t kCopiedPushSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

/// Listens to one node as a set's NodeTree does (8 and 16, also from other nodes) and records
/// what arrives; may run a reaction on each message.
class CWatcher : public CNode
{
public:
    explicit CWatcher(const char16_t* name) : CNode(name) { AddProperty(&watch); }
    // The node lists the address of a member. The property has to leave the list here, because
    // members are destroyed before the CNode base destructor runs.
    ~CWatcher() override { RemoveProperty(&watch); }
    // Messages that arrive through another link than watch belong to the base class and are not
    // recorded, so heard tells of the watched node alone.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override
    {
        if (link.Get() != &watch)
        {
            CNode::HandleMessage(message, sender, link);
            return;
        }
        // Recorded before the reaction runs. A reaction may change the watched set and cause
        // further messages, which then stand behind the one that led to them.
        heard.emplace_back(message, sender);
        if (reaction != nullptr)
            reaction(sender, reactionData);
    }
    // The low part of the mask, 0x18, is 8 + 16. The whole mask equals the one the first test
    // expects of NodeTree.
    CPropertyReference watch{u"Watch", u"", nullptr, 0, 0x40000018u};
    std::vector<std::pair<uint32_t, CHandle>> heard;
    void (*reaction)(const CHandle& sender, void* data) = nullptr;
    void* reactionData = nullptr;
};

CNode* MakeWatcher(const char16_t* name)
{
    return new CWatcher(name);
}

// Gives each set class a plain function of its own that fits RegisterNodeType.
template <class T>
CNode* MakeSetNode(const char16_t* name)
{
    return new T(name);
}

// Builds a fresh engine tree for each test, with the two set types, a watcher and some plain types
// that serve as members. The tests change sets or the tree around them and then compare sorted
// member names, the count and the messages a watcher has heard.
class SetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Set", u"", &MakeSetNode<CSet>, true);
        RegisterNodeType(u"Set:2D", u"", &MakeSetNode<CSet2D>, true);
        // These types share one factory and differ in name alone, so what a filter accepts depends
        // on the type name. A colon separates a base type from a type derived from it.
        for (const char16_t* plain : {u"Item", u"Item:Derived", u"Other", u"Tx:Render", u"Tx:Render:Special", u"Tx:Pick"})
            RegisterNodeType(plain, u"", &CreateGroupNode, true);
        RegisterNodeType(u"Watcher", u"", &MakeWatcher, true);
        m_Root = GetRootNode();
    }
    void TearDown() override
    {
        m_Root.Release();
        DestroyEngineTree();
    }

    CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        return CreateNode(CName(type), CName(name), parent);
    }
    CSet* MakeSet(const char16_t* name, const CHandle& parent, const char16_t* type = u"Set")
    {
        return Make(type, name, parent).As<CSet>();
    }
    static void SetTrees(CSet* set, std::vector<const char16_t*> paths)
    {
        set->NodeTreeProperty().SetLinkTexts(paths.data(), paths.size());
    }
    static void SetType(CSet* set, const char16_t* type) { set->NodeTypeProperty().Set(type); }
    /// The member names in member order, sorted by name for comparison.
    static std::vector<std::u16string> Names(CSet* set)
    {
        std::vector<std::u16string> names;
        // Members are ordered by address, which can differ between runs, hence the sort before
        // comparing. A member that no longer gives a node is left out, so the list can be shorter
        // than GetMembers.
        for (const CHandle& member : set->GetMembers())
            if (CNode* node = member.As<CNode>())
                names.push_back(node->GetNameText());
        std::sort(names.begin(), names.end());
        return names;
    }
    CWatcher* Watch(const CHandle& node)
    {
        CWatcher* watcher = Make(u"Watcher", u"Watcher", m_Root).As<CWatcher>();
        // What the set sent before this point is not heard, so a test attaches the watcher before
        // the changes it wants to observe.
        watcher->watch.SetNode(node);
        return watcher;
    }

    /// /Layer (Item) with A (Item), B (Item:Derived), C (Other) and A/Deep (Item).
    void MakeLayer()
    {
        m_Layer = Make(u"Item", u"Layer", m_Root);
        CHandle a = Make(u"Item", u"A", m_Layer);
        Make(u"Item:Derived", u"B", m_Layer);
        // The one node of the layer that an Item filter turns away.
        Make(u"Other", u"C", m_Layer);
        Make(u"Item", u"Deep", a);
    }

    CHandle m_Root;
    CHandle m_Layer;
};

using NameList = std::vector<std::u16string>;

// ---- Properties and types ------------------------------------------------------------------

TEST_F(SetTest, PropertiesFollowTheBaseInOrderWithTheirFlags)
{
    struct Case
    {
        const char16_t* name;
        uint32_t type;
        uint32_t flags;
    } cases[] = {
        {u"NodeType", ValueTypeString, kCopiedPushSaved},
        {u"Set", ValueTypeReference, kCopiedPushSaved},
        {u"Node", ValueTypeNodeSet, PropertyFlagBinary},
        {u"NodeTree", ValueTypeReferenceVector, kCopiedPushSaved},
        {u"NodeCount", ValueTypeU32, PropertyFlagCopied | PropertyFlagDirty},
    };
    CSet* set = MakeSet(u"S", m_Root);
    // Six properties come from the base class, at index 0 to 5, and the five of the set follow
    // from index 6.
    ASSERT_EQ(set->GetPropertyCount(), 6u + 5u);
    for (size_t i = 0; i < 5; ++i)
    {
        CProperty* property = set->GetPropertyAt(6 + i).As<CProperty>();
        EXPECT_EQ(std::u16string(property->GetName()), cases[i].name);
        EXPECT_EQ(property->GetType(), cases[i].type) << i;
        EXPECT_EQ(property->GetFlags(), cases[i].flags) << i;
    }
    EXPECT_EQ(set->SetProperty().GetMessageMask(), 256u);
    EXPECT_EQ(set->NodeTreeProperty().GetMessageMask(), 0x40000018u);
    // This read has to come after the flag loop: NodeCount starts dirty, as the table demands, and
    // reading it computes the count and clears that flag.
    EXPECT_EQ(set->GetNodeCount(), 0u);
    EXPECT_FALSE(set->NodeCountProperty().IsDirty());

    // Set:2D neither saves nor copies a type name it does not use.
    CSet* flat = MakeSet(u"Flat", m_Root, u"Set:2D");
    EXPECT_EQ(flat->NodeTypeProperty().GetFlags(), 0u);
}

// ---- Collecting ----------------------------------------------------------------------------

TEST_F(SetTest, TypeFilterCollectsTheRootAndDerivedTypesBelowTheTree)
{
    MakeLayer();
    CSet* set = MakeSet(u"S", m_Root);
    SetType(set, u"Item");
    // The node named by the path is a candidate too, so Layer itself becomes a member next to the
    // nodes below it.
    SetTrees(set, {u"/Layer"});
    EXPECT_EQ(Names(set), (NameList{u"A", u"B", u"Deep", u"Layer"}));
    EXPECT_EQ(set->GetNodeCount(), 4u);

    // Nodes joining and leaving the tree later are followed through the root's messages.
    CHandle late = Make(u"Item", u"Late", m_Layer);
    Make(u"Other", u"Ignored", m_Layer);
    EXPECT_TRUE(set->Contains(late));
    // Late raises the count from 4 to 5; Ignored joins the same tree but fails the filter.
    EXPECT_EQ(set->GetNodeCount(), 5u);
    // The node stays alive and still has a matching type. It leaves the set because it is no
    // longer below the layer.
    late.As<CNode>()->SetParent(m_Root);
    EXPECT_FALSE(set->Contains(late));
    EXPECT_EQ(set->GetNodeCount(), 4u);
}

TEST_F(SetTest, EmptyCriteriaCollectOnlyTheOwnDescendants)
{
    MakeLayer();
    CSet* set = MakeSet(u"S", m_Root);
    CHandle self = set->GetHandle();
    // Created after the set, with no filter and no tree given: a node below the set joins as soon
    // as it is made.
    CHandle child = Make(u"Other", u"Child", self);
    Make(u"Item", u"Grandchild", child);
    EXPECT_EQ(Names(set), (NameList{u"Child", u"Grandchild"}));
    // Collecting from nothing has to reach the same members as following the nodes one by one,
    // still without the set itself or the unrelated layer.
    set->Rebuild();
    EXPECT_EQ(Names(set), (NameList{u"Child", u"Grandchild"}));
    EXPECT_FALSE(set->Contains(self));
}

TEST_F(SetTest, NodeTypeChangesRefilterTheTrees)
{
    // A type name that is not registered filters nothing, just like an empty one, whereas a
    // registered type without nodes in the tree leaves the set empty.
    struct Case
    {
        const char16_t* type;
        NameList members;
    } cases[] = {
        {u"NoSuchType", {u"A", u"B", u"C", u"Deep", u"Layer"}},
        {u"Item:Derived", {u"B"}},
        {u"Tx:Pick", {}},
        {u"", {u"A", u"B", u"C", u"Deep", u"Layer"}},
        {u"Item", {u"A", u"B", u"Deep", u"Layer"}},
    };
    MakeLayer();
    CSet* set = MakeSet(u"S", m_Root);
    SetTrees(set, {u"/Layer"});
    // The cases run on one set and in this order, so each starts from the members of the case
    // before. Going from five to one, to none and back to five shows that refiltering both drops
    // nodes and finds them again.
    for (const Case& c : cases)
    {
        SetType(set, c.type);
        EXPECT_EQ(Names(set), c.members) << std::string(c.type, c.type + std::char_traits<char16_t>::length(c.type));
        EXPECT_EQ(set->GetNodeCount(), c.members.size());
    }
}

TEST_F(SetTest, Set2DTakesOnlyRenderAndPickNodesOfTheExactTypes)
{
    CHandle layer = Make(u"Group", u"Layer", m_Root);
    Make(u"Tx:Render", u"R", layer);
    Make(u"Tx:Pick", u"P", layer);
    Make(u"Tx:Render:Special", u"Derived", layer);
    Make(u"Item", u"I", layer);
    CSet* set = MakeSet(u"Flat", m_Root, u"Set:2D");
    // Has no effect on this set type: the Item node stays out and the render and pick nodes come
    // in. The derived render type is refused, although a plain Set filtering by Tx:Render would
    // take it.
    SetType(set, u"Item");
    SetTrees(set, {u"/Layer"});
    EXPECT_EQ(Names(set), (NameList{u"P", u"R"}));
}

// ---- Explicit membership -------------------------------------------------------------------

TEST_F(SetTest, RefusedAddsAndRemovesOfNonMembersAnswerFalseAndSendNothing)
{
    CSet* set = MakeSet(u"S", m_Root);
    SetType(set, u"Item");
    CHandle item = Make(u"Item", u"I", m_Root);
    CHandle other = Make(u"Other", u"O", m_Root);
    CWatcher* watcher = Watch(set->GetHandle());
    const uint64_t nodeStamp = set->NodeProperty().GetChangeStamp();

    // The refused cases in turn: the set itself, a node of the wrong type, an empty handle, and
    // the removal of something that is not a member. None of them may reach the watcher.
    EXPECT_FALSE(set->Add(set->GetHandle()));
    EXPECT_FALSE(set->Add(other));
    EXPECT_FALSE(set->Add(CHandle()));
    EXPECT_FALSE(set->Remove(item));
    EXPECT_FALSE(set->Remove(CHandle()));
    EXPECT_TRUE(watcher->heard.empty());

    EXPECT_TRUE(set->Add(item));
    // Adding a member a second time is refused and sends nothing, so the watcher still holds a
    // single message.
    EXPECT_FALSE(set->Add(item));
    ASSERT_EQ(watcher->heard.size(), 1u);
    // Message 8 tells of a node that was added and 16 of one that was removed; the sender is the
    // member, not the set.
    EXPECT_EQ(watcher->heard[0].first, 8u);
    EXPECT_TRUE(watcher->heard[0].second == item);
    // Add and Remove leave `Node` to the callers that batch them.
    EXPECT_EQ(set->NodeProperty().GetChangeStamp(), nodeStamp);
    EXPECT_TRUE(set->Remove(item));
    ASSERT_EQ(watcher->heard.size(), 2u);
    EXPECT_EQ(watcher->heard[1].first, 16u);
}

TEST_F(SetTest, NodeCountIsComputedWhenReadAfterChanges)
{
    CSet* set = MakeSet(u"S", m_Root);
    CHandle a = Make(u"Item", u"A", m_Root);
    CHandle b = Make(u"Item", u"B", m_Root);
    CHandle c = Make(u"Item", u"C", m_Root);
    EXPECT_TRUE(set->Add(a));
    EXPECT_TRUE(set->Add(b));
    EXPECT_TRUE(set->Add(c));
    // Adding merely marks the count as out of date. Three adds and one removal are then settled by
    // a single read, which gives 2 and clears the mark.
    EXPECT_TRUE(set->NodeCountProperty().IsDirty());
    EXPECT_TRUE(set->Remove(b));
    EXPECT_EQ(set->GetNodeCount(), 2u);
    EXPECT_FALSE(set->NodeCountProperty().IsDirty());
    // An index past the two remaining members gives an empty handle.
    EXPECT_EQ(set->RemoveAt(5), CHandle());
}

TEST_F(SetTest, MembersStayInLookupOrderWithoutDuplicates)
{
    CSet* set = MakeSet(u"S", m_Root);
    std::vector<CHandle> nodes;
    for (const char16_t* name : {u"N0", u"N1", u"N2", u"N3", u"N4", u"N5", u"N6", u"N7"})
        nodes.push_back(Make(u"Item", name, m_Root));
    // The order is mixed and 3 and 5 come twice, so ten calls have to leave eight members.
    for (size_t i : {5u, 1u, 7u, 0u, 3u, 6u, 2u, 4u, 3u, 5u})
        set->Add(nodes[i]);
    const std::vector<CHandle>& members = set->GetMembers();
    ASSERT_EQ(members.size(), 8u);
    for (size_t i = 0; i < members.size(); ++i)
    {
        // The lower bound is the first position whose entry is not less than the handle. Finding i
        // for member i proves that the list ascends strictly; with a duplicate, the second copy
        // would find the position of the first.
        EXPECT_EQ(LowerBoundHandle(members, members[i]), i);
        EXPECT_TRUE(set->Contains(nodes[i]));
    }
    // An empty handle sorts before every node.
    EXPECT_EQ(LowerBoundHandle(members, CHandle()), 0u);
}

TEST_F(SetTest, AddSubtreeOfMembersChangesNothingAndDoesNotNotifyNode)
{
    MakeLayer();
    CSet* set = MakeSet(u"S", m_Root);
    EXPECT_TRUE(set->AddSubtree(m_Layer));
    EXPECT_EQ(Names(set), (NameList{u"A", u"B", u"C", u"Deep", u"Layer"}));
    // Taken after the first walk, which did change the set. The repeated walk finds nothing to
    // add, answers false and has to leave this stamp alone.
    const uint64_t stamp = set->NodeProperty().GetChangeStamp();
    EXPECT_FALSE(set->AddSubtree(m_Layer));
    EXPECT_EQ(set->NodeProperty().GetChangeStamp(), stamp);

    CHandle a = m_Layer.As<CNode>()->FindChild(CName(u"A"));
    // Takes out A together with Deep below it, so three of the five members remain. A second call
    // finds none of them and answers false.
    EXPECT_TRUE(set->RemoveSubtree(a));
    EXPECT_EQ(Names(set), (NameList{u"B", u"C", u"Layer"}));
    EXPECT_GT(set->NodeProperty().GetChangeStamp(), stamp);
    EXPECT_FALSE(set->RemoveSubtree(a));
}

// The names stay in order of arrival, so that a test can compare the order of a walk. Each sender
// has to be alive still when this is called.
std::vector<std::u16string> HeardNames(const CWatcher* watcher, uint32_t message)
{
    std::vector<std::u16string> names;
    for (const auto& [heard, sender] : watcher->heard)
        if (heard == message)
            names.push_back(sender.As<CNode>()->GetNameText());
    return names;
}

// Taking a member out again from a handler, before its own turn comes.
void RemoveDeepFromSet(const CHandle& sender, void* data)
{
    CSet* set = static_cast<CSet*>(data);
    // The removal sends a message to the same watcher and so enters this function again, now with
    // Deep as the sender. The name check ends it there.
    if (sender.As<CNode>()->GetNameText() == u"A")
        set->Remove(sender.As<CNode>()->FindChild(CName(u"Deep")));
}

TEST_F(SetTest, SubtreeWalksTellOfEachMemberInWalkOrder)
{
    MakeLayer();
    CSet* target = MakeSet(u"Target", m_Root);
    CSet* set = MakeSet(u"S", m_Root);
    // Linked while the set is still empty, so whatever the target gets was forwarded during the
    // walk.
    set->SetProperty().SetLinkText(u"/Target");
    CWatcher* watcher = Watch(set->GetHandle());
    EXPECT_TRUE(set->AddSubtree(m_Layer));
    // Parent first, children in name order; the target hears of each as it goes.
    const NameList walk{u"Layer", u"A", u"Deep", u"B", u"C"};
    EXPECT_EQ(HeardNames(watcher, 8), walk);
    EXPECT_EQ(Names(target), (NameList{u"A", u"B", u"C", u"Deep", u"Layer"}));
    EXPECT_EQ(set->GetNodeCount(), 5u);
    EXPECT_TRUE(set->RemoveSubtree(m_Layer));
    EXPECT_EQ(HeardNames(watcher, 16), walk);
    EXPECT_TRUE(target->GetMembers().empty());
    EXPECT_EQ(set->GetNodeCount(), 0u);

    // A member taken out by a handler before its turn is told of once, as removed.
    watcher->heard.clear();
    watcher->reaction = &RemoveDeepFromSet;
    watcher->reactionData = set;
    EXPECT_TRUE(set->AddSubtree(m_Layer));
    EXPECT_EQ(HeardNames(watcher, 8), (NameList{u"Layer", u"A", u"B", u"C"}));
    // Deep could be removed while A was being announced, so it was already a member then. The walk
    // has to notice that it is gone and skip it when its turn comes, which leaves four of five
    // members in both sets.
    EXPECT_EQ(HeardNames(watcher, 16), (NameList{u"Deep"}));
    EXPECT_EQ(Names(set), (NameList{u"A", u"B", u"C", u"Layer"}));
    EXPECT_EQ(Names(target), (NameList{u"A", u"B", u"C", u"Layer"}));
    EXPECT_EQ(set->GetNodeCount(), 4u);
}

TEST_F(SetTest, TreesReachedTwiceGiveEachNodeOnce)
{
    // The layer is a root of its own and lies below the other root too.
    MakeLayer();
    CSet* set = MakeSet(u"S", m_Root);
    CWatcher* watcher = Watch(set->GetHandle());
    // The layer is named twice, and A is reached both through it and through its own path.
    SetTrees(set, {u"/Layer", u"/Layer/A", u"/Layer"});
    EXPECT_EQ(Names(set), (NameList{u"A", u"B", u"C", u"Deep", u"Layer"}));
    // Empties the set although its paths still name the layer, so the rebuild has to find all five
    // nodes again.
    EXPECT_TRUE(set->RemoveSubtree(m_Layer));
    watcher->heard.clear();
    set->Rebuild();
    // Three paths lead to the nodes, yet each of the five is announced once.
    EXPECT_EQ(HeardNames(watcher, 8).size(), 5u);
    EXPECT_EQ(set->GetNodeCount(), 5u);
    const std::vector<CHandle>& members = set->GetMembers();
    for (size_t i = 0; i < members.size(); ++i)
        EXPECT_EQ(LowerBoundHandle(members, members[i]), i);
}

// A handler that walks another set while this set walks must not eat the outer walk's entries.
void AddSubtreeToOther(const CHandle& sender, void* data)
{
    static_cast<CSet*>(data)->AddSubtree(sender);
}

TEST_F(SetTest, WalksStartedByHandlersLeaveTheOuterWalkWhole)
{
    MakeLayer();
    CSet* outer = MakeSet(u"Outer", m_Root);
    CSet* inner = MakeSet(u"Inner", m_Root);
    CWatcher* watcher = Watch(outer->GetHandle());
    // Each of the five messages starts a complete walk of the inner set in the middle of the outer
    // one. The first, from Layer, already brings in all five nodes; the later ones find them
    // present.
    watcher->reaction = &AddSubtreeToOther;
    watcher->reactionData = inner;
    EXPECT_TRUE(outer->AddSubtree(m_Layer));
    EXPECT_EQ(Names(outer), (NameList{u"A", u"B", u"C", u"Deep", u"Layer"}));
    EXPECT_EQ(Names(inner), (NameList{u"A", u"B", u"C", u"Deep", u"Layer"}));
    // The walks share this stack. It is empty again only if every walk, nested or not, took off
    // just what it had put on.
    EXPECT_TRUE(GetSetWalkStack().IsEmpty());
}

TEST_F(SetTest, DeadMembersDoNotDisturbLookups)
{
    CSet* set = MakeSet(u"S", m_Root);
    CHandle a = Make(u"Item", u"A", m_Root);
    CHandle b = Make(u"Item", u"B", m_Root);
    CHandle c = Make(u"Item", u"C", m_Root);
    set->Add(a);
    set->Add(b);
    set->Add(c);
    // A second handle to the node, kept so that the test can still name the member once the node
    // is deleted.
    CHandle dead(b);
    DeleteNode(b); // callers should remove first; this one did not
    EXPECT_FALSE(dead.IsAlive());
    // The dead entry is still in the list and has to keep its place in the order, or the search
    // for its neighbours would go wrong.
    EXPECT_TRUE(set->Contains(a));
    EXPECT_TRUE(set->Contains(c));
    EXPECT_FALSE(set->Add(dead));
    // A dead node can no longer be added but can still be removed, so a stale entry does not have
    // to stay. With C gone as well, one of the three members is left.
    EXPECT_TRUE(set->Remove(dead));
    EXPECT_TRUE(set->Remove(c));
    EXPECT_EQ(Names(set), (NameList{u"A"}));
    EXPECT_EQ(set->GetNodeCount(), 1u);
}

// ---- Sets feeding sets ---------------------------------------------------------------------

TEST_F(SetTest, ASetWatchingAnotherFollowsItUnderItsOwnFilter)
{
    CSet* b = MakeSet(u"B", m_Root);
    CSet* a = MakeSet(u"A", m_Root);
    SetType(a, u"Item");
    // B is a set and not an Item, so it does not become a member itself. What it adds later does
    // reach A, where the filter lets the Item in and keeps the Other out.
    SetTrees(a, {u"/B"});
    CHandle item = Make(u"Item", u"I", m_Root);
    CHandle other = Make(u"Other", u"O", m_Root);
    EXPECT_TRUE(b->Add(item));
    EXPECT_TRUE(b->Add(other));
    EXPECT_EQ(Names(a), (NameList{u"I"}));
    EXPECT_EQ(a->GetNodeCount(), 1u);
    EXPECT_TRUE(b->Remove(item));
    EXPECT_TRUE(a->GetMembers().empty());
    EXPECT_EQ(a->GetNodeCount(), 0u);
}

TEST_F(SetTest, TheSetTargetHoldsTheMembersWhileTheSourceIsLive)
{
    CSet* c = MakeSet(u"C", m_Root);
    CSet* d = MakeSet(u"D", m_Root);
    CHandle group = Make(u"Group", u"G", m_Root);
    // Placed below a group so that the test can switch the set through its parent's state.
    CSet* a = MakeSet(u"A", group);
    CHandle x = Make(u"Item", u"X", m_Root);
    CHandle y = Make(u"Item", u"Y", m_Root);
    a->Add(x);
    // X is already a member at this point: linking a target hands over the present members at
    // once, while Y shows that later ones follow.
    a->SetProperty().SetLinkText(u"/C");
    EXPECT_EQ(Names(c), (NameList{u"X"}));
    a->Add(y);
    EXPECT_EQ(Names(c), (NameList{u"X", u"Y"}));

    // A paused source still counts as live and leaves its members in the target; a disabled one
    // takes them out.
    group.As<CNode>()->SetState(kStatePaused);
    EXPECT_EQ(Names(c), (NameList{u"X", u"Y"}));
    group.As<CNode>()->SetState(kStateDisabled);
    EXPECT_TRUE(c->GetMembers().empty());
    // A Disabled set still collects, but keeps it to itself.
    a->Remove(y);
    EXPECT_TRUE(c->GetMembers().empty());
    // The target is filled from the members of this moment, so Y, removed while the set was
    // disabled, does not come back.
    group.As<CNode>()->SetState(kStateEnabled);
    EXPECT_EQ(Names(c), (NameList{u"X"}));

    // Changing the link takes the members out of the old target and puts them into the new one.
    a->SetProperty().SetLinkText(u"/D");
    EXPECT_TRUE(c->GetMembers().empty());
    EXPECT_EQ(Names(d), (NameList{u"X"}));

    CHandle source = a->GetHandle();
    // Deleting the source has to withdraw its members as well, or D would keep nodes that nobody
    // is left to take out.
    DeleteNode(source);
    EXPECT_TRUE(d->GetMembers().empty());
}

TEST_F(SetTest, ARebuiltSetTakesTheMembersOfTheSetsThatTargetIt)
{
    CSet* feeder = MakeSet(u"Feeder", m_Root);
    CSet* target = MakeSet(u"Target", m_Root);
    CHandle item = Make(u"Item", u"I", m_Root);
    CHandle other = Make(u"Other", u"O", m_Root);
    feeder->Add(item);
    feeder->Add(other);
    feeder->SetProperty().SetLinkText(u"/Target");
    EXPECT_EQ(Names(target), (NameList{u"I", u"O"}));
    // The new filter rebuilds the target, which has no tree to collect from. Its members come back
    // from the feeder, this time without the Other node.
    SetType(target, u"Item");
    EXPECT_EQ(Names(target), (NameList{u"I"}));
}

TEST_F(SetTest, SetsTargetingEachOtherSettle)
{
    CSet* a = MakeSet(u"A", m_Root);
    CSet* c = MakeSet(u"C", m_Root);
    a->SetProperty().SetLinkText(u"/C");
    c->SetProperty().SetLinkText(u"/A");
    CHandle x = Make(u"Item", u"X", m_Root);
    // A adds X and forwards it to C, which forwards it to A again. That add is refused because X
    // is a member already, and a refused add sends nothing, so the ring ends. Removal comes to
    // rest in the same way.
    EXPECT_TRUE(a->Add(x));
    EXPECT_TRUE(c->Contains(x));
    EXPECT_TRUE(c->Remove(x));
    EXPECT_FALSE(a->Contains(x));
    EXPECT_FALSE(c->Contains(x));
}
} // namespace
