#pragma once
// The disband task: a construction asked to go is taken apart by whoever takes it. While the job
// lives its target carries the trait "Disband" and an emptying job for its goods. Main thread only.
#include "game/sim/work/Work.h"

#include <cstdint>

class CEntityTrait;

/// `Entity:Task:Disband`: a job at a construction whose Disband service (kind 5) takes it.
class CEntityTaskDisband : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;

    /// ')' with a live target takes the target's "Disband" entry (keyed by its handle) and its
    /// emptying job away; then the target task's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The target task's creation; a job made gives the target "Disband" 1.0 under its handle and
    /// asks its storage to be emptied (`Entity:Task:Empty` under the same key).
    uint16_t CreateFor(CEntity& owner, uint16_t ownerRow, uint32_t key) override;
    /// Starts the disband behaviour of the worker row on the job's target.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// A live target without a Disband component takes the job; one with it only while its
    /// disbanding is asked for.
    bool IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target) override;
    /// The Disband service (kind 5).
    uint32_t GetTargetServiceKind() override { return kComponentKindDisband; }

    /// The trait "Disband", looked up once; null when no trait defines it.
    CEntityTrait* DisbandTrait();

private:
    CHandle m_DisbandTrait;
};
