// Mesh upload against its yardsticks, in one run. Run under a display (xvfb-run) with
// LIBGL_ALWAYS_SOFTWARE=1.
// HalvesEngine: FloatsToHalves of 1,000,000 floats, against HalvesScalarLoop (a plain loop of the
// same rounding, written as the description gives it) and HalvesHardware (_mm_cvtps_ph, which
// rounds ties to even: reported beside, not a goal).
// MeshFirstUpload: the first CMesh::Upload of a new 1,000,000-vertex grid mesh (indices,
// positions, normals as halves, one texture set) into new buffers, against GlBufferDataSameBytes:
// glBufferData of the same bytes into new buffers. Both end with glFinish. MeshStreamsResent: the
// same without the index check (the same mesh's streams given back and sent again).
// UploadNormalHalves: the normals' conversion, which the upload does and the yardstick does not.
// UploadGridTangents: the tangents a mesh asking for them adds (the measured grid does not).
// MeshUnchangedUpload: the second Upload of the same frame, which finds every stream current.
#include "bench/support/Pairs.h"
#include "bench/support/BenchRender.h"
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/HalfFloat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/mesh/Mesh.h"
#include "platform/Gl.h"

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr size_t kFloats = 1000000;
constexpr uint32_t kSide = 1000; // 1,000,000 vertices

std::vector<float> SampleFloats()
{
    std::vector<float> values(kFloats);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> wide(-70000.0f, 70000.0f), unit(-1.0f, 1.0f);
    for (size_t i = 0; i < kFloats; ++i)
        values[i] = i % 4 == 0 ? wide(random) : unit(random);
    return values;
}

/// The rounding as written out: branches for the special values, then the rebias by a multiply.
__attribute__((noinline)) uint16_t ScalarHalf(float value)
{
    uint32_t x = 0;
    std::memcpy(&x, &value, 4);
    const uint32_t s = x & 0x80000000u, a = x ^ s;
    uint32_t h;
    if (a < 0x7F800000u)
    {
        const uint32_t kept = a & ~0xFFFu;
        float f = 0.0f;
        std::memcpy(&f, &kept, 4);
        f *= 1.92592994e-34f;
        uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        bits += 0x1000u;
        if (bits > 0x0F800000u)
            bits = 0x0F800000u;
        h = bits >> 13;
    }
    else
        h = a == 0x7F800000u ? 0x7C00u : 0x7E00u;
    return static_cast<uint16_t>(h | (s >> 16));
}

void HalvesEngine(benchmark::State& state)
{
    const std::vector<float> in = SampleFloats();
    std::vector<uint16_t> out(kFloats);
    for (auto _ : state)
    {
        FloatsToHalves(out.data(), in.data(), kFloats);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(HalvesEngine)->Unit(benchmark::kMillisecond);

void HalvesScalarLoop(benchmark::State& state)
{
    const std::vector<float> in = SampleFloats();
    std::vector<uint16_t> out(kFloats);
    for (auto _ : state)
    {
        for (size_t i = 0; i < kFloats; ++i)
            out[i] = ScalarHalf(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(HalvesScalarLoop)->Unit(benchmark::kMillisecond);

__attribute__((target("f16c"))) void HardwareHalves(uint16_t* out, const float* in, size_t count)
{
    for (size_t i = 0; i + 4 <= count; i += 4)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                         _mm_cvtps_ph(_mm_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
}

void HalvesHardware(benchmark::State& state)
{
    const std::vector<float> in = SampleFloats();
    std::vector<uint16_t> out(kFloats);
    for (auto _ : state)
    {
        HardwareHalves(out.data(), in.data(), kFloats);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(HalvesHardware)->Unit(benchmark::kMillisecond);

/// The grid's lists, made once: moved into a mesh for each measured upload and back out after.
struct SGrid
{
    bool ready = false;
    std::vector<uint32_t> index;
    std::vector<F32X3> position;
    std::vector<F32X3> normal;
    std::vector<F32X2> uv;
};

SGrid& Grid()
{
    static SGrid grid = [] {
        SGrid g;
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        qor_bench::RequireRenderDevice();
        if (!FindNodeType(CName(u"Mesh")).IsAlive())
        {
            RegisterEngineNodeTypes();
            RegisterRenderNodeTypes();
        }
        for (uint32_t z = 0; z < kSide; ++z)
            for (uint32_t x = 0; x < kSide; ++x)
            {
                g.position.push_back({static_cast<float>(x), 0.0f, static_cast<float>(z)});
                g.normal.push_back({0.0f, 1.0f, 0.0f});
                g.uv.push_back({x / float(kSide), z / float(kSide)});
                if (x + 1 < kSide && z + 1 < kSide)
                {
                    const uint32_t a = z * kSide + x;
                    g.index.insert(g.index.end(), {a, a + kSide, a + kSide + 1, a, a + kSide + 1, a + 1});
                }
            }
        g.ready = true;
        return g;
    }();
    return grid;
}

/// A mesh holding the grid's lists (moved in, announced).
CMesh* MakeGridMesh(SGrid& g)
{
    CMesh* mesh = CreateNode(CName(u"Mesh"), CName(u"UploadBench"), GetRootNode()).As<CMesh>();
    mesh->IndexProperty().GetStored().swap(g.index);
    mesh->PositionProperty().GetStored().swap(g.position);
    mesh->NormalProperty().GetStored().swap(g.normal);
    mesh->UVProperty().GetStored().swap(g.uv);
    for (CProperty* list :
         {static_cast<CProperty*>(&mesh->IndexProperty()), static_cast<CProperty*>(&mesh->PositionProperty()),
          static_cast<CProperty*>(&mesh->NormalProperty()), static_cast<CProperty*>(&mesh->UVProperty())})
        list->NotifyChanged();
    return mesh;
}

/// Takes the lists back and destroys the mesh (its buffers go with it).
void DropGridMesh(SGrid& g, CMesh* mesh)
{
    mesh->IndexProperty().GetStored().swap(g.index);
    mesh->PositionProperty().GetStored().swap(g.position);
    mesh->NormalProperty().GetStored().swap(g.normal);
    mesh->UVProperty().GetStored().swap(g.uv);
    CHandle holder(mesh->GetHandle());
    DeleteNode(holder);
}

/// Untimed rounds before either side is measured. The allocator behind the GL buffers settles on
/// reusing its freed memory only after a few rounds of the same sizes (before that it maps fresh
/// pages and pays their first touch), and whichever benchmark ran first would pay that alone.
constexpr int kSettleRounds = 5;

void MeshFirstUpload(benchmark::State& state)
{
    SGrid& g = Grid();
    if (!g.ready)
    {
        state.SkipWithError("no display");
        return;
    }
    // A new mesh each round, so everything a first upload does is measured (the index check
    // included); only the process-wide conversion scratch has grown before.
    for (int round = 0; round < kSettleRounds; ++round)
    {
        CMesh* mesh = MakeGridMesh(g);
        mesh->Upload();
        glFinish();
        DropGridMesh(g, mesh);
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        CMesh* mesh = MakeGridMesh(g);
        glFinish();
        state.ResumeTiming();
        benchmark::DoNotOptimize(mesh->Upload());
        glFinish();
        state.PauseTiming();
        DropGridMesh(g, mesh);
        glFinish();
        state.ResumeTiming();
    }
}
// A fixed count for all three, after the same settling rounds.
BENCHMARK(MeshFirstUpload)->Unit(benchmark::kMillisecond)->Iterations(20);

/// The same mesh's streams given back and sent again: the first upload without the index check,
/// which is made once per index list.
void MeshStreamsResent(benchmark::State& state)
{
    SGrid& g = Grid();
    if (!g.ready)
    {
        state.SkipWithError("no display");
        return;
    }
    CMesh* mesh = MakeGridMesh(g);
    for (int round = 0; round < kSettleRounds; ++round)
    {
        mesh->Upload();
        glFinish();
        mesh->ReleaseDeviceStreams();
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        mesh->ReleaseDeviceStreams();
        glFinish();
        state.ResumeTiming();
        benchmark::DoNotOptimize(mesh->Upload());
        glFinish();
    }
    DropGridMesh(g, mesh);
}
BENCHMARK(MeshStreamsResent)->Unit(benchmark::kMillisecond)->Iterations(20);

void GlBufferDataSameBytes(benchmark::State& state)
{
    SGrid& g = Grid();
    if (!g.ready)
    {
        state.SkipWithError("no display");
        return;
    }
    // The bytes the upload sends: 32-bit indices, 32-bit positions and texture pairs, and normals
    // as four halves each (already converted: only the transfer is the yardstick).
    std::vector<uint16_t> normals(g.normal.size() * 4);
    FloatTriplesToHalfQuads(normals.data(), reinterpret_cast<const float*>(g.normal.data()), g.normal.size());
    const struct
    {
        GLenum target;
        const void* data;
        size_t bytes;
    } streams[] = {{GL_ELEMENT_ARRAY_BUFFER, g.index.data(), g.index.size() * 4},
                   {GL_ARRAY_BUFFER, g.position.data(), g.position.size() * 12},
                   {GL_ARRAY_BUFFER, g.uv.data(), g.uv.size() * 8},
                   {GL_ARRAY_BUFFER, normals.data(), normals.size() * 2}};
    GLuint names[4] = {};
    const auto send = [&] {
        glGenBuffers(4, names);
        for (int i = 0; i < 4; ++i)
        {
            glBindBuffer(streams[i].target, names[i]);
            glBufferData(streams[i].target, static_cast<GLsizeiptr>(streams[i].bytes), streams[i].data, GL_STATIC_DRAW);
        }
        glFinish();
    };
    const auto drop = [&] {
        for (int i = 0; i < 4; ++i)
            glBindBuffer(streams[i].target, 0);
        glDeleteBuffers(4, names);
        glFinish();
    };
    for (int round = 0; round < kSettleRounds; ++round)
    {
        send();
        drop();
    }
    for (auto _ : state)
    {
        send();
        state.PauseTiming();
        drop();
        state.ResumeTiming();
    }
    // The device's binding cache no longer knows what is bound.
    BindGpuBuffer(kGpuBufferVertex, 0);
    BindGpuBuffer(kGpuBufferIndex, 0);
}
BENCHMARK(GlBufferDataSameBytes)->Unit(benchmark::kMillisecond)->Iterations(20);
// FloatsToHalves against the plain scalar loop of the same rounding: at least as fast.
QOR_BENCH_PAIR("Floats to halves", "HalvesEngine", "HalvesScalarLoop", 1.0);
// The first upload against glBufferData of the same bytes: within 1.5x.
QOR_BENCH_PAIR("Mesh first upload", "MeshFirstUpload/iterations:20", "GlBufferDataSameBytes/iterations:20", 1.5);
QOR_BENCH_PAIR("Mesh streams resent", "MeshStreamsResent/iterations:20",
               "GlBufferDataSameBytes/iterations:20", qor_bench::kNoAim);

/// The work the upload does that the yardstick does not: the grid's normals to four halves each.
void UploadNormalHalves(benchmark::State& state)
{
    SGrid& g = Grid();
    std::vector<uint16_t> out(g.normal.size() * 4);
    for (auto _ : state)
    {
        FloatTriplesToHalfQuads(out.data(), reinterpret_cast<const float*>(g.normal.data()), g.normal.size());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(UploadNormalHalves)->Unit(benchmark::kMillisecond);

/// Work a mesh asking for tangents adds to its upload, beside the measured grid (which does not):
/// the tangents of the grid's 1,998,002 triangles.
void UploadGridTangents(benchmark::State& state)
{
    SGrid& g = Grid();
    std::vector<F32X3> tangents;
    for (auto _ : state)
    {
        ComputeTangents(tangents, g.index, g.position, g.uv);
        benchmark::DoNotOptimize(tangents.data());
    }
}
BENCHMARK(UploadGridTangents)->Unit(benchmark::kMillisecond);

void MeshUnchangedUpload(benchmark::State& state)
{
    SGrid& g = Grid();
    if (!g.ready)
    {
        state.SkipWithError("no display");
        return;
    }
    CMesh* mesh = MakeGridMesh(g);
    if (!mesh->Upload())
        state.SkipWithError("the mesh was refused");
    glFinish();
    for (auto _ : state)
        benchmark::DoNotOptimize(mesh->Upload());
    DropGridMesh(g, mesh);
}
BENCHMARK(MeshUnchangedUpload)->Unit(benchmark::kMicrosecond);
} // namespace
