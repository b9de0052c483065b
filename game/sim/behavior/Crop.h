#pragma once
#include "game/sim/behavior/BehaviorTypes.h"

/// `Entity:Behavior:Crop`: cuts a plant, bush or grass down stroke by stroke into the load.
class CEntityBehaviorCrop final : public TBehaviorServiceLeast<CBehaviorService, 512, 63>
{
public:
    using TBehaviorServiceLeast::TBehaviorServiceLeast;
};
