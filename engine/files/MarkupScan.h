#pragma once
// The unit scanners the markup readers share, inline so that an element head's loop over its
// attributes runs without a call for every token.
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/// A unit of the stream, which is little-endian whatever the machine.
inline char16_t LoadUnit(const uint8_t* at)
{
    return static_cast<char16_t>(at[0] | (at[1] << 8));
}

/// A unit that a token drops: a control unit other than TAB and LF.
inline bool IsDroppedUnit(char16_t unit)
{
    return unit < u' ' && unit != u'\t' && unit != u'\n';
}

/// The first unit in [at, end) that ends a run of plain units of a token with the one delimiter:
/// the delimiter, "&" or a control unit other than TAB and LF; or end. What the general stop set
/// finds for a single delimiter, without building the set for every token.
inline const uint8_t* ScanForOne(const uint8_t* at, const uint8_t* end, char16_t delimiter)
{
    const auto stops = [delimiter](char16_t unit) { return unit == delimiter || unit == u'&' || IsDroppedUnit(unit); };
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little)
    {
        const __m128i below = _mm_set1_epi16(0x1F);
        const __m128i zero = _mm_setzero_si128();
        const __m128i amp = _mm_set1_epi16(u'&');
        const __m128i wanted = _mm_set1_epi16(static_cast<short>(delimiter));
        while (end - at >= 16)
        {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(units, below), zero),
                                             _mm_or_si128(_mm_cmpeq_epi16(units, amp), _mm_cmpeq_epi16(units, wanted)));
            int mask = _mm_movemask_epi8(hit);
            // TAB and LF are candidates here that turn out plain.
            while (mask != 0)
            {
                const int first = std::countr_zero(static_cast<unsigned>(mask));
                if (stops(LoadUnit(at + first)))
                    return at + first;
                mask &= ~(3 << first);
            }
            at += 16;
        }
    }
#endif
    while (at < end && !stops(LoadUnit(at)))
        at += 2;
    return at;
}
