// The layout of `Mesh:Text2`: a measuring pass that finds where lines break and how wide each
// is, and a placing pass that writes the glyph quads, the pick regions and the caret. Main thread
// only: the working state is shared by all text meshes.
#include "engine/ui/Text2.h"

#include "engine/render/text/Font2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr char16_t kTab = 9;
constexpr char16_t kLineFeed = 10;
constexpr char16_t kReturn = 13;

U8X4 ColorBytes(const F32X3& color, uint8_t alpha)
{
    auto byte = [](float c) { return static_cast<uint8_t>(static_cast<int>(c * 255.0f + 0.5f)); };
    return U8X4{byte(color.x), byte(color.y), byte(color.z), alpha};
}

/// The rest of a tab stop from a pen position; the whole stop when that is not positive.
float TabAdvance(float tabWidth, float pen)
{
    if (tabWidth <= 0.0f)
        return 0.0f;
    const float rest = tabWidth - std::fmod(pen, tabWidth);
    return rest > 0.0f ? rest : tabWidth;
}

#if defined(__SSE2__)
/// Rounds four values down to whole numbers at once, exactly as std::floor does each: values
/// of 2^23 and more are whole already and pass unchanged, as do infinities and NaN, and a
/// negative zero stays negative.
inline __m128 FloorFour(__m128 v)
{
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
    const __m128 down = _mm_sub_ps(truncated, _mm_and_ps(_mm_cmpgt_ps(truncated, v), _mm_set1_ps(1.0f)));
    const __m128 signedDown = _mm_or_ps(down, _mm_and_ps(v, sign));
    const __m128 inRange = _mm_cmplt_ps(_mm_andnot_ps(sign, v), _mm_set1_ps(8388608.0f));
    return _mm_or_ps(_mm_and_ps(inRange, signedDown), _mm_andnot_ps(inRange, v));
}
#endif

/// How the placing pass treats a character, by its own code (not its capital's).
enum EPlaceKind : uint8_t
{
    kPlaceGlyph,
    kPlaceToken,
    kPlaceSpace,
    kPlaceBreak,
    kPlaceTab,
};

/// What a layout needs of one character code's glyph, worked out once per code and layout.
struct SGlyphForm
{
    /// The quad's corners: the glyph's own, or the space's for separators, breaks and tabs.
    const F32X2* uv = nullptr;
    /// Font pixels.
    float advance = 0.0f;
    /// A separator's advance in font pixels: the token spacing when set.
    float separatorAdvance = 0.0f;
    /// Scaled advance plus the letter spacing.
    float spacedAdvance = 0.0f;
    float offsetX = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    /// Width and height, and the pick regions' height, rounded down when the layout snaps.
    float snappedWidth = 0.0f;
    float snappedHeight = 0.0f;
    float snappedRegion = 0.0f;
    /// The same as added to the lanes the vertex writer fills: -0 where a lane takes its value
    /// unchanged (adding -0 keeps any value, a negative zero included).
    float widths[4]{};       // -0, w, w, -0
    float quadRises[2][4]{}; // h, -0, -0, -0 and -0, -0, h, -0
    float pickRises[2][4]{}; // the same with the region's height
    EPlaceKind kind = kPlaceGlyph;
};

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

/// A character's form and its kerning with its successor, read together by both passes.
struct SCharacter
{
    uint32_t form;
    float kerning;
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
    for (; i < n; ++i)
    {
        const char16_t c = chars[i];
        const char16_t right = i + 1 < n ? chars[i + 1] : char16_t(0);
        const SDirectForm kept = directForms[c & (direct - 1)];
        out[i].form = c < direct && kept.stamp == stamp ? kept.form : MissedForm(in, c, stamp);
        // Both codes are below 128 when neither has a bit from 128 up.
        const SPairAmount pair = pairs[(c & (direct - 1)) * direct + (right & (direct - 1))];
        out[i].kerning =
            (c | right) < direct && pair.stamp == stamp ? pair.amount : PairKerning(in.font, c, right, stamp);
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
                w = lineStart ? 0.0f
                              : (characters[i].kerning + forms[characters[i].form].separatorAdvance) * scale +
                                    (previous == kTab ? letterSpacing / 2.0f : letterSpacing);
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
                w = lineStart ? 0.0f
                              : (characters[i].kerning + forms[characters[i].form].separatorAdvance) * scale +
                                    (previous == kTab ? letterSpacing / 2.0f : letterSpacing);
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

/// What the placing pass reads and where it writes.
struct SPlaceInput
{
    const char16_t* chars;
    size_t count;
    const SGlyphForm* forms;
    const SCharacter* characters;
    /// Per character, whether a line starts there; one past the last is 0.
    const uint8_t* breaks;
    const float* widths;
    size_t lineCount;
    uint32_t align;
    /// The width lines align in.
    float ref;
    float scale;
    float letterSpacing;
    float lineHeight;
    float extra;
    float tabWidth;
    float italic;
    /// The first line's top.
    float lineY;
    F32X3* positions;
    F32X2* uvs;
    F32X3* pickPositions;
};

/// The pen's start on a line.
float LineStart(const SPlaceInput& in, size_t line)
{
    if (line >= in.lineCount)
        return 0.0f;
    const float lw = in.widths[line];
    if (in.align == TextAlignRight)
        return in.ref - lw;
    if (in.align == TextAlignCenter)
        return (in.ref - lw) * 0.5f;
    return 0.0f;
}

/// The placing pass: each character's quad and pick regions, lines one below another; answers
/// the last line's top. Built with and without whole-pixel snapping, so that the choice is
/// made once per layout and not at each value, and with `rounding` for processors that round
/// in one instruction (see PlaceWithRounding). A glyph's sizes come snapped from its form; per
/// character four values are snapped at once. Everything read in the loop is a local, as the
/// vector stores may alias anything in memory.
template <bool snap, bool rounding>
inline __attribute__((always_inline)) float PlaceCharacters(const SPlaceInput& in)
{
    const char16_t* const chars = in.chars;
    const size_t n = in.count;
    const SGlyphForm* const forms = in.forms;
    const SCharacter* const characters = in.characters;
    const uint8_t* const breakAt = in.breaks;
    const float ref = in.ref, scale = in.scale, letterSpacing = in.letterSpacing, lineHeight = in.lineHeight;
    const float extra = in.extra, tabWidth = in.tabWidth;
    F32X3* const outPositions = in.positions;
    F32X2* const outUvs = in.uvs;
    F32X3* const outPickPositions = in.pickPositions;
    auto snapOne = [](float v) { return snap ? std::floor(v) : v; };
    float lineY = in.lineY;
    float lineTop = snapOne(lineY);
    // The foot of the line's pick regions.
    float lineBottom = snapOne(lineY - extra / 2.0f);
#if defined(__SSE2__)
    const float italic = in.italic;
    // A character's vertices come in pairs, a foot {x, y0, 0} and a slanted head {x', y1, 0};
    // two pairs fill three vectors {x0 y0 0 x0'} {y1 0 x1 y0} {0 x1' y1 0}. Each vector takes
    // its x lanes from one vector {x0 x1' x1 x0'} and the rest from the line's and the glyph's
    // heights, so that few values move between lanes per character.
    const __m128 slants = _mm_setr_ps(-0.0f, italic, -0.0f, italic);
    const __m128 outer = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, -1));
    const __m128 third = _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, 0));
    const __m128 second = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, 0));
    const __m128 inner = _mm_castsi128_ps(_mm_setr_epi32(0, -1, -1, 0));
    const __m128 outerKeeps = _mm_setr_ps(-0.0f, 0.0f, 0.0f, -0.0f);
    // The line's heights in the three vectors, zero in the x lanes.
    auto lineLanes = [](float y, __m128* lanes) {
        lanes[0] = _mm_setr_ps(0.0f, y, 0.0f, 0.0f);
        lanes[1] = _mm_setr_ps(y, 0.0f, 0.0f, y);
        lanes[2] = _mm_setr_ps(0.0f, 0.0f, y, 0.0f);
    };
    __m128 quadLine[3], pickLine[3];
    lineLanes(lineTop, quadLine);
    lineLanes(lineBottom, pickLine);
    // Writes character i's quad at x and its pick regions from px: the left one `left` wide,
    // the right one `right`. x, px, left and right are snapped here; the line, the widths
    // (-0, w, w, -0) and the glyph's heights come snapped.
    auto put = [&](size_t i, float x, const __m128 widths, const SGlyphForm* heights, float px, float left, float right,
                   const F32X2* uv) __attribute__((always_inline))
    {
        if constexpr (snap && rounding)
        {
            x = __builtin_floorf(x);
            px = __builtin_floorf(px);
            left = __builtin_floorf(left);
            right = __builtin_floorf(right);
        }
        __m128 four = _mm_setr_ps(x, px, left, right);
        if constexpr (snap && !rounding)
            four = FloorFour(four);
        float* const q = &outPositions[i * 4].x;
        const __m128 quadXs =
            _mm_add_ps(_mm_add_ps(_mm_shuffle_ps(four, four, _MM_SHUFFLE(0, 0, 0, 0)), widths), slants);
        _mm_storeu_ps(q, _mm_or_ps(_mm_and_ps(quadXs, outer), quadLine[0]));
        _mm_storeu_ps(
            q + 4, _mm_or_ps(_mm_and_ps(quadXs, third), _mm_add_ps(quadLine[1], _mm_loadu_ps(heights->quadRises[0]))));
        _mm_storeu_ps(
            q + 8, _mm_or_ps(_mm_and_ps(quadXs, second), _mm_add_ps(quadLine[2], _mm_loadu_ps(heights->quadRises[1]))));
        // The pick regions: the character's left and right halves, slanted like the glyphs.
        float* const p = &outPickPositions[i * 6].x;
        const __m128 lefts = _mm_or_ps(_mm_and_ps(_mm_shuffle_ps(four, four, _MM_SHUFFLE(2, 2, 2, 2)), inner),
                                       outerKeeps); // -0, left, left, -0
        const __m128 pickXs =
            _mm_add_ps(_mm_add_ps(_mm_shuffle_ps(four, four, _MM_SHUFFLE(1, 1, 1, 1)), lefts), slants);
        const __m128 pickRise = _mm_add_ps(pickLine[1], _mm_loadu_ps(heights->pickRises[0]));
        _mm_storeu_ps(p, _mm_or_ps(_mm_and_ps(pickXs, outer), pickLine[0]));
        _mm_storeu_ps(p + 4, _mm_or_ps(_mm_and_ps(pickXs, third), pickRise));
        _mm_storeu_ps(
            p + 8, _mm_or_ps(_mm_and_ps(pickXs, second), _mm_add_ps(pickLine[2], _mm_loadu_ps(heights->pickRises[1]))));
        // The third pair stands at the middle plus the right half.
        const __m128 ends = _mm_add_ps(_mm_add_ps(_mm_shuffle_ps(pickXs, pickXs, _MM_SHUFFLE(2, 2, 2, 2)),
                                                  _mm_shuffle_ps(four, four, _MM_SHUFFLE(3, 3, 3, 3))),
                                       slants);
        _mm_storeu_ps(p + 12, _mm_or_ps(_mm_and_ps(ends, outer), pickLine[0]));
        _mm_storel_pi(reinterpret_cast<__m64*>(p + 16), pickRise);
        float* const t = &outUvs[i * 4].x;
        _mm_storeu_ps(t, _mm_loadu_ps(&uv[0].x));
        _mm_storeu_ps(t + 4, _mm_loadu_ps(&uv[2].x));
    };
    auto formWidths = [](const SGlyphForm& f) { return _mm_loadu_ps(f.widths); };
    auto formHeights = [](const SGlyphForm& f) { return &f; };
    auto ownWidths = [](float w) { return _mm_setr_ps(-0.0f, w, w, -0.0f); };
#else
    const float italic = in.italic;
    struct SWidths
    {
        float w;
    };
    struct SHeights
    {
        float h, e;
    };
    auto put = [&](size_t i, float x, SWidths widths, SHeights heights, float px, float left, float right,
                   const F32X2* uv) {
        if constexpr (snap)
        {
            x = std::floor(x);
            px = std::floor(px);
            left = std::floor(left);
            right = std::floor(right);
        }
        const float y = lineTop, w = widths.w, h = heights.h, b = lineBottom, e = heights.e;
        F32X3* const q = outPositions + i * 4;
        q[0] = F32X3{x, y, 0.0f};
        q[1] = F32X3{x + italic, y + h, 0.0f};
        q[2] = F32X3{x + w, y, 0.0f};
        q[3] = F32X3{x + w + italic, y + h, 0.0f};
        // The pick regions: the character's left and right halves, slanted like the glyphs.
        F32X3* const p = outPickPositions + i * 6;
        p[0] = F32X3{px, b, 0.0f};
        p[1] = F32X3{px + italic, b + e, 0.0f};
        p[2] = F32X3{px + left, b, 0.0f};
        p[3] = F32X3{px + left + italic, b + e, 0.0f};
        p[4] = F32X3{px + left + right, b, 0.0f};
        p[5] = F32X3{px + left + right + italic, b + e, 0.0f};
        for (size_t k = 0; k < 4; ++k)
            outUvs[i * 4 + k] = uv[k];
    };
    auto formWidths = [](const SGlyphForm& f) { return SWidths{f.snappedWidth}; };
    auto formHeights = [](const SGlyphForm& f) { return SHeights{f.snappedHeight, f.snappedRegion}; };
    auto ownWidths = [](float w) { return SWidths{w}; };
#endif
    size_t line = 0;
    float penX = LineStart(in, 0);
    bool atLineStart = true;
    char16_t before = 0;
    const float halfSpacing = letterSpacing / 2.0f;
    for (size_t i = 0; i < n; ++i)
    {
        const char16_t c = chars[i];
        const SGlyphForm& f = forms[characters[i].form];
        const float k = characters[i].kerning;
        const bool nextStartsLine = breakAt[i + 1] != 0;
        float a = 0.0f;
        if (f.kind == kPlaceGlyph)
        {
            const float kerned = k * scale;
            a = f.spacedAdvance;
            if (!atLineStart && before != kTab)
                a += kerned;
            float left = a / 2.0f, right = left;
            if (nextStartsLine)
                right += ref - penX - a;
            put(i, penX + kerned + halfSpacing + f.offsetX, formWidths(f), formHeights(f), penX, left, right, f.uv);
        }
        else if (f.kind == kPlaceToken || f.kind == kPlaceSpace)
        {
            const float advance = (k + f.separatorAdvance) * scale;
            float x = penX;
            if (atLineStart)
                a = 0.0f;
            else if (before == kTab)
                a = halfSpacing + advance;
            else
            {
                a = advance + letterSpacing;
                x = penX + k * scale + halfSpacing;
            }
            float left = a / 2.0f, right = left;
            if (f.kind == kPlaceToken && nextStartsLine)
            {
                left = ref - penX;
                right = 0.0f;
            }
            put(i, x, f.kind == kPlaceToken ? formWidths(f) : ownWidths(snapOne(advance)), formHeights(f), penX, left,
                right, f.uv);
        }
        else if (f.kind == kPlaceBreak)
            put(i, penX, formWidths(f), formHeights(f), penX, ref - penX, 0.0f, f.uv);
        else
        {
            a = TabAdvance(tabWidth, penX);
            put(i, penX, ownWidths(snapOne(a)), formHeights(f), penX, a / 2.0f, a / 2.0f, f.uv);
        }

        if (c == kLineFeed || c == kReturn || nextStartsLine)
        {
            lineY -= lineHeight;
            lineTop = snapOne(lineY);
            lineBottom = snapOne(lineY - extra / 2.0f);
#if defined(__SSE2__)
            lineLanes(lineTop, quadLine);
            lineLanes(lineBottom, pickLine);
#endif
            ++line;
            penX = LineStart(in, line);
            atLineStart = true;
        }
        else
        {
            penX += a;
            atLineStart = false;
        }
        before = c;
    }
    return lineY;
}
#if defined(__SSE2__) && defined(__GNUC__)
/// The placing pass for processors with AVX: floor is one instruction there, and the vector
/// operations keep their sources. AVX brings no fused multiply-add, so every value is rounded
/// as in the other builds and the mesh is the same to the bit.
template <bool snap>
__attribute__((target("avx"))) float PlaceWithRounding(const SPlaceInput& in)
{
    return PlaceCharacters<snap, true>(in);
}

float Place(const SPlaceInput& in, bool snap)
{
    static const bool rounding = __builtin_cpu_supports("avx");
    if (rounding)
        return snap ? PlaceWithRounding<true>(in) : PlaceWithRounding<false>(in);
    return snap ? PlaceCharacters<true, false>(in) : PlaceCharacters<false, false>(in);
}
#else
float Place(const SPlaceInput& in, bool snap)
{
    return snap ? PlaceCharacters<true, false>(in) : PlaceCharacters<false, false>(in);
}
#endif
} // namespace

bool CMeshText2::Layout()
{
    if (!IsMarked())
        return false;
    m_LayingOut = true;
    struct SGuard
    {
        bool& flag;
        ~SGuard() { flag = false; }
    } guard{m_LayingOut};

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

    const CHandle self(GetHandle());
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
