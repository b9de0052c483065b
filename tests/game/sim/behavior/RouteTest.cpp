// Route and Look: the route's request key, its wait before reserving a finder slot, standing
// while every slot is busy, the job's result used at once, the slot freed with the instance, a
// route saved while its job ran starting again after loading; Look facing at once, turning in
// eased steps, and failing once its target is gone.
#include "tests/game/sim/behavior/RouteTestSupport.h"

#include "engine/core/Job.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/location/PathFinder.h"
#include "game/sim/location/RouteJob.h"
#include "platform/Thread.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

// ---- Request keys ---------------------------------------------------------------------------------

TEST(RouteRequestKey, TruncatesTheSumTimesAThousandAndSaturatesThroughSignedValues)
{
    struct Case
    {
        float x, y, height;
        uint64_t key;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {1.5f, 2.25f, 10.0f, 13750},
        {0.0f, 0.0f, 0.0f, 0},
        {0.0009f, 0.0f, 0.0f, 0},
        // Below the origin the signed value is kept, so goals there do not all share key 0.
        {-1.0f, 0.0f, -2.0f, static_cast<uint64_t>(int64_t(-3000))},
        {nan, 1.0f, 1.0f, 0},
        {1e30f, 0.0f, 0.0f, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())},
        {-1e30f, 0.0f, 0.0f, static_cast<uint64_t>(std::numeric_limits<int64_t>::min())},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RouteRequestKey(c.x, c.y, c.height), c.key) << c.x << " " << c.y << " " << c.height;
    // Equal sums, equal keys: the same goal reached by another rounding reuses the route.
    EXPECT_EQ(RouteRequestKey(2.0f, 3.0f, 0.0f), RouteRequestKey(3.0f, 2.0f, 0.0f));
    EXPECT_NE(RouteRequestKey(-2.0f, 0.0f, 0.0f), RouteRequestKey(-3.0f, 0.0f, 0.0f));
}

TEST_F(MovementBehaviorTest, RouteLookEnterAndExitKeepTheCapacitiesAndServiceKindsOfTheirCatalogueRows)
{
    for (const char16_t* type :
         {u"Entity:Behavior:Route", u"Entity:Behavior:Look", u"Entity:Behavior:Enter", u"Entity:Behavior:Exit"})
    {
        const std::u16string path = std::u16string(u"Kinds/") + type;
        CHandle node = CreateNodeAtPath(CName(type), CName(path.c_str()), m_Root);
        m_Nodes.push_back(node);
        auto* behavior = node.As<CBehavior>();
        const CBehaviorTypeInfo* info = FindBehaviorTypeInfo(type);
        ASSERT_NE(info, nullptr);
        ASSERT_NE(behavior, nullptr);
        EXPECT_EQ(behavior->GetCountLimit(), info->countLimit);
        auto* service = dynamic_cast<CBehaviorService*>(behavior);
        EXPECT_EQ(service != nullptr, info->service);
        EXPECT_EQ(service != nullptr ? service->GetServiceKind() : 0u, info->serviceKind);
        // Without an actor nothing runs.
        EXPECT_NE(behavior->Update(0, nullptr, 0), kBehaviorStatusRunning);
    }
}

// ---- Route ----------------------------------------------------------------------------------------

namespace
{
class RouteTest : public MovementBehaviorTest
{
protected:
    void SetUp() override
    {
        MovementBehaviorTest::SetUp();
        StartWorkerPool(2);
        RegisterNodeType(u"Entity:Navigation:Human", u"", &CreateNewNode<CEntityNavigationHuman>, true);
        m_Route = MakeEntity<CEntityBehaviorRoute>(u"Entity:Behavior:Route", u"Behavior/Route", 8);
        CHandle node = CreateNodeAtPath(CName(u"Entity:Navigation:Human"), CName(u"Tarvion/Entity/Navigation/Human"),
                                        m_Root);
        m_Nodes.push_back(node);
        m_Navigation = node.As<CEntityNavigationHuman>();
        ASSERT_NE(m_Navigation, nullptr);
        m_Navigation->SetState(kStateEnabled);
        m_Navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        ASSERT_NE(m_Navigation->GetRegionGrid(), nullptr);
        m_People->location.NavigationProperty().SetTargetNode(node);
        ASSERT_EQ(m_People->location.GetNavigation(), m_Navigation);
        m_Actor.onIdle = [this](uint16_t row) {
            m_Status = StartRouteBehavior(*m_Route, *m_People, row, m_Goal, m_Path, 1);
        };
    }
    void TearDown() override
    {
        m_Actor.onIdle = nullptr;
        ReleaseWorkers();
        if (m_Navigation != nullptr)
            m_Navigation->CancelJobs();
        MovementBehaviorTest::TearDown();
        StopWorkerPool();
    }

    /// Keeps every worker busy, so that the route jobs started meanwhile stay queued.
    void HoldWorkers()
    {
        m_Held.store(true);
        const int32_t workers = GetWorkerPool().GetStartedCount();
        for (int32_t i = 0; i < workers; ++i)
        {
            m_Holders.push_back(new CHoldingJob(m_Held));
            ASSERT_TRUE(m_Holders.back()->Start());
        }
        for (CHoldingJob* job : m_Holders)
            for (int i = 0; i < 5000 && job->GetState() != JobRunning; ++i)
                SleepMicroseconds(200);
    }
    void ReleaseWorkers()
    {
        m_Held.store(false);
        for (CHoldingJob* job : m_Holders)
        {
            job->Cancel();
            delete job;
        }
        m_Holders.clear();
    }

    /// The one route instance of the test (0xFFFF when none lives).
    uint16_t RouteId() { return m_Route->GetUsedIds().empty() ? kNoInstanceId : m_Route->GetUsedIds().front(); }
    /// Holds the workers, then lets the person think twice: the route is made and its search waits
    /// queued behind them. The route's id.
    uint16_t QueueHeldRoute(uint16_t person)
    {
        HoldWorkers();
        m_Actor.Think(person);
        m_Actor.Think(person);
        return RouteId();
    }
    /// Lets the worker finish the route's job.
    void AwaitJob()
    {
        ReleaseWorkers();
        const CRouteJob* job = m_Route->GetJob(RouteId());
        ASSERT_NE(job, nullptr);
        for (int i = 0; i < 5000 && (job->GetState() == JobQueued || job->GetState() == JobRunning); ++i)
            SleepMicroseconds(1000);
        ASSERT_TRUE(job->GetState() == JobDone || job->GetState() == JobFailed);
    }

    /// A job that keeps its worker until the test lets it go.
    class CHoldingJob final : public CJob
    {
    public:
        explicit CHoldingJob(std::atomic<bool>& held) : CJob(CHandle(), 1, false), m_HeldFlag(held) {}
        bool Run() override
        {
            while (m_HeldFlag.load())
                SleepMicroseconds(100);
            return true;
        }

    private:
        std::atomic<bool>& m_HeldFlag;
    };

    std::atomic<bool> m_Held{false};
    std::vector<CHoldingJob*> m_Holders;
    CEntityBehaviorRoute* m_Route = nullptr;
    CEntityNavigationHuman* m_Navigation = nullptr;
    CPathPoint m_Goal{20.5f, 18.5f, 10.0f};
    std::vector<CPathPoint> m_Path;
    BehaviorStatus m_Status = kBehaviorStatusFailed;
};
} // namespace

TEST_F(RouteTest, WaitsOnceBeforeReservingThenUsesTheJobsPathInTheStepItArrives)
{
    const uint16_t person = PersonAt(8.5f, 8.5f);
    m_Path = {{1.0f, 1.0f, 1.0f}};
    m_Actor.Think(person);
    EXPECT_EQ(m_Status, kBehaviorStatusRunning);
    EXPECT_TRUE(m_Path.empty());
    const uint16_t route = RouteId();
    ASSERT_NE(route, kNoInstanceId);
    // The first update only waits: no slot yet, the Wait child on the stack under the route.
    EXPECT_EQ(m_Route->GetStepState(route), kBehaviorStepSearch);
    EXPECT_EQ(m_Route->GetSlot(route), kRouteNoSlot);
    EXPECT_EQ(m_Navigation->GetFinderSlotsInUse(), 0u);
    ASSERT_EQ(m_Actor.GetStack(person).size(), 2u);
    EXPECT_EQ(m_Actor.GetStack(person)[1], m_Wait->GetInstanceHandle(m_Wait->GetUsedIds().front()));

    HoldWorkers();
    m_Actor.Think(person);
    EXPECT_EQ(m_Status, kBehaviorStatusRunning);
    EXPECT_EQ(m_Route->GetStepState(route), kBehaviorStepEnabled);
    EXPECT_EQ(m_Route->GetSlot(route), 1u);
    EXPECT_TRUE(m_Navigation->IsFinderSlotInUse(1));
    EXPECT_TRUE(m_Route->IsActive(route));

    AwaitJob();
    const int thinks = m_Actor.thinks;
    Step(0.01f);
    // The finished job made the actor think inside the step.
    EXPECT_EQ(m_Actor.thinks, thinks + 1);
    EXPECT_EQ(m_Status, kBehaviorStatusDone);
    ASSERT_FALSE(m_Path.empty());
    // Reverse walking order: the goal comes first, the next waypoint last.
    EXPECT_FLOAT_EQ(m_Path.front().x, m_Goal.x);
    EXPECT_FLOAT_EQ(m_Path.front().y, m_Goal.y);
    EXPECT_EQ(m_Navigation->GetFinderSlotsInUse(), 0u);
    EXPECT_TRUE(m_Route->GetUsedIds().empty());
}

// Inside the game clock's change of the world the search is held, so that it never reads a world
// half-changed; it sets off when the change ends, and the next change waits for it, so that its
// path arrives in the same step however slow the worker was.
TEST_F(RouteTest, ASearchAskedForInAClockChangeStartsWhenItEndsAndTheNextChangeWaitsForIt)
{
    struct CChange
    {
        CChange() { BeginNavigationChanges(); }
        ~CChange() { EndNavigationChanges(); }
    };
    const uint16_t person = PersonAt(8.5f, 8.5f);
    m_Actor.Think(person);
    const uint16_t route = RouteId();
    ASSERT_NE(route, kNoInstanceId);
    const CRouteJob* job = nullptr;
    {
        const CChange change;
        m_Actor.Think(person);
        EXPECT_EQ(m_Route->GetStepState(route), kBehaviorStepEnabled);
        job = m_Route->GetJob(route);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->GetState(), JobIdle);
    }
    EXPECT_NE(job->GetState(), JobIdle);
    const CChange next;
    EXPECT_EQ(job->GetState(), JobDone);
    Step(0.01f);
    EXPECT_EQ(m_Status, kBehaviorStatusDone);
    ASSERT_FALSE(m_Path.empty());
    EXPECT_FLOAT_EQ(m_Path.front().x, m_Goal.x);
    EXPECT_EQ(m_Navigation->GetFinderSlotsInUse(), 0u);
}

TEST_F(RouteTest, AnUnreachableGoalIsRefusedAndANavigationThatStopsTheJobGetsASearchAgain)
{
    const uint16_t person = PersonAt(8.5f, 8.5f);
    // Outside the playable area nobody walks.
    m_Goal = {1.5f, 1.5f, 10.0f};
    m_Actor.Think(person);
    EXPECT_EQ(m_Status, kBehaviorStatusNotPossible);
    EXPECT_TRUE(m_Route->GetUsedIds().empty());

    m_Goal = {20.5f, 18.5f, 10.0f};
    const uint16_t route = QueueHeldRoute(person);
    ASSERT_NE(m_Route->GetJob(route), nullptr);
    AwaitJob();
    // Stopped before it was picked up: the route starts a new search in its slot.
    m_Navigation->CancelJobs();
    HoldWorkers();
    m_Actor.Think(person);
    EXPECT_EQ(m_Route->GetSlot(route), 1u);
    ASSERT_NE(m_Route->GetJob(route), nullptr);
    AwaitJob();
    Step(0.01f);
    EXPECT_EQ(m_Status, kBehaviorStatusDone);
    EXPECT_EQ(m_Navigation->GetFinderSlotsInUse(), 0u);
}

TEST_F(RouteTest, TheEndOfThePreSimulationStartsTheSearchesItStoppedAgain)
{
    const uint16_t person = PersonAt(8.5f, 8.5f);
    const uint16_t route = QueueHeldRoute(person);
    ASSERT_NE(m_Route->GetJob(route), nullptr);
    ASSERT_EQ(m_Route->GetJob(route)->GetState(), JobQueued);
    // The navigation hears it first: it withdraws the queued job and clears its finder flags.
    m_Navigation->OnEvent(kGameMessagePreSimulationEnd, nullptr, kNoInstanceHandle);
    m_Route->OnEvent(kGameMessagePreSimulationEnd, nullptr, kNoInstanceHandle);
    EXPECT_EQ(m_Route->GetJob(route), nullptr);
    EXPECT_EQ(m_Route->GetSlot(route), kRouteNoSlot);
    EXPECT_EQ(m_Route->GetStepState(route), kBehaviorStepSearch);
    EXPECT_FALSE(m_Route->IsActive(route));

    m_Actor.Think(person);
    EXPECT_EQ(m_Route->GetSlot(route), 1u);
    EXPECT_TRUE(m_Navigation->IsFinderSlotInUse(1));
    AwaitJob();
    Step(0.01f);
    EXPECT_EQ(m_Status, kBehaviorStatusDone);
    EXPECT_EQ(m_Navigation->GetFinderSlotsInUse(), 0u);
}

TEST_F(RouteTest, WithEveryFinderBusyTheActorStandsAndTheRouteTriesAgain)
{
    const uint16_t person = PersonAt(8.5f, 8.5f);
    std::vector<uint8_t> held;
    for (uint8_t slot = m_Navigation->AcquireFinderSlot(); slot != kNoFinderSlot;
         slot = m_Navigation->AcquireFinderSlot())
        held.push_back(slot);
    ASSERT_EQ(held.size(), m_Navigation->GetFinderCount() - 1);

    m_Actor.Think(person);
    m_Actor.Think(person);
    // Standing is no path: the route keeps searching for a slot instead of reporting one.
    EXPECT_EQ(m_Status, kBehaviorStatusRunning);
    const uint16_t route = RouteId();
    ASSERT_NE(route, kNoInstanceId);
    EXPECT_EQ(m_Route->GetStepState(route), kBehaviorStepSearch);
    EXPECT_EQ(m_Route->GetSlot(route), kRouteNoSlot);
    EXPECT_EQ(m_Route->GetJob(route), nullptr);

    m_Navigation->ReleaseFinderSlot(held[7]);
    HoldWorkers();
    m_Actor.Think(person);
    EXPECT_EQ(m_Route->GetSlot(route), 8u);
    AwaitJob();
    Step(0.01f);
    EXPECT_EQ(m_Status, kBehaviorStatusDone);
    EXPECT_FALSE(m_Navigation->IsFinderSlotInUse(8));
    for (uint8_t& slot : held)
        m_Navigation->ReleaseFinderSlot(slot);
}

TEST_F(RouteTest, WithoutAWaitOrAWorkerTheSearchRunsAtOnceOnTheMainThread)
{
    const uint16_t person = PersonAt(8.5f, 8.5f);
    // Every wait is taken: the route cannot keep its actor waiting, so it searches in slot 0.
    std::vector<uint16_t> waits;
    for (uint16_t id = m_Wait->CreateInstance(kNoInstanceHandle, 0); id != kNoInstanceId;
         id = m_Wait->CreateInstance(kNoInstanceHandle, 0))
        waits.push_back(id);
    m_Actor.Think(person);
    EXPECT_EQ(m_Status, kBehaviorStatusDone);
    ASSERT_FALSE(m_Path.empty());
    EXPECT_FLOAT_EQ(m_Path.front().x, m_Goal.x);
    EXPECT_EQ(m_Navigation->GetFinderSlotsInUse(), 0u);
    EXPECT_TRUE(m_Route->GetUsedIds().empty());
    for (uint16_t id : waits)
        m_Wait->DestroyInstance(id, nullptr, nullptr);

    // No worker takes the job: it runs where it was started, in the reserved slot.
    StopWorkerPool();
    m_Path.clear();
    m_Goal = {18.5f, 20.5f, 10.0f};
    m_Actor.Think(person);
    EXPECT_EQ(m_Status, kBehaviorStatusRunning);
    m_Actor.Think(person);
    EXPECT_EQ(m_Status, kBehaviorStatusDone);
    ASSERT_FALSE(m_Path.empty());
    EXPECT_FLOAT_EQ(m_Path.front().y, m_Goal.y);
    EXPECT_EQ(m_Navigation->GetFinderSlotsInUse(), 0u);
}

TEST_F(RouteTest, DestroyingAWaitingRouteCancelsItsJobAndFreesItsSlotAtOnce)
{
    const uint16_t person = PersonAt(8.5f, 8.5f);
    const uint16_t route = QueueHeldRoute(person);
    ASSERT_NE(m_Route->GetJob(route), nullptr);
    ASSERT_TRUE(m_Navigation->IsFinderSlotInUse(1));
    m_Route->DestroyInstance(route, nullptr, nullptr);
    EXPECT_FALSE(m_Navigation->IsFinderSlotInUse(1));
    EXPECT_EQ(m_Route->GetJob(route), nullptr);
    EXPECT_EQ(m_Route->GetSlot(route), kRouteNoSlot);
    // The next route on the navigation takes the slot.
    uint8_t next = m_Navigation->AcquireFinderSlot();
    EXPECT_EQ(next, 1u);
    m_Navigation->ReleaseFinderSlot(next);
}

TEST_F(RouteTest, ARouteSavedWhileItsJobRanSearchesAgainInItsSlotAfterLoading)
{
    const uint16_t person = PersonAt(8.5f, 8.5f);
    const uint16_t route = QueueHeldRoute(person);
    ASSERT_EQ(m_Route->GetStepState(route), kBehaviorStepEnabled);
    const std::vector<uint8_t> record = SaveEntityRecord(*m_Route);

    ASSERT_TRUE(LoadEntityRecord(*m_Route, record, kRouteCountLimitVersion));
    EXPECT_EQ(m_Route->GetStepState(route), kBehaviorStepEnabled);
    EXPECT_EQ(m_Route->GetSlot(route), 1u);
    // Jobs are not saved.
    EXPECT_EQ(m_Route->GetJob(route), nullptr);

    m_Actor.Think(person);
    EXPECT_EQ(m_Status, kBehaviorStatusRunning);
    EXPECT_EQ(m_Route->GetSlot(route), 1u);
    ASSERT_NE(m_Route->GetJob(route), nullptr);
    EXPECT_EQ(m_Route->GetJob(route)->GetSlot(), 1u);
    AwaitJob();
    Step(0.01f);
    EXPECT_EQ(m_Status, kBehaviorStatusDone);
    EXPECT_FALSE(m_Path.empty());
    EXPECT_EQ(m_Navigation->GetFinderSlotsInUse(), 0u);

    // Loaded where the navigation no longer holds the slot for the route (its flags were
    // cleared since): the route reserves again rather than search in a finder marked free.
    m_Path.clear();
    m_Goal = {18.5f, 20.5f, 10.0f};
    const uint16_t second = QueueHeldRoute(person);
    ASSERT_EQ(m_Route->GetSlot(second), 1u);
    const std::vector<uint8_t> again = SaveEntityRecord(*m_Route);
    ASSERT_TRUE(LoadEntityRecord(*m_Route, again, kRouteCountLimitVersion));
    uint8_t cleared = 1;
    m_Navigation->ReleaseFinderSlot(cleared);
    m_Actor.Think(person);
    EXPECT_EQ(m_Route->GetSlot(second), 1u);
    EXPECT_TRUE(m_Navigation->IsFinderSlotInUse(1));
    ASSERT_NE(m_Route->GetJob(second), nullptr);
    EXPECT_FALSE(m_Navigation->IsFinderSlotInitialised(1));
    AwaitJob();
    Step(0.01f);
    EXPECT_EQ(m_Status, kBehaviorStatusDone);
    EXPECT_EQ(m_Navigation->GetFinderSlotsInUse(), 0u);
}

// ---- Look -----------------------------------------------------------------------------------------

namespace
{
class LookTest : public MovementBehaviorTest
{
protected:
    void SetUp() override
    {
        MovementBehaviorTest::SetUp();
        m_Look = MakeEntity<CEntityBehaviorLook>(u"Entity:Behavior:Look", u"Behavior/Look", 8);
    }
    /// Runs the look toward the target through a think; the status.
    BehaviorStatus Look(uint16_t person, uint32_t target)
    {
        BehaviorStatus status = kBehaviorStatusRunning;
        m_Actor.onIdle = [&](uint16_t row) { status = StartLookBehavior(*m_Look, *m_People, row, target); };
        m_Actor.Think(person);
        m_Actor.onIdle = nullptr;
        return status;
    }
    float Heading(uint16_t person) { return m_People->location.GetPosition(person).angle; }

    CEntityBehaviorLook* m_Look = nullptr;
};
} // namespace

TEST_F(LookTest, FacingTheTargetAlreadyIsDoneAtOnce)
{
    // Heading pi faces +x; the target stands two cells that way, a little off the line.
    const uint16_t person = PersonAt(10.5f, 10.5f, std::numbers::pi_v<float> + 0.05f);
    const uint16_t target = PersonAt(12.5f, 10.5f);
    EXPECT_EQ(Look(person, HandleOf(target)), kBehaviorStatusDone);
    EXPECT_TRUE(m_Look->GetActiveList().empty());
    EXPECT_TRUE(m_Look->GetUsedIds().empty());
}

TEST_F(LookTest, TurnsInEasedStepsUntilItFacesTheTarget)
{
    // Facing -x with the target at +x: half a turn to go, with a turn limit of 1 per minute.
    const uint16_t person = PersonAt(10.5f, 10.5f, 0.0f);
    const uint16_t target = PersonAt(10.5f, 12.5f);
    // The target lies at +y: heading -pi/2 faces it, a quarter turn clockwise.
    ASSERT_EQ(Look(person, HandleOf(target)), kBehaviorStatusRunning);
    ASSERT_EQ(m_Look->GetActiveList().size(), 1u);
    const float limit = m_People->location.GetSpeeds(person).w;
    ASSERT_GT(limit, 0.0f);
    Step(0.5f);
    // Half of min(limit x step, remaining), toward the target.
    EXPECT_NEAR(Heading(person), -0.5f * std::min(limit * 0.5f, std::numbers::pi_v<float> / 2.0f), 1e-5f);
    // A step longer than a minute counts as one.
    const float before = Heading(person);
    const float remaining = before + std::numbers::pi_v<float> / 2.0f;
    Step(5.0f);
    EXPECT_NEAR(Heading(person), before - 0.5f * std::min(limit, remaining), 1e-5f);

    int steps = 0;
    while (Look(person, HandleOf(target)) == kBehaviorStatusRunning && steps < 200)
    {
        Step(1.0f);
        ++steps;
    }
    EXPECT_LT(steps, 200);
    EXPECT_NEAR(Heading(person), -std::numbers::pi_v<float> / 2.0f, kLookFacingTolerance);
    EXPECT_TRUE(m_Look->GetActiveList().empty());
}

TEST_F(LookTest, ATargetThatDiesStopsTheTurnAndTheLookFails)
{
    const uint16_t person = PersonAt(10.5f, 10.5f, 0.0f);
    const uint16_t target = PersonAt(12.5f, 10.5f);
    ASSERT_EQ(Look(person, HandleOf(target)), kBehaviorStatusRunning);
    ASSERT_EQ(m_Look->GetUsedIds().size(), 1u);
    const uint16_t look = m_Look->GetUsedIds().front();
    m_People->DestroyInstance(target, nullptr, nullptr);
    EXPECT_TRUE(m_Look->GetActiveList().empty());
    EXPECT_EQ(m_Look->GetTargetHandle(look), kNoInstanceHandle);
    const float heading = Heading(person);
    Step(1.0f);
    EXPECT_EQ(Heading(person), heading);
    EXPECT_EQ(m_Look->Update(look, m_People, person), kBehaviorStatusFailed);
}
