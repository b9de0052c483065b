#include "engine/console/Remote.h"

#include "engine/core/Event.h"
#include "engine/core/TypePasses.h"

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr int32_t kS32Min = -2147483647;
constexpr int32_t kS32Max = 2147483647;
} // namespace

CServer::CServer(const char16_t* name)
    : CNode(name), m_Address(u"Address", u"localhost", kSavedFlags),
      m_Port(u"Port", kS32Min, kS32Max, 6969, kSavedFlags), m_ClientLimit(u"ClientLimit", kS32Min, kS32Max, 1, kSavedFlags),
      m_ClientAsset(u"ClientAsset", u"", u"Group:File", kSavedFlags, 0)
{
    AddProperties({&m_Address, &m_Port, &m_ClientLimit, &m_ClientAsset});
}

CServer::~CServer()
{
    RemovePropertiesDownTo(&m_Address);
}

CRemoteServer::CRemoteServer(const char16_t* name) : CNode(name), m_RemoteId(u"RemoteId", kS32Min, kS32Max, -1, 0)
{
    AddProperty(&m_RemoteId);
}

CRemoteServer::~CRemoteServer()
{
    RemovePropertiesDownTo(&m_RemoteId);
}

CRemoteClient::CRemoteClient(const char16_t* name)
    : CNode(name), m_Address(u"Address", u"localhost", kSavedFlags),
      m_Port(u"Port", kS32Min, kS32Max, 6969, kSavedFlags), m_Reconnect(u"Reconnect", true, kSavedFlags)
{
    AddProperties({&m_Address, &m_Port, &m_Reconnect});
}

CRemoteClient::~CRemoteClient()
{
    RemovePropertiesDownTo(&m_Address);
}

CLinkRemote::CLinkRemote(const char16_t* name)
    : CNode(name), m_Server(u"Server", u"", u"Server", kSavedFlags, kMessageTouched),
      m_Remote(u"Remote", u"", u"Remote", kSavedFlags, kMessageReady),
      m_Source(u"Source", nullptr, 0, u"", kSavedFlags, kMessageTouched), m_Target(u"Target", nullptr, 0, kSavedFlags)
{
    AddProperties({&m_Server, &m_Remote, &m_Source, &m_Target});
}

CLinkRemote::~CLinkRemote()
{
    RemovePropertiesDownTo(&m_Server);
}

CNode* CreateServerNode(const char16_t* name)
{
    return new CServer(name);
}

CNode* CreateRemoteServerNode(const char16_t* name)
{
    return new CRemoteServer(name);
}

CNode* CreateRemoteClientNode(const char16_t* name)
{
    return new CRemoteClient(name);
}

CNode* CreateLinkRemoteNode(const char16_t* name)
{
    return new CLinkRemote(name);
}

void UpdateServerNode(CNode* node)
{
    CServer* server = PassNodeAs<CServer>(node);
    if (server == nullptr)
        return;
    if (!server->HasHost())
        server->CreateHost();
    server->ServiceHost();
}

void UpdateRemoteServerNode(CNode* node)
{
    CRemoteServer* remote = PassNodeAs<CRemoteServer>(node);
    if (remote != nullptr && !remote->HasConnection())
        remote->SetState(kStateDisabled);
}

void UpdateRemoteClientNode(CNode* node)
{
    if (CRemoteClient* client = PassNodeAs<CRemoteClient>(node))
        client->ServiceHost();
}

void UpdateLinkRemoteNode(CNode* node)
{
    CLinkRemote* link = PassNodeAs<CLinkRemote>(node);
    if (link != nullptr && link->IsMarked())
        link->SendValue();
}
