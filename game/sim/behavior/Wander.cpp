#include "game/sim/behavior/Wander.h"

#include "engine/core/Log.h"
#include "game/entity/Definition.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/Route.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// The capacity of each of the five kinds.
constexpr uint32_t kWalkAboutCountLimit = 512;
/// The play state's slot, whose "Time" scale is the simulation's speed factor.
constexpr int32_t kWalkAboutPlaySlot = 15;
/// The category of the drawn object (where the instance is presented).
constexpr uint32_t kWalkAboutDrawnCategory = 6;
/// Flee and MoveAround widen their search this many times before they give up.
constexpr uint32_t kWalkAboutPasses = 3;
/// Meet looks over the square of side 52 around the actor (its centre excluded).
constexpr uint32_t kMeetSpiralCount = 52 * 52;
/// An adult this near a partner-to-be (squared) stays where it is and turns to face them.
constexpr float kMeetStayDistanceSquared = 12.0f;
/// Wander keeps its random points on the largest map.
constexpr float kWanderMaxCoordinate = 4095.0f;
/// pi / 4: Follow re-plans for a standing leader whose direction turned further than this.
constexpr float kFollowTurnLimit = 0.7853982f;

/// The walking location of an actor, null when it has none.
CComponentLocationMove* WalkerOf(CEntityBase* actor)
{
    return actor != nullptr ? dynamic_cast<CComponentLocationMove*>(CComponentLocation::Of(actor)) : nullptr;
}

/// An attribute's effective value, 1 when the entity has no such attribute.
float WalkAboutAttribute(CEntity& actor, uint16_t row, uint32_t kind)
{
    auto* attribute = dynamic_cast<CComponentAttribute*>(actor.GetComponentOfKind(kind));
    return attribute != nullptr ? attribute->GetEffectiveValue(row) : 1.0f;
}

/// The age stage of a row: 0 baby, 1 young, 2 adult, 3 old; 2 without an Age component.
uint32_t WalkAboutStage(CEntityBase* entity, uint16_t row)
{
    auto* age = entity != nullptr ? dynamic_cast<CComponentAge*>(entity->GetComponentOfKind(kComponentKindAge)) : nullptr;
    return age != nullptr ? age->GetStage(row) : 2;
}

/// The family of a row, null when its entity keeps none.
CInstanceFamily* FamilyOf(CEntityBase* entity)
{
    return entity != nullptr ? dynamic_cast<CInstanceFamily*>(entity->GetComponentOfKind(kComponentKindSex)) : nullptr;
}

/// Where an instance is drawn; where it stands without a drawn object.
PlacementRecord PresentedPosition(CEntity& entity, uint16_t row)
{
    if (auto* drawn = dynamic_cast<CComponent3D*>(entity.GetComponent(kWalkAboutDrawnCategory)))
        return drawn->GetPosition(row);
    if (CComponentLocation* location = CComponentLocation::Of(&entity))
        return location->GetPosition(row);
    return PlacementRecord{};
}

/// The map height at a point of the walker's map (0 without a map).
float WalkAboutHeight(CComponentLocationMove& location, float x, float y)
{
    CEntityMap* map = location.GetMap();
    return map != nullptr ? SampleMapHeight(*map, x, y) : 0.0f;
}

/// A point's cell when it lies on the walker's map.
bool WalkAboutCell(CComponentLocationMove& location, float x, float y, GridCell& cell)
{
    CLocationMapInfo info;
    if (!GetLocationMapInfo(location.GetMap(), info) || !(x >= 0.0f) || !(y >= 0.0f) ||
        !(x < static_cast<float>(info.width)) || !(y < static_cast<float>(info.height)))
        return false;
    cell = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    return true;
}

bool IsOwnCellReachable(CComponentLocationMove& location, uint16_t row)
{
    const PlacementRecord& self = location.GetPosition(row);
    GridCell cell{};
    return WalkAboutCell(location, self.x, self.y, cell) && location.IsCellReachable(row, cell.x, cell.y);
}

/// Walks the actor to the destination through Goto; Failed when there is no Goto.
BehaviorStatus WalkTo(CEntity& actor, uint16_t row, const PlacementRecord& destination, uint32_t speedClass,
                      bool keepGoing)
{
    CBehavior* walk = FindBehaviorOfType(u"Entity:Behavior:Goto");
    return walk != nullptr ? StartGotoPosition(*walk, actor, row, destination, speedClass, keepGoing)
                           : kBehaviorStatusFailed;
}

/// Waits with the zero record: one think without walking.
BehaviorStatus WaitOnce(CEntity& actor, uint16_t row)
{
    auto* wait = FindBasicBehavior<CEntityBehaviorWait>();
    return wait != nullptr ? StartWaitBehavior(*wait, actor, row, CWaitRecord{}) : kBehaviorStatusFailed;
}

/// Turns the actor toward the target; Done when there is no Look.
BehaviorStatus LookAt(CEntity& actor, uint16_t row, uint32_t target)
{
    CBehavior* look = FindBehaviorOfType(u"Entity:Behavior:Look");
    return look != nullptr ? StartLookBehavior(*look, actor, row, target) : kBehaviorStatusDone;
}

/// The entity of a live instance handle and its id; null when the handle names no live instance.
CEntity* LiveInstance(uint32_t handle, uint16_t& id)
{
    CEntity* entity = IsInstanceHandle(handle) ? ResolveInstanceEntity(handle) : nullptr;
    id = HandleInstanceId(handle);
    return entity != nullptr && entity->IsInstanceLive(id) ? entity : nullptr;
}

/// The first live entity of a class in the entity list.
template <class TEntity>
TEntity* FindWalkAboutEntity()
{
    for (CEntityBase* entity : GetEntityListEntities())
        if (auto* found = dynamic_cast<TEntity*>(entity))
            return found;
    return nullptr;
}
} // namespace

uint32_t WanderSpiralCount(float distance)
{
    if (!(distance > 0.5f))
        return 1;
    // Far beyond any map: the spiral of the largest map side is the most any search walks.
    const float side = std::min(std::round(2.0f * distance), 8192.0f);
    return static_cast<uint32_t>(side) * static_cast<uint32_t>(side);
}

// ---- The shared base ----------------------------------------------------------------------------

CBehaviorWalkAbout::CBehaviorWalkAbout(const char16_t* name, uint32_t defaultCountLimit)
    : CBehavior(name, defaultCountLimit)
{}

bool CBehaviorWalkAbout::ReadRecords(CStreamReader& reader, std::vector<PlacementRecord>& records, uint32_t limit)
{
    uint32_t count = 0;
    if (!ReadFormCount(reader, count, limit, sizeof(PlacementRecord)))
        return false;
    records.assign(limit, PlacementRecord{});
    return count == 0 || ReadStreamBytes(reader, records.data(), size_t(count) * sizeof(PlacementRecord));
}

bool CBehaviorWalkAbout::WriteRecords(CStreamWriter& writer, const std::vector<PlacementRecord>& records)
{
    return WriteStreamU32(writer, static_cast<uint32_t>(records.size())) &&
           (records.empty() || WriteStreamBytes(writer, records.data(), records.size() * sizeof(PlacementRecord)));
}

void CBehaviorWalkAbout::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CBehavior::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    if (code == kGameMessageCreate)
        m_Destinations.assign(limit, PlacementRecord{});
    else if (code == kGameMessageClear)
        m_Destinations.clear();
    else if (CStreamWriter* writer = GameMessageWriter(code, payload))
        WriteRecords(*writer, m_Destinations);
    else if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && code == kGameMessageRead)
    {
        if (!ReadRecords(*reader, m_Destinations, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved destinations are damaged", GetPathText().c_str());
            m_Destinations.assign(limit, PlacementRecord{});
            ReportSavedGameReadFailure();
        }
    }
}

bool CBehaviorWalkAbout::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

PlacementRecord CBehaviorWalkAbout::GetDestination(uint16_t id) const
{
    return id < m_Destinations.size() ? m_Destinations[id] : PlacementRecord{};
}

void CBehaviorWalkAbout::SetDestination(uint16_t id, const PlacementRecord& destination)
{
    if (id < m_Destinations.size())
        m_Destinations[id] = destination;
}

// ---- Follow -------------------------------------------------------------------------------------

CEntityBehaviorFollow::CEntityBehaviorFollow(const char16_t* name) : CBehaviorWalkAbout(name, kWalkAboutCountLimit) {}

void CEntityBehaviorFollow::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CBehaviorWalkAbout::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    if (code == kGameMessageCreate)
        m_LeaderPoints.assign(limit, PlacementRecord{});
    else if (code == kGameMessageClear)
        m_LeaderPoints.clear();
    else if (CStreamWriter* writer = GameMessageWriter(code, payload))
        WriteRecords(*writer, m_LeaderPoints);
    else if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && code == kGameMessageRead)
    {
        if (!ReadRecords(*reader, m_LeaderPoints, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved leader points are damaged", GetPathText().c_str());
            m_LeaderPoints.assign(limit, PlacementRecord{});
            ReportSavedGameReadFailure();
        }
    }
}

bool CEntityBehaviorFollow::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageLoaded)
        SetStepState(id, kBehaviorStepTodo);
    else if (code == kInstanceMessageTakeOver)
        SetDestination(id, PlacementRecord{});
    return CBehaviorWalkAbout::OnInstanceMessage(id, code, argument, second);
}

void CEntityBehaviorFollow::SetRequest(uint32_t target, uint32_t speedClass, uint32_t mode, float nearDistance,
                                       float farDistance)
{
    m_Request = CFollowRequest{target, speedClass, mode, nearDistance, farDistance};
}

PlacementRecord CEntityBehaviorFollow::GetLeaderPoint(uint16_t id) const
{
    return id < m_LeaderPoints.size() ? m_LeaderPoints[id] : PlacementRecord{};
}

BehaviorStatus CEntityBehaviorFollow::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentLocationMove* location = WalkerOf(actor);
    if (actor == nullptr || location == nullptr || id >= m_Destinations.size())
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    uint16_t leaderId = kNoInstanceId;
    const uint32_t leader = m_Request.target;
    CEntity* leaderEntity = LiveInstance(leader, leaderId);
    if (leaderEntity == nullptr)
        return kBehaviorStatusFailed;
    const uint32_t mode = m_Request.mode;
    const uint32_t speedClass = m_Request.speedClass;
    const float nearDistance = m_Request.nearDistance;
    CComponentLocation* leaderLocation = CComponentLocation::Of(leaderEntity);
    const float leaderRadius = leaderLocation != nullptr ? leaderLocation->GetRadius(leaderId) : 0.0f;
    const float inner = 0.25f * leaderRadius + nearDistance;
    // The effective far distance: the free-cell searches and the done test read it.
    const float far = std::max(m_Request.farDistance - nearDistance, 0.75f) + inner;

    // Where the leader is going, else where it is seen.
    PlacementRecord point = PresentedPosition(*leaderEntity, leaderId);
    const PlacementRecord leaderSeen = point;
    if (CComponentActor* leaderActor = FindActor(leaderEntity))
        if (auto* walk = dynamic_cast<CEntityBehaviorGoto*>(FindBehaviorOfType(u"Entity:Behavior:Goto")))
            for (uint32_t handle : leaderActor->GetStack(leaderId))
                if (HandleTypeId(handle) == walk->GetEntityTypeId() && walk->IsInstanceLive(HandleInstanceId(handle)))
                {
                    point = walk->GetGoal(HandleInstanceId(handle));
                    break;
                }
    const PlacementRecord seen = PresentedPosition(*actor, actorRow);
    const float distance = std::hypot(leaderSeen.x - seen.x, leaderSeen.y - seen.y);
    const PlacementRecord stored = GetLeaderPoint(id);
    if (distance < far)
        SetStepState(id, kBehaviorStepLook);
    else if (GetStepState(id) == kBehaviorStepTodo)
        SetStepState(id, kBehaviorStepSearch);
    else if (point.x != stored.x || point.y != stored.y)
    {
        const float toNew = std::hypot(point.x - seen.x, point.y - seen.y);
        const float toStored = std::hypot(stored.x - seen.x, stored.y - seen.y);
        float turn = std::fabs(std::atan2(point.y - seen.y, point.x - seen.x) -
                               std::atan2(stored.y - seen.y, stored.x - seen.x));
        if (turn > 3.14159265f)
            turn = 2.0f * 3.14159265f - turn;
        if (toNew < toStored ||
            (turn > kFollowTurnLimit && (leaderLocation == nullptr || !leaderLocation->IsMoving(leaderId))))
            SetStepState(id, kBehaviorStepSearch);
    }

    if (GetStepState(id) == kBehaviorStepSearch)
    {
        GridCell cell{};
        bool found = false;
        if (mode == 0 || mode == 1)
            found = location->FindFreeCellNearestToSelf(actorRow, cell, {point.x, point.y}, inner, far);
        else if (mode == 2 || mode == 3)
            found = location->FindFreeCellRandom(actorRow, cell, {point.x, point.y}, inner, far);
        if (!found)
            return kBehaviorStatusNotPossible;
        PlacementRecord destination;
        location->PlaceInCellTowards(actorRow, destination, point, cell, false, nearDistance);
        m_LeaderPoints[id] = point;
        const PlacementRecord previous = m_Destinations[id];
        m_Destinations[id] = destination;
        SetStepState(id, kBehaviorStepMove);
        if (previous.x == destination.x && previous.y == destination.y)
        {
            // Nowhere new to go: face the leader, then stand a moment.
            if (mode == 0 || mode == 2)
                if (LookAt(*actor, actorRow, leader) == kBehaviorStatusRunning)
                    return kBehaviorStatusRunning;
            if (auto* stand = FindBasicBehavior<CEntityBehaviorStand>())
                StartStandBehavior(*stand, *actor, actorRow, 0.0f, 0);
            return kBehaviorStatusRunning;
        }
    }
    if (GetStepState(id) == kBehaviorStepMove)
    {
        const BehaviorStatus walked = WalkTo(*actor, actorRow, GetDestination(id), speedClass, true);
        if (walked != kBehaviorStatusDone && walked != kBehaviorStatusNotPossible)
            return walked;
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        if (!IsAtDestination(id, *location, actorRow))
        {
            SetStepState(id, kBehaviorStepSearch);
            return kBehaviorStatusRunning;
        }
        SetStepState(id, kBehaviorStepLook);
    }
    if (GetStepState(id) == kBehaviorStepLook)
    {
        if (mode == 0 || mode == 2)
        {
            const BehaviorStatus looked = LookAt(*actor, actorRow, leader);
            if (looked == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
        }
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        if (distance <= far)
        {
            SetStepState(id, kBehaviorStepDone);
            return kBehaviorStatusDone;
        }
        if (IsAtDestination(id, *location, actorRow))
            return WaitOnce(*actor, actorRow) == kBehaviorStatusFailed ? kBehaviorStatusFailed
                                                                       : kBehaviorStatusRunning;
        SetStepState(id, kBehaviorStepSearch);
        return kBehaviorStatusRunning;
    }
    return kBehaviorStatusFailed;
}

bool CEntityBehaviorFollow::IsAtDestination(uint16_t id, CComponentLocationMove& location, uint16_t row) const
{
    const PlacementRecord& here = location.GetPosition(row);
    const PlacementRecord there = GetDestination(id);
    return static_cast<int64_t>(std::floor(here.x)) == static_cast<int64_t>(std::floor(there.x)) &&
           static_cast<int64_t>(std::floor(here.y)) == static_cast<int64_t>(std::floor(there.y));
}

// ---- Meet ---------------------------------------------------------------------------------------

CEntityBehaviorMeet::CEntityBehaviorMeet(const char16_t* name)
    : CBehaviorWalkAbout(name, kWalkAboutCountLimit), m_Visited(this)
{}

void CEntityBehaviorMeet::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CBehaviorWalkAbout::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    m_Visited.OnEvent(code, payload);
}

bool CEntityBehaviorMeet::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    const bool answer = CBehaviorWalkAbout::OnInstanceMessage(id, code, argument, second);
    m_Visited.OnInstanceMessage(id, code, argument);
    return answer;
}

uint32_t CEntityBehaviorMeet::GetTarget(uint16_t id, uint32_t& single)
{
    single = 1;
    return m_Visited.Get(id);
}

BehaviorStatus CEntityBehaviorMeet::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentLocationMove* location = WalkerOf(actor);
    if (actor == nullptr || location == nullptr || id >= m_Destinations.size())
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    if (GetStepState(id) == kBehaviorStepTodo)
    {
        if (DrawGameRandom() < 0.75f)
            return kBehaviorStatusDone;
        SetStepState(id, kBehaviorStepSearch);
    }
    if (GetStepState(id) == kBehaviorStepSearch)
    {
        if (!ChooseCompany(id, *actor, actorRow, *location))
            return kBehaviorStatusNotPossible;
        const PlacementRecord& spot = m_Destinations[id];
        if (!location->CanPlaceAt(actorRow, spot.x, spot.y, spot.angle))
            return kBehaviorStatusNotPossible;
        if (actor->GetKind() == kEntityKindAnimal)
            m_Destinations[id].angle = FLT_MAX;
        SetStepState(id, kBehaviorStepMove);
    }
    if (GetStepState(id) == kBehaviorStepMove)
    {
        const BehaviorStatus walked = WalkTo(*actor, actorRow, GetDestination(id), 0, true);
        if (walked != kBehaviorStatusDone)
            return walked;
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        SetStepState(id, kBehaviorStepEnabled);
    }
    if (GetStepState(id) == kBehaviorStepEnabled)
    {
        const PlacementRecord spot = GetDestination(id);
        if (!location->CanPlaceAt(actorRow, spot.x, spot.y, spot.angle))
            return kBehaviorStatusNotPossible;
        const float charisma = WalkAboutAttribute(*actor, actorRow, kComponentKindCharisma);
        if (DrawGameRandom() < std::max(2.0f - charisma, 0.01f) / 60.0f)
            return kBehaviorStatusDone;
        // At the grave of one's own the actor prays; with company, or at a stranger's, it stands.
        const uint32_t visited = m_Visited.Get(id);
        uint16_t visitedId = kNoInstanceId;
        CEntity* dead = LiveInstance(visited, visitedId);
        const CInstanceFamily* family = FamilyOf(actor);
        const bool pray = dead != nullptr && dead->GetComponentOfKind(kComponentKindDead) != nullptr &&
                          family != nullptr && family->IsFamily(actorRow, visited, false);
        if (CBehavior* loop = FindBehaviorOfType(u"Entity:Behavior:Sequence:Loop"))
            StartSequenceBehavior(*loop, *actor, actorRow, CName(pray ? u"Pray" : u"Stand"), kNoInstanceHandle);
        return kBehaviorStatusRunning;
    }
    return kBehaviorStatusFailed;
}

bool CEntityBehaviorMeet::ChooseCompany(uint16_t id, CEntity& actor, uint16_t row, CComponentLocationMove& location)
{
    const uint32_t stage = WalkAboutStage(&actor, row);
    const CInstanceFamily* family = FamilyOf(&actor);
    const uint32_t self = actor.GetInstanceHandle(row);
    PlacementRecord& spot = m_Destinations[id];
    if (stage >= 2 && DrawGameRandom() < 0.25f)
    {
        // The dead: the one whose loss the actor mourns, else any body lying in the open (or,
        // by day, one of the family's in a house).
        uint32_t visited = GetTraitKey(&actor, row, FindTrait(CName(u"AngryDead"), CName(u"Thought")));
        uint16_t visitedId = kNoInstanceId;
        if (LiveInstance(visited, visitedId) == nullptr)
        {
            visited = kNoInstanceHandle;
            CEntity* bodies = actor.GetSuccessorEntity();
            if (bodies != nullptr && bodies->GetInstanceCount() > 0)
            {
                const std::vector<uint16_t>& ids = bodies->GetUsedIds();
                const size_t at =
                    std::min(static_cast<size_t>(DrawGameRandom() * static_cast<float>(ids.size())), ids.size() - 1);
                const uint32_t body = bodies->GetInstanceHandle(ids[at]);
                CComponentLocation* lying = CComponentLocation::Of(bodies);
                if (lying != nullptr && lying->GetContainer(ids[at]) == kNoInstanceHandle)
                    visited = body;
                else if (lying != nullptr && location.GetMap() != nullptr && location.GetMap()->GetDaylight() > 0.05f &&
                         family != nullptr && family->IsFamily(row, body, false))
                    visited = body;
            }
        }
        if (visited != kNoInstanceHandle && location.ApproachTargetRandom(row, spot, visited, 0.5f, true))
        {
            m_Visited.SetLink(id, visited);
            return true;
        }
    }
    if (stage == 0)
        return false;
    const uint32_t partner = family != nullptr ? family->GetPartner(row) : kNoInstanceHandle;
    const PlacementRecord here = location.GetPosition(row);
    EnsureSpiralOffsets(kMeetSpiralCount);
    const F32X2* offsets = GetSpiralOffsets();
    for (uint32_t at = 1; at < kMeetSpiralCount; ++at)
    {
        GridCell cell{};
        if (!WalkAboutCell(location, here.x + offsets[at].x, here.y + offsets[at].y, cell))
            continue;
        const uint32_t* walker = location.GetOccupancyEntry(kOccupancyWalkers, cell.x, cell.y);
        if (walker == nullptr || *walker == kFreeCell || *walker == self)
            continue;
        const uint32_t other = *walker;
        uint16_t otherId = kNoInstanceId;
        CEntity* otherEntity = LiveInstance(other, otherId);
        if (otherEntity == nullptr)
            continue;
        CComponentLocation* otherLocation = CComponentLocation::Of(otherEntity);
        const bool standing = otherLocation == nullptr || !otherLocation->IsMoving(otherId);
        const uint32_t otherStage = WalkAboutStage(otherEntity, otherId);
        const bool sameKind = otherEntity->GetKind() == actor.GetKind();
        float margin = 0.0f;
        if (stage == 1)
        {
            const bool parent =
                family != nullptr && (family->GetFather(row) == other || family->GetMother(row) == other);
            if (!parent && !(standing && (otherStage == 1 || otherStage == 3)))
                continue;
            margin = 1.5f;
        }
        else if (stage == 2)
        {
            if (partner != kNoInstanceHandle)
            {
                if (other != partner)
                    continue;
            }
            else
            {
                const CInstanceFamily* otherFamily = FamilyOf(otherEntity);
                const uint32_t sex = family != nullptr ? family->GetSex(row) : 0;
                const uint32_t otherSex = otherFamily != nullptr ? otherFamily->GetSex(otherId) : 0;
                if (!sameKind || !standing || otherStage != 2 || sex == 0 || otherSex == 0 || sex == otherSex)
                    continue;
            }
            const PlacementRecord there = otherLocation != nullptr ? otherLocation->GetPosition(otherId) : here;
            const float dx = there.x - here.x, dy = there.y - here.y;
            if (dx * dx + dy * dy <= kMeetStayDistanceSquared)
            {
                spot = here;
                spot.angle = HeadingBetween({there.x, there.y}, {here.x, here.y});
                return true;
            }
            margin = 1.0f;
        }
        else
        {
            if (!sameKind || !standing)
                continue;
            margin = 0.75f;
        }
        return location.ApproachTargetNearest(row, spot, other, margin, true);
    }
    return false;
}

// ---- Wander -------------------------------------------------------------------------------------

CEntityBehaviorWander::CEntityBehaviorWander(const char16_t* name) : CBehaviorWalkAbout(name, kWalkAboutCountLimit) {}

void CEntityBehaviorWander::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CBehaviorWalkAbout::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    if (code == kGameMessageCreate)
        m_SpeedClasses.assign(limit, 0);
    else if (code == kGameMessageClear)
        m_SpeedClasses.clear();
    else if (CStreamWriter* writer = GameMessageWriter(code, payload))
        WriteCompressedVector8(*writer, m_SpeedClasses);
    else if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && code == kGameMessageRead)
    {
        m_SpeedClasses.assign(limit, 0);
        if (!ReadCompressedVector8(*reader, m_SpeedClasses, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved speed classes are damaged", GetPathText().c_str());
            m_SpeedClasses.assign(limit, 0);
            ReportSavedGameReadFailure();
        }
        m_SpeedClasses.resize(limit, 0);
    }
}

BehaviorStatus CEntityBehaviorWander::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentLocationMove* location = WalkerOf(actor);
    if (actor == nullptr || location == nullptr || id >= m_Destinations.size())
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    const bool livestock = dynamic_cast<CEntityAnimalLivestock*>(actor) != nullptr;
    if (GetStepState(id) == kBehaviorStepTodo)
    {
        float chance = actor->GetKind() == kEntityKindHuman ? 0.05f : 0.125f;
        if (livestock)
            chance *= 0.5f;
        CEntityMap* region = GetCurrentLocationMap(kLocationKindRegion);
        const float daylight = region != nullptr ? region->GetDaylight()
                               : location->GetMap() != nullptr ? location->GetMap()->GetDaylight()
                                                                : 0.0f;
        if (!(daylight > 0.0f))
            return kBehaviorStatusNotPossible;
        // Per think the chance falls with the simulation's speed, so that the walks per game
        // hour stay the same; a paused or missing clock counts as speed 1.
        float speed = GetTimeSpeed(GetGameStateSlot(kWalkAboutPlaySlot).As<CNode>());
        if (!(speed > 0.0f))
            speed = 1.0f;
        if (!(DrawGameRandom() <= (daylight + 1.0f) * chance / speed))
            return kBehaviorStatusNotPossible;
        SetStepState(id, kBehaviorStepEnable);
    }
    if (GetStepState(id) == kBehaviorStepEnable)
    {
        const float f = WalkAboutAttribute(*actor, actorRow, kComponentKindFitness) *
                        WalkAboutAttribute(*actor, actorRow, kComponentKindWill);
        if (!(DrawGameRandom() <= f + 0.005f))
            return kBehaviorStatusNotPossible;
        if (!ChooseDestination(id, *actor, actorRow, *location, f))
            return kBehaviorStatusNotPossible;
        PlacementRecord& destination = m_Destinations[id];
        destination.height = WalkAboutHeight(*location, destination.x, destination.y);
        destination.angle = FLT_MAX;
        const uint32_t stage = WalkAboutStage(actor, actorRow);
        uint32_t speedClass = 0;
        if (stage == 1)
            speedClass = std::min(2u, static_cast<uint32_t>(std::min(f * DrawGameRandom(), 1.0f) * 2.9999f));
        else if (stage != 3)
            speedClass = std::min(1u, static_cast<uint32_t>(std::min(f * DrawGameRandom(), 1.0f) * 1.9999f));
        m_SpeedClasses[id] = static_cast<uint8_t>(speedClass);
        SetStepState(id, kBehaviorStepEnabled);
    }
    if (GetStepState(id) == kBehaviorStepEnabled)
    {
        const BehaviorStatus walked = WalkTo(*actor, actorRow, GetDestination(id), GetSpeedClass(id), true);
        if (walked == kBehaviorStatusDone && keep.IsAlive())
            SetStepState(id, kBehaviorStepDone);
        return walked;
    }
    return kBehaviorStatusFailed;
}

bool CEntityBehaviorWander::ChooseDestination(uint16_t id, CEntity& actor, uint16_t row,
                                              CComponentLocationMove& location, float f)
{
    const bool livestock = dynamic_cast<CEntityAnimalLivestock*>(&actor) != nullptr;
    const PlacementRecord self = location.GetPosition(row);
    PlacementRecord& destination = m_Destinations[id];
    float radius = m_Radius;
    if (actor.GetKind() == kEntityKindAnimal)
    {
        auto* herding = dynamic_cast<CAnimalHerding*>(&actor);
        const uint32_t leader = herding != nullptr ? herding->GetHerdLeader(row) : kNoInstanceHandle;
        if (leader != kNoInstanceHandle)
        {
            if (livestock)
                radius *= 0.5f;
        }
        else if (!livestock && herding != nullptr && herding->IsHerbivore())
        {
            // Wild grazers now and then raid a field.
            if (DrawGameRandom() < 0.025f)
                if (auto* farm = FindWalkAboutEntity<CEntityAreaFarm>(); farm != nullptr && farm->GetInstanceCount() > 0)
                {
                    const std::vector<uint16_t>& fields = farm->GetUsedIds();
                    const auto pick = [](size_t count)
                    { return std::min(static_cast<size_t>(DrawGameRandom() * static_cast<float>(count)), count - 1); };
                    const uint16_t field = fields[pick(fields.size())];
                    CComponentLocation* area = CComponentLocation::Of(farm);
                    const CellList* cells = area != nullptr ? &area->GetCellsAtPosition(field) : nullptr;
                    if (cells != nullptr && !cells->Empty())
                    {
                        const GridCell cell = (*cells)[static_cast<uint32_t>(pick(cells->Size()))];
                        const uint32_t* lying = location.GetOccupancyEntry(kOccupancyObjects, cell.x, cell.y);
                        CEntity* crop = lying != nullptr && *lying != kFreeCell ? ResolveInstanceEntity(*lying) : nullptr;
                        const float x = static_cast<float>(cell.x) + 0.5f, y = static_cast<float>(cell.y) + 0.5f;
                        if (crop != nullptr &&
                            (crop->GetKind() == kEntityKindPlant || crop->GetKind() == kEntityKindObject) &&
                            location.CanPlaceAt(row, x, y, self.angle))
                        {
                            destination = PlacementRecord{x, y, 0.0f, 0.0f};
                            return true;
                        }
                    }
                }
        }
        else if (livestock)
        {
            if (DrawGameRandom() < 0.25f)
            {
                if (herding != nullptr &&
                    herding->FindHerderSpot(row, 3.0f * location.GetRadius(row), destination) &&
                    location.CanPlaceAt(row, destination.x, destination.y, destination.angle))
                    return true;
            }
            else
                radius *= 0.5f;
        }
    }
    float reach = radius * f * location.GetRadius(row);
    if (!(reach >= 1.0f))
        return false;
    const uint32_t tries = 2 * static_cast<uint32_t>(std::ceil(std::min(reach, 4096.0f)));
    for (uint32_t n = 0; n < tries; ++n, reach *= 1.01f)
    {
        const float x = std::clamp(self.x + (2.0f * DrawGameRandom() - 1.0f) * reach, 0.0f, kWanderMaxCoordinate);
        const float y = std::clamp(self.y + (2.0f * DrawGameRandom() - 1.0f) * reach, 0.0f, kWanderMaxCoordinate);
        if (location.CanPlaceAt(row, x, y, self.angle))
        {
            destination = PlacementRecord{x, y, 0.0f, 0.0f};
            return true;
        }
    }
    return false;
}

// ---- MoveAround ---------------------------------------------------------------------------------

CEntityBehaviorMoveAround::CEntityBehaviorMoveAround(const char16_t* name)
    : CBehaviorWalkAbout(name, kWalkAboutCountLimit)
{}

void CEntityBehaviorMoveAround::SetRequest(const CMoveAroundRequest& request)
{
    m_Request = request;
    m_RequestSet = true;
    if (!(m_Request.innerDistance <= m_Request.outerDistance))
        m_Request.innerDistance = m_Request.outerDistance;
}

BehaviorStatus CEntityBehaviorMoveAround::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    // The request holds for this run only: a run nobody asked for (the dying's step aside) has
    // the zero request.
    const CMoveAroundRequest request = m_RequestSet ? m_Request : CMoveAroundRequest{};
    m_RequestSet = false;
    CComponentLocationMove* location = WalkerOf(actor);
    if (actor == nullptr || location == nullptr || id >= m_Destinations.size())
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    auto accepts = [&](uint32_t col, uint32_t row)
    {
        if (request.cellTest == 0)
            return location->IsCellAllowed(actorRow, col, row);
        return location->IsCellFreeFor(actorRow, col, row) && location->IsCellReachable(actorRow, col, row);
    };
    if (GetStepState(id) == kBehaviorStepTodo)
    {
        if (location->IsMoving(actorRow))
            return kBehaviorStatusNotPossible;
        SetStepState(id, kBehaviorStepEnable);
    }
    if (GetStepState(id) == kBehaviorStepEnable)
    {
        const PlacementRecord self = location->GetPosition(actorRow);
        GridCell own{};
        if (request.alwaysMove == 0 && WalkAboutCell(*location, self.x, self.y, own) && accepts(own.x, own.y))
            return kBehaviorStatusDone;
        float inner = request.innerDistance, outer = request.outerDistance;
        bool found = false;
        PlacementRecord destination;
        for (uint32_t pass = 0; pass < kWalkAboutPasses && !found; ++pass, inner = outer, outer *= 2.0f)
        {
            const uint32_t first = WanderSpiralCount(inner), last = WanderSpiralCount(outer);
            EnsureSpiralOffsets(last);
            const F32X2* offsets = GetSpiralOffsets();
            for (uint32_t at = first; at < last && !found; ++at)
            {
                const float x = self.x + offsets[at].x, y = self.y + offsets[at].y;
                GridCell cell{};
                if (WalkAboutCell(*location, x, y, cell) && accepts(cell.x, cell.y))
                {
                    destination.x = x;
                    destination.y = y;
                    found = true;
                }
            }
        }
        if (!found)
            return kBehaviorStatusNotPossible;
        destination.height = WalkAboutHeight(*location, destination.x, destination.y);
        destination.angle = request.faceBack != 0 ? HeadingBetween({self.x, self.y}, {destination.x, destination.y})
                                                  : HeadingBetween({destination.x, destination.y}, {self.x, self.y});
        m_Destinations[id] = destination;
        SetStepState(id, kBehaviorStepEnabled);
    }
    if (GetStepState(id) == kBehaviorStepEnabled)
    {
        const BehaviorStatus walked =
            WalkTo(*actor, actorRow, GetDestination(id), request.speedClass, request.cellTest != 0);
        if (walked == kBehaviorStatusRunning)
            return kBehaviorStatusRunning;
        if (!keep.IsAlive())
            return kBehaviorStatusFailed;
        if (walked == kBehaviorStatusNotPossible)
        {
            // That spot cannot be had: another one at the next think.
            SetStepState(id, kBehaviorStepEnable);
            WaitOnce(*actor, actorRow);
            return kBehaviorStatusRunning;
        }
        SetStepState(id, kBehaviorStepDone);
        return kBehaviorStatusDone;
    }
    return kBehaviorStatusFailed;
}

// ---- Flee ---------------------------------------------------------------------------------------

CEntityBehaviorFlee::CEntityBehaviorFlee(const char16_t* name) : CBehaviorWalkAbout(name, kWalkAboutCountLimit) {}

void CEntityBehaviorFlee::SetRequest(float innerDistance, float outerDistance)
{
    m_Inner = innerDistance;
    m_Outer = outerDistance;
}

BehaviorStatus CEntityBehaviorFlee::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentLocationMove* location = WalkerOf(actor);
    if (actor == nullptr || location == nullptr || id >= m_Destinations.size())
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    if (GetStepState(id) == kBehaviorStepTodo)
    {
        const bool afraid = HasTrait(actor, actorRow, FindTrait(CName(u"Fear"), CName(u"Trait")));
        // A calm actor only runs when it is stuck on a cell it cannot walk from.
        if (!afraid && (location->IsMoving(actorRow) || IsOwnCellReachable(*location, actorRow)))
            return kBehaviorStatusDone;
        SetStepState(id, kBehaviorStepEnable);
        WaitOnce(*actor, actorRow);
        return kBehaviorStatusRunning;
    }
    if (GetStepState(id) == kBehaviorStepEnable)
    {
        const PlacementRecord self = location->GetPosition(actorRow);
        // The widened distances hold for this flight only: the next flight, of this actor or
        // another, starts from its callers' distances again.
        float inner = m_Inner, outer = m_Outer;
        bool found = false;
        PlacementRecord destination;
        for (uint32_t pass = 0; pass < kWalkAboutPasses && !found; ++pass, inner = outer, outer *= 2.0f)
        {
            const uint32_t first = WanderSpiralCount(inner), last = WanderSpiralCount(outer);
            if (last <= first)
                continue;
            EnsureSpiralOffsets(last);
            const F32X2* offsets = GetSpiralOffsets();
            const uint32_t span = last - first;
            const uint32_t start =
                first + std::min(static_cast<uint32_t>(DrawGameRandom() * (static_cast<float>(span - 1) + 0.9999f)),
                                 span - 1);
            for (uint32_t n = 0, at = start; n < span && !found; ++n, at = at + 1 < last ? at + 1 : first)
            {
                const float x = self.x + offsets[at].x, y = self.y + offsets[at].y;
                GridCell cell{};
                if (WalkAboutCell(*location, x, y, cell) && location->IsCellReachable(actorRow, cell.x, cell.y))
                {
                    destination.x = x;
                    destination.y = y;
                    found = true;
                }
            }
        }
        if (!found)
            return kBehaviorStatusNotPossible;
        destination.height = WalkAboutHeight(*location, destination.x, destination.y);
        destination.angle = HeadingBetween({destination.x, destination.y}, {self.x, self.y});
        m_Destinations[id] = destination;
        SetStepState(id, kBehaviorStepEnabled);
    }
    if (GetStepState(id) == kBehaviorStepEnabled)
    {
        const BehaviorStatus walked = WalkTo(*actor, actorRow, GetDestination(id), kFleeSpeedClass, true);
        if (walked == kBehaviorStatusRunning)
            return kBehaviorStatusRunning;
        // The flight is over whether the walk got there or not.
        if (keep.IsAlive())
            SetStepState(id, kBehaviorStepDone);
        return kBehaviorStatusDone;
    }
    return kBehaviorStatusFailed;
}
