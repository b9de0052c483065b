// The remote link over the loopback address: a server and a client in one process, and a client
// here with its server in a second process (this test program again, running the child test).
#include "engine/console/Console.h"
#include "engine/console/ConsoleFactories.h"
#include "engine/console/Remote.h"
#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/NodePath.h"
#include "engine/core/TypePasses.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/ui/Text2.h"
#include "engine/ui/Ui.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/NodeTestSupport.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <enet/enet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace
{
/// The environment variable that turns RemoteChild.Server into the other process's server.
constexpr const char* kChildPortVariable = "QOR_REMOTE_CHILD_PORT";

/// A port of this process's own, so that test programs run side by side do not meet.
int32_t TestPort(int32_t offset)
{
    return 20000 + static_cast<int32_t>(getpid() % 9000) * 4 + offset;
}

class RemoteLinkTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartNodeTest({u"F32"});
        RegisterNodeType(u"Server", u"Server", CreateServerNode, true);
        RegisterNodeType(u"Remote:Server", u"RemoteServer", CreateRemoteServerNode, true);
        RegisterNodeType(u"Remote:Client", u"RemoteClient", CreateRemoteClientNode, true);
        RegisterNodeType(u"Link:Remote", u"Link", CreateLinkRemoteNode, true);
        InstallConsolePassSteps();
    }

    /// One frame of the remote passes and the event pump.
    static void Frame()
    {
        UpdateAllServer();
        UpdateAllRemoteServer();
        UpdateAllRemoteClient();
        UpdateAllLinkRemote();
        PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    /// Runs frames until the condition holds or the limit passes.
    template <class F>
    static bool FramesUntil(F condition, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            Frame();
        }
        return true;
    }

    CServer* MakeServer(const char16_t* name, int32_t port)
    {
        CServer* server = Make<CServer>(u"Server", name);
        server->PortProperty().Set(port);
        server->SetState(kStateEnabled);
        return server;
    }

    CRemoteClient* MakeClient(const char16_t* name, int32_t port)
    {
        CRemoteClient* client = Make<CRemoteClient>(u"Remote:Client", name);
        client->AddressProperty().Set(u"127.0.0.1");
        client->PortProperty().Set(port);
        client->SetState(kStateEnabled);
        return client;
    }

    /// A `Link:Remote` sending the Value of the node at sourcePath to target through the server.
    CLinkRemote* MakeLink(const char16_t* serverPath, const char16_t* sourcePath, const char16_t* target)
    {
        CLinkRemote* link = Make<CLinkRemote>(u"Link:Remote", u"Link");
        link->ServerProperty().SetLinkText(serverPath);
        const char16_t* sources[] = {sourcePath};
        link->SourceProperty().SetLinkTexts(sources, 1);
        link->SourceProperty().NotifyChanged();
        const char16_t* targets[] = {target};
        link->TargetProperty().GetStored().assign(targets, targets + 1);
        link->TargetProperty().NotifyChanged();
        link->SetState(kStateEnabled);
        return link;
    }
};
} // namespace

TEST_F(RemoteLinkTest, PeerNodeIsNamedByIndexAndTheValueCrosses)
{
    const int32_t port = TestPort(0);
    CServer* hub = MakeServer(u"Hub", port);
    CF32* source = Make<CF32>(u"F32", u"Source");
    MakeLink(u"/Hub", u"/Source.Value", u"Slider.Value");
    CRemoteClient* client = MakeClient(u"Client", port);
    CF32* slider = Make<CF32>(u"F32", u"Slider", client);
    slider->SetState(kStateEnabled);

    ASSERT_TRUE(FramesUntil([&] { return hub->GetPeerNode(0) != nullptr && client->GetReady(); },
                            std::chrono::milliseconds(3000)));
    CRemoteServer* peer = dynamic_cast<CRemoteServer*>(hub->GetPeerNode(0));
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->GetNameText(), u"Hub0");
    EXPECT_EQ(peer->RemoteIdProperty().Get(), 0);
    EXPECT_EQ(peer->GetStateIndex(), static_cast<uint32_t>(kStateEnabled));
    EXPECT_TRUE(peer->GetReady());

    source->ValueProperty().Set(0.75f);
    source->Touch();
    EXPECT_TRUE(FramesUntil([&] { return slider->ValueProperty().Get() == 0.75f; }, std::chrono::milliseconds(3000)));

    // One peer only: a second client never gets in.
    CRemoteClient* second = MakeClient(u"Second", port);
    second->ReconnectProperty().GetStored() = 0;
    EXPECT_FALSE(FramesUntil([&] { return second->GetReady(); }, std::chrono::milliseconds(1500)));

    // A server going away tells its client at once; without Reconnect the client disables itself.
    client->ReconnectProperty().GetStored() = 0;
    const auto before = std::chrono::steady_clock::now();
    hub->SetState(kStateDisabled);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
    EXPECT_EQ(hub->GetPeerNode(0), nullptr);
    EXPECT_TRUE(FramesUntil([&] { return client->GetStateIndex() == kStateDisabled; }, std::chrono::milliseconds(2000)));
    EXPECT_FALSE(client->GetReady());
}

TEST_F(RemoteLinkTest, ALinkHearsItsSourceServerAndRemoteOnly)
{
    // Without hosts: only what the link hears is looked at, not what it sends.
    CServer* hub = Make<CServer>(u"Server", u"Hub");
    CRemoteClient* client = Make<CRemoteClient>(u"Remote:Client", u"Client");
    CF32* source = Make<CF32>(u"F32", u"Source");
    CF32* other = Make<CF32>(u"F32", u"Other");
    CLinkRemote* link = MakeLink(u"/Hub", u"/Source.Value", u"Slider.Value");
    link->RemoteProperty().SetLinkText(u"/Client");
    const struct
    {
        const char* what;
        std::function<void()> act;
        bool marked;
        bool everyValue;
    } cases[] = {
        {"its source touched", [&] { source->ValueProperty().Set(2.0f); }, true, false},
        {"its server touched", [&] { hub->Touch(); }, true, true},
        {"its remote ready", [&] { client->SetOwnReady(true); }, true, true},
        {"its remote touched", [&] { client->Touch(); }, false, false},
        {"another node touched", [&] { other->ValueProperty().Set(3.0f); }, false, false},
    };
    for (const auto& c : cases)
    {
        link->Touch();
        ASSERT_FALSE(link->IsMarked());
        c.act();
        EXPECT_EQ(link->IsMarked(), c.marked) << c.what;
        EXPECT_EQ(link->GetTouchStamp() == 0, c.everyValue) << c.what;
    }
}

// The pass walks the links only in frames where one was marked or stayed marked: a link that
// could not send must be met again by later passes, though nothing marks it anew.
TEST_F(RemoteLinkTest, ALinkThatCouldNotSendIsMetAgainUntilItSends)
{
    CServer* hub = Make<CServer>(u"Server", u"Hub");
    hub->PortProperty().Set(TestPort(1));
    CF32* source = Make<CF32>(u"F32", u"Source");
    CLinkRemote* link = MakeLink(u"/Hub", u"/Source.Value", u"Slider.Value");
    source->ValueProperty().Set(1.0f);
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    EXPECT_TRUE(link->IsMarked()) << "no host is ready to send through";
    // Ready without a word to the link.
    hub->SetState(kStateEnabled);
    ASSERT_TRUE(hub->GetReady());
    Frame();
    EXPECT_FALSE(link->IsMarked()) << "the link sent, and its send took the mark";
    // Nothing marked: later passes have nothing to do, and the next touch is met at once.
    Frame();
    source->ValueProperty().Set(2.0f);
    EXPECT_TRUE(link->IsMarked());
    Frame();
    EXPECT_FALSE(link->IsMarked());
}

TEST_F(RemoteLinkTest, ValuesFollowTheSourceAndTargetHoweverTheyChange)
{
    // Whatever a send keeps from one frame to the next, every way of changing the source or the
    // target must reach the wire by the next frame, announced or not.
    const int32_t port = TestPort(3);
    CServer* hub = MakeServer(u"Hub", port);
    CF32* first = Make<CF32>(u"F32", u"First");
    Make<CF32>(u"F32", u"Second");
    CLinkRemote* link = MakeLink(u"/Hub", u"/First.Value", u"A.Value");
    CRemoteClient* client = MakeClient(u"Client", port);
    std::map<std::u16string, CF32*> sliders;
    for (const char16_t* name : {u"A", u"B", u"Longer"})
    {
        sliders[name] = Make<CF32>(u"F32", name, client);
        sliders[name]->SetState(kStateEnabled);
    }
    ASSERT_TRUE(FramesUntil([&] { return hub->GetPeerNode(0) != nullptr && client->GetReady(); },
                            std::chrono::milliseconds(3000)));
    auto source = [](const char16_t* path) { return FindNodeFrom(CName(path), true, GetRootNode()).As<CF32>(); };

    const struct
    {
        const char* what;
        std::function<void()> change;
        const char16_t* source;
        const char16_t* slider;
    } cases[] = {
        {"nothing changed", [] {}, u"/First", u"A"},
        {"target rewritten in place, unannounced", [&] { link->TargetProperty().GetStored()[0] = u"B.Value"; },
         u"/First", u"B"},
        {"target grown, unannounced", [&] { link->TargetProperty().GetStored()[0] = u"Longer.Value"; }, u"/First",
         u"Longer"},
        {"target list replaced, unannounced",
         [&] {
             link->TargetProperty().GetStored() = {u"B.Value", u"Spare.Value"};
         },
         u"/First", u"B"},
        {"target set", [&] { link->TargetProperty().Set({u"A.Value"}); }, u"/First", u"A"},
        {"source list replaced",
         [&] {
             const char16_t* texts[] = {u"/Second.Value"};
             link->SourceProperty().SetLinkTexts(texts, 1);
         },
         u"/Second", u"A"},
        {"source link given a new text",
         [&] { link->SourceProperty().GetLinks()[0].SetTextAndResolve(CName(u"/First.Value")); }, u"/First", u"A"},
        {"source node replaced at its path",
         [&] {
             CHandle old(first->GetHandle());
             DeleteNode(old);
             Make<CF32>(u"F32", u"First");
         },
         u"/First", u"A"},
        {"source list emptied and refilled through its storage",
         [&] {
             link->TargetProperty().GetStored()[0] = u"B.Value";
             auto& links = link->SourceProperty().GetLinks();
             links.clear();
             links.emplace_back(u"/Second.Value");
             link->SourceProperty().NotifyChanged();
         },
         u"/Second", u"B"},
    };
    float value = 1.0f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A frame between the change and the write, so that a copy made before the change is
        // what the write would meet.
        c.change();
        Frame();
        value += 1.0f;
        CF32* from = source(c.source);
        ASSERT_NE(from, nullptr);
        from->ValueProperty().Set(value);
        EXPECT_TRUE(FramesUntil([&] { return sliders[c.slider]->ValueProperty().Get() == value; },
                                std::chrono::milliseconds(3000)));
        for (const auto& [name, slider] : sliders)
        {
            if (name != c.slider)
            {
                EXPECT_NE(slider->ValueProperty().Get(), value)
                    << "also landed in " << std::string(name.begin(), name.end());
            }
        }
    }

    // Links taken out through the storage, with no notice: nothing is left to send, though the
    // last source changed since the last send.
    source(u"/Second")->ValueProperty().Set(value + 1.0f);
    link->SourceProperty().GetLinks().clear();
    EXPECT_FALSE(link->SendValue());
}

TEST_F(RemoteLinkTest, FailedServerIsRetriedAtMostOnceASecond)
{
    const int32_t port = TestPort(1);
    CServer* first = MakeServer(u"First", port);
    ASSERT_TRUE(first->HasHost());
    // The port is taken: the second server fails, is Ready all the same, and waits before retrying.
    CServer* second = MakeServer(u"Second", port);
    EXPECT_FALSE(second->HasHost());
    EXPECT_TRUE(second->GetReady());
    first->SetState(kStateDisabled);
    EXPECT_FALSE(first->HasHost());
    Frame();
    EXPECT_FALSE(second->HasHost());
    EXPECT_TRUE(FramesUntil([&] { return second->HasHost(); }, std::chrono::milliseconds(2000)));
}

TEST_F(RemoteLinkTest, HighUnitsInAnAddressNameNoHost)
{
    uint32_t address = 0;
    // U+012E cut to its low byte would read "127.0.0.1".
    EXPECT_FALSE(ResolveHostAddress(u"\u01327.0.0.1", address));
    EXPECT_FALSE(ResolveHostAddress(u"", address));
    ASSERT_TRUE(ResolveHostAddress(u"127.0.0.1", address));
    EXPECT_EQ(address, 0x0100007Fu);
    ASSERT_TRUE(ResolveHostAddress(u"localhost", address));
    EXPECT_EQ(address & 0xFFu, 127u);
}

namespace
{
int g_Pings = 0;
int g_PingsBack = 0;

bool OnChildPing(CEventPayload*, void*)
{
    ++g_Pings;
    std::printf("ping %d\n", g_Pings);
    std::fflush(stdout);
    return true;
}

bool OnPingBack(CEventPayload* event, void* client)
{
    if (event->GetSource() == client)
        ++g_PingsBack;
    return true;
}
} // namespace

// The other process of TwoProcesses: a server on the given port sending one value; it counts the
// pings it hears and runs until it is killed.
TEST_F(RemoteLinkTest, ChildServer)
{
    const char* portText = std::getenv(kChildPortVariable);
    if (portText == nullptr)
        GTEST_SKIP() << "runs as the other process of TwoProcesses";
    const int32_t port = std::atoi(portText);
    RegisterEventHandler(u"Test:Ping", OnChildPing, nullptr, nullptr, nullptr);
    CServer* hub = MakeServer(u"Hub", port);
    CF32* source = Make<CF32>(u"F32", u"Source");
    source->ValueProperty().Set(0.25f);
    MakeLink(u"/Hub", u"/Source.Value", u"Slider.Value");
    std::printf("listening %d\n", hub->HasHost() ? 1 : 0);
    std::fflush(stdout);
    FramesUntil([] { return false; }, std::chrono::milliseconds(30000));
    UnregisterEventHandler(u"Test:Ping", OnChildPing, nullptr, nullptr, nullptr);
}

TEST_F(RemoteLinkTest, TwoProcesses)
{
    const int32_t port = TestPort(2);
    const fs::path root = fs::path(std::getenv("HOME")) / "RemoteTwoProcesses";
    fs::remove_all(root);
    fs::create_directories(root / "home");
    const fs::path output = root / "child.txt";
    setenv(kChildPortVariable, std::to_string(port).c_str(), 1);
    CChildProgram child(fs::read_symlink("/proc/self/exe"), {"--gtest_filter=RemoteLinkTest.ChildServer"},
                        root / "home", output, false);
    unsetenv(kChildPortVariable);
    ASSERT_TRUE(child.Started());

    CRemoteClient* client = MakeClient(u"Client", port);
    CF32* slider = Make<CF32>(u"F32", u"Slider", client);
    slider->SetState(kStateEnabled);
    // The value crosses: the new peer makes the server's link send everything.
    ASSERT_TRUE(FramesUntil([&] { return slider->ValueProperty().Get() == 0.25f; }, std::chrono::milliseconds(10000)))
        << ReadFileBytes(output);

    // An event without a target reaches the server once and never comes back.
    g_PingsBack = 0;
    RegisterEventHandler(u"Test:Ping", OnPingBack, client, nullptr, nullptr);
    PostEvent(u"Test:Ping", 0.0);
    FramesUntil([&] { return false; }, std::chrono::milliseconds(1000));
    const std::string heard = ReadFileBytes(output);
    EXPECT_NE(heard.find("ping 1\n"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("ping 2\n"), std::string::npos) << heard;
    EXPECT_EQ(g_PingsBack, 0);
    UnregisterEventHandler(u"Test:Ping", OnPingBack, client, nullptr, nullptr);

    // A server that stops without a word: the client hears of it within about two seconds.
    ASSERT_TRUE(client->GetReady());
    ASSERT_TRUE(child.Signal(SIGKILL, std::chrono::milliseconds(2000)));
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(FramesUntil([&] { return !client->GetReady(); }, std::chrono::milliseconds(2500)));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::milliseconds(2500));
    int code = 0;
    child.Wait(std::chrono::milliseconds(2000), code);
    fs::remove_all(root);
}

TEST_F(RemoteLinkTest, NewAddressDropsPeersAndTheClientComesBack)
{
    const int32_t port = TestPort(3);
    CServer* hub = MakeServer(u"Hub", port);
    CRemoteClient* client = MakeClient(u"Client", port);
    ASSERT_TRUE(FramesUntil([&] { return hub->GetPeerNode(0) != nullptr && client->GetReady(); },
                            std::chrono::milliseconds(3000)));
    hub->AddressProperty().Set(u"127.0.0.1");
    EXPECT_FALSE(hub->HasHost());
    EXPECT_EQ(hub->GetChildCount(), 0u);
    // The next frame listens again, and the client, told of the loss, connects again.
    Frame();
    EXPECT_TRUE(hub->HasHost());
    EXPECT_TRUE(FramesUntil([&] { return hub->GetPeerNode(0) != nullptr && client->GetReady(); },
                            std::chrono::milliseconds(3000)));

    // A peer node with no connection behind it (as a node file would make one) is disabled.
    CRemoteServer* orphan = Make<CRemoteServer>(u"Remote:Server", u"Orphan");
    orphan->SetState(kStateEnabled);
    Frame();
    EXPECT_EQ(orphan->GetStateIndex(), static_cast<uint32_t>(kStateDisabled));
}

namespace
{
/// A dotted IPv4 address of this machine other than the loopback one; empty when it has none.
std::u16string OtherInterfaceAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::u16string found;
    for (ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next)
    {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const in_addr address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if ((ntohl(address.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, text, sizeof text);
        for (const char* c = text; *c != 0; ++c)
            found.push_back(static_cast<char16_t>(*c));
    }
    freeifaddrs(list);
    return found;
}
} // namespace

// Whoever reaches an enabled server drives the program, so a server keeps to the loopback unless
// its Address names an interface: left as it is ("localhost") or emptied, no other interface
// reaches it; naming the other interface lets that one in.
TEST_F(RemoteLinkTest, AServerKeepsToTheLoopbackUnlessItsAddressNamesAnInterface)
{
    const std::u16string other = OtherInterfaceAddress();
    if (other.empty())
        GTEST_SKIP() << "this machine has no interface besides the loopback";
    const struct
    {
        const char* what;
        std::optional<std::u16string> address;
        bool outsideGetsIn;
        bool localGetsIn;
    } cases[] = {
        {"the default address", std::nullopt, false, true},
        {"an empty address", std::u16string(), false, true},
        {"the other interface named", other, true, false},
    };
    int32_t offset = 0;
    for (const auto& c : cases)
    {
        const int32_t port = TestPort(offset++);
        CServer* hub = Make<CServer>(u"Server", u"Hub");
        if (c.address)
            hub->AddressProperty().Set(*c.address);
        hub->PortProperty().Set(port);
        hub->ClientLimitProperty().Set(2);
        hub->SetState(kStateEnabled);
        ASSERT_TRUE(hub->HasHost()) << c.what;
        CRemoteClient* outside = MakeClient(u"Outside", port);
        outside->ReconnectProperty().GetStored() = 0;
        outside->AddressProperty().Set(other);
        outside->SetState(kStateDisabled);
        outside->SetState(kStateEnabled);
        EXPECT_EQ(
            FramesUntil([&] { return outside->GetReady(); }, std::chrono::milliseconds(c.outsideGetsIn ? 3000 : 1500)),
            c.outsideGetsIn)
            << c.what;
        CRemoteClient* local = MakeClient(u"Local", port);
        local->ReconnectProperty().GetStored() = 0;
        EXPECT_EQ(
            FramesUntil([&] { return local->GetReady(); }, std::chrono::milliseconds(c.localGetsIn ? 3000 : 1500)),
            c.localGetsIn)
            << c.what;
        local->Destroy();
        outside->Destroy();
        hub->Destroy();
    }
}

namespace
{
/// The other side of a link as a hostile process has it: raw ENet, sending whatever bytes it is
/// given. It either connects to a port or listens on one on the loopback.
class CRawPeer
{
public:
    CRawPeer() { InitNetwork(); }
    ~CRawPeer()
    {
        if (m_Host != nullptr)
            enet_host_destroy(m_Host);
    }
    bool Connect(int32_t port)
    {
        m_Host = enet_host_create(nullptr, 1, 2, 0, 0);
        ENetAddress address{htonl(INADDR_LOOPBACK), static_cast<enet_uint16>(port)};
        return m_Host != nullptr && enet_host_connect(m_Host, &address, 2, 0) != nullptr;
    }
    bool Listen(int32_t port)
    {
        ENetAddress address{htonl(INADDR_LOOPBACK), static_cast<enet_uint16>(port)};
        m_Host = enet_host_create(&address, 1, 0, 0, 0);
        return m_Host != nullptr;
    }
    void Service()
    {
        ENetEvent event;
        while (m_Host != nullptr && enet_host_service(m_Host, &event, 0) > 0)
        {
            if (event.type == ENET_EVENT_TYPE_CONNECT)
                m_Peer = event.peer;
            else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                m_Peer = nullptr;
            else if (event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
        }
    }
    bool Connected() const { return m_Peer != nullptr; }
    void Send(const std::vector<uint8_t>& bytes)
    {
        enet_peer_send(m_Peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
    }
    /// An event message carrying the payload as it stands.
    void SendEvent(std::u16string_view name, const std::vector<uint8_t>& payload)
    {
        std::vector<uint8_t> message;
        ASSERT_TRUE(BuildEventMessage(message, name, payload.data(), payload.size()));
        Send(message);
    }

private:
    ENetHost* m_Host = nullptr;
    ENetPeer* m_Peer = nullptr;
};

std::vector<uint8_t> RecordBytes(const CEventPayload& event)
{
    return std::vector<uint8_t>(event.GetData(), event.GetData() + event.GetDataSize());
}

std::vector<uint8_t> TextPayload(std::u16string_view text, bool withNul)
{
    std::vector<uint8_t> bytes;
    for (char16_t unit : text)
    {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    if (withNul)
        bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

bool OnDone(CEventPayload*, void* userData)
{
    ++*static_cast<int*>(userData);
    return true;
}

constexpr uint32_t kKeyF1 = 282;
} // namespace

// A peer's records drive the receiving program: they are posted with no target, so the console
// and the inputs take them as their own. Payloads under the engine's own names that are short,
// long or of another shape reach the same handlers, which read only whole records (the
// sanitizers catch a cast or a read past a payload).
class RemoteHostilePeerTest : public RemoteLinkTest
{
protected:
    void SetUp() override
    {
        RemoteLinkTest::SetUp();
        RegisterNodeType(u"Console", u"The console", CreateConsoleNode, false);
        RegisterNodeType(u"Mesh:Text2", u"Text", CreateMeshText2Node, true);
        RegisterNodeType(u"Input", u"Input", CreateInputNode, true);
    }

    void DrivenByARawPeer(bool toServer)
    {
        const int32_t port = TestPort(toServer ? 0 : 1);
        CNode* system = Make(u"Group", u"System");
        Make(u"Group", u"Window", system);
        CNode* files = Make(u"Group", u"ConsoleFile", system);
        Make(u"Mesh:Text2", u"Log", files);
        Make(u"Mesh:Text2", u"Command", files);
        CConsole* console = Make<CConsole>(u"Console", u"Console", Make(u"Group", u"Console", system));
        console->SetState(kStateDisabled);
        CInput* key = Make<CInput>(u"Input", u"KeyA");
        key->NumberProperty().Set(97);
        CRawPeer raw;
        if (toServer)
        {
            CServer* hub = MakeServer(u"Hub", port);
            ASSERT_TRUE(raw.Connect(port));
            ASSERT_TRUE(FramesUntil(
                [&] {
                    raw.Service();
                    return hub->GetPeerNode(0) != nullptr && raw.Connected();
                },
                std::chrono::milliseconds(3000)));
        }
        else
        {
            ASSERT_TRUE(raw.Listen(port));
            CRemoteClient* client = MakeClient(u"Client", port);
            ASSERT_TRUE(FramesUntil(
                [&] {
                    raw.Service();
                    return client->GetReady() && raw.Connected();
                },
                std::chrono::milliseconds(3000)));
        }
        int done = 0;
        RegisterEventHandler(u"Test:Done", OnDone, &done, nullptr, nullptr);
        auto sendDone = [&](int count) {
            raw.SendEvent(u"Test:Done", {});
            return FramesUntil(
                [&] {
                    raw.Service();
                    return done == count;
                },
                std::chrono::milliseconds(5000));
        };

        const std::vector<uint8_t> f1 =
            RecordBytes(CControlButtonEvent(0, ControlDeviceKeyboard, kKeyF1, 0, true, 0, 0, 0, 0));
        const std::vector<uint8_t> keyA =
            RecordBytes(CControlButtonEvent(0, ControlDeviceKeyboard, 97, 0, true, 0, 0, 0, 0));
        std::vector<uint8_t> dropRunningPast = RecordBytes(CControlDropEvent(0, 0, u"x", 0, 0));
        std::memset(dropRunningPast.data() + 20, 0x7F, 8);
        std::vector<uint8_t> longF1(4096, 0xFF);
        std::memcpy(longF1.data(), f1.data(), f1.size());
        const std::pair<std::u16string, std::vector<uint8_t>> broken[] = {
            {u"Control", {}},
            {u"Control", {1, 2, 3}},
            {u"Control", std::vector<uint8_t>(f1.begin(), f1.begin() + 20)},
            {u"Control", std::vector<uint8_t>(keyA.begin(), keyA.begin() + 36)},
            {u"Control", std::vector<uint8_t>(f1.begin(), f1.begin() + 21)},
            {u"Control", dropRunningPast},
            {u"Log", {}},
            {u"Log", TextPayload(u"no end", false)},
            {u"Log", TextPayload(u"no level", true)},
            {u"Clipboard", {0x41}},
            {u"Clipboard", TextPayload(u"no end", false)},
            {u"Wnd:Focus", {1}},
        };
        for (const auto& [name, payload] : broken)
            raw.SendEvent(name, payload);
        ASSERT_TRUE(sendDone(1));
        EXPECT_EQ(console->GetStateIndex(), static_cast<uint32_t>(kStateDisabled)) << "no cut F1 opened it";
        EXPECT_EQ(key->ValueProperty().Get(), 0.0f) << "no cut key press moved the input";

        // Whole records drive it: F1 (with 4 KB after it), a character, a key, then Ctrl+V pastes
        // what the peer put on the clipboard.
        raw.SendEvent(u"Control", longF1);
        raw.SendEvent(u"Control", RecordBytes(CControlCharEvent(0, 0, u'a')));
        raw.SendEvent(u"Control", keyA);
        raw.SendEvent(u"Clipboard", TextPayload(u"pasted", true));
        raw.SendEvent(u"Control", RecordBytes(CControlButtonEvent(0, ControlDeviceKeyboard, 118, ControlModifierControl,
                                                                  true, 0, 0, 0, 0)));
        ASSERT_TRUE(sendDone(2));
        EXPECT_EQ(console->GetStateIndex(), static_cast<uint32_t>(kStateEnabled));
        EXPECT_EQ(console->GetInputLine(), u"apasted") << "the peer typed and pasted into the console";
        EXPECT_EQ(key->ValueProperty().Get(), 1.0f) << "the peer's key press moved the input";
        UnregisterEventHandler(u"Test:Done", OnDone, &done, nullptr, nullptr);
    }
};

TEST_F(RemoteHostilePeerTest, APeerOfAServerDrivesItWithWholeRecordsOnly)
{
    DrivenByARawPeer(true);
}

TEST_F(RemoteHostilePeerTest, TheServerOfAClientDrivesItWithWholeRecordsOnly)
{
    DrivenByARawPeer(false);
}

// Names from a peer are looked up, never added: every name the registry holds lives as long as
// the process, so ever new names from a peer would grow it without bound. A name that no handler
// here listens to is dropped.
TEST_F(RemoteHostilePeerTest, EverNewEventNamesFromAPeerAddNothing)
{
    const int32_t port = TestPort(2);
    CServer* hub = MakeServer(u"Hub", port);
    CRawPeer raw;
    ASSERT_TRUE(raw.Connect(port));
    ASSERT_TRUE(FramesUntil(
        [&] {
            raw.Service();
            return hub->GetPeerNode(0) != nullptr && raw.Connected();
        },
        std::chrono::milliseconds(3000)));
    auto* peer = dynamic_cast<CRemotePeer*>(hub->GetPeerNode(0));
    ASSERT_NE(peer, nullptr);
    int done = 0;
    RegisterEventHandler(u"Test:Done", OnDone, &done, nullptr, nullptr);
    const size_t names = CountEventNames();

    // A thousand over the wire, then a hundred thousand straight into the receiving node, the way
    // the host hands it each packet.
    constexpr int kOverTheWire = 1000;
    constexpr int kDirect = 100000;
    for (int i = 0; i < kOverTheWire; ++i)
    {
        std::u16string name = u"Peer:Name";
        for (char c : std::to_string(i))
            name.push_back(static_cast<char16_t>(c));
        raw.SendEvent(name, {1, 2, 3, 4});
        if (i % 100 == 99)
            raw.Service();
    }
    raw.SendEvent(u"Test:Done", {});
    ASSERT_TRUE(FramesUntil(
        [&] {
            raw.Service();
            return done == 1;
        },
        std::chrono::milliseconds(10000)));
    std::vector<uint8_t> message;
    const size_t pending = CountPendingEvents();
    for (int i = 0; i < kDirect; ++i)
    {
        std::u16string name = u"Direct:Name";
        for (char c : std::to_string(i))
            name.push_back(static_cast<char16_t>(c));
        message.clear();
        ASSERT_TRUE(BuildEventMessage(message, name, nullptr, 0));
        peer->Receive(message.data(), message.size());
    }
    EXPECT_EQ(CountPendingEvents(), pending) << "nothing of them was posted";
    PumpEvents();
    EXPECT_EQ(CountEventNames(), names);

    // A name that is heard still arrives, with its payload.
    message.clear();
    ASSERT_TRUE(BuildEventMessage(message, u"Test:Done", nullptr, 0));
    peer->Receive(message.data(), message.size());
    PumpEvents();
    EXPECT_EQ(done, 2);
    UnregisterEventHandler(u"Test:Done", OnDone, &done, nullptr, nullptr);
}
