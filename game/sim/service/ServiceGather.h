#pragma once
// The gather service that plants, skeletons and heaps offer: what their storage holds, taken by
// hand.
#include "game/sim/service/Components.h"

/// "Gather" (kind 57): "GatherOnProduction" limits gathering to the production season.
class CComponentGather : public CComponentServiceSwitch
{
public:
    CComponentGather() : CComponentServiceSwitch(u"Gather", kComponentKindServiceGather, u"GatherOnProduction") {}
};
