// The Meadow scenario over the real data, with the clock stepped minute by minute: what it
// plants, how the species spread over a game year (each grows, none reaches its CountLimit, no
// instance stands where its location refuses, the map's object layer and the plants agree), and
// a year interrupted by a save and a load after five months saving the same bytes as the year
// played straight. The pictures a year apart are taken in the real window (xvfb).
#include "tests/support/ScenarioMeadow.h"

using ScenarioMeadowTest = ScenarioMeadowFixture;

TEST_F(ScenarioMeadowTest, PlantsEverySpeciesOnDryFreeCellsAtSpeedTwo)
{
    ASSERT_TRUE(StartScenario(MeadowOptions(7))) << "stopped at phase " << Runner().GetPhase();
    EXPECT_EQ(Game()->SpeedProperty().Get(), 2u);
    const std::vector<uint32_t> counts = SpeciesCounts();
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(counts, (std::vector<uint32_t>{20, 30, 50, 200}));
    ExpectSoundMap("at the start");
}

TEST_F(ScenarioMeadowTest, EverySpeciesGrowsBelowItsLimitOverAYearOnCellsItMayHold)
{
    ASSERT_TRUE(StartScenario(MeadowOptions(7))) << "stopped at phase " << Runner().GetPhase();
    const std::vector<uint32_t> start = SpeciesCounts();
    std::vector<uint32_t> peak = start;
    // Checked every game month (a day at Speed 2): the layer and the plants must agree at any
    // time, not only at the end.
    for (uint32_t month = 1; month <= 12; ++month)
    {
        ASSERT_TRUE(AdvanceMinutes(kMeadowMonthMinutes)) << "month " << month;
        const std::vector<uint32_t> counts = SpeciesCounts();
        for (size_t s = 0; s < counts.size(); ++s)
        {
            peak[s] = std::max(peak[s], counts[s]);
            EXPECT_LT(counts[s], Species(s)->GetCountLimit()) << SpeciesName(s) << " in month " << month;
        }
        ExpectSoundMap(("in month " + std::to_string(month)).c_str());
    }
    const std::vector<uint32_t> end = SpeciesCounts();
    for (size_t s = 0; s < end.size(); ++s)
        EXPECT_GT(peak[s], start[s]) << SpeciesName(s) << " never seeded: " << start[s] << " to " << end[s];
}

TEST_F(ScenarioMeadowTest, AYearSavedAndLoadedAfterFiveMonthsSavesTheBytesOfTheYearStraight)
{
    ASSERT_TRUE(StartScenario(MeadowOptions(7))) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(AdvanceMinutes(12 * kMeadowMonthMinutes));
    const std::string straight = SaveAndRead(u"Straight");
    ASSERT_FALSE(straight.empty());

    ASSERT_TRUE(RestartScenario(MeadowOptions(7))) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(AdvanceMinutes(5 * kMeadowMonthMinutes));
    ASSERT_FALSE(SaveAndRead(u"Five").empty());
    CScenarioOptions load = MeadowOptions(7);
    load.load = u"Five";
    ASSERT_TRUE(RestartScenario(load)) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(AdvanceMinutes(7 * kMeadowMonthMinutes));
    const std::string resumed = SaveAndRead(u"Resumed");
    ExpectSameBytes(straight, resumed);
}
