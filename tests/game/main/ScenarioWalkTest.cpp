// The Walk scenario over the real data, with the clock stepped as a player's game would step it:
// twenty people of every age on a meadow that a steep ridge crosses with one gap, a pond before
// it. The map is what the people's navigation makes of it (the ridge and the pond refused, both
// sides of the ridge one region through the gap); over two game days the region jobs start once a
// game minute whenever the last one has finished and never two at once, every route ends, the
// finder slots in use are the routes' and none is left at the end, and nobody stands where the
// walking rule refuses nor where another stands; a save taken while routes are computing loads
// with them and they end. In the real window (xvfb) two pictures a game hour apart differ where
// the people stood and where they went, and nowhere on the pond.
//
// Route results arrive when a worker finishes, so runs are compared by these facts, not by
// positions.
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Route.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/location/Navigation.h"
#include "tests/support/ScenarioMeadow.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace
{
constexpr uint32_t kWalkDayMinutes = 1440;
/// The ridge's crest column, the rows of the gap's level floor and a cell in the pond's middle
/// (tools/meadowgen/walkgen.py; the gap and the pond lie across the map's middle row line).
constexpr int32_t kWalkRidgeColumn = 56;
constexpr int32_t kWalkGapFirstRow = 61;
constexpr int32_t kWalkGapLastRow = 66;
constexpr int32_t kWalkGapRow = 63;
constexpr int32_t kWalkPondColumn = 86;
constexpr int32_t kWalkPondRow = 63;
/// A route that has not ended after this many game minutes is stuck: a search of this map takes
/// a few steps.
constexpr uint32_t kWalkRouteMinutes = 120;
/// The Age component's stages: baby, child, grown, old.
constexpr uint32_t kWalkStages = 4;

CScenarioOptions WalkOptions(uint32_t seed)
{
    return SeededScenarioOptions("Walk", seed);
}

/// What a run saw, minute by minute.
struct CWalkTally
{
    uint32_t minutes = 0;
    uint32_t regionStarts = 0;
    /// Route instances seen alive, and the longest any lived (minutes).
    uint32_t routes = 0;
    uint32_t longestRoute = 0;
    /// The most finder slots in use at once.
    uint32_t slotsInUse = 0;
    /// People who stood more than two cells from where they began, and who went through the gap
    /// (stood on both sides of the ridge).
    std::set<uint16_t> walked;
    std::set<uint16_t> crossed;
};

class ScenarioWalkTest : public ScenarioMeadowFixture
{
protected:
    static CEntityHumanAlive* People()
    {
        return dynamic_cast<CEntityHumanAlive*>(FindNodeAtPath(kBandHumanPath).As<CNode>());
    }
    static CNavigation* Navigation()
    {
        CEntityHumanAlive* people = People();
        return people != nullptr ? people->GetLocation().GetNavigation() : nullptr;
    }
    static CEntityBehaviorRoute* Routes() { return FindBehaviorEntity<CEntityBehaviorRoute>(); }

    /// Every person stands on a dry cell that the navigation lets walkers on, and no two people
    /// who stand still share a cell.
    static void ExpectWalkersSound(const std::string& when)
    {
        CEntityHumanAlive* people = People();
        CNavigation* navigation = Navigation();
        CEntityLocal* map = GetEntityLocal();
        ASSERT_TRUE(people != nullptr && navigation != nullptr && map != nullptr) << when;
        std::map<std::pair<int32_t, int32_t>, uint16_t> standing;
        for (uint16_t id : people->GetUsedIds())
        {
            const PlacementRecord place = people->GetLocation().GetPosition(id);
            ASSERT_TRUE(place.IsPlaced()) << "person " << id << " " << when;
            const int32_t column = static_cast<int32_t>(place.x);
            const int32_t row = static_cast<int32_t>(place.y);
            EXPECT_TRUE(navigation->IsCellPassable(uint32_t(column), uint32_t(row)))
                << "person " << id << " on a refused cell " << column << "," << row << " " << when;
            EXPECT_LE(map->GetWaterDepth(column, row), 0.0f)
                << "person " << id << " in the water at " << column << "," << row << " " << when;
            if (people->GetLocation().IsMoving(id))
                continue;
            const auto [at, fresh] = standing.emplace(std::make_pair(column, row), id);
            EXPECT_TRUE(fresh) << "people " << at->second << " and " << id << " stand on " << column << "," << row
                               << " " << when << " (the walker layer holds " << StandingNote(column, row) << "; "
                               << StackNote(at->second) << "; " << StackNote(id) << ")";
        }
    }

    /// Who the walker layer names at a cell, for a failure's message.
    static std::string StandingNote(int32_t column, int32_t row)
    {
        CEntityLocal* map = GetEntityLocal();
        const uint32_t handle = map != nullptr ? map->GetOccupant(kOccupancyWalkers, column, row) : kFreeCell;
        return handle == kFreeCell ? std::string("nobody") : "person " + std::to_string(HandleInstanceId(handle));
    }

    /// A person's behaviours, bottom first, and place, for a failure's message.
    static std::string StackNote(uint16_t id)
    {
        CEntityHumanAlive* people = People();
        std::string note = "person " + std::to_string(id) + ":";
        for (uint32_t handle : people->GetActor().GetStack(id))
        {
            CEntity* behavior = ResolveInstanceEntity(handle);
            const std::u16string name = behavior != nullptr ? behavior->GetNameText() : u"?";
            note += " " + std::string(name.begin(), name.end());
        }
        const PlacementRecord place = people->GetLocation().GetPosition(id);
        return note + " at " + std::to_string(place.x) + "," + std::to_string(place.y);
    }

    /// A route as one search: its id, whose it is and the goal's key on its owner's stack. Ids are
    /// reused at once, so a route that ended and a new one made in the same minute share an id.
    using CRouteIdentity = std::tuple<uint16_t, uint32_t, uint64_t>;
    static CRouteIdentity IdentityOf(uint16_t id)
    {
        CEntityBehaviorRoute* routes = Routes();
        CEntityHumanAlive* people = People();
        const uint32_t owner = routes->GetOwnerHandle(id);
        uint64_t key = 0;
        if (people != nullptr && ResolveInstanceEntity(owner) == people)
        {
            const uint16_t row = HandleInstanceId(owner);
            const std::vector<uint32_t>& stack = people->GetActor().GetStack(row);
            const std::vector<uint64_t>& keys = people->GetActor().GetKeyStack(row);
            for (size_t at = 0; at < stack.size() && at < keys.size(); ++at)
                if (stack[at] == routes->GetInstanceHandle(id))
                    key = keys[at];
        }
        return {id, owner, key};
    }

    /// Route instances alive now and the finder slots they hold.
    static uint32_t HeldSlots(std::vector<uint16_t>* live = nullptr)
    {
        CEntityBehaviorRoute* routes = Routes();
        uint32_t held = 0;
        if (routes == nullptr)
            return 0;
        for (uint16_t id : routes->GetUsedIds())
        {
            held += routes->GetSlot(id) != kRouteNoSlot ? 1 : 0;
            if (live != nullptr)
                live->push_back(id);
        }
        return held;
    }

    /// Plays the minutes one by one. In each: a region job starts exactly when the last one had
    /// finished before it (at most one a minute, so never two at once); the slots in use are the
    /// routes'; no route lives longer than kWalkRouteMinutes. Every tenth minute the walkers are
    /// checked.
    void PlayChecked(uint32_t minutes, CWalkTally& tally)
    {
        CNavigation* navigation = Navigation();
        CEntityHumanAlive* people = People();
        ASSERT_TRUE(navigation != nullptr && people != nullptr && Routes() != nullptr);
        std::map<uint16_t, PlacementRecord> began;
        for (uint16_t id : people->GetUsedIds())
            began[id] = people->GetLocation().GetPosition(id);
        for (uint32_t minute = 0; minute < minutes; ++minute)
        {
            const bool busy = navigation->IsRegionJobBusy();
            const uint32_t starts = navigation->GetRegionJobStarts();
            ASSERT_TRUE(AdvanceMinutes(1));
            ++tally.minutes;
            const uint32_t started = navigation->GetRegionJobStarts() - starts;
            ASSERT_LE(started, 1u) << "two region jobs in minute " << tally.minutes;
            if (!busy)
            {
                ASSERT_EQ(started, 1u) << "no region job in minute " << tally.minutes << " though the last had finished";
            }
            tally.regionStarts += started;

            std::vector<uint16_t> live;
            const uint32_t held = HeldSlots(&live);
            ASSERT_EQ(navigation->GetFinderSlotsInUse(), held) << "finder slots held by no route in minute "
                                                               << tally.minutes;
            tally.slotsInUse = std::max(tally.slotsInUse, held);
            std::map<CRouteIdentity, uint32_t> ages;
            for (uint16_t id : live)
            {
                const CRouteIdentity route = IdentityOf(id);
                const auto at = m_RouteAges.find(route);
                ages[route] = at != m_RouteAges.end() ? at->second + 1 : 1;
                tally.routes += at == m_RouteAges.end() ? 1 : 0;
                tally.longestRoute = std::max(tally.longestRoute, ages[route]);
                ASSERT_LE(ages[route], kWalkRouteMinutes) << "route " << id << " never ends";
            }
            m_RouteAges = std::move(ages);

            for (uint16_t id : people->GetUsedIds())
            {
                const PlacementRecord now = people->GetLocation().GetPosition(id);
                const PlacementRecord then = began[id];
                if (std::hypot(now.x - then.x, now.y - then.y) > 2.0f)
                    tally.walked.insert(id);
                if ((now.x < float(kWalkRidgeColumn)) != (then.x < float(kWalkRidgeColumn)))
                    tally.crossed.insert(id);
            }
            if (tally.minutes % 10 == 0)
            {
                ExpectWalkersSound("in minute " + std::to_string(tally.minutes));
                if (HasFailure())
                    return;
            }
        }
    }

    /// The last check of a run: once the people are gone, every route ended with them and no
    /// finder slot is left in use.
    void ExpectRoutesEndWithThePeople()
    {
        CEntityHumanAlive* people = People();
        CNavigation* navigation = Navigation();
        ASSERT_TRUE(people != nullptr && navigation != nullptr);
        const std::vector<uint16_t> ids = people->GetUsedIds();
        for (uint16_t id : ids)
            people->DestroyInstance(id, nullptr, nullptr);
        ASSERT_TRUE(AdvanceMinutes(2));
        EXPECT_EQ(people->GetInstanceCount(), 0u);
        EXPECT_EQ(Routes()->GetInstanceCount(), 0u) << "routes outlived their people";
        EXPECT_EQ(navigation->GetFinderSlotsInUse(), 0u) << "finder slots left in use";
    }

    /// Plays the days and checks them, then ends the routes; the tally tells what happened.
    void PlayDays(uint32_t days)
    {
        ASSERT_TRUE(StartScenario(WalkOptions(7))) << "stopped at phase " << Runner().GetPhase();
        CWalkTally tally;
        PlayChecked(days * kWalkDayMinutes, tally);
        if (HasFailure())
            return;
        // Nearly every minute starts a labelling of this small map; routes were asked for and
        // people walked.
        EXPECT_GT(tally.regionStarts, tally.minutes / 10);
        EXPECT_GT(tally.routes, 20u) << "hardly anyone asked for a route";
        EXPECT_GE(tally.walked.size(), kWalkPeople / 2) << "hardly anyone walked";
        RecordProperty("RegionJobs", int(tally.regionStarts));
        RecordProperty("Routes", int(tally.routes));
        RecordProperty("LongestRoute", int(tally.longestRoute));
        RecordProperty("MostSlots", int(tally.slotsInUse));
        RecordProperty("Walked", int(tally.walked.size()));
        RecordProperty("Crossed", int(tally.crossed.size()));
        ExpectRoutesEndWithThePeople();
    }

    /// Where a world point falls in a picture of the Walk's camera; false behind the camera.
    static bool Project(const F32X3& p, uint32_t width, uint32_t height, int32_t& x, int32_t& y)
    {
        return ProjectThroughCamera(std::u16string(kWalkPath) + u"/View/Camera", p, width, height, x, y) && x >= 0 &&
               y >= 0 && x < int32_t(width) && y < int32_t(height);
    }

private:
    std::map<CRouteIdentity, uint32_t> m_RouteAges;
};
} // namespace

TEST_F(ScenarioWalkTest, TwentyPeopleOfEveryAgeOnAMeadowThatTheRidgeAndThePondDivide)
{
    ASSERT_TRUE(StartScenario(WalkOptions(7))) << "stopped at phase " << Runner().GetPhase();
    CEntityHumanAlive* people = People();
    CNavigation* navigation = Navigation();
    CEntityLocal* map = GetEntityLocal();
    ASSERT_TRUE(people != nullptr && navigation != nullptr && map != nullptr);
    ASSERT_EQ(people->GetInstanceCount(), kWalkPeople);
    std::set<uint32_t> stages;
    for (uint16_t id : people->GetUsedIds())
        stages.insert(people->GetAge().GetStage(id));
    EXPECT_EQ(stages.size(), kWalkStages) << "the ages do not cover every stage";
    // The map's heights are the Walk's own.
    EXPECT_EQ(map->TerrainHeightProperty().GetTargetNode().As<CNode>(),
              FindNodeAtPath((std::u16string(kWalkPath) + u"/Map/Land/Terrain").c_str()).As<CNode>());

    // The ridge refuses walkers from edge to edge but for the gap; the pond too.
    ASSERT_TRUE(AdvanceMinutes(2));
    const int32_t side = int32_t(map->GetSide());
    for (int32_t row = 1; row < side - 1; ++row)
    {
        const bool gap = row >= kWalkGapFirstRow && row <= kWalkGapLastRow;
        EXPECT_EQ(navigation->IsCellPassable(uint32_t(kWalkRidgeColumn), uint32_t(row)), gap) << "ridge row " << row;
    }
    EXPECT_GT(map->GetWaterDepth(kWalkPondColumn, kWalkPondRow), 1.0f);
    EXPECT_FALSE(navigation->IsCellPassable(uint32_t(kWalkPondColumn), uint32_t(kWalkPondRow)));

    // Regions: both sides of the ridge are one region through the gap, the crest and the pond
    // none.
    ASSERT_NE(navigation->GetRegionGrid(), nullptr) << "no region grid after two minutes";
    const uint32_t near = navigation->GetCellRegion(110, 20);
    EXPECT_NE(near, 0u);
    EXPECT_NE(near, 0xFFFFu);
    EXPECT_EQ(navigation->GetCellRegion(20, 110), near);
    EXPECT_EQ(navigation->GetCellRegion(uint32_t(kWalkRidgeColumn), 20), 0u);
    EXPECT_EQ(navigation->GetCellRegion(uint32_t(kWalkRidgeColumn), uint32_t(kWalkGapRow)), near);
    EXPECT_EQ(navigation->GetCellRegion(uint32_t(kWalkPondColumn), uint32_t(kWalkPondRow)), 0u);
    for (uint16_t id : people->GetUsedIds())
    {
        const PlacementRecord place = people->GetLocation().GetPosition(id);
        EXPECT_EQ(navigation->GetCellRegion(uint32_t(place.x), uint32_t(place.y)), near) << "person " << id;
    }
    ExpectWalkersSound("at the start");
}

// Two game days take about ten seconds on two cores under the sanitizers.
TEST_F(ScenarioWalkTest, TwoDaysOfRegionJobsAndRoutesEndWithEveryRouteDone)
{
    PlayDays(2);
}

TEST_F(ScenarioWalkTest, ASaveWhileRoutesComputeLoadsThemAndTheyEnd)
{
    ASSERT_TRUE(StartScenario(WalkOptions(7))) << "stopped at phase " << Runner().GetPhase();
    // The first minute in which routes are under way (a reserved slot held).
    std::vector<uint16_t> computing;
    std::map<uint16_t, uint8_t> slots;
    for (uint32_t minute = 0; minute < 240 && slots.empty(); ++minute)
    {
        ASSERT_TRUE(AdvanceMinutes(1));
        CEntityBehaviorRoute* routes = Routes();
        ASSERT_NE(routes, nullptr);
        for (uint16_t id : routes->GetUsedIds())
            if (routes->GetSlot(id) != kRouteNoSlot)
                slots[id] = routes->GetSlot(id);
    }
    ASSERT_FALSE(slots.empty()) << "no route was under way in four game hours";
    ASSERT_FALSE(SaveAndRead(u"Routes").empty());

    CScenarioOptions load = WalkOptions(7);
    load.load = u"Routes";
    ASSERT_TRUE(RestartScenario(load)) << "stopped at phase " << Runner().GetPhase();
    CEntityBehaviorRoute* routes = Routes();
    CNavigation* navigation = Navigation();
    ASSERT_TRUE(routes != nullptr && navigation != nullptr);
    // The routes are back in their slots, which the navigation holds for them.
    for (const auto& [id, slot] : slots)
    {
        ASSERT_TRUE(routes->IsInstanceLive(id)) << "route " << id << " was not loaded";
        EXPECT_EQ(routes->GetSlot(id), slot) << "route " << id;
        EXPECT_TRUE(navigation->IsFinderSlotInUse(slot)) << "slot " << int(slot);
    }
    EXPECT_EQ(navigation->GetFinderSlotsInUse(), HeldSlots());
    // They search again and end: each of them is gone within a few minutes (an id used again
    // meanwhile holds its slot afresh, so it counts as gone once its slot changed).
    std::set<uint16_t> pending;
    for (const auto& [id, slot] : slots)
        pending.insert(id);
    for (uint32_t minute = 0; minute < kWalkRouteMinutes && !pending.empty(); ++minute)
    {
        ASSERT_TRUE(AdvanceMinutes(1));
        for (auto it = pending.begin(); it != pending.end();)
            it = !routes->IsInstanceLive(*it) || routes->GetSlot(*it) != slots[*it] ? pending.erase(it) : std::next(it);
    }
    EXPECT_TRUE(pending.empty()) << pending.size() << " loaded routes never ended";
    CWalkTally tally;
    PlayChecked(120, tally);
    if (HasFailure())
        return;
    ExpectRoutesEndWithThePeople();
}

TEST_F(ScenarioWalkTest, PicturesAnHourApartDifferWhereThePeopleWereAndWentAndNotOnThePond)
{
    ASSERT_TRUE(StartScenario(WalkOptions(7))) << "stopped at phase " << Runner().GetPhase();
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "Walk";
    std::filesystem::create_directories(folder);
    CEntityHumanAlive* people = People();
    ASSERT_NE(people, nullptr);
    // A few minutes for the first routes, a few frames for the visibility pass.
    ASSERT_TRUE(AdvanceMinutes(5));
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    ASSERT_TRUE(TakePicture(folder / "First.png"));
    std::map<uint16_t, F32X3> before;
    for (uint16_t id : people->GetUsedIds())
        before[id] = people->GetVisual().GetWorldPosition(id);
    ASSERT_TRUE(AdvanceMinutes(60));
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    ASSERT_TRUE(TakePicture(folder / "Second.png"));

    const CMeadowPicture first = ReadMeadowPicture(folder / "First.png");
    const CMeadowPicture second = ReadMeadowPicture(folder / "Second.png");
    ASSERT_GT(first.width, 0u);
    ASSERT_EQ(second.width, first.width);
    ASSERT_EQ(second.height, first.height);
    const std::u16string camera = std::u16string(kWalkPath) + u"/View/Camera";
    uint32_t walkers = 0, left = 0, arrived = 0;
    std::vector<std::pair<int32_t, int32_t>> figures;
    for (uint16_t id : people->GetUsedIds())
    {
        const F32X3 now = people->GetVisual().GetWorldPosition(id);
        const F32X3 then = before[id];
        for (const F32X3& p : {then, now})
        {
            int32_t x = 0, y = 0;
            if (Project(F32X3{p.x, p.y + 0.4f, p.z}, first.width, first.height, x, y))
                figures.emplace_back(x, y);
        }
        if (std::hypot(now.x - then.x, now.z - then.z) < 3.0f)
            continue;
        const int oldPlace = BodyChangedBetween(camera, first, second, then, 3);
        const int newPlace = BodyChangedBetween(camera, first, second, now, 3);
        if (oldPlace < 0 || newPlace < 0)
            continue;
        ++walkers;
        left += uint32_t(oldPlace);
        arrived += uint32_t(newPlace);
    }
    RecordProperty("Walkers", int(walkers));
    RecordProperty("Left", int(left));
    RecordProperty("Arrived", int(arrived));
    ASSERT_GE(walkers, 3u) << "too few people walked in view within the hour";
    EXPECT_GE(left * 10, walkers * 9) << "the pictures agree where people stood";
    EXPECT_GE(arrived * 10, walkers * 9) << "the pictures agree where people went";

    // The pond is the same in both, but where a figure stands before it.
    size_t pond = 0, changed = 0;
    for (size_t i = 0; i < size_t(first.width) * first.height; ++i)
    {
        if (!first.Is(i, kMeadowPondColour))
            continue;
        const int32_t x = int32_t(i % first.width), y = int32_t(i / first.width);
        const bool covered = std::any_of(figures.begin(), figures.end(), [&](const auto& f) {
            return std::abs(f.first - x) <= 8 && std::abs(f.second - y) <= 12;
        });
        if (covered)
            continue;
        ++pond;
        changed += PixelDiffers(first, second, i) ? 1 : 0;
    }
    EXPECT_GT(pond, size_t(first.width) * first.height / 100) << "the pond is hardly in the picture";
    EXPECT_EQ(changed, 0u) << "the pond changed";
}
