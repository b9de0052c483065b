// The lights' costs, each against a yardstick in the same run. Run under a display (xvfb-run) with
// LIBGL_ALWAYS_SOFTWARE=1.
// SelectLightsForObject: the lights reaching each of 1,000 objects among 64 point lights, against
// HandLoop: the same box tests over plain arrays of matrices and boxes.
// CollectLights: a view gathering 256 spot lights and packing their records (items: records).
#include "bench/support/Pairs.h"
#include "bench/support/BenchRender.h"
#include "engine/core/MathUtil.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/Shader.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Window.h"
#include "engine/render/light/LightKinds.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/LightGather.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Times per-object light selection and per-view light gathering on one shared scene, built the
// first time a benchmark asks for it. The selection benchmark works through the scene's nodes,
// while its yardstick copies matrices, boxes and emissions out of those same nodes before timing
// starts and tests the copies. Both publish a "reached" counter, so their results can be compared
// as well as their times. The gathering benchmark uses the scene's window and camera instead.
// Nothing here deletes the nodes, and the stored pointers and handles are reused from one
// benchmark to the next.
constexpr int kObjects = 1000;
constexpr int kPoints = 64;
constexpr int kSpots = 256;

struct SScene
{
    // Set as the last step of building; each benchmark tests it before using the rest of the
    // scene.
    bool ready = false;
    std::vector<CTxRender*> objects;
    std::vector<CHandle> points;
    CWindow* window = nullptr;
    CHandle eye;
};

// The path class does the conversion to UTF-16. The strings passed here are plain ASCII names and
// numbers.
std::u16string Text(const std::string& text)
{
    return std::filesystem::path(text).u16string();
}

SScene& Scene()
{
    // A function-local static, so the lambda runs once, on the first call, and later calls return
    // the same scene.
    static SScene scene = [] {
        SScene s;
        // Must be in the environment before the device is requested on the next line; the final 1
        // replaces any value already set.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        qor_bench::RequireRenderDevice();
        RegisterEngineNodeTypes();
        RegisterRenderNodeTypes();
        const CHandle& top = GetRootNode();
        // Creates a node under the root and sets its properties from text. Each property name must
        // exist on the type, because the lookup's result is dereferenced directly.
        auto make = [&](const char16_t* type, const std::u16string& name,
                        std::initializer_list<std::pair<const char16_t*, std::u16string>> properties) {
            CNode* node = CreateNode(CName(type), CName(name.c_str()), top).As<CNode>();
            for (const auto& [property, text] : properties)
                node->GetProperty(property).As<CProperty>()->SetFromString(text.c_str());
            return node;
        };
        for (int i = 0; i < kObjects; ++i)
        {
            // Forty columns by 25 rows, 2.5 apart. The row uses integer division: i = 41 gives
            // column 1, row 1, so x = -47.5 and z = -27.5.
            const std::string at = std::to_string((i % 40) * 2.5 - 50) + ",0," + std::to_string((i / 40) * 2.5 - 30);
            s.objects.push_back(static_cast<CTxRender*>(
                make(u"Tx:Render", Text("O" + std::to_string(i)), {{u"Position", Text(at)}})));
        }
        for (int i = 0; i < kPoints; ++i)
        {
            // Eight by eight lights, two units above the objects' plane: i = 9 lands at x = -37.5,
            // z = -22.
            const std::string at = std::to_string((i % 8) * 12.5 - 50) + ",2," + std::to_string((i / 8) * 8.0 - 30);
            s.points.push_back(make(u"Tx:Light:Point", Text("P" + std::to_string(i)),
                                    {{u"Position", Text(at)}, {u"Emission", u"5"}})
                                   ->GetHandle());
        }
        s.eye = make(u"Tx:Camera3", u"Eye", {})->GetHandle();
        s.window = static_cast<CWindow*>(make(u"Window", u"Window", {}));
        // The spots go into the window's own list and not into points, so the selection benchmarks
        // never receive them.
        for (int i = 0; i < kSpots; ++i)
            s.window->LightNodes.push_back(make(u"Tx:Light:Spot", Text("S" + std::to_string(i)),
                                                {{u"Overshoot", u"true"}, {u"Shadow", u"false"}})
                                               ->GetHandle());
        s.ready = true;
        return s;
    }();
    return scene;
}

void SelectLightsForObjects(benchmark::State& state)
{
    SScene& s = Scene();
    if (!s.ready)
    {
        state.SkipWithError("no display");
        return;
    }
    // Declared outside the timed loop so that the same vectors serve every call.
    std::vector<int32_t> indices;
    std::vector<CHandle> accepted, packed;
    size_t reached = 0;
    for (auto _ : state)
    {
        // Reset each pass, so the counter reports one pass and not a running total.
        reached = 0;
        for (CTxRender* object : s.objects)
            reached += SelectLightsForObject(s.points, *object, 0, indices, accepted, packed);
        benchmark::DoNotOptimize(reached);
    }
    state.counters["reached"] = static_cast<double>(reached);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjects * kPoints);
}
BENCHMARK(SelectLightsForObjects)->Unit(benchmark::kMicrosecond);

/// The same box tests over plain arrays.
void HandLoop(benchmark::State& state)
{
    SScene& s = Scene();
    if (!s.ready)
    {
        state.SkipWithError("no display");
        return;
    }
    struct SBox
    {
        F32X3 offset, size;
    };
    // Filled before timing, which keeps node and property access out of the yardstick.
    std::vector<F32X4X4> objectGlobals, lightInverses;
    std::vector<SBox> objectBoxes, lightBoxes;
    std::vector<float> emissions;
    for (CTxRender* object : s.objects)
    {
        objectGlobals.push_back(object->TxGlobalProperty().Get());
        objectBoxes.push_back(SBox{object->AABBOffsetProperty().Get(), object->AABBSizeProperty().Get()});
    }
    for (const CHandle& handle : s.points)
    {
        auto* light = static_cast<CTxLight*>(handle.Get());
        lightInverses.push_back(light->TxGlobalInverseProperty().Get());
        lightBoxes.push_back(SBox{light->AABBOffsetProperty().Get(), light->AABBSizeProperty().Get()});
        emissions.push_back(light->EmissionProperty().Get());
    }
    std::vector<int32_t> indices;
    size_t reached = 0;
    for (auto _ : state)
    {
        reached = 0;
        for (size_t o = 0; o < objectGlobals.size(); ++o)
        {
            indices.clear();
            // The corners are in the object's own space, so one set serves all the lights.
            F32X3 corners[8];
            MakeBoxCorners(corners, objectBoxes[o].offset, objectBoxes[o].size);
            for (size_t l = 0; l < lightInverses.size(); ++l)
            {
                // Written as a negation so that a NaN emission is skipped too.
                if (!(emissions[l] > 0.0f))
                    continue;
                F32X4X4 toLight;
                // Combines object-to-world with world-to-light, so the light's box can stay
                // axis-aligned in the test below.
                MultiplyMatrix4x4(toLight, objectGlobals[o], lightInverses[l]);
                F32X3 moved[8];
                TransformPoints8(moved, corners, toLight);
                F32X3 m1, s1;
                ComputePointBounds(m1, s1, moved, 8);
                const F32X3 m2 = lightBoxes[l].offset, s2 = lightBoxes[l].size;
                // Boxes overlap when, on each axis, their centres are no further apart than half
                // their summed sizes. With offset 0, size 2 against offset 1.5, size 1, the
                // centres 1 and 2 are 1 apart, within 1.5. Touching faces count, because the
                // comparison is <=.
                if (std::fabs(m1.x + s1.x * 0.5f - m2.x - s2.x * 0.5f) <= (s1.x + s2.x) * 0.5f &&
                    std::fabs(m1.y + s1.y * 0.5f - m2.y - s2.y * 0.5f) <= (s1.y + s2.y) * 0.5f &&
                    std::fabs(m1.z + s1.z * 0.5f - m2.z - s2.z * 0.5f) <= (s1.z + s2.z) * 0.5f)
                    indices.push_back(static_cast<int32_t>(l));
            }
            reached += indices.size();
        }
        benchmark::DoNotOptimize(reached);
    }
    state.counters["reached"] = static_cast<double>(reached);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjects * kPoints);
}
BENCHMARK(HandLoop)->Unit(benchmark::kMicrosecond);
// SelectLightsForObject against the same box tests over plain arrays: within 3x.
QOR_BENCH_PAIR("Lights for 1,000 objects", "SelectLightsForObjects", "HandLoop", 3.0);

void CollectSpotLights(benchmark::State& state)
{
    SScene& s = Scene();
    if (!s.ready)
    {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(s.window->CollectLights(s.eye));
    // Read after the loop, so it is the list size left by the last gathering.
    state.counters["listed"] = static_cast<double>(s.window->SpotLights.size());
    // Counts all kSpots per pass, however many were listed.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSpots);
}
BENCHMARK(CollectSpotLights)->Unit(benchmark::kMicrosecond);
} // namespace
