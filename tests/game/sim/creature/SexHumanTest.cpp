// The Sex component in the real human compositions: a body keeps the sex, the parents and the
// partner of the living person, the partner's field follows the body, and a human pregnancy
// becomes a nursed baby before the child stands next to its mother.
#include "game/sim/creature/Sex.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/world/World.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"

namespace
{
// Extends the creature fixture with the Pregnant and Baby trait nodes that UpdatePregnancy takes a
// mother through, and fixes the ages of the living kind so that each outcome follows from the
// numbers in the test.
class SexHumanTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        // Traits are found from the global entity.
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        m_Defs.push_back(CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global"), m_Root));
        for (const char16_t* name : {u"Pregnant", u"Baby"})
        {
            // The lookups below ask for a trait by the name of its folder; the node inside is
            // called just Entity.
            const std::u16string folder = std::u16string(u"Tarvion/Entity/Trait/List/") + name;
            m_Defs.push_back(CreateNodeAtPath(CName(u"Group:File"), CName(folder.c_str()), m_Root));
            const std::u16string path = folder + u"/Entity";
            CHandle node = CreateNodeAtPath(CName(u"Entity:Trait"), CName(path.c_str()), m_Root);
            m_Defs.push_back(node);
            node.As<CNode>()->SetState(kStateEnabled);
        }
        // People are young from 5, adult from 20 and old from 60 of a 100-year life.
        Alive()->GetAge().ScaleProperty().Set(100.0f);
        Alive()->GetAge().AgeStageProperty().Set(F32X3{5.0f, 20.0f, 60.0f});
        Alive()->GetAge().AgeMultiplierProperty().Set(1.0f);
    }
    CEntityTrait* Pregnant() { return FindTrait(CName(u"Pregnant"), CName(u"Trait")); }
    CEntityTrait* Baby() { return FindTrait(CName(u"Baby"), CName(u"Trait")); }

    // Spawns a person, then overwrites the sex and the age. An age level is a share of the
    // 100-year life, so 25 years become 0.25. If the spawn fails, the missing id comes back and
    // nothing is set.
    uint16_t Adult(uint8_t sex, float years)
    {
        const uint16_t id = SpawnPerson();
        if (id == kNoInstanceId)
            return id;
        Alive()->GetSex().SetSex(id, sex);
        Alive()->GetAge().SetAgeLevel(id, years / 100.0f);
        return id;
    }
};
} // namespace

TEST_F(SexHumanTest, ADeadHumanKeepsTheSexParentsAndPartnerOfTheLivingOne)
{
    CComponentSex& living = Alive()->GetSex();
    const uint16_t mother = Adult(kSexFemale, 70.0f);
    const uint16_t wife = Adult(kSexFemale, 30.0f);
    const uint16_t husband = Adult(kSexMale, 32.0f);
    living.SetMother(husband, Alive()->GetInstanceHandle(mother));
    // Set from the wife's side alone; the partner read from the body below shows that the
    // husband's field is filled as well.
    living.SetPartner(wife, Alive()->GetInstanceHandle(husband));

    Alive()->DestroyInstance(husband, Dead(), nullptr);
    // Stops the test here when there is no body, as the next line reads the first used id.
    ASSERT_EQ(Dead()->GetInstanceCount(), 1u);
    const uint16_t body = Dead()->GetUsedIds()[0];
    CComponentSex& dead = Dead()->GetSex();
    EXPECT_EQ(dead.GetSex(body), kSexMale);
    EXPECT_EQ(dead.GetMother(body), Alive()->GetInstanceHandle(mother));
    EXPECT_EQ(dead.GetPartner(body), Alive()->GetInstanceHandle(wife));
    EXPECT_EQ(living.GetPartner(wife), Dead()->GetInstanceHandle(body)) << "the widow's partner is the body";
    EXPECT_TRUE(dead.IsFamily(body, Alive()->GetInstanceHandle(mother), false));
    EXPECT_TRUE(living.IsFamily(wife, Dead()->GetInstanceHandle(body), false));
}

TEST_F(SexHumanTest, AHumanPregnancyBecomesANursedBabyThenAChildNextToItsMother)
{
    CComponentSex& sex = Alive()->GetSex();
    const uint16_t mother = Adult(kSexFemale, 25.0f);
    const uint16_t father = Adult(kSexMale, 27.0f);
    const uint32_t fatherHandle = Alive()->GetInstanceHandle(father);
    ASSERT_NE(Pregnant(), nullptr);
    // Only 0.01 is missing, so a single visit has to finish the pregnancy. The trait's key is the
    // father's handle, which passes on to the Baby trait and from there to the child.
    SetTraitValue(Alive(), mother, Pregnant(), 0.99f, fatherHandle);
    ASSERT_TRUE(HasTrait(Alive(), mother, Pregnant()));
    ASSERT_EQ(sex.GetSex(mother), kSexFemale);

    sex.UpdatePregnancy(mother);
    EXPECT_FALSE(HasTrait(Alive(), mother, Pregnant()));
    EXPECT_EQ(GetTraitKey(Alive(), mother, Baby()), fatherHandle);
    EXPECT_EQ(Alive()->GetInstanceCount(), 2u);

    // Skips nearly all of the nursing. With young starting at 5 a visit adds (1/12) / (3 x 5),
    // about 0.0056, which takes 0.999 past 1.
    SetTraitValue(Alive(), mother, Baby(), 0.999f, fatherHandle);
    sex.UpdatePregnancy(mother);
    ASSERT_EQ(Alive()->GetInstanceCount(), 3u);
    EXPECT_FALSE(HasTrait(Alive(), mother, Baby()));
    // Mother and father hold the first two entries, so the newborn is the third.
    const uint16_t child = Alive()->GetUsedIds()[2];
    EXPECT_EQ(sex.GetMother(child), Alive()->GetInstanceHandle(mother));
    EXPECT_EQ(sex.GetFather(child), fatherHandle);
    // Stage 1 runs from 5 to 20 years here; the years before it were spent as the mother's Baby
    // trait.
    EXPECT_EQ(Alive()->GetAge().GetStage(child), 1u) << "a birth starts young";
}
