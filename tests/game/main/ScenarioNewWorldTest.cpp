// A new world played as the menu starts it (the NewGame scenario: the region, then the generated
// local map through State:Game:LocalCreate and State:Game:LocalSimulate), on a small map whose
// Size the test sets, with the game clock stepped by the test once the people are set down (the
// clock waits for them, as for a player): the species it spreads depend on the seed alone, a
// trodden cell grows back day by day, every hour's weather stays within its bounds, and a save
// loaded back holds the same masks, weather, water and species and saves the same bytes again.
// The soak plays the full 4096 map for a month, long enough for a trodden cell to be whole again.
#include "game/entity/Entity.h"
#include "game/sim/world/HydrologyLocal.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Mask.h"
#include "game/sim/world/Weather.h"
#include "game/sim/world/World.h"
#include "tests/support/ScenarioMeadow.h"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace
{
/// Generation runs in real time on the device (llvmpipe under xvfb): this only keeps a hang from
/// waiting for ctest's limit.
constexpr std::chrono::seconds kNewWorldReadyLimit{600};

/// The instances of every entity type in the game, by the type's path.
using CSpeciesCounts = std::map<std::u16string, uint32_t>;

void CollectSpecies(CNode* node, CSpeciesCounts& counts, int depth)
{
    if (node == nullptr || depth > 32)
        return;
    if (auto* entity = dynamic_cast<CEntity*>(node); entity != nullptr && entity->GetInstanceCount() != 0)
        counts[entity->GetPathText()] = entity->GetInstanceCount();
    for (const CHandle& child : node->GetChildren())
        CollectSpecies(child.As<CNode>(), counts, depth + 1);
}

/// A few cells across the playable square, for values compared before a save and after its load.
std::vector<std::pair<int32_t, int32_t>> SampleCells(const CEntityLocal& map)
{
    const CMapBounds& b = map.GetMapBounds();
    std::vector<std::pair<int32_t, int32_t>> cells;
    for (int i = 0; i <= 8; ++i)
        for (int j = 0; j <= 8; ++j)
            cells.emplace_back(b.minColumn + (b.maxColumn - b.minColumn) * i / 8,
                               b.minRow + (b.maxRow - b.minRow) * j / 8);
    return cells;
}

struct CWorldValues
{
    std::vector<float> tread, plough, water, ground;
    float coverage = 0.0f, precipitation = 0.0f, temperature = 0.0f;
    F32X2 cover{0.0f, 0.0f};
    uint32_t precipitationType = 0;
};

CWorldValues ReadWorldValues(CEntityLocal& map)
{
    CWorldValues v;
    for (const auto& [c, r] : SampleCells(map))
    {
        v.tread.push_back(map.GetMaskTread().GetCell(c, r));
        v.plough.push_back(map.GetMaskPlow().GetCell(c, r));
        v.water.push_back(map.GetCellWaterHeight(c, r));
        v.ground.push_back(map.GetCellHeight(c, r));
    }
    CComponentWeatherLocal& weather = map.GetWeather();
    v.coverage = weather.CoverageProperty().Get();
    v.precipitation = weather.PrecipitationProperty().Get();
    v.temperature = weather.TemperatureProperty().Get();
    v.cover = weather.PrecipitationCoverProperty().Get();
    v.precipitationType = weather.PrecipitationTypeProperty().GetIndex();
    return v;
}

class ScenarioNewWorldTest : public ScenarioMeadowFixture
{
protected:
    /// Plays NewGame with the seed to the local play state, its map's side set to `side` before the
    /// map is made (0: the shipped side), in a fresh program (which empties the user's folder).
    /// False when the run failed or the map never became ready.
    bool PlayNewWorld(uint32_t seed, uint32_t side)
    {
        CScenarioOptions options = SeededScenarioOptions("NewGame", seed);
        // As --size asks: the playable side, inside a grid of twice the side.
        options.localSize = side;
        options.localSizeGiven = side != 0;
        // Each game in a program of its own, as a player's: a second new game in one program
        // does not make its land.
        if (m_Running)
        {
            TearDown();
            SetUp();
        }
        m_Running = true;
        StartScenario(options, 1);
        const auto started = std::chrono::steady_clock::now();
        while (Runner().GetStatus() == kScenarioRunning && Runner().GetPhase() < kScenarioPlaying &&
               std::chrono::steady_clock::now() - started < kNewWorldReadyLimit)
        {
            RunFrame();
            SleepMicroseconds(200);
        }
        SetPlayClockScale(0.0);
        CEntityLocal* local = GetEntityLocal();
        return Runner().GetPhase() == kScenarioPlaying && local != nullptr && local->IsMapReady() &&
               (side == 0 || local->SizeProperty().Get().x == side);
    }

    static CSpeciesCounts Species()
    {
        CSpeciesCounts counts;
        CollectSpecies(FindNodeAtPath(u"/Tarvion/Entity").As<CNode>(), counts, 0);
        return counts;
    }

    /// Plays an hour and checks the weather's values.
    void PlayHourCheckingTheWeather(uint32_t hour)
    {
        CEntityLocal* map = GetEntityLocal();
        ASSERT_NE(map, nullptr);
        ASSERT_TRUE(AdvanceMinutes(60)) << "hour " << hour;
        CComponentWeatherLocal& weather = map->GetWeather();
        const float coverage = weather.CoverageProperty().Get();
        const float precipitation = weather.PrecipitationProperty().Get();
        const F32X2 cover = weather.PrecipitationCoverProperty().Get();
        const float temperature = weather.TemperatureProperty().Get();
        const F32X2 range = weather.GetTemperatureRange();
        EXPECT_TRUE(coverage >= 0.0f && coverage <= 1.0f) << "hour " << hour << " Coverage " << coverage;
        EXPECT_TRUE(precipitation >= 0.0f && precipitation <= coverage)
            << "hour " << hour << " Precipitation " << precipitation << ", Coverage " << coverage;
        EXPECT_TRUE(cover.x >= 0.0f && cover.x <= 1.0f && cover.y >= 0.0f && cover.y <= 1.0f)
            << "hour " << hour << " PrecipitationCover " << cover.x << ", " << cover.y;
        EXPECT_TRUE(std::isfinite(temperature) && std::isfinite(range.x) && std::isfinite(range.y) &&
                    std::isfinite(weather.TemperatureSeaLevelProperty().Get()))
            << "hour " << hour << " Temperature " << temperature;
    }

    /// The whole test: seeds 8, 7 and 7 on a map of the side; on the last the people set down, a
    /// cell trodden, the days played hour by hour, a save loaded back in the same program.
    void RunNewWorld(uint32_t side, uint32_t days, bool expectWhole)
    {
        ASSERT_TRUE(PlayNewWorld(8, side)) << "seed 8 stopped at phase " << Runner().GetPhase();
        const CSpeciesCounts eight = Species();
        ASSERT_TRUE(PlayNewWorld(7, side)) << "seed 7 stopped at phase " << Runner().GetPhase();
        const CSpeciesCounts first = Species();
        EXPECT_FALSE(first.empty());
        EXPECT_NE(first, eight) << "seeds 7 and 8 spread the same species";
        ASSERT_TRUE(PlayNewWorld(7, side)) << "second run of seed 7 stopped at phase " << Runner().GetPhase();
        EXPECT_EQ(Species(), first) << "two runs of seed 7 spread different species";
        // A player sets the people down first: until then the clock stands.
        ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
        CEntityLocal* map = GetEntityLocal();
        ASSERT_NE(map, nullptr);
        // The playable square's first cell, which the first rows of each day's sweep reach, far
        // from the people, whose steps would tread it (and its neighbours' spread it) anew.
        const CMapBounds& bounds = map->GetMapBounds();
        const int32_t column = bounds.minColumn;
        const int32_t row = bounds.minRow;
        CComponentMask& tread = map->GetMaskTread();
        tread.SetCell(column, row, 0.0f, 0.0f, 1.0f);
        ASSERT_EQ(tread.GetCell(column, row), 0.0f);
        // Each day's sweep grows bare cover back by a step that shrinks as the cover closes
        // (0.0825, then 0.1588, ...): the cell passes through those values in order, one a sweep.
        // A sweep starts at midnight, so the first days' values depend on the starting hour.
        std::vector<float> sweeps{0.0f};
        while (sweeps.back() < 1.0f)
            sweeps.push_back(std::min(0.925f * sweeps.back() + 0.0825f, 1.0f));
        size_t passes = 0;
        auto watchTheCell = [&](uint32_t hour) {
            const float value = tread.GetCell(column, row);
            if (std::fabs(value - sweeps[passes]) <= 1e-5f)
                return;
            ASSERT_LT(passes + 1, sweeps.size());
            ASSERT_NEAR(value, sweeps[passes + 1], 1e-4f) << "hour " << hour << " after " << passes << " sweeps";
            ++passes;
        };
        for (uint32_t hour = 0; hour < days * 24; ++hour)
        {
            PlayHourCheckingTheWeather(hour);
            watchTheCell(hour);
            if (HasFatalFailure())
                return;
        }
        // Past the days' last midnight a sweep may still have to reach the cell's row.
        for (uint32_t hour = days * 24; expectWhole && passes + 1 < sweeps.size() && hour < days * 24 + 24; ++hour)
        {
            PlayHourCheckingTheWeather(hour);
            watchTheCell(hour);
            if (HasFatalFailure())
                return;
        }
        const float grown = tread.GetCell(column, row);
        RecordProperty("TroddenCellSweeps", int(passes));
        if (expectWhole)
        {
            EXPECT_EQ(passes + 1, sweeps.size());
            EXPECT_EQ(grown, 1.0f) << "after " << passes << " sweeps";
        }
        else
            EXPECT_GE(passes, 2u) << "the cell is at " << grown;

        // The real save path, loaded back: the same values, and a save of the load the same bytes.
        const CWorldValues before = ReadWorldValues(*map);
        const CSpeciesCounts played = Species();
        const std::string saved = SaveAndRead(u"NewWorld");
        ASSERT_FALSE(saved.empty());

        CScenarioOptions load = SeededScenarioOptions("NewGame", 7);
        load.load = u"NewWorld";
        ASSERT_TRUE(RestartScenario(load)) << "the load stopped at phase " << Runner().GetPhase();
        map = GetEntityLocal();
        ASSERT_TRUE(map != nullptr && map->IsMapReady());
        const CWorldValues after = ReadWorldValues(*map);
        EXPECT_EQ(after.tread, before.tread);
        EXPECT_EQ(after.plough, before.plough);
        EXPECT_EQ(after.water, before.water);
        EXPECT_EQ(after.ground, before.ground);
        EXPECT_EQ(after.coverage, before.coverage);
        EXPECT_EQ(after.precipitation, before.precipitation);
        EXPECT_EQ(after.temperature, before.temperature);
        EXPECT_EQ(after.cover.x, before.cover.x);
        EXPECT_EQ(after.cover.y, before.cover.y);
        EXPECT_EQ(after.precipitationType, before.precipitationType);
        EXPECT_EQ(map->GetMaskTread().GetCell(column, row), grown);
        EXPECT_EQ(Species(), played);
        ExpectSameBytes(saved, SaveAndRead(u"NewWorldLoaded"));
    }

private:
    bool m_Running = false;
};

using ScenarioNewWorldSoakTest = ScenarioNewWorldTest;
} // namespace

TEST_F(ScenarioNewWorldTest, ASmallWorldOfSeedSevenPlaysThreeDaysAndLoadsWhatItSaved)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run): the generators run on the device";
    RunNewWorld(256, 3, false);
}

TEST_F(ScenarioNewWorldSoakTest, TheShippedWorldOfSeedSevenPlaysAMonthAndATroddenCellGrowsBack)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/soak runs the soaks under xvfb-run): the generators run on the device";
    RunNewWorld(4096, 31, true);
}

