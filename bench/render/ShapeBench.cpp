// Height service and spline mesh costs, each against a yardstick in the same run: 1,000,000
// SampleHeight calls on a 1024 x 1024 grid against a hand-written bilinear sample of the same
// floats; the heightmap's ray test against a plain loop over every grid triangle; a Mesh:Spline of
// 1,000 copies of a 500-vertex source against a hand loop placing the same vertices from the
// length table; 100 trails of MaxEdges 256 per frame; and the ear clipping of a 100,000-point
// outline. Needs a display (xvfb-run) for the height texture.
#include "bench/support/Pairs.h"
#include "bench/support/BenchRender.h"
#include "engine/core/Counter.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/RenderFactories.h"
#include "engine/render/Texture2.h"
#include "engine/render/mesh/MeshShape.h"
#include "engine/render/mesh/MeshTrail.h"
#include "engine/render/mesh/MeshTypes.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "engine/render/shape/ShapeSpline.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// Texels along each side. The heightmap is also 1024 units wide, so one texel covers one unit, and
// HeightmapRayEveryTriangle relies on that when it uses row and column numbers as positions.
constexpr uint32_t kGrid = 1024;
constexpr uint32_t kSamples = 1000000;
constexpr uint32_t kRays = 64;

// Called by each set-up that creates nodes; the flag makes every call after the first do nothing.
// A type has to be registered before CreateNode can be asked for it.
void RegisterTypes()
{
    static bool registered = false;
    if (registered)
        return;
    RegisterBaseNodeTypes();
    RegisterNodeType(u"Tx", u"", [](const char16_t* name) -> CNode* { return new CTx(name); }, true).Release();
    for (const char16_t* type : {u"Shape:Heightmap", u"Shape:Spline"})
        RegisterNodeType(type, u"", FindRenderNodeFactory(type), true).Release();
    RegisterNodeType(u"Texture2", u"", [](const char16_t* name) -> CNode* { return new CTexture2(name); }, true)
        .Release();
    RegisterMeshNodeTypes();
    RegisterShapeMeshNodeTypes();
    registered = true;
}

// z and x are paired by index, one pair per height sample, and so are origins and directions, one
// pair per ray. shape points at the node that heightmap refers to.
struct SHeightBench
{
    CHandle texture, heightmap;
    CShapeHeightmap* shape = nullptr;
    std::vector<float> z, x;
    std::vector<F32X3> origins, directions;
};

// Built on the first call and shared by the four height benchmarks. The object is never deleted,
// so its handles and arrays stay valid until the process ends.
SHeightBench* HeightBench()
{
    static SHeightBench* bench = [] {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        qor_bench::RequireRenderDevice();
        RegisterTypes();
        SHeightBench* b = new SHeightBench();
        b->texture = CreateNode(CName(u"Texture2"), CName(u"BenchHeights"), GetRootNode());
        CTexture2* texture = b->texture.As<CTexture2>();
        texture->SizeProperty().Set(U32X2{kGrid, kGrid});
        texture->PixelFormatProperty().SetIndex(24);
        std::vector<float> values(size_t(kGrid) * kGrid);
        // The waves keep each value between 0.5 - 0.3 = 0.2 and 0.5 + 0.3 = 0.8. With the Height
        // of 50 set below, the ground lies between 10 and 40.
        for (uint32_t r = 0; r < kGrid; ++r)
            for (uint32_t c = 0; c < kGrid; ++c)
                values[size_t(r) * kGrid + c] = 0.5f + 0.25f * std::sin(c * 0.031f) * std::cos(r * 0.027f) +
                                                0.05f * std::sin((c + 3 * r) * 0.41f);
        // The texture takes raw bytes: 1024 * 1024 floats of 4 bytes each, copied bit for bit, so
        // the pixel format set above has to agree with one float per texel.
        std::vector<uint8_t> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        texture->BufferProperty().Set(bytes);
        b->heightmap = CreateNode(CName(u"Shape:Heightmap"), CName(u"BenchGround"), GetRootNode());
        b->shape = b->heightmap.As<CShapeHeightmap>();
        b->shape->HeightProperty().Set(50.0f);
        b->shape->SizeProperty().Set(F32X2{1024.0f, 1024.0f});
        b->shape->TextureProperty().SetNode(b->texture);
        // The result is dropped; the call is made here so that anything it does the first time
        // stays out of the timed loops.
        b->shape->GetHeights();
        // The fixed seed gives a build the same samples and rays on every run. All draws come from
        // one stream, so changing kSamples also changes the rays.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (uint32_t i = 0; i < kSamples; ++i)
        {
            b->z.push_back(unit(random) * 1023.0f);
            b->x.push_back(unit(random) * 1023.0f);
        }
        for (uint32_t i = 0; i < kRays; ++i)
        {
            // Starts at 120, well above the highest ground of 40. The direction falls by 1 for up
            // to 0.5 sideways on each axis, so a ray that starts near an edge can leave the grid
            // before it reaches the ground.
            b->origins.push_back({unit(random) * 1024.0f, 120.0f, unit(random) * 1024.0f});
            F32X3 d{unit(random) - 0.5f, -1.0f, unit(random) - 0.5f};
            const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            b->directions.push_back({d.x / l, d.y / l, d.z / l});
        }
        return b;
    }();
    return bench;
}
} // namespace

static void SampleHeightOneMillion(benchmark::State& state)
{
    SHeightBench* b = HeightBench();
    if (b == nullptr)
    {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state)
    {
        float sum = 0.0f;
        // Summing every sample and passing the sum to DoNotOptimize keeps the compiler from
        // removing the calls. The argument order is z, then x.
        for (uint32_t i = 0; i < kSamples; ++i)
            sum += b->shape->SampleHeight(b->z[i], b->x[i]);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(SampleHeightOneMillion)->Unit(benchmark::kMillisecond);

// The same cell-centred bilinear sample of the same floats, written inline.
static void HandBilinearOneMillion(benchmark::State& state)
{
    SHeightBench* b = HeightBench();
    if (b == nullptr)
    {
        state.SkipWithError("no display");
        return;
    }
    const float* grid = b->shape->GetHeights();
    const F32X2 scale = b->shape->GetTexelScale();
    // These repeat the Height given to the shape in HeightBench() and must follow it, or the two
    // loops stop computing the same heights.
    const float height = 50.0f, base = 0.0f;
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (uint32_t i = 0; i < kSamples; ++i)
        {
            // z runs along the columns and x along the rows. The half texel moves from cell
            // corners to cell centres: with a scale of 1, z = 10.25 gives u = 9.75, so columns 9
            // and 10 are blended with weights 0.25 and 0.75.
            const float u = b->z[i] * scale.x - 0.5f, v = b->x[i] * scale.y - 0.5f;
            // A sample less than half a texel from the low edge floors to -1; the clamps on both
            // indices keep every read inside the grid.
            const int c0 = std::max(0, std::min(static_cast<int>(std::floor(u)), int(kGrid) - 1));
            const int r0 = std::max(0, std::min(static_cast<int>(std::floor(v)), int(kGrid) - 1));
            const int c1 = std::min(c0 + 1, int(kGrid) - 1), r1 = std::min(r0 + 1, int(kGrid) - 1);
            const float fu = u - std::floor(u), fv = v - std::floor(v);
            const float* row0 = grid + size_t(r0) * kGrid;
            const float* row1 = grid + size_t(r1) * kGrid;
            // Blends along the columns in each of the two rows first, by fu, then between the rows
            // by fv.
            const float s = ((1 - fu) * row0[c0] + fu * row0[c1]) * (1 - fv) + ((1 - fu) * row1[c0] + fu * row1[c1]) * fv;
            sum += s * height + base;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(HandBilinearOneMillion)->Unit(benchmark::kMillisecond);
// SampleHeight against a hand-written bilinear sample of the same floats: within 1.5x.
QOR_BENCH_PAIR("1,000,000 height samples", "SampleHeightOneMillion", "HandBilinearOneMillion", 1.5);

// One ray an iteration, taken in turn from the same 64 as the yardstick below, so the two time the
// same work: the ray test's answer (distance, point, normal) against the nearest hit of every grid
// triangle.
static void HeightmapRayTest(benchmark::State& state)
{
    SHeightBench* b = HeightBench();
    if (b == nullptr)
    {
        state.SkipWithError("no display");
        return;
    }
    uint32_t hits = 0, ray = 0;
    for (auto _ : state)
    {
        float t = 0.0f;
        F32X3 p{}, n{};
        // The modulo walks the 64 rays in turn. The average covers them evenly only once many
        // iterations have run.
        hits += b->shape->IntersectRay(t, p, n, b->origins[ray % kRays], b->directions[ray % kRays]) ? 1 : 0;
        ++ray;
        benchmark::DoNotOptimize(t);
    }
    // A rate counter is divided by the elapsed time, so this shows rays per second.
    state.counters["rays"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
    // The share of rays that met the ground: 48 hits in 64 iterations would show 0.75.
    state.counters["hit"] = double(hits) / double(state.iterations());
}
BENCHMARK(HeightmapRayTest)->Unit(benchmark::kMicrosecond);

// Every grid triangle (vertices at texel corners, as the ray test builds them), Moller-Trumbore.
static void HeightmapRayEveryTriangle(benchmark::State& state)
{
    SHeightBench* b = HeightBench();
    if (b == nullptr)
    {
        state.SkipWithError("no display");
        return;
    }
    const float* grid = b->shape->GetHeights();
    // One more corner than texels each way, 1025 * 1025 in all, filled before timing so that the
    // loop measures only the triangle tests.
    std::vector<F32X3> corners(size_t(kGrid + 1) * (kGrid + 1));
    // Row r becomes x and column c becomes z, the same axes as in SampleHeight's yardstick. The
    // factor 50 is the shape's Height.
    for (uint32_t r = 0; r <= kGrid; ++r)
        for (uint32_t c = 0; c <= kGrid; ++c)
            corners[size_t(r) * (kGrid + 1) + c] = {float(r),
                                                    SampleFloatGridBilinear(grid, kGrid, kGrid, float(c), float(r), nullptr) * 50.0f,
                                                    float(c)};
    uint32_t ray = 0;
    for (auto _ : state)
    {
        const F32X3 o = b->origins[ray % kRays], d = b->directions[ray % kRays];
        ++ray;
        float best = FLT_MAX;
        // Keeps in best the smallest distance found so far. The directions are unit vectors, so t
        // is a true distance along the ray.
        auto tri = [&](const F32X3& a, const F32X3& bb, const F32X3& c) {
            const F32X3 e1{bb.x - a.x, bb.y - a.y, bb.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
            const F32X3 pv{d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
            const float det = e1.x * pv.x + e1.y * pv.y + e1.z * pv.z;
            // A determinant near zero means the ray runs parallel to the triangle, and the
            // division below would blow up. Its sign is not tested, so hits from either side
            // count.
            if (std::fabs(det) < 1e-12f)
                return;
            const float inv = 1.0f / det;
            const F32X3 tv{o.x - a.x, o.y - a.y, o.z - a.z};
            // u and v are the hit's weights along the two edges; a negative one, or a sum above 1,
            // puts the hit outside the triangle, and returning early saves the remaining products.
            const float u = (tv.x * pv.x + tv.y * pv.y + tv.z * pv.z) * inv;
            if (u < 0.0f || u > 1.0f)
                return;
            const F32X3 qv{tv.y * e1.z - tv.z * e1.y, tv.z * e1.x - tv.x * e1.z, tv.x * e1.y - tv.y * e1.x};
            const float v = (d.x * qv.x + d.y * qv.y + d.z * qv.z) * inv;
            if (v < 0.0f || u + v > 1.0f)
                return;
            const float t = (e2.x * qv.x + e2.y * qv.y + e2.z * qv.z) * inv;
            if (t >= 0.0f && t < best)
                best = t;
        };
        // No early exit and no spatial structure: 1024 * 1024 * 2 = 2,097,152 triangle tests for
        // one ray.
        for (uint32_t r = 0; r < kGrid; ++r)
            for (uint32_t c = 0; c < kGrid; ++c)
            {
                const size_t a = size_t(r) * (kGrid + 1) + c;
                // Corner a is row r, column c, and a + kGrid + 1 is the same column one row on.
                // The quad is split along the diagonal from a + 1 to a + kGrid + 1, which both
                // triangles share.
                tri(corners[a], corners[a + 1], corners[a + kGrid + 1]);
                tri(corners[a + 1], corners[a + kGrid + 2], corners[a + kGrid + 1]);
            }
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(HeightmapRayEveryTriangle)->Unit(benchmark::kMillisecond);
// The ray test against every grid triangle, one ray each: at least 100 times faster.
QOR_BENCH_PAIR("Heightmap ray test", "HeightmapRayTest", "HeightmapRayEveryTriangle", 0.01);

namespace
{
struct SSplineBench
{
    CHandle spline, source, mesh;
    CShapeSpline* shape = nullptr;
    CMesh* sourceMesh = nullptr;
    CMeshSpline* splineMesh = nullptr;
};

SSplineBench* SplineBench()
{
    static SSplineBench* bench = [] {
        RegisterTypes();
        SSplineBench* b = new SSplineBench();
        b->spline = CreateNode(CName(u"Shape:Spline"), CName(u"BenchPath"), GetRootNode());
        b->shape = b->spline.As<CShapeSpline>();
        std::vector<F32X3> knots;
        // Eleven knots make ten segments, 100 apart in x, with z switching between 0 and 30 so
        // that the path bends at every knot.
        for (int i = 0; i <= 10; ++i)
            knots.push_back({static_cast<float>(i) * 100.0f, 0.0f, (i % 2) * 30.0f});
        b->shape->PositionProperty().Set(knots);
        // Done after the knots are set and before the length is read below, because the source
        // mesh's depth is derived from that length.
        b->shape->ComputeControlPoints();
        // 500 vertices through a depth of exactly L / 1000, so roundf gives 1,000 copies.
        const float depth = b->shape->LengthProperty().Get() / 1000.0f;
        b->source = CreateNode(CName(u"Mesh"), CName(u"BenchSource"), GetRootNode());
        b->sourceMesh = b->source.As<CMesh>();
        std::vector<F32X3> positions, normals;
        std::vector<F32X2> uvs;
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < 500; ++i)
        {
            // Ten rings of 50 vertices: i % 50 picks the place on the ring, at 1/50 of a turn
            // each, and i / 50 the ring. Ring 0 has z = 0 and ring 9 has z = depth, so the mesh
            // spans the full depth.
            const float a = static_cast<float>(i % 50) * 0.1256637f;
            const float z = depth * static_cast<float>(i / 50) / 9.0f;
            positions.push_back({std::cos(a), std::sin(a), z});
            normals.push_back({std::cos(a), std::sin(a), 0.0f});
            uvs.push_back({static_cast<float>(i % 50) / 50.0f, z});
        }
        // Stops at i = 448, where i + 51 = 499 is the last vertex. The strip runs on from ring to
        // ring: i = 49 joins 49 and 99 to 50 and 100, the first vertices of the next rings.
        for (uint32_t i = 0; i + 51 < 500; ++i)
            indices.insert(indices.end(), {i, i + 50, i + 1, i + 1, i + 50, i + 51});
        b->sourceMesh->PositionProperty().Set(positions);
        b->sourceMesh->NormalProperty().Set(normals);
        b->sourceMesh->UVProperty().Set(uvs);
        b->sourceMesh->IndexProperty().Set(indices);
        b->mesh = CreateNode(CName(u"Mesh:Spline"), CName(u"BenchRail"), GetRootNode());
        b->splineMesh = b->mesh.As<CMeshSpline>();
        // Only links the nodes; the benchmark itself asks for the geometry through Generate.
        b->splineMesh->SplineProperty().SetNode(b->spline);
        b->splineMesh->MeshProperty().SetNode(b->source);
        return b;
    }();
    return bench;
}
} // namespace

static void MeshSplineThousandCopies(benchmark::State& state)
{
    SSplineBench* b = SplineBench();
    size_t vertices = 0;
    for (auto _ : state)
    {
        b->splineMesh->Generate(nullptr);
        vertices = b->splineMesh->PositionProperty().GetStored().size();
        benchmark::DoNotOptimize(vertices);
    }
    // 1,000 copies of 500 vertices should give 500,000 here and in the hand loop; another number
    // means that the copy count was rounded differently.
    state.counters["vertices"] = double(vertices);
}
BENCHMARK(MeshSplineThousandCopies)->Unit(benchmark::kMillisecond);

// The same vertices placed by a hand loop from the same length table and segment curves.
static void HandSplineThousandCopies(benchmark::State& state)
{
    SSplineBench* b = SplineBench();
    CShapeSpline* spline = b->shape;
    std::vector<float> table;
    std::vector<uint32_t> segments;
    std::vector<float> parameters;
    // Only the lengths are used below. The loop treats entry j as the length at knot j, so that
    // segment j - 1 lies between entries j - 1 and j.
    spline->BuildLengthTable(table, segments, parameters);
    const uint32_t knots = spline->GetKnotCount();
    // One curve per pair of neighbouring knots, so 11 knots give 10 curves, fetched before timing.
    std::vector<CBezier> curves(knots - 1);
    for (uint32_t i = 0; i + 1 < knots; ++i)
        spline->GetSegment(curves[i], i);
    const std::vector<F32X3> source = b->sourceMesh->PositionProperty().Get();
    const std::vector<F32X3> normals = b->sourceMesh->NormalProperty().Get();
    const std::vector<F32X2> uvs = b->sourceMesh->UVProperty().Get();
    const F32X3 box = b->sourceMesh->AABBSizeProperty().Get();
    const F32X3 boxOffset = b->sourceMesh->AABBOffsetProperty().Get();
    const float length = spline->LengthProperty().Get();
    std::vector<F32X3> position, normal;
    std::vector<F32X2> uv;
    // The small term keeps the division defined: a zero vector comes back as zero instead of NaN.
    auto unit = [](const F32X3& v) {
        const float k = 1.0f / (std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) + 1.1920929e-7f);
        return F32X3{v.x * k, v.y * k, v.z * k};
    };
    for (auto _ : state)
    {
        // Rounded, not truncated: the depth is a thousandth of the length, and a float quotient
        // just below 1,000 would otherwise lose a copy.
        const uint32_t copies = static_cast<uint32_t>(std::round(length / box.z));
        const size_t nv = source.size();
        // After the first iteration the vectors keep their storage, so later ones pay for the zero
        // fill but not for an allocation.
        position.assign(copies * nv, F32X3{});
        normal.assign(copies * nv, F32X3{});
        uv.assign(copies * nv, F32X2{});
        // Makes a whole number of copies fill the path exactly. A length of 10 with a depth of 3
        // gives 3 copies and a stretch of 10 / 9.
        const float stretch = length / (copies * box.z);
        for (uint32_t c = 0; c < copies; ++c)
            for (size_t v = 0; v < nv; ++v)
            {
                const F32X3 s = source[v];
                // Distance along the path: the depth of the copies before this one plus the
                // vertex's own depth from the box's near side. In the same example the far end of
                // copy 2 lands on (6 + 3) * 10 / 9 = 10.
                const float d = (c * box.z + s.z - boxOffset.z) * stretch;
                // The default is the end of the last segment. It serves distances at or past the
                // length, and also one that rounding puts beyond the last table entry.
                uint32_t seg = knots - 2;
                float t = 1.0f;
                if (d <= 0.0f)
                {
                    seg = 0;
                    t = 0.0f;
                }
                else if (d < length)
                {
                    // The search skips entry 0, so j is at least 1 and j - 1 is a valid segment.
                    // For a table of 0, 4, 10 and d = 5 it finds j = 2, hence segment 1 and t = (5
                    // - 4) / (10 - 4) = 0.17.
                    const size_t j = static_cast<size_t>(std::lower_bound(table.begin() + 1, table.end(), d) - table.begin());
                    if (j < table.size())
                    {
                        seg = static_cast<uint32_t>(j - 1);
                        t = (d - table[j - 1]) / (table[j] - table[j - 1]);
                    }
                }
                // Builds a frame that keeps the side axis level: side is the Y axis crossed with
                // the tangent, up the tangent crossed with side. A tangent along +Z gives side +X
                // and up +Y, so the source mesh keeps its orientation there.
                const F32X3 tan = unit(BezierDerivative(curves[seg], t));
                const F32X3 side = unit({tan.z, 0.0f, -tan.x});
                const F32X3 up = unit({tan.y * side.z - tan.z * side.y, tan.z * side.x - tan.x * side.z,
                                       tan.x * side.y - tan.y * side.x});
                const F32X3 p = BezierPoint(curves[seg], t);
                const size_t o = c * nv + v;
                // Only x and y move the vertex off the curve; its z has already been spent on the
                // distance d.
                position[o] = {p.x + side.x * s.x + up.x * s.y, p.y + side.y * s.x + up.y * s.y,
                               p.z + side.z * s.x + up.z * s.y};
                uv[o] = uvs[v];
                const F32X3 n = normals[v];
                // A normal can also lean along the path, so unlike the position it uses the
                // tangent as its third axis.
                normal[o] = unit({side.x * n.x + up.x * n.y + tan.x * n.z, side.y * n.x + up.y * n.y + tan.y * n.z,
                                  side.z * n.x + up.z * n.y + tan.z * n.z});
            }
        benchmark::DoNotOptimize(position.data());
    }
    state.counters["vertices"] = double(position.size());
}
BENCHMARK(HandSplineThousandCopies)->Unit(benchmark::kMillisecond);
// Mesh:Spline against a hand loop placing the same vertices from the length table: within 1.5x.
QOR_BENCH_PAIR("Mesh:Spline of 1,000 copies", "MeshSplineThousandCopies", "HandSplineThousandCopies", 1.5);

namespace
{
// Simulated time in microseconds, advanced only by the trail benchmark's step. It keeps its value
// between runs, so the clock never goes back when the benchmark function is called again.
uint64_t g_BenchNow = 0;
uint64_t BenchClock()
{
    return g_BenchNow;
}
}

// 100 trails of MaxEdges 256 following 100 moving emitters, one frame of all of them per
// iteration once their rings are full.
static void HundredTrailsPerFrame(benchmark::State& state)
{
    RegisterTypes();
    // Installed before the trails exist, so they see simulated time from the start and their
    // ageing doesn't depend on how fast the machine runs.
    SetCounterMicrosecondsSource(BenchClock);
    std::vector<CHandle> emitters, trails;
    for (int i = 0; i < 100; ++i)
    {
        // Two letters keep 100 names apart: i = 27 gives "TrailBb", with "TrailBbEmitter" for its
        // emitter.
        const std::u16string index = std::u16string(u"Trail") + char16_t(u'A' + i / 26) + char16_t(u'a' + i % 26);
        emitters.push_back(CreateNode(CName(u"Tx"), CName((index + u"Emitter").c_str()), GetRootNode()));
        trails.push_back(CreateNode(CName(u"Mesh:Trail"), CName(index.c_str()), GetRootNode()));
        CMeshTrail* trail = trails.back().As<CMeshTrail>();
        trail->MaxEdgesProperty().Set(256u);
        trail->FadeProperty().Set(100.0f);
        trail->EmitterProperty().SetNode(emitters.back());
    }
    uint32_t frame = 0;
    auto step = [&]() {
        // One frame is 16 ms of simulated time.
        g_BenchNow += 16000;
        ++frame;
        for (size_t i = 0; i < trails.size(); ++i)
        {
            // Each emitter circles at radius 10 and turns 0.05 radians a frame, about 0.5 units of
            // path; adding i sets the emitters apart on the circle. The emitter moves before its
            // trail updates, so the trail sees this frame's position.
            const float a = static_cast<float>(frame) * 0.05f + static_cast<float>(i);
            emitters[i].As<CTx>()->PositionProperty().Set(F32X3{10.0f * std::cos(a), 0.0f, 10.0f * std::sin(a)});
            trails[i].As<CMeshTrail>()->Update();
        }
    };
    // Untimed warm-up: 300 frames is more than the 256 edges a trail may keep, so the timed frames
    // run in the steady state.
    for (int i = 0; i < 300; ++i)
        step();
    for (auto _ : state)
        step();
    // Has to be read before the trails are destroyed below.
    state.counters["points"] = double(trails[0].As<CMeshTrail>()->PointCount());
    // The trails go before the emitters they refer to. Removing both lets a repeated run create
    // nodes with the same names.
    for (CHandle& t : trails)
        t.As<CNode>()->Destroy();
    for (CHandle& e : emitters)
        e.As<CNode>()->Destroy();
    // Takes the bench clock out again, so code that runs later doesn't read a clock that has
    // stopped.
    SetCounterMicrosecondsSource(nullptr);
}
BENCHMARK(HundredTrailsPerFrame)->Unit(benchmark::kMillisecond);

// Goal: under 200 ms. A star of 100,000 points of two radii, cut as Mesh:Polygon cuts it: the
// plain scan took about 23 s on such an outline.
void PolygonHundredThousandPoints(benchmark::State& state)
{
    const uint32_t n = 100000;
    std::vector<F32X3> outline(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        // Even points lie at radius 1 and odd ones at 0.9, so every second corner is reflex:
        // 50,000 corners that can't be cut as ears at first and that may block others.
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n), r = i % 2 == 0 ? 1.0f : 0.9f;
        outline[i] = {r * std::cos(a), 0.0f, r * std::sin(a)};
    }
    std::vector<uint32_t> index;
    for (auto _ : state)
    {
        index.clear();
        if (!TriangulateOutline(outline, index))
            state.SkipWithError("the outline was refused");
        benchmark::DoNotOptimize(index.data());
    }
    // An outline of n corners cut completely gives n - 2 triangles, which is 99,998 here.
    state.counters["triangles"] = double(index.size() / 3);
}
BENCHMARK(PolygonHundredThousandPoints)->Unit(benchmark::kMillisecond);
