// Drawing an area as a player does, under a virtual display: a new game on a small land is saved
// and loaded again, the stockpile is picked in the area tool, and pointer and key records go in
// through the window. A "Square" stroke over 4 x 3 cells makes one stockpile, drawn in the edit
// colour at the 12 cell centres of the frame read back and not on the cells beside them; a stroke
// with Ctrl held adds a row to it; a stroke with Alt held over all its cells takes them away and
// the stockpile goes. While the tool is out its hint shows at the left of the screen, the new
// stockpile plays the interface's "Create" sound and the Ctrl stroke its "Edit" sound, and a right
// click puts the tool and its hint away.
#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/NodePath.h"
#include "engine/core/Window.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/sound/Sound.h"
#include "engine/sound/TxSound.h"
#include "game/app/SavedGameFolder.h"
#include "game/play/AreaTools.h"
#include "game/play/CameraRadial.h"
#include "game/play/PlayInterface.h"
#include "game/play/StatePlay.h"
#include "game/sim/location/Area.h"
#include "game/sim/world/Map.h"
#include "tests/support/ScenarioMeadow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
constexpr const char16_t* kAreaDrawCameraPath = u"/Tarvion/Entity/Local/Map/View/Camera";
constexpr uint32_t kCtrlKey = 306;
constexpr uint32_t kAltKey = 308;
constexpr const char16_t* kLassoHintPath = u"/Tarvion/GUI/Property/Main/LassoMode";
constexpr const char16_t* kEffectPath = u"/Tarvion/GUI/Effect/";

/// The edit colour of the area being drawn (UI3DArea.qor's "Edition": 0.35, 0.80, 0.35).
bool IsEditGreen(const uint8_t* p)
{
    return std::abs(int(p[0]) - 89) <= 14 && std::abs(int(p[1]) - 204) <= 14 && std::abs(int(p[2]) - 89) <= 14;
}

class ScenarioAreaDrawTest : public ScenarioFixture
{
protected:
    static void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            EngineFrame();
            UpdateGameFrame();
        }
    }

    /// Where the centre of the cell lies in the window, from its top left.
    bool CellPixel(const GridCell& cell, int& x, int& y)
    {
        CEntityLocal* map = GetEntityLocal();
        const float h = map->GetCellHeight(int32_t(cell.x), int32_t(cell.y));
        const U32X2 size = m_Window->SizeProperty().Get();
        int32_t px = 0, py = 0;
        if (!ProjectThroughCamera(kAreaDrawCameraPath, F32X3{float(cell.y) + 0.5f, map->HeightToRender(h), float(cell.x) + 0.5f},
                                  size.x, size.y, px, py))
            return false;
        x = px;
        y = py;
        return x >= 40 && y >= 40 && x < int(size.x) - 40 && y < int(size.y) - 40;
    }

    void Move(int x, int y)
    {
        CControlMotionEvent event(m_WindowValue, 0, x, y, x - m_X, y - m_Y);
        m_X = x;
        m_Y = y;
        DispatchEvent(&event);
        Frames(2);
    }
    void Button(uint32_t device, uint32_t code, bool down)
    {
        CControlButtonEvent event(m_WindowValue, device, code, 0, down, device == ControlDeviceMouse ? m_X : 0,
                                  device == ControlDeviceMouse ? m_Y : 0, 0, 0);
        DispatchEvent(&event);
        Frames(2);
    }

    /// A stroke of the left button from the centre of one cell to the centre of another, dragged
    /// through the cells between.
    void Stroke(const GridCell& from, const GridCell& to)
    {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        ASSERT_TRUE(CellPixel(from, x0, y0));
        ASSERT_TRUE(CellPixel(to, x1, y1));
        Move(x0, y0);
        Button(ControlDeviceMouse, ControlMouseLeft, true);
        for (int step = 1; step <= 4; ++step)
            Move(x0 + (x1 - x0) * step / 4, y0 + (y1 - y0) * step / 4);
        Button(ControlDeviceMouse, ControlMouseLeft, false);
        Frames(3);
    }

    /// The frame drawn now, read back (rows from the top).
    std::vector<uint8_t> ReadFrame(uint32_t& width, uint32_t& height)
    {
        const U32X2 size = m_Window->SizeProperty().Get();
        width = size.x;
        height = size.y;
        m_Window->Render(0);
        std::vector<uint8_t> bottomUp;
        ReadBackBufferRGBA8(bottomUp, width, height);
        std::vector<uint8_t> rows(bottomUp.size());
        for (uint32_t y = 0; y < height && !bottomUp.empty(); ++y)
            std::copy_n(bottomUp.begin() + std::ptrdiff_t(size_t(height - 1 - y) * width * 4), size_t(width) * 4,
                        rows.begin() + std::ptrdiff_t(size_t(y) * width * 4));
        return rows;
    }

    /// Whether the area tool's hint shows: its green edge at the left of the screen, halfway down.
    bool HintShown()
    {
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> frame = ReadFrame(width, height);
        return !frame.empty() && IsEditGreen(&frame[(size_t(height / 2) * width + 13) * 4]);
    }

    /// How many of the cells show the edit colour in the frame drawn now; `drawn` describes them.
    size_t GreenCells(const std::vector<GridCell>& cells, std::string& drawn)
    {
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> frame = ReadFrame(width, height);
        size_t green = 0;
        drawn.clear();
        for (const GridCell& cell : cells)
        {
            int x = 0, y = 0;
            if (!CellPixel(cell, x, y) || frame.empty())
                continue;
            const uint8_t* p = &frame[(size_t(y) * width + size_t(x)) * 4];
            if (IsEditGreen(p))
                ++green;
            drawn += " (" + std::to_string(cell.x) + "," + std::to_string(cell.y) + "):" + std::to_string(p[0]) + "," +
                     std::to_string(p[1]) + "," + std::to_string(p[2]);
        }
        return green;
    }

    CWindow* m_Window = nullptr;
    uint32_t m_WindowValue = 0;
    int m_X = 0;
    int m_Y = 0;
};

std::vector<GridCell> Block(const GridCell& first, uint32_t columns, uint32_t rows)
{
    std::vector<GridCell> cells;
    for (uint32_t x = first.x; x < first.x + columns; ++x)
        for (uint32_t y = first.y; y < first.y + rows; ++y)
            cells.push_back(GridCell{x, y});
    return cells;
}
} // namespace


TEST_F(ScenarioAreaDrawTest, ASquareStrokeMakesAStockpileCtrlAddsToItAndAltTakesItAwayXvfb)
{
    CScenarioOptions options = SmallNewGameOptions(7);
    options.startsPaused = true;
    ASSERT_TRUE(StartScenario(options, 20000)) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(SaveGameToFolder(GetStateGameNode(), u"AreaDraw"));
    CScenarioOptions load = options;
    load.load = u"AreaDraw";
    ASSERT_TRUE(RestartScenario(load, 20000)) << "the save did not load: phase " << Runner().GetPhase();
    Frames(5);
    m_Window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    if (m_Window == nullptr || m_Window->GetWindowHandle() == nullptr || !IsRenderDeviceRunning())
        GTEST_SKIP() << "no window to draw in";
    m_WindowValue = GetWindowValue(m_Window->GetWindowHandle());
    if (CNode* console = FindNodeAtPath(u"/System/Console/Console").As<CNode>())
        console->SetState(kStateDisabled);
    CEntityLocal* map = GetEntityLocal();
    ASSERT_NE(map, nullptr);
    auto* stores = dynamic_cast<CArea*>(FindNodeAtPath(kHaulAreaPath).As<CNode>());
    ASSERT_NE(stores, nullptr);
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    auto* local = GetStateGamePlayLocalNode().As<CStateGamePlayView>();
    ASSERT_TRUE(play != nullptr && local != nullptr);

    // Close enough that a cell spans a good many pixels.
    if (auto* camera = dynamic_cast<CTxCamera3Radial*>(map->GetCameraNode()))
        camera->DistanceProperty().Set(30.0f);
    Frames(10);

    // The stockpile picked from the area panel, drawn in squares; the tool's hint shows.
    CNode* hint = FindNodeAtPath(kLassoHintPath).As<CNode>();
    ASSERT_NE(hint, nullptr);
    EXPECT_NE(hint->GetStateIndex(), kStateEnabled);
    EXPECT_FALSE(HintShown());
    AssignNodeHandle(local->AreaTemplateNode(), stores);
    play->UserModeProperty().SetIndex(kUserModeAreaCreation);
    play->AreaEditionProperty().SetIndex(kAreaShapeSquare);
    Frames(3);
    ASSERT_EQ(play->UserModeProperty().GetIndex(), kUserModeAreaCreation);
    EXPECT_EQ(hint->GetStateIndex(), kStateEnabled);
    EXPECT_TRUE(HintShown()) << "the area tool's hint is not on the screen";
    // The sounds that tell of a new area and of a changed one, kept from switching themselves off
    // once played, so that being on after a stroke says that the stroke started them.
    CTxSound* effects[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        const std::u16string path = std::u16string(kEffectPath) + (i == 0 ? u"Create" : u"Edit");
        effects[i] = dynamic_cast<CTxSound*>(FindNodeAtPath(path.c_str()).As<CNode>());
        ASSERT_NE(effects[i], nullptr);
        ASSERT_NE(effects[i]->GetSound(), nullptr);
        effects[i]->GetSound()->ModeProperty().SetIndex(kSoundModeNone);
        EXPECT_NE(effects[i]->GetStateIndex(), kStateEnabled);
    }
    CTxSound* created = effects[0];
    CTxSound* edited = effects[1];

    // A 4 x 4 place in view where a stockpile may lie, with a ring of cells around it: out from
    // the middle of the land, where the camera looks.
    const CMapBounds& bounds = map->GetMapBounds();
    const uint32_t midU = uint32_t(0.5f * float(bounds.minColumn + bounds.maxColumn));
    const uint32_t midV = uint32_t(0.5f * float(bounds.minRow + bounds.maxRow));
    GridCell first{0, 0};
    bool found = false;
    for (int ring = 0; ring < 12 && !found; ++ring)
        for (int du = -ring; du <= ring && !found; ++du)
            for (int dv = -ring; dv <= ring && !found; ++dv)
            {
                const GridCell at{uint32_t(int(midU) + du), uint32_t(int(midV) + dv)};
                bool fits = true;
                int px = 0, py = 0;
                for (const GridCell& cell : Block(GridCell{at.x - 1, at.y - 1}, 6, 6))
                    fits = fits && stores->GetLocation().IsCellAllowed(kNoInstanceId, cell.x, cell.y) &&
                           CellPixel(cell, px, py);
                if (fits)
                {
                    first = at;
                    found = true;
                }
            }
    ASSERT_TRUE(found) << "no free 4 x 4 place in view";
    // A stockpile may be laid over the meadow's bushes and trees (they are cleared for it), but
    // their crowns stand over the ground marks and hide them from above: the plants on and around
    // the place are taken away first, as though cleared.
    for (const GridCell& cell : Block(GridCell{first.x - 3, first.y - 3}, 10, 10))
    {
        const uint32_t object = map->GetOccupant(kOccupancyObjects, int32_t(cell.x), int32_t(cell.y));
        CEntity* plant = object != kFreeCell ? ResolveLiveInstanceEntity(object) : nullptr;
        if (plant != nullptr && (plant->GetKind() == kEntityKindPlant || plant->GetKind() == kEntityKindBush ||
                                 plant->GetKind() == kEntityKindTree))
            plant->DestroyInstance(HandleInstanceId(object), nullptr, nullptr);
    }
    Frames(3);
    const std::vector<GridCell> square = Block(first, 4, 3);
    const std::vector<GridCell> row = Block(GridCell{first.x, first.y + 3}, 4, 1);
    // The cells beside the square: left, right and before it, and the row the Ctrl stroke adds.
    std::vector<GridCell> beside;
    for (uint32_t y = first.y; y < first.y + 3; ++y)
    {
        beside.push_back(GridCell{first.x - 1, y});
        beside.push_back(GridCell{first.x + 4, y});
    }
    for (uint32_t x = first.x; x < first.x + 4; ++x)
        beside.push_back(GridCell{x, first.y - 1});
    std::string drawn;
    ASSERT_EQ(GreenCells(square, drawn), 0u) << "the edit colour is there before any stroke:" << drawn;

    // The square: one stockpile of its 12 cells, drawn on them and on nothing beside them.
    const uint32_t before = stores->GetInstanceCount();
    Stroke(square.front(), square.back());
    ASSERT_EQ(stores->GetInstanceCount(), before + 1) << "the stroke made no stockpile";
    EXPECT_EQ(created->GetStateIndex(), kStateEnabled) << "the new stockpile played no sound";
    EXPECT_NE(edited->GetStateIndex(), kStateEnabled);
    const uint32_t area = GetEditedArea();
    ASSERT_NE(area, kNoInstanceHandle);
    EXPECT_EQ(stores->GetLocation().GetCellList(HandleInstanceId(area)).Size(), square.size());
    EXPECT_EQ(GreenCells(square, drawn), square.size()) << drawn;
    EXPECT_EQ(GreenCells(beside, drawn), 0u) << drawn;
    EXPECT_EQ(GreenCells(row, drawn), 0u) << drawn;

    // With Ctrl held a stroke over the next row adds it to the same stockpile.
    Button(ControlDeviceKeyboard, kCtrlKey, true);
    Stroke(row.front(), row.back());
    Button(ControlDeviceKeyboard, kCtrlKey, false);
    EXPECT_EQ(stores->GetInstanceCount(), before + 1);
    EXPECT_EQ(GetEditedArea(), area);
    EXPECT_EQ(edited->GetStateIndex(), kStateEnabled) << "adding to the stockpile played no sound";
    EXPECT_EQ(stores->GetLocation().GetCellList(HandleInstanceId(area)).Size(), 16u);
    EXPECT_EQ(GreenCells(row, drawn), row.size()) << drawn;
    EXPECT_EQ(GreenCells(square, drawn), square.size()) << drawn;

    // With Alt held a stroke over all 16 cells takes them away, and the empty stockpile goes.
    Button(ControlDeviceKeyboard, kAltKey, true);
    Stroke(square.front(), row.back());
    Button(ControlDeviceKeyboard, kAltKey, false);
    EXPECT_EQ(stores->GetInstanceCount(), before);
    EXPECT_FALSE(stores->IsInstanceLive(HandleInstanceId(area)));
    EXPECT_EQ(GetEditedArea(), kNoInstanceHandle);
    Frames(3);
    EXPECT_EQ(GreenCells(square, drawn), 0u) << drawn;
    EXPECT_EQ(GreenCells(row, drawn), 0u) << drawn;

    // A right click puts the tool away, and its hint with it.
    Button(ControlDeviceMouse, ControlMouseRight, true);
    Button(ControlDeviceMouse, ControlMouseRight, false);
    EXPECT_NE(play->UserModeProperty().GetIndex(), kUserModeAreaCreation);
    EXPECT_NE(hint->GetStateIndex(), kStateEnabled);
    EXPECT_FALSE(HintShown());
}
