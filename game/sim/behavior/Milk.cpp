/*
 * Drives a milker through a step machine: empty the load if needed, walk to the animal, have it
 * wait beside him, then draw milk until the animal is empty. Update passes through the steps that
 * finish at once and returns while a started behaviour runs; Draw moves one portion and can send
 * the machine back to the drop step when the load is full. The animal is held through its actor's
 * wait target, which names this instance. ReleaseAnimal undoes that hold, so each way of ending
 * the work has to reach it while the animal's handle is still known.
 */
#include "game/sim/behavior/Milk.h"

#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/behavior/WanderSteps.h"
#include "game/sim/creature/Age.h"
#include "game/sim/service/Storage.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// The follow toward the animal: speed class 1 from afar, else 0; mode 0 (nearest free cell,
/// facing the animal).
constexpr uint32_t kMilkFarSpeed = 1;
constexpr uint32_t kMilkNearSpeed = 0;
constexpr uint32_t kMilkFollowMode = 0;
constexpr float kMilkHalfPi = 1.5707963f;
/// More state changes than one update can make without answering: a guard against a loop.
constexpr uint32_t kMilkPassLimit = 16;

/// The live instance a handle names, null otherwise.
CEntity* LiveMilkAnimal(uint32_t handle)
{
    if (!IsInstanceHandle(handle))
        return nullptr;
    CEntity* entity = ResolveInstanceEntity(handle);
    return entity != nullptr && entity->IsInstanceLive(HandleInstanceId(handle)) ? entity : nullptr;
}

CComponentMilk* MilkStoreOf(CEntity& animal)
{
    return dynamic_cast<CComponentMilk*>(animal.GetComponentOfKind(kComponentKindStorageMilk));
}

bool MilkStatusIs(uint32_t status, BehaviorStatus wanted)
{
    // Only the low byte is compared, so a status of 0x0102 matches 2; the bits above it are
    // ignored.
    return (status & 0xFFu) == wanted;
}

/// Whether the first behaviour of the animal's stack is a wait that stands still now.
bool IsAnimalWaiting(CComponentActor& actor, uint16_t row)
{
    const std::vector<uint32_t>& stack = actor.GetStack(row);
    if (stack.empty())
        return false;
    auto* wait = dynamic_cast<CEntityBehaviorWait*>(ResolveInstanceEntity(stack.front()));
    const uint16_t id = HandleInstanceId(stack.front());
    return wait != nullptr && wait->IsInstanceLive(id) && wait->GetStepState(id) == kBehaviorStepEnabled;
}
} // namespace

CEntityBehaviorMilk::CEntityBehaviorMilk(const char16_t* name) : CBehaviorService(name, 64) {}

bool CEntityBehaviorMilk::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The animal is released before the base class handles the message, while the stored handle
    // can still be read.
    if (code == kInstanceMessageDestroyed)
        ReleaseAnimal(id, GetStoredService(id));
    else if (code == kInstanceMessageWatchedDestroyed && IsInstanceLive(id))
    {
        // The handle is read before the service is tested, so the release still names the old
        // animal if the test gives it up. A message about something else leaves a serving animal
        // held.
        const uint32_t held = GetStoredService(id);
        if (GetService(id) == kNoInstanceHandle)
            ReleaseAnimal(id, held);
    }
    return CBehaviorService::OnInstanceMessage(id, code, argument, second);
}

uint32_t CEntityBehaviorMilk::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return GetStoredService(id);
}

void CEntityBehaviorMilk::ReleaseAnimal(uint16_t id, uint32_t animal)
{
    CEntity* entity = LiveMilkAnimal(animal);
    CComponentActor* actor = entity != nullptr ? FindActor(entity) : nullptr;
    if (actor == nullptr)
        return;
    const uint16_t row = HandleInstanceId(animal);
    // An animal held by another instance is left alone. The record is handed back unchanged; only
    // the holder is cleared.
    if (actor->GetWaitTarget(row) == GetInstanceHandle(id))
        actor->SetWaitTarget(row, kNoInstanceHandle, actor->GetWaitRecord(row));
}

bool CEntityBehaviorMilk::Cancel(uint16_t id, CEntity*, uint16_t)
{
    ReleaseAnimal(id, GetStoredService(id));
    return true;
}

BehaviorStatus CEntityBehaviorMilk::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    // Taken before GetService tests the animal, so that the failure branch can still release the
    // one that was held.
    const uint32_t held = GetStoredService(id);
    const uint32_t animal = GetService(id);
    CEntity* animalEntity = LiveMilkAnimal(animal);
    if (actor == nullptr || animalEntity == nullptr)
    {
        ReleaseAnimal(id, held);
        SetService(id, kNoInstanceHandle);
        return kBehaviorStatusNotPossible;
    }
    const uint16_t animalRow = HandleInstanceId(animal);
    const CHandle keep(GetHandle());
    // The steps below can end this instance or the behaviour entity itself, so this is asked after
    // the calls that run other behaviours and before the state is touched again.
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    for (uint32_t pass = 0; pass < kMilkPassLimit; ++pass)
    {
        // A step may have ended the animal, or its species.
        animalEntity = LiveMilkAnimal(animal);
        if (animalEntity == nullptr)
            return kBehaviorStatusNotPossible;
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
        {
            CComponentStock* load = FindStorage(actor);
            CComponentMilk* store = MilkStoreOf(*animalEntity);
            // A load partly filled with this animal's milk goes straight to the walk. A full one,
            // one of another resource and an empty one take the drop step, which has to answer
            // Done before the walk begins.
            const bool holdsMilk = load != nullptr && store != nullptr && load->GetAmount(actorRow) > 0.0f &&
                                   load->GetStoredResource(actorRow) == store->GetStoredResource(animalRow);
            SetStepState(id, holdsMilk && !load->IsFull(actorRow) ? kBehaviorStepMove : kBehaviorStepDropLoad);
            if (auto* wait = FindBehaviorEntity<CEntityBehaviorWait>())
                StartWaitBehavior(*wait, *actor, actorRow, CWaitRecord{});
            return kBehaviorStatusRunning;
        }
        case kBehaviorStepDropLoad:
        {
            auto* drop = FindBehaviorEntity<CEntityBehaviorDropLoad>();
            if (drop == nullptr)
                return kBehaviorStatusNotPossible;
            const uint32_t dropped = StartDropBehavior(*drop, *actor, actorRow, kNoInstanceHandle);
            if (!alive())
                return kBehaviorStatusFailed;
            if (MilkStatusIs(dropped, kBehaviorStatusRunning))
                return kBehaviorStatusRunning;
            // Anything but Done ends the milking, since a load that could not be put down would
            // block the draw.
            if (!MilkStatusIs(dropped, kBehaviorStatusDone))
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepMove);
            break;
        }
        case kBehaviorStepMove:
        {
            auto* follow = FindBehaviorEntity<CEntityBehaviorFollow>();
            if (follow == nullptr)
                return kBehaviorStatusNotPossible;
            const PlacementRecord at = WalkAboutSteps::PresentedPosition(*animalEntity, animalRow);
            const PlacementRecord self = WalkAboutSteps::PresentedPosition(*actor, actorRow);
            const float dx = at.x - self.x;
            const float dy = at.y - self.y;
            // Squares are compared to spare the root: offsets of 120 and 160 give exactly 40000
            // and still the near speed, while 121 and 160 give 40241 and the far one.
            const uint32_t speed = dx * dx + dy * dy > kMilkFarDistanceSquared ? kMilkFarSpeed : kMilkNearSpeed;
            const BehaviorStatus followed = StartFollowBehavior(*follow, *actor, actorRow, animal, speed,
                                                                kMilkFollowMode, kMilkStandOffset, kMilkStandOffset);
            if (!alive())
                return kBehaviorStatusFailed;
            if (followed == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            if (followed != kBehaviorStatusDone)
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepEnable);
            break;
        }
        case kBehaviorStepEnable:
        {
            CComponentActor* herdActor = FindActor(animalEntity);
            if (herdActor == nullptr)
            {
                // An animal that does not act stands where it is.
                SetStepState(id, kBehaviorStepEnabled);
                break;
            }
            const PlacementRecord self = WalkAboutSteps::PresentedPosition(*actor, actorRow);
            // An angle of FLT_MAX marks that none is set and would spoil the sine and cosine, so
            // it counts as 0.
            const float a = self.angle == FLT_MAX ? 0.0f : self.angle;
            CWaitRecord record;
            // The place lies 0.55 from the milker along his angle, and the animal is turned a
            // quarter from him: a milker at (10, 10) with angle 0 asks for (9.45, 10) and an angle
            // of 1.5707963.
            record.a = self.x - kMilkStandOffset * std::cos(a);
            record.b = self.y - kMilkStandOffset * std::sin(a);
            record.c = FLT_MAX;
            record.d = a + kMilkHalfPi;
            const uint32_t holder = herdActor->GetWaitTarget(animalRow);
            // An existing holder stays the holder and only the record is replaced; ReleaseAnimal
            // then leaves the wait to that holder.
            herdActor->SetWaitTarget(animalRow, holder == kNoInstanceHandle ? GetInstanceHandle(id) : holder, record);
            // Set before the animal thinks, because its think can run other behaviours and may end
            // this instance; the next pass then starts at the wait.
            SetStepState(id, kBehaviorStepWait);
            // The animal hears it at once rather than at its next think.
            herdActor->Think(animalRow);
            if (!alive())
                return kBehaviorStatusFailed;
            break;
        }
        case kBehaviorStepWait:
        {
            CComponentActor* herdActor = FindActor(animalEntity);
            // The request is not written again here. The milker stands and asks anew on each
            // Update until the animal's wait has begun; an animal without an actor needs no wait.
            if (herdActor != nullptr && !IsAnimalWaiting(*herdActor, animalRow))
            {
                if (auto* stand = FindBehaviorEntity<CEntityBehaviorStand>())
                    StartStandBehavior(*stand, *actor, actorRow, 0.0f, 0);
                return kBehaviorStatusRunning;
            }
            SetStepState(id, kBehaviorStepEnabled);
            break;
        }
        case kBehaviorStepEnabled:
        {
            const BehaviorStatus drawn = Draw(id, *actor, actorRow, animal);
            if (!alive())
                return kBehaviorStatusFailed;
            // Running with a changed state means Draw asked for the load to be dropped, so the
            // loop starts that in this same Update. Otherwise the answer is final for this think.
            if (drawn != kBehaviorStatusRunning || GetStepState(id) == kBehaviorStepEnabled)
                return drawn;
            break;
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
    // The step state is kept, so the next Update carries on where the passes ran out.
    return kBehaviorStatusRunning;
}

BehaviorStatus CEntityBehaviorMilk::Draw(uint16_t id, CEntity& actor, uint16_t actorRow, uint32_t animal)
{
    CEntity* animalEntity = LiveMilkAnimal(animal);
    CComponentMilk* store = animalEntity != nullptr ? MilkStoreOf(*animalEntity) : nullptr;
    CComponentStock* load = FindStorage(&actor);
    if (store == nullptr || load == nullptr)
        return kBehaviorStatusNotPossible;
    const uint16_t animalRow = HandleInstanceId(animal);
    CEntityResource* milk = store->GetStoredResource(animalRow);
    // Milk poured over something else would turn it into milk: that goes first.
    CEntityResource* carried = load->GetStoredResource(actorRow);
    // An empty load still marked with another resource passes, as there is nothing in it to lose.
    if (carried != nullptr && carried != milk && load->GetAmount(actorRow) > 0.0f)
    {
        SetStepState(id, kBehaviorStepDropLoad);
        return kBehaviorStatusRunning;
    }
    // The resource is set before the capacity is read, so that the room is measured for milk and
    // not for what was carried before.
    load->SetStoredResource(actorRow, milk);
    // A load that cannot hold one unit of milk would be carried off empty again and again.
    if (!(load->GetUnitCapacity(actorRow) > 0.0f))
        return kBehaviorStatusNotPossible;
    const float speed = static_cast<float>(GetGameSpeedSetting());
    const float room = load->GetUnitCapacity(actorRow) - load->GetAmount(actorRow);
    // With plenty in the animal, speed 0 draws 1/15 and speed 2 draws 3/15 = 0.2; if the load has
    // room for only 0.1, the portion is 0.1.
    const float portion = std::min((speed + 1.0f) * std::min(store->GetAmount(animalRow), kMilkDrawPortion), room);
    if (portion > 0.0f)
    {
        // Only what the load took leaves the animal.
        const float taken = load->AddResource(actorRow, portion, store->GetDecay(animalRow));
        if (taken > 0.0f)
            store->DecreaseAmount(animalRow, taken);
    }
    // Tested before the animal's amount: a draw that fills the load and empties the animal still
    // has the load taken away, and the next visit finds the animal empty and ends with Done.
    if (load->IsFull(actorRow))
    {
        SetStepState(id, kBehaviorStepDropLoad);
        return kBehaviorStatusRunning;
    }
    // The milking ends here with a partly filled load, which stays with the milker.
    if (!(store->GetAmount(animalRow) > 0.0f))
        return kBehaviorStatusDone;
    auto* sequence = FindBehaviorEntity<CEntityBehaviorSequenceLoop>();
    if (sequence == nullptr)
        return kBehaviorStatusFailed;
    // The portion has already been moved by now, so a failed start ends the milking but does not
    // give the milk back.
    const BehaviorStatus played = StartSequenceBehavior(*sequence, actor, actorRow, CName(u"Milk"), animal);
    return played == kBehaviorStatusRunning ? kBehaviorStatusRunning : kBehaviorStatusFailed;
}
