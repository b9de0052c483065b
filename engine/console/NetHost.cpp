/*
 * Wraps ENet hosts for the networking code: a server host with many peer slots and a client host
 * with one. The create functions start ENet on first use and return null after a logged warning
 * when something fails. Sends pass through MakePacket and only queue data; Service, called
 * regularly, moves the traffic and reports connects, disconnects and messages to the listener from
 * inside that call. Reliable messages use channel 0 and the others channel 1, so both ends need
 * two channels.
 */
#include "engine/console/NetHost.h"

#include "engine/core/Log.h"

#include <enet/enet.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// A peer that stops answering is dropped within about a second.
constexpr enet_uint32 kTimeoutLimit = 1;
// Both bounds are in milliseconds. A limit of 1 is met by the first resend, so unanswered reliable
// data drops the peer after 150 ms at the earliest, and after 950 ms regardless of resends.
constexpr enet_uint32 kTimeoutMinimum = 150;
constexpr enet_uint32 kTimeoutMaximum = 950;

bool g_NetworkUp = false;

enet_uint32 ToMilliseconds(double seconds)
{
    // Written as a negation so that NaN also gives 0, along with zero and negative times. Other
    // values round to the nearest millisecond: 0.0166 becomes 17.
    if (!(seconds > 0.0))
        return 0;
    return static_cast<enet_uint32>(seconds * 1000.0 + 0.5);
}

// Outgoing packets carry their bytes in buffers kept here for reuse, so that a packet costs ENet
// one allocation (its header) instead of two: ENet keeps a reliable packet until the peer has
// acknowledged it and then hands it to the packet's free callback, which gives the buffer back.
// Buffers are kept per thread (the one that frees the packet, which services or destroys its
// host), up to a bound; larger messages go the usual way. Sanitized builds keep nothing, so that
// a use after release is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReusePacketBuffers = false;
#else
constexpr bool kReusePacketBuffers = true;
#endif
constexpr size_t kPacketBufferSize = 256;
// At 256 bytes each, a full store holds 1 MiB per thread.
constexpr size_t kMaxKeptPacketBuffers = 4096;

// Set once this thread's store has been destroyed. A plain bool has no destructor, so it can still
// be read when a host that outlives the store frees its packets.
thread_local bool t_PacketBuffersClosed = false;
struct CPacketBuffers
{
    std::vector<uint8_t*> kept;
    ~CPacketBuffers()
    {
        t_PacketBuffersClosed = true;
        for (uint8_t* buffer : kept)
            delete[] buffer;
    }
};
thread_local CPacketBuffers t_PacketBuffers;

// Runs while ENet destroys a packet from MakePacket. The packet is flagged NO_ALLOCATE, so ENet
// leaves the bytes alone and this function must store or delete them.
void GiveBackPacketBuffer(ENetPacket* packet)
{
    uint8_t* buffer = packet->data;
    packet->data = nullptr;
    if (kReusePacketBuffers && !t_PacketBuffersClosed && t_PacketBuffers.kept.size() < kMaxKeptPacketBuffers)
    {
        t_PacketBuffers.kept.push_back(buffer);
        return;
    }
    delete[] buffer;
}

// The caller owns the returned packet until a send succeeds. Messages of 1 to 256 bytes use a kept
// buffer; empty or longer ones are copied by ENet itself. Every kept buffer has the full 256
// bytes, so any of them fits any such message.
ENetPacket* MakePacket(const void* data, size_t length, bool reliable)
{
    const enet_uint32 flags = reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED;
    if (length == 0 || length > kPacketBufferSize)
        return enet_packet_create(data, length, flags);
    uint8_t* buffer = nullptr;
    if (kReusePacketBuffers && !t_PacketBuffersClosed && !t_PacketBuffers.kept.empty())
    {
        buffer = t_PacketBuffers.kept.back();
        t_PacketBuffers.kept.pop_back();
    }
    else
        buffer = new uint8_t[kPacketBufferSize];
    std::memcpy(buffer, data, length);
    ENetPacket* packet = enet_packet_create(buffer, length, flags | ENET_PACKET_FLAG_NO_ALLOCATE);
    // The free callback is not set yet, so the buffer has to be released here.
    if (packet == nullptr)
    {
        delete[] buffer;
        return nullptr;
    }
    packet->freeCallback = GiveBackPacketBuffer;
    return packet;
}

enet_uint8 ChannelOf(bool reliable)
{
    return reliable ? 0 : 1;
}

// A view need not end with a zero, but the log's %ls needs one; the copy supplies it through
// c_str().
std::u16string WithNul(std::u16string_view text)
{
    return std::u16string(text);
}
} // namespace

bool InitNetwork()
{
    if (g_NetworkUp)
        return true;
    // A failed start leaves the flag false, so the next call tries again.
    g_NetworkUp = enet_initialize() == 0;
    return g_NetworkUp;
}

void ShutdownNetwork()
{
    if (!g_NetworkUp)
        return;
    enet_deinitialize();
    g_NetworkUp = false;
}

// Gives the first IPv4 address found, in network byte order as ENet expects. The result is written
// only on success; empty text fails with the warning.
bool ResolveHostAddress(std::u16string_view address, uint32_t& result)
{
    const std::u16string text = WithNul(address);
    // Keeping only the low byte of a wider unit would turn the text into another name, so a
    // text that is not plain ASCII names no host here.
    std::string narrow;
    bool ascii = !address.empty();
    for (char16_t unit : address)
    {
        // For example, the low byte of U+0161 is 0x61, which would turn that letter into "a".
        if (unit == 0 || unit > 127)
        {
            ascii = false;
            break;
        }
        narrow.push_back(static_cast<char>(unit));
    }
    if (ascii)
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(narrow.c_str(), nullptr, &hints, &found) == 0 && found != nullptr)
        {
            for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next)
                if (entry->ai_family == AF_INET && entry->ai_addr != nullptr)
                {
                    sockaddr_in ipv4{};
                    std::memcpy(&ipv4, entry->ai_addr, sizeof ipv4);
                    result = ipv4.sin_addr.s_addr;
                    freeaddrinfo(found);
                    return true;
                }
        }
        if (found != nullptr)
            freeaddrinfo(found);
        in_addr parsed{};
        if (inet_pton(AF_INET, narrow.c_str(), &parsed) == 1)
        {
            result = parsed.s_addr;
            return true;
        }
    }
    PrintLog(kLogWarning, u"Can't resolve %ls to a valid address.", text.c_str());
    return false;
}

CServerHost::~CServerHost()
{
    if (m_Host != nullptr)
    {
        // Disconnects asked for and not yet sent still leave.
        enet_host_flush(m_Host);
        enet_host_destroy(m_Host);
    }
}

// All receivers share one packet, and ENet counts a reference for each queued send: a small
// message to three connected peers ends with a count of 3.
void CServerHost::Broadcast(const void* data, size_t length, bool reliable)
{
    ENetPacket* packet = MakePacket(data, length, reliable);
    if (packet == nullptr)
        return;
    for (size_t i = 0; i < m_Host->peerCount; ++i)
    {
        ENetPeer& peer = m_Host->peers[i];
        if (peer.state == ENET_PEER_STATE_CONNECTED)
            enet_peer_send(&peer, ChannelOf(reliable), packet);
    }
    // No peer took the packet, so it is still ours. With a count above zero ENet frees it after
    // the last use, and destroying it here would pull the bytes from under the queues.
    if (packet->referenceCount == 0)
        enet_packet_destroy(packet);
}

void CServerHost::Service(double seconds)
{
    ENetEvent event;
    enet_uint32 wait = ToMilliseconds(seconds);
    while (enet_host_service(m_Host, &event, wait) > 0)
    {
        // Only the first call may wait; the rest drain what has already arrived. Service(0.05)
        // waits up to 50 ms for a first event and then returns as soon as none is left.
        wait = 0;
        // ENet's incomingPeerID is the peer's place in m_Host->peers, the same index SendTo,
        // Disconnect, Reset and HasPeer take. Slots are reused after a disconnect.
        const uint32_t index = event.peer != nullptr ? event.peer->incomingPeerID : 0;
        switch (event.type)
        {
        case ENET_EVENT_TYPE_CONNECT:
            // ENet restores its default timeouts when a slot is reset, so every new connection
            // sets them again.
            enet_peer_timeout(event.peer, kTimeoutLimit, kTimeoutMinimum, kTimeoutMaximum);
            m_Listener->OnHostConnect(index);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            m_Listener->OnHostDisconnect(index);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            m_Listener->OnHostReceive(index, event.packet->data, event.packet->dataLength);
            // The listener's data pointer ends here; it must copy what it wants to keep.
            enet_packet_destroy(event.packet);
            break;
        default:
            break;
        }
    }
}

void CServerHost::SendTo(uint32_t peerIndex, const void* data, size_t length, bool reliable)
{
    if (peerIndex >= m_Host->peerCount)
        return;
    ENetPacket* packet = MakePacket(data, length, reliable);
    // A refused send, such as one to a peer that is not connected, leaves the packet with us.
    if (packet != nullptr && enet_peer_send(&m_Host->peers[peerIndex], ChannelOf(reliable), packet) < 0)
        enet_packet_destroy(packet);
}

void CServerHost::Disconnect(uint32_t peerIndex)
{
    if (peerIndex < m_Host->peerCount)
        enet_peer_disconnect(&m_Host->peers[peerIndex], 0);
}

// Frees the slot at once without telling the other side, and no disconnect event follows, so the
// listener is not called.
void CServerHost::Reset(uint32_t peerIndex)
{
    if (peerIndex < m_Host->peerCount)
        enet_peer_reset(&m_Host->peers[peerIndex]);
}

// Also true while a peer is connecting or disconnecting, which is wider than the connected state
// Broadcast requires.
bool CServerHost::HasPeer(uint32_t peerIndex) const
{
    return peerIndex < m_Host->peerCount && m_Host->peers[peerIndex].state != ENET_PEER_STATE_DISCONNECTED;
}

// The number of slots, used or not.
uint32_t CServerHost::GetPeerCount() const
{
    return static_cast<uint32_t>(m_Host->peerCount);
}

CClientHost::~CClientHost()
{
    if (m_Peer != nullptr)
        enet_peer_disconnect(m_Peer, 0);
    if (m_Host != nullptr)
    {
        // The disconnect goes out now; the host is gone before any answer could come.
        enet_host_flush(m_Host);
        enet_host_destroy(m_Host);
    }
}

void CClientHost::Send(const void* data, size_t length, bool reliable)
{
    if (m_Peer == nullptr)
        return;
    ENetPacket* packet = MakePacket(data, length, reliable);
    if (packet != nullptr && enet_peer_send(m_Peer, ChannelOf(reliable), packet) < 0)
        enet_packet_destroy(packet);
}

void CClientHost::Service(double seconds)
{
    ENetEvent event;
    enet_uint32 wait = ToMilliseconds(seconds);
    while (enet_host_service(m_Host, &event, wait) > 0)
    {
        wait = 0;
        switch (event.type)
        {
        case ENET_EVENT_TYPE_CONNECT:
            m_Listener->OnHostConnect(0);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            if (m_Peer != nullptr)
                enet_peer_reset(m_Peer);
            // Cleared before the listener is told, so that a Connect made from inside
            // OnHostDisconnect is not overwritten afterwards.
            m_Peer = nullptr;
            m_Listener->OnHostDisconnect(0);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            m_Listener->OnHostReceive(0, event.packet->data, event.packet->dataLength);
            enet_packet_destroy(event.packet);
            break;
        default:
            break;
        }
    }
}

// True means only that the attempt has begun; Service later reports OnHostConnect, or
// OnHostDisconnect if nobody answers. The host has a single slot, so the previous peer must be
// gone first.
bool CClientHost::Connect(uint32_t address, std::u16string_view addressText, int32_t port)
{
    ENetAddress target{};
    target.host = address;
    target.port = static_cast<enet_uint16>(port);
    m_Peer = enet_host_connect(m_Host, &target, 2, 0);
    if (m_Peer == nullptr)
    {
        const std::u16string text(addressText);
        PrintLog(kLogWarning, u"Can't connect to server %ls:%d.\n", text.c_str(), port);
        return false;
    }
    enet_peer_timeout(m_Peer, kTimeoutLimit, kTimeoutMinimum, kTimeoutMaximum);
    return true;
}

// A connected peer stays in m_Peer until Service receives its disconnect event, which then tells
// the listener.
void CClientHost::Disconnect()
{
    if (m_Peer == nullptr)
        return;
    enet_peer_disconnect(m_Peer, 0);
    // A peer still connecting is dropped at once by ENet, and no event will follow.
    if (m_Peer->state == ENET_PEER_STATE_DISCONNECTED)
    {
        m_Peer = nullptr;
        m_Listener->OnHostDisconnect(0);
    }
}

// ENet raises no event for a reset, so the listener is told directly here, unlike in
// CServerHost::Reset.
void CClientHost::Reset()
{
    if (m_Peer == nullptr)
        return;
    enet_peer_reset(m_Peer);
    m_Peer = nullptr;
    m_Listener->OnHostDisconnect(0);
}

CServerHost* CreateServerHostAt(uint32_t address, std::u16string_view addressText, int32_t port, int32_t peerCount,
                                CHostListener* listener)
{
    ENetHost* host = nullptr;
    // The port is checked before it is narrowed to 16 bits: 65536 would become 0, which lets the
    // system choose a port.
    if (InitNetwork() && peerCount > 0 && port >= 0 && port <= 65535)
    {
        ENetAddress where{};
        where.host = address;
        where.port = static_cast<enet_uint16>(port);
        host = enet_host_create(&where, static_cast<size_t>(peerCount), 0, 0, 0);
    }
    if (host == nullptr)
    {
        const std::u16string text(addressText);
        PrintLog(kLogWarning, u"Can't create the server %ls:%d.\n", text.c_str(), port);
        return nullptr;
    }
    return new CServerHost(host, listener);
}

CServerHost* CreateServerHost(std::u16string_view address, int32_t port, int32_t peerCount, CHostListener* listener)
{
    // An empty address means loopback, so such a server can be reached only from the same machine.
    uint32_t where = htonl(INADDR_LOOPBACK);
    if (!address.empty() && !ResolveHostAddress(address, where))
    {
        const std::u16string text(address);
        PrintLog(kLogWarning, u"Can't create the server %ls:%d.\n", text.c_str(), port);
        return nullptr;
    }
    return CreateServerHostAt(where, address, port, peerCount, listener);
}

CClientHost* CreateClientHost(CHostListener* listener)
{
    // No address, since this host only connects outwards; one peer, and the two channels ChannelOf
    // uses.
    ENetHost* host = InitNetwork() ? enet_host_create(nullptr, 1, 2, 0, 0) : nullptr;
    if (host == nullptr)
    {
        PrintLog(kLogWarning, u"An error ocurred while trying to create a client host.");
        return nullptr;
    }
    return new CClientHost(host, listener);
}
