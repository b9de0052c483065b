#pragma once
// The chop service that trees and other choppable things offer.
#include "game/sim/service/Components.h"

/// "Chop" (kind 64): trees; "ChopAuto" lets chopping start without the player's mark.
class CComponentChop : public CComponentServiceSwitch
{
public:
    CComponentChop() : CComponentServiceSwitch(u"Chop", kComponentKindServiceChop, u"ChopAuto") {}
};
