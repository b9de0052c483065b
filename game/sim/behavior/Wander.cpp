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
#include "game/sim/creature/Animal.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/WanderSteps.h"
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

using namespace WalkAboutSteps;

// Turns a distance into a number of spiral entries, so that the counts of two distances bound the
// square ring between them. Distance 10 gives side 20 and 400 entries, distance 60 gives side 120
// and 14400, so the ring from 10 to 60 is entries 400 to 14399.
uint32_t WanderSpiralCount(float distance)
{
    // Written as a negated comparison so that NaN also ends here with the single entry, instead of
    // reaching the integer conversion below.
    if (!(distance > 0.5f))
        return 1;
    // Far beyond any map: the spiral of the largest map side is the most any search walks.
    const float side = std::min(std::round(2.0f * distance), 8192.0f);
    // With the side capped at 8192 the product is at most 67108864, which fits 32 bits.
    return static_cast<uint32_t>(side) * static_cast<uint32_t>(side);
}

// ---- The shared base ----------------------------------------------------------------------------

CBehaviorWalkAbout::CBehaviorWalkAbout(const char16_t* name, uint32_t defaultCountLimit)
    : CBehavior(name, defaultCountLimit)
{}

// Leaves the list at exactly limit records whatever the saved count was: saved ones first, zero
// records after them. On false the list may be untouched or half filled, so the caller has to
// reset it.
bool CBehaviorWalkAbout::ReadRecords(CStreamReader& reader, std::vector<PlacementRecord>& records, uint32_t limit)
{
    uint32_t count = 0;
    if (!ReadFormCount(reader, count, limit, sizeof(PlacementRecord)))
        return false;
    // Sized before the raw read because the bytes go straight into this storage. It has room for
    // limit records, so the count must not exceed limit, which is why limit is handed to
    // ReadFormCount.
    records.assign(limit, PlacementRecord{});
    return count == 0 || ReadStreamBytes(reader, records.data(), size_t(count) * sizeof(PlacementRecord));
}

// Writes the count and then the raw records, the order in which ReadRecords takes them. An empty
// list is just a count of 0.
bool CBehaviorWalkAbout::WriteRecords(CStreamWriter& writer, const std::vector<PlacementRecord>& records)
{
    return WriteStreamU32(writer, static_cast<uint32_t>(records.size())) &&
           (records.empty() || WriteStreamBytes(writer, records.data(), records.size() * sizeof(PlacementRecord)));
}

void CBehaviorWalkAbout::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // Taken before the base's handling, since that may end this object; members are touched
    // afterwards only if the handle is still alive.
    const CHandle keep(GetHandle());
    CBehavior::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    OnRecordsEvent(code, payload, m_Destinations, u"destinations");
}

// Takes the list as a parameter so that further per-instance record lists can share the same
// create, clear, write and read handling.
void CBehaviorWalkAbout::OnRecordsEvent(uint32_t code, void* payload, std::vector<PlacementRecord>& records,
                                        const char16_t* name)
{
    const uint32_t limit = GetCountLimit();
    if (code == kGameMessageCreate)
        records.assign(limit, PlacementRecord{});
    else if (code == kGameMessageClear)
        records.clear();
    else if (CStreamWriter* writer = GameMessageWriter(code, payload))
        WriteRecords(*writer, records);
    else if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && code == kGameMessageRead)
    {
        if (!ReadRecords(*reader, records, limit))
        {
            // A damaged list does not stop the load: it is logged, reset to limit zero records and
            // reported. Keeping the full size matters, because the updates compare the id with the
            // list's size.
            PrintLog(kLogWarning, u"%ls: the saved %ls are damaged", GetPathText().c_str(), name);
            records.assign(limit, PlacementRecord{});
            ReportSavedGameReadFailure();
        }
    }
}

// Touches neither step nor destination and gives the actor no order.
bool CBehaviorWalkAbout::Cancel(uint16_t, CEntity*, uint16_t)
{
    return true;
}

// An id out of range gives a zero record, so callers need no check of their own.
PlacementRecord CBehaviorWalkAbout::GetDestination(uint16_t id) const
{
    return id < m_Destinations.size() ? m_Destinations[id] : PlacementRecord{};
}

// An id out of range is ignored; the list never grows here.
void CBehaviorWalkAbout::SetDestination(uint16_t id, const PlacementRecord& destination)
{
    if (id < m_Destinations.size())
        m_Destinations[id] = destination;
}

// ---- Wander -------------------------------------------------------------------------------------

CEntityBehaviorWander::CEntityBehaviorWander(const char16_t* name) : CBehaviorWalkAbout(name, kWalkAboutCountLimit) {}

// The base runs first, so the destinations come before the speed classes in the stream. Writing
// and reading both depend on this order.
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
        // Brings the list back to one entry per instance after the read, with class 0 for those
        // the save did not hold.
        m_SpeedClasses.resize(limit, 0);
    }
}

// Two draws must succeed before a walk starts: one on daylight and kind, one on the actor's own
// attributes. A failed draw returns not possible without choosing a destination.
BehaviorStatus CEntityBehaviorWander::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentLocationMove* location = WalkerOf(actor);
    if (actor == nullptr || location == nullptr || id >= m_Destinations.size())
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    const bool livestock = dynamic_cast<CEntityAnimalLivestock*>(actor) != nullptr;
    if (GetStepState(id) == kBehaviorStepTodo)
    {
        // The base chance is 0.05 for humans, 0.125 for other kinds and 0.0625 for livestock.
        float chance = actor->GetKind() == kEntityKindHuman ? 0.05f : 0.125f;
        if (livestock)
            chance *= 0.5f;
        // The current region's daylight comes first, then that of the actor's own map. With
        // neither the value is 0, which the next test treats as night, so no walk starts.
        CEntityMap* region = GetCurrentLocationMap(kLocationKindRegion);
        const float daylight = region != nullptr               ? region->GetDaylight()
                               : location->GetMap() != nullptr ? location->GetMap()->GetDaylight()
                                                               : 0.0f;
        if (!(daylight > 0.0f))
            return kBehaviorStatusNotPossible;
        // Per think the chance falls with the simulation's speed, so that the walks per game
        // hour stay the same; a paused or missing clock counts as speed 1.
        float speed = GetTimeSpeed(GetGameStateSlot(kWalkAboutPlaySlot).As<CNode>());
        if (!(speed > 0.0f))
            speed = 1.0f;
        // At daylight 1 and speed 1 an animal that is not livestock passes with a draw up to 0.25,
        // a human up to 0.1. At speed 4 the animal's limit falls to 0.0625.
        if (!(DrawGameRandom() <= (daylight + 1.0f) * chance / speed))
            return kBehaviorStatusNotPossible;
        SetStepState(id, kBehaviorStepEnable);
    }
    if (GetStepState(id) == kBehaviorStepEnable)
    {
        // The product f is used three times: as the chance to go, as a factor of the search
        // distance and as a factor of the speed class. A low value of either attribute therefore
        // makes walks rarer, shorter and slower.
        const float f = WalkAboutAttribute(*actor, actorRow, kComponentKindFitness) *
                        WalkAboutAttribute(*actor, actorRow, kComponentKindWill);
        // The added 0.005 leaves an actor with f of 0 a small chance to pass, though the search
        // then ends at its minimum reach unless a field or herder spot is found first.
        if (!(DrawGameRandom() <= f + 0.005f))
            return kBehaviorStatusNotPossible;
        if (!ChooseDestination(id, *actor, actorRow, *location, f))
            return kBehaviorStatusNotPossible;
        PlacementRecord& destination = m_Destinations[id];
        // The search settles x and y; the height is looked up only for the spot finally chosen,
        // and the angle becomes FLT_MAX whichever way the spot was found.
        destination.height = WalkAboutHeight(*location, destination.x, destination.y);
        destination.angle = FLT_MAX;
        // Stage 1 can draw classes 0 to 2, stage 3 stays at 0 and the others draw 0 or 1. With f
        // 0.8 and a draw of 0.9 the product is 0.72: times 2.9999 it gives class 2, times 1.9999
        // class 1. The factors just below 3 and 2 keep a product of 1 within the top class.
        const uint32_t stage = WalkAboutStage(actor, actorRow);
        uint32_t speedClass = 0;
        if (stage == 1)
            speedClass = std::min(2u, static_cast<uint32_t>(std::min(f * DrawGameRandom(), 1.0f) * 2.9999f));
        else if (stage != 3)
            speedClass = std::min(1u, static_cast<uint32_t>(std::min(f * DrawGameRandom(), 1.0f) * 1.9999f));
        // Stored per instance because the walk can span several updates and has to keep the speed
        // drawn at its start.
        m_SpeedClasses[id] = static_cast<uint8_t>(speedClass);
        SetStepState(id, kBehaviorStepEnabled);
    }
    if (GetStepState(id) == kBehaviorStepEnabled)
    {
        // Results other than done leave the step at Enabled, so a further update walks on to the
        // same stored spot. The handle is checked because the walk may end this behaviour.
        const BehaviorStatus walked = WalkTo(*actor, actorRow, GetDestination(id), GetSpeedClass(id), true);
        if (walked == kBehaviorStatusDone && keep.IsAlive())
            SetStepState(id, kBehaviorStepDone);
        return walked;
    }
    return kBehaviorStatusFailed;
}

// Tries the special goals of animals first, then random spots around the actor. On success x and y
// are set in the instance's destination; on false its content must not be used.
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
        // Followers of a herd leader skip the field and herder goals; livestock among them also
        // search only half the radius.
        if (leader != kNoInstanceHandle)
        {
            if (livestock)
                radius *= 0.5f;
        }
        else if (!livestock && herding != nullptr && herding->IsHerbivore())
        {
            // Wild grazers now and then raid a field.
            if (DrawGameRandom() < 0.025f)
                if (auto* farm = FindWalkAboutEntity<CEntityAreaFarm>();
                    farm != nullptr && farm->GetInstanceCount() > 0)
                {
                    const std::vector<uint16_t>& fields = farm->GetUsedIds();
                    // Needs a count of at least 1, since count - 1 would wrap at 0; hence the
                    // tests for instances and for empty cells. The cap covers a draw of 1: with 4
                    // entries, 0.99 gives index 3 and 1.0 would give 4.
                    const auto pick = [](size_t count) {
                        return std::min(static_cast<size_t>(DrawGameRandom() * static_cast<float>(count)), count - 1);
                    };
                    const uint16_t field = fields[pick(fields.size())];
                    CComponentLocation* area = CComponentLocation::Of(farm);
                    const CellList* cells = area != nullptr ? &area->GetCellsAtPosition(field) : nullptr;
                    if (cells != nullptr && !cells->Empty())
                    {
                        const GridCell cell = (*cells)[static_cast<uint32_t>(pick(cells->Size()))];
                        // The cell must hold a plant or an object, so a bare patch of the field is
                        // no goal. If any test fails, the ordinary random search below takes over
                        // with the full radius.
                        const uint32_t* lying = location.GetOccupancyEntry(kOccupancyObjects, cell.x, cell.y);
                        CEntity* crop =
                            lying != nullptr && *lying != kFreeCell ? ResolveInstanceEntity(*lying) : nullptr;
                        // The centre of the cell: cell (12, 7) gives the point (12.5, 7.5).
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
            // One draw in four looks for a herder. If no suitable spot turns up, the random search
            // runs with the full radius; the other three quarters search half of it.
            if (DrawGameRandom() < 0.25f)
            {
                if (herding != nullptr && herding->FindHerderSpot(row, 3.0f * location.GetRadius(row), destination) &&
                    location.CanPlaceAt(row, destination.x, destination.y, destination.angle))
                    return true;
            }
            else
                radius *= 0.5f;
        }
    }
    // Radius 20, f 0.25 and a location radius of 0.5 give a reach of 2.5. Below 1, or for NaN,
    // there is no walk.
    float reach = radius * f * location.GetRadius(row);
    if (!(reach >= 1.0f))
        return false;
    // Wider searches get more tries: a reach of 2.5 gives 6. The cap bounds the loop and keeps the
    // conversion in range.
    const uint32_t tries = 2 * static_cast<uint32_t>(std::ceil(std::min(reach, 4096.0f)));
    for (uint32_t n = 0; n < tries; ++n, reach *= 1.01f)
    {
        // Both axes are drawn independently, so the spots fill a square rather than a circle, and
        // the square grows by one percent per try. Spots beyond the map's limits are pulled to the
        // edge, not drawn again.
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
    // Keeps the ring from being inverted; the negated test also replaces a NaN inner distance.
    if (!(m_Request.innerDistance <= m_Request.outerDistance))
        m_Request.innerDistance = m_Request.outerDistance;
}

// Searches ring by ring for an acceptable cell, walks there and searches again if the walk proves
// impossible.
BehaviorStatus CEntityBehaviorMoveAround::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    // The request holds for this run only: a run nobody asked for (the dying's step aside) has
    // the zero request.
    const CMoveAroundRequest request = m_RequestSet ? m_Request : CMoveAroundRequest{};
    // Cleared before the checks, so even a failed run uses the request up. A walk that takes
    // several updates needs SetRequest before each one; otherwise it goes on with speed class 0
    // and without the cell test.
    m_RequestSet = false;
    CComponentLocationMove* location = WalkerOf(actor);
    if (actor == nullptr || location == nullptr || id >= m_Destinations.size())
        return kBehaviorStatusFailed;
    const CHandle keep(GetHandle());
    if (GetStepState(id) == kBehaviorStepTodo)
    {
        // An actor already on its way is not diverted.
        if (location->IsMoving(actorRow))
            return kBehaviorStatusNotPossible;
        SetStepState(id, kBehaviorStepEnable);
    }
    if (GetStepState(id) == kBehaviorStepEnable)
    {
        const PlacementRecord self = location->GetPosition(actorRow);
        // The scan is made only when the cell test asks for it; otherwise accepts returns before
        // consulting the empty one.
        const CReachScan reachable = request.cellTest != 0 ? location->MakeReachScan(actorRow) : CReachScan{};
        auto accepts = [&](uint32_t col, uint32_t row) {
            if (request.cellTest == 0)
                return location->IsCellAllowed(actorRow, col, row);
            return location->IsCellFreeFor(actorRow, col, row) && reachable(col, row);
        };
        const WalkAboutBounds bounds(*location);
        GridCell own{};
        // Standing on an acceptable cell counts as success without a step, unless the request
        // insists on moving.
        if (request.alwaysMove == 0 && WalkAboutCell(*location, self.x, self.y, own) && accepts(own.x, own.y))
            return kBehaviorStatusDone;
        float inner = request.innerDistance, outer = request.outerDistance;
        bool found = false;
        PlacementRecord destination;
        // Each pass starts where the last one ended, so no ring is searched twice: distances 2 and
        // 4 cover entries 16 to 63, then 4 and 8 cover 64 to 255. With the zero request doubling
        // changes nothing, and both counts stay 1.
        for (uint32_t pass = 0; pass < kWalkAboutPasses && !found; ++pass, inner = outer, outer *= 2.0f)
        {
            const uint32_t last = EnsureSpiralOffsets(WanderSpiralCount(outer));
            const uint32_t first = std::min(WanderSpiralCount(inner), last);
            const F32X2* offsets = GetSpiralOffsets();
            for (uint32_t at = first; at < last && !found; ++at)
                found = TakeWalkAboutPoint(bounds, self.x + offsets[at].x, self.y + offsets[at].y, accepts,
                                           destination);
        }
        if (!found)
            return kBehaviorStatusNotPossible;
        destination.height = WalkAboutHeight(*location, destination.x, destination.y);
        // The order of the two points decides which way the actor faces at the end. Flee uses the
        // order of the clear case.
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
        // The walk may have ended this behaviour, so its step must not be written any more.
        if (!keep.IsAlive())
            return kBehaviorStatusFailed;
        if (walked == kBehaviorStatusNotPossible)
        {
            // That spot cannot be had: another one at the next think.
            SetStepState(id, kBehaviorStepEnable);
            WaitOnce(*actor, actorRow);
            return kBehaviorStatusRunning;
        }
        // Results other than running and not possible also end here, so a failed walk counts as a
        // finished step aside.
        SetStepState(id, kBehaviorStepDone);
        return kBehaviorStatusDone;
    }
    return kBehaviorStatusFailed;
}

// ---- Flee ---------------------------------------------------------------------------------------

CEntityBehaviorFlee::CEntityBehaviorFlee(const char16_t* name) : CBehaviorWalkAbout(name, kWalkAboutCountLimit) {}

// Unlike the request of MoveAround, these values stay until replaced and are not ordered. An inner
// distance above the outer one just makes the first ring empty: with 60 and 10 the second pass
// searches 10 to 20.
void CEntityBehaviorFlee::SetRequest(float innerDistance, float outerDistance)
{
    m_Inner = innerDistance;
    m_Outer = outerDistance;
}

// Starts the search one update after the decision to run, then makes a single attempt to reach the
// chosen spot.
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
        // Made once for all passes, since the actor does not move while the rings are searched.
        const CReachScan reachable = location->MakeReachScan(actorRow);
        const WalkAboutBounds bounds(*location);
        for (uint32_t pass = 0; pass < kWalkAboutPasses && !found; ++pass, inner = outer, outer *= 2.0f)
        {
            const uint32_t last = EnsureSpiralOffsets(WanderSpiralCount(outer));
            const uint32_t first = std::min(WanderSpiralCount(inner), last);
            // An empty ring must be skipped here, because span - 1 below would wrap. The loop
            // still widens the distances for the next pass.
            if (last <= first)
                continue;
            const F32X2* offsets = GetSpiralOffsets();
            const uint32_t span = last - first;
            // A random entry of the ring, so that flights do not all favour the same side. With
            // entries 400 to 14399 the span is 14000, and a draw of 0.25 starts near 3900. The cap
            // keeps a draw of 1, or float rounding on a large span, at the last entry.
            const uint32_t start =
                first +
                std::min(static_cast<uint32_t>(DrawGameRandom() * (static_cast<float>(span - 1) + 0.9999f)), span - 1);
            // The start is drawn all the same, so that the game's random sequence does not
            // depend on whether the scan could have found anything.
            if (reachable.AcceptsNone())
                continue;
            // Goes once round the ring from the drawn start, wrapping from the last entry to the
            // first: after 14399 comes 400. Counting with n makes it visit each entry at most
            // once.
            for (uint32_t n = 0, at = start; n < span && !found; ++n, at = at + 1 < last ? at + 1 : first)
                found = TakeWalkAboutPoint(bounds, self.x + offsets[at].x, self.y + offsets[at].y, reachable,
                                           destination);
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
        // The speed class is fixed, so nothing but the destination has to survive between updates.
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
