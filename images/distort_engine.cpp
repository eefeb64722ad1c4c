// distort_engine.cpp - the distortion engine: perspective (four corners),
// arc, polar and barrel mappings. For every result pixel the source point is
// found by the inverse mapping and sampled at the nearest pixel or, smoothed,
// by an elliptical weighted average that follows the local scaling (bilinear
// where the ellipse degenerates). DistortImage allocates the result planes.
//
// Points the mapping cannot place (behind the horizon, on it, or not finite)
// are invalid: their result pixel is 0 and the planes keep their initial value.
#include "images/lveffects.h"
#include "base/lvcpu.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/lverrors.h"
#include "images/effects_blur.h"
#include "platform/lvplatform.h"
#include "raster/lvrowbands.h"

namespace {

const double kPi = 3.14159265358979323846;
const double kTwoPi = 2 * kPi;

double RoundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// Gauss-Jordan elimination with full pivoting; the right side becomes the
// solution (no column unscrambling is needed for the right side alone).
// false when the system is singular.
bool SolveGaussJordan(double a[8][8], double b[8]) {
    const int n = 8;
    int ipiv[n] = {};
    for (int i = 0; i < n; i++) {
        double big = 0;
        int irow = -1, icol = -1;
        for (int j = 0; j < n; j++) {
            if (ipiv[j] == 1) continue;
            for (int k = 0; k < n; k++) {
                if (ipiv[k] == 0) {
                    if (std::fabs(a[j][k]) >= big) big = std::fabs(a[j][k]), irow = j, icol = k;
                } else if (ipiv[k] > 1) {
                    return false;
                }
            }
        }
        if (icol < 0) return false;
        if (++ipiv[icol] > 1) return false;
        if (irow != icol) {
            for (int l = 0; l < n; l++) std::swap(a[irow][l], a[icol][l]);
            std::swap(b[irow], b[icol]);
        }
        if (a[icol][icol] == 0 || !std::isfinite(a[icol][icol])) return false;
        double pivinv = 1.0 / a[icol][icol];
        a[icol][icol] = 1.0;
        for (int l = 0; l < n; l++) a[icol][l] *= pivinv;
        b[icol] *= pivinv;
        for (int ll = 0; ll < n; ll++) {
            if (ll == icol) continue;
            double dum = a[ll][icol];
            a[ll][icol] = 0;
            for (int l = 0; l < n; l++) a[ll][l] -= a[icol][l] * dum;
            b[ll] -= b[icol] * dum;
        }
    }
    for (int i = 0; i < 8; i++)
        if (!std::isfinite(b[i])) return false;
    return true;
}

// Elliptical weighted average sampling state.
struct EwaFilter {
    const lvDistortJob *job;
    double area;
    double weights[1024];
    double qa, qb, qc, ulimit, vlimit, uwidth, slope;
    bool degenerate, tooWide;
};

void SetFilterEllipse(EwaFilter *f, double dux, double duy, double dvx, double dvy) {
    double qa = dvx * dvx + dvy * dvy + 1, qb = -2 * (dux * dvx + duy * dvy), qc = dux * dux + duy * duy + 1;
    double F = qa * qc - qb * qb / 4;
    f->degenerate = !(F > 4);
    f->tooWide = F > 1000000;
    if (f->degenerate || f->tooWide) return;
    f->vlimit = std::sqrt(qa) + 1;
    f->ulimit = std::sqrt(qc) + 1;
    f->uwidth = std::sqrt(F / qa) + 1;
    f->slope = -qb / (2 * qa);
    if (f->uwidth * f->vlimit * 4 > 20 * f->area) {
        f->tooWide = true;
        return;
    }
    double s = 1024 / F;
    f->qa = qa * s;
    f->qb = qb * s;
    f->qc = qc * s;
}

// Red, green, blue, alpha of a source pixel; all 0 outside.
void FetchSource(const lvDistortJob *j, int x, int y, double c[4]) {
    c[0] = c[1] = c[2] = c[3] = 0;
    if (x < 0 || y < 0 || x >= j->sourceWidth || y >= j->sourceHeight) return;
    uint32_t argb = 0;
    if (j->sourcePixels && j->sourceBytes == 4) {
        uint32_t p;
        std::memcpy(&p, j->sourcePixels + (static_cast<size_t>(y) * j->sourceRowLength + x) * 4, 4);
        argb = j->sourceFormat == PIXFMT_ARGB32 ? p : Pixel32ToArgb(j->sourceFormat, p);
    }
    double alpha = 255;
    if (j->sourcePlane) alpha = j->sourcePlane[static_cast<size_t>(y) * j->sourcePlaneRowBytes + x];
    else if (j->sourceMask) {
        const uint8_t *row = j->sourceMask + static_cast<size_t>(y) * j->sourceMaskRowBytes;
        if (!((row[x >> 3] >> (7 - (x & 7))) & 1)) alpha = 0, argb = 0;
    }
    c[0] = (argb >> 16) & 0xFF;
    c[1] = (argb >> 8) & 0xFF;
    c[2] = argb & 0xFF;
    c[3] = alpha;
}

bool HasAvx2();
void BilinearAvx2(const lvDistortJob *j, int ix, int iy, double dx, double dy, double out[4]);

void SampleBilinear(const lvDistortJob *j, double x, double y, double out[4]) {
    double x0 = std::floor(x), y0 = std::floor(y), dx = x - x0, dy = y - y0;
    double p1[4], p2[4], p3[4], p4[4];
    // Far outside every fetch is 0 anyway; keep the integers in range.
    if (!(x0 > -2 && y0 > -2 && x0 < j->sourceWidth + 1.0 && y0 < j->sourceHeight + 1.0)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int ix = static_cast<int>(x0), iy = static_cast<int>(y0);
    if (HasAvx2()) return BilinearAvx2(j, ix, iy, dx, dy, out);
    FetchSource(j, ix, iy, p1);
    FetchSource(j, ix + 1, iy, p2);
    FetchSource(j, ix, iy + 1, p3);
    FetchSource(j, ix + 1, iy + 1, p4);
    for (int c = 0; c < 4; c++)
        out[c] = (1 - dy) * ((1 - dx) * p1[c] + dx * p2[c]) + dy * ((1 - dx) * p3[c] + dx * p4[c]);
}

void SampleEwa(const EwaFilter *f, double px, double py, double out[4]) {
    const lvDistortJob *j = f->job;
    int v1 = static_cast<int>(py - f->vlimit), v2 = static_cast<int>(py + f->vlimit + 1);
    double ustart = px + (v1 - py) * f->slope - f->uwidth;
    int uw = static_cast<int>(2 * f->uwidth) + 1;
    double sum[4] = {}, divisor = 0;
    int hits = 0;
    for (int v = v1; v <= v2; v++, ustart += f->slope) {
        int u = static_cast<int>(ustart);
        double U = u - px, V = v - py;
        double Q = (f->qa * U + f->qb * V) * U + f->qc * V * V;
        double DQ = f->qa * (2 * U + 1) + f->qb * V;
        for (int k = 0; k < uw; k++, u++) {
            if (Q < 1024 && Q > -1) {  // rounding may dip just below 0
                double wgt = f->weights[static_cast<int>(Q)];
                double c[4];
                FetchSource(j, u, v, c);
                for (int i = 0; i < 4; i++) sum[i] += c[i] * wgt;
                divisor += wgt;
                hits++;
            }
            Q += DQ;
            DQ += 2 * f->qa;
        }
    }
    if (hits > 3 && divisor >= 1) {
        for (int i = 0; i < 4; i++) {
            double v = std::floor(sum[i] / divisor + 0.5);
            out[i] = v < 0 ? 0 : (v > 255 ? 255 : v);
        }
        return;
    }
    SampleBilinear(j, px, py, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool HasAvx2() {
    static const bool has = LV_CPU_HAS(AVX2);
    return has;
}

// FetchSource's values as a vector (red, green, blue, alpha).
__attribute__((target("avx2"))) inline __m256d FetchVector(const lvDistortJob *j, int x, int y) {
    if (x < 0 || y < 0 || x >= j->sourceWidth || y >= j->sourceHeight) return _mm256_setzero_pd();
    if (j->sourceBytes == 4 && j->sourceFormat == PIXFMT_ARGB32 && j->sourcePixels && !j->sourceMask) {
        // The common picture: its bytes blue, green, red and a fourth replaced by the alpha.
        uint32_t word;
        std::memcpy(&word, j->sourcePixels + (static_cast<size_t>(y) * j->sourceRowLength + x) * 4, 4);
        __m128i c = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(word)));
        c = _mm_insert_epi32(c, j->sourcePlane ? j->sourcePlane[static_cast<size_t>(y) * j->sourcePlaneRowBytes + x] : 255, 3);
        return _mm256_permute4x64_pd(_mm256_cvtepi32_pd(c), _MM_SHUFFLE(3, 0, 1, 2));
    }
    uint32_t argb = 0;
    if (j->sourcePixels && j->sourceBytes == 4) {
        std::memcpy(&argb, j->sourcePixels + (static_cast<size_t>(y) * j->sourceRowLength + x) * 4, 4);
        if (j->sourceFormat != PIXFMT_ARGB32) argb = Pixel32ToArgb(j->sourceFormat, argb);
    }
    int alpha = 255;
    if (j->sourcePlane) alpha = j->sourcePlane[static_cast<size_t>(y) * j->sourcePlaneRowBytes + x];
    else if (j->sourceMask) {
        const uint8_t *row = j->sourceMask + static_cast<size_t>(y) * j->sourceMaskRowBytes;
        if (!((row[x >> 3] >> (7 - (x & 7))) & 1)) alpha = 0, argb = 0;
    }
    return _mm256_cvtepi32_pd(_mm_setr_epi32(int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF), alpha));
}

// SampleBilinear's blend of the four pixels about (ix + dx, iy + dy), the four channels
// side by side by the same operations.
__attribute__((target("avx2"))) void BilinearAvx2(const lvDistortJob *j, int ix, int iy, double dx, double dy,
                                                  double out[4]) {
    const __m256d a = _mm256_set1_pd(1 - dx), b = _mm256_set1_pd(dx), c = _mm256_set1_pd(1 - dy),
                  d = _mm256_set1_pd(dy);
    const __m256d top = _mm256_add_pd(_mm256_mul_pd(a, FetchVector(j, ix, iy)), _mm256_mul_pd(b, FetchVector(j, ix + 1, iy)));
    const __m256d bottom =
        _mm256_add_pd(_mm256_mul_pd(a, FetchVector(j, ix, iy + 1)), _mm256_mul_pd(b, FetchVector(j, ix + 1, iy + 1)));
    _mm256_storeu_pd(out, _mm256_add_pd(_mm256_mul_pd(c, top), _mm256_mul_pd(d, bottom)));
}

// SampleEwa with the ellipse's rows walked four at a time, each lane adding up its
// row's Q and DQ exactly as the single walk does, and the hits then summed in the
// single walk's order (row by row, left to right), the four channels side by side.
// False (nothing written) where a row is wider than the walk's buffer holds.
__attribute__((target("avx2"))) bool SampleEwaRows(const EwaFilter *f, double px, double py, double out[4]) {
    const int kWidest = 32;
    const lvDistortJob *j = f->job;
    int v1 = static_cast<int>(py - f->vlimit), v2 = static_cast<int>(py + f->vlimit + 1);
    int uw = static_cast<int>(2 * f->uwidth) + 1;
    if (uw > kWidest || uw < 1) return false;
    // The sums in memory order (blue, green, red, alpha).
    __m256d ordered = _mm256_setzero_pd(), sum;
    double divisor = 0;
    int hits = 0;
    const bool plain = j->sourceBytes == 4 && j->sourceFormat == PIXFMT_ARGB32 && j->sourcePixels && !j->sourceMask;
    const __m256d limit = _mm256_set1_pd(1024), floorQ = _mm256_set1_pd(-1), qa = _mm256_set1_pd(f->qa),
                  qb = _mm256_set1_pd(f->qb), qc = _mm256_set1_pd(f->qc), twoQa = _mm256_set1_pd(2 * f->qa),
                  one = _mm256_set1_pd(1), two = _mm256_set1_pd(2);
    double ustart = px + (v1 - py) * f->slope - f->uwidth;
    for (int v0 = v1; v0 <= v2; v0 += 4) {
        int lanes = std::min(4, v2 - v0 + 1);
        // Each row's start one slope on from the last (the same sums as one at a time),
        // truncated in the register: an array written an int at a time and read back
        // whole stalls the load.
        double starts[4] = {ustart, 0, 0, 0};
        for (int l = 1; l < 4; l++) starts[l] = starts[l - 1] + f->slope;
        ustart = starts[lanes - 1] + f->slope;
        const __m128i first = _mm256_cvttpd_epi32(_mm256_setr_pd(starts[0], starts[1], starts[2], starts[3]));
        alignas(16) int32_t u0[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(u0), first);
        __m256d U = _mm256_sub_pd(_mm256_cvtepi32_pd(first), _mm256_set1_pd(px));
        __m256d V = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_setr_epi32(v0, v0 + 1, v0 + 2, v0 + 3)), _mm256_set1_pd(py));
        __m256d Q = _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(qa, U), _mm256_mul_pd(qb, V)), U),
                                  _mm256_mul_pd(_mm256_mul_pd(qc, V), V));
        __m256d DQ = _mm256_add_pd(_mm256_mul_pd(qa, _mm256_add_pd(_mm256_mul_pd(two, U), one)), _mm256_mul_pd(qb, V));
        // Lane l of slots: bit k when slot k of lane l's row falls inside the ellipse.
        alignas(16) int32_t at[kWidest][4];
        __m256i slots = _mm256_setzero_si256(), bit = _mm256_set1_epi64x(1);
        for (int k = 0; k < uw; k++) {
            __m256d in = _mm256_and_pd(_mm256_cmp_pd(Q, limit, _CMP_LT_OQ), _mm256_cmp_pd(Q, floorQ, _CMP_GT_OQ));
            slots = _mm256_or_si256(slots, _mm256_and_si256(_mm256_castpd_si256(in), bit));
            bit = _mm256_add_epi64(bit, bit);
            // Only lanes inside are read; the others may hold anything.
            _mm_store_si128(reinterpret_cast<__m128i *>(at[k]), _mm256_cvttpd_epi32(_mm256_and_pd(Q, in)));
            Q = _mm256_add_pd(Q, DQ);
            DQ = _mm256_add_pd(DQ, twoQa);
        }
        alignas(32) uint64_t laneSlots[4];
        _mm256_store_si256(reinterpret_cast<__m256i *>(laneSlots), slots);
        // Rows whose slots all lie on a plain ARGB picture read their words straight, their
        // channels summed in memory order (blue, green, red, alpha) and put in order once at
        // the end: each channel's sum is the same.
        bool inside = plain && v0 >= 0 && v0 + lanes <= j->sourceHeight;
        for (int l = 0; inside && l < lanes; l++) inside = u0[l] >= 0 && u0[l] + uw <= j->sourceWidth;
        for (int l = 0; l < lanes; l++) {
            uint32_t bits = static_cast<uint32_t>(laneSlots[l]);
            if (inside) {
                const size_t row = static_cast<size_t>(v0 + l);
                const uint8_t *words = j->sourcePixels + (row * j->sourceRowLength + u0[l]) * 4;
                const uint8_t *alphas = j->sourcePlane ? j->sourcePlane + row * j->sourcePlaneRowBytes + u0[l] : nullptr;
                for (; bits; bits &= bits - 1) {
                    int k = __builtin_ctz(bits);
                    double wgt = f->weights[at[k][l]];
                    uint32_t word;
                    std::memcpy(&word, words + 4 * k, 4);
                    __m128i c = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(word | 0xFF000000u)));
                    if (alphas) c = _mm_insert_epi32(c, alphas[k], 3);
                    ordered = _mm256_add_pd(ordered, _mm256_mul_pd(_mm256_cvtepi32_pd(c), _mm256_set1_pd(wgt)));
                    divisor += wgt;
                    hits++;
                }
                continue;
            }
            for (; bits; bits &= bits - 1) {
                int k = __builtin_ctz(bits);
                double wgt = f->weights[at[k][l]];
                __m256d c = _mm256_permute4x64_pd(FetchVector(j, u0[l] + k, v0 + l), _MM_SHUFFLE(3, 0, 1, 2));
                ordered = _mm256_add_pd(ordered, _mm256_mul_pd(c, _mm256_set1_pd(wgt)));
                divisor += wgt;
                hits++;
            }
        }
    }
    sum = _mm256_permute4x64_pd(ordered, _MM_SHUFFLE(3, 0, 1, 2));
    if (hits > 3 && divisor >= 1) {
        __m256d v = _mm256_floor_pd(_mm256_add_pd(_mm256_div_pd(sum, _mm256_set1_pd(divisor)), _mm256_set1_pd(0.5)));
        v = _mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), _mm256_set1_pd(255));
        _mm256_storeu_pd(out, v);
        return true;
    }
    SampleBilinear(j, px, py, out);
    return true;
}
// Four result pixels' perspective source points, derivatives and filter ellipses,
// by the very operations of RunDistortion and SetFilterEllipse (lanes whose values
// go unused may hold anything).
struct PerspectiveLanes {
    double r[4], sx[4], sy[4];
    double qa[4], qb[4], qc[4], ulimit[4], vlimit[4], uwidth[4], slope[4];
    int degenerate, tooWide;  // a bit a lane
};

__attribute__((target("avx2"))) inline __m256d k(double v) { return _mm256_set1_pd(v); }

__attribute__((target("avx2"))) void PerspectiveFour(const lvDistortJob *job, const EwaFilter *f, int i, int j,
                                                     PerspectiveLanes *out) {
    const double *c = job->coefficients;
    __m256d dx = _mm256_add_pd(_mm256_add_pd(_mm256_setr_pd(i, i + 1, i + 2, i + 3), k(job->resultX)), k(0.5));
    __m256d dy = k(double(j) + job->resultY + 0.5);
    __m256d p = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(k(c[0]), dx), _mm256_mul_pd(k(c[1]), dy)), k(c[2]));
    __m256d q = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(k(c[3]), dx), _mm256_mul_pd(k(c[4]), dy)), k(c[5]));
    __m256d r = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(k(c[6]), dx), _mm256_mul_pd(k(c[7]), dy)), k(1));
    __m256d r2 = _mm256_mul_pd(r, r);
    __m256d dux = _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(r, k(c[0])), _mm256_mul_pd(p, k(c[6]))), r2);
    __m256d duy = _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(r, k(c[1])), _mm256_mul_pd(p, k(c[7]))), r2);
    __m256d dvx = _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(r, k(c[3])), _mm256_mul_pd(q, k(c[6]))), r2);
    __m256d dvy = _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(r, k(c[4])), _mm256_mul_pd(q, k(c[7]))), r2);
    _mm256_storeu_pd(out->r, r);
    _mm256_storeu_pd(out->sx, _mm256_sub_pd(_mm256_div_pd(p, r), k(0.5)));
    _mm256_storeu_pd(out->sy, _mm256_sub_pd(_mm256_div_pd(q, r), k(0.5)));
    __m256d qa = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dvx, dvx), _mm256_mul_pd(dvy, dvy)), k(1));
    __m256d qb = _mm256_mul_pd(k(-2), _mm256_add_pd(_mm256_mul_pd(dux, dvx), _mm256_mul_pd(duy, dvy)));
    __m256d qc = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dux, dux), _mm256_mul_pd(duy, duy)), k(1));
    __m256d F = _mm256_sub_pd(_mm256_mul_pd(qa, qc), _mm256_div_pd(_mm256_mul_pd(qb, qb), k(4)));
    int degenerate = 15 & ~_mm256_movemask_pd(_mm256_cmp_pd(F, k(4), _CMP_GT_OQ));
    int tooWide = _mm256_movemask_pd(_mm256_cmp_pd(F, k(1000000), _CMP_GT_OQ));
    __m256d vlimit = _mm256_add_pd(_mm256_sqrt_pd(qa), k(1)), ulimit = _mm256_add_pd(_mm256_sqrt_pd(qc), k(1));
    __m256d uwidth = _mm256_add_pd(_mm256_sqrt_pd(_mm256_div_pd(F, qa)), k(1));
    __m256d slope = _mm256_div_pd(_mm256_xor_pd(qb, k(-0.0)), _mm256_mul_pd(k(2), qa));
    // The area's test is made only of ellipses that are neither.
    tooWide |= ~(degenerate | tooWide) & _mm256_movemask_pd(_mm256_cmp_pd(
        _mm256_mul_pd(_mm256_mul_pd(uwidth, vlimit), k(4)), k(20 * f->area), _CMP_GT_OQ));
    __m256d scale = _mm256_div_pd(k(1024), F);
    _mm256_storeu_pd(out->qa, _mm256_mul_pd(qa, scale));
    _mm256_storeu_pd(out->qb, _mm256_mul_pd(qb, scale));
    _mm256_storeu_pd(out->qc, _mm256_mul_pd(qc, scale));
    _mm256_storeu_pd(out->ulimit, ulimit);
    _mm256_storeu_pd(out->vlimit, vlimit);
    _mm256_storeu_pd(out->uwidth, uwidth);
    _mm256_storeu_pd(out->slope, slope);
    out->degenerate = degenerate, out->tooWide = tooWide;
}

// A smoothed point whose sum waits for seven more: where it lands and its ellipse.
struct EwaPoint {
    double px, py, qa, qb, qc, vlimit, uwidth, slope;
    int i;
};

// The points of SampleEwaEight: plain ARGB words alone (no plane, no mask), offsets in 31 bits.
bool EwaEightFits(const lvDistortJob *j) {
    return FixedBlurRowBits() >= 512 && j->sourceBytes == 4 && j->sourceFormat == PIXFMT_ARGB32 && j->sourcePixels &&
           !j->sourceMask && !j->sourcePlane &&
           (int64_t(j->sourceRowLength) + 32) * (int64_t(j->sourceHeight) + 1) < (int64_t(1) << 31);
}

#define LV_EWA_AVX512 "avx512f,avx512vl"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
__attribute__((target(LV_EWA_AVX512))) inline __m512d Lanes(const EwaPoint *p, int n, double EwaPoint::*field) {
    alignas(64) double v[8];
    for (int l = 0; l < 8; l++) v[l] = p[l < n ? l : 0].*field;
    return _mm512_load_pd(v);
}

// The eight lanes' points and ellipses, as EwaFilter holds one point's.
struct EwaLanes {
    __m512d px, py, qa, qb, qc, vlimit, uwidth, slope;
};

// SampleEwaRows of up to eight points at once, a point a lane. A single point's walk
// waits on each sum before the next and stops at the end of every row on a branch it
// cannot foresee; here the lanes walk the widest of their footprints together, and a
// slot outside a lane's ellipse, rows or width leaves that lane's sums alone, so each
// lane adds the same terms in the same order (its rows in turn, left to right) by the
// same operations: the same bytes. Lanes whose sums fall short take the bilinear
// sample as the single walk does; a point wider than SampleEwaRows walks makes it
// answer false (nothing written then), and its caller samples those points one by one.
// The sums of the lanes in live: channels (red, green, blue, alpha) rounded and clamped
// as SampleEwaRows makes them, in lanes whose bit enough returns; the others want the
// bilinear sample. False where a lane's footprint is wider than SampleEwaRows walks.
__attribute__((target(LV_EWA_AVX512))) bool SumEwaLanes(const EwaFilter *f, const EwaLanes &e, __mmask8 live,
                                                        double channels[4][8], __mmask8 *enough) {
    const lvDistortJob *j = f->job;
    const __m512d px = e.px, py = e.py, qa = e.qa, qb = e.qb, qc = e.qc, vlimit = e.vlimit, uwidth = e.uwidth,
                  slope = e.slope;
    const __m512d one = _mm512_set1_pd(1), two = _mm512_set1_pd(2), twoQa = _mm512_mul_pd(two, qa);
    const __m512d limit = _mm512_set1_pd(1024), floorQ = _mm512_set1_pd(-1);
    // Rows v1 to v2 and uw slots a row, truncated as the single walk truncates.
    const __m256i v1 = _mm512_cvttpd_epi32(_mm512_sub_pd(py, vlimit));
    const __m256i v2 = _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_add_pd(py, vlimit), one));
    const __m256i uw = _mm256_add_epi32(_mm512_cvttpd_epi32(_mm512_mul_pd(two, uwidth)), _mm256_set1_epi32(1));
    alignas(32) int32_t rowsOf[8], widthOf[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(rowsOf), _mm256_sub_epi32(v2, v1));
    _mm256_store_si256(reinterpret_cast<__m256i *>(widthOf), uw);
    int rows = 0, width = 0;
    for (int l = 0; l < 8; l++) {
        if (!((live >> l) & 1)) continue;
        if (widthOf[l] > 32 || widthOf[l] < 1 || rowsOf[l] < 0 || rowsOf[l] > 64) return false;
        rows = std::max(rows, rowsOf[l] + 1), width = std::max(width, widthOf[l]);
    }
    const __m256i sourceW = _mm256_set1_epi32(j->sourceWidth), sourceH = _mm256_set1_epi32(j->sourceHeight);
    const __m256i rowLength = _mm256_set1_epi32(j->sourceRowLength), byte = _mm256_set1_epi32(0xFF);
    const __m256i zeroI = _mm256_setzero_si256(), oneI = _mm256_set1_epi32(1);
    const void *words = j->sourcePixels;
    __m512d start = _mm512_sub_pd(_mm512_add_pd(px, _mm512_mul_pd(_mm512_sub_pd(_mm512_cvtepi32_pd(v1), py), slope)),
                                  uwidth);
    __m512d blue = _mm512_setzero_pd(), green = blue, red = blue, alpha = blue, divisor = blue;
    __m256i hits = zeroI;
    for (int r = 0; r < rows; r++, start = _mm512_add_pd(start, slope)) {
        const __m256i v = _mm256_add_epi32(v1, _mm256_set1_epi32(r));
        const __mmask8 inRows = live & _mm256_cmple_epi32_mask(v, v2);
        const __mmask8 rowOnPicture = _mm256_cmpge_epi32_mask(v, zeroI) & _mm256_cmplt_epi32_mask(v, sourceH);
        const __m256i u0 = _mm512_cvttpd_epi32(start);
        const __m512d U = _mm512_sub_pd(_mm512_cvtepi32_pd(u0), px), V = _mm512_sub_pd(_mm512_cvtepi32_pd(v), py);
        __m512d Q = _mm512_add_pd(_mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(qa, U), _mm512_mul_pd(qb, V)), U),
                                  _mm512_mul_pd(_mm512_mul_pd(qc, V), V));
        __m512d DQ = _mm512_add_pd(_mm512_mul_pd(qa, _mm512_add_pd(_mm512_mul_pd(two, U), one)), _mm512_mul_pd(qb, V));
        __m256i u = u0, at = _mm256_add_epi32(_mm256_mullo_epi32(v, rowLength), u0), k = zeroI;
        for (int s = 0; s < width; s++) {
            const __mmask8 hit = inRows & _mm256_cmplt_epi32_mask(k, uw) & _mm512_cmp_pd_mask(Q, limit, _CMP_LT_OQ) &
                                 _mm512_cmp_pd_mask(Q, floorQ, _CMP_GT_OQ);
            if (hit) {
                const __mmask8 onPicture =
                    hit & rowOnPicture & _mm256_cmpge_epi32_mask(u, zeroI) & _mm256_cmplt_epi32_mask(u, sourceW);
                const __m512d wgt = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), hit, _mm512_cvttpd_epi32(Q),
                                                             f->weights, 8);
                const __m256i word = _mm256_mmask_i32gather_epi32(zeroI, onPicture, at, words, 4);
                blue = _mm512_mask_add_pd(blue, hit, blue,
                                          _mm512_mul_pd(_mm512_cvtepi32_pd(_mm256_and_si256(word, byte)), wgt));
                green = _mm512_mask_add_pd(green, hit, green, _mm512_mul_pd(
                    _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(word, 8), byte)), wgt));
                red = _mm512_mask_add_pd(red, hit, red, _mm512_mul_pd(
                    _mm512_cvtepi32_pd(_mm256_and_si256(_mm256_srli_epi32(word, 16), byte)), wgt));
                alpha = _mm512_mask_add_pd(alpha, hit, alpha, _mm512_mul_pd(
                    _mm512_maskz_mov_pd(onPicture, _mm512_set1_pd(255)), wgt));
                divisor = _mm512_mask_add_pd(divisor, hit, divisor, wgt);
                hits = _mm256_mask_add_epi32(hits, hit, hits, oneI);
            }
            Q = _mm512_add_pd(Q, DQ);
            DQ = _mm512_add_pd(DQ, twoQa);
            u = _mm256_add_epi32(u, oneI), at = _mm256_add_epi32(at, oneI), k = _mm256_add_epi32(k, oneI);
        }
    }
    *enough = live & _mm256_cmpgt_epi32_mask(hits, _mm256_set1_epi32(3)) & _mm512_cmp_pd_mask(divisor, one, _CMP_GE_OQ);
    const __m512d half = _mm512_set1_pd(0.5), top = _mm512_set1_pd(255), zero = _mm512_setzero_pd();
    const __m512d sums[4] = {red, green, blue, alpha};
    for (int c = 0; c < 4; c++) {
        __m512d v = _mm512_roundscale_pd(_mm512_add_pd(_mm512_div_pd(sums[c], divisor), half),
                                         _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        _mm512_storeu_pd(channels[c], _mm512_min_pd(_mm512_max_pd(v, zero), top));
    }
    return true;
}

// SumEwaLanes of up to eight points waiting in p, into out (the bilinear sample where
// the sums fall short).
__attribute__((target(LV_EWA_AVX512))) bool SampleEwaEight(const EwaFilter *f, const EwaPoint *p, int n,
                                                           double out[8][4]) {
    const EwaLanes e = {Lanes(p, n, &EwaPoint::px),     Lanes(p, n, &EwaPoint::py),     Lanes(p, n, &EwaPoint::qa),
                        Lanes(p, n, &EwaPoint::qb),     Lanes(p, n, &EwaPoint::qc),     Lanes(p, n, &EwaPoint::vlimit),
                        Lanes(p, n, &EwaPoint::uwidth), Lanes(p, n, &EwaPoint::slope)};
    double channels[4][8];
    __mmask8 enough;
    if (!SumEwaLanes(f, e, static_cast<__mmask8>((1u << n) - 1), channels, &enough)) return false;
    for (int l = 0; l < n; l++) {
        if (!((enough >> l) & 1)) {
            SampleBilinear(f->job, p[l].px, p[l].py, out[l]);
            continue;
        }
        for (int c = 0; c < 4; c++) out[l][c] = channels[c][l];
    }
    return true;
}

__attribute__((target(LV_EWA_AVX512))) inline __m512d K8(double v) { return _mm512_set1_pd(v); }

void WriteSmooth(lvDistortJob *j, int i, int y, const double c[4]);

// The perspective's p, q and r of result pixels i to i + 7 of row y, as RunDistortion
// works them out one at a time.
__attribute__((target(LV_EWA_AVX512))) inline void PerspectiveEight(const lvDistortJob *job, int i, int y, __m512d *p,
                                                                    __m512d *q, __m512d *r) {
    const double *c = job->coefficients;
    const __m512d dx = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(_mm512_set1_pd(i),
                                                                 _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7)),
                                                   K8(job->resultX)),
                                     K8(0.5));
    const __m512d dy = K8(double(y) + job->resultY + 0.5);
    *p = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(K8(c[0]), dx), _mm512_mul_pd(K8(c[1]), dy)), K8(c[2]));
    *q = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(K8(c[3]), dx), _mm512_mul_pd(K8(c[4]), dy)), K8(c[5]));
    *r = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(K8(c[6]), dx), _mm512_mul_pd(K8(c[7]), dy)), K8(1));
}

// Result pixels i to i + 7 of row y of the smooth perspective, their points, ellipses
// and sums worked out together by the operations of PerspectiveFour, RunDistortion and
// SumEwaLanes. Only where all eight points are valid and each either inside the
// picture's reach under an ellipse or bilinear (its ellipse degenerate or too wide):
// false otherwise, nothing written, and the pixels go one by one.
__attribute__((target(LV_EWA_AVX512))) bool SmoothPerspectiveEight(lvDistortJob *job, const EwaFilter *f, int i,
                                                                   int y) {
    const double *c = job->coefficients;
    __m512d p, q, r;
    PerspectiveEight(job, i, y, &p, &q, &r);
    // Valid with no doubt: on the right side of the horizon and not near it.
    const double edge = std::fabs(c[6]) > std::fabs(c[7]) ? std::fabs(c[6]) : std::fabs(c[7]);
    const __m512d R = _mm512_mul_pd(K8(2), _mm512_abs_pd(r));
    __mmask8 fits = _mm512_cmp_pd_mask(_mm512_mul_pd(K8(c[8]), r), K8(0), _CMP_NLT_UQ) &
                    _mm512_cmp_pd_mask(R, K8(edge), _CMP_NLT_UQ) & _mm512_cmp_pd_mask(r, K8(0), _CMP_NEQ_UQ);
    const __m512d r2 = _mm512_mul_pd(r, r);
    const __m512d dux = _mm512_div_pd(_mm512_sub_pd(_mm512_mul_pd(r, K8(c[0])), _mm512_mul_pd(p, K8(c[6]))), r2);
    const __m512d duy = _mm512_div_pd(_mm512_sub_pd(_mm512_mul_pd(r, K8(c[1])), _mm512_mul_pd(p, K8(c[7]))), r2);
    const __m512d dvx = _mm512_div_pd(_mm512_sub_pd(_mm512_mul_pd(r, K8(c[3])), _mm512_mul_pd(q, K8(c[6]))), r2);
    const __m512d dvy = _mm512_div_pd(_mm512_sub_pd(_mm512_mul_pd(r, K8(c[4])), _mm512_mul_pd(q, K8(c[7]))), r2);
    const __m512d sx = _mm512_sub_pd(_mm512_div_pd(p, r), K8(0.5)), sy = _mm512_sub_pd(_mm512_div_pd(q, r), K8(0.5));
    // Finite: x - x is 0 only for finite x.
    fits &= _mm512_cmp_pd_mask(_mm512_sub_pd(sx, sx), K8(0), _CMP_EQ_OQ) &
            _mm512_cmp_pd_mask(_mm512_sub_pd(sy, sy), K8(0), _CMP_EQ_OQ);
    const __m512d qa = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(dvx, dvx), _mm512_mul_pd(dvy, dvy)), K8(1));
    const __m512d qb = _mm512_mul_pd(K8(-2), _mm512_add_pd(_mm512_mul_pd(dux, dvx), _mm512_mul_pd(duy, dvy)));
    const __m512d qc = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(dux, dux), _mm512_mul_pd(duy, duy)), K8(1));
    const __m512d F = _mm512_sub_pd(_mm512_mul_pd(qa, qc), _mm512_div_pd(_mm512_mul_pd(qb, qb), K8(4)));
    __mmask8 ellipse = _mm512_cmp_pd_mask(F, K8(4), _CMP_GT_OQ) & _mm512_cmp_pd_mask(F, K8(1000000), _CMP_NGT_UQ);
    const __m512d vlimit = _mm512_add_pd(_mm512_sqrt_pd(qa), K8(1)), ulimit = _mm512_add_pd(_mm512_sqrt_pd(qc), K8(1));
    const __m512d uwidth = _mm512_add_pd(_mm512_sqrt_pd(_mm512_div_pd(F, qa)), K8(1));
    const __m512d minusQb = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(qb), _mm512_castpd_si512(K8(-0.0))));
    const __m512d slope = _mm512_div_pd(minusQb, _mm512_mul_pd(K8(2), qa));
    ellipse &= _mm512_cmp_pd_mask(_mm512_mul_pd(_mm512_mul_pd(uwidth, vlimit), K8(4)), K8(20 * f->area), _CMP_NGT_UQ);
    const double w = job->sourceWidth, h = job->sourceHeight;
    const __mmask8 reach = _mm512_cmp_pd_mask(_mm512_add_pd(sx, ulimit), K8(0), _CMP_NLT_UQ) &
                           _mm512_cmp_pd_mask(_mm512_sub_pd(sx, ulimit), K8(w), _CMP_NGT_UQ) &
                           _mm512_cmp_pd_mask(_mm512_add_pd(sy, vlimit), K8(0), _CMP_NLT_UQ) &
                           _mm512_cmp_pd_mask(_mm512_sub_pd(sy, vlimit), K8(h), _CMP_NGT_UQ);
    // Outside the reach an ellipse's point is taken at the nearest pixel: one by one.
    if (fits != 0xFF || (ellipse & ~reach)) return false;
    const __m512d scale = _mm512_div_pd(K8(1024), F);
    const EwaLanes e = {sx, sy, _mm512_mul_pd(qa, scale), _mm512_mul_pd(qb, scale), _mm512_mul_pd(qc, scale),
                        vlimit, uwidth, slope};
    double channels[4][8];
    __mmask8 enough = 0;
    if (ellipse && !SumEwaLanes(f, e, ellipse, channels, &enough)) return false;
    alignas(64) double xs[8], ys[8];
    _mm512_store_pd(xs, sx);
    _mm512_store_pd(ys, sy);
    for (int l = 0; l < 8; l++) {
        if ((enough >> l) & 1) continue;
        double colour[4];
        SampleBilinear(job, xs[l], ys[l], colour);
        for (int k = 0; k < 4; k++) channels[k][l] = colour[k];
    }
    if (!job->resultPixels || job->resultFormat != PIXFMT_ARGB32 || job->resultMask) {
        for (int l = 0; l < 8; l++) {
            const double colour[4] = {channels[0][l], channels[1][l], channels[2][l], channels[3][l]};
            WriteSmooth(job, i + l, y, colour);
        }
        return true;
    }
    // WriteSmooth's words and alpha bytes, eight at a time.
    const __m256i red = _mm512_cvttpd_epi32(_mm512_loadu_pd(channels[0])),
                  green = _mm512_cvttpd_epi32(_mm512_loadu_pd(channels[1])),
                  blue = _mm512_cvttpd_epi32(_mm512_loadu_pd(channels[2]));
    const __m256i words = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(red, 16), _mm256_slli_epi32(green, 8)), blue);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(job->resultPixels +
                                                    (static_cast<size_t>(y) * job->resultRowLength + i) * 4),
                        words);
    if (job->resultPlane)
        _mm_storel_epi64(reinterpret_cast<__m128i *>(job->resultPlane + static_cast<size_t>(y) * job->resultPlaneRowBytes + i),
                         _mm256_cvtepi32_epi8(_mm512_cvttpd_epi32(_mm512_loadu_pd(channels[3]))));
    return true;
}

// The nearest-pixel perspective of SmoothPerspectiveEight's pictures (and a result of
// the source's format, no alpha plane): pixels i to i + 7 of row y by the operations of
// RunDistortion and WriteNearest, every one written (i a multiple of eight).
// NearestFits: the same on machines with AVX2 alone, which take four lanes at a time.
bool NearestFits(const lvDistortJob *j) {
    return j->kind == DISTORT_PERSPECTIVE && !j->smooth && j->sourceBytes == 4 && j->sourceFormat == PIXFMT_ARGB32 &&
           j->sourcePixels && !j->sourceMask && !j->sourcePlane &&
           (int64_t(j->sourceRowLength) + 32) * (int64_t(j->sourceHeight) + 1) < (int64_t(1) << 31) &&
           j->resultPixels && j->resultBytes == 4 && j->resultFormat == j->sourceFormat && !j->resultPlane;
}

bool NearestEightFits(const lvDistortJob *j) { return FixedBlurRowBits() >= 512 && NearestFits(j); }

// The mask bits of result pixels i to i + 7 (i a multiple of eight) whose lanes are set in
// inside (bit l for lane l) are set.
void MarkInside(lvDistortJob *job, int i, int y, unsigned inside) {
    if (!job->resultMask) return;
    // Bit 7 - l of the byte for lane l: the lanes' order reversed.
    unsigned bits = inside;
    bits = ((bits & 0xF0u) >> 4) | ((bits & 0x0Fu) << 4);
    bits = ((bits & 0xCCu) >> 2) | ((bits & 0x33u) << 2);
    bits = ((bits & 0xAAu) >> 1) | ((bits & 0x55u) << 1);
    job->resultMask[static_cast<size_t>(y) * job->resultMaskRowBytes + (i >> 3)] |= static_cast<uint8_t>(bits);
}

__attribute__((target(LV_EWA_AVX512))) void NearestPerspectiveEight(lvDistortJob *job, int i, int y) {
    const double *c = job->coefficients;
    __m512d p, q, r;
    PerspectiveEight(job, i, y, &p, &q, &r);
    // The validity as RunDistortion works it out: 0 behind the horizon, a ramp near it.
    const double horizon = std::fabs(c[6]) > std::fabs(c[7]) ? c[6] : c[7];
    const __m512d c8r = _mm512_mul_pd(K8(c[8]), r);
    __m512d validity = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(c8r, K8(0), _CMP_LT_OQ), K8(1), K8(0));
    const __m512d R = _mm512_mul_pd(K8(2), _mm512_abs_pd(r));
    // (Rows meet the ramp seldom: its division only where a lane lies on it.)
    if (const __mmask8 ramp = _mm512_cmp_pd_mask(R, K8(std::fabs(horizon)), _CMP_LT_OQ))
        validity = _mm512_mask_blend_pd(ramp, validity, _mm512_sub_pd(K8(0.5), _mm512_div_pd(c8r, K8(horizon))));
    validity = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(r, K8(0), _CMP_EQ_OQ), validity, K8(0));
    __m512d sx = _mm512_sub_pd(_mm512_div_pd(p, r), K8(0.5)), sy = _mm512_sub_pd(_mm512_div_pd(q, r), K8(0.5));
    __mmask8 valid = _mm512_cmp_pd_mask(validity, K8(0), _CMP_GT_OQ) &
                     _mm512_cmp_pd_mask(_mm512_sub_pd(sx, sx), K8(0), _CMP_EQ_OQ) &
                     _mm512_cmp_pd_mask(_mm512_sub_pd(sy, sy), K8(0), _CMP_EQ_OQ);
    // SnapToEdge: within 1e-9 of a whole number, the number (the nearest either way).
    const __m512d rx = _mm512_roundscale_pd(sx, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC),
                  ry = _mm512_roundscale_pd(sy, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    sx = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(sx, rx)), K8(1e-9), _CMP_LT_OQ), sx, rx);
    sy = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(sy, ry)), K8(1e-9), _CMP_LT_OQ), sy, ry);
    const __mmask8 inside = valid & _mm512_cmp_pd_mask(sx, K8(-1), _CMP_GT_OQ) &
                            _mm512_cmp_pd_mask(sy, K8(-1), _CMP_GT_OQ) &
                            _mm512_cmp_pd_mask(sx, K8(job->sourceWidth), _CMP_LT_OQ) &
                            _mm512_cmp_pd_mask(sy, K8(job->sourceHeight), _CMP_LT_OQ);
    const __m256i ix = _mm512_maskz_cvttpd_epi32(inside, sx), iy = _mm512_maskz_cvttpd_epi32(inside, sy);
    const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(iy, _mm256_set1_epi32(job->sourceRowLength)), ix);
    // Points outside and invalid ones leave a clear pixel.
    const __m256i words = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), inside, at, job->sourcePixels, 4);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i *>(job->resultPixels + (static_cast<size_t>(y) * job->resultRowLength + i) * 4), words);
    MarkInside(job, i, y, inside);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// NearestPerspectiveEight on machines without AVX-512: four lanes a half, by the same
// operations, the lanes' masks as vectors. What a row's fours share is worked out once
// for the row: the coefficients in every lane and the products of the row's y.
struct lvNearestRow {
    __m256d c0, c3, c6, c1y, c4y, c7y, c2, c5, c8;
    __m256d horizon, absHorizon, width, height;
    __m128i rowLength;
};

__attribute__((target("avx2"))) inline void NearestRowStart(const lvDistortJob *job, int y, lvNearestRow *w) {
    const double *c = job->coefficients;
    const double dy = double(y) + job->resultY + 0.5;
    w->c0 = k(c[0]), w->c3 = k(c[3]), w->c6 = k(c[6]);
    w->c1y = k(c[1] * dy), w->c4y = k(c[4] * dy), w->c7y = k(c[7] * dy);
    w->c2 = k(c[2]), w->c5 = k(c[5]), w->c8 = k(c[8]);
    const double horizon = std::fabs(c[6]) > std::fabs(c[7]) ? c[6] : c[7];
    w->horizon = k(horizon), w->absHorizon = k(std::fabs(horizon));
    w->width = k(job->sourceWidth), w->height = k(job->sourceHeight);
    w->rowLength = _mm_set1_epi32(job->sourceRowLength);
}

__attribute__((target("avx2"), always_inline)) inline unsigned NearestPerspectiveFour(lvDistortJob *job,
                                                                                     const lvNearestRow &w, int i,
                                                                                     int y) {
    const __m256d sign = k(-0.0);
    // dx = i + lane + resultX + 0.5, added in that order; c[1] * dy is the same product in
    // every lane of the row.
    const __m256d dx = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(k(i), _mm256_setr_pd(0, 1, 2, 3)), k(job->resultX)),
                                     k(0.5));
    const __m256d p = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w.c0, dx), w.c1y), w.c2);
    const __m256d q = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w.c3, dx), w.c4y), w.c5);
    const __m256d r = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w.c6, dx), w.c7y), k(1));
    const __m256d c8r = _mm256_mul_pd(w.c8, r);
    __m256d validity = _mm256_blendv_pd(k(1), k(0), _mm256_cmp_pd(c8r, k(0), _CMP_LT_OQ));
    const __m256d R = _mm256_mul_pd(k(2), _mm256_andnot_pd(sign, r));
    const __m256d ramp = _mm256_cmp_pd(R, w.absHorizon, _CMP_LT_OQ);
    if (_mm256_movemask_pd(ramp))
        validity = _mm256_blendv_pd(validity, _mm256_sub_pd(k(0.5), _mm256_div_pd(c8r, w.horizon)), ramp);
    validity = _mm256_blendv_pd(validity, k(0), _mm256_cmp_pd(r, k(0), _CMP_EQ_OQ));
    __m256d sx = _mm256_sub_pd(_mm256_div_pd(p, r), k(0.5)), sy = _mm256_sub_pd(_mm256_div_pd(q, r), k(0.5));
    const __m256d valid = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(validity, k(0), _CMP_GT_OQ),
                                                      _mm256_cmp_pd(_mm256_sub_pd(sx, sx), k(0), _CMP_EQ_OQ)),
                                        _mm256_cmp_pd(_mm256_sub_pd(sy, sy), k(0), _CMP_EQ_OQ));
    const __m256d rx = _mm256_round_pd(sx, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC),
                  ry = _mm256_round_pd(sy, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    sx = _mm256_blendv_pd(sx, rx, _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(sx, rx)), k(1e-9), _CMP_LT_OQ));
    sy = _mm256_blendv_pd(sy, ry, _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(sy, ry)), k(1e-9), _CMP_LT_OQ));
    const __m256d inside = _mm256_and_pd(
        _mm256_and_pd(_mm256_and_pd(valid, _mm256_cmp_pd(sx, k(-1), _CMP_GT_OQ)), _mm256_cmp_pd(sy, k(-1), _CMP_GT_OQ)),
        _mm256_and_pd(_mm256_cmp_pd(sx, w.width, _CMP_LT_OQ), _mm256_cmp_pd(sy, w.height, _CMP_LT_OQ)));
    // The lanes' masks as 32-bit words; points outside (NaN among them) are not converted.
    const __m128i in = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(inside), _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
    const __m128i ix = _mm256_cvttpd_epi32(_mm256_and_pd(inside, sx)), iy = _mm256_cvttpd_epi32(_mm256_and_pd(inside, sy));
    // The four words read one by one (the processors' gather is slower than four loads):
    // a lane outside reads the first pixel, and its word is cleared.
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(at), _mm_and_si128(_mm_add_epi32(_mm_mullo_epi32(iy, w.rowLength), ix), in));
    const int32_t *from = reinterpret_cast<const int32_t *>(job->sourcePixels);
    const __m128i words = _mm_and_si128(_mm_setr_epi32(from[at[0]], from[at[1]], from[at[2]], from[at[3]]), in);
    _mm_storeu_si128(
        reinterpret_cast<__m128i *>(job->resultPixels + (static_cast<size_t>(y) * job->resultRowLength + i) * 4), words);
    return static_cast<unsigned>(_mm256_movemask_pd(inside));
}

// Result pixels [0, count) of row y (count a multiple of eight), eight at a time.
__attribute__((target("avx2"))) void NearestPerspectiveRowAvx2(lvDistortJob *job, int y, int count) {
    lvNearestRow w;
    NearestRowStart(job, y, &w);
    for (int i = 0; i + 8 <= count; i += 8) {
        const unsigned inside = NearestPerspectiveFour(job, w, i, y) | NearestPerspectiveFour(job, w, i + 4, y) << 4;
        MarkInside(job, i, y, inside);
    }
}
#else
void NearestPerspectiveRowAvx2(lvDistortJob *, int, int) {}
bool NearestFits(const lvDistortJob *) { return false; }
bool HasAvx2() { return false; }
void BilinearAvx2(const lvDistortJob *, int, int, double, double, double *) {}
bool SampleEwaRows(const EwaFilter *, double, double, double *) { return false; }
struct PerspectiveLanes {
    double r[4], sx[4], sy[4];
    double qa[4], qb[4], qc[4], ulimit[4], vlimit[4], uwidth[4], slope[4];
    int degenerate, tooWide;
};
void PerspectiveFour(const lvDistortJob *, const EwaFilter *, int, int, PerspectiveLanes *) {}
struct EwaPoint {
    double px, py, qa, qb, qc, vlimit, uwidth, slope;
    int i;
};
bool EwaEightFits(const lvDistortJob *) { return false; }
bool SampleEwaEight(const EwaFilter *, const EwaPoint *, int, double (*)[4]) { return false; }
bool SmoothPerspectiveEight(lvDistortJob *, const EwaFilter *, int, int) { return false; }
bool NearestEightFits(const lvDistortJob *) { return false; }
void NearestPerspectiveEight(lvDistortJob *, int, int) {}
#endif

inline void ClearPixel(lvDistortJob *j, int i, int y) {
    std::memset(j->resultPixels + (static_cast<size_t>(y) * j->resultRowLength + i) * j->resultBytes, 0,
                static_cast<size_t>(j->resultBytes));
}

// The least-squares solution carries rounding noise of a few 1e-15: a point
// meant to fall on a pixel edge must not truncate into the pixel beside it.
inline double SnapToEdge(double v) {
    double r = std::round(v);
    return std::fabs(v - r) < 1e-9 ? r : v;
}

void WriteNearest(lvDistortJob *j, int i, int y, double sx, double sy) {
    sx = SnapToEdge(sx);
    sy = SnapToEdge(sy);
    bool inside = sx > -1 && sy > -1 && sx < j->sourceWidth && sy < j->sourceHeight;
    int ix = inside ? static_cast<int>(sx) : -1, iy = inside ? static_cast<int>(sy) : -1;
    if (!inside || ix >= j->sourceWidth || iy >= j->sourceHeight) {
        if (j->resultPixels) ClearPixel(j, i, y);
        return;
    }
    if (j->resultPixels && j->sourcePixels) {
        const uint8_t *s = j->sourcePixels + (static_cast<size_t>(iy) * j->sourceRowLength + ix) * j->sourceBytes;
        uint8_t *d = j->resultPixels + (static_cast<size_t>(y) * j->resultRowLength + i) * j->resultBytes;
        if (j->sourceFormat == j->resultFormat && j->sourceBytes == j->resultBytes) std::memcpy(d, s, j->resultBytes);
        else if (j->sourceBytes == 4 && j->resultBytes == 4) {
            uint32_t p;
            std::memcpy(&p, s, 4);
            p = ArgbToPixel32(j->resultFormat, Pixel32ToArgb(j->sourceFormat, p));
            std::memcpy(d, &p, 4);
        }
    }
    if (j->resultPlane)
        j->resultPlane[static_cast<size_t>(y) * j->resultPlaneRowBytes + i] =
            j->sourcePlane ? j->sourcePlane[static_cast<size_t>(iy) * j->sourcePlaneRowBytes + ix] : 255;
    if (j->resultMask) {
        int on = 1;
        if (j->sourceMask) on = (j->sourceMask[static_cast<size_t>(iy) * j->sourceMaskRowBytes + (ix >> 3)] >> (7 - (ix & 7))) & 1;
        uint8_t *row = j->resultMask + static_cast<size_t>(y) * j->resultMaskRowBytes;
        uint8_t bit = static_cast<uint8_t>(0x80 >> (i & 7));
        if (on) row[i >> 3] |= bit;
        else row[i >> 3] &= static_cast<uint8_t>(~bit);
    }
}

void WriteSmooth(lvDistortJob *j, int i, int y, const double c[4]) {
    if (j->resultPixels && j->resultBytes == 4) {
        uint32_t rgb = (uint32_t(static_cast<int>(c[0])) << 16) | (uint32_t(static_cast<int>(c[1])) << 8) |
                       uint32_t(static_cast<int>(c[2]));
        if (j->resultFormat != PIXFMT_ARGB32) rgb = ArgbToPixel32(j->resultFormat, rgb);
        std::memcpy(j->resultPixels + (static_cast<size_t>(y) * j->resultRowLength + i) * 4, &rgb, 4);
    }
    int a = static_cast<int>(c[3]);
    if (j->resultPlane) j->resultPlane[static_cast<size_t>(y) * j->resultPlaneRowBytes + i] = static_cast<uint8_t>(a);
    if (j->resultMask) {
        uint8_t *row = j->resultMask + static_cast<size_t>(y) * j->resultMaskRowBytes;
        uint8_t bit = static_cast<uint8_t>(0x80 >> (i & 7));
        if (a) row[i >> 3] |= bit;
        else row[i >> 3] &= static_cast<uint8_t>(~bit);
    }
}

// A size or position from a double that must be a sound int.
bool FitsInt(double v) { return std::isfinite(v) && v >= INT_MIN && v <= INT_MAX; }

}  // namespace

int GenerateDistortCoefficients(lvDistortJob *job) {
    const double *v = job->values;
    int n = job->valueCount;
    double w = job->sourceWidth, h = job->sourceHeight, *c = job->coefficients;
    std::memset(job->coefficients, 0, sizeof job->coefficients);
    if (n < 0 || (n > 0 && !v)) return ERR_WRONGUSAGE;
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return ERR_WRONGUSAGE;
    switch (job->kind) {
    case DISTORT_PERSPECTIVE: {
        // The affine fallback for fewer points is never asked for.
        if (n < 16) return ERR_WRONGUSAGE;
        double a[8][8] = {}, b[8] = {};
        for (int g = 0; g + 3 < n; g += 4) {
            double u = v[g], vv = v[g + 1], x = v[g + 2], y = v[g + 3];
            const double t1[8] = {x, y, 1, 0, 0, 0, -x * u, -y * u}, t2[8] = {0, 0, 0, x, y, 1, -x * vv, -y * vv};
            for (int r = 0; r < 8; r++) {
                for (int k = 0; k < 8; k++) a[r][k] += t1[r] * t1[k] + t2[r] * t2[k];
                b[r] += t1[r] * u + t2[r] * vv;
            }
        }
        if (!SolveGaussJordan(a, b)) return ERR_WRONGUSAGE;
        for (int i = 0; i < 8; i++) c[i] = b[i];
        c[8] = (c[6] * v[2] + c[7] * v[3] + 1) < 0 ? -1 : 1;
        job->coefficientCount = 9;
        return 0;
    }
    case DISTORT_ARC: {
        if (n < 1 || v[0] < 1e-6) return ERR_WRONGUSAGE;
        if (n >= 3 && v[2] < 1e-6) return ERR_WRONGUSAGE;
        c[0] = -kPi / 2 + (n >= 2 ? v[1] * kPi / 180 : 0);
        c[1] = v[0] * kPi / 180;
        double t = c[0] / kTwoPi;
        c[0] = (t - RoundHalfAway(t)) * kTwoPi;
        c[3] = h - 1;
        c[2] = w / c[1] + c[3] / 2;
        if (n == 3) {
            c[3] = c[3] * v[2] / c[2];
            c[2] = v[2];
        } else if (n >= 4) {
            c[3] = v[2] - v[3];
            c[2] = v[2];
        }
        c[4] = (w - 1) / 2;
        job->coefficientCount = 5;
        return 0;
    }
    case DISTORT_POLAR: {
        if (n == 3) return ERR_WRONGUSAGE;
        c[0] = n >= 1 ? v[0] : 0;
        c[1] = n >= 2 ? v[1] : 0;
        if (n >= 4) c[2] = v[2], c[3] = v[3];
        else c[2] = w / 2, c[3] = h / 2;
        c[4] = n >= 5 ? v[4] * kPi / 180 : -kPi;
        c[5] = n >= 6 ? v[5] * kPi / 180 : c[4];
        if (std::fabs(c[4] - c[5]) < 1e-6) c[5] += kTwoPi;
        if (c[0] < 1e-6) {
            if (std::fabs(c[0]) < 1e-6)
                c[0] = std::min({std::fabs(c[2]), std::fabs(c[3]), std::fabs(c[2] - w), std::fabs(c[3] - h)});
            if (std::fabs(c[0] + 1) < 1e-6) {
                double d2 = 0;
                const double corners[4][2] = {{0, 0}, {0, h}, {w, h}, {w, 0}};
                for (auto &p : corners)
                    d2 = std::max(d2, (c[2] - p[0]) * (c[2] - p[0]) + (c[3] - p[1]) * (c[3] - p[1]));
                c[0] = std::sqrt(d2);
            }
            if (c[0] < 1e-6) return ERR_WRONGUSAGE;
        }
        if (c[1] < -1e-6 || c[0] - c[1] < 1e-6) return ERR_WRONGUSAGE;
        c[6] = w / (c[5] - c[4]);
        c[7] = h / (c[0] - c[1]);
        job->coefficientCount = 8;
        return 0;
    }
    case DISTORT_BARREL: {
        if (n != 3 && n != 4 && n != 5 && n != 6 && n != 8 && n != 10) return ERR_WRONGUSAGE;
        double s = 2 / std::min(w, h);
        c[0] = v[0], c[1] = v[1], c[2] = v[2];
        c[3] = (n == 3 || n == 5) ? 1 - v[0] - v[1] - v[2] : v[3];
        c[0] *= s * s * s;
        c[1] *= s * s;
        c[2] *= s;
        if (n >= 8) {
            c[4] = v[4] * s * s * s, c[5] = v[5] * s * s, c[6] = v[6] * s, c[7] = v[7];
        } else {
            c[4] = c[0], c[5] = c[1], c[6] = c[2], c[7] = c[3];
        }
        if (n == 5) c[8] = v[3], c[9] = v[4];
        else if (n == 6) c[8] = v[4], c[9] = v[5];
        else if (n == 10) c[8] = v[8], c[9] = v[9];
        else c[8] = (w - 1) / 2, c[9] = (h - 1) / 2;
        job->coefficientCount = 10;
        return 0;
    }
    default: return ERR_WRONGUSAGE;
    }
}

int ComputeDistortGeometry(lvDistortJob *job) {
    job->error = 0;
    if (job->sourceWidth <= 0 || job->sourceHeight <= 0) return job->error = ERR_WRONGUSAGE;
    if (int rc = GenerateDistortCoefficients(job)) return job->error = rc;
    double *c = job->coefficients, w = job->sourceWidth, h = job->sourceHeight;
    if (job->kind == DISTORT_BARREL) {
        job->resultWidth = job->sourceWidth;
        job->resultHeight = job->sourceHeight;
        job->resultX = job->resultY = 0;
        return 0;
    }
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    auto add = [&](double x, double y) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    };
    if (job->kind == DISTORT_PERSPECTIVE) {
        double k = 1 / (c[0] * c[4] - c[3] * c[1]);
        double i0 = k * (c[4] - c[7] * c[5]), i1 = k * (c[7] * c[2] - c[1]), i2 = k * (c[1] * c[5] - c[4] * c[2]);
        double i3 = k * (c[6] * c[5] - c[3]), i4 = k * (c[0] - c[6] * c[2]), i5 = k * (c[3] * c[2] - c[0] * c[5]);
        double i6 = k * (c[3] * c[7] - c[6] * c[4]), i7 = k * (c[6] * c[1] - c[0] * c[7]);
        const double pts[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
        for (auto &p : pts) {
            double q = i6 * p[0] + i7 * p[1] + 1;
            if (std::fabs(q) <= 1e-6) q = 1;
            add((i0 * p[0] + i1 * p[1] + i2) / q, (i3 * p[0] + i4 * p[1] + i5) / q);
        }
    } else if (job->kind == DISTORT_ARC) {
        double a = c[0] - c[1] / 2, b = c[0] + c[1] / 2;
        for (double t : {a, b}) {
            add(c[2] * std::cos(t), c[2] * std::sin(t));
            add((c[2] - c[3]) * std::cos(t), (c[2] - c[3]) * std::sin(t));
        }
        // The extremes of the circle inside the arc (five steps cover a whole turn).
        double t = std::ceil(a / (kPi / 2)) * (kPi / 2);
        for (int steps = 0; t < b && steps < 5; t += kPi / 2, steps++) add(c[2] * std::cos(t), c[2] * std::sin(t));
        c[1] = kTwoPi * w / c[1];
        c[3] = h / c[3];
    } else {
        if (job->valueCount < 2) c[2] = c[3] = 0;
        add(c[2] - c[0], c[3] - c[0]);
        add(c[2] + c[0], c[3] + c[0]);
        c[7] = h / (c[0] - c[1]);
    }
    double rx = std::floor(minX - 0.5), ry = std::floor(minY - 0.5);
    double rw = std::ceil(maxX - rx + 0.5), rh = std::ceil(maxY - ry + 0.5);
    // Sizes that are not finite, not positive or beyond an int are refused
    // before anything is allocated.
    // (A little below the int limit, so that rows rounded up to whole words still fit.)
    if (!FitsInt(rx) || !FitsInt(ry) || !FitsInt(rw) || !FitsInt(rh) || rw <= 0 || rh <= 0 || rw > INT_MAX - 64 ||
        rh > INT_MAX - 64)
        return job->error = ERR_WRONGUSAGE;
    job->resultX = static_cast<int>(rx);
    job->resultY = static_cast<int>(ry);
    job->resultWidth = static_cast<int>(rw);
    job->resultHeight = static_cast<int>(rh);
    return 0;
}

int RunDistortion(lvDistortJob *job) {
    const double *c = job->coefficients;
    // Each band of result rows has its own filter state; with memory for only
    // one, the rows run on one thread.
    int workers = RowBandWorkersFor(job->resultHeight, int64_t(job->resultWidth) * 64);
    EwaFilter *filters = nullptr;
    if (job->smooth) {
        filters = static_cast<EwaFilter *>(AllocMemory(sizeof(EwaFilter) * static_cast<size_t>(workers), 1));
        if (!filters && workers > 1) filters = static_cast<EwaFilter *>(AllocMemory(sizeof(EwaFilter), 1)), workers = 1;
        if (!filters) return job->error = ERR_MEM;
        for (int k = 0; k < workers; k++) {
            EwaFilter *filter = filters + k;
            filter->job = job;
            filter->area = double(job->sourceWidth) * job->sourceHeight;
            for (int q = 0; q < 1024; q++) filter->weights[q] = std::exp(-q * 0.0027076061740622863);
            SetFilterEllipse(filter, 1, 0, 0, 1);
        }
    }
    double w = job->sourceWidth, h = job->sourceHeight;
    const bool fastRows = HasAvx2();
    // Every result pixel is worked out from the source alone and written to its own row.
    auto rows = [&](int first, int end, int worker) {
        EwaFilter *filter = filters ? filters + worker : nullptr;
        // The smooth perspective works out four pixels' points and ellipses at once.
        const bool four = fastRows && filter && job->resultBytes == 4 && job->kind == DISTORT_PERSPECTIVE;
        PerspectiveLanes lanes;
        // Smoothed points of the row waiting to be summed eight at a time.
        const bool eight = four && EwaEightFits(job);
        const bool nearestEight = !filter && NearestEightFits(job);
        const bool nearestFours = !filter && !nearestEight && FixedBlurRowBits() >= 256 && NearestFits(job);
        EwaPoint waiting[8];
        int waits = 0;
        auto sumWaiting = [&](int j) {
            double colours[8][4];
            if (SampleEwaEight(filter, waiting, waits, colours)) {
                for (int l = 0; l < waits; l++) WriteSmooth(job, waiting[l].i, j, colours[l]);
            } else {
                for (int l = 0; l < waits; l++) {
                    const EwaPoint &w = waiting[l];
                    filter->qa = w.qa, filter->qb = w.qb, filter->qc = w.qc, filter->vlimit = w.vlimit;
                    filter->uwidth = w.uwidth, filter->slope = w.slope;
                    if (!SampleEwaRows(filter, w.px, w.py, colours[l])) SampleEwa(filter, w.px, w.py, colours[l]);
                    WriteSmooth(job, w.i, j, colours[l]);
                }
            }
            waits = 0;
        };
        for (int j = first; j < end; j++) {
            // On AVX2 alone the row's whole eights go first, the rest one by one.
            const int whole = nearestFours ? job->resultWidth & ~7 : 0;
            if (whole) NearestPerspectiveRowAvx2(job, j, whole);
            for (int i = whole; i < job->resultWidth; i++) {
                if ((i & 7) == 0 && i + 8 <= job->resultWidth &&
                    ((eight && SmoothPerspectiveEight(job, filter, i, j)) ||
                     (nearestEight && (NearestPerspectiveEight(job, i, j), true)))) {
                    i += 7;
                    continue;
                }
                double dx = double(i) + job->resultX + 0.5, dy = double(j) + job->resultY + 0.5;
                double validity = 1, sx = 0, sy = 0, d[4] = {1, 0, 0, 1};
                const int lane = i & 3;
                if (four && lane == 0) PerspectiveFour(job, filter, i, j, &lanes);
                switch (job->kind) {
                case DISTORT_PERSPECTIVE: {
                    if (four) {
                        // Only the validity is worked out here; the point comes from the lanes.
                        double r = lanes.r[lane];
                        if (c[8] * r < 0) validity = 0;
                        double R = 2 * std::fabs(r);
                        if (std::fabs(c[6]) > std::fabs(c[7])) {
                            if (R < std::fabs(c[6])) validity = 0.5 - c[8] * r / c[6];
                        } else if (R < std::fabs(c[7])) {
                            validity = 0.5 - c[8] * r / c[7];
                        }
                        if (r == 0) validity = 0;
                        break;
                    }
                    double p = c[0] * dx + c[1] * dy + c[2], q = c[3] * dx + c[4] * dy + c[5], r = c[6] * dx + c[7] * dy + 1;
                    if (c[8] * r < 0) validity = 0;
                    double R = 2 * std::fabs(r);
                    if (std::fabs(c[6]) > std::fabs(c[7])) {
                        if (R < std::fabs(c[6])) validity = 0.5 - c[8] * r / c[6];
                    } else if (R < std::fabs(c[7])) {
                        validity = 0.5 - c[8] * r / c[7];
                    }
                    // On the horizon itself there is no source point.
                    if (r == 0) validity = 0;
                    if (validity > 0) {
                        sx = p / r, sy = q / r;
                        double r2 = r * r;
                        d[0] = (r * c[0] - p * c[6]) / r2, d[1] = (r * c[1] - p * c[7]) / r2;
                        d[2] = (r * c[3] - q * c[6]) / r2, d[3] = (r * c[4] - q * c[7]) / r2;
                    }
                    break;
                }
                case DISTORT_ARC: {
                    double a = (std::atan2(dy, dx) - c[0]) / kTwoPi;
                    a -= RoundHalfAway(a);
                    double r = std::hypot(dx, dy);
                    if (r > 1e-6) d[0] = c[1] / (kTwoPi * r), d[1] = 0, d[2] = 0, d[3] = c[3];
                    else d[0] = 2.0 * job->resultWidth, d[1] = 0, d[2] = 0, d[3] = c[3];
                    sx = a * c[1] + c[4] + 0.5;
                    sy = (c[2] - r) * c[3];
                    break;
                }
                case DISTORT_POLAR: {
                    double x = dx - c[2], y = dy - c[3];
                    double a = (std::atan2(x, y) - (c[4] + c[5]) / 2) / kTwoPi;
                    a = (a - RoundHalfAway(a)) * kTwoPi;
                    double r = std::hypot(x, y);
                    if (r > 1e-6) d[0] = c[6] / (kTwoPi * r), d[1] = 0, d[2] = 0, d[3] = c[7];
                    else d[0] = 2.0 * job->resultWidth, d[1] = 0, d[2] = 0, d[3] = c[7];
                    sx = w / 2 + a * c[6];
                    sy = (r - c[1]) * c[7];
                    break;
                }
                default: {
                    double x = dx - c[8], y = dy - c[9], r = std::sqrt(x * x + y * y);
                    if (r > 1e-6) {
                        double fx = ((c[0] * r + c[1]) * r + c[2]) * r + c[3];
                        double fy = ((c[4] * r + c[5]) * r + c[6]) * r + c[7];
                        double gx = ((3 * c[0] * r + 2 * c[1]) * r + c[2]) / r;
                        double gy = ((3 * c[4] * r + 2 * c[5]) * r + c[6]) / r;
                        sx = x * fx + c[8], sy = y * fy + c[9];
                        d[0] = gx * x * x + fx, d[1] = gx * x * y, d[2] = gy * x * y, d[3] = gy * y * y + fy;
                    } else {
                        sx = c[8], sy = c[9];
                        d[0] = c[3], d[1] = 0, d[2] = 0, d[3] = c[7];
                    }
                    break;
                }
                }
                if (four) sx = lanes.sx[lane], sy = lanes.sy[lane];
                else sx -= 0.5, sy -= 0.5;
                if (!std::isfinite(sx) || !std::isfinite(sy)) validity = 0;
                if (!(validity > 0)) {
                    if (job->resultPixels) ClearPixel(job, i, j);
                    continue;
                }
                bool smooth = filter && job->resultBytes == 4;
                if (smooth && four) {
                    filter->degenerate = (lanes.degenerate >> lane) & 1;
                    filter->tooWide = (lanes.tooWide >> lane) & 1;
                    filter->qa = lanes.qa[lane], filter->qb = lanes.qb[lane], filter->qc = lanes.qc[lane];
                    filter->ulimit = lanes.ulimit[lane], filter->vlimit = lanes.vlimit[lane];
                    filter->uwidth = lanes.uwidth[lane], filter->slope = lanes.slope[lane];
                    if (!filter->degenerate && !filter->tooWide &&
                        (sx + filter->ulimit < 0 || sx - filter->ulimit > w || sy + filter->vlimit < 0 ||
                         sy - filter->vlimit > h))
                        smooth = false;
                } else if (smooth) {
                    SetFilterEllipse(filter, d[0], d[1], d[2], d[3]);
                    if (!filter->degenerate && !filter->tooWide &&
                        (sx + filter->ulimit < 0 || sx - filter->ulimit > w || sy + filter->vlimit < 0 ||
                         sy - filter->vlimit > h))
                        smooth = false;
                }
                if (!smooth) {
                    WriteNearest(job, i, j, sx, sy);
                    continue;
                }
                double colour[4];
                if (eight && !filter->degenerate && !filter->tooWide) {
                    waiting[waits++] = {sx, sy, filter->qa, filter->qb, filter->qc, filter->vlimit, filter->uwidth,
                                        filter->slope, i};
                    if (waits == 8) sumWaiting(j);
                    continue;
                }
                if (filter->degenerate || filter->tooWide) SampleBilinear(job, sx, sy, colour);
                else if (!fastRows || !SampleEwaRows(filter, sx, sy, colour)) SampleEwa(filter, sx, sy, colour);
                WriteSmooth(job, i, j, colour);
            }
            if (waits) sumWaiting(j);
        }
    };
    if (workers > 1) ForRowBands(job->resultHeight, int64_t(job->resultWidth) * 64, rows, workers);
    else rows(0, job->resultHeight, 0);
    FreeMemory(filters);
    return 0;
}

int DistortImage(lvBitMapHandle *rgb, lvBitMapHandle *mask, lvBitMapHandle *alpha, lvBitMapHandle *chunky, int width,
                 int height, int kind, const double *values, int count, int smooth, int transparentPen,
                 lvDistortResult *out) {
    // Only what every given plane holds is read.
    for (lvBitMapHandle *b : {rgb, mask, alpha, chunky})
        if (b) width = std::min(width, b->width), height = std::min(height, b->height);
    lvDistortJob job{};
    job.kind = kind;
    job.valueCount = count;
    job.values = values;
    job.sourceWidth = width;
    job.sourceHeight = height;
    bool pens = !rgb && chunky;
    job.smooth = pens ? 0 : smooth;
    if (!rgb && !chunky) return ERR_WRONGUSAGE;
    if (int rc = ComputeDistortGeometry(&job)) return rc;
    int W = job.resultWidth, H = job.resultHeight;
    lvDistortResult r{};
    auto fail = [&](int code) {
        FreeBitmapHandle(r.rgb);
        FreeBitmapHandle(r.mask);
        FreeBitmapHandle(r.alpha);
        FreeBitmapHandle(r.chunky);
        return code;
    };
    if (pens) {
        if (!(r.chunky = AllocChunkyBitmap(W, H, 1))) return ERR_ALLOCCHUNKY;
        uint8_t *p;
        int rb;
        if (uintptr_t t = GetPlanePixels(r.chunky, &p, &rb, 1)) {
            std::memset(p, transparentPen >= 0 ? transparentPen & 0xFF : 0, static_cast<size_t>(rb) * H);
            ReleasePlanePixels(t);
        } else {
            return fail(ERR_LOCKBMAP);
        }
    } else {
        if (!(r.rgb = AllocRgbBitmap(W, H, 0, nullptr))) return ERR_BITMAP;
        if (mask || (!alpha && !job.smooth)) {
            if (!(r.mask = AllocMaskBitmap(r.rgb, W, H, 1, nullptr, 0))) return fail(ERR_ALLOCMASK);
        } else if (!(r.alpha = AllocAlphaBitmap(W, H, 1, nullptr, 0))) {
            return fail(ERR_ALLOCALPHA);
        }
    }
    int rc = 0;
    {
    lvScopedLock source(rgb, LOCK_READONLY), result(r.rgb, 0);
    if ((rgb && !source) || (r.rgb && !result)) rc = ERR_LOCKBMAP;
    if (!rc && rgb) {
        job.sourcePixels = source.lock.pixels;
        job.sourceRowLength = source.lock.rowLength;
        job.sourceFormat = source.lock.format;
        job.sourceBytes = source.lock.bytesPerPixel;
        job.resultPixels = result.lock.pixels;
        job.resultRowLength = result.lock.rowLength;
        job.resultFormat = result.lock.format;
        job.resultBytes = result.lock.bytesPerPixel;
    }
    uintptr_t tokens[4] = {};
    uint8_t *p = nullptr;
    int rb = 0;
    lvBitMapHandle *sourcePlane = pens ? chunky : alpha;
    if (!rc && sourcePlane) {
        if (!(tokens[0] = GetPlanePixels(sourcePlane, &p, &rb, 0))) rc = ERR_LOCKBMAP;
        job.sourcePlane = p, job.sourcePlaneRowBytes = rb;
        job.planeIsPens = pens;
    }
    if (!rc && mask && !pens) {
        if (!(tokens[1] = GetPlanePixels(mask, &p, &rb, 0))) rc = ERR_LOCKBMAP;
        job.sourceMask = p, job.sourceMaskRowBytes = rb;
    }
    lvBitMapHandle *resultPlane = pens ? r.chunky : r.alpha;
    if (!rc && resultPlane) {
        if (!(tokens[2] = GetPlanePixels(resultPlane, &p, &rb, 1))) rc = ERR_LOCKBMAP;
        job.resultPlane = p, job.resultPlaneRowBytes = rb;
    }
    if (!rc && r.mask) {
        if (!(tokens[3] = GetPlanePixels(r.mask, &p, &rb, 1))) rc = ERR_LOCKBMAP;
        job.resultMask = p, job.resultMaskRowBytes = rb;
    }
    if (!rc) rc = RunDistortion(&job);
    for (uintptr_t t : tokens)
        if (t) ReleasePlanePixels(t);
    }
    if (rc) return fail(rc);
    r.width = W;
    r.height = H;
    r.x = job.resultX;
    r.y = job.resultY;
    *out = r;
    return 0;
}
