// Work groups with real people: the job count and its slider, the booking of people who join and
// leave, the order in which a group lets people go and where they go, moves between group
// chains, the per-minute update, the player's people as the owner of the groups they make, the
// panel's figures and the saved record.
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include "engine/nodes/value/ValueNode.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/work/Work.h"
#include "tests/game/sim/work/WorkTestSupport.h"

#include <cmath>
#include <limits>
#include <map>

namespace
{
/// A gatherers' group that records its updates and can name task entities.
class CCountedWork final : public CEntityWorkGather
{
public:
    using CEntityWorkGather::CEntityWorkGather;
    bool Update(uint16_t row) override
    {
        updates.push_back(row);
        return CWork::Update(row);
    }
    const std::vector<CTask*>& GetTaskEntities() override { return tasks; }
    std::vector<uint16_t> updates;
    std::vector<CTask*> tasks;
};

class WorkGroupTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Work:Gather", u"", &CreateNewNode<CCountedWork>, true);
        RegisterNodeType(u"Entity:Task:Gather", u"", &CreateNewNode<CValuedGatherTask>, true);
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        m_Work = Make<CCountedWork>(u"Entity:Work:Gather", u"Tarvion/Entity/Work/Gather/Entity", 8);
        m_Other = Make<CCountedWork>(u"Entity:Work:Gather", u"Tarvion/Entity/Work/Other/Entity", 8);
        m_Tasks = Make<CValuedGatherTask>(u"Entity:Task:Gather", u"Tarvion/Entity/Task/Gather/Entity", 64);
        ASSERT_TRUE(m_Work && m_Other && m_Tasks);
    }

    CComponentGroupWork& Group() { return m_Work->GetGroupWork(); }
    CNode* Node(const char16_t* type, const char16_t* path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        m_Made.push_back(node);
        return node.As<CNode>();
    }
    uint32_t Person(uint16_t id) { return Alive()->GetInstanceHandle(id); }
    /// A person on the land who joined the group row through the work link.
    uint16_t Joined(uint16_t row)
    {
        const uint16_t id = SpawnOnLand(*Alive());
        EXPECT_NE(id, kNoInstanceId);
        Alive()->GetWorkLink().SetGroup(id, m_Work->GetInstanceHandle(row));
        return id;
    }
    std::vector<uint32_t> Humans(uint16_t row)
    {
        const std::vector<uint32_t>* humans = Group().GetHumanMembers(row);
        return humans != nullptr ? *humans : std::vector<uint32_t>();
    }

    CCountedWork* m_Work = nullptr;
    CCountedWork* m_Other = nullptr;
    CValuedGatherTask* m_Tasks = nullptr;
    std::vector<CHandle> m_Made;
};
} // namespace

TEST_F(WorkGroupTest, JoiningAndLeavingBookThePeopleOnceAndKeepBothSidesOfTheMembership)
{
    const uint16_t row = m_Work->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_EQ(row, 0u);
    EXPECT_EQ(Group().GetJobCount(row), 1u) << "a group with a local-map location starts with one job";
    EXPECT_EQ(m_Work->JobLimitProperty().Get(), kDefaultJobLimit);

    const uint16_t a = Joined(row);
    const uint16_t b = Joined(row);
    EXPECT_EQ(Humans(row), (std::vector<uint32_t>{Person(a), Person(b)}));
    EXPECT_EQ(m_Work->GetTaskSet().GetBooked(row), 2u);
    EXPECT_EQ(Alive()->GetWorkLink().GetGroup(a), m_Work->GetInstanceHandle(row));
    const std::vector<uint32_t>* groups = Alive()->GetMembers().GetGroups(a);
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(*groups, std::vector<uint32_t>{m_Work->GetInstanceHandle(row)});

    // Adding a member twice counts it once; removing one that is not there counts nothing.
    Group().AddMember(row, Person(a));
    EXPECT_EQ(m_Work->GetTaskSet().GetBooked(row), 2u);
    Group().RemoveMember(row, Person(a));
    Group().RemoveMember(row, Person(a));
    EXPECT_EQ(m_Work->GetTaskSet().GetBooked(row), 1u);
    EXPECT_TRUE(Alive()->GetMembers().GetGroups(a)->empty());

    // A person who dies leaves the group and its booking.
    Alive()->DestroyInstance(b, nullptr, nullptr);
    EXPECT_TRUE(Humans(row).empty());
    EXPECT_EQ(m_Work->GetTaskSet().GetBooked(row), 0u);

    std::u16string text;
    Group().AppendDebugText(row, text);
    EXPECT_TRUE(text.empty());
    Joined(row);
    Group().AppendDebugText(row, text);
    EXPECT_EQ(text, u"Group members : 1\n");
}

TEST_F(WorkGroupTest, TheSliderTruncatesClampsAndRefusesWhatIsNoNumber)
{
    const uint16_t row = m_Work->CreateInstance(kNoInstanceHandle, 0);
    struct CCase
    {
        uint32_t limit;
        float value;
        bool changed;
        uint32_t count;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const CCase& c : {CCase{21, 0.5f, true, 10}, CCase{21, 0.5f, false, 10}, CCase{4, 0.25f, true, 1},
                           CCase{4, nan, false, 1}, CCase{4, inf, false, 1}, CCase{4, -inf, false, 1},
                           CCase{4, -3.0f, true, 0}, CCase{4, 7.0f, true, 4}, CCase{0, 0.9f, true, 0},
                           CCase{0xFFFFFFFFu, 1.0f, true, 0xFFFFFFFFu}})
    {
        m_Work->JobLimitProperty().Set(c.limit);
        EXPECT_EQ(Group().SetJobNormalized(row, c.value), c.changed) << c.limit << " x " << c.value;
        EXPECT_EQ(Group().GetJobCount(row), c.count) << c.limit << " x " << c.value;
    }
    // Lowering the limit lowers the effective limit, not the count.
    ASSERT_TRUE(Group().SetJobCount(row, 3));
    m_Work->JobLimitProperty().Set(2);
    EXPECT_EQ(Group().GetJobCount(row), 3u);
    EXPECT_EQ(Group().GetEffectiveJobLimit(row), 2u);
    EXPECT_FALSE(Group().SetJobCount(row, 3)) << "the same count changes nothing";
    // Without the game's local map no group is active, whatever its jobs; the plain update asks
    // only for some job.
    EXPECT_FALSE(m_Work->IsActive(row));
    EXPECT_TRUE(m_Work->Update(row));
    m_Work->JobLimitProperty().Set(0);
    EXPECT_FALSE(m_Work->Update(row));
    EXPECT_FALSE(Group().SetJobCount(200, 1)) << "a row outside";
}

TEST_F(WorkGroupTest, ALowerJobCountLetsThoseGoToWhomTheJobsAreWorthLeastEarlierFirstOnTies)
{
    const uint16_t row = m_Work->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_TRUE(Group().SetJobCount(row, 4));
    const uint16_t a = Joined(row);
    const uint16_t b = Joined(row);
    const uint16_t c = Joined(row);
    const uint16_t d = Joined(row);
    // One job; its value per person: b the least, a and c equal, d the most.
    ASSERT_NE(m_Tasks->CreateFor(*m_Work, row, 7), kNoInstanceId);
    m_Tasks->values = {{a, 0.5f}, {b, 0.1f}, {c, 0.5f}, {d, 0.9f}};
    EXPECT_FLOAT_EQ(Group().GetAverageJobValue(row, *Alive(), d), 0.9f);
    EXPECT_FLOAT_EQ(Group().GetLowestMemberJobValue(row), 0.1f);

    ASSERT_TRUE(Group().SetJobCount(row, 2));
    EXPECT_EQ(Humans(row), (std::vector<uint32_t>{Person(c), Person(d)})) << "b, then a before the equal c";
    EXPECT_EQ(m_Work->GetTaskSet().GetBooked(row), 2u);
    EXPECT_EQ(Alive()->GetWorkLink().GetGroup(b), kNoInstanceHandle) << "no work group above: out of all";

    // Switching the group off lets everyone go.
    CEntity::Send(*m_Work, row, kInstanceMessageDisabled, kNoInstanceHandle, 0);
    EXPECT_TRUE(Humans(row).empty());
    EXPECT_EQ(m_Work->GetTaskSet().GetBooked(row), 0u);
    EXPECT_FLOAT_EQ(Group().GetLowestMemberJobValue(row), 3.4028235e38f);

    // A group without jobs lets its people go in list order.
    const uint16_t e = Joined(row);
    const uint16_t f = Joined(row);
    m_Tasks->values.clear();
    m_Tasks->DestroyTasksOf(*m_Work, row);
    Group().ReleaseMembers(row, 1);
    EXPECT_EQ(Humans(row), std::vector<uint32_t>{Person(f)}) << e;
    Group().ReleaseMembers(row, 0);
    EXPECT_EQ(Humans(row).size(), 1u);
}

TEST_F(WorkGroupTest, ALowerJobCountClearsTheGroupsJobsAndAGroupFallsBackToTheWorkGroupAboveIt)
{
    m_Work->tasks = {m_Tasks};
    const uint16_t parent = m_Other->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t row = m_Work->CreateInstance(kNoInstanceHandle, 0);
    m_Other->GetGroupWork().AddMember(parent, m_Work->GetInstanceHandle(row));
    EXPECT_EQ(Group().FindParentWorkGroup(row), m_Other->GetInstanceHandle(parent));
    ASSERT_TRUE(Group().SetJobCount(row, 2));
    const uint16_t a = Joined(row);
    ASSERT_NE(m_Tasks->CreateFor(*m_Work, row, 3), kNoInstanceId);
    // The person stands in both chains' groups: its own and the one above.
    EXPECT_TRUE(m_Other->GetGroupWork().IsMember(parent, Person(a)));

    ASSERT_TRUE(Group().SetJobCount(row, 0));
    EXPECT_EQ(m_Work->GetTaskSet().GetJobCount(row), 0u) << "the group's own jobs go";
    EXPECT_TRUE(Humans(row).empty());
    EXPECT_EQ(Alive()->GetWorkLink().GetGroup(a), m_Other->GetInstanceHandle(parent));
    EXPECT_EQ(m_Other->GetTaskSet().GetBooked(parent), 1u);
    EXPECT_FALSE(m_Work->updates.empty()) << "the change updates the group at once";

    // Memberships that come back on themselves lead to no work group above.
    m_Work->GetMembership().RemoveGroup(row, m_Other->GetInstanceHandle(parent));
    const uint16_t loop = m_Work->CreateInstance(kNoInstanceHandle, 0);
    Group().AddMember(row, m_Work->GetInstanceHandle(loop));
    Group().AddMember(loop, m_Work->GetInstanceHandle(row));
    m_Work->GetMembership().RemoveGroup(loop, m_Work->GetInstanceHandle(row));
    m_Work->GetMembership().RemoveGroup(row, m_Work->GetInstanceHandle(loop));
    EXPECT_EQ(Group().FindParentWorkGroup(row), kNoInstanceHandle);
}

TEST_F(WorkGroupTest, MovingBetweenGroupsUnderOneParentLeavesOnlyTheOldGroup)
{
    const uint16_t p = m_Other->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t groupA = m_Work->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t groupB = m_Work->CreateInstance(kNoInstanceHandle, 0);
    const uint32_t handleP = m_Other->GetInstanceHandle(p);
    m_Other->GetGroupWork().AddMember(p, m_Work->GetInstanceHandle(groupA));
    m_Other->GetGroupWork().AddMember(p, m_Work->GetInstanceHandle(groupB));
    const uint16_t person = Joined(groupA);
    EXPECT_TRUE(m_Other->GetGroupWork().IsMember(p, Person(person)));

    Alive()->GetWorkLink().SetGroup(person, m_Work->GetInstanceHandle(groupB));
    EXPECT_FALSE(Group().IsMember(groupA, Person(person)));
    EXPECT_TRUE(Group().IsMember(groupB, Person(person)));
    EXPECT_TRUE(m_Other->GetGroupWork().IsMember(p, Person(person)));
    EXPECT_EQ(m_Other->GetTaskSet().GetBooked(p), 1u) << "staying in the parent books nothing twice";

    // A group that is no work group, with none above it, changes nothing.
    auto* faction = Make<CEntityFaction>(u"Entity:Faction", u"Tarvion/Entity/Faction/Entity", 1);
    ASSERT_NE(faction, nullptr);
    Alive()->GetWorkLink().SetGroup(person, faction->GetInstanceHandle(0));
    EXPECT_EQ(Alive()->GetWorkLink().GetGroup(person), m_Work->GetInstanceHandle(groupB));
    // -1 leaves the whole chain.
    Alive()->GetWorkLink().SetGroup(person, kNoInstanceHandle);
    EXPECT_FALSE(Group().IsMember(groupB, Person(person)));
    EXPECT_FALSE(m_Other->GetGroupWork().IsMember(p, Person(person)));
    EXPECT_TRUE(Alive()->GetMembers().GetGroups(person)->empty()) << handleP;

    // Added to a group without its work link naming it, a person still leaves that group on a move.
    Group().AddMember(groupA, Person(person));
    Alive()->GetWorkLink().SetGroup(person, m_Work->GetInstanceHandle(groupB));
    EXPECT_FALSE(Group().IsMember(groupA, Person(person)));
    EXPECT_EQ(m_Work->GetTaskSet().GetBooked(groupA), 0u);
    EXPECT_TRUE(Group().IsMember(groupB, Person(person)));
}

TEST_F(WorkGroupTest, GroupsMadeByThePeopleBelongToThemAndAreUpdatedOnceAMinute)
{
    auto* faction = Make<CEntityFaction>(u"Entity:Faction", u"Tarvion/Entity/Faction/Entity", 1);
    ASSERT_NE(faction, nullptr);
    ASSERT_TRUE(faction->IsInstanceLive(0));
    const uint32_t people = faction->GetInstanceHandle(0);
    const uint16_t a = m_Work->CreateInstance(people, 0);
    const uint16_t b = m_Work->CreateInstance(people, 0);
    EXPECT_EQ(m_Work->GetOwnerLink().GetGroup(a), people);
    EXPECT_EQ(m_Work->GetFactionLink().GetGroup(b), people);
    const std::vector<uint32_t>* groups = faction->GetGroup().GetMembers(0);
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(*groups, (std::vector<uint32_t>{m_Work->GetInstanceHandle(a), m_Work->GetInstanceHandle(b)}));
    EXPECT_EQ(Group().FindParentWorkGroup(a), kNoInstanceHandle) << "the people are no work group";

    // The first minute starts a cycle over a and b; its steps spread them over the minute.
    float step = 0.25f;
    m_Work->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_TRUE(m_Work->updates.empty());
    const uint16_t late = m_Work->CreateInstance(people, 0);
    m_Work->OnEvent(kGameMessageStep, &step, kNoInstanceHandle);
    EXPECT_EQ(m_Work->updates, std::vector<uint16_t>{a});
    m_Work->DestroyInstance(b, nullptr, nullptr);
    m_Work->OnEvent(kGameMessageStep, &step, kNoInstanceHandle);
    m_Work->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_EQ(m_Work->updates, std::vector<uint16_t>{a}) << "b died before its turn, late waits";
    EXPECT_EQ(faction->GetGroup().GetMembers(0)->size(), 2u) << "a dead group leaves the people";
    m_Work->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_EQ(m_Work->updates, (std::vector<uint16_t>{a, a, late}));

    // With no live instance the minute still starts a cycle, and a step does nothing.
    m_Work->DestroyInstance(a, nullptr, nullptr);
    m_Work->DestroyInstance(late, nullptr, nullptr);
    m_Work->updates.clear();
    m_Work->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    m_Work->OnEvent(kGameMessageStep, &step, kNoInstanceHandle);
    EXPECT_EQ(m_Work->GetMinuteSweep().GetCount(), 0u);
    EXPECT_FLOAT_EQ(m_Work->GetMinuteSweep().GetPeriod(), 1.0f);
    EXPECT_TRUE(m_Work->updates.empty());
}

TEST_F(WorkGroupTest, TheRecordComesBackWholeAndADamagedOneIsRefused)
{
    const uint16_t row = m_Work->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t second = m_Work->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_TRUE(Group().SetJobCount(second, 5));
    const uint16_t a = Joined(row);
    const uint16_t b = Joined(second);
    m_Work->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    const std::vector<uint8_t> record = Save(*m_Work);
    ASSERT_TRUE(Load(*m_Work, record));
    EXPECT_EQ(Group().GetJobCount(second), 5u);
    EXPECT_EQ(Humans(row), std::vector<uint32_t>{Person(a)});
    EXPECT_EQ(Humans(second), std::vector<uint32_t>{Person(b)});
    EXPECT_EQ(m_Work->GetMinuteSweep().GetCount(), 2u);
    EXPECT_EQ(Save(*m_Work), record);

    // Cut anywhere, the record is refused with a line in the log, never read past its end.
    for (size_t cut = 1; cut < record.size(); cut += 7)
    {
        const std::vector<uint8_t> part(record.begin(), record.end() - static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(Load(*m_Work, part)) << cut;
        m_Log.Clear();
    }
}

TEST_F(WorkGroupTest, ThePanelShowsTheFiguresAndTheVacantPlacesAndTakesTheSwitch)
{
    const uint16_t row = m_Work->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_TRUE(Group().SetJobCount(row, 5));
    Joined(row);
    Joined(row);
    Joined(row);
    CNode* panel = Node(u"Group", u"Ui/Panel");
    CNode* work = (Node(u"Group", u"Ui/Panel/Group"), Node(u"Group", u"Ui/Panel/Group/Work"));
    auto* figures = dynamic_cast<CU32x3*>(Node(u"U32x3", u"Ui/Panel/Group/Work/JobValue"));
    auto* slider = dynamic_cast<CF32x2*>(Node(u"F32x2", u"Ui/Panel/Group/Work/JobNormalized"));
    auto* disabled = dynamic_cast<CBool*>(Node(u"Bool", u"Ui/Panel/Disabled"));
    ASSERT_TRUE(panel && work && figures && slider && disabled);
    m_Work->JobLimitProperty().Set(20);

    Group().OnInstanceMessage(row, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(figures->ValueProperty().Get().x, 3u);
    EXPECT_EQ(figures->ValueProperty().Get().y, 5u);
    EXPECT_EQ(figures->ValueProperty().Get().z, 20u);
    EXPECT_FLOAT_EQ(slider->ValueProperty().Get().x, 0.15f);
    EXPECT_FLOAT_EQ(slider->ValueProperty().Get().y, 0.25f);
    EXPECT_FALSE(disabled->ValueProperty().Get());
    EXPECT_EQ(work->GetStateIndex(), uint32_t(kStateEnabled));

    // The slider at 0.1 of 20: two jobs, one person goes.
    slider->ValueProperty().Set(F32X2{0.15f, 0.1f});
    Group().OnInstanceMessage(row, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(slider));
    EXPECT_EQ(Group().GetJobCount(row), 2u);
    EXPECT_EQ(Humans(row).size(), 2u);

    // "Disabled" on: no job and nobody left; off again: one job.
    disabled->ValueProperty().SetBool(true);
    Group().OnInstanceMessage(row, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(disabled));
    EXPECT_EQ(Group().GetJobCount(row), 0u);
    EXPECT_TRUE(Humans(row).empty());
    disabled->ValueProperty().SetBool(false);
    Group().OnInstanceMessage(row, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(disabled));
    EXPECT_EQ(Group().GetJobCount(row), 1u);
}
