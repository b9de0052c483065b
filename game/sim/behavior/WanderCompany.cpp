/*
 * Brings an actor to somebody else and keeps it there, in two behaviours. The first stays within a
 * distance band of a requested leader, choosing a free cell near the leader's goal, walking there
 * and looking at it, and choosing again as the leader moves on. The second picks company itself, a
 * body or a living instance nearby, walks up and stays until a random draw ends the visit. Both
 * keep a step state and a destination per instance id, and one Update call can fall through
 * several steps. The follower's request must be set before its Update runs.
 */
#include "game/sim/behavior/Wander.h"

#include "engine/core/Log.h"
#include "game/entity/Definition.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/WanderSteps.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using namespace WalkAboutSteps;

namespace
{
/// Meet looks over the square of side 52 around the actor (its centre excluded).
constexpr uint32_t kMeetSpiralCount = 52 * 52;
/// An adult this near a partner-to-be (squared) stays where it is and turns to face them.
constexpr float kMeetStayDistanceSquared = 12.0f;
/// pi / 4: Follow re-plans for a standing leader whose direction turned further than this.
constexpr float kFollowTurnLimit = 0.7853982f;
} // namespace

// ---- Follow -------------------------------------------------------------------------------------

CEntityBehaviorFollow::CEntityBehaviorFollow(const char16_t* name) : CBehaviorWalkAbout(name, kWalkAboutCountLimit) {}

void CEntityBehaviorFollow::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The base handler may take this entity away, so the handle is taken first and no member is
    // touched once it is dead.
    const CHandle keep(GetHandle());
    CBehaviorWalkAbout::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    OnRecordsEvent(code, payload, m_LeaderPoints, u"leader points");
    // The refusal flags are rebuilt as zeros on create and on read, so a refusal noted before a
    // load does not survive it.
    if (code == kGameMessageCreate || code == kGameMessageRead)
        m_Refused.assign(GetCountLimit(), 0);
    else if (code == kGameMessageClear)
        m_Refused.clear();
}

bool CEntityBehaviorFollow::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The bounds test matters because the flags are empty until create or read has sized them, and
    // again after clear.
    if (id < m_Refused.size() && (code == kInstanceMessageCreated || code == kInstanceMessageLoaded))
        m_Refused[id] = 0;
    if (code == kInstanceMessageLoaded)
        SetStepState(id, kBehaviorStepTodo);
    else if (code == kInstanceMessageTakeOver)
        SetDestination(id, PlacementRecord{});
    return CBehaviorWalkAbout::OnInstanceMessage(id, code, argument, second);
}

// Holds a single request for the whole entity, so it must be the right one whenever Update runs
// for an id. Modes 0 and 1 take the free cell nearest to the follower, 2 and 3 a random one; 0 and
// 2 also turn to face the leader. With another mode the search finds nothing and Update answers
// NotPossible.
void CEntityBehaviorFollow::SetRequest(uint32_t target, uint32_t speedClass, uint32_t mode, float nearDistance,
                                       float farDistance)
{
    m_Request = CFollowRequest{target, speedClass, mode, nearDistance, farDistance};
}

// Gives the point the current cell was chosen for, which Update compares with the leader's present
// point to notice that it moved on.
PlacementRecord CEntityBehaviorFollow::GetLeaderPoint(uint16_t id) const
{
    return id < m_LeaderPoints.size() ? m_LeaderPoints[id] : PlacementRecord{};
}

BehaviorStatus CEntityBehaviorFollow::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentLocationMove* location = WalkerOf(actor);
    // The search step writes m_Destinations and m_LeaderPoints at this id without a further test,
    // so the two must cover the same ids.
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
    // With leader radius 2, near 1 and far 3, inner is 0.5 + 1 = 1.5 and far is max(2, 0.75) + 1.5
    // = 3.5. A requested far of 1 still gives 2.25, so the band is at least 0.75 wide.
    const float inner = 0.25f * leaderRadius + nearDistance;
    // The effective far distance: the free-cell searches and the done test read it.
    const float far = std::max(m_Request.farDistance - nearDistance, 0.75f) + inner;

    // Where the leader is going, else where it is seen.
    PlacementRecord point = PresentedPosition(*leaderEntity, leaderId);
    // Kept apart because point may become the leader's goal below: nearness is judged by where the
    // leader is seen, the cell by where it is going.
    const PlacementRecord leaderSeen = point;
    if (CComponentActor* leaderActor = FindActor(leaderEntity))
        if (auto* walk = dynamic_cast<CEntityBehaviorGoto*>(FindBehaviorOfType(u"Entity:Behavior:Goto")))
            for (uint32_t handle : leaderActor->GetStack(leaderId))
                if (HandleTypeId(handle) == walk->GetEntityTypeId() && walk->IsInstanceLive(HandleInstanceId(handle)))
                {
                    // The first live Goto in the leader's stack decides; without one the seen
                    // position stands.
                    point = walk->GetGoal(HandleInstanceId(handle));
                    break;
                }
    const PlacementRecord seen = PresentedPosition(*actor, actorRow);
    const float distance = std::hypot(leaderSeen.x - seen.x, leaderSeen.y - seen.y);
    const PlacementRecord stored = GetLeaderPoint(id);
    // Being near enough overrides the stored step, even a walk under way, so the follower stops at
    // the leader instead of finishing its path.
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
        // Two directions either side of the half turn look far apart: 170 and -170 degrees differ
        // by 340, which folds to the true 20.
        if (turn > 3.14159265f)
            turn = 2.0f * 3.14159265f - turn;
        // A leader walking further off does not break the walk; the old cell is reached first.
        // Only a point nearer than the stored one, or a sharp turn towards a leader that stands,
        // is worth a new search.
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
        // Stored along with the cell, before walking, so that later calls can tell whether this
        // choice still fits the leader.
        m_LeaderPoints[id] = point;
        const PlacementRecord previous = m_Destinations[id];
        m_Destinations[id] = destination;
        SetStepState(id, kBehaviorStepMove);
        // The step is already Move here, so after the look or the stand a later call takes up the
        // walk to this same cell. Only the position is compared, not the angle.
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
        // NotPossible is let through with Done, since a refused walk may still have ended in the
        // right cell. Other answers, Running included, go straight back to the caller.
        if (walked != kBehaviorStatusDone && walked != kBehaviorStatusNotPossible)
        {
            if (keep.IsAlive() && id < m_Refused.size())
                m_Refused[id] = 0;
            return walked;
        }
        // The walk may have ended this behaviour or its instance, so both are checked again before
        // the id's records are used.
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        const bool arrived = IsAtDestination(id, *location, actorRow);
        // A refusal counts only when the walk was not possible and the actor is outside the
        // destination cell.
        if (id < m_Refused.size())
            m_Refused[id] = walked == kBehaviorStatusNotPossible && !arrived ? 1 : 0;
        if (!arrived)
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
        // This distance was measured at the start of the call. A walk that finished just now began
        // at far or beyond, so its success normally shows on a later call, which measures again.
        if (distance <= far)
        {
            SetStepState(id, kBehaviorStepDone);
            return kBehaviorStatusDone;
        }
        // A leader that went on since this cell was chosen is sought anew: waiting here would
        // keep a follower short of a leader drifting slowly away for good.
        const PlacementRecord chosenFor = GetLeaderPoint(id);
        // While it waits the step stays Look, so the next call repeats the distance test before
        // anything else is decided.
        if (IsAtDestination(id, *location, actorRow) && point.x == chosenFor.x && point.y == chosenFor.y)
            return WaitOnce(*actor, actorRow) == kBehaviorStatusFailed ? kBehaviorStatusFailed : kBehaviorStatusRunning;
        SetStepState(id, kBehaviorStepSearch);
        return kBehaviorStatusRunning;
    }
    return kBehaviorStatusFailed;
}

// Compares whole cells, not exact points: 12.1 and 12.9 match, 12.9 and 13.1 do not. Rounding is
// downwards, so -0.5 falls in cell -1 and not in cell 0.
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
    // The base goes first and its answer is the one returned; the link to the visited body only
    // gets to see the same message.
    const bool answer = CBehaviorWalkAbout::OnInstanceMessage(id, code, argument, second);
    m_Visited.OnInstanceMessage(id, code, argument);
    return answer;
}

// Reports the link that ChooseCompany sets for a visit to the dead; choosing living company does
// not set it.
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
        // Three starts in four end here at once, before the costly search for company.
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
        // The chosen heading is tested above before it is replaced; from here on an animal's
        // destination carries FLT_MAX as its angle, in the walk and in the later placement test.
        if (actor->GetKind() == kEntityKindAnimal)
            m_Destinations[id].angle = FLT_MAX;
        SetStepState(id, kBehaviorStepMove);
    }
    if (GetStepState(id) == kBehaviorStepMove)
    {
        const BehaviorStatus walked = WalkTo(*actor, actorRow, GetDestination(id), 0, true);
        // Unlike in Follow, a walk that is not possible ends the visit; no other company is
        // sought.
        if (walked != kBehaviorStatusDone)
            return walked;
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return kBehaviorStatusFailed;
        SetStepState(id, kBehaviorStepEnabled);
    }
    if (GetStepState(id) == kBehaviorStepEnabled)
    {
        const PlacementRecord spot = GetDestination(id);
        // Tested again at every pass through this step, because the spot may have stopped being
        // usable since it was chosen.
        if (!location->CanPlaceAt(actorRow, spot.x, spot.y, spot.angle))
            return kBehaviorStatusNotPossible;
        const float charisma = WalkAboutAttribute(*actor, actorRow, kComponentKindCharisma);
        // Charisma lengthens the stay. At 1, also the value without the attribute, the chance to
        // leave is 1/60 per pass; at 0.5 it is 1/40; from 1.99 up it is held at 1/6000, so it
        // never reaches zero.
        if (DrawGameRandom() < std::max(2.0f - charisma, 0.01f) / 60.0f)
            return kBehaviorStatusDone;
        // At the grave of one's own the actor prays; with company, or at a stranger's, it stands.
        const uint32_t visited = m_Visited.Get(id);
        uint16_t visitedId = kNoInstanceId;
        CEntity* dead = LiveInstance(visited, visitedId);
        const CInstanceFamily* family = FamilyOf(actor);
        const bool pray = dead != nullptr && dead->GetComponentOfKind(kComponentKindDead) != nullptr &&
                          family != nullptr && family->IsFamily(actorRow, visited, false);
        // The loop's answer is not read: the step stays Enabled, and the next pass tests the spot
        // and draws again.
        if (CBehavior* loop = FindBehaviorOfType(u"Entity:Behavior:Sequence:Loop"))
            StartSequenceBehavior(*loop, *actor, actorRow, CName(pray ? u"Pray" : u"Stand"), kNoInstanceHandle);
        return kBehaviorStatusRunning;
    }
    return kBehaviorStatusFailed;
}

// Writes the place to stand straight into the id's destination and returns false when no company
// is found. Adults and the old may first try the dead; after that the age stage decides who among
// the walkers nearby will do.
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
                // The clamp covers a product that reaches the size: with 5 ids a draw of 1 would
                // give index 5 and is held at 4. The count test above keeps size - 1 from
                // wrapping. One body is drawn per call, and an unsuitable one is not replaced.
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
        // When the body cannot be approached the search goes on to the living. The link is set
        // only on success, as Update reads it to choose between praying and standing.
        if (visited != kNoInstanceHandle && location.ApproachTargetRandom(row, spot, visited, 0.5f, true))
        {
            m_Visited.SetLink(id, visited);
            return true;
        }
    }
    if (stage == 0)
        return false;
    const uint32_t partner = family != nullptr ? family->GetPartner(row) : kNoInstanceHandle;
    // An adult seeks a partner or one of the other sex: without a sex of its own nobody can be one,
    // and the search below would look at every cell of the square for nothing, at every think.
    if (stage == 2 && partner == kNoInstanceHandle && (family == nullptr || family->GetSex(row) == 0))
        return false;
    const PlacementRecord here = location.GetPosition(row);
    CEntityMap* map = location.GetMap();
    CLocationMapInfo info;
    uint32_t stride = 0;
    const std::vector<uint32_t>* walkers =
        map != nullptr && GetLocationMapInfo(map, info) ? GetMapOccupancyLayer(*map, kOccupancyWalkers, stride) : nullptr;
    if (walkers == nullptr)
        return false;
    EnsureSpiralOffsets(kMeetSpiralCount);
    const F32X2* offsets = GetSpiralOffsets();
    const float width = static_cast<float>(info.width), height = static_cast<float>(info.height);
    for (uint32_t at = 1; at < kMeetSpiralCount; ++at)
    {
        const float x = here.x + offsets[at].x, y = here.y + offsets[at].y;
        // Written as negated tests so that NaN is rejected too, and placed before the casts, since
        // converting a negative float to unsigned is undefined.
        if (!(x >= 0.0f) || !(y >= 0.0f) || !(x < width) || !(y < height))
            continue;
        const uint64_t entry = uint64_t(static_cast<uint32_t>(y)) * stride + static_cast<uint32_t>(x);
        // An x past the stride would land in a later row: with stride 256, cell (260, 3) gives
        // entry 1028, which is really (4, 4).
        if (static_cast<uint32_t>(x) >= stride || entry >= walkers->size())
            continue;
        const uint32_t other = (*walkers)[entry];
        if (other == kFreeCell || other == self)
            continue;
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
            // The young go to a parent even while it walks; anybody else must stand and be young
            // or old, of whichever kind.
            if (!parent && !(standing && (otherStage == 1 || otherStage == 3)))
                continue;
            margin = 1.5f;
        }
        else if (stage == 2)
        {
            if (partner != kNoInstanceHandle)
            {
                // A partner is accepted walking or standing, and no one else is considered while
                // there is one.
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
            // An offset of (2, 2) gives 8, so the actor keeps its place and only turns; (3, 2)
            // gives 13 and it has to walk.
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
            // The old join anyone of their own kind who stands still, whatever the age or sex.
            if (!sameKind || !standing)
                continue;
            margin = 0.75f;
        }
        // The first match in spiral order settles the search: if it cannot be approached, the
        // answer is false and no further cell is tried.
        return location.ApproachTargetNearest(row, spot, other, margin, true);
    }
    return false;
}
