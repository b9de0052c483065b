#pragma once
#include "game/sim/behavior/BehaviorTypes.h"

/// `Entity:Behavior:Milk`: makes an animal stand and draws its milk into the load.
class CEntityBehaviorMilk final : public TBehaviorServiceLeast<CBehaviorService, 64, 53>
{
public:
    using TBehaviorServiceLeast::TBehaviorServiceLeast;
};
