/*
 * Builds small binary font files in memory and checks the glyphs, texture corners and kerning that
 * the font node reads from them, along with what remains after a broken or repeated load.
 * CFontBytes chains the blocks in file order, with Cut dropping bytes from the end, and LoadFont
 * turns the bytes into a font node. The state of a new font is checked straight after LoadFont,
 * but a change of its File property needs PumpEvents before the result can be seen. Expected load
 * failures are counted in the log and then cleared.
 */
#include "engine/render/text/Font2.h"

#include "tests/engine/ui/TextFixture.h"

namespace
{
class Font2Test : public CTextTest
{};
} // namespace

TEST_F(Font2Test, ReadsGlyphsCornersAndKerningPairs)
{
    // Block 1 carries three bytes of no use to the font, so the reader has to step over a block by
    // its size to reach the common block.
    CFont2File* font = LoadFont(CFontBytes()
                                    .Magic()
                                    .Block(1, 3)
                                    .Raw({1, 2, 3})
                                    .Common(32, 200, 100)
                                    .Chars({{'A', 20, 10, 30, 40, -2, 5, 25}, {'V', 0, 0, 10, 10, 1, 0, 12}})
                                    .Kerning({{'A', 'V', -4}, {'V', 'A', 0}, {'V', 'V', 2}})
                                    .Bytes());
    ASSERT_TRUE(font->GetReady());
    EXPECT_EQ(font->GetPageWidth(), 200u);
    EXPECT_EQ(font->GetPageHeight(), 100u);
    EXPECT_EQ(font->GetFontLineHeight(), 32.0f);
    const Font2Glyph* a = font->FindGlyph('A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id, uint32_t('A'));
    EXPECT_EQ(a->width, 30u);
    EXPECT_EQ(a->height, 40u);
    EXPECT_EQ(a->offsetX, -2);
    EXPECT_EQ(a->offsetY, 5);
    EXPECT_EQ(a->advance, 25);
    // Bottom-left, top-left, bottom-right, top-right; v runs upwards.
    const F32X2 expected[4] = {{0.1f, 0.5f}, {0.1f, 0.9f}, {0.25f, 0.5f}, {0.25f, 0.9f}};
    // The glyph lies at (20, 10) and is 30 x 40 on a page of 200 x 100. So u runs from 20 / 200 =
    // 0.1 to 50 / 200 = 0.25, and v from 1 - 50 / 100 = 0.5 at the bottom to 1 - 10 / 100 = 0.9 at
    // the top.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(a->uv[i].x, expected[i].x) << i;
        EXPECT_FLOAT_EQ(a->uv[i].y, expected[i].y) << i;
    }
    // Pairs of amount 0 are dropped.
    ASSERT_EQ(font->GetKerningPairs().size(), 2u);
    EXPECT_EQ(font->GetKerning(u'A', u'V'), -4);
    EXPECT_EQ(font->GetKerning(u'V', u'A'), 0);
    EXPECT_EQ(font->GetKerning(u'V', u'V'), 2);
    // The extra entries add after every occurrence of their character, whatever follows.
    font->KerningCharProperty().Set({u"A", u"Vx"});
    font->KerningValueProperty().Set({3, 1});
    // Only the first character of a pair brings its extra: -4 + 3 = -1 for A before V, without the
    // 1 that belongs to V. The text "Vx" gives its value to each of its characters, so V before V
    // is 2 + 1 = 3.
    EXPECT_EQ(font->GetKerning(u'A', u'V'), -1);
    EXPECT_EQ(font->GetKerning(u'A', 0), 3);
    EXPECT_EQ(font->GetKerning(u'V', u'V'), 3);
}

TEST_F(Font2Test, MissingCharactersFallBackToTheFirstGlyphOfTheLowestBucket)
{
    std::u16string codes;
    for (char16_t c = 32; c < 127; ++c)
        codes += c;
    CFont2File* font = LoadFont(CFontBytes().Magic().Common(20, 1000, 100).Chars(PlainGlyphs(codes)).Bytes());
    ASSERT_TRUE(font->GetReady());
    EXPECT_EQ(font->FindGlyph(u'\u00e9')->id, uint32_t('d')); // bucket 0 holds only 100, "d"
    // The fallback is neither the first glyph in the file nor the lowest code; both of those are
    // the space, 32.
    EXPECT_EQ(font->GetFirstGlyph()->id, uint32_t('d'));
    EXPECT_EQ(font->FindGlyph(u'z')->id, uint32_t('z'));
    // A missing character kerns as the fallback glyph.
    EXPECT_EQ(font->GetKerning(u'\u00e9', u'a'), 0);
}

TEST_F(Font2Test, CodesSharingTheirLow16BitsShareOneGlyphAndTheLaterWins)
{
    CFont2File* font = LoadFont(CFontBytes()
                                    .Magic()
                                    .Common(20, 100, 100)
                                    .Chars({{0x41, 0, 0, 5, 5, 0, 0, 5}, {0x10041, 0, 0, 7, 7, 0, 0, 7}})
                                    .Bytes());
    ASSERT_TRUE(font->GetReady());
    // 0x10041 and 0x41 are equal in their low 16 bits, so the later record replaces the earlier
    // one. The glyph still keeps its full 32-bit code.
    EXPECT_EQ(font->FindGlyph(u'A')->id, 0x10041u);
    EXPECT_EQ(font->FindGlyph(u'A')->advance, 7);
}

TEST_F(Font2Test, AnEmptyCharactersBlockLoadsAFontWithoutGlyphs)
{
    CFont2File* font = LoadFont(CFontBytes().Magic().Common(20, 100, 100).Chars({}).Bytes());
    // Ready doesn't mean that there are glyphs. With no glyph to fall back on, FindGlyph returns
    // null, so a caller has to check the pointer even on a loaded font.
    EXPECT_TRUE(font->GetReady());
    EXPECT_TRUE(font->IsEmpty());
    EXPECT_EQ(font->FindGlyph(u'A'), nullptr);
}

TEST_F(Font2Test, BrokenFilesFailWithTheLoadLineAndLeaveNoGlyphs)
{
    const std::vector<STestGlyph> glyphs = PlainGlyphs(u"ab");
    struct SCase
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // A file without a characters block fails, unlike one whose block is empty. In the cut block
    // head, only two of the four size bytes follow the type 4. The last case claims 0x7FFFFFF0
    // bytes where two are left.
    const SCase cases[] = {
        {"empty", {}},
        {"wrong magic", CFontBytes().Magic("BMG\3").Common(20, 100, 100).Chars(glyphs).Bytes()},
        {"wrong version", CFontBytes().Magic("BMF\2").Common(20, 100, 100).Chars(glyphs).Bytes()},
        {"no common block", CFontBytes().Magic().Chars(glyphs).Bytes()},
        {"page of width 0", CFontBytes().Magic().Common(20, 0, 100).Chars(glyphs).Bytes()},
        {"no characters block", CFontBytes().Magic().Common(20, 100, 100).Bytes()},
        {"cut in a block head", CFontBytes().Magic().Common(20, 100, 100).Raw({4, 40, 0}).Bytes()},
        {"cut in the common block", CFontBytes().Magic().Common(20, 100, 100).Cut(4).Bytes()},
        {"cut inside a character record", CFontBytes().Magic().Common(20, 100, 100).Chars(glyphs).Cut(7).Bytes()},
        {"a block size far past the end", CFontBytes().Magic().Block(1, 0x7FFFFFF0).Raw({0, 0}).Bytes()},
    };
    int index = 0;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case gets a name of its own, FontA, FontB and so on, so no font starts with the
        // glyphs or state of the one before.
        const std::u16string name = u"Font" + std::u16string(1, char16_t(u'A' + index++));
        CFont2File* font = LoadFont(c.bytes, name.c_str());
        EXPECT_FALSE(font->GetReady());
        EXPECT_TRUE(font->IsEmpty());
        m_Log.Pump();
        EXPECT_EQ(m_Log.Count(u"failed to load File"), 1u);
        // Clearing the log in each round keeps the count of 1 a check of this case alone.
        m_Log.Clear();
    }
}

TEST_F(Font2Test, ACutKerningRecordEndsThePairList)
{
    CFont2File* font = LoadFont(CFontBytes()
                                    .Magic()
                                    .Common(20, 100, 100)
                                    .Chars(PlainGlyphs(u"AV"))
                                    .Kerning({{'A', 'V', -2}, {'V', 'A', -1}})
                                    .Cut(3)
                                    .Bytes());
    ASSERT_TRUE(font->GetReady());
    // The cut takes three bytes off the second record, so only the first pair is kept. The font
    // still loads, whereas a cut character record makes the whole load fail.
    ASSERT_EQ(font->GetKerningPairs().size(), 1u);
    EXPECT_EQ(font->GetKerning(u'A', u'V'), -2);
}

TEST_F(Font2Test, AReloadKeepsGlyphsTheNewFileLacksAndAFailedLoadEmptiesThem)
{
    CFont2File* font = LoadFont(CFontBytes().Magic().Common(20, 100, 100).Chars(PlainGlyphs(u"ab")).Bytes());
    ASSERT_TRUE(font->GetReady());
    font->FileProperty().Set(
        WriteFile("Other.fnt", CFontBytes().Magic().Common(20, 100, 100).Chars({{'b', 0, 0, 3, 3, 0, 0, 4}}).Bytes()));
    PumpEvents();
    ASSERT_TRUE(font->GetReady());
    // The second file has only b, so a comes from the first load while b takes the new advance of
    // 4. A reload adds to the glyphs instead of replacing the set.
    EXPECT_EQ(font->FindGlyph(u'a')->id, uint32_t('a'));
    EXPECT_EQ(font->FindGlyph(u'b')->advance, 4);
    font->FileProperty().Set(WriteFile("Bad.fnt", CFontBytes().Magic("XXXX").Bytes()));
    PumpEvents();
    // A failed load also drops the glyphs of the earlier good ones, so the font doesn't go on with
    // its old contents.
    EXPECT_TRUE(font->IsEmpty());
    m_Log.Pump();
    EXPECT_EQ(m_Log.Count(u"failed to load File"), 1u);
    m_Log.Clear();
}
