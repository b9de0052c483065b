#pragma once
// The process behaviour (`Entity:Behavior:Process`): a worker on a process job fetches the tool
// the product asks for, puts down what it carries, walks to the place and works the batch, one
// job's share of it, resting when tired; the input may show in its hands meanwhile. Main thread
// only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

class CComponentStorageProcess;
class CEntityResource;

/// The stamina a work update costs, and the level that sends the worker to rest.
inline constexpr float kProcessEffort = 1.0f / 60.0f;
inline constexpr float kProcessRestLevel = 0.01f;
/// The training amount of a work step, per job's work and Skill.
inline constexpr float kProcessTrainAmount = 59.999996f;
inline constexpr float kProcessTrainFactor = 0.5f;
/// Work per unit of "CraftWork": a game hour.
inline constexpr float kProcessWorkMinutes = 60.0f;

/// `Entity:Behavior:Process`: occupies the Process service (kind 71) of the job's place.
class CEntityBehaviorProcess final : public CBehaviorService
{
public:
    explicit CEntityBehaviorProcess(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindServiceProcess; }
    /// The whole-entity handle of the product of the occupied place's batch; -1 without a place.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// The step machine of the current process job: fetch the tool, drop the tool and the load,
    /// walk, work, rest. Running; Done when the job's share is done; Failed without a place (or
    /// in a state it does not know); a walk's failure.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Stops at once.
    bool Cancel(uint16_t, CEntity*, uint16_t) override { return true; }
    /// ')' empties the worker's "Resource" slot; then the service's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Publishes the job (a process task's handle) and finds or makes the behaviour on the worker
    /// row under it, then runs it; NotPossible when none can be had.
    BehaviorStatus StartFor(uint32_t job, CEntity& worker, uint16_t row);

    /// The work factor of a worker whose value of the required knowledge is k:
    /// 1 + 0.25 x (1 - k^2) + 1.25 x k^2 for k above 0, else 1.
    static float KnowledgeFactor(float k);

private:
    /// One work step on the batch for the job: Done when the job's share is done, else Running.
    BehaviorStatus WorkStep(CEntity& actor, uint16_t actorRow, uint32_t job, CComponentStorageProcess& store,
                            uint16_t batch);
    /// Shows the batch's input in the worker's "Resource" slot.
    void ShowInput(CEntity& actor, uint16_t actorRow, CEntityResource* input);
    /// The looping sequence named after the behaviour, toward the place; Running.
    BehaviorStatus PlayWork(CEntity& actor, uint16_t actorRow, uint32_t place);
};
