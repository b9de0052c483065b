// Stamina and rest: spending and recovering, the new instance's draw, the rest's request key and
// its states (a reached target, resting in place until full, seeking a rest place with none and
// with one), and the catalogue row of the rest behaviour.
#include "game/sim/creature/Stamina.h"

#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Sequence.h"
#include "tests/game/sim/creature/AgeTestSupport.h"

#include <functional>

namespace
{
/// A location that reports every row placed (or none).
class CStaminaTestPlacement final : public CComponent, public CInstancePlacement
{
public:
    CStaminaTestPlacement() : CComponent(u"Location", 22, 20) {}
    // One flag answers for the whole entity, so flipping `placed` moves every person in or out at
    // once. GetContainer keeps answering no handle even when `placed` is false, so "inside a
    // container" is told here by IsPlaced alone.
    bool IsPlaced(uint16_t) const override { return placed; }
    uint32_t GetContainer(uint16_t) const override { return kNoInstanceHandle; }
    bool placed = true;
};

/// An actor whose idle choice is the rest the test asks for; it notes each answer.
class CRestingActor final : public CComponentActor
{
public:
    // Passes the current `target` and `seek` to StartStaminaBehavior and notes the status. The
    // answer is false whatever the status was, so the tests read the outcome from `statuses` and
    // not from the return value. Without a stamina behaviour entity, NotPossible is noted instead
    // of dereferencing null.
    bool ChooseIdle(uint16_t row) override
    {
        auto* rest = FindBehaviorEntity<CEntityBehaviorStamina>();
        statuses.push_back(rest != nullptr ? StartStaminaBehavior(*rest, *Owner(), row, target, seek)
                                           : kBehaviorStatusNotPossible);
        return false;
    }
    float target = 0.25f;
    bool seek = false;
    // Grows by one entry per idle choice and is not cleared between thinks, so `back()` is the
    // outcome of the latest one.
    std::vector<BehaviorStatus> statuses;
};

// People with a placement, the resting actor and stamina, next to the three behaviour entities a
// rest can need. A test sets the actor's `target` and `seek`, calls Think, and then reads the
// status, the behaviour stack and the level.
class StaminaTest : public AgeWorldTest
{
protected:
    // The order matters: the node types are registered before entities of those types are made,
    // and the count limit is set before Start hands the people their components.
    void SetUp() override
    {
        AgeWorldTest::SetUp();
        RegisterNodeType(u"Entity:Behavior:Stamina", u"", &CreateBehaviorNode<CEntityBehaviorStamina>, true);
        RegisterNodeType(u"Entity:Behavior:Sequence:Loop", u"", &CreateBehaviorNode<CEntityBehaviorSequenceLoop>, true);
        RegisterNodeType(u"Entity:Behavior:Wait", u"", &CreateBehaviorNode<CEntityBehaviorWait>, true);
        m_Rest = Entity<CEntityBehaviorStamina>(u"Entity:Behavior:Stamina", u"Behavior/Stamina");
        m_Loop = Entity<CBehavior>(u"Entity:Behavior:Sequence:Loop", u"Behavior/Loop");
        m_Wait = Entity<CBehavior>(u"Entity:Behavior:Wait", u"Behavior/Wait");
        // Start is called for the people alone, so the behaviours are sent their create message by
        // hand.
        for (CEntity* behavior :
             {static_cast<CEntity*>(m_Rest), static_cast<CEntity*>(m_Loop), static_cast<CEntity*>(m_Wait)})
            behavior->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_People = Entity<CEntity>(u"Entity:Human:Alive", u"Human/Alive");
        m_People->CountLimitProperty().Set(8);
        Start(*m_People, {&m_Placement, &m_Actor, &m_Stamina});
    }

    /// A new person at the level.
    uint16_t Person(float level)
    {
        // The level comes in through the random draw a new instance makes, not through a setter,
        // so the draw has to be queued before CreateInstance.
        SetDraws({level});
        return m_People->CreateInstance(kNoInstanceHandle, 0);
    }

    CEntityBehaviorStamina* m_Rest = nullptr;
    CBehavior* m_Loop = nullptr;
    CBehavior* m_Wait = nullptr;
    CEntity* m_People = nullptr;
    // Start is given the addresses of these three, so they are members of the fixture and not
    // locals of SetUp.
    CStaminaTestPlacement m_Placement;
    CRestingActor m_Actor;
    CComponentStamina m_Stamina;
};
} // namespace

TEST_F(StaminaTest, ANewPersonHasCapacityOneAndADrawnLevel)
{
    // Set back to 0 so that the count below covers just the one creation.
    DrawCount() = 0;
    const uint16_t id = Person(0.3f);
    EXPECT_EQ(DrawCount(), 1);
    EXPECT_FLOAT_EQ(m_Stamina.GetLevel(id), 0.3f);
    EXPECT_FLOAT_EQ(m_Stamina.GetCapacity(id), 1.0f);
    EXPECT_STREQ(reinterpret_cast<const char*>(m_Stamina.GetTypeName()), reinterpret_cast<const char*>(u"Stamina"));
    EXPECT_EQ(m_Stamina.GetKind(), 25u);
    EXPECT_EQ(m_Stamina.GetCategory(), 23u);
}

TEST_F(StaminaTest, ConsumeSpendsEffortOverCapacityAndUpToAQuarterMoreInTheDark)
{
    struct Case
    {
        const char* what;
        float level;
        float effort;
        float capacity;
        float scale;
        float daylight;
        float expected;
    };
    // The expected level is level - effort / scale x f, where f is 1 from daylight 0.25 upward and
    // 1 + (0.25 - daylight) below it. At daylight 0.15 f is 1.1, so 0.5 - 0.11 = 0.39; in full
    // dark f is 1.25, so 0.5 - 0.125 = 0.375. With scale 2 in daylight the cost is 0.05, which
    // leaves 0.45.
    const Case cases[] = {
        {"level 0 spends nothing", 0.0f, 0.1f, 1.0f, 1.0f, 1.0f, 0.0f},
        {"effort 0 spends nothing", 0.5f, 0.0f, 1.0f, 1.0f, 1.0f, 0.5f},
        {"a negative effort spends nothing", 0.5f, -0.1f, 1.0f, 1.0f, 1.0f, 0.5f},
        {"capacity 0 never tires", 0.5f, 0.1f, 0.0f, 1.0f, 0.0f, 0.5f},
        {"full daylight: the effort", 0.5f, 0.1f, 1.0f, 1.0f, 1.0f, 0.4f},
        {"daylight 0.25: still the effort", 0.5f, 0.1f, 1.0f, 1.0f, 0.25f, 0.4f},
        {"dark: 1.25 times", 0.5f, 0.1f, 1.0f, 1.0f, 0.0f, 0.375f},
        {"dusk 0.15: 1.1 times", 0.5f, 0.1f, 1.0f, 1.0f, 0.15f, 0.39f},
        {"double endurance: half", 0.5f, 0.1f, 1.0f, 2.0f, 1.0f, 0.45f},
        {"scale 0 counts as 1", 0.5f, 0.1f, 1.0f, 0.0f, 1.0f, 0.4f},
        {"never below 0", 0.05f, 0.1f, 1.0f, 1.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        const uint16_t id = Person(c.level);
        m_Stamina.ScaleProperty().Set(c.scale);
        // AddCapacity takes a change, not a value, so the wanted capacity is reached by adding its
        // difference to the present one: nothing for 1, -1 for 0.
        m_Stamina.AddCapacity(id, c.capacity - m_Stamina.GetCapacity(id));
        // Consume answers the level that is left, and the next check makes sure the same level was
        // stored.
        EXPECT_NEAR(m_Stamina.Consume(id, c.effort, c.daylight), c.expected, 1e-6f) << c.what;
        EXPECT_NEAR(m_Stamina.GetLevel(id), c.expected, 1e-6f) << c.what;
        // There are eleven cases and a limit of 8 people, so each person must go before the next
        // one comes.
        m_People->DestroyInstance(id, nullptr, nullptr);
    }
    // Without a local map there is no sun: work costs as in the dark.
    m_Stamina.ScaleProperty().Set(1.0f);
    const uint16_t id = Person(0.5f);
    EXPECT_NEAR(m_Stamina.Consume(id, 0.1f), 0.375f, 1e-6f);
    // Row 7 is the last one inside the limit of 8 and holds no person, so this is an id in range
    // whose row is empty, not an id out of range.
    EXPECT_EQ(m_Stamina.Consume(7, 0.1f), 0.0f) << "a row that is not live";
}

TEST_F(StaminaTest, RecoverIsFasterWithMoreEnergyLeftAndStopsAtFull)
{
    struct Case
    {
        float level;
        float factor;
        float expected;
    };
    // A pass adds 0.25 x factor x (level + 0.1). The 0.1 lets an empty person start at all: 0
    // rises to 0.025. From 0.5 with factor 0.1 the gain is 0.25 x 0.1 x 0.6 = 0.015, and 0.9 would
    // reach 1.15 but is held at 1.
    const Case cases[] = {
        {0.0f, 1.0f, 0.025f}, {0.9f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, {0.5f, 0.1f, 0.515f}, {0.5f, 0.0f, 0.5f},
    };
    for (const Case& c : cases)
    {
        const uint16_t id = Person(c.level);
        m_Stamina.Recover(id, c.factor);
        EXPECT_NEAR(m_Stamina.GetLevel(id), c.expected, 1e-6f) << c.level << " x " << c.factor;
        m_People->DestroyInstance(id, nullptr, nullptr);
    }
}

TEST_F(StaminaTest, TheRequestKeyTellsRestsTowardDifferentTargetsApart)
{
    // The key is the target in thousandths, so 0.25 gives 250. Converting a negative float to an
    // unsigned integer is undefined in C++, which is why a target below 0 has to be caught first
    // and gives 0.
    EXPECT_EQ(StaminaRequestKey(0.25f), 250u);
    EXPECT_EQ(StaminaRequestKey(0.5f), 500u);
    EXPECT_EQ(StaminaRequestKey(0.01f), 10u);
    EXPECT_EQ(StaminaRequestKey(-1.0f), 0u) << "no undefined conversion below 0";
    const CBehaviorTypeInfo* info = FindBehaviorTypeInfo(u"Entity:Behavior:Stamina");
    ASSERT_NE(info, nullptr);
    // Compared with the catalogue row and not with fixed numbers, so a change to the row does not
    // need a change here.
    EXPECT_EQ(m_Rest->GetCountLimit(), info->countLimit);
    EXPECT_EQ(m_Rest->GetServiceKind(), info->serviceKind);
}

TEST_F(StaminaTest, ARestTowardAReachedTargetEndsAtOnceAndAPersonWithoutStaminaNeedsNone)
{
    const uint16_t id = Person(0.3f);
    m_Actor.target = 0.25f;
    m_Actor.Think(id);
    ASSERT_EQ(m_Actor.statuses.size(), 1u);
    EXPECT_EQ(m_Actor.statuses[0], kBehaviorStatusDone);
    EXPECT_TRUE(m_Actor.GetStack(id).empty());
    // The level 0.3 is already past 0.25, so the answer comes before a rest instance is made, not
    // after one was made and ended.
    EXPECT_EQ(m_Rest->GetInstanceCount(), 0u);

    auto* animals = Entity<CEntity>(u"Entity:Animal:Wild", u"Animal/Deer");
    CRestingActor actor;
    Start(*animals, {&actor});
    const uint16_t deer = animals->CreateInstance(kNoInstanceHandle, 0);
    // Called without going through Think: the deer has an actor but no stamina component, and
    // counts as rested even for a target of 0.5.
    EXPECT_EQ(StartStaminaBehavior(*m_Rest, *animals, deer, 0.5f, false), kBehaviorStatusDone);
}

TEST_F(StaminaTest, ARestInPlaceRecoversAtEachThinkUntilFull)
{
    const uint16_t id = Person(0.1f);
    m_Actor.target = 0.25f;
    m_Actor.Think(id);
    ASSERT_EQ(m_Actor.statuses.back(), kBehaviorStatusRunning);
    // A copy, because the next think may change the actor's stack and the front handle is compared
    // with it afterwards.
    const std::vector<uint32_t> stack = m_Actor.GetStack(id);
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(ResolveInstanceEntity(stack.front()), m_Rest);
    EXPECT_EQ(m_Rest->GetStepState(HandleInstanceId(stack.front())), kBehaviorStepEnabled);
    EXPECT_FLOAT_EQ(m_Stamina.GetLevel(id), 0.1f) << "the first pass only lies down";

    m_Actor.Think(id);
    EXPECT_NEAR(m_Stamina.GetLevel(id), 0.1f + 0.25f * 0.2f, 1e-6f);
    EXPECT_EQ(m_Actor.GetStack(id).front(), stack.front()) << "the same rest goes on";

    // Past the target it rests on to full, then it is done.
    int thinks = 0;
    // Each pass multiplies level + 0.1 by 1.25, so going from 0.15 to full takes seven recoveries.
    // The bound of 100 turns a rest that never ends into a failed check instead of a hang.
    while (m_Actor.statuses.back() == kBehaviorStatusRunning && thinks++ < 100)
        m_Actor.Think(id);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(m_Stamina.GetLevel(id), 1.0f);
    EXPECT_TRUE(m_Actor.GetStack(id).empty());
}

TEST_F(StaminaTest, SeekingARestPlaceWithNoneInReachFailsAndWithOneRestsThere)
{
    const uint16_t id = Person(0.1f);
    m_Actor.target = 0.5f;
    m_Actor.seek = true;
    m_Actor.Think(id);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusFailed) << "placed, and no rest place: no wait either";
    EXPECT_TRUE(m_Actor.GetStack(id).empty());

    // Inside a container there is nothing to look for: it rests where it is.
    m_Placement.placed = false;
    m_Actor.Think(id);
    m_Actor.Think(id);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusRunning);
    // For one think the target changes, and with it the request key, from 500 to 250. When 0.5 is
    // asked for again at the bench, that request starts with a search instead of carrying on the
    // rest begun in place.
    m_Actor.target = 0.25f;
    m_Actor.Think(id);
    m_Placement.placed = true;

    // A bench to rest on.
    auto* bench = Entity<CEntity>(u"Entity:Object", u"Object/Bench");
    CComponentServiceRest service;
    Start(*bench, {&service});
    const uint16_t place = bench->CreateInstance(kNoInstanceHandle, 0);
    m_Actor.target = 0.5f;
    m_Actor.Think(id);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusRunning) << "a zero wait while it searches";
    ASSERT_FALSE(m_Actor.GetStack(id).empty());
    EXPECT_EQ(m_Rest->GetStepState(HandleInstanceId(m_Actor.GetStack(id).front())), kBehaviorStepSearch);
    // The search takes one think and the bench is taken in the next, so the service and its
    // occupant are checked only after this second one.
    m_Actor.Think(id);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusRunning);
    ASSERT_FALSE(m_Actor.GetStack(id).empty());
    const uint16_t rest = HandleInstanceId(m_Actor.GetStack(id).front());
    EXPECT_EQ(m_Rest->GetService(rest), bench->GetInstanceHandle(place));
    EXPECT_EQ(service.GetOccupants(place), 1u);
    // Read right before the think, so the check does not depend on how much the earlier rests gave
    // back. From 0.15, for example, a pass here adds 0.00625, where resting in place adds 0.0625.
    const float before = m_Stamina.GetLevel(id);
    m_Actor.Think(id);
    EXPECT_NEAR(m_Stamina.GetLevel(id), before + 0.25f * 0.1f * (before + 0.1f), 1e-6f) << "a tenth of the rate";
}
