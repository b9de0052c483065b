/*
 * Keeps the work each processing job has put in and links a job to the people whose batch it
 * serves. The job's target is a place, and the place's owner carries the requirements from which
 * worker values and the lack display come. A step hands the job's own handle to the process
 * behaviour, and work comes back through a running total per job. That total is sized, saved and
 * loaded with the entity's events and reset when an instance is made.
 */
#include "game/sim/work/TaskProcess.h"

#include "engine/core/Frame.h"
#include "engine/core/Log.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Process.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"

#include <algorithm>
#include <cmath>

namespace
{
/// The job whose step runs now.
uint32_t g_CurrentProcessJob = kNoInstanceHandle;

CComponentRequirement* ProcessRequirement(CEntity& entity)
{
    return FindComponentAs<CComponentRequirement>(&entity, kComponentKindRequirement);
}
} // namespace

CEntityTaskProcess::CEntityTaskProcess(const char16_t* name) : CTaskTarget(name) {}

uint32_t CEntityTaskProcess::GetCurrentJob()
{
    return g_CurrentProcessJob;
}

void CEntityTaskProcess::PublishCurrentJob(uint32_t job)
{
    g_CurrentProcessJob = job;
}

// ---- Events and messages ----------------------------------------------------------------------------

void CEntityTaskProcess::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    // The base's handling may end this entity, so the handle is checked before a member is touched
    // again.
    CTaskTarget::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        m_WorkDone.assign(limit, 0.0f);
        break;
    case kGameMessageClear:
        m_WorkDone.clear();
        break;
    case kGameMessageRead:
    {
        // A game saved without this record starts its jobs over.
        std::vector<float> work;
        // Without a reader or an own record the vector stays empty, and the resize below turns
        // that into zeros for the jobs.
        if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && ReadsOwnRecord())
        {
            if (!ReadCompressedVector(*reader, work, true, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved work of the jobs is damaged; the jobs start over",
                         GetPathText().c_str());
                work.clear();
                ReportSavedGameReadFailure();
            }
        }
        // A saved -2 or a NaN becomes 0, while 1.5 stays.
        for (float& done : work)
            done = std::isfinite(done) && done > 0.0f ? done : 0.0f;
        // Three saved values with a limit of 5 gain two zeros, so the array covers the capacity
        // whatever was saved.
        work.resize(limit, 0.0f);
        m_WorkDone = std::move(work);
        break;
    }
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector(*writer, m_WorkDone);
        break;
    case kGameMessageFrame:
    {
        // The frame number picks the job, which spreads the cost: with 3 live jobs, frame 7
        // updates index 1 and frame 8 index 2.
        const std::vector<uint16_t>& live = GetUsedIds();
        if (!live.empty())
            UpdateRequirementLack(live[GetFrameCount() % live.size()]);
        break;
    }
    default:
        break;
    }
}

bool CEntityTaskProcess::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // An id can be used again, so the work of the job that had it before must not carry over.
    if (code == kInstanceMessageCreated && id < m_WorkDone.size())
        m_WorkDone[id] = 0.0f;
    return CTaskTarget::OnInstanceMessage(id, code, argument, second);
}

void CEntityTaskProcess::UpdateRequirementLack(uint16_t id)
{
    uint16_t row = kNoInstanceId;
    CEntity* owner = GetBatchOwner(id, row);
    CComponentRequirement* requirement = owner != nullptr ? ProcessRequirement(*owner) : nullptr;
    if (requirement != nullptr)
        requirement->UpdateRequirementLack(FindPlayerFaction(), this, id, kNoInstanceHandle);
}

// ---- Worker operations ------------------------------------------------------------------------------

CEntity* CEntityTaskProcess::GetBatchOwner(uint16_t id, uint16_t& row)
{
    // The row is made invalid first, so a failed lookup leaves no stale row with the caller. Two
    // hops follow, from the job's target to the place and from the place to its owner, and each
    // must be live.
    row = kNoInstanceId;
    if (!IsInstanceLive(id))
        return nullptr;
    const uint32_t target = GetTarget(id);
    CEntity* place = IsInstanceHandle(target) ? ResolveInstanceEntity(target) : nullptr;
    if (place == nullptr || !place->IsInstanceLive(HandleInstanceId(target)))
        return nullptr;
    const uint32_t handle = place->GetOwnerHandle(HandleInstanceId(target));
    CEntity* owner = IsInstanceHandle(handle) ? ResolveInstanceEntity(handle) : nullptr;
    if (owner == nullptr || !owner->IsInstanceLive(HandleInstanceId(handle)))
        return nullptr;
    row = HandleInstanceId(handle);
    return owner;
}

CEntityTrait* CEntityTaskProcess::GetRequiredKnowledge(uint16_t id)
{
    uint16_t row = kNoInstanceId;
    CEntity* owner = GetBatchOwner(id, row);
    CComponentRequirement* requirement = owner != nullptr ? ProcessRequirement(*owner) : nullptr;
    if (requirement == nullptr)
        return nullptr;
    // The list's order decides: later knowledge in it has no effect on the job's value.
    for (CEntityTrait* trait : requirement->GetRequired())
        if (dynamic_cast<CEntityKnowledge*>(trait) != nullptr)
            return trait;
    return nullptr;
}

float CEntityTaskProcess::GetJobValue(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    CEntityTrait* knowledge = GetRequiredKnowledge(id);
    return knowledge != nullptr ? GetTraitValue(&worker, workerRow, knowledge) : 0.0f;
}

float CEntityTaskProcess::ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    // The trait is looked up by name only while the kept handle resolves to nothing, so a trait
    // that goes away is searched for again.
    static CHandle kept;
    auto* problem = kept.As<CEntityTrait>();
    if (problem == nullptr)
    {
        problem = FindTrait(CName(u"Problem"), CName(u"Trait"));
        kept = problem != nullptr ? problem->GetHandle() : CHandle();
    }
    if (problem != nullptr && HasTrait(this, id, problem))
        return 0.0f;
    return CTaskTarget::ScoreWorker(id, worker, workerRow);
}

float CEntityTaskProcess::AddWorkDone(uint16_t id, float work)
{
    if (id >= m_WorkDone.size())
        return 0.0f;
    // A NaN or infinity added once would stay in the total for good, so it is dropped and the old
    // total answered.
    if (std::isfinite(work))
        m_WorkDone[id] += work;
    return m_WorkDone[id];
}

uint8_t CEntityTaskProcess::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    auto* behavior = FindBehaviorEntity<CEntityBehaviorProcess>();
    if (behavior == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    // The behaviour gets the job's handle rather than the target, so it can find this very job
    // again.
    return behavior->StartFor(GetInstanceHandle(id), worker, workerRow);
}
