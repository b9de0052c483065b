// The world's catalogues: the walk through files and plain group folders, the values filled in
// and saved once, and the rectangle queries with their open edges.
#include "tests/game/sim/world/CatalogueTestSupport.h"

#include <cfloat>
#include <cmath>
#include <set>
#include <string>

// The order matters here: the checks index the list directly, so they also hold the walk to
// listing a group before the groups inside it. North comes first, then Folder, then Inner.
TEST_F(CatalogueTest, WalkMakesAnEntryOfEveryPlainGroupButNotOfOtherNodesChildren)
{
    const std::u16string top = u"Tarvion/Entity/Global/Landmark/North";
    File(top);
    Value<CF32x2>(top + u"/Point", u"F32x2")->ValueProperty().Set({5.0f, 45.0f});
    Value<CS32>(top + u"/Year", u"S32")->ValueProperty().Set(-3000);
    Make(u"String", (top + u"/Name").c_str());
    // A folder: an entry of its own with empty fields, and the way to the entry inside it.
    Make(u"Group", (top + u"/Folder").c_str());
    Value<CF32x2>(top + u"/Folder/Inner/Point", u"F32x2")->ValueProperty().Set({6.0f, 46.0f});
    // Below a node of another type nothing is walked.
    Value<CF32x2>(top + u"/Text/Hidden/Point", u"F32x2");
    dynamic_cast<CNode*>(Make(u"String", (top + u"/Text").c_str()));

    m_Global->BuildLandmarkCatalogue();
    const auto& landmarks = m_Global->GetCatalogues().GetLandmarks();
    // North, Folder and Inner count; Text and what lies below it add nothing.
    ASSERT_EQ(landmarks.size(), 3u);
    EXPECT_EQ(landmarks[0].point.x, 5.0f);
    EXPECT_EQ(landmarks[0].year, -3000);
    EXPECT_TRUE(landmarks[0].name.IsAlive());
    // No Description node was made, so the entry keeps a dead handle and is still listed.
    EXPECT_FALSE(landmarks[0].description.IsAlive());
    EXPECT_EQ(landmarks[1].node.As<CNode>()->GetNameText(), u"Folder");
    EXPECT_EQ(landmarks[1].point.x, 0.0f);
    EXPECT_FALSE(landmarks[1].name.IsAlive());
    EXPECT_EQ(landmarks[2].point.y, 46.0f);
    EXPECT_EQ(s_SaveCount, 0) << "landmarks fill nothing in";

    // A missing root empties the list.
    m_Global->GetCatalogues().BuildLandmarks(nullptr);
    EXPECT_TRUE(m_Global->GetCatalogues().GetLandmarks().empty());
}

TEST_F(CatalogueTest, MissingAreaIsTheOutlinesBoxAndTheFileIsSavedOnce)
{
    const std::u16string top = u"Tarvion/Entity/Global/Lake/Lakes";
    // The counting Save event sits on this node, above both lakes, and the count restarts at 0
    // here. A request made for either lake has to arrive at this one node to be counted.
    File(top);
    // The third point must be dropped whole. If only its NaN x were skipped, its y of 0 would pull
    // the box's lower edge from 38 down to 0.
    Points(top + u"/Long/Point", {{2.0f, 40.0f}, {4.0f, 38.0f}, {NAN, 0.0f}, {3.0f, 41.5f}});
    Value<CF32>(top + u"/Long/Elevation", u"F32")->ValueProperty().Set(320.0f);
    // A second lake in the same file gets its area too; the file is saved once for both.
    Points(top + u"/Empty/Point", {});

    m_Global->BuildLakeCatalogue();
    EXPECT_EQ(TakeLog(u"not numbers"), 1u);
    EXPECT_EQ(s_SaveCount, 1);
    const auto& lakes = m_Global->GetCatalogues().GetLakes();
    ASSERT_EQ(lakes.size(), 3u) << "the file node, and each lake";
    // The order of the two lakes is left open. Only Long was given an elevation, so a nonzero
    // value tells it from Empty.
    const CLakeEntry& lake = lakes[2].elevation != 0.0f ? lakes[2] : lakes[1];
    EXPECT_EQ(lake.area.x, 2.0f);
    EXPECT_EQ(lake.area.y, 38.0f);
    EXPECT_EQ(lake.area.z, 4.0f);
    EXPECT_EQ(lake.area.w, 41.5f);
    EXPECT_EQ(lake.elevation, 320.0f);
    // The box has to be written back as a child node as well as into the entry, since that node is
    // what the second build finds.
    auto* area = dynamic_cast<CF32x4*>(Child(lake.node.As<CNode>(), u"Area"));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ValueProperty().Get().w, 41.5f);

    // An outline of no points overlaps nothing (the file node's own entry has a zero area).
    std::vector<uint32_t> found;
    // The rectangle starts at 1 so that the file node's zero area stays outside it. Only Long,
    // from (2, 38) to (4, 41.5), is left to overlap.
    EXPECT_EQ(m_Global->GetCatalogues().FindLakesInRect(found, {1.0f, 1.0f, FLT_MAX, FLT_MAX}), 1u);

    m_Global->BuildLakeCatalogue();
    EXPECT_EQ(s_SaveCount, 1) << "the next build finds Area and saves nothing";
    // Still three, so a rebuild replaces the old entries rather than adding to them.
    EXPECT_EQ(m_Global->GetCatalogues().GetLakes().size(), 3u);
}

TEST_F(CatalogueTest, RiverWithoutWidthGetsTheDefaultProfile)
{
    const std::u16string top = u"Tarvion/Entity/Global/River/Rhine";
    File(top);
    Points(top + u"/Point", {{8.0f, 47.0f}, {7.0f, 51.0f}});
    // Deliberately not the outline's box, which would be (7, 47) to (8, 51). A z of 1 rather than
    // 8 then proves that nothing was recomputed.
    Value<CF32x4>(top + u"/Area", u"F32x4")->ValueProperty().Set({0.0f, 0.0f, 1.0f, 1.0f});
    Value<CBool>(top + u"/AlwaysVisible", u"Bool")->ValueProperty().SetBool(true);

    m_Global->BuildRiverCatalogue();
    // Area is already there, so this one save comes from the added width.
    EXPECT_EQ(s_SaveCount, 1);
    const auto& rivers = m_Global->GetCatalogues().GetRivers();
    ASSERT_EQ(rivers.size(), 1u);
    EXPECT_EQ(rivers[0].area.z, 1.0f) << "a present area is kept";
    EXPECT_TRUE(rivers[0].alwaysVisible);
    auto* width = dynamic_cast<CF32x2Vector*>(rivers[0].width.Get());
    ASSERT_NE(width, nullptr);
    const std::vector<F32X2> profile = width->ValueProperty().Get();
    ASSERT_EQ(profile.size(), 2u);
    EXPECT_EQ(profile[0].x, 0.0f);
    EXPECT_EQ(profile[0].y, 2.0f);
    EXPECT_EQ(profile[1].x, 1.0f);
    EXPECT_EQ(profile[1].y, 10.0f);
}

TEST_F(CatalogueTest, RectangleQueriesExcludeTheEdges)
{
    const std::u16string landmarks = u"Tarvion/Entity/Global/Landmark/";
    const std::u16string lakes = u"Tarvion/Entity/Global/Lake/";
    struct Case
    {
        const char16_t* name;
        F32X2 point;     // a landmark
        // Laid out as least x, least y, greatest x, greatest y.
        F32X4 area;      // a lake
        // Expected of the landmark and the lake alike, so both halves of a case must agree.
        bool inside;
    };
    // The rectangle is (0, 0) to (10, 10).
    const Case cases[] = {
        {u"Middle", {5.0f, 5.0f}, {4.0f, 4.0f, 6.0f, 6.0f}, true},
        {u"West", {0.0f, 5.0f}, {-2.0f, 4.0f, 0.0f, 6.0f}, false},
        {u"East", {10.0f, 5.0f}, {10.0f, 4.0f, 12.0f, 6.0f}, false},
        {u"South", {5.0f, 0.0f}, {4.0f, -2.0f, 6.0f, 0.0f}, false},
        {u"North", {5.0f, 10.0f}, {4.0f, 10.0f, 6.0f, 12.0f}, false},
        {u"Straddle", {9.999f, 0.001f}, {9.0f, -1.0f, 11.0f, 0.5f}, true},
        {u"Broken", {NAN, 5.0f}, {NAN, NAN, NAN, NAN}, false},
    };
    for (const Case& c : cases)
    {
        Value<CF32x2>(landmarks + c.name + u"/Point", u"F32x2")->ValueProperty().Set(c.point);
        Points(lakes + c.name + u"/Point", {});
        // With Area given, the empty outline has no say and the query sees exactly the table's
        // box.
        Value<CF32x4>(lakes + c.name + u"/Area", u"F32x4")->ValueProperty().Set(c.area);
    }
    m_Global->BuildLandmarkCatalogue();
    m_Global->BuildLakeCatalogue();
    const CWorldCatalogues& catalogues = m_Global->GetCatalogues();
    std::vector<uint32_t> found;
    catalogues.FindLandmarksInRect(found, {0.0f, 0.0f, 10.0f, 10.0f});
    std::set<std::u16string> landmarksIn;
    for (uint32_t i : found)
        landmarksIn.insert(catalogues.GetLandmarks()[i].node.As<CNode>()->GetNameText());
    catalogues.FindLakesInRect(found, {0.0f, 0.0f, 10.0f, 10.0f});
    std::set<std::u16string> lakesIn;
    // The same vector served the landmarks, so the query must drop their indices first, or they
    // would be looked up in the lakes' list.
    for (uint32_t i : found)
        lakesIn.insert(catalogues.GetLakes()[i].node.As<CNode>()->GetNameText());
    for (const Case& c : cases)
    {
        // The message shows the first three characters narrowed to char, such as "Wes"; a new case
        // needs a name at least that long.
        EXPECT_EQ(landmarksIn.count(c.name) == 1, c.inside) << std::string(c.name, c.name + 3);
        EXPECT_EQ(lakesIn.count(c.name) == 1, c.inside) << std::string(c.name, c.name + 3);
    }
    // The rivers' query is the lakes' rule over their own list.
    EXPECT_EQ(catalogues.FindRiversInRect(found, {0.0f, 0.0f, 10.0f, 10.0f}), 0u);
    // The lakes' query left Middle and Straddle in the vector, so a query that finds nothing must
    // still clear it.
    EXPECT_TRUE(found.empty());
}
