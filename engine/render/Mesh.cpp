/*
 * Runs a pool of instance nodes: AcquireInstance hands out a disabled child or creates a new one,
 * ReleaseInstance disables a child again, and both move m_LowestFree, the index where the next
 * search starts.
 */
#include "engine/render/Mesh.h"

#include "engine/core/Name.h"
#include "engine/core/NodePath.h"

#include <string>

CHandle CGroupInstance::AcquireInstance(uint32_t reserve)
{
    (void)reserve;
    const std::vector<CHandle>& children = GetChildren();
    for (size_t i = m_LowestFree; i < children.size(); ++i)
    {
        CNode* child = children[i].As<CNode>();
        if (child != nullptr && child->GetStateIndex() == kStateDisabled)
        {
            // The index stays on the child handed out, not one past it: until the caller enables
            // that child, the next call returns the same one.
            m_LowestFree = static_cast<uint32_t>(i);
            return children[i];
        }
    }
    // Numbers are unique while the pool only grows; a taken number (a child renamed or added
    // from a file) is skipped.
    size_t number = children.size();
    std::u16string name;
    for (;; ++number)
    {
        // With children 0, 1 and 2 the first try is 3; if a child already has that name, the next
        // try is 4.
        std::string digits = std::to_string(number);
        name.assign(digits.begin(), digits.end());
        if (FindChildIndex(CName(name.c_str(), static_cast<int32_t>(name.size()))) < 0)
            break;
    }
    return CreateNode(CName(u"Tx:Instance"), CName(name.c_str(), static_cast<int32_t>(name.size())), GetHandle());
}

void CGroupInstance::ReleaseInstance(const CHandle& pool, const CHandle& instance)
{
    CGroupInstance* group = dynamic_cast<CGroupInstance*>(pool.As<CNode>());
    CNode* member = instance.As<CNode>();
    if (group == nullptr || member == nullptr)
        return;
    int32_t index = group->IndexOfChild(instance);
    if (index < 0)
        return;
    // Lowered here, never raised: releasing child 2 while the index is 5 makes the next search
    // start at 2, while releasing child 7 leaves it at 5.
    if (static_cast<uint32_t>(index) < group->m_LowestFree)
        group->m_LowestFree = static_cast<uint32_t>(index);
    if (member->GetStateIndex() != kStateDisabled)
        member->SetState(kStateDisabled);
}

CNode* CreateTxInstanceNode(const char16_t* name)
{
    return new CTxInstance(name);
}

CNode* CreateGroupInstanceNode(const char16_t* name)
{
    return new CGroupInstance(name);
}
