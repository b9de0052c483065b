/*
 * Cuts up a target stage by stage, with an animation named after the behaviour's own definition.
 * The worker gets a cutting tool or goes on with bare hands and walks up; each update in the
 * working step then spends stamina, makes a cut and re-issues the looping sequence. On every pass
 * after the first step, the load is compared with the resource of the target's present stage, and
 * goods in the way are dropped before anything else. Dropping the load and resting both lead back
 * to the walk, since the worker may have moved meanwhile. When no stage is left, the service is
 * released and the target destroyed.
 */
#include "game/sim/behavior/Strip.h"

#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/WorkSteps.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/Tool.h"

#include <algorithm>
#include <string>
#include <cfloat>

namespace
{
/// The walk to the target: the nearest ring cell facing it, a quarter unit inside the ring,
/// keeping the goal, and a 0.9 chance to wait at a blocked goal.
constexpr uint32_t kStripGotoApproach = 0;
constexpr float kStripGotoDistance = -0.25f;
constexpr float kStripGotoRetry = 0.9f;
/// More state changes than one update can make without answering: a guard against a loop.
constexpr uint32_t kStripPassLimit = 16;

/// The effective value of an attribute of the row; 1 without the component.
float StripAttribute(CEntity& entity, uint16_t row, uint32_t kind)
{
    auto* attribute = FindComponentAs<CComponentAttribute>(&entity, kind);
    return attribute != nullptr ? attribute->GetEffectiveValue(row) : 1.0f;
}

/// Whether the load holds goods that must go before the target's can come: other goods, or a
/// full load. An empty load is in nobody's way.
bool StripLoadInTheWay(CComponentStock* load, uint16_t row, CEntityResource* part)
{
    if (load == nullptr || !(load->GetAmount(row) > 0.0f))
        return false;
    // For a stage that yields X, a half-full load of X stays, a full one goes, and any amount of Y
    // goes. A null part matches no stored goods, so whatever is still carried when no stage is
    // left is put down before the target is removed.
    return load->GetStoredResource(row) != part || load->IsFull(row);
}

CComponentTool* StripHands(CEntity& actor)
{
    // The cast gives null for a tool component of another type, so callers must test the result
    // even when the actor has one.
    return dynamic_cast<CComponentTool*>(actor.GetComponentOfKind(kComponentKindTool));
}
} // namespace

CEntityBehaviorStrip::CEntityBehaviorStrip(const char16_t* name) : CBehaviorService(name, 64) {}

bool CEntityBehaviorStrip::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // Done ahead of the base's handling, so that the link to the worker is read before the base
    // can touch it. The worker may be gone as well, hence the live lookup.
    if (code == kInstanceMessageDestroyed)
    {
        // A tool put out of sight for work by hand comes back into the hand.
        const uint32_t worker = GetActor(id);
        CEntity* actor = ResolveLiveInstanceEntity(worker);
        if (CComponentTool* hands = actor != nullptr ? StripHands(*actor) : nullptr)
            if (hands->GetStoredResource(HandleInstanceId(worker)) != nullptr &&
                !hands->IsToolShown(HandleInstanceId(worker)))
                hands->ShowTool(HandleInstanceId(worker), false);
    }
    return CBehaviorService::OnInstanceMessage(id, code, argument, second);
}

uint32_t CEntityBehaviorStrip::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return GetStoredService(id);
}

bool CEntityBehaviorStrip::Cancel(uint16_t, CEntity*, uint16_t)
{
    // The service stays held and a hidden tool stays hidden; the tool comes back when the instance
    // is destroyed.
    return true;
}

// Compares squared planar distances, which spares the root: offsets of 3 and 4 give 25 to hold
// against the limit. A distance exactly at the limit is still class 0, and so is a worker or
// target without a location.
uint32_t CEntityBehaviorStrip::GetWalkSpeedClass(CEntity& actor, uint16_t actorRow, uint32_t target)
{
    CEntity* entity = ResolveLiveInstanceEntity(target);
    CComponentLocation* from = CComponentLocation::Of(&actor);
    CComponentLocation* to = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
    if (from == nullptr || to == nullptr)
        return 0;
    const PlacementRecord& a = from->GetPosition(actorRow);
    const PlacementRecord& b = to->GetPosition(HandleInstanceId(target));
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy > kStripFarDistanceSquared ? 1u : 0u;
}

BehaviorStatus CEntityBehaviorStrip::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    const CHandle keep(GetHandle());
    // The handle is tested first, because IsInstanceLive may be called only while this entity
    // exists. The shared step helpers get this test too, to use after their own calls.
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    for (uint32_t pass = 0; pass < kStripPassLimit; ++pass)
    {
        // The target and all that is derived from it are fetched anew on each pass, because the
        // step before may have removed the target or changed its stage.
        const uint32_t target = GetService(id);
        if (target == kNoInstanceHandle)
            return kBehaviorStatusNotPossible;
        CEntity* entity = ResolveLiveInstanceEntity(target);
        if (actor == nullptr || entity == nullptr)
        {
            SetService(id, kNoInstanceHandle);
            return kBehaviorStatusNotPossible;
        }
        const uint16_t targetRow = HandleInstanceId(target);
        auto* constitution = FindComponentAs<CComponentConstitution>(entity, kComponentKindConstitution);
        CEntityResource* part = constitution != nullptr ? constitution->GetStageResource(targetRow) : nullptr;
        CComponentStock* load = FindStorage(actor);
        if (GetStepState(id) != kBehaviorStepTodo && StripLoadInTheWay(load, actorRow, part))
            SetStepState(id, kBehaviorStepDropLoad);

        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
        case kBehaviorStepPickTool:
        {
            // A hunter cuts with the weapon in hand.
            if (GetHeldToolValue(*actor, actorRow, kComponentKindToolHunt) != 0.0f)
            {
                SetStepState(id, kBehaviorStepMove);
                break;
            }
            bool fetched = false;
            // A stop carries the answer to return, and as the step state has not moved, the next
            // update repeats the fetch. No stop with fetched still false leads on to putting down
            // the held tool and working by hand.
            if (const StepStop stop = FetchToolIfAnyStep(*actor, actorRow, kComponentKindToolCut, alive, fetched))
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
            if (const StepStop stop = DropToolStep(*actor, actorRow, alive))
                return *stop;
            SetStepState(id, kBehaviorStepMove);
            break;
        }
        case kBehaviorStepDropLoad:
        {
            // The drop is issued again at each update until it no longer stops the step.
            if (const StepStop stop = TakeStepAnswer(DropAnywhere<CEntityBehaviorDropLoad>(*actor, actorRow), alive))
                return *stop;
            // A load still in the way after its drop would bring the worker back here for ever.
            if (StripLoadInTheWay(load, actorRow, part))
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepMove);
            break;
        }
        case kBehaviorStepMove:
        {
            auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
            if (walk == nullptr)
                return kBehaviorStatusNotPossible;
            // The speed class is worked out again at each call, so a worker who set out from afar
            // changes from class 1 to class 0 on coming near.
            const BehaviorStatus walked =
                StartGotoEntity(*walk, *actor, actorRow, target, GetWalkSpeedClass(*actor, actorRow, target),
                                kStripGotoApproach, kStripGotoDistance, true, kStripGotoRetry);
            if (!alive())
                return kBehaviorStatusFailed;
            if (walked != kBehaviorStatusDone)
                return walked;
            // Arrival leads to Enable, not Enabled, so that the opening effect comes before the
            // cuts.
            SetStepState(id, kBehaviorStepEnable);
            break;
        }
        case kBehaviorStepEnable:
        case kBehaviorStepEnabled:
        {
            // Called on each visit, the opening one included, so a tired worker rests before the
            // first cut. The way back from a rest runs through Move and Enable, which means that
            // the opening effect is played again.
            if (SpendStrokeStamina(*actor, actorRow, kStripCutEffort, kStripRestLevel))
            {
                SetStepState(id, kBehaviorStepRest);
                break;
            }
            // Cutting by hand: the tool goes out of sight until the work ends.
            if (CComponentTool* hands = StripHands(*actor);
                hands != nullptr && GetHeldToolValue(*actor, actorRow, kComponentKindToolCut) == 0.0f &&
                hands->IsToolShown(actorRow))
                hands->HideTool(actorRow, false);
            // The opening visit makes no cut. It shows the puddle, stores Enabled and goes on to
            // the sequence below, so the animation is started before the first cut, which falls in
            // a later update.
            if (GetStepState(id) == kBehaviorStepEnable)
            {
                if (CComponentEffect* effects = GetEntityEffect(*entity))
                    effects->PlayEffect(targetRow, CName(u"BloodPuddle"), false, FLT_MAX);
                if (!alive())
                    return kBehaviorStatusFailed;
                SetStepState(id, kBehaviorStepEnabled);
            }
            else if (constitution == nullptr || part == nullptr)
            {
                // The final step is left to a later pass, so that the load check at the top runs
                // before the target is destroyed.
                SetStepState(id, kBehaviorStepDone);
                break;
            }
            else
            {
                if (!Cut(id, *actor, actorRow, *entity, targetRow))
                    return kBehaviorStatusNotPossible;
                // The stroke is given this behaviour and the id, so it can store another step. The
                // next pass then handles that step, and the loop is not issued again for work that
                // has stopped.
                if (GetStepState(id) != kBehaviorStepEnabled)
                    break;
            }
            if (auto* loop = FindBehaviorEntity<CEntityBehaviorSequenceLoop>())
            {
                // The local string keeps the characters in place while CName reads them through
                // the pointer and length.
                const std::u16string sequence = GetDefinitionName();
                StartSequenceBehavior(*loop, *actor, actorRow, CName(sequence.c_str(), int32_t(sequence.size())),
                                      kNoInstanceHandle);
            }
            return kBehaviorStatusRunning;
        }
        case kBehaviorStepDone:
        {
            // The service is given up first, so the destruction does not meet this instance as an
            // occupant of the target. The release may itself have consequences for the target,
            // hence the live test after it. Nothing of the instance is used after the destruction,
            // so no alive test follows.
            SetService(id, kNoInstanceHandle);
            if (entity->IsInstanceLive(targetRow))
                entity->DestroyInstance(targetRow, entity->GetSuccessorEntity(), nullptr);
            return kBehaviorStatusDone;
        }
        case kBehaviorStepRest:
        {
            // The same rest level is used here as in the stamina test that sent the worker to
            // rest.
            if (const StepStop stop = RestStep(*actor, actorRow, kStripRestLevel, alive))
                return *stop;
            SetStepState(id, kBehaviorStepMove);
            break;
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
    // The passes are used up without an answer; the step state is kept, so the next update resumes
    // there.
    return kBehaviorStatusRunning;
}

bool CEntityBehaviorStrip::Cut(uint16_t id, CEntity& actor, uint16_t actorRow, CEntity& target, uint16_t targetRow)
{
    // Fitness 0.8 and skill 1.5 scale the stroke by 1.2. An actor without one of the two counts 1
    // for it, so the other alone decides.
    const float fitness = StripAttribute(actor, actorRow, kComponentKindFitness);
    const float skill = StripAttribute(actor, actorRow, kComponentKindSkill);
    // The stage handling is left to the shared stroke helper, which may also move the step on
    // through the behaviour and id it is given. False makes Update answer NotPossible.
    return StrokeAtStage(*this, id, actor, actorRow, target, targetRow, kComponentKindToolCut, kStripCutAmount,
                         fitness * skill, kStripUsedUpLevel);
}
