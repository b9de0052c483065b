// The bury behaviour: a whole burial (the body carried into the best tomb, the job's step done), no
// tomb at all, a worker who already carries a body going straight to a tomb, the cancel that gets
// rid of a carried body (into the building the worker stands in, or onto a free spot nearby), and
// the spots kept with the saved game.
#include "tests/game/sim/work/BuryTestSupport.h"

#include "game/sim/behavior/Actor.h"

#include <algorithm>
#include <cmath>

namespace
{
class BuryTest : public BuryTestBase
{
protected:
    /// A bury instance of the worker in the given step state.
    uint16_t Burying(uint16_t worker, uint8_t state = kBehaviorStepTodo)
    {
        const uint16_t id = m_Bury->CreateInstance(Alive()->GetInstanceHandle(worker), 0);
        if (id != kNoInstanceId)
            m_Bury->SetStepState(id, state);
        return id;
    }
    BehaviorStatus Update(uint16_t id, uint16_t worker, uint16_t body)
    {
        CEntityBehaviorBury::SetBodySlot(BodyHandle(body));
        return m_Bury->Update(id, Alive(), worker);
    }
};
} // namespace

TEST_F(BuryTest, TheKindOccupiesContainerPlaces)
{
    const CBehaviorTypeInfo* info = FindBehaviorTypeInfo(u"Entity:Behavior:Bury");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->service);
    EXPECT_EQ(m_Bury->GetServiceKind(), info->serviceKind);
    EXPECT_EQ(m_Bury->GetServiceKind(), kComponentKindServiceContainer);
    EXPECT_FALSE(m_Bury->CanNeverRun());
}

TEST_F(BuryTest, TheBodyIsCarriedIntoTheBestTombAndTheJobIsDone)
{
    const uint16_t worker = Worker();
    const uint16_t body = Body();
    const uint16_t far = Tomb(20, 20);
    const uint16_t near = Tomb(10, 10);
    const uint16_t job = Job(body);
    ASSERT_NE(job, kNoInstanceId);
    // The job's step runs the behaviour on the worker's stack under the body's key.
    EXPECT_EQ(m_Task->Step(job, *Alive(), worker), kBehaviorStatusDone);
    EXPECT_EQ(ContainerOf(body), TombHandle(near));
    EXPECT_EQ(m_Tombs->contents.GetContents(near)->size(), 1u);
    EXPECT_TRUE(m_Tombs->contents.GetContents(far)->empty());
    EXPECT_EQ(Alive()->GetCarried(worker), kNoInstanceHandle);
    const std::vector<uint32_t>& links = Dead()->GetLinkLists()[body];
    EXPECT_EQ(std::count(links.begin(), links.end(), Alive()->GetInstanceHandle(worker)), 0)
        << "the carrier's link is gone";
    // The finished instance gave its place back and left the stack.
    EXPECT_EQ(m_Tombs->place.GetOccupants(near), 0u);
    EXPECT_TRUE(m_Bury->GetUsedIds().empty());
    EXPECT_EQ(CEntityBehaviorBury::GetBodySlot(), kNoInstanceHandle) << "the slot is the start's only";
}

TEST_F(BuryTest, WithoutAUsableTombTheBurialFailsAndALostTombIsSoughtAgain)
{
    const uint16_t worker = Worker();
    const uint16_t body = Body();
    const uint16_t id = Burying(worker);
    EXPECT_EQ(Update(id, worker, body), kBehaviorStatusNotPossible);
    EXPECT_EQ(ContainerOf(body), kNoInstanceHandle);
    EXPECT_EQ(Alive()->GetCarried(worker), kNoInstanceHandle);

    // On the way to the tomb it fills up: another one is sought.
    const uint16_t full = Tomb(10, 10);
    const uint16_t other = Tomb(20, 20);
    const uint16_t walking = Burying(worker, kBehaviorStepEnabled);
    ASSERT_EQ(m_Bury->SetService(walking, TombHandle(full)), TombHandle(full));
    ASSERT_TRUE(Alive()->Carry(worker, BodyHandle(body)));
    for (int i = 0; i < 3; ++i)
        Dead()->GetLocation().SetContainer(Body(), TombHandle(full));
    EXPECT_EQ(Update(walking, worker, body), kBehaviorStatusDone);
    EXPECT_EQ(ContainerOf(body), TombHandle(other));
    EXPECT_EQ(Alive()->GetCarried(worker), kNoInstanceHandle);
}

TEST_F(BuryTest, AWorkerCarryingABodyGoesStraightToATombAndTheJobsBodyKeepsItsJob)
{
    const uint16_t worker = Worker();
    const uint16_t body = Body();
    const uint16_t carried = Body();
    const uint16_t tomb = Tomb(10, 10);
    const uint16_t job = Job(body);
    const uint16_t carriedJob = Job(carried);
    ASSERT_NE(carriedJob, kNoInstanceId);
    ASSERT_TRUE(Alive()->Carry(worker, BodyHandle(carried)));
    const uint16_t id = Burying(worker);
    // The carried body rests; the job's own body was never picked up and waits for its burial.
    EXPECT_EQ(Update(id, worker, body), kBehaviorStatusNotPossible);
    EXPECT_EQ(ContainerOf(carried), TombHandle(tomb));
    EXPECT_EQ(ContainerOf(body), kNoInstanceHandle);
    EXPECT_EQ(Alive()->GetCarried(worker), kNoInstanceHandle);
    EXPECT_FALSE(m_Task->IsInstanceLive(carriedJob)) << "the body at rest needs no burial";
    EXPECT_TRUE(m_Task->IsInstanceLive(job));
}

TEST_F(BuryTest, AnAbandonedBurialLeavesTheBodyInTheWorkersBuildingOrOnAFreeSpotNearby)
{
    const uint16_t worker = Worker();
    const uint16_t body = Body();
    const uint16_t tomb = Tomb(14, 14);
    // Nothing in the hands, or the body already laid down: done at once.
    const uint16_t idle = Burying(worker, kBehaviorStepMove);
    EXPECT_TRUE(m_Bury->Cancel(idle, Alive(), worker));
    ASSERT_TRUE(Alive()->Carry(worker, BodyHandle(body)));
    EXPECT_TRUE(m_Bury->Cancel(Burying(worker, kBehaviorStepDone), Alive(), worker));
    EXPECT_EQ(Alive()->GetCarried(worker), BodyHandle(body));

    // Inside a building the body stays there.
    Alive()->GetLocation().SetContainer(worker, TombHandle(tomb));
    const uint16_t inside = Burying(worker, kBehaviorStepEnabled);
    EXPECT_TRUE(m_Bury->Cancel(inside, Alive(), worker));
    EXPECT_EQ(ContainerOf(body), TombHandle(tomb));
    EXPECT_EQ(Alive()->GetCarried(worker), kNoInstanceHandle);
    EXPECT_EQ(m_Bury->GetStepState(inside), kBehaviorStepDone);
    Alive()->GetLocation().SetContainer(worker, kNoInstanceHandle);
    const PlacementRecord outside = Alive()->GetLocation().GetPosition(worker);

    // On the map it is laid on the first free spot around the worker, never under the worker.
    Dead()->GetLocation().SetContainer(body, kNoInstanceHandle);
    ASSERT_TRUE(Alive()->Carry(worker, BodyHandle(body)));
    const uint16_t open = Burying(worker, kBehaviorStepEnabled);
    EXPECT_TRUE(m_Bury->Cancel(open, Alive(), worker));
    const PlacementRecord spot = m_Bury->GetSpot(open);
    EXPECT_EQ(spot.height, FLT_MAX);
    EXPECT_EQ(spot.angle, FLT_MAX);
    EXPECT_LE(std::fabs(spot.x - outside.x), 1.0f);
    EXPECT_LE(std::fabs(spot.y - outside.y), 1.0f);
    EXPECT_FALSE(spot.x == outside.x && spot.y == outside.y);
    EXPECT_EQ(ContainerOf(body), kNoInstanceHandle);
    const PlacementRecord laid = Dead()->GetLocation().GetPosition(body);
    EXPECT_FLOAT_EQ(laid.x, spot.x);
    EXPECT_FLOAT_EQ(laid.y, spot.y);
    EXPECT_FLOAT_EQ(laid.height, 10.0f) << "on the ground";
    EXPECT_EQ(Alive()->GetCarried(worker), kNoInstanceHandle);
    EXPECT_EQ(m_Bury->GetStepState(open), kBehaviorStepDone);
}

TEST_F(BuryTest, TheSpotsAreKeptWithTheSavedGameAndADamagedRecordStartsThemAfresh)
{
    const uint16_t worker = Worker();
    const uint16_t body = Body();
    ASSERT_TRUE(Alive()->Carry(worker, BodyHandle(body)));
    const uint16_t id = Burying(worker, kBehaviorStepEnabled);
    ASSERT_TRUE(m_Bury->Cancel(id, Alive(), worker));
    const PlacementRecord spot = m_Bury->GetSpot(id);
    ASSERT_TRUE(spot.IsPlaced());

    const std::vector<uint8_t> record = Save(*m_Bury);
    ASSERT_TRUE(Load(*m_Bury, record));
    EXPECT_EQ(m_Bury->GetSpots().size(), 16u);
    EXPECT_FLOAT_EQ(m_Bury->GetSpot(id).x, spot.x);
    EXPECT_FLOAT_EQ(m_Bury->GetSpot(id).y, spot.y);
    EXPECT_EQ(m_Bury->GetSpot(id).angle, FLT_MAX);
    EXPECT_EQ(m_Bury->GetStepState(id), kBehaviorStepDone) << "the base's record follows";

    // A count beyond the capacity is damage.
    std::vector<uint8_t> damaged = record;
    damaged[0] = 0xFF;
    damaged[1] = 0xFF;
    EXPECT_FALSE(Load(*m_Bury, damaged));
    EXPECT_EQ(TakeLog(u"the saved burial spots are damaged"), 1u);
    TakeLog(u"");
    EXPECT_EQ(m_Bury->GetSpots().size(), 16u);
    EXPECT_FALSE(m_Bury->GetSpot(id).IsPlaced());
}
