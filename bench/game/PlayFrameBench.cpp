// The play frame with X-ray held on a selected group of 1,000 and of 10,000 members: every member
// is marked again (its display state written, through the look's call for many at once, and the
// marked list checked against the last frame's), with the frame's other steps around it. The
// yardstick writes a byte per member, the least any marking does; it leaves out the other steps,
// which at 1,000 members take about as long as the yardstick itself.
// The paused frame: a game standing paused still sends the clock's frame message (AdvanceClock(0))
// to every state and entity each frame; against it the same frame without a game, whose clock step
// returns at once.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/ui/Ui.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/play/StatePlay.h"
#include "game/sim/faction/Group.h"
#include "game/sim/present/Component3D.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
CNode* MakePlayBenchEntity(const char16_t* name)
{
    return new CEntity(name);
}

/// The cheapest look: a display state byte per instance.
class CByteLook : public CComponent3D
{
public:
    CByteLook() : CComponent3D(u"Look", 7) {}
    void SetState(uint16_t id, int32_t state) override { states[id] = static_cast<uint8_t>(state); }
    void SetStates(const uint32_t* handles, size_t count, int32_t state) override
    {
        for (size_t i = 0; i < count; ++i)
            states[HandleInstanceId(handles[i])] = static_cast<uint8_t>(state);
    }
    bool HasVisual(uint16_t) const override { return true; }
    void SetTransform(uint16_t, const PlacementRecord&) override {}
    float GetHeightAboveGround(uint16_t) override { return 0.0f; }
    void SetHeightAboveGround(uint16_t, float) override {}
    void SetAngle(uint16_t, float) override {}
    void SetScale(uint16_t, float) override {}
    void Rebind(uint16_t) override {}
    void SetColor(uint16_t, const F32X4&) override {}
    void SetAlpha(uint16_t, float) override {}
    std::vector<uint8_t> states = std::vector<uint8_t>(65536, 255);
};

/// A play state with X-ray held, a group entity whose one instance is selected and a people
/// entity whose instances are all its members.
class CPlayWorld
{
public:
    explicit CPlayWorld(uint16_t members)
    {
        static bool registered = false;
        if (!registered)
        {
            RegisterBaseNodeTypes();
            RegisterStateBaseType();
            RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
            RegisterNodeType(u"Input", u"", &CreateInputNode, true);
            RegisterNodeType(u"Entity:Work:Gather", u"", &MakePlayBenchEntity, true);
            RegisterNodeType(u"Entity:Object", u"", &MakePlayBenchEntity, true);
            registered = true;
        }
        m_Folder = CreateNode(CName(u"Group"), CName(u"Bench"), GetRootNode());
        m_PlayNode = CreateNode(CName(u"State:Game:Play"), CName(u"Play"), m_Folder);
        CHandle xray = CreateNodeAtPath(CName(u"Input"), CName(u"Input/XRay"), m_PlayNode);
        xray.As<CInput>()->ValueProperty().Set(1.0f);
        m_Groups = MakeEntity(u"Entity:Work:Gather", u"Groups", 1);
        m_People = MakeEntity(u"Entity:Object", u"People", members);
        m_Group.SetOwner(m_Groups);
        m_Member.SetOwner(m_People);
        m_Look.SetOwner(m_People);
        for (CEntity* entity : {m_Groups, m_People})
            entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        const uint16_t row = m_Groups->CreateInstance(kNoInstanceHandle, 0);
        for (uint16_t i = 0; i < members; ++i)
        {
            const uint16_t id = m_People->CreateInstance(kNoInstanceHandle, 0);
            m_Ids.push_back(id);
            m_Group.AddMember(row, m_People->GetInstanceHandle(id));
        }
        Play()->SetSelection(m_Groups->GetInstanceHandle(row));
    }
    ~CPlayWorld()
    {
        Play()->SetSelection(kNoInstanceHandle);
        m_Look.SetOwner(nullptr);
        m_Group.SetOwner(nullptr);
        m_Member.SetOwner(nullptr);
        m_PlayNode.Release();
        DeleteNode(m_Folder);
        ClearEntityTypeTable();
    }

    CStateGamePlay* Play() { return m_PlayNode.As<CStateGamePlay>(); }

    CEntity* MakeEntity(const char16_t* type, const char16_t* name, uint32_t limit)
    {
        auto* entity = dynamic_cast<CEntity*>(CreateNode(CName(type), CName(name), m_Folder).As<CNode>());
        entity->CountLimitProperty().Set(limit);
        entity->SetState(kStateEnabled);
        return entity;
    }

    CHandle m_Folder;
    CHandle m_PlayNode;
    CEntity* m_Groups = nullptr;
    CEntity* m_People = nullptr;
    CComponentGroup m_Group;
    CComponentMember m_Member;
    CByteLook m_Look;
    std::vector<uint16_t> m_Ids;
};

void BM_PlayFrameXRay(benchmark::State& state)
{
    CPlayWorld world(static_cast<uint16_t>(state.range(0)));
    for (auto _ : state)
        world.Play()->Update();
    if (GetMarkedInstances().size() != static_cast<size_t>(state.range(0)))
        state.SkipWithError("the members were not all marked");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlayFrameXRay)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

/// The yardstick: a byte written for every member, through the member list.
void BM_HandMarkBytePerMember(benchmark::State& state)
{
    CPlayWorld world(static_cast<uint16_t>(state.range(0)));
    const std::vector<uint32_t>& members = *world.m_Group.GetMembers(0);
    std::vector<uint8_t> bytes(65536, 255);
    for (auto _ : state)
    {
        for (uint32_t member : members)
            bytes[HandleInstanceId(member)] = 0;
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HandMarkBytePerMember)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

/// The X-ray world of 1,000 members with `entities` plain entities more on the list, paused; with
/// `game` a game state stands over it, else the frame has no clock to step.
class CPausedWorld
{
public:
    CPausedWorld(uint32_t entities, bool game) : m_World(1000)
    {
        static bool registered = false;
        if (!registered)
        {
            RegisterStateGameType();
            registered = true;
        }
        for (uint32_t i = 0; i < entities; ++i)
        {
            const std::u16string name = u"Plain" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                        std::u16string(1, char16_t(u'A' + i / 26 % 26)) +
                                        std::u16string(1, char16_t(u'A' + i / 676 % 26));
            CEntity* entity = m_World.MakeEntity(u"Entity:Object", name.c_str(), 64);
            entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
            for (int k = 0; k < 16; ++k)
                entity->CreateInstance(kNoInstanceHandle, 0);
        }
        if (game)
            m_Game = CreateNode(CName(u"State:Game"), CName(u"Game"), m_World.m_Folder);
        m_World.Play()->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
    }
    ~CPausedWorld()
    {
        if (m_Game.IsAlive())
            DeleteNode(m_Game);
    }
    CStateGamePlay* Play() { return m_World.Play(); }

private:
    CPlayWorld m_World;
    CHandle m_Game;
};

void BM_PlayFramePaused(benchmark::State& state)
{
    CPausedWorld world(static_cast<uint32_t>(state.range(0)), true);
    if (GetStateGameNode().As<CStateGame>() == nullptr)
        state.SkipWithError("no game state to step the clock of");
    for (auto _ : state)
        world.Play()->Update();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlayFramePaused)->Arg(300)->Unit(benchmark::kMicrosecond);

/// The yardstick: the same frame over the same entities, with no clock to step.
void BM_PlayFrameWithoutClock(benchmark::State& state)
{
    CPausedWorld world(static_cast<uint32_t>(state.range(0)), false);
    for (auto _ : state)
        world.Play()->Update();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlayFrameWithoutClock)->Arg(300)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("Play frame with X-ray on 1,000 members against a byte a member", "BM_PlayFrameXRay/1000",
               "BM_HandMarkBytePerMember/1000", 2.0);
QOR_BENCH_PAIR("Play frame with X-ray on 10,000 members against a byte a member", "BM_PlayFrameXRay/10000",
               "BM_HandMarkBytePerMember/10000", 2.0);
QOR_BENCH_PAIR("Paused play frame over 300 entities against the frame without a clock", "BM_PlayFramePaused/300",
               "BM_PlayFrameWithoutClock/300", 2.0);
} // namespace
