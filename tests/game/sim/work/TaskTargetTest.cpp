// Target and cell jobs: a target job stands at its target, lives while the target's service takes
// work and dies with the target; a cell job stands on the centre of a cell of the map's interior;
// both score workers by reach, tool and distance, keep "ToolLack", save their places, and show a
// marker that floats over water and shows the selected owner's jobs brighter.
#include "tests/game/sim/service/StoreTestSupport.h"

#include "game/entity/EntityText.h"
#include "game/entity/Instancer.h"
#include "game/sim/present/MapView.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/TaskTarget.h"
#include "tests/support/EntityRecord.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

namespace
{
/// A target job kind whose service and tool kinds the test sets (piles offer "Load", kind 58).
class CTestTargetJobs final : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
    uint32_t GetTargetServiceKind() override { return serviceKind; }
    uint32_t GetToolKind() override { return toolKind; }

    uint32_t serviceKind = kComponentKindServiceLoad;
    uint32_t toolKind = 0;
};

/// A cell job kind whose cell value and tool kind the test sets.
class CTestCellJobs final : public CTaskCell
{
public:
    using CTaskCell::CTaskCell;
    uint32_t GetToolKind() override { return toolKind; }
    float GetCellValue(uint16_t, CEntity&, uint16_t) override { return value; }

    uint32_t toolKind = 0;
    float value = 1.0f;
};

/// What the play state would answer as its selection.
uint32_t g_Selected = kNoInstanceHandle;

class TaskTargetTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Task:Empty", u"", &CreateNewNode<CTestTargetJobs>, true);
        RegisterNodeType(u"Entity:Task:Plow", u"", &CreateNewNode<CTestCellJobs>, true);
        RegisterNodeType(u"Instancer:Entity", u"", &CreateNewNode<CInstancerEntity>, true);
        // The owner: an instance with a task set and no place of its own.
        RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<CEntity>, true);
        // Traits are found through the global entity's definitions.
        MakeEntity<CEntityBase>(u"Entity:Global", u"Global/Entity");
        for (const char16_t* name : {u"ToolAvailable", u"ToolLack", u"RequirementLack", u"Fail"})
        {
            const std::u16string folder = std::u16string(u"Trait/List/") + name;
            m_Traits.push_back(MakeEntity<CEntityTrait>(u"Entity:Trait", folder + u"/Entity"));
            MakeNode(u"Group:File", u"Tarvion/Entity/" + folder);
        }
        m_Owners = MakeEntity<CEntity>(u"Entity:Object", u"Hut/Entity");
        m_Set.SetOwner(m_Owners);
        m_Owners->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Owner = m_Owners->CreateInstance(kNoInstanceHandle, 0);
        m_Jobs = MakeEntity<CTestTargetJobs>(u"Entity:Task:Empty", u"Empty/Task");
        m_Cells = MakeEntity<CTestCellJobs>(u"Entity:Task:Plow", u"Plow/Task");
        for (CComponent* component : std::initializer_list<CComponent*>{&m_Hands, &m_PeopleTraits})
        {
            component->SetOwner(m_People);
            component->OnEvent(kGameMessageCreate, nullptr);
        }
        m_Axe.SetOwner(m_Stone);
    }
    void TearDown() override
    {
        SetSelectionHook({});
        g_Selected = kNoInstanceHandle;
        m_Axe.SetOwner(nullptr);
        m_Hands.SetOwner(nullptr);
        m_PeopleTraits.SetOwner(nullptr);
        m_Set.SetOwner(nullptr);
        StoreTest::TearDown();
    }

    /// The owner's job at the pile.
    uint16_t JobAt(uint16_t pile) { return m_Jobs->CreateFor(*m_Owners, m_Owner, PileHandle(pile)); }
    std::vector<uint32_t> Listed() const
    {
        std::vector<uint32_t> handles;
        for (uint32_t at = 0; at < m_Set.GetJobCount(m_Owner); ++at)
            handles.push_back(m_Set.GetJob(m_Owner, at));
        return handles;
    }
    CEntityTrait* Trait(size_t at) const { return m_Traits[at]; }
    uint32_t ToolLackKey(CEntityBase& jobs) const { return MakeInstanceHandle(jobs.GetEntityTypeId(), kNoInstanceId); }
    bool LacksTool(CTask& jobs, uint16_t job) { return GetTraitValue(&jobs, job, Trait(kToolLack)) == 1.0f; }
    void Frame(CEntity& entity)
    {
        float minutes = 0.0f;
        entity.OnEvent(kGameMessageFrame, &minutes, kNoInstanceHandle);
    }

    static constexpr size_t kToolAvailable = 0;
    static constexpr size_t kToolLack = 1;
    static constexpr size_t kRequirementLack = 2;
    static constexpr size_t kFail = 3;

    std::vector<CEntityTrait*> m_Traits;
    CEntity* m_Owners = nullptr;
    uint16_t m_Owner = kNoInstanceId;
    CComponentTaskSet m_Set;
    CTestTargetJobs* m_Jobs = nullptr;
    CTestCellJobs* m_Cells = nullptr;
    CComponentTool m_Hands;
    CComponentTrait m_PeopleTraits;
    CComponentToolAttribute m_Axe{u"Chop", kComponentKindToolChop};
};

TEST_F(TaskTargetTest, AJobStandsAtItsTargetAndDiesInTheSameDestruction)
{
    const uint16_t pile = Pile(10, 12, m_Berries, 1.0f);
    const uint16_t other = Pile(14, 12, m_Berries, 1.0f);
    const uint16_t job = JobAt(pile);
    const uint16_t stays = JobAt(other);
    ASSERT_NE(job, kNoInstanceId);
    EXPECT_EQ(m_Jobs->GetTarget(job), PileHandle(pile));
    EXPECT_FLOAT_EQ(m_Jobs->GetTaskLocation().GetPosition(job).x, 10.5f);
    EXPECT_FLOAT_EQ(m_Jobs->GetTaskLocation().GetPosition(job).y, 12.5f);
    EXPECT_TRUE(m_Jobs->IsStillValid(job));

    std::u16string text;
    m_Jobs->GetDebugText(job, text);
    EXPECT_EQ(text, u"Task 0/1 " + m_Piles->GetDefinitionName());

    // The pile's death reaches the job through its back-link: the job and its entry go at once,
    // the other job and its entry stay.
    m_Piles->DestroyInstance(pile, nullptr, nullptr);
    EXPECT_FALSE(m_Jobs->IsInstanceLive(job));
    EXPECT_TRUE(m_Jobs->IsInstanceLive(stays));
    EXPECT_EQ(Listed(), (std::vector<uint32_t>{m_Jobs->GetInstanceHandle(stays)}));
    EXPECT_EQ(m_Jobs->GetTaskLocation().GetTargetHandle(job), kNoInstanceHandle);
}

TEST_F(TaskTargetTest, OnlyATargetWhoseServiceTakesWorkCarriesTheJob)
{
    const uint16_t pile = Pile(10, 12, m_Berries, 1.0f);
    const uint16_t person = Person(8.5f, 8.5f);
    // People offer no "Load"; a dead pile and no target offer nothing.
    EXPECT_EQ(m_Jobs->CreateFor(*m_Owners, m_Owner, PersonHandle(person)), kNoInstanceId);
    EXPECT_EQ(m_Jobs->CreateFor(*m_Owners, m_Owner, PileHandle(9)), kNoInstanceId);
    EXPECT_EQ(m_Jobs->CreateFor(*m_Owners, m_Owner, kNoInstanceHandle), kNoInstanceId);
    EXPECT_TRUE(Listed().empty()) << "a refused job is never listed";

    // A disabled target serves nobody: the existing job is no longer valid and is dropped. (The
    // putting place asks the service's own test; taking from a store asks only for goods.)
    m_Jobs->serviceKind = kComponentKindServiceUnload;
    const uint16_t job = JobAt(pile);
    ASSERT_NE(job, kNoInstanceId);
    CComponentDisabled disabled;
    disabled.SetOwner(m_Piles);
    disabled.OnEvent(kGameMessageCreate, nullptr);
    disabled.Disable(pile);
    EXPECT_FALSE(m_Jobs->IsStillValid(job));
    EXPECT_EQ(m_Jobs->GetOrCreateValidFor(*m_Owners, m_Owner, PileHandle(pile)), kNoInstanceId);
    EXPECT_FALSE(m_Jobs->IsInstanceLive(job));
    disabled.SetOwner(nullptr);

    // A kind that needs no service takes any target.
    m_Jobs->serviceKind = 0;
    EXPECT_NE(m_Jobs->CreateFor(*m_Owners, m_Owner, PersonHandle(person)), kNoInstanceId);
}

TEST_F(TaskTargetTest, PlacesAndTheWorkerLimitAreTheTargetsService)
{
    const uint16_t pile = Pile(10, 12, m_Berries, 1.0f);
    const float capacity = m_Piles->GetStorage().GetUnitCapacity(pile);
    ASSERT_GT(capacity, 2.0f);
    m_Piles->GetStorage().AddResource(pile, capacity * 0.5f - 1.0f, 0.0f);
    const uint16_t job = JobAt(pile);
    ASSERT_NE(job, kNoInstanceId);
    // A half-full store with 4 places lets 4 x 1.5 x 0.5 = 3 load at once.
    m_Piles->GetVacant().ScaleProperty().Set(4.0f);
    EXPECT_EQ(m_Jobs->GetWorkerLimit(job), 3u);
    for (int taken = 0; taken < 3; ++taken)
    {
        EXPECT_TRUE(m_Jobs->HasFreePlace(job)) << taken;
        m_Piles->GetLoad().AddOccupant(pile);
    }
    EXPECT_FALSE(m_Jobs->HasFreePlace(job));

    // Without a service: one worker, and the place is free while nobody is on the job.
    m_Jobs->serviceKind = 0;
    EXPECT_EQ(m_Jobs->GetWorkerLimit(job), 1u);
    EXPECT_TRUE(m_Jobs->HasFreePlace(job));
    const uint16_t person = Person(8.5f, 8.5f);
    CEntity::AddLink(m_Jobs, job, m_People, person);
    EXPECT_FALSE(m_Jobs->HasFreePlace(job));
}

TEST_F(TaskTargetTest, AWorkerIsScoredByRequirementReachToolAndTheServicesScore)
{
    const uint16_t pile = Pile(10, 12, m_Berries, 1.0f);
    const uint16_t person = Person(8.5f, 8.5f);
    const uint16_t job = JobAt(pile);
    ASSERT_NE(job, kNoInstanceId);
    const float service = m_Piles->GetLoad().GetCombinedScore(pile, *m_People, person);
    ASSERT_GT(service, 0.0f);
    EXPECT_FLOAT_EQ(m_Jobs->ScoreWorker(job, *m_People, person), service);

    // A missing requirement scores 0 and clears the job's tool lack.
    SetTraitValue(m_Jobs, job, Trait(kToolLack), 1.0f, ToolLackKey(*m_Jobs));
    SetTraitValue(m_Jobs, job, Trait(kRequirementLack), 1.0f, 0);
    EXPECT_EQ(m_Jobs->ScoreWorker(job, *m_People, person), 0.0f);
    EXPECT_FALSE(LacksTool(*m_Jobs, job));
    RemoveTrait(m_Jobs, job, Trait(kRequirementLack), kNoInstanceHandle);

    // A job that needs an axe: none in hand scores 0 and shows the lack; an axe in hand scores.
    m_Jobs->toolKind = kComponentKindToolChop;
    EXPECT_EQ(m_Jobs->ScoreWorker(job, *m_People, person), 0.0f);
    EXPECT_TRUE(LacksTool(*m_Jobs, job));
    m_Hands.SetStoredResource(person, m_Stone);
    EXPECT_FLOAT_EQ(m_Jobs->ScoreWorker(job, *m_People, person), service);

    // What cannot walk there scores 0; a kind without a service scores the distance alone.
    EXPECT_EQ(m_Jobs->ScoreWorker(job, *m_Owners, m_Owner), 0.0f);
    m_Jobs->serviceKind = 0;
    const float distance = ComputeDistanceScore(*m_Jobs, job, *m_People, person, kTargetJobRadius, true);
    EXPECT_FLOAT_EQ(m_Jobs->ScoreWorker(job, *m_People, person), 1.0f / (distance + 1.0f));
}

TEST_F(TaskTargetTest, TheToolCheckShowsALackOnlyWhereAWorkerCouldStillCome)
{
    const uint16_t pile = Pile(10, 12, m_Berries, 1.0f);
    const uint16_t person = Person(8.5f, 8.5f);
    const uint16_t job = JobAt(pile);
    ASSERT_NE(job, kNoInstanceId);
    m_Jobs->toolKind = kComponentKindToolChop;
    // A limit of 2 at the middle priority is 1 worker.
    m_Set.VacantLimitProperty().Set(2);
    struct Case
    {
        const char* what;
        bool full;
        bool axe;
        bool available;
        bool onJob;
        bool passes;
        bool lackBefore;
        bool lackAfter;
    } const cases[] = {
        {"no axe, room left: the lack shows", false, false, false, false, false, false, true},
        {"no axe, the set full: no lack shows", true, false, false, false, false, false, false},
        {"an axe, room left: the lack stays", false, true, false, false, true, true, true},
        {"an axe, the set full: the lack goes", true, true, false, false, true, true, false},
        {"tools about, the job its goal: the lack goes", false, false, true, true, true, true, false},
        {"an axe, the job its goal and still room: the lack stays", false, true, false, true, true, true, true},
    };
    for (const Case& c : cases)
    {
        m_Set.SetBooked(m_Owner, c.full ? 1u : 0u);
        m_Hands.SetStoredResource(person, c.axe ? m_Stone : nullptr);
        if (c.available)
            SetTraitValue(m_Jobs, job, Trait(kToolAvailable), 1.0f, kToolAvailableKey);
        else
            RemoveTrait(m_Jobs, job, Trait(kToolAvailable), kNoInstanceHandle);
        if (c.lackBefore)
            SetTraitValue(m_Jobs, job, Trait(kToolLack), 1.0f, ToolLackKey(*m_Jobs));
        else
            RemoveTrait(m_Jobs, job, Trait(kToolLack), kNoInstanceHandle);
        if (c.onJob)
            InsertCandidate(*m_People, person, m_Jobs->GetInstanceHandle(job), 1.0f);
        EXPECT_EQ(m_Jobs->CheckWorkerTool(job, *m_People, person), c.passes) << c.what;
        EXPECT_EQ(LacksTool(*m_Jobs, job), c.lackAfter) << c.what;
        if (c.onJob)
            ReleaseCandidates(*m_People, person);
    }
}

TEST_F(TaskTargetTest, ACellJobStandsOnACellCentreOfTheMapsInterior)
{
    // The playable square is columns and rows 4 to 27: its edge cells carry no job.
    struct Case
    {
        uint32_t x, y;
        bool usable;
    } const cases[] = {{4, 10, false}, {5, 10, true},  {26, 10, true},  {27, 10, false}, {10, 4, false},
                       {10, 5, true},  {10, 26, true}, {10, 27, false}, {0, 0, false},   {40, 10, false}};
    for (const Case& c : cases)
    {
        Map()->SetGround(c.x % kSide, c.y % kSide, 12.0f);
        const uint32_t key = MakeCellKey(c.x, c.y);
        const uint16_t job = m_Cells->CreateFor(*m_Owners, m_Owner, key);
        EXPECT_EQ(job != kNoInstanceId, c.usable) << c.x << "," << c.y;
        if (job == kNoInstanceId)
            continue;
        EXPECT_EQ(m_Cells->GetTarget(job), key);
        EXPECT_EQ(m_Cells->FindFor(*m_Owners, m_Owner, key), job);
        const PlacementRecord at = m_Cells->GetCellLocation().GetPosition(job);
        EXPECT_FLOAT_EQ(at.x, c.x + 0.5f);
        EXPECT_FLOAT_EQ(at.y, c.y + 0.5f);
        EXPECT_FLOAT_EQ(at.height, 12.0f) << "on the ground";
        EXPECT_GE(at.angle, 0.0f);
        EXPECT_LE(at.angle, 2.0f * std::numbers::pi_v<float>);
        EXPECT_TRUE(m_Cells->IsStillValid(job));
        std::u16string text;
        m_Cells->GetDebugText(job, text);
        const std::string cell = "Cell (" + std::to_string(c.x) + "," + std::to_string(c.y) + ")";
        EXPECT_EQ(text.substr(text.rfind(u'C')), std::u16string(cell.begin(), cell.end()));
    }
    // A damaged place (as a saved game may hold) still names a cell, one off the map.
    const uint16_t any = m_Cells->GetUsedIds().front();
    m_Cells->GetCellLocation().SetPosition(any, std::nanf(""), 1e30f, 0.0f, 0.0f);
    EXPECT_EQ(m_Cells->GetTarget(any), MakeCellKey(0, 0xFFFF));
    EXPECT_FALSE(m_Cells->IsStillValid(any));
    // An owner without a place of its own gives the job none.
    EXPECT_EQ(m_Cells->GetCellLocation().GetOwnerPlace(m_Cells->GetUsedIds().front()), kNoInstanceHandle);
}

TEST_F(TaskTargetTest, ACellJobScoresItsValueOverTheDistance)
{
    const uint16_t job = m_Cells->CreateFor(*m_Owners, m_Owner, MakeCellKey(10, 12));
    ASSERT_NE(job, kNoInstanceId);
    const uint16_t person = Person(10.5f, 12.5f);
    // Value 1 with the worker on the cell (distance score 0, and the 1e-7 every placed distance
    // carries): 2.
    EXPECT_NEAR(m_Cells->ScoreWorker(job, *m_People, person), 2.0f, 1e-5f);
    m_Cells->value = 0.0f;
    EXPECT_EQ(m_Cells->ScoreWorker(job, *m_People, person), 0.0f) << "a cell worth nothing";
    m_Cells->value = 1.0f;

    // A worker that failed, and a job that lacks its requirement (which clears its tool lack).
    SetTraitValue(m_People, person, Trait(kFail), 1.0f, 0);
    EXPECT_EQ(m_Cells->ScoreWorker(job, *m_People, person), 0.0f);
    RemoveTrait(m_People, person, Trait(kFail), kNoInstanceHandle);
    SetTraitValue(m_Cells, job, Trait(kToolLack), 1.0f, ToolLackKey(*m_Cells));
    SetTraitValue(m_Cells, job, Trait(kRequirementLack), 1.0f, 0);
    EXPECT_EQ(m_Cells->ScoreWorker(job, *m_People, person), 0.0f);
    EXPECT_FALSE(LacksTool(*m_Cells, job));
    RemoveTrait(m_Cells, job, Trait(kRequirementLack), kNoInstanceHandle);

    // A farm's job belongs to the farm's place, yet stands on the map: it is scored the same.
    auto* farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm");
    const uint16_t farm = farms->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_TRUE(farms->AddCells(farm, {{10, 13}}));
    const uint16_t farmed = m_Cells->CreateFor(*farms, farm, MakeCellKey(10, 13));
    ASSERT_NE(farmed, kNoInstanceId);
    EXPECT_EQ(m_Cells->GetCellLocation().GetOwnerPlace(farmed), farms->GetInstanceHandle(farm));
    EXPECT_EQ(m_Cells->GetCellLocation().GetContainer(farmed), kNoInstanceHandle);
    EXPECT_GT(m_Cells->ScoreWorker(farmed, *m_People, person), 1.0f);

    // A plough job without a plough in hand.
    m_Cells->toolKind = kComponentKindToolPlow;
    EXPECT_EQ(m_Cells->ScoreWorker(job, *m_People, person), 0.0f);
    EXPECT_TRUE(LacksTool(*m_Cells, job));
}

TEST_F(TaskTargetTest, TargetsAndCellPlacesComeBackFromTheRecord)
{
    const uint16_t pile = Pile(10, 12, m_Berries, 1.0f);
    const uint16_t job = JobAt(pile);
    const uint16_t a = m_Cells->CreateFor(*m_Owners, m_Owner, MakeCellKey(7, 9));
    const uint16_t b = m_Cells->CreateFor(*m_Owners, m_Owner, MakeCellKey(20, 21));
    ASSERT_NE(job, kNoInstanceId);
    ASSERT_NE(b, kNoInstanceId);
    const PlacementRecord placed = m_Cells->GetCellLocation().GetPosition(b);

    const uint32_t version = m_Jobs->CountLimitVersionProperty().Get();
    const std::vector<uint8_t> jobs = SaveEntityRecord(*m_Jobs);
    const std::vector<uint8_t> cells = SaveEntityRecord(*m_Cells);
    ASSERT_TRUE(LoadEntityRecord(*m_Jobs, jobs, version));
    ASSERT_TRUE(LoadEntityRecord(*m_Cells, cells, version));
    EXPECT_EQ(m_Jobs->GetTarget(job), PileHandle(pile));
    EXPECT_EQ(m_Cells->GetTarget(a), MakeCellKey(7, 9));
    const PlacementRecord read = m_Cells->GetCellLocation().GetPosition(b);
    EXPECT_EQ(std::memcmp(&read, &placed, sizeof read), 0);
    EXPECT_EQ(SaveEntityRecord(*m_Jobs), jobs);
    EXPECT_EQ(SaveEntityRecord(*m_Cells), cells);

    // More places than the pool can hold: the load fails, naming the entity, and leaves none.
    m_Cells->CountLimitProperty().Set(1);
    EXPECT_FALSE(LoadEntityRecord(*m_Cells, cells, version));
    m_Log.Pump();
    EXPECT_GE(m_Log.Take(u"Plow/Task"), 1u);
    EXPECT_LE(m_Cells->GetCellLocation().GetRecords().size(), 1u);
}

TEST_F(TaskTargetTest, AMarkerFloatsOverWaterFollowsMovingTargetsAndShowsTheSelectedOwnersJobs)
{
    CHandle instancerNode =
        CreateNodeAtPath(CName(u"Instancer:Entity"), CName(u"Tarvion/Entity/Empty/Instancer"), m_Root);
    m_Nodes.push_back(instancerNode);
    auto* instancer = instancerNode.As<CInstancerEntity>();
    ASSERT_NE(instancer, nullptr);
    instancer->SetState(kStateEnabled);
    const uint16_t pile = Pile(10, 12, m_Berries, 1.0f);
    Map()->SetWater(10, 12, 15.0f);
    const uint16_t job = JobAt(pile);
    ASSERT_NE(job, kNoInstanceId);
    CComponentTaskMarker& marker = m_Jobs->GetMarker();
    EXPECT_FALSE(marker.HasVisual(job)) << "shown at the next frame";
    Frame(*m_Jobs);
    ASSERT_TRUE(marker.HasVisual(job));
    ASSERT_EQ(marker.GetInstancer(job), instancer);
    const auto worldY = [&](float x, float y, float height) {
        return MapPositionToWorld(Map(), PlacementRecord{x, y, height, 0.0f}).y;
    };
    EXPECT_FLOAT_EQ(instancer->Positions()[marker.GetSlot(job)].y, worldY(10.5f, 12.5f, 15.0f))
        << "on the water, above the ground at 10";
    EXPECT_FLOAT_EQ(marker.GetColor(job).w, kMarkerAlphaOther);

    // Selecting the job's owner brightens its markers at their next check.
    SetSelectionHook({nullptr, [] { return g_Selected; }});
    g_Selected = m_Owners->GetInstanceHandle(m_Owner);
    marker.UpdateVisibility(job);
    EXPECT_FLOAT_EQ(marker.GetColor(job).w, kMarkerAlphaSelected);

    // Markers of kinds whose targets walk follow them each frame; others stay where they were.
    m_Piles->GetLocation().SetPosition(pile, 14.5f, 12.5f, 10.0f, 0.0f);
    const auto markerX = [&] { return instancer->Positions()[marker.GetSlot(job)]; };
    const F32X4 before = markerX();
    Frame(*m_Jobs);
    EXPECT_EQ(markerX().x, before.x);
    m_Jobs->serviceKind = kComponentKindServiceHunt;
    Frame(*m_Jobs);
    const F32X3 moved = MapPositionToWorld(Map(), PlacementRecord{14.5f, 12.5f, 10.0f, 0.0f});
    EXPECT_FLOAT_EQ(markerX().x, moved.x);
    EXPECT_FLOAT_EQ(markerX().z, moved.z);
    EXPECT_TRUE(marker.IsUncontained(job)) << "drawn also while the target is in a container";
}
} // namespace
