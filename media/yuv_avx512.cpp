// yuv_avx512.cpp - the AVX-512 rows of the same-size YUV conversion for 32-bit formats:
// the AVX2 rows' arithmetic (and so the portable rows' bits; red and blue in floats, see
// yuv_simd.h) on sixteen pixels a step,
// thirty-two pixels of each of two rows over sixteen chroma samples. What is left of a
// row after the last whole step goes to the AVX2 rows.
// Built with -mavx512f -mavx512bw; called only when the CPU reports both. Streamed rows
// write around the caches (see ConvertYuv420).
#include "media/videostream.h"
#if defined(LV_YUV_AVX512)
#include "media/yuv_simd.h"
// GCC 12's AVX-512 header makes the "undefined" source of an unmasked intrinsic by
// initialising a vector with itself, and once inlined here each use is reported as
// "'__Y' may be used uninitialized" inside the header (GCC 13 no longer does). The value
// is never read: every such intrinsic writes all lanes. Only the header's own lines are
// exempt; this file's code keeps the warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

namespace {

using namespace lvyuv;

inline __m512i Divide(__m512i a, lvMagic magic)
{
    a = _mm512_max_epi32(a, _mm512_setzero_si512());
    const __m512i m = _mm512_set1_epi32((int)magic.multiplier);
    __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(a, m), magic.shift);
    __m512i odd = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(a, 32), m), (unsigned)(magic.shift - 32));
    return _mm512_mask_blend_epi32(0xAAAA, even, odd);
}

struct lvChromaTerms512 {
    __m512 r[2], b[2]; // [0] pixels 0..15, [1] pixels 16..31
    __m512i g[2];
};

inline lvChromaTerms512 ChromaTerms(const uint8_t *us, const uint8_t *vs)
{
    __m512i u = _mm512_cvtepu8_epi32(_mm_loadu_si128((const __m128i *)us));
    __m512i v = _mm512_cvtepu8_epi32(_mm_loadu_si128((const __m128i *)vs));
    __m512i r = _mm512_srai_epi32(
        _mm512_sub_epi32(_mm512_mullo_epi32(v, _mm512_set1_epi32(2609823)), _mm512_set1_epi32(363703744)), 7);
    __m512i g = _mm512_sub_epi32(_mm512_set1_epi32(447306710),
                                 _mm512_add_epi32(_mm512_mullo_epi32(u, _mm512_set1_epi32(1287801)),
                                                  _mm512_mullo_epi32(v, _mm512_set1_epi32(2672387))));
    __m512i b = _mm512_srai_epi32(
        _mm512_sub_epi32(_mm512_mullo_epi32(u, _mm512_set1_epi32(1649289)), _mm512_set1_epi32(225932192)), 6);
    const __m512i low = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i high = _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
    const __m512 rf = _mm512_cvtepi32_ps(r), bf = _mm512_cvtepi32_ps(b);
    lvChromaTerms512 t;
    t.r[0] = _mm512_permutexvar_ps(low, rf), t.r[1] = _mm512_permutexvar_ps(high, rf);
    t.g[0] = _mm512_permutexvar_epi32(low, g), t.g[1] = _mm512_permutexvar_epi32(high, g);
    t.b[0] = _mm512_permutexvar_ps(low, bf), t.b[1] = _mm512_permutexvar_ps(high, bf);
    return t;
}

inline __m512i RedOrBlue(__m512 y, __m512 chroma)
{
    __m512 n = _mm512_fmadd_ps(y, _mm512_set1_ps(kLumaPart), chroma); // exact: whole numbers below 2^24
    return _mm512_cvttps_epi32(_mm512_mul_ps(n, _mm512_set1_ps(kOver12775)));
}

template <bool Streamed>
inline void SixteenPixels(const uint8_t *ys, __m512 cr, __m512i cg, __m512 cb, __m512i order, uint32_t *out)
{
    __m512i y = _mm512_cvtepu8_epi32(_mm_loadu_si128((const __m128i *)ys));
    const __m512 yf = _mm512_cvtepi32_ps(y);
    __m512i r = RedOrBlue(yf, cr);
    __m512i g = Divide(_mm512_add_epi32(_mm512_mullo_epi32(y, _mm512_set1_epi32(3827562)), cg), kG);
    __m512i b = RedOrBlue(yf, cb);
    // The packs work within 128-bit lanes as the AVX2 ones do: per lane [B0-3 G0-3 R0-3 0].
    __m512i bg = _mm512_packus_epi32(b, g), r0 = _mm512_packus_epi32(r, _mm512_setzero_si512());
    __m512i bytes = _mm512_packus_epi16(bg, r0);
    if (Streamed && ((uintptr_t)out & 63) == 0) _mm512_stream_si512((__m512i *)out, _mm512_shuffle_epi8(bytes, order));
    else _mm512_storeu_si512(out, _mm512_shuffle_epi8(bytes, order));
}

template <bool Streamed>
int RowPair(const uint8_t *y0, const uint8_t *y1, const uint8_t *us, const uint8_t *vs, uint32_t *out0,
            uint32_t *out1, int count, __m512i order)
{
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        lvChromaTerms512 t = ChromaTerms(us + (x >> 1), vs + (x >> 1));
        SixteenPixels<Streamed>(y0 + x, t.r[0], t.g[0], t.b[0], order, out0 + x);
        SixteenPixels<Streamed>(y0 + x + 16, t.r[1], t.g[1], t.b[1], order, out0 + x + 16);
        if (!y1) continue;
        SixteenPixels<Streamed>(y1 + x, t.r[0], t.g[0], t.b[0], order, out1 + x);
        SixteenPixels<Streamed>(y1 + x + 16, t.r[1], t.g[1], t.b[1], order, out1 + x + 16);
    }
    return x;
}

} // namespace

void ConvertYuvRowPairAvx512(const uint8_t *y0, const uint8_t *y1, const uint8_t *us, const uint8_t *vs,
                             uint32_t *out0, uint32_t *out1, int count, int pixelFormat, bool streamed)
{
    alignas(64) int8_t m[64];
    YuvPackOrder(pixelFormat, m, 4);
    const __m512i order = _mm512_load_si512(m);
    const int x = streamed ? RowPair<true>(y0, y1, us, vs, out0, out1, count, order)
                           : RowPair<false>(y0, y1, us, vs, out0, out1, count, order);
    if (x < count)
        ConvertYuvRowPairAvx2(y0 + x, y1 ? y1 + x : nullptr, us + (x >> 1), vs + (x >> 1), out0 + x,
                              out1 ? out1 + x : nullptr, count - x, pixelFormat);
}
#endif
