// Remote-link packets as a peer node receives them: the packet is checked whole, then a value is
// written below the node or an event is queued and delivered to the engine's own handlers (the
// console's "Control", "Log" and "Clipboard", an input's "Control"). Whatever arrives, the node
// outside the peer keeps its value, a message read as whole lies inside the packet, and no event
// name is added to the process (names from a peer are looked up, never kept).
// Reader: engine/console/RemoteMessage.cpp
#include "engine/console/Remote.h"
#include "engine/console/RemoteMessage.h"
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/value/ValueNode.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    // An exact copy, so that a read past the end is a read past the block.
    const std::vector<uint8_t> packet(data, data + size);

    CRemoteMessage message;
    if (ParseRemoteMessage(packet.data(), packet.size(), message))
    {
        if (message.body < packet.data() || message.body + message.bodyLength > packet.data() + packet.size())
            FuzzAbort("a checked message's body lies inside the packet");
    }

    CHandle outside = CreateNode(CName(u"F32"), CName(u"Outside"), GetRootNode());
    // The handlers that take a payload as a record or a text, as the running program has them.
    CHandle system = CreateNode(CName(u"Group"), CName(u"System"), GetRootNode());
    CreateNode(CName(u"Group"), CName(u"Window"), system);
    CHandle console = CreateNode(CName(u"Console"), CName(u"Console"), system);
    CHandle input = CreateNode(CName(u"Input"), CName(u"Input"), GetRootNode());
    if (console.As<CNode>() == nullptr || input.As<CNode>() == nullptr)
        FuzzAbort("the console and input types can be made");
    console.As<CNode>()->SetState(kStateEnabled);
    // A server-side peer: it takes packets without opening a connection of its own.
    CHandle peer = CreateNode(CName(u"Remote:Server"), CName(u"Peer"), GetRootNode());
    auto* remote = peer.As<CRemoteServer>();
    auto* guard = outside.As<CF32>();
    if (remote == nullptr || guard == nullptr)
        FuzzAbort("the remote and value types can be made");
    for (const char16_t* type : {u"Bool", u"S32", u"F32", u"F32x3", u"String"})
        CreateNode(CName(type), CName(type), peer);
    CreateNode(CName(u"F32"), CName(u"Speed"), peer);
    CreateNode(CName(u"F32x3"), CName(u"Position"), peer);
    CreateNode(CName(u"String"), CName(u"Text"), peer);
    guard->ValueProperty().Set(7.0f);
    remote->SetState(kStateEnabled);

    const size_t names = CountEventNames();
    remote->Receive(packet.data(), packet.size());
    PumpEvents();
    if (guard->ValueProperty().Get() != 7.0f)
        FuzzAbort("a packet never writes outside the receiving node");
    if (CountEventNames() != names)
        FuzzAbort("a peer's event name is never added to the process");

    DeleteNode(input);
    DeleteNode(console);
    DeleteNode(system);
    DeleteNode(peer);
    DeleteNode(outside);
    FuzzForgetEvents();
    return 0;
}
