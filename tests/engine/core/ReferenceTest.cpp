/*
 * Exercises reference nodes, which let a path continue into another node, and pool references,
 * which borrow a disabled child of a pool node while they are enabled. The fixtures build a small
 * tree under the root, and a separate watching link shows what a path through the reference
 * currently resolves to. Tests then change link texts, node states or readiness and expect the
 * watching link or the borrowed member to follow at once. Types must be registered before nodes
 * are made from them, and the tree is destroyed after each test.
 */
#include "engine/core/Reference.h"

#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"

#include <gtest/gtest.h>

namespace
{
class ReferenceTree : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterBaseNodeTypes();
        RegisterReferenceNodeTypes();
        root = GetRootNode();
        ASSERT_TRUE(root.IsAlive());
    }
    void TearDown() override
    {
        // The fixture gives up its own handle before the root is destroyed. The link list is
        // compacted before the check, so a link still listed at that point has outlived the tree
        // and fails the test.
        root.Release();
        DestroyRootNode();
        CompactLinkList();
        EXPECT_TRUE(GetLinkList().empty());
    }
    template <class T = CNode>
    T* Make(const char16_t* type, const char16_t* path)
    {
        // Parents missing on the path are created too: tests make "/X/Child" without making "/X"
        // first. As<T>() then gives the node as the class the caller asked for.
        return CreateNodeAtPath(CName(type), CName(path), root).As<T>();
    }
    // A Reference node at /Holder/Ref whose link is held by the Reference at /Holder/Watch.
    CPropertyLink& Watch(const char16_t* text)
    {
        auto* watch = Make<CReference>(u"Reference", u"/Holder/Watch");
        watch->ReferenceNodeProperty().SetLinkText(text);
        // The returned link lives inside the node at /Holder/Watch, so it is usable only while
        // that node exists.
        return watch->ReferenceNodeProperty().GetLink();
    }
    CHandle root;
};

TEST_F(ReferenceTree, TypesAreRegisteredWithPoolBelowReference)
{
    const CNodeType* reference = FindNodeType(CName(u"Reference")).As<CNodeType>();
    const CNodeType* pool = FindNodeType(CName(u"Reference:Pool")).As<CNodeType>();
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(reference->GetHelp().ToString(), u"Represents other node");
    EXPECT_TRUE(pool->IsKindOf(reference));
    CNode* node = Make(u"Reference:Pool", u"/P");
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->IsKindOf(reference));
    EXPECT_FALSE(node->FindProperty(CName(u"ReferencePool")).IsNull());
    EXPECT_FALSE(node->FindProperty(CName(u"ReferenceDisable")).IsNull());
    EXPECT_FALSE(node->FindProperty(CName(u"ReferenceTree")).IsNull());
}

TEST_F(ReferenceTree, SettingTheReferenceResolvesLinksThatTriedIt)
{
    auto* ref = Make<CReference>(u"Reference", u"/R");
    CNode* child = Make(u"Group", u"/X/Child");
    CPropertyLink& link = Watch(u"/R/Child");
    EXPECT_TRUE(link.GetTargetNode().IsNull());
    // The link stays unresolved because /R references nothing yet, but the attempt is recorded at
    // /R. That record lets the later change of the reference find the link and resolve it without
    // the link being touched.
    EXPECT_EQ(ref->GetPassingLinks().size(), 1u);

    ref->ReferenceNodeProperty().SetLinkText(u"/X");
    EXPECT_EQ(link.GetTargetNode().Get(), child);

    // Disabling the reference makes the path fail at once; enabling brings it back.
    ref->SetState(kStateDisabled);
    EXPECT_TRUE(link.GetTargetNode().IsNull());
    ref->SetState(kStateEnabled);
    EXPECT_EQ(link.GetTargetNode().Get(), child);

    // Pointing it elsewhere moves the link along.
    CNode* other = Make(u"Group", u"/Y/Child");
    ref->ReferenceNodeProperty().SetLinkText(u"/Y");
    EXPECT_EQ(link.GetTargetNode().Get(), other);
}

TEST_F(ReferenceTree, DestroyingAReferenceSendsItsLinksBackToWait)
{
    Make<CReference>(u"Reference", u"/R")->ReferenceNodeProperty().SetLinkText(u"/X");
    CNode* child = Make(u"Group", u"/X/Child");
    CPropertyLink& link = Watch(u"/R/Child");
    ASSERT_EQ(link.GetTargetNode().Get(), child);
    CHandle ref(FindNodeFrom(CName(u"/R"), false, root));
    DeleteNode(ref);
    // Child itself still exists; only the way through /R is gone. The link therefore loses its
    // target and returns to the global list, where it waits for the path to work again.
    EXPECT_TRUE(link.GetTargetNode().IsNull());
    EXPECT_TRUE(link.IsInGlobalList());
    // A new Reference at the path takes the link again once it references something.
    auto* again = Make<CReference>(u"Reference", u"/R");
    again->ReferenceNodeProperty().SetLinkText(u"/X");
    EXPECT_EQ(link.GetTargetNode().Get(), child);
}

TEST_F(ReferenceTree, ReferenceTreeSetsTheOtherNodeBit)
{
    auto* ref = Make<CReference>(u"Reference", u"/R");
    EXPECT_EQ(ref->ReferenceNodeProperty().GetMessageMask(), 1u);
    ref->ReferenceTreeProperty().SetBool(true);
    // The flag adds bit 30 and leaves bit 0 in place, and clearing it must give back exactly the
    // mask 1.
    EXPECT_EQ(ref->ReferenceNodeProperty().GetMessageMask(), 1u | 0x40000000u);
    ref->ReferenceTreeProperty().SetBool(false);
    EXPECT_EQ(ref->ReferenceNodeProperty().GetMessageMask(), 1u);
}

// Sets up a pool in which A is enabled and B and C are disabled, so B is the first child free to
// be taken.
class ReferencePoolTest : public ReferenceTree
{
protected:
    void SetUp() override
    {
        ReferenceTree::SetUp();
        a = Make(u"Group", u"/Pool/A");
        b = Make(u"Group", u"/Pool/B");
        c = Make(u"Group", u"/Pool/C");
        b->SetState(kStateDisabled);
        c->SetState(kStateDisabled);
        pool = Make<CReferencePool>(u"Reference:Pool", u"/User/RP");
        // The reference is disabled before it learns its pool, so setting the link text takes no
        // member yet and each test decides when that happens.
        pool->SetState(kStateDisabled);
        pool->ReferencePoolProperty().SetLinkText(u"/Pool");
    }
    // The borrowed member is simply the target of the node's own ReferenceNode link; it is null
    // while nothing is borrowed.
    const CHandle& Member() { return pool->ReferenceNodeProperty().GetLink().GetTargetNode(); }
    CNode* a = nullptr;
    CNode* b = nullptr;
    CNode* c = nullptr;
    CReferencePool* pool = nullptr;
};

TEST_F(ReferencePoolTest, EnablingTakesTheFirstDisabledChildAndDisablingGivesItBack)
{
    EXPECT_TRUE(Member().IsNull());
    pool->SetState(kStateEnabled);
    // A is passed over because it is already enabled. Taking B enables it, and C stays free for
    // another user.
    EXPECT_EQ(Member().Get(), b);
    EXPECT_EQ(b->GetStateIndex(), static_cast<uint32_t>(kStateEnabled));
    EXPECT_EQ(c->GetStateIndex(), static_cast<uint32_t>(kStateDisabled));

    pool->SetState(kStateDisabled);
    EXPECT_TRUE(Member().IsNull());
    // Giving the member back clears the link text as well as the target, so the link cannot find B
    // again by its path.
    EXPECT_TRUE(pool->ReferenceNodeProperty().GetLink().GetText().IsEmpty());
    EXPECT_EQ(b->GetStateIndex(), static_cast<uint32_t>(kStateDisabled));
}

TEST_F(ReferencePoolTest, WithoutReferenceDisableTheMemberIsKept)
{
    pool->ReferenceDisableProperty().SetBool(false);
    pool->SetState(kStateEnabled);
    ASSERT_EQ(Member().Get(), b);
    // With ReferenceDisable off, disabling the reference neither disables B nor lets go of it.
    pool->SetState(kStateDisabled);
    EXPECT_EQ(Member().Get(), b);
    EXPECT_EQ(b->GetStateIndex(), static_cast<uint32_t>(kStateEnabled));
}

TEST_F(ReferencePoolTest, AMemberDisabledElsewhereIsLetGo)
{
    pool->SetState(kStateEnabled);
    ASSERT_EQ(Member().Get(), b);
    b->SetState(kStateDisabled);
    // The pool reference is still enabled here, yet it does not take C in place of the lost
    // member.
    EXPECT_TRUE(Member().IsNull());
    EXPECT_EQ(b->GetStateIndex(), static_cast<uint32_t>(kStateDisabled));
    EXPECT_EQ(c->GetStateIndex(), static_cast<uint32_t>(kStateDisabled));
}

TEST_F(ReferencePoolTest, APoolThatIsNotReadyGivesNothingUntilAskedAgain)
{
    CNode* poolNode = FindNodeFrom(CName(u"/Pool"), false, root).As<CNode>();
    poolNode->SetOwnReady(false);
    pool->SetState(kStateEnabled);
    EXPECT_TRUE(Member().IsNull());
    poolNode->SetOwnReady(true);
    // Becoming ready does not by itself make the reference try again; the attempt made at enabling
    // is over.
    EXPECT_TRUE(Member().IsNull());
    // A change of ReferencePool asks again.
    pool->ReferencePoolProperty().SetLinkText(u"/Pool/");
    EXPECT_EQ(Member().Get(), b);
}

TEST_F(ReferencePoolTest, PausingNeitherReleasesNorAcquires)
{
    pool->SetState(kStateEnabled);
    ASSERT_EQ(Member().Get(), b);
    pool->SetState(kStatePaused);
    EXPECT_EQ(Member().Get(), b);
    EXPECT_EQ(b->GetStateIndex(), static_cast<uint32_t>(kStateEnabled));
    // Enabling after a pause finds B still held, so it must not take C as a second member.
    pool->SetState(kStateEnabled);
    EXPECT_EQ(Member().Get(), b);
    EXPECT_EQ(c->GetStateIndex(), static_cast<uint32_t>(kStateDisabled));
}

TEST_F(ReferencePoolTest, PathsThroughThePoolReachTheMember)
{
    CNode* inner = Make(u"Group", u"/Pool/B/Inner");
    CPropertyLink& link = Watch(u"/User/RP/Inner");
    // The path stops at /User/RP while that node has no member. Once B is borrowed, the rest of
    // the path, "Inner", is looked up below B.
    EXPECT_TRUE(link.GetTargetNode().IsNull());
    pool->SetState(kStateEnabled);
    EXPECT_EQ(link.GetTargetNode().Get(), inner);
    pool->SetState(kStateDisabled);
    EXPECT_TRUE(link.GetTargetNode().IsNull());
}
}

namespace
{
// Makes CTxAttachedNode creatable by name through a type function and exposes its inherited parent
// property to the test.
class CTxStandIn : public CTxAttachedNode
{
public:
    explicit CTxStandIn(const char16_t* name) : CTxAttachedNode(name, 0) {}
    CPropertyReference& Parent() { return m_ParentProperty; }
};

TEST_F(ReferenceTree, APoolMemberUnderTxTakesThePoolsParentAsItsParentTransform)
{
    RegisterNodeType(u"Tx", u"", [](const char16_t* name) -> CNode* { return new CTxStandIn(name); }, true);
    auto* owner = Make<CTxStandIn>(u"Tx", u"/Owner");
    auto* member = Make<CTxStandIn>(u"Tx", u"/Pool/M");
    // The member must be disabled, or the pool reference would not regard it as free to take.
    member->SetState(kStateDisabled);
    // "../" names the Group pool, which is not a Tx: the member starts without a parent transform.
    ASSERT_TRUE(member->Parent().GetLink().GetTargetNode().IsNull());
    auto* pool = Make<CReferencePool>(u"Reference:Pool", u"/Owner/RP");
    pool->SetState(kStateDisabled);
    pool->ReferencePoolProperty().SetLinkText(u"/Pool");
    pool->SetState(kStateEnabled);
    EXPECT_EQ(pool->ReferenceNodeProperty().GetLink().GetTargetNode().Get(), member);
    EXPECT_EQ(member->Parent().GetLink().GetTargetNode().Get(), owner);
    // Read from /Pool/M, the first ".." is /Pool, the second is the root, and "Owner" is then the
    // parent of the pool reference. The text was rewritten on borrowing; before that it named the
    // member's own parent.
    EXPECT_EQ(member->Parent().GetLink().GetText().ToString(), u"../../Owner");
    // Only this test registers Tx, so the type is taken out again here.
    UnregisterNodeType(u"Tx");
}
}
