// A game year of vegetation at game Speed 2 (17,280 minutes): 65,535 grass and 16,383 trees on
// a 300 x 300 local map, driven by the clock's minute, hour and period events, so that the trees'
// age sweep visits each tree every 240 minutes and the seeding round visits every instance once
// a period. The yardstick is a hand loop over plain arrays that does the same draws from the same
// random table and the same tests (old age, growth by the climate, the seeding chance, the
// climate factors, the distance and turn, the cell tests, replacement of grass) and writes its
// seedlings into the same arrays. Figures are reported per visit (age and seeding visits).
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/render/Device.h"
#include "engine/ui/Control.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/world/Weather.h"
#include "game/sim/world/World.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace
{
// Both counts must fit the uint16_t ids that SpawnAt hands back and that the hand loop's snapshots
// store.
constexpr uint32_t kGrass = 65535;
constexpr uint32_t kTrees = 16383;
// The side less two cells at each edge: 300 - 4 = 296. CellOf's offset of 2 and the hand loop's
// border test for trees rest on the same margin.
constexpr uint32_t kPlayable = 296;
constexpr uint32_t kSide = 300;
constexpr uint32_t kSpeed = 2;
// The year has to match kSpeed. It divides into 12 periods of 1,440 minutes and 72 age cycles of
// 240, so a cycle starts on the minute that each period begins.
constexpr float kYearMinutes = 17280.0f;
constexpr float kPeriodMinutes = 1440.0f;
constexpr float kAgeMinutes = 240.0f;
/// The trees' life span and stages in years.
constexpr float kTreeLife = 60.0f;
constexpr F32X3 kTreeStages{2.0f, 8.0f, 50.0f};

/// The cell of the n-th instance: trees on every fifth cell, grass on the cells between, row by
/// row over the playable square, so that both fill it evenly.
void CellOf(uint32_t n, bool tree, uint32_t& column, uint32_t& row)
{
    // Of every five cells, one tree and four grass: 16,383 x 5 covers 81,915 cells.
    const uint32_t slot = tree ? n * 5 : (n / 4) * 5 + 1 + n % 4;
    // Slots wrap every 296 cells, so columns run from 2 to 297. Tree 60 has slot 300, which is
    // column 6, row 3; the last grass has slot 81,918, which is row 278, still inside the map.
    // Grass slots leave a remainder of 1 to 4 when divided by five, so they never meet a tree's
    // slot.
    column = 2 + slot % kPlayable;
    row = 2 + slot / kPlayable;
}

/// The world both sides start from: the map, the game state and the two species.
class CVegetationWorld
{
public:
    CVegetationWorld()
    {
        // Node types are registered once per process, while each of the two benchmarks builds its
        // own world.
        static bool registered = false;
        if (!registered)
        {
            RegisterEngineNodeTypes();
            RegisterUiControlTypes();
            RegisterStateBaseType();
            RegisterStateGameType();
            RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
            RegisterNodeType(u"Entity:Local", u"", &CreateEntityLocalNode, true);
            RegisterNodeType(u"Entity:Vegetal:Tree", u"", &CreateEntityVegetalTreeNode, true);
            RegisterNodeType(u"Entity:Grass", u"", &CreateEntityGrassNode, true);
            registered = true;
        }
        CHandle root = GetRootNode();
        m_Game = CreateNodeAtPath(CName(u"State:Game"), CName(u"SeedingBench/Game"), root);
        game = m_Game.As<CStateGame>();
        // The fixed seed gives both benchmarks the same starting point, which the comparison of
        // their figures depends on.
        game->SeedProperty().Set(7);
        game->SpeedProperty().Set(kSpeed);
        m_Global = CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global"), root);
        m_Local = CreateNodeAtPath(CName(u"Entity:Local"), CName(u"Tarvion/Entity/Local"), root);
        local = m_Local.As<CEntityLocal>();
        // Size and state are set before the create message, so that whatever handles the message
        // finds them in place. The species below follow the same order, with the life span and
        // stages set first.
        local->SizeProperty().Set(U32X2{kPlayable, kSide});
        local->SetState(kStateEnabled);
        local->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Trees = CreateNodeAtPath(CName(u"Entity:Vegetal:Tree"), CName(u"Tarvion/Entity/Local/Vegetal/Oak"), root);
        m_Grass = CreateNodeAtPath(CName(u"Entity:Grass"), CName(u"Tarvion/Entity/Local/Vegetal/Meadow"), root);
        trees = m_Trees.As<CEntityVegetal>();
        grass = m_Grass.As<CEntityGrass>();
        trees->FindProperty(CName(u"Age")).As<CPropertyF32>()->Set(kTreeLife);
        trees->GetAge().AgeStageProperty().Set(kTreeStages);
        // The casts give the braced list one element type; two different pointer types would not
        // deduce.
        for (CEntity* entity : {static_cast<CEntity*>(trees), static_cast<CEntity*>(grass)})
        {
            entity->SetState(kStateEnabled);
            entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        }
        // 7919 shares no factor with 1000, so each run of 1,000 trees takes every step from 0 to
        // 999 once. Tree 1 gets 0.05 + 0.9 x 0.919 = 0.877 of its life, about 52.6 years. Levels
        // start below 0.95, the point where the hand loop's old-age test begins.
        for (uint32_t n = 0; n < kTrees; ++n)
        {
            uint32_t column = 0, row = 0;
            CellOf(n, true, column, row);
            // The half puts the instance in the middle of its cell, so cutting the position to an
            // integer gives the same column and row back.
            const uint16_t id = trees->GetLocation().SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, FLT_MAX,
                                                             kNoInstanceHandle, kNoInstanceHandle);
            // Ages spread over the life, stable for the run.
            if (id != kNoInstanceId)
                trees->GetAge().SetAgeLevel(id, 0.05f + 0.9f * float((n * 7919u) % 1000u) / 1000.0f);
        }
        for (uint32_t n = 0; n < kGrass; ++n)
        {
            uint32_t column = 0, row = 0;
            CellOf(n, false, column, row);
            grass->GetLocation().SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, FLT_MAX, kNoInstanceHandle,
                                         kNoInstanceHandle);
        }
    }
    ~CVegetationWorld()
    {
        // Nodes go in the reverse of their creation order, the species before the map whose path
        // they lie under. The type table is cleared last, after the entities are gone, so the next
        // world starts without their entries.
        for (CHandle* node : {&m_Grass, &m_Trees, &m_Local, &m_Global, &m_Game})
            if (node->IsAlive())
                DeleteNode(*node);
        ClearEntityTypeTable();
    }

    // Plain views of the nodes behind the handles below; they dangle once the destructor has
    // deleted those nodes.
    CStateGame* game = nullptr;
    CEntityLocal* local = nullptr;
    CEntityVegetal* trees = nullptr;
    CEntityGrass* grass = nullptr;

private:
    CHandle m_Game;
    CHandle m_Global;
    CHandle m_Local;
    CHandle m_Trees;
    CHandle m_Grass;
};

/// The year through the components: every minute event, the hour events that start the age
/// cycles and the period events that start the seeding rounds.
void BM_VegetationYear(benchmark::State& state)
{
    // Built before the timed loop, so spawning some 82,000 instances is not part of the figure.
    CVegetationWorld world;
    CEntity* entities[2] = {world.trees, world.grass};
    uint64_t visits = 0;
    for (auto _ : state)
    {
        for (uint32_t minute = 0; minute < uint32_t(kYearMinutes); ++minute)
        {
            // Minute 0 counts as a period start, so the first seeding round begins at once and the
            // year holds 12 rounds.
            if (minute % uint32_t(kPeriodMinutes) == 0)
                for (CEntity* entity : entities)
                {
                    entity->OnEvent(kGameMessagePeriod, nullptr, kNoInstanceHandle);
                    // The whole round is added at its start, before any minute has run. Entries
                    // whose instance dies before its turn are therefore counted too, as in the
                    // hand loop.
                    visits += entity == world.trees ? world.trees->GetSeeding().GetSweep().GetCount()
                                                    : world.grass->GetSeeding().GetSweep().GetCount();
                }
            if (minute % 60 == 0)
            {
                world.trees->OnEvent(kGameMessageHour, nullptr, kNoInstanceHandle);
                // A cycle that started on this hour has counted no minute yet.
                const CInstanceSweep& ageing = world.trees->GetAge().GetSweep();
                // A cycle lasts four hours, so this adds its count once, on the starting hour, and
                // not again on the three hours that fall inside it.
                if (ageing.GetPeriod() > 0.0f && ageing.GetElapsed() == 0.0f)
                    visits += ageing.GetCount();
            }
            // Minutes come after the period and hour events of the same minute, so a round that
            // has just started gets this minute as its first.
            for (CEntity* entity : entities)
                entity->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
        }
    }
    state.counters["visits"] = double(visits);
    // The rate divides the visits by the measured seconds and kInvert turns that into seconds per
    // visit: 1,000,000 visits in 0.05 s give 5e-8. The flag also multiplies by the iteration
    // count, which suits a running total only while there is a single iteration.
    state.counters["ns_per_visit"] =
        benchmark::Counter(double(visits), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["trees"] = double(world.trees->GetInstanceCount());
    state.counters["grass"] = double(world.grass->GetInstanceCount());
    state.SetItemsProcessed(int64_t(visits));
}
// One iteration, because a year ages and reseeds the world and a second one would start from a
// different map. The setting also adds "/iterations:1" to the benchmark's name.
BENCHMARK(BM_VegetationYear)->Unit(benchmark::kMillisecond)->Iterations(1);

/// The yardstick's arrays.
struct CHandVegetation
{
    // All arrays are indexed by instance id. The level is the age as a share of the life span, so
    // 0.5 is 30 years for a tree.
    std::vector<float> x, y, level, height;
    // A nonzero entry marks an id in use; liveCount must equal the number of such entries.
    std::vector<uint8_t> live;
    std::vector<uint16_t> usedIds;
    uint32_t liveCount = 0;
};

/// The same year by hand over plain arrays.
void BM_HandVegetationYear(benchmark::State& state)
{
    CVegetationWorld world;
    // The same start: copy what the world holds into arrays, and the random table.
    const std::array<float, kRandomTableSize>& table = world.game->GetRandomTable();
    uint32_t cursor = world.game->GetRandomCursor();
    // The cursor may rest at the table's size after the last entry; the next draw then wraps to 0.
    // Each draw moves it, so adding, dropping or reordering draws shifts every later result.
    const auto draw = [&] {
        const uint32_t c = cursor == kRandomTableSize ? 0 : cursor;
        cursor = c + 1;
        return table[c];
    };
    // The object layer is copied because seedlings and deaths write to it; the area layer is only
    // read, so a reference is enough.
    std::vector<uint32_t> grid(world.local->GetOccupancyLayer(kOccupancyObjects));
    const std::vector<uint32_t>& areas = world.local->GetOccupancyLayer(kOccupancyAreas);
    CHandVegetation kinds[2];
    CEntity* entities[2] = {world.trees, world.grass};
    const uint16_t typeIds[2] = {world.trees->GetEntityTypeId(), world.grass->GetEntityTypeId()};
    for (int k = 0; k < 2; ++k)
    {
        CHandVegetation& v = kinds[k];
        // Sized by the count limit rather than the live count, since ids index the arrays directly
        // and seedlings need free slots.
        const uint32_t limit = entities[k]->GetCountLimit();
        v.x.assign(limit, 0.0f);
        v.y.assign(limit, 0.0f);
        v.level.assign(limit, 0.0f);
        v.height.assign(limit, 1.0f);
        v.live.assign(limit, 0);
        for (uint16_t id : entities[k]->GetUsedIds())
        {
            const PlacementRecord at =
                k == 0 ? world.trees->GetLocation().GetPosition(id) : world.grass->GetLocation().GetPosition(id);
            v.x[id] = at.x;
            v.y[id] = at.y;
            v.level[id] = k == 0 ? world.trees->GetAge().GetAgeLevel(id) : 0.0f;
            v.height[id] = k == 0 ? world.trees->GetHeight().GetLevel(id) : 1.0f;
            v.live[id] = 1;
            ++v.liveCount;
        }
    }
    // One cell's height serves for the whole map, so the hand loop holds only for flat ground.
    const float ground = world.local->GetCellHeight(0, 0);
    const float lowest = world.local->GetLowestHeight(), highest = world.local->GetHighestHeight();
    const float sea = world.local->GetSeaLevel();
    const F32X2 temperatures = world.local->GetWeather().GetTemperatureRange();
    CComponentDistribution* distributions[2] = {&world.trees->GetDistribution(), &world.grass->GetDistribution()};
    const float seedProbability[2] = {world.trees->GetSeeding().SeedProbabilityProperty().Get(),
                                      world.grass->GetSeeding().SeedProbabilityProperty().Get()};
    const F32X2 radius[2] = {world.trees->GetSeeding().SeedRadiusProperty().Get(),
                             world.grass->GetSeeding().SeedRadiusProperty().Get()};
    const CMapBounds bounds = world.local->GetMapBounds();
    // 240 / (17,280 x 60) is about 0.000231 of a life per visit; 72 visits add up to 1/60, one
    // year.
    const float ageIncrement = kAgeMinutes / (kYearMinutes * kTreeLife);

    // Call this for live ids only: a second call would lower the unsigned liveCount again and
    // could wipe a newer occupant from the cell. The position is read to find the cell, so it must
    // still be the one the grid was marked with.
    const auto free = [&](int k, uint16_t id) {
        CHandVegetation& v = kinds[k];
        grid[uint32_t(v.y[id]) * kSide + uint32_t(v.x[id])] = kFreeCell;
        v.live[id] = 0;
        --v.liveCount;
    };
    // Lower bounds are inclusive: 1.9 years is stage 0, 2 is stage 1, 8 is stage 2 and 50 is stage
    // 3.
    const auto stageOf = [&](float years) {
        return years >= kTreeStages.z ? 3u : years >= kTreeStages.y ? 2u : years >= kTreeStages.x ? 1u : 0u;
    };
    // Returns the temperature factor times the humidity factor and also hands back the height
    // through h, which seedVisit needs for its height range test.
    const auto climate = [&](int k, int32_t column, int32_t row, float edge, float inner, float outer, float& h) {
        h = ground;
        (void)column;
        (void)row;
        const float t = GetClimateTemperature(h, lowest, highest, temperatures.x, temperatures.y);
        const float w = world.local->GetWeather().EvaluateLocalWeatherValue(column, row, h);
        return distributions[k]->GetTemperatureFactor(t, edge) * distributions[k]->GetHumidityFactor(w, inner, outer);
    };
    const auto ageVisit = [&](uint16_t id) {
        CHandVegetation& v = kinds[0];
        // The id comes from a snapshot taken at the start of the cycle, and the tree may have died
        // since. An id reused in the meantime is visited as its new tree.
        if (!v.live[id])
            return;
        const float x = v.level[id];
        const uint32_t cell = uint32_t(v.y[id]) * kSide + uint32_t(v.x[id]);
        // The chance climbs from 0 at 0.95 of the life to 0.2 at its full length. The draw stands
        // last so that trees on area cells, or too young, leave the random cursor alone.
        if (areas[cell] == kFreeCell && x > 0.95f && draw() < (x - 0.95f) * 4.0f)
        {
            free(0, id);
            return;
        }
        const float before = x * kTreeLife;
        v.level[id] = x + ageIncrement;
        const float after = v.level[id] * kTreeLife;
        const uint32_t s0 = stageOf(before), s1 = stageOf(after);
        float growth = 0.0f;
        const auto fraction = [&](float years, uint32_t s) {
            const float from = s == 1 ? kTreeStages.x : kTreeStages.y, to = s == 1 ? kTreeStages.y : kTreeStages.z;
            return std::min((years - from) / (to - from), 1.0f);
        };
        // Height is gained in stage 1, from 2 to 8 years. A visit adds 1/72 of a year, or 1/432 of
        // the stage. The visit that crosses into stage 2 adds just what was left of stage 1.
        if (s1 == 1)
            growth = fraction(after, 1) - fraction(before, s0 == 1 ? 1 : 1);
        else if (s1 == 2 && s0 == 1)
            growth = 1.0f - fraction(before, 1);
        // Halved, so the whole of stage 1 can add about 0.5 to the height at best.
        growth *= 0.5f;
        // The climate is evaluated for growing trees alone, which spares the lookups for the other
        // stages.
        if (growth != 0.0f)
        {
            float h = 0.0f;
            const float m = climate(0, int32_t(v.x[id]), int32_t(v.y[id]), 0.3f, 0.0f, 1.0f, h);
            // Even where the climate factor is 0, a tenth of the growth remains.
            v.height[id] = std::clamp(v.height[id] + growth * (0.1f + 0.9f * m), 0.0f, 1.0f);
        }
    };
    // One draw, r, is held against a chance that shrinks factor by factor, so a seed can be turned
    // down before the costlier climate terms are worked out.
    const auto seedVisit = [&](int k, uint16_t id, float length) {
        CHandVegetation& v = kinds[k];
        if (!v.live[id])
            return;
        const int32_t column = int32_t(v.x[id]), row = int32_t(v.y[id]);
        if (areas[uint32_t(row) * kSide + uint32_t(column)] != kFreeCell)
            return;
        // A period is 1/12 of the year, so a seed probability of 1 gives 0.0375 for a tree and
        // 0.667 for grass.
        float chance = seedProbability[k] * length / kYearMinutes * (k == 0 ? 0.45f : 8.0f);
        // Tested before the draw, so a species at its limit uses up no random numbers.
        if (v.liveCount >= entities[k]->GetCountLimit())
            return;
        const float r = draw();
        if (k == 0)
        {
            chance = ApplySeedAgeFactor(chance, v.level[id] * kTreeLife, kTreeStages.x, kTreeStages.y, kTreeLife);
            if (!(chance > 0.0f))
                return;
            chance *= GetTreeSeedDeviceFactor(kGpuVendorOther);
            // Trees on the outermost ring of the map bounds, or beyond it, seed at half the
            // chance.
            if (!(column >= bounds.minColumn + 1 && row >= bounds.minRow + 1 && column <= bounds.maxColumn - 1 &&
                  row <= bounds.maxRow - 1))
                chance *= 0.5f;
        }
        if (r > chance)
            return;
        float h = 0.0f;
        const float t = GetClimateTemperature(ground, lowest, highest, temperatures.x, temperatures.y);
        chance *= distributions[k]->GetTemperatureFactor(t, 0.2f);
        if (!(r <= chance))
            return;
        // climate() includes the temperature factor already applied above, so it is divided out
        // again. If that factor is 0, the division gives NaN, and the negated comparison below
        // then rejects the seed.
        chance *= climate(k, column, row, 0.2f, 0.25f, 1.0f, h) / distributions[k]->GetTemperatureFactor(t, 0.2f);
        chance *= GetHeightRangeFactor(h, distributions[k]->HeightRangeProperty().Get(), sea);
        if (!(r <= chance))
            return;
        const float distance = GetSeedDistance(draw(), radius[k], false);
        const float turn = 6.2831855f * draw();
        // Clamping to 1 to 299 keeps the cell index inside the 300 x 300 layers whatever the
        // distance.
        const float x = std::clamp(v.x[id] + distance * std::cos(turn), 1.0f, float(kSide) - 1.0f);
        const float y = std::clamp(v.y[id] + distance * std::sin(turn), 1.0f, float(kSide) - 1.0f);
        const int32_t tc = int32_t(x), tr = int32_t(y);
        if (tc == column && tr == row)
            return;
        const uint32_t cell = uint32_t(tr) * kSide + uint32_t(tc);
        // An area cell takes a seed only if it is empty; here a tree may not push out grass.
        if (areas[cell] != kFreeCell && grid[cell] != kFreeCell)
            return;
        if (ground > ground + radius[k].y * 0.25f)
            return;
        // A tree may take over a cell held by grass; grass needs an empty one.
        if (grid[cell] != kFreeCell)
        {
            const bool onGrass = HandleTypeId(grid[cell]) == typeIds[1];
            if (k != 0 || !onGrass)
                return;
            free(1, HandleInstanceId(grid[cell]));
        }
        // The terrain location's rules for the new cell: inside the border (trees keep off the
        // grid's outer two rings, grass off the playable square's outer ring).
        const bool inside =
            k == 0 ? tc >= 2 && tr >= 2 && tc < int32_t(kSide) - 2 && tr < int32_t(kSide) - 2
                   : tc > bounds.minColumn && tr > bounds.minRow && tc < bounds.maxColumn && tr < bounds.maxRow;
        // Drawn before the border test, so a refused seed uses the same number of draws as a
        // planted one. Draws above about 0.863 are capped at a full turn.
        const float angle = std::min(draw() * 7.2830853f, 6.2831855f);
        benchmark::DoNotOptimize(angle);
        if (!inside)
            return;
        // Takes the lowest free id by a linear search. The limit test at the top has already made
        // sure that one exists.
        uint16_t child = 0;
        while (child < v.live.size() && v.live[child])
            ++child;
        if (child >= v.live.size())
            return;
        v.x[child] = x;
        v.y[child] = y;
        // A seedling starts at 2 / 60 = 0.033 of its life, the beginning of stage 1.
        v.level[child] = kTreeStages.x / kTreeLife;
        v.live[child] = 1;
        ++v.liveCount;
        // The handle marks the cell as taken for later seeds and lets a tree find the grass it
        // replaces.
        grid[cell] = MakeInstanceHandle(typeIds[k], child);
    };

    uint64_t visits = 0;
    std::vector<uint16_t> ageSnapshot, seedSnapshot[2];
    uint32_t ageNext = 0, seedNext[2] = {0, 0};
    // Ids are listed in ascending order. Seedlings born after this wait for the next round unless
    // they reuse a listed id.
    const auto snapshotOf = [&](int k, std::vector<uint16_t>& snapshot) {
        snapshot.clear();
        for (uint32_t id = 0; id < kinds[k].live.size(); ++id)
            if (kinds[k].live[id])
                snapshot.push_back(uint16_t(id));
    };
    for (auto _ : state)
    {
        for (uint32_t minute = 0; minute < uint32_t(kYearMinutes); ++minute)
        {
            if (minute % uint32_t(kPeriodMinutes) == 0)
                for (int k = 0; k < 2; ++k)
                {
                    // What rounding left over from the last round is finished before the new
                    // snapshot replaces it. At minute 0 the list is empty and nothing runs.
                    while (seedNext[k] < seedSnapshot[k].size())
                        seedVisit(k, seedSnapshot[k][seedNext[k]++], kPeriodMinutes);
                    snapshotOf(k, seedSnapshot[k]);
                    seedNext[k] = 0;
                    visits += seedSnapshot[k].size();
                }
            if (minute % uint32_t(kAgeMinutes) == 0)
            {
                while (ageNext < ageSnapshot.size())
                    ageVisit(ageSnapshot[ageNext++]);
                snapshotOf(0, ageSnapshot);
                ageNext = 0;
                visits += ageSnapshot.size();
            }
            // Each minute's share of the rounds, with the sweep's rounding.
            const float inPeriod = float(minute % uint32_t(kPeriodMinutes));
            const float inAge = float(minute % uint32_t(kAgeMinutes));
            for (int k = 0; k < 2; ++k)
            {
                const uint32_t count = uint32_t(seedSnapshot[k].size());
                // For 16,383 trees, minute 720 gives a target of 8,192 and minute 1,439 one of
                // 16,372, which leaves 11 for the next period. The leftovers of the year's last
                // round are counted but not visited.
                const uint32_t target = inPeriod > 0.0f ? uint32_t(inPeriod / kPeriodMinutes * float(count) + 0.5f) : 0;
                // The cursor lives across minutes, so each minute handles just the entries between
                // the old target and the new one.
                while (seedNext[k] < std::min(count, target))
                    seedVisit(k, seedSnapshot[k][seedNext[k]++], kPeriodMinutes);
            }
            const uint32_t count = uint32_t(ageSnapshot.size());
            // The same rule over 240 minutes: with 16,383 trees, minute 239 reaches 16,315 and 68
            // wait for the next cycle.
            const uint32_t target = inAge > 0.0f ? uint32_t(inAge / kAgeMinutes * float(count) + 0.5f) : 0;
            while (ageNext < std::min(count, target))
                ageVisit(ageSnapshot[ageNext++]);
        }
    }
    state.counters["visits"] = double(visits);
    state.counters["ns_per_visit"] =
        benchmark::Counter(double(visits), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["trees"] = double(kinds[0].liveCount);
    state.counters["grass"] = double(kinds[1].liveCount);
    state.SetItemsProcessed(int64_t(visits));
}
BENCHMARK(BM_HandVegetationYear)->Unit(benchmark::kMillisecond)->Iterations(1);

// The names must match the registered ones, including the suffix that Iterations(1) adds.
QOR_BENCH_PAIR("A game year of age and seeding over 65,535 grass and 16,383 trees", "BM_VegetationYear/iterations:1",
               "BM_HandVegetationYear/iterations:1", qor_bench::kNoAim);
} // namespace
