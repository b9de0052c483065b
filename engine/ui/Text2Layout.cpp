// The layout of `Mesh:Text2`: the lookups of each character's glyph and kerning, a measuring
// pass that finds where lines break and how wide each is, the placing pass (Text2Place.cpp) and
// the caret. Main thread only: the working state is shared by all text meshes.
#include "engine/ui/Text2.h"

#include "engine/render/text/Font2.h"
#include "engine/ui/Text2Place.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>

using namespace TextPlace;

namespace
{
U8X4 ColorBytes(const F32X3& color, uint8_t alpha)
{
    auto byte = [](float c) { return static_cast<uint8_t>(static_cast<int>(c * 255.0f + 0.5f)); };
    return U8X4{byte(color.x), byte(color.y), byte(color.z), alpha};
}

struct SPairAmount
{
    uint32_t stamp;
    float amount;
};

struct SDirectForm
{
    uint32_t stamp;
    uint32_t form;
};

/// The working state of one layout, reused between layouts.
struct STextScratch
{
    std::vector<uint8_t> breaks;
    /// Line widths, with room for one line per character and one more.
    std::vector<float> widths;
    std::vector<SGlyphForm> forms;
    /// Each character's form and kerning, looked up once per layout.
    std::vector<SCharacter> characters;
    /// Forms of the codes below 128 and kerning of the pairs of such codes, each worked out
    /// once per layout: a text repeats few codes and pairs. An entry is valid when its stamp is
    /// the layout's, so nothing needs voiding when the font or its extra kerning changes.
    static constexpr uint32_t kDirect = 128;
    SDirectForm directForms[kDirect]{};
    SPairAmount pairs[kDirect * kDirect]{};
    uint32_t stamp = 0;
};
STextScratch g_Scratch;

/// A token's width on its line: none at the line's start, else its separator advance and the
/// spacing (half of it after a tab).
inline float SeparatorWidth(const SCharacter& character, const SGlyphForm* forms, float scale,
                            float letterSpacing, bool afterTab, bool lineStart)
{
    return lineStart ? 0.0f
                     : (character.kerning + forms[character.form].separatorAdvance) * scale +
                           (afterTab ? letterSpacing / 2.0f : letterSpacing);
}

/// Writes the index lists' fixed pattern for quads [from, to) and pick regions [pickFrom, pickTo).
void PutIndexPatterns(uint32_t* indices, size_t from, size_t to, uint32_t* pickIndices, size_t pickFrom, size_t pickTo)
{
    for (size_t at = from; at < to; ++at)
    {
        const uint32_t base = static_cast<uint32_t>(at * 4);
        uint32_t* const q = indices + at * 6;
        q[0] = base;
        q[1] = base + 2;
        q[2] = base + 1;
        q[3] = base + 1;
        q[4] = base + 2;
        q[5] = base + 3;
    }
    static constexpr uint32_t kPickOrder[12] = {0, 2, 1, 2, 3, 1, 2, 4, 3, 4, 5, 3};
    for (size_t at = pickFrom; at < pickTo; ++at)
    {
        const uint32_t base = static_cast<uint32_t>(at * 6);
        uint32_t* const q = pickIndices + at * 12;
        for (size_t o = 0; o < 12; ++o)
            q[o] = base + kPickOrder[o];
    }
}

/// What the forms are made of.
struct SFormInput
{
    CFont2* font;
    const Font2Glyph* space;
    float scale;
    float letterSpacing;
    float tokenSpacing;
    float lineHeight;
    float extra;
    bool hasToken;
    char16_t token;
    bool snap;
    bool capitalize;
    bool capitalizeFirst;
};

/// Adds the form of a character whose own code is `own` and whose glyph is `code`'s; answers its index.
uint32_t AddForm(const SFormInput& in, char16_t own, uint32_t code)
{
    const Font2Glyph& g = *in.font->FindGlyph(code);
    auto floorIf = [&in](float v) { return in.snap ? std::floor(v) : v; };
    SGlyphForm form;
    if (in.hasToken && own == in.token)
        form.kind = kPlaceToken;
    else if (own == 32 && in.token != 32)
        form.kind = kPlaceSpace;
    else if (own == kLineFeed || own == kReturn)
        form.kind = kPlaceBreak;
    else if (own == kTab)
        form.kind = kPlaceTab;
    form.uv = form.kind == kPlaceGlyph ? g.uv : in.space->uv;
    form.advance = static_cast<float>(g.advance);
    form.separatorAdvance = in.tokenSpacing != 0.0f ? in.tokenSpacing : static_cast<float>(g.advance);
    form.spacedAdvance = static_cast<float>(g.advance) * in.scale + in.letterSpacing;
    form.offsetX = static_cast<float>(g.offsetX) * in.scale;
    form.width = static_cast<float>(g.width) * in.scale;
    form.height = static_cast<float>(g.height) * in.scale;
    form.snappedWidth = floorIf(form.width);
    form.snappedHeight = floorIf(form.height);
    const bool wholeLine = form.kind == kPlaceBreak || form.kind == kPlaceTab;
    form.snappedRegion = floorIf(wholeLine ? in.lineHeight : form.height + in.extra);
    const float keep = -0.0f, w = form.snappedWidth, h = form.snappedHeight, e = form.snappedRegion;
    const float widths[4] = {keep, w, w, keep};
    const float quadRises[2][4] = {{h, keep, keep, keep}, {keep, keep, h, keep}};
    const float pickRises[2][4] = {{e, keep, keep, keep}, {keep, keep, e, keep}};
    std::memcpy(form.widths, widths, sizeof widths);
    std::memcpy(form.quadRises, quadRises, sizeof quadRises);
    std::memcpy(form.pickRises, pickRises, sizeof pickRises);
    g_Scratch.forms.push_back(form);
    return static_cast<uint32_t>(g_Scratch.forms.size() - 1);
}

uint32_t Capital(uint32_t c)
{
    return static_cast<uint32_t>(std::towupper(static_cast<wint_t>(c)));
}

// The lookups' misses are few: kept out of their loop, which then keeps its values in registers.

/// The form of a character's code, made and kept in the direct table when the code is below 128.
__attribute__((noinline)) uint32_t MissedForm(const SFormInput& in, char16_t c, uint32_t stamp)
{
    const uint32_t code = in.capitalize ? Capital(c) : c;
    if (c >= STextScratch::kDirect)
        return AddForm(in, c, code);
    SDirectForm& kept = g_Scratch.directForms[c];
    kept.form = AddForm(in, c, code);
    kept.stamp = stamp;
    return kept.form;
}

/// The kerning of a pair, from the direct table when both codes are below 128.
__attribute__((noinline)) float PairKerning(CFont2* font, char16_t left, char16_t right, uint32_t stamp)
{
    constexpr uint32_t direct = STextScratch::kDirect;
    if (left < direct && right < direct)
    {
        SPairAmount& pair = g_Scratch.pairs[left * direct + right];
        if (pair.stamp != stamp)
        {
            pair.amount = static_cast<float>(font->GetKerning(left, right));
            pair.stamp = stamp;
        }
        return pair.amount;
    }
    return static_cast<float>(font->GetKerning(left, right));
}

/// Fills the scratch forms, each character's form and its kerning with its successor.
void LookUpCharacters(const SFormInput& in, const std::u16string& text)
{
    const size_t n = text.size();
    g_Scratch.forms.clear();
    g_Scratch.characters.resize(n);
    // A new stamp voids every kept form and pair; at its wrap the stamps are cleared once.
    if (++g_Scratch.stamp == 0)
    {
        for (SDirectForm& form : g_Scratch.directForms)
            form.stamp = 0;
        for (SPairAmount& pair : g_Scratch.pairs)
            pair.stamp = 0;
        g_Scratch.stamp = 1;
    }
    const uint32_t stamp = g_Scratch.stamp;
    const char16_t* const chars = text.data();
    SCharacter* const out = g_Scratch.characters.data();
    size_t i = 0;
    // The glyph is the capital's when asked; what the character does is its own.
    if (n > 0 && in.capitalizeFirst && !in.capitalize)
    {
        out[0].form = AddForm(in, chars[0], Capital(chars[0]));
        out[0].kerning = PairKerning(in.font, chars[0], n > 1 ? chars[1] : char16_t(0), stamp);
        i = 1;
    }
    constexpr uint32_t direct = STextScratch::kDirect;
    const SDirectForm* const directForms = g_Scratch.directForms;
    const SPairAmount* const pairs = g_Scratch.pairs;
    // The string keeps a null unit past its end: the last character's right is 0.
    char16_t c = chars[i];
    for (; i < n; ++i)
    {
        const char16_t right = chars[i + 1];
        const SDirectForm kept = directForms[c & (direct - 1)];
        out[i].form = c < direct && kept.stamp == stamp ? kept.form : MissedForm(in, c, stamp);
        // Both codes are below 128 when neither has a bit from 128 up.
        const SPairAmount pair = pairs[(c & (direct - 1)) * direct + (right & (direct - 1))];
        out[i].kerning =
            (c | right) < direct && pair.stamp == stamp ? pair.amount : PairKerning(in.font, c, right, stamp);
        c = right;
    }
}

/// What the measuring pass reads.
struct SMeasureInput
{
    const char16_t* chars;
    size_t count;
    const SGlyphForm* forms;
    const SCharacter* characters;
    float scale;
    float letterSpacing;
    float tabWidth;
    float maxWidth;
    uint32_t wrap;
    bool wrapOn;
    bool hasToken;
    char16_t token;
};

/// The measuring pass: where lines break (breaks, one per character and one past the last) and
/// how wide each line is (widths, room for one more than the characters); answers the number of
/// lines. Everything read in the loops is a local, as the byte stores of the breaks may alias
/// anything in memory.
size_t MeasureLines(const SMeasureInput& in, uint8_t* breaks, float* widths)
{
    const char16_t* const chars = in.chars;
    const size_t n = in.count;
    const SGlyphForm* const forms = in.forms;
    const SCharacter* const characters = in.characters;
    const float scale = in.scale, letterSpacing = in.letterSpacing, tabWidth = in.tabWidth, maxWidth = in.maxWidth;
    const bool wrapOn = in.wrapOn, hasToken = in.hasToken;
    const char16_t token = in.token;
    size_t lines = 0;
    float current = 0.0f;
    bool lineStart = true;
    char16_t previous = 0;
    if (in.wrap == TextWrapToken && hasToken)
    {
        size_t i = 0;
        while (i < n)
        {
            const char16_t c = chars[i];
            float w = 0.0f;
            size_t end = i + 1;
            if (c == token)
                w = SeparatorWidth(characters[i], forms, scale, letterSpacing, previous == kTab, lineStart);
            else if (c == kTab)
                w = TabAdvance(tabWidth, current);
            else if (c == kLineFeed)
                w = 0.0f;
            else
            {
                lineStart = false;
                for (size_t j = i;; ++j)
                {
                    const float advance =
                        (characters[j].kerning + forms[characters[j].form].advance) * scale + letterSpacing;
                    // A word wider than the line is split where it overflows.
                    if (wrapOn && w + advance > maxWidth && j != i)
                    {
                        end = j;
                        break;
                    }
                    w += advance;
                    const char16_t next = j + 1 < n ? chars[j + 1] : char16_t(0);
                    if (j + 1 >= n || next == kTab || next == kLineFeed || next == kReturn || next == token)
                    {
                        end = j + 1;
                        break;
                    }
                }
            }
            if (wrapOn && current + w > maxWidth)
            {
                breaks[i] = 1;
                widths[lines++] = current;
                current = w;
                lineStart = w == 0.0f;
            }
            else
            {
                breaks[i] = 0;
                lineStart = lineStart && previous == kTab;
                if (c == kLineFeed)
                {
                    widths[lines++] = current;
                    current = 0.0f;
                    lineStart = true;
                }
                else
                    current += w;
            }
            previous = c;
            i = end;
        }
    }
    else
    {
        for (size_t i = 0; i < n; ++i)
        {
            const char16_t c = chars[i];
            float w = 0.0f;
            if (hasToken && c == token)
                w = SeparatorWidth(characters[i], forms, scale, letterSpacing, previous == kTab, lineStart);
            else if (c == kTab)
                w = TabAdvance(tabWidth, current);
            else if (c == kLineFeed)
                w = 0.0f;
            else
                w = (characters[i].kerning + forms[characters[i].form].advance) * scale +
                    ((lineStart || previous == kTab) ? letterSpacing / 2.0f : letterSpacing);
            if (wrapOn && current + w > maxWidth)
            {
                breaks[i] = 1;
                lineStart = true;
                widths[lines++] = current;
                current = w;
            }
            else
            {
                breaks[i] = 0;
                lineStart = false;
                if (c == kLineFeed)
                {
                    widths[lines++] = current;
                    current = 0.0f;
                }
                else
                    current += w;
            }
            previous = c;
        }
    }
    widths[lines++] = current;
    return lines;
}

/// Writes the colours of characters [from, to): those in the selection in its colour, four
/// vertices each.
void PutColors(U8X4* colors, size_t from, size_t to, U8X4 text, U8X4 selected, size_t selectedFrom,
               size_t selectedCount)
{
    for (size_t i = from; i < to; ++i)
    {
        const U8X4 color = i - selectedFrom < selectedCount ? selected : text;
        U8X4* const out = colors + i * 4;
        out[0] = color;
        out[1] = color;
        out[2] = color;
        out[3] = color;
    }
}

} // namespace

bool CMeshText2::Layout()
{
    if (!IsMarked())
        return false;
    // Listeners on the announced values may destroy the mesh: from then on nothing of it is touched.
    CAliveWatch self(this);
    m_LayingOut = true;
    struct SGuard
    {
        CMeshText2& mesh;
        const CAliveWatch& self;
        ~SGuard()
        {
            if (self.IsAlive())
                mesh.m_LayingOut = false;
        }
    } guard{*this, self};

    m_Font.Pull();
    auto* font = dynamic_cast<CFont2*>(m_Font.GetTargetNode().As<CNode>());
    if (font == nullptr || !font->GetReady() || font->IsEmpty())
    {
        EmptyGenerated();
        return false;
    }
    for (CProperty* property : std::initializer_list<CProperty*>{
             &m_Position, &m_UV, &m_ColorOpacity, &m_Index, &m_AABBOffset, &m_AABBSize, &m_PickPosition, &m_PickIndex})
        property->ClearFlags(PropertyFlagDirty);
    const std::u16string& text = m_Text.Get();
    const size_t n = text.size();
    m_CharCount.ClearFlags(PropertyFlagDirty);
    m_CharCount.GetStored() = static_cast<uint32_t>(n);
    m_CharCount.NotifyChanged();
    if (!self.IsAlive())
        return false;

    std::vector<F32X3>& positions = m_Position.GetStored();
    std::vector<F32X2>& uvs = m_UV.GetStored();
    std::vector<U8X4>& colors = m_ColorOpacity.GetStored();
    std::vector<uint32_t>& indices = m_Index.GetStored();
    std::vector<F32X3>& pickPositions = m_PickPosition.GetStored();
    std::vector<uint32_t>& pickIndices = m_PickIndex.GetStored();
    m_AABBSize.GetStored() = F32X3{};
    m_AABBOffset.GetStored() = F32X3{};
    const bool cursor = m_Cursor.Get();
    if (n == 0 && !cursor)
    {
        positions.clear();
        uvs.clear();
        colors.clear();
        indices.clear();
        pickPositions.clear();
        pickIndices.clear();
        m_PatternQuads = 0;
        m_PatternPicks = 0;
        m_WrittenColors.characters = 0;
    }
    else
    {
        // Every record is written below: the arrays keep their storage and only change length.
        // The index lists depend only on the count, so only what it added is written.
        const size_t caret = cursor ? 1 : 0;
        positions.resize(4 * (n + caret));
        uvs.resize(4 * (n + caret));
        colors.resize(4 * (n + caret));
        indices.resize(6 * (n + caret));
        pickPositions.resize(6 * n);
        pickIndices.resize(12 * n);
        PutIndexPatterns(indices.data(), std::min(m_PatternQuads, n + caret), n + caret, pickIndices.data(),
                         std::min(m_PatternPicks, n), n);
        m_PatternQuads = n + caret;
        m_PatternPicks = n;

        const float scale = m_Size.Get() * font->SizeProperty().Get();
        const float tabWidth = scale * m_TabSpacing.Get();
        const float ownLetter = m_LetterSpacing.Get();
        const float letterSpacing = scale * (ownLetter != 0.0f ? ownLetter : font->LetterSpacingProperty().Get());
        const float baseHeight = scale * font->GetFontLineHeight();
        const float ownLine = m_LineHeight.Get();
        const float lineHeight = std::max(ownLine != 0.0f ? ownLine : font->LineHeightProperty().Get(), baseHeight);
        const float extra = lineHeight - baseHeight;
        const float italic = m_Italic.Get() ? scale * font->SkewProperty().Get() : 0.0f;
        const float maxWidth = m_LineMaxWidth.Get();
        const uint32_t wrap = m_Wrap.GetIndex();
        const bool wrapOn = wrap != TextWrapNone && maxWidth > 0.0f;
        const float ownToken = m_TokenSpacing.Get();
        const float tokenSpacing = ownToken != 0.0f ? ownToken : font->TokenSpacingProperty().Get();
        const std::u16string& tokenText = m_Token.Get();
        const bool hasToken = !tokenText.empty();
        const char16_t token = hasToken ? tokenText[0] : 0;
        const bool capitalize = m_Capitalize.Get();
        const bool capitalizeFirst = m_CapitalizeFirst.Get();
        const bool fit = m_FitToPixel.Get();
        const uint32_t cursorPosition = m_CursorPosition.Get();
        const uint32_t selectionPosition = m_SelectionPosition.Get();
        const uint32_t selectFrom = std::min(cursorPosition, selectionPosition);
        const uint32_t selectTo = std::max(cursorPosition, selectionPosition);
        auto floorIf = [fit](float v) { return fit ? std::floor(v) : v; };

        // Lookups: each character's form and its kerning with its successor.
        SFormInput formInput;
        formInput.font = font;
        formInput.space = font->FindGlyph(32);
        formInput.scale = scale;
        formInput.letterSpacing = letterSpacing;
        formInput.tokenSpacing = tokenSpacing;
        formInput.lineHeight = lineHeight;
        formInput.extra = extra;
        formInput.hasToken = hasToken;
        formInput.token = token;
        formInput.snap = fit;
        formInput.capitalize = capitalize;
        formInput.capitalizeFirst = capitalizeFirst;
        LookUpCharacters(formInput, text);
        const std::vector<SGlyphForm>& forms = g_Scratch.forms;
        const std::vector<SCharacter>& characters = g_Scratch.characters;

        // Measuring pass: where lines break and how wide each line is.
        std::vector<uint8_t>& breaks = g_Scratch.breaks;
        std::vector<float>& widths = g_Scratch.widths;
        breaks.assign(n + 1, 0);
        if (widths.size() < n + 1)
            widths.resize(n + 1);
        SMeasureInput measure;
        measure.chars = text.data();
        measure.count = n;
        measure.forms = forms.data();
        measure.characters = characters.data();
        measure.scale = scale;
        measure.letterSpacing = letterSpacing;
        measure.tabWidth = tabWidth;
        measure.maxWidth = maxWidth;
        measure.wrap = wrap;
        measure.wrapOn = wrapOn;
        measure.hasToken = hasToken;
        measure.token = token;
        const size_t lineCount = MeasureLines(measure, breaks.data(), widths.data());
        float widest = 0.0f;
        for (size_t line = 0; line < lineCount; ++line)
            widest = std::max(widest, widths[line]);

        const float ref = maxWidth > 0.0f ? maxWidth : widest;
        // Colours: they depend only on the colours and the selection, so a layout with the same
        // ones writes only the characters added.
        const F32X3 colorText = m_ColorText.Get();
        const F32X3 colorSelected = m_ColorTextSelected.Get();
        const U8X4 textBytes = ColorBytes(colorText, 255), selectedBytes = ColorBytes(colorSelected, 255);
        const bool selection = m_Selection.Get() && selectFrom != selectTo;
        SWrittenColors written;
        std::memcpy(&written.text, &textBytes, sizeof written.text);
        std::memcpy(&written.selected, &selectedBytes, sizeof written.selected);
        written.selectedFrom = selection ? selectFrom : 0;
        written.selectedCount = selection ? selectTo - selectFrom : 0;
        written.characters = n;
        const bool sameColors = written.text == m_WrittenColors.text && written.selected == m_WrittenColors.selected &&
                                written.selectedFrom == m_WrittenColors.selectedFrom &&
                                written.selectedCount == m_WrittenColors.selectedCount;
        PutColors(colors.data(), sameColors ? std::min(m_WrittenColors.characters, n) : 0, n, textBytes, selectedBytes,
                  written.selectedFrom, written.selectedCount);
        m_WrittenColors = written;

        // Placing pass, through the arrays' storage sized above.
        float lineY = -baseHeight - extra / 2.0f;
        SPlaceInput input;
        input.chars = text.data();
        input.count = n;
        input.forms = forms.data();
        input.characters = characters.data();
        input.breaks = breaks.data();
        input.widths = widths.data();
        input.lineCount = lineCount;
        input.align = m_Align.GetIndex();
        input.ref = ref;
        input.scale = scale;
        input.letterSpacing = letterSpacing;
        input.lineHeight = lineHeight;
        input.extra = extra;
        input.tabWidth = tabWidth;
        input.italic = italic;
        input.lineY = lineY;
        input.positions = positions.data();
        input.uvs = uvs.data();
        input.pickPositions = pickPositions.data();
        lineY = Place(input, fit);
        m_AABBSize.GetStored() = F32X3{ref, extra / 2.0f - lineY, 0.0f};
        m_AABBOffset.GetStored() = F32X3{0.0f, lineY - extra / 2.0f, 0.0f};

        if (cursor)
        {
            const Font2Glyph& bar = *font->FindGlyph(u'|');
            const Font2Glyph& firstGlyph = *font->GetFirstGlyph();
            const size_t p = std::min<size_t>(cursorPosition, n);
            float x = 0.0f, y = -(static_cast<float>(firstGlyph.height) * scale) - extra / 2.0f;
            if (n > 0 && p > 0)
            {
                const char16_t before = text[p - 1];
                if (before != kLineFeed && before != kReturn)
                {
                    x = positions[4 * (p - 1) + 2].x;
                    y = positions[4 * (p - 1) + 2].y;
                }
                else
                    y = positions[4 * (p - 1)].y - static_cast<float>(firstGlyph.height) * scale - extra / 2.0f;
            }
            const float barWidth = static_cast<float>(bar.width) * scale;
            const float cx = floorIf(x - barWidth / 2.0f), cy = floorIf(y);
            const float cw = floorIf(barWidth), ch = floorIf(static_cast<float>(bar.height) * scale);
            // The caret stands a little in front of the glyphs.
            constexpr float z = 0.001f;
            F32X3* const q = positions.data() + 4 * n;
            q[0] = F32X3{cx, cy, z};
            q[1] = F32X3{cx + italic, cy + ch, z};
            q[2] = F32X3{cx + cw, cy, z};
            q[3] = F32X3{cx + cw + italic, cy + ch, z};
            const U8X4 caretColor = ColorBytes(colorText, m_BlinkOn ? 255 : 0);
            for (size_t k = 0; k < 4; ++k)
            {
                uvs[4 * n + k] = bar.uv[k];
                colors[4 * n + k] = caretColor;
            }
        }

        if (m_DebugProperty.Get())
        {
            const uint32_t offset = static_cast<uint32_t>(positions.size());
            for (const F32X3& p : pickPositions)
            {
                positions.push_back(p);
                uvs.push_back(F32X2{0.0f, 0.0f});
                colors.push_back(U8X4{0, 128, 255, 30});
            }
            for (uint32_t index : pickIndices)
                indices.push_back(index + offset);
        }
    }

    for (CProperty* property : std::initializer_list<CProperty*>{
             &m_Index, &m_Position, &m_UV, &m_ColorOpacity, &m_PickIndex, &m_PickPosition, &m_AABBSize, &m_AABBOffset})
    {
        property->ClearFlags(PropertyFlagDirty);
        m_Announcing = property;
        property->NotifyChanged();
        if (!self.IsAlive())
            return true;
        m_Announcing = nullptr;
    }
    Touch();
    return true;
}
