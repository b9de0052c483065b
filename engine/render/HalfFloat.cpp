#include "engine/render/HalfFloat.h"

#include <immintrin.h>

namespace
{
/// Eight halves of the eight floats in bits, in order.
__attribute__((target("avx2"), always_inline)) inline __m128i HalvesOfEight(__m256i bits)
{
    const __m256i magnitude = _mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFFFF));
    const __m256 kept = _mm256_castsi256_ps(_mm256_and_si256(magnitude, _mm256_set1_epi32(0x7FFFF000)));
    __m256i scaled = _mm256_castps_si256(_mm256_mul_ps(kept, _mm256_set1_ps(0x1p-112f)));
    scaled = _mm256_min_epu32(_mm256_add_epi32(scaled, _mm256_set1_epi32(0x1000)), _mm256_set1_epi32(0x0F800000));
    __m256i half = _mm256_srli_epi32(scaled, 13);
    // Signed compare is right here: magnitudes have bit 31 clear.
    half = _mm256_blendv_epi8(half, _mm256_set1_epi32(0x7E00),
                              _mm256_cmpgt_epi32(magnitude, _mm256_set1_epi32(0x7F800000)));
    half = _mm256_or_si256(half, _mm256_and_si256(_mm256_srli_epi32(bits, 16), _mm256_set1_epi32(0x8000)));
    // Eight 32-bit results to eight 16-bit ones, in order (all fit: no saturation).
    return _mm_packus_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
}

__attribute__((target("avx2"))) void FloatsToHalvesAvx2(uint16_t* out, const float* in, size_t count)
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         HalvesOfEight(_mm256_castps_si256(_mm256_loadu_ps(in + i))));
    for (; i < count; ++i)
        out[i] = FloatToHalfRounded(in[i]);
}

void TriplesToQuadsScalar(uint16_t* out, const float* in, size_t from, size_t count)
{
    for (size_t i = from; i < count; ++i)
    {
        out[4 * i] = FloatToHalfRounded(in[3 * i]);
        out[4 * i + 1] = FloatToHalfRounded(in[3 * i + 1]);
        out[4 * i + 2] = FloatToHalfRounded(in[3 * i + 2]);
        out[4 * i + 3] = 0;
    }
}

__attribute__((target("avx2"))) void FloatTriplesToHalfQuadsAvx2(uint16_t* out, const float* in, size_t count)
{
    // Eight elements per step: their 24 floats give three runs of eight halves (x0 y0 z0 x1 y1 z1
    // x2 y2 | z2 x3 ... x5 | y5 z5 ... z7), which byte shuffles spread over four runs of eight with
    // a zero half after every third (-1 selects a zero byte).
    const __m128i spread = _mm_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1);
    const __m128i spreadHigh = _mm_setr_epi8(4, 5, 6, 7, 8, 9, -1, -1, 10, 11, 12, 13, 14, 15, -1, -1);
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const float* from = in + 3 * i;
        const __m128i h0 = HalvesOfEight(_mm256_castps_si256(_mm256_loadu_ps(from)));
        const __m128i h1 = HalvesOfEight(_mm256_castps_si256(_mm256_loadu_ps(from + 8)));
        const __m128i h2 = HalvesOfEight(_mm256_castps_si256(_mm256_loadu_ps(from + 16)));
        __m128i* to = reinterpret_cast<__m128i*>(out + 4 * i);
        _mm_storeu_si128(to, _mm_shuffle_epi8(h0, spread));
        _mm_storeu_si128(to + 1, _mm_shuffle_epi8(_mm_alignr_epi8(h1, h0, 12), spread));
        _mm_storeu_si128(to + 2, _mm_shuffle_epi8(_mm_alignr_epi8(h2, h1, 8), spread));
        _mm_storeu_si128(to + 3, _mm_shuffle_epi8(h2, spreadHigh));
    }
    TriplesToQuadsScalar(out, in, i, count);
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

void FloatTriplesToHalfQuads(uint16_t* out, const float* in, size_t count)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        FloatTriplesToHalfQuadsAvx2(out, in, count);
    else
        TriplesToQuadsScalar(out, in, 0, count);
}
