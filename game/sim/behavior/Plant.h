#pragma once
#include "game/sim/behavior/BehaviorTypes.h"

/// `Entity:Behavior:Plant`: sows the farm crop on one cell.
class CEntityBehaviorPlant final : public TBehaviorLeast<CBehavior, 512>
{
public:
    using TBehaviorLeast::TBehaviorLeast;
};
