#pragma once
// The storage jobs: fill a storage with its own resource, empty a storage (a pile) into the job's
// owner or away from it, and level a storage down to its capacity. Storage areas, buildings that
// ask for resources and process storages offer them; the fill and empty behaviours do the work.
// Main thread only.
#include "game/sim/work/TaskTarget.h"

#include <cstdint>

class CEntity;
class CEntityResource;

/// The score an empty job adds per unit of the worker's fitness, and the level job's bonus.
inline constexpr float kEmptyFitnessWeight = 1.75f;
inline constexpr float kLevelScoreBonus = 1.5f;

/// `Entity:Task:Fill`: brings the resource its target holds until the target is full.
class CEntityTaskFill : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Unload service (kind 59).
    uint32_t GetTargetServiceKind() override { return kComponentKindServiceUnload; }
    /// Runs the fill behaviour on the worker, keyed by the target.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t row) override;
    /// With 0xFFFF: non-null (the type needs resources). Otherwise what the target's storage holds;
    /// none without a target and for a construction that is neither "Production" nor "Service".
    CEntityResource* GetNeededResource(uint16_t id) override;
    /// Only an empty target shows "ResourceLack".
    bool FlagsResourceLack(uint16_t id) override;
};

/// `Entity:Task:Empty`: takes the goods of its target to the job's owner, or away from it when
/// they already lie on the owner.
class CEntityTaskEmpty : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Load service (kind 58).
    uint32_t GetTargetServiceKind() override { return kComponentKindServiceLoad; }
    /// The target's Vacant value, 1 without one.
    uint8_t GetWorkerLimit(uint16_t id) override;
    /// The target task's score, plus 1.75 x the worker's fitness when it is a real score.
    float ScoreWorker(uint16_t id, CEntity& worker, uint16_t row) override;
    /// StartActorAction(empty behaviour, source the target, destination the owner).
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t row) override;
};

/// `Entity:Task:Level`: takes away what lies in its target beyond its capacity.
class CEntityTaskLevel : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Load service (kind 58).
    uint32_t GetTargetServiceKind() override { return kComponentKindServiceLoad; }
    /// The target's Vacant value, 1 without one.
    uint8_t GetWorkerLimit(uint16_t id) override;
    /// The target task's score times the worker's fitness, plus 1.5, when it is a real score.
    float ScoreWorker(uint16_t id, CEntity& worker, uint16_t row) override;
    /// StartActorAction(empty behaviour, source the target, no destination, levelling).
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t row) override;
    /// Only a target whose storage holds more than its capacity, and then as every target job.
    bool IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target) override;
    /// Whether the storage of the target's owner holds more than its capacity.
    bool IsTargetOverCapacity(uint32_t target);
};

/// The effective "Fitness" attribute of a worker row; 1 without the component.
float GetWorkerFitness(CEntity& worker, uint16_t row);
