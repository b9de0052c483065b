#pragma once
// Putting down what an actor carries: `Entity:Behavior:DropLoad` gives the load of the actor's
// storage (kind 49) back to a pile or heap of the same resource (or an empty one) within reach of
// where it stands, as much as that takes; what no store nearby takes is let go (cleared), so
// that the actor can pick up another resource. `Entity:Behavior:DropTool` puts down the tool in
// hand; no tool is held in hand yet, so it is done at once. Both drops happen in one think: no
// walking. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

class CEntity;
class CNode;

/// How far (in cells) from the actor a store takes a dropped load.
inline constexpr float kDropReach = 3.0f;

/// `Entity:Behavior:DropLoad`.
class CEntityBehaviorDropLoad final : public CBehaviorDrop
{
public:
    explicit CEntityBehaviorDropLoad(const char16_t* name);

    uint32_t GetServiceKind() override;
    /// Drops the load; Done.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
};

/// `Entity:Behavior:DropTool`.
class CEntityBehaviorDropTool final : public CBehaviorDrop
{
public:
    explicit CEntityBehaviorDropTool(const char16_t* name);

    uint32_t GetServiceKind() override;
    /// Nothing is held in hand yet: Done.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
};

/// Whether the actor row carries anything the drop node would put down.
bool IsCarryingFor(CNode* dropNode, CEntity& actor, uint16_t row);

/// Drops what the actor row carries with the drop node (`Entity:Behavior:DropLoad` or
/// `:DropTool`). 0 while running, non-zero when done or when nothing is carried (2), or when the
/// node is no drop (3). Makes no behaviour instance: the drops are done within the call.
uint32_t StartDropBehavior(CNode* dropNode, CEntity& actor, uint16_t row, uint32_t target);

/// The load's part of the drop: the carried units put into stores within reach (target: the store
/// to try first, -1 none), the rest cleared. Answers the units stores took.
float DropCarriedLoad(CEntity& actor, uint16_t row, uint32_t target);
