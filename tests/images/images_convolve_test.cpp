// images_convolve_test.cpp - blur, emboss, edge and sharpen pixel by pixel
// against a plain reference (edge-clamped reads, sums in kernel order), the
// kernel widths, and the soft shadow masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/lverrors.h"
#include "effects_fixture.h"
#include "images/effects_blur.h"
#include "platform/lvplatform.h"

namespace {

// Reference blur of one channel: horizontal, truncate, vertical, truncate.
std::vector<int> ReferenceBlur(const std::vector<int> &in, int w, int h, const std::vector<double> &k) {
    int n = int(k.size()), half = n / 2;
    auto clampi = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
    auto store = [](double s) { return s <= 0 ? 0 : (s >= 255 ? 255 : int(s)); };
    std::vector<int> mid(in.size()), out(in.size());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double s = 0;
            for (int t = 0; t < n; t++) s += k[t] * in[size_t(y) * w + clampi(x + t - half, 0, w - 1)];
            mid[size_t(y) * w + x] = store(s);
        }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double s = 0;
            for (int t = 0; t < n; t++) s += k[t] * mid[size_t(clampi(y + t - half, 0, h - 1)) * w + x];
            out[size_t(y) * w + x] = store(s);
        }
    return out;
}

// The blur weights as written out: three sub-samples per tap, normalised.
std::vector<double> ReferenceBlurKernel(int w, double sigma) {
    std::vector<double> k(size_t(w), 0.0);
    int b = 3 * w / 2;
    for (int i = -b; i <= b; i++) k[size_t((i + b) / 3)] += std::exp(-double(i) * i / (18 * sigma * sigma)) / (2.5066282746310002 * sigma);
    double s = 0;
    for (double v : k) s += v;
    for (double &v : k) v /= s;
    return k;
}

std::vector<int> Channel(const std::vector<uint32_t> &px, int shift) {
    std::vector<int> c(px.size());
    for (size_t i = 0; i < px.size(); i++) c[i] = int((px[i] >> shift) & 0xFF);
    return c;
}

TEST(KernelWidths, FollowRadiusOrSigma) {
    struct Case { double radius, sigma; int oneD, twoD; } cases[] = {
        {0, 1.0, 7, 7},      // sigma 1 with radius 0
        {2, 2.0 / 3, 5, 5},  // BlurBrush(id, 2)
        {0, 0.5, 3, -2},     // the edge kernel's width
        {3, 1.0, 7, 7},
        {0.2, 1.0, 3, 3},    // ceil of the radius
        {0, 0.0, 1, -2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.radius);
        EXPECT_EQ(KernelWidth1D(c.radius, c.sigma), c.oneD);
        if (c.twoD != -2) {
            EXPECT_EQ(KernelWidth2D(c.radius, c.sigma), c.twoD);
        }
    }
    EXPECT_EQ(KernelWidth1D(1e300, 1), -1);  // does not fit an int
}

TEST(Convolve, BlurMatchesReferenceAndClearsAlpha) {
    struct Case { double radius, sigma; int taps; double kernelSigma; } cases[] = {
        {0, 123.0, 7, 1.0},        // radius 0: sigma becomes 1 whatever is given
        {2, 2.0 / 3, 5, 2.0 / 3},  // BlurBrush(id, 2): 5 taps, sigma 2/3
        {5, 5.0 / 3, 11, 5.0 / 3},
    };
    const int w = 13, h = 9;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.radius);
        std::vector<uint32_t> src = RandomPixels(w * h, 7);
        Picture pic(w, h, src);
        ASSERT_EQ(ConvolveImage(CONVOLVE_BLUR, pic.rgb, nullptr, w, h, c.radius, c.sigma, nullptr), 0);
        auto k = ReferenceBlurKernel(c.taps, c.kernelSigma);
        double *made = MakeBlurKernel(c.taps, c.kernelSigma);
        for (int i = 0; i < c.taps; i++) EXPECT_DOUBLE_EQ(made[i], k[size_t(i)]);
        FreeMemory(made);
        auto out = pic.Read();
        for (int shift : {0, 8, 16}) EXPECT_EQ(Channel(out, shift), ReferenceBlur(Channel(src, shift), w, h, k));
        for (uint32_t p : out) ASSERT_EQ(p >> 24, 0u);
    }
}

// Pictures of the kinds that decide the fixed-point rows: noise, flat stretches
// (whose double sums sit on a byte edge), slow ramps (many sums near an edge),
// widths that are not a multiple of eight and narrower than the kernel.
std::vector<uint32_t> PatternPixels(int kind, int w, int h, unsigned seed) {
    std::vector<uint32_t> px = RandomPixels(w * h, seed);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t &p = px[size_t(y) * w + x];
            if (kind == 1) p = (x < w / 2 ? 0x00FFFFFFu : 0x00808080u) | 0xFF000000u;      // two flat halves
            if (kind == 2) p = uint32_t(((x * 7 + y * 3) & 0xFF) * 0x010101u) | 0xFF000000u;  // ramps
            if (kind == 3 && (x + y) % 5) p = 0xFF3C3C3Cu | (p & 0x0F0F0Fu);                    // flat with specks
        }
    return px;
}

// The widest rows as the first machines with them run them: only the first AVX-512
// instructions (the open sums one at a time in double, no fused multiply-accumulate).
const int kWidestFirstKind = -512;

// The blur's byte rows as wide as the machine has them, the narrower ones, and the
// double rows (cap 1), each over the same pictures.
std::vector<int> BlurRowCaps() {
    std::vector<int> caps = {1};
    for (int bits : {256, 512}) {
        CapFixedBlurRowBits(bits);
        if (FixedBlurRowBits() == bits) caps.push_back(bits);
    }
    CapFixedBlurRowBits(0);
    if (caps.back() == 512) caps.push_back(kWidestFirstKind);
    return caps;
}

void UseRows(int cap) {
    CapFixedBlurRowBits(cap == kWidestFirstKind ? 512 : cap);
    UseFirstAvx512Only(cap == kWidestFirstKind);
}

struct UncapRows {
    ~UncapRows() {
        CapFixedBlurRowBits(0);
        UseFirstAvx512Only(false);
    }
};

TEST(Convolve, BlurMatchesReferenceAcrossSizesAndPictures) {
    struct Case { int w, h; double radius, sigma; int taps; double kernelSigma; } cases[] = {
        {1, 1, 0, 1.0, 7, 1.0},   {2, 3, 0, 1.0, 7, 1.0},     {5, 4, 0, 1.0, 7, 1.0},
        {37, 11, 0, 1.0, 7, 1.0}, {64, 9, 0, 1.0, 7, 1.0},    {67, 13, 5, 5.0 / 3, 11, 5.0 / 3},
        {41, 7, 2, 2.0 / 3, 5, 2.0 / 3}, {29, 10, 1, 1.0 / 3, 3, 1.0 / 3}, {33, 8, 4, 4.0 / 3, 9, 4.0 / 3},
        {19, 6, 6, 2.0, 13, 2.0},
        // A sigma so small that the middle weight is 1: its fixed-point form 2^23 has high
        // bits past 16 signed bits, which the multiply-adds would read as negative.
        {40, 5, 1, 0.01, 3, 0.01}, {70, 4, 3, 0.02, 7, 0.02},
    };
    UncapRows uncap;
    for (int cap : BlurRowCaps())
        for (const auto &c : cases)
            for (int kind = 0; kind < 4; kind++) {
                UseRows(cap);
                SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " taps " << c.taps << " picture " << kind
                                                << " rows " << cap);
                std::vector<uint32_t> src = PatternPixels(kind, c.w, c.h, unsigned(c.w * 13 + kind));
                std::vector<uint8_t> green(src.size());
                for (size_t i = 0; i < src.size(); i++) green[i] = uint8_t(src[i] >> 8);
                Picture pic(c.w, c.h, src);
                Plane plane(c.w, c.h, green);
                auto k = ReferenceBlurKernel(c.taps, c.kernelSigma);
                // Repeated passes over the same picture walk flat stretches down the byte edges.
                std::vector<int> want[3] = {Channel(src, 0), Channel(src, 8), Channel(src, 16)};
                for (int round = 0; round < 3; round++) {
                    ASSERT_EQ(ConvolveImage(CONVOLVE_BLUR, pic.rgb, plane.handle, c.w, c.h, c.radius, c.sigma, nullptr), 0);
                    for (auto &ch : want) ch = ReferenceBlur(ch, c.w, c.h, k);
                    auto out = pic.Read();
                    for (int s = 0; s < 3; s++) ASSERT_EQ(Channel(out, 8 * s), want[s]) << "round " << round;
                    auto p = plane.Read();
                    ASSERT_EQ(std::vector<int>(p.begin(), p.end()), want[1]) << "round " << round;
                    for (uint32_t px : out) ASSERT_EQ(px >> 24, 0u);
                }
            }
}

// A smooth picture is nearly kept by the blur, so most of its sums land next to a byte
// edge and are settled by the double sums inside the fixed-point rows; blurring it again
// and again makes it smoother still. Every width of rows gives the double rows' bytes,
// pass after pass, for the colour rows and the plane alike.
TEST(Convolve, SmoothPicturesBlurredAgainMatchTheDoubleRows) {
    const int w = 203, h = 37;
    std::mt19937 rng(5);
    std::vector<uint32_t> src(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t b = uint32_t(x + y) & 0xFF, g = uint32_t(3 * x / 2 + 40) & 0xFF, r = uint32_t(200 - y);
            src[size_t(y) * w + x] = 0xFF000000u | (((r + rng() % 3) & 0xFF) << 16) | (g << 8) | b;
        }
    std::vector<uint8_t> plane(src.size());
    for (size_t i = 0; i < src.size(); i++) plane[i] = uint8_t(src[i] >> 16);
    UncapRows uncap;
    for (double sigma : {1.0, 2.0 / 3, 5.0 / 3}) {
        double radius = sigma == 1.0 ? 0 : 3 * sigma;
        std::vector<std::vector<uint32_t>> pictures;
        std::vector<std::vector<uint8_t>> planes;
        for (int cap : BlurRowCaps()) {
            UseRows(cap);
            Picture pic(w, h, src);
            Plane alpha(w, h, plane);
            for (int pass = 0; pass < 12; pass++)
                ASSERT_EQ(ConvolveImage(CONVOLVE_BLUR, pic.rgb, alpha.handle, w, h, radius, sigma, nullptr), 0);
            pictures.push_back(pic.Read());
            planes.push_back(alpha.Read());
        }
        for (size_t i = 1; i < pictures.size(); i++) {
            SCOPED_TRACE(testing::Message() << "sigma " << sigma << " rows " << BlurRowCaps()[i]);
            EXPECT_EQ(pictures[i], pictures[0]);
            EXPECT_EQ(planes[i], planes[0]);
        }
    }
}

// Every picture size from 1 x 1 to 40 x 40 through every width of rows, against the
// double rows: each row length is a different split into whole blocks and the last
// elements, and each height a different split into bands and edge rows. The picture
// holds a flat stretch, a slow ramp (its sums exact ties) and noise with a hard edge
// between them, and is blurred twice, the second pass over the smooth first result.
TEST(Convolve, EverySizeUpToFortyMatchesTheDoubleRows) {
    auto picture = [](int w, int h) {
        std::vector<uint32_t> px(size_t(w) * h);
        std::mt19937 rng(unsigned(w * 41 + h));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint32_t v;
                if (x < w / 3) v = 0x00505050u;                                          // flat
                else if (x < 2 * w / 3) v = uint32_t((2 * x + y) & 0xFF) * 0x010101u;  // ramp
                else v = rng() & 0x00FFFFFFu;                                          // noise
                px[size_t(y) * w + x] = v | 0xFF000000u;
            }
        return px;
    };
    UncapRows uncap;
    const std::vector<int> caps = BlurRowCaps();
    for (double sigma : {1.0, 5.0 / 3})
        for (int h = 1; h <= 40; h++)
            for (int w = 1; w <= 40; w++) {
                const double radius = sigma == 1.0 ? 0 : 3 * sigma;
                const std::vector<uint32_t> src = picture(w, h);
                std::vector<uint8_t> alpha(src.size());
                for (size_t i = 0; i < src.size(); i++) alpha[i] = uint8_t(src[i] >> 8);
                std::vector<uint32_t> wantPicture;
                std::vector<uint8_t> wantPlane;
                for (int cap : caps) {
                    UseRows(cap);
                    Picture pic(w, h, src);
                    Plane plane(w, h, alpha);
                    for (int pass = 0; pass < 2; pass++)
                        ASSERT_EQ(ConvolveImage(CONVOLVE_BLUR, pic.rgb, plane.handle, w, h, radius, sigma, nullptr), 0);
                    if (cap == caps[0]) {
                        wantPicture = pic.Read(), wantPlane = plane.Read();
                        continue;
                    }
                    ASSERT_EQ(pic.Read(), wantPicture) << w << "x" << h << " sigma " << sigma << " rows " << cap;
                    ASSERT_EQ(plane.Read(), wantPlane) << w << "x" << h << " sigma " << sigma << " rows " << cap;
                }
            }
}

// The fixed-point rows element by element against the double sum written out (weight x
// byte, tap by tap in kernel order, clamped, truncated), on rows built to land on byte
// edges: exact ties (each pair of taps about the middle one as far above it as below, so
// that the sum is the middle byte but for the doubles' rounding), whole blocks of them
// (more open sums in a block than one vector of doubles holds), ties at 0 and 255, flat
// stretches with specks, noise, and rows of a picture blurred again and again; lengths
// either side of the 32- and 64-byte steps, and rows long enough that their open sums
// are done in several batches. Each width of rows the machine has, the widest also as
// the first machines with it run it.
TEST(Convolve, FixedRowsMatchTheDoubleSumsOnTiesAndNoise) {
    auto doubleSum = [](const double *k, int taps, const std::vector<std::vector<uint8_t>> &rows, int i) {
        double s = 0;
        for (int t = 0; t < taps; t++) s += k[t] * double(rows[size_t(t)][size_t(i)]);
        return s <= 0 ? 0 : (s >= 255 ? 255 : int(s));
    };
    // Rows of a smooth picture blurred twelve times, for the last kind.
    const int pw = 300, ph = 20;
    std::mt19937 prng(11);
    std::vector<uint8_t> smooth(size_t(pw) * ph);
    for (int y = 0; y < ph; y++)
        for (int x = 0; x < pw; x++) smooth[size_t(y) * pw + x] = uint8_t((x * 2 + y * 5) / 3 + prng() % 4);
    {
        Plane plane(pw, ph, smooth);
        for (int pass = 0; pass < 12; pass++)
            ASSERT_EQ(ConvolveImage(CONVOLVE_BLUR, nullptr, plane.handle, pw, ph, 0, 1.0, nullptr), 0);
        smooth = plane.Read();
    }
    struct Kernel { int taps; double sigma; } kernels[] = {
        {3, 1.0 / 3}, {5, 2.0 / 3}, {7, 1.0}, {9, 4.0 / 3}, {11, 5.0 / 3}, {13, 2.0},
    };
    const char *kinds[] = {"noise", "ties", "all ties", "ties at the ends", "flat with specks", "blurred again"};
    UncapRows uncap;
    for (int cap : BlurRowCaps()) {
        if (cap == 1) continue;  // the double rows have no fixed-point rows
        UseRows(cap);
        for (const Kernel &kn : kernels) {
            double *k = MakeBlurKernel(kn.taps, kn.sigma);
            lvFixedBlur fb;
            ASSERT_TRUE(MakeFixedBlur(k, kn.taps, &fb)) << kn.taps;
            lvFixedRow row = FixedTapRow(kn.taps);
            ASSERT_NE(row, nullptr);
            const int mid = kn.taps / 2;
            for (int kind = 0; kind < 6; kind++)
                for (int n : {1, 31, 33, 63, 64, 65, 129, 200, 257, 4500}) {
                    SCOPED_TRACE(testing::Message() << kinds[kind] << ", taps " << kn.taps << ", length " << n
                                                    << ", rows " << cap);
                    std::mt19937 rng(unsigned(kind * 1000 + n + kn.taps));
                    std::vector<std::vector<uint8_t>> rows(size_t(kn.taps), std::vector<uint8_t>(size_t(n)));
                    for (int i = 0; i < n; i++) {
                        int c = int(rng() % 256);
                        if (kind == 3) c = rng() % 2 ? int(rng() % 4) : 255 - int(rng() % 4);
                        const bool tie = kind == 2 || kind == 3 || (kind == 1 && rng() % 3);
                        for (int t = 0; t <= mid; t++) {
                            // d: how far the pair of taps lies either side of the middle byte.
                            const int room = std::min({c, 255 - c, 6});
                            const int d = t == mid || !room ? 0 : int(rng() % (2 * room + 1)) - room;
                            uint8_t &low = rows[size_t(t)][size_t(i)], &high = rows[size_t(kn.taps - 1 - t)][size_t(i)];
                            switch (kind) {
                            case 0: low = uint8_t(rng()), high = uint8_t(rng()); break;
                            case 4: low = high = uint8_t(rng() % 9 ? 60 : rng()); break;
                            case 5:
                                low = smooth[size_t(t + 3) * pw + i % pw];
                                high = smooth[size_t(kn.taps - 1 - t + 3) * pw + i % pw];
                                break;
                            default: low = uint8_t(c + d), high = uint8_t(tie ? c - d : c + int(rng() % 3) - 1);
                            }
                        }
                    }
                    const uint8_t *taps[kMostFixedTaps];
                    for (int t = 0; t < kn.taps; t++) taps[t] = rows[size_t(t)].data();
                    std::vector<uint8_t> out(size_t(n), 0xA5);
                    row(out.data(), taps, fb, n);
                    for (int i = 0; i < n; i++)
                        ASSERT_EQ(int(out[size_t(i)]), doubleSum(k, kn.taps, rows, i)) << "element " << i;
                }
            FreeMemory(k);
        }
    }
}

// Emboss and sharpen against their sums written out: every tap of the w x w kernel in
// kernel order, edges repeated, clamped and truncated; on the pictures that decide the
// fixed-point rows (flat stretches, ramps, specks), for 3 to 13 taps on emboss's diagonal
// and 9 to 169 of sharpen's square, and widths either side of the rows' 32- and 64-byte
// steps, on each width of rows the machine has and the double rows. Repeated passes walk
// values to the edges.
TEST(Convolve, EmbossAndSharpenMatchTheirSumsWrittenOut) {
    struct Case { int w, h; double radius, sigma; } cases[] = {
        {7, 7, 0, 1.0}, {37, 11, 3, 1.0}, {64, 9, 1, 1.0}, {67, 13, 2, 2.0 / 3}, {19, 14, 6, 2.0},
        {5, 33, 2, 1.0}, {21, 8, 2, 0.7}, {40, 12, 4, 3.0}, {75, 6, 1, 1.0}, {101, 5, 2, 1.0},
    };
    auto clampi = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
    UncapRows uncap;
    for (int effect : {CONVOLVE_EMBOSS, CONVOLVE_SHARPEN})
    for (int cap : BlurRowCaps())
    for (const auto &c : cases)
        for (int kind = 0; kind < 4; kind++) {
            UseRows(cap);
            SCOPED_TRACE(testing::Message() << (effect == CONVOLVE_EMBOSS ? "emboss " : "sharpen ") << c.w << "x"
                                            << c.h << " radius " << c.radius << " picture " << kind << " rows " << cap);
            int n = KernelWidth2D(c.radius, c.sigma);
            double *k = MakeSquareKernel(effect, n, c.sigma);
            std::vector<uint32_t> src = PatternPixels(kind, c.w, c.h, unsigned(c.w * 31 + kind));
            std::vector<uint8_t> red(src.size());
            for (size_t i = 0; i < src.size(); i++) red[i] = uint8_t(src[i] >> 16);
            Picture pic(c.w, c.h, src);
            Plane plane(c.w, c.h, red);
            std::vector<int> want[3] = {Channel(src, 0), Channel(src, 8), Channel(src, 16)};
            for (int round = 0; round < 3; round++) {
                ASSERT_EQ(ConvolveImage(effect, pic.rgb, plane.handle, c.w, c.h, c.radius, c.sigma, nullptr), 0);
                for (auto &ch : want) {
                    std::vector<int> next(ch.size());
                    for (int y = 0; y < c.h; y++)
                        for (int x = 0; x < c.w; x++) {
                            double s = 0;
                            for (int v = 0; v < n; v++)
                                for (int u = 0; u < n; u++)
                                    s += k[v * n + u] * ch[size_t(clampi(y + v - n / 2, 0, c.h - 1)) * c.w +
                                                          clampi(x + u - n / 2, 0, c.w - 1)];
                            next[size_t(y) * c.w + x] = s <= 0 ? 0 : (s >= 255 ? 255 : int(s));
                        }
                    ch = next;
                }
                auto out = pic.Read();
                for (int s = 0; s < 3; s++) ASSERT_EQ(Channel(out, 8 * s), want[s]) << "round " << round;
                auto p = plane.Read();
                ASSERT_EQ(std::vector<int>(p.begin(), p.end()), want[2]) << "round " << round;
                for (uint32_t px : out) ASSERT_EQ(px >> 24, 0u);
            }
            FreeMemory(k);
        }
}

TEST(Convolve, PlanePassMatchesColourPass) {
    const int w = 11, h = 6;
    std::vector<uint32_t> src = RandomPixels(w * h, 3);
    std::vector<uint8_t> blue(src.size());
    for (size_t i = 0; i < src.size(); i++) blue[i] = uint8_t(src[i]);
    Picture pic(w, h, src);
    Plane alpha(w, h, blue);
    for (int kind : {CONVOLVE_BLUR, CONVOLVE_SHARPEN, CONVOLVE_EMBOSS, CONVOLVE_EDGE}) {
        SCOPED_TRACE(kind);
        pic.Write(src);
        alpha.Write(blue);
        ASSERT_EQ(ConvolveImage(kind, pic.rgb, alpha.handle, w, h, 1, 1, nullptr), 0);
        auto out = pic.Read();
        auto plane = alpha.Read();
        for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i] & 0xFF, plane[i]) << i;
        for (uint32_t p : out) ASSERT_EQ(p >> 24, 0u);  // alpha byte 0 after a colour pass
    }
}

TEST(Convolve, EdgeOfFlatPictureIsBlack) {
    double *k = MakeSquareKernel(CONVOLVE_EDGE, 3, 0.5);
    for (int i = 0; i < 9; i++) EXPECT_EQ(k[i], i == 4 ? 8.0 : -1.0);
    FreeMemory(k);
    Picture pic(8, 8, 0xFF336699u);
    ASSERT_EQ(ConvolveImage(CONVOLVE_EDGE, pic.rgb, nullptr, 8, 8, 0, 0, nullptr), 0);
    for (uint32_t p : pic.Read()) ASSERT_EQ(p, 0u);
}

TEST(Convolve, EdgeMatchesHandSum) {
    // One bright pixel: 8 x 90 at the centre (clamped to 255), -90 around it (0).
    std::vector<uint32_t> src(25, 0);
    src[12] = 0x005A5A5A;
    Picture pic(5, 5, src);
    ASSERT_EQ(ConvolveImage(CONVOLVE_EDGE, pic.rgb, nullptr, 5, 5, 0, 0, nullptr), 0);
    auto out = pic.Read();
    for (int i = 0; i < 25; i++) EXPECT_EQ(out[size_t(i)], i == 12 ? 0x00FFFFFFu : 0u) << i;
    // A dimmer one: 8 x 20 = 160 stays.
    src[12] = 0x00141414;
    pic.Write(src);
    ConvolveImage(CONVOLVE_EDGE, pic.rgb, nullptr, 5, 5, 0, 0, nullptr);
    EXPECT_EQ(pic.At(2, 2), 0x00A0A0A0u);
}

// Wide kernels run in time linear in the picture: the edge kernel as the element times w^2
// less its box sum gives the taps' very bytes; the blur as three boxes of the kernel's
// spread stays within a few levels of the taps' sums.
TEST(Convolve, WideKernelsFollowTheirTaps) {
    const int w = 41, h = 29;
    std::vector<uint32_t> src = PatternPixels(2, w, h, 5);
    for (size_t i = 0; i < src.size(); i += 7) src[i] = RandomPixels(1, unsigned(i))[0];
    // Edge, 11 x 11 and 21 x 21, against the sums written out.
    for (int radius : {5, 10}) {
        SCOPED_TRACE(radius);
        int n = 2 * radius + 1;
        std::vector<uint8_t> green(src.size());
        for (size_t i = 0; i < src.size(); i++) green[i] = uint8_t(src[i] >> 8);
        Picture pic(w, h, src);
        Plane plane(w, h, green);
        ASSERT_EQ(ConvolveImage(CONVOLVE_EDGE, pic.rgb, plane.handle, w, h, radius, 0, nullptr), 0);
        auto out = pic.Read();
        auto p = plane.Read();
        auto clampi = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
        for (int shift : {0, 8, 16}) {
            std::vector<int> c = Channel(src, shift);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    long sum = 0;
                    for (int v = -radius; v <= radius; v++)
                        for (int u = -radius; u <= radius; u++) sum += c[size_t(clampi(y + v, 0, h - 1)) * w + clampi(x + u, 0, w - 1)];
                    long e = long(n) * n * c[size_t(y) * w + x] - sum;
                    int want = e < 0 ? 0 : e > 255 ? 255 : int(e);
                    ASSERT_EQ(int((out[size_t(y) * w + x] >> shift) & 0xFF), want) << x << "," << y;
                    if (shift == 8) {
                        ASSERT_EQ(int(p[size_t(y) * w + x]), want) << x << "," << y;
                    }
                }
        }
    }
    // Blur, radius 40 (81 taps) and sigma 40 / 3, and a nearly flat one (sigma 10^6), of a
    // silhouette with a margin of the radius around it, as shadows are made.
    const int pw = 200, ph = 170;
    std::vector<int> shape(size_t(pw) * ph, 0);
    for (int y = 45; y < 125; y++)
        for (int x = 50; x < 150; x++) shape[size_t(y) * pw + x] = (x * 7 + y * 3) % 5 ? 255 : 90;
    for (double sigma : {40.0 / 3, 1e6}) {
        SCOPED_TRACE(sigma);
        Plane plane(pw, ph, std::vector<uint8_t>(shape.begin(), shape.end()));
        ASSERT_EQ(ConvolveImage(CONVOLVE_BLUR, nullptr, plane.handle, pw, ph, 40, sigma, nullptr), 0);
        std::vector<int> want = ReferenceBlur(shape, pw, ph, ReferenceBlurKernel(81, sigma));
        auto got = plane.Read();
        int worst = 0;
        double total = 0;
        for (size_t i = 0; i < got.size(); i++) {
            worst = std::max(worst, std::abs(int(got[i]) - want[i]));
            total += std::abs(int(got[i]) - want[i]);
        }
        // Three boxes are not a Gaussian: a few levels apart at most, under one on average.
        EXPECT_LE(worst, 4);
        EXPECT_LE(total / double(got.size()), 1.0);
    }
    // Colour lanes take the same passes, and the alpha byte comes out 0.
    Picture pic(w, h, src);
    ASSERT_EQ(ConvolveImage(CONVOLVE_BLUR, pic.rgb, nullptr, w, h, 40, 40.0 / 3, nullptr), 0);
    for (uint32_t px : pic.Read()) ASSERT_EQ(px >> 24, 0u);
}

TEST(Convolve, KernelWiderThanPictureLeavesItOnlyForTwoDimensionalKinds) {
    std::vector<uint32_t> src = RandomPixels(36, 11);
    Picture pic(6, 6, src);
    ASSERT_EQ(ConvolveImage(CONVOLVE_EMBOSS, pic.rgb, nullptr, 6, 6, 3, 1, nullptr), 0);  // 7 x 7 on 6 x 6
    EXPECT_EQ(pic.Read(), src);
    ASSERT_EQ(ConvolveImage(CONVOLVE_BLUR, pic.rgb, nullptr, 6, 6, 3, 1, nullptr), 0);
    EXPECT_NE(pic.Read(), src);
}

TEST(Convolve, SigmaZeroWithRadiusDoesNothing) {
    std::vector<uint32_t> src = RandomPixels(49, 5);
    Picture pic(7, 7, src);
    ASSERT_EQ(ConvolveImage(CONVOLVE_BLUR, pic.rgb, nullptr, 7, 7, 5, 0, nullptr), 0);
    EXPECT_EQ(pic.Read(), src);
}

TEST(Convolve, SharpenAndEmbossKernelsSumToOne) {
    for (int kind : {CONVOLVE_SHARPEN, CONVOLVE_EMBOSS}) {
        double *k = MakeSquareKernel(kind, 7, 1.0);
        double s = 0;
        for (int i = 0; i < 49; i++) s += k[i];
        EXPECT_NEAR(s, 1.0, 1e-12);
        // Emboss: only the anti-diagonal, positive at the centre, negative elsewhere.
        if (kind == CONVOLVE_EMBOSS)
            for (int v = 0; v < 7; v++)
                for (int u = 0; u < 7; u++) {
                    double e = k[v * 7 + u];
                    if (u + v != 6) EXPECT_EQ(e, 0.0);
                    else if (u == 3) EXPECT_GT(e, 0.0);
                    else EXPECT_LT(e, 0.0);
                }
        FreeMemory(k);
    }
    // Sharpening a flat picture keeps it.
    Picture pic(9, 9, 0x00406080u);
    ConvolveImage(CONVOLVE_SHARPEN, pic.rgb, nullptr, 9, 9, 0, 1, nullptr);
    for (uint32_t p : pic.Read()) EXPECT_NEAR(double(p & 0xFF), 0x80, 1);
}

TEST(Convolve, MemoryShortageIsReportedAndChangesNothing) {
    std::vector<uint32_t> src = RandomPixels(64, 9);
    std::vector<uint8_t> bytes(64);
    for (int i = 0; i < 64; i++) bytes[size_t(i)] = uint8_t(i * 3);
    for (int kind : {CONVOLVE_BLUR, CONVOLVE_SHARPEN}) {
        Picture pic(8, 8, src);
        Plane alpha(8, 8, bytes);
        int failures = 0;
        for (int n = 0;; n++) {
            pic.Write(src);
            alpha.Write(bytes);
            FailAllocMemoryAfter(n);
            int rc = ConvolveImage(kind, pic.rgb, nullptr, 8, 8, 1, 1, nullptr);
            int rc2 = rc ? rc : ConvolveImage(kind, nullptr, alpha.handle, 8, 8, 1, 1, nullptr);
            FailAllocMemoryAfter(-1);
            if (rc == 0 && rc2 == 0) break;
            failures++;
            ASSERT_EQ(rc ? rc : rc2, ERR_MEM);
            if (rc) {
                EXPECT_EQ(pic.Read(), src);
            } else {
                EXPECT_EQ(alpha.Read(), bytes);
            }
            ASSERT_LT(n, 20);
        }
        EXPECT_GE(failures, 2);
    }
    // A radius whose kernel width cannot be an int fails the same way.
    Picture pic(4, 4, src);
    EXPECT_EQ(ConvolveImage(CONVOLVE_BLUR, pic.rgb, nullptr, 4, 4, 1e300, 1, nullptr), ERR_MEM);
    EXPECT_EQ(ConvolveImage(CONVOLVE_BLUR, pic.rgb, nullptr, 4, 4, HUGE_VAL, 1, nullptr), ERR_MEM);
}

TEST(ShadowMask, SizeSilhouetteHardAndSecondPass) {
    std::vector<uint8_t> a(100, 0);
    for (int y = 2; y < 8; y++)
        for (int x = 3; x < 7; x++) a[size_t(y) * 10 + x] = 77;
    Plane alpha(10, 10, a);
    lvBitMapHandle *soft = BuildShadowMask(alpha.handle, nullptr, nullptr, -1, 0, 0, 10, 10, 4, 4.0 / 3, 200, 0, 0);
    ASSERT_NE(soft, nullptr);
    EXPECT_EQ(soft->width, 18);
    EXPECT_EQ(soft->height, 18);
    auto s = Plane::ReadPlane(soft, 18, 18);
    EXPECT_EQ(s[0], 0);                       // far corner stays clear
    EXPECT_GT(s[size_t(9) * 18 + 9], 100);    // the middle of the silhouette
    EXPECT_LT(s[size_t(9) * 18 + 9], 200);    // softened below the opacity
    bool partial = false;
    for (uint8_t v : s) partial |= v > 0 && v < 200;
    EXPECT_TRUE(partial);

    lvBitMapHandle *hard = BuildShadowMask(alpha.handle, nullptr, nullptr, -1, 0, 0, 10, 10, 4, 4.0 / 3, 200, 1, 0);
    auto hb = Plane::ReadPlane(hard, 18, 18);
    for (size_t i = 0; i < hb.size(); i++) ASSERT_EQ(hb[i], s[i] ? 255 : 0) << i;

    lvBitMapHandle *twice = BuildShadowMask(alpha.handle, nullptr, nullptr, -1, 0, 0, 10, 10, 4, 4.0 / 3, 200, 1, 1);
    auto tb = Plane::ReadPlane(twice, 18, 18);
    EXPECT_NE(tb, hb);  // the second blur softens the hard edge again
    bool soft2 = false;
    for (uint8_t v : tb) soft2 |= v > 0 && v < 255;
    EXPECT_TRUE(soft2);
    FreeBitmapHandle(soft);
    FreeBitmapHandle(hard);
    FreeBitmapHandle(twice);
}

TEST(ShadowMask, SilhouetteSources) {
    // Radius 0 with sigma 0 would blur with sigma 1; use a tiny blur-free
    // radius through sigma: a hard mask shows which pixels were drawn.
    std::vector<int> bits(16, 0);
    bits[5] = bits[6] = 1;
    Picture pic(4, 4, 0u);
    Mask mask(pic.rgb, 4, 4, bits);
    std::vector<uint8_t> pens(16, 3);
    pens[0] = 0;
    Plane chunky(4, 4, pens, true);
    struct Case { lvBitMapHandle *mask, *chunky; int expectClearCorner; } cases[] = {
        {mask.handle, nullptr, 1},   // from the mask
        {nullptr, chunky.handle, 1}, // from the pens (pen 0 transparent)
        {nullptr, nullptr, 0},       // a filled rectangle
    };
    for (const auto &c : cases) {
        lvBitMapHandle *m = BuildShadowMask(nullptr, c.mask, c.chunky, 0, 0, 0, 4, 4, 0, 1, 255, 0, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->width, 4);
        auto v = Plane::ReadPlane(m, 4, 4);
        if (c.mask) {
            EXPECT_GT(v[5], v[15]);
        }
        if (c.chunky) {
            EXPECT_LT(v[0], v[10]);
        }
        if (!c.mask && !c.chunky) {
            for (uint8_t b : v) EXPECT_EQ(b, 255);
        }
        FreeBitmapHandle(m);
    }
}

// The mask is the silhouette, padded by the radius, blurred: built here by hand from each
// kind of source (alpha bytes of any value, mask bits from a column that is not a byte's
// first, pens with pen 0 or 7 transparent or none), from an offset into the source and
// running past its edges, it must be the same blurred plane to the byte.
TEST(ShadowMask, EachSourceGivesItsSilhouetteBlurred) {
    const int sw = 45, sh = 11, radius = 3;
    std::mt19937 rng(9);
    std::vector<uint8_t> alphaBytes(size_t(sw) * sh), penBytes(alphaBytes.size());
    std::vector<int> bits(alphaBytes.size());
    for (size_t i = 0; i < alphaBytes.size(); i++) {
        alphaBytes[i] = rng() % 3 ? uint8_t(rng()) : 0;
        penBytes[i] = uint8_t(rng() % 3 == 0 ? 0 : rng() % 3 == 0 ? 7 : rng() % 256);
        bits[i] = int(rng() & 1);
    }
    Picture pic(sw, sh, 0u);
    Plane alpha(sw, sh, alphaBytes), pens(sw, sh, penBytes, true);
    Mask mask(pic.rgb, sw, sh, bits);
    struct Case { const char *name; int from, pen, sx, sy, w, h; } cases[] = {
        {"alpha", 1, -1, 0, 0, sw, sh},       {"alpha offset", 1, -1, 5, 2, 37, 9},
        {"alpha past edge", 1, -1, 9, 4, 50, 12}, {"mask", 2, -1, 0, 0, sw, sh},
        {"mask odd column", 2, -1, 3, 1, 40, 8}, {"pens 0", 3, 0, 0, 0, sw, sh},
        {"pens 7 offset", 3, 7, 6, 3, 33, 7},   {"no pen transparent", 3, -1, 2, 0, 40, 11},
        {"pen past bytes", 3, 300, 0, 0, 20, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int pw = c.w + 2 * radius, ph = c.h + 2 * radius;
        std::vector<uint8_t> want(size_t(pw) * ph, 0);
        for (int y = 0; y < c.h && y + c.sy < sh; y++)
            for (int x = 0; x < c.w && x + c.sx < sw; x++) {
                size_t i = size_t(y + c.sy) * sw + (x + c.sx);
                bool on = c.from == 1 ? alphaBytes[i] != 0 : c.from == 2 ? bits[i] != 0 : int(penBytes[i]) != c.pen;
                if (on) want[size_t(y + radius) * pw + x + radius] = 180;
            }
        Plane expected(pw, ph, want);
        ASSERT_EQ(ConvolveImage(CONVOLVE_BLUR, nullptr, expected.handle, pw, ph, radius, 1.0, nullptr), 0);
        lvBitMapHandle *m = BuildShadowMask(c.from == 1 ? alpha.handle : nullptr, c.from == 2 ? mask.handle : nullptr,
                                            c.from == 3 ? pens.handle : nullptr, c.pen, c.sx, c.sy, c.w, c.h, radius,
                                            1.0, 180, 0, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Plane::ReadPlane(m, pw, ph), expected.Read());
        FreeBitmapHandle(m);
    }
}

TEST(ShadowMask, MemoryShortageGivesNoMaskAndLeaksNothing) {
    Plane alpha(10, 10, std::vector<uint8_t>(100, 255));
    for (int n = 0; n < 12; n++) {
        FailAllocMemoryAfter(n);
        lvBitMapHandle *m = BuildShadowMask(alpha.handle, nullptr, nullptr, -1, 0, 0, 10, 10, 4, 1, 255, 1, 1);
        FailAllocMemoryAfter(-1);
        if (m) {
            FreeBitmapHandle(m);
            EXPECT_GE(n, 3);
            return;
        }
    }
    FAIL() << "never succeeded";
}

}  // namespace
