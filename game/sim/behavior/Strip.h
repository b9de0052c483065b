#pragma once
#include "game/sim/behavior/BehaviorTypes.h"

/// `Entity:Behavior:Strip`: cuts a carcass or other strippable thing apart into the load.
class CEntityBehaviorStrip final : public TBehaviorServiceLeast<CBehaviorService, 64, 65>
{
public:
    using TBehaviorServiceLeast::TBehaviorServiceLeast;
};
