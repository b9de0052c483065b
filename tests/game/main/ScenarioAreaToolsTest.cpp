// The lasso's work orders and areas in a running game (the Harvest scenario, no window): a 6 x 6
// wood of grown birches planted beside the camp is ordered chopped for the choppers' group, a
// stockpile is drawn by the camp, and over three game days the choppers' logs reach the stores.
#include "engine/core/NodeType.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/main/scenario/Demo.h"
#include "game/play/AreaTools.h"
#include "game/play/PlayInterface.h"
#include "game/play/StatePlay.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/work/Task.h"
#include "game/sim/world/Map.h"
#include "tests/support/ScenarioMeadow.h"

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kDay = 1440;
constexpr uint32_t kHour = 60;
/// The wood's first cell: 6 x 6 trees two cells apart on the open land before the camp.
constexpr uint32_t kWoodX = 74;
constexpr uint32_t kWoodY = 46;

std::vector<std::u16string> g_Tips;

CDemoGroup* Choppers()
{
    CNode* file = FindNodeAtPath(kDemoPath).As<CNode>();
    return file != nullptr ? dynamic_cast<CDemoGroup*>(file->FindChild(CName(u"Choppers")).As<CNode>()) : nullptr;
}

/// What the piles of the resource hold.
float InPiles(CEntityResource* resource)
{
    CEntity* piles = GetPileEntity(resource);
    CComponentStock* stock = FindStorage(piles);
    float sum = 0.0f;
    if (piles != nullptr && stock != nullptr)
        for (uint16_t id : piles->GetUsedIds())
            sum += stock->GetAmount(id);
    return sum;
}

class ScenarioAreaToolsTest : public ScenarioQuietFixture
{
protected:
    void TearDown() override
    {
        SetGameTipShower(nullptr);
        ScenarioQuietFixture::TearDown();
    }
};
} // namespace

TEST_F(ScenarioAreaToolsTest, AChopOrderOverAWoodAndAStockpileByTheCampBringLogsInThreeDays)
{
    ASSERT_TRUE(StartScenario(SeededScenarioOptions("Harvest", 7))) << "stopped at phase " << Runner().GetPhase();
    SetGameTipShower([](const char16_t* path) { g_Tips.emplace_back(path); });
    CEntityLocal* map = GetEntityLocal();
    auto* birches = dynamic_cast<CEntityVegetal*>(FindNodeAtPath(kHarvestTreePath).As<CNode>());
    auto* logs = dynamic_cast<CEntityResource*>(FindNodeAtPath(kHarvestLogPath).As<CNode>());
    auto* stores = dynamic_cast<CEntityAreaStorage*>(FindNodeAtPath(kHaulAreaPath).As<CNode>());
    auto* local = GetStateGamePlayLocalNode().As<CStateGamePlayView>();
    CDemoGroup* choppers = Choppers();
    ASSERT_TRUE(map != nullptr && birches != nullptr && logs != nullptr && stores != nullptr && local != nullptr &&
                choppers != nullptr);
    CEntity* group = choppers->GetEntity();
    ASSERT_NE(group, nullptr);
    const uint32_t orderer = group->GetInstanceHandle(choppers->GetMade());

    // The stroke limits and the tools' tips come from the game's node files.
    EXPECT_EQ(GetCircleRadiusMax(), 12u);
    EXPECT_EQ(GetSquareSideMax(), 24u);
    for (const char16_t* tip : {u"/Tarvion/Localization/InGameTip/WarningTaskCountLimit",
                                u"/Tarvion/Localization/InGameTip/WarningAreaNoSuitableCell",
                                u"/Tarvion/Localization/InGameTip/WarningAreaCellLimit"})
    {
        auto* text = FindNodeAtPath(tip).As<CString>();
        ASSERT_NE(text, nullptr) << ToUtf8(tip);
        EXPECT_FALSE(text->ValueProperty().Get().empty()) << ToUtf8(tip);
    }

    // The wood: 6 x 6 birches of twenty years before the camp (room made for them and for their
    // stumps beside the scenario's ten).
    auto* stumps = dynamic_cast<CEntity*>(FindNodeAtPath(kHarvestStumpPath).As<CNode>());
    ASSERT_NE(stumps, nullptr);
    birches->CountLimitProperty().Set(birches->GetCountLimit() + 36);
    stumps->CountLimitProperty().Set(stumps->GetCountLimit() + 36);
    std::vector<uint16_t> planted;
    // A birch keeps its neighbours a cell away, as the scenario's own do.
    for (uint32_t x = kWoodX; x < kWoodX + 12; x += 2)
        for (uint32_t y = kWoodY; y < kWoodY + 12; y += 2)
        {
            const uint16_t id = birches->GetLocation().SpawnAt(float(x) + 0.5f, float(y) + 0.5f, 0.0f, FLT_MAX,
                                                               kNoInstanceHandle, kNoInstanceHandle);
            if (id != kNoInstanceId)
                planted.push_back(id);
        }
    GrowScenarioInstances(*birches, planted, 20.0f);
    std::vector<uint32_t> trees;
    for (uint16_t id : planted)
        trees.push_back(birches->GetInstanceHandle(id));
    const float standingBefore = StandingInPlants(kHarvestTreePath);
    RecordProperty("TreesPlanted", int(trees.size()));
    RecordProperty("LogsStanding", int(standingBefore));
    EXPECT_EQ(trees.size(), 36u) << "the land refused some trees of the wood";
    ASSERT_FALSE(trees.empty());

    // The chop order, drawn as a square over the wood, for the choppers' group.
    std::vector<GridCell> drawn;
    CommitStroke(*map, kAreaShapeSquare, {{kWoodX, kWoodY}, {kWoodX + 11, kWoodY + 11}}, {kWoodX + 11, kWoodY + 11},
                 drawn);
    ASSERT_EQ(drawn.size(), 144u);
    ApplyWorkOrder(*map, kUserModeActionChop, drawn, false, orderer);
    CEntity* taskEntity = nullptr;
    if (const CNodeType* type = FindNodeType(CName(u"Entity:Task:Chop")).As<CNodeType>())
        for (const CHandle& handle : type->GetInstances())
            if (auto* entity = handle.As<CEntityBase>(); entity != nullptr && entity->AsInstanceEntity() != nullptr)
                taskEntity = entity->AsInstanceEntity();
    auto* task = dynamic_cast<CGoal*>(taskEntity);
    ASSERT_NE(task, nullptr);
    const bool full = std::find(g_Tips.begin(), g_Tips.end(),
                                u"/Tarvion/Localization/InGameTip/WarningTaskCountLimit") != g_Tips.end();
    uint32_t ordered = 0;
    for (uint32_t tree : trees)
        ordered += task->FindFor(*group, choppers->GetMade(), tree) != kNoInstanceId ? 1 : 0;
    RecordProperty("TreesOrdered", int(ordered));
    if (!full)
        EXPECT_EQ(ordered, trees.size()) << "a tree of the wood got no chop task, and no tip said why";

    // A stockpile drawn by the camp, as "AreaCreation" does with the stockpile blueprint.
    AssignNodeHandle(local->AreaTemplateNode(), stores);
    const uint32_t before = stores->GetInstanceCount();
    ApplyAreaStroke(kUserModeAreaCreation, {{110, 50}, {110, 51}, {111, 50}, {111, 51}}, false, false, kNoInstanceHandle);
    EXPECT_EQ(stores->GetInstanceCount(), before + 1);
    EXPECT_NE(GetEditedArea(), kNoInstanceHandle);

    for (uint32_t hour = 0; hour < 3 * kDay / kHour; ++hour)
    {
        KeepPeopleFed(kBandHumanPath);
        ASSERT_TRUE(AdvanceMinutes(kHour));
    }
    uint32_t standing = 0;
    for (uint32_t tree : trees)
        standing += ResolveLiveInstanceEntity(tree) != nullptr ? 1 : 0;
    RecordProperty("WoodStanding", int(standing));
    RecordProperty("LogsInPiles", int(InPiles(logs)));
    EXPECT_GT(InPiles(logs), 0.0f) << "no log reached a store";
    EXPECT_LT(standing, trees.size()) << "nobody felled a tree of the wood";
}
