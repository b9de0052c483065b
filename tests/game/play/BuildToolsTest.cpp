// The building tool: entering and leaving, the turn of the preview by wheel and keys, random
// rotations, the preview that follows the pointer and sinks where it cannot stand, single orders
// and who gives them, and walls and rings planned by clicks and ordered by a double-click.
#include "tests/game/play/BuildToolsTestSupport.h"

#include "engine/core/Event.h"
#include "engine/core/PropertyString.h"

namespace
{
// `Tx:Pick` events.
constexpr uint32_t kMove = 4;
constexpr uint32_t kClick = 7;
constexpr uint32_t kDoubleClick = 8;
constexpr uint32_t kLayerDebug = 1;
constexpr uint32_t kLayerBuilding = 3;

/// The record of a pointer at the map point, on the ground (10).
PlacementRecord At(float u, float v)
{
    return PlacementRecord{u, v, 10.0f, 0.0f};
}

TEST_F(BuildToolsTest, EnteringTakesOverTheMapAndLeavingGivesItBack)
{
    CNode* pick = MakeNode(u"Tx", u"Tarvion/Entity/Local/Set/Pick");
    pick->SetState(kStateEnabled);
    Local()->LayerProperty().SetIndex(kLayerDebug);
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedUltra);
    StartBuilding(m_House);
    EXPECT_TRUE(IsBuildModeEntered());
    EXPECT_EQ(Local()->LayerProperty().GetIndex(), kLayerBuilding);
    EXPECT_EQ(Play()->TimeSpeedProperty().GetIndex(), kTimeSpeedNormal) << "building runs at most at normal speed";
    EXPECT_EQ(pick->GetStateIndex(), kStateDisabled) << "the entity picks are off while placing";
    EXPECT_EQ(Play()->BuildModeProperty().GetIndex(), kBuildModeDefault);
    const std::vector<CTx*> previews = Enabled(m_Pool);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_FLOAT_EQ(previews[0]->PositionProperty().Get().y, -9999.0f) << "out of sight until the pointer moves";

    // The right button goes back to the blueprint panel, which leaves the tool.
    m_Snap->SetState(kStateEnabled);
    m_CursorRender->SetState(kStateEnabled);
    SendEvent(u"Mouse:Button:Right", nullptr, nullptr);
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeBlueprint);
    EXPECT_FALSE(IsBuildModeEntered());
    EXPECT_EQ(Local()->LayerProperty().GetIndex(), kLayerDebug);
    EXPECT_FALSE(Local()->BlueprintNode().IsAlive()) << "the blueprint is released";
    EXPECT_TRUE(Enabled(m_Pool).empty());
    EXPECT_EQ(m_Snap->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(m_CursorRender->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(pick->GetStateIndex(), kStateEnabled);
    // Its events are no longer heard.
    SendEvent(u"User:RotateBuildingPlus", nullptr, nullptr);
    EXPECT_FLOAT_EQ(GetPreviewAngle(), 0.0f);

    // Without a ready map there is nothing to build on: the mode falls back at once.
    Map()->SetMapReady(false);
    StartBuilding(m_House);
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeNone);
    EXPECT_FALSE(IsBuildModeEntered());
}

TEST_F(BuildToolsTest, EachNotchTurnsTenDegreesAndWrapsPastAHalfTurn)
{
    StartBuilding(m_House);
    struct Case
    {
        const char16_t* event;
        float after18;
        float after19;
    };
    for (const Case& c : {Case{u"User:RotateBuildingPlus", 180.0f, -170.0f}, Case{u"Mouse:Wheel:Down", 180.0f, -170.0f},
                          Case{u"User:RotateBuildingMinus", -180.0f, 170.0f}, Case{u"Mouse:Wheel:Up", -180.0f, 170.0f}})
    {
        SetPreviewAngle(0.0f);
        for (int i = 0; i < 18; ++i)
            SendEvent(c.event, nullptr, nullptr);
        EXPECT_FLOAT_EQ(GetPreviewAngle(), c.after18) << Narrow(c.event);
        SendEvent(c.event, nullptr, nullptr);
        EXPECT_FLOAT_EQ(GetPreviewAngle(), c.after19) << Narrow(c.event);
    }
    // A wall follows its stroke: the wheel turns nothing.
    Play()->UserModeProperty().SetIndex(kUserModeBlueprint);
    StartBuilding(m_Wall);
    SendEvent(u"Mouse:Wheel:Down", nullptr, nullptr);
    EXPECT_FLOAT_EQ(GetPreviewAngle(), 0.0f);
}

TEST_F(BuildToolsTest, ARandomRotationTurnsEveryNewPreviewWithinItsRange)
{
    CNode* range = MakeNode(u"F32x2", u"Tarvion/Entity/Construction/House/Entity/RandomRotation");
    static_cast<CPropertyF32X2*>(range->FindProperty(CName(u"Value")).As<CProperty>())->Set(F32X2{-45.0f, 45.0f});
    StartBuilding(m_House);
    std::vector<float> angles;
    for (int i = 0; i < 20; ++i)
    {
        ResetBuildingPreview();
        angles.push_back(GetPreviewAngle());
        EXPECT_GE(angles.back(), -45.0f);
        EXPECT_LE(angles.back(), 45.0f);
        EXPECT_EQ(Enabled(m_Pool).size(), 1u) << "one preview at a time";
    }
    std::sort(angles.begin(), angles.end());
    EXPECT_GT(angles.back() - angles.front(), 10.0f) << "drawn, not fixed";

    // A type without one keeps what the player turned it to.
    Play()->UserModeProperty().SetIndex(kUserModeBlueprint);
    CTestBuilding* hut = Building(u"Hut", U32X2{3, 3}, kBuildModeDefault);
    StartBuilding(hut);
    SendEvent(u"User:RotateBuildingPlus", nullptr, nullptr);
    ResetBuildingPreview();
    EXPECT_FLOAT_EQ(GetPreviewAngle(), 10.0f);
}

TEST_F(BuildToolsTest, ThePreviewFollowsThePointerAndSinksWhereItCannotStand)
{
    StartBuilding(m_House);
    HandleBuildPick(kMove, 0, At(12.5f, 14.5f));
    UpdateBuildingPreview();
    std::vector<CTx*> previews = Enabled(m_Pool);
    ASSERT_EQ(previews.size(), 1u);
    CTx* preview = previews[0];
    const float lower = Map()->GetLowestHeight();
    F32X4X4 m = preview->TxLocalProperty().Get();
    EXPECT_FLOAT_EQ(m.m[12], 14.5f) << "world x is v";
    EXPECT_FLOAT_EQ(m.m[14], 12.5f) << "world z is u";
    EXPECT_FLOAT_EQ(m.m[13], (10.0f - lower) * 0.5f);
    EXPECT_EQ(Play()->GetCellSet().Size(), 9u);
    ASSERT_EQ(GetPlannedPlacements().size(), 1u);
    EXPECT_TRUE(ArePlacementsValid());

    // A click orders a site there for the player's faction; a new preview takes over.
    HandleBuildPick(kClick, 1, At(12.5f, 14.5f));
    ASSERT_EQ(m_Sites->GetInstanceCount(), 1u);
    const uint16_t site = m_Sites->GetUsedIds().front();
    EXPECT_FLOAT_EQ(m_Sites->GetSitePlacement(site).x, 12.5f);
    EXPECT_FLOAT_EQ(m_Sites->GetSitePlacement(site).y, 14.5f);
    EXPECT_EQ(m_Sites->GetBuildingType(site), MakeInstanceHandle(m_House->GetEntityTypeId(), kNoInstanceId));

    // The site holds the place now: a second click there orders nothing.
    HandleBuildPick(kClick, 1, At(12.5f, 14.5f));
    EXPECT_EQ(m_Sites->GetInstanceCount(), 1u);

    // Over deep water the preview drops out of sight while its footprint marks stay.
    Map()->SetWater(20, 20, 30.0f);
    HandleBuildPick(kMove, 0, At(20.5f, 20.5f));
    UpdateBuildingPreview();
    previews = Enabled(m_Pool);
    ASSERT_EQ(previews.size(), 1u);
    m = previews[0]->TxLocalProperty().Get();
    EXPECT_FLOAT_EQ(m.m[13], (-9999.0f - lower) * 0.5f);
    EXPECT_FLOAT_EQ(m.m[12], 20.5f);
    EXPECT_EQ(Play()->GetCellSet().Size(), 9u);
    EXPECT_FALSE(ArePlacementsValid());
    HandleBuildPick(kClick, 1, At(20.5f, 20.5f));
    EXPECT_EQ(m_Sites->GetInstanceCount(), 1u) << "refused: no second site";
    // Only the left button orders.
    HandleBuildPick(kClick, 3, At(20.5f, 20.5f));
    EXPECT_EQ(m_Sites->GetInstanceCount(), 1u);

    // Off the playable square the preview keeps its last place.
    HandleBuildPick(kMove, 0, At(16.5f, 8.5f));
    UpdateBuildingPreview();
    HandleBuildPick(kMove, 0, At(1.5f, 1.5f));
    UpdateBuildingPreview();
    previews = Enabled(m_Pool);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_FLOAT_EQ(previews[0]->TxLocalProperty().Get().m[12], 8.5f);
    EXPECT_FLOAT_EQ(previews[0]->TxLocalProperty().Get().m[14], 16.5f);
}

TEST_F(BuildToolsTest, TheSelectedWorkGroupOrdersElseThePlayersFaction)
{
    auto* groups = MakeEntity<CFootprintEntity>(u"Entity:Work:Group", u"Work/Group/Entity", 8);
    groups->location.SizeProperty().Set(U32X2{1, 1});
    const uint16_t group = groups->location.SpawnAt(8.5f, 8.5f, 0.0f, 10.0f, kNoInstanceHandle, 0);
    ASSERT_NE(group, kNoInstanceId);
    const uint16_t house = m_House->location.SpawnAt(20.5f, 20.5f, 0.0f, 10.0f, kNoInstanceHandle, 0);
    ASSERT_NE(house, kNoInstanceId);
    struct Case
    {
        const char* what;
        uint32_t selection;
        CEntity* orderer;
        uint16_t id;
    };
    for (const Case& c : {Case{"a work group", groups->GetInstanceHandle(group), groups, group},
                          Case{"a building", m_House->GetInstanceHandle(house), m_Faction, 0},
                          Case{"nothing", kNoInstanceHandle, m_Faction, 0}})
    {
        Play()->SetSelection(c.selection);
        CEntity* orderer = nullptr;
        uint16_t id = 99;
        ASSERT_TRUE(GetBuildOrderer(orderer, id)) << c.what;
        EXPECT_EQ(orderer, c.orderer) << c.what;
        EXPECT_EQ(id, c.id) << c.what;
    }
}

TEST_F(BuildToolsTest, AWallIsClickedPointByPointAndOrderedByADoubleClick)
{
    StartBuilding(m_Wall);
    EXPECT_EQ(Play()->BuildModeProperty().GetIndex(), kBuildModeStream);
    // Points go to cell centres; the plan follows the pointer once a stroke has begun.
    HandleBuildPick(kClick, 1, At(10.2f, 6.7f));
    ASSERT_EQ(GetStrokePoints().size(), 1u);
    EXPECT_FLOAT_EQ(GetStrokePoints()[0].x, 10.5f);
    EXPECT_FLOAT_EQ(GetStrokePoints()[0].y, 6.5f);
    HandleBuildPick(kMove, 0, At(10.7f, 16.9f));
    EXPECT_EQ(GetStrokePoints().size(), 1u) << "the pointer is planned with, not kept";
    ASSERT_EQ(GetPlannedPlacements().size(), 4u);
    UpdateBuildingPreview();
    EXPECT_EQ(Enabled(m_Pool).size(), 4u);
    CellList footprints;
    for (const PlacementRecord& p : GetPlannedPlacements())
        m_Wall->location.GetCells(kNoInstanceId, footprints, p.x, p.y, p.angle);
    EXPECT_GE(footprints.Size(), 12u);
    EXPECT_EQ(Play()->GetCellSet().Cells(), footprints.Cells()) << "the footprints of the whole plan";
    EXPECT_EQ(m_CursorRender->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(m_Snap->GetStateIndex(), kStateEnabled);

    HandleBuildPick(kClick, 1, At(10.5f, 16.5f));
    HandleBuildPick(kDoubleClick, 1, At(10.5f, 16.5f));
    EXPECT_EQ(m_Sites->GetInstanceCount(), 4u);
    EXPECT_TRUE(GetStrokePoints().empty()) << "a new stroke begins";
    EXPECT_TRUE(GetPlannedPlacements().empty());

    // A plan across deep water: nothing stands, clicks do not extend it and a double-click orders
    // nothing at all.
    Map()->SetWater(20, 12, 30.0f);
    HandleBuildPick(kClick, 1, At(20.5f, 6.5f));
    HandleBuildPick(kMove, 0, At(20.5f, 18.5f));
    EXPECT_FALSE(ArePlacementsValid());
    UpdateBuildingPreview();
    EXPECT_TRUE(Enabled(m_Pool).empty()) << "an invalid plan shows no building";
    EXPECT_FALSE(Play()->GetCellSet().Empty()) << "but its footprint marks";
    HandleBuildPick(kClick, 1, At(20.5f, 18.5f));
    EXPECT_EQ(GetStrokePoints().size(), 1u);
    GetStrokePoints().push_back({20.5f, 18.5f});
    HandleBuildPick(kDoubleClick, 1, At(20.5f, 18.5f));
    EXPECT_EQ(m_Sites->GetInstanceCount(), 4u);
}

TEST_F(BuildToolsTest, ARingDoubleClickedAfterItsCentreIsOneBuildingThere)
{
    CTestBuilding* ring = Building(u"Ring", U32X2{1, 3}, kBuildModeCircle);
    StartBuilding(ring);
    HandleBuildPick(kClick, 1, At(16.0f, 16.0f));
    HandleBuildPick(kDoubleClick, 1, At(16.0f, 16.0f));
    ASSERT_EQ(m_Sites->GetInstanceCount(), 1u);
    const uint16_t site = m_Sites->GetUsedIds().front();
    EXPECT_FLOAT_EQ(m_Sites->GetSitePlacement(site).x, 16.0f);
    EXPECT_FLOAT_EQ(m_Sites->GetSitePlacement(site).y, 16.0f);

    // Centre, radius and gap; a fourth click starts a new ring.
    for (F32X2 p : {F32X2{10.0f, 20.0f}, F32X2{18.0f, 20.0f}, F32X2{18.0f, 21.0f}, F32X2{12.0f, 12.0f}})
        HandleBuildPick(kClick, 1, At(p.x, p.y));
    ASSERT_EQ(GetStrokePoints().size(), 1u);
    EXPECT_FLOAT_EQ(GetStrokePoints()[0].x, 12.0f);
}
} // namespace

TEST_F(BuildToolsTest, ATypeAtItsLimitSaysSoAfterEveryAttemptAndItsTextIsNeverAFormat)
{
    // The tip panel and the limit's text, which a language file (or a mod's) may fill with
    // anything, format directives included.
    MakeNode(u"Group", u"Tarvion/GUI/Tip");
    MakeNode(u"String", u"Tarvion/GUI/Tip/Property/Accept");
    CNode* caption = MakeNode(u"String", u"Tarvion/GUI/Tip/Property/Caption");
    CNode* limit = MakeNode(u"String", u"Tarvion/Localization/InGameTip/WarningStructureCountLimit");
    const std::u16string text = u"No more of these %s%n%ls: 100%";
    static_cast<CPropertyString*>(limit->FindProperty(CName(u"Value")).As<CProperty>())->Set(text);
    const auto shown = [&] {
        return static_cast<CPropertyString*>(caption->FindProperty(CName(u"Value")).As<CProperty>())->Get();
    };
    CTestBuilding* shrine = Building(u"Shrine", U32X2{3, 3}, kBuildModeDefault);
    shrine->CountLimitProperty().Set(1);
    ASSERT_NE(shrine->location.SpawnAt(8.5f, 8.5f, 0.0f, 10.0f, kNoInstanceHandle, 0), kNoInstanceId);
    StartBuilding(shrine);
    HandleBuildPick(kClick, 1, At(20.5f, 20.5f));
    EXPECT_EQ(shown(), text);
    // Below the limit no such tip follows.
    static_cast<CPropertyString*>(caption->FindProperty(CName(u"Value")).As<CProperty>())->Set(u"");
    Play()->UserModeProperty().SetIndex(kUserModeBlueprint);
    StartBuilding(m_House);
    HandleBuildPick(kClick, 1, At(20.5f, 14.5f));
    EXPECT_EQ(m_Sites->GetInstanceCount(), 2u);
    EXPECT_NE(shown(), text);
}
