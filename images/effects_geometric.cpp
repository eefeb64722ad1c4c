// effects_geometric.cpp - effects that move pixels (swirl, water ripple,
// pixelate) and the pixel kernels the transitions share with them: the swirl
// and ripple resamplers in their fade and blend modes, block pixelation,
// masked rectangle copies, the wave band copy and the threshold reveal.
//
// Sampling is nearest-neighbour; the swirl and ripple look their sines up in
// tables of 6300 entries built by adding 0.001 per step (the drift of that
// sum is part of the result) and take integer square roots.
#include "images/lveffects.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/lverrors.h"
#include "images/effects_blur.h"
#include "platform/lvplatform.h"
#include "raster/lvrowbands.h"

namespace {

const int kTableSize = 6300;
const double kRippleTwoPi = 6.28318530717959;

inline int MaskBit(const uint8_t *row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void SetMaskBit(uint8_t *row, int x, int on) {
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    if (on) row[x >> 3] |= bit;
    else row[x >> 3] &= static_cast<uint8_t>(~bit);
}

// ARGB of a source pixel: its colour, or a pen through the palette.
inline uint32_t SampleArgb(const lvKernelPlanes *p, int x, int y) {
    if (p->pixels) {
        uint32_t c = p->pixels[static_cast<size_t>(y) * p->rowLength + x];
        return p->format == PIXFMT_ARGB32 ? c : Pixel32ToArgb(p->format, c);
    }
    if (p->plane && p->palette) return p->palette[p->plane[static_cast<size_t>(y) * p->planeRowBytes + x]];
    return 0;
}
inline void StoreArgb(lvKernelPlanes *p, int x, int y, uint32_t argb) {
    p->pixels[static_cast<size_t>(y) * p->rowLength + x] = p->format == PIXFMT_ARGB32 ? argb : ArgbToPixel32(p->format, argb);
}

// Writes the target pixel (x, y) from the source point (u, v) in the mode asked.
void ApplyMode(const lvKernelPlanes *s, lvKernelPlanes *t, int x, int y, int u, int v, int value,
               const lvKernelBlend *blend) {
    if (!blend || (!blend->fade && !blend->second)) {
        if (t->pixels && s->pixels) t->pixels[static_cast<size_t>(y) * t->rowLength + x] = s->pixels[static_cast<size_t>(v) * s->rowLength + u];
        if (t->mask && s->mask) SetMaskBit(t->mask + static_cast<size_t>(y) * t->maskRowBytes, x, MaskBit(s->mask + static_cast<size_t>(v) * s->maskRowBytes, u));
        if (t->plane && s->plane) t->plane[static_cast<size_t>(y) * t->planeRowBytes + x] = s->plane[static_cast<size_t>(v) * s->planeRowBytes + u];
        return;
    }
    if (blend->fade) {
        const lvKernelPlanes *f = blend->fade;
        int a = f->plane[static_cast<size_t>(v) * f->planeRowBytes + u];
        uint8_t *ta = t->plane ? t->plane + static_cast<size_t>(y) * t->planeRowBytes + x : nullptr;
        if (a) {
            if (t->pixels) StoreArgb(t, x, y, SampleArgb(s, u, v));
            if (ta) *ta = static_cast<uint8_t>(a * (blend->reverse ? 255 - value : value) / 255);
        } else if (ta) {
            *ta = 0;
        }
        return;
    }
    uint32_t first = SampleArgb(s, u, v), second = SampleArgb(blend->second, u, v), out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int a = (first >> shift) & 0xFF, b = (second >> shift) & 0xFF;
        int c = b + (((a - b) * value) >> 8);
        out |= uint32_t(c & 0xFF) << shift;
    }
    if (t->pixels) StoreArgb(t, x, y, out);
}

// ApplyMode's fade mode for the common planes (colour words in and out, the fade read
// from a byte plane), with the rows and the level of each fade byte worked out once a
// frame instead of once a pixel. Same bytes as ApplyMode.
struct FadeWriter {
    const uint32_t *source = nullptr;
    size_t sourceRow = 0;
    const uint8_t *fade = nullptr;
    size_t fadeRow = 0;
    uint32_t *pixels = nullptr;  // the target row's, or null
    uint8_t *alpha = nullptr;    // the target alpha row's, or null
    uint8_t levels[256];

    // False where ApplyMode must serve the planes.
    bool Make(const lvKernelPlanes *s, const lvKernelPlanes *t, const lvKernelBlend *blend, int value) {
        if (!blend || !blend->fade || blend->second || !blend->fade->plane || !s->pixels || s->format != PIXFMT_ARGB32 ||
            (t->pixels && t->format != PIXFMT_ARGB32))
            return false;
        source = s->pixels, sourceRow = static_cast<size_t>(s->rowLength);
        fade = blend->fade->plane, fadeRow = static_cast<size_t>(blend->fade->planeRowBytes);
        int v = blend->reverse ? 255 - value : value;
        for (int a = 0; a < 256; a++) levels[a] = static_cast<uint8_t>(a * v / 255);
        return true;
    }
    void Row(lvKernelPlanes *t, int y) {
        pixels = t->pixels ? t->pixels + static_cast<size_t>(y) * t->rowLength : nullptr;
        alpha = t->plane ? t->plane + static_cast<size_t>(y) * t->planeRowBytes : nullptr;
    }
    void Put(int x, int u, int v) {
        int a = fade[static_cast<size_t>(v) * fadeRow + u];
        if (a && pixels) pixels[x] = source[static_cast<size_t>(v) * sourceRow + u];
        if (alpha) alpha[x] = levels[a];
    }
    // The one value of every fade byte of the W x H plane, or -1 where they differ (an
    // opaque picture's plane holds one value: its pixels then need no fade byte read).
    // A row is of one value where each byte equals the next: one memcmp of the row with
    // itself a byte on (a byte at a time, the look at a full-HD plane each frame was a
    // tenth of the strudel's time, on the caller's thread alone).
    int Uniform(int W, int H) const {
        const uint8_t first = fade[0];
        for (int y = 0; y < H; y++) {
            const uint8_t *row = fade + static_cast<size_t>(y) * fadeRow;
            if (row[0] != first || (W > 1 && std::memcmp(row, row + 1, static_cast<size_t>(W) - 1) != 0)) return -1;
        }
        return first;
    }
    // Row y of the target from every column's source point at once (the writer
    // itself unchanged, so that bands on several workers share it).
    void PutRow(lvKernelPlanes *t, int y, const int32_t *us, const int32_t *vs, int W) const {
        uint32_t *pr = t->pixels ? t->pixels + static_cast<size_t>(y) * t->rowLength : nullptr;
        uint8_t *ar = t->plane ? t->plane + static_cast<size_t>(y) * t->planeRowBytes : nullptr;
        for (int x = 0; x < W; x++) {
            const size_t at = static_cast<size_t>(vs[x]) * fadeRow + us[x];
            const int a = fade[at];
            if (a && pr) pr[x] = source[static_cast<size_t>(vs[x]) * sourceRow + us[x]];
            if (ar) ar[x] = levels[a];
        }
    }
};

// Copies rows of colour words in bands: each band of an effect then finds part of
// what it reads in its own core's cache, not all of it just written by the caller's.
void CopyWordsInBands(uint32_t *to, const uint32_t *from, int rowLength, int height) {
    const size_t row = static_cast<size_t>(rowLength);
    ForRowBands(height, int64_t(rowLength), [&](int first, int end, int) {
        std::memcpy(to + first * row, from + first * row, (end - first) * row * sizeof(uint32_t));
    });
}

// Private copies of the planes, so that resampling in place reads the old picture.
// words false: the colour words' block is made but left for the caller to fill.
struct PlaneCopies {
    lvKernelPlanes planes{};
    void *blocks[3] = {};
    ~PlaneCopies() {
        for (void *b : blocks) FreeMemory(b);
    }
    bool Make(const lvKernelPlanes &from, bool words = true) {
        planes = from;
        size_t h = static_cast<size_t>(from.height);
        if (from.pixels) {
            size_t n = static_cast<size_t>(from.rowLength) * h * 4;
            if (!(blocks[0] = AllocMemory(n, 0))) return false;
            planes.pixels = static_cast<uint32_t *>(blocks[0]);
            if (words) CopyWordsInBands(planes.pixels, from.pixels, from.rowLength, from.height);
        }
        if (from.mask) {
            size_t n = static_cast<size_t>(from.maskRowBytes) * h;
            if (!(blocks[1] = AllocMemory(n, 0))) return false;
            std::memcpy(blocks[1], from.mask, n);
            planes.mask = static_cast<uint8_t *>(blocks[1]);
        }
        if (from.plane) {
            size_t n = static_cast<size_t>(from.planeRowBytes) * h;
            if (!(blocks[2] = AllocMemory(n, 0))) return false;
            std::memcpy(blocks[2], from.plane, n);
            planes.plane = static_cast<uint8_t *>(blocks[2]);
        }
        return true;
    }
};

// The planes of an effect reached for writing; the size is the smallest of
// the given size and every plane's.
struct ReachedPlanes {
    lvScopedLock lock;
    uintptr_t maskToken = 0, planeToken = 0;
    lvKernelPlanes planes{};
    int error = 0;
    ReachedPlanes(lvBitMapHandle *rgb, lvBitMapHandle *mask, lvBitMapHandle *plane, int width, int height)
        : lock(rgb, 0) {
        planes.width = width;
        planes.height = height;
        planes.transparentPen = -1;
        if (rgb) {
            if (!lock) {
                error = ERR_LOCKBMAP;
                return;
            }
            if (lock.lock.bytesPerPixel == 4) {
                planes.pixels = reinterpret_cast<uint32_t *>(lock.lock.pixels);
                planes.rowLength = lock.lock.rowLength;
                planes.format = lock.lock.format;
            }
            planes.width = std::min(planes.width, rgb->width);
            planes.height = std::min(planes.height, rgb->height);
        }
        if (mask) {
            if (!(maskToken = GetPlanePixels(mask, &planes.mask, &planes.maskRowBytes, 1))) {
                error = ERR_LOCKBMAP;
                return;
            }
            planes.width = std::min(planes.width, mask->width);
            planes.height = std::min(planes.height, mask->height);
        }
        if (plane) {
            if (!(planeToken = GetPlanePixels(plane, &planes.plane, &planes.planeRowBytes, 1))) {
                error = ERR_LOCKBMAP;
                return;
            }
            planes.width = std::min(planes.width, plane->width);
            planes.height = std::min(planes.height, plane->height);
        }
    }
    ~ReachedPlanes() {
        if (maskToken) ReleasePlanePixels(maskToken);
        if (planeToken) ReleasePlanePixels(planeToken);
    }
};

// The swirl's frame of reference: centre, radius and the stretch of the shorter axis.
struct SwirlFrame {
    double cx, cy, R, sx = 1, sy = 1, B;
    int value;
    SwirlFrame(int W, int H, int step) : cx(W / 2.0), cy(H / 2.0), R(std::max(cx, cy)) {
        if (H >= W) sx = double(H) / W;
        else sy = double(W) / H;
        double angle = step >= 360 ? 720 - step : step;
        B = angle * 0.017453292519943295;
        // Steps past a whole run (which the transitions never ask for) keep the
        // fade level within a byte's reach: the blend multiplies by it.
        value = static_cast<int>(std::clamp<int64_t>(int64_t(step) * 255 / 720, -255, 255));
    }
    // The table index of the turn at integer distance r.
    int TurnIndex(int r) const {
        double f = 1 - r / R, a = f * f * B, index = a / 0.001;
        // Clamped before it becomes an int: far outside the circle the turn grows past
        // what an int holds.
        if (!(index > 0)) return 0;
        return index >= kTableSize - 1 ? kTableSize - 1 : static_cast<int>(index);
    }
    // The source point of (x, y) turned by (sn, cs), clamped to the picture.
    void Source(int W, int H, int x, int y, double sn, double cs, int *u, int *v) const {
        double dx = (x - cx) * sx, dy = (y - cy) * sy;
        // One of the scales is always 1, and dividing by 1 changes nothing.
        double ru = cs * dx - sn * dy, rv = sn * dx + cs * dy;
        double fu = cx + (sx == 1 ? ru : ru / sx), fv = cy + (sy == 1 ? rv : rv / sy);
        *u = fu <= 0 ? 0 : (fu >= W - 1 ? W - 1 : static_cast<int>(fu));
        *v = fv <= 0 ? 0 : (fv >= H - 1 ? H - 1 : static_cast<int>(fv));
    }
};

// The ripple's frame: phase, amplitude and fade value of a step (-1: as given).
struct RippleFrame {
    double ph, amplitude;
    int value = 0;
    RippleFrame(int step, int steps, double amp, int phase) : ph(phase), amplitude(amp) {
        if (step != -1) {
            ph = step;
            amplitude *= step <= steps ? double(step) : 2.0 * steps - step;
            value = steps > 0 ? static_cast<int>(std::clamp<int64_t>(int64_t(step) * 255 / (2 * int64_t(steps)), -255, 255))
                              : 0;
        }
    }
    // The displacement factor of a pixel at integer distance r.
    double Shift(int r, int wavelength, int radius, const double *sines) const {
        double m = double(r) / wavelength * kRippleTwoPi - ph;
        // Whole turns added or taken away until the angle lies in 0 .. 2 pi, both ends
        // included: a ring a whole number of wavelengths out reads the sine just below
        // 2 pi, as the table has it, not the one at 0.
        if (m < 0) {
            m += std::ceil(-m / kRippleTwoPi) * kRippleTwoPi;
        } else if (m > kRippleTwoPi) {
            m -= std::floor(m / kRippleTwoPi) * kRippleTwoPi;
            if (m <= 0) m += kRippleTwoPi;
        }
        int i = std::clamp(static_cast<int>(m / 0.001), 0, kTableSize - 1);
        double u = amplitude * sines[i] * double(radius - r) / radius;
        if (r != 0) u *= double(wavelength) / r;
        return u;
    }
};

// The clamped source point of (x, y) moved by u from the centre.
inline void RippleSource(int W, int H, int x, int y, double u, int centreX, int centreY, int *su, int *sv) {
    double fu = u * (x - centreX) + x, fv = u * (y - centreY) + y;
    *su = fu <= 0 ? 0 : (fu >= W - 1 ? W - 1 : static_cast<int>(fu));
    *sv = fv <= 0 ? 0 : (fv >= H - 1 ? H - 1 : static_cast<int>(fv));
}

}  // namespace

int IntSqrt(int64_t n) {
    if (n < 0) return -1;
    int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
    while (r * r > n) r--;
    while ((r + 1) * (r + 1) <= n) r++;
    return static_cast<int>(r);
}

void BuildSinCosTables(double *sines, double *cosines) {
    double a = 0;
    for (int i = 0; i < kTableSize; i++) {
        if (sines) sines[i] = std::sin(a);
        if (cosines) cosines[i] = std::cos(a);
        a += 0.001;
    }
}

namespace {

// The turn of every whole distance below R, (sine, cosine) pairs: 2 x (int(R) + 1) doubles.
size_t SwirlTurnCount(const SwirlFrame &f) { return static_cast<size_t>(f.R) + 1; }

void SwirlTurn(const SwirlFrame &f, int step, const double *sines, const double *cosines, int r, double *sn,
               double *cs) {
    if (step >= 0) {
        int i = f.TurnIndex(r);
        *sn = sines[i];
        *cs = cosines[i];
    } else {
        double g = 1 - r / f.R, a = g * g * f.B;
        *sn = std::sin(a);
        *cs = std::cos(a);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Lanes within 2^-30 of a whole number (none unless asked).
__attribute__((target("avx2"))) inline __m256d NearWhole(__m256d v, bool asked) {
    if (!asked) return _mm256_setzero_pd();
    __m256d off = _mm256_sub_pd(v, _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    off = _mm256_andnot_pd(_mm256_set1_pd(-0.0), off);
    return _mm256_cmp_pd(off, _mm256_set1_pd(1.0 / (1 << 30)), _CMP_LT_OQ);
}

typedef int32_t lvInt4 __attribute__((vector_size(16)));
typedef int32_t lvInt8 __attribute__((vector_size(32)));

// The floor square roots of the lanes of n (below 2^30) from their single-precision
// estimates r, corrected by one either way (a lane's comparison is -1 where it holds).
template <class V, class M> __attribute__((target("avx2"))) inline M FloorRoots(M estimate, M n) {
    V r = reinterpret_cast<V>(estimate), whole = reinterpret_cast<V>(n);
    r += r * r > whole;
    r -= (r + 1) * (r + 1) <= whole;
    return reinterpret_cast<M>(r);
}

// The turned offsets of row y, four pixels at a time, by the very operations of
// SwirlFrame::Source and SwirlRows (products and sums apart, the same order):
// ru and rv at every column below end (a whole step of four), and inside all ones
// where the pixel lies in the swirl (0 where it keeps its place). dxs holds
// (x - cx) x sx for every column; the distance's integer square root is taken in
// single precision and corrected by one either way, exact below 2^30. Column x and
// column W - x lie at the same distance: past the middle the turns (sine, cosine) are
// those kept in sns and css for the columns before it (which have spare places before
// their start).
__attribute__((target("avx2"))) void SwirlTurnsAvx2(const SwirlFrame &f, int W, int end, int y, const double *dxs,
                                                    const double *turns, double *ru, double *rv, double *inside,
                                                    double *sns, double *css) {
    const double dyv = (y - f.cy) * f.sy, dy2v = dyv * dyv;
    const __m256d dy = _mm256_set1_pd(dyv), dy2 = _mm256_set1_pd(dy2v), R2 = _mm256_set1_pd(f.R * f.R);
    const int half = (W / 2 + 4) & ~3;
    for (int x = 0; x < end; x += 4) {
        __m256d dx = _mm256_loadu_pd(dxs + x);
        __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), dy2);
        __m256d in = _mm256_cmp_pd(d2, R2, _CMP_LT_OQ);
        _mm256_storeu_pd(inside + x, in);
        if (!_mm256_movemask_pd(in)) continue;
        __m256d sn, cs;
        if (x >= half) {
            // Columns W - x - 3 .. W - x, reversed: the same distances.
            sn = _mm256_permute4x64_pd(_mm256_loadu_pd(sns + W - x - 3), _MM_SHUFFLE(0, 1, 2, 3));
            cs = _mm256_permute4x64_pd(_mm256_loadu_pd(css + W - x - 3), _MM_SHUFFLE(0, 1, 2, 3));
        } else {
            // n = trunc(d2) (below R^2 inside; 0 outside), r = floor(sqrt(n)).
            __m128i n = _mm256_cvttpd_epi32(_mm256_and_pd(d2, in));
            __m128i r = FloorRoots<lvInt4>(_mm_cvttps_epi32(_mm_sqrt_ps(_mm_cvtepi32_ps(n))), n);
            // Each lane's sine and cosine sit side by side at turns + 2r: four plain loads of
            // the pairs, sorted into the sines and the cosines (the gathers cost more).
            alignas(16) int32_t at[4];
            _mm_store_si128(reinterpret_cast<__m128i *>(at), _mm_add_epi32(r, r));
            const __m256d even = _mm256_set_m128d(_mm_loadu_pd(turns + at[2]), _mm_loadu_pd(turns + at[0]));
            const __m256d odd = _mm256_set_m128d(_mm_loadu_pd(turns + at[3]), _mm_loadu_pd(turns + at[1]));
            sn = _mm256_unpacklo_pd(even, odd);
            cs = _mm256_unpackhi_pd(even, odd);
            _mm256_storeu_pd(sns + x, sn);
            _mm256_storeu_pd(css + x, cs);
        }
        _mm256_storeu_pd(ru + x, _mm256_sub_pd(_mm256_mul_pd(cs, dx), _mm256_mul_pd(sn, dy)));
        _mm256_storeu_pd(rv + x, _mm256_add_pd(_mm256_mul_pd(sn, dx), _mm256_mul_pd(cs, dy)));
    }
}

// The source points of a row from its turned offsets: us[x] = -1 where the pixel
// keeps its place. mirror: the row is the one turned about the centre from that of
// the offsets, (x, y) -> (W - x, H - y): its distances are the same and every
// offset exactly negated (x - cx and y - cy are negated exactly, and so are the
// products and sums of negated terms), so column x takes the negated offsets of
// column W - x, which the offsets hold for x from 0 to W (and spare places before
// their start).
__attribute__((target("avx2"))) void SwirlPlaceAvx2(const SwirlFrame &f, int W, int H, const double *ru,
                                                    const double *rv, const double *inside, bool mirror, int32_t *us,
                                                    int32_t *vs) {
    const __m256d cx = _mm256_set1_pd(f.cx), cy = _mm256_set1_pd(f.cy), sx = _mm256_set1_pd(f.sx),
                  sy = _mm256_set1_pd(f.sy), zero = _mm256_setzero_pd(), sign = _mm256_set1_pd(-0.0);
    const __m256d lastU = _mm256_set1_pd(W - 1), lastV = _mm256_set1_pd(H - 1);
    const bool divideU = f.sx != 1, divideV = f.sy != 1;
    const __m256d invX = _mm256_set1_pd(1 / f.sx), invY = _mm256_set1_pd(1 / f.sy);
    for (int x = 0; x < W; x += 4) {
        __m256d in, u0, v0;
        if (mirror) {
            // Columns W - x - 3 .. W - x, reversed.
            const int at = W - x - 3;
            in = _mm256_permute4x64_pd(_mm256_loadu_pd(inside + at), _MM_SHUFFLE(0, 1, 2, 3));
            if (!_mm256_movemask_pd(in)) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(us + x), _mm_set1_epi32(-1));
                continue;
            }
            u0 = _mm256_xor_pd(_mm256_permute4x64_pd(_mm256_loadu_pd(ru + at), _MM_SHUFFLE(0, 1, 2, 3)), sign);
            v0 = _mm256_xor_pd(_mm256_permute4x64_pd(_mm256_loadu_pd(rv + at), _MM_SHUFFLE(0, 1, 2, 3)), sign);
        } else {
            in = _mm256_loadu_pd(inside + x);
            if (!_mm256_movemask_pd(in)) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(us + x), _mm_set1_epi32(-1));
                continue;
            }
            u0 = _mm256_loadu_pd(ru + x);
            v0 = _mm256_loadu_pd(rv + x);
        }
        // Lanes outside may hold anything: their point is never used.
        u0 = _mm256_and_pd(u0, in);
        v0 = _mm256_and_pd(v0, in);
        // The quotient by the stretch through its reciprocal is within an ulp or two of the
        // divided one; only a point that falls so near a whole number (where truncation and
        // the clamps decide) that the two might part is divided.
        __m256d fu = divideU ? _mm256_add_pd(cx, _mm256_mul_pd(u0, invX)) : _mm256_add_pd(cx, u0);
        __m256d fv = divideV ? _mm256_add_pd(cy, _mm256_mul_pd(v0, invY)) : _mm256_add_pd(cy, v0);
        __m256d near = _mm256_or_pd(NearWhole(fu, divideU), NearWhole(fv, divideV));
        if (_mm256_movemask_pd(_mm256_and_pd(near, in))) {
            if (divideU) fu = _mm256_add_pd(cx, _mm256_div_pd(u0, sx));
            if (divideV) fv = _mm256_add_pd(cy, _mm256_div_pd(v0, sy));
        }
        // fu <= 0 gives 0, fu >= W - 1 gives W - 1, and truncation between.
        __m128i u = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(fu, zero), lastU));
        __m128i v = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(fv, zero), lastV));
        __m128i keep = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(_mm256_castpd_si256(in), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(us + x),
                         _mm_or_si128(_mm_and_si128(keep, u), _mm_andnot_si128(keep, _mm_set1_epi32(-1))));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(vs + x), v);
    }
}

// Colour words of the row from their source points, eight at a time; points
// outside the swirl are left as they are, or, given own (the source row of the same
// place), take its words: a lane's gather starts from them, and a piece with no
// point inside is a plain copy.
__attribute__((target("avx2"))) void SwirlWordsAvx2(uint32_t *out, const uint32_t *source, int rowLength,
                                                    const uint32_t *own, const int32_t *us, const int32_t *vs, int W) {
    const __m256i row = _mm256_set1_epi32(rowLength), none = _mm256_set1_epi32(-1);
    int x = 0;
    for (; x + 8 <= W; x += 8) {
        __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(us + x));
        __m256i in = _mm256_xor_si256(_mm256_cmpeq_epi32(u, none), none);
        __m256i start = own ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(own + x)) : _mm256_setzero_si256();
        if (_mm256_testz_si256(in, in)) {
            if (own) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), start);
            continue;
        }
        __m256i v = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(vs + x)), in);
        // The words by plain loads (the gather costs more): a lane outside reads the first
        // word and keeps its start.
        alignas(32) int32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(at), _mm256_add_epi32(_mm256_mullo_epi32(v, row), _mm256_and_si256(u, in)));
        const int32_t *from = reinterpret_cast<const int32_t *>(source);
        __m256i px = _mm256_blendv_epi8(start,
                                        _mm256_setr_epi32(from[at[0]], from[at[1]], from[at[2]], from[at[3]], from[at[4]],
                                                          from[at[5]], from[at[6]], from[at[7]]),
                                        in);
        if (own) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), px);
        else _mm256_maskstore_epi32(reinterpret_cast<int *>(out + x), in, px);
    }
    for (; x < W; x++)
        if (us[x] >= 0) out[x] = source[static_cast<size_t>(vs[x]) * rowLength + us[x]];
        else if (own) out[x] = own[x];
}

// The same three steps eight points (sixteen words) at a time, on AVX-512 machines.
// GCC 12 takes the undefined lanes that some of its AVX-512 intrinsics start from
// for uninitialised reads.
#define LV_SWIRL_AVX512 "avx512f,avx512vl"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

__attribute__((target(LV_SWIRL_AVX512))) inline __mmask8 NearWhole512(__m512d v, bool asked) {
    if (!asked) return 0;
    __m512d off = _mm512_sub_pd(v, _mm512_roundscale_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    off = _mm512_castsi512_pd(_mm512_andnot_si512(_mm512_castpd_si512(_mm512_set1_pd(-0.0)), _mm512_castpd_si512(off)));
    return _mm512_cmp_pd_mask(off, _mm512_set1_pd(1.0 / (1 << 30)), _CMP_LT_OQ);
}

__attribute__((target(LV_SWIRL_AVX512))) void SwirlTurnsAvx512(const SwirlFrame &f, int W, int end, int y,
                                                                const double *dxs, const double *turns, double *ru,
                                                                double *rv, double *inside, double *sns,
                                                                double *css) {
    const double dyv = (y - f.cy) * f.sy, dy2v = dyv * dyv;
    const __m512d dy = _mm512_set1_pd(dyv), dy2 = _mm512_set1_pd(dy2v), R2 = _mm512_set1_pd(f.R * f.R),
                  zero = _mm512_setzero_pd();
    const __m512i reverse = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    const int half = (W / 2 + 8) & ~7;
    for (int x = 0; x < end; x += 8) {
        __m512d dx = _mm512_loadu_pd(dxs + x);
        __m512d d2 = _mm512_add_pd(_mm512_mul_pd(dx, dx), dy2);
        __mmask8 in = _mm512_cmp_pd_mask(d2, R2, _CMP_LT_OQ);
        _mm512_storeu_pd(inside + x, _mm512_castsi512_pd(_mm512_maskz_set1_epi64(in, -1)));
        if (!in) continue;
        __m512d sn, cs;
        if (x >= half) {
            sn = _mm512_permutexvar_pd(reverse, _mm512_loadu_pd(sns + W - x - 7));
            cs = _mm512_permutexvar_pd(reverse, _mm512_loadu_pd(css + W - x - 7));
        } else {
            __m256i n = _mm512_cvttpd_epi32(_mm512_maskz_mov_pd(in, d2));
            __m256i r = FloorRoots<lvInt8>(_mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(n))), n);
            __m256i at = _mm256_add_epi32(r, r);
            sn = _mm512_mask_i32gather_pd(zero, in, at, turns, 8);
            cs = _mm512_mask_i32gather_pd(zero, in, at, turns + 1, 8);
            _mm512_storeu_pd(sns + x, sn);
            _mm512_storeu_pd(css + x, cs);
        }
        _mm512_storeu_pd(ru + x, _mm512_sub_pd(_mm512_mul_pd(cs, dx), _mm512_mul_pd(sn, dy)));
        _mm512_storeu_pd(rv + x, _mm512_add_pd(_mm512_mul_pd(sn, dx), _mm512_mul_pd(cs, dy)));
    }
}

__attribute__((target(LV_SWIRL_AVX512))) void SwirlPlaceAvx512(const SwirlFrame &f, int W, int H, const double *ru,
                                                                const double *rv, const double *inside, bool mirror,
                                                                int32_t *us, int32_t *vs) {
    const __m512d cx = _mm512_set1_pd(f.cx), cy = _mm512_set1_pd(f.cy), sx = _mm512_set1_pd(f.sx),
                  sy = _mm512_set1_pd(f.sy), zero = _mm512_setzero_pd();
    const __m512i sign = _mm512_set1_epi64(INT64_MIN), reverse = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    const __m512d lastU = _mm512_set1_pd(W - 1), lastV = _mm512_set1_pd(H - 1);
    const bool divideU = f.sx != 1, divideV = f.sy != 1;
    const __m512d invX = _mm512_set1_pd(1 / f.sx), invY = _mm512_set1_pd(1 / f.sy);
    const __m256i none = _mm256_set1_epi32(-1);
    for (int x = 0; x < W; x += 8) {
        __m512i in64, u64, v64;
        if (mirror) {
            const int at = W - x - 7;  // columns W - x - 7 .. W - x, reversed
            in64 = _mm512_permutexvar_epi64(reverse, _mm512_loadu_si512(inside + at));
            u64 = _mm512_xor_si512(_mm512_permutexvar_epi64(reverse, _mm512_loadu_si512(ru + at)), sign);
            v64 = _mm512_xor_si512(_mm512_permutexvar_epi64(reverse, _mm512_loadu_si512(rv + at)), sign);
        } else {
            in64 = _mm512_loadu_si512(inside + x);
            u64 = _mm512_loadu_si512(ru + x);
            v64 = _mm512_loadu_si512(rv + x);
        }
        const __mmask8 in = _mm512_test_epi64_mask(in64, in64);
        if (!in) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(us + x), none);
            continue;
        }
        __m512d u0 = _mm512_maskz_mov_pd(in, _mm512_castsi512_pd(u64));
        __m512d v0 = _mm512_maskz_mov_pd(in, _mm512_castsi512_pd(v64));
        __m512d fu = divideU ? _mm512_add_pd(cx, _mm512_mul_pd(u0, invX)) : _mm512_add_pd(cx, u0);
        __m512d fv = divideV ? _mm512_add_pd(cy, _mm512_mul_pd(v0, invY)) : _mm512_add_pd(cy, v0);
        if ((NearWhole512(fu, divideU) | NearWhole512(fv, divideV)) & in) {
            if (divideU) fu = _mm512_add_pd(cx, _mm512_div_pd(u0, sx));
            if (divideV) fv = _mm512_add_pd(cy, _mm512_div_pd(v0, sy));
        }
        __m256i u = _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(fu, zero), lastU));
        __m256i v = _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(fv, zero), lastV));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(us + x), _mm256_mask_blend_epi32(in, none, u));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(vs + x), v);
    }
}

__attribute__((target(LV_SWIRL_AVX512))) void SwirlWordsAvx512(uint32_t *out, const uint32_t *source,
                                                                int rowLength, const uint32_t *own, const int32_t *us,
                                                                const int32_t *vs, int W) {
    const __m512i row = _mm512_set1_epi32(rowLength), none = _mm512_set1_epi32(-1);
    int x = 0;
    for (; x + 16 <= W; x += 16) {
        __m512i u = _mm512_loadu_si512(us + x);
        __mmask16 in = _mm512_cmpneq_epi32_mask(u, none);
        __m512i start = own ? _mm512_loadu_si512(own + x) : _mm512_setzero_si512();
        if (!in) {
            if (own) _mm512_storeu_si512(out + x, start);
            continue;
        }
        __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_loadu_si512(vs + x), row), u);
        __m512i px = _mm512_mask_i32gather_epi32(start, in, at, source, 4);
        if (own) _mm512_storeu_si512(out + x, px);
        else _mm512_mask_storeu_epi32(out + x, in, px);
    }
    SwirlWordsAvx2(out + x, source, rowLength, own ? own + x : nullptr, us + x, vs + x, W - x);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The same three steps a point at a time, on machines without the vectors (and past a
// cap of them): with the row pairs, the columns about the middle and the colour words
// of a row's outside taken straight, a 1920x1080 strudel on two cores held under 40
// frames/s worked out pixel by pixel. The turns: column x at or past half takes the
// turn of column W - x, worked out before it; inside holds 1 where the pixel lies in
// the swirl, 0 where it keeps its place.
void SwirlTurnsPlain(const SwirlFrame &f, int W, int end, int y, const double *dxs, const double *turns, double *ru,
                     double *rv, double *inside, double *sns, double *css) {
    const double dy = (y - f.cy) * f.sy, dy2 = dy * dy, R2 = f.R * f.R;
    const int half = W / 2 + 1;
    for (int x = 0; x < end; x++) {
        const double dx = dxs[x], d2 = dx * dx + dy2;
        inside[x] = d2 < R2 ? 1 : 0;
        if (!(d2 < R2)) continue;
        double sn, cs;
        if (x >= half) {
            sn = sns[W - x], cs = css[W - x];
        } else {
            const int r = IntSqrt(static_cast<int64_t>(d2));
            sn = sns[x] = turns[2 * r], cs = css[x] = turns[2 * r + 1];
        }
        ru[x] = cs * dx - sn * dy;
        rv[x] = sn * dx + cs * dy;
    }
}

void SwirlPlacePlain(const SwirlFrame &f, int W, int H, const double *ru, const double *rv, const double *inside,
                     bool mirror, int32_t *us, int32_t *vs) {
    for (int x = 0; x < W; x++) {
        const int at = mirror ? W - x : x;
        if (inside[at] == 0) {
            us[x] = -1;
            continue;
        }
        const double u0 = mirror ? -ru[at] : ru[at], v0 = mirror ? -rv[at] : rv[at];
        const double fu = f.cx + (f.sx == 1 ? u0 : u0 / f.sx), fv = f.cy + (f.sy == 1 ? v0 : v0 / f.sy);
        us[x] = fu <= 0 ? 0 : (fu >= W - 1 ? W - 1 : static_cast<int>(fu));
        vs[x] = fv <= 0 ? 0 : (fv >= H - 1 ? H - 1 : static_cast<int>(fv));
    }
}

void SwirlWordsPlain(uint32_t *out, const uint32_t *source, int rowLength, const uint32_t *own, const int32_t *us,
                     const int32_t *vs, int W) {
    for (int x = 0; x < W; x++)
        if (us[x] >= 0) out[x] = source[static_cast<size_t>(vs[x]) * rowLength + us[x]];
        else if (own) out[x] = own[x];
}

// A swirl row's three steps on the widest vectors the machine runs (the cap of the
// blur's rows rules them too, so that tests compare every width), or a point at a time.
struct SwirlSteps {
    void (*turns)(const SwirlFrame &, int, int, int, const double *, const double *, double *, double *, double *,
                  double *, double *);
    void (*place)(const SwirlFrame &, int, int, const double *, const double *, const double *, bool, int32_t *,
                  int32_t *);
    void (*words)(uint32_t *, const uint32_t *, int, const uint32_t *, const int32_t *, const int32_t *, int);
};

SwirlSteps PickSwirlSteps() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    const int bits = FixedBlurRowBits();
    if (bits >= 512) return {SwirlTurnsAvx512, SwirlPlaceAvx512, SwirlWordsAvx512};
    if (bits >= 256) return {SwirlTurnsAvx2, SwirlPlaceAvx2, SwirlWordsAvx2};
#endif
    return {SwirlTurnsPlain, SwirlPlacePlain, SwirlWordsPlain};
}

// An in-place swirl's colour words on several workers, in chunks of row pairs (pair g:
// rows g and H - g) that keep to one worker: the worker that copies a chunk's rows
// aside swirls them too, so the rows it reads in the picture (written by it in the
// last call) and those it writes there stay in its core's cache; split in bands, each
// went to whichever worker came, and a row could cross between cores three times a
// call where now it crosses once (to the workers that gather from it). On two threads
// of a loaded machine the swirl of 640x480 took a quarter longer split in bands.
const int kMaxSwirlChunkWorkers = 8;

template <class F>
void SwirlInPlaceChunks(const uint32_t *picture, uint32_t *copy, int rowLength, int H, int pairs, int64_t pairWork,
                        int used, int workers, const F &swirlPairs) {
    // Four chunks a worker even out cores that other work slows down.
    const int chunks = std::min(pairs, 4 * used);
    std::atomic<bool> taken[4 * kMaxSwirlChunkWorkers];
    int owner[4 * kMaxSwirlChunkWorkers];
    const size_t row = static_cast<size_t>(rowLength);
    auto open = [&] {
        for (int c = 0; c < chunks; c++) taken[c].store(false, std::memory_order_relaxed);
    };
    // An untaken chunk, the worker's own first (by owner, or else those meant for it:
    // neighbouring chunks); -1 when none is left.
    auto take = [&](int worker, bool byOwner) {
        for (int pass = 0; pass < 2; pass++)
            for (int c = 0; c < chunks; c++) {
                const bool own = byOwner ? owner[c] == worker : c * used / chunks == worker;
                if ((pass == 0 && !own) || taken[c].load(std::memory_order_relaxed)) continue;
                if (!taken[c].exchange(true, std::memory_order_relaxed)) return c;
            }
        return -1;
    };
    // The rows of chunk c's pairs.
    auto rows = [&](int c, const auto &onRow) {
        const int first = int(int64_t(c) * pairs / chunks), end = int(int64_t(c + 1) * pairs / chunks);
        for (int g = first; g < end; g++) {
            onRow(g);
            if (g > 0 && H - g > g) onRow(H - g);
        }
    };
    const int64_t chunkWork = pairWork * pairs / chunks;
    open();
    ForRowBands(chunks, chunkWork, [&](int first, int end, int worker) {
        for (int k = first; k < end; k++) {
            const int c = take(worker, false);
            if (c < 0) return;
            owner[c] = worker;
            rows(c, [&](int y) { std::memcpy(copy + y * row, picture + y * row, row * sizeof(uint32_t)); });
        }
    });
    open();
    ForRowBands(chunks, chunkWork, [&](int first, int end, int worker) {
        for (int k = first; k < end; k++) {
            const int c = take(worker, true);
            if (c < 0) return;
            swirlPairs(int(int64_t(c) * pairs / chunks), int(int64_t(c + 1) * pairs / chunks), worker);
        }
    }, workers);
}

// The swirl with the turns of each distance worked out beforehand (turns may be
// null: then once a pixel). Each target row is written by one band of rows;
// the source is never written, unless fill: then the target holds the source's
// pixels, and the source's colour words are copied from it here first (its other
// planes already copied). inPlace: the target holds the source's pixels, so those
// that keep their place need no writing.
void SwirlRows(const lvKernelPlanes *source, lvKernelPlanes *target, int step, const double *sines,
               const double *cosines, const lvKernelBlend *blend, double *turns, bool inPlace = false,
               bool fill = false) {
    int W = target->width, H = target->height;
    SwirlFrame f(W, H, step);
    const double R2 = f.R * f.R;
    const int reach = turns ? static_cast<int>(SwirlTurnCount(f)) : 0;
    for (int r = 0; r < reach; r++) SwirlTurn(f, step, sines, cosines, r, &turns[2 * r], &turns[2 * r + 1]);
    // Plain copies (no fade, no second picture) of colour words, mask bits and bytes.
    const bool plain = !blend || (!blend->fade && !blend->second);
    const bool words = plain && target->pixels && source->pixels;
    const bool bits = plain && target->mask && source->mask;
    const bool bytes = plain && target->plane && source->plane;
    // Plain copies take their points four or eight at a time where the distances stay
    // below 2^30 and the words' offsets fit 31 bits, two rows at once: row y and row
    // H - y, turned about the centre, share their distances and turns (and the
    // second's offsets are the first's negated), so only the first's are worked out.
    const SwirlSteps simd = PickSwirlSteps();
    const size_t padded = (static_cast<size_t>(W) + 8) & ~size_t(7), spare = 8;
    const size_t perWorker = 5 * (spare + padded) * sizeof(double) + 2 * padded * sizeof(int32_t);
    const int workers = RowBandWorkers();
    // The fade (the transitions' mode) takes the same points as the plain copies: worked
    // out per pixel it held a 1920x1080 strudel under 60 frames/s on two cores.
    FadeWriter fader;
    const bool faded = !plain && !inPlace && fader.Make(source, target, blend, f.value);
    const bool wordsFit = int64_t(source->rowLength) * H < (int64_t(1) << 31);
    // A fade of one level copies the colour words as the plain swirl does, or none.
    const int uniform = faded && simd.words && wordsFit ? fader.Uniform(W, H) : -1;
    double *dxs = nullptr;
    if ((plain || faded) && turns && simd.turns && R2 < double(1 << 30) && (!words || wordsFit) &&
        (dxs = static_cast<double *>(AllocMemory(padded * sizeof(double) + perWorker * workers, 0))))
        for (size_t x = 0; x < padded; x++) dxs[x] = (double(x) - f.cx) * f.sx;
    // Outside the swirl a pixel keeps its own place; then the row's words, bits and bytes.
    // The colour words take the outside pixels from the source's row itself (a straight
    // copy beside the gathers); the fade's levels and the bits and bytes want every
    // point: filled in one at a time, on a fifth of a full-HD frame's pixels it was a
    // ninth of the strudel's time.
    auto emit = [&](int y, int32_t *us, int32_t *vs) {
        const uint32_t *own = inPlace || !source->pixels ? nullptr : source->pixels + static_cast<size_t>(y) * source->rowLength;
        if (!inPlace && ((faded && uniform < 0) || bits || bytes))
            for (int x = 0; x < W; x++)
                if (us[x] < 0) us[x] = x, vs[x] = y;
        if (faded && uniform >= 0) {
            if (uniform && target->pixels)
                simd.words(target->pixels + static_cast<size_t>(y) * target->rowLength, source->pixels,
                           source->rowLength, own, us, vs, W);
            if (target->plane)
                std::memset(target->plane + static_cast<size_t>(y) * target->planeRowBytes, fader.levels[uniform], W);
            return;
        }
        if (faded) return fader.PutRow(target, y, us, vs, W);
        if (words)
            simd.words(target->pixels + static_cast<size_t>(y) * target->rowLength, source->pixels,
                       source->rowLength, own, us, vs, W);
        uint8_t *mr = bits ? target->mask + static_cast<size_t>(y) * target->maskRowBytes : nullptr;
        uint8_t *br = bytes ? target->plane + static_cast<size_t>(y) * target->planeRowBytes : nullptr;
        if (mr || br)
            for (int x = 0; x < W; x++) {
                if (us[x] < 0) continue;
                int u = us[x], v = vs[x];
                if (mr) SetMaskBit(mr, x, MaskBit(source->mask + static_cast<size_t>(v) * source->maskRowBytes, u));
                if (br) br[x] = source->plane[static_cast<size_t>(v) * source->planeRowBytes + u];
            }
    };
    // Pair g: rows g and H - g (row 0 alone; the middle row of an even height alone).
    const int pairs = dxs ? H / 2 + 1 : H;
    const int64_t pairWork = int64_t(W) * (dxs ? 32 : 16);
    // Pairs [first, end) with a worker's scratch.
    auto swirlPairs = [&](int first, int end, int worker) {
        char *mine = reinterpret_cast<char *>(dxs + padded) + perWorker * static_cast<size_t>(worker);
        // Offsets, inside flags, sines and cosines, each with spare places before it.
        double *ru = reinterpret_cast<double *>(mine), *rv = ru + spare + padded, *in = rv + spare + padded;
        double *sns = in + spare + padded, *css = sns + spare + padded;
        int32_t *us = reinterpret_cast<int32_t *>(css + spare + padded), *vs = us + padded;
        std::memset(ru, 0, 5 * (spare + padded) * sizeof(double));
        ru += spare, rv += spare, in += spare, sns += spare, css += spare;
        for (int g = first; g < end; g++) {
            simd.turns(f, W, static_cast<int>(padded), g, dxs, turns, ru, rv, in, sns, css);
            simd.place(f, W, H, ru, rv, in, false, us, vs);
            emit(g, us, vs);
            if (g > 0 && H - g > g) {
                simd.place(f, W, H, ru, rv, in, true, us, vs);
                emit(H - g, us, vs);
            }
        }
    };
    uint32_t *copy = fill && words ? source->pixels : nullptr;
    const int used = std::min(workers, RowBandWorkersFor(pairs, pairWork));
    if (copy && dxs && used > 1 && used <= kMaxSwirlChunkWorkers) {
        SwirlInPlaceChunks(target->pixels, copy, source->rowLength, H, pairs, pairWork, used, workers, swirlPairs);
        FreeMemory(dxs);
        return;
    }
    if (copy) CopyWordsInBands(copy, target->pixels, source->rowLength, H);
    ForRowBands(pairs, pairWork, [&](int first, int end, int worker) {
        if (dxs) return swirlPairs(first, end, worker);
        for (int y = first; y < end; y++) {
            uint32_t *pr = words ? target->pixels + static_cast<size_t>(y) * target->rowLength : nullptr;
            uint8_t *mr = bits ? target->mask + static_cast<size_t>(y) * target->maskRowBytes : nullptr;
            uint8_t *br = bytes ? target->plane + static_cast<size_t>(y) * target->planeRowBytes : nullptr;
            for (int x = 0; x < W; x++) {
                double dx = (x - f.cx) * f.sx, dy = (y - f.cy) * f.sy, d2 = dx * dx + dy * dy;
                int u = x, v = y;
                if (d2 < R2) {
                    int r = IntSqrt(static_cast<int64_t>(d2));
                    double sn, cs;
                    if (r < reach) sn = turns[2 * r], cs = turns[2 * r + 1];
                    else SwirlTurn(f, step, sines, cosines, r, &sn, &cs);
                    f.Source(W, H, x, y, sn, cs, &u, &v);
                }
                if (!plain) {
                    ApplyMode(source, target, x, y, u, v, f.value, blend);
                    continue;
                }
                if (pr) pr[x] = source->pixels[static_cast<size_t>(v) * source->rowLength + u];
                if (mr) SetMaskBit(mr, x, MaskBit(source->mask + static_cast<size_t>(v) * source->maskRowBytes, u));
                if (br) br[x] = source->plane[static_cast<size_t>(v) * source->planeRowBytes + u];
            }
        }
    }, dxs ? workers : 0);
    FreeMemory(dxs);
}

}  // namespace

void SwirlKernel(const lvKernelPlanes *source, lvKernelPlanes *target, int step, const double *sines,
                 const double *cosines, const lvKernelBlend *blend) {
    int W = target->width, H = target->height;
    if (W <= 0 || H <= 0) return;
    SwirlFrame f(W, H, step);
    // Without memory for the turns each pixel works its own out: the same values.
    double *turns = static_cast<double *>(AllocMemory(sizeof(double) * 2 * SwirlTurnCount(f), 0));
    SwirlRows(source, target, step, sines, cosines, blend, turns);
    FreeMemory(turns);
}

void RippleKernel(const lvKernelPlanes *source, lvKernelPlanes *target, int step, int steps, int wavelength,
                  double amplitude, int phase, int centreX, int centreY, const int *distances, const double *sines,
                  const lvKernelBlend *blend) {
    int W = target->width, H = target->height;
    int radius = std::max(centreX, centreY);
    if (W <= 0 || H <= 0 || radius <= 0) return;  // no ring to move anything by
    if (wavelength < 1) wavelength = 1;
    RippleFrame f(step, steps, amplitude, phase);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double u = f.Shift(distances[static_cast<size_t>(y) * W + x], wavelength, radius, sines);
            int su, sv;
            RippleSource(W, H, x, y, u, centreX, centreY, &su, &sv);
            ApplyMode(source, target, x, y, su, sv, f.value, blend);
        }
}

bool RippleQuadrantSize(int width, int height, int centreX, int centreY, int *quadrantWidth, int *quadrantHeight,
                        int *maxDistance) {
    int qw = std::max(centreX, width - 1 - centreX) + 1, qh = std::max(centreY, height - 1 - centreY) + 1;
    if (width <= 0 || height <= 0 || qw <= 0 || qh <= 0) return false;
    int far = IntSqrt(int64_t(qw - 1) * (qw - 1) + int64_t(qh - 1) * (qh - 1));
    if (far > 0xFFFF) return false;
    *quadrantWidth = qw, *quadrantHeight = qh, *maxDistance = far;
    return true;
}

void BuildRippleDistances(uint16_t *distances, int quadrantWidth, int quadrantHeight) {
    for (int y = 0; y < quadrantHeight; y++)
        for (int x = 0; x < quadrantWidth; x++)
            distances[static_cast<size_t>(y) * quadrantWidth + x] =
                static_cast<uint16_t>(IntSqrt(int64_t(x) * x + int64_t(y) * y));
}

namespace {

// The source points of columns x0 .. x0 + n - 1 of ripple row y (row: the row's
// distances in the quadrant table, shifts: the displacement of each distance).
void RipplePoints(int W, int H, int y, int centreX, int centreY, const uint16_t *row, const double *shifts, int x0,
                  int n, int32_t *su, int32_t *sv) {
    for (int k = 0; k < n; k++) {
        const int x = x0 + k;
        RippleSource(W, H, x, y, shifts[row[std::abs(x - centreX)]], centreX, centreY, &su[k], &sv[k]);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same four at a time, by RippleSource's very operations (a product, then a sum: no
// fused step), its clamps as a max and a min before the truncation.
__attribute__((target("avx2"))) void RipplePointsAvx2(int W, int H, int y, int centreX, int centreY,
                                                      const uint16_t *row, const double *shifts, int x0, int n,
                                                      int32_t *su, int32_t *sv) {
    const __m256d zero = _mm256_setzero_pd(), lastU = _mm256_set1_pd(W - 1), lastV = _mm256_set1_pd(H - 1);
    const __m256d dy = _mm256_set1_pd(double(y - centreY)), ys = _mm256_set1_pd(double(y));
    const __m256d cx = _mm256_set1_pd(double(centreX)), steps = _mm256_setr_pd(0, 1, 2, 3);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const int x = x0 + k;
        const __m256d u = _mm256_setr_pd(shifts[row[std::abs(x - centreX)]], shifts[row[std::abs(x + 1 - centreX)]],
                                         shifts[row[std::abs(x + 2 - centreX)]], shifts[row[std::abs(x + 3 - centreX)]]);
        const __m256d xs = _mm256_add_pd(_mm256_set1_pd(double(x)), steps);
        const __m256d fu = _mm256_add_pd(_mm256_mul_pd(u, _mm256_sub_pd(xs, cx)), xs);
        const __m256d fv = _mm256_add_pd(_mm256_mul_pd(u, dy), ys);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(su + k),
                         _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(fu, zero), lastU)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sv + k),
                         _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(fv, zero), lastV)));
    }
    RipplePoints(W, H, y, centreX, centreY, row, shifts, x0 + k, n - k, su + k, sv + k);
}
#endif

typedef void (*lvRipplePointsFn)(int, int, int, int, int, const uint16_t *, const double *, int, int, int32_t *,
                                 int32_t *);

lvRipplePointsFn PickRipplePoints() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (FixedBlurRowBits() >= 256) return RipplePointsAvx2;
#endif
    return RipplePoints;
}

}  // namespace

void RippleKernelTabled(const lvKernelPlanes *source, lvKernelPlanes *target, int step, int steps, int wavelength,
                        double amplitude, int phase, int centreX, int centreY, const uint16_t *distances,
                        int quadrantWidth, int maxDistance, const double *sines, double *shifts,
                        const lvKernelBlend *blend) {
    int W = target->width, H = target->height;
    int radius = std::max(centreX, centreY);
    if (W <= 0 || H <= 0 || radius <= 0) return;
    if (wavelength < 1) wavelength = 1;
    RippleFrame f(step, steps, amplitude, phase);
    // A pixel's displacement depends only on its distance: once per distance.
    for (int r = 0; r <= maxDistance; r++) shifts[r] = f.Shift(r, wavelength, radius, sines);
    FadeWriter shared;
    const bool faded = shared.Make(source, target, blend, f.value);
    // A fade plane of one value (an opaque picture's): no fade byte read per pixel.
    const int uniform = faded ? shared.Uniform(W, H) : -1;
    // Each target row is written by its own band, from the source alone: on two cores a
    // 1920x1080 ripple on one thread held the water transitions under 60 frames/s.
    const lvRipplePointsFn points = PickRipplePoints();
    ForRowBands(H, int64_t(W) * 4, [&](int first, int end, int) {
        FadeWriter fast = shared;
        // The points of a row's columns, a piece at a time.
        const int kPiece = 256;
        int32_t us[kPiece], vs[kPiece];
        for (int y = first; y < end; y++) {
            const uint16_t *row = distances + static_cast<size_t>(std::abs(y - centreY)) * quadrantWidth;
            fast.Row(target, y);
            if (uniform >= 0 && fast.alpha) std::memset(fast.alpha, fast.levels[uniform], W);
            if (uniform >= 0 && (!uniform || !fast.pixels)) continue;
            for (int x0 = 0; x0 < W; x0 += kPiece) {
                const int n = std::min(kPiece, W - x0);
                points(W, H, y, centreX, centreY, row, shifts, x0, n, us, vs);
                if (uniform >= 0) {
                    for (int k = 0; k < n; k++)
                        fast.pixels[x0 + k] = fast.source[static_cast<size_t>(vs[k]) * fast.sourceRow + us[k]];
                } else if (faded) {
                    for (int k = 0; k < n; k++) fast.Put(x0 + k, us[k], vs[k]);
                } else {
                    for (int k = 0; k < n; k++) ApplyMode(source, target, x0 + k, y, us[k], vs[k], f.value, blend);
                }
            }
        }
    });
}

bool BuildSwirlDistances(uint16_t *distances, int width, int height, int *maxDistance) {
    if (width <= 0 || height <= 0) return false;
    SwirlFrame f(width, height, 0);
    if (f.R > 0xFFFE) return false;
    int far = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            double dx = (x - f.cx) * f.sx, dy = (y - f.cy) * f.sy, d2 = dx * dx + dy * dy;
            uint16_t r = kSwirlOutside;
            if (d2 < f.R * f.R) {
                r = static_cast<uint16_t>(IntSqrt(static_cast<int64_t>(d2)));
                far = std::max(far, static_cast<int>(r));
            }
            distances[static_cast<size_t>(y) * width + x] = r;
        }
    *maxDistance = far;
    return true;
}

void SwirlKernelTabled(const lvKernelPlanes *source, lvKernelPlanes *target, int step, const uint16_t *distances,
                       int maxDistance, const double *sines, const double *cosines, double *rows,
                       const lvKernelBlend *blend) {
    int W = target->width, H = target->height;
    if (W <= 0 || H <= 0 || step < 0) return;
    SwirlFrame f(W, H, step);
    // The turn depends only on the distance: one (sine, cosine) pair per distance.
    for (int r = 0; r <= maxDistance; r++) {
        int i = f.TurnIndex(r);
        rows[2 * r] = sines[i];
        rows[2 * r + 1] = cosines[i];
    }
    FadeWriter fast;
    bool faded = fast.Make(source, target, blend, f.value);
    for (int y = 0; y < H; y++) {
        const uint16_t *row = distances + static_cast<size_t>(y) * W;
        if (faded) {
            fast.Row(target, y);
            for (int x = 0; x < W; x++) {
                int u = x, v = y;
                if (row[x] != kSwirlOutside) f.Source(W, H, x, y, rows[2 * row[x]], rows[2 * row[x] + 1], &u, &v);
                fast.Put(x, u, v);
            }
            continue;
        }
        for (int x = 0; x < W; x++) {
            int u = x, v = y;
            if (row[x] != kSwirlOutside) f.Source(W, H, x, y, rows[2 * row[x]], rows[2 * row[x] + 1], &u, &v);
            ApplyMode(source, target, x, y, u, v, f.value, blend);
        }
    }
}

int SwirlImage(lvBitMapHandle *rgb, lvBitMapHandle *mask, lvBitMapHandle *plane, int width, int height,
               int degrees) {
    int step = std::clamp(degrees, -359, 359);
    // The sine tables are the same for every call: made once.
    static const struct SinCos {
        double t[2 * kTableSize];
        SinCos() { BuildSinCosTables(t, t + kTableSize); }
    } tables;
    double *turns = nullptr;
    int rc = 0;
    {
        ReachedPlanes reached(rgb, mask, plane, width, height);
        PlaneCopies copies;
        if (reached.error) rc = reached.error;
        else if (reached.planes.width > 0 && reached.planes.height > 0) {
            SwirlFrame f(reached.planes.width, reached.planes.height, step);
            turns = static_cast<double *>(AllocMemory(sizeof(double) * 2 * SwirlTurnCount(f), 0));
            // The swirl copies the colour words itself, split as it reads them.
            if (!turns || !copies.Make(reached.planes, false)) rc = ERR_MEM;
            else
                SwirlRows(&copies.planes, &reached.planes, step, tables.t, tables.t + kTableSize, nullptr, turns, true,
                          true);
        }
    }
    FreeMemory(turns);
    return rc;
}

int WaterRippleImage(lvBitMapHandle *rgb, lvBitMapHandle *mask, lvBitMapHandle *plane, int width, int height,
                     int wavelength, int amplitude, int phase, double centreX, double centreY) {
    if (width <= 0 || height <= 0) return 0;
    double fx = centreX > 0 ? std::min(centreX, 1.0) : 0, fy = centreY > 0 ? std::min(centreY, 1.0) : 0;
    if (wavelength < 1) wavelength = 1;
    int cx = static_cast<int>(width * fx), cy = static_cast<int>(height * fy);
    if (std::max(cx, cy) == 0) return 0;  // radius 0: nothing moves
    size_t n = static_cast<size_t>(width) * height;
    int *distances = static_cast<int *>(AllocMemory(n * sizeof(int), 0));
    double *sines = distances ? static_cast<double *>(AllocMemory(sizeof(double) * kTableSize, 0)) : nullptr;
    int rc = 0;
    if (!sines) rc = ERR_MEM;
    else {
        BuildSinCosTables(sines, nullptr);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                distances[static_cast<size_t>(y) * width + x] =
                    IntSqrt(int64_t(x - cx) * (x - cx) + int64_t(y - cy) * (y - cy));
        ReachedPlanes reached(rgb, mask, plane, width, height);
        PlaneCopies copies;
        if (reached.error) rc = reached.error;
        else if (reached.planes.width == width && reached.planes.height == height) {
            if (!copies.Make(reached.planes)) rc = ERR_MEM;
            else RippleKernel(&copies.planes, &reached.planes, -1, 0, wavelength, amplitude, phase, cx, cy, distances,
                              sines, nullptr);
        }
    }
    FreeMemory(sines);
    FreeMemory(distances);
    return rc;
}

void PixelateKernel(const lvKernelPlanes *source, lvKernelPlanes *target, int n) {
    int W = target->width, H = target->height;
    if (n < 1) return;
    bool pens = !source->pixels && source->plane && source->palette;
    for (int by = 0; by < H; by += n)
        for (int bx = 0; bx < W; bx += n) {
            int bw = std::min(n, W - bx), bh = std::min(n, H - by);
            bool clear = false;
            if (source->mask && !MaskBit(source->mask + static_cast<size_t>(by) * source->maskRowBytes, bx)) clear = true;
            int alpha = 255;
            if (source->pixels && source->plane) {
                alpha = source->plane[static_cast<size_t>(by) * source->planeRowBytes + bx];
                if (!alpha) clear = true;
            }
            if (pens && source->plane[static_cast<size_t>(by) * source->planeRowBytes + bx] == source->transparentPen)
                clear = true;
            uint32_t colour = SampleArgb(source, bx, by);
            for (int y = by; y < by + bh; y++) {
                uint8_t *mrow = target->mask ? target->mask + static_cast<size_t>(y) * target->maskRowBytes : nullptr;
                uint8_t *arow = target->plane ? target->plane + static_cast<size_t>(y) * target->planeRowBytes : nullptr;
                for (int x = bx; x < bx + bw; x++) {
                    if (mrow) SetMaskBit(mrow, x, !clear);
                    if (arow) arow[x] = clear ? 0 : static_cast<uint8_t>(alpha);
                    if (!clear && target->pixels) StoreArgb(target, x, y, colour);
                }
            }
        }
}

void PixelatePens(const lvKernelPlanes *source, lvKernelPlanes *target, int n) {
    int W = target->width, H = target->height;
    if (n < 1 || !source->plane || !target->plane) return;
    for (int by = 0; by < H; by += n)
        for (int bx = 0; bx < W; bx += n) {
            int bw = std::min(n, W - bx), bh = std::min(n, H - by);
            int pen = source->plane[static_cast<size_t>(by) * source->planeRowBytes + bx];
            bool transparent = pen == source->transparentPen;
            for (int y = by; y < by + bh; y++)
                for (int x = bx; x < bx + bw; x++) {
                    if (transparent) {
                        if (target->mask) SetMaskBit(target->mask + static_cast<size_t>(y) * target->maskRowBytes, x, 0);
                    } else {
                        target->plane[static_cast<size_t>(y) * target->planeRowBytes + x] = static_cast<uint8_t>(pen);
                    }
                }
        }
}

int PixelateImage(lvBitMapHandle *rgb, lvBitMapHandle *mask, lvBitMapHandle *plane, int width, int height,
                  int blockSize, const uint32_t *palette, int transparentPen) {
    if (blockSize <= 1) return 0;
    ReachedPlanes reached(rgb, mask, plane, width, height);
    if (reached.error) return reached.error;
    lvKernelPlanes &p = reached.planes;
    if (p.width <= 0 || p.height <= 0) return 0;
    p.palette = rgb ? nullptr : palette;
    p.transparentPen = transparentPen;
    // A block as large as the picture takes the top-left colour over all of
    // it, also when the picture is not square.
    int n = std::min(blockSize, std::max(p.width, p.height));
    // Each block reads only its own top-left pixel before writing itself, so
    // the picture serves as its own source.
    if (!rgb && plane) PixelatePens(&p, &p, n);
    else PixelateKernel(&p, &p, n);
    return 0;
}

int CopyPixelRect(const lvKernelPlanes *s, lvKernelPlanes *t, int sx, int sy, int width, int height, int tx, int ty) {
    bool pens = !s->pixels && s->plane && s->palette;
    for (int j = 0; j < height; j++) {
        int y = sy + j, v = ty + j;
        const uint8_t *smask = s->mask ? s->mask + static_cast<size_t>(y) * s->maskRowBytes : nullptr;
        uint8_t *tmask = t->mask ? t->mask + static_cast<size_t>(v) * t->maskRowBytes : nullptr;
        uint8_t *talpha = t->plane ? t->plane + static_cast<size_t>(v) * t->planeRowBytes : nullptr;
        for (int i = 0; i < width; i++) {
            int x = sx + i, u = tx + i;
            if (smask) {
                int on = MaskBit(smask, x);
                if (on) StoreArgb(t, u, v, SampleArgb(s, x, y));
                if (tmask) SetMaskBit(tmask, u, on);
            } else if (pens) {
                int pen = s->plane[static_cast<size_t>(y) * s->planeRowBytes + x];
                bool on = pen != s->transparentPen;
                if (on) StoreArgb(t, u, v, s->palette[pen]);
                if (tmask) SetMaskBit(tmask, u, on);
            } else if (s->plane && s->pixels) {
                int a = s->plane[static_cast<size_t>(y) * s->planeRowBytes + x];
                if (a) StoreArgb(t, u, v, SampleArgb(s, x, y));
                if (talpha) talpha[u] = static_cast<uint8_t>(a);
            } else if (s->pixels) {
                StoreArgb(t, u, v, SampleArgb(s, x, y));
            }
        }
    }
    return 1;
}

int CopyPenRect(const lvKernelPlanes *s, lvKernelPlanes *t, int sx, int sy, int width, int height, int tx, int ty) {
    if (!s->plane || !t->plane) return 0;
    for (int j = 0; j < height; j++) {
        const uint8_t *src = s->plane + static_cast<size_t>(sy + j) * s->planeRowBytes;
        uint8_t *dst = t->plane + static_cast<size_t>(ty + j) * t->planeRowBytes;
        uint8_t *tmask = t->mask ? t->mask + static_cast<size_t>(ty + j) * t->maskRowBytes : nullptr;
        for (int i = 0; i < width; i++) {
            int pen = src[sx + i];
            bool on = pen != s->transparentPen;
            if (on) dst[tx + i] = static_cast<uint8_t>(pen);
            if (tmask) SetMaskBit(tmask, tx + i, on);
        }
    }
    return 1;
}

void WaveBandCopy(const lvKernelPlanes *source, lvKernelPlanes *target, lvWaveBand *band) {
    band->copied = 0;
    band->firstCopied = -100000;
    band->recordedEnd = band->bandEnd;
    int length = band->length;
    if (length <= 0 || !band->offset) return;
    int limit = band->vertical ? target->width : target->height;
    int first = band->bandEnd - length + 1;
    for (int j = 0; j < length; j++) {
        int i = first + j;
        double shift = band->offset[j] / (6.283185307179586 / length);
        if (!(std::fabs(shift) < 1e9)) continue;
        int64_t src = int64_t(band->bandEnd) - length + static_cast<int64_t>(shift) + length;
        if (i < 0 || i >= limit || src < 0 || src >= limit) continue;
        int s = static_cast<int>(src);
        bool penTarget = !target->pixels;
        if (band->vertical) {
            if (penTarget) CopyPenRect(source, target, s, 0, 1, target->height, i, 0);
            else CopyPixelRect(source, target, s, 0, 1, target->height, i, 0);
        } else {
            if (penTarget) CopyPenRect(source, target, 0, s, target->width, 1, 0, i);
            else CopyPixelRect(source, target, 0, s, target->width, 1, 0, i);
        }
        if (band->copied++ == 0) band->firstCopied = i;
    }
}

void ThresholdRevealKernel(uint8_t *target, int targetRowBytes, const uint8_t *source, int sourceRowBytes,
                           const uint8_t *noise, int noiseRowBytes, int width, int height, int threshold, int invert,
                           int eightBit) {
    for (int y = 0; y < height; y++) {
        uint8_t *t = target + static_cast<size_t>(y) * targetRowBytes;
        const uint8_t *s = source ? source + static_cast<size_t>(y) * sourceRowBytes : nullptr;
        const uint8_t *n = noise + static_cast<size_t>(y) * noiseRowBytes;
        int x = 0;
        if (!eightBit) {
            // Whole mask bytes: eight tests make the byte, the source's bits cut it.
            for (; x + 8 <= width; x += 8) {
                unsigned shown = 0;
                for (int i = 0; i < 8; i++) shown = (shown << 1) | unsigned(invert ? n[x + i] >= threshold : n[x + i] < threshold);
                t[x >> 3] = static_cast<uint8_t>(s ? shown & s[x >> 3] : shown);
            }
        }
        for (; x < width; x++) {
            bool hidden = invert ? n[x] < threshold : n[x] >= threshold;
            if (eightBit) t[x] = hidden ? 0 : (s ? s[x] : 255);
            else SetMaskBit(t, x, hidden ? 0 : (s ? MaskBit(s, x) : 1));
        }
    }
}
