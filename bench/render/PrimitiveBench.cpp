// A Tx:Render's per-view triangle work on a mesh of 100,000 triangles: culling to a view that keeps
// about half of them and ordering the survivors far first, against the same work done by a hand
// loop over plain arrays with std::sort of the same keys. And the render module's packing of 1,000
// `Material:Render` records, the frame's material step. Run under a display (xvfb-run).
#include "bench/support/Pairs.h"
#include "bench/support/BenchRender.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/MaterialRecords.h"
#include "engine/render/SystemRender.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/TxRender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// Quads, not vertices: the grid has 251 x 201 = 50,451 vertices. The limits 125 and 200 in
// kFrustum are tied to these two sizes.
constexpr uint32_t kColumns = 250;
constexpr uint32_t kRows = 200; // 250 x 200 quads: 100,000 triangles

/// Keeps x in 0..125 of the 250-wide grid: about half the triangles.
const F32X4 kFrustum[6] = {{1, 0, 0, 0}, {-1, 0, 0, 125}, {0, 0, 1, 0}, {0, 0, -1, 200}, {0, 1, 0, 1}, {0, -1, 0, 1}};

struct SGrid
{
    std::vector<F32X3> positions;
    std::vector<uint32_t> indices;
};

// Built on the first call, with the non-empty positions serving as the built flag. Both the engine
// mesh and the hand loop read this one grid, so they work on the same triangles.
const SGrid& Grid()
{
    static SGrid grid;
    if (!grid.positions.empty())
        return grid;
    // The bounds are inclusive because n quads need n + 1 vertices. The ripple stays within 0.05
    // of y = 0, so the planes at y = -1 and y = 1 cull nothing.
    for (uint32_t z = 0; z <= kRows; ++z)
        for (uint32_t x = 0; x <= kColumns; ++x)
            grid.positions.push_back(F32X3{float(x), 0.05f * std::sin(0.3f * float(x + z)), float(z)});
    for (uint32_t z = 0; z < kRows; ++z)
        for (uint32_t x = 0; x < kColumns; ++x)
        {
            // For x = 2, z = 1: a = 251 + 2 = 253, b = 254, c = 504, d = 505. The triangles
            // 253,504,254 and 254,504,505 share the edge b-c and are wound the same way, both
            // facing +Y.
            const uint32_t a = z * (kColumns + 1) + x, b = a + 1, c = a + kColumns + 1, d = c + 1;
            grid.indices.insert(grid.indices.end(), {a, c, b, b, c, d});
        }
    return grid;
}

/// The camera in object space: up, back axis and position rows.
F32X4X4 CameraInObject()
{
    // The braces zero the entries not set below, which leaves an identity rotation. The position
    // 60,40,260 lies beyond the grid's edge at z = 200, so the rows near z = 0 are the far ones.
    F32X4X4 m{};
    m.m[0] = m.m[5] = m.m[15] = 1.0f;
    m.m[10] = 1.0f;
    m.m[12] = 60.0f;
    m.m[13] = 40.0f;
    m.m[14] = 260.0f;
    return m;
}

struct SScene
{
    CHandle render;
    CHandle object;
    bool ready = false;
};

// Builds once. The test on the render handle as well as on ready stops a second call from creating
// the same nodes again.
SScene& Scene()
{
    static SScene scene;
    if (scene.ready || scene.render.IsAlive())
        return scene;
    RegisterEngineNodeTypes();
    // An existing render system is reused; either way the handle ends up in the scene, where
    // PackThousandMaterialRecords needs it.
    if (GetRenderSystem() == nullptr)
        scene.render = CreateNode(CName(u"System:Render"), CName(u"Render"), GetRootNode());
    else
        scene.render = GetRenderSystem()->GetHandle();
    qor_bench::RequireRenderDevice();
    CHandle mesh = CreateNode(CName(u"Mesh"), CName(u"BenchGrid"), GetRootNode());
    mesh.As<CMesh>()->PositionProperty().Set(Grid().positions);
    mesh.As<CMesh>()->IndexProperty().Set(Grid().indices);
    scene.object = CreateNode(CName(u"Tx:Render"), CName(u"BenchObject"), GetRootNode());
    CNode* object = scene.object.As<CNode>();
    // An absolute path, so it must match the name the mesh node was given above.
    object->GetProperty(u"Mesh").As<CProperty>()->SetFromString(u"/BenchGrid");
    object->GetProperty(u"PrimitiveOrder").As<CProperty>()->SetFromString(u"FarFirst");
    CHandle materials = CreateNode(CName(u"Group"), CName(u"BenchMaterials"), GetRootNode());
    for (int i = 0; i < 1000; ++i)
    {
        // Three letters count in base 26, lowest first, so the names stay distinct: i = 700 gives
        // 24, 0 and 1, hence "Pyab".
        const std::u16string name = u"P" + std::u16string(1, u'a' + i % 26) + std::u16string(1, u'a' + (i / 26) % 26) +
                                    std::u16string(1, u'a' + i / 676);
        CNode* material = CreateNode(CName(u"Material:Render"), CName(name.c_str()), materials).As<CNode>();
        material->GetProperty(u"MaskNoise").As<CProperty>()->SetFromString(u"0.5,0.5");
    }
    scene.ready = true;
    return scene;
}

void CullAndOrderFarFirst(benchmark::State& state)
{
    SScene& scene = Scene();
    if (!scene.ready)
    {
        state.SkipWithError("no render device (run under xvfb-run)");
        return;
    }
    auto* object = scene.object.As<CTxRender>();
    const F32X4X4 camera = CameraInObject();
    const std::vector<F32X3>& positions = Grid().positions;
    for (auto _ : state)
    {
        // Culling has to come first: the sort is handed the index list that the cull leaves
        // behind, and the result is read back from the object's list.
        object->CullPrimitives(kFrustum);
        object->SortPrimitives(camera, kFrustum, object->GetPrimitiveIndices(), positions);
        benchmark::DoNotOptimize(object->GetPrimitiveIndices().data());
    }
    // Triangles, at three indices each. The hand loop reports the same counter, so differing
    // values would show that the two did not do equal work.
    state.counters["Kept"] = static_cast<double>(object->GetPrimitiveIndices().size() / 3);
}

// first is the position in kept of the triangle's first index, and key is its squared distance
// from the eye. Sorting these small entries avoids moving whole triangles.
struct SEntry
{
    uint32_t first;
    float key;
};

/// The same culling and ordering over plain arrays: the shortest loop that does the work.
void HandLoopWithStdSort(benchmark::State& state)
{
    const std::vector<F32X3>& p = Grid().positions;
    const std::vector<uint32_t>& in = Grid().indices;
    const F32X4X4 camera = CameraInObject();
    const F32X3 eye{camera.m[12], camera.m[13], camera.m[14]};
    // Sized for the case where nothing is culled and allocated before timing, so the loop itself
    // allocates nothing for them.
    std::vector<uint32_t> kept(in.size());
    std::vector<uint32_t> out(in.size());
    std::vector<SEntry> order;
    order.reserve(in.size() / 3);
    for (auto _ : state)
    {
        size_t n = 0;
        for (size_t t = 0; t < in.size(); t += 3)
        {
            const F32X3 &a = p[in[t]], &b = p[in[t + 1]], &c = p[in[t + 2]];
            const float mx = (a.x + b.x + c.x) * 0.33333334f, my = (a.y + b.y + c.y) * 0.33333334f,
                        mz = (a.z + b.z + c.z) * 0.33333334f;
            auto d = [&](const F32X3& v) {
                return std::sqrt((v.x - mx) * (v.x - mx) + (v.y - my) * (v.y - my) + (v.z - mz) * (v.z - mz));
            };
            // Radius of a sphere around the centroid that holds all three corners.
            const float r = std::max({d(a), d(b), d(c)});
            bool inside = true;
            // Dropped only when the whole sphere is outside a plane; this needs unit normals. At
            // the x = 125 limit a centroid at 125.33 is 0.33 outside with r about 0.75 and stays,
            // one at 126.33 is 1.33 outside and goes. So quad columns 0 to 125 survive: 126 * 200
            // * 2 = 50,400 triangles.
            for (const F32X4& plane : kFrustum)
                if (plane.x * mx + plane.y * my + plane.z * mz + plane.w < -r)
                {
                    inside = false;
                    break;
                }
            if (!inside)
                continue;
            kept[n++] = in[t];
            kept[n++] = in[t + 1];
            kept[n++] = in[t + 2];
        }
        order.clear();
        for (uint32_t t = 0; t < n; t += 3)
        {
            const F32X3 &a = p[kept[t]], &b = p[kept[t + 1]], &c = p[kept[t + 2]];
            const float dx = eye.x - (a.x + b.x + c.x) * 0.33333f, dy = eye.y - (a.y + b.y + c.y) * 0.33333f,
                        dz = eye.z - (a.z + b.z + c.z) * 0.33333f;
            // Squared distance orders the same as distance, so no root is taken. A centroid at
            // 60,0,0 gets 1600 + 67600 = 69200 and is drawn before one at 60,0,200 with 5200.
            order.push_back(SEntry{t, dx * dx + dy * dy + dz * dz});
        }
        std::sort(order.begin(), order.end(), [](const SEntry& x, const SEntry& y) { return x.key > y.key; });
        // Copies each triangle's three indices in their old order, which keeps its winding.
        for (size_t k = 0; k < order.size(); ++k)
            for (uint32_t j = 0; j < 3; ++j)
                out[3 * k + j] = kept[order[k].first + j];
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["Kept"] = static_cast<double>(order.size());
}

void PackThousandMaterialRecords(benchmark::State& state)
{
    SScene& scene = Scene();
    if (!scene.ready)
    {
        state.SkipWithError("no render device (run under xvfb-run)");
        return;
    }
    CSystemRender* render = scene.render.As<CSystemRender>();
    CNodeType* type = FindNodeType(CName(u"Material:Render")).As<CNodeType>();
    for (auto _ : state)
    {
        // Emptied each time, so no iteration starts from the records of the one before.
        render->MaterialRecords().clear();
        UpdateMaterialArrays(*render);
        PackMaterialRecords(*render, *type);
    }
    // To be read against the 1,000 materials that Scene() creates.
    state.counters["Packed"] = static_cast<double>(render->MaterialRecords().size());
}
} // namespace

BENCHMARK(CullAndOrderFarFirst)->Unit(benchmark::kMicrosecond);
BENCHMARK(HandLoopWithStdSort)->Unit(benchmark::kMicrosecond);
// Culling and far-first ordering against a hand loop with std::sort of the same keys: within 1.5x.
QOR_BENCH_PAIR("Cull and order 100,000 triangles", "CullAndOrderFarFirst", "HandLoopWithStdSort", 1.5);
// Has no yardstick, unlike the two above; it reports a plain time.
BENCHMARK(PackThousandMaterialRecords)->Unit(benchmark::kMicrosecond);
