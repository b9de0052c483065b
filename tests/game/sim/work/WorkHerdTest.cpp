// The herders' group: milking, stripping and slaughtering jobs distributed over its livestock in
// that order while it works, its requirements are met and there is daylight; otherwise the
// milking and slaughtering jobs dropped and the stripping jobs kept. The herd's Size from the
// panel with its saved record, the panel section, and the disband at once.
#include "game/sim/work/WorkHerd.h"

#include "game/sim/work/TaskMilk.h"
#include "game/sim/work/TaskStrip.h"
#include "tests/game/sim/creature/AnimalLifeTestSupport.h"

#include <cmath>
#include <limits>

namespace
{
/// The job kinds in the order the distribution asked them about a target.
std::vector<CTask*> g_HerdAsked;

/// A herding job kind that notes each time the distribution asks it about a target and takes
/// only livestock, and only while the test lets it.
template <class TTask>
class THerdTestTask final : public TTask
{
public:
    using TTask::TTask;
    bool IsTargetUsable(CEntity&, uint16_t, uint32_t target) override
    {
        g_HerdAsked.push_back(this);
        return usable && dynamic_cast<CEntityAnimalLivestock*>(ResolveInstanceEntity(target)) != nullptr;
    }
    bool usable = false;
};
using CHerdMilk = THerdTestTask<CEntityTaskMilk>;
using CHerdStrip = THerdTestTask<CEntityTaskStrip>;
using CHerdSlaughter = THerdTestTask<CEntityTaskSlaughter>;

class WorkHerdTest : public AnimalLifeTest
{
protected:
    void SetUp() override
    {
        AnimalLifeTest::SetUp();
        RegisterNodeType(u"Entity:Work:Herd", u"", &CreateNewNode<CEntityWorkHerd>, true);
        RegisterNodeType(u"Entity:Task:Milk", u"", &CreateNewNode<CHerdMilk>, true);
        RegisterNodeType(u"Entity:Task:Strip", u"", &CreateNewNode<CHerdStrip>, true);
        RegisterNodeType(u"Entity:Task:Slaughter", u"", &CreateNewNode<CHerdSlaughter>, true);
        g_HerdAsked.clear();

        ASSERT_NO_FATAL_FAILURE(MakePlayerMapInDaylight());
        m_Lack = TraitDef(u"RequirementLack");
        m_Husbandry = TraitDef(u"Husbandry");

        m_Milk = dynamic_cast<CHerdMilk*>(Node(u"Entity:Task:Milk", u"Task/Milk", 16));
        m_Strip = dynamic_cast<CHerdStrip*>(Node(u"Entity:Task:Strip", u"Task/Strip", 16));
        m_Slaughter = dynamic_cast<CHerdSlaughter*>(Node(u"Entity:Task:Slaughter", u"Task/Slaughter", 16));
        m_Herders = dynamic_cast<CEntityWorkHerd*>(Node(u"Entity:Work:Herd", u"Work/Herd", 4));
        m_Goats = Species<CEntityAnimalLivestock>(u"Entity:Animal:Livestock", u"Goat");
        ASSERT_TRUE(m_Milk && m_Strip && m_Slaughter && m_Herders && m_Goats);

        // A herd of three goats with its herder, who is where the group stands.
        m_Group = m_Herders->CreateInstance(kNoInstanceHandle, 0);
        ASSERT_NE(m_Group, kNoInstanceId);
        const uint16_t herder = SpawnPerson();
        ASSERT_NE(herder, kNoInstanceId);
        m_Herders->GetGroupWork().AddMember(m_Group, Alive()->GetInstanceHandle(herder));
        for (uint32_t at = 0; at < 3; ++at)
        {
            const uint16_t goat = At(*m_Goats, 8 + at, 12);
            ASSERT_NE(goat, kNoInstanceId);
            m_GoatHandles.push_back(m_Goats->GetInstanceHandle(goat));
            m_Herders->GetGroupWork().AddMember(m_Group, m_GoatHandles.back());
        }
    }

    /// How many jobs of the task entity the group instance lists.
    uint32_t Jobs(CTask& task)
    {
        uint32_t count = 0;
        CComponentTaskSet& set = m_Herders->GetTaskSet();
        for (uint32_t at = 0; at < set.GetJobCount(m_Group); ++at)
            count += HandleTypeId(set.GetJob(m_Group, at)) == task.GetEntityTypeId() ? 1 : 0;
        return count;
    }

    CEntityTrait* m_Lack = nullptr;
    CEntityTrait* m_Husbandry = nullptr;
    CHerdMilk* m_Milk = nullptr;
    CHerdStrip* m_Strip = nullptr;
    CHerdSlaughter* m_Slaughter = nullptr;
    CEntityWorkHerd* m_Herders = nullptr;
    CEntityAnimalLivestock* m_Goats = nullptr;
    uint16_t m_Group = kNoInstanceId;
    std::vector<uint32_t> m_GoatHandles;
};
} // namespace

TEST_F(WorkHerdTest, MilkingStrippingAndSlaughterAreDistributedInThatOrderOverTheMembers)
{
    EXPECT_EQ(m_Herders->GetTaskEntities(), (std::vector<CTask*>{m_Slaughter, m_Milk}));
    // Nothing to do anywhere: each kind is asked about the four members (three goats and the
    // herder), milk first, slaughter last.
    g_HerdAsked.clear();
    EXPECT_TRUE(m_Herders->Update(m_Group));
    std::vector<CTask*> expected;
    for (CTask* task : std::initializer_list<CTask*>{m_Milk, m_Strip, m_Slaughter})
        expected.insert(expected.end(), 4, task);
    EXPECT_EQ(g_HerdAsked, expected);

    // The first kind that finds work takes the places: one herder wants two.
    m_Milk->usable = true;
    m_Slaughter->usable = true;
    EXPECT_TRUE(m_Herders->Update(m_Group));
    EXPECT_EQ(Jobs(*m_Milk), 2u);
    EXPECT_EQ(Jobs(*m_Slaughter), 0u);
    // Stripping comes before slaughter.
    m_Milk->DestroyTasksOf(*m_Herders, m_Group);
    m_Milk->usable = false;
    m_Strip->usable = true;
    EXPECT_TRUE(m_Herders->Update(m_Group));
    EXPECT_EQ(Jobs(*m_Strip), 2u);
    EXPECT_EQ(Jobs(*m_Slaughter), 0u);
    // With neither milk nor carcasses the slaughter gets its jobs.
    m_Strip->DestroyTasksOf(*m_Herders, m_Group);
    m_Strip->usable = false;
    EXPECT_TRUE(m_Herders->Update(m_Group));
    EXPECT_EQ(Jobs(*m_Slaughter), 2u);
}

TEST_F(WorkHerdTest, IdleShortOrInTheDarkTheHerdersDropMilkingAndSlaughterButKeepStripping)
{
    m_Herders->GetRequirement().AddRequired(m_Husbandry);
    SetTraitValue(m_Faction, 0, m_Husbandry, 1.0f, kNoInstanceHandle);
    m_Milk->usable = m_Strip->usable = m_Slaughter->usable = true;
    const struct
    {
        const char* what;
        float horizon;
        uint32_t jobs;
        float knows;
        bool works;
    } rows[] = {
        {"day", 1.0f, 1, 1.0f, true},
        {"a little light", 0.46f, 1, 1.0f, true},
        {"dusk: daylight 0.1", 0.45f, 1, 1.0f, false},
        {"night", 0.0f, 1, 1.0f, false},
        {"no jobs", 1.0f, 0, 1.0f, false},
        {"the people lack the group's knowledge", 1.0f, 1, 0.0f, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        Sun(row.horizon);
        m_Herders->GetGroupWork().SetJobCount(m_Group, row.jobs);
        SetTraitValue(m_Faction, 0, m_Husbandry, row.knows, kNoInstanceHandle);
        for (CTask* task : std::initializer_list<CTask*>{m_Milk, m_Strip, m_Slaughter})
            if (task->FindFor(*m_Herders, m_Group, m_GoatHandles[0]) == kNoInstanceId)
                ASSERT_NE(task->CreateFor(*m_Herders, m_Group, m_GoatHandles[0]), kNoInstanceId);
        EXPECT_EQ(m_Herders->Update(m_Group), row.works);
        EXPECT_EQ(Jobs(*m_Strip), 1u) << "stripping jobs stay";
        EXPECT_EQ(Jobs(*m_Milk), row.works ? 1u : 0u);
        EXPECT_EQ(Jobs(*m_Slaughter), row.works ? 1u : 0u);
        // The group shows what it lacks while it lacks it (and is not idle).
        EXPECT_EQ(HasTrait(m_Herders, m_Group, m_Lack), row.jobs != 0 && !(row.knows > 0.0f));
    }
}

TEST_F(WorkHerdTest, TheHerdSizeComesFromThePanelAndKeepsWithTheSavedGame)
{
    EXPECT_EQ(m_Herders->GetSize(m_Group).x, 0.0f);
    EXPECT_EQ(m_Herders->GetSize(m_Group).y, 1.0f);

    // The panel's herd section is shown; a "Size" control under it sets the size, one elsewhere
    // does not, nor does a value that is no number.
    CHandle panel = CreateNodeAtPath(CName(u"Group"), CName(u"Ui/Herd/Group/Work/Herd"), m_Root);
    m_Nodes.push_back(panel);
    CNode* section = panel.As<CNode>();
    section->SetState(kStateDisabled);
    CNode* sheet = section->GetParent()->GetParent()->GetParent();
    EXPECT_TRUE(CEntity::Send(*m_Herders, m_Group, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(sheet)));
    EXPECT_EQ(section->GetStateIndex(), uint32_t(kStateEnabled));

    CHandle control = CreateNodeAtPath(CName(u"F32x2"), CName(u"Ui/Herd/Group/Work/Herd/Size"), m_Root);
    CHandle stray = CreateNodeAtPath(CName(u"F32x2"), CName(u"Ui/Herd/Group/Work/Size"), m_Root);
    m_Nodes.push_back(control);
    m_Nodes.push_back(stray);
    const auto set = [&](CHandle& node, F32X2 value) {
        node.As<CNode>()->FindProperty(CName(u"Value")).As<CPropertyF32X2>()->Set(value);
        CEntity::Send(*m_Herders, m_Group, kInstanceMessageControlChanged, kNoInstanceHandle,
                      MessageWordOf(node.As<CNode>()));
    };
    set(control, F32X2{2.0f, 3.5f});
    set(stray, F32X2{9.0f, 9.0f});
    set(control, F32X2{std::numeric_limits<float>::quiet_NaN(), 1.0f});
    EXPECT_EQ(m_Herders->GetSize(m_Group).x, 2.0f);
    EXPECT_EQ(m_Herders->GetSize(m_Group).y, 3.5f);

    // The sizes follow the group's record; a damaged one starts every herd afresh.
    const std::vector<uint8_t> record = Save(*m_Herders);
    ASSERT_TRUE(Load(*m_Herders, record));
    ASSERT_TRUE(m_Herders->IsInstanceLive(m_Group));
    EXPECT_EQ(m_Herders->GetSize(m_Group).x, 2.0f);
    EXPECT_EQ(m_Herders->GetSize(m_Group).y, 3.5f);
    std::vector<uint8_t> damaged = record;
    damaged.resize(damaged.size() - 3);
    EXPECT_FALSE(Load(*m_Herders, damaged));
    EXPECT_EQ(TakeLog(u"herd sizes are damaged"), 1u);
    EXPECT_EQ(TakeLog(u"a compressed array is larger than the stream"), 1u);
    EXPECT_EQ(m_Herders->GetSize(m_Group).x, 0.0f);
}

TEST_F(WorkHerdTest, AHerdingGroupIsDisbandedAtOnce)
{
    m_Herders->GetDisband().RequestDisband(m_Group);
    EXPECT_FALSE(m_Herders->IsInstanceLive(m_Group));
}
