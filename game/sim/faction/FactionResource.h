#pragma once
// The trade pair of computer peoples: per people instance the good it offers and the good it
// wants, each with a level between 0 and 1; trade parties exchange at these terms and raids make
// the people draw a new pair. Main thread only.
#include "game/entity/Component.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>

/// `Component:Faction:Resource` (kind 81).
class CComponentFactionResource : public CComponent
{
public:
    CComponentFactionResource() : CComponent(u"Component:Faction:Resource", kComponentKindFactionResource) {}
};
