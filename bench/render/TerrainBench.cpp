// The terrain's per-frame pass on an 8192 x 8192 heightmap with five levels (root cells of 4096
// down to patches of 256, distances 16 to 256), with the camera standing on the ground (the most
// patches) and 2200 above it (the root cells alone), against a plain recursive loop over the
// same quadtree writing the same patch entries into a vector: the pass's own cost is the camera
// and heightmap look-ups, the outputs and their notifications.
#include "bench/support/Pairs.h"
#include "bench/support/BenchRender.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/RenderFactories.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Texture2.h"
#include "engine/render/instance/InstancerTerrain.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "engine/render/view/View.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Measures how long the terrain node takes to choose its visible patches, beside a bare quadtree
// that makes the same kind of choice from local values. The node side needs a window, a camera, a
// height texture and a heightmap linked together, which are built once and shared by the runs. The
// plain side needs none of these and works from a camera position and five distances. Both place
// the camera at x and z 3000 and take its height from the benchmark argument, and both report
// their patch count, so the two results can be compared.
CNode* MakeNode(const char16_t* type, const char16_t* name, const CHandle& parent)
{
    return CreateNode(CName(type), CName(name), parent).As<CNode>();
}

// Plain pointers to nodes that live in the node tree. A null terrain also stands for a set-up that
// failed.
struct STerrainWorld
{
    CInstancerTerrain* terrain = nullptr;
    CTxCamera3* camera = nullptr;
};

// A flat 8192 x 8192 heightmap, the terrain over it and "/System/Window" looking through a camera.
STerrainWorld* TerrainWorld()
{
    static STerrainWorld world;
    // Remembers that set-up ran, even if it failed, so later calls return the same answer instead
    // of creating the nodes a second time.
    static bool tried = false;
    if (tried)
        return world.terrain != nullptr ? &world : nullptr;
    tried = true;
    qor_bench::RequireRenderDevice();
    if (!FindNodeType(CName(u"Instancer:Terrain")).IsAlive())
    {
        RegisterEngineNodeTypes();
        RegisterRenderNodeTypes();
    }
    const CHandle root = GetRootNode();
    // The system group and the window are looked up first, because another benchmark in this
    // process may have made them already.
    CNode* system = FindNodeFrom(CName(u"/System"), false, root).As<CNode>();
    if (system == nullptr)
        system = MakeNode(u"Group", u"System", root);
    auto* window = FindNodeFrom(CName(u"/System/Window"), false, root).As<CViewBase>();
    if (window == nullptr)
        window = dynamic_cast<CViewBase*>(MakeNode(u"Window", u"Window", system->GetHandle()));
    world.camera = dynamic_cast<CTxCamera3*>(MakeNode(u"Tx:Camera3", u"TerrainEye", root));
    auto* texture = dynamic_cast<CTexture2*>(MakeNode(u"Texture2", u"TerrainHeights", root));
    auto* heightmap = dynamic_cast<CShapeHeightmap*>(MakeNode(u"Shape:Heightmap", u"TerrainGround", root));
    world.terrain = dynamic_cast<CInstancerTerrain*>(MakeNode(u"Instancer:Terrain", u"Terrain", root));
    // One test covers all the casts, since dynamic_cast gives null for a null node as well as for
    // a node of another type.
    if (window == nullptr || world.camera == nullptr || texture == nullptr || heightmap == nullptr ||
        world.terrain == nullptr)
    {
        world.terrain = nullptr;
        return nullptr;
    }
    window->Camera3Property().SetNode(world.camera->GetHandle());
    texture->SizeProperty().Set(U32X2{2, 2});
    texture->PixelFormatProperty().SetIndex(2); // R16
    // 2 x 2 texels of two bytes each make 8 bytes. All samples are equal, so the ground is flat.
    texture->BufferProperty().Set(std::vector<uint8_t>(8, 0));
    heightmap->HeightProperty().Set(100.0f);
    heightmap->SizeProperty().Set(F32X2{8192, 8192});
    heightmap->TextureProperty().SetNode(texture->GetHandle());
    world.terrain->HeightmapProperty().SetNode(heightmap->GetHandle());
    // Without a ready heightmap the terrain is dropped, and the benchmark skips instead of timing
    // a pass over nothing.
    if (!heightmap->GetReady())
        world.terrain = nullptr;
    return world.terrain != nullptr ? &world : nullptr;
}

// The yardstick: the same quadtree as plain recursion over local values.
struct SPlainQuadtree
{
    float camera[3];
    // Indexed by level, with 0 the finest: level 0 pairs edge 256 with distance 16, level 4 pairs
    // edge 4096 with distance 256.
    float distances[5];
    // An entry holds the centre x, the distance of the patch's level, the centre z and the edge.
    std::vector<F32X4> out;

    // Compares the squared distance from the camera to the nearest point of a cube centred on y =
    // 0, which needs no square root. From 2200 up, a root cell with half edge 2048 is 152 away
    // vertically: within 256 for level 4, but beyond 128 for level 3, so it stays whole.
    bool Near(int level, float x, float z, float edge) const
    {
        const float h = edge * 0.5f;
        auto outside = [](float p, float lo, float hi) { return p < lo ? lo - p : p > hi ? p - hi : 0.0f; };
        const float dx = outside(camera[0], x - h, x + h);
        const float dy = outside(camera[1], -h, h);
        const float dz = outside(camera[2], z - h, z + h);
        return dx * dx + dy * dy + dz * dz <= distances[level] * distances[level];
    }
    // Returns false, having written nothing, when the cell is beyond its own level's distance; the
    // caller then decides what covers that area. On the ground at (3000, 3000) four splits leave
    // three coarser siblings each at levels 3, 2 and 1 and four cells at level 0, 13 patches in
    // all.
    bool Subdivide(int level, float x, float z, float edge)
    {
        if (!Near(level, x, z, edge))
            return false;
        // The level test comes first: it ends the recursion and keeps the index from reaching -1.
        if (level > 0 && Near(level - 1, x, z, edge))
        {
            static constexpr float kSigns[4][2] = {{1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
            for (const auto& s : kSigns)
            {
                // A quarter of the edge leads to a child's centre: a root at 2048 with edge 4096
                // has children at 1024 and 3072.
                const float cx = x + s[0] * edge * 0.25f, cz = z + s[1] * edge * 0.25f;
                // A child out of its own range is still written at its own size, so splitting a
                // cell leaves no hole in it.
                if (!Subdivide(level - 1, cx, cz, edge * 0.5f))
                    out.push_back(F32X4{cx, distances[level - 1], cz, edge * 0.5f});
            }
            return true;
        }
        out.push_back(F32X4{x, distances[level], z, edge});
        return true;
    }
};

void TerrainBuildPatches(benchmark::State& state)
{
    STerrainWorld* world = TerrainWorld();
    if (world == nullptr)
    {
        state.SkipWithError("no display or no heightmap");
        return;
    }
    const float height = static_cast<float>(state.range(0));
    world->camera->PositionProperty().Set(F32X3{3000, height, 3000});
    // An untimed pass after the camera moves, so first-time work for the new position stays out of
    // the measurement.
    world->terrain->BuildPatches();
    for (auto _ : state)
    {
        world->terrain->BuildPatches();
        benchmark::DoNotOptimize(world->terrain->GetPositions().data());
    }
    state.counters["patches"] = static_cast<double>(world->terrain->GetVisibleList(0).size());
    state.counters["levels"] = static_cast<double>(world->terrain->LODDataProperty().Get().size());
}
BENCHMARK(TerrainBuildPatches)->Arg(0)->Arg(2200)->Unit(benchmark::kMicrosecond);

void TerrainPlainQuadtree(benchmark::State& state)
{
    SPlainQuadtree tree{{3000, static_cast<float>(state.range(0)), 3000}, {16, 32, 64, 128, 256}, {}};
    for (auto _ : state)
    {
        // Clearing keeps the capacity, so later iterations append without allocating.
        tree.out.clear();
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                tree.Subdivide(4, (j + 0.5f) * 4096.0f, (k + 0.5f) * 4096.0f, 4096.0f);
        benchmark::DoNotOptimize(tree.out.data());
    }
    state.counters["patches"] = static_cast<double>(tree.out.size());
}
BENCHMARK(TerrainPlainQuadtree)->Arg(0)->Arg(2200)->Unit(benchmark::kMicrosecond);
// The names carry the /0 that Google Benchmark appends for the argument.
QOR_BENCH_PAIR("Terrain patches, on the ground", "TerrainBuildPatches/0", "TerrainPlainQuadtree/0", qor_bench::kNoAim);
QOR_BENCH_PAIR("Terrain patches, 2200 above", "TerrainBuildPatches/2200",
               "TerrainPlainQuadtree/2200", qor_bench::kNoAim);
} // namespace
