/*
 * Lets an actor dance at a service place in the evening, for as long as its Charisma draws allow.
 * StartDanceBehavior tests whether the actor is free, then finds or creates its instance and runs
 * it. Update takes that instance from a mood draw through the search and the walk to the dance,
 * keeping the step and the held place in the service record between calls. Calls into other
 * behaviours may end this one, so the code tests its handle or instance again before going on.
 */
#include "game/sim/behavior/Dance.h"

#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/world/Global.h"

namespace
{
/// The walk to the place: speed class 0, a ring cell facing it, one unit short, keeping an old
/// goal, and a 0.9 chance to wait at a blocked goal.
constexpr uint32_t kDanceGotoSpeed = 0;
constexpr uint32_t kDanceGotoApproach = 2;
constexpr float kDanceGotoDistance = 1.0f;
constexpr float kDanceGotoRetry = 0.9f;
/// More state changes than one update makes: mood, search, walk and the dance's start.
constexpr uint32_t kDancePassLimit = 8;

float DancerCharisma(CEntity& actor, uint16_t row)
{
    auto* charisma = FindComponentAs<CComponentAttribute>(&actor, kComponentKindCharisma);
    return charisma != nullptr ? charisma->GetEffectiveValue(row) : 0.0f;
}

// The handle is kept across calls and the trait looked up again once it no longer resolves. A
// failed lookup leaves it empty, so the next call searches again.
CEntityTrait* DanceUnrestTrait()
{
    static CHandle kept;
    if (auto* held = kept.As<CEntityTrait>())
        return held;
    CEntityTrait* trait = FindTrait(CName(u"Unrest"), CName(u"Trait"));
    kept = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}
} // namespace

bool IsFreeToDance(CEntity& actor, uint16_t row)
{
    if (CEntityTrait* unrest = DanceUnrestTrait(); unrest != nullptr && GetTraitValue(&actor, row, unrest) > 0.0f)
        return false;
    // Only humans dance, and they have a Fitness; anyone else counts as fit.
    auto* fitness = FindComponentAs<CComponentAttribute>(&actor, kComponentKindFitness);
    // Written as a negated >= so that a value that is not a number also counts as unfit.
    if (fitness != nullptr && !(fitness->GetEffectiveValue(row) >= kDanceLeastFitness))
        return false;
    const CEntityGlobal* global = GetEntityGlobal();
    return global != nullptr && global->GetDayTime() >= kDayTimeDusk;
}

CEntityBehaviorDance::CEntityBehaviorDance(const char16_t* name) : CBehaviorService(name, 256) {}

uint32_t CEntityBehaviorDance::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return GetStoredService(id);
}

bool CEntityBehaviorDance::Cancel(uint16_t id, CEntity*, uint16_t)
{
    SetService(id, kNoInstanceHandle);
    return true;
}

// Each call draws anew whether to stop, and a higher Charisma makes stopping likelier: at a tenth
// of kDanceStopDivisor the limit is 0.9, so a draw of 0.95 ends the dance and 0.5 carries it on.
BehaviorStatus CEntityBehaviorDance::Dance(CEntity& actor, uint16_t actorRow, uint32_t place, float charisma)
{
    if (DrawGameRandom() > 1.0f - charisma / kDanceStopDivisor)
        return kBehaviorStatusDone;
    const CHandle keep(GetHandle());
    // Without the "Dance" take the dance goes on unseen.
    if (auto* loop = FindBehaviorEntity<CEntityBehaviorSequenceLoop>())
        StartSequenceBehavior(*loop, actor, actorRow, CName(u"Dance"), place);
    return keep.IsAlive() ? kBehaviorStatusRunning : kBehaviorStatusFailed;
}

BehaviorStatus CEntityBehaviorDance::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusNotPossible;
    const CHandle keep(GetHandle());
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    const float charisma = DancerCharisma(*actor, actorRow);
    for (uint32_t pass = 0; pass < kDancePassLimit; ++pass)
    {
        // A place that no longer serves is given up here.
        uint32_t place = GetService(id);
        if (!alive())
            return kBehaviorStatusFailed;
        const uint8_t state = GetStepState(id);
        if (state == kBehaviorStepTodo)
        {
            // Without Charisma nobody is in the mood, even on a draw of 0.
            const float draw = DrawGameRandom();
            // With Charisma at half of kDanceStartDivisor the quotient is 0.5: a draw of 0.3
            // passes, 0.7 refuses.
            if (!(charisma > 0.0f) || charisma / kDanceStartDivisor < draw)
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepSearch);
            continue;
        }
        // Relies on the order of the step values: up to the search an instance may be without a
        // place, after it a lost place ends the behaviour.
        if (place == kNoInstanceHandle && state > kBehaviorStepSearch)
            return kBehaviorStatusNotPossible;
        switch (state)
        {
        case kBehaviorStepSearch:
        {
            const uint32_t found = FindBestServiceInstance(*this, id, ServiceEntityFilter(), ServiceInstanceScore());
            if (!alive())
                return kBehaviorStatusFailed;
            // Goes on with what SetService returns, not with the search result, so a place that
            // was not obtained ends the attempt below.
            place = SetService(id, found);
            if (!alive())
                return kBehaviorStatusFailed;
            if (place == kNoInstanceHandle)
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepMove);
            continue;
        }
        case kBehaviorStepMove:
        {
            // Starts as Done, so without a walk behaviour the actor dances where it stands.
            BehaviorStatus walked = kBehaviorStatusDone;
            if (auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>())
                walked = StartGotoEntity(*walk, *actor, actorRow, place, kDanceGotoSpeed, kDanceGotoApproach,
                                         kDanceGotoDistance, true, kDanceGotoRetry);
            if (!alive())
                return kBehaviorStatusFailed;
            // The step stays at Move, so the next update asks for the walk again.
            if (walked != kBehaviorStatusDone)
                return walked;
            // The first round after arrival costs no stamina; later updates enter at Enabled and
            // pay before dancing.
            SetStepState(id, kBehaviorStepEnabled);
            return Dance(*actor, actorRow, place, charisma);
        }
        case kBehaviorStepEnable:
            SetStepState(id, kBehaviorStepEnabled);
            return Dance(*actor, actorRow, place, charisma);
        case kBehaviorStepEnabled:
            // The dance tires, but never sends the dancer to rest.
            if (auto* stamina = FindComponentAs<CComponentStamina>(actor, kComponentKindStamina))
                stamina->Consume(actorRow, kDanceEffort);
            if (!alive())
                return kBehaviorStatusFailed;
            return Dance(*actor, actorRow, place, charisma);
        default:
            return kBehaviorStatusFailed;
        }
    }
    return kBehaviorStatusRunning;
}

// Unrest, fitness and the hour are tested only here; Update does not ask again, so a dance under
// way outlasts a change in them.
BehaviorStatus StartDanceBehavior(CEntityBehaviorDance& dance, CEntity& actor, uint16_t row)
{
    if (!IsFreeToDance(actor, row))
        return kBehaviorStatusNotPossible;
    CComponentActor* component = FindActor(&actor);
    const CHandle keep(dance.GetHandle());
    const uint16_t id = component != nullptr ? component->FindOrCreateBehavior(row, dance, 0) : kNoInstanceId;
    // An actor without the component also ends here, which keeps the call below from using a null
    // pointer.
    if (id == kNoInstanceId || !keep.IsAlive())
        return kBehaviorStatusNotPossible;
    return component->RunBehavior(row, dance, id, 0);
}
