#include "game/sim/behavior/Crop.h"

#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/WorkSteps.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Seeding.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceCrop.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/Tool.h"

#include <algorithm>
#include <string>

namespace
{
/// The walk to the plant: speed class 0, the nearest ring cell facing it, no distance, keeping
/// the goal, and a 0.9 chance to wait at a blocked goal.
constexpr uint32_t kCropGotoSpeed = 0;
constexpr uint32_t kCropGotoApproach = 0;
constexpr float kCropGotoDistance = 0.0f;
constexpr float kCropGotoRetry = 0.9f;
/// More state changes than one update can make without answering: a guard against a loop.
constexpr uint32_t kCropPassLimit = 16;

/// Whether the load holds goods that must go before the plant's can come: other goods, or the
/// same goods up to the load's capacity. An empty load is in nobody's way.
bool CropLoadInTheWay(CComponentStock* load, uint16_t row, CEntityResource* yield)
{
    if (load == nullptr || yield == nullptr || !(load->GetAmount(row) > 0.0f))
        return false;
    CEntityResource* held = load->GetStoredResource(row);
    return held != nullptr && (held != yield || load->IsFull(row));
}
} // namespace

CEntityBehaviorCrop::CEntityBehaviorCrop(const char16_t* name) : CBehaviorService(name, 512) {}

uint32_t CEntityBehaviorCrop::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return GetStoredService(id);
}

bool CEntityBehaviorCrop::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

BehaviorStatus CEntityBehaviorCrop::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    const CHandle keep(GetHandle());
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    for (uint32_t pass = 0; pass < kCropPassLimit; ++pass)
    {
        // The service check: a plant that no longer serves is let go.
        const uint32_t target = GetService(id);
        if (target == kNoInstanceHandle)
            return kBehaviorStatusNotPossible;
        CEntity* plant = ResolveLiveInstanceEntity(target);
        if (actor == nullptr || plant == nullptr)
        {
            SetService(id, kNoInstanceHandle);
            return kBehaviorStatusNotPossible;
        }
        const uint16_t plantRow = HandleInstanceId(target);
        auto* constitution = FindComponentAs<CComponentConstitution>(plant, kComponentKindConstitution);
        CEntityResource* yield = constitution != nullptr ? constitution->GetStageResource(plantRow) : nullptr;
        CComponentStock* load = FindStorage(actor);
        if (CropLoadInTheWay(load, actorRow, yield))
            SetStepState(id, kBehaviorStepDropLoad);

        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
        {
            SetStepState(id, kBehaviorStepPickTool);
            auto* wait = FindBehaviorEntity<CEntityBehaviorWait>();
            if (wait == nullptr)
                break;
            return StartWaitBehavior(*wait, *actor, actorRow, CWaitRecord{});
        }
        case kBehaviorStepDropLoad:
        {
            if (const StepStop stop = TakeStepAnswer(DropAnywhere<CEntityBehaviorDropLoad>(*actor, actorRow), alive))
                return *stop;
            // A load that is still in the way after its drop would bring the worker back here
            // for ever.
            if (CropLoadInTheWay(load, actorRow, yield))
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepPickTool);
            break;
        }
        case kBehaviorStepPickTool:
        {
            bool fetched = false;
            if (const StepStop stop = FetchToolIfAnyStep(*actor, actorRow, kComponentKindToolCrop, alive, fetched))
                return *stop;
            if (fetched)
            {
                SetStepState(id, kBehaviorStepMove);
                break;
            }
            SetStepState(id, kBehaviorStepDropTool);
            [[fallthrough]];
        }
        case kBehaviorStepDropTool:
        {
            // No cropping tool to be had: the hands do, free of any other tool.
            if (const StepStop stop = DropToolStep(*actor, actorRow, alive))
                return *stop;
            SetStepState(id, kBehaviorStepMove);
            break;
        }
        case kBehaviorStepRest:
        {
            if (const StepStop stop = RestStep(*actor, actorRow, kCropRestLevel, alive))
                return *stop;
            SetStepState(id, kBehaviorStepMove);
            [[fallthrough]];
        }
        case kBehaviorStepMove:
        {
            auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
            if (walk == nullptr)
                return kBehaviorStatusNotPossible;
            const BehaviorStatus walked = StartGotoEntity(*walk, *actor, actorRow, target, kCropGotoSpeed,
                                                          kCropGotoApproach, kCropGotoDistance, true, kCropGotoRetry);
            if (!alive())
                return kBehaviorStatusFailed;
            if (walked != kBehaviorStatusDone)
                return walked;
            SetStepState(id, kBehaviorStepEnable);
            break;
        }
        case kBehaviorStepEnable:
        case kBehaviorStepEnabled:
        {
            if (SpendStrokeStamina(*actor, actorRow, kCropStrokeEffort, kCropRestLevel))
            {
                SetStepState(id, kBehaviorStepRest);
                break;
            }
            if (GetStepState(id) == kBehaviorStepEnable)
                SetStepState(id, kBehaviorStepEnabled);
            else if (constitution == nullptr || yield == nullptr)
                SetStepState(id, kBehaviorStepDone);
            else if (!Stroke(id, *actor, actorRow, *plant, plantRow))
                return kBehaviorStatusNotPossible;
            if (!alive())
                return kBehaviorStatusFailed;
            // The strokes' sequence is named after the node the behaviour's entity sits under.
            if (auto* loop = FindBehaviorEntity<CEntityBehaviorSequenceLoop>())
            {
                const std::u16string sequence = GetDefinitionName();
                StartSequenceBehavior(*loop, *actor, actorRow, CName(sequence.c_str(), int32_t(sequence.size())),
                                      kNoInstanceHandle);
            }
            return kBehaviorStatusRunning;
        }
        case kBehaviorStepDone:
            return RemovePlant(id, target);
        default:
            return kBehaviorStatusFailed;
        }
    }
    // Every state change above is bounded by the trips it leads to; ending here means the next
    // think goes on where this one stopped.
    return kBehaviorStatusRunning;
}

bool CEntityBehaviorCrop::Stroke(uint16_t id, CEntity& actor, uint16_t actorRow, CEntity& plant, uint16_t plantRow)
{
    auto* fitness = FindComponentAs<CComponentAttribute>(&actor, kComponentKindFitness);
    const float strength = fitness != nullptr ? fitness->GetEffectiveValue(actorRow) : 1.0f;
    return StrokeAtStage(*this, id, actor, actorRow, plant, plantRow, kComponentKindToolCrop, kCropStrokeAmount, strength,
                         kCropUsedUpLevel);
}

BehaviorStatus CEntityBehaviorCrop::RemovePlant(uint16_t id, uint32_t target)
{
    CEntity* plant = ResolveLiveInstanceEntity(target);
    SetService(id, kNoInstanceHandle);
    if (plant == nullptr)
        return kBehaviorStatusNotPossible;
    const uint16_t row = HandleInstanceId(target);
    // A wild plant reseeds where it stood; grass and what grows on an area do not.
    if (plant->GetKind() != kEntityKindGrass)
        if (auto* seeds = dynamic_cast<CComponentReproductionSeed*>(plant->GetComponentOfKind(kComponentKindReproductionSeed));
            seeds != nullptr && FindInstanceCellArea(*plant, row) == kNoInstanceHandle)
            seeds->Spread(row, seeds->SeedProbabilityProperty().Get());
    if (plant->IsInstanceLive(row))
        plant->DestroyInstance(row, nullptr, nullptr);
    return kBehaviorStatusDone;
}
