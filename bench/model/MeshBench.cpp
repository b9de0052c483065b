// The FBX mesh import's de-duplication against its yardsticks, in one run: the mesh payload of a
// 100,352-triangle grid (de-duplicated through its hash table, with the fields compared on a key
// hit) against two hand loops over a std::unordered_map: one that computes the same keys from the
// same corners (the same work in plain code), and one that is handed the keys ready-made.
#include "engine/model/FbxMeshNode.h"
#include "engine/model/FbxObject.h"
#include "engine/model/FbxReader.h"
#include "engine/model/FbxSamples.h"
#include "engine/model/FbxScene.h"

#include <benchmark/benchmark.h>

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

// The keys of every triangle corner, as the import makes them.
const std::vector<uint64_t>& Keys()
{
    static const std::vector<uint64_t> keys = [] {
        std::vector<uint64_t> out;
        const CFbxGeometry* geometry = Grid().GetMesh(0)->GetGeometry();
        for (size_t i = 0; i < geometry->GetIndexCount(); ++i)
        {
            out.push_back(HashVertexKey(CornerVertex(*geometry, i)));
        }
        return out;
    }();
    return keys;
}

void BM_ImportDeduplicate(benchmark::State& state)
{
    const CFbxScene& scene = Grid();
    std::vector<uint8_t> payload;
    std::u16string warning;
    for (auto _ : state)
    {
        BuildFbxMeshPayload(scene, scene.GetMesh(0)->GetName(), u"/Bench", payload, warning);
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Keys().size() / 3));
}

void BM_YardstickUnorderedMap(benchmark::State& state)
{
    const std::vector<uint64_t>& keys = Keys();
    std::vector<uint32_t> indices(keys.size());
    for (auto _ : state)
    {
        std::unordered_map<uint64_t, uint32_t> seen;
        seen.reserve(keys.size());
        uint32_t count = 0;
        for (size_t i = 0; i < keys.size(); ++i)
        {
            auto [at, inserted] = seen.try_emplace(keys[i], count);
            if (inserted)
                ++count;
            indices[i] = at->second;
        }
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size() / 3));
}
// The fair yardstick: every corner's fields read and turned as the import does, its key computed,
// and the key put into a std::unordered_map, in plain code.
void BM_YardstickKeysFromCorners(benchmark::State& state)
{
    const CFbxGeometry* geometry = Grid().GetMesh(0)->GetGeometry();
    const size_t corners = geometry->GetIndexCount();
    std::vector<uint32_t> indices(corners);
    for (auto _ : state)
    {
        std::unordered_map<uint64_t, uint32_t> seen;
        seen.reserve(corners);
        uint32_t count = 0;
        for (size_t i = 0; i < corners; ++i)
        {
            auto [at, inserted] = seen.try_emplace(HashVertexKey(CornerVertex(*geometry, i)), count);
            if (inserted)
                ++count;
            indices[i] = at->second;
        }
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corners / 3));
}
} // namespace

BENCHMARK(BM_ImportDeduplicate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YardstickKeysFromCorners)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YardstickUnorderedMap)->Unit(benchmark::kMillisecond);
