// Panels bound to instances: what the entity and its components hear when a panel is bound,
// refreshed, shown again or let go of, the sheet lists of Component:Property:Group, and the
// pool panels on real clone pools and sets.
#include "game/entity/Panels.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Reference.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/logic/Switch.h"
#include "engine/nodes/value/Set.h"
#include "game/entity/ComponentPropertyGroup.h"
#include "game/entity/EntityText.h"
#include "tests/game/entity/EntityTestSupport.h"

#include <algorithm>

namespace
{
// This number appears after the slash in the traces, as in "Human/47:56:1" for entity, kind, code
// and instance id. It also sets the probe's place among the components: 47 hears a message before
// the kind 60 that some tests add.
constexpr uint32_t kProbeKind = 47;
constexpr uint32_t kPortraitKind = 48;

/// Stands in for the portrait component: only the pool it hands the portrait lists.
class CPortraitDouble : public CComponent, public CPortraitPoolSource
{
public:
    CPortraitDouble() : CComponent(u"Component:Portrait", kPortraitKind) {}
    // Resolved anew on each call, so a test may assign the pool after the double is built, as long
    // as it does so before the portraits are filled.
    CGroupClone* GetPortraitPool() override { return pool.As<CGroupClone>(); }
    CHandle pool;
};

// Kept outside the fixture because the selection hook is a lambda without captures. It outlives
// each test, which is why SetUp puts it back to no selection.
uint32_t g_Selection = kNoInstanceHandle;

// The common scene is one human entity with three instances, listened to by the property group and
// by a probe, plus a pool, a set and a view to show them in. Tests bind panels, mostly through
// Bind, and then compare what the probe heard since the last PanelCodes call.
class PanelTest : public EntityTest
{
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        RegisterReferenceNodeTypes();
        RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
        for (const char16_t* name : {u"Tx", u"Clone", u"Group:Clone", u"Set", u"Path", u"Bool", u"Switch:Event"})
            RegisterNodeType(name, u"", FindEngineNodeFactory(name), true);
        // Registered after the loop because its last argument looks up the "Clone" type, which the
        // loop has just added.
        RegisterNodeType(u"Tx:Clone", u"", FindEngineNodeFactory(u"Tx:Clone"), true, FindNodeType(CName(u"Clone")));
        g_Selection = kNoInstanceHandle;
        // The hook is asked for the selection whenever it is needed, so a test changes the
        // selection by assigning g_Selection. The assignment itself tells no panel; something must
        // refresh it.
        SetSelectionHook({nullptr, [] { return g_Selection; }});

        // The row template: a sheet with a "Selected" flag and a "Name" value, and the "Main" view.
        m_Master = Node(u"Group:File", u"/Ui/Master");
        Node(u"Bool", u"/Ui/Master/Property/Selected");
        // "Property" and "Name" get no line of their own: they come into being as parents along
        // these paths, and the tests look them up by name later.
        Node(u"Group", u"/Ui/Master/Property/Name/Text");
        Node(u"Reference", u"/Ui/Master/Main");
        m_Pool = Node(u"Group:Clone", u"/Ui/Pool");
        // Rows are cloned from this template, so whatever it holds at cloning time is what a row
        // has. A test that needs one more flag in its rows adds it to the template before its
        // first Bind.
        Pool()->AssetProperty().SetLinkText(u"/Ui/Master");
        m_Set = Node(u"Set", u"/Ui/Set");
        m_View = Node(u"Group", u"/Ui/View");

        m_Human = Make(u"Entity:Human:Alive", u"/Tarvion/Entity/Human", false);
        m_Group.SetOwner(m_Human);
        // Both components are attached before the entity is enabled and its instances are created,
        // so they are already in place when those steps run.
        m_Probe.SetOwner(m_Human);
        m_Human->SetState(kStateEnabled);
        // The instances get the ids 0, 1 and 2, which the tests use as plain numbers. An id such
        // as 9 therefore stands for an instance that does not exist.
        for (int i = 0; i < 3; ++i)
            m_Human->CreateInstance(kNoInstanceHandle, 0);
        // Drops what the set-up itself traced, so that a test can compare whole traces from its
        // first action on.
        Trace().clear();
    }

    void TearDown() override
    {
        // The hook and the listing source are set through free functions and not on the fixture,
        // so they are cleared here to keep one test from steering the next.
        SetSelectionHook({});
        SetPanelListingSource(nullptr);
        // The components are members of the fixture and are destroyed only after TearDown, so they
        // leave the entity now, before the base class takes its own things down. The portrait is
        // attached by a single test but is detached here with the others.
        m_Group.SetOwner(nullptr);
        m_Probe.SetOwner(nullptr);
        m_Portrait.SetOwner(nullptr);
        m_Master.Release();
        m_Pool.Release();
        m_Set.Release();
        m_View.Release();
        m_Portrait.pool.Release();
        EntityTest::TearDown();
    }

    // A second handle goes into m_Nodes, so a caller may drop the result, as the set-up does for
    // the template's children.
    CHandle Node(const char16_t* type, const char16_t* path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        m_Nodes.push_back(node);
        return node;
    }
    CGroupClone* Pool() const { return m_Pool.As<CGroupClone>(); }
    CSet* Members() const { return m_Set.As<CSet>(); }

    // Looks among the children of the given node. The tests dereference the result without a
    // check, so ask for a child that the scene is known to have.
    static CNode* Child(const CHandle& node, const char16_t* name)
    {
        return node.As<CNode>()->FindChild(CName(name)).As<CNode>();
    }
    // A pool row and its sheet are different nodes: the row carries the state, the instance handle
    // and "Main", while its "Property" child is what the instance fills and what the property
    // group lists.
    static CHandle SheetOf(const CHandle& panel) { return Child(panel, u"Property")->GetHandle(); }

    // Returns the row, not its sheet. Binding the same instance under a name already in use gives
    // back the same row, and a new name takes another one from the pool.
    CHandle Bind(uint16_t id, const char16_t* name)
    {
        return CEntity::BindPoolPanelNamed(*m_Human, id, Pool(), CName(name), m_Set, m_View);
    }

    /// The panel codes the probe component heard, as "code:id" with the sheet's owner's name.
    std::vector<std::string> PanelCodes()
    {
        std::vector<std::string> codes;
        for (const CProbeComponent::SHeard& heard : m_Probe.heard)
        {
            // The range runs from 56 to 59: fill, unbound, refresh and control changed. Other
            // messages are skipped, such as the 45 sent when an instance is switched off, so tests
            // look for that one in the trace.
            if (heard.code < kInstanceMessageFillUi || heard.code > kInstanceMessageControlChanged)
                continue;
            CNode* sheet = MessageNode(heard.second);
            // Pool sheets are all named "Property", which would not tell rows apart, so the
            // parent's name is used for them. A fill of instance 1 in row "Row" reads "56:1:Row",
            // while a panel that is its own sheet, like "/Ui/Single", gives its own name.
            CNode* named = sheet != nullptr && sheet->GetNameText() == u"Property" ? sheet->GetParent() : sheet;
            codes.push_back(std::to_string(heard.code) + ":" + std::to_string(heard.id) + ":" +
                            Narrow(named != nullptr ? named->GetNameText() : u"-"));
        }
        // Reading empties the list, so each call reports only what came since the one before. That
        // is why tests also call this and ignore the result: it discards the codes of their
        // preparation.
        m_Probe.heard.clear();
        return codes;
    }

    // Takes the sheet and not the row, since the flag is a child of "Property".
    bool Selected(const CHandle& sheet)
    {
        CNode* flag = Child(sheet, u"Selected");
        return flag->FindProperty(CName(u"Value")).As<CPropertyBool>()->Get();
    }

    CHandle m_Master;
    CHandle m_Pool;
    CHandle m_Set;
    CHandle m_View;
    CProbeEntity* m_Human = nullptr;
    CComponentPropertyGroup m_Group;
    CProbeComponent m_Probe{kProbeKind};
    CPortraitDouble m_Portrait;
};

TEST_F(PanelTest, BindingAPoolPanelFillsItOnceAndBindingItAgainOnlyRefreshes)
{
    const CHandle panel = Bind(1, u"Row");
    ASSERT_TRUE(panel.IsAlive());
    CNode* node = panel.As<CNode>();
    const CHandle sheet = SheetOf(panel);
    const uint32_t handle = m_Human->GetInstanceHandle(1);
    EXPECT_EQ(node->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(GetPanelHandle(*node), handle);
    // Tags are signed, with -1 for a panel that shows no one, and instance handles are unsigned,
    // hence the cast.
    EXPECT_EQ(static_cast<uint32_t>(Child(panel, u"Main")->GetTag()), handle);
    EXPECT_TRUE(Child(panel, u"Main")->GetHandle().As<CReference>()->GetReferencedTarget() == m_View);
    EXPECT_TRUE(GetPanelSet(sheet.As<CNode>(), false) == m_Set);
    EXPECT_TRUE(Members()->Contains(panel));
    // Binding puts nodes from inside the sheet into the set as well as the row, so unbinding has
    // to take more than the row out again.
    EXPECT_TRUE(Members()->Contains(Child(sheet, u"Name")->GetHandle()));
    // The sheet's insides start disabled: what the instance does not fill stays hidden.
    EXPECT_EQ(Child(sheet, u"Name")->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(m_Group.GetSheets(1).size(), 1u);
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"56:1:Row"}));
    // The components hear it in kind order, the property group first.
    EXPECT_EQ(TraceOf("Human/"), (std::vector<std::string>{"Human/47:56:1"}));

    EXPECT_TRUE(Bind(1, u"Row") == panel);
    // The second Bind sends 58 and no second 56: the row already shows this instance, so its
    // components refresh it instead of filling it from the start.
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"58:1:Row"}));
    EXPECT_EQ(m_Group.GetSheets(1).size(), 1u);

    // A sheet bound twice by hand is still kept once.
    CEntity::BindPanel(*m_Human, 1, sheet);
    EXPECT_EQ(m_Group.GetSheets(1).size(), 1u);
}

TEST_F(PanelTest, UnbindingAPoolPanelLetsGoOfEverythingBindingSet)
{
    const CHandle panel = Bind(0, u"Row");
    const CHandle sheet = SheetOf(panel);
    PanelCodes();
    // Given the row, as Bind returned it, and not the sheet. The checks below go through what
    // binding set: state, handle, view, set and list.
    UnbindEntityPanel(panel);
    CNode* node = panel.As<CNode>();
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"57:0:Row"}));
    EXPECT_EQ(node->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(GetPanelHandle(*node), kNoInstanceHandle);
    EXPECT_TRUE(Child(panel, u"Main")->GetHandle().As<CReference>()->GetReferencedTarget().IsNull());
    EXPECT_TRUE(GetPanelSet(sheet.As<CNode>(), false).IsNull());
    EXPECT_FALSE(Members()->Contains(panel));
    EXPECT_TRUE(m_Group.GetSheets(0).empty());
    // The freed row is the next one the pool hands out.
    EXPECT_TRUE(Pool()->AcquireByName(CName(u"")) == panel);
}

TEST_F(PanelTest, DestroyingAnInstanceUnbindsEveryPanelShowingItFromTheLastListed)
{
    const CHandle a = Bind(2, u"A");
    const CHandle b = Bind(2, u"B");
    const CHandle other = Bind(1, u"Other");
    const CHandle single = Node(u"Group", u"/Ui/Single");
    CEntity::ShowInPanel(m_Human, 2, single, CHandle());
    // Copied, because destroying the instance empties the list that the expected order is built
    // from.
    const std::vector<CHandle> listed = m_Group.GetSheets(2);
    ASSERT_EQ(listed.size(), 3u);
    PanelCodes();

    m_Human->DestroyInstance(2, nullptr, nullptr);
    std::vector<std::string> expected;
    // Counts down with an unsigned index: the test comes before the decrement, so three sheets are
    // visited as 2, 1, 0 and the loop ends without wrapping round.
    for (size_t i = listed.size(); i-- > 0;)
    {
        CNode* sheet = listed[i].As<CNode>();
        // Names a sheet by the same rule as PanelCodes, so that both sides of the comparison read
        // alike. "Single" was shown without a pool and is its own sheet.
        const std::u16string name =
            sheet->GetNameText() == u"Property" ? sheet->GetParent()->GetNameText() : sheet->GetNameText();
        expected.push_back("57:2:" + Narrow(name));
    }
    EXPECT_EQ(PanelCodes(), expected);
    for (const CHandle& panel : {a, b})
    {
        EXPECT_EQ(panel.As<CNode>()->GetStateIndex(), kStateDisabled);
        EXPECT_FALSE(Members()->Contains(panel));
    }
    EXPECT_EQ(single.As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(other.As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(m_Group.GetSheets(1).size(), 1u);
    EXPECT_TRUE(m_Group.GetSheets(2).empty());
}

TEST_F(PanelTest, UnbindPoolPanelsFromKeepsWhatWasTouchedSinceTheStamp)
{
    const CHandle a = Bind(0, u"A");
    const CHandle b = Bind(1, u"B");
    const CHandle c = Bind(2, u"C");
    // Taken after the three binds, so their rows carry older stamps. The touch of b that follows
    // gives it a stamp that is not below this one, and b alone survives the sweep.
    const uint64_t stamp = NextChangeStamp() + 1;
    b.As<CNode>()->Touch();
    PanelCodes();
    // The result says whether a row is still shown. It is true here because b stays, and the pool
    // stays on; the later sweep with stamp 0 leaves none, returns false and disables the pool.
    EXPECT_TRUE(UnbindPoolPanelsFrom(Pool(), stamp));
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"57:0:A", "57:2:C"}));
    EXPECT_EQ(b.As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_NE(Pool()->GetStateIndex(), kStateDisabled);

    // Stamp 0 sweeps every shown panel and switches the pool off.
    Pool()->SetState(kStateEnabled);
    EXPECT_FALSE(UnbindPoolPanelsFrom(Pool(), 0));
    // Only b is told, since a and c were let go of by the first sweep and are not unbound twice.
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"57:1:B"}));
    for (const CHandle& panel : {a, b, c})
        EXPECT_EQ(panel.As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(Pool()->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(Members()->GetNodeCount(), 0u);
}

TEST_F(PanelTest, ShowInPanelRefreshesTheInstanceItShowsAndSwapsAnother)
{
    const CHandle panel = Node(u"Group", u"/Ui/Person");
    Node(u"Bool", u"/Ui/Person/Selected");
    // A panel outside a pool has no "Property" child here: the node itself is the sheet and
    // carries the instance's handle in its tag.
    CEntity::ShowInPanel(m_Human, 0, panel, m_Set);
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"56:0:Person"}));
    EXPECT_EQ(static_cast<uint32_t>(panel.As<CNode>()->GetTag()), m_Human->GetInstanceHandle(0));
    EXPECT_TRUE(GetPanelSet(panel.As<CNode>(), false) == m_Set);

    CEntity::ShowInPanel(m_Human, 0, panel, m_Set);
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"58:0:Person"}));

    CEntity::ShowInPanel(m_Human, 1, panel, m_Set);
    // The order matters: instance 0 is told to let go before instance 1 fills the panel, so the
    // new contents are not cleared by the old owner's 57.
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"57:0:Person", "56:1:Person"}));
    EXPECT_TRUE(m_Group.GetSheets(0).empty());
    EXPECT_EQ(m_Group.GetSheets(1).size(), 1u);

    // Nothing to show: the panel is paused and shows no one.
    CEntity::ShowInPanel(nullptr, kNoInstanceId, panel, CHandle());
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"57:1:Person"}));
    EXPECT_EQ(panel.As<CNode>()->GetStateIndex(), kStatePaused);
    EXPECT_EQ(panel.As<CNode>()->GetTag(), -1);
    EXPECT_TRUE(GetPanelSet(panel.As<CNode>(), false).IsNull());
}

TEST_F(PanelTest, TheWholeEntityIsFilledThroughItsGameMessagesAndKeepsNoList)
{
    const CHandle panel = Node(u"Group", u"/Ui/Tribe");
    CEntity::BindPanel(*m_Human, kNoInstanceId, panel);
    // These traces have no instance id at the end, because the whole entity gets a game message
    // and not an instance message. The entity itself hears it first, then its component.
    EXPECT_EQ(TraceOf("Human"), (std::vector<std::string>{"Human:56", "Human/47:56"}));
    EXPECT_EQ(panel.As<CNode>()->GetStateIndex(), kStateEnabled);
    for (uint16_t id = 0; id < 3; ++id)
        EXPECT_TRUE(m_Group.GetSheets(id).empty());
    Trace().clear();
    // The property group lists sheets by instance and has no entry for this panel, so the test
    // names the panel itself to unbind it.
    CEntity::UnbindPanel(*m_Human, kNoInstanceId, panel);
    EXPECT_EQ(TraceOf("Human"), (std::vector<std::string>{"Human:57", "Human/47:57"}));
    EXPECT_EQ(panel.As<CNode>()->GetStateIndex(), kStateDisabled);
}

TEST_F(PanelTest, SelectedFollowsThePlayStateSelection)
{
    const CHandle first = SheetOf(Bind(0, u"First"));
    const CHandle second = SheetOf(Bind(1, u"Second"));
    EXPECT_FALSE(Selected(first));
    g_Selection = m_Human->GetInstanceHandle(1);
    CEntity::RefreshPanels(*m_Human, 1);
    EXPECT_TRUE(Selected(second));
    EXPECT_EQ(Child(second, u"Selected")->GetStateIndex(), kStateEnabled);

    // g_Selection still names instance 1, so this flag turns on because of the message and not
    // because the hook was asked.
    m_Human->OnInstanceMessage(0, kInstanceMessageSelected, kNoInstanceHandle, 0);
    EXPECT_TRUE(Selected(first));
    m_Human->OnInstanceMessage(0, kInstanceMessageDeselected, kNoInstanceHandle, 0);
    EXPECT_FALSE(Selected(first));
    // After a load the instance's panels are refreshed by the property group alone.
    PanelCodes();
    // The second sheet's flag is still on from the refresh above. With the selection gone, a
    // refresh must turn it off, which makes the refresh after loading visible even though the
    // probe hears nothing of it.
    g_Selection = kNoInstanceHandle;
    m_Human->OnInstanceMessage(1, kInstanceMessageLoaded, kNoInstanceHandle, 0);
    EXPECT_TRUE(PanelCodes().empty());
    EXPECT_FALSE(Selected(second));
}

TEST_F(PanelTest, ComponentPanelMessagesReachThatComponentOnly)
{
    CProbeComponent other(60);
    other.SetOwner(m_Human);
    Bind(0, u"A");
    Bind(0, u"B");
    Bind(1, u"C");
    PanelCodes();
    // PanelCodes empties the first probe's list only, so the codes that the second probe heard
    // during the binds are dropped by hand.
    other.heard.clear();

    m_Probe.RefreshPanels(0);
    std::vector<std::string> codes = PanelCodes();
    // The claim is which panels are reached, not in which order, so the codes are sorted before
    // they are compared.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::string>{"58:0:A", "58:0:B"}));
    EXPECT_TRUE(other.heard.empty());
    m_Probe.SendNameToPanels(1);
    // Sends the unbound code without unbinding: the sheet stays listed, and the refresh of all
    // panels below still counts it.
    m_Probe.SendClearToPanels(1);
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"56:1:C", "57:1:C"}));
    m_Probe.RefreshAllPanels();
    // Two sheets of instance 0 and one of instance 1 make three; instance 2 has no panel.
    EXPECT_EQ(PanelCodes().size(), 3u);
    EXPECT_TRUE(other.heard.empty());

    // The entity's refresh reaches every component, in kind order.
    Trace().clear();
    CEntity::RefreshPanels(*m_Human, 1);
    EXPECT_EQ(TraceOf("Human"), (std::vector<std::string>{"Human/47:58:1", "Human/60:58:1"}));
    // The extra probe is local to the test and must leave the entity before it goes out of scope,
    // since the entity lives on until TearDown.
    other.SetOwner(nullptr);
}

TEST_F(PanelTest, AControlOfABoundPanelTellsItsInstance)
{
    const CHandle control = Node(u"Group", u"/Ui/Person/Favorite");
    SetPanelCallback(*m_Human, 2, control, &PanelClickCallback);
    EXPECT_EQ(control.As<CNode>()->GetStateIndex(), kStateEnabled);
    // Touching the node runs its change callback, which is how a click reaches the instance. The
    // probe then hears 59 with the control itself as the node, not the panel around it.
    control.As<CNode>()->Touch();
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"59:2:Favorite"}));

    // A dead instance is nobody.
    m_Human->DestroyInstance(2, nullptr, nullptr);
    // Drops whatever destroying the instance sent, so that the empty result below speaks for the
    // touch alone.
    m_Probe.heard.clear();
    control.As<CNode>()->Touch();
    EXPECT_TRUE(PanelCodes().empty());

    ClearPanelCallback(control);
    EXPECT_TRUE(control.As<CNode>()->GetChangeCallback() == nullptr);
    EXPECT_EQ(GetPanelHandle(*control.As<CNode>()), kNoInstanceHandle);
}

TEST_F(PanelTest, ATooltipShowsWhileItsPanelIsActive)
{
    // ShowEntityTooltip is not handed this switch, so the switch and its two branches must stand
    // at exactly this path to be found.
    const CHandle state = Node(u"Switch:Event", u"/Tarvion/Common/Tooltip/State");
    Node(u"Group", u"/Tarvion/Common/Tooltip/State/Show");
    Node(u"Group", u"/Tarvion/Common/Tooltip/State/Hide");
    state.As<CNode>()->SetState(kStateEnabled);
    const CHandle control = Node(u"Group", u"/Ui/Row");
    const CHandle panel = Node(u"Bool", u"/Ui/Row/Tooltip");
    // The handle and the tag are put on the control, the parent of the hover panel. The 7 is an
    // arbitrary value that must turn up again on the tooltip's sheet.
    SetPanelHandle(*control.As<CNode>(), m_Human->GetInstanceHandle(1));
    control.As<CNode>()->SetTag(7);
    const CHandle tooltip = Node(u"Group", u"/Ui/Tip");
    const CHandle sheet = Node(u"Group", u"/Ui/Tip/Property");
    const uint32_t handle = m_Human->GetInstanceHandle(1);

    // The flag is set before the call because it decides the direction: true fills and shows the
    // tooltip, false unbinds and hides it. This panel has no callback, so the test makes each call
    // itself.
    panel.As<CNode>()->FindProperty(CName(u"Value")).As<CPropertyBool>()->SetBool(true);
    ShowEntityTooltip(panel, handle, tooltip);
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"56:1:Tip"}));
    EXPECT_EQ(tooltip.As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(sheet.As<CNode>()->GetTag(), 7);
    EXPECT_EQ(GetPanelHandle(*sheet.As<CNode>()), handle);
    EXPECT_EQ(state.As<CSwitchEvent>()->GetSelectionName(), u"Show");

    panel.As<CNode>()->FindProperty(CName(u"Value")).As<CPropertyBool>()->SetBool(false);
    ShowEntityTooltip(panel, handle, tooltip);
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"57:1:Tip"}));
    EXPECT_EQ(tooltip.As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(state.As<CSwitchEvent>()->GetSelectionName(), u"Hide");
    EXPECT_TRUE(m_Group.GetSheets(1).empty());

    // Filled by one component alone, the tooltip's nodes join its set while shown.
    CProbeComponent other(60);
    other.SetOwner(m_Human);
    // The set is attached to the sheet and not passed along with the call; the tooltip joins and
    // leaves whichever set its sheet names.
    SetPanelSet(sheet.As<CNode>(), m_Set);
    panel.As<CNode>()->FindProperty(CName(u"Value")).As<CPropertyBool>()->SetBool(true);
    ShowEntityTooltip(panel, handle, tooltip, &other);
    // With a component given, the other components are passed over: the probe, which heard both
    // earlier rounds, hears nothing.
    EXPECT_TRUE(PanelCodes().empty());
    ASSERT_EQ(other.heard.size(), 1u);
    EXPECT_EQ(other.heard[0].code, kInstanceMessageFillUi);
    EXPECT_TRUE(Members()->Contains(tooltip));
    panel.As<CNode>()->FindProperty(CName(u"Value")).As<CPropertyBool>()->SetBool(false);
    ShowEntityTooltip(panel, handle, tooltip, &other);
    EXPECT_EQ(other.heard.back().code, kInstanceMessagePanelUnbound);
    EXPECT_FALSE(Members()->Contains(tooltip));
    other.SetOwner(nullptr);
}

TEST_F(PanelTest, ResetPanelChildrenStopsAtPoolsControlsAndDepth)
{
    const CHandle top = Node(u"Group", u"/Ui/Deep");
    const CHandle one = Node(u"Group", u"/Ui/Deep/A");
    const CHandle two = Node(u"Group", u"/Ui/Deep/A/B");
    const CHandle three = Node(u"Group", u"/Ui/Deep/A/B/C");
    const CHandle pool = Node(u"Group:Clone", u"/Ui/Deep/Rows");
    const CHandle inPool = Node(u"Group", u"/Ui/Deep/Rows/Row");
    // Everything starts enabled, so a disabled node afterwards is one that the reset reached.
    for (const CHandle& node : {top, one, two, three, pool, inPool})
        node.As<CNode>()->SetState(kStateEnabled);

    ResetPanelChildren(top.As<CNode>(), 0);
    EXPECT_EQ(one.As<CNode>()->GetStateIndex(), kStateEnabled);
    // With depth 2, A is level one and B level two, both disabled, and C at level three is left
    // alone. The top node is where counting starts and keeps its state.
    ResetPanelChildren(top.As<CNode>(), 2);
    EXPECT_EQ(top.As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(one.As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(two.As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(three.As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(pool.As<CNode>()->GetStateIndex(), kStateDisabled);
    // The row is at level two, within the depth, so it is the pool above it that stops the reset
    // here: a pool is switched off itself but not entered.
    EXPECT_EQ(inPool.As<CNode>()->GetStateIndex(), kStateEnabled);
}

TEST_F(PanelTest, PortraitListsBindListedInstancesOfTheType)
{
    m_Portrait.pool = m_Pool;
    m_Portrait.SetOwner(m_Human);
    CProbeEntity* tree = Make(u"Entity:Vegetal:Tree", u"/Tarvion/Entity/Tree");
    tree->CreateInstance(kNoInstanceHandle, 0);
    const CHandle list = Node(u"Reference", u"/Ui/Portraits");
    // Four handles, of which two fit the human type: the tree is another type and instance 9 does
    // not exist.
    const std::vector<uint32_t> handles = {m_Human->GetInstanceHandle(0), tree->GetInstanceHandle(0),
                                           m_Human->GetInstanceHandle(2), m_Human->GetInstanceHandle(9)};
    const CNodeType* human = FindNodeType(CName(u"Entity:Human:Alive")).As<CNodeType>();

    // No view to show them in: nothing.
    EXPECT_EQ(FillPortraitPanels(list.As<CNode>(), human, handles), 0u);
    // The list is a reference whose target is the view that each portrait's "Main" then shows.
    // Without a target nothing is bound, as the call above shows.
    list.As<CReference>()->ReferenceNodeProperty().SetNode(m_View);
    SetPanelSet(list.As<CNode>(), m_Set);
    EXPECT_EQ(FillPortraitPanels(list.As<CNode>(), human, handles), 2u);
    // Rows are numbered as they are bound and not by place in the handle list: instance 2 is third
    // among the handles but gets row 000001, because the tree takes no number.
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"56:0:000000", "56:2:000001"}));
    EXPECT_EQ(list.As<CNode>()->GetStateIndex(), kStateEnabled);
    CNode* row = Pool()->GetChild(0).As<CNode>();
    EXPECT_TRUE(Child(row->GetHandle(), u"Main")->GetHandle().As<CReference>()->GetReferencedTarget() == m_View);
    EXPECT_TRUE(Members()->Contains(row->GetHandle()));

    // Unlisted entities, and instances a site says are unlisted, are left out.
    UnbindPoolPanelsFrom(Pool(), 0);
    // A UI group of 3 takes the whole entity off the lists, and 0 puts it back. No type is asked
    // for this time, but the tree adds no row either: the pool source is attached to the human
    // alone.
    m_Human->UiGroupProperty().SetIndex(3);
    EXPECT_EQ(FillPortraitPanels(list.As<CNode>(), nullptr, handles), 0u);
    m_Human->UiGroupProperty().SetIndex(0);
    SetPanelListingSource([](CEntity& entity, uint16_t id) -> CEntityBase* { return id == 0 ? nullptr : &entity; });
    // The source answers null for id 0, which leaves out the human's first instance. Instance 9 is
    // still nobody, so one portrait remains, that of instance 2.
    EXPECT_EQ(FillPortraitPanels(list.As<CNode>(), nullptr, handles), 1u);
}

TEST_F(PanelTest, PanelsShowingAViewAreUnboundWithIt)
{
    const CHandle a = Bind(0, u"A");
    // Bound like a but without a view, so nothing connects it to m_View and it must stay when the
    // view's panels are let go of.
    const CHandle b = CEntity::BindPoolPanelNamed(*m_Human, 1, Pool(), CName(u"B"), m_Set, CHandle());
    PanelCodes();
    UnbindMainPanels(m_View.As<CNode>());
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"57:0:A"}));
    EXPECT_EQ(a.As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(b.As<CNode>()->GetStateIndex(), kStateEnabled);

    Bind(2, u"C");
    const CHandle value = Node(u"Reference", u"/Ui/Value");
    value.As<CReference>()->ReferenceNodeProperty().SetNode(m_View);
    value.As<CNode>()->SetState(kStateEnabled);
    PanelCodes();
    // Resetting the reference does two things: it disables the reference, and it unbinds the
    // panels that show its target, here row C.
    ResetPanelValue(value.As<CNode>());
    EXPECT_EQ(value.As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"57:2:C"}));
}

TEST_F(PanelTest, TheDisabledSwitchOfAPanelTurnsTheInstanceOffAndShowsIt)
{
    CComponentDisabled disabled;
    disabled.SetOwner(m_Human);
    // The component joins an entity that already exists, so the creation message is handed to it
    // directly.
    disabled.OnEvent(kGameMessageCreate, nullptr);
    // Must come before Bind, because the row is cloned from the template and would otherwise lack
    // the flag.
    Node(u"Bool", u"/Ui/Master/Property/Disabled");
    const CHandle sheet = SheetOf(Bind(1, u"Row"));
    CNode* flag = Child(sheet, u"Disabled");
    CPropertyBool& value = *flag->FindProperty(CName(u"Value")).As<CPropertyBool>();
    EXPECT_EQ(flag->GetStateIndex(), kStateEnabled);
    EXPECT_FALSE(value.Get());
    PanelCodes();

    // The player ticks it: the flag touches itself, its callback tells the instance (59), the
    // component switches the instance off, shows it again (58) and tells the entity (45).
    value.SetBool(true);
    EXPECT_TRUE(disabled.IsDisabled(1));
    EXPECT_TRUE(value.Get());
    // The probe hears the click but no 58: a component that refreshes an instance's panels sends
    // that message to itself only.
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"59:1:Disabled"}));
    EXPECT_EQ(TraceOf("Human/47:45"), (std::vector<std::string>{"Human/47:45:1"}));

    // Switched on from elsewhere, the panel follows without a click coming back.
    disabled.Enable(1);
    EXPECT_FALSE(value.Get());
    // Writing the flag from code must not count as a click. If it did, a 59 would show up here and
    // the component would be asked to switch again.
    EXPECT_TRUE(PanelCodes().empty());
    UnbindEntityPanel(sheet.As<CNode>()->GetParent()->GetHandle());
    // Unbinding has to take the callback off the flag as well, or a freed row could still report
    // clicks for the instance it used to show.
    EXPECT_TRUE(flag->GetChangeCallback() == nullptr);
    disabled.SetOwner(nullptr);
}

TEST_F(PanelTest, PoolsOfPanelsByTagAreLetGoOfTogether)
{
    const CHandle lists = Node(u"Group", u"/Ui/Lists");
    const CHandle second = Node(u"Group:Clone", u"/Ui/Lists/Second");
    second.As<CGroupClone>()->AssetProperty().SetLinkText(u"/Ui/Master");
    // The pool was created directly under "/Ui". Moving it beside the second pool lets one call on
    // the common parent reach both.
    m_Pool.As<CNode>()->SetParent(lists);
    const CHandle a = CEntity::BindPoolPanelAt(*m_Human, 0, Pool(), 0, m_Set, m_View);
    const CHandle b = CEntity::BindPoolPanelAt(*m_Human, 1, second.As<CGroupClone>(), 1, m_Set, m_View);
    // The same tag finds the row that shows it, which is only refreshed.
    EXPECT_TRUE(CEntity::BindPoolPanelAt(*m_Human, 0, Pool(), 0, m_Set, m_View) == a);
    // Both rows are called 000000 although the second was bound with tag 1, since each pool names
    // its own rows. The ids 0 and 1 tell them apart here.
    EXPECT_EQ(PanelCodes(), (std::vector<std::string>{"56:0:000000", "56:1:000000", "58:0:000000"}));

    UnbindPoolPanels(lists.As<CNode>());
    std::vector<std::string> codes = PanelCodes();
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::string>{"57:0:000000", "57:1:000000"}));
    for (const CHandle& panel : {a, b})
        EXPECT_EQ(panel.As<CNode>()->GetStateIndex(), kStateDisabled);
    // Both pools put their rows into the same set, so an empty set means that neither left a row
    // or a row's child behind.
    EXPECT_EQ(Members()->GetNodeCount(), 0u);
}
}
