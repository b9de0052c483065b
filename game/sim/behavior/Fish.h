#pragma once
#include "game/sim/behavior/BehaviorTypes.h"

/// `Entity:Behavior:Fish`: searches the water at a fishing spot and lands fish into the load.
class CEntityBehaviorFish final : public TBehaviorServiceLeast<CBehaviorService, 256, 70>
{
public:
    using TBehaviorServiceLeast::TBehaviorServiceLeast;
};
