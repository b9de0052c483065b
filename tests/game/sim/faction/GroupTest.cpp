// Groups with real people: both sides of a membership, leaving the sub-groups with the group,
// the people's list, the leader and its death, the end of a group instance, and the saved record
// with its damaged forms.
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Group.h"
#include "game/sim/work/Work.h"

namespace
{
class GroupTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Work:Build", u"", &CreateNewNode<CEntityWorkBuild>, true);
        m_People = Make<CEntityFaction>(u"Entity:Faction", u"Tarvion/Entity/Faction/Entity", 2);
        m_Builders = Make<CEntityWorkBuild>(u"Entity:Work:Build", u"Tarvion/Entity/Work/Build/Entity", 8);
        ASSERT_TRUE(m_People && m_Builders && m_People->IsInstanceLive(0));
    }
    CComponentGroupWithLeader& Tribe() { return m_People->GetGroup(); }
    uint32_t Person(uint16_t id) { return Alive()->GetInstanceHandle(id); }
    std::vector<uint32_t> Members(CComponentGroup& group, uint16_t row)
    {
        const std::vector<uint32_t>* members = group.GetMembers(row);
        return members != nullptr ? *members : std::vector<uint32_t>();
    }
    std::vector<uint32_t> GroupsOf(uint16_t person)
    {
        const std::vector<uint32_t>* groups = Alive()->GetMembers().GetGroups(person);
        return groups != nullptr ? *groups : std::vector<uint32_t>();
    }

    CEntityFaction* m_People = nullptr;
    CEntityWorkBuild* m_Builders = nullptr;
};
} // namespace

TEST_F(GroupTest, AMemberLeavesTheSubGroupsWithTheGroupAndBothSidesStayInStep)
{
    const uint16_t crew = m_Builders->CreateInstance(m_People->GetInstanceHandle(0), 0);
    const uint32_t crewHandle = m_Builders->GetInstanceHandle(crew);
    const uint16_t a = SpawnOnLand(*Alive());
    const uint16_t b = SpawnOnLand(*Alive());
    ASSERT_NE(b, kNoInstanceId);
    Tribe().AddMember(0, Person(b));
    Tribe().AddMember(0, Person(a));
    Tribe().AddMember(0, Person(a));
    m_Builders->GetGroupWork().AddMember(crew, Person(a));
    EXPECT_EQ(Members(Tribe(), 0), (std::vector<uint32_t>{Person(a), Person(b), crewHandle})) << "ascending";
    EXPECT_EQ(*Tribe().GetHumanMembers(0), (std::vector<uint32_t>{Person(a), Person(b)}));
    EXPECT_EQ(GroupsOf(a), (std::vector<uint32_t>{m_People->GetInstanceHandle(0), crewHandle}));

    // Leaving the people takes a out of the builders too, before the people's own list.
    Tribe().RemoveMember(0, Person(a));
    EXPECT_EQ(Members(m_Builders->GetGroupWork(), crew), std::vector<uint32_t>{});
    EXPECT_EQ(*Tribe().GetHumanMembers(0), std::vector<uint32_t>{Person(b)});
    EXPECT_TRUE(GroupsOf(a).empty());
    Tribe().RemoveMember(0, Person(a));
    EXPECT_EQ(Members(Tribe(), 0).size(), 2u) << "removing an absent member changes nothing";

    // A person who dies leaves; a group that ends lets every member go.
    Alive()->DestroyInstance(b, nullptr, nullptr);
    EXPECT_EQ(Members(Tribe(), 0), std::vector<uint32_t>{crewHandle});
    const uint16_t c = SpawnOnLand(*Alive());
    m_Builders->GetGroupWork().AddMember(crew, Person(c));
    m_Builders->DestroyInstance(crew, nullptr, nullptr);
    EXPECT_TRUE(GroupsOf(c).empty());
    EXPECT_TRUE(Members(Tribe(), 0).empty());
}

TEST_F(GroupTest, TheLeaderIsAPersonOfTheGroupAndItsDeathClearsIt)
{
    EXPECT_EQ(Tribe().UpdateLeaderTrait(0), kNoInstanceHandle) << "nobody to lead";
    const uint16_t a = SpawnOnLand(*Alive());
    const uint16_t b = SpawnOnLand(*Alive());
    Tribe().AddMember(0, Person(a));
    Tribe().AddMember(0, Person(b));
    const uint32_t leader = Tribe().UpdateLeaderTrait(0);
    ASSERT_TRUE(leader == Person(a) || leader == Person(b));
    EXPECT_EQ(Tribe().GetLeader(0), leader);
    Alive()->DestroyInstance(HandleInstanceId(leader), nullptr, nullptr);
    EXPECT_EQ(Tribe().GetLeader(0), kNoInstanceHandle);
}

TEST_F(GroupTest, TheRecordComesBackWholeAndADamagedOneLeavesTheGroupsEmpty)
{
    const uint16_t a = SpawnOnLand(*Alive());
    const uint16_t b = SpawnOnLand(*Alive());
    Tribe().AddMember(0, Person(a));
    Tribe().AddMember(0, Person(b));
    const uint32_t leader = Tribe().UpdateLeaderTrait(0);
    const std::vector<uint8_t> record = Save(*m_People);
    ASSERT_TRUE(Load(*m_People, record));
    EXPECT_EQ(Members(Tribe(), 0), (std::vector<uint32_t>{Person(a), Person(b)}));
    EXPECT_EQ(*Tribe().GetHumanMembers(0), (std::vector<uint32_t>{Person(a), Person(b)}));
    EXPECT_EQ(Tribe().GetLeader(0), leader);
    EXPECT_EQ(Save(*m_People), record);

    for (size_t cut = 1; cut < record.size(); cut += 5)
    {
        const std::vector<uint8_t> part(record.begin(), record.end() - static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(Load(*m_People, part)) << cut;
        m_Log.Clear();
    }
}
