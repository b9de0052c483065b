#pragma once
// The smaller parts people and their bodies carry: the knowledge and
// the mark of the dead (the held tool lives in game/sim/service/Tool.h). They are the classes as
// far as the living and the dead need them to hear their messages and keep their place among the
// components; what a knowledge does belongs to the faction code. Main thread only.
#include "game/entity/Component.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/creature/Thought.h"

#include <cstdint>

/// "Component:Dead" (kind 36): marks the bodies; sleeping places that hold one are not used and
/// company seekers take its holders for the dead.
class CComponentDead final : public CComponent
{
public:
    CComponentDead();
    /// 56 (fill the panel's name, noun and description) enables the panel's "Dead" child, when it
    /// has one; every instance message is accepted.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
};
