// The whole trip: goals that are nowhere or out of reach, a walk along a searched route to the
// goal facing along the last leg, claiming the goal cell, waiting while another walker holds it
// and giving up when two wait for each other, the walker's own cell kept while its route is
// searched, a goal taken during the last leg not ending the trip, the night stop on the region
// map, the end of the trip without a target to enter, the goal cell given back with the
// instance, and the saved goals, targets and paths.
#include "tests/game/sim/behavior/RouteTestSupport.h"

#include "engine/core/Job.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/Move.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/location/PathFinder.h"
#include "game/sim/location/RouteJob.h"
#include "platform/Thread.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
/// Travellers on the region map.
class CGotoRegionLocation final : public CComponentLocationMove
{
public:
    CGotoRegionLocation() : CComponentLocationMove(kLocationKindRegion) {}
};
using CGotoTravellers = TLocatedEntity<CGotoRegionLocation>;

class GotoTest : public MovementBehaviorTest
{
protected:
    void SetUp() override
    {
        MovementBehaviorTest::SetUp();
        StartWorkerPool(2);
        RegisterNodeType(u"Entity:Navigation:Human", u"", &CreateNewNode<CEntityNavigationHuman>, true);
        // The trip finds its route entity as the game's factory keeps it.
        UnregisterNodeType(u"Entity:Behavior:Route");
        RegisterNodeType(u"Entity:Behavior:Route", u"", &CreateBehaviorNode<CEntityBehaviorRoute>, true);
        RegisterNodeType(u"Entity:Behavior:Goto", u"", &CreateBehaviorNode<CEntityBehaviorGoto>, true);
        RegisterNodeType(u"Entity:Behavior:Move", u"", &CreateBehaviorNode<CEntityBehaviorMove>, true);
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CGotoTravellers>, true);
        m_Route = MakeEntity<CEntityBehaviorRoute>(u"Entity:Behavior:Route", u"Behavior/Route", 8);
        m_Goto = MakeEntity<CEntityBehaviorGoto>(u"Entity:Behavior:Goto", u"Behavior/Goto", 16);
        m_Move = MakeEntity<CEntityBehaviorMove>(u"Entity:Behavior:Move", u"Behavior/Move", 16);
        CHandle node =
            CreateNodeAtPath(CName(u"Entity:Navigation:Human"), CName(u"Tarvion/Entity/Navigation/Human"), m_Root);
        m_Nodes.push_back(node);
        m_Navigation = node.As<CEntityNavigationHuman>();
        ASSERT_NE(m_Navigation, nullptr);
        m_Navigation->SetState(kStateEnabled);
        m_Navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_People->location.NavigationProperty().SetTargetNode(node);
        m_People->location.SpeedProperty().Set(F32X4{3.6f, 7.2f, 10.8f, 1.0f});
        // The request as the Goto requests run it: find or make the instance under the goal's
        // key, fill a new one's goal, hand the speed class over and run it.
        m_Actor.onIdle = [this](uint16_t row) {
            const uint16_t id = m_Actor.FindOrCreateBehavior(row, *m_Goto, 1);
            if (id == kNoInstanceId)
                return;
            if (m_Goto->GetStepState(id) == kBehaviorStepTodo)
                m_Goto->SetGoal(id, m_Goal);
            m_Goto->SetRequest(1);
            m_Status = m_Actor.RunBehavior(row, *m_Goto, id, 1);
        };
    }
    void TearDown() override
    {
        m_Actor.onIdle = nullptr;
        if (m_Navigation != nullptr)
            m_Navigation->CancelJobs();
        MovementBehaviorTest::TearDown();
        StopWorkerPool();
    }

    /// A Goto instance for the person toward the goal, in the step state given, with a path.
    uint16_t GotoFor(uint16_t person, const PlacementRecord& goal, uint8_t state, std::vector<CPathPoint> path)
    {
        const uint16_t id = m_Goto->CreateInstance(HandleOf(person), 0);
        EXPECT_NE(id, kNoInstanceId);
        m_Goto->SetGoal(id, goal);
        m_Goto->SetStepState(id, state);
        *m_Goto->GetPathForWrite(id) = std::move(path);
        m_Goto->SetRequest(1);
        return id;
    }
    /// Lets the workers finish every route job.
    void AwaitJobs()
    {
        for (uint16_t route : m_Route->GetUsedIds())
            if (const CRouteJob* job = m_Route->GetJob(route))
                for (int i = 0; i < 5000 && (job->GetState() == JobQueued || job->GetState() == JobRunning); ++i)
                    SleepMicroseconds(1000);
    }

    CEntityBehaviorRoute* m_Route = nullptr;
    CEntityBehaviorGoto* m_Goto = nullptr;
    CEntityBehaviorMove* m_Move = nullptr;
    CEntityNavigationHuman* m_Navigation = nullptr;
    PlacementRecord m_Goal{20.5f, 18.5f, 10.0f, FLT_MAX};
    BehaviorStatus m_Status = kBehaviorStatusFailed;
};
} // namespace

TEST_F(GotoTest, NowhereAndUnreachableGoalsAreNotPossible)
{
    const uint16_t person = PersonAt(8.5f, 8.5f);
    struct Case
    {
        PlacementRecord goal;
        const char* what;
    };
    const Case cases[] = {
        {PlacementRecord{}, "the all-zero record"},
        {PlacementRecord{-3.0f, 8.5f, 10.0f, 0.0f}, "off the map"},
        {PlacementRecord{8.5f, 1e9f, 10.0f, 0.0f}, "far beyond the map"},
    };
    for (const Case& c : cases)
    {
        const uint16_t id = GotoFor(person, c.goal, kBehaviorStepTodo, {});
        EXPECT_EQ(m_Goto->Update(id, m_People, person), kBehaviorStatusNotPossible) << c.what;
        m_Goto->DestroyInstance(id, nullptr, nullptr);
    }
    EXPECT_EQ(m_Goto->Update(0, nullptr, 0), kBehaviorStatusNotPossible);
    EXPECT_TRUE(m_Goto->Cancel(0, nullptr, 0));
}

TEST_F(GotoTest, WalksTheRouteToTheGoalAndFacesAlongTheLastLeg)
{
    const uint16_t person = PersonAt(8.5f, 18.5f, 0.0f);
    m_Actor.Think(person);
    ASSERT_EQ(m_Status, kBehaviorStatusRunning);
    ASSERT_EQ(m_Goto->GetUsedIds().size(), 1u);
    const uint16_t trip = m_Goto->GetUsedIds().front();
    EXPECT_EQ(m_Goto->GetStepState(trip), kBehaviorStepSearch);
    // The walker keeps its cell while the search runs.
    EXPECT_EQ(Layer(kOccupancyWalkers, 8, 18), HandleOf(person));
    int thinks = 0;
    for (; thinks < 200 && m_Status == kBehaviorStatusRunning; ++thinks)
    {
        AwaitJobs();
        Step(0.5f);
        m_Actor.Think(person);
    }
    EXPECT_EQ(m_Status, kBehaviorStatusDone) << thinks;
    const PlacementRecord there = m_People->location.GetPosition(person);
    EXPECT_NEAR(there.x, 20.5f, 0.25f);
    EXPECT_NEAR(there.y, 18.5f, 0.25f);
    // The last leg runs along +x, which is heading pi.
    EXPECT_NEAR(std::cos(there.angle), -1.0f, 1e-3f);
    EXPECT_TRUE(m_Goto->GetUsedIds().empty());
    EXPECT_TRUE(m_Move->GetUsedIds().empty());
    EXPECT_EQ(m_Navigation->GetFinderSlotsInUse(), 0u);
    // The walker holds its cell again and nothing else.
    EXPECT_EQ(CellsHeld(kOccupancyWalkers, HandleOf(person)).size(), 1u);
    EXPECT_EQ(Layer(kOccupancyWalkers, 20, 18), HandleOf(person));
}

TEST_F(GotoTest, ClaimsTheGoalCellWaitsWhileAnotherHoldsItAndGivesUpWhenBothWait)
{
    const uint16_t a = PersonAt(10.5f, 10.5f);
    const uint16_t b = PersonAt(12.5f, 10.5f);
    // A free goal cell near by is claimed on the way.
    const uint16_t free =
        GotoFor(a, PlacementRecord{10.5f, 14.5f, 10.0f, 0.0f}, kBehaviorStepEnabled, {{10.5f, 14.5f, 10.0f}});
    EXPECT_EQ(m_Goto->Update(free, m_People, a), kBehaviorStatusRunning);
    EXPECT_EQ(Layer(kOccupancyWalkers, 10, 14), HandleOf(a));
    // Given up with the instance: the walker never got there.
    m_Goto->DestroyInstance(free, nullptr, nullptr);
    EXPECT_EQ(Layer(kOccupancyWalkers, 10, 14), kFreeCell);
    EXPECT_EQ(Layer(kOccupancyWalkers, 10, 10), HandleOf(a));
    for (uint16_t id : std::vector<uint16_t>(m_Move->GetUsedIds()))
        m_Move->DestroyInstance(id, nullptr, nullptr);

    // B stands on A's goal: A waits, standing.
    const uint16_t wait =
        GotoFor(a, PlacementRecord{12.5f, 10.5f, 10.0f, 0.0f}, kBehaviorStepEnabled, {{12.5f, 10.5f, 10.0f}});
    EXPECT_EQ(m_Goto->Update(wait, m_People, a), kBehaviorStatusRunning);
    EXPECT_EQ(m_Goto->GetStepState(wait), kBehaviorStepWait);
    EXPECT_TRUE(m_Move->GetUsedIds().empty());
    EXPECT_EQ(m_Goto->Update(wait, m_People, a), kBehaviorStatusRunning);
    EXPECT_EQ(m_Goto->GetStepState(wait), kBehaviorStepWait);

    // B wants A's cell the same way: whoever looks next gives up.
    const uint16_t other =
        GotoFor(b, PlacementRecord{10.5f, 10.5f, 10.0f, 0.0f}, kBehaviorStepWait, {{10.5f, 10.5f, 10.0f}});
    EXPECT_EQ(m_Goto->Update(other, m_People, b), kBehaviorStatusNotPossible);

    // Once the cell is free the walk goes on.
    m_Goto->DestroyInstance(other, nullptr, nullptr);
    m_People->location.SetPosition(b, 16.5f, 16.5f, 10.0f, 0.0f);
    EXPECT_EQ(m_Goto->Update(wait, m_People, a), kBehaviorStatusRunning);
    EXPECT_EQ(m_Goto->GetStepState(wait), kBehaviorStepEnabled);
    EXPECT_EQ(Layer(kOccupancyWalkers, 12, 10), HandleOf(a));
    EXPECT_EQ(m_Move->GetUsedIds().size(), 1u);
}

TEST_F(GotoTest, AWalkerWaitingForItsRouteKeepsItsCellFromAnotherWhoseGoalItIs)
{
    // A waits for its route on 8,18; B's goal is A's cell.
    const uint16_t a = PersonAt(8.5f, 18.5f);
    m_Actor.Think(a);
    ASSERT_EQ(m_Status, kBehaviorStatusRunning);
    ASSERT_EQ(m_Goto->GetUsedIds().size(), 1u);
    EXPECT_EQ(m_Goto->GetStepState(m_Goto->GetUsedIds().front()), kBehaviorStepSearch);
    EXPECT_EQ(Layer(kOccupancyWalkers, 8, 18), HandleOf(a));
    const uint16_t b = PersonAt(8.5f, 6.5f);
    const uint16_t trip =
        GotoFor(b, PlacementRecord{8.5f, 18.5f, 10.0f, 0.0f}, kBehaviorStepEnabled, {{8.5f, 18.5f, 10.0f}});
    int looks = 0;
    for (; looks < 400 && m_Goto->GetStepState(trip) == kBehaviorStepEnabled; ++looks)
    {
        ASSERT_EQ(m_Goto->Update(trip, m_People, b), kBehaviorStatusRunning) << looks;
        Step(0.01f);
    }
    // B stops short and waits; the cell stays A's and B does not stand on it.
    EXPECT_EQ(m_Goto->GetStepState(trip), kBehaviorStepWait) << looks;
    EXPECT_EQ(Layer(kOccupancyWalkers, 8, 18), HandleOf(a));
    const PlacementRecord there = m_People->location.GetPosition(b);
    EXPECT_FALSE(uint32_t(there.x) == 8 && uint32_t(there.y) == 18) << there.x << "," << there.y;
    for (uint16_t id : std::vector<uint16_t>(m_Move->GetUsedIds()))
        m_Move->DestroyInstance(id, nullptr, nullptr);
    m_Goto->DestroyInstance(trip, nullptr, nullptr);
}

TEST_F(GotoTest, AGoalTakenWhileTheLastLegIsWalkedIsNotWhereTheTripEnds)
{
    // B sets off for 8,14 from beyond the claiming distance; C steps onto the goal meanwhile.
    const uint16_t b = PersonAt(20.5f, 14.5f);
    ASSERT_NE(b, kNoInstanceId);
    const uint16_t trip =
        GotoFor(b, PlacementRecord{8.5f, 14.5f, 10.0f, 0.0f}, kBehaviorStepEnabled, {{8.5f, 14.5f, 10.0f}});
    ASSERT_EQ(int(m_Goto->Update(trip, m_People, b)), int(kBehaviorStatusRunning));
    EXPECT_EQ(Layer(kOccupancyWalkers, 8, 14), kFreeCell);
    const uint16_t c = PersonAt(8.5f, 14.5f);
    EXPECT_EQ(Layer(kOccupancyWalkers, 8, 14), HandleOf(c));
    // The move runs to its end between two looks of the trip.
    auto onGoal = [&] {
        const PlacementRecord at = m_People->location.GetPosition(b);
        return std::fabs(at.x - 8.5f) < 0.25f && std::fabs(at.y - 14.5f) < 0.25f;
    };
    for (int step = 0; step < 2000 && !onGoal(); ++step)
        Step(0.01f);
    for (int step = 0; step < 200; ++step)
        Step(0.01f);
    ASSERT_TRUE(onGoal()) << m_People->location.GetPosition(b).x << "," << m_People->location.GetPosition(b).y;
    EXPECT_EQ(m_Goto->Update(trip, m_People, b), kBehaviorStatusRunning);
    EXPECT_EQ(m_Goto->GetStepState(trip), kBehaviorStepWait);
    ASSERT_EQ(m_Goto->GetPath(trip).size(), 1u);
    EXPECT_EQ(m_Goto->GetPath(trip)[0].y, 14.5f);
    EXPECT_EQ(Layer(kOccupancyWalkers, 8, 14), HandleOf(c));
    // C leaves: B takes the goal cell and ends its trip there.
    m_People->location.SetPosition(c, 16.5f, 16.5f, 10.0f, 0.0f);
    BehaviorStatus status = kBehaviorStatusRunning;
    for (int look = 0; look < 200 && status == kBehaviorStatusRunning; ++look)
    {
        status = m_Goto->Update(trip, m_People, b);
        Step(0.01f);
    }
    EXPECT_EQ(status, kBehaviorStatusDone);
    EXPECT_EQ(Layer(kOccupancyWalkers, 8, 14), HandleOf(b));
    for (uint16_t id : std::vector<uint16_t>(m_Move->GetUsedIds()))
        m_Move->DestroyInstance(id, nullptr, nullptr);
    m_Goto->DestroyInstance(trip, nullptr, nullptr);
}

TEST_F(GotoTest, ALineCutByWaterIsPlannedAgainAroundIt)
{
    // A pond across column 12, rows 8 to 16: the walker's region holds the cells around it.
    for (uint32_t row = 8; row <= 16; ++row)
        Map()->SetWater(12, row, 10.5f);
    m_Navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t person = PersonAt(8.5f, 12.5f);
    const uint16_t id = GotoFor(person, PlacementRecord{16.5f, 12.5f, 10.0f, 0.0f}, kBehaviorStepEnabled,
                                {{16.5f, 12.5f, 10.0f}, {14.5f, 12.5f, 10.0f}});
    EXPECT_EQ(m_Goto->Update(id, m_People, person), kBehaviorStatusRunning);
    const std::vector<CPathPoint>& path = m_Goto->GetPath(id);
    ASSERT_GT(path.size(), 3u);
    // The goal stays first; the new stretch ends at the waypoint and keeps out of the pond.
    EXPECT_EQ(path.front().x, 16.5f);
    EXPECT_EQ(path[1].x, 14.5f);
    for (const CPathPoint& point : path)
        EXPECT_FALSE(uint32_t(point.x) == 12 && point.y >= 8.0f && point.y < 17.0f) << point.x << " " << point.y;
    EXPECT_EQ(m_Move->GetUsedIds().size(), 1u);
    EXPECT_FALSE(m_Navigation->IsFinderSlotInUse(1));
}

TEST_F(GotoTest, TravellersStopForTheNightOnTheRegionMapUnlessInWater)
{
    auto* travellers = MakeEntity<CGotoTravellers>(u"Entity:Faction", u"Band/Entity", 4);
    travellers->location.SpeedProperty().Set(F32X4{1.0f, 2.0f, 3.0f, 1.0f});
    CScriptedActor actor;
    actor.SetOwner(travellers);
    actor.OnEvent(kGameMessageCreate, nullptr);
    g_TestRegion->ClearOccupancyLayers();
    g_TestRegion->water.assign(kSide * kSide, 0.0f);
    g_TestRegion->ground.assign(kSide * kSide, 10.0f);
    g_TestRegion->ComputeSlopeGrid();
    const uint16_t band = travellers->location.SpawnAt(6.5f, 6.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(band, kNoInstanceId);
    const std::vector<CPathPoint> path = {{20.5f, 6.5f, 0.0f}, {15.5f, 6.5f, 0.0f}, {10.5f, 9.5f, 0.0f}};
    const uint16_t id = m_Goto->CreateInstance(travellers->GetInstanceHandle(band), 0);
    m_Goto->SetGoal(id, PlacementRecord{20.5f, 6.5f, 0.0f, 0.0f});
    m_Goto->SetStepState(id, kBehaviorStepEnabled);
    *m_Goto->GetPathForWrite(id) = path;
    m_Goto->SetRequest(0);

    // No sun: night. The band camps and stands until morning, and the player (the faction's
    // first instance) is told why.
    static std::vector<std::u16string> tips;
    tips.clear();
    SetGameTipShower([](const char16_t* path) { tips.emplace_back(path); });
    EXPECT_EQ(m_Goto->Update(id, travellers, band), kBehaviorStatusRunning);
    EXPECT_EQ(m_Goto->GetStepState(id), kBehaviorStepWait);
    ASSERT_EQ(band, 0u);
    EXPECT_EQ(tips, std::vector<std::u16string>{u"/Tarvion/Localization/InGameTip/TravelNight"});
    SetGameTipShower(nullptr);
    EXPECT_TRUE(m_Move->GetUsedIds().empty());
    EXPECT_EQ(m_Goto->GetPath(id).size(), 3u);

    // In water it keeps going.
    g_TestRegion->SetWater(6, 6, 11.0f);
    m_Goto->SetStepState(id, kBehaviorStepEnabled);
    EXPECT_EQ(m_Goto->Update(id, travellers, band), kBehaviorStatusRunning);
    EXPECT_EQ(m_Goto->GetStepState(id), kBehaviorStepEnabled);
    EXPECT_EQ(m_Move->GetUsedIds().size(), 1u);
    g_TestRegion->SetWater(6, 6, 0.0f);

    // Day comes: the wait ends.
    m_Goto->SetStepState(id, kBehaviorStepWait);
    CNode* sun = MakeNode(u"F32", u"Tarvion/Environment/Light/Sun/HorizonValue");
    ASSERT_NE(sun, nullptr);
    sun->FindProperty(CName(u"Value")).As<CPropertyF32>()->Set(1.0f);
    EXPECT_EQ(m_Goto->Update(id, travellers, band), kBehaviorStatusRunning);
    EXPECT_EQ(m_Goto->GetStepState(id), kBehaviorStepEnabled);
    for (uint16_t move : std::vector<uint16_t>(m_Move->GetUsedIds()))
        m_Move->DestroyInstance(move, nullptr, nullptr);
    m_Goto->DestroyInstance(id, nullptr, nullptr);
    actor.SetOwner(nullptr);
}

TEST_F(GotoTest, TheTripEndsDoneWithoutATargetOrOneThatCannotBeEntered)
{
    const uint16_t person = PersonAt(8.5f, 8.5f);
    const uint16_t other = PersonAt(14.5f, 8.5f);
    for (uint32_t target : {kNoInstanceHandle, HandleOf(other)})
    {
        const uint16_t id = GotoFor(person, PlacementRecord{9.5f, 8.5f, 10.0f, 0.0f}, kBehaviorStepDisable, {});
        m_Goto->SetTargetEntity(id, target);
        EXPECT_EQ(m_Goto->Update(id, m_People, person), kBehaviorStatusDone);
        m_Goto->DestroyInstance(id, nullptr, nullptr);
    }
}

TEST_F(GotoTest, SavedGoalsTargetsAndPathsComeBackAndDamagedPathsAreRefused)
{
    const uint16_t person = PersonAt(8.5f, 8.5f);
    const std::vector<CPathPoint> path = {{20.5f, 18.5f, 10.0f}, {14.5f, 12.5f, 10.0f}};
    const uint16_t id = GotoFor(person, PlacementRecord{20.5f, 18.5f, 10.0f, FLT_MAX}, kBehaviorStepEnabled, path);
    m_Goto->SetTargetEntity(id, HandleOf(person));
    const std::vector<uint8_t> record = Save(*m_Goto);
    m_Goto->SetGoal(id, PlacementRecord{});
    m_Goto->GetPathForWrite(id)->clear();
    ASSERT_TRUE(Load(*m_Goto, record));
    EXPECT_EQ(m_Goto->GetGoal(id).x, 20.5f);
    EXPECT_EQ(m_Goto->GetGoal(id).angle, FLT_MAX);
    EXPECT_EQ(m_Goto->GetTargetEntity(id), HandleOf(person));
    ASSERT_EQ(m_Goto->GetPath(id).size(), 2u);
    EXPECT_EQ(m_Goto->GetPath(id)[1].x, 14.5f);
    EXPECT_EQ(m_Goto->GetStepState(id), kBehaviorStepEnabled);
    EXPECT_EQ(Save(*m_Goto), record);

    // The paths close the record: per instance a point count and the points. A count beyond what
    // the record holds is refused before anything is sized.
    uint32_t count = 0;
    std::vector<uint8_t> damaged = record;
    const uint32_t huge = 0x7FFFFFFF;
    // The instance's point count sits after the path list's count and the counts of the ids
    // before it (each 0, no points).
    const size_t countAt = record.size() - 2 * 12 - 4 - (16 - 1 - id) * 4;
    std::memcpy(&count, &record[countAt], 4);
    ASSERT_EQ(count, 2u);
    std::memcpy(&damaged[countAt], &huge, 4);
    EXPECT_FALSE(Load(*m_Goto, damaged));
    EXPECT_EQ(m_Log.Take(u"Loading saved game"), 1u);
    m_Log.Take(u"saved trips are damaged");
    EXPECT_TRUE(m_Goto->GetPath(id).empty());
}
