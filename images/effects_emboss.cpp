// effects_emboss.cpp - the emboss and sharpen convolutions of bytes in fixed point,
// with the bytes of the double passes in effects_convolve.cpp.
//
// Emboss's kernel is 0 off its anti-diagonal, sharpen's is a full square (49 taps at
// 7 x 7), and the weights of both mirror about the centre. The double passes sum
// weight x byte tap by tap in kernel order, then clamp and truncate. The integer sum
// A = sum of q[t] x byte, with q[t] the weights rounded to F fraction bits, lies
// within E / 2^F of that double sum (E bounds the rounding of the weights and of the
// doubles), so where A - E and A + E give the same byte, that byte is the double
// sum's. The rare element whose bounds straddle a byte edge is summed in double on
// the spot; a flat stretch (every tap the same byte) sums to that byte or one less,
// read from a table made with the double sums. The rows themselves are the blur's
// (images/effects_blur.cpp), which take any mirrored kernel.
#include "images/lveffects.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/lverrors.h"
#include "images/effects_blur.h"
#include "platform/lvplatform.h"
#include "raster/lvrowbands.h"

namespace {

const int kMostTaps = kMostFixedTaps;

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
    if (n % 2 == 0 || n < 3) return false;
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
        // The doubles' own rounding is far below 2^-30 of a byte for sums of up to 63 taps
        // of these weights; 2 covers it.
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

}  // namespace

int FixedTapsPass(const lvConvolveJob *job, const double *k, int w, int lanes, bool *served) {
    *served = false;
    FixedTaps f;
    if (FixedBlurRowBits() == 0 || (lanes != 1 && job->format != PIXFMT_ARGB32) || !MakeFixedTaps(k, w, &f)) return 0;
    lanes = lanes == 1 ? 1 : 4;
    // The blur's rows sum any mirrored kernel.
    lvFixedBlur fb{};
    fb.taps = f.taps, fb.shift = f.shift, fb.margin = f.margin, fb.k = f.k;
    std::memcpy(fb.q, f.q, sizeof f.q);
    std::memcpy(fb.drop, f.drop, sizeof f.drop);
    const lvFixedRow tapRow = FixedTapRow(f.taps);
    if (!tapRow) return 0;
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
        // The fourth (alpha) element of each pixel is summed as 0, so that it comes out 0.
        const uint32_t *words = reinterpret_cast<const uint32_t *>(row);
        uint32_t *into = reinterpret_cast<uint32_t *>(to);
        const int width4 = static_cast<int>(n / 4);
        for (int p = 0; p < half; p++) into[p] = words[0] & 0x00FFFFFFu;
        for (int x = 0; x < width4; x++) into[half + x] = words[x] & 0x00FFFFFFu;
        for (int p = 0; p < half; p++) into[half + width4 + p] = words[width4 - 1] & 0x00FFFFFFu;
    };
    auto clampRow = [&](int y) { return y < 0 ? 0 : (y >= height ? height - 1 : y); };
    // Row y from the slots; slot(t) names the slot of tap t's row.
    auto write = [&](int y, auto slot) {
        const uint8_t *rows[kMostTaps];
        for (int t = 0; t < f.taps; t++)
            rows[t] = buf + padded * static_cast<size_t>(slot(t)) + static_cast<size_t>(f.dx[t] + half) * lanes;
        tapRow(rowAt(y), rows, fb, static_cast<int>(n));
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
