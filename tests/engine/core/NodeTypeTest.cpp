// The node type registry: slots, abstract ancestors, instance lists, factories, partitions.
#include "engine/core/NodeType.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/StringTable.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
CNode* MakeGroup(const char16_t* name)
{
    return new CNode(name);
}

/// A single-instance factory: answers the node it keeps while it lives.
CHandle g_Kept;
// While the kept node lives, the name is ignored and the same pointer comes back, so the type is
// handed a node it has already set up. Once that node is gone, the next call makes a new one and
// keeps it instead.
CNode* MakeSingle(const char16_t* name)
{
    if (CNode* kept = g_Kept.As<CNode>())
        return kept;
    CNode* node = new CNode(name);
    g_Kept = node->GetHandle();
    return node;
}

// Compares blocks and not names, so a type registered later under the same name would not match a
// handle to the earlier one. Answers -1 when the type stands in no slot.
int32_t SlotOf(const CHandle& type)
{
    for (uint32_t i = 0; i < kMaxNodeTypes; ++i)
        if (GetNodeTypeSlot(i).Block() == type.Block())
            return static_cast<int32_t>(i);
    return -1;
}

bool Contains(const CNodeType* type, const CHandle& node)
{
    for (const CHandle& entry : type->GetInstances())
        if (entry.Block() == node.Block())
            return true;
    return false;
}

class NodeTypeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ResetLogForTesting();
        RegisterBaseNodeTypes();
    }
    void TearDown() override
    {
        // The handle is a global, so without this release it would carry over into the next test.
        g_Kept.Release();
        DestroyRootNode();
        DestroyAllNodeTypes();
        CancelEvents(nullptr);
    }

    bool Logged(uint32_t level, const std::u16string& text)
    {
        m_Log.Pump();
        return m_Log.Contains(level, text);
    }

    CLogCapture m_Log;
};

// Registering `Slot:First` also registers its ancestor `Slot`, which stays when `Slot:First` is
// taken out. `Other` has no ancestor and so needs exactly the one slot that was freed. The handle
// `first` is still held at that point, which shows that an outstanding handle does not keep the
// slot occupied.
TEST_F(NodeTypeTest, AFreedSlotIsTheNextOneTaken)
{
    CHandle first = RegisterNodeType(u"Slot:First", u"", &MakeGroup, false);
    const int32_t slot = SlotOf(first);
    ASSERT_GE(slot, 0);
    UnregisterNodeType(u"Slot:First");
    EXPECT_FALSE(first.IsAlive());
    EXPECT_TRUE(FindNodeType(CName(u"Slot:First")).IsNull());
    CHandle second = RegisterNodeType(u"Other", u"", &MakeGroup, false);
    EXPECT_EQ(SlotOf(second), slot);
}

// One registration makes three types, `Tx`, `Tx:Light` and `Tx:Light:Spot`, linked through their
// tree parents. The ancestors made on the way carry their full name as help and have no factory.
// Kind is then followed upwards only: the spot type is a `Tx`, but `Tx` is not a spot type.
TEST_F(NodeTypeTest, MissingAncestorsAreRegisteredAsAbstractTypes)
{
    CHandle spot = RegisterNodeType(u"Tx:Light:Spot", u"a spot light", &MakeGroup, false);
    CNodeType* light = FindNodeType(CName(u"Tx:Light")).As<CNodeType>();
    CNodeType* tx = FindNodeType(CName(u"Tx")).As<CNodeType>();
    ASSERT_NE(light, nullptr);
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(light->GetHelp().ToString(), u"Tx:Light");
    EXPECT_EQ(light->GetFactory(), nullptr);
    EXPECT_EQ(spot.As<CNodeType>()->GetTreeParent().Get(), light);
    EXPECT_EQ(light->GetTreeParent().Get(), tx);
    EXPECT_TRUE(tx->GetTreeParent().IsNull());
    EXPECT_TRUE(spot.As<CNodeType>()->IsKindOf(tx));
    EXPECT_FALSE(tx->IsKindOf(spot.As<CNodeType>()));
}

TEST_F(NodeTypeTest, ReRegisteringKeepsTheTypeAndItsInstances)
{
    CHandle type = RegisterNodeType(u"Again", u"first", &MakeGroup, false);
    CHandle node = type.As<CNodeType>()->CreateNode(CName(u"n"));
    CHandle declared = RegisterNodeType(u"Declared", u"", nullptr, false);
    // The second registration changes the help and the flag and adds a declared parent, but keeps
    // the type's block, so older handles stay valid.
    CHandle again = RegisterNodeType(u"Again", u"second", &MakeGroup, true, declared);
    EXPECT_EQ(again.Block(), type.Block());
    EXPECT_EQ(again.As<CNodeType>()->GetHelp().ToString(), u"second");
    EXPECT_TRUE(again.As<CNodeType>()->GetFlag());
    EXPECT_TRUE(Contains(again.As<CNodeType>(), node));
    // The node was made before the parent was declared and still counts as that kind, so the
    // answer does not depend on what was known at creation.
    EXPECT_TRUE(node.As<CNode>()->IsKindOf(declared));
}

TEST_F(NodeTypeTest, ANodeStandsInItsAncestorsListsAndDiesWithThem)
{
    CHandle type = RegisterNodeType(u"Nearest:Tx", u"", &MakeGroup, false);
    CHandle node = type.As<CNodeType>()->CreateNode(CName(u"near"));
    CNodeType* nearest = FindNodeType(CName(u"Nearest")).As<CNodeType>();
    EXPECT_TRUE(Contains(type.As<CNodeType>(), node));
    EXPECT_TRUE(Contains(nearest, node));
    EXPECT_EQ(node.As<CNode>()->GetTypeHandle().Block(), type.Block());
    // Only the ancestor goes. The node dies with it because it stands in the ancestor's list as
    // well, while its own type `Nearest:Tx` stays registered.
    UnregisterNodeType(u"Nearest");
    EXPECT_FALSE(node.IsAlive());
    EXPECT_TRUE(type.IsAlive());
}

TEST_F(NodeTypeTest, DeclaredParentMakesKindAndListsTheNode)
{
    CHandle base = RegisterNodeType(u"Shape", u"", nullptr, false);
    // `Shape` is no part of the name `Mesh:Box`; the link comes from the last argument alone.
    CHandle mesh = RegisterNodeType(u"Mesh:Box", u"", &MakeGroup, false, base);
    CHandle node = mesh.As<CNodeType>()->CreateNode(CName(u"box"));
    EXPECT_TRUE(node.As<CNode>()->IsKindOf(base));
    EXPECT_TRUE(Contains(base.As<CNodeType>(), node));
    EXPECT_FALSE(node.As<CNode>()->IsKindOf(FindNodeType(CName(u"Group"))));
}

TEST_F(NodeTypeTest, ASingleInstanceFactoryIsSetUpOnce)
{
    CHandle type = RegisterNodeType(u"Single", u"", &MakeSingle, false);
    CHandle first = type.As<CNodeType>()->CreateNode(CName(u"one"));
    const size_t entries = type.As<CNodeType>()->GetInstances().size();
    CHandle second = type.As<CNodeType>()->CreateNode(CName(u"two"));
    EXPECT_EQ(first.Block(), second.Block());
    // The second CreateNode receives the kept node from the factory and must not list it again.
    EXPECT_EQ(type.As<CNodeType>()->GetInstances().size(), entries);
}

TEST_F(NodeTypeTest, ATypeWithoutFactoryMakesNoNode)
{
    CHandle type = RegisterNodeType(u"Abstract:Thing", u"", &MakeGroup, false);
    // `Abstract` exists only as the ancestor made for `Abstract:Thing`, so it has no factory, and
    // the request ends in a null handle and a log entry.
    CHandle node = FindNodeType(CName(u"Abstract")).As<CNodeType>()->CreateNode(CName(u"x"));
    EXPECT_TRUE(node.IsNull());
    EXPECT_TRUE(Logged(8, u"Cannot create node 'x': node type Abstract has no factory"));
}

TEST_F(NodeTypeTest, TheRegistryRefusesA513thType)
{
    std::vector<CName> names;
    uint32_t i = 0;
    while (CountNodeTypes() < kMaxNodeTypes)
    {
        // The two letters count in base 26: i = 27 gives `FillerBb`. Below 512 the first letter
        // gets no further than T, so both stay within the alphabet and the names are distinct.
        names.push_back(InternNameFromString(u"Filler" + std::u16string(1, static_cast<char16_t>(u'A' + i / 26)) +
                                             std::u16string(1, static_cast<char16_t>(u'a' + i % 26))));
        // Has to be an assertion that ends the test: a refused registration would leave the count
        // unchanged and the loop would not end.
        ASSERT_TRUE(RegisterNodeType(names.back().text, u"", &MakeGroup, false).IsAlive());
        ++i;
    }
    CHandle refused = RegisterNodeType(u"OneTooMany", u"", &MakeGroup, false);
    EXPECT_TRUE(refused.IsNull());
    EXPECT_TRUE(Logged(8, u"Cannot register node type OneTooMany: all 512 type slots are in use"));
    EXPECT_TRUE(FindNodeType(CName(u"OneTooMany")).IsNull());
    // Redefining a live type still works when full; a name needing an ancestor does not fit.
    EXPECT_TRUE(RegisterNodeType(names.front().text, u"", &MakeGroup, false).IsAlive());
    // Frees a single slot. `New:Pair` needs two, one for itself and one for `New`, and is refused.
    // `Fits` then takes the slot, which shows that the refused pair left no `New` behind in it.
    UnregisterNodeType(names.back().text);
    EXPECT_TRUE(RegisterNodeType(u"New:Pair", u"", &MakeGroup, false).IsNull());
    EXPECT_TRUE(RegisterNodeType(u"Fits", u"", &MakeGroup, false).IsAlive());
    EXPECT_EQ(CountNodeTypes(), kMaxNodeTypes);
}

TEST_F(NodeTypeTest, SplitToNamesKeepsEveryPiece)
{
    struct Case
    {
        const char16_t* text;
        std::vector<std::u16string> pieces;
    };
    // A text with n separators gives n + 1 pieces, empty ones included: `a::b` has two colons and
    // gives three pieces, and the empty text gives one empty piece.
    const Case cases[] = {
        {u"Group:File", {u"Group", u"File"}}, {u"Group", {u"Group"}}, {u"", {u""}},
        {u"Tx:", {u"Tx", u""}},               {u":a", {u"", u"a"}},   {u"a::b", {u"a", u"", u"b"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::u16string> got;
        for (const CName& piece : SplitToNames(c.text, u':'))
            got.push_back(piece.ToString());
        EXPECT_EQ(got, c.pieces);
    }
}

TEST_F(NodeTypeTest, WalksVisitEnabledInstancesAndDeadEntriesAreReused)
{
    CHandle type = RegisterNodeType(u"Walk", u"", &MakeGroup, false);
    CNodeType* t = type.As<CNodeType>();
    std::vector<CHandle> nodes;
    for (const char16_t* name : {u"a", u"b", u"c", u"d"})
        nodes.push_back(t->CreateNode(CName(name)));
    nodes[1].As<CNode>()->SetState(kStateDisabled);
    nodes[3].As<CNode>()->SetState(kStatePaused);

    std::vector<CNode*> visited;
    t->ForEachActiveInstance([&](CNode* node) { visited.push_back(node); });
    // `a`, `c` and the paused `d` are visited; only the disabled `b` is left out.
    EXPECT_EQ(visited.size(), 3u);
    EXPECT_EQ(t->GetActiveCount(), 3u);
    // No Partition call stands between the state changes and the walk, yet the list is no longer
    // dirty after it.
    EXPECT_FALSE(t->IsDirty());

    // Destroying a node during a walk stops the walk before it; its entry is reused later.
    visited.clear();
    t->ForEachActiveInstance([&](CNode* node) {
        visited.push_back(node);
        if (visited.size() == 1)
        {
            CHandle doomed(nodes[2]);
            DeleteNode(doomed);
        }
    });
    // With `b` disabled and `c` destroyed during the first visit, only `a` and `d` are left to be
    // visited.
    EXPECT_LE(visited.size(), 2u);
    // Read while the entry of the destroyed `c` is still counted. After Partition the new node
    // takes over a dead entry, so the size does not grow.
    const size_t entries = t->GetInstances().size();
    t->Partition();
    CHandle fresh = t->CreateNode(CName(u"e"));
    EXPECT_EQ(t->GetInstances().size(), entries);
    for (CHandle& node : nodes)
        DeleteNode(node);
    DeleteNode(fresh);
}

TEST_F(NodeTypeTest, DestroyAllNodeTypesCountsAndKillsEveryType)
{
    CHandle a = RegisterNodeType(u"Kill:A", u"", &MakeGroup, false);
    CHandle node = a.As<CNodeType>()->CreateNode(CName(u"n"));
    // Read before the call, as the return value must match the types that were registered until
    // then, the base types among them.
    const uint32_t count = CountNodeTypes();
    EXPECT_EQ(DestroyAllNodeTypes(), count);
    EXPECT_FALSE(a.IsAlive());
    // The nodes go with their types, with no DeleteNode call from the test.
    EXPECT_FALSE(node.IsAlive());
    EXPECT_EQ(CountNodeTypes(), 0u);
    EXPECT_TRUE(FindNodeType(CName(u"Group")).IsNull());
}
} // namespace
