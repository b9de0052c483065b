#pragma once
#include "game/sim/service/Components.h"

/// The crop service (kind 63) of plants, bushes and grass.
class CComponentCrop : public CComponentService
{
public:
    CComponentCrop() : CComponentService(u"Crop", kComponentKindServiceCrop) {}
};
