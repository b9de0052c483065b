// Trackers sort a distance, an angle or a speed into bands and enable the one listed node of the
// band: distance and angle follow moves of either transform, the velocity modes step per frame.
#include "engine/nodes/spatial/Tracker.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// The fixture puts one Tx:Tracker, one target transform and three groups A, B and C under the
// root, and the tests read back which group the tracker enabled. Configure links the groups and
// sets thresholds, mode and target. After that a distance or angle test only moves a transform,
// while a velocity test also calls Step, because a speed needs two measurements and the time
// between them. The result shows in three places that have to agree: the measure in Value, the
// band index in ValueItem and the group states read by States. FindBand and FindBandSquared, the
// plain functions that pick a band, are checked without a tree.
class TrackerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        for (const char16_t* type : {u"Tx", u"Tx:Tracker"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
        m_TargetHandle = CreateNode(CName(u"Tx"), CName(u"Target"), GetRootNode());
        m_Target = m_TargetHandle.As<CTx>();
        m_TrackerHandle = CreateNode(CName(u"Tx:Tracker"), CName(u"Tracker"), GetRootNode());
        m_Tracker = m_TrackerHandle.As<CTxTracker>();
        for (const char16_t* name : {u"A", u"B", u"C"})
            m_Nodes.push_back(CreateNode(CName(u"Group"), CName(name), GetRootNode()));
        ASSERT_NE(m_Target, nullptr);
        ASSERT_NE(m_Tracker, nullptr);
    }

    // The handles are dropped before the tree is destroyed, so the fixture holds nothing in it by
    // then. The raw pointers came from these handles and must not be used afterwards.
    void TearDown() override
    {
        m_Nodes.clear();
        m_TargetHandle.Release();
        m_TrackerHandle.Release();
        DestroyEngineTree();
    }

    /// Node list A, B, C; the target linked; the thresholds and the mode set.
    void Configure(const std::vector<float>& data, uint32_t mode, bool withTarget = true)
    {
        // Absolute paths to the groups SetUp created under the root. The list order is the band
        // order: band 0 is A, band 1 is B, band 2 is C.
        const char16_t* links[3] = {u"/A", u"/B", u"/C"};
        m_Tracker->NodeProperty().SetLinkTexts(links, 3);
        m_Tracker->DataProperty().Set(data);
        m_Tracker->ModeProperty().SetIndex(mode);
        // The target goes in last, so on a first call the links, thresholds and mode are already
        // in place when there is something to measure.
        if (withTarget)
            m_Tracker->TargetProperty().SetNode(m_TargetHandle);
    }

    // Reads the states through the fixture's own handles, not the tracker's list, so it also shows
    // groups that a link failed to reach. Entry i is the group of band i when Configure set the
    // links.
    std::vector<uint32_t> States()
    {
        std::vector<uint32_t> states;
        for (CHandle& node : m_Nodes)
            states.push_back(node.As<CNode>()->GetStateIndex());
        return states;
    }

    CHandle m_TargetHandle;
    CHandle m_TrackerHandle;
    CTx* m_Target = nullptr;
    CTxTracker* m_Tracker = nullptr;
    std::vector<CHandle> m_Nodes;
};

TEST(TrackerBands, FindBandTakesTheFirstThresholdAboveTheMeasure)
{
    struct Case
    {
        float x;
        std::vector<float> data;
        int32_t band;
        // Expected when x is a squared distance and is compared with the squared thresholds, here
        // 100 and 400. So 25 falls in band 0, and 400 is not below 400 and stays in the last band.
        int32_t squaredBand;
    };
    const Case cases[] = {
        {5.0f, {10.0f, 20.0f}, 0, 0},
        {10.0f, {10.0f, 20.0f}, 1, 0},  // at a threshold the comparison is strictly less
        {25.0f, {10.0f, 20.0f}, 1, 0},  // above the last: the last band
        {-1.0f, {10.0f, 20.0f}, 0, 0},
        {3.0f, {}, -1, -1},             // no thresholds: no band
        {225.0f, {10.0f, 20.0f}, 1, 1}, // 225 = 15 squared: between 10 and 20
        {400.0f, {10.0f, 20.0f}, 1, 1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(FindBand(c.x, c.data), c.band) << c.x;
        EXPECT_EQ(FindBandSquared(c.x, c.data), c.squaredBand) << c.x;
    }
}

TEST_F(TrackerTest, HasItsPropertiesWithDistanceAsTheDefaultMode)
{
    const std::u16string names[] = {u"Node", u"Target", u"Data", u"Mode", u"Value", u"ValueItem"};
    // The tracker's own six properties come after the inherited ones, so they are counted back
    // from the end.
    const size_t first = m_Tracker->GetPropertyCount() - 6;
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(m_Tracker->GetPropertyAt(first + i).As<CProperty>()->GetName(), names[i]);
    EXPECT_EQ(m_Tracker->ModeProperty().GetIndex(), CTxTracker::kModeDistance);
    // Value and ValueItem are results and are not saved with the node; Data is a setting and is.
    EXPECT_EQ(m_Tracker->ValueProperty().GetFlags() & PropertyFlagSaved, 0u);
    EXPECT_EQ(m_Tracker->ValueItemProperty().GetFlags() & PropertyFlagSaved, 0u);
    EXPECT_NE(m_Tracker->DataProperty().GetFlags() & PropertyFlagSaved, 0u);
}

TEST_F(TrackerTest, DistanceEnablesTheNodeOfItsBand)
{
    Configure({10.0f, 20.0f}, CTxTracker::kModeDistance);
    // The square root of 81 + 144 is 15, which is not below 10 but is below 20, so band 1. No Step
    // is called: the move alone brings the result up to date.
    m_Target->PositionProperty().Set(F32X3{0.0f, 9.0f, 12.0f}); // 15 away
    EXPECT_EQ(m_Tracker->ValueItemProperty().Get(), 1u);
    EXPECT_FLOAT_EQ(m_Tracker->ValueProperty().Get(), 15.0f);
    EXPECT_EQ(States(), (std::vector<uint32_t>{kStateDisabled, kStateEnabled, kStateDisabled}));

    m_Target->PositionProperty().Set(F32X3{10.0f, 0.0f, 0.0f}); // exactly at the first threshold
    EXPECT_EQ(m_Tracker->ValueItemProperty().Get(), 1u);
    // No threshold lies above 25, so the last threshold's band is kept. Two thresholds give bands
    // 0 and 1 only, and C is never chosen.
    m_Target->PositionProperty().Set(F32X3{25.0f, 0.0f, 0.0f}); // beyond the last
    EXPECT_EQ(m_Tracker->ValueItemProperty().Get(), 1u);
    EXPECT_FLOAT_EQ(m_Tracker->ValueProperty().Get(), 25.0f);
}

TEST_F(TrackerTest, DistanceFollowsTheTrackerMovingToo)
{
    Configure({10.0f, 20.0f}, CTxTracker::kModeDistance);
    EXPECT_EQ(m_Tracker->ValueItemProperty().Get(), 0u);
    EXPECT_EQ(States(), (std::vector<uint32_t>{kStateEnabled, kStateDisabled, kStateDisabled}));
    m_Tracker->PositionProperty().Set(F32X3{-12.0f, 0.0f, 0.0f});
    EXPECT_EQ(m_Tracker->ValueItemProperty().Get(), 1u);
    EXPECT_EQ(States(), (std::vector<uint32_t>{kStateDisabled, kStateEnabled, kStateDisabled}));
}

TEST_F(TrackerTest, EmptyThresholdsDisableEveryNode)
{
    Configure({}, CTxTracker::kModeDistance);
    m_Target->PositionProperty().Set(F32X3{3.0f, 0.0f, 0.0f});
    // This is -1, the "no band" answer of FindBand, held in an unsigned property. It matches no
    // list index, so every group ends up disabled.
    EXPECT_EQ(m_Tracker->ValueItemProperty().Get(), 4294967295u);
    EXPECT_EQ(States(), (std::vector<uint32_t>{kStateDisabled, kStateDisabled, kStateDisabled}));
}

TEST_F(TrackerTest, WithoutATargetDistanceAndAngleDoNothing)
{
    Configure({10.0f, 20.0f}, CTxTracker::kModeDistance, false);
    m_Tracker->PositionProperty().Set(F32X3{15.0f, 0.0f, 0.0f});
    // At 15 from the origin a measurement would have given band 1. The 0 here is the untouched
    // initial value, and the groups are still enabled as they were created.
    EXPECT_EQ(m_Tracker->ValueItemProperty().Get(), 0u);
    EXPECT_EQ(States(), (std::vector<uint32_t>{kStateEnabled, kStateEnabled, kStateEnabled}));
    EXPECT_FLOAT_EQ(m_Tracker->ValueProperty().Get(), 0.0f);
}

TEST_F(TrackerTest, AngleIsZeroFacingAwayAndHalfATurnFacingTheTarget)
{
    Configure({45.0f, 135.0f, 180.0f}, CTxTracker::kModeAngle);
    // The angle lies between the tracker's Z axis and the direction from the target to the
    // tracker, which is why looking away reads 0 and looking at the target reads 180.
    m_Tracker->PositionProperty().Set(F32X3{0.0f, 0.0f, 5.0f}); // Z axis points away from the target
    EXPECT_NEAR(m_Tracker->ValueProperty().Get(), 0.0f, 0.2f);
    EXPECT_EQ(m_Tracker->ValueItemProperty().Get(), 0u);

    m_Tracker->AngleProperty().Set(F32X3{0.0f, 180.0f, 0.0f}); // turned round to face it
    EXPECT_NEAR(m_Tracker->ValueProperty().Get(), 180.0f, 0.2f);
    // Band 2 holds whether rounding leaves the angle just under 180 or exactly on it, since the
    // last band also takes what lies above its threshold.
    EXPECT_EQ(m_Tracker->ValueItemProperty().Get(), 2u);
    EXPECT_EQ(States(), (std::vector<uint32_t>{kStateDisabled, kStateDisabled, kStateEnabled}));

    m_Tracker->AngleProperty().Set(F32X3{0.0f, 90.0f, 0.0f}); // side on
    EXPECT_NEAR(m_Tracker->ValueProperty().Get(), 90.0f, 0.2f);
    EXPECT_EQ(m_Tracker->ValueItemProperty().Get(), 1u);
}

TEST_F(TrackerTest, VelocityIsTheApproachSpeedAndAbsoluteDropsItsSign)
{
    struct Case
    {
        uint32_t mode;
        float step; // change of the distance per frame
        float value;
    };
    const Case cases[] = {
        {CTxTracker::kModeVelocity, -1.5f, 3.0f},
        {CTxTracker::kModeVelocity, 1.5f, -3.0f},
        {CTxTracker::kModeVelocityAbsolute, -1.5f, 3.0f},
        {CTxTracker::kModeVelocityAbsolute, 1.5f, 3.0f},
    };
    for (const Case& c : cases)
    {
        // The cases share one tracker, so the distance remembered from the case before is still
        // there. That is why each case steps once before the step it checks.
        Configure({-1.0f, 1.0f, 10.0f}, c.mode);
        float distance = 20.0f;
        m_Target->PositionProperty().Set(F32X3{distance, 0.0f, 0.0f});
        m_Tracker->Step(0.5); // the first step measures against whatever came before
        // Closing in counts as positive: going from 20 to 18.5 in half a second is 1.5 / 0.5 = 3,
        // and going out to 21.5 is -3 unless the mode is absolute.
        distance += c.step;
        m_Target->PositionProperty().Set(F32X3{distance, 0.0f, 0.0f});
        m_Tracker->Step(0.5);
        EXPECT_FLOAT_EQ(m_Tracker->ValueProperty().Get(), c.value) << c.mode << " " << c.step;
        // With thresholds -1, 1 and 10, a speed of -3 is below the first and gives band 0, while 3
        // passes the first two and gives band 2.
        const uint32_t band = c.value < -1.0f ? 0u : 2u;
        EXPECT_EQ(m_Tracker->ValueItemProperty().Get(), band);
    }
}

TEST_F(TrackerTest, VelocityWithoutATargetMeasuresFromTheOriginAndOnlyInItsStep)
{
    Configure({0.0f, 100.0f}, CTxTracker::kModeVelocity, false);
    m_Tracker->PositionProperty().Set(F32X3{4.0f, 0.0f, 0.0f});
    EXPECT_FLOAT_EQ(m_Tracker->ValueProperty().Get(), 0.0f) << "a move alone measures no speed";
    // This step leaves 4 as the distance to compare with. The next one finds 2 after half a
    // second, an approach of (4 - 2) / 0.5 = 4.
    m_Tracker->Step(1.0);
    m_Tracker->PositionProperty().Set(F32X3{2.0f, 0.0f, 0.0f});
    m_Tracker->Step(0.5);
    EXPECT_FLOAT_EQ(m_Tracker->ValueProperty().Get(), 4.0f);
}

TEST_F(TrackerTest, AZeroFrameDeltaMeasuresNothing)
{
    Configure({0.0f, 100.0f}, CTxTracker::kModeVelocity);
    m_Target->PositionProperty().Set(F32X3{4.0f, 0.0f, 0.0f});
    // The distance has changed by 4 in no time, so a plain division would give an infinite speed.
    // Value has to stay at 0.
    m_Tracker->Step(0.0);
    EXPECT_FLOAT_EQ(m_Tracker->ValueProperty().Get(), 0.0f);
    EXPECT_TRUE(std::isfinite(m_Tracker->ValueProperty().Get()));
}

TEST_F(TrackerTest, AngularVelocityIsTheRateTheRelativeRotationGrows)
{
    Configure({0.0f, 100.0f}, CTxTracker::kModeVelocityAngular);
    m_Tracker->Step(1.0); // identity against identity: a = -2 acos(1) = 0
    EXPECT_NEAR(m_Tracker->ValueProperty().Get(), 0.0f, 1e-3f);
    // A quarter turn has a half angle of 45 degrees, so a = -2 acos(cos 45) = -pi/2. The rate is
    // previous minus current, (0 + pi/2) / 0.5 = pi, in radians per second.
    m_Tracker->AngleProperty().Set(F32X3{0.0f, 90.0f, 0.0f});
    m_Tracker->Step(0.5);
    // a goes from 0 to -pi/2 in half a second.
    EXPECT_NEAR(m_Tracker->ValueProperty().Get(), 3.14159265f, 2e-3f);
    EXPECT_EQ(m_Tracker->ValueItemProperty().Get(), 1u);
}

TEST_F(TrackerTest, TheFramePassStepsOnlyTheVelocityModes)
{
    Configure({10.0f, 20.0f}, CTxTracker::kModeDistance);
    m_Target->PositionProperty().Set(F32X3{15.0f, 0.0f, 0.0f});
    // Distance mode must ignore this step. Measured as a speed, going from 0 to 15 in one second
    // would read -15 and fall in band 0.
    m_Tracker->Step(1.0);
    EXPECT_FLOAT_EQ(m_Tracker->ValueProperty().Get(), 15.0f);
    EXPECT_EQ(m_Tracker->ValueItemProperty().Get(), 1u);
}

TEST_F(TrackerTest, LinksWithoutANodeStillCountInTheBandIndex)
{
    // The dead link keeps slot 0. At distance 5 band 0 enables nothing and B and C go off; at 15
    // band 1 is still B. If the dead link were skipped, B would answer to band 0. A is not listed
    // and keeps its state throughout.
    const char16_t* links[3] = {u"/Missing", u"/B", u"/C"};
    m_Tracker->NodeProperty().SetLinkTexts(links, 3);
    m_Tracker->DataProperty().Set({10.0f, 20.0f});
    m_Tracker->TargetProperty().SetNode(m_TargetHandle);
    m_Target->PositionProperty().Set(F32X3{5.0f, 0.0f, 0.0f});
    EXPECT_EQ(States(), (std::vector<uint32_t>{kStateEnabled, kStateDisabled, kStateDisabled}));
    m_Target->PositionProperty().Set(F32X3{15.0f, 0.0f, 0.0f});
    EXPECT_EQ(States(), (std::vector<uint32_t>{kStateEnabled, kStateEnabled, kStateDisabled}));
}

TEST_F(TrackerTest, DistanceValueStaysFiniteAfterAVelocityModeWithoutTarget)
{
    Configure({0.0f}, CTxTracker::kModeVelocity, false);
    m_Tracker->PositionProperty().Set(F32X3{3.0f, 0.0f, 0.0f});
    m_Tracker->Step(1.0); // receding from the origin: a negative measure
    // The square root of a negative number is NaN, so the negative speed left by the step must not
    // be taken for a squared distance when the mode changes.
    m_Tracker->ModeProperty().SetIndex(CTxTracker::kModeDistance);
    EXPECT_TRUE(std::isfinite(m_Tracker->ValueProperty().Get()));
}

TEST_F(TrackerTest, DebugDrawingNeedsDebugAndDrawsInTheTrackersSpace)
{
    Configure({1.0f, 2.0f}, CTxTracker::kModeDistance);
    m_Target->PositionProperty().Set(F32X3{0.0f, 0.0f, 5.0f});
    m_Tracker->PositionProperty().Set(F32X3{0.0f, 0.0f, 1.0f});
    const F32X4X4 identity = IdentityMatrix4x4();
    EXPECT_FALSE(m_Tracker->DrawDebug(identity, 1.0f));
    m_Tracker->DebugProperty().GetStored() = 1;
    EXPECT_TRUE(m_Tracker->DrawDebug(identity, 1.0f));
    const std::vector<F32X3>& points = CTxTracker::GetDebugPoints();
    // Two ticks, the line to the target, then the box's twelve edges.
    ASSERT_EQ(points.size(), 2u * (2u + 1u + 12u));
    EXPECT_EQ(CTxTracker::GetDebugIndices().size(), points.size());
    EXPECT_EQ(CTxTracker::GetDebugColors().size(), points.size());
    // The tracker is at z 1 and the target at z 5, so in tracker space the target is at 4 and the
    // tick for threshold 1 at 4 - 1 = 3. The two ticks fill points 0 to 3, which makes point 5 the
    // end of the line.
    EXPECT_FLOAT_EQ(points[0].z, 3.0f) << "the first tick, 1 from the target towards the tracker";
    EXPECT_FLOAT_EQ(points[5].z, 4.0f) << "the line ends at the target, 4 ahead in tracker space";

    m_Tracker->ModeProperty().SetIndex(CTxTracker::kModeAngle);
    // A second draw replaces the points of the first: 2 x 70 = 140 are expected, without the 30
    // from before.
    EXPECT_TRUE(m_Tracker->DrawDebug(identity, 2.0f));
    // Two segments per threshold, the line, the direction and a 64-segment circle.
    EXPECT_EQ(CTxTracker::GetDebugPoints().size(), 2u * (4u + 2u + 64u));
}
} // namespace
