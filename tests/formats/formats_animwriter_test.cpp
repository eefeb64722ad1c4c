// formats_animwriter_test.cpp - the anim writer: frames from RGB and palette bitmaps into
// GIF (whole frames or difference rectangles), IFF ANIM and MJPEG AVI, read back through
// anim handles; the cases that write nothing or refuse a frame.
#include "formats/lvanim.h"
#include "formats/lvanimwriter.h"
#include "raster/lvbitmap.h"
#include "raster/lvimage.h"
#include "base/lverrors.h"
#include "tests/formats/formats_fixtures.h"
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Writes short animations through the anim writer, then checks both the files and the frames that
// anim handles read back from them. RgbSet and PenPlane turn generated pixels into the bitmap
// handles AppendAnimFrame takes and free them at the end of their scope. Scene makes the expected
// picture for a frame number, so the same call serves for writing and for comparing. GifRectangles
// parses a GIF on its own and shows how much of the picture a frame stores. The calls run in the
// order begin, append, finish, and a file is opened for reading after the finish.
struct RgbSet {
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
    RgbSet(const std::vector<uint32_t> &argb, int w, int h, int64_t key = -1)
    {
        EXPECT_EQ(BitmapFromArgb(argb.data(), key, w, h, w, 0, key >= 0 ? ARGBF_TRANSPARENCY : 0, nullptr, &rgb,
                                 &mask, &alpha),
                  0);
    }
    ~RgbSet() { FreeBitmapHandle(rgb), FreeBitmapHandle(mask), FreeBitmapHandle(alpha); }
};

// Owns a w x h bitmap filled with a single pen, for frames given as pens plus a palette. The
// handle lives until the end of the scope, so it must outlast the AppendAnimFrame calls that use
// it.
struct PenPlane {
    lvBitMapHandle *handle;
    PenPlane(int w, int h, uint8_t pen)
    {
        handle = AllocChunkyBitmap(w, h, 1);
        uint8_t *pixels;
        int rowBytes;
        uintptr_t token = GetPlanePixels(handle, &pixels, &rowBytes, 1);
        // Fills row by row because rowBytes is the distance between rows and may be larger than w.
        for (int y = 0; y < h; y++) std::memset(pixels + y * rowBytes, pen, (size_t)w);
        ReleasePlanePixels(token);
    }
    ~PenPlane() { FreeBitmapHandle(handle); }
};

// Four colours, a square moving one step a frame.
std::vector<uint32_t> Scene(int w, int h, int frame)
{
    // Background everywhere, then a 4 x 4 square in rows 2 to 5 that starts at column frame. From
    // frame 0 to frame 1 just columns 0 and 4 of those rows change, so a 5 x 4 rectangle covers
    // the difference: 20 pixels of 128.
    std::vector<uint32_t> p((size_t)w * h, 0x102030);
    for (int y = 2; y < 6; y++)
        for (int x = frame; x < frame + 4 && x < w; x++) p[(size_t)y * w + x] = 0xE0C040;
    // Brings the colours to four. Pixel 1 is the black one that the masked GIF case uses as its
    // transparent colour.
    p[0] = 0xFFFFFF, p[1] = 0x000000;
    return p;
}

// The sizes of every image descriptor of a GIF file.
std::vector<std::pair<int, int>> GifRectangles(const Bytes &b)
{
    std::vector<std::pair<int, int>> out;
    // The 6-byte signature and the 7-byte screen descriptor come first; byte 10 is that
    // descriptor's flag byte.
    size_t at = 13;
    // Bit 7 announces a global colour table and the low three bits give its size: a value of 1
    // means 3 << 2 = 12 bytes, four colours.
    if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
    // Data comes in sub-blocks, a length byte and that many bytes, ended by a zero length. The
    // last step moves past that zero.
    auto skipBlocks = [&] {
        while (at < b.size() && b[at]) at += b[at] + 1u;
        at++;
    };
    while (at < b.size() && b[at] != 0x3B) {
        if (b[at] == 0x21) {
            // Skips the introducer and the label; what follows an extension label is a chain of
            // sub-blocks.
            at += 2;
            skipBlocks();
        } else if (b[at] == 0x2C) {
            // Width and height are little-endian 16-bit values after the left and top positions.
            // The local colour table, if flagged, follows the 10-byte descriptor.
            out.push_back({b[at + 5] | b[at + 6] << 8, b[at + 7] | b[at + 8] << 8});
            uint8_t flags = b[at + 9];
            at += 10;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            at++;  // LZW minimum code size
            skipBlocks();
        } else {
            ADD_FAILURE() << "unexpected block " << (int)b[at];
            break;
        }
    }
    return out;
}

TEST(AnimWriter, GifFramesWholeOrAsDifferences)
{
    ScratchDir dir;
    const int W = 16, H = 8;
    // A mask changes what the writer stores: without one the later frames shrink to rectangles,
    // with one they keep the full size.
    for (bool masked : {false, true}) {
        lvAnimWriter *w = nullptr;
        std::string path = dir.File(masked ? "m.gif" : "o.gif");
        ASSERT_EQ(BeginAnimWriter(path.c_str(), nullptr, nullptr, ANMFMT_GIF, W, H, 90, 25, &w), 0);
        for (int f = 0; f < 4; f++) {
            RgbSet set(Scene(W, H, f), W, H, masked ? 0x000000 : -1);
            ASSERT_EQ(AppendAnimFrame(w, set.rgb, set.mask, set.alpha, nullptr, nullptr, 0, 3, -1, 100, 0, -1, 1), 0)
                << f;
        }
        EXPECT_EQ(GetAnimWriterFrameCount(w), 4);
        ASSERT_EQ(FinishAnimWriter(w), 0);
        auto rects = GifRectangles(ReadBytes(path));
        ASSERT_EQ(rects.size(), 4u);
        EXPECT_EQ(rects[0], std::make_pair(W, H));
        for (size_t i = 1; i < rects.size(); i++) {
            if (masked) EXPECT_EQ(rects[i], std::make_pair(W, H)) << "with a mask: whole frames";
            else EXPECT_LT(rects[i].first * rects[i].second, W * H) << "frame " << i << " is a difference";
        }
        // Whatever the writing, the frames read back as the scene.
        lvAnimHandle *h = nullptr;
        int frames = 0;
        ASSERT_EQ(OpenAnimHandle(path.c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &h, nullptr, nullptr, &frames,
                                 nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(frames, 4);
        // Goes to frame 3 first and then back to 1, so the second fetch can't simply build on the
        // picture shown last. A difference frame also needs the frames before it.
        for (int f : {3, 1}) {
            uint32_t *pal = nullptr;
            int depth, pen;
            uint32_t *px = (uint32_t *)FetchAnimFrame(h, f, nullptr, &pal, &depth, &pen, nullptr);
            ASSERT_TRUE(px);
            auto want = Scene(W, H, f);
            // Starts at pixel 2 because pixel 1 is transparent in the masked case; the top byte is
            // masked off so that the RGB values alone count.
            for (size_t i = 2; i < want.size(); i++) ASSERT_EQ(px[i] & 0xFFFFFF, want[i]) << f << " " << i;
            FreeAnimFrame(h, px);
            // The palette pointer is freed separately from the frame.
            FreeMemory(pal);
        }
        EXPECT_EQ(GetAnimFrameDelay(h, 2), 100);
        ReleaseAnimHandle(h);
    }
}

TEST(AnimWriter, IffAnimFromPaletteAndRgbFrames)
{
    ScratchDir dir;
    const int W = 16, H = 8;
    lvAnimWriter *w = nullptr;
    ASSERT_EQ(BeginAnimWriter(dir.File("a.anim").c_str(), nullptr, nullptr, ANMFMT_IFF, W, H, 90, 25, &w), 0);
    uint32_t pal[4] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    // Frames of one pen each make the check simple: the second frame must read back as pen 2,
    // which the palette maps to 0x00FF00.
    PenPlane one(W, H, 1), two(W, H, 2);
    ASSERT_EQ(AppendAnimFrame(w, nullptr, nullptr, nullptr, one.handle, pal, 2, 0, -1, 1000, 0, -1, 0), 0);
    ASSERT_EQ(AppendAnimFrame(w, nullptr, nullptr, nullptr, two.handle, pal, 2, 0, -1, 1000, 0, -1, 0), 0);
    EXPECT_EQ(AppendAnimFrame(w, nullptr, nullptr, nullptr, two.handle, pal, 3, 0, -1, 1000, 0, -1, 0), ERR_WRONGUSAGE)
        << "the first frame fixed the depth";
    // An RGB frame joins the palette frames. Its four colours fit the two-bit depth that the first
    // frame set.
    RgbSet set(Scene(W, H, 0), W, H);
    ASSERT_EQ(AppendAnimFrame(w, set.rgb, nullptr, nullptr, nullptr, nullptr, 0, 2, -1, 1000, 0, -1, 0), 0);
    ASSERT_EQ(FinishAnimWriter(w), 0);
    lvAnimHandle *h = nullptr;
    int frames = 0;
    // Passes 1 where the GIF test passes 0, and the frame below is read as one-byte pens instead
    // of 32-bit pixels.
    ASSERT_EQ(OpenAnimHandle(dir.File("a.anim").c_str(), "inbuilt", nullptr, nullptr, 0, 1, 0, &h, nullptr, nullptr,
                             &frames, nullptr, nullptr, nullptr),
              0);
    // Two pen frames and the RGB frame; the refused one left no trace in the count.
    EXPECT_EQ(frames, 3);
    uint32_t *p = nullptr;
    int depth, pen;
    uint8_t *pens = (uint8_t *)FetchAnimFrame(h, 1, nullptr, &p, &depth, &pen, nullptr);
    ASSERT_TRUE(pens);
    EXPECT_EQ(pens[0], 2);
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(p[2], 0x00FF00u);
    EXPECT_EQ(GetAnimFrameDelay(h, 1), 1000);
    FreeAnimFrame(h, pens);
    FreeMemory(p);
    ReleaseAnimHandle(h);
}

TEST(AnimWriter, MjpegAviFromRgbFrames)
{
    ScratchDir dir;
    const int W = 16, H = 8;
    lvAnimWriter *w = nullptr;
    ASSERT_EQ(BeginAnimWriter(dir.File("a.avi").c_str(), nullptr, nullptr, ANMFMT_MJPEG, W, H, 95, 25, &w), 0);
    for (int f = 0; f < 3; f++) {
        RgbSet set(Scene(W, H, f), W, H);
        ASSERT_EQ(AppendAnimFrame(w, set.rgb, nullptr, nullptr, nullptr, nullptr, 0, 24, -1, 40, 0, -1, 0), 0);
    }
    ASSERT_EQ(FinishAnimWriter(w), 0);
    Bytes file = ReadBytes(dir.File("a.avi"));
    const char name[] = "a.avi";  // with its terminating zero, as the INAM chunk holds it
    EXPECT_NE(std::search(file.begin(), file.end(), name, name + sizeof name), file.end()) << "INAM: the file name";
    lvAnimHandle *h = nullptr;
    int frames = 0;
    ASSERT_EQ(OpenAnimHandle(dir.File("a.avi").c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &h, nullptr, nullptr,
                             &frames, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(frames, 3);
    EXPECT_STREQ(GetAnimFormatName(h), "AVI MJPEG");
    // The 40 given with the frames does not come back as a frame delay; for this AVI the handle
    // reports 0.
    EXPECT_EQ(GetAnimFrameDelay(h, 1), 0);
    ReleaseAnimHandle(h);
}

TEST(AnimWriter, NoFramesNoFileAndRefusals)
{
    ScratchDir dir;
    for (int format : {ANMFMT_GIF, ANMFMT_MJPEG, ANMFMT_IFF}) {
        lvAnimWriter *w = nullptr;
        std::string path = dir.File("none" + std::to_string(format));
        ASSERT_EQ(BeginAnimWriter(path.c_str(), nullptr, nullptr, format, 8, 8, 90, 25, &w), 0);
        EXPECT_EQ(FinishAnimWriter(w), 0);
        // Beginning succeeded, so the file must come into being no earlier than the first frame.
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "no frame, no file: " << format;
    }
    lvAnimWriter *w = nullptr;
    EXPECT_EQ(BeginAnimWriter(dir.File("x").c_str(), nullptr, nullptr, 77, 8, 8, 90, 25, &w), ERR_UNKNOWNANMOUT);
    // fps the AVI writer cannot keep: the first frame opens it and reports so.
    ASSERT_EQ(BeginAnimWriter(dir.File("f.avi").c_str(), nullptr, nullptr, ANMFMT_MJPEG, 8, 8, 90, 2000000, &w), 0);
    RgbSet set(Scene(8, 8, 0), 8, 8);
    EXPECT_EQ(AppendAnimFrame(w, set.rgb, nullptr, nullptr, nullptr, nullptr, 0, 24, -1, 0, 0, -1, 0), ERR_WRONGUSAGE);
    // A writer whose first frame was refused still has to be finished, and the finish reports no
    // error of its own.
    EXPECT_EQ(FinishAnimWriter(w), 0);
    // GTEST_SKIP leaves the test at once, so the /dev/full part has to stay last.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    ASSERT_EQ(BeginAnimWriter("/dev/full", nullptr, nullptr, ANMFMT_IFF, 64, 64, 90, 25, &w), 0);
    PenPlane plane(64, 64, 1);
    uint32_t pal[2] = {0, 0xFFFFFF};
    int code = 0;
    // Writes to /dev/full fail for lack of space, but buffering can delay the error past the first
    // frame. The loop stops at the first failing append.
    for (int f = 0; f < 20 && !code; f++)
        code = AppendAnimFrame(w, nullptr, nullptr, nullptr, plane.handle, pal, 1, 0, -1, 0, 0, -1, 0);
    int finished = FinishAnimWriter(w);
    // The failure must show at the finish, whether or not an append had already met it.
    EXPECT_TRUE(finished == ERR_WRITE || finished == ERR_CLOSEFILE) << "the first failure: " << code << " " << finished;
}

}  // namespace
