// Panels against real definitions: a bound panel shows the instance's name after its components
// had their say, the whole entity shows its noun and description, and the tooltip callbacks find
// the entity's and a component's "Tooltip" definitions and fill them.
#include "engine/core/NodePath.h"
#include "engine/nodes/logic/Switch.h"
#include "engine/nodes/value/Set.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/entity/ComponentPropertyGroup.h"
#include "game/entity/Panels.h"
#include "tests/game/entity/DefinitionTestSupport.h"

namespace
{
class PanelDefinitionTest : public DefinitionTest
{
protected:
    void SetUp() override
    {
        DefinitionTest::SetUp();
        m_Human = Entity(u"Entity:Human:Alive", u"Human/Alive");
        Start(*m_Human, {&m_Group, &m_Probe});
        m_Human->CreateInstance(kNoInstanceHandle, 0);
        m_Human->CreateInstance(kNoInstanceHandle, 0);
        Text(u"Human/Localization/Name", u"Ayla");
        Text(u"Human/Localization/Noun", u"Human");
        Text(u"Human/Localization/Description", u"Walks upright");
        Trace().clear();
    }
    void TearDown() override
    {
        m_Group.SetOwner(nullptr);
        m_Probe.SetOwner(nullptr);
        DefinitionTest::TearDown();
    }

    CNode* Ui(const char16_t* type, const char16_t* path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        m_Nodes.push_back(node);
        return node.As<CNode>();
    }
    static std::u16string Shown(CNode* sheet, const char16_t* child)
    {
        return dynamic_cast<CString*>(sheet->FindChild(CName(child)).As<CNode>())->ValueProperty().Get();
    }
    static CPropertyBool& Active(CNode* panel) { return *panel->FindProperty(CName(u"Value")).As<CPropertyBool>(); }
    /// The tooltip switch with its two branches.
    CSwitchEvent* TooltipState()
    {
        CNode* state = Ui(u"Switch:Event", u"/Tarvion/Common/Tooltip/State");
        Ui(u"Group", u"/Tarvion/Common/Tooltip/State/Show");
        Ui(u"Group", u"/Tarvion/Common/Tooltip/State/Hide");
        state->SetState(kStateEnabled);
        return dynamic_cast<CSwitchEvent*>(state);
    }

    CProbeEntity* m_Human = nullptr;
    CComponentPropertyGroup m_Group;
    CProbeComponent m_Probe{47};
};

TEST_F(PanelDefinitionTest, ABoundPanelShowsTheNameAfterTheComponents)
{
    CNode* sheet = Ui(u"Group", u"/Ui/Person");
    for (const char16_t* child : {u"Name", u"Noun", u"Description"})
        Ui(u"String", (std::u16string(u"/Ui/Person/") + child).c_str());
    // A component that fills the name first keeps it: the entity fills only what is not shown.
    m_Probe.onMessage = [](uint16_t id, uint32_t code, uint32_t, MessageWord second) {
        if (code == kInstanceMessageFillUi && id == 1)
        {
            CNode* name = MessageNode(second)->FindChild(CName(u"Name")).As<CNode>();
            SetUiText(*name, u"Kept");
            name->SetState(kStateEnabled);
        }
        return true;
    };
    CEntity::ShowInPanel(m_Human, 0, sheet->GetHandle(), CHandle());
    EXPECT_EQ(Shown(sheet, u"Name"), u"Ayla");
    // With a name shown, the noun is left alone.
    EXPECT_EQ(Shown(sheet, u"Noun"), u"");
    EXPECT_EQ(Shown(sheet, u"Description"), u"Walks upright");

    CEntity::ShowInPanel(m_Human, 1, sheet->GetHandle(), CHandle());
    EXPECT_EQ(Shown(sheet, u"Name"), u"Kept");

    // The whole entity has no name: its noun and description stand for it.
    CNode* tribe = Ui(u"Group", u"/Ui/Tribe");
    for (const char16_t* child : {u"Name", u"Noun", u"Description"})
        Ui(u"String", (std::u16string(u"/Ui/Tribe/") + child).c_str());
    CEntity::BindPanel(*m_Human, kNoInstanceId, tribe->GetHandle());
    EXPECT_EQ(Shown(tribe, u"Name"), u"");
    EXPECT_EQ(Shown(tribe, u"Noun"), u"Human");
    EXPECT_EQ(Shown(tribe, u"Description"), u"Walks upright");
}

TEST_F(PanelDefinitionTest, TheEntityTooltipIsItsTooltipDefinition)
{
    CSwitchEvent* state = TooltipState();
    CNode* tooltip = Def(u"Group", u"Human/Tooltip");
    CNode* sheet = Def(u"Group", u"Human/Tooltip/Property");
    Def(u"String", u"Human/Tooltip/Property/Name");
    CNode* row = Ui(u"Group", u"/Ui/Row");
    SetPanelHandle(*row, m_Human->GetInstanceHandle(1));
    CNode* panel = Ui(u"Bool", u"/Ui/Row/Hover");
    SetPanelCallback(*m_Human, 1, panel->GetHandle(), &EntityTooltipCallback);

    // A hover panel touches itself when its flag changes, which runs its callback.
    Active(panel).SetBool(true);
    EXPECT_EQ(state->GetSelectionName(), u"Show");
    EXPECT_EQ(tooltip->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(Shown(sheet, u"Name"), u"Ayla");
    EXPECT_TRUE(m_Group.Contains(1, sheet->GetHandle()));
    EXPECT_EQ(GetPanelHandle(*sheet), m_Human->GetInstanceHandle(1));

    Active(panel).SetBool(false);
    EXPECT_EQ(state->GetSelectionName(), u"Hide");
    EXPECT_EQ(tooltip->GetStateIndex(), kStateDisabled);
    EXPECT_FALSE(m_Group.Contains(1, sheet->GetHandle()));
    EXPECT_EQ(TraceOf("Alive/47"), (std::vector<std::string>{"Alive/47:56:1", "Alive/47:57:1"}));
}

TEST_F(PanelDefinitionTest, AComponentTooltipIsFilledByThatComponentAlone)
{
    CProbeComponent other(60);
    other.SetOwner(m_Human);
    CSwitchEvent* state = TooltipState();
    // The probe's own definition, and its tooltip inside it.
    Def(u"Group:File", u"Human/Component/Probe");
    CNode* tooltip = Def(u"Group:File", u"Human/Component/Probe/Tooltip");
    CNode* sheet = Def(u"Group", u"Human/Component/Probe/Tooltip/Property");
    CNode* set = Ui(u"Set", u"/Ui/Shown");
    SetPanelSet(sheet, set->GetHandle());
    // The hover panel stands three levels below the node named after the component.
    CNode* panel = Ui(u"Bool", u"/Ui/Probe/Row/Box/Hover");
    SetPanelCallback(*m_Human, 0, panel->GetHandle(), &ComponentTooltipCallback);

    Active(panel).SetBool(true);
    EXPECT_EQ(state->GetSelectionName(), u"Show");
    EXPECT_EQ(tooltip->GetStateIndex(), kStateEnabled);
    EXPECT_TRUE(dynamic_cast<CSet*>(set)->Contains(tooltip->GetHandle()));
    Active(panel).SetBool(false);
    EXPECT_FALSE(dynamic_cast<CSet*>(set)->Contains(tooltip->GetHandle()));
    // Both probes answer to "Probe"; the one attached under the lower kind is the one asked.
    EXPECT_EQ(TraceOf("Alive/"), (std::vector<std::string>{"Alive/47:56:0", "Alive/47:57:0"}));
    other.SetOwner(nullptr);
}
}
