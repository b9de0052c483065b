// Age and Unrest where they read the local map: crops on a farm's cells die of age only when
// ripe, and a person whose unrest passes the threshold asks to leave in daylight only, or goes
// at once when no leaving goal can be made.
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/WillLeave.h"
#include "game/sim/location/Area.h"
#include "tests/game/sim/creature/PlantTestSupport.h"

namespace
{
class AgeOnTheMapTest : public PlantTest
{
protected:
    /// Lays an area handle of the farm entity on a cell of the area layer.
    void FarmCell(CEntity& farms, uint32_t column, uint32_t row)
    {
        const uint32_t side = Local()->SizeProperty().Get().y;
        Local()->GetOccupancyLayer(kOccupancyAreas)[column + row * side] = farms.GetInstanceHandle(0);
    }
    /// Sets the sun's horizon value the daylight is read from.
    void Sun(float horizon)
    {
        if (!m_Sun.IsAlive())
        {
            m_Sun = CreateNodeAtPath(CName(u"F32"), CName(u"Tarvion/Environment/Light/Sun/HorizonValue"), m_Root);
            m_Species.push_back(m_Sun);
        }
        m_Sun.As<CNode>()->FindProperty(CName(u"Value")).As<CPropertyF32>()->Set(horizon);
    }

    CHandle m_Sun;
};
} // namespace

TEST_F(AgeOnTheMapTest, ACropOnAFarmCellDiesOfAgeOnlyWhenRipe)
{
    RegisterNodeType(u"Entity:Area:Farm", u"", &CreateNewNode<CEntityAreaFarm>, true);
    CEntityVegetal* wheat = Vegetal(u"Entity:Vegetal:Plant", u"Wheat");
    auto* farms = Species<CEntity>(u"Entity:Area:Farm", u"Farm");
    ASSERT_NE(farms, nullptr);
    const uint16_t onFarm = Place(*wheat, 10, 10);
    const uint16_t wild = Place(*wheat, 20, 20);
    ASSERT_NE(onFarm, kNoInstanceId);
    ASSERT_NE(wild, kNoInstanceId);
    FarmCell(*farms, 10, 10);

    CComponentAge& age = wheat->GetAge();
    age.SetAgeLevel(onFarm, 0.98f);
    const uint32_t cursor = Game()->GetRandomCursor();
    for (int visit = 0; visit < 20; ++visit)
    {
        age.SetAgeLevel(onFarm, 0.98f);
        age.Step(onFarm);
    }
    EXPECT_TRUE(wheat->IsInstanceLive(onFarm));
    EXPECT_EQ(Game()->GetRandomCursor(), cursor) << "no chance is drawn on a farm";
    age.SetAgeLevel(onFarm, 0.99f);
    age.Step(onFarm);
    EXPECT_FALSE(wheat->IsInstanceLive(onFarm));

    // Off the farm, the same age draws its chance.
    age.SetAgeLevel(wild, 0.98f);
    age.Step(wild);
    EXPECT_EQ(Game()->GetRandomCursor(), cursor + 1);
}

TEST_F(AgeOnTheMapTest, UnrestPastTheThresholdAsksToLeaveInDaylight)
{
    RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
    RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CEntityHumanAlive>, true);
    RegisterNodeType(u"Entity:Will:Leave", u"", &CreateNewNode<CEntityWillLeave>, true);
    m_Species.push_back(CreateNodeAtPath(CName(u"Group:File"), CName(u"Tarvion/Entity/Trait/List/Unrest"), m_Root));
    CHandle traitNode =
        CreateNodeAtPath(CName(u"Entity:Trait"), CName(u"Tarvion/Entity/Trait/List/Unrest/Entity"), m_Root);
    m_Species.push_back(traitNode);
    auto* unrestTrait = traitNode.As<CEntityTrait>();
    unrestTrait->SetState(kStateEnabled);
    ASSERT_EQ(FindTrait(CName(u"Unrest"), CName(u"Trait")), unrestTrait);

    auto* people = Species<CEntityHumanAlive>(u"Entity:Human:Alive", u"People", 8);
    auto* leave = Species<CEntity>(u"Entity:Will:Leave", u"Leave", 256);
    ASSERT_NE(people, nullptr);
    ASSERT_NE(leave, nullptr);
    Game()->DifficultyProperty().Set(1);
    const uint16_t calm = Place(*people, 10, 10);
    const uint16_t restless = Place(*people, 12, 10);
    ASSERT_NE(calm, kNoInstanceId);
    ASSERT_NE(restless, kNoInstanceId);
    // With Difficulty 1 and Will 1 the threshold is 0.75.
    SetTraitValue(people, calm, unrestTrait, 0.74f, kNoInstanceHandle);
    SetTraitValue(people, restless, unrestTrait, 0.76f, kNoInstanceHandle);
    ASSERT_FLOAT_EQ(people->GetWill().GetEffectiveValue(restless), 1.0f);

    Sun(0.3f);
    people->GetUnrest().Step(restless);
    EXPECT_EQ(leave->GetInstanceCount(), 0u) << "nobody leaves at night";

    Sun(0.9f);
    people->GetUnrest().Step(calm);
    people->GetUnrest().Step(restless);
    ASSERT_EQ(leave->GetInstanceCount(), 1u);
    EXPECT_EQ(dynamic_cast<CGoal*>(leave)->GetOwnerOf(leave->GetUsedIds()[0]),
              people->GetInstanceHandle(restless));
    people->GetUnrest().Step(restless);
    EXPECT_EQ(leave->GetInstanceCount(), 1u) << "the goal is kept once";

    // With no room for the goal, the person leaves the game at once.
    leave->CountLimitProperty().Set(1);
    SetTraitValue(people, calm, unrestTrait, 0.9f, kNoInstanceHandle);
    people->GetUnrest().Step(calm);
    EXPECT_FALSE(people->IsInstanceLive(calm));
    EXPECT_TRUE(people->IsInstanceLive(restless));
}
