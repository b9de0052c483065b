// The panels of groups and members on real people and groups: the member pools with their
// filters and sort keys, the player's people's citizen tab, the build menu's offers, the groups a
// person belongs to and the rows of its links.
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include "engine/nodes/logic/GroupClone.h"
#include "engine/ui/Layout.h"
#include "game/entity/Panels.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Group.h"
#include "game/sim/faction/GroupPanels.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/Container.h"
#include "engine/core/Reference.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/sim/work/Work.h"
#include "game/sim/work/WorkGroup.h"

namespace
{
/// A tomb: a place whose container holds what is laid in it.
class CPanelTestTomb : public CEntity
{
public:
    explicit CPanelTestTomb(const char16_t* name) : CEntity(name, 64) {}
    // The container is a member and dies right after this body, before the CEntity part does. It
    // has to be detached here, or the entity would still refer to a component already gone.
    ~CPanelTestTomb() override { DetachEmbeddedComponents(*this, m_Attached); }
    void OnCreate() override
    {
        // Detaching first lets OnCreate run more than once without attaching the container twice.
        // On the first run the list is still empty and there is nothing to detach.
        DetachEmbeddedComponents(*this, m_Attached);
        CEntity::OnCreate();
        AttachEmbeddedComponents(*this, {&container}, m_Attached);
    }
    void Destroy() override
    {
        DetachEmbeddedComponents(*this, m_Attached);
        CEntity::Destroy();
    }
    CComponentContainer container;

private:
    std::vector<CComponent*> m_Attached;
};

// Builds the panels as plain nodes under Ui and fills them from a real faction and a real type of
// work groups. The pools copy their items from Ui/Master, so the tests read a pool's children: the
// tag tells whom an item shows, and the layout "Main" carries its sort key.
class GroupPanelsTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Work:Build", u"", &CreateNewNode<CEntityWorkBuild>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        // The layouts come with System:Layout, which these tests do without.
        RegisterNodeType(u"Tx:Layout", u"", &CreateTxLayoutNode, true);
        m_People = Make<CEntityFaction>(u"Entity:Faction", u"Tarvion/Entity/Faction/Entity", 2);
        m_Builders = Make<CEntityWorkBuild>(u"Entity:Work:Build", u"Tarvion/Entity/Work/Build/Entity", 8);
        ASSERT_TRUE(m_People && m_Builders && m_People->IsInstanceLive(0));
        // The citizen tab and the link rows treat the player's own people differently from other
        // groups. This makes sure that the faction made here is the one they will be compared
        // with.
        ASSERT_EQ(FindPlayerFaction(), m_People);
        // The item every pool copies: its sheet and its sorted box.
        // The master as a plain group under the node-file type, ready from the start.
        RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
        // The master goes up parent first. Its "Main" has to be a layout, because the pool writes
        // the sort key there and SortOf reads it back.
        Node(u"Group:File", u"Ui/Master");
        Node(u"Group", u"Ui/Master/Property");
        ASSERT_NE(Node(u"Tx:Layout", u"Ui/Master/Main"), nullptr);
        Node(u"Group", u"Ui/Master/Property/Group");
        // Checked before any pool is pointed at the master, so that a master that is not ready
        // fails here and not as an empty pool in some test.
        ASSERT_TRUE(At(u"/Ui/Master")->GetReady()) << At(u"/Ui/Master/Main")->GetReady();
    }
    CNode* Node(const char16_t* type, const char16_t* path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        m_Defs.push_back(node);
        return node.As<CNode>();
    }
    // Looks up by full path with a leading slash, while Node() and Pool() take the path below the
    // root without one.
    static CNode* At(const char16_t* path) { return FindNodeAtPath(path).As<CNode>(); }
    CGroupClone* Pool(const std::u16string& path)
    {
        auto* pool = dynamic_cast<CGroupClone*>(Node(u"Group:Clone", path.c_str()));
        // The master has to exist by now; SetUp builds it before any test can ask for a pool.
        pool->AssetProperty().SetNode(At(u"/Ui/Master")->GetHandle());
        return pool;
    }
    uint32_t Person(uint16_t id) { return Alive()->GetInstanceHandle(id); }
    /// The tags of the enabled items of a pool, in child order.
    static std::vector<uint32_t> Shown(CGroupClone* pool)
    {
        // A pool can keep items it no longer shows as disabled children, so counting the children
        // would count too many.
        std::vector<uint32_t> shown;
        for (const CHandle& child : pool->GetChildren())
            if (auto* item = child.As<CNode>(); item != nullptr && item->GetStateIndex() != kStateDisabled)
                shown.push_back(GetPanelHandle(*item));
        return shown;
    }
    static float SortOf(CGroupClone* pool, uint32_t handle)
    {
        CNode* item = nullptr;
        // Disabled items are searched too. Node tags are signed and handles unsigned, hence the
        // cast before comparing. The answer is -1 when no item has the tag or the item has no
        // layout, which no handle used as a key can equal.
        for (const CHandle& child : pool->GetChildren())
            if (auto* node = child.As<CNode>(); node != nullptr && node->GetTag() == static_cast<int32_t>(handle))
                item = node;
        auto* main = item != nullptr ? dynamic_cast<CTxLayout*>(item->FindChild(CName(u"Main")).As<CNode>()) : nullptr;
        return main != nullptr ? main->LayoutSortProperty().Get() : -1.0f;
    }

    CEntityFaction* m_People = nullptr;
    CEntityWorkBuild* m_Builders = nullptr;
};
} // namespace

TEST_F(GroupPanelsTest, ThePoolListsTheTypesPeopleSortedByWorkGroupAndDropsTheUnlisted)
{
    const uint16_t crew = m_Builders->CreateInstance(m_People->GetInstanceHandle(0), 0);
    const uint16_t a = SpawnPerson();
    const uint16_t b = SpawnPerson();
    m_People->GetGroup().AddMember(0, Person(a));
    m_People->GetGroup().AddMember(0, Person(b));
    // A worker goes to the crew through its work link, as the work assignment sends it.
    Alive()->GetWorkLink().SetGroup(a, m_Builders->GetInstanceHandle(crew));
    CNode* panel = Node(u"Group", u"Ui/Panel");
    CGroupClone* pool = Pool(u"Ui/Panel/Group/HumanPool");
    // A copy, because the group's own list changes when a person leaves below, while the last
    // passes still hand in the full list.
    const std::vector<uint32_t> members = *m_People->GetGroup().GetMembers(0);
    const CNodeType* humans = FindNodeType(CName(u"Entity:Human:Alive")).As<CNodeType>();

    EXPECT_TRUE(FillMemberPoolMain(panel, pool, humans, members));
    EXPECT_EQ(Shown(pool), (std::vector<uint32_t>{Person(a), Person(b)})) << "the work group is not of the type";
    // A worker's key is the handle of its work group, so members of one crew get equal keys and
    // stand together. A person without work gets the "no handle" value, all bits set, read as
    // unsigned 4294967295, which is above the key of a real crew.
    EXPECT_FLOAT_EQ(SortOf(pool, Person(a)), static_cast<float>(m_Builders->GetInstanceHandle(crew)));
    EXPECT_FLOAT_EQ(SortOf(pool, Person(b)), 4294967295.0f);

    // A person who left is let go of on the next pass; an unlisted entity is never listed.
    m_People->GetGroup().RemoveMember(0, Person(b));
    EXPECT_TRUE(FillMemberPoolMain(panel, pool, humans, *m_People->GetGroup().GetMembers(0)));
    EXPECT_EQ(Shown(pool), std::vector<uint32_t>{Person(a)});
    // This is set on the type and not on one person, so the whole pool empties although the
    // members handed in are unchanged. With nothing listed the fill answers false and switches the
    // pool itself off.
    Alive()->UiGroupProperty().SetIndex(kUiGroupUnlisted);
    EXPECT_FALSE(FillMemberPoolMain(panel, pool, humans, members));
    EXPECT_TRUE(Shown(pool).empty());
    EXPECT_EQ(pool->GetStateIndex(), kStateDisabled);
    EXPECT_FALSE(FillMemberPoolMain(panel, nullptr, humans, members)) << "no pool";
}

TEST_F(GroupPanelsTest, ThePeoplesCitizenTabAloneListsItsHumansAndAnEmptyPoolLeavesGroupOff)
{
    const uint16_t crew = m_Builders->CreateInstance(m_People->GetInstanceHandle(0), 0);
    const uint16_t a = SpawnPerson();
    m_People->GetGroup().AddMember(0, Person(a));
    m_Builders->GetGroupWork().AddMember(crew, Person(a));
    // Only one pairing lists nobody: the player's people on a tab other than "TabCitizen". A work
    // group lists its humans on either tab, so both the panel's name and the group have to be
    // looked at.
    const struct
    {
        const char16_t* panel;
        bool people;
        bool listed;
    } cases[] = {
        {u"TabCitizen", true, true},
        {u"TabGroup", true, false},
        {u"TabCitizen", false, true},
        {u"TabGroup", false, true},
    };
    int at = 0;
    for (const auto& test : cases)
    {
        // Every case gets a parent of its own, Ui/Case0 to Ui/Case3. The panel can then keep the
        // bare tab name, which decides what is listed, without two cases sharing a node.
        const std::u16string root = u"Ui/Case" + std::u16string(1, static_cast<char16_t>(u'0' + at++)) + u"/" + test.panel;
        CNode* panel = Node(u"Group", root.c_str());
        CGroupClone* pool = Pool(root + u"/Group/HumanPool");
        // Both branches of ?: need one common type, so the faction and the work type are cast to
        // CEntity here and their components to CComponentGroup below.
        CEntity& group = test.people ? static_cast<CEntity&>(*m_People) : static_cast<CEntity&>(*m_Builders);
        const uint16_t row = test.people ? 0 : crew;
        CComponentGroup& component = test.people ? static_cast<CComponentGroup&>(m_People->GetGroup())
                                                 : static_cast<CComponentGroup&>(m_Builders->GetGroupWork());
        FillLeaderPanel(group, row, *panel, component.GetMembers(row), component.GetLeader(row));
        EXPECT_EQ(Shown(pool).size(), test.listed ? 1u : 0u) << static_cast<int>(test.people);
    }

    // The plain group part: nothing of its kinds among the members keeps "Group" off.
    CNode* panel = Node(u"Group", u"Ui/Plain");
    CNode* group = Node(u"Group", u"Ui/Plain/Group");
    group->SetState(kStateDisabled);
    Pool(u"Ui/Plain/Group/WorkPool");
    const std::vector<uint32_t> people{Person(a)};
    // The panel has only a pool for work groups, and a person is none, so nothing is listed and
    // "Group" stays off. The same panel then gets a crew, which switches it on.
    FillGroupPanel(*m_People, 0, *panel, &people);
    EXPECT_EQ(group->GetStateIndex(), kStateDisabled);
    const std::vector<uint32_t> crews{m_Builders->GetInstanceHandle(crew)};
    FillGroupPanel(*m_People, 0, *panel, &crews);
    EXPECT_EQ(group->GetStateIndex(), kStateEnabled);
}

TEST_F(GroupPanelsTest, AnOfferNeedsLiveInstancesTheRequirementsOrTheGodMode)
{
    // The test owns this component and only lends it to the work type. It must be given a null
    // owner before it is deleted at the end, or the type would be left with a pointer to freed
    // memory.
    auto* requirement = new CComponentRequirement();
    requirement->SetOwner(m_Builders);
    auto* farming = Make<CEntityTrait>(u"Entity:Trait", u"Tarvion/Entity/Knowledge/List/Agriculture/Entity", 2);
    ASSERT_NE(farming, nullptr);
    ASSERT_TRUE(requirement->AddRequired(farming));
    // Nothing speaks for the offer yet: no instance lives, and the required knowledge has not been
    // given to the people.
    EXPECT_FALSE(IsOfferedToPlayer(*m_Builders));

    const uint16_t crew = m_Builders->CreateInstance(m_People->GetInstanceHandle(0), 0);
    EXPECT_TRUE(IsOfferedToPlayer(*m_Builders)) << "a type with live instances is offered";
    // The crew goes again, so that the next check rests on the god mode alone and not on a live
    // instance.
    m_Builders->DestroyInstance(crew, nullptr, nullptr);

    auto* god = Node(u"Bool", u"Tarvion/Debug/Property/GodMode");
    god->FindProperty(CName(u"Value")).As<CProperty>()->SetBool(true);
    EXPECT_TRUE(IsOfferedToPlayer(*m_Builders));
    requirement->SetOwner(nullptr);
    delete requirement;
}

TEST_F(GroupPanelsTest, AMemberPanelListsItsGroupsAndTheLinkRowsHideTheOwnPeopleOnTheMap)
{
    const uint16_t crew = m_Builders->CreateInstance(m_People->GetInstanceHandle(0), 0);
    const uint16_t a = SpawnPerson();
    m_People->GetGroup().AddMember(0, Person(a));
    m_Builders->GetGroupWork().AddMember(crew, Person(a));
    CNode* panel = Node(u"Group", u"Ui/Person");
    CGroupClone* pool = Pool(u"Ui/Person/Member/Pool");
    for (const char16_t* row : {u"Owner", u"Faction", u"Work"})
        Node(u"Group", (std::u16string(u"Ui/Person/Member/") + row).c_str());

    const uint32_t people = m_People->GetInstanceHandle(0);
    const uint32_t crewHandle = m_Builders->GetInstanceHandle(crew);
    // The rows come in rising order of their handles. Which of the two is lower is not fixed, so
    // the expected list is put in order with min and max.
    EXPECT_EQ(CollectMembershipRows(*Alive(), a), (std::vector<uint32_t>{std::min(people, crewHandle), std::max(people, crewHandle)}));
    FillMemberPanel(*Alive(), a, *panel);
    EXPECT_EQ(pool->GetStateIndex(), kStateEnabled);
    // Here the key is the kind of the group, so factions and work groups stand apart. The pool of
    // human members uses the crew's handle as its key instead.
    EXPECT_FLOAT_EQ(SortOf(pool, people), static_cast<float>(kEntityKindFaction));
    EXPECT_FLOAT_EQ(SortOf(pool, crewHandle), static_cast<float>(kEntityKindWork));
    ClearMemberPanel(*Alive(), a, *panel);
    EXPECT_TRUE(pool->IsAllDisabled());

    CNode* work = panel->FindChild(CName(u"Member")).As<CNode>()->FindChild(CName(u"Work")).As<CNode>();
    CNode* faction = panel->FindChild(CName(u"Member")).As<CNode>()->FindChild(CName(u"Faction")).As<CNode>();
    FillLinkRow(*Alive(), a, *panel, u"Work", crewHandle);
    EXPECT_EQ(work->GetStateIndex(), kStateEnabled);
    // A row names its entity by its tag, which is signed, so the handle is cast for the
    // comparison. Clearing the row puts the tag back to -1, the same bits as no handle.
    EXPECT_EQ(work->GetTag(), static_cast<int32_t>(crewHandle));
    FillLinkRow(*Alive(), a, *panel, u"Faction", people);
    EXPECT_NE(faction->GetTag(), static_cast<int32_t>(people)) << "a person on the local map does not show its own people";
    // A link that leads nowhere is allowed too; the call only has to come back, and the row is not
    // looked at afterwards.
    FillLinkRow(*Alive(), a, *panel, u"Owner", kNoInstanceHandle);
    ClearLinkRow(*panel, u"Work");
    EXPECT_EQ(work->GetTag(), -1);
}

TEST_F(GroupPanelsTest, AStoragePanelShowsTheDeadItHoldsWithTheirRoomAndLetsThemGo)
{
    RegisterNodeType(u"Entity:Object:Tomb", u"", &CreateNewNode<CPanelTestTomb>, true);
    auto* tomb = Make<CPanelTestTomb>(u"Entity:Object:Tomb", u"Tarvion/Entity/Object/Tomb/Entity", 2);
    ASSERT_NE(tomb, nullptr);
    const uint16_t place = tomb->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(place, kNoInstanceId);
    // The bodies' portraits come from the humans' portrait pool.
    Node(u"Group:File", u"Ui/PortraitMaster");
    Node(u"Reference", u"Ui/PortraitMaster/Main");
    // The pool has to stand at this path, with its master set, before the create message below:
    // that is when the portrait component looks it up, as the ASSERT after it confirms. It lies
    // outside the tomb's panel and is not made by Pool(), since its items come from a different
    // master.
    auto* portraits = dynamic_cast<CGroupClone*>(Node(u"Group:Clone", u"Tarvion/Entity/Human/Pool/Portrait"));
    ASSERT_NE(portraits, nullptr);
    portraits->AssetProperty().SetNode(At(u"/Ui/PortraitMaster")->GetHandle());
    Dead()->GetPortrait().OnEvent(kGameMessageCreate, nullptr);
    ASSERT_EQ(Dead()->GetPortrait().GetPortraitPool(), portraits);

    CNode* panel = Node(u"Group", u"Ui/Tomb");
    CNode* storage = Node(u"Group", u"Ui/Tomb/Storage");
    Pool(u"Ui/Tomb/Storage/Pool");
    auto* busy = dynamic_cast<CReference*>(Node(u"Reference", u"Ui/Tomb/Storage/BusyHolder"));
    CNode* vacant = Node(u"Group", u"Ui/Tomb/Storage/VacantPool");
    auto* fill = dynamic_cast<CF32*>(Node(u"F32", u"Ui/Tomb/Storage/CurrentNormalized"));
    ASSERT_TRUE(panel && storage && busy && vacant && fill);
    busy->ReferenceNodeProperty().SetNode(Node(u"Group", u"Ui/View")->GetHandle());
    // A value other than 0, so that the 0 read after the fill must have been written by it.
    fill->ValueProperty().Set(0.7f);
    // All four start disabled, so an enabled one was switched on by a message. The casts give the
    // braced list one element type, which the loop needs.
    for (CNode* node : {storage, static_cast<CNode*>(busy), vacant, static_cast<CNode*>(fill)})
        node->SetState(kStateDisabled);

    // Empty: nothing to show.
    tomb->container.OnInstanceMessage(place, kInstanceMessageFillUi, 0, MessageWordOf(panel));
    EXPECT_EQ(storage->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(vacant->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(fill->GetStateIndex(), kStateDisabled);

    // A body laid inside, and a living person beside it who is not listed.
    const uint16_t person = SpawnPerson();
    const uint16_t other = SpawnPerson();
    ASSERT_TRUE(person != kNoInstanceId && other != kNoInstanceId);
    // Passing the type of the dead turns the person into a body there, and that body's handle is
    // what goes into the tomb.
    Alive()->DestroyInstance(person, Dead(), nullptr);
    ASSERT_EQ(Dead()->GetUsedIds().size(), 1u);
    tomb->container.Add(place, Dead()->GetInstanceHandle(Dead()->GetUsedIds().front()));
    // The container takes the living person as well; it is the panel that leaves them out, hence
    // one portrait for two things held.
    tomb->container.Add(place, Alive()->GetInstanceHandle(other));
    tomb->container.OnInstanceMessage(place, kInstanceMessageFillPanel, 0, MessageWordOf(panel));
    EXPECT_EQ(storage->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(Shown(portraits).size(), 1u) << "one portrait, the body's";
    EXPECT_EQ(vacant->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(fill->GetStateIndex(), kStateEnabled);
    EXPECT_FLOAT_EQ(fill->ValueProperty().Get(), 0.0f);
    // A refresh lays the portraits out afresh, not twice.
    tomb->container.OnInstanceMessage(place, kInstanceMessageFillPanel, 0, MessageWordOf(panel));
    EXPECT_EQ(Shown(portraits).size(), 1u);

    // The portraits belong to a pool outside this panel, so they would go on showing after the
    // panel lets go unless the unbound message gives them back.
    tomb->container.OnInstanceMessage(place, kInstanceMessagePanelUnbound, 0, MessageWordOf(panel));
    EXPECT_TRUE(Shown(portraits).empty());
    EXPECT_EQ(busy->GetStateIndex(), kStateDisabled);
}
