#pragma once
// Hunting: the hunter takes its weapon, puts down any load, stalks the prey, throws from within
// its weapon's range until a throw kills, and walks to the kill. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

/// `Entity:Behavior:Hunt`.
class CEntityBehaviorHunt final : public TBehaviorServiceLeast<CBehaviorService, 64, 72>
{
public:
    using TBehaviorServiceLeast::TBehaviorServiceLeast;
};

