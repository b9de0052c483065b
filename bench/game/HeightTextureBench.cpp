// The area height texture of the region map: 4096 x 4096 texels from two layers (a coarse base and
// a finer layer that covers part of the square and blends in at its edges), without and with a
// range asked (two passes), at 1, 2, 4 and 8 threads, against a plain single-threaded loop of the
// same bicubic arithmetic on the same windows.
#include "bench/support/Pairs.h"
#include "game/sim/world/HeightLayers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// Times FillAreaHeightTexture against PlainLoop on one scene that BenchScene builds once and both
// sides read. WindowLayer fills the windows with made-up samples. LoadBenchLayers hands copies of
// the layers to a CHeightLayers outside the timed part, while PlainLoop calls PlainHeight for each
// texel, which takes PlainBicubic of the base and blends in the fine layer. The pairs at the end
// join the two sides by benchmark name, so a changed function name, argument or timing mode must
// be carried over there.
constexpr uint32_t kTextureSide = 4096;
constexpr float kPlanetCircumference = 40030.176f;
constexpr float kDegreeRadians = 0.017453292f;

/// The square the region map asks for: 1024 km around (15, 40).
F32X4 RegionRectangle()
{
    // Longitude is widened by the cosine at the north edge, where a degree is shortest. dLat is
    // 512 * 360 / 40030.176 = 4.60 degrees and north 44.60; with a cosine of 0.712 dLon becomes
    // 6.47, so the rectangle runs from about 8.53 to 21.47 and 35.40 to 44.60.
    const float half = 512.0f;
    const float dLat = half * 360.0f / kPlanetCircumference;
    const float north = 40.0f + dLat;
    const float dLon = half * 360.0f / (std::cos(north * kDegreeRadians) * kPlanetCircumference);
    return F32X4{15.0f - dLon, 40.0f - dLat, 15.0f + dLon, north};
}

/// A layer with its window already read for the rectangle, as a fill finds it after loading.
CHeightLayer WindowLayer(const char16_t* name, F32X4 area, float perDegree, const F32X4& rectangle, uint32_t seed)
{
    CHeightLayer layer;
    layer.name = name;
    layer.fileArea = area;
    layer.samplesPerDegree = perDegree;
    layer.fileWidth = static_cast<uint32_t>((area.z - area.x) * perDegree);
    layer.fileHeight = static_cast<uint32_t>((area.w - area.y) * perDegree);
    // The window is the overlap of file area and rectangle, so the two must meet or the sizes
    // below would come out negative. Both bench layers reach past the rectangle on all four sides,
    // so both windows equal it.
    layer.windowArea = F32X4{std::max(area.x, rectangle.x), std::max(area.y, rectangle.y), std::min(area.z, rectangle.z),
                             std::min(area.w, rectangle.w)};
    layer.windowWidth = static_cast<uint32_t>(perDegree * layer.windowArea.z - perDegree * layer.windowArea.x);
    layer.windowHeight = static_cast<uint32_t>(perDegree * layer.windowArea.w - perDegree * layer.windowArea.y);
    layer.window.resize(size_t{layer.windowWidth} * layer.windowHeight);
    uint32_t state = seed;
    for (size_t i = 0; i < layer.window.size(); ++i)
    {
        // Unsigned wraparound serves as the generator's modulus, and a given seed repeats the same
        // window. Only the top eight bits are used, as the low bits of such a generator have short
        // cycles. The largest sample is 30000 + 2999 + 255 = 33254, which fits 16 bits.
        state = state * 1664525u + 1013904223u;
        const uint32_t x = static_cast<uint32_t>(i % layer.windowWidth), y = static_cast<uint32_t>(i / layer.windowWidth);
        layer.window[i] = static_cast<uint16_t>(30000 + (x * 7 + y * 5) % 3000 + (state >> 24));
    }
    return layer;
}

struct SHeightScene
{
    // Must stay the first member: members are initialised in declaration order, and both layers
    // clip their windows to it.
    F32X4 rectangle = RegionRectangle();
    CHeightLayer base = WindowLayer(u"Base", F32X4{-30.0f, 10.0f, 60.0f, 70.0f}, 10.0f, rectangle, 1);
    CHeightLayer fine = WindowLayer(u"Fine", F32X4{8.0f, 35.0f, 22.0f, 45.0f}, 60.0f, rectangle, 2);
};

const SHeightScene& BenchScene()
{
    static const SHeightScene scene;
    return scene;
}

void LoadBenchLayers(CHeightLayers& layers)
{
    layers.Clear();
    CHeightLayer base = BenchScene().base, fine = BenchScene().fine;
    layers.InsertSorted(std::move(base));
    layers.InsertSorted(std::move(fine));
}

void FillArea(benchmark::State& state, bool withRange)
{
    // This setting outlives the call, so it goes back to 1 after the loop.
    SetHeightFillThreadCount(static_cast<uint32_t>(state.range(0)));
    std::vector<uint16_t> pixels(size_t{kTextureSide} * kTextureSide);
    CHeightLayers layers;
    F32X2 range{0.0f, 0.0f};
    for (auto _ : state)
    {
        // Copying the layers is kept off the clock, and the reload gives each iteration the same
        // starting layers whatever the last fill did to them.
        state.PauseTiming();
        LoadBenchLayers(layers);
        state.ResumeTiming();
        layers.FillAreaHeightTexture(pixels.data(), kTextureSide, kTextureSide, BenchScene().rectangle, 1.0f, withRange ? &range : nullptr,
                                     0.0f, kPlanetCircumference);
        benchmark::DoNotOptimize(pixels.data());
    }
    SetHeightFillThreadCount(1);
}

void BM_FillAreaHeightTexture(benchmark::State& state)
{
    FillArea(state, false);
}
// Real time is used because the work of other threads does not show in the main thread's CPU time.
// It also adds the /real_time ending that the pairs rely on.
BENCHMARK(BM_FillAreaHeightTexture)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FillAreaHeightTextureRange(benchmark::State& state)
{
    FillArea(state, true);
}
BENCHMARK(BM_FillAreaHeightTextureRange)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The yardstick: the same arithmetic written out in one plain loop -------------------------

float PlainSpline(float p0, float p1, float p2, float p3, float t)
{
    // A Catmull-Rom cubic: t = 0 gives p1 and t = 1 gives p2. It can leave the range of its
    // inputs: 0, 1, 1, 0 at t = 0.5 gives 1.125.
    const float t2 = t * t;
    return ((1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3) * t2 + (0.5f * p2 - 0.5f * p0)) * t +
           t2 * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + p1;
}

float PlainBicubic(const CHeightLayer& layer, float lon, float lat)
{
    const float x = std::clamp((lon - layer.windowArea.x) * layer.samplesPerDegree, 0.0f, float(layer.windowWidth));
    const float y = std::clamp((lat - layer.windowArea.y) * layer.samplesPerDegree, 0.0f, float(layer.windowHeight));
    // Sample centres lie at half steps, so x = 10 gives u = 9.5, i = 9 and fu = 0.5, midway
    // between samples 9 and 10. At x = 0, u is -0.5 and floor gives -1; a bare cast would give 0
    // and a negative fu.
    const float u = x - 0.5f, v = y - 0.5f;
    const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(v));
    const float fu = u - static_cast<float>(i), fv = v - static_cast<float>(j);
    const int w = static_cast<int>(layer.windowWidth), h = static_cast<int>(layer.windowHeight);
    float rows[4];
    for (int k = 0; k < 4; ++k)
    {
        // Reads beyond the window repeat its edge: for i = -1 the columns -2, -1, 0, 1 become 0,
        // 0, 0, 1.
        const uint16_t* row = layer.window.data() + static_cast<size_t>(std::clamp(j + k - 1, 0, h - 1)) * w;
        rows[k] = PlainSpline(row[std::clamp(i - 1, 0, w - 1)], row[std::clamp(i, 0, w - 1)], row[std::clamp(i + 1, 0, w - 1)],
                         row[std::clamp(i + 2, 0, w - 1)], fu);
    }
    return PlainSpline(rows[0], rows[1], rows[2], rows[3], fv);
}

float PlainHeight(const SHeightScene& scene, float lon, float lat)
{
    float g = PlainBicubic(scene.base, lon, lat);
    const F32X4& a = scene.fine.windowArea;
    if (lon >= a.x && lon <= a.z && lat >= a.y && lat <= a.w)
    {
        const float v = PlainBicubic(scene.fine, lon, lat);
        // ex and ey run from 0 on the window's edge to -1 at 0.2 degrees inside, and the nearer
        // edge decides. A point 0.05 degrees from the west edge and 0.1 from the south has -0.25
        // and -0.5, so a quarter of the fine height is mixed in.
        const float ex = lon < a.x + 0.2f ? (lon - a.x) * -5.0f : lon > a.z - 0.2f ? (a.z - lon) * -5.0f : -1.0f;
        const float ey = lat < a.y + 0.2f ? (lat - a.y) * -5.0f : lat > a.w - 0.2f ? (a.w - lat) * -5.0f : -1.0f;
        const float weight = -std::max(ex, ey);
        g = (1.0f - weight) * g + weight * v;
    }
    return g;
}

void PlainLoop(benchmark::State& state, bool withRange)
{
    const SHeightScene& scene = BenchScene();
    const F32X4 r = scene.rectangle;
    std::vector<uint16_t> pixels(size_t{kTextureSide} * kTextureSide);
    const float centre = (r.z - r.x) * 0.5f + r.x;
    const float km = std::cos(r.w * kDegreeRadians) * (r.z - r.x) * kPlanetCircumference * 0.0027777778f;
    for (auto _ : state)
    {
        float lowest = FLT_MAX, highest = 0.0f;
        // With a range, pass 0 finds the extremes and pass 1 writes the texels; without one only
        // the writing pass runs.
        for (int pass = withRange ? 0 : 1; pass < 2; ++pass)
        {
            // Widens the range by a tenth at both ends. Heights from 30000 to 33000 give lo 29700,
            // hi 33300 and toTexel 65535 / 3600 = 18.2, so the lowest height is stored as 5461 and
            // the highest as 60074. Pass 0 does not use these values.
            const float lo = lowest - (highest - lowest) * 0.1f, hi = highest + (highest - lowest) * 0.1f;
            const float toTexel = withRange ? 65535.0f / (hi - lo) : 1.0f;
            const float offset = withRange ? lo : 0.0f;
            for (uint32_t a = 0; a < kTextureSide; ++a)
            {
                const float lat = static_cast<float>(a) * (1.0f / kTextureSide) * (r.w - r.y) + r.y;
                // Each row covers the same width in km, centred on the same meridian, and so
                // differs in degrees: about 11.3 at the south edge against 12.9 at the north.
                const float perKm = 360.0f / (std::cos(lat * kDegreeRadians) * kPlanetCircumference);
                const float first = centre - perKm * km * 0.5f, step = (1.0f / kTextureSide) * perKm * km;
                for (uint32_t i = 0; i < kTextureSide; ++i)
                {
                    const float h = PlainHeight(scene, first + static_cast<float>(i) * step, lat);
                    if (pass == 0)
                    {
                        lowest = std::min(lowest, h);
                        highest = std::max(highest, h);
                    }
                    else
                    {
                        // Adding a half rounds to nearest, and the clamp precedes the cast because
                        // converting a float outside the 16-bit range is undefined.
                        pixels[size_t{a} * kTextureSide + i] =
                            static_cast<uint16_t>(std::clamp((h - offset) * toTexel + 0.5f, 0.0f, 65535.0f));
                    }
                }
            }
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

void BM_PlainHeightLoop(benchmark::State& state)
{
    PlainLoop(state, false);
}
BENCHMARK(BM_PlainHeightLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainHeightLoopRange(benchmark::State& state)
{
    PlainLoop(state, true);
}
BENCHMARK(BM_PlainHeightLoopRange)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick is single-threaded at each thread count; the aim of 0.25 further down goes with
// the label's four times faster.
QOR_BENCH_PAIR("Area height texture 4096 x 4096, two layers, 1 thread", "BM_FillAreaHeightTexture/1/real_time",
               "BM_PlainHeightLoop/real_time", 1.3);
QOR_BENCH_PAIR("Area height texture 4096 x 4096, two layers, 2 threads", "BM_FillAreaHeightTexture/2/real_time",
               "BM_PlainHeightLoop/real_time", qor_bench::kNoAim);
QOR_BENCH_PAIR("Area height texture 4096 x 4096, two layers, 4 threads", "BM_FillAreaHeightTexture/4/real_time",
               "BM_PlainHeightLoop/real_time", qor_bench::kNoAim);
QOR_BENCH_PAIR("Area height texture 4096 x 4096, two layers, 8 threads (4x faster)",
               "BM_FillAreaHeightTexture/8/real_time", "BM_PlainHeightLoop/real_time", 0.25);
QOR_BENCH_PAIR("Area height texture with range, 1 thread", "BM_FillAreaHeightTextureRange/1/real_time",
               "BM_PlainHeightLoopRange/real_time", 1.3);
QOR_BENCH_PAIR("Area height texture with range, 2 threads", "BM_FillAreaHeightTextureRange/2/real_time",
               "BM_PlainHeightLoopRange/real_time", qor_bench::kNoAim);
QOR_BENCH_PAIR("Area height texture with range, 4 threads", "BM_FillAreaHeightTextureRange/4/real_time",
               "BM_PlainHeightLoopRange/real_time", qor_bench::kNoAim);
QOR_BENCH_PAIR("Area height texture with range, 8 threads (4x faster)", "BM_FillAreaHeightTextureRange/8/real_time",
               "BM_PlainHeightLoopRange/real_time", 0.25);
} // namespace
