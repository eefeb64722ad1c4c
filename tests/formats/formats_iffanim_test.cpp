// formats_iffanim_test.cpp - the IFF ANIM reader against hand-built deltas of every method
// (with their expected planes worked out by hand) and against faulty deltas, and the
// writer in round trips and in its bytes.
#include "formats/lviffanim.h"
#include "formats/lvilbm.h"
#include "base/lverrors.h"
#include "tests/formats/anim_builder.h"
#include "tests/formats/formats_fixtures.h"
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Opens a file through lvVFile and keeps the reader for as long as the object lives. A failed open
// leaves r null, so tests check r.r before they ask for frames. The destructor closes r, so an
// object must not be copied: both copies would close the same reader.
struct Reader {
    lvIffAnimReader *r = nullptr;
    int width = 0, height = 0, frames = 0;
    Reader(const std::string &path, int paletteMode = 1, int transparency = 0, int deinterlace = 0)
    {
        if (lvVFile *f = OpenVFile(path.c_str(), LV_VF_READ, nullptr, nullptr))
            r = OpenIffAnimReader(f, deinterlace, paletteMode, transparency, &width, &height, &frames);
    }
    ~Reader() { CloseIffAnimReader(r); }
    // Pens of a frame (palette mode), empty when it cannot be decoded.
    Bytes Pens(int frame, std::vector<uint32_t> *palette = nullptr, int *pen = nullptr)
    {
        // The frame and its palette are separate allocations, both released here with FreeMemory.
        // They are copied into vectors first, so a test can leave early through an ASSERT without
        // leaking them.
        uint32_t *pal = nullptr;
        int depth, tp;
        uint8_t *p = (uint8_t *)GetIffAnimFrame(r, frame, &pal, &depth, &tp);
        Bytes out;
        // In palette mode a frame is one byte a pixel with no padding between rows, so 32 x 4
        // pixels come back as 128 bytes.
        if (p) out.assign(p, p + (size_t)width * height);
        // The palette is read as 256 entries however few planes the picture has.
        if (palette && pal) palette->assign(pal, pal + 256);
        if (pen) *pen = tp;
        FreeMemory(p);
        FreeMemory(pal);
        return out;
    }
};

// One plane of 32 x 4 (4 bytes a row) given as its 16 bytes, as pens.
Bytes PlanePens(const Bytes &plane, int width = 32, int height = 4)
{
    // The row length is the file's, padding included, while the pens are packed to the width. Bit
    // 7 is the leftmost pixel: 0xF0 becomes the pens 1 1 1 1 0 0 0 0.
    int rowBytes = IlbmRowBytes(width);
    Bytes pens((size_t)width * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) pens[(size_t)y * width + x] = plane[(size_t)y * rowBytes + x / 8] >> (7 - x % 8) & 1;
    return pens;
}

// A first frame of pen 0 everywhere, so that after one delta the plane holds just the bytes that
// delta wrote.
IffFixture Blank(int width = 32, int height = 4, int planes = 1)
{
    IffFixture f;
    f.width = width, f.height = height, f.planes = planes;
    f.cmap = {0x000000, 0xFFFFFF};
    f.pixels.assign((size_t)width * height, 0);
    return f;
}

// With interleave 0 a delta applies to the frame two back, with 1 to the previous one. In bits, 1
// selects 32-bit columns for methods 7 and 8, and 0x40 marks the field deltas of method 101.
AnimDeltaFrame Delta(int op, Bytes dlta, int interleave = 0, uint32_t bits = 0)
{
    AnimDeltaFrame d;
    d.operation = op, d.dlta = std::move(dlta), d.interleave = interleave, d.bits = bits;
    return d;
}

// Negative counts are passed as their 16-bit pattern: 0xFFFE stands for -2.
Bytes Be16s(std::initializer_list<int> words)
{
    Bytes b;
    for (int w : words) IffPut16(b, w);
    return b;
}
Bytes Be32s(std::initializer_list<uint32_t> words)
{
    Bytes b;
    for (uint32_t w : words) IffPut32(b, w);
    return b;
}
// Joins fields of different widths. Method 101 needs it, since its counts and values have 16 bits
// but its offsets 32.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// ============================================================================
// Reading hand-built deltas
// ============================================================================

TEST(IffAnimReader, EveryMethodDecodesToItsHandComputedPlane)
{
    ScratchDir dir;
    // Methods 100 and 101 address bytes of the plane instead of walking columns: a group count,
    // then for each group a count, an offset and values. A positive count repeats one value down
    // the rows, a negative one copies that many values. In the method 101 case -2 at offset 4 puts
    // 0xCAFE at byte 4 and 0xF00D at byte 8, one row lower, and then 3 at offset 2 puts 0x0101 at
    // bytes 2, 6 and 10.
    struct Case {
        const char *name;
        AnimDeltaFrame delta;
        Bytes plane;  // 16 bytes: 4 rows of 4
    };
    // Methods 5, 7 and 8 go column by column, each column starting with its op count. An op with
    // the top bit set copies that many values, 0 is followed by a run's length and value, and
    // anything else skips rows. In the first case column 0 copies 0xFF and 0x0F into rows 0 and 1,
    // column 1 skips two rows and writes 0xAA in row 2, column 2 runs 0x55 over four rows, and
    // column 3 has no ops. Method 7 keeps its values in a second list, apart from the ops.
    std::vector<Case> cases = {
        {"method 5: literal, skip then literal, run, untouched column",
         Delta(5, AnimDlta({{1, 0x82, 0xFF, 0x0F, /**/ 2, 0x02, 0x81, 0xAA, /**/ 1, 0, 4, 0x55, /**/ 0}})),
         {0xFF, 0, 0x55, 0, 0x0F, 0, 0x55, 0, 0, 0xAA, 0x55, 0, 0, 0, 0x55, 0}},
        {"method 5: skip, then a literal down to the column's last row",
         Delta(5, AnimDlta({{2, 0x02, 0x82, 0xC3, 0x3C, /**/ 0, /**/ 0, /**/ 0}})),
         {0, 0, 0, 0, 0, 0, 0, 0, 0xC3, 0, 0, 0, 0x3C, 0, 0, 0}},
        {"method 7, 16-bit columns: values from the data list",
         Delta(7, AnimDlta({{1, 0x81, /**/ 1, 0, 2}}, {Be16s({0x1234, 0xBEEF})})),
         {0x12, 0x34, 0xBE, 0xEF, 0, 0, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"method 7, 32-bit columns",
         Delta(7, AnimDlta({{2, 0x03, 0x81}}, {Be32s({0xA1B2C3D4})}), 0, 1),
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4}},
        {"method 8, 32-bit words: skip, copy two",
         Delta(8, AnimDlta({Be32s({2, 1, 0x80000002u, 0x11223344, 0x55667788})}), 0, 1),
         {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0}},
        {"method 8, 16-bit words: run in the second column",
         Delta(8, AnimDlta({Be16s({0, /**/ 1, 0, 3, 0x0F0F})})),
         {0, 0, 0x0F, 0x0F, 0, 0, 0x0F, 0x0F, 0, 0, 0x0F, 0x0F, 0, 0, 0, 0}},
        {"method 100: a repeat group",
         Delta(100, AnimDlta({Be32s({1, 2, 8, 0xDEADBEEF})})),
         {0, 0, 0, 0, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF}},
        {"method 101: a copy group and a repeat group",
         Delta(101, AnimDlta({Cat({Be16s({2, 0xFFFE}), Be32s({4}), Be16s({0xCAFE, 0xF00D, 3}), Be32s({2}),
                                   Be16s({0x0101})})})),
         {0, 0, 1, 1, 0xCA, 0xFE, 1, 1, 0xF0, 0x0D, 1, 1, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // Copies of the delta: methods 100 and 101 end with two loop frames.
        WriteBytes(dir.File("a.anim"), MakeAnim(Blank(), {c.delta, c.delta, c.delta, c.delta}));
        // The reader is closed at the end of each round, before the next case overwrites the same
        // file.
        Reader r(dir.File("a.anim"));
        ASSERT_TRUE(r.r) << c.name;
        EXPECT_EQ(r.Pens(0), Bytes(128, 0)) << c.name;
        EXPECT_EQ(r.Pens(1), PlanePens(c.plane)) << c.name;
    }
}

TEST(IffAnimReader, InterleaveOneXorsIntoThePreviousFrame)
{
    ScratchDir dir;
    Bytes set = AnimDlta({{1, 0x82, 0xF0, 0xF0, 0, 0, 0}});   // column 0 rows 0-1
    // Frame 2 tells both rules apart: 0xF0 XOR 0xFF gives 0x0F in row 0, and row 1 keeps frame 1's
    // 0xF0. A plain delta on frame 0 would have left 0xFF and 0.
    Bytes flip = AnimDlta({{1, 0x81, 0xFF, 0, 0, 0}});        // column 0 row 0
    WriteBytes(dir.File("x.anim"), MakeAnim(Blank(), {Delta(5, set, 1), Delta(5, flip, 1)}));
    Reader r(dir.File("x.anim"));
    ASSERT_TRUE(r.r);
    Bytes one(16, 0), two(16, 0);
    one[0] = 0xF0, one[4] = 0xF0;
    two[0] = 0x0F, two[4] = 0xF0;
    EXPECT_EQ(r.Pens(1), PlanePens(one));
    EXPECT_EQ(r.Pens(2), PlanePens(two));
    // Played again from the start, the XOR lands on the same planes.
    EXPECT_EQ(r.Pens(1), PlanePens(one));
}

TEST(IffAnimReader, DeltasAlternateBuffersAndRewindWhenGoingBack)
{
    ScratchDir dir;
    std::vector<AnimDeltaFrame> frames;
    // Each delta copies its own number into the plane's first byte, so the first eight pens of
    // frame i spell i in binary.
    for (int i = 1; i <= 6; i++) frames.push_back(Delta(5, AnimDlta({{1, 0x81, (uint8_t)i, 0, 0, 0}})));
    WriteBytes(dir.File("c.anim"), MakeAnim(Blank(), frames));
    Reader r(dir.File("c.anim"));
    ASSERT_TRUE(r.r);
    // The first picture and six deltas.
    EXPECT_EQ(r.frames, 7);
    // Puts the byte together again from its eight pens, the leftmost as the top bit.
    auto firstByte = [&](int frame) {
        Bytes p = r.Pens(frame);
        int v = 0;
        for (int x = 0; x < 8; x++) v = v << 1 | p[(size_t)x];
        return v;
    };
    // The count is taken relative to this point, so that it measures the work of the requests
    // below and not of the open.
    int64_t before = GetIffAnimDeltaCount(r.r);
    EXPECT_EQ(firstByte(0), 0);
    EXPECT_EQ(GetIffAnimDeltaCount(r.r) - before, 0);
    EXPECT_EQ(firstByte(1), 1);
    EXPECT_EQ(GetIffAnimDeltaCount(r.r) - before, 1);
    EXPECT_EQ(firstByte(2), 2);
    EXPECT_EQ(GetIffAnimDeltaCount(r.r) - before, 2);
    EXPECT_EQ(firstByte(5), 5);
    // Going from frame 2 to frame 5 applies the three deltas between them and does not start over,
    // hence 5 in total and not 7.
    EXPECT_EQ(GetIffAnimDeltaCount(r.r) - before, 5);
    EXPECT_EQ(firstByte(1), 1);
    EXPECT_EQ(GetIffAnimDeltaCount(r.r) - before, 6) << "frame 1 after frame 5: a rewind and one delta";
    // After the last frame playing goes on at the start, also for a caller stepping deltas.
    EXPECT_EQ(firstByte(6), 6);
    EXPECT_EQ(firstByte(6), 6);
    // From frame 1 to frame 6 are five more deltas, 6 + 5 = 11. The second request for frame 6
    // adds none.
    EXPECT_EQ(GetIffAnimDeltaCount(r.r) - before, 11) << "the last frame again needs no replay";
    // This steps by one delta without naming a frame and gives plane data, not pens: next[0] holds
    // eight pixels. As a pen the first pixel of frame 1 would be 0, since 1 sets only the lowest
    // bit of the byte.
    const uint8_t *next = DecodeIffAnimDelta(r.r);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next[0], 1) << "the delta after the last frame is frame 1's";
}

// Deltas that grow, shrink and end on odd lengths, between odd-sized colour maps: each
// frame reads its own delta, not what an earlier, longer one left behind, and finds the
// next chunk after the padding.
TEST(IffAnimReader, DeltasOfChangingAndOddLengthsReadInTurn)
{
    ScratchDir dir;
    // Filler bytes added after each delta's ops. The lengths go up and down, and 301 and 1 change
    // whether the chunk's length is odd.
    const size_t trailing[] = {0, 301, 0, 1000, 1, 2};
    std::vector<AnimDeltaFrame> frames;
    for (int i = 1; i <= 6; i++) {
        Bytes dlta = AnimDlta({{1, 0x81, (uint8_t)(i * 17), 0, 0, 0}});
        // The filler 0x81 would read as a copy op, so a reader that takes leftover bytes for ops
        // is likely to show wrong pens.
        dlta.insert(dlta.end(), trailing[i - 1], (uint8_t)0x81);
        frames.push_back(Delta(5, dlta));
        // Only frames 1, 3 and 5 carry a colour map, of a single colour, so the frames between
        // them have to keep the one before.
        if (i % 2) frames.back().cmap = {0x000000u + (uint32_t)i};  // three bytes: padded
    }
    WriteBytes(dir.File("d.anim"), MakeAnim(Blank(), frames));
    Reader r(dir.File("d.anim"));
    ASSERT_TRUE(r.r);
    ASSERT_EQ(r.frames, 7);
    // The order ends with 6, 4, 2 and the second pass starts at 1 again, so the reader also has to
    // rewind and find the chunks and palettes a second time.
    for (int pass = 0; pass < 2; pass++)
        for (int frame : {1, 2, 3, 4, 5, 6, 4, 2}) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << " frame " << frame);
            std::vector<uint32_t> palette;
            Bytes p = r.Pens(frame, &palette);
            ASSERT_EQ(p.size(), 32u * 4);
            int v = 0;
            for (int x = 0; x < 8; x++) v = v << 1 | p[(size_t)x];
            EXPECT_EQ(v, frame * 17 & 0xFF);
            // Colour 0 is the last odd frame's at or before this one.
            EXPECT_EQ(palette[0], (uint32_t)(frame % 2 ? frame : frame - 1));
        }
}

TEST(IffAnimReader, FrameCountFromDpanOrFormsAndLoopFrames)
{
    ScratchDir dir;
    // Deltas that change nothing: four columns without ops, and for method 100 a group count of 0.
    // Only the number of frames matters here.
    Bytes d5 = AnimDlta({{0, 0, 0, 0}});
    Bytes d100 = AnimDlta({Be32s({0})});
    struct Case {
        const char *name;
        Bytes file;
        int frames;
    };
    // Three deltas and the first picture are 4 frames. A DPAN of 9 replaces that count although
    // the file holds fewer. With method 100, five deltas and the first picture are 6 frames, of
    // which the two loop frames at the end are not counted.
    std::vector<Case> cases = {
        {"FORM count", MakeAnim(Blank(), {Delta(5, d5), Delta(5, d5), Delta(5, d5)}), 4},
        {"DPAN count wins", MakeAnim(Blank(), {Delta(5, d5), Delta(5, d5), Delta(5, d5)}, 9), 9},
        {"method 100: the last two are loop frames",
         MakeAnim(Blank(), {Delta(100, d100), Delta(100, d100), Delta(100, d100), Delta(100, d100), Delta(100, d100)}), 4},
    };
    for (const Case &c : cases) {
        WriteBytes(dir.File("n.anim"), c.file);
        Reader r(dir.File("n.anim"));
        ASSERT_TRUE(r.r) << c.name;
        EXPECT_EQ(r.frames, c.frames) << c.name;
    }
    // A DPAN that claims more frames than there are: the missing ones are no frame.
    WriteBytes(dir.File("n.anim"), cases[1].file);
    Reader r(dir.File("n.anim"));
    // Frame 3 is the last one really in the file. Frame 5 runs off its end, and frame 2 afterwards
    // needs a working way back.
    EXPECT_FALSE(r.Pens(3).empty());
    EXPECT_TRUE(r.Pens(5).empty());
    EXPECT_FALSE(r.Pens(2).empty()) << "a failed frame leaves the reader usable";
}

TEST(IffAnimReader, FieldDeltasRebuildWholeFrames)
{
    ScratchDir dir;
    // Field deltas: rows two apart. Frame 1 carries the odd rows, frame 2 the even ones.
    Bytes odd = AnimDlta({Cat({Be16s({1, 0xFFFE}), Be32s({4}), Be16s({0xAAAA, 0xBBBB})})});
    // With 0x40 set the copied values land two rows, 8 bytes, apart. The odd field starts at
    // offset 4 and writes bytes 4 and 12, rows 1 and 3; the even field starts at 0 and writes
    // bytes 0 and 8, rows 0 and 2.
    Bytes even = AnimDlta({Cat({Be16s({1, 0xFFFE}), Be32s({0}), Be16s({0xCCCC, 0xDDDD})})});
    // Four deltas for two tested frames, since the last two count as loop frames: 5 pictures less
    // 2 are 3.
    std::vector<AnimDeltaFrame> frames = {Delta(101, odd, 0, 0x40), Delta(101, even, 0, 0x40),
                                          Delta(101, odd, 0, 0x40), Delta(101, even, 0, 0x40)};
    WriteBytes(dir.File("f.anim"), MakeAnim(Blank(), frames));
    {
        Reader r(dir.File("f.anim"));
        ASSERT_TRUE(r.r);
        EXPECT_EQ(r.frames, 3) << "two loop frames";
        Bytes one = {0, 0, 0, 0, 0xAA, 0xAA, 0, 0, 0, 0, 0, 0, 0xBB, 0xBB, 0, 0};
        EXPECT_EQ(r.Pens(1), PlanePens(one));
        // Frame 2's odd rows are frame 1's: the field it did not carry.
        Bytes two = {0xCC, 0xCC, 0, 0, 0xAA, 0xAA, 0, 0, 0xDD, 0xDD, 0, 0, 0xBB, 0xBB, 0, 0};
        EXPECT_EQ(r.Pens(2), PlanePens(two));
    }
    {
        // The last argument turns deinterlacing on. Row 0 has no row above it and takes row 1,
        // while row 2 takes the row above, 0xAA, rather than 0xBB from below.
        Reader r(dir.File("f.anim"), 1, 0, 1);
        ASSERT_TRUE(r.r);
        // Line doubling: the rows frame 1 did not carry are copies of their neighbours.
        Bytes one = {0xAA, 0xAA, 0, 0, 0xAA, 0xAA, 0, 0, 0xAA, 0xAA, 0, 0, 0xBB, 0xBB, 0, 0};
        EXPECT_EQ(r.Pens(1), PlanePens(one));
    }
}

TEST(IffAnimReader, DeltasOutsideTheirChunkOrPlanesGiveNoFrame)
{
    ScratchDir dir;
    struct Case {
        const char *name;
        AnimDeltaFrame delta;
    };
    Bytes offsetPastEnd(64, 0);
    // Makes the first big-endian plane offset 200 in a chunk of 64 bytes.
    offsetPastEnd[3] = 200;
    // Each case breaks one limit. A count of 200 is followed by a single op; 0x7F skips 127 rows
    // where there are 4; 0xFF asks for 127 literal bytes where three follow; in method 7, 0x82
    // needs two 16-bit values, 4 bytes, and the list has 2. For method 100, 0xFFFFFFF0 is -16,
    // sixteen values to copy with one present. For method 101 offset 15 is inside the 16-byte
    // plane, but a 16-bit write there would end one byte past it.
    std::vector<Case> cases = {
        {"plane offset past the DLTA", Delta(5, offsetPastEnd)},
        {"method 5: op count larger than the ops", Delta(5, AnimDlta({{200, 0x81}}))},
        {"method 5: skip past the plane, then a write", Delta(5, AnimDlta({{2, 0x7F, 0x81, 1}}))},
        {"method 5: run longer than the column", Delta(5, AnimDlta({{1, 0, 200, 1}}))},
        {"method 5: literal past the plane", Delta(5, AnimDlta({{1, 0xFF, 1, 2, 3}}))},
        {"method 7: data list past the DLTA", Delta(7, AnimDlta({{1, 0x81}}, {Bytes{}}))},
        {"method 7: data list too short", Delta(7, AnimDlta({{1, 0x82}}, {Bytes{1, 2}}))},
        {"method 8: skip past the plane", Delta(8, AnimDlta({Be16s({2, 0x7000, 0x8001, 5})}))},
        {"method 100: offset outside the plane", Delta(100, AnimDlta({Be32s({1, 1, 0xFFFFFF, 7})}))},
        {"method 100: copy count past the DLTA", Delta(100, AnimDlta({Be32s({1, 0xFFFFFFF0u, 0, 7})}))},
        {"method 101: offset at the plane's last byte", Delta(101, AnimDlta({Cat({Be16s({1, 1}), Be32s({15}), Be16s({7})})}))},
        {"method 101: group count past the DLTA", Delta(101, AnimDlta({Be16s({0x7FFF})}))},
        {"DLTA shorter than its offsets", Delta(5, Bytes(20, 0))},
    };
    for (const Case &c : cases) {
        WriteBytes(dir.File("bad.anim"), MakeAnim(Blank(), {c.delta, c.delta}));
        Reader r(dir.File("bad.anim"));
        ASSERT_TRUE(r.r) << c.name;
        EXPECT_TRUE(r.Pens(1).empty()) << c.name;
        // Asked for after the failure, so a refused delta must leave the first picture readable.
        EXPECT_EQ(r.Pens(0), Bytes(128, 0)) << c.name;
    }
}

TEST(IffAnimReader, RefusesWhatItCannotPlay)
{
    ScratchDir dir;
    Bytes d5 = AnimDlta({{0, 0, 0, 0}});
    IffFixture nine = Blank();
    nine.planes = 9;
    // HAM pixels can modify the colour of their left neighbour, so pens and a palette cannot
    // describe the picture. The same file must therefore fail in palette mode and open in ARGB
    // mode.
    IffFixture ham = Blank(32, 4, 6);
    ham.camg = 0x800;
    struct Case {
        const char *name;
        Bytes file;
        int paletteMode;
    };
    std::vector<Case> cases = {
        {"unknown delta method", MakeAnim(Blank(), {Delta(4, d5)}), 1},
        {"no second frame", MakeAnim(Blank(), {}), 1},
        {"more than 8 planes", MakeAnim(nine, {Delta(5, d5)}), 1},
        {"HAM in palette mode", MakeAnim(ham, {Delta(5, d5)}), 1},
        {"a plain ILBM", MakeIff(Blank()), 0},
    };
    for (const Case &c : cases) {
        WriteBytes(dir.File("r.anim"), c.file);
        Reader r(dir.File("r.anim"), c.paletteMode);
        EXPECT_FALSE(r.r) << c.name;
    }
    WriteBytes(dir.File("r.anim"), MakeAnim(ham, {Delta(5, d5)}));
    Reader argb(dir.File("r.anim"), 0);
    EXPECT_TRUE(argb.r) << "HAM plays in ARGB mode";
}

TEST(IffAnimReader, PaletteChangesAndTransparency)
{
    ScratchDir dir;
    IffFixture f = Blank(32, 4, 2);
    f.cmap = {0x000000, 0x112233, 0x445566, 0x778899};
    // Masking 2 declares one transparent pen, here pen 1. The first two pixels are the key pen and
    // an ordinary one, for the alpha checks at the end.
    f.masking = 2, f.transparent = 1;
    f.pixels[0] = 1, f.pixels[1] = 2;
    // No column has ops, so frame 1 differs from frame 0 in its palette alone.
    AnimDeltaFrame d = Delta(5, AnimDlta({{0, 0, 0, 0}}));
    d.cmap = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    // The -1 writes no frame count of its own, and a delay of 30 sixtieths of a second must come
    // back as 500 ms.
    WriteBytes(dir.File("p.anim"), MakeAnim(f, {d, Delta(5, AnimDlta({{0, 0, 0, 0}}))}, -1, 30));
    Reader r(dir.File("p.anim"), 1, 1);
    ASSERT_TRUE(r.r);
    std::vector<uint32_t> pal;
    int pen = 0;
    r.Pens(0, &pal, &pen);
    EXPECT_EQ(pal[1], 0x112233u);
    EXPECT_EQ(pen, 1);
    r.Pens(1, &pal);
    EXPECT_EQ(pal[1], 0x00FF00u);
    // Back from frame 1, whose palette must not stay in force.
    r.Pens(0, &pal);
    EXPECT_EQ(pal[1], 0x112233u) << "frame 0 has the first frame's palette";
    EXPECT_EQ(GetIffAnimDelay(r.r, 0), 500);

    Reader a(dir.File("p.anim"), 0, 1);
    ASSERT_TRUE(a.r);
    int depth, tp;
    uint32_t *argb = (uint32_t *)GetIffAnimFrame(a.r, 0, nullptr, &depth, &tp);
    ASSERT_TRUE(argb);
    // In ARGB mode the key is reported as -2 and not as a pen number, because the pixels carry it
    // in their alpha: 0 for the key pen, which keeps its colour bits, and 0xFF for the rest.
    EXPECT_EQ(tp, -2);
    EXPECT_EQ(argb[0], 0x112233u) << "the key pen is clear";
    EXPECT_EQ(argb[1], 0xFF445566u);
    FreeMemory(argb);
}

// ============================================================================
// Writing
// ============================================================================

struct Chunk {
    std::string id;
    size_t at;  // of the payload
    uint32_t size;
};

// The cast keeps a first byte of 0x80 or more from being shifted into the sign bit of an int.
// There is no range check: four bytes must exist from at on.
uint32_t ReadBe32(const Bytes &b, size_t at) { return (uint32_t)b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; }

// The frames' chunks, by an IFF walk of our own.
std::vector<std::vector<Chunk>> WalkAnim(const Bytes &b)
{
    std::vector<std::vector<Chunk>> frames;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "FORM");
    // A FORM's size leaves out its own eight bytes of id and size.
    EXPECT_EQ(ReadBe32(b, 4), b.size() - 8);
    // The walk starts behind the outer id, size and type, 12 bytes, and the inner loop passes over
    // the same 12 in each frame's FORM.
    size_t at = 12;
    while (at + 12 <= b.size()) {
        EXPECT_EQ(std::string(b.begin() + at, b.begin() + at + 4), "FORM");
        uint32_t size = ReadBe32(b, at + 4);
        size_t end = at + 8 + size;
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        EXPECT_LE(end, b.size());
        std::vector<Chunk> chunks;
        for (size_t c = at + 12; c + 8 <= end;) {
            uint32_t n = ReadBe32(b, c + 4);
            chunks.push_back({std::string(b.begin() + c, b.begin() + c + 4), c + 8, n});
            // The size field excludes the pad byte: a chunk of 3 bytes takes 8 + 3 + 1 = 12 in the
            // file.
            c += 8 + n + (n & 1);
        }
        frames.push_back(chunks);
        at = end + (size & 1);
    }
    // Ends exactly at the file's end, so no stray bytes follow the last frame and its padding is
    // there.
    EXPECT_EQ(at, b.size());
    return frames;
}

// Twenty 37 x 23 frames of 3 planes, mostly still, with a moving band, scattered changes
// and a palette that changes every fourth frame.
void WriteChangingAnim(const std::string &path, int transparentPen, std::vector<Bytes> *pens,
                       std::vector<std::vector<uint32_t>> *palettes)
{
    // 37 pixels do not fill whole 16-bit words: a plane's row takes 48 bits, so the last 11 are
    // padding that must not show up in the pens.
    const int w = 37, h = 23, depth = 3;
    lvIffAnimWriter *writer = nullptr;
    ASSERT_EQ(OpenIffAnimWriter(path.c_str(), nullptr, nullptr, w, h, &writer), 0);
    // A fixed seed with unsigned wrap-around gives the same frames on every run, so a failure can
    // be repeated.
    uint32_t seed = 7;
    for (int f = 0; f < 20; f++) {
        Bytes p((size_t)w * h);
        for (size_t i = 0; i < p.size(); i++) {
            seed = seed * 1103515245 + 12345;
            // The band is five pixels wide and moves five to the right each frame, starting over
            // after seven: frame 8 has it at columns 5 to 9. About one pixel in eleven elsewhere
            // gets a pseudo-random pen, and the rest show their row number modulo 8.
            p[i] = (uint8_t)(((int)(i % w) / 5 == f % 7 || (seed >> 16) % 11 == 0) ? (seed >> 20) & 7 : (i / w) & 7);
        }
        std::vector<uint32_t> pal(8);
        // f / 4 runs from 0 to 4, which makes five palettes. The largest entry is 0xE0E0E0 + 4 *
        // 0x010203 = 0xE4E8EC, so no channel carries into the next.
        for (int i = 0; i < 8; i++) pal[(size_t)i] = (uint32_t)(i * 0x202020 + (f / 4) * 0x010203);
        ASSERT_EQ(WriteIffAnimPens(writer, p.data(), w, f * 20, pal.data(), depth, transparentPen), 0) << f;
        // A caller that passes pens must pass palettes too; only pens is tested for null.
        if (pens) pens->push_back(p), palettes->push_back(pal);
    }
    ASSERT_EQ(FinishIffAnimWriter(writer), 0);
}

TEST(IffAnimWriter, TwentyFramesWithPaletteChangesRoundTrip)
{
    ScratchDir dir;
    const int w = 37;
    std::vector<Bytes> pens;
    std::vector<std::vector<uint32_t>> palettes;
    WriteChangingAnim(dir.File("rt.anim"), -1, &pens, &palettes);

    Bytes file = ReadBytes(dir.File("rt.anim"));
    auto frames = WalkAnim(file);
    ASSERT_EQ(frames.size(), 20u);
    int cmaps = 0;
    for (auto &chunks : frames)
        for (auto &c : chunks) cmaps += c.id == "CMAP";
    // Frames 0, 4, 8, 12 and 16.
    EXPECT_EQ(cmaps, 5) << "a CMAP only where the palette changed";

    for (int order = 0; order < 2; order++) {
        Reader r(dir.File("rt.anim"));
        ASSERT_TRUE(r.r);
        ASSERT_EQ(r.frames, 20);
        ASSERT_EQ(r.width, w);
        for (int k = 0; k < 20; k++) {
            // 7 and 20 share no factor, so the second order also visits each frame once, but by
            // jumps: 0, 7, 14, 1, 8 and so on.
            int f = order ? (k * 7) % 20 : k;
            std::vector<uint32_t> pal;
            EXPECT_EQ(r.Pens(f, &pal), pens[(size_t)f]) << "frame " << f;
            // Three planes use eight colours; the entries after them are not compared.
            EXPECT_EQ(std::vector<uint32_t>(pal.begin(), pal.begin() + 8), palettes[(size_t)f]) << "frame " << f;
            // The file stores whole sixtieths, rounded down, so delays come back shorter: 20 ms
            // are 1.2 sixtieths, stored as 1 and read as 16 ms.
            EXPECT_EQ(GetIffAnimDelay(r.r, f), (int)(f * 20 / 1000.0 * 60) * 1000 / 60);
        }
    }
}

// Each frame of the order through GetIffAnimFrameInto (rows two words wider than the
// picture) against GetIffAnimFrame on a reader of its own: the differing words.
int CountIntoDifferences(const std::string &path, const std::vector<int> &order, int keyed, const char *name)
{
    // Two readers, so that the frames fetched whole do not change what the other reader remembers
    // of the frame it gave last.
    Reader whole(path, 0, keyed), into(path, 0, keyed);
    EXPECT_TRUE(whole.r && into.r) << name;
    // The -1 is no count of differences, so the callers' comparison with 0 fails as well.
    if (!whole.r || !into.r) return -1;
    const int w = whole.width, h = whole.height, row = w + 2;
    int wrong = 0;
    for (int f : order) {
        int depth, pen, intoDepth, intoPen;
        uint32_t *expected = (uint32_t *)GetIffAnimFrame(whole.r, f, nullptr, &depth, &pen);
        EXPECT_TRUE(expected) << name << " frame " << f;
        if (!expected) return -1;
        // The rows are new filler in each round. The call must therefore fill the whole picture
        // even where no delta changed it, or when the same frame is asked for twice.
        std::vector<uint32_t> rows((size_t)row * h, 0xDEADBEEF);
        EXPECT_EQ(GetIffAnimFrameInto(into.r, f, rows.data(), row, &intoDepth, &intoPen), 1) << name << " " << f;
        int before = wrong;
        // Covers the two extra words of each row too, which must still hold the filler: writing
        // past the width counts as a difference.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < row; x++)
                wrong += rows[(size_t)y * row + x] != (x < w ? expected[(size_t)y * w + x] : 0xDEADBEEF);
        EXPECT_EQ(wrong, before) << name << " frame " << f;
        EXPECT_EQ(intoPen, keyed ? -2 : -1) << name;
        EXPECT_EQ(intoPen, pen) << name;
        EXPECT_EQ(intoDepth, depth) << name;
        FreeMemory(expected);
    }
    return wrong;
}

// 150 x 12 pixels of 8 planes (rows of 20 bytes): each frame is the first with some pens'
// bits flipped, (x, y, bit) of its spots; frame 8 equals the first, and the last adds a
// band over most of four rows.
const std::vector<std::vector<std::array<int, 3>>> kSpots = {
    {},
    {{0, 0, 0}},
    {{7, 1, 7}},
    {{63, 2, 3}},
    {{64, 2, 5}},
    {{0, 3, 1}, {149, 3, 6}},
    {{120, 4, 2}},
    {{149, 11, 4}},
    {},
    {{56, 0, 0}, {71, 10, 7}},
};

// Returns the path, also after a failed open, so that the call can stand in an argument list.
std::string WriteSpotAnim(const std::string &path)
{
    const int w = 150, h = 12;
    lvIffAnimWriter *writer = nullptr;
    EXPECT_EQ(OpenIffAnimWriter(path.c_str(), nullptr, nullptr, w, h, &writer), 0);
    if (!writer) return path;
    std::vector<uint32_t> pal(256);
    // Blue alone is different for each of the 256 pens, so any wrong pen shows up as a wrong
    // colour.
    for (int i = 0; i < 256; i++) pal[(size_t)i] = (uint32_t)(i | (255 - i) << 8 | (i * 37 & 255) << 16);
    Bytes base((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) base[(size_t)y * w + x] = (uint8_t)(x * 7 + y * 13);
    // Runs one past the spots: ten entries give frames 0 to 9, and frame 10 is the one with the
    // band.
    for (size_t f = 0; f <= kSpots.size(); f++) {
        // Starts from the base each time and not from the frame before, so a delta has to undo
        // older spots as well as set new ones.
        Bytes p = base;
        if (f < kSpots.size())
            for (const auto &s : kSpots[f]) p[(size_t)s[1] * w + s[0]] ^= (uint8_t)(1 << s[2]);
        else
            for (int y = 5; y < 9; y++)
                for (int x = 20; x < 140; x++) p[(size_t)y * w + x] += 1;
        EXPECT_EQ(WriteIffAnimPens(writer, p.data(), w, 0, pal.data(), 8, -1), 0) << f;
    }
    EXPECT_EQ(FinishIffAnimWriter(writer), 0);
    return path;
}

std::vector<int> SpotOrder()
{
    std::vector<int> order;
    int frames = (int)kSpots.size() + 1;
    for (int f = 0; f < frames; f++) order.push_back(f);
    // After the run from start to end come a repeated frame, single steps and jumps both ways,
    // each with a different set of changes to catch up on.
    for (int f : {5, 5, 6, 2, 10, 9, 3, 0, 7, 8, 1, 4}) order.push_back(f);
    return order;
}

// Frames written into the caller's rows remake only what the deltas changed since the
// frame given last: in any order, with palette changes, a colour key, every method and
// XOR deltas into one buffer, they equal whole frames.
TEST(IffAnimReader, FramesWrittenIntoRowsEqualWholeFrames)
{
    ScratchDir dir;
    WriteChangingAnim(dir.File("k.anim"), 5, nullptr, nullptr);
    std::vector<int> order;
    for (int f = 0; f < 20; f++) order.push_back(f);
    // Repeats, steps and jumps in both directions; 3 to 4 and 19 to 0, for example, also cross a
    // palette change.
    for (int f : {3, 3, 4, 19, 0, 1, 7, 6, 12, 13, 14, 2, 19, 18}) order.push_back(f);
    // Pen 5 was written as the transparent pen, so the keyed round also covers clear pixels.
    for (int keyed = 0; keyed < 2; keyed++) EXPECT_EQ(CountIntoDifferences(dir.File("k.anim"), order, keyed, "written"), 0);

    // Writes a in column 0, row 0, and b in column 2, row 2, and leaves the other two columns
    // without ops.
    auto five = [](uint8_t a, uint8_t b) { return AnimDlta({{1, 0x81, a, 0, 2, 0x02, 0x81, b, 0}}); };
    struct Case {
        const char *name;
        std::vector<AnimDeltaFrame> deltas;
    } cases[] = {
        {"method 5, two buffers", {Delta(5, five(0xF0, 1)), Delta(5, five(0x0F, 2)), Delta(5, five(0x3C, 3)),
                                   Delta(5, five(0xFF, 4))}},
        {"method 5, XOR into one buffer", {Delta(5, five(0xF0, 1), 1), Delta(5, five(0xFF, 2), 1),
                                           Delta(5, five(0x0F, 3), 1), Delta(5, five(0x81, 4), 1)}},
        {"method 7", {Delta(7, AnimDlta({{1, 0x81, /**/ 1, 0, 2}}, {Be16s({0x1234, 0xBEEF})})),
                      Delta(7, AnimDlta({{2, 0x02, 0x81, /**/ 0}}, {Be16s({0x5555})})),
                      Delta(7, AnimDlta({{0, /**/ 1, 0x81}}, {Be16s({0x0FF0})}))}},
        {"method 8", {Delta(8, AnimDlta({Be32s({2, 1, 0x80000002u, 0x11223344, 0x55667788})}), 0, 1),
                      Delta(8, AnimDlta({Be32s({1, 0x80000001u, 0xFFFFFFFF})}), 0, 1),
                      Delta(8, AnimDlta({Be32s({1, 3})}), 0, 1)}},
    };
    // The cases have 4 or 5 frames. The last method 8 delta only skips three rows, so its frame
    // equals the one two back and nothing has to be redrawn for it.
    for (const Case &c : cases) {
        WriteBytes(dir.File("m.anim"), MakeAnim(Blank(), c.deltas));
        int frames = (int)c.deltas.size() + 1;
        std::vector<int> visits;
        for (int f = 0; f < frames; f++) visits.push_back(f);
        for (int f : {1, 1, frames - 1, 0, 2, 3, 1}) visits.push_back(f % frames);
        EXPECT_EQ(CountIntoDifferences(dir.File("m.anim"), visits, 0, c.name), 0);
    }
    // Rows of many words, 8 planes: frames that change single bits of single pens, at
    // either end of a row, at word edges and in the row's last, overlapping word.
    EXPECT_EQ(CountIntoDifferences(WriteSpotAnim(dir.File("s.anim")), SpotOrder(), 0, "single bits"), 0);
    // Pens are never written as words.
    Reader pens(dir.File("k.anim"));
    uint32_t word;
    int depth, pen;
    // One word of storage for a row length of 64: the call has to refuse before it writes
    // anything.
    EXPECT_EQ(GetIffAnimFrameInto(pens.r, 0, &word, 64, &depth, &pen), 0);
}

TEST(IffAnimWriter, DelaysSameFramesAndDepth)
{
    ScratchDir dir;
    const int w = 16, h = 8;
    Bytes a((size_t)w * h, 1), b((size_t)w * h, 2);
    uint32_t pal[4] = {0, 0xFF0000, 0x00FF00, 0x0000FF};
    lvIffAnimWriter *writer = nullptr;
    ASSERT_EQ(OpenIffAnimWriter(dir.File("d.anim").c_str(), nullptr, nullptr, w, h, &writer), 0);
    ASSERT_EQ(WriteIffAnimPens(writer, a.data(), w, 1000, pal, 2, -1), 0);
    ASSERT_EQ(WriteIffAnimPens(writer, b.data(), w, 1000, pal, 2, -1), 0);
    ASSERT_EQ(WriteIffAnimPens(writer, a.data(), w, 1000, pal, 2, -1), 0);
    // The refused frame must leave the writer usable: it still finishes, and the file holds three
    // frames.
    EXPECT_EQ(WriteIffAnimPens(writer, a.data(), w, 1000, pal, 3, -1), ERR_WRONGUSAGE) << "a change of depth";
    ASSERT_EQ(FinishIffAnimWriter(writer), 0);

    Bytes file = ReadBytes(dir.File("d.anim"));
    auto frames = WalkAnim(file);
    ASSERT_EQ(frames.size(), 3u);
    for (auto &chunks : frames)
        for (auto &c : chunks)
            if (c.id == "ANHD") {
                // Offset 14 of the ANHD is its relative time, the wait in sixtieths of a second.
                EXPECT_EQ(ReadBe32(file, c.at + 14), 60u) << "1000 ms is 60 sixtieths";
            }
    // Frame 2 equals frame 0, the frame two back: every plane unchanged.
    const Chunk *dlta = nullptr;
    // Taken by reference because dlta keeps the address of the chunk inside frames.
    for (auto &c : frames[2]) if (c.id == "DLTA") dlta = &c;
    ASSERT_TRUE(dlta);
    // Sixteen 32-bit offsets and no ops; an offset of 0 marks a plane without changes.
    EXPECT_EQ(dlta->size, 64u);
    EXPECT_EQ(Bytes(file.begin() + dlta->at, file.begin() + dlta->at + 64), Bytes(64, 0));
    Reader r(dir.File("d.anim"));
    ASSERT_TRUE(r.r);
    EXPECT_EQ(r.Pens(2), a);
    EXPECT_EQ(GetIffAnimDelay(r.r, 1), 1000);

    lvIffAnimWriter *deep = nullptr;
    ASSERT_EQ(OpenIffAnimWriter(dir.File("e.anim").c_str(), nullptr, nullptr, w, h, &deep), 0);
    EXPECT_EQ(WriteIffAnimPens(deep, a.data(), w, 0, pal, 9, -1), ERR_WRONGUSAGE);
    EXPECT_EQ(FinishIffAnimWriter(deep), 0);
    // FORM, its size and the type ANIM.
    EXPECT_EQ(ReadBytes(dir.File("e.anim")).size(), 12u) << "no frame: the header only";
}

TEST(IffAnimWriter, TallColumnsKeepTheirOpCountInAByte)
{
    ScratchDir dir;
    // Every third row changes: without a limit a column would need more than 255 ops.
    const int w = 8, h = 2000;
    Bytes a((size_t)w * h, 0), b = a;
    // 667 of the 2000 rows change. A skip and a literal for each would make over 1300 ops in one
    // column, while the count has one byte, up to 255, so the writer has to join them and still
    // give back the exact pens.
    for (int y = 0; y < h; y += 3) b[(size_t)y * w] = 1;
    uint32_t pal[2] = {0, 0xFFFFFF};
    lvIffAnimWriter *writer = nullptr;
    ASSERT_EQ(OpenIffAnimWriter(dir.File("t.anim").c_str(), nullptr, nullptr, w, h, &writer), 0);
    ASSERT_EQ(WriteIffAnimPens(writer, a.data(), w, 0, pal, 1, -1), 0);
    ASSERT_EQ(WriteIffAnimPens(writer, b.data(), w, 0, pal, 1, -1), 0);
    ASSERT_EQ(FinishIffAnimWriter(writer), 0);
    Reader r(dir.File("t.anim"));
    ASSERT_TRUE(r.r);
    EXPECT_EQ(r.Pens(1), b);
}

TEST(IffAnimWriter, ReportsFailedWritesAndOpens)
{
    ScratchDir dir;
    lvIffAnimWriter *writer = nullptr;
    EXPECT_EQ(OpenIffAnimWriter(dir.File("no/such/dir.anim").c_str(), nullptr, nullptr, 8, 8, &writer),
              ERR_WRITEFILE);
    EXPECT_EQ(OpenIffAnimWriter(dir.File("z.anim").c_str(), nullptr, nullptr, 0, 8, &writer), ERR_WRONGUSAGE);
    // On Linux each write to /dev/full fails as if the disk were full. Systems without it skip the
    // rest of the test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    ASSERT_EQ(OpenIffAnimWriter("/dev/full", nullptr, nullptr, 64, 64, &writer), 0);
    Bytes pens(64 * 64, 1);
    uint32_t pal[2] = {0, 1};
    int code = 0;
    // Output may be buffered, so the failure can come some frames after the write that caused it.
    // Forty frames, each with one more pen flipped, give it time to appear.
    for (int f = 0; f < 40 && !code; f++) {
        pens[(size_t)f] ^= 1;
        code = WriteIffAnimPens(writer, pens.data(), 64, 0, pal, 1, -1);
    }
    // Called after a failed write too, since it ends the writer; the error may first be reported
    // here, at the last write or at the close.
    int finished = FinishIffAnimWriter(writer);
    EXPECT_TRUE(code == ERR_WRITE || finished == ERR_WRITE || finished == ERR_CLOSEFILE)
        << "a full disk is not success: " << code << " " << finished;
}

}  // namespace
