#pragma once
#include "game/sim/behavior/BehaviorTypes.h"

/// `Entity:Behavior:Craft`: fetches a recipe's ingredients and works them into one unit at a craft place.
class CEntityBehaviorCraft final : public TBehaviorServiceLeast<CBehaviorService, 256, 77>
{
public:
    using TBehaviorServiceLeast::TBehaviorServiceLeast;
};
