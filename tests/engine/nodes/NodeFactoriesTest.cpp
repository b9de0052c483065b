// The engine node factories: every type name answers a factory whose nodes live and die cleanly,
// and the stand-ins do what other code relies on (value pushes, Path targets, clone pools).
#include "engine/nodes/NodeFactories.h"

#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/nodes/logic/EventLog.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The user data is the caller's int, raised once a call, so a test can tell one touch from two.
void NodeFactoriesCountTouch(const CHandle&, void* userData)
{
    ++*static_cast<int*>(userData);
}

/// A child with an F32 `Cursor` that accepts pushed values, counting its changes.
class CFactoryCursorProbe : public CNode
{
public:
    explicit CFactoryCursorProbe(const char16_t* name)
        : CNode(name), cursor(u"Cursor", 0.0f, 1.0f, 0.0f, PropertyFlagCopied | PropertyFlagAcceptsValues)
    {
        AddProperty(&cursor);
    }
    // The property is a member that the node lists by address. It is taken off the list here
    // because members are destroyed before the base class, which would otherwise still list a dead
    // property.
    ~CFactoryCursorProbe() override { RemoveProperty(&cursor); }
    void OnPropertyChanged(CProperty* property) override
    {
        // Changes of the other properties, such as State, reach this method too and must not be
        // counted.
        if (property == &cursor)
            ++changes;
        CNode::OnPropertyChanged(property);
    }
    CPropertyF32 cursor;
    int changes = 0;
};

// Registration takes a plain function pointer, and a constructor has no address to give, hence
// this wrapper.
CNode* MakeFactoryCursorProbe(const char16_t* name)
{
    return new CFactoryCursorProbe(name);
}

// Registers the base types and then each engine factory under its own name, so that a test can
// make a node from the type name alone. Whatever a test leaves in the tree goes with it in
// TearDown.
class NodeFactoriesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterBaseNodeTypes();
        for (unsigned i = 0; i < CountEngineNodeFactories(); ++i)
        {
            const char16_t* name = GetEngineNodeFactoryName(i);
            RegisterNodeType(name, name, FindEngineNodeFactory(name), true);
        }
    }
    void TearDown() override
    {
        DestroyEngineTree();
    }
    static CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        return CreateNode(CName(type), CName(name), parent);
    }
};

TEST_F(NodeFactoriesTest, UnknownNamesHaveNoFactory)
{
    // Group is a base type: RegisterBaseNodeTypes supplies it, not the engine's factory table.
    EXPECT_EQ(FindEngineNodeFactory(u"Group"), nullptr);
    // The lookup takes whole names; the common start of names such as Tx:Clone finds nothing.
    EXPECT_EQ(FindEngineNodeFactory(u"Tx:"), nullptr);
    EXPECT_EQ(FindEngineNodeFactory(nullptr), nullptr);
    // Valid indices run from 0 to the count less one, and the first index past them answers null.
    EXPECT_EQ(GetEngineNodeFactoryName(CountEngineNodeFactories()), nullptr);
    // The count is exact, so a factory added or removed needs this number changed as well.
    EXPECT_EQ(CountEngineNodeFactories(), 90u);
}

TEST_F(NodeFactoriesTest, EveryTypeMakesANodeThatIsDestroyedCleanly)
{
    for (unsigned i = 0; i < CountEngineNodeFactories(); ++i)
    {
        const char16_t* type = GetEngineNodeFactoryName(i);
        CHandle node = Make(type, u"n", GetRootNode());
        ASSERT_TRUE(node.IsAlive()) << i;
        EXPECT_TRUE(node.As<CNode>()->TypeNameStartsWith(type)) << i;
        // A second one below the first exercises attached-node links to a parent of each kind.
        CHandle child = Make(type, u"c", node);
        ASSERT_TRUE(child.IsAlive()) << i;
        // Only the parent is destroyed and deleted. The child's handle must die with it, which
        // shows that the deletion takes the subtree along.
        node.As<CNode>()->Destroy();
        DeleteNode(node);
        EXPECT_FALSE(child.IsAlive()) << i;
    }
}

TEST_F(NodeFactoriesTest, ScalarValuesArePushedIntoTheChildrensCursorAndTouch)
{
    RegisterNodeType(u"CursorProbe", u"", &MakeFactoryCursorProbe, false);
    CHandle source = Make(u"F32", u"Source", GetRootNode());
    CHandle a = Make(u"CursorProbe", u"A", source);
    CHandle b = Make(u"CursorProbe", u"B", source);
    CHandle other = Make(u"S32", u"C", source);
    int touches = 0;
    // The callback is set after the children are made, so that making them cannot add to the
    // count. The one Set below must then give one touch, and one change in each probe.
    source.As<CNode>()->SetChangeCallback(&NodeFactoriesCountTouch, &touches);
    source.As<CF32>()->ValueProperty().Set(0.25f);
    EXPECT_EQ(touches, 1);
    EXPECT_EQ(a.As<CFactoryCursorProbe>()->cursor.Get(), 0.25f);
    EXPECT_EQ(b.As<CFactoryCursorProbe>()->cursor.Get(), 0.25f);
    EXPECT_EQ(a.As<CFactoryCursorProbe>()->changes, 1);
    EXPECT_EQ(other.As<CS32>()->ValueProperty().Get(), 0);

    CHandle text = Make(u"String", u"Text", GetRootNode());
    CHandle sw = Make(u"Switch", u"S", text);
    // The switch exists before the value is set, and its Cursor holds text, so the string arrives
    // there as it is.
    text.As<CString>()->ValueProperty().Set(u"Menu");
    EXPECT_EQ(sw.As<CNode>()->GetProperty(u"Cursor").As<CPropertyString>()->Get(), u"Menu");
}

TEST_F(NodeFactoriesTest, FixedVectorsTouchButNeverPush)
{
    CHandle source = Make(u"F32x3", u"V", GetRootNode());
    int touches = 0;
    source.As<CNode>()->SetChangeCallback(&NodeFactoriesCountTouch, &touches);
    // The three components go in with one Set, so the callback runs once and not once for each
    // component.
    source.As<CF32x3>()->ValueProperty().Set(F32X3{1, 2, 3});
    EXPECT_EQ(touches, 1);
}

TEST_F(NodeFactoriesTest, APathChildResolvesToItsTarget)
{
    CHandle target = Make(u"Group", u"Target", GetRootNode());
    CHandle holder = Make(u"Group", u"Holder", GetRootNode());
    CHandle path = Make(u"Path", u"Link", holder);
    path.As<CPath>()->ValueProperty().SetLinkText(u"/Target");
    // The lookup by the name Link answers the target node itself, not the Path node that bears the
    // name.
    EXPECT_EQ(FindChildResolved(holder.As<CNode>(), CName(u"Link")).Get(), target.Get());
    path.As<CPath>()->ValueProperty().SetLinkText(u"/Missing");
    // The Path node is still there, yet the answer is a dead handle: a link that leads nowhere
    // does not fall back to the Path node, so callers must check the handle.
    EXPECT_TRUE(!FindChildResolved(holder.As<CNode>(), CName(u"Link")).IsAlive());
}

TEST_F(NodeFactoriesTest, EnumerationOptionsFollowTheList)
{
    CHandle node = Make(u"Enumeration", u"E", GetRootNode());
    CEnumeration* e = node.As<CEnumeration>();
    // With no options yet, there is no text for any index, and the answer is null rather than an
    // empty string.
    EXPECT_EQ(e->ValueProperty().GetValueText(), nullptr);
    e->OptionsProperty().Set(StringVector{u"Low", u"High"});
    e->ValueProperty().SetIndex(1);
    EXPECT_EQ(std::u16string(e->ValueProperty().GetValueText()), u"High");
    // Shortening the list leaves the index alone. It stays 1 while the only option left is at 0,
    // so the text is null until the index or the list changes.
    e->OptionsProperty().Set(StringVector{u"Only"});
    EXPECT_EQ(e->ValueProperty().GetIndex(), 1u);
    EXPECT_EQ(e->ValueProperty().GetValueText(), nullptr);
}

TEST_F(NodeFactoriesTest, TimersResetAndLogStartDisabled)
{
    for (const char16_t* type : {u"Timer:Once", u"Timer:Loop", u"Log", u"Reset"})
    {
        CHandle node = Make(type, u"T", GetRootNode());
        // The message takes the first three characters of the type, which is the whole of the
        // shortest name, Log.
        EXPECT_EQ(node.As<CNode>()->GetStateIndex(), kStateDisabled) << std::string(type, type + 3);
        // Disabled has to be the default itself, not a state set later, or it would count as
        // changed.
        EXPECT_TRUE(node.As<CNode>()->StateProperty().IsDefault());
        node.As<CNode>()->Destroy();
        DeleteNode(node);
    }
}

TEST_F(NodeFactoriesTest, ClonePoolHandsOutFreeClonesAndTakesThemBack)
{
    CHandle poolHandle = Make(u"Group:Clone", u"Pool", GetRootNode());
    CGroupClone* pool = poolHandle.As<CGroupClone>();
    // An empty name asks for any free clone. The pool has none yet, so it makes one.
    CHandle a = CGroupClone::AcquireByName(pool, CName());
    ASSERT_TRUE(a.IsAlive());
    EXPECT_TRUE(a.As<CNode>()->TypeNameStartsWith(u"Tx:Clone"));
    EXPECT_EQ(a.As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_NE(a.As<CNode>()->GetTouchStamp(), 0u);
    // A free clone is handed out again until the caller enables it.
    EXPECT_EQ(CGroupClone::AcquireByName(pool, CName()).Get(), a.Get());
    // Enabling the clone is what takes it out of the free ones; acquiring it alone does not
    // reserve it.
    a.As<CNode>()->SetState(kStateEnabled);
    CHandle b = CGroupClone::AcquireByName(pool, CName());
    ASSERT_TRUE(b.IsAlive());
    EXPECT_NE(b.Get(), a.Get());
    b.As<CNode>()->SetState(kStateEnabled);
    // The clones stand in the order they were made, a at 0 and b at 1. With both taken the cursor
    // stays on the last one handed out, and releasing a below brings it back to 0, where the next
    // acquire finds a again.
    EXPECT_EQ(pool->GetFreeCursor(), 1u);

    CGroupClone::Release(pool, a);
    EXPECT_EQ(a.As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(pool->GetFreeCursor(), 0u);
    EXPECT_EQ(CGroupClone::AcquireByName(pool, CName()).Get(), a.Get());

    // A name asks for one particular clone: the second call with Row answers the same node, though
    // nobody has enabled it in between.
    CHandle named = CGroupClone::AcquireByName(pool, CName(u"Row"));
    EXPECT_EQ(named.As<CNode>()->GetNameText(), u"Row");
    EXPECT_EQ(CGroupClone::AcquireByName(pool, CName(u"Row")).Get(), named.Get());

    // A node outside the pool is only disabled.
    CHandle stranger = Make(u"Group", u"Stranger", GetRootNode());
    CGroupClone::Release(pool, stranger);
    EXPECT_EQ(stranger.As<CNode>()->GetStateIndex(), kStateDisabled);
}
} // namespace
