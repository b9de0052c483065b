/*
 * Small helpers that let play code reach interface nodes by path and set references that may be
 * null. Found nodes are kept in function-level handles and searched for again once dead, so a
 * rebuilt interface is picked up without a reset.
 */
#include "game/play/PlayInterface.h"

#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/logic/Switch.h"

namespace
{
/// A fixed node, resolved on first use and again only after it died or was never found.
CNode* KeptNode(CHandle& kept, const char16_t* path)
{
    if (!kept.IsAlive())
        kept = FindNodeFrom(CName(path), true, GetRootNode());
    return kept.As<CNode>();
}
} // namespace

CNode* GetPointerInput(CNode* node)
{
    // One view holds the pointer; a call from another node finds that node's own.
    static CHandle s_From;
    static CHandle s_Pointer;
    if (node == nullptr)
        return nullptr;
    // Holds a single entry: a call from another node replaces it, so callers that alternate repeat
    // the search each time.
    if (!(s_From == node->GetHandle()) || !s_Pointer.IsAlive())
    {
        s_From = node->GetHandle();
        s_Pointer = FindNodeFrom(CName(u"./Input/Pointer"), true, node->GetHandle());
    }
    return s_Pointer.As<CNode>();
}

void SetLocalPickEnabled(bool enabled)
{
    static CHandle s_Pick;
    if (CNode* pick = KeptNode(s_Pick, u"/Tarvion/Entity/Local/Set/Pick"))
        pick->SetState(enabled ? kStateEnabled : kStateDisabled);
}

void PlayGuiEffect(const char16_t* name)
{
    static CHandle s_Effects;
    CNode* effects = KeptNode(s_Effects, u"/Tarvion/GUI/Effect");
    if (effects == nullptr || name == nullptr)
        return;
    CNode* effect = effects->FindChild(CName(name)).As<CNode>();
    if (effect == nullptr)
        return;
    // A switch holds variants of the effect and is told to advance; any other node is simply
    // enabled.
    if (auto* variants = dynamic_cast<CSwitchBase*>(effect))
        variants->NextProperty().Send(effect->GetHandle());
    else
        effect->SetState(kStateEnabled);
}

void AssignNodeHandle(CHandle& held, CNode* node)
{
    held = node != nullptr ? node->GetHandle() : CHandle();
}

// A null node becomes the null handle, which clears the reference.
void SetReferenceNode(CPropertyReference& reference, CNode* node)
{
    SetReferenceNode(reference, node != nullptr ? node->GetHandle() : GetNullHandle());
}

void SetReferenceNode(CPropertyReference& reference, const CHandle& node)
{
    reference.SetTargetNode(node);
}
