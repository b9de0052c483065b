#pragma once
// Clone nodes: a `Clone` (or the transform `Tx:Clone`) instantiates below itself a copy of the
// children of a master tree, normally a node file named by its `Asset` reference; a clone right
// under a `Group:Clone` pool without an Asset of its own copies the pool's master. The copy is
// made once the master is ready, made again when the master changes, and can be brought up to
// date from a changed asset without being rebuilt. A clone reports to its parent each time its
// State crosses the Disabled boundary, which is how a pool counts the clones in use.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/nodes/transform/Tx.h"

#include <cstdint>

/// The message a clone pool sends to every clone it creates; a clone without children builds on it.
constexpr uint32_t kMessageCreatedByPool = 0x10000;

/// The clone logic shared by `Clone` (on CNode) and `Tx:Clone` (on CTx): same members, same code.
template <class TBase>
class CCloneOf : public TBase
{
public:
    /// Created Disabled, with Disabled as the State's default (node files store it only when not).
    explicit CCloneOf(const char16_t* name);
    ~CCloneOf() override;

    /// The master: Asset's target when it resolves, else the master of a `Group:Clone` parent.
    const CHandle& GetMaster();
    /// Replaces the children by a copy of the master's children (once the master is ready).
    void Build();
    /// Copies values changed in a `Group:File:Asset` master (Reset true) since the build into the
    /// existing copy; false when it cannot or the two trees part ways.
    bool Resync();
    /// Reads as not loaded and sets the mark, so that leaving Disabled resynchronises.
    virtual void Invalidate();
    /// Destroys the copy (all children).
    virtual void ClearCopy();

    /// A clone that copies a node file is a leaf for walks.
    void WalkStep(CNodeStack& stack) override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;

    CPropertyReference& AssetProperty() { return m_Asset; }
    const CHandle& GetHeldMaster() const { return m_HeldMaster; }
    uint64_t GetBuildStamp() const { return m_BuildStamp; }
    bool IsBuilding() const { return m_Building; }

protected:
    /// The master tree (`Group:File`), listening for its ready message.
    CPropertyReference m_Asset;
    /// The master last taken over through a change of Asset.
    CHandle m_HeldMaster;
    /// Change stamp taken at the end of the last build; Resync copies what changed after it.
    uint64_t m_BuildStamp = 0;
    /// Set from the start of a build until the node's Ready becomes true, so that no second build
    /// starts while the new copy is still loading.
    bool m_Building = false;
};

/// Node type `Clone`.
class CClone : public CCloneOf<CNode>
{
public:
    explicit CClone(const char16_t* name) : CCloneOf<CNode>(name) {}
};

/// Node type `Tx:Clone`: a clone placed in space (declared kind of `Clone`).
class CTxClone : public CCloneOf<CTx>
{
public:
    explicit CTxClone(const char16_t* name) : CCloneOf<CTx>(name) {}
};

extern template class CCloneOf<CNode>;
extern template class CCloneOf<CTx>;
