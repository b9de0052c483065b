// Task entities: jobs listed in their owner's task set under a key, found again, cancelled and
// destroyed; the task traits that tell whether tools and resources are within a job's reach; the
// messages, debug text and saved record of the tasks.
#include "tests/game/sim/service/StoreTestSupport.h"

#include "game/sim/location/EmbeddedComponents.h"
#include "game/sim/location/LocationLinked.h"
#include "game/sim/work/Task.h"
#include "game/sim/work/TaskSet.h"
#include "tests/support/EntityRecord.h"

#include <set>
#include <string>

namespace
{
/// A job whose tool kind, needed resource and validity the test sets; it stands where the test
/// links it, so what it can reach is measured there.
class CTestJobs final : public CTaskKeyed
{
public:
    using CTaskKeyed::CTaskKeyed;
    // Members are destroyed before the base class destructor runs, so location has to leave the
    // entity here, while it still exists.
    ~CTestJobs() override { DetachEmbeddedComponents(*this, {&location}); }
    void OnCreate() override
    {
        // Starting from the detached state keeps a repeated OnCreate from attaching location a
        // second time.
        DetachEmbeddedComponents(*this, {&location});
        CTaskKeyed::OnCreate();
        AttachEmbeddedComponents(*this, {&location});
    }
    void Destroy() override
    {
        DetachEmbeddedComponents(*this, {&location});
        CTaskKeyed::Destroy();
    }
    // An id stays in the set after its job is destroyed, so a later job that gets the same id
    // would be invalid from the start.
    bool IsStillValid(uint16_t id) override { return invalid.count(id) == 0; }
    uint32_t GetToolKind() override { return tool; }
    // The same entity is needed by all jobs of this type; null means that no resource is needed.
    CEntityResource* GetNeededResource(uint16_t) override { return needed; }
    bool FlagsResourceLack(uint16_t) override { return flagsLack; }

    CComponentLocationTarget location;
    std::set<uint16_t> invalid;
    uint32_t tool = 0;
    CEntityResource* needed = nullptr;
    bool flagsLack = true;
};

/// Refuses every creation (40) of its owner's instances.
class CRefuseCreation final : public CComponent
{
public:
    CRefuseCreation() : CComponent(u"Refuse", 60) {}
    bool OnInstanceMessage(uint16_t, uint32_t code, uint32_t, MessageWord) override
    {
        // False for the creation message alone, so messages about instances that already exist
        // pass unhindered.
        return code != kInstanceMessageCreated;
    }
};

// Fixture with one owner instance, m_Owner of m_Owners, whose task set is shared by two task
// entities, m_Jobs and m_Others. Tests make jobs through either entity and compare what the set
// lists with what is live in the entity's pool. People, piles and goods come from StoreTest.
class TaskTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        // Craft and Trade use the same class, so the jobs of m_Jobs and m_Others differ just in
        // the entity they belong to, which is what the lookups have to tell apart.
        RegisterNodeType(u"Entity:Task:Craft", u"", &CreateNewNode<CTestJobs>, true);
        RegisterNodeType(u"Entity:Task:Trade", u"", &CreateNewNode<CTestJobs>, true);
        RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<CEntity>, true);
        MakeEntity<CEntityBase>(u"Entity:Global", u"Global/Entity");
        // The order of these names fixes the indexes into m_Traits: kToolAvailable,
        // kResourceAvailable and kResourceLack below must follow it.
        for (const char16_t* name : {u"ToolAvailable", u"ResourceAvailable", u"ResourceLack"})
        {
            const std::u16string folder = std::u16string(u"Trait/List/") + name;
            m_Traits.push_back(MakeEntity<CEntityTrait>(u"Entity:Trait", folder + u"/Entity"));
            MakeNode(u"Group:File", u"Tarvion/Entity/" + folder);
        }
        m_Owners = MakeEntity<CEntity>(u"Entity:Object", u"Hut/Entity");
        // The set joins the owner before the create message and before the first instance, so it
        // is present for both.
        m_Set.SetOwner(m_Owners);
        m_Owners->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Owner = m_Owners->CreateInstance(kNoInstanceHandle, 0);
        m_Jobs = MakeEntity<CTestJobs>(u"Entity:Task:Craft", u"Craft/Task");
        m_Others = MakeEntity<CTestJobs>(u"Entity:Task:Trade", u"Trade/Task");
        m_Tool.SetOwner(m_Stone);
    }
    void TearDown() override
    {
        // Both components are members of the fixture and outlive this call, so they let go of
        // their entities before the base fixture tears down.
        m_Tool.SetOwner(nullptr);
        m_Set.SetOwner(nullptr);
        StoreTest::TearDown();
    }

    /// The handles the owner's row lists, in order.
    std::vector<uint32_t> Listed() const
    {
        // New jobs go to the front, so index 0 is the job made last.
        std::vector<uint32_t> handles;
        for (uint32_t at = 0; at < m_Set.GetJobCount(m_Owner); ++at)
            handles.push_back(m_Set.GetJob(m_Owner, at));
        return handles;
    }
    /// A worker (an instance with an actor) on the job.
    uint16_t Worker(uint16_t job)
    {
        // With n people live the worker stands at x = 8.5 + n, so workers added one after another
        // do not share a spot.
        const uint16_t person = Person(8.5f + static_cast<float>(m_People->GetInstanceCount()), 6.5f);
        // An ASSERT would not compile here, since it returns without a value; a failed creation is
        // reported and the helper goes on.
        EXPECT_NE(person, kNoInstanceId);
        // This link is what makes the job count as worked on; without it the person would be a
        // bystander.
        CEntity::AddLink(m_Jobs, job, m_People, person);
        return person;
    }
    /// A job of the owner keyed by a pile, standing at it.
    uint16_t JobAt(uint16_t pile)
    {
        // The pile's handle serves twice: as the key in the owner's set, and below as the place
        // from which reach is measured.
        const uint16_t job = m_Jobs->CreateFor(*m_Owners, m_Owner, PileHandle(pile));
        EXPECT_NE(job, kNoInstanceId);
        m_Jobs->location.SetLinkedHandle(job, PileHandle(pile));
        return job;
    }
    // The second argument is an index into m_Traits, to be given as one of the constants below,
    // not a trait id.
    bool Has(uint16_t job, size_t trait) { return HasTrait(m_Jobs, job, m_Traits[trait]); }

    std::vector<CEntityTrait*> m_Traits;
    CEntity* m_Owners = nullptr;
    uint16_t m_Owner = kNoInstanceId;
    CComponentTaskSet m_Set;
    CTestJobs* m_Jobs = nullptr;
    CTestJobs* m_Others = nullptr;
    // SetUp gives this to m_Stone, so piles of stone count as chopping tools throughout these
    // tests.
    CComponentToolAttribute m_Tool{u"Chop", kComponentKindToolChop};
};

constexpr size_t kToolAvailable = 0;
constexpr size_t kResourceAvailable = 1;
constexpr size_t kResourceLack = 2;

TEST_F(TaskTest, JobsUnderOneKeyAreFoundLastMadeFirstAndEachDestructionTakesOnlyItsOwnEntry)
{
    const uint32_t key = 0x00120034u;
    // After the three creations the set lists second, other, first. All share one key, so a lookup
    // has to match the entity as well: m_Others passes over second to reach other, and m_Jobs
    // stops at second.
    const uint16_t first = m_Jobs->CreateFor(*m_Owners, m_Owner, key);
    const uint16_t other = m_Others->CreateFor(*m_Owners, m_Owner, key);
    const uint16_t second = m_Jobs->CreateFor(*m_Owners, m_Owner, key);
    ASSERT_NE(first, kNoInstanceId);
    ASSERT_NE(second, kNoInstanceId);
    EXPECT_NE(first, second) << "CreateFor lists a second job under the same key";
    EXPECT_EQ(m_Jobs->GetOwnerOf(second), m_Owners->GetInstanceHandle(m_Owner));
    EXPECT_EQ(m_Jobs->GetTarget(second), key);
    EXPECT_EQ(m_Jobs->GetGoalState(second), 0u);
    EXPECT_EQ(m_Jobs->GetOrCreateFor(*m_Owners, m_Owner, key), second) << "the last made is listed first";
    EXPECT_EQ(m_Jobs->FindFor(*m_Owners, m_Owner, key), second);
    EXPECT_EQ(m_Others->FindFor(*m_Owners, m_Owner, key), other) << "another entity's job is passed over";
    EXPECT_EQ(m_Jobs->FindFor(*m_Owners, m_Owner, key + 1), kNoInstanceId);
    EXPECT_EQ(m_Jobs->GetInstanceCount(), 2u);

    // Taking out the front entry leaves other, first. The entry of m_Others under the same key
    // must survive, and the next lookup by m_Jobs has to pass it to find first.
    m_Jobs->DestroyInstance(second, nullptr, nullptr);
    EXPECT_EQ(Listed(), (std::vector<uint32_t>{m_Others->GetInstanceHandle(other), m_Jobs->GetInstanceHandle(first)}));
    EXPECT_EQ(m_Jobs->GetOrCreateFor(*m_Owners, m_Owner, key), first);
    m_Jobs->DestroyInstance(first, nullptr, nullptr);
    EXPECT_EQ(Listed(), std::vector<uint32_t>{m_Others->GetInstanceHandle(other)});
    // A destroyed job's id no longer leads to an owner, so a stale id reads as having none.
    EXPECT_EQ(m_Jobs->GetOwnerOf(first), kNoInstanceHandle);

    // A whole entity's handle is the key of a job about a kind of thing.
    const uint16_t typed = m_Jobs->GetOrCreateForType(*m_Owners, m_Owner, m_Berries);
    EXPECT_EQ(m_Jobs->GetTarget(typed), MakeInstanceHandle(m_Berries->GetEntityTypeId(), kNoInstanceId));
    EXPECT_EQ(m_Jobs->GetOrCreateForType(*m_Owners, m_Owner, m_Berries), typed);
    EXPECT_NE(m_Jobs->CreateForType(*m_Owners, m_Owner, nullptr), kNoInstanceId) << "keyed -1 without an entity";
}

TEST_F(TaskTest, CancellingPrefersTheJobNobodyWorksOn)
{
    const uint32_t key = 7;
    // The idle job is made first and so is listed last. A cancel that simply took the first match
    // would hit the worked job and fail the test.
    const uint16_t idle = m_Jobs->CreateFor(*m_Owners, m_Owner, key);
    const uint16_t worked = m_Jobs->CreateFor(*m_Owners, m_Owner, key);
    Worker(worked);
    // A job here has one place, so a single linked worker fills it; the debug text shows the same
    // as 1/1, with a trailing space that is part of the text.
    EXPECT_FALSE(m_Jobs->HasFreePlace(worked));
    EXPECT_TRUE(m_Jobs->HasFreePlace(idle));
    std::u16string text;
    m_Jobs->GetDebugText(worked, text);
    EXPECT_EQ(text, m_Jobs->GetNameText() + u" 1/1 ");

    m_Jobs->CancelFor(*m_Owners, m_Owner, key);
    EXPECT_FALSE(m_Jobs->IsInstanceLive(idle)) << "the idle job goes although the worked one is listed first";
    EXPECT_TRUE(m_Jobs->IsInstanceLive(worked));
    m_Jobs->CancelFor(*m_Owners, m_Owner, key);
    EXPECT_FALSE(m_Jobs->IsInstanceLive(worked)) << "failing an idle one, any job under the key";
    EXPECT_TRUE(Listed().empty());
    // With nothing left under the key the call must do nothing.
    m_Jobs->CancelFor(*m_Owners, m_Owner, key);
    EXPECT_EQ(m_Jobs->GetInstanceCount(), 0u);
}

TEST_F(TaskTest, AnInvalidJobIsCancelledInsteadOfReturned)
{
    const uint16_t job = m_Jobs->GetOrCreateValidFor(*m_Owners, m_Owner, 5);
    ASSERT_NE(job, kNoInstanceId);
    EXPECT_EQ(m_Jobs->GetOrCreateValidFor(*m_Owners, m_Owner, 5), job);
    m_Jobs->invalid.insert(job);
    // The call that meets the invalid job cancels it and returns no id; it does not make a
    // replacement, as the empty list below shows. A caller has to be ready for kNoInstanceId.
    EXPECT_EQ(m_Jobs->GetOrCreateValidFor(*m_Owners, m_Owner, 5), kNoInstanceId);
    EXPECT_FALSE(m_Jobs->IsInstanceLive(job));
    EXPECT_TRUE(Listed().empty());
}

TEST_F(TaskTest, DestroyingAnOwnersJobsLeavesOtherEntitiesJobs)
{
    // Key 3 appears twice and the keys are unsorted, so the removal has to cope with neighbouring
    // and repeated entries while it shortens the list.
    for (uint32_t key : {3u, 1u, 3u, 2u})
        m_Jobs->CreateFor(*m_Owners, m_Owner, key);
    const uint16_t other = m_Others->CreateFor(*m_Owners, m_Owner, 2);
    const uint16_t elsewhere = m_Owners->CreateInstance(kNoInstanceHandle, 0);
    // Same task entity and a key used above, but another row of the owner entity: the row alone
    // protects this job.
    const uint16_t kept = m_Jobs->CreateFor(*m_Owners, elsewhere, 3);
    CTask::DestroyTasksOf(*m_Jobs, *m_Owners, m_Owner);
    EXPECT_EQ(Listed(), std::vector<uint32_t>{m_Others->GetInstanceHandle(other)});
    // Five jobs of m_Jobs were live, four of them under m_Owner, so one remains.
    EXPECT_EQ(m_Jobs->GetInstanceCount(), 1u);
    EXPECT_TRUE(m_Jobs->IsInstanceLive(kept));
}

TEST_F(TaskTest, WithoutATaskSetOrWhenRefusedNothingIsMadeOrListed)
{
    auto* plain = MakeEntity<CEntity>(u"Entity:Object", u"Plain/Entity");
    const uint16_t row = plain->CreateInstance(kNoInstanceHandle, 0);
    // This entity was given no task set, so there is nowhere to list a job. Creating must then
    // fail without leaving an unlisted instance behind, and finding, cancelling and destroying
    // must put up with the missing set.
    EXPECT_EQ(m_Jobs->CreateFor(*plain, row, 1), kNoInstanceId);
    EXPECT_EQ(m_Jobs->GetOrCreateFor(*plain, row, 1), kNoInstanceId);
    EXPECT_EQ(m_Jobs->FindFor(*plain, row, 1), kNoInstanceId);
    m_Jobs->CancelFor(*plain, row, 1);
    m_Jobs->DestroyTasksOf(*plain, row);
    EXPECT_EQ(m_Jobs->GetInstanceCount(), 0u);

    CRefuseCreation refuse;
    // Attached to the task entity, not to the owner, because the creation to be refused is that of
    // the job instance.
    refuse.SetOwner(m_Jobs);
    EXPECT_EQ(m_Jobs->CreateFor(*m_Owners, m_Owner, 1), kNoInstanceId);
    EXPECT_EQ(m_Jobs->GetInstanceCount(), 0u);
    EXPECT_TRUE(Listed().empty()) << "a refused job is unlisted again";
    // The component is a local and has to be detached before it goes out of scope; the creations
    // below would be refused too if it stayed.
    refuse.SetOwner(nullptr);

    // A full pool lists nothing either.
    m_Jobs->CountLimitProperty().Set(1);
    // The create message comes after the new limit is set, so the pool has room for one job: key 1
    // fits and key 2 is turned away.
    m_Jobs->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    EXPECT_NE(m_Jobs->CreateFor(*m_Owners, m_Owner, 1), kNoInstanceId);
    EXPECT_EQ(m_Jobs->CreateFor(*m_Owners, m_Owner, 2), kNoInstanceId);
    EXPECT_EQ(Listed().size(), 1u);
}

TEST_F(TaskTest, AReachableResourceShowsAndAWorkerOnTheJobClearsTheLack)
{
    m_Jobs->needed = m_Berries;
    // The job stands at a pile of stone, so its own place does not supply the berries it needs.
    const uint16_t spot = Pile(10, 10, m_Stone, 2.0f);
    const uint16_t job = JobAt(spot);
    // The resource traits are keyed by the handle of a whole entity, its type id with no instance,
    // and not by the pile that holds the goods.
    const uint32_t berries = MakeInstanceHandle(m_Berries->GetEntityTypeId(), kNoInstanceId);

    // No berries anywhere: the idle job shows the lack.
    m_Jobs->UpdateResourceAvailable(job);
    EXPECT_FALSE(Has(job, kResourceAvailable));
    EXPECT_TRUE(Has(job, kResourceLack));
    EXPECT_EQ(GetTraitKey(m_Jobs, job, m_Traits[kResourceLack]), berries);

    // A store of berries on the map.
    const uint16_t store = Pile(14, 10, m_Berries, 3.0f);
    m_Jobs->UpdateResourceAvailable(job);
    EXPECT_TRUE(Has(job, kResourceAvailable));
    EXPECT_EQ(GetTraitKey(m_Jobs, job, m_Traits[kResourceAvailable]), berries);
    EXPECT_FALSE(Has(job, kResourceLack));
    // This person is not linked to the job and carries nothing, so the answer has to come from the
    // pile within reach.
    const uint16_t stranger = Person(18.5f, 18.5f);
    EXPECT_TRUE(m_Jobs->HasResourceAvailable(job, *m_People, stranger));

    // The berries gone and a worker on the job: no lack shown, nothing available.
    m_Piles->DestroyInstance(store, nullptr, nullptr);
    const uint16_t worker = Worker(job);
    m_Jobs->UpdateResourceAvailable(job);
    EXPECT_FALSE(Has(job, kResourceAvailable));
    EXPECT_FALSE(Has(job, kResourceLack));
    EXPECT_FALSE(m_Jobs->HasResourceAvailable(job, *m_People, worker));
    // These berries are on the worker and in no pile, so they count for this worker's query.
    m_Carried.Add(worker, m_Berries, 1.0f);
    EXPECT_TRUE(m_Jobs->HasResourceAvailable(job, *m_People, worker)) << "the worker carries what is needed";

    // A job type that does not flag a lack never shows it.
    CEntity::RemoveLink(m_Jobs, job, m_People, worker);
    // With the worker taken off and no pile of berries left, the job is where it was at the start,
    // when it showed the lack. The flag alone now makes the difference.
    m_Jobs->flagsLack = false;
    m_Jobs->UpdateResourceAvailable(job);
    EXPECT_FALSE(Has(job, kResourceLack));
}

TEST_F(TaskTest, AToolWithinReachShowsToolAvailable)
{
    m_Jobs->tool = kComponentKindToolChop;
    // The job's own pile holds berries, which carry no tool attribute here, so a tool can come
    // only from the second pile.
    const uint16_t spot = Pile(10, 10, m_Berries, 2.0f);
    const uint16_t job = JobAt(spot);
    m_Jobs->UpdateToolAvailable(job);
    EXPECT_FALSE(Has(job, kToolAvailable));
    // Stone carries the chopping tool attribute here; one unit is a tool.
    const uint16_t axes = Pile(12, 12, m_Stone, 0.5f);
    m_Jobs->UpdateToolAvailable(job);
    EXPECT_FALSE(Has(job, kToolAvailable)) << "half a tool is none";
    // 0.5 + 0.5 gives exactly 1.0 in floating point, which just reaches the one unit that counts
    // as a tool.
    m_Piles->GetStorage().Add(axes, m_Stone, 0.5f);
    m_Jobs->UpdateToolAvailable(job);
    EXPECT_TRUE(Has(job, kToolAvailable));
    // Unlike the resource traits, this one is keyed by a fixed constant and does not tell which
    // entity is the tool.
    EXPECT_EQ(GetTraitKey(m_Jobs, job, m_Traits[kToolAvailable]), kToolAvailableKey);
    m_Piles->DestroyInstance(axes, nullptr, nullptr);
    m_Jobs->UpdateToolAvailable(job);
    EXPECT_FALSE(Has(job, kToolAvailable));
}

TEST_F(TaskTest, OnlyTaskTypesWithAToolOrAResourceRefreshTheirTraits)
{
    // The test leaves tool at 0 and needed at null, so the type has no reason to keep traits
    // although berries lie at the job's place.
    const uint16_t spot = Pile(10, 10, m_Berries, 2.0f);
    const uint16_t job = JobAt(spot);
    // A stale entry stays on a type that keeps no traits, whatever the frame or the load.
    SetTraitValue(m_Jobs, job, m_Traits[kResourceLack], 1.0f, kNoInstanceHandle);
    float minutes = 1.0f;
    m_Jobs->OnEvent(kGameMessageFrame, &minutes, kNoInstanceHandle);
    m_Jobs->OnInstanceMessage(job, kInstanceMessageTakeOver, kNoInstanceHandle, 0);
    EXPECT_TRUE(Has(job, kResourceLack));
    EXPECT_FALSE(m_Jobs->KeepsTaskTraits());

    // Needing berries (which lie within reach), one frame refreshes the only live job.
    m_Jobs->needed = m_Berries;
    EXPECT_TRUE(m_Jobs->KeepsTaskTraits());
    // The frame has to do both halves: remove the stale lack and set the available trait, since
    // the job's own pile holds the berries.
    m_Jobs->OnEvent(kGameMessageFrame, &minutes, kNoInstanceHandle);
    EXPECT_FALSE(Has(job, kResourceLack));
    EXPECT_TRUE(Has(job, kResourceAvailable));
    // Taking over refreshes too.
    m_Piles->DestroyInstance(spot, nullptr, nullptr);
    // The pile was the last source of berries and the job has no worker, so the refresh has to
    // bring the lack back.
    m_Jobs->OnInstanceMessage(job, kInstanceMessageTakeOver, kNoInstanceHandle, 0);
    EXPECT_TRUE(Has(job, kResourceLack));
}

TEST_F(TaskTest, APanelShowsTheOwnerOfTheJobsTargetUnderTarget)
{
    const uint16_t pile = Pile(10, 10, m_Berries, 1.0f);
    const uint16_t job = JobAt(pile);
    CNode* panel = MakeNode(u"Group", u"Panel");
    CNode* target = MakeNode(u"Group", u"Panel/Target");
    EXPECT_TRUE(CEntity::Send(*m_Jobs, job, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(panel)));
    // The job's key is the pile's handle, and the child named Target receives it as its tag;
    // unbinding the panel puts the tag back to -1.
    EXPECT_EQ(static_cast<uint32_t>(target->GetTag()), PileHandle(pile));
    CEntity::Send(*m_Jobs, job, kInstanceMessagePanelUnbound, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(target->GetTag(), -1);
    // A job keyed by no instance leaves the child alone.
    const uint16_t typed = m_Jobs->CreateForType(*m_Owners, m_Owner, nullptr);
    // The tag is -1 from the unbinding above, so any handle written for this job would show.
    CEntity::Send(*m_Jobs, typed, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(target->GetTag(), -1);
}

TEST_F(TaskTest, ADisbandRequestEndsTheJob)
{
    const uint16_t job = m_Jobs->CreateFor(*m_Owners, m_Owner, 9);
    // The job is gone from the pool and from the owner's list by the time Send returns false, so
    // the id must not be used after the request.
    EXPECT_FALSE(CEntity::Send(*m_Jobs, job, kInstanceMessageDisband, kNoInstanceHandle, 0));
    EXPECT_FALSE(m_Jobs->IsInstanceLive(job));
    EXPECT_TRUE(Listed().empty());
}

TEST_F(TaskTest, TheRecordKeepsOwnersStatesAndKeysAndRefusesMoreThanTheCountLimit)
{
    const uint16_t a = m_Jobs->CreateFor(*m_Owners, m_Owner, 0x00050006u);
    const uint16_t b = m_Jobs->CreateFor(*m_Owners, m_Owner, 17);
    // A new job starts in goal state 0, so 5 shows that the state came through the record.
    m_Jobs->SetGoalState(b, 5);
    const std::vector<uint8_t> record = SaveEntityRecord(*m_Jobs);
    const uint32_t version = m_Jobs->CountLimitVersionProperty().Get();
    // The record is read back into the entity that wrote it, and the jobs must return under their
    // old ids, because a and b are used again below.
    ASSERT_TRUE(LoadEntityRecord(*m_Jobs, record, version));
    EXPECT_TRUE(m_Jobs->IsInstanceLive(a));
    EXPECT_EQ(m_Jobs->GetOwnerOf(a), m_Owners->GetInstanceHandle(m_Owner));
    EXPECT_EQ(m_Jobs->GetTarget(a), 0x00050006u);
    EXPECT_EQ(m_Jobs->GetTarget(b), 17u);
    EXPECT_EQ(m_Jobs->GetGoalState(b), 5u);
    // Saving again must give the same bytes, which also covers fields that the checks above do not
    // read.
    EXPECT_EQ(SaveEntityRecord(*m_Jobs), record);

    // The same record read into a pool of 1 holds more owners than the pool can have.
    m_Jobs->CountLimitProperty().Set(1);
    EXPECT_FALSE(LoadEntityRecord(*m_Jobs, record, version));
    // The log is pumped before its entries are taken, so that the message of the failed load can
    // be counted.
    m_Log.Pump();
    EXPECT_GE(m_Log.Take(u"Craft/Task"), 1u) << "the failed load names the entity";
}
} // namespace
