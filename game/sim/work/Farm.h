#pragma once
// The farmers' work group (the farm area itself stands with the areas).
// Work.h first: its tail pulls in the kinds that build on the order base.
#include "game/sim/work/Work.h"

#include "game/sim/work/WorkLocal.h"

/// `Entity:Work:Farm`: farmers find their jobs at the farms; the group keeps no order of its own.
class CEntityWorkFarm : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;

    /// Whether the instance is active: nothing else is kept up to date.
    bool Update(uint16_t row) override { return IsActive(row); }
    /// The group's handling; an accepted disband request destroys the instance at once (false).
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
};
