// The local map's cell marks: one pool clone per area or construction entity holding its cells
// (swapped) within the mark radius, the selected and edited areas left to their own drawing, a
// dead entity's clone kept but hidden; the footprint of a building being placed graded into the
// three edition lists; the brush adding to or, with Alt held, erasing from the edited area.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/logic/Switch.h"
#include "engine/render/SystemRender.h"
#include "engine/render/mesh/MeshOverlay.h"
#include "engine/render/scene/TxRender.h"
#include "engine/ui/Ui.h"
#include "game/play/LocalMapMarks.h"
#include "game/play/StatePlay.h"
#include "game/sim/service/StorageArea.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace
{
using MarkCells = std::vector<std::pair<uint32_t, uint32_t>>;

// Fixture with a small scene for UpdateLocalMapMarks: a mark template and the pool that clones it,
// three edition lists, the material holding the radius, the Alt input, and two entities to mark.
// Storage areas hold explicit cell lists, while buildings are marked from their position. Tests
// fill a CLocalMapMarkInput, update, and read the result back from the nodes.
class LocalMapMarksTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        // The render types have to be registered before the MakeNode calls below can create
        // meshes, switches and renders by type name.
        RegisterRenderNodeTypes();
        // Group:File is backed by a plain group node here, so the template's children are made by
        // hand and no file is loaded.
        RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
        ResetLocalMapMarks();
        MakeNode(u"Group:File", u"Ui/Mark");
        MakeNode(u"Mesh:QZCell", u"Ui/Mark/Mesh");
        MakeNode(u"Tx:Render", u"Ui/Mark/Render");
        MakeNode(u"Switch", u"Ui/Mark/MaterialType");
        m_Pool = dynamic_cast<CGroupClone*>(MakeNode(u"Group:Clone", u"Tarvion/Entity/Local/UI3D/Area/Pool"));
        // The pool clones whatever this link names, so the template's child names matter: the
        // tests look up "Mesh", "Render" and "MaterialType" in each clone they inspect.
        m_Pool->AssetProperty().SetLinkText(u"/Ui/Mark");
        for (const char16_t* name : {u"Edition", u"EditionWarning", u"EditionCritical"})
        {
            const std::u16string path = std::u16string(u"Tarvion/Entity/Local/UI3D/Area/") + name;
            MakeNode(u"Group", path);
            MakeNode(u"Mesh:QZCell", path + u"/Mesh");
        }
        m_Material = MakeNode(u"Render:Full", u"Tarvion/Entity/Local/UI3D/Area/MaterialDistance");
        m_Alt = dynamic_cast<CInput*>(MakeNode(u"Input", u"Tarvion/Input/Alt"));
        m_Stores = MakeEntity<CEntityAreaStorage>(u"Entity:Area:Storage", u"Storage/Entity");
        // The storage areas' clone is expected to take this colour. The three components differ,
        // so checking z against 0.75 also catches a swapped component.
        MakeNode(u"F32x3", u"Tarvion/Entity/Storage/Portrait/Color")
            ->FindProperty(CName(u"Value"))
            .As<CProperty>()
            ->SetF32X3(F32X3{0.25f, 0.5f, 0.75f});
        // Serves two roles: its spawned instances are buildings to mark, and the footprint test
        // passes it as the blueprint whose slope limit grades the cells.
        m_Sites = MakeEntity<CFootprintEntity>(u"Entity:Construction:Structure", u"Wall/Entity");
    }
    void TearDown() override
    {
        // The marks are reset before the base fixture tears down, while the nodes made in SetUp
        // are still there.
        ResetLocalMapMarks();
        LocationTest::TearDown();
    }

    // The radius is the second component of MaskDistance; 0 means no limit. The assertion only
    // leaves this helper, so a missing property does not stop the calling test by itself.
    void SetRadius(float r)
    {
        CProperty* distance = m_Material->FindProperty(CName(u"MaskDistance")).As<CProperty>();
        ASSERT_NE(distance, nullptr);
        distance->SetF32X2(0.0f, r);
    }
    uint16_t Store(const std::vector<GridCell>& cells)
    {
        const uint16_t id = m_Stores->CreateInstance(kNoInstanceHandle, 0);
        EXPECT_TRUE(m_Stores->AddCells(id, cells));
        return id;
    }
    // Clones are tagged per entity, not per instance: the tag is a handle made of the entity's
    // type id and kNoInstanceId. Null when the entity has no clone yet.
    CNode* CloneOf(CEntity& entity)
    {
        return m_Pool->FindByTag(static_cast<int32_t>(MakeInstanceHandle(entity.GetEntityTypeId(), kNoInstanceId)))
            .As<CNode>();
    }
    // Reads the cells as the mesh holds them, with the two coordinates swapped: grid cell (6, 5)
    // comes back as (5, 6). The node must exist and have a "Mesh" child, as neither is checked.
    static MarkCells Cells(CNode* node)
    {
        auto* mesh = dynamic_cast<CMeshQZCell*>(node->FindChild(CName(u"Mesh")).As<CNode>());
        MarkCells cells;
        for (const U32X2& cell : mesh->CellProperty().Get())
            cells.emplace_back(cell.x, cell.y);
        // Sorted so that comparisons do not depend on the order in which the cells were written to
        // the mesh.
        std::sort(cells.begin(), cells.end());
        return cells;
    }
    CNode* Edition(const char16_t* name)
    {
        return FindNodeAtPath((std::u16string(u"/Tarvion/Entity/Local/UI3D/Area/") + name).c_str()).As<CNode>();
    }

    CGroupClone* m_Pool = nullptr;
    CNode* m_Material = nullptr;
    CInput* m_Alt = nullptr;
    CEntityAreaStorage* m_Stores = nullptr;
    CFootprintEntity* m_Sites = nullptr;
};

} // namespace

TEST_F(LocalMapMarksTest, EachEntityGetsOneCloneOfItsCellsSwappedWithinTheRadius)
{
    const uint16_t near = Store({{6, 5}, {7, 5}});
    const uint16_t far = Store({{20, 22}});
    const uint16_t selected = Store({{10, 10}});
    // Position (8.5, 12.5) falls in cell (8, 12), so the mark is expected at (12, 8).
    const uint16_t site = m_Sites->location.SpawnAt(8.5f, 12.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    ASSERT_NE(site, kNoInstanceId);

    CLocalMapMarkInput input;
    input.enabled = true;
    input.layer = kMarkLayerBuilding;
    input.selection = m_Stores->GetInstanceHandle(selected);
    // The centre is in unswapped grid order, the same as the cells passed to Store.
    input.centre = F32X2{6.0f, 5.0f};

    // No radius: every cell, the selected area's left out.
    SetRadius(0.0f);
    UpdateLocalMapMarks(input);
    CNode* areas = CloneOf(*m_Stores);
    ASSERT_NE(areas, nullptr);
    EXPECT_EQ(areas->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(Cells(areas), (MarkCells{{5, 6}, {5, 7}, {22, 20}}));
    EXPECT_EQ(dynamic_cast<CTxRender*>(areas->FindChild(CName(u"Render")).As<CNode>())->ColorProperty().Get().z, 0.75f);
    // The material follows the radius: "_Default" while there is no limit, "Distance" once one is
    // set.
    EXPECT_EQ(dynamic_cast<CSwitch*>(areas->FindChild(CName(u"MaterialType")).As<CNode>())->CursorProperty().Get(),
              u"_Default");
    CNode* sites = CloneOf(*m_Sites);
    ASSERT_NE(sites, nullptr);
    EXPECT_EQ(Cells(sites), (MarkCells{{12, 8}}));
    EXPECT_EQ(m_Pool->GetStateIndex(), kStateEnabled);

    // Radius 3 about (6, 5): the far cell and the building 7 cells off drop out.
    SetRadius(3.0f);
    UpdateLocalMapMarks(input);
    EXPECT_EQ(Cells(areas), (MarkCells{{5, 6}, {5, 7}}));
    EXPECT_TRUE(Cells(sites).empty());
    EXPECT_EQ(dynamic_cast<CSwitch*>(areas->FindChild(CName(u"MaterialType")).As<CNode>())->CursorProperty().Get(),
              u"Distance");

    // A building that moved is marked where it stands now.
    SetRadius(0.0f);
    // Only the position changes here, so the next update has to read it again: (15.5, 9.5) is cell
    // (15, 9), marked as (9, 15).
    m_Sites->location.SetPosition(site, 15.5f, 9.5f, 0.0f, 0.0f);
    UpdateLocalMapMarks(input);
    EXPECT_EQ(Cells(sites), (MarkCells{{9, 15}}));

    // Every area gone: the entity keeps its clone, hidden; no layer of marks hides the pool.
    for (uint16_t id : {near, far, selected})
        m_Stores->DestroyInstance(id, nullptr, nullptr);
    // Counted after the instances are gone but before the update, so the check below shows that
    // the update itself neither removes nor adds a clone.
    const size_t clones = m_Pool->GetChildCount();
    UpdateLocalMapMarks(input);
    EXPECT_EQ(m_Pool->GetChildCount(), clones);
    EXPECT_EQ(areas->GetStateIndex(), kStateDisabled);
    input.layer = 0;
    UpdateLocalMapMarks(input);
    EXPECT_EQ(m_Pool->GetStateIndex(), kStateDisabled);
}

TEST_F(LocalMapMarksTest, TheFootprintIsGradedByFitAndClearance)
{
    // A tolerance of 1 around the mean height (11); one cell stands on an area, one stands 3 above
    // the mean, and its neighbour is as steep as the location refuses.
    m_Sites->location.SlopeProperty().Set(F32X2{2.0f, 0.0f});
    Map()->SetGround(12, 12, 14.0f);
    // The slopes are derived from the ground, so they must be recomputed after the height change
    // or the neighbour (11, 12) would still count as flat.
    Map()->ComputeSlopeGrid();
    Store({{10, 12}});
    CellList cellSet;
    for (uint32_t x = 9; x <= 12; ++x)
        cellSet.InsertCellSorted({x, 12});
    cellSet.InsertCellSorted({1, 1}); // outside the playable square: skipped

    CLocalMapMarkInput input;
    input.enabled = true;
    input.layer = kMarkLayerBuilding;
    input.userMode = kUserModeBuild;
    input.cellSet = &cellSet;
    input.blueprint = m_Sites;
    // Both passes share one input and cell set, so the second also proves that the lists are
    // refilled: cells (11, 12) and (12, 12) must leave the critical list when they move to the
    // warning one.
    for (const bool placeable : {false, true})
    {
        input.planPlaceable = placeable;
        UpdateLocalMapMarks(input);
        const MarkCells fine = Cells(Edition(u"Edition"));
        const MarkCells warning = Cells(Edition(u"EditionWarning"));
        const MarkCells critical = Cells(Edition(u"EditionCritical"));
        EXPECT_EQ(fine, (MarkCells{{12, 9}})) << placeable;
        if (placeable)
        {
            EXPECT_EQ(warning, (MarkCells{{12, 10}, {12, 11}, {12, 12}}));
            EXPECT_TRUE(critical.empty());
        }
        else
        {
            EXPECT_EQ(warning, (MarkCells{{12, 10}}));
            EXPECT_EQ(critical, (MarkCells{{12, 11}, {12, 12}}));
        }
        // A list stays enabled even when it has no cells, as the critical one does in the
        // placeable pass.
        for (const char16_t* name : {u"Edition", u"EditionWarning", u"EditionCritical"})
            EXPECT_EQ(Edition(name)->GetStateIndex(), kStateEnabled) << placeable;
    }
    // Another tool: no footprint, the lists hidden.
    input.userMode = kUserModeSelection;
    UpdateLocalMapMarks(input);
    EXPECT_EQ(Edition(u"EditionCritical")->GetStateIndex(), kStateDisabled);

    // The whole rule: a cell that fits and is clear is 0, and one that fits but is not clear is 1,
    // whatever the plan. A cell that does not fit is 2, lowered to 1 when the plan is placeable;
    // its clearance then makes no difference.
    const struct
    {
        bool fits, clear, placeable;
        uint32_t grade;
    } grades[] = {{true, true, false, 0}, {true, false, false, 1}, {false, true, false, 2}, {false, false, false, 2},
                  {true, true, true, 0},  {true, false, true, 1},  {false, true, true, 1},  {false, false, true, 1}};
    for (const auto& g : grades)
        EXPECT_EQ(GradeFootprintCell(g.fits, g.clear, g.placeable), g.grade) << g.fits << g.clear << g.placeable;
}

TEST_F(LocalMapMarksTest, TheBrushAddsToTheEditedAreaAndErasesWithAlt)
{
    const uint16_t edited = Store({{6, 6}, {7, 6}});
    CellList cellSet;
    cellSet.InsertCellSorted({20, 20}); // last frame's: rebuilt
    // Cell (7, 6) overlaps the edited area and (8, 6) does not. Adding must therefore keep (7, 6)
    // once, giving three cells, while erasing removes (7, 6) and ignores (8, 6), leaving only (6,
    // 6).
    const std::vector<GridCell> brush{{7, 6}, {8, 6}};
    CLocalMapMarkInput input;
    input.enabled = true;
    input.layer = kMarkLayerArea;
    input.userMode = kUserModeAreaEdition;
    input.areaEdition = 3; // Brush
    input.cellSet = &cellSet;
    input.brushCells = &brush;
    input.editedArea = m_Stores->GetInstanceHandle(edited);

    UpdateLocalMapMarks(input);
    EXPECT_EQ(cellSet.Cells(), (std::vector<GridCell>{{6, 6}, {7, 6}, {8, 6}}));
    EXPECT_EQ(Cells(Edition(u"Edition")), (MarkCells{{6, 6}, {6, 7}, {6, 8}}));
    EXPECT_EQ(Edition(u"Edition")->GetStateIndex(), kStateEnabled);
    // The edited area is not drawn among the marks.
    EXPECT_TRUE(Cells(CloneOf(*m_Stores)).empty());

    m_Alt->StatusProperty().SetIndex(1); // Pressed
    UpdateLocalMapMarks(input);
    EXPECT_EQ(cellSet.Cells(), (std::vector<GridCell>{{6, 6}}));
    EXPECT_EQ(Cells(Edition(u"Edition")), (MarkCells{{6, 6}}));

    m_Alt->StatusProperty().SetIndex(0);
    UpdateLocalMapMarks(input);
    EXPECT_EQ(cellSet.Size(), 3u);

    // Not while the local play is off.
    input.enabled = false;
    // Emptied first, because the three cells of the previous update would otherwise hide whether
    // the disabled update wrote anything.
    cellSet.Clear();
    UpdateLocalMapMarks(input);
    EXPECT_TRUE(cellSet.Empty());
}
