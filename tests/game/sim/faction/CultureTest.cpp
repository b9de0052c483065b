// Cultures with real people: the mix of a group follows its adults, the choice at birth, the
// fall-back to the people's culture, the refused creation, and the era achievement.
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include "game/sim/faction/Achievements.h"
#include "game/sim/faction/Culture.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Group.h"
#include "game/sim/world/World.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Names passed to the unlock service, in order. Global because the lambda given to the service
// captures nothing.
std::vector<std::string> g_CultureUnlocks;

// Two cultures, A and B, a trait that links a mother to the father of her child, and a people
// whose instance 0 stands for the player's. Person() makes members with a known culture and age,
// the tests add them to Tribe(), and the people's own culture component then shows the result.
class CultureTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Culture", u"", &CreateNewNode<CEntityCulture>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        // Traits are found from the planet, in folders of their own.
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        MakeDefinition<CNode>(u"Entity:Global", u"Tarvion/Entity/Global");
        MakeDefinition<CNode>(u"Group:File", u"Tarvion/Entity/Trait/List/Baby");
        m_Baby = MakeDefinition<CEntityTrait>(u"Entity:Trait", u"Tarvion/Entity/Trait/List/Baby/Entity");
        m_A = MakeDefinition<CEntityCulture>(u"Entity:Culture", u"Tarvion/Entity/Culture/List/Mesolithic/Entity");
        m_B = MakeDefinition<CEntityCulture>(u"Entity:Culture", u"Tarvion/Entity/Culture/List/Neolithic/Entity");
        m_People = Make<CEntityFaction>(u"Entity:Faction", u"Tarvion/Entity/Faction/Entity", 2);
        // A failed assertion leaves SetUp() at once, so TearDown() has to cope with a half-built
        // fixture.
        ASSERT_TRUE(m_A && m_B && m_Baby && m_People && m_People->IsInstanceLive(0));
        // The people carry a culture component as the faction will; its rows are made here.
        AttachEmbeddedComponents(*m_People, {&m_PeopleCulture}, m_Attached);
        // The people's instance 0 is already live and this component joined later, so the create
        // event is sent to it directly.
        m_PeopleCulture.OnEvent(kGameMessageCreate, nullptr);
        // An age level is a share of this scale: 30 years is level 0.3. Person() divides by the
        // same 100, so the two must change together.
        Alive()->GetAge().ScaleProperty().Set(100.0f);
        // The second bound, 20 years, is where the tests expect adults to begin: people of 30 and
        // 25 count, one of 10 does not.
        Alive()->GetAge().AgeStageProperty().Set(F32X3{5.0f, 20.0f, 60.0f});
        Alive()->GetAge().AgeMultiplierProperty().Set(1.0f);
        g_CultureUnlocks.clear();
        SetAchievementServices({[](const char* name) { g_CultureUnlocks.emplace_back(name); }, nullptr});
    }
    void TearDown() override
    {
        SetAchievementServices({});
        // Null if SetUp() stopped early. The culture component belongs to the fixture, so it is
        // taken off the people before the base class tears down.
        if (m_People != nullptr)
            DetachEmbeddedComponents(*m_People, m_Attached);
        CreatureTest::TearDown();
    }

    template <class TEntity>
    TEntity* MakeDefinition(const char16_t* type, const char16_t* path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        m_Made.push_back(node);
        if (CNode* made = node.As<CNode>())
            made->SetState(kStateEnabled);
        // Null if the node could not be made as a TEntity, so callers check the result.
        return node.As<TEntity>();
    }
    // The mix of a person or group is keyed by these handles, and their order also settles ties in
    // a tally.
    uint32_t Handle(CEntityCulture* culture) const { return culture->GetTraitHandle(); }
    /// A person of the culture (its whole mix) and age.
    uint16_t Person(CEntityCulture* culture, float years)
    {
        // Spawning picks a culture and a mix by the rules for newcomers, and fails if it finds
        // none. Both are overwritten below, so the result does not depend on that choice.
        const uint16_t id = SpawnPerson();
        if (id == kNoInstanceId)
            return id;
        Alive()->GetAge().SetAgeLevel(id, years / 100.0f);
        Alive()->GetCulture().SetCulture(id, culture);
        // A single tally of 1.0 replaces whatever mix the spawn gave, leaving this culture at 1.0
        // and the others at 0.
        SetCultureProportions(Alive(), id, {Handle(culture)}, {1.0f});
        return id;
    }
    std::vector<float> Mix(CEntity* entity, uint16_t id, std::vector<uint32_t>& cultures)
    {
        std::vector<float> values;
        // Fills two parallel lists: the value at k is the share of the culture handle at k.
        GetCultureProportions(entity, id, cultures, values);
        return values;
    }
    CComponentGroupWithLeader& Tribe() { return m_People->GetGroup(); }

    CEntityTrait* m_Baby = nullptr;
    CEntityCulture* m_A = nullptr;
    CEntityCulture* m_B = nullptr;
    CEntityFaction* m_People = nullptr;
    // Stands beside the entity instead of inside it, so SetUp() attaches it and TearDown()
    // detaches it.
    CComponentCulture m_PeopleCulture;
    std::vector<CComponent*> m_Attached;
};
} // namespace

TEST_F(CultureTest, AGroupTakesTheMixOfItsAdultsAndTheCultureOfMostOfThem)
{
    // Three adults of A, two of B joining last, and a child of B who does not count.
    std::vector<uint16_t> adults;
    // The two of B come last on purpose: if the latest member set the group's culture, the answer
    // would be B and not A.
    for (CEntityCulture* culture : {m_A, m_A, m_A, m_B, m_B})
        adults.push_back(Person(culture, 30.0f));
    const uint16_t child = Person(m_B, 10.0f);
    ASSERT_NE(child, kNoInstanceId);
    for (uint16_t id : adults)
        Tribe().AddMember(0, Alive()->GetInstanceHandle(id));
    Tribe().AddMember(0, Alive()->GetInstanceHandle(child));

    std::vector<uint32_t> cultures;
    // Five adults count: 3 / 5 = 0.6 for A and 2 / 5 = 0.4 for B. With the child counted, both
    // would be 0.5.
    const std::vector<float> values = Mix(m_People, 0, cultures);
    ASSERT_EQ(cultures.size(), 2u);
    for (size_t k = 0; k < cultures.size(); ++k)
        EXPECT_FLOAT_EQ(values[k], cultures[k] == Handle(m_A) ? 0.6f : 0.4f);
    EXPECT_EQ(m_PeopleCulture.GetCulture(0), Handle(m_A)) << "the majority, whoever came last";

    // The child comes of age: three of each, and the tie goes the tally's way.
    Alive()->GetAge().SetAgeLevel(child, 0.25f);
    // Setting the level does not announce the new stage, so the message is sent by hand. Level
    // 0.25 is 25 years, past the bound of 20, which makes it 3 of 6 for each culture.
    Alive()->OnInstanceMessage(child, kInstanceMessageAgeStage, 0, 0);
    EXPECT_FLOAT_EQ(GetTraitValue(m_People, 0, m_B), 0.5f);
    // The tally runs in order of handle and the first of equal counts wins, so the lower handle is
    // expected whichever culture has it.
    const uint32_t tied = std::min(Handle(m_A), Handle(m_B));
    EXPECT_EQ(m_PeopleCulture.GetCulture(0), tied);

    // Leaving does not recount the player's people; the season does, and with no adults left
    // the mix goes but the culture stays.
    for (uint16_t id : adults)
        Tribe().RemoveMember(0, Alive()->GetInstanceHandle(id));
    Tribe().RemoveMember(0, Alive()->GetInstanceHandle(child));
    // Still the old mix although the group is empty by now.
    EXPECT_EQ(Mix(m_People, 0, cultures).size(), 2u);
    m_People->OnEvent(kGameMessageSeason, nullptr, kNoInstanceHandle);
    EXPECT_TRUE(Mix(m_People, 0, cultures).empty());
    EXPECT_EQ(m_PeopleCulture.GetCulture(0), tied);
}

TEST_F(CultureTest, MovingFromTheMesolithicToTheNeolithicUnlocksTheEraAchievementOncePerChange)
{
    const uint16_t a = Person(m_B, 30.0f);
    // The people must hold A before the member of B joins, since the achievement needs a change
    // from one to the other.
    m_PeopleCulture.SetCulture(0, m_A);
    Tribe().AddMember(0, Alive()->GetInstanceHandle(a));
    EXPECT_EQ(m_PeopleCulture.GetCulture(0), Handle(m_B));
    // Comparing the whole list checks both the name and that nothing else was unlocked.
    EXPECT_EQ(g_CultureUnlocks, std::vector<std::string>{"QZ_MESO_NEO"});
    m_People->OnEvent(kGameMessageSeason, nullptr, kNoInstanceHandle);
    EXPECT_EQ(g_CultureUnlocks.size(), 1u) << "staying Neolithic is no change";

    // A group that starts without a culture and becomes Neolithic has not left the Mesolithic.
    m_PeopleCulture.SetCulture(0, nullptr);
    m_People->OnEvent(kGameMessageSeason, nullptr, kNoInstanceHandle);
    // The season did recount and chose B, so the unchanged number of unlocks below is down to the
    // missing start culture.
    EXPECT_EQ(m_PeopleCulture.GetCulture(0), Handle(m_B));
    EXPECT_EQ(g_CultureUnlocks.size(), 1u);
}

TEST_F(CultureTest, AChildTakesTheMixOfBothParentsAndTheFirstCultureOnATie)
{
    const uint16_t mother = Person(m_B, 30.0f);
    const uint16_t father = Person(m_A, 30.0f);
    ASSERT_NE(father, kNoInstanceId);
    // The key of the mother's trait names the father, and the birth finds him through it, so this
    // must be set before the child is spawned.
    SetTraitValue(Alive(), mother, m_Baby, 0.5f, Alive()->GetInstanceHandle(father));
    // Checks the setup: the trait must be found by its name and type, or the birth could not look
    // up the father.
    ASSERT_EQ(FindTrait(CName(u"Baby"), CName(u"Trait")), m_Baby);
    ASSERT_EQ(GetTraitKey(Alive(), mother, m_Baby), Alive()->GetInstanceHandle(father));

    const uint16_t child = SpawnPerson(Alive()->GetInstanceHandle(mother));
    ASSERT_NE(child, kNoInstanceId);
    std::vector<uint32_t> cultures;
    // Each parent is wholly of one culture, so each culture gets (1.0 + 0.0) / 2 = 0.5.
    const std::vector<float> values = Mix(Alive(), child, cultures);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_FLOAT_EQ(values[0], 0.5f);
    EXPECT_FLOAT_EQ(values[1], 0.5f);
    // The lower handle, not the mother's culture or the father's as such.
    const uint32_t first = std::min(Handle(m_A), Handle(m_B));
    EXPECT_EQ(Alive()->GetCulture().GetOwnCulture(child), first) << "the tie goes the tally's way";
}

TEST_F(CultureTest, ANewcomerTakesTheCulturesOfItsLandElseItsPeoplesOrIsNotMade)
{
    m_PeopleCulture.SetCulture(0, m_B);
    // Both cultures live everywhere now (no density image): an even mix, the first found chosen.
    const uint16_t local = SpawnPerson();
    ASSERT_NE(local, kNoInstanceId);
    EXPECT_FLOAT_EQ(GetTraitValue(Alive(), local, m_A), 0.5f);
    EXPECT_FLOAT_EQ(GetTraitValue(Alive(), local, m_B), 0.5f);
    // The people's culture is B, so an answer of A shows that the land is asked first.
    EXPECT_EQ(Alive()->GetCulture().GetOwnCulture(local), Handle(m_A));

    // Their time is not yet come: the newcomer takes the people's culture whole.
    for (CEntityCulture* culture : {m_A, m_B})
        culture->GetDistribution().HistoryRangeYearProperty().Set(S32X2{900000, 900001});
    const uint16_t newcomer = SpawnPerson();
    ASSERT_NE(newcomer, kNoInstanceId);
    EXPECT_EQ(Alive()->GetCulture().GetOwnCulture(newcomer), Handle(m_B));
    EXPECT_FLOAT_EQ(GetTraitValue(Alive(), newcomer, m_B), 1.0f);
    EXPECT_FLOAT_EQ(GetTraitValue(Alive(), newcomer, m_A), 0.0f);

    // Clears the person's own culture, so that the lookups below have to go on to the people it is
    // linked to.
    Alive()->GetCulture().SetCulture(newcomer, nullptr);
    EXPECT_EQ(Alive()->GetCulture().GetCulture(newcomer), kNoInstanceHandle) << "no people linked";
    Alive()->GetFactionLink().SetGroup(newcomer, m_People->GetInstanceHandle(0));
    EXPECT_EQ(Alive()->GetCulture().GetCulture(newcomer), Handle(m_B)) << "up the people's chain";
    EXPECT_EQ(Alive()->GetCulture().GetCultureHandle(newcomer), Handle(m_B)) << "what the definitions read";

    // Without the player's instance 0 a creation that finds no culture is refused.
    m_People->DestroyInstance(0, nullptr, nullptr);
    // The year ranges set above still shut out both cultures, so with the people gone as well
    // there is nothing to choose from.
    EXPECT_EQ(SpawnPerson(), kNoInstanceId);
}

TEST_F(CultureTest, SettingTheProportionsReplacesTheMixAndAnswersTheLargest)
{
    const uint16_t id = Person(m_A, 30.0f);
    const struct
    {
        std::vector<uint32_t> cultures;
        std::vector<float> tallies;
        // Position of the largest tally in the list passed in, or -1 for an empty list.
        int32_t index;
        // Expected share of A, then of B, whatever order the case lists them in.
        std::vector<float> a_b;
    } kCases[] = {
        {{Handle(m_A), Handle(m_B)}, {1.0f, 3.0f}, 1, {0.25f, 0.75f}},
        {{Handle(m_B), Handle(m_A)}, {2.0f, 2.0f}, 0, {0.5f, 0.5f}},
        {{Handle(m_B)}, {5.0f}, 0, {0.0f, 1.0f}},
        {{}, {}, -1, {0.0f, 0.0f}},
    };
    // The cases share one person, so each starts from the mix the last one left: the third must
    // bring A down from 0.5 to 0, and the empty one must clear B.
    for (const auto& c : kCases)
    {
        // Tallies 1 and 3 become 1 / 4 and 3 / 4, with index 1 the largest. On the tie the first
        // entry wins, here B, since this function keeps the caller's order.
        EXPECT_EQ(SetCultureProportions(Alive(), id, c.cultures, c.tallies), c.index);
        EXPECT_FLOAT_EQ(GetTraitValue(Alive(), id, m_A), c.a_b[0]) << c.index;
        EXPECT_FLOAT_EQ(GetTraitValue(Alive(), id, m_B), c.a_b[1]) << c.index;
    }
}

TEST_F(CultureTest, CulturesAreListedByTheFirstYearOfTheirHistory)
{
    m_A->GetDistribution().HistoryRangeYearProperty().Set(S32X2{-4000, 1000});
    m_B->GetDistribution().HistoryRangeYearProperty().Set(S32X2{-9000, -3000});
    // B was made after A, so the order of creation would give the opposite list.
    EXPECT_EQ(ListCulturesByStartYear(), (std::vector<CEntityCulture*>{m_B, m_A}));
}

TEST_F(CultureTest, ThePanelShowsEachCultureOfTheMixAsASliceOfTheCircle)
{
    const auto ui = [&](const char16_t* type, const char16_t* path) {
        return MakeDefinition<CNode>(type, path);
    };
    // The row every slice copies: a node file's tree, ready from the start.
    RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
    ui(u"Group:File", u"Ui/SliceMaster");
    ui(u"Reference", u"Ui/SliceMaster/Main");
    // The component fills the properties of a slice by these names and as these types: a pair for
    // the position and the range, one number for the value.
    auto* position = dynamic_cast<CF32x2*>(ui(u"F32x2", u"Ui/SliceMaster/Property/PortraitPosition"));
    ui(u"F32x2", u"Ui/SliceMaster/Property/Range");
    ui(u"F32", u"Ui/SliceMaster/Property/Value");
    CNode* panel = ui(u"Group", u"Ui/Panel");
    CNode* section = ui(u"Group", u"Ui/Panel/Culture");
    auto* rows = dynamic_cast<CGroupClone*>(ui(u"Group:Clone", u"Ui/Panel/Culture/Distribution"));
    ASSERT_TRUE(position && panel && section && rows);
    // Names the tree that is copied for a slice, so it must be set before the panel is filled.
    rows->AssetProperty().SetLinkText(u"/Ui/SliceMaster");

    // Starts disabled so that the check after the message proves the fill enabled it.
    section->SetState(kStateDisabled);

    const uint16_t id = Person(m_A, 30.0f);
    SetCultureProportions(Alive(), id, {Handle(m_A), Handle(m_B)}, {3.0f, 2.0f});
    CComponentCulture& culture = Alive()->GetCulture();
    culture.OnInstanceMessage(id, kInstanceMessageFillUi, 0, MessageWordOf(panel));
    EXPECT_EQ(section->GetStateIndex(), kStateEnabled);
    // A slice is tagged with the entity type id of its culture. The result is null when no shown
    // slice has that tag.
    const auto row = [&](CEntityCulture* c) { return rows->FindByTag(int32_t(c->GetEntityTypeId())).As<CNode>(); };
    // Reads a slice's property as a pair; a single number comes back in x. A missing slice or node
    // gives (-1, -1), which matches none of the values expected below, so it fails the check
    // instead of crashing.
    const auto numbers = [&](CEntityCulture* c, const char16_t* name) {
        CNode* item = row(c);
        CNode* property = item != nullptr ? item->FindChild(CName(u"Property")).As<CNode>() : nullptr;
        CNode* node = property != nullptr ? property->FindChild(CName(name)).As<CNode>() : nullptr;
        if (auto* pair = dynamic_cast<CF32x2*>(node))
            return pair->ValueProperty().Get();
        if (auto* one = dynamic_cast<CF32*>(node))
            return F32X2{one->ValueProperty().Get(), 0.0f};
        return F32X2{-1.0f, -1.0f};
    };
    ASSERT_NE(row(m_A), nullptr);
    ASSERT_NE(row(m_B), nullptr);
    EXPECT_NE(row(m_A)->GetStateIndex(), kStateDisabled);
    // In column order, each slice starts where the one before ended and its portrait sits at the
    // middle of its share of the circle.
    const bool aFirst = Handle(m_A) < Handle(m_B);
    // Tallies 3 and 2 make shares of 0.6 and 0.4. If A has the lower handle, A runs from 0 to 0.6
    // and B from 0.6 to 1; otherwise B runs from 0 to 0.4 and A from 0.4 to 1.
    const float aStart = aFirst ? 0.0f : 0.4f;
    const float bStart = aFirst ? 0.6f : 0.0f;
    EXPECT_FLOAT_EQ(numbers(m_A, u"Range").x, aStart);
    EXPECT_FLOAT_EQ(numbers(m_A, u"Range").y, aStart + 0.6f);
    EXPECT_FLOAT_EQ(numbers(m_B, u"Range").x, bStart);
    EXPECT_FLOAT_EQ(numbers(m_B, u"Value").x, 0.4f);
    // The angle at the middle of B's share: half of 0.4 of a full turn, added to the turn at its
    // start. With a start of 0.6 that is 0.4 pi + 1.2 pi = 1.6 pi, so the portrait sits near
    // (0.124, 0.380) on a radius of 0.4.
    const float turn = 3.14159265f * 0.4f + 2.0f * 3.14159265f * bStart;
    EXPECT_NEAR(numbers(m_B, u"PortraitPosition").x, 0.4f * std::cos(turn), 1e-5f);
    EXPECT_NEAR(numbers(m_B, u"PortraitPosition").y, -0.4f * std::sin(turn), 1e-5f);

    // All of A now: the refresh lets B's slice go; unbinding lets every slice go.
    SetCultureProportions(Alive(), id, {Handle(m_A)}, {1.0f});
    culture.OnInstanceMessage(id, kInstanceMessageFillPanel, 0, MessageWordOf(panel));
    EXPECT_NE(row(m_A)->GetStateIndex(), kStateDisabled);
    // A's slice is laid out again and not just kept: its end moves to 1.0, the full circle.
    EXPECT_FLOAT_EQ(numbers(m_A, u"Range").y, 1.0f);
    EXPECT_EQ(row(m_B), nullptr) << "no shown slice of B";
    culture.OnInstanceMessage(id, kInstanceMessagePanelUnbound, 0, MessageWordOf(panel));
    // Slices are disabled, not destroyed, when the panel is unbound, so the test asks for their
    // state.
    EXPECT_TRUE(rows->IsAllDisabled());
}
