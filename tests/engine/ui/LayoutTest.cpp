/*
 * Builds small trees of boxes, runs the layout solver by hand and compares the sizes, places and
 * stamps it writes with numbers worked out in advance. A box takes its rules from one link and its
 * surrounding transform from another, and sibling boxes often share one rules node, so a single
 * edit there moves several of them. Places are box centres measured from the centre of the parent,
 * with y growing upwards. Nothing is placed until Solve is called, so tests change an input,
 * solve, then read. The later tests hang listeners on the solver's own writes, which delete nodes
 * or change the order in the middle of a solve.
 */
#include "engine/ui/Layout.h"

#include "engine/core/Event.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/animation/Animator.h"
#include "engine/ui/Ui.h"
#include "tests/engine/ui/TextFixture.h"
#include "tests/support/NodeTestSupport.h"

#include <functional>
#include <string>
#include <tuple>

namespace
{
// Tests hold raw node pointers, which is fine as long as nothing deletes the node. Where a test
// deletes nodes, it keeps handles and asks them whether the node is alive.
class LayoutTest : public CTextTest
{
protected:
    void SetUp() override
    {
        CTextTest::SetUp();
        // The pick area type has to be known before the pick notification test makes an area by
        // this type name.
        RegisterNodeType(u"Tx:Pick", u"", CreateTxPickNode, true).Release();
        CNode* system = Make(u"Group", u"System");
        // The solver sits at /System/Layout. One test below relies on that path when it looks for
        // the default rules under it.
        m_System = Make<CSystemLayout>(u"System:Layout", u"Layout", system);
        ASSERT_NE(m_System, nullptr);
    }
    // Until a test sets something on it, such a node resolves to the built-in values: absolute
    // mode, top left float, pixel units.
    CLayout* Rules(const char16_t* name) { return Make<CLayout>(u"Layout", name); }
    /// A box on the rules, its Parent the given transform (none for a root on nothing).
    CTxLayout* Box(const char16_t* name, CLayout* rules, CTx* parent, CNode* treeParent = nullptr)
    {
        // The place in the node tree and the Parent transform are separate. Without a treeParent
        // the box is not made below its layout parent, so its path does not contain that parent
        // and deleting the parent does not delete it as a child.
        CTxLayout* box = Make<CTxLayout>(u"Tx:Layout", name, treeParent);
        box->LayoutProperty().SetNode(rules->GetHandle());
        if (parent != nullptr)
            box->ParentProperty().SetNode(parent->GetHandle());
        return box;
    }
    /// A pixel-sized rules node.
    CLayout* Pixels(const char16_t* name, uint32_t mode, F32X2 size)
    {
        CLayout* rules = Rules(name);
        rules->PositionModeProperty().SetIndex(mode);
        rules->SizeProperty().Set(size);
        // Both units are set along with the size, so the numbers count as pixels even if the node
        // is later linked to other rules.
        rules->SizeUnitProperty().Set(U32X2{LayoutUnitPixel, LayoutUnitPixel});
        return rules;
    }
    /// A screen transform of the size and a root box filling it with the padding.
    CTxLayout* Root(F32X2 size, float padding = 0.0f)
    {
        CTx* screen = Make<CTx>(u"Tx", u"Screen");
        // The scale of the screen transform is its size in pixels; z stays 1 because the layout
        // works in the plane.
        screen->ScaleProperty().Set(F32X3{size.x, size.y, 1.0f});
        CLayout* rules = Rules(u"RootRules");
        rules->PositionModeProperty().SetIndex(LayoutModeAbsolute);
        // A fraction of 1 on both axes makes the root take the whole screen transform: a 270 x 200
        // screen gives a 270 x 200 root. The padding only shrinks the room its children get.
        rules->SizeProperty().Set(F32X2{1.0f, 1.0f});
        rules->SizeUnitProperty().Set(U32X2{LayoutUnitFraction, LayoutUnitFraction});
        rules->PaddingProperty().Set(F32X4{padding, padding, padding, padding});
        rules->PaddingUnitProperty().Set(U32X4{1, 1, 1, 1});
        return Box(u"Root", rules, screen);
    }

    /// A 200 x 100 pixel box with 4 pixels of left and 8 of right padding, its content to the right.
    CLayout* RightTextRules()
    {
        CLayout* rules = Pixels(u"TextRules", LayoutModeAbsolute, F32X2{200, 100});
        // The order is left, right, then the vertical pair. The content is left 200 - 4 - 8 = 188
        // pixels, and its right edge lies at 100 - 8 = 92 from the box's centre.
        rules->PaddingProperty().Set(F32X4{4, 8, 0, 0});
        rules->PaddingUnitProperty().Set(U32X4{1, 1, 1, 1});
        rules->ContentAlignHProperty().SetIndex(LayoutAlignRightOrBottom);
        return rules;
    }

    // Set by SetUp before each test body; the tests call Solve on it themselves.
    CSystemLayout* m_System = nullptr;
};

} // namespace

// Works on rules nodes alone, without a box or a solve: the Global values resolve when they are
// read.
TEST_F(LayoutTest, GlobalsResolveThroughTheChainOrToTheBuiltInValues)
{
    CLayout* alone = Rules(u"Alone");
    alone->SizeProperty().Set(F32X2{7.0f, 9.0f});
    EXPECT_EQ(alone->PositionModeGlobalProperty().GetIndex(), LayoutModeAbsolute);
    EXPECT_EQ(alone->FloatGlobalProperty().GetIndex(), LayoutFloatTopLeft);
    EXPECT_EQ(alone->SizeUnitGlobalProperty().Get().x, LayoutUnitPixel);
    EXPECT_EQ(alone->SizeUnitGlobalProperty().Get().y, LayoutUnitPixel);
    EXPECT_EQ(alone->SizeGlobalProperty().Get().y, 9.0f);

    CLayout* base = Rules(u"Base");
    base->SizeProperty().Set(F32X2{0.5f, 30.0f});
    base->SizeUnitProperty().Set(U32X2{LayoutUnitFraction, LayoutUnitPixel});
    base->ColorProperty().Set(F32X3{1.0f, 0.0f, 0.0f});
    base->FloatProperty().SetIndex(LayoutFloatRight);
    CLayout* own = Rules(u"Own");
    own->LayoutProperty().SetNode(base->GetHandle());
    own->SizeProperty().Set(F32X2{3.0f, 4.0f});
    // Each axis resolves by itself. x inherits, so both its unit and its number come from Base
    // (0.5 as a fraction) and the 3 set here is passed over; y has a unit of its own, so its 4
    // stands.
    own->SizeUnitProperty().Set(U32X2{LayoutUnitInherit, LayoutUnitFit});
    EXPECT_EQ(own->SizeUnitGlobalProperty().Get().x, LayoutUnitFraction);
    EXPECT_EQ(own->SizeUnitGlobalProperty().Get().y, LayoutUnitFit);
    EXPECT_EQ(own->SizeGlobalProperty().Get().x, 0.5f);
    EXPECT_EQ(own->SizeGlobalProperty().Get().y, 4.0f);
    // Own sets no float, so the one of Base shows through.
    EXPECT_EQ(own->FloatGlobalProperty().GetIndex(), LayoutFloatRight);
    // Black counts as unset: it cannot override an inherited colour.
    own->ColorProperty().Set(F32X3{0.0f, 0.0f, 0.0f});
    EXPECT_EQ(own->ColorGlobalProperty().Get().x, 1.0f);
    // A change at the far end reaches the near end.
    base->FloatProperty().SetIndex(LayoutFloatBottom);
    EXPECT_EQ(own->FloatGlobalProperty().GetIndex(), LayoutFloatBottom);
    // Angle touches but marks no Global dirty.
    const uint64_t touched = own->GetTouchStamp();
    own->AngleProperty().Set(10.0f);
    EXPECT_GT(own->GetTouchStamp(), touched);
    // Float was read clean a few lines above, so a clean flag here shows that setting the angle
    // did not mark it.
    EXPECT_FALSE(own->FloatGlobalProperty().IsDirty());
}

// The link set first, from B to A, stays. The second one would lead from A back to itself through
// B, so that one is emptied.
TEST_F(LayoutTest, ALinkClosingACycleIsCleared)
{
    CLayout* a = Rules(u"A");
    CLayout* b = Rules(u"B");
    b->LayoutProperty().SetNode(a->GetHandle());
    a->LayoutProperty().SetNode(b->GetHandle());
    EXPECT_FALSE(a->LayoutProperty().GetTargetNode().IsAlive());
    EXPECT_TRUE(b->LayoutProperty().GetTargetNode().IsAlive());
}

TEST_F(LayoutTest, ChainsLongerThan32ResolveToTheBuiltInValuesWithAWarning)
{
    // Two chains ending in a "Right" float: 20 nodes resolve it, 40 stop at 32 steps.
    auto makeChain = [this](const char16_t* stem, int length) {
        // Two letters keep the names apart: i = 27 gives "Bb", from 27 / 26 = 1 and 27 % 26 = 1.
        std::vector<CLayout*> chain;
        for (int i = 0; i < length; ++i)
            chain.push_back(
                Rules((stem + std::u16string(1, char16_t(u'A' + i / 26)) + char16_t(u'a' + i % 26)).c_str()));
        // Only the last node holds a float, so the first node can resolve to Right only if the
        // walk gets to the end of the chain.
        chain.back()->FloatProperty().SetIndex(LayoutFloatRight);
        for (int i = 0; i + 1 < length; ++i)
            chain[i]->LayoutProperty().SetNode(chain[i + 1]->GetHandle());
        return chain;
    };
    EXPECT_EQ(makeChain(u"Short", 20)[0]->FloatGlobalProperty().GetIndex(), LayoutFloatRight);
    // The walk gives up before it meets the float at the 40th node, and the answer falls back to
    // the built-in top left.
    EXPECT_EQ(makeChain(u"Long", 40)[0]->FloatGlobalProperty().GetIndex(), LayoutFloatTopLeft);
    m_Log.Pump();
    EXPECT_GE(m_Log.Count(kLogWarning, u"runs past 32 nodes; the built-in values are used"), 1u);
    m_Log.Clear();
}

// The boxes are made in an order that is not the expected one, and no solve runs: the sorted list
// must come from key and name alone.
TEST_F(LayoutTest, SiblingsSortByKeyThenByNameInCodeUnits)
{
    CTxLayout* root = Root(F32X2{100, 100});
    CLayout* rules = Pixels(u"Rules", LayoutModeFlow, F32X2{1, 1});
    Box(u"Box2", rules, root);
    Box(u"Box10", rules, root);
    Box(u"Box", rules, root);
    CTxLayout* first = Box(u"Zed", rules, root);
    // The others keep the default key 0, so -1 brings Zed to the front although its name sorts
    // last.
    first->LayoutSortProperty().Set(-1.0f);
    std::vector<std::u16string> names;
    for (const CHandle& child : root->GetSortedChildren())
        names.push_back(child.As<CNode>()->GetNameText());
    // With equal keys the names compare character by character: "Box" comes first as the prefix of
    // the others, and "Box10" goes before "Box2" because '1' is less than '2'. The digits are not
    // read as numbers.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Zed", u"Box", u"Box10", u"Box2"}));
}

// The inner width of 250 holds two boxes of 100; a third would need 300, so it starts a new line.
TEST_F(LayoutTest, FlowLinesFillAndWrapAsEachPassRules)
{
    CTxLayout* root = Root(F32X2{270, 200}, 10.0f); // inner 250 x 180
    CLayout* rules = Pixels(u"Flow", LayoutModeFlow, F32X2{100, 20});
    CTxLayout* a = Box(u"A", rules, root);
    CTxLayout* b = Box(u"B", rules, root);
    CTxLayout* c = Box(u"C", rules, root);
    m_System->Solve();
    EXPECT_EQ(root->ScaleProperty().Get().x, 270.0f);
    // Placed: two on the first line, the third on the second (y grows upwards from the centre).
    EXPECT_EQ(a->PositionProperty().Get().x, -75.0f);
    // The inner left edge is at -135 + 10 = -125. Half a box further is A at -75, and a whole box
    // after that is B at 25.
    EXPECT_EQ(b->PositionProperty().Get().x, 25.0f);
    EXPECT_EQ(c->PositionProperty().Get().x, -75.0f);
    // The inner top edge is at 100 - 10 = 90, so a box 20 high has its centre at 80, and one line
    // lower at 60.
    EXPECT_EQ(a->PositionProperty().Get().y, 80.0f);
    EXPECT_EQ(c->PositionProperty().Get().y, 60.0f);
    // Drawing order: depth first, root first.
    EXPECT_EQ(root->ZLayerGlobalProperty().Get(), 0);
    // Counting from the root at 0, A gets 1, B 2 and C 3.
    EXPECT_EQ(c->ZLayerGlobalProperty().Get(), 3);
    // A still layout writes nothing the second time.
    const uint64_t stamp = c->PositionProperty().GetChangeStamp() + c->ScaleProperty().GetChangeStamp();
    m_System->Solve();
    // The sum of the two stamps stands for both properties: a new stamp on either would change it.
    EXPECT_EQ(c->PositionProperty().GetChangeStamp() + c->ScaleProperty().GetChangeStamp(), stamp);
    // A disabled box is neither numbered nor placed.
    b->SetState(kStateDisabled);
    m_System->Solve();
    EXPECT_EQ(c->ZLayerGlobalProperty().Get(), 2);
    // C takes over the number and the slot of B, at x = 25 on the first line.
    EXPECT_EQ(c->PositionProperty().Get().x, 25.0f);
}

// Three cases in one solve: a fraction of a padded parent, a size of zero, and bounds that
// contradict each other.
TEST_F(LayoutTest, SizesFollowTheirUnitsAndBounds)
{
    CTxLayout* root = Root(F32X2{1920, 1080});
    CLayout* outerRules = Pixels(u"OuterRules", LayoutModeAbsolute, F32X2{200, 100});
    outerRules->PaddingProperty().Set(F32X4{10, 10, 0, 0});
    outerRules->PaddingUnitProperty().Set(U32X4{1, 1, 1, 1});
    CTxLayout* outer = Box(u"Outer", outerRules, root);
    CLayout* half = Rules(u"Half");
    half->PositionModeProperty().SetIndex(LayoutModeAbsolute);
    // The height is given as 0 pixels on purpose, to reach the smallest size the solver writes.
    half->SizeProperty().Set(F32X2{0.5f, 0.0f});
    half->SizeUnitProperty().Set(U32X2{LayoutUnitFraction, LayoutUnitPixel});
    CTxLayout* inner = Box(u"Inner", half, outer);
    CLayout* bounded = Pixels(u"Bounded", LayoutModeAbsolute, F32X2{50, 50});
    bounded->SizeMinProperty().Set(F32X2{80, 0});
    bounded->SizeMinUnitProperty().Set(U32X2{1, 1});
    // The minimum of 80 is larger than the maximum of 60, and the size of 50 lies below both. The
    // height bounds of 0 and 999999 leave the height of 50 alone.
    bounded->SizeMaxProperty().Set(F32X2{60, 999999});
    bounded->SizeMaxUnitProperty().Set(U32X2{1, 1});
    CTxLayout* clamped = Box(u"Clamped", bounded, root);
    m_System->Solve();
    EXPECT_EQ(root->ScaleProperty().Get().x, 1920.0f);
    EXPECT_EQ(root->ScaleProperty().Get().y, 1080.0f);
    // A fraction counts from the parent's inner width: 200 - 10 - 10 = 180, and half of that is
    // 90.
    EXPECT_EQ(inner->ScaleProperty().Get().x, 90.0f) << "half of 200 less the padding";
    // A scale of exactly 0 would leave the box's transform without an inverse.
    EXPECT_EQ(inner->ScaleProperty().Get().y, 0.000005f) << "never 0";
    // The minimum lifts 50 to 80, then the maximum cuts it to 60. Applied the other way round, the
    // bounds would give 80.
    EXPECT_EQ(clamped->ScaleProperty().Get().x, 60.0f) << "the maximum wins over a larger minimum";
}

// One rules node serves boxes in two parents of different width. Sizes worked out once per rules
// node and reused would give C and D the numbers of A and B.
TEST_F(LayoutTest, ChildrenSharingRulesSizeInsideTheirOwnParentWithTheRulesOfEachSolve)
{
    CTxLayout* root = Root(F32X2{1000, 1000});
    CTxLayout* wide = Box(u"Wide", Pixels(u"WideRules", LayoutModeAbsolute, F32X2{200, 100}), root);
    CTxLayout* narrow = Box(u"Narrow", Pixels(u"NarrowRules", LayoutModeAbsolute, F32X2{100, 100}), root);
    CLayout* half = Rules(u"Half");
    half->PositionModeProperty().SetIndex(LayoutModeAbsolute);
    half->SizeProperty().Set(F32X2{0.5f, 0.25f});
    half->SizeUnitProperty().Set(U32X2{LayoutUnitFraction, LayoutUnitFraction});
    // Both of these are horizontal margins, so both are fractions of the parent's width: 25 and 50
    // pixels in the wide parent, 12.5 and 25 in the narrow one.
    half->MarginProperty().Set(F32X4{0.125f, 0.25f, 0, 0});
    half->MarginUnitProperty().Set(U32X4{LayoutUnitFraction, LayoutUnitFraction, 1, 1});
    CTxLayout* boxes[] = {Box(u"A", half, wide), Box(u"B", half, wide), Box(u"C", half, narrow),
                          Box(u"D", half, narrow)};
    // Parallel to the boxes array: A and B lie in the 200 pixel parent, C and D in the 100 pixel
    // one.
    const float parentWidths[] = {200, 200, 100, 100};
    // The second round changes only the fraction, so it fails if a width from the first solve is
    // kept. The widths go from 100 and 50 to 50 and 25.
    for (float fraction : {0.5f, 0.25f})
    {
        half->SizeProperty().Set(F32X2{fraction, 0.25f});
        m_System->Solve();
        for (size_t i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(boxes[i]->ScaleProperty().Get().x, fraction * parentWidths[i]);
            // Both parents are 100 high, so the height is 25 in each round. The fractions are
            // powers of two, which floats hold exactly, so the comparisons can be exact.
            EXPECT_EQ(boxes[i]->ScaleProperty().Get().y, 25.0f);
            EXPECT_EQ(boxes[i]->Record().margin.x, 0.125f * parentWidths[i]);
            EXPECT_EQ(boxes[i]->Record().margin.y, 0.25f * parentWidths[i]);
        }
    }
}

TEST_F(LayoutTest, FillMarginsCentreABoxWithTheEpsilonInWidthOnly)
{
    CTxLayout* root = Root(F32X2{300, 300});
    CLayout* rules = Pixels(u"Centred", LayoutModeRelative, F32X2{100, 100});
    // Fill margins share what the box leaves free: 300 - 100 = 200 on each axis, about 100 on each
    // side.
    rules->MarginUnitProperty().Set(U32X4{LayoutUnitFill, LayoutUnitFill, LayoutUnitFill, LayoutUnitFill});
    CTxLayout* box = Box(u"Box", rules, root);
    m_System->Solve();
    EXPECT_FLOAT_EQ(box->Record().margin.x, 99.99999f);
    EXPECT_FLOAT_EQ(box->Record().margin.y, 99.99999f);
    // x and y of the record are the horizontal margins; z and w are the vertical ones and must be
    // exactly 100.
    EXPECT_EQ(box->Record().margin.z, 100.0f);
    EXPECT_EQ(box->Record().margin.w, 100.0f);
}

// The same rules serve both boxes, so the different sign of y can come only from the kind of
// parent.
TEST_F(LayoutTest, AbsoluteOffsetsPointUpOnATransformAndDownInABox)
{
    CTx* screen = Make<CTx>(u"Tx", u"Plain");
    CLayout* rules = Pixels(u"Offset", LayoutModeAbsolute, F32X2{10, 10});
    rules->PositionProperty().Set(F32X2{5, 7});
    rules->PositionUnitProperty().Set(U32X2{1, 1});
    CTxLayout* onTx = Box(u"OnTx", rules, screen);
    CTxLayout* root = Root(F32X2{100, 100});
    CTxLayout* inBox = Box(u"InBox", rules, root);
    m_System->Solve();
    EXPECT_EQ(onTx->PositionProperty().Get().y, 7.0f);
    // In the root the box starts in the top left corner, its centre at 50 - 5 = 45. The offset of
    // 7 then leads down to 38, and the 5 leads right from -45 to -40.
    EXPECT_EQ(inBox->PositionProperty().Get().y, 45.0f - 7.0f);
    EXPECT_EQ(inBox->PositionProperty().Get().x, -45.0f + 5.0f);
}

// The box finds its text over two links, Content to the drawable and Mesh to the text, and the
// solver writes to both of them: the place and alignment of the one, the width and alignment of
// the other.
TEST_F(LayoutTest, TextContentTakesItsWidthPlaceAndAlignment)
{
    MakeSystemFont();
    CTxLayout* root = Root(F32X2{400, 400});
    CLayout* rules = RightTextRules();
    CTxLayout* box = Box(u"Box", rules, root);
    CTxRender* render = Make<CTxRender>(u"Tx:Render", u"Text", box);
    CMeshText2* text = Make<CMeshText2>(u"Mesh:Text2", u"Glyphs", render);
    text->TextProperty().Set(u"abc");
    render->MeshProperty().SetNode(text->GetHandle());
    // Without this link the drawable would be just a child node of the box and not its content.
    box->ContentProperty().SetNode(render->GetHandle());
    m_System->Solve();
    // Right aligned content is placed by its right edge: half the width less the right padding,
    // 100 - 8 = 92.
    EXPECT_EQ(render->PositionProperty().Get().x, 92.0f);
    EXPECT_EQ(text->AlignProperty().GetIndex(), TextAlignRight);
    // The width left for the text is 200 - 4 - 8 = 188.
    EXPECT_EQ(text->LineMaxWidthProperty().Get(), 188.0f);
    EXPECT_EQ(render->AlignHProperty().GetIndex(), 3u); // "Right"

    // A fit box measures its text unwrapped.
    CLayout* fit = Rules(u"Fit");
    fit->PositionModeProperty().SetIndex(LayoutModeAbsolute);
    // With Fit on both axes and no padding, the box becomes as large as the text.
    fit->SizeUnitProperty().Set(U32X2{LayoutUnitFit, LayoutUnitFit});
    box->LayoutProperty().SetNode(fit->GetHandle());
    text->TextProperty().Set(u"abc def");
    m_System->Solve();
    // The seven characters of "abc def" stay on one line, 70 wide and 20 high.
    EXPECT_EQ(box->ScaleProperty().Get().x, 70.0f);
    EXPECT_EQ(box->ScaleProperty().Get().y, 20.0f);
}

TEST_F(LayoutTest, AContentIsFoundWhereverItsLinksLeadAndNotAfterItDies)
{
    // The solver keeps where a box's content led. The drawables hang outside the box, so no
    // change below it makes the solver copy the boxes again: each change along the chain between
    // two solves must still lead it to the new text, and a dead text must not be written.
    MakeSystemFont();
    CTxLayout* root = Root(F32X2{400, 400});
    CLayout* rules = RightTextRules();
    CTxLayout* box = Box(u"Box", rules, root);
    CNode* drawables = Make(u"Group", u"Drawables");
    // The texts are made below the drawables group, away from the box, and are not linked to
    // anything yet.
    auto makeText = [&](const char16_t* name) {
        CMeshText2* text = Make<CMeshText2>(u"Mesh:Text2", name, drawables);
        text->TextProperty().Set(u"abc");
        return text;
    };
    CTxRender* render = Make<CTxRender>(u"Tx:Render", u"Render", drawables);
    CMeshText2* first = makeText(u"First");
    render->MeshProperty().SetNode(first->GetHandle());
    box->ContentProperty().SetNode(render->GetHandle());
    m_System->Solve();
    // Nothing has changed since the first solve, so this one runs on what the solver kept from it.
    m_System->Solve();
    EXPECT_EQ(first->LineMaxWidthProperty().Get(), 188.0f);

    // The drawable shows another text.
    CMeshText2* second = makeText(u"Second");
    render->MeshProperty().SetNode(second->GetHandle());
    rules->SizeProperty().Set(F32X2{300, 100});
    m_System->Solve();
    // The new width is 300 - 12 = 288. The old text keeps its 188, which shows that the solver
    // followed the new link and let go of the former target.
    EXPECT_EQ(second->LineMaxWidthProperty().Get(), 288.0f);
    EXPECT_EQ(first->LineMaxWidthProperty().Get(), 188.0f);

    // That text dies, and a text nobody shows is made (in its place in memory, most likely).
    CHandle secondHandle = second->GetHandle();
    // From here on the pointer named second dangles; nothing below may use it.
    DeleteNode(secondHandle);
    CMeshText2* unshown = makeText(u"Unshown");
    // The 1 is a marker. A write through the kept address of the dead text would turn it into 250
    // - 12 = 238.
    unshown->LineMaxWidthProperty().Set(1.0f);
    // Reset so that the 3 found after the solve proves that the drawable was aligned again
    // although its text is gone.
    render->AlignHProperty().SetIndex(0);
    rules->SizeProperty().Set(F32X2{250, 100});
    m_System->Solve();
    EXPECT_EQ(render->AlignHProperty().GetIndex(), 3u);
    EXPECT_EQ(unshown->LineMaxWidthProperty().Get(), 1.0f);

    // A disabled text is left alone.
    render->MeshProperty().SetNode(first->GetHandle());
    first->SetState(kStateDisabled);
    rules->SizeProperty().Set(F32X2{220, 100});
    m_System->Solve();
    // The box is now 220 wide, which would make the text 208; the disabled text keeps its old 188.
    EXPECT_EQ(first->LineMaxWidthProperty().Get(), 188.0f);
    first->SetState(kStateEnabled);
    m_System->Solve();
    // Enabling the text is itself a change the solver has to notice: no rule was touched since the
    // last solve.
    EXPECT_EQ(first->LineMaxWidthProperty().Get(), 208.0f);
}

// Rays go straight down in the space of the inner box, whose width and height count as 1 there. A
// coordinate times 180 gives the distance in pixels from its centre.
TEST_F(LayoutTest, PicksAreRefusedOutsideClippingAncestorsAndGiveTheirUv)
{
    CTxLayout* root = Root(F32X2{200, 200});
    CLayout* clipRules = Pixels(u"ClipRules", LayoutModeAbsolute, F32X2{100, 100});
    clipRules->ClipProperty().SetIndex(LayoutClipX);
    CTxLayout* clip = Box(u"Clip", clipRules, root);
    CLayout* wide = Pixels(u"Wide", LayoutModeAbsolute, F32X2{180, 180});
    // Centred in the clipping box, so both share one centre and the box reaches 90 - 50 = 40
    // pixels past each clipped edge.
    wide->FloatProperty().SetIndex(LayoutFloatCenter);
    CTxLayout* inner = Box(u"Inner", wide, clip);
    m_System->Solve();
    // Box space is the unit square around the centre.
    const F32X3 down{0, 0, -1};
    float distance = 0;
    int32_t triangle = 0;
    F32X3 point{}, normal{};
    ASSERT_TRUE(inner->IntersectRay(distance, triangle, point, normal, F32X3{0, 0, 1}, down, 1));
    // Straight through the centre gives 0.5 on both axes.
    EXPECT_FLOAT_EQ(inner->PickUvProperty().Get().x, 0.5f);
    EXPECT_FLOAT_EQ(inner->PickUvProperty().Get().y, 0.5f);
    // x beyond the clipping box (outside 50 pixels from its centre): refused; y beyond it: taken.
    EXPECT_FALSE(inner->IntersectRay(distance, triangle, point, normal, F32X3{0.4f, 0, 1}, down, 1));
    // 0.4 of 180 is 72 pixels, past the 50 of the clipping box. That was refused for x just above
    // and is accepted for y, because the rules clip in x only.
    EXPECT_TRUE(inner->IntersectRay(distance, triangle, point, normal, F32X3{0, 0.4f, 1}, down, 1));
    // x = -0.25 is 45 pixels from the centre, still inside the clipping box. The uv starts at the
    // top left corner: u = -0.25 + 0.5 = 0.25 and v = 0.5 - 0.49 = 0.01.
    ASSERT_TRUE(inner->IntersectRay(distance, triangle, point, normal, F32X3{-0.25f, 0.49f, 1}, down, 1));
    EXPECT_NEAR(inner->PickUvProperty().Get().x, 0.25f, 1e-4);
    EXPECT_NEAR(inner->PickUvProperty().Get().y, 0.01f, 1e-4);
}

TEST_F(LayoutTest, PickNotificationsAreRecordedRelayedAndFireTheEventTwice)
{
    CTxLayout* root = Root(F32X2{200, 200});
    CLayout* rules = Pixels(u"Rules", LayoutModeAbsolute, F32X2{50, 50});
    CTxLayout* box = Box(u"Box", rules, root);
    // The name links the box to the handler registered below; firing runs through this name.
    box->EventProperty().Set(u"Box:Picked");
    int fired = 0;
    std::vector<uint32_t> seen;
    struct SSeen
    {
        // The handler captures nothing and gets its state through the user pointer, so this struct
        // has to live until the handler is unregistered.
        int* fired;
        std::vector<uint32_t>* seen;
        CTxLayout* box;
    } data{&fired, &seen, box};
    auto handler = [](CEventPayload*, void* user) {
        auto* d = static_cast<SSeen*>(user);
        ++*d->fired;
        // Notes what the box shows at the moment of firing; afterwards only the final None could
        // be read.
        d->seen->push_back(d->box->PickEventProperty().GetIndex());
        return true;
    };
    RegisterEventHandler(u"Box:Picked", handler, &data, nullptr, nullptr);
    CTxPick* area = Make<CTxPick>(u"Tx:Pick", u"Area", box);
    area->ParentProperty().SetNode(box->GetHandle());
    area->OnPress(1);
    EXPECT_EQ(fired, 2);
    // The event fires once when the press is recorded and once more when the record goes back to
    // None.
    EXPECT_EQ(seen, (std::vector<uint32_t>{InputEventPress, InputEventNone}));
    // State and button outlast the event: they still tell of the press after the event itself is
    // None again.
    EXPECT_EQ(box->PickStateProperty().GetIndex(), InputStatusPressed);
    EXPECT_EQ(box->PickButtonProperty().Get(), 1u);
    EXPECT_EQ(root->PickEventProperty().GetIndex(), InputEventNone);
    EXPECT_EQ(area->EventProperty().GetIndex(), InputEventNone);
    // Without PickNotify the notification stops at the box.
    box->PickNotifyProperty().SetBool(false);
    // The root now fires the same event name as the box, so a relayed release would be counted
    // too, giving 4 instead of 2.
    root->EventProperty().Set(u"Box:Picked");
    fired = 0;
    area->OnRelease(1);
    EXPECT_EQ(fired, 2);
    // The registration holds the address of the local data, so it must end before the test
    // returns.
    UnregisterEventHandler(u"Box:Picked", handler, &data, nullptr, nullptr);
}

// The boxes are not nested in the node tree, so the flag can travel only along their Parent links.
// It reaches the second level down, both on and off, without a solve.
TEST_F(LayoutTest, DebugSpreadsDownTheBoxes)
{
    CTxLayout* root = Root(F32X2{200, 200});
    CLayout* rules = Pixels(u"Rules", LayoutModeFlow, F32X2{10, 10});
    CTxLayout* child = Box(u"Child", rules, root);
    CTxLayout* grandchild = Box(u"Grandchild", rules, child);
    root->DebugProperty().SetBool(true);
    EXPECT_TRUE(grandchild->DebugProperty().Get());
    root->DebugProperty().SetBool(false);
    EXPECT_FALSE(grandchild->DebugProperty().Get());
}

// Changes one input at a time and solves after each: the text, the mesh link, the padding, the
// solver's own outputs, the screen size, and the set of boxes. A solver that skips work when
// nothing moved must notice each of them.
TEST_F(LayoutTest, AStillSolveWritesNothingYetEachInputItReadsBringsTheSolveBack)
{
    MakeSystemFont();
    CTxLayout* root = Root(F32X2{400, 400});
    CTx* screen = root->GetParentTx();
    CLayout* fit = Rules(u"Fit");
    fit->PositionModeProperty().SetIndex(LayoutModeAbsolute);
    fit->SizeUnitProperty().Set(U32X2{LayoutUnitFit, LayoutUnitFit});
    fit->ContentAlignHProperty().SetIndex(LayoutAlignLeftOrTop);
    CTxLayout* box = Box(u"Box", fit, root);
    CTxRender* render = Make<CTxRender>(u"Tx:Render", u"Text", box);
    CMeshText2* text = Make<CMeshText2>(u"Mesh:Text2", u"Glyphs", render);
    text->TextProperty().Set(u"abc");
    render->MeshProperty().SetNode(text->GetHandle());
    box->ContentProperty().SetNode(render->GetHandle());
    m_System->Solve();
    const float narrow = box->ScaleProperty().Get().x;
    // Adds up the stamps of four properties the solver writes, so a write to any one of them
    // changes the sum.
    auto stamps = [&] {
        return box->ScaleProperty().GetChangeStamp() + box->PositionProperty().GetChangeStamp() +
               root->ScaleProperty().GetChangeStamp() + render->PositionProperty().GetChangeStamp();
    };
    // One more solve before the stamps are taken, so that they describe a layout at rest.
    m_System->Solve();
    const uint64_t still = stamps();
    m_System->Solve();
    EXPECT_EQ(stamps(), still);

    text->TextProperty().Set(u"abc def");
    m_System->Solve();
    EXPECT_EQ(box->ScaleProperty().Get().x, 70.0f);

    CMeshText2* other = Make<CMeshText2>(u"Mesh:Text2", u"Other", render);
    other->TextProperty().Set(u"abc");
    render->MeshProperty().SetNode(other->GetHandle());
    m_System->Solve();
    // Only the link has changed. The other text has the same three letters as the first one had,
    // so the width must return to the value measured at the start.
    EXPECT_EQ(box->ScaleProperty().Get().x, narrow);

    fit->PaddingProperty().Set(F32X4{5, 5, 0, 0});
    fit->PaddingUnitProperty().Set(U32X4{1, 1, 1, 1});
    m_System->Solve();
    // A fit box adds its padding to the measured text: 5 + 5 = 10.
    EXPECT_EQ(box->ScaleProperty().Get().x, narrow + 10.0f);

    // The solver's own writes are put back when something else moves them.
    const float placed = render->PositionProperty().Get().x;
    render->PositionProperty().Set(F32X3{123, 0, 0});
    box->ScaleProperty().Set(F32X3{1, 1, 1});
    m_System->Solve();
    EXPECT_EQ(render->PositionProperty().Get().x, placed);
    EXPECT_EQ(box->ScaleProperty().Get().x, narrow + 10.0f);

    // The root is sized by fractions of 1, so it follows the screen transform to 300 x 200 without
    // an edit to any rules.
    screen->ScaleProperty().Set(F32X3{300, 200, 1});
    m_System->Solve();
    EXPECT_EQ(root->ScaleProperty().Get().x, 300.0f);
    EXPECT_EQ(root->ScaleProperty().Get().y, 200.0f);

    box->SetState(kStateDisabled);
    CTxLayout* added = Box(u"Added", Pixels(u"Small", LayoutModeAbsolute, F32X2{20, 10}), root);
    m_System->Solve();
    EXPECT_EQ(added->ScaleProperty().Get().x, 20.0f);
}

// Each row builds the same tree, solves it once undisturbed, then arms a node that deletes one
// victim as soon as a watched property is written in the next solve. The checks afterwards say
// what must be gone and where the survivors must lie.
TEST_F(LayoutTest, BoxesDestroyedByAReactionToAPlacingLeaveTheRestPlaced)
{
    // A listener destroys a box while the solve works on a line. On the first box's place: the
    // sibling after it, the box itself, or the group the box is in. On the measuring of a text
    // box's width, which closes a flow line: the fill box before it on that line, the text box
    // itself, or their group. On the aligning of that text box's content, before its height is
    // measured: the text box, its content, or their group. On those writes and the first box's
    // size, the rules a box being solved reads.
    MakeSystemFont();
    // The paths go through the node tree, so the boxes here are made with a tree parent. The
    // checks below tell the cases apart by comparing these pointers, so the rows have to use these
    // constants and not equal literals.
    const char16_t* const placing = u"/Root/G/A.Position";
    const char16_t* const sizing = u"/Root/G/A.Scale";
    const char16_t* const measuring = u"/Root/L/T/Text/Glyphs.LineMaxWidth";
    const char16_t* const aligningContent = u"/Root/L/T/Text.AlignH";
    const char16_t* const aligningText = u"/Root/L/T/Text/Glyphs.Align";
    struct SCase
    {
        // The name of a node, looked up in the two handle lists below. It must match just one of
        // them: "Text" is the drawable, "T" its box, and "Items", "Groups" and "Fits" are rules.
        const char16_t* victim;
        const char16_t* watch;
    };
    for (const SCase& row :
         {SCase{u"B", placing}, SCase{u"A", placing}, SCase{u"G", placing}, SCase{u"F", measuring},
          SCase{u"T", measuring}, SCase{u"L", measuring}, SCase{u"T", aligningContent}, SCase{u"Text", aligningContent},
          SCase{u"L", aligningContent}, SCase{u"T", aligningText}, SCase{u"Text", aligningText},
          SCase{u"L", aligningText}, SCase{u"Items", sizing}, SCase{u"Items", placing}, SCase{u"Groups", placing},
          SCase{u"Fits", measuring}, SCase{u"Fits", aligningContent}, SCase{u"Fits", aligningText}})
    {
        const std::u16string victim(row.victim);
        const std::u16string watch(row.watch);
        SCOPED_TRACE(std::string(victim.begin(), victim.end()) + " " + std::string(watch.begin(), watch.end()));
        // G and H, 200 wide each, fill the first line of the 400 pixel root, and L wraps to the
        // second. G holds A, B and C, H holds D, and L holds F and T.
        CTxLayout* root = Root(F32X2{400, 300});
        CLayout* groups = Pixels(u"Groups", LayoutModeFlow, F32X2{200, 100});
        CLayout* items = Pixels(u"Items", LayoutModeFlow, F32X2{50, 20});
        CTxLayout* g = Box(u"G", groups, root, root);
        CTxLayout* h = Box(u"H", groups, root, root);
        CTxLayout* a = Box(u"A", items, g, g);
        CTxLayout* b = Box(u"B", items, g, g);
        CTxLayout* c = Box(u"C", items, g, g);
        CTxLayout* d = Box(u"D", items, h, h);
        CTxLayout* l = Box(u"L", groups, root, root);
        CLayout* fills = Pixels(u"Fills", LayoutModeFlow, F32X2{0, 20});
        // F takes what the line has left over, so its width depends on the measured width of T
        // after it.
        fills->SizeUnitProperty().Set(U32X2{LayoutUnitFill, LayoutUnitPixel});
        CLayout* fits = Pixels(u"Fits", LayoutModeFlow, F32X2{0, 20});
        fits->SizeUnitProperty().Set(U32X2{LayoutUnitFit, LayoutUnitPixel});
        fits->ContentAlignHProperty().SetIndex(LayoutAlignCenter);
        CTxLayout* f = Box(u"F", fills, l, l);
        CTxLayout* t = Box(u"T", fits, l, l);
        CTxRender* render = Make<CTxRender>(u"Tx:Render", u"Text", t);
        CMeshText2* text = Make<CMeshText2>(u"Mesh:Text2", u"Glyphs", render);
        text->TextProperty().Set(u"abc");
        render->MeshProperty().SetNode(text->GetHandle());
        t->ContentProperty().SetNode(render->GetHandle());
        // The checks below go by index: G 0, A 1, B 2, C 3, D 4, L 5, F 6, T 7 and the drawable 8.
        // The raw pointers may dangle after the next solves; the handles can still be asked.
        const CHandle handles[] = {g->GetHandle(), a->GetHandle(), b->GetHandle(), c->GetHandle(),     d->GetHandle(),
                                   l->GetHandle(), f->GetHandle(), t->GetHandle(), render->GetHandle()};
        const CHandle rules[] = {groups->GetHandle(), items->GetHandle(), fills->GetHandle(), fits->GetHandle()};
        auto* destroyer = new CDestroyer(u"Destroyer");
        CHandle destroyerHandle(destroyer->GetHandle());
        destroyer->SetParent(GetRootNode());
        // The watch is linked now, but the victim is named only after the first solve, so that one
        // gives an undisturbed layout to compare with.
        destroyer->m_Watch.SetLinkText(row.watch);
        m_System->Solve();
        const float textWidth = t->ScaleProperty().Get().x;
        ASSERT_GT(textWidth, 0.0f);
        // On a 200 pixel line F gets what T leaves.
        EXPECT_NEAR(f->ScaleProperty().Get().x, 200.0f - textWidth, 0.01f);
        const CProperty* watched = row.watch == placing     ? static_cast<CProperty*>(&a->PositionProperty())
                                   : row.watch == sizing    ? static_cast<CProperty*>(&a->ScaleProperty())
                                   : row.watch == measuring ? static_cast<CProperty*>(&text->LineMaxWidthProperty())
                                   : row.watch == aligningContent ? static_cast<CProperty*>(&render->AlignHProperty())
                                                                  : static_cast<CProperty*>(&text->AlignProperty());
        // The property must have just one listener. A path that leads nowhere would otherwise let
        // the row pass without the destroyer ever running.
        ASSERT_EQ(watched->GetListenerCount(), 1u);
        // Widening the items from 50 to 60 makes the solver write the size and place of A again,
        // which sets off the rows that watch those two.
        items->SizeProperty().Set(F32X2{60, 20});
        // The width pass measures the text unwrapped: a width to take back announces a change.
        text->LineMaxWidthProperty().Set(500.0f);
        // The height pass aligns the content again: an alignment to take back announces a change.
        render->AlignHProperty().SetIndex(0);
        text->AlignProperty().SetIndex(TextAlignLeft);
        for (const CHandle& handle : handles)
            if (handle.As<CNode>()->GetNameText() == victim)
                destroyer->m_Victim = handle;
        for (const CHandle& handle : rules)
            if (handle.As<CNode>()->GetNameText() == victim)
                destroyer->m_Victim = handle;
        // The victim dies in the first of these solves; the second one has to settle whatever that
        // left undone.
        m_System->Solve();
        m_System->Solve();
        const bool groupGone = victim == u"G";
        // A box whose rules died is laid out by the default ones: no size.
        auto onDefaultRules = [](const CHandle& handle) {
            // Default rules give no size, yet the solver does not write an exact 0, so the width
            // is tested against a small limit.
            auto* box = handle.As<CTxLayout>();
            return box->GetLayout() != nullptr && box->GetLayout()->GetPathText() == u"/System/Layout/Default" &&
                   box->ScaleProperty().Get().x < 0.001f;
        };
        EXPECT_EQ(handles[0].IsAlive(), !groupGone);
        // A to D are the boxes on the Items rules. Those that survive must have the new width of
        // 60, or fall back to the default rules if Items was the victim.
        for (size_t i = 1; i < 5; ++i)
            if (handles[i].IsAlive())
            {
                if (victim == u"Items")
                {
                    EXPECT_TRUE(onDefaultRules(handles[i])) << i;
                }
                else
                {
                    EXPECT_EQ(handles[i].As<CTxLayout>()->ScaleProperty().Get().x, 60.0f) << i;
                }
            }
        // D hangs under H, and no row deletes either of them.
        EXPECT_TRUE(handles[4].IsAlive());
        if (victim == u"Groups")
        {
            EXPECT_TRUE(onDefaultRules(handles[0]) && onDefaultRules(handles[5]));
        }
        // With A or B gone, C moves up to second place.
        if (!groupGone && victim != u"Items" && victim != u"Groups")
        {
            // Boxes 60 wide in a 200 pixel line have their centres at -70, -10 and 50, so C is at
            // 50 as the third box and at -10 as the second.
            EXPECT_EQ(handles[3].As<CTxLayout>()->PositionProperty().Get().x,
                      victim == u"A" || victim == u"B" ? -10.0f : 50.0f);
        }
        // What is left of the flow line closes without the destroyed box.
        if (victim == u"F")
        {
            // T is as wide as its text, whether or not a fill box shares the line.
            EXPECT_EQ(handles[7].As<CTxLayout>()->ScaleProperty().Get().x, textWidth);
        }
        // Without the text box or its content, the fill box takes the whole line.
        if (victim == u"T" || victim == u"Text")
        {
            // If only the content is gone, T is still there but has almost no width, hence the
            // tolerance.
            EXPECT_NEAR(handles[6].As<CTxLayout>()->ScaleProperty().Get().x, 200.0f, 0.01f);
        }
        if (victim == u"Fits")
        {
            EXPECT_TRUE(onDefaultRules(handles[7]));
        }
        // T goes down with L because it is a child of L in the tree.
        EXPECT_EQ(handles[7].IsAlive(), victim != u"T" && victim != u"L");
        EXPECT_EQ(handles[5].IsAlive(), victim != u"L");
        // The destroyer goes first, so it cannot react to the clean-up. The tree follows, because
        // the next row builds its boxes under the same /Root paths that the watch links name.
        DeleteNode(destroyerHandle);
        CHandle rootHandle(root->GetHandle());
        CHandle screen(root->GetParentTx()->GetHandle());
        // L and G may have died as victims, so each is asked before it is deleted. H is in no
        // danger and needs no question.
        for (size_t i : {size_t{5}, size_t{0}})
            if (handles[i].IsAlive())
            {
                CHandle group(handles[i]);
                DeleteNode(group);
            }
        CHandle hHandle(h->GetHandle());
        DeleteNode(hHandle);
        DeleteNode(rootHandle);
        DeleteNode(screen);
    }
}

TEST_F(LayoutTest, AReactionThatReordersTheBoxesAtEveryPlacingEndsTheSolveAndTheNextSolvesPlaceThem)
{
    // Each placing of A swaps A and B, which moves A again: a solve may not chase that for ever.
    CTxLayout* root = Root(F32X2{400, 300});
    CLayout* items = Pixels(u"Items", LayoutModeFlow, F32X2{50, 20});
    CTxLayout* a = Box(u"A", items, root, root);
    CTxLayout* b = Box(u"B", items, root, root);
    // A has key 0 and B key 1, so A starts in front.
    b->LayoutSortProperty().Set(1.0f);
    m_System->Solve();
    auto* reactor = new CReactor(u"Reactor");
    CHandle reactorHandle(reactor->GetHandle());
    reactor->SetParent(GetRootNode());
    reactor->m_Watch.SetLinkText(u"/Root/A.Position");
    // The key of A jumps between 0 and 2, to either side of the 1 of B, so each run turns the
    // order round and moves A once more.
    reactor->m_Reaction = [a] { a->LayoutSortProperty().Set(a->LayoutSortProperty().Get() == 0.0f ? 2.0f : 0.0f); };
    // Wider boxes shift both centres, which gives the first write to the watched place.
    items->SizeProperty().Set(F32X2{60, 20});
    m_System->Solve();
    // More than one run shows that the solve takes up a change made while it works; fewer than 20
    // shows that it stops following them.
    EXPECT_GT(reactor->m_Runs, 1);
    EXPECT_LT(reactor->m_Runs, 20);
    // Once the reaction is gone, the next solves place both by their last order.
    DeleteNode(reactorHandle);
    m_System->Solve();
    m_System->Solve();
    // The number of runs decides which order is left, so the expected places are chosen from the
    // key of A.
    const bool aFirst = a->LayoutSortProperty().Get() < 1.0f;
    // The line starts at -200, so the centres of boxes 60 wide are at -170 and -110.
    EXPECT_EQ(a->PositionProperty().Get().x, aFirst ? -170.0f : -110.0f);
    EXPECT_EQ(b->PositionProperty().Get().x, aFirst ? -110.0f : -170.0f);
    EXPECT_EQ(a->ScaleProperty().Get().x, 60.0f);
}

// Each case makes the box move, cleans one global value in its own way, and moves the box again.
// All five values must then be dirty, whichever one was cleaned.
TEST_F(LayoutTest, AMoveMarksTheGlobalValuesAgainHoweverTheyCameClean)
{
    // The solver's write skips marking values that are all still dirty; each way one of them
    // comes clean between two moves must leave the next move marking all of them again.
    RegisterNodeType(u"String:Animator", u"", FindEngineNodeFactory(u"String:Animator"), true).Release();
    CTxLayout* root = Root(F32X2{400, 300});
    CLayout* items = Pixels(u"Items", LayoutModeFlow, F32X2{50, 20});
    CTxLayout* box = Box(u"B", items, root, root);
    CStringAnimator* push = Make<CStringAnimator>(u"String:Animator", u"Push");
    const char16_t* links[] = {u"/Root/B.TxGlobal"};
    push->LinkProperty().SetLinkTexts(links, 1);
    // Neither text can be read as a matrix, so pushing one into the linked TxGlobal is refused.
    push->DataProperty().Set(StringVector{u"no matrix", u"none either"});
    m_System->Solve();
    struct SCase
    {
        // Runs between two moves and touches just one way for a global value to become clean.
        const char* name;
        std::function<void()> clean;
    };
    const SCase cases[] = {
        {"matrix read", [&] { box->TxGlobalProperty().Get(); }},
        {"inverse read", [&] { box->TxGlobalInverseProperty().Get(); }},
        {"position read", [&] { box->PositionGlobalProperty().Get(); }},
        {"scale read", [&] { box->ScaleGlobalProperty().Get(); }},
        {"rotation read", [&] { box->QuaternionGlobalProperty().Get(); }},
        {"matrix written", [&] { box->TxGlobalProperty().Set(IdentityMatrix4x4()); }},
        {"rotation written",
         [&] {
             // Writes a global value directly, which leaves it holding a fresh value without any
             // read.
             box->QuaternionGlobalProperty().Set(F32X4{0, 0, 0, 1});
         }},
        {"push refused", [&] { push->CursorProperty().Set(push->CursorProperty().Get() == 1.0f ? 0.0f : 1.0f); }},
    };
    // Grows by 20 per case, 10 for each move, so each solve finds a size it has not placed before:
    // 60 and 70 in the first case, 200 and 210 in the eighth.
    float width = 50.0f;
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        // A move first, after the reads of the last round: every value dirty again.
        width += 10.0f;
        items->SizeProperty().Set(F32X2{width, 20});
        m_System->Solve();
        row.clean();
        width += 10.0f;
        items->SizeProperty().Set(F32X2{width, 20});
        m_System->Solve();
        // The flags are checked before any value is read, since a read would clean them and hide a
        // missed mark.
        for (CProperty* global : std::initializer_list<CProperty*>{
                 &box->TxGlobalProperty(), &box->TxGlobalInverseProperty(), &box->PositionGlobalProperty(),
                 &box->ScaleGlobalProperty(), &box->QuaternionGlobalProperty()})
        {
            const std::u16string name(global->GetName());
            EXPECT_TRUE(global->IsDirty()) << std::string(name.begin(), name.end());
        }
        // Dirty flags alone do not show that the right value comes out. The box is not rotated, so
        // the first matrix element is its width.
        EXPECT_NEAR(box->TxGlobalProperty().Get().m[0], width, 1e-3f);
        // The root and its screen are centred on the origin, so the global place equals the local
        // one.
        EXPECT_FLOAT_EQ(box->PositionGlobalProperty().Get().x, box->PositionProperty().Get().x);
    }
}

TEST_F(LayoutTest, ASolverMoveTellsOnlyTheListenersTakingTheLocalMarkAndOneDeletingTheBoxEndsItsPlacing)
{
    // The solver's mark of a moved box whose global values are all still dirty skips the walk
    // below the box, yet must still reach a listener that takes it (the box's child links to it
    // too, through a Parent that does not); one taking another message hears nothing, and one
    // deleting the box at the mark ends that box's placing cleanly.
    const SListenerCase cases[] = {
        {"takes the local mark", kMessageTxLocalDirty, 0, {kMessageTxLocalDirty}},
        {"takes another message", kMessageStateGlobal, 0, {}},
        {"deletes the box at the local mark", kMessageTxLocalDirty, kMessageTxLocalDirty, {kMessageTxLocalDirty}},
    };
    // Each case gives the mask to listen for, the message at which the listener deletes the box (0
    // for none), and the messages it must have heard by the end.
    for (const SListenerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTxLayout* root = Root(F32X2{400, 300});
        CLayout* items = Pixels(u"Items", LayoutModeFlow, F32X2{50, 20});
        CTxLayout* a = Box(u"A", items, root, root);
        CTxLayout* b = Box(u"B", items, root, root);
        Box(u"Inner", items, b, b);
        m_System->Solve();
        // A copy of the handle, because in the last case the box is gone after the solve and b may
        // no longer be used.
        const CHandle bHandle = b->GetHandle();
        CMessageListener* listener = CMessageListener::Watching(bHandle, c.mask, c.deleteOn);
        CHandle listenerHandle = listener->GetHandle();
        // The case under test exists only while the global values are still dirty. A read of one
        // of them before this point would lead the solve down the other path.
        ASSERT_TRUE(b->TxGlobalProperty().IsDirty());

        // A wider first box moves the second one.
        items->SizeProperty().Set(F32X2{60, 20});
        m_System->Solve();
        // One message per move at most: the box moves once in this solve, so a second mark would
        // show up as a longer list.
        EXPECT_EQ(listener->heard, c.heard);
        EXPECT_EQ(bHandle.IsAlive(), c.deleteOn == 0);
        EXPECT_FLOAT_EQ(a->ScaleProperty().Get().x, 60.0f);
        if (bHandle.IsAlive())
        {
            // The centres of two neighbours are half of each width apart: 30 + 30 = 60.
            EXPECT_FLOAT_EQ(b->PositionProperty().Get().x - a->PositionProperty().Get().x, 60.0f);
        }
        // Solving again after the deletion shows that the solver no longer works with the dead
        // box.
        m_System->Solve();
        EXPECT_FLOAT_EQ(a->ScaleProperty().Get().x, 60.0f);
        DeleteNode(listenerHandle);
        CHandle screen(root->GetParentTx()->GetHandle());
        CHandle rootHandle(root->GetHandle());
        DeleteNode(rootHandle);
        DeleteNode(screen);
    }
}

TEST_F(LayoutTest, ThePlaceASolveWritesIsStampedAndMarkedAlikeWhetherOrNotAnythingLinksToTheBox)
{
    // A box nothing links to takes the solver's writes without its own (ignoring) handler; one
    // with a link into it takes them through the handler. Both must end alike, and neither may
    // keep ignoring writes from outside after the solve.
    RegisterNodeType(u"String:Animator", u"", FindEngineNodeFactory(u"String:Animator"), true).Release();
    CTxLayout* root = Root(F32X2{400, 300});
    CLayout* items = Pixels(u"Items", LayoutModeFlow, F32X2{50, 20});
    CTxLayout* quiet = Box(u"Quiet", items, root, root);
    CTxLayout* linked = Box(u"Linked", items, root, root);
    CStringAnimator* follower = Make<CStringAnimator>(u"String:Animator", u"Follower");
    const char16_t* links[] = {u"/Root/Linked.Position"};
    follower->LinkProperty().SetLinkTexts(links, 1);
    // Confirms that the follower's link has arrived at the property. Without a listener both boxes
    // would be the quiet case.
    ASSERT_EQ(linked->PositionProperty().GetListenerCount(), 1u);
    m_System->Solve();
    for (CTxLayout* box : {quiet, linked})
    {
        SCOPED_TRACE(std::string(box == quiet ? "quiet" : "linked"));
        // Stamps after this point belong to the solve below.
        const uint64_t before = GetCurrentChangeStamp();
        items->SizeProperty().Set(F32X2{80, 30});
        m_System->Solve();
        EXPECT_EQ(box->ScaleProperty().Get().x, 80.0f);
        EXPECT_GT(box->ScaleProperty().GetChangeStamp(), before);
        // The local matrix is marked after the size has been written, so its stamp must be the
        // later one. Marked earlier, the matrix could look up to date against the new size.
        EXPECT_GT(box->TxLocalProperty().GetChangeStamp(), box->ScaleProperty().GetChangeStamp());
        EXPECT_TRUE(box->TxLocalProperty().IsDirty());
        EXPECT_TRUE(box->TxGlobalProperty().IsDirty());
        EXPECT_FALSE(box->ScaleProperty().IsDirty());
        // Whatever the solver switched off for its own writes must be switched on again, or later
        // writes from outside would go unnoticed.
        for (CProperty* written : std::initializer_list<CProperty*>{&box->ScaleProperty(), &box->PositionProperty(),
                                                                    &box->TxLocalProperty()})
            EXPECT_EQ(written->GetUnheardByOwner(), kUnheardNone);
        EXPECT_NEAR(box->TxGlobalProperty().Get().m[0], 80.0f, 1e-3f);
        // A write from outside is heard by the box, so the next solve puts the place back.
        const F32X3 placed = box->PositionProperty().Get();
        box->PositionProperty().Set(F32X3{placed.x + 7.0f, placed.y, placed.z});
        box->ScaleProperty().Set(F32X3{1, 1, 1});
        m_System->Solve();
        EXPECT_EQ(box->PositionProperty().Get().x, placed.x);
        EXPECT_EQ(box->ScaleProperty().Get().x, 80.0f);
        // Returns to the first size so that the 80 x 30 of the next round is a change again for
        // the second box.
        items->SizeProperty().Set(F32X2{50, 20});
        m_System->Solve();
    }
}

TEST_F(LayoutTest, AChangeLeavesTheContentsItCannotReachAsTheyWereAndRedoesTheOnesItReaches)
{
    MakeSystemFont();
    CTxLayout* root = Root(F32X2{400, 400});
    // Two text boxes side by side in a flow (Lead before Tail), each on its own rules: a width, a
    // fit height.
    auto textBox = [&](const char16_t* name, float width) {
        CLayout* rules = Rules(name);
        rules->PositionModeProperty().SetIndex(LayoutModeFlow);
        rules->SizeProperty().Set(F32X2{width, 0});
        // With a fixed width and a fit height, the text has to be wrapped before the height is
        // known, so a narrower box becomes a taller one.
        rules->SizeUnitProperty().Set(U32X2{LayoutUnitPixel, LayoutUnitFit});
        rules->PaddingProperty().Set(F32X4{4, 8, 2, 2});
        rules->PaddingUnitProperty().Set(U32X4{1, 1, 1, 1});
        rules->ContentAlignHProperty().SetIndex(LayoutAlignLeftOrTop);
        rules->ContentAlignVProperty().SetIndex(LayoutAlignLeftOrTop);
        CTxLayout* box = Box(name, rules, root, root);
        CTxRender* render = Make<CTxRender>(u"Tx:Render", u"Text", box);
        CMeshText2* text = Make<CMeshText2>(u"Mesh:Text2", u"Glyphs", render);
        text->TextProperty().Set(u"abc def");
        render->MeshProperty().SetNode(text->GetHandle());
        box->ContentProperty().SetNode(render->GetHandle());
        return std::make_tuple(rules, box, render, text);
    };
    // Siblings sort by name, so Lead comes before Tail, and a wider Lead pushes Tail along the
    // line.
    auto [nearRules, nearBox, nearRender, nearText] = textBox(u"Lead", 100);
    auto [farRules, farBox, farRender, farText] = textBox(u"Tail", 150);
    m_System->Solve();
    m_System->Solve();
    // What the far box's content holds and when each was last written.
    auto farContent = [&] {
        const F32X3 place = farRender->PositionProperty().Get();
        const F32X3 size = farBox->ScaleProperty().Get();
        // The tuple holds values and stamps, so a write of an equal value that brings a new stamp
        // counts as a change too. The checks below pick entry 3, the line width, and entry 8, the
        // height of the box. The box's own place is left out because it is meant to move.
        return std::make_tuple(place.x, place.y, farRender->PositionProperty().GetChangeStamp(),
                               farText->LineMaxWidthProperty().Get(), farText->LineMaxWidthProperty().GetChangeStamp(),
                               farText->AlignProperty().GetIndex(), farText->AlignProperty().GetChangeStamp(), size.x,
                               size.y);
    };
    const auto before = farContent();
    const float farX = farBox->PositionProperty().Get().x;
    // 150 less the padding of 4 and 8.
    EXPECT_EQ(std::get<3>(before), 138.0f);

    // The near box widens: the far one moves along the line, its content stays as it was.
    nearRules->SizeProperty().Set(F32X2{120, 0});
    m_System->Solve();
    EXPECT_EQ(nearText->LineMaxWidthProperty().Get(), 108.0f);
    EXPECT_EQ(nearBox->ScaleProperty().Get().x, 120.0f);
    // Tail moves by what Lead has gained: 120 - 100 = 20.
    EXPECT_EQ(farBox->PositionProperty().Get().x, farX + 20.0f);
    EXPECT_EQ(farContent(), before);

    // A change that reaches the far box's content redoes it: its width, then its text.
    farRules->SizeProperty().Set(F32X2{40, 0});
    m_System->Solve();
    // 40 - 4 - 8 = 28, too narrow for "abc def" on one line.
    EXPECT_EQ(farText->LineMaxWidthProperty().Get(), 28.0f);
    // Left aligned content lies at the left edge plus the padding: -20 + 4 = -16.
    EXPECT_EQ(farRender->PositionProperty().Get().x, 4.0f - 20.0f);
    const float wrapped = farBox->ScaleProperty().Get().y;
    EXPECT_GT(wrapped, std::get<8>(before));
    // At the top the same holds for the upper edge: half the new height less the padding of 2. The
    // place therefore has to be written after the height is known.
    EXPECT_EQ(farRender->PositionProperty().Get().y, wrapped / 2.0f - 2.0f);

    // This time the rules stay as they are and only the text grows, so the solver must notice the
    // text itself.
    farText->TextProperty().Set(u"abc def abc def");
    m_System->Solve();
    EXPECT_GT(farBox->ScaleProperty().Get().y, wrapped);
    EXPECT_EQ(farRender->PositionProperty().Get().y, farBox->ScaleProperty().Get().y / 2.0f - 2.0f);

    // And one that leaves it alone again keeps it as the last solve left it.
    const auto settled = farContent();
    // Lead goes back to 100, and its text to 100 - 12 = 88. Tail must keep the state of the last
    // solve, not that of the first.
    nearRules->SizeProperty().Set(F32X2{100, 0});
    m_System->Solve();
    EXPECT_EQ(nearText->LineMaxWidthProperty().Get(), 88.0f);
    EXPECT_EQ(farContent(), settled);
}
