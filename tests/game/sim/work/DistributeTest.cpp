// Task distribution: an owner's own task set is stocked with jobs for the nearest usable
// candidates until it offers twice its booked workers (at least two places), a later candidate
// goes before an equal earlier one, an owner outside every region changes nothing, orders are
// flagged "TaskLack" and "ProductionLack" while nothing can be done, group jobs whose target went
// to another group are dropped; and one task type spread over an owner and its group members.
#include "tests/game/sim/service/StoreTestSupport.h"

#include "game/sim/creature/Constitution.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/service/ServiceChop.h"
#include "game/sim/work/Distribute.h"
#include "game/sim/work/Work.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace
{
/// Load jobs at piles; the test decides which targets are usable. Each takes one worker.
class CDistributeJobs final : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
    uint32_t GetTargetServiceKind() override { return kComponentKindServiceLoad; }
    bool IsTargetUsable(CEntity&, uint16_t, uint32_t target) override { return refused.count(target) == 0; }
    uint8_t GetWorkerLimit(uint16_t) override { return 1; }

    std::set<uint32_t> refused;
};

/// Chop jobs at whatever offers chopping (matched by what it is made of). One worker each.
class CDistributeChopJobs final : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
    uint32_t GetTargetServiceKind() override { return kComponentKindServiceChop; }
    bool IsTargetUsable(CEntity&, uint16_t, uint32_t) override { return true; }
    uint8_t GetWorkerLimit(uint16_t) override { return 1; }
};

/// A group component (kind 38) whose members the test lists.
class CDistributeGroup final : public CComponent, public CGroupMembers
{
public:
    CDistributeGroup() : CComponent(u"Group", kComponentKindGroup) {}
    const std::vector<uint32_t>* GetMembers(uint16_t id) const override
    {
        const auto found = members.find(id);
        return found != members.end() ? &found->second : nullptr;
    }
    std::map<uint16_t, std::vector<uint32_t>> members;
};

using CDistributeOwners = TLocatedEntity<CTestRadiusLocation>;

class DistributeTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Task:Load", u"", &CreateNewNode<CDistributeJobs>, true);
        RegisterNodeType(u"Entity:Task:Chop", u"", &CreateNewNode<CDistributeChopJobs>, true);
        RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<CDistributeOwners>, true);
        RegisterNodeType(u"Entity:Navigation:Human", u"", &CreateNewNode<CEntityNavigationHuman>, true);
        MakeEntity<CEntityBase>(u"Entity:Global", u"Global/Entity");
        for (const char16_t* name : {u"TaskLack", u"ProductionLack"})
        {
            const std::u16string folder = std::u16string(u"Trait/List/") + name;
            m_Traits.push_back(MakeEntity<CEntityTrait>(u"Entity:Trait", folder + u"/Entity"));
            MakeNode(u"Group:File", u"Tarvion/Entity/" + folder);
        }
        m_Owners = MakeEntity<CDistributeOwners>(u"Entity:Object", u"Hut/Entity");
        for (CComponent* component : std::initializer_list<CComponent*>{&m_Set, &m_OwnerTraits, &m_Group})
            component->SetOwner(m_Owners);
        m_Owners->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Owner = m_Owners->location.SpawnAt(16.5f, 16.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
        ASSERT_NE(m_Owner, kNoInstanceId);
        m_Jobs = MakeEntity<CDistributeJobs>(u"Entity:Task:Load", u"Load/Task", 64);
        m_Types = {m_Jobs};
        m_Piles->GetStorage().StorageResourceProperty().SetNode(m_Berries->GetHandle());
        m_Piles->GetStorage().StorageCountProperty().Set(100.0f);
    }
    void TearDown() override
    {
        if (m_Navigation != nullptr)
            m_Navigation->CancelJobs();
        for (CComponent* component : std::initializer_list<CComponent*>{&m_Set, &m_OwnerTraits, &m_Group, &m_OwnerLink})
            component->SetOwner(nullptr);
        StoreTest::TearDown();
    }

    /// The pile handles the owner row has jobs for, in list order.
    std::vector<uint32_t> JobTargets()
    {
        std::vector<uint32_t> targets;
        for (uint32_t at = 0; at < m_Set.GetJobCount(m_Owner); ++at)
            targets.push_back(m_Jobs->GetTarget(HandleInstanceId(m_Set.GetJob(m_Owner, at))));
        std::sort(targets.begin(), targets.end());
        return targets;
    }
    static std::vector<uint32_t> Sorted(std::vector<uint32_t> handles)
    {
        std::sort(handles.begin(), handles.end());
        return handles;
    }
    void Distribute(std::vector<uint32_t> targets = {}, bool fromGroup = false)
    {
        DistributeTasks(*m_Owners, m_Owner, m_Types, fromGroup, targets);
    }
    uint32_t WholeHandle(CEntityBase& entity) const
    {
        return MakeInstanceHandle(entity.GetEntityTypeId(), kNoInstanceId);
    }
    bool HasLack(size_t trait, uint32_t key) { return m_OwnerTraits.FindEntry(m_Owner, m_Traits[trait], key) >= 0; }
    /// A navigation that labelled the map's regions (the ring outside the playable part is none).
    void LabelRegions()
    {
        const CHandle node =
            CreateNodeAtPath(CName(u"Entity:Navigation:Human"), CName(u"Tarvion/Entity/Navigation/Human"), m_Root);
        m_Nodes.push_back(node);
        m_Navigation = node.As<CEntityNavigationHuman>();
        ASSERT_NE(m_Navigation, nullptr);
        m_Navigation->SetState(kStateEnabled);
        m_Navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        ASSERT_TRUE(m_Navigation->RebuildRegions());
        ASSERT_TRUE(m_Navigation->HasRegionGridOnMainThread());
    }

    static constexpr size_t kTaskLack = 0;
    static constexpr size_t kProductionLack = 1;

    std::vector<CEntityTrait*> m_Traits;
    CDistributeOwners* m_Owners = nullptr;
    uint16_t m_Owner = kNoInstanceId;
    CComponentTaskSet m_Set;
    CComponentTrait m_OwnerTraits;
    CDistributeGroup m_Group;
    CComponentOwnerLink m_OwnerLink;
    CDistributeJobs* m_Jobs = nullptr;
    std::vector<CTask*> m_Types;
    CEntityNavigationHuman* m_Navigation = nullptr;
};

TEST_F(DistributeTest, TheNearestCandidatesGetJobsUntilTwiceTheBookedPlaces)
{
    // Five piles at growing distances from the owner at (16.5, 16.5).
    std::vector<uint32_t> piles;
    for (uint32_t step = 1; step <= 5; ++step)
        piles.push_back(PileHandle(Pile(16 + step * 2, 16, m_Berries, 1.0f)));

    // No booked worker still wants two places.
    Distribute();
    EXPECT_EQ(JobTargets(), Sorted({piles[0], piles[1]}));
    // A second call finds the places enough and lists nothing more.
    Distribute();
    EXPECT_EQ(m_Set.GetJobCount(m_Owner), 2u);

    // One booked worker wants two as well; two booked want four, the next nearest first.
    m_Set.SetBooked(m_Owner, 1);
    Distribute();
    EXPECT_EQ(m_Set.GetJobCount(m_Owner), 2u);
    m_Set.SetBooked(m_Owner, 2);
    Distribute();
    EXPECT_EQ(JobTargets(), Sorted({piles[0], piles[1], piles[2], piles[3]}));

    EXPECT_EQ(GetDistributionTarget(0), 2u);
    EXPECT_EQ(GetDistributionTarget(1), 2u);
    EXPECT_EQ(GetDistributionTarget(3), 6u);
    EXPECT_EQ(GetDistributionRankLimit(2), 41u);
}

TEST_F(DistributeTest, ALaterCandidateGoesBeforeAnEqualEarlierOneAndUnusableOnesAreSkipped)
{
    const uint32_t near = PileHandle(Pile(18, 16, m_Berries, 1.0f));
    // Two at the same distance: the one found later (the higher id) comes first.
    const uint32_t earlier = PileHandle(Pile(16, 20, m_Berries, 1.0f));
    const uint32_t later = PileHandle(Pile(16, 12, m_Berries, 1.0f));
    Distribute();
    EXPECT_EQ(JobTargets(), Sorted({near, later}));
    EXPECT_EQ(m_Jobs->FindFor(*m_Owners, m_Owner, earlier), kNoInstanceId);

    // A target the task refuses is passed over for the next one.
    m_Set.DestroyAllTasks(m_Owner);
    m_Jobs->refused.insert(near);
    Distribute();
    EXPECT_EQ(JobTargets(), Sorted({earlier, later}));
}

TEST_F(DistributeTest, AnOwnerOutsideEveryRegionChangesNeitherJobsNorFlags)
{
    Pile(18, 16, m_Berries, 1.0f);
    // An owner whose cell is deep water: region 0.
    const uint16_t outside = m_Owners->location.SpawnAt(10.5f, 20.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    ASSERT_NE(outside, kNoInstanceId);
    Map()->SetWater(10, 20, 60.0f);
    LabelRegions();
    ASSERT_EQ(m_Navigation->GetCellRegion(10, 20), 0u);
    const uint32_t key = WholeHandle(*m_Jobs);
    SetTraitValue(m_Owners, outside, m_Traits[kTaskLack], 1.0f, key);
    DistributeTasks(*m_Owners, outside, m_Types, false, {});
    EXPECT_EQ(m_Set.GetJobCount(outside), 0u);
    EXPECT_GE(m_OwnerTraits.FindEntry(outside, m_Traits[kTaskLack], key), 0);

    // Inside a region the pile in the same region gets its job.
    Distribute();
    EXPECT_EQ(m_Set.GetJobCount(m_Owner), 1u);
}

TEST_F(DistributeTest, TaskLackShowsOnlyWhilePlacesAreShort)
{
    const uint32_t key = WholeHandle(*m_Jobs);
    // Nothing to work on: the type lacks tasks.
    Distribute();
    EXPECT_TRUE(HasLack(kTaskLack, key));
    // Jobs listed before that fill the places: no lack, though no candidate was found.
    const uint16_t a = Pile(18, 16, m_Berries, 1.0f);
    const uint16_t b = Pile(20, 16, m_Berries, 1.0f);
    Distribute();
    EXPECT_EQ(m_Set.GetJobCount(m_Owner), 2u);
    EXPECT_FALSE(HasLack(kTaskLack, key));
    m_Piles->DestroyInstance(a, nullptr, nullptr);
    m_Piles->DestroyInstance(b, nullptr, nullptr);
    EXPECT_EQ(m_Set.GetJobCount(m_Owner), 0u) << "a job dies with its target";
    Distribute();
    EXPECT_TRUE(HasLack(kTaskLack, key));
}

TEST_F(DistributeTest, ProductionLackStaysUntilAJobForTheTargetExists)
{
    const uint32_t berries = WholeHandle(*m_Berries);
    const uint32_t stone = WholeHandle(*m_Stone);
    // Piles that hold berries do not serve a stone order.
    const uint32_t pile = PileHandle(Pile(18, 16, m_Berries, 1.0f));
    Distribute({stone});
    EXPECT_TRUE(HasLack(kProductionLack, stone));
    EXPECT_EQ(m_Set.GetJobCount(m_Owner), 0u);

    // The pile serves berries but refuses the job: still no job, still lacking.
    m_Jobs->refused.insert(pile);
    Distribute({berries});
    EXPECT_EQ(m_Set.GetJobCount(m_Owner), 0u);
    EXPECT_TRUE(HasLack(kProductionLack, berries));

    m_Jobs->refused.clear();
    Distribute({berries});
    EXPECT_EQ(m_Set.GetJobCount(m_Owner), 1u);
    EXPECT_FALSE(HasLack(kProductionLack, berries));

    // Clearing drops the jobs of the types and the flags.
    SetTraitValue(m_Owners, m_Owner, m_Traits[kProductionLack], 1.0f, berries);
    SetTraitValue(m_Owners, m_Owner, m_Traits[kTaskLack], 1.0f, WholeHandle(*m_Jobs));
    ClearProductionTasks(*m_Owners, m_Owner, &m_Types, berries);
    EXPECT_EQ(m_Set.GetJobCount(m_Owner), 0u);
    EXPECT_FALSE(HasLack(kProductionLack, berries));
    EXPECT_FALSE(HasLack(kTaskLack, WholeHandle(*m_Jobs)));
    // Without types only the flags go.
    m_Jobs->CreateFor(*m_Owners, m_Owner, pile);
    ClearProductionTasks(*m_Owners, m_Owner, nullptr, berries);
    EXPECT_EQ(m_Set.GetJobCount(m_Owner), 1u);
}

TEST_F(DistributeTest, AGroupJobWhoseTargetWentToAnotherGroupIsDropped)
{
    m_OwnerLink.SetOwner(m_Piles);
    m_Piles->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t kept = Pile(18, 16, m_Berries, 1.0f);
    const uint16_t lost = Pile(20, 16, m_Berries, 1.0f);
    const uint16_t other = m_Owners->location.SpawnAt(10.5f, 10.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    m_OwnerLink.SetGroup(kept, m_Owners->GetInstanceHandle(m_Owner));
    m_OwnerLink.SetGroup(lost, m_Owners->GetInstanceHandle(m_Owner));
    m_Group.members[m_Owner] = {PileHandle(kept), PileHandle(lost)};
    m_Set.SetBooked(m_Owner, 1);
    Distribute({}, true);
    EXPECT_EQ(JobTargets(), Sorted({PileHandle(kept), PileHandle(lost)}));

    // The second pile changes hands: its job goes at the next distribution, and no new one is
    // made while it is no member.
    m_OwnerLink.SetGroup(lost, m_Owners->GetInstanceHandle(other));
    m_Group.members[m_Owner] = {PileHandle(kept)};
    Distribute({}, true);
    EXPECT_EQ(JobTargets(), std::vector<uint32_t>({PileHandle(kept)}));
    // A group distribution sets no lack flags.
    EXPECT_FALSE(HasLack(kTaskLack, WholeHandle(*m_Jobs)));
}

TEST_F(DistributeTest, OneTaskTypeSpreadsOverTheOwnerAndItsGroup)
{
    const uint32_t self = m_Owners->GetInstanceHandle(m_Owner);
    const uint32_t a = PileHandle(Pile(18, 16, m_Berries, 1.0f));
    const uint32_t b = PileHandle(Pile(20, 16, m_Berries, 1.0f));
    m_Group.members[m_Owner] = {a, b};
    EXPECT_FALSE(m_Jobs->HasTaskInGroup(*m_Owners, m_Owner));

    m_Jobs->AddToGroup(*m_Owners, m_Owner);
    EXPECT_EQ(JobTargets(), Sorted({self, a, b}));
    // Again: nothing is listed twice.
    m_Jobs->AddToGroup(*m_Owners, m_Owner);
    EXPECT_EQ(m_Set.GetJobCount(m_Owner), 3u);
    EXPECT_TRUE(m_Jobs->HasTaskInGroup(*m_Owners, m_Owner));

    // Only targets that offer the job's service lose their jobs: the piles load, the owner does
    // not.
    m_Jobs->RemoveFromGroup(*m_Owners, m_Owner);
    EXPECT_EQ(JobTargets(), std::vector<uint32_t>({self}));
    EXPECT_TRUE(m_Jobs->HasTaskInGroup(*m_Owners, m_Owner));
    // A job whose target is no longer usable does not count.
    m_Jobs->refused.insert(self);
    EXPECT_FALSE(m_Jobs->HasTaskInGroup(*m_Owners, m_Owner));
    m_Jobs->refused.clear();
    m_Jobs->refused.insert(a);
    m_Jobs->AddToGroup(*m_Owners, m_Owner);
    EXPECT_EQ(JobTargets(), Sorted({self, b}));
}
TEST_F(DistributeTest, ChopJobsFindWhatIsMadeOfTheTargetAndLoadJobsWhatIsStored)
{
    // Stone trees offer chopping; the piles store berries and are made of nothing.
    CRadiusEntity* trees = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Vegetal/Rock");
    CComponentConstitution constitution;
    CComponentChop chop;
    for (CComponent* component : std::initializer_list<CComponent*>{&constitution, &chop})
    {
        component->SetOwner(trees);
        component->OnEvent(kGameMessageCreate, nullptr);
    }
    const std::u16string stone = m_Stone->GetPathText();
    const char16_t* stage = stone.c_str();
    constitution.ResourceProperty().SetLinkTexts(&stage, 1);
    constitution.CountProperty().Set(std::vector<float>{5.0f});
    const uint16_t tree = trees->location.SpawnAt(20.5f, 20.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    ASSERT_NE(tree, kNoInstanceId);
    const uint32_t pile = PileHandle(Pile(18, 16, m_Berries, 1.0f));
    auto* chops = MakeEntity<CDistributeChopJobs>(u"Entity:Task:Chop", u"Chop/Task", 16);
    m_Types = {m_Jobs, chops};
    // Each candidate takes the first type that makes a job there; a tree offers no loading.
    m_Jobs->refused.insert(trees->GetInstanceHandle(tree));

    Distribute({WholeHandle(*m_Stone)});
    ASSERT_EQ(m_Set.GetJobCount(m_Owner), 1u);
    EXPECT_NE(chops->FindFor(*m_Owners, m_Owner, trees->GetInstanceHandle(tree)), kNoInstanceId);
    EXPECT_FALSE(HasLack(kProductionLack, WholeHandle(*m_Stone)));

    m_Set.DestroyAllTasks(m_Owner);
    Distribute({WholeHandle(*m_Berries)});
    ASSERT_EQ(m_Set.GetJobCount(m_Owner), 1u);
    EXPECT_NE(m_Jobs->FindFor(*m_Owners, m_Owner, pile), kNoInstanceId);
    for (CComponent* component : std::initializer_list<CComponent*>{&constitution, &chop})
        component->SetOwner(nullptr);
}
} // namespace
