// Knowledge, cultures and requirements: the named lookups, the player's people holding them as
// trait values of its instance 0, learning by chance, and the requirements over both.
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/work/TaskSet.h"
#include "tests/game/entity/DefinitionTestSupport.h"

#include <limits>

namespace
{
class KnowledgeTest : public DefinitionTest
{
protected:
    void SetUp() override
    {
        DefinitionTest::SetUp();
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Knowledge", u"", &CreateNewNode<CEntityKnowledge>, true);
        m_Agriculture = Entity<CEntityTrait>(u"Entity:Knowledge", u"Knowledge/List/Agriculture/Entity");
        m_Fishing = Entity<CEntityTrait>(u"Entity:Knowledge", u"Knowledge/List/Fishing/Entity");
        m_Neolithic = Entity<CEntityTrait>(u"Entity:Culture", u"Culture/List/Neolithic/Entity");
        // Trait names are looked up through the world's global entity.
        Entity(u"Entity:Global", u"Global/Entity");
        m_Lack = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/RequirementLack/Entity");
        Def(u"Group:File", u"Trait/List/RequirementLack");

        m_Faction = Entity<CEntityFaction>(u"Entity:Faction", u"Faction");
        m_Faction->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Human = Entity(u"Entity:Human:Alive", u"Human/Alive");
        Start(*m_Human, {&m_Traits, &m_Knowledge});
        m_Id = m_Human->CreateInstance(kNoInstanceHandle, 0);
    }

    CEntityTrait* m_Agriculture = nullptr;
    CEntityTrait* m_Fishing = nullptr;
    CEntityTrait* m_Neolithic = nullptr;
    CEntityTrait* m_Lack = nullptr;
    CEntityFaction* m_Faction = nullptr;
    CProbeEntity* m_Human = nullptr;
    CComponentTrait m_Traits;
    CComponentKnowledge m_Knowledge;
    uint16_t m_Id = 0;
};
}

TEST_F(KnowledgeTest, ThePlayersPeopleKeepsItsKnowledgeAndCultureAsTraitValuesOfInstanceZero)
{
    EXPECT_EQ(FindKnowledge(u"Agriculture"), m_Agriculture);
    EXPECT_EQ(FindKnowledge(u"Fishing"), m_Fishing);
    EXPECT_EQ(FindCultureTrait(u"Neolithic"), m_Neolithic);
    EXPECT_EQ(FindKnowledge(u"Hunting"), nullptr) << "not in this tree";
    EXPECT_EQ(FindKnowledge(nullptr), nullptr);

    ASSERT_TRUE(m_Faction->IsInstanceLive(0));
    ASSERT_EQ(GetTraitComponent(m_Faction), &m_Faction->GetTraits()) << "the faction carries its own traits";
    EXPECT_FALSE(PlayerFactionKnows(m_Agriculture));
    SetTraitValue(m_Faction, 0, m_Agriculture, 0.3f, kNoInstanceHandle);
    SetTraitValue(m_Faction, 0, m_Neolithic, 1.0f, kNoInstanceHandle);
    EXPECT_TRUE(PlayerFactionKnows(m_Agriculture));
    EXPECT_TRUE(PlayerFactionKnows(m_Neolithic));
    EXPECT_FALSE(PlayerFactionKnows(m_Fishing));
    EXPECT_FALSE(PlayerFactionKnows(nullptr));
    m_Faction->DestroyInstance(0, nullptr, nullptr);
    EXPECT_FALSE(PlayerFactionKnows(m_Agriculture)) << "no people, nothing known";
}

TEST_F(KnowledgeTest, LearningRaisesTheKnowledgeOnlyByChanceAndUpToOne)
{
    EXPECT_EQ(m_Knowledge.LearnWithDraw(m_Id, m_Agriculture, 4.0f, false, 0.2f), 0.0f);
    EXPECT_FALSE(HasTrait(m_Human, m_Id, m_Agriculture)) << "a failed draw acquires nothing";
    EXPECT_FLOAT_EQ(m_Knowledge.LearnWithDraw(m_Id, m_Agriculture, 4.0f, false, 0.19f), 4.0f * kKnowledgeLearnStep);
    EXPECT_FLOAT_EQ(m_Knowledge.LearnWithDraw(m_Id, m_Agriculture, 3.0f, false, 0.0f), 7.0f * kKnowledgeLearnStep)
        << "larger amounts teach more";
    EXPECT_FLOAT_EQ(m_Knowledge.LearnWithDraw(m_Id, m_Agriculture, 1000.0f, false, 0.0f), 1.0f);

    // A bad amount still lets the learner meet the knowledge, at 0.
    for (const float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f})
    {
        RemoveTrait(m_Human, m_Id, m_Fishing, kNoInstanceHandle);
        EXPECT_EQ(m_Knowledge.LearnWithDraw(m_Id, m_Fishing, bad, false, 0.0f), 0.0f);
        EXPECT_TRUE(HasTrait(m_Human, m_Id, m_Fishing)) << bad;
    }
    EXPECT_EQ(m_Knowledge.LearnWithDraw(uint16_t(m_Id + 1), m_Fishing, 1.0f, false, 0.0f), 0.0f) << "not live";
    EXPECT_EQ(m_Knowledge.LearnWithDraw(m_Id, nullptr, 1.0f, false, 0.0f), 0.0f);

    Draws() = {0.1f};
    EXPECT_FLOAT_EQ(m_Knowledge.Learn(m_Id, m_Fishing, 2.0f, false), 2.0f * kKnowledgeLearnStep);
    EXPECT_EQ(DrawCount(), 1) << "one draw of the game's chance a call";
}

TEST_F(KnowledgeTest, SpeakingDoesNotTeachThoseBehindThePeople)
{
    SetTraitValue(m_Faction, 0, m_Agriculture, 0.5f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Id, m_Agriculture, 0.1f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(m_Knowledge.LearnWithDraw(m_Id, m_Agriculture, 0.5f, true, 0.0f), 0.1f);
    EXPECT_FLOAT_EQ(m_Knowledge.LearnWithDraw(m_Id, m_Agriculture, 0.5f, false, 0.0f), 0.1f + 0.5f * kKnowledgeLearnStep);
    SetTraitValue(m_Human, m_Id, m_Agriculture, 0.6f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(m_Knowledge.LearnWithDraw(m_Id, m_Agriculture, 0.5f, true, 0.0f), 0.6f + 0.5f * kKnowledgeLearnStep)
        << "those ahead go on learning";
}

TEST_F(KnowledgeTest, RequirementsHoldForThePeopleAndMeasureAPerson)
{
    CComponentRequirement requirement;
    EXPECT_TRUE(requirement.IsMet(m_Faction)) << "nothing needed";
    EXPECT_FLOAT_EQ(requirement.GetCompletion(m_Human, m_Id), 1.0f);
    EXPECT_TRUE(requirement.AddRequired(m_Neolithic));
    EXPECT_TRUE(requirement.AddRequired(m_Agriculture));
    EXPECT_FALSE(requirement.AddRequired(m_Agriculture)) << "once";
    EXPECT_FALSE(requirement.AddRequired(nullptr));

    const uint32_t key = m_Agriculture->GetTraitHandle();
    EXPECT_FALSE(requirement.UpdateRequirementLack(m_Faction, m_Human, m_Id, key));
    EXPECT_EQ(FindTraitIndex(m_Human, m_Id, m_Lack), 0);
    EXPECT_EQ(GetTraitKey(m_Human, m_Id, m_Lack), key);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Human, m_Id, m_Lack), 1.0f);
    SetTraitValue(m_Faction, 0, m_Neolithic, 1.0f, kNoInstanceHandle);
    EXPECT_FALSE(requirement.IsMet(m_Faction)) << "every need must hold";
    SetTraitValue(m_Faction, 0, m_Agriculture, 0.01f, kNoInstanceHandle);
    EXPECT_TRUE(requirement.UpdateRequirementLack(m_Faction, m_Human, m_Id, key));
    EXPECT_FALSE(HasTrait(m_Human, m_Id, m_Lack));
    EXPECT_FALSE(requirement.IsMet(nullptr));

    SetTraitValue(m_Human, m_Id, m_Neolithic, 3.0f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Id, m_Agriculture, 0.5f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(requirement.GetCompletion(m_Human, m_Id), 0.75f) << "each need counts up to 1";
    EXPECT_FLOAT_EQ(requirement.GetCompletion(nullptr, 0), 0.0f);

    // Training teaches the knowledge needed, not the culture.
    Draws() = {0.0f, 0.0f};
    requirement.TrainKnowledge(m_Human, m_Id, 2.0f, 0.5f);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Human, m_Id, m_Agriculture), 0.5f + kKnowledgeLearnStep);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Human, m_Id, m_Neolithic), 3.0f);
    EXPECT_EQ(DrawCount(), 1);
}

TEST_F(KnowledgeTest, TheFactionsTaskSetReadsBothLaborPoliciesFromThePeoplesOwnTraits)
{
    CEntityTrait* policies[2] = {};
    const char16_t* names[2] = {u"LaborTime", u"LaborCommon"};
    for (int i = 0; i < 2; ++i)
    {
        policies[i] = Entity<CEntityTrait>(u"Entity:Trait", std::u16string(u"Policy/List/") + names[i] + u"/Entity");
        Def(u"Group:File", std::u16string(u"Policy/List/") + names[i]);
    }
    CComponentTaskSet set;
    set.SetOwner(m_Faction);
    set.OnEvent(kGameMessageCreate, nullptr);
    SetTraitValue(m_Faction, 0, policies[0], 0.5f, kNoInstanceHandle);
    SetTraitValue(m_Faction, 0, policies[1], 0.8f, kNoInstanceHandle);
    set.OnEvent(kGameMessageMinute, nullptr);
    // No map: no daylight, the whole common share.
    EXPECT_FLOAT_EQ(set.GetPriorityValue(0), CComponentTaskSet::ComputeLaborPriority(0.5f, 0.8f, 0.0f));
    EXPECT_FLOAT_EQ(set.GetPriorityValue(0), 2.0f);
    set.SetOwner(nullptr);
}
