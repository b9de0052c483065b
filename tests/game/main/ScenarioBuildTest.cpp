// The Build scenario over the real data: in June on the Walk's land, a stockpile of sixty logs, a
// stone axe, a grown birch, four builders in a builders' group and four villagers; the runner's
// Demo:Site lays out sites for a house over the birch, a storage hut and a tomb through the site
// entity's CreateAt, as the building tool does. Over three game days the birch is felled, the
// three buildings rise, the hut is taken apart on the second day (Demo:Disband) and a villager who
// dies then (Demo:Death) is carried into the tomb; the logs are only ever moved, used up by the
// building or given back by the taking apart. In the window (xvfb) the knot of thatch atop the
// finished house shows at its footprint on the third day and not on the first.
#include "game/main/scenario/Demo.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/GroupSlot.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Map.h"
#include "game/platform/SteamLayer.h"
#include "platform/Steam.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScenarioMeadow.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr uint32_t kBuildDay = 1440;
constexpr uint32_t kBuildHour = 60;
/// What the three buildings take: the house two stages of ten, the hut two of ten, the tomb five.
constexpr float kBuildLogsUsed = 45.0f;
/// What the hut gives back when it is taken apart: a quarter of its twenty.
constexpr float kBuildLogsBack = 5.0f;
constexpr float kBuildBirchLogs = 10.0f;
/// The knot of thatch atop a finished house (Construction/House.qor), drawn unshaded.
constexpr CMeadowColour kThatch = {"thatch knot", 158, 120, 48};

CScenarioOptions BuildOptions()
{
    return SeededScenarioOptions("Build", 7);
}

/// What a finished house brings along (Construction/House.qor's "Slot").
constexpr const char16_t* kBuildCraftPlacePath = u"/Tarvion/Entity/Local/Object/List/CraftPlace/Entity";

CEntity* BuildEntityAt(const char16_t* path)
{
    return FindNodeAtPath(path).As<CEntity>();
}

uint32_t BuildLiveCount(const char16_t* path)
{
    CEntity* entity = BuildEntityAt(path);
    return entity != nullptr ? entity->GetInstanceCount() : 0u;
}

template <class TNode>
TNode* BuildDemoStep(const char16_t* name)
{
    CNode* file = FindNodeAtPath(kDemoPath).As<CNode>();
    return file != nullptr ? dynamic_cast<TNode*>(file->FindChild(CName(name)).As<CNode>()) : nullptr;
}

/// The logs built into the constructions of the entity.
float BuildLogsBuiltInto(const char16_t* path)
{
    CEntity* entity = BuildEntityAt(path);
    auto* constitution = entity != nullptr ? dynamic_cast<CComponentConstitution*>(
                                                 entity->GetComponentOfKind(kComponentKindConstitution))
                                           : nullptr;
    float sum = 0.0f;
    if (constitution == nullptr)
        return sum;
    for (uint16_t id : entity->GetUsedIds())
        sum += constitution->GetProgress(id) * constitution->GetTotal();
    return sum;
}

/// Whether the instance carries the trait of the name.
bool BuildCarries(CEntity& entity, uint16_t id, const char16_t* trait)
{
    CEntity* traitEntity = FindTraitEntity(CName(trait), CName(u"Trait"));
    auto* traits = dynamic_cast<CComponentTrait*>(entity.GetComponentOfKind(kComponentKindTrait));
    return traitEntity != nullptr && traits != nullptr && traits->HoldsTrait(id, traitEntity);
}

using ScenarioBuildTest = ScenarioQuietFixture;
} // namespace

TEST_F(ScenarioBuildTest, TheCampStartsWithSixtyLogsABirchEightPeopleAndThreeSites)
{
    ASSERT_TRUE(StartScenario(BuildOptions())) << "stopped at phase " << Runner().GetPhase();
    EXPECT_EQ(BuildLiveCount(kBandHumanPath), kBuildPeople);
    EXPECT_EQ(BuildLiveCount(kBuildTreePath), 1u);
    auto* logs = dynamic_cast<CEntityResource*>(FindNodeAtPath(kBuildLogPath).As<CNode>());
    ASSERT_NE(logs, nullptr);
    EXPECT_FLOAT_EQ(HeldEverywhere(logs), kBuildStartLogs);
    EXPECT_FLOAT_EQ(StandingInPlants(kBuildTreePath), kBuildBirchLogs);

    // The builders' group of four, all of the player's people.
    auto* group = BuildDemoStep<CDemoGroup>(u"BuildersGroup");
    ASSERT_NE(group, nullptr);
    auto* builders = dynamic_cast<CWork*>(group->GetEntity());
    ASSERT_NE(builders, nullptr);
    ASSERT_TRUE(builders->IsInstanceLive(group->GetMade()));
    EXPECT_EQ(group->GetMembers().size(), kBuildBuilders);

    // Three sites as the building tool lays them out, snapped to their footprints' grids: the
    // house's odd sides on a cell's centre, the even ones on a corner; nothing built yet.
    auto* sites = dynamic_cast<CEntityAreaBuild*>(FindNodeAtPath(kBuildSitePath).As<CNode>());
    ASSERT_NE(sites, nullptr);
    struct CSiteCase
    {
        const char16_t* step;
        const char16_t* entity;
        float x, y;
    };
    const CSiteCase cases[] = {
        {u"House", kBuildHousePath, 99.5f, 50.5f},
        {u"Hut", kBuildHutPath, 99.0f, 56.0f},
        {u"Tomb", kBuildTombPath, 99.0f, 45.0f},
    };
    for (const CSiteCase& c : cases)
    {
        SCOPED_TRACE(ToUtf8(c.step));
        auto* site = BuildDemoStep<CDemoSite>(c.step);
        ASSERT_NE(site, nullptr);
        CEntity* construction = BuildEntityAt(c.entity);
        ASSERT_NE(construction, nullptr);
        EXPECT_EQ(site->GetEntity(), construction);
        EXPECT_FLOAT_EQ(site->GetPlacement().x, c.x);
        EXPECT_FLOAT_EQ(site->GetPlacement().y, c.y);
        // The house waits for its birch to be felled; the others may stand already.
        if (sites->IsInstanceLive(site->GetMade()))
            EXPECT_EQ(sites->GetBuildingType(site->GetMade()), construction->GetInstanceHandle(kNoInstanceId));
        else
            EXPECT_NE(site->FindConstruction(), kNoInstanceId);
    }
    EXPECT_TRUE(sites->IsInstanceLive(BuildDemoStep<CDemoSite>(u"House")->GetMade())) << "the birch stands on the house's site";
    EXPECT_EQ(BuildLiveCount(kBuildHousePath), 0u);
}

// Three game days: the birch felled, the house and the tomb built, the hut built and taken apart
// again, the villager who died lying in the tomb; the logs only ever moved, used up by the building
// or given back by the taking apart; the window showing the finished house where the site was.
TEST_F(ScenarioBuildTest, InThreeDaysTheHouseAndTombStandTheHutIsGoneAndTheDeadLiesInTheTomb)
{
    ASSERT_TRUE(StartScenario(BuildOptions())) << "stopped at phase " << Runner().GetPhase();
    auto* logs = dynamic_cast<CEntityResource*>(FindNodeAtPath(kBuildLogPath).As<CNode>());
    ASSERT_NE(logs, nullptr);
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "Build";
    std::filesystem::create_directories(folder);
    const CMeadowPicture first = ShootPicture(folder / "Day0.png");
    ASSERT_GT(first.width, 0u);

    // Every hour the logs are where they were: in stocks and loads, in the birch, or built in;
    // only the taking apart of the hut, from its 32nd hour on, leaves three quarters of what it
    // takes off where it fell.
    const float start = HeldEverywhere(logs);
    auto* disband = BuildDemoStep<CDemoDisband>(u"TakeHutApart");
    ASSERT_NE(disband, nullptr);
    const float hutLoss = 2.0f * 10.0f - kBuildLogsBack;
    for (uint32_t hour = 1; hour <= 3 * kBuildDay / kBuildHour; ++hour)
    {
        KeepPeopleFed(kBandHumanPath);
        ASSERT_TRUE(AdvanceMinutes(kBuildHour));
        const float felled = kBuildBirchLogs - StandingInPlants(kBuildTreePath);
        const float built =
            BuildLogsBuiltInto(kBuildHousePath) + BuildLogsBuiltInto(kBuildHutPath) + BuildLogsBuiltInto(kBuildTombPath);
        const float lost = start + felled - built - HeldEverywhere(logs);
        ASSERT_GE(lost, -1e-2f) << "hour " << hour << ": logs made";
        ASSERT_LE(lost, (disband->IsDone() ? hutLoss : 0.0f) + 1e-2f) << "hour " << hour << ": logs lost";
    }
    CEntity* houses = BuildEntityAt(kBuildHousePath);
    CEntity* tombs = BuildEntityAt(kBuildTombPath);
    ASSERT_TRUE(houses != nullptr && tombs != nullptr);
    ASSERT_EQ(houses->GetInstanceCount(), 1u);
    ASSERT_EQ(tombs->GetInstanceCount(), 1u);
    const uint16_t houseId = houses->GetUsedIds().front();
    const uint16_t tombId = tombs->GetUsedIds().front();
    EXPECT_TRUE(BuildCarries(*houses, houseId, u"Built"));
    EXPECT_TRUE(BuildCarries(*tombs, tombId, u"Built"));
    EXPECT_EQ(BuildLiveCount(kBuildHutPath), 0u) << "the hut was not taken apart";
    EXPECT_EQ(BuildLiveCount(kBuildTreePath), 0u) << "the birch was not felled";
    EXPECT_NEAR(HeldEverywhere(logs), kBuildStartLogs + kBuildBirchLogs - kBuildLogsUsed + kBuildLogsBack, 1e-2f);

    // The finished house brought the craft place its "Slot" definition names, before its door.
    auto* slots = dynamic_cast<CComponentGroupSlot*>(houses->GetComponentOfKind(kComponentKindGroupSlot));
    ASSERT_NE(slots, nullptr);
    const std::vector<uint32_t> yard =
        slots->GetMembers(houseId) != nullptr ? *slots->GetMembers(houseId) : std::vector<uint32_t>{};
    ASSERT_EQ(yard.size(), 1u);
    EXPECT_EQ(ResolveInstanceEntity(yard.front()), BuildEntityAt(kBuildCraftPlacePath));

    // The first of each kind was announced once; the house counts towards the housing achievement.
    m_Log->Pump();
    for (const char16_t* path : {kBuildHousePath, kBuildHutPath, kBuildTombPath})
        EXPECT_EQ(m_Log->Count(u"Notification BuildFirst : " + std::u16string(path)), 1u) << ToUtf8(path);
    m_Log->Take(u"Notification");
    int32_t housing = 0;
    EXPECT_TRUE(SteamStatsGetStat("QZ_HOUSING", housing));
    EXPECT_EQ(housing, 1);
    // Progress is stored with the next unlock, or at the end of the run, into the stand-in's
    // file in the user's folder: the first house of five.
    ShutdownPlatform();
    const std::string stats = ReadFileBytes(std::filesystem::path(std::getenv("HOME")) / "Documents" /
                                            "Brevalin Games" / "Dunmereth" / "Stats.txt");
    EXPECT_NE(stats.find("stat QZ_HOUSING 1\n"), std::string::npos) << stats;

    // The villager who died lies in the tomb, and nobody is asked to bury anyone any more.
    auto* death = BuildDemoStep<CDemoDeath>(u"VillagerDies");
    ASSERT_NE(death, nullptr);
    EXPECT_TRUE(death->HasSucceeded());
    CEntity* bodies = BuildEntityAt(kBuildDeadPath);
    ASSERT_NE(bodies, nullptr);
    ASSERT_EQ(bodies->GetInstanceCount(), 1u);
    CComponentLocation* bodyLocation = CComponentLocation::Of(bodies);
    ASSERT_NE(bodyLocation, nullptr);
    EXPECT_EQ(bodyLocation->GetContainer(bodies->GetUsedIds().front()), tombs->GetInstanceHandle(tombId));
    EXPECT_EQ(BuildLiveCount(u"/Tarvion/Entity/Goal/Bury"), 0u);
    EXPECT_EQ(BuildLiveCount(kBandHumanPath), kBuildPeople - 1);

    // The knot where the finished house shows it: at the roof's top, 2.3 above its place.
    CComponent3D* visual = GetEntityVisual(*houses);
    ASSERT_NE(visual, nullptr);
    F32X3 roof = visual->GetWorldPosition(houseId);
    roof.y += 2.3f;
    const CMeadowPicture last = ShootPicture(folder / "Day3.png");
    ASSERT_EQ(last.width, first.width);
    const int32_t reach = int32_t(first.width / 16);
    const int firstThatch = CountColourNear(first, std::u16string(kBuildPath) + u"/View/Camera", roof, reach, kThatch);
    const int lastThatch = CountColourNear(last, std::u16string(kBuildPath) + u"/View/Camera", roof, reach, kThatch);
    RecordProperty("Day0Thatch", firstThatch);
    RecordProperty("Day3Thatch", lastThatch);
    EXPECT_EQ(firstThatch, 0) << "a finished house before anything was built";
    EXPECT_GT(lastThatch, 0) << "no finished house where the site was";

    // Its craft place goes with the house.
    houses->DestroyInstance(houseId, nullptr, nullptr);
    EXPECT_EQ(BuildLiveCount(kBuildCraftPlacePath), 0u);
}

// The runner's steps say what they cannot do, naming themselves: a site for no construction, or
// where the building cannot stand; a disband with no building standing; a death of no one. A step
// of a later hour acts at the first minute of its hour, and only once.
TEST_F(ScenarioBuildTest, SitesDisbandsAndDeathsRefuseWhatCannotBeAndActOnceAtTheirHour)
{
    ASSERT_TRUE(StartScenario(BuildOptions())) << "stopped at phase " << Runner().GetPhase();
    CNode* file = FindNodeAtPath(kDemoPath).As<CNode>();
    ASSERT_NE(file, nullptr);
    auto* site = CreateNode(CName(u"Demo:Site"), CName(u"WrongSite"), file->GetHandle()).As<CDemoSite>();
    ASSERT_NE(site, nullptr);
    site->AreaProperty().SetLinkText(kBuildSitePath);
    site->EntityProperty().SetLinkText(kBuildTreePath);
    EXPECT_FALSE(site->Run(true));
    EXPECT_EQ(m_Log->Take(u"/Tarvion/Entity/Demo/WrongSite: no site entity, or no construction entity"), 1u);
    // The house once more, over the first one's site: refused, nothing laid out.
    auto* sites = dynamic_cast<CEntity*>(FindNodeAtPath(kBuildSitePath).As<CNode>());
    ASSERT_NE(sites, nullptr);
    const uint32_t before = sites->GetInstanceCount();
    site->EntityProperty().SetLinkText(kBuildHousePath);
    site->PositionProperty().Set(F32X2{99.5f, 50.5f});
    EXPECT_FALSE(site->Run(true));
    EXPECT_EQ(m_Log->Take(u"/Tarvion/Entity/Demo/WrongSite: /Tarvion/Entity/Local/Construction/List/House/Entity "
                          u"cannot be built at 99.5,50.5"),
              1u);
    EXPECT_EQ(site->GetMade(), kNoInstanceId);
    EXPECT_EQ(sites->GetInstanceCount(), before);

    auto* disband = CreateNode(CName(u"Demo:Disband"), CName(u"WrongDisband"), file->GetHandle()).As<CDemoDisband>();
    ASSERT_NE(disband, nullptr);
    disband->SiteProperty().SetLinkText(u"../WrongSite");
    EXPECT_FALSE(disband->Act());
    EXPECT_EQ(m_Log->Take(u"/Tarvion/Entity/Demo/WrongDisband: no site whose construction"), 1u);

    auto* death = CreateNode(CName(u"Demo:Death"), CName(u"WrongDeath"), file->GetHandle()).As<CDemoDeath>();
    ASSERT_NE(death, nullptr);
    death->SpawnProperty().SetLinkText(u"../Villagers");
    death->IndexProperty().Set(kBuildPeople);
    EXPECT_FALSE(death->Act());
    EXPECT_EQ(m_Log->Take(u"/Tarvion/Entity/Demo/WrongDeath: /Tarvion/Entity/Local/Human/Alive has no instance at "
                          u"place 8"),
              1u);

    // A death due at the game's next hour: nobody dies before it, one person at it, and nobody after.
    CStateGame* game = Game();
    ASSERT_NE(game, nullptr);
    const uint32_t hour = game->GetElapsedMinutes() / kBuildHour + 1;
    death->IndexProperty().Set(0);
    death->HourProperty().Set(hour);
    ASSERT_TRUE(death->Run(true));
    const uint32_t people = BuildLiveCount(kBandHumanPath);
    const uint32_t wait = hour * kBuildHour - game->GetElapsedMinutes() - 1;
    ASSERT_TRUE(AdvanceMinutes(wait));
    EXPECT_FALSE(death->IsDone());
    ASSERT_TRUE(AdvanceMinutes(1));
    EXPECT_TRUE(death->IsDone());
    EXPECT_TRUE(death->HasSucceeded());
    EXPECT_EQ(m_Log->Take(u"/Tarvion/Entity/Demo/WrongDeath: /Tarvion/Entity/Local/Human/Alive 0 dies (\"Die\")"), 1u);
    // The person plays the death sequence first, then leaves the body.
    ASSERT_TRUE(AdvanceMinutes(kBuildHour));
    EXPECT_EQ(BuildLiveCount(kBandHumanPath), people - 1);
    EXPECT_EQ(BuildLiveCount(kBuildDeadPath), 1u);
    ASSERT_TRUE(AdvanceMinutes(kBuildHour));
    EXPECT_EQ(BuildLiveCount(kBandHumanPath), people - 1) << "the step acted twice";
}
