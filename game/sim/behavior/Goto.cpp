#include "game/sim/behavior/Goto.h"

#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/EnterExit.h"
#include "game/sim/behavior/Move.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Route.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/location/PathFinder.h"
#include "game/sim/world/Map.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace
{
/// The rows of a per-instance vector, sized with the entity.
template <class T>
void SizeGotoRows(uint32_t code, std::vector<T>& values, uint32_t limit, const T& fill)
{
    if (code == kGameMessageCreate)
        values.assign(limit, fill);
    else if (code == kGameMessageClear)
        values.clear();
}

/// The longest path a save may hold for one walker: a search never writes more nodes than its
/// finder holds.
constexpr uint32_t kGotoMaxSavedPathPoints = 1u << 21;

const std::vector<CPathPoint> g_GotoNoPath;

/// The group slot component (kind 39): with a container it makes an instance enterable.
constexpr uint32_t kGotoGroupSlotKind = 39;
/// Daylight below this is night for travellers on the region map.
constexpr float kGotoNightDaylight = 0.1f;
/// The tip shown when the player's travellers camp for the night.
constexpr const char16_t* kTravelNightTip = u"/Tarvion/Localization/InGameTip/TravelNight";
/// The fear a waiting walker puts into an animal standing on its goal, so that it moves away.
constexpr float kGotoShooFear = 0.005f;
/// How far a waiting walker may step aside to a free cell while it stands (cells).
constexpr float kGotoWaitStand = 2.5f;
/// How far a walker looks for a free cell to wait on when it stands on another's cell.
constexpr float kGotoStepAsideDistance = 3.0f;

CComponentLocationMove* GotoLocationOf(CEntityBase* actor)
{
    return dynamic_cast<CComponentLocationMove*>(CComponentLocation::Of(actor));
}

/// The cell of a position, false off the grid (negative or not a number).
bool GotoCellOf(float x, float y, uint32_t& col, uint32_t& row)
{
    if (!(x >= 0.0f && y >= 0.0f && x < 65536.0f && y < 65536.0f))
        return false;
    col = static_cast<uint32_t>(x);
    row = static_cast<uint32_t>(y);
    return true;
}

bool IsGoalReachable(CComponentLocationMove& location, uint16_t row, const PlacementRecord& goal)
{
    uint32_t col = 0, cellRow = 0;
    return GotoCellOf(goal.x, goal.y, col, cellRow) && location.IsCellReachable(row, col, cellRow);
}

/// Whether the instance can take a walker in: a container with group slots whose constitution,
/// when it has one, is ready. The constitution's readiness comes with its builder; until then a
/// carried constitution counts as ready.
bool CanTakeWalker(uint32_t handle)
{
    CEntity* entity = handle != kNoInstanceHandle ? ResolveInstanceEntity(handle) : nullptr;
    return entity != nullptr && entity->IsInstanceLive(HandleInstanceId(handle)) &&
           entity->GetComponentOfKind(kComponentKindContainer) != nullptr &&
           entity->GetComponentOfKind(kGotoGroupSlotKind) != nullptr;
}
} // namespace

CEntityBehaviorGoto::CEntityBehaviorGoto(const char16_t* name) : CBehavior(name, kGotoCountLimit) {}

CEntityBehaviorGoto::~CEntityBehaviorGoto() = default;

void CEntityBehaviorGoto::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CBehavior::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    SizeGotoRows(code, m_Goals, limit, PlacementRecord{});
    SizeGotoRows(code, m_TargetEntities, limit, kNoInstanceHandle);
    SizeGotoRows(code, m_Paths, limit, std::vector<CPathPoint>{});
    if (CStreamWriter* writer = GameMessageWriter(code, payload))
    {
        bool written = WriteCompressedVector128(*writer, m_Goals) &&
                       WriteCompressedVector32(*writer, m_TargetEntities) &&
                       WriteStreamU32(*writer, static_cast<uint32_t>(m_Paths.size()));
        for (size_t i = 0; written && i < m_Paths.size(); ++i)
            written = WriteStreamU32(*writer, static_cast<uint32_t>(m_Paths[i].size())) &&
                      WriteStreamBytes(*writer, m_Paths[i].data(), m_Paths[i].size() * sizeof(CPathPoint));
    }
    else if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && code == kGameMessageRead)
    {
        m_Goals.assign(limit, PlacementRecord{});
        m_TargetEntities.assign(limit, kNoInstanceHandle);
        m_Paths.assign(limit, std::vector<CPathPoint>{});
        uint32_t count = 0;
        bool read = ReadCompressedVector128(*reader, m_Goals, limit) &&
                    ReadCompressedVector32(*reader, m_TargetEntities, limit) &&
                    ReadFormCount(*reader, count, limit, sizeof(uint32_t));
        for (uint32_t i = 0; read && i < count; ++i)
        {
            uint32_t points = 0;
            read = ReadFormCount(*reader, points, kGotoMaxSavedPathPoints, sizeof(CPathPoint));
            if (read)
            {
                m_Paths[i].resize(points);
                read = ReadStreamBytes(*reader, m_Paths[i].data(), size_t(points) * sizeof(CPathPoint));
            }
        }
        if (!read)
        {
            PrintLog(kLogWarning, u"%ls: the saved trips are damaged", GetPathText().c_str());
            m_Goals.assign(limit, PlacementRecord{});
            m_TargetEntities.assign(limit, kNoInstanceHandle);
            m_Paths.assign(limit, std::vector<CPathPoint>{});
            ReportSavedGameReadFailure();
        }
        m_Goals.resize(limit);
        m_TargetEntities.resize(limit, kNoInstanceHandle);
    }
}

bool CEntityBehaviorGoto::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageCreated && id < m_Paths.size())
        m_Paths[id].clear();
    else if (code == kInstanceMessageDestroyed && id < m_Goals.size())
    {
        // The goal cell claimed on the way is given up unless the walker got there; the walker
        // holds its own cell again, which the search let go.
        const uint32_t actor = GetActor(id);
        CEntity* entity = actor != kNoInstanceHandle ? ResolveInstanceEntity(actor) : nullptr;
        const uint16_t row = HandleInstanceId(actor);
        CComponentLocationMove* location = GotoLocationOf(entity);
        uint32_t goalCol = 0, goalRow = 0;
        if (location != nullptr && entity->IsInstanceLive(row) && location->IsOnMap(row))
        {
            const PlacementRecord here = location->GetPosition(row);
            uint32_t col = 0, cellRow = 0;
            if (GotoCellOf(m_Goals[id].x, m_Goals[id].y, goalCol, goalRow) &&
                !(GotoCellOf(here.x, here.y, col, cellRow) && col == goalCol && cellRow == goalRow))
                location->ReleaseCell(row, goalCol, goalRow);
            location->ClaimCells(row);
        }
    }
    return CBehavior::OnInstanceMessage(id, code, argument, second);
}

void CEntityBehaviorGoto::GetDebugText(uint16_t id, std::u16string& text)
{
    CBehavior::GetDebugText(id, text);
    const PlacementRecord goal = GetGoal(id);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "(%.1f,%.1f,%.1f)", double(goal.x), double(goal.y), double(goal.height));
    for (const char* c = buffer; *c != 0; ++c)
        text += char16_t(*c);
}

BehaviorStatus CEntityBehaviorGoto::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentLocationMove* location = GotoLocationOf(actor);
    if (actor == nullptr || location == nullptr || id >= m_Goals.size())
        return kBehaviorStatusNotPossible;
    // The all-zero record is nowhere.
    if (!m_Goals[id].IsPlaced() || !IsGoalReachable(*location, actorRow, m_Goals[id]))
        return kBehaviorStatusNotPossible;
    const CHandle keep(GetHandle());
    const CHandle keepActor(actor->GetHandle());
    const uint32_t speedClass = std::min<uint32_t>(m_RequestSpeedClass, 2);
    const float tiredLevel = float(speedClass + 1) * 0.1f;
    // A rest that ends without restoring the level must not be asked for again in this update.
    bool rested = false;
    for (;;)
    {
        if (!keep.IsAlive() || !keepActor.IsAlive() || !IsInstanceLive(id) || !actor->IsInstanceLive(actorRow))
            return kBehaviorStatusFailed;
        CEntityMap* map = location->GetMap();
        const PlacementRecord& goal = m_Goals[id];
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
            SetStepState(id, location->GetContainer(actorRow) != kNoInstanceHandle ? kBehaviorStepExit
                                                                                   : kBehaviorStepSearch);
            break;
        case kBehaviorStepExit:
        {
            auto* exit = FindBehaviorEntity<CEntityBehaviorExit>();
            const BehaviorStatus status =
                exit != nullptr ? StartExitBehavior(*exit, *actor, actorRow) : kBehaviorStatusNotPossible;
            if (status != kBehaviorStatusDone)
                return status;
            SetStepState(id, kBehaviorStepSearch);
            break;
        }
        case kBehaviorStepSearch:
        {
            // The walker keeps its cell while its route is searched: a cell let go here would be
            // free for another walker's goal while this one still stands on it. Move lets the
            // cell go when it carries the walker off it.
            location->ClaimCells(actorRow);
            if (!IsGoalReachable(*location, actorRow, goal))
                return kBehaviorStatusNotPossible;
            // Without routes there is no path: a stand that ends at once must not read as one.
            auto* route = FindBehaviorEntity<CEntityBehaviorRoute>();
            if (route == nullptr)
                return kBehaviorStatusNotPossible;
            const BehaviorStatus status = StartRouteBehavior(
                *route, *actor, actorRow, CPathPoint{goal.x, goal.y, goal.height}, m_Paths[id], speedClass);
            if (status != kBehaviorStatusDone)
                return status;
            if (!keep.IsAlive() || !IsInstanceLive(id))
                return kBehaviorStatusFailed;
            if (m_Goals[id].angle == FLT_MAX)
            {
                // Arriving, the walker faces along the path's last leg.
                const std::vector<CPathPoint>& path = m_Paths[id];
                const PlacementRecord here = location->GetPosition(actorRow);
                const F32X2 end = path.empty() ? F32X2{goal.x, goal.y} : F32X2{path[0].x, path[0].y};
                const F32X2 start = path.size() >= 2 ? F32X2{path[1].x, path[1].y} : F32X2{here.x, here.y};
                m_Goals[id].angle = HeadingBetween(end, start);
            }
            SetStepState(id, kBehaviorStepEnabled);
            break;
        }
        case kBehaviorStepEnabled:
        {
            const PlacementRecord here = location->GetPosition(actorRow);
            uint32_t col = 0, row = 0;
            const bool onGrid = GotoCellOf(here.x, here.y, col, row);
            auto* stamina = FindComponentAs<CComponentStamina>(actor, kComponentKindStamina);
            if (!rested && stamina != nullptr && stamina->GetLevel(actorRow) < tiredLevel && map != nullptr && onGrid &&
                map->GetOccupant(kOccupancySpots, int32_t(col), int32_t(row)) == kFreeCell)
            {
                SetStepState(id, kBehaviorStepRest);
                break;
            }
            const std::vector<CPathPoint>& path = m_Paths[id];
            if (map != nullptr && location->GetKind() == kLocationKindRegion)
            {
                // Travellers camp for the night, unless they are crossing water.
                const bool inWater = onGrid && map->GetCellWaterHeight(int32_t(col), int32_t(row)) >
                                                   map->GetCellHeight(int32_t(col), int32_t(row));
                if (map->GetDaylight() < kGotoNightDaylight && path.size() > 2 && !inWater)
                {
                    // The player's own people tell why they stopped.
                    if (actorRow == 0 && actor->GetKind() == kEntityKindFaction)
                        ShowGameTip(kTravelNightTip);
                    SetStepState(id, kBehaviorStepWait);
                    break;
                }
            }
            else if (map != nullptr && path.size() <= kGotoNearPathPoints)
            {
                const float dx = goal.x - here.x;
                const float dy = goal.y - here.y;
                const float distanceSq = dx * dx + dy * dy;
                uint32_t goalCol = 0, goalRow = 0;
                if (distanceSq < kGotoClaimDistanceSq && GotoCellOf(goal.x, goal.y, goalCol, goalRow))
                {
                    const uint32_t holder = map->GetOccupant(kOccupancyWalkers, int32_t(goalCol), int32_t(goalRow));
                    if (holder == kFreeCell || holder == location->GetInstanceHandle(actorRow))
                        location->ClaimCell(actorRow, goalCol, goalRow);
                    else if (distanceSq < kGotoWaitDistanceSq)
                    {
                        SetStepState(id, kBehaviorStepMoveAround);
                        break;
                    }
                }
            }
            const BehaviorStatus status = Walk(id, *actor, actorRow);
            if (status != kBehaviorStatusRunning ||
                (GetStepState(id) != kBehaviorStepDisable && GetStepState(id) != kBehaviorStepMoveAround))
                return status;
            break;
        }
        case kBehaviorStepMoveAround:
        {
            // A walker that stopped on another's cell (on its way, or at a goal taken while it
            // walked the last leg) steps off to a free cell before it waits; one whose cell is free
            // waits where it is.
            auto* moveAround =
                location->GetKind() == kLocationKindLocal ? FindBehaviorEntity<CEntityBehaviorMoveAround>() : nullptr;
            if (moveAround != nullptr)
            {
                const BehaviorStatus status = StartMoveAroundBehavior(
                    *moveAround, *actor, actorRow, kGotoStepAsideDistance, speedClass, 0, 0.0f, 0, 1);
                if (status == kBehaviorStatusRunning)
                    return status;
                if (!keep.IsAlive() || !IsInstanceLive(id) || !keepActor.IsAlive())
                    return kBehaviorStatusFailed;
            }
            SetStepState(id, kBehaviorStepWait);
            break;
        }
        case kBehaviorStepWait:
        {
            if (map == nullptr)
                return kBehaviorStatusNotPossible;
            auto* stand = FindBasicBehavior<CEntityBehaviorStand>();
            if (location->GetKind() == kLocationKindRegion)
            {
                if (!(map->GetDaylight() < kGotoNightDaylight))
                {
                    SetStepState(id, kBehaviorStepEnabled);
                    break;
                }
                // The stand is renewed at every look; the trip itself waits.
                if (stand != nullptr)
                    StartStandBehavior(*stand, *actor, actorRow, 0.0f, 0);
                return kBehaviorStatusRunning;
            }
            const uint32_t blocker = GetGoalCellHolder(id, *location, actorRow);
            if (blocker == kNoInstanceHandle)
            {
                SetStepState(id, kBehaviorStepEnabled);
                break;
            }
            // The cell it waits on is its own while it waits.
            location->ClaimCells(actorRow);
            CEntity* other = ResolveInstanceEntity(blocker);
            const uint16_t otherRow = HandleInstanceId(blocker);
            if (other != nullptr && other->GetKind() == kEntityKindAnimal)
                SetTraitValue(other, otherRow, FindTrait(CName(u"Fear"), CName(u"Trait")), kGotoShooFear,
                              kNoInstanceHandle);
            else if (other != nullptr && other->GetKind() == kEntityKindHuman &&
                     IsWaitingFor(blocker, location->GetInstanceHandle(actorRow)))
                return kBehaviorStatusNotPossible;
            if (stand != nullptr)
                StartStandBehavior(*stand, *actor, actorRow, kGotoWaitStand, 1);
            return kBehaviorStatusRunning;
        }
        case kBehaviorStepRest:
        {
            const BehaviorStatus status = RestInPlace(*actor, actorRow, tiredLevel);
            if (status == kBehaviorStatusRunning)
                return status;
            rested = true;
            SetStepState(id, kBehaviorStepEnabled);
            break;
        }
        case kBehaviorStepDisable:
            if (m_TargetEntities[id] == kNoInstanceHandle)
                return kBehaviorStatusDone;
            SetStepState(id, kBehaviorStepEnter);
            break;
        case kBehaviorStepEnter:
        {
            const uint32_t target = m_TargetEntities[id];
            // A target without the means to be entered: the trip counts as done.
            if (!CanTakeWalker(target))
                return kBehaviorStatusDone;
            auto* enter = FindBehaviorEntity<CEntityBehaviorEnter>();
            const BehaviorStatus status =
                enter != nullptr ? StartEnterBehavior(*enter, *actor, actorRow, target) : kBehaviorStatusNotPossible;
            if (status == kBehaviorStatusRunning || status == kBehaviorStatusDone)
                return status;
            return kBehaviorStatusNotPossible;
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
}

bool CEntityBehaviorGoto::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

uint32_t CEntityBehaviorGoto::GetGoalCellHolder(uint16_t id, CComponentLocationMove& location, uint16_t actorRow)
{
    CEntityMap* map = location.GetMap();
    uint32_t col = 0, row = 0;
    if (map == nullptr || id >= m_Goals.size() || !GotoCellOf(m_Goals[id].x, m_Goals[id].y, col, row))
        return kNoInstanceHandle;
    const uint32_t holder = map->GetOccupant(kOccupancyWalkers, int32_t(col), int32_t(row));
    return holder == kFreeCell || holder == location.GetInstanceHandle(actorRow) ? kNoInstanceHandle : holder;
}

bool CEntityBehaviorGoto::IsWaitingFor(uint32_t walker, uint32_t holder)
{
    // The walker's own Goto, if it waits, is an instance of this entity run for it.
    for (uint16_t other : GetUsedIds())
    {
        if (GetActor(other) != walker || GetStepState(other) != kBehaviorStepWait)
            continue;
        CEntity* entity = ResolveInstanceEntity(walker);
        CComponentLocationMove* location = GotoLocationOf(entity);
        if (location != nullptr && GetGoalCellHolder(other, *location, HandleInstanceId(walker)) == holder)
            return true;
    }
    return false;
}

PlacementRecord CEntityBehaviorGoto::GetGoal(uint16_t id) const
{
    return id < m_Goals.size() ? m_Goals[id] : PlacementRecord{};
}

void CEntityBehaviorGoto::SetGoal(uint16_t id, const PlacementRecord& goal)
{
    if (id < m_Goals.size())
        m_Goals[id] = goal;
}

uint32_t CEntityBehaviorGoto::GetTargetEntity(uint16_t id) const
{
    return id < m_TargetEntities.size() ? m_TargetEntities[id] : kNoInstanceHandle;
}

void CEntityBehaviorGoto::SetTargetEntity(uint16_t id, uint32_t handle)
{
    if (id < m_TargetEntities.size())
        m_TargetEntities[id] = handle;
}

const std::vector<CPathPoint>& CEntityBehaviorGoto::GetPath(uint16_t id) const
{
    return id < m_Paths.size() ? m_Paths[id] : g_GotoNoPath;
}

std::vector<CPathPoint>* CEntityBehaviorGoto::GetPathForWrite(uint16_t id)
{
    return id < m_Paths.size() ? &m_Paths[id] : nullptr;
}

BehaviorStatus CEntityBehaviorGoto::Walk(uint16_t id, CEntity& actor, uint16_t actorRow)
{
    CComponentLocationMove* location = GotoLocationOf(&actor);
    if (location == nullptr)
        return kBehaviorStatusNotPossible;
    const CHandle keep(GetHandle());
    const uint32_t speedClass = std::min<uint32_t>(m_RequestSpeedClass, 2);
    const F32X4 speeds = location->GetSpeeds(actorRow);
    const float speed = speedClass == 0 ? speeds.x : speedClass == 1 ? speeds.y : speeds.z;
    const float reach = 2.5f * speed + 1.0f;
    std::vector<CPathPoint>& path = m_Paths[id];
    bool dropped = false;
    CPathPoint lastDropped{};
    while (!path.empty())
    {
        // Straight stretches are walked in one leg; a line that new obstacles cut is planned
        // again around them.
        while (path.size() >= 2)
        {
            const PlacementRecord here = location->GetPosition(actorRow);
            const CPathPoint next = path.back();
            const F32X2 from{here.x, here.y};
            const F32X2 to{next.x, next.y};
            if (location->ClearDistanceBetween(actorRow, to, from) != FLT_MAX)
            {
                if (dropped)
                {
                    // Once only: a walker already standing on the dropped point would otherwise
                    // step there, find the same line cut and step there again for ever.
                    path.push_back(lastDropped);
                    dropped = false;
                    break;
                }
                path.pop_back();
                CNavigation* navigation = location->GetNavigation();
                if (navigation == nullptr ||
                    navigation->FindPath(0, path, next, CPathPoint{here.x, here.y, here.height}, kBudgetUnlimited) !=
                        kPathFound)
                    return kBehaviorStatusNotPossible;
                break;
            }
            const float dx = next.x - here.x;
            const float dy = next.y - here.y;
            if (dx * dx + dy * dy > reach * reach)
                break;
            lastDropped = next;
            dropped = true;
            path.pop_back();
        }
        if (path.empty())
            break;
        const CPathPoint next = path.back();
        BehaviorStatus status;
        if (path.size() == 1)
        {
            const PlacementRecord& goal = m_Goals[id];
            status =
                StartMoveBehavior(actor, actorRow, PlacementRecord{next.x, next.y, next.z, goal.angle}, speedClass);
        }
        else
        {
            const PlacementRecord here = location->GetPosition(actorRow);
            status = StartMoveTowardPoint(actor, actorRow, F32X2{next.x, next.y}, F32X2{here.x, here.y}, speedClass);
        }
        if (status != kBehaviorStatusDone)
            return status;
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        if (!path.empty())
            path.pop_back();
    }
    // The goal was free when the last leg began, but another walker may have taken it since:
    // the walker does not end its trip on someone else's cell; it steps aside, waits and comes
    // back for the last leg.
    uint32_t goalCol = 0, goalRow = 0, col = 0, row = 0;
    const PlacementRecord here = location->GetPosition(actorRow);
    if (location->GetKind() == kLocationKindLocal && GetGoalCellHolder(id, *location, actorRow) != kNoInstanceHandle &&
        GotoCellOf(m_Goals[id].x, m_Goals[id].y, goalCol, goalRow) && GotoCellOf(here.x, here.y, col, row) &&
        col == goalCol && row == goalRow)
    {
        path.assign(1, CPathPoint{m_Goals[id].x, m_Goals[id].y, m_Goals[id].height});
        SetStepState(id, kBehaviorStepMoveAround);
        return kBehaviorStatusRunning;
    }
    SetStepState(id, kBehaviorStepDisable);
    return kBehaviorStatusRunning;
}
