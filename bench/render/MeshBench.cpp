// Mesh costs, each against a yardstick in the same run: the sphere generator and a Mesh:Sphere
// rebuild against a hand loop filling the same four lists; ray casts on a 512 x 512-cell grid,
// brute force against a plain ray-triangle loop and through the partition at levels 6 to 8 (with
// the partition's rebuild); and the sorted-id insert and find against std::lower_bound with
// vector::insert.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/SortedIds.h"
#include "engine/render/mesh/MeshGenerators.h"
#include "engine/render/mesh/MeshPrimitive.h"
#include "engine/render/mesh/MeshTypes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr uint32_t kSphereSegments = 256;
constexpr uint32_t kGridCells = 512;

void RegisterTypes()
{
    static bool registered = false;
    if (!registered)
    {
        RegisterBaseNodeTypes();
        RegisterMeshNodeTypes();
        registered = true;
    }
}

// ---- Sphere generation ----------------------------------------------------------------------------

struct CLists
{
    std::vector<uint32_t> index;
    std::vector<F32X3> position;
    std::vector<F32X3> normal;
    std::vector<F32X2> uv;
};

// The same sphere written by the shortest loop that fills the four lists.
void HandSphere(CLists& l, float radius, uint32_t n, uint32_t r)
{
    l.index.clear();
    l.position.resize(size_t(n + 1) * (r + 1));
    l.normal.resize(l.position.size());
    l.uv.resize(l.position.size());
    size_t v = 0;
    for (uint32_t i = 0; i <= n; ++i)
    {
        const float theta = i * 6.2831855f / n, c = std::cos(theta), s = std::sin(theta);
        for (uint32_t j = 0; j <= r; ++j, ++v)
        {
            const float phi = j * 3.1415927f / r, px = radius * std::sin(phi), py = radius * std::cos(phi);
            l.position[v] = {px * c, py, px * s};
            const float f = 1.0f / (radius + 1.1920929e-7f);
            l.normal[v] = {px * c * f, py * f, px * s * f};
            l.uv[v] = {1.0f - float(i) / n, 1.0f - float(j) / r};
        }
    }
    l.index.reserve(size_t(r - 1) * n * 6);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 1; j + 1 < r; ++j)
        {
            const uint32_t a = i * (r + 1) + j, b = a + r + 1;
            l.index.insert(l.index.end(), {b, a + 1, a, b + 1, a + 1, b});
        }
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t a = i * (r + 1), b = a + r + 1;
        l.index.insert(l.index.end(), {b + 1, a + 1, a, a + r - 1, b + r - 1, a + r});
    }
}

void BM_SphereHandLoop(benchmark::State& state)
{
    CLists l;
    for (auto _ : state)
    {
        HandSphere(l, 1.0f, kSphereSegments, kSphereSegments);
        benchmark::DoNotOptimize(l.index.data());
    }
}
BENCHMARK(BM_SphereHandLoop)->Unit(benchmark::kMillisecond);

void BM_GenerateSphere(benchmark::State& state)
{
    CLists l;
    for (auto _ : state)
    {
        l.index.clear();
        l.position.clear();
        l.normal.clear();
        l.uv.clear();
        GenerateSphere(1.0f, kSphereSegments, kSphereSegments, l.index, l.position, &l.normal, &l.uv, 1, 1, {});
        benchmark::DoNotOptimize(l.index.data());
    }
}
BENCHMARK(BM_GenerateSphere)->Unit(benchmark::kMillisecond);

// A parameter write and the read that rebuilds: notifications, derived values and all.
void BM_MeshSphereRebuild(benchmark::State& state)
{
    RegisterTypes();
    CHandle node = CreateNode(CName(u"Mesh:Sphere"), CName(u"BenchSphere"), GetRootNode());
    CMeshSphere* sphere = node.As<CMeshSphere>();
    sphere->ResolutionProperty().Set({kSphereSegments, kSphereSegments});
    float size = 1.0f;
    for (auto _ : state)
    {
        size = size == 1.0f ? 1.5f : 1.0f;
        sphere->SizeProperty().Set(size);
        benchmark::DoNotOptimize(sphere->IndexProperty().Get().data());
    }
    DeleteNode(node);
}
BENCHMARK(BM_MeshSphereRebuild)->Unit(benchmark::kMillisecond);

// ---- Ray casts on a grid -------------------------------------------------------------------------

// A 512 x 512-cell ground grid with gentle hills, and 256 downward rays spread over it.
struct CGrid
{
    CHandle node;
    CMesh* mesh = nullptr;
    std::vector<F32X3> origins;
};

CGrid& Grid()
{
    static CGrid grid;
    if (grid.mesh == nullptr)
    {
        RegisterTypes();
        grid.node = CreateNode(CName(u"Mesh"), CName(u"BenchGrid"), GetRootNode());
        grid.mesh = grid.node.As<CMesh>();
        std::vector<F32X3> positions;
        std::vector<uint32_t> indices;
        for (uint32_t z = 0; z <= kGridCells; ++z)
            for (uint32_t x = 0; x <= kGridCells; ++x)
                positions.push_back({float(x), std::sin(x * 0.05f) * std::cos(z * 0.07f) * 3.0f, float(z)});
        for (uint32_t z = 0; z < kGridCells; ++z)
            for (uint32_t x = 0; x < kGridCells; ++x)
            {
                const uint32_t a = z * (kGridCells + 1) + x, b = a + kGridCells + 1;
                indices.insert(indices.end(), {a, b, b + 1, a, b + 1, a + 1});
            }
        grid.mesh->IndexProperty().Set(std::move(indices));
        grid.mesh->PositionProperty().Set(std::move(positions));
        std::mt19937 random(7);
        std::uniform_real_distribution<float> spread(1.0f, kGridCells - 1.0f);
        for (int i = 0; i < 256; ++i)
            grid.origins.push_back({spread(random) + 0.3f, 20.0f, spread(random) + 0.1f});
    }
    return grid;
}

// The yardstick: Moller-Trumbore over every triangle, keeping the nearest front-facing hit.
bool PlainRayLoop(const std::vector<F32X3>& p, const std::vector<uint32_t>& idx, const F32X3& o, const F32X3& d,
                  float& best)
{
    best = 3.4e38f;
    bool hit = false;
    for (size_t t = 0; t + 2 < idx.size(); t += 3)
    {
        const F32X3 &a = p[idx[t]], &b = p[idx[t + 1]], &c = p[idx[t + 2]];
        const F32X3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
        const F32X3 q{d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
        const float det = e1.x * q.x + e1.y * q.y + e1.z * q.z;
        if (det <= 1e-12f)
            continue;
        const float inv = 1.0f / det;
        const F32X3 s{o.x - a.x, o.y - a.y, o.z - a.z};
        const float u = (s.x * q.x + s.y * q.y + s.z * q.z) * inv;
        if (u < 0.0f || u > 1.0f)
            continue;
        const F32X3 r{s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x};
        const float v = (d.x * r.x + d.y * r.y + d.z * r.z) * inv;
        if (v < 0.0f || u + v > 1.0f)
            continue;
        const float t0 = (e2.x * r.x + e2.y * r.y + e2.z * r.z) * inv;
        if (t0 >= 0.0f && t0 < best)
        {
            best = t0;
            hit = true;
        }
    }
    return hit;
}

void BM_GridPlainRayLoop(benchmark::State& state)
{
    CGrid& grid = Grid();
    grid.mesh->SpacePartitionLevelProperty().Set(0);
    const std::vector<F32X3>& p = grid.mesh->PositionProperty().Get();
    const std::vector<uint32_t>& idx = grid.mesh->IndexProperty().Get();
    size_t i = 0;
    for (auto _ : state)
    {
        float best = 0;
        benchmark::DoNotOptimize(PlainRayLoop(p, idx, grid.origins[i++ % grid.origins.size()], {0, -1, 0}, best));
    }
}
BENCHMARK(BM_GridPlainRayLoop)->Unit(benchmark::kMillisecond);

void BM_GridRaycast(benchmark::State& state)
{
    CGrid& grid = Grid();
    grid.mesh->SpacePartitionLevelProperty().Set(static_cast<uint32_t>(state.range(0)));
    size_t i = 0, hits = 0;
    for (auto _ : state)
    {
        CMeshRayHit hit;
        hits += grid.mesh->Raycast(hit, grid.origins[i++ % grid.origins.size()], {0, -1, 0}, 1, 0, -1);
    }
    state.counters["hit share"] = double(hits) / double(i);
}
BENCHMARK(BM_GridRaycast)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridRaycast)->Arg(6)->Arg(7)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_GridPartitionRebuild(benchmark::State& state)
{
    CGrid& grid = Grid();
    grid.mesh->SpacePartitionLevelProperty().Set(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state)
        grid.mesh->BuildSpacePartition();
}
BENCHMARK(BM_GridPartitionRebuild)->Arg(6)->Arg(7)->Arg(8)->Unit(benchmark::kMillisecond);

// ---- Sorted ids ------------------------------------------------------------------------------------

std::vector<uint32_t> Ids(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint32_t> ids(count);
    for (uint32_t& id : ids)
        id = random();
    return ids;
}

// 100,000 inserts (and as many finds) into a set that starts with 10,000 ids; the set is reset
// outside the timing every round.
template <bool Ours>
void SortedIdRounds(benchmark::State& state)
{
    std::vector<uint32_t> start = Ids(10000, 1);
    std::sort(start.begin(), start.end());
    start.erase(std::unique(start.begin(), start.end()), start.end());
    const std::vector<uint32_t> inserts = Ids(100000, 2);
    std::vector<uint32_t> ids;
    for (auto _ : state)
    {
        state.PauseTiming();
        ids = start;
        ids.reserve(start.size() + inserts.size());
        state.ResumeTiming();
        uint64_t found = 0;
        for (uint32_t value : inserts)
        {
            if constexpr (Ours)
            {
                InsertSortedU32(ids, value);
                found += FindSortedU32(ids, value ^ 1u) != 0xFFFFFFFFu;
            }
            else
            {
                auto it = std::lower_bound(ids.begin(), ids.end(), value);
                if (it == ids.end() || *it != value)
                    ids.insert(it, value);
                auto at = std::lower_bound(ids.begin(), ids.end(), value ^ 1u);
                found += at != ids.end() && *at == (value ^ 1u);
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

void BM_SortedIdsLowerBoundInsert(benchmark::State& state)
{
    SortedIdRounds<false>(state);
}
BENCHMARK(BM_SortedIdsLowerBoundInsert)->Unit(benchmark::kMillisecond);

void BM_SortedIdsInsertFind(benchmark::State& state)
{
    SortedIdRounds<true>(state);
}
BENCHMARK(BM_SortedIdsInsertFind)->Unit(benchmark::kMillisecond);
// GenerateSphere against the hand loop filling the same four lists: within 1.3x.
QOR_BENCH_PAIR("Sphere generator", "BM_GenerateSphere", "BM_SphereHandLoop", 1.3);
// The rebuild through the node against the same hand loop: within 2x.
QOR_BENCH_PAIR("Mesh:Sphere rebuild", "BM_MeshSphereRebuild", "BM_SphereHandLoop", 2.0);
// Brute-force Raycast against the plain ray-triangle loop over the same triangles: within 1.5x.
QOR_BENCH_PAIR("Grid ray cast, brute force", "BM_GridRaycast/0", "BM_GridPlainRayLoop", 1.5);
// The partitioned cast at levels 6 to 8 against the same plain loop: at least 100 times faster.
QOR_BENCH_PAIR("Grid ray cast, partition level 6", "BM_GridRaycast/6", "BM_GridPlainRayLoop", 0.01);
QOR_BENCH_PAIR("Grid ray cast, partition level 7", "BM_GridRaycast/7", "BM_GridPlainRayLoop", 0.01);
QOR_BENCH_PAIR("Grid ray cast, partition level 8", "BM_GridRaycast/8", "BM_GridPlainRayLoop", 0.01);
// InsertSortedU32/FindSortedU32 against std::lower_bound with vector::insert: within 1.2x.
QOR_BENCH_PAIR("Sorted ids insert and find", "BM_SortedIdsInsertFind", "BM_SortedIdsLowerBoundInsert", 1.2);
} // namespace
