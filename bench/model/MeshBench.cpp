// The FBX mesh import's de-duplication against its yardstick, in one run: the mesh payload of a
// 100,352-triangle grid (de-duplicated through its own table, the fields compared on a hash hit)
// against a hand loop doing the same work with a std::unordered_map: every corner read and
// turned into its vertex as the import does, keyed by the design's vertex key, looked up, and the
// same payload written (indices, the distinct vertices' lists, the counts). Before timing, the
// yardstick's payload is checked byte for byte against the import's.
#include "bench/support/Pairs.h"
#include "engine/model/FbxMeshNode.h"
#include "engine/model/FbxObject.h"
#include "engine/model/FbxReader.h"
#include "engine/model/FbxSamples.h"
#include "engine/model/FbxScene.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace
{
// 225 x 225 control points: 224 x 224 quads, 100,352 triangles.
const CFbxScene& Grid()
{
    static const std::vector<uint8_t> file = WriteFbx(MakeFbxGrid(225), EFbxForm::Binary7500);
    static const std::unique_ptr<CFbxScene> scene = ParseFbx(file.data(), file.size(), kFbxTriangulate);
    return *scene;
}

// A triangle corner's vertex in the engine's axes, as the import makes it.
FbxMeshVertex CornerVertex(const CFbxGeometry& geometry, size_t i)
{
    const int32_t entry = geometry.GetFaceIndices()[i];
    const FbxVec3& p = geometry.GetVertices()[entry < 0 ? ~entry : entry];
    FbxMeshVertex v{};
    v.position[0] = static_cast<float>(p.x);
    v.position[1] = static_cast<float>(p.z);
    v.position[2] = static_cast<float>(-p.y);
    if (const FbxVec3* n = geometry.GetNormals())
    {
        v.normal[0] = static_cast<float>(n[i].x);
        v.normal[1] = static_cast<float>(n[i].z);
        v.normal[2] = static_cast<float>(-n[i].y);
    }
    if (const FbxVec2* uv = geometry.GetUVs(0))
    {
        v.uv0[0] = static_cast<float>(uv[i].x);
        v.uv0[1] = static_cast<float>(uv[i].y);
    }
    return v;
}

template <class T>
void AppendBytes(std::vector<uint8_t>& out, const T* data, size_t count)
{
    const size_t at = out.size();
    out.resize(at + sizeof(T) * count);
    if (count != 0)
        std::memcpy(out.data() + at, data, sizeof(T) * count);
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value)
{
    AppendBytes(out, &value, 1);
}

/// The yardstick: the grid's payload by hand (no colours, one UV set, no skin, no limb nodes, as
/// the grid has), its vertices found through a std::unordered_map on the vertex keys.
void HandPayload(const CFbxGeometry& geometry, std::vector<uint8_t>& payload)
{
    const size_t corners = geometry.GetIndexCount();
    std::unordered_map<uint64_t, uint32_t> seen;
    seen.reserve(corners);
    std::vector<uint32_t> indices(corners);
    std::vector<float> positions, normals, uvs;
    positions.reserve(corners * 3);
    normals.reserve(corners * 3);
    uvs.reserve(corners * 2);
    uint32_t count = 0;
    for (size_t i = 0; i < corners; ++i)
    {
        const FbxMeshVertex v = CornerVertex(geometry, i);
        auto [at, inserted] = seen.try_emplace(HashVertexKey(v), count);
        if (inserted)
        {
            ++count;
            positions.insert(positions.end(), v.position, v.position + 3);
            normals.insert(normals.end(), v.normal, v.normal + 3);
            uvs.insert(uvs.end(), v.uv0, v.uv0 + 2);
        }
        indices[i] = at->second;
    }
    payload.clear();
    payload.reserve(4 * 7 + indices.size() * 4 + (positions.size() + normals.size() + uvs.size()) * 4);
    AppendU32(payload, static_cast<uint32_t>(corners));
    AppendBytes(payload, indices.data(), indices.size());
    AppendU32(payload, count);
    AppendBytes(payload, positions.data(), positions.size());
    AppendBytes(payload, normals.data(), normals.size());
    AppendU32(payload, 0);
    AppendU32(payload, count);
    AppendBytes(payload, uvs.data(), uvs.size());
    AppendU32(payload, 0);
    AppendU32(payload, 0);
    AppendU32(payload, 0);
}

/// Both payloads of the grid, once: a yardstick that writes something else measures something else.
bool SamePayloads()
{
    static const bool same = [] {
        const CFbxScene& scene = Grid();
        std::vector<uint8_t> ours, hand;
        std::u16string warning;
        if (!BuildFbxMeshPayload(scene, scene.GetMesh(0)->GetName(), u"/Bench", ours, warning))
            return false;
        HandPayload(*scene.GetMesh(0)->GetGeometry(), hand);
        return ours == hand;
    }();
    return same;
}

void BM_ImportDeduplicate(benchmark::State& state)
{
    if (!SamePayloads())
    {
        state.SkipWithError("the yardstick's payload differs from the import's");
        return;
    }
    const CFbxScene& scene = Grid();
    std::vector<uint8_t> payload;
    std::u16string warning;
    for (auto _ : state)
    {
        BuildFbxMeshPayload(scene, scene.GetMesh(0)->GetName(), u"/Bench", payload, warning);
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<int64_t>(scene.GetMesh(0)->GetGeometry()->GetIndexCount() / 3));
}

void BM_YardstickUnorderedMap(benchmark::State& state)
{
    if (!SamePayloads())
    {
        state.SkipWithError("the yardstick's payload differs from the import's");
        return;
    }
    const CFbxGeometry& geometry = *Grid().GetMesh(0)->GetGeometry();
    std::vector<uint8_t> payload;
    for (auto _ : state)
    {
        HandPayload(geometry, payload);
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(geometry.GetIndexCount() / 3));
}
} // namespace

BENCHMARK(BM_ImportDeduplicate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YardstickUnorderedMap)->Unit(benchmark::kMillisecond);
QOR_BENCH_PAIR("De-duplicating 100,352 triangles", "BM_ImportDeduplicate", "BM_YardstickUnorderedMap", 1.5);
