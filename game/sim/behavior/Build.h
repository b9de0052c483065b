#pragma once
// The build behaviour (`Entity:Behavior:Build`): a worker empties a construction that still holds
// goods, fetches the material of its current stage, walks to it and adds work, stage after stage,
// resting when tired, until the construction's Build place no longer takes it (complete, disabled
// or no longer in need of repair). Work goes in only as far as the worker carries the material
// and the stage takes it, and the worker gives up exactly what went in. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

class CComponentConstitution;
class CEntityResource;

/// The share of the worker's capacity fetched for one trip.
inline constexpr float kBuildFetchShare = 0.75f;
/// The stamina a work update costs, and the level that sends the worker to rest.
inline constexpr float kBuildEffort = 1.0f / 120.0f;
inline constexpr float kBuildRestLevel = 0.01f;
/// Work on a stage without material is this much slower.
inline constexpr float kBuildPlainDivisor = 60.0f;
/// From this constitution level on the worker plays "Build", below it "BuildLow".
inline constexpr float kBuildHighLevel = 0.5f;

/// `Entity:Behavior:Build`: occupies the construction's Build service (kind 56).
class CEntityBehaviorBuild final : public CBehaviorService
{
public:
    explicit CEntityBehaviorBuild(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindBuild; }
    /// The held construction, a single instance.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// The step machine: empty, drop what is of no use, fetch, put the tool down, walk, work,
    /// rest. Running while at work; NotPossible when the place is gone or a step fails; Failed for
    /// a state it does not know.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Stops at once.
    bool Cancel(uint16_t, CEntity*, uint16_t) override { return true; }

    /// The work factor of a worker who meets a share w of the requirements:
    /// 1 + 0.25 x (1 - w^2) + 1.25 x w^2 for w above 0, else 1.
    static float RequirementFactor(float w);
    /// One work update of the worker on the construction instance: the progress it added.
    float AddWork(CEntity& actor, uint16_t actorRow, CEntity& construction, uint16_t row);
};
