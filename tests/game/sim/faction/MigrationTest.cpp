// A people's migration on a small region: the chance of a move, one migration a people, the
// places a camp can be reached at, and a computer people that breaks camp when its camp's place
// is flooded (the camp ends and the people stand on the map).
#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/GroupCamp.h"
#include "game/sim/faction/City.h"
#include "game/sim/faction/Migration.h"
#include "game/sim/location/LocationRegion.h"
#include "game/sim/work/Work.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
/// A computer people: a region place, a goal set and behaviour stacks.
class CTestPeople : public CEntity
{
public:
    explicit CTestPeople(const char16_t* name) : CEntity(name) {}
    ~CTestPeople() override { DetachEmbeddedComponents(*this, {&location, &goals, &actor}); }
    uint32_t GetKind() override { return kEntityKindFaction; }
    void OnCreate() override
    {
        DetachEmbeddedComponents(*this, {&location, &goals, &actor});
        CEntity::OnCreate();
        AttachEmbeddedComponents(*this, {&location, &goals, &actor});
    }
    void Destroy() override
    {
        DetachEmbeddedComponents(*this, {&location, &goals, &actor});
        CEntity::Destroy();
    }
    CComponentLocationRegion location;
    CComponentGoalSet goals;
    CComponentActor actor;
};

class MigrationTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:City", u"", &CreateNewNode<CEntityCity>, true);
        RegisterNodeType(u"Entity:Faction:AI", u"", &CreateNewNode<CTestPeople>, true);
        RegisterNodeType(u"Entity:Goal:Migrate", u"", &CreateKeptNode<CEntityGoalMigrate>, true);
        RegisterNodeType(u"Entity:Behavior:Group:Uncamp", u"", &CreateKeptNode<CEntityBehaviorGroupUncamp>, true);
        Region()->ClearOccupancyLayers();
        Region()->ground.assign(kSide * kSide, 10.5f);
        Region()->water.assign(kSide * kSide, 0.0f);
        Region()->ComputeSlopeGrid();
        m_Cities = Make<CEntityCity>(u"Entity:City", u"City/Entity");
        m_Peoples = Make<CTestPeople>(u"Entity:Faction:AI", u"Faction/AI/Entity");
        m_Goals = Make<CEntityGoalMigrate>(u"Entity:Goal:Migrate", u"Goal/Migrate");
        m_Uncamp = Make<CEntityBehaviorGroupUncamp>(u"Entity:Behavior:Group:Uncamp", u"Behavior/GroupUncamp");
    }

    CTestLocal* Region() { return m_Region.As<CTestLocal>(); }

    template <class TEntity>
    TEntity* Make(const char16_t* type, const std::u16string& path)
    {
        auto* entity = static_cast<TEntity*>(MakeNode(type, u"Tarvion/Entity/" + path));
        entity->SetState(kStateEnabled);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }
    uint16_t People(float x, float y)
    {
        return m_Peoples->location.SpawnAt(x, y, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    }
    /// The migration goals listed for the people instance.
    std::vector<uint16_t> ListedGoals(uint16_t people)
    {
        std::vector<uint16_t> ids;
        for (const CComponentSetEntry& entry : m_Peoples->goals.GetEntries(people))
            if (entry.typeId == m_Goals->GetEntityTypeId())
                ids.push_back(entry.id);
        return ids;
    }

    CEntityCity* m_Cities = nullptr;
    CTestPeople* m_Peoples = nullptr;
    CEntityGoalMigrate* m_Goals = nullptr;
    CEntityBehaviorGroupUncamp* m_Uncamp = nullptr;
};
} // namespace

TEST(MigrateChanceTest, TheChanceIsFearAndATenthOverTheGameMinutesOfAYear)
{
    EXPECT_FLOAT_EQ(MigrateChance(0.0f, 1), 0.1f / 34560.0f);
    EXPECT_FLOAT_EQ(MigrateChance(0.5f, 1), 0.6f / 34560.0f);
    EXPECT_FLOAT_EQ(MigrateChance(0.0f, 0), 0.1f / 51840.0f);
    EXPECT_FLOAT_EQ(MigrateChance(0.0f, 2), 0.1f / 17280.0f);
}

TEST_F(MigrationTest, ASecondOrderReplacesThePeoplesMigrationAndABadPointMakesNone)
{
    const uint16_t people = People(12.5f, 12.5f);
    ASSERT_NE(people, kNoInstanceId);
    const uint16_t first = CEntityGoalMigrate::StartForInstance(*m_Peoples, people, F32X4{20.5f, 12.5f, 10.5f, FLT_MAX});
    ASSERT_NE(first, kNoInstanceId);
    const uint16_t second = CEntityGoalMigrate::StartForInstance(*m_Peoples, people, F32X4{8.5f, 20.5f, 10.5f, FLT_MAX});
    ASSERT_NE(second, kNoInstanceId);
    EXPECT_EQ(ListedGoals(people), std::vector<uint16_t>{second});
    EXPECT_EQ(m_Goals->GetInstanceCount(), 1u);
    EXPECT_EQ(m_Goals->GetTargetPoint(second).x, 8.5f);
    EXPECT_EQ(m_Goals->GetTargetPoint(second).w, FLT_MAX);
    EXPECT_EQ(m_Goals->GetGoalState(second), kMigrateDeciding);
    // Only peoples pursue it.
    EXPECT_EQ(m_Goals->ScoreWorker(second, *m_Peoples, people), 1.0f);
    EXPECT_EQ(m_Goals->ScoreWorker(second, *m_Cities, 0), 0.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(CEntityGoalMigrate::StartForInstance(*m_Peoples, people, F32X4{nan, 3.0f, 0.0f, 0.0f}), kNoInstanceId);
    EXPECT_TRUE(ListedGoals(people).empty());
    EXPECT_EQ(m_Goals->GetInstanceCount(), 0u);
    EXPECT_EQ(CEntityGoalMigrate::StartForInstance(*m_Peoples, 9, F32X4{8.5f, 20.5f, 10.5f, FLT_MAX}), kNoInstanceId);
}

TEST_F(MigrationTest, APointIsReachableWhereACampCanStandOnTheMap)
{
    const uint16_t people = People(12.5f, 12.5f);
    ASSERT_NE(people, kNoInstanceId);
    Region()->SetWater(20, 14, 20.0f);
    struct Case
    {
        float x, y;
        bool reachable;
    };
    for (const Case& test : {Case{18.5f, 14.5f, true}, Case{20.5f, 14.5f, false}, Case{-4.0f, 14.5f, false},
                             Case{2.5f, 14.5f, false}, Case{NAN, 14.5f, false}, Case{1.0e9f, 14.5f, false}})
        EXPECT_EQ(IsRegionPointReachable(*m_Peoples, people, test.x, test.y), test.reachable) << test.x << "," << test.y;
}

TEST_F(MigrationTest, AComputerPeopleBreaksCampWhenItsCampsPlaceIsFlooded)
{
    const uint16_t camp = m_Cities->GetLocation().SpawnAt(12.5f, 12.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t people = People(14.5f, 12.5f);
    ASSERT_NE(camp, kNoInstanceId);
    ASSERT_NE(people, kNoInstanceId);
    m_Peoples->location.SetContainer(people, m_Cities->GetInstanceHandle(camp));
    const uint16_t goal = CEntityGoalMigrate::StartForInstance(*m_Peoples, people, F32X4{});
    ASSERT_NE(goal, kNoInstanceId);

    // Its place is good and the chance tiny: it stays.
    SetGameRandomSource([] { return 0.5f; });
    EXPECT_EQ(m_Goals->Step(goal, *m_Peoples, people), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Goals->GetGoalState(goal), kMigrateDeciding);
    EXPECT_TRUE(m_Cities->IsInstanceLive(camp));

    // Flooded, it breaks camp at once: it leaves the camp, which ends; "Depart" has no animation
    // here, so the behaviour stops there.
    Region()->SetWater(12, 12, 20.0f);
    EXPECT_EQ(m_Goals->Step(goal, *m_Peoples, people), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Goals->GetGoalState(goal), kMigrateBreaking);
    EXPECT_FALSE(m_Cities->IsInstanceLive(camp));
    EXPECT_EQ(m_Peoples->location.GetContainer(people), kNoInstanceHandle);
    EXPECT_TRUE(m_Peoples->IsInstanceLive(people));
    SetGameRandomSource(nullptr);
}

TEST_F(MigrationTest, ThePeoplesOwnThinkRunsItsMigration)
{
    RegisterNodeType(u"Entity:Behavior:Group:Camp", u"", &CreateKeptNode<CEntityBehaviorGroupCamp>, true);
    Make<CEntityBehaviorGroupCamp>(u"Entity:Behavior:Group:Camp", u"Behavior/GroupCamp");
    SetGameRandomSource([] { return 0.5f; });
    const uint16_t people = People(14.5f, 12.5f);
    ASSERT_NE(people, kNoInstanceId);
    const uint16_t goal = CEntityGoalMigrate::StartForInstance(*m_Peoples, people, F32X4{});
    ASSERT_NE(goal, kNoInstanceId);
    // Without a camp it would pitch one where it stands, but "Arrive" cannot be played here: it
    // chooses a place (the middle of its square: 0.5 drawn twice) and sets out, and with no walk
    // in this game the move fails and the think ends the goal.
    m_Peoples->actor.Think(people);
    EXPECT_FALSE(m_Goals->IsInstanceLive(goal));
    EXPECT_TRUE(m_Peoples->IsInstanceLive(people));
    EXPECT_EQ(m_Peoples->location.GetContainer(people), kNoInstanceHandle);
    SetGameRandomSource(nullptr);
}
