// scale.cpp - the scaling kernels (nearest and bilinear rows), their scratch
// tables and the scaling of raw pixel buffers. The affine kernel is in
// scale_affine.cpp, turns, mirrors and sizes in scale_turns.cpp, whole
// picture sets in scale_sets.cpp.
//
// The kernels work on one lvScaleJob each. Nearest sampling takes the left and
// top edge of each target pixel; every sampled row and column is clamped into
// the source so that rounding of the single-precision row steps never reads
// past the last row. Column positions are 64-bit so that very wide rows do not
// overflow. Bilinear sampling of a target of one column (row) samples column
// (row) 0 instead of dividing by zero.
//
// Depends on: raster/lvscale.h, raster/scale_rows.h, raster/lvdrawstate.h
// (scratch tables).
// Limits: kernels serve 32-bit RGB; 16/24-bit planes take nearest copies.
#include "raster/lvscale.h"
#include "base/lvcpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/lvplatform.h"
#include "raster/lvdrawstate.h"
#include "raster/lvimage.h"
#include "raster/lvneighbours.h"
#include "raster/lvplanes.h"
#include "raster/lvraster.h"
#include "raster/scale_rows.h"
#include "base/lverrors.h"

// ---- Position tables --------------------------------------------------------

namespace {

// Nearest: column indices and row indices, clamped into the source.
void FillNearestTables(const lvScaleJob *job, int64_t *xt, int64_t *yt) {
    float fx = static_cast<float>(job->sourceWidth) / static_cast<float>(job->targetWidth);
    float fy = static_cast<float>(job->sourceHeight) / static_cast<float>(job->targetHeight);
    int64_t step = static_cast<int64_t>(fx * 65536.0f);
    int64_t lastX = job->sourceWidth - 1, lastY = job->sourceHeight - 1;
    for (int64_t j = 0; j < job->targetWidth; j++) xt[j] = std::min((j * step) >> 16, lastX);
    float acc = 0.0f;
    for (int i = 0; i < job->targetHeight; i++) {
        yt[i] = std::min(static_cast<int64_t>(static_cast<int>(acc)), lastY);
        acc += fy;
    }
}

// Bilinear: 16.16 positions, entry k + 1 = min(entry k + step, (size << 16) - 1).
void FillBilinearTable(int64_t *t, int sourceSize, int targetSize) {
    int64_t step = targetSize > 1 ? (static_cast<int64_t>(sourceSize - 1) << 16) / (targetSize - 1) : 0;
    int64_t limit = (static_cast<int64_t>(sourceSize) << 16) - 1;
    t[0] = 0;
    for (int k = 0; k < targetSize; k++) t[k + 1] = std::min(t[k] + step, limit);
}

// One row of nearest samples, eight a pass after the remainder.
template <typename T>
void NearestRow(const T *s, T *d, const int64_t *xt, int width) {
    int j = 0;
    for (int rem = width & 7; j < rem; j++) d[j] = s[xt[j]];
    for (; j < width; j += 8) {
        d[j] = s[xt[j]];
        d[j + 1] = s[xt[j + 1]];
        d[j + 2] = s[xt[j + 2]];
        d[j + 3] = s[xt[j + 3]];
        d[j + 4] = s[xt[j + 4]];
        d[j + 5] = s[xt[j + 5]];
        d[j + 6] = s[xt[j + 6]];
        d[j + 7] = s[xt[j + 7]];
    }
}

void NearestRowAny(const uint8_t *s, uint8_t *d, const int64_t *xt, int width, int bpp) {
    for (int j = 0; j < width; j++) std::memcpy(d + static_cast<size_t>(j) * bpp, s + xt[j] * bpp, bpp);
}

// Target mask row from source bits; whole bytes first, then the remainder bit
// by bit so that padding bits of the row stay as they were.
void NearestMaskRow(const uint8_t *s, int64_t sourceX, uint8_t *d, const int64_t *xt, int width) {
    int j = 0;
    for (; j + 8 <= width; j += 8) {
        unsigned b = 0;
        for (int k = 0; k < 8; k++) b = (b << 1) | BitOf(s, sourceX + xt[j + k]);
        d[j >> 3] = static_cast<uint8_t>(b);
    }
    for (; j < width; j++) PutBit(d, j, BitOf(s, sourceX + xt[j]));
}

void ScaleNearest(const lvScaleJob *job, const int64_t *xt, const int64_t *yt) {
    const int tw = job->targetWidth, bpp = job->bytesPerPixel;
    for (int i = 0; i < job->targetHeight; i++) {
        int64_t sy = yt[i];
        bool same = i > 0 && sy == yt[i - 1];
        if (job->source && job->target) {
            uint8_t *d = job->target + static_cast<size_t>(i) * job->targetRow * bpp;
            const uint8_t *s = job->source + static_cast<size_t>(sy) * job->sourceRow * bpp;
            if (same) std::memcpy(d, d - static_cast<size_t>(job->targetRow) * bpp, static_cast<size_t>(tw) * bpp);
            else if (bpp == 4)
                NearestRow(reinterpret_cast<const uint32_t *>(s), reinterpret_cast<uint32_t *>(d), xt, tw);
            else NearestRowAny(s, d, xt, tw, bpp);
        }
        if (job->planeSource && job->planeTarget) {
            uint8_t *d = job->planeTarget + static_cast<size_t>(i) * job->planeTargetRow;
            if (same) std::memcpy(d, d - job->planeTargetRow, tw);
            else NearestRow(job->planeSource + static_cast<size_t>(sy) * job->planeSourceRow, d, xt, tw);
        }
        if (job->maskSource && job->maskTarget) {
            uint8_t *d = job->maskTarget + static_cast<size_t>(i) * job->maskTargetRow;
            const uint8_t *s = job->maskSource + static_cast<size_t>(job->sourceY + sy) * job->maskSourceRow;
            NearestMaskRow(s, job->sourceX, d, xt, tw);
        }
    }
}

inline int Lerp16(int a, int b, int f) { return a + (((b - a) * f) >> 16); }

// The mask is not interpolated: each bit of target row i comes from (x0, y0).
void BilinearMaskRow(const lvScaleJob *job, const int64_t *xt, int i, int y0) {
    if (!job->maskSource || !job->maskTarget) return;
    const uint8_t *s = job->maskSource + static_cast<size_t>(job->sourceY + y0) * job->maskSourceRow;
    uint8_t *m = job->maskTarget + static_cast<size_t>(i) * job->maskTargetRow;
    for (int j = 0; j < job->targetWidth; j++) PutBit(m, j, BitOf(s, job->sourceX + (xt[j] >> 16)));
}

// Bilinear with a byte plane: per pixel, the plane's bytes become the alpha lane.
void ScaleBilinear(const lvScaleJob *job, const int64_t *xt, const int64_t *yt) {
    const int sw = job->sourceWidth, sh = job->sourceHeight, tw = job->targetWidth;
    const int ashift = AlphaShift(job->format);
    const bool plane = job->planeSource && job->planeTarget;
    for (int i = 0; i < job->targetHeight; i++) {
        int64_t q = yt[i];
        int y0 = static_cast<int>(q >> 16), y1 = y0 < sh - 1 ? y0 + 1 : y0, fy = static_cast<int>(q & 0xFFFF);
        const uint32_t *r0 = reinterpret_cast<const uint32_t *>(job->source) + static_cast<size_t>(y0) * job->sourceRow;
        const uint32_t *r1 = reinterpret_cast<const uint32_t *>(job->source) + static_cast<size_t>(y1) * job->sourceRow;
        uint32_t *d = reinterpret_cast<uint32_t *>(job->target) + static_cast<size_t>(i) * job->targetRow;
        const uint8_t *a0 = plane ? job->planeSource + static_cast<size_t>(y0) * job->planeSourceRow : nullptr;
        const uint8_t *a1 = plane ? job->planeSource + static_cast<size_t>(y1) * job->planeSourceRow : nullptr;
        uint8_t *ad = plane ? job->planeTarget + static_cast<size_t>(i) * job->planeTargetRow : nullptr;
        for (int j = 0; j < tw; j++) {
            int64_t p = xt[j];
            int x0 = static_cast<int>(p >> 16), x1 = x0 < sw - 1 ? x0 + 1 : x0, fx = static_cast<int>(p & 0xFFFF);
            uint32_t c00 = r0[x0], c10 = r0[x1], c01 = r1[x0], c11 = r1[x1];
            uint32_t out = 0;
            for (int sh8 = 0; sh8 < 32; sh8 += 8) {
                int top = Lerp16((c00 >> sh8) & 0xFF, (c10 >> sh8) & 0xFF, fx);
                int bottom = Lerp16((c01 >> sh8) & 0xFF, (c11 >> sh8) & 0xFF, fx);
                out |= static_cast<uint32_t>(Lerp16(top, bottom, fy) & 0xFF) << sh8;
            }
            if (plane) {
                int top = Lerp16(a0[x0], a0[x1], fx), bottom = Lerp16(a1[x0], a1[x1], fx);
                int v = Lerp16(top, bottom, fy) & 0xFF;
                ad[j] = static_cast<uint8_t>(v);
                out = (out & ~(0xFFu << ashift)) | (static_cast<uint32_t>(v) << ashift);
            }
            d[j] = out;
        }
        BilinearMaskRow(job, xt, i, y0);
    }
}

// The byte plane of a bilinear job alone, written to the plane and into the alpha
// bytes of the colour rows already scaled. Each source row is interpolated across
// once and kept while target rows need it, as the colour rows are.
void ScaleBilinearPlane(const lvScaleJob *job, const int64_t *xt, const int64_t *yt) {
    const int sw = job->sourceWidth, sh = job->sourceHeight, tw = job->targetWidth;
    const int ashift = AlphaShift(job->format);
    uint8_t *rows = static_cast<uint8_t *>(AllocMemory(2 * static_cast<size_t>(tw), 0));
    int32_t *cols = static_cast<int32_t *>(AllocMemory(3 * static_cast<size_t>(tw) * sizeof(int32_t), 0));
    if (!rows || !cols) {
        // Without room for the rows, pixel by pixel.
        FreeMemory(rows);
        FreeMemory(cols);
        for (int i = 0; i < job->targetHeight; i++) {
            int64_t q = yt[i];
            int y0 = static_cast<int>(q >> 16), y1 = y0 < sh - 1 ? y0 + 1 : y0, fy = static_cast<int>(q & 0xFFFF);
            const uint8_t *a0 = job->planeSource + static_cast<size_t>(y0) * job->planeSourceRow;
            const uint8_t *a1 = job->planeSource + static_cast<size_t>(y1) * job->planeSourceRow;
            uint8_t *ad = job->planeTarget + static_cast<size_t>(i) * job->planeTargetRow;
            uint32_t *d = reinterpret_cast<uint32_t *>(job->target) + static_cast<size_t>(i) * job->targetRow;
            for (int j = 0; j < tw; j++) {
                int64_t p = xt[j];
                int x0 = static_cast<int>(p >> 16), x1 = x0 < sw - 1 ? x0 + 1 : x0, fx = static_cast<int>(p & 0xFFFF);
                int v = Lerp16(Lerp16(a0[x0], a0[x1], fx), Lerp16(a1[x0], a1[x1], fx), fy) & 0xFF;
                ad[j] = static_cast<uint8_t>(v);
                d[j] = (d[j] & ~(0xFFu << ashift)) | (static_cast<uint32_t>(v) << ashift);
            }
        }
        return;
    }
    int32_t *left = cols, *right = cols + tw, *frac = cols + 2 * static_cast<size_t>(tw);
    for (int j = 0; j < tw; j++) {
        int64_t p = xt[j];
        left[j] = static_cast<int>(p >> 16);
        right[j] = left[j] < sw - 1 ? left[j] + 1 : left[j];
        frac[j] = static_cast<int>(p & 0xFFFF);
    }
    uint8_t *rowA = rows, *rowB = rows + tw;
    int64_t idxA = -1, idxB = -1;
    auto across = [&](int y, uint8_t *out) {
        const uint8_t *a = job->planeSource + static_cast<size_t>(y) * job->planeSourceRow;
        for (int j = 0; j < tw; j++) out[j] = static_cast<uint8_t>(Lerp16(a[left[j]], a[right[j]], frac[j]));
    };
    for (int i = 0; i < job->targetHeight; i++) {
        int64_t q = yt[i];
        int y0 = static_cast<int>(q >> 16), y1 = y0 < sh - 1 ? y0 + 1 : y0, fy = static_cast<int>(q & 0xFFFF);
        if (idxA != y0) {
            if (idxB == y0) {
                std::swap(rowA, rowB);
                std::swap(idxA, idxB);
            } else {
                across(y0, rowA);
                idxA = y0;
            }
        }
        if (idxB != y1) {
            across(y1, rowB);
            idxB = y1;
        }
        uint8_t *ad = job->planeTarget + static_cast<size_t>(i) * job->planeTargetRow;
        uint32_t *d = reinterpret_cast<uint32_t *>(job->target) + static_cast<size_t>(i) * job->targetRow;
        for (int j = 0; j < tw; j++) {
            int v = Lerp16(rowA[j], rowB[j], fy) & 0xFF;
            ad[j] = static_cast<uint8_t>(v);
            d[j] = (d[j] & ~(0xFFu << ashift)) | (static_cast<uint32_t>(v) << ashift);
        }
    }
    FreeMemory(rows);
    FreeMemory(cols);
}

// The columns of a bilinear row, worked out once per call: left and right
// source columns and each target pixel's fraction f and 65536 - f, the
// fractions repeated on the pixel's four byte lanes.
struct lvBilinearColumns {
    int32_t *left, *right;  // source columns
    uint16_t *f, *g;        // 4 lanes a pixel
};

void FillBilinearColumns(const int64_t *xt, int tw, int sw, lvBilinearColumns *c) {
    for (int j = 0; j < tw; j++) {
        int64_t p = xt[j];
        int x0 = static_cast<int>(p >> 16);
        c->left[j] = x0;
        c->right[j] = x0 < sw - 1 ? x0 + 1 : x0;
        uint16_t f = static_cast<uint16_t>(p & 0xFFFF), g = static_cast<uint16_t>(65536 - f);
        for (int k = 0; k < 4; k++) c->f[4 * j + k] = f, c->g[4 * j + k] = g;
    }
}

#if defined(__SSE2__)
// a + (((b - a) * f) >> 16) on 16-bit lanes holding bytes, as (a * g + b * f) >> 16
// with g = 65536 - f, from 16-bit high and low products and the carry of the low
// halves; lanes with f = 0 (g has no 16-bit form) keep a.
inline __m128i LerpLanes(__m128i a, __m128i b, __m128i vf, __m128i vg) {
    const __m128i sign = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i hi = _mm_add_epi16(_mm_mulhi_epu16(a, vg), _mm_mulhi_epu16(b, vf));
    __m128i lo1 = _mm_mullo_epi16(a, vg), lo = _mm_add_epi16(lo1, _mm_mullo_epi16(b, vf));
    __m128i r = _mm_sub_epi16(hi, _mm_cmplt_epi16(_mm_xor_si128(lo, sign), _mm_xor_si128(lo1, sign)));
    __m128i none = _mm_cmpeq_epi16(vf, _mm_setzero_si128());
    return _mm_or_si128(_mm_andnot_si128(none, r), _mm_and_si128(none, a));
}

// Target pixels j and j + 1 of one source row, interpolated across: 8 lanes.
inline __m128i HorizontalPair(const uint8_t *s, const lvBilinearColumns &c, int j) {
    const __m128i zero = _mm_setzero_si128();
    int32_t wa0, wa1, wb0, wb1;
    std::memcpy(&wa0, s + 4 * c.left[j], 4);
    std::memcpy(&wa1, s + 4 * c.left[j + 1], 4);
    std::memcpy(&wb0, s + 4 * c.right[j], 4);
    std::memcpy(&wb1, s + 4 * c.right[j + 1], 4);
    __m128i t16 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(wa0), _mm_cvtsi32_si128(wa1)), zero);
    __m128i b16 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(wb0), _mm_cvtsi32_si128(wb1)), zero);
    return LerpLanes(t16, b16, _mm_loadu_si128(reinterpret_cast<const __m128i *>(c.f + 4 * j)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(c.g + 4 * j)));
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LV_SCALE_AVX2 1
// The SSE2 rows above on 256-bit registers: the same lane arithmetic, twice the
// lanes. Chosen at run time by the machine's AVX2 support.
bool HasAvx2() {
    static const bool has = LV_CPU_HAS(AVX2);
    return has;
}

// a + (((b - a) * f) >> 16) on 16-bit lanes holding bytes: the signed high
// half of d * f, where f at or above 32768 reads as f - 65536 (one d short);
// neg (all ones in those lanes) adds that d back.
__attribute__((target("avx2"))) inline __m256i LerpHigh(__m256i a, __m256i b, __m256i f, __m256i neg) {
    __m256i d = _mm256_sub_epi16(b, a);
    return _mm256_add_epi16(_mm256_add_epi16(a, _mm256_mulhi_epi16(d, f)), _mm256_and_si256(d, neg));
}

// Target pixels j .. j + 3 of one source row, interpolated across, where each
// right column is the left one plus one: both come from one 8-byte read. f and
// neg: the columns' fractions on their pixels' lanes (see LerpHigh).
__attribute__((target("avx2"))) inline __m256i HorizontalQuad(const uint8_t *s, const lvBilinearColumns &c, int j,
                                                            __m256i f, __m256i neg) {
    auto pair = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + 4 * c.left[j + k])); };
    __m128i p01 = _mm_unpacklo_epi64(pair(0), pair(1)), p23 = _mm_unpacklo_epi64(pair(2), pair(3));
    // [a0 b0 a1 b1 | a2 b2 a3 b3] -> [a0 a1 b0 b1 | a2 a3 b2 b3]
    __m256i v = _mm256_shuffle_epi32(_mm256_set_m128i(p23, p01), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i zero = _mm256_setzero_si256();
    return LerpHigh(_mm256_unpacklo_epi8(v, zero), _mm256_unpackhi_epi8(v, zero), f, neg);
}

__attribute__((target("avx2"))) inline void QuadFractions(const lvBilinearColumns &c, int j, __m256i *f,
                                                          __m256i *neg) {
    *f = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c.f + 4 * j));
    *neg = _mm256_srai_epi16(*f, 15);
}

// One fraction for a whole row.
__attribute__((target("avx2"))) inline void RowFraction(int f, __m256i *vf, __m256i *neg) {
    *vf = _mm256_set1_epi16(static_cast<short>(f));
    *neg = _mm256_srai_epi16(*vf, 15);
}

// Four pixels of 16-bit lanes in pixel order [p0 p1 | p2 p3] to 16 bytes.
__attribute__((target("avx2"))) inline void StoreQuad(uint8_t *d, __m256i v) {
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, _mm256_setzero_si256()), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm256_castsi256_si128(packed));
}

// Target columns before the first whose right column is not left + 1 (only
// the last source column is its own neighbour), in fours.
int QuadColumns(const lvBilinearColumns &c, int tw) {
    int j = 0;
    while (j < tw && c.right[j] == c.left[j] + 1) j++;
    return j & ~3;
}

__attribute__((target("avx2"))) int BilinearRowHAvx2(const uint8_t *s, const lvBilinearColumns &c, int quads,
                                                     uint8_t *h) {
    int j = 0;
    for (; j < quads; j += 4) {
        __m256i f, neg;
        QuadFractions(c, j, &f, &neg);
        StoreQuad(h + 4 * j, HorizontalQuad(s, c, j, f, neg));
    }
    return j;
}

__attribute__((target("avx2"))) int BilinearRowVAvx2(const uint8_t *__restrict t, const uint8_t *__restrict b, int n,
                                                     int f, uint8_t *__restrict d) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i vf, neg;
    RowFraction(f, &vf, &neg);
    int k = 0;
    for (; k + 32 <= n; k += 32) {
        __m256i vt = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(t + k));
        __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + k));
        __m256i lo = LerpHigh(_mm256_unpacklo_epi8(vt, zero), _mm256_unpacklo_epi8(vb, zero), vf, neg);
        __m256i hi = LerpHigh(_mm256_unpackhi_epi8(vt, zero), _mm256_unpackhi_epi8(vb, zero), vf, neg);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + k), _mm256_packus_epi16(lo, hi));
    }
    return k;
}

__attribute__((target("avx2"))) int BilinearRowFusedAvx2(const uint8_t *s0, const uint8_t *s1,
                                                         const lvBilinearColumns &c, int quads, int f, uint8_t *d) {
    __m256i vf, rowNeg;
    RowFraction(f, &vf, &rowNeg);
    int j = 0;
    for (; j < quads; j += 4) {
        __m256i cf, neg;
        QuadFractions(c, j, &cf, &neg);
        StoreQuad(d + 4 * j, LerpHigh(HorizontalQuad(s0, c, j, cf, neg), HorizontalQuad(s1, c, j, cf, neg), vf, rowNeg));
    }
    return j;
}
#endif

// One pixel's four lanes of one source row, interpolated across.
inline void HorizontalPixel(const uint8_t *s, const lvBilinearColumns &c, int j, int out[4]) {
    const uint8_t *a = s + 4 * c.left[j], *b = s + 4 * c.right[j];
    int f = c.f[4 * j];
    for (int k = 0; k < 4; k++) out[k] = a[k] + (((b[k] - a[k]) * f) >> 16);
}

// Horizontal pass of one source row: the interpolated byte lanes of every
// target column, in the order of the pixel's bytes.
void BilinearRowH(const uint8_t *s, const lvBilinearColumns &c, int tw, int quads, uint8_t *h) {
    int j = 0;
#ifdef LV_SCALE_AVX2
    if (quads) j = BilinearRowHAvx2(s, c, quads, h);
#endif
#if defined(__SSE2__)
    for (; j + 2 <= tw; j += 2)
        _mm_storel_epi64(reinterpret_cast<__m128i *>(h + 4 * j),
                         _mm_packus_epi16(HorizontalPair(s, c, j), _mm_setzero_si128()));
#endif
    for (; j < tw; j++) {
        int v[4];
        HorizontalPixel(s, c, j, v);
        for (int k = 0; k < 4; k++) h[4 * j + k] = static_cast<uint8_t>(v[k]);
    }
}

// Vertical pass, one fraction f (1..65535) for the whole row.
void BilinearRowV(const uint8_t *__restrict t, const uint8_t *__restrict b, int n, int f, uint8_t *__restrict d) {
    int k = 0;
#ifdef LV_SCALE_AVX2
    if (HasAvx2()) k = BilinearRowVAvx2(t, b, n, f, d);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i vf = _mm_set1_epi16(static_cast<short>(f)), vg = _mm_set1_epi16(static_cast<short>(65536 - f));
    for (; k + 16 <= n; k += 16) {
        __m128i vt = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + k));
        __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + k));
        __m128i lo = LerpLanes(_mm_unpacklo_epi8(vt, zero), _mm_unpacklo_epi8(vb, zero), vf, vg);
        __m128i hi = LerpLanes(_mm_unpackhi_epi8(vt, zero), _mm_unpackhi_epi8(vb, zero), vf, vg);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + k), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; k < n; k++) d[k] = static_cast<uint8_t>(t[k] + (((b[k] - t[k]) * f) >> 16));
}

// Both passes at once for a target row whose source rows no other row uses
// (shrinking by two rows or more): nothing is stored between them.
void BilinearRowFused(const uint8_t *s0, const uint8_t *s1, const lvBilinearColumns &c, int tw, int quads, int f,
                      uint8_t *d) {
    int j = 0;
#ifdef LV_SCALE_AVX2
    if (quads) j = BilinearRowFusedAvx2(s0, s1, c, quads, f, d);
#endif
#if defined(__SSE2__)
    const __m128i vf = _mm_set1_epi16(static_cast<short>(f)), vg = _mm_set1_epi16(static_cast<short>(65536 - f));
    for (; j + 2 <= tw; j += 2)
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d + 4 * j),
                         _mm_packus_epi16(LerpLanes(HorizontalPair(s0, c, j), HorizontalPair(s1, c, j), vf, vg),
                                          _mm_setzero_si128()));
#endif
    for (; j < tw; j++) {
        int t[4], b[4];
        HorizontalPixel(s0, c, j, t);
        HorizontalPixel(s1, c, j, b);
        for (int k = 0; k < 4; k++) d[4 * j + k] = static_cast<uint8_t>(t[k] + (((b[k] - t[k]) * f) >> 16));
    }
}

// Bilinear without a byte plane: each source row is interpolated across once
// and kept while target rows still need it; then each target row is one
// vertical pass. The same arithmetic as the per-pixel form, lane by lane.
int ScaleBilinearRows(const lvScaleJob *job, const int64_t *xt, const int64_t *yt) {
    const int sw = job->sourceWidth, sh = job->sourceHeight, tw = job->targetWidth;
    const size_t rowBytes = static_cast<size_t>(tw) * 4;
    // Two interpolated rows, then the column table (8 + 8 + 4 + 4 bytes a pixel).
    uint8_t *buffers = static_cast<uint8_t *>(AllocMemory(2 * rowBytes + static_cast<size_t>(tw) * 24 + 16, 0));
    if (!buffers) return ERR_MEM;
    uint8_t *rowA = buffers, *rowB = buffers + rowBytes;
    lvBilinearColumns columns;
    columns.f = reinterpret_cast<uint16_t *>(buffers + 2 * rowBytes);
    columns.g = columns.f + 4 * static_cast<size_t>(tw);
    columns.left = reinterpret_cast<int32_t *>(columns.g + 4 * static_cast<size_t>(tw));
    columns.right = columns.left + tw;
    FillBilinearColumns(xt, tw, sw, &columns);
    int quads = 0;  // leading target columns the AVX2 rows take
#ifdef LV_SCALE_AVX2
    if (HasAvx2()) quads = QuadColumns(columns, tw);
#endif
    int64_t idxA = -1, idxB = -1;
    auto sourceRow = [&](int y) {
        return job->source + static_cast<size_t>(y) * job->sourceRow * 4;
    };
    // Shrinking by two rows or more: no source row serves two target rows.
    const bool fused = job->targetHeight > 1 && yt[1] - yt[0] >= (2 << 16);
    for (int i = 0; i < job->targetHeight; i++) {
        int64_t q = yt[i];
        int y0 = static_cast<int>(q >> 16), y1 = y0 < sh - 1 ? y0 + 1 : y0, fy = static_cast<int>(q & 0xFFFF);
        if (fused && fy != 0 && y1 != y0) {
            BilinearRowFused(sourceRow(y0), sourceRow(y1), columns, tw, quads, fy,
                             job->target + static_cast<size_t>(i) * job->targetRow * 4);
            BilinearMaskRow(job, xt, i, y0);
            continue;
        }
        if (idxA != y0) {
            if (idxB == y0) {
                std::swap(rowA, rowB);
                std::swap(idxA, idxB);
            } else {
                BilinearRowH(sourceRow(y0), columns, tw, quads, rowA);
                idxA = y0;
            }
        }
        uint8_t *d = job->target + static_cast<size_t>(i) * job->targetRow * 4;
        if (fy == 0 || y1 == y0) {
            std::memcpy(d, rowA, rowBytes);
        } else {
            if (idxB != y1) {
                BilinearRowH(sourceRow(y1), columns, tw, quads, rowB);
                idxB = y1;
            }
            BilinearRowV(rowA, rowB, static_cast<int>(rowBytes), fy, d);
        }
        BilinearMaskRow(job, xt, i, y0);
    }
    FreeMemory(buffers);
    return 0;
}

}  // namespace

int ScaleRowsInterpolated(lvScaleJob *job) {
    if (job->targetWidth <= 0 || job->targetHeight <= 0 || job->sourceWidth <= 0 || job->sourceHeight <= 0) return 0;
    int64_t *xt = job->xTable, *yt = job->yTable, *own = nullptr;
    if (!xt || !yt) {
        size_t n = static_cast<size_t>(job->targetWidth) + 1 + static_cast<size_t>(job->targetHeight) + 1;
        own = static_cast<int64_t *>(AllocMemory(n * sizeof(int64_t), 0));
        if (!own) return ERR_MEM;
        xt = own;
        yt = own + job->targetWidth + 1;
    }
    bool smooth = job->smooth && job->source && job->target && job->bytesPerPixel == 4;
    if (smooth) {
        FillBilinearTable(xt, job->sourceWidth, job->targetWidth);
        FillBilinearTable(yt, job->sourceHeight, job->targetHeight);
        // With a byte plane the colour rows take the fast row passes and the plane
        // follows alone, its values then standing in the pixels' alpha bytes: the same
        // result as the per-pixel form, which stays for memory that runs out.
        bool plane = job->planeSource && job->planeTarget;
        if (ScaleBilinearRows(job, xt, yt) == 0) {
            if (plane) ScaleBilinearPlane(job, xt, yt);
        } else if (plane) {
            ScaleBilinear(job, xt, yt);
        } else {
            FreeMemory(own);
            return ERR_MEM;
        }
    } else {
        FillNearestTables(job, xt, yt);
        ScaleNearest(job, xt, yt);
    }
    FreeMemory(own);
    return 0;
}

// ---- Scratch tables ---------------------------------------------------------

int EnsureScaleBuffers(int width, int height) {
    lvScaleScratch &s = DrawingState.scale;
    // Each table has one entry past the size; a size at the integer limit has no such table.
    if (width < 0 || height < 0 || width == INT32_MAX || height == INT32_MAX) return ERR_MEM;
    if (width + 1 > s.xCapacity) {
        FreeMemory(s.xTable);
        s.xTable = static_cast<int64_t *>(AllocMemory((static_cast<size_t>(width) + 1) * sizeof(int64_t), 0));
        s.xCapacity = s.xTable ? width + 1 : 0;
        if (!s.xTable) return ERR_MEM;
    }
    if (height + 1 > s.yCapacity) {
        FreeMemory(s.yTable);
        s.yTable = static_cast<int64_t *>(AllocMemory((static_cast<size_t>(height) + 1) * sizeof(int64_t), 0));
        s.yCapacity = s.yTable ? height + 1 : 0;
        if (!s.yTable) return ERR_MEM;
    }
    return 0;
}

void ReleaseScaleBuffers() {
    lvScaleScratch &s = DrawingState.scale;
    FreeMemory(s.xTable);
    FreeMemory(s.yTable);
    s = lvScaleScratch{};
}

// ---- Raw pixel buffers ------------------------------------------------------

void *ScalePixelBuffer(const void *source, int sourceX, int sourceY, int sourceWidth, int sourceHeight, void *target,
                       int targetX, int targetY, int targetWidth, int targetHeight, int sourceRow, int targetRow,
                       int format, int smooth) {
    if (!source || sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return nullptr;
    int bpp = GetPixelFormatBytes(format);
    if (bpp <= 0) return nullptr;
    void *made = nullptr;
    if (!target) {
        made = AllocMemory(static_cast<size_t>(targetWidth) * targetHeight * bpp, 0);
        if (!made) return nullptr;
        target = made;
        targetRow = targetWidth;
        targetX = targetY = 0;
    }
    lvScaleJob job{};
    const uint8_t *s = static_cast<const uint8_t *>(source) +
                       (static_cast<size_t>(sourceY) * sourceRow + sourceX) * bpp;
    uint8_t *d = static_cast<uint8_t *>(target) + (static_cast<size_t>(targetY) * targetRow + targetX) * bpp;
    if (bpp == 1) {
        job.planeSource = s;
        job.planeTarget = d;
        job.planeSourceRow = sourceRow;
        job.planeTargetRow = targetRow;
    } else {
        job.source = s;
        job.target = d;
        job.sourceRow = sourceRow;
        job.targetRow = targetRow;
        job.format = format;
        job.bytesPerPixel = bpp;
        job.smooth = smooth;
    }
    job.sourceWidth = sourceWidth;
    job.sourceHeight = sourceHeight;
    job.targetWidth = targetWidth;
    job.targetHeight = targetHeight;
    if (ScaleRowsInterpolated(&job)) {
        FreeMemory(made);
        return nullptr;
    }
    return target;
}
