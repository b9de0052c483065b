/*
 * Lets one node stand for another in link paths. Links that pass through a Reference are kept in
 * its slot list and resolved again when ReferenceNode gets another target or the node enters or
 * leaves the disabled state. The pool variant fills ReferenceNode itself: leaving the disabled
 * state takes a free member from the pool node, entering it gives the member back. Registered pool
 * kinds supply their own acquire and release functions; for other pool nodes, disabled children
 * are the free entries and the member's state marks it as taken.
 */
#include "engine/core/Reference.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"

namespace
{
constexpr uint32_t kSavedCopiedAccepting = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

struct CPoolKind
{
    // Only the pointer is kept, so the text must live as long as the registration.
    const char16_t* typeName;
    ReferencePoolAcquire acquire;
    ReferencePoolRelease release;
};

std::vector<CPoolKind>& PoolKinds()
{
    // Built on the first call, so a registration made during static initialisation finds the list
    // ready.
    static std::vector<CPoolKind> kinds;
    return kinds;
}

// The pool kind whose type the pool node is of (the most recently registered first), or null for
// a plain node whose disabled children are the free entries.
const CPoolKind* FindPoolKind(const CNode* pool)
{
    const std::vector<CPoolKind>& kinds = PoolKinds();
    for (auto it = kinds.rbegin(); it != kinds.rend(); ++it)
    {
        // The type is looked up on each search, so a kind may be registered before its node type;
        // until that type exists the kind is passed over.
        const CNodeType* type = FindNodeType(CName(it->typeName)).As<CNodeType>();
        if (type != nullptr && pool->IsKindOf(type))
            return &*it;
    }
    return nullptr;
}

bool IsTx(const CNode* node)
{
    const CNodeType* tx = FindNodeType(CName(u"Tx")).As<CNodeType>();
    return tx != nullptr && node->IsKindOf(tx);
}
}

void RegisterReferencePoolKind(const char16_t* typeName, ReferencePoolAcquire acquire, ReferencePoolRelease release)
{
    // Growth may move the entries, so a pointer from FindPoolKind must not be kept across a
    // registration.
    PoolKinds().push_back({typeName, acquire, release});
}

// ---- Reference -------------------------------------------------------------------------------

CReference::CReference(const char16_t* name)
    : CNode(name),
      m_ReferenceNode(u"ReferenceNode", u"", u"", kSavedCopiedAccepting, kMessageStateGlobal),
      m_ReferenceTree(u"ReferenceTree", false, kSavedCopiedAccepting)
{
    m_PassingLinks.reserve(4);
    AddProperties({&m_ReferenceNode, &m_ReferenceTree});
}

CReference::~CReference()
{
    // The property members are destroyed before the CNode base, so the node's list has to let go
    // of them first.
    RemovePropertiesDownTo(&m_ReferenceNode);
    // The links that reached their target through this node lose it and wait for a new path.
    for (size_t i = 0; i < m_PassingLinks.size(); ++i)
    {
        CPropertyLink* link = m_PassingLinks[i];
        if (link == nullptr || link->GetCachedPartPointer() == nullptr)
            continue;
        link->ForgetPassedReferences(false);
        link->JoinGlobalList();
        // The holder is told last, when the link has already let go of this node.
        link->NotifyHolder();
    }
    m_PassingLinks.clear();
    m_ReferencedNode.Release();
}

const CHandle& CReference::GetReferencedTarget()
{
    m_ReferenceNode.Pull();
    return m_ReferenceNode.GetLink().GetTargetNode();
}

void CReference::AddPassingLink(CPropertyLink* link)
{
    // Reuses the first free slot: with slots A, empty, C, adding D gives A, D, C.
    // ResolvePassingLinks depends on this order.
    for (CPropertyLink*& slot : m_PassingLinks)
        if (slot == nullptr)
        {
            slot = link;
            return;
        }
    m_PassingLinks.push_back(link);
}

void CReference::RemovePassingLink(CPropertyLink* link)
{
    // The slot is emptied, not erased, so the other links keep their indexes while a walk is under
    // way.
    for (CPropertyLink*& slot : m_PassingLinks)
        if (slot == link)
            slot = nullptr;
}

void CReference::ResolvePassingLinks()
{
    // Resolving frees a link's slot and takes the first free one again, never a later one, so
    // an index walk visits each link once; entries may be freed by callbacks as it goes.
    CHandle keep(GetHandle());
    for (size_t i = 0; i < m_PassingLinks.size(); ++i)
        if (CPropertyLink* link = m_PassingLinks[i])
            link->Resolve(false);
}

void CReference::OnPropertyChanged(CProperty* property)
{
    if (property == &m_ReferenceNode)
    {
        const CHandle& target = m_ReferenceNode.GetLink().GetTargetNode();
        if (!(target == m_ReferencedNode))
        {
            // A copy, because target refers into the link, and callbacks run while resolving may
            // change it.
            CHandle newTarget(target);
            ResolvePassingLinks();
            m_ReferencedNode = newTarget;
        }
        return;
    }
    if (property == &m_ReferenceTree)
    {
        // Only this one bit follows ReferenceTree; the rest of the mask stays. Since a message
        // needs all its bits in the mask, those marked as from another node get through only while
        // ReferenceTree is on.
        uint32_t mask = m_ReferenceNode.GetMessageMask();
        if (m_ReferenceTree.Get())
            mask |= kMessageFromOtherNode;
        else
            mask &= ~static_cast<uint32_t>(kMessageFromOtherNode);
        m_ReferenceNode.SetMessageMask(mask);
        return;
    }
    if (property == &m_StateGlobalProperty)
    {
        const bool wasDisabled = GetPreviousStateGlobal() == kStateDisabled;
        const bool isDisabled = m_StateGlobalProperty.GetStoredIndex() == kStateDisabled;
        // Changes between two states that are both other than disabled leave the links as they
        // are.
        if (wasDisabled || isDisabled)
            ResolvePassingLinks();
    }
    CNode::OnPropertyChanged(property);
}

// ---- Reference:Pool --------------------------------------------------------------------------

CReferencePool::CReferencePool(const char16_t* name)
    : CReference(name),
      m_ReferencePool(u"ReferencePool", u"", u"", kSavedCopiedAccepting, kMessageStateGlobal),
      m_ReferenceDisable(u"ReferenceDisable", true, kSavedCopiedAccepting)
{
    // The pool fills ReferenceNode: it is copied to clones but neither saved nor a copy target.
    m_ReferenceNode.SetFlags(PropertyFlagCopied);
    AddProperties({&m_ReferencePool, &m_ReferenceDisable});
}

CReferencePool::~CReferencePool()
{
    // These two were added after the base's properties and leave first; the CReference destructor
    // then removes its own.
    RemovePropertiesDownTo(&m_ReferencePool);
}

void CReferencePool::OnPropertyChanged(CProperty* property)
{
    if (property == &m_StateGlobalProperty)
    {
        if (GetPreviousStateGlobal() == kStateDisabled)
            Acquire();
        else if (m_StateGlobalProperty.GetStoredIndex() == kStateDisabled)
            Release();
        // Bypasses CReference's handling of the state: here the passing links are resolved when
        // Acquire or Release changes ReferenceNode.
        CNode::OnPropertyChanged(property);
        return;
    }
    if (property == &m_ReferencePool)
    {
        // Release works from ReferenceNode, which Acquire overwrites, so giving back must come
        // first.
        Release();
        Acquire();
        return;
    }
    if (property == &m_ReferenceNode || property == &m_ReferenceTree)
    {
        CReference::OnPropertyChanged(property);
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CReferencePool::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link == m_ReferenceNode.GetHandle() && (message & kMessageStateGlobal) != 0 &&
        sender == m_ReferenceNode.GetLink().GetTargetNode() && sender.IsAlive())
    {
        // The member was disabled by someone else: it is free again.
        if (sender.As<CNode>()->IsDisabledGlobally())
            Release();
        return;
    }
    // Other messages that arrive through a live link end here; only those without one reach the
    // base.
    if (link.IsAlive())
        return;
    CNode::HandleMessage(message, sender, link);
}

void CReferencePool::Acquire()
{
    // A pool link changed while this node is disabled takes no member yet; enabling the node does.
    if (IsDisabledGlobally())
        return;
    m_ReferencePool.Pull();
    CHandle pool(m_ReferencePool.GetLink().GetTargetNode());
    CNode* poolNode = pool.As<CNode>();
    if (poolNode == nullptr || !poolNode->GetReady())
        return;
    CHandle member;
    if (const CPoolKind* kind = FindPoolKind(poolNode))
        member = kind->acquire != nullptr ? kind->acquire(poolNode) : CHandle();
    else
        member = FindChildWithState(poolNode, kStateDisabled);
    CNode* memberNode = member.As<CNode>();
    if (memberNode == nullptr)
        return;
    m_ReferenceNode.ClearFlags(PropertyFlagDirty);
    m_ReferenceNode.GetLink().SetNode(member);
    m_ReferenceNode.NotifyChanged();
    CNode* parent = GetParent();
    if (parent != nullptr && IsTx(parent) && IsTx(memberNode))
    {
        // When both this node's parent and the member are Tx nodes, the member is hung under that
        // parent. The property is found by name, so its type is checked before the cast.
        CProperty* parentProperty = memberNode->FindProperty(CName(u"Parent")).As<CProperty>();
        if (parentProperty != nullptr && parentProperty->GetType() == ValueTypeReference)
            static_cast<CPropertyReference*>(parentProperty)->SetNode(GetParentHandle());
    }
    // Enabled last, so that the reference and the parent are in place when the state change is
    // announced.
    memberNode->SetState(kStateEnabled);
}

void CReferencePool::Release()
{
    // With ReferenceDisable off the member is neither disabled nor given back, and ReferenceNode
    // goes on naming it.
    if (m_ReferenceNode.GetLink().GetText().IsEmpty() || !m_ReferenceDisable.Get())
        return;
    CHandle member(m_ReferenceNode.GetLink().GetTargetNode());
    CNode* memberNode = member.As<CNode>();
    if (memberNode == nullptr)
        return;
    // Cleared before the member is disabled: should that state change lead back into Release, it
    // finds an empty text and returns. The member handle was copied above because this call
    // empties the link.
    m_ReferenceNode.Clear();
    m_ReferencePool.Pull();
    CNode* pool = m_ReferencePool.GetLink().GetTargetNode().As<CNode>();
    const CPoolKind* kind = pool != nullptr ? FindPoolKind(pool) : nullptr;
    if (kind != nullptr && kind->release != nullptr)
        kind->release(pool, member);
    else
        // A plain pool takes its entries back disabled; without a pool the member is disabled
        // all the same, so that it does not stay enabled with nobody holding it.
        memberNode->SetState(kStateDisabled);
}

// ---- Registration ----------------------------------------------------------------------------

CNode* CreateReferenceNode(const char16_t* name)
{
    return new CReference(name);
}

CNode* CreateReferencePoolNode(const char16_t* name)
{
    return new CReferencePool(name);
}

void RegisterReferenceNodeTypes()
{
    RegisterNodeType(u"Reference", u"Represents other node", CreateReferenceNode, true);
    // The name begins with "Reference", so a link whose required type is "Reference" accepts this
    // type too.
    RegisterNodeType(u"Reference:Pool",
                     u"Represents a previously disabled node from a group. Sets parent node as parent of referenced "
                     u"object ( if objects )",
                     CreateReferencePoolNode, true);
}
