// The task set: its lists under keys, the vacancy limits per owner kind, who may take a full
// row, the priority composed up the memberships, booking, the messages that destroy jobs, the
// priority control, the saved record and damaged records.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "engine/files/Stream.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/entity/StreamForms.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/work/TaskSet.h"
#include "game/sim/work/Work.h"
#include "tests/game/sim/work/WorkTestSupport.h"
#include "tests/support/VectorWriter.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

namespace
{
/// A work group's group component: its members, its job count and limit.
class CTestWorkGroup final : public CComponent, public CGroupMembers, public CWorkGroupJobs
{
public:
    CTestWorkGroup() : CComponent(u"Group", kComponentKindGroup, kComponentKindGroup) {}
    // The row argument is ignored, so all rows of the entity answer with the same list. One
    // assignment can thereby make two groups list each other. The pointer leads to the live
    // vector, so a test may change it between two calls.
    const std::vector<uint32_t>* GetMembers(uint16_t) const override { return &members; }
    uint32_t GetJobCount(uint16_t) const override { return jobs; }
    uint32_t GetJobLimit() const override { return limit; }
    std::vector<uint32_t> members;
    // With these defaults the vacancy limit is min(1, 5) = 1, so a single booking fills a group;
    // raising this count opens a place.
    uint32_t jobs = 1;
    uint32_t limit = 5;
};

// Gives the tests one farm row whose embedded task set stands under test, and two task kinds to
// fill it with. Components a test adds are attached to an entity here and detached again before
// the base fixture is torn down.
class TaskSetTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        // The types are registered before MakeEntity asks for them by name. The task types map to
        // test classes that take a target of any kind or a value set by the test, so a job needs
        // no real resource or building.
        RegisterNodeType(u"Entity:Task:Gather", u"", &CreateNewNode<CValuedGatherTask>, true);
        RegisterNodeType(u"Entity:Task:Build", u"", &CreateNewNode<TAnyTargetTask<CEntityTaskBuild>>, true);
        RegisterNodeType(u"Entity:Task:Chop", u"", &CreateNewNode<TAnyTargetTask<CEntityTaskChop>>, true);
        RegisterNodeType(u"Entity:Work:Gather", u"", &CreateNewNode<CEntityWorkGather>, true);
        RegisterNodeType(u"Entity:Migrant", u"", &CreateNewNode<CEntity>, true);
        m_Gathers = MakeEntity<CValuedGatherTask>(u"Entity:Task:Gather", u"Gather/Task");
        m_Builds = MakeEntity<TAnyTargetTask<CEntityTaskBuild>>(u"Entity:Task:Build", u"Build/Task");
        m_Farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm/Entity");
        m_Farm = m_Farms->CreateInstance(kNoInstanceHandle, 0);
        ASSERT_NE(m_Farm, kNoInstanceId);
    }
    void TearDown() override
    {
        // The owners are cleared before the base class tears down, because the components
        // themselves live in m_Owned until the fixture is destroyed. Without this step, entities
        // and components would still refer to each other while one side goes.
        for (CComponent* component : m_Attached)
            component->SetOwner(nullptr);
        LocationTest::TearDown();
    }

    /// Attaches the component and sizes it for a new game.
    void Attach(CComponent& component, CEntity& entity)
    {
        // The owner is set before the create event, so that the component already has its entity
        // when it sizes its rows.
        component.SetOwner(&entity);
        component.OnEvent(kGameMessageCreate, nullptr);
        m_Attached.push_back(&component);
    }
    /// A new component of the class, attached to the entity until the test ends.
    template <class TComponent>
    TComponent& Add(CEntity& entity)
    {
        // The vector holds pointers, so its growth moves no component and the references returned
        // earlier stay valid. The cast back to the class is sound because the object was made as
        // that class just before.
        m_Owned.push_back(std::make_unique<TComponent>());
        auto& component = static_cast<TComponent&>(*m_Owned.back());
        Attach(component, entity);
        return component;
    }

    /// A job listed under the key the least task kind unlists itself with.
    uint16_t Job(CEntity& owner, uint16_t row, CGoal& tasks)
    {
        // The target passed is kNoInstanceHandle, and that value also serves as the key. All jobs
        // made through this helper thus share one key on their row, and a newer one stands before
        // the older ones.
        return tasks.CreateFor(owner, row, kNoInstanceHandle);
    }

    CValuedGatherTask* m_Gathers = nullptr;
    TAnyTargetTask<CEntityTaskBuild>* m_Builds = nullptr;
    CEntityAreaFarm* m_Farms = nullptr;
    /// The farms' own task set: areas embed theirs.
    CComponentTaskSet& Set() { return m_Farms->GetTaskSet(); }
    uint16_t m_Farm = kNoInstanceId;
    // Pointers for detaching only; ownership of what Add made lies in m_Owned.
    std::vector<CComponent*> m_Attached;
    std::vector<std::unique_ptr<CComponent>> m_Owned;
};

TEST_F(TaskSetTest, JobsGoBeforeEqualKeysAndLeaveFromWhereTheyStand)
{
    // A handle carries the entity type in its upper 16 bits and the row in its lower 16, so these
    // are rows 1 to 3 of type 5.
    const uint32_t a = 0x00050001u, b = 0x00050002u, c = 0x00050003u;
    // Register returns the position taken. The list grows from [a] to [b, a], and then c under key
    // 20 goes after b and before a, which gives [b, c, a].
    EXPECT_EQ(Set().Register(m_Farm, a, 20), 0);
    EXPECT_EQ(Set().Register(m_Farm, b, 10), 0);
    EXPECT_EQ(Set().Register(m_Farm, c, 20), 1) << "before the equal key";
    EXPECT_EQ(Set().GetKeys(m_Farm), (std::vector<uint32_t>{10, 20, 20}));
    EXPECT_EQ(Set().GetJob(m_Farm, 1), c) << "the last registered comes first";
    EXPECT_EQ(Set().GetJob(m_Farm, 2), a);
    EXPECT_EQ(Set().GetJob(m_Farm, 3), kNoInstanceHandle);

    EXPECT_EQ(Set().Unregister(m_Farm, a, 10), -1) << "not under that key";
    // Unregister needs both the handle and its key, and returns the position the job had: a stood
    // last, at 2. The second try finds nothing and returns -1.
    EXPECT_EQ(Set().Unregister(m_Farm, a, 20), 2);
    EXPECT_EQ(Set().Unregister(m_Farm, a, 20), -1);
    EXPECT_EQ(Set().Register(200, a, 1), -1) << "a row beyond the count limit";
    EXPECT_EQ(Set().GetJobCount(m_Farm), 2u);
}

TEST_F(TaskSetTest, TheVacantLimitOverridesTheRuleAndRoundsHalvesAway)
{
    struct CCase
    {
        uint32_t limit;
        float priority;
        uint32_t expected;
    };
    // The limit is round(limit x priority), no lower than 1. So 3 x 0.5 = 1.5 gives 2, while 3 x
    // 0.1 = 0.3 rounds to 0 and is raised to 1. The last case would overflow 32 bits and must stay
    // at the largest value instead of wrapping.
    for (const CCase& c : {CCase{4, 0.5f, 2}, CCase{4, 1.0f, 4}, CCase{3, 0.1f, 1}, CCase{3, 0.5f, 2},
                           CCase{1, 0.0f, 1}, CCase{0xFFFFFFFFu, 100.0f, 0xFFFFFFFFu}})
    {
        Set().VacantLimitProperty().Set(c.limit);
        ASSERT_TRUE(Set().SetPriorityValue(m_Farm, c.priority));
        EXPECT_EQ(Set().GetVacancyLimit(m_Farm), c.expected) << c.limit << " at " << c.priority;
    }
    // Compares addresses, not values: looking the name up on the owner must lead to the very
    // property the set reads.
    EXPECT_EQ(m_Farms->GetProperty(u"TaskVacantLimit").As<CPropertyU32>(), &Set().VacantLimitProperty())
        << "the property stands on the owner";
}

TEST_F(TaskSetTest, AreasAndConstructionsTakeWorkersByTheirSize)
{
    // A farm of 40 cells: max(40 x 0.031, 1) = 1.24, at neutral priority round(1.24) = 1; at 1.0
    // round(2.48) = 2.
    std::vector<GridCell> cells;
    for (uint32_t x = 4; x < 14; ++x)
        for (uint32_t y = 4; y < 8; ++y)
            cells.push_back({x, y});
    ASSERT_TRUE(m_Farms->AddCells(m_Farm, cells));
    EXPECT_EQ(Set().GetVacancyLimit(m_Farm), 1u);
    // The neutral priority is 0.5 and scales by 1; 1.0 scales by 2, so the size term of 1.24
    // becomes 2.48.
    Set().SetPriorityValue(m_Farm, 1.0f);
    EXPECT_EQ(Set().GetVacancyLimit(m_Farm), 2u);

    // A build site of 16 cells: sqrt(16) x 0.5 = 2 at neutral priority.
    auto* sites = MakeEntity<CEntityAreaBuild>(u"Entity:Area:Build", u"Site/Entity");
    CComponentTaskSet& siteSet = sites->GetTaskSet();
    const uint16_t site = sites->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(site, kNoInstanceId);
    siteSet.SetPriorityValue(site, 0.5f);
    // Held back, or the cells' update would build at once and the site would go.
    sites->GetDisabled().Disable(site);
    std::vector<GridCell> square;
    for (uint32_t x = 20; x < 24; ++x)
        for (uint32_t y = 20; y < 24; ++y)
            square.push_back({x, y});
    ASSERT_TRUE(sites->AddCells(site, square));
    EXPECT_EQ(siteSet.GetVacancyLimit(site), 2u);

    // A construction of 3 by 4: round(1 x max(5 x 0.3, 1)) = round(1.5) = 2.
    auto* houses = MakeEntity<CFootprintEntity>(u"Entity:Construction:Structure", u"House/Entity");
    // The 5 in the formula is the diagonal of this footprint, sqrt(9 + 16).
    houses->location.SizeProperty().Set(U32X2{3, 4});
    // The set is attached before the house is spawned, so the new row starts with the priority of
    // 0.5 checked below.
    auto& houseSet = Add<CComponentTaskSet>(*houses);
    const uint16_t house = houses->location.SpawnAt(10.0f, 10.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(house, kNoInstanceId);
    EXPECT_EQ(houseSet.GetPriorityValue(house), 0.5f);
    EXPECT_EQ(houseSet.GetVacancyLimit(house), 2u);

    // An owner of an unlisted kind is never full.
    auto* objects = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Object/Entity");
    auto& objectSet = Add<CComponentTaskSet>(*objects);
    const uint16_t object = objects->location.SpawnAt(16.0f, 16.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(object, kNoInstanceId);
    // A thousand bookings are far beyond what the size rules above would allow, so a vacancy
    // afterwards shows that no such rule applies here.
    for (int i = 0; i < 1000; ++i)
        objectSet.Book(object);
    EXPECT_EQ(objectSet.GetVacancyLimit(object), kTaskSetUnlimited);
    EXPECT_TRUE(objectSet.HasVacancyFor(object, *objects, object));
}

// Once the bookings reach the limit, a newcomer is measured against the weakest member by what the
// group's jobs are worth to each. Membership is read from the person's work link, while the
// members to compare with come from the group's own list.
TEST_F(TaskSetTest, AFullWorkGroupAdmitsOnlyAClearlyBetterOutsider)
{
    auto* groups = MakeEntity<CEntityWorkGather>(u"Entity:Work:Gather", u"Work/Gather");
    auto& groupSet = Add<CComponentTaskSet>(*groups);
    auto& group = Add<CTestWorkGroup>(*groups);
    const uint16_t g = groups->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(g, kNoInstanceId);
    auto* people = MakeEntity<CEntity>(u"Entity:Migrant", u"People/Entity");
    auto& work = Add<CComponentWork>(*people);
    const uint16_t member = people->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t outsider = people->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(outsider, kNoInstanceId);
    group.members = {people->GetInstanceHandle(member)};
    // The values being compared are those of the group's listed jobs, so without a job here there
    // would be nothing to tell the outsider from the member.
    const uint16_t job = Job(*groups, g, *m_Gathers);
    ASSERT_NE(job, kNoInstanceId);
    m_Gathers->values = {{member, 0.4f}};
    // One booking against a limit of 1 makes the group full; only then does the comparison of
    // values decide.
    groupSet.Book(g);
    ASSERT_EQ(groupSet.GetVacancyLimit(g), 1u) << "min(1 job, JobLimit 5)";


    struct CCase
    {
        float outsider;
        bool admitted;
    };
    // The weakest member is worth 0.4. Being equal or slightly better is not enough: 0.45 is still
    // refused and 0.5 is let in, so workers of nearly the same value do not keep displacing each
    // other.
    for (const CCase& c : {CCase{0.5f, true}, CCase{0.44f, false}, CCase{0.45f, false}, CCase{0.4f, false},
                           CCase{0.0f, false}})
    {
        m_Gathers->values[outsider] = c.outsider;
        EXPECT_EQ(groupSet.HasVacancyFor(g, *people, outsider), c.admitted) << c.outsider;
    }
    // A member is always in; a group whose weakest member is worth nothing takes anyone better.
    work.SetGroup(member, groups->GetInstanceHandle(g));
    m_Gathers->values = {{member, 0.0f}, {outsider, 0.1f}};
    EXPECT_TRUE(groupSet.HasVacancyFor(g, *people, member));
    EXPECT_TRUE(groupSet.HasVacancyFor(g, *people, outsider));
    // Without a work link nobody gets into a full group.
    EXPECT_FALSE(groupSet.HasVacancyFor(g, *m_Farms, m_Farm));
    // The limit becomes min(2, 5) = 2 with one booking, so the group is no longer full and the
    // missing work link does not matter.
    group.jobs = 2;
    EXPECT_TRUE(groupSet.HasVacancyFor(g, *m_Farms, m_Farm)) << "a place is free again";
}

TEST_F(TaskSetTest, AJobValueSumCountsEachInstanceOnceThoughMembersLeadBack)
{
    auto* groups = MakeEntity<CEntityWorkGather>(u"Entity:Work:Gather", u"Work/Gather");
    Add<CComponentTaskSet>(*groups);
    auto& group = Add<CTestWorkGroup>(*groups);
    const uint16_t g = groups->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t sub = groups->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(Job(*groups, g, *m_Gathers), kNoInstanceId);
    // Values are keyed by the worker's row. The farm row plays the worker here, and the job is
    // worth 0.75 to it.
    m_Gathers->values = {{m_Farm, 0.75f}};
    // Every row lists itself and the other twice, as a damaged save may: without a guard the
    // sum branches into 2^n paths and never ends.
    const uint32_t a = groups->GetInstanceHandle(g);
    const uint32_t b = groups->GetInstanceHandle(sub);
    group.members = {a, b, a, b};
    uint32_t count = 0;
    // Only the first group lists a job. The sum visits it once and the second group once, though
    // both are named again in the members, so the job adds 0.75 a single time and the count ends
    // at 1.
    EXPECT_FLOAT_EQ(SumJobValue(*groups, g, *m_Farms, m_Farm, count), 0.75f);
    EXPECT_EQ(count, 1u);
}

TEST_F(TaskSetTest, APriorityIsComposedUpTheMembershipsToTheWorkGroup)
{
    // The list runs from the topmost group down to the row. The first entry, at least 0.125, times
    // 2 is the base. Later entries add their distance from 0.5 times the base, with a weight that
    // halves per step: {0.5, 1.0} gives 1 + 0.5 x 0.5 = 1.25, and {0.5, 0.5, 1.0} gives 1 + 0.25 x
    // 0.5 = 1.125.
    EXPECT_FLOAT_EQ(CComponentTaskSet::ComposePriority({0.5f, 0.5f, 0.5f}), 1.0f);
    EXPECT_FLOAT_EQ(CComponentTaskSet::ComposePriority({0.25f, 0.5f}), 0.5f);
    EXPECT_FLOAT_EQ(CComponentTaskSet::ComposePriority({0.5f, 1.0f}), 1.25f);
    EXPECT_FLOAT_EQ(CComponentTaskSet::ComposePriority({0.5f, 0.5f, 1.0f}), 1.125f);
    EXPECT_FLOAT_EQ(CComponentTaskSet::ComposePriority({0.0f}), 0.25f) << "the floor of 0.125, times 2";
    // The sum is 1 - 0.5 x 100.5 = -49.25, which is raised to the lower bound of 0.01, so a
    // composed priority never reaches zero or below.
    EXPECT_FLOAT_EQ(CComponentTaskSet::ComposePriority({0.5f, -100.0f}), 0.01f);
    EXPECT_FLOAT_EQ(CComponentTaskSet::ComposePriority({}), 1.0f);

    // Farm -> work group (stop) -> a group above it that is never read.
    auto* groups = MakeEntity<CEntityWorkGather>(u"Entity:Work:Gather", u"Work/Gather");
    auto& groupSet = Add<CComponentTaskSet>(*groups);
    auto& farmMembers = Add<CComponentMember>(*m_Farms);
    auto& groupMembers = Add<CComponentMember>(*groups);
    const uint16_t g = groups->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t above = groups->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(above, kNoInstanceId);
    farmMembers.AddGroup(m_Farm, groups->GetInstanceHandle(g));
    groupMembers.AddGroup(g, groups->GetInstanceHandle(above));
    groupSet.SetPriorityValue(g, 0.25f);
    // An extreme value on purpose: if the walk went past the work group, this entry would become
    // the base and the result would no longer be 0.625.
    groupSet.SetPriorityValue(above, 0.0f);
    Set().SetPriorityValue(m_Farm, 1.0f);
    // p = [0.25, 1.0]: x = 0.5, s = 0.5 x 0.5 x 0.5 = 0.125.
    EXPECT_FLOAT_EQ(Set().ComputePriority(m_Farm), 0.625f);
    // The scaled priority looks at the row alone, 2 x 1.0, and leaves the memberships out.
    EXPECT_FLOAT_EQ(Set().GetScaledPriority(m_Farm), 2.0f);

    // A job's priority starts at its owner.
    auto& jobSet = Add<CComponentTaskSet>(*m_Gathers);
    const uint16_t job = Job(*m_Farms, m_Farm, *m_Gathers);
    // The job's own value must not count. If it were a third entry, it would add 0.5 x 0.25 x 0.5
    // = 0.0625 and the result would be 0.6875.
    jobSet.SetPriorityValue(job, 1.0f);
    EXPECT_FLOAT_EQ(jobSet.ComputePriority(job), 0.625f);
}

TEST_F(TaskSetTest, MembershipsInACircleEndThePriorityWalkWithOneWarning)
{
    auto& members = Add<CComponentMember>(*m_Farms);
    const uint16_t other = m_Farms->CreateInstance(kNoInstanceHandle, 0);
    members.AddGroup(m_Farm, m_Farms->GetInstanceHandle(other));
    members.AddGroup(other, m_Farms->GetInstanceHandle(m_Farm));
    Set().SetPriorityValue(other, 0.25f);
    // The walk takes the farm, then the other row, and stops on meeting the farm again. That
    // leaves [0.25, 0.5], so 2 x 0.25 plus nothing for the neutral entry.
    EXPECT_FLOAT_EQ(Set().ComputePriority(m_Farm), 0.5f);
    // The second walk meets the same circle; the log must still hold one warning for both.
    EXPECT_FLOAT_EQ(Set().ComputePriority(m_Farm), 0.5f);
    EXPECT_EQ(m_Log.Take(u"come back on themselves"), 1u);
}

TEST_F(TaskSetTest, TheLaborPriorityFallsWithDaylightPastTheWorkingThreshold)
{
    // T = 0.5: c = 0.65 - 0.1375 = 0.5125.
    EXPECT_FLOAT_EQ(CComponentTaskSet::ComputeLaborPriority(0.5f, 1.0f, 0.0f), 2.5f);
    // Up to and including c the result is the full 2.5 times the second argument. Beyond c it
    // falls, reaching half at the middle between c and 1 and 0 at 1.
    EXPECT_FLOAT_EQ(CComponentTaskSet::ComputeLaborPriority(0.5f, 1.0f, 0.5125f), 2.5f);
    EXPECT_FLOAT_EQ(CComponentTaskSet::ComputeLaborPriority(0.5f, 0.4f, 1.0f), 0.0f);
    EXPECT_NEAR(CComponentTaskSet::ComputeLaborPriority(0.5f, 1.0f, (0.5125f + 1.0f) / 2.0f), 1.25f, 1e-5f);
    // With T = 0 the bend lies at c = 0.65, so this call stands exactly on it and still gets the
    // full 2.5 x 0.5.
    EXPECT_FLOAT_EQ(CComponentTaskSet::ComputeLaborPriority(0.0f, 0.5f, 0.65f), 1.25f);
}

TEST_F(TaskSetTest, BookingNeverWrapsAndNonFinitePrioritiesAreRefused)
{
    // The count is unsigned: taking 1 from 0 would wrap to the largest value and the row would
    // look full for good.
    Set().Unbook(m_Farm);
    EXPECT_EQ(Set().GetBooked(m_Farm), 0u) << "a release without a booking";
    Set().Book(m_Farm);
    Set().Book(m_Farm);
    Set().Unbook(m_Farm);
    EXPECT_EQ(Set().GetBooked(m_Farm), 1u);
    // Rows beyond the count limit are ignored by both calls; they must not write outside the row
    // arrays.
    Set().Book(200);
    Set().Unbook(200);

    ASSERT_TRUE(Set().SetPriorityValue(m_Farm, 0.75f));
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()})
        EXPECT_FALSE(Set().SetPriorityValue(m_Farm, bad));
    // At least one warning is asked for, not three, so the test does not depend on how repeated
    // messages are logged.
    EXPECT_GE(m_Log.Take(u"not a finite number is refused"), 1u);
    EXPECT_FLOAT_EQ(Set().GetPriorityValue(m_Farm), 0.75f);
    EXPECT_FALSE(Set().SetPriorityValue(200, 1.0f));
}

TEST_F(TaskSetTest, ANewRowTakesItsCreatorsPriority)
{
    Set().SetPriorityValue(m_Farm, 0.9f);
    // Booked so that the 0 found in the copy proves the booking is not carried over together with
    // the priority.
    Set().Book(m_Farm);
    const uint16_t copy = m_Farms->CreateInstance(m_Farms->GetInstanceHandle(m_Farm), 0);
    EXPECT_FLOAT_EQ(Set().GetPriorityValue(copy), 0.9f);
    EXPECT_EQ(Set().GetBooked(copy), 0u);
    // This creator's entity has no task set to copy from, so the row falls back to the neutral
    // 0.5.
    const uint16_t plain = m_Farms->CreateInstance(m_Gathers->GetInstanceHandle(0), 0);
    EXPECT_FLOAT_EQ(Set().GetPriorityValue(plain), 0.5f) << "a creator without a task set";
}

TEST_F(TaskSetTest, DestroyingTheOwnerDestroysItsJobsLastFirst)
{
    std::vector<uint16_t> jobs;
    for (int i = 0; i < 4; ++i)
        jobs.push_back(Job(*m_Farms, m_Farm, *m_Gathers));
    ASSERT_EQ(Set().GetJobCount(m_Farm), 4u);
    // A job takes itself off the list as it dies, so the list shrinks under the walk. Going from
    // the last position down keeps the positions still to be visited valid.
    Set().DestroyAllTasks(m_Farm);
    EXPECT_EQ(Set().GetJobCount(m_Farm), 0u);
    EXPECT_EQ(m_Gathers->GetInstanceCount(), 0u);

    Job(*m_Farms, m_Farm, *m_Gathers);
    Job(*m_Farms, m_Farm, *m_Builds);
    // A listed job whose instance is gone stays listed, and the walk still ends.
    Set().Register(m_Farm, m_Gathers->GetInstanceHandle(40), kNoInstanceHandle);
    // A walk that waited for the list to become empty would hang on the stale entry, since no
    // dying job ever removes it.
    m_Farms->DestroyInstance(m_Farm, nullptr, nullptr);
    EXPECT_EQ(m_Gathers->GetInstanceCount(), 0u);
    EXPECT_EQ(m_Builds->GetInstanceCount(), 0u);
    // The stale entry is gone too, so the row's list is cleared with the row and not only by its
    // jobs.
    EXPECT_EQ(Set().GetJobCount(m_Farm), 0u);
}

TEST_F(TaskSetTest, DisablingKeepsOrdersAndLowConstitutionKeepsBuildJobs)
{
    // An order: a task entity with a task set of its own.
    auto* orders = MakeEntity<TAnyTargetTask<CEntityTaskChop>>(u"Entity:Task:Chop", u"Order/Chop");
    // This added set is what marks the kind as an order; the gather and build kinds have none.
    Add<CComponentTaskSet>(*orders);
    const uint16_t order = Job(*m_Farms, m_Farm, *orders);
    const uint16_t gather = Job(*m_Farms, m_Farm, *m_Gathers);
    const uint16_t build = Job(*m_Farms, m_Farm, *m_Builds);
    ASSERT_NE(order, kNoInstanceId);
    // The two messages spare different jobs: being disabled keeps the order and destroys the other
    // two, while low constitution destroys the order and keeps the build job.
    CEntity::Send(*m_Farms, m_Farm, kInstanceMessageDisabled, kNoInstanceHandle, 0);
    EXPECT_TRUE(orders->IsInstanceLive(order));
    EXPECT_FALSE(m_Gathers->IsInstanceLive(gather));
    EXPECT_FALSE(m_Builds->IsInstanceLive(build));

    const uint16_t build2 = Job(*m_Farms, m_Farm, *m_Builds);
    CEntity::Send(*m_Farms, m_Farm, kInstanceMessageConstitutionLow, kNoInstanceHandle, 0);
    EXPECT_FALSE(orders->IsInstanceLive(order));
    EXPECT_TRUE(m_Builds->IsInstanceLive(build2));
    // The one left is the second build job; destroyed jobs must also have left the list.
    EXPECT_EQ(Set().GetJobCount(m_Farm), 1u);
}

TEST_F(TaskSetTest, ThePriorityControlSetsTheRowAndTheVacantTextShowsTheBooking)
{
    CNode* panel = MakeNode(u"Group", u"Ui/Farm");
    MakeNode(u"Group", u"Ui/Farm/Task");
    auto* control = dynamic_cast<CF32*>(MakeNode(u"F32", u"Ui/Farm/Task/Priority"));
    auto* vacant = dynamic_cast<CString*>(MakeNode(u"String", u"Ui/Farm/Vacant"));
    ASSERT_TRUE(control != nullptr && vacant != nullptr);
    // A booking without any listed job: the vacancy text has something to show while the task
    // group is still disabled.
    Set().Book(m_Farm);
    CEntity::Send(*m_Farms, m_Farm, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(panel->FindChild(CName(u"Task")).As<CNode>()->GetStateIndex(), uint32_t(kStateDisabled)) << "no job listed";
    // Booked over limit. The farm has no cells, so its size term is the minimum of 1, and the
    // neutral priority keeps it at 1.
    EXPECT_EQ(vacant->ValueProperty().Get(), u"1/1");
    EXPECT_FLOAT_EQ(control->ValueProperty().Get(), 0.5f);

    control->ValueProperty().Set(0.8f);
    // The message carries the control itself, and it is through this message that the new value
    // reaches the row.
    CEntity::Send(*m_Farms, m_Farm, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(control));
    EXPECT_FLOAT_EQ(Set().GetPriorityValue(m_Farm), 0.8f);
    control->ValueProperty().Set(std::numeric_limits<float>::quiet_NaN());
    CEntity::Send(*m_Farms, m_Farm, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(control));
    EXPECT_FLOAT_EQ(Set().GetPriorityValue(m_Farm), 0.8f) << "the console or the remote link may send anything";
    EXPECT_EQ(m_Log.Take(u"not a finite number is refused"), 1u);
}

TEST_F(TaskSetTest, TheDebugTextNamesPriorityVacantsAndJobs)
{
    const uint16_t job = Job(*m_Farms, m_Farm, *m_Gathers);
    std::u16string own;
    m_Gathers->GetDebugText(job, own);
    std::u16string text = u"kept ";
    Set().AppendDebugText(m_Farm, text);
    // The text is appended, so what stood before is kept. The priority shown is the scaled one,
    // 1.00 for a stored 0.5, and the vacancy pair is booked over limit.
    EXPECT_EQ(text, u"kept Priority: 1.00 Vacants: ( 0 / 1 )\nTaskSet :\n-" + own + u"\n");
}

TEST_F(TaskSetTest, TheRecordReadsBackInOrder)
{
    const uint16_t a = Job(*m_Farms, m_Farm, *m_Gathers);
    const uint16_t b = Job(*m_Farms, m_Farm, *m_Builds);
    // Neither value is what a new row starts with, 0.5 and 0, so a copy that was merely reset
    // would be noticed.
    Set().SetPriorityValue(m_Farm, 0.3f);
    Set().Book(m_Farm);
    CVectorWriter writer;
    Set().OnEvent(kGameMessageWrite, &writer);

    // The copy belongs to another entity and is addressed by the same row number. It holds the
    // handles of the farm's jobs only as data.
    auto& copy = Add<CComponentTaskSet>(*m_Gathers);
    {
        CStreamFormReadScope scope;
        CMemoryReader reader(writer.data.data(), writer.data.size());
        copy.OnEvent(kGameMessageRead, &reader);
        EXPECT_FALSE(HasSavedGameReadFailed());
    }
    EXPECT_FLOAT_EQ(copy.GetPriorityValue(m_Farm), 0.3f);
    EXPECT_EQ(copy.GetBooked(m_Farm), 1u);
    ASSERT_EQ(copy.GetJobCount(m_Farm), 2u);
    EXPECT_EQ(copy.GetJob(m_Farm, 0), m_Builds->GetInstanceHandle(b)) << "the newer under an equal key";
    EXPECT_EQ(copy.GetJob(m_Farm, 1), m_Gathers->GetInstanceHandle(a));
}

TEST_F(TaskSetTest, DamagedRecordsFailTheLoadAndLeaveTheRowsEmpty)
{
    // Writes the four parts in the order the set reads them: priorities, bookings, job handles per
    // row and keys per row. The lists may have another length than the row count, which is how the
    // damaged cases are built.
    const auto record = [](uint32_t rows, const std::vector<std::vector<uint32_t>>& handles,
                            const std::vector<std::vector<uint32_t>>& keys) {
        CVectorWriter writer;
        WriteCompressedVector32(writer, std::vector<float>(rows, 0.5f));
        WriteCompressedVector32(writer, std::vector<uint32_t>(rows, 0u));
        WriteVectorList32(writer, handles);
        WriteVectorList32(writer, keys);
        return writer.data;
    };
    const uint32_t job = m_Gathers->GetInstanceHandle(3);
    struct CCase
    {
        std::vector<uint8_t> bytes;
        const char16_t* why;
    };
    // Cases one to four are complete streams that break one rule: 200 rows are too many, one
    // handle list faces two key lists, the keys 2, 1 descend where they must ascend, or the handle
    // has no row. The fifth stops before its data is complete.
    const std::vector<CCase> cases{
        {record(200, {}, {}), u"more priorities than the count limit"},
        {record(2, {{job}}, {{1}, {2}}), u"handles and keys do not pair up"},
        {record(2, {{job, job}}, {{2, 1}}), u"keys out of order"},
        {record(2, {{0x0005FFFFu}}, {{1}}), u"a handle naming no instance"},
        {std::vector<uint8_t>(7, 0), u"a record that ends early"},
    };
    for (const CCase& c : cases)
    {
        // A job is listed before the read, so the count of 0 afterwards shows that the failed load
        // emptied the row.
        Job(*m_Farms, m_Farm, *m_Gathers);
        // The failure mark outlasts a read. Left standing from the previous case, it would let
        // this one pass without having failed.
        ClearSavedGameReadFailure();
        {
            CStreamFormReadScope scope;
            CMemoryReader reader(c.bytes.data(), c.bytes.size());
            Set().OnEvent(kGameMessageRead, &reader);
            EXPECT_TRUE(HasSavedGameReadFailed()) << std::string(c.why, c.why + std::char_traits<char16_t>::length(c.why));
        }
        EXPECT_EQ(Set().GetJobCount(m_Farm), 0u) << std::string(c.why, c.why + std::char_traits<char16_t>::length(c.why));
        EXPECT_GE(m_Log.Take(u"the saved task set is damaged"), 1u) << std::string(c.why, c.why + std::char_traits<char16_t>::length(c.why));
        // Takes the load's own message out as well, so it does not stay in the log for the next
        // case.
        m_Log.Take(u"Loading saved game");
    }
}
} // namespace
