/*
 * Drives a worker through a process job as a step machine that stops and resumes between thinks.
 * StartFor publishes the job before running the behaviour, because Update takes the job from
 * CEntityTaskProcess and not from an argument. Update looks up job, place and batch afresh, then
 * moves through tool, load, walk, work and rest until a step has to wait. WorkStep feeds one rate
 * into two counts: the batch's progress in the store, and the job's own work, which decides when
 * this worker is done. Calls made on the way can end the behaviour or the job, so liveness is
 * tested after them.
 */
#include "game/sim/behavior/Process.h"

#include "game/entity/Definition.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceCraft.h"
#include "game/sim/service/ServiceProcess.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/TaskProcess.h"

#include <cmath>

namespace
{
/// The walk to the place: speed class 0, a random ring cell facing it, right at it, keeping the
/// goal, and a 0.9 chance to wait at a blocked goal.
constexpr uint32_t kProcessGotoSpeed = 0;
constexpr uint32_t kProcessGotoApproach = 2;
constexpr float kProcessGotoDistance = 0.0f;
constexpr float kProcessGotoRetry = 0.9f;
/// More state changes than one update can make without answering: a guard against a loop.
constexpr uint32_t kProcessPassLimit = 16;
/// The worker's slot that shows the input.
constexpr const char16_t* kProcessResourceSlot = u"Resource";

// Comparisons made on the result ignore the upper bits of a status: 0x0102 and 0x0002 read the
// same.
uint8_t ProcessLowByte(uint32_t status)
{
    return static_cast<uint8_t>(status & 0xFFu);
}

// Null for a handle that names no instance, an entity that is gone, or a component of another
// type, so callers test the result before asking for a batch or a free place.
CComponentProcess* FindProcessService(uint32_t place)
{
    CEntity* entity = IsInstanceHandle(place) ? ResolveInstanceEntity(place) : nullptr;
    return entity != nullptr ? dynamic_cast<CComponentProcess*>(entity->GetComponentOfKind(kComponentKindServiceProcess))
                             : nullptr;
}

// The value is used as a factor, so a missing attribute gives the neutral 1 and not 0, which would
// stop the work.
float ProcessEffectiveOrOne(CEntity& entity, uint16_t row, uint32_t kind)
{
    auto* attribute = FindComponentAs<CComponentAttribute>(&entity, kind);
    return attribute != nullptr ? attribute->GetEffectiveValue(row) : 1.0f;
}

CEntityTaskProcess* KeptProcessTask()
{
    return GetKeptNodeHandle<CEntityTaskProcess>().As<CEntityTaskProcess>();
}

/// The live process task instance a handle names; 0xFFFF otherwise.
uint16_t ProcessLiveJob(CEntityTaskProcess* tasks, uint32_t job)
{
    // The handle must resolve to this very entity, since its row number is then used on tasks; a
    // row of another entity would pick an unrelated job. A valid result also tells the caller that
    // tasks is not null.
    if (tasks == nullptr || !IsInstanceHandle(job) || ResolveInstanceEntity(job) != tasks)
        return kNoInstanceId;
    return tasks->IsInstanceLive(HandleInstanceId(job)) ? HandleInstanceId(job) : kNoInstanceId;
}
} // namespace

CEntityBehaviorProcess::CEntityBehaviorProcess(const char16_t* name) : CBehaviorService(name, 128) {}

float CEntityBehaviorProcess::KnowledgeFactor(float k)
{
    // Written as a negated test so that NaN takes this branch too.
    if (!(k > 0.0f))
        return 1.0f;
    const float square = k * k;
    // The sum equals 1.25 + k^2: k = 0.5 gives 1 + 0.1875 + 0.3125 = 1.5, and k = 1 gives 2.25.
    // The factor therefore jumps from 1 to about 1.25 as soon as k is above 0, and it is not
    // capped for k above 1.
    return 1.0f + 0.25f * (1.0f - square) + 1.25f * square;
}

uint32_t CEntityBehaviorProcess::GetTarget(uint16_t id, uint32_t& single)
{
    single = 0;
    const uint32_t place = GetStoredService(id);
    CComponentProcess* service = FindProcessService(place);
    uint16_t row = kNoInstanceId;
    CComponentStorageProcess* store = service != nullptr ? service->FindBatchStore(HandleInstanceId(place), row) : nullptr;
    CEntityResource* product = store != nullptr ? store->GetProduct(row) : nullptr;
    // The row part is kNoInstanceId, so the handle names the product as a whole, matching the 0 in
    // single. A null at any lookup above ends here as no target.
    return product != nullptr ? MakeInstanceHandle(product->GetEntityTypeId(), kNoInstanceId) : kNoInstanceHandle;
}

bool CEntityBehaviorProcess::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageDestroyed)
    {
        const uint32_t actor = GetActor(id);
        CEntity* worker = IsInstanceHandle(actor) ? ResolveInstanceEntity(actor) : nullptr;
        CComponent3DTx* visual = worker != nullptr ? GetEntityVisualTx(*worker) : nullptr;
        const uint16_t row = HandleInstanceId(actor);
        // A live visual implies a worker that is not null, but the worker's row may be gone while
        // its entity remains, so the row is tested before its slot is touched.
        if (visual != nullptr && worker->IsInstanceLive(row) &&
            visual->FindSlotNode(row, CName(kProcessResourceSlot)).IsAlive())
            visual->SetSlotTarget(row, CName(kProcessResourceSlot), CHandle());
    }
    return CBehaviorService::OnInstanceMessage(id, code, argument, second);
}

BehaviorStatus CEntityBehaviorProcess::StartFor(uint32_t job, CEntity& worker, uint16_t row)
{
    auto* actor = FindComponentAs<CComponentActor>(&worker, kComponentKindActor);
    if (actor == nullptr)
        return kBehaviorStatusNotPossible;
    // Must come before RunBehavior: Update reads the job back with GetCurrentJob.
    CEntityTaskProcess::PublishCurrentJob(job);
    const CHandle keep(GetHandle());
    // The job's handle makes the key, and the same key goes to RunBehavior, so the row found here
    // and the request that is run belong together.
    const uint16_t id = actor->FindOrCreateBehavior(row, *this, ServiceRequestKey(job));
    if (id == kNoInstanceId || !keep.IsAlive())
        return kBehaviorStatusNotPossible;
    return actor->RunBehavior(row, *this, id, ServiceRequestKey(job));
}

BehaviorStatus CEntityBehaviorProcess::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusNotPossible;
    // 1. The place of the current job; a place without room counts as none.
    CEntityTaskProcess* tasks = KeptProcessTask();
    const uint32_t job = CEntityTaskProcess::GetCurrentJob();
    const uint16_t jobId = ProcessLiveJob(tasks, job);
    const uint32_t target = jobId != kNoInstanceId ? tasks->GetTarget(jobId) : kNoInstanceHandle;
    // Only a changed target is checked for room. A place already held is kept without asking,
    // since this worker may be the one filling it. A job that is gone has no target, so the place
    // is given up before Failed is returned.
    if (target != GetStoredService(id))
    {
        CComponentProcess* offered = FindProcessService(target);
        const bool free = offered != nullptr && offered->HasFreePlace(HandleInstanceId(target));
        SetService(id, free ? target : kNoInstanceHandle);
    }
    const uint32_t place = GetService(id);
    if (place == kNoInstanceHandle || jobId == kNoInstanceId)
        return kBehaviorStatusFailed;
    // 2. The batch the place works for, and its recipe.
    CComponentProcess* service = FindProcessService(place);
    uint16_t batch = kNoInstanceId;
    CComponentStorageProcess* store = service != nullptr ? service->FindBatchStore(HandleInstanceId(place), batch) : nullptr;
    CEntityResource* product = store != nullptr ? store->GetProduct(batch) : nullptr;
    if (product == nullptr)
        return kBehaviorStatusFailed;
    CComponentCraft* recipe = CComponentStorageProcess::GetRecipe(product);
    const uint32_t toolKind = recipe != nullptr ? recipe->GetToolKind() : 0;

    const CHandle keep(GetHandle());
    // Every trip started below may destroy this entity or its row, so this is asked after each one
    // and before the step state is written.
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    // A step that finishes at once hands over to the next in the same update. A worker that
    // already has its tool, has nothing to drop and stands at the place goes through PickTool,
    // DropLoad, Move and Enable in four passes.
    for (uint32_t pass = 0; pass < kProcessPassLimit; ++pass)
    {
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
        case kBehaviorStepPickTool:
        {
            // Stored before the fetch starts, so a think during the trip comes back to this step
            // and asks for the same tool again.
            SetStepState(id, kBehaviorStepPickTool);
            auto* pick = FindBehaviorEntity<CEntityBehaviorPickTool>();
            const uint8_t picked = pick != nullptr ? ProcessLowByte(StartFetchToolBehavior(*pick, *actor, actorRow, toolKind))
                                                   : uint8_t(kBehaviorStatusNotPossible);
            if (!alive())
                return kBehaviorStatusFailed;
            if (picked == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // With the right tool in hand DropTool is skipped, as it would put that tool down
            // again. Any other outcome, a failure included, drops what is held and the job goes on
            // without the tool.
            SetStepState(id, picked == kBehaviorStatusDone ? kBehaviorStepDropLoad : kBehaviorStepDropTool);
            continue;
        }
        case kBehaviorStepDropTool:
        {
            const uint8_t dropped = ProcessLowByte(DropAnywhere<CEntityBehaviorDropTool>(*actor, actorRow));
            if (!alive())
                return kBehaviorStatusFailed;
            if (dropped == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // Anything but Running counts as finished, so a drop that fails does not hold up the
            // job.
            SetStepState(id, kBehaviorStepDropLoad);
            continue;
        }
        case kBehaviorStepDropLoad:
        {
            const uint8_t dropped = ProcessLowByte(DropAnywhere<CEntityBehaviorDropLoad>(*actor, actorRow));
            if (!alive())
                return kBehaviorStatusFailed;
            if (dropped == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            SetStepState(id, kBehaviorStepMove);
            continue;
        }
        case kBehaviorStepMove:
        {
            auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
            if (walk == nullptr)
                return kBehaviorStatusNotPossible;
            const BehaviorStatus walked = StartGotoEntity(*walk, *actor, actorRow, place, kProcessGotoSpeed,
                                                          kProcessGotoApproach, kProcessGotoDistance, true,
                                                          kProcessGotoRetry);
            if (!alive())
                return kBehaviorStatusFailed;
            // Unlike the tool and load steps, a failed walk ends the update with its own status,
            // because no work can be done away from the place.
            if (walked != kBehaviorStatusDone)
                return walked;
            SetStepState(id, kBehaviorStepEnable);
            continue;
        }
        case kBehaviorStepEnable:
        case kBehaviorStepEnabled:
        {
            // The effort is paid on every pass through here, the arrival included. Below the rest
            // level no work is done in this update; a worker without stamina is not sent to rest.
            if (auto* stamina = FindComponentAs<CComponentStamina>(actor, kComponentKindStamina))
                if (stamina->Consume(actorRow, kProcessEffort) < kProcessRestLevel)
                {
                    SetStepState(id, kBehaviorStepRest);
                    continue;
                }
            if (service->ShowsResource())
                ShowInput(*actor, actorRow, store->GetInput(batch));
            // The update that arrives only starts the sequence; WorkStep is first called at the
            // next one. This holds again after each rest, since the way back leads through Move
            // and Enable.
            if (GetStepState(id) == kBehaviorStepEnable)
            {
                SetStepState(id, kBehaviorStepEnabled);
                return PlayWork(*actor, actorRow, place);
            }
            const BehaviorStatus worked = WorkStep(*actor, actorRow, job, *store, batch);
            if (!alive())
                return kBehaviorStatusFailed;
            // Done and Failed both leave here without starting the sequence again.
            if (worked != kBehaviorStatusRunning)
                return worked;
            return PlayWork(*actor, actorRow, place);
        }
        case kBehaviorStepRest:
        {
            const BehaviorStatus rested = RestInPlace(*actor, actorRow, kProcessRestLevel);
            if (!alive())
                return kBehaviorStatusFailed;
            if (rested == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // Whatever ended the rest, the worker walks to the place again before working. If
            // stamina is still too low, Rest, Move and Enable can follow one another within one
            // update, a cycle that kProcessPassLimit breaks.
            SetStepState(id, kBehaviorStepMove);
            continue;
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
    // Every state change above leads to a trip or a step; ending here means the next think goes
    // on where this one stopped.
    return kBehaviorStatusRunning;
}

BehaviorStatus CEntityBehaviorProcess::WorkStep(CEntity& actor, uint16_t actorRow, uint32_t job,
                                                CComponentStorageProcess& store, uint16_t batch)
{
    CEntityTaskProcess* tasks = KeptProcessTask();
    const uint16_t jobId = ProcessLiveJob(tasks, job);
    if (jobId == kNoInstanceId)
        return kBehaviorStatusFailed;
    CEntityResource* product = store.GetProduct(batch);
    const float count = CComponentStorageProcess::GetRecipeCount(product);
    const float work = CComponentStorageProcess::GetRecipeWork(product);
    // Guards the division by count below and rejects NaN as well.
    if (!(count > 0.0f))
        return kBehaviorStatusFailed;
    if (work <= kProcessNoWork)
    {
        // Nothing to work: the batch is done at once, as a visit does it, and nothing is learnt.
        store.AddProgress(batch, 1.0f - store.GetProgress(batch));
        store.AddJobDone(batch);
        return kBehaviorStatusDone;
    }
    // 1. The batch's work and one job's share of it.
    const float w = store.GetAmount(batch) * work / count * kProcessWorkMinutes;
    // The property is used as a fraction, not divided by 100. With amount 10, work 2 and count 5,
    // w is 10 x 2 / 5 x 60 = 240, and a share of 0.25 makes q = 60.
    const float q = w * store.TaskWorkPercentProperty().Get();
    // 2. Tool and skill.
    CComponentCraft* recipe = CComponentStorageProcess::GetRecipe(product);
    // Stays 0 without a recipe; the rate uses t + 1, so a missing tool only loses the bonus.
    const float t = recipe != nullptr ? GetHeldToolValue(actor, actorRow, recipe->GetToolKind()) : 0.0f;
    const float s = ProcessEffectiveOrOne(actor, actorRow, kComponentKindSkill);
    // 3. Knowledge: what the worker knows speeds the work; the work teaches what the place needs.
    const float k = tasks->GetJobValue(jobId, actor, actorRow);
    // The training per step is divided by q: with q = 60 and Skill 1 it is about 1, with q = 120
    // about 0.5. A larger share takes more steps, so the total over a job hardly depends on its
    // size. k was read before this, so the training does not affect the current step's rate.
    uint16_t ownerRow = kNoInstanceId;
    if (CEntity* owner = tasks->GetBatchOwner(jobId, ownerRow))
        if (auto* requirement = FindComponentAs<CComponentRequirement>(owner, kComponentKindRequirement);
            requirement != nullptr && q > 0.0f)
            requirement->TrainKnowledge(&actor, actorRow, kProcessTrainAmount / q * s, kProcessTrainFactor);
    // 4. and 5. The rate.
    const float speed = static_cast<float>(GetGameSpeedSetting());
    // Speed setting 1, Skill 1, t = 0.5 and k = 1 give 2 x 1 x 1.5 x 2.25 = 6.75. Speed and tool
    // enter as value + 1, so 0 is neutral there, while a Skill of 0 stops the work.
    const float rate = (speed + 1.0f) * s * (t + 1.0f) * KnowledgeFactor(k);
    // Taken before AddProgress, which may complete the batch and take the job or the task entity
    // with it.
    const CHandle keepTasks(tasks->GetHandle());
    // Progress is a fraction of the whole batch, so the rate is divided by w and not by q: 6.75 /
    // 240 is about 0.028.
    if (w > 0.0f)
        store.AddProgress(batch, rate / w);
    // A job that vanished with the batch's progress counts as Done, not as a failure, and tasks is
    // not used after that.
    if (!keepTasks.IsAlive() || !tasks->IsInstanceLive(jobId))
        return kBehaviorStatusDone;
    // 6. The job's share.
    const float done = tasks->AddWorkDone(jobId, rate);
    // Only whole units of work count. With q = 60, 59.9 is not enough; with q = 60.5 the job needs
    // 61. A share of 0 is finished in its first step.
    if (q <= std::floor(done))
    {
        store.AddJobDone(batch);
        return kBehaviorStatusDone;
    }
    return kBehaviorStatusRunning;
}

void CEntityBehaviorProcess::ShowInput(CEntity& actor, uint16_t actorRow, CEntityResource* input)
{
    CComponent3DTx* visual = GetEntityVisualTx(actor);
    CNode* folder = input != nullptr ? input->GetParent() : nullptr;
    // Showing the input is optional: if any part is missing, the work goes on without it.
    if (visual == nullptr || folder == nullptr || !visual->FindSlotNode(actorRow, CName(kProcessResourceSlot)).IsAlive())
        return;
    const std::u16string name = actor.GetDefinitionName();
    // The proxy is looked up beside the input, under the name of the worker's definition, so
    // different kinds of worker can show the same input differently. When none is found the slot
    // keeps what it had.
    if (CNode* proxy = actor.ResolveDefinition(actorRow, folder, CName(u"Instancer"), CName(name.c_str()),
                                               GetDefinitionType(u"Instancer:Proxy"), kSelectionStable))
        visual->SetSlotTarget(actorRow, CName(kProcessResourceSlot), proxy->GetHandle());
}

BehaviorStatus CEntityBehaviorProcess::PlayWork(CEntity& actor, uint16_t actorRow, uint32_t place)
{
    if (auto* sequence = FindBehaviorEntity<CEntityBehaviorSequenceLoop>())
    {
        const std::u16string name = GetDefinitionName();
        // The result is dropped on purpose of the flow here: a sequence that cannot start does not
        // stop the job, and Update passes on the Running returned below.
        StartSequenceBehavior(*sequence, actor, actorRow, CName(name.c_str()), place);
    }
    return kBehaviorStatusRunning;
}
