/*
 * Moves a faction across the region map through a chain of goal states: deciding, breaking camp,
 * choosing a place, travelling, pitching and settled. The state and target point are kept in the
 * goal instance, so each call of Step goes on where the last one stopped, running through states
 * that need no waiting and returning when a behaviour is still busy. The player's faction follows
 * a target given through StartForInstance, while other factions leave by chance or when their camp
 * site fails and draw their own destination. Both paths share the reachability tests, which
 * combine camp placement with walking access.
 */
#include "game/sim/faction/Migration.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "game/entity/ComponentSet.h"
#include "game/entity/Definition.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/GroupCamp.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/creature/Age.h"
#include "game/sim/faction/City.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationRegion.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/location/PathFinder.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cfloat>
#include <vector>

namespace
{
/// The play state's slot.
constexpr int32_t kMigratePlayStateSlot = 15;
/// More state changes than one step can make: a guard against a loop of refused camps.
constexpr uint32_t kMigratePassLimit = 16;

void SetMigrateTimeSpeed(uint32_t index)
{
    // Does nothing when the play state or its property is missing or is not an enumeration, so a
    // migration goes on without the change of speed.
    CNode* play = GetGameStateSlot(kMigratePlayStateSlot).As<CNode>();
    CProperty* speed = play != nullptr ? play->FindProperty(CName(u"TimeSpeed")).As<CProperty>() : nullptr;
    if (speed != nullptr && speed->GetType() == ValueTypeEnumeration)
        static_cast<CPropertyEnumeration*>(speed)->SetIndex(index);
}

CEntityTrait* FearTrait()
{
    // The trait is looked up by name once and kept as a handle. When the handle no longer
    // resolves, the search is done again; a failed search leaves it empty, so the next call tries
    // anew.
    static CHandle kept;
    if (auto* trait = kept.As<CEntityTrait>())
        return trait;
    CEntityTrait* trait = FindTrait(CName(u"Fear"), CName(u"Trait"));
    kept = trait != nullptr ? CHandle(trait->GetHandle()) : CHandle();
    return trait;
}

bool IsPlayerRow(CEntity& actor, uint16_t row)
{
    return row == 0 && FindPlayerFaction() == &actor;
}

CComponentLocationMove* MoveLocationOf(CEntity& entity)
{
    // Null for an entity whose location cannot move. Step tests this once, which is why StepPlayer
    // and StepComputer may dereference the result directly.
    return dynamic_cast<CComponentLocationMove*>(CComponentLocation::Of(&entity));
}

/// Whether a camp could stand at (x, y).
bool CanCampAt(float x, float y)
{
    CEntityCity* city = FindCityEntity();
    // No existing camp is named in the test, so it asks about a new one with rotation 0.
    return city != nullptr && city->GetLocation().CanPlaceAt(kNoInstanceId, x, y, 0.0f);
}

bool IsCellOf(float x, float y, uint32_t& col, uint32_t& row)
{
    // The negated form also rejects NaN, for which every comparison is false. Without the lower
    // bound -0.5 would truncate to cell 0, and without the upper one a large value could not be
    // cast. A point such as (12.7, 3.2) gives column 12 and row 3.
    if (!(x >= 0.0f && y >= 0.0f && x < 65536.0f && y < 65536.0f))
        return false;
    col = static_cast<uint32_t>(x);
    row = static_cast<uint32_t>(y);
    return true;
}

/// Whether the camp a people lives in still stands well: its cell passes the camp's terrain rules.
/// The whole placement test and the walk there would both fail on the camp itself, which stands on
/// the cell and blocks walkers; the people are already there.
bool IsCampPlaceKept(float x, float y)
{
    uint32_t col = 0, row = 0;
    CEntityCity* city = FindCityEntity();
    return city != nullptr && IsCellOf(x, y, col, row) && city->GetLocation().IsCellAllowed(kNoInstanceId, col, row);
}

float RegionHeightAt(CComponentLocation& location, float x, float y)
{
    // Without a map the height is 0, so a point can still be built from x and y alone.
    CEntityMap* region = location.GetMap();
    return region != nullptr ? region->SampleHeight(x, y) : 0.0f;
}
} // namespace

// The chance that one decision makes a computer faction leave. Fear 0 at speed 0 gives 0.1 /
// 51840, about 0.000002; fear 0.9 at speed 2 gives 1 / 17280, about 0.00006. The added 0.1 keeps a
// small chance for a people without fear, and a higher speed setting raises the chance. The
// divisor is positive for speeds 0 to 2.
float MigrateChance(float fear, uint32_t speed)
{
    return (fear + 0.1f) / (51840.0f - 17280.0f * static_cast<float>(speed));
}

bool IsRegionPointReachable(CEntity& entity, uint16_t id, float x, float y)
{
    uint32_t col = 0, row = 0;
    CComponentLocationMove* location = MoveLocationOf(entity);
    // The order matters: IsCellOf fills col and row, and the cell test at the end may only see
    // them once that has succeeded. No path is searched here, so the test can be repeated on every
    // travelling step.
    return location != nullptr && IsCellOf(x, y, col, row) && CanCampAt(x, y) &&
           location->IsCellReachable(id, col, row);
}

bool CanReachRegionPoint(CEntity& entity, uint16_t id, float x, float y)
{
    // The cell test comes before the path search, so points where no camp fits or no walker gets
    // are turned away without one.
    if (!IsRegionPointReachable(entity, id, x, y))
        return false;
    CComponentLocationMove* location = MoveLocationOf(entity);
    CNavigation* navigation = location != nullptr ? location->GetNavigation() : nullptr;
    if (navigation == nullptr)
        return false;
    const PlacementRecord& here = location->GetPosition(id);
    std::vector<CPathPoint> path;
    const CPathPoint goal{x, y, RegionHeightAt(*location, x, y)};
    const CPathPoint start{here.x, here.y, here.height};
    // Only the answer 1 counts as a way found; the path itself is thrown away. The goal is passed
    // before the start, which is easy to swap by mistake since both have the same type.
    return navigation->FindPath(0, path, goal, start, 1) == 1;
}

CEntityGoalMigrate::CEntityGoalMigrate(const char16_t* name) : CGoalPoint(name, 32) {}

float CEntityGoalMigrate::ScoreWorker(uint16_t, CEntity& actor, uint16_t)
{
    // Factions all score the same and any other kind of entity scores 0.
    return actor.GetKind() == kEntityKindFaction ? 1.0f : 0.0f;
}

uint16_t CEntityGoalMigrate::StartForInstance(CEntity& faction, uint16_t factionId, const F32X4& point)
{
    CEntityGoalMigrate* self = GetKeptNodeHandle<CEntityGoalMigrate>().As<CEntityGoalMigrate>();
    if (self == nullptr || !faction.IsInstanceLive(factionId))
        return kNoInstanceId;
    // One migration a people: the one it follows now gives way.
    if (auto* set = dynamic_cast<CComponentSet*>(faction.GetComponentOfKind(kComponentKindGoalSet));
        set != nullptr && factionId < set->GetRowCount())
        for (const CComponentSetEntry& entry : set->GetEntries(factionId))
            if (entry.typeId == self->GetEntityTypeId() && self->IsInstanceLive(entry.id))
            {
                // The loop is left right after the destruction, because that may change the very
                // list of entries it walks.
                self->DestroyInstance(entry.id, nullptr, nullptr);
                break;
            }
    const uint16_t id = self->GetOrCreateFor(faction, factionId, kNoInstanceHandle);
    if (id == kNoInstanceId)
        return kNoInstanceId;
    // A goal whose point is not taken is destroyed again, so the faction is not left with a
    // migration that has no target from this order.
    if (!self->SetTargetPoint(id, point))
    {
        self->DestroyInstance(id, nullptr, nullptr);
        return kNoInstanceId;
    }
    return id;
}

uint8_t CEntityGoalMigrate::Step(uint16_t id, CEntity& actor, uint16_t row)
{
    // Checked here for both kinds of faction. A false result means the goal fails before any state
    // is looked at.
    if (!IsInstanceLive(id) || !actor.IsInstanceLive(row) || MoveLocationOf(actor) == nullptr)
        return kBehaviorStatusFailed;
    return IsPlayerRow(actor, row) ? StepPlayer(id, actor, row) : StepComputer(id, actor, row);
}

uint8_t CEntityGoalMigrate::StepPlayer(uint16_t id, CEntity& actor, uint16_t row)
{
    CComponentLocationMove& location = *MoveLocationOf(actor);
    const CHandle keep(GetHandle()), keepActor(actor.GetHandle());
    // Behaviours and events may end the goal, the faction or either instance, so this is asked
    // after such calls and before the state is written or the location used again.
    auto alive = [&] { return keep.IsAlive() && keepActor.IsAlive() && IsInstanceLive(id) && actor.IsInstanceLive(row); };
    // A state that finishes at once hands over to the next within the same step. A return with the
    // running status leaves the state as it is, and the next step enters the same case.
    for (uint32_t pass = 0; pass < kMigratePassLimit; ++pass)
    {
        switch (GetGoalState(id))
        {
        case kMigrateDeciding:
            // A faction inside no container has no camp to break and sets off at once, with the
            // travel speed set here; otherwise the departure speed is set after breaking camp.
            if (location.GetContainer(row) == kNoInstanceHandle)
            {
                SetMigrateTimeSpeed(kMigrateTravelSpeed);
                SetGoalState(id, kMigrateTravelling);
            }
            else
                SetGoalState(id, kMigrateBreaking);
            break;
        case kMigrateBreaking:
        {
            auto* uncamp = FindBehaviorEntity<CEntityBehaviorGroupUncamp>();
            CComponentActor* actorComponent = FindActor(&actor);
            if (uncamp == nullptr || actorComponent == nullptr)
                return kBehaviorStatusFailed;
            // An unfinished behaviour is found again on the next step, so breaking camp is carried
            // on and not begun anew.
            const uint16_t behavior = actorComponent->FindOrCreateBehavior(row, *uncamp, 0);
            if (behavior == kNoInstanceId)
                return kBehaviorStatusFailed;
            const BehaviorStatus status = actorComponent->RunBehavior(row, *uncamp, behavior, 0);
            if (status != kBehaviorStatusDone)
                return status;
            if (!alive())
                return kBehaviorStatusFailed;
            // Posted only when the camp is fully broken; until then the status is passed on above
            // and the state stays at breaking.
            PostEventTo(kEventLocalDestroy, nullptr, nullptr, 0.0);
            SetMigrateTimeSpeed(kMigrateDepartSpeed);
            // The player's target came with the order: no choosing.
            SetGoalState(id, kMigrateTravelling);
            break;
        }
        case kMigrateChoosing:
            // Reached when no camp could be pitched. The ordered target stays, so the player's
            // faction tries the same point again, with the pass limit bounding the repeats within
            // one step.
            SetGoalState(id, kMigrateTravelling);
            break;
        case kMigrateTravelling:
        {
            const F32X4 point = GetTargetPoint(id);
            // Tested on every step and not just at the start, since the target may become blocked
            // while the faction is on its way. The player is told by a tip and the goal fails,
            // whereas a computer faction decides anew.
            if (!IsRegionPointReachable(actor, row, point.x, point.y))
            {
                ShowGameTip(kMigrationFailTip);
                return kBehaviorStatusFailed;
            }
            auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
            if (walk == nullptr)
                return kBehaviorStatusFailed;
            const BehaviorStatus status =
                StartGotoPosition(*walk, actor, row, PlacementRecord{point.x, point.y, point.z, point.w}, 0, true);
            if (status != kBehaviorStatusDone)
                return status;
            if (!alive())
                return kBehaviorStatusFailed;
            SendEvent(kEventMigrationArrive, nullptr, nullptr);
            // Handlers of the arrival event run inside the call above and may end the goal or the
            // faction, so both are checked once more.
            if (!alive())
                return kBehaviorStatusFailed;
            if (auto* wait = FindBehaviorEntity<CEntityBehaviorWait>())
                StartWaitBehavior(*wait, actor, row, CWaitRecord{});
            // The state moves on before the step returns, so the next step pitches the camp and
            // does not walk again.
            SetGoalState(id, kMigratePitching);
            return kBehaviorStatusRunning;
        }
        case kMigratePitching:
        {
            auto* camp = FindBehaviorEntity<CEntityBehaviorGroupCamp>();
            CComponentActor* actorComponent = FindActor(&actor);
            const uint16_t behavior = camp != nullptr && actorComponent != nullptr
                                          ? actorComponent->FindOrCreateBehavior(row, *camp, 0)
                                          : kNoInstanceId;
            // Starts as done: without a camp behaviour or an actor component there is nothing to
            // run, and the faction counts as settled where it stands.
            BehaviorStatus status = kBehaviorStatusDone;
            if (behavior != kNoInstanceId)
                status = actorComponent->RunBehavior(row, *camp, behavior, 0);
            if (!alive())
                return kBehaviorStatusFailed;
            if (status == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // Only a camp that is not possible leads back to choosing; any other finished status,
            // a failure included, counts as settled.
            SetGoalState(id, status == kBehaviorStatusNotPossible ? kMigrateChoosing : kMigrateSettled);
            break;
        }
        case kMigrateSettled:
        {
            // The new geographic position is stored before the local create event is posted, so
            // whatever handles that event finds the place the faction has moved to.
            if (CEntityLocal* local = GetEntityLocal())
                local->GlobalLocationProperty().Set(location.GetGeoPosition(row));
            PostEventTo(kEventLocalCreate, nullptr, nullptr, 0.0);
            return kBehaviorStatusDone;
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
    // When the passes are used up the goal is still running, so it continues on the next step
    // instead of failing.
    return kBehaviorStatusRunning;
}

uint8_t CEntityGoalMigrate::StepComputer(uint16_t id, CEntity& actor, uint16_t row)
{
    CComponentLocationMove& location = *MoveLocationOf(actor);
    const CHandle keep(GetHandle()), keepActor(actor.GetHandle());
    auto alive = [&] { return keep.IsAlive() && keepActor.IsAlive() && IsInstanceLive(id) && actor.IsInstanceLive(row); };
    // A copy taken once per step: destinations are drawn around where the faction stood when the
    // step began.
    const PlacementRecord here = location.GetPosition(row);
    for (uint32_t pass = 0; pass < kMigratePassLimit; ++pass)
    {
        switch (GetGoalState(id))
        {
        case kMigrateDeciding:
        {
            // A faction without a camp does not draw whether to leave; it pitches where it stands.
            if (location.GetContainer(row) == kNoInstanceHandle)
            {
                SetGoalState(id, kMigratePitching);
                break;
            }
            CEntityTrait* fear = FearTrait();
            const float f = fear != nullptr ? GetTraitValue(&actor, row, fear) : 0.0f;
            // The faction stays when its site is still allowed and the draw is not below the
            // chance. When the site fails, the second half is not evaluated, so no random number
            // is used and the faction leaves for certain. Staying answers not possible and keeps
            // the deciding state for the next step.
            if (IsCampPlaceKept(here.x, here.y) &&
                !(MigrateChance(f, GetGameSpeedSetting()) > DrawGameRandom()))
                return kBehaviorStatusNotPossible;
            SetGoalState(id, kMigrateBreaking);
            break;
        }
        case kMigrateBreaking:
        {
            auto* uncamp = FindBehaviorEntity<CEntityBehaviorGroupUncamp>();
            CComponentActor* actorComponent = FindActor(&actor);
            if (uncamp == nullptr || actorComponent == nullptr)
                return kBehaviorStatusFailed;
            const uint16_t behavior = actorComponent->FindOrCreateBehavior(row, *uncamp, 0);
            if (behavior == kNoInstanceId)
                return kBehaviorStatusFailed;
            const BehaviorStatus status = actorComponent->RunBehavior(row, *uncamp, behavior, 0);
            if (status != kBehaviorStatusDone)
                return status;
            if (!alive())
                return kBehaviorStatusFailed;
            SetGoalState(id, kMigrateChoosing);
            break;
        }
        case kMigrateChoosing:
        {
            bool found = false;
            for (uint32_t attempt = 0; attempt < kMigrateDestinationTries && !found; ++attempt)
            {
                // Two separate draws give a point in a square around the faction. The cap on the
                // scaled draw keeps the offset from passing the far side of that square, and
                // points outside the map or out of reach just use up one attempt.
                const float u1 = DrawGameRandom(), u2 = DrawGameRandom();
                const float x = here.x - kMigrateDestinationHalf + std::min(kMigrateDestinationScale * u1, kMigrateDestinationSpan);
                const float y = here.y - kMigrateDestinationHalf + std::min(kMigrateDestinationScale * u2, kMigrateDestinationSpan);
                if (!IsRegionPointReachable(actor, row, x, y))
                    continue;
                SetTargetPoint(id, F32X4{x, y, RegionHeightAt(location, x, y), kGoalPointAnyAngle});
                found = true;
            }
            if (!found)
            {
                // A people with nowhere to go leaves the map; neither it nor this goal is touched
                // after its end.
                actor.DestroyInstance(row, nullptr, u"Arrive");
                return kBehaviorStatusFailed;
            }
            SetGoalState(id, kMigrateTravelling);
            break;
        }
        case kMigrateTravelling:
        {
            const F32X4 point = GetTargetPoint(id);
            if (!IsRegionPointReachable(actor, row, point.x, point.y))
            {
                // Deciding then finds the faction in no container, as its camp is already broken,
                // and sends it on to pitch on the spot.
                SetGoalState(id, kMigrateDeciding);
                break;
            }
            auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
            if (walk == nullptr)
                return kBehaviorStatusFailed;
            const BehaviorStatus status =
                StartGotoPosition(*walk, actor, row, PlacementRecord{point.x, point.y, point.z, point.w}, 0, true);
            if (status != kBehaviorStatusDone)
                return status;
            if (!alive())
                return kBehaviorStatusFailed;
            if (auto* wait = FindBehaviorEntity<CEntityBehaviorWait>())
                StartWaitBehavior(*wait, actor, row, CWaitRecord{});
            SetGoalState(id, kMigratePitching);
            return kBehaviorStatusRunning;
        }
        case kMigratePitching:
        {
            auto* camp = FindBehaviorEntity<CEntityBehaviorGroupCamp>();
            CComponentActor* actorComponent = FindActor(&actor);
            const uint16_t behavior = camp != nullptr && actorComponent != nullptr
                                          ? actorComponent->FindOrCreateBehavior(row, *camp, 0)
                                          : kNoInstanceId;
            BehaviorStatus status = kBehaviorStatusDone;
            if (behavior != kNoInstanceId)
                status = actorComponent->RunBehavior(row, *camp, behavior, 0);
            if (!alive())
                return kBehaviorStatusFailed;
            if (status == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // A refused site leads to a new random destination here, unlike for the player's
            // faction, which keeps its ordered point.
            SetGoalState(id, status == kBehaviorStatusNotPossible ? kMigrateChoosing : kMigrateSettled);
            break;
        }
        case kMigrateSettled:
            // The goal is set back to its first state instead of being reported as done, so its
            // next step weighs leaving again.
            SetGoalState(id, kMigrateDeciding);
            return kBehaviorStatusNotPossible;
        default:
            return kBehaviorStatusFailed;
        }
    }
    return kBehaviorStatusRunning;
}
