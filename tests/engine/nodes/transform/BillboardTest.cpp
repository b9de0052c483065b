// Billboards face their target or the camera, LOD nodes pick a child by the size they fill in
// the view, heading nodes turn along their motion.
#include "engine/nodes/transform/Billboard.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/transform/TxMath.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
/// A perspective-camera stand-in: a `Fov` and view matrices that cull nothing nearby.
class CTestCamera3 : public CTx
{
public:
    // Fov is 90 here, and the sizes the LOD tests expect, 50 / distance, hold for that value.
    // Changing it shifts every threshold crossing below.
    explicit CTestCamera3(const char16_t* name) : CTx(name), m_Fov(u"Fov", 0.0f, 180.0f, 90.0f, kTxSavedFlags)
    {
        AddProperty(&m_Fov);
    }
    // The property is a member, so it is destroyed before the CTx base is. Removing it here keeps
    // the base from holding a pointer to a dead property.
    ~CTestCamera3() override { RemoveProperty(&m_Fov); }
    const CCameraMatrices* GetCameraMatrices() override
    {
        F32X4X4 projection = IdentityMatrix4x4();
        // Only the three diagonal scales shrink and w stays 1, so there is no perspective divide.
        // A point 100 units from the camera along an axis lands at 1, and nearer ones fall inside
        // that.
        projection.m[0] = projection.m[5] = projection.m[10] = 0.01f;
        // The inverse global matrix acts as the view matrix and comes first in the product. It is
        // read on each call, so a moved camera gives fresh matrices.
        MultiplyMatrix4x4(m_Matrices.viewProjection, TxGlobalInverseProperty().Get(), projection);
        InvertMatrix4(m_Matrices.viewProjectionInverse, m_Matrices.viewProjection);
        m_Matrices.infiniteViewProjection = projection;
        InvertMatrix4(m_Matrices.infiniteViewProjectionInverse, projection);
        return &m_Matrices;
    }
    CPropertyF32 m_Fov;
    // Held as a member because GetCameraMatrices returns its address. The next call overwrites the
    // same storage, so a caller that needs older values has to copy them.
    CCameraMatrices m_Matrices{};
};

// Builds a T but returns it as CNode*, so one template supplies the factory function pointer that
// RegisterNodeType takes for each type.
template <class T>
CNode* MakeBillboardNode(const char16_t* name)
{
    return new T(name);
}

// Reads the first three elements of a matrix row. Row 1 is the Y axis, row 2 the Z axis that
// boards and headings turn, and row 3 the position.
F32X3 Row(const F32X4X4& m, int r)
{
    return F32X3{m.m[4 * r], m.m[4 * r + 1], m.m[4 * r + 2]};
}

void ExpectBillboardVec3(const F32X3& v, float x, float y, float z, float eps = 1e-4f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

class BillboardTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The engine has to be started before any type is registered, and the types have to be
        // registered before Make can create nodes by type name.
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Tx", u"", FindEngineNodeFactory(u"Tx"), true);
        RegisterNodeType(u"Tx:Billboard", u"", &MakeBillboardNode<CTxBillboard>, true);
        RegisterNodeType(u"Tx:LOD", u"", &MakeBillboardNode<CTxLOD>, true);
        RegisterNodeType(u"Tx:Heading", u"", FindEngineNodeFactory(u"Tx:Heading"), true);
        RegisterNodeType(u"Tx:Camera3", u"", &MakeBillboardNode<CTestCamera3>, true);
    }
    void TearDown() override
    {
        // The handles are dropped while the tree still exists, so none of them outlives the nodes
        // it refers to.
        m_Nodes.clear();
        DestroyEngineTree();
    }
    template <class T>
    T* Make(const char16_t* type, const char16_t* name, const CHandle& parent = CHandle())
    {
        // A missing or dead parent handle falls back to the root, which is why most calls leave
        // the argument out.
        CHandle node = CreateNode(CName(type), CName(name), parent.IsAlive() ? parent : GetRootNode());
        m_Nodes.push_back(node);
        // The cast gives null when the registered type does not produce a T. The tests use the
        // result unchecked, so the type name and T must agree.
        return dynamic_cast<T*>(node.Get());
    }
    /// A LOD node with `count` Group children named A, B, C...
    CTxLOD* MakeLOD(size_t count)
    {
        CTxLOD* lod = Make<CTxLOD>(u"Tx:LOD", u"L");
        // Four names are available, so count must not exceed 4. The children are created in this
        // order, and that order is what the levels index.
        static const char16_t* const kNames[] = {u"A", u"B", u"C", u"D"};
        for (size_t i = 0; i < count; ++i)
            Make<CNode>(u"Group", kNames[i], lod->GetHandle());
        return lod;
    }
    static std::vector<uint32_t> ChildStates(CNode* node)
    {
        std::vector<uint32_t> states;
        for (const CHandle& child : node->GetChildren())
            states.push_back(child.As<CNode>()->StateProperty().GetIndex());
        return states;
    }
    std::vector<CHandle> m_Nodes;
};
} // namespace

TEST_F(BillboardTest, TargetModeTurnsTowardTheTarget)
{
    CTxBillboard* board = Make<CTxBillboard>(u"Tx:Billboard", u"B");
    CTx* target = Make<CTx>(u"Tx", u"T");
    board->TargetProperty().SetNode(target->GetHandle());
    target->PositionProperty().SetXYZ(10.0f, 0.0f, 0.0f);
    // The board sits at the origin and the target at (10, 0, 0), so the direction to face is +X,
    // already of unit length once normalised.
    board->TargetModeProperty().SetIndex(CTxBillboard::kTargetXY);
    ExpectBillboardVec3(Row(board->TxGlobalProperty().Get(), 2), 1.0f, 0.0f, 0.0f);

    // "Y": only the horizontal direction counts; the board stays upright.
    target->PositionProperty().SetXYZ(0.0f, 10.0f, 10.0f);
    board->TargetModeProperty().SetIndex(CTxBillboard::kTargetY);
    // The offset (0, 10, 10) loses its Y part and becomes (0, 0, 10), which normalises to +Z. With
    // the full offset, Z would tilt up by 45 degrees.
    ExpectBillboardVec3(Row(board->TxGlobalProperty().Get(), 2), 0.0f, 0.0f, 1.0f);
    ExpectBillboardVec3(Row(board->TxGlobalProperty().Get(), 1), 0.0f, 1.0f, 0.0f);

    // A moving target makes the board turn again.
    target->PositionProperty().SetXYZ(-5.0f, 3.0f, 0.0f);
    ExpectBillboardVec3(Row(board->TxGlobalProperty().Get(), 2), -1.0f, 0.0f, 0.0f);
}

TEST_F(BillboardTest, BoardWithNoDirectionToFaceKeepsItsUnturnedMatrix)
{
    // Each case leaves the look-at no direction: the board keeps its place, turn and scale instead
    // of jumping to the world origin.
    struct Case
    {
        uint32_t mode;
        F32X3 targetPosition;
        F32X3 targetScale;
    };
    const Case cases[] = {
        {CTxBillboard::kTargetXY, F32X3{1.0f, 2.0f, 3.0f}, F32X3{1.0f, 1.0f, 1.0f}},     // at its place
        {CTxBillboard::kTargetY, F32X3{1.0f, 9.0f, 3.0f}, F32X3{1.0f, 1.0f, 1.0f}},      // straight above
        {CTxBillboard::kTargetPlaneY, F32X3{5.0f, 0.0f, 0.0f}, F32X3{1.0f, 1.0f, 0.0f}}, // no Z axis to face
        {CTxBillboard::kTargetPlaneXY, F32X3{5.0f, 0.0f, 0.0f}, F32X3{1.0f, 1.0f, 0.0f}},
    };
    CTx* target = Make<CTx>(u"Tx", u"T");
    CTxBillboard* board = Make<CTxBillboard>(u"Tx:Billboard", u"B");
    CTx* child = Make<CTx>(u"Tx", u"Child");
    // The child hangs on the board through its Parent property, not as a tree child, so it checks
    // that followers see the same matrix as the board.
    child->ParentProperty().SetNode(board->GetHandle());
    child->PositionProperty().SetXYZ(1.0f, 0.0f, 0.0f);
    board->PositionProperty().SetXYZ(1.0f, 2.0f, 3.0f);
    board->AngleProperty().SetXYZ(0.0f, 30.0f, 0.0f);
    board->ScaleProperty().SetXYZ(2.0f, 2.0f, 2.0f);
    // Both references are copied by value before a target is set, so the later turns cannot alter
    // them.
    const F32X4X4 unturned = board->TxGlobalProperty().Get();
    const F32X3 childAt = child->PositionGlobalProperty().Get();
    board->TargetProperty().SetNode(target->GetHandle());
    for (const Case& c : cases)
    {
        target->PositionProperty().SetXYZ(c.targetPosition.x, c.targetPosition.y, c.targetPosition.z);
        // Position and scale are both set for each case, so nothing carries over from the one
        // before. In the second case the offset is (0, 7, 0), which is zero once Y is dropped. In
        // the last two the zero scale leaves the target's Z axis without length.
        target->ScaleProperty().SetXYZ(c.targetScale.x, c.targetScale.y, c.targetScale.z);
        board->TargetModeProperty().SetIndex(c.mode);
        const F32X4X4 global = board->TxGlobalProperty().Get();
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(global.m[i], unturned.m[i]) << "mode " << c.mode << ", element " << i;
        ExpectBillboardVec3(board->PositionGlobalProperty().Get(), 1.0f, 2.0f, 3.0f);
        ExpectBillboardVec3(child->PositionGlobalProperty().Get(), childAt.x, childAt.y, childAt.z);
    }
    // Once there is a direction again the board turns toward it.
    target->PositionProperty().SetXYZ(11.0f, 2.0f, 3.0f);
    board->TargetModeProperty().SetIndex(CTxBillboard::kTargetXY);
    // The offset is (10, 0, 0), giving +X. The board's scale is 2, yet the expected row has length
    // 1, so the turned matrix does not carry that scale on its Z axis. The target still has its
    // zero Z scale from the last case, which does not matter in this mode.
    ExpectBillboardVec3(Row(board->TxGlobalProperty().Get(), 2), 1.0f, 0.0f, 0.0f);
    ExpectBillboardVec3(board->PositionGlobalProperty().Get(), 1.0f, 2.0f, 3.0f);
}

TEST_F(BillboardTest, WithoutTargetFacesTheLastPreparedCamera)
{
    CTxBillboard* board = Make<CTxBillboard>(u"Tx:Billboard", u"B");
    CTx* first = Make<CTx>(u"Tx:Camera3", u"C1");
    CTx* second = Make<CTx>(u"Tx:Camera3", u"C2");
    CTx* child = Make<CTx>(u"Tx", u"Child");
    child->ParentProperty().SetNode(board->GetHandle());
    child->PositionProperty().SetXYZ(0.0f, 0.0f, 1.0f);
    first->PositionProperty().SetXYZ(0.0f, 0.0f, -10.0f);
    second->PositionProperty().SetXYZ(10.0f, 0.0f, 0.0f);
    board->TargetModeProperty().SetIndex(CTxBillboard::kTargetXY);
    // With no target set, the direction comes from the camera passed to UpdateView, so this call
    // must come before the matrix is read. The camera at z = -10 turns Z to -Z, and the child's
    // local (0, 0, 1) moves to (0, 0, -1).
    board->UpdateView(first->GetHandle());
    ExpectBillboardVec3(Row(board->TxGlobalProperty().Get(), 2), 0.0f, 0.0f, -1.0f);
    ExpectBillboardVec3(child->PositionGlobalProperty().Get(), 0.0f, 0.0f, -1.0f);
    board->UpdateView(second->GetHandle());
    ExpectBillboardVec3(Row(board->TxGlobalProperty().Get(), 2), 1.0f, 0.0f, 0.0f);
    // The Parent-children heard of the turn.
    ExpectBillboardVec3(child->PositionGlobalProperty().Get(), 1.0f, 0.0f, 0.0f);
    // The rotation is the matrix's only: QuaternionGlobal still comes from Quaternion.
    const F32X4 q = board->QuaternionGlobalProperty().Get();
    // A w of 1 is the identity rotation, although the matrix has just been turned to face +X.
    EXPECT_FLOAT_EQ(q.w, 1.0f);
}

TEST_F(BillboardTest, LodMeasuresItsSizeAndPicksTheLevel)
{
    CTxLOD* lod = MakeLOD(3);
    CTx* camera = Make<CTx>(u"Tx:Camera3", u"C");
    lod->LODDataProperty().GetStored() = {50.0f, 10.0f, 2.0f};
    lod->PositionProperty().SetXYZ(0.0f, 0.0f, 10.0f);
    lod->UpdateView(camera->GetHandle());
    // At distance 10 the size is 50 / 10 = 5. That is below 50 and 10 but reaches 2, the third
    // threshold, so level 2 is picked and only the third child is enabled.
    EXPECT_NEAR(lod->ValueProperty().Get(), 5.0f, 1e-3f);
    EXPECT_EQ(lod->GetLevel(), 2u);
    EXPECT_EQ(ChildStates(lod), (std::vector<uint32_t>{kStateDisabled, kStateDisabled, kStateEnabled}));

    // w = 50 / 0.9, clear of the first threshold's rounding.
    lod->PositionProperty().SetXYZ(0.0f, 0.0f, 0.9f);
    lod->UpdateView(camera->GetHandle());
    EXPECT_NEAR(lod->ValueProperty().Get(), 55.5556f, 1e-2f);
    EXPECT_EQ(ChildStates(lod), (std::vector<uint32_t>{kStateEnabled, kStateDisabled, kStateDisabled}));
}

TEST_F(BillboardTest, LodPastTheLastThresholdUsesChildN)
{
    CTx* camera = Make<CTx>(u"Tx:Camera3", u"C");
    // n = 2 thresholds, none met: level 2.
    CTxLOD* lod = MakeLOD(3);
    lod->LODDataProperty().GetStored() = {50.0f, 10.0f};
    // The size is 50 / 100 = 0.5, below both thresholds, so the level equals the number of
    // thresholds.
    lod->PositionProperty().SetXYZ(0.0f, 0.0f, 100.0f);
    lod->UpdateView(camera->GetHandle());
    EXPECT_EQ(ChildStates(lod), (std::vector<uint32_t>{kStateDisabled, kStateDisabled, kStateEnabled}));
    // Only n children: none stays enabled.
    lod->StateProperty().SetIndex(kStateEnabled);
    lod->GetChild(2).As<CNode>()->Destroy();
    // Level 2 now points past the last child. It must be accepted and leave both remaining
    // children disabled, not fall back to one of them.
    lod->SelectChild(2);
    EXPECT_EQ(ChildStates(lod), (std::vector<uint32_t>{kStateDisabled, kStateDisabled}));
}

TEST_F(BillboardTest, LodUnderOtherCamerasOrWithoutDataEnablesTheFirstChild)
{
    CTxLOD* lod = MakeLOD(3);
    CTx* plain = Make<CTx>(u"Tx", u"P");
    lod->LODDataProperty().GetStored() = {50.0f, 10.0f, 2.0f};
    lod->PositionProperty().SetXYZ(0.0f, 0.0f, 100.0f);
    // A plain Tx stands in as the camera. Measured normally, distance 100 gives 0.5, below all
    // three thresholds, and level 3 would enable none of the three children. The enabled first
    // child therefore shows the fallback.
    lod->UpdateView(plain->GetHandle());
    EXPECT_EQ(ChildStates(lod), (std::vector<uint32_t>{kStateEnabled, kStateDisabled, kStateDisabled}));

    CTxLOD* empty = Make<CTxLOD>(u"Tx:LOD", u"E");
    Make<CNode>(u"Group", u"A", empty->GetHandle());
    Make<CNode>(u"Group", u"B", empty->GetHandle());
    CTx* camera = Make<CTx>(u"Tx:Camera3", u"C");
    empty->PositionProperty().SetXYZ(0.0f, 0.0f, 100.0f);
    // Moves the level off 0 first, so that the 0 expected below has to come from UpdateView and
    // not from the starting state.
    empty->SelectChild(1);
    empty->UpdateView(camera->GetHandle());
    EXPECT_EQ(empty->GetLevel(), 0u);
}

namespace
{
/// Walks the LOD node from `from` to `to` in steps along z; the distance at which the level first
/// differs from the starting one, or -1.
float DistanceOfSwitch(CTxLOD* lod, CTx* camera, float from, float to, float step)
{
    // The starting level is read before the node moves, so a switch at the very first position
    // returns `from`.
    const uint32_t start = lod->GetLevel();
    // The sign of step must match the direction from `from` to `to`, otherwise the loop ends at
    // once with -1. A zero step would never advance d.
    for (float d = from; step > 0 ? d <= to : d >= to; d += step)
    {
        lod->PositionProperty().SetXYZ(0.0f, 0.0f, d);
        lod->UpdateView(camera->GetHandle());
        // The node stays where the switch happened, so a following sweep can start from the
        // returned distance with the new level in force.
        if (lod->GetLevel() != start)
            return d;
    }
    return -1.0f;
}
} // namespace

TEST_F(BillboardTest, LodBandDelaysSwitchesBothWays)
{
    CTx* camera = Make<CTx>(u"Tx:Camera3", u"C");
    CTxLOD* plain = MakeLOD(2);
    plain->LODDataProperty().GetStored() = {10.0f};
    // Level 1 far away, level 0 once w = 50 / d reaches 10, at d = 5.
    DistanceOfSwitch(plain, camera, 20.0f, 19.0f, -1.0f);
    ASSERT_EQ(plain->GetLevel(), 1u);
    const float plainIn = DistanceOfSwitch(plain, camera, 19.0f, 1.0f, -0.05f);
    const float plainOut = DistanceOfSwitch(plain, camera, plainIn, 20.0f, 0.05f);
    // A sweep notices the switch at most one step of 0.05 late. The tolerance of 0.06 adds a
    // little room for the rounding that builds up in d.
    EXPECT_NEAR(plainIn, 5.0f, 0.06f);
    EXPECT_NEAR(plainOut, 5.0f, 0.06f);

    // MakeLOD always uses the name L under the root, so the first node goes before the second is
    // made. Only the distances measured with it are used from here on.
    plain->Destroy();
    CTxLOD* banded = MakeLOD(2);
    banded->LODDataProperty().GetStored() = {10.0f};
    banded->LODLooseProperty().SetF32(0.2f);
    DistanceOfSwitch(banded, camera, 20.0f, 19.0f, -1.0f);
    ASSERT_EQ(banded->GetLevel(), 1u);
    const float bandIn = DistanceOfSwitch(banded, camera, 19.0f, 1.0f, -0.05f);
    const float bandOut = DistanceOfSwitch(banded, camera, bandIn, 20.0f, 0.05f);
    // Going in, the banded node must switch closer than the plain one, and going out, farther
    // away. The margin of 0.2 is four steps, more than stepping error alone could produce.
    EXPECT_LT(bandIn, plainIn - 0.2f);
    EXPECT_GT(bandOut, plainOut + 0.2f);
}

TEST_F(BillboardTest, HeadingSnapsThenFollowsTheMotion)
{
    CTxHeading* heading = Make<CTxHeading>(u"Tx:Heading", u"H");
    heading->PositionProperty().SetXYZ(10.0f, 0.0f, 0.0f);
    // First recomputation: the smoothed orientation snaps; Z points back along the motion.
    const F32X4X4 first = heading->TxGlobalProperty().Get();
    ExpectBillboardVec3(Row(first, 2), -1.0f, 0.0f, 0.0f, 1e-3f);
    ExpectBillboardVec3(Row(first, 1), 0.0f, 1.0f, 0.0f, 1e-3f);
    ExpectBillboardVec3(Row(first, 3), 10.0f, 0.0f, 0.0f);
    // The newest history entry must match the returned matrix byte for byte, so what is recorded
    // is the final turned matrix.
    EXPECT_EQ(std::memcmp(&heading->GetHistory(0), &first, sizeof(first)), 0);
    // QuaternionGlobal does not show the heading.
    EXPECT_FLOAT_EQ(heading->QuaternionGlobalProperty().Get().w, 1.0f);

    heading->PositionProperty().SetXYZ(20.0f, 0.0f, 0.0f);
    // Reading the matrix is what triggers the recomputation. Without a read between the moves, the
    // position at x = 20 would never be recorded and the step back below would have nothing to
    // match.
    heading->TxGlobalProperty().Get();
    heading->PositionProperty().SetXYZ(30.0f, 0.0f, 0.0f);
    heading->TxGlobalProperty().Get();
    // Copied by value, because the getter's result is compared by address later and would
    // otherwise be compared with itself.
    const F32X4 target = heading->GetTargetOrientation();

    // Within 0.1 of the position two steps back: nothing recorded, the orientation stands.
    heading->PositionProperty().SetXYZ(20.0f, 0.05f, 0.0f);
    const F32X4X4 still = heading->TxGlobalProperty().Get();
    ExpectBillboardVec3(Row(still, 2), -1.0f, 0.0f, 0.0f, 1e-3f);
    EXPECT_EQ(std::memcmp(&heading->GetTargetOrientation(), &target, sizeof(target)), 0);
}

TEST_F(BillboardTest, HeadingTurnsATenthPerRecomputationOnly)
{
    CTxHeading* heading = Make<CTxHeading>(u"Tx:Heading", u"H");
    heading->PositionProperty().SetXYZ(10.0f, 0.0f, 0.0f);
    // The first read snaps Z to -X, which gives the later turns a known start.
    heading->TxGlobalProperty().Get();
    heading->PositionProperty().SetXYZ(10.0f, 0.0f, 10.0f);
    heading->TxGlobalProperty().Get();
    heading->PositionProperty().SetXYZ(10.0f, 0.0f, 20.0f);
    const F32X4X4 turning = heading->TxGlobalProperty().Get();
    const F32X4 smoothed = heading->GetSmoothedOrientation();
    // Partway from -X toward -Z, not there yet.
    const F32X3 z = Row(turning, 2);
    // Two recomputations follow the snap. Even if both aimed at the full quarter turn, a tenth
    // each time gives 9 and then 8.1 degrees, about 17 in all, so x stays near -0.96 while z has
    // only just gone negative.
    EXPECT_LT(z.x, -0.5f);
    EXPECT_LT(z.z, 0.0f);
    // No recomputation, no turning.
    heading->TxGlobalProperty().Get();
    heading->TxGlobalProperty().Get();
    // Position has not changed since the last read, so repeated reads must leave the smoothed
    // orientation identical to the last bit. Turning depends on recomputations, not on how often
    // the matrix is read.
    EXPECT_EQ(std::memcmp(&heading->GetSmoothedOrientation(), &smoothed, sizeof(smoothed)), 0);
}
