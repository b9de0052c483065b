#include "engine/ui/Text2.h"

#include "tests/engine/ui/TextFixture.h"

#include <cmath>

namespace
{
class Text2Test : public CTextTest
{
protected:
    void SetUp() override
    {
        CTextTest::SetUp();
        m_Font = MakeSystemFont();
        ASSERT_TRUE(m_Font->GetReady());
    }
    /// x of the bottom-left corner of character i's quad.
    static float QuadX(CMeshText2* text, size_t i) { return text->PositionProperty().Get()[4 * i].x; }
    static float QuadY(CMeshText2* text, size_t i) { return text->PositionProperty().Get()[4 * i].y; }

    CFont2File* m_Font = nullptr;
};
} // namespace

TEST_F(Text2Test, LinesAndBoxesFollowTheMeasuredWidths)
{
    // Glyphs are 10 wide with advance 10, the line 20 high.
    struct SCase
    {
        const char16_t* text;
        uint32_t wrap;
        float maxWidth;
        F32X3 size;
    };
    const SCase cases[] = {
        {u"ab", TextWrapNone, 0.0f, {20, 20, 0}},
        // A text ending with a line feed has one more line than it shows.
        {u"ab\n", TextWrapToken, 0.0f, {20, 40, 0}},
        // A word wider than the line is cut into pieces no wider than it.
        {u"abcdefgh", TextWrapToken, 35.0f, {35, 60, 0}},
        {u"abcdefgh", TextWrapChar, 35.0f, {35, 60, 0}},
        // The separator that wraps starts the new line with its width.
        {u"ab cd ef", TextWrapToken, 55.0f, {55, 40, 0}},
        {u"", TextWrapToken, 0.0f, {0, 0, 0}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        CMeshText2* text = MakeText(c.text);
        text->WrapProperty().SetIndex(c.wrap);
        text->LineMaxWidthProperty().Set(c.maxWidth);
        const F32X3 size = text->AABBSizeProperty().Get();
        EXPECT_EQ(size.x, c.size.x);
        EXPECT_EQ(size.y, c.size.y);
        EXPECT_EQ(text->CharCountProperty().Get(), std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(text->IndexProperty().Get().size(), 6 * text->CharCountProperty().Get());
        EXPECT_EQ(text->PickIndexProperty().Get().size(), 12 * text->CharCountProperty().Get());
        EXPECT_FALSE(text->IsMarked());
        text->GetParent()->RemoveChild(text->GetHandle());
    }
}

TEST_F(Text2Test, WrappedPiecesStartTheirLinesAtTheLeft)
{
    CMeshText2* text = MakeText(u"abcdefgh");
    text->LineMaxWidthProperty().Set(35.0f);
    text->PositionProperty().Get();
    EXPECT_EQ(QuadX(text, 2), 20.0f);
    EXPECT_EQ(QuadX(text, 3), 0.0f);
    EXPECT_EQ(QuadY(text, 3), QuadY(text, 0) - 20.0f);
    EXPECT_EQ(QuadX(text, 6), 0.0f);
}

TEST_F(Text2Test, ASeparatorAtALineStartTakesNoSpaceButTheSecondDoes)
{
    CMeshText2* one = MakeText(u"a\n b", u"One");
    CMeshText2* two = MakeText(u"a\n  b", u"Two");
    EXPECT_EQ(QuadX(one, 3), 0.0f);
    EXPECT_EQ(QuadX(two, 4), 10.0f);
}

TEST_F(Text2Test, AlignmentUsesTheWidestLineOrTheLineWidth)
{
    CMeshText2* text = MakeText(u"ab\nc");
    text->AlignProperty().SetIndex(TextAlignRight);
    EXPECT_EQ(QuadX(text, 0), 0.0f);
    EXPECT_EQ(QuadX(text, 3), 10.0f);
    text->LineMaxWidthProperty().Set(300.0f);
    EXPECT_EQ(QuadX(text, 0), 280.0f);
    EXPECT_EQ(QuadX(text, 3), 290.0f);
    text->AlignProperty().SetIndex(TextAlignCenter);
    EXPECT_EQ(QuadX(text, 0), 140.0f);
    EXPECT_EQ(QuadX(text, 3), 145.0f);
}

TEST_F(Text2Test, ACarriageReturnBreaksWhenPlacedButNotWhenMeasured)
{
    CMeshText2* text = MakeText(u"a\r\nb");
    text->AlignProperty().SetIndex(TextAlignRight);
    text->LineMaxWidthProperty().Set(100.0f);
    EXPECT_EQ(QuadX(text, 0), 80.0f); // the first line measured "a" and the return
    EXPECT_EQ(QuadX(text, 2), 90.0f); // the line feed on the second line, measured as "b"
    EXPECT_EQ(QuadX(text, 3), 0.0f);  // no width left for the third line
    EXPECT_EQ(QuadY(text, 3), QuadY(text, 0) - 40.0f);
}

TEST_F(Text2Test, TheCaretAloneMakesOneQuadAndFollowsTheClampedPosition)
{
    CMeshText2* text = MakeText(u"");
    text->CursorProperty().SetBool(true);
    EXPECT_EQ(text->PositionProperty().Get().size(), 4u);
    EXPECT_EQ(text->IndexProperty().Get().size(), 6u);
    EXPECT_TRUE(text->PickPositionProperty().Get().empty());

    text->TextProperty().Set(u"abcdefghij");
    text->CursorPositionProperty().Set(50);
    EXPECT_EQ(text->CursorPositionProperty().Get(), 10u);
    // The caret stands at the end of the last character, centred on it: '|' is 10 wide.
    const std::vector<F32X3>& positions = text->PositionProperty().Get();
    ASSERT_EQ(positions.size(), 44u);
    EXPECT_EQ(positions[40].x, 95.0f);
    EXPECT_EQ(positions[40].z, 0.001f);
    text->SelectionPositionProperty().Set(3);
    text->TextProperty().Set(u"");
    EXPECT_EQ(text->CursorPositionProperty().Get(), 0u);
    EXPECT_EQ(text->SelectionPositionProperty().Get(), 0u);
}

TEST_F(Text2Test, TheSameLineWidthAgainLaysNothingOut)
{
    CMeshText2* text = MakeText(u"abc");
    text->LineMaxWidthProperty().Set(100.0f);
    text->PositionProperty().Get();
    ASSERT_FALSE(text->IsMarked());
    text->LineMaxWidthProperty().Set(100.0f);
    EXPECT_FALSE(text->IsMarked());
    text->LineMaxWidthProperty().Set(50.0f);
    EXPECT_TRUE(text->IsMarked());
}

TEST_F(Text2Test, TextInputFollowsItsPropertyAndIsNotSavedMeanwhile)
{
    CTx* holder = Make<CTx>(u"Tx", u"Holder");
    holder->ZLayerProperty().Set(42);
    CMeshText2* text = MakeText(u"own");
    text->TextInputProperty().SetLinkText(u"../Holder.ZLayer");
    EXPECT_EQ(text->TextProperty().Get(), u"42");
    EXPECT_FALSE(text->TextProperty().HasFlags(PropertyFlagSaved));
    holder->ZLayerProperty().Set(7);
    EXPECT_EQ(text->TextProperty().Get(), u"7");
    text->TextInputProperty().Clear();
    EXPECT_TRUE(text->TextProperty().HasFlags(PropertyFlagSaved));
}

TEST_F(Text2Test, WithoutAReadyFontTheMeshIsEmptyAndWaits)
{
    CMeshText2* text = MakeText(u"abc");
    text->FontProperty().SetLinkText(u"/Nowhere");
    EXPECT_TRUE(text->PositionProperty().Get().empty());
    EXPECT_TRUE(text->IsMarked());
    text->FontProperty().SetLinkText(u"/System/Font/Font");
    EXPECT_EQ(text->PositionProperty().Get().size(), 12u);
}

TEST_F(Text2Test, RaysHitThePickRegionsNotTheGlyphs)
{
    // A glyph drawn 30 pixels right of its pen place: its quad lies outside its pick regions.
    CNode* fonts = Make(u"Group", u"Other");
    LoadFont(CFontBytes().Magic().Common(20, 1000, 100).Chars({{'x', 0, 0, 10, 20, 30, 0, 10}}).Bytes(), u"Shifted",
             fonts);
    CMeshText2* text = MakeText(u"xx");
    text->FontProperty().SetLinkText(u"/Other/Shifted");
    const F32X3 down{0, 0, -1};
    CMeshRayHit hit;
    EXPECT_FALSE(text->Raycast(hit, F32X3{45, -10, 1}, down, 2, 0, -1)) << "through the second glyph only";
    // The right half (x 5 to 10) of the first character: its third or fourth pick triangle.
    ASSERT_TRUE(text->Raycast(hit, F32X3{7.5f, -12, 1}, down, 2, 0, -1));
    EXPECT_TRUE(hit.triangle == 2 || hit.triangle == 3) << hit.triangle;
    ASSERT_TRUE(text->Raycast(hit, F32X3{12.5f, -12, 1}, down, 2, 0, -1));
    EXPECT_TRUE(hit.triangle == 4 || hit.triangle == 5) << hit.triangle;
}

TEST_F(Text2Test, TheFontsExtraKerningAndSpacingReachTheLayout)
{
    // Kerning moves a character's successor only away from a line start.
    CMeshText2* text = MakeText(u"xAB");
    text->PositionProperty().Get();
    EXPECT_EQ(QuadX(text, 2), 20.0f);
    m_Font->KerningCharProperty().Set({u"A"});
    m_Font->KerningValueProperty().Set({3});
    EXPECT_TRUE(text->IsMarked()) << "a touched font marks its texts";
    EXPECT_EQ(QuadX(text, 2), 23.0f);
    EXPECT_EQ(text->AABBSizeProperty().Get().x, 33.0f);
}

TEST_F(Text2Test, SnappedPlacesAreTheFreePlacesRoundedDown)
{
    // Fractional sizes and spacing put corners on both sides of zero and between pixels; a
    // code past the direct tables and a kerned pair take the other lookups.
    struct SCase
    {
        float size, letterSpacing, lineHeight;
        uint32_t align;
    };
    const SCase cases[] = {
        {0.37f, 0.3f, 7.3f, TextAlignLeft},
        {1.13f, -0.45f, 0.0f, TextAlignCenter},
        {2.71f, 1.5f, 61.7f, TextAlignRight},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.size);
        CMeshText2* text = MakeText(u"AVa b\u00e9cd\tefgh AV ijk\nlm AVAV nop qrs");
        text->SizeProperty().Set(c.size);
        text->LetterSpacingProperty().Set(c.letterSpacing);
        text->LineHeightProperty().Set(c.lineHeight);
        text->AlignProperty().SetIndex(c.align);
        text->LineMaxWidthProperty().Set(41.3f * c.size);
        text->FitToPixelProperty().SetBool(false);
        const std::vector<F32X3> free = text->PositionProperty().Get();
        const std::vector<F32X3> freePick = text->PickPositionProperty().Get();
        text->FitToPixelProperty().SetBool(true);
        const std::vector<F32X3>& snapped = text->PositionProperty().Get();
        const std::vector<F32X3>& snappedPick = text->PickPositionProperty().Get();
        ASSERT_EQ(snapped.size(), free.size());
        ASSERT_EQ(snappedPick.size(), freePick.size());
        bool negative = false, fractional = false;
        for (size_t i = 0; i < free.size(); i += 4)
        {
            negative = negative || free[i].y < 0.0f;
            fractional = fractional || free[i].x != std::floor(free[i].x);
            EXPECT_EQ(snapped[i].x, std::floor(free[i].x)) << i;
            EXPECT_EQ(snapped[i].y, std::floor(free[i].y)) << i;
        }
        for (size_t i = 0; i < freePick.size(); i += 6)
        {
            EXPECT_EQ(snappedPick[i].x, std::floor(freePick[i].x)) << i;
            EXPECT_EQ(snappedPick[i].y, std::floor(freePick[i].y)) << i;
        }
        EXPECT_TRUE(negative);
        EXPECT_TRUE(fractional);
        text->GetParent()->RemoveChild(text->GetHandle());
    }
}

TEST_F(Text2Test, AMeshLaidOutAgainHoldsWhatANewOneLaysOut)
{
    // The index lists and the colours are kept between layouts of a mesh, which writes only what
    // the count, the colours or the selection changed: after each step the mesh must hold what a
    // new mesh given the same settings lays out, whatever the steps before left in its lists.
    struct SStep
    {
        const char16_t* text;
        bool cursor, debug, selection;
        uint32_t cursorPosition, selectionPosition;
        F32X3 color;
        bool overwritten; // another writer fills the lists with the next layout's counts
    };
    const F32X3 white{1, 1, 1}, red{1, 0, 0};
    const SStep steps[] = {
        {u"abcdefgh ijkl", false, false, false, 0, 0, white, false},
        {u"ab", false, false, false, 0, 0, white, false},
        {u"abc", false, true, false, 0, 0, white, false},
        {u"abcdefghij", false, false, false, 0, 0, white, false},
        {u"abcdefghij", true, false, true, 2, 5, white, false},
        {u"abcdefghij", true, false, true, 8, 5, white, false},
        {u"abcdefghijkl", false, true, true, 8, 5, white, false},
        {u"", false, false, false, 0, 0, white, false},
        {u"abcd", false, false, false, 0, 0, red, false},
        {u"abcde", false, false, false, 0, 0, red, true},
    };
    auto bytes = [](const auto& list) {
        const auto* data = reinterpret_cast<const uint8_t*>(list.data());
        return std::vector<uint8_t>(data, data + list.size() * sizeof(list[0]));
    };
    CMeshText2* kept = MakeText(u"", u"Kept");
    for (const SStep& step : steps)
    {
        SCOPED_TRACE(std::string(step.text, step.text + std::char_traits<char16_t>::length(step.text)));
        if (step.overwritten)
        {
            const size_t n = std::char_traits<char16_t>::length(step.text);
            kept->IndexProperty().Set(std::vector<uint32_t>(6 * n, 7u));
            kept->PickIndexProperty().Set(std::vector<uint32_t>(12 * n, 7u));
            kept->ColorOpacityProperty().Set(std::vector<U8X4>(4 * n, U8X4{1, 2, 3, 4}));
        }
        CMeshText2* fresh = MakeText(u"", u"Fresh");
        for (CMeshText2* text : {kept, fresh})
        {
            text->TextProperty().Set(step.text);
            text->CursorProperty().SetBool(step.cursor);
            text->DebugProperty().SetBool(step.debug);
            text->SelectionProperty().SetBool(step.selection);
            text->CursorPositionProperty().Set(step.cursorPosition);
            text->SelectionPositionProperty().Set(step.selectionPosition);
            text->ColorTextProperty().Set(step.color);
        }
        EXPECT_EQ(bytes(kept->IndexProperty().Get()), bytes(fresh->IndexProperty().Get()));
        EXPECT_EQ(bytes(kept->PickIndexProperty().Get()), bytes(fresh->PickIndexProperty().Get()));
        EXPECT_EQ(bytes(kept->ColorOpacityProperty().Get()), bytes(fresh->ColorOpacityProperty().Get()));
        EXPECT_EQ(bytes(kept->PositionProperty().Get()), bytes(fresh->PositionProperty().Get()));
        EXPECT_EQ(bytes(kept->UVProperty().Get()), bytes(fresh->UVProperty().Get()));
        EXPECT_EQ(bytes(kept->PickPositionProperty().Get()), bytes(fresh->PickPositionProperty().Get()));
        fresh->GetParent()->RemoveChild(fresh->GetHandle());
    }
}

TEST_F(Text2Test, AListenerDestroyingTheMeshWhileItIsPulledEndsThePullCleanly)
{
    // The lists a pull lays out are announced one by one; a listener on any of them may tear the
    // mesh down before the pull returns, taking the pulled list with it; so may one on the
    // character count, announced before the layout starts. Without a font the emptied lists are
    // announced instead.
    struct SCase
    {
        const char16_t* watch;
        const char16_t* font;
    };
    for (const SCase& row : {SCase{u"/Text.CharCount", u"/System/Font/Font"}, SCase{u"/Text.Index", u"/System/Font/Font"},
                             SCase{u"/Text.AABBOffset", u"/System/Font/Font"}, SCase{u"/Text.UV", u"/Nowhere"}})
    {
        const std::u16string watch(row.watch);
        SCOPED_TRACE(std::string(watch.begin(), watch.end()));
        CMeshText2* text = MakeText(u"abc");
        text->FontProperty().SetLinkText(row.font);
        auto* destroyer = new CDestroyer(u"Destroyer");
        CHandle destroyerHandle(destroyer->GetHandle());
        destroyer->SetParent(GetRootNode());
        destroyer->m_Watch.SetLinkText(row.watch);
        ASSERT_NE(destroyer->m_Watch.GetLink().GetTargetProperty().As<CProperty>(), nullptr);
        destroyer->m_Victim = text->GetHandle();
        text->SetMark(true);
        CProperty& pulled = text->PositionProperty();
        const CHandle pulledHandle(pulled.GetHandle());
        ASSERT_TRUE(pulled.IsDirty());
        pulled.Pull();
        EXPECT_FALSE(pulledHandle.IsAlive());
        DeleteNode(destroyerHandle);
    }
}
