#pragma once
// The crop behaviour (`Entity:Behavior:Crop`): a worker cuts a plant, bush or grass down stroke
// by stroke into its load, carrying the load away whenever it is full or holds other goods, and
// at the end removes the plant, which first spreads its seeds when it grew wild. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

class CEntity;

/// What one stroke takes before the tool, the weight and the speed: (T + 1) x 0.15 / weight.
inline constexpr float kCropStrokeAmount = 0.15f;
/// The stamina a stroke costs, and the level that sends the cropper to rest.
inline constexpr float kCropStrokeEffort = 1.0f / 120.0f;
inline constexpr float kCropRestLevel = 0.01f;
/// Below this constitution level the plant is used up.
inline constexpr float kCropUsedUpLevel = 0.0001f;

/// `Entity:Behavior:Crop`: occupies the target's Crop service (kind 63). No data of its own.
class CEntityBehaviorCrop final : public CBehaviorService
{
public:
    explicit CEntityBehaviorCrop(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindServiceCrop; }
    /// The held plant, a single instance.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// The step machine: put a foreign or full load down, fetch a cropping tool (or put the held
    /// one away), walk, cut, rest, remove the plant.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

private:
    /// One stroke on the plant; false when nothing can hold what it cuts.
    bool Stroke(uint16_t id, CEntity& actor, uint16_t actorRow, CEntity& plant, uint16_t plantRow);
    /// The plant goes, seeding its surroundings first when it grew wild.
    BehaviorStatus RemovePlant(uint16_t id, uint32_t target);
};
