// The chop tool as a new player meets it, in a new game on a small land (seed 7) under openbox: a
// real click (xdotool) sets the tribe down, the chop tool is taken, and a real drag of the left
// button over a stand of trees gives each of them a chop task for the player's people. Suites
// named *WindowManager* run one at a time, each on a server of its own.
#include "engine/core/NodePath.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "game/play/AreaTools.h"
#include "game/play/CameraRadial.h"
#include "game/play/StatePlay.h"
#include "game/play/StatePlayLocal.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/work/Task.h"
#include "game/sim/world/Map.h"
#include "tests/support/ScenarioMeadow.h"
#include "tests/support/ScenarioWindowManagerFixture.h"
#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace
{
constexpr const char16_t* kChopCameraPath = u"/Tarvion/Entity/Local/Map/View/Camera";
constexpr const char16_t* kTreePaths[] = {u"/Tarvion/Entity/Local/Vegetal/List/Birch/Entity",
                                          u"/Tarvion/Entity/Local/Vegetal/List/Oak/Entity"};

class ScenarioChopToolWindowManagerTest : public ScenarioWindowManagerFixture
{
protected:
    /// Where the centre of the cell lies in the window, from its top left; false off it.
    bool CellPixel(const GridCell& cell, int& x, int& y)
    {
        CEntityLocal* map = GetEntityLocal();
        const float h = map->GetCellHeight(int32_t(cell.x), int32_t(cell.y));
        const U32X2 size = m_Window->SizeProperty().Get();
        int32_t px = 0, py = 0;
        if (!ProjectThroughCamera(kChopCameraPath, F32X3{float(cell.y) + 0.5f, map->HeightToRender(h), float(cell.x) + 0.5f},
                                  size.x, size.y, px, py))
            return false;
        x = px;
        y = py;
        return x >= 40 && y >= 40 && x < int(size.x) - 40 && y < int(size.y) - 40;
    }

    bool Xdo(const std::string& arguments)
    {
        const bool done = RunXdotool(arguments);
        Frames(3);
        return done;
    }
};

/// The tree standing on the cell of the objects layer, kNoInstanceHandle when none.
uint32_t TreeAt(CEntityLocal& map, const GridCell& cell)
{
    const uint32_t occupant = map.GetOccupant(kOccupancyObjects, int32_t(cell.x), int32_t(cell.y));
    if (occupant == kFreeCell)
        return kNoInstanceHandle;
    CEntity* entity = ResolveLiveInstanceEntity(occupant);
    for (const char16_t* path : kTreePaths)
        if (entity != nullptr && entity == FindNodeAtPath(path).As<CEntity>())
            return occupant;
    return kNoInstanceHandle;
}
} // namespace

TEST_F(ScenarioChopToolWindowManagerTest, ADragOfTheChopToolOverTreesGivesThemChopTasks)
{
    if (!StartManaged())
        return;
    CEntityLocal* map = GetEntityLocal();
    ASSERT_NE(map, nullptr);
    auto* local = GetStateGamePlayLocalNode().As<CStateGamePlayLocal>();
    ASSERT_NE(local, nullptr);
    auto* people = FindNodeAtPath(u"/Tarvion/Entity/Local/Human/Alive").As<CEntity>();
    ASSERT_TRUE(people != nullptr && !people->GetUsedIds().empty());
    auto* location = dynamic_cast<CComponentLocation*>(people->GetComponent(kComponentCategoryLocation));
    ASSERT_NE(location, nullptr);
    const uint16_t first = people->GetUsedIds().front();
    const std::string& id = m_XId;

    // The tribe waits to be set down: once the view has come to the land, a click where the
    // ring allows it deploys the people.
    ASSERT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeDeploy);
    ASSERT_TRUE(FramesUntil([&] { return !local->IsCameraFocusPending(); })) << "the view never reached the land";
    const U32X2 size = m_Window->SizeProperty().Get();
    bool deployed = false;
    for (int attempt = 0; attempt < 9 && !deployed; ++attempt)
    {
        const int px = int(size.x) / 2 + (attempt % 3 - 1) * int(size.x) / 6;
        const int py = int(size.y) / 2 + (attempt / 3 - 1) * int(size.y) / 6;
        ASSERT_TRUE(Xdo("mousemove --window " + id + " " + std::to_string(px) + " " + std::to_string(py)));
        ASSERT_TRUE(Xdo("click --window " + id + " 1"));
        deployed = FramesUntil([&] { return location->GetRootContainer(first) == kNoInstanceHandle; });
    }
    ASSERT_TRUE(deployed) << "no click set the tribe down";
    Frames(30);

    // The chop tool, its strokes drawn as squares, close enough that the cells are wide.
    if (auto* camera = dynamic_cast<CTxCamera3Radial*>(map->GetCameraNode()))
        camera->DistanceProperty().Set(45.0f);
    Play()->UserModeProperty().SetIndex(kUserModeActionChop);
    Play()->AreaEditionProperty().SetIndex(kAreaShapeSquare);
    Frames(10);
    ASSERT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeActionChop);

    // A stand in view: the 9 x 9 cells around the tree nearest the middle of the picture whose
    // corners are in the picture too.
    GridCell from{0, 0}, to{0, 0};
    int bestDistance = INT32_MAX;
    const CMapBounds& bounds = map->GetMapBounds();
    for (int32_t u = int32_t(bounds.minColumn) + 4; u + 4 <= int32_t(bounds.maxColumn); ++u)
        for (int32_t v = int32_t(bounds.minRow) + 4; v + 4 <= int32_t(bounds.maxRow); ++v)
        {
            const GridCell cell{uint32_t(u), uint32_t(v)};
            int px = 0, py = 0, ax = 0, ay = 0, bx = 0, by = 0;
            if (TreeAt(*map, cell) == kNoInstanceHandle || !CellPixel(cell, px, py))
                continue;
            const GridCell a{cell.x - 4, cell.y - 4}, b{cell.x + 4, cell.y + 4};
            if (!CellPixel(a, ax, ay) || !CellPixel(b, bx, by))
                continue;
            const int d = std::abs(px - int(size.x) / 2) + std::abs(py - int(size.y) / 2);
            if (d < bestDistance)
            {
                bestDistance = d;
                from = a;
                to = b;
            }
        }
    ASSERT_NE(bestDistance, INT32_MAX) << "no tree in view";
    std::set<uint32_t> trees;
    for (uint32_t u = from.x; u <= to.x; ++u)
        for (uint32_t v = from.y; v <= to.y; ++v)
            if (const uint32_t tree = TreeAt(*map, GridCell{u, v}); tree != kNoInstanceHandle)
                trees.insert(tree);
    ASSERT_FALSE(trees.empty());
    RecordProperty("TreesUnderTheStroke", int(trees.size()));

    // The drag, through the window: pressed on one corner, moved across, released on the other.
    int ax = 0, ay = 0, bx = 0, by = 0;
    ASSERT_TRUE(CellPixel(from, ax, ay));
    ASSERT_TRUE(CellPixel(to, bx, by));
    ASSERT_TRUE(Xdo("mousemove --window " + id + " " + std::to_string(ax) + " " + std::to_string(ay)));
    ASSERT_TRUE(Xdo("mousedown --window " + id + " 1"));
    for (int step = 1; step <= 4; ++step)
        ASSERT_TRUE(Xdo("mousemove --window " + id + " " + std::to_string(ax + (bx - ax) * step / 4) + " " +
                        std::to_string(ay + (by - ay) * step / 4)));
    ASSERT_TRUE(Xdo("mouseup --window " + id + " 1"));

    CEntity* faction = nullptr;
    if (const CNodeType* type = FindNodeType(CName(u"Entity:Task:Chop")).As<CNodeType>())
        for (const CHandle& handle : type->GetInstances())
            if (auto* entity = handle.As<CEntityBase>(); entity != nullptr && entity->AsInstanceEntity() != nullptr)
                faction = entity->AsInstanceEntity();
    auto* chop = dynamic_cast<CGoal*>(faction);
    ASSERT_NE(chop, nullptr) << "the game has no chop task entity";
    CEntity* player = FindPlayerFaction();
    ASSERT_NE(player, nullptr);
    size_t ordered = 0;
    FramesUntil([&] {
        ordered = 0;
        for (uint32_t tree : trees)
            ordered += chop->FindFor(*player, 0, tree) != kNoInstanceId ? 1 : 0;
        return ordered == trees.size();
    });
    RecordProperty("TreesOrdered", int(ordered));
    EXPECT_EQ(ordered, trees.size()) << "of " << trees.size() << " trees under the drag only " << ordered
                                     << " have chop tasks";
}
