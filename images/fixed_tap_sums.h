// fixed_tap_sums.h - the fixed-point sums of a mirrored kernel over sixteen 16-bit
// lanes, which the byte rows of effects_blur.cpp take (for the blur and for
// emboss's kernels alike).
//
// Depends on: nothing of the project (the AVX2 intrinsics).
#pragma once
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <cstdint>

// The weights q[0 .. N / 2] of a kernel of N mirrored taps as the multiply-adds
// take them: pair p holds taps 2p and 2p + 1 (0 past the middle one), each split
// into its high bits (q >> 8, rounded down; they must fit 16 signed bits) and its
// low byte, so that q = 256 x high + low and every product fits 16 signed bits.
template <int N> struct lvMirroredTaps {
    static constexpr int M = N / 2 + 1, P = (M + 1) / 2;
    __m256i high[P], low[P];

    // Pair p's high and low parts as 32-bit words (for wider registers too).
    static int32_t High(const int32_t *q, int p) {
        int32_t q0 = q[2 * p], q1 = 2 * p + 1 < M ? q[2 * p + 1] : 0;
        return int32_t((uint32_t(q0 >> 8) & 0xFFFFu) | (uint32_t(q1 >> 8) << 16));
    }
    static int32_t Low(const int32_t *q, int p) {
        int32_t q0 = q[2 * p], q1 = 2 * p + 1 < M ? q[2 * p + 1] : 0;
        return int32_t(uint32_t(q0 & 0xFF) | (uint32_t(q1 & 0xFF) << 16));
    }

    __attribute__((target("avx2"))) explicit lvMirroredTaps(const int32_t *q) {
        for (int p = 0; p < P; p++) high[p] = _mm256_set1_epi32(High(q, p)), low[p] = _mm256_set1_epi32(Low(q, p));
    }

    // Tap t's 32 bytes at rows[t] + i; half 0 takes the low eight bytes of each 128-bit
    // lane, half 1 the high eight. A = sum of q[t] x byte; *below = (A - e) >> shift and
    // *above = (A + e) >> shift, packed to 16 signed bits (saturated) in the order of
    // the half's bytes.
    __attribute__((target("avx2"))) inline void Bounds(const uint8_t *const *rows, int i, int half, __m256i e,
                                                       __m128i shift, __m256i *below, __m256i *above) const {
        const __m256i zero = _mm256_setzero_si256();
        __m256i b[N], sum[2 * P];
        for (int t = 0; t < N; t++) b[t] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[t] + i));
        // A mirrored pair's bytes side by side, summed by one multiply-add of 1 x 1.
        for (int m = 0; m < N / 2; m++)
            sum[m] = _mm256_maddubs_epi16(half ? _mm256_unpackhi_epi8(b[m], b[N - 1 - m])
                                               : _mm256_unpacklo_epi8(b[m], b[N - 1 - m]),
                                          _mm256_set1_epi8(1));
        sum[N / 2] = half ? _mm256_unpackhi_epi8(b[N / 2], zero) : _mm256_unpacklo_epi8(b[N / 2], zero);
        if (M < 2 * P) sum[M] = zero;
        __m256i hiL = zero, hiH = zero, loL = zero, loH = zero;
        for (int p = 0; p < P; p++) {
            __m256i l = _mm256_unpacklo_epi16(sum[2 * p], sum[2 * p + 1]);
            __m256i h = _mm256_unpackhi_epi16(sum[2 * p], sum[2 * p + 1]);
            hiL = _mm256_add_epi32(hiL, _mm256_madd_epi16(l, high[p]));
            hiH = _mm256_add_epi32(hiH, _mm256_madd_epi16(h, high[p]));
            loL = _mm256_add_epi32(loL, _mm256_madd_epi16(l, low[p]));
            loH = _mm256_add_epi32(loH, _mm256_madd_epi16(h, low[p]));
        }
        __m256i aL = _mm256_add_epi32(_mm256_slli_epi32(hiL, 8), loL);
        __m256i aH = _mm256_add_epi32(_mm256_slli_epi32(hiH, 8), loH);
        *below = _mm256_packs_epi32(_mm256_sra_epi32(_mm256_sub_epi32(aL, e), shift),
                                    _mm256_sra_epi32(_mm256_sub_epi32(aH, e), shift));
        *above = _mm256_packs_epi32(_mm256_sra_epi32(_mm256_add_epi32(aL, e), shift),
                                    _mm256_sra_epi32(_mm256_add_epi32(aH, e), shift));
    }
};
#endif
