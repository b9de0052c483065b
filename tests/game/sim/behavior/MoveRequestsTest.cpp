// The movement requests: the position keys (angle FLT_MAX and 0 alike, negative and huge sums
// without undefined conversions), Goto toward an instance (inside its house already, two people
// in one house, the goal chosen around the destination, no goal with and without keeping on),
// the parameters Follow, Wander and MoveAround get, and CanReach (carried targets, doors in other
// regions).
#include "tests/game/sim/behavior/RouteTestSupport.h"

#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/Move.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/work/Work.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>

namespace
{
/// A walking location over a region grid the test fills (region 1 everywhere at first).
class CRequestWalkerLocation : public CComponentLocationMove
{
public:
    bool HasRegionGrid() const override { return true; }
    uint32_t GetCellRegion(uint32_t col, uint32_t row) const override
    {
        return col < 32 && row < 32 ? regions[col + row * 32] : kRegionNone;
    }
    void SetRegion(uint32_t col, uint32_t row, uint32_t region) { regions[col + row * 32] = region; }
    std::vector<uint32_t> regions = std::vector<uint32_t>(32 * 32, 1);
};

/// A component that only marks its owner as having its kind.
class CRequestMark : public CComponent
{
public:
    explicit CRequestMark(uint32_t kind) : CComponent(u"Mark", kind) {}
};

/// The members of a group instance.
class CRequestGroup : public CComponent, public CGroupMembers
{
public:
    CRequestGroup() : CComponent(u"Group", 38) {}
    const std::vector<uint32_t>* GetMembers(uint16_t id) const override
    {
        const auto at = members.find(id);
        return at != members.end() ? &at->second : nullptr;
    }
    std::map<uint16_t, std::vector<uint32_t>> members;
};

/// What a Goto instance held when it went: goal, target and the request's speed class.
struct CGotoSeen
{
    PlacementRecord goal;
    uint32_t target = 0;
    uint32_t speedClass = 0;
};

/// Notes the last Goto instance made and each instance's data as it dies (components hear 41
/// before the behaviour).
class CGotoWatch : public CComponent
{
public:
    CGotoWatch() : CComponent(u"Watch", 90) {}
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord) override
    {
        auto* walk = dynamic_cast<CEntityBehaviorGoto*>(GetOwnerEntity());
        if (code == kInstanceMessageCreated)
            made.push_back(id);
        if (code == kInstanceMessageDestroyed && walk != nullptr)
            seen[id] = {walk->GetGoal(id), walk->GetTargetEntity(id), walk->GetRequestSpeedClass()};
        return true;
    }
    std::vector<uint16_t> made;
    std::map<uint16_t, CGotoSeen> seen;
};

using CRequestPeople = TLocatedEntity<CRequestWalkerLocation>;

float g_RequestRandom = 0.5f;

class MoveRequestsTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CRequestPeople>, true);
        RegisterNodeType(u"Entity:Behavior:Goto", u"", &CreateNewNode<CEntityBehaviorGoto>, true);
        RegisterNodeType(u"Entity:Behavior:Follow", u"", &CreateNewNode<CEntityBehaviorFollow>, true);
        RegisterNodeType(u"Entity:Behavior:Wander", u"", &CreateNewNode<CEntityBehaviorWander>, true);
        RegisterNodeType(u"Entity:Behavior:MoveAround", u"", &CreateNewNode<CEntityBehaviorMoveAround>, true);
        g_RequestRandom = 0.5f;
        SetGameRandomSource([] { return g_RequestRandom; });
        m_People = MakeEntity<CRequestPeople>(u"Entity:Human:Alive", u"Human/Entity");
        m_Actor.SetOwner(m_People);
        m_People->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_People->location.RadiusProperty().Set(0.5f);
        m_Goto = MakeEntity<CEntityBehaviorGoto>(u"Entity:Behavior:Goto", u"Behavior/Goto", 64);
        m_Watch.SetOwner(m_Goto);
        m_Follow = MakeEntity<CEntityBehaviorFollow>(u"Entity:Behavior:Follow", u"Behavior/Follow", 64);
        m_Wander = MakeEntity<CEntityBehaviorWander>(u"Entity:Behavior:Wander", u"Behavior/Wander", 64);
        m_MoveAround = MakeEntity<CEntityBehaviorMoveAround>(u"Entity:Behavior:MoveAround", u"Behavior/MoveAround", 64);
        m_Houses = MakeEntity<CFootprintEntity>(u"Entity:Construction:Structure", u"Hut/Entity");
        m_HouseMark.SetOwner(m_Houses);
        m_HouseGroup.SetOwner(m_Houses);
        m_Doors = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Door/Entity");
        m_Doors->location.RadiusProperty().Set(0.0f);
        m_DoorMark.SetOwner(m_Doors);
    }
    void TearDown() override
    {
        for (CComponent* component :
             std::initializer_list<CComponent*>{&m_Actor, &m_Watch, &m_HouseMark, &m_HouseGroup, &m_DoorMark})
            component->SetOwner(nullptr);
        SetGameRandomSource(nullptr);
        LocationTest::TearDown();
    }

    // Requests run in the think's plan; each test commits the plan after a request that may
    // leave a behaviour running, as the think does, so that no plan outlives the test.
    CRequestWalkerLocation& Walkers() { return m_People->location; }
    uint16_t Person(float x, float y)
    {
        const uint16_t id = Walkers().SpawnAt(x, y, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        EXPECT_NE(id, kNoInstanceId);
        return id;
    }
    uint32_t House(float x, float y)
    {
        const uint16_t id = m_Houses->location.SpawnAt(x, y, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        EXPECT_NE(id, kNoInstanceId);
        return m_Houses->GetInstanceHandle(id);
    }
    uint32_t Door(float x, float y)
    {
        const uint16_t id = m_Doors->location.SpawnAt(x, y, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        EXPECT_NE(id, kNoInstanceId);
        return m_Doors->GetInstanceHandle(id);
    }
    uint32_t Handle(uint16_t person) { return m_People->GetInstanceHandle(person); }
    /// What the last Goto instance made held: read live while it runs, else as it died.
    bool LastGoto(CGotoSeen& seen)
    {
        if (m_Watch.made.empty())
            return false;
        const uint16_t id = m_Watch.made.back();
        if (m_Goto->IsInstanceLive(id))
        {
            seen = {m_Goto->GetGoal(id), m_Goto->GetTargetEntity(id), m_Goto->GetRequestSpeedClass()};
            return true;
        }
        const auto at = m_Watch.seen.find(id);
        if (at == m_Watch.seen.end())
            return false;
        seen = at->second;
        return true;
    }

    CRequestPeople* m_People = nullptr;
    CEntityBehaviorGoto* m_Goto = nullptr;
    CEntityBehaviorFollow* m_Follow = nullptr;
    CEntityBehaviorWander* m_Wander = nullptr;
    CEntityBehaviorMoveAround* m_MoveAround = nullptr;
    CFootprintEntity* m_Houses = nullptr;
    CRadiusEntity* m_Doors = nullptr;
    CComponentActor m_Actor;
    CGotoWatch m_Watch;
    CRequestMark m_HouseMark{18};
    CRequestGroup m_HouseGroup;
    CRequestMark m_DoorMark{61};
};
std::vector<float> g_WaitDraws;
size_t g_WaitCursor = 0;

/// People with a scripted actor, a Goto that walks without a route (its path is laid out by the
/// test) and a tree to walk to.
class MoveRequestsWaitTest : public MovementBehaviorTest
{
protected:
    void SetUp() override
    {
        MovementBehaviorTest::SetUp();
        RegisterNodeType(u"Entity:Behavior:Goto", u"", &CreateNewNode<CEntityBehaviorGoto>, true);
        RegisterNodeType(u"Entity:Behavior:Move", u"", &CreateNewNode<CEntityBehaviorMove>, true);
        m_Goto = MakeEntity<CEntityBehaviorGoto>(u"Entity:Behavior:Goto", u"Behavior/Goto", 16);
        m_Move = MakeEntity<CEntityBehaviorMove>(u"Entity:Behavior:Move", u"Behavior/Move", 16);
        m_Watch.SetOwner(m_Goto);
        m_Trees = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Oak/Entity");
        m_Trees->location.RadiusProperty().Set(1.0f);
        g_WaitDraws.clear();
        g_WaitCursor = 0;
        SetGameRandomSource([] { return g_WaitCursor < g_WaitDraws.size() ? g_WaitDraws[g_WaitCursor++] : 1.0f; });
    }
    void TearDown() override
    {
        m_Actor.onIdle = nullptr;
        m_Watch.SetOwner(nullptr);
        SetGameRandomSource(nullptr);
        MovementBehaviorTest::TearDown();
    }

    CEntityBehaviorGoto* m_Goto = nullptr;
    CEntityBehaviorMove* m_Move = nullptr;
    CRadiusEntity* m_Trees = nullptr;
    CGotoWatch m_Watch;
};
} // namespace

TEST(MoveRequestsKeyTest, PositionKeysIgnoreAMissingHeadingAndNeverConvertUndefined)
{
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case
    {
        PlacementRecord goal;
        uint64_t key;
    };
    const Case cases[] = {
        {{1.5f, 2.5f, 3.0f, FLT_MAX}, 7000},
        {{1.5f, 2.5f, 3.0f, 0.0f}, 7000},
        {{1.0f, 1.0f, 1.0f, 0.5f}, 3500},
        // Below zero: the signed value's two's complement, not an undefined conversion.
        {{-3.0f, 1.0f, 0.0f, 0.0f}, uint64_t(0) - 2000},
        {{-1e17f, 0.0f, 0.0f, 0.0f}, uint64_t(1) << 63},
        {{std::nanf(""), 1.0f, 0.0f, 0.0f}, 0},
        // From 2^63 on the value converts as unsigned; from 2^64 on it saturates.
        {{1e16f, 0.0f, 0.0f, 0.0f}, static_cast<uint64_t>(1e16f * 1000.0f)},
        {{1e17f, 0.0f, 0.0f, 0.0f}, kMax},
        {{FLT_MAX, FLT_MAX, 0.0f, 0.0f}, kMax},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GotoPositionRequestKey(c.goal), c.key) << c.goal.x << "," << c.goal.y << "," << c.goal.angle;
    EXPECT_EQ(GotoEntityRequestKey(0x00120003u), 0x00120003u);
}

TEST(MoveRequestsReplanTest, AWaitingGotoChoosesAgainByChanceOnlyOnTheLocalMap)
{
    static std::vector<float> draws;
    static size_t cursor = 0;
    draws = {0.2f, 0.8f, 0.69f, 0.7f};
    cursor = 0;
    SetGameRandomSource([] { return cursor < draws.size() ? draws[cursor++] : 1.0f; });
    // Retry chance 0.3: a draw below 0.7 chooses again.
    EXPECT_TRUE(ShouldGotoChooseAgain(kBehaviorStepTodo, false, 0.3f));
    EXPECT_TRUE(ShouldGotoChooseAgain(kBehaviorStepTodo, true, 0.3f));
    EXPECT_EQ(cursor, 0u);
    EXPECT_FALSE(ShouldGotoChooseAgain(kBehaviorStepWait, true, 0.3f));
    EXPECT_FALSE(ShouldGotoChooseAgain(kBehaviorStepMove, false, 0.3f));
    EXPECT_EQ(cursor, 0u);
    EXPECT_TRUE(ShouldGotoChooseAgain(kBehaviorStepWait, false, 0.3f));
    EXPECT_FALSE(ShouldGotoChooseAgain(kBehaviorStepWait, false, 0.3f));
    EXPECT_TRUE(ShouldGotoChooseAgain(kBehaviorStepWait, false, 0.3f));
    EXPECT_FALSE(ShouldGotoChooseAgain(kBehaviorStepWait, false, 0.3f));
    EXPECT_EQ(cursor, 4u);
    SetGameRandomSource(nullptr);
}

TEST_F(MoveRequestsTest, GotoTowardTheHouseOneIsInIsDoneAndPeopleInOneHouseShareTheDestination)
{
    const uint32_t hut = House(15.5f, 15.5f);
    const uint16_t inside = Walkers().Spawn(hut, kNoInstanceHandle);
    const uint16_t other = Walkers().Spawn(hut, kNoInstanceHandle);
    const uint16_t outside = Person(8.5f, 8.5f);
    ASSERT_NE(inside, kNoInstanceId);
    ASSERT_NE(other, kNoInstanceId);

    EXPECT_EQ(StartGotoEntity(*m_Goto, *m_People, inside, hut, 1, 0, 1.0f, false, 0.0f), kBehaviorStatusDone);
    EXPECT_EQ(StartGotoEntity(*m_Goto, *m_People, inside, Handle(other), 1, 0, 1.0f, false, 0.0f), kBehaviorStatusDone);
    EXPECT_EQ(StartGotoEntity(*m_Goto, *m_People, outside, kNoInstanceHandle, 1, 0, 1.0f, false, 0.0f),
              kBehaviorStatusFailed);
    EXPECT_TRUE(m_Goto->GetUsedIds().empty());
    EXPECT_TRUE(m_Watch.made.empty());
    // Toward either of two people in one house the key is the house's.
    EXPECT_EQ(GotoEntityDestination(*m_People, outside, Handle(inside)), hut);
    EXPECT_EQ(GotoEntityDestination(*m_People, outside, Handle(other)), hut);
    EXPECT_EQ(GotoEntityDestination(*m_People, outside, hut), hut);
    EXPECT_EQ(GotoEntityDestination(*m_People, inside, Handle(other)), kNoInstanceHandle);
}

TEST_F(MoveRequestsTest, GotoChoosesItsGoalAroundTheDestinationOrKeepsOnWhenAsked)
{
    const uint32_t door = Door(15.5f, 15.5f);
    m_Doors->location.RadiusProperty().Set(1.0f);
    struct Case
    {
        uint32_t mode;
        bool faces;
    };
    float row = 9.5f;
    for (const Case& c : {Case{0, true}, Case{1, false}, Case{2, true}, Case{3, false}})
    {
        const uint16_t walker = Person(8.5f, row);
        row += 2.0f;
        StartGotoEntity(*m_Goto, *m_People, walker, door, 2, c.mode, 0.5f, false, 0.0f);
        m_Actor.CommitBehaviorPath(walker);
        CGotoSeen seen;
        ASSERT_TRUE(LastGoto(seen)) << c.mode;
        EXPECT_EQ(seen.target, door) << c.mode;
        EXPECT_EQ(seen.speedClass, 2u) << c.mode;
        // A cell on the ring around the door, facing it or not.
        const float dx = seen.goal.x - 15.5f, dy = seen.goal.y - 15.5f;
        EXPECT_GT(dx * dx + dy * dy, 0.25f) << c.mode;
        EXPECT_LT(std::max(std::fabs(dx), std::fabs(dy)), 2.5f) << c.mode;
        EXPECT_EQ(seen.goal.angle != FLT_MAX, c.faces) << c.mode;
    }

    // Every cell around the door in another region: no goal. Without keeping on the request
    // answers NotPossible and leaves no Goto behind; with it the Goto runs on, with no goal.
    for (uint32_t r = 12; r < 20; ++r)
        for (uint32_t col = 12; col < 20; ++col)
            Walkers().SetRegion(col, r, 2);
    const uint16_t walker = Person(8.5f, 20.5f);
    const size_t live = m_Goto->GetUsedIds().size(), made = m_Watch.made.size();
    EXPECT_EQ(StartGotoEntity(*m_Goto, *m_People, walker, door, 1, 0, 0.5f, false, 0.0f), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Goto->GetUsedIds().size(), live);
    EXPECT_TRUE(m_Actor.GetStack(walker).empty());
    StartGotoEntity(*m_Goto, *m_People, walker, door, 1, 0, 0.5f, true, 0.0f);
    m_Actor.CommitBehaviorPath(walker);
    ASSERT_GT(m_Watch.made.size(), made + 1);
    CGotoSeen seen;
    ASSERT_TRUE(LastGoto(seen));
    EXPECT_EQ(seen.target, door);
    EXPECT_FALSE(seen.goal.IsPlaced());
}

TEST_F(MoveRequestsTest, GotoPositionHandsTheGoalToANewGoto)
{
    const uint16_t walker = Person(8.5f, 8.5f);
    const PlacementRecord goal{12.5f, 9.5f, 10.0f, FLT_MAX};
    StartGotoPosition(*m_Goto, *m_People, walker, goal, 0, false);
    m_Actor.CommitBehaviorPath(walker);
    CGotoSeen seen;
    ASSERT_TRUE(LastGoto(seen));
    EXPECT_EQ(seen.target, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(seen.goal.x, 12.5f);
    EXPECT_EQ(seen.goal.angle, FLT_MAX);
}

TEST_F(MoveRequestsTest, FollowWanderAndMoveAroundGetTheirRequestsOrRefuse)
{
    const uint32_t hut = House(15.5f, 15.5f);
    const uint16_t inside = Walkers().Spawn(hut, kNoInstanceHandle);
    const uint16_t other = Walkers().Spawn(hut, kNoInstanceHandle);
    const uint16_t walker = Person(8.5f, 8.5f);
    Person(10.5f, 8.5f);

    EXPECT_EQ(StartFollowBehavior(*m_Follow, *m_People, walker, kNoInstanceHandle, 1, 2, 2.0f, 5.0f),
              kBehaviorStatusFailed);
    EXPECT_EQ(StartFollowBehavior(*m_Follow, *m_People, inside, Handle(other), 1, 2, 2.0f, 5.0f), kBehaviorStatusDone);
    // Refused requests make no instance.
    EXPECT_TRUE(m_Follow->GetUsedIds().empty());

    // Wander and MoveAround need a row standing on the local map.
    const uint16_t nowhere = Person(12.5f, 20.5f);
    Walkers().SetPosition(nowhere, 0.0f, 0.0f, 0.0f, 0.0f);
    ASSERT_FALSE(Walkers().IsPlaced(nowhere));
    EXPECT_EQ(StartWanderBehavior(*m_Wander, *m_People, nowhere, 4.0f), kBehaviorStatusFailed);
    EXPECT_EQ(StartMoveAroundBehavior(*m_MoveAround, *m_People, nowhere, 5.0f, 1, 0, 3.0f, 0, 0), kBehaviorStatusDone);
    auto* herd = MakeEntity<CRegionEntity>(u"Entity:Animal", u"Herd/Entity");
    const uint16_t group = herd->location.SpawnAt(8.5f, 8.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    EXPECT_EQ(StartWanderBehavior(*m_Wander, *herd, group, 4.0f), kBehaviorStatusFailed);
    EXPECT_EQ(StartMoveAroundBehavior(*m_MoveAround, *herd, group, 5.0f, 1, 0, 3.0f, 0, 0), kBehaviorStatusFailed);

    const CMoveAroundRequest around = MakeMoveAroundRequest(Walkers(), walker, 7.5f, 2, 1, 3.5f, 1, 0);
    EXPECT_FLOAT_EQ(around.outerDistance, 7.5f);
    EXPECT_FLOAT_EQ(around.innerDistance, 3.5f);
    EXPECT_EQ(around.speedClass, 2u);
    EXPECT_EQ(around.alwaysMove, 1);
    EXPECT_EQ(around.faceBack, 1);
    EXPECT_EQ(around.cellTest, 0);

    // From inside a house (still standing where it went in) the house's radius is added.
    Walkers().SetContainer(walker, hut);
    ASSERT_TRUE(Walkers().IsPlaced(walker));
    const float radius = m_Houses->location.GetRadius(HandleInstanceId(hut));
    const CMoveAroundRequest fromHouse = MakeMoveAroundRequest(Walkers(), walker, 5.0f, 1, 0, 3.0f, 0, 0);
    EXPECT_FLOAT_EQ(fromHouse.outerDistance, 5.0f + radius);
    EXPECT_FLOAT_EQ(fromHouse.innerDistance, 3.0f + radius);
}

TEST_F(MoveRequestsTest, CanReachCarriedTargetsAndBuildingsOnlyThroughTheirDoors)
{
    const uint16_t walker = Person(8.5f, 8.5f);
    const uint32_t hut = House(15.5f, 15.5f);
    const uint32_t door = Door(20.5f, 15.5f);
    m_HouseGroup.members[HandleInstanceId(hut)] = {door};
    const uint32_t kRest = 60;

    // Something carried is reached by anybody; the walker's own load and its house too.
    const uint16_t carried = Walkers().Spawn(hut, kNoInstanceHandle);
    EXPECT_TRUE(CanReach(Walkers(), kNoInstanceId, Handle(carried), 0));
    const uint16_t load = Walkers().Spawn(Handle(walker), kNoInstanceHandle);
    EXPECT_TRUE(CanReach(Walkers(), walker, Handle(load), kRest));
    EXPECT_FALSE(CanReach(Walkers(), walker, kNoInstanceHandle, kRest));

    // A cell beside the wall is reachable, the only door lies in another region.
    Walkers().SetRegion(20, 15, 2);
    EXPECT_FALSE(CanReach(Walkers(), walker, hut, kRest));
    // Build and disband work at the wall.
    EXPECT_TRUE(CanReach(Walkers(), walker, hut, 56));
    EXPECT_TRUE(CanReach(Walkers(), walker, hut, 5));
    // A second door in the walker's region opens it.
    const uint32_t back = Door(10.5f, 15.5f);
    m_HouseGroup.members[HandleInstanceId(hut)].push_back(back);
    EXPECT_TRUE(CanReach(Walkers(), walker, hut, kRest));
    // Someone inside is reached through the house.
    EXPECT_TRUE(CanReach(Walkers(), walker, Handle(carried), kRest));
    Walkers().SetRegion(10, 15, 2);
    EXPECT_FALSE(CanReach(Walkers(), walker, Handle(carried), kRest));
    // A storage is reached through the members that serve the kind asked for; with none such
    // it is reached at its edge.
    auto* stores = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Store/Entity");
    auto* hatches = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Hatch/Entity");
    hatches->location.RadiusProperty().Set(0.0f);
    CRequestGroup storeGroup;
    CRequestMark storage(49), loading(58);
    storeGroup.SetOwner(stores);
    storage.SetOwner(stores);
    loading.SetOwner(hatches);
    const uint16_t store = stores->location.SpawnAt(8.5f, 22.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t hatch = hatches->location.SpawnAt(12.5f, 22.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(store, kNoInstanceId);
    ASSERT_NE(hatch, kNoInstanceId);
    storeGroup.members[store] = {hatches->GetInstanceHandle(hatch)};
    const uint32_t storeHandle = stores->GetInstanceHandle(store);
    Walkers().SetRegion(12, 22, 2);
    const bool loadFar = CanReach(Walkers(), walker, storeHandle, 58);
    const bool processAny = CanReach(Walkers(), walker, storeHandle, 71);
    Walkers().SetRegion(12, 22, 1);
    const bool loadNear = CanReach(Walkers(), walker, storeHandle, 58);
    loading.SetOwner(nullptr);
    storage.SetOwner(nullptr);
    storeGroup.SetOwner(nullptr);
    EXPECT_FALSE(loadFar);
    EXPECT_TRUE(processAny);
    EXPECT_TRUE(loadNear);

    // A walker that is not placed reaches nothing outside.
    const uint16_t nowhere = Person(12.5f, 20.5f);
    Walkers().SetPosition(nowhere, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_FALSE(CanReach(Walkers(), nowhere, door, kRest));
}

TEST_F(MoveRequestsWaitTest, AWaitingGotoNamesItsBlockerAndChoosesAgainOnlyByChance)
{
    const uint16_t a = PersonAt(10.5f, 10.5f);
    const uint16_t b = PersonAt(12.5f, 10.5f);
    const uint16_t tree = m_Trees->location.SpawnAt(20.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(tree, kNoInstanceId);
    const uint32_t oak = m_Trees->GetInstanceHandle(tree);
    const uint64_t key = GotoEntityRequestKey(oak);
    EXPECT_EQ(m_People->location.GetGotoBlocker(a), kNoInstanceHandle);

    // A Goto toward the oak whose goal cell B stands on: it waits (standing, above it).
    m_Actor.onIdle = [&](uint16_t row) {
        const uint16_t id = m_Actor.FindOrCreateBehavior(row, *m_Goto, key);
        ASSERT_NE(id, kNoInstanceId);
        m_Goto->SetGoal(id, PlacementRecord{12.5f, 10.5f, 10.0f, 0.0f});
        m_Goto->SetStepState(id, kBehaviorStepEnabled);
        *m_Goto->GetPathForWrite(id) = {{12.5f, 10.5f, 10.0f}};
        m_Goto->SetRequest(1);
        m_Actor.RunBehavior(row, *m_Goto, id, key);
    };
    m_Actor.Think(a);
    ASSERT_GE(m_Actor.GetStack(a).size(), 1u);
    const uint32_t waiting = m_Actor.GetStack(a)[0];
    ASSERT_EQ(m_Goto->GetStepState(HandleInstanceId(waiting)), kBehaviorStepWait);
    EXPECT_EQ(m_People->location.GetGotoBlocker(a), HandleOf(b));
    EXPECT_EQ(m_People->location.GetGotoBlocker(b), kNoInstanceHandle);

    // Asked again with retry chance 0.3: a draw of 0.8 keeps the goal and the wait.
    BehaviorStatus status = kBehaviorStatusFailed;
    m_Actor.onIdle = [&](uint16_t row) {
        status = StartGotoEntity(*m_Goto, *m_People, row, oak, 1, 1, 0.5f, false, 0.3f);
    };
    g_WaitDraws = {0.8f};
    m_Actor.Think(a);
    EXPECT_EQ(g_WaitCursor, 1u);
    EXPECT_EQ(status, kBehaviorStatusRunning);
    ASSERT_GE(m_Actor.GetStack(a).size(), 1u);
    EXPECT_EQ(m_Actor.GetStack(a)[0], waiting);
    EXPECT_FLOAT_EQ(m_Goto->GetGoal(HandleInstanceId(waiting)).x, 12.5f);
    EXPECT_EQ(m_People->location.GetGotoBlocker(a), HandleOf(b));

    // A draw of 0.2 chooses a cell beside the oak and starts the trip afresh.
    g_WaitDraws = {0.2f};
    g_WaitCursor = 0;
    m_Actor.Think(a);
    EXPECT_GE(g_WaitCursor, 1u);
    const uint16_t id = HandleInstanceId(waiting);
    const PlacementRecord goal = m_Goto->IsInstanceLive(id) ? m_Goto->GetGoal(id)
                                 : m_Watch.seen.count(id)   ? m_Watch.seen[id].goal
                                                            : PlacementRecord{};
    EXPECT_LT(std::fabs(goal.x - 20.5f), 2.5f);
    EXPECT_LT(std::fabs(goal.y - 10.5f), 2.5f);
}
