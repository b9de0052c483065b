#pragma once
// The clone logic's member definitions, for the files that instantiate CCloneOf on a base of
// their own (the peers of the remote link clone on their host base).
#include "engine/nodes/logic/Clone.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Log.h"
#include "engine/core/NodeStack.h"
#include "engine/core/NodeType.h"

#include <vector>

namespace CloneDetail
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

inline bool HasTypeName(const CNode* node, const char16_t* name)
{
    const CNodeType* type = node->GetNodeType();
    return type != nullptr && type->GetName().CompareText(name) == 0;
}

/// The Reference property of that name on the node, or null.
inline CPropertyReference* FindReference(const CNode* node, const char16_t* name)
{
    CProperty* property = node->FindProperty(CName(name)).As<CProperty>();
    if (property == nullptr || property->GetType() != ValueTypeReference)
        return nullptr;
    return static_cast<CPropertyReference*>(property);
}
} // namespace CloneDetail

template <class TBase>
CCloneOf<TBase>::CCloneOf(const char16_t* name)
    : TBase(name), m_Asset(u"Asset", u"", u"Group:File", CloneDetail::kSavedFlags, kMessageReady)
{
    this->AddProperty(&m_Asset);
    this->m_StateProperty.SetIndex(kStateDisabled);
    this->m_StateProperty.ResetChangeStamp();
}

template <class TBase>
CCloneOf<TBase>::~CCloneOf()
{
    this->RemovePropertiesDownTo(&m_Asset);
    m_HeldMaster.Release();
}

template <class TBase>
const CHandle& CCloneOf<TBase>::GetMaster()
{
    m_Asset.Pull();
    const CHandle& own = m_Asset.GetTargetNode();
    if (own.IsAlive())
        return own;
    CNode* parent = this->GetParent();
    if (parent != nullptr && CloneDetail::HasTypeName(parent, u"Group:Clone"))
        if (CPropertyReference* poolAsset = CloneDetail::FindReference(parent, u"Asset"))
        {
            poolAsset->Pull();
            return poolAsset->GetTargetNode();
        }
    return GetNullHandle();
}

template <class TBase>
void CCloneOf<TBase>::Build()
{
    if (m_Building)
        return;
    CHandle master(GetMaster());
    CNode* masterNode = master.As<CNode>();
    if (masterNode == nullptr || !masterNode->GetReady())
        return;
    CHandle self(this->GetHandle());
    // A clone inside its own master would copy itself, and every copy would copy again.
    if (this->IsUnder(master))
    {
        PrintLog(kLogError, u"Clone %ls lies inside its own master %ls", this->GetPathText().c_str(),
                 masterNode->GetPathText().c_str());
        return;
    }
    const uint32_t state = this->m_StateProperty.GetIndex();
    if (this->m_OwnReady)
        this->SetOwnReady(false);
    m_Building = true;
    // The copy is made below a disabled node, so its nodes leave Disabled once, when complete.
    if (state != kStateDisabled)
        this->SetState(kStateDisabled);
    if (!self.IsAlive())
        return;
    this->DestroyChildren();
    const std::vector<CHandle> sources = masterNode->GetChildren();
    for (const CHandle& source : sources)
    {
        CNode* sourceNode = source.As<CNode>();
        if (sourceNode == nullptr)
            continue;
        const std::u16string name = sourceNode->GetNameText();
        CHandle copy;
        sourceNode->Clone(copy, self, CName(name.data(), static_cast<int32_t>(name.size())), false, true);
        if (!self.IsAlive())
            return;
    }
    m_BuildStamp = NextChangeStamp();
    this->SetState(state);
    if (!self.IsAlive())
        return;
    this->Touch();
    if (!this->m_OwnReady)
        this->SetOwnReady(true);
}

template <class TBase>
bool CCloneOf<TBase>::Resync()
{
    if (m_Building)
        return false;
    CHandle master(GetMaster());
    CNode* masterNode = master.As<CNode>();
    if (masterNode == nullptr || !CloneDetail::HasTypeName(masterNode, u"Group:File:Asset"))
        return false;
    CProperty* reset = masterNode->FindProperty(CName(u"Reset")).As<CProperty>();
    if (reset == nullptr || reset->GetType() != ValueTypeBool || *static_cast<uint8_t*>(reset->GetValue()) == 0)
        return false;
    const CNodeType* cloneKind = FindNodeType(CName(u"Clone")).As<CNodeType>();
    CHandle self(this->GetHandle());
    CNodeStack copies;
    CNodeStack originals;
    copies.PushAll(this->GetChildren());
    originals.PushAll(masterNode->GetChildren());
    while (!copies.IsEmpty() && !originals.IsEmpty())
    {
        CHandle copy(copies.Top());
        CHandle original(originals.Top());
        copies.Pop();
        originals.Pop();
        CNode* copyNode = copy.As<CNode>();
        CNode* originalNode = original.As<CNode>();
        if (copyNode == nullptr || originalNode == nullptr)
            continue;
        if (copyNode->GetTypeHandle().Block() != originalNode->GetTypeHandle().Block())
            return false;
        copyNode->CopyProperties(original, m_BuildStamp);
        if (!self.IsAlive() || !copy.IsAlive() || !original.IsAlive())
            return false;
        // A nested clone keeps its own copy.
        if (cloneKind != nullptr && copyNode->IsKindOf(cloneKind))
            continue;
        copies.PushAll(copyNode->GetChildren());
        originals.PushAll(originalNode->GetChildren());
    }
    return true;
}

template <class TBase>
void CCloneOf<TBase>::Invalidate()
{
    if (this->m_OwnReady)
        this->SetOwnReady(false);
    this->SetMark(true);
}

template <class TBase>
void CCloneOf<TBase>::ClearCopy()
{
    this->DestroyChildren();
}

template <class TBase>
void CCloneOf<TBase>::WalkStep(CNodeStack& stack)
{
    m_Asset.Pull();
    if (m_Asset.GetTargetNode().IsAlive())
        stack.Pop();
    else
        TBase::WalkStep(stack);
}

template <class TBase>
void CCloneOf<TBase>::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (message == kMessageCreatedByPool)
    {
        if (this->GetChildCount() == 0)
            Build();
        return;
    }
    if (message == kMessageReady && link.IsAlive() && link == m_Asset.GetHandle())
    {
        Build();
        return;
    }
    TBase::HandleMessage(message, sender, link);
}

template <class TBase>
void CCloneOf<TBase>::OnPropertyChanged(CProperty* property)
{
    CHandle self(this->GetHandle());
    if (property == &this->m_StateGlobalProperty)
    {
        if (this->GetPreviousStateGlobal() == kStateDisabled &&
            this->m_StateGlobalProperty.GetStoredIndex() != kStateDisabled)
        {
            if (this->IsMarked())
                Resync();
            if (self.IsAlive() && this->GetChildCount() == 0)
            {
                Build();
                if (self.IsAlive())
                    this->Touch();
            }
            if (!self.IsAlive())
                return;
        }
        TBase::OnPropertyChanged(property);
        return;
    }
    if (property == &this->m_StateProperty)
    {
        const uint32_t before = this->m_LastState;
        const uint32_t now = this->m_StateProperty.GetStoredIndex();
        TBase::OnPropertyChanged(property);
        // Only a real crossing of the Disabled boundary is reported, so that a pool counting the
        // reports never counts a repeated Disabled twice.
        if (before != now && (now == kStateDisabled || before == kStateDisabled) && self.IsAlive())
        {
            CHandle parent(this->GetParentHandle());
            if (CNode* parentNode = parent.As<CNode>())
                parentNode->HandleMessage(kMessageStateGlobal, self, GetNullHandle());
        }
        return;
    }
    if (property == &this->m_ReadyProperty)
    {
        TBase::OnPropertyChanged(property);
        if (self.IsAlive() && m_Building && this->m_ReadyProperty.GetStored() != 0)
            m_Building = false;
        return;
    }
    if (property == &m_Asset)
    {
        CHandle master(GetMaster());
        CNode* masterNode = master.As<CNode>();
        if (masterNode == nullptr || master == m_HeldMaster)
        {
            // No build follows: with no master, or with the held one ready, nothing would ever
            // load the node again, and a clone stuck not ready holds up every loading ancestor.
            // A held master that is still loading builds on its ready message. A clone that
            // ends ready does not pass through not ready on the way: each pass would make its
            // parent ask all of its children again, and an array of many thousand copies
            // losing their master would take minutes.
            const bool ready = masterNode == nullptr || masterNode->GetReady();
            if (this->m_OwnReady != ready)
                this->SetOwnReady(ready);
            return;
        }
        if (this->m_OwnReady)
            this->SetOwnReady(false);
        if (!masterNode->GetReady())
            return;
        m_HeldMaster = master;
        Build();
        return;
    }
    TBase::OnPropertyChanged(property);
}
