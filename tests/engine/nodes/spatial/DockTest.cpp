// Docking and placement: Dock:Tx steering in its frame step, Heightmap:Tx fitting the height,
// Space:Move copying a pose between spaces and Polar:Tx placing by angles.
#include "engine/nodes/spatial/DockTx.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/transform/TxMath.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

namespace
{
// Checks nodes that place a transform: a dock steering one transform toward another, a fit that
// takes a height from the ground, a move that carries a pose into another space, and a placement
// by angles. The fixture registers the node types and installs a height sampler before each test,
// then clears it afterwards. Docks advance only when a test calls Step, and their Value tells
// whether the pose found by that step was already in range. The other nodes react to property
// changes and transform reads, so some tests read a global matrix first to bring a change through.
void ExpectDockVec3(const F32X3& v, float x, float y, float z, float eps = 1e-4f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

/// The angle in radians between two unit quaternions, either sign.
float AngleBetween(const F32X4& a, const F32X4& b)
{
    // A unit quaternion and its negative are the same rotation, so the sign of the dot product is
    // dropped. The dot is the cosine of half the angle, hence the factor 2 below.
    const float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    // Rounding can push the dot just above 1, where acos would return NaN.
    return 2.0f * std::acos(std::min(1.0f, d));
}

/// A heightmap stand-in with the Size the fitting reads; its height is 100 z + x.
class CTestHeightmap : public CNode
{
public:
    explicit CTestHeightmap(const char16_t* name) : CNode(name) { AddProperty(&size); }
    // Members are destroyed before the base class destructor runs, so the property has to leave
    // the node's list here.
    ~CTestHeightmap() override { RemoveProperty(&size); }
    // Starts at zero size, which the test for an unusable heightmap relies on.
    CPropertyF32X2 size{u"Size", 0.0f, FLT_MAX, F32X2{0, 0}, PropertyFlagSaved};
    // Counts sampler calls, so a test can see that a refit happened even when the height stays the
    // same.
    int samples = 0;
};

CNode* MakeTestHeightmap(const char16_t* name)
{
    return new CTestHeightmap(name);
}

// The cast is unchecked: this sampler may be installed only while each heightmap node is a
// CTestHeightmap. Note that z comes before x. The weight of 100 keeps the two readable in one
// number, so z = 4 and x = 3 give 403.
bool SampleTestHeight(CNode* heightmap, float z, float x, float& height)
{
    ++static_cast<CTestHeightmap*>(heightmap)->samples;
    height = 100.0f * z + x;
    return true;
}

class DockTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartNodeTest({u"Tx", u"Dock:Tx", u"Heightmap:Tx", u"Space:Move", u"Polar:Tx"});
        // The test's own heightmap type is registered here so that Make can create it by name.
        RegisterNodeType(u"Shape:Heightmap", u"", &MakeTestHeightmap, true);
        CHeightmapHooks hooks;
        hooks.sampleHeight = &SampleTestHeight;
        SetHeightmapHooks(hooks);
    }
    void TearDown() override
    {
        // The hooks are set through a free function and would outlast the fixture, leaving the
        // test sampler in place for later tests.
        SetHeightmapHooks(CHeightmapHooks{});
        CNodeTest::TearDown();
    }
    /// A dock moving "Moved" toward "Target".
    CDockTx* MakeDock(CTx*& moved, CTx*& target)
    {
        moved = Make<CTx>(u"Tx", u"Moved");
        target = Make<CTx>(u"Tx", u"Target");
        CDockTx* dock = Make<CDockTx>(u"Dock:Tx", u"Dock");
        dock->TxProperty().SetNode(moved->GetHandle());
        dock->TargetProperty().SetNode(target->GetHandle());
        return dock;
    }
};
} // namespace

// Checks the defining product: b times r, in that argument order, gives back a. The inputs turn 1
// radian about y and 0.4 about x, and since such turns do not commute, swapped factors would show.
TEST_F(DockTest, RelativeQuaternionTakesBToA)
{
    const F32X4 a{0.0f, std::sin(0.5f), 0.0f, std::cos(0.5f)};
    const F32X4 b{std::sin(0.2f), 0.0f, 0.0f, std::cos(0.2f)};
    F32X4 r;
    RelativeQuaternion(r, a, b);
    F32X4 back;
    MultiplyQuaternion(back, b, r);
    EXPECT_NEAR(back.x, a.x, 1e-6f);
    EXPECT_NEAR(back.y, a.y, 1e-6f);
    EXPECT_NEAR(back.z, a.z, 1e-6f);
    EXPECT_NEAR(back.w, a.w, 1e-6f);
}

// With the velocity left alone, the dock reports docked although the target is 5 units away and
// turned by 45 degrees.
TEST_F(DockTest, DefaultVelocityNeverMovesAndReportsDocked)
{
    CTx *moved, *target;
    CDockTx* dock = MakeDock(moved, target);
    target->PositionProperty().SetXYZ(5, 0, 0);
    target->AngleProperty().SetXYZ(0, 45, 0);
    for (int i = 0; i < 3; ++i)
    {
        const uint64_t stamp = dock->ValueProperty().GetChangeStamp();
        dock->Step(0.1f);
        EXPECT_TRUE(dock->ValueProperty().Get());
        // The stamp must grow even though Value stays true, so each step has to write Value again.
        EXPECT_GT(dock->ValueProperty().GetChangeStamp(), stamp);
    }
    ExpectDockVec3(moved->PositionGlobalProperty().Get(), 0, 0, 0);
}

TEST_F(DockTest, TranslationMovesAtConstantSpeedAndLandsOnTarget)
{
    CTx *moved, *target;
    CDockTx* dock = MakeDock(moved, target);
    // The first component is a speed: 10 * 0.1 moves 1 unit per step. The second is the rotation
    // blend, off here.
    dock->VelocityProperty().SetF32X2(10, 0);
    target->PositionProperty().SetXYZ(0, 0, 2.5f);
    dock->Step(0.1f);
    ExpectDockVec3(moved->PositionGlobalProperty().Get(), 0, 0, 1);
    EXPECT_FALSE(dock->ValueProperty().Get());
    dock->Step(0.1f);
    dock->Step(0.1f);
    // The steps reach 1, 2 and then 2.5: the last one is cut to the remaining 0.5 and does not
    // overshoot to 3.
    ExpectDockVec3(moved->PositionGlobalProperty().Get(), 0, 0, 2.5f);
    // This step starts at distance 0 and so reports docked.
    dock->Step(0.1f);
    EXPECT_TRUE(dock->ValueProperty().Get());
}

// Both transforms start at the origin, so the offset has no direction to normalise, and a range of
// -1 is below any distance. The position must stay free of NaN and Value must still become true.
TEST_F(DockTest, NegativeRangeAtTargetStaysFinite)
{
    CTx *moved, *target;
    CDockTx* dock = MakeDock(moved, target);
    dock->VelocityProperty().SetF32X2(1, 0);
    dock->RangeProperty().SetF32X2(-1, 0);
    dock->Step(0.1f);
    const F32X3 p = moved->PositionGlobalProperty().Get();
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    EXPECT_TRUE(dock->ValueProperty().Get());
}

TEST_F(DockTest, RotationBlendOfOneSnaps)
{
    CTx *moved, *target;
    CDockTx* dock = MakeDock(moved, target);
    dock->VelocityProperty().SetF32X2(0, 1);
    target->AngleProperty().SetXYZ(0, 120, 0);
    dock->Step(0.1f);
    EXPECT_LT(AngleBetween(moved->QuaternionProperty().Get(), target->QuaternionGlobalProperty().Get()), 1e-3f);
    // Value is judged on the pose before the turn, so the step that closes the 120 degrees still
    // reports false.
    EXPECT_FALSE(dock->ValueProperty().Get());
    dock->Step(0.1f);
    EXPECT_TRUE(dock->ValueProperty().Get());
}

TEST_F(DockTest, RotationBlendOfHalfHalvesUntilInRange)
{
    CTx *moved, *target;
    CDockTx* dock = MakeDock(moved, target);
    // The blend is a share of the remaining angle per step and is not scaled by the 0.1 passed to
    // Step: 80 degrees become 40, then 20, then 10.
    dock->VelocityProperty().SetF32X2(0, 0.5f);
    dock->RangeProperty().SetF32X2(0, 10);
    target->AngleProperty().SetXYZ(0, 80, 0);
    const float expected[] = {40, 20, 10};
    for (float degrees : expected)
    {
        dock->Step(0.1f);
        EXPECT_NEAR(AngleBetween(moved->QuaternionGlobalProperty().Get(), target->QuaternionGlobalProperty().Get()),
                    DegreesToRadians(degrees), 1e-3f);
        EXPECT_FALSE(dock->ValueProperty().Get());
    }
    // The third step began at 20 degrees and reported false; this one begins at about 10, the
    // limit set in Range, and counts as docked.
    dock->Step(0.1f);
    EXPECT_TRUE(dock->ValueProperty().Get());
}

TEST_F(DockTest, OppositeSignQuaternionCountsAsDocked)
{
    CTx *moved, *target;
    CDockTx* dock = MakeDock(moved, target);
    dock->VelocityProperty().SetF32X2(0, 0.5f);
    dock->RangeProperty().SetF32X2(0, 1);
    // This is the identity rotation with its sign flipped. Without dropping the sign, its angle to
    // the moved transform would come out as 360 degrees instead of 0.
    target->QuaternionProperty().SetF32X4(F32X4{0, 0, 0, -1});
    dock->Step(0.1f);
    EXPECT_TRUE(dock->ValueProperty().Get());
}

TEST_F(DockTest, WritesGlobalPlacementIntoGlobalMatrixAndQuaternion)
{
    CTx *moved, *target;
    CDockTx* dock = MakeDock(moved, target);
    CTx* base = Make<CTx>(u"Tx", u"Base");
    base->PositionProperty().SetXYZ(100, 0, 0);
    base->AngleProperty().SetXYZ(0, 30, 0);
    moved->ParentProperty().SetNode(base->GetHandle());
    target->PositionProperty().SetXYZ(3, 4, 0);
    target->AngleProperty().SetXYZ(0, 90, 0);
    // One step may cover 1000 * 0.1 = 100 units, more than the roughly 97 between the moved
    // transform at x = 100 and the target, so it arrives at once.
    dock->VelocityProperty().SetF32X2(1000, 1);
    dock->Step(0.1f);
    const F32X4X4& global = moved->TxGlobalProperty().Get();
    // Elements 12 to 14 hold the translation.
    EXPECT_NEAR(global.m[12], 3, 1e-3f);
    EXPECT_NEAR(global.m[13], 4, 1e-3f);
    EXPECT_NEAR(global.m[14], 0, 1e-3f);
    // Quaternion holds the target's global rotation, although the parent is turned.
    EXPECT_LT(AngleBetween(moved->QuaternionProperty().Get(), target->QuaternionGlobalProperty().Get()), 1e-3f);
}

TEST_F(DockTest, DockDoesNothingWithoutBothTransformsOrWhenDisabled)
{
    CTx *moved, *target;
    CDockTx* dock = MakeDock(moved, target);
    dock->VelocityProperty().SetF32X2(10, 1);
    target->PositionProperty().SetXYZ(5, 0, 0);
    dock->SetState(kStateDisabled);
    dock->Step(0.1f);
    EXPECT_FALSE(dock->ValueProperty().Get());
    // Enabled again first, so that the next step is held back by the missing target alone.
    dock->SetState(kStateEnabled);
    dock->TargetProperty().Clear();
    dock->Step(0.1f);
    EXPECT_FALSE(dock->ValueProperty().Get());
    ExpectDockVec3(moved->PositionGlobalProperty().Get(), 0, 0, 0);
}

TEST_F(DockTest, HeightmapFitsParentGlobalHeightClampedToEdges)
{
    CTx* object = Make<CTx>(u"Tx", u"Object");
    CTestHeightmap* heightmap = Make<CTestHeightmap>(u"Shape:Heightmap", u"Ground");
    // The first component limits z and the second limits x, so this ground reaches to z = 10 and x
    // = 20.
    heightmap->size.SetF32X2(10, 20);
    CHeightmapTx* fit = Make<CHeightmapTx>(u"Heightmap:Tx", u"Fit", object);
    ASSERT_NE(fit, nullptr);
    object->PositionProperty().SetXYZ(3, 50, 4);
    // Setting the link fits at once, so the object's position has to be in place before it: 100 *
    // 4 + 3 = 403.
    fit->HeightmapProperty().SetNode(heightmap->GetHandle());
    EXPECT_NEAR(object->TxGlobalProperty().Get().m[13], 403, 1e-4f);
    // Only the global matrix: Position keeps its own y.
    EXPECT_EQ(object->PositionProperty().Get().y, 50.0f);

    // Moving the parent refits it through its transform message; outside, the edge counts.
    object->PositionProperty().SetXYZ(-5, 0, 30);
    // The first read rebuilds the global matrix and so sets off the refit; the second sees the
    // fitted height. Here z = 30 is clamped to 10 and x = -5 to 0, giving 1000.
    object->TxGlobalProperty().Get();
    EXPECT_NEAR(object->TxGlobalProperty().Get().m[13], 1000, 1e-4f);
    object->PositionProperty().SetXYZ(25, 0, -1);
    // Now z = -1 is clamped to 0 and x = 25 to 20, giving 20.
    object->TxGlobalProperty().Get();
    EXPECT_NEAR(object->TxGlobalProperty().Get().m[13], 20, 1e-4f);
}

TEST_F(DockTest, HeightmapOfZeroSizeDisabledOrWithoutSamplerLeavesParent)
{
    CTx* object = Make<CTx>(u"Tx", u"Object");
    object->PositionProperty().SetXYZ(1, 7, 1);
    CTestHeightmap* heightmap = Make<CTestHeightmap>(u"Shape:Heightmap", u"Ground");
    CHeightmapTx* fit = Make<CHeightmapTx>(u"Heightmap:Tx", u"Fit", object);
    // The size is still 0 by 0, so there is no ground to sample and the parent keeps its own
    // height of 7.
    fit->HeightmapProperty().SetNode(heightmap->GetHandle());
    EXPECT_EQ(object->TxGlobalProperty().Get().m[13], 7.0f);

    heightmap->size.SetF32X2(10, 10);
    heightmap->SetState(kStateDisabled);
    // Fit is called directly, so the check does not depend on whether a state change sets off a
    // fit by itself.
    fit->Fit();
    EXPECT_EQ(object->TxGlobalProperty().Get().m[13], 7.0f);

    heightmap->SetState(kStateEnabled);
    // Empty hooks mean there is no sampler, and Fit must then leave the matrix as it is.
    SetHeightmapHooks(CHeightmapHooks{});
    fit->Fit();
    EXPECT_EQ(object->TxGlobalProperty().Get().m[13], 7.0f);
}

TEST_F(DockTest, HeightmapRefitsWhenTouchedOrReenabled)
{
    CTx* object = Make<CTx>(u"Tx", u"Object");
    CTestHeightmap* heightmap = Make<CTestHeightmap>(u"Shape:Heightmap", u"Ground");
    heightmap->size.SetF32X2(10, 10);
    CHeightmapTx* fit = Make<CHeightmapTx>(u"Heightmap:Tx", u"Fit", object);
    fit->HeightmapProperty().SetNode(heightmap->GetHandle());
    const int before = heightmap->samples;
    // The fit listens to the heightmap node, so touching it is enough to sample again.
    heightmap->Touch();
    EXPECT_GT(heightmap->samples, before);

    fit->SetState(kStateDisabled);
    const int disabled = heightmap->samples;
    heightmap->Touch();
    EXPECT_EQ(heightmap->samples, disabled);
    // Enabling refits at once, without waiting for another touch, because changes during the
    // disabled time were ignored.
    fit->SetState(kStateEnabled);
    EXPECT_GT(heightmap->samples, disabled);
}

// A pose expressed in its own space is the identity. Turning about all three axes makes a wrong
// multiplication order or a bad inverse show up in the matrix.
TEST_F(DockTest, SpaceMoveSameSourceAndSpaceGivesIdentity)
{
    CTx* object = Make<CTx>(u"Tx", u"Object");
    CTx* source = Make<CTx>(u"Tx", u"Source");
    source->PositionProperty().SetXYZ(3, -2, 7);
    source->AngleProperty().SetXYZ(10, 20, 30);
    CSpaceMove* move = Make<CSpaceMove>(u"Space:Move", u"Move", object);
    move->SourceTxProperty().SetNode(source->GetHandle());
    move->TargetSpaceProperty().SetNode(source->GetHandle());
    const F32X4X4 local = object->TxLocalProperty().Get();
    const F32X4X4 identity = IdentityMatrix4x4();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(local.m[i], identity.m[i], 1e-4f) << i;
}

TEST_F(DockTest, SpaceMoveFollowsSourceChangesInTargetSpace)
{
    CTx* object = Make<CTx>(u"Tx", u"Object");
    CTx* source = Make<CTx>(u"Tx", u"Source");
    CTx* space = Make<CTx>(u"Tx", u"Space");
    space->PositionProperty().SetXYZ(0, 0, 10);
    CSpaceMove* move = Make<CSpaceMove>(u"Space:Move", u"Move", object);
    move->SourceTxProperty().SetNode(source->GetHandle());
    move->TargetSpaceProperty().SetNode(space->GetHandle());
    source->PositionProperty().SetXYZ(1, 2, 3);
    // Brings the source's global matrix up to date, so that the move takes in the new position
    // before the object is read.
    source->TxGlobalProperty().Get();
    const F32X4X4& local = object->TxLocalProperty().Get();
    EXPECT_NEAR(local.m[12], 1, 1e-5f);
    EXPECT_NEAR(local.m[13], 2, 1e-5f);
    // The source at z = 3 seen from a space at z = 10 lies at 3 - 10 = -7.
    EXPECT_NEAR(local.m[14], -7, 1e-5f);
}

TEST_F(DockTest, SpaceMoveOnlyRotationLooksAlongTheOffset)
{
    CTx* object = Make<CTx>(u"Tx", u"Object");
    CTx* source = Make<CTx>(u"Tx", u"Source");
    CTx* space = Make<CTx>(u"Tx", u"Space");
    source->PositionProperty().SetXYZ(0, 0, 4);
    CSpaceMove* move = Make<CSpaceMove>(u"Space:Move", u"Move", object);
    // Set before the links, so the first pose the move writes is already rotation only.
    move->OnlyRotationProperty().SetBool(true);
    move->SourceTxProperty().SetNode(source->GetHandle());
    move->TargetSpaceProperty().SetNode(space->GetHandle());
    const F32X4X4& local = object->TxLocalProperty().Get();
    // Elements 8 to 10 are the Z row: the offset (0, 0, 4) normalises to (0, 0, 1), while the
    // translation stays zero.
    EXPECT_NEAR(local.m[8], 0, 1e-5f);
    EXPECT_NEAR(local.m[10], 1, 1e-5f);
    EXPECT_EQ(local.m[12], 0.0f);
    EXPECT_EQ(local.m[15], 1.0f);
    // Source at the origin of the space: zero rotation rows, and no failure.
    source->PositionProperty().SetXYZ(0, 0, 0);
    source->TxGlobalProperty().Get();
    const F32X4X4& flat = object->TxLocalProperty().Get();
    // A zero offset has no direction, so the three rotation rows become exactly zero rather than
    // NaN. Such a matrix cannot be inverted.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(flat.m[i], 0.0f);
}

// The move writes the transform it also follows, so each write could trigger the next one without
// end.
TEST_F(DockTest, SpaceMoveWhoseParentIsItsSourceDoesNotRecurse)
{
    CTx* object = Make<CTx>(u"Tx", u"Object");
    CTx* space = Make<CTx>(u"Tx", u"Space");
    object->PositionProperty().SetXYZ(1, 0, 0);
    CSpaceMove* move = Make<CSpaceMove>(u"Space:Move", u"Move", object);
    move->TargetSpaceProperty().SetNode(space->GetHandle());
    move->SourceTxProperty().SetNode(object->GetHandle());
    // Returning from this read is the whole check; no resulting pose is asserted.
    object->TxGlobalProperty().Get();
    SUCCEED();
}

TEST_F(DockTest, PolarPlacesPositionByAngles)
{
    CTx* object = Make<CTx>(u"Tx", u"Object");
    CPolarTx* polar = Make<CPolarTx>(u"Polar:Tx", u"Polar", object);
    // With orientation off, the placement is read from Position; the oriented case below reads the
    // local matrix.
    polar->OrientedProperty().SetBool(false);
    polar->RadiusProperty().SetF32(2);
    ExpectDockVec3(object->PositionProperty().Get(), 2, 0, 0);
    // Longitude counts in whole turns: 0.25 is a quarter turn, which carries the point from +x to
    // +z.
    polar->LongitudeProperty().SetF32(0.25f);
    ExpectDockVec3(object->PositionProperty().Get(), 0, 0, 2);
    polar->LongitudeProperty().SetF32(0.0f);
    // Latitude has another scale: 1 means straight up, a quarter turn, so the whole radius goes
    // into y.
    polar->LatitudeProperty().SetF32(1.0f);
    ExpectDockVec3(object->PositionProperty().Get(), 0, 2, 0);
}

TEST_F(DockTest, PolarOrientedFacesTheOriginEvenAtRadiusZero)
{
    CTx* object = Make<CTx>(u"Tx", u"Object");
    CPolarTx* polar = Make<CPolarTx>(u"Polar:Tx", u"Polar", object);
    // Orientation is on by default, so the test only sets the radius.
    polar->RadiusProperty().SetF32(3);
    const F32X4X4& local = object->TxLocalProperty().Get();
    EXPECT_NEAR(local.m[12], 3, 1e-5f);
    EXPECT_NEAR(local.m[8], -1, 1e-4f); // Z row toward the origin
    EXPECT_NEAR(local.m[5], 1, 1e-4f);

    polar->RadiusProperty().SetF32(0);
    const F32X4X4& tiny = object->TxLocalProperty().Get();
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isfinite(tiny.m[i])) << i;
    // Radius 0 is replaced by 1e-4, which keeps a direction toward the origin to face.
    EXPECT_NEAR(tiny.m[12], 1e-4f, 1e-7f);
    // The shared normalisation adds FLT_EPSILON to the length: about 0.1 % at this radius.
    EXPECT_NEAR(tiny.m[8], -1, 2e-3f);
}
