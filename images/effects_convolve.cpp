// effects_convolve.cpp - Gaussian-weighted convolutions (blur, emboss, edge,
// sharpen) of a 32-bit RGB bitmap and of an 8-bit plane, in place, and the soft
// shadow masks built from a picture's silhouette.
//
// Each pass reads a padded copy of its source (edges repeated) and writes the
// result straight back. Sums are formed in double, term by term in kernel
// order, so the results do not depend on how the loops are vectorised: the
// passes walk whole rows with a row of accumulators, which the compiler turns
// into packed arithmetic. On AVX2 machines the blur's rows go through a fixed-
// point sum that yields the same bytes (images/effects_blur.cpp).
#include "images/lveffects.h"
#include "base/lvcpu.h"
#include "images/effects_blur.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/lverrors.h"
#include "platform/lvplatform.h"
#include "raster/lvplanes.h"
#include "raster/lvrowbands.h"

namespace {

const double kSqrt2Pi = 2.5066282746310002;
const double kTwoPi = 6.283185307179586;
const double kEpsilon = 1e-10;
// Past this width the automatic widths stop searching (a sigma that large
// cannot come from the callers; it keeps a direct call finite).
const int kWidthSearchLimit = 1 << 16;

// Memory for a padded copy of n elements of size bytes, null when the size
// overflows or cannot be had.
void *AllocElements(size_t count, size_t rows, size_t size) {
    if (count == 0 || rows == 0) return nullptr;
    if (count > SIZE_MAX / rows || count * rows > SIZE_MAX / size) return nullptr;
    return AllocMemory(count * rows * size, 0);
}

// Rows of the padded copy are rounded up to four elements.
size_t PaddedStride(int width, int w) { return (static_cast<size_t>(width) + static_cast<size_t>(w) + 3) & ~size_t(3); }

// Rows of the edge-padded picture (w / 2 extra rows and columns before it,
// the rest after, edges repeated), held as floats (exact for bytes) so that
// the passes only widen them to double. A pass keeps the w rows it reads in a
// ring: padded row r lives in slot r % count. Colour rows have three floats a
// pixel: blue, green and red (from ARGB).
struct PaddedRing {
    float *data = nullptr;
    size_t stride = 0;  // floats a row
    int count = 0;      // rows in the ring
    int lanes = 1;      // 3 for colour, 1 for a plane
    PaddedRing() = default;
    PaddedRing(PaddedRing &&o) noexcept : data(o.data), stride(o.stride), count(o.count), lanes(o.lanes) {
        o.data = nullptr;
    }
    PaddedRing(const PaddedRing &) = delete;
    PaddedRing &operator=(const PaddedRing &) = delete;
    ~PaddedRing() { FreeMemory(data); }
    bool Alloc(int width, int w, int rows, int laneCount) {
        lanes = laneCount;
        count = rows;
        stride = PaddedStride(width, w) * static_cast<size_t>(lanes);
        data = static_cast<float *>(AllocElements(stride, static_cast<size_t>(rows), sizeof(float)));
        return data != nullptr;
    }
    const float *Row(int r) const { return data + static_cast<size_t>(r % count) * stride; }
    // Padded row r from the picture as it is now.
    void Load(const lvConvolveJob *job, int r, int w) {
        int half = w / 2, width = job->width, sy = r - half;
        sy = sy < 0 ? 0 : (sy >= job->height ? job->height - 1 : sy);
        float *dst = data + static_cast<size_t>(r % count) * stride;
        if (lanes == 1) {
            const uint8_t *src = job->plane + static_cast<size_t>(sy) * job->planeRowBytes;
            for (int px = 0; px < half; px++) dst[px] = float(src[0]);
            for (int x = 0; x < width; x++) dst[half + x] = float(src[x]);
            for (int px = half + width; px < width + w; px++) dst[px] = float(src[width - 1]);
            return;
        }
        const uint32_t *src = job->pixels + static_cast<size_t>(sy) * job->rowLength;
        auto put = [&](int px, uint32_t p) {
            if (job->format != PIXFMT_ARGB32) p = Pixel32ToArgb(job->format, p);
            dst[3 * px] = float(p & 0xFF);
            dst[3 * px + 1] = float((p >> 8) & 0xFF);
            dst[3 * px + 2] = float((p >> 16) & 0xFF);
        };
        for (int px = 0; px < half; px++) put(px, src[0]);
        if (job->format == PIXFMT_ARGB32) {
            // Blue, green and red bytes in memory order; the alpha byte is never summed.
            float *d = dst + 3 * half;
            const uint8_t *b = reinterpret_cast<const uint8_t *>(src);
            for (int x = 0; x < width; x++) {
                d[3 * x] = float(b[4 * x]);
                d[3 * x + 1] = float(b[4 * x + 1]);
                d[3 * x + 2] = float(b[4 * x + 2]);
            }
        } else {
            for (int x = 0; x < width; x++) put(half + x, src[x]);
        }
        for (int px = half + width; px < width + w; px++) put(px, src[width - 1]);
    }
};

struct Scratch {
    double *data = nullptr;
    Scratch() = default;
    Scratch(Scratch &&o) noexcept : data(o.data) { o.data = nullptr; }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { FreeMemory(data); }
};

// Sums clamped to 0..255 and truncated (a NaN would become 0), without branches.
inline uint32_t ClampTruncBits(double v) {
    v = v > 0 ? v : 0.0;
    v = v < 255 ? v : 255.0;
    return static_cast<uint32_t>(static_cast<int>(v));
}

inline void StorePixel(const lvConvolveJob *job, uint32_t *out, const double *acc) {
    uint32_t rgb = (ClampTruncBits(acc[2]) << 16) | (ClampTruncBits(acc[1]) << 8) | ClampTruncBits(acc[0]);
    *out = job->format == PIXFMT_ARGB32 ? rgb : ArgbToPixel32(job->format, rgb);
}

// Four taps at once, added one after the other as four single passes would:
// the accumulator is read and written once instead of four times. Each is compiled
// again for AVX-512 and AVX2 (LV_PER_MACHINE), the copy for this processor picked at the
// first call from the features the C library read at start (the pixels are the same).
// Sanitized builds keep the plain loop.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(LV_SANITIZED)
#define LV_PER_MACHINE 1
#endif
#define LV_INLINED __attribute__((always_inline)) inline
LV_INLINED void AccumulateRow4Loop(double *__restrict acc, const float *__restrict b0, const float *__restrict b1,
                                   const float *__restrict b2, const float *__restrict b3, const double *k, int n) {
    const double k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3];
    for (int i = 0; i < n; i++) {
        double s = acc[i];
        s += k0 * b0[i];
        s += k1 * b1[i];
        s += k2 * b2[i];
        s += k3 * b3[i];
        acc[i] = s;
    }
}

// Eight taps at once, in the same order.
LV_INLINED void AccumulateRow8Loop(double *__restrict acc, const float *const *b, const double *k, int n) {
    const float *__restrict b0 = b[0], *__restrict b1 = b[1], *__restrict b2 = b[2], *__restrict b3 = b[3];
    const float *__restrict b4 = b[4], *__restrict b5 = b[5], *__restrict b6 = b[6], *__restrict b7 = b[7];
    const double k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], k5 = k[5], k6 = k[6], k7 = k[7];
    for (int i = 0; i < n; i++) {
        double s = acc[i];
        s += k0 * b0[i];
        s += k1 * b1[i];
        s += k2 * b2[i];
        s += k3 * b3[i];
        s += k4 * b4[i];
        s += k5 * b5[i];
        s += k6 * b6[i];
        s += k7 * b7[i];
        acc[i] = s;
    }
}

using lvRow4Fn = void (*)(double *, const float *, const float *, const float *, const float *, const double *, int);
using lvRow8Fn = void (*)(double *, const float *const *, const double *, int);
#define LV_ROW_COPIES(target, suffix)                                                                         \
    target void AccumulateRow4##suffix(double *__restrict acc, const float *__restrict b0,                  \
                                       const float *__restrict b1, const float *__restrict b2,               \
                                       const float *__restrict b3, const double *k, int n) {                 \
        AccumulateRow4Loop(acc, b0, b1, b2, b3, k, n);                                                       \
    }                                                                                                        \
    target void AccumulateRow8##suffix(double *__restrict acc, const float *const *b, const double *k, int n) { \
        AccumulateRow8Loop(acc, b, k, n);                                                                    \
    }
LV_ROW_COPIES(, Plain)
#if LV_PER_MACHINE
LV_ROW_COPIES(__attribute__((target("avx512f"))), Avx512)
LV_ROW_COPIES(__attribute__((target("avx2"))), Avx2)
#endif

struct lvRowCopies {
    lvRow4Fn row4;
    lvRow8Fn row8;
};
const lvRowCopies &RowCopies() {
    static const lvRowCopies copies = [] {
#if LV_PER_MACHINE
        if (LV_CPU_HAS(AVX512F)) return lvRowCopies{AccumulateRow4Avx512, AccumulateRow8Avx512};
        if (LV_CPU_HAS(AVX2)) return lvRowCopies{AccumulateRow4Avx2, AccumulateRow8Avx2};
#endif
        return lvRowCopies{AccumulateRow4Plain, AccumulateRow8Plain};
    }();
    return copies;
}

// acc[0, n) = the sum over the taps of weight x bytes, tap by tap, in chunks
// small enough for the accumulators to stay in the first-level cache.
template <class Tap> void AccumulateTaps(double *acc, int n, int taps, Tap tap) {
    const int chunk = 1024;
    for (int i0 = 0; i0 < n; i0 += chunk) {
        int m = std::min(chunk, n - i0);
        std::memset(acc + i0, 0, sizeof(double) * m);
        // Taps of weight 0 add nothing to any sum (the elements are finite
        // and not negative), so they are left out, as emboss's mostly empty
        // kernel shows; a short last group is filled with such weights.
        const float *b[8];
        double k[8];
        int used = 0;
        auto flush = [&]() {
            // Only the taps in use have rows: the other slots take the first one's.
            const float *at[8];
            for (int j = 0; j < used; j++) at[j] = b[j] + i0;
            if (used > 4) {
                for (int j = used; j < 8; j++) at[j] = at[0], k[j] = 0.0;
                RowCopies().row8(acc + i0, at, k, m);
            } else {
                for (int j = used; j < 4; j++) at[j] = at[0], k[j] = 0.0;
                RowCopies().row4(acc + i0, at[0], at[1], at[2], at[3], k, m);
            }
            used = 0;
        };
        for (int t = 0; t < taps; t++) {
            tap(t, &b[used], &k[used]);
            if (k[used] == 0.0) continue;
            if (++used == 8) flush();
        }
        if (used) flush();
    }
}

#if defined(__SSE2__)
// ClampTruncBits on two lanes without branches (sums of kernels with negative
// weights fall either side of the range at random): max(v, 0) answers 0 for a
// NaN as the comparison does, min(v, 255), then truncation.
inline __m128i ClampTrunc2(__m128d v) {
    v = _mm_min_pd(_mm_max_pd(v, _mm_setzero_pd()), _mm_set1_pd(255.0));
    return _mm_cvttpd_epi32(v);
}
#endif

// Writes one finished row of sums back into the picture or the plane.
void StoreRow(const lvConvolveJob *job, int y, const double *a, int lanes) {
    const int n = job->width;
    int x = 0;
    if (lanes == 1) {
        uint8_t *out = job->plane + static_cast<size_t>(y) * job->planeRowBytes;
#if defined(__SSE2__)
        for (; x + 2 <= n; x += 2) {
            __m128i v = ClampTrunc2(_mm_loadu_pd(a + x));
            out[x] = static_cast<uint8_t>(_mm_cvtsi128_si32(v));
            out[x + 1] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
        }
#endif
        for (; x < n; x++) out[x] = static_cast<uint8_t>(ClampTruncBits(a[x]));
        return;
    }
    uint32_t *out = job->pixels + static_cast<size_t>(y) * job->rowLength;
    const int format = job->format;
#if defined(__SSE2__)
    // Two pixels a step: blue and green of the first, red of the first and blue of
    // the second, green and red of the second.
    for (; x + 2 <= n; x += 2) {
        const double *p = a + 3 * x;
        __m128i v0 = ClampTrunc2(_mm_loadu_pd(p)), v1 = ClampTrunc2(_mm_loadu_pd(p + 2));
        __m128i v2 = ClampTrunc2(_mm_loadu_pd(p + 4));
        uint32_t b0 = uint32_t(_mm_cvtsi128_si32(v0)), g0 = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v0, 4)));
        uint32_t r0 = uint32_t(_mm_cvtsi128_si32(v1)), b1 = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v1, 4)));
        uint32_t g1 = uint32_t(_mm_cvtsi128_si32(v2)), r1 = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v2, 4)));
        uint32_t rgb0 = (r0 << 16) | (g0 << 8) | b0, rgb1 = (r1 << 16) | (g1 << 8) | b1;
        out[x] = format == PIXFMT_ARGB32 ? rgb0 : ArgbToPixel32(format, rgb0);
        out[x + 1] = format == PIXFMT_ARGB32 ? rgb1 : ArgbToPixel32(format, rgb1);
    }
#endif
    for (; x < n; x++) StorePixel(job, out + x, a + 3 * x);
}

// Bands of rows run at once (raster/lvrowbands.h) only where each band reads
// what no other band writes. A pass that reads rows around the one it writes,
// in place, reads a copy of the picture (or of the plane) taken just before
// it; each worker has its own ring and accumulators. Everything is had before
// anything is written, so that a pass still fails only before it writes.
struct RingPlan {
    std::vector<PaddedRing> rings;
    std::vector<Scratch> accs;
    lvConvolveJob from{};  // the job the rings read: the copy when banded
    void *copy = nullptr;
    size_t copyBytes = 0;
    int w = 0, lanes = 1;
    ~RingPlan() { FreeMemory(copy); }

    // Rings of `ringRows` rows for every worker, and a copy of the lanes read
    // when `withCopy` and there is more than one worker; one worker's when
    // memory for more cannot be had.
    int Make(const lvConvolveJob *job, int width, int taps, int ringRows, int laneCount, bool withCopy) {
        w = taps, lanes = laneCount, from = *job;
        int workers = RowBandWorkersFor(job->height, int64_t(width) * lanes * taps);
        if (workers > 1 && withCopy) {
            size_t row = lanes == 1 ? static_cast<size_t>(job->planeRowBytes) : static_cast<size_t>(job->rowLength) * 4;
            copy = AllocElements(row, static_cast<size_t>(job->height), 1);
            if (copy) copyBytes = row * static_cast<size_t>(job->height);
            else workers = 1;
        }
        for (int i = 0; i < workers; i++) {
            PaddedRing ring;
            Scratch acc;
            acc.data = static_cast<double *>(AllocElements(static_cast<size_t>(width), lanes, sizeof(double)));
            if (!acc.data || !ring.Alloc(width, taps, ringRows, lanes)) {
                if (i == 0) return ERR_MEM;
                break;
            }
            rings.emplace_back(std::move(ring));
            accs.emplace_back(std::move(acc));
        }
        if (rings.size() < 2) {
            FreeMemory(copy);
            copy = nullptr;
        }
        return 0;
    }
    // Takes the copy of the picture as it is now.
    void Snapshot(const lvConvolveJob *job) {
        if (!copy) return;
        if (lanes == 1) {
            std::memcpy(copy, job->plane, copyBytes);
            from.plane = static_cast<uint8_t *>(copy);
        } else {
            std::memcpy(copy, job->pixels, copyBytes);
            from.pixels = static_cast<uint32_t *>(copy);
        }
    }
    // Output rows of a pass over a ring of w padded rows: row(ring, acc, y)
    // sums row y (the ring then holds padded rows y .. y + w - 1) and stores it.
    template <class Row> void Run(const lvConvolveJob *job, Row row) {
        Snapshot(job);
        auto band = [&](int first, int end, int worker) {
            PaddedRing &ring = rings[static_cast<size_t>(worker)];
            double *acc = accs[static_cast<size_t>(worker)].data;
            for (int r = first; r < first + w - 1; r++) ring.Load(&from, r, w);
            for (int y = first; y < end; y++) {
                ring.Load(&from, y + w - 1, w);
                row(ring, acc, y);
            }
        };
        if (copy) ForRowBands(job->height, int64_t(job->width) * lanes * w, band, static_cast<int>(rings.size()));
        else band(0, job->height, 0);
    }
};


// The separable blur of the picture (lanes 3) or the plane (lanes 1): every
// row across, written back, then every column down. Each output element is
// the sum over the taps in kernel order; the across pass reads a one-row
// ring, the down pass a ring of w rows loaded ahead of the rows it writes.
int BlurPass(const lvConvolveJob *job, const double *k, int w, int lanes) {
    RingPlan across, down;
    if (across.Make(job, job->width, w, 1, lanes, false) || down.Make(job, job->width, w, w, lanes, true))
        return ERR_MEM;
    int half = w / 2, n = lanes * job->width;
    // Each row across reads and writes only itself.
    auto acrossRows = [&](int first, int end, int worker) {
        PaddedRing &ring = across.rings[static_cast<size_t>(worker)];
        double *a = across.accs[static_cast<size_t>(worker)].data;
        for (int y = first; y < end; y++) {
            ring.Load(job, y + half, w);
            const float *row = ring.Row(y + half);
            AccumulateTaps(a, n, w, [&](int t, const float **b, double *k1) { *b = row + lanes * t, *k1 = k[t]; });
            StoreRow(job, y, a, lanes);
        }
    };
    if (across.rings.size() > 1)
        ForRowBands(job->height, int64_t(n) * w, acrossRows, static_cast<int>(across.rings.size()));
    else acrossRows(0, job->height, 0);
    down.Run(job, [&](const PaddedRing &ring, double *a, int y) {
        AccumulateTaps(a, n, w, [&](int t, const float **b, double *k1) {
            *b = ring.Row(y + t) + lanes * half, *k1 = k[t];
        });
        StoreRow(job, y, a, lanes);
    });
    return 0;
}

// Two-dimensional pass: kernel row 0 above the pixel, column 0 to its left.
int SquarePass(const lvConvolveJob *job, const double *k, int w, int lanes) {
    RingPlan plan;
    if (plan.Make(job, job->width, w, w, lanes, true)) return ERR_MEM;
    int n = lanes * job->width;
    plan.Run(job, [&](const PaddedRing &ring, double *acc, int y) {
        AccumulateTaps(acc, n, w * w, [&](int t, const float **b, double *k1) {
            *b = ring.Row(y + t / w) + lanes * (t % w), *k1 = k[t];
        });
        StoreRow(job, y, acc, lanes);
    });
    return 0;
}

// 2 x ceil(radius) + 1, or -1 when that does not fit an int.
int WidthFromRadius(double radius) {
    double w = 2 * std::ceil(radius) + 1;
    return w <= static_cast<double>(INT_MAX) ? static_cast<int>(w) : -1;
}

// ---- Wide kernels in linear time -------------------------------------------
// A kernel's own taps cost its width per element: a blur of radius 1000 held a call for
// seconds, a wide edge kernel (w x w taps) for hours. Past kWideTaps the blur becomes three
// box passes of running sums with the kernel's own spread (variance), and the edge kernel
// (w^2 - 1 at the centre, -1 elsewhere) is the element times w^2 less its box sum, which
// gives the same bytes as the taps. Each element then costs the same whatever the width;
// narrower blurs keep their exact taps.
const int kWideTaps = 65;

// One lane of the picture as bytes, row after row.
struct LanePlane {
    uint8_t *p = nullptr;
    size_t stride = 0;
    uint8_t *Row(int y) const { return p + static_cast<size_t>(y) * stride; }
};

// The spread of the blur's kernel: a Gaussian of sigma cut at half the width.
double KernelVariance(int w, double sigma) {
    double a = w / 2 + 0.5, s = std::fabs(sigma) <= kEpsilon ? 1.0 : std::fabs(sigma);
    double alpha = a / s;
    if (alpha < 1e-3) return a * a / 3;  // flat: the box of the width
    double phi = std::exp(-alpha * alpha / 2) / kSqrt2Pi;
    double v = s * s * (1 - 2 * alpha * phi / std::erf(alpha / std::sqrt(2.0)));
    return v > 0 ? v : 0;
}

// Half widths of three boxes whose variances add up to v.
void BoxHalfWidths(double v, int64_t out[3]) {
    double ideal = std::sqrt(12.0 * v / 3 + 1);
    int64_t wl = static_cast<int64_t>(std::floor(ideal));
    if (wl % 2 == 0) wl--;
    if (wl < 1) wl = 1;
    double m = std::round((12 * v - 3.0 * wl * wl - 12.0 * wl - 9) / (-4.0 * wl - 4));
    for (int i = 0; i < 3; i++) out[i] = (i < m ? wl : wl + 2) / 2;
}

// The box of half width h over n values (edges repeated) from one line into another.
template <class Get, class Put> void BoxLine(int n, int64_t h, Get get, Put put) {
    if (h <= 0) {
        for (int i = 0; i < n; i++) put(i, get(i));
        return;
    }
    int64_t k = std::min<int64_t>(h, n - 1);
    int64_t sum = (h + 1) * get(0) + (h - k) * get(n - 1);
    for (int64_t i = 1; i <= k; i++) sum += get(static_cast<int>(i));
    const double inv = 1.0 / static_cast<double>(2 * h + 1);
    for (int i = 0; i < n; i++) {
        put(i, static_cast<uint8_t>(static_cast<double>(sum) * inv + 0.5));
        int64_t in = i + h + 1, out = i - h;
        sum += get(static_cast<int>(std::min<int64_t>(in, n - 1))) - get(static_cast<int>(std::max<int64_t>(out, 0)));
    }
}

// The three boxes across each row (in a row's buffers) from a into b, then down every column
// from b into a and back; the result ends in a.
void BoxBlurLane(const LanePlane &a, const LanePlane &b, int width, int height, const int64_t h[3]) {
    std::vector<uint8_t> row0(static_cast<size_t>(width)), row1(static_cast<size_t>(width));
    for (int y = 0; y < height; y++) {
        const uint8_t *s = a.Row(y);
        uint8_t *d = b.Row(y), *t0 = row0.data(), *t1 = row1.data();
        BoxLine(width, h[0], [s](int i) { return int64_t(s[i]); }, [t0](int i, uint8_t v) { t0[i] = v; });
        BoxLine(width, h[1], [t0](int i) { return int64_t(t0[i]); }, [t1](int i, uint8_t v) { t1[i] = v; });
        BoxLine(width, h[2], [t1](int i) { return int64_t(t1[i]); }, [d](int i, uint8_t v) { d[i] = v; });
    }
    // Down the columns a row of sums at a time, so that rows are read whole.
    const LanePlane *from = &b, *to = &a;
    std::vector<int64_t> sums(static_cast<size_t>(width));
    for (int pass = 0; pass < 3; pass++) {
        int64_t hh = h[pass];
        if (hh <= 0) {
            for (int y = 0; y < height; y++) std::memcpy(to->Row(y), from->Row(y), static_cast<size_t>(width));
        } else {
            int64_t k = std::min<int64_t>(hh, height - 1);
            const uint8_t *first = from->Row(0), *last = from->Row(height - 1);
            for (int x = 0; x < width; x++) sums[x] = (hh + 1) * first[x] + (hh - k) * last[x];
            for (int64_t r = 1; r <= k; r++) {
                const uint8_t *row = from->Row(static_cast<int>(r));
                for (int x = 0; x < width; x++) sums[x] += row[x];
            }
            const double inv = 1.0 / static_cast<double>(2 * hh + 1);
            for (int y = 0; y < height; y++) {
                uint8_t *d = to->Row(y);
                for (int x = 0; x < width; x++) d[x] = static_cast<uint8_t>(static_cast<double>(sums[x]) * inv + 0.5);
                const uint8_t *in = from->Row(static_cast<int>(std::min<int64_t>(y + hh + 1, height - 1)));
                const uint8_t *out = from->Row(static_cast<int>(std::max<int64_t>(y - hh, 0)));
                for (int x = 0; x < width; x++) sums[x] += int(in[x]) - int(out[x]);
            }
        }
        std::swap(from, to);
    }
    // Three passes down, b to a, a to b, b to a: the result is in a.
}

// Lanes of the picture's size (colour as blue, green and red, and scratch lanes); nothing is
// written until all of them are had.
struct WideLanes {
    uint8_t *data = nullptr;
    int width = 0, height = 0, count = 0;  // lanes
    ~WideLanes() { FreeMemory(data); }
    bool Alloc(int w, int h, int lanes) {
        width = w, height = h, count = lanes;
        data = static_cast<uint8_t *>(AllocElements(static_cast<size_t>(w) * h, static_cast<size_t>(lanes), 1));
        return data != nullptr;
    }
    LanePlane Lane(int i) const {
        return {data + static_cast<size_t>(i) * width * height, static_cast<size_t>(width)};
    }
};

void LoadColourLanes(const lvConvolveJob *job, const WideLanes &l) {
    for (int y = 0; y < job->height; y++) {
        const uint32_t *src = job->pixels + static_cast<size_t>(y) * job->rowLength;
        uint8_t *b = l.Lane(0).Row(y), *g = l.Lane(1).Row(y), *r = l.Lane(2).Row(y);
        for (int x = 0; x < job->width; x++) {
            uint32_t p = job->format == PIXFMT_ARGB32 ? src[x] : Pixel32ToArgb(job->format, src[x]);
            b[x] = uint8_t(p), g[x] = uint8_t(p >> 8), r[x] = uint8_t(p >> 16);
        }
    }
}

// Lanes first, first + 1 and first + 2 back into the picture, its alpha byte 0 as the
// taps' passes leave it.
void StoreColourLanes(const lvConvolveJob *job, const WideLanes &l, int first) {
    for (int y = 0; y < job->height; y++) {
        uint32_t *out = job->pixels + static_cast<size_t>(y) * job->rowLength;
        const uint8_t *b = l.Lane(first).Row(y), *g = l.Lane(first + 1).Row(y), *r = l.Lane(first + 2).Row(y);
        for (int x = 0; x < job->width; x++) {
            uint32_t rgb = (uint32_t(r[x]) << 16) | (uint32_t(g[x]) << 8) | b[x];
            out[x] = job->format == PIXFMT_ARGB32 ? rgb : ArgbToPixel32(job->format, rgb);
        }
    }
}

int WideBlur(const lvConvolveJob *job, bool colour, bool plane, int w, double sigma) {
    WideLanes l;
    // Colour: three lanes and their scratch lanes; the plane: a scratch lane.
    int lanes = (colour ? 6 : 0) + (plane ? 1 : 0);
    if (!lanes) return 0;
    if (!l.Alloc(job->width, job->height, lanes)) return ERR_MEM;
    int64_t h[3] = {w / 2, 0, 0};
    // A kernel about as flat as the box of its width is that box; others take three boxes.
    double v = KernelVariance(w, sigma), flat = (double(w) * w - 1) / 12;
    if (v < 0.95 * flat) BoxHalfWidths(v, h);
    if (colour) {
        LoadColourLanes(job, l);
        for (int i = 0; i < 3; i++) BoxBlurLane(l.Lane(i), l.Lane(3 + i), job->width, job->height, h);
        StoreColourLanes(job, l, 0);
    }
    if (plane) {
        // The plane is blurred in place, with a scratch lane of its own.
        LanePlane in = {job->plane, static_cast<size_t>(job->planeRowBytes)};
        BoxBlurLane(in, l.Lane(colour ? 6 : 0), job->width, job->height, h);
    }
    return 0;
}

// out = w^2 x element - the w x w box sum about it (edges repeated), clamped and truncated
// as the taps' sums are: the same integers, so the same bytes.
void EdgeLane(const LanePlane &src, int width, int height, int w, const std::function<void(int, int, int64_t)> &put) {
    const int64_t h = w / 2, area = int64_t(w) * w;
    std::vector<int64_t> cols(static_cast<size_t>(width));
    int64_t k = std::min<int64_t>(h, height - 1);
    for (int x = 0; x < width; x++) cols[x] = (h + 1) * src.Row(0)[x] + (h - k) * src.Row(height - 1)[x];
    for (int64_t r = 1; r <= k; r++)
        for (int x = 0; x < width; x++) cols[x] += src.Row(static_cast<int>(r))[x];
    for (int y = 0; y < height; y++) {
        const uint8_t *row = src.Row(y);
        int64_t kx = std::min<int64_t>(h, width - 1);
        int64_t sum = (h + 1) * cols[0] + (h - kx) * cols[width - 1];
        for (int64_t i = 1; i <= kx; i++) sum += cols[i];
        for (int x = 0; x < width; x++) {
            put(x, y, area * row[x] - sum);
            sum += cols[std::min<int64_t>(x + h + 1, width - 1)] - cols[std::max<int64_t>(x - h, 0)];
        }
        const uint8_t *in = src.Row(static_cast<int>(std::min<int64_t>(y + h + 1, height - 1)));
        const uint8_t *out = src.Row(static_cast<int>(std::max<int64_t>(y - h, 0)));
        for (int x = 0; x < width; x++) cols[x] += int(in[x]) - int(out[x]);
    }
}

uint8_t ClampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

int WideEdge(const lvConvolveJob *job, bool colour, bool plane, int w) {
    WideLanes l;
    int lanes = (colour ? 3 : 0) + (plane ? 1 : 0);
    if (!lanes) return 0;
    // The picture's lanes and a scratch lane for each.
    if (!l.Alloc(job->width, job->height, 2 * lanes)) return ERR_MEM;
    if (colour) {
        LoadColourLanes(job, l);
        // The sums go into the scratch lanes, then back into the picture.
        for (int i = 0; i < 3; i++) {
            LanePlane to = l.Lane(lanes + i);
            EdgeLane(l.Lane(i), job->width, job->height, w, [&](int x, int y, int64_t v) { to.Row(y)[x] = ClampByte(v); });
        }
        StoreColourLanes(job, l, lanes);
    }
    if (plane) {
        int i = colour ? 3 : 0;
        LanePlane in = {job->plane, static_cast<size_t>(job->planeRowBytes)};
        for (int y = 0; y < job->height; y++) std::memcpy(l.Lane(i).Row(y), in.Row(y), static_cast<size_t>(job->width));
        EdgeLane(l.Lane(i), job->width, job->height, w, [&](int x, int y, int64_t v) { in.Row(y)[x] = ClampByte(v); });
    }
    return 0;
}

}  // namespace

int KernelWidth1D(double radius, double sigma) {
    if (radius > 0) return WidthFromRadius(radius);
    if (std::fabs(sigma) <= kEpsilon) return 1;
    if (!std::isfinite(sigma)) return -1;
    for (int w = 5;; w += 2) {
        if (w > kWidthSearchLimit) return -1;
        double n = 0;
        for (int u = -(w / 2); u <= w / 2; u++) n += std::exp(-(double(u) * u) / (2 * sigma * sigma)) / (kSqrt2Pi * sigma);
        double h = w / 2;
        double v = std::exp(-(h * h) / (2 * sigma * sigma)) / (kSqrt2Pi * sigma) / n;
        double scaled = v * 255;
        if (!(scaled >= 1)) return w - 2;  // truncates to 0 or less
    }
}

int KernelWidth2D(double radius, double sigma) {
    if (radius > 0) return WidthFromRadius(radius);
    if (!std::isfinite(sigma) || std::fabs(sigma) <= kEpsilon) return -1;
    for (int w = 5;; w += 2) {
        if (w > kWidthSearchLimit) return -1;
        double n = 0;
        for (int v = -(w / 2); v <= w / 2; v++)
            for (int u = -(w / 2); u <= w / 2; u++)
                n += std::exp(-(double(u) * u + double(v) * v) / (2 * sigma * sigma)) / (kTwoPi * sigma * sigma);
        double h = w / 2;
        double value = std::exp(-(h * h) / (2 * sigma * sigma)) / (kSqrt2Pi * sigma) / n;
        if (value < 0.00392156862745098) return w - 2;
    }
}

double *MakeBlurKernel(int width, double sigma) {
    if (width <= 0) return nullptr;
    double *k = static_cast<double *>(AllocElements(static_cast<size_t>(width), 1, sizeof(double)));
    if (!k) return nullptr;
    for (int i = 0; i < width; i++) k[i] = 0;
    double s = std::fabs(sigma) <= kEpsilon ? 1.0 : sigma;
    int64_t b = (3 * int64_t(width)) / 2;
    for (int64_t i = -b; i <= b; i++)
        k[(i + b) / 3] += std::exp(-(double(i) * double(i)) / (18 * s * s)) / (kSqrt2Pi * s);
    double sum = 0;
    for (int i = 0; i < width; i++) sum += k[i];
    for (int i = 0; i < width; i++) k[i] /= sum;
    return k;
}

double *MakeSquareKernel(int kind, int width, double sigma) {
    if (width <= 0 || static_cast<int64_t>(width) * width > INT_MAX) return nullptr;
    size_t n = static_cast<size_t>(width) * width;
    double *k = static_cast<double *>(AllocElements(n, 1, sizeof(double)));
    if (!k) return nullptr;
    double s = std::fabs(sigma) <= kEpsilon ? 1.0 : sigma;
    int j = width / 2;
    auto g = [&](int u, int v) { return std::exp(-(double(u) * u + double(v) * v) / (2 * s * s)) / (kTwoPi * s * s); };
    for (int v = -j; v <= j; v++)
        for (int u = -j; u <= j; u++) {
            double &e = k[(v + j) * width + (u + j)];
            switch (kind) {
            case CONVOLVE_EMBOSS: e = u != -v ? 0.0 : ((u < 0 || v < 0) ? -8 * g(u, v) : 8 * g(u, v)); break;
            case CONVOLVE_EDGE: e = (u == 0 && v == 0) ? double(width) * width - 1 : -1.0; break;
            default: e = -g(u, v); break;
            }
        }
    if (kind == CONVOLVE_SHARPEN) {
        double sum = 0;
        for (size_t i = 0; i < n; i++) sum += k[i];
        k[j * width + j] = -2 * sum;
    }
    double sum = 0;
    for (size_t i = 0; i < n; i++) sum += k[i];
    double scale = std::fabs(sum) <= kEpsilon ? 1.0 : 1.0 / sum;
    for (size_t i = 0; i < n; i++) k[i] *= scale;
    return k;
}

// The picture and the plane as one change. A pass fails only before it writes anything, so
// the plane is convolved into a copy first, the picture in place, and the copy goes back
// into the plane once both passes have succeeded: a failure leaves both as they were.
template <class Pass> int RunBothPasses(const lvConvolveJob *job, bool colour, bool plane, Pass pass) {
    if (!colour || !plane) return colour ? pass(job, 3) : plane ? pass(job, 1) : 0;
    size_t bytes = static_cast<size_t>(job->height) * static_cast<size_t>(job->planeRowBytes);
    auto *copy = static_cast<uint8_t *>(AllocMemory(bytes, 0));
    if (!copy) return ERR_MEM;
    std::memcpy(copy, job->plane, bytes);
    lvConvolveJob onCopy = *job;
    onCopy.plane = copy;
    int rc = pass(&onCopy, 1);
    if (!rc) rc = pass(job, 3);
    if (!rc) std::memcpy(job->plane, copy, bytes);
    FreeMemory(copy);
    return rc;
}

int RunConvolution(const lvConvolveJob *job) {
    if (job->width <= 0 || job->height <= 0) return 0;
    bool colour = job->pixels && job->bytesPerPixel == 4;
    bool plane = job->plane != nullptr;
    if (job->kind == CONVOLVE_BLUR) {
        if (std::fabs(job->sigma) <= kEpsilon || !std::isfinite(job->sigma)) return 0;
        int w = KernelWidth1D(job->radius, job->sigma);
        if (w < 0) return ERR_MEM;
        if (w > kWideTaps) return WideBlur(job, colour, plane, w, job->sigma);
        double *k = MakeBlurKernel(w, job->sigma);
        if (!k) return ERR_MEM;
        lvFixedBlur fb;
        // Machines without the fixed-point rows keep the double rows.
        bool fixed = MakeFixedBlur(k, w, &fb);
        int rc = RunBothPasses(job, colour, plane, [&](const lvConvolveJob *j, int lanes) {
            if (fixed && (lanes == 1 || j->format == PIXFMT_ARGB32)) return FixedBlurPass(j, fb, lanes == 1 ? 1 : 4);
            return BlurPass(j, k, w, lanes);
        });
        FreeMemory(k);
        return rc;
    }
    if (job->kind != CONVOLVE_EMBOSS && job->kind != CONVOLVE_EDGE && job->kind != CONVOLVE_SHARPEN) return 0;
    if (job->kind != CONVOLVE_EDGE && !std::isfinite(job->sigma)) return 0;
    int w = job->kind == CONVOLVE_EDGE ? KernelWidth1D(job->radius, 0.5) : KernelWidth2D(job->radius, job->sigma);
    if (w < 0) return job->radius > 0 ? ERR_MEM : 0;
    if (w % 2 == 0 || w > job->width || w > job->height) return 0;
    if (job->kind == CONVOLVE_EDGE && w > 7) return WideEdge(job, colour, plane, w);
    if (job->kind != CONVOLVE_EDGE) {
        // The Gaussian's rings past a trillionth of its centre change no byte: a wide kernel
        // is made only as wide as that, not w x w taps for every pixel (a sharpen of radius
        // 500 on a 1920 x 1080 picture held the script thread for minutes).
        double s = std::fabs(job->sigma) <= kEpsilon ? 1.0 : std::fabs(job->sigma);
        int core = 0;
        while (core < w / 2) {
            double r = core + 1.0;
            // The ring's largest weight: on the axis for sharpen, on the diagonal for emboss.
            double falls = job->kind == CONVOLVE_EMBOSS ? r * r / (s * s) : r * r / (2 * s * s);
            if (falls > 27.7) break;  // e^-27.7 < 10^-12
            core++;
        }
        w = 2 * core + 1;
    }
    double *k = MakeSquareKernel(job->kind, w, job->sigma);
    if (!k) return ERR_MEM;
    // Taps whose weight is 0 add nothing and are skipped; a wide kernel whose outer rings
    // are all 0 (a Gaussian of a small sigma) is cut to its core, which sums the same taps
    // in the same order, without walking the empty rings for every row.
    int core = w / 2;
    auto ringEmpty = [&](int r) {
        int j = w / 2;
        for (int v = -r; v <= r; v++)
            for (int u = -r; u <= r; u++)
                if ((std::abs(u) == r || std::abs(v) == r) && k[size_t(v + j) * w + (u + j)] != 0.0) return false;
        return true;
    };
    while (core > 0 && ringEmpty(core)) core--;
    if (2 * core + 1 < w) {
        int cw = 2 * core + 1, off = w / 2 - core;
        for (int v = 0; v < cw; v++)
            for (int u = 0; u < cw; u++) k[size_t(v) * cw + u] = k[size_t(v + off) * w + (u + off)];
        w = cw;
    }
    int rc = RunBothPasses(job, colour, plane, [&](const lvConvolveJob *j, int lanes) {
        // Mirrored taps (emboss's diagonal, a 7 x 7 sharpen) go through the fixed-point rows
        // where the machine has them: the same bytes.
        bool served = false;
        int fixed = FixedTapsPass(j, k, w, lanes, &served);
        return served || fixed ? fixed : SquarePass(j, k, w, lanes);
    });
    FreeMemory(k);
    return rc;
}

int ConvolveImage(int kind, lvBitMapHandle *rgb, lvBitMapHandle *plane, int width, int height, double radius,
                  double sigma, lvBitMapLock *lock) {
    if (!(radius > 0)) radius = 0;  // negative or NaN
    if (radius == 0) sigma = 1.0;
    lvScopedLock own(lock ? nullptr : rgb, 0);
    if (rgb && !lock && !own) return ERR_LOCKBMAP;
    const lvBitMapLock *l = lock ? lock : (rgb ? &own.lock : nullptr);
    uint8_t *pp = nullptr;
    int prow = 0;
    uintptr_t pt = plane ? GetPlanePixels(plane, &pp, &prow, 1) : 0;
    if (plane && !pt) return ERR_LOCKBMAP;
    lvConvolveJob job{};
    job.width = width;
    job.height = height;
    if (l) {
        job.pixels = reinterpret_cast<uint32_t *>(l->pixels);
        job.rowLength = l->rowLength;
        job.format = l->format;
        job.bytesPerPixel = l->bytesPerPixel;
        if (l->width > 0 && l->width < job.width) job.width = l->width;
        if (l->height > 0 && l->height < job.height) job.height = l->height;
    }
    if (plane) {
        job.plane = pp;
        job.planeRowBytes = prow;
        if (plane->width < job.width) job.width = plane->width;
        if (plane->height < job.height) job.height = plane->height;
    }
    job.radius = radius;
    job.sigma = sigma;
    job.kind = kind;
    int rc = RunConvolution(&job);
    if (pt) ReleasePlanePixels(pt);
    return rc;
}

lvBitMapHandle *BuildShadowMask(lvBitMapHandle *alpha, lvBitMapHandle *mask, lvBitMapHandle *chunky,
                                int transparentPen, int sourceX, int sourceY, int width, int height, double radius,
                                double sigma, int opacity, int hard, int secondPass) {
    if (width <= 0 || height <= 0 || sourceX < 0 || sourceY < 0) return nullptr;
    if (!(radius > 0)) radius = 0;
    if (radius > 1e6) return nullptr;  // a silhouette that large cannot be had
    int d = static_cast<int>(radius);
    int64_t pw = int64_t(width) + 2 * int64_t(d), ph = int64_t(height) + 2 * int64_t(d);
    if (pw > INT_MAX || ph > INT_MAX) return nullptr;
    uint8_t value = static_cast<uint8_t>(opacity < 0 ? 0 : (opacity > 255 ? 255 : opacity));
    lvBitMapHandle *out = AllocAlphaBitmap(static_cast<int>(pw), static_cast<int>(ph), 1, nullptr, 0);
    if (!out) return nullptr;
    uint8_t *op = nullptr;
    int orow = 0;
    uintptr_t ot = GetPlanePixels(out, &op, &orow, 1);
    if (!ot) {
        FreePlaneBitmap(out);
        return nullptr;
    }
    // The source plane the silhouette comes from.
    lvBitMapHandle *source = nullptr;
    int from = 0;  // 0 rectangle, 1 alpha, 2 mask, 3 pens
    if (!chunky || mask) {
        if (alpha) source = alpha, from = 1;
        else if (mask) source = mask, from = 2;
    } else {
        source = chunky, from = 3;
    }
    bool ok = true;
    if (source) {
        uint8_t *sp = nullptr;
        int srow = 0;
        uintptr_t st = GetPlanePixels(source, &sp, &srow, 0);
        if (!st) ok = false;
        else {
            // Only what the source holds is read. The plane starts clear, so each kind of
            // source is one plain loop that writes every byte it covers (on: the opacity,
            // off: 0), which the compiler runs many bytes a step.
            int w = std::min(width, source->width - sourceX), h = std::min(height, source->height - sourceY);
            for (int y = 0; y < h; y++) {
                const uint8_t *s = sp + static_cast<size_t>(y + sourceY) * srow;
                uint8_t *o = op + static_cast<size_t>(y + d) * orow + d;
                if (from == 1) {
                    const uint8_t *a = s + sourceX;
                    for (int x = 0; x < w; x++) o[x] = a[x] != 0 ? value : 0;
                } else if (from == 2) {
                    for (int x = 0; x < w; x++) {
                        int sx = x + sourceX;
                        o[x] = ((s[sx >> 3] >> (7 - (sx & 7))) & 1) != 0 ? value : 0;
                    }
                } else if (transparentPen < 0 || transparentPen > 255) {
                    std::memset(o, value, static_cast<size_t>(w > 0 ? w : 0));  // no pen is transparent
                } else {
                    const uint8_t *a = s + sourceX, pen = static_cast<uint8_t>(transparentPen);
                    for (int x = 0; x < w; x++) o[x] = a[x] != pen ? value : 0;
                }
            }
            ReleasePlanePixels(st);
        }
    } else {
        for (int y = 0; y < height; y++) std::memset(op + static_cast<size_t>(y + d) * orow + d, value, width);
    }
    ReleasePlanePixels(ot);
    if (ok && ConvolveImage(CONVOLVE_BLUR, nullptr, out, out->width, out->height, radius, sigma, nullptr) != 0) ok = false;
    if (ok && hard) {
        ot = GetPlanePixels(out, &op, &orow, 1);
        if (!ot) ok = false;
        else {
            size_t n = static_cast<size_t>(orow) * out->height;
            for (size_t i = 0; i < n; i++)
                if (op[i]) op[i] = 255;
            ReleasePlanePixels(ot);
        }
    }
    if (ok && secondPass && alpha &&
        ConvolveImage(CONVOLVE_BLUR, nullptr, out, out->width, out->height, radius / 2, radius / 6, nullptr) != 0)
        ok = false;
    if (!ok) {
        FreePlaneBitmap(out);
        return nullptr;
    }
    return out;
}
