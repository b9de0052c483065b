#pragma once
// The farmers' work group (the farm area itself stands with the areas).
#include "game/sim/work/WorkLocal.h"

/// `Entity:Work:Farm`.
class CEntityWorkFarm : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;
};
