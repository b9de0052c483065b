// Hunting: the hunters' group lists hunt jobs on the chosen species while the player's people know
// hunting and there is daylight; the species choice from the panel, the Size, and their saved
// record; the hunt job's worker checks, its "SpeciesLow" mark, and the carcass a kill leaves.
#include "tests/game/sim/work/HuntTestSupport.h"

#include "engine/nodes/logic/GroupClone.h"

#include <limits>

namespace
{
// Every test starts with a faction that knows hunting, one hunters' group and one person who is
// its member. The faction's knowledge decides whether the group works; the person's own starts at
// 0 and decides what a job is worth to that person.
class HuntTest : public HuntTestBase
{
protected:
    void SetUp() override
    {
        HuntTestBase::SetUp();
        SetTraitValue(m_Faction, 0, m_Hunting, 1.0f, kNoInstanceHandle);
        m_Group = m_Hunters->CreateInstance(kNoInstanceHandle, 0);
        ASSERT_NE(m_Group, kNoInstanceId);
        m_Hunter = Person(7.5f, 20.5f);
        ASSERT_NE(m_Hunter, kNoInstanceId);
        m_Hunters->GetGroupWork().AddMember(m_Group, PersonHandle(m_Hunter));
    }
    /// The animals the group's hunt jobs are for.
    std::vector<uint32_t> Hunted()
    {
        // The group's task set can list jobs of other task entities, so entries are picked by type
        // id before their target is read. The order is that of the task set; tests expecting
        // several animals compare through Sorted.
        std::vector<uint32_t> targets;
        CComponentTaskSet& set = m_Hunters->GetTaskSet();
        for (uint32_t at = 0; at < set.GetJobCount(m_Group); ++at)
        {
            const uint32_t job = set.GetJob(m_Group, at);
            if (HandleTypeId(job) == m_HuntTasks->GetEntityTypeId())
                targets.push_back(m_HuntTasks->GetTarget(HandleInstanceId(job)));
        }
        return targets;
    }
    static std::vector<uint32_t> Sorted(std::vector<uint32_t> list)
    {
        std::sort(list.begin(), list.end());
        return list;
    }
    /// Ticks or unticks the species' switch through a panel control, as the player does.
    void Tick(uint32_t species, bool chosen)
    {
        CHandle entry = CreateNodeAtPath(CName(u"Group"), CName(u"Ui/Hunt/Entry/Property/Item"), m_Root);
        CHandle control = CreateNodeAtPath(CName(u"Bool"), CName(u"Ui/Hunt/Entry/Property/Item/Selected"), m_Root);
        m_Nodes.push_back(entry);
        m_Nodes.push_back(control);
        // The species belongs on the Entry node, two levels above Item: Item, then Property, then
        // Entry. The message below carries only the control, so the group has to find both the
        // species and the switch's state from there, and both must be set before it is sent.
        SetPanelHandle(*entry.As<CNode>()->GetParent()->GetParent(), species);
        SetUiBool(*control.As<CNode>(), chosen);
        CEntity::Send(*m_Hunters, m_Group, kInstanceMessageControlChanged, kNoInstanceHandle,
                      MessageWordOf(control.As<CNode>()));
        // The child goes before its parent. Both are removed so that the next Tick can build the
        // same paths again with another species.
        DeleteNode(control);
        DeleteNode(entry);
    }

    uint16_t m_Group = kNoInstanceId;
    uint16_t m_Hunter = kNoInstanceId;
};
} // namespace

TEST_F(HuntTest, TheGroupHuntsWhileItsPeopleKnowHuntingAndThereIsDaylight)
{
    const uint16_t deer = Animal(*m_Deer, 12, 10);
    const uint32_t lackKey = SpeciesKey(*m_Hunting);
    // The rows run in order on one group, and each starts with the jobs the row before left. Dusk
    // therefore shows that a listed job is dropped, not merely that none is added, and the last
    // row shows that the work resumes. A daylight of exactly 0.1 is already too dark.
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
        {"the people do not know hunting", 1.0f, 1, 0.0f, false},
        {"they learn it again", 1.0f, 1, 1.0f, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        Sun(row.horizon);
        m_Hunters->GetGroupWork().SetJobCount(m_Group, row.jobs);
        SetTraitValue(m_Faction, 0, m_Hunting, row.knows, kNoInstanceHandle);
        EXPECT_EQ(m_Hunters->Update(m_Group), row.works);
        EXPECT_EQ(Hunted(), row.works ? std::vector<uint32_t>{m_Deer->GetInstanceHandle(deer)} : std::vector<uint32_t>{});
        // The mark stands for absent knowledge alone: darkness does not set it, and neither does a
        // group with no jobs to give. The last row also checks that it goes away once the people
        // know hunting again.
        const bool lacks = row.jobs != 0 && !(row.knows > 0.0f);
        EXPECT_EQ(HasTrait(m_Hunters, m_Group, m_RequirementLack), lacks);
        if (lacks)
            EXPECT_EQ(GetTraitKey(m_Hunters, m_Group, m_RequirementLack), lackKey);
    }
}

TEST_F(HuntTest, ChoosingASpeciesRestrictsTheJobsAtOnce)
{
    const uint32_t deer = m_Deer->GetInstanceHandle(Animal(*m_Deer, 11, 10));
    const uint32_t boar = m_Boar->GetInstanceHandle(Animal(*m_Boar, 24, 10));
    const uint32_t fox = m_Fox->GetInstanceHandle(Animal(*m_Fox, 11, 24));
    // Every species with a hunt service may be hunted while none is chosen; the fox never.
    for (const uint32_t animal : {deer, boar})
        EXPECT_TRUE(m_HuntTasks->IsTargetUsable(*m_Hunters, m_Group, animal));
    EXPECT_FALSE(m_HuntTasks->IsTargetUsable(*m_Hunters, m_Group, fox));
    // The one Update in this test. The job lists checked after each Tick must come from the
    // control's message itself.
    EXPECT_TRUE(m_Hunters->Update(m_Group));
    EXPECT_EQ(Sorted(Hunted()), Sorted({deer, boar}));

    // Ticking the boar drops the deer's job and lists the boar's.
    Tick(SpeciesKey(*m_Boar), true);
    EXPECT_EQ(m_Hunters->GetTargetList(m_Group), std::vector<uint32_t>{SpeciesKey(*m_Boar)});
    EXPECT_FALSE(m_HuntTasks->IsTargetUsable(*m_Hunters, m_Group, deer));
    EXPECT_EQ(Hunted(), std::vector<uint32_t>{boar});
    // The deer too: the list stays sorted; the job at the boar stays.
    Tick(SpeciesKey(*m_Deer), true);
    // Which key is lower depends on the type ids the entities got, so the expected list is sorted
    // here as well.
    std::vector<uint32_t> both = {SpeciesKey(*m_Deer), SpeciesKey(*m_Boar)};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(m_Hunters->GetTargetList(m_Group), both);
    EXPECT_TRUE(m_HuntTasks->IsTargetUsable(*m_Hunters, m_Group, deer));
    // Unticking both leaves every species open again.
    Tick(SpeciesKey(*m_Boar), false);
    Tick(SpeciesKey(*m_Deer), false);
    EXPECT_TRUE(m_Hunters->GetTargetList(m_Group).empty());
    EXPECT_EQ(Sorted(Hunted()), Sorted({deer, boar}));
    // A job's owner that is no hunters' group takes every huntable species.
    EXPECT_TRUE(m_HuntTasks->IsTargetUsable(*m_Deer, 0, boar));
}

TEST_F(HuntTest, ThePanelListsTheHuntableSpeciesWithTheirChoice)
{
    // Species are listed by rising key, and which of the two comes first depends on their type
    // ids. The outer parentheses keep the macro from splitting its argument at the commas inside
    // the braces.
    EXPECT_EQ(CEntityWorkHunt::CollectHuntableSpecies(),
              (SpeciesKey(*m_Deer) < SpeciesKey(*m_Boar)
                   ? std::vector<uint32_t>{SpeciesKey(*m_Deer), SpeciesKey(*m_Boar)}
                   : std::vector<uint32_t>{SpeciesKey(*m_Boar), SpeciesKey(*m_Deer)}));
    // ChooseSpecies answers whether the choice changed, so the same call gives true and then
    // false.
    ASSERT_TRUE(m_Hunters->ChooseSpecies(m_Group, SpeciesKey(*m_Deer), true));
    EXPECT_FALSE(m_Hunters->ChooseSpecies(m_Group, SpeciesKey(*m_Deer), true)) << "chosen already";
    EXPECT_TRUE(m_Hunters->IsSpeciesChosen(m_Group, SpeciesKey(*m_Deer)));
    EXPECT_FALSE(m_Hunters->IsSpeciesChosen(m_Group, SpeciesKey(*m_Boar)));
    // A new group instance starts with every species and the Size (0, 1).
    m_Hunters->DestroyInstance(m_Group, nullptr, nullptr);
    // The new instance may get the id just freed, so the deer chosen above must not carry over to
    // it.
    m_Group = m_Hunters->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(m_Group, kNoInstanceId);
    EXPECT_TRUE(m_Hunters->GetTargetList(m_Group).empty());
    EXPECT_EQ(m_Hunters->GetSize(m_Group).y, 1.0f);
}

TEST_F(HuntTest, ThePanelsSwitchesShowAndChangeTheChoice)
{
    const uint32_t deer = m_Deer->GetInstanceHandle(Animal(*m_Deer, 11, 10));
    const uint32_t boar = m_Boar->GetInstanceHandle(Animal(*m_Boar, 24, 10));
    ASSERT_TRUE(m_Hunters->ChooseSpecies(m_Group, SpeciesKey(*m_Deer), true));
    // A master that clones as it stands.
    RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
    // Keeps the handle in m_Nodes and returns the node, or null where the creation failed; the
    // assertion below relies on that for the three nodes it checks.
    const auto make = [&](const char16_t* type, const char16_t* path) {
        m_Nodes.push_back(CreateNodeAtPath(CName(type), CName(path), m_Root));
        return m_Nodes.back().As<CNode>();
    };
    make(u"Group:File", u"Ui/SpeciesMaster");
    make(u"Reference", u"Ui/SpeciesMaster/Main");
    make(u"Bool", u"Ui/SpeciesMaster/Property/Item/Selected");
    CNode* panel = make(u"Group", u"Ui/Panel");
    CNode* species = make(u"Group", u"Ui/Panel/Create/Hunt/Species");
    auto* pool = dynamic_cast<CGroupClone*>(make(u"Group:Clone", u"Ui/Panel/Create/Hunt/Species/Pool"));
    ASSERT_TRUE(panel != nullptr && species != nullptr && pool != nullptr);
    pool->AssetProperty().SetLinkText(u"/Ui/SpeciesMaster");
    // Disabled first, so that the enabled state checked later is the work of the fill message.
    species->SetState(kStateDisabled);
    // Finds the pool's entry by its tag, the species key, and walks down Property, Item and
    // Selected as the master is laid out. A step that finds nothing gives null, which is how the
    // test sees that the fox has no entry.
    const auto selected = [&](const CEntity& kind) -> CNode* {
        CNode* item = pool->FindByTag(static_cast<int32_t>(SpeciesKey(kind))).As<CNode>();
        CNode* property = item != nullptr ? item->FindChild(CName(u"Property")).As<CNode>() : nullptr;
        CNode* entry = property != nullptr ? property->FindChild(CName(u"Item")).As<CNode>() : nullptr;
        return entry != nullptr ? entry->FindChild(CName(u"Selected")).As<CNode>() : nullptr;
    };

    CEntity::Send(*m_Hunters, m_Group, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(species->GetStateIndex(), uint32_t(kStateEnabled));
    CNode* deerSwitch = selected(*m_Deer);
    CNode* boarSwitch = selected(*m_Boar);
    ASSERT_TRUE(deerSwitch != nullptr && boarSwitch != nullptr);
    EXPECT_EQ(selected(*m_Fox), nullptr) << "no hunt service, no entry";
    EXPECT_TRUE(GetUiBool(*deerSwitch));
    EXPECT_FALSE(GetUiBool(*boarSwitch));
    // Update is not called in this test, yet the group already lists the chosen deer and leaves
    // out the boar.
    EXPECT_EQ(Hunted(), std::vector<uint32_t>{deer});

    // The player ticks the boar: the list's own callback brings the change, and the jobs follow.
    SetUiBool(*boarSwitch, true);
    EXPECT_TRUE(m_Hunters->IsSpeciesChosen(m_Group, SpeciesKey(*m_Boar)));
    EXPECT_EQ(Sorted(Hunted()), Sorted({deer, boar}));
    CEntity::Send(*m_Hunters, m_Group, kInstanceMessagePanelUnbound, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_TRUE(pool->IsAllDisabled());
}

TEST_F(HuntTest, TheSizeAndTheSpeciesKeepWithTheSavedGame)
{
    CHandle control = CreateNodeAtPath(CName(u"F32x2"), CName(u"Ui/Hunt/Create/Hunt/Size"), m_Root);
    m_Nodes.push_back(control);
    const auto set = [&](F32X2 value) {
        // The value is stored before the message goes out, because the message names the control
        // and not its value.
        control.As<CNode>()->FindProperty(CName(u"Value")).As<CPropertyF32X2>()->Set(value);
        CEntity::Send(*m_Hunters, m_Group, kInstanceMessageControlChanged, kNoInstanceHandle,
                      MessageWordOf(control.As<CNode>()));
    };
    set(F32X2{2.0f, 3.5f});
    set(F32X2{std::numeric_limits<float>::quiet_NaN(), 1.0f});
    // The NaN pair must be refused as a whole. Here x is still 2; after the load below y is 3.5,
    // where a half-taken pair would have left 1.
    EXPECT_EQ(m_Hunters->GetSize(m_Group).x, 2.0f);
    ASSERT_TRUE(m_Hunters->ChooseSpecies(m_Group, SpeciesKey(*m_Boar), true));

    const std::vector<uint8_t> record = Save(*m_Hunters);
    ASSERT_TRUE(CreatureTest::Load(*m_Hunters, record));
    ASSERT_TRUE(m_Hunters->IsInstanceLive(m_Group));
    EXPECT_EQ(m_Hunters->GetSize(m_Group).x, 2.0f);
    EXPECT_EQ(m_Hunters->GetSize(m_Group).y, 3.5f);
    EXPECT_EQ(m_Hunters->GetTargetList(m_Group), std::vector<uint32_t>{SpeciesKey(*m_Boar)});

    // A species list longer than the bytes that follow is refused before anything is sized.
    std::vector<uint8_t> damaged = record;
    // Swaps the last four bytes for a huge count, so the record keeps its length. At four bytes a
    // key, the count claims about a gigabyte where nothing follows.
    damaged.resize(damaged.size() - 4);
    const uint32_t huge = 0x0FFFFFFFu;
    damaged.insert(damaged.end(), reinterpret_cast<const uint8_t*>(&huge), reinterpret_cast<const uint8_t*>(&huge) + 4);
    EXPECT_FALSE(CreatureTest::Load(*m_Hunters, damaged));
    EXPECT_EQ(TakeLog(u"the saved hunted species are damaged"), 1u);
    TakeLog(u"");
    EXPECT_TRUE(m_Hunters->GetTargetList(m_Group).empty()) << "every species again";
}

TEST_F(HuntTest, TheJobValuesTheHuntersKnowledgeAndRefusesAnEmptyWeapon)
{
    const uint16_t deer = Animal(*m_Deer, 12, 10);
    const uint16_t job = m_HuntTasks->CreateFor(*m_Hunters, m_Group, m_Deer->GetInstanceHandle(deer));
    ASSERT_NE(job, kNoInstanceId);
    EXPECT_EQ(m_HuntTasks->GetJobValue(job, *Alive(), m_Hunter), 0.0f);
    SetTraitValue(Alive(), m_Hunter, m_Hunting, 0.4f, kNoInstanceHandle);
    EXPECT_NEAR(m_HuntTasks->GetJobValue(job, *Alive(), m_Hunter), 0.4f, 1e-6f);

    // The spear comes first to show that knowledge and target already satisfy the job, so the 0
    // with the stick can only come from the weapon.
    Hold(m_Hunter, m_Spear);
    EXPECT_GT(m_HuntTasks->ScoreWorker(job, *Alive(), m_Hunter), 0.0f);
    Hold(m_Hunter, m_Stick);
    EXPECT_EQ(m_HuntTasks->ScoreWorker(job, *Alive(), m_Hunter), 0.0f);
    EXPECT_EQ(TakeLog(u"reaches nowhere"), 1u);
}

TEST_F(HuntTest, AJobIsMarkedWhileOneToThreeOfItsSpeciesAreLeft)
{
    std::vector<uint16_t> deer;
    for (uint32_t at = 0; at < 4; ++at)
        deer.push_back(Animal(*m_Deer, 12 + at, 12));
    // The job is for deer[0], which must outlive the others: a job ends with its animal, and there
    // would be nothing left to mark.
    const uint16_t job = m_HuntTasks->CreateFor(*m_Hunters, m_Group, m_Deer->GetInstanceHandle(deer[0]));
    ASSERT_NE(job, kNoInstanceId);
    const auto marked = [&] {
        // One frame: the only job is the one looked at.
        float minutes = 0.0f;
        // The mark is brought up to date by the frame event, not by a birth or a death, so each
        // check runs a frame first. The event gets a pointer to the minutes passed, here 0.
        m_HuntTasks->OnEvent(kGameMessageFrame, &minutes, kNoInstanceHandle);
        return HasTrait(m_HuntTasks, job, m_SpeciesLow);
    };
    EXPECT_FALSE(marked()) << "four left";
    m_Deer->DestroyInstance(deer[3], nullptr, nullptr);
    EXPECT_TRUE(marked()) << "three left";
    EXPECT_EQ(GetTraitKey(m_HuntTasks, job, m_SpeciesLow), SpeciesKey(*m_Deer));
    m_Deer->DestroyInstance(deer[2], nullptr, nullptr);
    m_Deer->DestroyInstance(deer[1], nullptr, nullptr);
    EXPECT_TRUE(marked()) << "the last one";
    // One deer is left, this adds one and the loop three, which makes five and lifts the mark.
    const uint16_t more = Animal(*m_Deer, 20, 12);
    for (int at = 0; at < 3; ++at)
        Animal(*m_Deer, 20 + at, 14);
    ASSERT_NE(more, kNoInstanceId);
    EXPECT_FALSE(marked()) << "five again";
}

TEST_F(HuntTest, AKillLeavesACarcassForTheGroupToStrip)
{
    m_Deer->OnInstanceDestroyProperty().SetNode(m_Carcasses->GetHandle());
    const uint16_t deer = Animal(*m_Deer, 12, 10);
    const uint16_t job = m_HuntTasks->CreateFor(*m_Hunters, m_Group, m_Deer->GetInstanceHandle(deer));
    ASSERT_NE(job, kNoInstanceId);
    // The successor is handed over by the caller; with it the death leaves a carcass in the entity
    // set above.
    m_Deer->DestroyInstance(deer, m_Deer->GetSuccessorEntity(), nullptr);
    ASSERT_EQ(m_Carcasses->GetInstanceCount(), 1u);
    // The count asserted just before makes front() the carcass of this kill.
    const uint32_t carcass = m_Carcasses->GetInstanceHandle(m_Carcasses->GetUsedIds().front());
    EXPECT_EQ(m_HuntTasks->GetInstanceCount(), 0u) << "the job ends with its animal";
    const uint16_t strip = m_StripTasks->FindFor(*m_Hunters, m_Group, carcass);
    ASSERT_NE(strip, kNoInstanceId) << "the hunters strip their kill";
    EXPECT_EQ(m_StripTasks->GetTarget(strip), carcass);

    // Without a successor there is nothing to strip.
    m_Deer->OnInstanceDestroyProperty().SetNode(CHandle());
    const uint16_t other = Animal(*m_Deer, 24, 24);
    // The job has to exist first; otherwise the unchanged strip count would say nothing about a
    // hunted animal.
    ASSERT_NE(m_HuntTasks->CreateFor(*m_Hunters, m_Group, m_Deer->GetInstanceHandle(other)), kNoInstanceId);
    m_Deer->DestroyInstance(other, m_Deer->GetSuccessorEntity(), nullptr);
    EXPECT_EQ(m_HuntTasks->GetInstanceCount(), 0u);
    // Still the strip job of the first kill, so the second has added none.
    EXPECT_EQ(m_StripTasks->GetInstanceCount(), 1u);
}

TEST_F(HuntTest, AHuntingGroupIsDisbandedAtOnce)
{
    // The group still has the member added in SetUp, and that does not delay its end: it is gone
    // when the call returns.
    m_Hunters->GetDisband().RequestDisband(m_Group);
    EXPECT_FALSE(m_Hunters->IsInstanceLive(m_Group));
}
