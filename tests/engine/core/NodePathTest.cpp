/*
 * Checks node path handling at two levels: pure text operations run from tables of input and
 * expected output, and lookups, creation and picks run on a live node tree. The text tests need no
 * tree, so they use no fixture. The tree tests share a fixture that registers the types, takes the
 * root and tears it down again, so each test starts from a new root. Nodes are made from absolute
 * paths and then sought by other spellings, and the results are compared as pointers: the very
 * same node must come back, not just one of the same name.
 */
#include "engine/core/NodePath.h"

#include "engine/core/Node.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/Reference.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Gives the expectations a string to compare by its characters with the char16_t literals in the
// tables.
std::u16string Text(const CName& name)
{
    return name.ToString();
}

// ---- Text operations ---------------------------------------------------------------------------

TEST(NodePathText, PopFirstComponentTakesTheRootSlashAsItsOwnComponent)
{
    struct Case
    {
        const char16_t* path;
        const char16_t* component;
        const char16_t* rest;
    };
    // Popping cuts the path at the first slash and drops that slash, so "a/" and "a" both leave an
    // empty rest. In "a//b" just one slash goes, which leaves "/b". A leading slash is a component
    // itself: "/a/b" gives "/" and then "a/b".
    const Case cases[] = {
        {u"", u"", u""},         {u"/a/b", u"/", u"a/b"}, {u"a/b", u"a", u"b"},
        {u"a", u"a", u""},       {u"a/", u"a", u""},      {u"a//b", u"a", u"/b"},
        {u"../x", u"..", u"x"},
    };
    for (const Case& c : cases)
    {
        CName path(c.path);
        CName component;
        // The path is shortened in place, so one call yields both the component and what is left
        // to walk.
        PopFirstComponent(path, component);
        EXPECT_EQ(Text(component), c.component);
        EXPECT_EQ(Text(path), c.rest);
    }
}

TEST(NodePathText, SplitLastComponentKeepsTheRootAsParentPart)
{
    struct Case
    {
        const char16_t* path;
        const char16_t* parent;
        const char16_t* last;
    };
    // The slash before the last component is dropped unless it is the root: "/a/b" leaves "/a",
    // but "/a" leaves "/", so an absolute path stays absolute. "/" alone has no last component and
    // both parts come out empty.
    const Case cases[] = {
        {u"a/b/c", u"a/b", u"c"}, {u"/a", u"/", u"a"}, {u"/", u"", u""}, {u"abc", u"", u"abc"}, {u"/a/b", u"/a", u"b"},
    };
    for (const Case& c : cases)
    {
        CName path(c.path);
        CName last;
        SplitLastComponent(path, last);
        EXPECT_EQ(Text(path), c.parent);
        EXPECT_EQ(Text(last), c.last);
    }
}

TEST(NodePathText, SplitLinkTextAndPropertySpec)
{
    struct Case
    {
        const char16_t* text;
        const char16_t* nodePath;
        const char16_t* spec;
        const char16_t* name;
        const char16_t* index;
        const char16_t* component;
    };
    // The property starts at the first dot after the last slash, so the dots of a ".." step do not
    // count: "../Tx.Position[2].x" splits into "../Tx" and "Position[2].x", and the latter into
    // Position, 2 and x. A leading "*" stays with the node path. An index without its closing
    // bracket, as in "B[3", is dropped while the name is kept.
    const Case cases[] = {
        {u"../Tx.Position[2].x", u"../Tx", u"Position[2].x", u"Position", u"2", u"x"},
        {u"/System/Time", u"/System/Time", u"", u"", u"", u""},
        {u"Grid", u"Grid", u"", u"", u"", u""},
        {u".Size", u"", u"Size", u"Size", u"", u""},
        {u"../", u"../", u"", u"", u"", u""},
        {u"*Ref/Child.Value.y", u"*Ref/Child", u"Value.y", u"Value", u"", u"y"},
        {u"A.B[3", u"A", u"B[3", u"B", u"", u""},
        {u"/A.Size[12]", u"/A", u"Size[12]", u"Size", u"12", u""},
    };
    for (const Case& c : cases)
    {
        CName nodePath;
        CName spec;
        SplitLinkText(CName(c.text), nodePath, spec);
        EXPECT_EQ(Text(nodePath), c.nodePath);
        EXPECT_EQ(Text(spec), c.spec);
        CName name;
        CName index;
        CName component;
        // An empty spec must return false; the three parts are compared only when there was
        // something to split.
        EXPECT_EQ(SplitPropertySpec(spec, name, index, component), !spec.IsEmpty());
        if (!spec.IsEmpty())
        {
            EXPECT_EQ(Text(name), c.name);
            EXPECT_EQ(Text(index), c.index);
            EXPECT_EQ(Text(component), c.component);
        }
    }
}

TEST(NodePathText, ComponentLettersAndIndices)
{
    EXPECT_EQ(ParseComponent(CName(u"x")), 0);
    EXPECT_EQ(ParseComponent(CName(u"y")), 1);
    // Only the first letter decides, so "zed" reads as z.
    EXPECT_EQ(ParseComponent(CName(u"zed")), 2);
    EXPECT_EQ(ParseComponent(CName(u"w")), 3);
    EXPECT_EQ(ParseComponent(CName(u"r")), -1);
    EXPECT_EQ(ParseComponent(CName(u"")), -1);
    EXPECT_EQ(ParseIndex(CName(u"12")), 12u);
    EXPECT_EQ(ParseIndex(CName(u" 7")), 7u);
    // Text without a number gives the largest 32-bit value rather than 0, which would be a valid
    // index.
    EXPECT_EQ(ParseIndex(CName(u"")), 0xFFFFFFFFu);
    EXPECT_EQ(ParseIndex(CName(u"abc")), 0xFFFFFFFFu);
}

TEST(NodePathText, CommonPathPrefixStopsAtTheFirstDifference)
{
    CName prefix;
    // The result counts the shared components without the root slash: A and B make 2.
    EXPECT_EQ(CommonPathPrefix(prefix, CName(u"/A/B/C"), CName(u"/A/B/D"), 10), 2);
    EXPECT_EQ(Text(prefix), u"/A/B");
    // Differing in the first component gives -1, even though the second one matches.
    EXPECT_EQ(CommonPathPrefix(prefix, CName(u"a/b"), CName(u"c/b"), 10), -1);
    // The last argument caps the count: the paths are equal, yet only "/A" is taken.
    EXPECT_EQ(CommonPathPrefix(prefix, CName(u"/A/B/C"), CName(u"/A/B/C"), 1), 1);
    EXPECT_EQ(Text(prefix), u"/A");
}

TEST(NodePathText, ResolveRelativePath)
{
    struct Case
    {
        const char16_t* relative;
        const char16_t* base;
        bool ok;
        const char16_t* out;
    };
    // Each ".." drops one component of the base: "../x" on "/a/b" leaves "/a" and gives "/a/x".
    // Reaching the root exactly succeeds with empty text, and one step further fails. "~" keeps
    // only the first component of the base, so "~/z" on "/T/x/y" gives "/T/z". An empty relative
    // path or an empty base fails.
    const Case cases[] = {
        {u"../x", u"/a/b", true, u"/a/x"}, {u"..", u"/a", true, u""},        {u"../..", u"/a", false, u""},
        {u"x/y", u"/a", true, u"/a/x/y"},  {u"./x", u"/a", true, u"/a/x"},   {u"x", u"/", true, u"/x"},
        {u"~/z", u"/T/x/y", true, u"/T/z"}, {u"~", u"/T/x", true, u"/T"},   {u"", u"/a", false, u""},
        {u"x", u"", false, u""},           {u"../", u"/a/b", true, u"/a"},
    };
    for (const Case& c : cases)
    {
        // Starting from junk shows that a failed call clears the output as well.
        std::u16string out = u"junk";
        EXPECT_EQ(ResolveRelativePath(out, CName(c.relative), CName(c.base)), c.ok);
        EXPECT_EQ(out, c.out);
    }
}

TEST(NodePathText, MakeRelativePath)
{
    struct Case
    {
        const char16_t* target;
        const char16_t* base;
        bool tilde;
        const char16_t* out;
    };
    // The path climbs from the base to the common prefix and then goes down: from "/A/B/C" to
    // "/A/B/D/E" it is one step up and "D/E". The tilde form needs both the flag and a shared
    // first component, so "/U/y" seen from "/T/x" is still written with "..".
    const Case cases[] = {
        {u"/A/B/D/E", u"/A/B/C", false, u"../D/E"}, {u"/A/B/C", u"/A/B", false, u"./C"},
        {u"/A", u"/A/B", false, u"../"},            {u"/T/z", u"/T/x/y", true, u"~/z"},
        {u"/A/B", u"/A/B", false, u"./"},           {u"/A", u"/", false, u"./A"},
        {u"/U/y", u"/T/x", true, u"../../U/y"},     {u"/T/z", u"/T/x/y", false, u"../../z"},
    };
    for (const Case& c : cases)
    {
        std::u16string out;
        EXPECT_TRUE(MakeRelativePath(out, CName(c.target), CName(c.base), c.tilde));
        EXPECT_EQ(out, c.out);
        // What is made must lead back to the target.
        std::u16string back;
        // A target equal to its base gives "./", which is left out of the way back.
        if (out != u"./")
        {
            ASSERT_TRUE(ResolveRelativePath(back, CName(out.c_str()), CName(c.base)));
            EXPECT_EQ(back, c.target);
        }
    }
}

// ---- Lookups -----------------------------------------------------------------------------------

class NodePathTree : public testing::Test
{
protected:
    // The types must be registered before the tests create nodes by type name. Tx shares the
    // creator of Group, so tests can tell a requested type from the Groups made for missing
    // parents by name alone.
    void SetUp() override
    {
        RegisterBaseNodeTypes();
        RegisterReferenceNodeTypes();
        RegisterNodeType(u"Tx", u"", CreateGroupNode, true);
        // Stand-in: the ".." rule is by exact type name, whatever the class.
        RegisterNodeType(u"Group:File:Asset", u"", CreateGroupNode, true);
        root = GetRootNode();
        ASSERT_TRUE(root.IsAlive());
    }
    // The fixture lets go of its own handle before the root is destroyed. The link list is
    // compacted before the check, which then demands that no test has left a link behind.
    void TearDown() override
    {
        root.Release();
        DestroyRootNode();
        CompactLinkList();
        EXPECT_TRUE(GetLinkList().empty());
    }
    // Returns null when creation fails. A node already at the path is returned if its type matches
    // and replaced if it does not, so a pointer from an earlier call may go stale.
    CNode* Make(const char16_t* type, const char16_t* path)
    {
        return CreateNodeAtPath(CName(type), CName(path), root).As<CNode>();
    }
    // With follow set, a Reference at the end of the path gives its target instead of itself. The
    // link, if passed, records whether the lookup climbed into an asset.
    const CHandle& Find(CNode* start, const char16_t* path, bool follow = false, CPropertyLink* link = nullptr)
    {
        CName view(path);
        return FindNode(start, view, follow, link);
    }
    CHandle root;
};

TEST_F(NodePathTree, SpecialPathForms)
{
    CNode* c = Make(u"Group", u"/A/B/C");
    ASSERT_NE(c, nullptr);
    // /A exists already as a parent made for C, so this fetches that node.
    CNode* a = Make(u"Group", u"/A");
    CNode* r = root.As<CNode>();
    EXPECT_EQ(Find(c, u"/").Get(), r);
    EXPECT_TRUE(Find(c, u"").IsNull());
    EXPECT_EQ(Find(c, u".").Get(), c);
    EXPECT_TRUE(Find(r, u"..").IsNull());
    EXPECT_EQ(Find(c, u"..").Get(), c->GetParent());
    EXPECT_EQ(Find(c, u"../..").Get(), a);
    // "~" is the ancestor directly below the root: A for C, and A for A itself. The root stands
    // for itself.
    EXPECT_EQ(Find(c, u"~").Get(), a);
    EXPECT_EQ(Find(c, u"~/B/C").Get(), c);
    EXPECT_EQ(Find(a, u"~").Get(), a);
    EXPECT_EQ(Find(r, u"~").Get(), r);
    EXPECT_EQ(Find(r, u"A/B/C").Get(), c);
    EXPECT_EQ(Find(c, u"../../B/./C").Get(), c);
    EXPECT_TRUE(Find(r, u"A//B").IsNull());
    EXPECT_TRUE(Find(r, u"A/Missing").IsNull());
    // Without a start node a relative path leads nowhere, while an absolute one still begins at
    // the root.
    EXPECT_TRUE(Find(nullptr, u"A").IsNull());
    EXPECT_EQ(Find(nullptr, u"/A").Get(), a);
}

TEST_F(NodePathTree, TildeFromADetachedSubtreeStopsAtItsTop)
{
    CHandle top = CreateNode(CName(u"Group"), CName(u"Loose"), GetNullHandle());
    CHandle child = CreateNode(CName(u"Group"), CName(u"Child"), top);
    EXPECT_EQ(Find(child.As<CNode>(), u"~").Get(), top.Get());
    EXPECT_TRUE(Find(child.As<CNode>(), u"../..").IsNull());
    // The loose subtree does not hang below the root, so the test deletes it itself.
    DeleteNode(top);
}

TEST_F(NodePathTree, PathsPassThroughReferenceNodes)
{
    CNode* x = Make(u"Group", u"/X");
    CNode* child = Make(u"Group", u"/X/Child");
    auto* ref = static_cast<CReference*>(Make(u"Reference", u"/R/Ref"));
    ASSERT_NE(ref, nullptr);
    ref->ReferenceNodeProperty().SetLinkText(u"/X");
    EXPECT_EQ(ref->GetReferencedTarget().Get(), x);

    CNode* r = root.As<CNode>();
    EXPECT_EQ(Find(r, u"R/Ref/Child").Get(), child);
    // A Reference is passed through when more steps follow it; as the last step it is returned
    // itself unless follow is set.
    EXPECT_EQ(Find(r, u"R/Ref").Get(), ref);
    EXPECT_EQ(Find(r, u"R/Ref", true).Get(), x);

    ref->SetState(kStateDisabled);
    // A disabled Reference blocks the way to its target's children but can still be found itself.
    EXPECT_TRUE(Find(r, u"R/Ref/Child").IsNull());
    EXPECT_EQ(Find(r, u"R/Ref").Get(), ref);
    ref->SetState(kStateEnabled);
    EXPECT_EQ(Find(r, u"R/Ref/Child").Get(), child);

    CHandle xHandle(x->GetHandle());
    DeleteNode(xHandle);
    EXPECT_TRUE(Find(r, u"R/Ref/Child").IsNull());
}

TEST_F(NodePathTree, DotDotStopsAtAnAssetAndMarksTheLink)
{
    CNode* asset = Make(u"Group:File:Asset", u"/Files/Asset");
    CNode* inner = Make(u"Group", u"/Files/Asset/Inner");
    ASSERT_NE(asset, nullptr);
    // An unknown type name would quietly give a Group, and the ".." rule would then not be tested.
    ASSERT_EQ(asset->GetNodeType()->GetName().ToString(), u"Group:File:Asset");
    CPropertyLink link;
    EXPECT_EQ(Find(inner, u"..", false, &link).Get(), asset);
    EXPECT_TRUE(link.HasClimbedIntoAsset());
    // The first ".." reaches the asset and the second may not leave it, though /Files lies above.
    EXPECT_TRUE(Find(inner, u"../..", false, &link).IsNull());
    EXPECT_TRUE(Find(asset, u"..").IsNull());
    // A later lookup starts with the flag cleared.
    EXPECT_EQ(Find(inner, u".", false, &link).Get(), inner);
    EXPECT_FALSE(link.HasClimbedIntoAsset());
}

TEST_F(NodePathTree, CreateNodeAtPathMakesGroupsForMissingParents)
{
    CNode* c = Make(u"Tx", u"/a/b/c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetPathText(), u"/a/b/c");
    EXPECT_EQ(c->GetNodeType()->GetName().ToString(), u"Tx");
    EXPECT_EQ(c->GetParent()->GetNodeType()->GetName().ToString(), u"Group");
    EXPECT_EQ(c->GetParent()->GetParent()->GetNodeType()->GetName().ToString(), u"Group");
    // Asking again with the same type makes nothing new.
    EXPECT_EQ(Make(u"Tx", u"/a/b/c"), c);

    CNode* d = Make(u"Group", u"/a/b/c/d");
    CNode* e = Make(u"Group", u"/a/b/c/e");
    CNode* replaced = Make(u"Reference", u"/a/b/c");
    ASSERT_NE(replaced, nullptr);
    // From here on c serves only as an address to compare and is not dereferenced.
    EXPECT_NE(replaced, c);
    EXPECT_EQ(replaced->GetNodeType()->GetName().ToString(), u"Reference");
    ASSERT_EQ(replaced->GetChildCount(), 2u);
    // The children move to the new node as they are, in their old order, so d and e stay valid.
    EXPECT_EQ(replaced->GetChild(0).Get(), d);
    EXPECT_EQ(replaced->GetChild(1).Get(), e);
    EXPECT_EQ(d->GetPathText(), u"/a/b/c/d");
    EXPECT_EQ(Find(root.As<CNode>(), u"a/b/c").Get(), replaced);
}

TEST_F(NodePathTree, CreationRelativeToABaseAndUnknownTypes)
{
    CNode* a = Make(u"Group", u"/A");
    CHandle made = CreateNodeAtPath(CName(u"NoSuchType"), CName(u"x/y"), a->GetHandle());
    ASSERT_TRUE(made.IsAlive());
    EXPECT_EQ(made.As<CNode>()->GetPathText(), u"/A/x/y");
    EXPECT_EQ(made.As<CNode>()->GetNodeType()->GetName().ToString(), u"Group");
    // Names that are path steps are refused rather than made.
    EXPECT_EQ(CreateNodeAtPath(CName(u"Group"), CName(u"/A/.."), root).Get(), root.Get());
    // z does not exist, so it would have to be made before ".." could leave it; the call refuses.
    // The trailing slash in the next case is refused too, and no "new" is left behind.
    EXPECT_TRUE(CreateNodeAtPath(CName(u"Group"), CName(u"/A/z/.."), root).IsNull());
    EXPECT_TRUE(CreateNodeAtPath(CName(u"Group"), CName(u"/A/new/"), root).IsNull());
    EXPECT_TRUE(Find(a, u"new").IsNull());
    EXPECT_TRUE(CreateNodeAtPath(CName(u"Group"), CName(u"q"), GetNullHandle()).IsNull());
    // Creating a node directly refuses an unknown type, unlike creation by path, which falls back
    // to Group.
    EXPECT_TRUE(CreateNode(CName(u"NoSuchType"), CName(u"n"), root).IsNull());
}

// A node file's Path builds a chain of Groups in one walk; a path deeper than a node file may nest
// is refused with a log line instead of building a tree no walk can go down.
TEST_F(NodePathTree, CreationWalksLongPathsOnceAndRefusesDeeperOnes)
{
    CLogCapture log;
    // Lines logged earlier are drained and dropped, so the count below sees only this test's own.
    log.Pump();
    log.Clear();
    std::u16string path;
    for (int32_t i = 0; i < kMaxNodePathSteps; ++i)
        path += i == 0 ? u"a" : u"/a";
    CNode* deepest = Make(u"Tx", path.c_str());
    ASSERT_NE(deepest, nullptr);
    int32_t depth = 0;
    for (CNode* node = deepest; node != root.As<CNode>(); node = node->GetParent())
        ++depth;
    // One parent step is counted for each path component; the root itself is not.
    EXPECT_EQ(depth, kMaxNodePathSteps);
    EXPECT_EQ(Find(root.As<CNode>(), path.c_str()).Get(), deepest);

    const std::u16string tooDeep = path + u"/a";
    EXPECT_TRUE(Make(u"Tx", tooDeep.c_str()) == nullptr);
    log.Pump();
    EXPECT_EQ(log.Count(kLogError, u"Node Creation"), 1u);
    EXPECT_TRUE(log.Contains(u"the path has more than 1000 steps"));
    // The deep path runs through this very node, so a child here would mean that part of it was
    // built before the refusal.
    EXPECT_EQ(deepest->GetChildCount(), 0u);
}

// A step that is there but leads nowhere (a Reference whose target is gone) becomes a Group that
// keeps its children; "~" and "//" read as the lookups read them.
TEST_F(NodePathTree, CreationThroughDeadReferencesAndSpecialSteps)
{
    CNode* kept = Make(u"Group", u"/R/Ref/Kept");
    CNode* ref = Make(u"Reference", u"/R/Ref");
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(kept->GetParent(), ref);
    // Ref was given no target, so the walk cannot pass through it and puts a Group in its place.
    // Leaf's grandparent is therefore that Group, now holding both Kept and New.
    CNode* made = Make(u"Tx", u"/R/Ref/New/Leaf");
    ASSERT_NE(made, nullptr);
    CNode* group = made->GetParent()->GetParent();
    EXPECT_EQ(group->GetPathText(), u"/R/Ref");
    EXPECT_EQ(group->GetNodeType()->GetName().ToString(), u"Group");
    EXPECT_EQ(kept->GetParent(), group);

    CNode* a = Make(u"Group", u"/T/A");
    CHandle fromTilde = CreateNodeAtPath(CName(u"Group"), CName(u"~/B/C"), a->GetHandle());
    ASSERT_TRUE(fromTilde.IsAlive());
    EXPECT_EQ(fromTilde.As<CNode>()->GetPathText(), u"/T/B/C");
    CNode* doubled = Make(u"Group", u"/T//D");
    ASSERT_NE(doubled, nullptr);
    EXPECT_EQ(doubled->GetPathText(), u"/T/D");
}

TEST_F(NodePathTree, DescendantsAndResolvedChildren)
{
    CNode* target = Make(u"Group", u"/T/Target");
    CNode* deep = Make(u"Group", u"/G/A/B/Deep");
    auto* ref = static_cast<CReference*>(Make(u"Reference", u"/G/Ref"));
    ref->ReferenceNodeProperty().SetLinkText(u"/T/Target");
    CNode* g = Find(root.As<CNode>(), u"G").As<CNode>();

    EXPECT_EQ(FindDescendant(g, CName(u"Deep"), false).Get(), deep);
    // The search includes the node it starts from.
    EXPECT_EQ(FindDescendant(g, CName(u"G"), false).Get(), g);
    EXPECT_TRUE(FindDescendant(g, CName(u"Nothing"), false).IsNull());
    EXPECT_EQ(FindDescendant(g, CName(u"Ref"), false).Get(), ref);
    // Target lies outside G and is reached only through Ref, so it is found only when references
    // are followed.
    EXPECT_EQ(FindDescendant(g, CName(u"Target"), true).Get(), target);
    EXPECT_TRUE(FindDescendant(g, CName(u"Target"), false).IsNull());
    EXPECT_EQ(FindDescendantOf(CName(u"Deep"), g->GetHandle()).Get(), deep);

    EXPECT_EQ(FindChildResolved(g, CName(u"Ref")).Get(), target);
    EXPECT_EQ(FindChildResolved(g, CName(u"A")).Get(), Find(g, u"A").Get());
    EXPECT_TRUE(FindChildResolved(g, CName(u"None")).IsNull());
    // A was made first, so index 1 is Ref, which resolves to its target; index 2 is past the end
    // and gives null.
    EXPECT_EQ(GetChildResolved(g, 1).Get(), target);
    EXPECT_TRUE(GetChildResolved(g, 2).IsNull());
}

TEST_F(NodePathTree, PicksByFraction)
{
    CNode* p = Make(u"Group", u"/P");
    EXPECT_TRUE(PickChild(p, 0.5f).IsNull());
    const char16_t* names[] = {u"/P/a", u"/P/b", u"/P/c", u"/P/d", u"/P/e"};
    std::vector<CNode*> kids;
    for (const char16_t* n : names)
        kids.push_back(Make(u"Group", n));
    EXPECT_EQ(PickChild(p, 0.0f).Get(), kids[0]);
    EXPECT_EQ(PickChild(p, 1.0f).Get(), kids[4]);
    // Half of five children is the middle one, index 2. Fractions outside 0 to 1 are held to the
    // first or last child.
    EXPECT_EQ(PickChild(p, 0.5f).Get(), kids[2]);
    EXPECT_EQ(PickChild(p, 7.0f).Get(), kids[4]);
    EXPECT_EQ(PickChild(p, -1.0f).Get(), kids[0]);

    std::vector<CHandle> list(p->GetChildren());
    EXPECT_EQ(PickNodeResolved(list, 1.0f).Get(), kids[4]);
    // No node is disabled yet, which gives -1.
    EXPECT_EQ(PickDisabledNodeIndex(list, 0.5f), -1);
    kids[1]->SetState(kStateDisabled);
    kids[3]->SetState(kStateDisabled);
    EXPECT_EQ(PickDisabledNodeIndex(list, 0.0f), 1);
    // The fraction runs over the disabled nodes alone, but the result is an index into the whole
    // list: 0.6 takes the second of the two, which sits at 3.
    EXPECT_EQ(PickDisabledNodeIndex(list, 0.6f), 3);
    EXPECT_EQ(PickDisabledNodeIndex(list, 1.0f), 3);
    EXPECT_EQ(FindChildWithState(p, kStateDisabled).Get(), kids[1]);
}
}
