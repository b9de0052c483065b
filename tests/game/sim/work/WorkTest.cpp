// The task kinds' step state when their worker leaves: it starts over, except the states that
// raids and trades keep for the next worker.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/sim/work/Work.h"

namespace
{
class WorkTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Task:Raid", u"", &CreateNewNode<CEntityTaskRaid>, true);
        RegisterNodeType(u"Entity:Task:Trade", u"", &CreateNewNode<CEntityTaskTrade>, true);
        RegisterNodeType(u"Entity:Task:Gather", u"", &CreateNewNode<CEntityTaskGather>, true);
    }
};
} // namespace

TEST_F(WorkTest, ALeftTaskStartsOverUnlessItsKindKeepsTheState)
{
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
    const Case cases[] = {
        {raid, 1, 0},   {raid, 2, 2},   {raid, 3, 0},   {raid, 4, 0}, {raid, 5, 5}, {raid, 6, 0},
        {trade, 1, 0},  {trade, 2, 2},  {trade, 5, 0},  {gather, 2, 0}, {gather, 5, 0},
    };
    for (const Case& c : cases)
    {
        c.task->SetStepState(3, c.state);
        c.task->OnDropped(3);
        EXPECT_EQ(c.task->GetStepState(3), c.kept) << c.task->GetPathText().size() << " " << int(c.state);
    }
}
