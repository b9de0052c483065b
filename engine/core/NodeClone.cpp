// Copying property values between nodes, and mirroring a subtree onto another place of the
// tree by matching nodes by name (an earlier copy is updated in place).
#include "engine/core/NodeClone.h"
#include "engine/core/Convert.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeStack.h"
#include "engine/core/NodeType.h"

#include <algorithm>

namespace
{
std::vector<SilentCopyHandler> g_SilentCopyHandlers;

/// Replaces the target's value by the source's, converted; false (target untouched) when the
/// pair of types has no converter.
bool ConvertInto(CProperty* target, CProperty* source)
{
    void* to = target->GetValuePointer();
    const void* from = source->GetValue();
    if (to == nullptr || from == nullptr)
        return false;
    return ConvertValue(to, target->GetType(), from, source->GetType());
}

/// The source's Name (computed first when dirty) as a view of its text.
CName ViewOfName(CNode* source)
{
    const std::u16string& name = source->GetNameText();
    return CName(name.data(), static_cast<int32_t>(name.size()));
}

/// A new node of the source's type with the name; null when the type is gone or makes none.
CHandle CreateNodeLike(CNode* source, const CName& name)
{
    CNodeType* type = source->GetNodeType();
    if (type == nullptr)
        return CHandle();
    return type->CreateNode(name);
}
} // namespace

void AddSilentCopyHandler(SilentCopyHandler handler)
{
    if (handler != nullptr &&
        std::find(g_SilentCopyHandlers.begin(), g_SilentCopyHandlers.end(), handler) == g_SilentCopyHandlers.end())
        g_SilentCopyHandlers.push_back(handler);
}

void RemoveSilentCopyHandler(SilentCopyHandler handler)
{
    g_SilentCopyHandlers.erase(std::remove(g_SilentCopyHandlers.begin(), g_SilentCopyHandlers.end(), handler),
                               g_SilentCopyHandlers.end());
}

void CNode::CopyProperties(const CHandle& sourceHandle, uint64_t stamp)
{
    CHandle keepSource(sourceHandle);
    CNode* source = keepSource.As<CNode>();
    if (source == nullptr || source == this)
        return;
    // Name and Path, the first two of every node, are never copied.
    for (size_t i = 2; i < source->m_Properties.size(); ++i)
    {
        CHandle sourcePropertyHandle(source->m_Properties[i]);
        CProperty* sourceProperty = sourcePropertyHandle.As<CProperty>();
        if (sourceProperty == nullptr || (sourceProperty->GetFlags() & PropertyFlagCopied) == 0)
            continue;
        CHandle targetHandle(GetProperty(sourceProperty->GetName()));
        CProperty* target = targetHandle.As<CProperty>();
        if (target == nullptr)
            continue;
        if (sourceProperty->IsDirty())
        {
            target->AddFlags(PropertyFlagDirty);
            continue;
        }
        if ((target->GetFlags() & PropertyFlagAcceptsValues) == 0 || target->GetBindingCount() != 0 ||
            target->GetChangeStamp() < stamp)
            continue;
        if (sourceProperty->IsDefault())
        {
            if (target->IsDefault())
                continue;
            ConvertInto(target, sourceProperty);
            target->ResetChangeStamp();
            // Read by index: a handler may add or remove handlers.
            for (size_t h = 0; h < g_SilentCopyHandlers.size(); ++h)
                g_SilentCopyHandlers[h](*target);
        }
        else
        {
            ConvertInto(target, sourceProperty);
            target->NotifyChanged();
        }
        if (!keepSource.IsAlive() || !GetHandle().IsAlive())
            return;
    }
}

void CNode::Clone(CHandle& result, const CHandle& parent, const CName& rootName, bool keepExistingValues, bool deep)
{
    result.Release();
    CHandle self(GetHandle());
    // A copy made inside the subtree it copies would be met by the walk and copied again, without end.
    if (CNode* parentNode = parent.As<CNode>(); parentNode != nullptr && parentNode->IsUnder(self))
    {
        PrintLog(kLogError, u"Cannot clone node %ls into its own subtree", GetPathText().c_str());
        return;
    }
    CNodeStack sources;
    sources.Resize(static_cast<int32_t>(GetChildCount()) + 2);
    sources.Push(self);
    CNodeStack targetParents;
    targetParents.Push(parent);

    while (!sources.IsEmpty() && !targetParents.IsEmpty())
    {
        CHandle sourceHandle(sources.Top());
        sources.PopAndPushChildren();
        CHandle targetParent(targetParents.Top());
        CNode* source = sourceHandle.As<CNode>();
        const bool isTop = source == this;
        const size_t sourceChildren = source != nullptr ? source->GetChildCount() : 0;

        CHandle target;
        bool created = false;
        CNode* targetParentNode = targetParent.As<CNode>();
        // Below the top, a node whose target parent could not be made has nowhere to go: its
        // subtree is skipped rather than made detached, and the stacks stay in step.
        if (source != nullptr && (isTop || targetParentNode != nullptr))
        {
            const CName name = isTop ? rootName : ViewOfName(source);
            CHandle candidate;
            if (targetParentNode != nullptr)
                candidate = targetParentNode->FindChild(name);
            if (CNode* existing = candidate.As<CNode>())
            {
                target = candidate;
                if (existing->GetTypeHandle().Block() != source->GetTypeHandle().Block())
                {
                    CHandle replacement = CreateNodeLike(source, name);
                    if (replacement.IsAlive())
                    {
                        ReplaceNodeKeepChildren(replacement, candidate);
                        target = replacement;
                    }
                }
                if (deep)
                {
                    CNode* targetNode = target.As<CNode>();
                    const std::vector<CHandle> children = targetNode->GetChildren();
                    for (const CHandle& childHandle : children)
                    {
                        CNode* child = childHandle.As<CNode>();
                        if (child == nullptr)
                            continue;
                        if (source->FindChild(child->GetNameKey()).IsAlive())
                            continue;
                        CHandle doomed(childHandle);
                        DeleteNode(doomed);
                    }
                }
            }
            else
            {
                target = CreateNodeLike(source, name);
                if (CNode* made = target.As<CNode>())
                {
                    made->SetParent(targetParent);
                    created = true;
                }
            }
        }

        CNode* targetNode = target.As<CNode>();
        targetParents.Pop();
        targetParents.PushCopies(targetNode != nullptr ? target : GetNullHandle(),
                                 static_cast<int32_t>(sourceChildren));
        if (isTop)
        {
            result = target;
            if (!deep)
                break;
        }
        if (targetNode != nullptr && (created || !keepExistingValues))
            targetNode->CopyProperties(sourceHandle, 0);
        if (!self.IsAlive())
            break;
    }
    sources.Resize(0);
    targetParents.Resize(0);
}
