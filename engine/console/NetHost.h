#pragma once
// The network hosts under the remote link: a server host that takes a fixed number of peers and a
// client host with one peer, both on ENet. They turn ENet's events into calls of their listener
// (the owning node), send byte buffers reliably (channel 0) or unsequenced (channel 1), and are
// serviced without waiting from the frame passes: main thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct _ENetHost;
struct _ENetPeer;

/// What a host reports to its owner. The calls come from inside Service and may themselves send,
/// disconnect, or create and destroy nodes.
class CHostListener
{
public:
    virtual ~CHostListener() = default;
    virtual void OnHostConnect(uint32_t peerIndex) = 0;
    virtual void OnHostDisconnect(uint32_t peerIndex) = 0;
    virtual void OnHostReceive(uint32_t peerIndex, const uint8_t* data, size_t length) = 0;
};

/// Brings ENet up once per process (the engine start does it; tests that make hosts without the
/// engine call it too). Answers whether ENet is usable.
bool InitNetwork();
/// Releases what InitNetwork took, when it took it.
void ShutdownNetwork();

/// Resolves an address text to an IPv4 address in network byte order: a name lookup first, then
/// a dotted text. A text holding a unit above 127 names nothing here and fails, as does an empty
/// text or one that resolves to nothing; each failure logs "Can't resolve %ls to a valid address.".
bool ResolveHostAddress(std::u16string_view address, uint32_t& result);

/// A listening host for a fixed number of peers, addressed by their index.
class CServerHost
{
public:
    CServerHost(_ENetHost* host, CHostListener* listener) : m_Host(host), m_Listener(listener) {}
    ~CServerHost();
    CServerHost(const CServerHost&) = delete;
    CServerHost& operator=(const CServerHost&) = delete;

    /// One packet to every connected peer; none leaves when no peer is connected.
    void Broadcast(const void* data, size_t length, bool reliable);
    /// Handles every waiting event; seconds is the wait of the first look.
    void Service(double seconds);
    void SendTo(uint32_t peerIndex, const void* data, size_t length, bool reliable);
    /// Starts a graceful disconnect; the event comes in a later Service.
    void Disconnect(uint32_t peerIndex);
    /// Drops the peer at once without telling it (after a graceful disconnect took too long).
    void Reset(uint32_t peerIndex);
    /// Whether the peer at the index is connected or still connecting or disconnecting.
    bool HasPeer(uint32_t peerIndex) const;
    uint32_t GetPeerCount() const;

private:
    _ENetHost* m_Host;
    CHostListener* m_Listener;
};

/// A host with a single peer: the server it connects to.
class CClientHost
{
public:
    CClientHost(_ENetHost* host, CHostListener* listener) : m_Host(host), m_Listener(listener) {}
    ~CClientHost();
    CClientHost(const CClientHost&) = delete;
    CClientHost& operator=(const CClientHost&) = delete;

    void Send(const void* data, size_t length, bool reliable);
    void Service(double seconds);
    /// Starts connecting to the resolved address (network byte order) and port; false (with
    /// "Can't connect to server %ls:%d.\n") when ENet gives no peer.
    bool Connect(uint32_t address, std::u16string_view addressText, int32_t port);
    /// Starts a graceful disconnect of the current peer.
    void Disconnect();
    /// Forgets the current peer at once and reports the disconnect.
    void Reset();
    bool HasPeer() const { return m_Peer != nullptr; }

private:
    _ENetHost* m_Host;
    _ENetPeer* m_Peer = nullptr;
    CHostListener* m_Listener;
};

/// Listens on the address and port for peerCount peers. An empty address listens on the loopback
/// address only. Null (with "Can't create the server %ls:%d.\n") on failure.
CServerHost* CreateServerHost(std::u16string_view address, int32_t port, int32_t peerCount, CHostListener* listener);
/// As CreateServerHost with an address resolved beforehand (network byte order).
CServerHost* CreateServerHostAt(uint32_t address, std::u16string_view addressText, int32_t port, int32_t peerCount,
                                CHostListener* listener);
/// A host without an address for one peer and two channels; null (logged) on failure.
CClientHost* CreateClientHost(CHostListener* listener);
