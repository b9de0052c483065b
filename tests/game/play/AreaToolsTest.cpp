// The lasso of local play: the cells each stroke shape commits and the outline it draws, the
// stroke limits from the node files (a side of 0 included), work orders over the drawn cells
// (ordered, cancelled, the full tip), and areas made, extended, cut and destroyed stroke by
// stroke, with the edited area forgotten when it dies.
#include "game/play/AreaTools.h"
#include "game/play/BuildTools.h"

#include "game/play/PlayInterface.h"
#include "game/play/StatePlay.h"
#include "game/play/WatchedInstance.h"
#include "engine/core/Event.h"
#include "engine/render/shape/ShapeSpline.h"
#include "engine/render/mesh/MeshShape.h"
#include "engine/render/view/ViewTypes.h"
#include "engine/files/GroupFile.h"
#include "engine/core/Job.h"

#include <filesystem>
#include "engine/ui/Ui.h"
#include "tests/game/sim/work/ChopTestSupport.h"

#include <algorithm>
#include <cmath>

namespace
{
class AreaToolsTest : public ChopTestBase
{
protected:
    void SetUp() override
    {
        ChopTestBase::SetUp();
        SetGameTipShower([](const char16_t* path) { s_Tips.emplace_back(path); });
        s_Tips.clear();
        SetEditedArea(kNoInstanceHandle);
    }
    void TearDown() override
    {
        SetEditedArea(kNoInstanceHandle);
        ClearAreaStroke();
        SetGameTipShower(nullptr);
        m_LocalPlay.Release();
        ChopTestBase::TearDown();
    }

    void SetLimit(const char16_t* name, uint32_t value)
    {
        const std::u16string path = std::u16string(u"Tarvion/Entity/Local/Area/Property/") + name;
        CNode* node = FindNodeAtPath((u"/" + path).c_str()).As<CNode>();
        if (node == nullptr)
            node = MakeNode(u"U32", path);
        ASSERT_NE(node, nullptr);
        static_cast<CPropertyU32*>(node->FindProperty(CName(u"Value")).As<CProperty>())->Set(value);
    }

    /// Press on `from`, moves over the points (u, v), and the cells a release would commit.
    std::vector<GridCell> Stroke(uint32_t shape, GridCell from, std::initializer_list<F32X2> moves,
                                 std::vector<F32X3>* outline = nullptr)
    {
        std::vector<GridCell> brush{from};
        std::vector<F32X3> points;
        std::vector<GridCell> cellSet;
        GridCell c = from;
        for (const F32X2& p : moves)
        {
            c = GridCell{uint32_t(p.x), uint32_t(p.y)};
            MoveStroke(*Map(), shape, c, p, brush, points, cellSet);
        }
        if (outline != nullptr)
            *outline = points;
        m_Brush = brush;
        std::vector<GridCell> cells;
        CommitStroke(*Map(), shape, brush, c, cells);
        return cells;
    }

    CStateGamePlayView* LocalPlay()
    {
        if (!m_LocalPlay.IsAlive())
        {
            RegisterNodeType(u"State:Game:Play:Local", u"", &CreateStateGamePlayLocalNode, true);
            m_LocalPlay = CreateNodeAtPath(CName(u"State:Game:Play:Local"), CName(u"PlayLocal"), m_Root);
        }
        return m_LocalPlay.As<CStateGamePlayView>();
    }

    static std::vector<GridCell> Rect(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
    {
        std::vector<GridCell> cells;
        for (uint32_t x = x0; x <= x1; ++x)
            for (uint32_t y = y0; y <= y1; ++y)
                cells.push_back({x, y});
        return cells;
    }

    static inline std::vector<std::u16string> s_Tips;
    std::vector<GridCell> m_Brush;
    CHandle m_LocalPlay;
};
} // namespace

TEST_F(AreaToolsTest, AClickWithoutDragCommitsItsCellWhateverTheShape)
{
    for (uint32_t shape : {kAreaShapePoly, kAreaShapeCircle, kAreaShapeSquare, kAreaShapeBrush})
    {
        EXPECT_EQ(Stroke(shape, {10, 12}, {}), (std::vector<GridCell>{{10, 12}})) << shape;
        // A move that stays on the pressed cell changes nothing either.
        EXPECT_EQ(Stroke(shape, {10, 12}, {{10.5f, 12.6f}}), (std::vector<GridCell>{{10, 12}})) << shape;
    }
    // A release with no press before it commits the cell under the pointer.
    std::vector<GridCell> cells;
    CommitStroke(*Map(), kAreaShapeSquare, {}, {7, 8}, cells);
    EXPECT_EQ(cells, (std::vector<GridCell>{{7, 8}}));
}

TEST_F(AreaToolsTest, SquaresKeepToTheSideLimitColumnByColumn)
{
    SetLimit(u"SquareSideMax", 4);
    std::vector<F32X3> outline;
    // 10 cells across and 2 down: cut to 4 x 3, x outer and y inner.
    EXPECT_EQ(Stroke(kAreaShapeSquare, {6, 6}, {{12.5f, 7.5f}, {16.5f, 8.5f}}, &outline), Rect(6, 9, 6, 8));
    EXPECT_EQ(m_Brush, (std::vector<GridCell>{{6, 6}, {9, 8}}));
    // The outline walks the border cells, at their centres: 4 lines with both ends.
    ASSERT_EQ(outline.size(), 4u + 3u + 4u + 3u);
    EXPECT_FLOAT_EQ(outline[0].z, 6.5f);
    EXPECT_FLOAT_EQ(outline[0].x, 6.5f);
    EXPECT_FLOAT_EQ(outline[3].z, 9.5f);
    // Backwards too, and a side of 0 counts as 1 instead of wrapping round.
    EXPECT_EQ(Stroke(kAreaShapeSquare, {12, 12}, {{5.5f, 5.5f}}), Rect(9, 12, 9, 12));
    SetLimit(u"SquareSideMax", 0);
    EXPECT_EQ(GetSquareSideMax(), 1u);
    EXPECT_EQ(Stroke(kAreaShapeSquare, {6, 6}, {{20.5f, 20.5f}}), (std::vector<GridCell>{{6, 6}}));
}

TEST_F(AreaToolsTest, CirclesKeepTheirRimWithinTheLimitAndNearTheCentre)
{
    SetLimit(u"CircleRadiusMax", 5);
    std::vector<F32X3> outline;
    const std::vector<GridCell> cells = Stroke(kAreaShapeCircle, {10, 14}, {{22.5f, 14.5f}}, &outline);
    // 12 cells dragged, the rim 5 from the centre.
    EXPECT_EQ(m_Brush, (std::vector<GridCell>{{10, 14}, {15, 14}}));
    ASSERT_EQ(outline.size(), 17u);
    EXPECT_FLOAT_EQ(outline[0].z, 10.5f);
    EXPECT_FLOAT_EQ(outline[0].x, 19.5f);
    EXPECT_EQ(outline.front().x, outline.back().x);
    // A disc of radius 5, row by row, each cell within it.
    EXPECT_TRUE(std::is_sorted(cells.begin(), cells.end()));
    EXPECT_EQ(cells.size(), 81u);
    for (const GridCell& cell : cells)
        EXPECT_LE(std::hypot(float(cell.x) - 10.0f, float(cell.y) - 14.0f), 5.0f);
    // The pointer back within a quarter cell of the centre leaves the rim where it was.
    Stroke(kAreaShapeCircle, {10, 14}, {{13.5f, 14.5f}, {10.6f, 14.6f}});
    EXPECT_EQ(m_Brush, (std::vector<GridCell>{{10, 14}, {13, 14}}));
}

TEST_F(AreaToolsTest, PolygonsFillAndBrushesKeepEachCellOnce)
{
    // A triangle through three cells: its border cells where the even-odd test puts them inside.
    const std::vector<GridCell> triangle = Stroke(kAreaShapePoly, {8, 8}, {{14.5f, 8.5f}, {8.5f, 14.5f}});
    EXPECT_EQ(m_Brush, (std::vector<GridCell>{{8, 8}, {14, 8}, {8, 14}}));
    ASSERT_FALSE(triangle.empty());
    for (const GridCell& cell : triangle)
        EXPECT_LE(cell.x + cell.y, 22u);
    EXPECT_NE(std::find(triangle.begin(), triangle.end(), GridCell{10, 10}), triangle.end());
    EXPECT_EQ(triangle.front(), (GridCell{8, 8}));
    // The brush over the same cells twice: one entry each, row by row.
    EXPECT_EQ(Stroke(kAreaShapeBrush, {9, 9}, {{11.5f, 9.5f}, {10.5f, 10.5f}, {11.2f, 9.3f}, {10.5f, 10.5f}}),
              (std::vector<GridCell>{{9, 9}, {11, 9}, {10, 10}}));
    // The drawn cells stay on the playable part of the map.
    for (const GridCell& cell : Stroke(kAreaShapeSquare, {5, 5}, {{1.5f, 1.5f}}))
        EXPECT_TRUE(Map()->IsPlayable(int32_t(cell.x), int32_t(cell.y)));
}

TEST_F(AreaToolsTest, TheHoverOutlineRingsTheCellOnTheWaterWhereItIsHigher)
{
    Map()->SetWater(10, 12, 14.0f);
    std::vector<F32X3> outline;
    BuildHoverOutline(*Map(), {10, 12}, outline);
    ASSERT_EQ(outline.size(), 9u);
    EXPECT_EQ(outline.front().x, outline.back().x);
    EXPECT_EQ(outline.front().z, outline.back().z);
    EXPECT_FLOAT_EQ(outline[4].x, 12.0f);
    EXPECT_FLOAT_EQ(outline[4].z, 10.0f);
    EXPECT_FLOAT_EQ(outline[4].y, Map()->HeightToRender(14.0f));
    EXPECT_FLOAT_EQ(GetMapSurfaceHeight(*Map(), 20.5f, 20.5f), Map()->HeightToRender(10.0f));
}

TEST_F(AreaToolsTest, ChopOrdersReachEveryTreeAndAltCancelsThem)
{
    const std::vector<GridCell> cells = Rect(10, 12, 10, 11);
    std::vector<uint32_t> trees;
    for (const GridCell& cell : {GridCell{10, 10}, GridCell{12, 11}, GridCell{11, 10}})
        trees.push_back(TreeHandle(Tree(cell.x, cell.y)));
    ApplyWorkOrder(*Map(), kUserModeActionChop, cells, false, kNoInstanceHandle);
    EXPECT_EQ(m_Tasks->GetInstanceCount(), 3u);
    for (uint32_t tree : trees)
        EXPECT_NE(m_Tasks->FindFor(*m_Faction, 0, tree), kNoInstanceId);
    // Again: the same tasks, none twice.
    ApplyWorkOrder(*Map(), kUserModeActionChop, cells, false, kNoInstanceHandle);
    EXPECT_EQ(m_Tasks->GetInstanceCount(), 3u);
    EXPECT_TRUE(s_Tips.empty());
    // Cancelling takes them back, and no tip is shown.
    ApplyWorkOrder(*Map(), kUserModeActionChop, cells, true, kNoInstanceHandle);
    EXPECT_EQ(m_Tasks->GetInstanceCount(), 0u);
    EXPECT_TRUE(s_Tips.empty());
    // A mode that orders nothing leaves the trees alone.
    ApplyWorkOrder(*Map(), kUserModeActionGatherFood, cells, false, kNoInstanceHandle);
    ApplyWorkOrder(*Map(), kUserModeActionChop, {}, false, kNoInstanceHandle);
    EXPECT_EQ(m_Tasks->GetInstanceCount(), 0u);
}

TEST_F(AreaToolsTest, AFullTaskEntityShowsItsTipOnceAPass)
{
    m_Tasks->CountLimitProperty().Set(2);
    for (uint32_t x = 10; x < 14; ++x)
        Tree(x, 10);
    ApplyWorkOrder(*Map(), kUserModeActionChop, Rect(10, 13, 10, 10), false, kNoInstanceHandle);
    EXPECT_EQ(m_Tasks->GetInstanceCount(), 2u);
    EXPECT_EQ(s_Tips, (std::vector<std::u16string>{u"/Tarvion/Localization/InGameTip/WarningTaskCountLimit"}));
}

TEST_F(AreaToolsTest, TheClearOrderAsksForItsFourTasksInOrder)
{
    std::vector<std::u16string> types;
    for (const char16_t* type : GetWorkOrderTaskTypes(kUserModeActionClear))
        types.emplace_back(type);
    EXPECT_EQ(types, (std::vector<std::u16string>{u"Entity:Task:Crop", u"Entity:Task:Chop", u"Entity:Task:Strip",
                                                  u"Entity:Task:Gather"}));
    // Here only the chop task entity exists: the tree gets that one.
    const uint32_t tree = TreeHandle(Tree(15, 15));
    ApplyWorkOrder(*Map(), kUserModeActionClear, {{15, 15}}, false, kNoInstanceHandle);
    EXPECT_NE(m_Tasks->FindFor(*m_Faction, 0, tree), kNoInstanceId);
    EXPECT_TRUE(GetWorkOrderTaskTypes(kUserModeActionGatherFood).empty());
}

TEST_F(AreaToolsTest, StrokesMakeExtendCutAndDestroyAreas)
{
    auto* stores = MakeEntity<CEntityAreaStorage>(u"Entity:Area:Storage", u"Local/Area/Storage/Entity", 8);
    AssignNodeHandle(LocalPlay()->AreaTemplateNode(), stores);
    const uint32_t none = kNoInstanceHandle;

    ApplyAreaStroke(kUserModeAreaCreation, Rect(6, 9, 6, 8), false, false, none);
    const uint32_t a = GetEditedArea();
    ASSERT_NE(a, none);
    const uint16_t idA = HandleInstanceId(a);
    EXPECT_EQ(stores->GetLocation().GetCellList(idA).Size(), 12u);
    // Owned by the player's faction.
    auto* owner = dynamic_cast<CComponentGroupLink*>(stores->GetComponentOfKind(kComponentKindOwnerLink));
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->GetGroup(idA), m_Faction->GetInstanceHandle(0));

    // Ctrl adds to it.
    ApplyAreaStroke(kUserModeAreaCreation, Rect(10, 10, 6, 8), false, true, none);
    EXPECT_EQ(GetEditedArea(), a);
    EXPECT_EQ(stores->GetLocation().GetCellList(idA).Size(), 15u);
    // A plain stroke makes another.
    ApplyAreaStroke(kUserModeAreaCreation, Rect(14, 15, 14, 15), false, false, none);
    const uint32_t b = GetEditedArea();
    EXPECT_NE(b, a);
    EXPECT_EQ(stores->GetInstanceCount(), 2u);
    // Alt over part of B cuts it; over the rest destroys it, and the tool forgets it.
    ApplyAreaStroke(kUserModeAreaCreation, Rect(14, 14, 14, 15), true, false, none);
    EXPECT_EQ(stores->GetLocation().GetCellList(HandleInstanceId(b)).Size(), 2u);
    ApplyAreaStroke(kUserModeAreaCreation, Rect(15, 15, 14, 15), true, false, none);
    EXPECT_FALSE(stores->IsInstanceLive(HandleInstanceId(b)));
    EXPECT_EQ(GetEditedArea(), none);
    // Its id comes back for the next area made elsewhere: a Ctrl stroke now starts its own area
    // instead of growing that one.
    const uint16_t reused = stores->CreateInstance(none, 0);
    ASSERT_EQ(reused, HandleInstanceId(b));
    stores->AddCells(reused, {{20, 20}});
    ApplyAreaStroke(kUserModeAreaCreation, Rect(16, 16, 16, 16), false, true, none);
    EXPECT_EQ(stores->GetLocation().GetCellList(reused).Size(), 1u);
    EXPECT_EQ(stores->GetInstanceCount(), 3u);
    EXPECT_TRUE(s_Tips.empty());

    // In "AreaEdition" the selected area is the one edited.
    ApplyAreaStroke(kUserModeAreaEdition, Rect(6, 9, 6, 8), true, false, a);
    EXPECT_EQ(stores->GetLocation().GetCellList(idA).Size(), 3u);
    ApplyAreaStroke(kUserModeAreaEdition, Rect(6, 6, 6, 6), false, true, a);
    EXPECT_EQ(stores->GetLocation().GetCellList(idA).Size(), 4u);
}

TEST_F(AreaToolsTest, AreaStrokesTellWhatTheyCouldNotDo)
{
    auto* stores = MakeEntity<CEntityAreaStorage>(u"Entity:Area:Storage", u"Local/Area/Storage/Entity", 1);
    AssignNodeHandle(LocalPlay()->AreaTemplateNode(), stores);
    // A store keeps off the map's spots: nothing suitable is left.
    SetLayer(kOccupancySpots, 6, 6, MakeInstanceHandle(300, 1));
    SetLayer(kOccupancySpots, 7, 6, MakeInstanceHandle(300, 2));
    ApplyAreaStroke(kUserModeAreaCreation, Rect(6, 7, 6, 6), false, false, kNoInstanceHandle);
    EXPECT_EQ(stores->GetInstanceCount(), 0u);
    EXPECT_EQ(s_Tips, (std::vector<std::u16string>{u"/Tarvion/Localization/InGameTip/WarningAreaNoSuitableCell"}));
    // More cells than a store holds: it stops at its limit and says so.
    s_Tips.clear();
    ApplyAreaStroke(kUserModeAreaCreation, Rect(10, 16, 10, 15), false, false, kNoInstanceHandle);
    ASSERT_EQ(stores->GetInstanceCount(), 1u);
    EXPECT_EQ(stores->GetLocation().GetCellList(HandleInstanceId(GetEditedArea())).Size(), stores->GetCellLimit());
    EXPECT_EQ(s_Tips, (std::vector<std::u16string>{u"/Tarvion/Localization/InGameTip/WarningAreaCellLimit"}));
    // The only instance is taken: no area, and the edited one stays.
    const uint32_t edited = GetEditedArea();
    ApplyAreaStroke(kUserModeAreaCreation, Rect(20, 20, 20, 20), false, false, kNoInstanceHandle);
    EXPECT_EQ(stores->GetInstanceCount(), 1u);
    EXPECT_EQ(GetEditedArea(), edited);
}

TEST_F(AreaToolsTest, AWatchedHandleIsForgottenWhenItsInstanceDies)
{
    auto* stores = MakeEntity<CEntityAreaStorage>(u"Entity:Area:Storage", u"Local/Area/Storage/Entity", 4);
    const uint16_t id = stores->CreateInstance(kNoInstanceHandle, 0);
    CWatchedInstance first, second;
    first.Set(stores->GetInstanceHandle(id));
    second.Set(stores->GetInstanceHandle(id));
    // One holder letting go leaves the other's watch in place.
    second.Forget();
    stores->DestroyInstance(id, nullptr, nullptr);
    EXPECT_EQ(first.Get(), kNoInstanceHandle);
    {
        CWatchedInstance gone;
        gone.Set(stores->GetInstanceHandle(stores->CreateInstance(kNoInstanceHandle, 0)));
    }
    // The holder that went took its watch along: this death reaches nobody.
    stores->DestroyInstance(id, nullptr, nullptr);
    EXPECT_TRUE(stores->GetDestroyWatches().size() <= id || stores->GetDestroyWatches()[id].empty());

    // A cleared game drops the watches without a death; the same handle kept again is watched.
    const uint16_t kept = stores->CreateInstance(kNoInstanceHandle, 0);
    first.Set(stores->GetInstanceHandle(kept));
    stores->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    stores->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t again = stores->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_EQ(again, kept);
    first.Set(stores->GetInstanceHandle(again));
    stores->DestroyInstance(again, nullptr, nullptr);
    EXPECT_EQ(first.Get(), kNoInstanceHandle);
}

namespace
{
/// The play state with its local play, the pointer, the ground pick, the keys and the lasso's
/// display nodes: strokes go through the events as the node files send them.
class AreaToolEventsTest : public AreaToolsTest
{
protected:
    void SetUp() override
    {
        AreaToolsTest::SetUp();
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        m_Play = CreateNodeAtPath(CName(u"State:Game:Play"), CName(u"Play"), m_Game);
        Play()->SetOwnReady(true);
        CStateGamePlayView* local = LocalPlay();
        local->SetParent(m_Play);
        m_Pointer = MakeNode(u"Tx", u"Game/Play/PlayLocal/Input/Pointer");
        m_Pick = MakeNode(u"Tx:Pick", u"Ground/Pick");
        m_Alt = MakeNode(u"Input", u"Tarvion/Input/Alt");
        m_Ctrl = MakeNode(u"Input", u"Tarvion/Input/Ctrl");
        m_Lasso = MakeNode(u"Group", u"Tarvion/Entity/Local/UI3D/Property/Lasso");
        m_Spline = dynamic_cast<CShapeSpline*>(MakeNode(u"Shape:Spline", u"Tarvion/Entity/Local/UI3D/Property/Lasso/Spline"));
        m_Destroy = MakeNode(u"Bool", u"Tarvion/Entity/Local/UI3D/Property/Lasso/Destroy");
        ASSERT_NE(m_Spline, nullptr);
        Map()->SetOwnReady(true);
        m_Stores = MakeEntity<CEntityAreaStorage>(u"Entity:Area:Storage", u"Local/Area/Storage/Entity", 8);
        SetPlayToolHooks(&TakeDownAreaTools, &SetUpAreaTools);
    }
    void TearDown() override
    {
        if (Play() != nullptr)
            Play()->UserModeProperty().SetIndex(kUserModeNone);
        SetPlayToolHooks(nullptr, nullptr);
        m_Play.Release();
        AreaToolsTest::TearDown();
    }

    CStateGamePlay* Play() { return m_Play.As<CStateGamePlay>(); }
    void SetMode(uint32_t mode) { Play()->UserModeProperty().SetIndex(mode); }

    /// The pointer over the map point (u, v), and the pick's happening with its button.
    void Pick(uint32_t happening, float u, float v, int32_t button = 1)
    {
        auto* pointer = dynamic_cast<CTx*>(m_Pointer);
        pointer->PositionProperty().Set(F32X3{v, 5.0f, u});
        auto* pick = dynamic_cast<CTxPick*>(m_Pick);
        pick->ButtonProperty().Set(button);
        pick->EventProperty().SetIndex(happening);
        SendEvent(u"Terrain:Pick", pick, nullptr);
    }
    /// Press on the first point, moves over the others, release on the last.
    void Drag(std::initializer_list<F32X2> points)
    {
        const F32X2* p = points.begin();
        Pick(InputEventPress, p->x, p->y);
        for (; p != points.end(); ++p)
            Pick(4, p->x, p->y);
        --p;
        Pick(InputEventRelease, p->x, p->y);
    }
    void Hold(CNode* key, bool held)
    {
        auto* input = dynamic_cast<CInput*>(key);
        input->StatusProperty().SetIndex(held ? InputStatusPressed : InputStatusReleased);
        input->EventProperty().SetIndex(held ? InputEventPress : InputEventRelease);
        SendEvent(key == m_Alt ? u"Key:Alt" : u"Key:Ctrl", input, nullptr);
    }
    bool DestroyShown()
    {
        return static_cast<CPropertyBool*>(m_Destroy->FindProperty(CName(u"Value")).As<CProperty>())->Get();
    }
    uint32_t CellsOf(uint32_t handle)
    {
        return m_Stores->GetLocation().GetCellList(HandleInstanceId(handle)).Size();
    }

    CHandle m_Play;
    CNode* m_Pointer = nullptr;
    CNode* m_Pick = nullptr;
    CNode* m_Alt = nullptr;
    CNode* m_Ctrl = nullptr;
    CNode* m_Lasso = nullptr;
    CShapeSpline* m_Spline = nullptr;
    CNode* m_Destroy = nullptr;
    CEntityAreaStorage* m_Stores = nullptr;
};
} // namespace

TEST_F(AreaToolEventsTest, SquareStrokesMakeGrowAndEraseAnArea)
{
    AssignNodeHandle(LocalPlay()->AreaTemplateNode(), m_Stores);
    Play()->AreaEditionProperty().SetIndex(kAreaShapeSquare);
    SetMode(kUserModeAreaCreation);
    ASSERT_EQ(Play()->GetActiveMode(), kUserModeAreaCreation);
    EXPECT_EQ(Play()->AreaModeProperty().GetValueText(), std::u16string_view(u"Storage"));
    EXPECT_EQ(LocalPlay()->LayerProperty().GetValueText(), std::u16string_view(u"Area"));

    // Hovering outlines the cell under the pointer and moves the cursor the building preview
    // and the marks read.
    Pick(4, 6.5f, 7.25f);
    EXPECT_EQ(m_Spline->PositionProperty().Get().size(), 9u);
    EXPECT_EQ(m_Lasso->GetStateIndex(), kStateEnabled);
    EXPECT_FLOAT_EQ(GetBuildCursorPosition().x, 7.25f);
    EXPECT_FLOAT_EQ(GetBuildCursorPosition().z, 6.5f);

    // 4 x 3 cells make one area. Mid-stroke the cells are the play state's, where the marks
    // look for them.
    Pick(InputEventPress, 6.5f, 6.5f);
    for (const F32X2 p : {F32X2{6.5f, 6.5f}, F32X2{8.5f, 7.5f}, F32X2{9.5f, 8.5f}})
        Pick(4, p.x, p.y);
    EXPECT_FALSE(Play()->GetBrushCells().empty());
    Pick(InputEventRelease, 9.5f, 8.5f);
    const uint32_t area = GetEditedArea();
    ASSERT_NE(area, kNoInstanceHandle);
    EXPECT_EQ(CellsOf(area), 12u);
    EXPECT_EQ(m_Lasso->GetStateIndex(), kStateDisabled);
    EXPECT_TRUE(Play()->GetBrushCells().empty());
    EXPECT_TRUE(Play()->GetCellSet().Empty());

    // With Ctrl held a stroke adds to it.
    Hold(m_Ctrl, true);
    Drag({{10.5f, 6.5f}, {10.5f, 8.5f}});
    Hold(m_Ctrl, false);
    EXPECT_EQ(m_Stores->GetInstanceCount(), 1u);
    EXPECT_EQ(CellsOf(area), 15u);

    // With Alt held the flag shows, and a stroke over every cell takes the area away.
    Hold(m_Alt, true);
    EXPECT_TRUE(IsAreaDestroyFlagSet());
    EXPECT_TRUE(DestroyShown());
    Drag({{6.5f, 6.5f}, {10.5f, 8.5f}});
    Hold(m_Alt, false);
    EXPECT_FALSE(DestroyShown());
    EXPECT_EQ(m_Stores->GetInstanceCount(), 0u);
    EXPECT_EQ(GetEditedArea(), kNoInstanceHandle);

    // The right button goes back to the blueprints, and the tool lets go.
    SendEvent(u"Mouse:Button:Right", nullptr, nullptr);
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeBlueprint);
    EXPECT_EQ(LocalPlay()->LayerProperty().GetIndex(), 0u);
    Drag({{14.5f, 14.5f}});
    EXPECT_EQ(m_Stores->GetInstanceCount(), 0u);
}

TEST_F(AreaToolEventsTest, TheChopToolOrdersTheDrawnTreesAndFallsBackWithoutAMap)
{
    std::vector<uint32_t> trees;
    // As many as the species holds here: a 4 x 4 wood.
    for (uint32_t x = 8; x < 12; ++x)
        for (uint32_t y = 8; y < 12; ++y)
            trees.push_back(TreeHandle(Tree(x, y)));
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedUltra);
    Play()->AreaEditionProperty().SetIndex(kAreaShapeSquare);
    // The play state's own half of the switch asks the world's map, which this test has not:
    // the mode is set quietly and the tool started as the switch would.
    Play()->UserModeProperty().GetStoredIndex() = kUserModeActionChop;
    SetUpAreaTools(kUserModeActionChop);
    EXPECT_EQ(Play()->TimeSpeedProperty().GetIndex(), kTimeSpeedNormal);
    Drag({{8.5f, 8.5f}, {11.5f, 11.5f}});
    for (uint32_t tree : trees)
        EXPECT_NE(m_Tasks->FindFor(*m_Faction, 0, tree), kNoInstanceId);
    // The right button ends the orders.
    SendEvent(u"Mouse:Button:Right", nullptr, nullptr);
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeNone);
    TakeDownAreaTools(kUserModeActionChop);

    // No ready map: the tool does not start, and falls back to the selection.
    Map()->SetOwnReady(false);
    Play()->SetSelection(trees[0]);
    Play()->UserModeProperty().GetStoredIndex() = kUserModeActionCrop;
    SetUpAreaTools(kUserModeActionCrop);
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeSelection);
    Drag({{8.5f, 8.5f}});
    EXPECT_EQ(m_Tasks->GetInstanceCount(), trees.size());
}

namespace
{
/// A node file of the game's data loaded as the Group:File at the path.
CNode* LoadDataFile(const std::u16string& path, const char* file)
{
    const std::filesystem::path source = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
                                         "data" / "Tarvion" / "Data" / "Tarvion" / "Entity" / "Local" / file;
    CHandle node = CreateNodeAtPath(CName(u"Group:File"), CName(path.c_str()), GetRootNode());
    auto* group = node.As<CGroupFile>();
    if (group == nullptr)
        return nullptr;
    group->AutoLoadProperty().SetBool(false);
    const std::string narrow = source.string();
    group->FileProperty().Set(std::u16string(narrow.begin(), narrow.end()));
    group->LoadProperty().Send(CHandle());
    for (int i = 0; i < 50 && !(group->IsLoaded() && group->GetRunningLoadCount() == 0 && !group->IsLoading()); ++i)
    {
        PumpEvents();
        DeleteFinishedJobs();
    }
    return group;
}
} // namespace

TEST_F(AreaToolsTest, TheLimitsAndTheOutlineComeFromTheNodeFiles)
{
    RegisterShapeMeshNodeTypes();
    RegisterViewNodeTypes();
    ASSERT_NE(LoadDataFile(u"Tarvion/Entity/Local/Area/Property", "AreaLimits.qor"), nullptr);
    EXPECT_EQ(GetCircleRadiusMax(), 12u);
    EXPECT_EQ(GetSquareSideMax(), 24u);
    CNode* lasso = LoadDataFile(u"Tarvion/Entity/Local/UI3D/Property/Lasso", "Lasso.qor");
    ASSERT_NE(lasso, nullptr);
    auto* spline = dynamic_cast<CShapeSpline*>(lasso->FindChild(CName(u"Spline")).As<CNode>());
    ASSERT_NE(spline, nullptr);
    auto* band = dynamic_cast<CMeshSpline*>(lasso->FindChild(CName(u"Mesh")).As<CNode>());
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->SplineProperty().GetTargetNode().As<CNode>(), spline);
    CNode* destroy = lasso->FindChild(CName(u"Destroy")).As<CNode>();
    ASSERT_NE(destroy, nullptr);
    // The tool starts with the outline hidden and the eraser off.
    EnterAreaTool();
    EXPECT_EQ(lasso->GetStateIndex(), kStateDisabled);
    EXPECT_FALSE(static_cast<CPropertyBool*>(destroy->FindProperty(CName(u"Value")).As<CProperty>())->Get());
    EXPECT_TRUE(spline->PositionProperty().Get().empty());
    LeaveAreaTool();
    // The drawn outline lays the band.
    CNode* outline = FindNodeAtPath(u"/Tarvion/Entity/Local/UI3D/Property/Lasso/Drawn/Outline").As<CNode>();
    ASSERT_NE(outline, nullptr);
    auto* mesh = dynamic_cast<CPropertyReference*>(outline->FindProperty(CName(u"Mesh")).As<CProperty>());
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetTargetNode().As<CNode>(), band);
}
