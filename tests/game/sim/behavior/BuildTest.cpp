// The build behaviour: work per update by skill, fitness, requirements, speed and the
// constitution's scale, never more than the worker carries or the stage still takes, and the load
// giving up exactly what went in; the first update at the site, the rest, the fetch of a stage's
// material, the emptying of goods left in the construction, the animation by level, and the ends:
// a place that is gone, a worker who cannot carry the material, a step it does not know.
#include "tests/game/sim/work/BuildTestSupport.h"

#include "game/sim/creature/Stamina.h"

namespace
{
class BuildTest : public BuildTestBase
{
protected:
    void SetUp() override
    {
        BuildTestBase::SetUp();
        // A knowledge the builders lack: w = 0 unless a test teaches it.
        ASSERT_TRUE(m_Requirement.AddRequired(Trait(u"Masonry")));
    }
    /// A build instance of the person on the house, in the given step state.
    uint16_t Building(uint16_t person, uint16_t house, uint8_t state)
    {
        const uint16_t id = m_Build->CreateInstance(PersonHandle(person), 0);
        if (id == kNoInstanceId)
            return id;
        m_Build->SetService(id, HouseHandle(house));
        m_Build->SetStepState(id, state);
        return id;
    }
    BehaviorStatus Update(uint16_t id, uint16_t person) { return m_Build->Update(id, m_People, person); }
    float Carried(uint16_t person) const { return m_Carried.GetAmount(person); }
    /// The house's progress in stage units (20 in all).
    float Built(uint16_t house) const { return m_Constitution.GetProgress(house) * 20.0f; }
    /// The names of the live looping animations.
    std::vector<std::u16string> Animations() const
    {
        std::vector<std::u16string> names;
        for (uint16_t id : m_Animation->GetUsedIds())
            if (m_Animation->IsInstanceLive(id))
                names.push_back(m_Animation->GetName(id));
        return names;
    }
};

TEST_F(BuildTest, WorkIsSkillTimesFitnessTimesTheRequirementFactorAndOnlyWhatIsCarriedGoesIn)
{
    CComponentAttribute skill(u"Skill", kComponentKindSkill);
    CComponentAttribute fitness(u"Fitness", kComponentKindFitness);
    const CScopedAttach skillAttached(skill, m_People);
    const CScopedAttach fitnessAttached(fitness, m_People);
    struct Case
    {
        const char* what;
        float skill;
        float fitness;
        float knowledge;
        uint32_t speed;
        float scale;
        float carried;
        float progress;
        float added;
    };
    // Progress 0.2 is 4 of the first stage's 10; 0.49 leaves 0.2 of it.
    const Case cases[] = {
        {"plain work at speed 0", 1.0f, 1.0f, 0.0f, 0, 1.0f, 5.0f, 0.2f, 1.0f},
        {"speed 2 triples it", 1.0f, 1.0f, 0.0f, 2, 1.0f, 5.0f, 0.2f, 3.0f},
        {"skill 2, fitness 0.5", 2.0f, 0.5f, 0.0f, 0, 1.0f, 5.0f, 0.2f, 1.0f},
        {"half the knowledge: k = 1.5", 1.0f, 1.0f, 0.5f, 0, 1.0f, 5.0f, 0.2f, 1.5f},
        {"all the knowledge: k = 2.25", 1.0f, 1.0f, 1.0f, 0, 1.0f, 5.0f, 0.2f, 2.25f},
        {"a Constitution scale of 2 halves it", 1.0f, 1.0f, 0.0f, 0, 2.0f, 5.0f, 0.2f, 0.5f},
        {"a scale of 0 is not divided by", 1.0f, 1.0f, 0.0f, 0, 0.0f, 5.0f, 0.2f, 1.0f},
        {"no more than is carried", 1.0f, 1.0f, 0.0f, 2, 1.0f, 0.4f, 0.2f, 0.4f},
        {"no more than the stage takes", 1.0f, 1.0f, 0.0f, 2, 1.0f, 5.0f, 0.49f, 0.2f},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        skill.ScaleProperty().Set(test.skill);
        fitness.ScaleProperty().Set(test.fitness);
        m_Constitution.ScaleProperty().Set(test.scale);
        SetSpeed(test.speed);
        const uint16_t house = House(10, 10, test.progress);
        const uint16_t person = Person(9.5f, 10.5f);
        SetTraitValue(m_People, person, Trait(u"Masonry"), test.knowledge, kNoInstanceHandle);
        ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Log, test.carried), test.carried);
        const float before = Built(house);
        const uint16_t id = Building(person, house, kBehaviorStepEnabled);
        ASSERT_NE(id, kNoInstanceId);
        EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
        EXPECT_NEAR(Built(house) - before, test.added, 1e-4f);
        // Whatever went in left the load, and nothing else did.
        EXPECT_NEAR(Carried(person), test.carried - test.added, 1e-4f);
        EXPECT_EQ(m_Build->GetStepState(id), kBehaviorStepEnabled);
        m_Build->DestroyInstance(id, nullptr, nullptr);
        m_People->DestroyInstance(person, nullptr, nullptr);
        m_Houses->DestroyInstance(house, nullptr, nullptr);
    }
    EXPECT_FLOAT_EQ(CEntityBehaviorBuild::RequirementFactor(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(CEntityBehaviorBuild::RequirementFactor(-1.0f), 1.0f);
}

TEST_F(BuildTest, AStageWithoutMaterialTakesASixtiethOfTheWorkAndTheLoadIsPutDownFirst)
{
    SetStages({{nullptr, 10.0f}, {m_Log, 10.0f}});
    m_Houses->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t house = House(10, 10, 0.1f);
    const uint16_t person = Person(9.5f, 10.5f);
    const uint16_t id = Building(person, house, kBehaviorStepEnabled);
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_NEAR(Built(house), 2.0f + 1.0f / 60.0f, 1e-4f);

    // Something carried is of no use to such a stage: it goes down before any work.
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Stone, 3.0f), 3.0f);
    const float before = Built(house);
    m_Build->SetStepState(id, kBehaviorStepEnabled);
    m_Actor.idle = [&](uint16_t row) { return m_Build->Update(id, m_People, row); };
    m_Actor.Think(person);
    EXPECT_FLOAT_EQ(Built(house), before);
    EXPECT_FLOAT_EQ(Carried(person), 0.0f);
    // Then back to the site, which this world cannot walk to.
    EXPECT_EQ(m_Build->GetStepState(id), kBehaviorStepMove);

    // A load that cannot be put down at all ends the update instead of going round for ever.
    CHandle drop = m_Drop->GetHandle();
    DeleteNode(drop);
    m_Drop = nullptr;
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Stone, 3.0f), 3.0f);
    m_Build->SetStepState(id, kBehaviorStepEnabled);
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_FLOAT_EQ(Built(house), before);
    EXPECT_FLOAT_EQ(Carried(person), 3.0f);
}

TEST_F(BuildTest, TheFirstUpdateAtTheSiteOnlySettlesInAndTheAnimationFollowsTheLevel)
{
    const uint16_t low = House(10, 10, 0.2f);
    const uint16_t person = Person(9.5f, 10.5f);
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Log, 5.0f), 5.0f);
    const uint16_t id = Building(person, low, kBehaviorStepEnable);
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_FLOAT_EQ(Built(low), 4.0f);
    EXPECT_FLOAT_EQ(Carried(person), 5.0f);
    EXPECT_EQ(m_Build->GetStepState(id), kBehaviorStepEnabled);
    EXPECT_EQ(Animations(), std::vector<std::u16string>{u"BuildLow"});
    // The work starts with the next update.
    EXPECT_EQ(Update(id, person), kBehaviorStatusRunning);
    EXPECT_FLOAT_EQ(Built(low), 5.0f);

    // From half-built on the worker plays "Build".
    for (uint16_t animation : std::vector<uint16_t>(m_Animation->GetUsedIds()))
        m_Animation->DestroyInstance(animation, nullptr, nullptr);
    const uint16_t high = House(14, 10, 0.5f);
    const uint16_t other = Building(person, high, kBehaviorStepEnabled);
    EXPECT_EQ(Update(other, person), kBehaviorStatusRunning);
    EXPECT_EQ(Animations(), std::vector<std::u16string>{u"Build"});
}

TEST_F(BuildTest, ATiredWorkerRestsAndWalksBackWithoutWorking)
{
    CComponentStamina stamina;
    const CScopedAttach staminaAttached(stamina, m_People);
    const uint16_t house = House(10, 10, 0.2f);
    const uint16_t person = Person(9.5f, 10.5f);
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Log, 5.0f), 5.0f);
    // A level that 1/120 of effort takes below 0.01.
    stamina.AddLevel(person, 0.012f - stamina.GetLevel(person));
    const uint16_t id = Building(person, house, kBehaviorStepEnabled);
    // No rest kind in this world: the rest is over at once and the walk back is next, which this
    // world cannot start.
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_FLOAT_EQ(Built(house), 4.0f);
    EXPECT_FLOAT_EQ(Carried(person), 5.0f);
    EXPECT_EQ(m_Build->GetStepState(id), kBehaviorStepMove);
}

TEST_F(BuildTest, AWorkerWithoutTheStagesMaterialFetchesIt)
{
    const uint16_t house = House(10, 10, 0.2f);
    const uint16_t person = Person(9.5f, 10.5f);
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Stone, 2.0f), 2.0f);
    // Stone, not Log: the fetch, which finds no Log anywhere.
    const uint16_t id = Building(person, house, kBehaviorStepEnabled);
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Build->GetStepState(id), kBehaviorStepPickLoad);
    EXPECT_FLOAT_EQ(Built(house), 4.0f);

    // With Log in a pile the stone goes down and what the stage still takes (6 of a capacity of
    // 20, of which a trip takes 0.75) is fetched; the walk to the site is next, which this world
    // cannot start.
    ASSERT_NE(Pile(12, 12, m_Log, 30.0f), kNoInstanceId);
    m_Actor.idle = [&](uint16_t row) { return m_Build->Start(*m_People, row, HouseHandle(house)); };
    m_Actor.Think(person);
    ASSERT_FALSE(m_Actor.statuses.empty());
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Carried.GetStoredResource(person), m_Log);
    EXPECT_FLOAT_EQ(Carried(person), 6.0f);
    EXPECT_EQ(m_Constitution.GetState(house), kConstitutionBuilding);
    EXPECT_FLOAT_EQ(Built(house), 4.0f);
}

TEST_F(BuildTest, GoodsLeftInAnUnfinishedConstructionAreTakenOutFirst)
{
    MakeEntity<CEntityBehaviorEmpty>(u"Entity:Behavior:Empty", u"Behavior/Empty", 16);
    CComponentStorageSelection stored;
    stored.StorageWeightProperty().Set(50.0f);
    const CScopedAttach storedAttached(stored, m_Houses);
    CComponentServiceLoad load;
    const CScopedAttach loadAttached(load, m_Houses);
    const uint16_t house = House(10, 10, 0.2f, kConstitutionIntact);
    ASSERT_FLOAT_EQ(stored.Add(house, m_Stone, 4.0f), 4.0f);
    const uint16_t person = Person(9.5f, 10.5f);
    m_Actor.idle = [&](uint16_t row) { return m_Build->Start(*m_People, row, HouseHandle(house)); };
    m_Actor.Think(person);
    ASSERT_FALSE(m_Actor.statuses.empty());
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusRunning);
    EXPECT_EQ(m_Constitution.GetState(house), kConstitutionBuilding);
    const std::vector<uint32_t>& stack = m_Actor.GetStack(person);
    ASSERT_GE(stack.size(), 2u);
    EXPECT_EQ(ResolveInstanceEntity(stack[1]), static_cast<CEntity*>(FindBehaviorEntity<CEntityBehaviorEmpty>()));
    EXPECT_FLOAT_EQ(Built(house), 4.0f);
    EXPECT_FLOAT_EQ(stored.GetAmount(house), 4.0f) << "the emptying pauses before its first pick";
}

TEST_F(BuildTest, TheWorkEndsWhenThePlaceIsGoneTheMaterialCannotBeCarriedOrTheStepIsUnknown)
{
    const uint16_t person = Person(9.5f, 10.5f);
    // Complete: the Build place takes nobody.
    const uint16_t done = House(10, 10, 1.0f);
    const uint16_t id = Building(person, done, kBehaviorStepEnabled);
    EXPECT_EQ(m_Build->GetStoredService(id), kNoInstanceHandle) << "a complete house is refused";
    EXPECT_EQ(Update(id, person), kBehaviorStatusNotPossible);
    const uint16_t house = House(14, 10, 0.2f);
    const uint16_t other = Building(person, house, kBehaviorStepEnabled);
    ASSERT_EQ(m_Build->GetStoredService(other), HouseHandle(house));
    m_Constitution.SetProgress(house, 1.0f);
    EXPECT_EQ(Update(other, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Build->GetStoredService(other), kNoInstanceHandle);

    // A worker who can carry none of the material would fetch nothing for ever.
    const uint16_t third = House(18, 10, 0.2f);
    m_Carried.StorageWeightProperty().Set(0.0f);
    const uint16_t weak = Building(person, third, kBehaviorStepTodo);
    EXPECT_EQ(Update(weak, person), kBehaviorStatusNotPossible);
    EXPECT_FLOAT_EQ(Built(third), 4.0f);

    m_Carried.StorageWeightProperty().Set(20.0f);
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Log, 5.0f), 5.0f);
    const uint16_t odd = Building(person, third, kBehaviorStepGather);
    EXPECT_EQ(Update(odd, person), kBehaviorStatusFailed);
    EXPECT_EQ(m_Build->Update(odd, nullptr, person), kBehaviorStatusNotPossible);
}
} // namespace
