#pragma once
// The herders' work group.
#include "game/sim/work/WorkLocal.h"

/// `Entity:Work:Herd`.
class CEntityWorkHerd : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;

    /// The task types the group offers: the `Entity:Task:Slaughter` node, then the
    /// `Entity:Task:Milk` node, found at the first use (again while one of them is missing).
    const std::vector<CHandle>& GetTaskTypes();

private:
    std::vector<CHandle> m_TaskTypes;
};
