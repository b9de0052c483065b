// The Sex component on a herd of walkers on a flat local map: the odds of the sexes, the
// divisions the rules guard (a gestation of 0, old equal to adult, a brood of 0), mating and its
// refusals, litters and human births with their nursing, widows, bodies that keep their
// relations, family answers, and the saved record with its repairs.
#include "game/sim/creature/Sex.h"
#include "game/entity/Notification.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Trait.h"
#include "tests/game/sim/creature/PlantTestSupport.h"

#include <cmath>
#include <deque>
#include <limits>

namespace
{
/// A living kind as far as births need it: walkers with traits, age, fitness and sex.
class CSexTestHerd final : public CEmbeddingEntity
{
public:
    explicit CSexTestHerd(const char16_t* name) : CEmbeddingEntity(name) {}
    // The component members are destroyed before the base destructor runs, so they have to be
    // detached here, while they still exist.
    ~CSexTestHerd() override { DetachEmbedded(); }

    CComponentLocationMove& GetLocation() { return m_Location; }
    CComponentAge& GetAge() { return m_Age; }
    CComponentFitness& GetFitness() { return m_Fitness; }
    CComponentSex& GetSex() { return m_Sex; }

protected:
    // Hands the base pointers to the members themselves. They stay valid exactly as long as the
    // herd, which is why the destructor detaches them first.
    std::vector<CComponent*> GetEmbeddedComponents() override
    {
        return {&m_Location, &m_Trait, &m_Age, &m_Fitness, &m_Sex};
    }

private:
    CComponentLocationMove m_Location;
    CComponentTrait m_Trait;
    CComponentAge m_Age;
    CComponentFitness m_Fitness;
    CComponentSex m_Sex;
};

/// The draws the rules take next, in order; 0.5 once they are used up.
std::deque<float>& SexDraws()
{
    // One queue for the whole process: it outlives each fixture, so SetUp has to empty it or draws
    // left over by one test would steer the next.
    static std::deque<float> draws;
    return draws;
}

// Builds on the plant fixture for the map and for placing instances, and replaces the game's
// random source with the scripted queue. A test that sets no draws gets 0.5 for each one.
class SexTest : public PlantTest
{
protected:
    void SetUp() override
    {
        PlantTest::SetUp();
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        // The same class serves under three type names: the type a herd is created with decides
        // whether births follow the animal or the human rules.
        RegisterNodeType(u"Entity:Animal:Herd", u"", &CreateNewNode<CSexTestHerd>, true);
        RegisterNodeType(u"Entity:Animal:Body", u"", &CreateNewNode<CSexTestHerd>, true);
        RegisterNodeType(u"Entity:Human:Herd", u"", &CreateNewNode<CSexTestHerd>, true);
        RegisterNodeType(u"Entity:Notification:Target", u"", &CreateNewNode<CEntityNotificationTarget>, true);
        // Male and Female are needed by each new instance, which receives the trait of its sex;
        // Pregnant and Baby carry the state of a mother.
        for (const char16_t* name : {u"Pregnant", u"Baby", u"Male", u"Female", u"Unrest"})
            m_Traits.push_back(Trait(name));
        SexDraws().clear();
        // The lambda captures nothing and reaches the queue through SexDraws(). The front value is
        // copied before the pop, since popping ends the life of the element.
        SetGameRandomSource([] {
            if (SexDraws().empty())
                return 0.5f;
            const float value = SexDraws().front();
            SexDraws().pop_front();
            return value;
        });
        // The expected steps and odds below hold for these settings: at difficulty 0, for example,
        // the odds of conceiving are multiplied by 0.625.
        Game()->SpeedProperty().Set(0);
        Game()->DifficultyProperty().Set(0);
    }
    void TearDown() override
    {
        // The random source is global, so it is taken out again before the next fixture can draw
        // from the test's queue.
        SetGameRandomSource(nullptr);
        m_Traits.clear();
        PlantTest::TearDown();
    }

    // Creates the folder first and the trait node inside it, keeps both handles in m_Species and
    // returns a bare pointer that owns nothing.
    CEntityTrait* Trait(const std::u16string& name)
    {
        const std::u16string folder = u"Tarvion/Entity/Trait/List/" + name;
        m_Species.push_back(CreateNodeAtPath(CName(u"Group:File"), CName(folder.c_str()), m_Root));
        const std::u16string path = folder + u"/Entity";
        CHandle node = CreateNodeAtPath(CName(u"Entity:Trait"), CName(path.c_str()), m_Root);
        m_Species.push_back(node);
        auto* trait = node.As<CEntityTrait>();
        trait->SetState(kStateEnabled);
        return trait;
    }
    // Looks the trait up by name at each call, the same way for all tests, instead of relying on
    // an index into m_Traits.
    CEntityTrait* Pregnant() { return FindTrait(CName(u"Pregnant"), CName(u"Trait")); }
    CEntityTrait* Baby() { return FindTrait(CName(u"Baby"), CName(u"Trait")); }

    /// A herd of the type whose life spans 100 years: young at `young`, adult at 20, old at `old`.
    CSexTestHerd* Herd(const char16_t* type, const std::u16string& name, uint32_t countLimit = 16, float young = 0.0f,
                       float old = 60.0f)
    {
        // The limit is more than a cap on births: it also sets how crowded the kind is, which
        // lowers both the odds of conceiving and the size of a litter.
        CSexTestHerd* herd = Species<CSexTestHerd>(type, name, countLimit);
        herd->GetAge().ScaleProperty().Set(100.0f);
        herd->GetAge().AgeStageProperty().Set(F32X3{young, 20.0f, old});
        herd->GetAge().AgeMultiplierProperty().Set(1.0f);
        return herd;
    }
    /// An instance of the sex at (column, row) aged so many years, with full fitness.
    uint16_t Member(CSexTestHerd& herd, uint8_t sex, float years, uint32_t column, uint32_t row)
    {
        // Placing draws a sex and an age of its own. Both are overwritten afterwards, but whatever
        // else placing did, such as giving the trait of the drawn sex, is not undone here.
        const uint16_t id = Place(herd, column, row);
        if (id == kNoInstanceId)
            return id;
        herd.GetSex().SetSex(id, sex);
        herd.GetAge().SetAgeLevel(id, years / 100.0f);
        // Fitness is a factor in the odds of conceiving. At 1 it drops out, so the expected odds
        // can be worked out by hand.
        EXPECT_FLOAT_EQ(herd.GetFitness().GetEffectiveValue(id), 1.0f);
        return id;
    }
    // Creates an enabled notification target under the given name, so that a test can count its
    // posts in the log.
    void Notification(const char16_t* name)
    {
        const std::u16string folder = std::u16string(u"Tarvion/Entity/Notification/") + name;
        m_Species.push_back(CreateNodeAtPath(CName(u"Group:File"), CName(folder.c_str()), m_Root));
        const std::u16string path = folder + u"/Entity";
        CHandle node = CreateNodeAtPath(CName(u"Entity:Notification:Target"), CName(path.c_str()), m_Root);
        m_Species.push_back(node);
        node.As<CNode>()->SetState(kStateEnabled);
    }

    std::vector<CEntityTrait*> m_Traits;
};
} // namespace

TEST_F(SexTest, TheRulesArithmeticKeepsClearOfDivisionsByZero)
{
    // Old equal to adult (or below it) leaves no span: counted as old age reached.
    EXPECT_FLOAT_EQ(ConceptionAgeFactor(30.0f, 20.0f, 20.0f), 1.0f);
    // Taken literally, (30 - 20) / (10 - 20) would be -1; a span below zero has to give 1 just as
    // a span of zero does.
    EXPECT_FLOAT_EQ(ConceptionAgeFactor(30.0f, 20.0f, 10.0f), 1.0f);
    // The share of the fertile span already used: (30 - 20) / (60 - 20) = 0.25.
    EXPECT_FLOAT_EQ(ConceptionAgeFactor(30.0f, 20.0f, 60.0f), 0.25f);
    // (90 - 20) / 40 would be 1.75; the factor is capped at 1, so the odds built on it cannot turn
    // negative.
    EXPECT_FLOAT_EQ(ConceptionAgeFactor(90.0f, 20.0f, 60.0f), 1.0f);

    // A gestation of 0 or less, or no number, completes at the next visit.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN is in the list because each ordered comparison with it is false: a plain test for
    // gestation <= 0 would let it through.
    for (float gestation : {0.0f, -3.0f, nan})
    {
        const float step = PregnancyStep(1.0f, 0, gestation);
        EXPECT_FALSE(std::isnan(step));
        EXPECT_GE(step, 1.0f);
    }
    // Here the 9 counts three times, 1 / (3 x 9). With 2 as the second argument, in the next line,
    // it counts once: 2 / 9.
    EXPECT_FLOAT_EQ(PregnancyStep(1.0f, 0, 9.0f), 1.0f / 27.0f);
    EXPECT_FLOAT_EQ(PregnancyStep(2.0f, 2, 9.0f), 2.0f / 9.0f);

    // A brood of 0 counts as 1; brood 1 always gives one; an almost full kind gives few.
    const struct
    {
        // The columns are the brood, the live count, the count limit, the draw and the expected
        // litter. A draw of 0 or a kind at 99 of 100 still gives one young, never none; half full
        // with a draw of 0.5 gives 2 of a brood of 4.
        uint32_t brood, live, limit;
        float r;
        uint32_t young;
    } litters[] = {{0, 1, 100, 1.0f, 1}, {1, 1, 100, 1.0f, 1},  {4, 1, 100, 1.0f, 4},
                   {4, 1, 100, 0.0f, 1}, {4, 99, 100, 1.0f, 1}, {4, 50, 100, 0.5f, 2}};
    for (const auto& litter : litters)
        EXPECT_EQ(LitterSize(litter.brood, litter.live, litter.limit, litter.r), litter.young)
            << "brood " << litter.brood << ", " << litter.live << " of " << litter.limit << ", r " << litter.r;

    // The bound itself belongs to the females: 0.48 and above is female, anything below it male.
    EXPECT_EQ(SexFromDraw(0.48f), kSexFemale);
    EXPECT_EQ(SexFromDraw(0.4799f), kSexMale);
}

TEST_F(SexTest, ANewInstanceDrawsItsSexAndItsTrait)
{
    CSexTestHerd* herd = Herd(u"Entity:Animal:Herd", u"Deer");
    // The other components draw first; every draw is the same here: the sex's, then three for
    // the strength of the trait.
    SexDraws().assign(32, 0.48f);
    const uint16_t doe = Place(*herd, 10, 10);
    ASSERT_NE(doe, kNoInstanceId);
    EXPECT_EQ(herd->GetSex().GetSex(doe), kSexFemale);
    CEntityTrait* female = FindTrait(CName(u"Female"), CName(u"Trait"));
    // Three draws of 0.48 give (1.44 + 1) x 0.25 = 0.61.
    EXPECT_FLOAT_EQ(GetTraitValue(herd, doe, female), (3.0f * 0.48f + 1.0f) * 0.25f);

    // assign replaces what is left of the first batch; appending would give the stag the old draws
    // of 0.48 and make it female.
    SexDraws().assign(32, 0.4799f);
    const uint16_t stag = Place(*herd, 12, 10);
    EXPECT_EQ(herd->GetSex().GetSex(stag), kSexMale);
    EXPECT_GT(GetTraitValue(herd, stag, FindTrait(CName(u"Male"), CName(u"Trait"))), 0.0f);
}

TEST_F(SexTest, CanMateRefusesHalfSiblingsByTheMotherAndTheWrongAges)
{
    CSexTestHerd* herd = Herd(u"Entity:Animal:Herd", u"Deer");
    CComponentSex& sex = herd->GetSex();
    const uint16_t doe = Member(*herd, kSexFemale, 30.0f, 10, 10);
    const uint16_t brother = Member(*herd, kSexMale, 31.0f, 12, 10);
    const uint16_t halfBrother = Member(*herd, kSexMale, 31.0f, 14, 10);
    const uint16_t otherDoe = Member(*herd, kSexFemale, 30.0f, 16, 10);
    const uint16_t calf = Member(*herd, kSexMale, 10.0f, 18, 10);
    const uint16_t ancient = Member(*herd, kSexMale, 95.0f, 20, 10);
    const uint16_t mother = Member(*herd, kSexFemale, 70.0f, 22, 10);
    const uint16_t father = Member(*herd, kSexMale, 70.0f, 24, 10);
    // The doe shares her mother with one male and her father with another, so the two kinds of
    // half siblings can be told apart.
    sex.SetMother(doe, herd->GetInstanceHandle(mother));
    sex.SetMother(brother, herd->GetInstanceHandle(mother));
    sex.SetFather(doe, herd->GetInstanceHandle(father));
    sex.SetFather(halfBrother, herd->GetInstanceHandle(father));

    EXPECT_FALSE(sex.CanMate(doe, herd->GetInstanceHandle(brother))) << "the same mother";
    EXPECT_TRUE(sex.CanMate(doe, herd->GetInstanceHandle(halfBrother))) << "only the same father";
    EXPECT_FALSE(sex.CanMate(doe, herd->GetInstanceHandle(otherDoe))) << "not a male";
    // With adults from 20 on, the calf of 10 years is one stage below the doe of 30.
    EXPECT_FALSE(sex.CanMate(doe, herd->GetInstanceHandle(calf))) << "a younger stage";
    // Animals accept males up to 0.45 of the life span older: 30 + 45 > 95 fails.
    EXPECT_FALSE(sex.CanMate(doe, herd->GetInstanceHandle(ancient)));
    // The missing handle is refused like any other unfit mate, so a caller may pass on an empty
    // partner field.
    EXPECT_FALSE(sex.CanMate(doe, kNoInstanceHandle));
}

TEST_F(SexTest, AWidowKeepsHerPartnersBodyYetConceivesWithAnAcceptedMale)
{
    CSexTestHerd* herd = Herd(u"Entity:Animal:Herd", u"Deer");
    CSexTestHerd* bodies = Herd(u"Entity:Animal:Body", u"DeerBodies");
    // Names the herd of bodies as the place where the dead of this herd go.
    herd->OnInstanceDestroyProperty().SetTargetNode(bodies->GetHandle());
    CComponentSex& sex = herd->GetSex();
    const uint16_t doe = Member(*herd, kSexFemale, 20.0f, 10, 10);
    const uint16_t stag = Member(*herd, kSexMale, 22.0f, 12, 10);
    const uint16_t other = Member(*herd, kSexMale, 22.0f, 14, 10);
    sex.SetPartner(doe, herd->GetInstanceHandle(stag));
    // SetPartner was called for the doe alone; the stag's field has to follow, as the rest of the
    // test relies on a link in both directions.
    ASSERT_EQ(sex.GetPartner(stag), herd->GetInstanceHandle(doe));

    herd->DestroyInstance(stag, bodies, u"Die");
    ASSERT_EQ(bodies->GetInstanceCount(), 1u);
    const uint16_t body = bodies->GetUsedIds()[0];
    EXPECT_EQ(sex.GetPartner(doe), bodies->GetInstanceHandle(body)) << "the couple lasts through death";
    EXPECT_EQ(bodies->GetSex().GetSex(body), kSexMale) << "the body keeps the sex";
    EXPECT_EQ(bodies->GetSex().GetPartner(body), herd->GetInstanceHandle(doe));

    // The body is not of her kind: she looks for a mate, conceives with a draw of 0, and stays the
    // widow of the body.
    SexDraws().assign({0.0f, 0.0f, 0.0f});
    sex.UpdatePregnancy(doe);
    EXPECT_GT(GetTraitValue(herd, doe, Pregnant()), 0.0f);
    // The other stag is the one live male left, and the trait's key names him as the father.
    EXPECT_EQ(GetTraitKey(herd, doe, Pregnant()), herd->GetInstanceHandle(other));
    EXPECT_EQ(sex.GetPartner(doe), bodies->GetInstanceHandle(body));
    // Conceiving normally makes a couple, as the next test shows. Here it must not, or the link
    // between the widow and the body would be torn on one side.
    EXPECT_EQ(sex.GetPartner(other), kNoInstanceHandle);

    // When the body goes as well, the widow is free.
    bodies->DestroyInstance(body, nullptr, nullptr);
    EXPECT_EQ(sex.GetPartner(doe), kNoInstanceHandle);
}

TEST_F(SexTest, ConceptionOddsAndCouples)
{
    // The limit of 100 with two live animals gives the crowding of 0.02 used in the odds below.
    CSexTestHerd* herd = Herd(u"Entity:Animal:Herd", u"Deer", 100);
    CComponentSex& sex = herd->GetSex();
    const uint16_t doe = Member(*herd, kSexFemale, 30.0f, 10, 10);
    const uint16_t stag = Member(*herd, kSexMale, 31.0f, 12, 10);
    const uint32_t stagHandle = herd->GetInstanceHandle(stag);
    // g = 0.00075 x (1 - 0.25^3) x fitness 1 x (1 - 0.02^5) x 0.625 (difficulty 0): about 0.000462.
    SexDraws().assign({0.00047f, 0.3f});
    // True tells only that the pair was able to try. Whether she conceived shows in the trait,
    // which is why both are checked.
    EXPECT_TRUE(sex.TryConceive(doe, stagHandle));
    EXPECT_FALSE(HasTrait(herd, doe, Pregnant()));
    EXPECT_EQ(sex.GetPartner(doe), kNoInstanceHandle) << "d = 0.25 above r2: no couple";

    // Just below the odds of about 0.000461, where 0.00047 was just above: the two draws close in
    // on the value from both sides.
    SexDraws().assign({0.00045f});
    EXPECT_TRUE(sex.TryConceive(doe, stagHandle));
    // A fresh pregnancy starts at 0.01 and not at 0, so it can be told from a trait that is
    // missing.
    EXPECT_FLOAT_EQ(GetTraitValue(herd, doe, Pregnant()), 0.01f);
    EXPECT_EQ(sex.GetPartner(doe), stagHandle) << "a conception makes a couple";
    EXPECT_EQ(sex.GetPartner(stag), herd->GetInstanceHandle(doe));

    // Partnered, the odds are half as high again: 0.000693.
    RemoveTrait(herd, doe, Pregnant(), kNoInstanceHandle);
    // Above the single odds of 0.000461 and below the partnered 0.000692, so this draw succeeds
    // only if the couple's bonus is applied.
    SexDraws().assign({0.00068f});
    EXPECT_TRUE(sex.TryConceive(doe, stagHandle));
    EXPECT_TRUE(HasTrait(herd, doe, Pregnant()));

    // Old equal to adult: d = 1 and no chance at all, never NaN.
    RemoveTrait(herd, doe, Pregnant(), kNoInstanceHandle);
    herd->GetAge().AgeStageProperty().Set(F32X3{0.0f, 20.0f, 20.0f});
    // The odds are 1 - 1^3 = 0 here, and the lowest draw must still fail: a draw has to be smaller
    // than the odds, not equal to them.
    SexDraws().assign({0.0f});
    EXPECT_TRUE(sex.TryConceive(doe, stagHandle));
    EXPECT_FALSE(HasTrait(herd, doe, Pregnant()));

    // A full kind conceives no more.
    herd->GetAge().AgeStageProperty().Set(F32X3{0.0f, 20.0f, 60.0f});
    // Limit and live count are now equal. The normal ages were restored just before, so the
    // refusal comes from the missing room.
    herd->CountLimitProperty().Set(herd->GetInstanceCount());
    EXPECT_FALSE(sex.TryConceive(doe, stagHandle));
}

TEST_F(SexTest, AnimalPregnancyEndsInALitterNextToTheMother)
{
    CSexTestHerd* herd = Herd(u"Entity:Animal:Herd", u"Deer", 16);
    // Both values are ones the arithmetic has to guard: the brood is raised to 1, and the
    // gestation of 0 fills the trait in one step.
    herd->GetSex().BroodProperty().Set(0);
    herd->GetSex().GestationProperty().Set(0.0f);
    CComponentSex& sex = herd->GetSex();
    const uint16_t doe = Member(*herd, kSexFemale, 30.0f, 10, 10);
    // The father stands well away from the mother, so the distance checked below shows whose side
    // the fawn is born at.
    const uint16_t stag = Member(*herd, kSexMale, 31.0f, 20, 20);
    SetTraitValue(herd, doe, Pregnant(), 0.01f, herd->GetInstanceHandle(stag));

    // A gestation of 0 completes at this visit; a brood of 0 gives one young.
    SexDraws().assign({1.0f});
    sex.UpdatePregnancy(doe);
    ASSERT_EQ(herd->GetInstanceCount(), 3u);
    // Doe and stag came first, so the third used id is the fawn.
    const uint16_t fawn = herd->GetUsedIds()[2];
    EXPECT_EQ(sex.GetMother(fawn), herd->GetInstanceHandle(doe));
    EXPECT_EQ(sex.GetFather(fawn), herd->GetInstanceHandle(stag));
    EXPECT_FALSE(HasTrait(herd, doe, Pregnant()));
    const PlacementRecord at = herd->GetLocation().GetPosition(fawn);
    const PlacementRecord mother = herd->GetLocation().GetPosition(doe);
    // The young may be placed beside the mother and not on her exact spot, so each axis gets its
    // own tolerance.
    EXPECT_LE(std::fabs(at.x - mother.x), 11.0f);
    EXPECT_LE(std::fabs(at.y - mother.y), 11.0f);
    // Asked from both ends: the fawn finds its mother in its own row, while the doe has to be
    // recognized through the fawn's.
    EXPECT_TRUE(sex.IsFamily(fawn, herd->GetInstanceHandle(doe), false));
    EXPECT_TRUE(sex.IsFamily(doe, herd->GetInstanceHandle(fawn), false));

    // With a brood of 4 and room, a draw of 1 gives four.
    herd->GetSex().BroodProperty().Set(4);
    // A value of 1 is complete already, so the litter comes at the next visit whatever the
    // gestation is.
    SetTraitValue(herd, doe, Pregnant(), 1.0f, herd->GetInstanceHandle(stag));
    SexDraws().assign({1.0f});
    sex.UpdatePregnancy(doe);
    // Three animals plus a litter of four, well within the limit of 16.
    EXPECT_EQ(herd->GetInstanceCount(), 7u);
}

TEST_F(SexTest, AFullKindLetsItsFirstOldOneDieInsteadOfALitter)
{
    // Three members fill the limit of 3, which leaves no room for a birth.
    CSexTestHerd* herd = Herd(u"Entity:Animal:Herd", u"Deer", 3);
    CComponentSex& sex = herd->GetSex();
    const uint16_t doe = Member(*herd, kSexFemale, 30.0f, 10, 10);
    const uint16_t stag = Member(*herd, kSexMale, 31.0f, 12, 10);
    // At 70 the elder is the one animal past the old stage at 60, so there is no doubt about who
    // has to go.
    const uint16_t elder = Member(*herd, kSexMale, 70.0f, 14, 10);
    SetTraitValue(herd, doe, Pregnant(), 1.0f, herd->GetInstanceHandle(stag));
    sex.UpdatePregnancy(doe);
    EXPECT_FALSE(herd->IsInstanceLive(elder));
    EXPECT_TRUE(herd->IsInstanceLive(stag));
    // The count falls from 3 to 2: the freed place is not filled by a young at the same visit, and
    // the pregnancy is used up all the same.
    EXPECT_EQ(herd->GetInstanceCount(), 2u);
    EXPECT_FALSE(HasTrait(herd, doe, Pregnant()));
}

TEST_F(SexTest, AHumanBirthPostsAndTheChildComesWhenTheBabyHasGrown)
{
    // The target is created before the birth, so that the post has somewhere to arrive and to be
    // logged.
    Notification(u"Birth");
    // Young starts at 5 instead of the default 0, because the length of the nursing is worked out
    // from it.
    CSexTestHerd* people = Herd(u"Entity:Human:Herd", u"People", 16, 5.0f);
    // Checked first, since an animal herd would bear a litter at once and the rest of the test
    // would fail for a misleading reason.
    ASSERT_EQ(people->GetKind(), kEntityKindHuman);
    CComponentSex& sex = people->GetSex();
    const uint16_t mother = Member(*people, kSexFemale, 25.0f, 10, 10);
    const uint16_t father = Member(*people, kSexMale, 26.0f, 12, 10);
    const uint32_t fatherHandle = people->GetInstanceHandle(father);
    SetTraitValue(people, mother, Pregnant(), 0.99f, fatherHandle);

    sex.UpdatePregnancy(mother);
    EXPECT_FALSE(HasTrait(people, mother, Pregnant()));
    EXPECT_TRUE(HasTrait(people, mother, Baby()));
    EXPECT_EQ(GetTraitKey(people, mother, Baby()), fatherHandle);
    EXPECT_EQ(people->GetInstanceCount(), 2u) << "no child before the baby has grown";
    EXPECT_EQ(m_Log.Take(u"Notification Birth"), 1u);

    // Nursing grows by (1/12) / (3 x 5) a visit: 180 visits.
    for (int visit = 0; visit < 179; ++visit)
        sex.UpdatePregnancy(mother);
    EXPECT_EQ(people->GetInstanceCount(), 2u);
    // Two visits instead of one: 180 rounded additions of 1/180 can end a hair below 1. If the
    // first visit already brought the child, the second must not bring another.
    sex.UpdatePregnancy(mother);
    sex.UpdatePregnancy(mother);
    ASSERT_EQ(people->GetInstanceCount(), 3u);
    EXPECT_FALSE(HasTrait(people, mother, Baby()));
    const uint16_t child = people->GetUsedIds()[2];
    EXPECT_EQ(sex.GetMother(child), people->GetInstanceHandle(mother));
    EXPECT_EQ(sex.GetFather(child), fatherHandle);
}

TEST_F(SexTest, FamilyAnswers)
{
    CSexTestHerd* herd = Herd(u"Entity:Animal:Herd", u"Deer", 16);
    CComponentSex& sex = herd->GetSex();
    // Three generations with a half sister and a stranger. The sister shares only the father with
    // the child, and grandmother and child are linked solely through the mother.
    const uint16_t grandmother = Member(*herd, kSexFemale, 90.0f, 10, 12);
    const uint16_t mother = Member(*herd, kSexFemale, 60.0f, 12, 12);
    const uint16_t father = Member(*herd, kSexMale, 60.0f, 14, 12);
    const uint16_t child = Member(*herd, kSexMale, 20.0f, 16, 12);
    const uint16_t sister = Member(*herd, kSexFemale, 21.0f, 18, 12);
    const uint16_t stranger = Member(*herd, kSexMale, 21.0f, 20, 12);
    const auto handle = [herd](uint16_t id) { return herd->GetInstanceHandle(id); };
    sex.SetMother(mother, handle(grandmother));
    sex.SetMother(child, handle(mother));
    sex.SetFather(child, handle(father));
    sex.SetFather(sister, handle(father));
    sex.SetPartner(mother, handle(father));

    // The rows fix some answers that are easy to miss: nobody is family to oneself, and a shared
    // father is enough for siblings, although CanMate looks at the mother alone. With the flag
    // set, the grandmother recognizes the child, but the child asking about her still gets no.
    const struct
    {
        uint16_t row;
        uint16_t other;
        bool grandparents;
        bool family;
    } cases[] = {
        {child, child, true, false},        {child, mother, false, true},     {mother, child, false, true},
        {child, sister, false, true},       {mother, father, false, true},    {child, stranger, true, false},
        {grandmother, child, false, false}, {grandmother, child, true, true}, {child, grandmother, true, false}};
    for (const auto& test : cases)
        EXPECT_EQ(sex.IsFamily(test.row, handle(test.other), test.grandparents), test.family)
            << test.row << " and " << test.other << (test.grandparents ? " with grandparents" : "");
}

TEST_F(SexTest, TheSavedRecordRoundTripsAndABrokenOneIsRepaired)
{
    CSexTestHerd* herd = Herd(u"Entity:Animal:Herd", u"Deer", 16);
    CComponentSex& sex = herd->GetSex();
    const uint16_t doe = Member(*herd, kSexFemale, 30.0f, 10, 10);
    const uint16_t stag = Member(*herd, kSexMale, 31.0f, 12, 10);
    const uint16_t fawn = Member(*herd, kSexFemale, 5.0f, 14, 10);
    const uint16_t buck = Member(*herd, kSexMale, 40.0f, 16, 10);
    sex.SetPartner(doe, herd->GetInstanceHandle(stag));
    sex.SetMother(fawn, herd->GetInstanceHandle(doe));
    SetTraitValue(herd, doe, Pregnant(), 0.4f, herd->GetInstanceHandle(stag));

    // Kept for the end of the test as well, where half of this sound record is loaded.
    const std::vector<uint8_t> record = Save(*herd);
    ASSERT_TRUE(Load(*herd, record));
    EXPECT_EQ(sex.GetSex(doe), kSexFemale);
    EXPECT_EQ(sex.GetSex(stag), kSexMale);
    EXPECT_EQ(sex.GetPartner(doe), herd->GetInstanceHandle(stag));
    EXPECT_EQ(sex.GetPartner(stag), herd->GetInstanceHandle(doe));
    EXPECT_EQ(sex.GetMother(fawn), herd->GetInstanceHandle(doe));
    EXPECT_FLOAT_EQ(GetTraitValue(herd, doe, Pregnant()), 0.4f);

    // A sex of 7, a partner that names nobody and a pregnancy that is no number: each is repaired.
    sex.SetSex(stag, 7);
    SetTraitValue(herd, doe, Pregnant(), std::numeric_limits<float>::quiet_NaN(), herd->GetInstanceHandle(stag));
    // A pregnancy on a male and without a father's handle: it is removed as a whole, whereas the
    // doe's broken value reads as 0 after the load.
    SetTraitValue(herd, buck, Pregnant(), 0.5f, kNoInstanceHandle);
    // Row 15 lies within the limit of 16 but holds nobody, so the link is well formed and still
    // has to be dropped.
    sex.SetMother(fawn, herd->GetInstanceHandle(15));
    const std::vector<uint8_t> broken = Save(*herd);
    ASSERT_TRUE(Load(*herd, broken));
    // Several faults in one record are reported once, not once for each row.
    EXPECT_EQ(m_Log.Take(u"did not hold together"), 1u);
    EXPECT_EQ(sex.GetSex(stag), kSexMale);
    EXPECT_EQ(sex.GetMother(fawn), kNoInstanceHandle);
    EXPECT_FALSE(HasTrait(herd, buck, Pregnant()));
    EXPECT_FLOAT_EQ(GetTraitValue(herd, doe, Pregnant()), 0.0f);
    // One more visit shows that the repaired value can be added to again; NaN would have survived
    // each step.
    sex.UpdatePregnancy(doe);
    EXPECT_FALSE(std::isnan(GetTraitValue(herd, doe, Pregnant())));

    // The links hold after a load: the partner's death frees her.
    herd->DestroyInstance(stag, nullptr, nullptr);
    EXPECT_EQ(sex.GetPartner(doe), kNoInstanceHandle);

    // A record cut short fails the read and leaves every row without a sex, not a crash.
    const std::vector<uint8_t> cut(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(record.size() / 2));
    EXPECT_FALSE(Load(*herd, cut));
    m_Log.Take(u"");
    // The column still has one entry for each of the 16 possible rows, so reading any id stays
    // within bounds after the failed load.
    EXPECT_EQ(sex.GetSexes().size(), 16u);
}

TEST_F(SexTest, TheFirstPopulationFindsItsParentsAmongTheOld)
{
    CSexTestHerd* herd = Herd(u"Entity:Animal:Herd", u"Deer", 16);
    CComponentSex& sex = herd->GetSex();
    // These two are the candidates for parents: both are past 60. The male of 30 added next is not
    // old and must be passed over.
    const uint16_t oldDoe = Member(*herd, kSexFemale, 70.0f, 10, 10);
    const uint16_t oldStag = Member(*herd, kSexMale, 72.0f, 12, 10);
    Member(*herd, kSexMale, 30.0f, 14, 10);
    // With every draw 0.5 a new instance starts 35 years old: an adult, whose mother must be old and
    // at least 20 years older. She has no partner yet: the old male becomes the father and her
    // partner.
    const uint16_t first = Place(*herd, 16, 10);
    ASSERT_NE(first, kNoInstanceId);
    ASSERT_EQ(herd->GetAge().GetStage(first), 2u);
    EXPECT_EQ(sex.GetMother(first), herd->GetInstanceHandle(oldDoe));
    EXPECT_EQ(sex.GetFather(first), herd->GetInstanceHandle(oldStag));
    EXPECT_EQ(sex.GetPartner(oldDoe), herd->GetInstanceHandle(oldStag));

    // The next one takes her partner as its father at once.
    sex.SetPartner(oldDoe, kNoInstanceHandle);
    const uint16_t oldBuck = Member(*herd, kSexMale, 75.0f, 18, 10);
    sex.SetPartner(oldDoe, herd->GetInstanceHandle(oldBuck));
    const uint16_t second = Place(*herd, 20, 10);
    EXPECT_EQ(sex.GetMother(second), herd->GetInstanceHandle(oldDoe));
    EXPECT_EQ(sex.GetFather(second), herd->GetInstanceHandle(oldBuck));
    // The fathers differ, oldStag and oldBuck, so it is the shared mother that makes these two
    // family.
    EXPECT_TRUE(sex.IsFamily(first, herd->GetInstanceHandle(second), false)) << "siblings by their mother";
}

TEST_F(SexTest, TheSweepVisitsOncePerCycleOnlyWhileTheKindAges)
{
    CSexTestHerd* herd = Herd(u"Entity:Animal:Herd", u"Deer", 16);
    CComponentSex& sex = herd->GetSex();
    const uint16_t doe = Member(*herd, kSexFemale, 30.0f, 10, 10);
    const uint16_t stag = Member(*herd, kSexMale, 31.0f, 12, 10);
    SetTraitValue(herd, doe, Pregnant(), 0.5f, herd->GetInstanceHandle(stag));

    // A multiplier of 0 stops the ageing, and pregnancies must stand still with it: the hour
    // message may not start a cycle.
    herd->GetAge().AgeMultiplierProperty().Set(0.0f);
    sex.OnEvent(kGameMessageHour, nullptr);
    EXPECT_EQ(sex.GetSweep().GetCount(), 0u) << "no cycle while the kind does not age";

    herd->GetAge().AgeMultiplierProperty().Set(1.0f);
    // The same message now starts a cycle that covers both animals.
    sex.OnEvent(kGameMessageHour, nullptr);
    EXPECT_FLOAT_EQ(sex.GetSweep().GetPeriod(), 540.0f);
    EXPECT_EQ(sex.GetSweep().GetCount(), 2u);
    // Sends one minute message for each unit of the period of 540, which is one full cycle.
    for (int minute = 0; minute < 540; ++minute)
        sex.OnEvent(kGameMessageMinute, nullptr);
    // The value grows by one step of 1/27, the result for a gestation of 9. A second visit in the
    // cycle would have added 2/27.
    EXPECT_FLOAT_EQ(GetTraitValue(herd, doe, Pregnant()), 0.5f + 1.0f / 27.0f) << "one visit a cycle";

    std::u16string text;
    sex.SetPartner(doe, herd->GetInstanceHandle(stag));
    sex.AppendDebugText(doe, text);
    // The text is compared exactly, including the space before the line break.
    EXPECT_EQ(text, u"Female Couple : #1 \n");
}

TEST_F(SexTest, ABodyCarriesThePregnancyOfTheOneWhoDied)
{
    CSexTestHerd* herd = Herd(u"Entity:Animal:Herd", u"Deer");
    CSexTestHerd* bodies = Herd(u"Entity:Animal:Body", u"DeerBodies");
    // The sexes and links are set on the living herd alone, so whatever the body shows below was
    // carried over at death.
    const uint16_t doe = Member(*herd, kSexFemale, 30.0f, 10, 10);
    const uint16_t stag = Member(*herd, kSexMale, 31.0f, 12, 10);
    const uint16_t mother = Member(*herd, kSexFemale, 70.0f, 14, 10);
    herd->GetSex().SetMother(doe, herd->GetInstanceHandle(mother));
    SetTraitValue(herd, doe, Pregnant(), 0.3f, herd->GetInstanceHandle(stag));
    herd->DestroyInstance(doe, bodies, u"Die");
    ASSERT_EQ(bodies->GetInstanceCount(), 1u);
    const uint16_t body = bodies->GetUsedIds()[0];
    EXPECT_EQ(bodies->GetSex().GetSex(body), kSexFemale);
    EXPECT_EQ(bodies->GetSex().GetMother(body), herd->GetInstanceHandle(mother));
    // The value and the key travel together. The key still names the stag in the living herd,
    // since he has not moved.
    EXPECT_FLOAT_EQ(GetTraitValue(bodies, body, Pregnant()), 0.3f);
    EXPECT_EQ(GetTraitKey(bodies, body, Pregnant()), herd->GetInstanceHandle(stag));
}

TEST_F(SexTest, ThePanelShowsAMothersStateAndForgetsTheFamilyWhenUnbound)
{
    CSexTestHerd* herd = Herd(u"Entity:Animal:Herd", u"Deer");
    CComponentSex& sex = herd->GetSex();
    const uint16_t doe = Member(*herd, kSexFemale, 30.0f, 10, 10);
    const uint16_t stag = Member(*herd, kSexMale, 31.0f, 12, 10);
    SetTraitValue(herd, doe, Pregnant(), 0.3f, herd->GetInstanceHandle(stag));
    CHandle panel = CreateNodeAtPath(CName(u"Group"), CName(u"Panel"), m_Root);
    m_Species.push_back(panel);
    // Creates the nodes of the panel under the paths the component fills; they are found by name,
    // so the spelling has to match.
    for (const char16_t* path : {u"Panel/Sex/Female/Pregnant", u"Panel/Sex/Female/Baby", u"Panel/Sex/Couple",
                                 u"Panel/Sex/Progeny", u"Panel/Sex/Sibling"})
        CreateNodeAtPath(CName(u"Group"), CName(path), m_Root);
    CNode* sexNode = panel.As<CNode>()->FindChild(CName(u"Sex")).As<CNode>();
    ASSERT_NE(sexNode, nullptr);
    CNode* female = sexNode->FindChild(CName(u"Female")).As<CNode>();
    CNode* pregnant = female->FindChild(CName(u"Pregnant")).As<CNode>();
    CNode* baby = female->FindChild(CName(u"Baby")).As<CNode>();
    // Each node starts in the opposite of its expected state, so the checks can pass only if the
    // message really switched it.
    for (CNode* node : {sexNode, female, pregnant})
        node->SetState(kStateDisabled);
    baby->SetState(kStateEnabled);

    // The panel travels as the message's word. The doe is pregnant but has no Baby trait, so one
    // node is switched on and the other off.
    sex.OnInstanceMessage(doe, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(panel.As<CNode>()));
    EXPECT_EQ(sexNode->GetStateIndex(), uint32_t(kStateEnabled));
    EXPECT_EQ(female->GetStateIndex(), uint32_t(kStateEnabled));
    EXPECT_EQ(pregnant->GetStateIndex(), uint32_t(kStateEnabled));
    EXPECT_EQ(baby->GetStateIndex(), uint32_t(kStateDisabled)) << "exactly while she nurses";

    // Unbinding comes before the panel is filled for another animal, so the doe's family does not
    // stay behind for the stag. Nothing is checked afterwards: both calls only have to run to
    // their end.
    sex.OnInstanceMessage(doe, kInstanceMessagePanelUnbound, kNoInstanceHandle, MessageWordOf(panel.As<CNode>()));
    sex.OnInstanceMessage(stag, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(panel.As<CNode>()));
}
