#pragma once
// Reference nodes: a `Reference` stands in the tree for another node, so that path lookups that
// step onto it continue in the referenced node's subtree; every link whose path ran through it
// is resolved again when the reference changes. `Reference:Pool` takes the node it references
// from a pool (a Group:Clone, a Group:Instance, or any node whose disabled children are free
// entries), enables it while the pool reference is enabled and gives it back when disabled.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

#include <vector>

class CPropertyLink;

/// The node type `Reference`.
class CReference : public CNode
{
public:
    explicit CReference(const char16_t* name);
    ~CReference() override;

    void OnPropertyChanged(CProperty* property) override;

    /// The target of ReferenceNode (pulled when dirty); the null holder when it has none.
    const CHandle& GetReferencedTarget();

    /// Notes a link whose resolution passed through this node (the first free slot is reused).
    void AddPassingLink(CPropertyLink* link);
    /// Frees the link's slot.
    void RemovePassingLink(CPropertyLink* link);
    /// Resolves again every link that passed through this node.
    void ResolvePassingLinks();
    const std::vector<CPropertyLink*>& GetPassingLinks() const { return m_PassingLinks; }

    CPropertyReference& ReferenceNodeProperty() { return m_ReferenceNode; }
    CPropertyBool& ReferenceTreeProperty() { return m_ReferenceTree; }

protected:
    CPropertyReference m_ReferenceNode;
    /// True also passes messages sent on behalf of other nodes (bit 0x40000000 in the mask).
    CPropertyBool m_ReferenceTree;
    /// Links whose last resolution passed through this node; null entries are free.
    std::vector<CPropertyLink*> m_PassingLinks;
    /// The target of ReferenceNode as last seen by OnPropertyChanged.
    CHandle m_ReferencedNode;
};

/// The node type `Reference:Pool`.
class CReferencePool final : public CReference
{
public:
    explicit CReferencePool(const char16_t* name);
    ~CReferencePool() override;

    void OnPropertyChanged(CProperty* property) override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;

    /// Takes a member from the pool (while this node is not Disabled and the pool is ready).
    void Acquire();
    /// Gives the member back (when ReferenceDisable is true).
    void Release();

    CPropertyReference& ReferencePoolProperty() { return m_ReferencePool; }
    CPropertyBool& ReferenceDisableProperty() { return m_ReferenceDisable; }

private:
    CPropertyReference m_ReferencePool;
    CPropertyBool m_ReferenceDisable;
};

/// How a pool of a given node type hands out a member and takes it back (Group:Clone and
/// Group:Instance register theirs); a pool of no registered kind hands out its first Disabled
/// child and takes members back by disabling them.
using ReferencePoolAcquire = CHandle (*)(CNode* pool);
using ReferencePoolRelease = void (*)(CNode* pool, const CHandle& member);
void RegisterReferencePoolKind(const char16_t* typeName, ReferencePoolAcquire acquire, ReferencePoolRelease release);

CNode* CreateReferenceNode(const char16_t* name);
CNode* CreateReferencePoolNode(const char16_t* name);

/// Registers `Reference` and `Reference:Pool` (the engine start calls it; registering again only
/// redefines).
void RegisterReferenceNodeTypes();
