// Walls and rings: how many segments a leg gets and where, a leg that goes on from the end of the
// last segment, the ring's limits and its single building, flips that stay with the ring place,
// snapping onto wall ends, a type that cannot be planned, and lists that are reused.
#include "tests/game/play/BuildToolsTestSupport.h"

namespace
{
constexpr float kPi = 3.14159265f;

class WallPlanningTest : public BuildToolsTest
{};

TEST_F(WallPlanningTest, AStreamLegGetsASegmentForEachLengthAndOneForARemainderAboveAHalf)
{
    // The wall is 1 by 3: its segments lie along v, 3 long.
    struct Case
    {
        float length;
        size_t segments;
    };
    for (const Case& c : {Case{10.0f, 4}, Case{9.4f, 3}, Case{9.6f, 4}, Case{2.0f, 1}, Case{0.4f, 0}})
    {
        Stroke({{10.5f, 6.5f}, {10.5f, 6.5f + c.length}});
        PlanStreamPlacements(*m_Wall);
        const std::vector<PlacementRecord>& planned = GetPlannedPlacements();
        ASSERT_EQ(planned.size(), c.segments) << c.length;
        for (size_t j = 0; j < planned.size(); ++j)
        {
            EXPECT_FLOAT_EQ(planned[j].x, 10.5f) << c.length;
            EXPECT_FLOAT_EQ(planned[j].y, 6.5f + (float(j) + 0.5f) * 3.0f) << c.length;
            EXPECT_NEAR(planned[j].angle, 0.0f, 1e-6f) << "the leg runs along the wall's own axis";
            EXPECT_FLOAT_EQ(planned[j].height, 10.0f) << "the mean ground under the footprint";
        }
    }
}

TEST_F(WallPlanningTest, TheNextLegStartsWhereTheLastSegmentEnded)
{
    // The first leg is 9.5 long: 3 segments ending at v = 15.5, half a cell short of the point.
    Stroke({{10.5f, 6.5f}, {10.5f, 16.0f}, {20.5f, 15.5f}});
    PlanStreamPlacements(*m_Wall);
    const std::vector<PlacementRecord>& planned = GetPlannedPlacements();
    ASSERT_EQ(planned.size(), 7u);
    for (size_t j = 3; j < 7; ++j)
    {
        EXPECT_FLOAT_EQ(planned[j].x, 10.5f + (float(j - 3) + 0.5f) * 3.0f);
        EXPECT_FLOAT_EQ(planned[j].y, 15.5f) << "from the end of the first leg, not from its second point";
        EXPECT_NEAR(planned[j].angle, -kPi / 2, 1e-5f) << "turned from v onto u";
    }
}

TEST_F(WallPlanningTest, ARingIsAtMost100WideAndBelowFourPlacesIsOneBuildingAtTheCentre)
{
    // Dragged out to 150, the ring keeps to 100: trunc(2 pi 100 / (3 + 2)) = 125 places.
    Stroke({{16.0f, 16.0f}, {166.0f, 16.0f}});
    PlanRingPlacements(*m_Wall);
    ASSERT_EQ(GetPlannedPlacements().size(), 125u);
    for (const PlacementRecord& p : GetPlannedPlacements())
        EXPECT_NEAR(std::hypot(p.x - 16.0f, p.y - 16.0f), 100.0f, 1e-3f);
    // The first place lies towards the second point.
    const PlacementRecord& first = GetPlannedPlacements().front();
    EXPECT_NEAR(first.x, 116.0f, 1e-3f);
    EXPECT_NEAR(first.y, 16.0f, 1e-3f);

    // A gap from the third point, never below 2.
    Stroke({{16.0f, 16.0f}, {26.0f, 16.0f}, {26.0f, 16.5f}});
    PlanRingPlacements(*m_Wall);
    EXPECT_EQ(GetPlannedPlacements().size(), 12u) << "trunc(2 pi 10 / 5)";
    Stroke({{16.0f, 16.0f}, {26.0f, 16.0f}, {26.0f, 21.0f}});
    PlanRingPlacements(*m_Wall);
    EXPECT_EQ(GetPlannedPlacements().size(), 7u) << "trunc(2 pi 10 / 8)";

    // Radius 3 for segments 4 long: trunc(2 pi 3 / 6) = 3, so one building at the centre, turned
    // by the preview's angle; the same for the centre point alone.
    CTestBuilding* longer = Building(u"Palisade", U32X2{1, 4}, kBuildModeCircle);
    SetPlanningPreviewAngle(30.0f);
    for (const auto& stroke : {std::vector<F32X2>{{16.0f, 16.0f}, {19.0f, 16.0f}}, std::vector<F32X2>{{16.0f, 16.0f}}})
    {
        GetStrokePoints() = stroke;
        PlanRingPlacements(*longer);
        ASSERT_EQ(GetPlannedPlacements().size(), 1u);
        EXPECT_FLOAT_EQ(GetPlannedPlacements()[0].x, 16.0f);
        EXPECT_FLOAT_EQ(GetPlannedPlacements()[0].y, 16.0f);
        EXPECT_NEAR(GetPlannedPlacements()[0].angle, kPi / 6, 1e-5f);
    }
    SetPlanningPreviewAngle(0.0f);
}

TEST_F(WallPlanningTest, FlipsFollowTheRingPlaceWhereverThePointerIs)
{
    CTestBuilding* stones = Building(u"StoneRing", U32X2{1, 3}, kBuildModeCircleFlip);
    const auto flips = [&](F32X2 second) {
        Stroke({{16.0f, 16.0f}, second});
        PlanRingPlacements(*stones);
        std::vector<bool> flipped;
        const F32X2 d{0.0f, 1.0f};
        for (const PlacementRecord& p : GetPlannedPlacements())
        {
            const F32X2 out{(p.x - 16.0f) / 10.0f, (p.y - 16.0f) / 10.0f};
            flipped.push_back(std::fabs(p.angle - SignedAngle(d, out)) > 1.0f);
        }
        return flipped;
    };
    const std::vector<bool> east = flips({26.0f, 16.0f});
    const std::vector<bool> north = flips({16.0f, 26.0f});
    ASSERT_EQ(east.size(), 12u);
    EXPECT_EQ(east, north);
    // Place i flips when the first draw after seeding with i is above the middle.
    for (uint32_t i = 0; i < east.size(); ++i)
    {
        const uint32_t draw = (i * 214013u + 13737667u) >> 16;
        EXPECT_EQ(east[i], float(draw) / 65535.0f > 0.5f) << i;
    }
    // A stream draws once per segment from the leg's seed: the same stroke, the same flips.
    CTestBuilding* fence = Building(u"Fence", U32X2{1, 3}, kBuildModeStreamFlip);
    Stroke({{10.5f, 6.5f}, {10.5f, 21.5f}});
    PlanStreamPlacements(*fence);
    const std::vector<PlacementRecord> once = GetPlannedPlacements();
    PlanStreamPlacements(*fence);
    ASSERT_EQ(once.size(), 5u);
    for (size_t j = 0; j < once.size(); ++j)
        EXPECT_FLOAT_EQ(once[j].angle, GetPlannedPlacements()[j].angle);
}

TEST_F(WallPlanningTest, AStreamPointSnapsOntoAWallEndCloserThanOne)
{
    // A wall along v at (10.5, 10.5): its ends are at v 9 and 12.
    ASSERT_NE(m_Wall->location.SpawnAt(10.5f, 10.5f, 0.0f, 10.0f, kNoInstanceHandle, 0), kNoInstanceId);
    struct Case
    {
        F32X2 point;
        bool snaps;
        F32X2 onto;
    };
    for (const Case& c : {Case{{10.5f, 12.9f}, true, {10.5f, 12.0f}}, Case{{10.5f, 13.0f}, false, {10.5f, 13.0f}},
                          Case{{10.0f, 10.6f}, true, {10.5f, 10.5f}}})
    {
        F32X2 p = c.point;
        EXPECT_EQ(SnapStreamPoint(m_Wall, p), c.snaps) << c.point.y;
        EXPECT_FLOAT_EQ(p.x, c.onto.x);
        EXPECT_FLOAT_EQ(p.y, c.onto.y);
    }
    // Sorted by v, then u: the two ends and the centre.
    const std::vector<F32X2>& snaps = GetSnapPoints();
    ASSERT_EQ(snaps.size(), 3u);
    EXPECT_FLOAT_EQ(snaps[0].y, 9.0f);
    EXPECT_FLOAT_EQ(snaps[1].y, 10.5f);
    EXPECT_FLOAT_EQ(snaps[2].y, 12.0f);

    // A site of a wall counts as the wall; a building placed one by one offers nothing.
    PlacementRecord site{20.5f, 10.5f, 10.0f, 0.0f};
    ASSERT_NE(m_Sites->CreateAt(m_Faction, 0, *m_Wall, site), kNoInstanceId);
    F32X2 nearSite{20.5f, 12.5f};
    EXPECT_TRUE(SnapStreamPoint(m_Wall, nearSite));
    EXPECT_FLOAT_EQ(nearSite.y, 12.0f);
    CTestBuilding* posts = Building(u"Posts", U32X2{1, 3}, kBuildModeDefault);
    ASSERT_NE(posts->location.SpawnAt(16.5f, 20.5f, 0.0f, 10.0f, kNoInstanceHandle, 0), kNoInstanceId);
    F32X2 nearPosts{16.5f, 22.5f};
    EXPECT_FALSE(SnapStreamPoint(m_Wall, nearPosts));
    EXPECT_TRUE(GetSnapPoints().empty());

    // The plan's own segments, all but the last two, are anchors too.
    Stroke({{6.5f, 16.5f}, {6.5f, 27.5f}});
    PlanStreamPlacements(*m_Wall);
    ASSERT_EQ(GetPlannedPlacements().size(), 4u);
    F32X2 onPlan{6.5f, 19.8f};
    EXPECT_TRUE(SnapStreamPoint(m_Wall, onPlan)) << "the end of the first segment, v 19.5";
    EXPECT_FLOAT_EQ(onPlan.y, 19.5f);
    F32X2 onLast{6.5f, 26.4f};
    EXPECT_FALSE(SnapStreamPoint(m_Wall, onLast)) << "the last segment moves with the pointer";
}

TEST_F(WallPlanningTest, ATypeWithNoLengthPlansNothingAndSaysSoOnce)
{
    CTestBuilding* flat = Building(u"Flat", U32X2{0, 0}, kBuildModeStream);
    Stroke({{10.5f, 6.5f}, {10.5f, 16.5f}});
    PlanStreamPlacements(*flat);
    EXPECT_TRUE(GetPlannedPlacements().empty());
    PlanRingPlacements(*flat);
    EXPECT_TRUE(GetPlannedPlacements().empty());
    EXPECT_EQ(m_Log.Take(u"LocationSize of 0"), 1u);
    m_Log.Take(u"a side below 1");
}

TEST_F(WallPlanningTest, PlanningReusesItsLists)
{
    Stroke({{10.5f, 6.5f}, {10.5f, 16.5f}});
    PlanStreamPlacements(*m_Wall);
    const PlacementRecord* before = GetPlannedPlacements().data();
    Stroke({{10.5f, 6.5f}, {10.5f, 12.5f}});
    PlanStreamPlacements(*m_Wall);
    EXPECT_EQ(GetPlannedPlacements().size(), 2u);
    EXPECT_EQ(GetPlannedPlacements().data(), before);
}
} // namespace
