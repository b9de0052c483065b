/*
 * Runs a fisher through a loop of walking to a spot, searching and landing single fish, with
 * detours to drop a load, fetch a tool or rest. Each pass of Update first confirms the held spot
 * and the fish in its storage, then acts on the saved step state; a step either answers Running or
 * moves the state on and lets the next pass continue. A search weighs stamina, a random new walk
 * and the catch chance, and only the catch step moves goods from the spot to the load. Calls that
 * start other behaviours are followed by a check that this one still exists.
 */
#include "game/sim/behavior/Fish.h"

#include "engine/core/NodePath.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/Tool.h"

#include <cfloat>

namespace
{
constexpr const char16_t* kFishingKnowledgePath = u"/Tarvion/Entity/Knowledge/List/Fishing/Entity";
constexpr const char16_t* kFishResourcePath = u"/Tarvion/Entity/Local/Resource/List/Fish/Entity";
/// The walk to the spot: speed class 0, a random ring cell facing it, no distance, keeping the
/// goal, and a 0.9 chance to wait at a blocked goal.
constexpr uint32_t kFishGotoSpeed = 0;
constexpr uint32_t kFishGotoApproach = 2;
constexpr float kFishGotoDistance = 0.0f;
constexpr float kFishGotoRetry = 0.9f;
/// More state changes than one update makes without answering: without animations every search
/// ends at once, and the next think goes on where this one stopped.
constexpr uint32_t kFishPassLimit = 16;
/// The highest step state the machine knows of.
constexpr uint8_t kFishLastState = kBehaviorStepRest;

// The caller's static handle acts as a cache. While it resolves to a node no path lookup is made;
// once it does not, the path is searched again, and a miss stores an empty handle so that later
// calls keep trying.
template <class TNode>
TNode* FindFishKeptAtPath(CHandle& kept, const char16_t* path)
{
    if (auto* node = kept.As<TNode>())
        return node;
    CName name(path);
    TNode* node = FindNode(GetRootNode().As<CNode>(), name, false).As<TNode>();
    kept = node != nullptr ? node->GetHandle() : CHandle();
    return node;
}

// The status is the low byte only; higher bits of an answer must not take part in the comparison.
bool IsFishStatus(uint32_t status, BehaviorStatus wanted)
{
    return (status & 0xFFu) == wanted;
}

/// Whether the load holds goods a catch cannot join: another resource, or the fish up to its
/// capacity.
bool IsFishLoadInTheWay(CComponentStock& load, uint16_t row, CEntityResource* fish)
{
    CEntityResource* held = load.GetStoredResource(row);
    // A load that still names another resource but holds none of it does not count as other goods;
    // the catch step simply renames it.
    if (held != nullptr && held != fish && load.GetAmount(row) > 0.0f)
        return true;
    return load.IsFull(row);
}

float FishSkill(CEntity& actor, uint16_t row)
{
    auto* skill = FindComponentAs<CComponentAttribute>(&actor, kComponentKindSkill);
    // Without a skill component the actor fishes with a skill of 1, which leaves the chance
    // unscaled.
    return skill != nullptr ? skill->GetEffectiveValue(row) : 1.0f;
}
} // namespace

double GetFishCatchChance(uint32_t speed, float skill, float tool, float knowledge)
{
    const double k = knowledge;
    // For k above 0 the factor equals 1.25 + k * k, so the first bit of knowledge jumps from 1 to
    // about 1.25, k = 0.5 gives 1.5 and k = 1 gives 2.25. At speed 0 with skill 1, no tool and k =
    // 0.5 the chance is 0.05 * 1.5 = 0.075.
    const double factor = k > 0.0 ? 1.0 + 0.25 * (1.0 - k * k) + 1.25 * k * k : 1.0;
    // The result is not limited to 1: speed 3, skill 1, tool 1 and k = 1 give 0.9, and better
    // values pass 1. The search only compares a random draw with it.
    return (double(speed) + 1.0) * 0.05 * double(skill) * (double(tool) + 1.0) * factor;
}

CEntityTrait* FindFishingKnowledge()
{
    static CHandle kept;
    return FindFishKeptAtPath<CEntityTrait>(kept, kFishingKnowledgePath);
}

CEntityResource* FindFishResource()
{
    static CHandle kept;
    return FindFishKeptAtPath<CEntityResource>(kept, kFishResourcePath);
}

CEntityBehaviorFish::CEntityBehaviorFish(const char16_t* name) : CBehaviorService(name, 256) {}

uint32_t CEntityBehaviorFish::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return GetStoredService(id);
}

bool CEntityBehaviorFish::Cancel(uint16_t id, CEntity*, uint16_t)
{
    // The spot is released here so that the place does not stay taken by a fisher who has stopped.
    SetService(id, kNoInstanceHandle);
    return true;
}

// False covers a missing animation behaviour, a finished animation and one that could not start.
// Callers then carry out the step's outcome at once, so fishing goes on without animations.
bool CEntityBehaviorFish::Animate(CEntity& actor, uint16_t actorRow, const char16_t* name, uint32_t spot)
{
    auto* once = FindBehaviorEntity<CEntityBehaviorAnimationOnce>();
    if (once == nullptr)
        return false;
    // Played until done: the animation's own length decides.
    return CBehaviorAnimation::Play(*once, actor, actorRow, CName(name), spot, CName(), FLT_MAX) ==
           kBehaviorStatusRunning;
}

void CEntityBehaviorFish::Search(uint16_t id, CEntity& actor, uint16_t actorRow)
{
    // The effort is paid before anything else. A search that takes stamina below the rest level
    // ends here, with no learning and no chance of a catch; an actor without the component never
    // rests.
    if (auto* stamina = FindComponentAs<CComponentStamina>(&actor, kComponentKindStamina))
        if (stamina->Consume(actorRow, kFishSearchEffort) < kFishRestLevel)
        {
            SetStepState(id, kBehaviorStepRest);
            return;
        }
    // A new walk also replaces the rest of this search, so about one search in twenty that gets
    // this far can catch nothing.
    if (DrawGameRandom() < kFishRewalkChance)
    {
        SetStepState(id, kBehaviorStepMove);
        return;
    }
    const float tool = GetHeldToolValue(actor, actorRow, kComponentKindToolFish);
    const float skill = FishSkill(actor, actorRow);
    CEntityTrait* fishing = FindFishingKnowledge();
    // Read before the learning below, so what this search teaches counts only from the next one
    // on.
    const float knowledge = fishing != nullptr ? GetTraitValue(&actor, actorRow, fishing) : 0.0f;
    if (auto* learner = FindComponentAs<CComponentKnowledge>(&actor, kComponentKindKnowledge))
        learner->Learn(actorRow, fishing, skill, false);
    const double chance = GetFishCatchChance(GetGameSpeedSetting(), skill, tool, knowledge);
    // A miss leaves the state unchanged, and the next pass begins another search animation.
    if (double(DrawGameRandom()) < chance)
        SetStepState(id, kBehaviorStepEnabled);
}

BehaviorStatus CEntityBehaviorFish::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusNotPossible;
    // The load is looked up once and used in all passes, while the spot's storage is looked up
    // anew in each.
    CComponentStock* load = FindStorage(actor);
    const CHandle keep(GetHandle());
    // Both the behaviour and this instance must have survived a call into other code. Once this is
    // false, neither the step state nor the service may be touched, so the update returns at once.
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    for (uint32_t pass = 0; pass < kFishPassLimit; ++pass)
    {
        // The spot must still serve: one that fell below one fish is given up here.
        const uint32_t spot = GetService(id);
        if (!keep.IsAlive())
            return kBehaviorStatusFailed;
        if (spot == kNoInstanceHandle)
            return kBehaviorStatusNotPossible;
        uint16_t spotRow = kNoInstanceId;
        CComponentStock* stock = FindOwnerStorage(spot, spotRow);
        CEntityResource* fish = stock != nullptr ? stock->GetStoredResource(spotRow) : nullptr;
        // Without a load or without fish to name, a catch would have nowhere to go.
        if (load == nullptr || fish == nullptr)
        {
            SetService(id, kNoInstanceHandle);
            return kBehaviorStatusNotPossible;
        }

        // Read again in every pass, because the steps hand over to each other through this value.
        const uint8_t state = GetStepState(id);
        if (state > kFishLastState)
            return kBehaviorStatusFailed;
        switch (state)
        {
        case kBehaviorStepTodo:
        {
            // The next state is chosen before the wait starts, so the following Update goes on
            // from there, even if there is no wait behaviour.
            SetStepState(id, IsFishLoadInTheWay(*load, actorRow, fish) ? kBehaviorStepDropLoad : kBehaviorStepPickTool);
            if (auto* wait = FindBehaviorEntity<CEntityBehaviorWait>())
                StartWaitBehavior(*wait, *actor, actorRow, CWaitRecord{});
            return kBehaviorStatusRunning;
        }
        case kBehaviorStepDropLoad:
        {
            const uint32_t dropped = DropAnywhere<CEntityBehaviorDropLoad>(*actor, actorRow);
            if (!alive())
                return kBehaviorStatusFailed;
            if (IsFishStatus(dropped, kBehaviorStatusRunning))
                return kBehaviorStatusRunning;
            // Goods that found no place would be relabelled as fish, or a full load would take
            // the catch from the spot into nothing: the fisher gives up instead.
            if (IsFishLoadInTheWay(*load, actorRow, fish))
            {
                SetService(id, kNoInstanceHandle);
                return kBehaviorStatusNotPossible;
            }
            // The tool is looked for again after each drop, before the walk back to the spot.
            SetStepState(id, kBehaviorStepPickTool);
            continue;
        }
        case kBehaviorStepPickTool:
        {
            // Fishing works without a tool: whatever the fetch answers, the walk follows.
            if (auto* pick = FindBehaviorEntity<CEntityBehaviorPickTool>())
            {
                const uint32_t picked = StartFetchToolBehavior(*pick, *actor, actorRow, kComponentKindToolFish);
                if (!alive())
                    return kBehaviorStatusFailed;
                if (IsFishStatus(picked, kBehaviorStatusRunning))
                    return kBehaviorStatusRunning;
            }
            SetStepState(id, kBehaviorStepMove);
            continue;
        }
        case kBehaviorStepMove:
        {
            // Starting from Done means that a missing walk behaviour does not block the fisher: he
            // goes on to search from where he stands.
            BehaviorStatus walked = kBehaviorStatusDone;
            if (auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>())
                walked = StartGotoEntity(*walk, *actor, actorRow, spot, kFishGotoSpeed, kFishGotoApproach,
                                         kFishGotoDistance, true, kFishGotoRetry);
            if (!alive())
                return kBehaviorStatusFailed;
            // The state stays at the walk, so a Running walk is taken up again by the next Update,
            // and a failed one ends with its own status.
            if (walked != kBehaviorStatusDone)
                return walked;
            SetStepState(id, kBehaviorStepEnable);
            continue;
        }
        case kBehaviorStepEnable:
        {
            const bool playing = Animate(*actor, actorRow, u"FishSearch", spot);
            if (!alive())
                return kBehaviorStatusFailed;
            if (playing)
                return kBehaviorStatusRunning;
            // The search may choose resting, walking, landing or another search; the next pass
            // acts on whichever state it left.
            Search(id, *actor, actorRow);
            if (!alive())
                return kBehaviorStatusFailed;
            continue;
        }
        case kBehaviorStepEnabled:
        {
            const bool playing = Animate(*actor, actorRow, u"Fish", spot);
            if (!alive())
                return kBehaviorStatusFailed;
            if (playing)
                return kBehaviorStatusRunning;
            // Checked again because the animation can last over several updates, in which the load
            // may have changed. Nothing has been taken from the spot yet, so leaving here loses no
            // fish.
            CEntityResource* held = load->GetStoredResource(actorRow);
            if (held != nullptr && held != fish && load->GetAmount(actorRow) > 0.0f)
            {
                // Other goods came into the load meanwhile: the fish gets away.
                SetStepState(id, kBehaviorStepDropLoad);
                continue;
            }
            stock->DecreaseAmount(spotRow, kFishCatchTaken);
            // The load must name the fish before the amount is added, since the add itself is told
            // only a row and an amount.
            if (held != fish)
                load->SetStoredResource(actorRow, fish);
            load->AddResource(actorRow, kFishCatchLanded, 0.0f);
            if (!alive())
                return kBehaviorStatusFailed;
            // With a capacity of 5 and an empty load, the fifth catch brings 5.005 and sends the
            // fisher off to drop it; below capacity he searches again without walking.
            SetStepState(id, load->GetUnitCapacity(actorRow) <= load->GetAmount(actorRow) ? kBehaviorStepDropLoad
                                                                                          : kBehaviorStepEnable);
            continue;
        }
        case kBehaviorStepRest:
        {
            const BehaviorStatus rested = RestInPlace(*actor, actorRow, kFishRestLevel);
            if (!alive())
                return kBehaviorStatusFailed;
            if (rested == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // Any answer except Running ends the rest, and the fisher walks up to the spot again
            // before the next search.
            SetStepState(id, kBehaviorStepMove);
            continue;
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
    return kBehaviorStatusRunning;
}
