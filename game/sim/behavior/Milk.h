#pragma once
// The milk behaviour (`Entity:Behavior:Milk`): a milker puts down a load of anything else, walks
// up to the animal, makes it stand beside him (the animal's actor waits with a record the milker
// writes, held by this instance) and draws its milk into his load a portion per think, taking
// full loads away and coming back. The animal is let go when the instance ends. Main thread only.
#include "game/sim/behavior/Behavior.h"

#include <cstdint>

/// The most milk one draw takes at speed 0 (times Speed + 1 at faster speeds).
inline constexpr float kMilkDrawPortion = 1.0f / 15.0f;
/// The squared distance above which the milker walks up faster (distance 200).
inline constexpr float kMilkFarDistanceSquared = 40000.0f;
/// How far in front of the milker the animal stands, and the follow's near and far factors.
inline constexpr float kMilkStandOffset = 0.55f;

/// `Entity:Behavior:Milk`: occupies the animal's milk store (kind 53). No data of its own.
class CEntityBehaviorMilk final : public CBehaviorService
{
public:
    explicit CEntityBehaviorMilk(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindStorageMilk; }
    /// ')' lets the held animal go; '=' tests the held service again; then the service's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The held animal, a single instance.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// The step machine: drop a load of another kind, walk up, make the animal stand, draw.
    /// 0 running, 2 the animal is empty, 3 the animal is gone or cannot serve, 4 a step state
    /// it does not use or a failed start of the milking animation.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Stops at once; the animal is let go.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// Lets the animal go when this instance is what holds it: its actor's wait ends.
    void ReleaseAnimal(uint16_t id, uint32_t animal);

private:
    /// One draw of milk into the load; the next status (Running to go on).
    BehaviorStatus Draw(uint16_t id, CEntity& actor, uint16_t actorRow, uint32_t animal);
};
