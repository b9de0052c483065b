#include "engine/nodes/value/Set.h"

#include "engine/core/NodeType.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

namespace
{
constexpr uint32_t kSetSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// Messages 8 and 16, also when another node sends them: a set listens to its roots (and so to
/// other sets) for members joining and leaving.
constexpr uint32_t kNodeTreeMask = kMessageFromOtherNode | kMessageJoined | kMessageLeft;
/// No message of the sets carries this bit; a set target talks to its source only through
/// direct HandleMessage calls.
constexpr uint32_t kSetTargetMask = 256;

const void* OrderKey(const CHandle& handle)
{
    return handle.Block();
}

CSet* AsSet(const CHandle& handle)
{
    return dynamic_cast<CSet*>(handle.As<CNode>());
}

void SendMembersToLinkingSet(CNode* node, void* userData)
{
    // Only a live set feeds others; a Disabled one keeps its members to itself.
    CSet* source = dynamic_cast<CSet*>(node);
    if (source == nullptr || source->IsDisabledGlobally())
        return;
    source->SendAddedTo(static_cast<CSet*>(userData)->GetHandle());
}
} // namespace

size_t LowerBoundHandle(const std::vector<CHandle>& handles, const CHandle& node)
{
    const void* key = OrderKey(node);
    size_t low = 0;
    size_t high = handles.size();
    while (low < high)
    {
        const size_t middle = low + (high - low) / 2;
        if (std::less<const void*>()(OrderKey(handles[middle]), key))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// ---- Set ---------------------------------------------------------------------------------------

CSet::CSet(const char16_t* name)
    : CNode(name), m_NodeTypeProperty(u"NodeType", u"", kSetSavedFlags),
      m_SetProperty(u"Set", u"", u"Set", kSetSavedFlags, kSetTargetMask), m_NodeProperty(u"Node", PropertyFlagBinary),
      m_NodeTreeProperty(u"NodeTree", nullptr, 0, nullptr, kSetSavedFlags, kNodeTreeMask),
      m_NodeCountProperty(u"NodeCount", 0u, 4294967295u, 0u, PropertyFlagCopied | PropertyFlagDirty)
{
    AddProperties({&m_NodeTypeProperty, &m_SetProperty, &m_NodeProperty, &m_NodeTreeProperty, &m_NodeCountProperty});
}

CSet::~CSet()
{
    RemovePropertiesDownTo(&m_NodeTypeProperty);
    m_SelectedType.Release();
    m_Target.Release();
}

void CSet::Destroy()
{
    CHandle self(GetHandle());
    if (!IsDisabledGlobally())
        SendRemovedTo(m_Target);
    if (self.IsAlive())
        CNode::Destroy();
}

bool CSet::Contains(const CHandle& node)
{
    const std::vector<CHandle>& members = m_NodeProperty.GetStored();
    const size_t at = LowerBoundHandle(members, node);
    return !node.IsNull() && at < members.size() && members[at] == node;
}

bool CSet::Accepts(const CHandle& node)
{
    CNode* candidate = node.As<CNode>();
    if (candidate == nullptr)
        return false;
    const CNodeType* type = m_SelectedType.As<CNodeType>();
    return type == nullptr || candidate->IsKindOf(type);
}

bool CSet::Add(const CHandle& node)
{
    if (node.IsNull() || node.Block() == GetHandleBlock() || !node.IsAlive() || !Accepts(node))
        return false;
    std::vector<CHandle>& members = m_NodeProperty.GetStored();
    const size_t at = LowerBoundHandle(members, node);
    if (at < members.size() && members[at] == node)
        return false;
    members.insert(members.begin() + static_cast<std::ptrdiff_t>(at), node);

    // The member is in place before anyone hears of it, so a listener or target that answers
    // back (two sets feeding each other) finds it already there and stops.
    TellJoined(CHandle(node));
    return true;
}

bool CSet::TellJoined(const CHandle& member)
{
    CHandle self(GetHandle());
    NotifyListeners(kMessageJoined, member, GetNullHandle());
    if (!self.IsAlive())
        return false;
    CHandle target(m_Target);
    if (CNode* targetNode = target.As<CNode>(); targetNode != nullptr && !IsDisabledGlobally())
    {
        targetNode->HandleMessage(kMessageJoined, member, GetNullHandle());
        if (!self.IsAlive())
            return false;
    }
    m_NodeCountProperty.SetDirty(true);
    return true;
}

CHandle CSet::RemoveAt(size_t index)
{
    std::vector<CHandle>& members = m_NodeProperty.GetStored();
    if (index >= members.size())
        return CHandle();
    CHandle member(members[index]);
    // Erased before the messages go out: a target that is also this set's source removes the
    // member from here again, and must find it gone rather than start over.
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(index));
    CHandle self(GetHandle());
    NotifyListeners(kMessageLeft, member, GetNullHandle());
    if (!self.IsAlive())
        return member;
    CHandle target(m_Target);
    if (CNode* targetNode = target.As<CNode>())
        targetNode->HandleMessage(kMessageLeft, member, GetNullHandle());
    return member;
}

bool CSet::Remove(const CHandle& node)
{
    if (node.IsNull())
        return false;
    const std::vector<CHandle>& members = m_NodeProperty.GetStored();
    const size_t at = LowerBoundHandle(members, node);
    if (at >= members.size() || !(members[at] == node))
        return false;
    CHandle self(GetHandle());
    RemoveAt(at);
    if (self.IsAlive() && !m_NodeCountProperty.IsDirty())
        m_NodeCountProperty.SetDirty(true);
    return true;
}

void CSet::RemoveAllMembers()
{
    CHandle self(GetHandle());
    bool removed = false;
    while (!m_NodeProperty.GetStored().empty())
    {
        RemoveAt(m_NodeProperty.GetStored().size() - 1);
        removed = true;
        if (!self.IsAlive())
            return;
    }
    if (removed)
        m_NodeCountProperty.SetDirty(true);
}

void CSet::CollectWalk(int32_t base, bool add, std::vector<CHandle>& found)
{
    // Add and Remove would answer the same for each node as the walk reaches it: nothing they
    // run can happen before the announcements, which come after the whole walk.
    CNodeStack& stack = GetSetWalkStack();
    const CNodeHandle* self = GetHandleBlock();
    while (stack.top > base)
    {
        CHandle node(std::move(stack.storage[static_cast<size_t>(stack.top)]));
        stack.Pop();
        CNode* live = node.As<CNode>();
        if (live == nullptr)
            continue;
        if (add ? node.Block() != self && Accepts(node) && !Contains(node) : Contains(node))
            found.push_back(node);
        stack.PushAll(live->GetChildren());
    }
}

namespace
{
bool OrderedBefore(const CHandle& a, const CHandle& b)
{
    return std::less<const void*>()(OrderKey(a), OrderKey(b));
}

/// The handles sorted into member order without repeats; walkOrder loses its later repeats (a
/// node reached through two roots is announced once, where it was first reached).
std::vector<CHandle> SortedWithoutRepeats(std::vector<CHandle>& walkOrder)
{
    std::vector<CHandle> sorted(walkOrder);
    std::sort(sorted.begin(), sorted.end(), &OrderedBefore);
    const auto last = std::unique(sorted.begin(), sorted.end());
    if (last == sorted.end())
        return sorted;
    sorted.erase(last, sorted.end());
    std::vector<bool> announced(sorted.size(), false);
    std::vector<CHandle> firsts;
    firsts.reserve(sorted.size());
    for (CHandle& node : walkOrder)
    {
        const size_t at = LowerBoundHandle(sorted, node);
        if (announced[at])
            continue;
        announced[at] = true;
        firsts.push_back(std::move(node));
    }
    walkOrder.swap(firsts);
    return sorted;
}
} // namespace

bool CSet::AddCollected(std::vector<CHandle>& walkOrder)
{
    if (walkOrder.empty())
        return false;
    std::vector<CHandle> joining = SortedWithoutRepeats(walkOrder);
    std::vector<CHandle>& members = m_NodeProperty.GetStored();
    std::vector<CHandle> merged;
    merged.reserve(members.size() + joining.size());
    std::merge(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()),
               std::make_move_iterator(joining.begin()), std::make_move_iterator(joining.end()),
               std::back_inserter(merged), &OrderedBefore);
    members.swap(merged);

    // Then told one by one in walk order, as Add tells of each: listeners, the live target, the
    // count. Every new member is in place before the first message, so a set that answers back
    // finds them there and stops.
    for (const CHandle& member : walkOrder)
    {
        // A handler took it out again before its turn; it has been told of that already.
        if (Contains(member) && !TellJoined(member))
            return true;
    }
    return true;
}

bool CSet::RemoveCollected(std::vector<CHandle>& walkOrder)
{
    if (walkOrder.empty())
        return false;
    const std::vector<CHandle> leaving = SortedWithoutRepeats(walkOrder);
    std::vector<CHandle>& members = m_NodeProperty.GetStored();
    std::vector<CHandle> kept;
    kept.reserve(members.size() - leaving.size());
    size_t next = 0;
    for (CHandle& member : members)
    {
        while (next < leaving.size() && OrderedBefore(leaving[next], member))
            ++next;
        if (next < leaving.size() && leaving[next] == member)
            continue;
        kept.push_back(std::move(member));
    }
    members.swap(kept);

    // Erased before anyone hears, as RemoveAt does, then told in walk order.
    CHandle self(GetHandle());
    for (const CHandle& member : walkOrder)
    {
        // A handler put it back before its turn: it is a member again, so nothing is told.
        if (Contains(member))
            continue;
        NotifyListeners(kMessageLeft, member, GetNullHandle());
        if (!self.IsAlive())
            return true;
        CHandle target(m_Target);
        if (CNode* targetNode = target.As<CNode>())
        {
            targetNode->HandleMessage(kMessageLeft, member, GetNullHandle());
            if (!self.IsAlive())
                return true;
        }
        if (!m_NodeCountProperty.IsDirty())
            m_NodeCountProperty.SetDirty(true);
    }
    return true;
}

bool CSet::WalkSubtree(const CHandle& root, bool add)
{
    CNodeStack& stack = GetSetWalkStack();
    const int32_t base = stack.top;
    stack.Push(root);
    std::vector<CHandle> found;
    CollectWalk(base, add, found);
    CHandle self(GetHandle());
    if (!(add ? AddCollected(found) : RemoveCollected(found)) || !self.IsAlive())
        return false;
    m_NodeProperty.NotifyChanged();
    if (self.IsAlive())
        m_NodeCountProperty.SetDirty(true);
    return true;
}

bool CSet::AddSubtree(const CHandle& root)
{
    return WalkSubtree(root, true);
}

bool CSet::RemoveSubtree(const CHandle& root)
{
    return WalkSubtree(root, false);
}

void CSet::Rebuild()
{
    CHandle self(GetHandle());
    m_NodeTreeProperty.Pull();
    CNodeStack& stack = GetSetWalkStack();
    const int32_t base = stack.top;
    stack.Push(self);
    for (const CPropertyLink& link : m_NodeTreeProperty.GetLinks())
        stack.Push(link.GetTargetNode());
    std::vector<CHandle> found;
    CollectWalk(base, true, found);
    AddCollected(found);
    if (!self.IsAlive())
        return;
    if (CNodeType* setType = FindNodeType(CName(u"Set")).As<CNodeType>())
        ForEachLinkingNode(setType, &SendMembersToLinkingSet, this);
    if (!self.IsAlive())
        return;
    m_NodeProperty.NotifyChanged();
}

void CSet::ResendMembers(const CHandle& target, const CHandle& set)
{
    if (CSet* source = AsSet(set))
        source->SendAddedTo(target);
}

void CSet::SendAddedTo(const CHandle& target)
{
    // A copy: the target may answer back into this set.
    const std::vector<CHandle> members = m_NodeProperty.GetStored();
    CHandle keepTarget(target);
    for (const CHandle& member : members)
    {
        CNode* node = keepTarget.As<CNode>();
        if (node == nullptr)
            return;
        node->HandleMessage(kMessageJoined, member, GetNullHandle());
    }
}

void CSet::SendRemovedTo(const CHandle& target)
{
    const std::vector<CHandle> members = m_NodeProperty.GetStored();
    CHandle keepTarget(target);
    for (const CHandle& member : members)
    {
        CNode* node = keepTarget.As<CNode>();
        if (node == nullptr)
            return;
        node->HandleMessage(kMessageLeft, member, GetNullHandle());
    }
}

void CSet::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    const CObject* through = link.Get();
    if ((message == kMessageJoined || message == kMessageLeft) &&
        (through == nullptr || through == &m_NodeTreeProperty))
    {
        CHandle self(GetHandle());
        const bool changed = message == kMessageJoined ? Add(sender) : Remove(sender);
        if (!changed || !self.IsAlive())
            return;
        m_NodeProperty.NotifyChanged();
        if (self.IsAlive())
            m_NodeCountProperty.SetDirty(true);
        return;
    }
    CNode::HandleMessage(message, sender, link);
}

void CSet::PullProperty(CProperty* property)
{
    if (property != &m_NodeCountProperty)
    {
        CNode::PullProperty(property);
        return;
    }
    m_NodeProperty.Pull();
    m_NodeCountProperty.Set(static_cast<uint32_t>(m_NodeProperty.GetStored().size()));
}

void CSet::OnPropertyChanged(CProperty* property)
{
    CHandle self(GetHandle());
    if (property == &m_NodeTreeProperty || property == &m_NodeTypeProperty)
    {
        RemoveAllMembers();
        if (!self.IsAlive())
            return;
        if (property == &m_NodeTypeProperty)
        {
            const std::u16string& text = m_NodeTypeProperty.GetStored();
            if (text.empty())
                m_SelectedType.Release();
            else
                m_SelectedType = FindNodeType(CName(text.c_str(), static_cast<int32_t>(text.size())));
        }
        Rebuild();
        return;
    }
    if (property == &m_SetProperty)
    {
        CHandle newTarget(m_SetProperty.GetTargetNode());
        if (newTarget == m_Target)
            return;
        if (m_Target.IsAlive())
            SendRemovedTo(m_Target);
        if (!self.IsAlive())
            return;
        m_Target = newTarget;
        if (newTarget.IsAlive() && !IsDisabledGlobally())
            SendAddedTo(newTarget);
        return;
    }
    const bool stateGlobal = property == &m_StateGlobalProperty;
    const uint32_t before = GetPreviousStateGlobal();
    CNode::OnPropertyChanged(property);
    if (!stateGlobal || !self.IsAlive())
        return;
    const uint32_t now = m_StateGlobalProperty.GetStoredIndex();
    if (now == kStateDisabled)
    {
        if (before != kStateDisabled)
            SendRemovedTo(m_Target);
    }
    else if (before == kStateDisabled)
    {
        SendAddedTo(m_Target);
    }
}

// ---- Set:2D ------------------------------------------------------------------------------------

CSet2D::CSet2D(const char16_t* name) : CSet(name)
{
    // The filter is fixed: the type name is neither saved nor copied.
    m_NodeTypeProperty.SetFlags(0);
}

CSet2D::~CSet2D()
{
    m_RenderType.Release();
    m_PickType.Release();
}

bool CSet2D::Accepts(const CHandle& node)
{
    const CNode* candidate = node.As<CNode>();
    if (candidate == nullptr)
        return false;
    if (!m_RenderType.IsAlive())
        m_RenderType = FindNodeType(CName(u"Tx:Render"));
    if (!m_PickType.IsAlive())
        m_PickType = FindNodeType(CName(u"Tx:Pick"));
    const CObject* type = candidate->GetTypeHandle().Get();
    return type != nullptr && (type == m_RenderType.Get() || type == m_PickType.Get());
}

// ---- The walk stack ----------------------------------------------------------------------------

CNodeStack& GetSetWalkStack()
{
    static CNodeStack* stack = [] {
        // Never destroyed: set nodes may walk while static destruction releases other nodes.
        auto* made = new CNodeStack();
        made->Resize(1);
        made->top = -1;
        return made;
    }();
    return *stack;
}
