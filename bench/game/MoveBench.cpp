// The walking step: 1,000 and 10,000 walkers on a flat map, each with a Move toward a far target
// reached after some turning, stepped once per simulation step of a whole game minute (so every
// frame runs a movement step: steering, acceleration, the clamp to the map, the placement on the
// grid, the gait values, then the frame's interpolation), against a hand loop over plain arrays
// doing the same arithmetic (heading, turn, speed, clamp, gait, interpolation) without the
// entity framework or the placement on the grid. The walkers have no figure, skeleton or effects.
#include "bench/game/BenchFlatLocal.h"
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Move.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/world/Map.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace
{
CNode* MakeMoveBenchEntity(const char16_t* name)
{
    // Walkers are bare entities; the location component belongs to CMoveWorld and is attached
    // there.
    return new CEntity(name);
}

// The map source is a lambda without captures, so it can reach the map only through a global.
// CMoveWorld sets and clears it, which allows one world at a time.
CEntityMap* g_MoveBenchMap = nullptr;
constexpr uint32_t kMoveBenchSide = 1024;
/// Steps per measured round: the walkers turn, speed up and walk, none arrives; between rounds
/// they are put back, untimed.
constexpr uint32_t kMoveBenchSteps = 64;

void RegisterMoveBenchTypes()
{
    // A world is built for every benchmark run, but the types are registered only on the first.
    static bool registered = false;
    if (registered)
        return;
    RegisterBaseNodeTypes();
    RegisterNodeType(u"Entity:Animal:Wild", u"", &MakeMoveBenchEntity, true);
    RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<qor_bench::CFlatLocal>, true);
    RegisterNodeType(u"Entity:Behavior:Move", u"", &CreateBehaviorNode<CEntityBehaviorMove>, true);
    registered = true;
}

/// Where walker i starts, facing which way, and where it walks: spread over the map, each on a
/// cell of its own, facing away from a target some hundred cells off, so that it turns first.
void MoveBenchStart(uint32_t i, float& x, float& y, float& angle, float& targetX, float& targetY)
{
    // 7919 has no factor in common with 1,000,000, so walkers below a million get different cells
    // as long as the product fits 32 bits; 10,000 walkers reach only about 79 million. Walker 1
    // gets cell 7919 and starts at x = 931.5, y = 19.5.
    const uint32_t cell = (i * 7919u) % (1000u * 1000u);
    x = 12.5f + float(cell % 1000u);
    y = 12.5f + float(cell / 1000u);
    angle = float(i % 7) * 0.9f;
    // The target lies 400 cells across and 300 down or up, always toward the farther side, so it
    // stays on the map and exactly 500 cells away. At 3 cells a step, 64 steps cover at most 192,
    // so nobody arrives within a round.
    targetX = x < 512.0f ? x + 400.0f : x - 400.0f;
    targetY = y < 512.0f ? y + 300.0f : y - 300.0f;
}

/// The walkers, their Move instances enabled and the map under them.
class CMoveWorld
{
public:
    explicit CMoveWorld(uint32_t count)
    {
        RegisterMoveBenchTypes();
        m_Map = CreateNode(CName(u"Entity:Local"), CName(u"MoveBenchMap"), GetRootNode());
        auto* map = m_Map.As<qor_bench::CFlatLocal>();
        // Starts reach 1011.5 on either axis, which fits the narrower width of 1016.
        map->SizeProperty().Set(U32X2{kMoveBenchSide - 8, kMoveBenchSide});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_MoveBenchMap = map;
        // Any other kind of map gets null.
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_MoveBenchMap : nullptr; });
        m_Walkers =
            CreateNodeAtPath(CName(u"Entity:Animal:Wild"), CName(u"Tarvion/Entity/MoveBench/Deer"), GetRootNode());
        walkers = dynamic_cast<CEntity*>(m_Walkers.As<CNode>());
        walkers->SetState(kStateEnabled);
        walkers->CountLimitProperty().Set(count);
        // The component is a member of this world and not of the entity, so it is attached by
        // hand, before the create message goes out.
        location.SetOwner(walkers);
        walkers->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        // Speeds 1, 2 and 3 cells per movement step, a turn of at most 0.5 radians.
        location.SpeedProperty().Set(F32X4{3.6f, 7.2f, 10.8f, 0.5f});
        location.OnPropertyChanged(&location.SpeedProperty());
        m_Move =
            CreateNodeAtPath(CName(u"Entity:Behavior:Move"), CName(u"Tarvion/Entity/MoveBench/Move"), GetRootNode());
        move = m_Move.As<CEntityBehaviorMove>();
        move->SetState(kStateEnabled);
        move->CountLimitProperty().Set(count);
        move->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (uint32_t i = 0; i < count; ++i)
        {
            float x, y, angle, tx, ty;
            MoveBenchStart(i, x, y, angle, tx, ty);
            const uint16_t row = location.SpawnAt(x, y, angle, 10.0f, kNoInstanceHandle, 0);
            if (row == kNoInstanceId)
                continue;
            // The Move is created for the walker's handle and has an id of its own, which need not
            // equal the walker's row.
            const uint16_t id = move->CreateInstance(walkers->GetInstanceHandle(row), 0);
            if (id == kNoInstanceId)
                continue;
            move->SetRequest(id, PlacementRecord{tx, ty, 0.0f, FLT_MAX}, 2);
            // Only walkers with both a row and a Move are listed, so Reset never touches half a
            // pair.
            pairs.emplace_back(id, row);
        }
        // The first round thus starts from the same state as all later ones.
        Reset();
    }
    /// Every walker back at its start, standing, its Move starting afresh.
    void Reset()
    {
        for (const auto& [id, row] : pairs)
        {
            float x, y, angle, tx, ty;
            // The row serves as the walker's number here, so starts and targets belong together
            // when SpawnAt gives out rows in loop order from 0. The target values are ignored: the
            // request set in the constructor stays in force.
            MoveBenchStart(row, x, y, angle, tx, ty);
            location.SetPosition(row, x, y, 10.0f, angle);
            // The walker is put back first and the step state set next, so that the update begins
            // the Move from the start position.
            move->SetStepState(id, kBehaviorStepTodo);
            move->Update(id, walkers, row);
        }
    }
    ~CMoveWorld()
    {
        // Teardown runs from user to used: the Move, which refers to the walkers, goes first; the
        // component lets go of its owner before that is deleted, since the component itself lives
        // until after this body; the map source is unset before the map is deleted.
        move->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
        DeleteNode(m_Move);
        location.SetOwner(nullptr);
        DeleteNode(m_Walkers);
        SetLocationMapSource(nullptr);
        g_MoveBenchMap = nullptr;
        DeleteNode(m_Map);
        ClearEntityTypeTable();
    }

    /// One simulation step of a whole game minute.
    void Step()
    {
        // The step length is passed by address and lives only for the length of the call.
        float minutes = 1.0f;
        move->OnEvent(kGameMessageStep, &minutes, kNoInstanceHandle);
    }

    // These two pointers are shortcuts to nodes held by the handles below and are valid until the
    // destructor deletes them.
    CEntity* walkers = nullptr;
    CEntityBehaviorMove* move = nullptr;
    CComponentLocationMove location;
    // Move id first, walker row second.
    std::vector<std::pair<uint16_t, uint16_t>> pairs;

private:
    CHandle m_Map;
    CHandle m_Walkers;
    CHandle m_Move;
};

void BM_MoveStep(benchmark::State& state)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    CMoveWorld world(count);
    for (auto _ : state)
    {
        // One iteration is 64 steps, which spreads the cost of pausing the timer for the reset
        // over many steps.
        for (uint32_t step = 0; step < kMoveBenchSteps; ++step)
            world.Step();
        state.PauseTiming();
        world.Reset();
        state.ResumeTiming();
    }
    // Read after the last reset; a figure below the walker count shows that some Moves were not
    // active.
    state.counters["walking"] = static_cast<double>(world.move->GetActiveList().size());
    // An item is one walker moved one step, so 10,000 walkers give 640,000 items per iteration.
    state.SetItemsProcessed(state.iterations() * count * kMoveBenchSteps);
}
BENCHMARK(BM_MoveStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

/// The yardstick: the walkers as arrays, the same steering, speed, clamp, gait and
/// interpolation arithmetic, the same tread lookup, and nothing else.
void BM_HandMoveLoop(benchmark::State& state)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    std::vector<float> x(count), y(count), angle(count), tx(count), ty(count), speed(count, 0.0f);
    // px, py and pangle hold the placement before the latest step and s0 the gait before it; the
    // interpolation runs from these to the current values.
    std::vector<float> px(count), py(count), pangle(count), s0(count, 0.0f), s1(count, 0.0f), progress(count, 1.0f);
    std::vector<float> dirX(count), dirY(count), turn(count), shownX(count), shownY(count), shownAngle(count);
    // A tread of 1 everywhere makes the speed factor below exactly 1, but the lookup and its
    // memory traffic are still paid for.
    std::vector<float> tread(size_t(kMoveBenchSide) * kMoveBenchSide, 1.0f);
    const auto reset = [&] {
        for (uint32_t i = 0; i < count; ++i)
        {
            MoveBenchStart(i, x[i], y[i], angle[i], tx[i], ty[i]);
            px[i] = x[i];
            py[i] = y[i];
            pangle[i] = angle[i];
            speed[i] = s0[i] = s1[i] = 0.0f;
            progress[i] = 1.0f;
        }
    };
    reset();
    // The same speeds of 1, 2 and 3 cells and the same turn limit as set on the location
    // component; every walker wants the fastest.
    const float sigma0 = 1.0f, sigma1 = 2.0f, sigma2 = 3.0f, turnLimit = 0.5f, wanted = sigma2;
    // The largest float below 1024. Clamping to it keeps the truncated coordinates at 1023 or
    // less, so the tread index can't leave the grid.
    const float side = std::nextafter(float(kMoveBenchSide), 0.0f);
    for (auto _ : state)
    {
        for (uint32_t step = 0; step < kMoveBenchSteps; ++step)
            for (uint32_t i = 0; i < count; ++i)
            {
                // Progress starts at 1, rises to 2 and drops back to 1, so the movement branch
                // runs on every step and the weight used afterwards is 1.
                progress[i] += 1.0f;
                if (progress[i] >= 1.0f)
                {
                    progress[i] -= 1.0f;
                    px[i] = x[i];
                    py[i] = y[i];
                    pangle[i] = angle[i];
                    // Facing is the negated direction of the angle: a walker at angle 0 looks
                    // toward smaller x.
                    const float fx = -std::cos(angle[i]), fy = -std::sin(angle[i]);
                    const float dx = tx[i] - x[i], dy = ty[i] - y[i];
                    const float d2 = dx * dx + dy * dy, d = std::sqrt(d2);
                    // The tiny addend, 2 to the power -23, avoids a division by zero on the target
                    // itself, where the direction simply becomes 0.
                    const float ux = dx / (d + 1.0f / 8388608.0f), uy = dy / (d + 1.0f / 8388608.0f);
                    // Has to be taken before the speed is overwritten below, because the gait of a
                    // walker that has just stopped depends on it.
                    const bool wasMoving = speed[i] != 0.0f;
                    float c = speed[i], tau = 0.0f, mx = 0.0f, my = 0.0f;
                    // Closer than about 0.56 cells, steering ends and the last branch covers the
                    // remaining distance.
                    if (d2 > 0.3125f)
                    {
                        // Cross product over dot product gives the signed angle from facing to
                        // target, between -pi and pi, so the turn takes the shorter way round.
                        const float alpha = std::atan2(fx * uy - fy * ux, fx * ux + fy * uy);
                        if (std::fabs(alpha) > 0.031416f)
                        {
                            // An error of -1.2 is turned away on the spot in steps of -0.5, -0.5
                            // and -0.2. Errors up to about 1.8 degrees are not turned at all; the
                            // walker then heads straight for the target.
                            tau = std::copysign(std::min(turnLimit, std::fabs(alpha)), alpha);
                            angle[i] += tau;
                            // The old facing rotated by the turn, which is the direction of the
                            // new angle.
                            mx = fx * std::cos(tau) - fy * std::sin(tau);
                            my = fx * std::sin(tau) + fy * std::cos(tau);
                        }
                        else
                        {
                            mx = ux;
                            my = uy;
                        }
                        // A standing walker that still has to turn stays where it is, while one
                        // already moving turns as it walks.
                        if (c != 0.0f || tau == 0.0f)
                        {
                            const size_t cell = size_t(x[i]) + size_t(y[i]) * kMoveBenchSide;
                            const float g = wanted * (1.0f + 0.25f * (1.0f - tread[cell]));
                            // Acceleration weakens with speed: from rest it goes 2, then 2.67,
                            // then 3, where the wanted speed caps it.
                            if (c < g)
                                c = std::min(c + 2.0f / (c + 1.0f), g);
                            else if (c > g)
                                c = std::max(0.1f * c - 1.0f, g);
                            // A step is never longer than the distance left, so the target isn't
                            // overshot.
                            c = std::min(c, d);
                        }
                        else
                            c = 0.0f;
                    }
                    else
                    {
                        mx = d > 0.0f ? ux : 0.0f;
                        my = d > 0.0f ? uy : 0.0f;
                        // The step is the whole remaining distance, which is below 1 here, so it
                        // ends on the target.
                        c = std::min(sigma0, d);
                    }
                    x[i] = std::clamp(x[i] + c * mx, 0.0f, side);
                    y[i] = std::clamp(y[i] + c * my, 0.0f, side);
                    s0[i] = s1[i];
                    // Maps speed to gait piece by piece: up to the first speed gives 0 to 1, up to
                    // the second 1 to 2, up to the third 2 to 3. With speeds 1, 2 and 3 the gait
                    // equals the speed, so 2.5 gives 2.5.
                    if (c > sigma0)
                    {
                        if (c <= sigma1)
                            s1[i] = (c - sigma0) / (sigma1 - sigma0) + 1.0f;
                        else if (c <= sigma2)
                            s1[i] = (c - sigma1) / (sigma2 - sigma1) + 2.0f;
                    }
                    else if (c > 0.0f)
                        s1[i] = std::min(c / sigma0, 1.0f);
                    else
                    {
                        // The gait for turning on the spot: a turn of 0.2 gives 0.35, and a full
                        // turn of 0.5 would give 0.725 and is held at 0.6.
                        const float q = std::min(0.1f + 1.25f * std::fabs(tau), 0.6f);
                        // After a stop the current gait is 0 and only the previous one is
                        // adjusted, so the interpolation fades out from it. A walker that was
                        // already standing gets the turning gait as its current value.
                        if (wasMoving)
                        {
                            s1[i] = 0.0f;
                            s0[i] = std::fabs(tau) > 0.01f ? q : 0.5f * s0[i];
                        }
                        else
                            s1[i] = std::fabs(tau) > 0.01f ? q : 0.0f;
                    }
                    speed[i] = c;
                    dirX[i] = mx;
                    dirY[i] = my;
                    turn[i] = tau * (1.0f + 0.5f * s1[i]);
                }
                const float w = progress[i];
                const float gait = (1.0f - w) * s0[i] + w * s1[i];
                // The angle follows its own weight, held at 1. At half progress a standing walker
                // gets -0.75 and shows three quarters of its turn; at full progress, as here, a
                // gait of 3 gives -1 and the whole turn is shown.
                const float blend = speed[i] != 0.0f ? (gait - 4.0f) * w : -1.5f * w;
                const float k = blend > -1.0f ? -blend : 1.0f;
                shownX[i] = (1.0f - w) * px[i] + w * x[i];
                shownY[i] = (1.0f - w) * py[i] + w * y[i];
                shownAngle[i] = (1.0f - k) * pangle[i] + k * angle[i];
            }
        // Exposes the shown arrays to the compiler's view of memory, so the loop that fills them
        // must really run.
        benchmark::DoNotOptimize(shownX.data());
        benchmark::DoNotOptimize(shownAngle.data());
        benchmark::ClobberMemory();
        state.PauseTiming();
        reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count * kMoveBenchSteps);
}
BENCHMARK(BM_HandMoveLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
} // namespace

// The names must be those the library reports, with the argument after a slash, so they change
// together with the Arg values above.
QOR_BENCH_PAIR("Move step, 1,000 walkers", "BM_MoveStep/1000", "BM_HandMoveLoop/1000", 3.0);
QOR_BENCH_PAIR("Move step, 10,000 walkers", "BM_MoveStep/10000", "BM_HandMoveLoop/10000", 3.0);
