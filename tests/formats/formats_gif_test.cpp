// formats_gif_test.cpp - the GIF reader against files of the test-side encoder
// (disposal, interlace, transparency, local tables, frame seeking, hostile rectangles
// and LZW codes) and the GIF writer against its byte layout and giflib's decoder.
#include "formats/lvgif.h"
#include "raster/lvbitmap.h"
#include "base/lverrors.h"
#include "tests/formats/formats_fixtures.h"
#include "tests/formats/gif_builder.h"
#include <algorithm>
#include <cstring>
#include <map>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <random>

namespace {

// Writes the bytes to a file in the scratch folder and holds it open for the scope. Declare it
// after the ScratchDir, so that the handle is closed before the folder goes. Two alive at once in
// one folder need different names, or the second overwrites the first one's file. The readers
// opened on it are passed LV_GIF_KEEPFILE, because the destructor here closes the file itself.
struct OpenedGif {
    lvVFile *file = nullptr;
    OpenedGif(const ScratchDir &dir, const Bytes &bytes, const char *name = "picture.gif")
    {
        WriteBytes(dir.File(name), bytes);
        file = OpenVFile(dir.File(name).c_str(), LV_VF_READ, nullptr, nullptr);
    }
    ~OpenedGif() { CloseVFile(file); }
};

// Sixteen even greys: entry i has 17 * i in all three channels, so entry 4 is 0x444444 and entry
// 15 is 0xFFFFFF. A wrong pen therefore shows up as a wrong colour.
std::vector<uint32_t> Grey16()
{
    std::vector<uint32_t> t;
    for (int i = 0; i < 16; i++) t.push_back((uint32_t)(i * 17) * 0x010101u);
    return t;
}

// Fills the pens row by row from a function of the position inside the frame, not on the screen.
// The function is a plain pointer, so a lambda passed here cannot capture; a test that needs its
// loop counter in the pens changes them afterwards. The code size, disposal, transparency and
// local table are left for the caller to set.
GifFrameFixture Frame(int x, int y, int w, int h, int (*pen)(int, int))
{
    GifFrameFixture f;
    f.x = x, f.y = y, f.width = w, f.height = h;
    for (int yy = 0; yy < h; yy++)
        for (int xx = 0; xx < w; xx++) f.pens.push_back((uint8_t)pen(xx, yy));
    return f;
}

// What one still decode handed back, copied out of the reader's buffers. There is one word per
// pixel in both modes: a widened pen number in palette mode, an ARGB word otherwise. A failed
// decode that gives no pixels leaves words empty, so check code before indexing.
struct Still {
    int code = -1, width = 0, height = 0, depth = 0, pen = -1;
    std::vector<uint32_t> words;
    std::vector<uint32_t> palette;
};

Still DecodeStill(const ScratchDir &dir, const Bytes &bytes, uint32_t flags)
{
    OpenedGif g(dir, bytes);
    Still s;
    uint8_t *pixels = nullptr;
    uint32_t *palette = nullptr;
    // The height comes before the width in this argument list.
    s.code = DecodeGifImage(g.file, flags, &pixels, &s.pen, &s.height, &s.width, &palette, &s.depth);
    if (pixels) {
        size_t n = (size_t)s.width * s.height;
        // Palette mode yields one byte per pixel, the other mode four; reading n elements of the
        // wrong type would take a quarter of the picture or run past its end.
        if (flags & LV_IMGLOAD_PALETTE) s.words.assign(pixels, pixels + n);
        else s.words.assign((uint32_t *)pixels, (uint32_t *)pixels + n);
    }
    if (palette) s.palette.assign(palette, palette + 256);
    FreeMemory(pixels);
    FreeMemory(palette);
    return s;
}

// ============================================================================
// Reader
// ============================================================================

TEST(GifReader, StillDecodesInBothModesThroughTheDispatch)
{
    ScratchDir dir;
    GifFixture f;
    f.globalTable = Grey16();
    // Pens step by 1 along a row and by 3 from row to row, so swapped axes or a wrong row length
    // change the result. The last pixel, (7, 5), is 7 + 15 = 22, which wraps to pen 6.
    f.frames.push_back(Frame(0, 0, 8, 6, [](int x, int y) { return (x + y * 3) % 16; }));
    f.frames[0].minCodeSize = 4;
    Bytes bytes = MakeGif(f);

    Still pens = DecodeStill(dir, bytes, LV_IMGLOAD_PALETTE | LV_IMGLOAD_COPYPALETTE);
    ASSERT_EQ(pens.code, 0);
    EXPECT_EQ(pens.width, 8);
    EXPECT_EQ(pens.height, 6);
    EXPECT_EQ(pens.depth, 4);
    ASSERT_EQ(pens.words.size(), 48u);
    // The formula again by linear index: i % 8 is x and i / 8 is y. For i = 10 that is x = 2, y =
    // 1 and pen 5.
    for (int i = 0; i < 48; i++) EXPECT_EQ(pens.words[i], (uint32_t)((i % 8 + i / 8 * 3) % 16)) << i;
    ASSERT_EQ(pens.palette.size(), 256u);
    EXPECT_EQ(pens.palette[15], 0xFFFFFFu);

    Still argb = DecodeStill(dir, bytes, 0);
    ASSERT_EQ(argb.code, 0);
    // The same pixel in the other mode must be its pen's table colour with full alpha. The pens
    // were checked against the formula above, so they can serve as the index here.
    for (int i = 0; i < 48; i++) EXPECT_EQ(argb.words[i], 0xFF000000u | f.globalTable[pens.words[i]]) << i;
    EXPECT_EQ(argb.pen, -1);

    // Through the dispatch, as the loader chain reaches it.
    OpenedGif g(dir, bytes);
    lvImageLoadRequest request = {};
    lvDecodedImage *decoded = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(DecodeImageFile(g.file, 1, &request, &decoded, &w, &h), 0);
    EXPECT_EQ(request.format, IMGFMT_GIF);
    EXPECT_STREQ(request.formatName, "GIF");
    // Compares 48 packed 32-bit words, so this holds only if the dispatch returns rows without
    // padding and the same alpha as the direct decode.
    EXPECT_EQ(std::memcmp(decoded->pixels, argb.words.data(), 48 * 4), 0);
    FreeDecodedImage(decoded);
}

TEST(GifReader, PaletteOnlyThroughTheLoader)
{
    ScratchDir dir;
    GifFixture f;
    f.globalTable = Grey16();
    f.frames.push_back(Frame(0, 0, 8, 6, [](int x, int) { return x; }));
    f.frames[0].minCodeSize = 4;
    f.frames[0].localTable = {0x0000FF, 0x00FF00};
    // Replaces the 4 set above. GIF has no code size below 2, so a two-colour table is written
    // with 2 as well.
    f.frames[0].minCodeSize = 2;
    // The frame was built with pens 0 to 7, but its local table has two entries; keeping the
    // lowest bit brings them into range.
    for (auto &p : f.frames[0].pens) p &= 1;
    WriteBytes(dir.File("p.gif"), MakeGif(f));
    lvImageLoadRequest request = {};
    request.loaderList = "inbuilt";
    request.flags = LV_IMGLOAD_PALETTEONLY;
    int w = 0, h = 0;
    ASSERT_EQ(LoadImageSource(dir.File("p.gif").c_str(), &request, nullptr, &w, &h, nullptr, nullptr), 0);
    ASSERT_TRUE(request.palette);
    // Entry 1 of the global table is 0x111111, so this green can only come from the local table.
    EXPECT_EQ(request.palette[1], 0x00FF00u);  // the first frame's local table
    EXPECT_EQ(w, 8);
    FreeMemory(request.palette);
}

TEST(GifReader, InterlacedEqualsNonInterlaced)
{
    ScratchDir dir;
    // Interlaced rows come in four passes: 0, 8, 16...; 4, 12...; 2, 6, 10...; 1, 3, 5... Height 1
    // fills the first pass alone, 2 to 4 leave the second one empty, and 5 is the first to use all
    // four. Heights 7, 9 and 13 add a second row to the third, first and second pass, and 17 a
    // third row to the first.
    for (int height : {1, 2, 3, 4, 5, 7, 8, 9, 13, 16, 17}) {
        GifFixture f;
        f.width = 5, f.height = height;
        f.globalTable = Grey16();
        // The factor 5 makes the first 16 rows all different, so a row put in the wrong place
        // cannot go unnoticed.
        f.frames.push_back(Frame(0, 0, 5, height, [](int x, int y) { return (x * 7 + y * 5) % 16; }));
        f.frames[0].minCodeSize = 4;
        Still plain = DecodeStill(dir, MakeGif(f), LV_IMGLOAD_PALETTE);
        f.frames[0].interlaced = true;
        Still interlaced = DecodeStill(dir, MakeGif(f), LV_IMGLOAD_PALETTE);
        ASSERT_EQ(plain.code, 0) << height;
        ASSERT_EQ(interlaced.code, 0) << height;
        EXPECT_EQ(plain.words, interlaced.words) << height;
        // Checks the pens themselves too, as two decodes with the same error would still equal one
        // another.
        for (int i = 0; i < 5 * height; i++) ASSERT_EQ(plain.words[i], (uint32_t)((i % 5 * 7 + i / 5 * 5) % 16));
    }
}

// An anim of 4 x 3 frames exercising each disposal, transparency and local tables.
GifFixture DisposalAnim()
{
    // The frames overlap so that each disposal leaves a trace in the next picture. The test that
    // reads them in order spells out the canvases, so a change to a rectangle or pen here must be
    // carried into those lists; the random-order test compares the reader with itself and adapts.
    GifFixture f;
    f.width = 4, f.height = 3;
    f.globalTable = Grey16();
    // Pen 3 is used by no frame and appears in none of the expected canvases, so a disposal that
    // filled with the background index instead of the transparent one would be seen.
    f.background = 3;
    GifFrameFixture a = Frame(0, 0, 4, 3, [](int, int) { return 1; });  // key frame
    a.minCodeSize = 4;
    // Covers (1,1) and (2,1), of which only the first is painted. Its disposal then clears both,
    // including the pixel it left alone.
    GifFrameFixture b = Frame(1, 1, 2, 1, [](int x, int) { return x == 0 ? 5 : 9; });
    b.minCodeSize = 4, b.disposal = 2, b.transparent = 9;  // pen 9 keeps the canvas
    // Overlaps the cleared area at (1,1) but not at (2,1), so the next picture shows both the new
    // 7 and the 9 left by the clearing.
    GifFrameFixture c = Frame(0, 0, 2, 2, [](int, int) { return 7; });
    c.minCodeSize = 4, c.disposal = 3;
    GifFrameFixture d = Frame(2, 0, 2, 3, [](int, int) { return 2; });
    // Four local colours fit code size 2, unlike the other frames with their 16-entry global
    // table. The reader has to take the code size and the palette from the frame at hand.
    d.minCodeSize = 2, d.disposal = 1;
    d.localTable = {0x110000, 0x220000, 0x330000, 0x440000};
    GifFrameFixture e = Frame(3, 2, 1, 1, [](int, int) { return 12; });
    e.minCodeSize = 4;
    f.frames = {a, b, c, d, e};
    return f;
}

TEST(GifReader, DisposalMethodsComposeTheCanvas)
{
    ScratchDir dir;
    OpenedGif g(dir, MakeGif(DisposalAnim()));
    int w, h, depth, count;
    lvGifReader *r = OpenGifReader(g.file, LV_IMGLOAD_PALETTE | LV_IMGLOAD_TRANSPEN | LV_GIF_KEEPFILE, &w, &h,
                                   &depth, &count);
    ASSERT_TRUE(r);
    ASSERT_EQ(count, 5);
    // Reads picture n as 12 ints, 4 per row for 3 rows, and frees the reader's buffer. Ints make a
    // failed comparison print as numbers. The transparent pen is handed out only when the caller
    // asks for it.
    auto frame = [&](int n, int *pen = nullptr) {
        int d, p;
        uint8_t *px = ReadGifFrame(r, n, nullptr, &d, pen ? pen : &p);
        std::vector<int> out(px, px + 12);
        FreeMemory(px);
        return out;
    };
    EXPECT_EQ(frame(0), std::vector<int>(12, 1));
    int pen;
    // Frame 1: pen 5 at (1,1); its pen 9 is transparent and keeps the 1 below.
    EXPECT_EQ(frame(1, &pen), (std::vector<int>{1, 1, 1, 1, 1, 5, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(pen, 9);
    // Frame 1's disposal 2 fills its rectangle with its transparent index.
    EXPECT_EQ(frame(2), (std::vector<int>{7, 7, 1, 1, 7, 7, 9, 1, 1, 1, 1, 1}));
    // Frame 2's disposal 3 restores what was under it before frame 3 paints.
    EXPECT_EQ(frame(3), (std::vector<int>{1, 1, 2, 2, 1, 9, 2, 2, 1, 1, 2, 2}));
    // Frame 3 has disposal 1 and stays, so only the bottom right pixel differs from the picture
    // before.
    EXPECT_EQ(frame(4), (std::vector<int>{1, 1, 2, 2, 1, 9, 2, 2, 1, 1, 2, 12}));
    CloseGifReader(r);
}

TEST(GifReader, RandomOrderEqualsSequentialInBothModes)
{
    ScratchDir dir;
    GifFixture f = DisposalAnim();
    // Twenty more frames of varied disposal, with a key frame at 10.
    for (int i = 0; i < 20; i++) {
        // Offsets of at most (2, 1) keep the 2 x 2 patch inside the 4 x 3 screen. The disposal
        // runs through 0 to 3, and every fifth patch makes pen 5 transparent, which is its two
        // pixels with x + y = 1.
        GifFrameFixture fr = Frame(i % 3, i % 2, 2, 2, [](int x, int y) { return 4 + x + y; });
        fr.minCodeSize = 4, fr.disposal = i % 4, fr.transparent = i % 5 == 0 ? 5 : -1;
        // This whole-screen frame is number 15 in the file, after the five of DisposalAnim. It is
        // a new fixture, so the code size must be set again and nothing remains of the patch's
        // disposal or transparency.
        if (i == 10) fr = Frame(0, 0, 4, 3, [](int x, int) { return 10 + x; }), fr.minCodeSize = 4;
        f.frames.push_back(fr);
    }
    for (uint32_t mode : {0u, (uint32_t)LV_IMGLOAD_PALETTE}) {
        OpenedGif g(dir, MakeGif(f));
        uint32_t flags = mode | LV_IMGLOAD_TRANSPEN | LV_IMGLOAD_COPYPALETTE | LV_GIF_KEEPFILE;
        int w, h, depth, count;
        lvGifReader *r = OpenGifReader(g.file, flags, &w, &h, &depth, &count);
        ASSERT_TRUE(r);
        ASSERT_EQ(count, 25);
        // Twelve pixels of one byte as pens or four bytes as words; the copies and comparisons
        // below work on raw bytes in both modes.
        size_t bytes = 12 * (mode ? 1 : 4);
        std::vector<Bytes> sequential;
        // Front to back, the reader can go on from the canvas it has. These pictures are the
        // reference for the jumps that follow.
        for (int n = 0; n < count; n++) {
            uint32_t *pal = nullptr;
            int d, p;
            uint8_t *px = ReadGifFrame(r, n, &pal, &d, &p);
            ASSERT_TRUE(px && pal) << n;
            sequential.emplace_back(px, px + bytes);
            FreeMemory(px);
            FreeMemory(pal);
        }
        // A fixed seed gives the same order of frames on each run, so a failing frame number can
        // be reproduced.
        std::mt19937 random(35);
        for (int i = 0; i < 100; i++) {
            int n = (int)(random() % count), d, p;
            // In word mode the odd rounds use the call that writes into the caller's rows and the
            // even ones the call that allocates. Both share one reader, so a seek through one must
            // leave a canvas the other can go on from.
            if (i % 2 && !mode) {
                // Written into rows of a wider picture: the same words, the padding untouched.
                const int row = w + 3;
                std::vector<uint32_t> rows((size_t)row * h, 0xDEADBEEF);
                ASSERT_TRUE(ReadGifFrameInto(r, n, rows.data(), row, &d, &p)) << n;
                Bytes got;
                for (int y = 0; y < h; y++) {
                    // Gathers the w * 4 picture bytes of each row without the three padding words,
                    // which gives the packed layout of sequential[n].
                    const uint8_t *at = (const uint8_t *)(rows.data() + (size_t)y * row);
                    got.insert(got.end(), at, at + w * 4);
                    for (int x = w; x < row; x++) EXPECT_EQ(rows[(size_t)y * row + x], 0xDEADBEEFu);
                }
                EXPECT_EQ(got, sequential[n]) << "frame " << n << " written into rows";
                continue;
            }
            uint8_t *px = ReadGifFrame(r, n, nullptr, &d, &p);
            ASSERT_TRUE(px);
            EXPECT_EQ(Bytes(px, px + bytes), sequential[n]) << "frame " << n << " mode " << mode;
            FreeMemory(px);
        }
        // Room for one word only, although the picture has 12 pixels: the refusal has to come
        // before anything is written.
        uint32_t word;
        if (mode) {
            EXPECT_FALSE(ReadGifFrameInto(r, 0, &word, w, nullptr, nullptr)) << "pens are not written as words";
        }
        CloseGifReader(r);
    }
}

TEST(GifReader, SeeksForwardAndRestartsAtKeyFrames)
{
    ScratchDir dir;
    GifFixture f;
    f.width = 4, f.height = 2;
    f.globalTable = Grey16();
    for (int i = 0; i < 16; i++) {
        // Key frames at 0 and 2 (whole screen, opaque); the rest are small patches.
        GifFrameFixture fr = (i == 0 || i == 2) ? Frame(0, 0, 4, 2, [](int, int) { return 1; })
                                                : Frame(i % 4, 0, 1, 1, [](int, int) { return 6; });
        fr.minCodeSize = 4;
        f.frames.push_back(fr);
    }
    OpenedGif g(dir, MakeGif(f));
    int w, h, depth, count;
    lvGifReader *r = OpenGifReader(g.file, LV_IMGLOAD_PALETTE | LV_GIF_KEEPFILE, &w, &h, &depth, &count);
    ASSERT_TRUE(r);
    struct Step {
        int frame;
        int64_t decodes;  // LZW decodes the read costs
    };
    // 3 after open: from key frame 2 (2 decodes); 10 after 3: 4..10 (7); 3 after 10:
    // key frame 2 again (2); 4 right after 3 (1); 1 has key frame 0 before it (2).
    for (Step s : {Step{3, 2}, Step{10, 7}, Step{3, 2}, Step{4, 1}, Step{1, 2}}) {
        // The count is taken as a difference, so decodes made by the open or by earlier steps do
        // not matter. The order of the steps does, because each cost depends on the frame read
        // before it.
        int64_t before = r->framesDecoded;
        int d, p;
        uint8_t *px = ReadGifFrame(r, s.frame, nullptr, &d, &p);
        ASSERT_TRUE(px);
        FreeMemory(px);
        EXPECT_EQ(r->framesDecoded - before, s.decodes) << "frame " << s.frame;
    }
    CloseGifReader(r);
}

TEST(GifReader, FiveThousandFramesOpen)
{
    ScratchDir dir;
    GifFixture f;
    f.width = 2, f.height = 1;
    f.globalTable = Grey16();
    for (int i = 0; i < 5000; i++) {
        GifFrameFixture fr = Frame(i % 2, 0, 1, 1, [](int, int) { return 3; });
        // The pen function cannot see i, so the single pen is set here. Delays run from 0 to 99,
        // which gives frame 4999 a delay of 99.
        fr.pens[0] = (uint8_t)(i % 16), fr.minCodeSize = 4, fr.delay = i % 100;
        f.frames.push_back(fr);
    }
    OpenedGif g(dir, MakeGif(f));
    int w, h, depth, count;
    lvGifReader *r = OpenGifReader(g.file, LV_IMGLOAD_PALETTE | LV_GIF_KEEPFILE, &w, &h, &depth, &count);
    ASSERT_TRUE(r);
    EXPECT_EQ(count, 5000);
    EXPECT_EQ(GetGifFrameDelay(r, 4999), 99);
    int d, p;
    uint8_t *px = ReadGifFrame(r, 4999, nullptr, &d, &p);
    ASSERT_TRUE(px);
    // Frames paint the left and right pixel in turn, so the last picture is made of two frames:
    // pen 6 from frame 4998 and pen 7 from frame 4999. Painting the last frame alone would not
    // give it.
    EXPECT_EQ(px[0], 4998 % 16);
    EXPECT_EQ(px[1], 4999 % 16);
    FreeMemory(px);
    CloseGifReader(r);
}

TEST(GifReader, TransparentPixelsKeepTheCanvasAndUnpaintedOnesHaveNoAlpha)
{
    ScratchDir dir;
    GifFixture f;
    f.width = 3, f.height = 1;
    f.globalTable = Grey16();
    GifFrameFixture a = Frame(0, 0, 2, 1, [](int x, int) { return x == 0 ? 4 : 8; });
    a.minCodeSize = 4;
    // Pen 15 is transparent here and pen 2 is not, so the left pixel must keep the 4 of the first
    // frame and the right one must change from 8 to 2. The third column lies outside both frames.
    GifFrameFixture b = Frame(0, 0, 2, 1, [](int x, int) { return x == 0 ? 15 : 2; });
    b.minCodeSize = 4, b.transparent = 15;
    f.frames = {a, b};
    OpenedGif g(dir, MakeGif(f));
    int w, h, depth, count, d, pen;
    lvGifReader *r = OpenGifReader(g.file, LV_IMGLOAD_TRANSPEN | LV_GIF_KEEPFILE, &w, &h, &depth, &count);
    ASSERT_TRUE(r);
    uint32_t *px = (uint32_t *)ReadGifFrame(r, 1, nullptr, &d, &pen);
    ASSERT_TRUE(px);
    EXPECT_EQ(px[0], 0xFF000000u | 4 * 0x111111u);  // kept from frame 0
    EXPECT_EQ(px[1], 0xFF000000u | 2 * 0x111111u);
    EXPECT_EQ(px[2] >> 24, 0u);                       // never painted
    // With words asked for, the reader hands back -2 here and not the index 15.
    EXPECT_EQ(pen, -2);
    FreeMemory(px);
    CloseGifReader(r);
}

TEST(GifReader, HostileRectanglesAndCodesFailCleanly)
{
    ScratchDir dir;
    struct Case {
        const char *name;
        int x, y, w, h;
        std::vector<int> codes;  // raw 5-bit codes for a 4-bit table (clear 16, end 17); empty: encoded
        int minCodeSize;
        int expect;
    };
    // With clear 16 and end 17, the first free entry is 18. After the code 1, entry 18 is just
    // being defined, so 25 and 19 have no meaning yet. Code 18 itself does: it is the previous
    // string plus that string's first pen, "1 1", and with the leading 1 it fills the three
    // pixels. The codes 16, 1, 2, 17 give two pens for four pixels.
    std::vector<Case> cases = {
        {"frame far outside the screen", 60000, 60000, 3, 2, {}, 4, 0},
        {"frame hanging over the right and bottom edges", 2, 1, 5, 4, {}, 4, 0},
        {"huge rectangle without the data for it", 0, 0, 65535, 65535, {}, 4, ERR_LOADPICTURE2},
        {"code beyond the next free entry", 0, 0, 2, 1, {16, 1, 25, 17}, 4, ERR_LOADPICTURE2},
        {"code one past the next free entry", 0, 0, 3, 1, {16, 1, 19, 17}, 4, ERR_LOADPICTURE2},
        {"first code after a clear is no root", 0, 0, 2, 1, {16, 18, 1, 17}, 4, ERR_LOADPICTURE2},
        {"end code before the rows are filled", 0, 0, 2, 2, {16, 1, 2, 17}, 4, ERR_LOADPICTURE2},
        {"code size 9", 0, 0, 1, 1, {}, 9, ERR_LOADPICTURE2},
        {"next free entry (KwKwK) is fine", 0, 0, 3, 1, {16, 1, 18, 17}, 4, 0},
    };
    for (const Case &c : cases) {
        GifFixture f;
        f.width = 4, f.height = 3;
        f.globalTable = Grey16();
        GifFrameFixture fr;
        fr.x = c.x, fr.y = c.y, fr.width = c.w, fr.height = c.h, fr.minCodeSize = c.minCodeSize;
        // Small rectangles get properly encoded pens of 6, so only their position is unusual. The
        // product needs 64 bits: 65535 * 65535 is 4,294,836,225, too much for an int.
        if (c.codes.empty() && (int64_t)c.w * c.h <= 64) {
            fr.pens.assign((size_t)c.w * c.h, 6);
            // A code size of 9 is too large for 8-bit pens, so the frame carries one raw code in
            // place of encoded pens.
            if (c.minCodeSize > 8) fr.rawCodes = {0}, fr.rawCodeWidth = 8;
        } else if (c.codes.empty()) {
            // Valid codes that end after two pens, for a rectangle of more than four thousand
            // million.
            fr.rawCodes = {16, 1, 1, 17}, fr.rawCodeWidth = 5;
        } else {
            fr.rawCodes = c.codes, fr.rawCodeWidth = 5;
        }
        f.frames = {fr};
        Still s = DecodeStill(dir, MakeGif(f), LV_IMGLOAD_PALETTE);
        EXPECT_EQ(s.code, c.expect) << c.name;
        // The open, which checks the codes without painting them, refuses the same files.
        OpenedGif g(dir, MakeGif(f), "opened.gif");
        int w, h, depth, count;
        lvGifReader *r = OpenGifReader(g.file, LV_IMGLOAD_PALETTE | LV_GIF_KEEPFILE, &w, &h, &depth, &count);
        EXPECT_EQ(r != nullptr, c.expect == 0) << c.name;
        CloseGifReader(r);
        if (c.expect == 0 && std::string(c.name).find("edges") != std::string::npos) {
            // The 5 x 4 frame at (2, 1) meets the 4 x 3 screen in columns 2 and 3 of rows 1 and 2.
            // The rest was painted by no frame and reads as pen 0.
            std::vector<uint32_t> want = {0, 0, 0, 0, 0, 0, 6, 6, 0, 0, 6, 6};
            EXPECT_EQ(s.words, want) << c.name;
        }
        if (std::string(c.name).find("KwKwK") != std::string::npos) {
            EXPECT_EQ(s.words[0], 1u);
            EXPECT_EQ(s.words[1], 1u);
            EXPECT_EQ(s.words[2], 1u);
        }
    }
    // Disposal 2 and 3 of an overhanging frame stay on the canvas.
    GifFixture f;
    f.width = 2, f.height = 2;
    f.globalTable = Grey16();
    // Only (1,1) of this frame is on the 2 x 2 screen. Saving and restoring it for disposal 3 must
    // use the clipped rectangle, as 40 x 40 pixels would run far past a canvas of four.
    GifFrameFixture a = Frame(1, 1, 40, 40, [](int, int) { return 5; });
    a.minCodeSize = 4, a.disposal = 3;
    // Covers the right column of the screen; its disposal 2 sets both pixels back to 0 before the
    // last frame paints.
    GifFrameFixture b = Frame(1, 0, 30, 30, [](int, int) { return 6; });
    b.minCodeSize = 4, b.disposal = 2;
    GifFrameFixture c = Frame(0, 0, 1, 1, [](int, int) { return 7; });
    c.minCodeSize = 4;
    f.frames = {a, b, c};
    OpenedGif g(dir, MakeGif(f));
    int w, h, depth, count, d, p;
    lvGifReader *r = OpenGifReader(g.file, LV_IMGLOAD_PALETTE | LV_GIF_KEEPFILE, &w, &h, &depth, &count);
    ASSERT_TRUE(r);
    EXPECT_EQ(count, 3);
    uint8_t *px = ReadGifFrame(r, 2, nullptr, &d, &p);
    ASSERT_TRUE(px);
    // The 7 is the last frame's. The zeros show that the 5 was undone by disposal 3 and both 6s by
    // disposal 2.
    EXPECT_EQ(Bytes(px, px + 4), (Bytes{7, 0, 0, 0}));
    FreeMemory(px);
    CloseGifReader(r);
}

TEST(GifReader, NotAGifAndTruncatedFiles)
{
    ScratchDir dir;
    // The version "88a" is neither 87a nor 89a, and the signature alone must be enough to refuse
    // the file.
    EXPECT_EQ(DecodeStill(dir, Bytes{'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0}, 0).code,
              ERR_LOADPICTURE2);
    GifFixture f;
    f.globalTable = Grey16();
    f.frames.push_back(Frame(0, 0, 8, 6, [](int x, int) { return x; }));
    f.frames[0].minCodeSize = 4;
    Bytes full = MakeGif(f);
    // Cuts inside the signature, right after the 13 bytes of header and screen descriptor, one
    // byte before the end of the 48-byte colour table (13 + 48 = 61), and 20 bytes before the end
    // of the file.
    for (size_t cut : {size_t(5), size_t(13), size_t(60), full.size() - 20})
        EXPECT_EQ(DecodeStill(dir, Bytes(full.begin(), full.begin() + cut), 0).code, ERR_LOADPICTURE2) << cut;
    // Without its trailer the picture is whole.
    EXPECT_EQ(DecodeStill(dir, Bytes(full.begin(), full.end() - 1), 0).code, 0);
    Still size = DecodeStill(dir, full, LV_IMGLOAD_SIZEONLY);
    EXPECT_EQ(size.code, 0);
    EXPECT_EQ(size.width, 8);
    EXPECT_EQ(size.depth, 4);
}

// A 35-byte GIF that declares a 16,384 x 16,384 frame or screen is refused before its
// canvas is allocated and filled, also under a 512 MB address-space ceiling; a small
// frame on a screen of a few hundred pixels square, whose data is all there, still loads.
TEST(GifReader, TinyFileDeclaringAHugePictureIsRefused)
{
    ScratchDir dir;
    auto make = [](int screen, int frame) {
        // Nineteen bytes: the signature, the screen size in little-endian order, the flag 0x80 for
        // a global table of two entries, then black and white.
        Bytes b = {'G', 'I', 'F', '8', '9', 'a', (uint8_t)screen, (uint8_t)(screen >> 8), (uint8_t)screen,
                   (uint8_t)(screen >> 8), 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
        // Sixteen bytes. At code size 2 the codes are 3 bits wide, lowest bits first: clear 4, pen
        // 0 and end 5 make 4 + (0 << 3) + (5 << 6) = 0x144, stored as 0x44, 0x01. The data thus
        // holds one pixel, whatever the frame size claims.
        Bytes d = {',', 0, 0, 0, 0, (uint8_t)frame, (uint8_t)(frame >> 8), (uint8_t)frame, (uint8_t)(frame >> 8), 0,
                   2, 2, 0x44, 0x01, 0, ';'};  // clear, pen 0, end
        return b + d;
    };
    struct Case {
        const char *name;
        Bytes file;
        int code;
    };
    // As 32-bit words the 16384 square canvas takes 1 GB, more than the ceiling allows. The 4000
    // square one takes 64 MB and would fit, so there the growth limit below has to show that it
    // was not filled. The 600 square one needs about 1.4 MB and stays under both.
    std::vector<Case> cases = {
        {"16384 square frame in 35 bytes", make(16384, 16384), ERR_LOADPICTURE2},
        {"4000 square frame in 35 bytes", make(4000, 4000), ERR_LOADPICTURE2},
        {"1 pixel frame on a 600 square screen", make(600, 1), 0},
        {"1 pixel frame on a 16384 square screen", make(16384, 1), ERR_LOADPICTURE2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.file.size(), 35u);
        EXPECT_EQ(DecodeStill(dir, c.file, 0).code, c.code) << c.name;
#ifndef LV_SANITIZED
        int code = -1;
        long grownKb = 0;
        auto load = [&] { return DecodeStill(dir, c.file, 0).code; };
        // The load runs in a forked child, so the ceiling does not touch this process. Here 512 MB
        // is the limit for the child's whole address space, not for what it adds, and 20 seconds
        // is its time limit.
        ASSERT_TRUE(RunUnderAddressLimit(512u << 20, true, 20, load, &code, &grownKb)) << c.name;
        EXPECT_EQ(code, c.code) << c.name << " under 512 MB";
        // The limit is 8192 KB. The growth is that of the peak, so a canvas that was filled and
        // freed again would still count.
        EXPECT_LT(grownKb, 8 << 10) << c.name << ": no canvas was filled";
#endif
    }
}

// ============================================================================
// Writer
// ============================================================================

struct PenPlane {
    lvBitMapHandle *handle;
    PenPlane(int w, int h, const std::vector<uint8_t> &pens)
    {
        // One byte per pixel. The handle belongs to this struct, so it must outlive the
        // WriteGifFrame calls that use it.
        handle = AllocChunkyBitmap(w, h, 1);
        uint8_t *pixels;
        int rowBytes;
        uintptr_t token = GetPlanePixels(handle, &pixels, &rowBytes, 1);
        // The pens are packed at w per row while the bitmap has its own row length, so the rows
        // are copied one by one; a single copy would shear the picture wherever rowBytes differs
        // from w.
        for (int y = 0; y < h; y++) std::memcpy(pixels + y * rowBytes, &pens[(size_t)y * w], (size_t)w);
        // The access is given back before the writer gets the handle.
        ReleasePlanePixels(token);
    }
    ~PenPlane() { FreeBitmapHandle(handle); }
};

// giflib's view of a file: every frame's rectangle, pens and colour table.
struct Slurped {
    int error = 0;
    std::vector<SavedImage> frames;
    GifFileType *gif = nullptr;
    explicit Slurped(const std::string &path)
    {
        gif = DGifOpenFileName(path.c_str(), &error);
        // The error stays 0 only when both the open and the read succeed. The gif pointer is null
        // after a failed open, which is why the tests assert on error before they use it.
        if (gif && DGifSlurp(gif) != GIF_OK) error = gif->Error;
    }
    ~Slurped()
    {
        // Closing also frees the saved images, so nothing taken from gif may be used after this
        // object is gone.
        int e;
        if (gif) DGifCloseFile(gif, &e);
    }
};

TEST(GifWriter, TwoColourStillLayout)
{
    ScratchDir dir;
    std::string path = dir.File("two.gif");
    std::vector<uint8_t> pens = {0, 1, 1, 0, 1, 0};
    PenPlane plane(3, 2, pens);
    uint32_t palette[256] = {0x000000, 0xFFFFFF};
    lvGifWriter *w = nullptr;
    ASSERT_EQ(OpenGifWriter(path.c_str(), nullptr, nullptr, 3, 2, &w), 0);
    ASSERT_EQ(WriteGifFrame(w, plane.handle, 1234, palette, 1, -1, 0, 0), 0);
    ASSERT_EQ(CloseGifWriter(w), 0);
    Bytes b = ReadBytes(path);
    // The parts checked below: 13 bytes of header and screen descriptor, 768 of global table, 8 of
    // control extension, 19 of NETSCAPE block, 10 of image descriptor, 6 of local table, then the
    // code size and the trailer. It also keeps the fixed offsets inside the buffer.
    ASSERT_GT(b.size(), 13u + 768 + 8 + 19 + 10 + 6 + 2);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), (Bytes{'G', 'I', 'F', '8', '9', 'a'}));
    // The top bit announces a global table and the low three bits, 7, give it 2^8 = 256 entries,
    // hence the 768 bytes skipped below.
    EXPECT_EQ(b[10], 0xF7);
    EXPECT_EQ(std::strlen(kGifWriterSignature), 46u);
    // The text starts the global table's bytes, and 47 counts its terminating zero. The picture's
    // real colours are in the frame's local table.
    EXPECT_EQ(std::memcmp(&b[13], kGifWriterSignature, 47), 0);
    size_t at = 13 + 768;
    // The flags hold disposal 1 in bits 2 to 4, and bit 0 is clear, so the index byte 1 makes
    // nothing transparent. The delay is in hundredths of a second with the low byte first: 1234
    // becomes 123 and the remainder is dropped.
    EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 8), (Bytes{0x21, 0xF9, 4, 1 << 2, 123, 0, 1, 0}));
    at += 8;
    EXPECT_EQ(b[at + 3], 'N');  // the NETSCAPE block follows the first control extension
    at += 19;
    EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 10), (Bytes{0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0x80}));
    at += 10;
    EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 6), (Bytes{0, 0, 0, 255, 255, 255}));  // 2 entries
    // One bit would do for two colours, but 2 is the smallest code size a GIF can have.
    EXPECT_EQ(b[at + 6], 2);  // LZW minimum code size
    EXPECT_EQ(b.back(), 0x3B);

    Slurped s(path);
    ASSERT_EQ(s.error, 0);
    ASSERT_EQ(s.gif->ImageCount, 1);
    EXPECT_EQ(Bytes(s.gif->SavedImages[0].RasterBits, s.gif->SavedImages[0].RasterBits + 6), pens);

    // A plane smaller than the screen is refused, not read past its end.
    PenPlane small(2, 2, {0, 1, 1, 0});
    ASSERT_EQ(OpenGifWriter(dir.File("small.gif").c_str(), nullptr, nullptr, 3, 2, &w), 0);
    EXPECT_EQ(WriteGifFrame(w, small.handle, 0, palette, 1, -1, 0, 0), ERR_WRONGUSAGE);
    EXPECT_EQ(CloseGifWriter(w), 0);
}

TEST(GifWriter, AnimFramesDecodeByGiflibAndOurReader)
{
    ScratchDir dir;
    std::string path = dir.File("anim.gif");
    const int W = 37, H = 23;
    lvGifWriter *w = nullptr;
    ASSERT_EQ(OpenGifWriter(path.c_str(), nullptr, nullptr, W, H, &w), 0);
    std::vector<std::vector<uint8_t>> written;
    std::vector<uint32_t> palette(256);
    for (int i = 0; i < 256; i++) palette[i] = (uint32_t)i * 0x010203u & 0xFFFFFF;
    std::mt19937 random(7);
    std::vector<uint8_t> pens(W * H);
    for (int n = 0; n < 6; n++) {
        // The first picture is noise in pens 0 to 199. Later ones change at most 30 of the 851
        // pixels, to any pen, so most of the picture stays as it was.
        if (n == 0)
            for (auto &p : pens) p = (uint8_t)(random() % 200);
        else if (n != 3)  // frame 3 repeats frame 2
            for (int k = 0; k < 30; k++) pens[random() % pens.size()] = (uint8_t)(random() % 256);
        written.push_back(pens);
        PenPlane plane(W, H, pens);
        ASSERT_EQ(WriteGifFrame(w, plane.handle, 40, palette.data(), 8, -1, 1, 1), 0) << n;
    }
    ASSERT_EQ(CloseGifWriter(w), 0);

    Bytes b = ReadBytes(path);
    int netscape = 0;
    // Searches the raw bytes: the loop block must appear once for the whole file, not once per
    // frame.
    for (size_t i = 0; i + 11 < b.size(); i++) netscape += std::memcmp(&b[i], "NETSCAPE2.0", 11) == 0;
    EXPECT_EQ(netscape, 1);

    // giflib: compose the rectangles with their transparency onto a canvas.
    Slurped s(path);
    ASSERT_EQ(s.error, 0);
    ASSERT_EQ(s.gif->ImageCount, 6);
    // The canvas carries over from frame to frame and no disposal is applied, so the comparison
    // holds only if the writer's frames leave the picture standing for the next one to build on.
    std::vector<uint8_t> canvas(W * H, 0);
    for (int n = 0; n < 6; n++) {
        SavedImage &img = s.gif->SavedImages[n];
        GraphicsControlBlock gcb;
        DGifSavedExtensionToGCB(s.gif, n, &gcb);
        // The delay of 40 given to the writer is 4 hundredths of a second in the file.
        EXPECT_EQ(gcb.DelayTime, 4);
        const GifImageDesc &d = img.ImageDesc;
        if (n == 3) {
            EXPECT_EQ(d.Width, 2);  // unchanged frame: a 2 x 1 transparent rectangle
            EXPECT_EQ(d.Height, 1);
            EXPECT_EQ(img.RasterBits[0], gcb.TransparentColor);
            EXPECT_EQ(img.RasterBits[1], gcb.TransparentColor);
        }
        for (int y = 0; y < d.Height; y++)
            for (int x = 0; x < d.Width; x++) {
                int pen = img.RasterBits[y * d.Width + x];
                // A transparent pixel means "as before". Frame rectangles may be smaller than the
                // picture, hence the offset by Top and Left.
                if (pen != gcb.TransparentColor) canvas[(d.Top + y) * W + d.Left + x] = (uint8_t)pen;
            }
        EXPECT_EQ(canvas, written[n]) << "frame " << n;
    }

    OpenedGif g(dir, ReadBytes(path), "again.gif");
    int rw, rh, depth, count, dd, p;
    lvGifReader *r = OpenGifReader(g.file, LV_IMGLOAD_PALETTE | LV_GIF_KEEPFILE, &rw, &rh, &depth, &count);
    ASSERT_TRUE(r);
    ASSERT_EQ(count, 6);
    // Backwards, the canvas in hand is one frame too far at each step after the first, so the
    // reader has to build the picture again from an earlier point.
    for (int n = 5; n >= 0; n--) {
        uint8_t *px = ReadGifFrame(r, n, nullptr, &dd, &p);
        ASSERT_TRUE(px);
        EXPECT_EQ(std::vector<uint8_t>(px, px + W * H), written[n]) << n;
        FreeMemory(px);
    }
    CloseGifReader(r);
}

TEST(GifWriter, LongRunsCrossTheTableLimit)
{
    // Enough varied pixels to fill the 4096-entry table several times over.
    ScratchDir dir;
    std::string path = dir.File("big.gif");
    const int W = 300, H = 200;
    std::vector<uint8_t> pens(W * H);
    std::mt19937 random(1);
    // Runs of 13 equal pens, broken by a random pen at every seventh pixel, give both long strings
    // and a steady supply of new table entries.
    for (size_t i = 0; i < pens.size(); i++) pens[i] = (uint8_t)(i % 7 == 0 ? random() % 256 : (i / 13) % 256);
    PenPlane plane(W, H, pens);
    // All colours are the same, which does no harm, as only pen numbers are compared.
    std::vector<uint32_t> palette(256, 0x123456);
    lvGifWriter *w = nullptr;
    ASSERT_EQ(OpenGifWriter(path.c_str(), nullptr, nullptr, W, H, &w), 0);
    ASSERT_EQ(WriteGifFrame(w, plane.handle, 0, palette.data(), 8, 3, 0, 0), 0);
    ASSERT_EQ(CloseGifWriter(w), 0);
    Slurped s(path);
    ASSERT_EQ(s.error, 0);
    EXPECT_EQ(std::vector<uint8_t>(s.gif->SavedImages[0].RasterBits, s.gif->SavedImages[0].RasterBits + W * H),
              pens);
    GraphicsControlBlock gcb;
    DGifSavedExtensionToGCB(s.gif, 0, &gcb);
    // The transparent pen 3 passed to the writer must come back as it was, and it brings disposal
    // 2 with it; the still written without one above has disposal 1.
    EXPECT_EQ(gcb.TransparentColor, 3);
    EXPECT_EQ(gcb.DisposalMode, 2);
}

// The LZW data of a file's first image: minimum code size and the sub-blocks' bytes joined.
struct LzwData {
    // Stays -1 when no image descriptor is found where the extensions end.
    int minSize = -1;
    std::vector<uint8_t> bytes;
};

LzwData FirstImageLzw(const Bytes &file)
{
    LzwData d;
    // A table has 2^(n+1) entries of 3 bytes, n being the low three flag bits: the writer's 0xF7
    // gives 3 << 8 = 768, so the first block is at 781.
    size_t at = 13 + (file[10] & 0x80 ? 3u << ((file[10] & 7) + 1) : 0);
    while (at < file.size() && file[at] == 0x21) {  // extensions
        // Past the introducer and the label. What follows is a chain of sub-blocks, each led by
        // its length, until a length of 0; the step after the inner loop skips that zero.
        at += 2;
        while (at < file.size() && file[at]) at += file[at] + 1;
        at++;
    }
    if (at + 10 > file.size() || file[at] != 0x2C) return d;
    uint8_t flags = file[at + 9];
    at += 10 + (flags & 0x80 ? 3u << ((flags & 7) + 1) : 0);
    d.minSize = file[at++];
    while (at < file.size() && file[at]) {
        // The length bytes are left out, because codes run on across sub-block borders and the
        // plain encoder's output has no such borders.
        d.bytes.insert(d.bytes.end(), file.begin() + at + 1, file.begin() + at + 1 + file[at]);
        at += file[at] + 1;
    }
    return d;
}

// A plain GIF LZW encoder over a map: a clear code first, a clear code after the code
// that would have been the 4097th entry, the code width raised once an entry needs it.
std::vector<uint8_t> PlainLzw(const std::vector<uint8_t> &pens, int minSize)
{
    // Needs at least one pen, as the first one is taken as the prefix before the loop. The result
    // is the bare code stream, without the code size byte or sub-block lengths, to be compared
    // with LzwData::bytes.
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    // Packs codes from the lowest bit up. Fewer than 8 bits remain between calls and a code has at
    // most 12, so 32 bits are ample.
    auto put = [&](int code, int width) {
        bits |= (uint32_t)code << count, count += width;
        for (; count >= 8; count -= 8, bits >>= 8) out.push_back((uint8_t)bits);
    };
    const int clear = 1 << minSize;
    // The end code is clear + 1, so free entries begin at clear + 2. For code size 2 that is clear
    // 4, end 5, first entry 6 and codes of 3 bits.
    int width = minSize + 1, next = clear + 2;
    std::map<std::pair<int, int>, int> table;
    put(clear, width);
    int prefix = pens[0];
    for (size_t i = 1; i < pens.size(); i++) {
        auto found = table.find({prefix, pens[i]});
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        put(prefix, width);
        if (next < 4096) {
            table[{prefix, pens[i]}] = next++;
            // The width grows when the entry just added no longer fits, not when the table reaches
            // the power of two. For code size 2, adding entry 7 makes next 8 and keeps 3 bits;
            // adding entry 8 makes next 9 and moves to 4. A decoder is one entry behind and
            // switches at the same code.
            if (next > 1 << width && width < 12) width++;
        } else {
            // Written at the old width, since the decoder changes back only after it has read the
            // clear code. The pen that did not fit has not been written yet and becomes the prefix
            // of the new table.
            put(clear, width);
            table.clear();
            width = minSize + 1, next = clear + 2;
        }
        prefix = pens[i];
    }
    put(prefix, width);
    // The encoder adds no entry after the last string, but a decoder reading that code does. If
    // this brings its table to the power of two, it expects the end code one bit wider.
    if (next == 1 << width && width < 12) width++;
    put(clear + 1, width);
    // The last incomplete byte, with zeros in its upper bits.
    if (count > 0) out.push_back((uint8_t)bits);
    return out;
}

// The writer's codes are those of the plain encoder, bit for bit, for pictures that fill
// the table many times over, at every depth; and our reader gives the pens back, also for
// frames a pixel or a few wide, where one code's string covers many rows.
TEST(GifWriter, CodesMatchAPlainEncoderAndReadBack)
{
    ScratchDir dir;
    struct Case {
        const char *name;
        int width, height, depth;
        int (*pen)(int i, uint32_t noise);
    } cases[] = {
        {"noise", 97, 83, 8, [](int, uint32_t n) { return (int)(n & 255); }},
        {"bands with noise", 320, 120, 8, [](int i, uint32_t n) { return (int)((i / 5 + (n & 3)) & 255); }},
        {"one pen", 200, 150, 8, [](int, uint32_t) { return 7; }},
        {"two pens", 64, 64, 1, [](int, uint32_t n) { return (int)(n & 1); }},
        {"four pens, runs", 129, 31, 2, [](int i, uint32_t) { return i / 37 % 4; }},
        {"sixteen pens", 50, 200, 4, [](int i, uint32_t n) { return (int)((i / 3 ^ n) & 15); }},
        {"one pixel wide", 1, 3000, 8, [](int i, uint32_t) { return i / 700; }},
        {"three wide, one pen", 3, 2500, 8, [](int, uint32_t) { return 200; }},
        {"two wide, slow ramp", 2, 4000, 8, [](int i, uint32_t) { return i / 1500 % 256; }},
    };
    std::vector<uint32_t> palette(256);
    for (int i = 0; i < 256; i++) palette[i] = (uint32_t)i * 0x010101u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded anew for each case, so a case added or removed leaves the pictures of the others
        // alone.
        std::mt19937 random(5);
        std::vector<uint8_t> pens((size_t)c.width * c.height);
        for (size_t i = 0; i < pens.size(); i++) pens[i] = (uint8_t)c.pen((int)i, random());
        std::string path = dir.File("codes.gif");
        PenPlane plane(c.width, c.height, pens);
        lvGifWriter *w = nullptr;
        ASSERT_EQ(OpenGifWriter(path.c_str(), nullptr, nullptr, c.width, c.height, &w), 0);
        ASSERT_EQ(WriteGifFrame(w, plane.handle, 0, palette.data(), c.depth, -1, 0, 0), 0);
        ASSERT_EQ(CloseGifWriter(w), 0);
        Bytes file = ReadBytes(path);
        LzwData lzw = FirstImageLzw(file);
        // One-bit pictures are written with code size 2 too, the smallest GIF has.
        int minSize = std::max(c.depth, 2);
        ASSERT_EQ(lzw.minSize, minSize);
        EXPECT_TRUE(lzw.bytes == PlainLzw(pens, minSize));
        Still still = DecodeStill(dir, file, LV_IMGLOAD_PALETTE);
        ASSERT_EQ(still.code, 0);
        EXPECT_TRUE(std::vector<uint32_t>(pens.begin(), pens.end()) == still.words);
        Still argb = DecodeStill(dir, file, 0);
        ASSERT_EQ(argb.code, 0);
        ASSERT_EQ(argb.words.size(), pens.size());
        // Counting gives one failure line instead of up to 38,400, the pixel count of the largest
        // case.
        size_t wrong = 0;
        for (size_t i = 0; i < pens.size(); i++) wrong += argb.words[i] != (0xFF000000u | palette[pens[i]]);
        EXPECT_EQ(wrong, 0u);
    }
}

// The open checks every frame's codes without painting them, and must fail exactly where
// painting them would. Files of the writer (whose codes grow to 12 bits and reset the
// full table) damaged at random in their last frame, bytes overwritten or the file cut:
// every open that succeeds is followed by reads of every frame that succeed, in both
// pixel modes, and both outcomes occur.
TEST(GifReader, OpenChecksEveryFrameAsItsDecodeWould)
{
    ScratchDir dir;
    const int W = 96, H = 64;
    std::vector<uint32_t> palette(256);
    for (int i = 0; i < 256; i++) palette[i] = (uint32_t)i * 0x010305u & 0xFFFFFF;
    // The seed is fixed inside, so files of different lengths begin with the same frames. The
    // offset computed below depends on that: write(2) without its trailer must be the start of
    // write(3).
    auto write = [&](int frames) {
        std::string path = dir.File("written.gif");
        std::mt19937 random(11);
        lvGifWriter *w = nullptr;
        EXPECT_EQ(OpenGifWriter(path.c_str(), nullptr, nullptr, W, H, &w), 0);
        for (int n = 0; n < frames; n++) {
            std::vector<uint8_t> pens(W * H);
            // Every third pixel is random, which fills the code table quickly; the others follow a
            // pattern that shifts with the frame number, so that the frames differ.
            for (int i = 0; i < W * H; i++) pens[i] = (uint8_t)(i % 3 ? (i % W / 4 + i / W + n) % 5 : random() % 256);
            PenPlane plane(W, H, pens);
            EXPECT_EQ(WriteGifFrame(w, plane.handle, 40, palette.data(), 8, -1, 0, 1), 0);
        }
        EXPECT_EQ(CloseGifWriter(w), 0);
        return ReadBytes(path);
    };
    const Bytes whole = write(3);
    // The two-frame file less its trailer byte ends where the last frame begins; then come its
    // control extension (8), image descriptor (10) and 256-colour local table (768).
    const size_t data = write(2).size() - 1 + 8 + 10 + 768;  // frame 2's code size byte
    ASSERT_GT(whole.size(), data + 2000);
    std::mt19937 random(5);
    int opened = 0, refused = 0;
    for (int k = 0; k < 300; k++) {
        Bytes b = whole;
        // An offset from the code size byte up to the byte before the trailer. The first two
        // frames and the last frame's headers and colours stay whole, so a refusal can only come
        // from the last frame's data.
        auto at = [&] { return data + random() % (whole.size() - 1 - data); };
        // Every fourth variant is cut short; the others have one to three bytes overwritten, with
        // a random value that may happen to be the old one.
        if (k % 4 == 0) b.resize(at());
        else
            for (int n = 1 + k % 3; n > 0; n--) b[at()] = (uint8_t)random();
        OpenedGif g(dir, b);
        bool opens[2];
        for (int mode = 0; mode < 2; mode++) {
            // Both modes open the same handle, so the position left by the first open has to be
            // put back before the second.
            SeekVFile(g.file, 0, 1);
            int w, h, depth, count = 0;
            uint32_t flags = (mode ? LV_IMGLOAD_PALETTE : 0) | LV_GIF_KEEPFILE;
            lvGifReader *r = OpenGifReader(g.file, flags, &w, &h, &depth, &count);
            opens[mode] = r != nullptr;
            if (!r) continue;
            // A damaged last frame may not simply be left off: the open either reports all three
            // frames or fails.
            EXPECT_EQ(count, 3) << k;
            // The damaged frame is read first and again at the end, after going back to the start,
            // so it is decoded both by a direct seek and in sequence.
            for (int frame : {2, 0, 1, 2}) {
                int d, p;
                uint8_t *px = ReadGifFrame(r, frame, nullptr, &d, &p);
                EXPECT_TRUE(px) << "variant " << k << " mode " << mode << " frame " << frame;
                FreeMemory(px);
            }
            CloseGifReader(r);
        }
        // Whether a file is accepted must depend on its codes, not on the pixel format asked for.
        EXPECT_EQ(opens[0], opens[1]) << k;
        (opens[0] ? opened : refused)++;
    }
    // Without both counts the test could pass by refusing everything, or by damage that never
    // matters.
    EXPECT_GT(opened, 10);
    EXPECT_GT(refused, 10);

    // A later frame's own colour table leaves the still's depth that of frame 0 (here the
    // screen's); a cut in that frame fails the picture and its palette alone.
    GifFixture f;
    f.width = 4, f.height = 2;
    f.globalTable = Grey16();
    // The copy is made before the code size is set, so the second frame needs its own, given
    // below.
    GifFrameFixture first = Frame(0, 0, 4, 2, [](int, int) { return 3; }), second = first;
    first.minCodeSize = 4;
    // Two colours would mean a depth of 1, so the depth of 4 checked below cannot have come from
    // this frame.
    second.pens.assign(8, 1), second.localTable = {0x000000, 0xFFFFFF}, second.minCodeSize = 2;
    f.frames = {first, second};
    const Bytes two = MakeGif(f);
    Still s = DecodeStill(dir, two, LV_IMGLOAD_PALETTE);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.depth, 4);
    ASSERT_EQ(s.words.size(), 8u);
    EXPECT_EQ(s.words[0], 3u);
    // Drops the trailer and reaches into the second frame's data. The still needs only frame 0,
    // which is whole, yet the load has to fail.
    const Bytes cut(two.begin(), two.end() - 3);
    EXPECT_EQ(DecodeStill(dir, cut, LV_IMGLOAD_PALETTE).code, ERR_LOADPICTURE2);
    EXPECT_EQ(DecodeStill(dir, cut, LV_IMGLOAD_PALETTEONLY).code, ERR_LOADPICTURE2);
}

TEST(GifWriter, FullDiskIsReported)
{
    std::vector<uint8_t> pens(64 * 64, 1);
    PenPlane plane(64, 64, pens);
    uint32_t palette[256] = {};
    lvGifWriter *w = nullptr;
    // On Linux /dev/full can be opened, but writing to it fails as on a full disk, so the open is
    // expected to succeed.
    ASSERT_EQ(OpenGifWriter("/dev/full", nullptr, nullptr, 64, 64, &w), 0);
    int frame = WriteGifFrame(w, plane.handle, 0, palette, 2, -1, 0, 0);
    int close = CloseGifWriter(w);
    // Buffered output may hold the small frame back until the close, so the error can surface in
    // either call.
    EXPECT_TRUE(frame == ERR_WRITE || close == ERR_WRITE || close == ERR_CLOSEFILE) << frame << " " << close;
    // Whichever call meets the error first, the close must report failure, so a caller that checks
    // only the close still learns that the file is incomplete.
    EXPECT_NE(close, 0);
}

}  // namespace
