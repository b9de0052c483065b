#pragma once
// The strip behaviour (`Entity:Behavior:Strip`): a worker takes a cutting tool (a hunting weapon
// in hand will do), walks to a carcass or other strippable thing, leaves a blood puddle at the
// first cut and cuts its constitution apart stage by stage into the load, carrying the load away
// whenever it is full or changes goods, and destroys the target when nothing is left. Without a
// cutting tool the worker strips by hand with the tool put out of sight until the work ends.
// Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

class CEntity;

/// What one cut takes before the tool, the weight and the speed: (V + 1) x 0.1 / weight.
inline constexpr float kStripCutAmount = 0.1f;
/// The stamina a cut costs, and the level that sends the worker to rest.
inline constexpr float kStripCutEffort = 1.0f / 60.0f;
inline constexpr float kStripRestLevel = 0.01f;
/// Below this constitution level nothing is left to strip.
inline constexpr float kStripUsedUpLevel = 0.0001f;
/// Beyond this squared distance (500 units) the worker hurries to the target.
inline constexpr float kStripFarDistanceSquared = 250000.0f;

/// `Entity:Behavior:Strip`: occupies the target's Strip service (kind 65). No data of its own.
class CEntityBehaviorStrip final : public CBehaviorService
{
public:
    explicit CEntityBehaviorStrip(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindServiceStrip; }
    /// ')' shows the worker's tool again when the work left it hidden; then the service's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The held target, a single instance.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// The step machine: fetch a cutting tool, walk, cut, put the load down, rest, destroy.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// The speed class of the walk to the target: 1 beyond 500 units, else 0 (0 when either
    /// position is unknown).
    static uint32_t GetWalkSpeedClass(CEntity& actor, uint16_t actorRow, uint32_t target);

private:
    /// One cut; false when nothing can hold what it cuts.
    bool Cut(uint16_t id, CEntity& actor, uint16_t actorRow, CEntity& target, uint16_t targetRow);
};
