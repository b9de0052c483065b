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

/// The range (near R, far S) of the hunting weapon the hunter holds (its Hunt component, kind 91).
/// False when it holds none, or when the weapon's range is empty (S <= R, the default (0, 0)
/// among them): such a weapon counts as none, and that is logged once per tool type.
bool GetHeldHuntRange(CEntity& hunter, uint16_t row, float& nearRange, float& farRange);
