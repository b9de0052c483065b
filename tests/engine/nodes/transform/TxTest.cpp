// The transform node: matrices from position, angles and scale, Parent chains with lazy
// recomputation, Inherit filters, layer sums, disabled subtrees, views and ray tests.
#include "engine/nodes/transform/Tx.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/transform/TxMath.h"
#include "tests/support/EngineReset.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/// A camera with an orthographic volume |x|, |y|, |z| <= 10 around its own place.
class CTestCamera : public CTx
{
public:
    explicit CTestCamera(const char16_t* name) : CTx(name) {}
    // Works the matrices out again on each call, so a camera that has moved is seen at its current
    // place. The returned pointer refers to a member: it lives as long as the camera, and the next
    // call overwrites what it points to.
    const CCameraMatrices* GetCameraMatrices() override
    {
        F32X4X4 projection = IdentityMatrix4x4();
        // Scaling by 0.1 brings -10..10 to -1..1 on each axis. The w column stays that of the
        // identity, so w remains 1 and there is no perspective.
        projection.m[0] = projection.m[5] = projection.m[10] = 0.1f;
        // With row vectors the left factor acts first: the inverse global matrix takes a world
        // point into camera space, then the projection scales it.
        MultiplyMatrix4x4(m_Matrices.viewProjection, TxGlobalInverseProperty().Get(), projection);
        InvertMatrix4(m_Matrices.viewProjectionInverse, m_Matrices.viewProjection);
        // The infinite pair leaves out the camera's own transform, so neither its position nor its
        // turn has any effect there.
        m_Matrices.infiniteViewProjection = projection;
        InvertMatrix4(m_Matrices.infiniteViewProjectionInverse, projection);
        return &m_Matrices;
    }
    CCameraMatrices m_Matrices{};
};

CNode* MakeTestCamera(const char16_t* name)
{
    return new CTestCamera(name);
}

void ExpectTxVec3(const F32X3& v, float x, float y, float z, float eps = 1e-5f)
{
    // An eps of 0 demands exact equality, which some callers use for values that must not carry
    // any rounding.
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

class TxTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Tx", u"Transform", FindEngineNodeFactory(u"Tx"), true);
        RegisterNodeType(u"Tx:TestCamera", u"Camera for tests", &MakeTestCamera, false);
    }
    void TearDown() override
    {
        // The handles are released before the tree is destroyed, so none of them is still held at
        // that point.
        m_Nodes.clear();
        DestroyEngineTree();
    }
    /// A Tx under the root, placed in the parent transform when one is given.
    CTx* Make(const char16_t* name, CTx* parent = nullptr, const char16_t* type = u"Tx")
    {
        // Nodes made here are placed directly under the root, so two of them are tree siblings and
        // only the Parent link can carry a transform from one to the other.
        CHandle node = CreateNode(CName(type), CName(name), GetRootNode());
        m_Nodes.push_back(node);
        // The result is null when the created node is not a CTx. The handle kept in m_Nodes is
        // what the fixture owns; the returned pointer is only borrowed.
        CTx* tx = dynamic_cast<CTx*>(node.Get());
        if (tx != nullptr && parent != nullptr)
            tx->ParentProperty().SetNode(parent->GetHandle());
        return tx;
    }
    std::vector<CHandle> m_Nodes;
};
} // namespace

TEST_F(TxTest, NewTxReadsIdentity)
{
    CTx* tx = Make(u"A");
    ASSERT_NE(tx, nullptr);
    const F32X4X4 identity = IdentityMatrix4x4();
    for (int i = 0; i < 16; ++i)
    {
        // Compared exactly: a transform nobody has set must read as the identity itself, not as a
        // product that comes close to it.
        EXPECT_EQ(tx->TxGlobalProperty().Get().m[i], identity.m[i]);
        EXPECT_EQ(tx->TxGlobalInverseProperty().Get().m[i], identity.m[i]);
    }
    ExpectTxVec3(tx->PositionGlobalProperty().Get(), 0, 0, 0, 0);
    ExpectTxVec3(tx->ScaleGlobalProperty().Get(), 1, 1, 1, 0);
    ExpectTxVec3(tx->AngleProperty().Get(), 0, 0, 0, 0);
    const F32X4 q = tx->QuaternionGlobalProperty().Get();
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(tx->ZLayerGlobalProperty().Get(), 0);
    // Parent first, with the transform and state messages in its mask; ZInfinite not listed.
    EXPECT_EQ(tx->GetProperty(u"Parent").Get(), &tx->ParentProperty());
    EXPECT_EQ(tx->ParentProperty().GetMessageMask(), 0x40001u);
    EXPECT_FALSE(tx->GetProperty(u"ZInfinite").IsAlive());
}

TEST_F(TxTest, LocalMatrixFromPositionAngleAndScale)
{
    CTx* tx = Make(u"A");
    tx->PositionProperty().Set(F32X3{1, 2, 3});
    tx->ScaleProperty().Set(F32X3{2, 3, 4});
    tx->AngleProperty().Set(F32X3{30, 40, 50});
    const F32X4X4 local = tx->TxLocalProperty().Get();
    // Bank about X first, then attitude about Z, then heading about Y (row vectors: X x Z x Y).
    auto axis = [](float x, float y, float z, float degrees) {
        // A quaternion holds the sine and cosine of half the angle. Building each turn about a
        // single axis keeps the expected matrix independent of the Euler conversion under test.
        const float h = 0.5f * DegreesToRadians(degrees);
        F32X4X4 m = IdentityMatrix4x4();
        QuaternionToMatrix(m, F32X4{x * std::sin(h), y * std::sin(h), z * std::sin(h), std::cos(h)});
        return m;
    };
    F32X4X4 xz, expected;
    // With row vectors the left matrix acts first, so X x Z followed by Y gives bank, attitude,
    // heading. Angle holds them as x = bank 30, y = heading 40 and z = attitude 50.
    MultiplyMatrix4x4(xz, axis(1, 0, 0, 30), axis(0, 0, 1, 50));
    MultiplyMatrix4x4(expected, xz, axis(0, 1, 0, 40));
    // Scale multiplies whole rows, as row r is where the node's axis r ends up. Row 0 is therefore
    // 2 times the turned X axis; scaling columns would stretch along the parent's axes instead.
    const float scale[3] = {2, 3, 4};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(local.m[4 * r + c], expected.m[4 * r + c] * scale[r], 1e-5f) << r << c;
    // The position goes into row 3 as it is, touched by neither scale nor turn, so it is compared
    // exactly.
    EXPECT_EQ(local.m[12], 1.0f);
    EXPECT_EQ(local.m[13], 2.0f);
    EXPECT_EQ(local.m[14], 3.0f);
    EXPECT_EQ(local.m[15], 1.0f);
    // The inverse undoes the global matrix.
    F32X4X4 product;
    // The uneven scale matters here: simply transposing the upper 3x3 block would undo a pure turn
    // but not this matrix.
    MultiplyMatrix4x4(product, tx->TxGlobalProperty().Get(), tx->TxGlobalInverseProperty().Get());
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product.m[i], IdentityMatrix4x4().m[i], 1e-5f) << i;
}

TEST_F(TxTest, AngleAndQuaternionConvertBothWays)
{
    CTx* tx = Make(u"A");
    // Heading 90 means a half angle of 45 degrees, so y and w are both sin 45 = cos 45 = 0.7071.
    tx->AngleProperty().Set(F32X3{0, 90, 0});
    const F32X4 q = tx->QuaternionProperty().Get();
    EXPECT_NEAR(q.x, 0.0f, 1e-6f);
    EXPECT_NEAR(q.y, 0.70710678f, 1e-6f);
    EXPECT_NEAR(q.z, 0.0f, 1e-6f);
    EXPECT_NEAR(q.w, 0.70710678f, 1e-6f);

    struct Case
    {
        F32X3 angle;
    };
    // Attitude, the z value, stays between -60 and 60 in these cases. Near 90 degrees heading and
    // bank turn about the same axis and could not be recovered separately.
    const Case cases[] = {{{0, 90, 0}}, {{0, 0, 45}}, {{30, 0, 0}}, {{10, -120, 35}}, {{-75, 170, -60}},
                          {{45, 45, 45}}};
    for (const Case& c : cases)
    {
        tx->AngleProperty().Set(c.angle);
        const F32X4 set = tx->QuaternionProperty().Get();
        // The same value is written back, and Angle must still become dirty. If the setter skipped
        // equal values, Angle would just return what was set above and the conversion back would
        // never run.
        tx->QuaternionProperty().Set(set);
        EXPECT_TRUE(tx->AngleProperty().IsDirty());
        // The tolerance is in degrees and wider than elsewhere, as the value has been through
        // sines, inverse functions and the change of unit.
        ExpectTxVec3(tx->AngleProperty().Get(), c.angle.x, c.angle.y, c.angle.z, 2e-3f);
        EXPECT_FALSE(tx->AngleProperty().IsDirty());
    }
}

TEST_F(TxTest, AttitudeBeyondTheSingularityReadsExactlyNinety)
{
    CTx* tx = Make(u"A");
    // Attitudes of 88 and -88 degrees lie close enough to the pole to be treated as the pole
    // itself, so they read back as exactly 90 and -90.
    for (float attitude : {88.0f, -88.0f})
    {
        F32X4 q;
        // The quaternion is built directly, so Angle has to be derived from it rather than return
        // a stored input.
        QuaternionFromEuler(q, 0.0f, DegreesToRadians(30.0f), DegreesToRadians(attitude));
        tx->QuaternionProperty().Set(q);
        const F32X3 angle = tx->AngleProperty().Get();
        EXPECT_EQ(angle.z, attitude > 0 ? 90.0f : -90.0f);
        // At the pole heading and bank cannot be told apart, so bank is set to exactly 0. The
        // heading is not checked here.
        EXPECT_EQ(angle.x, 0.0f);
    }
}

TEST_F(TxTest, ChildFollowsParentAndRecomputesOnRead)
{
    CTx* parent = Make(u"P");
    CTx* child = Make(u"C", parent);
    CTx* grandchild = Make(u"G", child);
    parent->PositionProperty().Set(F32X3{10, 0, 0});
    child->PositionProperty().Set(F32X3{1, 2, 3});
    // These two reads also leave the cached matrices clean; without them the dirty checks after
    // the second move would prove nothing.
    ExpectTxVec3(child->PositionGlobalProperty().Get(), 11, 2, 3);
    ExpectTxVec3(grandchild->PositionGlobalProperty().Get(), 11, 2, 3);
    // One move marks the whole Parent chain dirty; nothing is computed until read.
    parent->PositionProperty().Set(F32X3{20, 0, 0});
    EXPECT_TRUE(child->TxGlobalProperty().IsDirty());
    EXPECT_TRUE(grandchild->TxGlobalProperty().IsDirty());
    EXPECT_TRUE(grandchild->PositionGlobalProperty().IsDirty());
    // Reading at the end of the chain pulls the values through it: 20 from the parent plus 1 from
    // the child gives 21.
    ExpectTxVec3(grandchild->PositionGlobalProperty().Get(), 21, 2, 3);
    // The child was not read itself since the move. It is clean because the grandchild's read had
    // to bring it up to date on the way.
    EXPECT_FALSE(child->TxGlobalProperty().IsDirty());
    // Clearing the Parent makes the child its own root.
    child->ParentProperty().Clear();
    // Clearing the link must also drop the cached global position, otherwise this would still read
    // (21, 2, 3).
    ExpectTxVec3(child->PositionGlobalProperty().Get(), 1, 2, 3);
}

TEST_F(TxTest, ParentTurnAndScaleReachChild)
{
    CTx* parent = Make(u"P");
    CTx* child = Make(u"C", parent);
    parent->AngleProperty().Set(F32X3{0, 90, 0});
    parent->ScaleProperty().Set(F32X3{2, 2, 2});
    // The parent's scale applies to the child's offset as well as to its axes: (1, 0, 0) becomes
    // (2, 0, 0), and the heading then turns that to (0, 0, -2).
    child->PositionProperty().Set(F32X3{1, 0, 0});
    child->AngleProperty().Set(F32X3{0, 0, 90});
    // Heading 90 turns +X to -Z.
    ExpectTxVec3(child->PositionGlobalProperty().Get(), 0, 0, -2);
    ExpectTxVec3(child->ScaleGlobalProperty().Get(), 2, 2, 2);
    F32X4 expected;
    // The right factor turns first, so the child's own turn comes before the parent's. Swapping
    // the two would give another rotation, since they turn about different axes. The parent's
    // scale must leave no trace in the result.
    MultiplyQuaternion(expected, parent->QuaternionProperty().Get(), child->QuaternionProperty().Get());
    const F32X4 global = child->QuaternionGlobalProperty().Get();
    EXPECT_NEAR(global.x, expected.x, 1e-5f);
    EXPECT_NEAR(global.y, expected.y, 1e-5f);
    EXPECT_NEAR(global.z, expected.z, 1e-5f);
    EXPECT_NEAR(global.w, expected.w, 1e-5f);
}

TEST_F(TxTest, InheritFiltersTheParentMatrix)
{
    struct Case
    {
        // The x flag lets the parent's position through, y its rotation and z its scale.
        BoolX3 inherit;
        F32X3 position;    // child's global position for local (1, 0, 0)
        F32X3 axisLengths; // lengths of the child's global X, Y, Z axes
        bool turned;       // whether the child's X axis left world X
    };
    // Parent at (10, 0, 0), heading 90, scale (2, 3, 4).
    const Case cases[] = {
        {{1, 1, 1}, {10, 0, -2}, {2, 3, 4}, true},
        {{1, 0, 0}, {11, 0, 0}, {1, 1, 1}, false},
        {{0, 1, 1}, {0, 0, -2}, {2, 3, 4}, true},
        {{1, 0, 1}, {12, 0, 0}, {2, 3, 4}, false},
        {{1, 1, 0}, {10, 0, -1}, {1, 1, 1}, true},
    };
    CTx* parent = Make(u"P");
    parent->PositionProperty().Set(F32X3{10, 0, 0});
    parent->AngleProperty().Set(F32X3{0, 90, 0});
    parent->ScaleProperty().Set(F32X3{2, 3, 4});
    CTx* child = Make(u"C", parent);
    child->PositionProperty().Set(F32X3{1, 0, 0});
    for (const Case& c : cases)
    {
        // The same child is used throughout and nothing else changes between cases, so setting
        // Inherit must by itself make the global matrix stale.
        child->InheritProperty().Set(c.inherit);
        SCOPED_TRACE(testing::Message() << int(c.inherit.x) << int(c.inherit.y) << int(c.inherit.z));
        ExpectTxVec3(child->PositionGlobalProperty().Get(), c.position.x, c.position.y, c.position.z, 1e-4f);
        const float* g = child->TxGlobalProperty().Get().m;
        // Each row of the upper 3x3 block is one of the child's axes in world space, so its length
        // is the global scale along that axis.
        const float lengths[3] = {std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]),
                                  std::sqrt(g[4] * g[4] + g[5] * g[5] + g[6] * g[6]),
                                  std::sqrt(g[8] * g[8] + g[9] * g[9] + g[10] * g[10])};
        EXPECT_NEAR(lengths[0], c.axisLengths.x, 1e-4f);
        EXPECT_NEAR(lengths[1], c.axisLengths.y, 1e-4f);
        EXPECT_NEAR(lengths[2], c.axisLengths.z, 1e-4f);
        // g[0] is how far the child's X axis reaches along world X. Heading 90 brings it to about
        // 0, while an unturned axis leaves it at 1 or 2, so 0.5 separates the two clearly.
        EXPECT_EQ(std::fabs(g[0]) < 0.5f, c.turned);
        ExpectTxVec3(child->ScaleGlobalProperty().Get(), c.axisLengths.x, c.axisLengths.y, c.axisLengths.z, 1e-4f);
    }
}

TEST_F(TxTest, ZLayerSumsAlongTheParentChain)
{
    CTx* a = Make(u"A");
    CTx* b = Make(u"B", a);
    CTx* c = Make(u"C", b);
    a->ZLayerProperty().Set(1);
    b->ZLayerProperty().Set(2);
    c->ZLayerProperty().Set(3);
    // Each global layer is the node's own layer plus its parent's global one: 1, then 1 + 2 = 3,
    // then 3 + 3 = 6.
    EXPECT_EQ(a->ZLayerGlobalProperty().Get(), 1);
    EXPECT_EQ(b->ZLayerGlobalProperty().Get(), 3);
    EXPECT_EQ(c->ZLayerGlobalProperty().Get(), 6);
    a->ZLayerProperty().Set(11);
    // The mark has to travel over two links, as c does not refer to a directly.
    EXPECT_TRUE(c->ZLayerGlobalProperty().IsDirty());
    // The end of the chain is read before its middle, so b is brought up to date by c's read and
    // must then give 11 + 2 = 13 itself.
    EXPECT_EQ(c->ZLayerGlobalProperty().Get(), 16);
    EXPECT_EQ(b->ZLayerGlobalProperty().Get(), 13);
}

TEST_F(TxTest, ZOffsetAccumulatesAlongTheChain)
{
    CTx* a = Make(u"A");
    CTx* b = Make(u"B", a);
    a->ZOffsetProperty().Set(0.5f);
    b->ZOffsetProperty().Set(0.25f);
    // The matrix is read before each check, so the sum is looked at only after a recomputation.
    // GetZOffsetGlobal is a plain getter and not a property that can be asked whether it is dirty.
    b->TxGlobalProperty().Get();
    EXPECT_FLOAT_EQ(b->GetZOffsetGlobal(), 0.75f);
    a->ZOffsetProperty().Set(1.0f);
    b->TxGlobalProperty().Get();
    // The parent's new offset replaces its old one in the sum: 1.0 + 0.25 = 1.25.
    EXPECT_FLOAT_EQ(b->GetZOffsetGlobal(), 1.25f);
}

TEST_F(TxTest, DisabledNodeIgnoresParentMovesUntilEnabled)
{
    CTx* parent = Make(u"P");
    CTx* child = Make(u"C", parent);
    // Brings the matrix up to date first, so that the check after the parent's move shows whether
    // that move marked it.
    child->PositionGlobalProperty().Get();
    child->SetState(kStateDisabled);
    parent->PositionProperty().Set(F32X3{5, 0, 0});
    EXPECT_FALSE(child->TxGlobalProperty().IsDirty());
    // While disabled the child keeps the last global position it worked out, even though its
    // parent is now at x = 5.
    ExpectTxVec3(child->PositionGlobalProperty().Get(), 0, 0, 0);
    child->SetState(kStateEnabled);
    // Enabling marks the matrix dirty on its own. Without that the missed move would stay hidden
    // until the parent moved again.
    EXPECT_TRUE(child->TxGlobalProperty().IsDirty());
    ExpectTxVec3(child->PositionGlobalProperty().Get(), 5, 0, 0);
}

TEST_F(TxTest, StateGlobalFollowsTheParentTransform)
{
    CTx* parent = Make(u"P");
    CTx* child = Make(u"C", parent); // tree siblings: only the Parent link ties them
    parent->SetState(kStateDisabled);
    EXPECT_EQ(child->GetStateGlobalIndex(), kStateDisabled);
    parent->SetState(kStateEnabled);
    // The child's own state was never changed, so it follows the parent back as well.
    EXPECT_EQ(child->GetStateGlobalIndex(), kStateEnabled);
}

TEST_F(TxTest, StateGlobalTakesTheMostRestrictiveOfTreeAndParent)
{
    // Disabled restricts more than Paused, Paused more than Enabled, whatever the option indices.
    struct Case
    {
        uint32_t group, parent, own, expected;
    };
    const Case cases[] = {
        {kStatePaused, kStateEnabled, kStateEnabled, kStatePaused},
        {kStateEnabled, kStatePaused, kStateEnabled, kStatePaused},
        {kStateEnabled, kStateDisabled, kStateEnabled, kStateDisabled},
        {kStatePaused, kStateDisabled, kStateEnabled, kStateDisabled},
        {kStateDisabled, kStatePaused, kStateEnabled, kStateDisabled},
        {kStateEnabled, kStatePaused, kStateDisabled, kStateDisabled},
        {kStateEnabled, kStateEnabled, kStatePaused, kStatePaused},
        {kStateEnabled, kStateEnabled, kStateEnabled, kStateEnabled},
    };
    CTx* parent = Make(u"P");
    // The group supplies the state that comes down the tree and the parent transform the one that
    // comes over the link, so the two can be set apart from each other.
    CHandle group = CreateNode(CName(u"Group"), CName(u"G"), GetRootNode());
    m_Nodes.push_back(group);
    // Make would put the node under the root, but here it has to sit under the group.
    CHandle childHandle = CreateNode(CName(u"Tx"), CName(u"C"), group);
    m_Nodes.push_back(childHandle);
    CTx* child = childHandle.As<CTx>();
    ASSERT_NE(child, nullptr);
    child->ParentProperty().SetNode(parent->GetHandle());
    for (const Case& c : cases)
    {
        // Each case sets all three states again, so nothing carries over from the one before. With
        // the group Disabled and the parent Paused, for example, the child must read Disabled.
        group.As<CNode>()->SetState(c.group);
        parent->SetState(c.parent);
        child->SetState(c.own);
        EXPECT_EQ(child->GetStateGlobalIndex(), c.expected)
            << "group " << c.group << ", parent " << c.parent << ", own " << c.own;
    }
}

TEST_F(TxTest, PausingAParentTransformPausesItsParentChainBelow)
{
    CTx* top = Make(u"Top");
    CTx* middle = Make(u"Middle", top);
    CTx* bottom = Make(u"Bottom", middle);
    // Only the top node is set here. The bottom one learns of it through the middle one, whose own
    // state stays as it was.
    top->SetState(kStatePaused);
    EXPECT_EQ(middle->GetStateGlobalIndex(), kStatePaused);
    EXPECT_EQ(bottom->GetStateGlobalIndex(), kStatePaused);
    top->SetState(kStateEnabled);
    EXPECT_EQ(middle->GetStateGlobalIndex(), kStateEnabled);
    EXPECT_EQ(bottom->GetStateGlobalIndex(), kStateEnabled);
    // Paused to Disabled and back to Paused reach the chain as well.
    top->SetState(kStatePaused);
    // Goes straight from one restricting state to another without passing Enabled. A chain that
    // passed on only the change to or from Enabled would leave the bottom node at Paused.
    top->SetState(kStateDisabled);
    EXPECT_EQ(bottom->GetStateGlobalIndex(), kStateDisabled);
    top->SetState(kStatePaused);
    EXPECT_EQ(bottom->GetStateGlobalIndex(), kStatePaused);
    // A paused chain still follows its Parent's moves; only Disabled stops them.
    top->PositionProperty().Set(F32X3{3, 0, 0});
    // The middle and bottom nodes have no offset of their own, so the bottom one lands exactly on
    // the top one's new place.
    ExpectTxVec3(bottom->PositionGlobalProperty().Get(), 3, 0, 0);
}

TEST_F(TxTest, UpdateViewTestsTheBoxAgainstTheCamera)
{
    CTx* camera = Make(u"Camera", nullptr, u"Tx:TestCamera");
    CTx* tx = Make(u"A");
    struct Case
    {
        uint32_t test; // None, Full, IgnoreY
        F32X3 position;
        bool visible;
    };
    // The camera sees -10 to 10 and the node's box reaches 0.5 to each side. At x = 9.8 it spans
    // 9.3 to 10.3 and still straddles the border; at 12 it starts at 11.5 and is out. A height of
    // 50 fails the full test but passes when Y is ignored, and with no test even (100, 100, 100)
    // counts as visible.
    const Case cases[] = {
        {1, {0, 0, 0}, true},   {1, {9.8f, 0, 0}, true}, {1, {12, 0, 0}, false}, {1, {0, 50, 0}, false},
        {2, {0, 50, 0}, true},  {2, {12, 50, 0}, false}, {0, {100, 100, 100}, true},
    };
    for (const Case& c : cases)
    {
        tx->AABBTestProperty().SetIndex(c.test);
        tx->PositionProperty().Set(c.position);
        EXPECT_EQ(tx->UpdateView(camera->GetHandle()), c.visible) << c.test << " at " << c.position.x;
        if (!c.visible)
        {
            EXPECT_EQ(tx->GetViewDepth(), 0.0f);
        }
    }
    EXPECT_TRUE(tx->GetLastCamera() == camera->GetHandle());
    // Depth is the distance in front of the camera, which looks down its -Z.
    tx->AABBTestProperty().SetIndex(1);
    tx->PositionProperty().Set(F32X3{0, 0, -4});
    ASSERT_TRUE(tx->UpdateView(camera->GetHandle()));
    EXPECT_FLOAT_EQ(tx->GetViewDepth(), 4.0f);
    // This is the camera seen from the node. With the camera at the origin and the node at z = -4,
    // it lies 4 along the node's +Z.
    EXPECT_FLOAT_EQ(tx->GetCameraInNode().m[14], 4.0f);
    // A node that is not a camera cannot be viewed through.
    EXPECT_FALSE(tx->UpdateView(tx->GetHandle()));
}

TEST_F(TxTest, ZInfiniteSkipsTheTestAndKeepsTheCache)
{
    CTx* camera = Make(u"Camera", nullptr, u"Tx:TestCamera");
    CTx* other = Make(u"Other", nullptr, u"Tx:TestCamera");
    CTx* tx = Make(u"A");
    tx->PositionProperty().Set(F32X3{0, 0, -3});
    ASSERT_TRUE(tx->UpdateView(camera->GetHandle()));
    // The depth is 3 at this point, a value that a later recomputation would visibly change.
    const float depth = tx->GetViewDepth();
    tx->ZInfiniteProperty().Set(1.0f);
    // Far outside the camera's volume, and level with it in Z: a fresh depth would be 0 instead of
    // 3.
    tx->PositionProperty().Set(F32X3{500, 0, 0});
    // A different camera is used on purpose. If the call stored anything, the last camera would
    // now be this one, so the check on it would fail.
    EXPECT_TRUE(tx->UpdateView(other->GetHandle()));
    EXPECT_TRUE(tx->GetLastCamera() == camera->GetHandle());
    EXPECT_EQ(tx->GetViewDepth(), depth);
}

TEST_F(TxTest, IntersectRayReportsTheBoxHit)
{
    CTx* tx = Make(u"A");
    float distance = 0.0f;
    // The triangle and normal start with values a box hit must overwrite, so leaving them
    // untouched would be noticed.
    int32_t triangle = 7;
    F32X3 point{}, normal{1, 1, 1};
    ASSERT_TRUE(tx->IntersectRay(distance, triangle, point, normal, F32X3{-3, 0, 0}, F32X3{1, 0, 0}, 0));
    // The box starts at x = -0.5, so from x = -3 the ray travels 2.5 to reach it.
    EXPECT_FLOAT_EQ(distance, 2.5f);
    // A plain transform has only its box and no triangles, so a hit carries -1 as the triangle and
    // a zero normal.
    EXPECT_EQ(triangle, -1);
    ExpectTxVec3(point, -0.5f, 0, 0);
    ExpectTxVec3(normal, 0, 0, 0, 0);
    // From inside: the negative entry distance of the slab test.
    ASSERT_TRUE(tx->IntersectRay(distance, triangle, point, normal, F32X3{0, 0, 0}, F32X3{0, 1, 0}, 0));
    // Starting at the centre and going up, the ray's line entered the box through its lower face
    // at y = -0.5, which lies behind the origin. It still counts as a hit.
    EXPECT_FLOAT_EQ(distance, -0.5f);
    // Here the whole box lies behind the origin, its exit included, so a negative entry alone does
    // not make a hit.
    EXPECT_FALSE(tx->IntersectRay(distance, triangle, point, normal, F32X3{0, 3, 0}, F32X3{0, 1, 0}, 0));
}

TEST_F(TxTest, IntersectRayWorldGoesThroughTheGlobalMatrix)
{
    CTx* parent = Make(u"P");
    CTx* tx = Make(u"A", parent);
    parent->PositionProperty().Set(F32X3{10, 0, 0});
    // The unit box becomes 4 wide and is centred on the parent's x = 10. The quarter turn below
    // leaves its extent in the world as it was, but the ray must be turned into the node's space
    // correctly to find it.
    tx->ScaleProperty().Set(F32X3{4, 4, 4});
    tx->AngleProperty().Set(F32X3{0, 90, 0});
    int32_t triangle = 0;
    F32X3 point{}, normal{};
    // The box spans x 8..12 in the world: a ray along +X from the origin enters at x = 8.
    ASSERT_TRUE(tx->IntersectRayWorld(triangle, point, normal, F32X3{0, 0, 0}, F32X3{1, 0, 0}, 0));
    // The point comes back in world space; in the node's own space the box ends at 0.5.
    ExpectTxVec3(point, 8, 0, 0, 1e-4f);
    // At y = 5 the ray passes above the box, which reaches only from -2 to 2 in Y.
    EXPECT_FALSE(tx->IntersectRayWorld(triangle, point, normal, F32X3{0, 5, 0}, F32X3{1, 0, 0}, 0));
    EXPECT_FALSE(tx->IntersectRayWorld(triangle, point, normal, F32X3{0, 0, 0}, F32X3{-1, 0, 0}, 0));
}

TEST_F(TxTest, DebugColorAndDebugMatrixIgnoreScale)
{
    CTx* tx = Make(u"A");
    EXPECT_EQ(tx->GetDebugColor()[0], 1.0f);
    tx->ScaleProperty().Set(F32X3{5, 5, 5});
    tx->PositionProperty().Set(F32X3{1, 2, 3});
    // The debug matrix is looked at only after a draw call, with the scale and position already
    // set.
    EXPECT_TRUE(tx->DrawDebug(IdentityMatrix4x4(), 2.0f));
    // The scale of 5 would show up as m[0] = 5. The axes come out with length 1 instead, while the
    // position is kept.
    EXPECT_NEAR(tx->GetDebugMatrix().m[0], 1.0f, 1e-5f);
    EXPECT_EQ(tx->GetDebugMatrix().m[12], 1.0f);
}

TEST_F(TxTest, DestroyedParentLeavesTheChildItsOwnRoot)
{
    CTx* parent = Make(u"P");
    CTx* child = Make(u"C", parent);
    parent->PositionProperty().Set(F32X3{10, 0, 0});
    child->PositionProperty().Set(F32X3{1, 0, 0});
    ExpectTxVec3(child->PositionGlobalProperty().Get(), 11, 0, 0);
    // Make adds handles in the order of creation, so the first one is the parent. It is copied
    // before being erased from the list, which leaves this variable as the handle to delete by.
    CHandle doomed = m_Nodes[0];
    m_Nodes.erase(m_Nodes.begin());
    DeleteNode(doomed);
    // The link must read as empty once its target is gone, not as a pointer to the deleted parent.
    EXPECT_EQ(child->GetParentTx(), nullptr);
    // The deletion also has to make the cached global position stale, as it still held the
    // parent's 10.
    ExpectTxVec3(child->PositionGlobalProperty().Get(), 1, 0, 0);
}

TEST_F(TxTest, AMoveTellsTheListenersOfItsLocalAndGlobalMarksAndOneDeletingTheMoverEndsIt)
{
    // Each case gives the messages the listener hears, the message at which it deletes the mover
    // (0 for none) and the sequence expected. When the mover is deleted at the local mark, the
    // global mark must not follow, although the listener's mask includes it.
    const SListenerCase cases[] = {
        {"local mark only", kMessageTxLocalDirty, 0, {kMessageTxLocalDirty}},
        {"global mark only", kMessageTransform, 0, {kMessageTransform}},
        {"both, in order", kMessageTxLocalDirty | kMessageTransform, 0, {kMessageTxLocalDirty, kMessageTransform}},
        {"neither", kMessageStateGlobal, 0, {}},
        {"deleted at the local mark", kMessageTxLocalDirty | kMessageTransform, kMessageTxLocalDirty,
         {kMessageTxLocalDirty}},
        {"deleted at the global mark", kMessageTransform, kMessageTransform, {kMessageTransform}},
    };
    for (const SListenerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTx* mover = Make(u"Mover");
        // Taken before the move, because the move may delete the node and leave the raw pointer
        // dangling. From then on the handle is what tells whether the mover still exists.
        const CHandle moverHandle = mover->GetHandle();
        // Leaves the matrix clean, so the dirty checks after the move speak for that move alone.
        mover->TxGlobalProperty().Get();
        CMessageListener* listener = CMessageListener::Watching(moverHandle, c.mask, c.deleteOn);
        CHandle listenerHandle = listener->GetHandle();
        ASSERT_EQ(listener->watch.GetTargetNode(), moverHandle);

        // The listeners are told from within this call, so the mover can be destroyed while its
        // own setter is still running. Code that runs after the messages must not touch the node
        // without checking that it is alive.
        mover->PositionProperty().Set(F32X3{1, 2, 3});
        EXPECT_EQ(listener->heard, c.heard);
        EXPECT_EQ(moverHandle.IsAlive(), c.deleteOn == 0);
        // The raw pointer may be used again only in this branch; in the two deleting cases it no
        // longer points to a node.
        if (moverHandle.IsAlive())
        {
            EXPECT_TRUE(mover->TxGlobalProperty().IsDirty());
            EXPECT_TRUE(mover->PositionGlobalProperty().IsDirty());
            ExpectTxVec3(mover->PositionGlobalProperty().Get(), 1, 2, 3);
        }
        // The listener goes before the mover, so it is no longer there when the mover is deleted.
        DeleteNode(listenerHandle);
        m_Nodes.clear();
        // A copy is needed because moverHandle is const. In the deleting cases the node is already
        // gone, so DeleteNode must also accept a handle whose target no longer exists.
        CHandle stale = moverHandle;
        DeleteNode(stale);
    }
}
