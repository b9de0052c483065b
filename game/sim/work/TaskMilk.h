#pragma once
// Milking and slaughtering jobs on livestock: a milker walks to an animal whose milk store holds
// milk; a slaughterer with a cutting tool follows an animal (marked by the player, or picked by
// the herders because it is old) and kills it, and the carcass it leaves is offered for
// stripping. Main thread only.
#include "game/sim/work/Work.h"

#include <cstdint>

/// `Entity:Task:Milk`: a job at an animal whose milk store (kind 53) serves.
class CEntityTaskMilk : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The milk storage (kind 53).
    uint32_t GetTargetServiceKind() override { return kComponentKindStorageMilk; }
    /// Starts the milk behaviour of the worker row on the job's animal.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;
};

/// `Entity:Task:Slaughter`: a job at an animal whose slaughter service (kind 75) serves.
class CEntityTaskSlaughter : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Slaughter service (kind 75).
    uint32_t GetTargetServiceKind() override { return kComponentKindServiceSlaughter; }
    /// The cutting tool (kind 90).
    uint32_t GetToolKind() override { return kComponentKindToolCut; }
    /// Starts the slaughter behaviour of the worker row on the job's animal.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// The herders never pick a pregnant animal nor one that is not old; then the base test.
    bool IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target) override;
    /// '=' for the job's own animal, dying with a carcass: the carcass gets a strip job (for the
    /// animal's owning group, else the job's owner) and a blood puddle; then the base's handling,
    /// which ends the job.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
};
