// scale_affine.cpp - the affine kernel: any 2x2 transform of a picture set's
// rows, nearest or bilinear, with the mask and byte plane beside the colours.
//
// Each target row is clipped to the span whose source points fall inside the
// source, and a pixel is painted exactly when its point does.
//
// Depends on: raster/lvscale.h, raster/scale_rows.h.
// Limits: 32-bit RGB with bilinear; other depths nearest.

#include "raster/lvscale.h"
#include "base/lvcpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define LV_AFFINE_AVX2 1
#endif

#include "platform/lvplatform.h"
#include "raster/lvdrawstate.h"
#include "raster/lvimage.h"
#include "raster/lvneighbours.h"
#include "raster/lvplanes.h"
#include "raster/lvraster.h"
#include "raster/scale_rows.h"
#include "base/lverrors.h"

// ---- Affine kernel ----------------------------------------------------------

namespace {

struct lvAffineBox {
    double minX, minY, maxX, maxY;
};

lvAffineBox MapSourceBox(const double *t, int w, int h) {
    const double xs[4] = {0, double(w), double(w), 0}, ys[4] = {0, 0, double(h), double(h)};
    lvAffineBox b{1e300, 1e300, -1e300, -1e300};
    for (int k = 0; k < 4; k++) {
        double X = t[0] * xs[k] + t[2] * ys[k] + t[4], Y = t[1] * xs[k] + t[3] * ys[k] + t[5];
        b.minX = std::min(b.minX, X);
        b.maxX = std::max(b.maxX, X);
        b.minY = std::min(b.minY, Y);
        b.maxY = std::max(b.maxY, Y);
    }
    return b;
}

// A coordinate of the mapped box as a pixel index within [lo, hi]: boxes of huge or
// degenerate matrices reach far past any int, and NaN (no box) is taken as the low end.
inline int ClampPixel(double v, int lo, int hi) {
    if (!(v > lo)) return lo;
    if (v >= hi) return hi;
    return static_cast<int>(v);
}

// The source point of target (X, Y): the same arithmetic for the span and the
// samples, so that a pixel is painted exactly when its point lies inside.
inline void InversePoint(const double *inv, int X, int Y, double *x, double *y) {
    *x = inv[0] * X + (inv[2] * Y + inv[4]);
    *y = inv[1] * X + (inv[3] * Y + inv[5]);
}

inline bool PointInside(const double *inv, int X, int Y, int w, int h) {
    double x, y;
    InversePoint(inv, X, Y, &x, &y);
    return x >= 0 && x < w && y >= 0 && y < h;
}

// Sets bits s..e of a mask row.
void SetMaskSpan(uint8_t *row, int s, int e) {
    while (s <= e && (s & 7)) PutBit(row, s++, 1);
    while (s + 7 <= e) {
        row[s >> 3] = 0xFF;
        s += 8;
    }
    while (s <= e) PutBit(row, s++, 1);
}

inline int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

struct lvAffineRows {
    const lvScaleJob *job;
    int alphaShift;
    bool rgb, mask, plane;
    const uint8_t *MaskRow(int y) const {
        return job->maskSource + static_cast<size_t>(job->sourceY + y) * job->maskSourceRow;
    }
    int SourceBit(int x, int y) const { return BitOf(MaskRow(y), job->sourceX + x); }
    const uint8_t *Pixel(int x, int y) const {
        return job->source + (static_cast<size_t>(y) * job->sourceRow + x) * job->bytesPerPixel;
    }
    uint8_t PlaneByte(int x, int y) const { return job->planeSource[static_cast<size_t>(y) * job->planeSourceRow + x]; }
};

void AffineNearest(const lvAffineRows &r, int sx, int sy, int X, int Y) {
    const lvScaleJob *j = r.job;
    if (r.rgb)
        std::memcpy(j->target + (static_cast<size_t>(Y) * j->targetRow + X) * j->bytesPerPixel, r.Pixel(sx, sy),
                    j->bytesPerPixel);
    if (r.plane) j->planeTarget[static_cast<size_t>(Y) * j->planeTargetRow + X] = r.PlaneByte(sx, sy);
    if (j->maskTarget) {
        uint8_t *m = j->maskTarget + static_cast<size_t>(Y) * j->maskTargetRow;
        if (r.mask) PutBit(m, X, r.SourceBit(sx, sy));
        else if (!r.plane) PutBit(m, X, 1);
    }
}

// The four neighbours and 7-bit weights of source point (x, y), inside the source:
// the position is rounded to 16.16 first, so that every path that samples a point
// mixes the same neighbours with the same weights.
struct lvBilinearPoint {
    int x0, y0, x1, y1, wx, wy;
};
inline lvBilinearPoint BilinearPointAt(double x, double y, int w, int h) {
    int64_t px = static_cast<int64_t>(x * 65536.0 + 0.5), py = static_cast<int64_t>(y * 65536.0 + 0.5);
    int tx = static_cast<int>(px >> 16), ty = static_cast<int>(py >> 16);
    int wx = static_cast<int>((px >> 9) & 127), wy = static_cast<int>((py >> 9) & 127);
    if (tx < 0) tx = 0, wx = 0;
    if (ty < 0) ty = 0, wy = 0;
    lvBilinearPoint p;
    p.x0 = std::min(tx, w - 1), p.y0 = std::min(ty, h - 1);
    p.x1 = std::min(p.x0 + 1, w - 1), p.y1 = std::min(p.y0 + 1, h - 1);
    p.wx = wx, p.wy = wy;
    return p;
}

// One byte lane mixed with 7-bit weights: every sum fits 16 bits until the last step.
inline int MixLane(int c00, int c10, int c01, int c11, int wx, int wy) {
    int t = c00 * (128 - wx) + c10 * wx, b = c01 * (128 - wx) + c11 * wx;
    return (t * (128 - wy) + b * wy + 8192) >> 14;
}

// All four byte lanes of four pixels, as MixLane mixes each.
inline uint32_t MixPixels(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, int wx, int wy) {
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128i zero = _mm_setzero_si128();
    // Lanes 0-3 the left pixel's bytes, 4-7 the right one's.
    __m128i top = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(p00 | uint64_t(p10) << 32)), zero);
    __m128i bottom = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(p01 | uint64_t(p11) << 32)), zero);
    const short gx = static_cast<short>(128 - wx), fx = static_cast<short>(wx);
    const __m128i weights = _mm_set_epi16(fx, fx, fx, fx, gx, gx, gx, gx);
    top = _mm_mullo_epi16(top, weights);
    bottom = _mm_mullo_epi16(bottom, weights);
    top = _mm_add_epi16(top, _mm_srli_si128(top, 8));
    bottom = _mm_add_epi16(bottom, _mm_srli_si128(bottom, 8));
    __m128i v = _mm_madd_epi16(_mm_unpacklo_epi16(top, bottom), _mm_set1_epi32(wy << 16 | (128 - wy)));
    v = _mm_srli_epi32(_mm_add_epi32(v, _mm_set1_epi32(8192)), 14);
    v = _mm_packs_epi32(v, zero);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, zero)));
#else
    uint32_t out = 0;
    for (int lane = 0; lane < 32; lane += 8)
        out |= static_cast<uint32_t>(MixLane((p00 >> lane) & 0xFF, (p10 >> lane) & 0xFF, (p01 >> lane) & 0xFF,
                                             (p11 >> lane) & 0xFF, wx, wy))
               << lane;
    return out;
#endif
}

#if LV_AFFINE_AVX2
bool AffineAvx2() {
    static const bool has = LV_CPU_HAS(AVX2);
    return has;
}

// The 16.16 positions a * X + start of four columns, rounded as BilinearPointAt rounds.
__attribute__((target("avx2"))) inline __m128i FixedPositions(double a, double start, __m128i columns) {
    __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(a), _mm256_cvtepi32_pd(columns)), _mm256_set1_pd(start));
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(v, _mm256_set1_pd(65536.0)), _mm256_set1_pd(0.5)));
}

// Pixels X .. X + 7 of a bilinear span without a mask or plane, as BilinearPointAt and
// MixPixels make each: the same double arithmetic for the points (a multiply, then an
// add; no fused steps), the same 16.16 rounding and 7-bit weights, the same integer mix.
// The caller keeps every point inside the source, and the source's offsets and the 16.16
// positions within 31 bits.
__attribute__((target("avx2"))) void BilinearEight(uint32_t *d, const uint32_t *src, int row, int w, int h,
                                                         double ax, double ay, double rowX, double rowY, int X,
                                                         uint32_t alpha) {
    const __m256i zero = _mm256_setzero_si256();
    __m128i xs = _mm_add_epi32(_mm_set1_epi32(X), _mm_setr_epi32(0, 1, 2, 3));
    __m128i xs4 = _mm_add_epi32(xs, _mm_set1_epi32(4));
    __m256i px = _mm256_set_m128i(FixedPositions(ax, rowX, xs4), FixedPositions(ax, rowX, xs));
    __m256i py = _mm256_set_m128i(FixedPositions(ay, rowY, xs4), FixedPositions(ay, rowY, xs));
    // A point left of or above the source takes its first column or row, weight 0.
    px = _mm256_max_epi32(px, zero), py = _mm256_max_epi32(py, zero);
    const __m256i lastX = _mm256_set1_epi32(w - 1), lastY = _mm256_set1_epi32(h - 1), one = _mm256_set1_epi32(1);
    __m256i x0 = _mm256_min_epi32(_mm256_srai_epi32(px, 16), lastX), y0 = _mm256_min_epi32(_mm256_srai_epi32(py, 16), lastY);
    __m256i x1 = _mm256_min_epi32(_mm256_add_epi32(x0, one), lastX), y1 = _mm256_min_epi32(_mm256_add_epi32(y0, one), lastY);
    const __m256i seven = _mm256_set1_epi32(127), full = _mm256_set1_epi32(128);
    __m256i wx = _mm256_and_si256(_mm256_srli_epi32(px, 9), seven), wy = _mm256_and_si256(_mm256_srli_epi32(py, 9), seven);
    // (weight << 16) | (128 - weight): the pairs the multiply-adds take.
    __m256i fx = _mm256_or_si256(_mm256_slli_epi32(wx, 16), _mm256_sub_epi32(full, wx));
    __m256i fy = _mm256_or_si256(_mm256_slli_epi32(wy, 16), _mm256_sub_epi32(full, wy));
    const __m256i stride = _mm256_set1_epi32(row);
    __m256i r0 = _mm256_mullo_epi32(y0, stride), r1 = _mm256_mullo_epi32(y1, stride);
    const int *base = reinterpret_cast<const int *>(src);
    __m256i p00 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r0, x0), 4);
    __m256i p10 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r0, x1), 4);
    __m256i p01 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r1, x0), 4);
    __m256i p11 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r1, x1), 4);
    // Left and right bytes side by side in 16-bit lanes: each 128-bit lane then holds
    // one pixel of its half (pixel k and k + 4), whose weights are broadcast to it.
    __m256i top[2] = {_mm256_unpacklo_epi8(p00, p10), _mm256_unpackhi_epi8(p00, p10)};
    __m256i bottom[2] = {_mm256_unpacklo_epi8(p01, p11), _mm256_unpackhi_epi8(p01, p11)};
    __m256i mixed[4];
    const __m256i round = _mm256_set1_epi32(8192);
    for (int k = 0; k < 4; k++) {
        __m256i t8 = top[k >> 1], b8 = bottom[k >> 1];
        __m256i t16 = k & 1 ? _mm256_unpackhi_epi8(t8, zero) : _mm256_unpacklo_epi8(t8, zero);
        __m256i b16 = k & 1 ? _mm256_unpackhi_epi8(b8, zero) : _mm256_unpacklo_epi8(b8, zero);
        __m256i wxk, wyk;
        switch (k) {
        case 0: wxk = _mm256_shuffle_epi32(fx, 0x00), wyk = _mm256_shuffle_epi32(fy, 0x00); break;
        case 1: wxk = _mm256_shuffle_epi32(fx, 0x55), wyk = _mm256_shuffle_epi32(fy, 0x55); break;
        case 2: wxk = _mm256_shuffle_epi32(fx, 0xAA), wyk = _mm256_shuffle_epi32(fy, 0xAA); break;
        default: wxk = _mm256_shuffle_epi32(fx, 0xFF), wyk = _mm256_shuffle_epi32(fy, 0xFF); break;
        }
        // Across: at most 255 x 128, so each fits 16 bits beside the other.
        __m256i t = _mm256_madd_epi16(t16, wxk), b = _mm256_madd_epi16(b16, wxk);
        __m256i v = _mm256_madd_epi16(_mm256_or_si256(t, _mm256_slli_epi32(b, 16)), wyk);
        mixed[k] = _mm256_srli_epi32(_mm256_add_epi32(v, round), 14);
    }
    __m256i out = _mm256_packus_epi16(_mm256_packs_epi32(mixed[0], mixed[1]), _mm256_packs_epi32(mixed[2], mixed[3]));
    const __m256i a = _mm256_set1_epi32(static_cast<int>(alpha));
    out = _mm256_or_si256(_mm256_andnot_si256(a, out), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + X), out);
}
#endif

// SampleBilinear: four neighbours, transparent ones (mask bit clear) take the
// colour of the first opaque one; all four transparent clears the target bit.
void AffineBilinear(const lvAffineRows &r, double x, double y, int X, int Y) {
    const lvScaleJob *j = r.job;
    const lvBilinearPoint q = BilinearPointAt(x, y, j->sourceWidth, j->sourceHeight);
    const int x0 = q.x0, y0 = q.y0, x1 = q.x1, y1 = q.y1;
    const int xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    bool opaque[4] = {true, true, true, true};
    if (r.mask && !r.plane)
        for (int k = 0; k < 4; k++) opaque[k] = r.SourceBit(xs[k], ys[k]) != 0;
    int first = -1;
    for (int k = 0; k < 4 && first < 0; k++)
        if (opaque[k]) first = k;
    uint8_t *m = j->maskTarget ? j->maskTarget + static_cast<size_t>(Y) * j->maskTargetRow : nullptr;
    if (first < 0) {
        if (m) PutBit(m, X, 0);
        return;
    }
    if (r.rgb) {
        uint32_t px[4];
        for (int k = 0; k < 4; k++) {
            int src = opaque[k] ? k : first;
            std::memcpy(&px[k], r.Pixel(xs[src], ys[src]), 4);
        }
        const uint32_t alpha = 0xFFu << r.alphaShift;
        uint32_t out = (MixPixels(px[0], px[1], px[2], px[3], q.wx, q.wy) & ~alpha) | alpha;
        std::memcpy(j->target + (static_cast<size_t>(Y) * j->targetRow + X) * 4, &out, 4);
    }
    if (r.plane)
        j->planeTarget[static_cast<size_t>(Y) * j->planeTargetRow + X] = static_cast<uint8_t>(
            MixLane(r.PlaneByte(x0, y0), r.PlaneByte(x1, y0), r.PlaneByte(x0, y1), r.PlaneByte(x1, y1), q.wx, q.wy));
    if (m) {
        if (r.mask) PutBit(m, X, r.SourceBit(x0, y0));
        else if (!r.plane) PutBit(m, X, 1);
    }
}

}  // namespace

int ClipAffineSpan(const double inverse[6], int y, int sourceWidth, int sourceHeight, double minX, double maxX,
                   int targetWidth, int *start, int *end) {
    if (targetWidth <= 0) return 0;
    int lo = ClampPixel(std::ceil(minX - 0.5), 0, targetWidth);
    int hi = ClampPixel(std::floor(maxX + 0.5), -1, targetWidth - 1);
    // Each axis: source = s0 + slope * X must lie in [0, limit).
    const double axes[2][3] = {{inverse[2] * y + inverse[4], inverse[0], double(sourceWidth)},
                               {inverse[3] * y + inverse[5], inverse[1], double(sourceHeight)}};
    for (const auto &a : axes) {
        double s0 = a[0], slope = a[1], limit = a[2];
        if (std::fabs(slope) > 1e-10) {
            double t1 = -s0 / slope, t2 = (limit - s0) / slope;
            if (slope < 0) std::swap(t1, t2);
            // One column of slack either way; the exact ends are found below.
            double dlo = std::max(double(lo), std::ceil(t1) - 1), dhi = std::min(double(hi), std::floor(t2) + 1);
            if (!(dlo <= dhi)) return 0;
            lo = static_cast<int>(dlo);
            hi = static_cast<int>(dhi);
        } else if (!(s0 >= 0 && s0 < limit)) {
            return 0;  // the whole row maps outside the source on this axis
        }
    }
    while (lo <= hi && !PointInside(inverse, lo, y, sourceWidth, sourceHeight)) lo++;
    while (hi >= lo && !PointInside(inverse, hi, y, sourceWidth, sourceHeight)) hi--;
    *start = lo;
    *end = hi;
    return lo <= hi;
}

void TransformRowsAffine(lvScaleJob *job) {
    const double *t = job->transform;
    const int w = job->sourceWidth, h = job->sourceHeight;
    if (w <= 0 || h <= 0 || job->targetWidth <= 0 || job->targetHeight <= 0) return;
    double det = t[0] * t[3] - t[2] * t[1];
    if (det == 0 || !std::isfinite(det)) return;
    lvAffineBox box = MapSourceBox(t, w, h);
    int first = ClampPixel(std::ceil(box.minY - 0.5), 0, job->targetHeight);
    int last = ClampPixel(std::floor(box.maxY + 0.5), -1, job->targetHeight - 1);
    double a = t[3] / det, b = -t[1] / det, c = -t[2] / det, d = t[0] / det;
    const double inv[6] = {a, b, c, d, -a * t[4] - c * t[5], -b * t[4] - d * t[5]};
    lvAffineRows r{job, AlphaShift(job->format), job->source && job->target, job->maskSource != nullptr,
                   job->planeSource && job->planeTarget};
    bool smooth = job->smooth && (!r.rgb || job->bytesPerPixel == 4);
    const bool fastNearest = !smooth && r.rgb && job->bytesPerPixel == 4 && !r.mask && !r.plane;
    const bool fastBilinear = smooth && r.rgb && !r.mask;
    const uint32_t *src = reinterpret_cast<const uint32_t *>(job->source);
#if LV_AFFINE_AVX2
    // Eight pixels at once where the machine has the rows and the source's offsets and
    // 16.16 positions fit their 32-bit lanes.
    const bool eightWide = AffineAvx2() && w < 32768 && h < 32768 &&
                           static_cast<int64_t>(job->sourceRow) * h < (int64_t(1) << 31);
#endif
    // 32-bit pixels only, every point inside: copy.
    auto nearestSpan = [&](int Y, int s, int e) {
        const double rowX = inv[2] * Y + inv[4], rowY = inv[3] * Y + inv[5];
        uint32_t *d = reinterpret_cast<uint32_t *>(job->target) + static_cast<size_t>(Y) * job->targetRow;
        for (int X = s; X <= e; X++) {
            int sx = std::min(static_cast<int>(inv[0] * X + rowX), w - 1);
            int sy = std::min(static_cast<int>(inv[1] * X + rowY), h - 1);
            d[X] = src[static_cast<size_t>(sy) * job->sourceRow + sx];
        }
    };
    // No mask: all four neighbours count. A byte plane (alpha) rides in the pixel's
    // alpha lane, so that one mix gives colour and plane alike.
    // The plane and the alpha lane are constants of each instance: the loop holds no
    // variable shifts or tests.
    auto bilinearSpan = [&](int Y, int s, int e, auto withPlane, auto shift) {
        const double rowX = inv[2] * Y + inv[4], rowY = inv[3] * Y + inv[5];
        uint32_t *d = reinterpret_cast<uint32_t *>(job->target) + static_cast<size_t>(Y) * job->targetRow;
        uint8_t *pd = withPlane ? job->planeTarget + static_cast<size_t>(Y) * job->planeTargetRow : nullptr;
        const uint32_t alpha = 0xFFu << shift, colour = ~alpha;
        int X = s;
#if LV_AFFINE_AVX2
        if (!withPlane && eightWide)
            for (; X + 7 <= e; X += 8) BilinearEight(d, src, job->sourceRow, w, h, inv[0], inv[1], rowX, rowY, X, alpha);
#endif
        for (; X <= e; X++) {
            const lvBilinearPoint q = BilinearPointAt(inv[0] * X + rowX, inv[1] * X + rowY, w, h);
            const uint32_t *r0 = src + static_cast<size_t>(q.y0) * job->sourceRow;
            const uint32_t *r1 = src + static_cast<size_t>(q.y1) * job->sourceRow;
            uint32_t p00 = r0[q.x0], p10 = r0[q.x1], p01 = r1[q.x0], p11 = r1[q.x1];
            if (withPlane) {
                const uint8_t *a0 = job->planeSource + static_cast<size_t>(q.y0) * job->planeSourceRow;
                const uint8_t *a1 = job->planeSource + static_cast<size_t>(q.y1) * job->planeSourceRow;
                p00 = (p00 & colour) | uint32_t(a0[q.x0]) << shift, p10 = (p10 & colour) | uint32_t(a0[q.x1]) << shift;
                p01 = (p01 & colour) | uint32_t(a1[q.x0]) << shift, p11 = (p11 & colour) | uint32_t(a1[q.x1]) << shift;
            }
            uint32_t out = MixPixels(p00, p10, p01, p11, q.wx, q.wy);
            if (withPlane) pd[X] = static_cast<uint8_t>(out >> shift);
            d[X] = (out & colour) | alpha;
        }
    };
    auto bilinearRow = [&](int Y, int s, int e) {
        using Yes = std::true_type;
        using No = std::false_type;
        using Top = std::integral_constant<int, 24>;
        using Bottom = std::integral_constant<int, 0>;
        if (r.plane) r.alphaShift ? bilinearSpan(Y, s, e, Yes{}, Top{}) : bilinearSpan(Y, s, e, Yes{}, Bottom{});
        else r.alphaShift ? bilinearSpan(Y, s, e, No{}, Top{}) : bilinearSpan(Y, s, e, No{}, Bottom{});
    };
    auto generalSpan = [&](int Y, int s, int e) {
        for (int X = s; X <= e; X++) {
            double x, y;
            InversePoint(inv, X, Y, &x, &y);
            if (smooth) AffineBilinear(r, x, y, X, Y);
            else AffineNearest(r, ClampInt(static_cast<int>(x), 0, w - 1), ClampInt(static_cast<int>(y), 0, h - 1), X, Y);
        }
    };
    // Bands of rows walked in column tiles keep the rotated source reads in cache.
    constexpr int Band = 32, Tile = 64;
    int spanStart[Band], spanEnd[Band];
    for (int y0 = first; y0 <= last; y0 += Band) {
        int rows = std::min(Band, last - y0 + 1), lo = job->targetWidth, hi = -1;
        for (int k = 0; k < rows; k++) {
            if (!ClipAffineSpan(inv, y0 + k, w, h, box.minX, box.maxX, job->targetWidth, &spanStart[k], &spanEnd[k])) {
                spanStart[k] = 1, spanEnd[k] = 0;
                continue;
            }
            lo = std::min(lo, spanStart[k]);
            hi = std::max(hi, spanEnd[k]);
            if ((fastNearest || (fastBilinear && !r.plane)) && job->maskTarget)
                SetMaskSpan(job->maskTarget + static_cast<size_t>(y0 + k) * job->maskTargetRow, spanStart[k], spanEnd[k]);
        }
        for (int x0 = lo; x0 <= hi; x0 += Tile)
            for (int k = 0; k < rows; k++) {
                int s = std::max(x0, spanStart[k]), e = std::min(x0 + Tile - 1, spanEnd[k]);
                if (s > e) continue;
                if (fastNearest) nearestSpan(y0 + k, s, e);
                else if (fastBilinear) bilinearRow(y0 + k, s, e);
                else generalSpan(y0 + k, s, e);
            }
    }
}
