// The task kinds' step state when their worker leaves (it starts over, except the states that
// raids and trades keep for the next worker), and the task types the herding group and the
// expedition goals answer.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/sim/work/Work.h"

namespace
{
// Registers the five task kinds, the herding work and the two goals under the same type names that
// the tests later pass to MakeEntity.
class WorkTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Task:Raid", u"", &CreateNewNode<CEntityTaskRaid>, true);
        RegisterNodeType(u"Entity:Task:Trade", u"", &CreateNewNode<CEntityTaskTrade>, true);
        RegisterNodeType(u"Entity:Task:Gather", u"", &CreateNewNode<CEntityTaskGather>, true);
        RegisterNodeType(u"Entity:Task:Slaughter", u"", &CreateNewNode<CEntityTaskSlaughter>, true);
        RegisterNodeType(u"Entity:Task:Milk", u"", &CreateNewNode<CEntityTaskMilk>, true);
        RegisterNodeType(u"Entity:Work:Herd", u"", &CreateNewNode<CEntityWorkHerd>, true);
        RegisterNodeType(u"Entity:Goal:Raid", u"", &CreateNewNode<CEntityGoalRaid>, true);
        RegisterNodeType(u"Entity:Goal:Trade", u"", &CreateNewNode<CEntityGoalTrade>, true);
    }
};
} // namespace

// Sets a state on a task row, resets it as when a worker leaves, and compares what remains with
// the table.
TEST_F(WorkTest, ALeftTaskStartsOverUnlessItsKindKeepsTheState)
{
    // Held as CTask pointers so that one table can mix the three kinds.
    CTask* raid = MakeEntity<CEntityTaskRaid>(u"Entity:Task:Raid", u"Raid/Task");
    CTask* trade = MakeEntity<CEntityTaskTrade>(u"Entity:Task:Trade", u"Trade/Task");
    CTask* gather = MakeEntity<CEntityTaskGather>(u"Entity:Task:Gather", u"Gather/Task");
    ASSERT_TRUE(raid && trade && gather);
    struct Case
    {
        CTask* task;
        uint8_t state;
        uint8_t kept;
    };
    // Raids keep states 2 and 5, while trades keep only 2 of those tried: {raid, 5, 5} stays at 5,
    // but {trade, 5, 0} falls back to 0. Gathering keeps neither.
    const Case cases[] = {
        {raid, 1, 0},   {raid, 2, 2},   {raid, 3, 0},   {raid, 4, 0}, {raid, 5, 5}, {raid, 6, 0},
        {trade, 1, 0},  {trade, 2, 2},  {trade, 5, 0},  {gather, 2, 0}, {gather, 5, 0},
    };
    for (const Case& c : cases)
    {
        // Cases of one kind share row 3, so the state is written afresh each time and no case
        // depends on the result before it.
        c.task->SetStepState(3, c.state);
        c.task->ResetGoalState(3);
        // The cast makes a failure print the state as a number, since a uint8_t would be streamed
        // as a character.
        EXPECT_EQ(c.task->GetStepState(3), c.kept) << c.task->GetPathText().size() << " " << int(c.state);
    }
}

TEST_F(WorkTest, HerdingOffersSlaughterThenMilkAndTheGoalsAnswerTheirTask)
{
    auto* herding = MakeEntity<CEntityWorkHerd>(u"Entity:Work:Herd", u"Herd/Work");
    auto* raids = MakeEntity<CEntityGoalRaid>(u"Entity:Goal:Raid", u"Raid/Goal");
    auto* trades = MakeEntity<CEntityGoalTrade>(u"Entity:Goal:Trade", u"Trade/Goal");
    ASSERT_TRUE(herding && raids && trades);
    // Before the task nodes exist there is nothing to answer.
    EXPECT_TRUE(raids->GetTaskNode().IsNull());
    // The list already has both entries before either task node exists; the first is simply not
    // alive yet.
    ASSERT_EQ(herding->GetTaskTypes().size(), 2u);
    EXPECT_FALSE(herding->GetTaskTypes()[0].IsAlive());
    // Milk is made before slaughter, the reverse of the expected order, so the checks below show
    // that creation order does not decide the list.
    auto* milk = MakeEntity<CEntityTaskMilk>(u"Entity:Task:Milk", u"Milk/Task");
    auto* slaughter = MakeEntity<CEntityTaskSlaughter>(u"Entity:Task:Slaughter", u"Slaughter/Task");
    auto* raid = MakeEntity<CEntityTaskRaid>(u"Entity:Task:Raid", u"Raid/Task");
    auto* trade = MakeEntity<CEntityTaskTrade>(u"Entity:Task:Trade", u"Trade/Task");
    const std::vector<CHandle>& types = herding->GetTaskTypes();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].As<CNode>(), slaughter);
    EXPECT_EQ(types[1].As<CNode>(), milk);
    // The goals were made before their tasks, so a null answer given earlier must not stick.
    EXPECT_EQ(raids->GetTaskNode().As<CNode>(), raid);
    EXPECT_EQ(trades->GetTaskNode().As<CNode>(), trade);
}
