// images_geometric_test.cpp - swirl, water ripple, pixelate and the kernels the
// transitions share with them, on small pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

#include "base/lverrors.h"
#include "effects_fixture.h"
#include "images/effects_blur.h"
#include "platform/lvplatform.h"
#include "raster/lvscale.h"
#include "tests/fx/pixel_scan.h"

namespace {

TEST(Tables, SinesByAddingAThousandthAndIntSqrt) {
    std::vector<double> s(6300), c(6300);
    BuildSinCosTables(s.data(), c.data());
    EXPECT_EQ(s[0], 0.0);
    EXPECT_EQ(c[0], 1.0);
    EXPECT_NEAR(s[1570], 1.0, 1e-6);
    struct { int64_t n; int r; } cases[] = {{-1, -1}, {0, 0}, {1, 1}, {3, 1}, {4, 2}, {99, 9}, {100, 10}, {2147395600, 46340}};
    for (auto &k : cases) EXPECT_EQ(IntSqrt(k.n), k.r) << k.n;
}

TEST(Mirror, OddHeightKeepsMiddleRow) {
    std::vector<uint32_t> src = RandomPixels(12, 2);
    Picture pic(4, 3, src);
    ASSERT_EQ(MirrorBitmaps(pic.rgb, nullptr, nullptr, 4, 3, 0), 0);
    auto out = pic.Read();
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(out[size_t(4 + x)], src[size_t(4 + x)]);
        EXPECT_EQ(out[size_t(x)], src[size_t(8 + x)]);
    }
}

TEST(Swirl, ZeroClampAndOutsideCircle) {
    const int n = 9;
    std::vector<uint32_t> src = RandomPixels(n * n, 13);
    std::vector<uint8_t> a(size_t(n * n));
    for (size_t i = 0; i < a.size(); i++) a[i] = uint8_t(i);
    Picture pic(n, n, src);
    Plane alpha(n, n, a);
    ASSERT_EQ(SwirlImage(pic.rgb, nullptr, alpha.handle, n, n, 0), 0);
    EXPECT_EQ(pic.Read(), src);
    EXPECT_EQ(alpha.Read(), a);

    ASSERT_EQ(SwirlImage(pic.rgb, nullptr, alpha.handle, n, n, 400), 0);
    auto big = pic.Read();
    auto bigAlpha = alpha.Read();
    EXPECT_NE(big, src);
    pic.Write(src);
    alpha.Write(a);
    SwirlImage(pic.rgb, nullptr, alpha.handle, n, n, 359);
    EXPECT_EQ(pic.Read(), big);
    EXPECT_EQ(alpha.Read(), bigAlpha);
    // The colour and alpha moved together: each pixel's alpha names where it came from.
    for (size_t i = 0; i < big.size(); i++) EXPECT_EQ(big[i], src[bigAlpha[i]]);
    // Corners lie outside the circle of radius 4.5 round (4.5, 4.5).
    for (int i : {0, n - 1, n * (n - 1), n * n - 1}) EXPECT_EQ(big[size_t(i)], src[size_t(i)]);
}

TEST(Swirl, PenPlaneAndMaskMoveToo) {
    std::vector<uint8_t> pens(64);
    for (int i = 0; i < 64; i++) pens[size_t(i)] = uint8_t(i);
    Plane chunky(8, 8, pens, true);
    ASSERT_EQ(SwirlImage(nullptr, nullptr, chunky.handle, 8, 8, 180), 0);
    EXPECT_NE(chunky.Read(), pens);
    FailAllocMemoryAfter(0);
    EXPECT_EQ(SwirlImage(nullptr, nullptr, chunky.handle, 8, 8, 90), ERR_MEM);
    FailAllocMemoryAfter(1);  // tables had, the plane copy not
    auto before = chunky.Read();
    EXPECT_EQ(SwirlImage(nullptr, nullptr, chunky.handle, 8, 8, 90), ERR_MEM);
    FailAllocMemoryAfter(-1);
    EXPECT_EQ(chunky.Read(), before);
}

TEST(Ripple, AmplitudeZeroAndCentreAtOrigin) {
    std::vector<uint32_t> src = RandomPixels(100, 17);
    Picture pic(10, 10, src);
    ASSERT_EQ(WaterRippleImage(pic.rgb, nullptr, nullptr, 10, 10, 4, 0, 0, 0.5, 0.5), 0);
    EXPECT_EQ(pic.Read(), src);
    // Centre at (0, 0): radius 0, nothing moves (and nothing divides by it).
    ASSERT_EQ(WaterRippleImage(pic.rgb, nullptr, nullptr, 10, 10, 4, 3, 0, 0, 0), 0);
    EXPECT_EQ(pic.Read(), src);
    Picture one(1, 1, 0xFF123456u);
    ASSERT_EQ(WaterRippleImage(one.rgb, nullptr, nullptr, 1, 1, 4, 3, 0, 0.5, 0.5), 0);
    EXPECT_EQ(one.At(0, 0), 0xFF123456u);
    // Centre fractions beyond 0..1 are clamped, NaN too.
    ASSERT_EQ(WaterRippleImage(pic.rgb, nullptr, nullptr, 10, 10, 4, 3, 0, -7, std::nan("")), 0);
    EXPECT_EQ(pic.Read(), src);
    ASSERT_EQ(WaterRippleImage(pic.rgb, nullptr, nullptr, 10, 10, 3, 2, 1, 0.5, 0.5), 0);
    EXPECT_NE(pic.Read(), src);
}

// The ripple's source points as the formula gives them, the angle brought into 0 .. 2 pi
// by whole turns added or taken away: a ring a whole number of wavelengths from the
// centre has the angle 2 pi, whose sine in the table lies just below 0, and a pixel there
// moves toward the centre by a hair that truncation turns into a pixel.
std::vector<uint32_t> RippleByFormula(const std::vector<uint32_t> &src, int W, int H, int wavelength, int amplitude,
                                      int phase, double fx, double fy) {
    std::vector<double> sines(6300);
    BuildSinCosTables(sines.data(), nullptr);
    const double turn = 6.28318530717959;
    int cx = int(W * fx), cy = int(H * fy), radius = std::max(cx, cy);
    std::vector<uint32_t> out(src.size());
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int r = IntSqrt(int64_t(x - cx) * (x - cx) + int64_t(y - cy) * (y - cy));
            double m = double(r) / wavelength * turn - phase;
            while (m < 0) m += turn;
            while (m > turn) m -= turn;
            double u = amplitude * sines[size_t(m / 0.001)] * (radius - r) / radius;
            if (r) u *= double(wavelength) / r;
            int sx = std::clamp(int(u * (x - cx) + x), 0, W - 1), sy = std::clamp(int(u * (y - cy) + y), 0, H - 1);
            out[size_t(y) * W + x] = src[size_t(sy) * W + sx];
        }
    return out;
}

TEST(Ripple, RingsOnWholeWavelengthsFollowTheFormula) {
    const int W = 11, H = 7;
    std::vector<uint32_t> src = RandomPixels(W * H, 29);
    struct Case {
        int wavelength, amplitude, phase;
        double fx, fy;
    } cases[] = {{4, 1, 0, 0.5, 0.5}, {2, 1, 0, 0.5, 0.5}, {3, 2, 1, 0.2, 0.7}, {5, 1, 0, 1, 0}, {1, 3, 0, 0.5, 0.5}};
    for (const Case &c : cases) {
        Picture pic(W, H, src);
        ASSERT_EQ(WaterRippleImage(pic.rgb, nullptr, nullptr, W, H, c.wavelength, c.amplitude, c.phase, c.fx, c.fy), 0);
        EXPECT_EQ(pic.Read(), RippleByFormula(src, W, H, c.wavelength, c.amplitude, c.phase, c.fx, c.fy))
            << "wavelength " << c.wavelength << " amplitude " << c.amplitude << " phase " << c.phase;
    }
}

TEST(Pixelate, BlockOneAndBlockBeyondPicture) {
    std::vector<uint32_t> src = RandomPixels(35, 19);
    std::vector<uint8_t> a(35, 9);
    a[0] = 77;
    Picture pic(7, 5, src);
    Plane alpha(7, 5, a);
    ASSERT_EQ(PixelateImage(pic.rgb, nullptr, alpha.handle, 7, 5, 1), 0);
    EXPECT_EQ(pic.Read(), src);
    ASSERT_EQ(PixelateImage(pic.rgb, nullptr, alpha.handle, 7, 5, 50), 0);
    for (uint32_t p : pic.Read()) EXPECT_EQ(p, src[0]);
    for (uint8_t v : alpha.Read()) EXPECT_EQ(v, 77);
}

TEST(Pixelate, BlocksCutAtEdgesAndTransparentBlocks) {
    std::vector<uint32_t> src(25);
    for (int i = 0; i < 25; i++) src[size_t(i)] = uint32_t(i);
    Picture pic(5, 5, src);
    std::vector<int> bits(25, 1);
    bits[2] = 0;  // top-left of the block at (2, 0)
    Mask mask(pic.rgb, 5, 5, bits);
    ASSERT_EQ(PixelateImage(pic.rgb, mask.handle, nullptr, 5, 5, 2), 0);
    auto out = pic.Read();
    auto m = Mask::ReadBits(mask.handle, 5, 5);
    // Block (0,0): pixel 0; block (2,0) transparent: colours kept, mask cleared.
    EXPECT_EQ(out[6], 0u);
    EXPECT_EQ(out[3], 3u);
    EXPECT_EQ(m[3], 0);
    EXPECT_EQ(m[13 - 5], 0);
    EXPECT_EQ(out[24], 24u);  // the 1 x 1 block at the corner
    EXPECT_EQ(out[19], 14u);  // block (4, 2): 1 wide, 2 high
    EXPECT_EQ(m[19], 1);
}

TEST(Pixelate, PenPlane) {
    std::vector<uint8_t> pens(16);
    for (int i = 0; i < 16; i++) pens[size_t(i)] = uint8_t(i + 1);
    pens[2] = 0;
    Plane chunky(4, 4, pens, true);
    ASSERT_EQ(PixelateImage(nullptr, nullptr, chunky.handle, 4, 4, 2, nullptr, 0), 0);
    auto out = chunky.Read();
    EXPECT_EQ(out[5], 1);   // block (0,0) took pen 1
    EXPECT_EQ(out[3], 4);   // block (2,0): transparent pen 0, pens left
    EXPECT_EQ(out[15], 11); // block (2,2)
}

lvKernelPlanes View(std::vector<uint32_t> &px, std::vector<uint8_t> *plane, int w, int h) {
    lvKernelPlanes p{};
    p.pixels = px.data();
    p.rowLength = w;
    p.format = PIXFMT_ARGB32;
    p.plane = plane ? plane->data() : nullptr;
    p.planeRowBytes = w;
    p.width = w;
    p.height = h;
    p.transparentPen = -1;
    return p;
}

TEST(TransitionKernels, SwirlFadeAndBlend) {
    std::vector<double> s(6300), c(6300);
    BuildSinCosTables(s.data(), c.data());
    // Step 0: the source point is the pixel itself; the value is 0.
    std::vector<uint32_t> src = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
    std::vector<uint32_t> dst(4, 0xAAAAAAAAu);
    std::vector<uint8_t> fadeBytes = {0, 255, 128, 10}, dstAlpha(4, 7);
    lvKernelPlanes sp = View(src, nullptr, 2, 2), dp = View(dst, &dstAlpha, 2, 2);
    std::vector<uint32_t> none;
    lvKernelPlanes fp = View(none, &fadeBytes, 2, 2);
    fp.pixels = nullptr;
    lvKernelBlend fade{&fp, nullptr, 0};
    SwirlKernel(&sp, &dp, 360, s.data(), c.data(), &fade);  // step 360: angle 360, value 127
    // Where the fade byte is 0 the pixel is left and the alpha cleared.
    EXPECT_EQ(dst[0], 0xAAAAAAAAu);
    EXPECT_EQ(dstAlpha[0], 0);
    // Elsewhere the pixel comes over and alpha = A x 127 / 255 (A x 128 / 255 reversed).
    std::vector<int> moved;
    for (int i = 1; i < 4; i++) moved.push_back(dstAlpha[size_t(i)]);
    for (int i = 1; i < 4; i++) EXPECT_NE(dst[size_t(i)], 0xAAAAAAAAu);
    EXPECT_EQ(dstAlpha[1], 255 * 127 / 255);
    fade.reverse = 1;
    SwirlKernel(&sp, &dp, 360, s.data(), c.data(), &fade);
    EXPECT_EQ(dstAlpha[1], 255 * 128 / 255);

    // Blend at step 0 (value 0): the second image; at value v: b + ((a - b) v >> 8).
    std::vector<uint32_t> second(4, 0x00000000u), out(4, 0);
    lvKernelPlanes secp = View(second, nullptr, 2, 2), op = View(out, nullptr, 2, 2);
    lvKernelBlend blend{nullptr, &secp, 0};
    SwirlKernel(&sp, &op, 0, s.data(), c.data(), &blend);
    EXPECT_EQ(out, second);
    SwirlKernel(&sp, &op, 720 - 1, s.data(), c.data(), &blend);  // value 254
    // Every pixel is some source pixel scaled by 254 / 256: 0x11 -> 0x10.
    for (uint32_t p : out) {
        int b = int(p & 0xFF);
        EXPECT_TRUE(b == (0x11 * 254 >> 8) || b == (0x22 * 254 >> 8) || b == (0x33 * 254 >> 8) || b == (0x44 * 254 >> 8)) << b;
    }
}

TEST(TransitionKernels, RippleStepScalesAmplitude) {
    std::vector<double> s(6300);
    BuildSinCosTables(s.data(), nullptr);
    const int w = 8, h = 8;
    std::vector<int> dist(size_t(w * h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) dist[size_t(y * w + x)] = IntSqrt((x - 4) * (x - 4) + (y - 4) * (y - 4));
    std::vector<uint32_t> src = RandomPixels(w * h, 23), out(size_t(w * h), 0);
    lvKernelPlanes sp = View(src, nullptr, w, h), op = View(out, nullptr, w, h);
    // Step 0 of 4: amplitude x 0, nothing moves.
    RippleKernel(&sp, &op, 0, 4, 3, 2.0, 0, 4, 4, dist.data(), s.data(), nullptr);
    EXPECT_EQ(out, src);
    // Step 8 of 4 (2 x steps - step = 0): again nothing.
    std::fill(out.begin(), out.end(), 0);
    RippleKernel(&sp, &op, 8, 4, 3, 2.0, 0, 4, 4, dist.data(), s.data(), nullptr);
    EXPECT_EQ(out, src);
}

// The tabulated ripple and swirl equal the per-pixel kernels bit for bit: every frame
// of a run's sample, fade mode with an alpha target, at two display sizes.
// The hashes run in the optimised scan source: unoptimised and checked, the two
// hashes of each full-HD frame were a quarter of this test's time.
uint64_t HashFrame(const std::vector<uint32_t> &px, const std::vector<uint8_t> &alpha) {
    return HashBytes(alpha.data(), alpha.size(), HashPixels(px.data(), px.size()));
}

// The swirl in place (its points four or eight at a time, or one at a time where the
// vector steps are capped off, pixels outside the circle left alone) gives the bytes
// of the tabled transition kernel, which works every pixel out alone: wide pictures
// (the rows stretched), tall ones (the columns), odd sizes; rows taken in pairs turned
// about the centre and columns about the middle: one row, two, a middle row of its
// own, widths on and off the steps of four and eight.
TEST(Swirl, InPlaceAndApartEqualsTheTabledKernel) {
    std::vector<double> s(6300), c(6300);
    BuildSinCosTables(s.data(), c.data());
    struct Uncap {
        ~Uncap() { CapFixedBlurRowBits(0); }
    } uncap;
    for (int cap : {1, 256, 512}) {
        CapFixedBlurRowBits(cap);
        if (FixedBlurRowBits() != (cap == 1 ? 0 : cap)) continue;  // not on this machine
        // Wide strips of one to five rows are split over the threads too: row pairs of
        // 2 and 3 rows and a middle row of its own across bands.
        for (auto size : {std::pair<int, int>{640, 480}, {48, 130}, {33, 33}, {1, 9}, {97, 61}, {250, 7}, {8, 2},
                          {2, 1}, {5, 4}, {16, 3}, {7, 640}, {17, 9}, {24, 24}, {4001, 1}, {3001, 2}, {2049, 3},
                          {1283, 5}})
            for (int degrees : {1, 45, 180, 359}) {
                const int w = size.first, h = size.second;
                SCOPED_TRACE(testing::Message() << w << "x" << h << " degrees " << degrees << " vector bits " << cap);
                std::vector<uint32_t> src = RandomPixels(w * h, unsigned(w + degrees));
                std::vector<uint8_t> bytes(src.size());
                for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(src[i] >> 3);
                Picture pic(w, h, src), alone(w, h, src);
                Plane alpha(w, h, bytes);
                ASSERT_EQ(SwirlImage(pic.rgb, nullptr, alpha.handle, w, h, degrees), 0);
                // Colour words with no plane beside them go straight from their points.
                ASSERT_EQ(SwirlImage(alone.rgb, nullptr, nullptr, w, h, degrees), 0);
                std::vector<uint16_t> sd(size_t(w) * h);
                int far = 0;
                ASSERT_TRUE(BuildSwirlDistances(sd.data(), w, h, &far));
                std::vector<double> rows(2 * (size_t(far) + 1));
                std::vector<uint32_t> want(src.size());
                std::vector<uint8_t> wantBytes(src.size());
                lvKernelPlanes sp = View(src, &bytes, w, h), tp = View(want, &wantBytes, w, h);
                SwirlKernelTabled(&sp, &tp, degrees, sd.data(), far, s.data(), c.data(), rows.data(), nullptr);
                ASSERT_EQ(pic.Read(), want);
                ASSERT_EQ(alpha.Read(), wantBytes);
                ASSERT_EQ(alone.Read(), want);
                // Into a target of its own, whose pixels outside the circle must be written too,
                // with a plane and without.
                std::vector<uint32_t> other(src.size(), 0xDEADBEEFu), otherAlone = other;
                std::vector<uint8_t> otherBytes(src.size(), 0x5A);
                lvKernelPlanes op = View(other, &otherBytes, w, h), oa = View(otherAlone, nullptr, w, h);
                SwirlKernel(&sp, &op, degrees, s.data(), c.data(), nullptr);
                SwirlKernel(&sp, &oa, degrees, s.data(), c.data(), nullptr);
                ASSERT_EQ(other, want);
                ASSERT_EQ(otherBytes, wantBytes);
                ASSERT_EQ(otherAlone, want);
                // The transitions' fade mode: over an old picture, with a level plane and
                // without, both directions, clear fade bytes leaving the old pixel; fade
                // planes of mixed bytes and of one value (an opaque picture's, a clear one's).
                std::vector<uint8_t> fadeBytes(src.size());
                std::vector<uint32_t> none;
                lvKernelPlanes fp = View(none, &fadeBytes, w, h);
                fp.pixels = nullptr;
                for (int fill : {-1, 255, 90, 0})
                    for (int reverse : {0, 1})
                        for (bool levels : {true, false}) {
                            for (size_t i = 0; i < fadeBytes.size(); i++)
                                fadeBytes[i] = uint8_t(fill >= 0 ? fill : i % 7 == 0 ? 0 : 40 + i % 200);
                            lvKernelBlend fade{&fp, nullptr, reverse};
                            std::vector<uint32_t> fast(src.size(), 0xFF123456u), slow = fast;
                            std::vector<uint8_t> fastBytes(src.size(), 7), slowBytes = fastBytes;
                            lvKernelPlanes fq = View(fast, levels ? &fastBytes : nullptr, w, h),
                                           sq = View(slow, levels ? &slowBytes : nullptr, w, h);
                            SwirlKernel(&sp, &fq, degrees * 2, s.data(), c.data(), &fade);
                            SwirlKernelTabled(&sp, &sq, degrees * 2, sd.data(), far, s.data(), c.data(), rows.data(),
                                              &fade);
                            ASSERT_EQ(fast, slow) << "fade " << fill << " reverse " << reverse << " levels " << levels;
                            ASSERT_EQ(fastBytes, slowBytes) << "fade " << fill << " reverse " << reverse << " levels " << levels;
                        }
            }
    }
}

TEST(TransitionKernels, TabulatedRippleAndSwirlEqualThePerPixelKernels) {
    std::vector<double> s(6300), c(6300);
    BuildSinCosTables(s.data(), c.data());
    for (auto size : {std::pair<int, int>{640, 480}, {1920, 1080}}) {
        const int w = size.first, h = size.second, cx = w / 2, cy = h / 2;
        std::vector<uint32_t> src = RandomPixels(w * h, 31);
        std::vector<uint8_t> fadeBytes(size_t(w) * h);
        for (size_t i = 0; i < fadeBytes.size(); i++) fadeBytes[i] = uint8_t(i % 7 == 0 ? 0 : 40 + i % 200);
        std::vector<uint32_t> none;
        lvKernelPlanes sp = View(src, nullptr, w, h), fp = View(none, &fadeBytes, w, h);
        fp.pixels = nullptr;
        lvKernelBlend fade{&fp, nullptr, 0};
        std::vector<uint32_t> a(size_t(w) * h), b(size_t(w) * h);
        std::vector<uint8_t> aa(size_t(w) * h), ba(size_t(w) * h);
        lvKernelPlanes ap = View(a, &aa, w, h), bp = View(b, &ba, w, h);
        // Ripple: the per-pixel kernel's distances and the quadrant's.
        std::vector<int> dist(size_t(w) * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) dist[size_t(y) * w + x] = IntSqrt(int64_t(x - cx) * (x - cx) + int64_t(y - cy) * (y - cy));
        int qw = 0, qh = 0, far = 0;
        ASSERT_TRUE(RippleQuadrantSize(w, h, cx, cy, &qw, &qh, &far));
        EXPECT_EQ(qw, w / 2 + 1);
        EXPECT_EQ(qh, h / 2 + 1);
        std::vector<uint16_t> quadrant(size_t(qw) * qh);
        BuildRippleDistances(quadrant.data(), qw, qh);
        std::vector<double> shifts(size_t(far) + 1), rows(2 * (size_t(far) + 1));
        const int n = 25;
        // The tabulated kernel's points with the vector rows and without.
        struct Uncap {
            ~Uncap() { CapFixedBlurRowBits(0); }
        } uncap;
        for (int cap : {1, 256})
            for (int wavelength : {32, 64, 16, 8})
                for (int frame : {1, 6, 11, 16, 21, 25, 30, 37, 44, 49}) {
                    CapFixedBlurRowBits(cap);
                    std::fill(a.begin(), a.end(), 0xFF123456u), std::fill(b.begin(), b.end(), 0xFF123456u);
                    RippleKernel(&sp, &ap, frame, n, wavelength, 0.05, 0, cx, cy, dist.data(), s.data(), &fade);
                    RippleKernelTabled(&sp, &bp, frame, n, wavelength, 0.05, 0, cx, cy, quadrant.data(), qw, far,
                                       s.data(), shifts.data(), &fade);
                    ASSERT_EQ(HashFrame(a, aa), HashFrame(b, ba))
                        << w << "x" << h << " wavelength " << wavelength << " frame " << frame << " bits " << cap;
                }
        CapFixedBlurRowBits(0);
        // Swirl.
        std::vector<uint16_t> sd(size_t(w) * h);
        int sfar = 0;
        ASSERT_TRUE(BuildSwirlDistances(sd.data(), w, h, &sfar));
        rows.assign(2 * (size_t(sfar) + 1), 0);
        for (int g : {8, 80, 160, 240, 320, 360, 400, 480, 600, 712}) {
            std::fill(a.begin(), a.end(), 0xFF654321u), std::fill(b.begin(), b.end(), 0xFF654321u);
            SwirlKernel(&sp, &ap, g, s.data(), c.data(), &fade);
            SwirlKernelTabled(&sp, &bp, g, sd.data(), sfar, s.data(), c.data(), rows.data(), &fade);
            ASSERT_EQ(HashFrame(a, aa), HashFrame(b, ba)) << w << "x" << h << " angle " << g;
        }
        // Reversed levels, and a target of colours alone (a frame over the old picture);
        // fade planes of mixed bytes and of one value (an opaque picture's, a clear one's).
        std::vector<uint8_t> mixed = fadeBytes;
        for (int fill : {-1, 255, 0})
            for (int reverse : {0, 1})
                for (bool alphaTarget : {true, false}) {
                    if (fill >= 0) std::fill(fadeBytes.begin(), fadeBytes.end(), uint8_t(fill));
                    else fadeBytes = mixed;
                    SCOPED_TRACE(testing::Message() << "fade " << fill);
                    fade.reverse = reverse;
                    ap.plane = alphaTarget ? aa.data() : nullptr, bp.plane = alphaTarget ? ba.data() : nullptr;
                    std::fill(a.begin(), a.end(), 0xFF123456u), std::fill(b.begin(), b.end(), 0xFF123456u);
                    std::fill(aa.begin(), aa.end(), 7), std::fill(ba.begin(), ba.end(), 7);
                    RippleKernel(&sp, &ap, 16, n, 32, 0.05, 0, cx, cy, dist.data(), s.data(), &fade);
                    RippleKernelTabled(&sp, &bp, 16, n, 32, 0.05, 0, cx, cy, quadrant.data(), qw, far, s.data(),
                                       shifts.data(), &fade);
                    ASSERT_EQ(HashFrame(a, aa), HashFrame(b, ba)) << "ripple reverse " << reverse << " alpha " << alphaTarget;
                    SwirlKernel(&sp, &ap, 400, s.data(), c.data(), &fade);
                    SwirlKernelTabled(&sp, &bp, 400, sd.data(), sfar, s.data(), c.data(), rows.data(), &fade);
                    ASSERT_EQ(HashFrame(a, aa), HashFrame(b, ba)) << "swirl reverse " << reverse << " alpha " << alphaTarget;
                }
    }
    // A radius beyond 16 bits is refused, not wrapped.
    int qw, qh, far;
    EXPECT_FALSE(RippleQuadrantSize(140000, 1, 70000, 0, &qw, &qh, &far));
    EXPECT_TRUE(RippleQuadrantSize(1, 1, 0, 0, &qw, &qh, &far));
    EXPECT_EQ(far, 0);
}

TEST(TransitionKernels, CopyRectsAndWaveBand) {
    std::vector<uint32_t> src = {1, 2, 3, 4}, dst(4, 9);
    std::vector<uint8_t> srcAlpha = {0, 5, 6, 0}, dstAlpha(4, 99);
    lvKernelPlanes sp = View(src, &srcAlpha, 2, 2), dp = View(dst, &dstAlpha, 2, 2);
    EXPECT_EQ(CopyPixelRect(&sp, &dp, 0, 0, 2, 2, 0, 0), 1);
    EXPECT_EQ(dst, (std::vector<uint32_t>{9, 2, 3, 9}));
    EXPECT_EQ(dstAlpha, (std::vector<uint8_t>{0, 5, 6, 0}));
    // Pens through a palette: the transparent pen clears the mask bit.
    uint32_t palette[256] = {};
    palette[1] = 0x00ABCDEFu;
    std::vector<uint8_t> pens = {1, 0, 1, 1};
    std::vector<uint32_t> none;
    lvKernelPlanes pp = View(none, &pens, 2, 2);
    pp.pixels = nullptr;
    pp.palette = palette;
    pp.transparentPen = 0;
    std::vector<uint32_t> d2(4, 7);
    uint8_t maskBytes[2] = {0x40, 0x00};
    lvKernelPlanes tp = View(d2, nullptr, 2, 2);
    tp.mask = maskBytes;
    tp.maskRowBytes = 1;
    CopyPixelRect(&pp, &tp, 0, 0, 2, 2, 0, 0);
    EXPECT_EQ(d2, (std::vector<uint32_t>{0x00ABCDEFu, 7, 0x00ABCDEFu, 0x00ABCDEFu}));
    EXPECT_EQ(maskBytes[0], 0x80);
    EXPECT_EQ(maskBytes[1], 0xC0);
    std::vector<uint8_t> penTarget(4, 50);
    lvKernelPlanes pt = View(none, &penTarget, 2, 2);
    pt.pixels = nullptr;
    CopyPenRect(&pp, &pt, 0, 0, 2, 2, 0, 0);
    EXPECT_EQ(penTarget, (std::vector<uint8_t>{1, 50, 1, 1}));

    // Wave band over rows 1..2 of a 1 x 4 picture: the source row is the band
    // end plus the offset in steps of 2 pi / length.
    std::vector<uint32_t> col = {10, 11, 12, 13}, tgt(4, 0);
    lvKernelPlanes cs = View(col, nullptr, 1, 4), ct = View(tgt, nullptr, 1, 4);
    double offsets[2] = {0, 6.283185307179586 / 2};
    lvWaveBand band{0, 2, 2, offsets, 0, 0, 0};
    WaveBandCopy(&cs, &ct, &band);
    EXPECT_EQ(tgt, (std::vector<uint32_t>{0, 12, 13, 0}));
    EXPECT_EQ(band.copied, 2);
    EXPECT_EQ(band.firstCopied, 1);
    lvWaveBand outside{0, 9, 2, offsets, 0, 0, 0};
    WaveBandCopy(&cs, &ct, &outside);
    EXPECT_EQ(outside.copied, 0);
    EXPECT_EQ(outside.firstCopied, -100000);
}

TEST(TransitionKernels, ThresholdReveal) {
    uint8_t noise[4] = {10, 100, 200, 50}, source[4] = {1, 2, 3, 4}, target[4] = {9, 9, 9, 9};
    ThresholdRevealKernel(target, 4, source, 4, noise, 4, 4, 1, 100, 0, 1);
    EXPECT_EQ(std::vector<uint8_t>(target, target + 4), (std::vector<uint8_t>{1, 0, 0, 4}));
    ThresholdRevealKernel(target, 4, nullptr, 4, noise, 4, 4, 1, 100, 1, 1);
    EXPECT_EQ(std::vector<uint8_t>(target, target + 4), (std::vector<uint8_t>{0, 255, 255, 0}));
    uint8_t bits = 0xF0, srcBits = 0xA0;
    ThresholdRevealKernel(&bits, 1, &srcBits, 1, noise, 4, 4, 1, 100, 0, 0);
    EXPECT_EQ(bits, 0x80);  // source 1, hidden, hidden, source 0; the bits past the width untouched

    // A mask row of whole bytes and a tail (21 pixels): every bit as the rule gives it,
    // with and without a source shape, either direction, the bits past the width kept.
    const int width = 21;
    uint8_t rowNoise[width], shape[3] = {0xB7, 0x5C, 0xE8};
    for (int x = 0; x < width; x++) rowNoise[x] = uint8_t(x * 37 % 255);
    for (int invert : {0, 1})
        for (const uint8_t *from : {static_cast<const uint8_t *>(shape), static_cast<const uint8_t *>(nullptr)}) {
            uint8_t row[3] = {0x55, 0xAA, 0x55};
            ThresholdRevealKernel(row, 3, from, 3, rowNoise, width, width, 1, 120, invert, 0);
            for (int x = 0; x < 24; x++) {
                int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
                bool hidden = invert ? rowNoise[x % width] < 120 : rowNoise[x % width] >= 120;
                int expected = x >= width ? (0x55 >> (7 - (x & 7))) & 1
                                          : !hidden && (!from || ((shape[x >> 3] >> (7 - (x & 7))) & 1));
                EXPECT_EQ(bit, expected) << "x " << x << " invert " << invert << " shape " << (from != nullptr);
            }
        }
}

}  // namespace

namespace {

// Every allocation of the moving effects may fail: the effect reports ERR_MEM
// and leaves the picture as it was (LSan checks that nothing is left behind).
TEST(MovingEffects, MemoryShortageAtEveryAllocation) {
    std::vector<uint32_t> src = RandomPixels(64, 61);
    std::vector<uint8_t> a(64);
    for (int i = 0; i < 64; i++) a[size_t(i)] = uint8_t(i);
    using Effect = std::function<int(lvBitMapHandle *, lvBitMapHandle *, lvBitMapHandle *)>;
    std::vector<Effect> effects = {
        [](lvBitMapHandle *r, lvBitMapHandle *m, lvBitMapHandle *p) { return SwirlImage(r, m, p, 8, 8, 200); },
        [](lvBitMapHandle *r, lvBitMapHandle *m, lvBitMapHandle *p) {
            return WaterRippleImage(r, m, p, 8, 8, 3, 2, 1, 0.5, 0.5);
        },
    };
    for (size_t e = 0; e < effects.size(); e++) {
        SCOPED_TRACE(e);
        Picture pic(8, 8, src);
        Plane alpha(8, 8, a);
        std::vector<int> bits(64, 1);
        Mask mask(pic.rgb, 8, 8, bits);
        int failures = 0;
        for (int n = 0;; n++) {
            FailAllocMemoryAfter(n);
            int rc = effects[e](pic.rgb, mask.handle, alpha.handle);
            FailAllocMemoryAfter(-1);
            if (rc == 0) break;
            failures++;
            ASSERT_EQ(rc, ERR_MEM);
            ASSERT_EQ(pic.Read(), src);
            ASSERT_EQ(alpha.Read(), a);
            ASSERT_LT(n, 10);
        }
        EXPECT_GE(failures, 3);
        EXPECT_NE(pic.Read(), src);
    }
}

}  // namespace

namespace {

// Extreme arguments: every effect returns, nothing converts an out-of-range
// real to an integer (UBSan), and the picture keeps its size.
TEST(OddArguments, EffectsStaySound) {
    std::vector<uint32_t> src = RandomPixels(35, 91);
    Picture pic(7, 5, src);
    Plane alpha(7, 5, std::vector<uint8_t>(35, 9));
    const int ints[] = {INT_MIN, -1, 0, 1, 2, 359, 720, INT_MAX};
    const double reals[] = {-HUGE_VAL, -1e300, -1, 0, 0.5, 1, 3, 1e300, HUGE_VAL, std::nan("")};
    for (int i : ints) {
        SwirlImage(pic.rgb, nullptr, alpha.handle, 7, 5, i);
        PixelateImage(pic.rgb, nullptr, alpha.handle, 7, 5, i);
        SolarizeImage(pic.rgb, 7, 5, i);
        SepiaToneImage(pic.rgb, 7, 5, i);
        for (int j : ints) WaterRippleImage(pic.rgb, nullptr, alpha.handle, 7, 5, i, j, j, 0.3, 0.6);
    }
    for (double r : reals) {
        GammaImage(pic.rgb, 7, 5, r, 1, r);
        ModulateImage(pic.rgb, 7, 5, r, r, r);
        WaterRippleImage(pic.rgb, nullptr, alpha.handle, 7, 5, 3, 2, 1, r, r);
        for (int kind : {CONVOLVE_BLUR, CONVOLVE_EMBOSS, CONVOLVE_EDGE, CONVOLVE_SHARPEN}) {
            int rc = ConvolveImage(kind, pic.rgb, alpha.handle, 7, 5, r, r, nullptr);
            EXPECT_TRUE(rc == 0 || rc == ERR_MEM) << rc;
            ConvolveImage(kind, pic.rgb, alpha.handle, 7, 5, 1, r, nullptr);
        }
        if (!(r > 100)) {
            OilPaintImage(pic.rgb, 7, 5, r);
            CharcoalImage(pic.rgb, alpha.handle, 7, 5, r, r);
        }
    }
    std::vector<double> s(6300), c(6300);
    BuildSinCosTables(s.data(), c.data());
    std::vector<uint32_t> px = src, out(35);
    lvKernelPlanes sp{px.data(), 7, PIXFMT_ARGB32, nullptr, 0, nullptr, 0, nullptr, -1, 7, 5};
    lvKernelPlanes op{out.data(), 7, PIXFMT_ARGB32, nullptr, 0, nullptr, 0, nullptr, -1, 7, 5};
    lvKernelBlend blend{nullptr, &sp, 0};
    for (int i : ints) SwirlKernel(&sp, &op, i, s.data(), c.data(), &blend);
    std::vector<int> dist(35, 3);
    for (int i : ints) RippleKernel(&sp, &op, i, INT_MAX, 2, 3, 0, 3, 2, dist.data(), s.data(), &blend);
    EXPECT_EQ(pic.Read().size(), 35u);
}

}  // namespace
