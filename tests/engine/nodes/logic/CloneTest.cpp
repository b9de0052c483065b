// Clones copy their master's children once it is ready, build below a disabled node, report
// crossings of Disabled to their parent, and bring a copy up to date from a resettable asset.
#include "engine/nodes/logic/Clone.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/logic/GroupClone.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

namespace
{
/// A parent that counts the State reports of its clones.
class CListener : public CNode
{
public:
    explicit CListener(const char16_t* name) : CNode(name) {}
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override
    {
        // Only state messages with a dead link are counted; those that come with a live link are
        // left out of the tally.
        if (message == kMessageStateGlobal && !link.IsAlive())
            ++reports;
        // The base class still gets each message, so counting does not change how the node
        // behaves.
        CNode::HandleMessage(message, sender, link);
    }
    int reports = 0;
};

/// Stands in for a node-file asset: the type name and the Reset flag are what a resync reads.
class CAssetDouble : public CNode
{
public:
    explicit CAssetDouble(const char16_t* name) : CNode(name) { AddProperty(&reset); }
    // The property is a member of this class and dies before the base destructor runs, so it must
    // be taken off the node's list here or the base would be left with a dangling pointer.
    ~CAssetDouble() override { RemoveProperty(&reset); }
    CPropertyBool reset{u"Reset", true, PropertyFlagCopied};
};

template <class T>
CNode* MakeCloneNode(const char16_t* name)
{
    return new T(name);
}

class CloneTest : public testing::Test
{
protected:
    // Types are registered before the first node is made, because creation looks them up by name.
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
        RegisterNodeType(u"Group:File:Asset", u"", &MakeCloneNode<CAssetDouble>, true);
        RegisterNodeType(u"Listener", u"", &MakeCloneNode<CListener>, true);
        for (const char16_t* name : {u"Tx", u"Clone", u"Group:Clone", u"F32", u"S32"})
            RegisterNodeType(name, u"", FindEngineNodeFactory(name), true);
        // Comes after the loop because it looks up Clone, which the loop registers, and passes it
        // as the base type.
        RegisterNodeType(u"Tx:Clone", u"", FindEngineNodeFactory(u"Tx:Clone"), true, FindNodeType(CName(u"Clone")));
        // The master has two children, Label first and then Box. The child counts of 2 in the
        // tests, and the use of child 0 as Label, rest on this.
        m_Master = Make(u"Group:File", u"Master", GetRootNode());
        Make(u"F32", u"Label", m_Master);
        Make(u"Group", u"Box", m_Master);
    }

    void TearDown() override
    {
        // The fixture object outlives this method, so its handle is let go by hand before the tree
        // is torn down.
        m_Master.Release();
        DestroyEngineTree();
    }

    static CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        return CreateNode(CName(type), CName(name), parent);
    }

    CHandle m_Master;
};

TEST_F(CloneTest, IsCreatedDisabledWithDisabledAsDefault)
{
    for (const char16_t* type : {u"Clone", u"Tx:Clone"})
    {
        CHandle clone = Make(type, u"C", GetRootNode());
        EXPECT_EQ(clone.As<CNode>()->GetStateIndex(), kStateDisabled);
        // Disabled is the default of a clone's state, so a fresh clone does not count as changed.
        EXPECT_TRUE(clone.As<CNode>()->StateProperty().IsDefault());
        EXPECT_TRUE(clone.As<CNode>()->GetReady());
        // Holds for Tx:Clone as well, through the base type given when it was registered.
        EXPECT_TRUE(clone.As<CNode>()->IsKindOf(FindNodeType(CName(u"Clone"))));
        // Both rounds use the same name under the root, so the first clone is removed before the
        // second is made.
        DeleteNode(clone);
    }
}

TEST_F(CloneTest, UnderAPoolCopiesThePoolsMasterOnceOnCreation)
{
    CHandle pool = Make(u"Group:Clone", u"Pool", GetRootNode());
    pool.As<CGroupClone>()->AssetProperty().SetLinkText(u"/Master");
    CHandle clone = Make(u"Clone", u"C", pool);
    CClone* node = clone.As<CClone>();
    // The clone has no asset path of its own; it takes the master from the pool it lives under.
    EXPECT_EQ(node->GetMaster().Get(), m_Master.Get());
    // The message is delivered by a direct call, and the copy is complete when the call returns.
    node->HandleMessage(kMessageCreatedByPool, GetNullHandle(), GetNullHandle());
    ASSERT_EQ(node->GetChildCount(), 2u);
    EXPECT_TRUE(node->FindChild(CName(u"Label")).As<CNode>()->TypeNameStartsWith(u"F32"));

    // The master now has three children. The clone stays at two because it already has a copy and
    // the second message does not build again.
    Make(u"Group", u"Later", m_Master);
    node->HandleMessage(kMessageCreatedByPool, GetNullHandle(), GetNullHandle());
    EXPECT_EQ(node->GetChildCount(), 2u);
}

TEST_F(CloneTest, AnEnabledCloneBuildsDisabledAndComesBackEnabled)
{
    CHandle parent = Make(u"Listener", u"Parent", GetRootNode());
    CHandle clone = Make(u"Tx:Clone", u"C", parent);
    CTxClone* node = clone.As<CTxClone>();
    // Enabled before the asset is set, so that the build starts from a running state.
    node->SetState(kStateEnabled);
    CListener* listener = parent.As<CListener>();
    // Leaving Disabled on the line above is itself a report, so the count restarts just before the
    // build.
    listener->reports = 0;
    node->AssetProperty().SetLinkText(u"/Master");
    ASSERT_EQ(node->GetChildCount(), 2u);
    EXPECT_EQ(node->GetStateIndex(), kStateEnabled);
    // The copied child ends up enabled through its parent too, not only the clone itself.
    EXPECT_EQ(node->FindChild(CName(u"Label")).As<CNode>()->GetStateGlobalIndex(), kStateEnabled);
    EXPECT_EQ(listener->reports, 2); // out of Enabled for the build, and back
    EXPECT_TRUE(node->GetReady());
    EXPECT_FALSE(node->IsBuilding());
    EXPECT_EQ(node->GetHeldMaster().Get(), m_Master.Get());
    EXPECT_NE(node->GetBuildStamp(), 0u);
}

TEST_F(CloneTest, ReportsOnlyCrossingsOfDisabledToItsParent)
{
    CHandle parent = Make(u"Listener", u"Parent", GetRootNode());
    CHandle clone = Make(u"Clone", u"C", parent);
    CListener* listener = parent.As<CListener>();
    CNode* node = clone.As<CNode>();
    // One move of the state and the number of reports it should cause. The steps share one node
    // that starts Disabled, so each depends on the one before and their order matters.
    struct Step
    {
        uint32_t state;
        int reports;
    };
    // Disabled -> Paused, Paused -> Enabled, Enabled -> Paused, Paused -> Disabled, again Disabled.
    for (const Step& step : {Step{kStatePaused, 1}, Step{kStateEnabled, 0}, Step{kStatePaused, 0},
                             Step{kStateDisabled, 1}, Step{kStateDisabled, 0}})
    {
        // Reset for each step, so the expected number is that of a single move and not a running
        // total.
        listener->reports = 0;
        node->SetState(step.state);
        EXPECT_EQ(listener->reports, step.reports) << step.state;
    }
}

TEST_F(CloneTest, WaitsForItsMasterToBecomeReady)
{
    // The master is made unready before the clone exists, so setting the path finds it but cannot
    // copy yet.
    m_Master.As<CNode>()->SetOwnReady(false);
    CHandle clone = Make(u"Clone", u"C", GetRootNode());
    CClone* node = clone.As<CClone>();
    node->AssetProperty().SetLinkText(u"/Master");
    EXPECT_EQ(node->GetChildCount(), 0u);
    // A waiting clone is not ready either, so whatever waits on the clone waits as well.
    EXPECT_FALSE(node->GetReady());
    // The build runs inside this call: the children are there on the next line, with no further
    // step needed.
    m_Master.As<CNode>()->SetOwnReady(true);
    EXPECT_EQ(node->GetChildCount(), 2u);
    EXPECT_TRUE(node->GetReady());
}

TEST_F(CloneTest, ThePropertyChildIsReplacedByABuild)
{
    CHandle clone = Make(u"Clone", u"C", GetRootNode());
    // A child made by hand before any build, which would make three children if the build kept it.
    CHandle property = Make(u"Group", u"Property", clone);
    clone.As<CClone>()->AssetProperty().SetLinkText(u"/Master");
    EXPECT_FALSE(property.IsAlive());
    EXPECT_EQ(clone.As<CNode>()->GetChildCount(), 2u);
}

TEST_F(CloneTest, RepointingToTheHeldMasterKeepsTheCopyAndStaysReady)
{
    CHandle clone = Make(u"Clone", u"C", GetRootNode());
    CClone* node = clone.As<CClone>();
    node->AssetProperty().SetLinkText(u"/Master");
    // A handle to the first copied child serves as the probe: a rebuild would destroy that child
    // and the handle would go dead.
    CHandle label(node->GetChild(0));
    // Repeats the change notice by hand with the path unchanged, so the master found is the one
    // already held.
    node->OnPropertyChanged(&node->AssetProperty());
    EXPECT_TRUE(label.IsAlive());
    EXPECT_TRUE(node->GetReady());
}

TEST_F(CloneTest, LeavingDisabledWithoutChildrenBuilds)
{
    CHandle pool = Make(u"Group:Clone", u"Pool", GetRootNode());
    pool.As<CGroupClone>()->AssetProperty().SetLinkText(u"/Master");
    CHandle clone = Make(u"Clone", u"C", pool);
    // Being created under a pool does not copy anything by itself; that takes the pool's message
    // or, as here, leaving Disabled.
    EXPECT_EQ(clone.As<CNode>()->GetChildCount(), 0u);
    clone.As<CNode>()->SetState(kStateEnabled);
    EXPECT_EQ(clone.As<CNode>()->GetChildCount(), 2u);
    EXPECT_NE(clone.As<CNode>()->GetTouchStamp(), 0u);
}

TEST_F(CloneTest, AMasterHoldingTheCloneIsRefused)
{
    // The clone is a child of the node it is told to copy, so a copy would have to contain the
    // clone itself. It stays empty.
    CHandle clone = Make(u"Clone", u"C", m_Master);
    clone.As<CClone>()->AssetProperty().SetLinkText(u"/Master");
    EXPECT_EQ(clone.As<CNode>()->GetChildCount(), 0u);
}

TEST_F(CloneTest, AWalkDoesNotEnterACopyOfAFile)
{
    CHandle clone = Make(u"Clone", u"C", GetRootNode());
    clone.As<CClone>()->AssetProperty().SetLinkText(u"/Master");
    CNodeStack stack;
    stack.Push(clone);
    // The step takes the clone off the stack and pushes nothing, although the clone has two
    // children, because its master is a file group.
    clone.As<CNode>()->WalkStep(stack);
    EXPECT_TRUE(stack.IsEmpty());
}

TEST_F(CloneTest, ResyncCopiesFromAResettableAssetOnly)
{
    CHandle asset = Make(u"Group:File:Asset", u"Asset", GetRootNode());
    CHandle label = Make(u"F32", u"Label", asset);
    CHandle clone = Make(u"Clone", u"C", GetRootNode());
    CClone* node = clone.As<CClone>();
    node->AssetProperty().SetLinkText(u"/Asset");
    // Fatal on failure, since the resync below needs a finished copy to compare with the asset.
    ASSERT_EQ(node->GetChildCount(), 1u);
    EXPECT_TRUE(node->Resync());

    asset.As<CAssetDouble>()->reset.SetBool(false);
    EXPECT_FALSE(node->Resync());
    // Switched back on so that the refusal below can only come from the differing trees.
    asset.As<CAssetDouble>()->reset.SetBool(true);

    // Trees that part ways stop the resync.
    node->DestroyChildren();
    // Same name as in the asset but another type, S32 against F32, so the two trees no longer
    // match.
    Make(u"S32", u"Label", clone);
    EXPECT_FALSE(node->Resync());

    CHandle plain = Make(u"Clone", u"P", GetRootNode());
    // The master is a Group:File and not a Group:File:Asset, so a resync is refused although the
    // copy itself was built.
    plain.As<CClone>()->AssetProperty().SetLinkText(u"/Master");
    EXPECT_FALSE(plain.As<CClone>()->Resync());
}
} // namespace
