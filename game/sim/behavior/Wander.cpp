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

uint32_t CEntityBehaviorFollow::GetTarget(uint16_t, uint32_t& single)
{
    single = 1;
    return m_Request.target;
}

PlacementRecord CEntityBehaviorFollow::GetLeaderPoint(uint16_t id) const
{
    return id < m_LeaderPoints.size() ? m_LeaderPoints[id] : PlacementRecord{};
}

BehaviorStatus CEntityBehaviorFollow::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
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

BehaviorStatus CEntityBehaviorMeet::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorMeet::ChooseCompany(uint16_t, CEntity&, uint16_t, CComponentLocationMove&)
{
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

BehaviorStatus CEntityBehaviorWander::Update(uint16_t, CEntity*, uint16_t)
{
    return kBehaviorStatusNotPossible;
}

bool CEntityBehaviorWander::ChooseDestination(uint16_t, CEntity&, uint16_t, CComponentLocationMove&, float)
{
    return false;
}

// ---- MoveAround ---------------------------------------------------------------------------------

CEntityBehaviorMoveAround::CEntityBehaviorMoveAround(const char16_t* name)
    : CBehaviorWalkAbout(name, kWalkAboutCountLimit)
{}

void CEntityBehaviorMoveAround::SetRequest(const CMoveAroundRequest& request)
{
    m_Request = request;
    if (!(m_Request.innerDistance <= m_Request.outerDistance))
        m_Request.innerDistance = m_Request.outerDistance;
}

BehaviorStatus CEntityBehaviorMoveAround::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    // The request holds for this run only: a run nobody asked for (the dying's step aside) has
    // the zero request.
    const CMoveAroundRequest request = m_Request;
    m_Request = CMoveAroundRequest{};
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
