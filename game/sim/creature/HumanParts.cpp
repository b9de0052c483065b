#include "game/sim/creature/HumanParts.h"

#include "game/sim/behavior/Wander.h"

CComponentThought::CComponentThought() : CComponent(u"Thought", kComponentKindThought)
{
    VersionProperty().Set(kThoughtVersion);
}

CComponentDead::CComponentDead() : CComponent(u"Component:Dead", kComponentKindDead) {}
