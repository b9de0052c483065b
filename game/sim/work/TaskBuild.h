#pragma once
// The build task: a construction that needs work (a new building, or one that has decayed below
// its repair level) lists one for its builders. The job keeps the construction's "Build" or
// "Repair" trait and its own "ResourceLack" in line with what the construction needs, one job a
// frame. Main thread only.
#include "game/sim/work/Work.h"

#include <cstdint>

class CComponentConstitution;
class CComponentRequirement;
class CEntityResource;

/// A worker counts as grown enough to build once past this share of the way from Young to Adult
/// (as -share: the test compares (Young - age) / (Adult - Young)).
inline constexpr float kBuildYoungShare = -0.75f;
/// The trait values the job gives its construction: being built, standing ready, run down.
inline constexpr float kBuildTraitBuilding = 1.0f;
inline constexpr float kBuildTraitReady = 0.1f;
inline constexpr float kBuildTraitWorn = 0.5f;
/// Less than this within the faction's reach counts as none of the needed goods.
inline constexpr float kBuildLackAmount = 0.001f;

/// `Entity:Task:Build`: a job at a construction that offers the Build service (kind 56).
class CEntityTaskBuild : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Build service (kind 56).
    uint32_t GetTargetServiceKind() override { return 56; }

    /// The task's events; 7 then refreshes one job's traits (the job at frame counter mod the
    /// live count).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// ')' takes the job's "Build" and "Repair" entries off its construction; then the task's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// Nothing for the young (before three quarters of the way from Young to Adult), for a job
    /// with a "Problem", or for a worker who carries goods the current stage does not take;
    /// otherwise the target job's score.
    float ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// Starts the build behaviour on the worker toward the construction.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// How far the worker meets the construction's requirements (0 without a requirement).
    float GetJobValue(uint16_t id, CEntity& worker, uint16_t workerRow) override;

    /// One job's refresh: the construction's "Build" / "Repair" value, the job's "ResourceLack"
    /// and "RequirementLack".
    void UpdateJobTraits(uint16_t id);

    /// The traits the job reads and writes, looked up once a game (null when the data has none).
    CEntityTrait* BuildTrait();
    CEntityTrait* RepairTrait();
    CEntityTrait* BuiltTrait();
    CEntityTrait* ProblemTrait();

private:
    void LookUpBuildTraits();

    CHandle m_Build;
    CHandle m_Repair;
    CHandle m_Built;
    CHandle m_Problem;
    bool m_BuildTraitsLookedUp = false;
};

// ---- What the build task and the build behaviour share ---------------------------------------------

/// The resource the instance's current stage still needs (a full stage passes on to the next);
/// null without a stage or when the stage names none.
CEntityResource* GetNeededStageResource(CComponentConstitution& constitution, uint16_t row);
/// The entity's "Component:Requirement", null when it has none.
CComponentRequirement* FindRequirement(CEntity& entity);
