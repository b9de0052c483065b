#pragma once
// The slaughter behaviour (`Entity:Behavior:Slaughter`): the worker fetches a cutting tool, puts
// down a load, follows the animal (faster the nearer it is) and, once the one-shot "Slaughter"
// animation has played within reach, kills it with the "Hit" effect; the animal dies through its
// "OnInstanceDestroy" successor with the cause "Die". Main thread only.
#include "game/sim/behavior/Behavior.h"

#include <cstdint>

/// The follow's speed class at a planar distance d from the animal: 2 below 25, 1 below 75,
/// 0 below 200, 1 beyond.
uint32_t SlaughterFollowSpeed(float distance);

/// `Entity:Behavior:Slaughter`: occupies the animal's slaughter service (kind 75). No data of
/// its own.
class CEntityBehaviorSlaughter final : public CBehaviorService
{
public:
    explicit CEntityBehaviorSlaughter(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindServiceSlaughter; }
    /// The held animal, a single instance.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// The step machine: fetch the tool, drop the load, follow, strike. 0 running, 3 the animal's
    /// service is gone or a step failed, 4 a step state it does not use.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
};
