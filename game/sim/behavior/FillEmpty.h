#pragma once
// The storage behaviours: `Entity:Behavior:Fill` fetches its target's own resource and drops it
// into the target until it is full; `Entity:Behavior:Empty` picks the goods of a source up and
// drops them at a destination (or wherever the drop puts them), until the source is empty or, when
// levelling, no longer over its capacity. Both pause once before each pick. Their parameters come
// with each run from the job's step, not from saved state. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

class CEntity;

/// `Entity:Behavior:Fill`: occupies the target's Unload place while it fetches.
class CEntityBehaviorFill final : public CBehaviorService
{
public:
    explicit CEntityBehaviorFill(const char16_t* name);

    /// The Unload service (kind 59).
    uint32_t GetServiceKind() override;
    /// TODO -> DROP TOOL (wait) -> PICK LOAD -> DROP LOAD -> PICK LOAD ... until the target is full.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Stops at once (the place goes with the instance).
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// The target the next Update works for (set by the starter right before it runs).
    static void SetArguments(uint32_t target);
};

/// `Entity:Behavior:Empty`.
class CEntityBehaviorEmpty final : public CBehavior
{
public:
    explicit CEntityBehaviorEmpty(const char16_t* name);

    /// TODO -> DROP TOOL (wait) -> PICK LOAD -> DROP LOAD -> TODO ... until the source is empty
    /// (levelling: within its capacity).
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// The source, destination (-1: wherever the drop puts it) and level flag of the next Update.
    static void SetArguments(uint32_t source, uint32_t destination, bool level);
};

/// Finds or makes the behaviour on the actor row keyed by the source, hands source, destination
/// and level flag over and runs it: its status, 3 when no instance can be made or the behaviour is
/// no fill or empty behaviour.
uint32_t StartActorAction(CBehavior& behaviour, CEntity& actor, uint16_t row, uint32_t source, uint32_t destination,
                          bool level);

/// The fill job's start: the fill behaviour keyed and parameterised by the target; 3 when no
/// instance can be made.
uint32_t StartFillBehavior(CBehavior& fill, CEntity& actor, uint16_t row, uint32_t target);
