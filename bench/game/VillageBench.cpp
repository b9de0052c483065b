// A game day of the Village at scale: the scenario as the program builds it (the engine, the game
// module, the node files, the real states), then grown to 512 people, 640 deer and as many plants
// of the Meadow's species as the Walk's land holds (up to 20,000), played minute by minute for one
// game day, in ms a game minute. Each component kind's share is what a game hour costs less with
// that kind's ticks switched off, over what it costs with all of them. The yardstick is a hand loop
// doing the arithmetic of the same day on plain arrays: digestion every hour, tiredness every half
// hour at night, a pregnancy step every sweep visit and grazing once an hour.
//
// Runs under a display (xvfb): the people's skeletons are textures of the render device.
#include "bench/support/BenchData.h"
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/main/Engine.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/main/Application.h"
#include "game/main/GameTypes.h"
#include "game/main/Startup.h"
#include "game/main/scenario/Scenario.h"
#include "game/play/StatePlay.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/world/Map.h"
#include "platform/Application.h"
#include "platform/Thread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kScalePeople = 512;
constexpr uint32_t kScaleDeer = 640;
constexpr uint32_t kScalePlants = 20000;
constexpr uint32_t kDayMinutes = 1440;

/// The plants the scale adds, largest first, each up to what its entity holds.
const char16_t* const kScaleSpecies[] = {
    u"/Tarvion/Entity/Local/Vegetal/List/Oak/Entity",
    u"/Tarvion/Entity/Local/Vegetal/List/Hazel/Entity",
    u"/Tarvion/Entity/Local/Vegetal/List/Fern/Entity",
    u"/Tarvion/Entity/Local/Grass/List/Meadow/Entity",
};

/// The component kinds whose shares are measured, and their names.
const struct
{
    uint32_t kind;
    const char* name;
} kShareKinds[] = {
    {7, "3D:Tx"},      {9, "Animation"}, {13, "Trait"},  {19, "Constitution"}, {24, "Age"},
    {25, "Stamina"},   {32, "Nutrition"}, {33, "Sleep"}, {35, "Sex"},          {55, "Actor"},
    {99, "Threat"},
};

struct CVillageGame
{
    std::unique_ptr<CScenarioRunner> runner;
    uint32_t plants = 0;
};

CStateGame* Game()
{
    return GetStateGameNode().As<CStateGame>();
}

/// Places count instances of the entity on cells its location allows, scanning the map from a
/// corner; answers how many it placed.
uint32_t SpawnOnFreeCells(CEntity& entity, CEntityLocal& map, uint32_t count, uint32_t stride)
{
    CComponentLocation* location = CComponentLocation::Of(&entity);
    if (location == nullptr)
        return 0;
    const int32_t side = static_cast<int32_t>(map.GetSide());
    uint32_t placed = 0;
    for (int32_t cell = 0; cell < side * side && placed < count; ++cell)
    {
        // A stride through the cells spreads the instances over the whole map.
        const int32_t at = static_cast<int32_t>((static_cast<int64_t>(cell) * stride) % (side * side));
        const float x = static_cast<float>(at % side) + 0.5f;
        const float y = static_cast<float>(at / side) + 0.5f;
        if (map.GetWaterDepth(at % side, at / side) > -0.05f || !location->CanPlaceAt(kNoInstanceId, x, y, 0.0f))
            continue;
        if (location->SpawnAt(x, y, 0.0f, FLT_MAX, kNoInstanceHandle, 0xFFFFFFFFu) != kNoInstanceId)
            ++placed;
    }
    return placed;
}

/// The Village at scale, made once for the program.
CVillageGame& VillageAtScale()
{
    static CVillageGame game = [] {
        CVillageGame made;
        // The program's user folder goes to a fresh place, as the tests' does.
        const std::filesystem::path home = std::filesystem::temp_directory_path() / "qor-village-bench";
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        std::filesystem::current_path(qor_bench::SourceRoot() / "data" / "Qor" / "Bin" / "x64");
        SetApplicationName(kProductName);
        qor_bench::RequireOrExit(EngineInit(), "the engine (a display)");
        const CHandle module = CreateGameModule();
        qor_bench::RequireOrExit(module.IsAlive() && RegisterGameTypes(module), "the game module");
        InstallGamePlaySteps();
        CScenarioOptions options;
        options.name = "Village";
        options.seed = 7;
        options.seedGiven = true;
        made.runner = std::make_unique<CScenarioRunner>(options);
        for (int frame = 0; frame < 5000 && made.runner->GetPhase() < kScenarioPlaying; ++frame)
        {
            EngineFrame();
            UpdateGameFrame();
            if (made.runner->Update() == kScenarioFailed)
                break;
            SleepMicroseconds(500);
        }
        SetPlayClockScale(0.0);
        qor_bench::RequireOrExit(made.runner->GetPhase() == kScenarioPlaying, "the Village scenario");

        CEntityLocal* map = GetEntityLocal();
        CEntity* people = FindNodeAtPath(kBandHumanPath).As<CEntity>();
        CEntity* deer = FindNodeAtPath(kVillageDeerPath).As<CEntity>();
        qor_bench::RequireOrExit(map != nullptr && people != nullptr && deer != nullptr, "the Village's entities");
        SpawnOnFreeCells(*people, *map, kScalePeople - people->GetInstanceCount(), 7919);
        SpawnOnFreeCells(*deer, *map, std::min(kScaleDeer, deer->GetCountLimit()) - deer->GetInstanceCount(), 104729);
        for (const char16_t* path : kScaleSpecies)
        {
            CEntity* species = FindNodeAtPath(path).As<CEntity>();
            if (species == nullptr || made.plants >= kScalePlants)
                continue;
            const uint32_t room = species->GetCountLimit() > 1 ? species->GetCountLimit() - 1 : 0;
            made.plants += SpawnOnFreeCells(*species, *map, std::min(room, kScalePlants - made.plants), 1);
        }
        return made;
    }();
    return game;
}

/// Plays minutes of the game; the seconds they took.
double PlayMinutes(uint32_t minutes)
{
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < minutes; ++i)
        if (CStateGame* game = Game())
            game->AdvanceClock(1.0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_VillageGameDay(benchmark::State& state)
{
    CVillageGame& game = VillageAtScale();
    CEntity* people = FindNodeAtPath(kBandHumanPath).As<CEntity>();
    CEntity* deer = FindNodeAtPath(kVillageDeerPath).As<CEntity>();
    double seconds = 0.0;
    for (auto _ : state)
        seconds = PlayMinutes(kDayMinutes);
    state.counters["ms_per_game_minute"] = seconds * 1000.0 / kDayMinutes;
    state.counters["people"] = people != nullptr ? people->GetInstanceCount() : 0;
    state.counters["deer"] = deer != nullptr ? deer->GetInstanceCount() : 0;
    state.counters["plants"] = game.plants;
    // The shares: an hour with all ticks, then an hour without each kind's.
    const double all = PlayMinutes(60);
    for (const auto& share : kShareKinds)
    {
        SetTickSwitch(share.kind, false);
        const double without = PlayMinutes(60);
        SetTickSwitch(share.kind, true);
        state.counters[std::string("share_") + share.name] = all > 0.0 ? std::max(all - without, 0.0) / all : 0.0;
    }
    ResetTickSwitches();
}
BENCHMARK(BM_VillageGameDay)->Iterations(1)->Unit(benchmark::kMillisecond);

/// The same day's arithmetic on plain arrays.
void BM_HandVillageDay(benchmark::State& state)
{
    std::vector<float> hunger(kScalePeople, 0.2f), reserve(kScalePeople, 1.0f), will(kScalePeople, 0.5f);
    std::vector<float> tired(kScalePeople, 0.0f), pregnant(kScalePeople, 0.0f);
    std::vector<float> grazing(kScaleDeer, 0.3f), grass(kScaleDeer, 1.0f);
    for (auto _ : state)
    {
        for (uint32_t minute = 0; minute < kDayMinutes; ++minute)
        {
            const bool night = minute % kDayMinutes >= 900;
            if (minute % 60 == 0)
            {
                for (uint32_t i = 0; i < kScalePeople; ++i)
                {
                    reserve[i] = std::clamp(reserve[i] - 1.0f / (24.0f * 6.0f), 0.0f, 1.0f);
                    hunger[i] = std::clamp(hunger[i] + (1.0f - will[i] * 0.3f * (reserve[i] - 0.75f)) / 24.0f, 0.0f,
                                           1.0f);
                }
                for (uint32_t i = 0; i < kScaleDeer; ++i)
                {
                    const float eaten = std::min(grazing[i], grass[i]);
                    grass[i] -= eaten * 0.1f;
                    grazing[i] = std::max(grazing[i] - eaten, 0.0f) + 1.0f / 24.0f;
                }
            }
            if (night && minute % 30 == 0)
                for (uint32_t i = 0; i < kScalePeople; ++i)
                    tired[i] = std::min(tired[i] + 0.25f, 1.0f);
            if (minute % 180 == 0)
                for (uint32_t i = 0; i < kScalePeople; i += 2)
                    if (pregnant[i] > 0.0f)
                        pregnant[i] = std::min(pregnant[i] + 1.0f / 9.0f, 1.0f);
        }
        benchmark::DoNotOptimize(hunger.data());
        benchmark::DoNotOptimize(tired.data());
        benchmark::DoNotOptimize(pregnant.data());
        benchmark::DoNotOptimize(grazing.data());
    }
}
BENCHMARK(BM_HandVillageDay)->Unit(benchmark::kMillisecond);
QOR_BENCH_PAIR("Village game day at scale against its needs' arithmetic on plain arrays", "BM_VillageGameDay/iterations:1",
               "BM_HandVillageDay", qor_bench::kNoAim);
} // namespace
