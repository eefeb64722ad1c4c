// formats_ilbm_test.cpp - the IFF ILBM and PBM reader against files of the test-side
// builder (HAM6/8, half-brite, masking, odd CMAPs, CRNG, 24 planes, PBM), the ByteRun1
// coder, and the ILBM writer's bytes.
#include "formats/lvilbm.h"
#include "raster/lvbitmap.h"
#include "base/lverrors.h"
#include "tests/formats/formats_fixtures.h"
#include "tests/formats/iff_builder.h"
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Holds everything ReadIlbmFile hands back, copied into plain vectors so that a test can compare
// it after the buffers are freed. The starting values -1 and 0 show which outputs a call left
// alone. In palette mode words holds one pen per entry, otherwise one 32-bit colour.
struct Picture {
    int code = -1, width = 0, height = 0, depth = 0, pen = -1, ranges = 0;
    std::vector<uint32_t> words;
    std::vector<uint32_t> palette;
    // Has 128 slots, the same number of cycle ranges ChunksMaskingAndRanges expects to be kept
    // before a file is refused.
    lvCycleRange range[128] = {};
};

// Sends the bytes through a real file and the reader. The name pic.iff is fixed, so each call on
// the same ScratchDir replaces the previous picture. Nothing is asserted here: a refusal shows up
// in code, and words or palette stay empty if the reader gave no buffer.
Picture Load(const ScratchDir &dir, const Bytes &bytes, uint32_t flags, const uint32_t *callerPalette = nullptr,
             int64_t key = -1)
{
    WriteBytes(dir.File("pic.iff"), bytes);
    lvVFile *file = OpenVFile(dir.File("pic.iff").c_str(), LV_VF_READ, nullptr, nullptr);
    Picture p;
    uint8_t *pixels = nullptr;
    uint32_t *palette = nullptr;
    // An IFF file starts with FORM and a 4-byte length, so the form type sits at bytes 8 to 11:
    // 'P' begins "PBM ", 'I' begins "ILBM". The size test keeps the index inside short input.
    bool pbm = bytes.size() > 11 && bytes[8] == 'P';
    p.code = ReadIlbmFile(file, flags, pbm, callerPalette, key, &p.pen, &p.width, &p.height, &p.depth, &pixels,
                          &palette, p.range, &p.ranges);
    CloseVFile(file);
    if (pixels) {
        // Rows lie without padding in the output buffer, so width times height covers all of it.
        size_t n = (size_t)p.width * p.height;
        // The buffer's element size depends on the flag: one byte per pixel for pens, four for
        // colours. Reading with the wrong width would run past the buffer or mix pixels.
        if (flags & LV_IMGLOAD_PALETTE) p.words.assign(pixels, pixels + n);
        else p.words.assign((uint32_t *)pixels, (uint32_t *)pixels + n);
    }
    if (palette) p.palette.assign(palette, palette + 256);
    // The buffers belong to this function once the reader returns, and the copies above must be
    // made before they go.
    FreeMemory(pixels);
    FreeMemory(palette);
    return p;
}

// Builds a palette of n evenly spaced colours. The product is taken before the mask, so Ramp(4,
// 0x404040) gives 0, 0x404040, 0x808080 and 0xC0C0C0, and larger products lose their top byte.
std::vector<uint32_t> Ramp(int n, uint32_t step)
{
    std::vector<uint32_t> t;
    for (int i = 0; i < n; i++) t.push_back((uint32_t)i * step & 0xFFFFFF);
    return t;
}

// ============================================================================
// ByteRun1
// ============================================================================

TEST(ByteRun1, PacksAndUnpacksTheTable)
{
    // In the packed bytes a control n up to 127 announces n + 1 literal bytes, and one above 128
    // repeats the next byte 257 - n times: 0x81 is a run of 128, 0xFE one of 3, 0xFF one of 2.
    struct Case {
        const char *name;
        Bytes row, packed;
    };
    // The parentheses matter: these are 128 and 129 copies of 7, where braces would make
    // two-element lists.
    Bytes b128(128, 7), b129(129, 7);
    std::vector<Case> cases = {
        {"128 equal bytes", b128, {0x81, 7}},
        {"129 equal bytes: a run and a literal", b129, {0x81, 7, 0x00, 7}},
        {"a pair at the start of a packet runs", {5, 5, 1, 2}, {0xFF, 5, 0x01, 1, 2}},
        {"a pair inside a literal stays literal", {1, 5, 5, 2}, {0x03, 1, 5, 5, 2}},
        {"three equal bytes end a literal", {1, 2, 2, 2, 3}, {0x00, 1, 0xFE, 2, 0x00, 3}},
        {"single byte", {9}, {0x00, 9}},
    };
    for (const Case &c : cases) {
        // The packer is given no output size, so the buffer has to be large enough beforehand. It
        // is then cut to the length the packer returns, which lets the comparison check length and
        // content together.
        Bytes out(c.row.size() * 2 + 4);
        out.resize(PackByteRun1Row(c.row.data(), c.row.size(), out.data()));
        EXPECT_EQ(out, c.packed) << c.name;
        Bytes back(c.row.size());
        const uint8_t *in = out.data();
        // The packed data has to give the row back exactly, so each case checks both directions of
        // the coder.
        ASSERT_TRUE(UnpackByteRun1(&in, out.data() + out.size(), back.data(), back.size())) << c.name;
        EXPECT_EQ(back, c.row) << c.name;
    }
    // 130 bytes without a repeat: a full literal packet and a second one.
    Bytes mixed(130);
    // Neighbouring bytes always differ, so no run can form. The first packet is control 127 with
    // 128 literals in bytes 0 to 128. The second starts at byte 129 with control 1 and two
    // literals, 132 bytes in all.
    for (int i = 0; i < 130; i++) mixed[i] = (uint8_t)i;
    Bytes out(300);
    out.resize(PackByteRun1Row(mixed.data(), mixed.size(), out.data()));
    EXPECT_EQ(out.size(), 130u + 2);
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[129], 1);

    // Control 128 is skipped; a run past the row's end is cut; a short stream fails.
    Bytes stream = {0x80, 0x01, 4, 5, 0xFD, 6};
    Bytes row(5);
    const uint8_t *in = stream.data();
    ASSERT_TRUE(UnpackByteRun1(&in, stream.data() + stream.size(), row.data(), row.size()));
    EXPECT_EQ(row, (Bytes{4, 5, 6, 6, 6}));
    // Control 0x05 promises six literals and only two follow, so the input ends before the row is
    // full.
    Bytes shortStream = {0x05, 1, 2};
    in = shortStream.data();
    EXPECT_FALSE(UnpackByteRun1(&in, shortStream.data() + 3, row.data(), row.size()));
}

// ============================================================================
// Planes to pens
// ============================================================================

// Rows of planes against a bit-by-bit reading of them: the wide kernels take 64 and 32
// pixels at a time and leave the rest, so with each kernel the processor has, widths
// around and between those groups, every depth, and spans that start inside the row all
// have to agree, and nothing outside the span may be written.
TEST(PlaneRows, PensAndWordsMatchABitByBitReading)
{
    // A fixed seed gives the same planes on every run, so a reported failure can be repeated. The
    // byte comes from bits 16 to 23 because the low bits of such a generator repeat after short
    // periods.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (uint8_t)(seed >> 16); };
    uint32_t colours[256];
    // Each byte of the words differs from pen to pen, the top one too.
    for (int i = 0; i < 256; i++) colours[i] = (uint32_t)(i * 0x9E3779B1u) ^ (uint32_t)i;
    lvPenWords table;
    SetPenWords(&table, colours);
    // Expected words are read from the table that SetPenWords filled, not from colours. The test
    // therefore covers the lookup in PlaneRowToWords and not the conversion into the table.
    const uint32_t *words = table.words;
    const uint8_t sentinel = 0xEE;
    // Puts the kernel limit back when the test ends. A failed ASSERT returns from the middle of
    // the loops, and without the destructor later tests would run with whatever limit was set
    // last.
    struct Restore {
        int limit = LimitPlaneRowKernels(2);
        ~Restore() { LimitPlaneRowKernels(limit); }
    } restore;
    for (int kernels : {2, 1, 0})
        for (int planes = 1; planes <= 8; planes++)
            for (int width : {1, 7, 8, 15, 17, 31, 32, 33, 47, 63, 64, 100, 129, 640})
                for (int x0 : {0, 8, 24, 40}) {
                    // A start at or beyond the width leaves an empty span, so the combination is
                    // passed over.
                    if (x0 >= width) continue;
                    size_t rowBytes = (size_t)IlbmRowBytes(width), planeBytes = rowBytes * 2;
                    Bytes data(planeBytes * planes);
                    // The unused bits after the last pixel of a row are random too. A kernel that
                    // turns them into pixels overwrites the sentinels behind the width and is
                    // noticed.
                    for (uint8_t &b : data) b = next();
                    // The second row of each plane, so that the planes' stride is not the row's.
                    const uint8_t *row = data.data() + rowBytes;
                    // Eight extra elements follow the row, and all start with the sentinel, so a
                    // write before x0 or just behind the width can be seen.
                    std::vector<uint8_t> pens((size_t)width + 8, sentinel);
                    std::vector<uint32_t> out((size_t)width + 8, 0xDEADBEEFu);
                    // Set for each combination just before both calls, so that the two functions
                    // are measured under the same limit.
                    LimitPlaneRowKernels(kernels);
                    PlaneRowToPens(row, planeBytes, planes, x0, width, pens.data());
                    PlaneRowToWords(row, planeBytes, planes, x0, width, &table, out.data());
                    for (int x = 0; x < width + 8; x++) {
                        bool inside = x >= x0 && x < width;
                        int pen = 0;
                        // The test of inside also stops reads: x runs to width + 7, and for width
                        // 640 the byte x / 8 of the last plane would lie behind the end of data.
                        for (int k = 0; k < planes && inside; k++)
                            pen |= (row[k * planeBytes + x / 8] >> (7 - x % 8) & 1) << k;
                        // The leftmost pixel is the top bit of its byte and plane k supplies bit k
                        // of the pen. Pixel 10, for example, is bit 5 of byte 1 in every plane.
                        ASSERT_EQ(pens[x], inside ? pen : sentinel) << "kernels " << kernels << ", " << planes
                            << " planes, width " << width << ", from " << x0 << ", pixel " << x;
                        ASSERT_EQ(out[x], inside ? words[pen] : 0xDEADBEEFu) << "kernels " << kernels << ", " << planes
                            << " planes, width " << width << ", from " << x0 << ", pixel " << x;
                    }
                }
}

// ============================================================================
// Reader
// ============================================================================

TEST(IlbmReader, PlanarPicturesInBothModesAndCompressions)
{
    ScratchDir dir;
    for (int planes : {1, 2, 5, 8})
        for (int compression : {0, 1})
            for (int width : {1, 7, 16, 21}) {
                // Plane rows are padded to whole 16-bit words, so widths 1 and 7 take two bytes
                // per plane, 16 fills two exactly and 21 takes four.
                IffFixture f;
                f.width = width, f.height = 3, f.planes = planes, f.compression = compression;
                f.cmap = Ramp(1 << planes, 0x010203);
                // Spreads pens over the range the planes allow: with two planes the picture starts
                // 3, 0, 1, since 11, 48 and 85 are taken modulo 4.
                for (int i = 0; i < width * 3; i++) f.pixels.push_back((uint32_t)(i * 37 + 11) % (1u << planes));
                Picture pens = Load(dir, MakeIff(f), LV_IMGLOAD_PALETTE | LV_IMGLOAD_COPYPALETTE);
                ASSERT_EQ(pens.code, 0) << planes << " " << width;
                EXPECT_EQ(pens.depth, planes);
                EXPECT_EQ(pens.words, f.pixels) << planes << " planes, width " << width;
                EXPECT_EQ(pens.palette[1], 0x010203u);
                Picture argb = Load(dir, MakeIff(f), 0);
                ASSERT_EQ(argb.code, 0);
                // In colour mode each pixel must be the CMAP entry of its pen with a zero top
                // byte, as the comparison covers all 32 bits.
                for (size_t i = 0; i < f.pixels.size(); i++) ASSERT_EQ(argb.words[i], f.cmap[f.pixels[i]]);
            }
}

// In HAM the top two bits of a pixel choose between a palette colour (00) and keeping the left
// neighbour's colour with a new blue (01), red (10) or green (11). The expected values are worked
// out by hand so that they don't depend on the reader's own arithmetic.
TEST(IlbmReader, HamAndHalfBriteAgainstHandComputedColours)
{
    ScratchDir dir;
    IffFixture ham6;
    ham6.width = 5, ham6.height = 2, ham6.planes = 6, ham6.camg = 0x800;
    ham6.cmap = {0x000000, 0x102030, 0x405060};
    // Row 1 goes from palette colour 0x102030 through blue 0xF, red 5 and green 0xA to 0x50A0F0,
    // then back to the palette. Row 2 opens with blue 8 on black, 0x000080; carrying the previous
    // row's last colour over would give 0x405080.
    ham6.pixels = {1, 0x1F, 0x25, 0x3A, 0x02, /* row 2 starts black */ 0x18, 0x01, 0, 0, 0};
    Picture p = Load(dir, MakeIff(ham6), 0);
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(p.depth, 24);
    EXPECT_EQ(p.words, (std::vector<uint32_t>{0x102030, 0x1020F0, 0x5020F0, 0x50A0F0, 0x405060, 0x000080, 0x102030,
                                              0, 0, 0}));
    // A HAM pixel depends on its neighbour and is no palette index, so asking for pens is refused.
    EXPECT_EQ(Load(dir, MakeIff(ham6), LV_IMGLOAD_PALETTE).code, ERR_NOPALETTE);

    // The copy keeps the size and the HAM mode; only planes, palette and pixels change.
    IffFixture ham8 = ham6;
    ham8.planes = 8;
    ham8.cmap = {0, 0, 0, 0x112233};
    // With eight planes the value has six bits and is shifted up by two: 63 becomes 0xFC, 1
    // becomes 0x04 and 32 becomes 0x80. The sixth pixel begins row 2 on black, so red 2 gives
    // 0x080000.
    ham8.pixels = {3, 0x40 | 63, 0x80 | 1, 0xC0 | 32, 0x40 | 1, 0x80 | 2, 0, 0, 0, 0};
    p = Load(dir, MakeIff(ham8), 0);
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(p.words, (std::vector<uint32_t>{0x112233, 0x1122FC, 0x0422FC, 0x0480FC, 0x048004, 0x080000, 0, 0, 0, 0}));

    IffFixture ehb;
    ehb.width = 3, ehb.height = 1, ehb.planes = 6, ehb.camg = 0x80;
    ehb.cmap = Ramp(32, 0x030507);
    ehb.cmap[1] = 0xFF8041;
    // In half-brite mode pens 32 to 63 are pens 0 to 31 at half brightness. Pen 33 halves 0xFF8041
    // to 0x7F4020.
    ehb.pixels = {1, 33, 63};
    p = Load(dir, MakeIff(ehb), 0);
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(p.depth, 6);
    // The mask removes the bit that a shift of the whole word pushes from one channel into the
    // next: 0x5D9BD9 becomes 0x2ECDEC and then 0x2E4D6C.
    EXPECT_EQ(p.words, (std::vector<uint32_t>{0xFF8041, 0x7F4020, (ehb.cmap[31] >> 1) & 0x7F7F7F}));
}

TEST(IlbmReader, ChunksMaskingAndRanges)
{
    ScratchDir dir;
    IffFixture f;
    f.width = 3, f.height = 2, f.planes = 3, f.masking = 1;
    f.cmap = Ramp(5, 0x111111);  // 15 bytes, padded to 16
    f.camg = 0;
    // The eight bytes of a CRNG chunk are two unused ones, a 16-bit rate, 16-bit flags, then the
    // low and high pen. The first range thus has rate 0x0A00, flags 1 and pens 2 to 4.
    f.crng = {{0, 0, 0x0A, 0x00, 0, 1, 2, 4}, {0, 0, 0x40, 0x00, 0, 3, 0, 7}};
    f.pixels = {0, 1, 2, 3, 4, 0};
    Picture p = Load(dir, MakeIff(f), LV_IMGLOAD_PALETTE | LV_IMGLOAD_TRANSPEN);
    ASSERT_EQ(p.code, 0);
    // The mask plane follows the three colour planes in every row. If the reader did not step over
    // it, row 2 would be taken from the wrong bytes.
    EXPECT_EQ(p.words, f.pixels);
    EXPECT_EQ(p.pen, -1);  // a mask plane is no transparent pen
    ASSERT_EQ(p.ranges, 2);
    EXPECT_EQ(p.range[0].rate, 0x0A00);
    EXPECT_EQ(p.range[0].flags, 1);
    EXPECT_EQ(p.range[0].low, 2);
    EXPECT_EQ(p.range[0].high, 4);
    EXPECT_EQ(p.range[1].flags, 3);
    EXPECT_EQ(p.range[1].high, 7);
    // Stepping over the mask differs by method: a plain plane has a known length, a packed one
    // must be decoded to find its end. Both are tried.
    for (int compression : {0, 1}) {
        f.compression = compression;
        Picture argb = Load(dir, MakeIff(f), 0);
        ASSERT_EQ(argb.code, 0);
        EXPECT_EQ(argb.words[3], 0x333333u);
    }

    // 128 ranges are kept; a 129th refuses the file.
    f.crng.assign(128, {0, 0, 0, 1, 0, 1, 0, 1});
    EXPECT_EQ(Load(dir, MakeIff(f), 0).ranges, 128);
    f.crng.push_back({0, 0, 0, 1, 0, 1, 0, 1});
    EXPECT_EQ(Load(dir, MakeIff(f), 0).code, ERR_LOADPICTURE2);
}

TEST(IlbmReader, TransparentColourHandling)
{
    ScratchDir dir;
    IffFixture f;
    // Masking 2 means that one pen, here 2, is transparent and no mask plane is stored.
    f.width = 4, f.height = 1, f.planes = 2, f.masking = 2, f.transparent = 2;
    f.cmap = {0x000000, 0xA8A8A8, 0x123456, 0xA8A8B7};
    f.pixels = {0, 1, 2, 3};
    // Palette mode: the pen itself.
    EXPECT_EQ(Load(dir, MakeIff(f), LV_IMGLOAD_PALETTE | LV_IMGLOAD_TRANSPEN).pen, 2);
    // ARGB: the key pen gets the first free colour of the series; 0xA8A8A8 and
    // 0xA8A8A8 + 15 are taken, so + 30.
    Picture p = Load(dir, MakeIff(f), LV_IMGLOAD_TRANSPEN);
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(p.pen, 0xA8A8A8 + 30);
    EXPECT_EQ(p.words[2], 0xA8A8A8u + 30);
    // With entry 3 changed, 0xA8A8B7 is no longer in use, so the search already stops at the
    // second colour of the series.
    f.cmap[3] = 0;
    EXPECT_EQ(Load(dir, MakeIff(f), LV_IMGLOAD_TRANSPEN).pen, 0xA8A8A8 + 15);
    // Without the flags nothing changes.
    p = Load(dir, MakeIff(f), 0);
    EXPECT_EQ(p.pen, -1);
    EXPECT_EQ(p.words[2], 0x123456u);
    // A transparent colour at or above 2^planes names no pen: no transparency, nothing
    // written past the palette.
    for (int t : {4, 256, 65535}) {
        f.transparent = t;
        EXPECT_EQ(Load(dir, MakeIff(f), LV_IMGLOAD_PALETTE | LV_IMGLOAD_TRANSPEN).pen, -1) << t;
        p = Load(dir, MakeIff(f), LV_IMGLOAD_TRANSPEN);
        EXPECT_EQ(p.pen, -1) << t;
        EXPECT_EQ(p.words, (std::vector<uint32_t>{0, 0xA8A8A8, 0x123456, 0})) << t;
    }
    // A caller palette replaces the first entries.
    f.transparent = 0;
    // 0xFFFFFFFF ends the caller's list. Pens 0 and 1 are replaced, while pen 2 keeps 0x123456 and
    // pen 3 the black set above.
    uint32_t caller[] = {0x0000FF, 0x00FF00, 0xFFFFFFFFu};
    p = Load(dir, MakeIff(f), 0, caller);
    EXPECT_EQ(p.words, (std::vector<uint32_t>{0x0000FF, 0x00FF00, 0x123456, 0}));
    // One plane without flag 0x2: the key pen's colour marks transparency, the other
    // pen takes the caller's colour.
    IffFixture one;
    one.width = 2, one.height = 1, one.planes = 1, one.transparent = 0;
    one.cmap = {0x111111, 0x222222};
    one.pixels = {0, 1};
    // The key argument 0xFF00FF is the caller's colour here: it replaces pen 1, while pen 0 keeps
    // 0x111111 and is reported as the transparent one.
    p = Load(dir, MakeIff(one), LV_IMGLOAD_TRANSCOLOR, nullptr, 0xFF00FF);
    EXPECT_EQ(p.pen, 0x111111);
    EXPECT_EQ(p.words, (std::vector<uint32_t>{0x111111, 0xFF00FF}));
}

TEST(IlbmReader, PbmAndDeepPictures)
{
    ScratchDir dir;
    for (int compression : {0, 1})
        for (int width : {1, 5, 8}) {
            // A PBM body stores one byte per pixel instead of planes. Rows are padded to an even
            // length, so widths 1 and 5 have a pad byte that must not appear as a pixel.
            IffFixture f;
            f.pbm = true, f.width = width, f.height = 3, f.planes = 8, f.compression = compression;
            f.cmap = Ramp(256, 0x010101);
            for (int i = 0; i < width * 3; i++) f.pixels.push_back((uint32_t)(i * 53) & 255);
            Picture p = Load(dir, MakeIff(f), LV_IMGLOAD_PALETTE);
            ASSERT_EQ(p.code, 0) << width;
            EXPECT_EQ(p.words, f.pixels) << "PBM width " << width << " compression " << compression;
        }
    for (int compression : {0, 1}) {
        IffFixture f;
        // No palette is given, since 24 planes hold the colour itself. For the same reason the
        // palette-mode load below must fail.
        f.width = 19, f.height = 4, f.planes = 24, f.compression = compression;
        for (int i = 0; i < 19 * 4; i++) f.pixels.push_back((uint32_t)(i * 0x9E3779) & 0xFFFFFF);
        Picture p = Load(dir, MakeIff(f), 0);
        ASSERT_EQ(p.code, 0);
        EXPECT_EQ(p.depth, 24);
        EXPECT_EQ(p.words, f.pixels) << "compression " << compression;
        EXPECT_EQ(Load(dir, MakeIff(f), LV_IMGLOAD_PALETTE).code, ERR_NOPALETTE);
    }
}

TEST(IlbmReader, RefusesWhatItCannotShow)
{
    ScratchDir dir;
    // Each case damages a fresh copy of the same valid 4 x 2 picture, so the changes can't add up
    // and the expected code results from that one change. The lambdas capture nothing, which lets
    // them convert to plain function pointers.
    struct Case {
        const char *name;
        void (*change)(IffFixture &);
        int code;
    };
    std::vector<Case> cases = {
        {"9 planes", [](IffFixture &f) { f.planes = 9; }, ERR_LOADPICTURE2},
        {"23 planes", [](IffFixture &f) { f.planes = 23; }, ERR_LOADPICTURE2},
        {"32 planes", [](IffFixture &f) { f.planes = 32; }, ERR_LOADPICTURE2},
        {"0 planes", [](IffFixture &f) { f.planes = 0; }, ERR_LOADPICTURE2},
        {"no BODY", [](IffFixture &f) { f.body = false; }, ERR_LOADPICTURE2},
        {"short compressed BODY", [](IffFixture &f) { f.bodyCut = 3; }, ERR_LOADPICTURE2},
        {"short plain BODY", [](IffFixture &f) { f.compression = 0, f.bodyCut = 1; }, ERR_LOADPICTURE2},
        {"zero width", [](IffFixture &f) { f.width = 0; }, ERR_LOADPICTURE2},
    };
    for (const Case &c : cases) {
        IffFixture f;
        f.width = 4, f.height = 2, f.planes = 2;
        f.cmap = Ramp(4, 0x404040);
        f.pixels.assign(8, 1);
        c.change(f);
        if (f.planes > 2 && f.planes != 24) f.pixels.assign(8, 1);
        EXPECT_EQ(Load(dir, MakeIff(f), 0).code, c.code) << c.name;
    }
    // Without a BODY the palette alone still comes back.
    IffFixture f;
    f.cmap = Ramp(5, 0x010101);
    f.body = false;
    // The palette-only flag makes the difference: the same lack of a BODY is an error in the table
    // above, where pixels are wanted.
    Picture p = Load(dir, MakeIff(f), LV_IMGLOAD_PALETTEONLY);
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.palette[4], 0x040404u);
    // Size only.
    f.body = true, f.pixels.assign(8, 0), f.planes = 24;
    p = Load(dir, MakeIff(f), LV_IMGLOAD_SIZEONLY);
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.depth, 24);
    EXPECT_EQ(p.width, 4);
}

// Files written by netpbm's ppmtoilbm, compared pixel for pixel with its ilbmtoppm
// (before, 24 planes with a mask plane and ByteRun1 came out garbled).
TEST(IlbmReader, NetpbmFilesMatchIlbmtoppm)
{
    if (!HaveTool("ppmtoilbm") || !HaveTool("ilbmtoppm")) GTEST_SKIP() << "netpbm is not installed";
    ScratchDir dir;
    // The mask header below spells out 37 and 13 as characters, so these constants and that header
    // have to change together. A width of 37 takes five bytes in the mask file but six in an ILBM
    // plane row.
    const int W = 37, H = 13;
    struct Case {
        const char *name;
        int colours;  // 0: a smooth true-colour picture
        const char *options;
        int planes;   // as the BMHD must say
        int slack;    // HAM: the runtime sets a channel to its bits shifted up (0xF -> 0xF0),
                      // ilbmtoppm scales them to 0..255 (0xF -> 0xFF)
    };
    std::vector<Case> cases = {
        {"1 plane", 2, "", 1, 0},
        {"4 planes", 16, "", 4, 0},
        {"8 planes", 200, "-maxplanes 8", 8, 0},
        {"24 planes", 0, "-24force", 24, 0},
        {"HAM6", 0, "-hamforce", 6, 15},
        {"HAM8", 0, "-hamforce -ham8", 8, 3},
    };
    for (const Case &c : cases)
        for (bool masked : {false, true})
            for (const char *method : {"byterun1", "none"}) {
                std::string what = std::string(c.name) + (masked ? ", masked, " : ", ") + method;
                std::vector<uint32_t> rgb;
                // The multiplier is odd, so different indexes stay different colours after the cut
                // to 24 bits. In the smooth picture the channels reach at most 216, 228 and 240,
                // so none spills into its neighbour.
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W; x++)
                        rgb.push_back(c.colours ? ((uint32_t)((x * 7 + y * 3) % c.colours) * 0x0B1D29u) & 0xFFFFFF
                                                : (uint32_t)(x * 6) << 16 | (uint32_t)(y * 19) << 8 | (uint32_t)((x + y) * 5));
                WritePpm(dir.File("in.ppm"), W, H, rgb);
                Bytes mask = {'P', '4', '\n', '3', '7', ' ', '1', '3', '\n'};
                for (int y = 0; y < H; y++)
                    for (int i = 0; i < (W + 7) / 8; i++) mask.push_back((uint8_t)(0x5A ^ (y * 17 + i)));
                WriteBytes(dir.File("mask.pbm"), mask);
                // The && runs ilbmtoppm only after ppmtoilbm succeeded, so one exit status covers
                // both tools.
                std::string command = "ppmtoilbm " + std::string(c.options) + " -cmethod " + method +
                                      (masked ? " -maskfile " + dir.File("mask.pbm") : std::string()) + " " +
                                      dir.File("in.ppm") + " >" + dir.File("out.iff") + " 2>/dev/null && ilbmtoppm " +
                                      dir.File("out.iff") + " >" + dir.File("back.ppm") + " 2>/dev/null";
                ASSERT_TRUE(RunTool(command)) << what;
                int w = 0, h = 0;
                std::vector<uint32_t> want;
                ASSERT_TRUE(ReadPnm(dir.File("back.ppm"), &w, &h, &want)) << what;
                Bytes file = ReadBytes(dir.File("out.iff"));
                // Needed before the fixed offsets below. With BMHD as the first chunk its data
                // starts at byte 20, which puts the plane count at 28, masking at 29 and
                // compression at 30. They prove that the tool produced the variant under test.
                ASSERT_GT(file.size(), 40u);
                ASSERT_EQ(file[28], c.planes) << what;
                ASSERT_EQ(file[29], masked ? 1 : 0) << what << ": the mask plane is there";
                ASSERT_EQ(file[30], std::string(method) == "none" ? 0 : 1) << what;
                Picture p = Load(dir, file, 0);
                ASSERT_EQ(p.code, 0) << what;
                // Equal sizes are required first, because the loop below indexes p.words by the
                // length of want.
                ASSERT_EQ(p.width, w);
                ASSERT_EQ(p.height, h);
                size_t equal = 0;
                for (size_t i = 0; i < want.size(); i++) {
                    bool near = true;
                    // The tolerance is one-sided: bits that are only shifted up can't exceed the
                    // scaled value. HAM6 allows 0xF0 against 0xFF, a gap of 15, HAM8 0xFC against
                    // 0xFF, a gap of 3. A slack of 0 demands equality.
                    for (int shift : {0, 8, 16}) {
                        int ours = (int)(p.words[i] >> shift & 255), theirs = (int)(want[i] >> shift & 255);
                        near = near && ours <= theirs && theirs - ours <= c.slack;
                    }
                    equal += near;
                }
                EXPECT_EQ(equal, want.size()) << what << ": pixels equal to ilbmtoppm's";
            }
}

// A few bytes that declare a 16,384 x 16,384 picture are refused before it is allocated,
// also under a 512 MB address-space ceiling.
TEST(IlbmReader, BodyTooSmallForTheDeclaredPictureIsRefused)
{
    ScratchDir dir;
    struct Case {
        const char *name;
        bool pbm;
        int planes, masking, compression;
    };
    std::vector<Case> cases = {
        {"plain 24 planes", false, 24, 0, 0},
        {"ByteRun1 24 planes with a mask", false, 24, 1, 1},
        {"ByteRun1 8 planes", false, 8, 0, 1},
        {"plain PBM", true, 8, 0, 0},
        {"ByteRun1 PBM", true, 8, 0, 1},
    };
    for (const Case &c : cases) {
        IffFixture f;
        f.pbm = c.pbm, f.planes = c.planes, f.masking = c.masking, f.compression = c.compression;
        f.width = 4, f.height = 2;
        f.cmap = Ramp(256, 0x010101);
        f.pixels.assign(8, 1);
        // The BODY is built for 4 x 2 pixels, and only afterwards is the header enlarged, so the
        // data stays tiny. ByteRun1 can't make up for it: two bytes yield at most 128, so 8 planes
        // of this size need at least 4 MB of packed data.
        Bytes file = MakeIff(f);
        // BMHD width and height sit at bytes 20..23.
        file[20] = 0x40, file[21] = 0, file[22] = 0x40, file[23] = 0;
        Picture p = Load(dir, file, 0);
        EXPECT_EQ(p.code, ERR_LOADPICTURE2) << c.name;
        EXPECT_TRUE(p.words.empty()) << c.name;
#ifndef LV_SANITIZED
        // At four bytes a pixel the declared picture would take 1 GB, twice the ceiling, so an
        // attempt to allocate it first could not succeed. Starting from -1 keeps an unset result
        // from passing as the expected code.
        int code = -1;
        ASSERT_TRUE(RunUnderAddressLimit(512u << 20, true, 20, [&] { return Load(dir, file, 0).code; }, &code)) << c.name;
        EXPECT_EQ(code, ERR_LOADPICTURE2) << c.name << " under 512 MB";
#endif
    }
}

// Goes through DecodeImageFile, which is not told the format: it has to recognise both form types
// itself and report them in the request.
TEST(IlbmReader, ThroughTheDispatch)
{
    ScratchDir dir;
    IffFixture f;
    f.cmap = Ramp(4, 0x404040);
    f.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
    for (bool pbm : {false, true}) {
        // PBM pixels are whole bytes, hence eight planes, although the palette has only four
        // entries. Pixel 3 is pen 3 in both forms and so 3 * 0x404040.
        f.pbm = pbm, f.planes = pbm ? 8 : 2;
        WriteBytes(dir.File("d.iff"), MakeIff(f));
        lvVFile *file = OpenVFile(dir.File("d.iff").c_str(), LV_VF_READ, nullptr, nullptr);
        lvImageLoadRequest request = {};
        lvDecodedImage *decoded = nullptr;
        int w, h;
        ASSERT_EQ(DecodeImageFile(file, 1, &request, &decoded, &w, &h), 0);
        EXPECT_EQ(request.format, IMGFMT_ILBM);
        EXPECT_STREQ(request.formatName, pbm ? "IFF PBM" : "IFF ILBM");
        EXPECT_EQ(decoded->pixels[3], 0xC0C0C0u);
        FreeDecodedImage(decoded);
        CloseVFile(file);
    }
}

// ============================================================================
// Writer
// ============================================================================

struct PenPlane {
    // Owned by the object: allocated in the constructor and freed in the destructor, so the plane
    // must outlive the WriteIlbmFile call that reads it.
    lvBitMapHandle *handle;
    // Expects w * h pens, row after row without padding.
    PenPlane(int w, int h, const std::vector<uint8_t> &pens)
    {
        handle = AllocChunkyBitmap(w, h, 1);
        uint8_t *pixels;
        int rowBytes;
        uintptr_t token = GetPlanePixels(handle, &pixels, &rowBytes, 1);
        // The bitmap's row length may be larger than w, so rows are copied one at a time to their
        // own offsets.
        for (int y = 0; y < h; y++) std::memcpy(pixels + y * rowBytes, &pens[(size_t)y * w], (size_t)w);
        ReleasePlanePixels(token);
    }
    ~PenPlane() { FreeBitmapHandle(handle); }
};

TEST(IlbmWriter, BytesOfASmallPicture)
{
    ScratchDir dir;
    // Three pixels need only three bits per plane row, yet each row is written as two bytes. That
    // makes every packed plane row a literal packet of control 0x01 and two bytes.
    PenPlane plane(3, 2, {1, 2, 3, 0, 3, 3});
    uint32_t palette[256] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    std::string path = dir.File("w.iff");
    ASSERT_EQ(WriteIlbmFile(path.c_str(), nullptr, nullptr, nullptr, 3, 2, plane.handle, palette, 2, 1), 0);
    // The FORM length of 72 is the type's 4 bytes plus the chunks with their 8-byte headers: 28
    // for BMHD, 20 for CMAP and 20 for BODY. CMAP holds four colours, as two planes can name no
    // more, although the palette passed in has 256.
    Bytes want = {'F', 'O', 'R', 'M', 0, 0, 0, 72, 'I', 'L', 'B', 'M',
                  'B', 'M', 'H', 'D', 0, 0, 0, 20, 0, 3, 0, 2, 0, 0, 0, 0, 2, 2, 1, 0, 0, 1, 1, 1, 0, 3, 0, 2,
                  'C', 'M', 'A', 'P', 0, 0, 0, 12, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF,
                  'B', 'O', 'D', 'Y', 0, 0, 0, 12,
                  // row 0 pens 1 2 3: plane 0 bits 1 0 1, plane 1 bits 0 1 1 (2 bytes a row)
                  0x01, 0xA0, 0x00, 0x01, 0x60, 0x00,
                  // row 1 pens 0 3 3: plane 0 bits 0 1 1, plane 1 the same
                  0x01, 0x60, 0x00, 0x01, 0x60, 0x00};
    EXPECT_EQ(ReadBytes(path), want);
    // Reading the bytes back shows that transparent pen 1, stored with masking 2, survives the
    // trip.
    Picture p = Load(dir, ReadBytes(path), LV_IMGLOAD_PALETTE | LV_IMGLOAD_TRANSPEN);
    EXPECT_EQ(p.words, (std::vector<uint32_t>{1, 2, 3, 0, 3, 3}));
    EXPECT_EQ(p.pen, 1);
}

TEST(IlbmWriter, DeepRoundTripAndFullDisk)
{
    ScratchDir dir;
    const int W = 37, H = 5;
    std::vector<uint32_t> argb(W * H);
    // Every ninth pixel gets the same grey between changing colours. The top byte stays zero,
    // because a 24-plane file has no place for it and the comparison below covers whole words.
    for (int i = 0; i < W * H; i++) argb[i] = (i % 9 == 0 ? 0x00777777u : (uint32_t)(i * 0x01F3A7u)) & 0xFFFFFF;
    std::string path = dir.File("deep.iff");
    ASSERT_EQ(WriteIlbmFile(path.c_str(), nullptr, nullptr, argb.data(), W, H, nullptr, nullptr, 8, -1), 0);
    Bytes b = ReadBytes(path);
    EXPECT_EQ(b.size() % 2, 0u);
    // The length at bytes 4 to 7 is big-endian and counts everything after the first eight bytes,
    // so it can only be right once all chunks and their padding are included.
    EXPECT_EQ((size_t)(b[4] << 24 | b[5] << 16 | b[6] << 8 | b[7]), b.size() - 8);
    Picture p = Load(dir, b, 0);
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(p.depth, 24);
    EXPECT_EQ(p.words, argb);

    // /dev/full can be opened, but writes to it fail for lack of space. With buffered output that
    // may appear only on flushing or closing, so the writer has to report those failures as well.
    // The next call fails earlier, when the file is created.
    EXPECT_NE(WriteIlbmFile("/dev/full", nullptr, nullptr, argb.data(), W, H, nullptr, nullptr, 8, -1), 0);
    EXPECT_EQ(WriteIlbmFile(dir.File("no/such/dir.iff").c_str(), nullptr, nullptr, argb.data(), W, H, nullptr,
                            nullptr, 8, -1),
              ERR_WRITEFILE);
}

}  // namespace
