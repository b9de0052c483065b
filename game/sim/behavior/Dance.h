#pragma once
// Dancing: an idle person walks to a dance ground after dusk and dances until it tires of it. Main
// thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

/// `Entity:Behavior:Dance`.
class CEntityBehaviorDance final : public TBehaviorServiceLeast<CBehaviorService, 256, 69>
{
public:
    using TBehaviorServiceLeast::TBehaviorServiceLeast;
};

/// The idle start of dancing: refused (NotPossible) for the restless, the unfit and before dusk;
/// otherwise the behaviour found or made under request key 0 and run.
BehaviorStatus StartDanceBehavior(CEntityBehaviorDance& dance, CEntity& actor, uint16_t row);
