// media_video_test.cpp - the video stream layer: the YUV 4:2:0 conversions against the
// BT.601 formula (every Y, U, V triple, every pixel format, the scaling walk) and the CDXL
// reader against files its writer fixture builds (pictures, HAM, sound, seeking, and the
// files it must refuse or cut short).
#include "media/videostream.h"
#include "cdxl_fixture.h"
#include "raster/lvbitmap.h"
#include "runtime/vfile.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// ---- YUV -----------------------------------------------------------------------------

// The formula written out with a plain clamp: the conversion's bit tests must agree.
void Formula(int y, int u, int v, int *r, int *g, int *b)
{
    // Integer division cuts towards zero before the clamp, so results sit on the low side: Y 81, U
    // 90, V 240 gives red 416877776 / 1635200 = 254.9, hence 254 and not 255. With byte inputs the
    // largest sum, 1151024865 for red, still fits a 32-bit int.
    auto clamp = [](int c) { return std::min(255, std::max(0, c)); };
    *r = clamp((v * 2609823 + y * 1904000 - 363703744) / 1635200);
    *g = clamp((y * 3827562 - u * 1287801 - v * 2672387 + 447306710) / 3287200);
    *b = clamp((u * 1649289 + y * 952000 - 225932192) / 817600);
}

// Owns one picture's three planes and the pointer and row length arrays a conversion request
// refers to. ptr points into the vectors' buffers: moving the struct keeps those buffers, but a
// copy would still point at the source's planes, and giving a plane new storage means setting its
// ptr again.
struct Planes {
    int width, height;
    std::vector<uint8_t> y, u, v;
    const uint8_t *ptr[3];
    int rows[3];
    Planes(int w, int h) : width(w), height(h)
    {
        // Chroma is halved both ways and rounded up, so a 17 x 5 picture has 9 x 3 samples and its
        // last column and row still have chroma to read. Both chroma planes start at 128, which
        // leaves a picture grey until a test fills them.
        int cw = (w + 1) / 2, ch = (h + 1) / 2;
        y.assign((size_t)w * h, 0);
        u.assign((size_t)cw * ch, 128);
        v.assign((size_t)cw * ch, 128);
        ptr[0] = y.data(), ptr[1] = u.data(), ptr[2] = v.data();
        rows[0] = w, rows[1] = cw, rows[2] = cw;
    }
    // Builds a request over these planes; a zero size means the source's own size, and a zero row
    // length means the output width without padding. The request borrows ptr and rows, so the
    // Planes object must outlive it.
    lvYuvConversion Request(void *out, int format, int dw = 0, int dh = 0, int rowLength = 0) const
    {
        lvYuvConversion q{};
        q.planes = ptr;
        q.rowLengths = rows;
        q.destination = out;
        q.sourceWidth = width;
        q.sourceHeight = height;
        q.destWidth = dw ? dw : width;
        q.destHeight = dh ? dh : height;
        // Must follow destWidth, since the default is the width just settled and not the source's.
        // The length counts pixels, not bytes.
        q.destRowLength = rowLength ? rowLength : q.destWidth;
        q.pixelFormat = format;
        q.bytesPerPixel = GetPixelFormatBytes(format);
        return q;
    }
};

TEST(VideoYuv, EveryTripleMatchesTheFormulaOnEveryPath)
{
    // One picture per V: each chroma sample's 2 x 2 block and its chroma row give every
    // Y (cy x 4 + block index), each chroma column one U.
    Planes p(512, 128);
    // At x 5, y 3 this gives 1 * 4 + 2 + 1 = 7; the last row reaches 63 * 4 + 2 + 1 = 255, so the
    // 64 chroma rows cover Y 0 to 255.
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 512; x++) p.y[(size_t)y * 512 + x] = (uint8_t)((y >> 1) * 4 + (y & 1) * 2 + (x & 1));
    for (int cy = 0; cy < 64; cy++)
        for (int cx = 0; cx < 256; cx++) p.u[(size_t)cy * 256 + cx] = (uint8_t)cx;
    // The highest level this CPU runs. The loop below goes from AVX2 up to it, so with portable
    // rows alone it does nothing and the fast counters stay 0. The level also indexes
    // fastMismatches, whose three slots must cover every level constant.
    const int levels = YuvFastPathLevels();
    const bool fast = levels > LV_YUVROWS_PORTABLE;
    std::vector<uint32_t> scalar(512 * 128), quick(512 * 128);
    long mismatches = 0, fastMismatches[3] = {0, 0, 0};
    // Each pass holds V constant over the whole picture: 65536 pixels with every Y and U pair
    // once, times 256 passes, makes all 16777216 triples.
    for (int v = 0; v < 256; v++) {
        std::fill(p.v.begin(), p.v.end(), (uint8_t)v);
        // The scalar picture is the reference for the fast levels and is itself held against the
        // formula further down, so a fast level that equals it agrees with the formula too.
        lvYuvConversion q = p.Request(scalar.data(), PIXFMT_ARGB32);
        ConvertYuv420Scalar(&q);
        for (int level = LV_YUVROWS_AVX2; level <= levels; level++) {
            SetYuvFastPathLevel(level);
            q.destination = quick.data();
            ConvertYuv420(&q);
            // Counts whole pictures that differ, whereas mismatches counts single pixels.
            fastMismatches[level] += memcmp(quick.data(), scalar.data(), scalar.size() * 4) != 0;
            // The fast rows' byte orders of the other 32-bit formats, on a few pictures.
            for (int format = PIXFMT_BGRA32; v % 51 == 0 && format <= PIXFMT_ABGR32; format++) {
                // Reached for V 0, 51, 102, 153, 204 and 255, both ends included. Each format gets
                // its own scalar reference because its words differ from the ARGB32 ones.
                std::vector<uint32_t> want(512 * 128);
                lvYuvConversion other = p.Request(want.data(), format);
                ConvertYuv420Scalar(&other);
                other.destination = quick.data();
                ConvertYuv420(&other);
                fastMismatches[level] += memcmp(quick.data(), want.data(), want.size() * 4) != 0;
            }
        }
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 512; x++) {
                int r, g, b;
                Formula(p.y[(size_t)y * 512 + x], x >> 1, v, &r, &g, &b);
                // The expected word has a zero top byte, so the conversion must write 0 there as
                // well; a filled alpha byte would count as a mismatch.
                mismatches += scalar[(size_t)y * 512 + x] != ((uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b);
            }
    }
    // The chosen level outlives the loop, so the fast path is turned back on for the tests that
    // follow.
    SetYuvFastPath(true);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(fastMismatches[LV_YUVROWS_AVX2], 0);
    EXPECT_EQ(fastMismatches[LV_YUVROWS_AVX512], 0);
    // The skip returns from the test, so it has to come after the expectations: the portable rows
    // are checked on every machine, and the skip just reports which levels had no run.
    if (!fast) GTEST_SKIP() << "no AVX2 on this CPU: the portable rows alone were checked";
    if (levels < LV_YUVROWS_AVX512) GTEST_SKIP() << "no AVX-512 on this CPU: the AVX2 rows were checked";
}

TEST(VideoYuv, NamedColoursAndClamps)
{
    // The right-hand values follow from the formula. For 0, 0, 0 green keeps just its constant,
    // 447306710 / 3287200 = 136, while red and blue are negative and clamp to 0.
    struct Case {
        int y, u, v, r, g, b;
    } cases[] = {
        {16, 128, 128, 0, 0, 0},     // black
        {235, 128, 128, 255, 255, 255}, // white
        {81, 90, 240, 254, 0, 0},    // BT.601 red
        {255, 255, 128, 255, 229, 255}, // B's raw value passes 511: still 255
        {0, 0, 0, 0, 136, 0},        // R and B negative
        {0, 255, 255, 184, 0, 238},   // G's most negative
    };
    for (const Case &c : cases) {
        int r, g, b;
        YuvToRgb(c.y, c.u, c.v, &r, &g, &b);
        int fr, fg, fb;
        Formula(c.y, c.u, c.v, &fr, &fg, &fb);
        // Compared twice: with the formula to check the clamping, then with the written numbers,
        // which would also show a mistake shared by the conversion and the formula.
        EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({fr, fg, fb})) << c.y << "," << c.u << "," << c.v;
        EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({c.r, c.g, c.b})) << c.y;
    }
}

// Red, blue and green columns (two pixels each) over two rows.
Planes ColourColumns()
{
    // Six by two pixels need 3 x 1 chroma samples, one for each two-pixel column, so no chroma
    // sample straddles two colours.
    Planes p(6, 2);
    const uint8_t ys[] = {81, 81, 41, 41, 145, 145};
    for (int row = 0; row < 2; row++) memcpy(&p.y[(size_t)row * 6], ys, 6);
    p.u = {90, 240, 54};
    p.v = {240, 110, 34};
    // Assigning the lists may give the vectors new storage, so the chroma pointers are taken
    // again. Y was written in place and its pointer still holds.
    p.ptr[1] = p.u.data(), p.ptr[2] = p.v.data();
    return p;
}

TEST(VideoYuv, EveryFormatPacksAsTheRasterEngine)
{
    Planes p = ColourColumns();
    // These are the formula's truncated results, not pure primaries: red is 254, and green keeps a
    // blue of 1 (1169414 / 817600 = 1.4).
    const uint32_t colours[] = {0x00FE0000, 0x000000FF, 0x0000FF01}; // red, blue, green
    // Steps through the formats by number, so the constants from RGB15 to ABGR32 must stay
    // consecutive, with the 24-bit ones among them.
    for (int format = PIXFMT_RGB15; format <= PIXFMT_ABGR32; format++) {
        int bytes = GetPixelFormatBytes(format);
        const int rowLength = 8; // two pixels of padding, left alone
        // The request keeps the source's size, so the scaling walk runs at one to one and has to
        // give the same pixels as the plain conversion.
        for (int scaled = 0; scaled < 2; scaled++) {
            for (int fast = 0; fast < 2; fast++) {
                SetYuvFastPath(fast);
                // The fill marks the two padding pixels at the end of each row; a conversion that
                // runs past the width replaces it.
                std::vector<uint8_t> out((size_t)rowLength * 2 * bytes, 0xAB);
                lvYuvConversion q = p.Request(out.data(), format, 0, 0, rowLength);
                if (scaled) ConvertYuv420Scaled(&q);
                else ConvertYuv420(&q);
                for (int y = 0; y < 2; y++)
                    for (int x = 0; x < rowLength; x++) {
                        const uint8_t *px = &out[((size_t)y * rowLength + x) * bytes];
                        if (x >= 6) {
                            EXPECT_EQ(px[0], 0xAB) << "padding written, format " << format;
                            continue;
                        }
                        // Pixel x belongs to colour x / 2, since each colour is two pixels wide.
                        // The raster engine's own packing is the expectation, so video and drawn
                        // pixels of one colour must match.
                        uint32_t want = ArgbToPixel(colours[x / 2], format, 0);
                        uint8_t expect[4];
                        // For the 24-bit formats the byte order is spelled out here: RGB24 stores
                        // red first and BGR24 blue first.
                        if (format == PIXFMT_RGB24 || format == PIXFMT_BGR24) {
                            uint32_t c = colours[x / 2];
                            uint8_t r = (uint8_t)(c >> 16), g = (uint8_t)(c >> 8), b = (uint8_t)c;
                            if (format == PIXFMT_RGB24) expect[0] = r, expect[1] = g, expect[2] = b;
                            else expect[0] = b, expect[1] = g, expect[2] = r;
                        } else {
                            memcpy(expect, &want, 4); // little-endian: the low bytes of the word
                        }
                        EXPECT_EQ(0, memcmp(px, expect, (size_t)bytes))
                            << "format " << format << " x " << x << " scaled " << scaled << " fast " << fast;
                    }
            }
        }
    }
    SetYuvFastPath(true);
    // The 32-bit words by hand, red: 0x00RRGGBB, 0xBBGGRR00, 0xRRGGBB00, 0x00BBGGRR.
    const uint32_t red[] = {0x00FE0000, 0x0000FE00, 0xFE000000, 0x000000FE};
    // The index into red relies on the four 32-bit formats following each other in the order ARGB,
    // BGRA, RGBA, ABGR of the words above.
    for (int format = PIXFMT_ARGB32; format <= PIXFMT_ABGR32; format++) {
        std::vector<uint32_t> out(12);
        lvYuvConversion q = p.Request(out.data(), format);
        ConvertYuv420(&q);
        EXPECT_EQ(out[0], red[format - PIXFMT_ARGB32]) << format;
    }
}

TEST(VideoYuv, PicturesLargerThanTheCachesMatchThePortableRows)
{
    // Pictures past the caches' size are written around them: every level, in the
    // formats' byte orders, with rows whose starts fall on and off the vector widths, and
    // the words past each row's width (the row length's spare) left alone.
    struct Case {
        // Row starts advance by 1984 * 4 = 7936 bytes, a multiple of 64, in the first case, and by
        // 5160 and 4120 bytes, not multiples of 32, in the others. The spare is 64, 7 and 4
        // pixels.
        int w, h, rowLength;
    } cases[] = {{1920, 1080, 1984}, {1283, 1001, 1283 + 7}, {1026, 600, 1030}};
    for (const Case &c : cases) {
        Planes p(c.w, c.h);
        // The i / 1000 term shifts the pattern slowly, so it doesn't simply repeat every 256
        // samples and data taken from a wrong offset is likely to show.
        for (size_t i = 0; i < p.y.size(); i++) p.y[i] = (uint8_t)(i * 37 + i / 1000);
        for (size_t i = 0; i < p.u.size(); i++) p.u[i] = (uint8_t)(i * 53), p.v[i] = (uint8_t)(255 - i * 29);
        for (int format : {PIXFMT_ARGB32, PIXFMT_BGRA32}) {
            // Reference and result start from the same fill, so comparing the whole buffers checks
            // the pixels and the untouched spare in one step.
            std::vector<uint32_t> want((size_t)c.rowLength * c.h, 0x5A5A5A5Au);
            lvYuvConversion q = p.Request(want.data(), format, 0, 0, c.rowLength);
            ConvertYuv420Scalar(&q);
            for (int level = LV_YUVROWS_AVX2; level <= YuvFastPathLevels(); level++) {
                SetYuvFastPathLevel(level);
                std::vector<uint32_t> got(want.size(), 0x5A5A5A5Au);
                q.destination = got.data();
                ConvertYuv420(&q);
                ASSERT_TRUE(got == want) << c.w << "x" << c.h << " row " << c.rowLength << " format " << format
                                         << " level " << level;
            }
        }
    }
    SetYuvFastPath(true);
}

TEST(VideoYuv, OddSizesReadRoundedUpChromaPlanes)
{
    // Odd sides: chroma planes of ceil(w / 2) x ceil(h / 2), the last column and row use the
    // last samples; the widths leave tails after the vector rows' steps of 16 and 32 pixels.
    for (int level = LV_YUVROWS_PORTABLE; level <= YuvFastPathLevels(); level++) {
        // The portable rows are a level of their own here, because the expectation comes from the
        // formula and not from another conversion.
        SetYuvFastPathLevel(level);
        // 17 is one step of 16 plus 1 pixel and shorter than a step of 32; 45 is 32 + 13 and 77 is
        // 64 + 13, so each width leaves an odd tail.
        for (int w : {17, 45, 77}) {
            const int h = 5, cw = (w + 1) / 2;
            Planes p(w, h);
            for (size_t i = 0; i < p.y.size(); i++) p.y[i] = (uint8_t)(i * 37);
            for (size_t i = 0; i < p.u.size(); i++) p.u[i] = (uint8_t)(i * 53), p.v[i] = (uint8_t)(255 - i * 29);
            std::vector<uint32_t> out((size_t)w * h);
            lvYuvConversion q = p.Request(out.data(), PIXFMT_ARGB32);
            ConvertYuv420(&q);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    int r, g, b;
                    // The last pixel of a 17 x 5 picture, x 16 and y 4, uses chroma column 8 and
                    // row 2, the last of 9 x 3. The chroma row length is cw, the rounded-up half.
                    Formula(p.y[(size_t)y * w + x], p.u[(size_t)(y / 2) * cw + x / 2],
                            p.v[(size_t)(y / 2) * cw + x / 2], &r, &g, &b);
                    ASSERT_EQ(out[(size_t)y * w + x], (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b)
                        << x << "," << y << " width " << w << " level " << level;
                }
        }
    }
    SetYuvFastPath(true);
}

TEST(VideoYuv, DoublingRepeatsEachSampleAndEndsOnTheLastRow)
{
    Planes p(320, 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) p.y[(size_t)y * 320 + x] = (uint8_t)(x * 3 + y * 7);
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 160; x++) p.u[(size_t)y * 160 + x] = (uint8_t)(x + y), p.v[(size_t)y * 160 + x] = (uint8_t)(x * 5 - y);
    std::vector<uint32_t> same(320 * 240), big(640 * 480);
    // The plain conversion at source size is the reference; the scaled picture is then compared
    // with it, so this test checks the choice of samples and not the colours.
    lvYuvConversion q = p.Request(same.data(), PIXFMT_BGRA32);
    ConvertYuv420(&q);
    q = p.Request(big.data(), PIXFMT_BGRA32, 640, 480);
    ConvertYuv420Scaled(&q);
    long wrong = 0;
    // Output pixel x, y must equal source pixel x / 2, y / 2: columns 0 and 1 both show source
    // column 0.
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) wrong += big[(size_t)y * 640 + x] != same[(size_t)(y / 2) * 320 + x / 2];
    EXPECT_EQ(wrong, 0);
    // The last output row is source row 239 (chroma row 119).
    EXPECT_EQ(0, memcmp(&big[(size_t)479 * 640], &big[(size_t)478 * 640], 640 * 4));
    // Column 638 is the first of the last doubled pair and row 479 the last row, so they must show
    // the source's bottom right pixel, 319, 239.
    EXPECT_EQ(big[(size_t)479 * 640 + 638], same[(size_t)239 * 320 + 319]);
}

TEST(VideoYuv, TallOutputsStayOnTheLastSourceRow)
{
    // 1080 rows to 30000: the float row walk drifts past row 1079; no row beyond it is read.
    const int w = 8, h = 1080, dh = 30000;
    Planes p(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) p.y[(size_t)y * w + x] = (uint8_t)(y % 200 + 16);
    // The planes end exactly at their last row, so a read past it is a sanitizer error.
    p.y.shrink_to_fit();
    std::vector<uint32_t> out((size_t)w * dh);
    lvYuvConversion q = p.Request(out.data(), PIXFMT_ARGB32, w, dh);
    ConvertYuv420Scaled(&q);
    int r, g, b;
    // Row 1079 holds Y 79 + 16 = 95, which with neutral chroma becomes grey 92. Row 1078 would
    // give 91, so stopping one row short is noticed as well.
    YuvToRgb(1079 % 200 + 16, 128, 128, &r, &g, &b);
    EXPECT_EQ(out[(size_t)(dh - 1) * w], (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b);
}

TEST(VideoYuv, SameSizeEqualsScaledAtOneToOneForSixteenBitTargets)
{
    Planes p(37, 11);
    for (size_t i = 0; i < p.y.size(); i++) p.y[i] = (uint8_t)(i * 13);
    for (size_t i = 0; i < p.u.size(); i++) p.u[i] = (uint8_t)(i * 71), p.v[i] = (uint8_t)(i * 19 + 40);
    for (int format : {PIXFMT_RGB15, PIXFMT_BGR15SWAP, PIXFMT_RGB16, PIXFMT_BGR16SWAP, PIXFMT_BGR24}) {
        int bytes = GetPixelFormatBytes(format);
        // The two buffers start with different fills and have no padding, so a byte that both
        // conversions left unwritten would still make them differ.
        std::vector<uint8_t> a((size_t)37 * 11 * bytes, 0), b((size_t)37 * 11 * bytes, 0xFF);
        lvYuvConversion q = p.Request(a.data(), format);
        ConvertYuv420(&q);
        q.destination = b.data();
        ConvertYuv420Scaled(&q);
        EXPECT_EQ(a, b) << format;
    }
}

// ---- CDXL ----------------------------------------------------------------------------

// A fixture file registered in memory for as long as the scope lives.
using MemoryFile = VideoMemoryFile;

// Opens a registered file and closes the reader at the end of the scope. Declare it after its
// MemoryFile, so that it is destroyed first and the reader closes while the file is still
// registered. For a refused file reader is null, and CloseCdxl is called with that null.
struct Opened {
    lvCdxlReader *reader = nullptr;
    lvVideoStreamInfo info{};
    explicit Opened(const MemoryFile &file)
    {
        info.fileSize = -2;
        reader = OpenCdxl(file.name, &info);
    }
    ~Opened() { CloseCdxl(reader); }
};

// Makes n 12-bit colours, 0x0RGB, from steps of 5, 3 and 1 modulo 16. Entry 3 is 15, 9, 3, so
// 0x0F93; entry 0 is black, and the colours repeat after 16 entries.
std::vector<uint16_t> Ramp(int n)
{
    std::vector<uint16_t> p((size_t)n);
    for (int i = 0; i < n; i++) p[(size_t)i] = (uint16_t)(((i * 5) & 15) << 8 | ((i * 3) & 15) << 4 | (i & 15));
    return p;
}

// The picture of a decoded packet as 0x00RRGGBB words (the reader gives BGRA32).
std::vector<uint32_t> Decode(lvCdxlReader *r, void *packet, int w, int h)
{
    // The fill makes a pixel the decoder leaves out differ from the reference. The packet stays
    // the caller's, to be freed after this returns.
    std::vector<uint32_t> frame((size_t)w * h, 0x12345678);
    void *planes[3] = {frame.data(), nullptr, nullptr};
    int32_t rows[3] = {0, 0, 0};
    lvVideoDecodeRequest q{};
    q.planes = planes;
    q.rowLengths = rows;
    EXPECT_EQ(DecodeCdxlFrame(r, packet, &q), 0);
    // The decoder has to fill in the row length, which goes in as 0. Rows of exactly w * 4 bytes
    // are what lets the frame be compared as w * h packed words.
    EXPECT_EQ(rows[0], w * 4);
    EXPECT_EQ(q.presentationTime, -1);
    // Turns words of 0xBBGGRR00 into 0x00RRGGBB: 0x0088FF00 becomes 0x00FF8800.
    for (uint32_t &p : frame) p = __builtin_bswap32(p);
    return frame;
}

TEST(VideoCdxl, FrameRatesFollowTheDriveSpeeds)
{
    // The rates equal 153600 / chunk for the first two sizes, 307200 / chunk for 25600 and 40000,
    // and 614400 / chunk for 51200, so the cases cover three speeds.
    struct Case {
        int chunk;
        double fps;
    } cases[] = {{12800, 12}, {13000, 153600.0 / 13000}, {25600, 12}, {40000, 7.68}, {51200, 12}};
    for (const Case &c : cases) EXPECT_DOUBLE_EQ(CdxlFramesPerSecond(c.chunk), c.fps) << c.chunk;

    CdxlFixture f;
    f.width = 32, f.height = 16, f.planes = 4, f.palette = Ramp(16), f.audioBytes = 1000, f.chunkSize = 12800;
    f.frames = 24;
    MemoryFile file(MakeCdxl(f));
    Opened o(file);
    ASSERT_TRUE(o.reader);
    EXPECT_EQ(o.info.width, 32);
    EXPECT_EQ(o.info.height, 16);
    // 24 frames at 12 a second last 2000 ms, and 1000 sound bytes a frame at that rate make the
    // 12000 Hz below.
    EXPECT_EQ(o.info.durationMs, 2000);
    EXPECT_EQ(o.info.audioRate, 12000);
    EXPECT_EQ(o.info.audioChannels, 1);
    EXPECT_EQ(o.info.pixelOutput, 1);
    EXPECT_EQ(o.info.seekUnit, 0);
    EXPECT_EQ(o.info.flags & LVP_VIDEO_CANSEEK, LVP_VIDEO_CANSEEK);
    EXPECT_EQ(GetCdxlFrameCount(o.reader), 24);
    EXPECT_STREQ(GetCdxlFormatName(), "CDXL");
}

// One picture layout to test. A HAM pixel gives two of its bits to the control, so its palette has
// 2^(planes - 2) entries: 16 for 6 planes and 64 for 8.
struct PictureCase {
    const char *name;
    int planes, ham, paletteEntries, width, height;
};

TEST(VideoCdxl, PicturesAndSoundEqualTheReference)
{
    const PictureCase cases[] = {
        {"4 planes", 4, 0, 16, 21, 7},
        {"8-plane palette", 8, 0, 256, 33, 5},
        {"HAM6", 6, 1, 16, 40, 6},
        {"HAM8", 8, 1, 64, 19, 9},
        {"short palette", 5, 0, 3, 16, 4}, // pens past the palette are black
    };
    for (const PictureCase &c : cases) {
        SCOPED_TRACE(c.name);
        CdxlFixture f;
        f.width = c.width, f.height = c.height, f.planes = c.planes, f.ham = c.ham;
        f.palette = Ramp(c.paletteEntries);
        f.frames = 5;
        f.audioBytes = 64;
        f.chunkSize = CdxlMinimumChunk(f) + 10; // bytes after the sound are skipped
        MemoryFile file(MakeCdxl(f));
        Opened o(file);
        ASSERT_TRUE(o.reader);
        double fps = CdxlFramesPerSecond(f.chunkSize);
        for (int n = 0; n < f.frames; n++) {
            lvVideoPacketInfo v{};
            ASSERT_EQ(NextCdxlPacket(o.reader, &v), 0);
            ASSERT_EQ(v.audio, 0);
            // Plane rows are padded to 16 pixels: width 21 takes 4 bytes, so the first case is
            // 1080 + 4 * 4 * 7 + 21 * 7 = 1339.
            EXPECT_EQ(v.size, 1080 + c.planes * ((c.width + 15) / 16 * 2) * c.height + c.width * c.height);
            EXPECT_DOUBLE_EQ(v.timeStamp, n / fps);
            EXPECT_EQ(Decode(o.reader, v.packet, c.width, c.height), CdxlReferencePicture(f, n)) << "frame " << n;
            FreeCdxlPacket(v.packet);

            // The sound of a chunk follows its picture as a packet of its own and carries the same
            // time stamp.
            lvVideoPacketInfo a{};
            ASSERT_EQ(NextCdxlPacket(o.reader, &a), 0);
            ASSERT_EQ(a.audio, 1);
            EXPECT_DOUBLE_EQ(a.timeStamp, n / fps);
            std::vector<int16_t> pcm(0x20000);
            // The room is given in bytes, 0x40000 for 0x20000 samples of 16 bits. The 64 source
            // bytes come out as 64 samples, so written is 128.
            lvAudioDecodeRequest q{pcm.data(), 0x40000, 0, 0};
            DecodeCdxlAudio(o.reader, a.packet, &q);
            EXPECT_EQ(q.written, 128);
            EXPECT_EQ(q.done, 1);
            // An 8-bit sample is widened by 256, so its value lands in the high byte and the low
            // byte is 0.
            for (int i = 0; i < 64; i++) ASSERT_EQ(pcm[(size_t)i], CdxlSample(f, n, i) * 256) << i;
            FreeCdxlPacket(a.packet);
        }
        lvVideoPacketInfo end{};
        EXPECT_EQ(NextCdxlPacket(o.reader, &end), -1);
    }
}

TEST(VideoCdxl, PaletteEntriesAndHamRowsStartFromBlack)
{
    CdxlFixture f;
    f.width = 16, f.height = 2, f.planes = 6, f.ham = 1, f.frames = 2;
    f.palette = std::vector<uint16_t>(16, 0x0FFF);
    // Entry 0 is orange and the rest white, so a row that wrongly began from the palette would
    // show it.
    f.palette[0] = 0x0F80;
    // Row 0: pen 0 then pens that modify; row 1 starts by modifying red (control 2, 0xA).
    f.pens = [](int, int x, int y) -> uint8_t {
        // The top two bits select the component: 0x2A sets red to 0xA0 and 0x13 sets blue to 0x30.
        if (y == 1) return x == 0 ? (uint8_t)(2 << 4 | 0xA) : (uint8_t)(1 << 4 | 3);
        // 0x31 sets green to 0x10 and keeps the red and blue of the pixel to its left.
        return x == 0 ? (uint8_t)0 : (uint8_t)(3 << 4 | 1);
    };
    MemoryFile file(MakeCdxl(f));
    Opened o(file);
    ASSERT_TRUE(o.reader);
    EXPECT_EQ(o.info.audioChannels, 0);
    lvVideoPacketInfo v{};
    ASSERT_EQ(NextCdxlPacket(o.reader, &v), 0);
    std::vector<uint32_t> pic = Decode(o.reader, v.packet, 16, 2);
    FreeCdxlPacket(v.packet);
    EXPECT_EQ(pic[0], 0x00FF8800u);       // 0x0F80
    EXPECT_EQ(pic[1], 0x00FF1000u);       // green modified to 0x10
    // Starting from entry 0 would give 0xA08800, and carrying on from the end of row 0 would give
    // 0xA01000.
    EXPECT_EQ(pic[16], 0x00A00000u);      // new red, green and blue from black
    EXPECT_EQ(pic[17], 0x00A00030u);
    // Without sound the next packet is the next picture.
    ASSERT_EQ(NextCdxlPacket(o.reader, &v), 0);
    EXPECT_EQ(v.audio, 0);
    FreeCdxlPacket(v.packet);
}

TEST(VideoCdxl, SeekingLandsOnTheFrameOfTheTime)
{
    CdxlFixture f;
    f.width = 16, f.height = 4, f.planes = 3, f.palette = Ramp(8), f.frames = 10, f.audioBytes = 20;
    f.chunkSize = 12800; // 12 fps
    MemoryFile file(MakeCdxl(f));
    Opened o(file);
    ASSERT_TRUE(o.reader);
    lvVideoPacketInfo v{};
    ASSERT_EQ(NextCdxlPacket(o.reader, &v), 0); // a picture; its sound is pending
    FreeCdxlPacket(v.packet);
    // 500 ms at 12 fps is frame 6. A time past the end is held at the last frame, 9, and a
    // negative one at 0. Each pass reads just the picture, so the next seek again finds sound
    // pending.
    struct Case {
        int ms, frame;
    } cases[] = {{500, 6}, {0, 0}, {100000, 9}, {-300, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(SeekCdxl(o.reader, c.ms, 0), 0);
        ASSERT_EQ(NextCdxlPacket(o.reader, &v), 0);
        EXPECT_EQ(v.audio, 0) << "the pending sound is dropped by a seek";
        EXPECT_DOUBLE_EQ(v.timeStamp, c.frame / 12.0) << c.ms;
        EXPECT_EQ(Decode(o.reader, v.packet, 16, 4), CdxlReferencePicture(f, c.frame)) << c.ms;
        FreeCdxlPacket(v.packet);
    }
}

// A big-endian field of a chunk header set to another value.
struct FieldPatch {
    const char *name;
    // Byte offset of the field. The refusal test counts it from the start of the file, the
    // later-chunk test from the start of the third chunk.
    size_t at;
    uint32_t value;
    int bytes;
};

void Poke(std::vector<uint8_t> &b, size_t at, uint32_t v, int bytes)
{
    // The highest byte goes first: 516 in two bytes, 0x0204, is stored as 0x02, 0x04.
    for (int i = 0; i < bytes; i++) b[at + i] = (uint8_t)(v >> (8 * (bytes - 1 - i)));
}

TEST(VideoCdxl, InconsistentFirstChunksAreRefused)
{
    CdxlFixture f;
    f.width = 16, f.height = 4, f.planes = 4, f.palette = Ramp(16), f.audioBytes = 8, f.frames = 3;
    // The smallest chunk that holds all parts, so taking a single byte off its size must already
    // be refused.
    const int chunk = CdxlMinimumChunk(f);
    const FieldPatch cases[] = {
        {"type 2", 0, 2, 1},
        {"chunk size 0", 2, 0, 4},
        {"chunk smaller than its parts", 2, (uint32_t)chunk - 1, 4},
        {"palette of 258 entries", 20, 516, 2},
        {"9 planes", 19, 9, 1},
        {"no planes", 19, 0, 1},
        {"width 0", 14, 0, 2},
        {"height 0", 16, 0, 2},
        {"video bytes past int", 14, 0xFFFF, 2},
        {"second chunk of another size", (size_t)chunk + 2, (uint32_t)chunk + 2, 4},
        {"chunk as big as the file", 2, (uint32_t)chunk * 3, 4},
    };
    for (const FieldPatch &c : cases) {
        std::vector<uint8_t> bytes = MakeCdxl(f);
        Poke(bytes, c.at, c.value, c.bytes);
        if (!strcmp(c.name, "video bytes past int")) {
            // 65535 x 65535 pens: the chunk claims room enough, the sizes overflow int.
            Poke(bytes, 16, 0xFFFF, 2);
            // With 8 planes the bitplanes alone need 8192 * 8 * 65535 = 4294901760 bytes, more
            // than an int holds, so the sizes must be checked without wrapping.
            Poke(bytes, 19, 8, 1);
            Poke(bytes, 2, 0x7FFFFFF0, 4);
        }
        MemoryFile file(bytes);
        Opened o(file);
        EXPECT_FALSE(o.reader) << c.name;
    }
    // The same fixture without a patch opens, which shows that the refusals above come from the
    // patched fields.
    MemoryFile good(MakeCdxl(f));
    Opened o(good);
    EXPECT_TRUE(o.reader);
}

TEST(VideoCdxl, ALaterChunkUnlikeTheFirstEndsTheStream)
{
    CdxlFixture f;
    f.width = 16, f.height = 4, f.planes = 4, f.palette = Ramp(16), f.audioBytes = 8, f.frames = 4;
    const size_t chunk = (size_t)CdxlMinimumChunk(f);
    // Every value is larger than the first chunk's, for instance width 640 against 16, so a reader
    // that trusted the later header would look for more data than it planned for.
    const FieldPatch cases[] = {
        {"size", 2, (uint32_t)chunk * 2, 4}, {"width", 14, 640, 2},  {"height", 16, 400, 2},
        {"planes", 19, 8, 1},               {"palette", 20, 512, 2}, {"audio", 22, 4000, 2},
    };
    for (const FieldPatch &c : cases) {
        std::vector<uint8_t> bytes = MakeCdxl(f);
        // Opening still succeeds with a bad third chunk; the mismatch shows up while reading,
        // after the two pictures before it.
        Poke(bytes, chunk * 2 + c.at, c.value, c.bytes); // the third chunk
        MemoryFile file(bytes);
        Opened o(file);
        ASSERT_TRUE(o.reader) << c.name;
        int pictures = 0, result;
        lvVideoPacketInfo p{};
        while ((result = NextCdxlPacket(o.reader, &p)) == 0) {
            if (!p.audio) {
                EXPECT_EQ(Decode(o.reader, p.packet, 16, 4), CdxlReferencePicture(f, pictures)) << c.name;
                pictures++;
            }
            FreeCdxlPacket(p.packet);
        }
        // The stream ends with the same -1 as at a normal end of file.
        EXPECT_EQ(result, -1) << c.name;
        EXPECT_EQ(pictures, 2) << c.name;
    }
}

TEST(VideoCdxl, SoundTooSparseForARateIsLeftOut)
{
    // One byte of sound a chunk at under one chunk a second: the rate truncates to 0 Hz,
    // which no clock can divide by; the pictures still play.
    CdxlFixture f;
    f.width = 16, f.height = 2, f.planes = 2, f.palette = Ramp(4), f.audioBytes = 1, f.frames = 3;
    f.chunkSize = 700000; // 614400 / 700000 = 0.88 fps: 1 byte a chunk truncates to 0 Hz
    MemoryFile file(MakeCdxl(f));
    Opened o(file);
    ASSERT_TRUE(o.reader);
    EXPECT_EQ(o.info.audioChannels, 0);
    EXPECT_EQ(o.info.audioRate, 0);
    // Each chunk still carries its sound byte, yet the packets must be pictures alone, with none
    // handed out for the sound.
    for (int n = 0; n < 3; n++) {
        lvVideoPacketInfo p{};
        ASSERT_EQ(NextCdxlPacket(o.reader, &p), 0);
        EXPECT_EQ(p.audio, 0);
        EXPECT_EQ(Decode(o.reader, p.packet, 16, 2), CdxlReferencePicture(f, n));
        FreeCdxlPacket(p.packet);
    }
}

TEST(VideoCdxl, TheStreamTableDrivesTheReader)
{
    CdxlFixture f;
    f.width = 16, f.height = 2, f.planes = 2, f.palette = Ramp(4), f.audioBytes = 4, f.frames = 2;
    MemoryFile file(MakeCdxl(f));
    const lvVideoStreamOps *ops = GetCdxlVideoOps();
    lvVideoStreamInfo info{};
    void *h = ops->OpenVideo(file.name, &info);
    ASSERT_TRUE(h);
    EXPECT_EQ(ops->GetVideoFrames(h), 2);
    EXPECT_STREQ(ops->GetVideoFormat(h), "CDXL");
    int packets = 0;
    lvVideoPacketInfo p{};
    while (ops->NextPacket(h, &p) == 0) {
        packets++;
        ops->FreePacket(p.packet);
    }
    // Two frames, each with a picture and a sound packet.
    EXPECT_EQ(packets, 4);
    // The stream has just run to its end, so this also checks that a seek makes it readable again.
    EXPECT_EQ(ops->SeekVideo(h, 0, 0), 0);
    EXPECT_EQ(ops->NextPacket(h, &p), 0);
    ops->FreePacket(p.packet);
    ops->CloseVideo(h);
    // Static layout of the records shared with plug-ins.
    static_assert(sizeof(lvVideoStreamInfo) == 72 && offsetof(lvVideoStreamInfo, frameDuration) == 40 &&
                      offsetof(lvVideoStreamInfo, fileSize) == 48 && offsetof(lvVideoStreamInfo, userTags) == 64,
                  "stream info");
    static_assert(sizeof(lvVideoPacketInfo) == 32 && offsetof(lvVideoPacketInfo, timeStamp) == 24, "packet");
    static_assert(sizeof(lvVideoDecodeRequest) == 40 && offsetof(lvVideoDecodeRequest, presentationTime) == 32,
                  "decode");
    static_assert(sizeof(lvAudioDecodeRequest) == 24 && offsetof(lvAudioDecodeRequest, done) == 16, "audio");
}

// The ffmpeg tool's own CDXL decoder as a second reference, where it is installed. A HAM
// modify value widens to 8 bits by a shift here (as in ILBM pictures: x 16 or x 4) and by
// repeating its bits there (x 17, or the top bits again), so a modified component may
// sit lower by up to the value's own width; palette colours agree exactly.
TEST(VideoCdxl, FramesEqualFfmpegsDecode)
{
    if (system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
    struct Case {
        const char *name;
        // slack is the widest gap allowed per component. A 4-bit value v is 16v here and 17v
        // there, at most 15 apart; a 6-bit one differs by its top two bits, at most 3. Palette
        // colours get none.
        int planes, ham, entries, slack;
    } cases[] = {{"palette", 5, 0, 32, 0}, {"HAM6", 6, 1, 16, 15}, {"HAM8", 8, 1, 64, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CdxlFixture f;
        f.width = 32, f.height = 8, f.planes = c.planes, f.ham = c.ham, f.palette = Ramp(c.entries);
        f.frames = 3;
        f.audioBytes = 100;
        // mkdtemp writes the unique name over the X characters, so this has to be a writable
        // array.
        char dir[] = "/tmp/lvcdxlXXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        std::string in = std::string(dir) + "/in.cdxl", out = std::string(dir) + "/out.rgb";
        std::vector<uint8_t> bytes = MakeCdxl(f);
        FILE *w = fopen(in.c_str(), "wb");
        ASSERT_TRUE(w);
        fwrite(bytes.data(), 1, bytes.size(), w);
        fclose(w);
        std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f cdxl -i " + in +
                          " -f rawvideo -pix_fmt rgb24 " + out;
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::vector<uint8_t> rgb;
        if (FILE *r = fopen(out.c_str(), "rb")) {
            int ch;
            while ((ch = fgetc(r)) != EOF) rgb.push_back((uint8_t)ch);
            fclose(r);
        }
        // Three frames of 32 x 8 pixels at 3 bytes, 2304 in all; the indexing below depends on
        // this size.
        ASSERT_EQ(rgb.size(), (size_t)3 * 32 * 8 * 3);
        MemoryFile file(bytes);
        Opened o(file);
        ASSERT_TRUE(o.reader);
        // Sound packets come between the pictures and are freed without a comparison; n moves on
        // with pictures alone, so it stays in step with the frames in the raw file.
        for (int n = 0, seen = 0; seen < 3;) {
            lvVideoPacketInfo p{};
            ASSERT_EQ(NextCdxlPacket(o.reader, &p), 0);
            if (!p.audio) {
                std::vector<uint32_t> ours = Decode(o.reader, p.packet, 32, 8);
                for (int i = 0; i < 32 * 8; i++) {
                    const uint8_t *px = &rgb[((size_t)n * 256 + i) * 3];
                    for (int k = 0; k < 3; k++) {
                        int mine = (int)(ours[(size_t)i] >> (16 - 8 * k) & 0xFF), theirs = px[k];
                        // The check is one-sided: a shifted value can't exceed the one with
                        // repeated bits, so a component above ffmpeg's is an error even within the
                        // slack.
                        ASSERT_TRUE(mine <= theirs && theirs - mine <= c.slack)
                            << "frame " << n << " pixel " << i << " component " << k << ": " << mine << " vs "
                            << theirs;
                    }
                }
                n++, seen++;
            }
            FreeCdxlPacket(p.packet);
        }
        // Both files go first, because rmdir removes just an empty directory.
        std::remove(in.c_str());
        std::remove(out.c_str());
        rmdir(dir);
    }
}

} // namespace
