#include "engine/core/PropertyReference.h"

#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Reference.h"

#include <gtest/gtest.h>

TEST(PropertyReference, CloneKeepsTextAndRequiredTypeButNotTheMask)
{
    CPropertyReference property(u"Parent", u"../Mesh.Vertex[2].y", u"Tx", 7, 0x40000);
    auto clone = property.Clone(u"Copy");
    ASSERT_NE(clone, nullptr);
    auto* copy = static_cast<CPropertyReference*>(clone.get());
    EXPECT_EQ(copy->GetLink().GetText().ToString(), u"../Mesh.Vertex[2].y");
    EXPECT_EQ(copy->GetRequiredType().ToString(), u"Tx");
    EXPECT_EQ(copy->GetMessageMask(), 0u);
    EXPECT_EQ(copy->GetFlags(), 7u);

    const char16_t* links[] = {u"/A", u"/B.Value"};
    CPropertyReferenceVector vector(u"Links", links, 2, u"Property", 7, 8);
    auto vectorClone = vector.Clone(u"Copy");
    auto* vectorCopy = static_cast<CPropertyReferenceVector*>(vectorClone.get());
    ASSERT_EQ(vectorCopy->GetLinks().size(), 2u);
    EXPECT_EQ(vectorCopy->GetLinks()[1].GetText().ToString(), u"/B.Value");
    EXPECT_EQ(vectorCopy->GetMessageMask(), 0u);
    EXPECT_EQ(vectorCopy->GetElement(1), &vectorCopy->GetLinks()[1]);
    EXPECT_EQ(vectorCopy->GetElement(2), nullptr);
}

TEST(PropertyReference, DefaultWhileUnchangedOrEmpty)
{
    CPropertyReference property(u"R", u"/A", nullptr, 7, 0);
    EXPECT_TRUE(property.IsDefault());
    property.TakeChangeStamp();
    EXPECT_FALSE(property.IsDefault());
    property.Clear();
    EXPECT_TRUE(property.IsDefault());
    EXPECT_TRUE(property.GetLink().GetText().IsEmpty());
}

namespace
{
class CTimedNode : public CNode
{
public:
    explicit CTimedNode(const char16_t* name) : CNode(name) { AddProperty(&time); }
    CTimeReference time{this};
};
} // namespace

TEST(PropertyReference, TimeReferenceResolvesToSystemTimeAndLeavesItsNode)
{
    RegisterBaseNodeTypes();
    const CHandle& root = GetRootNode();
    ASSERT_TRUE(root.IsAlive());
    CHandle system = CreateNode(CName(u"Group"), CName(u"System"), root);
    CHandle time = CreateNode(CName(u"Group"), CName(u"Time"), system);
    auto* node = new CTimedNode(u"Timed");
    node->SetParent(root);
    EXPECT_EQ(node->time.GetMessageMask(), 0x80u);
    EXPECT_EQ(node->time.GetFlags(), 7u);
    // Time is a Group here, not of the required type "Time": the link stays unresolved.
    EXPECT_EQ(node->time.GetTargetValue(), nullptr);
    const size_t count = node->GetPropertyCount();
    EXPECT_EQ(node->GetPropertyAt(count - 1).Get(), &node->time);
    DestroyRootNode();
    CompactLinkList();
}

namespace
{
/// A node holding one reference to "/A".
class CHolderNode : public CNode
{
public:
    explicit CHolderNode(const char16_t* name) : CNode(name) { AddProperty(&ref); }
    ~CHolderNode() override { RemoveProperty(&ref); }
    CPropertyReference ref{u"Ref", u"/A", nullptr, 7, 0};
};

/// Groups "/A" and "/B" and a holder "/H" linked to A.
CHolderNode* MakeHolderTree(CHandle& a, CHandle& b)
{
    RegisterBaseNodeTypes();
    const CHandle& root = GetRootNode();
    a = CreateNode(CName(u"Group"), CName(u"A"), root);
    b = CreateNode(CName(u"Group"), CName(u"B"), root);
    auto* holder = new CHolderNode(u"H");
    holder->SetParent(root);
    return holder;
}
} // namespace

TEST(PropertyReference, LinkBindsWithOwnerAndFollowsTarget)
{
    CHandle a, b;
    CHolderNode* holder = MakeHolderTree(a, b);
    EXPECT_EQ(holder->ref.GetTargetNode(), a);
    holder->ref.SetNode(b);
    EXPECT_EQ(holder->ref.GetLink().GetText().ToString(), u"/B");
    EXPECT_EQ(holder->ref.GetTargetNode(), b);
    // Unowned, the link is unbound and leaves the node's outgoing list.
    holder->RemoveProperty(&holder->ref);
    EXPECT_TRUE(holder->ref.GetLink().GetHolder().IsNull());
    for (CPropertyLink* link : holder->GetOutgoingLinks())
        EXPECT_NE(link, &holder->ref.GetLink());
    holder->AddProperty(&holder->ref);
    EXPECT_EQ(holder->ref.GetTargetNode(), b);
    DestroyRootNode();
    CompactLinkList();
}

TEST(PropertyReference, TheTargetEpochMovesWhenALinkTargetOrANodeChangesAndOnlyThen)
{
    CHandle a, b;
    CHolderNode* holder = MakeHolderTree(a, b);
    const CHandle& root = GetRootNode();
    ASSERT_EQ(holder->ref.GetTargetNode(), a);
    uint64_t epoch = GetTargetEpoch();
    auto moved = [&epoch] {
        const bool changed = GetTargetEpoch() != epoch;
        epoch = GetTargetEpoch();
        return changed;
    };
    // Reads and writes leave it.
    holder->SetState(kStateDisabled);
    EXPECT_EQ(holder->ref.GetTargetNode(), a);
    EXPECT_FALSE(moved());
    // A new target, a target's death (the link waits again), a node's death, a target found.
    holder->ref.SetNode(b);
    EXPECT_TRUE(moved());
    DeleteNode(b);
    EXPECT_TRUE(holder->ref.GetTargetNode().IsNull());
    EXPECT_TRUE(moved());
    CHandle lone = CreateNode(CName(u"Group"), CName(u"Lone"), root);
    EXPECT_FALSE(moved());
    DeleteNode(lone);
    EXPECT_TRUE(moved());
    CreateNode(CName(u"Group"), CName(u"B"), root).Release();
    EXPECT_FALSE(holder->ref.GetTargetNode().IsNull());
    EXPECT_TRUE(moved());
    DestroyRootNode();
    CompactLinkList();
}

TEST(PropertyReference, SetTargetNodeKeepsTheFormOfThePresentText)
{
    CHandle a, b;
    CHolderNode* holder = MakeHolderTree(a, b);
    RegisterNodeType(u"Reference", u"", &CreateReferenceNode, true);
    const CHandle& root = GetRootNode();
    CHandle deep = CreateNode(CName(u"Group"), CName(u"C"), b);
    CHandle reference = CreateNode(CName(u"Reference"), CName(u"R"), root);
    reference.As<CReference>()->ReferenceNodeProperty().SetNode(deep);
    struct Case
    {
        const char16_t* present;
        CHandle target;
        const char16_t* text;
    };
    // The holder moves to "/B/H". Empty and absolute texts take the absolute path; relative ones
    // stay relative to the holder, in the top-level "~" form when they had it.
    const Case cases[] = {
        {u"", deep, u"/B/C"},
        {u"/A", deep, u"/B/C"},
        {u"../A", deep, u"../C"},
        {u"~/A", deep, u"~/C"},
    };
    holder->SetParent(b);
    for (const Case& c : cases)
    {
        holder->ref.SetLinkText(c.present);
        holder->ref.SetTargetNode(c.target);
        EXPECT_EQ(holder->ref.GetLink().GetText().ToString(), c.text);
        EXPECT_EQ(holder->ref.GetTargetNode(), deep);
    }
    // A `Reference` target is written in the link form that names the reference node itself
    // (marked "*"), so that the link is not passed on to what the reference names.
    holder->ref.SetLinkText(u"");
    holder->ref.SetTargetNode(reference);
    EXPECT_EQ(holder->ref.GetLink().GetText().ToString(), u"*/R");
    EXPECT_EQ(holder->ref.GetTargetNode(), reference);
    // A dead handle and the null handle empty the link.
    CHandle gone = CreateNode(CName(u"Group"), CName(u"Gone"), root);
    CHandle kept = gone;
    DeleteNode(gone);
    holder->ref.SetTargetNode(kept);
    EXPECT_TRUE(holder->ref.GetLink().GetText().IsEmpty());
    EXPECT_TRUE(holder->ref.GetTargetNode().IsNull());
    holder->ref.SetTargetNode(a);
    holder->ref.SetTargetNode(CHandle());
    EXPECT_TRUE(holder->ref.GetLink().GetText().IsEmpty());
    DestroyRootNode();
    CompactLinkList();
}
