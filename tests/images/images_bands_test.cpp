// Effects whose rows run in bands on several threads give the bytes they give
// on one: the blur (fixed-point rows, double rows of another pixel order, a
// plane alone), the square kernels, the swirl (plain with its planes, and in
// blend mode) and the distortions, on pictures large enough to be split.
// Built into images_distort_test, which carries the "threads" label.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <vector>

#include "base/lverrors.h"
#include "effects_fixture.h"
#include "platform/lvplatform.h"
#include "raster/lvrowbands.h"

namespace {

const int W = 331, H = 257;  // over the size that takes threads; odd so bands end mid-way

struct Restore {
    ~Restore() { SetRowBandWorkers(0); }
};

// Pixels and plane after `run` on one thread and on several.
template <class T> void ExpectSameOnAllWorkers(const char *what, const std::function<std::vector<T>()> &run) {
    Restore restore;
    SetRowBandWorkers(1);
    std::vector<T> one = run();
    for (int workers : {2, 3, 0}) {
        SetRowBandWorkers(workers);
        EXPECT_TRUE(run() == one) << what << " on " << RowBandWorkers() << " threads";
    }
}

// A picture with smooth stretches and sharp edges: sums that land near byte edges.
std::vector<uint32_t> TestPixels(unsigned seed) {
    std::vector<uint32_t> v = RandomPixels(W * H, seed);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if ((x / 23 + y / 17) % 3 == 0) v[size_t(y) * W + x] = 0xFF000000u | uint32_t(x * 0x010203u);
    return v;
}

std::vector<uint8_t> TestBytes(unsigned seed) {
    std::vector<uint8_t> b(size_t(W) * H);
    std::vector<uint32_t> p = RandomPixels(W * H, seed);
    for (size_t i = 0; i < b.size(); i++) b[i] = (i / W) % 5 ? uint8_t(p[i]) : 200;
    return b;
}

// A distortion's colour words and alpha plane, its planes freed.
std::vector<uint32_t> TakeResult(lvDistortResult *r) {
    std::vector<uint32_t> out;
    if (r->rgb) {
        lvScopedLock l(r->rgb, LOCK_READONLY);
        for (int y = 0; y < r->height; y++)
            for (int x = 0; x < r->width; x++)
                out.push_back(reinterpret_cast<uint32_t *>(l.lock.pixels)[size_t(y) * l.lock.rowLength + x]);
    }
    if (r->alpha)
        for (uint8_t b : Plane::ReadPlane(r->alpha, r->width, r->height)) out.push_back(b);
    FreeBitmapHandle(r->rgb);
    FreeBitmapHandle(r->mask);
    FreeBitmapHandle(r->alpha);
    FreeBitmapHandle(r->chunky);
    return out;
}

TEST(RowBands, ConvolutionsGiveTheSameBytes) {
    const std::vector<uint32_t> src = TestPixels(5);
    const std::vector<uint8_t> bytes = TestBytes(6);
    const struct {
        const char *name;
        int kind;
        double radius, sigma;
    } cases[] = {
        {"blur 7 taps", CONVOLVE_BLUR, 0, 1},   {"blur 13 taps", CONVOLVE_BLUR, 6, 2},
        {"blur 21 taps", CONVOLVE_BLUR, 10, 3}, {"emboss 7x7", CONVOLVE_EMBOSS, 3, 1},
        {"sharpen 5x5", CONVOLVE_SHARPEN, 2, 1}, {"edge 7x7", CONVOLVE_EDGE, 3, 1},
    };
    for (const auto &c : cases) {
        // ARGB words with their alpha plane: the fixed-point rows for the blur.
        ExpectSameOnAllWorkers<uint32_t>(c.name, [&] {
            Picture pic(W, H, src);
            Plane alpha(W, H, bytes);
            EXPECT_EQ(ConvolveImage(c.kind, pic.rgb, alpha.handle, W, H, c.radius, c.sigma, nullptr), 0);
            std::vector<uint32_t> out = pic.Read();
            for (uint8_t b : alpha.Read()) out.push_back(b);
            return out;
        });
        // Another byte order: the blur's double rows.
        ExpectSameOnAllWorkers<uint32_t>(c.name, [&] {
            std::vector<uint32_t> words = src;
            lvBitMapLock lock{};
            lock.pixels = reinterpret_cast<uint8_t *>(words.data());
            lock.format = PIXFMT_BGRA32;
            lock.bytesPerPixel = 4;
            lock.rowLength = W;
            lock.width = W;
            lock.height = H;
            EXPECT_EQ(ConvolveImage(c.kind, nullptr, nullptr, W, H, c.radius, c.sigma, &lock), 0);
            return words;
        });
        // A plane alone.
        ExpectSameOnAllWorkers<uint8_t>(c.name, [&] {
            Plane plane(W, H, bytes);
            EXPECT_EQ(ConvolveImage(c.kind, nullptr, plane.handle, W, H, c.radius, c.sigma, nullptr), 0);
            return plane.Read();
        });
    }
}

TEST(RowBands, SwirlGivesTheSameBytes) {
    const std::vector<uint32_t> src = TestPixels(7);
    const std::vector<uint8_t> bytes = TestBytes(8);
    for (int degrees : {-359, -90, 0, 45, 180, 359}) {
        ExpectSameOnAllWorkers<uint32_t>("swirl", [&] {
            Picture pic(W, H, src);
            Plane pens(W, H, bytes, true);
            std::vector<int> bits(size_t(W) * H);
            for (size_t i = 0; i < bits.size(); i++) bits[i] = (src[i] >> 3) & 1;
            Mask mask(pic.rgb, W, H, bits);
            EXPECT_EQ(SwirlImage(pic.rgb, mask.handle, pens.handle, W, H, degrees), 0);
            std::vector<uint32_t> out = pic.Read();
            for (uint8_t b : pens.Read()) out.push_back(b);
            for (int b : Mask::ReadBits(mask.handle, W, H)) out.push_back(uint32_t(b));
            return out;
        });
    }
    // The transitions' blend mode over a second picture, steps past both ends.
    std::vector<double> s(6300), c(6300);
    BuildSinCosTables(s.data(), c.data());
    for (int step : {INT_MIN, -5, 0, 200, 719, INT_MAX}) {
        ExpectSameOnAllWorkers<uint32_t>("swirl blend", [&] {
            std::vector<uint32_t> a = src, b = TestPixels(9), out(size_t(W) * H);
            lvKernelPlanes sp{a.data(), W, PIXFMT_ARGB32, nullptr, 0, nullptr, 0, nullptr, -1, W, H};
            lvKernelPlanes bp{b.data(), W, PIXFMT_ARGB32, nullptr, 0, nullptr, 0, nullptr, -1, W, H};
            lvKernelPlanes op{out.data(), W, PIXFMT_ARGB32, nullptr, 0, nullptr, 0, nullptr, -1, W, H};
            lvKernelBlend blend{nullptr, &bp, 0};
            SwirlKernel(&sp, &op, step, s.data(), c.data(), &blend);
            return out;
        });
    }
}

TEST(RowBands, DistortionsGiveTheSameBytes) {
    const std::vector<uint32_t> src = TestPixels(10);
    const std::vector<uint8_t> bytes = TestBytes(11);
    const double perspective[16] = {0, 0, 40, 20, W, 0, W - 60, 0, W, H, W, H, 0, H, 0, H - 30};
    const double shrink[16] = {0, 0, 0, 0, W, 0, W / 3.0, 10, W, H, W / 2.0, H / 2.0, 0, H, 5, H / 3.0};
    const double barrel[4] = {0.1, 0.05, -0.02, 1};
    const struct {
        const char *name;
        int kind;
        const double *values;
        int count;
    } cases[] = {
        {"perspective", DISTORT_PERSPECTIVE, perspective, 16},
        {"shrinking perspective", DISTORT_PERSPECTIVE, shrink, 16},
        {"barrel", DISTORT_BARREL, barrel, 4},
    };
    for (const auto &c : cases)
        for (int smooth : {0, 1})
            ExpectSameOnAllWorkers<uint32_t>(c.name, [&] {
                Picture pic(W, H, src);
                Plane alpha(W, H, bytes);
                lvDistortResult r{};
                EXPECT_EQ(DistortImage(pic.rgb, nullptr, alpha.handle, nullptr, W, H, c.kind, c.values, c.count,
                                       smooth, -1, &r),
                          0);
                std::vector<uint32_t> out = TakeResult(&r);
                EXPECT_GT(out.size(), size_t(W) * H / 4) << c.name;
                return out;
            });
}

// Pictures of other shapes: fewer rows than threads (work enough to split them all
// the same; one, two and three rows), a few rows, tall and narrow, widths off the
// rows' steps. The blur's bands
// (rows kept aside about each band's start), emboss, the swirl's words with and
// without a plane beside them, and the smooth perspective.
TEST(RowBands, EveryShapeGivesTheSameBytes) {
    for (auto size : {std::pair<int, int>{5001, 3}, {2101, 9}, {97, 1100}, {1283, 41}, {4001, 1}, {3001, 2}}) {
        const int w = size.first, h = size.second;
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        std::vector<uint32_t> src = RandomPixels(w * h, unsigned(w + h));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if ((x / 13 + y / 5) % 3 == 0) src[size_t(y) * w + x] = 0xFF000000u | uint32_t((x + y) * 0x010101u);
        std::vector<uint8_t> bytes(src.size());
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(src[i] >> 5);
        for (int kind : {CONVOLVE_BLUR, CONVOLVE_EMBOSS})
            ExpectSameOnAllWorkers<uint32_t>(kind == CONVOLVE_BLUR ? "blur" : "emboss", [&] {
                Picture pic(w, h, src);
                Plane alpha(w, h, bytes);
                EXPECT_EQ(ConvolveImage(kind, pic.rgb, alpha.handle, w, h, 3, 1, nullptr), 0);
                std::vector<uint32_t> out = pic.Read();
                for (uint8_t b : alpha.Read()) out.push_back(b);
                return out;
            });
        for (bool withPlane : {false, true})
            ExpectSameOnAllWorkers<uint32_t>("swirl", [&] {
                Picture pic(w, h, src);
                Plane alpha(w, h, bytes);
                EXPECT_EQ(SwirlImage(pic.rgb, nullptr, withPlane ? alpha.handle : nullptr, w, h, 200), 0);
                std::vector<uint32_t> out = pic.Read();
                for (uint8_t b : alpha.Read()) out.push_back(b);
                return out;
            });
        const double v[16] = {0, 0, w / 9.0, h / 7.0, double(w), 0, w * 0.8, 0, double(w), double(h), double(w),
                              double(h), 0, double(h), 0, h * 0.9};
        ExpectSameOnAllWorkers<uint32_t>("smooth perspective", [&] {
            Picture pic(w, h, src);
            lvDistortResult r{};
            EXPECT_EQ(DistortImage(pic.rgb, nullptr, nullptr, nullptr, w, h, DISTORT_PERSPECTIVE, v, 16, 1, -1, &r), 0);
            return TakeResult(&r);
        });
    }
}

// The extreme-value table on a picture that is split into bands: the band
// arithmetic and the swirl's turn per distance stay sound (UBSan) and the
// picture keeps its size.
TEST(RowBands, ExtremeArgumentsStaySound) {
    Restore restore;
    SetRowBandWorkers(3);
    const std::vector<uint32_t> src = TestPixels(12);
    Picture pic(W, H, src);
    Plane alpha(W, H, TestBytes(13));
    const int ints[] = {INT_MIN, -360, -1, 0, 1, 359, 720, INT_MAX};
    const double reals[] = {-HUGE_VAL, -1e300, -1, 0, 0.5, 1, 3, 1e300, HUGE_VAL, std::nan("")};
    for (int i : ints) EXPECT_EQ(SwirlImage(pic.rgb, nullptr, alpha.handle, W, H, i), 0);
    for (double r : reals)
        for (int kind : {CONVOLVE_BLUR, CONVOLVE_EMBOSS, CONVOLVE_EDGE, CONVOLVE_SHARPEN}) {
            int rc = ConvolveImage(kind, pic.rgb, alpha.handle, W, H, r > 40 ? 40 : r, r, nullptr);
            EXPECT_TRUE(rc == 0 || rc == ERR_MEM) << rc;
            rc = ConvolveImage(kind, pic.rgb, alpha.handle, W, H, 2, r, nullptr);
            EXPECT_TRUE(rc == 0 || rc == ERR_MEM) << rc;
        }
    for (double r : reals) {
        const double v[16] = {0, 0, r, 0, W, 0, W, r, W, H, W - r, H, 0, H, 0, -r};
        for (int smooth : {0, 1}) {
            lvDistortResult out{};
            if (DistortImage(pic.rgb, nullptr, alpha.handle, nullptr, W, H, DISTORT_PERSPECTIVE, v, 16, smooth, -1,
                             &out) == 0) {
                EXPECT_GT(out.width, 0);
                FreeBitmapHandle(out.rgb);
                FreeBitmapHandle(out.mask);
                FreeBitmapHandle(out.alpha);
                FreeBitmapHandle(out.chunky);
            }
        }
    }
    // Emboss's fixed-point rows: sigmas about the one whose kernel sums to nearly 0 (weights
    // near and past the bound the rows take, fraction bits chosen low), tiny and huge ones.
    for (double sigma : {1e-3, 0.3, 1.12, 1.128, 1.12837523, 1.1283752343949853, 1.1284, 1.13, 1.2, 50.0, 1e6})
        for (double radius : {1.0, 3.0, 6.0}) {
            int rc = ConvolveImage(CONVOLVE_EMBOSS, pic.rgb, alpha.handle, W, H, radius, sigma, nullptr);
            EXPECT_TRUE(rc == 0 || rc == ERR_MEM) << rc;
        }
    // The swirl's points four at a time: one row, one column, stretches of a thousand.
    for (auto size : {std::pair<int, int>{W, 1}, {1, H}, {1, 1}, {W, 2}, {2, H}}) {
        Picture strip(size.first, size.second, 0xFF336699u);
        Plane bytes(size.first, size.second, std::vector<uint8_t>(size_t(size.first) * size.second, 9));
        for (int i : ints) EXPECT_EQ(SwirlImage(strip.rgb, nullptr, bytes.handle, size.first, size.second, i), 0);
    }
    // The smooth distortion's rows four at a time: corners that shrink the picture to a few
    // pixels (ellipses wider than the walk's buffer), stretch it far, or fold it.
    for (double k : {1e-3, 0.01, 0.05, 3.0, -1.0}) {
        const double v[16] = {0, 0, 0, 0, W, 0, W * k, 1, W, H, W * k, H * k, 0, H, 1, H * k};
        lvDistortResult out{};
        int rc = DistortImage(pic.rgb, nullptr, alpha.handle, nullptr, W, H, DISTORT_PERSPECTIVE, v, 16, 1, -1, &out);
        EXPECT_TRUE(rc == 0 || rc == ERR_WRONGUSAGE || rc == ERR_BITMAP || rc == ERR_ALLOCALPHA) << rc;
        if (rc == 0) {
            FreeBitmapHandle(out.rgb);
            FreeBitmapHandle(out.mask);
            FreeBitmapHandle(out.alpha);
        }
    }
    // The transitions' blend over a second picture at steps past a whole run: the
    // fade level stays within a byte's reach (it multiplied past an int).
    std::vector<double> s(6300), c(6300);
    BuildSinCosTables(s.data(), c.data());
    std::vector<uint32_t> a = src, b = TestPixels(14), out(size_t(W) * H);
    std::vector<int> dist(size_t(W) * H, 3);
    lvKernelPlanes sp{a.data(), W, PIXFMT_ARGB32, nullptr, 0, nullptr, 0, nullptr, -1, W, H};
    lvKernelPlanes bp{b.data(), W, PIXFMT_ARGB32, nullptr, 0, nullptr, 0, nullptr, -1, W, H};
    lvKernelPlanes op{out.data(), W, PIXFMT_ARGB32, nullptr, 0, nullptr, 0, nullptr, -1, W, H};
    lvKernelBlend blend{nullptr, &bp, 0};
    for (int i : ints) {
        SwirlKernel(&sp, &op, i, s.data(), c.data(), &blend);
        RippleKernel(&sp, &op, i, 25, 8, 3, 0, W / 2, H / 2, dist.data(), s.data(), &blend);
        RippleKernel(&sp, &op, i, INT_MAX, 8, 3, 0, W / 2, H / 2, dist.data(), s.data(), &blend);
    }
    EXPECT_EQ(pic.Read().size(), size_t(W) * H);
}

}  // namespace
