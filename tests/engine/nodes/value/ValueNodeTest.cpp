// Value nodes hold one typed `Value`: single-component values are pushed into the children's
// `Cursor` and every change touches the node; the list nodes hold their data the same way, and
// node files keep each value in its saved form.
#include "engine/nodes/value/ValueNode.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/Stream.h"
#include "engine/files/XmlDocument.h"
#include "engine/nodes/NodeFactories.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kCopiedPushSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

// Fits SetChangeCallback; userData has to point to an int, which counts how often the node was
// touched.
void ValueNodeCountTouch(const CHandle&, void* userData)
{
    ++*static_cast<int*>(userData);
}

/// A child whose `Cursor` is whatever property a test gives it; counts the cursor's changes and
/// its pulls, and may run a reaction when the cursor changes.
class CProbe : public CNode
{
public:
    explicit CProbe(const char16_t* name) : CNode(name) {}
    // The cursor is taken out of the node's list before its owner frees it; otherwise the base
    // destructor would still find the address there.
    ~CProbe() override
    {
        if (cursor != nullptr)
            RemoveProperty(cursor.get());
    }
    void SetCursor(std::unique_ptr<CProperty> property)
    {
        // Ownership moves first, so the address handed to AddProperty is the one the probe keeps.
        // Call this once per probe: another call would free the old property while the node still
        // lists it.
        cursor = std::move(property);
        AddProperty(cursor.get());
    }
    void OnPropertyChanged(CProperty* property) override
    {
        if (property == cursor.get())
        {
            ++changes;
            // The change is counted before the reaction because the reaction may destroy this
            // probe. Nothing of the object is used after it returns.
            if (reaction != nullptr)
                reaction();
            return;
        }
        CNode::OnPropertyChanged(property);
    }
    // Counts the request and computes nothing, so a cursor marked dirty gets its value from the
    // push alone.
    void PullProperty(CProperty* property) override
    {
        if (property == cursor.get())
            ++pulls;
    }

    std::unique_ptr<CProperty> cursor;
    int changes = 0;
    int pulls = 0;
    // A plain function pointer without a data argument, so what a reaction needs has to be
    // reachable from outside, as g_Holder is.
    void (*reaction)() = nullptr;
};

CNode* MakeProbe(const char16_t* name)
{
    return new CProbe(name);
}

// Builds a tree in which every engine node type can be made by name, so that the tests can run one
// check over a table of types. Probes hang below a value node to show what is pushed to its
// children, and a change callback counts the touches.
class ValueNodeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        for (unsigned i = 0; i < CountEngineNodeFactories(); ++i)
        {
            const char16_t* name = GetEngineNodeFactoryName(i);
            RegisterNodeType(name, name, FindEngineNodeFactory(name), true);
        }
        RegisterNodeType(u"Probe", u"", &MakeProbe, false);
    }
    void TearDown() override { DestroyEngineTree(); }

    static CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        return CreateNode(CName(type), CName(name), parent);
    }
    // Finds Value by its name and gives the general property type, for the tests that loop over
    // node types and cannot name the class.
    static CProperty* ValueOf(const CHandle& node)
    {
        return node.As<CNode>()->GetProperty(u"Value").As<CProperty>();
    }
    /// A probe below parent whose `Cursor` is the given property.
    static CProbe* MakeProbeWith(const char16_t* name, const CHandle& parent, std::unique_ptr<CProperty> cursor)
    {
        CProbe* probe = Make(u"Probe", name, parent).As<CProbe>();
        probe->SetCursor(std::move(cursor));
        return probe;
    }
    // Puts values of different types into one comparable form; a type with several components
    // gives a list such as 1,2,3.
    static std::u16string Text(CProperty* property)
    {
        std::u16string text;
        property->GetAsString(text);
        return text;
    }
};

// ---- The type table -------------------------------------------------------------------------

TEST_F(ValueNodeTest, EveryTypeHoldsItsValueAfterTheBasePropertiesWithItsFlags)
{
    // The element type is 0 for everything that is not a list. In the last column the enumeration,
    // the buffer and the lists are the ones whose property cannot be cloned.
    struct Case
    {
        const char16_t* type;
        uint32_t valueType;
        uint32_t flags;
        uint32_t elementType;
        bool clones;
    } cases[] = {
        {u"Bool", ValueTypeBool, kCopiedPushSaved, 0, true},
        {u"U32", ValueTypeU32, kCopiedPushSaved, 0, true},
        {u"U32x2", ValueTypeU32X2, kCopiedPushSaved, 0, true},
        {u"U32x3", ValueTypeU32X3, kCopiedPushSaved, 0, true},
        {u"S32", ValueTypeS32, kCopiedPushSaved, 0, true},
        {u"S32x2", ValueTypeS32X2, kCopiedPushSaved, 0, true},
        {u"S32x3", ValueTypeS32X3, kCopiedPushSaved, 0, true},
        {u"F32", ValueTypeF32, kCopiedPushSaved, 0, true},
        {u"F32x2", ValueTypeF32X2, kCopiedPushSaved, 0, true},
        {u"F32x3", ValueTypeF32X3, kCopiedPushSaved, 0, true},
        {u"F32x4", ValueTypeF32X4, kCopiedPushSaved, 0, true},
        {u"String", ValueTypeString, kCopiedPushSaved, 0, true},
        {u"Path", ValueTypeReference, kCopiedPushSaved, 0, true},
        {u"Enumeration", ValueTypeEnumeration, kCopiedPushSaved, 0, false},
        {u"Buffer", ValueTypeByteVector, PropertyFlagBinary, ValueTypeByte, false},
        {u"U32:Vector", ValueTypeU32Vector, kCopiedPushSaved, ValueTypeU32, false},
        {u"F32:Vector", ValueTypeF32Vector, kCopiedPushSaved, ValueTypeF32, false},
        {u"F32x2:Vector", ValueTypeF32X2Vector, kCopiedPushSaved, ValueTypeF32X2, false},
        {u"F32x3:Vector", ValueTypeF32X3Vector, kCopiedPushSaved, ValueTypeF32X3, false},
        {u"F32x4:Vector", ValueTypeF32X4Vector, kCopiedPushSaved, ValueTypeF32X4, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.type, c.type + std::char_traits<char16_t>::length(c.type)));
        CHandle node = Make(c.type, u"N", GetRootNode());
        ASSERT_TRUE(node.IsAlive());
        CNode* n = node.As<CNode>();
        // Name, Path, State, StateGlobal, Debug and Ready come first.
        ASSERT_GT(n->GetPropertyCount(), 6u);
        // The six base properties take index 0 to 5, so Value has to be at 6 for each type.
        CProperty* value = n->GetPropertyAt(6).As<CProperty>();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::u16string(value->GetName()), u"Value");
        EXPECT_EQ(value->GetType(), c.valueType);
        EXPECT_EQ(value->GetFlags(), c.flags);
        EXPECT_EQ(value->GetElementType(), c.elementType);
        // Zero holds for both kinds: a single value has no elements, and a list starts empty.
        EXPECT_EQ(value->GetElementCount(), 0u);
        EXPECT_TRUE(value->IsDefault());
        EXPECT_EQ(value->Clone(u"Target") != nullptr, c.clones);
        n->Destroy();
        // The node is removed at the end of each pass, because the next type uses the name N
        // again.
        DeleteNode(node);
    }
}

TEST_F(ValueNodeTest, NumbersStartAtZeroWithTheirRange)
{
    auto* u32 = Make(u"U32", u"U", GetRootNode()).As<CU32>();
    EXPECT_EQ(u32->ValueProperty().Get(), 0u);
    EXPECT_EQ(u32->ValueProperty().GetMinimum(), 0u);
    EXPECT_EQ(u32->ValueProperty().GetMaximum(), 4294967295u);
    auto* u32x3 = Make(u"U32x3", u"U3", GetRootNode()).As<CU32x3>();
    EXPECT_EQ(u32x3->ValueProperty().GetMaximum(), 4294967295u);
    // The signed range is symmetric: -2147483648 is not its minimum.
    auto* s32x2 = Make(u"S32x2", u"S2", GetRootNode()).As<CS32x2>();
    EXPECT_EQ(s32x2->ValueProperty().GetMinimum(), -2147483647);
    EXPECT_EQ(s32x2->ValueProperty().GetMaximum(), 2147483647);
    EXPECT_EQ(s32x2->ValueProperty().Get().x, 0);
    auto* f32x4 = Make(u"F32x4", u"F4", GetRootNode()).As<CF32x4>();
    EXPECT_EQ(f32x4->ValueProperty().GetMinimum(), -FLT_MAX);
    EXPECT_EQ(f32x4->ValueProperty().GetMaximum(), FLT_MAX);
    EXPECT_EQ(f32x4->ValueProperty().Get().w, 0.0f);
    // The range is kept beside the value, not enforced on it.
    auto* s32 = Make(u"S32", u"S", GetRootNode()).As<CS32>();
    // Written as a subtraction because 2147483648 does not fit into an int, so its negation would
    // not be an int literal. The result is one below the minimum checked above and is stored all
    // the same.
    s32->ValueProperty().Set(-2147483647 - 1);
    EXPECT_EQ(s32->ValueProperty().Get(), -2147483647 - 1);
    EXPECT_FALSE(Make(u"Bool", u"B", GetRootNode()).As<CBool>()->ValueProperty().Get());
    EXPECT_EQ(Make(u"String", u"T", GetRootNode()).As<CString>()->ValueProperty().Get(), u"");
}

// ---- Pushes into Cursor ---------------------------------------------------------------------

TEST_F(ValueNodeTest, SingleValuesArePushedIntoEveryMatchingCursorAndTheNodeTouched)
{
    // A and B match in every respect. C has a cursor of another type, D has one that does not
    // accept values, and E has a fitting property under another name, so each of the last three
    // fails for one reason.
    CHandle source = Make(u"F32", u"Source", GetRootNode());
    CProbe* a = MakeProbeWith(u"A", source, std::make_unique<CPropertyF32>(u"Cursor", 0.f, 1.f, 0.f, kCopiedPushSaved));
    CProbe* b = MakeProbeWith(u"B", source, std::make_unique<CPropertyF32>(u"Cursor", 0.f, 1.f, 0.f, kCopiedPushSaved));
    CProbe* other = MakeProbeWith(u"C", source, std::make_unique<CPropertyS32>(u"Cursor", 0, 9, 0, kCopiedPushSaved));
    CProbe* closed =
        MakeProbeWith(u"D", source, std::make_unique<CPropertyF32>(u"Cursor", 0.f, 1.f, 0.f, PropertyFlagCopied));
    CProbe* named = MakeProbeWith(u"E", source, std::make_unique<CPropertyF32>(u"Position", 0.f, 1.f, 0.f, 7));
    int touches = 0;
    source.As<CNode>()->SetChangeCallback(&ValueNodeCountTouch, &touches);

    source.As<CF32>()->ValueProperty().Set(0.25f);
    // One change touches the node once, however many children received the value.
    EXPECT_EQ(touches, 1);
    for (CProbe* probe : {a, b})
    {
        // GetValue gives an untyped address, so the cast has to name the exact type the cursor was
        // made with.
        EXPECT_EQ(*static_cast<float*>(probe->cursor->GetValue()), 0.25f);
        EXPECT_EQ(probe->changes, 1);
    }
    EXPECT_EQ(*static_cast<int32_t*>(other->cursor->GetValue()), 0) << "another type is left alone";
    EXPECT_EQ(*static_cast<float*>(closed->cursor->GetValue()), 0.0f) << "no push-target flag";
    EXPECT_EQ(*static_cast<float*>(named->cursor->GetValue()), 0.0f) << "only `Cursor` is pushed into";
    // The three counts are added up; none can be negative, so a sum of 0 means that none of them
    // saw a change.
    EXPECT_EQ(other->changes + closed->changes + named->changes, 0);

    // Every change of its own touches the node, also one to the same value.
    source.As<CF32>()->ValueProperty().Set(0.25f);
    EXPECT_EQ(touches, 2);
}

TEST_F(ValueNodeTest, EachSingleComponentTypePushesItsOwnType)
{
    // The null pointer ends the list of options.
    const char16_t* options[] = {u"Off", u"On", nullptr};
    struct Case
    {
        const char16_t* type;
        std::unique_ptr<CProperty> cursor;
        const char16_t* text;
    };
    // The cursors have the type of their source and accept values. The S32 row sends -3 to a
    // cursor whose range is 0 to 9, and it has to arrive unchanged, since a range does not limit
    // what is stored. A null text marks the row that is set by index.
    Case cases[] = {
        {u"Bool", std::make_unique<CPropertyBool>(u"Cursor", false, 7), u"true"},
        {u"U32", std::make_unique<CPropertyU32>(u"Cursor", 0u, 9u, 0u, 7), u"7"},
        {u"S32", std::make_unique<CPropertyS32>(u"Cursor", 0, 9, 0, 7), u"-3"},
        {u"String", std::make_unique<CPropertyString>(u"Cursor", u"", 7), u"Menu"},
        {u"Enumeration", std::make_unique<CPropertyEnumeration>(u"Cursor", 0u, options, 7u), nullptr},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.type, c.type + std::char_traits<char16_t>::length(c.type)));
        CHandle source = Make(c.type, c.type, GetRootNode());
        // Moves the cursor out of the table, which is why the loop takes its cases by non-const
        // reference and can use each of them once.
        CProbe* probe = MakeProbeWith(u"P", source, std::move(c.cursor));
        CProperty* value = ValueOf(source);
        if (c.text != nullptr)
        {
            value->SetFromString(c.text);
            EXPECT_EQ(Text(probe->cursor.get()), Text(value));
        }
        else
        {
            // The index alone travels: the cursor names it with its own options.
            source.As<CEnumeration>()->ValueProperty().SetIndex(1);
            // The source has no options, so On can come from nowhere but the cursor's own list,
            // where it is option 1.
            EXPECT_EQ(Text(probe->cursor.get()), u"On");
        }
        EXPECT_EQ(probe->changes, 1);
    }
}

TEST_F(ValueNodeTest, APathPushesItsLinkIntoAReferenceCursor)
{
    Make(u"Group", u"Target", GetRootNode());
    CHandle path = Make(u"Path", u"Path", GetRootNode());
    CProbe* probe = MakeProbeWith(u"P", path, std::make_unique<CPropertyReference>(u"Cursor", u"", u"", 7u, 0u));
    path.As<CPath>()->ValueProperty().SetLinkText(u"/Target");
    // At least one change is required; the test leaves open whether setting a link announces more
    // than one.
    EXPECT_GE(probe->changes, 1);
    EXPECT_EQ(Text(probe->cursor.get()), u"/Target");
}

TEST_F(ValueNodeTest, FixedVectorsAndListsTouchButNeverPush)
{
    struct Case
    {
        const char16_t* type;
        std::unique_ptr<CProperty> cursor;
        const char16_t* text;
    };
    // Each cursor has the type of its source and accepts values, so when nothing arrives, it is
    // not for a mismatch like those in the test of single values.
    Case cases[] = {
        {u"F32x3", std::make_unique<CPropertyF32X3>(u"Cursor", 0.f, 9.f, F32X3{}, 7), u"1,2,3"},
        {u"U32x2", std::make_unique<CPropertyU32X2>(u"Cursor", 0u, 9u, U32X2{}, 7), u"1,2"},
        {u"S32x3", std::make_unique<CPropertyS32X3>(u"Cursor", 0, 9, S32X3{}, 7), u"1,2,3"},
        {u"F32:Vector", std::make_unique<CPropertyF32Vector>(u"Cursor", 7), u"1,2,3"},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.type, c.type + std::char_traits<char16_t>::length(c.type)));
        CHandle source = Make(c.type, c.type, GetRootNode());
        CProbe* probe = MakeProbeWith(u"P", source, std::move(c.cursor));
        int touches = 0;
        source.As<CNode>()->SetChangeCallback(&ValueNodeCountTouch, &touches);
        const std::u16string before = Text(probe->cursor.get());
        EXPECT_TRUE(ValueOf(source)->SetFromString(c.text));
        // Three components or elements set from one text are still one change.
        EXPECT_EQ(touches, 1);
        EXPECT_EQ(probe->changes, 0);
        EXPECT_EQ(Text(probe->cursor.get()), before);
    }
}

TEST_F(ValueNodeTest, ADirtyCursorIsPulledBeforeItIsWritten)
{
    CHandle source = Make(u"U32", u"Source", GetRootNode());
    CProbe* probe = MakeProbeWith(u"P", source, std::make_unique<CPropertyU32>(u"Cursor", 0u, 9u, 0u, 7));
    // Marks the cursor as waiting to be computed. The write has to settle this first, with one
    // pull, or a later read could compute again and replace the pushed 5.
    probe->cursor->SetDirty(true);
    source.As<CU32>()->ValueProperty().Set(5u);
    EXPECT_EQ(probe->pulls, 1);
    EXPECT_FALSE(probe->cursor->IsDirty());
    EXPECT_EQ(*static_cast<uint32_t*>(probe->cursor->GetValue()), 5u);
}

// Global because a reaction takes no argument.
CHandle g_Holder;

void ClearHolder()
{
    g_Holder.As<CNode>()->DestroyChildren();
}

TEST_F(ValueNodeTest, AChildThatDestroysTheValueNodeEndsThePush)
{
    // The first child's reaction tears down the branch the value node lives in: the remaining
    // children are gone with it and the dead node is not touched.
    g_Holder = Make(u"Group", u"Holder", GetRootNode());
    CHandle source = Make(u"F32", u"Source", g_Holder);
    CProbe* first = MakeProbeWith(u"A", source, std::make_unique<CPropertyF32>(u"Cursor", 0.f, 1.f, 0.f, 7));
    // Stands behind the first child. It is destroyed with the source before its turn, so the push
    // must not go on to it.
    MakeProbeWith(u"B", source, std::make_unique<CPropertyF32>(u"Cursor", 0.f, 1.f, 0.f, 7));
    first->reaction = &ClearHolder;
    int touches = 0;
    // The counter is an int of the test, so it can still be read when the node is gone.
    source.As<CNode>()->SetChangeCallback(&ValueNodeCountTouch, &touches);
    // The node is destroyed inside this very call. After each child the push has to find out
    // whether its own node is still alive before using it.
    source.As<CF32>()->ValueProperty().Set(0.5f);
    EXPECT_FALSE(source.IsAlive());
    // The touch comes after the push, so a node that dies during the push is not touched any more.
    EXPECT_EQ(touches, 0);
    // The handle is global and would otherwise outlive the tree that TearDown destroys.
    g_Holder = CHandle();
}

// ---- Enumeration ----------------------------------------------------------------------------

TEST_F(ValueNodeTest, EnumerationOptionsFollowTheListWithoutAnnouncingAChange)
{
    CHandle node = Make(u"Enumeration", u"E", GetRootNode());
    CEnumeration* e = node.As<CEnumeration>();
    // The options come directly after Value, which is at 6.
    ASSERT_EQ(std::u16string(e->GetPropertyAt(7).As<CProperty>()->GetName()), u"Enumeration");
    EXPECT_EQ(e->OptionsProperty().GetFlags(), kCopiedPushSaved);
    int touches = 0;
    e->SetChangeCallback(&ValueNodeCountTouch, &touches);

    e->OptionsProperty().Set(StringVector{u"Low", u"Mid", u"High"});
    EXPECT_EQ(touches, 0) << "a new option list is not a new value";
    e->ValueProperty().SetIndex(2);
    EXPECT_EQ(touches, 1);
    EXPECT_EQ(std::u16string(e->ValueProperty().GetValueText()), u"High");
    EXPECT_EQ(Text(&e->ValueProperty()), u"High");

    // A shorter list keeps the index, which then names no option.
    e->OptionsProperty().Set(StringVector{u"Only"});
    // Index 2 is kept although one option is left. Its text is then a null pointer, and the string
    // form is empty, so code that asks for the text has to allow for null.
    EXPECT_EQ(e->ValueProperty().GetIndex(), 2u);
    EXPECT_EQ(e->ValueProperty().GetValueText(), nullptr);
    EXPECT_EQ(Text(&e->ValueProperty()), u"");
    e->OptionsProperty().Set(StringVector{});
    EXPECT_EQ(e->ValueProperty().GetOptionText(0), nullptr);
    // Three option lists were set and one index, and the index alone counts as a change.
    EXPECT_EQ(touches, 1);
}

// ---- Saved forms ----------------------------------------------------------------------------

TEST_F(ValueNodeTest, ValuesAreSavedOnlyOnceChangedAndReadBack)
{
    // 4000000000 is above the largest signed 32-bit number, 2147483647, so it survives only if it
    // is read as unsigned. The four numbers of the last row make two elements.
    struct Case
    {
        const char16_t* type;
        const char16_t* text;
    } cases[] = {
        {u"Bool", u"true"},       {u"U32", u"4000000000"}, {u"S32x3", u"-1,0,1"},
        {u"F32", u"0.5"},         {u"F32x4", u"1,2,3,4"},  {u"String", u"Hello, world"},
        {u"U32:Vector", u"1,2,3"}, {u"F32x2:Vector", u"1,2,3,4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.type, c.type + std::char_traits<char16_t>::length(c.type)));
        CHandle node = Make(c.type, u"A", GetRootNode());
        CXmlElement atDefault;
        node.As<CNode>()->SaveProperties(&atDefault);
        // A value that still has its default is left out of the file.
        EXPECT_EQ(atDefault.FindAttribute(u"Value"), nullptr);

        ASSERT_TRUE(ValueOf(node)->SetFromString(c.text));
        CXmlElement saved;
        node.As<CNode>()->SaveProperties(&saved);
        const CMarkupText* written = saved.FindAttribute(u"Value");
        ASSERT_NE(written, nullptr);

        CHandle copy = Make(c.type, u"B", GetRootNode());
        int touches = 0;
        // Set before loading, so that the one touch expected below is the one caused by the value
        // read in.
        copy.As<CNode>()->SetChangeCallback(&ValueNodeCountTouch, &touches);
        EXPECT_TRUE(copy.As<CNode>()->LoadProperties(&saved));
        // The loaded value is compared with the original and not with the text of the table, as
        // the written form may differ from what was typed.
        EXPECT_EQ(Text(ValueOf(copy)), Text(ValueOf(node)));
        EXPECT_EQ(touches, 1);
    }
}

TEST_F(ValueNodeTest, ABufferIsNeitherSavedNorCopied)
{
    CHandle buffer = Make(u"Buffer", u"Buffer", GetRootNode());
    buffer.As<CBuffer>()->ValueProperty().Set(std::vector<uint8_t>{1, 2, 3});
    CXmlElement saved;
    buffer.As<CNode>()->SaveProperties(&saved);
    EXPECT_EQ(saved.FindAttribute(u"Value"), nullptr);
    // Looks for child elements as well, so the bytes cannot have been stored in another place of
    // the saved element.
    EXPECT_TRUE(saved.GetChildren().empty());

    CHandle place = Make(u"Group", u"Place", GetRootNode());
    CHandle copy;
    buffer.As<CNode>()->Clone(copy, place, CName(u"copy"), false, true);
    ASSERT_TRUE(copy.IsAlive());
    // The clone has a Value of its own, but it is empty: the three bytes stay with the original.
    EXPECT_EQ(copy.As<CBuffer>()->ValueProperty().GetElementCount(), 0u);
}

TEST_F(ValueNodeTest, ClonesTakeTheValuesOfCopiedProperties)
{
    CHandle number = Make(u"F32", u"Number", GetRootNode());
    number.As<CF32>()->ValueProperty().Set(2.5f);
    // Placed below the number, so that one Clone call has to carry a child and its list along with
    // the node.
    CHandle list = Make(u"U32:Vector", u"List", number);
    list.As<CU32Vector>()->ValueProperty().Set(std::vector<uint32_t>{4, 5});
    CHandle place = Make(u"Group", u"Place", GetRootNode());
    CHandle copy;
    number.As<CNode>()->Clone(copy, place, CName(u"copy"), false, true);
    ASSERT_TRUE(copy.IsAlive());
    EXPECT_EQ(copy.As<CF32>()->ValueProperty().Get(), 2.5f);
    CHandle copiedList = copy.As<CNode>()->FindChild(CName(u"List"));
    ASSERT_TRUE(copiedList.IsAlive());
    EXPECT_EQ(copiedList.As<CU32Vector>()->ValueProperty().Get(), (std::vector<uint32_t>{4, 5}));
}

TEST_F(ValueNodeTest, APathReadFromANodeFileResolvesToAnyNode)
{
    // Neither a group nor a value node: the path accepts a target of another type too.
    CHandle target = Make(u"Timer:Once", u"Target", GetRootNode());
    CHandle path = Make(u"Path", u"Path", GetRootNode());
    CXmlElement element;
    element.AddAttribute(u"Value", u"/Target");
    ASSERT_TRUE(path.As<CNode>()->LoadProperties(&element));
    EXPECT_EQ(path.As<CPath>()->ValueProperty().GetTargetNode().Get(), target.Get());
    // Looking up the child named Path gives the node it points to, not the Path node itself.
    EXPECT_EQ(FindChildResolved(GetRootNode().As<CNode>(), CName(u"Path")).Get(), target.Get());

    CXmlElement saved;
    path.As<CNode>()->SaveProperties(&saved);
    ASSERT_NE(saved.FindAttribute(u"Value"), nullptr);
    // The link is written back as the text it was read from, not as something derived from the
    // resolved node.
    EXPECT_EQ(*saved.FindAttribute(u"Value"), u"/Target");
}

TEST_F(ValueNodeTest, AnEnumerationComesBackWithTheOptionItWasSavedWith)
{
    CHandle node = Make(u"Enumeration", u"E", GetRootNode());
    CEnumeration* e = node.As<CEnumeration>();
    e->OptionsProperty().Set(StringVector{u"Low", u"Mid", u"High"});
    e->ValueProperty().SetIndex(2);
    CXmlElement saved;
    e->SaveProperties(&saved);
    ASSERT_NE(saved.FindAttribute(u"Value"), nullptr);
    ASSERT_NE(saved.FindAttribute(u"Enumeration"), nullptr);

    CHandle copy = Make(u"Enumeration", u"Copy", GetRootNode());
    // This cursor has no options at all, so the index is the one thing it can take over.
    CProbe* probe =
        MakeProbeWith(u"P", copy, std::make_unique<CPropertyEnumeration>(u"Cursor", 0u, nullptr, 7u));
    // The copy has no options of its own yet. Both index 2 and the text High have to come from the
    // loaded element, although Value stands before the options among the properties.
    ASSERT_TRUE(copy.As<CNode>()->LoadProperties(&saved));
    CEnumeration* c = copy.As<CEnumeration>();
    EXPECT_EQ(c->ValueProperty().GetIndex(), 2u);
    EXPECT_EQ(std::u16string(c->ValueProperty().GetValueText()), u"High");
    EXPECT_EQ(static_cast<EnumerationValue*>(probe->cursor->GetValue())->index, 2u);

    // A file that sets only the index text reads it against the options the node has.
    CXmlElement valueOnly;
    valueOnly.AddAttribute(u"Value", u"Mid");
    ASSERT_TRUE(c->LoadProperties(&valueOnly));
    // Mid is option 1 of the list loaded before. The second element has no Enumeration attribute,
    // and the node keeps the options it had.
    EXPECT_EQ(c->ValueProperty().GetIndex(), 1u);
}

// ---- List data ------------------------------------------------------------------------------

/// Eight bytes of other data, then four F32x2 elements (0,1) (2,3) (4,5) (6,7).
std::vector<uint8_t> MakeF32x2File()
{
    // 40 bytes in all: 8 of filler, then 4 elements of two 4-byte floats. Number i lies at offset
    // 8 + 4 * i, so the last one, 7, takes bytes 36 to 39.
    std::vector<uint8_t> bytes(8 + 4 * 8, 0xAB);
    for (int i = 0; i < 8; ++i)
    {
        const float f = static_cast<float>(i);
        std::memcpy(&bytes[8 + 4 * i], &f, 4);
    }
    return bytes;
}

TEST_F(ValueNodeTest, DeferredListDataStaysInTheFileUntilItIsRead)
{
    const std::vector<uint8_t> file = MakeF32x2File();
    CHandle node = Make(u"F32x2:Vector", u"V", GetRootNode());
    CPropertyF32X2Vector& value = node.As<CF32x2Vector>()->ValueProperty();
    // Has to be set before the data is assigned, since it decides whether the stream is read now
    // or later.
    value.AddFlags(PropertyFlagDeferred);
    int touches = 0;
    node.As<CNode>()->SetChangeCallback(&ValueNodeCountTouch, &touches);
    {
        // The reader is gone before the first element is read, so a pending list must not rely on
        // this object. The bytes it reads from stay until the test ends.
        CMemoryReader reader(file.data(), file.size());
        EXPECT_TRUE(value.SetFromStream(&reader, 8, 32));
    }
    EXPECT_EQ(touches, 1) << "a pending list is a new value";
    EXPECT_TRUE(value.IsPending());
    // While the list is pending it looks empty: the count is 0 and there is no element to point
    // to. Code that needs the data has to look at IsPending or ask for the bytes.
    EXPECT_EQ(value.GetElementCount(), 0u);
    EXPECT_EQ(value.GetElement(0), nullptr);

    F32X2 slice[2] = {};
    // Reads two elements from element 1 on, which are (2,3) and (4,5), straight into the caller's
    // array.
    EXPECT_TRUE(value.ReadElements(slice, 1, 2));
    EXPECT_EQ(slice[0].x, 2.0f);
    EXPECT_EQ(slice[1].y, 5.0f);
    EXPECT_TRUE(value.IsPending()) << "a slice does not load the list";

    ByteVector bytes;
    // Asking for all bytes loads the list: 32 bytes make 4 elements, which are then reachable one
    // by one.
    EXPECT_TRUE(value.GetAsBytes(bytes));
    EXPECT_EQ(bytes.size(), 32u);
    ASSERT_EQ(value.GetElementCount(), 4u);
    EXPECT_FALSE(value.IsPending());
    EXPECT_EQ(static_cast<F32X2*>(value.GetElement(3))->y, 7.0f);
    EXPECT_EQ(value.GetElement(4), nullptr);
    // The component comes first and the element second: component 1 of element 2, (4,5), is 5.
    EXPECT_EQ(*static_cast<float*>(value.GetComponent(1, 2)), 5.0f);
}

TEST_F(ValueNodeTest, ListsReadFromAStreamAreNotifiedAlsoWhenTheReadFails)
{
    const std::vector<uint8_t> file = MakeF32x2File();
    CHandle node = Make(u"F32x2:Vector", u"V", GetRootNode());
    CPropertyF32X2Vector& value = node.As<CF32x2Vector>()->ValueProperty();
    int touches = 0;
    node.As<CNode>()->SetChangeCallback(&ValueNodeCountTouch, &touches);
    CMemoryReader reader(file.data(), file.size());

    // 16 bytes from offset 8 are the two elements (0,1) and (2,3), so the filler in front is
    // skipped.
    EXPECT_TRUE(value.SetFromStream(&reader, 8, 16));
    EXPECT_EQ(value.GetElementCount(), 2u);
    EXPECT_EQ(value.Get()[1].x, 2.0f);
    EXPECT_EQ(touches, 1);

    // Past the end of the data: refused, the list is left empty, and still announced.
    EXPECT_FALSE(value.SetFromStream(&reader, 16, 64));
    EXPECT_EQ(value.GetElementCount(), 0u);
    EXPECT_EQ(touches, 2);

    // Fills the list again, so that the empty read that follows has storage to release.
    EXPECT_TRUE(value.SetFromStream(&reader, 8, 16));
    EXPECT_TRUE(value.SetFromStream(&reader, 0, 0));
    EXPECT_EQ(value.GetElementCount(), 0u);
    EXPECT_EQ(value.GetStored().capacity(), 0u) << "an empty list releases its storage";
    // Four assignments give four touches, the refused one and the empty one included.
    EXPECT_EQ(touches, 4);
}
} // namespace
