/*
 * Tests the conversions and comparisons that involve links, nodes, node sets and events. The first
 * tests need no node tree: they look up cells in the conversion and equality tables, then pass
 * plain links, lists and texts through ConvertValue and AreValuesEqual. The ConvertLinksTree tests
 * build nodes below the root, so that links have a holder to resolve from and targets to reach.
 * Their fixture destroys the tree after each test and checks that no link stays behind in the
 * global list.
 */
#include "engine/core/Convert.h"

#include "engine/core/Event.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/Reference.h"
#include "engine/core/Value.h"
#include "engine/core/ValueType.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using Cell = std::pair<uint32_t, uint32_t>;

// Each pair is the target type, then the source type, the same order in which ConvertValue names
// them.
const Cell kLinkConversionCells[] = {
    {ValueTypeReference, ValueTypeNode},
    {ValueTypeReference, ValueTypeProperty},
    {ValueTypeReference, ValueTypeReference},
    {ValueTypeReference, ValueTypeString},
    {ValueTypeEnumeration, ValueTypeReferenceVector},
    {ValueTypeEnumeration, ValueTypeNodeSet},
    {ValueTypeString, ValueTypeNode},
    {ValueTypeString, ValueTypeReference},
    {ValueTypeString, ValueTypeReferenceVector},
    {ValueTypeString, ValueTypeNodeSet},
    {ValueTypeEvent, ValueTypeEnumeration},
    {ValueTypeEvent, ValueTypeBool},
    {ValueTypeBool, ValueTypeReference},
    {ValueTypeBool, ValueTypeReferenceVector},
    {ValueTypeBool, ValueTypeNodeSet},
    {ValueTypeS32, ValueTypeReferenceVector},
    {ValueTypeS32, ValueTypeNodeSet},
    {ValueTypeReferenceVector, ValueTypeReferenceVector},
    {ValueTypeReferenceVector, ValueTypeStringVector},
    {ValueTypeReferenceVector, ValueTypeString},
    {ValueTypeNodeSet, ValueTypeNodeSet},
};

// A link against a string is listed in both orders, because each order has its own cell.
const Cell kLinkEqualityCells[] = {
    {ValueTypeReference, ValueTypeReference},
    {ValueTypeReference, ValueTypeString},
    {ValueTypeString, ValueTypeReference},
    {ValueTypeReferenceVector, ValueTypeReferenceVector},
};

TEST(ConvertLinks, EveryLinkCellIsFilledAndTheTablesAreComplete)
{
    // Registered here first, so that the lookups do not depend on what another test did before.
    RegisterLinkConversions();
    for (const Cell& cell : kLinkConversionCells)
        EXPECT_NE(GetConversionCell(cell.first, cell.second), nullptr)
            << "conversion " << cell.first << " <- " << cell.second;
    for (const Cell& cell : kLinkEqualityCells)
        EXPECT_NE(GetEqualityCell(cell.first, cell.second), nullptr) << "equality " << cell.first << ", " << cell.second;
    EXPECT_EQ(std::size(kLinkConversionCells), 21u);
    EXPECT_EQ(std::size(kLinkEqualityCells), 4u);

    // Counts the filled cells over all type pairs, so a cell added or lost outside the two lists
    // shows up too. Of the 175 conversions 21 are listed above, which leaves 154 others; of the 26
    // equalities 4 are listed, which leaves 22. A new conversion anywhere means a new total here.
    uint32_t conversions = 0;
    uint32_t equalities = 0;
    for (uint32_t a = 0; a < ValueTypeCount; ++a)
        for (uint32_t b = 0; b < ValueTypeCount; ++b)
        {
            conversions += GetConversionCell(a, b) != nullptr ? 1 : 0;
            equalities += GetEqualityCell(a, b) != nullptr ? 1 : 0;
        }
    EXPECT_EQ(conversions, 175u);
    EXPECT_EQ(equalities, 26u);
}

TEST(ConvertLinks, CountsOfLinkListsAndNodeSets)
{
    const std::vector<CPropertyLink> three(3);
    const std::vector<CPropertyLink> none;
    const std::vector<CHandle> emptySet;
    // Null handles count as entries: the number is the size of the set, not how many nodes are
    // alive in it.
    const std::vector<CHandle> twoNulls(2);
    struct Case
    {
        uint32_t sourceType;
        const void* source;
        int32_t count;
    };
    // The source is a bare pointer, so the type beside it must match the list it points at.
    const Case cases[] = {
        {ValueTypeReferenceVector, &three, 3},
        {ValueTypeReferenceVector, &none, 0},
        {ValueTypeNodeSet, &emptySet, 0},
        {ValueTypeNodeSet, &twoNulls, 2},
    };
    for (const Case& c : cases)
    {
        // The start values -9, 77 and 7 are never an expected result, so a conversion that returns
        // true without writing fails.
        int32_t s32 = -9;
        EXPECT_TRUE(ConvertValue(&s32, ValueTypeS32, c.source, c.sourceType));
        EXPECT_EQ(s32, c.count);
        EnumerationValue enumeration{nullptr, 77};
        EXPECT_TRUE(ConvertValue(&enumeration, ValueTypeEnumeration, c.source, c.sourceType));
        EXPECT_EQ(enumeration.index, static_cast<uint32_t>(c.count));
        uint8_t flag = 7;
        EXPECT_TRUE(ConvertValue(&flag, ValueTypeBool, c.source, c.sourceType));
        // The flag is exactly 1 for a list that is not empty: three links give 1, not 3.
        EXPECT_EQ(flag, c.count != 0 ? 1 : 0);
    }
}

TEST(ConvertLinks, LinkTextsAreReadAndWritten)
{
    struct Case
    {
        const char16_t* read;
        const char16_t* text;
    };
    // A text that starts with a quote loses its first and its last character, whatever the last
    // one is: 'abc becomes ab. A lone quote gives an empty text, and a text without a leading
    // quote is taken whole.
    const Case cases[] = {
        {u"'/System/Time'", u"/System/Time"}, {u"'abc", u"ab"},  {u"\"../A.Value\"", u"../A.Value"},
        {u"Grid.Data[2].x", u"Grid.Data[2].x"}, {u"'", u""},     {u"", u""},
    };
    for (const Case& c : cases)
    {
        // Starts with a text of its own, so the cases with an empty result must really clear it.
        CPropertyLink link(u"/Old");
        const std::u16string source(c.read);
        EXPECT_TRUE(ConvertValue(&link, ValueTypeReference, &source, ValueTypeString));
        EXPECT_EQ(link.GetText().ToString(), c.text);
        std::u16string written = u"junk";
        EXPECT_TRUE(ConvertValue(&written, ValueTypeString, &link, ValueTypeReference));
        EXPECT_EQ(written, c.text);
        EXPECT_TRUE(AreValuesEqual(&link, ValueTypeReference, &written, ValueTypeString));
        EXPECT_TRUE(AreValuesEqual(&written, ValueTypeString, &link, ValueTypeReference));
    }
    CPropertyLink link(u"/A");
    const std::u16string other(u"/B");
    EXPECT_FALSE(AreValuesEqual(&link, ValueTypeReference, &other, ValueTypeString));
}

// A link text that starts with a quote keeps it through any number of writes and reads.
TEST(ConvertLinks, QuotedLinkTextsReadBackWhole)
{
    // Writing wraps such a text in one more pair of single quotes, and reading takes just that
    // pair off. So 'x is written as ''x' and read back as 'x, while a bare 'x would have come back
    // empty.
    for (const char16_t* text : {u"'x'", u"\"x\"", u"'x", u"''", u"'"})
    {
        CPropertyLink link(text);
        for (int round = 0; round < 3; ++round)
        {
            std::u16string written;
            ASSERT_TRUE(ConvertValue(&written, ValueTypeString, &link, ValueTypeReference));
            EXPECT_EQ(written, u"'" + std::u16string(text) + u"'");
            CPropertyLink again(u"/Old");
            ASSERT_TRUE(ConvertValue(&again, ValueTypeReference, &written, ValueTypeString));
            EXPECT_EQ(again.GetText().ToString(), text);
            // The next round starts from what was read, so a quote gained or lost in one pass
            // would add up.
            link.Assign(again);
        }
    }
}

TEST(ConvertLinks, LinkListsAsQuotedTexts)
{
    std::vector<CPropertyLink> links;
    const std::u16string text(u"'/A','../B.Value[1]','C'");
    EXPECT_TRUE(ConvertValue(&links, ValueTypeReferenceVector, &text, ValueTypeString));
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[1].GetText().ToString(), u"../B.Value[1]");
    std::u16string written;
    EXPECT_TRUE(ConvertValue(&written, ValueTypeString, &links, ValueTypeReferenceVector));
    EXPECT_EQ(written, text);

    // Strings in a list are taken as link texts as they are, without quotes around them. The two
    // new links replace the three from before.
    const StringVector strings{u"/X", u"/Y"};
    EXPECT_TRUE(ConvertValue(&links, ValueTypeReferenceVector, &strings, ValueTypeStringVector));
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].GetText().ToString(), u"/X");

    std::vector<CPropertyLink> copy;
    EXPECT_TRUE(ConvertValue(&copy, ValueTypeReferenceVector, &links, ValueTypeReferenceVector));
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[1].GetText().ToString(), u"/Y");

    const StringVector noStrings;
    EXPECT_TRUE(ConvertValue(&links, ValueTypeReferenceVector, &noStrings, ValueTypeStringVector));
    EXPECT_TRUE(links.empty());
    // An empty text means a list of no links, not a list of one link with an empty text.
    const std::u16string empty;
    EXPECT_TRUE(ConvertValue(&copy, ValueTypeReferenceVector, &empty, ValueTypeString));
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(ConvertValue(&written, ValueTypeString, &copy, ValueTypeReferenceVector));
    EXPECT_TRUE(written.empty());
}

bool CountEvent(CEventPayload*, void* userData)
{
    ++*static_cast<int*>(userData);
    return true;
}

TEST(ConvertLinks, AnEventTargetFiresWhateverTheSourceValue)
{
    int fired = 0;
    ASSERT_TRUE(RegisterEventHandler(u"ConvertLinks:Fire", CountEvent, &fired, nullptr, nullptr));
    CPostedEvent event(u"ConvertLinks:Fire");
    const uint8_t no = 0;
    const uint8_t yes = 1;
    // Both false and option 0 must fire: the value only triggers the event and is not read as a
    // condition.
    const EnumerationValue option{nullptr, 0};
    EXPECT_TRUE(ConvertValue(&event, ValueTypeEvent, &no, ValueTypeBool));
    EXPECT_TRUE(ConvertValue(&event, ValueTypeEvent, &yes, ValueTypeBool));
    EXPECT_TRUE(ConvertValue(&event, ValueTypeEvent, &option, ValueTypeEnumeration));
    // No events are pumped in between, so the handler has already run when each conversion
    // returns.
    EXPECT_EQ(fired, 3);
    // The handler was given the address of a local counter, so it must be gone before the test
    // returns.
    UnregisterEventHandler(u"ConvertLinks:Fire", CountEvent, &fired, nullptr, nullptr);
}

// ---- Cells that need the tree -------------------------------------------------------------------

class ConvertLinksTree : public testing::Test
{
protected:
    void SetUp() override
    {
        // Both node types are registered before a test creates nodes of them by name through Group
        // and Link.
        RegisterBaseNodeTypes();
        RegisterReferenceNodeTypes();
        root = GetRootNode();
        ASSERT_TRUE(root.IsAlive());
    }
    void TearDown() override
    {
        // The fixture's own handle is let go before the root is destroyed. With the tree gone no
        // link may remain in the global list, so a test that leaves one behind fails here. Link
        // lists local to a test body are already destroyed by then.
        root.Release();
        DestroyRootNode();
        CompactLinkList();
        EXPECT_TRUE(GetLinkList().empty());
    }
    // Parents that are missing on the way are created too: /A/T works without an earlier /A.
    CNode* Group(const char16_t* path) { return CreateNodeAtPath(CName(u"Group"), CName(path), root).As<CNode>(); }
    // The ReferenceNode link of a Reference node at the path: a bound link to convert into.
    CPropertyLink& Link(const char16_t* path)
    {
        // The link belongs to the created node, so the returned reference must not be used after
        // that node is destroyed.
        auto* node = CreateNodeAtPath(CName(u"Reference"), CName(path), root).As<CReference>();
        return node->ReferenceNodeProperty().GetLink();
    }
    CHandle root;
};

TEST_F(ConvertLinksTree, NodesAndPropertiesBecomeLinks)
{
    CNode* target = Group(u"/A/T");
    CPropertyLink& link = Link(u"/A/H");
    // A node becomes an absolute path. The property below becomes a path relative to the link's
    // holder: from /A/H, ../T.Debug goes up to /A and down to T.
    EXPECT_TRUE(ConvertValue(&link, ValueTypeReference, &target->GetHandle(), ValueTypeNode));
    EXPECT_EQ(link.GetText().ToString(), u"/A/T");
    EXPECT_EQ(link.GetTargetNode().Get(), target);

    EXPECT_TRUE(ConvertValue(&link, ValueTypeReference, &target->DebugProperty().GetHandle(), ValueTypeProperty));
    EXPECT_EQ(link.GetText().ToString(), u"../T.Debug");
    // The link leads to the property's stored value itself, not to a copy.
    EXPECT_EQ(link.GetValuePointer(), &target->DebugProperty().GetStored());

    uint8_t resolved = 0;
    EXPECT_TRUE(ConvertValue(&resolved, ValueTypeBool, &link, ValueTypeReference));
    EXPECT_EQ(resolved, 1);
    CPropertyLink& unresolved = Link(u"/A/U");
    const std::u16string missing(u"/Nowhere");
    EXPECT_TRUE(ConvertValue(&unresolved, ValueTypeReference, &missing, ValueTypeString));
    EXPECT_TRUE(ConvertValue(&resolved, ValueTypeBool, &unresolved, ValueTypeReference));
    EXPECT_EQ(resolved, 0);

    // Assigning copies the parts and resolves from the target link's own holder.
    CPropertyLink& assigned = Link(u"/A/V");
    EXPECT_TRUE(ConvertValue(&assigned, ValueTypeReference, &link, ValueTypeReference));
    // The text stays relative. /A/V is a sibling of /A/H, so ../T reaches the same node from both.
    EXPECT_EQ(assigned.GetText().ToString(), u"../T.Debug");
    EXPECT_EQ(assigned.GetTargetNode().Get(), target);
}

TEST_F(ConvertLinksTree, NodeTextsArePaths)
{
    CNode* a = Group(u"/A");
    CNode* b = Group(u"/A/B");
    std::u16string text = u"keep";
    // A handle without a node converts with success but leaves the target text alone.
    CHandle dead;
    EXPECT_TRUE(ConvertValue(&text, ValueTypeString, &dead, ValueTypeNode));
    EXPECT_EQ(text, u"keep");
    EXPECT_TRUE(ConvertValue(&text, ValueTypeString, &b->GetHandle(), ValueTypeNode));
    EXPECT_EQ(text, u"/A/B");

    // Inside a set the null handle becomes an empty quoted text instead of being skipped, so the
    // later entries keep their places.
    std::vector<CHandle> set{a->GetHandle(), CHandle(), b->GetHandle()};
    EXPECT_TRUE(ConvertValue(&text, ValueTypeString, &set, ValueTypeNodeSet));
    EXPECT_EQ(text, u"'/A','','/A/B'");
    std::vector<CHandle> copy;
    EXPECT_TRUE(ConvertValue(&copy, ValueTypeNodeSet, &set, ValueTypeNodeSet));
    EXPECT_EQ(copy, set);
}

TEST_F(ConvertLinksTree, LinksAreEqualWhenTheyReachTheSameNode)
{
    CNode* t = Group(u"/T");
    Group(u"/Other");
    CPropertyLink& byNode = Link(u"/H1");
    CPropertyLink& byProperty = Link(u"/H2");
    CPropertyLink& elsewhere = Link(u"/H3");
    CPropertyLink& lost1 = Link(u"/H4");
    CPropertyLink& lost2 = Link(u"/H5");
    const std::u16string toNode(u"/T");
    // From /H2, ../T is /T, so this link meets the same node as the absolute one, though its text
    // differs and it goes on to a property.
    const std::u16string toProperty(u"../T.Name");
    const std::u16string toOther(u"/Other");
    const std::u16string gone1(u"/Gone1");
    const std::u16string gone2(u"/Gone2");
    ConvertValue(&byNode, ValueTypeReference, &toNode, ValueTypeString);
    ConvertValue(&byProperty, ValueTypeReference, &toProperty, ValueTypeString);
    ConvertValue(&elsewhere, ValueTypeReference, &toOther, ValueTypeString);
    ConvertValue(&lost1, ValueTypeReference, &gone1, ValueTypeString);
    ConvertValue(&lost2, ValueTypeReference, &gone2, ValueTypeString);
    ASSERT_EQ(byProperty.GetTargetNode().Get(), t);

    EXPECT_TRUE(AreValuesEqual(&byNode, ValueTypeReference, &byProperty, ValueTypeReference));
    EXPECT_FALSE(AreValuesEqual(&byNode, ValueTypeReference, &elsewhere, ValueTypeReference));
    // Two links that reach no node are equal, even though their texts differ.
    EXPECT_TRUE(AreValuesEqual(&lost1, ValueTypeReference, &lost2, ValueTypeReference));

    // Links without any text are equal pair by pair, so only the differing length makes the longer
    // list unequal.
    std::vector<CPropertyLink> a(2);
    std::vector<CPropertyLink> b(2);
    EXPECT_TRUE(AreValuesEqual(&a, ValueTypeReferenceVector, &b, ValueTypeReferenceVector));
    std::vector<CPropertyLink> c(3);
    EXPECT_FALSE(AreValuesEqual(&a, ValueTypeReferenceVector, &c, ValueTypeReferenceVector));
}

TEST_F(ConvertLinksTree, ReferenceVectorPropertiesBindTheLinksTheyRead)
{
    // A node whose only addition is a list of links, so that the links read into it have a holder
    // in the tree.
    class CHolder : public CNode
    {
    public:
        explicit CHolder(const char16_t* name) : CNode(name), links(u"Links", nullptr, 0, u"", 7, 0)
        {
            AddProperty(&links);
        }
        // The node was handed a pointer to the member, and members are destroyed before the base
        // class destructor runs, so the property is taken out while it still exists.
        ~CHolder() override { RemoveProperty(&links); }
        CPropertyReferenceVector links;
    };
    RegisterNodeType(u"ConvertLinksHolder", u"", [](const char16_t* name) -> CNode* { return new CHolder(name); },
                     true);
    CNode* x = Group(u"/X");
    CNode* y = Group(u"/Y");
    auto* holder = CreateNodeAtPath(CName(u"ConvertLinksHolder"), CName(u"/H"), root).As<CHolder>();
    ASSERT_NE(holder, nullptr);
    // Covers an absolute path, a path relative to /H, and a node that does not exist yet.
    EXPECT_TRUE(holder->links.SetFromString(u"'/X','../Y','/Z'"));
    // Refers to the property's own list, not a copy, so the check after /Z is created sees the
    // bound link.
    const std::vector<CPropertyLink>& links = holder->links.GetLinks();
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].GetTargetNode().Get(), x);
    EXPECT_EQ(links[1].GetTargetNode().Get(), y);
    EXPECT_TRUE(links[2].IsInGlobalList());
    // The third link waited unresolved in the global list; creating the node it names is enough to
    // resolve it, without setting the property again.
    CNode* z = Group(u"/Z");
    EXPECT_EQ(links[2].GetTargetNode().Get(), z);
    std::u16string text;
    EXPECT_TRUE(holder->links.GetAsString(text));
    // Resolving does not rewrite the texts: ../Y is still relative.
    EXPECT_EQ(text, u"'/X','../Y','/Z'");
}
}
