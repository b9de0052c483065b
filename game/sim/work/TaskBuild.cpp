/*
 * Runs building and repair jobs, each aimed at one construction instance held as the job's target.
 * On frame events one live job is refreshed: its construction is marked for building or repair,
 * and the job itself is flagged when resources or requirements are short. Candidate workers are
 * scored by age, problem flag and carried load, and a worker who has the job is driven by the
 * build behaviour started in Step. Trait changes may end the entities involved, so handles are
 * tested again after them before anything is touched.
 */
#include "game/sim/work/TaskBuild.h"

#include "engine/core/Frame.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Build.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"

#include <algorithm>

namespace
{
/// The key of a whole entity: its type index and no instance.
uint32_t BuildWholeEntityKey(const CEntityBase& entity)
{
    return MakeInstanceHandle(entity.GetEntityTypeId(), kNoInstanceId);
}

// Null for an entity without this component; callers test for it and then treat the construction
// as having no stage and no needed resource.
CComponentConstitution* BuildConstitution(CEntity& entity)
{
    return FindComponentAs<CComponentConstitution>(&entity, kComponentKindConstitution);
}

/// Whether a worker of this age value is still too young to build: below Adult and not yet
/// three quarters of the way there from Young.
bool IsTooYoungToBuild(float age, const F32X3& stages)
{
    const float young = stages.x;
    const float adult = stages.y;
    // The negated test lets an age at or above Adult pass at once, before the span is looked at.
    if (!(age < adult))
        return false;
    const float span = adult - young;
    // Thresholds without a span leave nobody below Adult old enough.
    if (!(span > 0.0f))
        return true;
    // Runs from 0 at Young down to -1 at Adult, and is positive below Young. With Young 10 and
    // Adult 18, age 14 gives (10 - 14) / 8 = -0.5 and age 16 gives -0.75. The share compared with
    // it is therefore on this negative scale, and a larger value means a younger worker.
    const float way = std::max((young - age) / span, -1.0f);
    return way > kBuildYoungShare;
}
} // namespace

// ---- Shared with the behaviour ------------------------------------------------------------------------

CEntityResource* GetNeededStageResource(CComponentConstitution& constitution, uint16_t row)
{
    const CConstitutionStage stage = constitution.GetStage(row);
    // The sign is tested before the cast, since a stage of -1 would turn into the index
    // 4294967295. Null therefore also covers a construction that is in no stage.
    return stage.stage < 0 ? nullptr : constitution.GetStageResourceAt(static_cast<uint32_t>(stage.stage));
}

CComponentRequirement* FindRequirement(CEntity& entity)
{
    return FindComponentAs<CComponentRequirement>(&entity, kComponentKindRequirement);
}

// ---- Traits -------------------------------------------------------------------------------------------

void CEntityTaskBuild::LookUpBuildTraits()
{
    // Once per game: a frame's refresh must not search the definitions.
    if (m_BuildTraitsLookedUp)
        return;
    const CName category(u"Trait");
    // A name that no trait defines leaves an empty handle instead of stopping the look-up of the
    // others.
    auto handleOf = [&](const char16_t* name) {
        CEntityTrait* trait = FindTrait(CName(name), category);
        return trait != nullptr ? CHandle(trait->GetHandle()) : CHandle();
    };
    m_Build = handleOf(u"Build");
    m_Repair = handleOf(u"Repair");
    m_Built = handleOf(u"Built");
    m_Problem = handleOf(u"Problem");
    // Set even when a trait was not found, so a missing name is not searched for again until a
    // create or load event clears the flag.
    m_BuildTraitsLookedUp = true;
}

CEntityTrait* CEntityTaskBuild::BuildTrait()
{
    LookUpBuildTraits();
    return m_Build.As<CEntityTrait>();
}

CEntityTrait* CEntityTaskBuild::RepairTrait()
{
    LookUpBuildTraits();
    return m_Repair.As<CEntityTrait>();
}

CEntityTrait* CEntityTaskBuild::BuiltTrait()
{
    LookUpBuildTraits();
    return m_Built.As<CEntityTrait>();
}

CEntityTrait* CEntityTaskBuild::ProblemTrait()
{
    LookUpBuildTraits();
    return m_Problem.As<CEntityTrait>();
}

// ---- Events and messages ----------------------------------------------------------------------------

void CEntityTaskBuild::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // Cleared before the base class handles the event, so a trait getter called during that
    // handling already searches afresh.
    if (code == kGameMessageCreate || code == kGameMessageLoaded)
        m_BuildTraitsLookedUp = false;
    const CHandle keep(GetHandle());
    CTaskTarget::OnEvent(code, payload, argument);
    if (!keep.IsAlive() || code != kGameMessageFrame)
        return;
    const std::vector<uint16_t>& live = GetUsedIds();
    // Takes the live jobs in turn: with 4 jobs, frame 10 refreshes index 2, frame 11 index 3,
    // frame 12 index 0. The empty test also keeps the modulo from dividing by zero.
    if (!live.empty())
        UpdateJobTraits(live[GetFrameCount() % live.size()]);
}

bool CEntityTaskBuild::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageDestroyed && id != kNoInstanceId)
    {
        // The marks come off under the target handle, the same key UpdateJobTraits sets them
        // under, before the base class handles the message. If removing one ends this task entity,
        // the method returns without calling the base on it.
        const uint32_t target = GetTarget(id);
        if (CEntity* construction = ResolveLiveInstanceEntity(target))
        {
            const uint16_t row = HandleInstanceId(target);
            const CHandle keep(GetHandle());
            RemoveTrait(construction, row, BuildTrait(), target);
            if (!keep.IsAlive())
                return false;
            RemoveTrait(construction, row, RepairTrait(), target);
            if (!keep.IsAlive())
                return false;
        }
    }
    return CTaskTarget::OnInstanceMessage(id, code, argument, second);
}

void CEntityTaskBuild::UpdateJobTraits(uint16_t id)
{
    if (!IsInstanceLive(id))
        return;
    const uint32_t target = GetTarget(id);
    CEntity* construction = ResolveLiveInstanceEntity(target);
    if (construction == nullptr)
        return;
    const uint16_t row = HandleInstanceId(target);
    CComponentConstitution* constitution = BuildConstitution(*construction);
    // Stays in force for a construction without a constitution, or one that is neither being built
    // nor at its ready level. The building state is tested first, so it wins even when the level
    // has already reached ready.
    float value = kBuildTraitWorn;
    if (constitution != nullptr)
    {
        if (constitution->GetState(row) == kConstitutionBuilding)
            value = kBuildTraitBuilding;
        else if (constitution->GetLevel(row) >= constitution->GetReady())
            value = kBuildTraitReady;
    }
    const CHandle keep(GetHandle());
    const CHandle keepTarget(construction->GetHandle());
    // The order matters: this entity must be alive before its job is asked about, and the
    // construction must be alive before its row is. Run after each trait change that is followed
    // by more work.
    auto alive = [&] {
        return keep.IsAlive() && IsInstanceLive(id) && keepTarget.IsAlive() && construction->IsInstanceLive(row);
    };
    // A construction finished once is repaired from then on, never built again.
    if (CEntityTrait* built = BuiltTrait(); built != nullptr && HasTrait(construction, row, built))
    {
        RemoveTrait(construction, row, BuildTrait(), target);
        if (!alive())
            return;
        ReplaceTraitValue(construction, row, RepairTrait(), value, target);
    }
    else
        SetTraitValue(construction, row, BuildTrait(), value, target);
    if (!alive())
        return;

    CEntityResource* resource = constitution != nullptr ? GetNeededStageResource(*constitution, row) : nullptr;
    if (CEntityTrait* lack = ResourceLackTrait())
    {
        // Only a job without workers can lack resources, so the flag is taken off at the next
        // refresh once somebody is on it. The count is made for row 0 of the player faction, and
        // an amount exactly equal to the threshold is enough.
        bool lacking = false;
        CEntityFaction* faction = FindPlayerFaction();
        if (GetWorkerCount(id) == 0 && faction != nullptr && faction->IsInstanceLive(0))
        {
            CResourceFilterArgument wanted;
            wanted.type = resource;
            lacking = CountAccessibleResource(*faction, 0, &IsResourceOrSubtypeFilter, wanted, kBuildLackAmount,
                                              false) < kBuildLackAmount;
            if (!alive())
                return;
        }
        if (lacking)
            ReplaceTraitValue(this, id, lack, 1.0f,
                              resource != nullptr ? BuildWholeEntityKey(*resource) : kNoInstanceHandle);
        else
            RemoveTrait(this, id, lack, kNoInstanceHandle);
        if (!alive())
            return;
    }
    // Comes last, so no liveness test has to follow it.
    if (CComponentRequirement* requirement = FindRequirement(*construction))
        if (CEntityFaction* faction = FindPlayerFaction())
            requirement->UpdateRequirementLack(faction, this, id, kNoInstanceHandle);
}

// ---- Worker operations ----------------------------------------------------------------------------

float CEntityTaskBuild::ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    // A score of 0 rules the worker out as a candidate. Workers without an age component skip this
    // test.
    if (auto* age = FindComponentAs<CComponentAge>(&worker, kComponentKindAge))
        if (IsTooYoungToBuild(age->GetEffectiveValue(workerRow), age->GetAgeStageThresholds()))
            return 0.0f;
    if (CEntityTrait* problem = ProblemTrait(); problem != nullptr && HasTrait(this, id, problem))
        return 0.0f;
    bool onThisJob = false;
    // A worker already on this job skips the load test below, so what it carries in the middle of
    // the work does not make it drop the job.
    if (auto* actor = dynamic_cast<CComponentActor*>(worker.GetComponentOfKind(kComponentKindActor)))
        onThisJob = actor->GetCurrentGoal(workerRow) == GetInstanceHandle(id);
    if (!onThisJob)
    {
        // Goods the stage cannot take would have to be put down first: others come before.
        const CComponentStock* load = FindStorage(&worker);
        CEntityResource* carried = load != nullptr && load->GetAmount(workerRow) > 0.0f
                                       ? load->GetStoredResource(workerRow)
                                       : nullptr;
        if (carried != nullptr)
            if (CEntity* construction = ResolveLiveInstanceEntity(GetTarget(id)))
                if (CComponentConstitution* constitution = BuildConstitution(*construction))
                {
                    CEntityResource* needed =
                        GetNeededStageResource(*constitution, HandleInstanceId(GetTarget(id)));
                    // A stage that needs no resource accepts a worker with any load.
                    if (needed != nullptr && needed != carried)
                        return 0.0f;
                }
    }
    return CTaskTarget::ScoreWorker(id, worker, workerRow);
}

uint8_t CEntityTaskBuild::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    auto* build = FindBehaviorEntity<CEntityBehaviorBuild>();
    // Liveness is tested before the target is read, and the status of the started behaviour is
    // handed back unchanged.
    if (build == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return build->Start(worker, workerRow, GetTarget(id));
}

float CEntityTaskBuild::GetJobValue(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    CEntity* construction = ResolveLiveInstanceEntity(GetTarget(id));
    CComponentRequirement* requirement = construction != nullptr ? FindRequirement(*construction) : nullptr;
    // Ranks workers by how far they meet the construction's requirement; without a construction or
    // a requirement the answer is 0, meaning no preference.
    return requirement != nullptr ? requirement->GetCompletion(&worker, workerRow) : 0.0f;
}
