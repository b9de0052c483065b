// The node base: making and destroying a node, its base operations, its kind, and the two small
// node classes built on it (a group that can be cleared, a node attached to a transform). A node's
// children, properties, messages and links are in NodeChildren.cpp, NodeProperties.cpp and
// NodeMessages.cpp.
#include "engine/core/Node.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Event.h"
#include "engine/core/NodeType.h"

#include <string>

const char16_t* const g_NodeStateOptions[4] = {u"Disabled", u"Enabled", u"Paused", nullptr};
const std::vector<CPropertyLink*> g_NoIncomingLinks;

namespace
{
constexpr uint32_t kFlagsCopiedPushSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
} // namespace

// ---- Construction and destruction -----------------------------------------------------------

CNode::CNode(const char16_t* name)
    : m_NameProperty(u"Name", name, kFlagsCopiedPushSaved),
      m_PathProperty(u"Path", u"", PropertyFlagCopied),
      m_StateProperty(u"State", kStateEnabled, g_NodeStateOptions, kFlagsCopiedPushSaved),
      m_StateGlobalProperty(u"StateGlobal", kStateEnabled, g_NodeStateOptions, PropertyFlagCopied),
      m_DebugProperty(u"Debug", false, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_ReadyProperty(u"Ready", true, PropertyFlagCopied)
{
    CreateHandle();
    // Room for the six base properties and the few most node types add, so that a typical node
    // does not grow the list again while its constructors run.
    m_Properties.reserve(8);
    AddProperties({&m_NameProperty, &m_PathProperty, &m_StateProperty, &m_StateGlobalProperty, &m_DebugProperty,
                   &m_ReadyProperty});
    if (name != nullptr && name[0] != 0)
    {
        m_NameProperty.NotifyChanged();
    }
    else
    {
        m_PathProperty.GetStored().assign(1, u'/');
        m_PathProperty.ClearFlags(PropertyFlagDirty);
        m_PathProperty.NotifyChanged();
    }
}

CNode::~CNode()
{
    MoveTargetEpoch();
    RemovePropertiesDownTo(&m_NameProperty);
    m_Incoming.reset();
    m_HasIncomingLinks = false;
    m_SoleMarkMessages = 0;
    m_SoleMarkReceiver = nullptr;
    m_OutgoingLinks.clear();
    m_ChildSlots.clear();
    m_ChildKeys.clear();
    m_TailIndex.reset();
    m_Properties.clear();
    m_FoundPropertySlot = kNoSlot;
    m_Type.Release();
    m_Parent.Release();
}

void CNode::Destroy()
{
    // The holder keeps the node's block (not the node) alive across the steps; each step may run
    // handlers that look at the node.
    CHandle self(GetHandle());
    CancelEvents(this);
    DestroyChildren();
    SetParent(GetNullHandle());
    if (CNodeType* type = GetNodeType())
        type->OnInstanceRemoved(self);
}

bool CNode::DestroyChildren()
{
    for (;;)
    {
        SettleChildren();
        if (m_ChildSlots.empty())
            break;
        CHandle child(m_ChildSlots.back());
        const size_t before = m_ChildSlots.size();
        if (child.IsAlive())
            DeleteNode(child);
        // A dead entry, or a child whose destruction did not detach it, would otherwise be
        // met again for ever.
        if (m_ChildSlots.size() == before && m_ChildHoles == 0 && m_ChildSlots.back() == child)
        {
            if (CNode* node = child.As<CNode>())
                node->m_SlotInParent = kNoSlot;
            m_ChildSlots.pop_back();
            m_ChildKeys.pop_back();
            if (m_SortedChildren > m_ChildSlots.size())
                m_SortedChildren = static_cast<uint32_t>(m_ChildSlots.size());
        }
    }
    return true;
}

CNode* CreateGroupNode(const char16_t* name)
{
    return new CNode(name);
}

CNodeType* CNode::GetNodeType() const
{
    return m_Type.As<CNodeType>();
}

// ---- Base virtual operations ------------------------------------------------------------------

void CNode::DrawDebugFor(const CHandle&, const CHandle&, float) {}

// SaveProperties and LoadProperties belong to the node-file schema: engine/files/NodeFile.cpp.

void CNode::WalkStep(CNodeStack& stack)
{
    stack.PopAndPushChildren();
}

void CNode::PullProperty(CProperty*) {}

void CNode::Touch()
{
    m_Mark = false;
    if (m_HasChangeCallback)
        m_ChangeCallback(GetHandle(), m_CallbackUserData);
    m_TouchStamp = NextChangeStamp();
    // Most touched nodes have no listener that takes the message: the test is inline.
    if (ListenersMayTake(kMessageTouched))
        NotifyListeners(kMessageTouched, GetHandle(), GetNullHandle());
}

void CNode::OnChildTagChanged(CNode&)
{
}

void CNode::SetMark(bool mark)
{
    m_Mark = mark;
    if (mark && ListenersMayTake(kMessageMarked))
        NotifyListeners(kMessageMarked, GetHandle(), GetNullHandle());
}

void CNode::SetOwnReady(bool ready)
{
    if (ready == m_OwnReady)
        return;
    m_OwnReady = ready;
    m_ReadyProperty.SetDirty(true);
}

bool CNode::IsReady()
{
    if (!m_OwnReady)
        return false;
    // A group whose children change readiness one by one (a big array losing its master) asks
    // again after each one: the search starts at the child that answered last time and goes round
    // from there, so children turning ready in order are each passed once. Any not-ready child
    // decides, so where the search starts never changes the answer.
    static thread_local const CNode* s_LastAsked = nullptr;
    static thread_local size_t s_LastNotReady = 0;
    const std::vector<CHandle>& children = GetChildren();
    auto notReady = [](const CHandle& holder) {
        CNode* child = holder.As<CNode>();
        return child != nullptr && child->m_StateProperty.GetIndex() != kStateDisabled && !child->GetReady();
    };
    const size_t count = children.size();
    const size_t start = s_LastAsked == this && s_LastNotReady < count ? s_LastNotReady : 0;
    for (size_t step = 0; step < count; ++step)
    {
        const size_t i = start + step < count ? start + step : start + step - count;
        if (notReady(children[i]))
        {
            s_LastAsked = this;
            s_LastNotReady = i;
            return false;
        }
    }
    return true;
}

// ---- Kind ---------------------------------------------------------------------------------------

bool CNode::IsKindOf(const CHandle& type) const
{
    return IsKindOf(type.As<CNodeType>());
}

bool CNode::IsKindOf(const CNodeType* type) const
{
    const CNodeType* own = GetNodeType();
    return own != nullptr && own->IsKindOf(type);
}

bool CNode::TypeNameStartsWith(const char16_t* text) const
{
    return TypeNameStartsWith(CName(text));
}

bool CNode::TypeNameStartsWith(const CName& text) const
{
    if (text.IsEmpty())
        return true;
    const CNodeType* type = GetNodeType();
    if (type == nullptr)
        return false;
    const CName& name = type->GetName();
    if (name.text == text.text && text.length <= name.length)
        return true;
    return text.length <= name.length && text.Compare(name.text, text.length) == 0;
}

bool CNode::IsUnder(const CHandle& node) const
{
    const CObject* target = node.Get();
    if (target == nullptr)
        return false;
    for (const CNode* n = this; n != nullptr; n = n->GetParent())
        if (n == target)
            return true;
    return false;
}

const CHandle& CNode::FindAncestorOfKind(const CHandle& type) const
{
    for (CNode* n = GetParent(); n != nullptr; n = n->GetParent())
        if (n->IsKindOf(type))
            return n->GetHandle();
    return GetNullHandle();
}

// ---- CClearableGroup ----------------------------------------------------------------------------

namespace
{
bool OnGroupClear(CEventPayload*, void* userData)
{
    // The property unregisters the handler when it goes, so the node named here is alive; the
    // reference keeps its block while its children go.
    if (userData == nullptr)
        return false;
    CClearableGroup* group = static_cast<CClearableGroup*>(static_cast<CNode*>(static_cast<CObject*>(userData)));
    CHandle keep(group->GetHandle());
    if (!keep.IsAlive())
        return false;
    return group->DestroyAllChildren();
}
} // namespace

CClearableGroup::CClearableGroup(const char16_t* name)
    : CNode(name), m_ClearProperty(u"Clear", u"Group:Clear", &OnGroupClear)
{
    AddProperty(&m_ClearProperty);
}

CClearableGroup::~CClearableGroup()
{
    RemovePropertiesDownTo(&m_ClearProperty);
}

bool CClearableGroup::DestroyAllChildren()
{
    DestroyChildren();
    return true;
}

// ---- CTxAttachedNode ----------------------------------------------------------------------------

CTxAttachedNode::CTxAttachedNode(const char16_t* name, uint32_t messageMask)
    : CNode(name), m_ParentProperty(u"Parent", u"../", u"Tx", kFlagsCopiedPushSaved, messageMask)
{
    AddProperty(&m_ParentProperty);
}

CTxAttachedNode::~CTxAttachedNode()
{
    RemovePropertiesDownTo(&m_ParentProperty);
}
