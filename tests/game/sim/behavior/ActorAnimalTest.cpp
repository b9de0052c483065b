// The animal idle choice: a calm animal on a reachable cell does not flee, the hungry eat unless
// they lack food, grazers herd (a lone one leads), carnivores never herd, and the rest wander.
#include "game/sim/behavior/ActorAnimal.h"

#include "tests/game/sim/creature/AnimalLifeTestSupport.h"

namespace
{
class ActorAnimalTest : public AnimalLifeTest
{
protected:
    void SetUp() override
    {
        AnimalLifeTest::SetUp();
        MakeBehaviors();
        m_Leader = TraitDef(u"Leader");
        m_FoodLack = TraitDef(u"FoodLack");
        m_Deer = Species<CEntityAnimalWild>(u"Entity:Animal:Wild", u"Deer");
        ASSERT_TRUE(m_Deer != nullptr && m_Leader != nullptr && m_FoodLack != nullptr);
    }
    /// The behaviour on the bottom of the animal's stack, null when it is empty.
    CEntity* Bottom(uint16_t id)
    {
        const std::vector<uint32_t>& stack = m_Deer->GetActor().GetStack(id);
        return stack.empty() ? nullptr : ResolveInstanceEntity(stack.front());
    }

    CEntityTrait* m_Leader = nullptr;
    CEntityTrait* m_FoodLack = nullptr;
    CEntityAnimalWild* m_Deer = nullptr;
};
} // namespace

TEST_F(ActorAnimalTest, ALoneGrazerLeadsAndWandersWhileACarnivoreNeverHerds)
{
    const uint16_t grazer = At(*m_Deer, 8, 8);
    ASSERT_NE(grazer, kNoInstanceId);
    CComponentActorAnimal& actor = m_Deer->GetActor();
    m_Deer->GetNutrition().SetHunger(grazer, 0.2f);
    actor.Think(grazer);
    EXPECT_TRUE(HasTrait(m_Deer, grazer, m_Leader)) << "the herd search ran and found nobody";
    // Then the wander (which rests in place while the map has no sun): nothing before it ran.
    EXPECT_EQ(actor.GetLastIdleStep() % 4, 0u);
    EXPECT_NE(Bottom(grazer), FindBehaviorEntity<CEntityBehaviorHerd>());

    RemoveTrait(m_Deer, grazer, m_Leader, kNoInstanceHandle);
    m_Deer->GetNutrition().NutritionTypeProperty().SetIndex(kNutritionCarnivore);
    actor.Think(grazer);
    EXPECT_FALSE(HasTrait(m_Deer, grazer, m_Leader));
    EXPECT_EQ(actor.GetLastIdleStep() % 4, 0u);
}

TEST_F(ActorAnimalTest, TheHungryEatUnlessTheyLackFoodAndGrazersFollowTheirLeader)
{
    const uint16_t leader = At(*m_Deer, 8, 8, 1.0f);
    const uint16_t hungry = At(*m_Deer, 12, 8, 0.5f);
    ASSERT_TRUE(leader != kNoInstanceId && hungry != kNoInstanceId);
    CComponentActorAnimal& actor = m_Deer->GetActor();
    m_Deer->GetNutrition().SetHunger(hungry, 0.9f);
    actor.Think(hungry);
    EXPECT_EQ(actor.GetLastIdleStep(), 2u);
    EXPECT_EQ(Bottom(hungry), FindBehaviorEntity<CEntityBehaviorNutritionAnimal>());

    // Having found nothing, it stops looking until the mark goes: it joins its herd instead,
    // which is near enough, and goes on to the wander.
    SetTraitValue(m_Deer, hungry, m_FoodLack, 0.5f, kNoInstanceHandle);
    actor.Think(hungry);
    EXPECT_EQ(m_Deer->GetHerdLink(hungry), m_Deer->GetInstanceHandle(leader));
    EXPECT_EQ(actor.GetLastIdleStep() % 4, 0u);
    EXPECT_NE(Bottom(hungry), FindBehaviorEntity<CEntityBehaviorNutritionAnimal>());
}
