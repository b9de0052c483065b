// Service panels: a place that cannot serve shows its section hidden and fills nothing else, the
// value reads as a signed share of the class maximum, and the vacancy's "Group" section shows
// the free places left by the living inside, only for a place that people enter.
#include "game/sim/service/Service.h"
#include "tests/game/sim/behavior/RouteTestSupport.h"

#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/sim/service/Components.h"
#include "game/sim/service/Container.h"

namespace
{
// Each test attaches the components it needs to one hut, builds a small panel out of nodes, and
// sends the hut the message that fills it. The results are then read back from node states and
// texts.
class ServicePanelTest : public MovementBehaviorTest
{
protected:
    void SetUp() override
    {
        MovementBehaviorTest::SetUp();
        // The type has to be known before the vacancy test can make an entity of it. The dead use
        // the same class as the living here, so the two differ by their type name.
        RegisterNodeType(u"Entity:Human:Dead", u"", &CreateNewNode<CWalkingPeople>, true);
        m_Huts = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Hut/Entity", 8);
        m_Huts->location.RadiusProperty().Set(1.0f);
        m_Hut = m_Huts->location.SpawnAt(15.5f, 15.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        // Saved before a test can attach m_Pray and raise the maximum with its own scale.
        m_PrayMaximum = *m_Pray.GetClassMaximum();
    }
    void TearDown() override
    {
        // Detached before the base tear-down runs, so that no component still points at m_Huts by
        // then.
        for (CComponent* component : m_Attached)
            component->SetOwner(nullptr);
        // The class maximum outlives the test: the other tests find it as it was.
        *m_Pray.GetClassMaximum() = m_PrayMaximum;
        MovementBehaviorTest::TearDown();
    }
    // The owner is set before the create message, so the component already knows its entity when
    // it handles the message. The list lets TearDown detach what was attached, and nothing else.
    void Attach(CComponent& component)
    {
        component.SetOwner(m_Huts);
        component.OnEvent(kGameMessageCreate, nullptr);
        m_Attached.push_back(&component);
    }
    uint32_t Hut() const { return m_Huts->GetInstanceHandle(m_Hut); }
    CNode* Node(const std::u16string& path) { return FindNodeFrom(CName(path.c_str()), false, m_Root).As<CNode>(); }
    std::u16string Text(const std::u16string& path)
    {
        auto* node = dynamic_cast<CString*>(Node(path));
        return node != nullptr ? node->ValueProperty().Get() : u"<none>";
    }
    /// "Panel/Group" with a vacant-place pool of six entries and a portrait holder.
    CGroupClone* GroupSection()
    {
        // The section starts disabled, so finding it enabled later shows that the fill did it.
        MakeNode(u"Group", u"Panel/Group")->SetState(kStateDisabled);
        MakeNode(u"Group", u"Panel/Group/HumanHolder")->SetState(kStateDisabled);
        auto* pool = dynamic_cast<CGroupClone*>(MakeNode(u"Group:Clone", u"Panel/Group/VacantPool"));
        // Six entries are one more than the five places used in the tests, so the pool's size
        // never limits the count shown.
        for (const char16_t* name : {u"A", u"B", u"C", u"D", u"E", u"F"})
            MakeNode(u"Group", u"Panel/Group/VacantPool/" + std::u16string(name))->SetState(kStateDisabled);
        return pool;
    }
    // Counts the children that are not disabled; each comparison adds 0 or 1.
    static size_t Shown(CGroupClone* pool)
    {
        size_t shown = 0;
        for (size_t at = 0; at < pool->GetChildCount(); ++at)
            shown += pool->GetChild(at).As<CNode>()->GetStateIndex() != kStateDisabled;
        return shown;
    }

    CRadiusEntity* m_Huts = nullptr;
    uint16_t m_Hut = kNoInstanceId;
    // The components outlive each test's body: the tear-down detaches those attached.
    CComponentDisabled m_Disabled;
    CComponentPray m_Pray;
    CComponentContainer m_Container;
    CComponentVacant m_Vacant;
    std::vector<CComponent*> m_Attached;
    float m_PrayMaximum = 0.0f;
};
} // namespace

// The same hut and panel are filled twice, first disabled and then enabled, so that only its
// usability differs.
TEST_F(ServicePanelTest, APlaceThatCannotServeShowsItsSectionHiddenAndNothingElse)
{
    Attach(m_Disabled);
    Attach(m_Pray);
    // This scale becomes the class maximum, so the hut's share reads as +100% once it is usable.
    m_Pray.ScaleProperty().Set(1.0e6f);
    CNode* panel = MakeNode(u"Group", u"Panel");
    MakeNode(u"Group", u"Panel/Service");
    MakeNode(u"Group:Clone", u"Panel/Service/Pool");
    MakeNode(u"Group", u"Panel/Item")->SetState(kStateDisabled);
    MakeNode(u"String", u"Panel/Item/ValueString");

    m_Disabled.Disable(m_Hut);
    // The message counts as handled even though the place cannot serve: true does not mean that a
    // value was shown.
    EXPECT_TRUE(m_Pray.OnInstanceMessage(m_Hut, kInstanceMessageFillPanel, 0, MessageWordOf(panel)));
    EXPECT_EQ(Node(u"Panel/Service")->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(Node(u"Panel/Service/Pool")->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(Node(u"Panel/Item")->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(Text(u"Panel/Item/ValueString"), u"");

    // Usable again: the section and the value are shown; the place is the best of its class.
    m_Disabled.Enable(m_Hut);
    EXPECT_TRUE(m_Pray.OnInstanceMessage(m_Hut, kInstanceMessageFillPanel, 0, MessageWordOf(panel)));
    EXPECT_EQ(Node(u"Panel/Service")->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(Node(u"Panel/Item")->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(Text(u"Panel/Item/ValueString"), u"+100%");
}

TEST_F(ServicePanelTest, TheValueReadsAsASignedShareAndNothingAtNoShare)
{
    Attach(m_Pray);
    m_Pray.ScaleProperty().Set(2.0e6f);
    MakeNode(u"Group", u"Item");
    MakeNode(u"String", u"Item/ValueString");
    const float maximum = m_Pray.GetScaleMaximum();
    // The set scale has become the class maximum, and the shares below are worked out from it.
    ASSERT_EQ(maximum, 2.0e6f);
    // Values are in hundredths, so 200000000 stands for 2000000, the whole maximum, or +100%.
    // 1000000 stands for 10000, which is 0.5% and is rounded to +1%. The sign is written for gains
    // as well as losses, and 0 gives no text.
    struct
    {
        int32_t hundredths;
        const char16_t* text;
    } const cases[] = {
        {200000000, u"+100%"}, {100000000, u"+50%"}, {1000000, u"+1%"}, {0, u""}, {-100000000, u"-50%"},
    };
    for (const auto& c : cases)
    {
        // One node serves all the rows, so the blank text expected for 0 also proves that the
        // "+1%" of the row before is cleared.
        m_Pray.SetValueString(Node(u"Item"), c.hundredths, 0);
        EXPECT_EQ(Text(u"Item/ValueString"), c.text) << c.hundredths;
    }
}

// The panel is filled with free places left, then with more people than places, and is finally
// unbound.
TEST_F(ServicePanelTest, TheVacancyShowsTheFreePlacesLeftByTheLivingInside)
{
    Attach(m_Container);
    // The vacancy shows its panel only on an entity that also has a container, so both are
    // attached.
    Attach(m_Vacant);
    m_Vacant.ScaleProperty().Set(5.0f);
    CNode* panel = MakeNode(u"Group", u"Panel");
    CGroupClone* pool = GroupSection();
    ASSERT_NE(pool, nullptr);
    auto* dead = MakeEntity<CWalkingPeople>(u"Entity:Human:Dead", u"Dead/Entity", 8);
    // The dead one is put inside the hut as well, so a count that ignored the type would leave 2
    // places instead of 3.
    dead->location.Spawn(Hut(), kNoInstanceHandle);
    for (int person = 0; person < 2; ++person)
        m_People->location.SetContainer(PersonAt(8.5f + float(person), 8.5f), Hut());

    EXPECT_TRUE(m_Vacant.OnInstanceMessage(m_Hut, kInstanceMessageFillPanel, 0, MessageWordOf(panel)));
    EXPECT_EQ(Node(u"Panel/Group")->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(Shown(pool), 3u) << "5 places, 2 living inside; the dead take none here";

    // Four more make six living in five places. The difference of -1 must show as 0 free places
    // and not wrap round to a huge count.
    for (int person = 0; person < 4; ++person)
        m_People->location.SetContainer(PersonAt(8.5f + float(person), 10.5f), Hut());
    EXPECT_TRUE(m_Vacant.OnInstanceMessage(m_Hut, kInstanceMessageFillPanel, 0, MessageWordOf(panel)));
    EXPECT_EQ(Shown(pool), 0u) << "6 living in 5 places";

    // Unbound: the places are put away.
    EXPECT_TRUE(m_Vacant.OnInstanceMessage(m_Hut, kInstanceMessagePanelUnbound, 0, MessageWordOf(panel)));
    EXPECT_TRUE(pool->IsAllDisabled());
}

// Two ways to have nothing to show: no container on the entity, or a container with a vacancy of
// 0.
TEST_F(ServicePanelTest, TheVacancyOfAPlaceNobodyEntersLeavesThePanelAlone)
{
    Attach(m_Vacant);
    m_Vacant.ScaleProperty().Set(5.0f);
    CNode* panel = MakeNode(u"Group", u"Panel");
    CGroupClone* pool = GroupSection();
    ASSERT_NE(pool, nullptr);
    EXPECT_FALSE(m_Vacant.PanelsShown());
    // The message is still answered with true, but the section keeps its disabled state and no
    // entry of the pool is shown.
    EXPECT_TRUE(m_Vacant.OnInstanceMessage(m_Hut, kInstanceMessageFillPanel, 0, MessageWordOf(panel)));
    EXPECT_EQ(Node(u"Panel/Group")->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(Shown(pool), 0u);

    // A container whose "ServiceVacant" is 0 shows nothing either.
    Attach(m_Container);
    // Attaching the container after the vacancy is enough to change the answer; the vacancy need
    // not be attached again.
    EXPECT_TRUE(m_Vacant.PanelsShown());
    m_Vacant.ScaleProperty().Set(0.0f);
    EXPECT_FALSE(m_Vacant.PanelsShown());
    EXPECT_TRUE(m_Vacant.OnInstanceMessage(m_Hut, kInstanceMessageFillPanel, 0, MessageWordOf(panel)));
    EXPECT_EQ(Node(u"Panel/Group")->GetStateIndex(), kStateDisabled);
}
