// The placing pass of `Mesh:Text2`'s layout: each character's quad and pick regions, written
// with vector stores, in builds with and without whole-pixel snapping and for processors with
// and without AVX, all giving the same mesh to the bit. Main thread only.
#include "engine/ui/Text2Place.h"

#include "engine/ui/Text2.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TextPlace
{
float TabAdvance(float tabWidth, float pen)
{
    if (tabWidth <= 0.0f)
        return 0.0f;
    const float rest = tabWidth - std::fmod(pen, tabWidth);
    return rest > 0.0f ? rest : tabWidth;
}

namespace
{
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
    // One value snapped: without a rounding instruction std::floor is a library call, which the
    // vector floor replaces.
    auto snapOne = [](float v) __attribute__((always_inline))
    {
        if constexpr (!snap)
            return v;
        else if constexpr (rounding)
            return __builtin_floorf(v);
        else
        {
#if defined(__SSE2__)
            return _mm_cvtss_f32(FloorFour(_mm_set_ss(v)));
#else
            return std::floor(v);
#endif
        }
    };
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
    // Each stored vector takes its x lanes from one vector and the rest from another, whose x lanes
    // are zero. The AVX build blends in one instruction; the SSE2 build masks and merges.
    auto outerFrom = [&](__m128 xs, __m128 ys) __attribute__((always_inline))
    {
        if constexpr (rounding)
            return __m128(__builtin_shufflevector(xs, ys, 0, 5, 6, 3));
        else
            return _mm_or_ps(_mm_and_ps(xs, outer), ys);
    };
    auto thirdFrom = [&](__m128 xs, __m128 ys) __attribute__((always_inline))
    {
        if constexpr (rounding)
            return __m128(__builtin_shufflevector(xs, ys, 4, 5, 2, 7));
        else
            return _mm_or_ps(_mm_and_ps(xs, third), ys);
    };
    auto secondFrom = [&](__m128 xs, __m128 ys) __attribute__((always_inline))
    {
        if constexpr (rounding)
            return __m128(__builtin_shufflevector(xs, ys, 4, 1, 6, 7));
        else
            return _mm_or_ps(_mm_and_ps(xs, second), ys);
    };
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
        _mm_storeu_ps(q, outerFrom(quadXs, quadLine[0]));
        _mm_storeu_ps(q + 4, thirdFrom(quadXs, _mm_add_ps(quadLine[1], _mm_loadu_ps(heights->quadRises[0]))));
        _mm_storeu_ps(q + 8, secondFrom(quadXs, _mm_add_ps(quadLine[2], _mm_loadu_ps(heights->quadRises[1]))));
        // The pick regions: the character's left and right halves, slanted like the glyphs.
        float* const p = &outPickPositions[i * 6].x;
        const __m128 lefts = _mm_or_ps(_mm_and_ps(_mm_shuffle_ps(four, four, _MM_SHUFFLE(2, 2, 2, 2)), inner),
                                       outerKeeps); // -0, left, left, -0
        const __m128 pickXs =
            _mm_add_ps(_mm_add_ps(_mm_shuffle_ps(four, four, _MM_SHUFFLE(1, 1, 1, 1)), lefts), slants);
        const __m128 pickRise = _mm_add_ps(pickLine[1], _mm_loadu_ps(heights->pickRises[0]));
        _mm_storeu_ps(p, outerFrom(pickXs, pickLine[0]));
        _mm_storeu_ps(p + 4, thirdFrom(pickXs, pickRise));
        _mm_storeu_ps(p + 8, secondFrom(pickXs, _mm_add_ps(pickLine[2], _mm_loadu_ps(heights->pickRises[1]))));
        // The third pair stands at the middle plus the right half.
        const __m128 ends = _mm_add_ps(_mm_add_ps(_mm_shuffle_ps(pickXs, pickXs, _MM_SHUFFLE(2, 2, 2, 2)),
                                                  _mm_shuffle_ps(four, four, _MM_SHUFFLE(3, 3, 3, 3))),
                                       slants);
        _mm_storeu_ps(p + 12, outerFrom(ends, pickLine[0]));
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
        // A line feed or return ends the line where it stands; a glyph or tab is neither, a
        // token may be either.
        bool endsLine = nextStartsLine;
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
            endsLine = endsLine || c == kLineFeed || c == kReturn;
        }
        else if (f.kind == kPlaceBreak)
        {
            put(i, penX, formWidths(f), formHeights(f), penX, ref - penX, 0.0f, f.uv);
            endsLine = true;
        }
        else
        {
            a = TabAdvance(tabWidth, penX);
            put(i, penX, ownWidths(snapOne(a)), formHeights(f), penX, a / 2.0f, a / 2.0f, f.uv);
        }

        if (endsLine)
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
#endif
} // namespace

#if defined(__SSE2__) && defined(__GNUC__)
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
} // namespace TextPlace
