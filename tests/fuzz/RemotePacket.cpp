// Remote-link packets as a peer node receives them: the packet is checked whole, then a value is
// written below the node or an event is queued. Whatever arrives, the node outside the peer keeps
// its value and a message read as whole lies inside the packet.
// Reader: engine/console/RemoteMessage.cpp
#include "engine/console/Remote.h"
#include "engine/console/RemoteMessage.h"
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

    remote->Receive(packet.data(), packet.size());
    if (guard->ValueProperty().Get() != 7.0f)
        FuzzAbort("a packet never writes outside the receiving node");

    DeleteNode(peer);
    DeleteNode(outside);
    FuzzForgetEvents();
    return 0;
}
