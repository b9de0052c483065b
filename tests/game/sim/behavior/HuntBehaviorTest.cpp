// The hunting behaviour on real goats and people: the throw's chance across the weapon's range,
// the stalk's modes, a weapon that reaches nowhere ending the hunt, the rest of a tired hunter,
// a throw that kills or frightens, learning close to the prey, and the hunter turning to face it.
#include "game/sim/behavior/Hunt.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/service/ServiceHunt.h"
#include "tests/game/sim/ScriptedDrawsTestSupport.h"
#include "tests/game/sim/work/MilkTestSupport.h"

#include <cmath>
#include <initializer_list>

namespace
{
// Drives the hunting behaviour one update at a time against real goats and people, with the random
// draws scripted so that lessons and throws come out as each test wants. The fixture adds the hunt
// service to the goats, a spear with a hunting tool and the hunting knowledge to the world of the
// milking tests. A test then makes a hunter, gives a hunt its prey and starting step state, calls
// the update and checks the returned status, the next step state and what became of the goat. The
// spear's range is shared by whoever holds it, so each test sets it before it updates.
class HuntBehaviorTest : public MilkTestBase, public ScriptedDraws
{
protected:
    void SetUp() override
    {
        MilkTestBase::SetUp();
        StartDraws(kIdleDraw);
        // Types must be registered before the nodes below are made, since a node is created
        // through the function registered for its type name.
        RegisterNodeType(u"Component:Service:Hunt", u"", &CreateComponentNode<EComponentNodeType::ServiceHunt>, true);
        RegisterNodeType(u"Component:Tool:Hunt", u"", &CreateComponentNode<EComponentNodeType::ToolHunt>, true);
        RegisterNodeType(u"Entity:Behavior:Hunt", u"", &CreateBehaviorNode<CEntityBehaviorHunt>, true);
        RegisterNodeType(u"Entity:Behavior:Stamina", u"", &CreateBehaviorNode<CEntityBehaviorStamina>, true);
        for (const char16_t* type : {u"Hunt", u"Stamina", u"Follow", u"Goto", u"Move", u"Route"})
            Node((std::u16string(u"Entity:Behavior:") + type).c_str(), std::u16string(u"Behavior/") + type);
        m_Hunt = FindBehaviorEntity<CEntityBehaviorHunt>();
        ASSERT_NE(m_Hunt, nullptr);

        Node(u"Component:Service:Hunt", u"Animal/Goat/Entity/Hunt");
        ASSERT_NE(m_Goats->GetComponentOfKind(kComponentKindServiceHunt), nullptr);
        // The hunt service joins goats that the base fixture has already set up, so the create
        // message is sent by hand once the component is in place.
        m_Goats->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);

        Node(u"Group:File", u"Local/Resource/List/Spear");
        m_Spear = dynamic_cast<CEntityResource*>(Node(u"Entity:Resource", u"Local/Resource/List/Spear/Entity"));
        Node(u"Component:Tool:Hunt", u"Local/Resource/List/Spear/Entity/Hunt");
        m_SpearHunt = dynamic_cast<CComponentToolHunt*>(m_Spear->GetComponentOfKind(kComponentKindToolHunt));
        ASSERT_NE(m_SpearHunt, nullptr);

        Node(u"Group:File", u"Knowledge/List/Hunting");
        m_Hunting = dynamic_cast<CEntityTrait*>(Node(u"Entity:Trait", u"Knowledge/List/Hunting/Entity"));
        m_Fear = TraitDef(u"Fear");
        // The behaviour looks the knowledge up for itself. If it found another trait or none, the
        // learning test would check the wrong one.
        ASSERT_EQ(CEntityBehaviorHunt::FindHuntingKnowledge(), m_Hunting);
    }
    void TearDown() override
    {
        StopDraws();
        MilkTestBase::TearDown();
    }

    /// A person holding the spear of the range.
    uint16_t Hunter(float x, float y, F32X2 range)
    {
        const uint16_t person = Person(x, y);
        // The range belongs to the spear's tool component, not to the person, so a later call
        // changes the reach of hunters made earlier too.
        m_SpearHunt->RangeProperty().Set(range);
        EXPECT_FLOAT_EQ(Alive()->GetTool().Add(person, m_Spear, 1.0f), 1.0f);
        return person;
    }
    // Gives the person a hunt on the goat and puts it straight into the given step state, so a
    // test can begin in the middle of the machine. Returns kNoInstanceId when no instance could be
    // made; otherwise the service must have accepted the goat, or the hunt would have no prey.
    uint16_t Hunting(uint16_t person, uint16_t goat, uint8_t state)
    {
        const uint16_t id = m_Hunt->CreateInstance(PersonHandle(person), 0);
        if (id == kNoInstanceId)
            return id;
        EXPECT_EQ(m_Hunt->SetService(id, GoatHandle(goat)), GoatHandle(goat));
        m_Hunt->SetStepState(id, state);
        return id;
    }
    BehaviorStatus Hunt(uint16_t id, uint16_t person) { return m_Hunt->Update(id, Alive(), person); }

    /// Above the learning chance and every throw's chance: nothing learnt, nothing killed.
    static constexpr float kIdleDraw = 0.99f;

    CEntityBehaviorHunt* m_Hunt = nullptr;
    CEntityResource* m_Spear = nullptr;
    CComponentToolHunt* m_SpearHunt = nullptr;
    CEntityTrait* m_Hunting = nullptr;
    CEntityTrait* m_Fear = nullptr;
};

TEST_F(HuntBehaviorTest, TheThrowsChancePeaksAtMidRangeAndNeedsARangeToAimAcross)
{
    // The range 5 to 45 has its middle at 25, where the distance term peaks. The fields not set
    // here keep their defaults, and the rows below are measured against this throw.
    CHuntThrow base;
    base.nearRange = 5.0f;
    base.farRange = 45.0f;
    base.distance = 25.0f;
    // At the middle, with nothing else to weigh: 0.05.
    EXPECT_NEAR(GetHuntHitChance(base), 0.05, 1e-9);
    struct Case
    {
        const char* what;
        void (*change)(CHuntThrow&);
        double expected;
    };
    // Expected values are multiples of the middle's 0.05. Speed, skill and tool together make it
    // twelve times as large: 0.05 * 12 = 0.6. Both knowledge rows fit 1.25 + k * k: 0.5 gives 1.5
    // and 1.0 gives 2.25. The last three rows have no width to aim across, a negative one, or no
    // height, and must give exactly no chance instead of a broken number.
    const Case cases[] = {
        {"at the near end, half", [](CHuntThrow& w) { w.distance = 5.0f; }, 0.025},
        {"at the far end, half", [](CHuntThrow& w) { w.distance = 45.0f; }, 0.025},
        {"Difficulty 1", [](CHuntThrow& w) { w.difficulty = 1; }, 0.04},
        {"Difficulty 3 counts as 0", [](CHuntThrow& w) { w.difficulty = 3; }, 0.05},
        {"Speed 2, Skill 2, a tool of 1", [](CHuntThrow& w) { w.speed = 2, w.skill = 2.0f, w.tool = 1.0f; }, 0.6},
        {"a prey twice as tall", [](CHuntThrow& w) { w.height = 2.0f; }, 0.025},
        {"knowledge 0.5: 1.25 + 0.25", [](CHuntThrow& w) { w.knowledge = 0.5f; }, 0.05 * 1.5},
        {"full knowledge", [](CHuntThrow& w) { w.knowledge = 1.0f; }, 0.05 * 2.25},
        {"the default range (0, 0)", [](CHuntThrow& w) { w.nearRange = w.farRange = 0.0f; }, 0.0},
        {"a range turned round", [](CHuntThrow& w) { w.nearRange = 45.0f, w.farRange = 5.0f; }, 0.0},
        {"a prey of no height", [](CHuntThrow& w) { w.height = 0.0f; }, 0.0},
    };
    for (const Case& test : cases)
    {
        // A fresh copy for each row, so that one row's change does not carry over into the next.
        CHuntThrow when = base;
        test.change(when);
        const double chance = GetHuntHitChance(when);
        EXPECT_TRUE(std::isfinite(chance)) << test.what;
        EXPECT_NEAR(chance, test.expected, 1e-7) << test.what;
    }

    // Pairs on both sides of each limit: mode 2 below 25, mode 1 from 25, mode 0 from 50 up to and
    // including 500, and mode 1 again beyond that. The value 500 itself still belongs to the lower
    // band, whereas 25 and 50 open a new one.
    const std::pair<float, uint32_t> modes[] = {{0.0f, 2},  {24.9f, 2},  {25.0f, 1},  {49.9f, 1},
                                                {50.0f, 0}, {500.0f, 0}, {500.1f, 1}, {2000.0f, 1}};
    for (const auto& [distance, mode] : modes)
        EXPECT_EQ(HuntStalkMode(distance), mode) << distance;
}

TEST_F(HuntBehaviorTest, AHunterWithoutAWeaponThatReachesEndsInsteadOfStalkingForEver)
{
    struct Case
    {
        const char* what;
        CEntityResource* tool;
        F32X2 range;
        BehaviorStatus status;
    };
    const Case cases[] = {
        {"no tool", nullptr, {5.0f, 40.0f}, kBehaviorStatusNotPossible},
        {"a knife", m_Knife, {5.0f, 40.0f}, kBehaviorStatusNotPossible},
        {"a spear of the default range", m_Spear, {0.0f, 0.0f}, kBehaviorStatusNotPossible},
        {"a spear whose range is turned round", m_Spear, {10.0f, 5.0f}, kBehaviorStatusNotPossible},
        {"a spear that reaches", m_Spear, {1.0f, 3.0f}, kBehaviorStatusRunning},
    };
    const uint16_t goat = Goat(10, 10);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        // About ten units from the goat, so even the spear that reaches, with its far end at 3,
        // cannot be thrown yet. That row must therefore keep running, while the others end.
        const uint16_t person = Person(20.5f, 10.5f);
        m_SpearHunt->RangeProperty().Set(test.range);
        if (test.tool != nullptr)
            ASSERT_FLOAT_EQ(Alive()->GetTool().Add(person, test.tool, 1.0f), 1.0f);
        const uint16_t id = Hunting(person, goat, kBehaviorStepMove);
        ASSERT_NE(id, kNoInstanceId);
        EXPECT_EQ(Hunt(id, person), test.status);
        // Out of reach the hunter stalks on; no throw was made at all.
        EXPECT_EQ(m_Hunt->GetStepState(id), kBehaviorStepMove);
        // A throw that misses leaves fear on the prey, so a goat without it shows that nothing was
        // thrown.
        EXPECT_FALSE(HasTrait(m_Goats, goat, m_Fear));
        // The goat serves every row, so the hunt and then its hunter are removed before the next
        // row starts.
        m_Hunt->DestroyInstance(id, nullptr, nullptr);
        Alive()->DestroyInstance(person, nullptr, nullptr);
    }
}

TEST_F(HuntBehaviorTest, AHunterTakesAWeaponAndPutsTheLoadDownBeforeStalking)
{
    const uint16_t goat = Goat(10, 10);
    // Armed and carrying milk: the load goes down, then the stalk begins.
    const uint16_t armed = Hunter(20.5f, 10.5f, {1.0f, 3.0f});
    ASSERT_FLOAT_EQ(Load().Add(armed, m_MilkResource, 0.5f), 0.5f);
    const uint16_t id = Hunting(armed, goat, kBehaviorStepTodo);
    // Two updates are needed: the first only moves on to the tool step, and the second finds the
    // spear in hand, puts the milk down and starts the stalk.
    EXPECT_EQ(Hunt(id, armed), kBehaviorStatusRunning);
    EXPECT_EQ(m_Hunt->GetStepState(id), kBehaviorStepPickTool);
    EXPECT_EQ(Hunt(id, armed), kBehaviorStatusRunning);
    EXPECT_EQ(m_Hunt->GetStepState(id), kBehaviorStepMove);
    EXPECT_FLOAT_EQ(Load().GetAmount(armed), 0.0f);
    // No weapon in hand and none to be had: the hunt ends at the fetch.
    const uint16_t unarmed = Person(20.5f, 12.5f);
    // This hunt gets a goat of its own, because the first one is still running on the other.
    const uint16_t other = Hunting(unarmed, Goat(10, 14), kBehaviorStepPickTool);
    EXPECT_EQ(Hunt(other, unarmed), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Hunt->GetStepState(other), kBehaviorStepPickTool);
}

TEST_F(HuntBehaviorTest, ATiredHunterRestsBeforeStalkingOn)
{
    const uint16_t goat = Goat(10, 10);
    const uint16_t person = Hunter(20.5f, 10.5f, {1.0f, 3.0f});
    const uint16_t id = Hunting(person, goat, kBehaviorStepMove);
    // A level of 0.3 is low enough to break off the stalk. The update still answers Running, so
    // resting is a pause within the hunt and not its end.
    Alive()->GetStamina().SetLevel(person, 0.3f);
    EXPECT_EQ(Hunt(id, person), kBehaviorStatusRunning);
    EXPECT_EQ(m_Hunt->GetStepState(id), kBehaviorStepRest);
    // Rested: the stalk goes on.
    Alive()->GetStamina().SetLevel(person, 1.0f);
    // A single update takes the rested hunter back to the stalk, on the same instance and with the
    // same prey.
    EXPECT_EQ(Hunt(id, person), kBehaviorStatusRunning);
    EXPECT_EQ(m_Hunt->GetStepState(id), kBehaviorStepMove);
}

TEST_F(HuntBehaviorTest, AThrowKillsThePreyIntoItsSuccessorOrFrightensIt)
{
    // Names the carcass entity as what a goat turns into when it dies; the checks on the successor
    // and the carcass count below depend on it.
    m_Goats->OnInstanceDestroyProperty().SetNode(m_Carcasses->GetHandle());
    const uint16_t goat = Goat(10, 10);
    // Four units from the goat, inside the range of 2 to 20, so the hunter can throw from where he
    // stands.
    const uint16_t person = Hunter(14.5f, 10.5f, {2.0f, 20.0f});
    const uint16_t id = Hunting(person, goat, kBehaviorStepEnable);
    // Nothing learnt, then a miss (and every throw after it in this update misses as well).
    Draws({0.5f, 0.99f});
    EXPECT_EQ(Hunt(id, person), kBehaviorStatusRunning);
    EXPECT_FALSE(m_Goats->IsInstanceGone(goat));
    EXPECT_FLOAT_EQ(GetTraitValue(m_Goats, goat, m_Fear), kHunterFearValue);
    // The fear carries no key: it does not name the hunter as its cause.
    EXPECT_EQ(GetTraitKey(m_Goats, goat, m_Fear), kNoInstanceHandle);
    EXPECT_TRUE(m_Hunt->IsActive(id)) << "still aiming";

    // Nothing learnt, then a hit.
    Draws({0.5f, 0.0f});
    // The draw of 0.0 lies below any chance greater than nothing, so this throw hits however small
    // its chance is.
    EXPECT_EQ(Hunt(id, person), kBehaviorStatusRunning);
    // The hit only marks the goat as dying. Its instance stays until DestroyInstance below, which
    // is why the hunt can still hold it as its prey.
    EXPECT_TRUE(m_Goats->IsInstanceGone(goat)) << "the prey dies in its own time";
    EXPECT_EQ(m_Goats->GetActor().GetDeathCause(goat), u"Die");
    EXPECT_EQ(m_Goats->GetActor().GetDeathSuccessor(goat), m_Carcasses->GetInstanceHandle(kNoInstanceId));
    // The hunter is beside the kill already and stands by it until it is gone; aiming is over.
    EXPECT_EQ(m_Hunt->GetStepState(id), kBehaviorStepDone);
    m_Hunt->Step(id, Alive(), person);
    EXPECT_FALSE(m_Hunt->IsActive(id));
    // The dying goat still exists, so the hunter goes on waiting beside it.
    EXPECT_EQ(Hunt(id, person), kBehaviorStatusRunning);
    // Completing the death by hand leaves one carcass in the goat's place and takes the prey from
    // the hunt, so the next update has nothing to hunt.
    m_Goats->DestroyInstance(goat, m_Goats->GetSuccessorEntity(), nullptr);
    EXPECT_EQ(m_Carcasses->GetInstanceCount(), 1u);
    EXPECT_EQ(Hunt(id, person), kBehaviorStatusNotPossible);
}

TEST_F(HuntBehaviorTest, AHunterLearnsOnlyCloseToThePrey)
{
    struct Case
    {
        const char* what;
        float x;
        float y;
        bool learns;
    };
    // With the goat near (5.5, 5.5), the first hunter is about 8.6 units away and the second about
    // 29.7. Both get the same draws, so only the distance can make the difference.
    const Case cases[] = {
        {"beside it", 12.5f, 10.5f, true},
        {"across the map", 26.5f, 26.5f, false},
    };
    const uint16_t goat = Goat(5, 5);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        const uint16_t person = Hunter(test.x, test.y, {2.0f, 20.0f});
        // The hunt starts at the step of standing by the prey, so the test is about the lesson and
        // not about a throw.
        const uint16_t id = Hunting(person, goat, kBehaviorStepDone);
        // A lesson tried (0.01) and the knowledge met (0.0).
        Draws({0.01f, 0.0f});
        EXPECT_EQ(Hunt(id, person), kBehaviorStatusRunning);
        // The first lesson makes the hunter meet the knowledge (at 0: nowhere here teaches more).
        EXPECT_EQ(HasTrait(Alive(), person, m_Hunting), test.learns);
        m_Hunt->DestroyInstance(id, nullptr, nullptr);
        Alive()->DestroyInstance(person, nullptr, nullptr);
    }
}

TEST_F(HuntBehaviorTest, AnAimingHunterFacesThePreyEachFrameAndLeavesTheListOnceItStopsAiming)
{
    const uint16_t goat = Goat(10, 10);
    const uint16_t person = Hunter(10.5f, 15.5f, {2.0f, 20.0f});
    const uint16_t id = Hunting(person, goat, kBehaviorStepEnabled);
    // No update has run to put the hunt on the active list, so the test adds it before stepping.
    m_Hunt->AddActive(id);
    // Turning is the work of Step, so the hunter comes round without an update. For a quarter turn
    // the heading formula gives (0, -1), which points from y 15.5 to the goat near y 10.5.
    m_Hunt->Step(id, Alive(), person);
    // The prey lies along -y: a heading a faces (-cos a, -sin a).
    EXPECT_NEAR(Alive()->GetLocation().GetPosition(person).angle, 1.5707963f, 1e-4f);
    EXPECT_TRUE(m_Hunt->IsActive(id));
    m_Hunt->SetStepState(id, kBehaviorStepMove);
    m_Hunt->Step(id, Alive(), person);
    EXPECT_FALSE(m_Hunt->IsActive(id));
}

TEST_F(HuntBehaviorTest, APreyNoLongerHeldOrAStateOutsideTheMachineEndsTheHunt)
{
    const uint16_t goat = Goat(10, 10);
    const uint16_t person = Hunter(12.5f, 10.5f, {2.0f, 20.0f});
    const uint16_t id = Hunting(person, goat, kBehaviorStepTodo);
    // Two named steps that hunting does not use, and a number far from them. The same instance
    // serves all three, so a failed update must leave it with its prey.
    for (uint8_t state : {uint8_t(kBehaviorStepSearch), uint8_t(kBehaviorStepGather), uint8_t(200)})
    {
        m_Hunt->SetStepState(id, state);
        EXPECT_EQ(Hunt(id, person), kBehaviorStatusFailed) << int(state);
    }
    // Cancelling lets go of the prey but keeps the instance, so it can be updated once more.
    // Without a prey the answer is NotPossible, where an unknown step with a prey gave Failed.
    EXPECT_TRUE(m_Hunt->Cancel(id, Alive(), person));
    EXPECT_EQ(m_Hunt->GetStoredService(id), kNoInstanceHandle);
    EXPECT_EQ(Hunt(id, person), kBehaviorStatusNotPossible);
}
} // namespace
