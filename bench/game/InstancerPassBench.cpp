// The entity instancers' frame pass: one `Instancer:Entity` of 10,000 or 100,000 slots spread
// over a square kilometre around a window camera, split into four levels through
// RunEntityInstancerPass (the type's pass, the level split with the size in the distance, the
// bounds and the count), against a plain loop making the same choice from the same records into
// four vectors. Without and with transition bands.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/RenderFactories.h"
#include "engine/render/SystemRender.h"
#include "engine/render/instance/Instancer.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/view/View.h"
#include "game/entity/Instancer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// Times RunEntityInstancerPass against HandSplit on the same slots. PassWorld keeps one static
// scene for the whole run and refills the instancer only when the slot count changes. In HandSplit
// a slot's size over its distance, times 1000, is held against kLevels from the largest down, and
// the first level it reaches takes it. g_Transition carries the choice of bands to the engine
// through a settings callback, while HandSplit gets it as an argument. Both sides report a listed
// counter, by which their choices can be compared.
constexpr float kLevels[4] = {40.0f, 20.0f, 10.0f, 5.0f};
/// The camera's projection element: with the level factor 1 and a device that is no AMD's, the
/// level scale is 20 x 50.
constexpr float kProjection = 20.0f;
bool g_Transition = false;

CNode* MakeNode(const char16_t* type, const char16_t* name, const CHandle& parent)
{
    return CreateNode(CName(type), CName(name), parent).As<CNode>();
}

struct SPassWorld
{
    CInstancerEntity* instancer = nullptr;
    uint32_t count = 0;
};

/// The window camera and one entity instancer with `count` slots: trees of size 0.5 to 2 on the
/// ground within 500 m of the camera, 20 m below it.
CInstancerEntity* PassWorld(uint32_t count)
{
    static SPassWorld world;
    if (world.instancer == nullptr)
    {
        // Types have to be registered before MakeNode can create nodes by their names.
        RegisterEngineNodeTypes();
        RegisterRenderNodeTypes();
        RegisterNodeType(u"Instancer:Entity", u"", &CreateNewNode<CInstancerEntity>, true);
        // The settings are callbacks, so RunPass can flip the flag long after the scene was built.
        SetInstancerSettings({[] { return 1.0f; }, [] { return g_Transition; }});
        const CHandle root = GetRootNode();
        CNode* system = MakeNode(u"Group", u"System", root);
        auto* camera = dynamic_cast<CTxCamera3*>(MakeNode(u"Tx:Camera3", u"Eye", root));
        auto* window = dynamic_cast<CViewBase*>(MakeNode(u"Window", u"Window", system->GetHandle()));
        camera->projection.m[0] = kProjection;
        window->Camera3Property().SetNode(camera->GetHandle());
        world.instancer = dynamic_cast<CInstancerEntity*>(MakeNode(u"Instancer:Entity", u"Trees", root));
        world.instancer->LODDataProperty().Set(std::vector<float>(kLevels, kLevels + 4));
        world.instancer->LODTransitionProperty().Set(4.0f);
        world.instancer->SetState(kStateEnabled);
    }
    if (world.count != count)
    {
        world.instancer->ResetInstances();
        // The fixed seed gives the same trees at each refill to a given count. Braces evaluate
        // left to right, so the draws are x, z and size in that order.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> ground(-500.0f, 500.0f);
        std::uniform_real_distribution<float> size(0.5f, 2.0f);
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t slot = world.instancer->AddSlot(0x00070000u + i);
            world.instancer->Positions()[slot] = F32X4{ground(random), -20.0f, ground(random), size(random)};
        }
        world.count = count;
    }
    return world.instancer;
}

void RunPass(benchmark::State& state, bool transition)
{
    CInstancerEntity* instancer = PassWorld(static_cast<uint32_t>(state.range(0)));
    g_Transition = transition;
    for (auto _ : state)
    {
        RunEntityInstancerPass();
        benchmark::DoNotOptimize(instancer->GetVisibleList(3).data());
    }
    state.counters["listed"] = double(instancer->GetVisibleTotal());
    g_Transition = false;
}

void HandSplit(benchmark::State& state, bool transition)
{
    // Copied before the clock starts. The positions are used as offsets from the camera, which is
    // taken to be at the origin.
    const std::vector<F32X4> positions = PassWorld(static_cast<uint32_t>(state.range(0)))->Positions();
    std::array<std::vector<uint32_t>, 4> lists;
    std::vector<F32X4> weights(transition ? positions.size() : 0);
    const float k = kProjection * 50.0f;
    // Half the width of a band: 4 * 0.35 = 1.4, where 4 repeats the LODTransition set in
    // PassWorld. The bands around 40, 20, 10 and 5 do not overlap, so a slot falls into two lists
    // at most.
    const float m = transition ? 4.0f * 0.35f : 0.0f;
    // The distance at which a tree of size 1 leaves the last level: 1000 / 5 = 200, or 1000 / 3.6
    // = 278 with bands.
    const float far = k / (kLevels[3] - m);
    const float inverseBand = m > 0.0f ? 1.0f / (2.0f * m) : 0.0f;
    size_t listed = 0;
    for (auto _ : state)
    {
        // clear keeps the capacity, so the lists stop allocating after the first iteration.
        for (auto& list : lists)
            list.clear();
        F32X4 lo{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (uint32_t i = 0; i < positions.size(); ++i)
        {
            const F32X4& p = positions[i];
            // The size enters as a fourth component measured from 1, so a size of 2 adds 1 to the
            // squared distance.
            const float d2 = p.x * p.x + p.y * p.y + p.z * p.z + (p.w - 1.0f) * (p.w - 1.0f);
            // Comparing squares spares rejected slots the square root. Without bands a tree of
            // size 2 is kept up to 400 m.
            const float limit = p.w * far;
            if (d2 > limit * limit)
                continue;
            // The ground lies 20 m below the camera, so d2 is at least 400 and the division never
            // meets zero. Size 1 at a distance of 50 gives 1000 / 50 = 20 and reaches level 1.
            const float e = p.w * k / std::sqrt(d2);
            bool drawn = false;
            for (uint32_t level = 0; level < 4 && !drawn; ++level)
            {
                if (m <= 0.0f)
                {
                    if (e >= kLevels[level])
                    {
                        lists[level].push_back(i);
                        drawn = true;
                    }
                }
                else if (e >= kLevels[level] + m)
                {
                    (&weights[i].x)[level] = 0.0f;
                    lists[level].push_back(i);
                    drawn = true;
                }
                else if (e >= kLevels[level] - m)
                {
                    // At level 0, e = 40.7 gives t = (40.7 - 38.6) / 2.8 = 0.75, so this level
                    // gets 0.25 and the next 0.75. A level drawn whole has 0, so the weight says
                    // how far a level is faded out.
                    const float t = (e - (kLevels[level] - m)) * inverseBand;
                    (&weights[i].x)[level] = 1.0f - t;
                    // The last level has no successor: from 6.4 down to 3.6 its slots fade towards
                    // nothing and enter no second list.
                    if (level + 1 < 4)
                    {
                        lists[level + 1].push_back(i);
                        (&weights[i].x)[level + 1] = t;
                    }
                    lists[level].push_back(i);
                    drawn = true;
                }
            }
            if (drawn)
            {
                // Only drawn slots widen the bounds, with the smallest and largest size kept in w.
                // If none is drawn, lo stays at FLT_MAX and hi at -FLT_MAX.
                lo = F32X4{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z), std::min(lo.w, p.w)};
                hi = F32X4{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z), std::max(hi.w, p.w)};
            }
        }
        benchmark::DoNotOptimize(lists[3].data());
        benchmark::DoNotOptimize(&lo);
        benchmark::DoNotOptimize(&hi);
        // A slot between two levels counts twice here, once for each list.
        listed = lists[0].size() + lists[1].size() + lists[2].size() + lists[3].size();
    }
    state.counters["listed"] = double(listed);
}

void BM_EntityInstancerPass(benchmark::State& state)
{
    RunPass(state, false);
}
BENCHMARK(BM_EntityInstancerPass)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_HandEntitySplit(benchmark::State& state)
{
    HandSplit(state, false);
}
BENCHMARK(BM_HandEntitySplit)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_EntityInstancerPassCrossFade(benchmark::State& state)
{
    RunPass(state, true);
}
BENCHMARK(BM_EntityInstancerPassCrossFade)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_HandEntitySplitCrossFade(benchmark::State& state)
{
    HandSplit(state, true);
}
BENCHMARK(BM_HandEntitySplitCrossFade)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
} // namespace

// Each pair sets the pass against the hand split at the same slot count and with the same choice
// of transitions.
QOR_BENCH_PAIR("RunEntityInstancerPass at 10,000 instances", "BM_EntityInstancerPass/10000", "BM_HandEntitySplit/10000",
               qor_bench::kNoAim);
QOR_BENCH_PAIR("RunEntityInstancerPass at 100,000 instances", "BM_EntityInstancerPass/100000",
               "BM_HandEntitySplit/100000", qor_bench::kNoAim);
QOR_BENCH_PAIR("RunEntityInstancerPass at 10,000 instances with transitions", "BM_EntityInstancerPassCrossFade/10000",
               "BM_HandEntitySplitCrossFade/10000", qor_bench::kNoAim);
QOR_BENCH_PAIR("RunEntityInstancerPass at 100,000 instances with transitions", "BM_EntityInstancerPassCrossFade/100000",
               "BM_HandEntitySplitCrossFade/100000", qor_bench::kNoAim);
