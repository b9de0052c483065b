#pragma once
#include "game/sim/service/Components.h"

/// The strip service (kind 65) of carcasses and other strippable things.
class CComponentStrip : public CComponentService
{
public:
    CComponentStrip() : CComponentService(u"Strip", kComponentKindServiceStrip) {}
};
