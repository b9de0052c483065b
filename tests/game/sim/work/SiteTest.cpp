// Construction sites: laying one out (snap, refusals, the owner, the cells taken from other areas),
// the clearing jobs asked for what stands on its cells, the building spawned once they are done,
// a disabled site, a site whose building is gone, the visits, the panel and the saved record.
#include "tests/game/sim/work/ChopTestSupport.h"

#include "game/entity/Panels.h"
#include "game/sim/work/TaskStorage.h"
#include "game/sim/work/Work.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
/// Notes the creator of each new instance; may refuse the creation.
class CCreatorNote : public CComponent
{
public:
    CCreatorNote() : CComponent(u"Note", 90) {}
    // Only creation messages count: other codes pass with true so the instance's life goes on
    // undisturbed. The creator is noted before the answer, so a refused creation leaves an entry
    // too. Returning false is what refuses the instance.
    bool OnInstanceMessage(uint16_t, uint32_t code, uint32_t argument, MessageWord) override
    {
        if (code != kInstanceMessageCreated)
            return true;
        creators.push_back(argument);
        return !refuse;
    }
    std::vector<uint32_t> creators;
    bool refuse = false;
};

// Adds construction sites and a house type to the chop tests' world. Sites belong to the player's
// people through m_Owner, and m_HouseNote listens on the houses, so a test can tell which site a
// finished house came from.
class SiteTest : public ChopTestBase
{
protected:
    void SetUp() override
    {
        ChopTestBase::SetUp();
        // The type is registered before an entity of it is made; the emptying jobs it provides are
        // what a site asks for when a pile lies on its cells.
        RegisterNodeType(u"Entity:Task:Empty", u"", &CreateKeptNode<CEntityTaskEmpty>, true);
        m_Empty = MakeEntity<CEntityTaskEmpty>(u"Entity:Task:Empty", u"Task/Empty", 16);
        // The 128 is the capacity that the refusal test fills to the last place; changing it means
        // changing that test's loop as well.
        m_Sites = MakeEntity<CEntityAreaBuild>(u"Entity:Area:Build", u"Area/Build", 128);
        Attach(m_Owner, m_Sites);
        m_Houses = MakeEntity<CFootprintEntity>(u"Entity:Construction:Structure", u"House/Entity", 8);
        // A side of 3 is odd, so a house centred on (12.5, 12.5) covers cells 11 to 13 both ways,
        // 9 in all. The cell counts and obstacle positions in the tests rest on this.
        m_Houses->location.SizeProperty().Set(U32X2{3, 3});
        Attach(m_HouseNote, m_Houses);
    }

    /// A site for the house at (x, y) ordered by the player's people.
    uint16_t Site(float x, float y, CEntity* building = nullptr)
    {
        // The record is a local copy, so any snapping done by CreateAt is lost to the caller. A
        // test that wants the snapped position calls CreateAt itself.
        PlacementRecord placement{x, y, FLT_MAX, 0.0f};
        return m_Sites->CreateAt(m_Faction, 0, building != nullptr ? *building : *m_Houses, placement);
    }
    // The handle carries no instance id, so it names the house type as a whole; this is the form
    // in which a site stores its building.
    uint32_t HouseType() const { return MakeInstanceHandle(m_Houses->GetEntityTypeId(), kNoInstanceId); }
    uint32_t SiteHandle(uint16_t id) const { return m_Sites->GetInstanceHandle(id); }
    std::vector<GridCell> SiteCells(uint16_t id) { return CellsHeld(kOccupancyAreas, SiteHandle(id)); }
    /// The cells x0..x1 by y0..y1.
    static std::vector<GridCell> Square(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
    {
        std::vector<GridCell> cells;
        // Both ends are included and x runs fastest, so the list comes out row by row. Square(14,
        // 13, 15, 13) gives (14, 13) and then (15, 13), an order that matters when it is compared
        // with a farm's cell list.
        for (uint32_t y = y0; y <= y1; ++y)
            for (uint32_t x = x0; x <= x1; ++x)
                cells.push_back({x, y});
        return cells;
    }
    /// Runs game minutes until the site is gone or the minutes are spent; the minutes it took.
    int MinutesUntilGone(uint16_t site, int most)
    {
        // Minutes are counted from 1, and the site is looked at after each one. A site still live
        // after the last minute gives -1, which no successful run can return.
        for (int minute = 1; minute <= most; ++minute)
        {
            m_Sites->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
            if (!m_Sites->IsInstanceLive(site))
                return minute;
        }
        return -1;
    }

    CComponentOwnerLink m_Owner;
    CCreatorNote m_HouseNote;
    CEntityTaskEmpty* m_Empty = nullptr;
    CEntityAreaBuild* m_Sites = nullptr;
    CFootprintEntity* m_Houses = nullptr;
};
} // namespace

TEST_F(SiteTest, ASiteOnFreeGroundBecomesItsBuildingAtItsFirstVisit)
{
    // An odd side snaps to the cell centre, in the caller's record too.
    PlacementRecord placement{12.3f, 12.8f, FLT_MAX, 0.5f};
    // Called directly instead of through Site, because the test reads the snapped position back
    // from its own record.
    const uint16_t site = m_Sites->CreateAt(m_Faction, 0, *m_Houses, placement);
    ASSERT_NE(site, kNoInstanceId);
    EXPECT_FLOAT_EQ(placement.x, 12.5f);
    EXPECT_FLOAT_EQ(placement.y, 12.5f);
    EXPECT_FLOAT_EQ(m_Sites->GetSitePlacement(site).x, 12.5f);
    EXPECT_FLOAT_EQ(m_Sites->GetAreaAngle(site), 0.5f);
    EXPECT_EQ(m_Sites->GetBuildingType(site), HouseType());
    EXPECT_EQ(m_Owner.GetStoredGroup(site), m_Faction->GetInstanceHandle(0));
    // The footprint's cells are the site's; laying out does not update the site.
    EXPECT_EQ(SiteCells(site).size(), 9u);
    // Laying out a site must not build at once, even on free ground; the house waits for the first
    // visit.
    EXPECT_EQ(m_Houses->GetInstanceCount(), 0u);

    // At speed 1 every site is visited within two minutes of the cycle's start.
    const int minutes = MinutesUntilGone(site, 4);
    // The lower bound also catches the -1 of a site that never went.
    EXPECT_GE(minutes, 1);
    EXPECT_LE(minutes, 3);
    ASSERT_EQ(m_Houses->GetInstanceCount(), 1u);
    const uint16_t house = m_Houses->GetUsedIds().front();
    EXPECT_EQ(m_HouseNote.creators, (std::vector<uint32_t>{SiteHandle(site)})) << "the site is the creator";
    EXPECT_FLOAT_EQ(m_Houses->location.GetPosition(house).x, 12.5f);
    // The ground changes hands: the site's cells are free in the area layer, while the house now
    // holds the same number in the object layer.
    EXPECT_TRUE(SiteCells(site).empty());
    EXPECT_EQ(CellsHeld(kOccupancyObjects, m_Houses->GetInstanceHandle(house)).size(), 9u);
    // The id of a site that has gone must not keep answering with its old building.
    EXPECT_EQ(m_Sites->GetBuildingType(site), kNoInstanceHandle);
}

TEST_F(SiteTest, APlacementThatCannotBeTakenLeavesNothingBehind)
{
    auto* rocks = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Rock/Entity");
    struct Case
    {
        const char* what;
        float x;
        CEntity* building;
        bool refuse;
    };
    const Case cases[] = {
        {"off the map", 1.5f, m_Houses, false},
        {"not a construction", 12.5f, rocks, false},
        {"the creation refused", 12.5f, m_Houses, true},
    };
    for (const Case& c : cases)
    {
        // Each case gets a fresh refuser, attached to the sites and not to the houses, so it is
        // the site's own creation that is turned down.
        CCreatorNote refuser;
        refuser.refuse = c.refuse;
        Attach(refuser, m_Sites);
        EXPECT_EQ(Site(c.x, 12.5f, c.building), kNoInstanceId) << c.what;
        EXPECT_EQ(m_Sites->GetInstanceCount(), 0u) << c.what;
        // Every cell of the map must be free in the area layer, so a refused site may not leave
        // even part of its footprint claimed.
        EXPECT_TRUE(CellsHeld(kOccupancyAreas, kFreeCell).size() == kSide * kSide) << c.what;
        // The refuser dies at the end of this pass, so it is detached first and its entry taken
        // off m_Attached. That entry has to be the last one, so nothing else may be attached in
        // between.
        refuser.SetOwner(nullptr);
        m_Attached.pop_back();
    }
    // A non-finite placement is no place at all.
    PlacementRecord nowhere{std::numeric_limits<float>::quiet_NaN(), 12.5f, FLT_MAX, 0.0f};
    EXPECT_EQ(m_Sites->CreateAt(m_Faction, 0, *m_Houses, nowhere), kNoInstanceId);
}

TEST_F(SiteTest, The129thSiteIsRefused)
{
    auto* huts = MakeEntity<CFootprintEntity>(u"Entity:Construction:Structure", u"Hut/Entity", 4);
    // One-cell huts let 128 sites lie side by side without sharing a cell: 16 columns from 6 to 21
    // and 8 rows from 6 to 13. Site 127 lands at (21.5, 13.5).
    huts->location.SizeProperty().Set(U32X2{1, 1});
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_NE(Site(6.5f + float(i % 16), 6.5f + float(i / 16), huts), kNoInstanceId) << i;
    // Row 20 lies clear of the filled rows, so the refusal comes from the full capacity and not
    // from a taken cell.
    EXPECT_EQ(Site(6.5f, 20.5f, huts), kNoInstanceId);
    EXPECT_EQ(Layer(kOccupancyAreas, 6, 20), kFreeCell);
}

TEST_F(SiteTest, WhatStandsOnTheSiteIsClearedBeforeTheBuildingComes)
{
    // Tree and pile both stand inside the footprint of cells 11 to 13, on its left and right
    // edges, so each holds up the building.
    const uint16_t tree = Tree(11, 12);
    const uint16_t pile = Pile(13, 12, m_Berries, 3.0f);
    ASSERT_NE(tree, kNoInstanceId);
    ASSERT_NE(pile, kNoInstanceId);
    const uint16_t site = Site(12.5f, 12.5f);
    ASSERT_NE(site, kNoInstanceId);
    ASSERT_EQ(SiteCells(site).size(), 9u);
    EXPECT_EQ(m_Tasks->GetInstanceCount(), 0u) << "nothing is asked before the site's update";

    // One chop job for the tree, one emptying job for the pile; a second update adds none.
    for (int update = 0; update < 2; ++update)
    {
        // True means the site is still waiting for its cells to be cleared.
        EXPECT_TRUE(m_Sites->OnCellsChanged(site));
        EXPECT_NE(m_Tasks->FindFor(*m_Sites, site, TreeHandle(tree)), kNoInstanceId);
        EXPECT_NE(m_Empty->FindFor(*m_Sites, site, PileHandle(pile)), kNoInstanceId);
        EXPECT_EQ(m_Sites->GetTaskSet().GetJobCount(site), 2u);
        // Counting over both job entities shows that the two jobs found are the only ones, so the
        // second pass made no duplicates.
        EXPECT_EQ(m_Tasks->GetInstanceCount() + m_Empty->GetInstanceCount(), 2u);
    }

    // The tree felled, the pile's job still holds the site.
    m_Trees->DestroyInstance(tree, nullptr, nullptr);
    EXPECT_TRUE(m_Sites->OnCellsChanged(site));
    EXPECT_EQ(m_Houses->GetInstanceCount(), 0u);
    // A job that went while its target stays is asked for again.
    m_Empty->CancelFor(*m_Sites, site, PileHandle(pile));
    EXPECT_TRUE(m_Sites->OnCellsChanged(site));
    EXPECT_NE(m_Empty->FindFor(*m_Sites, site, PileHandle(pile)), kNoInstanceId);

    m_Piles->DestroyInstance(pile, nullptr, nullptr);
    // The job goes together with its target, before the site is updated again. The next update
    // then finds nothing left to wait for, spawns the house and gives up the site.
    EXPECT_EQ(m_Sites->GetTaskSet().GetJobCount(site), 0u);
    EXPECT_FALSE(m_Sites->OnCellsChanged(site));
    EXPECT_FALSE(m_Sites->IsInstanceLive(site));
    EXPECT_EQ(m_Houses->GetInstanceCount(), 1u);
}

TEST_F(SiteTest, WhatNoJobClearsGoesButAConstructionStays)
{
    auto* rocks = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Rock/Entity");
    auto* walls = MakeEntity<CFootprintEntity>(u"Entity:Construction:Structure", u"Wall/Entity");
    const uint16_t rock = rocks->location.SpawnAt(11.5f, 11.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t wall = walls->location.SpawnAt(13.5f, 13.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(rock, kNoInstanceId);
    ASSERT_NE(wall, kNoInstanceId);
    ASSERT_EQ(Layer(kOccupancyObjects, 13, 13), walls->GetInstanceHandle(wall));

    // The footprint overlaps the rock at cell (11, 11) and the wall at cell (13, 13), two
    // obstacles that are treated differently.
    const uint16_t site = Site(12.5f, 12.5f);
    ASSERT_NE(site, kNoInstanceId);
    // The wall's cell is no site cell.
    EXPECT_EQ(SiteCells(site).size(), 8u);
    // Neither obstacle leads to a job, so there is nothing to wait for and a single update brings
    // the site to its end.
    EXPECT_FALSE(m_Sites->OnCellsChanged(site));
    EXPECT_FALSE(rocks->IsInstanceLive(rock)) << "no job takes a rock away: it goes";
    EXPECT_TRUE(walls->IsInstanceLive(wall));
    // This house's location will not stand on another construction: the site still goes, and
    // says why nothing came of it.
    EXPECT_FALSE(m_Sites->IsInstanceLive(site));
    EXPECT_EQ(m_Houses->GetInstanceCount(), 0u);
    EXPECT_EQ(m_Log.Take(u"could not be placed"), 1u);
}

TEST_F(SiteTest, ADisabledSiteWaitsUntilItIsEnabled)
{
    const uint16_t tree = Tree(12, 12);
    const uint16_t site = Site(12.5f, 12.5f);
    ASSERT_NE(site, kNoInstanceId);
    m_Sites->GetDisabled().Disable(site);
    // False here does not mean that the site has gone: a disabled site gives the same answer and
    // stays live, as the next check shows.
    EXPECT_FALSE(m_Sites->OnCellsChanged(site));
    // Six minutes is twice what a site on free ground may take, so the site is being held back and
    // not merely waiting for its turn.
    EXPECT_EQ(MinutesUntilGone(site, 6), -1);
    EXPECT_EQ(m_Sites->GetTaskSet().GetJobCount(site), 0u);
    EXPECT_TRUE(m_Trees->IsInstanceLive(tree));
    EXPECT_EQ(m_Houses->GetInstanceCount(), 0u);

    m_Sites->GetDisabled().Enable(site);
    // Enabling alone asks for nothing; it is this update that requests the chop job for the tree.
    EXPECT_TRUE(m_Sites->OnCellsChanged(site));
    EXPECT_NE(m_Tasks->FindFor(*m_Sites, site, TreeHandle(tree)), kNoInstanceId);
}

TEST_F(SiteTest, ASiteTakesTheCellsOfOtherAreasAndAnEmptiedOneGoes)
{
    auto* farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm/Entity");
    const uint16_t inside = farms->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t across = farms->CreateInstance(kNoInstanceHandle, 0);
    // These two cells lie wholly under the coming site, so this farm loses everything. The other
    // farm has cells 13 to 15 of row 13 and loses just the first.
    ASSERT_TRUE(farms->AddCells(inside, Square(12, 12, 13, 12)));
    ASSERT_TRUE(farms->AddCells(across, Square(13, 13, 15, 13)));
    const uint16_t site = Site(12.5f, 12.5f);
    ASSERT_NE(site, kNoInstanceId);
    EXPECT_EQ(SiteCells(site).size(), 9u);
    EXPECT_FALSE(farms->IsInstanceLive(inside));
    ASSERT_TRUE(farms->IsInstanceLive(across));
    EXPECT_EQ(farms->GetLocation().GetCellList(across).Cells(), Square(14, 13, 15, 13));
}

TEST_F(SiteTest, ASiteWhoseBuildingIsGoneIsGivenUpWithItsCells)
{
    const uint32_t cases[] = {
        MakeInstanceHandle(0x7000, kNoInstanceId),                      // no such entity
        MakeInstanceHandle(m_Trees->GetEntityTypeId(), kNoInstanceId), // no construction
    };
    for (const uint32_t type : cases)
    {
        const uint16_t tree = Tree(12, 12);
        // The record is filled by hand because CreateAt turns down a building that is no
        // construction. The container field carries the building type here.
        CreationRecord record;
        record.placement = {12.5f, 12.5f, FLT_MAX, 0.0f};
        record.container = type;
        uint16_t site = kNoInstanceId;
        {
            // The scope has to be open while CreateInstance runs, and the inner block closes it
            // before the checks begin.
            CCreationRecordScope scope(record);
            site = m_Sites->CreateInstance(kNoInstanceHandle, MessageWordOf(&record));
        }
        ASSERT_NE(site, kNoInstanceId);
        EXPECT_EQ(m_Sites->GetBuildingType(site), type);
        // Without CreateAt nobody has claimed the footprint, so its nine cells are added one by
        // one; otherwise the check that they are released would prove nothing.
        for (const GridCell& cell : Square(11, 11, 13, 13))
            ASSERT_TRUE(m_Sites->AddCell(site, cell));

        EXPECT_FALSE(m_Sites->OnCellsChanged(site));
        EXPECT_FALSE(m_Sites->IsInstanceLive(site));
        EXPECT_TRUE(SiteCells(site).empty());
        EXPECT_EQ(m_Tasks->GetInstanceCount(), 0u) << "nothing is cleared for it";
        // The building is checked before any clearing starts, so a site that cannot be built costs
        // the player no tree.
        EXPECT_TRUE(m_Trees->IsInstanceLive(tree));
        EXPECT_EQ(m_Houses->GetInstanceCount(), 0u);
        EXPECT_EQ(m_Log.Take(u"names no building that can be built"), 1u);
        // The next case plants its tree on the same cell, so this one has to go first.
        m_Trees->DestroyInstance(tree, nullptr, nullptr);
    }
}

TEST_F(SiteTest, ThePanelShowsTheBuildingAsItsTarget)
{
    const uint16_t site = Site(12.5f, 12.5f);
    ASSERT_NE(site, kNoInstanceId);
    CNode* panel = MakeNode(u"Group", u"Panel");
    // The child must exist under this name before the message is sent, as the site writes the
    // building type into its tag.
    CNode* target = CreateNode(CName(u"Group"), CName(u"Target"), panel->GetHandle()).As<CNode>();
    ASSERT_NE(target, nullptr);
    CEntity::Send(*m_Sites, site, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(static_cast<uint32_t>(target->GetTag()), HouseType());
    // Unbinding clears the tag, so a panel that is used again does not show the previous site's
    // building.
    CEntity::Send(*m_Sites, site, kInstanceMessagePanelUnbound, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(static_cast<uint32_t>(target->GetTag()), kNoInstanceHandle);
}

TEST_F(SiteTest, SitesKeepTheirBuildingAndPlacementThroughASave)
{
    // The two sites differ in both x and y, so placements mixed up between them during loading
    // would show.
    const uint16_t first = Site(8.5f, 8.5f);
    const uint16_t second = Site(16.5f, 12.5f);
    ASSERT_NE(first, kNoInstanceId);
    ASSERT_NE(second, kNoInstanceId);
    const std::vector<uint8_t> record = Save(*m_Sites);
    ASSERT_TRUE(Load(*m_Sites, record));
    EXPECT_EQ(m_Sites->GetBuildingType(second), HouseType());
    EXPECT_FLOAT_EQ(m_Sites->GetSitePlacement(second).x, 16.5f);
    EXPECT_FLOAT_EQ(m_Sites->GetSitePlacement(first).y, 8.5f);

    // A record cut short fails the load and leaves no site a building.
    const std::vector<uint8_t> cut(record.begin(), record.end() - 6);
    EXPECT_FALSE(Load(*m_Sites, cut));
    EXPECT_EQ(m_Log.Take(u"Loading saved game"), 1u);
    // The failed load also wipes the placement that the good load had restored just before, so no
    // half-read site remains.
    EXPECT_FALSE(m_Sites->GetSitePlacement(second).IsPlaced());
}
