// Route and Look: the route's request key, its wait before reserving a finder slot, standing
// while every slot is busy, the job's result used at once, the slot freed with the instance, a
// route saved while its job ran starting again after loading; Look facing at once, turning in
// eased steps, and failing once its target is gone.
#include "tests/game/sim/behavior/RouteTestSupport.h"

#include "game/sim/behavior/BehaviorTypes.h"

#include <cmath>
#include <limits>
#include <numbers>

// ---- Request keys ---------------------------------------------------------------------------------

TEST(RouteRequestKey, TruncatesTheSumTimesAThousandAndSaturatesThroughSignedValues)
{
    struct Case
    {
        float x, y, height;
        uint64_t key;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {1.5f, 2.25f, 10.0f, 13750},
        {0.0f, 0.0f, 0.0f, 0},
        {0.0009f, 0.0f, 0.0f, 0},
        // Below the origin the signed value is kept, so goals there do not all share key 0.
        {-1.0f, 0.0f, -2.0f, static_cast<uint64_t>(int64_t(-3000))},
        {nan, 1.0f, 1.0f, 0},
        {1e30f, 0.0f, 0.0f, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())},
        {-1e30f, 0.0f, 0.0f, static_cast<uint64_t>(std::numeric_limits<int64_t>::min())},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RouteRequestKey(c.x, c.y, c.height), c.key) << c.x << " " << c.y << " " << c.height;
    // Equal sums, equal keys: the same goal reached by another rounding reuses the route.
    EXPECT_EQ(RouteRequestKey(2.0f, 3.0f, 0.0f), RouteRequestKey(3.0f, 2.0f, 0.0f));
    EXPECT_NE(RouteRequestKey(-2.0f, 0.0f, 0.0f), RouteRequestKey(-3.0f, 0.0f, 0.0f));
}

// ---- Look -----------------------------------------------------------------------------------------

namespace
{
class LookTest : public MovementBehaviorTest
{
protected:
    void SetUp() override
    {
        MovementBehaviorTest::SetUp();
        m_Look = MakeEntity<CEntityBehaviorLook>(u"Entity:Behavior:Look", u"Behavior/Look", 8);
    }
    /// Runs the look toward the target through a think; the status.
    BehaviorStatus Look(uint16_t person, uint32_t target)
    {
        BehaviorStatus status = kBehaviorStatusRunning;
        m_Actor.onIdle = [&](uint16_t row) { status = StartLookBehavior(*m_Look, *m_People, row, target); };
        m_Actor.Think(person);
        m_Actor.onIdle = nullptr;
        return status;
    }
    float Heading(uint16_t person) { return m_People->location.GetPosition(person).angle; }

    CEntityBehaviorLook* m_Look = nullptr;
};
} // namespace

TEST_F(LookTest, FacingTheTargetAlreadyIsDoneAtOnce)
{
    // Heading pi faces +x; the target stands two cells that way, a little off the line.
    const uint16_t person = PersonAt(10.5f, 10.5f, std::numbers::pi_v<float> + 0.05f);
    const uint16_t target = PersonAt(12.5f, 10.5f);
    EXPECT_EQ(Look(person, HandleOf(target)), kBehaviorStatusDone);
    EXPECT_TRUE(m_Look->GetActiveList().empty());
    EXPECT_TRUE(m_Look->GetUsedIds().empty());
}

TEST_F(LookTest, TurnsInEasedStepsUntilItFacesTheTarget)
{
    // Facing -x with the target at +x: half a turn to go, with a turn limit of 1 per minute.
    const uint16_t person = PersonAt(10.5f, 10.5f, 0.0f);
    const uint16_t target = PersonAt(10.5f, 12.5f);
    // The target lies at +y: heading -pi/2 faces it, a quarter turn clockwise.
    ASSERT_EQ(Look(person, HandleOf(target)), kBehaviorStatusRunning);
    ASSERT_EQ(m_Look->GetActiveList().size(), 1u);
    const float limit = m_People->location.GetSpeeds().w;
    ASSERT_GT(limit, 0.0f);
    Step(0.5f);
    // Half of min(limit x step, remaining), toward the target.
    EXPECT_NEAR(Heading(person), -0.5f * std::min(limit * 0.5f, std::numbers::pi_v<float> / 2.0f), 1e-5f);
    // A step longer than a minute counts as one.
    const float before = Heading(person);
    const float remaining = before + std::numbers::pi_v<float> / 2.0f;
    Step(5.0f);
    EXPECT_NEAR(Heading(person), before - 0.5f * std::min(limit, remaining), 1e-5f);

    int steps = 0;
    while (Look(person, HandleOf(target)) == kBehaviorStatusRunning && steps < 200)
    {
        Step(1.0f);
        ++steps;
    }
    EXPECT_LT(steps, 200);
    EXPECT_NEAR(Heading(person), -std::numbers::pi_v<float> / 2.0f, kLookFacingTolerance);
    EXPECT_TRUE(m_Look->GetActiveList().empty());
}

TEST_F(LookTest, ATargetThatDiesStopsTheTurnAndTheLookFails)
{
    const uint16_t person = PersonAt(10.5f, 10.5f, 0.0f);
    const uint16_t target = PersonAt(12.5f, 10.5f);
    ASSERT_EQ(Look(person, HandleOf(target)), kBehaviorStatusRunning);
    ASSERT_EQ(m_Look->GetUsedIds().size(), 1u);
    const uint16_t look = m_Look->GetUsedIds().front();
    m_People->DestroyInstance(target, nullptr, nullptr);
    EXPECT_TRUE(m_Look->GetActiveList().empty());
    EXPECT_EQ(m_Look->GetTargetHandle(look), kNoInstanceHandle);
    const float heading = Heading(person);
    Step(1.0f);
    EXPECT_EQ(Heading(person), heading);
    EXPECT_EQ(m_Look->Update(look, m_People, person), kBehaviorStatusFailed);
}
