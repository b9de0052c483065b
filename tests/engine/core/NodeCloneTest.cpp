// Copying property values between nodes and mirroring subtrees by name.
#include "engine/core/Node.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
/// A node with two copied values: Speed (copied, push target) and Locked (copied only).
class CValueNode : public CNode
{
public:
    // Speed starts at 1.0f, the value the tests below expect wherever nothing was copied.
    explicit CValueNode(const char16_t* name)
        : CNode(name), m_Speed(u"Speed", 0.0f, 100.0f, 1.0f, 7), m_Locked(u"Locked", false, 1)
    {
        AddProperty(&m_Speed);
        AddProperty(&m_Locked);
    }
    ~CValueNode() override
    {
        // The node was given pointers to these members, and members are destroyed before the CNode
        // base. They are taken off here, while they still exist.
        RemoveProperty(&m_Locked);
        RemoveProperty(&m_Speed);
    }
    CPropertyF32 m_Speed;
    CPropertyBool m_Locked;
};

// Registered by address as the creator of the "Value" type; it hands back a newly allocated node.
CNode* MakeValueNode(const char16_t* name)
{
    return new CValueNode(name);
}

class NodeCloneTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterBaseNodeTypes();
        // Repeated for each test, because TearDown destroys all node types.
        RegisterNodeType(u"Value", u"", &MakeValueNode, false);
        m_Root = GetRootNode();
    }
    void TearDown() override
    {
        // The order runs from users to what they use: the fixture's handle goes first, then the
        // tree, then the types its nodes were made from.
        m_Root.Release();
        DestroyRootNode();
        DestroyAllNodeTypes();
        CancelEvents(nullptr);
    }
    // The type must already be registered, as the lookup result is used unchecked. A null parent
    // leaves the new node detached.
    static CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        CHandle node = FindNodeType(CName(type)).As<CNodeType>()->CreateNode(CName(name));
        if (parent.IsAlive())
            node.As<CNode>()->SetParent(parent);
        return node;
    }
    // Most callers use the result without a check, so the handle should refer to a live Value
    // node.
    static CValueNode* V(const CHandle& node) { return node.As<CValueNode>(); }
    CHandle m_Root;
};

TEST_F(NodeCloneTest, CopyPropertiesCopiesChangedValuesIntoPushTargets)
{
    CHandle source = Make(u"Value", u"source", m_Root);
    CHandle target = Make(u"Value", u"target", m_Root);
    V(source)->m_Speed.Set(5.0f);
    // Writing the stored value alone does not mark it as changed, so NotifyChanged has to follow.
    // Otherwise Locked could stay behind merely for being at its default.
    V(source)->m_Locked.GetStored() = 1;
    V(source)->m_Locked.NotifyChanged();
    V(source)->StateProperty().SetIndex(kStatePaused);

    V(target)->CopyProperties(source, 0);
    EXPECT_EQ(V(target)->m_Speed.Get(), 5.0f);
    // The copy also counts as a change in the target, not just as a new number.
    EXPECT_FALSE(V(target)->m_Speed.IsDefault());
    EXPECT_FALSE(V(target)->m_Locked.Get()) << "not a push target";
    EXPECT_EQ(V(target)->GetStateIndex(), kStatePaused);
    // Identity stays with the target: its name and path are not among the copied values.
    EXPECT_EQ(V(target)->GetNameText(), u"target");
    EXPECT_EQ(V(target)->GetPathText(), u"/target");
}

TEST_F(NodeCloneTest, BoundOrNewerTargetsAreLeftAlone)
{
    CHandle source = Make(u"Value", u"source", m_Root);
    CHandle target = Make(u"Value", u"target", m_Root);
    V(source)->m_Speed.Set(5.0f);

    V(target)->m_Speed.AddBinding();
    V(target)->CopyProperties(source, 0);
    EXPECT_EQ(V(target)->m_Speed.Get(), 1.0f);
    // Removed again so that the stamp alone decides the rest of the test.
    V(target)->m_Speed.RemoveBinding();

    V(target)->m_Speed.Set(2.0f); // changed before the stamp below
    const uint64_t stamp = NextChangeStamp();
    // Both values were set before this stamp was drawn, and the target keeps its 2.0. The same
    // call with 0 copies the 5.0.
    V(target)->CopyProperties(source, stamp);
    EXPECT_EQ(V(target)->m_Speed.Get(), 2.0f);
    V(target)->CopyProperties(source, 0);
    EXPECT_EQ(V(target)->m_Speed.Get(), 5.0f);
}

TEST_F(NodeCloneTest, ADefaultSourceResetsAChangedTargetToItsValue)
{
    CHandle source = Make(u"Value", u"source", m_Root);
    CHandle target = Make(u"Value", u"target", m_Root);
    V(source)->m_Speed.GetStored() = 7.0f; // a value that is still the default (stamp 0)
    V(target)->m_Speed.Set(3.0f);
    V(target)->CopyProperties(source, 0);
    // The target takes the value stored in the source, 7.0, and not the 1.0 it was constructed
    // with. It counts as default again all the same.
    EXPECT_EQ(V(target)->m_Speed.Get(), 7.0f);
    EXPECT_TRUE(V(target)->m_Speed.IsDefault());

    // Into a target at its default nothing happens.
    CHandle fresh = Make(u"Value", u"fresh", m_Root);
    V(fresh)->CopyProperties(source, 0);
    // Both sides are at their default here, so the differing 7.0 in the source is not carried
    // over.
    EXPECT_EQ(V(fresh)->m_Speed.Get(), 1.0f);
}

TEST_F(NodeCloneTest, ADirtySourceMakesTheTargetDirty)
{
    CHandle source = Make(u"Value", u"source", m_Root);
    CHandle target = Make(u"Value", u"target", m_Root);
    // The source's value was never set, so the dirty flag is the only thing there is to pass on.
    V(source)->m_Speed.AddFlags(PropertyFlagDirty);
    V(target)->CopyProperties(source, 0);
    EXPECT_TRUE(V(target)->m_Speed.IsDirty());
    EXPECT_EQ(V(target)->m_Speed.GetStored(), 1.0f);
}

TEST_F(NodeCloneTest, CloneMirrorsASubtreeAndUpdatesItInPlace)
{
    CHandle source = Make(u"Value", u"src", m_Root);
    CHandle a = Make(u"Value", u"a", source);
    Make(u"Group", u"b", a);
    V(a)->m_Speed.Set(9.0f);
    CHandle place = Make(u"Group", u"place", m_Root);

    CHandle copy;
    // The false lets source values overwrite those in the copy, and the final true includes values
    // and descendants.
    V(source)->Clone(copy, place, CName(u"copy"), false, true);
    ASSERT_TRUE(copy.IsAlive());
    EXPECT_EQ(copy.As<CNode>()->GetPathText(), u"/place/copy");
    CHandle copiedA = copy.As<CNode>()->FindChild(CName(u"a"));
    ASSERT_TRUE(copiedA.IsAlive());
    EXPECT_EQ(V(copiedA)->m_Speed.Get(), 9.0f);
    EXPECT_TRUE(copiedA.As<CNode>()->FindChild(CName(u"b")).IsAlive());

    // Again, with a value kept, an extra node removed and a new source node added.
    V(copiedA)->m_Speed.Set(4.0f);
    CHandle extra = Make(u"Group", u"extra", copy);
    Make(u"Group", u"c", source);
    CHandle again;
    V(source)->Clone(again, place, CName(u"copy"), true, true);
    // A child named "copy" is already there, so it is updated and not rebuilt. Handles to it and
    // to its child a therefore stay valid.
    EXPECT_EQ(again.Block(), copy.Block());
    EXPECT_EQ(copy.As<CNode>()->FindChild(CName(u"a")).Block(), copiedA.Block());
    EXPECT_EQ(V(copiedA)->m_Speed.Get(), 4.0f);
    // It has no namesake under the source, so mirroring removes it.
    EXPECT_FALSE(extra.IsAlive());
    EXPECT_TRUE(copy.As<CNode>()->FindChild(CName(u"c")).IsAlive());
}

TEST_F(NodeCloneTest, CloneReplacesAChildOfAnotherTypeKeepingItsChildren)
{
    CHandle source = Make(u"Value", u"src", m_Root);
    V(source)->m_Speed.Set(6.0f);
    CHandle place = Make(u"Group", u"place", m_Root);
    // It has the requested name but the wrong type, so it cannot be updated in place.
    CHandle old = Make(u"Group", u"copy", place);
    CHandle kept = Make(u"Group", u"kept", old);

    CHandle copy;
    V(source)->Clone(copy, place, CName(u"copy"), false, false);
    ASSERT_TRUE(copy.IsAlive());
    EXPECT_FALSE(old.IsAlive());
    EXPECT_NE(V(copy), nullptr);
    EXPECT_EQ(copy.As<CNode>()->GetTypeHandle().Block(), source.As<CNode>()->GetTypeHandle().Block());
    EXPECT_TRUE(kept.IsAlive());
    // The child has to move to the replacement before the old node goes, or it would be destroyed
    // along with its parent.
    EXPECT_EQ(kept.As<CNode>()->GetParent(), copy.As<CNode>());
    // Not deep: only the top, no values copied.
    EXPECT_EQ(V(copy)->m_Speed.Get(), 1.0f);
}

TEST_F(NodeCloneTest, CloningIntoTheOwnSubtreeIsRefused)
{
    CHandle source = Make(u"Group", u"src", m_Root);
    CHandle inner = Make(u"Group", u"inner", source);
    CHandle copy;
    // The destination lies inside the source, so a deep copy would be adding nodes to the very
    // tree it is reading.
    source.As<CNode>()->Clone(copy, inner, CName(u"copy"), false, true);
    // A refused clone leaves the output handle null, which is how the caller can tell.
    EXPECT_TRUE(copy.IsNull());
    EXPECT_EQ(inner.As<CNode>()->GetChildCount(), 0u);
}
} // namespace
