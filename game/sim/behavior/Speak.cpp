/*
 * Runs a talk whose start and end are both decided by random draws weighted with Charisma.
 * StartSpeakBehavior puts an instance on the actor's stack and runs it; Update then tests the
 * mood, looks for a place, walks there and starts the looping animation, taking several steps in
 * one update when none has to be waited for. Each later update in the talking step draws for the
 * end, and otherwise exercises one knowledge and re-issues the loop. The step state and the held
 * service carry the progress between updates.
 */
#include "game/sim/behavior/Speak.h"

#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ServiceSearch.h"

#include <algorithm>

namespace
{
/// The walk to the place: speed class 0, a ring cell facing it, half a unit short, a new goal,
/// and a 0.9 chance to wait at a blocked goal.
constexpr uint32_t kSpeakGotoSpeed = 0;
constexpr uint32_t kSpeakGotoApproach = 2;
constexpr float kSpeakGotoDistance = 0.5f;
constexpr float kSpeakGotoRetry = 0.9f;
/// More state changes than one update makes: mood, search, walk and the talk's start.
constexpr uint32_t kSpeakPassLimit = 8;

// A missing component reads as 0, which fails the mood test; in a talk already going on it gives a
// stop chance of 1.75 / 60, about 0.029 per update.
float SpeakerCharisma(CEntity& actor, uint16_t row)
{
    auto* charisma = FindComponentAs<CComponentAttribute>(&actor, kComponentKindCharisma);
    return charisma != nullptr ? charisma->GetEffectiveValue(row) : 0.0f;
}
} // namespace

CEntityBehaviorSpeak::CEntityBehaviorSpeak(const char16_t* name) : CBehaviorService(name, 256) {}

uint32_t CEntityBehaviorSpeak::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    // Returns the stored handle as it is, so that merely asking for the target does not give the
    // place up, as GetService can.
    return GetStoredService(id);
}

void CEntityBehaviorSpeak::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // There is one flag for each possible instance. Between a clear and the next create the vector
    // is empty, which is why its users test the id against its size.
    if (code == kGameMessageCreate)
        m_NoPlace.assign(GetCountLimit(), 0);
    else if (code == kGameMessageClear)
        m_NoPlace.clear();
    CBehaviorService::OnEvent(code, payload, argument);
}

bool CEntityBehaviorSpeak::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // Without this, a new instance under a reused id would still show the failed search of the one
    // before it.
    if (code == kInstanceMessageCreated && id < m_NoPlace.size())
        m_NoPlace[id] = 0;
    return CBehaviorService::OnInstanceMessage(id, code, argument, second);
}

bool CEntityBehaviorSpeak::Cancel(uint16_t id, CEntity*, uint16_t)
{
    SetService(id, kNoInstanceHandle);
    return true;
}

void CEntityBehaviorSpeak::Exercise(CEntity& actor, uint16_t actorRow)
{
    auto* learner = FindComponentAs<CComponentKnowledge>(&actor, kComponentKindKnowledge);
    CComponentTrait* traits = GetTraitComponent(&actor);
    if (learner == nullptr || traits == nullptr)
        return;
    // The knowledges the speaker holds, each once (one knowledge may have entries under several
    // keys; they lie side by side in the sorted row).
    std::vector<CEntityTrait*> known;
    for (const CTraitEntry& entry : traits->GetRow(actorRow))
    {
        CEntityTrait* trait = CComponentTrait::GetTraitOf(entry);
        if (trait == nullptr || trait->GetKind() != kEntityKindKnowledge)
            continue;
        // Comparing with the last one found is enough only because equal knowledges are
        // neighbours; otherwise one with several entries would be drawn more often.
        if (known.empty() || known.back() != trait)
            known.push_back(trait);
    }
    if (known.empty())
        return;
    const size_t n = known.size();
    // Spreads the draw over the n knowledges while staying just below n. With three of them a draw
    // of 0.5 gives 1.49995 and index 1, and a draw of 1 gives 2.9999 and index 2. The clamps keep
    // the index in range, and a negative value is raised to 0 before it becomes unsigned.
    const float pick = DrawGameRandom() * (float(n - 1) + 0.9999f);
    const size_t index = std::min(n - 1, size_t(std::max(pick, 0.0f)));
    learner->Learn(actorRow, known[index], kSpeakLearnAmount, true);
}

// The sequence's own answer is dropped, so a failed animation does not end the talk; only the loss
// of the behaviour entity does. Repeated calls find the sequence instance already on the stack for
// this place and name.
BehaviorStatus CEntityBehaviorSpeak::Talk(CEntity& actor, uint16_t actorRow, uint32_t place)
{
    const CHandle keep(GetHandle());
    // Without the "Speak" take the talk goes on unseen.
    if (auto* loop = FindBehaviorEntity<CEntityBehaviorSequenceLoop>())
        StartSequenceBehavior(*loop, actor, actorRow, CName(u"Speak"), place);
    return keep.IsAlive() ? kBehaviorStatusRunning : kBehaviorStatusFailed;
}

BehaviorStatus CEntityBehaviorSpeak::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusNotPossible;
    const CHandle keep(GetHandle());
    // Tested after calls that can run other code; the handle comes first because IsInstanceLive
    // needs this entity to exist.
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    const float charisma = SpeakerCharisma(*actor, actorRow);
    for (uint32_t pass = 0; pass < kSpeakPassLimit; ++pass)
    {
        // A place that no longer serves is given up here.
        const uint32_t place = GetService(id);
        if (!alive())
            return kBehaviorStatusFailed;
        const uint8_t state = GetStepState(id);
        // The search stores Move even when it found nothing, so a failed search ends here on the
        // next pass, with its flag already set. The comparison relies on the numeric order of the
        // step constants.
        if (place == kNoInstanceHandle && state > kBehaviorStepSearch)
            return kBehaviorStatusFailed;
        switch (state)
        {
        case kBehaviorStepTodo:
        {
            // Without Charisma nobody is in the mood, even on a draw of 0.
            const float draw = DrawGameRandom();
            // Charisma 3 passes on draws up to 0.1, and 30 or more passes on any draw up to 1.
            if (!(charisma > 0.0f && draw <= charisma / kSpeakStartDivisor))
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepSearch);
            continue;
        }
        case kBehaviorStepSearch:
        {
            const uint32_t found = FindBestServiceInstance(*this, id, ServiceEntityFilter(), ServiceInstanceScore());
            if (!alive())
                return kBehaviorStatusFailed;
            // SetService gives the old place up and takes the new one only while it has room.
            if (found != place)
                SetService(id, found);
            if (!alive())
                return kBehaviorStatusFailed;
            // The flag tells of the search alone: a place that was found but had no room leaves 0
            // here, although the next pass then fails for want of a place.
            if (id < m_NoPlace.size())
                m_NoPlace[id] = found == kNoInstanceHandle ? 1 : 0;
            SetStepState(id, kBehaviorStepMove);
            continue;
        }
        case kBehaviorStepMove:
        {
            // Starts as Done so that without a walk behaviour the talk begins where the actor
            // stands.
            BehaviorStatus walked = kBehaviorStatusDone;
            if (auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>())
                walked = StartGotoEntity(*walk, *actor, actorRow, place, kSpeakGotoSpeed, kSpeakGotoApproach,
                                         kSpeakGotoDistance, false, kSpeakGotoRetry);
            if (!alive())
                return kBehaviorStatusFailed;
            // Running keeps this step for the next update, which issues the walk again; a failure
            // goes to the caller unchanged.
            if (walked != kBehaviorStatusDone)
                return walked;
            SetStepState(id, kBehaviorStepEnabled);
            return Talk(*actor, actorRow, place);
        }
        case kBehaviorStepEnable:
            SetStepState(id, kBehaviorStepEnabled);
            return Talk(*actor, actorRow, place);
        case kBehaviorStepEnabled:
        {
            // Charisma 0.75 gives 1 / 60, about 0.017 per update. From 1.74 upward the floor holds
            // the chance at 0.01 / 60, so it never falls to zero.
            const float stop = std::max(kSpeakStopBase - charisma, kSpeakStopLeast) / kSpeakStopDivisor;
            if (DrawGameRandom() < stop)
                return kBehaviorStatusDone;
            // The update that arrives goes straight to Talk, so learning begins with the one after
            // it, and only if the stop draw did not end the talk.
            Exercise(*actor, actorRow);
            if (!alive())
                return kBehaviorStatusFailed;
            return Talk(*actor, actorRow, place);
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
    return kBehaviorStatusRunning;
}

BehaviorStatus StartSpeakBehavior(CEntityBehaviorSpeak& speak, CEntity& actor, uint16_t row)
{
    if (actor.GetComponentOfKind(kComponentKindCharisma) == nullptr)
        return kBehaviorStatusFailed;
    CComponentActor* component = FindActor(&actor);
    const CHandle keep(speak.GetHandle());
    // A missing actor component is folded into the case of no instance, so past the next test
    // component cannot be null.
    const uint16_t id = component != nullptr ? component->FindOrCreateBehavior(row, speak, 0) : kNoInstanceId;
    if (id == kNoInstanceId || !keep.IsAlive())
        return kBehaviorStatusNotPossible;
    return component->RunBehavior(row, speak, id, 0);
}
