// Saving and loading a game of 10,000 instances that carry twenty 4-byte per-instance arrays,
// against zlib's compress2 (level 1) and uncompress of the same twenty arrays: what the saved
// game adds to the compression it cannot avoid.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "game/app/SavedGame.h"
#include "game/entity/Entity.h"
#include "game/entity/InstanceArrays.h"
#include "tests/support/VectorWriter.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <vector>

namespace
{
// Must stay within 16 bits, as instance ids are uint16_t. At 4 bytes a value, one array holds
// 40,000 bytes and all twenty 800,000.
constexpr uint32_t kInstances = 10000;
constexpr size_t kArrays = 20;

/// Twenty arrays, as the components of a species would hold them.
class CArraysComponent : public CComponent
{
public:
    CArraysComponent() : CComponent(u"Arrays", 30) {}
    // Each array is given the component's current owner before it sees the event, so it never
    // handles one with an outdated owner.
    void OnEvent(uint32_t code, void* payload) override
    {
        for (CInstanceArray& array : arrays)
        {
            array.SetOwner(GetOwnerEntity());
            array.OnEvent(code, payload);
        }
    }
    std::array<CInstanceArray, kArrays> arrays;
};

class CArraysEntity : public CEntity
{
public:
    explicit CArraysEntity(const char16_t* name) : CEntity(name, kInstances) {}
    // The base class sets up first, then the component is attached; Destroy goes the other way
    // round.
    void OnCreate() override
    {
        CEntity::OnCreate();
        component.SetOwner(this);
    }
    void Destroy() override
    {
        component.SetOwner(nullptr);
        CEntity::Destroy();
    }
    CArraysComponent component;
};

CNode* MakeArraysEntity(const char16_t* name)
{
    return new CArraysEntity(name);
}

/// Values with the mix of a real game: handles, small counters, floats and unset entries.
uint32_t SampleValue(size_t array, uint32_t id)
{
    // Twenty arrays over four cases give five arrays of each kind, so the mix stays even only
    // while kArrays is a multiple of four.
    switch (array % 4)
    {
    case 0:
        // The upper half is fixed and the lower half steps by 7: id 3 gives 0x00050015. From id
        // 9363 on the product passes 65,535 and the mask wraps it, there to 5.
        return 0x00050000u | ((id * 7u) & 0xFFFFu);
    case 1:
        return id % 13u;
    case 2:
    {
        // Quarter steps that repeat every 977 ids, shifted by the array's index: array 2, id 10
        // gives 4.5, stored as its bit pattern 0x40900000.
        const float value = static_cast<float>(id % 977u) * 0.25f + static_cast<float>(array);
        uint32_t bits = 0;
        static_assert(sizeof bits == sizeof value);
        __builtin_memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    default:
        // Every fifth entry is unset. The others are scrambled by a product that wraps at 32 bits,
        // then shifted so that the top byte is zero: id 1 gives 0x9E3779. They can therefore never
        // equal the unset value.
        return id % 5u == 0 ? 0xFFFFFFFFu : (id * 2654435761u) >> 8;
    }
}

/// The game, made once: one entity, 10,000 instances, twenty arrays filled.
CArraysEntity& World()
{
    // Kept across benchmarks, so the costly setup runs again only if the node is gone.
    static CHandle node;
    if (!node.IsAlive())
    {
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Entity:Human:Alive", u"", &MakeArraysEntity, true);
        InstallSavedGameServices();
        CHandle folder = CreateNode(CName(u"Group"), CName(u"SaveBench"), GetRootNode());
        node = CreateNode(CName(u"Entity:Human:Alive"), CName(u"People"), folder);
        node.As<CNode>()->SetState(kStateEnabled);
        CArraysEntity& entity = *node.As<CArraysEntity>();
        // The arrays get their owner through this event, so it precedes the instances and the
        // values.
        BroadcastEntityEvent(kGameMessageCreate, nullptr);
        for (uint32_t i = 0; i < kInstances; ++i)
            entity.CreateInstance(kNoInstanceHandle, 0);
        for (size_t a = 0; a < kArrays; ++a)
        {
            // Expects the instances to have ids 0 to 9,999, as made by the loop above.
            for (uint32_t id = 0; id < kInstances; ++id)
                entity.component.arrays[a].Set(static_cast<uint16_t>(id), SampleValue(a, id));
        }
    }
    return *node.As<CArraysEntity>();
}

std::vector<uint8_t> SavedBytes()
{
    World();
    CVectorWriter writer;
    WriteSavedGame(writer);
    return writer.data;
}

void BM_SaveGame(benchmark::State& state)
{
    World();
    CVectorWriter writer;
    writer.data.reserve(1u << 20);
    for (auto _ : state)
    {
        // Rewinds the writer, so each save starts at byte 0 instead of being appended to the last
        // one.
        writer.Truncate(0);
        writer.Seek(0);
        if (!WriteSavedGame(writer))
            state.SkipWithError("the save failed");
        benchmark::DoNotOptimize(writer.data.data());
    }
    // The size of the last save alone, as the writer is emptied before each one.
    state.counters["bytes"] = static_cast<double>(writer.data.size());
}
BENCHMARK(BM_SaveGame)->Unit(benchmark::kMicrosecond);

void BM_SaveGameYardstickCompress2(benchmark::State& state)
{
    CArraysEntity& entity = World();
    // Room for the worst case of one array; the buffer is reused for all twenty.
    std::vector<uint8_t> out(compressBound(kInstances * 4));
    for (auto _ : state)
    {
        for (const CInstanceArray& array : entity.component.arrays)
        {
            // compress2 takes the capacity here and overwrites it with the packed size, so it has
            // to be reset for each array.
            uLongf length = static_cast<uLongf>(out.size());
            compress2(out.data(), &length, reinterpret_cast<const Bytef*>(array.Values().data()),
                      static_cast<uLong>(array.Values().size() * 4), 1);
            benchmark::DoNotOptimize(length);
        }
    }
}
BENCHMARK(BM_SaveGameYardstickCompress2)->Unit(benchmark::kMicrosecond);

void BM_LoadGame(benchmark::State& state)
{
    // The save is made before the loop, so loading alone is timed.
    const std::vector<uint8_t> bytes = SavedBytes();
    for (auto _ : state)
    {
        if (!LoadSavedGameBytes(bytes.data(), bytes.size()))
            state.SkipWithError("the load failed");
    }
}
BENCHMARK(BM_LoadGame)->Unit(benchmark::kMicrosecond);

void BM_LoadGameYardstickUncompress(benchmark::State& state)
{
    CArraysEntity& entity = World();
    std::vector<std::vector<uint8_t>> packed;
    for (const CInstanceArray& array : entity.component.arrays)
    {
        std::vector<uint8_t> out(compressBound(kInstances * 4));
        uLongf length = static_cast<uLongf>(out.size());
        compress2(out.data(), &length, reinterpret_cast<const Bytef*>(array.Values().data()), kInstances * 4, 1);
        // Cut to the packed size, because uncompress is later told the stream's length from the
        // vector's size.
        out.resize(length);
        packed.push_back(std::move(out));
    }
    std::vector<uint32_t> values(kInstances);
    for (auto _ : state)
    {
        for (const std::vector<uint8_t>& stream : packed)
        {
            // The room for 10,000 values, reset each time because uncompress writes the unpacked
            // size back into it.
            uLongf length = kInstances * 4;
            uncompress(reinterpret_cast<Bytef*>(values.data()), &length, stream.data(),
                       static_cast<uLong>(stream.size()));
            benchmark::DoNotOptimize(values.data());
        }
    }
}
BENCHMARK(BM_LoadGameYardstickUncompress)->Unit(benchmark::kMicrosecond);
} // namespace

// Neither benchmark takes an argument, so the names carry no suffix.
QOR_BENCH_PAIR("Save 10,000 instances x 20 arrays", "BM_SaveGame", "BM_SaveGameYardstickCompress2", 1.3);
QOR_BENCH_PAIR("Load 10,000 instances x 20 arrays", "BM_LoadGame", "BM_LoadGameYardstickUncompress", 1.3);
