#pragma once
// The bury behaviour: carry a dead body into a tomb.
#include "game/sim/behavior/BehaviorTypes.h"

class CEntityBehaviorBury final : public TBehaviorLeast<CBehavior, 64>
{
public:
    using TBehaviorLeast::TBehaviorLeast;
};
