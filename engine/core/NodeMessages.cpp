// A node's messages (to its children, its parent, its ancestors and the properties that listen to
// it) and the links into and out of it that carry them.
#include "engine/core/Node.h"

#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"

#include <algorithm>

namespace
{
/// The holder's message mask, 0 when the holder is not a link property.
uint32_t HolderMessageMask(const CProperty* holder)
{
    return holder->GetListenMask();
}

/// A plain value link binds its target's value: whole value, no message mask.
bool IsPlainValueLink(const CPropertyLink* link)
{
    if (link->GetElementIndex() != -1 || link->GetComponentIndex() != -1)
        return false;
    CProperty* holder = link->GetHolder().As<CProperty>();
    return holder != nullptr && HolderMessageMask(holder) == 0;
}

CNode* HolderOwnerNode(const CPropertyLink* link)
{
    CProperty* holder = link->GetHolder().As<CProperty>();
    return holder != nullptr ? holder->GetOwnerNode() : nullptr;
}
} // namespace

// ---- Messages -----------------------------------------------------------------------------------

void CNode::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.IsAlive())
        return;
    switch (message)
    {
    case kMessageRefresh:
        BroadcastToChildren(message, GetHandle());
        break;
    case kMessageNewParent:
        BroadcastToChildren(message, sender);
        break;
    case kMessageLoadStarted:
    case kMessageLoadFinished:
        SendToParent(message, sender);
        break;
    default:
        break;
    }
}

void CNode::BroadcastToChildren(uint32_t message, const CHandle& sender)
{
    // Receivers may add, remove or destroy children: the list is read by index, and each child
    // is held while it handles the message.
    CHandle self(GetHandle());
    for (size_t i = 0; i < GetChildCount(); ++i)
    {
        CHandle child(m_ChildSlots[i]);
        if (CNode* node = child.As<CNode>())
            node->HandleMessage(message, sender, GetNullHandle());
        if (!self.IsAlive())
            return;
    }
}

void CNode::SendToParent(uint32_t message, const CHandle& sender)
{
    CHandle parent(m_Parent);
    if (CNode* node = parent.As<CNode>())
        node->HandleMessage(message, sender, GetNullHandle());
}

void CNode::NotifyListeners(uint32_t message, const CHandle& sender, const CHandle& propertyFilter)
{
    if (!HasIncomingLinks())
        return;
    const uint32_t test = message | (sender.Block() != GetHandleBlock() ? kMessageFromOtherNode : 0u);
    if (m_ListenerMasksEpoch != g_MessageMaskEpoch)
        GatherListenerMasks();
    if ((test & m_ListenerMasks) != test)
        return;
    const CObject* filter = propertyFilter.Get();
    // About itself, to one listener whose owner answers by setting its mark: marked from this
    // node's own lines. Nothing runs here after the mark, which may run reactions (its marked
    // notice) that end this node.
    if (filter == nullptr && test == message && m_SoleMarkMessages != 0 && (message & ~m_SoleMarkMessages) == 0)
    {
        m_SoleMarkReceiver->SetMark(true);
        return;
    }
    // A receiver may drop links (their slots become null) or destroy this very node; the list is
    // read by index and the walk stops when the node is gone. Links that do not take the message
    // cost no counted reference.
    CAliveWatch self(this);
    const std::vector<CPropertyLink*>& links = m_Incoming->links;
    for (size_t i = 0; i < links.size(); ++i)
    {
        CPropertyLink* link = links[i];
        if (link == nullptr)
            continue;
        // The walk is a chain of dependent loads per listener (link, holder block, holder,
        // receiver): each is asked for one listener before the step that reads it, so the
        // misses of several listeners overlap (a time base has one listener per timer).
        PrefetchListener(i + 1, 1);
        PrefetchListener(i + 2, 2);
        PrefetchListener(i + 3, 3);
        PrefetchListener(i + 4, 4);
        if (filter != nullptr && link->GetTargetProperty().Get() != filter)
            continue;
        CProperty* holder = link->GetHolder().As<CProperty>();
        if (holder == nullptr)
            continue;
        const uint32_t mask = HolderMessageMask(holder);
        if ((test & mask) != test)
            continue;
        CNode* receiver = holder->GetOwnerNode();
        if (receiver == nullptr || receiver == this)
            continue;
        if (holder->IsLinkList())
            static_cast<CPropertyReferenceVector*>(holder)->SetLastNotifyingLink(link);
        // The receiver is told which of its properties heard; a held copy stays valid if it
        // drops the link or destroys that property.
        const CHandle holderHandle(link->GetHolder());
        receiver->HandleMessage(message, sender, holderHandle);
        if (!self.IsAlive())
            return;
    }
}

namespace
{
// How much of a chain PrefetchPushChain follows: the first children.
constexpr size_t kPrefetchChildren = 2;

void PrefetchLines(const void* start, uint32_t lines)
{
    const char* at = static_cast<const char*>(start);
    for (uint32_t k = 0; k < lines; ++k)
        __builtin_prefetch(at + size_t{k} * 64);
}
} // namespace

void CNode::PrefetchPushChain(uint32_t stage) const
{
    // Lines past the node base, where node classes keep their own properties: a timer's fill
    // about 8. A child's own lines are left to the pushing node, which knows which of them its
    // push reads (a timer asks for its animator's keys and link): asking for an animator's whole
    // 24 lines here filled the misses in flight with lines the chain never read. Following the
    // children's links on to the properties they write was tried and cost more than it saved.
    constexpr uint32_t kOwnLines = 8;
    if (stage >= 5)
    {
        // Only the node's address is at hand yet.
        PrefetchForPass();
        PrefetchLines(reinterpret_cast<const char*>(this) + sizeof(CNode), kOwnLines);
        __builtin_prefetch(&m_ChildSlots);
        return;
    }
    const size_t children = std::min(m_ChildSlots.size(), kPrefetchChildren);
    switch (stage)
    {
    case 4:
        if (!m_ChildSlots.empty())
            __builtin_prefetch(m_ChildSlots.data());
        // The touch that ends a push walks the incoming links when a listener takes it.
        if (m_Incoming != nullptr)
            __builtin_prefetch(m_Incoming.get());
        break;
    case 3:
        for (size_t c = 0; c < children; ++c)
            if (CNodeHandle* block = m_ChildSlots[c].Block())
                __builtin_prefetch(block);
        break;
    default:
        // Nearer stages ask for nothing (the walk stops at kPushChainLastStage): a timer reads
        // its animator one timer ahead, and a pushed animator is written without a search by
        // name, so asking here for the children's lines or the property they found last only
        // kept misses in flight and cost instructions on every entry.
        break;
    }
}

void CNode::PrefetchListener(size_t slot, uint32_t stage) const
{
    const std::vector<CPropertyLink*>& links = m_Incoming->links;
    if (slot >= links.size())
        return;
    const CPropertyLink* link = links[slot];
    if (link == nullptr)
        return;
    if (stage == 4)
    {
        __builtin_prefetch(&link->GetHolder());
        return;
    }
    CNodeHandle* block = link->GetHolder().Block();
    if (block == nullptr)
        return;
    if (stage == 3)
    {
        __builtin_prefetch(block);
        return;
    }
    const CProperty* holder = link->GetHolder().As<CProperty>();
    if (holder == nullptr)
        return;
    if (stage == 2)
    {
        __builtin_prefetch(holder);
        __builtin_prefetch(reinterpret_cast<const char*>(holder) + 64);
        return;
    }
    if (const CNode* receiver = holder->GetOwnerNode())
        __builtin_prefetch(receiver);
}

void CNode::FindSoleMarker()
{
    m_SoleMarkMessages = 0;
    m_SoleMarkReceiver = nullptr;
    const std::vector<CPropertyLink*>& links = GetIncomingLinks();
    if (links.size() != 1 || links[0] == nullptr)
        return;
    CProperty* holder = links[0]->GetHolder().As<CProperty>();
    if (holder == nullptr)
        return;
    // A holder's link leaves this list before the holder leaves its owner or goes, so the owner
    // outlives what is kept here; a node's own holders do not hear it.
    CNode* receiver = holder->GetOwnerNode();
    if (receiver == nullptr || receiver == this)
        return;
    m_SoleMarkMessages = static_cast<uint8_t>(holder->GetOwnerMarkMessages() & HolderMessageMask(holder));
    m_SoleMarkReceiver = m_SoleMarkMessages != 0 ? receiver : nullptr;
}

void CNode::GatherListenerMasks()
{
    FindSoleMarker();
    m_ListenerMasks = 0;
    for (const CPropertyLink* link : GetIncomingLinks())
        if (link != nullptr)
            if (CProperty* holder = link->GetHolder().As<CProperty>())
                m_ListenerMasks |= HolderMessageMask(holder);
    m_ListenerMasksEpoch = g_MessageMaskEpoch;
}

void CNode::SendToAncestors(uint32_t message)
{
    CHandle self(GetHandle());
    CNodeStack stack;
    stack.Push(self);
    while (!stack.IsEmpty())
    {
        CHandle met(stack.Top());
        stack.PopAndPushChildren();
        CHandle ancestor(m_Parent);
        while (CNode* node = ancestor.As<CNode>())
        {
            node->HandleMessage(message, met, GetNullHandle());
            if (!ancestor.IsAlive())
                break;
            node->NotifyListeners(message, met, GetNullHandle());
            if (!ancestor.IsAlive())
                break;
            CHandle next(node->m_Parent);
            ancestor = std::move(next);
        }
        if (!self.IsAlive())
            return;
    }
}

// ---- Links --------------------------------------------------------------------------------------

void CNode::AddLink(CPropertyLink* link)
{
    if (link == nullptr)
        return;
    if (m_Incoming == nullptr)
        m_Incoming = std::make_unique<CIncomingLinks>();
    CIncomingLinks& incoming = *m_Incoming;
    std::vector<CPropertyLink*>& links = incoming.links;
    size_t slot = links.size();
    if (incoming.holes != 0)
    {
        const size_t from = std::min(incoming.firstHole, links.size());
        slot = static_cast<size_t>(
            std::find(links.begin() + static_cast<std::ptrdiff_t>(from), links.end(), nullptr) - links.begin());
        links[slot] = link;
        incoming.firstHole = slot + 1;
        --incoming.holes;
    }
    else
        links.push_back(link);
    m_HasIncomingLinks = true;
    FindSoleMarker();
    if (incoming.index)
        (*incoming.index)[link] = static_cast<uint32_t>(slot);
    if (m_ListenerMasksEpoch == g_MessageMaskEpoch)
        if (CProperty* holder = link->GetHolder().As<CProperty>())
            m_ListenerMasks |= HolderMessageMask(holder);
    CProperty* target = link->GetTargetProperty().As<CProperty>();
    if (target == nullptr)
        return;
    target->AddListener();
    if (IsPlainValueLink(link))
    {
        CNode* holderNode = HolderOwnerNode(link);
        if (holderNode != nullptr && holderNode->GetStateGlobalIndex() != kStateDisabled)
            target->AddBinding();
    }
}

void CNode::RemoveLink(CPropertyLink* link)
{
    if (link == nullptr)
        return;
    // A link registers with one node at a time, once (it leaves before it resolves again). Links
    // leave in runs: a tree torn down last child first takes them from the end, a node resetting
    // its incoming links from the front. So the slots beside the last one left are tried first,
    // then the index when the list has one, then the list from the end. A long search makes the
    // index, so thousands of copies losing their master, in whatever order, stay linear.
    if (m_Incoming != nullptr)
    {
        CIncomingLinks& incoming = *m_Incoming;
        std::vector<CPropertyLink*>& links = incoming.links;
        const size_t count = links.size();
        size_t found = count;
        const size_t last = incoming.lastRemoval;
        for (const size_t probe : {last + 1, last - 1, last})
            if (probe < count && links[probe] == link)
            {
                found = probe;
                break;
            }
        if (found == count && incoming.index)
        {
            auto known = incoming.index->find(link);
            if (known != incoming.index->end() && known->second < count && links[known->second] == link)
                found = known->second;
        }
        if (found == count)
        {
            for (size_t i = count; i-- > 0;)
                if (links[i] == link)
                {
                    found = i;
                    break;
                }
            constexpr size_t kIndexAfterSteps = 64;
            if (found != count && count - found > kIndexAfterSteps && !incoming.index)
            {
                incoming.index = std::make_unique<std::unordered_map<const CPropertyLink*, uint32_t>>();
                incoming.index->reserve(count);
                for (size_t i = 0; i < count; ++i)
                    if (links[i] != nullptr)
                        (*incoming.index)[links[i]] = static_cast<uint32_t>(i);
            }
        }
        if (found != count)
        {
            links[found] = nullptr;
            ++incoming.holes;
            incoming.lastRemoval = found;
            incoming.firstHole = std::min(incoming.firstHole, found);
            if (incoming.index)
                incoming.index->erase(link);
        }
        while (!links.empty() && links.back() == nullptr)
        {
            links.pop_back();
            --incoming.holes;
        }
        m_HasIncomingLinks = !links.empty();
        FindSoleMarker();
    }
    CProperty* target = link->GetTargetProperty().As<CProperty>();
    if (target == nullptr)
        return;
    target->RemoveListener();
    if (IsPlainValueLink(link))
    {
        CNode* holderNode = HolderOwnerNode(link);
        if (holderNode == nullptr || holderNode->GetStateGlobalIndex() != kStateDisabled)
            target->RemoveBinding();
    }
}

void CNode::ResetIncomingLinks()
{
    // Releasing a link nulls its slot (RemoveLink); telling its holder may resolve links again,
    // possibly to this node, which then take a null slot. So the list is walked by index and only
    // the null slots are dropped at the end: a link registered meanwhile must stay registered,
    // or it would keep a pointer into this node after the node is gone.
    if (m_Incoming == nullptr)
        return;
    CHandle self(GetHandle());
    CIncomingLinks& incoming = *m_Incoming;
    for (size_t i = 0; i < incoming.links.size(); ++i)
    {
        CPropertyLink* link = incoming.links[i];
        if (link == nullptr || link->GetCachedPartPointer() == nullptr)
            continue;
        link->ForgetPassedReferences(false);
        link->JoinGlobalList();
        link->NotifyHolder();
        if (!self.IsAlive())
            return;
    }
    incoming.links.erase(std::remove(incoming.links.begin(), incoming.links.end(), nullptr), incoming.links.end());
    m_HasIncomingLinks = !incoming.links.empty();
    FindSoleMarker();
    incoming.holes = 0;
    incoming.firstHole = 0;
    incoming.index.reset();
}

void CNode::ResolveElementLinks(const CHandle& property)
{
    const CObject* filter = property.Get();
    for (size_t i = 0; i < m_OutgoingLinks.size(); ++i)
    {
        CPropertyLink* link = m_OutgoingLinks[i];
        if (filter == nullptr || link->GetTargetProperty().Get() == filter)
            link->Resolve(false);
    }
}

void CNode::DetachLinksToProperty(const CHandle& property)
{
    CProperty* target = property.As<CProperty>();
    if (target == nullptr || target->GetListenerCount() == 0 || m_Incoming == nullptr)
        return;
    const std::vector<CPropertyLink*>& links = m_Incoming->links;
    for (size_t i = 0; i < links.size(); ++i)
    {
        CPropertyLink* link = links[i];
        if (link == nullptr || link->GetTargetProperty().Get() != target)
            continue;
        link->ForgetPassedReferences(false);
        link->JoinGlobalList();
        link->NotifyHolder();
    }
}

void CNode::AdjustBindingCounts(bool enabled)
{
    for (CPropertyLink* link : m_OutgoingLinks)
    {
        CProperty* target = link->GetTargetProperty().As<CProperty>();
        if (target == nullptr || !IsPlainValueLink(link))
            continue;
        if (enabled)
            target->AddBinding();
        else
            target->RemoveBinding();
    }
}

void CNode::ForEachLinkingNode(const CNodeType* kind, void (*action)(CNode* node, void* userData), void* userData)
{
    const std::vector<CPropertyLink*>& links = GetIncomingLinks();
    for (size_t i = 0; i < links.size(); ++i)
    {
        CPropertyLink* link = links[i];
        if (link == nullptr)
            continue;
        CNode* node = HolderOwnerNode(link);
        if (node == nullptr || node == this || (kind != nullptr && !node->IsKindOf(kind)))
            continue;
        CHandle keep(node->GetHandle());
        action(node, userData);
    }
}

void CNode::InsertOutgoingLink(CPropertyLink* link)
{
    auto it = std::lower_bound(m_OutgoingLinks.begin(), m_OutgoingLinks.end(), link);
    if (it == m_OutgoingLinks.end() || *it != link)
        m_OutgoingLinks.insert(it, link);
}

void CNode::EraseOutgoingLink(CPropertyLink* link)
{
    auto it = std::lower_bound(m_OutgoingLinks.begin(), m_OutgoingLinks.end(), link);
    if (it != m_OutgoingLinks.end() && *it == link)
        m_OutgoingLinks.erase(it);
}
