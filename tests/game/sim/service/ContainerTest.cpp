// Containers: loading a group's walkers (sub-groups too, each group once however they nest),
// moving contents to another container, deploying them around a point along the spiral (kind by
// kind, and a content that finds no spot stays inside), the debug text, and the container
// service's crowding, where only the dead take places.
#include "game/sim/service/Container.h"
#include "tests/game/sim/behavior/RouteTestSupport.h"

#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/sim/service/Service.h"
#include "game/sim/work/Work.h"

namespace
{
/// A group component whose members a test lists (the real group component comes with the
/// groups' own work).
class CListedGroup final : public CComponent, public CGroupMembers
{
public:
    CListedGroup() : CComponent(u"Group", kComponentKindGroup) {}
    // Answers null for a group that was never listed, which is not the same as an empty list. The
    // pointer leads into the map, whose entries stay put when other groups are added.
    const std::vector<uint32_t>* GetMembers(uint16_t id) const override
    {
        const auto found = members.find(id);
        return found != members.end() ? &found->second : nullptr;
    }
    std::map<uint16_t, std::vector<uint32_t>> members;
};

/// Hears what an entity's instances are told.
class CHeardMessages final : public CComponent
{
public:
    CHeardMessages() : CComponent(u"Heard", 90) {}
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord) override
    {
        // The range test needs the container codes to lie next to each other: put into, taken out
        // and left pass, while other messages, such as those of spawning, are not recorded.
        if (code >= kInstanceMessagePutInto && code <= kInstanceMessageLeft)
            heard.push_back({id, code, argument});
        return true;
    }
    struct CHeard
    {
        uint16_t id;
        uint32_t code;
        uint32_t argument;
        // Lets a test compare whole lists of messages, so a missing, extra or misplaced one fails
        // it.
        bool operator==(const CHeard&) const = default;
    };
    std::vector<CHeard> heard;
};

// One entity of huts carrying the container under test, and one of bands whose members the test
// writes by hand. The base fixture brings the map, the people and their actor.
class ContainerTest : public MovementBehaviorTest
{
protected:
    void SetUp() override
    {
        MovementBehaviorTest::SetUp();
        // The dead are made with the same class as the living, so only the type they are
        // registered under tells them apart.
        RegisterNodeType(u"Entity:Human:Dead", u"", &CreateNewNode<CWalkingPeople>, true);
        m_Huts = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Hut/Entity", 8);
        m_Huts->location.RadiusProperty().Set(1.0f);
        m_Container.SetOwner(m_Huts);
        // The component is attached after its entity was made, so its create event is sent by
        // hand, and before the first hut spawns.
        m_Container.OnEvent(kGameMessageCreate, nullptr);
        m_Hut = m_Huts->location.SpawnAt(15.5f, 15.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        m_Groups = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Band/Entity", 8);
        m_Group.SetOwner(m_Groups);
    }
    // The components are members of the fixture and outlive the base TearDown, so they let go of
    // their entities before it runs.
    void TearDown() override
    {
        m_Group.SetOwner(nullptr);
        m_Container.SetOwner(nullptr);
        MovementBehaviorTest::TearDown();
    }
    uint32_t Hut() const { return m_Huts->GetInstanceHandle(m_Hut); }
    uint32_t NewGroup()
    {
        // The column comes from the number of groups already listed, not spawned: 5.5 for the
        // first, 11.5 once one list exists. Members() must therefore be called for a group before
        // the next one is made, or both aim at the same spot.
        const uint16_t id = m_Groups->location.SpawnAt(5.5f + 6.0f * float(m_Group.members.size()), 22.5f, 0.0f, FLT_MAX,
                                                       kNoInstanceHandle, 0);
        EXPECT_NE(id, kNoInstanceId);
        return m_Groups->GetInstanceHandle(id);
    }
    // Makes an empty list on first use. The key is the instance id within the handle, as the
    // component is asked by id.
    std::vector<uint32_t>& Members(uint32_t group) { return m_Group.members[HandleInstanceId(group)]; }
    CNode* Node(const char16_t* path) { return FindNodeFrom(CName(path), false, m_Root).As<CNode>(); }

    CRadiusEntity* m_Huts = nullptr;
    CComponentContainer m_Container;
    uint16_t m_Hut = kNoInstanceId;
    CFootprintEntity* m_Groups = nullptr;
    CListedGroup m_Group;
};
} // namespace

TEST_F(ContainerTest, LoadingAGroupTakesItsWalkersAndThoseOfItsSubGroupsOnceEach)
{
    const uint16_t first = PersonAt(10.5f, 10.5f), second = PersonAt(11.5f, 10.5f);
    // The first person is busy: loading ends what it does.
    m_Actor.onIdle = [&](uint16_t row) { StartStandBehavior(*m_Stand, *m_People, row, 5.0f, 0); };
    m_Actor.Think(first);
    ASSERT_FALSE(m_Actor.GetStack(first).empty());

    const uint32_t band = NewGroup();
    // The bare call enters the band in the map, which moves the next group to column 11.5.
    Members(band);
    const uint32_t family = NewGroup();
    // The family is no walker but its members still go in; it lists the band again, as a damaged
    // save might, and the loading neither loops nor loads twice.
    Members(band) = {HandleOf(first), family, m_Huts->GetInstanceHandle(m_Huts->location.SpawnAt(5.5f, 5.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0))};
    // Two loops at once: back to the band that lists the family, and the family listing itself.
    Members(family) = {HandleOf(second), band, family};
    EXPECT_TRUE(m_Container.LoadGroupMembers(m_Hut, band));
    EXPECT_EQ(m_People->location.GetContainer(first), Hut());
    EXPECT_EQ(m_People->location.GetContainer(second), Hut());
    EXPECT_TRUE(m_Actor.GetStack(first).empty());
    EXPECT_TRUE(m_Actor.GetKeyStack(first).empty());
    // The exact list shows that neither the family nor the extra hut instance went in, though both
    // are members of the band.
    EXPECT_EQ(*m_Container.GetContents(m_Hut), (std::vector<uint32_t>{HandleOf(first), HandleOf(second)}));
    EXPECT_FALSE(m_Container.LoadGroupMembers(m_Hut, kNoInstanceHandle));

    std::u16string text;
    m_Container.AppendDebugText(m_Hut, text);
    // The count comes first, then each content as its entity's name and id, joined by commas. One
    // character is built for each id, so the expected text holds only for ids below 10.
    EXPECT_EQ(text, u"Container : 2\nPeople #" + std::u16string(1, char16_t(u'0' + first)) + u",People #" +
                        std::u16string(1, char16_t(u'0' + second)) + u"\n");
}

TEST_F(ContainerTest, ContentsMoveToAnotherContainerAndDeployAlongTheSpiral)
{
    std::vector<uint16_t> people;
    for (int at = 0; at < 3; ++at)
    {
        people.push_back(PersonAt(8.5f + float(at), 8.5f));
        m_People->location.SetContainer(people.back(), Hut());
    }
    const uint16_t barn = m_Huts->location.SpawnAt(20.5f, 20.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint32_t barnHandle = m_Huts->GetInstanceHandle(barn);
    // Moves all three at once; the hut keeps an empty list rather than none.
    m_Container.MoveContentsTo(m_Hut, barnHandle);
    EXPECT_TRUE(m_Container.GetContents(m_Hut)->empty());
    EXPECT_EQ(m_Container.GetContents(barn)->size(), 3u);

    // A region walker inside stays: it has no place on the local map.
    auto* travellers = MakeEntity<CRegionEntity>(u"Entity:Animal", u"Travellers/Entity", 4);
    const uint16_t traveller = travellers->location.SpawnAt(3.5f, 3.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    travellers->location.SetContainer(traveller, barnHandle);

    // The point given decides where the contents land: the barn itself stands at (20.5, 20.5).
    m_Container.DeployContents(barn, *Map(), 12.5f, 12.5f);
    EXPECT_EQ(*m_Container.GetContents(barn), std::vector<uint32_t>{travellers->GetInstanceHandle(traveller)});
    // The first takes the anchor's own offset, the next ones go on from there: three neighbouring
    // cells, each held by one person.
    std::vector<GridCell> cells;
    for (uint16_t person : people)
    {
        EXPECT_TRUE(m_People->location.IsOnMap(person));
        const PlacementRecord& place = m_People->location.GetPosition(person);
        // A tolerance of one cell each way: from 12.5 a person may stand between 11.5 and 13.5,
        // which the centres of the neighbouring cells just reach.
        EXPECT_LE(std::fabs(place.x - 12.5f), 1.0f);
        EXPECT_LE(std::fabs(place.y - 12.5f), 1.0f);
        cells.push_back({uint32_t(place.x), uint32_t(place.y)});
    }
    EXPECT_EQ(cells[0], (GridCell{12, 12}));
    EXPECT_NE(cells[1], cells[0]);
    EXPECT_NE(cells[2], cells[1]);
    EXPECT_NE(cells[2], cells[0]);
}

TEST_F(ContainerTest, AContentWithNoSpotAnywhereStaysInsideAndIsLogged)
{
    const uint16_t person = PersonAt(8.5f, 8.5f);
    // Goes in before the layer is filled, so the person is a content and not a walker when the
    // cells are overwritten.
    m_People->location.SetContainer(person, Hut());
    // Every cell is taken by someone else.
    for (uint32_t row = 0; row < kSide; ++row)
        for (uint32_t column = 0; column < kSide; ++column)
            SetLayer(kOccupancyWalkers, column, row, 0x00FF00FFu);
    // The search has to end although no cell is free, and the failed content must not be dropped
    // from the list.
    m_Container.DeployContents(m_Hut, *Map(), 12.5f, 12.5f);
    EXPECT_EQ(m_People->location.GetContainer(person), Hut());
    EXPECT_EQ(m_Log.Take(u"stays inside"), 1u);
}

TEST_F(ContainerTest, ATombIsCrowdedOnlyWhenTheDeadFillItsPlaces)
{
    CComponentServiceContainer service;
    service.SetOwner(m_Huts);
    service.OnEvent(kGameMessageCreate, nullptr);
    service.ScaleProperty().Set(3.0f);
    auto* dead = MakeEntity<CWalkingPeople>(u"Entity:Human:Dead", u"Dead/Entity", 8);
    std::vector<uint16_t> bodies;
    for (int at = 0; at < 3; ++at)
        bodies.push_back(dead->location.Spawn(Hut(), kNoInstanceHandle));
    const uint16_t visitor = PersonAt(8.5f, 8.5f);
    // A destroyed body leaves the contents as well, which the count of 3 below relies on: two
    // bodies and the visitor.
    dead->DestroyInstance(bodies[2], nullptr, nullptr);
    m_People->location.SetContainer(visitor, Hut());
    // As many contents as places, so a service that counted the living too would already be
    // crowded here.
    EXPECT_EQ(m_Container.GetContents(m_Hut)->size(), 3u);
    EXPECT_FALSE(service.IsCrowded(m_Hut)) << "2 dead and 1 living: 2 < 3";
    EXPECT_TRUE(service.IsUsable(m_Hut));
    // The fourth content but the third dead: 3 < 3 no longer holds.
    dead->location.Spawn(Hut(), kNoInstanceHandle);
    EXPECT_TRUE(service.IsCrowded(m_Hut)) << "3 dead";
    EXPECT_FALSE(service.IsUsable(m_Hut));
    // The service is a local and dies before the huts do, so it is detached here.
    service.SetOwner(nullptr);
}

TEST_F(ContainerTest, TheStorageSectionShowsTheFreePlacesForTheDead)
{
    CComponentServiceContainer service;
    service.SetOwner(m_Huts);
    service.OnEvent(kGameMessageCreate, nullptr);
    service.ScaleProperty().Set(3.0f);
    auto* dead = MakeEntity<CWalkingPeople>(u"Entity:Human:Dead", u"Dead/Entity", 8);
    dead->location.Spawn(Hut(), kNoInstanceHandle);
    m_People->location.SetContainer(PersonAt(8.5f, 8.5f), Hut());

    CNode* panel = MakeNode(u"Group", u"Panel");
    // Starts disabled, so that finding it enabled later proves the fill did it. The places below
    // start the same way.
    MakeNode(u"Group", u"Panel/Storage")->SetState(kStateDisabled);
    auto* pool = dynamic_cast<CGroupClone*>(MakeNode(u"Group:Clone", u"Panel/Storage/VacantPool"));
    ASSERT_NE(pool, nullptr);
    for (const char16_t* name : {u"Panel/Storage/VacantPool/A", u"Panel/Storage/VacantPool/B", u"Panel/Storage/VacantPool/C"})
        MakeNode(u"Group", name)->SetState(kStateDisabled);
    auto* fill = dynamic_cast<CValueNode<CPropertyF32>*>(MakeNode(u"F32", u"Panel/Storage/CurrentNormalized"));
    ASSERT_NE(fill, nullptr);

    service.OnInstanceMessage(m_Hut, kInstanceMessageFillPanel, 0, MessageWordOf(panel));
    EXPECT_EQ(Node(u"Panel/Storage")->GetStateIndex(), kStateEnabled);
    size_t shown = 0;
    for (size_t at = 0; at < pool->GetChildCount(); ++at)
        shown += pool->GetChild(at).As<CNode>()->GetStateIndex() != kStateDisabled;
    EXPECT_EQ(shown, 2u) << "3 places, 1 dead: the living take none";
    // The bar shows the share that is taken, not the share that is free.
    EXPECT_FLOAT_EQ(fill->ValueProperty().Get(), 1.0f / 3.0f);

    // Unbound: the free places are put away.
    service.OnInstanceMessage(m_Hut, kInstanceMessagePanelUnbound, 0, MessageWordOf(panel));
    EXPECT_TRUE(pool->IsAllDisabled());
    service.SetOwner(nullptr);
}

TEST_F(ContainerTest, TheContentsStayAscendingAndTheOwnerAndContentsHearEveryChange)
{
    CHeardMessages hut, people;
    hut.SetOwner(m_Huts);
    people.SetOwner(m_People);
    // The expected order rests on the first person getting the lower handle.
    const uint32_t a = HandleOf(PersonAt(10.5f, 10.5f)), b = HandleOf(PersonAt(11.5f, 10.5f));
    m_Container.Add(m_Hut, b);
    m_Container.Add(m_Hut, a);
    m_Container.Add(m_Hut, b);
    m_Container.Remove(m_Hut, 0x12345678u);
    EXPECT_EQ(*m_Container.GetContents(m_Hut), (std::vector<uint32_t>{a, b})) << "ascending, once each";
    using H = CHeardMessages::CHeard;
    // Adding a present handle or removing an absent one changes nothing, but is still told.
    EXPECT_EQ(hut.heard, (std::vector<H>{{m_Hut, kInstanceMessagePutInto, b},
                                         {m_Hut, kInstanceMessagePutInto, a},
                                         {m_Hut, kInstanceMessagePutInto, b},
                                         {m_Hut, kInstanceMessageTakenOut, 0x12345678u}}));

    // The end of the container tells each content that it left.
    m_Huts->DestroyInstance(m_Hut, nullptr, nullptr);
    // The messages come in the order of the contents and name the container that ended. The lists
    // match exactly, so the calls to Add above sent the people none of these messages.
    EXPECT_EQ(people.heard, (std::vector<H>{{HandleInstanceId(a), kInstanceMessageLeft, Hut()},
                                            {HandleInstanceId(b), kInstanceMessageLeft, Hut()}}));
    // The contents of a destroyed container can still be asked for, and are empty.
    EXPECT_TRUE(m_Container.GetContents(m_Hut)->empty());
    people.SetOwner(nullptr);
    hut.SetOwner(nullptr);
}
