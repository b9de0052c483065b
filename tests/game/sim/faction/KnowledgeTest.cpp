// Knowledge and requirements: the named lookups, learning in its draws, known lists and shown
// values, a people's best member, the requirements with culture alternatives and the
// announcements of what became available.
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/work/TaskSet.h"
#include "tests/game/entity/DefinitionTestSupport.h"
#include "tests/support/VectorWriter.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"

#include <cstring>
#include <limits>

namespace
{
// A small world for knowledge tests: the real faction, whose instance 0 is the player's people,
// and a probe human carrying the trait, knowledge and link components. Values are set through
// SetTraitValue and read back through the components, and random results are fixed by filling
// Draws() before a call.
class KnowledgeTest : public DefinitionTest
{
protected:
    void SetUp() override
    {
        DefinitionTest::SetUp();
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Knowledge", u"", &CreateNewNode<CEntityKnowledge>, true);
        // Knowledge and culture entities are both held as CEntityTrait, because the tests treat
        // what a person or a people knows as trait values keyed by these definitions.
        m_Agriculture = Entity<CEntityTrait>(u"Entity:Knowledge", u"Knowledge/List/Agriculture/Entity");
        m_Fishing = Entity<CEntityTrait>(u"Entity:Knowledge", u"Knowledge/List/Fishing/Entity");
        m_Neolithic = Entity<CEntityTrait>(u"Entity:Culture", u"Culture/List/Neolithic/Entity");
        // Trait names are looked up through the world's global entity.
        Entity(u"Entity:Global", u"Global/Entity");
        m_Lack = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/RequirementLack/Entity");
        Def(u"Group:File", u"Trait/List/RequirementLack");

        m_Faction = Entity<CEntityFaction>(u"Entity:Faction", u"Faction");
        // The Create event brings instance 0 to life. The tests write the people's values to it
        // without making it themselves.
        m_Faction->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Human = Entity(u"Entity:Human:Alive", u"Human/Alive");
        // The components are attached before the instance is created, so the person starts out
        // with all three in place.
        Start(*m_Human, {&m_Traits, &m_Knowledge, &m_Link});
        m_Id = m_Human->CreateInstance(kNoInstanceHandle, 0);
    }
    void TearDown() override
    {
        // The link array lets go of its owner's links: before the tree goes.
        m_Link.SetOwner(nullptr);
        DefinitionTest::TearDown();
    }

    CEntityTrait* m_Agriculture = nullptr;
    CEntityTrait* m_Fishing = nullptr;
    CEntityTrait* m_Neolithic = nullptr;
    CEntityTrait* m_Lack = nullptr;
    CEntityFaction* m_Faction = nullptr;
    CProbeEntity* m_Human = nullptr;
    CComponentTrait m_Traits;
    CComponentKnowledge m_Knowledge;
    CComponentFactionLink m_Link;
    uint16_t m_Id = 0;
};
}

TEST_F(KnowledgeTest, ThePlayersPeopleKeepsItsKnowledgeAndCultureAsTraitValuesOfInstanceZero)
{
    // Knowledge and cultures are found by separate lookups. A name missing from the tree and a
    // null name both give null.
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
    // The trait value was set and not removed, so the answer below depends on the instance being
    // live.
    m_Faction->DestroyInstance(0, nullptr, nullptr);
    EXPECT_FALSE(PlayerFactionKnows(m_Agriculture)) << "no people, nothing known";
}

TEST_F(KnowledgeTest, ANewKnowledgeIsAcquiredWithAChanceThatFallsWithWhatIsKnown)
{
    // Speed 0, amount 1, age level 0, intelligence 1, two definitions known: 0.035 / 4 a call.
    SetTraitValue(m_Human, m_Id, m_Fishing, 0.5f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Id, m_Neolithic, 0.5f, kNoInstanceHandle);
    CEntityTrait* third = Entity<CEntityTrait>(u"Entity:Knowledge", u"Knowledge/List/Pottery/Entity");
    SetTraitValue(m_Human, m_Id, third, 0.5f, kNoInstanceHandle);
    ASSERT_EQ(m_Knowledge.GetKnown(m_Id).size(), 2u) << "cultures are not in the known list";
    // This is 0.00875. The cases put the second draw 1 percent above and below it: 0.0088375 fails
    // and 0.0086625 acquires.
    const float chance = 0.035f / 4.0f;
    struct Case
    {
        float r, r2;
        bool acquired;
        // The first draw is a gate: 0.21 fails it and ends the call after one draw, while 0.2
        // passes and leads to the second draw, which is compared with the chance.
        int draws;
    } cases[] = {{0.21f, 0.0f, false, 1}, {0.2f, chance * 1.01f, false, 2}, {0.2f, chance * 0.99f, true, 2}};
    for (const Case& c : cases)
    {
        // Each case must start without the knowledge, or Learn would be raising a known value
        // instead of trying to acquire a new one.
        RemoveTrait(m_Human, m_Id, m_Agriculture, kNoInstanceHandle);
        // The third value is a spare, and the draw count below shows that it isn't used.
        Draws() = {c.r, c.r2, 0.99f};
        DrawCount() = 0;
        m_Knowledge.Learn(m_Id, m_Agriculture, 1.0f, false);
        EXPECT_EQ(HasTrait(m_Human, m_Id, m_Agriculture), c.acquired) << c.r2;
        EXPECT_EQ(DrawCount(), c.draws + (c.acquired ? 0 : 0)) << c.r2;
    }
    // Acquired at 0; with no place to learn from, it stays there.
    EXPECT_FLOAT_EQ(GetTraitValue(m_Human, m_Id, m_Agriculture), 0.0f);
    EXPECT_EQ(m_Knowledge.GetKnown(m_Id).size(), 3u);
}

TEST_F(KnowledgeTest, ALearnerBehindItsPeopleCatchesUpSlowlyAndNeverPastIt)
{
    // The link makes the faction's instance 0 this person's people, whose value is the level to
    // catch up with.
    m_Link.SetGroup(m_Id, m_Faction->GetInstanceHandle(0));
    SetTraitValue(m_Faction, 0, m_Agriculture, 0.5f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Id, m_Agriculture, 0.3f, kNoInstanceHandle);
    // g2 is (0.49 + 0.125) * 2 = 1.23, so one call adds 1.23 * 0.00375 = 0.0046125 and the value
    // goes from 0.3 to 0.3046125.
    const float g2 = (0.7f * 0.7f + 0.125f) * 2.0f;
    Draws() = {0.1f};
    EXPECT_FLOAT_EQ(m_Knowledge.Learn(m_Id, m_Agriculture, 2.0f, false), 0.3f + g2 * 0.00375f);
    Draws() = {0.1f};
    const float before = GetTraitValue(m_Human, m_Id, m_Agriculture);
    // With the last argument true the same draw and amount leave the value as it was, so that flag
    // turns off learning from the people.
    EXPECT_FLOAT_EQ(m_Knowledge.Learn(m_Id, m_Agriculture, 2.0f, true), before) << "no catching up asked";
    Draws() = {0.1f};
    // An amount of 1000 would carry the value far past 0.5, which shows that the cap is applied to
    // the result and not to the amount.
    EXPECT_FLOAT_EQ(m_Knowledge.Learn(m_Id, m_Agriculture, 1000.0f, false), 0.5f) << "capped at the people's";
    Draws() = {0.1f};
    EXPECT_FLOAT_EQ(m_Knowledge.Learn(m_Id, m_Agriculture, 1000.0f, false), 0.5f)
        << "at the people's level and no place that teaches more";
    EXPECT_EQ(m_Knowledge.Learn(uint16_t(m_Id + 1), m_Agriculture, 1.0f, false), 0.0f) << "not live";
}

TEST_F(KnowledgeTest, KnownListsFollowTheEntriesAndShownValuesFollowDaily)
{
    SetTraitValue(m_Human, m_Id, m_Fishing, 0.6f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Id, m_Agriculture, 0.2f, kNoInstanceHandle);
    const std::vector<uint32_t>& known = m_Knowledge.GetKnown(m_Id);
    ASSERT_EQ(known.size(), 2u);
    EXPECT_LT(known[0], known[1]) << "ascending";
    // The shown value is kept apart from the real one: it stays 0 although the person already has
    // 0.6, until CopyShownValues brings it level.
    EXPECT_FLOAT_EQ(m_Knowledge.GetShownValue(m_Id, m_Fishing), 0.0f);
    m_Knowledge.CopyShownValues(m_Id);
    EXPECT_FLOAT_EQ(m_Knowledge.GetShownValue(m_Id, m_Fishing), 0.6f);
    SetTraitValue(m_Human, m_Id, m_Fishing, 1.0f, kNoInstanceHandle);
    m_Knowledge.SmoothShownValues(m_Id);
    // Smoothing closes 0.084 of the gap: 0.6 + 0.4 * 0.084 = 0.6336. Agriculture has no gap and
    // stays at 0.2.
    EXPECT_FLOAT_EQ(m_Knowledge.GetShownValue(m_Id, m_Fishing), 0.6f + 0.4f * 0.084f);
    EXPECT_FLOAT_EQ(m_Knowledge.GetShownValue(m_Id, m_Agriculture), 0.2f);

    // A day of the sweep visits every person once.
    m_Human->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
    // 1440 minutes make a full day. One visit takes the shown value from 0.6336 to about 0.6644,
    // and a second visit would take it to about 0.6926, so the check also catches a person visited
    // twice.
    for (int minute = 0; minute < 1440; ++minute)
        m_Human->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(m_Knowledge.GetShownValue(m_Id, m_Fishing), 0.6336f + (1.0f - 0.6336f) * 0.084f);

    // The known and shown lists run in parallel. Dropping one entry must remove the same place
    // from both, or Agriculture would be left with Fishing's shown value.
    RemoveTrait(m_Human, m_Id, m_Fishing, kNoInstanceHandle);
    ASSERT_EQ(m_Knowledge.GetKnown(m_Id).size(), 1u);
    EXPECT_EQ(m_Knowledge.GetKnown(m_Id)[0], m_Agriculture->GetTraitHandle());
    EXPECT_FLOAT_EQ(m_Knowledge.GetShown(m_Id)[0], 0.2f) << "the shown value moved with its definition";
}

TEST_F(KnowledgeTest, TheKnowledgeRecordSurvivesSaveAndADamagedOneIsRefused)
{
    SetTraitValue(m_Human, m_Id, m_Fishing, 0.6f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Id, m_Agriculture, 0.2f, kNoInstanceHandle);
    m_Knowledge.CopyShownValues(m_Id);
    CVectorWriter writer;
    m_Knowledge.OnEvent(kGameMessageWrite, &writer);
    // These are copies, not references, because the Create event below empties the lists they are
    // compared with.
    const std::vector<uint32_t> known = m_Knowledge.GetKnown(m_Id);
    const std::vector<float> shown = m_Knowledge.GetShown(m_Id);
    // Another name for the same component: it is emptied by the Create event and then filled again
    // from its own record.
    CComponentKnowledge& loaded = m_Knowledge;
    loaded.OnEvent(kGameMessageCreate, nullptr);
    ASSERT_TRUE(loaded.GetKnown(m_Id).empty());
    {
        CMemoryReader reader(writer.data.data(), writer.data.size());
        loaded.OnEvent(kGameMessageRead, &reader);
    }
    EXPECT_EQ(loaded.GetKnown(m_Id), known);
    EXPECT_EQ(loaded.GetShown(m_Id), shown);

    // The same record with the known list swapped is out of order: nothing is kept.
    std::vector<uint8_t> bytes = writer.data;
    const uint32_t a = known[0], b = known[1];
    // The two handles are searched for as neighbouring bytes at any offset, so the test needs no
    // knowledge of the record's layout. The bound keeps both four-byte compares inside the buffer.
    for (size_t i = 0; i + 8 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], &a, 4) == 0 && std::memcmp(&bytes[i + 4], &b, 4) == 0)
        {
            std::memcpy(&bytes[i], &b, 4);
            std::memcpy(&bytes[i + 4], &a, 4);
            break;
        }
    CMemoryReader reader(bytes.data(), bytes.size());
    // The component still holds the good lists from the read before, so the empty result shows
    // that a refused record clears them too.
    loaded.OnEvent(kGameMessageRead, &reader);
    EXPECT_TRUE(loaded.GetKnown(m_Id).empty());
}

TEST_F(KnowledgeTest, APeopleKeepsItsBestMembersValue)
{
    CProbeEntity* other = Entity(u"Entity:Human:Alive", u"Human/Other");
    CComponentTrait traits;
    CComponentKnowledge knowledge;
    CComponentFactionLink link;
    Start(*other, {&traits, &knowledge, &link});
    const uint16_t second = other->CreateInstance(kNoInstanceHandle, 0);
    // The links alone are enough for the people's value to rise to 0.6 below, before either person
    // is added to the faction's group.
    m_Link.SetGroup(m_Id, m_Faction->GetInstanceHandle(0));
    link.SetGroup(second, m_Faction->GetInstanceHandle(0));

    // The people's value rises with any member.
    SetTraitValue(m_Human, m_Id, m_Agriculture, 0.4f, kNoInstanceHandle);
    SetTraitValue(other, second, m_Agriculture, 0.6f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Faction, 0, m_Agriculture), 0.6f);
    SetTraitValue(m_Human, m_Id, m_Agriculture, 0.3f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Faction, 0, m_Agriculture), 0.6f) << "another member's loss changes nothing";
    // Now both are listed as members as well. The best value can then fall: when the holder of 0.6
    // drops to 0.1, the people's value becomes the 0.3 of the other.
    for (const uint32_t member : {m_Human->GetInstanceHandle(m_Id), other->GetInstanceHandle(second)})
        m_Faction->GetGroup().AddMember(0, member);
    SetTraitValue(other, second, m_Agriculture, 0.1f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Faction, 0, m_Agriculture), 0.3f) << "the best falls back to the next";
    RemoveTrait(m_Human, m_Id, m_Agriculture, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Faction, 0, m_Agriculture), 0.1f);
    other->DestroyInstance(second, nullptr, nullptr);
    // These components are locals while their entity stays in the tree, so they are detached
    // before they go out of scope.
    for (CComponent* component : std::initializer_list<CComponent*>{&traits, &knowledge, &link})
        component->SetOwner(nullptr);
}

TEST_F(KnowledgeTest, AGroupLosesItsBestWhenTheMemberHoldingItLeaves)
{
    // The group here is a plain object with trait, knowledge and group components, so the best
    // value is kept for a group that is no faction.
    CProbeEntity* groupEntity = Entity(u"Entity:Object", u"Band");
    CComponentTrait traits;
    CComponentKnowledge knowledge;
    CComponentGroup group;
    Start(*groupEntity, {&traits, &knowledge, &group});
    const uint16_t band = groupEntity->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t second = m_Human->CreateInstance(kNoInstanceHandle, 0);
    SetTraitValue(m_Human, m_Id, m_Agriculture, 0.7f, kNoInstanceHandle);
    SetTraitValue(m_Human, second, m_Agriculture, 0.4f, kNoInstanceHandle);
    group.AddMember(band, m_Human->GetInstanceHandle(second));
    EXPECT_FLOAT_EQ(GetTraitValue(groupEntity, band, m_Agriculture), 0.4f);
    group.AddMember(band, m_Human->GetInstanceHandle(m_Id));
    EXPECT_FLOAT_EQ(GetTraitValue(groupEntity, band, m_Agriculture), 0.7f);
    // The leaving member holds 0.4 and the group 0.7, so the best is still held by the one who
    // stays.
    group.RemoveMember(band, m_Human->GetInstanceHandle(second));
    EXPECT_FLOAT_EQ(GetTraitValue(groupEntity, band, m_Agriculture), 0.7f) << "not the best: nothing changes";
    group.RemoveMember(band, m_Human->GetInstanceHandle(m_Id));
    // The entry itself is gone; it isn't left behind with the value 0.
    EXPECT_FALSE(HasTrait(groupEntity, band, m_Agriculture)) << "nobody left knows it";
    groupEntity->DestroyInstance(band, nullptr, nullptr);
    for (CComponent* component : std::initializer_list<CComponent*>{&traits, &knowledge, &group})
        component->SetOwner(nullptr);
}

TEST_F(KnowledgeTest, AKnowledgeAndOneOfTwoCulturesMustBeHeldAtTheirThresholds)
{
    CEntityTrait* mesolithic = Entity<CEntityTrait>(u"Entity:Culture", u"Culture/List/Mesolithic/Entity");
    CComponentRequirement requirement;
    ASSERT_TRUE(requirement.AddRequired(m_Agriculture, 0.3f));
    ASSERT_TRUE(requirement.AddRequired(mesolithic, 0.5f));
    ASSERT_TRUE(requirement.AddRequired(m_Neolithic, 0.5f));
    // A second entry for the same trait is refused even with another threshold, so the 0.3 from
    // above stays in force.
    EXPECT_FALSE(requirement.AddRequired(m_Agriculture, 0.1f)) << "once";
    EXPECT_FALSE(requirement.AddRequired(nullptr));
    struct Case
    {
        float k, a, b;
        // The knowledge is needed and one of the cultures is enough. 0.29 fails although both
        // cultures stand at 0.6, two cultures at 0.4 don't add up, and a value exactly at its
        // threshold counts, as 0.3 and 0.5 show.
        bool met;
    } cases[] = {{0.3f, 0.0f, 0.6f, true}, {0.29f, 0.6f, 0.6f, false}, {0.3f, 0.4f, 0.4f, false},
                 {0.3f, 0.5f, 0.0f, true}};
    for (const Case& c : cases)
    {
        SetTraitValue(m_Faction, 0, m_Agriculture, c.k, kNoInstanceHandle);
        SetTraitValue(m_Faction, 0, mesolithic, c.a, kNoInstanceHandle);
        SetTraitValue(m_Faction, 0, m_Neolithic, c.b, kNoInstanceHandle);
        EXPECT_EQ(requirement.IsMet(m_Faction), c.met) << c.k << " " << c.a << " " << c.b;
        EXPECT_EQ(requirement.IsMetFor(m_Faction, 0), c.met) << c.k << " " << c.a << " " << c.b;
        // Checks the people but writes the result to the person: a missing need leaves a lack
        // entry in the person's traits, and a met requirement removes it.
        EXPECT_EQ(requirement.UpdateRequirementLack(m_Faction, m_Human, m_Id, kNoInstanceHandle), c.met);
        // One "RequirementLack" entry at most, under the last requirement missing.
        int entries = 0;
        for (const CTraitEntry& entry : m_Traits.GetRow(m_Id))
            entries += CComponentTrait::GetTraitOf(entry) == m_Lack;
        EXPECT_EQ(entries, c.met ? 0 : 1);
    }
    // Extras count as held.
    SetTraitValue(m_Faction, 0, m_Agriculture, 0.0f, kNoInstanceHandle);
    EXPECT_FALSE(requirement.IsMet(m_Faction));
    // The two lists go together, handle by handle. The last case left Mesolithic at 0.5, so
    // Agriculture at 0.3 is the one thing still to be supplied.
    EXPECT_TRUE(requirement.IsMet(m_Faction, {m_Agriculture->GetTraitHandle()}, {0.3f}));

    // Only the first pair, then every pair.
    EXPECT_FALSE(requirement.UpdateRequirementLack(m_Faction, m_Human, m_Id, 1));
    EXPECT_EQ(GetTraitKey(m_Human, m_Id, m_Lack), m_Agriculture->GetTraitHandle());

    // A person meets a culture requirement by its own culture's entry when it carries traits.
    SetTraitValue(m_Human, m_Id, m_Agriculture, 0.3f, kNoInstanceHandle);
    // The person now has the knowledge at its threshold but no culture entry. The people's
    // Mesolithic at 0.5 doesn't stand in for it.
    EXPECT_FALSE(requirement.IsMetFor(m_Human, m_Id));

    // God mode meets everything and clears the lack.
    CHandle godNode = CreateNodeAtPath(CName(u"Group"), CName(u"Tarvion/Debug/Property/GodMode"), m_Root);
    CNode* god = godNode.As<CNode>();
    // The property is a local added to the node by pointer, so it has to be removed at the end of
    // the test, before it goes out of scope.
    CPropertyBool on(u"Value", true, 0);
    god->AddProperty(&on);
    EXPECT_TRUE(requirement.IsMet(m_Faction));
    EXPECT_TRUE(requirement.IsMetFor(m_Faction, 0));
    EXPECT_TRUE(requirement.UpdateRequirementLack(m_Faction, m_Human, m_Id, kNoInstanceHandle));
    EXPECT_FALSE(HasTrait(m_Human, m_Id, m_Lack));
    god->RemoveProperty(&on);
}

TEST_F(KnowledgeTest, CompletionAndTrainingLookAtTheKnowledgeOfTheRequirements)
{
    CEntityTrait* pottery = Entity<CEntityTrait>(u"Entity:Knowledge", u"Knowledge/List/Pottery/Entity");
    CComponentRequirement requirement;
    EXPECT_FLOAT_EQ(requirement.GetCompletion(m_Human, m_Id), 0.0f) << "nothing needed";
    requirement.AddRequired(m_Agriculture, 0.9f);
    requirement.AddRequired(pottery, 0.9f);
    requirement.AddRequired(m_Neolithic, 0.9f);
    SetTraitValue(m_Human, m_Id, m_Agriculture, 0.4f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Id, pottery, 0.6f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Id, m_Neolithic, 0.5f, kNoInstanceHandle);
    // The mean of the held values, (0.4 + 0.6) / 2. The 0.9 thresholds don't enter into it, or the
    // result would be about 0.56.
    EXPECT_FLOAT_EQ(requirement.GetCompletion(m_Human, m_Id), 0.5f);
    EXPECT_FLOAT_EQ(requirement.GetCompletion(nullptr, 0), 0.0f);

    // Training: one try per knowledge (both fail their first draw), the culture untouched.
    Draws() = {0.5f, 0.5f};
    // Counting starts after the setup, so the 2 expected below are the draws of TrainKnowledge
    // alone: one for each knowledge and none for the culture.
    DrawCount() = 0;
    requirement.TrainKnowledge(m_Human, m_Id, 2.0f, 0.5f);
    EXPECT_EQ(DrawCount(), 2);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Human, m_Id, m_Neolithic), 0.5f);
}

TEST_F(KnowledgeTest, ThePeoplesNewKnowledgeAnnouncesWhatBecameAvailable)
{
    CProbeEntity* hut = Entity(u"Entity:Object", u"Construction/Hut/Entity");
    CComponentRequirement requirement;
    requirement.AddRequired(m_Agriculture, 0.2f);
    // The owner ties the requirement to the hut, which is how the hut comes to be listed as
    // available below.
    requirement.SetOwner(hut);
    std::vector<uint32_t> available;
    SnapshotAvailableDefinitions(*m_Faction, 0, available);
    EXPECT_TRUE(available.empty());
    SetTraitValue(m_Faction, 0, m_Agriculture, 0.25f, kNoInstanceHandle);
    // Compares the present state with the earlier snapshot and returns the number of differences.
    // A fresh snapshot is taken afterwards, so the same change isn't counted twice.
    EXPECT_EQ(AnnounceAvailabilityChanges(*m_Faction, 0, available), 1u);
    SnapshotAvailableDefinitions(*m_Faction, 0, available);
    ASSERT_EQ(available.size(), 1u);
    // A definition is listed by its entity type with no instance, which tells it apart from a hut
    // that has been built.
    EXPECT_EQ(available[0], MakeInstanceHandle(hut->GetEntityTypeId(), kNoInstanceId));
    EXPECT_EQ(AnnounceAvailabilityChanges(*m_Faction, 0, available), 0u);
    // 0.1 is below the needed 0.2, so the hut drops out again, and a loss counts as a change just
    // as a gain does.
    SetTraitValue(m_Faction, 0, m_Agriculture, 0.1f, kNoInstanceHandle);
    EXPECT_EQ(AnnounceAvailabilityChanges(*m_Faction, 0, available), 1u) << "lost";
    std::vector<uint32_t> none;
    SnapshotAvailableDefinitions(*m_Human, m_Id, none);
    EXPECT_TRUE(none.empty()) << "only the player's people";

    // Available while instances stand, even when no longer met.
    EXPECT_FALSE(CComponentRequirement::IsAvailableToPlayer(hut));
    // The knowledge is still at 0.1, so the standing hut alone makes the definition available.
    const uint16_t standing = hut->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_TRUE(CComponentRequirement::IsAvailableToPlayer(hut));
    hut->DestroyInstance(standing, nullptr, nullptr);
    // The requirement is a local and the hut stays in the tree, so the tie is cut before the
    // requirement goes away.
    requirement.SetOwner(nullptr);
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
    // The policy values were set after the Create event, and this Minute event is what takes them
    // into the priority.
    set.OnEvent(kGameMessageMinute, nullptr);
    // No map: no daylight, the whole common share.
    EXPECT_FLOAT_EQ(set.GetPriorityValue(0), CComponentTaskSet::ComputeLaborPriority(0.5f, 0.8f, 0.0f));
    // The line above only compares two results of the same formula. The fixed 2.0 also catches a
    // change in the formula itself.
    EXPECT_FLOAT_EQ(set.GetPriorityValue(0), 2.0f);
    set.SetOwner(nullptr);
}

TEST_F(KnowledgeTest, TheRequirementPanelShowsEachNeedAgainstWhatThePeopleHolds)
{
    const auto ui = [](const char16_t* type, const char16_t* path) {
        return CreateNodeAtPath(CName(type), CName(path), GetRootNode()).As<CNode>();
    };
    ui(u"Group:File", u"Ui/NeedMaster");
    ui(u"Reference", u"Ui/NeedMaster/Main");
    CNode* panel = ui(u"Group", u"Ui/Panel");
    auto* completed = dynamic_cast<CBool*>(ui(u"Bool", u"Ui/Panel/Requirement/Completed"));
    auto* pool = dynamic_cast<CGroupClone*>(ui(u"Group:Clone", u"Ui/Panel/Requirement/Pool"));
    ASSERT_TRUE(panel && completed && pool);
    // The pool copies its items from this master, so the link has to be set before the first
    // message that fills the panel.
    pool->AssetProperty().SetLinkText(u"/Ui/NeedMaster");

    CComponentRequirement requirement;
    requirement.AddRequired(m_Agriculture, 0.3f);
    requirement.AddRequired(m_Neolithic, 0.5f);
    SetTraitValue(m_Faction, 0, m_Agriculture, 0.4f, kNoInstanceHandle);
    // The requirement has no owner here, and the message carries only the panel. What is held
    // comes from the player's people, where Agriculture at 0.4 meets 0.3 and Neolithic has no
    // value.
    requirement.OnInstanceMessage(0, kInstanceMessageFillUi, 0, MessageWordOf(panel));
    EXPECT_FALSE(completed->ValueProperty().Get()) << "the culture is missing";
    // One item a need, tagged by its place in the list.
    EXPECT_TRUE(pool->FindByTag(0).IsAlive());
    EXPECT_TRUE(pool->FindByTag(1).IsAlive());
    EXPECT_FALSE(pool->FindByTag(2).IsAlive());
    SetTraitValue(m_Faction, 0, m_Neolithic, 0.5f, kNoInstanceHandle);
    // The refresh works the needs out again on the same panel, so the culture set just before
    // turns the result to completed.
    requirement.OnInstanceMessage(0, kInstanceMessageFillPanel, 0, MessageWordOf(panel));
    EXPECT_TRUE(completed->ValueProperty().Get());
    // Unbinding has to disable the items the pool handed out, so that none stays on show for a
    // panel no longer in use.
    requirement.OnInstanceMessage(0, kInstanceMessagePanelUnbound, 0, MessageWordOf(panel));
    EXPECT_TRUE(pool->IsAllDisabled());
}
