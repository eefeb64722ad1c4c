// yuv_avx2.cpp - the AVX2 rows of the same-size YUV conversion for 32-bit formats. They
// give exactly the portable rows' bits. Green divides as integer division does, through
// multiply-high by a reciprocal that is exact for every numerator below 2^31 (a negative
// numerator clamps to 0 in any case, so it is taken as 0); red and blue divide in floats,
// exactly too (yuv_simd.h says why), which takes fewer steps.
// Two rows that share a chroma row go together, so each chroma sample's terms are worked
// out once for the four pixels it covers.
#include "media/videostream.h"
#include "raster/lvbitmap.h"
#if defined(LV_YUV_AVX2)
#include "media/yuv_simd.h"
#include <immintrin.h>

namespace {

using namespace lvyuv;

// max(a, 0) / d, truncated (at most 1313: a is below 2^31). The quotient of a 64-bit
// product shifted by 52 and more is its high word shifted by the rest, so the odd lanes'
// quotients land in place without a shift back.
inline __m256i Divide(__m256i a, lvMagic magic)
{
    a = _mm256_max_epi32(a, _mm256_setzero_si256());
    const __m256i m = _mm256_set1_epi32((int)magic.multiplier);
    __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(a, m), magic.shift);
    __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), m), magic.shift - 32);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

inline __m256i OrderFor(int pixelFormat)
{
    alignas(32) int8_t m[32];
    YuvPackOrder(pixelFormat, m, 2);
    return _mm256_load_si256((const __m256i *)m);
}

// The chroma parts of the three numerators for eight chroma samples, each repeated for
// the two pixels it covers: [0] pixels 0..7, [1] pixels 8..15. Red's and blue's are
// already divided by their powers of two (floats, exact), green's are whole.
struct lvChromaTerms {
    __m256 r[2], b[2];
    __m256i g[2];
};

inline lvChromaTerms ChromaTerms(const uint8_t *us, const uint8_t *vs)
{
    __m256i u = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)us));
    __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)vs));
    __m256i r = _mm256_srai_epi32(
        _mm256_sub_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(2609823)), _mm256_set1_epi32(363703744)), 7);
    __m256i g = _mm256_sub_epi32(_mm256_set1_epi32(447306710),
                                 _mm256_add_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(1287801)),
                                                  _mm256_mullo_epi32(v, _mm256_set1_epi32(2672387))));
    __m256i b = _mm256_srai_epi32(
        _mm256_sub_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(1649289)), _mm256_set1_epi32(225932192)), 6);
    const __m256i low = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), high = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    const __m256 rf = _mm256_cvtepi32_ps(r), bf = _mm256_cvtepi32_ps(b);
    lvChromaTerms t;
    t.r[0] = _mm256_permutevar8x32_ps(rf, low), t.r[1] = _mm256_permutevar8x32_ps(rf, high);
    t.g[0] = _mm256_permutevar8x32_epi32(g, low), t.g[1] = _mm256_permutevar8x32_epi32(g, high);
    t.b[0] = _mm256_permutevar8x32_ps(bf, low), t.b[1] = _mm256_permutevar8x32_ps(bf, high);
    return t;
}

// Red or blue: the luma part added to the chroma part (an exact sum below 2^24), divided
// by 12775 through its reciprocal and truncated.
inline __m256i RedOrBlue(__m256 y, __m256 chroma)
{
    __m256 n = _mm256_add_ps(_mm256_mul_ps(y, _mm256_set1_ps(kLumaPart)), chroma);
    return _mm256_cvttps_epi32(_mm256_mul_ps(n, _mm256_set1_ps(kOver12775)));
}

// Eight pixels of luma ys with their chroma parts into out.
template <bool Streamed>
inline void EightPixels(const uint8_t *ys, __m256 cr, __m256i cg, __m256 cb, __m256i order, uint32_t *out)
{
    __m256i y = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)ys));
    const __m256 yf = _mm256_cvtepi32_ps(y);
    __m256i r = RedOrBlue(yf, cr);
    __m256i g = Divide(_mm256_add_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(3827562)), cg), kG);
    __m256i b = RedOrBlue(yf, cb);
    // Saturating packs clamp to 255: per lane [B0-3 G0-3 R0-3 0 0 0 0], then each pixel's bytes.
    __m256i bg = _mm256_packus_epi32(b, g), r0 = _mm256_packus_epi32(r, _mm256_setzero_si256());
    __m256i bytes = _mm256_packus_epi16(bg, r0);
    if (Streamed && ((uintptr_t)out & 31) == 0) _mm256_stream_si256((__m256i *)out, _mm256_shuffle_epi8(bytes, order));
    else _mm256_storeu_si256((__m256i *)out, _mm256_shuffle_epi8(bytes, order));
}

template <bool Streamed>
int RowPair(const uint8_t *y0, const uint8_t *y1, const uint8_t *us, const uint8_t *vs, uint32_t *out0,
            uint32_t *out1, int count, __m256i order)
{
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        lvChromaTerms t = ChromaTerms(us + (x >> 1), vs + (x >> 1));
        EightPixels<Streamed>(y0 + x, t.r[0], t.g[0], t.b[0], order, out0 + x);
        EightPixels<Streamed>(y0 + x + 8, t.r[1], t.g[1], t.b[1], order, out0 + x + 8);
        if (!y1) continue;
        EightPixels<Streamed>(y1 + x, t.r[0], t.g[0], t.b[0], order, out1 + x);
        EightPixels<Streamed>(y1 + x + 8, t.r[1], t.g[1], t.b[1], order, out1 + x + 8);
    }
    return x;
}

inline void TailPixels(const uint8_t *ys, const uint8_t *us, const uint8_t *vs, uint32_t *out, int from, int count,
                       int pixelFormat)
{
    for (int x = from; x < count; x++) {
        int r, g, b;
        YuvToRgb(ys[x], us[x >> 1], vs[x >> 1], &r, &g, &b);
        out[x] = ArgbToPixel32(pixelFormat, (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b);
    }
}

} // namespace

void ConvertYuvRowPairAvx2(const uint8_t *y0, const uint8_t *y1, const uint8_t *us, const uint8_t *vs, uint32_t *out0,
                           uint32_t *out1, int count, int pixelFormat, bool streamed)
{
    const __m256i order = OrderFor(pixelFormat);
    const int x = streamed ? RowPair<true>(y0, y1, us, vs, out0, out1, count, order)
                           : RowPair<false>(y0, y1, us, vs, out0, out1, count, order);
    TailPixels(y0, us, vs, out0, x, count, pixelFormat);
    if (y1) TailPixels(y1, us, vs, out1, x, count, pixelFormat);
}
#endif
