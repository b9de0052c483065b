// Storage areas: the selection and lock with their record, the refresh (jobs that bring the chosen
// resource in from loose piles, jobs that carry other goods off the area, empty foreign piles
// cleared, a new pile when all are full, the jobs from outside dropped when nothing more fits),
// a cell given up, the visits of the game minutes, people of the owning faction finding the area's
// jobs, and the panel's lock and fill.
#include "game/sim/service/StorageArea.h"

#include "engine/nodes/value/ValueNode.h"
#include "game/sim/behavior/FillEmpty.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/work/TaskStorage.h"
#include "tests/game/sim/service/StoreTestSupport.h"
#include "tests/support/EntityRecord.h"

#include <algorithm>

namespace
{
/// A worker whose labour check asks the storage areas of its people, and who is never idle.
class CAreaWorkerActor final : public CComponentActor
{
public:
    void CheckLabor(uint16_t row) override
    {
        if (CEntity* owner = GetOwnerEntity())
            SeekStorageAreaTasks(*owner, row, faction);
    }
    bool ChooseIdle(uint16_t) override { return false; }
    uint32_t faction = kNoInstanceHandle;
};

class StorageAreaTest : public LogStoreTest
{
protected:
    void SetUp() override
    {
        LogStoreTest::SetUp();
        RegisterNodeType(u"Entity:Area:Storage", u"", &CreateKeptNode<CEntityAreaStorage>, true);
        RegisterNodeType(u"Entity:Task:Empty", u"", &CreateKeptNode<CEntityTaskEmpty>, true);
        MakeLogs(64);
        m_Empty = MakeEntity<CEntityTaskEmpty>(u"Entity:Task:Empty", u"Task/Empty", 64);
        m_Areas = MakeEntity<CEntityAreaStorage>(u"Entity:Area:Storage", u"Area/Storage", 8);
        RegisterNodeType(u"Entity:Behavior:Empty", u"", &CreateBehaviorNode<CEntityBehaviorEmpty>, true);
        MakeEntity<CEntityBehaviorEmpty>(u"Entity:Behavior:Empty", u"Behavior/Empty", 16);
        CEntityAreaStorage::RebuildStorableResources();
    }

    /// A storage area over the rectangle of cells, owned by the player's people.
    uint16_t Area(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom)
    {
        const uint16_t id = m_Areas->CreateInstance(m_Faction->GetInstanceHandle(0), 0);
        std::vector<GridCell> cells;
        for (uint32_t y = top; y <= bottom; ++y)
            for (uint32_t x = left; x <= right; ++x)
                cells.push_back({x, y});
        EXPECT_TRUE(m_Areas->AddCells(id, cells));
        return id;
    }
    uint32_t LogsHandle() const { return m_Logs->GetInstanceHandle(kNoInstanceId); }
    /// The targets of the Empty jobs the area row lists, ascending.
    std::vector<uint32_t> EmptyTargets(uint16_t area)
    {
        std::vector<uint32_t> targets;
        CComponentTaskSet& set = m_Areas->GetTaskSet();
        for (uint32_t i = 0; i < set.GetJobCount(area); ++i)
            if (ResolveEntityHandle(set.GetJob(area, i)) == m_Empty)
                targets.push_back(m_Empty->GetTarget(HandleInstanceId(set.GetJob(area, i))));
        std::sort(targets.begin(), targets.end());
        return targets;
    }
    std::vector<uint16_t> LivePiles(CEntity& piles) const { return piles.GetUsedIds(); }

    CEntityAreaStorage* m_Areas = nullptr;
};
} // namespace

TEST_F(StorageAreaTest, ChoosingAResourceReplacesTheLastAndTheSelectionAndLockComeBackFromTheRecord)
{
    EXPECT_EQ(m_Areas->GetCellLimit(), 32u);
    EXPECT_NE(std::find(CEntityAreaStorage::GetStorableResources().begin(),
                        CEntityAreaStorage::GetStorableResources().end(), LogsHandle()),
              CEntityAreaStorage::GetStorableResources().end())
        << "a resource with a pile entity is storable";
    const uint16_t area = Area(10, 10, 11, 11);
    EXPECT_EQ(m_Areas->GetOwnerFaction(area), m_Faction->GetInstanceHandle(0));
    m_Areas->SelectResource(area, m_Berries->GetInstanceHandle(kNoInstanceId));
    m_Areas->SelectResource(area, LogsHandle());
    EXPECT_EQ(m_Areas->GetSelection(area), std::vector<uint32_t>{LogsHandle()});
    m_Areas->SetLocked(area, true);
    EXPECT_TRUE(m_Areas->IsLocked(area));

    const std::vector<uint8_t> record = SaveEntityRecord(*m_Areas);
    const uint32_t version = m_Areas->CountLimitVersionProperty().Get();
    ASSERT_TRUE(LoadEntityRecord(*m_Areas, record, version));
    EXPECT_EQ(m_Areas->GetSelection(area), std::vector<uint32_t>{LogsHandle()});
    EXPECT_TRUE(m_Areas->IsLocked(area));
    EXPECT_EQ(SaveEntityRecord(*m_Areas), record);

    // A record cut short is refused with a line in the log, and the area starts with nothing
    // selected rather than with half a list.
    const std::vector<uint8_t> cut(record.begin(), record.end() - 3);
    EXPECT_FALSE(LoadEntityRecord(*m_Areas, cut, version));
    EXPECT_GE(m_Log.Take(u"Loading saved game"), 1u);
    EXPECT_TRUE(m_Areas->GetSelection(area).empty());
    EXPECT_FALSE(m_Areas->IsLocked(area));

    m_Areas->SelectResource(area, kNoInstanceHandle);
    EXPECT_TRUE(m_Areas->GetSelection(area).empty());
}

TEST_F(StorageAreaTest, TheRefreshFetchesLoosePilesCarriesOtherGoodsOffAndClearsEmptyOnes)
{
    // On the area: berries to carry off and an empty pile of berries, which lay there before it
    // was marked, and a half full Log pile.
    const uint16_t berries = Pile(11, 10, m_Berries, 4.0f);
    const uint16_t emptied = Pile(13, 10, m_Berries, 1.0f);
    const uint16_t area = Area(10, 10, 13, 13);
    m_Areas->SelectResource(area, LogsHandle());
    m_Piles->GetStorage().DecreaseAmount(emptied, 1.0f);
    const uint16_t stored = LogPile(10, 12, 5.0f);
    // Off the area: loose logs near, further and far.
    const uint16_t near = LogPile(16, 12, 5.0f);
    const uint16_t further = LogPile(20, 20, 5.0f);
    const uint16_t far = LogPile(23, 23, 5.0f);
    ASSERT_NE(further, kNoInstanceId);
    ASSERT_NE(stored, kNoInstanceId);
    ASSERT_NE(berries, kNoInstanceId);
    ASSERT_NE(near, kNoInstanceId);
    ASSERT_NE(far, kNoInstanceId);

    EXPECT_TRUE(m_Areas->Refresh(area));
    EXPECT_FALSE(m_Piles->IsInstanceLive(emptied)) << "an empty pile of other goods goes";
    const std::vector<uint32_t> targets = EmptyTargets(area);
    EXPECT_NE(std::find(targets.begin(), targets.end(), PileHandle(berries)), targets.end());
    EXPECT_NE(std::find(targets.begin(), targets.end(), m_LogPiles->GetInstanceHandle(near)), targets.end());
    EXPECT_EQ(std::find(targets.begin(), targets.end(), m_LogPiles->GetInstanceHandle(stored)), targets.end())
        << "the area's own logs stay";
    // 16 cells: a vacancy limit of round(2 x 0.5 x 2) = 2; sources are added, nearest first, until
    // the jobs pass it.
    ASSERT_EQ(m_Areas->GetTaskSet().GetVacancyLimit(area), 2u);
    EXPECT_EQ(m_Areas->GetTaskSet().GetJobCount(area), 3u);
    EXPECT_NE(std::find(targets.begin(), targets.end(), m_LogPiles->GetInstanceHandle(further)), targets.end());
    EXPECT_EQ(std::find(targets.begin(), targets.end(), m_LogPiles->GetInstanceHandle(far)), targets.end());

    // Choosing another resource: the logs on the area are carried off in turn.
    m_Areas->SelectResource(area, m_Berries->GetInstanceHandle(kNoInstanceId));
    m_Areas->Refresh(area);
    const std::vector<uint32_t> after = EmptyTargets(area);
    EXPECT_NE(std::find(after.begin(), after.end(), m_LogPiles->GetInstanceHandle(stored)), after.end());
    EXPECT_EQ(std::find(after.begin(), after.end(), PileHandle(berries)), after.end());
}

TEST_F(StorageAreaTest, AFullAreaGrowsAPileWhereItCanAndOtherwiseStopsBringingGoodsIn)
{
    const uint16_t area = Area(10, 10, 11, 10);
    m_Areas->SelectResource(area, LogsHandle());
    const uint16_t full = LogPile(10, 10, 10.0f);
    ASSERT_NE(full, kNoInstanceId);
    ASSERT_TRUE(m_LogPiles->GetStorage().IsFull(full));
    const size_t before = m_LogPiles->GetUsedIds().size();
    m_Areas->Refresh(area);
    ASSERT_EQ(m_LogPiles->GetUsedIds().size(), before + 1) << "a new pile on the free cell";
    const uint16_t grown = m_LogPiles->GetUsedIds().back();
    const PlacementRecord& at = m_LogPiles->GetLocation().GetPosition(grown);
    EXPECT_EQ(uint32_t(at.x), 11u);
    EXPECT_EQ(uint32_t(at.y), 10u);
    EXPECT_FLOAT_EQ(m_LogPiles->GetStorage().GetAmount(grown), 0.0f) << "made by nobody, it starts empty";

    // Both piles full, no cell left: the jobs that bring logs in go, those that carry other
    // goods off the area's own cells stay.
    m_LogPiles->GetStorage().AddResource(grown, 10.0f, 0.0f);
    const uint16_t loose = LogPile(20, 20, 5.0f);
    ASSERT_NE(m_Empty->GetOrCreateFor(*m_Areas, area, m_LogPiles->GetInstanceHandle(loose)), kNoInstanceId);
    m_Areas->Refresh(area);
    EXPECT_EQ(m_LogPiles->GetUsedIds().size(), before + 2);
    EXPECT_TRUE(EmptyTargets(area).empty());
}

TEST_F(StorageAreaTest, AGivenUpCellLosesItsJobsAndKeepsTreadMarks)
{
    const uint16_t berries = Pile(11, 10, m_Berries, 4.0f);
    const uint16_t area = Area(10, 10, 11, 10);
    m_Areas->SelectResource(area, LogsHandle());
    m_Areas->Refresh(area);
    ASSERT_EQ(EmptyTargets(area), std::vector<uint32_t>{PileHandle(berries)});
    EXPECT_TRUE(m_Areas->RemoveCell(area, {11, 10}));
    EXPECT_TRUE(EmptyTargets(area).empty());
    EXPECT_NEAR(Map()->GetMaskTread().GetCell(11, 10), 0.75f, 0.05f);
    EXPECT_EQ(Layer(kOccupancyAreas, 11, 10), kFreeCell);
}

TEST_F(StorageAreaTest, PilesInAnotherPlaceOrOnAnyAreaAreNeverSources)
{
    const uint16_t area = Area(10, 10, 11, 10);
    const uint16_t other = Area(20, 20, 21, 20);
    m_Areas->SelectResource(area, LogsHandle());
    m_Areas->SelectResource(other, LogsHandle());
    const uint16_t onOther = LogPile(20, 20, 5.0f);
    LogPile(10, 10, 2.0f);
    ASSERT_NE(onOther, kNoInstanceId);
    m_Areas->Refresh(area);
    EXPECT_TRUE(EmptyTargets(area).empty());
    EXPECT_TRUE(m_Areas->IsInstanceLive(other));
}

TEST_F(StorageAreaTest, TheOwningPeopleFindTheAreasJobsAndKeepThemAsTheirGoal)
{
    const uint16_t area = Area(10, 10, 11, 10);
    m_Areas->SelectResource(area, LogsHandle());
    LogPile(10, 10, 2.0f);
    const uint16_t loose = LogPile(14, 10, 5.0f);
    m_Areas->Refresh(area);
    ASSERT_EQ(EmptyTargets(area), std::vector<uint32_t>{m_LogPiles->GetInstanceHandle(loose)});

    const uint16_t worker = Person(12.5f, 12.5f);
    const uint16_t stranger = Person(12.5f, 13.5f, false);
    EXPECT_FALSE(SeekStorageAreaTasks(*m_People, stranger, m_Others->GetInstanceHandle(m_OtherPeople)));
    ReleaseCandidates(*m_People, stranger);

    // A think of the worker takes the job: its owner leads through the area's owner to the
    // people the worker belongs to, so the goal stays valid.
    m_Actor.SetOwner(nullptr);
    CAreaWorkerActor labor;
    labor.faction = m_Faction->GetInstanceHandle(0);
    labor.SetOwner(m_People);
    labor.OnEvent(kGameMessageCreate, nullptr);
    labor.Think(worker);
    const uint32_t job = m_Areas->GetTaskSet().GetJob(area, 0);
    EXPECT_EQ(labor.GetStoredGoal(worker), job);
    EXPECT_TRUE(labor.IsGoalValid(worker));
    EXPECT_EQ(m_Areas->GetTaskSet().GetBooked(area), 1u);
    // Of other people, the worker would drop it.
    m_FactionLink.SetGroup(worker, m_Others->GetInstanceHandle(m_OtherPeople));
    EXPECT_FALSE(labor.IsGoalValid(worker));
    labor.SetOwner(nullptr);
}

TEST_F(StorageAreaTest, TheGameMinutesVisitEveryAreaWithinItsCycle)
{
    const uint16_t area = Area(10, 10, 11, 10);
    // Chosen without a refresh: only the cycle brings the job.
    m_Areas->SelectResource(area, LogsHandle());
    ASSERT_NE(LogPile(10, 10, 2.0f), kNoInstanceId);
    const uint16_t loose = LogPile(14, 10, 5.0f);
    ASSERT_TRUE(EmptyTargets(area).empty());
    for (uint32_t minute = 0; minute < 6; ++minute)
        m_Areas->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_EQ(EmptyTargets(area), std::vector<uint32_t>{m_LogPiles->GetInstanceHandle(loose)});
}

TEST_F(StorageAreaTest, ThePanelShowsTheLockAndHowFullTheAreaIsAndItsLockControlLocks)
{
    const uint16_t area = Area(10, 10, 11, 10);
    m_Areas->SelectResource(area, LogsHandle());
    ASSERT_NE(LogPile(10, 10, 5.0f), kNoInstanceId);
    CNode* panel = MakeNode(u"Group", u"Ui/Area");
    CNode* storage = MakeNode(u"Group", u"Ui/Area/Storage");
    MakeNode(u"Group", u"Ui/Area/Storage/Selection");
    CNode* lock = MakeNode(u"Bool", u"Ui/Area/Storage/Selection/Lock");
    auto* fill = dynamic_cast<CF32*>(MakeNode(u"F32", u"Ui/Area/Storage/CurrentNormalized"));
    ASSERT_TRUE(panel != nullptr && storage != nullptr && lock != nullptr && fill != nullptr);

    CEntity::Send(*m_Areas, area, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(storage->GetStateIndex(), uint32_t(kStateEnabled));
    EXPECT_EQ(lock->GetStateIndex(), uint32_t(kStateEnabled));
    EXPECT_FALSE(GetUiBool(*lock));
    // One pile half full over two cells: a quarter.
    EXPECT_FLOAT_EQ(fill->ValueProperty().Get(), 0.25f);

    SetUiBool(*lock, true);
    CEntity::Send(*m_Areas, area, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(lock));
    EXPECT_TRUE(m_Areas->IsLocked(area));
    SetUiBool(*lock, false);
    CEntity::Send(*m_Areas, area, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(lock));
    EXPECT_FALSE(m_Areas->IsLocked(area));
}
