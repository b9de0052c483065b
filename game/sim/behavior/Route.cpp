#include "game/sim/behavior/Route.h"

#include "engine/core/Job.h"
#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/location/PathFinder.h"
#include "game/sim/location/RouteJob.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/present/ComponentAnimation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace
{
constexpr uint32_t kRouteCountLimit = 98;

/// The walking location of an actor, null when it has none.
CComponentLocationMove* RouteLocationOf(CEntity* actor)
{
    return dynamic_cast<CComponentLocationMove*>(CComponentLocation::Of(actor));
}

/// The navigation an actor's routes are searched on, null when its location links none.
CNavigation* RouteNavigationOf(CEntity* actor)
{
    CComponentLocationMove* location = RouteLocationOf(actor);
    return location != nullptr ? location->GetNavigation() : nullptr;
}

/// A float truncated to a signed 64-bit value without the undefined cases: NaN gives 0, values
/// beyond the range give its ends.
int64_t SaturateToI64(float value)
{
    if (std::isnan(value))
        return 0;
    constexpr float kTwoTo63 = 9223372036854775808.0f;
    if (value >= kTwoTo63)
        return std::numeric_limits<int64_t>::max();
    if (value < -kTwoTo63)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}
} // namespace

uint64_t RouteRequestKey(float x, float y, float height)
{
    // Goals below the water line and left of the origin keep keys of their own: the signed
    // value is taken as it is, where a plain conversion to u64 would be undefined.
    return static_cast<uint64_t>(SaturateToI64((x + y + height) * 1000.0f));
}

struct CEntityBehaviorRoute::CRequest
{
    std::vector<CPathPoint>* output = nullptr;
    CPathPoint goal{0.0f, 0.0f, 0.0f};
    uint32_t speedClass = 0;
};

CEntityBehaviorRoute::CEntityBehaviorRoute(const char16_t* name) : CBehavior(name, kRouteCountLimit)
{
    // Routes saved before this version were kept differently: such a save starts them afresh.
    CountLimitVersionProperty().GetStored() = kRouteCountLimitVersion;
    CountLimitVersionProperty().ResetChangeStamp();
}

CEntityBehaviorRoute::~CEntityBehaviorRoute()
{
    ReleaseAll();
}

void CEntityBehaviorRoute::ReleaseJob(uint16_t id)
{
    if (id >= m_Jobs.size() || m_Jobs[id] == nullptr)
        return;
    CRouteJob* job = m_Jobs[id];
    m_Jobs[id] = nullptr;
    if (CNavigation* navigation = m_Navigations[id].As<CNavigation>())
        navigation->UnregisterRouteJob(job);
    // Takes a queued job out of the queue, or waits until the worker has left a running one.
    job->Cancel();
    delete job;
}

void CEntityBehaviorRoute::ReleaseSlot(uint16_t id, CNavigation* navigation)
{
    ReleaseJob(id);
    if (id >= m_Slots.size())
        return;
    if (navigation == nullptr)
        navigation = m_Navigations[id].As<CNavigation>();
    if (navigation == nullptr)
        navigation = RouteNavigationOf(ResolveInstanceEntity(GetActor(id)));
    if (m_Slots[id] != kRouteNoSlot && navigation != nullptr)
        navigation->ReleaseFinderSlot(m_Slots[id]);
    m_Slots[id] = kRouteNoSlot;
    m_Navigations[id].Release();
}

void CEntityBehaviorRoute::ReleaseAll()
{
    for (uint16_t id = 0; id < m_Jobs.size(); ++id)
        ReleaseJob(id);
}

void CEntityBehaviorRoute::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // Decided before the base hears it: a save from before the route's record starts it fresh.
    const bool readsRecord = code == kGameMessageRead && GetSavedGameReadVersion() >= CountLimitVersionProperty().Get();
    if (code == kGameMessageClear || code == kGameMessageCreate || code == kGameMessageRead)
        ReleaseAll();
    const CHandle keep(GetHandle());
    CBehavior::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        m_Slots.assign(limit, kRouteNoSlot);
        m_Jobs.assign(limit, nullptr);
        m_Navigations.assign(limit, CHandle());
        m_Requests.assign(limit, CRequest{});
        break;
    case kGameMessageClear:
        m_Slots.clear();
        m_Jobs.clear();
        m_Navigations.clear();
        m_Requests.clear();
        break;
    case kGameMessageRead:
    {
        m_Slots.assign(limit, kRouteNoSlot);
        m_Jobs.assign(limit, nullptr);
        m_Navigations.assign(limit, CHandle());
        m_Requests.assign(limit, CRequest{});
        CStreamReader* reader = GameMessageReader(code, payload);
        if (reader == nullptr || !readsRecord)
            break;
        std::vector<uint8_t> slots;
        if (!ReadCompressedVector8(*reader, slots, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved finder slots are damaged; the routes reserve again",
                     GetPathText().c_str());
            ReportSavedGameReadFailure();
            break;
        }
        slots.resize(limit, kRouteNoSlot);
        // A slot of an instance that did not survive the load is nobody's, and one finder serves
        // one route: a slot named twice stays with the first.
        std::array<bool, 256> taken{};
        for (uint16_t id = 0; id < limit; ++id)
        {
            if (!IsInstanceLive(id) || taken[slots[id]])
                slots[id] = kRouteNoSlot;
            else if (slots[id] != kRouteNoSlot)
                taken[slots[id]] = true;
        }
        m_Slots = std::move(slots);
        break;
    }
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector8(*writer, m_Slots);
        break;
    case kGameMessagePreSimulationEnd:
        // The navigations stop every job and free every finder here, before or after this; a job
        // they took out of the queue would read as queued for ever. Every search starts again
        // with a slot of its own at its next update.
        for (uint16_t id : std::vector<uint16_t>(GetUsedIds()))
        {
            if (GetJob(id) == nullptr && GetSlot(id) == kRouteNoSlot)
                continue;
            ReleaseSlot(id, nullptr);
            RemoveActive(id);
            if (GetStepState(id) == kBehaviorStepEnable || GetStepState(id) == kBehaviorStepEnabled)
                SetStepState(id, kBehaviorStepSearch);
        }
        break;
    default:
        break;
    }
}

bool CEntityBehaviorRoute::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageCreated && id < m_Slots.size())
    {
        m_Slots[id] = kRouteNoSlot;
        m_Navigations[id].Release();
    }
    else if (code == kInstanceMessageDestroyed)
        // The slot is free for the next route at once; the job stops before the instance goes.
        ReleaseSlot(id, nullptr);
    return CBehavior::OnInstanceMessage(id, code, argument, second);
}

void CEntityBehaviorRoute::SetRequest(uint16_t id, std::vector<CPathPoint>* output, const CPathPoint& goal,
                                      uint32_t speedClass)
{
    if (id < m_Requests.size())
        m_Requests[id] = CRequest{output, goal, std::min<uint32_t>(speedClass, 2)};
}

BehaviorStatus CEntityBehaviorRoute::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr || id >= m_Slots.size())
        return kBehaviorStatusNotPossible;
    CComponentLocationMove* location = RouteLocationOf(actor);
    CNavigation* navigation = RouteNavigationOf(actor);
    if (location == nullptr || navigation == nullptr)
        return kBehaviorStatusNotPossible;
    const CRequest request = m_Requests[id];
    // Without an output list from the request the path has nowhere to go but here.
    std::vector<CPathPoint> unused;
    std::vector<CPathPoint>& output = request.output != nullptr ? *request.output : unused;
    const CHandle keep(GetHandle());
    // A search that was under way when the game was saved is made here at once: the game played
    // on from the save takes its path in the same step as the game that was never saved.
    bool searchHere = false;

    if (GetStepState(id) == kBehaviorStepEnabled && m_Jobs[id] == nullptr)
    {
        const uint8_t slot = m_Slots[id];
        // Loaded while the job ran: start it again in the same slot, when the navigation still
        // holds that slot for it. A slot it lacks (saved with more finders, or its flags were
        // cleared since) is dropped and reserved anew; slot 0 is the main thread's, never a job's.
        if (slot == 0 || slot >= navigation->GetFinderCount() || !navigation->IsFinderSlotInUse(slot))
        {
            m_Slots[id] = kRouteNoSlot;
            m_Navigations[id].Release();
            SetStepState(id, kBehaviorStepSearch);
        }
        else
        {
            SetStepState(id, kBehaviorStepEnable);
            searchHere = true;
        }
    }
    else if (GetStepState(id) == kBehaviorStepEnabled && m_Jobs[id]->GetState() == JobCancelRequested)
    {
        // The navigation stopped the job before it changed its grids: search again.
        ReleaseJob(id);
        SetStepState(id, kBehaviorStepEnable);
    }

    switch (GetStepState(id))
    {
    case kBehaviorStepTodo:
    {
        output.clear();
        SetStepState(id, kBehaviorStepSearch);
        // The actor waits in place while the search runs; it waits once even before a slot.
        const BehaviorStatus waited = RunWait(*actor, actorRow);
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        if (waited == kBehaviorStatusRunning)
            return kBehaviorStatusRunning;
        [[fallthrough]];
    }
    case kBehaviorStepSearch:
    {
        if (m_Slots[id] != kRouteNoSlot)
            ReleaseSlot(id, navigation);
        const uint8_t slot = navigation->AcquireFinderSlot();
        if (slot == kRouteNoSlot)
        {
            m_Slots[id] = kRouteNoSlot;
            // Every finder is busy: the actor stands, and the route tries again at its next
            // update (a stand that ends at once must not read as a path found).
            BehaviorStatus stood = kBehaviorStatusDone;
            if (auto* stand = FindBasicBehavior<CEntityBehaviorStand>())
                stood = StartStandBehavior(*stand, *actor, actorRow, 0.0f, 0);
            if (!keep.IsAlive() || !IsInstanceLive(id))
                return kBehaviorStatusFailed;
            return stood == kBehaviorStatusDone ? kBehaviorStatusRunning : stood;
        }
        m_Slots[id] = slot;
        m_Navigations[id] = navigation->GetHandle();
        SetStepState(id, kBehaviorStepEnable);
        [[fallthrough]];
    }
    case kBehaviorStepEnable:
    {
        ReleaseJob(id);
        m_Navigations[id] = navigation->GetHandle();
        const PlacementRecord& place = location->GetPosition(actorRow);
        const CPathPoint start{place.x, place.y, place.height};
        auto* job = new CRouteJob(*navigation, m_Slots[id], request.goal, start, request.speedClass + 1);
        m_Jobs[id] = job;
        navigation->RegisterRouteJob(job);
        AddActive(id);
        SetStepState(id, kBehaviorStepEnabled);
        if (searchHere || !navigation->StartRouteJob(job))
        {
            // No worker to run it: the search runs here, as a job refused by the pool does.
            const bool found = job->Run();
            if (found)
                job->TakePath(output);
            return Finish(id, navigation, found);
        }
        // The worker has until the next step; the actor waits in place meanwhile.
        const BehaviorStatus waited = RunWait(*actor, actorRow);
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        if (waited == kBehaviorStatusRunning)
            return kBehaviorStatusRunning;
        [[fallthrough]];
    }
    case kBehaviorStepEnabled:
    {
        CRouteJob* job = m_Jobs[id];
        if (job == nullptr)
            return Finish(id, navigation, false);
        const int32_t state = job->GetState();
        if (state == JobQueued || state == JobRunning || state == JobIdle)
        {
            // The path is taken in this step whether the worker has finished or not: when it
            // arrives must not depend on how fast the machine is, or the same game (or a game
            // loaded from its save) would play on differently. An unfinished search (or one held
            // for the end of the clock's change, or refused by the pool) is stopped and made
            // here, in the main thread's finder.
            ReleaseJob(id);
            output.clear();
            const PlacementRecord& place = location->GetPosition(actorRow);
            const CPathPoint start{place.x, place.y, place.height};
            const uint32_t result = navigation->FindPath(0, output, request.goal, start, kBudgetUnlimited);
            return Finish(id, navigation, result == kPathFound);
        }
        const bool found = state == JobDone;
        if (found)
            job->TakePath(output);
        return Finish(id, navigation, found);
    }
    case kBehaviorStepDone:
        return kBehaviorStatusDone;
    default:
        return kBehaviorStatusFailed;
    }
}

BehaviorStatus CEntityBehaviorRoute::Finish(uint16_t id, CNavigation* navigation, bool found)
{
    ReleaseSlot(id, navigation);
    RemoveActive(id);
    if (!found)
        return kBehaviorStatusNotPossible;
    SetStepState(id, kBehaviorStepDone);
    return kBehaviorStatusDone;
}

BehaviorStatus CEntityBehaviorRoute::RunWait(CEntity& actor, uint16_t actorRow)
{
    auto* wait = FindBasicBehavior<CEntityBehaviorWait>();
    return wait != nullptr ? StartWaitBehavior(*wait, actor, actorRow, CWaitRecord{}) : kBehaviorStatusFailed;
}

bool CEntityBehaviorRoute::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

void CEntityBehaviorRoute::Step(uint16_t id, CEntity*, uint16_t)
{
    // The result is used in the step after the search began, not at the actor's next scheduled
    // think; a search still running then is finished on the main thread (Update). Waiting for
    // the worker to report instead would make the step depend on the machine's speed. A search
    // under way at a save has no job after the load and is taken in the same step.
    if (GetJob(id) != nullptr || GetStepState(id) == kBehaviorStepEnabled)
        RethinkActor(id);
}

BehaviorStatus StartRouteBehavior(CBehavior& route, CEntity& actor, uint16_t row, const CPathPoint& goal,
                                  std::vector<CPathPoint>& output, uint32_t speedClass)
{
    CComponentLocationMove* location = RouteLocationOf(&actor);
    if (location == nullptr || !(goal.x >= 0.0f) || !(goal.y >= 0.0f) ||
        !location->IsCellReachable(row, static_cast<uint32_t>(std::min(goal.x, 65535.0f)),
                                   static_cast<uint32_t>(std::min(goal.y, 65535.0f))))
        return kBehaviorStatusNotPossible;
    const uint64_t key = RouteRequestKey(goal.x, goal.y, goal.z);
    CComponentActor* component = FindActor(&actor);
    const CHandle keep(route.GetHandle());
    const uint16_t id = component != nullptr ? component->FindOrCreateBehavior(row, route, key) : kNoInstanceId;
    if (id == kNoInstanceId || !keep.IsAlive())
    {
        if (auto* stand = FindBasicBehavior<CEntityBehaviorStand>())
            return StartStandBehavior(*stand, actor, row, 0.0f, 0);
        return kBehaviorStatusNotPossible;
    }
    auto* self = dynamic_cast<CEntityBehaviorRoute*>(&route);
    if (self != nullptr)
        self->SetRequest(id, &output, goal, speedClass);
    const BehaviorStatus status = component->RunBehavior(row, route, id, key);
    // The output list is the caller's and lives only for this request.
    if (self != nullptr && keep.IsAlive())
        self->SetRequest(id, nullptr, goal, speedClass);
    return status;
}

// ---- Look -------------------------------------------------------------------------------------------

namespace
{
constexpr uint32_t kLookCountLimit = 256;

/// Where an instance is shown: its drawn object's place, else its location's; false when it has
/// neither or stands nowhere.
bool GetPresentedPosition(uint32_t handle, PlacementRecord& out)
{
    CEntity* entity = ResolveInstanceEntity(handle);
    const uint16_t id = HandleInstanceId(handle);
    if (entity == nullptr || !entity->IsInstanceLive(id))
        return false;
    if (auto* visual = dynamic_cast<CComponent3D*>(entity->GetComponent(kVisualCategory)))
        out = visual->GetPosition(id);
    else if (CComponentLocation* location = CComponentLocation::Of(entity))
        out = location->GetPosition(id);
    else
        return false;
    return out.IsPlaced();
}

/// The signed angle the actor still has to turn to face its target; false when either is
/// nowhere.
bool GetLookAngle(CEntity& actor, uint16_t row, uint32_t target, float& heading, float& angle)
{
    PlacementRecord self;
    PlacementRecord other;
    if (!GetPresentedPosition(actor.GetInstanceHandle(row), self) || !GetPresentedPosition(target, other))
        return false;
    heading = self.angle;
    angle = AngleToDirection(self.angle, other.x - self.x, other.y - self.y);
    return true;
}
} // namespace

float AngleToDirection(float theta, float dx, float dy)
{
    // The facing (-cos theta, -sin theta) against the direction: atan2 of cross and dot.
    const float fx = -std::cos(theta);
    const float fy = -std::sin(theta);
    const float cross = fx * dy - fy * dx;
    const float dot = fx * dx + fy * dy;
    if (cross == 0.0f && dot == 0.0f)
        return 0.0f;
    return std::atan2(cross, dot);
}

CEntityBehaviorLook::CEntityBehaviorLook(const char16_t* name) : CBehavior(name, kLookCountLimit), m_Targets(this) {}

void CEntityBehaviorLook::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The frame-step pass runs inside the base's handling of the step message.
    if (const float* minutes = GameMessageMinutes(code, payload); minutes != nullptr && code == kGameMessageStep)
        m_StepLength = *minutes;
    const CHandle keep(GetHandle());
    CBehavior::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    m_Targets.OnEvent(code, payload);
}

bool CEntityBehaviorLook::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The target died: the turn stops now and the link array forgets it, so the next update
    // reports the look failed.
    if (code == kInstanceMessageWatchedDestroyed && argument != kNoInstanceHandle && m_Targets.Get(id) == argument)
        RemoveActive(id);
    m_Targets.OnInstanceMessage(id, code, argument);
    return CBehavior::OnInstanceMessage(id, code, argument, second);
}

uint32_t CEntityBehaviorLook::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return m_Targets.Get(id);
}

void CEntityBehaviorLook::SetTargetHandle(uint16_t id, uint32_t target)
{
    if (IsInstanceLive(id))
        m_Targets.SetLink(id, target);
}

BehaviorStatus CEntityBehaviorLook::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    const uint32_t target = m_Targets.Get(id);
    if (actor == nullptr || target == kNoInstanceHandle)
        return kBehaviorStatusFailed;
    switch (GetStepState(id))
    {
    case kBehaviorStepTodo:
        SetStepState(id, kBehaviorStepEnable);
        [[fallthrough]];
    case kBehaviorStepEnable:
        AddActive(id);
        SetStepState(id, kBehaviorStepEnabled);
        [[fallthrough]];
    case kBehaviorStepEnabled:
    {
        float heading = 0.0f;
        float angle = 0.0f;
        if (!GetLookAngle(*actor, actorRow, target, heading, angle))
        {
            RemoveActive(id);
            return kBehaviorStatusFailed;
        }
        if (std::fabs(angle) > kLookFacingTolerance)
            return kBehaviorStatusRunning;
        [[fallthrough]];
    }
    case kBehaviorStepDisable:
        SetStepState(id, kBehaviorStepDone);
        RemoveActive(id);
        [[fallthrough]];
    case kBehaviorStepDone:
        return kBehaviorStatusDone;
    default:
        return kBehaviorStatusFailed;
    }
}

bool CEntityBehaviorLook::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

void CEntityBehaviorLook::Step(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    const uint32_t target = m_Targets.Get(id);
    float heading = 0.0f;
    float angle = 0.0f;
    if (actor == nullptr || target == kNoInstanceHandle || !GetLookAngle(*actor, actorRow, target, heading, angle))
        return;
    CComponentLocationMove* location = RouteLocationOf(actor);
    // The turn limit is the fourth of the walker's speeds, for its size.
    const float limit = location != nullptr ? location->GetSpeeds(actorRow).w : 0.0f;
    const float step = std::clamp(m_StepLength, 0.0f, 1.0f);
    const float magnitude = std::fabs(angle);
    const float turn = 0.5f * std::min(limit * step, magnitude);
    // The record keeps the heading; the drawn object turns with it.
    if (turn > 0.0f && location != nullptr)
        location->SetAngle(actorRow, heading + (angle < 0.0f ? -turn : turn));

    // Turning steps blend in while much is left to turn and ease out toward the end.
    float gait = 0.5f;
    if (limit > 0.0f)
    {
        const float x = magnitude / limit - 1.0f;
        gait = 0.5f * std::min(x * x * x * x * x + 1.0f, 1.0f);
    }
    if (auto* animation = FindComponentAs<CComponentAnimation>(actor, kAnimationComponentKind))
    {
        static const CName kTurnNames[kAnimationChannelCount] = {CName(u"MoveStand"), CName(u"MoveNormal"),
                                                                 CName(u"MoveNormal"), CName(u"MoveNormal")};
        animation->BlendByValue(actorRow, kTurnNames, gait, step);
    }
}

BehaviorStatus StartLookBehavior(CBehavior& look, CEntity& actor, uint16_t row, uint32_t target)
{
    CComponentActor* component = FindActor(&actor);
    const CHandle keep(look.GetHandle());
    const uint16_t id =
        component != nullptr ? component->FindOrCreateBehavior(row, look, uint64_t(target)) : kNoInstanceId;
    if (id == kNoInstanceId || !keep.IsAlive())
    {
        if (auto* stand = FindBasicBehavior<CEntityBehaviorStand>())
            return StartStandBehavior(*stand, actor, row, 0.0f, 0);
        return kBehaviorStatusNotPossible;
    }
    if (auto* self = dynamic_cast<CEntityBehaviorLook*>(&look))
        self->SetTargetHandle(id, target);
    return component->RunBehavior(row, look, id, uint64_t(target));
}
