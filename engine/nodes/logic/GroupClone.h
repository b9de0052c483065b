#pragma once
// Clone pools and clone nodes. A `Group:Clone` keeps a pool of clones as its children: a free
// clone is Disabled, one in use is not; callers acquire clones, enable and fill them, and release
// them again, so that panels show changing lists without making and destroying nodes.
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/PropertyString.h"
#include "engine/nodes/transform/Tx.h"

/// Node type `Group:Clone`.
class CGroupClone : public CClearableGroup
{
public:
    explicit CGroupClone(const char16_t* name);
    ~CGroupClone() override;

    /// Creates one clone below the pool, Disabled, of the pool's clone type; an empty name gives
    /// the next free number name. The null holder when the clone type cannot make a node.
    const CHandle& CreateClone(const CName& name);
    /// The clone of that name (a new one when none has it); with an empty name the next free
    /// clone, or a new one. The clone answered is touched. The caller enables it.
    static const CHandle& AcquireByName(CGroupClone* pool, const CName& name);
    /// The first free clone at or after the free-slot cursor (the cursor moves to it), or null.
    const CHandle& FindNextFree();
    /// Makes the clone free (Disabled, notified) and moves the cursor back to it when it lies
    /// before the cursor. A clone that is not among the pool's children is only disabled.
    static void Release(CGroupClone* pool, const CHandle& clone);

    CPropertyString& AssetTypeProperty() { return m_AssetTypeProperty; }
    uint32_t GetFreeCursor() const { return m_FreeCursor; }

private:
    CPropertyString m_AssetTypeProperty;
    /// Where FindNextFree starts: no free clone lies before it.
    uint32_t m_FreeCursor = 0;
};

/// Node type `Clone`: builds a copy of another node tree below itself.
class CClone : public CNode
{
public:
    explicit CClone(const char16_t* name);
};

/// Node type `Tx:Clone`: a transform that is a clone (declared kind of `Clone`).
class CTxClone : public CTx
{
public:
    explicit CTxClone(const char16_t* name);
};
