// The scenario runner over the real data: the new game it starts through the real states, what
// the Kernel scenario makes, the same game from the same seed, the clock stepped by whole minutes,
// and how a run ends.
#include "tests/support/ScenarioFixture.h"

#include "game/entity/Entity.h"
#include "game/sim/creature/Sex.h"
#include "tests/support/LogCapture.h"

namespace
{
CEntity* FindEntity(const char16_t* path)
{
    return FindNodeAtPath(path).As<CEntity>();
}

CScenarioOptions KernelOptions(uint32_t seed)
{
    return SeededScenarioOptions("Kernel", seed);
}
}

using ScenarioRunnerTest = ScenarioFixture;

TEST_F(ScenarioRunnerTest, KernelStartsANewGameInLocalPlayWithItsInstances)
{
    ASSERT_TRUE(StartScenario(KernelOptions(7)));
    EXPECT_EQ(GetCurrentStateId(), kStateIdGamePlayLocal);
    ASSERT_NE(Game(), nullptr);
    EXPECT_EQ(Game()->SeedProperty().Get(), 7u);
    CEntity* humans = FindEntity(u"/Tarvion/Entity/Local/Human/Alive");
    CEntity* trees = FindEntity(u"/Tarvion/Entity/Local/Vegetal/List/Pine/Entity");
    ASSERT_NE(humans, nullptr);
    ASSERT_NE(trees, nullptr);
    EXPECT_EQ(humans->GetInstanceCount(), 200u);
    EXPECT_EQ(trees->GetInstanceCount(), 5000u);
    EXPECT_EQ(trees->GetFreeIds().size(), 50u);
    size_t links = 0;
    for (uint16_t id : trees->GetUsedIds())
        links += trees->GetLinkLists()[id].size();
    EXPECT_EQ(links, 200u);
    // The first people are families too: every partner, father and mother found for them is a
    // link on that person, besides the trees' 200.
    const CComponentSex* sex = GetSexComponent(humans);
    ASSERT_NE(sex, nullptr);
    uint32_t family = 0;
    for (uint16_t id : humans->GetUsedIds())
        for (uint32_t relation : {sex->GetPartner(id), sex->GetFather(id), sex->GetMother(id)})
            family += relation != kNoInstanceHandle ? 1 : 0;
    EXPECT_GT(family, 0u);
    // The player's people (the faction's instance 0) is made with every new game.
    CEntity* factions = FindEntity(u"/Tarvion/Entity/Faction/Entity");
    ASSERT_NE(factions, nullptr);
    EXPECT_EQ(factions->GetInstanceCount(), 1u);
    // The computer peoples' distribution places its density's one people on the region map when
    // the game is made, as it does for every pool on the region grid; the day tops them up after.
    CEntity* peoples = FindEntity(u"/Tarvion/Entity/Faction/AI/Entity");
    ASSERT_NE(peoples, nullptr);
    EXPECT_EQ(peoples->GetInstanceCount(), 1u);
    // ...and that people sets out at once to find its place: its migration is a goal instance.
    CEntity* migrations = FindEntity(u"/Tarvion/Entity/Goal/Migrate");
    ASSERT_NE(migrations, nullptr);
    EXPECT_EQ(migrations->GetInstanceCount(), 1u);
    const std::string expected = "instances 5203, links " + std::to_string(200 + family) + ",";
    const std::u16string described = DescribeScenarioGame();
    EXPECT_NE(described.find(std::u16string(expected.begin(), expected.end())), std::u16string::npos)
        << std::string(described.begin(), described.end());

    const uint32_t start = Game()->GetElapsedMinutes();
    ASSERT_TRUE(AdvanceMinutes(2 * 1440));
    EXPECT_EQ(Game()->GetElapsedMinutes(), start + 2 * 1440);
    EXPECT_EQ(humans->GetInstanceCount(), 200u);
}

TEST_F(ScenarioRunnerTest, TheRunEndsOnTheMinuteItsDaysAreOver)
{
    CScenarioOptions options = KernelOptions(1);
    options.days = 1;
    ASSERT_TRUE(StartScenario(options));
    ASSERT_TRUE(AdvanceMinutes(1439));
    EXPECT_EQ(RunFrame(), kScenarioRunning);
    ASSERT_TRUE(AdvanceMinutes(1));
    EXPECT_EQ(RunFrame(), kScenarioDone);
    EXPECT_EQ(Runner().GetPhase(), kScenarioEnded);
}

TEST_F(ScenarioRunnerTest, AMissingSaveEndsTheRunAsFailed)
{
    CLogCapture log;
    CScenarioOptions options;
    options.name = "Kernel";
    options.load = u"Nobody";
    EXPECT_FALSE(StartScenario(options));
    EXPECT_EQ(Runner().GetStatus(), kScenarioFailed);
    log.Pump();
    EXPECT_TRUE(log.Contains(kLogError, u"Scenario: there is no saved game named \"Nobody\""));
}
