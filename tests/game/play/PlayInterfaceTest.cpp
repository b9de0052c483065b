// The play states' interface look-ups: the interface effects, the local pick set, the pointer
// input below a view, held node handles and references pointed at nodes.
#include "game/play/PlayInterface.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/logic/Switch.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

namespace
{
// Runs on the bare engine tree with the engine's node types. Each test makes just the nodes whose
// paths the look-ups use, so a missing node is a case that can be tested too.
class PlayInterfaceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterEngineNodeTypes();
        m_Root = GetRootNode();
    }
    void TearDown() override
    {
        // The fixture's own handle on the root is let go before the tree is destroyed.
        m_Root.Release();
        DestroyEngineTree();
    }

    // Paths are relative to the root, and missing parents are made on the way: "A/B/Target" works
    // without A or B being made first.
    CNode* Make(const char16_t* type, const char16_t* path)
    {
        return CreateNodeAtPath(CName(type), CName(path), m_Root).As<CNode>();
    }

    CHandle m_Root;
};
} // namespace

// "Fail" is a plain node and is switched on; "Create" is a switch of variants and steps to the
// next one each time; a name with no effect does nothing.
TEST_F(PlayInterfaceTest, EffectsAreSwitchedOnOrSteppedByName)
{
    CNode* fail = Make(u"Group", u"Tarvion/GUI/Effect/Fail");
    auto* create = dynamic_cast<CSwitchBase*>(Make(u"Switch", u"Tarvion/GUI/Effect/Create"));
    ASSERT_NE(fail, nullptr);
    ASSERT_NE(create, nullptr);
    Make(u"Group", u"Tarvion/GUI/Effect/Create/A");
    Make(u"Group", u"Tarvion/GUI/Effect/Create/B");
    // Starts disabled, so that finding it enabled afterwards proves the effect was played.
    fail->SetState(kStateDisabled);

    PlayGuiEffect(u"Fail");
    EXPECT_EQ(fail->GetStateIndex(), uint32_t(kStateEnabled));
    // -1 means that no variant is selected yet. The first step therefore lands on 0 (A) and the
    // second on 1 (B), in the order the variants were made.
    EXPECT_EQ(create->GetSelectedIndex(), -1) << "only the named effect";
    PlayGuiEffect(u"Create");
    EXPECT_EQ(create->GetSelectedIndex(), 0);
    PlayGuiEffect(u"Create");
    EXPECT_EQ(create->GetSelectedIndex(), 1);
    // Neither a name without a node nor a null name may fail; both calls must simply return.
    PlayGuiEffect(u"Edit");
    PlayGuiEffect(nullptr);
}

TEST_F(PlayInterfaceTest, ThePickSetAndThePointerInputAreFoundByTheirPaths)
{
    SetLocalPickEnabled(true); // nothing to set yet
    CNode* pick = Make(u"Group", u"Tarvion/Entity/Local/Set/Pick");
    // Off and then on again, so that each direction is seen to change the state.
    SetLocalPickEnabled(false);
    EXPECT_EQ(pick->GetStateIndex(), uint32_t(kStateDisabled));
    SetLocalPickEnabled(true);
    EXPECT_EQ(pick->GetStateIndex(), uint32_t(kStateEnabled));

    CNode* view = Make(u"Group", u"View");
    CNode* other = Make(u"Group", u"Other");
    CNode* pointer = Make(u"Group", u"View/Input/Pointer");
    // Asked twice, the view gives the same node. The next two calls check that this answer is not
    // handed on to a view without a pointer input, or to null.
    EXPECT_EQ(GetPointerInput(view), pointer);
    EXPECT_EQ(GetPointerInput(view), pointer);
    EXPECT_EQ(GetPointerInput(other), nullptr);
    EXPECT_EQ(GetPointerInput(nullptr), nullptr);
}

TEST_F(PlayInterfaceTest, HandlesAndReferencesFollowTheNodeTheyAreGiven)
{
    CNode* target = Make(u"Group", u"A/B/Target");
    CHandle held;
    AssignNodeHandle(held, target);
    EXPECT_EQ(held.As<CNode>(), target);
    // Assigning null empties the handle, although the node it held is still alive in the tree.
    AssignNodeHandle(held, nullptr);
    EXPECT_FALSE(held.IsAlive());

    CNode* owner = Make(u"Group", u"A/Owner");
    // The property lives on the stack while its owner stays in the tree until TearDown, so it has
    // to be removed from the owner before the test returns.
    CPropertyReference reference(u"Reference", u"", u"", 0, 0);
    owner->AddProperty(&reference);
    SetReferenceNode(reference, target);
    EXPECT_EQ(std::u16string(reference.GetLink().GetText().text, reference.GetLink().GetText().length),
              u"/A/B/Target")
        << "an empty text takes the absolute path";
    EXPECT_EQ(reference.GetTargetNode().As<CNode>(), target);
    // The text "./x" names no node here. Its relative form is what counts: the new link must find
    // the target and still not begin with a slash.
    reference.SetLinkText(u"./x");
    SetReferenceNode(reference, target->GetHandle());
    EXPECT_EQ(reference.GetTargetNode().As<CNode>(), target);
    EXPECT_NE(reference.GetLink().GetText().text[0], u'/') << "a relative text stays relative";
    // The cast selects the node pointer overload, as a handle is accepted as well. A null node
    // leaves the reference without a target.
    SetReferenceNode(reference, static_cast<CNode*>(nullptr));
    EXPECT_FALSE(reference.GetTargetNode().IsAlive());
    owner->RemoveProperty(&reference);
}
