// Function nodes compute `Value` lazily from their `Input` links with one named operator: input
// changes only mark the value dirty, a read or "Function:Evaluate" runs the operator, and an
// unchanged result is not announced.
#include "engine/nodes/value/Function.h"

#include "engine/core/Convert.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Random.h"
#include "engine/nodes/NodeFactories.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The cursor has to accept pushed values, unlike a function node's own `Value`, which the first
// test expects to carry just the copied flag among the low three bits.
constexpr uint32_t kCopiedPush = PropertyFlagCopied | PropertyFlagAcceptsValues;

/// A child whose `Cursor` (of the type a test gives) counts the values pushed into it.
class CProbe : public CNode
{
public:
    explicit CProbe(const char16_t* name) : CNode(name) {}
    // The node knows the cursor by raw pointer, and members are destroyed before the base class,
    // so the property is taken out here while it still exists. The cursor is null if `SetCursor`
    // was never called.
    ~CProbe() override
    {
        if (cursor != nullptr)
            RemoveProperty(cursor.get());
    }
    // The probe owns the property and the node only gets its address. Call it once per probe:
    // replacing the cursor would free the old property without a `RemoveProperty`.
    void SetCursor(std::unique_ptr<CProperty> property)
    {
        cursor = std::move(property);
        AddProperty(cursor.get());
    }
    // Changes of the cursor are counted and stop here; those of other properties go on to `CNode`.
    // A test can therefore compare `changes` directly with the number of announcements it expects.
    void OnPropertyChanged(CProperty* property) override
    {
        if (property == cursor.get())
        {
            ++changes;
            return;
        }
        CNode::OnPropertyChanged(property);
    }
    std::unique_ptr<CProperty> cursor;
    int changes = 0;
};

// A factory receives nothing but the name, so the probe starts without a cursor and
// `FunctionTest::Probe` adds one of the right type afterwards.
CNode* MakeProbe(const char16_t* name)
{
    return new CProbe(name);
}

class FunctionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        for (const char16_t* type : {u"Bool", u"S32", u"F32", u"F32x2", u"F32x3", u"F32x4", u"String", u"F32:Function",
                                     u"F32x2:Function", u"F32x3:Function", u"F32x4:Function", u"Bool:Function",
                                     u"String:Function"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
        RegisterNodeType(u"Probe", u"", &MakeProbe, false);
    }
    // The fixture's handles are let go before the tree is destroyed, so no entry of `m_Held` still
    // refers to a node during or after the teardown.
    void TearDown() override
    {
        for (CHandle& h : m_Held)
            h.Release();
        DestroyEngineTree();
    }
    // Creates the node directly under the root, which is why links in the tests read
    // "/Name.Value". `T` must be the class that `type` creates. The returned pointer owns nothing;
    // the handle kept in `m_Held` stands for it until `TearDown`.
    template <class T>
    T* Make(const char16_t* type, const char16_t* name)
    {
        CHandle node = CreateNode(CName(type), CName(name), GetRootNode());
        m_Held.push_back(node);
        return node.As<T>();
    }
    // Replaces the whole list of links instead of adding to it; the test of missing operands
    // relies on this when it relinks one node several times. The vector is there to give
    // `SetLinkTexts` a contiguous array and a count.
    template <class T>
    void Inputs(T* fn, std::initializer_list<const char16_t*> links)
    {
        std::vector<const char16_t*> texts(links);
        fn->InputProperty().SetLinkTexts(texts.data(), texts.size());
    }
    CF32* F32(const char16_t* name, float value)
    {
        CF32* node = Make<CF32>(u"F32", name);
        node->ValueProperty().Set(value);
        return node;
    }
    CF32x3* F32x3Node(const char16_t* name, F32X3 value)
    {
        CF32x3* node = Make<CF32x3>(u"F32x3", name);
        node->ValueProperty().Set(value);
        return node;
    }
    // Runs the operator even when the value is clean, which a plain read does not do. The node is
    // passed as both node arguments of the event.
    static void Evaluate(CNode* node) { SendEvent(u"Function:Evaluate", node, node); }
    // Creates the probe as a child of `parent`, not of the root, because a function node announces
    // its value to a child's `Cursor`. The cursor's type should fit the parent's value type.
    CProbe* Probe(CNode* parent, std::unique_ptr<CProperty> cursor)
    {
        CHandle node = CreateNode(CName(u"Probe"), CName(u"Probe"), parent->GetHandle());
        m_Held.push_back(node);
        CProbe* probe = node.As<CProbe>();
        probe->SetCursor(std::move(cursor));
        return probe;
    }

    std::vector<CHandle> m_Held;
};

// ---- The mechanism --------------------------------------------------------------------------------

TEST_F(FunctionTest, PropertiesComeInOrderAndValueIsNeitherSavedNorPushedInto)
{
    CF32Function* fn = Make<CF32Function>(u"F32:Function", u"Fn");
    std::vector<std::u16string> names;
    for (const CHandle& p : fn->GetProperties())
        names.push_back(p.As<CProperty>()->GetName());
    // Only the end of the list is compared, so properties that come before `Value` may vary
    // without breaking the test.
    const std::vector<std::u16string> tail = {u"Value",    u"Input",    u"InputState",      u"Evaluate",
                                              u"Function", u"Rounding", u"RoundingDecimals"};
    // Must stop the test on failure: with fewer names than `tail` has, `names.end() - tail.size()`
    // would point before the start of the vector.
    ASSERT_GE(names.size(), tail.size());
    EXPECT_EQ(std::vector<std::u16string>(names.end() - tail.size(), names.end()), tail);
    // Masks the low three flag bits, so the check fails if either of the others is set beside the
    // copied flag.
    EXPECT_EQ(fn->ValueProperty().GetFlags() & 0x7u, PropertyFlagCopied);
    EXPECT_TRUE(fn->InputStateProperty().Get());
    EXPECT_EQ(std::u16string(fn->FunctionProperty().GetValueText()), u"None");

    // A Bool function has no rounding, so looking up the property gives a null handle, while the
    // flags of `Value` follow the same rule as for F32.
    CBoolFunction* logic = Make<CBoolFunction>(u"Bool:Function", u"Logic");
    EXPECT_TRUE(logic->GetProperty(u"Rounding").IsNull());
    EXPECT_EQ(logic->ValueProperty().GetFlags() & 0x7u, PropertyFlagCopied);
}

// Only `second` is read, and that read pulls `first` along: A = 2 gives -2, then 1 - (-2) = 3.
// With A = 5 it is -5, then 6. The dirty flags are checked before the read because the read clears
// them.
TEST_F(FunctionTest, AnInputChangeOnlyMarksDirtyAndTheReadEvaluatesThroughAChain)
{
    CF32* a = F32(u"A", 2.0f);
    CF32Function* first = Make<CF32Function>(u"F32:Function", u"First");
    first->FunctionProperty().SetIndex(2); // Negate
    Inputs(first, {u"/A.Value"});
    CF32Function* second = Make<CF32Function>(u"F32:Function", u"Second");
    second->FunctionProperty().SetIndex(6); // OneMinus
    Inputs(second, {u"/First.Value"});
    EXPECT_FLOAT_EQ(second->ValueProperty().Get(), 3.0f);

    a->ValueProperty().Set(5.0f);
    EXPECT_TRUE(first->ValueProperty().IsDirty());
    EXPECT_TRUE(second->ValueProperty().IsDirty());
    EXPECT_FLOAT_EQ(second->ValueProperty().Get(), 6.0f);
    EXPECT_FALSE(second->ValueProperty().IsDirty());
}

TEST_F(FunctionTest, ADisabledNodeKeepsItsValueAndEnablingMarksItDirty)
{
    CF32* a = F32(u"A", 2.0f);
    CF32Function* fn = Make<CF32Function>(u"F32:Function", u"Fn");
    fn->FunctionProperty().SetIndex(2);
    Inputs(fn, {u"/A.Value"});
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), -2.0f);

    // While disabled, the node ignores both the input change and the event, so -2 stays although A
    // is now 7.
    fn->SetState(kStateDisabled);
    a->ValueProperty().Set(7.0f);
    EXPECT_FALSE(fn->ValueProperty().IsDirty());
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), -2.0f);
    Evaluate(fn);
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), -2.0f);

    // Enabling has to mark the value dirty, since the change to 7 was missed while the node was
    // disabled; the next read then catches up with -7.
    fn->SetState(kStateEnabled);
    EXPECT_TRUE(fn->ValueProperty().IsDirty());
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), -7.0f);
}

// Left adds A and Right while Right reads Left, so evaluating either one leads back to itself. The
// test asks only that the reads return and give finite numbers; the exact values are left open
// because they depend on where the ring is entered.
TEST_F(FunctionTest, NodesReadingEachOtherInARingStillSettle)
{
    F32(u"A", 1.0f);
    CF32Function* left = Make<CF32Function>(u"F32:Function", u"Left");
    CF32Function* right = Make<CF32Function>(u"F32:Function", u"Right");
    left->FunctionProperty().SetIndex(16);
    right->FunctionProperty().SetIndex(16);
    Inputs(left, {u"/A.Value", u"/Right.Value"});
    Inputs(right, {u"/Left.Value"});
    EXPECT_TRUE(std::isfinite(right->ValueProperty().Get()));
    EXPECT_TRUE(std::isfinite(left->ValueProperty().Get()));
}

TEST_F(FunctionTest, InputsOfOtherTypesAndSingleComponentsAreConverted)
{
    CS32* count = Make<CS32>(u"S32", u"Count");
    count->ValueProperty().Set(4);
    CBool* flag = Make<CBool>(u"Bool", u"Flag");
    // Writing through `GetStored` changes the storage without telling anyone, so `NotifyChanged`
    // must follow for linked nodes to learn of it.
    flag->ValueProperty().GetStored() = 1;
    flag->ValueProperty().NotifyChanged();
    F32x3Node(u"V", F32X3{10.0f, 20.0f, 30.0f});
    CF32Function* fn = Make<CF32Function>(u"F32:Function", u"Fn");
    fn->FunctionProperty().SetIndex(16); // Add
    // The integer 4, the flag as 1 and the y component 20 add up to 25; x and z of V must not take
    // part.
    Inputs(fn, {u"/Count.Value", u"/Flag.Value", u"/V.Value.y"});
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), 25.0f);
}

// ---- F32:Function ---------------------------------------------------------------------------------

TEST_F(FunctionTest, F32OperatorsComputeFromTheirInputs)
{
    CF32* a = F32(u"A", 0.0f);
    CF32* b = F32(u"B", 0.0f);
    CF32* c = F32(u"C", 0.0f);
    CF32Function* fn = Make<CF32Function>(u"F32:Function", u"Fn");
    Inputs(fn, {u"/A.Value", u"/B.Value", u"/C.Value"});
    // All three inputs stay linked for every row, so operators with fewer operands must ignore the
    // rest. SmoothStep needs a second input but not its value: 0.25² · (3 - 2 · 0.25) = 0.15625
    // despite the 99. Round takes halves upwards, so -2.5 gives -2. Discretize cuts towards zero:
    // 0.37 · 4 = 1.48 becomes 1, then 1 / 4 = 0.25. Sub and Div fold from the left: 10 - 3 - 2 = 5
    // and 24 / 3 / 2 = 4.
    const struct
    {
        const char* name;
        uint32_t op;
        float x0, x1, x2;
        float expected;
    } cases[] = {
        {"None", 0, 1, 2, 3, 0},
        {"Negate", 2, 2, 0, 0, -2},
        {"Floor", 3, -1.5f, 0, 0, -2},
        {"Round", 4, 2.5f, 0, 0, 3},
        {"Round down", 4, -2.5f, 0, 0, -2},
        {"OneMinus", 6, 0.25f, 0, 0, 0.75f},
        {"Sin", 7, 0.5f, 0, 0, std::sin(0.5f)},
        {"Cos", 8, 0.5f, 0, 0, std::cos(0.5f)},
        {"Abs", 9, -3, 0, 0, 3},
        {"SmoothStep", 10, 0.25f, 99, 0, 0.15625f},
        {"Discretize", 11, 0.37f, 4, 0, 0.25f},
        {"Discretize negative", 11, -0.37f, 4, 0, -0.25f},
        {"Pow", 12, 2, 3, 0, 8},
        {"Mix", 13, 0, 10, 0.25f, 2.5f},
        {"Clamp above", 14, 5, 0, 3, 3},
        {"Clamp below", 14, -1, 0, 3, 0},
        {"Normalize", 15, 2, 4, 3, 0.5f},
        {"Add", 16, 2, 3, 4, 9},
        {"Sub", 17, 10, 3, 2, 5},
        {"Mult", 18, 2, 3, 4, 24},
        {"Div", 19, 24, 3, 2, 4},
        {"Min", 20, 5, -1, 3, -1},
        {"Max", 21, 5, -1, 3, 5},
        {"Div by zero", 19, 1, 0, 1, INFINITY},
    };
    for (const auto& k : cases)
    {
        // These sets only mark the function dirty, so no mixture of old and new operands is
        // computed; the single read below sees the finished row.
        a->ValueProperty().Set(k.x0);
        b->ValueProperty().Set(k.x1);
        c->ValueProperty().Set(k.x2);
        fn->FunctionProperty().SetIndex(k.op);
        EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), k.expected) << k.name;
    }
}

// C is disabled but still linked. With `InputState` on, as it is by default, the sum is 2 + 3 = 5;
// with it off, C counts again and the sum is 9.
TEST_F(FunctionTest, FoldingLeavesOutDisabledInputsOnlyWithInputState)
{
    F32(u"A", 2.0f);
    F32(u"B", 3.0f);
    CF32* c = F32(u"C", 4.0f);
    c->SetState(kStateDisabled);
    CF32Function* fn = Make<CF32Function>(u"F32:Function", u"Fn");
    fn->FunctionProperty().SetIndex(16);
    Inputs(fn, {u"/A.Value", u"/B.Value", u"/C.Value"});
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), 5.0f);
    fn->InputStateProperty().GetStored() = 0;
    fn->InputStateProperty().NotifyChanged();
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), 9.0f);
}

// When every input is left out, the F32 node keeps its last result, but a vector node falls to
// zero. Both nodes first compute something nonzero, so neither outcome can be mistaken for a
// starting value.
TEST_F(FunctionTest, FoldingOverOnlyDisabledInputsKeepsF32AndZeroesVectors)
{
    CF32* a = F32(u"A", 2.0f);
    CF32Function* fn = Make<CF32Function>(u"F32:Function", u"Fn");
    fn->FunctionProperty().SetIndex(16);
    Inputs(fn, {u"/A.Value"});
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), 2.0f);

    CF32x3* v = F32x3Node(u"V", F32X3{1, 2, 3});
    CF32x3Function* vec = Make<CF32x3Function>(u"F32x3:Function", u"Vec");
    vec->FunctionProperty().SetIndex(13);
    Inputs(vec, {u"/V.Value"});
    EXPECT_FLOAT_EQ(vec->ValueProperty().Get().z, 3.0f);

    a->SetState(kStateDisabled);
    v->SetState(kStateDisabled);
    // The events force a run, so the 2 read below is what the operator left in place and not
    // merely a value nobody recomputed.
    Evaluate(fn);
    Evaluate(vec);
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), 2.0f);
    const F32X3 zero = vec->ValueProperty().Get();
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);
}

TEST_F(FunctionTest, MissingOrUnboundOperandsChangeNothing)
{
    F32(u"A", 0.25f);
    CF32Function* fn = Make<CF32Function>(u"F32:Function", u"Fn");
    // The 7 is a marker: as long as an operand is absent or its link finds no node, evaluation
    // must leave it untouched.
    fn->ValueProperty().Set(7.0f);
    fn->FunctionProperty().SetIndex(10); // SmoothStep needs two inputs
    Inputs(fn, {u"/A.Value"});
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), 7.0f);
    Inputs(fn, {u"/A.Value", u"/Missing.Value"});
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), 7.0f);
    fn->FunctionProperty().SetIndex(2);
    Inputs(fn, {u"/Missing.Value"});
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), 7.0f);
    // The same link given twice counts as two operands, which is enough for SmoothStep to run at
    // last; only the first one's 0.25 shapes the result.
    Inputs(fn, {u"/A.Value", u"/A.Value"});
    fn->FunctionProperty().SetIndex(10);
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), 0.15625f);
}

// The first read adds 2 to the initial 0 and the two events make it 4 and then 6. The read after
// them finds a clean value and adds nothing. With a zero input the sum does not change, and an
// unchanged result leaves the value dirty even after the read.
TEST_F(FunctionTest, CounterAddsAtEveryEvaluationAndZeroLeavesItDirty)
{
    CF32* a = F32(u"A", 2.0f);
    CF32Function* fn = Make<CF32Function>(u"F32:Function", u"Fn");
    fn->FunctionProperty().SetIndex(5);
    Inputs(fn, {u"/A.Value"});
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), 2.0f);
    Evaluate(fn);
    Evaluate(fn);
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), 6.0f);

    a->ValueProperty().Set(0.0f);
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), 6.0f);
    EXPECT_TRUE(fn->ValueProperty().IsDirty());
}

TEST_F(FunctionTest, RandomDrawsOnEveryDirtyReadAndEveryEvaluateEvent)
{
    CF32Function* fn = Make<CF32Function>(u"F32:Function", u"Fn");
    // Draws the expected numbers first, then seeds again with the same number so that the node
    // receives the same sequence. Anything else that drew in between would shift the results.
    SetRandomSeed(12345);
    const float first = static_cast<float>(NextRandom()) / 65535.0f;
    const float second = static_cast<float>(NextRandom()) / 65535.0f;
    const float third = static_cast<float>(NextRandom()) / 65535.0f;
    SetRandomSeed(12345);
    fn->FunctionProperty().SetIndex(1);
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), first);
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), first); // clean: no new draw
    fn->InputStateProperty().NotifyChanged();          // marks dirty
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), second);
    // The event takes the third draw and leaves the value clean, so the read that follows does not
    // take a fourth.
    Evaluate(fn);
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), third);
}

TEST_F(FunctionTest, RoundingRunsAfterTheOperator)
{
    CF32* a = F32(u"A", 0.0f);
    CF32Function* fn = Make<CF32Function>(u"F32:Function", u"Fn");
    fn->FunctionProperty().SetIndex(16); // Add of one input: the input itself
    Inputs(fn, {u"/A.Value"});
    // Mode 0 leaves the result alone, 1 rounds to the nearest at the given decimals, 2 rounds up
    // and 3 rounds down. Mode 1 takes halves away from zero, so -2.5 gives -3 where the F32 Round
    // operator gives -2. Asking for 9 decimals gives the result for 6.
    const struct
    {
        uint32_t rounding;
        uint32_t decimals;
        float input;
        float expected;
    } cases[] = {
        {0, 0, 1.23456f, 1.23456f}, {1, 2, 1.23456f, 1.23f}, {1, 0, 2.5f, 3.0f},  {1, 0, -2.5f, -3.0f},
        {2, 0, 1.2f, 2.0f},         {3, 0, -1.2f, -2.0f},    {1, 9, 0.1234567f, 0.123457f},
    };
    for (const auto& k : cases)
    {
        fn->RoundingDecimalsProperty().Set(k.decimals);
        fn->RoundingProperty().SetIndex(k.rounding);
        a->ValueProperty().Set(k.input);
        EXPECT_FLOAT_EQ(fn->ValueProperty().Get(), k.expected) << k.rounding << " " << k.decimals << " " << k.input;
    }
}

TEST_F(FunctionTest, RoundToDecimalsRoundsHalfAwayFromZero)
{
    // 0.125 to two decimals is 12.5 hundredths, which goes to 13 and so to 0.13. The last row
    // passes the largest `uint32_t` and still expects six decimals, so the count has to be capped
    // before it is used to scale the number.
    const struct
    {
        float x;
        uint32_t n;
        float expected;
    } cases[] = {{1.23456f, 2, 1.23f}, {-1.235f, 2, -1.24f}, {2.5f, 0, 3.0f}, {-2.5f, 0, -3.0f},
                 {0.125f, 2, 0.13f}, {0.1234567f, 4294967295u, 0.123457f}};
    for (const auto& k : cases)
        EXPECT_FLOAT_EQ(RoundToDecimals(k.x, k.n), k.expected) << k.x << " " << k.n;
}

// ---- Vector functions -----------------------------------------------------------------------------

TEST_F(FunctionTest, F32x3OperatorsComputePerComponent)
{
    CF32x3* a = F32x3Node(u"A", F32X3{});
    CF32x3* b = F32x3Node(u"B", F32X3{});
    CF32x3* t = F32x3Node(u"T", F32X3{});
    CF32x3Function* fn = Make<CF32x3Function>(u"F32x3:Function", u"Fn");
    Inputs(fn, {u"/A.Value", u"/B.Value", u"/T.Value"});
    // Operator numbers belong to each node type: Add is 13 here but 16 for F32. Round takes halves
    // away from zero, so -2.5 gives -3. Length writes √(4 + 9 + 36) = 7 into x and zeroes the
    // rest. Perp is the normalized cross product: (0, 0, 6) becomes (0, 0, 1). Dot normalizes its
    // operands too, so (1, 0, 0) with (1, 1, 0) gives 1/√2. Mix works as a + (b - a) · t, so x is
    // 1 + 10 · 0.5 = 6.
    const struct
    {
        const char* name;
        uint32_t op;
        F32X3 a, b, t;
        F32X3 expected;
    } cases[] = {
        {"None", 0, {1, 2, 3}, {}, {}, {0, 0, 0}},
        {"Negate", 2, {1, -2, 3}, {}, {}, {-1, 2, -3}},
        {"Floor", 3, {1.5f, -1.5f, 2}, {}, {}, {1, -2, 2}},
        {"Round", 4, {1.5f, -2.5f, 0.4f}, {}, {}, {2, -3, 0}},
        {"Abs", 5, {-1, 2, -3}, {}, {}, {1, 2, 3}},
        {"Length", 6, {2, 3, 6}, {}, {}, {7, 0, 0}},
        {"Normalize", 7, {0, 3, 4}, {}, {}, {0, 0.6f, 0.8f}},
        {"Populate", 8, {5, 1, 2}, {}, {}, {5, 5, 5}},
        {"Perp", 9, {2, 0, 0}, {0, 3, 0}, {}, {0, 0, 1}},
        {"Dot", 10, {1, 0, 0}, {1, 1, 0}, {}, {std::sqrt(0.5f), 0, 0}},
        {"Mix", 11, {1, 2, 3}, {11, 22, 33}, {0.5f, 0.5f, 0.5f}, {6, 12, 18}},
        {"Clamp", 12, {5, -5, 1}, {0, 0, 0}, {2, 2, 2}, {2, 0, 1}},
        {"Add", 13, {1, 2, 3}, {10, 20, 30}, {100, 200, 300}, {111, 222, 333}},
        {"Sub", 14, {100, 100, 100}, {1, 2, 3}, {10, 20, 30}, {89, 78, 67}},
        {"Mult", 15, {1, 2, 3}, {2, 2, 2}, {3, 1, 0}, {6, 4, 0}},
        {"Div", 16, {12, 8, 1}, {2, 2, 2}, {3, 1, 0}, {2, 4, INFINITY}},
        {"Min", 17, {1, 5, 3}, {2, 0, 9}, {3, 4, -1}, {1, 0, -1}},
        {"Max", 18, {1, 5, 3}, {2, 0, 9}, {3, 4, -1}, {3, 5, 9}},
    };
    for (const auto& k : cases)
    {
        a->ValueProperty().Set(k.a);
        b->ValueProperty().Set(k.b);
        t->ValueProperty().Set(k.t);
        fn->FunctionProperty().SetIndex(k.op);
        const F32X3 v = fn->ValueProperty().Get();
        EXPECT_FLOAT_EQ(v.x, k.expected.x) << k.name;
        EXPECT_FLOAT_EQ(v.y, k.expected.y) << k.name;
        EXPECT_FLOAT_EQ(v.z, k.expected.z) << k.name;
    }
}

TEST_F(FunctionTest, F32x2PerpRoundAndRandomFollowTheirOwnRules)
{
    CF32x2* a = Make<CF32x2>(u"F32x2", u"A");
    a->ValueProperty().Set(F32X2{3, 4});
    CF32x2Function* fn = Make<CF32x2Function>(u"F32x2:Function", u"Fn");
    Inputs(fn, {u"/A.Value"});
    // With two components, Perp needs a single input: (3, 4) turns into (4, -3) and is divided by
    // its length 5.
    fn->FunctionProperty().SetIndex(9);
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get().x, 0.8f);
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get().y, -0.6f);

    // Halves go upwards here as for F32, so -2.5 gives -2, while an F32x3 node gives -3 for the
    // same number.
    a->ValueProperty().Set(F32X2{-2.5f, 2.5f});
    fn->FunctionProperty().SetIndex(4);
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get().x, -2.0f);
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get().y, 3.0f);

    SetRandomSeed(99);
    const float first = static_cast<float>(NextRandom()) / 65535.0f;
    const float second = static_cast<float>(NextRandom()) / 65535.0f;
    SetRandomSeed(99);
    fn->FunctionProperty().SetIndex(1);
    // Y takes the first draw and x the second. Reading y already evaluates both components, so the
    // read of x finds a clean value and draws nothing more.
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get().y, first);
    EXPECT_FLOAT_EQ(fn->ValueProperty().Get().x, second);
}

TEST_F(FunctionTest, F32x4KeepsWOutOfThePerComponentOperators)
{
    CF32x4* a = Make<CF32x4>(u"F32x4", u"A");
    a->ValueProperty().Set(F32X4{1.5f, 2.5f, 3.5f, 4.5f});
    CF32x4Function* fn = Make<CF32x4Function>(u"F32x4:Function", u"Fn");
    // The 9 in w marks the component the operators should leave alone; A's own w is 4.5, so a
    // Floor that reached it would show as 4.
    fn->ValueProperty().Set(F32X4{0, 0, 0, 9});
    Inputs(fn, {u"/A.Value"});
    fn->FunctionProperty().SetIndex(3); // Floor
    F32X4 v = fn->ValueProperty().Get();
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 3.0f);
    EXPECT_EQ(v.w, 9.0f);

    // Length does take w into account, √(1 + 1 + 1 + 1) = 2, yet it writes only x, y and z, so the
    // marker in w survives until Negate overwrites it.
    a->ValueProperty().Set(F32X4{1, 1, 1, 1});
    fn->FunctionProperty().SetIndex(6); // Length over all four, into x
    v = fn->ValueProperty().Get();
    EXPECT_FLOAT_EQ(v.x, 2.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.w, 9.0f);

    fn->FunctionProperty().SetIndex(2); // Negate spans all four
    EXPECT_EQ(fn->ValueProperty().Get().w, -1.0f);
}

// ---- Bool:Function --------------------------------------------------------------------------------

TEST_F(FunctionTest, BoolOperatorsComputeFromTheirInputs)
{
    CF32* a = F32(u"A", 0);
    CF32* b = F32(u"B", 0);
    CF32* c = F32(u"C", 0);
    CBoolFunction* fn = Make<CBoolFunction>(u"Bool:Function", u"Fn");
    Inputs(fn, {u"/A.Value", u"/B.Value", u"/C.Value"});
    // Equal holds only if all inputs agree, and NotEqual is true as soon as one differs. The
    // ordering operators compare the first input with each of the others, not neighbour with
    // neighbour: 5, 3, 4 passes Greater because 5 > 3 and 5 > 4, although 3 > 4 is false.
    const struct
    {
        const char* name;
        uint32_t op;
        float x0, x1, x2;
        bool expected;
    } cases[] = {
        {"None", 0, 1, 1, 1, false},          {"Negate", 2, 1, 0, 0, false},
        {"Negate zero", 2, 0, 0, 0, true},    {"Odd", 3, 3, 0, 0, true},
        {"Even", 3, 4, 0, 0, false},          {"Equal", 4, 2, 2, 2, true},
        {"Equal differs", 4, 2, 2, 3, false}, {"NotEqual", 5, 2, 2, 3, true},
        {"Or", 6, 0, 0, 1, true},             {"Or none", 6, 0, 0, 0, false},
        {"And", 7, 1, 1, 1, true},            {"And one off", 7, 1, 0, 1, false},
        {"Greater", 8, 5, 3, 4, true},        {"Greater fails", 8, 5, 3, 6, false},
        {"GreaterEqual", 9, 5, 5, 4, true},   {"Less", 10, 1, 2, 3, true},
        {"Less fails", 10, 1, 2, 1, false},   {"LessEqual", 11, 1, 1, 3, true},
    };
    for (const auto& k : cases)
    {
        a->ValueProperty().Set(k.x0);
        b->ValueProperty().Set(k.x1);
        c->ValueProperty().Set(k.x2);
        fn->FunctionProperty().SetIndex(k.op);
        EXPECT_EQ(fn->ValueProperty().Get(), k.expected) << k.name;
    }
}

TEST_F(FunctionTest, OddCountsNegativeNumbers)
{
    CS32* a = Make<CS32>(u"S32", u"A");
    CBoolFunction* fn = Make<CBoolFunction>(u"Bool:Function", u"Fn");
    Inputs(fn, {u"/A.Value"});
    fn->FunctionProperty().SetIndex(3);
    for (int32_t x : {-3, -2, -1, 0, 7})
    {
        a->ValueProperty().Set(x);
        // In C++ the remainder takes the sign of the dividend, so -3 % 2 is -1; the expectation
        // therefore compares with 0, as a comparison with 1 would call -3 even.
        EXPECT_EQ(fn->ValueProperty().Get(), x % 2 != 0) << x;
    }
}

TEST_F(FunctionTest, OrOverDisabledInputsIsFalse)
{
    CF32* a = F32(u"A", 1);
    CF32* b = F32(u"B", 1);
    CBoolFunction* fn = Make<CBoolFunction>(u"Bool:Function", u"Fn");
    Inputs(fn, {u"/A.Value", u"/B.Value"});
    fn->FunctionProperty().SetIndex(6);
    // Reading true first shows that the later false is computed and not left over. No event is
    // sent after the inputs are disabled, so the read itself has to notice their new state.
    EXPECT_TRUE(fn->ValueProperty().Get());
    a->SetState(kStateDisabled);
    b->SetState(kStateDisabled);
    EXPECT_FALSE(fn->ValueProperty().Get());
}

TEST_F(FunctionTest, BoolAnnouncesOnlyAChangedValue)
{
    F32(u"A", 2);
    F32(u"B", 2);
    CBoolFunction* fn = Make<CBoolFunction>(u"Bool:Function", u"Fn");
    // The probe is in place before anything is evaluated. Linking and choosing the operator only
    // mark the value dirty, so the first count comes from the first event, when false becomes
    // true; the second event finds true again and pushes nothing.
    CProbe* probe = Probe(fn, std::make_unique<CPropertyBool>(u"Cursor", false, kCopiedPush));
    Inputs(fn, {u"/A.Value", u"/B.Value"});
    fn->FunctionProperty().SetIndex(4);
    Evaluate(fn);
    EXPECT_TRUE(fn->ValueProperty().Get());
    EXPECT_EQ(probe->changes, 1);
    Evaluate(fn);
    EXPECT_EQ(probe->changes, 1);
}

TEST_F(FunctionTest, BoolRandomIsTrueFromTheUpperHalfOfTheGenerator)
{
    CBoolFunction* fn = Make<CBoolFunction>(u"Bool:Function", u"Fn");
    fn->FunctionProperty().SetIndex(1);
    // Every seed is set twice, once to learn the draw and once so the node gets the same one.
    // `NextRandom` is compared at 32768, the middle of the 65536 values from 0 to 65535.
    for (uint32_t seed = 1; seed < 40; ++seed)
    {
        SetRandomSeed(seed);
        const bool expected = NextRandom() >= 32768;
        SetRandomSeed(seed);
        Evaluate(fn);
        // The stored value: a read could draw again, since an unchanged result stays dirty.
        EXPECT_EQ(fn->ValueProperty().GetStored() != 0, expected) << seed;
    }
}

// ---- String:Function ------------------------------------------------------------------------------

TEST_F(FunctionTest, StringConcatJoinsTheInputsTextForms)
{
    F32(u"A", 1.5f);
    CString* s = Make<CString>(u"String", u"S");
    s->ValueProperty().Set(u" m");
    CStringFunction* fn = Make<CStringFunction>(u"String:Function", u"Fn");
    // The link in the middle finds no node and is skipped without stopping the join, unlike the
    // F32 operators, which give up when an operand is missing.
    Inputs(fn, {u"/A.Value", u"/Missing.Value", u"/S.Value"});
    const float number = 1.5f;
    std::u16string expected;
    // The expected text comes from the engine's own conversion, so the test does not fix how a
    // float is written. It has to succeed, or `expected` would be meaningless below.
    ASSERT_TRUE(ConvertValue(&expected, ValueTypeString, &number, ValueTypeF32));
    fn->FunctionProperty().SetIndex(1);
    EXPECT_EQ(fn->ValueProperty().Get(), expected + u" m");
    // None empties the string, even though the node held the joined text a moment ago.
    fn->FunctionProperty().SetIndex(0);
    EXPECT_EQ(fn->ValueProperty().Get(), u"");
}

TEST_F(FunctionTest, StringAnnouncesEveryEvaluation)
{
    CString* s = Make<CString>(u"String", u"S");
    s->ValueProperty().Set(u"x");
    CStringFunction* fn = Make<CStringFunction>(u"String:Function", u"Fn");
    CProbe* probe = Probe(fn, std::make_unique<CPropertyString>(u"Cursor", u"", kCopiedPush));
    Inputs(fn, {u"/S.Value"});
    fn->FunctionProperty().SetIndex(1);
    Evaluate(fn);
    Evaluate(fn);
    // Both runs produce the same "x" and both are pushed; a Bool function would have announced
    // only the first.
    EXPECT_EQ(probe->changes, 2);
    EXPECT_EQ(static_cast<CPropertyString*>(probe->cursor.get())->Get(), u"x");
}
} // namespace
