#include "engine/console/Remote.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/Property.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/TypePasses.h"
#include "engine/core/ValueType.h"
#include "engine/nodes/logic/CloneImpl.h"

#include <algorithm>
#include <cstdio>
#include <optional>

template class CCloneOf<CRemoteHost>;

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr int32_t kS32Min = -2147483647;
constexpr int32_t kS32Max = 2147483647;
/// How long a graceful disconnect may take before the peer is dropped.
constexpr std::chrono::milliseconds kDisconnectWait{1000};
/// The wait of each look while a disconnect is on its way.
constexpr double kDisconnectStep = 0.01;
/// The pause after a failed server host before the next try.
constexpr std::chrono::milliseconds kRetryPause{1000};

bool StateGlobalLeftDisabled(CNode& node, CPropertyEnumeration& stateGlobal)
{
    return node.GetPreviousStateGlobal() == kStateDisabled && stateGlobal.GetStoredIndex() != kStateDisabled;
}

bool StateGlobalBecameDisabled(CNode& node, CPropertyEnumeration& stateGlobal)
{
    return node.GetPreviousStateGlobal() != kStateDisabled && stateGlobal.GetStoredIndex() == kStateDisabled;
}

/// Every event addressed to the host node or to nobody goes on to its peers, except those that
/// came from a peer: between two processes they would travel back and forth for ever.
bool OnRemoteHostEvent(CEventPayload* event, void* userData)
{
    auto* host = static_cast<CRemoteHost*>(userData);
    if (host == nullptr || event == nullptr)
        return false;
    if (event->GetTarget() != nullptr && event->GetTarget() != host)
        return false;
    if (dynamic_cast<const CRemoteHost*>(event->GetSource()) != nullptr)
        return false;
    return host->SendEvent(event);
}

/// Looks the text up unless it is the one looked up last time.
bool ResolveCached(const std::u16string& text, std::u16string& lastText, bool& hasLast, bool& lastOk,
                   uint32_t& address)
{
    if (hasLast && lastText == text)
        return lastOk;
    lastText = text;
    hasLast = true;
    lastOk = ResolveHostAddress(text, address);
    return lastOk;
}
} // namespace

// ---- CRemoteHost ------------------------------------------------------------------------------

CRemoteHost::CRemoteHost(const char16_t* name) : CNode(name)
{
    RegisterEventHandler(u"", OnRemoteHostEvent, this, nullptr, nullptr);
    m_OwnReady = false;
    m_ReadyProperty.GetStored() = 0;
    m_StateProperty.SetIndex(kStateDisabled);
    m_StateProperty.ResetChangeStamp();
}

CRemoteHost::~CRemoteHost()
{
    UnregisterEventHandler(u"", OnRemoteHostEvent, this, nullptr, nullptr);
}

void CRemoteHost::Send(const void*, size_t, bool)
{
}

bool CRemoteHost::SendValue(const std::u16string& target, const void* value, uint32_t type)
{
    if (GetStateIndex() != kStateEnabled || !GetReady() || !IsRemoteValueType(type))
        return false;
    // One buffer for every message of the thread: a link may send thousands a frame.
    static thread_local std::vector<uint8_t> message;
    message.clear();
    if (!BuildValueMessage(message, target, value, type))
        return false;
    Send(message.data(), message.size(), true);
    // The debug line "Host '%ls' sends value to '%ls'" is one the log drops, so its text (the
    // host's whole path, for each of thousands of values a frame) is not built.
    return true;
}

bool CRemoteHost::SendEvent(CEventPayload* event)
{
    if (event == nullptr || GetStateIndex() != kStateEnabled || !GetReady())
        return false;
    std::vector<uint8_t> message;
    const char16_t* name = event->GetName();
    if (!BuildEventMessage(message, name != nullptr ? name : u"", event->GetData(), event->GetDataSize()))
        return false;
    Send(message.data(), message.size(), true);
    return true;
}

// ---- CRemotePeer ------------------------------------------------------------------------------

void CRemotePeer::Receive(const uint8_t* data, size_t length)
{
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    // Reused, so that its text keeps its room from one packet to the next.
    static thread_local CRemoteMessage message;
    if (!ParseRemoteMessage(data, length, message, false))
        return;
    if (message.kind == kRemoteValueMessage)
    {
        ApplyValue(message);
        return;
    }
    // A name is looked up, never added: every name in the registry lives as long as the process,
    // so a peer sending ever new names would grow it without bound. A name nothing here listens
    // to would reach no handler anyway (the hosts, which hear every event, send no peer's on).
    CEventNameEntry* name = FindListenedEventName(message.text);
    if (name == nullptr)
        return;
    auto* event = new CPostedEvent(name);
    if (message.bodyLength != 0)
        event->WriteBytes(message.body, message.bodyLength);
    event->SetPosition(0);
    event->SetSource(this);
    event->SetTarget(nullptr);
    event->SetDelay(0.0);
    QueueEvent(event);
}

bool CRemotePeer::ApplyValue(const CRemoteMessage& message)
{
    return ApplyRemoteValue(*this, message, &m_Targets);
}

void CRemotePeer::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // A node joining, leaving or renamed anywhere below may change what any text names.
    if (!link.IsAlive() && (message & (kMessageJoined | kMessageLeft | kMessageRenamed)) != 0)
        m_Targets.Clear();
    CRemoteAssetNode::HandleMessage(message, sender, link);
}

void CRemotePeer::WalkStep(CNodeStack& stack)
{
    stack.Pop();
}

// ---- CServer ----------------------------------------------------------------------------------

CServer::CServer(const char16_t* name)
    : CRemoteHost(name), m_Address(u"Address", u"localhost", kSavedFlags),
      m_Port(u"Port", kS32Min, kS32Max, 6969, kSavedFlags), m_ClientLimit(u"ClientLimit", kS32Min, kS32Max, 1, kSavedFlags),
      m_ClientAsset(u"ClientAsset", u"", u"Group:File", kSavedFlags, 0)
{
    AddProperties({&m_Address, &m_Port, &m_ClientLimit, &m_ClientAsset});
}

CServer::~CServer()
{
    DestroyHost();
    for (CHandle& peer : m_Peers)
        peer.Release();
    RemovePropertiesDownTo(&m_Address);
}

void CServer::CreateHost()
{
    const auto now = std::chrono::steady_clock::now();
    if (m_Host == nullptr && now >= m_NextTry)
    {
        const std::u16string address = m_Address.Get();
        const int32_t port = m_Port.Get();
        const int32_t limit = m_ClientLimit.Get();
        // No address means the loopback address: a host reachable from the network is a choice.
        if (address.empty())
            m_Host = CreateServerHost(address, port, limit, this);
        else if (ResolveCached(address, m_ResolvedText, m_HasResolved, m_Resolved, m_ResolvedAddress))
            m_Host = CreateServerHostAt(m_ResolvedAddress, address, port, limit, this);
        else
            PrintLog(kLogWarning, u"Can't create the server %ls:%d.\n", address.c_str(), port);
        if (m_Host == nullptr)
            m_NextTry = now + kRetryPause;
    }
    const size_t count = static_cast<size_t>(std::max(0, m_ClientLimit.Get()));
    for (size_t i = count; i < m_Peers.size(); ++i)
        m_Peers[i].Release();
    m_Peers.resize(count);
    SetOwnReady(true);
}

void CServer::DestroyHost()
{
    if (m_Host == nullptr)
        return;
    if (m_Servicing)
    {
        // Inside the host's own service call: the host goes once that call has returned.
        m_DestroyPending = true;
        return;
    }
    m_DestroyPending = false;
    CHandle self(GetHandle());
    for (uint32_t i = 0; i < m_Peers.size(); ++i)
        if (CRemoteServer* peer = m_Peers[i].As<CRemoteServer>())
            peer->Disconnect();
    auto anyPeer = [this] {
        return std::any_of(m_Peers.begin(), m_Peers.end(), [](const CHandle& peer) { return peer.IsAlive(); });
    };
    const auto deadline = std::chrono::steady_clock::now() + kDisconnectWait;
    while (anyPeer() && std::chrono::steady_clock::now() < deadline)
    {
        m_Servicing = true;
        m_Host->Service(kDisconnectStep);
        m_Servicing = false;
    }
    // Peers that did not answer in time are dropped without waiting for them.
    for (uint32_t i = 0; i < m_Peers.size(); ++i)
        if (m_Peers[i].IsAlive())
        {
            m_Host->Reset(i);
            OnHostDisconnect(i);
        }
    delete m_Host;
    m_Host = nullptr;
    m_DestroyPending = false;
    if (self.IsAlive())
        SetOwnReady(false);
}

void CServer::ServiceHost()
{
    if (m_Host == nullptr || m_Servicing)
        return;
    CHandle self(GetHandle());
    m_Servicing = true;
    m_Host->Service(0.0);
    if (!self.IsAlive())
        return;
    m_Servicing = false;
    if (m_DestroyPending)
        DestroyHost();
}

void CServer::RunPass()
{
    if (m_Host == nullptr && std::chrono::steady_clock::now() >= m_NextTry)
        CreateHost();
    ServiceHost();
}

CNode* CServer::GetPeerNode(uint32_t index) const
{
    return index < m_Peers.size() ? m_Peers[index].As<CNode>() : nullptr;
}

void CServer::Send(const void* data, size_t length, bool reliable)
{
    if (m_Host != nullptr)
        m_Host->Broadcast(data, length, reliable);
}

void CServer::WalkStep(CNodeStack& stack)
{
    stack.Pop();
}

void CServer::OnPropertyChanged(CProperty* property)
{
    if (property == &m_StateGlobalProperty)
    {
        CHandle self(GetHandle());
        if (StateGlobalBecameDisabled(*this, m_StateGlobalProperty))
            DestroyHost();
        else if (StateGlobalLeftDisabled(*this, m_StateGlobalProperty))
            CreateHost();
        if (self.IsAlive())
            CNode::OnPropertyChanged(property);
        return;
    }
    if (property == &m_Address || property == &m_Port || property == &m_ClientLimit)
    {
        // The pass makes the new host on the next frame, without waiting for a retry pause.
        DestroyHost();
        m_NextTry = {};
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CServer::OnHostConnect(uint32_t peerIndex)
{
    char16_t name[65] = {};
    {
        char narrow[16];
        std::snprintf(narrow, sizeof narrow, "%u", peerIndex);
        const std::u16string& own = GetNameText();
        const size_t digits = std::char_traits<char>::length(narrow);
        const size_t keep = std::min(own.size(), static_cast<size_t>(64) - std::min<size_t>(64, digits));
        size_t at = 0;
        for (; at < keep; ++at)
            name[at] = own[at];
        for (size_t i = 0; i < digits && at < 64; ++i)
            name[at++] = static_cast<char16_t>(narrow[i]);
        name[at] = 0;
    }
    if (peerIndex >= m_Peers.size())
    {
        if (m_Host != nullptr)
            m_Host->Disconnect(peerIndex);
        return;
    }
    CHandle created = CreateNode(CName(u"Remote:Server"), CName(name), GetHandle());
    CRemoteServer* peer = created.As<CRemoteServer>();
    if (peer == nullptr)
    {
        created.Release();
        if (m_Host != nullptr)
            m_Host->Disconnect(peerIndex);
        return;
    }
    m_Peers[peerIndex].Release();
    m_Peers[peerIndex] = created;
    peer->Attach(m_Host, peerIndex);
    if (CNode* asset = m_ClientAsset.GetTargetNode().As<CNode>())
        peer->AssetProperty().SetNode(asset->GetHandle());
    created.Release();
    Touch();
}

void CServer::OnHostDisconnect(uint32_t peerIndex)
{
    if (peerIndex >= m_Peers.size())
        return;
    CHandle held = m_Peers[peerIndex];
    m_Peers[peerIndex].Release();
    if (CRemoteServer* peer = held.As<CRemoteServer>())
    {
        peer->Detach();
        DeleteNode(held);
    }
    held.Release();
}

void CServer::OnHostReceive(uint32_t peerIndex, const uint8_t* data, size_t length)
{
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    if (CRemoteServer* peer = GetPeerNode(peerIndex) != nullptr ? m_Peers[peerIndex].As<CRemoteServer>() : nullptr)
        peer->Receive(data, length);
}

// ---- CRemoteServer ----------------------------------------------------------------------------

CRemoteServer::CRemoteServer(const char16_t* name) : CRemotePeer(name), m_RemoteId(u"RemoteId", kS32Min, kS32Max, -1, 0)
{
    AddProperty(&m_RemoteId);
}

CRemoteServer::~CRemoteServer()
{
    Disconnect();
    RemovePropertiesDownTo(&m_RemoteId);
}

void CRemoteServer::Disconnect()
{
    if (m_Host != nullptr && m_RemoteId.GetStored() >= 0)
        m_Host->Disconnect(static_cast<uint32_t>(m_RemoteId.GetStored()));
}

void CRemoteServer::Attach(CServerHost* host, uint32_t index)
{
    m_Host = host;
    CHandle self(GetHandle());
    m_RemoteId.Set(static_cast<int32_t>(index));
    if (!self.IsAlive())
        return;
    SetState(kStateEnabled);
    if (self.IsAlive())
        SetOwnReady(true);
}

void CRemoteServer::Detach()
{
    CHandle self(GetHandle());
    m_Host = nullptr;
    m_RemoteId.Set(-1);
    if (!self.IsAlive())
        return;
    SetOwnReady(false);
    if (self.IsAlive())
        SetState(kStateDisabled);
}

void CRemoteServer::Send(const void* data, size_t length, bool reliable)
{
    if (m_Host != nullptr && m_RemoteId.GetStored() >= 0)
        m_Host->SendTo(static_cast<uint32_t>(m_RemoteId.GetStored()), data, length, reliable);
}

void CRemoteServer::OnPropertyChanged(CProperty* property)
{
    if (property == &m_StateGlobalProperty && StateGlobalBecameDisabled(*this, m_StateGlobalProperty))
    {
        CHandle self(GetHandle());
        Disconnect();
        if (!self.IsAlive())
            return;
    }
    // The asset keeps the clone's reaction, so that a peer of a server with a client asset that
    // is ready already copies it.
    if (property == &m_Asset)
    {
        CHandle self(GetHandle());
        CRemoteAssetNode::OnPropertyChanged(property);
        // The clone's reaction may call the node loaded; for a peer that means connected.
        if (self.IsAlive() && m_Host == nullptr && m_OwnReady)
            SetOwnReady(false);
        return;
    }
    CNode::OnPropertyChanged(property);
}

// ---- CRemoteClient ----------------------------------------------------------------------------

CRemoteClient::CRemoteClient(const char16_t* name)
    : CRemotePeer(name), m_Address(u"Address", u"localhost", kSavedFlags),
      m_Port(u"Port", kS32Min, kS32Max, 6969, kSavedFlags), m_Reconnect(u"Reconnect", true, kSavedFlags)
{
    AddProperties({&m_Address, &m_Port, &m_Reconnect});
    m_Host = CreateClientHost(this);
}

CRemoteClient::~CRemoteClient()
{
    m_Destroying = true;
    Disconnect();
    delete m_Host;
    m_Host = nullptr;
    RemovePropertiesDownTo(&m_Address);
}

void CRemoteClient::ServiceHost()
{
    if (m_Host == nullptr || m_Servicing)
        return;
    CHandle self(GetHandle());
    m_Servicing = true;
    m_Host->Service(0.0);
    if (self.IsAlive())
        m_Servicing = false;
}

void CRemoteClient::Connect()
{
    if (m_Host == nullptr || m_Host->HasPeer())
        return;
    const std::u16string address = m_Address.Get();
    const int32_t port = m_Port.Get();
    if (!ResolveCached(address, m_ResolvedText, m_HasResolved, m_Resolved, m_ResolvedAddress))
    {
        PrintLog(kLogWarning, u"Can't connect to server %ls:%d.\n", address.c_str(), port);
        return;
    }
    if (port < 0 || port > 65535)
    {
        PrintLog(kLogWarning, u"Can't connect to server %ls:%d.\n", address.c_str(), port);
        return;
    }
    m_Host->Connect(m_ResolvedAddress, address, port);
}

void CRemoteClient::Disconnect()
{
    if (m_Host == nullptr || !m_Host->HasPeer())
        return;
    m_Host->Disconnect();
    if (m_Servicing)
        return; // inside the host's service call: its disconnect event comes in a later one
    CHandle self(GetHandle());
    const auto deadline = std::chrono::steady_clock::now() + kDisconnectWait;
    m_Servicing = true;
    while (m_Host->HasPeer() && std::chrono::steady_clock::now() < deadline)
    {
        m_Host->Service(kDisconnectStep);
        if (!self.IsAlive())
            return;
    }
    m_Servicing = false;
    if (m_Host->HasPeer())
        m_Host->Reset();
}

void CRemoteClient::Send(const void* data, size_t length, bool reliable)
{
    if (m_Host != nullptr && GetReady())
        m_Host->Send(data, length, reliable);
}

void CRemoteClient::OnPropertyChanged(CProperty* property)
{
    if (property == &m_StateGlobalProperty)
    {
        CHandle self(GetHandle());
        if (StateGlobalBecameDisabled(*this, m_StateGlobalProperty))
            Disconnect();
        else if (StateGlobalLeftDisabled(*this, m_StateGlobalProperty))
            Connect();
        if (self.IsAlive())
            CNode::OnPropertyChanged(property);
        return;
    }
    if (property == &m_Address || property == &m_Port)
        return;
    CHandle self(GetHandle());
    CRemoteAssetNode::OnPropertyChanged(property);
    // The clone's reaction may call the node loaded; for a client that means connected.
    if (self.IsAlive() && !m_Connected && m_OwnReady)
        SetOwnReady(false);
}

void CRemoteClient::OnHostConnect(uint32_t)
{
    m_Connected = true;
    SetOwnReady(true);
}

void CRemoteClient::OnHostDisconnect(uint32_t)
{
    CHandle self(GetHandle());
    m_Connected = false;
    SetOwnReady(false);
    if (m_Destroying || !self.IsAlive())
        return;
    if (GetStateGlobalIndex() == kStateEnabled && m_Reconnect.Get())
        Connect();
    else
        SetState(kStateDisabled);
}

void CRemoteClient::OnHostReceive(uint32_t, const uint8_t* data, size_t length)
{
    Receive(data, length);
}

// ---- CLinkRemote ------------------------------------------------------------------------------

namespace
{
// Set whenever a link is marked and by a pass that leaves one marked: a frame in which no link
// was marked walks none of them (main thread, as the passes are).
bool g_LinkRemoteMarked = false;
} // namespace

CLinkRemote::CLinkRemote(const char16_t* name)
    : CNode(name), m_Server(u"Server", u"", u"Server", kSavedFlags, kMessageTouched),
      m_Remote(u"Remote", u"", u"Remote", kSavedFlags, kMessageReady),
      m_Source(u"Source", nullptr, 0, u"", kSavedFlags, kMessageTouched), m_Target(u"Target", nullptr, 0, kSavedFlags)
{
    AddProperties({&m_Server, &m_Remote, &m_Source, &m_Target});
    // A touched source only marks the link (HandleMessage): with the link as a source's one
    // listener, every write of it then costs the source no trip through the link's lines.
    m_Source.SetOwnerMarkMessages(kMessageTouched);
}

CLinkRemote::~CLinkRemote()
{
    RemovePropertiesDownTo(&m_Server);
}

void CLinkRemote::MarkForFullSend()
{
    SetMark(true);
    m_TouchStamp = 0;
}

bool CLinkRemote::SendValue()
{
    // The first target text's units are asked for now, so that their miss overlaps the hosts'
    // checks and the trip through the source link rather than following it.
    if (const std::vector<std::u16string>& targets = m_Target.GetStored(); !targets.empty())
        __builtin_prefetch(targets.front().data());
    // A dead target reads as null through its handle, as the property's own answer does.
    CNode* remoteNode = m_Remote.GetLink().GetTargetNode().As<CNode>();
    CNode* serverNode = m_Server.GetLink().GetTargetNode().As<CNode>();
    // The pass's typed lookup: it learns each node type's answer once, where a cast would walk
    // the class tree for each of thousands of links a frame.
    CRemoteHost* remote = remoteNode != nullptr ? PassNodeAs<CRemoteHost>(remoteNode) : nullptr;
    CRemoteHost* server = serverNode != nullptr ? PassNodeAs<CRemoteHost>(serverNode) : nullptr;
    if (!((remote != nullptr && remote->GetReady()) || (server != nullptr && server->GetReady())))
    {
        // Kept marked, the link is visited again by the next pass.
        if (IsMarked())
            g_LinkRemoteMarked = true;
        return false;
    }
    // Reading a source may run its node's code, which may destroy a host: watched, not counted,
    // as a counted reference would cost two atomic steps per host and link.
    std::optional<CAliveWatch> remoteWatch;
    std::optional<CAliveWatch> serverWatch;
    if (remote != nullptr)
        remoteWatch.emplace(remote);
    if (server != nullptr)
        serverWatch.emplace(server);
    const uint64_t sendStamp = m_TouchStamp;
    Touch();
    std::vector<CPropertyLink>& sources = m_Source.GetLinks();
    const std::vector<std::u16string>& targets = m_Target.GetStored();
    const size_t pairs = std::min(sources.size(), targets.size());
    bool sent = false;
    for (size_t i = 0; i < pairs; ++i)
    {
        CPropertyLink& link = sources[i];
        void* value = link.GetValuePointer();
        const uint32_t type = link.GetPartType();
        CProperty* property = link.GetTargetProperty().As<CProperty>();
        if (value == nullptr || targets[i].empty() || property == nullptr || property->GetChangeStamp() < sendStamp)
            continue;
        if (remote != nullptr && remoteWatch->IsAlive())
            sent = remote->SendValue(targets[i], value, type) || sent;
        if (server != nullptr && serverWatch->IsAlive())
            sent = server->SendValue(targets[i], value, type) || sent;
    }
    return sent;
}

void CLinkRemote::SetMark(bool mark)
{
    if (mark)
        g_LinkRemoteMarked = true;
    CNode::SetMark(mark);
}

void CLinkRemote::OnPropertyChanged(CProperty* property)
{
    if (property == &m_StateGlobalProperty && GetPreviousStateGlobal() == kStateDisabled)
    {
        CHandle self(GetHandle());
        SendValue();
        if (self.IsAlive())
            CNode::OnPropertyChanged(property);
        return;
    }
    if (property == &m_Source || property == &m_Remote || property == &m_Server || property == &m_Target)
    {
        MarkForFullSend();
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CLinkRemote::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Told apart by the holding property's address: every source write of the frame comes
    // here, and reading the three properties' own handles would touch three more of the link's
    // lines each time.
    if (const CObject* via = link.Get())
    {
        if ((message == kMessageReady && via == static_cast<const CObject*>(&m_Remote)) ||
            (message == kMessageTouched && via == static_cast<const CObject*>(&m_Server)))
        {
            MarkForFullSend();
            return;
        }
        if (message == kMessageTouched && via == static_cast<const CObject*>(&m_Source))
        {
            SetMark(true);
            return;
        }
    }
    CNode::HandleMessage(message, sender, link);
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
    if (CServer* server = PassNodeAs<CServer>(node))
        server->RunPass();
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

bool AnyLinkRemoteMarked()
{
    // The pass about to run sees every mark made before it; the marks made or kept during it
    // set the flag again.
    const bool marked = g_LinkRemoteMarked;
    g_LinkRemoteMarked = false;
    return marked;
}
