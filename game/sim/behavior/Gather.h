#pragma once
// Gathering by hand: `Entity:Behavior:Gather` drops what the worker holds, walks to a source that
// offers the gather service (kind 57) and takes portions from the source's storage into the
// worker's load until the load is full or the target amount is reached, playing an animation
// that fits the source's height. With a target amount it seeks the next source of the same
// resource when one runs dry. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cfloat>
#include <cstdint>
#include <vector>

class CEntity;

/// The target amount that means "until the load is full".
inline constexpr float kGatherNoTarget = FLT_MAX;
/// The effort one portion costs the worker's stamina.
inline constexpr float kGatherEffort = 1.0f / 180.0f;
/// The stamina level below which the worker rests before the next portion.
inline constexpr float kGatherRestLevel = 0.1f;
/// The chance per portion that the worker steps up to the source again.
inline constexpr float kGatherRewalkChance = 0.075f;

/// `Entity:Behavior:Gather`. Per instance the target amount (kGatherNoTarget: none), saved after
/// the service base's record as u32 n and the compressed F32 array.
class CEntityBehaviorGather final : public CBehaviorService
{
public:
    explicit CEntityBehaviorGather(const char16_t* name);
    ~CEntityBehaviorGather() override;

    /// The base's events, then 1 sizes the target amounts to "CountLimit" (zeroed), 3 empties
    /// them, 4 reads and 6 writes them.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The resource of the occupied source's storage as a whole-entity handle; -1 without one.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    uint32_t GetServiceKind() override { return kComponentKindServiceGather; }

    /// Finds or makes the instance for the source on the actor row (key: the source handle),
    /// occupies the source, clears the target amount and runs the instance: 0xFF03 when no
    /// instance can be had, else the run's status.
    uint32_t StartFor(CEntity& actor, uint16_t row, uint32_t service);

    /// kGatherNoTarget for an id past the capacity.
    float GetTargetAmount(uint16_t id) const;
    /// Ignored for an id past the capacity.
    void SetTargetAmount(uint16_t id, float amount);
    const std::vector<float>& GetTargetAmounts() const { return m_TargetAmounts; }

private:
    std::vector<float> m_TargetAmounts;
};

/// The animation of a gatherer at the source: "GatherHigh" when the source stands taller than the
/// worker, "Gather" above half the worker's height, else (and for a source without a Height)
/// "GatherLow".
const char16_t* GetGatherAnimation(uint32_t source, CEntity& actor, uint16_t row);

/// The new-source search of a gatherer with a target amount (FindBestServiceInstance; requester:
/// the behaviour handle): an entity with a gather service whose storage names, for the whole
/// entity, the resource the load held when the search began.
bool GatherSourceFilter(CEntity& candidate, uint32_t requester);
/// 0 when the candidate's amount covers less than 0.05 of what is still wanted; else the
/// standard service score.
float GatherSourceScore(CEntity& candidate, uint16_t instance, uint32_t requester);
