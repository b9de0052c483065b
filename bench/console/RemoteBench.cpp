// The remote link against a hand-written yardstick over the loopback address, so that the figure
// reads as a ratio on one machine: 1,000 `Link:Remote` nodes, each sending one F32 that changes
// every frame from a server to its client, where it is written into 1,000 F32 nodes, against a
// loop sending the same 1,000 messages byte for byte with ENet from a server host to a client
// host and copying each value out. Both put the same packets on the wire: 1,000 reliable packets
// on channel 0 in about 32 datagrams each way a frame. The link hands ENet its bytes in buffers it
// keeps for reuse; the hand loop lets ENet copy them, as a plain ENet program does.
//
// Two ways of counting a frame: BM_LinkRemoteF32Values runs the remote passes until the client
// holds the frame's last value, which takes two rounds of passes, as the links queue their
// messages after the server host has been serviced; BM_LinkRemoteF32ValuesOneRoundAFrame runs
// the passes once a frame, as the engine does, and checks that the previous frame's values
// arrived. The yardstick BM_EnetHandLoopF32ValuesWithPropertyWrites adds to the hand loop what
// the link cannot leave out: the writes of the 1,000 source properties and of the 1,000 target
// properties, each with its change notification.
#include "bench/support/Pairs.h"
#include "engine/console/ConsoleFactories.h"
#include "engine/console/Remote.h"
#include "engine/console/RemoteMessage.h"
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/core/ValueType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/value/ValueNode.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <chrono>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kValues = 1000;

int32_t BenchPort(int offset)
{
    return 30000 + static_cast<int32_t>(getpid() % 8000) * 2 + offset;
}

std::u16string Name(const char16_t* stem, int i)
{
    std::u16string name(stem);
    for (char c : std::to_string(i))
        name.push_back(static_cast<char16_t>(c));
    return name;
}

void RemotePasses()
{
    UpdateAllServer();
    UpdateAllRemoteServer();
    UpdateAllRemoteClient();
    UpdateAllLinkRemote();
    PumpEvents();
}

void LinkRemoteF32Values(benchmark::State& state, bool oneRoundAFrame)
{
    RegisterBaseNodeTypes();
    RegisterNodeType(u"F32", u"", FindEngineNodeFactory(u"F32"), true);
    RegisterNodeType(u"Server", u"Server", CreateServerNode, true);
    RegisterNodeType(u"Remote:Server", u"RemoteServer", CreateRemoteServerNode, true);
    RegisterNodeType(u"Remote:Client", u"RemoteClient", CreateRemoteClientNode, true);
    RegisterNodeType(u"Link:Remote", u"", CreateLinkRemoteNode, true);
    InstallConsolePassSteps();
    const int32_t port = BenchPort(0);

    std::vector<CHandle> held;
    CHandle serverHandle = CreateNode(CName(u"Server"), CName(u"Hub"), GetRootNode());
    auto* server = serverHandle.As<CServer>();
    server->PortProperty().Set(port);
    server->SetState(kStateEnabled);
    CHandle clientHandle = CreateNode(CName(u"Remote:Client"), CName(u"Client"), GetRootNode());
    auto* client = clientHandle.As<CRemoteClient>();
    client->AddressProperty().Set(u"127.0.0.1");
    client->PortProperty().Set(port);
    std::vector<CF32*> sources;
    std::vector<CF32*> targets;
    for (int i = 0; i < kValues; ++i)
    {
        held.push_back(CreateNode(CName(u"F32"), CName(Name(u"S", i).c_str()), GetRootNode()));
        sources.push_back(held.back().As<CF32>());
        held.push_back(CreateNode(CName(u"F32"), CName(Name(u"T", i).c_str()), clientHandle));
        targets.push_back(held.back().As<CF32>());
        held.push_back(CreateNode(CName(u"Link:Remote"), CName(Name(u"L", i).c_str()), GetRootNode()));
        auto* link = held.back().As<CLinkRemote>();
        link->ServerProperty().SetLinkText(u"/Hub");
        const std::u16string source = u"/" + Name(u"S", i) + u".Value";
        const char16_t* sourceText[] = {source.c_str()};
        link->SourceProperty().SetLinkTexts(sourceText, 1);
        link->SourceProperty().NotifyChanged();
        link->TargetProperty().GetStored().assign(1, Name(u"T", i) + u".Value");
        link->TargetProperty().NotifyChanged();
    }
    client->SetState(kStateEnabled);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(server->GetPeerNode(0) != nullptr && client->GetReady()) && std::chrono::steady_clock::now() < limit)
        RemotePasses();
    if (server->GetPeerNode(0) == nullptr)
    {
        state.SkipWithError("no connection over the loopback address");
        return;
    }
    float frame = 1.0f;
    for (auto _ : state)
    {
        frame += 1.0f;
        for (CF32* source : sources)
            source->ValueProperty().Set(frame);
        if (oneRoundAFrame)
        {
            // This round sends what the links queued in the last one and queues this frame's.
            RemotePasses();
            while (targets.back()->ValueProperty().Get() < frame - 1.0f)
                RemotePasses();
        }
        else
            do
                RemotePasses();
            while (targets.back()->ValueProperty().Get() != frame);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
    held.clear();
    clientHandle.Release();
    serverHandle.Release();
    DestroyRootNode();
    DestroyAllNodeTypes();
    CancelEvents(nullptr);
}
void BM_LinkRemoteF32Values(benchmark::State& state)
{
    LinkRemoteF32Values(state, false);
}
BENCHMARK(BM_LinkRemoteF32Values)->Unit(benchmark::kMillisecond);

void BM_LinkRemoteF32ValuesOneRoundAFrame(benchmark::State& state)
{
    LinkRemoteF32Values(state, true);
}
BENCHMARK(BM_LinkRemoteF32ValuesOneRoundAFrame)->Unit(benchmark::kMillisecond);

void EnetHandLoopF32Values(benchmark::State& state, bool propertyWrites)
{
    enet_initialize();
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = static_cast<enet_uint16>(BenchPort(1));
    ENetHost* serverHost = enet_host_create(&address, 1, 0, 0, 0);
    ENetHost* clientHost = enet_host_create(nullptr, 1, 2, 0, 0);
    ENetPeer* toServer = enet_host_connect(clientHost, &address, 2, 0);
    ENetPeer* toClient = nullptr;
    bool clientUp = false;
    ENetEvent event;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((toClient == nullptr || !clientUp) && std::chrono::steady_clock::now() < limit)
    {
        while (enet_host_service(serverHost, &event, 1) > 0)
            if (event.type == ENET_EVENT_TYPE_CONNECT)
                toClient = event.peer;
        while (enet_host_service(clientHost, &event, 1) > 0)
            if (event.type == ENET_EVENT_TYPE_CONNECT)
                clientUp = true;
    }
    if (toClient == nullptr || !clientUp || toServer == nullptr)
    {
        state.SkipWithError("no connection over the loopback address");
        return;
    }
    // The same bytes as the link's messages: kind, target text, type, value.
    std::vector<std::vector<uint8_t>> messages(kValues);
    for (int i = 0; i < kValues; ++i)
    {
        const float zero = 0.0f;
        BuildValueMessage(messages[i], Name(u"T", i) + u".Value", &zero, ValueTypeF32);
    }
    std::vector<float> received(kValues, 0.0f);
    std::vector<CHandle> held;
    std::vector<CF32*> sources;
    std::vector<CF32*> targets;
    if (propertyWrites)
    {
        RegisterBaseNodeTypes();
        RegisterNodeType(u"F32", u"", FindEngineNodeFactory(u"F32"), true);
        for (int i = 0; i < kValues; ++i)
        {
            held.push_back(CreateNode(CName(u"F32"), CName(Name(u"S", i).c_str()), GetRootNode()));
            sources.push_back(held.back().As<CF32>());
            held.push_back(CreateNode(CName(u"F32"), CName(Name(u"T", i).c_str()), GetRootNode()));
            targets.push_back(held.back().As<CF32>());
        }
    }
    float frame = 1.0f;
    for (auto _ : state)
    {
        frame += 1.0f;
        for (CF32* source : sources)
            source->ValueProperty().Set(frame);
        for (size_t i = 0; i < messages.size(); ++i)
        {
            std::vector<uint8_t>& message = messages[i];
            const float value = propertyWrites ? sources[i]->ValueProperty().Get() : frame;
            std::memcpy(message.data() + message.size() - 4, &value, 4);
            ENetPacket* packet = enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE);
            if (enet_peer_send(toClient, 0, packet) < 0)
                enet_packet_destroy(packet);
        }
        int count = 0;
        while (count < kValues)
        {
            while (enet_host_service(serverHost, &event, 0) > 0)
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
            while (enet_host_service(clientHost, &event, 0) > 0)
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                {
                    if (event.packet->dataLength >= 4 && count < kValues)
                    {
                        std::memcpy(&received[count], event.packet->data + event.packet->dataLength - 4, 4);
                        if (propertyWrites)
                            targets[count]->ValueProperty().Set(received[count]);
                    }
                    ++count;
                    enet_packet_destroy(event.packet);
                }
        }
        benchmark::DoNotOptimize(received.data());
    }
    state.SetItemsProcessed(state.iterations() * kValues);
    enet_peer_reset(toServer);
    enet_host_destroy(clientHost);
    enet_host_destroy(serverHost);
    if (propertyWrites)
    {
        held.clear();
        DestroyRootNode();
        DestroyAllNodeTypes();
    }
}
void BM_EnetHandLoopF32Values(benchmark::State& state)
{
    EnetHandLoopF32Values(state, false);
}
BENCHMARK(BM_EnetHandLoopF32Values)->Unit(benchmark::kMillisecond);

void BM_EnetHandLoopF32ValuesWithPropertyWrites(benchmark::State& state)
{
    EnetHandLoopF32Values(state, true);
}
BENCHMARK(BM_EnetHandLoopF32ValuesWithPropertyWrites)->Unit(benchmark::kMillisecond);
// The link's figures are against the hand loop that writes the same properties: the writes are
// part of the link's work, and the bare loop (above) shows ENet's share alone.
QOR_BENCH_PAIR("Remote link", "BM_LinkRemoteF32Values", "BM_EnetHandLoopF32ValuesWithPropertyWrites", 1.5);
QOR_BENCH_PAIR("Remote link, one round a frame", "BM_LinkRemoteF32ValuesOneRoundAFrame",
               "BM_EnetHandLoopF32ValuesWithPropertyWrites", 1.5);
} // namespace
