/*
 * Checks how a textual link finds a node, a property, a vector component or a list element, and
 * how it keeps up as the tree changes. A link that cannot resolve waits in a global list, and
 * creating the node or growing the list it needs resolves it without a call on the link. The
 * fixture builds a fresh tree for each test and expects the global list to be empty afterwards.
 * The text tests use links without a holder and look only at parsing, comparison and rebuilding.
 */
#include "engine/core/PropertyLink.h"

#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/Reference.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// A node with a value, a vector, a list and a link, counting the callbacks of its link.
class CProbe : public CNode
{
public:
    explicit CProbe(const char16_t* name)
        : CNode(name),
          value(u"Value", -1e9f, 1e9f, 0.0f, 7),
          position(u"Position", -1e9f, 1e9f, F32X3{1, 2, 3}, 7),
          data(u"Data", 7),
          link(u"Link", u"", u"", 7, 0)
    {
        AddProperty(&value);
        AddProperty(&position);
        AddProperty(&data);
        AddProperty(&link);
    }
    ~CProbe() override
    {
        // Removes the properties while they are still alive, since members are destroyed only
        // after this body has run.
        RemoveProperty(&link);
        RemoveProperty(&data);
        RemoveProperty(&position);
        RemoveProperty(&value);
    }
    void OnPropertyChanged(CProperty* property) override
    {
        // Counts only changes of the probe's own link, then passes every change on to the base
        // class.
        if (property == &link)
            ++linkCalls;
        CNode::OnPropertyChanged(property);
    }

    CPropertyF32 value;
    CPropertyF32X3 position;
    CPropertyF32Vector data;
    CPropertyReference link;
    int linkCalls = 0;
};

CNode* CreateProbe(const char16_t* name)
{
    return new CProbe(name);
}

class PropertyLinkTree : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterBaseNodeTypes();
        RegisterReferenceNodeTypes();
        RegisterNodeType(u"Probe", u"", CreateProbe, true);
        RegisterNodeType(u"Tx", u"", CreateProbe, true);
        RegisterNodeType(u"Tx:Mesh", u"", CreateProbe, true);
        // Registered with Tx as its base type, so Tx has to be registered first for the lookup to
        // find it. The type filter test relies on this relation.
        RegisterNodeType(u"Mover", u"", CreateProbe, true, FindNodeType(CName(u"Tx")));
        root = GetRootNode();
        ASSERT_TRUE(root.IsAlive());
    }
    void TearDown() override
    {
        // The test's own handle goes first, then the tree. Links that leave the list leave null
        // slots behind, so it must be compacted before it can be expected to be empty.
        root.Release();
        DestroyRootNode();
        CompactLinkList();
        EXPECT_TRUE(GetLinkList().empty());
    }
    CProbe* Probe(const char16_t* path, const char16_t* type = u"Probe")
    {
        // Missing nodes along the path are created too: "/A/H" works in an empty tree.
        return CreateNodeAtPath(CName(type), CName(path), root).As<CProbe>();
    }
    CNode* Group(const char16_t* path) { return CreateNodeAtPath(CName(u"Group"), CName(path), root).As<CNode>(); }
    static bool Waiting(const CPropertyLink& link)
    {
        // Searches the list itself by address, so it is independent of what the link says about
        // its own state. Null slots match nothing.
        for (CPropertyLink* waiting : GetLinkList())
            if (waiting == &link)
                return true;
        return false;
    }
    CHandle root;
};

TEST_F(PropertyLinkTree, ResolvesNodesAndEveryKindOfPart)
{
    CProbe* holder = Probe(u"/A/H");
    CProbe* target = Probe(u"/A/T");
    target->data.Set({10.0f, 11.0f, 12.0f});
    CPropertyLink& link = holder->link.GetLink();

    // Relative paths start at the holder node, not at its parent: from /A/H, ".." is /A and "../T"
    // is /A/T.
    holder->link.SetLinkText(u"../T");
    EXPECT_EQ(link.GetTargetNode().Get(), target);
    EXPECT_EQ(link.GetPartType(), static_cast<uint32_t>(ValueTypeNode));
    EXPECT_EQ(link.GetValuePointer(), &target->GetHandle());
    EXPECT_EQ(link.GetAbsolutePath().ToString(), u"/A/T");

    holder->link.SetLinkText(u"../T.Value");
    EXPECT_EQ(link.GetValuePointer(), &target->value.GetStored());
    EXPECT_EQ(link.GetPartType(), static_cast<uint32_t>(ValueTypeF32));
    EXPECT_EQ(link.GetTargetProperty().Get(), &target->value);

    holder->link.SetLinkText(u"/A/T.Position.y");
    // The pointer goes straight into the stored vector. Components count from zero, so y is index
    // 1.
    EXPECT_EQ(link.GetValuePointer(), &target->position.GetStored().y);
    EXPECT_EQ(link.GetComponentIndex(), 1);

    holder->link.SetLinkText(u"~/T.Data[2]");
    ASSERT_NE(link.GetValuePointer(), nullptr);
    EXPECT_EQ(*static_cast<float*>(link.GetValuePointer()), 12.0f);
    // List storage moves when the list grows: the element is fetched again on every read.
    target->data.Set({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    EXPECT_EQ(link.GetValuePointer(), &target->data.GetStored()[2]);

    // The node exists but the property does not, which is enough to leave the link without a part
    // type and waiting.
    holder->link.SetLinkText(u"../T.Missing");
    EXPECT_EQ(link.GetValuePointer(), nullptr);
    EXPECT_EQ(link.GetPartType(), 0u);
    EXPECT_TRUE(Waiting(link));
}

TEST_F(PropertyLinkTree, TextWithoutDotNamesAChildAndLeadingDotNamesNothing)
{
    CProbe* holder = Probe(u"/H");
    CNode* grid = Group(u"/H/Grid");
    CPropertyLink& link = holder->link.GetLink();
    holder->link.SetLinkText(u"Grid");
    EXPECT_EQ(link.GetTargetNode().Get(), grid);

    // A leading dot leaves no node path. The link loses its earlier target, and since there is
    // nothing to wait for it stays out of the list.
    EXPECT_FALSE(link.SetText(CName(u".Size")));
    link.Resolve(true);
    EXPECT_TRUE(link.GetTargetNode().IsNull());
    EXPECT_FALSE(Waiting(link));
}

TEST_F(PropertyLinkTree, OverlongTextIsRefusedAndTheLinkKeepsItsText)
{
    CProbe* holder = Probe(u"/H");
    CNode* grid = Group(u"/H/Grid");
    CPropertyLink& link = holder->link.GetLink();
    EXPECT_TRUE(link.SetTextAndResolve(CName(u"Grid")));
    EXPECT_EQ(link.GetTargetNode().Get(), grid);

    // Texts are interned for good: one past the limit is refused, the limit itself is taken.
    const std::u16string over(CPropertyLink::kMaxTextLength + 1, u'x');
    // A refusal must leave both the old text and the resolved target in place.
    EXPECT_FALSE(link.SetText(CName(over.c_str(), static_cast<int32_t>(over.size()))));
    EXPECT_EQ(link.GetText().ToString(), u"Grid");
    EXPECT_EQ(link.GetTargetNode().Get(), grid);
    const std::u16string at(CPropertyLink::kMaxTextLength, u'y');
    EXPECT_TRUE(link.SetText(CName(at.c_str(), static_cast<int32_t>(at.size()))));
    EXPECT_EQ(link.GetText().length, CPropertyLink::kMaxTextLength);
}

TEST_F(PropertyLinkTree, StarTakesTheReferenceNodeItself)
{
    CProbe* holder = Probe(u"/H");
    CNode* x = Group(u"/X");
    CNode* child = Group(u"/X/Child");
    auto* ref = CreateNodeAtPath(CName(u"Reference"), CName(u"/H/Ref"), root).As<CReference>();
    ref->ReferenceNodeProperty().SetLinkText(u"/X");
    CPropertyLink& link = holder->link.GetLink();

    const struct
    {
        const char16_t* text;
        CNode* expected;
    } cases[] = {{u"Ref", x}, {u"*Ref", ref}, {u"Ref/Child", child}, {u"*Ref/Child", child}};
    // The star matters only when the Reference node is the last step. "*Ref" stops at the node
    // itself, but "*Ref/Child" still goes through the reference to reach /X/Child.
    for (const auto& c : cases)
    {
        holder->link.SetLinkText(c.text);
        EXPECT_EQ(link.GetTargetNode().Get(), c.expected);
    }
    // A "*" link to the Reference node does not move when the reference changes.
    holder->link.SetLinkText(u"*Ref");
    Group(u"/Y");
    ref->ReferenceNodeProperty().SetLinkText(u"/Y");
    EXPECT_EQ(link.GetTargetNode().Get(), ref);
}

TEST_F(PropertyLinkTree, UnresolvedLinksWaitUntilTheNodeAppears)
{
    CProbe* holder = Probe(u"/H");
    holder->link.SetLinkText(u"/Missing.Value");
    CPropertyLink& link = holder->link.GetLink();
    EXPECT_TRUE(link.IsInGlobalList());
    EXPECT_TRUE(Waiting(link));
    // Remembered so that the later check proves the holder was told when the waiting link
    // resolved.
    const int calls = holder->linkCalls;

    // Creating the node is all it takes: the link resolves and leaves the list during this call.
    CProbe* missing = Probe(u"/Missing");
    EXPECT_FALSE(link.IsInGlobalList());
    EXPECT_EQ(link.GetValuePointer(), &missing->value.GetStored());
    EXPECT_GT(holder->linkCalls, calls);

    // A target that goes away sends the link back to wait, and a new node at the path takes it.
    CHandle gone(missing->GetHandle());
    DeleteNode(gone);
    EXPECT_TRUE(link.IsInGlobalList());
    EXPECT_EQ(link.GetValuePointer(), nullptr);
    CProbe* again = Probe(u"/Missing");
    EXPECT_EQ(link.GetValuePointer(), &again->value.GetStored());
}

TEST_F(PropertyLinkTree, ElementLinksResolveWhenTheListGrows)
{
    CProbe* holder = Probe(u"/H");
    CProbe* grid = Probe(u"/H/Grid");
    grid->data.Set({1, 2, 3});
    // Index 5 needs six elements. With three the link waits although node and property both exist;
    // the second Set makes it resolve to the last value, 6.
    holder->link.SetLinkText(u"Grid.Data[5]");
    CPropertyLink& link = holder->link.GetLink();
    EXPECT_EQ(link.GetValuePointer(), nullptr);
    EXPECT_TRUE(link.IsInGlobalList());
    grid->data.Set({1, 2, 3, 4, 5, 6});
    ASSERT_NE(link.GetValuePointer(), nullptr);
    EXPECT_EQ(*static_cast<float*>(link.GetValuePointer()), 6.0f);
}

TEST(PropertyLinkText, BuildTextFromParts)
{
    CPropertyLink link(u"/A.Size[2].y");
    EXPECT_EQ(link.GetNodePath().ToString(), u"/A");
    EXPECT_EQ(link.GetPropertyName().ToString(), u"Size");
    EXPECT_EQ(link.GetElementIndex(), 2);
    EXPECT_EQ(link.GetComponentIndex(), 1);
    // The result tells whether the text changed. Rebuilding "/A.Size[2].y" from its parts gives
    // the same text, so this is false; asking for the star changes it. The star is part of the
    // text only and does not enter the node path.
    EXPECT_FALSE(link.BuildText(false));
    EXPECT_TRUE(link.BuildText(true));
    EXPECT_EQ(link.GetText().ToString(), u"*/A.Size[2].y");
    EXPECT_EQ(link.GetNodePath().ToString(), u"/A");

    CPropertyLink empty(u"Node.Size[3].z");
    // The refused text also clears the parts, so the rebuilt text is empty, with no lone star and
    // no leftover "[3].z".
    empty.SetText(CName(u".Other"));
    EXPECT_TRUE(empty.BuildText(true));
    EXPECT_TRUE(empty.GetText().IsEmpty());

    CPropertyLink cleared(u"/A.B");
    EXPECT_TRUE(cleared.SetText(CName(u"")));
    EXPECT_TRUE(cleared.GetNodePath().IsEmpty());
    // -1 means that the text names no element.
    EXPECT_EQ(cleared.GetElementIndex(), -1);
    // Setting the text it already has reports no change.
    EXPECT_FALSE(cleared.SetText(CName(u"")));
}

TEST(PropertyLinkText, CopiesTakeThePartsAndAssignIgnoresTheStar)
{
    CPropertyLink a(u"/A.Value[1].x");
    CPropertyLink copy(a);
    // Compares the character pointers: both links share one interned text. The holder is not
    // copied, so the copy starts out unbound.
    EXPECT_EQ(copy.GetText().text, a.GetText().text);
    EXPECT_FALSE(copy.Differs(a));
    EXPECT_TRUE(copy.GetHolder().IsNull());

    CPropertyLink starred(u"*/A.Value[1].x");
    EXPECT_FALSE(starred.Differs(a));
    // The two differ only by the star, which does not count as a difference, so the copy keeps its
    // text without it.
    copy.Assign(starred);
    EXPECT_EQ(copy.GetText().ToString(), u"/A.Value[1].x");
    CPropertyLink other(u"/B.Value");
    EXPECT_TRUE(other.Differs(a));
    copy.Assign(other);
    EXPECT_EQ(copy.GetText().ToString(), u"/B.Value");
    // Assigning replaces all parts: the index 1 from the earlier text must not survive.
    EXPECT_EQ(copy.GetElementIndex(), -1);
}

TEST_F(PropertyLinkTree, RequiredTypeFiltersNodeTargets)
{
    CProbe* holder = Probe(u"/H");
    Probe(u"/Mesh", u"Tx:Mesh");
    Probe(u"/Mover", u"Mover");
    Group(u"/Plain");
    CPropertyLink& link = holder->link.GetLink();
    holder->link.SetRequiredType(u"Tx");
    // Tx accepts "Tx:Mesh", whose name extends it, and Mover, which was registered with it as
    // base. A plain Group is neither.
    const struct
    {
        const char16_t* text;
        bool accepted;
    } tx[] = {{u"/Mesh", true}, {u"/Mover", true}, {u"/Plain", false}};
    for (const auto& c : tx)
    {
        holder->link.SetLinkText(c.text);
        EXPECT_EQ(link.GetTargetNode().IsAlive(), c.accepted);
    }
    // This requirement asks for a property part, so the same node is refused by itself and
    // accepted when the text goes on to one of its properties.
    holder->link.SetRequiredType(u"Property");
    holder->link.SetLinkText(u"/Mesh");
    EXPECT_TRUE(link.GetTargetNode().IsNull());
    holder->link.SetLinkText(u"/Mesh.Value");
    EXPECT_TRUE(link.GetTargetNode().IsAlive());
}

TEST_F(PropertyLinkTree, LeavingLeavesNullSlotsUntilCompaction)
{
    CProbe* h1 = Probe(u"/H1");
    CProbe* h2 = Probe(u"/H2");
    CProbe* h3 = Probe(u"/H3");
    CProbe* h4 = Probe(u"/H4");
    // Closes older holes first. Joining links fill holes before the list grows, so without this
    // the four links might not land in the slots from before to before + 3.
    CompactLinkList();
    const size_t before = GetLinkList().size();
    h1->link.SetLinkText(u"/M1");
    h2->link.SetLinkText(u"/M2");
    h3->link.SetLinkText(u"/M3");
    h4->link.SetLinkText(u"/M4");
    ASSERT_EQ(GetLinkList().size(), before + 4);
    Group(u"/M1");
    Group(u"/M2");
    Group(u"/M3");
    // Three links have left, but the size stays the same: their slots are only set to null, so the
    // other links keep their positions.
    EXPECT_EQ(GetLinkList().size(), before + 4);
    EXPECT_EQ(GetLinkList()[before], nullptr);
    EXPECT_EQ(GetLinkList()[before + 2], nullptr);
    EXPECT_EQ(GetLinkListLowestFreeSlot(), before);

    // A joining link takes the first hole before the list grows.
    h1->link.SetLinkText(u"/M5");
    EXPECT_EQ(GetLinkList()[before], &h1->link.GetLink());
    EXPECT_EQ(GetLinkListLowestFreeSlot(), before + 1);

    // Two links are left, h1 at before and h4 at before + 3. Compaction moves h4 down to before +
    // 1, and 0xFFFFFFFF then says that there is no free slot.
    CompactLinkList();
    EXPECT_EQ(GetLinkList().size(), before + 2);
    EXPECT_EQ(GetLinkListLowestFreeSlot(), 0xFFFFFFFFu);
    EXPECT_EQ(GetLinkList()[before], &h1->link.GetLink());
    EXPECT_EQ(GetLinkList()[before + 1], &h4->link.GetLink());
    // Leaving after compaction still finds the moved slot.
    Group(u"/M4");
    EXPECT_EQ(GetLinkList()[before + 1], nullptr);
}

TEST_F(PropertyLinkTree, LinkTextsFollowARenamedNode)
{
    CProbe* old = Probe(u"/A/Old");
    CProbe* absoluteHolder = Probe(u"/A/X");
    CProbe* relativeHolder = Probe(u"/A/B");
    absoluteHolder->link.SetLinkText(u"/A/Old.Value");
    relativeHolder->link.SetLinkText(u"../Old.Value");
    ASSERT_EQ(absoluteHolder->link.GetLink().GetValuePointer(), &old->value.GetStored());
    ASSERT_EQ(relativeHolder->link.GetLink().GetValuePointer(), &old->value.GetStored());
    const int absoluteCalls = absoluteHolder->linkCalls;
    const int relativeCalls = relativeHolder->linkCalls;

    // Both texts are rewritten in their own style, absolute or relative, and still point at the
    // same value. Each link reports two changes for the one rename.
    old->SetName(u"New");
    EXPECT_EQ(old->GetPathText(), u"/A/New");
    EXPECT_EQ(absoluteHolder->link.GetLink().GetText().ToString(), u"/A/New.Value");
    EXPECT_EQ(relativeHolder->link.GetLink().GetText().ToString(), u"../New.Value");
    EXPECT_EQ(absoluteHolder->link.GetLink().GetValuePointer(), &old->value.GetStored());
    EXPECT_EQ(relativeHolder->link.GetLink().GetValuePointer(), &old->value.GetStored());
    EXPECT_EQ(absoluteHolder->linkCalls - absoluteCalls, 2);
    EXPECT_EQ(relativeHolder->linkCalls - relativeCalls, 2);
}

TEST_F(PropertyLinkTree, LinksFollowAMovedNodeAndTheirOwnMove)
{
    CProbe* target = Probe(u"/P/T");
    CProbe* holder = Probe(u"/P/H");
    holder->link.SetLinkText(u"../T.Value");
    Group(u"/Q");
    // The target moves: the text is rewritten to reach it.
    target->SetParent(FindNodeFrom(CName(u"/Q"), false, root));
    EXPECT_EQ(holder->link.GetLink().GetText().ToString(), u"../../Q/T.Value");
    EXPECT_EQ(holder->link.GetLink().GetValuePointer(), &target->value.GetStored());
    // The holder moves: its relative text now starts elsewhere and it waits.
    holder->SetParent(FindNodeFrom(CName(u"/Q/T"), false, root));
    EXPECT_EQ(holder->link.GetLink().GetValuePointer(), nullptr);
    EXPECT_EQ(holder->link.GetLink().GetAbsolutePath().ToString(), u"/Q/Q/T");
    CProbe* there = Probe(u"/Q/Q/T");
    EXPECT_EQ(holder->link.GetLink().GetValuePointer(), &there->value.GetStored());
}

TEST_F(PropertyLinkTree, PointingAtNodesAndProperties)
{
    CProbe* holder = Probe(u"/A/H");
    CProbe* target = Probe(u"/A/T");
    CPropertyLink& link = holder->link.GetLink();
    // With no earlier text to follow, the link gets an absolute path.
    holder->link.SetNode(target->GetHandle());
    EXPECT_EQ(link.GetText().ToString(), u"/A/T");
    // The style of the current text decides how the next one is written. "./x" names no existing
    // node, but it is relative, so SetNode writes "../T" and SetProperty after it keeps that form.
    holder->link.SetLinkText(u"./x");
    holder->link.SetNode(target->GetHandle());
    EXPECT_EQ(link.GetText().ToString(), u"../T");
    EXPECT_EQ(link.GetTargetNode().Get(), target);

    link.SetProperty(target->position.GetHandle());
    EXPECT_EQ(link.GetText().ToString(), u"../T.Position");
    EXPECT_EQ(link.GetValuePointer(), &target->position.GetStored());

    // A null handle clears the text, so the link has no target and does not wait for one either.
    holder->link.SetNode(GetNullHandle());
    EXPECT_TRUE(link.GetText().IsEmpty());
    EXPECT_EQ(link.GetValuePointer(), nullptr);
    EXPECT_FALSE(link.IsInGlobalList());
}

TEST_F(PropertyLinkTree, UnboundLinksDoNotResolve)
{
    Probe(u"/T");
    CPropertyLink loose(u"/T.Value");
    // The target exists, so only the lack of a holder can stop this. An unbound link must not join
    // the waiting list either.
    EXPECT_FALSE(loose.Resolve(true));
    EXPECT_EQ(loose.GetValuePointer(), nullptr);
    EXPECT_FALSE(loose.IsInGlobalList());
}
}
