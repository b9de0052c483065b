#pragma once
// The build behaviour: fetch the stage's material, walk to the construction, add work.
#include "game/sim/behavior/BehaviorTypes.h"

class CEntityBehaviorBuild final : public TBehaviorServiceLeast<CBehaviorService, 1024, 56>
{
public:
    using TBehaviorServiceLeast::TBehaviorServiceLeast;
};
