// A new game on a small land (NewGame --size 256, xvfb): the land takes the planet's heights
// around its place, however small a piece of the planet it is, and so gets its trees; the tribe
// is founded from the run's seed, and two games of one seed found the same tribe, place the same
// things and, played on, draw the same sequence, in one process and in two.
#include "engine/core/NodePath.h"
#include "engine/core/Random.h"
#include "engine/core/NodeType.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/Sex.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/World.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/ScenarioFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
/// The trees standing on the local map, of every tree type.
uint32_t CountTrees()
{
    uint32_t trees = 0;
    if (const CNodeType* type = FindNodeType(CName(u"Entity:Vegetal:Tree")).As<CNodeType>())
        for (const CHandle& handle : type->GetInstances())
            if (auto* entity = handle.As<CEntity>())
                trees += entity->GetInstanceCount();
    return trees;
}

/// The tribe's make-up: each member's sex and age stage, in member order.
std::vector<std::string> TribeMakeUp()
{
    std::vector<std::string> lines;
    CEntityFaction* faction = FindPlayerFaction();
    const std::vector<uint32_t>* members =
        faction != nullptr && faction->IsInstanceLive(0) ? faction->GetGroup().GetMembers(0) : nullptr;
    if (members == nullptr)
        return lines;
    for (uint32_t member : *members)
    {
        CEntity* human = ResolveLiveInstanceEntity(member);
        const uint16_t id = HandleInstanceId(member);
        const CComponentSex* sex = human != nullptr ? GetSexComponent(human) : nullptr;
        auto* age = human != nullptr ? dynamic_cast<CComponentAge*>(human->GetComponentOfKind(kComponentKindAge)) : nullptr;
        lines.push_back("sex " + std::to_string(sex != nullptr ? sex->GetSex(id) : 99) + " stage " +
                        std::to_string(age != nullptr ? age->GetStage(id) : 99));
    }
    return lines;
}

/// Where every placed instance of every entity stands, to a tenth of a cell.
std::vector<std::string> Placements()
{
    std::vector<std::string> lines;
    for (CEntityBase* base : GetEntityListEntities())
    {
        CEntity* entity = base->AsInstanceEntity();
        CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
        if (location == nullptr)
            continue;
        const std::u16string wide = entity->GetPathText();
        std::string path;
        for (char16_t c : wide)
            path += c < 0x80 ? char(c) : '?';
        for (uint16_t id : entity->GetUsedIds())
        {
            const PlacementRecord& at = location->GetPosition(id);
            if (at.IsPlaced())
                lines.push_back(path + " " + std::to_string(id) + " " + std::to_string(int(at.x * 10.0f)) + "," +
                                std::to_string(int(at.y * 10.0f)));
        }
    }
    return lines;
}

/// The first line where two lists part, for the failure's message.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return "line " + std::to_string(i) + ": " + a[i] + " / " + b[i];
    return "sizes " + std::to_string(a.size()) + " / " + std::to_string(b.size());
}

/// Set in the second process of the two-process test: the file its digest goes to.
constexpr const char* kDigestVariable = "QOR_TEST_PLAYED_DAY_DIGEST";

/// Plays two games of seed 7 on, one drawing three times the frames of the other, and gives the
/// shared generator's seed at the end of each.
class ScenarioFoundingTest : public ScenarioFixture
{
protected:
    void PlayTwoGames(uint32_t minutes, uint32_t (&sequence)[2])
    {
        constexpr uint32_t kMinutesPerStep = 60;
        for (int run = 0; run < 2; ++run)
        {
            const bool started = run == 0 ? StartScenario(SmallNewGameOptions(7), 20000)
                                           : RestartScenario(SmallNewGameOptions(7), 20000);
            ASSERT_TRUE(started) << "run " << run << " stopped at phase " << Runner().GetPhase();
            ASSERT_TRUE(DeployTribeNearMiddle()) << "run " << run << ": the tribe could not be set down";
            for (uint32_t minute = 0; minute < minutes; minute += kMinutesPerStep)
            {
                ASSERT_TRUE(AdvanceMinutes(kMinutesPerStep)) << "run " << run << " lost its game at minute " << minute;
                for (int frame = 0; frame < 1 + 2 * run; ++frame)
                    ASSERT_EQ(RunFrame(), kScenarioRunning) << "run " << run << " at minute " << minute;
            }
            sequence[run] = GetRandomSeed();
        }
    }

    /// Plays a new game of seed 7 for a day, an hour at a time with a frame between, and gives
    /// what it leaves: the game's random cursor, the shared generator and where everything stands.
    void PlayDay(std::vector<std::string>& digest)
    {
        ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
        ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
        for (uint32_t hour = 0; hour < 24; ++hour)
        {
            ASSERT_TRUE(AdvanceMinutes(60)) << "lost the game at hour " << hour;
            ASSERT_EQ(RunFrame(), kScenarioRunning) << "at hour " << hour;
        }
        digest = {"cursor " + std::to_string(Game()->GetRandomCursor()),
                  "minutes " + std::to_string(Game()->GetElapsedMinutes()),
                  "shared " + std::to_string(GetRandomSeed())};
        const std::vector<std::string> placed = Placements();
        digest.insert(digest.end(), placed.begin(), placed.end());
    }
};
} // namespace

TEST_F(ScenarioFoundingTest, ASmallLandStandsOnThePlanetsHeightsAndGetsItsTrees)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    EXPECT_EQ(Game()->SeedProperty().Get(), 7u);
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_TRUE(faction != nullptr && faction->IsInstanceLive(0));
    const std::vector<uint32_t>* members = faction->GetGroup().GetMembers(0);
    EXPECT_TRUE(members != nullptr && !members->empty()) << "the tribe is founded";

    // The planet's ground around seed 7's place lies some 700 m up; a land a fraction of a
    // height sample wide stood at 0 m before, below every tree's band.
    CEntityLocal* local = GetEntityLocal();
    ASSERT_NE(local, nullptr);
    EXPECT_GT(local->GetLowestHeight(), 10100.0f);
    const uint32_t trees = CountTrees();
    RecordProperty("Trees", int(trees));
    EXPECT_GT(trees, 100u) << "a small land without its trees";
}

// The second game of the program starts from a table of entities already loaded and from a clock
// and a frame count that the first one moved: the tribe it founds (who is a man, a woman, grown)
// and what it places depend on the seed alone.
TEST_F(ScenarioFoundingTest, TwoNewGamesOfOneSeedFoundTheSameTribeAndPlaceTheSameThings)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    std::vector<std::string> tribe[2], placed[2];
    for (int run = 0; run < 2; ++run)
    {
        const bool started = run == 0 ? StartScenario(SmallNewGameOptions(7), 20000)
                                       : RestartScenario(SmallNewGameOptions(7), 20000);
        ASSERT_TRUE(started) << "run " << run << " stopped at phase " << Runner().GetPhase();
        tribe[run] = TribeMakeUp();
        placed[run] = Placements();
    }
    ASSERT_FALSE(tribe[0].empty());
    EXPECT_EQ(tribe[0], tribe[1]) << FirstDifference(tribe[0], tribe[1]);
    EXPECT_GT(placed[0].size(), 100u);
    EXPECT_EQ(placed[0], placed[1]) << FirstDifference(placed[0], placed[1]);
}

// A game played on: the particles of rain and snow, the view's noise and the interface draw from a
// generator of their own, never from the game's shared one, so that the game's sequence follows
// the game minutes and not the frames drawn between them. The second run draws three frames an
// hour where the first draws one, as a slower machine would.
TEST_F(ScenarioFoundingTest, TwoGamesOfOneSeedPlayedAtDifferentFrameRatesDrawTheSameSequence)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    uint32_t sequence[2] = {};
    PlayTwoGames(3 * 60, sequence);
    EXPECT_EQ(sequence[0], sequence[1]) << "the shared generator";
}

// The same seed in another process: its heap lies elsewhere (pointers order differently) and its
// workers keep other times, and neither may change what the game does. The test starts itself
// again as a second process, both play the day side by side, and the second writes its digest.
TEST_F(ScenarioFoundingTest, OneSeedPlaysTheSameDayInTwoProcesses)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    if (const char* out = std::getenv(kDigestVariable))
    {
        std::vector<std::string> digest;
        PlayDay(digest);
        std::ofstream file(out);
        for (const std::string& line : digest)
            file << line << '\n';
        return;
    }
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const std::filesystem::path root = std::filesystem::path(home) / "second-process";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "home");
    const std::filesystem::path digestFile = root / "digest.txt";
    const std::filesystem::path output = root / "output.txt";
    ::setenv(kDigestVariable, digestFile.c_str(), 1);
    CChildProgram second(std::filesystem::read_symlink("/proc/self/exe"),
                         {"--gtest_filter=ScenarioFoundingTest.OneSeedPlaysTheSameDayInTwoProcesses"}, root / "home",
                         output, true);
    ::unsetenv(kDigestVariable);
    ASSERT_TRUE(second.Started());

    std::vector<std::string> digest;
    PlayDay(digest);
    int code = -1;
    ASSERT_TRUE(second.Wait(std::chrono::minutes(5), code)) << "the second process did not end";
    ASSERT_EQ(code, 0) << "the second process failed; its output is in " << output;
    std::vector<std::string> other;
    std::ifstream file(digestFile);
    for (std::string line; std::getline(file, line);)
        other.push_back(line);
    ASSERT_GT(digest.size(), 100u);
    EXPECT_EQ(digest, other) << FirstDifference(digest, other);
}
