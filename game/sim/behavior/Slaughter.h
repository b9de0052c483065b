#pragma once
#include "game/sim/behavior/BehaviorTypes.h"

/// `Entity:Behavior:Slaughter`: follows an animal with a cutting tool and kills it.
class CEntityBehaviorSlaughter final : public TBehaviorServiceLeast<CBehaviorService, 64, 75>
{
public:
    using TBehaviorServiceLeast::TBehaviorServiceLeast;
};
