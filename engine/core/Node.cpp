#include "engine/core/Node.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/StringTable.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

const char16_t* const g_NodeStateOptions[4] = {u"Disabled", u"Enabled", u"Paused", nullptr};
const std::vector<CPropertyLink*> g_NoIncomingLinks;

namespace
{
constexpr uint32_t kFlagsCopiedPushSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

CName ViewOf(const std::u16string& text)
{
    return CName(text.data(), static_cast<int32_t>(text.size()));
}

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

// ---- Properties -------------------------------------------------------------------------------

void CNode::AddProperty(CProperty* property)
{
    if (property == nullptr)
        return;
    m_Properties.push_back(property->GetHandle());
    property->SetOwner(GetHandle());
}

void CNode::RemoveProperty(CProperty* property)
{
    if (property == nullptr)
        return;
    m_FoundPropertySlot = kNoSlot;
    CNodeHandle* block = property->GetHandleBlock();
    if (!m_Properties.empty() && m_Properties.back().Block() == block)
    {
        m_Properties.pop_back();
    }
    else
    {
        for (size_t i = 0; i < m_Properties.size(); ++i)
        {
            if (m_Properties[i].Block() == block)
            {
                m_Properties.erase(m_Properties.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    property->SetOwner(GetNullHandle());
}

void CNode::AddProperties(std::initializer_list<CProperty*> properties)
{
    for (CProperty* property : properties)
        AddProperty(property);
}

void CNode::RemovePropertiesDownTo(CProperty* mark)
{
    if (mark == nullptr)
        return;
    CNodeHandle* block = mark->GetHandleBlock();
    size_t first = m_Properties.size();
    while (first > 0 && m_Properties[first - 1].Block() != block)
        --first;
    if (first == 0)
        return;
    --first;
    m_FoundPropertySlot = kNoSlot;
    while (m_Properties.size() > first)
    {
        CHandle holder = std::move(m_Properties.back());
        m_Properties.pop_back();
        // A property whose object has gone (a member of a class that did not remove it) is only
        // forgotten.
        if (CProperty* property = holder.As<CProperty>())
            property->SetOwner(GetNullHandle());
    }
}

const CHandle& CNode::FindProperty(const CName& name) const
{
    // Slots before the remembered one cannot have come to match: properties are only appended
    // between removals, and names never change. The remembered one is checked by its text, as
    // the asked text may be a reused buffer, unless it is the property's own name text (equal
    // literals are merged, so pushes by name mostly ask with it).
    // The remembered block and name answer without a trip through the list's storage and the
    // property (on a cold node each is a miss); the slot's holder keeps the block alive.
    if (m_FoundPropertySlot < m_Properties.size() && name.text == m_FoundPropertyText &&
        name.length == m_FoundPropertyLength &&
        m_FoundPropertyBlock->object.load(std::memory_order_acquire) == m_FoundProperty &&
        (name.text == m_FoundPropertyName || name.CompareText(m_FoundPropertyName) == 0))
        return m_Properties[m_FoundPropertySlot];
    for (size_t i = 0; i < m_Properties.size(); ++i)
    {
        const CHandle& holder = m_Properties[i];
        CProperty* property = holder.As<CProperty>();
        if (property != nullptr && name.CompareText(property->GetName()) == 0)
        {
            m_FoundPropertyText = name.text;
            m_FoundPropertyLength = name.length;
            m_FoundPropertySlot = static_cast<uint32_t>(i);
            m_FoundPropertyBlock = holder.Block();
            m_FoundProperty = property;
            m_FoundPropertyName = property->GetName();
            return holder;
        }
    }
    return GetNullHandle();
}

const CHandle& CNode::GetProperty(const char16_t* name) const
{
    return FindProperty(CName(name));
}

// ---- Plain reads ------------------------------------------------------------------------------

const std::u16string& CNode::GetPathText()
{
    return m_PathProperty.Get();
}

const std::u16string& CNode::GetNameText()
{
    return m_NameProperty.Get();
}

uint32_t CNode::GetStateIndex()
{
    return m_StateProperty.GetIndex();
}

uint32_t CNode::GetStateGlobalIndex()
{
    return m_StateGlobalProperty.GetIndex();
}

bool CNode::GetReady()
{
    return m_ReadyProperty.Get();
}

void CNode::SetState(uint32_t state)
{
    m_StateProperty.SetIndex(state);
}

void CNode::SetName(const char16_t* name)
{
    m_NameProperty.Set(name != nullptr ? std::u16string_view(name) : std::u16string_view());
}

// ---- Children ---------------------------------------------------------------------------------

namespace
{
std::u16string_view TextOf(const CName& key)
{
    return std::u16string_view(key.text, static_cast<size_t>(key.length));
}
}

void CNode::SettleChildrenSlow() const
{
    const size_t count = m_ChildSlots.size();
    const size_t sorted = m_SortedChildren;
    std::vector<uint32_t> tail;
    tail.reserve(count - sorted);
    for (size_t i = sorted; i < count; ++i)
        if (!m_ChildSlots[i].IsNull())
            tail.push_back(static_cast<uint32_t>(i));
    // Tail keys are distinct (AddChild replaces a namesake), so the order is strict.
    std::sort(tail.begin(), tail.end(),
              [this](uint32_t a, uint32_t b) { return m_ChildKeys[a].Compare(m_ChildKeys[b]) < 0; });
    std::vector<CHandle> children;
    std::vector<CName> keys;
    const size_t live = count - m_ChildHoles;
    children.reserve(live);
    keys.reserve(live);
    auto take = [&](size_t slot) {
        children.push_back(std::move(m_ChildSlots[slot]));
        keys.push_back(m_ChildKeys[slot]);
    };
    size_t next = 0;
    for (uint32_t slot : tail)
    {
        for (; next < sorted; ++next)
        {
            if (m_ChildSlots[next].IsNull())
                continue;
            if (m_ChildKeys[next].Compare(m_ChildKeys[slot]) > 0)
                break;
            take(next);
        }
        take(slot);
    }
    for (; next < sorted; ++next)
        if (!m_ChildSlots[next].IsNull())
            take(next);
    m_ChildSlots = std::move(children);
    m_ChildKeys = std::move(keys);
    m_SortedChildren = static_cast<uint32_t>(m_ChildSlots.size());
    m_ChildHoles = 0;
    m_TailIndex.reset();
    for (size_t i = 0; i < m_ChildSlots.size(); ++i)
        if (CNode* child = m_ChildSlots[i].As<CNode>())
            child->m_SlotInParent = static_cast<uint32_t>(i);
}

uint32_t CNode::FindChildSlot(const CName& name) const
{
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(m_SortedChildren) - 1;
    while (low <= high)
    {
        const int64_t middle = low + (high - low) / 2;
        const CName& key = m_ChildKeys[static_cast<size_t>(middle)];
        int32_t order = 0;
        if (key.text != name.text || key.length != name.length)
            order = key.Compare(name);
        if (order == 0)
        {
            // A hole keeps its key; no live sorted child shares it, but a tail child may.
            if (!m_ChildSlots[static_cast<size_t>(middle)].IsNull())
                return static_cast<uint32_t>(middle);
            break;
        }
        if (order < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    if (m_TailIndex)
        return FindTailSlot(name);
    return kNoSlot;
}

namespace
{
size_t HashOfKey(const CName& key)
{
    return std::hash<std::u16string_view>()(TextOf(key));
}
}

uint32_t CNode::FindTailSlot(const CName& name) const
{
    const std::vector<uint32_t>& cells = m_TailIndex->cells;
    if (cells.empty())
        return kNoSlot;
    const size_t mask = cells.size() - 1;
    for (size_t at = HashOfKey(name) & mask;; at = (at + 1) & mask)
    {
        const uint32_t slot = cells[at];
        if (slot == TailIndex::kEmpty)
            return kNoSlot;
        if (slot == TailIndex::kRemoved || slot >= m_ChildKeys.size())
            continue;
        const CName& key = m_ChildKeys[slot];
        if ((key.text == name.text && key.length == name.length) || key.Compare(name) == 0)
            return slot;
    }
}

void CNode::InsertTailSlot(uint32_t slot)
{
    if (!m_TailIndex)
        m_TailIndex = std::make_unique<TailIndex>();
    TailIndex& index = *m_TailIndex;
    // At most three quarters full, removed cells counted; a rebuild drops them.
    if ((static_cast<size_t>(index.used) + 1) * 4 > index.cells.size() * 3)
    {
        size_t size = 16;
        while (size * 3 < (static_cast<size_t>(index.live) + 1) * 8)
            size *= 2;
        std::vector<uint32_t> old(size, TailIndex::kEmpty);
        old.swap(index.cells);
        index.used = 0;
        index.live = 0;
        for (const uint32_t kept : old)
            if (kept != TailIndex::kEmpty && kept != TailIndex::kRemoved)
            {
                const size_t mask = index.cells.size() - 1;
                size_t at = HashOfKey(m_ChildKeys[kept]) & mask;
                while (index.cells[at] != TailIndex::kEmpty)
                    at = (at + 1) & mask;
                index.cells[at] = kept;
                ++index.used;
                ++index.live;
            }
    }
    const size_t mask = index.cells.size() - 1;
    size_t at = HashOfKey(m_ChildKeys[slot]) & mask;
    while (index.cells[at] != TailIndex::kEmpty && index.cells[at] != TailIndex::kRemoved)
        at = (at + 1) & mask;
    if (index.cells[at] == TailIndex::kEmpty)
        ++index.used;
    index.cells[at] = slot;
    ++index.live;
}

void CNode::EraseTailSlot(uint32_t slot)
{
    TailIndex& index = *m_TailIndex;
    if (index.cells.empty())
        return;
    const size_t mask = index.cells.size() - 1;
    for (size_t at = HashOfKey(m_ChildKeys[slot]) & mask;; at = (at + 1) & mask)
    {
        const uint32_t held = index.cells[at];
        if (held == TailIndex::kEmpty)
            return;
        if (held == slot)
        {
            index.cells[at] = TailIndex::kRemoved;
            --index.live;
            return;
        }
    }
}

int32_t CNode::FindChildIndex(const CName& name) const
{
    SettleChildren();
    const uint32_t slot = FindChildSlot(name);
    return slot == kNoSlot ? -1 : static_cast<int32_t>(slot);
}

const CHandle& CNode::FindChild(const CName& name) const
{
    const uint32_t slot = FindChildSlot(name);
    return slot == kNoSlot ? GetNullHandle() : m_ChildSlots[slot];
}

int32_t CNode::IndexOfChild(const CHandle& node) const
{
    CNode* child = node.As<CNode>();
    if (child == nullptr || child->GetParent() != this)
        return -1;
    SettleChildren();
    const uint32_t slot = child->m_SlotInParent;
    if (slot < m_ChildSlots.size() && m_ChildSlots[slot].Block() == node.Block())
        return static_cast<int32_t>(slot);
    return -1;
}

void CNode::AddChild(const CHandle& childHolder)
{
    CNode* child = childHolder.As<CNode>();
    if (child == nullptr)
        return;
    const CName key = child->m_NameKey;
    const uint32_t existingSlot = FindChildSlot(key);
    if (existingSlot != kNoSlot)
    {
        CNode* existing = m_ChildSlots[existingSlot].As<CNode>();
        if (existing == child)
            return;
        PrintLog(kLogWarning, u"Duplicated node path %ls, Old subtree will be deleted",
                 existing != nullptr ? existing->GetPathText().c_str() : u"");
        CHandle old(m_ChildSlots[existingSlot]);
        m_ChildSlots[existingSlot] = childHolder;
        child->m_SlotInParent = existingSlot;
        if (existing != nullptr)
            existing->m_SlotInParent = kNoSlot;
        DeleteNode(old);
        return;
    }
    const uint32_t slot = static_cast<uint32_t>(m_ChildSlots.size());
    // Children mostly arrive in name order: then they extend the sorted part directly.
    const bool inOrder = m_SortedChildren == slot && (slot == 0 || m_ChildKeys.back().Compare(key) < 0);
    m_ChildSlots.push_back(childHolder);
    m_ChildKeys.push_back(key);
    child->m_SlotInParent = slot;
    if (inOrder)
    {
        ++m_SortedChildren;
        return;
    }
    InsertTailSlot(slot);
}

void CNode::RemoveChild(const CHandle& childHolder)
{
    if (m_ChildSlots.empty() || childHolder.IsNull())
        return;
    CNode* child = childHolder.As<CNode>();
    uint32_t slot = kNoSlot;
    if (child != nullptr)
    {
        slot = child->m_SlotInParent;
        if (slot == kNoSlot)
            return;
        if (slot >= m_ChildSlots.size() || m_ChildSlots[slot].Block() != childHolder.Block())
            slot = kNoSlot;
    }
    if (slot == kNoSlot)
    {
        // A dead child, or a slot out of step: look for the holder itself.
        for (size_t i = m_ChildSlots.size(); i-- > 0;)
        {
            if (m_ChildSlots[i].Block() == childHolder.Block())
            {
                slot = static_cast<uint32_t>(i);
                break;
            }
        }
        if (slot == kNoSlot)
            return;
    }
    if (child != nullptr)
        child->m_SlotInParent = kNoSlot;
    if (slot >= m_SortedChildren && m_TailIndex)
        EraseTailSlot(slot);
    if (slot + 1 < m_ChildSlots.size())
    {
        m_ChildSlots[slot].Release();
        ++m_ChildHoles;
        return;
    }
    m_ChildSlots.pop_back();
    m_ChildKeys.pop_back();
    // Holes at the end go with it.
    while (!m_ChildSlots.empty() && m_ChildSlots.back().IsNull())
    {
        m_ChildSlots.pop_back();
        m_ChildKeys.pop_back();
        --m_ChildHoles;
    }
    if (m_SortedChildren > m_ChildSlots.size())
        m_SortedChildren = static_cast<uint32_t>(m_ChildSlots.size());
    if (m_SortedChildren == m_ChildSlots.size())
        m_TailIndex.reset();
}

void CNode::SetParent(const CHandle& parentArgument)
{
    // The argument may be this node's own parent holder, which the steps below change.
    CHandle newParent(parentArgument);
    CHandle self(GetHandle());
    CNode* newParentNode = newParent.As<CNode>();
    if (newParentNode == this)
    {
        PrintLog(kLogError, u"Trying to set Node %ls as its own parent", GetPathText().c_str());
        return;
    }
    // A node under its own descendant would make a cycle that every walk follows for ever.
    if (newParentNode != nullptr && newParentNode->IsUnder(self))
    {
        PrintLog(kLogError, u"Trying to set Node %ls as a child of its own descendant %ls", GetPathText().c_str(),
                 newParentNode->GetPathText().c_str());
        return;
    }
    CHandle oldParent(m_Parent);
    CNode* oldParentNode = oldParent.As<CNode>();
    if (oldParentNode != nullptr)
    {
        oldParentNode->RemoveChild(self);
        if (newParent.Block() != oldParent.Block())
        {
            SendToAncestors(kMessageLeft);
            if (!GetReady() && m_StateProperty.GetIndex() != kStateDisabled && oldParent.IsAlive())
                oldParentNode->m_ReadyProperty.SetDirty(true);
        }
    }
    if (&parentArgument != &m_Parent)
        m_Parent = newParent;
    newParentNode = newParent.As<CNode>();
    if (newParentNode != nullptr)
        newParentNode->AddChild(self);
    m_PathProperty.SetDirty(true);
    if (!newParent.IsAlive() || newParent.Block() == oldParent.Block() || !self.IsAlive())
        return;
    m_StateGlobalProperty.SetDirty(true);
    if (!GetReady() && m_StateProperty.GetIndex() != kStateDisabled)
        newParentNode->m_ReadyProperty.SetDirty(true);
    SendToAncestors(kMessageJoined);
    if (oldParentNode != nullptr && self.IsAlive())
        HandleMessage(kMessageNewParent, self, GetNullHandle());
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

// ---- The base properties ------------------------------------------------------------------------

void CNode::OnPropertyChanged(CProperty* property)
{
    if (property == &m_NameProperty)
        OnNameChanged();
    else if (property == &m_PathProperty)
        OnPathChanged();
    else if (property == &m_StateProperty)
        OnStateChanged();
    else if (property == &m_StateGlobalProperty)
        OnStateGlobalChanged();
}

void CNode::OnPropertyDirty(CProperty* property)
{
    if (property == &m_PathProperty)
        OnPathDirty();
    else if (property == &m_StateGlobalProperty)
        OnStateGlobalDirty();
    else if (property == &m_ReadyProperty)
        OnReadyDirty();
}

void CNode::OnNameChanged()
{
    // Read in place: the name is only set again on the refused paths, after their last use of it.
    const std::u16string& newName = m_NameProperty.GetStored();
    CHandle parentHolder(m_Parent);
    CNode* parent = parentHolder.As<CNode>();
    if (parent == nullptr)
    {
        m_NameKey = InternNameFromString(newName);
        return;
    }
    if (newName.empty())
    {
        PrintLog(kLogError, u"Trying to set an incorrect name '%ls' in node '%ls'", newName.c_str(), GetPathText().c_str());
        if (!m_NameKey.IsEmpty())
            m_NameProperty.Set(std::u16string_view(m_NameKey.text, static_cast<size_t>(m_NameKey.length)));
        else
            m_NameProperty.Set(u"Error");
        return;
    }
    const CName view = ViewOf(newName);
    const uint32_t slot = parent->FindChildSlot(view);
    if (slot != kNoSlot && parent->m_ChildSlots[slot].Get() != this)
    {
        PrintLog(kLogError, u"Node with name '%ls' already exists in path '%ls'", newName.c_str(), GetPathText().c_str());
        m_NameProperty.Set(std::u16string_view(m_NameKey.text, static_cast<size_t>(m_NameKey.length)));
        return;
    }
    m_NameKey = InternNameFromString(newName);
    CHandle self(GetHandle());
    // Parenting again under the same parent re-sorts the node and recomputes its path.
    SetParent(m_Parent);
    for (CHandle ancestor(m_Parent); CNode* node = ancestor.As<CNode>();)
    {
        node->HandleMessage(kMessageRenamed, self, GetNullHandle());
        if (!ancestor.IsAlive())
            break;
        node->NotifyListeners(kMessageRenamed, self, GetNullHandle());
        if (!ancestor.IsAlive())
            break;
        CHandle next(node->m_Parent);
        ancestor = std::move(next);
    }
}

void CNode::OnPathDirty()
{
    CHandle parentHolder(m_Parent);
    CNode* parent = parentHolder.As<CNode>();
    if (parent == nullptr)
    {
        ResetIncomingLinks();
        m_PathProperty.ClearFlags(PropertyFlagDirty);
        return;
    }
    // Only the root's path is "/", and below it no separator is doubled.
    const std::u16string& parentPath = parent->GetPathText();
    const std::u16string& name = m_NameProperty.Get();
    std::u16string path;
    path.reserve(parentPath.size() + 1 + name.size());
    path.append(parentPath);
    if (parentPath != u"/")
        path.append(u"/", 1);
    path.append(name);
    std::u16string& stored = m_PathProperty.GetStored();
    if (m_PathKeyPending)
        InternPathKey(); // the key stands for the text about to be replaced
    stored = std::move(path);
    if (ViewOf(stored).Compare(m_PathKey) == 0)
    {
        m_PathProperty.ClearFlags(PropertyFlagDirty);
        return;
    }
    ResetIncomingLinks();
    if (!m_PathKey.IsEmpty())
        RelinkWaitingLinks(m_PathKey, GetHandle());
    m_PathProperty.NotifyChanged();
}

void CNode::InternPathKey()
{
    m_PathKey = InternNameFromString(m_PathProperty.GetStored());
    m_PathKeyPending = false;
}

void CNode::OnPathChanged()
{
    m_PathKeyPending = true;
    // Without waiting links there is nothing to resolve, and the key can wait until it is asked for.
    if (!GetLinkList().empty())
    {
        const CNodeType* type = GetNodeType();
        const bool isReference = type != nullptr && type->GetName().CompareText(u"Reference") == 0;
        ResolveWaitingLinks(GetPathKey(), isReference);
    }
    ResolveElementLinks(GetNullHandle());
    CHandle self(GetHandle());
    for (size_t i = 0; i < GetChildCount(); ++i)
    {
        CHandle child(m_ChildSlots[i]);
        if (CNode* node = child.As<CNode>())
            node->m_PathProperty.SetDirty(true);
        if (!self.IsAlive())
            return;
    }
}

uint32_t CNode::ComputeStateGlobal()
{
    const uint32_t own = m_StateProperty.GetIndex();
    if (own == kStateDisabled)
        return kStateDisabled;
    CNode* parent = GetParent();
    if (parent == nullptr)
        return own;
    const uint32_t parentState = parent->GetStateGlobalIndex();
    return parentState == kStateEnabled ? own : parentState;
}

void CNode::OnStateGlobalDirty()
{
    const uint32_t state = ComputeStateGlobal();
    const uint32_t current = m_StateGlobalProperty.GetStoredIndex();
    m_StateGlobalProperty.ClearFlags(PropertyFlagDirty);
    if (state == current)
        return;
    m_PreviousStateGlobal = current;
    m_StateGlobalProperty.GetStoredIndex() = state;
    m_StateGlobalProperty.NotifyChanged();
}

void CNode::OnStateChanged()
{
    const uint32_t state = m_StateProperty.GetStoredIndex();
    if (state == m_LastState)
        return;
    // A child's state decides whether it counts for its parent's readiness.
    if (!GetReady())
        if (CNode* parent = GetParent())
            parent->m_ReadyProperty.SetDirty(true);
    m_LastState = state;
    const uint32_t global = ComputeStateGlobal();
    const uint32_t current = m_StateGlobalProperty.GetStoredIndex();
    if (global != current)
    {
        m_PreviousStateGlobal = current;
        m_StateGlobalProperty.SetIndex(global);
    }
}

void CNode::OnStateGlobalChanged()
{
    const uint32_t now = m_StateGlobalProperty.GetStoredIndex();
    const uint32_t before = m_PreviousStateGlobal;
    CHandle self(GetHandle());
    if (before != now && (before == kStateDisabled || now == kStateDisabled))
    {
        AdjustBindingCounts(now != kStateDisabled);
        NotifyListeners(kMessageStateGlobal, self, GetNullHandle());
        if (!self.IsAlive())
            return;
    }
    if (CNodeType* type = GetNodeType())
        type->MarkDirty();
    for (size_t i = 0; i < GetChildCount(); ++i)
    {
        CHandle child(m_ChildSlots[i]);
        if (CNode* node = child.As<CNode>())
            node->m_StateGlobalProperty.SetDirty(true);
        if (!self.IsAlive())
            return;
    }
}

void CNode::OnReadyDirty()
{
    const bool ready = IsReady();
    const bool current = m_ReadyProperty.GetStored() != 0;
    m_ReadyProperty.ClearFlags(PropertyFlagDirty);
    if (ready == current)
        return;
    CHandle self(GetHandle());
    m_ReadyProperty.GetStored() = ready ? 1 : 0;
    m_ReadyProperty.NotifyChanged();
    if (!self.IsAlive())
        return;
    NotifyListeners(ready ? kMessageReady : kMessageNotReady, self, GetNullHandle());
    if (!self.IsAlive())
        return;
    if (CNode* parent = GetParent())
        parent->m_ReadyProperty.SetDirty(true);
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
