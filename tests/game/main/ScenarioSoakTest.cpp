// Long scenario runs (scripts/soak runs them optimised; scripts/test leaves them out): the Kernel
// scenario through three hundred game days, minute by minute, keeps its pools whole; the Meadow
// through five game years saves alike whether or not it was saved and loaded on the way.
#include "tests/support/ScenarioFixture.h"
#include "tests/support/ScenarioMeadow.h"

using ScenarioSoakTest = ScenarioFixture;
using ScenarioMeadowSoakTest = ScenarioMeadowFixture;

TEST_F(ScenarioSoakTest, KernelKeepsItsPoolsThroughThreeHundredDays)
{
    CScenarioOptions options;
    options.name = "Kernel";
    options.seed = 3;
    options.seedGiven = true;
    ASSERT_TRUE(StartScenario(options)) << "stopped at phase " << Runner().GetPhase();
    const std::u16string before = DescribeScenarioGame();
    const size_t pools = before.find(u", instances ");
    ASSERT_NE(pools, std::u16string::npos);
    const uint32_t start = Game()->GetElapsedMinutes();
    for (uint32_t day = 0; day < 300; ++day)
        ASSERT_TRUE(AdvanceMinutes(1440)) << "day " << day;
    EXPECT_EQ(Game()->GetElapsedMinutes(), start + 300 * 1440);
    const std::u16string after = DescribeScenarioGame();
    // Nothing in the kernel alone makes or ends instances as time passes.
    EXPECT_EQ(after.substr(after.find(u", instances ")), before.substr(pools));
}

// Five game years of the Meadow: two years, a save and its load, three more years save the same
// bytes as five years played straight; the species stay below their limits all along.
TEST_F(ScenarioMeadowSoakTest, MeadowFiveYearsWithASaveAndLoadAfterTwoSavesTheBytesOfFiveStraight)
{
    constexpr uint32_t kYear = 12 * kMeadowMonthMinutes;
    ASSERT_TRUE(StartScenario(MeadowOptions(7))) << "stopped at phase " << Runner().GetPhase();
    for (uint32_t year = 1; year <= 5; ++year)
    {
        ASSERT_TRUE(AdvanceMinutes(kYear)) << "year " << year;
        const std::vector<uint32_t> counts = SpeciesCounts();
        for (size_t s = 0; s < counts.size(); ++s)
            EXPECT_LT(counts[s], Species(s)->GetCountLimit()) << SpeciesName(s) << " in year " << year;
    }
    ExpectSoundMap("after five years");
    const std::string straight = SaveAndRead(u"Straight");
    ASSERT_FALSE(straight.empty());

    ASSERT_TRUE(RestartScenario(MeadowOptions(7))) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(AdvanceMinutes(2 * kYear));
    ASSERT_FALSE(SaveAndRead(u"Two").empty());
    CScenarioOptions load = MeadowOptions(7);
    load.load = u"Two";
    ASSERT_TRUE(RestartScenario(load)) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(AdvanceMinutes(3 * kYear));
    ExpectSameBytes(straight, SaveAndRead(u"Resumed"));
}
