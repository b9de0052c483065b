// What the work kinds share: a task found in its owner's set, and the task location that stands
// where its target is (and forgets a dead target).
#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/sim/location/LocationLinked.h"
#include "game/sim/work/Work.h"
#include "tests/game/sim/work/WorkTestSupport.h"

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
} // namespace
