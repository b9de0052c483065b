/*
 * Takes a construction apart over many updates, one step state at a time. Each pass of Update
 * looks up the construction again, has its storage emptied, checks the worker's load and then acts
 * on the state; a step either goes on to the work or starts the next pass. DisbandWork takes a
 * piece off the constitution, sized by ComputeDisbandRemoval, and puts the returned share into the
 * worker's load. Emptying, walking and working can end this behaviour, so Update tests that it
 * still lives before it reads its own state again.
 */
#include "game/sim/behavior/Disband.h"

#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/FillEmpty.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/WorkSteps.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceDisband.h"
#include "game/sim/service/Storage.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// More state changes than one update can make without answering: a guard against a loop.
constexpr uint32_t kDisbandPassLimit = 16;

/// What the work of one update leads to.
enum class EDisbandWork
{
    Animate, ///< work done (or none this time): the animation ends the update
    Again,   ///< the state changed: the update starts over
    Failed,  ///< nothing can be taken back: the behaviour ends
};

/// Whether the actor row's load holds some of a resource: the resource, else null.
CEntityResource* DisbandCarriedResource(CComponentStock* load, uint16_t row)
{
    // The negated comparison makes an amount that is not a number count as nothing carried, like
    // zero or less.
    if (load == nullptr || !(load->GetAmount(row) > 0.0f))
        return nullptr;
    return load->GetStoredResource(row);
}

// A worker without the component works at 1. A value at or below zero, or not a number, gives 0
// and so no removal; infinity is cut to FLT_MAX so that the product in ComputeDisbandRemoval does
// not start out infinite.
float DisbandWorkerFitness(CEntity& worker, uint16_t row)
{
    auto* fitness = FindComponentAs<CComponentAttribute>(&worker, kComponentKindFitness);
    if (fitness == nullptr)
        return 1.0f;
    const float value = fitness->GetEffectiveValue(row);
    return value > 0.0f ? std::min(value, FLT_MAX) : 0.0f;
}

/// One update's removal from the construction into the worker's load.
EDisbandWork DisbandWork(CEntityBehaviorDisband& behavior, uint16_t id, CEntity& worker, uint16_t row,
                         CEntity& target, uint16_t targetRow)
{
    auto* constitution = FindComponentAs<CComponentConstitution>(&target, kComponentKindConstitution);
    const float remaining = constitution != nullptr ? constitution->GetRemainingAmount(targetRow) : 0.0f;
    // Nothing left to take (no constitution, no stages, or a stage that holds nothing): it goes.
    if (!(remaining > 0.0f))
    {
        // Nothing is destroyed here: the next pass of Update does that, after it has looked at the
        // storage and the load once more.
        behavior.SetStepState(id, kBehaviorStepDone);
        return EDisbandWork::Again;
    }
    CEntityResource* resource = constitution->GetStageResource(targetRow);
    auto* disband = FindComponentAs<CComponentDisband>(&target, kComponentKindDisband);
    const float share = disband != nullptr ? disband->GetDisbandShare() : kDefaultDisbandShare;
    float removal = ComputeDisbandRemoval(DisbandWorkerFitness(worker, row), GetGameSpeedSetting(), share,
                                          resource != nullptr ? resource->GetWeight() : 0.0f,
                                          constitution->GetScale(), remaining);
    // Without a stage resource no load is needed: the room stays at FLT_MAX, nothing is given
    // back, and only what remains limits the removal.
    CComponentStock* load = resource != nullptr ? FindStorage(&worker) : nullptr;
    float room = FLT_MAX;
    if (resource != nullptr)
    {
        // The share comes back into the load, which stops at its capacity: only what it can take
        // back leaves the construction.
        if (load == nullptr)
            return EDisbandWork::Failed;
        // AddResource below takes a row and an amount but no resource, so the load must name the
        // material first. Other goods are not renamed by this, because step 3 of Update has
        // already sent a worker who carries them to drop them.
        load->SetStoredResource(row, resource);
        room = std::max(load->GetRoomFor(row, resource), 0.0f);
        if (!(room > 0.0f))
        {
            // A full load is put down and the work resumes afterwards. An empty load without room
            // could not take the material after a drop either, so the behaviour ends instead of
            // coming back here again and again.
            if (!(load->GetAmount(row) > 0.0f))
                return EDisbandWork::Failed;
            behavior.SetStepState(id, kBehaviorStepDropLoad);
            return EDisbandWork::Again;
        }
        // Room 3 at a share of 0.5 allows 6 units off, so a removal of -10 becomes -6. The larger
        // of two negative numbers is the smaller removal.
        if (share > 0.0f)
            removal = std::max(removal, -room / share);
    }
    const float applied = removal < 0.0f ? constitution->AddProgress(targetRow, removal) : 0.0f;
    // What came off counts, not what was asked: 6 units removed at a share of 0.5 put 3 into the
    // load. The cap at the room catches a rounding excess, and the goods start with a decay of 0.
    if (resource != nullptr && applied < 0.0f && share > 0.0f)
        load->AddResource(row, std::min(-applied * share, room), 0.0f);
    // The removal may have ended the instance, so its level is asked only while it is live. The
    // small threshold keeps a rounding rest from holding the worker at an empty site.
    if (target.IsInstanceLive(targetRow) && constitution->GetLevel(targetRow) < kDisbandGoneLevel)
    {
        behavior.SetStepState(id, kBehaviorStepDone);
        return EDisbandWork::Again;
    }
    return EDisbandWork::Animate;
}
} // namespace

// Dividing by the share evens out what the worker gets back. At fitness 1, speed 0, weight 4 and
// scale 1, a share of 0.5 removes 1 unit and returns 0.5, while a share of 1 removes 0.5 and
// returns all of it.
float ComputeDisbandRemoval(float fitness, uint32_t speed, float share, float weight, float scale, float remaining)
{
    const float rate = kDisbandRateFactor / (share > 0.0f ? share : 1.0f);
    float work = rate * fitness / (weight > 0.0f ? weight : kDisbandPlainWeight);
    if (scale != 0.0f)
        work /= scale;
    // Speed setting 0 does the work once, 1 twice. The stage's rest is the limit: a request of -1
    // with 0.3 remaining gives -0.3.
    const float removal = std::max(-(static_cast<float>(speed) + 1.0f) * work, -std::max(remaining, 0.0f));
    // Infinity, not a number and anything not below zero become 0, which DisbandWork treats as no
    // removal this time.
    return std::isfinite(removal) && removal < 0.0f ? removal : 0.0f;
}

CEntityBehaviorDisband::CEntityBehaviorDisband(const char16_t* name) : CBehaviorService(name, 256) {}

uint32_t CEntityBehaviorDisband::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return GetStoredService(id);
}

bool CEntityBehaviorDisband::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

BehaviorStatus CEntityBehaviorDisband::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    // Both the entity and this one instance must still exist. After a call that can destroy
    // either, the id may be used again only once this test holds.
    const CHandle keep(GetHandle());
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    for (uint32_t pass = 0; pass < kDisbandPassLimit; ++pass)
    {
        // 1. The construction, while its Disband service still takes the worker.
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

        // 2. Its goods go first.
        if (CComponentStock* storage = FindStorage(entity); storage != nullptr && storage->GetAmount(targetRow) != 0.0f)
        {
            // This runs in each pass whatever the step state, so goods that reach the storage
            // during the work are cleared out before more is removed.
            auto* empty = FindBehaviorEntity<CEntityBehaviorEmpty>();
            if (empty == nullptr)
                return kBehaviorStatusNotPossible;
            // The status sits in the low byte, so an answer such as 0xFF03 is compared as 3.
            const uint32_t emptied = StartActorAction(*empty, *actor, actorRow, target, kNoInstanceHandle, false) & 0xFFu;
            if (!alive())
                return kBehaviorStatusFailed;
            if (emptied == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            if (emptied != kBehaviorStatusDone)
                return kBehaviorStatusNotPossible;
        }

        // 3. What the worker carries must be the stage's material, and a load with room.
        auto* constitution = FindComponentAs<CComponentConstitution>(entity, kComponentKindConstitution);
        CEntityResource* stageResource = constitution != nullptr ? constitution->GetStageResource(targetRow) : nullptr;
        CComponentStock* load = FindStorage(actor);
        if (GetStepState(id) != kBehaviorStepTodo)
            if (CEntityResource* carried = DisbandCarriedResource(load, actorRow);
                carried != nullptr && (carried != stageResource || load->GetAmount(actorRow) >= load->GetUnitCapacity(actorRow)))
                SetStepState(id, kBehaviorStepDropLoad);

        // 4. The steps.
        bool again = false;
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
            SetStepState(id, kBehaviorStepDropTool);
            [[fallthrough]];
        case kBehaviorStepDropTool:
        {
            if (const StepStop stop = DropToolStep(*actor, actorRow, alive))
                return *stop;
            SetStepState(id, kBehaviorStepMove);
            again = true;
            break;
        }
        case kBehaviorStepDropLoad:
        {
            if (const StepStop stop = DropLoadStep(*actor, actorRow, alive))
                return *stop;
            SetStepState(id, kBehaviorStepMove);
            [[fallthrough]];
        }
        case kBehaviorStepMove:
        {
            auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
            if (walk == nullptr)
                return kBehaviorStatusNotPossible;
            const BehaviorStatus walked = StartGotoEntity(*walk, *actor, actorRow, target, kDisbandGotoSpeed,
                                                          kDisbandGotoApproach, kDisbandGotoDistance, true,
                                                          kDisbandGotoRetry);
            if (!alive())
                return kBehaviorStatusFailed;
            // A running walk and a failed one are both passed on as they are. The state stays at
            // Move, so a later update asks for the walk again.
            if (walked != kBehaviorStatusDone)
                return walked;
            SetStepState(id, kBehaviorStepEnable);
            break;
        }
        case kBehaviorStepEnable:
        case kBehaviorStepEnabled:
            break;
        case kBehaviorStepRest:
        {
            if (const StepStop stop = RestStep(*actor, actorRow, kDisbandRestLevel, alive))
                return *stop;
            SetStepState(id, kBehaviorStepMove);
            again = true;
            break;
        }
        case kBehaviorStepDone:
        {
            // The successor is read and the service given up while the construction still exists;
            // nothing of this behaviour is touched after the destruction.
            CEntity* successor = entity->GetSuccessorEntity();
            SetService(id, kNoInstanceHandle);
            entity->DestroyInstance(targetRow, successor, nullptr);
            return kBehaviorStatusDone;
        }
        default:
            return kBehaviorStatusFailed;
        }
        if (again)
            continue;

        // 5. Tiring work.
        if (SpendStrokeStamina(*actor, actorRow, kDisbandEffort, kDisbandRestLevel))
        {
            SetStepState(id, kBehaviorStepRest);
            continue;
        }
        // 6. and 7. No work at the first update at the site; then the work.
        if (GetStepState(id) == kBehaviorStepEnable)
            SetStepState(id, kBehaviorStepEnabled);
        else
        {
            const EDisbandWork worked = DisbandWork(*this, id, *actor, actorRow, *entity, targetRow);
            if (!alive())
                return kBehaviorStatusFailed;
            if (worked == EDisbandWork::Failed)
                return kBehaviorStatusNotPossible;
            if (worked == EDisbandWork::Again)
                continue;
        }

        // 8. The worker is seen at it.
        if (auto* animation = FindBehaviorEntity<CEntityBehaviorAnimationLoop>();
            animation != nullptr && entity->IsInstanceLive(targetRow))
        {
            // A missing constitution gets this far only in the update of arrival, since
            // DisbandWork would have answered Again; it counts as level 1 and plays "Build".
            const float level = constitution != nullptr ? constitution->GetLevel(targetRow) : 1.0f;
            CBehaviorAnimation::Play(*animation, *actor, actorRow,
                                     CName(level >= kDisbandHighLevel ? u"Build" : u"BuildLow"), target, CName(),
                                     FLT_MAX);
        }
        return kBehaviorStatusRunning;
    }
    // Every state change above is bounded by the trips it leads to; ending here means the next
    // think goes on where this one stopped.
    return kBehaviorStatusRunning;
}
