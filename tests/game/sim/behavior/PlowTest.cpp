// The plow behaviour: strokes that raise a cell's furrows by the worker's knowledge, plow, fitness
// and the game's speed until the cell is plowed and trodden flat, the stamina a stroke costs (a
// plow of no strength costs what one of strength 1 does), and the start that puts down a foreign
// load and gives up without a plow.
#include "tests/game/sim/work/PlowTestSupport.h"

#include "game/sim/world/Mask.h"

namespace
{
class PlowTest : public PlowTestBase
{
protected:
    /// A plow instance of the person on the cell of the farm, in the given step state.
    uint16_t Plowing(uint16_t person, uint32_t x, uint32_t y, uint8_t state)
    {
        const uint16_t id = m_Plow->CreateInstance(PersonHandle(person), 0);
        if (id == kNoInstanceId)
            return id;
        m_Plow->SetStepState(id, state);
        m_Plow->SetArguments(CellCentre(x, y), FarmHandle());
        return id;
    }
    BehaviorStatus Update(uint16_t id, uint16_t person) { return m_Plow->Update(id, m_People, person); }
};

TEST_F(PlowTest, AStrokeRaisesTheFurrowsByKnowledgePlowFitnessAndSpeed)
{
    struct Case
    {
        const char* what;
        float knowledge;
        float tool;
        float fitness;
        uint32_t speed;
        float added;
    };
    const Case cases[] = {
        {"no knowledge, a plow of 1", 0.0f, 1.0f, 1.0f, 0, 0.2f},
        {"full knowledge", 1.0f, 1.0f, 1.0f, 0, 0.45f},
        {"half knowledge", 0.5f, 1.0f, 1.0f, 0, 2.0f * (0.1f + 0.025f * 0.75f + 0.125f * 0.25f)},
        {"a tool that is no plow", 0.0f, 0.0f, 1.0f, 0, 0.1f},
        {"a tired worker", 0.0f, 1.0f, 0.5f, 0, 0.1f},
        {"speed 1", 0.0f, 1.0f, 1.0f, 1, 0.4f},
    };
    CComponentAttribute& fitness = m_Fitness;
    Attach(fitness, m_People);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        EXPECT_NEAR(GetPlowStroke(test.knowledge, test.tool, test.fitness), test.added / (test.speed + 1.0f), 1e-6f);
        Game()->SpeedProperty().Set(test.speed);
        if (test.tool > 0.0f)
            m_Share.ScaleProperty().Set(test.tool);
        fitness.ScaleProperty().Set(test.fitness);
        const uint16_t person = Person(10.5f, 10.5f);
        ASSERT_FLOAT_EQ(m_Hands.Add(person, test.tool > 0.0f ? m_PlowTool : m_Dibble, 1.0f), 1.0f);
        SetTraitValue(m_People, person, m_Agriculture, test.knowledge, kNoInstanceHandle);
        SetFurrows(10, 10, 0.1f);
        const uint16_t id = Plowing(person, 10, 10, kBehaviorStepEnabled);
        EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
        EXPECT_NEAR(FurrowsAt(10, 10), 0.1f + test.added, 1e-5f);
        EXPECT_EQ(m_Plow->GetStepState(id), kBehaviorStepEnabled);
        m_Plow->DestroyInstance(id, nullptr, nullptr);
        m_People->DestroyInstance(person, nullptr, nullptr);
    }
}

TEST_F(PlowTest, AnUnplowedCellTakesFiveStrokesThenLiesTroddenFlat)
{
    const uint16_t person = Person(10.5f, 10.5f);
    // A newcomer may know a little of farming from where it was born: this one knows nothing.
    RemoveTrait(m_People, person, m_Agriculture, kNoInstanceHandle);
    ASSERT_FLOAT_EQ(m_Hands.Add(person, m_PlowTool, 1.0f), 1.0f);
    SetFurrows(10, 10, 0.0f);
    const uint16_t id = Plowing(person, 10, 10, kBehaviorStepEnable);
    // The first pass only starts the work.
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_EQ(FurrowsAt(10, 10), 0.0f);
    int strokes = 0;
    BehaviorStatus status = kBehaviorStatusRunning;
    while (status == kBehaviorStatusRunning && strokes < 10)
    {
        status = Update(id, person);
        ++strokes;
    }
    EXPECT_EQ(status, kBehaviorStatusDone);
    EXPECT_EQ(strokes, 5);
    EXPECT_EQ(FurrowsAt(10, 10), 1.0f);
    EXPECT_FLOAT_EQ(Map()->GetMaskTread().GetCell(10, 10), kPlowedTread);
    EXPECT_FALSE(m_Plows->IsTargetUsable(*m_Farms, m_Farm, 10, 10)) << "nothing left to plow";
}

TEST_F(PlowTest, AStrokeCostsStaminaByThePlowsStrengthAndAPlowOfNoneCostsAsOne)
{
    EXPECT_FLOAT_EQ(GetPlowEffort(2.0f), 1.0f / 120.0f);
    EXPECT_FLOAT_EQ(GetPlowEffort(1.0f), 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(GetPlowEffort(0.0f), 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(GetPlowEffort(-1.0f), 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(GetPlowEffort(NAN), 1.0f / 60.0f);

    CComponentStamina& stamina = m_Stamina;
    Attach(stamina, m_People);
    const uint16_t person = Person(10.5f, 10.5f);
    stamina.SetLevel(person, 1.0f);
    // A held tool without a plow's strength (T = 0) once made a stroke's effort unbounded.
    ASSERT_FLOAT_EQ(m_Hands.Add(person, m_Dibble, 1.0f), 1.0f);
    const uint16_t id = Plowing(person, 10, 10, kBehaviorStepEnabled);
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_EQ(m_Plow->GetStepState(id), kBehaviorStepEnabled) << "a tool of no strength does not exhaust";
    const float spent = 1.0f - stamina.GetLevel(person);
    EXPECT_GT(spent, 0.0f);
    EXPECT_LE(spent, 1.25f / 60.0f + 1e-6f);

    // An exhausted worker rests, here at once, and walks back to the cell.
    stamina.SetLevel(person, 0.011f);
    const float before = FurrowsAt(10, 10);
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible) << "no walk in this world";
    EXPECT_EQ(m_Plow->GetStepState(id), kBehaviorStepMove);
    EXPECT_EQ(FurrowsAt(10, 10), before) << "no stroke while exhausted";
}

TEST_F(PlowTest, TheStartPutsDownAForeignLoadKeepsTheSeedAndNeedsAPlow)
{
    const uint16_t person = Person(10.5f, 10.5f);
    // Seed for this farm stays in the hands; without a plow to fetch the work ends.
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Seed, 1.0f), 1.0f);
    const uint16_t keeps = Plowing(person, 10, 10, kBehaviorStepTodo);
    EXPECT_EQ(Update(keeps, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Carried.GetStoredResource(person), m_Seed);
    EXPECT_EQ(m_Plow->GetStepState(keeps), kBehaviorStepPickTool);

    // Other goods go down first.
    ASSERT_FLOAT_EQ(m_Carried.Remove(person, 1.0f), 1.0f);
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Stone, 2.0f), 2.0f);
    const uint16_t drops = Plowing(person, 10, 10, kBehaviorStepTodo);
    const BehaviorStatus status = Update(drops, person);
    EXPECT_EQ(m_Carried.GetStoredResource(person), nullptr) << "the stone went down before the fetch";
    EXPECT_EQ(m_Plow->GetStepState(drops), kBehaviorStepPickTool);
    EXPECT_EQ(status, kBehaviorStatusNotPossible) << "no plow about";

    // With a plow in hand the walk is next.
    ASSERT_FLOAT_EQ(m_Hands.Add(person, m_PlowTool, 1.0f), 1.0f);
    const uint16_t walks = Plowing(person, 10, 10, kBehaviorStepPickTool);
    EXPECT_EQ(Update(walks, person), kBehaviorStatusNotPossible) << "no walk in this world";
    EXPECT_EQ(m_Plow->GetStepState(walks), kBehaviorStepMove);

    // Without an actor, or in a state the plow does not use, it fails.
    EXPECT_EQ(m_Plow->Update(walks, nullptr, person), kBehaviorStatusNotPossible);
    m_Plow->SetStepState(walks, kBehaviorStepCancelDone);
    EXPECT_EQ(Update(walks, person), kBehaviorStatusFailed);
}
} // namespace
