#pragma once
// The processing service (`Component:Service:Process`): the place where workers process the
// batch of the owner's processing store. Main thread only.
#include "game/sim/service/Components.h"

/// Workers below this effective Fitness, or smaller than this Height ratio, do not process.
inline constexpr float kProcessMinimumFitness = 0.5f;
inline constexpr float kProcessMinimumHeight = 0.5f;
/// How much the worker's Skill adds to the service score.
inline constexpr float kProcessSkillWeight = 2.5f;

class CComponentStorageProcess;

/// "Process" (kind 71): "ProcessResouceShow" (so spelled in the game's files) shows the input in
/// the worker's hands while processing.
class CComponentProcess : public CComponentServiceSwitch
{
public:
    CComponentProcess() : CComponentServiceSwitch(u"Process", kComponentKindServiceProcess, u"ProcessResouceShow") {}

    /// Usable only while the processing store of the owner instance has a product set; then the
    /// service's own test.
    bool IsUsable(uint16_t id) override;
    bool HasBaseUsability() const override { return false; }
    /// 0 for the unfit and the small; else the service score plus 2.5 x the effective Skill (1
    /// without).
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;

    /// Whether the worker visibly holds the input while processing.
    bool ShowsResource() { return IsSwitchedOn(); }
    /// The processing store that the instance works for and its row there (the owner handle's
    /// entity); null when there is none.
    CComponentStorageProcess* FindBatchStore(uint16_t id, uint16_t& row);
};
