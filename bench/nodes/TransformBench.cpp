// Transform and flock costs, each against a hand loop over the same data in flat arrays: a Parent
// tree of 10,000 transforms moved at its root and read everywhere, 1,000 independent transforms
// moved and read, and flocks of 200 and 500 agents over one stepping update. Figures are per node
// or per agent (items_per_second); the ratio of a pair is the cost of the node machinery.
#include "bench/support/Pairs.h"
#include "engine/core/MathUtil.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/spatial/Flock.h"
#include "engine/nodes/time/Time.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/nodes/transform/TxMath.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// With ten children to a node the levels hold 1, 10, 100 and 1,000 nodes, and the last one the
// remaining 8,889.
constexpr int kTreeNodes = 10000;
/// Parent of transform i in the tree: (i - 1) / kFanOut, so the tree is five levels deep.
constexpr int kFanOut = 10;
constexpr int kIndependentNodes = 1000;

/// Registers the base types and the engine types named, once per benchmark; undone by Teardown.
void Setup(std::initializer_list<const char16_t*> types)
{
    // The flock benchmark creates a `Group` without naming it in its list, so that type has to
    // come from this call.
    RegisterBaseNodeTypes();
    for (const char16_t* type : types)
        RegisterNodeType(type, u"", FindEngineNodeFactory(type), true).Release();
}

// Handles go first, then the tree, then the types, so that nothing outlives what it depends on.
// Benchmarks call this after their timed loop and must not touch their raw node pointers
// afterwards.
void Teardown(std::vector<CHandle>& held)
{
    held.clear();
    DestroyRootNode();
    DestroyAllNodeTypes();
}

// Pads the index to five digits, so stem "T" and index 42 give "T00042". The text is widened char
// by char, which is right only for ASCII stems, and a longer stem would be cut at 31 characters.
std::u16string NodeName(const char* stem, int index)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%05d", stem, index);
    return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

// Every transform is created directly under the root node; the transform hierarchy comes only from
// the `Parent` property. The returned pointer is to the node, not to the vector's element, so
// later growth of `held` doesn't disturb it.
CTx* MakeTx(std::vector<CHandle>& held, const char* stem, int index)
{
    const std::u16string name = NodeName(stem, index);
    held.push_back(CreateNode(CName(u"Tx"), CName(name.c_str()), GetRootNode()));
    return held.back().As<CTx>();
}

/// A small turn, scale and offset per node, so the matrices are not trivial.
void PlaceNode(CTx* tx, int i)
{
    // x grows by 0.001 per node, so node 1000 sits at 1.5. The hand loop for the tree repeats
    // these offsets, and a change here belongs there too.
    tx->PositionProperty().Set(F32X3{0.5f + 0.001f * static_cast<float>(i), 0.25f, -0.125f});
    tx->AngleProperty().Set(F32X3{0.0f, static_cast<float>(i % 7), 0.0f});
    tx->ScaleProperty().Set(F32X3{1.0f, 1.0f, 1.0f});
}

// ---- Parent tree ----------------------------------------------------------------------------

void BM_ParentTreeMoveAndReadNodes(benchmark::State& state)
{
    Setup({u"Tx"});
    std::vector<CHandle> held;
    std::vector<CTx*> nodes;
    for (int i = 0; i < kTreeNodes; ++i)
    {
        CTx* tx = MakeTx(held, "T", i);
        // The parent is already in `nodes`, because (i - 1) / 10 is below i: node 25 hangs from
        // node 2. Node 0 stays without a parent and is the one moved below.
        if (i > 0)
            tx->ParentProperty().SetNode(nodes[static_cast<size_t>((i - 1) / kFanOut)]->GetHandle());
        PlaceNode(tx, i);
        nodes.push_back(tx);
    }
    float x = 0.0f;
    for (auto _ : state)
    {
        // A new x on each pass makes the write a real change, not a repeat of the stored value.
        x += 1.0f;
        nodes[0]->PositionProperty().Set(F32X3{x, 0.0f, 0.0f});
        float sum = 0.0f;
        // Only the root was written, but each node's global position is asked for, so the move has
        // to show through all five levels. Index order visits parents before their children.
        for (CTx* tx : nodes)
            sum += tx->PositionGlobalProperty().Get().x;
        // Uses the sum, so the compiler can't drop the reads as dead code.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTreeNodes);
    Teardown(held);
}
BENCHMARK(BM_ParentTreeMoveAndReadNodes)->Unit(benchmark::kMicrosecond);

// Holds the same tree as three arrays indexed by node. Since a parent's index is lower than its
// child's, one forward pass brings every global matrix up to date without recursion or dirty
// flags.
void BM_ParentTreeMoveAndReadHandLoop(benchmark::State& state)
{
    std::vector<F32X4X4> local(kTreeNodes), global(kTreeNodes);
    std::vector<int> parent(kTreeNodes);
    for (int i = 0; i < kTreeNodes; ++i)
    {
        // A turn about y as a quaternion with w last, from half the angle in radians. For i % 7 =
        // 6 the half angle is 0.5 * 6 * 0.0174533, about 0.0524.
        F32X4 q{0.0f, std::sin(0.5f * static_cast<float>(i % 7) * 0.0174533f), 0.0f,
                std::cos(0.5f * static_cast<float>(i % 7) * 0.0174533f)};
        // The rotation is written before the translation, so elements 12 to 14 end up with the
        // offsets whatever the conversion puts there.
        QuaternionToMatrix(local[static_cast<size_t>(i)], q);
        local[static_cast<size_t>(i)].m[12] = 0.5f + 0.001f * static_cast<float>(i);
        local[static_cast<size_t>(i)].m[13] = 0.25f;
        local[static_cast<size_t>(i)].m[14] = -0.125f;
        // -1 marks the root, which the loop below tests for before using the value as an index.
        parent[static_cast<size_t>(i)] = i > 0 ? (i - 1) / kFanOut : -1;
    }
    float x = 0.0f;
    for (auto _ : state)
    {
        x += 1.0f;
        local[0].m[12] = x;
        float sum = 0.0f;
        for (size_t i = 0; i < local.size(); ++i)
        {
            // The parent's entry in `global` already belongs to this pass, so the local matrix is
            // combined with an up-to-date one. Visiting nodes in another order could mix in the
            // previous pass's matrices.
            if (parent[i] < 0)
                global[i] = local[i];
            else
                MultiplyMatrix4x4(global[i], local[i], global[static_cast<size_t>(parent[i])]);
            sum += global[i].m[12];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTreeNodes);
}
BENCHMARK(BM_ParentTreeMoveAndReadHandLoop)->Unit(benchmark::kMicrosecond);

// ---- Independent transforms -------------------------------------------------------------------

void BM_IndependentMoveAndReadNodes(benchmark::State& state)
{
    Setup({u"Tx"});
    std::vector<CHandle> held;
    std::vector<CTx*> nodes;
    for (int i = 0; i < kIndependentNodes; ++i)
    {
        nodes.push_back(MakeTx(held, "I", i));
        PlaceNode(nodes.back(), i);
    }
    float x = 0.0f;
    for (auto _ : state)
    {
        x += 1.0f;
        float sum = 0.0f;
        for (CTx* tx : nodes)
        {
            // Write and read alternate per node, so each read follows directly on a change to that
            // same transform and no work can be gathered over several nodes.
            tx->PositionProperty().Set(F32X3{x, 1.0f, 2.0f});
            sum += tx->PositionGlobalProperty().Get().x;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kIndependentNodes);
    Teardown(held);
}
BENCHMARK(BM_IndependentMoveAndReadNodes)->Unit(benchmark::kMicrosecond);

void BM_IndependentMoveAndReadHandLoop(benchmark::State& state)
{
    // The same work per node: the local matrix from cached rotation rows, scale and position.
    struct SNode
    {
        F32X4X4 rotation;
        F32X3 position;
        F32X3 scale;
        F32X4X4 global;
    };
    std::vector<SNode> nodes(kIndependentNodes);
    for (int i = 0; i < kIndependentNodes; ++i)
    {
        SNode& n = nodes[static_cast<size_t>(i)];
        F32X4 q{0.0f, std::sin(0.5f * static_cast<float>(i % 7) * 0.0174533f), 0.0f,
                std::cos(0.5f * static_cast<float>(i % 7) * 0.0174533f)};
        QuaternionToMatrix(n.rotation, q);
        n.scale = F32X3{1.0f, 1.0f, 1.0f};
        // The loop writes only the 3x3 part and elements 12 to 14. Starting from identity leaves
        // the last column at 0, 0, 0, 1 for the whole run.
        n.global = IdentityMatrix4x4();
    }
    float x = 0.0f;
    for (auto _ : state)
    {
        x += 1.0f;
        float sum = 0.0f;
        for (SNode& n : nodes)
        {
            n.position = F32X3{x, 1.0f, 2.0f};
            // Makes the compiler treat memory as read and changed here, so it has to store the
            // position and load the fields again instead of folding the node's work away.
            benchmark::ClobberMemory();
            // Row r of the rotation is multiplied by scale component r, so scaling applies before
            // the turn. Element 4 * r + c addresses row r, column c: row 1, column 2 is element 6.
            const float scales[3] = {n.scale.x, n.scale.y, n.scale.z};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    n.global.m[4 * r + c] = n.rotation.m[4 * r + c] * scales[r];
            // With no parent, the global translation is the position itself, and no matrix product
            // is needed.
            n.global.m[12] = n.position.x;
            n.global.m[13] = n.position.y;
            n.global.m[14] = n.position.z;
            sum += n.global.m[12];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kIndependentNodes);
}
BENCHMARK(BM_IndependentMoveAndReadHandLoop)->Unit(benchmark::kMicrosecond);

// ---- Flocks -----------------------------------------------------------------------------------

/// Agents spread over a 5-unit cube by a fixed sequence, so each sees a few neighbours.
F32X3 AgentStart(int i)
{
    // Maps any value to 0 up to 4.995 in steps of 0.005.
    const auto spread = [](uint32_t v) { return static_cast<float>(v % 1000u) * 0.005f; };
    // The product wraps modulo 2^32, which is well defined for unsigned values, and its shifted
    // bits give the three coordinates. Agent 0 lands on the origin, agent 1 on (3.805, 1.11,
    // 2.655), the same in every run.
    const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
    return F32X3{spread(h), spread(h >> 10), spread(h >> 20)};
}

// Lies outside the cube the agents start in, so the pull on them is mainly along +x.
const F32X3 kTargetAt{20.0f, 0.0f, 0.0f};
/// Slightly more than two steps, so nearly every update takes exactly two.
constexpr double kStepPairSeconds = 0.0402;

void BM_FlockUpdateNodes(benchmark::State& state)
{
    const int agents = static_cast<int>(state.range(0));
    Setup({u"Time", u"Tx", u"Flock", u"Flock:Agent", u"Flock:Target"});
    std::vector<CHandle> held;
    held.push_back(CreateNode(CName(u"Group"), CName(u"System"), GetRootNode()));
    // `held.back()` is still the `System` group while the argument is evaluated, which places the
    // node at "/System/Time".
    held.push_back(CreateNode(CName(u"Time"), CName(u"Time"), held.back()));
    CTime* time = held.back().As<CTime>();
    held.push_back(CreateNode(CName(u"Flock"), CName(u"Flock"), GetRootNode()));
    CFlock* flock = held.back().As<CFlock>();
    // Runs one past the agent count: the extra, last transform carries the target, in the same
    // order as the hand loop's arrays.
    for (int i = 0; i <= agents; ++i)
    {
        CTx* tx = MakeTx(held, "A", i);
        const bool isTarget = i == agents;
        tx->PositionProperty().Set(isTarget ? kTargetAt : AgentStart(i));
        // The member is a child of its transform, so all of them can share one name without
        // clashing.
        held.push_back(CreateNode(CName(isTarget ? u"Flock:Target" : u"Flock:Agent"), CName(u"Member"),
                                  tx->GetHandle()));
        // The property is reached through the base that agents and targets share. The cast holds
        // because the node was just created as one of those two types.
        static_cast<CFlockMember*>(held.back().As<CNode>())->FlockProperty().SetNode(flock->GetHandle());
        if (isTarget)
            held.back().As<CFlockTarget>()->DistanceProperty().Set(0.0f);
    }
    for (auto _ : state)
    {
        // Time has to advance before the flock updates, or the update would work from the previous
        // iteration's time.
        time->Step(kStepPairSeconds);
        flock->Update();
    }
    // Counts the agents only; the target is not steered.
    state.SetItemsProcessed(state.iterations() * agents);
    Teardown(held);
}
// A fixed count of updates on both sides, so the two flocks pass through the same shapes.
BENCHMARK(BM_FlockUpdateNodes)->Arg(200)->Arg(500)->Iterations(100)->Unit(benchmark::kMicrosecond);

F32X3 Add3(const F32X3& a, const F32X3& b)
{
    return F32X3{a.x + b.x, a.y + b.y, a.z + b.z};
}
F32X3 Scale3(const F32X3& a, float s)
{
    return F32X3{a.x * s, a.y * s, a.z * s};
}
// The epsilon keeps a zero vector at zero instead of dividing by zero, which the steering below
// relies on when a rule has nothing to add. (3, 0, 4) becomes about (0.6, 0, 0.8).
F32X3 Normalise3(const F32X3& a)
{
    return Scale3(a, 1.0f / (std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z) + FLT_EPSILON));
}

void BM_FlockUpdateHandLoop(benchmark::State& state)
{
    // The same steering as the flock's steps, over flat arrays: the agents first, the target last.
    const int agents = static_cast<int>(state.range(0));
    // For 200 agents the arrays hold 201 entries. Index 200 is the target, which the `a + 1 <
    // count` loop leaves where it is.
    const size_t count = static_cast<size_t>(agents) + 1;
    std::vector<F32X4X4> global(count, IdentityMatrix4x4());
    std::vector<F32X3> heading(count, F32X3{0, 0, 0});
    for (size_t i = 0; i < count; ++i)
    {
        const F32X3 p = i + 1 == count ? kTargetAt : AgentStart(static_cast<int>(i));
        global[i].m[12] = p.x;
        global[i].m[13] = p.y;
        global[i].m[14] = p.z;
    }
    const float perception = 1.0f, weight = 0.5f, agility = 0.5f, strength = 1.0f, reach = 0.0f;
    float accumulator = 0.0f;
    for (auto _ : state)
    {
        accumulator += static_cast<float>(kStepPairSeconds);
        // Truncates to whole steps. With fewer than two the time stays in the accumulator for a
        // later update; otherwise only the steps taken are subtracted, and the remainder carries
        // over.
        const int steps = static_cast<int>(accumulator * CFlock::kStepsPerSecond);
        if (steps <= 1)
            continue;
        accumulator -= static_cast<float>(steps) * CFlock::kStepSeconds;
        for (int step = 0; step < steps; ++step)
            for (size_t a = 0; a + 1 < count; ++a)
            {
                // Agents are updated in place, so within one step a later agent sees the new
                // positions and headings of those before it.
                const F32X3 p{global[a].m[12], global[a].m[13], global[a].m[14]};
                F32X3 alignment{0, 0, 0}, centre{0, 0, 0}, cohesion{0, 0, 0}, separation{0, 0, 0}, target{0, 0, 0};
                int neighbours = 0, targets = 0;
                for (size_t j = 0; j < count; ++j)
                {
                    if (j == a)
                        continue;
                    const F32X3 q{global[j].m[12], global[j].m[13], global[j].m[14]};
                    const F32X3 d{q.x - p.x, q.y - p.y, q.z - p.z};
                    const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                    // Skips members at the same point, which have no direction to steer by and
                    // would cause a division by zero below.
                    if (!(dist > 0.0f))
                        continue;
                    if (j + 1 == count)
                    {
                        // A reach of 0 means no limit, matching the `Distance` of 0 set on the
                        // target node.
                        if (reach != 0.0f && dist >= reach)
                            continue;
                        ++targets;
                        // Direction divided by distance, so a target 20 units away adds a vector
                        // of length 0.05.
                        target = Add3(target, Scale3(d, strength / dist / (dist + FLT_EPSILON)));
                    }
                    else
                    {
                        if (dist >= perception)
                            continue;
                        ++neighbours;
                        // Separation adds a unit vector pointing away from each neighbour, while
                        // alignment weights headings by nearness: one 0.25 away counts four times
                        // as much as one at distance 1.
                        separation = Add3(separation, Scale3(d, -1.0f / dist));
                        alignment = Add3(alignment, Scale3(heading[j], 1.0f / dist));
                        centre = Add3(centre, q);
                    }
                }
                if (targets > 0)
                    target = Normalise3(target);
                if (neighbours > 0)
                {
                    const float n = static_cast<float>(neighbours);
                    alignment = Normalise3(Scale3(alignment, 1.0f / n));
                    centre = Scale3(centre, 1.0f / n);
                    cohesion = Normalise3(F32X3{centre.x - p.x, centre.y - p.y, centre.z - p.z});
                    separation = Normalise3(separation);
                }
                const F32X3 steering = Normalise3(Add3(Add3(Scale3(target, weight), Scale3(separation, weight)),
                                                       Add3(Scale3(cohesion, weight), Scale3(alignment, weight))));
                // Half steering, half old heading: (0, 1, 0) blended into (1, 0, 0) gives about
                // (0.71, 0.71, 0). Headings start at zero, so the first step takes the steering
                // direction outright.
                heading[a] = Normalise3(Add3(Scale3(steering, agility), Scale3(heading[a], 1.0f - agility)));
                const F32X3 next = Add3(p, Scale3(heading[a], CFlock::kStepSeconds));
                F32X4X4 toward = IdentityMatrix4x4();
                toward.m[12] = next.x;
                toward.m[13] = next.y;
                toward.m[14] = next.z;
                // A copy, because the call writes its result into the matrix it would otherwise be
                // reading from.
                const F32X4X4 eye = global[a];
                LookAtRotation(global[a], eye, toward);
                global[a].m[12] = next.x;
                global[a].m[13] = next.y;
                global[a].m[14] = next.z;
            }
        benchmark::DoNotOptimize(global.data());
    }
    state.SetItemsProcessed(state.iterations() * agents);
}
BENCHMARK(BM_FlockUpdateHandLoop)->Arg(200)->Arg(500)->Iterations(100)->Unit(benchmark::kMicrosecond);
// The Parent tree moved and read against the same matrices in flat arrays: within 60x.
QOR_BENCH_PAIR("Transform tree of 10,000 moved and read", "BM_ParentTreeMoveAndReadNodes",
               "BM_ParentTreeMoveAndReadHandLoop", 60.0);
QOR_BENCH_PAIR("1,000 transforms moved and read", "BM_IndependentMoveAndReadNodes",
               "BM_IndependentMoveAndReadHandLoop", qor_bench::kNoAim);
// 200 agents' stepping update against the same steering over flat arrays: within 10x.
QOR_BENCH_PAIR("Flock of 200", "BM_FlockUpdateNodes/200/iterations:100", "BM_FlockUpdateHandLoop/200/iterations:100",
               10.0);
// Google Benchmark adds "/iterations:100" to the name of a run with a fixed count, so the pair has
// to spell it out and change along with `Iterations`.
QOR_BENCH_PAIR("Flock of 500", "BM_FlockUpdateNodes/500/iterations:100",
               "BM_FlockUpdateHandLoop/500/iterations:100", qor_bench::kNoAim);
} // namespace
