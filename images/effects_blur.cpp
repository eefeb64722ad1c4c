// effects_blur.cpp - the blur's byte rows in fixed point: the same bytes as the
// double sums of the convolutions (each element the sum of weight x byte, tap by
// tap in kernel order, truncated), at the cost of integer arithmetic.
//
// The integer sum A = sum of q[t] x byte, with q[t] the weights rounded to F
// fraction bits, lies within E / 2^F of the double sum (E bounds the rounding of
// the weights and of the doubles), so when A - E and A + E truncate to the same
// byte that byte is the double sum's. The rare element whose bounds straddle a
// byte edge is summed in double; a flat stretch (every tap the same byte) always
// lands near an edge, so its sum is read from a table made with the double sums
// (the byte or one less).
//
// A pass blurs every source row across into a ring and sums w of those rows down
// into the picture, in place. With several threads the rows go in bands, all at
// once: the w - 1 source rows about each band's first row (the band above reads
// the lower ones, which this band writes first, and this band the upper ones, which
// the band above writes last) are copied aside before any band starts, and both
// bands read them from there. Only those rows are copied, and only they are
// blurred across twice, and only where a thread starts a band other than the one
// after its last (a thread that goes on to the next band holds them already).
//
// Depends on: images/effects_blur.h, images/fixed_tap_sums.h, raster/lvrowbands.h.
#include "images/effects_blur.h"
#include "base/lvcpu.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define LV_BLUR_SIMD 1
#endif

#include "base/lverrors.h"
#include "images/fixed_tap_sums.h"
#include "platform/lvplatform.h"
#include "raster/lvrowbands.h"

namespace {

std::atomic<int> rowBitsCap{0};
std::atomic<bool> firstAvx512Only{false};

// Element sum exactly as the double passes form it: tap by tap in kernel order,
// clamped and truncated.
inline uint8_t DoubleSum(const double *k, int taps, const uint8_t *const *rows, size_t i) {
    double s = 0;
    for (int t = 0; t < taps; t++) s += k[t] * double(rows[t][i]);
    s = s > 0 ? s : 0.0;
    s = s < 255 ? s : 255.0;
    return static_cast<uint8_t>(static_cast<int>(s));
}

// Elements [i, n) one at a time.
inline void RowTailOf(uint8_t *out, const uint8_t *const *rows, const lvFixedBlur &fb, int taps, int i, int n) {
    for (; i < n; i++) {
        int32_t v = rows[0][i], differ = 0, a = fb.q[taps / 2] * int32_t(rows[taps / 2][i]);
        for (int t = 0; t < taps / 2; t++) a += fb.q[t] * (int32_t(rows[t][i]) + int32_t(rows[taps - 1 - t][i]));
        for (int t = 1; t < taps; t++) differ |= int32_t(rows[t][i]) ^ v;
        int32_t lo = (a - fb.margin) >> fb.shift, hi = (a + fb.margin) >> fb.shift;
        lo = lo < 0 ? 0 : (lo > 255 ? 255 : lo);
        hi = hi < 0 ? 0 : (hi > 255 ? 255 : hi);
        if (!differ) out[i] = static_cast<uint8_t>(v - int32_t((fb.drop[v >> 5] >> (v & 31)) & 1));
        else out[i] = lo == hi ? static_cast<uint8_t>(lo) : DoubleSum(fb.k, taps, rows, static_cast<size_t>(i));
    }
}

template <int N> void RowTail(uint8_t *out, const uint8_t *const *rows, const lvFixedBlur &fb, int i, int n) {
    RowTailOf(out, rows, fb, N, i, n);
}

#if LV_BLUR_SIMD
// What the processor offers the rows, read once: the widest vector (512, 256 or 0), and
// the AVX-512 extensions the open sums' gathering and the fused multiply-add use.
struct lvBlurCpu {
    int width;
    bool vbmi2;
    bool vnni;
};
const lvBlurCpu &BlurCpu()
{
    static const lvBlurCpu cpu = [] {
        lvBlurCpu c{};
        if (LV_CPU_HAS(AVX512BW) && LV_CPU_HAS(AVX512F) && LV_CPU_HAS(AVX512VL))
            c.width = 512;
        else c.width = LV_CPU_HAS(AVX2) ? 256 : 0;
        c.vbmi2 = LV_CPU_HAS(AVX512_VBMI2) && LV_CPU_HAS(AVX512_VBMI) &&
                  LV_CPU_HAS(AVX512DQ) && LV_CPU_HAS(BMI2);
        c.vnni = LV_CPU_HAS(AVX512_VNNI);
        return c;
    }();
    return cpu;
}

// A block's sums: its bytes in 16-bit lanes within each 128-bit lane (the low eight
// bytes of each, then the high eight), mirrored taps added by one multiply-add of
// their bytes side by side (and the middle one widened), paired for the
// multiply-adds. Each weight is split into its high
// bits (q >> 8) and its low byte so that every product fits 16 signed bits:
// A = 256 x high + low. Below and above are (A - E) >> F and (A + E) >> F; packing
// the two halves to bytes clamps them to [0, 255] (the sum lies there) and puts
// them back in memory order. The byte is sure where below and above agree. An
// open element is most often flat (a flat stretch of v > 0 always is), and takes
// v - drop(v) without leaving the loop; the others are summed in double. Which
// elements are flat is asked only of a block with open elements.
//
// The flat sums read the table by bytes: byte v >> 3 of the 32-byte table (two
// 16-byte lookups), bit v & 7 of it.

#define LV_AVX512 "avx512f,avx512bw,avx512vl"

__attribute__((target("avx2"))) inline __m256i FlatSums(__m256i v, __m256i table0, __m256i table1) {
    const __m256i word = _mm256_and_si256(_mm256_srli_epi16(v, 3), _mm256_set1_epi8(31));
    const __m256i byte = _mm256_blendv_epi8(_mm256_shuffle_epi8(table0, word), _mm256_shuffle_epi8(table1, word),
                                            _mm256_slli_epi16(word, 3));
    const __m256i bits = _mm256_set1_epi64x(0x8040201008040201LL);
    const __m256i bit = _mm256_shuffle_epi8(bits, _mm256_and_si256(v, _mm256_set1_epi8(7)));
    return _mm256_add_epi8(v, _mm256_cmpeq_epi8(_mm256_and_si256(byte, bit), bit));
}

// Groups of four elements [at[g], at[g] + 4) summed in double as DoubleSum sums them,
// one to a lane: a multiply and an add a tap, in kernel order, each rounded (the target
// has no fused multiply-add), clamped and truncated. The sure elements among them come
// out as they were stored. Two groups share the walk over the taps, so that their
// chains of adds overlap: with four, the converted bytes of all four did not fit the
// registers and went through memory, some 2% slower on a smooth picture.
template <int N>
__attribute__((target("avx2"), noinline)) void DoubleSumGroups(uint8_t *out, const uint8_t *const *rows,
                                                               const double *k, const int32_t *at, int count) {
    const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(255.0);
    for (int g = 0; g < count; g += 2) {
        // A short last step repeats its last group, which writes the same bytes again.
        int32_t place[2];
        for (int q = 0; q < 2; q++) place[q] = at[g + q < count ? g + q : count - 1];
        __m256d s[2] = {zero, zero};
        for (int t = 0; t < N; t++) {
            const __m256d kt = _mm256_set1_pd(k[t]);
            for (int q = 0; q < 2; q++) {
                int32_t four;
                std::memcpy(&four, rows[t] + place[q], 4);
                const __m256d x = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
                s[q] = _mm256_add_pd(s[q], _mm256_mul_pd(kt, x));
            }
        }
        for (int q = 0; q < 2; q++) {
            const __m128i v = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(s[q], zero), top));
            const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, v), v));
            std::memcpy(out + place[q], &bytes, 4);
        }
    }
}

// The byte places of each set bit of a byte, lowest first.
struct lvSetBitPlaces {
    uint8_t at[256][8];
    constexpr lvSetBitPlaces() : at() {
        for (int m = 0; m < 256; m++) {
            int c = 0;
            for (int j = 0; j < 8; j++)
                if (m >> j & 1) at[m][c++] = static_cast<uint8_t>(j);
        }
    }
};
constexpr lvSetBitPlaces kSetBitPlaces;

// The open elements of a row's blocks are noted by groups of four as the blocks are
// stored, and summed in double once this many may be noted (a block notes at most eight)
// and at the row's end.
constexpr int kHeldGroups = 64;

template <int N>
__attribute__((target("avx2"))) void RowAvx2(uint8_t *out, const uint8_t *const *rows, const lvFixedBlur &fb, int i,
                                             int n) {
    const lvMirroredTaps<N> weights(fb.q);
    const __m256i e = _mm256_set1_epi32(fb.margin), zero = _mm256_setzero_si256();
    const __m128i sh = _mm_cvtsi32_si128(fb.shift);
    const __m256i table0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(fb.drop)));
    const __m256i table1 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(fb.drop + 4)));
    int32_t held[kHeldGroups];
    int count = 0;
    // After a block whose sums were all one byte (a stretch of one colour, a silhouette's
    // inside or outside) the next block is first asked whether every tap holds the same
    // bytes: then its sums are the flat ones, which the table gives without the sums.
    bool tryFlat = false;
    for (; i + 32 <= n; i += 32) {
        if (tryFlat) {
            const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[0] + i));
            __m256i differ = zero;
            for (int t = 1; t < N; t++)
                differ = _mm256_or_si256(
                    differ, _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[t] + i)), first));
            if (_mm256_testz_si256(differ, differ)) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), FlatSums(first, table0, table1));
                continue;
            }
        }
        __m256i below[2], above[2];
        for (int half = 0; half < 2; half++) {
            weights.Bounds(rows, i, half, e, sh, &below[half], &above[half]);
            // Each half loads the rows afresh rather than holding them in registers,
            // which the sums need (they were spilled and read back).
            __asm__ volatile("" ::: "memory");
        }
        __m256i sums = _mm256_packus_epi16(below[0], below[1]);
        __m256i sure = _mm256_cmpeq_epi8(sums, _mm256_packus_epi16(above[0], above[1]));
        uint32_t open = ~uint32_t(_mm256_movemask_epi8(sure));
        if (open) {
            // Only a block with open elements asks which are flat.
            __m256i b[N];
            for (int t = 0; t < N; t++) b[t] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[t] + i));
            __m256i differ = zero;
            for (int t = 1; t < N; t++) differ = _mm256_or_si256(differ, _mm256_xor_si256(b[t], b[0]));
            __m256i flat = _mm256_andnot_si256(sure, _mm256_cmpeq_epi8(differ, zero));
            sums = _mm256_blendv_epi8(sums, FlatSums(b[0], table0, table1), flat);
            // The groups of four with open elements left (neither sure nor flat), noted all
            // at once from a table of the places of each set bit: how many a block has is a
            // coin toss on a smooth picture, and a branch or an add for each group made a
            // chain of eight.
            const __m256i settled = _mm256_or_si256(sure, flat);
            const uint32_t groups = ~uint32_t(_mm256_movemask_ps(
                                        _mm256_castsi256_ps(_mm256_cmpeq_epi32(settled, _mm256_set1_epi32(-1))))) &
                                    0xFFu;
            const __m256i places = _mm256_cvtepu8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kSetBitPlaces.at[groups])));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(held + count),
                                _mm256_add_epi32(_mm256_slli_epi32(places, 2), _mm256_set1_epi32(i)));
            count += __builtin_popcount(groups);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), sums);
        tryFlat = _mm256_movemask_epi8(_mm256_cmpeq_epi8(sums, _mm256_broadcastb_epi8(_mm256_castsi256_si128(sums)))) == -1;
        if (count > kHeldGroups - 8) {
            DoubleSumGroups<N>(out, rows, fb.k, held, count);
            count = 0;
        }
    }
    if (count) DoubleSumGroups<N>(out, rows, fb.k, held, count);
    RowTail<N>(out, rows, fb, i, n);
}

// The same on 64 elements a step. GCC 12 takes the undefined lanes that some of
// its AVX-512 intrinsics start from for uninitialised reads.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

__attribute__((target(LV_AVX512))) inline __m512i Half16(__m512i bytes, int half) {
    return half ? _mm512_unpackhi_epi8(bytes, _mm512_setzero_si512())
                : _mm512_unpacklo_epi8(bytes, _mm512_setzero_si512());
}

__attribute__((target(LV_AVX512))) inline __m512i FlatSums(__m512i v, __m512i table0, __m512i table1) {
    const __m512i word = _mm512_and_si512(_mm512_srli_epi16(v, 3), _mm512_set1_epi8(31));
    const __m512i byte = _mm512_mask_blend_epi8(_mm512_test_epi8_mask(word, _mm512_set1_epi8(16)),
                                                _mm512_shuffle_epi8(table0, word), _mm512_shuffle_epi8(table1, word));
    const __m512i bit = _mm512_shuffle_epi8(_mm512_set1_epi64(0x8040201008040201LL),
                                            _mm512_and_si512(v, _mm512_set1_epi8(7)));
    return _mm512_mask_sub_epi8(v, _mm512_test_epi8_mask(byte, bit), v, _mm512_set1_epi8(1));
}

// The open sums in double where the machine can gather them. A smooth picture, or one
// blurred again, leaves a few sums open in most blocks (exact ties on a byte edge, which
// only the double rounding decides): one at a time they cost as much as the rest of the
// block. Here each takes a lane of a vector of doubles, eight sharing one chain of adds:
// a row's blocks note theirs, and after the blocks they are summed in a loop of their
// own, whose chains overlap, two blocks' few to a vector where they fit.
#define LV_VBMI2 "avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx512vbmi2,bmi2"

bool GatherOpenSums() { return BlurCpu().vbmi2 && !firstAvx512Only.load(std::memory_order_relaxed); }

// Up to eight elements summed as DoubleSum sums them, their bytes in the low eight of
// the result. The low byte of lane q of pick says where the q-th is: in block [a, a + 64)
// below 64, in block [b, b + 64) from 64. Each lane widens its element's byte of each tap
// to a double, multiplies it by the weight and adds it, in kernel order: a multiply, then
// an add, both rounded (the file is built without contraction into fused multiply-adds),
// so every lane is DoubleSum's double to the bit; then clamped and truncated as it is.
__attribute__((target(LV_VBMI2))) inline __m128i LaneSums(const uint8_t *const *rows, const double *k, int taps,
                                                          int a, int b, __m512i pick) {
    const __m512d zero = _mm512_setzero_pd();
    const __mmask64 lowBytes = 0x0101010101010101ull;
    __m512d s = zero;
    for (int t = 0; t < taps; t++) {
        __m512i bytes = _mm512_maskz_permutex2var_epi8(lowBytes, _mm512_loadu_si512(rows[t] + a), pick,
                                                       _mm512_loadu_si512(rows[t] + b));
        s = _mm512_add_pd(s, _mm512_mul_pd(_mm512_set1_pd(k[t]), _mm512_cvtepi64_pd(bytes)));
    }
    // max(s, 0) answers 0 for a NaN as DoubleSum's comparison does.
    __m512i v = _mm512_cvttpd_epi64(_mm512_min_pd(_mm512_max_pd(s, zero), _mm512_set1_pd(255.0)));
    return _mm512_cvtepi64_epi8(v);
}

// Byte j of a block is j.
__attribute__((target(LV_VBMI2))) inline __m512i BlockPlaces() {
    return _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
                           40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
                           17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

// The low byte of lane q: the q-th byte of places.
__attribute__((target(LV_VBMI2))) inline __m512i Spread(__m512i places) {
    return _mm512_maskz_permutexvar_epi8(0x0101010101010101ull, _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), places);
}

// The block's elements under `open` (bits of [i, i + 64)) summed in double into sums.
__attribute__((target(LV_VBMI2))) inline __m512i OpenSums(__m512i sums, const uint8_t *const *rows, const double *k,
                                                          int taps, int i, uint64_t open) {
    while (open) {
        const uint64_t part = _pdep_u64(0xFF, open);  // the first eight left
        open &= ~part;
        const __m128i got = LaneSums(rows, k, taps, i, i, Spread(_mm512_maskz_compress_epi8(part, BlockPlaces())));
        sums = _mm512_mask_expand_epi8(sums, part, _mm512_castsi128_si512(got));
    }
    return sums;
}

// The open elements of a row's blocks, noted as the blocks are stored.
struct lvOpenHeld {
    static constexpr int kBlocks = 64;  // blocks noted before their sums are done
    uint64_t open[kBlocks];             // the open elements of block [at, at + 64)
    int32_t at[kBlocks];
    int count;
};

// The noted elements summed into their places in out (the blocks are stored already).
__attribute__((target(LV_VBMI2), noinline)) void SumHeld(lvOpenHeld &held, uint8_t *out, const uint8_t *const *rows,
                                                         const double *k, int taps) {
    const __m512i places = BlockPlaces(), later = _mm512_add_epi8(places, _mm512_set1_epi8(64));
    for (int b = 0; b < held.count; b++) {
        const uint64_t one = held.open[b], two = b + 1 < held.count ? held.open[b + 1] : 0;
        const int first = __builtin_popcountll(one), second = __builtin_popcountll(two);
        if (two && first + second <= 8) {
            // Both blocks in one vector: the second's elements in the lanes after the first's.
            const __mmask64 after = ((uint64_t(1) << (first + second)) - 1) & ~((uint64_t(1) << first) - 1);
            const __m512i pick = Spread(_mm512_mask_expand_epi8(_mm512_maskz_compress_epi8(one, places), after,
                                                                _mm512_maskz_compress_epi8(two, later)));
            const __m128i got = LaneSums(rows, k, taps, held.at[b], held.at[b + 1], pick);
            _mm512_mask_storeu_epi8(out + held.at[b], one, _mm512_maskz_expand_epi8(one, _mm512_castsi128_si512(got)));
            const __m128i rest = _mm_srl_epi64(got, _mm_cvtsi32_si128(8 * first));
            _mm512_mask_storeu_epi8(out + held.at[b + 1], two,
                                    _mm512_maskz_expand_epi8(two, _mm512_castsi128_si512(rest)));
            b++;
            continue;
        }
        if (first <= 8) {
            const __m512i pick = Spread(_mm512_maskz_compress_epi8(one, places));
            const __m128i got = LaneSums(rows, k, taps, held.at[b], held.at[b], pick);
            _mm512_mask_storeu_epi8(out + held.at[b], one, _mm512_maskz_expand_epi8(one, _mm512_castsi128_si512(got)));
            continue;
        }
        _mm512_mask_storeu_epi8(out + held.at[b], one,
                                OpenSums(_mm512_setzero_si512(), rows, k, taps, held.at[b], one));
    }
    held.count = 0;
}

// What a block's sums are finished with: the margin, the shift and the flat sums' table.
struct lvBlockEnds {
    __m512i e, table0, table1;
    __m512i sh;  // the shift in every lane: a shift by a register's count is two operations
    lvOpenHeld *held;  // null: the open elements are summed one at a time
    __attribute__((target(LV_AVX512))) lvBlockEnds(const lvFixedBlur &fb, lvOpenHeld *openHeld) {
        held = openHeld;
        e = _mm512_set1_epi32(fb.margin);
        sh = _mm512_set1_epi32(fb.shift);
        table0 = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(fb.drop)));
        table1 = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(fb.drop + 4)));
    }
};

// A half's sums from their high and low parts, A = 256 x high + low, as bounds
// (A - E) >> F and (A + E) >> F in 16-bit lanes.
__attribute__((target(LV_AVX512))) inline void HalfBounds(__m512i hiL, __m512i hiH, __m512i loL, __m512i loH,
                                                         const lvBlockEnds &c, __m512i *below, __m512i *above) {
    __m512i aL = _mm512_add_epi32(_mm512_slli_epi32(hiL, 8), loL);
    __m512i aH = _mm512_add_epi32(_mm512_slli_epi32(hiH, 8), loH);
    *below = _mm512_packs_epi32(_mm512_srav_epi32(_mm512_sub_epi32(aL, c.e), c.sh),
                                _mm512_srav_epi32(_mm512_sub_epi32(aH, c.e), c.sh));
    *above = _mm512_packs_epi32(_mm512_srav_epi32(_mm512_add_epi32(aL, c.e), c.sh),
                                _mm512_srav_epi32(_mm512_add_epi32(aH, c.e), c.sh));
}

// The sums of a block whose bounds are known: below and above in 16-bit lanes, each
// half in memory order. Flat elements take their table byte; the rest that are open
// are summed in double.
__attribute__((target(LV_AVX512))) inline void FinishBlock(uint8_t *out, const uint8_t *const *rows,
                                                          const lvFixedBlur &fb, int taps, int i, const __m512i *below,
                                                          const __m512i *above, __m512i differ, __m512i first,
                                                          const lvBlockEnds &c) {
    __m512i sums = _mm512_packus_epi16(below[0], below[1]);
    __mmask64 open = _mm512_cmpneq_epi8_mask(sums, _mm512_packus_epi16(above[0], above[1]));
    uint64_t rest = 0;
    if (open) {
        __mmask64 flat = _mm512_mask_cmpeq_epi8_mask(open, differ, _mm512_setzero_si512());
        sums = _mm512_mask_mov_epi8(sums, flat, FlatSums(first, c.table0, c.table1));
        rest = open & ~flat;
        if (c.held) {
            // Noted without a branch: which blocks have such elements is a coin toss. The
            // block is stored with its open elements' lower bounds, which SumHeld replaces.
            lvOpenHeld &h = *c.held;
            h.open[h.count] = rest, h.at[h.count] = i;
            h.count += rest != 0;
            rest = 0;
            if (h.count == lvOpenHeld::kBlocks) {
                _mm512_storeu_si512(out + i, sums);
                SumHeld(h, out, rows, fb.k, taps);
                return;
            }
        }
    }
    _mm512_storeu_si512(out + i, sums);
    while (rest) {
        int j = __builtin_ctzll(rest);
        rest &= rest - 1;
        out[i + j] = DoubleSum(fb.k, taps, rows, static_cast<size_t>(i + j));
    }
}

// A row's blocks are stored: the open elements they noted are summed.
__attribute__((target(LV_AVX512))) inline void FinishRow(uint8_t *out, const uint8_t *const *rows,
                                                        const lvFixedBlur &fb, int taps, const lvBlockEnds &c) {
    if (c.held && c.held->count) SumHeld(*c.held, out, rows, fb.k, taps);
}

// Sum m of a block in 16-bit lanes, both halves: taps m and taps - 1 - m, the middle
// tap alone, or 0 past it; *differ gathers where the taps' bytes differ from first.
__attribute__((target(LV_AVX512))) inline void MirroredSum(const uint8_t *const *rows, int taps, int m, int i,
                                                          __m512i first, __m512i *differ, __m512i *half) {
    const int mid = taps / 2;
    if (m > mid) {
        half[0] = half[1] = _mm512_setzero_si512();
        return;
    }
    __m512i a = _mm512_loadu_si512(rows[m] + i);
    *differ = _mm512_ternarylogic_epi32(*differ, a, first, 0xF6);
    if (m == mid) {
        half[0] = Half16(a, 0), half[1] = Half16(a, 1);
        return;
    }
    __m512i b = _mm512_loadu_si512(rows[taps - 1 - m] + i);
    *differ = _mm512_ternarylogic_epi32(*differ, b, first, 0xF6);
    // The pair's bytes side by side, summed by one multiply-add of 1 x 1.
    half[0] = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), _mm512_set1_epi8(1));
    half[1] = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), _mm512_set1_epi8(1));
}

// Any odd count of mirrored taps up to kMostFixedTaps, 64 elements a step, with the
// weights in pairs as the rows above take them; the last elements one at a time.
__attribute__((target(LV_AVX512))) void RowManyAvx512(uint8_t *out, const uint8_t *const *rows, const lvFixedBlur &fb,
                                                     int n) {
    const int taps = fb.taps, mid = taps / 2, sums = mid + 1;
    __m512i qh[(kMostFixedTaps / 2 + 2) / 2], ql[(kMostFixedTaps / 2 + 2) / 2];
    for (int p = 0; 2 * p < sums; p++) {
        int32_t q0 = fb.q[2 * p], q1 = 2 * p + 1 < sums ? fb.q[2 * p + 1] : 0;
        qh[p] = _mm512_set1_epi32(int32_t((uint32_t(q0 >> 8) & 0xFFFFu) | (uint32_t(q1 >> 8) << 16)));
        ql[p] = _mm512_set1_epi32(int32_t(uint32_t(q0 & 0xFF) | (uint32_t(q1 & 0xFF) << 16)));
    }
    lvOpenHeld held;
    held.count = 0;
    const lvBlockEnds ends(fb, GatherOpenSums() ? &held : nullptr);
    const __m512i zero = _mm512_setzero_si512();
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i first = _mm512_loadu_si512(rows[0] + i);
        __m512i differ = zero;
        __m512i hiL[2] = {zero, zero}, hiH[2] = {zero, zero}, loL[2] = {zero, zero}, loH[2] = {zero, zero};
        for (int p = 0; 2 * p < sums; p++) {
            __m512i s0[2], s1[2];
            MirroredSum(rows, taps, 2 * p, i, first, &differ, s0);
            MirroredSum(rows, taps, 2 * p + 1, i, first, &differ, s1);
            for (int half = 0; half < 2; half++) {
                __m512i l = _mm512_unpacklo_epi16(s0[half], s1[half]);
                __m512i h = _mm512_unpackhi_epi16(s0[half], s1[half]);
                hiL[half] = _mm512_add_epi32(hiL[half], _mm512_madd_epi16(l, qh[p]));
                hiH[half] = _mm512_add_epi32(hiH[half], _mm512_madd_epi16(h, qh[p]));
                loL[half] = _mm512_add_epi32(loL[half], _mm512_madd_epi16(l, ql[p]));
                loH[half] = _mm512_add_epi32(loH[half], _mm512_madd_epi16(h, ql[p]));
            }
        }
        __m512i below[2], above[2];
        for (int half = 0; half < 2; half++)
            HalfBounds(hiL[half], hiH[half], loL[half], loH[half], ends, &below[half], &above[half]);
        FinishBlock(out, rows, fb, taps, i, below, above, differ, first, ends);
    }
    FinishRow(out, rows, fb, taps, ends);
    RowTailOf(out, rows, fb, taps, i, n);
}

// sum + the multiply-add of x and w, as two operations, or one on machines with VNNI:
// the same integers.
__attribute__((target(LV_AVX512))) inline __m512i DotAdd(__m512i sum, __m512i x, __m512i w) {
    return _mm512_add_epi32(sum, _mm512_madd_epi16(x, w));
}

#define LV_VNNI LV_AVX512 ",avx512vnni"
__attribute__((target(LV_VNNI))) inline __m512i DotAddVnni(__m512i sum, __m512i x, __m512i w) {
    return _mm512_dpwssd_epi32(sum, x, w);
}

bool CpuHasVnni() { return BlurCpu().vnni && !firstAvx512Only.load(std::memory_order_relaxed); }

// The rows of the commonest widths, 64 elements a step, made once for each kind of
// multiply-add (a function's instructions are fixed by its target, so each kind is a
// function of its own).
#define LV_ROW_AVX512(NAME, TARGET, DOT)                                                                                 \
template <int N>                                                                                                         \
__attribute__((target(TARGET))) void NAME(uint8_t *out, const uint8_t *const *rows, const lvFixedBlur &fb, int n) {      \
    using W = lvMirroredTaps<N>;                                                                                         \
    constexpr int M = W::M, P = W::P;                                                                                    \
    __m512i qh[P], ql[P];                                                                                                \
    for (int p = 0; p < P; p++) qh[p] = _mm512_set1_epi32(W::High(fb.q, p)), ql[p] = _mm512_set1_epi32(W::Low(fb.q, p)); \
    lvOpenHeld held;                                                                                                     \
    held.count = 0;                                                                                                      \
    const lvBlockEnds ends(fb, GatherOpenSums() ? &held : nullptr);                                                      \
    const __m512i zero = _mm512_setzero_si512();                                                                         \
    int i = 0;                                                                                                           \
    for (; i + 64 <= n; i += 64) {                                                                                       \
        __m512i b[N];                                                                                                    \
        for (int t = 0; t < N; t++) b[t] = _mm512_loadu_si512(rows[t] + i);                                              \
        /* differ |= b[t] ^ b[0] */                                                                                      \
        __m512i differ = zero;                                                                                           \
        for (int t = 1; t < N; t++) differ = _mm512_ternarylogic_epi32(differ, b[t], b[0], 0xF6);                        \
        __m512i below[2], above[2];                                                                                      \
        for (int half = 0; half < 2; half++) {                                                                           \
            __m512i sum[2 * P];                                                                                          \
            /* A mirrored pair's bytes side by side, summed by one multiply-add of 1 x 1. */                             \
            for (int m = 0; m < N / 2; m++)                                                                              \
                sum[m] = _mm512_maddubs_epi16(half ? _mm512_unpackhi_epi8(b[m], b[N - 1 - m])                            \
                                                   : _mm512_unpacklo_epi8(b[m], b[N - 1 - m]),                           \
                                              _mm512_set1_epi8(1));                                                      \
            sum[N / 2] = Half16(b[N / 2], half);                                                                         \
            if (M < 2 * P) sum[M] = zero;                                                                                \
            __m512i hiL = zero, hiH = zero, loL = zero, loH = zero;                                                      \
            for (int p = 0; p < P; p++) {                                                                                \
                __m512i l = _mm512_unpacklo_epi16(sum[2 * p], sum[2 * p + 1]);                                           \
                __m512i h = _mm512_unpackhi_epi16(sum[2 * p], sum[2 * p + 1]);                                           \
                hiL = DOT(hiL, l, qh[p]);                                                                                \
                hiH = DOT(hiH, h, qh[p]);                                                                                \
                loL = DOT(loL, l, ql[p]);                                                                                \
                loH = DOT(loH, h, ql[p]);                                                                                \
            }                                                                                                            \
            HalfBounds(hiL, hiH, loL, loH, ends, &below[half], &above[half]);                                            \
        }                                                                                                                \
        FinishBlock(out, rows, fb, N, i, below, above, differ, b[0], ends);                                              \
    }                                                                                                                    \
    FinishRow(out, rows, fb, N, ends);                                                                                   \
    RowAvx2<N>(out, rows, fb, i, n);                                                                                     \
}

LV_ROW_AVX512(RowAvx512, LV_AVX512, DotAdd)
LV_ROW_AVX512(RowAvx512Vnni, LV_VNNI, DotAddVnni)
#undef LV_ROW_AVX512

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool CpuHas(int bits) { return BlurCpu().width >= bits; }

// ARGB words to their three colour bytes and back (the alpha byte coming out 0),
// sixteen pixels a step, for the packed rows below.
#define LV_VBMI "avx512f,avx512bw,avx512vbmi"

bool CpuHasVbmi() {
    static const bool has = LV_CPU_HAS(AVX512_VBMI);
    return has;
}

struct lvRgbShuffles {
    uint8_t pack[64], expand[64];
    constexpr lvRgbShuffles() : pack(), expand() {
        for (int j = 0; j < 64; j++) pack[j] = static_cast<uint8_t>(j < 48 ? (j / 3) * 4 + j % 3 : 0);
        for (int k = 0; k < 64; k++) expand[k] = static_cast<uint8_t>(k % 4 < 3 ? (k / 4) * 3 + k % 4 : 0);
    }
};
constexpr lvRgbShuffles kRgbShuffles;
const uint64_t kRgbBytes = 0xFFFFFFFFFFFFull;           // 48 bytes: sixteen packed pixels
const uint64_t kColourBytes = 0x7777777777777777ull;    // every byte of sixteen words but the alpha

// GCC 12 again: the undefined lanes of the byte shuffles.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

__attribute__((target(LV_VBMI))) int PackRgbVbmi(uint8_t *out, const uint32_t *src, int width) {
    const __m512i index = _mm512_loadu_si512(kRgbShuffles.pack);
    int x = 0;
    for (; x + 16 <= width; x += 16)
        _mm512_mask_storeu_epi8(out + 3 * x, kRgbBytes, _mm512_permutexvar_epi8(index, _mm512_loadu_si512(src + x)));
    return x;
}

__attribute__((target(LV_VBMI))) int ExpandRgbVbmi(uint32_t *out, const uint8_t *in, int width) {
    const __m512i index = _mm512_loadu_si512(kRgbShuffles.expand);
    int x = 0;
    for (; x + 16 <= width; x += 16)
        _mm512_storeu_si512(out + x, _mm512_maskz_permutexvar_epi8(kColourBytes, index,
                                                                   _mm512_maskz_loadu_epi8(kRgbBytes, in + 3 * x)));
    return x;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The same with byte shuffles within 128-bit lanes, eight pixels a step: four pixels'
// twelve colour bytes to the front of each lane. Each lane is stored (or loaded) as
// sixteen bytes, so a step touches four bytes past its 24; the steps stop ten pixels
// before the end of the row and the rest goes one pixel at a time.
struct lvRgbLaneShuffles {
    int8_t pack[32], expand[32];
    constexpr lvRgbLaneShuffles() : pack(), expand() {
        for (int j = 0; j < 32; j++) pack[j] = static_cast<int8_t>(j % 16 < 12 ? (j % 16 / 3) * 4 + j % 16 % 3 : -1);
        for (int k = 0; k < 32; k++) expand[k] = static_cast<int8_t>(k % 4 < 3 ? (k % 16 / 4) * 3 + k % 4 : -1);
    }
};
constexpr lvRgbLaneShuffles kRgbLaneShuffles;

__attribute__((target("avx2"))) int PackRgbAvx2(uint8_t *out, const uint32_t *src, int width) {
    const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kRgbLaneShuffles.pack));
    int x = 0;
    for (; x + 10 <= width; x += 8) {
        const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + x)), index);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * x), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * x + 12), _mm256_extracti128_si256(v, 1));
    }
    return x;
}

__attribute__((target("avx2"))) int ExpandRgbAvx2(uint32_t *out, const uint8_t *in, int width) {
    const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kRgbLaneShuffles.expand));
    int x = 0;
    for (; x + 10 <= width; x += 8) {
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 3 * x))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 3 * x + 12)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), _mm256_shuffle_epi8(v, index));
    }
    return x;
}
#else
bool CpuHas(int) { return false; }
#endif

template <int N> lvFixedRow RowFor(int bits) {
#if LV_BLUR_SIMD
    if (bits >= 512) return CpuHasVnni() ? RowAvx512Vnni<N> : RowAvx512<N>;
    return [](uint8_t *out, const uint8_t *const *rows, const lvFixedBlur &fb, int n) { RowAvx2<N>(out, rows, fb, 0, n); };
#else
    (void)bits;
    return [](uint8_t *out, const uint8_t *const *rows, const lvFixedBlur &fb, int n) { RowTail<N>(out, rows, fb, 0, n); };
#endif
}

lvFixedRow PickRow(int taps) {
    int bits = FixedBlurRowBits();
#if LV_BLUR_SIMD
    if (taps > 13) return bits >= 512 && taps <= kMostFixedTaps && taps % 2 ? RowManyAvx512 : nullptr;
#else
    if (taps > 13) return nullptr;
#endif
    switch (taps) {
    case 3: return RowFor<3>(bits);
    case 5: return RowFor<5>(bits);
    case 7: return RowFor<7>(bits);
    case 9: return RowFor<9>(bits);
    case 11: return RowFor<11>(bits);
    default: return RowFor<13>(bits);
    }
}

// An ARGB row with `half` copies of its edge pixels either side; the alpha byte is
// summed as 0, so that it comes out 0.
void PadArgbRow(uint32_t *__restrict p, const uint32_t *__restrict src, int width, int half) {
    const uint32_t first = src[0] & 0x00FFFFFFu, last = src[width - 1] & 0x00FFFFFFu;
    for (int x = 0; x < half; x++) p[x] = first;
    p += half;
    for (int x = 0; x < width; x++) p[x] = src[x] & 0x00FFFFFFu;
    for (int x = 0; x < half; x++) p[width + x] = last;
}

// An ARGB row as packed colour bytes (three a pixel) with `half` copies of its edge
// pixels either side.
void PackRgbRow(uint8_t *__restrict p, const uint32_t *__restrict src, int width, int half) {
    auto put = [](uint8_t *to, uint32_t c) {
        to[0] = static_cast<uint8_t>(c), to[1] = static_cast<uint8_t>(c >> 8), to[2] = static_cast<uint8_t>(c >> 16);
    };
    for (int x = 0; x < half; x++) put(p + 3 * x, src[0]);
    p += 3 * half;
    int x = 0;
#if LV_BLUR_SIMD
    x = FixedBlurRowBits() >= 512 && CpuHasVbmi() ? PackRgbVbmi(p, src, width) : PackRgbAvx2(p, src, width);
#endif
    for (; x < width; x++) put(p + 3 * x, src[x]);
    for (int x = 0; x < half; x++) put(p + 3 * (width + x), src[width - 1]);
}

// Packed colour bytes back to ARGB words with the alpha byte 0.
void ExpandRgbRow(uint32_t *__restrict out, const uint8_t *__restrict in, int width) {
    int x = 0;
#if LV_BLUR_SIMD
    x = FixedBlurRowBits() >= 512 && CpuHasVbmi() ? ExpandRgbVbmi(out, in, width) : ExpandRgbAvx2(out, in, width);
#endif
    for (; x < width; x++) out[x] = uint32_t(in[3 * x]) | uint32_t(in[3 * x + 1]) << 8 | uint32_t(in[3 * x + 2]) << 16;
}

// True where ARGB rows go through the sums packed: wherever the byte rows run, the
// byte shuffles that pack and unpack them cost less than the alpha bytes' sums.
bool PackedRgbRows() {
#if LV_BLUR_SIMD
    return FixedBlurRowBits() >= 256;
#else
    return false;
#endif
}

// a x b, or SIZE_MAX when it does not fit.
size_t Times(size_t a, size_t b) { return b && a > SIZE_MAX / b ? SIZE_MAX : a * b; }
size_t Plus(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// Rows of a band at least this many times the kernel's width: the rows copied aside
// and blurred across twice stay a small part of its work.
const int kBandRowsPerTap = 4;
// Bands a worker: where a worker is late or its core is taken a while, the others take
// its bands, and what is left for the last one is a small band. A worker that takes the
// band after its last goes on with the rows it holds, so bands cost only the rows kept
// aside about their starts.
const int kBandsPerWorker = 4;

}  // namespace

int FixedBlurRowBits() {
    int cap = rowBitsCap.load(std::memory_order_relaxed);
    for (int bits : {512, 256})
        if ((cap == 0 || bits <= cap) && CpuHas(bits)) return bits;
    return 0;
}

void CapFixedBlurRowBits(int bits) { rowBitsCap.store(bits < 0 ? 0 : bits, std::memory_order_relaxed); }

void UseFirstAvx512Only(bool on) { firstAvx512Only.store(on, std::memory_order_relaxed); }

lvFixedRow FixedTapRow(int taps) { return PickRow(taps); }

bool MakeFixedBlur(const double *k, int taps, lvFixedBlur *fb) {
    *fb = lvFixedBlur{};
    if (FixedBlurRowBits() == 0) return false;
    if (taps != 3 && taps != 5 && taps != 7 && taps != 9 && taps != 11 && taps != 13) return false;
    for (int t = 0; t < taps; t++)
        if (!(k[t] >= 0) || !(k[t] <= 1)) return false;
    for (int shift = 23; shift >= 16; shift--) {
        double scale = std::ldexp(1.0, shift), err = 0;
        int64_t total = 0;
        bool narrow = true;
        for (int t = 0; t < taps; t++) {
            double v = k[t] * scale, r = std::nearbyint(v);
            fb->q[t] = static_cast<int32_t>(r);
            total += fb->q[t];
            // The multiply-adds take the high bits as 16 signed bits: a weight of 1 at 23
            // bits (a sigma so small that one tap holds it all) would read as negative.
            narrow = narrow && (fb->q[t] >> 8) <= 32767;
            err += std::fabs(r - v) * 255;
        }
        // The doubles' own rounding is below 2^-40 of a byte for these widths; 2 covers it.
        int64_t margin = static_cast<int64_t>(std::ceil(err)) + 2;
        if (!narrow || 255 * total + margin >= (int64_t(1) << 31)) continue;
        bool mirrored = true;
        for (int t = 0; t < taps / 2; t++) mirrored = mirrored && fb->q[t] == fb->q[taps - 1 - t];
        if (!mirrored) return false;
        fb->taps = taps;
        fb->shift = shift;
        fb->margin = static_cast<int32_t>(margin);
        fb->k = k;
        const uint8_t *rows[kMostFixedTaps];
        uint8_t v[1];
        for (int t = 0; t < taps; t++) rows[t] = v;
        for (int b = 0; b < 256; b++) {
            v[0] = static_cast<uint8_t>(b);
            int sum = DoubleSum(k, taps, rows, 0);
            if (sum + 1 == b) fb->drop[b >> 5] |= uint32_t(1) << (b & 31);
            else if (sum != b) return false;
        }
        return true;
    }
    return false;
}

int FixedBlurPass(const lvConvolveJob *job, const lvFixedBlur &fb, int lanes) {
    const int w = fb.taps, half = w / 2, width = job->width, height = job->height;
    if (width <= 0 || height <= 0) return 0;
    const lvFixedRow row = PickRow(w);
    // The alpha byte of ARGB rows always comes out 0: where the rows can be packed, a
    // pixel is summed as its three colour bytes, and a quarter of the sums is saved.
    const bool packed = lanes == 4 && PackedRgbRows();
    const int inner = packed ? 3 : lanes;
    const size_t source = static_cast<size_t>(width) * lanes;  // bytes of a picture row
    const size_t n = static_cast<size_t>(width) * inner;       // bytes of a row summed
    const size_t padded = (static_cast<size_t>(width) + w - 1) * inner;
    // A padded row, a ring of w rows and, packed, the row summed down before it is unpacked.
    const size_t perWorker = Plus(Plus(padded, Times(n, w)), packed ? n : 0);
    int workers = RowBandWorkersFor(height, static_cast<int64_t>(n) * w);
    int bands = workers > 1 ? std::min(kBandsPerWorker * workers, height / (kBandRowsPerTap * w)) : 1;
    if (bands < 2) workers = bands = 1;
    uint8_t *buf = nullptr;
    for (;;) {
        // The rows about every band's first row, then each worker's scratch.
        size_t bytes = Plus(Times(Times(static_cast<size_t>(bands - 1), w - 1), source), Times(perWorker, workers));
        if (bytes != SIZE_MAX) buf = static_cast<uint8_t *>(AllocMemory(bytes, 0));
        if (buf || bands == 1) break;
        workers = bands = 1;  // one band needs the least
    }
    if (!buf) return ERR_MEM;
    uint8_t *const scratch = buf + static_cast<size_t>(bands - 1) * (w - 1) * source;
    auto bandStart = [&](int band) { return static_cast<int>(int64_t(height) * band / bands); };
    auto rowAt = [&](int y) -> uint8_t * {
        return lanes == 1 ? job->plane + static_cast<size_t>(y) * job->planeRowBytes
                          : reinterpret_cast<uint8_t *>(job->pixels + static_cast<size_t>(y) * job->rowLength);
    };
    // Source rows [start - half, start + half) of band b > 0 as they are before any band
    // writes: the band above reads the lower ones, this band the upper ones.
    auto kept = [&](int band, int j) { return buf + (static_cast<size_t>(band - 1) * (w - 1) + j) * source; };
    for (int b = 1; b < bands; b++)
        for (int j = 0; j < w - 1; j++)
            std::memcpy(kept(b, j), rowAt(std::clamp(bandStart(b) - half + j, 0, height - 1)), source);
    // A source row blurred across into dst.
    auto across = [&](const uint8_t *src, uint8_t *dst, int worker) {
        uint8_t *pad = scratch + perWorker * static_cast<size_t>(worker);
        if (lanes == 1) {
            std::memset(pad, src[0], half);
            std::memcpy(pad + half, src, n);
            std::memset(pad + half + n, src[n - 1], half);
        } else if (packed) {
            PackRgbRow(pad, reinterpret_cast<const uint32_t *>(src), width, half);
        } else {
            PadArgbRow(reinterpret_cast<uint32_t *>(pad), reinterpret_cast<const uint32_t *>(src), width, half);
        }
        const uint8_t *taps[16];
        for (int t = 0; t < w; t++) taps[t] = pad + static_cast<size_t>(t) * inner;
        row(dst, taps, fb, static_cast<int>(n));
    };
    // The band each worker's ring is ready for: its source rows about that band's start
    // are the ones the worker read last.
    std::vector<int> readyFor(static_cast<size_t>(workers), -1);
    ForRowBands(bands, static_cast<int64_t>(n) * w * (height / bands), [&](int b0, int b1, int worker) {
        uint8_t *ring = scratch + perWorker * static_cast<size_t>(worker) + padded;
        uint8_t *down = ring + static_cast<size_t>(w) * n;  // packed: the row summed down
        const uint8_t *taps[16];
        int &ready = readyFor[static_cast<size_t>(worker)];
        for (int b = b0; b < b1; b++) {
            const int f = bandStart(b), e = bandStart(b + 1);
            // Source row s: kept about this band's start or the next one's, else the picture's
            // own (clamped at its edges), blurred across into ring slot s % w.
            auto load = [&](int s) {
                const uint8_t *src = s < f && b > 0          ? kept(b, s - f + half)
                                     : s >= e && b < bands - 1 ? kept(b + 1, s - e + half)
                                                               : rowAt(std::clamp(s, 0, height - 1));
                across(src, ring + static_cast<size_t>((s + w) % w) * n, worker);
            };
            if (ready != b)
                for (int s = f - half; s < f + half; s++) load(s);
            ready = b + 1;
            for (int y = f; y < e; y++) {
                load(y + half);
                for (int t = 0; t < w; t++) taps[t] = ring + static_cast<size_t>((y - half + t + w) % w) * n;
                if (!packed) {
                    row(rowAt(y), taps, fb, static_cast<int>(n));
                    continue;
                }
                row(down, taps, fb, static_cast<int>(n));
                ExpandRgbRow(reinterpret_cast<uint32_t *>(rowAt(y)), down, width);
            }
        }
    }, workers);
    FreeMemory(buf);
    return 0;
}
