#pragma once
// The hunt service of animals that may be hunted: its score decides which animals hunters
// prefer (males over females, the old over the young, never a pregnant one if another will do).
// Main thread only.
#include "game/sim/service/Components.h"

#include <cstdint>

class CEntity;

/// "Hunt" (kind 72) of huntable animals.
class CComponentServiceHunt : public CComponentService
{
public:
    CComponentServiceHunt() : CComponentService(u"Hunt", kComponentKindServiceHunt) {}
};

/// The range (near R, far S) of the hunting weapon the hunter holds (its Hunt component, kind 91).
/// False when it holds none, or when the weapon's range is empty (S <= R, the default (0, 0)
/// among them): such a weapon counts as none, and that is logged once per tool type.
bool GetHeldHuntRange(CEntity& hunter, uint16_t row, float& nearRange, float& farRange);
