#pragma once
// Praying: a restless person walks to a shrine and prays there until the place has given what it
// can. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

/// `Entity:Behavior:Pray`.
class CEntityBehaviorPray final : public TBehaviorServiceLeast<CBehaviorService, 256, 73>
{
public:
    using TBehaviorServiceLeast::TBehaviorServiceLeast;
};

/// The idle start of praying (request key 500, unrest threshold 0.5), for a person placed on the
/// map; NotPossible otherwise.
BehaviorStatus StartPrayIdle(CEntityBehaviorPray& pray, CEntity& actor, uint16_t row);
