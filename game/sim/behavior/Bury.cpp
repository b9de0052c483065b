#include "game/sim/behavior/Bury.h"

#include "engine/core/Log.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/WorkSteps.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/work/TaskBury.h"
#include "game/sim/world/Spiral.h"

#include <cfloat>
#include <cmath>

namespace
{
/// The walks to the body and to the tomb: speed class 0, the nearest ring cell facing the target,
/// no distance, keeping the goal, and a 0.9 chance to wait at a blocked goal.
constexpr uint32_t kBuryGotoSpeed = 0;
constexpr uint32_t kBuryGotoApproach = 0;
constexpr float kBuryGotoDistance = 0.0f;
constexpr float kBuryGotoRetry = 0.9f;
/// More state changes than one update can make without answering: a guard against a loop.
constexpr uint32_t kBuryPassLimit = 16;

/// The body of the bury being run; the start fills it, the update reads it.
uint32_t g_BuryBody = kNoInstanceHandle;

CEntity* BuryLiveInstance(uint32_t handle, uint16_t& row)
{
    row = HandleInstanceId(handle);
    if (!IsInstanceHandle(handle))
        return nullptr;
    CEntity* entity = ResolveInstanceEntity(handle);
    return entity != nullptr && entity->IsInstanceLive(row) ? entity : nullptr;
}

/// Plays a sequence once on the actor; Running while it plays, Done when it ended or cannot be
/// played at all (a burial does not wait for a prayer nobody can show).
BehaviorStatus PlayBurySequence(CEntity& actor, uint16_t row, const char16_t* name, uint32_t target)
{
    auto* once = FindBehaviorEntity<CEntityBehaviorSequenceOnce>();
    if (once == nullptr)
        return kBehaviorStatusDone;
    const BehaviorStatus played = StartSequenceBehavior(*once, actor, row, CName(name), target);
    return IsStepStatus(played, kBehaviorStatusRunning) ? kBehaviorStatusRunning : kBehaviorStatusDone;
}

/// Walks the actor to the instance. Without a walking behaviour at all the actor counts as there.
BehaviorStatus WalkToBuryTarget(CEntity& actor, uint16_t row, uint32_t target)
{
    auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
    if (walk == nullptr)
        return kBehaviorStatusDone;
    return StartGotoEntity(*walk, actor, row, target, kBuryGotoSpeed, kBuryGotoApproach, kBuryGotoDistance, true,
                           kBuryGotoRetry);
}

/// The cell of a coordinate on the grid; false for one that lies on no cell.
bool BurySpotCell(float x, float y, uint32_t& column, uint32_t& row)
{
    if (!(x >= 0.0f && y >= 0.0f && x < 65536.0f && y < 65536.0f))
        return false;
    column = static_cast<uint32_t>(x);
    row = static_cast<uint32_t>(y);
    return true;
}

/// Ends the bury jobs of a body that was laid in a tomb by someone else's burial.
void EndBuryJobsOf(uint32_t body)
{
    auto* task = GetKeptNodeHandle<CEntityTaskBury>().As<CEntityTaskBury>();
    if (task == nullptr)
        return;
    const CHandle keep(task->GetHandle());
    const std::vector<uint16_t> live = task->GetUsedIds();
    for (const uint16_t job : live)
    {
        if (!keep.IsAlive())
            return;
        if (task->IsInstanceLive(job) && task->GetTarget(job) == body)
            task->DestroyInstance(job, nullptr, nullptr);
    }
}
} // namespace

CEntityBehaviorBury::CEntityBehaviorBury(const char16_t* name) : CBehaviorService(name, 64) {}

uint32_t CEntityBehaviorBury::GetBodySlot()
{
    return g_BuryBody;
}

void CEntityBehaviorBury::SetBodySlot(uint32_t body)
{
    g_BuryBody = body;
}

// ---- Events -------------------------------------------------------------------------------------------

void CEntityBehaviorBury::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        m_Spots.assign(limit, PlacementRecord{});
        break;
    case kGameMessageClear:
        m_Spots.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector128(*writer, m_Spots);
        break;
    case kGameMessageRead:
        // A save from before this record starts every spot afresh.
        if (CStreamReader* reader = GameMessageReader(code, payload);
            reader != nullptr && GetSavedGameReadVersion() >= CountLimitVersionProperty().Get())
        {
            std::vector<PlacementRecord> spots;
            if (!ReadCompressedVector128(*reader, spots, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved burial spots are damaged; abandoned bodies look for new ones",
                         GetPathText().c_str());
                spots.clear();
                ReportSavedGameReadFailure();
            }
            spots.resize(limit, PlacementRecord{});
            m_Spots = std::move(spots);
        }
        else
            m_Spots.assign(limit, PlacementRecord{});
        break;
    default:
        break;
    }
    CBehaviorService::OnEvent(code, payload, argument);
}

bool CEntityBehaviorBury::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageDestroyed && GetStepState(id) == kBehaviorStepCancel)
    {
        // The walk to the spot will not end: the cell kept for the body is free again.
        uint16_t row = kNoInstanceId;
        if (auto* carrier = dynamic_cast<CEntityHumanAlive*>(BuryLiveInstance(GetActor(id), row)))
        {
            const CHandle keep(GetHandle());
            ClaimSpot(id, carrier->GetCarried(row), false);
            if (!keep.IsAlive())
                return false;
        }
    }
    else if (code == kInstanceMessageCreated && id < m_Spots.size())
        m_Spots[id] = PlacementRecord{};
    return CBehaviorService::OnInstanceMessage(id, code, argument, second);
}

void CEntityBehaviorBury::ClaimSpot(uint16_t id, uint32_t body, bool claim)
{
    uint16_t bodyRow = kNoInstanceId;
    CEntity* entity = BuryLiveInstance(body, bodyRow);
    CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
    const PlacementRecord spot = GetSpot(id);
    uint32_t column = 0, row = 0;
    if (location == nullptr || !BurySpotCell(spot.x, spot.y, column, row))
        return;
    if (claim)
        location->ClaimCell(bodyRow, column, row);
    else
        location->ReleaseCell(bodyRow, column, row);
}

// ---- The step machine ---------------------------------------------------------------------------------

BehaviorStatus CEntityBehaviorBury::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    const uint32_t body = g_BuryBody;
    auto* human = dynamic_cast<CEntityHumanAlive*>(actor);
    // Only the living carry bodies.
    if (human == nullptr || !IsInstanceLive(id) || !human->IsInstanceLive(actorRow))
        return kBehaviorStatusNotPossible;
    const CHandle keep(GetHandle());
    const CHandle keepActor(human->GetHandle());
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id) && keepActor.IsAlive(); };

    uint32_t tomb = GetService(id);
    if (!alive())
        return kBehaviorStatusFailed;
    const uint8_t start = GetStepState(id);
    if (start != kBehaviorStepTodo && start != kBehaviorStepDone && tomb == kNoInstanceHandle)
        SetStepState(id, kBehaviorStepSearch);

    bool walkedAgain = false;
    for (uint32_t pass = 0; pass < kBuryPassLimit; ++pass)
    {
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
            SetStepState(id, kBehaviorStepSearch);
            [[fallthrough]];
        case kBehaviorStepSearch:
        {
            const uint32_t found = FindBestServiceInstance(*this, id, ServiceEntityFilter(), ServiceInstanceScore());
            if (!alive())
                return kBehaviorStatusFailed;
            if (found == kNoInstanceHandle)
                return kBehaviorStatusNotPossible;
            tomb = SetService(id, found);
            if (!alive())
                return kBehaviorStatusFailed;
            if (tomb == kNoInstanceHandle)
                return kBehaviorStatusNotPossible;
            SetStepState(id, human->GetCarried(actorRow) != kNoInstanceHandle ? kBehaviorStepEnabled
                                                                              : kBehaviorStepDropLoad);
            break;
        }
        case kBehaviorStepDropLoad:
        {
            // Whatever else the hands hold goes first; a drop that cannot be made is no reason to
            // leave the body lying.
            if (auto* drop = FindBehaviorEntity<CEntityBehaviorDropLoad>())
            {
                const uint32_t dropped = StartDropBehavior(*drop, *actor, actorRow, kNoInstanceHandle);
                if (!alive())
                    return kBehaviorStatusFailed;
                if (IsStepStatus(dropped, kBehaviorStatusRunning))
                    return kBehaviorStatusRunning;
            }
            SetStepState(id, kBehaviorStepMove);
            break;
        }
        case kBehaviorStepMove:
        {
            uint16_t bodyRow = kNoInstanceId;
            if (BuryLiveInstance(body, bodyRow) == nullptr)
                return kBehaviorStatusNotPossible;
            const BehaviorStatus walked = WalkToBuryTarget(*actor, actorRow, body);
            if (!alive())
                return kBehaviorStatusFailed;
            if (walked == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            if (walked != kBehaviorStatusDone)
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepWait);
            break;
        }
        case kBehaviorStepWait:
        {
            const BehaviorStatus prayed = PlayBurySequence(*actor, actorRow, u"Pray", kNoInstanceHandle);
            if (!alive())
                return kBehaviorStatusFailed;
            if (prayed == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            SetStepState(id, kBehaviorStepEnable);
            break;
        }
        case kBehaviorStepEnable:
        {
            const BehaviorStatus bent = PlayBurySequence(*actor, actorRow, u"DropLow", kNoInstanceHandle);
            if (!alive())
                return kBehaviorStatusFailed;
            if (bent == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            const bool carried = human->Carry(actorRow, body);
            if (!alive())
                return kBehaviorStatusFailed;
            if (!carried)
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepEnabled);
            break;
        }
        case kBehaviorStepEnabled:
        {
            const BehaviorStatus walked = WalkToBuryTarget(*actor, actorRow, tomb);
            if (!alive())
                return kBehaviorStatusFailed;
            if (walked == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            if (walked == kBehaviorStatusDone)
            {
                SetStepState(id, kBehaviorStepDisable);
                break;
            }
            // Another tomb; a second failed walk in one think waits for the next.
            SetStepState(id, kBehaviorStepSearch);
            if (walkedAgain)
                return kBehaviorStatusRunning;
            walkedAgain = true;
            break;
        }
        case kBehaviorStepDisable:
        {
            const BehaviorStatus bent = PlayBurySequence(*actor, actorRow, u"DropLow", tomb);
            if (!alive())
                return kBehaviorStatusFailed;
            if (bent == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            const uint32_t laid = human->GetCarried(actorRow);
            human->DropCarried(actorRow, tomb);
            if (!alive())
                return kBehaviorStatusFailed;
            // A body carried from an earlier burial rests now: its own job is over.
            if (laid != kNoInstanceHandle && laid != body)
            {
                EndBuryJobsOf(laid);
                if (!alive())
                    return kBehaviorStatusFailed;
            }
            SetStepState(id, kBehaviorStepDone);
            break;
        }
        case kBehaviorStepDone:
        {
            const BehaviorStatus prayed = PlayBurySequence(*actor, actorRow, u"Pray", kNoInstanceHandle);
            if (!alive())
                return kBehaviorStatusFailed;
            if (prayed == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // The job's body still lying about (another body was laid to rest) keeps its job.
            uint16_t bodyRow = kNoInstanceId;
            if (CEntity* entity = BuryLiveInstance(body, bodyRow))
                if (CComponentLocation* location = CComponentLocation::Of(entity))
                {
                    const uint32_t holder = location->GetContainer(bodyRow);
                    if (holder == kNoInstanceHandle || holder == human->GetInstanceHandle(actorRow))
                        return kBehaviorStatusNotPossible;
                }
            return kBehaviorStatusDone;
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
    // Every state change above is bounded by the trips it leads to; ending here means the next
    // think goes on where this one stopped.
    return kBehaviorStatusRunning;
}

// ---- Cancel -------------------------------------------------------------------------------------------

PlacementRecord CEntityBehaviorBury::ChooseSpot(CEntity& actor, uint16_t actorRow, CEntity& body, uint16_t bodyRow)
{
    CComponentLocation* walker = CComponentLocation::Of(&actor);
    CComponentLocation* laid = CComponentLocation::Of(&body);
    const PlacementRecord at = walker != nullptr ? walker->GetPosition(actorRow) : PlacementRecord{};
    PlacementRecord spot{at.x, at.y, FLT_MAX, FLT_MAX};
    if (walker == nullptr || laid == nullptr || !std::isfinite(at.x) || !std::isfinite(at.y))
        return spot;
    const uint32_t count = EnsureSpiralOffsets(kBurySpotOffsets);
    const F32X2* offsets = GetSpiralOffsets();
    for (uint32_t i = 1; i < count; ++i)
    {
        const float x = at.x + offsets[i].x;
        const float y = at.y + offsets[i].y;
        uint32_t column = 0, row = 0;
        if (!BurySpotCell(x, y, column, row))
            continue;
        spot.x = x;
        spot.y = y;
        if (walker->IsCellAllowed(actorRow, column, row) && laid->CanPlaceAt(bodyRow, x, y, 0.0f))
            break;
    }
    return spot;
}

bool CEntityBehaviorBury::Cancel(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    auto* human = dynamic_cast<CEntityHumanAlive*>(actor);
    if (human == nullptr || !IsInstanceLive(id) || !human->IsInstanceLive(actorRow))
        return true;
    const uint32_t carried = human->GetCarried(actorRow);
    if (carried == kNoInstanceHandle || GetStepState(id) == kBehaviorStepDone)
        return true;
    CComponentLocation* walker = CComponentLocation::Of(actor);
    if (walker == nullptr)
        return true;
    const CHandle keep(GetHandle());
    const uint32_t container = walker->GetContainer(actorRow);
    if (container != kNoInstanceHandle)
    {
        human->DropCarried(actorRow, container);
        if (keep.IsAlive() && IsInstanceLive(id))
            SetStepState(id, kBehaviorStepDone);
        return true;
    }
    uint16_t bodyRow = kNoInstanceId;
    CEntity* body = BuryLiveInstance(carried, bodyRow);
    if (body == nullptr)
        return true;
    const PlacementRecord held = GetSpot(id);
    if (GetStepState(id) != kBehaviorStepCancel || !std::isfinite(held.x) || !std::isfinite(held.y) || !held.IsPlaced())
    {
        if (id < m_Spots.size())
            m_Spots[id] = ChooseSpot(*actor, actorRow, *body, bodyRow);
        SetStepState(id, kBehaviorStepCancel);
    }
    // Kept for the body while the worker walks there (again after a failed walk).
    ClaimSpot(id, carried, true);
    if (!keep.IsAlive() || !IsInstanceLive(id) || !human->IsInstanceLive(actorRow))
        return true;
    const PlacementRecord spot = GetSpot(id);
    BehaviorStatus walked = kBehaviorStatusDone;
    if (auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>())
        walked = StartGotoPosition(*walk, *actor, actorRow, spot, 0, true);
    if (!keep.IsAlive() || !IsInstanceLive(id) || !human->IsInstanceLive(actorRow))
        return true;
    if (walked == kBehaviorStatusRunning)
        return false;
    if (walked == kBehaviorStatusDone)
    {
        // Its own cell claim is taken back as the body settles where the cell lies.
        ClaimSpot(id, carried, false);
        human->DropCarriedAt(actorRow, spot);
        if (keep.IsAlive() && IsInstanceLive(id))
            SetStepState(id, kBehaviorStepDone);
        return true;
    }
    // The walk failed: the cell is given back, and the walk to the same spot is tried again at the
    // next think, which claims it anew.
    ClaimSpot(id, carried, false);
    return false;
}

BehaviorStatus StartBuryBehavior(CEntityBehaviorBury& bury, CEntity& actor, uint16_t row, uint32_t body)
{
    CComponentActor* component = FindActor(&actor);
    if (component == nullptr)
        return kBehaviorStatusNotPossible;
    const CHandle keep(bury.GetHandle());
    const uint16_t id = component->FindOrCreateBehavior(row, bury, body);
    if (!keep.IsAlive() || id == kNoInstanceId)
        return kBehaviorStatusNotPossible;
    const uint32_t before = CEntityBehaviorBury::GetBodySlot();
    CEntityBehaviorBury::SetBodySlot(body);
    const BehaviorStatus status = component->RunBehavior(row, bury, id, body);
    CEntityBehaviorBury::SetBodySlot(before);
    return status;
}
