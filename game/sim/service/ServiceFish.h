#pragma once
#include "game/sim/service/Components.h"

/// The fish service (kind 70) of fishing spots.
class CComponentFish : public CComponentService
{
public:
    CComponentFish() : CComponentService(u"Fish", kComponentKindServiceFish) {}
};
