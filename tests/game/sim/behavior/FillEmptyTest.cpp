// The fill and empty behaviours: the pause before the first pick, the done tests (an empty source,
// a levelled one), a fill target that takes nobody, a step they do not know, and the start that
// finds no actor.
#include "game/sim/behavior/FillEmpty.h"

#include "game/sim/behavior/BehaviorBasic.h"
#include "tests/game/sim/service/StoreTestSupport.h"

namespace
{
class FillEmptyTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        RegisterNodeType(u"Entity:Behavior:Empty", u"", &CreateBehaviorNode<CEntityBehaviorEmpty>, true);
        RegisterNodeType(u"Entity:Behavior:Fill", u"", &CreateBehaviorNode<CEntityBehaviorFill>, true);
        m_Empty = MakeEntity<CEntityBehaviorEmpty>(u"Entity:Behavior:Empty", u"Behavior/Empty", 16);
        m_Fill = MakeEntity<CEntityBehaviorFill>(u"Entity:Behavior:Fill", u"Behavior/Fill", 16);
        m_Worker = Person(8.5f, 8.5f);
    }
    /// One think of the worker whose idle choice runs the start; its answer.
    BehaviorStatus ThinkWith(std::function<uint32_t(uint16_t)> start)
    {
        m_Actor.idle = [start](uint16_t row) { return static_cast<BehaviorStatus>(start(row) & 0xFFu); };
        m_Actor.statuses.clear();
        m_Actor.Think(m_Worker);
        return m_Actor.statuses.empty() ? kBehaviorStatusFailed : m_Actor.statuses.back();
    }

    CEntityBehaviorEmpty* m_Empty = nullptr;
    CEntityBehaviorFill* m_Fill = nullptr;
    uint16_t m_Worker = kNoInstanceId;
};
} // namespace

TEST_F(FillEmptyTest, EmptyingEndsWhenTheSourceIsEmptyAndLevellingWhenItFits)
{
    const uint16_t pile = Pile(12, 12, m_Berries, 4.0f);
    ASSERT_NE(pile, kNoInstanceId);
    const uint32_t source = PileHandle(pile);
    auto empty = [&](bool level) {
        return ThinkWith([&, level](uint16_t row) {
            return StartActorAction(*m_Empty, *m_People, row, source, kNoInstanceHandle, level);
        });
    };
    // Goods in the pile: the worker pauses first (a wait) and keeps at it.
    EXPECT_EQ(empty(false), kBehaviorStatusRunning);
    ASSERT_FALSE(m_Actor.GetStack(m_Worker).empty());
    const uint16_t running = HandleInstanceId(m_Actor.GetStack(m_Worker).front());
    EXPECT_EQ(m_Empty->GetStepState(running), kBehaviorStepDropTool);
    // 4 within a capacity of 100: nothing to level.
    EXPECT_EQ(empty(true), kBehaviorStatusDone);
    m_Piles->GetStorage().DecreaseAmount(pile, 4.0f);
    EXPECT_EQ(empty(false), kBehaviorStatusDone);
}

TEST_F(FillEmptyTest, AFillTargetWhoseUnloadPlaceRefusesEndsTheFillAndAnUnknownStepIsRefused)
{
    const uint16_t pile = Pile(12, 12, m_Berries, 1.0f);
    ASSERT_NE(pile, kNoInstanceId);
    m_Piles->GetStorage().AddResource(pile, m_Piles->GetStorage().GetUnitCapacity(pile), 0.0f);
    ASSERT_TRUE(m_Piles->GetStorage().IsFull(pile));
    const uint32_t target = PileHandle(pile);
    auto fill = [&] {
        return ThinkWith([&](uint16_t row) { return StartFillBehavior(*m_Fill, *m_People, row, target); });
    };
    EXPECT_EQ(fill(), kBehaviorStatusRunning) << "the pause";
    // A full pile's Unload place takes nobody: the fill is refused.
    EXPECT_EQ(fill(), kBehaviorStatusNotPossible);

    // A step the behaviour does not know answers 4.
    EXPECT_EQ(fill(), kBehaviorStatusRunning);
    ASSERT_FALSE(m_Actor.GetStack(m_Worker).empty());
    m_Fill->SetStepState(HandleInstanceId(m_Actor.GetStack(m_Worker).front()), kBehaviorStepEnabled);
    EXPECT_EQ(fill(), kBehaviorStatusFailed);
}

TEST_F(FillEmptyTest, AStartWithoutAnActorIsRefused)
{
    EXPECT_EQ(StartActorAction(*m_Empty, *m_Berries, 0, PileHandle(0), kNoInstanceHandle, false),
              uint32_t(kBehaviorStatusNotPossible));
}
