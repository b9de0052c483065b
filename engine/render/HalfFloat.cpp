#include "engine/render/HalfFloat.h"

#include <immintrin.h>

namespace
{
__attribute__((target("avx2"))) void FloatsToHalvesAvx2(uint16_t* out, const float* in, size_t count)
{
    const __m256i absMask = _mm256_set1_epi32(0x7FFFFFFF);
    const __m256i keepMask = _mm256_set1_epi32(0x7FFFF000);
    const __m256 scale = _mm256_set1_ps(0x1p-112f);
    const __m256i round = _mm256_set1_epi32(0x1000);
    const __m256i limit = _mm256_set1_epi32(0x0F800000);
    const __m256i infinity = _mm256_set1_epi32(0x7F800000);
    const __m256i nan = _mm256_set1_epi32(0x7E00);
    const __m256i signMask = _mm256_set1_epi32(0x8000);
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256i bits = _mm256_castps_si256(_mm256_loadu_ps(in + i));
        const __m256i magnitude = _mm256_and_si256(bits, absMask);
        const __m256 kept = _mm256_castsi256_ps(_mm256_and_si256(magnitude, keepMask));
        __m256i scaled = _mm256_castps_si256(_mm256_mul_ps(kept, scale));
        scaled = _mm256_min_epu32(_mm256_add_epi32(scaled, round), limit);
        __m256i half = _mm256_srli_epi32(scaled, 13);
        // Signed compare is right here: magnitudes have bit 31 clear.
        half = _mm256_blendv_epi8(half, nan, _mm256_cmpgt_epi32(magnitude, infinity));
        half = _mm256_or_si256(half, _mm256_and_si256(_mm256_srli_epi32(bits, 16), signMask));
        // Eight 32-bit results to eight 16-bit ones, in order (all fit: no saturation).
        const __m128i low = _mm256_castsi256_si128(half);
        const __m128i high = _mm256_extracti128_si256(half, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi32(low, high));
    }
    for (; i < count; ++i)
        out[i] = FloatToHalfRounded(in[i]);
}
} // namespace

void FloatsToHalves(uint16_t* out, const float* in, size_t count)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
    {
        FloatsToHalvesAvx2(out, in, count);
        return;
    }
    for (size_t i = 0; i < count; ++i)
        out[i] = FloatToHalfRounded(in[i]);
}
