// effects_emboss.cpp - the emboss convolution of bytes in fixed point, with the
// bytes of the double passes in effects_convolve.cpp.
//
// Emboss's kernel is 0 off its anti-diagonal and its weights mirror about the
// centre. The double passes sum weight x byte tap by tap in kernel order, then
// clamp and truncate. The integer sum A = sum of q[t] x byte, with q[t] the
// weights rounded to F fraction bits, lies within E / 2^F of that double sum
// (E bounds the rounding of the weights and of the doubles), so where A - E and
// A + E give the same byte, that byte is the double sum's. The rare element
// whose bounds straddle a byte edge is summed in double on the spot; a flat
// stretch (every tap the same byte) sums to that byte or one less, read from a
// table made with the double sums.
#include "images/lveffects.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/lverrors.h"
#include "images/fixed_tap_sums.h"
#include "platform/lvplatform.h"
#include "raster/lvrowbands.h"

namespace {

const int kMostTaps = 13;

// The kernel's taps of weight other than 0, in kernel order, and their integer form.
struct FixedTaps {
    int taps = 0;
    int dx[kMostTaps] = {}, dy[kMostTaps] = {};  // offsets from the element written
    double k[kMostTaps] = {};
    int32_t q[kMostTaps] = {};
    int shift = 0;          // F
    int32_t margin = 0;     // E
    uint32_t drop[8] = {};  // bit v: a flat stretch of byte v sums to v - 1
};

// The element's sum as the double passes form it (0 plus each tap in kernel order),
// clamped to 0..255 and truncated.
inline uint8_t DoubleSum(const double *k, int taps, const uint8_t *const *rows, size_t i) {
    double s = 0;
    for (int t = 0; t < taps; t++) s += k[t] * double(rows[t][i]);
    s = s > 0 ? s : 0.0;
    s = s < 255 ? s : 255.0;
    return static_cast<uint8_t>(static_cast<int>(s));
}

// The taps of a w x w kernel the fixed-point rows serve: an odd count the rows
// below are made for, mirrored about the centre in place and weight, sums that
// fit 31 bits with room for the margin, weights whose high bits fit 16 signed bits.
bool MakeFixedTaps(const double *kernel, int w, FixedTaps *f) {
    int n = 0, half = w / 2;
    for (int v = 0; v < w; v++)
        for (int u = 0; u < w; u++) {
            double e = kernel[static_cast<size_t>(v) * w + u];
            if (e == 0.0) continue;  // the double passes skip them too
            if (n == kMostTaps || !(std::fabs(e) <= 64)) return false;
            f->k[n] = e, f->dy[n] = v - half, f->dx[n] = u - half;
            n++;
        }
    if (n != 3 && n != 5 && n != 7 && n != 9 && n != 11 && n != 13) return false;
    for (int t = 0; t < n / 2; t++)
        if (f->dx[t] != -f->dx[n - 1 - t] || f->dy[t] != -f->dy[n - 1 - t] || f->k[t] != f->k[n - 1 - t]) return false;
    for (int shift = 23; shift >= 10; shift--) {
        double scale = std::ldexp(1.0, shift), err = 0;
        int64_t total = 0;
        bool narrow = true;
        for (int t = 0; t < n; t++) {
            double v = f->k[t] * scale, r = std::nearbyint(v);
            f->q[t] = static_cast<int32_t>(r);
            // The high part, q >> 8 (rounded down), may reach |q| + 255.
            total += std::abs(int64_t(f->q[t])) + 256;
            narrow = narrow && std::abs(f->q[t] >> 8) <= 32767;
            err += std::fabs(r - v) * 255;
        }
        // The doubles' own rounding is far below 2^-30 of a byte for these sums; 2 covers it.
        int64_t margin = static_cast<int64_t>(std::ceil(err)) + 2;
        if (!narrow || 255 * total + margin >= (int64_t(1) << 31)) continue;
        f->taps = n;
        f->shift = shift;
        f->margin = static_cast<int32_t>(margin);
        const uint8_t *rows[kMostTaps];
        uint8_t b[1];
        for (int t = 0; t < n; t++) rows[t] = b;
        for (int v = 0; v < 256; v++) {
            b[0] = static_cast<uint8_t>(v);
            int sum = DoubleSum(f->k, n, rows, 0);
            if (sum + 1 == v) f->drop[v >> 5] |= uint32_t(1) << (v & 31);
            else if (sum != v) return false;
        }
        return true;
    }
    return false;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool HasAvx2() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
}

__attribute__((target("avx2"))) inline __m256i SixteenBytes(const uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// Whether a flat stretch of byte v sums to v - 1, on 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i DropBit(__m256i drop, __m256i v) {
    __m256i word = _mm256_permutevar8x32_epi32(drop, _mm256_srli_epi32(v, 5));
    return _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_and_si256(v, _mm256_set1_epi32(31))), _mm256_set1_epi32(1));
}

// out[i] for i in [0, n) from rows[t][i], sixteen elements a step: sums of the
// mirrored taps (and the middle one) in 16-bit lanes, paired for the multiply-
// adds; each weight is split into its high bits (q >> 8) and low byte so that
// every product fits 16 signed bits: A = 256 x high + low.
// With four lanes an element the fourth (alpha) is never summed: it comes out 0.
template <int N>
__attribute__((target("avx2"))) void FixedTapRow(uint8_t *out, const uint8_t *const *rows, const FixedTaps &f,
                                                 int n, int lanes) {
    const lvMirroredTaps<N> weights(f.q);
    const __m256i e = _mm256_set1_epi32(f.margin), zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi16(255);
    const __m256i drop = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(f.drop));
    const __m128i sh = _mm_cvtsi32_si128(f.shift);
    const __m256i colour = lanes == 4 ? _mm256_set1_epi64x(0x0000FFFFFFFFFFFFll) : _mm256_set1_epi16(-1);
    const __m256i alpha = _mm256_andnot_si256(colour, _mm256_set1_epi16(-1));  // never summed: always sure
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i x[N], below, above;
        for (int t = 0; t < N; t++) x[t] = SixteenBytes(rows[t] + i);
        // Bytes below and above the margin, both clamped.
        weights.Bounds(x, e, sh, &below, &above);
        below = _mm256_min_epi16(_mm256_max_epi16(below, zero), top);
        above = _mm256_min_epi16(_mm256_max_epi16(above, zero), top);
        __m256i o = _mm256_and_si256(below, colour);
        __m256i sure = _mm256_or_si256(_mm256_cmpeq_epi16(below, above), alpha);
        unsigned mask = ~unsigned(_mm256_movemask_epi8(sure)) & 0x55555555u;
        if (mask) {
            // Some element lies near a byte edge: a flat stretch (every tap the same byte,
            // its sum always near an edge) is read from the table, the rest summed in double.
            __m256i v0 = SixteenBytes(rows[0] + i), differ = zero;
            for (int t = 1; t < N; t++) differ = _mm256_or_si256(differ, _mm256_xor_si256(SixteenBytes(rows[t] + i), v0));
            __m256i isFlat = _mm256_andnot_si256(sure, _mm256_cmpeq_epi16(differ, zero));
            if (!_mm256_testz_si256(isFlat, isFlat)) {
                __m256i drops = _mm256_packs_epi32(DropBit(drop, _mm256_unpacklo_epi16(v0, zero)),
                                                   DropBit(drop, _mm256_unpackhi_epi16(v0, zero)));
                o = _mm256_blendv_epi8(o, _mm256_sub_epi16(v0, drops), isFlat);
                mask &= ~unsigned(_mm256_movemask_epi8(isFlat));
            }
        }
        __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(o, o), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm256_castsi256_si128(bytes));
        while (mask) {
            int j = __builtin_ctz(mask) / 2;
            mask &= mask - 1;
            out[i + j] = DoubleSum(f.k, N, rows, static_cast<size_t>(i + j));
        }
    }
    for (; i < n; i++) {
        if (lanes == 4 && i % 4 == 3) {
            out[i] = 0;
            continue;
        }
        int32_t v = rows[0][i], differ = 0, a = f.q[N / 2] * int32_t(rows[N / 2][i]);
        for (int t = 0; t < N / 2; t++) a += f.q[t] * (int32_t(rows[t][i]) + int32_t(rows[N - 1 - t][i]));
        for (int t = 1; t < N; t++) differ |= int32_t(rows[t][i]) ^ v;
        int32_t lo = (a - f.margin) >> f.shift, hi = (a + f.margin) >> f.shift;
        lo = lo < 0 ? 0 : (lo > 255 ? 255 : lo);
        hi = hi < 0 ? 0 : (hi > 255 ? 255 : hi);
        if (!differ) out[i] = static_cast<uint8_t>(v - int32_t((f.drop[v >> 5] >> (v & 31)) & 1));
        else out[i] = lo == hi ? static_cast<uint8_t>(lo) : DoubleSum(f.k, N, rows, static_cast<size_t>(i));
    }
}

void TapRow(uint8_t *out, const uint8_t *const *rows, const FixedTaps &f, int n, int lanes) {
    switch (f.taps) {
    case 3: return FixedTapRow<3>(out, rows, f, n, lanes);
    case 5: return FixedTapRow<5>(out, rows, f, n, lanes);
    case 7: return FixedTapRow<7>(out, rows, f, n, lanes);
    case 9: return FixedTapRow<9>(out, rows, f, n, lanes);
    case 11: return FixedTapRow<11>(out, rows, f, n, lanes);
    default: return FixedTapRow<13>(out, rows, f, n, lanes);
    }
}
#else
bool HasAvx2() { return false; }
void TapRow(uint8_t *, const uint8_t *const *, const FixedTaps &, int, int) {}
#endif

}  // namespace

int FixedTapsPass(const lvConvolveJob *job, const double *k, int w, int lanes, bool *served) {
    *served = false;
    FixedTaps f;
    if (!HasAvx2() || (lanes != 1 && job->format != PIXFMT_ARGB32) || !MakeFixedTaps(k, w, &f)) return 0;
    lanes = lanes == 1 ? 1 : 4;
    const int half = w / 2, width = job->width, height = job->height;
    const size_t n = static_cast<size_t>(width) * lanes;
    const size_t padded = (static_cast<size_t>(width) + w - 1) * lanes;
    int workers = RowBandWorkersFor(height, static_cast<int64_t>(n) * f.taps);
    // One thread keeps a ring of the w edge-padded rows the row written reads; more
    // pad every row first, so that no band reads a row another band has written.
    const int slots = workers > 1 ? height : w;
    if (static_cast<size_t>(slots) > SIZE_MAX / padded) return ERR_MEM;
    auto *buf = static_cast<uint8_t *>(AllocMemory(padded * static_cast<size_t>(slots), 0));
    if (!buf && workers > 1) {
        workers = 1;
        buf = static_cast<uint8_t *>(AllocMemory(padded * static_cast<size_t>(w), 0));
    }
    if (!buf) return ERR_MEM;
    *served = true;
    auto rowAt = [&](int y) -> uint8_t * {
        return lanes == 1 ? job->plane + static_cast<size_t>(y) * job->planeRowBytes
                          : reinterpret_cast<uint8_t *>(job->pixels + static_cast<size_t>(y) * job->rowLength);
    };
    // Source row sy, its edges repeated, into slot s.
    auto pad = [&](int sy, int s) {
        uint8_t *to = buf + padded * static_cast<size_t>(s);
        const uint8_t *row = rowAt(sy);
        if (lanes == 1) {
            std::memset(to, row[0], static_cast<size_t>(half));
            std::memcpy(to + half, row, n);
            std::memset(to + half + n, row[n - 1], static_cast<size_t>(half));
            return;
        }
        for (int p = 0; p < half; p++) std::memcpy(to + 4 * p, row, 4);
        uint8_t *mid = to + 4 * static_cast<size_t>(half);
        std::memcpy(mid, row, n);
        for (int p = 0; p < half; p++) std::memcpy(mid + n + 4 * p, row + n - 4, 4);
    };
    auto clampRow = [&](int y) { return y < 0 ? 0 : (y >= height ? height - 1 : y); };
    // Row y from the slots; slot(t) names the slot of tap t's row.
    auto write = [&](int y, auto slot) {
        const uint8_t *rows[kMostTaps];
        for (int t = 0; t < f.taps; t++)
            rows[t] = buf + padded * static_cast<size_t>(slot(t)) + static_cast<size_t>(f.dx[t] + half) * lanes;
        TapRow(rowAt(y), rows, f, static_cast<int>(n), lanes);
    };
    if (workers > 1) {
        ForRowBands(height, static_cast<int64_t>(n), [&](int first, int end, int) {
            for (int y = first; y < end; y++) pad(y, y);
        }, workers);
        ForRowBands(height, static_cast<int64_t>(n) * f.taps, [&](int first, int end, int) {
            for (int y = first; y < end; y++) write(y, [&](int t) { return clampRow(y + f.dy[t]); });
        }, workers);
    } else {
        // Padded row r holds source row r - half (clamped), in slot r % w; row y reads
        // padded rows y .. y + w - 1, each loaded before row y is written.
        for (int r = 0; r < w - 1; r++) pad(clampRow(r - half), r);
        for (int y = 0; y < height; y++) {
            pad(clampRow(y + half), (y + w - 1) % w);
            write(y, [&](int t) { return (y + half + f.dy[t]) % w; });
        }
    }
    FreeMemory(buf);
    return 0;
}
