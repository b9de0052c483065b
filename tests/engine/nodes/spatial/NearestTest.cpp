// Nearest-member search over a set, nearest point of a mesh surface, and the range between two
// transforms: their search rules, the published outputs and the broken-input cases.
#include "engine/nodes/spatial/Nearest.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyList.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/nodes/value/Set.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/// A transform with a mesh reference, as a mesh transform offers it.
class CTestTxMesh : public CTx
{
public:
    // The reference property is a member registered by address, so the destructor body takes it
    // out again while it still exists; members are destroyed before the CTx base is.
    explicit CTestTxMesh(const char16_t* name) : CTx(name), m_MeshProperty(u"Mesh", u"", nullptr, kTxSavedFlags, 0)
    {
        AddProperty(&m_MeshProperty);
    }
    ~CTestTxMesh() override { RemoveProperty(&m_MeshProperty); }
    CPropertyReference m_MeshProperty;
};

/// A mesh: triangles as an index list over a position list.
class CTestMesh : public CNode
{
public:
    explicit CTestMesh(const char16_t* name)
        : CNode(name), m_IndexProperty(u"Index", kTxSavedFlags), m_PositionProperty(u"Position", kTxSavedFlags)
    {
        AddProperty(&m_IndexProperty);
        AddProperty(&m_PositionProperty);
    }
    // Unregisters in reverse order of the constructor, before the two vector members are
    // destroyed.
    ~CTestMesh() override
    {
        RemoveProperty(&m_PositionProperty);
        RemoveProperty(&m_IndexProperty);
    }
    CPropertyU32Vector m_IndexProperty;
    CPropertyF32X3Vector m_PositionProperty;
};

// Factory in the shape RegisterNodeType takes: each instantiation is a plain function whose
// address stands for one node class. The caller gets the new node and with it the ownership.
template <class T>
CNode* MakeNearestNode(const char16_t* name)
{
    return new T(name);
}

void ExpectNearestVec3(const F32X3& v, float x, float y, float z, float eps = 1e-5f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

class NearestTest : public CNodeTest
{
protected:
    // Derived fixtures call this before making their own nodes, because Make finds a type by the
    // name registered here, including the two test-only types.
    void SetUp() override
    {
        StartNodeTest({u"Tx", u"Set", u"Nearest", u"Nearest:Tx", u"Range"});
        RegisterNodeType(u"Tx:TestMesh", u"", &MakeNearestNode<CTestTxMesh>, true);
        RegisterNodeType(u"TestMesh", u"", &MakeNearestNode<CTestMesh>, true);
    }
    CTx* MakeTx(const char16_t* name, const F32X3& position, const char16_t* type = u"Tx")
    {
        CTx* tx = Make<CTx>(type, name);
        tx->PositionProperty().Set(position);
        return tx;
    }
};

// ---- ClosestPointOnTriangle -------------------------------------------------------------------

TEST(ClosestPointOnTriangleTest, RegionsOfTheTriangle)
{
    // A right triangle in the plane z = 0 with legs of length 2 and BC on the line x + y = 2. The
    // query (2, 2, 0) therefore lands on BC's midpoint (1, 1, 0), while (4, -1, 0) lies past B
    // along both edges that meet there and is held at the corner.
    const F32X3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    struct Case
    {
        F32X3 p;
        F32X3 expected;
    } cases[] = {
        {{0.5f, 0.5f, 3}, {0.5f, 0.5f, 0}}, // above the interior: perpendicular foot
        {{-1, -1, 1}, {0, 0, 0}},           // beyond corner A
        {{4, -1, 0}, {2, 0, 0}},            // beyond corner B
        {{-1, 5, 0}, {0, 2, 0}},            // beyond corner C
        {{1, -3, 0}, {1, 0, 0}},            // beyond edge AB
        {{-3, 1, 0}, {0, 1, 0}},            // beyond edge AC
        {{2, 2, 0}, {1, 1, 0}},             // beyond edge BC
    };
    for (const Case& test : cases)
    {
        F32X3 out;
        ClosestPointOnTriangle(out, a, b, c, test.p);
        ExpectNearestVec3(out, test.expected.x, test.expected.y, test.expected.z);
    }
}

// Without area there is no normal and no interior to project onto, so the result has to come from
// the edges. The first query has its foot at x = 1.5, inside the span from 0 to 2; in the second
// even the edges have no length, and the shared corner must come back instead of a NaN.
TEST(ClosestPointOnTriangleTest, ZeroAreaTrianglesUseTheirEdges)
{
    F32X3 out;
    // Collinear corners: the closest point of the segment they span.
    ClosestPointOnTriangle(out, F32X3{0, 0, 0}, F32X3{1, 0, 0}, F32X3{2, 0, 0}, F32X3{1.5f, 1, 0});
    ExpectNearestVec3(out, 1.5f, 0, 0);
    // All three corners in one place.
    ClosestPointOnTriangle(out, F32X3{1, 1, 1}, F32X3{1, 1, 1}, F32X3{1, 1, 1}, F32X3{5, 5, 5});
    ExpectNearestVec3(out, 1, 1, 1);
}

// ---- Nearest:Tx -------------------------------------------------------------------------------

class NearestTxTest : public NearestTest
{
protected:
    // The mover starts at (100, 100, 100), far from every candidate, so a test can tell a parent
    // that was left alone from one that was moved. The search node is made with the mover as its
    // parent; Tx gives the centre of the search and Target the set of candidates.
    void SetUp() override
    {
        NearestTest::SetUp();
        m_Mover = MakeTx(u"Mover", F32X3{100, 100, 100});
        m_Origin = MakeTx(u"Origin", F32X3{0, 0, 0});
        m_Set = Make<CSet>(u"Set", u"Candidates");
        m_Nearest = Make<CNearestTx>(u"Nearest:Tx", u"Nearest", m_Mover);
        m_Nearest->TxProperty().SetNode(m_Origin->GetHandle());
        m_Nearest->TargetProperty().SetNode(m_Set->GetHandle());
        m_Nearest->RangeProperty().Set(10.0f);
    }
    // Adds the node to the candidate set and returns it, so that a test can compare it with the
    // result. A refused add fails the test here and not later as a puzzling search result.
    CNode* Member(CNode* node)
    {
        EXPECT_TRUE(m_Set->Add(node->GetHandle()));
        return node;
    }
    // Pulls the reference before reading its target, so the comparison sees the current result. It
    // gives null when the search found no member.
    CNode* ValueNode()
    {
        m_Nearest->ValueProperty().Pull();
        return m_Nearest->ValueProperty().GetTargetNode().As<CNode>();
    }

    CTx* m_Mover = nullptr;
    CTx* m_Origin = nullptr;
    CSet* m_Set = nullptr;
    CNearestTx* m_Nearest = nullptr;
};

// Far is added first and lies 5 away, Near lies 3 away, so the test also fails if the search
// simply takes the first member in range.
TEST_F(NearestTxTest, MovesTheParentOntoTheClosestMemberInRange)
{
    Member(MakeTx(u"Far", F32X3{5, 0, 0}));
    CNode* near = Member(MakeTx(u"Near", F32X3{0, 3, 0}));
    m_Nearest->Update();
    ExpectNearestVec3(m_Mover->PositionProperty().Get(), 0, 3, 0);
    EXPECT_EQ(ValueNode(), near);
    // Distance is a closeness that falls with the square: 1 - d²/range², here 1 - 9/100 = 0.91. A
    // linear falloff would give 0.7.
    EXPECT_NEAR(m_Nearest->DistanceProperty().Get(), 1.0f - 9.0f / 100.0f, 1e-6f);
}

// The disabled transform is 1 away and the kept one 4, so the disabled one would win if its state
// were not checked. The group has no position to measure and must be passed over.
TEST_F(NearestTxTest, IgnoresMembersThatAreNotTransformsOrAreDisabled)
{
    CNode* group = Member(Make(u"Group", u"Group"));
    ASSERT_NE(group, nullptr);
    CTx* disabled = MakeTx(u"Disabled", F32X3{1, 0, 0});
    Member(disabled);
    disabled->SetState(kStateDisabled);
    CNode* kept = Member(MakeTx(u"Kept", F32X3{0, 0, 4}));
    m_Nearest->Update();
    EXPECT_EQ(ValueNode(), kept);
}

// Both members are 2 away, so a later one may replace the best only when it is strictly closer.
TEST_F(NearestTxTest, FirstOfEquallyCloseMembersInSetOrderWins)
{
    Member(MakeTx(u"A", F32X3{2, 0, 0}));
    Member(MakeTx(u"B", F32X3{0, 2, 0}));
    // The expected winner is read from the set's own list, so the test does not assume that the
    // set keeps the order of insertion.
    CNode* first = m_Set->GetMembers().front().As<CNode>();
    m_Nearest->Update();
    EXPECT_EQ(ValueNode(), first);
}

// The range test is strict: a distance of 10 is not below a range of 10. With nothing found the
// reference is null, Distance is 0 and the parent is not written.
TEST_F(NearestTxTest, AMemberExactlyAtRangeIsNotTaken)
{
    Member(MakeTx(u"Edge", F32X3{10, 0, 0}));
    m_Nearest->Update();
    EXPECT_EQ(ValueNode(), nullptr);
    EXPECT_EQ(m_Nearest->DistanceProperty().Get(), 0.0f);
    ExpectNearestVec3(m_Mover->PositionProperty().Get(), 100, 100, 100);
}

// The member lies exactly on the centre, yet 0 is not below 0. Distance must be a plain 0 here and
// not the NaN that 0/0 would give.
TEST_F(NearestTxTest, RangeZeroFindsNothing)
{
    Member(MakeTx(u"Here", F32X3{0, 0, 0}));
    m_Nearest->RangeProperty().Set(0.0f);
    m_Nearest->Update();
    EXPECT_EQ(ValueNode(), nullptr);
    EXPECT_EQ(m_Nearest->DistanceProperty().Get(), 0.0f);
}

TEST_F(NearestTxTest, FoundMemberIsForgottenWhenItLeavesRange)
{
    CTx* member = MakeTx(u"M", F32X3{1, 0, 0});
    Member(member);
    m_Nearest->Update();
    ASSERT_EQ(ValueNode(), member);
    // At 50 the only member is outside the range of 10, and the next search must write null over
    // the earlier result instead of keeping it.
    member->PositionProperty().Set(F32X3{50, 0, 0});
    m_Nearest->Update();
    EXPECT_EQ(ValueNode(), nullptr);
}

TEST_F(NearestTxTest, ChangingRangeRecomputesDistance)
{
    Member(MakeTx(u"M", F32X3{0, 4, 0}));
    m_Nearest->RangeProperty().Set(5.0f);
    m_Nearest->Update();
    EXPECT_NEAR(m_Nearest->DistanceProperty().Get(), 1.0f - 16.0f / 25.0f, 1e-6f);
    // There is no Update after this change: Distance must follow Range by itself, for the member
    // already found. It goes from 1 - 16/25 = 0.36 to 1 - 16/64 = 0.75.
    m_Nearest->RangeProperty().Set(8.0f);
    EXPECT_NEAR(m_Nearest->DistanceProperty().Get(), 1.0f - 16.0f / 64.0f, 1e-6f);
}

// ---- Nearest ----------------------------------------------------------------------------------

class NearestMeshTest : public NearestTest
{
protected:
    // The surface transform shifts the triangle by 10 along x, so its global corners are (10, 0,
    // 0), (12, 0, 0) and (10, 2, 0). The query hovers 3 above the interior. A search that mixes up
    // local and global space therefore misses the expected points.
    void SetUp() override
    {
        NearestTest::SetUp();
        m_Mover = MakeTx(u"Mover", F32X3{100, 100, 100});
        m_Surface = Make<CTestTxMesh>(u"Tx:TestMesh", u"Surface");
        m_Surface->PositionProperty().Set(F32X3{10, 0, 0});
        m_Mesh = Make<CTestMesh>(u"TestMesh", u"Mesh");
        m_Mesh->m_PositionProperty.Set(std::vector<F32X3>{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
        m_Mesh->m_IndexProperty.Set(std::vector<uint32_t>{0, 1, 2});
        m_Surface->m_MeshProperty.SetNode(m_Mesh->GetHandle());
        m_Query = MakeTx(u"Query", F32X3{10.5f, 0.5f, 3});
        m_Nearest = Make<CNearest>(u"Nearest", u"Nearest", m_Mover);
        // The roles differ from Nearest:Tx: here Tx names the surface that is searched and Target
        // the transform the search starts from.
        m_Nearest->TxProperty().SetNode(m_Surface->GetHandle());
        m_Nearest->TargetProperty().SetNode(m_Query->GetHandle());
    }
    CTx* m_Mover = nullptr;
    CTestTxMesh* m_Surface = nullptr;
    CTestMesh* m_Mesh = nullptr;
    CTx* m_Query = nullptr;
    CNearest* m_Nearest = nullptr;
};

TEST_F(NearestMeshTest, MovesTheParentToTheSurfacePointInGlobalSpace)
{
    // A newly linked node is marked, and Update searches only while the mark is set and then
    // clears it.
    ASSERT_TRUE(m_Nearest->IsMarked());
    m_Nearest->Update();
    ExpectNearestVec3(m_Mover->PositionProperty().Get(), 10.5f, 0.5f, 0);
    EXPECT_FALSE(m_Nearest->IsMarked());
    m_Nearest->RangeProperty().Set(18.0f);
    // This output is the squared gap over the plain range: 3² / 18 = 0.5. Unlike the one of
    // Nearest:Tx it grows with the distance.
    EXPECT_NEAR(m_Nearest->DistanceProperty().Get(), 9.0f / 18.0f, 1e-6f);
}

TEST_F(NearestMeshTest, SearchesOnlyAfterAChange)
{
    m_Nearest->Update();
    // Puts the parent somewhere no search would place it, so the unmarked Update that follows
    // shows whether it writes anything.
    m_Mover->PositionProperty().Set(F32X3{7, 7, 7});
    m_Nearest->Update();
    ExpectNearestVec3(m_Mover->PositionProperty().Get(), 7, 7, 7);
    // Moving the query transform sends its transform change, which marks the node.
    m_Query->PositionProperty().Set(F32X3{14, 0, 0});
    // The read is needed for its effect: it brings the global transform up to date, which sends
    // the change that marks the search node.
    m_Query->PositionGlobalProperty().Get();
    EXPECT_TRUE(m_Nearest->IsMarked());
    m_Nearest->Update();
    // In the surface's space the query is at (4, 0, 0), beyond corner (2, 0, 0), and that corner
    // is (12, 0, 0) globally.
    ExpectNearestVec3(m_Mover->PositionProperty().Get(), 12, 0, 0);
}

TEST_F(NearestMeshTest, AnIncompleteTripleIsIgnored)
{
    // The fourth position is (10, 0, 1) globally, about 2.1 from the query against 3 for the
    // triangle. Had the leftover index been used in a triangle, the result would move.
    m_Mesh->m_PositionProperty.Set(std::vector<F32X3>{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 1}});
    // Four indices make one whole triple and one leftover. Index 3 is valid, so only the count of
    // the triple can rule it out.
    m_Mesh->m_IndexProperty.Set(std::vector<uint32_t>{0, 1, 2, 3});
    m_Nearest->Update();
    ExpectNearestVec3(m_Mover->PositionProperty().Get(), 10.5f, 0.5f, 0);
}

TEST_F(NearestMeshTest, WithoutAUsableMeshTheParentStays)
{
    m_Mesh->SetState(kStateDisabled);
    m_Nearest->Update();
    ExpectNearestVec3(m_Mover->PositionProperty().Get(), 100, 100, 100);
    // Indices past the position list, as a broken mesh file may give them.
    m_Mesh->SetState(kStateEnabled);
    // Index 7 points past the three positions, so the triangle must be dropped before its corners
    // are read.
    m_Mesh->m_IndexProperty.Set(std::vector<uint32_t>{0, 1, 7});
    // Marked by hand so that Update really searches; otherwise the parent might stay put only
    // because the search was skipped.
    m_Nearest->SetMark(true);
    m_Nearest->Update();
    ExpectNearestVec3(m_Mover->PositionProperty().Get(), 100, 100, 100);
    // A plain transform has no surface at all.
    m_Nearest->TxProperty().SetNode(m_Query->GetHandle());
    m_Nearest->Update();
    ExpectNearestVec3(m_Mover->PositionProperty().Get(), 100, 100, 100);
}

// Range is left untouched here and in the fixture. The squared gap of 9 over a range of 0 has no
// finite value, so the output is fixed at 1.
TEST_F(NearestMeshTest, RangeZeroReportsDistanceOne)
{
    m_Nearest->Update();
    EXPECT_EQ(m_Nearest->DistanceProperty().Get(), 1.0f);
}

// ---- Range ------------------------------------------------------------------------------------

class RangeTest : public NearestTest
{
protected:
    // The targets are the legs of a 3-4-5 triangle apart, which makes the expected distance
    // exactly 5.
    void SetUp() override
    {
        NearestTest::SetUp();
        m_A = MakeTx(u"A", F32X3{0, 0, 0});
        m_B = MakeTx(u"B", F32X3{3, 4, 0});
        m_Range = Make<CRange>(u"Range", u"Range");
        m_Range->Target0Property().SetNode(m_A->GetHandle());
        m_Range->Target1Property().SetNode(m_B->GetHandle());
    }
    CTx* m_A = nullptr;
    CTx* m_B = nullptr;
    CRange* m_Range = nullptr;
};

// No Update is called: the outputs are worked out when they are read, after either a target or the
// range has changed.
TEST_F(RangeTest, OutputsFollowTheTargetsAndRange)
{
    m_Range->RangeProperty().Set(10.0f);
    EXPECT_FLOAT_EQ(m_Range->DistanceProperty().Get(), 5.0f);
    EXPECT_TRUE(m_Range->TargetInRangeProperty().Get());
    EXPECT_FLOAT_EQ(m_Range->ValueProperty().Get(), 0.5f);
    m_B->PositionProperty().Set(F32X3{0, 20, 0});
    EXPECT_FLOAT_EQ(m_Range->DistanceProperty().Get(), 20.0f);
    EXPECT_FALSE(m_Range->TargetInRangeProperty().Get());
    // 20 / 10 would be 2, but Value is capped at 1, while Distance above stays the true 20.
    EXPECT_FLOAT_EQ(m_Range->ValueProperty().Get(), 1.0f);
}

TEST_F(RangeTest, RangeZero)
{
    EXPECT_FLOAT_EQ(m_Range->ValueProperty().Get(), 1.0f);
    EXPECT_FALSE(m_Range->TargetInRangeProperty().Get());
    // Both at one place: no distance, in range, and no NaN from 0 / 0.
    m_B->PositionProperty().Set(F32X3{0, 0, 0});
    EXPECT_EQ(m_Range->DistanceProperty().Get(), 0.0f);
    // The test includes the limit, since a distance of 0 counts as within a range of 0. Nearest:Tx
    // excludes its limit.
    EXPECT_TRUE(m_Range->TargetInRangeProperty().Get());
    EXPECT_EQ(m_Range->ValueProperty().Get(), 0.0f);
}

TEST_F(RangeTest, SamePlaceGivesValueZeroForPositiveRange)
{
    m_B->PositionProperty().Set(F32X3{0, 0, 0});
    m_Range->RangeProperty().Set(2.0f);
    EXPECT_EQ(m_Range->ValueProperty().Get(), 0.0f);
    EXPECT_TRUE(m_Range->TargetInRangeProperty().Get());
}

TEST_F(RangeTest, UnresolvedTargetOrDisabledNodeLeavesOutputsAsTheyWere)
{
    m_Range->RangeProperty().Set(10.0f);
    ASSERT_FLOAT_EQ(m_Range->DistanceProperty().Get(), 5.0f);
    m_Range->Target1Property().SetNode(GetNullHandle());
    EXPECT_FLOAT_EQ(m_Range->DistanceProperty().Get(), 5.0f);
    // The output stays dirty after a read that could not compute, so a later read tries again once
    // the target resolves.
    EXPECT_TRUE(m_Range->DistanceProperty().IsDirty());
    // The target is restored before the node is disabled, so that only the disabled state can hold
    // back the new distance of 1 in the last check.
    m_Range->Target1Property().SetNode(m_B->GetHandle());
    m_Range->SetState(kStateDisabled);
    m_B->PositionProperty().Set(F32X3{0, 1, 0});
    EXPECT_FLOAT_EQ(m_Range->DistanceProperty().Get(), 5.0f);
}
} // namespace
