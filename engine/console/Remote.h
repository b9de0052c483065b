#pragma once
// The remote link's node types that the engine registers, as far as the per-frame passes reach
// them: the server and client hosts serviced every frame, the server-side connection whose
// absence disables its node, and the link node that sends its value when marked. There is no
// network layer yet, so a host is never made and nothing is sent.
#include "engine/core/Node.h"

/// `Server`: listens for remote peers.
class CServer : public CNode
{
public:
    explicit CServer(const char16_t* name) : CNode(name) {}
    /// Makes the network host; without a network layer it stays absent.
    void CreateHost() {}
    bool HasHost() const { return m_Host != nullptr; }
    /// Services the host with a timeout of 0.
    void ServiceHost() {}

private:
    void* m_Host = nullptr;
};

/// `Remote:Server`: the server's side of one connection.
class CRemoteServer : public CNode
{
public:
    explicit CRemoteServer(const char16_t* name) : CNode(name) {}
    bool HasConnection() const { return m_Connection != nullptr; }

private:
    void* m_Connection = nullptr;
};

/// `Remote:Client`: a connection to a remote server.
class CRemoteClient : public CNode
{
public:
    explicit CRemoteClient(const char16_t* name) : CNode(name) {}
    /// Services the client host with a timeout of 0.
    void ServiceHost() {}
};

/// `Link:Remote`: sends a local value to the remote peer when marked.
class CLinkRemote : public CNode
{
public:
    explicit CLinkRemote(const char16_t* name) : CNode(name) {}
    /// Sends the linked value; no peer can exist yet.
    void SendValue() {}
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
