#pragma once
// The mesh module's node types that the engine registers: the instance transform and the pool of
// instances. Stand-ins for now: they carry what other subsystems reach today (the pool's hand-out
// and give-back); the instancer comes with the mesh subsystem. The shapes live in render/shape.
#include "engine/core/Node.h"

#include <cstdint>

/// `Tx:Instance`: one member of a `Group:Instance` pool.
class CTxInstance : public CNode
{
public:
    explicit CTxInstance(const char16_t* name) : CNode(name) {}
};

/// `Group:Instance`: a pool of `Tx:Instance` children; a Disabled child is free.
class CGroupInstance : public CClearableGroup
{
public:
    explicit CGroupInstance(const char16_t* name) : CClearableGroup(name) {}

    /// The first Disabled child at or after the lowest free index, else a new `Tx:Instance`
    /// child named by its number. The caller enables it. reserve: room the caller expects to use.
    virtual CHandle AcquireInstance(uint32_t reserve);
    /// Gives back a child: lowers the lowest free index to its position and disables it unless
    /// it is Disabled already. Nodes that are not children are left alone.
    static void ReleaseInstance(const CHandle& pool, const CHandle& instance);

    uint32_t GetLowestFreeIndex() const { return m_LowestFree; }

private:
    uint32_t m_LowestFree = 0;
};

CNode* CreateTxInstanceNode(const char16_t* name);
CNode* CreateGroupInstanceNode(const char16_t* name);
