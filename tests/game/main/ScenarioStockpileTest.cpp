// A stockpile on a new game's land (NewGame --seed 7 --size 256), selected as a player selects it:
// the entity window names the good it keeps and lists what lies on it, the storage panel shows the
// same totals with the lock, and pressing the lock keeps the goods for orders only (the area's
// lock and its "StorageLocked" trait) until it is pressed again. The panel's button is lit while
// the panel is open.
#include "engine/core/NodePath.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/ui/Control.h"
#include "game/entity/Panels.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/world/Map.h"
#include "tests/support/ScenarioFixture.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
std::string StockNarrow(std::u16string_view text)
{
    return std::string(text.begin(), text.end());
}

CNode* At(const std::u16string& path)
{
    return FindNodeAtPath(path.c_str()).As<CNode>();
}

/// The shown rows of a goods pool: (noun, whole units).
std::vector<std::pair<std::u16string, int64_t>> ShownRows(CNode* pool)
{
    std::vector<std::pair<std::u16string, int64_t>> rows;
    if (pool == nullptr || pool->GetStateIndex() == kStateDisabled)
        return rows;
    for (const CHandle& child : pool->GetChildren())
    {
        CNode* row = child.As<CNode>();
        if (row == nullptr || row->GetStateIndex() == kStateDisabled)
            continue;
        CNode* property = row->FindChild(CName(u"Property")).As<CNode>();
        auto* noun = property != nullptr ? dynamic_cast<CString*>(property->FindChild(CName(u"Noun")).As<CNode>()) : nullptr;
        CNode* current = property != nullptr ? property->FindChild(CName(u"Current")).As<CNode>() : nullptr;
        CProperty* value = current != nullptr ? GetPanelNodeValue(current) : nullptr;
        std::u16string count;
        if (value != nullptr)
            value->GetAsString(count);
        rows.emplace_back(noun != nullptr ? noun->ValueProperty().Get() : std::u16string(),
                          count.empty() ? -1 : std::stoll(StockNarrow(count)));
    }
    return rows;
}

class ScenarioStockpileTest : public ScenarioFixture
{
};
} // namespace

TEST_F(ScenarioStockpileTest, ASelectedStockpileShowsItsGoodsAndTheLockKeepsThemForOrders)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(DeployTribeNearMiddle());
    CStateGamePlay* play = GetStateGamePlayNode().As<CStateGamePlay>();
    CEntityFaction* faction = FindPlayerFaction();
    auto* areas = GetKeptNodeHandle<CEntityAreaStorage>().As<CEntityAreaStorage>();
    ASSERT_TRUE(play != nullptr && faction != nullptr && areas != nullptr);
    // The first good a stockpile may keep.
    ASSERT_FALSE(CEntityAreaStorage::GetStorableResources().empty());
    auto* good = dynamic_cast<CEntityResource*>(ResolveInstanceEntity(CEntityAreaStorage::GetStorableResources().front()));
    ASSERT_NE(good, nullptr);
    auto* piles = dynamic_cast<CEntityPile*>(GetPileEntity(good));
    ASSERT_NE(piles, nullptr);

    // A stockpile of that good away from the camp's own stores: the first 3 x 3 block of ground
    // it may take, east of the middle.
    CEntityLocal* map = GetEntityLocal();
    ASSERT_NE(map, nullptr);
    const CMapBounds& bounds = map->GetMapBounds();
    const uint16_t area = areas->CreateInstance(faction->GetInstanceHandle(0), 0);
    ASSERT_NE(area, kNoInstanceId);
    const uint32_t middleX = (bounds.minColumn + bounds.maxColumn) / 2;
    const uint32_t middleY = (bounds.minRow + bounds.maxRow) / 2;
    for (uint32_t step = 30; step < 90 && areas->GetLocation().GetCellList(area).Empty(); step += 3)
    {
        std::vector<GridCell> cells;
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 3; ++x)
                cells.push_back({middleX + step + x, middleY + y});
        areas->AddCells(area, cells);
    }
    ASSERT_FALSE(areas->GetLocation().GetCellList(area).Empty());
    const size_t pilesBefore = piles->GetUsedIds().size();
    areas->SelectResource(area, good->GetInstanceHandle(kNoInstanceId));
    areas->Refresh(area);
    ASSERT_EQ(piles->GetUsedIds().size(), pilesBefore + 1) << "the stockpile lays out its first pile";
    const uint16_t pile = piles->GetUsedIds().back();
    piles->GetStorage().AddResource(pile, 3.75f, 0.0f);

    // Selected: the entity window names the good it keeps and lists 3 whole units.
    play->SetSelection(areas->GetInstanceHandle(area));
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    const std::u16string entity = u"/Tarvion/GUI/WindowEntity/Window/Property/";
    CNode* target = At(entity + u"Target");
    ASSERT_NE(target, nullptr);
    EXPECT_NE(target->GetStateIndex(), kStateDisabled);
    auto* targetNoun = dynamic_cast<CString*>(At(entity + u"Target/Noun"));
    ASSERT_NE(targetNoun, nullptr);
    EXPECT_FALSE(targetNoun->ValueProperty().Get().empty()) << "the good is named";
    const auto windowRows = ShownRows(At(entity + u"Storage/Pool"));
    ASSERT_EQ(windowRows.size(), 1u);
    EXPECT_EQ(windowRows[0].first, targetNoun->ValueProperty().Get());
    EXPECT_EQ(windowRows[0].second, 3);
    EXPECT_EQ(At(u"/Tarvion/GUI/WindowEntity/Interface/Root/Panel/Target")->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(At(u"/Tarvion/GUI/WindowEntity/Interface/Root/Panel/Stock")->GetStateIndex(), kStateEnabled);

    // The storage panel: the same totals, the lock off, the panel's button lit.
    play->UserModeProperty().SetIndex(kUserModeStore);
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    const std::u16string store = u"/Tarvion/GUI/WindowSelect/Property/Store/";
    EXPECT_EQ(At(u"/Tarvion/GUI/WindowSelect/Property/Store")->GetStateIndex(), kStateEnabled);
    const auto panelRows = ShownRows(At(store + u"Storage/Pool"));
    ASSERT_EQ(panelRows.size(), 1u);
    EXPECT_EQ(panelRows[0].second, 3);
    EXPECT_NE(At(store + u"Target")->GetStateIndex(), kStateDisabled);
    auto* storeButton = dynamic_cast<CUiButton*>(At(u"/Tarvion/GUI/WindowEntity/Window/Action/UserMode/Store/Store"));
    ASSERT_NE(storeButton, nullptr);
    EXPECT_EQ(storeButton->GuiStateProperty().GetIndex(), GuiStateInactive) << "the open panel's button is lit";
    auto* lock = dynamic_cast<CUiButton*>(At(store + u"Storage/Selection/Lock"));
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(lock->ToggleStateProperty().GetIndex(), 0u);
    EXPECT_FALSE(lock->GuiLabelProperty().Get().empty()) << "captioned in the player's language";

    // Pressing it locks the stockpile and marks it with the trait; pressing again undoes both.
    CEntityTrait* locked = FindTrait(CName(u"StorageLocked"), CName(u"Trait"));
    lock->ToggleStateProperty().SetIndex(1);
    EXPECT_TRUE(areas->IsLocked(area));
    if (locked != nullptr)
        EXPECT_TRUE(HasTrait(areas, area, locked));
    lock->ToggleStateProperty().SetIndex(0);
    EXPECT_FALSE(areas->IsLocked(area));
    if (locked != nullptr)
        EXPECT_FALSE(HasTrait(areas, area, locked));

    // Closed, the panel lets go of its rows; the entity window keeps showing the stockpile's.
    play->UserModeProperty().SetIndex(kUserModeSelection);
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    EXPECT_TRUE(ShownRows(At(store + u"Storage/Pool")).empty());
    EXPECT_EQ(ShownRows(At(entity + u"Storage/Pool")).size(), 1u);
}
