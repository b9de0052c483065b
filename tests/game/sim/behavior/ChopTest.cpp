// The chop behaviour: strokes that move wood from the target's constitution into the chopper's
// load (scaled by the game's speed, the held tool and the wood's weight, never more than the stage
// or the load holds), the fall that sinks a tall target before its stump replaces it, the cancel
// that lets a fall end, and the start heights kept with the saved game.
#include "tests/game/sim/work/ChopTestSupport.h"

#include "game/entity/Instancer.h"
#include "game/sim/present/Component3D.h"
#include "tests/support/EntityRecord.h"

#include <cmath>

namespace
{
class ChopTest : public ChopTestBase
{
protected:
    /// A chop instance of the person on the tree, in the given step state.
    uint16_t Chopping(uint16_t person, uint16_t tree, uint8_t state)
    {
        const uint16_t id = m_Chop->CreateInstance(PersonHandle(person), 0);
        if (id == kNoInstanceId)
            return id;
        m_Chop->SetService(id, TreeHandle(tree));
        m_Chop->SetStepState(id, state);
        return id;
    }
    BehaviorStatus Update(uint16_t id, uint16_t person) { return m_Chop->Update(id, m_People, person); }
    float Carried(uint16_t person) { return m_Carried.GetAmount(person); }
    float Remaining(uint16_t tree) { return m_Trees->GetConstitution().GetRemainingAmount(tree); }
};

TEST_F(ChopTest, AStrokeTakesItsShareOfTheStageIntoTheLoad)
{
    struct Case
    {
        const char* what;
        float tool;
        float weight;
        float remaining;
        float taken;
    };
    // Speed 0: (T + 1) x 0.05 / weight, never more than is left of the stage.
    const Case cases[] = {
        {"no tool, weight 1", 0.0f, 1.0f, 4.0f, 0.05f},
        {"a tool of strength 1", 1.0f, 1.0f, 4.0f, 0.1f},
        {"heavy wood", 0.0f, 2.0f, 4.0f, 0.025f},
        {"the last stroke", 1.0f, 1.0f, 0.03f, 0.03f},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        m_LogResource->WeightProperty().Set(test.weight);
        m_Edge.ScaleProperty().Set(test.tool);
        const uint16_t tree = Tree(10, 10);
        const uint16_t person = Person(9.5f, 10.5f);
        m_Hands.SetStoredResource(person, test.tool > 0.0f ? m_Axe : nullptr);
        // The second stage of two of 5 is taken from first.
        m_Trees->GetConstitution().SetProgress(tree, (5.0f + test.remaining) / 10.0f);
        const float before = Remaining(tree);
        ASSERT_NEAR(before, test.remaining, 1e-4f);
        const uint16_t id = Chopping(person, tree, kBehaviorStepEnabled);
        ASSERT_NE(id, kNoInstanceId);
        EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
        EXPECT_NEAR(Carried(person), test.taken, 1e-5f);
        EXPECT_EQ(m_Carried.GetStoredResource(person), m_LogResource);
        if (test.remaining > test.taken)
            EXPECT_NEAR(before - Remaining(tree), test.taken, 1e-4f);
        m_Chop->DestroyInstance(id, nullptr, nullptr);
        m_People->DestroyInstance(person, nullptr, nullptr);
        m_Trees->DestroyInstance(tree, nullptr, nullptr);
    }
}

TEST_F(ChopTest, AChopperWithAnAxeInHandPutsDownItsLoadAndWalksToTheTree)
{
    const uint16_t tree = Tree(10, 10);
    const uint16_t person = Person(6.5f, 10.5f);
    ASSERT_FLOAT_EQ(m_Hands.Add(person, m_Axe, 1.0f), 1.0f);
    const uint16_t id = Chopping(person, tree, kBehaviorStepTodo);
    // Tool in hand, nothing carried: the walk is next, which this world cannot start.
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Chop->GetStepState(id), kBehaviorStepMove);
    EXPECT_TRUE(m_Trees->IsInstanceLive(tree));
}

TEST_F(ChopTest, AStrokeTakesFromTheTreeOnlyWhatTheLoadReceives)
{
    const uint16_t tree = Tree(10, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    m_Hands.SetStoredResource(person, m_Axe);
    // 20 units fit; with 19.98 carried, a stroke of 0.1 has room for 0.02 only.
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_LogResource, 19.98f), 19.98f);
    const float before = Remaining(tree);
    // Without a drop kind the full load stays in the hands: the trip to a store cannot start.
    CHandle drop = m_Drop->GetHandle();
    DeleteNode(drop);
    m_Drop = nullptr;
    const uint16_t id = Chopping(person, tree, kBehaviorStepEnabled);
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_NEAR(before - Remaining(tree), 0.02f, 1e-4f) << "the wood that did not fit stays on the tree";
    EXPECT_NEAR(Carried(person), 20.0f, 1e-4f);
    EXPECT_EQ(m_Chop->GetStepState(id), kBehaviorStepDropLoad);
}

TEST_F(ChopTest, AFelledTreeLeavesItsStumpAndAStumpLeavesNothing)
{
    EXPECT_EQ(CEntityBehaviorChop::FindStumpSuccessor(*m_Trees), m_Stumps);
    EXPECT_EQ(CEntityBehaviorChop::FindStumpSuccessor(*m_Stumps), nullptr) << "a stump is no tree";
    EXPECT_EQ(CEntityBehaviorChop::FindStumpSuccessor(*m_Piles), nullptr) << "no node file above";

    const uint16_t tree = Tree(10, 10);
    const uint16_t person = Person(9.5f, 10.5f);
    const uint16_t id = Chopping(person, tree, kBehaviorStepDone);
    EXPECT_EQ(Update(id, person), kBehaviorStatusDone);
    EXPECT_FALSE(m_Trees->IsInstanceLive(tree));
    ASSERT_EQ(m_Stumps->GetInstanceCount(), 1u);
    const uint16_t stump = m_Stumps->GetUsedIds().front();
    EXPECT_FLOAT_EQ(m_Stumps->GetLocation().GetPosition(stump).x, 10.5f);
    EXPECT_FLOAT_EQ(m_Stumps->GetLocation().GetPosition(stump).y, 10.5f);
    EXPECT_EQ(m_Chop->GetStoredService(id), kNoInstanceHandle);

    // Chopping the stump leaves nothing behind.
    m_Stumps->GetAge().SetAgeLevel(stump, 0.5f);
    const uint16_t again = m_Chop->CreateInstance(PersonHandle(person), 0);
    m_Chop->SetService(again, m_Stumps->GetInstanceHandle(stump));
    m_Chop->SetStepState(again, kBehaviorStepDone);
    EXPECT_EQ(m_Chop->Update(again, m_People, person), kBehaviorStatusDone);
    EXPECT_EQ(m_Stumps->GetInstanceCount(), 0u);
    EXPECT_EQ(m_Trees->GetInstanceCount(), 0u);
}

TEST_F(ChopTest, ATargetWithoutChoppableWoodIsGivenUp)
{
    const uint16_t person = Person(9.5f, 10.5f);
    // A seedling: below 0.01 of its age value.
    const uint16_t seedling = Tree(10, 10, 0.005f);
    EXPECT_FALSE(TreeChop().IsUsable(seedling));
    const uint16_t id = Chopping(person, seedling, kBehaviorStepEnabled);
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Chop->GetStoredService(id), kNoInstanceHandle);
    EXPECT_TRUE(m_Trees->IsInstanceLive(seedling));
    // No target at all.
    const uint16_t none = m_Chop->CreateInstance(PersonHandle(person), 0);
    EXPECT_EQ(Update(none, person), kBehaviorStatusNotPossible);
}

TEST_F(ChopTest, CancellingWhileSteppingBackFellsAtOnceAndAFallEndsBeforeTheCancel)
{
    const uint16_t person = Person(9.5f, 10.5f);
    const uint16_t first = Tree(10, 10);
    const uint16_t back = Chopping(person, first, kBehaviorStepMoveAround);
    EXPECT_TRUE(m_Chop->Cancel(back, m_People, person));
    EXPECT_FALSE(m_Trees->IsInstanceLive(first));
    EXPECT_EQ(m_Stumps->GetInstanceCount(), 1u);

    // A tall tree falls: while it sinks the cancel waits, then the stump comes all the same.
    const uint16_t second = Tree(14, 10);
    const uint16_t falling = Chopping(person, second, kBehaviorStepWait);
    m_Chop->AddActive(falling);
    EXPECT_FALSE(m_Chop->Cancel(falling, m_People, person));
    EXPECT_EQ(m_Chop->GetStepState(falling), kBehaviorStepCancel);
    EXPECT_TRUE(m_Trees->IsInstanceLive(second));
    // Without a drawn object there is nothing to sink: the fall is over at the first frame.
    m_Chop->StepFalling(0.1f);
    EXPECT_TRUE(m_Chop->GetFalling().empty());
    EXPECT_TRUE(m_Chop->Cancel(falling, m_People, person));
    EXPECT_FALSE(m_Trees->IsInstanceLive(second));
    EXPECT_EQ(m_Stumps->GetInstanceCount(), 2u);

    // Any other state stops at once and leaves the tree standing.
    const uint16_t third = Tree(18, 10);
    const uint16_t walking = Chopping(person, third, kBehaviorStepMove);
    EXPECT_TRUE(m_Chop->Cancel(walking, m_People, person));
    EXPECT_TRUE(m_Trees->IsInstanceLive(third));
}

TEST_F(ChopTest, AFelledTreeSinksTwoAndAHalfUnitsASecondBeforeItsStumpComes)
{
    RegisterNodeType(u"Instancer:Entity", u"", &CreateNewNode<CInstancerEntity>, true);
    MakeNode(u"Instancer:Entity", u"Tarvion/Entity/Local/Vegetal/Oak/Instancer")->SetState(kStateEnabled);
    const uint16_t person = Person(9.5f, 10.5f);
    const uint16_t tree = Tree(10, 10);
    CViewPlanes everywhere;
    for (F32X4& plane : everywhere.planes)
        plane = F32X4{0, 0, 0, 1000};
    m_Trees->GetLook().RunVisibilityPass(everywhere);
    ASSERT_TRUE(m_Trees->GetLook().HasVisual(tree));
    const float height = m_Trees->GetHeight().GetEffectiveValue(tree);
    ASSERT_GT(height, 0.0f);
    const float top = m_Trees->GetLook().GetHeightAboveGround(tree);
    ASSERT_NE(top, kNoHeightAboveGround);

    const uint16_t id = Chopping(person, tree, kBehaviorStepMoveAround);
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_EQ(m_Chop->GetStartHeight(id), top);
    ASSERT_EQ(m_Chop->GetFalling(), (std::vector<uint16_t>{id}));
    m_Chop->StepFalling(0.1f);
    EXPECT_NEAR(m_Trees->GetLook().GetHeightAboveGround(tree), top - 0.25f, 1e-4f);
    // It sinks until it is its own height down, then the chopper fells it at its next think.
    int frames = 1;
    while (!m_Chop->GetFalling().empty() && frames < 1000)
    {
        m_Chop->StepFalling(0.1f);
        ++frames;
    }
    EXPECT_EQ(frames, static_cast<int>(std::ceil(height / 0.25f - 1e-4f)) + 1);
    EXPECT_LE(m_Trees->GetLook().GetHeightAboveGround(tree), top - height + 1e-4f);
    EXPECT_EQ(m_Chop->GetStepState(id), kBehaviorStepDone);
    EXPECT_EQ(Update(id, person), kBehaviorStatusDone);
    EXPECT_FALSE(m_Trees->IsInstanceLive(tree));
    EXPECT_EQ(m_Stumps->GetInstanceCount(), 1u);
}

TEST_F(ChopTest, TheStartHeightsFollowTheServiceRecordAndADamagedOneIsRefused)
{
    const uint16_t person = Person(9.5f, 10.5f);
    const uint16_t tree = Tree(10, 10);
    // The step back cannot run here (no MoveAround kind): the fall begins at once.
    const uint16_t id = Chopping(person, tree, kBehaviorStepMoveAround);
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_EQ(m_Chop->GetStepState(id), kBehaviorStepWait);
    EXPECT_EQ(m_Chop->GetFalling(), (std::vector<uint16_t>{id}));
    EXPECT_EQ(m_Chop->GetStartHeight(id), kNoHeightAboveGround);

    const std::vector<uint8_t> record = Save(*m_Chop);
    ASSERT_TRUE(Load(*m_Chop, record));
    EXPECT_EQ(m_Chop->GetStartHeight(id), kNoHeightAboveGround);
    EXPECT_EQ(m_Chop->GetStoredService(id), TreeHandle(tree));

    std::vector<uint8_t> damaged = record;
    // The start heights are the record's last block: u32 count, u32 packed size, packed bytes.
    ASSERT_TRUE(DamageLastBlockCount(damaged, m_Chop->GetCountLimit()));
    EXPECT_FALSE(Load(*m_Chop, damaged));
    EXPECT_EQ(m_Log.Take(u"the saved start heights are damaged"), 1u);
    m_Log.Take(u"");
    EXPECT_EQ(m_Chop->GetStartHeight(id), 0.0f);
}
} // namespace
