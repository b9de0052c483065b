#include "engine/nodes/logic/GroupClone.h"

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/StringTable.h"

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kMaxNumberName = 99999;
} // namespace

CGroupClone::CGroupClone(const char16_t* name)
    : CClearableGroup(name), m_AssetTypeProperty(u"AssetType", u"Tx:Clone", kSavedFlags)
{
    AddProperty(&m_AssetTypeProperty);
}

CGroupClone::~CGroupClone()
{
    RemoveProperty(&m_AssetTypeProperty);
}

const CHandle& CGroupClone::CreateClone(const CName& name)
{
    CName cloneName = name;
    if (cloneName.IsEmpty())
    {
        // The first number name no child has yet.
        uint32_t n = static_cast<uint32_t>(GetChildCount());
        while (n <= kMaxNumberName && FindChildIndex(GetNumberName(n)) >= 0)
            ++n;
        if (n > kMaxNumberName)
        {
            PrintLog(8, u"Clone pool '%ls' has no free clone name left", GetPathText().c_str());
            return GetNullHandle();
        }
        cloneName = GetNumberName(n);
    }
    const std::u16string& typeName = m_AssetTypeProperty.Get();
    CHandle clone = ::CreateNode(CName(typeName.c_str()), cloneName, GetHandle());
    CNode* node = clone.As<CNode>();
    if (node == nullptr)
        return GetNullHandle();
    node->SetState(kStateDisabled);
    const int32_t index = FindChildIndex(node->GetNameKey());
    return index >= 0 ? GetChild(static_cast<size_t>(index)) : GetNullHandle();
}

const CHandle& CGroupClone::AcquireByName(CGroupClone* pool, const CName& name)
{
    if (pool == nullptr)
        return GetNullHandle();
    const CHandle* found = nullptr;
    if (!name.IsEmpty())
    {
        const int32_t index = pool->FindChildIndex(name);
        if (index >= 0)
            found = &pool->GetChild(static_cast<size_t>(index));
        else
            found = &pool->CreateClone(name);
    }
    else
    {
        found = &pool->FindNextFree();
        if (found->IsNull() || !found->IsAlive())
            found = &pool->CreateClone(CName());
    }
    if (CNode* node = found->As<CNode>())
        node->Touch();
    return *found;
}

const CHandle& CGroupClone::FindNextFree()
{
    for (size_t i = m_FreeCursor; i < GetChildCount(); ++i)
    {
        CNode* child = GetChild(i).As<CNode>();
        if (child != nullptr && child->GetStateIndex() == kStateDisabled)
        {
            m_FreeCursor = static_cast<uint32_t>(i);
            return GetChild(i);
        }
    }
    m_FreeCursor = static_cast<uint32_t>(GetChildCount());
    return GetNullHandle();
}

void CGroupClone::Release(CGroupClone* pool, const CHandle& clone)
{
    CNode* node = clone.As<CNode>();
    if (node == nullptr)
        return;
    if (node->GetStateIndex() != kStateDisabled)
        node->SetState(kStateDisabled);
    if (pool == nullptr)
        return;
    const int32_t index = pool->IndexOfChild(clone);
    if (index >= 0 && static_cast<uint32_t>(index) < pool->m_FreeCursor)
        pool->m_FreeCursor = static_cast<uint32_t>(index);
}

CClone::CClone(const char16_t* name) : CNode(name) {}
CTxClone::CTxClone(const char16_t* name) : CTx(name) {}
