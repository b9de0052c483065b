#pragma once
// Entering and leaving a container (a hut, a boat): `Entity:Behavior:Enter` puts its actor into
// the target instance and `Entity:Behavior:Exit` takes it out again onto a reachable cell beside
// the container. Both are done in one update; the walk to the door and the door's service
// bookkeeping come with the service behaviours. Main thread only.
#include "game/sim/behavior/Behavior.h"

#include <cstdint>

/// `Entity:Behavior:Enter` (service kind 61): the actor goes into its target through the
/// location's SetContainer.
class CEntityBehaviorEnter final : public CBehaviorService
{
public:
    explicit CEntityBehaviorEnter(const char16_t* name);

    uint32_t GetServiceKind() override { return 61; }
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// Done (2) once the actor is inside; NotPossible when the target is gone or holds nothing.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

private:
    friend BehaviorStatus StartEnterBehavior(CBehavior& enter, CEntity& actor, uint16_t row, uint32_t container);

    /// The container asked for by the run under way, for a container without an entrance service
    /// (which the service link does not hold).
    uint16_t m_PendingId = 0xFFFF;
    uint32_t m_PendingTarget = 0xFFFFFFFFu;
};

/// `Entity:Behavior:Exit` (service kind 62): the actor leaves its container onto a reachable cell
/// beside it.
class CEntityBehaviorExit final : public CBehaviorService
{
public:
    explicit CEntityBehaviorExit(const char16_t* name);

    uint32_t GetServiceKind() override { return 62; }
    /// Done (2) once the actor stands outside (or was in no container); NotPossible when no
    /// cell beside the container takes it.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
};

/// Puts the actor into the container instance; the behaviour status.
BehaviorStatus StartEnterBehavior(CBehavior& enter, CEntity& actor, uint16_t row, uint32_t container);
/// Takes the actor out of its container; the behaviour status.
BehaviorStatus StartExitBehavior(CBehavior& exit, CEntity& actor, uint16_t row);
