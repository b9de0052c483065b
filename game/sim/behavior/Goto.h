#pragma once
// The whole trip: `Entity:Behavior:Goto` carries an actor to a goal. It leaves a container first,
// asks `Entity:Behavior:Route` for a path, walks it leg by leg through Move (shortening straight
// stretches, re-planning around new obstacles), claims the goal cell when near, waits for whoever
// stands there, rests when tired, stops at night on the region map, and enters the target
// building at the end when the request names one. The Goto requests fill the goal and target
// before they run it. Main thread only.
#include "game/sim/behavior/Behavior.h"
#include "game/sim/location/Cells.h"

#include <cstdint>
#include <string>
#include <vector>

struct CPathPoint;
class CComponentLocationMove;

/// The capacity of the Goto entity.
inline constexpr uint32_t kGotoCountLimit = 1024;
/// Within this squared distance on the local map the goal cell is claimed.
inline constexpr float kGotoClaimDistanceSq = 100.0f;
/// Within this squared distance a walker whose goal cell is held waits.
inline constexpr float kGotoWaitDistanceSq = 25.0f;
/// On the local map the goal cell is looked after only when the path is this short.
inline constexpr uint32_t kGotoNearPathPoints = 25;

/// `Entity:Behavior:Goto`. Per instance the goal (angle FLT_MAX until known), the handle of the
/// instance to enter at the end (-1: none) and the path in reverse walking order.
class CEntityBehaviorGoto final : public CBehavior
{
public:
    explicit CEntityBehaviorGoto(const char16_t* name);
    ~CEntityBehaviorGoto() override;

    /// The base's handling, then the goals, targets and paths: 1 sizes, 3 empties, 6 writes and
    /// 4 reads them.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 40 empties the new instance's path; 41 gives the goal cell up (unless the actor stands
    /// in it) and claims the actor's own cells again; then the base's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The base's text and "(%.1f,%.1f,%.1f)" with the goal.
    void GetDebugText(uint16_t id, std::u16string& text) override;

    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// The request's speed class (0 to 2), handed over right before the request runs the
    /// instance; the update reads it.
    void SetRequest(uint32_t speedClass) { m_RequestSpeedClass = speedClass; }
    uint32_t GetRequestSpeedClass() const { return m_RequestSpeedClass; }

    // ---- Per-instance data ------------------------------------------------------------------
    /// The all-zero record (nowhere) for an id outside the arrays.
    PlacementRecord GetGoal(uint16_t id) const;
    void SetGoal(uint16_t id, const PlacementRecord& goal);
    /// The instance to enter at the end, -1 for none.
    uint32_t GetTargetEntity(uint16_t id) const;
    void SetTargetEntity(uint16_t id, uint32_t handle);
    /// The path in reverse walking order (the next waypoint is back()); empty outside.
    const std::vector<CPathPoint>& GetPath(uint16_t id) const;
    std::vector<CPathPoint>* GetPathForWrite(uint16_t id);
    /// Whether the instance waits for its goal cell (step state WAIT).
    bool IsWaiting(uint16_t id) const { return GetStepState(id) == kBehaviorStepWait; }

private:
    /// The walk along the path from ENABLED: the status to answer, or Running with the state
    /// moved on to DISABLE when the path is done.
    BehaviorStatus Walk(uint16_t id, CEntity& actor, uint16_t actorRow);
    /// The other walker on the instance's goal cell; -1 when it is free or the actor's own.
    uint32_t GetGoalCellHolder(uint16_t id, CComponentLocationMove& location, uint16_t actorRow);
    /// Whether the walker waits in a Goto of its own for a goal cell the holder stands on.
    bool IsWaitingFor(uint32_t walker, uint32_t holder);

    std::vector<PlacementRecord> m_Goals;
    std::vector<uint32_t> m_TargetEntities;
    std::vector<std::vector<CPathPoint>> m_Paths;
    uint32_t m_RequestSpeedClass = 0;
};
