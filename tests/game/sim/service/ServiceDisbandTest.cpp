// The disband component: the flag asked for once and withdrawn, the messages it sends, the share
// that comes back, its own usability and the other services it stops, and the flag after a load.
#include "tests/game/sim/work/DisbandTestSupport.h"

#include "game/entity/Panels.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/work/Task.h"

namespace
{
/// Orders (entity kind 8) that carry the disband component, each made for an owner hut.
class CDisbandTestOrders final : public CGoal
{
public:
    explicit CDisbandTestOrders(const char16_t* name) : CGoal(name) {}
    ~CDisbandTestOrders() override { DetachEmbeddedComponents(*this, m_Attached); }
    uint32_t GetKind() override { return kEntityKindTask; }
    uint32_t GetSetKind() override { return kComponentKindTaskSet; }
    void OnCreate() override
    {
        DetachEmbeddedComponents(*this, m_Attached);
        CGoal::OnCreate();
        AttachEmbeddedComponents(*this, {&disband}, m_Attached);
    }
    void Destroy() override
    {
        DetachEmbeddedComponents(*this, m_Attached);
        CGoal::Destroy();
    }

    CComponentDisband disband;

private:
    std::vector<CComponent*> m_Attached;
};

class ServiceDisbandTest : public DisbandTestBase
{
protected:
    void SetUp() override
    {
        DisbandTestBase::SetUp();
        RegisterNodeType(u"Entity:Task:Order", u"", &CreateNewNode<CDisbandTestOrders>, true);
        m_Counter.SetOwner(m_Huts);
    }
    void TearDown() override
    {
        m_Counter.SetOwner(nullptr);
        DisbandTestBase::TearDown();
    }
    /// A panel sheet showing (by its tag) the handle, with a "Disband" Bool control.
    CNode* Sheet(const std::u16string& name, uint32_t shown)
    {
        CNode* sheet = MakeNode(u"Group", u"Ui/" + name);
        MakeNode(u"Bool", u"Ui/" + name + u"/Disband");
        sheet->SetTag(static_cast<int32_t>(shown));
        return sheet;
    }
    static CNode* Control(CNode* sheet) { return sheet->FindChild(CName(u"Disband")).As<CNode>(); }
    /// A refresh of the hut's panel (the test hut keeps no list of its bound panels).
    void Refresh(uint16_t hut, CNode* sheet)
    {
        m_Huts->disband.OnInstanceMessage(hut, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(sheet));
    }

    CMessageCounter m_Counter;
};

TEST_F(ServiceDisbandTest, ARequestSetsTheFlagOnceAndAWithdrawalClearsIt)
{
    const uint16_t hut = Hut(10, 10);
    const uint16_t other = Hut(14, 10);
    CComponentDisband& disband = m_Huts->disband;
    EXPECT_FALSE(disband.IsDisbandRequested(hut));
    EXPECT_FALSE(disband.IsUsable(hut)) << "nothing to take apart before the request";

    disband.RequestDisband(hut);
    disband.RequestDisband(hut);
    EXPECT_TRUE(disband.IsDisbandRequested(hut));
    EXPECT_FALSE(disband.IsDisbandRequested(other));
    EXPECT_EQ(m_Counter.Count(kInstanceMessageDisband), 1) << "asked once";
    EXPECT_TRUE(disband.IsUsable(hut)) << "whatever state the constitution is in";
    EXPECT_EQ(m_Huts->constitution.GetState(hut), kConstitutionRemoving);
    // The other services of a hut being taken down serve no more.
    EXPECT_FALSE(m_Huts->load.IsUsable(hut));

    disband.CancelDisband(hut);
    disband.CancelDisband(hut);
    EXPECT_FALSE(disband.IsDisbandRequested(hut));
    EXPECT_EQ(m_Counter.Count(kInstanceMessageDisbandWithdrawn), 1);
    // A withdrawal sent by others clears it as well; a new instance starts clear.
    disband.RequestDisband(other);
    CEntity::Send(*m_Huts, other, kInstanceMessageDisbandWithdrawn, kNoInstanceHandle, 0);
    EXPECT_FALSE(disband.IsDisbandRequested(other));
    disband.RequestDisband(other);
    m_Huts->DestroyInstance(other, nullptr, nullptr);
    EXPECT_FALSE(disband.IsDisbandRequested(other));
    EXPECT_EQ(Hut(14, 10), other);
    EXPECT_FALSE(disband.IsDisbandRequested(other));

    // The whole entity hears the request without any flag; ids outside the rows do nothing.
    disband.RequestDisband(kNoInstanceId);
    EXPECT_FALSE(disband.IsDisbandRequested(hut));
    const int before = m_Counter.Count(kInstanceMessageDisband);
    disband.RequestDisband(7);
    disband.RequestDisband(60000);
    EXPECT_EQ(m_Counter.Count(kInstanceMessageDisband), before);
    EXPECT_FALSE(disband.IsDisbandRequested(60000));
}

TEST_F(ServiceDisbandTest, TheShareIsAQuarterUnlessTheNodeSaysOtherwise)
{
    CComponentDisband loose;
    EXPECT_FLOAT_EQ(loose.GetDisbandShare(), kDefaultDisbandShare);
    EXPECT_FLOAT_EQ(m_Huts->disband.GetDisbandShare(), 0.25f);
    m_Huts->disband.ScaleProperty().Set(0.5f);
    EXPECT_FLOAT_EQ(m_Huts->disband.GetDisbandShare(), 0.5f);
    m_Huts->disband.ScaleProperty().Set(-1.0f);
    EXPECT_FLOAT_EQ(m_Huts->disband.GetDisbandShare(), 0.0f) << "nothing comes back";
}

TEST_F(ServiceDisbandTest, AfterALoadTheFlagComesBackFromTheRemovingConstitution)
{
    const uint16_t hut = Hut(10, 10);
    const uint16_t other = Hut(14, 10);
    m_Huts->disband.RequestDisband(hut);
    const std::vector<uint8_t> record = Save(*m_Huts);
    ASSERT_TRUE(Load(*m_Huts, record));
    ASSERT_TRUE(m_Huts->IsInstanceLive(hut));
    EXPECT_TRUE(m_Huts->disband.IsDisbandRequested(hut));
    EXPECT_FALSE(m_Huts->disband.IsDisbandRequested(other));
    EXPECT_EQ(m_Huts->disband.GetFlags().size(), m_Huts->GetCountLimit());
}
TEST_F(ServiceDisbandTest, TheFitAreSentFirstAndAnyNumberMayWork)
{
    const uint16_t hut = Hut(10, 10);
    const uint16_t person = Person(12.5f, 10.5f);
    CComponentDisband& disband = m_Huts->disband;
    const float plain = disband.CComponentService::GetScore(hut, *m_People, person);
    EXPECT_FLOAT_EQ(disband.GetScore(hut, *m_People, person), plain + 6.0f) << "no Fitness counts as 1";
    CComponentAttribute fitness(u"Fitness", kComponentKindFitness);
    fitness.SetOwner(m_People);
    fitness.ScaleProperty().Set(0.5f);
    EXPECT_FLOAT_EQ(disband.GetScore(hut, *m_People, person), plain + 3.0f);
    fitness.SetOwner(nullptr);
    for (int i = 0; i < 300; ++i)
        disband.AddOccupant(hut);
    EXPECT_TRUE(disband.HasFreePlace(hut));
}

TEST_F(ServiceDisbandTest, TheInstanceControlSetsAndClearsTheMarkOfEnabledInstancesOnly)
{
    const uint16_t hut = Hut(10, 10);
    CComponentDisband& disband = m_Huts->disband;
    CNode* sheet = Sheet(u"Hut", HutHandle(hut));
    CNode* control = Control(sheet);
    CEntity::BindPanel(*m_Huts, hut, sheet->GetHandle());
    EXPECT_EQ(control->GetStateIndex(), uint32_t(kStateEnabled));
    EXPECT_FALSE(GetUiBool(*control));

    // The player's click marks it (once) and the refreshed control shows the mark.
    SetUiBool(*control, true);
    EXPECT_TRUE(disband.IsDisbandRequested(hut));
    EXPECT_EQ(m_Counter.Count(kInstanceMessageDisband), 1);
    Refresh(hut, sheet);
    EXPECT_TRUE(GetUiBool(*control));
    SetUiBool(*control, false);
    EXPECT_FALSE(disband.IsDisbandRequested(hut));
    EXPECT_EQ(m_Counter.Count(kInstanceMessageDisbandWithdrawn), 1);

    // A disabled instance offers no control and serves as no place, marked or not.
    CComponentDisabled disabled;
    disabled.SetOwner(m_Huts);
    disabled.OnEvent(kGameMessageCreate, nullptr);
    disband.RequestDisband(hut);
    EXPECT_TRUE(disband.IsUsable(hut));
    disabled.Disable(hut);
    EXPECT_FALSE(disband.IsUsable(hut));
    Refresh(hut, sheet);
    EXPECT_EQ(control->GetStateIndex(), uint32_t(kStateDisabled));
    SetUiBool(*control, false);
    EXPECT_TRUE(disband.IsDisbandRequested(hut)) << "no callback is left on a disabled control";

    // Of a people other than the player's: no control either.
    disabled.Enable(hut);
    CComponentFactionLink faction;
    faction.SetOwner(m_Huts);
    faction.OnEvent(kGameMessageCreate, nullptr);
    faction.SetGroup(hut, m_Others->GetInstanceHandle(0));
    Refresh(hut, sheet);
    EXPECT_EQ(control->GetStateIndex(), uint32_t(kStateDisabled));
    faction.SetGroup(hut, m_Faction->GetInstanceHandle(0));
    Refresh(hut, sheet);
    EXPECT_EQ(control->GetStateIndex(), uint32_t(kStateEnabled));
    CEntity::UnbindPanel(*m_Huts, hut, sheet->GetHandle());
    EXPECT_EQ(control->GetStateIndex(), uint32_t(kStateDisabled));
    faction.SetOwner(nullptr);
    disabled.SetOwner(nullptr);
}

TEST_F(ServiceDisbandTest, TheEntityControlOfTheFactionPanelMarksTheUnmarkedOrdersOfTheShownOwner)
{
    auto* orders = MakeEntity<CDisbandTestOrders>(u"Entity:Task:Order", u"Task/Order", 8);
    const uint16_t hut = Hut(10, 10);
    const uint16_t other = Hut(14, 10);
    const uint16_t a = orders->CreateFor(*m_Huts, hut, 1);
    const uint16_t b = orders->CreateFor(*m_Huts, hut, 2);
    const uint16_t elsewhere = orders->CreateFor(*m_Huts, other, 3);
    ASSERT_NE(a, kNoInstanceId);
    ASSERT_NE(b, kNoInstanceId);
    ASSERT_NE(elsewhere, kNoInstanceId);
    CMessageCounter counter;
    counter.SetOwner(orders);
    orders->disband.RequestDisband(b);
    ASSERT_EQ(counter.Count(kInstanceMessageDisband), 1);

    // Only a panel that shows the player faction's instance 0 offers the control.
    CNode* elsewhereSheet = Sheet(u"Other", HutHandle(hut));
    orders->OnEvent(kGameMessageFillUi, elsewhereSheet, kNoInstanceHandle);
    EXPECT_EQ(Control(elsewhereSheet)->GetStateIndex(), uint32_t(kStateDisabled));
    CNode* factionSheet = Sheet(u"Faction", m_Faction->GetInstanceHandle(0));
    orders->OnEvent(kGameMessageFillUi, factionSheet, kNoInstanceHandle);
    CNode* control = Control(factionSheet);
    EXPECT_EQ(control->GetStateIndex(), uint32_t(kStateEnabled));
    EXPECT_FALSE(GetUiBool(*control));

    // The click, from a row whose panel shows the hut: its unmarked orders are marked, each once.
    CNode* row = Sheet(u"Row", HutHandle(hut));
    CHandle moved = control->GetHandle();
    control->SetParent(row->GetHandle());
    SetUiBool(*moved.As<CNode>(), true);
    EXPECT_TRUE(orders->disband.IsDisbandRequested(a));
    EXPECT_TRUE(orders->disband.IsDisbandRequested(b));
    EXPECT_FALSE(orders->disband.IsDisbandRequested(elsewhere));
    EXPECT_EQ(counter.Count(kInstanceMessageDisband), 2) << "the marked one is left alone";
    counter.SetOwner(nullptr);
}
} // namespace
