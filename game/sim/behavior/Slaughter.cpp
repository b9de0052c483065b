/*
 * Takes one worker through the killing of one animal as a step machine that each update enters
 * where the last one left it. The fetch, drop and follow steps re-issue a lower behaviour, answer
 * Running while it works and go on to the next step in the same update once it is Done. The animal
 * is kept by handle and resolved again on every pass, because the calls in between can remove it.
 * They can remove the behaviour too, so its liveness is tested before more of its state is
 * touched. An update that loses or kills the animal leaves the worker standing and still answers
 * Running.
 */
#include "game/sim/behavior/Slaughter.h"

#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/behavior/WanderSteps.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/ComponentEffect.h"

#include <cfloat>
#include <cmath>

namespace
{
/// The follow toward the animal: a random free cell facing it, half a unit off.
constexpr uint32_t kSlaughterFollowMode = 2;
constexpr float kSlaughterFollowDistance = 0.5f;
/// The blow lands within the animal's radius and one unit more.
constexpr float kSlaughterReach = 1.0f;
/// More state changes than one update can make without answering: a guard against a loop.
constexpr uint32_t kSlaughterPassLimit = 16;

// Tests the handle, then the entity, then the row, because an entity can outlive the single
// animal. Null means there is nothing left to strike.
CEntity* LiveSlaughterAnimal(uint32_t handle)
{
    if (!IsInstanceHandle(handle))
        return nullptr;
    CEntity* entity = ResolveInstanceEntity(handle);
    return entity != nullptr && entity->IsInstanceLive(HandleInstanceId(handle)) ? entity : nullptr;
}

// Only the low byte counts, so higher bits in an answer do not disturb the test: 0x103 and 0x03
// are the same status here.
bool SlaughterStatusIs(uint32_t status, BehaviorStatus wanted)
{
    return (status & 0xFFu) == wanted;
}

// Answers Running even when there is no stand behaviour, so a caller can return it directly
// without failing the slaughter.
BehaviorStatus SlaughterStandStill(CEntity& actor, uint16_t row)
{
    if (auto* stand = FindBehaviorEntity<CEntityBehaviorStand>())
        StartStandBehavior(*stand, actor, row, 0.0f, 0);
    return kBehaviorStatusRunning;
}
} // namespace

// The bands are tested from the nearest outward with strict comparisons, so a limit belongs to the
// band beyond it: 24 gives 2, 25 gives 1, 75 gives 0 and 200 gives 1 again.
uint32_t SlaughterFollowSpeed(float distance)
{
    if (distance < 25.0f)
        return 2;
    if (distance < 75.0f)
        return 1;
    if (distance < 200.0f)
        return 0;
    return 1;
}

CEntityBehaviorSlaughter::CEntityBehaviorSlaughter(const char16_t* name) : CBehaviorService(name, 64) {}

uint32_t CEntityBehaviorSlaughter::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return GetStoredService(id);
}

// The held service and the step state stay as they are; true says that there is no winding down to
// wait for.
bool CEntityBehaviorSlaughter::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

BehaviorStatus CEntityBehaviorSlaughter::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    const uint32_t animal = GetService(id);
    CEntity* animalEntity = LiveSlaughterAnimal(animal);
    if (actor == nullptr || animalEntity == nullptr)
    {
        // A worker or animal missing at the start gives the service up, while an animal lost later
        // in the loop only leaves the worker standing.
        SetService(id, kNoInstanceHandle);
        return kBehaviorStatusNotPossible;
    }
    const uint16_t animalRow = HandleInstanceId(animal);
    const CHandle keep(GetHandle());
    // The order matters: IsInstanceLive is a member call, so it may run only while the handle
    // shows that this entity still exists.
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    for (uint32_t pass = 0; pass < kSlaughterPassLimit; ++pass)
    {
        animalEntity = LiveSlaughterAnimal(animal);
        if (animalEntity == nullptr)
            return SlaughterStandStill(*actor, actorRow);
        // Measured anew on each pass, so that after a follow the reach test uses the places both
        // have now.
        const PlacementRecord at = WalkAboutSteps::PresentedPosition(*animalEntity, animalRow);
        const PlacementRecord self = WalkAboutSteps::PresentedPosition(*actor, actorRow);
        const float distance = std::hypot(at.x - self.x, at.y - self.y);
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
            // The state moves on before the wait starts, so the next update begins with the tool.
            // This update ends here whether or not there is a wait behaviour.
            SetStepState(id, kBehaviorStepPickTool);
            if (auto* wait = FindBehaviorEntity<CEntityBehaviorWait>())
                StartWaitBehavior(*wait, *actor, actorRow, CWaitRecord{});
            return kBehaviorStatusRunning;
        case kBehaviorStepPickTool:
        {
            auto* pick = FindBehaviorEntity<CEntityBehaviorPickTool>();
            if (pick == nullptr)
                return kBehaviorStatusNotPossible;
            const uint32_t picked = StartFetchToolBehavior(*pick, *actor, actorRow, kComponentKindToolCut);
            if (!alive())
                return kBehaviorStatusFailed;
            if (SlaughterStatusIs(picked, kBehaviorStatusRunning))
                return kBehaviorStatusRunning;
            if (!SlaughterStatusIs(picked, kBehaviorStatusDone))
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepDropLoad);
            break;
        }
        case kBehaviorStepDropLoad:
        {
            auto* drop = FindBehaviorEntity<CEntityBehaviorDropLoad>();
            if (drop == nullptr)
                return kBehaviorStatusNotPossible;
            const uint32_t dropped = StartDropBehavior(*drop, *actor, actorRow, kNoInstanceHandle);
            if (!alive())
                return kBehaviorStatusFailed;
            if (SlaughterStatusIs(dropped, kBehaviorStatusRunning))
                return kBehaviorStatusRunning;
            if (!SlaughterStatusIs(dropped, kBehaviorStatusDone))
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepMove);
            break;
        }
        case kBehaviorStepMove:
        {
            auto* follow = FindBehaviorEntity<CEntityBehaviorFollow>();
            if (follow == nullptr)
                return kBehaviorStatusNotPossible;
            // Each re-issue passes the speed class for the present distance, so the pace changes
            // as the gap closes: 80 units ask for class 0, 70 for class 1 and 20 for class 2.
            const BehaviorStatus followed =
                StartFollowBehavior(*follow, *actor, actorRow, animal, SlaughterFollowSpeed(distance),
                                    kSlaughterFollowMode, kSlaughterFollowDistance, kSlaughterFollowDistance);
            if (!alive())
                return kBehaviorStatusFailed;
            if (followed == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            if (followed != kBehaviorStatusDone)
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepEnabled);
            break;
        }
        case kBehaviorStepEnable:
            SetStepState(id, kBehaviorStepEnabled);
            break;
        case kBehaviorStepEnabled:
        {
            // A row can still be live and already count as gone; then the work is over without a
            // blow.
            if (animalEntity->IsInstanceGone(animalRow))
            {
                SetStepState(id, kBehaviorStepDone);
                return SlaughterStandStill(*actor, actorRow);
            }
            // The blow is shown first; without the sequence it falls at once.
            if (auto* once = FindBehaviorEntity<CEntityBehaviorSequenceOnce>())
            {
                // Running ends the update while the animation plays, and a later update issues the
                // sequence again to learn whether it has ended. Any other answer, a failure
                // included, lets the blow go ahead.
                const BehaviorStatus played =
                    StartSequenceBehavior(*once, *actor, actorRow, CName(u"Slaughter"), animal);
                if (!alive())
                    return kBehaviorStatusFailed;
                if (played == kBehaviorStatusRunning)
                    return kBehaviorStatusRunning;
            }
            // The animation call may have cost the animal, so the handle is tested before
            // animalEntity is used again.
            if (LiveSlaughterAnimal(animal) == nullptr || animalEntity->IsInstanceGone(animalRow))
            {
                SetStepState(id, kBehaviorStepDone);
                return SlaughterStandStill(*actor, actorRow);
            }
            CComponentLocation* location = CComponentLocation::Of(animalEntity);
            const float radius = location != nullptr ? location->GetRadius(animalRow) : 0.0f;
            // With a radius of 0.4 the limit is 1.4: at 1.3 the animal is struck, at 1.5 the
            // worker goes back to following and must play the sequence again. The negated form
            // also counts a NaN distance as out of reach.
            if (!(distance <= radius + kSlaughterReach))
            {
                SetStepState(id, kBehaviorStepMove);
                break;
            }
            if (CComponentEffect* effects = GetEntityEffect(*animalEntity))
                effects->PlayEffect(animalRow, CName(u"Hit"), false, FLT_MAX);
            if (!alive())
                return kBehaviorStatusFailed;
            // Done is stored before the destruction, so an update that comes during or after it
            // finds the finished step and does not strike twice.
            SetStepState(id, kBehaviorStepDone);
            if (LiveSlaughterAnimal(animal) != nullptr)
                animalEntity->DestroyInstance(animalRow, animalEntity->GetSuccessorEntity(), u"Die");
            if (!alive())
                return kBehaviorStatusFailed;
            return SlaughterStandStill(*actor, actorRow);
        }
        case kBehaviorStepDisable:
        case kBehaviorStepDone:
            return SlaughterStandStill(*actor, actorRow);
        default:
            return kBehaviorStatusFailed;
        }
    }
    // Reached when the passes are used up, for instance by an animal that is out of reach after
    // each follow. The step state is kept, so the next update resumes there.
    return kBehaviorStatusRunning;
}
