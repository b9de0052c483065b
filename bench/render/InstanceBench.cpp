// Instancing and particle costs on 100,000 instances, each against a yardstick in the same run:
// the level split with four levels, with and without cross-fade, against a plain scalar loop
// making the same level choice into four vectors; the three-plane cull against a plain loop of the
// same test; and one particle step in a sphere volume with three exclusions against a hand loop
// over an array of the same records doing the same step (reported per particle).
#include "bench/support/Pairs.h"
#include "engine/core/MathUtil.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/SystemRender.h"
#include "engine/render/instance/Instancer.h"
#include "engine/render/instance/Particle.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/shape/Shape.h"
#include "engine/render/view/View.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr uint32_t kCount = 100000;
// Thresholds on e = w x 1000 / distance, highest first, since the split takes the first level that
// e reaches. At w = 1 they mean distances of 25, 50, 100 and 200.
constexpr float kLevels[4] = {40.0f, 20.0f, 10.0f, 5.0f};
// Read by the settings callback in World() whenever the engine calls it. SplitThroughInstancer
// sets it for its run and puts it back to false.
bool g_Transition = false;

CNode* Make(const char16_t* type, const char16_t* name, const CHandle& parent)
{
    return CreateNode(CName(type), CName(name), parent).As<CNode>();
}

// The engine's and the render module's types, a window camera whose projection gives the level
// scale K = 20 x 50 = 1000, and a particle system of 100,000 live particles in a sphere volume
// with three exclusions that remove none of them.
struct SWorld
{
    // Null until World() has run, so it also tells whether the scene is built.
    CInstancerParticle* system = nullptr;
    // Starting positions. The engine cases copy them back into the system before timing, because a
    // particle step moves the live ones; the hand split and cull read them directly.
    std::vector<F32X4> positions;
};

// Builds the scene on the first call and returns the same one afterwards. All cases share it, so
// changes a case makes to the system stay for the next, apart from the positions, which each
// engine case resets.
SWorld& World()
{
    static SWorld world;
    if (world.system != nullptr)
        return world;
    RegisterEngineNodeTypes();
    RegisterRenderNodeTypes();
    // The second callback reads the flag at the time of the call, so cross-fade can be switched
    // without setting the settings again.
    SetInstancerSettings({[] { return 1.0f; }, [] { return g_Transition; }});
    const CHandle root = GetRootNode();
    CNode* system = Make(u"Group", u"System", root);
    auto* camera = dynamic_cast<CTxCamera3*>(Make(u"Tx:Camera3", u"Eye", root));
    auto* window = dynamic_cast<CViewBase*>(Make(u"Window", u"Window", system->GetHandle()));
    // SplitByHand repeats this 20 in its own k; change both together or the two splits choose
    // different levels.
    camera->projection.m[0] = 20.0f;
    window->Camera3Property().SetNode(camera->GetHandle());

    auto* sphere = dynamic_cast<CShapeSphere*>(Make(u"Shape:Sphere", u"Ball", root));
    // Particles start within 60 of the centre on each axis, so the farthest corner is 60 x
    // sqrt(3), about 104, away and every particle starts inside the volume.
    sphere->RadiusProperty().Set(120.0f);
    auto* volume = dynamic_cast<CTxShape*>(Make(u"Tx:Shape", u"Volume", root));
    volume->ShapeProperty().SetNode(sphere->GetHandle());
    Make(u"Shape:Plane", u"Floor", root)->GetProperty(u"Type").As<CProperty>()->SetFromString(u"zx");
    auto* floor = dynamic_cast<CTxShape*>(Make(u"Tx:Shape", u"FloorAt", root));
    floor->ShapeProperty().SetLinkText(u"/Floor");
    floor->PositionProperty().Set(F32X3{0, -500, 0});
    auto* rock = dynamic_cast<CTxShape*>(Make(u"Tx:Shape", u"Rock", root));
    rock->ShapeProperty().SetNode(sphere->GetHandle());
    // Shares the volume's sphere of radius 120, so its near side is at x = 880, well away from the
    // volume's edge at 120.
    rock->PositionProperty().Set(F32X3{1000, 0, 0});
    auto* cube = dynamic_cast<CShapeAABB*>(Make(u"Shape:AABB", u"Cube", root));
    cube->SizeProperty().Set(F32X3{5, 5, 5});
    auto* crate = dynamic_cast<CTxShape*>(Make(u"Tx:Shape", u"Crate", root));
    crate->ShapeProperty().SetNode(cube->GetHandle());
    crate->PositionProperty().Set(F32X3{0, 900, 0});

    world.system = dynamic_cast<CInstancerParticle*>(Make(u"Instancer:Particle", u"Dust", root));
    CInstancerParticle& p = *world.system;
    p.VolumeProperty().SetNode(volume->GetHandle());
    p.VolumeContinuousProperty().SetBool(true);
    const char16_t* exclusions[] = {u"/FloorAt", u"/Rock", u"/Crate"};
    p.ExclusionProperty().SetLinkTexts(exclusions, 3);
    p.LODDataProperty().Set(std::vector<float>(kLevels, kLevels + 4));
    // SplitByHand derives its half band from this same 4: 4 x 0.35 = 1.4.
    p.LODTransitionProperty().Set(4.0f);
    p.GrowSlots(kCount);
    // No slot may stay listed as free, because the loop below fills every one of them by index.
    p.FreeSlots().clear();
    // A fixed seed gives the same particles on each run, so timings can be compared.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> cube100(-100.0f, 100.0f);
    for (uint32_t i = 0; i < kCount; ++i)
    {
        // Any value but FLT_MAX counts as live in the hand loops; FLT_MAX marks a removed
        // particle.
        p.Types()[i] = 0.0f;
        p.Positions()[i] = F32X4{cube100(random) * 0.6f, cube100(random) * 0.6f, cube100(random) * 0.6f, 1.0f};
        ParticleState& r = p.Particles()[i];
        r.mass = 1.2f;
        r.inverseMass = 1.0f / 1.2f;
        r.color = F32X3{1, 1, 1};
        r.velocity = F32X3{cube100(random) * 0.01f, 0, cube100(random) * 0.01f};
    }
    // Taken once all slots are filled and before any case has moved a particle.
    world.positions = p.Positions();
    return world;
}

// ---- Level split ------------------------------------------------------------------------------

void SplitThroughInstancer(benchmark::State& state, bool transition)
{
    SWorld& world = World();
    g_Transition = transition;
    world.system->Positions() = world.positions;
    for (auto _ : state)
    {
        world.system->SortParticlesByLod();
        benchmark::DoNotOptimize(world.system->GetVisibleList(3).data());
    }
    state.counters["listed"] = double(world.system->GetVisibleTotal());
    g_Transition = false;
}

// Puts each live particle into the list of the first level its e reaches. At distance 40 with w =
// 1, e = 1000 / 40 = 25: below 40 but at least 20, so it goes to list 1. With transition on, a
// particle near a threshold goes into two lists with complementary weights.
void SplitByHand(benchmark::State& state, bool transition)
{
    SWorld& world = World();
    const std::vector<F32X4>& positions = world.positions;
    const std::vector<float>& types = world.system->Types();
    std::array<std::vector<uint32_t>, 4> lists;
    std::vector<F32X4> weights;
    const float k = 20.0f * 50.0f;
    // Half the width of the fade band around each threshold. At 1.4 the band of level 20 runs from
    // 18.6 to 21.4, and neighbouring bands don't overlap.
    const float m = transition ? 4.0f * 0.35f : 0.0f;
    // Beyond this distance, times w, not even the last level is reached: 1000 / 5 = 200 without
    // fading, 1000 / 3.6 = about 278 with it.
    const float far = k / (kLevels[3] - m);
    size_t listed = 0;
    for (auto _ : state)
    {
        // Clearing keeps the capacity, so later iterations push without allocating.
        for (std::vector<uint32_t>& list : lists)
            list.clear();
        if (transition)
            weights.resize(positions.size());
        for (uint32_t i = 0; i < kCount; ++i)
        {
            if (types[i] == FLT_MAX)
                continue;
            const F32X4& p = positions[i];
            // Distance is measured from the origin, which therefore stands for the eye.
            const float d2 = p.x * p.x + p.y * p.y + p.z * p.z;
            const float limit = p.w * far;
            // Comparing squares spares far particles the square root below.
            if (d2 > limit * limit)
                continue;
            // At the origin d2 is 0 and e becomes infinite, which selects level 0.
            const float e = p.w * k / std::sqrt(d2);
            for (uint32_t level = 0; level < 4; ++level)
            {
                if (!transition)
                {
                    if (e >= kLevels[level])
                    {
                        lists[level].push_back(i);
                        break;
                    }
                    continue;
                }
                // Above the band the level is shown alone. Weight 0 means not faded at all.
                if (e >= kLevels[level] + m)
                {
                    (&weights[i].x)[level] = 0.0f;
                    lists[level].push_back(i);
                    break;
                }
                if (e >= kLevels[level] - m)
                {
                    // t runs from 0 at the band's lower edge to 1 at its upper edge. For e = 21 at
                    // level 1, t = (21 - 18.6) / 2.8 = 0.857, so this level gets weight 0.143 and
                    // the next one 0.857.
                    const float t = (e - (kLevels[level] - m)) / (2.0f * m);
                    (&weights[i].x)[level] = 1.0f - t;
                    // The last level has no coarser one to blend with, so it only fades itself.
                    if (level + 1 < 4)
                    {
                        lists[level + 1].push_back(i);
                        (&weights[i].x)[level + 1] = t;
                    }
                    lists[level].push_back(i);
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(lists[3].data());
        // A cross-fading particle is in two lists and counts twice here.
        listed = lists[0].size() + lists[1].size() + lists[2].size() + lists[3].size();
    }
    state.counters["listed"] = double(listed);
}

// The pairs at the end of the file find the cases by these function names as strings, so a rename
// must be made in both places.
void SortByLodFourLevels(benchmark::State& state)
{
    SplitThroughInstancer(state, false);
}
BENCHMARK(SortByLodFourLevels)->Unit(benchmark::kMicrosecond);

void HandSplitFourLevels(benchmark::State& state)
{
    SplitByHand(state, false);
}
BENCHMARK(HandSplitFourLevels)->Unit(benchmark::kMicrosecond);

void SortByLodCrossFade(benchmark::State& state)
{
    SplitThroughInstancer(state, true);
}
BENCHMARK(SortByLodCrossFade)->Unit(benchmark::kMicrosecond);

void HandSplitCrossFade(benchmark::State& state)
{
    SplitByHand(state, true);
}
BENCHMARK(HandSplitCrossFade)->Unit(benchmark::kMicrosecond);

// ---- Cull ---------------------------------------------------------------------------------------

SInstanceCullView CullView()
{
    // Looking down +z with a 90-degree view: near z >= 1, right x <= z, left x >= -z.
    SInstanceCullView view;
    // Makes the side normals unit length, so plane results are true distances and can be compared
    // with the radius.
    const float r = std::sqrt(0.5f);
    view.nearPlane = F32X4{0, 0, 1, -1};
    view.rightPlane = F32X4{-r, 0, r, 0};
    view.leftPlane = F32X4{r, 0, r, 0};
    // Scaled by each instance's w as the margin of the test. With w = 1 the near plane passes z -
    // 1 > -1.5, that is z > -0.5.
    view.radius = 1.5f;
    return view;
}

void CullInstancesAll(benchmark::State& state)
{
    SWorld& world = World();
    CInstancerParticle& p = *world.system;
    p.Positions() = world.positions;
    std::vector<uint32_t>& list = p.VisibleList(0);
    // Fills list 0 with every index, replacing what a level split left there, so the cull always
    // tests all 100,000.
    list.resize(kCount);
    for (uint32_t i = 0; i < kCount; ++i)
        list[i] = i;
    const SInstanceCullView view = CullView();
    std::vector<SInstanceEntry> entries;
    for (auto _ : state)
    {
        p.CullWith(entries, 0, view, true);
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["visible"] = double(entries.size());
}
BENCHMARK(CullInstancesAll)->Unit(benchmark::kMicrosecond);

void HandCullAll(benchmark::State& state)
{
    SWorld& world = World();
    const std::vector<F32X4>& positions = world.positions;
    // Goes through an index list, although it holds 0, 1, 2 and so on, to make the same indirect
    // reads as the engine's cull.
    std::vector<uint32_t> list(kCount);
    for (uint32_t i = 0; i < kCount; ++i)
        list[i] = i;
    const SInstanceCullView view = CullView();
    std::vector<SInstanceEntry> entries;
    // Room for every instance up front, so no growth falls into the timed loop.
    entries.reserve(kCount);
    const F32X4 planes[3] = {view.nearPlane, view.rightPlane, view.leftPlane};
    for (auto _ : state)
    {
        entries.clear();
        for (uint32_t i : list)
        {
            const F32X4& p = positions[i];
            const float limit = -view.radius * p.w;
            // Once one plane fails, the && skips the arithmetic of the remaining planes.
            bool inside = true;
            for (const F32X4& plane : planes)
                inside = inside && plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w > limit;
            if (!inside)
                continue;
            entries.push_back(SInstanceEntry{i, p.x * p.x + p.y * p.y + p.z * p.z});
        }
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["visible"] = double(entries.size());
}
BENCHMARK(HandCullAll)->Unit(benchmark::kMicrosecond);

// ---- Particle step ------------------------------------------------------------------------------

void ParticleStepSphereThreeExclusions(benchmark::State& state)
{
    SWorld& world = World();
    CInstancerParticle& p = *world.system;
    p.Positions() = world.positions;
    SParticleShapes shapes;
    SParticleStep step;
    // Shapes come first because PrepareStep takes them as input. Both run once, outside the
    // timing.
    p.GatherShapes(shapes);
    p.PrepareStep(step, shapes);
    for (auto _ : state)
    {
        p.Step(step, shapes);
        benchmark::DoNotOptimize(p.Positions().data());
    }
    // Rate and invert together give elapsed seconds divided by particles stepped. At 1 ms per
    // iteration that is 1e-8, which the console prints as 10n.
    state.counters["ns/particle"] = benchmark::Counter(double(kCount) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Counts shapes, not planes: a box is stored as six planes and counts once.
    state.counters["planes"] = double(shapes.planes.size() + shapes.spheres.size() + shapes.boxes.size() / 6);
}
BENCHMARK(ParticleStepSphereThreeExclusions)->Unit(benchmark::kMicrosecond);

// The same records as the system's slots, side by side, stepped by one plain loop.
struct SHandParticle
{
    ParticleState state;
    F32X4 position;
    F32X4 rotation;
    F32X4 colour;
    float type;
};

// Takes its shapes and step constants from the engine's own preparation, so both cases compute
// with the same numbers, but steps a private copy of the records.
void HandParticleStep(benchmark::State& state)
{
    SWorld& world = World();
    CInstancerParticle& p = *world.system;
    SParticleShapes shapes;
    SParticleStep step;
    p.Positions() = world.positions;
    p.GatherShapes(shapes);
    p.PrepareStep(step, shapes);
    std::vector<SHandParticle> records(kCount);
    for (uint32_t i = 0; i < kCount; ++i)
        records[i] = SHandParticle{p.Particles()[i], world.positions[i], F32X4{0, 0, 0, 1}, F32X4{1, 1, 1, 1}, 0.0f};
    const F32X3 c{shapes.sphere.x, shapes.sphere.y, shapes.sphere.z};
    // Already squared, as the comparison with d2 needs; the exclusion spheres' w is used the same
    // way.
    const float r2 = shapes.sphere.w;
    const F32X3 colour{1, 1, 1};
    for (auto _ : state)
    {
        for (SHandParticle& h : records)
        {
            if (h.type == FLT_MAX)
                continue;
            // Works on a copy that is stored only at the end, so a removed particle keeps its last
            // state.
            ParticleState r = h.state;
            r.age += step.step;
            F32X3 x{h.position.x, h.position.y, h.position.z};
            // Sphere volume, wrapping.
            F32X3 o{x.x - c.x, x.y - c.y, x.z - c.z};
            float d2 = o.x * o.x + o.y * o.y + o.z * o.z;
            bool keep = true;
            if (d2 > r2)
            {
                // The small term keeps the division finite at zero velocity. Then n is zero, the
                // point is merely mirrored, stays outside and is removed.
                const float inverse = -1.0f / (std::sqrt(r.velocity.x * r.velocity.x + r.velocity.y * r.velocity.y +
                                                         r.velocity.z * r.velocity.z) +
                                               1.1920929e-7f);
                const F32X3 n{r.velocity.x * inverse, r.velocity.y * inverse, r.velocity.z * inverse};
                const float b = n.x * o.x + n.y * o.y + n.z * o.z;
                const float disc = b * b - (d2 - r2);
                // Distance back along the path to where the particle left the sphere. Zero when
                // the path misses it.
                const float t = disc > 0.0f ? -b - std::sqrt(disc) : 0.0f;
                const F32X3 q{x.x + n.x * t, x.y + n.y * t, x.z + n.z * t};
                // Re-enters opposite the exit point and keeps the overshoot. With centre 0, radius
                // 120 and x = 121 moving along +x: t = 1, q = 120, and the new x is -120 + 1 =
                // -119.
                x = F32X3{2 * c.x - q.x + (x.x - q.x), 2 * c.y - q.y + (x.y - q.y), 2 * c.z - q.z + (x.z - q.z)};
                o = F32X3{x.x - c.x, x.y - c.y, x.z - c.z};
                // An overshoot too long for the sphere still ends outside, and the particle is
                // dropped.
                keep = o.x * o.x + o.y * o.y + o.z * o.z <= r2;
            }
            for (const F32X4& plane : shapes.planes)
                keep = keep && plane.x * x.x + plane.y * x.y + plane.z * x.z + plane.w >= 0.0f;
            for (const F32X4& s : shapes.spheres)
            {
                const F32X3 e{x.x - s.x, x.y - s.y, x.z - s.z};
                keep = keep && e.x * e.x + e.y * e.y + e.z * e.z > s.w;
            }
            for (size_t b = 0; b + 6 <= shapes.boxes.size(); b += 6)
            {
                bool inside = true;
                for (size_t i = 0; i < 6; ++i)
                {
                    const F32X4& plane = shapes.boxes[b + i];
                    // Inside the box only when behind or on all six planes; being in front of one
                    // is enough to survive.
                    inside = inside && plane.x * x.x + plane.y * x.y + plane.z * x.z + plane.w <= 0.0f;
                }
                keep = keep && !inside;
            }
            if (!keep)
            {
                // Removal only marks the record. It stays in the array and later iterations skip
                // it.
                h.type = FLT_MAX;
                continue;
            }
            const float fy = step.buoyancy - r.mass * step.gravity;
            const float push = r.inverseMass * step.grain;
            r.velocity.y += fy * push;
            r.velocity = F32X3{r.velocity.x - step.drag * r.velocity.x, r.velocity.y - step.drag * r.velocity.y,
                               r.velocity.z - step.drag * r.velocity.z};
            // Uses the velocity just updated by force and drag. The shape tests came before this
            // move, so a particle that enters an exclusion now is removed on the next step.
            x = F32X3{x.x + r.velocity.x * step.grain, x.y + r.velocity.y * step.grain,
                      x.z + r.velocity.z * step.grain};
            // Spin loses a quarter of the drag: a drag of 0.1 keeps 0.975 of it.
            const float spinKeep = 1.0f - 0.25f * step.drag;
            r.spin = F32X3{r.spin.x * spinKeep, r.spin.y * spinKeep, r.spin.z * spinKeep};
            r.angle = F32X3{r.angle.x + r.spin.x * step.grain, r.angle.y + r.spin.y * step.grain,
                            r.angle.z + r.spin.z * step.grain};
            if (r.angle.x == 0.0f && r.angle.y == 0.0f && r.angle.z == 0.0f)
                h.rotation = F32X4{0, 0, 0, 1};
            else
            {
                F32X4 q;
                QuaternionFromEuler(q, r.angle.x, r.angle.y, r.angle.z);
                // One Newton step towards 1 / length, without a square root, accurate only near
                // unit length: a squared length of 1.02 gives 0.99.
                const float renorm = (3.0f - (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w)) * 0.5f;
                h.rotation = F32X4{q.x * renorm, q.y * renorm, q.z * renorm, q.w * renorm};
            }
            // The lower bound keeps w above zero when growth is negative.
            h.position = F32X4{x.x, x.y, x.z, std::max(h.position.w + step.growth, 1.1920929e-7f)};
            h.colour = F32X4{colour.x * r.color.x, colour.y * r.color.y, colour.z * r.color.z, 1.0f};
            h.state = r;
        }
        benchmark::DoNotOptimize(records.data());
    }
    state.counters["ns/particle"] = benchmark::Counter(double(kCount) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(HandParticleStep)->Unit(benchmark::kMicrosecond);
// The level split against the plain scalar loop making the same choice: at least as fast.
QOR_BENCH_PAIR("Level split, four levels", "SortByLodFourLevels", "HandSplitFourLevels", 1.0);
// The same with cross-fade: at least as fast.
QOR_BENCH_PAIR("Level split with cross-fade", "SortByLodCrossFade", "HandSplitCrossFade", 1.0);
// The three-plane cull against the plain loop of the same test: within 1.2x.
QOR_BENCH_PAIR("Instance cull", "CullInstancesAll", "HandCullAll", 1.2);
// One particle step against the hand loop over an array of the same records: within 1.5x.
QOR_BENCH_PAIR("Particle step", "ParticleStepSphereThreeExclusions", "HandParticleStep", 1.5);
} // namespace
