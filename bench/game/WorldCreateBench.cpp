// A new local map of 1,024 x 1,024 cells made as a new game makes it: the planet's heights around
// the place sampled from the shipped height layers (`BuildAreaHeightTexture`, 1024 a side), the
// shipped generation file's noise and erosion chain run to its end on the render device (frames
// until the terrain height is touched), the water laid (`BuildWater`) and the slope grid computed
// from the heights read back. The yardstick is a plain single-threaded loop of the same noise and
// erosion arithmetic on a 1,024 x 1,024 float array: the fractal gradient noise added, the thermal
// settling, the rain's flux, velocity, erosion and transport steps, the copy into the grid.
//
// Runs under a display (xvfb): the generators are passes of the render device.
#include "bench/support/BenchData.h"
#include "bench/support/Pairs.h"
#include "engine/core/Frame.h"
#include "engine/core/NodePath.h"
#include "engine/files/FileNode.h"
#include "engine/main/Engine.h"
#include "engine/nodes/logic/Switch.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/render/Texture2.h"
#include "game/app/State.h"
#include "game/main/Application.h"
#include "platform/Application.h"
#include "platform/Thread.h"
#include "game/main/GameTypes.h"
#include "game/main/Startup.h"
#include "game/sim/world/HydrologyLocal.h"
#include "game/sim/world/World.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace
{
// Both benchmarks take their side from here, the height texture asked of the planet and the
// yardstick's arrays, so they cover the same number of cells. The local map's Size is set from its
// own string in NewWorld and does not follow a change here.
constexpr uint32_t kWorldSide = 1024;
/// The place: hills east of the Tyrrhenian coast, inside the shipped finer layer.
constexpr float kWorldLongitude = 12.6f;
constexpr float kWorldLatitude = 42.3f;
// Bounds two waits: for the shipped files to load and for the generation chain to finish. With the
// 2 ms sleep per frame the first wait gives up after at least 10 seconds. Reaching the limit only
// ends the loop; the checks after it decide whether the run stops.
constexpr int kWorldFrameLimit = 5000;

CNode* MakeWorldNode(const char16_t* type, const char16_t* path)
{
    return CreateNodeAtPath(CName(type), CName(path), GetRootNode()).As<CNode>();
}

void AddWorldLayer(CNode* folder, const char16_t* name, const F32X4& area, bool bathymetry)
{
    // The name is used twice, as directory and as file: Region gives Heightmap/Region/Region.qor,
    // with Heightmap.tif expected beside it.
    const std::filesystem::path file = qor_bench::SourceRoot() / "data/Tarvion/Data/Tarvion/Entity/Global/Heightmap" /
                                       std::filesystem::path(name) / (std::u16string(name) + u".qor");
    qor_bench::RequireOrExit(std::filesystem::exists(file.parent_path() / "Heightmap.tif"),
                             "the shipped height layer " + file.parent_path().string());
    CHandle layer = CreateNode(CName(u"Group:File"), CName(name), folder->GetHandle());
    CFileNodeCore* core = AsFileNode(layer);
    qor_bench::RequireOrExit(core != nullptr, "the node type Group:File");
    // Turned off before SetFile, so the setting is in place when the file is named. The layer's
    // Area, Baked and Bathymetry values are then made by hand as child nodes.
    core->AutoLoadProperty().SetBool(false);
    core->SetFile(file.u16string());
    dynamic_cast<CF32x4*>(CreateNode(CName(u"F32x4"), CName(u"Area"), layer).As<CNode>())->ValueProperty().Set(area);
    dynamic_cast<CBool*>(CreateNode(CName(u"Bool"), CName(u"Baked"), layer).As<CNode>())->ValueProperty().SetBool(true);
    if (bathymetry)
        dynamic_cast<CBool*>(CreateNode(CName(u"Bool"), CName(u"Bathymetry"), layer).As<CNode>())
            ->ValueProperty()
            .SetBool(true);
}

// Borrowed pointers into the engine's node tree; the struct frees nothing. Once NewWorld returns
// they have been checked to be non-null. terrain is the switch inside Generation that starts the
// chain, not the Local/Terrain group, which holds the height texture.
struct SWorld
{
    CEntityGlobal* global = nullptr;
    CEntityLocal* local = nullptr;
    CSwitch* terrain = nullptr;
    CTexture2* input = nullptr;
    CTexture2* height = nullptr;
};

// userData is the int given to SetChangeCallback, so that int must outlive the registration.
void CountWorldTouch(const CHandle&, void* userData)
{
    ++*static_cast<int*>(userData);
}

/// The engine, the game's node types, the planet with the shipped layers, and the local map with
/// the shipped terrain and generation files loaded; made once for the program.
SWorld& NewWorld()
{
    static SWorld world = [] {
        SWorld made;
        const std::filesystem::path home = std::filesystem::temp_directory_path() / "qor-world-bench";
        // Each run starts with an empty HOME, set before EngineInit, so files left there by an
        // earlier run cannot change the result.
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        std::filesystem::current_path(qor_bench::SourceRoot() / "data" / "Qor" / "Bin" / "x64");
        SetApplicationName(kProductName);
        qor_bench::RequireOrExit(EngineInit(), "the engine (a display)");
        const CHandle module = CreateGameModule();
        // The game's types have to be registered before the first Entity node below is made by its
        // type name.
        qor_bench::RequireOrExit(module.IsAlive() && RegisterGameTypes(module), "the game module");

        made.global = dynamic_cast<CEntityGlobal*>(MakeWorldNode(u"Entity:Global", u"Tarvion/Entity/Global/Entity"));
        qor_bench::RequireOrExit(made.global != nullptr, "the planet entity");
        CNode* folder = MakeWorldNode(u"Group", u"Tarvion/Entity/Global/Heightmap");
        // The benchmark's place lies in both boxes: for Region, 12.6 is between 8 and 22, and 42.3
        // between 35 and 45. Both layers are added before LoadHeightLayers is called.
        AddWorldLayer(folder, u"Menu", F32X4{-30.0f, 10.0f, 60.0f, 70.0f}, false);
        AddWorldLayer(folder, u"Region", F32X4{8.0f, 35.0f, 22.0f, 45.0f}, true);
        // An empty result counts as success.
        qor_bench::RequireOrExit(made.global->LoadHeightLayers().empty(), "readable shipped height layers");

        CNode* terrain = MakeWorldNode(u"Group:File", u"Tarvion/Entity/Local/Terrain");
        qor_bench::RequireOrExit(terrain != nullptr, "the node type Group:File");
        const std::filesystem::path local = qor_bench::SourceRoot() / "data/Tarvion/Data/Tarvion/Entity/Local";
        AsFileNode(terrain->GetHandle())->SetFile((local / "Terrain.qor").u16string());
        made.local = dynamic_cast<CEntityLocal*>(MakeWorldNode(u"Entity:Local", u"Tarvion/Entity/Local/Entity"));
        qor_bench::RequireOrExit(made.local != nullptr, "the local map entity");
        made.local->FindProperty(CName(u"Size")).As<CProperty>()->SetFromString(u"512,1024");
        // Seen from the entity, this path leads to Shape under the sibling Local/Terrain group
        // made above.
        made.local->FindProperty(CName(u"TerrainHeight")).As<CProperty>()->SetFromString(u"../Terrain/Shape");
        // Enabled after Size and TerrainHeight are set, so the entity does not start out with
        // other values.
        made.local->SetState(kStateEnabled);
        CNode* generation = MakeWorldNode(u"Group:File", u"Tarvion/Entity/Local/Entity/Generation");
        AsFileNode(generation->GetHandle())->SetFile((local / "Generation.qor").u16string());
        // The three nodes appear as the files finish loading, so all are looked up anew on each
        // pass, before the frame is run. The loop ends on the first pass that finds them all.
        for (int frame = 0; frame < kWorldFrameLimit; ++frame)
        {
            made.terrain = FindNodeAtPath(u"/Tarvion/Entity/Local/Entity/Generation/Terrain").As<CSwitch>();
            made.input = FindNodeAtPath(u"/Tarvion/Entity/Local/Entity/Generation/HeightGlobal").As<CTexture2>();
            made.height = FindNodeAtPath(u"/Tarvion/Entity/Local/Terrain/Texture/Height").As<CTexture2>();
            if (made.terrain != nullptr && made.input != nullptr && made.height != nullptr)
                break;
            EngineFrame();
            // The files load in jobs, which need time more than frames.
            SleepMicroseconds(2000);
        }
        qor_bench::RequireOrExit(made.height != nullptr, "the shipped Terrain.qor with Texture/Height");
        qor_bench::RequireOrExit(made.terrain != nullptr && made.input != nullptr,
                                 "the shipped Generation.qor with Terrain and HeightGlobal");
        // The generators' one-shot runs take as many steps a frame as they allow.
        SetFixedFrameDelta(1.0);
        return made;
    }();
    return world;
}

void BM_NewWorld1024(benchmark::State& state)
{
    // Fetched before the timed loop, so engine start and file loading are not measured.
    SWorld& world = NewWorld();
    int touches = 0;
    world.height->SetChangeCallback(CountWorldTouch, &touches);
    int frames = 0;
    for (auto _ : state)
    {
        // The cursor goes to None for one frame so that setting it to Erode below is a real change
        // in each iteration, including the second, when it would still stand at Erode.
        world.terrain->CursorProperty().Set(u"None");
        EngineFrame();
        // Cleared after the None frame, so a touch caused by switching off is not taken for the
        // end of the new run.
        touches = 0;
        F32X2 range{0.0f, 0.0f};
        world.global->BuildAreaHeightTexture(world.input, kWorldSide, kWorldLongitude, kWorldLatitude,
                                             kWorldSide * 0.001f, 1.0f, &range, 25.0f);
        world.terrain->CursorProperty().Set(u"Erode");
        // Stops after the frame in which the callback fired: a touch during the third EngineFrame
        // leaves frames at 3. The count is declared outside the loop, so the counter reports the
        // last iteration.
        for (frames = 0; frames < kWorldFrameLimit && touches == 0; ++frames)
            EngineFrame();
        // Water and slopes come after the wait because they need the finished heights.
        world.local->GetHydrology().BuildWater();
        world.local->ComputeSlopeGrid();
    }
    // touches is a local of this function, so the callback is removed before it goes out of scope.
    world.height->SetChangeCallback(nullptr, nullptr);
    // touches restarts in each iteration, so this checks the last one. Zero means the frame limit
    // was reached first.
    qor_bench::RequireOrExit(touches == 1, "the terrain height touched once by the generation chain");
    state.counters["frames"] = frames;
}
// Wall-clock time is used because work done by the render device and other threads would not show
// in this thread's CPU time.
BENCHMARK(BM_NewWorld1024)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// ---- The yardstick: the same noise and erosion arithmetic in one plain loop ----------------------

struct SGradients
{
    float g[256][3];
    SGradients()
    {
        // A fixed start value gives the same table on every run; the unsigned arithmetic wraps by
        // design.
        uint32_t state = 7;
        for (auto& v : g)
        {
            float length = 0.0f;
            for (float& c : v)
            {
                state = state * 1664525u + 1013904223u;
                // The top 24 bits fit a float exactly; divided by 2^23 and shifted they give -1 up
                // to just below 1.
                c = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
                length += c * c;
            }
            // The floor keeps the division below from meeting a zero length.
            length = std::sqrt(std::max(length, 1e-6f));
            for (float& c : v)
                c /= length;
        }
    }
};

float PlainFade(float t)
{
    return t * t * (3.0f - 2.0f * t);
}

float PlainGradient(const SGradients& table, int cx, int cy, int cz, float x, float y, float z, int seed)
{
    // The sum stays well inside int here: in the sixth octave the lattice coordinates reach about
    // 490, which gives roughly 16 million. The shift then folds higher bits into the low byte that
    // picks one of the 256 gradients.
    uint32_t index = static_cast<uint32_t>(1619 * cx + 31337 * cy + 6971 * cz + 1013 * seed);
    index ^= index >> 8;
    const float* g = table.g[index & 255u];
    return (g[0] * (x - cx) + g[1] * (y - cy) + g[2] * (z - cz)) * 2.12f;
}

float PlainNoise(const SGradients& table, float x, float y, float z, int seed)
{
    // floor rather than a bare cast, which would round -0.5 to 0 instead of -1 and break the
    // lattice below zero.
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y)),
              z0 = static_cast<int>(std::floor(z));
    const float sx = PlainFade(x - x0), sy = PlainFade(y - y0), sz = PlainFade(z - z0);
    float n[8];
    // The bits of k choose the corner: bit 0 steps x, bit 1 y, bit 2 z, so k = 5 is (x0 + 1, y0,
    // z0 + 1). The mixing below pairs the corners in this order.
    for (int k = 0; k < 8; ++k)
        n[k] = PlainGradient(table, x0 + (k & 1), y0 + ((k >> 1) & 1), z0 + (k >> 2), x, y, z, seed);
    auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
    const float a = mix(mix(n[0], n[1], sx), mix(n[2], n[3], sx), sy);
    const float b = mix(mix(n[4], n[5], sx), mix(n[6], n[7], sx), sy);
    return mix(a, b, sz);
}

/// The chain's arithmetic on plain arrays, one thread: its settings are those of Generation.qor.
void PlainWorld(std::vector<float>& ground, const std::vector<float>& input, const SGradients& table)
{
    constexpr int n = static_cast<int>(kWorldSide);
    const size_t cells = static_cast<size_t>(n) * n;
    // Detail: six octaves of gradient noise, levels to +-0.025, added.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            // Cell centres are spread over 0 to 8 noise units.
            const float px = (x + 0.5f) / n * 8.0f, py = (y + 0.5f) / n * 8.0f;
            float frequency = 1.5f, amplitude = 1.0f, sum = 0.0f, weight = 0.0f;
            for (int octave = 0; octave < 6; ++octave)
            {
                sum += PlainNoise(table, px * frequency, py * frequency, 0.0f, 7 + octave) * amplitude;
                weight += amplitude;
                frequency *= 2.1f;
                amplitude *= 0.5f;
            }
            // Dividing by the summed amplitudes (1.96875 for six octaves) keeps the range
            // independent of the octave count. A value of 0.65 gives t = 0.75 and adds 0.0125 to
            // the height.
            const float value = sum / weight * 0.5f + 0.5f;
            const float t = std::clamp((value - 0.2f) / 0.6f, 0.0f, 1.0f);
            ground[static_cast<size_t>(y) * n + x] = input[static_cast<size_t>(y) * n + x] + (-0.025f + 0.05f * t);
        }
    // Thermal settling: 12 iterations of two half-passes.
    std::vector<float> work(cells);
    const float talus = 2.0f / n;
    // The buffers swap roles on each pass, so no cell reads a neighbour already changed in it. The
    // count must stay even for the result to end in ground.
    for (int pass = 0; pass < 24; ++pass)
    {
        std::vector<float>& from = pass % 2 == 0 ? ground : work;
        std::vector<float>& to = pass % 2 == 0 ? work : ground;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
            {
                const float h = from[static_cast<size_t>(y) * n + x];
                float change = 0.0f;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        if (dx == 0 && dy == 0)
                            continue;
                        // Beyond the border the nearest edge cell is read, so the map's edge
                        // neither gains nor loses through missing neighbours.
                        const int qx = std::clamp(x + dx, 0, n - 1), qy = std::clamp(y + dy, 0, n - 1);
                        const float drop = from[static_cast<size_t>(qy) * n + qx] - h;
                        // Only the part of a difference above the talus, 2/1024 or about 0.00195,
                        // moves material; a gentler slope is left as it is.
                        change += (drop > 0.0f ? 1.0f : drop < 0.0f ? -1.0f : 0.0f) * std::max(std::fabs(drop) - talus, 0.0f);
                    }
                to[static_cast<size_t>(y) * n + x] = h + change * 0.5f * 0.0625f;
            }
    }
    // Rain: 240 steps of flux, velocity, erosion and transport (open borders).
    constexpr float kStep = 0.005f, kGravity = 9.81f, kScale = 100.0f, kRain = 0.2f, kEvaporation = 0.5f;
    // In order: the capacity factor, the share of free capacity picked up per step, and the share
    // of the excess dropped per step.
    const float erosion[3] = {0.05f, 0.3f, 0.1f};
    // Flux holds four outflows per cell in the order of offsets. Flow starts at 0.5 because
    // velocities are stored shifted by that much, so 0.5 means still water.
    std::vector<float> water(cells, 0.0f), sediment(cells, 0.0f), flux(cells * 4, 0.0f), flow(cells * 2, 0.5f);
    auto at = [&](int x, int y) { return static_cast<size_t>(y) * n + x; };
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < n && y < n; };
    // The velocity pass relies on this order: the left neighbour's entry 0 flows into this cell,
    // the right neighbour's entry 1, and likewise 2 and 3 along y.
    const int offsets[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int step = 0; step < 240; ++step)
    {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
            {
                const size_t i = at(x, y);
                const float surface = (ground[i] + water[i]) * kScale;
                float* f = &flux[i * 4];
                for (int k = 0; k < 4; ++k)
                {
                    const int qx = x + offsets[k][0], qy = y + offsets[k][1];
                    // Outside the map the surface counts as 0, so water runs off the borders.
                    const float neighbour = inside(qx, qy) ? (ground[at(qx, qy)] + water[at(qx, qy)]) * kScale : 0.0f;
                    f[k] = std::max(0.0f, f[k] * 0.99f + kStep * kGravity * (surface - neighbour));
                }
                const float total = f[0] + f[1] + f[2] + f[3];
                const float volume = water[i] * kScale;
                // A cell may not give away more than it holds: with volume 1 and total 400, 400 *
                // 0.005 = 2, so each flux is halved. On the first step there is no water and all
                // fluxes become 0.
                if (total * kStep > volume && total > 0.0f)
                    for (int k = 0; k < 4; ++k)
                        f[k] *= volume / (total * kStep);
            }
        // A separate pass, since it reads the neighbours' fluxes and needs them all finished and
        // limited.
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
            {
                const size_t i = at(x, y);
                const float* own = &flux[i * 4];
                float inflow = 0.0f, dx = 0.0f, dy = 0.0f;
                if (x > 0) { inflow += flux[at(x - 1, y) * 4 + 0]; dx += flux[at(x - 1, y) * 4 + 0] - own[1]; }
                if (x < n - 1) { inflow += flux[at(x + 1, y) * 4 + 1]; dx += own[0] - flux[at(x + 1, y) * 4 + 1]; }
                if (y > 0) { inflow += flux[at(x, y - 1) * 4 + 2]; dy += flux[at(x, y - 1) * 4 + 2] - own[3]; }
                if (y < n - 1) { inflow += flux[at(x, y + 1) * 4 + 3]; dy += own[2] - flux[at(x, y + 1) * 4 + 3]; }
                const float outflow = own[0] + own[1] + own[2] + own[3];
                // Fluxes are in scaled units, hence the division by kScale. A dry cell without
                // flow gets 0.001 of rain and keeps 0.0009975 after evaporation.
                float w = water[i] + kStep * (inflow - outflow) / kScale + kRain * kStep;
                w *= 1.0f - std::clamp(kEvaporation * kStep, 0.0f, 1.0f);
                w = std::clamp(w, 0.0f, 1.0f);
                water[i] = w;
                // The floor avoids dividing by zero in a dry cell.
                const float depth = std::max(w * kScale, 1e-3f);
                // dx adds the flow through two faces, hence the half. Velocity is stored as v *
                // 0.1 + 0.5, so 2 becomes 0.7, and anything beyond 5 either way is cut off; the
                // later passes undo this with (f - 0.5) * 10.
                flow[i * 2] = std::clamp(dx * 0.5f / depth * 0.1f + 0.5f, 0.0f, 1.0f);
                flow[i * 2 + 1] = std::clamp(dy * 0.5f / depth * 0.1f + 0.5f, 0.0f, 1.0f);
            }
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
            {
                const size_t i = at(x, y);
                const float vx = (flow[i * 2] - 0.5f) * 10.0f, vy = (flow[i * 2 + 1] - 0.5f) * 10.0f;
                const float speed = std::sqrt(vx * vx + vy * vy);
                const float slope = x > 0 && x < n - 1 ? std::fabs(ground[i + 1] - ground[i - 1]) * kScale * 0.5f : 0.0f;
                // The slope floor lets moving water carry something on flat ground; still water
                // has capacity 0 and drops sediment.
                const float capacity = erosion[0] * speed * std::max(slope, 0.05f);
                const float s = sediment[i];
                // At speed 2 and slope 0.5 the capacity is 0.05: sediment of 0.02 picks up 0.009,
                // while 0.07 drops 0.002.
                float change = s < capacity ? erosion[1] * (capacity - s) : -erosion[2] * (s - capacity);
                // A cell cannot drop more than it carries nor be dug below 0.
                change = std::clamp(change, -s, ground[i]);
                ground[i] -= change;
                sediment[i] = std::clamp(s + change, 0.0f, 1.0f);
            }
        for (size_t i = 0; i < cells; ++i)
        {
            const float vx = (flow[i * 2] - 0.5f) * 10.0f, vy = (flow[i * 2 + 1] - 0.5f) * 10.0f;
            // Slow water leaves up to a tenth of its sediment: at speed 0.4 it is 6 percent, from
            // speed 1 nothing. What the ground gains the sediment loses.
            const float settle = sediment[i] * std::clamp(1.0f - std::sqrt(vx * vx + vy * vy), 0.0f, 1.0f) * 0.1f;
            ground[i] += settle;
            sediment[i] -= settle;
        }
    }
    for (float& h : ground)
        h = std::clamp(h, 0.0f, 1.0f);
}

void BM_PlainWorld1024(benchmark::State& state)
{
    const SGradients table;
    std::vector<float> input(static_cast<size_t>(kWorldSide) * kWorldSide), ground(input.size());
    // A smooth wave surface between about 0.2 and 0.7, which leaves room for the added detail
    // inside 0 to 1.
    for (uint32_t y = 0; y < kWorldSide; ++y)
        for (uint32_t x = 0; x < kWorldSide; ++x)
            input[static_cast<size_t>(y) * kWorldSide + x] =
                0.4f + 0.2f * std::sin(x * 0.01f) * std::cos(y * 0.013f) + 0.1f * y / kWorldSide;
    for (auto _ : state)
    {
        // ground is rewritten from input at the start of the call, so nothing carries over from an
        // earlier one.
        PlainWorld(ground, input, table);
        benchmark::DoNotOptimize(ground.data());
    }
}
BENCHMARK(BM_PlainWorld1024)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The names must repeat the registered ones with their iterations and real_time suffixes, so a
// change to either registration has to be made here as well.
QOR_BENCH_PAIR("A 1024 x 1024 world: layers, noise, erosion, water, slopes", "BM_NewWorld1024/iterations:2/real_time",
               "BM_PlainWorld1024/iterations:1/real_time", 2.0);
} // namespace
