// The meal on the map: a hungry person of the player's people, given the need, takes a portion
// from a pile of berries and eats it until fed; the thoughts a meal leaves; a person rationed
// completely or without food in reach does not eat; an interrupted meal is swallowed whole.
#include "game/sim/creature/Nutrition.h"

#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/world/World.h"
#include "tests/game/sim/service/StoreTestSupport.h"

namespace
{
// Adds what a meal needs to the store map: the need, the eating and waiting behaviours, and the
// trait, goal and nutrition components of the people. A test puts down a pile, makes a person with
// the need and calls Think on the actor; the need then starts the eating behaviour, which takes a
// portion from the pile into what the person carries and eats from that.
class NutritionEatingTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        // Trait definitions are looked up from the world entity.
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        MakeEntity<CEntityBase>(u"Entity:Global", u"Global/Entity");
        RegisterNodeType(u"Entity:Need:Nutrition", u"", &CreateKeptNode<CEntityNeedNutrition>, true);
        RegisterNodeType(u"Entity:Behavior:Nutrition", u"", &CreateBehaviorNode<CEntityBehaviorNutrition>, true);
        RegisterNodeType(u"Entity:Behavior:Wait", u"", &CreateBehaviorNode<CEntityBehaviorWait>, true);
        m_Happy = Trait(u"Thought", u"HappyFood");
        m_Angry = Trait(u"Thought", u"AngryFood");
        m_Rationing = Trait(u"Policy", u"Rationing");
        m_Need = MakeEntity<CEntityNeedNutrition>(u"Entity:Need:Nutrition", u"Need/Nutrition", 16);
        m_Eating = MakeEntity<CEntityBehaviorNutrition>(u"Entity:Behavior:Nutrition", u"Behavior/Nutrition", 16);
        m_Wait = MakeEntity<CEntityBehaviorWait>(u"Entity:Behavior:Wait", u"Behavior/Wait", 16);
        // All components are attached before the create events are sent, so that they are there
        // when the entities are set up. The faction comes before its people.
        m_FactionTraits.SetOwner(m_Faction);
        m_Faction->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (CComponent* component : std::initializer_list<CComponent*>{&m_Traits, &m_Goals, &m_Nutrition})
            component->SetOwner(m_People);
        m_People->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        // A full hunger stands for 2000 kcal and a unit of berries for 100 kcal. Hunger 0.5
        // therefore asks for 10 units, the portion the tests below count on.
        m_Nutrition.ScaleProperty().Set(2000.0f);
        m_Food.CalorieProperty().Set(100.0f);
    }
    void TearDown() override
    {
        // The components are members of the fixture, so they are taken off the people before the
        // base TearDown, in the reverse of the order they were attached.
        for (CComponent* component : std::initializer_list<CComponent*>{&m_Nutrition, &m_Goals, &m_Traits})
            component->SetOwner(nullptr);
        m_FactionTraits.SetOwner(nullptr);
        StoreTest::TearDown();
    }

    CEntityTrait* Trait(const char16_t* category, const std::u16string& name)
    {
        // The group node of the trait is made first, since the entity is created on a path below
        // it.
        MakeNode(u"Group:File", u"Tarvion/Entity/" + std::u16string(category) + u"/List/" + name);
        return MakeEntity<CEntityTrait>(u"Entity:Trait", std::u16string(category) + u"/List/" + name + u"/Entity");
    }

    /// A person of the player's people at the hunger, given the need.
    uint16_t HungryPerson(float hunger, float x = 10.5f)
    {
        const uint16_t id = Person(x, 10.5f);
        m_Nutrition.SetHunger(id, hunger);
        // The need is given as a task, after the hunger is set. It does not arise by itself in
        // these tests.
        CTask::GetOrCreateFor(*m_Need, *m_People, id, kNoInstanceHandle);
        return id;
    }
    bool HasNeed(uint16_t id) { return m_Goals.FindEntry(id, m_Need, kNoInstanceHandle, false) != kNoInstanceId; }
    /// The state of the person's eating behaviour, 0xFF when it has none.
    uint8_t EatingState()
    {
        // Looks at the first eating instance only, so it is meaningful while a single person eats.
        const std::vector<uint16_t> ids = m_Eating->GetUsedIds();
        return ids.empty() ? 0xFF : m_Eating->GetStepState(ids.front());
    }
    /// Thinks until the need is gone or the limit is reached; the thinks taken.
    int ThinkUntilFed(uint16_t id, int limit)
    {
        int thinks = 0;
        // The limit keeps a meal that never ends from hanging the test. The caller checks HasNeed
        // afterwards to tell fed from given up.
        while (HasNeed(id) && thinks < limit)
        {
            m_Actor.Think(id);
            ++thinks;
        }
        return thinks;
    }

    CEntityTrait* m_Happy = nullptr;
    CEntityTrait* m_Angry = nullptr;
    CEntityTrait* m_Rationing = nullptr;
    CEntityNeedNutrition* m_Need = nullptr;
    CEntityBehaviorNutrition* m_Eating = nullptr;
    CEntityBehaviorWait* m_Wait = nullptr;
    CComponentTrait m_FactionTraits;
    CComponentTrait m_Traits;
    CComponentGoalSet m_Goals;
    CComponentNutrition m_Nutrition;
};
} // namespace

TEST_F(NutritionEatingTest, AHungryPersonTakesAPortionFromThePileAndEatsUntilFed)
{
    const uint16_t pile = Pile(12, 10, m_Berries, 400.0f);
    const uint16_t id = HungryPerson(0.5f);
    // Starts the reserve at half, so that there is room for the rise measured at the end.
    m_Nutrition.SetReserve(id, 0.5f);
    EXPECT_TRUE(CEntityBehaviorNutrition::HasReachableFood(*m_People, id));

    // The first think stops the person with a zero wait; the next drops nothing and picks the
    // portion (2000 kcal x 0.5 of 100 kcal units), without a walk in a game without one.
    m_Actor.Think(id);
    EXPECT_EQ(EatingState(), kBehaviorStepDropLoad);
    const uint16_t goal = m_Need->GetUsedIds().front();
    EXPECT_FLOAT_EQ(m_Need->ScoreWorker(goal, *m_People, id), 1.1f) << "a meal begun outranks its hunger";
    m_Actor.Think(id);
    EXPECT_NEAR(m_Piles->GetStorage().GetAmount(pile), 390.0f, 1e-3f);
    EXPECT_EQ(EatingState(), kBehaviorStepEnabled) << "no eating place: a meal where the person stands";
    EXPECT_TRUE(HasTrait(m_People, id, m_Happy)) << "food of quality 1 makes a happy thought of 0";
    EXPECT_FLOAT_EQ(GetTraitValue(m_People, id, m_Happy), 0.0f);

    // 1000 kcal in bites of 1/30 + 1/120 units.
    const int thinks = ThinkUntilFed(id, 400);
    EXPECT_FALSE(HasNeed(id)) << "fed after " << thinks << " thinks";
    EXPECT_NEAR(thinks, 240, 2);
    EXPECT_FLOAT_EQ(m_Nutrition.GetHunger(id), 0.0f);
    // What is no longer carried has been eaten. Its kcal count toward the reserve over 12000: ten
    // units would add 1000 / 12000, about 0.083.
    const float eaten = 10.0f - m_Carried.GetAmount(id);
    EXPECT_NEAR(m_Nutrition.GetReserve(id), 0.5f + eaten * 100.0f / 12000.0f, 1e-4f);
    EXPECT_NEAR(m_Piles->GetStorage().GetAmount(pile), 390.0f, 1e-3f) << "the pile lost the portion only";
}

TEST_F(NutritionEatingTest, ThePoorerTheFoodTheAngrierAndOnlyTheLastMealCounts)
{
    Pile(12, 10, m_Berries, 400.0f);
    m_Food.ScaleProperty().Set(0.5f);
    const uint16_t id = HungryPerson(0.5f);
    // An old happy thought is planted to show that the new meal replaces it instead of adding to
    // it.
    SetTraitValue(m_People, id, m_Happy, 0.4f, kNoInstanceHandle);
    m_Actor.Think(id);
    m_Actor.Think(id);
    ASSERT_EQ(EatingState(), kBehaviorStepEnabled);
    EXPECT_FALSE(HasTrait(m_People, id, m_Happy));
    // The anger is what the quality lacks to 1: 1 - 0.5 = 0.5.
    EXPECT_FLOAT_EQ(GetTraitValue(m_People, id, m_Angry), 0.5f);
    EXPECT_EQ(GetTraitKey(m_People, id, m_Angry), m_Berries->GetInstanceHandle(kNoInstanceId))
        << "keyed by the food eaten";
}

TEST_F(NutritionEatingTest, RationingShrinksThePortionAndFullRationingStopsTheMeal)
{
    const uint16_t pile = Pile(12, 10, m_Berries, 400.0f);
    SetTraitValue(m_Faction, 0, m_Rationing, 0.5f, kNoInstanceHandle);
    const uint16_t id = HungryPerson(0.5f);
    m_Actor.Think(id);
    m_Actor.Think(id);
    // Rationing of 0.5 leaves 0.55 of the portion, not half: 5.5 units are taken and 394.5 remain.
    EXPECT_NEAR(m_Piles->GetStorage().GetAmount(pile), 400.0f - 10.0f * 0.55f, 1e-3f);

    SetTraitValue(m_Faction, 0, m_Rationing, 1.0f, kNoInstanceHandle);
    const uint16_t starving = HungryPerson(0.8f, 8.5f);
    ASSERT_NE(starving, kNoInstanceId);
    // The earlier thought has to go even though no meal follows, so the refusal clears it too.
    SetTraitValue(m_People, starving, m_Happy, 0.2f, kNoInstanceHandle);
    const float before = m_Piles->GetStorage().GetAmount(pile);
    // Two thinks were enough for the first person to take a portion. Four give this one ample
    // chance, and only this person thinks, so a change of the pile could come from nobody else.
    for (int think = 0; think < 4; ++think)
        m_Actor.Think(starving);
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(pile), before) << "a person rationed completely takes nothing";
    EXPECT_FALSE(HasTrait(m_People, starving, m_Happy));
    EXPECT_FLOAT_EQ(m_Nutrition.GetHunger(starving), 0.8f);
}

TEST_F(NutritionEatingTest, WithoutFoodInReachTheMealIsRefused)
{
    struct Case
    {
        const char* what;
        CEntityResource* resource;
        float units;
        bool player;
    };
    // Each case breaks one condition: the amount, the kind of resource, or the people. In the last
    // one it is the person who belongs elsewhere, not the pile.
    for (const Case& c : {Case{"an empty pile", m_Berries, 0.0f, true}, Case{"a pile of stones", m_Stone, 5.0f, true},
                          Case{"the pile of another people", m_Berries, 5.0f, false}})
    {
        const uint16_t pile = Pile(12, 10, c.resource, c.units);
        const uint16_t id = Person(10.5f, 10.5f, c.player);
        m_Nutrition.SetHunger(id, 0.5f);
        EXPECT_FALSE(CEntityBehaviorNutrition::HasReachableFood(*m_People, id)) << c.what;
        CTask::GetOrCreateFor(*m_Need, *m_People, id, kNoInstanceHandle);
        m_Actor.Think(id);
        EXPECT_EQ(EatingState(), 0xFF) << c.what << ": no eating begins";
        EXPECT_TRUE(HasNeed(id)) << c.what << ": the need stays";
        // The person and the pile are removed so that the next case finds neither food nor an
        // eater left over from this one.
        m_People->DestroyInstance(id, nullptr, nullptr);
        m_Piles->DestroyInstance(pile, nullptr, nullptr);
    }
}

TEST_F(NutritionEatingTest, AnInterruptedMealIsSwallowedWholeWithoutEasingHunger)
{
    Pile(12, 10, m_Berries, 400.0f);
    const uint16_t id = HungryPerson(0.5f);
    m_Nutrition.SetReserve(id, 0.5f);
    // Two thinks take the portion and the third eats one bite, so almost the whole portion is
    // still carried when the meal is cut off.
    for (int think = 0; think < 3; ++think)
        m_Actor.Think(id);
    ASSERT_EQ(EatingState(), kBehaviorStepEnabled);
    const float hunger = m_Nutrition.GetHunger(id);
    const float carried = m_Carried.GetAmount(id);
    const float reserve = m_Nutrition.GetReserve(id);
    ASSERT_GT(carried, 0.0f);
    const uint16_t eating = m_Eating->GetUsedIds().front();
    // Cancelling uses up all that is carried, and its kcal go to the reserve: nearly 10 units
    // raise it by about 0.083. Hunger stays where the last bite left it.
    EXPECT_TRUE(m_Eating->Cancel(eating, m_People, id));
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(id), 0.0f);
    EXPECT_NEAR(m_Nutrition.GetReserve(id), reserve + carried * 100.0f / 12000.0f, 1e-5f);
    EXPECT_FLOAT_EQ(m_Nutrition.GetHunger(id), hunger);
    EXPECT_FALSE(HasNeed(id)) << "the need ends with the meal";
}
