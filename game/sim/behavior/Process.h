#pragma once
#include "game/sim/behavior/BehaviorTypes.h"

/// `Entity:Behavior:Process`: works a batch at a processing place.
class CEntityBehaviorProcess final : public TBehaviorServiceLeast<CBehaviorService, 128, 71>
{
public:
    using TBehaviorServiceLeast::TBehaviorServiceLeast;
};
