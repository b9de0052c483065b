#include "game/sim/creature/Thought.h"

CComponentThought::CComponentThought() : CComponent(u"Thought", kComponentKindThought)
{
    VersionProperty().Set(kThoughtVersion);
}
