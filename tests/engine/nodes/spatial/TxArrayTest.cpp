// Arrays fill a grid with Tx:Clone copies of their master: named by running number, placed by
// distance and offset, moved in place when only the placement changes, rebuilt from scratch when
// the master or the resolution changes, and invisible to walks so that they are never saved.
#include "engine/nodes/spatial/TxArray.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/logic/Clone.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The fixture holds a master group with one child and an array node, and the tests change the
// array's properties and look at the children it makes. Setting the master link or the resolution
// builds the copies at once, so tests usually set the link last to get one build with everything
// in place. Handles taken before a change tell a move from a rebuild: a moved copy is still the
// same node, while a rebuild kills every old child, including nodes a user added under the array.
// Some tests write the stored resolution directly and then call Rebuild themselves.
class TxArrayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
        for (const char16_t* name : {u"Tx", u"Clone", u"Tx:Array"})
            RegisterNodeType(name, u"", FindEngineNodeFactory(name), true);
        // Has to follow the loop above, because the lookup of Clone in the last argument needs
        // that type to be registered already.
        RegisterNodeType(u"Tx:Clone", u"", FindEngineNodeFactory(u"Tx:Clone"), true, FindNodeType(CName(u"Clone")));
        m_Master = CreateNode(CName(u"Group:File"), CName(u"Master"), GetRootNode());
        CreateNode(CName(u"Tx"), CName(u"Body"), m_Master);
        m_ArrayHandle = CreateNode(CName(u"Tx:Array"), CName(u"Array"), GetRootNode());
        m_Array = m_ArrayHandle.As<CTxArray>();
        ASSERT_NE(m_Array, nullptr);
    }

    void TearDown() override
    {
        m_Master.Release();
        m_ArrayHandle.Release();
        DestroyEngineTree();
    }

    // Lists the direct children in child order, so comparing with it checks numbering and order
    // together, and also that nothing else is left under the array.
    std::vector<std::u16string> ChildNames()
    {
        std::vector<std::u16string> names;
        for (const CHandle& child : m_Array->GetChildren())
            names.push_back(child.As<CNode>()->GetNameText());
        return names;
    }

    // Gives null when the array has no child of that name, which the test of the cap relies on.
    CTxClone* Copy(const char16_t* name)
    {
        return m_Array->FindChild(CName(name)).As<CTxClone>();
    }

    CHandle m_Master;
    CHandle m_ArrayHandle;
    CTxArray* m_Array = nullptr;
};

void ExpectAt(CTx* tx, float x, float y, float z)
{
    // A failed ASSERT returns from this helper only. The null is not dereferenced here, but the
    // calling test goes on.
    ASSERT_NE(tx, nullptr);
    const F32X3 p = tx->PositionProperty().Get();
    EXPECT_FLOAT_EQ(p.x, x);
    EXPECT_FLOAT_EQ(p.y, y);
    EXPECT_FLOAT_EQ(p.z, z);
}

TEST_F(TxArrayTest, HasItsPropertiesWithTheirDefaults)
{
    const std::u16string names[] = {u"ArrayNode", u"ArrayResolution", u"ArrayDistance", u"ArrayOffset", u"ArrayAngle"};
    const size_t first = m_Array->GetPropertyCount() - 5;
    for (size_t i = 0; i < 5; ++i)
    {
        CProperty* property = m_Array->GetPropertyAt(first + i).As<CProperty>();
        EXPECT_EQ(property->GetName(), names[i]);
        EXPECT_NE(property->GetFlags() & PropertyFlagSaved, 0u);
    }
    const U32X3 resolution = m_Array->ArrayResolutionProperty().Get();
    // The default is one copy along each axis, so linking a master without touching the resolution
    // builds the single copy 000.
    EXPECT_EQ(resolution.x + resolution.y + resolution.z, 3u);
    EXPECT_EQ(m_Array->GetChildCount(), 0u);
}

TEST_F(TxArrayTest, WithoutAMasterNothingIsBuilt)
{
    m_Array->ArrayResolutionProperty().Set(U32X3{2, 2, 2});
    // False means there was no master to build from. A grid with a zero axis is different: with a
    // master it returns true and simply has no copies.
    EXPECT_FALSE(m_Array->Rebuild(true));
    EXPECT_EQ(m_Array->GetChildCount(), 0u);
}

TEST_F(TxArrayTest, FillsTheGridWithZFastest)
{
    m_Array->ArrayDistanceProperty().Set(F32X3{2.0f, 3.0f, 4.0f});
    m_Array->ArrayOffsetProperty().Set(F32X3{10.0f, 20.0f, 30.0f});
    m_Array->ArrayAngleProperty().Set(F32X3{0.0f, 45.0f, 0.0f});
    m_Array->ArrayResolutionProperty().Set(U32X3{2, 1, 3});
    // Linked last, so the one build sees the resolution, distance, offset and angle set above.
    m_Array->ArrayNodeProperty().SetNode(m_Master);
    EXPECT_EQ(ChildNames(), (std::vector<std::u16string>{u"000", u"001", u"002", u"003", u"004", u"005"}));
    ExpectAt(Copy(u"000"), 10.0f, 20.0f, 30.0f);
    ExpectAt(Copy(u"001"), 10.0f, 20.0f, 34.0f);
    ExpectAt(Copy(u"003"), 12.0f, 20.0f, 30.0f);
    // In a 2 x 1 x 3 grid number 5 is x 1, y 0, z 2, because z counts up first and x steps after
    // every three copies. Its place is 10 + 1 x 2 = 12 and 30 + 2 x 4 = 38.
    ExpectAt(Copy(u"005"), 12.0f, 20.0f, 38.0f);
    CTxClone* copy = Copy(u"004");
    EXPECT_EQ(copy->AssetProperty().GetTargetNode().Get(), m_Master.Get());
    EXPECT_EQ(copy->ParentProperty().GetTargetNode().Get(), m_Array);
    EXPECT_EQ(copy->GetStateIndex(), static_cast<uint32_t>(kStateEnabled));
    // The angle is the same for a copy wherever it stands: number 4, at x 1 and z 1, has the plain
    // 45 degrees.
    EXPECT_FLOAT_EQ(copy->AngleProperty().Get().y, 45.0f);
}

TEST_F(TxArrayTest, PlacementChangesMoveTheCopiesInPlace)
{
    m_Array->ArrayResolutionProperty().Set(U32X3{3, 1, 1});
    m_Array->ArrayNodeProperty().SetNode(m_Master);
    CHandle second = m_Array->FindChild(CName(u"001"));
    // A node the array did not make. Whether it survives is what separates moving from rebuilding.
    CHandle user = CreateNode(CName(u"Group"), CName(u"User"), m_ArrayHandle);
    m_Array->ArrayOffsetProperty().Set(F32X3{0.0f, 5.0f, 0.0f});
    EXPECT_EQ(m_Array->FindChild(CName(u"001")).Get(), second.Get()) << "moved, not recreated";
    EXPECT_TRUE(user.IsAlive()) << "moving keeps what the user added";
    // The default distance is 1, so copy 001 stays at x 1 and takes only the new offset in y.
    ExpectAt(second.As<CTx>(), 1.0f, 5.0f, 0.0f);
}

TEST_F(TxArrayTest, ResolutionChangesRebuildFromScratch)
{
    m_Array->ArrayResolutionProperty().Set(U32X3{3, 1, 1});
    m_Array->ArrayNodeProperty().SetNode(m_Master);
    CHandle first = m_Array->FindChild(CName(u"000"));
    CHandle user = CreateNode(CName(u"Group"), CName(u"User"), m_ArrayHandle);
    m_Array->ArrayResolutionProperty().Set(U32X3{1, 2, 1});
    EXPECT_EQ(ChildNames(), (std::vector<std::u16string>{u"000", u"001"}));
    EXPECT_FALSE(user.IsAlive());
    EXPECT_FALSE(first.IsAlive());
    // The grid is now 1 x 2 x 1, so number 1 is the second step along y, where it was the second
    // along x before.
    ExpectAt(Copy(u"001"), 0.0f, 1.0f, 0.0f);

    m_Array->ArrayResolutionProperty().Set(U32X3{0, 2, 1});
    EXPECT_EQ(m_Array->GetChildCount(), 0u);
}

TEST_F(TxArrayTest, ResolutionIsLimitedTo999PerAxis)
{
    m_Array->ArrayNodeProperty().SetNode(m_Master);
    // Written straight into the stored value, with the rebuild then asked for explicitly.
    m_Array->ArrayResolutionProperty().GetStored() = U32X3{1000000, 1, 0};
    EXPECT_TRUE(m_Array->Rebuild(true));
    EXPECT_EQ(m_Array->GetChildCount(), 0u) << "a zero axis builds nothing, however large the others";
    m_Array->ArrayResolutionProperty().GetStored() = U32X3{1, 1002, 1};
    EXPECT_TRUE(m_Array->Rebuild(true));
    // 1002 is cut to 999, and as numbering starts at 0 the last name is 998.
    EXPECT_EQ(m_Array->GetChildCount(), 999u);
    EXPECT_TRUE(m_Array->FindChild(CName(u"998")).IsAlive());
}

// Also the teardown of 65,536 copies losing their master, which once took minutes.
TEST_F(TxArrayTest, CopiesAreCappedInAllWithAWarning)
{
    CLogCapture log;
    // An empty master: the copies themselves are what is counted.
    CHandle empty = CreateNode(CName(u"Group:File"), CName(u"Empty"), GetRootNode());
    m_Array->ArrayNodeProperty().SetNode(empty);
    // The master is linked already, so this one change sets off the large build. The earlier build
    // with the default resolution made a single copy and gave no warning.
    m_Array->ArrayResolutionProperty().Set(U32X3{999, 999, 999});
    EXPECT_EQ(m_Array->GetChildCount(), size_t{CTxArray::kMaxCopies});
    // Built in grid order up to the cap: z runs fastest, so the last copy is (0, 65, 600).
    ExpectAt(Copy(u"65535"), 0.0f, 65.0f, 600.0f);
    EXPECT_FALSE(Copy(u"65536"));
    log.Pump();
    EXPECT_EQ(log.Count(kLogWarning, u"Tx:Array /Array: ArrayResolution 999 x 999 x 999 asks for 997002999 copies; only the "
                           u"first 65536 are built"),
              1u);
}

TEST_F(TxArrayTest, MasterNodesNamedLikeCopiesDoNotStandInForThem)
{
    // The master's own "001" lands inside copy 000; copy 001 is still made and placed.
    CreateNode(CName(u"Tx"), CName(u"001"), m_Master);
    m_Array->ArrayResolutionProperty().Set(U32X3{2, 1, 1});
    m_Array->ArrayNodeProperty().SetNode(m_Master);
    EXPECT_EQ(ChildNames(), (std::vector<std::u16string>{u"000", u"001"}));
    ExpectAt(Copy(u"001"), 1.0f, 0.0f, 0.0f);
    // The copy's inner node may be absent, so it is checked only if found. If it is there, placing
    // copy 001 must not have moved it.
    CNode* inner = Copy(u"000")->FindChild(CName(u"001")).As<CNode>();
    if (inner != nullptr)
        ExpectAt(dynamic_cast<CTx*>(inner), 0.0f, 0.0f, 0.0f);
}

TEST_F(TxArrayTest, TheMasterBecomingReadyRebuilds)
{
    m_Array->ArrayNodeProperty().SetNode(m_Master);
    CHandle user = CreateNode(CName(u"Group"), CName(u"User"), m_ArrayHandle);
    // Readiness goes down and up again, and GetReady is called after each change so that both
    // states are evaluated.
    m_Master.As<CNode>()->SetOwnReady(false);
    m_Master.As<CNode>()->GetReady();
    m_Master.As<CNode>()->SetOwnReady(true);
    m_Master.As<CNode>()->GetReady();
    // Only the lost user node proves a rebuild here, since the list of copies would read the same
    // without one.
    EXPECT_FALSE(user.IsAlive());
    EXPECT_EQ(ChildNames(), (std::vector<std::u16string>{u"000"}));
}

TEST_F(TxArrayTest, WalksTreatTheArrayAsALeaf)
{
    m_Array->ArrayResolutionProperty().Set(U32X3{2, 1, 1});
    m_Array->ArrayNodeProperty().SetNode(m_Master);
    // Without copies to skip, the single visit counted below would prove nothing.
    ASSERT_EQ(m_Array->GetChildCount(), 2u);
    CNodeStack stack;
    stack.Push(m_ArrayHandle);
    int visited = 0;
    while (!stack.IsEmpty())
    {
        CNode* node = stack.Top().As<CNode>();
        ++visited;
        // The loop does not pop anything itself: WalkStep has to take the node off the stack and
        // push whatever is to be visited next. Were the copies walked, the count would be at least
        // 3.
        node->WalkStep(stack);
    }
    EXPECT_EQ(visited, 1) << "the copies are not walked, so not saved";
}
} // namespace
