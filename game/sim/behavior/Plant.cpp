/*
 * Sows one crop on one map cell on behalf of an actor, as a step machine that is called again at
 * each update until it gives a final answer. StartPlantBehavior finds or creates the instance,
 * stores its task handle and the cell, and runs it; Update then waits, fetches one seed, takes a
 * planting tool or empties the hands, walks to the cell, plays the animation, rests, sows and
 * learns. The task handle, kept per instance and written to saves, decides which crop is sown. The
 * cell is one member shared by the instances, so it has to be set right before a run.
 */
#include "game/sim/behavior/Plant.h"

#include "engine/core/Log.h"
#include "engine/core/Random.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/TaskFarm.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

namespace
{
/// More state changes than one update can make without answering: a guard against a loop.
constexpr uint32_t kPlantPassLimit = 16;
/// The walk to the cell: speed class 0, keeping the goal.
constexpr uint32_t kPlantGotoSpeed = 0;
/// The seed fetched for one cell.
constexpr float kPlantSeedFetch = 1.0f;

// The start functions may put more into the upper bits, so just the low byte is compared: 0xFF03
// (no instance) reads as status 3.
bool IsPlantStatus(uint32_t status, BehaviorStatus wanted)
{
    return (status & 0xFFu) == wanted;
}

/// The resource the actor row carries in its load, null when none.
CEntityResource* PlantCarriedResource(CEntity& actor, uint16_t row)
{
    CComponentStock* load = FindStorage(&actor);
    return load != nullptr ? load->GetStoredResource(row) : nullptr;
}

/// The trait "Fail", looked up by name once a game and kept while it lives.
CEntityTrait* PlantFailTrait()
{
    // The handle goes dead with the trait, so a later call looks the name up again instead of
    // using a stale pointer. A failed lookup stores an empty handle and is retried at the next
    // call.
    static CHandle kept;
    if (auto* trait = kept.As<CEntityTrait>())
        return trait;
    CEntityTrait* trait = FindTrait(CName(u"Fail"), CName(u"Trait"));
    kept = trait != nullptr ? CHandle(trait->GetHandle()) : CHandle();
    return trait;
}

/// The states in which the sower must hold the seed: after the wait and before the sowing.
bool NeedsSeedInHand(uint8_t state)
{
    // The fetching step counts too; for it, Update's reset merely names the step it is already in.
    return state != kBehaviorStepTodo && state != kBehaviorStepDone;
}
} // namespace

// Gives the offset of a crop from its cell, smaller the more the sower knows. The draw is capped
// at 65535 and mapped to -0.25..0.25, then scaled by 1.5 - knowledge: with knowledge 0 the result
// spans -0.375..0.375, with 0.5 it spans -0.25..0.25, and at 1.5 it is 0.
float GetPlantScatter(uint32_t draw, float knowledge)
{
    const float r = 0.5f * static_cast<float>(std::min(draw, 65535u)) / 65535.0f;
    return (r - 0.25f) * (1.5f - knowledge);
}

CEntityBehaviorPlant::CEntityBehaviorPlant(const char16_t* name) : CBehavior(name, 512) {}

// ---- Events -------------------------------------------------------------------------------------

void CEntityBehaviorPlant::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        // One slot per possible instance id, so SetTaskHandle can index by id without growing the
        // table.
        m_Tasks.assign(limit, 0);
        break;
    case kGameMessageClear:
        m_Tasks.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector(*writer, m_Tasks);
        break;
    case kGameMessageRead:
        // Saves from before the count limit version hold no vector that could be read here; for
        // them the table stays as it is and nothing is consumed from the stream.
        if (CStreamReader* reader = GameMessageReader(code, payload);
            reader != nullptr && GetSavedGameReadVersion() >= CountLimitVersionProperty().Get())
        {
            std::vector<uint32_t> tasks;
            if (!ReadCompressedVector(*reader, tasks, true, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved plant jobs are damaged; the sowers start afresh",
                         GetPathText().c_str());
                tasks.clear();
                ReportSavedGameReadFailure();
            }
            // The table is brought to the full limit even after a short or damaged read, since
            // SetTaskHandle silently ignores ids beyond its size. After damage every slot is 0.
            tasks.resize(limit, 0);
            m_Tasks = std::move(tasks);
        }
        break;
    default:
        break;
    }
    // Handled events go on to the base class as well; returning from a case above would cut it off
    // from creation, clearing and the save stream.
    CBehavior::OnEvent(code, payload, argument);
}

// Instance ids are reused, so a new instance starts with task 0 rather than the job of the one
// that had its id before. StartPlantBehavior sets the real task after this.
bool CEntityBehaviorPlant::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageCreated)
        SetTaskHandle(id, 0);
    return CBehavior::OnInstanceMessage(id, code, argument, second);
}

void CEntityBehaviorPlant::SetTaskHandle(uint16_t id, uint32_t task)
{
    if (id < m_Tasks.size())
        m_Tasks[id] = task;
}

// Works out the crop from the stored handle, which may take two forms. A task instance leads over
// its owner, a farm, to the crop that farm grows at this moment; any other entity is itself taken
// as the crop. The answer is a whole-type handle without an instance, or kNoInstanceHandle when a
// link of the chain is gone.
uint32_t CEntityBehaviorPlant::GetSownType(uint16_t id)
{
    const uint32_t task = GetTaskHandle(id);
    CEntityBase* entity = ResolveEntityHandle(task);
    if (entity == nullptr)
        return kNoInstanceHandle;
    if (entity->GetKind() == kEntityKindTask)
    {
        auto* job = dynamic_cast<CTask*>(entity);
        if (job == nullptr || !job->IsInstanceLive(HandleInstanceId(task)))
            return kNoInstanceHandle;
        const uint32_t owner = job->GetOwnerOf(HandleInstanceId(task));
        CEntityAreaFarm* farm = ResolveFarm(owner);
        CEntity* crop = farm != nullptr ? GetFarmCrop(*farm, HandleInstanceId(owner)) : nullptr;
        return crop != nullptr ? MakeInstanceHandle(crop->GetEntityTypeId(), kNoInstanceId) : kNoInstanceHandle;
    }
    return MakeInstanceHandle(entity->GetEntityTypeId(), kNoInstanceId);
}

uint32_t CEntityBehaviorPlant::GetTarget(uint16_t id, uint32_t& single)
{
    single = 0;
    return GetSownType(id);
}

// ---- The step machine -----------------------------------------------------------------------------

BehaviorStatus CEntityBehaviorPlant::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    // The argument belongs to this call: copied before anything else may start a plant.
    const PlacementRecord cell = m_Cell;
    CEntityResource* seed = GetCropSeedResource(ResolveCropType(GetSownType(id)));
    // The helpers started below can run other code that removes this entity or this instance. The
    // handle is asked first, so a destroyed object's members are not touched; every such call has
    // to be followed by alive() before the state is used again.
    const CHandle keep(GetHandle());
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    for (uint32_t pass = 0; pass < kPlantPassLimit; ++pass)
    {
        // Checked on each pass, not just after the fetch: a sower that loses its seed on the way
        // or while resting goes back to fetching. A null seed also ends up there, where it is
        // turned into a failure.
        if (NeedsSeedInHand(GetStepState(id)) && (seed == nullptr || PlantCarriedResource(*actor, actorRow) != seed))
            SetStepState(id, kBehaviorStepPickLoad);
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
        {
            // The step moves on before the wait starts, so the next update goes on with the fetch
            // instead of waiting again. Without a wait behaviour the loop goes straight to the
            // fetch.
            SetStepState(id, kBehaviorStepPickLoad);
            auto* wait = FindBehaviorEntity<CEntityBehaviorWait>();
            if (wait == nullptr)
                break;
            return StartWaitBehavior(*wait, *actor, actorRow, CWaitRecord{});
        }
        case kBehaviorStepPickLoad:
        {
            // A crop without seed (or a farm without crop) cannot be sown: a fetch of "any"
            // goods would carry the wrong thing to the cell.
            if (seed == nullptr)
                return FailFetch(*actor, actorRow, kBehaviorStatusNotPossible);
            auto* pick = FindBehaviorEntity<CEntityBehaviorPickLoad>();
            // Flag 1 makes the fetch done at once when the actor already carries this seed, so
            // coming back to this step costs no second walk.
            const uint32_t fetched = pick != nullptr
                                         ? StartFetchBehavior(*pick, *actor, actorRow, seed, kPlantSeedFetch, 1)
                                         : uint32_t(kBehaviorStatusNotPossible);
            if (!alive())
                return kBehaviorStatusFailed;
            if (IsPlantStatus(fetched, kBehaviorStatusRunning))
                return kBehaviorStatusRunning;
            // Being done is not enough: the load must really hold this seed. A finished fetch with
            // something else in hand is reported as not possible.
            if (!IsPlantStatus(fetched, kBehaviorStatusDone) || PlantCarriedResource(*actor, actorRow) != seed)
                return FailFetch(*actor, actorRow,
                                 IsPlantStatus(fetched, kBehaviorStatusDone) ? uint32_t(kBehaviorStatusNotPossible)
                                                                             : fetched);
            SetStepState(id, kBehaviorStepPickTool);
            break;
        }
        case kBehaviorStepPickTool:
        {
            auto* pick = FindBehaviorEntity<CEntityBehaviorPickTool>();
            const uint32_t picked = pick != nullptr
                                        ? StartFetchToolBehavior(*pick, *actor, actorRow, kComponentKindToolPlant)
                                        : uint32_t(kBehaviorStatusNotPossible);
            if (!alive())
                return kBehaviorStatusFailed;
            if (IsPlantStatus(picked, kBehaviorStatusRunning))
                return kBehaviorStatusRunning;
            // Failing to get a tool does not end the job; it leads to the step that empties the
            // hands. Sow then counts a tool value of 0 and uses more seed.
            SetStepState(id, IsPlantStatus(picked, kBehaviorStatusDone) ? kBehaviorStepMove : kBehaviorStepDropTool);
            break;
        }
        case kBehaviorStepDropTool:
        {
            // No planting tool: whatever tool is held goes down, and the seed is sown by hand.
            const uint32_t dropped = DropAnywhere<CEntityBehaviorDropTool>(*actor, actorRow);
            if (!alive())
                return kBehaviorStatusFailed;
            // Just a running drop holds the sower back. A failed or refused one is ignored and the
            // walk begins.
            if (IsPlantStatus(dropped, kBehaviorStatusRunning))
                return kBehaviorStatusRunning;
            SetStepState(id, kBehaviorStepMove);
            break;
        }
        case kBehaviorStepMove:
        {
            auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
            if (walk == nullptr)
                return kBehaviorStatusNotPossible;
            const BehaviorStatus walked = StartGotoPosition(*walk, *actor, actorRow, cell, kPlantGotoSpeed, true);
            if (!alive())
                return kBehaviorStatusFailed;
            // Unlike the tool steps, the walk must succeed: a running or failed answer goes to the
            // caller unchanged, and the step stays the same for the next update.
            if (walked != kBehaviorStatusDone)
                return walked;
            SetStepState(id, kBehaviorStepEnable);
            break;
        }
        case kBehaviorStepEnable:
        {
            if (auto* once = FindBehaviorEntity<CEntityBehaviorSequenceOnce>())
            {
                const BehaviorStatus played =
                    StartSequenceBehavior(*once, *actor, actorRow, CName(u"Plant"), kNoInstanceHandle);
                if (!alive())
                    return kBehaviorStatusFailed;
                // A missing or failed animation does not stop the sowing.
                if (played == kBehaviorStatusRunning)
                    return kBehaviorStatusRunning;
            }
            // Reached once the animation is over, and the step changes right after, so the effort
            // is charged once per pass through this step and not at each update of the animation.
            if (auto* stamina = FindComponentAs<CComponentStamina>(actor, kComponentKindStamina))
                stamina->Consume(actorRow, kPlantEffort);
            SetStepState(id, kBehaviorStepRest);
            break;
        }
        case kBehaviorStepRest:
        {
            const BehaviorStatus rested = RestInPlace(*actor, actorRow, kPlantRestLevel);
            if (!alive())
                return kBehaviorStatusFailed;
            if (rested == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            SetStepState(id, kBehaviorStepEnabled);
            break;
        }
        case kBehaviorStepEnabled:
        {
            const BehaviorStatus sown = Sow(id, *actor, actorRow);
            if (!alive())
                return kBehaviorStatusFailed;
            // From Sow, "running" means the crop stands and the step is now done, so the loop goes
            // on to the learning. Any other status is a final refusal or failure.
            if (sown != kBehaviorStatusRunning)
                return sown;
            break;
        }
        // This step is exempt from the seed check above, because Sow has already used up seed;
        // otherwise the sower might go and fetch more after a finished job. Knowledge is thus
        // gained by successful sowing alone.
        case kBehaviorStepDone:
            if (auto* knowledge = FindComponentAs<CComponentKnowledge>(actor, kComponentKindKnowledge))
                knowledge->Learn(actorRow, GetAgricultureKnowledge(), kPlantLearnAmount, false);
            return kBehaviorStatusDone;
        default:
            return kBehaviorStatusFailed;
        }
    }
    // Each state change above is bounded by the work it leads to; ending here means the next
    // think goes on where this one stopped.
    return kBehaviorStatusRunning;
}

// Ends a fetch that cannot supply the seed. The actor's "Fail" trait is set to a random value from
// kPlantFailBase up by at most kPlantFailSpread, provided that both the trait and the actor's
// trait component exist; the status is then narrowed to failed or not possible. 0xFF03 has low
// byte 3 and so counts as failed.
BehaviorStatus CEntityBehaviorPlant::FailFetch(CEntity& actor, uint16_t actorRow, uint32_t status)
{
    if (CEntityTrait* fail = PlantFailTrait(); fail != nullptr && GetTraitComponent(&actor) != nullptr)
        SetTraitValue(&actor, actorRow, fail, kPlantFailBase + kPlantFailSpread * DrawGameRandom(), kNoInstanceHandle);
    const uint8_t code = static_cast<uint8_t>(status & 0xFFu);
    // A fetch answers a final status here; anything else counts as not possible.
    return code == kBehaviorStatusFailed ? kBehaviorStatusFailed : kBehaviorStatusNotPossible;
}

// Puts the crop on the cell. Checks that can refuse come first, while nothing has changed; then
// the seed is used, the occupant removed and the crop spawned, in that order.
BehaviorStatus CEntityBehaviorPlant::Sow(uint16_t id, CEntity& actor, uint16_t actorRow)
{
    const PlacementRecord cell = m_Cell;
    const uint32_t type = GetSownType(id);
    CEntity* crop = ResolveCropType(type);
    CComponentLocation* cropLocation = crop != nullptr ? CComponentLocation::Of(crop) : nullptr;
    CComponentStock* load = FindStorage(&actor);
    // Converting a NaN, an infinite or a negative float to an unsigned integer is undefined, so
    // such cells are refused before the casts below.
    if (cropLocation == nullptr || load == nullptr || !std::isfinite(cell.x) || !std::isfinite(cell.y) ||
        cell.x < 0.0f || cell.y < 0.0f)
        return kBehaviorStatusNotPossible;
    // The fraction is cut off to find the occupancy cell, so 12.7 looks at cell 12; the spawn
    // further down still uses the exact position.
    const uint32_t x = static_cast<uint32_t>(std::min(cell.x, 65535.0f));
    const uint32_t y = static_cast<uint32_t>(std::min(cell.y, 65535.0f));
    // What stands on the cell gives way to the crop, unless it is a building or a pile: those are
    // never sown over (their goods and work would be lost), and the sowing fails.
    const uint32_t* held = cropLocation->GetOccupancyEntry(kOccupancyObjects, x, y);
    CEntity* occupant = held != nullptr && *held != kFreeCell ? ResolveInstanceEntity(*held) : nullptr;
    const uint16_t occupantId = held != nullptr ? HandleInstanceId(*held) : kNoInstanceId;
    // An occupancy entry may name an instance that no longer lives; the cell then counts as free.
    if (occupant != nullptr && !occupant->IsInstanceLive(occupantId))
        occupant = nullptr;
    if (occupant != nullptr &&
        (occupant->GetKind() == kEntityKindConstruction || occupant->GetKind() == kEntityKindPile))
        return kBehaviorStatusNotPossible;
    // Asked before the seed and the occupant are touched, so a crop type that is already full
    // costs the actor and the cell nothing.
    if (crop->GetInstanceCount() >= crop->GetCountLimit())
        return kBehaviorStatusNotPossible;

    const float knowledge = GetAgricultureOf(actor, actorRow);
    const float tool = std::max(GetHeldToolValue(actor, actorRow, kComponentKindToolPlant), 0.0f);
    // Tool and knowledge stretch the seed. Both are held at 0 or more, so the divisor is at least
    // 1: bare hands and no knowledge use the full kPlantSeedUse, tool 0.5 with knowledge 0.5 uses
    // half of it.
    load->DecreaseAmount(actorRow, kPlantSeedUse / (tool + 1.0f + std::max(knowledge, 0.0f)));
    const CHandle keep(GetHandle());
    const CHandle keepCrop(crop->GetHandle());
    if (occupant != nullptr)
        occupant->DestroyInstance(occupantId, nullptr, nullptr);
    // Removing the occupant can run other code, so this behaviour, its instance and the crop type
    // are all checked again before cropLocation is used.
    if (!keep.IsAlive() || !IsInstanceLive(id) || !keepCrop.IsAlive())
        return kBehaviorStatusFailed;
    const float offset = GetPlantScatter(NextRandom(), knowledge);
    // The same offset goes to both axes, so crops scatter along the diagonal of the cell.
    const uint16_t sown =
        cropLocation->SpawnAt(cell.x + offset, cell.y + offset, cell.angle, cell.height, type, kNoInstanceHandle);
    if (!keep.IsAlive() || !IsInstanceLive(id))
        return kBehaviorStatusFailed;
    if (sown == kNoInstanceId)
        return kBehaviorStatusNotPossible;
    SetStepState(id, kBehaviorStepDone);
    return kBehaviorStatusRunning;
}

// Starts the sowing or carries it on. The key is made from the cell and the task, so calling again
// with the same request finds the instance already at work, while another cell or task asks for a
// different one. Callers should test the low byte of the answer, as a missing actor component or
// instance gives 0xFF03.
uint32_t StartPlantBehavior(CBehavior& plant, CEntity& actor, uint16_t row, const PlacementRecord& cell, uint32_t task)
{
    constexpr uint32_t kNoPlantInstance = 0xFF03;
    CComponentActor* component = FindActor(&actor);
    const uint64_t key = FarmCellRequestKey(cell, task);
    const uint16_t id = component != nullptr ? component->FindOrCreateBehavior(row, plant, key) : kNoInstanceId;
    if (id == kNoInstanceId)
        return kNoPlantInstance;
    if (auto* own = dynamic_cast<CEntityBehaviorPlant*>(&plant))
    {
        own->SetTaskHandle(id, task);
        // Task and cell are filled in on every call, also for an instance that already runs,
        // because Update reads the shared cell during the run that follows.
        own->SetArguments(cell);
    }
    return component->RunBehavior(row, plant, id, key);
}
