#pragma once
// Speaking: an idle person walks to a speaking place and talks there, exercising one of its
// knowledges. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

/// `Entity:Behavior:Speak`.
class CEntityBehaviorSpeak final : public TBehaviorServiceLeast<CBehaviorService, 256, 68>
{
public:
    using TBehaviorServiceLeast::TBehaviorServiceLeast;
};

/// The idle start of speaking: refused (Failed) without Charisma; otherwise the behaviour found or
/// made under request key 0 and run.
BehaviorStatus StartSpeakBehavior(CEntityBehaviorSpeak& speak, CEntity& actor, uint16_t row);
