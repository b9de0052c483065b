// The gather jobs and the gatherers' group: the target tests of gather and crop jobs for orders
// and areas, the gather job's step, the gather order's job kinds, the resources the local map
// offers, and the picked resources with their orders, panel and record.
#include "game/sim/work/TaskGather.h"

#include "tests/game/sim/service/GatherTestSupport.h"

#include <algorithm>
#include <cstring>

namespace
{
// Follows gathering from a group's picked resource down to a worker at a bush. Picking a resource
// through SetResourceSelected gives the group an order for it, updating that order creates jobs at
// sources that hold the resource, and a job's Step starts the gather behaviour. Ownership runs the
// same way, from group to order to job, so unpicking or disbanding takes the orders away.
// Resources are named by whole-kind handles, bushes by instance handles, and the two aren't
// interchangeable.
class TaskGatherTest : public GatherTest
{
protected:
    // The base fixture is set up first, and the node types are registered before MakeEntity asks
    // for nodes of those types.
    void SetUp() override
    {
        GatherTest::SetUp();
        RegisterNodeType(u"Entity:Task:Gather", u"", &CreateKeptNode<CEntityTaskGather>, true);
        RegisterNodeType(u"Entity:Task:Crop", u"", &CreateKeptNode<CEntityTaskCrop>, true);
        RegisterNodeType(u"Entity:Order:Gather", u"", &CreateKeptNode<CEntityOrderGather>, true);
        RegisterNodeType(u"Entity:Work:Gather", u"", &CreateNewNode<CEntityWorkGather>, true);
        m_Tasks = MakeEntity<CEntityTaskGather>(u"Entity:Task:Gather", u"Task/Gather/Entity", 16);
        m_Crops = MakeEntity<CEntityTaskCrop>(u"Entity:Task:Crop", u"Task/Crop/Entity", 16);
        m_Orders = MakeEntity<CEntityOrderGather>(u"Entity:Order:Gather", u"Order/Gather/Entity", 16);
        m_Groups = MakeEntity<CEntityWorkGather>(u"Entity:Work:Gather", u"Work/Gather/Entity", 4);
    }
    uint16_t Group()
    {
        const uint16_t id = m_Groups->CreateInstance(kNoInstanceHandle, 0);
        EXPECT_NE(id, kNoInstanceId);
        return id;
    }
    // A handle with kNoInstanceId as its row stands for the resource kind as a whole; selections
    // and order targets use this form.
    uint32_t Whole(CEntityResource* resource) const { return resource->GetInstanceHandle(kNoInstanceId); }

    CEntityTaskGather* m_Tasks = nullptr;
    CEntityTaskCrop* m_Crops = nullptr;
    CEntityOrderGather* m_Orders = nullptr;
    CEntityWorkGather* m_Groups = nullptr;
};
} // namespace

// The list holds only job kinds whose entity exists, in a fixed order with gather before crop.
// Creating a strip entity in the fixture would change the expected size.
TEST_F(TaskGatherTest, TheOrderOffersGatherCropAndStripJobsThatLive)
{
    const std::vector<CTask*>& types = m_Orders->GetTaskTypes();
    ASSERT_EQ(types.size(), 2u) << "no strip job entity in this game";
    EXPECT_EQ(types[0], m_Tasks);
    EXPECT_EQ(types[1], m_Crops);
    EXPECT_EQ(m_Tasks->GetTargetServiceKind(), kComponentKindServiceGather);
}

// Whether a bush is usable depends on who asks: the same bush on the same claimed cell is refused
// to an order and granted to a group.
TEST_F(TaskGatherTest, AnOrderKeepsOffWhatStandsOnAnAreaAndDoesNotCropAWholeKindsSource)
{
    const uint16_t order = m_Orders->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(order, kNoInstanceId);
    const uint16_t group = Group();
    const uint16_t bush = Bush(12.5f, 12.5f, 5.0f);
    EXPECT_TRUE(m_Tasks->IsTargetUsable(*m_Orders, order, BushHandle(bush)));
    EXPECT_FALSE(m_Crops->IsTargetUsable(*m_Orders, order, BushHandle(bush))) << "gathered, not cropped";
    m_Stock.DecreaseAmount(bush, 5.0f);
    EXPECT_FALSE(m_Tasks->IsTargetUsable(*m_Orders, order, BushHandle(bush))) << "nothing to gather";
    // Refilled so that the next refusal comes from the area and not from an empty bush.
    m_Stock.AddResource(bush, 5.0f, 0.0f);

    // An area claims the bush's cell: the order keeps off, a group's own job does not.
    SetLayer(kOccupancyAreas, 12, 12, MakeInstanceHandle(m_Tasks->GetEntityTypeId(), 3));
    EXPECT_FALSE(m_Tasks->IsTargetUsable(*m_Orders, order, BushHandle(bush)));
    EXPECT_TRUE(m_Tasks->IsTargetUsable(*m_Groups, group, BushHandle(bush)));
    EXPECT_FALSE(m_Crops->IsTargetUsable(*m_Orders, order, BushHandle(bush)));
}

TEST_F(TaskGatherTest, TheJobsStepStartsTheGatherBehaviourAtItsTarget)
{
    const uint16_t group = Group();
    const uint16_t bush = Bush(12.5f, 12.5f, 5.0f);
    const uint16_t job = m_Tasks->CreateFor(*m_Groups, group, BushHandle(bush));
    ASSERT_NE(job, kNoInstanceId);
    const uint16_t person = Worker();
    // Step is called from the actor's idle hook, so the behaviour starts during the worker's own
    // Think and lands on that worker's stack.
    m_Actor.idle = [this, job](uint16_t row) {
        return static_cast<BehaviorStatus>(m_Tasks->Step(job, *m_People, row));
    };
    m_Actor.Think(person);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusRunning);
    ASSERT_EQ(m_Actor.GetStack(person).size(), 1u);
    EXPECT_EQ(HandleTypeId(m_Actor.GetStack(person)[0]), m_Gather->GetEntityTypeId());
    // The worker counts as an occupant of the bush as soon as the behaviour starts.
    EXPECT_EQ(m_Service.GetOccupants(bush), 1u);
    EXPECT_EQ(m_Tasks->Step(kNoInstanceId, *m_People, person), kBehaviorStatusNotPossible);
}

// The list is filled only while the local map is ready, and both the direct rebuild and the hour
// message fill it. The play input message empties it again.
TEST_F(TaskGatherTest, TheGatherableListNamesTheResourcesOfTheMapsSourcesOnceAndInOrder)
{
    Map()->OnEvent(kGameMessagePlayInput, nullptr, kNoInstanceHandle);
    m_Groups->RebuildGatherable();
    EXPECT_TRUE(m_Groups->GetGatherableResources().empty()) << "the local map is not ready";
    Map()->OnEvent(kGameMessageLocalMapCreated, nullptr, kNoInstanceHandle);
    ASSERT_TRUE(Map()->IsMapReady());
    // A second kind of source of berries and one of stone.
    auto* more = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Vegetal/Heap", 4);
    CComponentStorageFixed stock;
    CComponentGather service;
    stock.SetOwner(more);
    service.SetOwner(more);
    stock.StorageResourceProperty().SetNode(m_Stone->GetHandle());
    m_Groups->OnEvent(kGameMessageHour, nullptr, kNoInstanceHandle);
    std::vector<uint32_t> expected = {Whole(m_Berries), Whole(m_Stone)};
    // The list is sorted by handle value, which depends on type ids, so the expectation is sorted
    // instead of assuming berries come before stone.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(m_Groups->GetGatherableResources(), expected);
    // Both components are locals attached to an entity that outlives them, so they are detached
    // before the test ends.
    stock.SetOwner(nullptr);
    service.SetOwner(nullptr);
    Map()->OnEvent(kGameMessagePlayInput, nullptr, kNoInstanceHandle);
    m_Groups->OnEvent(kGameMessagePlayInput, nullptr, kNoInstanceHandle);
    EXPECT_TRUE(m_Groups->GetGatherableResources().empty());
}

// Picking is idempotent: the second pick of berries returns true as well but adds neither an entry
// nor an order, so two resources give two orders after three calls.
TEST_F(TaskGatherTest, PickingAResourceTwiceKeepsOneEntryAndUnpickingCancelsItsOrder)
{
    const uint16_t group = Group();
    EXPECT_TRUE(m_Groups->SetResourceSelected(group, Whole(m_Berries), true));
    EXPECT_TRUE(m_Groups->SetResourceSelected(group, Whole(m_Berries), true));
    EXPECT_TRUE(m_Groups->SetResourceSelected(group, m_Stone->GetInstanceHandle(kNoInstanceId), true));
    std::vector<uint32_t> both = {Whole(m_Berries), Whole(m_Stone)};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(m_Groups->GetSelection(group), both);
    // The addresses are compared, not the contents: the group's target list is the selection
    // itself, so a change to one is a change to the other.
    EXPECT_EQ(&m_Groups->GetTargetList(group), &m_Groups->GetSelection(group));
    EXPECT_EQ(m_Orders->GetInstanceCount(), 2u) << "one order per picked resource";
    EXPECT_NE(m_Orders->FindFor(*m_Groups, group, Whole(m_Berries)), kNoInstanceId);

    EXPECT_TRUE(m_Groups->SetResourceSelected(group, Whole(m_Berries), false));
    EXPECT_EQ(m_Groups->GetSelection(group), std::vector<uint32_t>{Whole(m_Stone)});
    EXPECT_EQ(m_Orders->FindFor(*m_Groups, group, Whole(m_Berries)), kNoInstanceId);
    EXPECT_EQ(m_Orders->GetInstanceCount(), 1u);

    // Nothing for a row that is not live or a handle that names no resource.
    EXPECT_FALSE(m_Groups->SetResourceSelected(3, Whole(m_Berries), true));
    // A bush handle is valid in form but names a source, not a resource, so it is refused.
    EXPECT_FALSE(m_Groups->SetResourceSelected(group, BushHandle(0), true));
    EXPECT_FALSE(m_Groups->SetResourceSelected(group, kNoInstanceHandle, true));
    EXPECT_TRUE(m_Groups->GetSelection(99).empty());
}

TEST_F(TaskGatherTest, TheSelectionsKeepWithTheSavedGameAndADamagedRecordIsRefused)
{
    const uint16_t group = Group();
    m_Groups->SetResourceSelected(group, Whole(m_Stone), true);
    m_Groups->SetResourceSelected(group, Whole(m_Berries), true);
    // Taken as a copy, because loading replaces the selections that GetSelection refers to.
    const std::vector<uint32_t> picked = m_Groups->GetSelection(group);
    const std::vector<uint8_t> record = Save(*m_Groups);
    ASSERT_TRUE(Load(*m_Groups, record));
    EXPECT_EQ(m_Groups->GetSelection(group), picked);

    // The last record is the selections: u32 lists, then per list u32 n and n handles. A count of
    // lists beyond the group's count limit is refused and leaves every selection empty.
    const size_t tail = 4 + m_Groups->GetCountLimit() * 4 + picked.size() * 4;
    ASSERT_GT(record.size(), tail);
    std::vector<uint8_t> damaged = record;
    const uint32_t lists = 1000;
    std::memcpy(damaged.data() + record.size() - tail, &lists, 4);
    // The refused load doesn't bring back the earlier picks: the group's selection ends up empty.
    EXPECT_FALSE(Load(*m_Groups, damaged));
    EXPECT_TRUE(m_Groups->GetSelection(group).empty());
    EXPECT_GE(m_Log.Take(u"Loading saved game"), 1u);
}

TEST_F(TaskGatherTest, APickedResourcesOrderListsGatherJobsAtTheSourcesThatHoldIt)
{
    const uint16_t group = Group();
    const uint16_t near = Bush(12.5f, 12.5f, 5.0f);
    Bush(20.5f, 12.5f, 5.0f);
    // A bush with no berries standing among the stocked ones, to show that jobs depend on stock
    // and not only on the kind of source.
    const uint16_t empty = Bush(16.5f, 16.5f, 0.0f);
    ASSERT_TRUE(m_Groups->SetResourceSelected(group, Whole(m_Berries), true));
    const uint16_t order = m_Orders->FindFor(*m_Groups, group, Whole(m_Berries));
    ASSERT_NE(order, kNoInstanceId);
    EXPECT_EQ(m_Orders->UpdateOrderAndDistribute(order), 1u);
    // The jobs stand at bushes that hold berries, the nearest among them; the order owns them.
    std::vector<uint32_t> targets;
    for (uint16_t job : m_Tasks->GetUsedIds())
        targets.push_back(m_Tasks->GetTarget(job));
    // Only the nearest stocked bush is required; whether the one at x 20.5 gets a job too is left
    // open.
    EXPECT_NE(std::find(targets.begin(), targets.end(), BushHandle(near)), targets.end());
    EXPECT_EQ(std::find(targets.begin(), targets.end(), BushHandle(empty)), targets.end()) << "nothing to gather";
    EXPECT_FALSE(targets.empty());
    for (uint16_t job : m_Tasks->GetUsedIds())
        EXPECT_EQ(m_Tasks->GetOwnerOf(job), m_Orders->GetInstanceHandle(order));
}

// The request alone ends the group within the call, with no frame or hour message in between, so a
// caller must not use the row afterwards.
TEST_F(TaskGatherTest, AnAcceptedDisbandRequestEndsTheGroupAtOnce)
{
    const uint16_t group = Group();
    m_Groups->SetResourceSelected(group, Whole(m_Berries), true);
    ASSERT_EQ(m_Orders->GetInstanceCount(), 1u);
    m_Groups->GetDisband().RequestDisband(group);
    EXPECT_FALSE(m_Groups->IsInstanceLive(group));
    EXPECT_EQ(m_Orders->GetInstanceCount(), 0u) << "the group's orders went with it";
}
