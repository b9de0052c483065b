// The gather behaviour: the portion by weight, skill, fitness and game speed; what goes down
// before the walk; the load's room; the end when the source is empty or nothing can be taken;
// the target amount with its record; the animation by height.
#include "game/sim/behavior/Gather.h"

#include "tests/game/sim/service/GatherTestSupport.h"

#include <cfloat>
#include <cmath>

namespace
{
// Runs the gather behaviour on a worker and a bush and checks the load in hand, the stock left and
// the occupant count after each step. A test spawns both, then StartOn makes the bush the worker's
// idle choice and thinks once, which leaves the gather instance on the worker's stack. Portion
// then forces that instance to its gathering step, so the next think takes exactly one portion.
// Tests that need the returned status call Update on the instance themselves instead of thinking.
class GatherBehaviorTest : public GatherTest
{
protected:
    /// The worker's idle choice starts it on the bush at each think; the first think walks there
    /// at once and keeps running. The instance on the worker's stack.
    uint16_t StartOn(uint16_t person, uint16_t bush)
    {
        const uint32_t source = BushHandle(bush);
        // The choice outlives this call, so the bush's handle is copied into it. Only the low byte
        // of the start's result is the status.
        m_Actor.idle = [this, source](uint16_t row) {
            return static_cast<BehaviorStatus>(m_Gather->StartFor(*m_People, row, source) & 0xFFu);
        };
        m_Actor.Think(person);
        EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusRunning);
        const std::vector<uint32_t>& stack = m_Actor.GetStack(person);
        // The behaviour started last is on top of the stack. An empty stack gives kNoInstanceId,
        // which is no row to index with.
        return stack.empty() ? kNoInstanceId : HandleInstanceId(stack.back());
    }
    /// One think with the instance at its portion step (a random re-walk would skip a portion).
    void Portion(uint16_t person, uint16_t id)
    {
        m_Gather->SetStepState(id, kBehaviorStepEnabled);
        m_Actor.Think(person);
    }
};
} // namespace

TEST_F(GatherBehaviorTest, ThePortionFollowsTheWeightTheSkillTheFitnessAndTheGameSpeed)
{
    // The portions are worked by hand from the levels asked for. They only check the formula
    // below, within 0.05; the load and the stock are held to the formula's result within 1e-5.
    const struct
    {
        float weight, skill, fitness;
        uint32_t speed;
        float portion;
    } rows[] = {
        {1.0f, 2.0f, 1.0f, 0, 0.2f},   // exactly 1: a tenth of the skill
        {0.99f, 1.0f, 1.0f, 0, 0.99f}, // lighter: weight x skill
        {0.5f, 4.0f, 1.0f, 0, 1.0f},   // capped at 1 before the speed
        {2.0f, 1.0f, 3.0f, 0, 1.0f},   // heavier: fitness / weight, capped
        {2.0f, 5.0f, 1.0f, 0, 0.5f},
        {1.0f, 1.0f, 1.0f, 2, 0.3f}, // three times at Speed 2
        {0.5f, 4.0f, 1.0f, 2, 2.0f}, // ... but never more than the source holds
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.weight << " " << row.skill << " " << row.speed);
        m_Berries->WeightProperty().Set(row.weight);
        Game()->SpeedProperty().Set(row.speed);
        const uint16_t bush = Bush(12.5f, 12.5f, 2.0f);
        const uint16_t person = Worker(row.skill, row.fitness);
        // Read back rather than taken from the row, because the level given to a worker need not
        // give exactly that effective value.
        const float skill = m_Skill.GetEffectiveValue(person);
        const float fitness = m_Fitness.GetEffectiveValue(person);
        // Skill counts up to a weight of 1 and fitness above it: weight 2, skill 5 and fitness 1
        // give 1 / 2 = 0.5, whatever the skill.
        float rate = row.weight == 1.0f ? 0.1f * skill : row.weight > 1.0f ? fitness / row.weight : row.weight * skill;
        // The order of the caps matters. In the last row 0.5 x 4 = 2 is cut to 1, Speed 2 makes it
        // 3, and the bush's stock of 2 cuts it again.
        float expected = std::min(std::min(rate, 1.0f) * float(row.speed + 1), 2.0f);
        EXPECT_NEAR(expected, row.portion, 0.05f) << "the levels give the effective values";
        const uint16_t id = StartOn(person, bush);
        ASSERT_NE(id, kNoInstanceId);
        // The place at the bush is taken by the start, before anything is gathered.
        EXPECT_EQ(m_Service.GetOccupants(bush), 1u);
        Portion(person, id);
        EXPECT_NEAR(m_Carried.GetAmount(person), expected, 1e-5f);
        EXPECT_NEAR(m_Stock.GetAmount(bush), 2.0f - expected, 1e-5f);
        EXPECT_EQ(m_Carried.GetStoredResource(person), m_Berries);
        // Both go before the next row, which puts its own bush on the same spot.
        m_People->DestroyInstance(person, nullptr, nullptr);
        m_Bushes->DestroyInstance(bush, nullptr, nullptr);
    }
}

TEST_F(GatherBehaviorTest, OtherGoodsInHandGoDownFirstThenTheWorkerWalksAndGathers)
{
    const uint16_t stone = Pile(11, 11, m_Stone, 10.0f);
    const uint16_t bush = Bush(12.5f, 12.5f, 5.0f);
    const uint16_t person = Worker(5.0f);
    m_Carried.Add(person, m_Stone, 2.0f);
    // The start drops the stone (the drop runs to its end at once) and comes back to the bush.
    const uint16_t id = StartOn(person, bush);
    ASSERT_NE(id, kNoInstanceId);
    // The 2 in hand join the 10 already on the pile.
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(stone), 12.0f);
    EXPECT_EQ(m_Gather->GetStepState(id), kBehaviorStepEnabled);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 0.0f) << "arriving plays the animation, no portion yet";
    Portion(person, id);
    EXPECT_EQ(m_Carried.GetStoredResource(person), m_Berries);
    EXPECT_GT(m_Carried.GetAmount(person), 0.0f);
    // Starts at a value other than 0, so the check below proves that GetTarget wrote it.
    uint32_t single = 7;
    // The target is the resource as a whole, a handle without an instance, and not the bush.
    EXPECT_EQ(m_Gather->GetTarget(id, single), m_Berries->GetInstanceHandle(kNoInstanceId));
    EXPECT_EQ(single, 0u);
}

TEST_F(GatherBehaviorTest, OnlyWhatTheLoadReceivesLeavesTheSource)
{
    m_Berries->WeightProperty().Set(0.5f);
    const uint16_t bush = Bush(12.5f, 12.5f, 50.0f);
    const uint16_t person = Worker(2.0f);
    const float capacity = [&] {
        // The resource is set before the capacity is asked for, and stays set for AddResource
        // below, which names none.
        m_Carried.SetStoredResource(person, m_Berries);
        return m_Carried.GetUnitCapacity(person);
    }();
    // Keeps the load below positive once 0.25 is taken off.
    ASSERT_GT(capacity, 1.0f);
    m_Carried.AddResource(person, capacity - 0.25f, 0.0f);
    const uint16_t id = StartOn(person, bush);
    Portion(person, id);
    // Weight 0.5 x skill 2 offers 1, but the load takes 0.25 and is exactly full; the bush goes
    // from 50 to 49.75.
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), capacity);
    EXPECT_FLOAT_EQ(m_Stock.GetAmount(bush), 49.75f) << "a portion of 1 but room for 0.25";
}

TEST_F(GatherBehaviorTest, AnEmptiedSourceReleasesTheWorker)
{
    const uint16_t bush = Bush(12.5f, 12.5f, 0.1f);
    const uint16_t person = Worker(1.0f);
    const uint16_t id = StartOn(person, bush);
    Portion(person, id);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 0.1f);
    EXPECT_FLOAT_EQ(m_Stock.GetAmount(bush), 0.0f);
    // The release is looked for one think after the portion that took the last of the stock.
    m_Actor.Think(person);
    EXPECT_TRUE(m_Actor.GetStack(person).empty());
    EXPECT_EQ(m_Service.GetOccupants(bush), 0u);
}

TEST_F(GatherBehaviorTest, ARateOfNothingOrAReachedTargetEndsTheBehaviourDone)
{
    const uint16_t bush = Bush(12.5f, 12.5f, 5.0f);
    const uint16_t clumsy = Worker(0.0f);
    // A skill of 0 makes the rate 0 only up to a weight of 1; above that the fitness would decide.
    ASSERT_FLOAT_EQ(m_Skill.GetEffectiveValue(clumsy), 0.0f);
    const uint16_t id = StartOn(clumsy, bush);
    m_Gather->SetStepState(id, kBehaviorStepEnabled);
    // Nothing can be taken, so the behaviour ends as done, not as failed, and the stock is
    // untouched.
    EXPECT_EQ(m_Gather->Update(id, m_People, clumsy), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(m_Stock.GetAmount(bush), 5.0f);

    const uint16_t person = Worker(5.0f);
    const uint16_t other = StartOn(person, bush);
    // Set after the start, since every start clears the target.
    m_Gather->SetTargetAmount(other, 0.75f);
    m_Gather->SetStepState(other, kBehaviorStepEnabled);
    EXPECT_EQ(m_Gather->Update(other, m_People, person), kBehaviorStatusRunning);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 0.5f);
    m_Gather->SetStepState(other, kBehaviorStepEnabled);
    // The second portion is cut to what the target still lacks, 0.75 - 0.5 = 0.25, so the bush
    // ends at 5 - 0.75 = 4.25.
    EXPECT_EQ(m_Gather->Update(other, m_People, person), kBehaviorStatusDone) << "0.25 more reach the target";
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 0.75f);
    EXPECT_FLOAT_EQ(m_Stock.GetAmount(bush), 4.25f);
}

TEST_F(GatherBehaviorTest, AStateOutsideTheGatherStepsIsRefusedAndAMissingSourceFails)
{
    const uint16_t bush = Bush(12.5f, 12.5f, 5.0f);
    const uint16_t person = Worker();
    const uint16_t id = StartOn(person, bush);
    m_Gather->SetStepState(id, kBehaviorStepLook);
    // A refused state does not let go of the bush; the place is given back by Cancel below.
    EXPECT_EQ(m_Gather->Update(id, m_People, person), kBehaviorStatusFailed);
    EXPECT_EQ(m_Gather->Update(id, nullptr, person), kBehaviorStatusNotPossible);
    EXPECT_TRUE(m_Gather->Cancel(id, m_People, person));
    EXPECT_EQ(m_Service.GetOccupants(bush), 0u);
    // The same call that gave Failed before the Cancel now gives NotPossible.
    EXPECT_EQ(m_Gather->Update(id, m_People, person), kBehaviorStatusNotPossible) << "no source held";
    uint32_t single = 0;
    EXPECT_EQ(m_Gather->GetTarget(id, single), kNoInstanceHandle);
}

TEST_F(GatherBehaviorTest, TheAnimationFollowsTheSourcesHeightAgainstTheWorkers)
{
    const uint16_t bush = Bush(12.5f, 12.5f, 5.0f);
    const uint16_t person = Worker();
    EXPECT_STREQ(reinterpret_cast<const char*>(GetGatherAnimation(BushHandle(bush), *m_People, person)),
                 reinterpret_cast<const char*>(u"GatherLow"))
        << "no Height on the source";
    // The bushes get their Height only here, after the check without one. The owner is set before
    // the create event, and the levels after both.
    m_BushHeight.SetOwner(m_Bushes);
    m_BushHeight.OnEvent(kGameMessageCreate, nullptr);
    SetLevel(m_PersonHeight, person, 1.0f);
    SetLevel(m_BushHeight, bush, 1.0f);
    const float own = m_PersonHeight.GetEffectiveValue(person);
    // The worker's height is the divisor of the ratio below.
    ASSERT_GT(own, 0.0f);
    const struct
    {
        float ratio;
        std::u16string name;
    } rows[] = {{1.5f, u"GatherHigh"}, {1.0f, u"Gather"}, {0.75f, u"Gather"}, {0.5f, u"GatherLow"}, {0.2f, u"GatherLow"}};
    for (const auto& row : rows)
    {
        SetValue(m_BushHeight, bush, row.ratio);
        // Taken from the effective values, so the expected name follows the height the bush really
        // has.
        const float ratio = m_BushHeight.GetEffectiveValue(bush) / own;
        // Both limits belong to the lower animation: a ratio of exactly 1 is still Gather, and
        // exactly 0.5 is GatherLow.
        const std::u16string expected = ratio > 1.0f ? u"GatherHigh" : ratio > 0.5f ? u"Gather" : u"GatherLow";
        EXPECT_EQ(std::u16string(GetGatherAnimation(BushHandle(bush), *m_People, person)), expected) << row.ratio;
    }
}

TEST_F(GatherBehaviorTest, TheTargetAmountsKeepWithTheSavedGameAndADamagedRecordMeansNoTarget)
{
    const uint16_t bush = Bush(12.5f, 12.5f, 5.0f);
    const uint16_t person = Worker();
    const uint16_t id = StartOn(person, bush);
    EXPECT_EQ(m_Gather->GetTargetAmount(id), kGatherNoTarget) << "every start clears it";
    m_Gather->SetTargetAmount(id, 3.5f);
    // Amounts are kept by id, so the neighbouring slot can be set without a started instance. A
    // value that is not a number is stored as no target.
    m_Gather->SetTargetAmount(id + 1, std::nanf(""));
    EXPECT_EQ(m_Gather->GetTargetAmount(id + 1), kGatherNoTarget);
    const std::vector<uint8_t> record = Save(*m_Gather);
    ASSERT_TRUE(Load(*m_Gather, record));
    EXPECT_FLOAT_EQ(m_Gather->GetTargetAmount(id), 3.5f);
    EXPECT_EQ(m_Gather->GetTargetAmounts().size(), m_Gather->GetCountLimit());

    // A record cut inside the target amounts: the amounts start afresh, with a log line.
    std::vector<uint8_t> cut(record.begin(), record.end() - 3);
    EXPECT_FALSE(Load(*m_Gather, cut));
    // Even after a refused record there is one amount for each possible id, so looking one up by
    // id stays within the list.
    EXPECT_EQ(m_Gather->GetTargetAmounts().size(), m_Gather->GetCountLimit());
    m_Log.Take(u"");
}
