#pragma once
// Entering and leaving a container (a hut, a boat): walkers go in and out through the members of
// the container's group that offer "Enter" (kind 61) or "Exit" (kind 62). `Entity:Behavior:Enter`
// picks a usable, reachable entrance, walks there, plays "Enter" and goes in;
// `Entity:Behavior:Exit` picks a free exit, steps out onto it facing outward and plays "Exit".
// A container without a group has no doors: the walker goes straight in, or out onto the nearest
// free cell beside it. Main thread only.
#include "game/sim/behavior/Behavior.h"

#include <array>
#include <cstdint>
#include <vector>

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
    /// The service behaviour's events, then the 16-byte records: 1 sizes and zeroes them, 3
    /// empties them, 6 writes and 4 reads them (U32 count, compressed array).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// Done (2) once the actor stands outside; refused (4) without a container; running while it
    /// waits for a free exit or plays "Exit".
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// Per instance a record only the saved game carries (zero).
    using CExitRecord = std::array<uint32_t, 4>;
    const std::vector<CExitRecord>& GetRecords() const { return m_Records; }

private:
    std::vector<CExitRecord> m_Records;
};

/// Puts the actor into the container instance; the behaviour status.
BehaviorStatus StartEnterBehavior(CBehavior& enter, CEntity& actor, uint16_t row, uint32_t container);
/// Takes the actor out of its container; the behaviour status.
BehaviorStatus StartExitBehavior(CBehavior& exit, CEntity& actor, uint16_t row);
