// Follow, Meet, Wander, MoveAround and Flee on a real local map: walkers with a real actor, the
// real Goto, Look, Wait and Stand behind them, and a random table whose values a test lays out.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/Move.h"
#include "game/sim/behavior/Route.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Age.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <set>

namespace
{
/// A walking location whose reachability a test narrows cell by cell.
class CWanderTestLocation : public CComponentLocationMove
{
public:
    // Cells listed in `unreachable` are refused before the real check runs, and the rest still go
    // through it. A test can therefore close a cell but can't open one that the map itself rules
    // out.
    bool IsCellReachable(uint16_t id, uint32_t col, uint32_t row) override
    {
        return unreachable.count({col, row}) == 0 && CComponentLocationMove::IsCellReachable(id, col, row);
    }
    // Pairs are column then row, in whole cells: a walker at (8.5, 8.5) stands in cell {8, 8}.
    std::set<std::pair<uint32_t, uint32_t>> unreachable;
};
using CWanderWalkers = TLocatedEntity<CWanderTestLocation>;

/// The sex component's family answers, set per instance.
class CWanderTestFamily final : public CComponent, public CInstanceFamily
{
public:
    CWanderTestFamily() : CComponent(u"Component:Sex", kComponentKindSex) {}
    // An instance missing from the map reads as sex 0, so a test lists only the walkers whose sex
    // matters to it.
    uint32_t GetSex(uint16_t id) const override { return Find(sexes, id, 0); }
    uint32_t GetPartner(uint16_t id) const override { return Find(partners, id, kNoInstanceHandle); }
    uint32_t GetFather(uint16_t) const override { return kNoInstanceHandle; }
    uint32_t GetMother(uint16_t) const override { return kNoInstanceHandle; }
    // The relation runs one way: an entry for one instance says nothing about its partner's view.
    // Parents don't count and the flag is ignored. An instance without a partner answers true for
    // kNoInstanceHandle, because GetPartner returns that same value.
    bool IsFamily(uint16_t id, uint32_t other, bool) const override { return GetPartner(id) == other; }

    // Both maps are keyed by instance id, while the values in `partners` are full handles. Ids
    // belong to live instances, so a test that destroys walkers has to lay the maps out again for
    // the next ones.
    std::map<uint16_t, uint32_t> sexes;
    std::map<uint16_t, uint32_t> partners;

private:
    static uint32_t Find(const std::map<uint16_t, uint32_t>& values, uint16_t id, uint32_t otherwise)
    {
        const auto at = values.find(id);
        return at != values.end() ? at->second : otherwise;
    }
};

/// The values the game's random table hands out, in order (0.5 once they are used up).
std::vector<float> g_WanderRandom;
// Counts the listed values handed out so far. It stops at the end of the list, so the 0.5 fallback
// draws leave no trace in it. A test that wants to notice one draw too many has to list a spare
// value.
size_t g_WanderCursor = 0;

// Adapts a constructor that takes only a name to the plain function that RegisterNodeType stores
// for a type.
template <class TNode>
CNode* CreateWanderTestNode(const char16_t* name)
{
    return new TNode(name);
}

class WanderTest : public LocationTest
{
protected:
    // The order matters: types are registered before entities of those types are made, the random
    // source is in place before any behaviour runs, and the components get their owner before the
    // create event is sent to the people.
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CWanderWalkers>, true);
        RegisterNodeType(u"Entity:Animal:Wild", u"", &CreateNewNode<CWanderWalkers>, true);
        RegisterNodeType(u"Entity:Behavior:Stand", u"", &CreateWanderTestNode<CEntityBehaviorStand>, true);
        RegisterNodeType(u"Entity:Behavior:Wait", u"", &CreateWanderTestNode<CEntityBehaviorWait>, true);
        RegisterNodeType(u"Entity:Behavior:Goto", u"", &CreateWanderTestNode<CEntityBehaviorGoto>, true);
        RegisterNodeType(u"Entity:Behavior:Move", u"", &CreateWanderTestNode<CEntityBehaviorMove>, true);
        RegisterNodeType(u"Entity:Behavior:Route", u"", &CreateWanderTestNode<CEntityBehaviorRoute>, true);
        RegisterNodeType(u"Entity:Behavior:Look", u"", &CreateWanderTestNode<CEntityBehaviorLook>, true);
        RegisterNodeType(u"Entity:Behavior:Sequence:Loop", u"", &CreateWanderTestNode<CEntityBehaviorSequenceLoop>,
                         true);
        RegisterNodeType(u"Entity:Behavior:Follow", u"", &CreateWanderTestNode<CEntityBehaviorFollow>, true);
        RegisterNodeType(u"Entity:Behavior:Meet", u"", &CreateWanderTestNode<CEntityBehaviorMeet>, true);
        RegisterNodeType(u"Entity:Behavior:Wander", u"", &CreateWanderTestNode<CEntityBehaviorWander>, true);
        RegisterNodeType(u"Entity:Behavior:MoveAround", u"", &CreateWanderTestNode<CEntityBehaviorMoveAround>, true);
        RegisterNodeType(u"Entity:Behavior:Flee", u"", &CreateWanderTestNode<CEntityBehaviorFlee>, true);
        g_WanderRandom.clear();
        g_WanderCursor = 0;
        // The lambda captures nothing and reads the two globals at each draw, so a test changes
        // the coming values by assigning the vector. Assigning it doesn't rewind the cursor; a
        // test that has already drawn must set that to 0 itself.
        SetGameRandomSource(
            [] { return g_WanderCursor < g_WanderRandom.size() ? g_WanderRandom[g_WanderCursor++] : 0.5f; });
        // Both the type and the node name are built from the suffix: "Look" gives
        // Entity:Behavior:Look and Behavior/Look. No pointers are kept, since the tests don't
        // drive these behaviours directly and Stacked finds them by type.
        for (const char16_t* type : {u"Stand", u"Wait", u"Goto", u"Move", u"Route", u"Look", u"Sequence:Loop"})
            MakeEntity<CEntity>((std::u16string(u"Entity:Behavior:") + type).c_str(),
                                std::u16string(u"Behavior/") + type, 256);
        m_Follow = MakeEntity<CEntityBehaviorFollow>(u"Entity:Behavior:Follow", u"Behavior/Follow");
        m_Meet = MakeEntity<CEntityBehaviorMeet>(u"Entity:Behavior:Meet", u"Behavior/Meet");
        m_Wander = MakeEntity<CEntityBehaviorWander>(u"Entity:Behavior:Wander", u"Behavior/Wander");
        m_Around = MakeEntity<CEntityBehaviorMoveAround>(u"Entity:Behavior:MoveAround", u"Behavior/MoveAround");
        m_Flee = MakeEntity<CEntityBehaviorFlee>(u"Entity:Behavior:Flee", u"Behavior/Flee");
        m_People = MakeEntity<CWanderWalkers>(u"Entity:Human:Alive", u"People");
        m_Actor.SetOwner(m_People);
        m_Age.SetOwner(m_People);
        m_Family.SetOwner(m_People);
        // With a scale of 100, an age level is years divided by 100, which is the conversion
        // Person makes: 30 years is stored as level 0.3. Change both together.
        m_Age.ScaleProperty().Set(100.0f);
        // The stage limits in years, which the ages in the tests are picked around: 5 is a baby,
        // 15 is young, 30 is an adult and 70 is old.
        m_Age.AgeStageProperty().Set(F32X3{10.0f, 20.0f, 60.0f});
        m_People->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    }
    // The components are members of the fixture and outlive this call, so they are detached from
    // m_People before the base class tears the world down. The random source is global and would
    // otherwise still be feeding this table to whichever test runs next.
    void TearDown() override
    {
        m_Family.SetOwner(nullptr);
        m_Age.SetOwner(nullptr);
        m_Actor.SetOwner(nullptr);
        SetGameRandomSource(nullptr);
        LocationTest::TearDown();
    }

    /// A person standing at the point, facing the angle, of an age in years.
    uint16_t Person(float x, float y, float years = 30.0f, float angle = 0.0f)
    {
        const uint16_t id = m_People->location.SpawnAt(x, y, angle, 10.0f, kNoInstanceHandle, 0);
        m_Age.SetAgeLevel(id, years / 100.0f);
        return id;
    }
    uint32_t Handle(uint16_t id) { return m_People->GetInstanceHandle(id); }
    /// A new instance of the behaviour for the person (its update is called directly, so that a
    /// test follows one instance through its states).
    uint16_t Start(CBehavior& behavior, uint16_t person) { return behavior.CreateInstance(Handle(person), 0); }
    /// Updates the instance as a think would and commits what it ran onto the person's stack.
    BehaviorStatus Update(CBehavior& behavior, uint16_t id, uint16_t person)
    {
        // The commit follows whatever the status is, so a behaviour that ends in the same update
        // has its path committed as well. Stacked depends on this, because it reads the person's
        // stack afterwards.
        const BehaviorStatus status = behavior.Update(id, m_People, person);
        m_Actor.CommitBehaviorPath(person);
        return status;
    }
    /// Whether the person's stack holds an instance of the behaviour type.
    bool Stacked(uint16_t person, const char16_t* type)
    {
        // Compares entity types, not instances: any instance of that behaviour on the stack
        // counts. If no behaviour of the type exists, the answer is false.
        CBehavior* behavior = FindBehaviorOfType(type);
        for (uint32_t handle : m_Actor.GetStack(person))
            if (behavior != nullptr && HandleTypeId(handle) == behavior->GetEntityTypeId())
                return true;
        return false;
    }
    // Until a test calls this there is no horizon value from the fixture, and Wander takes the
    // time for night. Calling it halfway through a test is how one test covers both night and day.
    void Sun(float horizon)
    {
        CNode* sun = MakeNode(u"F32", u"Tarvion/Environment/Light/Sun/HorizonValue");
        sun->FindProperty(CName(u"Value")).As<CPropertyF32>()->Set(horizon);
    }

    CEntityBehaviorFollow* m_Follow = nullptr;
    CEntityBehaviorMeet* m_Meet = nullptr;
    CEntityBehaviorWander* m_Wander = nullptr;
    CEntityBehaviorMoveAround* m_Around = nullptr;
    CEntityBehaviorFlee* m_Flee = nullptr;
    CWanderWalkers* m_People = nullptr;
    CComponentActor m_Actor;
    CComponentAge m_Age;
    CWanderTestFamily m_Family;
};
} // namespace

// Fleeing starts from the actor's own cell. If that cell is reachable there is nothing to flee
// from and the run is done at once. If not, the first update only puts a Wait on the stack and
// leaves the step at Enable; the search for a cell belongs to the next update, which is why the
// ring test below updates each run twice.
TEST_F(WanderTest, FleeLeavesACalmActorOnAReachableCellAloneAndWaitsOnceWhenStuck)
{
    const uint16_t calm = Person(16.5f, 16.5f);
    const uint16_t flight = Start(*m_Flee, calm);
    EXPECT_EQ(Update(*m_Flee, flight, calm), kBehaviorStatusDone);
    EXPECT_EQ(g_WanderCursor, 0u) << "nothing drawn";

    const uint16_t stuck = Person(8.5f, 8.5f);
    m_People->location.unreachable.insert({8, 8});
    const uint16_t run = Start(*m_Flee, stuck);
    EXPECT_EQ(Update(*m_Flee, run, stuck), kBehaviorStatusRunning);
    EXPECT_EQ(m_Flee->GetStepState(run), kBehaviorStepEnable);
    EXPECT_TRUE(Stacked(stuck, u"Entity:Behavior:Wait"));
}

TEST_F(WanderTest, FleeWidensItsRingTwiceAndGivesUpAfterTheThirdPass)
{
    const uint16_t person = Person(16.5f, 16.5f);
    // Closing the person's own cell is what makes the flight start at all; on a reachable cell the
    // run would be done before any ring was searched.
    m_People->location.unreachable.insert({16, 16});
    // The first ring (distances 1 to 2) is closed: the second (2 to 4) takes the first
    // reachable cell from its random start.
    for (uint32_t x = 14; x <= 18; ++x)
        for (uint32_t y = 14; y <= 18; ++y)
            m_People->location.unreachable.insert({x, y});
    // SetRequest names no instance, so the request is set again before the second update of the
    // same run.
    m_Flee->SetRequest(1.0f, 2.0f);
    const uint16_t run = Start(*m_Flee, person);
    ASSERT_EQ(Update(*m_Flee, run, person), kBehaviorStatusRunning);
    // Laid out only after the waiting update, so that both values are left for the search. A draw
    // of 0 starts a pass at the first entry of its ring, which makes the chosen cell predictable.
    g_WanderRandom = {0.0f, 0.0f};
    m_Flee->SetRequest(1.0f, 2.0f);
    Update(*m_Flee, run, person);
    EXPECT_EQ(g_WanderCursor, 2u) << "one draw for each pass that walked its ring";
    EnsureSpiralOffsets(64);
    F32X2 offset{};
    // Repeats the second pass by hand: from the ring's first entry onward, the first offset whose
    // cell is not closed. The cast cuts the fraction off, as the cell test needs, so 16.5 + 2 =
    // 18.5 falls in cell 18, still inside the closed block of 14 to 18.
    for (uint32_t at = 16; at < 64; ++at)
    {
        offset = GetSpiralOffsets()[at];
        if (m_People->location.unreachable.count({uint32_t(16.5f + offset.x), uint32_t(16.5f + offset.y)}) == 0)
            break;
    }
    const PlacementRecord destination = m_Flee->GetDestination(run);
    EXPECT_FLOAT_EQ(destination.x, 16.5f + offset.x);
    EXPECT_FLOAT_EQ(destination.y, 16.5f + offset.y);
    EXPECT_FLOAT_EQ(destination.height, 10.0f);
    // The order of the arguments decides the facing. With the destination first the walker looks
    // onward, away from its start; with the start first it would look back, as the faceBack case
    // of MoveAround does.
    EXPECT_FLOAT_EQ(destination.angle, HeadingBetween({destination.x, destination.y}, {16.5f, 16.5f}))
        << "facing away from where it came from";
    EXPECT_GE(m_Flee->GetStepState(run), kBehaviorStepEnabled);

    // Nothing reachable at all: three passes, then NotPossible.
    for (uint32_t x = 0; x < kSide; ++x)
        for (uint32_t y = 0; y < kSide; ++y)
            m_People->location.unreachable.insert({x, y});
    const uint16_t again = Start(*m_Flee, person);
    m_Flee->SetRequest(kFleeInnerDistance, kFleeOuterDistance);
    // This update is spent on the wait, so the cursor is reset after it and the count below covers
    // the search alone.
    Update(*m_Flee, again, person);
    g_WanderCursor = 0;
    // Four values for three expected draws: a fourth pass would move the cursor to 4 and fail the
    // check.
    g_WanderRandom = {0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(Update(*m_Flee, again, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(g_WanderCursor, 3u);
}

TEST_F(WanderTest, MoveAroundStaysOnAnAcceptableCellUnlessItMustMove)
{
    // All runs in this test share one person, and the expected destinations are measured from
    // (16.5, 16.5). They hold because the person is still standing there when each case is
    // updated.
    const uint16_t person = Person(16.5f, 16.5f);
    const uint16_t stay = Start(*m_Around, person);
    m_Around->SetRequest({5.0f, 3.0f, 0, 0, 0, 0});
    EXPECT_EQ(Update(*m_Around, stay, person), kBehaviorStatusDone);
    EXPECT_FALSE(m_Around->GetDestination(stay).IsPlaced()) << "no walk";

    // A run nobody asked for (the dying's step aside) keeps the zero request.
    const uint16_t unasked = Start(*m_Around, person);
    EXPECT_EQ(Update(*m_Around, unasked, person), kBehaviorStatusDone);

    struct Case
    {
        // The last two fields of the request. Only the case with cellTest 1 has someone standing
        // on the nearest cell, and there the search has to pass over that cell.
        uint8_t cellTest;
        uint8_t faceBack;
        bool blockFirst;
        // Index into the spiral offsets of the cell that should be chosen: 1 when the nearest cell
        // is free, 2 when the blocker stands on entry 1.
        uint32_t expectedEntry;
    };
    const Case cases[] = {
        {0, 0, false, 1},
        {0, 1, false, 1},
        {1, 0, true, 2},
    };
    EnsureSpiralOffsets(64);
    for (const Case& c : cases)
    {
        const F32X2 first = GetSpiralOffsets()[1];
        const uint16_t other = c.blockFirst ? Person(16.5f + first.x, 16.5f + first.y) : kNoInstanceId;
        const uint16_t walk = Start(*m_Around, person);
        // The third and fourth fields are 1 here, whereas the request above had 0 in both and left
        // the person where it stood. With them set, an acceptable cell under the person no longer
        // ends the run.
        m_Around->SetRequest({2.0f, 0.0f, 1, 1, c.faceBack, c.cellTest});
        Update(*m_Around, walk, person);
        const F32X2 offset = GetSpiralOffsets()[c.expectedEntry];
        const PlacementRecord destination = m_Around->GetDestination(walk);
        EXPECT_FLOAT_EQ(destination.x, 16.5f + offset.x) << int(c.cellTest);
        EXPECT_FLOAT_EQ(destination.y, 16.5f + offset.y) << int(c.cellTest);
        const float facing = c.faceBack != 0 ? HeadingBetween({16.5f, 16.5f}, {destination.x, destination.y})
                                             : HeadingBetween({destination.x, destination.y}, {16.5f, 16.5f});
        EXPECT_FLOAT_EQ(destination.angle, facing);
        // The blocker has to go before the next case, or entry 1 would stay occupied for a case
        // that expects it to be free.
        if (other != kNoInstanceId)
            m_People->DestroyInstance(other, nullptr, nullptr);
    }
}

TEST_F(WanderTest, WanderRestsAtNightAndByDayPicksASpotWithinItsRadius)
{
    const uint16_t person = Person(16.5f, 16.5f);
    const uint16_t night = Start(*m_Wander, person);
    m_Wander->SetRequest(10.0f);
    EXPECT_EQ(Update(*m_Wander, night, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(g_WanderCursor, 0u) << "at night nothing is drawn";

    Sun(0.9f);
    // Daylight 1: a person starts with r <= 2 x 0.05.
    g_WanderRandom = {0.11f};
    const uint16_t lazy = Start(*m_Wander, person);
    m_Wander->SetRequest(10.0f);
    EXPECT_EQ(Update(*m_Wander, lazy, person), kBehaviorStatusNotPossible);

    // Start, fitness check, one point (x then y), then the adult's speed draw.
    g_WanderRandom = {0.1f, 0.5f, 1.0f, 0.0f, 0.9f};
    g_WanderCursor = 0;
    const uint16_t walk = Start(*m_Wander, person);
    m_Wander->SetRequest(10.0f);
    Update(*m_Wander, walk, person);
    // The requested 10 is not a distance in cells: it is multiplied by the walker's own radius.
    const float reach = 10.0f * m_People->location.GetRadius(person);
    const PlacementRecord destination = m_Wander->GetDestination(walk);
    EXPECT_FLOAT_EQ(destination.x, 16.5f + reach);
    EXPECT_FLOAT_EQ(destination.y, 16.5f - reach);
    // FLT_MAX stands in the place of a heading, as Wander picks a spot but no direction to face
    // there.
    EXPECT_EQ(destination.angle, FLT_MAX);
    EXPECT_EQ(m_Wander->GetSpeedClass(walk), 1u) << "an adult walks at most with class 1";

    // The young may run, the old stroll (and draw no speed).
    struct Case
    {
        float years;
        uint8_t speedClass;
        size_t draws;
    };
    for (const Case& c : {Case{15.0f, 2, 5}, Case{70.0f, 0, 4}})
    {
        // The two walkers are spawned ten cells apart because the first is not destroyed before
        // the second arrives.
        const uint16_t other = Person(12.5f, c.years < 20.0f ? 12.5f : 22.5f, c.years);
        g_WanderRandom = {0.1f, 0.5f, 1.0f, 0.0f, 0.9f};
        g_WanderCursor = 0;
        const uint16_t stroll = Start(*m_Wander, other);
        m_Wander->SetRequest(10.0f);
        Update(*m_Wander, stroll, other);
        EXPECT_EQ(m_Wander->GetSpeedClass(stroll), c.speedClass) << c.years;
        // The same five values are listed for both. The young walker uses them all, while for the
        // old one the 0.9 stays unread, which shows that its class 0 comes from its age and not
        // from a draw.
        EXPECT_EQ(g_WanderCursor, c.draws) << c.years;
    }
}

TEST_F(WanderTest, MeetSeeksCompanyByAgeStageAndAPartnerOnly)
{
    // r >= 0.75 lets the meeting happen; adults then skip the dead with r >= 0.25.
    struct Case
    {
        const char* name;
        float years;
        bool partner;
        BehaviorStatus expected;
        // Who should be met: 0 is the nearer person at x = 13.5, 1 is the partner at x = 20.5 and
        // -1 is nobody.
        int companion;
    };
    const Case cases[] = {
        {"baby", 5.0f, false, kBehaviorStatusNotPossible, -1},
        {"old", 70.0f, false, kBehaviorStatusRunning, 0},
        {"adult with a partner", 30.0f, true, kBehaviorStatusRunning, 1},
        {"adult without one, sex unknown", 30.0f, false, kBehaviorStatusNotPossible, -1},
    };
    for (const Case& c : cases)
    {
        // The actor is 3 cells from the nearer person and 10 from the partner. The old actor
        // settles for the nearer one, while the adult has to pass that person by to reach the
        // partner.
        const uint16_t actor = Person(10.5f, 16.5f, c.years);
        const uint16_t nearer = Person(13.5f, 16.5f, 30.0f);
        const uint16_t partner = Person(20.5f, 16.5f, 30.0f);
        m_Family.sexes = {{actor, 1}, {nearer, 2}, {partner, 2}};
        m_Family.partners.clear();
        if (c.partner)
            m_Family.partners[actor] = Handle(partner);
        // 0.8 is above 0.75, so the meeting may happen, and 0.9 is above 0.25, so an adult looks
        // among the living.
        g_WanderRandom = {0.8f, 0.9f};
        g_WanderCursor = 0;
        const uint16_t meet = Start(*m_Meet, actor);
        const BehaviorStatus status = Update(*m_Meet, meet, actor);
        if (c.expected == kBehaviorStatusNotPossible)
            EXPECT_EQ(status, c.expected) << c.name;
        else
        {
            // The step and the spot are checked here, not the status, since the walk that follows
            // has no routes in this fixture. Reaching at least the Move step means that company
            // was found.
            EXPECT_GE(m_Meet->GetStepState(meet), kBehaviorStepMove) << c.name;
            const float target = c.companion == 0 ? 13.5f : 20.5f;
            const PlacementRecord spot = m_Meet->GetDestination(meet);
            // The spot is beside the companion, not on it, hence the tolerance. The two candidates
            // are 7 apart, so a spot within 3 of one can't pass for the other.
            EXPECT_LT(std::fabs(spot.x - target), 3.0f) << c.name;
        }
        // Anyone left over would be company for the next case's actor and could be nearer than the
        // person it is meant to find.
        for (uint16_t id : {actor, nearer, partner})
            m_People->DestroyInstance(id, nullptr, nullptr);
    }
}

TEST_F(WanderTest, MeetStandsWithItsCompanyUntilCharismaEndsIt)
{
    const uint16_t person = Person(16.5f, 16.5f);
    const uint16_t meet = Start(*m_Meet, person);
    // Giving the run its own position as destination and setting the step by hand skips the search
    // and the walk, so the updates below test only the standing together.
    m_Meet->SetDestination(meet, m_People->location.GetPosition(person));
    m_Meet->SetStepState(meet, kBehaviorStepEnabled);
    // Without Charisma (1) the meeting ends with r below 1/60.
    g_WanderRandom = {0.02f, 0.016f};
    EXPECT_EQ(Update(*m_Meet, meet, person), kBehaviorStatusRunning);
    EXPECT_EQ(Update(*m_Meet, meet, person), kBehaviorStatusDone);

    // A spot nobody may stand on any more ends it as not possible.
    const uint16_t blocker = Person(20.5f, 16.5f);
    m_Meet->SetDestination(meet, m_People->location.GetPosition(blocker));
    // The list is used up by now, and the fallback of 0.5 is far above 1/60, so this ending can't
    // come from the draw.
    EXPECT_EQ(Update(*m_Meet, meet, person), kBehaviorStatusNotPossible);
}

TEST_F(WanderTest, FollowWithinTheFarDistanceIsDoneOnceFacingTheLeader)
{
    for (uint32_t mode = 0; mode < 4; ++mode)
    {
        // The follower faces -x (heading 0); the leader stands at +x.
        const uint16_t follower = Person(10.5f, 16.5f, 30.0f, 0.0f);
        const uint16_t leader = Person(12.5f, 16.5f);
        const uint16_t follow = Start(*m_Follow, follower);
        // The leader is 2 away, inside the last distance of 3, so no walk is planned and only the
        // facing is left. Modes 0 and 2 turn the follower with a Look first; modes 1 and 3 are
        // done although it faces the other way.
        m_Follow->SetRequest(Handle(leader), 0, mode, 1.0f, 3.0f);
        const BehaviorStatus status = Update(*m_Follow, follow, follower);
        if (mode == 0 || mode == 2)
        {
            EXPECT_EQ(status, kBehaviorStatusRunning) << mode;
            EXPECT_TRUE(Stacked(follower, u"Entity:Behavior:Look")) << mode;
        }
        else
            EXPECT_EQ(status, kBehaviorStatusDone) << mode;
        EXPECT_FALSE(m_Follow->GetDestination(follow).IsPlaced()) << "nothing to walk";
        m_People->DestroyInstance(follower, nullptr, nullptr);
        m_People->DestroyInstance(leader, nullptr, nullptr);
    }

    // Far away: a free cell by the leader becomes the destination and the leader point is kept.
    const uint16_t follower = Person(6.5f, 16.5f);
    const uint16_t leader = Person(24.5f, 16.5f);
    const uint16_t follow = Start(*m_Follow, follower);
    // Now the leader is 18 away, well beyond 3, so a cell has to be found. The leader point
    // records where the leader stood when the plan was made, and later updates compare the
    // leader's place with it.
    m_Follow->SetRequest(Handle(leader), 1, 1, 1.0f, 3.0f);
    Update(*m_Follow, follow, follower);
    const PlacementRecord destination = m_Follow->GetDestination(follow);
    EXPECT_LT(std::hypot(destination.x - 24.5f, destination.y - 16.5f), 4.0f);
    EXPECT_FLOAT_EQ(m_Follow->GetLeaderPoint(follow).x, 24.5f);
}

TEST_F(WanderTest, FollowPlansAgainWhenTheLeaderComesNearerOrTurnsAwayStanding)
{
    const uint16_t follower = Person(6.5f, 16.5f);
    const uint16_t leader = Person(24.5f, 16.5f);
    const uint16_t follow = Start(*m_Follow, follower);
    // The request is set anew before each update, as SetRequest is given the leader but not the
    // run it is meant for.
    auto run = [&] {
        m_Follow->SetRequest(Handle(leader), 1, 1, 1.0f, 3.0f);
        return Update(*m_Follow, follow, follower);
    };
    run();
    ASSERT_FLOAT_EQ(m_Follow->GetLeaderPoint(follow).x, 24.5f);
    struct Case
    {
        float x, y;
        bool moving;
        float expectedPointX, expectedPointY;
    };
    // The cases form a chain: each starts from the plan the one before it left, so their order
    // can't change. Seen from the follower at (6.5, 16.5), the first plan is 18 away. The first
    // case is at 14 and replaces it; the second is at about 14.04 and only 4 degrees off; the last
    // two are at about 14.9 and 48 degrees off.
    const Case cases[] = {
        {20.5f, 16.5f, false, 20.5f, 16.5f}, // nearer: planned again
        {20.5f, 17.5f, false, 20.5f, 16.5f}, // a little farther, the same way: kept
        {16.5f, 27.5f, true, 20.5f, 16.5f},  // farther, 48 degrees away, but on the move: kept
        {16.5f, 27.5f, false, 16.5f, 27.5f}, // the same, standing: planned again
    };
    for (const Case& c : cases)
    {
        m_People->location.SetPosition(leader, c.x, c.y, 10.0f, 0.0f);
        // Only the third value differs between a moving and a standing leader.
        m_People->location.SetMotion(leader, MotionRecord{1.0f, 0.0f, c.moving ? 1.0f : 0.0f, 0.0f});
        // Still walking toward the last plan (the fixture has no routes, so each walk ends).
        m_Follow->SetStepState(follow, kBehaviorStepMove);
        run();
        EXPECT_FLOAT_EQ(m_Follow->GetLeaderPoint(follow).x, c.expectedPointX) << c.x << " " << c.y;
        EXPECT_FLOAT_EQ(m_Follow->GetLeaderPoint(follow).y, c.expectedPointY) << c.x << " " << c.y;
    }
}

TEST_F(WanderTest, AFollowerAtItsCellPlansAgainForALeaderThatWentOnMeanwhile)
{
    const uint16_t follower = Person(6.5f, 16.5f);
    const uint16_t leader = Person(24.5f, 16.5f);
    const uint16_t follow = Start(*m_Follow, follower);
    m_Follow->SetRequest(Handle(leader), 1, 1, 1.0f, 1.0f);
    Update(*m_Follow, follow, follower);
    const PlacementRecord cell = m_Follow->GetDestination(follow);
    ASSERT_TRUE(cell.IsPlaced());
    // The follower got there while the leader walked on a little the same way: waiting at the
    // old cell would leave it short of the leader for as long as the leader keeps going.
    m_People->location.SetPosition(follower, cell.x, cell.y, 10.0f, 0.0f);
    m_People->location.SetPosition(leader, 27.5f, 16.5f, 10.0f, 0.0f);
    m_People->location.SetMotion(leader, MotionRecord{1.0f, 0.0f, 1.0f, 0.0f});
    m_Follow->SetStepState(follow, kBehaviorStepLook);
    m_Follow->SetRequest(Handle(leader), 1, 1, 1.0f, 1.0f);
    EXPECT_EQ(Update(*m_Follow, follow, follower), kBehaviorStatusRunning);
    // Planning again takes two updates: this one only goes back to the search step and stays
    // running, and the next one picks the new cell and records the new leader point.
    EXPECT_EQ(m_Follow->GetStepState(follow), kBehaviorStepSearch);
    m_Follow->SetRequest(Handle(leader), 1, 1, 1.0f, 1.0f);
    Update(*m_Follow, follow, follower);
    EXPECT_FLOAT_EQ(m_Follow->GetLeaderPoint(follow).x, 27.5f);
    EXPECT_GT(m_Follow->GetDestination(follow).x, cell.x) << "a cell by the leader's new place";
}

TEST_F(WanderTest, DestinationsSurviveASaveAndFollowStartsOverAfterLoading)
{
    const uint16_t person = Person(16.5f, 16.5f);
    const uint16_t follow = Start(*m_Follow, person);
    m_Follow->SetDestination(follow, {3.0f, 4.0f, 5.0f, 6.0f});
    m_Follow->SetStepState(follow, kBehaviorStepMove);
    const std::vector<uint8_t> record = Save(*m_Follow);
    ASSERT_TRUE(Load(*m_Follow, record));
    EXPECT_FLOAT_EQ(m_Follow->GetDestination(follow).y, 4.0f);
    m_Follow->SendAfterLoad(nullptr);
    EXPECT_EQ(m_Follow->GetStepState(follow), kBehaviorStepTodo);
    // A take-over clears the destination that the load restored, so the old cell is not walked to
    // by mistake.
    CEntity::Send(*m_Follow, follow, kInstanceMessageTakeOver, kNoInstanceHandle, MessageWord{});
    EXPECT_FALSE(m_Follow->GetDestination(follow).IsPlaced());

    // A count larger than the bytes that follow is refused and logged; the destinations are
    // cleared, never read past the record.
    const uint16_t wander = Start(*m_Wander, person);
    // Four different values, so that their bytes can be found again in the saved record.
    const PlacementRecord kept{7.0f, 8.0f, 9.0f, 0.5f};
    m_Wander->SetDestination(wander, kept);
    std::vector<uint8_t> record2 = Save(*m_Wander);
    // The whole record loads first, which shows that the refusal further down comes from the cut
    // alone.
    ASSERT_TRUE(Load(*m_Wander, record2));
    EXPECT_FLOAT_EQ(m_Wander->GetDestination(wander).x, 7.0f);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&kept);
    const auto at = std::search(record2.begin(), record2.end(), bytes, bytes + sizeof(kept));
    ASSERT_NE(at, record2.end());
    // Walks back from this run's record to the start of the array, over one record for each lower
    // id, and then over the count in front of it. With id 2 and records of 16 bytes that is 2 x 16
    // + 4 = 36 bytes back.
    const size_t count = size_t(at - record2.begin()) - sizeof(uint32_t) - wander * sizeof(PlacementRecord);
    // Keeps the count as it was saved but only 64 bytes after it, so it promises more records than
    // are there.
    record2.resize(count + sizeof(uint32_t) + 64);
    EXPECT_FALSE(Load(*m_Wander, record2));
    EXPECT_EQ(m_Log.Take(u"the saved destinations are damaged"), 1u);
    // These two messages are taken without checking how often they came; the test insists only on
    // the one about the destinations.
    m_Log.Take(u"the saved speed classes are damaged");
    m_Log.Take(u"a count is larger than the stream");
    // The good load above had left x at 7, so an unplaced destination shows that the failed load
    // cleared it and did not just leave it alone.
    EXPECT_FALSE(m_Wander->GetDestination(wander).IsPlaced());
}
