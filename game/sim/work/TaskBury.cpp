/*
 * Rates, starts and ends burial jobs whose targets are dead human bodies. A candidate worker
 * passes through ScoreWorker, which weighs the body's decay, and Step then hands the worker and
 * the job's target to the bury behaviour, which does the actual work. IsTargetUsable turns a body
 * down once it lies in a religious container. Separately, the frame event refreshes the "TombLack"
 * entry of one job at a time. The two traits are kept by handle, and the create and loaded events
 * allow a fresh lookup by name.
 */
#include "game/sim/work/TaskBury.h"

#include "engine/core/Frame.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Bury.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/ServiceSearch.h"

#include <cmath>

namespace
{
// Writes row even when it returns null, so a caller may rely on row only after checking the
// result.
CEntity* BuryTaskLiveInstance(uint32_t handle, uint16_t& row)
{
    row = HandleInstanceId(handle);
    if (!IsInstanceHandle(handle))
        return nullptr;
    CEntity* entity = ResolveInstanceEntity(handle);
    return entity != nullptr && entity->IsInstanceLive(row) ? entity : nullptr;
}

/// Whether the worker row already carries a body (an earlier burial was broken off).
bool CarriesBody(CEntity& worker, uint16_t row)
{
    // A handle left over from a body that is no longer live counts as empty hands, as does a
    // worker that is not a living human.
    auto* human = dynamic_cast<CEntityHumanAlive*>(&worker);
    uint16_t carriedRow = kNoInstanceId;
    return human != nullptr && BuryTaskLiveInstance(human->GetCarried(row), carriedRow) != nullptr;
}

/// A trait held by handle, looked up by name once (again after the flag is reset).
CEntityTrait* KeptTrait(CHandle& held, bool& lookedUp, const char16_t* name)
{
    if (auto* trait = held.As<CEntityTrait>())
        return trait;
    // A failed search is remembered too, so data without the trait costs one search by name rather
    // than one per call.
    if (lookedUp)
        return nullptr;
    lookedUp = true;
    CEntityTrait* trait = FindTrait(CName(name), CName(u"Trait"));
    held = trait != nullptr ? CHandle(trait->GetHandle()) : CHandle();
    return trait;
}
} // namespace

CEntityTrait* CEntityTaskBury::TombLackTrait()
{
    return KeptTrait(m_TombLack, m_TombLackLookedUp, u"TombLack");
}

CEntityTrait* CEntityTaskBury::ProblemTrait()
{
    return KeptTrait(m_Problem, m_ProblemLookedUp, u"Problem");
}

void CEntityTaskBury::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The base handler may destroy this task, so the handle is taken first and tested before any
    // member is touched again.
    const CHandle keep(GetHandle());
    if (code == kGameMessageCreate || code == kGameMessageLoaded)
        m_TombLackLookedUp = m_ProblemLookedUp = false;
    CTaskTarget::OnEvent(code, payload, argument);
    if (!keep.IsAlive() || code != kGameMessageFrame)
        return;
    const std::vector<uint16_t>& live = GetUsedIds();
    // Spreads the work over frames: with 3 live jobs, frame 10 refreshes index 10 mod 3 = 1. The
    // empty check also prevents a modulo by zero.
    if (!live.empty())
        UpdateTombLack(live[GetFrameCount() % live.size()]);
}

bool CEntityTaskBury::IsTombAvailable()
{
    for (CEntityBase* base : GetEntityTypeTable())
    {
        auto* entity = dynamic_cast<CEntity*>(base);
        if (entity == nullptr || entity->GetKind() != kEntityKindConstruction ||
            entity->CategoryProperty().GetIndex() != kEntityCategoryReligion)
            continue;
        CComponentService* service = FindServiceOfKind(*entity, kComponentKindServiceContainer);
        if (service == nullptr)
            continue;
        // One usable row in one construction settles the answer for every job, so the scan stops
        // there.
        for (const uint16_t id : entity->GetUsedIds())
            if (service->IsUsable(id))
                return true;
    }
    return false;
}

void CEntityTaskBury::UpdateTombLack(uint16_t id)
{
    CEntityTrait* lack = TombLackTrait();
    if (lack == nullptr || !IsInstanceLive(id))
        return;
    // The worker count is tested first, so a job that is already held skips the scan over all
    // entity types.
    if (GetWorkerCount(id) == 0 && !IsTombAvailable())
        ReplaceTraitValue(this, id, lack, kTombLackValue, kNoInstanceHandle);
    else
        RemoveTrait(this, id, lack, kNoInstanceHandle);
}

float CEntityTaskBury::ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    if (auto* age = FindComponentAs<CComponentAge>(&worker, kComponentKindAge))
    {
        const float years = age->GetEffectiveValue(workerRow);
        const F32X3 stages = age->GetAgeStageThresholds();
        // Written as a negation so that an age that is not a number is refused as well. A worker
        // without an age component skips this test.
        if (!(years >= stages.x && years >= stages.y))
            return 0.0f;
    }
    CComponentLocation* location = CComponentLocation::Of(&worker);
    if (location == nullptr || !location->IsPlaced(workerRow))
        return 0.0f;
    uint16_t bodyRow = kNoInstanceId;
    CEntity* body = BuryTaskLiveInstance(GetTarget(id), bodyRow);
    if (body == nullptr)
        return 0.0f;
    if (CEntityTrait* problem = ProblemTrait(); problem != nullptr && HasTrait(body, bodyRow, problem))
        return 0.0f;
    // The further the body has decayed, the more pressing its burial.
    auto* constitution = FindComponentAs<CComponentAttribute>(body, kComponentKindConstitution);
    // A body without a constitution is rated as d = 1, giving 20000 - 2500 = 17500. At d = 0.5 the
    // power is 0.03125 and the score about 19922, so most of the rise comes early in the decay.
    const float d = constitution != nullptr ? constitution->GetEffectiveValue(bodyRow) : 1.0f;
    const float score = kBuryScoreBase - kBuryScoreDecay * std::pow(d, 5.0f);
    // A body in the hands goes to a tomb whatever the distance to this one.
    if (CarriesBody(worker, workerRow))
        return score;
    return score * CTaskTarget::ScoreWorker(id, worker, workerRow);
}

uint8_t CEntityTaskBury::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    CComponentLocation* location = CComponentLocation::Of(&worker);
    if (location == nullptr || !location->IsPlaced(workerRow))
        return kBehaviorStatusNotPossible;
    // Without the behaviour entity or a live job nothing is started, and the job's target is read
    // only after both checks.
    auto* bury = FindBehaviorEntity<CEntityBehaviorBury>();
    if (bury == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return StartBuryBehavior(*bury, worker, workerRow, GetTarget(id));
}

// The body checks come first and can only refuse; a body that passes them must still satisfy the
// base task's own test.
bool CEntityTaskBury::IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target)
{
    uint16_t row = kNoInstanceId;
    CEntity* entity = BuryTaskLiveInstance(target, row);
    if (entity == nullptr || entity->GetKind() != kEntityKindHuman ||
        entity->GetComponentOfKind(kComponentKindDead) == nullptr)
        return false;
    // A body laid in a tomb is buried: its job ends there, whoever held it.
    if (CComponentLocation* location = CComponentLocation::Of(entity);
        location != nullptr && CEntityHumanDead::IsReligiousContainer(location->GetContainer(row)))
        return false;
    return CTaskTarget::IsTargetUsable(owner, ownerRow, target);
}
