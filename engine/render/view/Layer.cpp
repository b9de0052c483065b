/*
 * Keeps a scene layer's objects, and the render queues of the views linked to it, in step with the
 * sets the layer links to. Single changes arrive as set messages in HandleMessage, which updates
 * the layer first and then each view. A change of the links or of the layer's global state goes
 * through RefreshObjects, which adds the members again and has the views collect their queues
 * anew. The free functions are list, tree and type lookup helpers.
 */
#include "engine/render/view/Layer.h"

#include "engine/core/NodeType.h"
#include "engine/nodes/value/Set.h"
#include "engine/render/view/View.h"

#include <algorithm>
#include <functional>

namespace
{
constexpr uint32_t kLayerSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// The set messages a scene layer hears: joined, left and state, from the set or another node.
constexpr uint32_t kSetMask = kMessageFromOtherNode | kMessageLeft | kMessageJoined | kMessageStateGlobal;
} // namespace

const char16_t* const g_LayerCameraOptions[3] = {u"3D", u"2D", nullptr};

void AddUnique(std::vector<CHandle>& list, const CHandle& node)
{
    if (std::find(list.begin(), list.end(), node) == list.end())
        list.push_back(node);
}

std::vector<CHandle> GatherLinkedOfType(const CPropertyReferenceVector& links, const char16_t* typePrefix)
{
    std::vector<CHandle> found;
    // Held in a std::function so that the lambda can call itself. If a node and its child are both
    // linked, the child is reached twice and AddUnique keeps one entry.
    std::function<void(const CHandle&)> walk = [&](const CHandle& handle) {
        CNode* node = handle.As<CNode>();
        if (node == nullptr)
            return;
        if (node->TypeNameStartsWith(typePrefix))
            AddUnique(found, handle);
        const std::vector<CHandle> children = node->GetChildren();
        for (const CHandle& child : children)
            walk(child);
    };
    for (const CPropertyLink& link : links.GetLinks())
        walk(link.GetTargetNode());
    // std::less gives a total order even for pointers to unrelated objects, which a plain < does
    // not promise.
    std::sort(found.begin(), found.end(),
              [](const CHandle& a, const CHandle& b) { return std::less<const void*>()(a.Get(), b.Get()); });
    return found;
}

void RemoveFirst(std::vector<CHandle>& list, const CHandle& node)
{
    auto found = std::find(list.begin(), list.end(), node);
    if (found != list.end())
        list.erase(found);
}

const CNodeType* FindCachedNodeType(CHandle& cache, const char16_t* name)
{
    if (!cache.IsAlive())
        cache = FindNodeType(CName(name));
    return cache.As<CNodeType>();
}

bool CLayer::Render(const CHandle& /*view*/)
{
    return true;
}

CLayerScene::CLayerScene(const char16_t* name)
    : CLayer(name), m_Set(u"Set", nullptr, 0, u"Set", kLayerSavedFlags, kSetMask),
      m_CameraChoice(u"Camera", 0, g_LayerCameraOptions, kLayerSavedFlags),
      m_ScreenId(u"ScreenId", false, kLayerSavedFlags)
{
    AddProperties({&m_Set, &m_CameraChoice, &m_ScreenId});
}

CLayerScene::~CLayerScene()
{
    RemovePropertiesDownTo(&m_Set);
}

template <class Action>
void CLayerScene::ForEachView(Action action)
{
    // Copied: a view's reaction may add or drop links.
    const std::vector<CPropertyLink*> links = GetIncomingLinks();
    for (CPropertyLink* link : links)
    {
        if (link == nullptr)
            continue;
        // A link leads to its view in two steps: the property holding it, then that property's
        // owner. Owners that are not views are passed over, and a view is called once for each of
        // its links in the list.
        CProperty* holder = link->GetHolder().As<CProperty>();
        CViewBase* view = holder != nullptr ? dynamic_cast<CViewBase*>(holder->GetOwner().Get()) : nullptr;
        if (view != nullptr)
            action(*view);
    }
}

void CLayerScene::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() != &m_Set)
    {
        CNode::HandleMessage(message, sender, link);
        return;
    }
    // Set messages are dropped while the layer is disabled; RefreshObjects picks up the current
    // members when the global state changes back.
    if (IsDisabledGlobally())
        return;
    // The origin bit is stripped so that a forwarded message compares equal to the plain code.
    const uint32_t code = message & ~kMessageFromOtherNode;
    if (code == kMessageJoined || code == kMessageLeft)
    {
        const bool remove = code == kMessageLeft;
        AddOrRemoveObject(sender, remove);
        ForEachView([&](CViewBase& view) { view.UpdateRenderQueue(sender, remove); });
    }
    else if (code == kMessageStateGlobal)
    {
        CSet* set = dynamic_cast<CSet*>(sender.Get());
        if (set == nullptr)
            return;
        // A set's state change is replayed as one message per member through the branch above:
        // disabling a set of three members sends three left messages, each passed on to the views.
        const uint32_t each = set->IsDisabledGlobally() ? kMessageLeft : kMessageJoined;
        const std::vector<CHandle> members = set->GetMembers();
        for (const CHandle& member : members)
            if (member.IsAlive())
                HandleMessage(each, member, link);
    }
}

void CLayerScene::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Set)
    {
        RefreshObjects();
        return;
    }
    // Unlike a change of the links, a state change also goes on to CNode.
    if (property == &StateGlobalProperty())
        RefreshObjects();
    CNode::OnPropertyChanged(property);
}

void CLayerScene::RefreshObjects()
{
    if (IsDisabledGlobally())
        return;
    for (const CPropertyLink& link : m_Set.GetLinks())
    {
        CSet* set = dynamic_cast<CSet*>(link.GetTargetNode().Get());
        if (set == nullptr || set->IsDisabledGlobally())
            continue;
        // A node in two enabled sets is passed twice, so AddOrRemoveObject has to cope with a node
        // it already holds.
        const std::vector<CHandle> members = set->GetMembers();
        for (const CHandle& member : members)
            if (member.IsAlive())
                AddOrRemoveObject(member, false);
    }
    // The views collect once, after the last member is in, rather than once per member.
    ForEachView([](CViewBase& view) { view.CollectRenderQueue(); });
}
