/*
 * Drives a hunter through a step machine: fetch the hunting tool, put down the load, stalk, rest
 * when tired, throw, then walk to the kill and stand by it. Update works through several steps in
 * one call, looks the prey up and measures the distance anew on each pass, and returns while a
 * behaviour it started is still running. Throw weighs GetHuntHitChance against a random draw; a
 * miss frightens the prey and leads back to the stalk. Step runs apart from Update and turns the
 * hunter only while the shared step state is Enabled.
 */
#include "game/sim/behavior/Hunt.h"

#include "engine/core/NodePath.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/behavior/WanderSteps.h"
#include "game/sim/behavior/WorkSteps.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/ServiceHunt.h"
#include "game/sim/service/Tool.h"

#include <cfloat>
#include <cmath>

namespace
{
constexpr const char16_t* kHunterKnowledgePath = u"/Tarvion/Entity/Knowledge/List/Hunting/Entity";
/// Stalking runs at speed class 2.
constexpr uint32_t kHunterStalkSpeed = 2;
/// Beyond this distance the prey is far out of sight: the nearest cell is taken again.
constexpr float kHunterMiddleDistance = 50.0f;
constexpr float kHunterFarDistance = 500.0f;
/// The walk to the kill: speed class 1, the nearest ring cell facing it, a unit off, keeping the
/// goal, and a 0.9 chance to wait at a blocked goal.
constexpr uint32_t kHunterKillWalkSpeed = 1;
constexpr uint32_t kHunterKillWalkApproach = 0;
constexpr float kHunterKillWalkDistance = 1.0f;
constexpr float kHunterKillWalkRetry = 0.9f;
/// What learning takes of skill times fitness.
constexpr float kHunterLearnFactor = 0.75f;
/// Every missed throw goes back to the stalk and may throw again at once when the prey stays in
/// reach: without a throw sequence each throw is over at once, and the next think goes on.
constexpr uint32_t kHunterPassLimit = 16;

float HunterAttributeOr1(CEntity& entity, uint16_t row, uint32_t kind)
{
    // An entity without the attribute counts as 1, which leaves the products in the hit chance and
    // in learning unchanged.
    auto* attribute = FindComponentAs<CComponentAttribute>(&entity, kind);
    return attribute != nullptr ? attribute->GetEffectiveValue(row) : 1.0f;
}

CEntityTrait* FindHunterFearTrait()
{
    // The handle outlives the call and is looked up again once it no longer resolves, so a trait
    // that was missing or has been replaced is found later.
    static CHandle kept;
    if (auto* trait = kept.As<CEntityTrait>())
        return trait;
    CEntityTrait* trait = FindTrait(CName(u"Fear"), CName(u"Trait"));
    kept = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}

/// The planar distance from the hunter to the prey's edge (half its radius counted off).
float HunterDistanceToPrey(CEntity& hunter, uint16_t hunterRow, CEntity& prey, uint16_t preyRow)
{
    const PlacementRecord at = WalkAboutSteps::PresentedPosition(prey, preyRow);
    const PlacementRecord self = WalkAboutSteps::PresentedPosition(hunter, hunterRow);
    CComponentLocation* location = CComponentLocation::Of(&prey);
    const float radius = location != nullptr ? location->GetRadius(preyRow) : 0.0f;
    // Ten units apart with a radius of 2 gives 9. The result turns negative when the hunter stands
    // within half the radius, and callers take that as very close.
    return std::hypot(at.x - self.x, at.y - self.y) - 0.5f * radius;
}

BehaviorStatus HunterStandBy(CEntity& actor, uint16_t row)
{
    // The answer is Running even when there is no stand behaviour to start, so the hunt instance
    // is kept either way.
    if (auto* stand = FindBehaviorEntity<CEntityBehaviorStand>())
        StartStandBehavior(*stand, actor, row, 0.0f, 0);
    return kBehaviorStatusRunning;
}
} // namespace

uint32_t HuntStalkMode(float distance)
{
    // The bounds are tested from near to far, so their order matters: 10 gives 2, 30 gives 1, 200
    // and exactly 500 give 0, and 600 gives 1 again.
    if (distance < kHunterCloseDistance)
        return 2;
    if (distance < kHunterMiddleDistance)
        return 1;
    if (distance <= kHunterFarDistance)
        return 0;
    return 1;
}

double GetHuntHitChance(const CHuntThrow& when)
{
    const double width = double(when.farRange) - double(when.nearRange);
    // An empty range has no middle to aim at, and prey of no height no body to hit: both would
    // divide by zero.
    if (!(width > 0.0) || !(when.height > 0.0f))
        return 0.0;
    // Difficulties 0, 1 and 2 give a base of 0.05, 0.04 and 0.03 below, and 3 is folded back to
    // 0.05.
    const uint32_t difficulty = when.difficulty == 3 ? 0 : when.difficulty;
    const double t = when.knowledge;
    // Without knowledge the factor is 1. Any knowledge at all lifts it to just over 1.25, and it
    // grows with the square of the level to 2.25 at level 1.
    const double knowing = t > 0.0 ? (1.0 - t * t) * 0.25 + t * t * 1.25 + 1.0 : 1.0;
    const double middle = width * 0.5 + double(when.nearRange);
    // For a range of 5 to 15 the middle is 10: a distance of 10 gives 1, 15 gives 0.5 and 2 gives
    // 0.2. More than a full width from the middle it goes negative, and the chance with it.
    const double aim = 1.0 - std::fabs(middle - double(when.distance)) / width;
    // Speed 0, difficulty 0, no tool value or knowledge, and 1 for skill, fitness, height and aim
    // give 0.05; knowledge 1 raises that to 0.1125. Prey of height 2 halves it. The result is not
    // clamped, so it is a value to compare with a draw rather than a true probability.
    return (double(when.speed) + 1.0) * double(when.skill) * ((0.05 - 0.01 * double(difficulty)) / when.height) *
           (double(when.tool) + 1.0) * double(when.fitness) * knowing * aim;
}

CEntityTrait* CEntityBehaviorHunt::FindHuntingKnowledge()
{
    static CHandle kept;
    if (auto* knowledge = kept.As<CEntityTrait>())
        return knowledge;
    CName path(kHunterKnowledgePath);
    auto* knowledge = FindNode(GetRootNode().As<CNode>(), path, false).As<CEntityTrait>();
    kept = knowledge != nullptr ? knowledge->GetHandle() : CHandle();
    return knowledge;
}

CEntityBehaviorHunt::CEntityBehaviorHunt(const char16_t* name) : CBehaviorService(name, 64) {}

uint32_t CEntityBehaviorHunt::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return GetStoredService(id);
}

bool CEntityBehaviorHunt::Cancel(uint16_t id, CEntity*, uint16_t)
{
    RemoveActive(id);
    SetService(id, kNoInstanceHandle);
    return true;
}

void CEntityBehaviorHunt::Step(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    const uint32_t prey = GetStoredService(id);
    CEntity* preyEntity = ResolveLiveInstanceEntity(prey);
    const uint16_t preyRow = HandleInstanceId(prey);
    // Update does not take the instance off the per-frame list when a throw or a fleeing prey
    // changes the state; this test does it on the next frame.
    if (actor == nullptr || GetStepState(id) != kBehaviorStepEnabled || preyEntity == nullptr ||
        preyEntity->IsInstanceGone(preyRow))
    {
        RemoveActive(id);
        return;
    }
    auto* location = dynamic_cast<CComponentLocationMove*>(CComponentLocation::Of(actor));
    // An actor whose location cannot move is not turned, but its instance stays on the list.
    if (location == nullptr)
        return;
    const PlacementRecord self = location->GetPosition(actorRow);
    const PlacementRecord at = WalkAboutSteps::PresentedPosition(*preyEntity, preyRow);
    location->SetAngle(actorRow, HeadingBetween({at.x, at.y}, {self.x, self.y}));
}

void CEntityBehaviorHunt::Throw(uint16_t id, CEntity& actor, uint16_t actorRow, CEntity& prey, uint16_t preyRow,
                                float nearRange, float farRange, float distance, float skill, float fitness)
{
    // The handle is taken before the effect plays, because afterwards the prey reference may no
    // longer be valid and must be resolved again.
    const uint32_t preyHandle = prey.GetInstanceHandle(preyRow);
    CHuntThrow when;
    when.speed = GetGameSpeedSetting();
    when.difficulty = GetGameDifficultySetting();
    when.skill = skill;
    when.fitness = fitness;
    when.tool = GetHeldToolValue(actor, actorRow, kComponentKindToolHunt);
    when.height = HunterAttributeOr1(prey, preyRow, kComponentKindHeight);
    CEntityTrait* hunting = FindHuntingKnowledge();
    when.knowledge = hunting != nullptr ? GetTraitValue(&actor, actorRow, hunting) : 0.0f;
    when.nearRange = nearRange;
    when.farRange = farRange;
    when.distance = distance;
    if (CComponentEffect* effects = GetEntityEffect(prey))
        effects->PlayEffect(preyRow, CName(u"Hit"), false, FLT_MAX);
    const double chance = GetHuntHitChance(when);
    const double draw = DrawGameRandom();
    // The effect may have run the prey's own handlers: only a prey still standing is hit.
    CEntity* target = ResolveLiveInstanceEntity(preyHandle);
    if (target == nullptr || target->IsInstanceGone(preyRow))
    {
        // Prey that ended through the effect gets no second death; the hunter goes straight on to
        // the walk.
        SetStepState(id, kBehaviorStepDisable);
        return;
    }
    // The comparison is strict, so a chance of 0 does not kill even on a draw of 0.
    if (chance > draw)
    {
        // The state is set before the prey is destroyed, since its destruction can run handlers
        // that end this instance too; nothing here is touched afterwards.
        SetStepState(id, kBehaviorStepDisable);
        target->DestroyInstance(preyRow, target->GetSuccessorEntity(), u"Die");
        return;
    }
    if (CEntityTrait* fear = FindHunterFearTrait())
        SetTraitValue(target, preyRow, fear, kHunterFearValue, kNoInstanceHandle);
    // Back at the stalk the distance is tested again, so prey that stayed in reach is thrown at
    // once more and prey that fled is followed.
    SetStepState(id, kBehaviorStepMove);
}

BehaviorStatus CEntityBehaviorHunt::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusNotPossible;
    // Behaviours, effects and learning started below can end this instance or the whole behaviour
    // entity. The handle is tested first, because the entity's own members may not be read once it
    // is gone.
    const CHandle keep(GetHandle());
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    const float skill = HunterAttributeOr1(*actor, actorRow, kComponentKindSkill);
    const float fitness = HunterAttributeOr1(*actor, actorRow, kComponentKindFitness);
    // Kept outside the loop so that one Update teaches at most once, however many passes it makes
    // close to the prey.
    bool learned = false;
    for (uint32_t pass = 0; pass < kHunterPassLimit; ++pass)
    {
        if (!alive())
            return kBehaviorStatusFailed;
        // A prey whose Hunt service no longer serves is given up here.
        const uint32_t prey = GetService(id);
        if (prey == kNoInstanceHandle)
            return kBehaviorStatusNotPossible;
        CEntity* preyEntity = ResolveLiveInstanceEntity(prey);
        if (preyEntity == nullptr)
        {
            SetService(id, kNoInstanceHandle);
            return kBehaviorStatusNotPossible;
        }
        const uint16_t preyRow = HandleInstanceId(prey);
        const float distance = HunterDistanceToPrey(*actor, actorRow, *preyEntity, preyRow);
        if (!learned && distance < kHunterCloseDistance)
        {
            learned = true;
            CEntityTrait* hunting = FindHuntingKnowledge();
            auto* learner = FindComponentAs<CComponentKnowledge>(actor, kComponentKindKnowledge);
            // Skill 0.8 and fitness 0.5 teach 0.8 * 0.75 * 0.5 = 0.3. Missing knowledge data or a
            // hunter that cannot learn does not stop the hunt.
            if (hunting != nullptr && learner != nullptr)
                learner->Learn(actorRow, hunting, skill * kHunterLearnFactor * fitness, false);
            if (!alive())
                return kBehaviorStatusFailed;
        }
        // A weapon that reaches nowhere (or none at all) would stalk and throw for ever without a
        // kill: the stalk and the throw end instead.
        float nearRange = 0.0f;
        float farRange = 0.0f;
        const uint8_t state = GetStepState(id);
        // The other steps do without a range: the tool may not be in hand yet, a rest leads back
        // to the stalk where it is tested, and the walk to the kill needs no weapon.
        const bool needsRange =
            state == kBehaviorStepMove || state == kBehaviorStepEnable || state == kBehaviorStepEnabled;
        if (needsRange && !GetHeldHuntRange(*actor, actorRow, nearRange, farRange))
        {
            RemoveActive(id);
            return kBehaviorStatusNotPossible;
        }

        switch (state)
        {
        case kBehaviorStepTodo:
        {
            // The step moves on before the wait starts, so the next Update begins with the tool
            // instead of waiting again.
            SetStepState(id, kBehaviorStepPickTool);
            if (auto* wait = FindBehaviorEntity<CEntityBehaviorWait>())
                StartWaitBehavior(*wait, *actor, actorRow, CWaitRecord{});
            return alive() ? kBehaviorStatusRunning : kBehaviorStatusFailed;
        }
        case kBehaviorStepPickTool:
        {
            // A filled stop ends this Update with its status; an empty one means the step is
            // complete and the loop goes on at once.
            if (const StepStop stop = FetchToolStep(*actor, actorRow, kComponentKindToolHunt, alive))
                return *stop;
            SetStepState(id, kBehaviorStepDropLoad);
            continue;
        }
        case kBehaviorStepDropLoad:
        {
            if (const StepStop stop = DropLoadStep(*actor, actorRow, alive))
                return *stop;
            SetStepState(id, kBehaviorStepMove);
            continue;
        }
        case kBehaviorStepMove:
        {
            auto* stamina = FindComponentAs<CComponentStamina>(actor, kComponentKindStamina);
            // Tested before the distance, so a tired hunter rests even with prey in reach. An
            // actor without stamina never rests.
            if (stamina != nullptr && stamina->GetLevel(actorRow) < kHunterRestLevel)
            {
                SetStepState(id, kBehaviorStepRest);
                continue;
            }
            // Only the far end counts. Prey nearer than the near end is still thrown at, with a
            // poorer aim.
            if (distance <= farRange)
            {
                SetStepState(id, kBehaviorStepEnable);
                continue;
            }
            auto* follow = FindBehaviorEntity<CEntityBehaviorFollow>();
            if (follow == nullptr)
                return kBehaviorStatusNotPossible;
            // The far factor is the middle of the range, where the aim is best: a range of 5 to 15
            // passes 5 and 10.
            const BehaviorStatus followed =
                StartFollowBehavior(*follow, *actor, actorRow, prey, kHunterStalkSpeed, HuntStalkMode(distance),
                                    nearRange, (farRange - nearRange) * 0.5f + nearRange);
            if (const StepStop stop = TakeStepAnswer(followed, alive))
                return *stop;
            SetStepState(id, kBehaviorStepEnable);
            continue;
        }
        case kBehaviorStepRest:
        {
            if (const StepStop stop = RestStep(*actor, actorRow, kHunterRestLevel, alive))
                return *stop;
            SetStepState(id, kBehaviorStepMove);
            continue;
        }
        case kBehaviorStepEnable:
            // From here Step turns the hunter every frame. It drops an instance whose state is not
            // Enabled, and the next line sets that state before a frame can pass.
            AddActive(id);
            SetStepState(id, kBehaviorStepEnabled);
            continue;
        case kBehaviorStepEnabled:
        {
            if (preyEntity->IsInstanceGone(preyRow))
            {
                SetStepState(id, kBehaviorStepDisable);
                continue;
            }
            // The prey may have moved since the stalk ended or while the throw was shown, so the
            // reach is tested again before each throw.
            if (distance > farRange)
            {
                SetStepState(id, kBehaviorStepMove);
                continue;
            }
            // The throw is shown first; without the sequence it is over at once.
            if (auto* once = FindBehaviorEntity<CEntityBehaviorSequenceOnce>())
            {
                const BehaviorStatus played = StartSequenceBehavior(*once, *actor, actorRow, CName(u"Hunt"), prey);
                if (!alive())
                    return kBehaviorStatusFailed;
                // Only Running holds the throw back; a sequence that failed to start counts as
                // over, just like a finished one.
                if (played == kBehaviorStatusRunning)
                    return kBehaviorStatusRunning;
            }
            // Starting the sequence may have ended the prey's entity, which would leave preyEntity
            // dangling. The next pass resolves the prey again and gives it up.
            if (ResolveLiveInstanceEntity(prey) == nullptr)
                continue;
            Throw(id, *actor, actorRow, *preyEntity, preyRow, nearRange, farRange, distance, skill, fitness);
            if (!alive())
                return kBehaviorStatusFailed;
            continue;
        }
        case kBehaviorStepDisable:
        {
            if (auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>())
            {
                const BehaviorStatus walked =
                    StartGotoEntity(*walk, *actor, actorRow, prey, kHunterKillWalkSpeed, kHunterKillWalkApproach,
                                    kHunterKillWalkDistance, true, kHunterKillWalkRetry);
                if (!alive())
                    return kBehaviorStatusFailed;
                if (walked == kBehaviorStatusRunning)
                    return kBehaviorStatusRunning;
            }
            // A walk that fails, or no walk behaviour at all, also ends here: reaching the kill is
            // not required.
            SetStepState(id, kBehaviorStepDone);
            return HunterStandBy(*actor, actorRow);
        }
        case kBehaviorStepDone:
            // The hunt does not finish by itself here. It stands by on each Update until the prey
            // is given up at the top of the loop or the hunt is cancelled.
            return HunterStandBy(*actor, actorRow);
        default:
            return kBehaviorStatusFailed;
        }
    }
    // A miss with prey in reach costs three passes (Enabled, Move, Enable), so 16 passes starting
    // at Enabled allow six throws. The state is kept, and the next Update goes on from it.
    return kBehaviorStatusRunning;
}
