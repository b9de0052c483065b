#pragma once
// The disband behaviour: take a construction apart and carry back part of its material.
#include "game/sim/behavior/BehaviorTypes.h"

class CEntityBehaviorDisband final : public TBehaviorServiceLeast<CBehaviorService, 256, 5>
{
public:
    using TBehaviorServiceLeast::TBehaviorServiceLeast;
};
