#include "game/sim/behavior/Build.h"

#include "engine/core/Name.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/FillEmpty.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/WorkSteps.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/work/TaskBuild.h"

#include <algorithm>
#include <cfloat>

namespace
{
/// The walk to the construction: speed class 0, a random ring cell facing it, 0.25 units off,
/// keeping the goal, and a 0.9 chance to wait at a blocked goal.
constexpr uint32_t kBuildGotoSpeed = 0;
constexpr uint32_t kBuildGotoApproach = 2;
constexpr float kBuildGotoDistance = 0.25f;
constexpr float kBuildGotoRetry = 0.9f;
/// More state changes than one update can make without answering: the trip's sub-behaviours
/// keep failing in a way that sends it round again (a load that cannot be put down).
constexpr uint32_t kBuildPassLimit = 16;

uint8_t LowByte(uint32_t status)
{
    return static_cast<uint8_t>(status & 0xFFu);
}

/// An attribute's effective value of the row; 1 without the attribute.
float EffectiveOrOne(CEntity& entity, uint16_t row, uint32_t kind)
{
    auto* attribute = FindComponentAs<CComponentAttribute>(&entity, kind);
    return attribute != nullptr ? attribute->GetEffectiveValue(row) : 1.0f;
}

/// The worker's load: the storage (kind 49) whose capacity the fetch measures.
CComponentStorage* WorkerLoad(CEntity& actor)
{
    return dynamic_cast<CComponentStorage*>(FindStorage(&actor));
}

/// What the row carries of the resource (0 when it carries something else or nothing).
float CarriedOf(CComponentStock* load, uint16_t row, CEntityResource* resource)
{
    if (load == nullptr || resource == nullptr || load->GetStoredResource(row) != resource)
        return 0.0f;
    return std::max(load->GetAmount(row), 0.0f);
}

/// What the stage still takes, in the units AddProgress moves (times the size factor).
float StageStillNeeds(CComponentConstitution& constitution, uint16_t row, const CConstitutionStage& stage)
{
    if (stage.stage < 0)
        return 0.0f;
    const float left = constitution.GetStageCountAt(static_cast<uint32_t>(stage.stage)) - stage.used;
    return std::max(left, 0.0f) * constitution.GetSizeFactor(row);
}
} // namespace

CEntityBehaviorBuild::CEntityBehaviorBuild(const char16_t* name) : CBehaviorService(name, 1024) {}

uint32_t CEntityBehaviorBuild::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return GetStoredService(id);
}

float CEntityBehaviorBuild::RequirementFactor(float w)
{
    if (!(w > 0.0f))
        return 1.0f;
    const float square = w * w;
    return 1.0f + 0.25f * (1.0f - square) + 1.25f * square;
}

float CEntityBehaviorBuild::AddWork(CEntity& actor, uint16_t actorRow, CEntity& construction, uint16_t row)
{
    auto* constitution = FindComponentAs<CComponentConstitution>(&construction, kComponentKindConstitution);
    if (constitution == nullptr)
        return 0.0f;
    const float skill = EffectiveOrOne(actor, actorRow, kComponentKindSkill);
    const float fitness = EffectiveOrOne(actor, actorRow, kComponentKindFitness);
    CComponentRequirement* requirement = FindRequirement(construction);
    const float w = requirement != nullptr ? requirement->GetCompletion(&actor, actorRow) : 0.0f;
    float work = fitness * skill * RequirementFactor(w);
    const float speed = static_cast<float>(GetGameSpeedSetting());
    const CConstitutionStage stage = constitution->GetStage(row);
    CEntityResource* resource =
        stage.stage < 0 ? nullptr : constitution->GetStageResourceAt(static_cast<uint32_t>(stage.stage));
    if (resource == nullptr)
        return constitution->AddProgress(row, work * (speed + 1.0f) / kBuildPlainDivisor);

    if (requirement != nullptr)
        requirement->TrainKnowledge(&actor, actorRow, fitness + skill, 1.0f);
    if (const float scale = constitution->GetScale(); scale != 0.0f)
        work /= scale;
    // Only what the worker holds can go in (never more than its load takes, then), and only what
    // the stage still takes; the load gives up exactly what went in, so no goods are made or lost
    // on the way.
    const CHandle keepActor(actor.GetHandle());
    CComponentStock* load = FindStorage(&actor);
    const float carried = CarriedOf(load, actorRow, resource);
    const float amount = std::min({(speed + 1.0f) * work, carried, StageStillNeeds(*constitution, row, stage)});
    if (!(amount > 0.0f))
        return 0.0f;
    const float applied = constitution->AddProgress(row, amount);
    // The completion that AddProgress may announce runs other code: the worker may be gone.
    if (applied > 0.0f && keepActor.IsAlive() && actor.IsInstanceLive(actorRow) &&
        load->GetStoredResource(actorRow) == resource)
        load->DecreaseAmount(actorRow, applied);
    return applied;
}

BehaviorStatus CEntityBehaviorBuild::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    const uint32_t target = GetService(id);
    if (target == kNoInstanceHandle)
        return kBehaviorStatusNotPossible;
    CEntity* construction = ResolveLiveInstanceEntity(target);
    auto* constitution = construction != nullptr
                             ? FindComponentAs<CComponentConstitution>(construction, kComponentKindConstitution)
                             : nullptr;
    if (actor == nullptr || constitution == nullptr)
    {
        SetService(id, kNoInstanceHandle);
        return kBehaviorStatusNotPossible;
    }
    const uint16_t row = HandleInstanceId(target);
    const CHandle keep(GetHandle());
    const CHandle keepTarget(construction->GetHandle());
    auto alive = [&] {
        return keep.IsAlive() && IsInstanceLive(id) && keepTarget.IsAlive() && construction->IsInstanceLive(row);
    };

    // Goods left in an unfinished construction come out before any building.
    if (CComponentStock* stored = FindStorage(construction);
        stored != nullptr && stored->GetAmount(row) != 0.0f && constitution->GetLevel(row) < constitution->GetReady())
    {
        constitution->SetState(row, kConstitutionBuilding);
        auto* empty = FindBehaviorEntity<CEntityBehaviorEmpty>();
        if (empty == nullptr)
            return kBehaviorStatusNotPossible;
        const uint8_t emptied = LowByte(StartActorAction(*empty, *actor, actorRow, target, kNoInstanceHandle, false));
        if (!alive())
            return kBehaviorStatusNotPossible;
        if (emptied == kBehaviorStatusRunning)
            return kBehaviorStatusRunning;
        if (emptied != kBehaviorStatusDone)
            return kBehaviorStatusNotPossible;
    }

    bool working = false;
    for (uint32_t pass = 0; pass < kBuildPassLimit && !working; ++pass)
    {
        // What the current stage wants decides the trip: fetch its material, or put down what is
        // of no use to it.
        const CConstitutionStage stage = constitution->GetStage(row);
        CEntityResource* resource =
            stage.stage < 0 ? nullptr : constitution->GetStageResourceAt(static_cast<uint32_t>(stage.stage));
        CComponentStorage* load = WorkerLoad(*actor);
        float fetch = 0.0f;
        if (resource != nullptr)
        {
            const float capacity = load != nullptr ? load->GetCapacityFor(actorRow, resource) : 0.0f;
            // A worker who cannot carry the material would fetch nothing for ever.
            if (!(capacity > 0.0f))
                return kBehaviorStatusNotPossible;
            fetch = std::min(kBuildFetchShare * capacity, StageStillNeeds(*constitution, row, stage));
            if (!(CarriedOf(load, actorRow, resource) > 0.0f))
                SetStepState(id, kBehaviorStepPickLoad);
        }
        else if (load != nullptr && load->GetAmount(actorRow) > 0.0f)
            SetStepState(id, kBehaviorStepDropLoad);

        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
            SetStepState(id, kBehaviorStepDropTool);
            continue;
        case kBehaviorStepDropLoad:
        {
            auto* drop = FindBehaviorEntity<CEntityBehaviorDropLoad>();
            const uint8_t dropped =
                drop != nullptr ? LowByte(StartDropBehavior(*drop, *actor, actorRow, kNoInstanceHandle))
                                : uint8_t(kBehaviorStatusNotPossible);
            if (!alive())
                return kBehaviorStatusNotPossible;
            if (dropped == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            SetStepState(id, kBehaviorStepDropTool);
            continue;
        }
        case kBehaviorStepPickLoad:
        {
            auto* pick = FindBehaviorEntity<CEntityBehaviorPickLoad>();
            if (pick == nullptr)
                return kBehaviorStatusNotPossible;
            const uint8_t picked = LowByte(StartFetchBehavior(*pick, *actor, actorRow, resource, fetch, 0));
            if (!alive())
                return kBehaviorStatusNotPossible;
            if (picked == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            if (picked != kBehaviorStatusDone)
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepDropTool);
            [[fallthrough]];
        }
        case kBehaviorStepDropTool:
        {
            auto* drop = FindBehaviorEntity<CEntityBehaviorDropTool>();
            const uint8_t dropped =
                drop != nullptr ? LowByte(StartDropBehavior(*drop, *actor, actorRow, kNoInstanceHandle))
                                : uint8_t(kBehaviorStatusDone);
            if (!alive())
                return kBehaviorStatusNotPossible;
            if (dropped == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            SetStepState(id, kBehaviorStepMove);
            [[fallthrough]];
        }
        case kBehaviorStepMove:
        {
            constitution->SetState(row, kConstitutionBuilding);
            auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
            if (walk == nullptr)
                return kBehaviorStatusNotPossible;
            const BehaviorStatus walked = StartGotoEntity(*walk, *actor, actorRow, target, kBuildGotoSpeed,
                                                          kBuildGotoApproach, kBuildGotoDistance, true, kBuildGotoRetry);
            if (!alive())
                return kBehaviorStatusNotPossible;
            if (walked == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            if (walked != kBehaviorStatusDone)
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepEnable);
            [[fallthrough]];
        }
        case kBehaviorStepEnable:
        case kBehaviorStepEnabled:
            if (SpendStrokeStamina(*actor, actorRow, kBuildEffort, kBuildRestLevel))
            {
                SetStepState(id, kBehaviorStepRest);
                continue;
            }
            if (GetStepState(id) == kBehaviorStepEnable)
                // The first update at the site only settles the worker in.
                SetStepState(id, kBehaviorStepEnabled);
            else
            {
                AddWork(*actor, actorRow, *construction, row);
                if (!alive())
                    return kBehaviorStatusNotPossible;
            }
            working = true;
            break;
        case kBehaviorStepRest:
        {
            const BehaviorStatus rested = RestInPlace(*actor, actorRow, kBuildRestLevel);
            if (!alive())
                return kBehaviorStatusNotPossible;
            if (rested == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            SetStepState(id, kBehaviorStepMove);
            continue;
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
    // A trip that went round without settling to work: a sub-behaviour keeps answering in a way
    // that sends it back (a load nobody takes). The job stays listed for another try.
    if (!working)
        return kBehaviorStatusNotPossible;

    if (auto* animation = FindBehaviorEntity<CEntityBehaviorAnimationLoop>())
    {
        static const CName high(u"Build");
        static const CName low(u"BuildLow");
        static const CName noPhase;
        CBehaviorAnimation::Play(*animation, *actor, actorRow, constitution->GetLevel(row) >= kBuildHighLevel ? high : low,
                                 target, noPhase, FLT_MAX);
    }
    return kBehaviorStatusRunning;
}
