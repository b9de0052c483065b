#pragma once
// Stripping jobs on carcasses and other strippable things.
#include "game/sim/work/Work.h"

/// `Entity:Task:Strip`: the behaviour fetches its own tool, so the job names none.
class CEntityTaskStrip : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// The Strip service (kind 65).
    uint32_t GetTargetServiceKind() override { return kComponentKindServiceStrip; }
    /// Starts the strip behaviour on the worker toward the job's target, occupying it.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;
};

/// The carcass an animal left: its owner (a live group or people instance) gets a strip job on
/// it, and a blood puddle marks the place. False when the caller's node (`keep`) went meanwhile.
bool LeaveCarcassForStrip(const CHandle& keep, uint32_t owner, uint32_t carcass);
