#pragma once
// The remote link's node types that the engine registers, as far as the per-frame passes reach
// them: the server and client hosts serviced every frame, the server-side connection whose
// absence disables its node, and the link node that sends its value when marked. There is no
// network layer yet, so a host is never made and nothing is sent.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"


class CEventPayload;

/// `Server`: listens for remote peers on `Address` and `Port`, for `ClientLimit` peers.
class CServer : public CNode
{
public:
    explicit CServer(const char16_t* name);
    ~CServer() override;
    /// Makes the network host; without a network layer it stays absent.
    void CreateHost() {}
    bool HasHost() const { return m_Host != nullptr; }
    /// Services the host with a timeout of 0.
    void ServiceHost() {}

    CPropertyString& AddressProperty() { return m_Address; }
    CPropertyS32& PortProperty() { return m_Port; }
    CPropertyS32& ClientLimitProperty() { return m_ClientLimit; }
    CPropertyReference& ClientAssetProperty() { return m_ClientAsset; }

private:
    CPropertyString m_Address;
    CPropertyS32 m_Port;
    CPropertyS32 m_ClientLimit;
    CPropertyReference m_ClientAsset;
    void* m_Host = nullptr;
};

/// `Remote:Server`: the server's side of one connection.
class CRemoteServer : public CNode
{
public:
    explicit CRemoteServer(const char16_t* name);
    ~CRemoteServer() override;
    bool HasConnection() const { return m_Connection != nullptr; }
    /// Index of the peer the node stands for; -1 when none.
    CPropertyS32& RemoteIdProperty() { return m_RemoteId; }

private:
    CPropertyS32 m_RemoteId;
    void* m_Connection = nullptr;
};

/// `Remote:Client`: a connection to a remote server.
class CRemoteClient : public CNode
{
public:
    explicit CRemoteClient(const char16_t* name);
    ~CRemoteClient() override;
    /// Services the client host with a timeout of 0.
    void ServiceHost() {}

    CPropertyString& AddressProperty() { return m_Address; }
    CPropertyS32& PortProperty() { return m_Port; }
    CPropertyBool& ReconnectProperty() { return m_Reconnect; }

private:
    CPropertyString m_Address;
    CPropertyS32 m_Port;
    CPropertyBool m_Reconnect;
};

/// `Link:Remote`: sends local values to the remote peer when marked.
class CLinkRemote : public CNode
{
public:
    explicit CLinkRemote(const char16_t* name);
    ~CLinkRemote() override;
    /// Sends the linked values; no peer can exist yet.
    void SendValue() {}

    CPropertyReference& ServerProperty() { return m_Server; }
    CPropertyReference& RemoteProperty() { return m_Remote; }
    CPropertyReferenceVector& SourceProperty() { return m_Source; }
    CPropertyStringVector& TargetProperty() { return m_Target; }

private:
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
