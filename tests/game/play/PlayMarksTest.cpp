// The play state on a local map: the frame draws the cells of the selected and the hovered area
// while the map is shown (the area mesh gets each area cell (column, row) as (row, column), the
// mesh's (x, z), in the area's order; the same cells again are not announced), and focusing the
// tribe goes to what it has built, else its areas, else its people.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "engine/render/mesh/MeshOverlay.h"
#include "game/play/StatePlay.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Group.h"

#include <utility>
#include <vector>

namespace
{
class PlayMarksTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        RegisterNodeType(u"State:Game:Play:Local", u"", &CreateStateGamePlayLocalNode, true);
        RegisterNodeType(u"Mesh:QZCell", u"", &CreateMeshQZCellNode, true);
        // Ready as if their node files had loaded, so that they can be entered.
        for (CNode* state : {m_Game.As<CNode>(), MakeNode(u"State:Game:Play", u"Game/State/Play"),
                             MakeNode(u"State:Game:Play:Local", u"Game/State/Play/State/Local")})
            state->SetOwnReady(true);
        mesh = dynamic_cast<CMeshQZCell*>(MakeNode(u"Mesh:QZCell", u"Tarvion/Entity/Local/UI3D/Area/Mesh"));
        ASSERT_NE(mesh, nullptr);
    }
    void TearDown() override
    {
        SetHoveredInstance(kNoInstanceHandle);
        LocationTest::TearDown();
    }
    static CStateGamePlay* Play() { return GetStateGamePlayNode().As<CStateGamePlay>(); }
    /// The mesh's cells as (x, z) pairs.
    std::vector<std::pair<uint32_t, uint32_t>> Cells() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> cells;
        for (const U32X2& cell : mesh->CellProperty().Get())
            cells.emplace_back(cell.x, cell.y);
        return cells;
    }
    using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

    CMeshQZCell* mesh = nullptr;
};
} // namespace

TEST_F(PlayMarksTest, AreaCellsAreDrawnSwappedOnlyWhileTheLocalMapIsShown)
{
    auto* farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm/Entity");
    const uint16_t farm = farms->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t other = farms->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_TRUE(farms->AddCells(farm, {{11, 12}, {10, 12}, {10, 13}}));
    ASSERT_TRUE(farms->AddCells(other, {{20, 5}}));
    SetHoveredInstance(farms->GetInstanceHandle(farm));

    Play()->Update();
    EXPECT_TRUE(mesh->CellProperty().Get().empty()); // the local map is not shown

    GetStateGamePlayLocalNode().As<CNode>()->SetState(kStateEnabled);
    ASSERT_EQ(GetStateGamePlayLocalNode().As<CNode>()->GetStateGlobalIndex(), kStateEnabled);
    Play()->Update();
    EXPECT_EQ(Cells(), (Pairs{{12, 10}, {12, 11}, {13, 10}}));

    // The selected area first, then the hovered one; the list is refilled each frame.
    Play()->SetSelection(farms->GetInstanceHandle(other));
    Play()->Update();
    EXPECT_EQ(Cells(), (Pairs{{5, 20}, {12, 10}, {12, 11}, {13, 10}}));
    SetHoveredInstance(kNoInstanceHandle);
    Play()->Update();
    EXPECT_EQ(Cells(), (Pairs{{5, 20}}));

    // The same cells again are not announced (the mesh is not built again); cells written by
    // someone else in between are replaced and announced.
    const uint64_t stamp = mesh->CellProperty().GetChangeStamp();
    Play()->Update();
    EXPECT_EQ(mesh->CellProperty().GetChangeStamp(), stamp);
    mesh->CellProperty().GetStored() = {U32X2{1, 2}};
    mesh->CellProperty().NotifyChanged();
    const uint64_t written = mesh->CellProperty().GetChangeStamp();
    Play()->Update();
    EXPECT_EQ(Cells(), (Pairs{{5, 20}}));
    EXPECT_GT(mesh->CellProperty().GetChangeStamp(), written);
}

TEST_F(PlayMarksTest, FocusingTheTribeGoesToItsBuildingsThenAreasThenPeople)
{
    RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
    RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CRadiusEntity>, true);
    auto* tribe = MakeEntity<CEntityFaction>(u"Entity:Faction", u"Faction/Entity");
    auto* people = MakeEntity<CRadiusEntity>(u"Entity:Human:Alive", u"Human/Entity");
    auto* houses = MakeEntity<CFootprintEntity>(u"Entity:Construction:Structure", u"House/Entity");
    auto* farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm/Entity");
    ASSERT_NE(tribe, nullptr);
    ASSERT_EQ(FindPlayerFaction(), tribe);
    CComponentGroup members;
    members.SetOwner(tribe);
    members.OnEvent(kGameMessageCreate, nullptr);
    if (tribe->GetUsedIds().empty())
        tribe->CreateInstance(kNoInstanceHandle, 0);
    const uint32_t faction = tribe->GetInstanceHandle(0); // the player's
    GetStateGamePlayLocalNode().As<CNode>()->SetState(kStateEnabled);

    Play()->FocusInstance(faction);
    EXPECT_EQ(Play()->GetFocused(), kNoInstanceHandle); // nobody to show

    const uint32_t person = people->GetInstanceHandle(people->location.SpawnAt(10.5f, 10.5f, 0.0f, 10.0f, kNoInstanceHandle, kNoInstanceHandle));
    ASSERT_NE(HandleInstanceId(person), kNoInstanceId);
    members.AddMember(0, person);
    Play()->FocusInstance(faction);
    EXPECT_EQ(Play()->GetFocused(), person);

    const uint32_t farm = farms->GetInstanceHandle(farms->CreateInstance(kNoInstanceHandle, 0));
    const uint32_t house = houses->GetInstanceHandle(houses->location.SpawnAt(14.5f, 14.5f, 0.0f, 10.0f, kNoInstanceHandle, kNoInstanceHandle));
    ASSERT_NE(HandleInstanceId(house), kNoInstanceId);
    members.AddMember(0, farm);
    Play()->FocusInstance(faction);
    EXPECT_EQ(Play()->GetFocused(), farm);
    members.AddMember(0, house);
    Play()->FocusInstance(faction);
    EXPECT_EQ(Play()->GetFocused(), house);
    members.SetOwner(nullptr);
}
