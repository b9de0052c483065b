#pragma once
// The disband behaviour: take a construction apart and carry back part of its material. The worker
// empties the construction's storage first, puts down what it holds, walks over and removes the
// constitution stage by stage from the end; each update's share of the removed material goes into
// its load, and what the load cannot take back stays in the construction. Once nothing is left the
// construction is destroyed with the successor its node names. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

/// The walk to the construction: speed class 0, a random ring cell facing it, 0.5 units off,
/// keeping the goal, and a 0.9 chance to wait at a blocked goal.
inline constexpr uint32_t kDisbandGotoSpeed = 0;
inline constexpr uint32_t kDisbandGotoApproach = 2;
inline constexpr float kDisbandGotoDistance = 0.5f;
inline constexpr float kDisbandGotoRetry = 0.9f;
/// The stamina an update's work costs, and the level that sends the worker to rest.
inline constexpr float kDisbandEffort = 1.0f / 240.0f;
inline constexpr float kDisbandRestLevel = 0.01f;
/// The removal per update is this over the "Disband" share (and the resource's weight).
inline constexpr float kDisbandRateFactor = 2.0f;
/// A stage without a resource is removed as if its material weighed this much.
inline constexpr float kDisbandPlainWeight = 60.0f;
/// Below this constitution level nothing is left of the construction.
inline constexpr float kDisbandGoneLevel = 0.0001f;
/// The constitution level from which the worker plays "Build" rather than "BuildLow".
inline constexpr float kDisbandHighLevel = 0.5f;

/// `Entity:Behavior:Disband`: occupies the construction's Disband service (kind 5). No data of
/// its own beyond the service record.
class CEntityBehaviorDisband final : public CBehaviorService
{
public:
    explicit CEntityBehaviorDisband(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindDisband; }
    /// The held construction, a single instance.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// TODO -> DROP TOOL -> MOVE -> ENABLE -> ENABLED (work) ... -> DONE; DROP LOAD when the worker
    /// carries something else than the stage's material or a full load; REST when tired. 0
    /// running, 2 when the construction is gone, 3 failed or given up, 4 an unknown state.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Stops at once; the place goes with the instance.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
};

/// What one update's work asks of the constitution, before the worker's load limits it: the
/// removal (at most 0) for a worker of the given fitness, at the game's speed setting, with the
/// "Disband" share, the stage resource's weight (0: a stage without resource), the constitution's
/// scale (0 counting as 1) and what is left of the stage. A share that is not above 0 removes at
/// the rate of a share of 1.
float ComputeDisbandRemoval(float fitness, uint32_t speed, float share, float weight, float scale, float remaining);
