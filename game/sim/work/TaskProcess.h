#pragma once
// Processing jobs (`Entity:Task:Process`): one job is one worker's share of a batch at a
// processing place; the place's store opens them one after the other while its batch waits for
// work. Main thread only.
#include "game/sim/work/Work.h"

#include <cstdint>
#include <vector>

class CEntityTrait;

/// `Entity:Task:Process`: a job at a place that offers the Process service. Per instance the work
/// this job has put in (saved after the target task's record: u32 count and the compressed
/// array).
class CEntityTaskProcess : public CTaskTarget
{
public:
    explicit CEntityTaskProcess(const char16_t* name);

    /// The Process service (kind 71).
    uint32_t GetTargetServiceKind() override { return kComponentKindServiceProcess; }
    /// Publishes the job and starts the process behaviour on the worker under the job's handle.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// 0 for a job with "Problem"; else the target task's score.
    float ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// The worker's value of the knowledge the place's owner requires first; 0 without one.
    float GetJobValue(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// One worker to a job.
    bool HasFreePlace(uint16_t id) override { return CTask::HasFreePlace(id); }

    /// The target task's events, then 1 sizes the work done (0), 3 empties it, 6 writes and 4
    /// reads it, 7 keeps "RequirementLack" of one job a frame.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// '(' zeroes the work done; then the target task's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The first knowledge (entity kind 14) the owner of the job's target requires; null when none.
    CEntityTrait* GetRequiredKnowledge(uint16_t id);
    /// The owner of the job's target (the place's owner handle) and its row; null when gone.
    CEntity* GetBatchOwner(uint16_t id, uint16_t& row);

    float GetWorkDone(uint16_t id) const { return id < m_WorkDone.size() ? m_WorkDone[id] : 0.0f; }
    /// Adds work; answers the work done after.
    float AddWorkDone(uint16_t id, float work);

    /// The job whose step runs now: what the process behaviour's update works for (-1 none).
    static uint32_t GetCurrentJob();
    static void PublishCurrentJob(uint32_t job);

private:
    /// "RequirementLack" of the job from the requirements of its target's owner.
    void UpdateRequirementLack(uint16_t id);

    std::vector<float> m_WorkDone;
};
