#pragma once
#include "game/sim/behavior/BehaviorTypes.h"

/// `Entity:Behavior:Plow`: plows one farm cell with a plow tool.
class CEntityBehaviorPlow final : public TBehaviorLeast<CBehavior, 512>
{
public:
    using TBehaviorLeast::TBehaviorLeast;
};
