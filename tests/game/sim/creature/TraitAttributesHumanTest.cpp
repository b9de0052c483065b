// The humans' compositions: the living carry age, height and the trait attributes with their
// goal set, the dead age and height; a body keeps the age of the person it was.
#include "tests/game/sim/creature/CreatureTestSupport.h"

// ---- The humans ----------------------------------------------------------------------------------

namespace
{
using HumanAttributesTest = CreatureTest;
}

TEST_F(HumanAttributesTest, TheLivingCarryAgeHeightAndTheTraitAttributesAndTheDeadAgeAndHeight)
{
    for (uint32_t kind : {13u, 15u, 24u, 26u, 27u, 28u, 29u, 30u, 31u, 34u})
        EXPECT_NE(Alive()->GetComponentOfKind(kind), nullptr) << kind;
    for (uint32_t kind : {13u, 24u, 31u})
        EXPECT_NE(Dead()->GetComponentOfKind(kind), nullptr) << kind;
    for (uint32_t kind : {26u, 34u, 15u})
        EXPECT_EQ(Dead()->GetComponentOfKind(kind), nullptr) << kind;
    for (const char16_t* property :
         {u"Age", u"AgeStage", u"AgeMultiplier", u"Height", u"ScaleMode", u"Fitness", u"Charisma", u"Unrest"})
        EXPECT_NE(Alive()->FindProperty(CName(property)).As<CProperty>(), nullptr) << Narrow(property);

    // A body keeps the age of the person it was, and both survive a save.
    Alive()->GetAge().ScaleProperty().Set(60.0f);
    Dead()->GetAge().ScaleProperty().Set(60.0f);
    const uint16_t person = SpawnPerson();
    const float level = Alive()->GetAge().GetAgeLevel(person);
    EXPECT_GT(level, 0.0f);
    const uint16_t body = SpawnOnLand(*Dead(), Alive()->GetInstanceHandle(person));
    EXPECT_FLOAT_EQ(Dead()->GetAge().GetAgeLevel(body), level);
    const std::vector<uint8_t> alive = Save(*Alive());
    const std::vector<uint8_t> dead = Save(*Dead());
    ASSERT_TRUE(Load(*Alive(), alive));
    ASSERT_TRUE(Load(*Dead(), dead));
    EXPECT_FLOAT_EQ(Alive()->GetAge().GetAgeLevel(person), level);
    EXPECT_FLOAT_EQ(Dead()->GetAge().GetAgeLevel(body), level);
    EXPECT_EQ(Save(*Alive()), alive);
}
