#pragma once
// The remote link's node types: `Server` listens for peers and makes one `Remote:Server` child
// per connected peer, `Remote:Client` connects to a server, and `Link:Remote` sends chosen local
// property values to the other side. Every server, server-side peer and client node also sends on
// the local events addressed to it or to nobody, and the peer nodes apply what arrives below
// themselves. Hosts are serviced without waiting in the frame passes: main thread only.
#include "engine/console/NetHost.h"
#include "engine/console/RemoteMessage.h"
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/logic/Clone.h"

#include <chrono>
#include <list>
#include <string>
#include <vector>

class CEventPayload;

/// The base of the nodes that own or share a network host: it hears every event addressed to the
/// node or to nobody and sends it on. Created Disabled and not loaded.
class CRemoteHost : public CNode
{
public:
    explicit CRemoteHost(const char16_t* name);
    ~CRemoteHost() override;

    /// Hands a message to the node's host; nothing here.
    virtual void Send(const void* data, size_t length, bool reliable);
    /// Sends a value message; false when the node is not Enabled or not Ready, or the type does
    /// not travel.
    bool SendValue(const std::u16string& target, const void* value, uint32_t type);
    /// Sends an event message; false when the node is not Enabled or not Ready.
    bool SendEvent(CEventPayload* event);
};

/// A remote host with the behaviour of `Clone`: its `Asset` names a node file whose children
/// it copies below itself.
using CRemoteAssetNode = CCloneOf<CRemoteHost>;

/// A node that stands for one connection and applies what its peer sends. Walks stop at it.
class CRemotePeer : public CRemoteAssetNode
{
public:
    explicit CRemotePeer(const char16_t* name) : CRemoteAssetNode(name) {}
    /// Applies a value or posts an event (without target, this node as its trigger) from a
    /// packet checked whole first; anything else is dropped silently.
    void Receive(const uint8_t* data, size_t length);
    /// Applies a checked value message below this node.
    bool ApplyValue(const CRemoteMessage& message);
    void WalkStep(CNodeStack& stack) override;
    /// Forgets the resolved targets when a node below joins, leaves or is renamed.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    const CResolvedTargets& GetResolvedTargets() const { return m_Targets; }

private:
    CResolvedTargets m_Targets;
};

/// `Server`: listens for remote peers on `Address` and `Port`, for `ClientLimit` peers.
class CServer : public CRemoteHost, public CHostListener
{
public:
    explicit CServer(const char16_t* name);
    ~CServer() override;

    /// Makes the host (at most once a second after a failure) and sizes the peer list; the node
    /// counts as loaded even when no host could be made.
    void CreateHost();
    /// Disconnects every peer, waiting at most a second before dropping the rest, then deletes
    /// the host.
    void DestroyHost();
    bool HasHost() const { return m_Host != nullptr; }
    /// Services the host without waiting.
    void ServiceHost();
    /// The pass step: makes a missing host when a try is due, then services.
    void RunPass();
    /// The peer node at the index, or null.
    CNode* GetPeerNode(uint32_t index) const;

    void Send(const void* data, size_t length, bool reliable) override;
    void WalkStep(CNodeStack& stack) override;
    void OnPropertyChanged(CProperty* property) override;

    void OnHostConnect(uint32_t peerIndex) override;
    void OnHostDisconnect(uint32_t peerIndex) override;
    void OnHostReceive(uint32_t peerIndex, const uint8_t* data, size_t length) override;

    CPropertyString& AddressProperty() { return m_Address; }
    CPropertyS32& PortProperty() { return m_Port; }
    CPropertyS32& ClientLimitProperty() { return m_ClientLimit; }
    CPropertyReference& ClientAssetProperty() { return m_ClientAsset; }

private:
    CPropertyString m_Address;
    CPropertyS32 m_Port;
    CPropertyS32 m_ClientLimit;
    CPropertyReference m_ClientAsset;
    CServerHost* m_Host = nullptr;
    std::vector<CHandle> m_Peers;
    /// The address text last looked up and its answer: a host made again looks the name up
    /// only when the text changed.
    std::u16string m_ResolvedText;
    uint32_t m_ResolvedAddress = 0;
    bool m_Resolved = false;
    bool m_HasResolved = false;
    /// After a failed try, no new try before this time.
    std::chrono::steady_clock::time_point m_NextTry{};
    bool m_Servicing = false;
    bool m_DestroyPending = false;
};

/// `Remote:Server`: the server's side of one connection, made by its `Server`.
class CRemoteServer : public CRemotePeer
{
public:
    explicit CRemoteServer(const char16_t* name);
    /// Disconnects its peer first.
    ~CRemoteServer() override;
    bool HasConnection() const { return m_Host != nullptr; }
    /// Starts a graceful disconnect of its peer.
    void Disconnect();
    /// Set by the server: its host (not owned) and the peer index.
    void Attach(CServerHost* host, uint32_t index);
    void Detach();

    void Send(const void* data, size_t length, bool reliable) override;
    void OnPropertyChanged(CProperty* property) override;

    /// Index of the peer the node stands for; -1 when none.
    CPropertyS32& RemoteIdProperty() { return m_RemoteId; }

private:
    CPropertyS32 m_RemoteId;
    CServerHost* m_Host = nullptr;
};

/// `Remote:Client`: a connection to a remote server; its host lives as long as the node.
class CRemoteClient : public CRemotePeer, public CHostListener
{
public:
    explicit CRemoteClient(const char16_t* name);
    ~CRemoteClient() override;
    /// Services the client host without waiting.
    void ServiceHost();
    /// Starts connecting unless a connection is on its way or up.
    void Connect();
    /// Disconnects and waits at most a second for the answer, then drops the peer.
    void Disconnect();
    bool HasHost() const { return m_Host != nullptr; }
    bool IsConnected() const { return m_Connected; }

    void Send(const void* data, size_t length, bool reliable) override;
    void OnPropertyChanged(CProperty* property) override;

    void OnHostConnect(uint32_t peerIndex) override;
    void OnHostDisconnect(uint32_t peerIndex) override;
    void OnHostReceive(uint32_t peerIndex, const uint8_t* data, size_t length) override;

    CPropertyString& AddressProperty() { return m_Address; }
    CPropertyS32& PortProperty() { return m_Port; }
    CPropertyBool& ReconnectProperty() { return m_Reconnect; }

private:
    CPropertyString m_Address;
    CPropertyS32 m_Port;
    CPropertyBool m_Reconnect;
    CClientHost* m_Host = nullptr;
    std::u16string m_ResolvedText;
    uint32_t m_ResolvedAddress = 0;
    bool m_Resolved = false;
    bool m_HasResolved = false;
    bool m_Connected = false;
    bool m_Servicing = false;
    bool m_Destroying = false;
};

/// `Link:Remote`: sends local values to the remote peer when marked.
class CLinkRemote : public CNode
{
public:
    explicit CLinkRemote(const char16_t* name);
    ~CLinkRemote() override;
    /// Sends the values changed since the last send through `Remote` and `Server`; answers
    /// whether any message left.
    bool SendValue();

    void OnPropertyChanged(CProperty* property) override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Also notes that the pass has a link to visit.
    void SetMark(bool mark) override;

    CPropertyReference& ServerProperty() { return m_Server; }
    CPropertyReference& RemoteProperty() { return m_Remote; }
    CPropertyReferenceVector& SourceProperty() { return m_Source; }
    CPropertyStringVector& TargetProperty() { return m_Target; }

private:
    /// The next send includes every value.
    void MarkForFullSend();

    CPropertyReference m_Server;
    CPropertyReference m_Remote;
    CPropertyReferenceVector m_Source;
    CPropertyStringVector m_Target;
};

CNode* CreateServerNode(const char16_t* name);
CNode* CreateRemoteServerNode(const char16_t* name);
CNode* CreateRemoteClientNode(const char16_t* name);
CNode* CreateLinkRemoteNode(const char16_t* name);

/// Pass steps.
void UpdateServerNode(CNode* node);
void UpdateRemoteServerNode(CNode* node);
void UpdateRemoteClientNode(CNode* node);
void UpdateLinkRemoteNode(CNode* node);
/// Whether some link was marked since the last "Link:Remote" pass, or stayed marked through it.
bool AnyLinkRemoteMarked();
