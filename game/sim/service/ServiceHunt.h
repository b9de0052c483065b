#pragma once
// The hunt service of animals that may be hunted: its score decides which animals hunters
// prefer (males over females, the old over the young, never a pregnant one if another will do).
// Main thread only.
#include "game/sim/service/Components.h"

#include <cstdint>

/// "Hunt" (kind 72) of huntable animals.
class CComponentServiceHunt : public CComponentService
{
public:
    CComponentServiceHunt() : CComponentService(u"Hunt", kComponentKindServiceHunt) {}
};
