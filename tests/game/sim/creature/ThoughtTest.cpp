// The thought list: a row per thought strictly above its threshold, never a hidden one nor a
// trait that is no thought, rows let go when their thought falls or goes, and all of them when
// the panel is let go.
#include "game/sim/creature/Thought.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "tests/game/entity/DefinitionTestSupport.h"

#include <string>

namespace
{
// A person with traits and the thought component, and a panel holding the clone pool that the
// component fills. Tests set trait values, send a panel message and then look at the pool's rows.
class ThoughtTest : public DefinitionTest
{
protected:
    // Types are registered before nodes are made from them. The row asset is built before the
    // pool's link text names it, and the person is created after Start has given the human its
    // components.
    void SetUp() override
    {
        DefinitionTest::SetUp();
        RegisterNodeType(u"Entity:Thought", u"", &CreateNewNode<CEntityThought>, true);
        RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
        Ui(u"Group:File", u"Ui/ThoughtRow");
        Ui(u"Reference", u"Ui/ThoughtRow/Main");
        m_Panel = Ui(u"Group", u"Ui/Person");
        // The pool sits below the panel, at Thought/Pool. Messages carry the panel and not the
        // pool, so the component has to find the pool from there.
        m_Pool = dynamic_cast<CGroupClone*>(Ui(u"Group:Clone", u"Ui/Person/Thought/Pool"));
        m_Pool->AssetProperty().SetLinkText(u"/Ui/ThoughtRow");
        m_Human = Entity(u"Entity:Human:Alive", u"Human/Alive");
        Start(*m_Human, {&m_Traits, &m_Thought});
        m_Person = m_Human->CreateInstance(kNoInstanceHandle, 0);
    }

    CNode* Ui(const char16_t* type, const std::u16string& path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path.c_str()), m_Root);
        m_Nodes.push_back(node);
        return node.As<CNode>();
    }
    /// A thought at its definition path with the threshold.
    CEntityTrait* Thought(const std::u16string& name, float threshold)
    {
        // The name in the middle of this path is also the name of the thought's row, which is how
        // Listed finds it.
        auto* thought = Entity<CEntityThought>(u"Entity:Thought", u"Thought/List/" + name + u"/Entity");
        thought->UIThresholdProperty().Set(threshold);
        return thought;
    }
    // Goes through the entity, with the panel as the message word, as the fill and unbind messages
    // do in these tests.
    void Send(uint32_t code)
    {
        CEntity::Send(*m_Human, m_Person, code, kNoInstanceHandle, MessageWordOf(m_Panel));
    }
    /// Whether the pool shows a row for the thought of that definition name.
    bool Listed(const char16_t* name)
    {
        // A missing child and a disabled one both count as not listed, since a row that was let go
        // may stay in the pool in the disabled state.
        CNode* row = m_Pool->FindChild(CName(name)).As<CNode>();
        return row != nullptr && row->GetStateIndex() != kStateDisabled;
    }

    CNode* m_Panel = nullptr;
    CGroupClone* m_Pool = nullptr;
    CProbeEntity* m_Human = nullptr;
    uint16_t m_Person = kNoInstanceId;
    CComponentTrait m_Traits;
    CComponentThought m_Thought;
};
} // namespace

TEST_F(ThoughtTest, OnlyThoughtsStrictlyAboveTheirThresholdAreListed)
{
    CEntityTrait* level = Thought(u"Level", 0.3f);
    CEntityTrait* above = Thought(u"Above", 0.3f);
    CEntityTrait* hidden = Thought(u"Hidden", 0.0f);
    // The hidden thought has threshold 0 and value 1, so its UI group is the one thing that can
    // keep it off the list.
    hidden->UiGroupProperty().SetIndex(1);
    auto* plain = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Plain/Entity");
    SetTraitValue(m_Human, m_Person, level, 0.3f, kNoInstanceHandle);
    // The key 7 has no meaning of its own; it is there to be found again in the record below.
    SetTraitValue(m_Human, m_Person, above, 0.31f, 7u);
    SetTraitValue(m_Human, m_Person, hidden, 1.0f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Person, plain, 1.0f, kNoInstanceHandle);

    Send(kInstanceMessageFillUi);
    EXPECT_FALSE(Listed(u"Level")) << "equal to the threshold";
    EXPECT_TRUE(Listed(u"Above"));
    EXPECT_FALSE(Listed(u"Hidden")) << "whatever its value";
    EXPECT_FALSE(Listed(u"Plain")) << "not a thought";
    // The three refused traits leave no child at all, not even a disabled row.
    EXPECT_EQ(m_Pool->GetChildCount(), 1u);
    EXPECT_EQ(m_Pool->GetStateIndex(), kStateEnabled);
    // With a single thought listed, the record must be that of "Above": its person, key and value.
    const CThoughtListRecord* record = FindThoughtListRecord(*m_Pool);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->instance, m_Human->GetInstanceHandle(m_Person));
    EXPECT_EQ(record->key, 7u);
    EXPECT_FLOAT_EQ(record->value, 0.31f);
}

TEST_F(ThoughtTest, RowsLeaveWhenTheirThoughtFallsOrGoesAndAllWhenThePanelIsLetGo)
{
    CEntityTrait* falls = Thought(u"Falls", 0.2f);
    CEntityTrait* goes = Thought(u"Goes", 0.0f);
    CEntityTrait* stays = Thought(u"Stays", 0.0f);
    SetTraitValue(m_Human, m_Person, falls, 0.5f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Person, goes, 0.5f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Person, stays, 0.5f, kNoInstanceHandle);
    Send(kInstanceMessageFillUi);
    ASSERT_TRUE(Listed(u"Falls") && Listed(u"Goes") && Listed(u"Stays"));

    // Two ways to lose a row: "Falls" keeps an entry, now 0.1 against a threshold of 0.2, while
    // "Goes" has no entry left for the refresh to visit.
    SetTraitValue(m_Human, m_Person, falls, 0.1f, kNoInstanceHandle);
    RemoveTrait(m_Human, m_Person, goes, kNoInstanceHandle);
    // A bound panel's refresh comes to the components directly.
    m_Thought.OnInstanceMessage(m_Person, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(m_Panel));
    EXPECT_FALSE(Listed(u"Falls"));
    EXPECT_FALSE(Listed(u"Goes")) << "no entry touched its row this pass";
    EXPECT_TRUE(Listed(u"Stays"));

    // "Stays" still has its value of 0.5 on the person, so its row goes because of the message and
    // not because of the thought.
    Send(kInstanceMessagePanelUnbound);
    EXPECT_FALSE(Listed(u"Stays"));

    // A panel without a thought section is left alone.
    CNode* bare = Ui(u"Group", u"Ui/Bare");
    // The bare group has no pool below it; the message is still answered with true.
    EXPECT_TRUE(CEntity::Send(*m_Human, m_Person, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(bare)));
}
