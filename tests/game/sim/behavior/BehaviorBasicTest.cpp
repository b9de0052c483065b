// Stand, wait, depart and die on a real local map: walkers with a real actor whose idle choice
// issues what a test hands it, the real Goto, MoveAround and sequences behind them; the wait key's
// float conversion; the fall-backs when no instance can be made; the departures' saved records;
// the step aside of the dying and the body they leave, or do not leave, behind.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "engine/core/Job.h"
#include "engine/files/Stream.h"
#include "game/app/SavedGame.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/Move.h"
#include "game/sim/behavior/Route.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/Navigation.h"
#include "tests/support/VectorWriter.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

// Requests are told apart by exact 64-bit keys, so the conversion has to give one fixed result for
// each kind of float. Values whose magnitude fits are truncated toward zero, and negatives wrap
// into the upper half of the unsigned range. Everything too large, infinite or not a number
// collapses into the single value 2^63.
TEST(BehaviorBasicKeys, FloatToKey64IsDefinedForEveryFloat)
{
    // 2^63, the shared answer for NaN, both infinities and magnitudes of 2^64 and above. The real
    // value 2^63 maps to it as well, so this key alone does not tell that the input was out of
    // range.
    constexpr uint64_t kHalf = uint64_t(1) << 63;
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        float value;
        uint64_t key;
    };
    // Worked values: -2.75 truncates to -2, stored as 2^64 - 2, which is what ~2 + 1 yields.
    // Floats between 2^63 and 2^64 lie 2^40 apart, so the largest one below 2^64 is 2^64 - 2^40 =
    // 18446742974197923840, and it still has to convert exactly.
    const Case cases[] = {
        {"zero", 0.0f, 0},
        {"negative zero", -0.0f, 0},
        {"truncates toward zero", 2.75f, 2},
        {"a fraction below one", 0.999f, 0},
        {"a negative is the two's complement of its truncation", -2.75f, ~uint64_t(2) + 1},
        {"minus one", -1.0f, UINT64_MAX},
        {"the largest float below 2^64", 18446742974197923840.0f, 18446742974197923840ull},
        {"2^63 itself", 9223372036854775808.0f, kHalf},
        {"2^64", 18446744073709551616.0f, kHalf},
        {"FLT_MAX", FLT_MAX, kHalf},
        {"-FLT_MAX", -FLT_MAX, kHalf},
        {"+infinity", inf, kHalf},
        {"-infinity", -inf, kHalf},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), kHalf},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FloatToKey64(c.value), c.key);
    }
}

// Each field is scaled (1000, 2000, 3000 and 1, in field order), converted on its own and then
// added as unsigned 64-bit numbers, where overflow wraps by definition. The order matters:
// truncation happens per part, before the sum.
TEST(BehaviorBasicKeys, TheWaitKeySumsItsPartsModulo2To64)
{
    constexpr uint64_t kHalf = uint64_t(1) << 63;
    struct Case
    {
        const char* what;
        CWaitRecord record;
        uint64_t key;
    };
    // In the fractions row 0.0015 * 1000 = 1.5 counts 1 and 2.75 counts 2, giving 3, whereas
    // truncating the total 4.25 would give 4. Two parts of 2^63 add up to 2^64 and wrap to 0. The
    // fourth field treats only +FLT_MAX as 0; -FLT_MAX still contributes 2^63.
    const Case cases[] = {
        {"the zero record", {0, 0, 0, 0}, 0},
        {"the weights", {1, 1, 1, 1}, 1000 + 2000 + 3000 + 1},
        {"fractions truncate", {0.0015f, 0, 0, 2.75f}, 1 + 2},
        {"an angle of FLT_MAX counts 0", {0, 0, 1, FLT_MAX}, 3000},
        {"a height of FLT_MAX (on the ground) gives 2^63", {1, 2, FLT_MAX, 0}, kHalf + 4000 + 1000},
        {"two out-of-range parts wrap to 0", {0, 0, FLT_MAX, -FLT_MAX}, 0},
        {"a negative part subtracts", {-1, 0, 0, 5}, uint64_t(5) - 1000},
        {"NaN gives 2^63", {std::nanf(""), 0, 0, 0}, kHalf},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WaitRequestKey(c.record), c.key);
    }
}

namespace
{
/// An actor whose idle choice issues what the test hands it, at every think.
class CBasicTestActor final : public CComponentActor
{
public:
    // Called from Think when the actor has to pick something to do. The result is false whether or
    // not something was issued, so a test learns the outcome from last and from the row's stack.
    bool ChooseIdle(uint16_t row) override
    {
        // Calling an empty std::function throws, and the test of the dying lets the actor think
        // without setting issue. In that case last keeps its earlier value.
        if (issue)
            last = issue(row);
        return false;
    }
    // The lambdas capture test locals by reference, so changing such a local changes the next
    // request without a new lambda. For the same reason the actor must not think again once the
    // test body has returned.
    std::function<BehaviorStatus(uint16_t)> issue;
    // Running is also the starting value, so the tests that expect it look at the row's stack as
    // well.
    BehaviorStatus last = kBehaviorStatusRunning;
};

/// A walking location whose reachability a test can close cell by cell.
class CBasicTestLocation : public CComponentLocationMove
{
public:
    // Both switches can only take reachability away: a cell the real location refuses stays
    // refused whatever the test sets.
    bool IsCellReachable(uint16_t id, uint32_t col, uint32_t row) override
    {
        return !closed && closedCells.count({col, row}) == 0 && CComponentLocationMove::IsCellReachable(id, col, row);
    }
    /// Every cell, or the listed ones.
    bool closed = false;
    // Pairs are column first, then row. A walker at (8.5, 8.5) stands in cell {8, 8}, so inserting
    // that pair makes its own spot one it may not keep.
    std::set<std::pair<uint32_t, uint32_t>> closedCells;
};
using CBasicTestWalkers = TLocatedEntity<CBasicTestLocation>;

// A test spawns a walker with Person, puts a start call into m_Actor.issue and lets the actor
// think. It then reads the stack, the key stack and the step states. Index 0 of a stack is the
// issued behaviour; what it started to do its work lies above it.
class BehaviorBasicTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        // The pool has to run before a think can plan a walk, and TearDown stops it only after the
        // jobs are cancelled and the base fixture has been torn down.
        StartWorkerPool(2);
        RegisterNodeType(u"Entity:Navigation:Human", u"", &CreateNewNode<CEntityNavigationHuman>, true);
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CBasicTestWalkers>, true);
        // The behaviour types use CreateBehaviorNode, which keeps one node per type. The behaviour
        // a start function looks up by type is therefore the same object the test made below. The
        // types must be registered before anything is created by type name.
        RegisterNodeType(u"Entity:Behavior:Stand", u"", &CreateBehaviorNode<CEntityBehaviorStand>, true);
        RegisterNodeType(u"Entity:Behavior:Wait", u"", &CreateBehaviorNode<CEntityBehaviorWait>, true);
        RegisterNodeType(u"Entity:Behavior:Depart", u"", &CreateBehaviorNode<CEntityBehaviorDepart>, true);
        RegisterNodeType(u"Entity:Behavior:Destroy", u"", &CreateBehaviorNode<CEntityBehaviorDestroy>, true);
        RegisterNodeType(u"Entity:Behavior:Goto", u"", &CreateBehaviorNode<CEntityBehaviorGoto>, true);
        RegisterNodeType(u"Entity:Behavior:Move", u"", &CreateBehaviorNode<CEntityBehaviorMove>, true);
        RegisterNodeType(u"Entity:Behavior:Route", u"", &CreateBehaviorNode<CEntityBehaviorRoute>, true);
        RegisterNodeType(u"Entity:Behavior:Look", u"", &CreateBehaviorNode<CEntityBehaviorLook>, true);
        RegisterNodeType(u"Entity:Behavior:MoveAround", u"", &CreateBehaviorNode<CEntityBehaviorMoveAround>, true);
        RegisterNodeType(u"Entity:Behavior:Sequence:Loop", u"", &CreateBehaviorNode<CEntityBehaviorSequenceLoop>, true);
        RegisterNodeType(u"Entity:Behavior:Animation:Loop", u"", &CreateBehaviorNode<CEntityBehaviorAnimationLoop>,
                         true);
        // The low limit of 8 keeps the loops that use up every stand and every wait short in the
        // fallback test.
        m_Stand = MakeEntity<CEntityBehaviorStand>(u"Entity:Behavior:Stand", u"Behavior/Stand", 8);
        m_Wait = MakeEntity<CEntityBehaviorWait>(u"Entity:Behavior:Wait", u"Behavior/Wait", 8);
        m_Depart = MakeEntity<CEntityBehaviorDepart>(u"Entity:Behavior:Depart", u"Behavior/Depart", 8);
        m_Destroy = MakeEntity<CEntityBehaviorDestroy>(u"Entity:Behavior:Destroy", u"Behavior/Destroy", 8);
        // Only their existence matters here, so they are handled as plain CEntity; the registered
        // factory still builds the real class. For example "Goto" gives type
        // "Entity:Behavior:Goto" at path "Behavior/Goto".
        for (const char16_t* type : {u"Goto", u"Move", u"Route", u"Look"})
            MakeEntity<CEntity>((std::u16string(u"Entity:Behavior:") + type).c_str(),
                                std::u16string(u"Behavior/") + type, 64);
        m_Around = MakeEntity<CEntityBehaviorMoveAround>(u"Entity:Behavior:MoveAround", u"Behavior/MoveAround", 64);
        m_Sequence =
            MakeEntity<CEntityBehaviorSequenceLoop>(u"Entity:Behavior:Sequence:Loop", u"Behavior/Sequence/Loop", 64);
        m_Animation =
            MakeEntity<CEntityBehaviorAnimationLoop>(u"Entity:Behavior:Animation:Loop", u"Behavior/Animation/Loop", 64);
        m_People = MakeEntity<CBasicTestWalkers>(u"Entity:Human:Alive", u"People", 8);
        // Walks plan their routes on the workers: a walk under way answers Running.
        const CHandle navigation =
            CreateNodeAtPath(CName(u"Entity:Navigation:Human"), CName(u"Tarvion/Entity/Navigation/Human"), m_Root);
        m_Nodes.push_back(navigation);
        m_Navigation = navigation.As<CEntityNavigationHuman>();
        // A fatal failure here skips the test body, but TearDown still runs. That is why TearDown
        // checks m_Navigation for null.
        ASSERT_NE(m_Navigation, nullptr);
        m_Navigation->SetState(kStateEnabled);
        m_Navigation->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        // The location refers to the navigation by node, so the node has to exist and be enabled
        // by now. Without this link the walkers would have nothing to plan routes with.
        m_People->location.NavigationProperty().SetTargetNode(navigation);
        m_People->location.SpeedProperty().Set(F32X4{3.6f, 7.2f, 10.8f, 1.0f});
        m_Actor.SetOwner(m_People);
        // Sent after the actor got its owner, so the actor receives the create message together
        // with the other components. The herd in the last test follows the same order.
        m_People->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    }
    void TearDown() override
    {
        // The actor is a member of the fixture and outlives the nodes, so it is detached while
        // m_People still exists.
        m_Actor.SetOwner(nullptr);
        // Route jobs may still be running on the workers; they are cancelled before the base class
        // takes the nodes they work for.
        if (m_Navigation != nullptr)
            m_Navigation->CancelJobs();
        LocationTest::TearDown();
        StopWorkerPool();
    }

    // Returns the walker's row, the id that Think, the stack readers and the start functions take.
    uint16_t Person(float x, float y) { return m_People->location.SpawnAt(x, y, 0.0f, 10.0f, kNoInstanceHandle, 0); }
    /// The behaviour types on the row's stack, bottom first.
    std::vector<uint32_t> StackTypes(uint16_t row)
    {
        std::vector<uint32_t> types;
        for (uint32_t handle : m_Actor.GetStack(row))
            types.push_back(HandleTypeId(handle));
        return types;
    }
    // Compares types, not instances: true if some instance of this behaviour lies anywhere on the
    // row's stack. The behaviour pointer must not be null.
    bool Stacked(uint16_t row, CBehavior* behavior)
    {
        for (uint32_t handle : m_Actor.GetStack(row))
            if (HandleTypeId(handle) == behavior->GetEntityTypeId())
                return true;
        return false;
    }

    // Borrowed pointers: the nodes are held elsewhere, and these are valid from the end of SetUp
    // until TearDown.
    CEntityBehaviorStand* m_Stand = nullptr;
    CEntityBehaviorWait* m_Wait = nullptr;
    CEntityBehaviorDepart* m_Depart = nullptr;
    CEntityBehaviorDestroy* m_Destroy = nullptr;
    CEntityBehaviorMoveAround* m_Around = nullptr;
    CEntityBehaviorSequenceLoop* m_Sequence = nullptr;
    CEntityBehaviorAnimationLoop* m_Animation = nullptr;
    CBasicTestWalkers* m_People = nullptr;
    CEntityNavigationHuman* m_Navigation = nullptr;
    CBasicTestActor m_Actor;
};
} // namespace

// Three walkers show the three ways a stand can begin: no distance asked, a distance asked on a
// cell that must be left, and a distance asked on a cell that may be kept. Only the second has to
// move before it plays its sequence.
TEST_F(BehaviorBasicTest, AStandInPlacePlaysStandAtOnceAndAStandWithADistanceStepsAsideFirst)
{
    // Distance 0: the looped "Stand" sequence under the stand, no step aside, for as long as it is
    // issued.
    const uint16_t still = Person(16.5f, 16.5f);
    m_Actor.issue = [&](uint16_t row) { return StartStandBehavior(*m_Stand, *m_People, row, 0.0f, 0); };
    m_Actor.Think(still);
    // A fatal check, because the lines below index entries 0 and 1.
    ASSERT_GE(m_Actor.GetStack(still).size(), 2u);
    EXPECT_EQ(StackTypes(still)[0], m_Stand->GetEntityTypeId());
    EXPECT_EQ(StackTypes(still)[1], m_Sequence->GetEntityTypeId());
    EXPECT_EQ(m_Actor.GetKeyStack(still)[0], kStandRequestKey);
    // A count of zero proves that no step aside was ever started for this walker, not merely that
    // one has already ended.
    EXPECT_EQ(m_Around->GetInstanceCount(), 0u);
    // The handle names type and instance together. If it is unchanged after 30 more thinks, each
    // of which issues the stand again, then the repeated request was matched by its key and did
    // not restart the stand.
    const uint32_t stand = m_Actor.GetStack(still)[0];
    for (int think = 0; think < 30; ++think)
        m_Actor.Think(still);
    EXPECT_EQ(m_Actor.GetStack(still)[0], stand) << "a stand never ends by itself";
    EXPECT_EQ(m_Actor.last, kBehaviorStatusRunning);

    // Distance 25 with the flag, on a cell the walker may not stay on: it steps aside first.
    const uint16_t crowded = Person(8.5f, 8.5f);
    m_People->location.closedCells.insert({8, 8});
    // The replacement lambda serves both walkers below. They differ only in their cell, so the
    // different stacks come from the reachability test alone.
    m_Actor.issue = [&](uint16_t row) { return StartStandBehavior(*m_Stand, *m_People, row, 25.0f, 1); };
    m_Actor.Think(crowded);
    EXPECT_EQ(m_Actor.last, kBehaviorStatusRunning);
    ASSERT_GE(m_Actor.GetStack(crowded).size(), 2u);
    EXPECT_EQ(StackTypes(crowded)[0], m_Stand->GetEntityTypeId());
    EXPECT_EQ(StackTypes(crowded)[1], m_Around->GetEntityTypeId());
    // The sequence has to wait for the step aside; playing both together would animate a stand
    // while the walker moves.
    EXPECT_FALSE(Stacked(crowded, m_Sequence));

    // Distance 25 on an acceptable cell: the step aside answers at once and it stands.
    const uint16_t free = Person(20.5f, 20.5f);
    // One think is enough: the step aside is asked for, finds the cell acceptable, ends, and the
    // sequence takes its place at index 1.
    m_Actor.Think(free);
    EXPECT_EQ(StackTypes(free)[1], m_Sequence->GetEntityTypeId());
}

// A wait is identified by the key of its record. An equal record continues the running instance,
// while a different one replaces it within the same think.
TEST_F(BehaviorBasicTest, WaitsKeepTheirInstanceForTheSameRecordAndTheZeroRecordNeverWalks)
{
    const uint16_t row = Person(16.5f, 16.5f);
    CWaitRecord record{};
    // The record is captured by reference, so the assignment further down changes what the next
    // think asks for.
    m_Actor.issue = [&](uint16_t r) { return StartWaitBehavior(*m_Wait, *m_People, r, record); };
    m_Actor.Think(row);
    ASSERT_FALSE(m_Actor.GetStack(row).empty());
    const uint32_t first = m_Actor.GetStack(row)[0];
    EXPECT_EQ(HandleTypeId(first), m_Wait->GetEntityTypeId());
    // With the zero record there is no place to go, so the wait skips its move step and is enabled
    // after the first think.
    EXPECT_EQ(m_Wait->GetStepState(HandleInstanceId(first)), kBehaviorStepEnabled);
    EXPECT_TRUE(Stacked(row, m_Animation)) << "it plays \"Wait\"";
    EXPECT_FALSE(Stacked(row, FindBehaviorOfType(u"Entity:Behavior:Goto"))) << "the zero record never walks";
    m_Actor.Think(row);
    EXPECT_EQ(m_Actor.GetStack(row)[0], first) << "the same record keeps the instance";

    // The key becomes 20.5 * 1000 + 16.5 * 2000 + 2^63 + 0 = 2^63 + 53500, against 0 before. The
    // place is four units from where the walker stands, so it has to walk.
    record = {20.5f, 16.5f, FLT_MAX, FLT_MAX};
    m_Actor.Think(row);
    const uint32_t second = m_Actor.GetStack(row)[0];
    EXPECT_NE(second, first) << "another record makes a new wait";
    // The old instance is given back in the think that replaces it. Otherwise a few changed
    // requests would use up the limit.
    EXPECT_FALSE(m_Wait->IsInstanceLive(HandleInstanceId(first)));
    EXPECT_EQ(m_Actor.GetKeyStack(row)[0], WaitRequestKey(record));
    EXPECT_EQ(m_Wait->GetStepState(HandleInstanceId(second)), kBehaviorStepMove);
    EXPECT_EQ(StackTypes(row)[1], FindBehaviorOfType(u"Entity:Behavior:Goto")->GetEntityTypeId()) << "it walks there";
    EXPECT_EQ(m_Actor.last, kBehaviorStatusRunning);
}

// Both behaviours cost stamina, but they begin to do so at different times: a stand from the think
// after the one that created it, a wait in place already in its first think.
TEST_F(BehaviorBasicTest, StandingAndWaitingTireALittleAtEachUpdate)
{
    CComponentStamina stamina;
    stamina.SetOwner(m_People);
    // The component joins after m_People had its create message, so the message is sent to it
    // directly before any level is set.
    stamina.OnEvent(kGameMessageCreate, nullptr);
    const uint16_t stands = Person(16.5f, 16.5f);
    const uint16_t waits = Person(20.5f, 20.5f);
    // 0.5 is exactly representable, so the check for an untouched level below can compare for
    // equality.
    stamina.SetLevel(stands, 0.5f);
    stamina.SetLevel(waits, 0.5f);

    m_Actor.issue = [&](uint16_t row) { return StartStandBehavior(*m_Stand, *m_People, row, 0.0f, 0); };
    m_Actor.Think(stands);
    EXPECT_EQ(stamina.GetLevel(stands), 0.5f) << "a new stand only begins";
    m_Actor.Think(stands);
    EXPECT_LT(stamina.GetLevel(stands), 0.5f);

    m_Actor.issue = [&](uint16_t row) { return StartWaitBehavior(*m_Wait, *m_People, row, CWaitRecord{}); };
    m_Actor.Think(waits);
    // The level after the first think becomes the new reference, which shows that each further
    // think takes more, not just the first.
    const float once = stamina.GetLevel(waits);
    EXPECT_LT(once, 0.5f) << "a wait in place tires from its first update";
    m_Actor.Think(waits);
    EXPECT_LT(stamina.GetLevel(waits), once);
    // The component is local to this test and m_People outlives it, so it has to be detached
    // before it goes out of scope.
    stamina.SetOwner(nullptr);
}

// The fall-back is a chain: stand, then wait with the zero record, then Failed. A caller can
// therefore receive Running although no stand exists.
TEST_F(BehaviorBasicTest, WithoutAStandTheStartWaitsAndWithoutEitherItRefuses)
{
    const uint16_t row = Person(16.5f, 16.5f);
    // Every stand taken: the stand start falls back to a wait with the zero record.
    while (m_Stand->CreateInstance(kNoInstanceHandle, 0) != kNoInstanceId)
    {}
    m_Actor.issue = [&](uint16_t r) { return StartStandBehavior(*m_Stand, *m_People, r, 0.0f, 0); };
    m_Actor.Think(row);
    EXPECT_EQ(m_Actor.last, kBehaviorStatusRunning);
    ASSERT_FALSE(m_Actor.GetStack(row).empty());
    // The row carries the wait's own type and key (0, the key of the zero record), not
    // kStandRequestKey. Whoever looks for a stand by its key will not find this one.
    EXPECT_EQ(StackTypes(row)[0], m_Wait->GetEntityTypeId());
    EXPECT_EQ(m_Actor.GetKeyStack(row)[0], 0u);

    // And every wait taken too: 4.
    const uint16_t other = Person(20.5f, 20.5f);
    while (m_Wait->CreateInstance(kNoInstanceHandle, 0) != kNoInstanceId)
    {}
    // One wait belongs to the first walker and the loop took the rest, so both steps of the chain
    // fail for this one. A refused start must leave nothing behind on the stack.
    m_Actor.Think(other);
    EXPECT_EQ(m_Actor.last, kBehaviorStatusFailed);
    EXPECT_TRUE(m_Actor.GetStack(other).empty());
}

// The departure searches for an edge cell the walker can reach, stores it in its record and walks
// there. When the search finds nothing, it removes the walker inside the same think and does not
// retry.
TEST_F(BehaviorBasicTest, ADepartureWalksToTheEdgeAndOneWithNoEdgeToReachLeavesAtOnce)
{
    const uint16_t walker = Person(16.5f, 16.5f);
    m_Actor.issue = [&](uint16_t r) { return StartDepartBehavior(*m_Depart, *m_People, r); };
    m_Actor.Think(walker);
    ASSERT_FALSE(m_Actor.GetStack(walker).empty());
    const uint32_t depart = m_Actor.GetStack(walker)[0];
    EXPECT_EQ(HandleTypeId(depart), m_Depart->GetEntityTypeId());
    // The start call takes no destination, so the key is a constant and issuing a departure again
    // keeps the one under way.
    EXPECT_EQ(m_Actor.GetKeyStack(walker)[0], 0xFFFFFFFFull);
    EXPECT_EQ(m_Depart->GetStepState(HandleInstanceId(depart)), kBehaviorStepMove);
    const PlacementRecord edge = m_Depart->GetRecord(HandleInstanceId(depart));
    EXPECT_TRUE(edge.IsPlaced());
    EXPECT_EQ(edge.height, FLT_MAX) << "on the ground";
    // The edge found is the centre of a cell in column or row 5 or 26. One matching coordinate is
    // enough: (5.5, 16.5) passes, (16.5, 16.5) would not.
    const bool onEdge = edge.x == 5.5f || edge.x == 26.5f || edge.y == 5.5f || edge.y == 26.5f;
    EXPECT_TRUE(onEdge) << edge.x << ", " << edge.y;
    EXPECT_EQ(StackTypes(walker)[1], FindBehaviorOfType(u"Entity:Behavior:Goto")->GetEntityTypeId());
    EXPECT_TRUE(m_People->IsInstanceLive(walker));

    // No edge cell can be reached: the walker leaves the map at once, and for good.
    const uint16_t stuck = Person(12.5f, 12.5f);
    // This closes the map for everyone, but the first walker already holds its edge and does not
    // think again, so only the second one is affected.
    m_People->location.closed = true;
    m_Actor.Think(stuck);
    EXPECT_FALSE(m_People->IsInstanceLive(stuck));
    EXPECT_EQ(m_Depart->GetInstanceCount(), 1u) << "only the walker's departure is left";
}

namespace
{
// Saves by sending the write message with a writer that collects the bytes, the same path a saved
// game takes.
std::vector<uint8_t> SaveBasicEntity(CEntity& entity)
{
    CVectorWriter writer;
    entity.OnEvent(kGameMessageWrite, &writer, kNoInstanceHandle);
    return writer.data;
}

// Returns whether the read went through. The entity reports trouble only through the global
// failure flag, so the flag and the version must be set up around the message.
bool LoadBasicEntity(CEntity& entity, const std::vector<uint8_t>& bytes)
{
    // The flag outlasts a load. Without this reset, the good load that follows the damaged one
    // below would be reported as failed too.
    ClearSavedGameReadFailure();
    // Readers consult this global version to decide what a record contains. It goes back to 0
    // after the read so that it does not leak into other code.
    SetSavedGameReadVersion(kSavedGameVersion);
    CStreamFormReadScope scope;
    CMemoryReader reader(bytes.data(), bytes.size());
    entity.OnEvent(kGameMessageRead, &reader, kNoInstanceHandle);
    SetSavedGameReadVersion(0);
    return !HasSavedGameReadFailed();
}
} // namespace

// Three loads of nearly the same bytes: an intact one that restores everything, one with too many
// records that is refused, and one with a bad coordinate that is accepted but repaired.
TEST_F(BehaviorBasicTest, TheDepartRecordsComeBackAndADamagedCountIsRefused)
{
    const uint16_t walker = Person(16.5f, 16.5f);
    m_Actor.issue = [&](uint16_t r) { return StartDepartBehavior(*m_Depart, *m_People, r); };
    m_Actor.Think(walker);
    const uint16_t id = HandleInstanceId(m_Actor.GetStack(walker)[0]);
    const PlacementRecord edge = m_Depart->GetRecord(id);
    ASSERT_TRUE(edge.IsPlaced());

    const std::vector<uint8_t> bytes = SaveBasicEntity(*m_Depart);
    // Clear and create wipe the live departure, so what is found after the load can only come from
    // the bytes.
    m_Depart->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    m_Depart->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    ASSERT_TRUE(LoadBasicEntity(*m_Depart, bytes));
    EXPECT_TRUE(m_Depart->IsInstanceLive(id));
    const PlacementRecord back = m_Depart->GetRecord(id);
    EXPECT_EQ(std::memcmp(&back, &edge, sizeof edge), 0);
    // There is one record per possible instance, used or not, so ids can index the array directly.
    EXPECT_EQ(m_Depart->GetRecords().size(), m_Depart->GetCountLimit());

    // The record array is the last thing written: one that claims more records than the
    // departures can hold is refused whole, with a defined result.
    CVectorWriter own;
    const std::vector<PlacementRecord> records = m_Depart->GetRecords();
    // Writing the same records again gives the length of the array at the end of the save. Cutting
    // that many bytes off leaves everything before it untouched.
    WriteCompressedVector128(own, records);
    ASSERT_LE(own.data.size(), bytes.size());
    std::vector<uint8_t> damaged(bytes.begin(), bytes.end() - std::ptrdiff_t(own.data.size()));
    // Kept before the forged array is appended; the NaN case below needs the same intact
    // beginning.
    const std::vector<uint8_t> head = damaged;
    CVectorWriter forged;
    // One record above the limit is the smallest count that must be refused, so this tests the
    // boundary itself.
    WriteCompressedVector128(forged, std::vector<PlacementRecord>(m_Depart->GetCountLimit() + 1, edge));
    damaged.insert(damaged.end(), forged.data.begin(), forged.data.end());
    EXPECT_FALSE(LoadBasicEntity(*m_Depart, damaged));
    // After the refusal the array still has its full length and its entries are unplaced, so
    // indexing by id stays valid.
    EXPECT_EQ(m_Depart->GetRecords().size(), m_Depart->GetCountLimit());
    EXPECT_FALSE(m_Depart->GetRecord(id).IsPlaced());

    // A walk to a position that is no number searches its edge anew.
    std::vector<PlacementRecord> strange = records;
    // One bad coordinate is enough to discard the whole position, even though y is still a number.
    strange[id].x = std::nanf("");
    CVectorWriter odd;
    WriteCompressedVector128(odd, strange);
    std::vector<uint8_t> oddBytes = head;
    oddBytes.insert(oddBytes.end(), odd.data.begin(), odd.data.end());
    ASSERT_TRUE(LoadBasicEntity(*m_Depart, oddBytes));
    EXPECT_FALSE(m_Depart->GetRecord(id).IsPlaced());
    // The save was made while walking, yet the state comes back as Search: with the position gone
    // there is nothing to walk to, and the next update has to choose an edge again.
    EXPECT_EQ(m_Depart->GetStepState(id), kBehaviorStepSearch);
    ClearSavedGameReadFailure();
}

// The issue callback stays empty in this test, so the deaths on the stacks are started by the
// actor itself once DestroyInstance has named a cause.
TEST_F(BehaviorBasicTest, TheDyingStepAsideToAFreeCellThenLeaveTheirBodyWhereTheyStand)
{
    auto* bodies = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Body/Entity", 8);
    const uint16_t alive = Person(16.5f, 16.5f);
    // Starting a death does not kill by itself. Without a cause recorded for the row it refuses
    // before taking an instance.
    EXPECT_EQ(StartDestroyBehavior(*m_Destroy, *m_People, alive), kBehaviorStatusFailed) << "no cause, no death";
    EXPECT_EQ(m_Destroy->GetInstanceCount(), 0u);

    // On a cell the walker may not stay on: a step aside of up to 7.5 at speed class 1 to a free,
    // reachable cell comes first.
    const uint16_t crowded = Person(8.5f, 8.5f);
    m_People->location.closedCells.insert({8, 8});
    // With a cause given, the row only becomes a dying one and stays live. The think below starts
    // the death and the simulation step finishes it.
    m_People->DestroyInstance(crowded, bodies, u"Die");
    m_Actor.Think(crowded);
    ASSERT_GE(m_Actor.GetStack(crowded).size(), 2u);
    EXPECT_EQ(StackTypes(crowded)[0], m_Destroy->GetEntityTypeId());
    EXPECT_EQ(StackTypes(crowded)[1], m_Around->GetEntityTypeId());
    EXPECT_EQ(m_Destroy->GetStepState(HandleInstanceId(m_Actor.GetStack(crowded)[0])), kBehaviorStepMoveAround);
    // GetRequest takes no instance id, so it is read here, before another walker's step aside can
    // be asked for.
    const CMoveAroundRequest& request = m_Around->GetRequest();
    EXPECT_FLOAT_EQ(request.outerDistance, 7.5f);
    EXPECT_FLOAT_EQ(request.innerDistance, 0.0f);
    EXPECT_EQ(request.speedClass, 1u);
    EXPECT_EQ(request.alwaysMove, 0);
    EXPECT_EQ(request.faceBack, 0);
    EXPECT_EQ(request.cellTest, 1);

    // Where it may stay the step aside ends at once; with no sequence to play the death is done,
    // and the next simulation step leaves the body on the dead one's spot.
    const uint16_t free = Person(20.5f, 20.5f);
    m_People->DestroyInstance(free, bodies, u"Die");
    m_Actor.Think(free);
    ASSERT_EQ(m_Actor.GetStack(free).size(), 1u);
    // Starting again finds the death already under way. The count of 2 below is this walker's and
    // the crowded one's, with no extra instance.
    EXPECT_EQ(StartDestroyBehavior(*m_Destroy, *m_People, free), kBehaviorStatusRunning) << "the same death";
    EXPECT_EQ(m_Destroy->GetInstanceCount(), 2u);
    const uint16_t death = HandleInstanceId(m_Actor.GetStack(free)[0]);
    EXPECT_EQ(m_Destroy->GetStepState(death), kBehaviorStepDone);
    // The simulation step visits only the active list, so a finished death that was missing from
    // it would never release its row.
    EXPECT_TRUE(m_Destroy->IsActive(death));
    EXPECT_TRUE(m_People->IsInstanceLive(free)) << "not inside the think";
    // Update must not remove the row, because it runs while the actor is still thinking about it.
    // It keeps answering Running until the step does the removal.
    EXPECT_EQ(m_Destroy->Update(death, m_People, free), kBehaviorStatusRunning) << "DONE waits for the step";
    float step = 0.1f;
    m_Destroy->OnEvent(kGameMessageStep, &step, kNoInstanceHandle);
    EXPECT_FALSE(m_People->IsInstanceLive(free));
    ASSERT_EQ(bodies->GetInstanceCount(), 1u);
    const PlacementRecord& at = bodies->location.GetPosition(bodies->GetUsedIds().front());
    EXPECT_FLOAT_EQ(at.x, 20.5f);
    EXPECT_FLOAT_EQ(at.y, 20.5f);
    // The same step passed over the other death, which is still stepping aside; only a death that
    // is done lets its row go.
    EXPECT_TRUE(m_People->IsInstanceLive(crowded));
    // A state of no death's is refused.
    m_Destroy->SetStepState(HandleInstanceId(m_Actor.GetStack(crowded)[0]), kBehaviorStepGather);
    EXPECT_EQ(m_Destroy->Update(HandleInstanceId(m_Actor.GetStack(crowded)[0]), m_People, crowded),
              kBehaviorStatusFailed);
}

// Whether a body is left depends on two things: if the dead one was on the map, and if it was an
// animal. A person inside a building leaves none.
TEST_F(BehaviorBasicTest, OffTheMapOnlyADyingAnimalLeavesItsBody)
{
    // People and animals use the same class, so the difference in the results can only come from
    // the type name.
    RegisterNodeType(u"Entity:Animal:Wild", u"", &CreateNewNode<CBasicTestWalkers>, true);
    auto* animals = MakeEntity<CBasicTestWalkers>(u"Entity:Animal:Wild", u"Animals", 8);
    // Each entity needs its own actor, and m_Actor already belongs to m_People.
    CBasicTestActor herdActor;
    herdActor.SetOwner(animals);
    animals->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    auto* bodies = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Body/Entity", 8);
    auto* houses = MakeEntity<CFootprintEntity>(u"Entity:Construction:Structure", u"House/Entity", 8);
    const uint16_t house = houses->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(house, kNoInstanceId);

    // The death runs to its end as the think would have run it; the next step lets the row go.
    auto die = [&](CBasicTestWalkers& who, CComponentActor& actor, uint16_t row) {
        // The cause and the body entity have to be recorded first; the step later reads them when
        // it lets the row go.
        who.DestroyInstance(row, bodies, u"Die");
        const uint16_t id = actor.FindOrCreateBehavior(row, *m_Destroy, kStandRequestKey);
        // A failed ASSERT returns only from the lambda, so the case goes on to its own count
        // check.
        ASSERT_NE(id, kNoInstanceId);
        // Setting the state and joining the active list by hand skips the step aside, which would
        // need a place on the map that a row inside a building does not have.
        m_Destroy->SetStepState(id, kBehaviorStepDone);
        m_Destroy->AddActive(id);
        float step = 0.1f;
        m_Destroy->OnEvent(kGameMessageStep, &step, kNoInstanceHandle);
        EXPECT_FALSE(who.IsInstanceLive(row));
    };
    struct Case
    {
        const char* what;
        bool animal;
        bool inside;
        uint32_t bodies;
    };
    const Case cases[] = {
        {"a person inside a building", false, true, 0},
        {"a person on the map", false, false, 1},
        {"an animal inside a building", true, true, 1},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        CBasicTestWalkers& who = test.animal ? *animals : *m_People;
        // The actor has to be the one attached to the chosen entity, since the row is an index
        // into that entity.
        CComponentActor& actor = test.animal ? static_cast<CComponentActor&>(herdActor) : m_Actor;
        const uint16_t row = who.location.SpawnAt(12.5f, 12.5f, 0.0f, 10.0f, kNoInstanceHandle, 0);
        ASSERT_NE(row, kNoInstanceId);
        // A container takes the row off the map although it was spawned at a position.
        if (test.inside)
            who.location.SetContainer(row, houses->GetInstanceHandle(house));
        // The bodies of earlier cases stay, so only the difference counts: the third case starts
        // with one body and ends with two.
        const uint32_t before = bodies->GetInstanceCount();
        die(who, actor, row);
        EXPECT_EQ(bodies->GetInstanceCount() - before, test.bodies);
    }
    animals->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    // The actor is a local and must let go of the animals before it is destroyed.
    herdActor.SetOwner(nullptr);
}
