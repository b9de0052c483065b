// What the work kinds share: a task found in its owner's set, the task location that stands
// where its target is (and forgets a dead target), and the constructions' reachability cycle.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/sim/location/LocationLinked.h"
#include "game/sim/work/Work.h"
#include "tests/game/sim/work/WorkTestSupport.h"

#include <cmath>

namespace
{
/// A task entity that carries the task location (the task kinds embed theirs later).
using CLinkedTaskEntity = TLocatedEntity<CComponentLocationTarget>;

class WorkSharedTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Task:Chop", u"", &CreateNewNode<TAnyTargetTask<CEntityTaskChop>>, true);
        RegisterNodeType(u"Entity:Task:Gather", u"", &CreateNewNode<TAnyTargetTask<CEntityTaskGather>>, true);
        RegisterNodeType(u"Entity:Task:Hunt", u"", &CreateNewNode<CLinkedTaskEntity>, true);
        RegisterNodeType(u"Entity:Construction:Gate", u"", &CreateNewNode<CEntityConstruction>, true);
    }
};

TEST_F(WorkSharedTest, ATaskIsFoundByItsTargetAmongTheOwnersEntries)
{
    auto* area = MakeEntity<CEntityAreaChop>(u"Entity:Area:Chop", u"Chop/Entity");
    // The lookup does not look at the targets: these jobs take any.
    auto* chops = MakeEntity<TAnyTargetTask<CEntityTaskChop>>(u"Entity:Task:Chop", u"Chop/Task");
    auto* gathers = MakeEntity<TAnyTargetTask<CEntityTaskGather>>(u"Entity:Task:Gather", u"Gather/Task");
    area->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t owner = area->CreateInstance(kNoInstanceHandle, 0);
    // Two targets; the first target has a gather task listed before its chop task.
    const uint32_t tree = 0x00400001u, bush = 0x00400002u;
    const uint16_t gather = gathers->CreateFor(*area, owner, tree);
    const uint16_t chop = chops->CreateFor(*area, owner, tree);
    const uint16_t other = chops->CreateFor(*area, owner, bush);
    ASSERT_NE(chop, kNoInstanceId);
    EXPECT_EQ(chops->FindFor(*area, owner, tree), chop);
    EXPECT_EQ(chops->FindFor(*area, owner, bush), other);
    EXPECT_EQ(gathers->FindFor(*area, owner, tree), gather);
    EXPECT_EQ(gathers->FindFor(*area, owner, bush), kNoInstanceId);
    EXPECT_EQ(chops->FindFor(*area, 40, tree), kNoInstanceId) << "a row without entries";
    // An owner that lists nothing has no tasks.
    auto* plain = MakeEntity<CEntityAreaChop>(u"Entity:Area:Chop", u"Plain/Entity");
    EXPECT_EQ(chops->FindFor(*plain, 0, tree), kNoInstanceId);
}

TEST_F(WorkSharedTest, ATaskStandsWhereItsTargetIsAndForgetsItWhenItDies)
{
    auto* trees = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Oak/Tree");
    auto* tasks = MakeEntity<CLinkedTaskEntity>(u"Entity:Task:Hunt", u"Hunt/Task");
    const uint16_t tree = trees->location.SpawnAt(12.5f, 14.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t task = tasks->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(tree, kNoInstanceId);
    CComponentLocationTarget& location = tasks->location;
    EXPECT_EQ(location.GetTargetHandle(task), kNoInstanceHandle);
    EXPECT_FALSE(location.GetPosition(task).IsPlaced());
    location.SetLinkedHandle(task, trees->GetInstanceHandle(tree));
    EXPECT_EQ(location.GetPosition(task).x, 12.5f);
    EXPECT_EQ(location.GetPosition(task).y, 14.5f);
    EXPECT_TRUE(location.IsPlaced(task));
    EXPECT_EQ(location.GetContainer(task), kNoInstanceHandle);
    // Carried into a container, the task follows the target's container.
    const uint16_t holder = trees->location.SpawnAt(20.5f, 20.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    trees->location.SetContainer(tree, trees->GetInstanceHandle(holder));
    EXPECT_EQ(location.GetContainer(task), trees->GetInstanceHandle(holder));
    trees->location.SetContainer(tree, kNoInstanceHandle);

    // The target dies: link -1, nowhere, no container, not placed.
    trees->DestroyInstance(tree, nullptr, nullptr);
    EXPECT_EQ(location.GetTargetHandle(task), kNoInstanceHandle);
    EXPECT_FALSE(location.GetPosition(task).IsPlaced());
    EXPECT_EQ(location.GetContainer(task), kNoInstanceHandle);
    EXPECT_FALSE(location.IsPlaced(task));

    // The task dies: its link on the target goes with it.
    location.SetLinkedHandle(task, trees->GetInstanceHandle(holder));
    ASSERT_EQ(trees->GetLinkLists()[holder].size(), 1u);
    tasks->DestroyInstance(task, nullptr, nullptr);
    EXPECT_TRUE(trees->GetLinkLists()[holder].empty());
}

TEST_F(WorkSharedTest, TheAccessCycleFollowsTheSpeedAndChecksEachConstructionOnce)
{
    auto* empty = MakeEntity<CEntityConstruction>(u"Entity:Construction:Gate", u"Wall/Entity");
    struct Case
    {
        float speed;
        float length;
    };
    // round(max(s / 2, 1) x 10): every speed up to 2 keeps 10 steps.
    for (const Case& c : {Case{0.0f, 10.0f}, Case{1.0f, 10.0f}, Case{3.0f, 15.0f}, Case{4.0f, 20.0f},
                          Case{NAN, 10.0f}, Case{-2.0f, 10.0f}})
        EXPECT_FLOAT_EQ(CEntityConstruction::AccessCycleLength(c.speed), c.length) << c.speed;

    // No instances: the cycle restarts with an empty snapshot and checks nothing.
    empty->RestartAccessCycle(0.0f);
    EXPECT_FLOAT_EQ(empty->GetAccessCycleLength(), 10.0f);
    EXPECT_EQ(empty->GetAccessSnapshotSize(), 0u);
    for (int step = 0; step < 25; ++step)
        empty->StepAccessCycle(0.0f);
    EXPECT_EQ(empty->GetAccessChecks(), 0u);

    // Five constructions at speed 4: a cycle of 20 steps checks each once, spread over it.
    auto* walls = MakeEntity<CEntityConstruction>(u"Entity:Construction:Gate", u"Fence/Entity");
    for (int i = 0; i < 5; ++i)
        ASSERT_NE(walls->CreateInstance(kNoInstanceHandle, 0), kNoInstanceId);
    walls->RestartAccessCycle(4.0f);
    EXPECT_EQ(walls->GetAccessSnapshotSize(), 5u);
    EXPECT_FLOAT_EQ(walls->GetAccessCycleInverse(), 1.0f / 20.0f);
    walls->StepAccessCycle(4.0f);
    EXPECT_EQ(walls->GetAccessChecks(), 0u) << "nothing is due at the cycle's start";
    for (int step = 1; step < 10; ++step)
        walls->StepAccessCycle(4.0f);
    EXPECT_EQ(walls->GetAccessChecks(), 2u) << "round(9 x 5 / 20) due after ten steps";
    // The speed drops to 1 halfway: the cycle becomes 10 steps with half of it done.
    walls->StepAccessCycle(1.0f);
    EXPECT_FLOAT_EQ(walls->GetAccessCycleLength(), 10.0f);
    EXPECT_FLOAT_EQ(walls->GetAccessStepsDone(), 6.0f) << "round(11 / 20 x 10)";
    for (int step = 0; step < 4; ++step)
        walls->StepAccessCycle(1.0f);
    EXPECT_EQ(walls->GetAccessChecks(), 5u) << "the rest is checked when the cycle ends";
    EXPECT_FLOAT_EQ(walls->GetAccessStepsDone(), 0.0f);
    EXPECT_EQ(walls->GetAccessSnapshotSize(), 5u) << "a new cycle over the live instances";

    // A construction torn down during the cycle is not checked.
    walls->DestroyInstance(walls->GetAccessSnapshot()[0], nullptr, nullptr);
    for (int step = 0; step < 10; ++step)
        walls->StepAccessCycle(1.0f);
    EXPECT_EQ(walls->GetAccessChecks(), 9u);
}
} // namespace
