#include "engine/console/Remote.h"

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
    CServer* server = dynamic_cast<CServer*>(node);
    if (server == nullptr)
        return;
    if (!server->HasHost())
        server->CreateHost();
    server->ServiceHost();
}

void UpdateRemoteServerNode(CNode* node)
{
    CRemoteServer* remote = dynamic_cast<CRemoteServer*>(node);
    if (remote != nullptr && !remote->HasConnection())
        remote->SetState(kStateDisabled);
}

void UpdateRemoteClientNode(CNode* node)
{
    if (CRemoteClient* client = dynamic_cast<CRemoteClient*>(node))
        client->ServiceHost();
}

void UpdateLinkRemoteNode(CNode* node)
{
    CLinkRemote* link = dynamic_cast<CLinkRemote*>(node);
    if (link != nullptr && link->IsMarked())
        link->SendValue();
}
