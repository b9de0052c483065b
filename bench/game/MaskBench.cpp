// A day's tread sweep of a 4096 x 4096 local map: the mask's own day event and 1,440 minute
// events, which update the rows a slice a minute, against a plain loop over the same rows with
// the same per-cell work (the occupant of layer 0 looked at, the regrowth step). Every cell starts
// the day at 0.5, so that every cell is written and every row marked.
#include "bench/game/BenchFlatLocal.h"
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/render/Texture2.h"
#include "game/entity/GameMessages.h"
#include "game/sim/world/Mask.h"
#include "game/sim/world/World.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
constexpr uint32_t kMaskSide = 4096;

CNode* MakeMaskBenchLocal(const char16_t* name)
{
    return new qor_bench::CFlatLocal(name);
}

CNode* MakeMaskBenchTexture(const char16_t* name)
{
    return new CTexture2(name);
}

/// The ready map with the tread mask's texture beside it.
class CMaskWorld
{
public:
    CMaskWorld()
    {
        static bool registered = false;
        if (!registered)
        {
            RegisterBaseNodeTypes();
            RegisterNodeType(u"Entity:Local", u"", &MakeMaskBenchLocal, true);
            RegisterNodeType(u"Texture2", u"", &MakeMaskBenchTexture, true);
            registered = true;
        }
        m_Texture = CreateNodeAtPath(CName(u"Texture2"), CName(u"MaskBench/Terrain/Texture/Mask/Cover"), GetRootNode());
        m_Node = CreateNodeAtPath(CName(u"Entity:Local"), CName(u"MaskBench/Entity"), GetRootNode());
        map = dynamic_cast<CEntityLocal*>(m_Node.As<CNode>());
        map->SetState(kStateEnabled);
        map->SizeProperty().Set(U32X2{kMaskSide, kMaskSide});
        map->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        map->SetMapReady(true);
    }
    ~CMaskWorld()
    {
        DeleteNode(m_Node);
        DeleteNode(m_Texture);
        ClearEntityTypeTable();
    }

    /// Every cell at 0.5, outside the timing.
    static void Reset(float* cells, size_t count) { std::fill(cells, cells + count, 0.5f); }

    CEntityLocal* map = nullptr;

private:
    CHandle m_Node;
    CHandle m_Texture;
};

void BM_MaskTreadDay(benchmark::State& state)
{
    CMaskWorld world;
    CComponentMask& tread = world.map->GetMaskTread();
    tread.EnsureSized();
    auto* cells = const_cast<float*>(tread.GetValues().data());
    const size_t count = tread.GetValues().size();
    for (auto _ : state)
    {
        state.PauseTiming();
        CMaskWorld::Reset(cells, count);
        state.ResumeTiming();
        tread.OnEvent(kGameMessageDay, nullptr);
        for (int minute = 0; minute < 1440; ++minute)
            tread.OnEvent(kGameMessageMinute, nullptr);
        // What the frame would upload.
        tread.OnEvent(kGameMessageFrame, nullptr);
    }
    benchmark::DoNotOptimize(cells);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_MaskTreadDay)->Unit(benchmark::kMillisecond);

/// The yardstick: every playable row once, each cell's occupant looked at and its cover grown.
void BM_HandTreadDay(benchmark::State& state)
{
    CMaskWorld world;
    const CMapBounds& bounds = world.map->GetMapBounds();
    const std::vector<uint32_t>& layer = world.map->GetOccupancyLayer(kOccupancyObjects);
    std::vector<float> values(static_cast<size_t>(kMaskSide) * kMaskSide);
    for (auto _ : state)
    {
        state.PauseTiming();
        CMaskWorld::Reset(values.data(), values.size());
        state.ResumeTiming();
        for (int32_t row = bounds.minRow; row <= bounds.maxRow; ++row)
        {
            float* cells = values.data() + static_cast<size_t>(row) * kMaskSide;
            const uint32_t* occupants = layer.data() + static_cast<size_t>(row) * kMaskSide;
            bool changed = false;
            for (int32_t column = bounds.minColumn; column <= bounds.maxColumn; ++column)
            {
                if (occupants[column] != kFreeCell)
                    continue;
                float& value = cells[column];
                if (value < 1.0f)
                {
                    value = std::min(0.925f * value + 0.0825f, 1.0f);
                    changed = true;
                }
            }
            benchmark::DoNotOptimize(changed);
        }
    }
    benchmark::DoNotOptimize(values.data());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_HandTreadDay)->Unit(benchmark::kMillisecond);

QOR_BENCH_PAIR("A day's tread sweep of 4096 x 4096", "BM_MaskTreadDay", "BM_HandTreadDay", 1.2);
} // namespace
