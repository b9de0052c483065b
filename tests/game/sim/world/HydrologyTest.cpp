// The planet's rivers and lakes on the menu's map: which rivers are long enough, which points
// stay, what goes back to the pool, and content that gives nothing to draw.
#include "tests/game/sim/world/CatalogueTestSupport.h"

#include <cmath>

namespace
{
/// Degrees of latitude for a distance on the default planet.
float LatitudeSpan(float km)
{
    return km / 6371.0f * 57.29578f;
}
}

class HydrologyTest : public CatalogueTest
{
protected:
    /// A river of the catalogue with its own area (none: filled in) and width profile.
    void River(const std::u16string& name, const std::vector<F32X2>& points, const F32X4* area = nullptr,
               bool alwaysVisible = false)
    {
        const std::u16string path = u"Tarvion/Entity/Global/River/" + name;
        Points(path + u"/Point", points);
        if (area != nullptr)
            Value<CF32x4>(path + u"/Area", u"F32x4")->ValueProperty().Set(*area);
        if (alwaysVisible)
            Value<CBool>(path + u"/AlwaysVisible", u"Bool")->ValueProperty().SetBool(true);
        Points(path + u"/Width", {{0.0f, 2.0f}, {1.0f, 10.0f}});
    }
    std::vector<F32X3> Knots(CNode* clone)
    {
        return dynamic_cast<CShapeSpline*>(Child(clone, u"Property/Spline"))->PositionProperty().Get();
    }

    CComponentHydrologyGlobal m_Hydrology;
};

TEST_F(HydrologyTest, ShortRiversAreLeftOutUnlessAlwaysVisible)
{
    CGroupClone* pool = RiverPool();
    const float short49 = LatitudeSpan(49.0f);
    const float long50 = LatitudeSpan(50.0f) * 1.0001f;
    River(u"A49", {{0.0f, 40.0f}, {0.0f, 40.0f + short49}});
    River(u"B50", {{1.0f, 40.0f}, {1.0f, 40.0f + long50}});
    River(u"C49Always", {{2.0f, 40.0f}, {2.0f, 40.0f + short49}}, nullptr, true);
    m_Global->BuildRiverCatalogue();
    m_Hydrology.ShowRivers();

    const std::vector<CNode*> shown = Enabled(pool);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(pool->ActiveCountProperty().Get(), 2u);
    // Map positions are centred on the world: longitude 1 of (-30 .. 60) is at -1/6.
    const std::vector<F32X3> knots = Knots(shown[0]);
    ASSERT_EQ(knots.size(), 2u);
    EXPECT_NEAR(knots[0].x, (1.0f - 15.0f) / 90.0f, 1e-6f);
    EXPECT_NEAR(knots[0].y, (40.0f - 40.0f) / 60.0f, 1e-6f);
    EXPECT_EQ(knots[0].z, 0.0f);
    // The planet's width profile, and the water flag.
    const std::vector<F32X2> width = dynamic_cast<CF32x2Vector*>(Child(shown[0], u"Property/Width"))->ValueProperty().Get();
    ASSERT_EQ(width.size(), 2u);
    EXPECT_EQ(width[0].y, 25.0f);
    EXPECT_EQ(width[1].y, 50.0f);
    EXPECT_TRUE(dynamic_cast<CBool*>(Child(shown[0], u"Property/Water"))->ValueProperty().Get());
    // Each river's source, as (z, x, y).
    ASSERT_EQ(m_Hydrology.GetRiverSources().size(), 2u);
    EXPECT_EQ(m_Hydrology.GetRiverSources()[0].y, knots[0].x);
}

TEST_F(HydrologyTest, RiverOutsideTheMapGoesBackToThePoolAndSpacingKeepsFirstAndLast)
{
    CGroupClone* pool = RiverPool();
    // Its area overlaps the world, its points lie south of it.
    const F32X4 overlapping{0.0f, 0.0f, 20.0f, 50.0f};
    River(u"A_Outside", {{0.0f, 0.0f}, {5.0f, 1.0f}, {10.0f, 2.0f}}, &overlapping, true);
    // Along a meridian every knot lies at the same map x: the inner points merge, the ends stay.
    River(u"B_Meridian", {{10.0f, 20.0f}, {10.0f, 21.0f}, {10.0f, 22.0f}, {10.0f, 23.0f}}, nullptr, true);
    m_Global->BuildRiverCatalogue();
    m_Hydrology.ShowRivers();

    const std::vector<CNode*> shown = Enabled(pool);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(pool->GetChildCount(), 1u) << "the outside river's clone was given back and taken again";
    const std::vector<F32X3> knots = Knots(shown[0]);
    ASSERT_EQ(knots.size(), 2u);
    EXPECT_NEAR(knots[0].y, (20.0f - 40.0f) / 60.0f, 1e-6f);
    EXPECT_NEAR(knots[1].y, (23.0f - 40.0f) / 60.0f, 1e-6f);
    // Only rivers drawn from their first point have a source.
    EXPECT_EQ(m_Hydrology.GetRiverSources().size(), 1u);
}

TEST_F(HydrologyTest, BrokenCoursesGiveADefinedResult)
{
    CGroupClone* pool = RiverPool();
    const F32X4 area{0.0f, 30.0f, 10.0f, 40.0f};
    River(u"A_None", {}, &area, true);
    River(u"B_One", {{5.0f, 35.0f}}, &area, true);
    River(u"C_NaN", {{5.0f, 31.0f}, {NAN, 33.0f}, {6.0f, NAN}, {7.0f, 35.0f}}, &area, true);
    River(u"D_AllNaN", {{NAN, NAN}, {NAN, NAN}, {NAN, 1.0f}}, &area, true);
    m_Global->BuildRiverCatalogue();
    m_Hydrology.ShowRivers();
    EXPECT_EQ(TakeLog(u"not numbers"), 2u);

    const std::vector<CNode*> shown = Enabled(pool);
    ASSERT_EQ(shown.size(), 1u);
    const std::vector<F32X3> knots = Knots(shown[0]);
    ASSERT_EQ(knots.size(), 2u);
    for (const F32X3& knot : knots)
        EXPECT_TRUE(std::isfinite(knot.x) && std::isfinite(knot.y));

    // A template without a spline, or no pool at all: a line and nothing drawn.
    Make(u"Group", u"Template/Tarvion/Menu/Property/Map/River/Property/Spline");
    pool->DestroyChildren();
    m_Hydrology.ShowRivers();
    EXPECT_EQ(TakeLog(u"no Property/Spline"), 1u);
    EXPECT_TRUE(Enabled(pool).empty());
    CComponentHydrologyGlobal alone;
    pool->SetName(u"Elsewhere");
    alone.ShowRivers();
    alone.ShowLakes();
    EXPECT_EQ(TakeLog(u"no river pool"), 1u);
    EXPECT_EQ(TakeLog(u"no lake pool"), 1u);
}

TEST_F(HydrologyTest, LakeOutlineIsThinnedButKeepsItsEnds)
{
    CGroupClone* pool = LakePool();
    const std::u16string path = u"Tarvion/Entity/Global/Lake/Blue";
    // Map units are fractions of the world: 0.1 is 9 degrees of longitude.
    Points(path + u"/Point", {{0.0f, 40.0f}, {1.0f, 40.0f}, {20.0f, 40.0f}, {21.0f, 40.0f}, {22.0f, 40.0f}});
    Value<CF32>(path + u"/Elevation", u"F32")->ValueProperty().Set(500.0f);
    Make(u"String", (path + u"/Name").c_str());
    // Lakes of fewer than two points draw nothing.
    Points(u"Tarvion/Entity/Global/Lake/Dot/Point", {{5.0f, 40.0f}});
    m_Global->BuildLakeCatalogue();
    m_Hydrology.ShowLakes();
    EXPECT_EQ(TakeLog(u"a lake of 1 points"), 1u);

    const std::vector<CNode*> shown = Enabled(pool);
    ASSERT_EQ(shown.size(), 1u);
    const std::vector<F32X3> outline =
        dynamic_cast<CF32x3Vector*>(Child(shown[0], u"Property/Point"))->ValueProperty().Get();
    ASSERT_EQ(outline.size(), 3u);
    EXPECT_NEAR(outline[0].x, -15.0f / 90.0f, 1e-6f);
    EXPECT_NEAR(outline[1].x, 5.0f / 90.0f, 1e-6f) << "1 was overwritten by 20, 21 by 22, the last";
    EXPECT_NEAR(outline[2].x, 7.0f / 90.0f, 1e-6f);
    auto* name = dynamic_cast<CReference*>(Child(shown[0], u"Property/Name"));
    EXPECT_EQ(name->ReferenceNodeProperty().GetTargetNode().As<CNode>()->GetNameText(), u"Name");

    // Showing again disables first and takes the same clone.
    m_Hydrology.ShowLakes();
    TakeLog(u"a lake of 1 points");
    EXPECT_EQ(Enabled(pool).size(), 1u);
    EXPECT_EQ(pool->GetChildCount(), 1u);
}

// A map smaller than the spacing of a course's points (a local map of a few km on a course
// sampled every 45 km) mostly lies between two points: the course is drawn where its line
// crosses the map, and one that only skirts the map's corner is not.
TEST_F(HydrologyTest, ACourseCrossingTheMapBetweenTwoOfItsPointsIsDrawn)
{
    CGroupClone* pool = RiverPool();
    River(u"A_Across", {{-40.0f, 30.0f}, {-35.0f, 40.0f}, {70.0f, 40.0f}, {75.0f, 45.0f}}, nullptr, true);
    River(u"B_Corner", {{-40.0f, 62.0f}, {-20.0f, 82.0f}}, nullptr, true);
    m_Global->BuildRiverCatalogue();
    m_Hydrology.ShowRivers();

    const std::vector<CNode*> shown = Enabled(pool);
    ASSERT_EQ(shown.size(), 1u);
    const std::vector<F32X3> knots = Knots(shown[0]);
    ASSERT_EQ(knots.size(), 2u) << "the two points either side of the map, and no further";
    EXPECT_NEAR(knots[0].x, (-35.0f - 15.0f) / 90.0f, 1e-6f);
    EXPECT_NEAR(knots[1].x, (70.0f - 15.0f) / 90.0f, 1e-6f);
    // Its spring lies off the map: none is marked.
    EXPECT_TRUE(m_Hydrology.GetRiverSources().empty());
}
