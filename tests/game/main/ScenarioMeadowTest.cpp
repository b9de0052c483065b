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
    const std::string five = SaveAndRead(u"Five");
    ASSERT_FALSE(five.empty());
    // Seven months change what a save holds: equal saves below are not a save that holds nothing.
    EXPECT_NE(five, straight);
    CScenarioOptions load = MeadowOptions(7);
    load.load = u"Five";
    ASSERT_TRUE(RestartScenario(load)) << "stopped at phase " << Runner().GetPhase();
    // The designed climate comes back from the save alone: nothing sets it again on a load.
    ASSERT_NE(GetEntityLocal(), nullptr);
    EXPECT_TRUE(GetEntityLocal()->GetWeather().IsFixedClimate());
    ASSERT_TRUE(AdvanceMinutes(7 * kMeadowMonthMinutes));
    const std::string resumed = SaveAndRead(u"Resumed");
    ExpectSameBytes(straight, resumed);
}

TEST_F(ScenarioMeadowTest, AYearLaterTheSpeciesCoverMoreOfThePictureAndThePondIsUnchanged)
{
    ASSERT_TRUE(StartScenario(MeadowOptions(7))) << "stopped at phase " << Runner().GetPhase();
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "Meadow";
    std::filesystem::create_directories(folder);
    // A few frames first: the visibility pass hands out the slots.
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    ASSERT_TRUE(TakePicture(folder / "Spring.png"));
    ASSERT_TRUE(AdvanceMinutes(12 * kMeadowMonthMinutes));
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    ASSERT_TRUE(TakePicture(folder / "NextSpring.png"));
    const CMeadowPicture before = ReadMeadowPicture(folder / "Spring.png");
    const CMeadowPicture after = ReadMeadowPicture(folder / "NextSpring.png");
    ASSERT_GT(before.width, 0u);
    ASSERT_EQ(after.width, before.width);
    ASSERT_EQ(after.height, before.height);

    size_t speciesBefore = 0;
    size_t speciesAfter = 0;
    for (const CMeadowColour& colour : kMeadowSpeciesColours)
    {
        const size_t a = before.Count(colour);
        const size_t b = after.Count(colour);
        EXPECT_GT(a, 0u) << colour.what << " is not to be seen at the start";
        speciesBefore += a;
        speciesAfter += b;
    }
    EXPECT_GT(speciesAfter, speciesBefore);
    // The pond is where it was: a pond pixel stays pond unless a plant on the shore now stands
    // in front of it, and no pond pixel appears where there was none.
    size_t pond = 0;
    size_t covered = 0;
    size_t changed = 0;
    for (size_t i = 0; i < size_t{before.width} * before.height; ++i)
    {
        const bool was = before.Is(i, kMeadowPondColour);
        const bool is = after.Is(i, kMeadowPondColour);
        pond += was ? 1 : 0;
        if (was && !is && after.IsSpecies(i))
            ++covered;
        else if (was != is)
            ++changed;
    }
    EXPECT_GT(pond, 1000u);
    EXPECT_EQ(changed, 0u) << covered << " pond pixels hidden by plants on the shore";
}

TEST_F(ScenarioMeadowTest, WithTheCameraTurnedAwayOnlyTheGrassHoldsItsSlots)
{
    ASSERT_TRUE(StartScenario(MeadowOptions(7))) << "stopped at phase " << Runner().GetPhase();
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    size_t shown = 0;
    for (size_t s = 0; s < std::size(kMeadowSpecies); ++s)
        shown += SlotCount(s);
    EXPECT_GT(shown, 0u);
    // Up into the sky, away from the meadow.
    CTx* camera = FindNodeAtPath((std::u16string(kMeadowPath) + u"/View/Camera").c_str()).As<CTx>();
    ASSERT_NE(camera, nullptr);
    camera->AngleProperty().Set(F32X3{70.0f, 180.0f, 0.0f});
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    for (size_t s = 0; s < std::size(kMeadowSpecies); ++s)
    {
        // Grass does not follow the camera: it is shown once it stands outside a container and
        // keeps its slot, so that a meadow's thousands of tufts cost no test per frame.
        if (Species(s)->GetKind() == kEntityKindGrass)
            EXPECT_EQ(SlotCount(s), Species(s)->GetInstanceCount()) << SpeciesName(s);
        else
            EXPECT_EQ(SlotCount(s), 0u) << SpeciesName(s);
    }
}
