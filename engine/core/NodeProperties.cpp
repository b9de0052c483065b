// A node's property list (adding, removing, finding by name) and its base properties: the name,
// the path, the state and the state it inherits, and the readiness, each kept in step with the tree.
#include "engine/core/Node.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/StringTable.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace
{
CName ViewOf(const std::u16string& text)
{
    return CName(text.data(), static_cast<int32_t>(text.size()));
}
} // namespace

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
    // One growth for the class's whole list rather than one per doubling: a node is made with
    // its properties, so every made node would otherwise pay several reallocations.
    // Never less than doubling, so that many short lists added one after another stay linear.
    const size_t needed = m_Properties.size() + properties.size();
    if (needed > m_Properties.capacity())
        m_Properties.reserve(std::max(needed, 2 * m_Properties.capacity()));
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
