// The Harvest scenario over the real data: in June on the Walk's land, twelve raspberry bushes,
// ten grown birches, a stockpile for Berries and one for Log, and eight grown people of the
// player's faction in two work groups made by the runner's Demo:Group: four choppers, whose group
// keeps an order for Log, and four gatherers, whose group picked Berries. Over three game days the
// choppers fell every birch into its stump, and at every game hour the Log taken from the trees is
// all in stocks and loads, and the Berries in stocks and loads are all that the bushes grew; in the
// window (xvfb) the birches' colours give way to the stumps'. The gatherers' job slider at a
// quarter of the limit of four lets one of them work and sends three away from the bushes.
#include "engine/core/PropertyValue.h"
#include "game/entity/Panels.h"
#include "game/main/scenario/Demo.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/work/TaskGather.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Mask.h"
#include "game/sim/world/Map.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScenarioMeadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr uint32_t kHarvestDay = 1440;
constexpr uint32_t kHarvestHour = 60;
constexpr float kHarvestLogs = 100.0f;
/// The flat colours the window draws (Vegetal/Birch.qor): the birches' crowns and trunks, the
/// stumps' bark and cut.
constexpr CMeadowColour kTreeColours[] = {{"birch crown", 77, 158, 46}, {"birch trunk", 219, 214, 199}};
constexpr CMeadowColour kStumpColours[] = {{"stump bark", 140, 128, 112}, {"stump cut", 235, 199, 133}};

CScenarioOptions HarvestOptions()
{
    return SeededScenarioOptions("Harvest", 7);
}

CEntity* EntityAt(const char16_t* path)
{
    return FindNodeAtPath(path).As<CEntity>();
}

CEntityResource* ResourceAt(const char16_t* path)
{
    return dynamic_cast<CEntityResource*>(FindNodeAtPath(path).As<CNode>());
}

uint32_t LiveCount(const char16_t* path)
{
    CEntity* entity = EntityAt(path);
    return entity != nullptr ? entity->GetInstanceCount() : 0u;
}

CDemoGroup* DemoGroup(const char16_t* name)
{
    CNode* file = FindNodeAtPath(kDemoPath).As<CNode>();
    return file != nullptr ? dynamic_cast<CDemoGroup*>(file->FindChild(CName(name)).As<CNode>()) : nullptr;
}

/// What the resource's piles on the stockpile that chose it hold.
float OnStockpile(CEntityResource* resource)
{
    CEntity* piles = GetPileEntity(resource);
    CComponentStock* stock = FindStorage(piles);
    CComponentLocation* location = piles != nullptr ? CComponentLocation::Of(piles) : nullptr;
    float sum = 0.0f;
    if (stock == nullptr || location == nullptr)
        return sum;
    const uint32_t chosen = resource->GetInstanceHandle(kNoInstanceId);
    for (uint16_t id : piles->GetUsedIds())
    {
        const PlacementRecord p = location->GetPosition(id);
        uint32_t area = kNoInstanceHandle;
        CEntityAreaStorage* areas = p.IsPlaced() ? CEntityAreaStorage::AtCell(uint32_t(p.x), uint32_t(p.y), area)
                                                 : nullptr;
        if (areas != nullptr && areas->GetSelection(HandleInstanceId(area)) == std::vector<uint32_t>{chosen})
            sum += stock->GetAmount(id);
    }
    return sum;
}

/// The ground under the bushes as if never walked on: people who wear a path through a bush's cell
/// trample it with its berries, and the count of berries would no longer tell whether gathering
/// lost any.
void KeepBushGroundUnworn()
{
    CEntity* bushes = EntityAt(kHarvestBushPath);
    CComponentLocation* location = bushes != nullptr ? CComponentLocation::Of(bushes) : nullptr;
    CEntityLocal* map = GetEntityLocal();
    if (location == nullptr || map == nullptr)
        return;
    for (uint16_t id : bushes->GetUsedIds())
    {
        const PlacementRecord& at = location->GetPosition(id);
        map->GetMaskTread().SetCell(int32_t(at.x), int32_t(at.y), 1.0f, 0.25f, 1.0f);
    }
}

using ScenarioHarvestTest = ScenarioQuietFixture;
} // namespace

TEST_F(ScenarioHarvestTest, JuneTwelveBushesTenBirchesTwoStockpilesAndTwoGroupsOfFour)
{
    ASSERT_TRUE(StartScenario(HarvestOptions())) << "stopped at phase " << Runner().GetPhase();
    ASSERT_NE(GetEntityGlobal(), nullptr);
    EXPECT_EQ(GetEntityGlobal()->GetMonth(), kHarvestMonth);
    EXPECT_EQ(LiveCount(kHarvestBushPath), kHarvestBushes);
    EXPECT_EQ(LiveCount(kHarvestTreePath), kHarvestTrees);
    EXPECT_EQ(LiveCount(kHarvestStumpPath), 0u);
    EXPECT_EQ(LiveCount(kBandHumanPath), kHarvestPeople);
    // Grown birches of ten logs each; the bushes hold their first fruit, no more than they can.
    EXPECT_FLOAT_EQ(StandingInPlants(kHarvestTreePath), kHarvestLogs);
    CEntityResource* berries = ResourceAt(kHarvestBerriesPath);
    CEntityResource* logs = ResourceAt(kHarvestLogPath);
    ASSERT_TRUE(berries != nullptr && logs != nullptr);
    CEntity* bushes = EntityAt(kHarvestBushPath);
    CComponentStock* fruit = FindStorage(bushes);
    ASSERT_NE(fruit, nullptr);
    for (uint16_t id : bushes->GetUsedIds())
    {
        EXPECT_GT(fruit->GetAmount(id), 0.0f) << "bush " << id;
        EXPECT_LE(fruit->GetAmount(id), fruit->GetUnitCapacity(id)) << "bush " << id;
    }
    EXPECT_EQ(HeldEverywhere(logs), 0.0f);

    auto* stockpiles = dynamic_cast<CEntityAreaStorage*>(FindNodeAtPath(kHaulAreaPath).As<CNode>());
    ASSERT_NE(stockpiles, nullptr);
    std::vector<std::vector<uint32_t>> chosen;
    for (uint16_t id : stockpiles->GetUsedIds())
        chosen.push_back(stockpiles->GetSelection(id));
    std::sort(chosen.begin(), chosen.end());
    std::vector<std::vector<uint32_t>> wanted = {{berries->GetInstanceHandle(kNoInstanceId)},
                                                 {logs->GetInstanceHandle(kNoInstanceId)}};
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(chosen, wanted);

    // Two groups of the player's people, four members each, all four at work; nobody in both.
    CEntityFaction* faction = FindPlayerFaction();
    CEntity* people = EntityAt(kBandHumanPath);
    ASSERT_TRUE(faction != nullptr && people != nullptr);
    auto* link = dynamic_cast<CComponentWork*>(people->GetComponentOfKind(kComponentKindWorkLink));
    ASSERT_NE(link, nullptr);
    std::vector<uint32_t> everyone;
    for (const char16_t* name : {u"Choppers", u"Gatherers"})
    {
        SCOPED_TRACE(ToUtf8(name));
        CDemoGroup* demo = DemoGroup(name);
        ASSERT_NE(demo, nullptr);
        auto* work = dynamic_cast<CWork*>(demo->GetEntity());
        ASSERT_NE(work, nullptr);
        const uint16_t id = demo->GetMade();
        ASSERT_TRUE(work->IsInstanceLive(id));
        const uint32_t group = work->GetInstanceHandle(id);
        EXPECT_EQ(work->JobLimitProperty().Get(), kHarvestJobLimit);
        EXPECT_EQ(work->GetGroupWork().GetEffectiveJobLimit(id), kHarvestJobLimit);
        EXPECT_TRUE(work->IsActive(id));
        const std::vector<uint32_t>* humans = work->GetGroupWork().GetHumanMembers(id);
        ASSERT_NE(humans, nullptr);
        EXPECT_EQ(humans->size(), kHarvestGroupMembers);
        for (uint32_t member : *humans)
        {
            EXPECT_EQ(link->GetGroup(HandleInstanceId(member)), group);
            everyone.push_back(member);
        }
        auto* side = dynamic_cast<CComponentGroupLink*>(work->GetComponentOfKind(kComponentKindFactionGroup));
        ASSERT_NE(side, nullptr);
        EXPECT_EQ(side->GetGroup(id), faction->GetInstanceHandle(0));
    }
    std::sort(everyone.begin(), everyone.end());
    EXPECT_EQ(std::unique(everyone.begin(), everyone.end()), everyone.end());
    auto* gatherers = dynamic_cast<CEntityWorkGather*>(EntityAt(kHarvestGatherersPath));
    ASSERT_NE(gatherers, nullptr);
    EXPECT_EQ(gatherers->GetSelection(DemoGroup(u"Gatherers")->GetMade()),
              std::vector<uint32_t>{berries->GetInstanceHandle(kNoInstanceId)});

    // The gatherers' panel is watched: four members, four jobs, a limit of four.
    CDemoWatch* watch = FindDemoNode<CDemoWatch>(FindNodeAtPath(kDemoPath).As<CNode>());
    ASSERT_NE(watch, nullptr);
    uint16_t watched = kNoInstanceId;
    EXPECT_EQ(watch->GetWatched(watched), gatherers);
    EXPECT_EQ(watched, DemoGroup(u"Gatherers")->GetMade());
    RunFrame();
    auto* figures = dynamic_cast<CPropertyU32X3*>(
        GetPanelNodeValue(FindNodeAtPath((std::u16string(kHarvestPanelPath) + u"/Group/Work/JobValue").c_str()).As<CNode>()));
    ASSERT_NE(figures, nullptr);
    EXPECT_EQ(figures->Get().x, kHarvestGroupMembers);
    EXPECT_EQ(figures->Get().y, kHarvestJobLimit);
    EXPECT_EQ(figures->Get().z, kHarvestJobLimit);
}

// Three game days: every birch felled into its stump, the logs and berries only ever moved (the
// people are kept fed, the berries do not spoil and the bushes are not trampled, so that none are
// eaten, rot or go with a bush), and the window showing stumps where the birches stood.
TEST_F(ScenarioHarvestTest, InThreeDaysEveryBirchBecomesAStumpAndNoLogOrBerryIsLostOrMade)
{
    ASSERT_TRUE(StartScenario(HarvestOptions())) << "stopped at phase " << Runner().GetPhase();
    CEntityResource* berries = ResourceAt(kHarvestBerriesPath);
    CEntityResource* logs = ResourceAt(kHarvestLogPath);
    CStateGame* game = Game();
    CEntityLocal* map = GetEntityLocal();
    ASSERT_TRUE(berries != nullptr && logs != nullptr && game != nullptr && map != nullptr);
    // Berries that never spoil: a basket carried through the night would otherwise lose some, and
    // the count of berries would no longer tell whether gathering lost any.
    berries->DecayProperty().Set(0.0f);
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "Harvest";
    std::filesystem::create_directories(folder);
    // The birches' and the stumps' colours over the whole picture.
    struct CCounts
    {
        size_t trees = 0, stumps = 0;
    };
    auto shoot = [&](const char* name, CCounts& counts) {
        const CMeadowPicture picture = ShootPicture(folder / name);
        ASSERT_GT(picture.width, 0u) << "no picture " << name;
        for (size_t pixel = 0; pixel < size_t(picture.width) * picture.height; ++pixel)
        {
            for (const CMeadowColour& colour : kTreeColours)
                counts.trees += picture.Is(pixel, colour) ? 1 : 0;
            for (const CMeadowColour& colour : kStumpColours)
                counts.stumps += picture.Is(pixel, colour) ? 1 : 0;
        }
    };
    CCounts first, last;
    shoot("Day0.png", first);
    ASSERT_FALSE(HasFailure());

    // The bushes grow berries once a day; between two days the berries only move. The minute of
    // the day's turn is watched alone: what the stores gained in it is what the bushes grew. What
    // they bore before play began is all there is at first.
    float grown = HeldEverywhere(berries);
    float felledByDay1 = 0.0f;
    for (uint32_t hour = 1; hour <= 3 * kHarvestDay / kHarvestHour; ++hour)
    {
        KeepPeopleFed(kBandHumanPath);
        KeepBushGroundUnworn();
        const uint32_t minuteOfDay = game->GetHour() * kHarvestHour + game->GetMinute();
        if (minuteOfDay + kHarvestHour >= kHarvestDay)
        {
            for (uint32_t minute = 0; minute < kHarvestHour; ++minute)
            {
                const uint32_t day = game->GetDay();
                const float before = HeldEverywhere(berries);
                ASSERT_TRUE(AdvanceMinutes(1));
                if (game->GetDay() != day)
                {
                    const float after = HeldEverywhere(berries);
                    ASSERT_GE(after, before) << "the day's turn took berries away";
                    grown += after - before;
                }
            }
        }
        else
            ASSERT_TRUE(AdvanceMinutes(kHarvestHour));
        ASSERT_NEAR(HeldEverywhere(berries), grown, 1e-3f * std::max(grown, 1.0f)) << "hour " << hour;
        const float taken = kHarvestLogs - StandingInPlants(kHarvestTreePath);
        ASSERT_NEAR(HeldEverywhere(logs), taken, 1e-2f) << "hour " << hour;
        if (hour == kHarvestDay / kHarvestHour)
            felledByDay1 = float(LiveCount(kHarvestStumpPath));
    }
    RecordProperty("StumpsAfterDay1", int(felledByDay1));
    RecordProperty("BerriesGrown", int(grown));
    RecordProperty("BerriesOnTheStockpile", int(OnStockpile(berries)));
    RecordProperty("LogsOnTheStockpile", int(OnStockpile(logs)));
    EXPECT_EQ(LiveCount(kHarvestStumpPath), kHarvestTrees);
    EXPECT_EQ(LiveCount(kHarvestTreePath), 0u);
    EXPECT_EQ(LiveCount(kHarvestBushPath), kHarvestBushes);
    EXPECT_NEAR(HeldEverywhere(logs), kHarvestLogs, 1e-2f);
    EXPECT_GT(grown, 0.0f);
    EXPECT_GT(OnStockpile(berries), 0.0f) << "no gatherer carried berries to their stockpile";
    EXPECT_GT(OnStockpile(logs), 0.0f) << "no chopper carried logs to their stockpile";

    shoot("Day3.png", last);
    RecordProperty("Day0Tree", int(first.trees));
    RecordProperty("Day0Stump", int(first.stumps));
    RecordProperty("Day3Tree", int(last.trees));
    RecordProperty("Day3Stump", int(last.stumps));
    EXPECT_GT(first.trees, 0u) << "no birch in the first picture";
    EXPECT_LT(last.trees, first.trees);
    EXPECT_GT(last.stumps, first.stumps);
}

// The gatherers' job slider at a quarter of the limit of four: one job, so three of the four
// gatherers leave the group and none of them goes on gathering.
TEST_F(ScenarioHarvestTest, TheSliderAtAQuarterOfTheLimitLetsOneGathererWorkAndSendsThreeAway)
{
    ASSERT_TRUE(StartScenario(HarvestOptions())) << "stopped at phase " << Runner().GetPhase();
    CDemoGroup* demo = DemoGroup(u"Gatherers");
    ASSERT_NE(demo, nullptr);
    auto* work = dynamic_cast<CWork*>(demo->GetEntity());
    CEntity* people = EntityAt(kBandHumanPath);
    ASSERT_TRUE(work != nullptr && people != nullptr);
    auto* link = dynamic_cast<CComponentWork*>(people->GetComponentOfKind(kComponentKindWorkLink));
    CComponentActor* actor = FindActor(people);
    ASSERT_TRUE(link != nullptr && actor != nullptr);
    const uint16_t id = demo->GetMade();
    const uint32_t group = work->GetInstanceHandle(id);
    // The gatherers at the bushes.
    ASSERT_TRUE(AdvanceMinutes(2 * kHarvestHour));
    const std::vector<uint16_t> gatherers = demo->GetMembers();
    ASSERT_EQ(gatherers.size(), kHarvestGroupMembers);

    // Refused: what is no number moves nothing.
    EXPECT_FALSE(work->GetGroupWork().SetJobNormalized(id, std::nanf("")));
    EXPECT_EQ(work->GetGroupWork().GetEffectiveJobLimit(id), kHarvestJobLimit);
    EXPECT_TRUE(work->GetGroupWork().SetJobNormalized(id, 0.25f));
    EXPECT_EQ(work->GetGroupWork().GetJobCount(id), 1u);
    ASSERT_TRUE(AdvanceMinutes(2 * kHarvestHour));

    const std::vector<uint32_t>* humans = work->GetGroupWork().GetHumanMembers(id);
    ASSERT_NE(humans, nullptr);
    EXPECT_EQ(humans->size(), 1u);
    CEntity* gatherTasks = nullptr;
    for (const CHandle& handle : GetEntityList())
        if (auto* task = dynamic_cast<CEntityTaskGather*>(handle.Get()))
            gatherTasks = task;
    uint32_t away = 0;
    for (uint16_t person : gatherers)
    {
        if (link->GetGroup(person) == group)
            continue;
        ++away;
        const uint32_t goal = actor->GetStoredGoal(person);
        EXPECT_TRUE(gatherTasks == nullptr || goal == kNoInstanceHandle ||
                    HandleTypeId(goal) != gatherTasks->GetEntityTypeId())
            << "person " << person << " still gathers";
    }
    EXPECT_EQ(away, kHarvestGroupMembers - 1);
    // The watched panel follows: one member, one job of four.
    RunFrame();
    auto* figures = dynamic_cast<CPropertyU32X3*>(
        GetPanelNodeValue(FindNodeAtPath((std::u16string(kHarvestPanelPath) + u"/Group/Work/JobValue").c_str()).As<CNode>()));
    ASSERT_NE(figures, nullptr);
    EXPECT_EQ(figures->Get().x, 1u);
    EXPECT_EQ(figures->Get().y, 1u);
}

// Demo:Group says what it cannot do, naming itself: no work-group entity, or more members than
// the spawn has people free of a group.
TEST_F(ScenarioHarvestTest, DemoGroupRefusesWhatNoGroupCanBeAndSaysWhy)
{
    ASSERT_TRUE(StartScenario(HarvestOptions())) << "stopped at phase " << Runner().GetPhase();
    CNode* file = FindNodeAtPath(kDemoPath).As<CNode>();
    ASSERT_NE(file, nullptr);
    CHandle node = CreateNode(CName(u"Demo:Group"), CName(u"Wrong"), file->GetHandle());
    auto* group = node.As<CDemoGroup>();
    ASSERT_NE(group, nullptr);
    group->SpawnProperty().SetLinkText(u"../People");
    group->EntityProperty().SetLinkText(kHarvestBushPath);
    EXPECT_FALSE(group->Run(true));
    EXPECT_EQ(m_Log->Take(u"/Tarvion/Entity/Demo/Wrong: no work-group entity"), 1u);
    EXPECT_EQ(group->GetMade(), kNoInstanceId);

    // Every person is in a group already: a new one gets nobody.
    CEntity* choppers = EntityAt(kHarvestChoppersPath);
    ASSERT_NE(choppers, nullptr);
    const uint32_t before = choppers->GetInstanceCount();
    group->EntityProperty().SetLinkText(kHarvestChoppersPath);
    group->MembersProperty().Set(1);
    EXPECT_FALSE(group->Run(true));
    EXPECT_EQ(m_Log->Take(u"/Tarvion/Entity/Demo/Wrong: 0 of 1 people joined"), 1u);
    EXPECT_EQ(choppers->GetInstanceCount(), before + 1);
    EXPECT_TRUE(group->GetMembers().empty());
    // A loaded game keeps its groups: nothing is made.
    EXPECT_TRUE(group->Run(false));
    EXPECT_EQ(choppers->GetInstanceCount(), before + 1);
}
