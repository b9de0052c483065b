#pragma once
#include "game/sim/service/Components.h"

/// The slaughter service (kind 75) of livestock.
class CComponentSlaughter : public CComponentService
{
public:
    CComponentSlaughter() : CComponentService(u"Slaughter", kComponentKindServiceSlaughter) {}
};
