// formats_savers_test.cpp - the image savers: the preparation of true-colour and palette
// pixels, the built-in writers read back by our readers, full disks, the options of the
// saving commands, and the record a saver plug-in (the "saver" variant of
// tests/plugins/testplugin.cpp, which writes what it received into the file) gets.
#include "formats/lvsavers.h"
#include "raster/lvbitmap.h"
#include "raster/lvimage.h"
#include "runtime/errors.h"
#include "runtime/lists.h"
#include "runtime/plugin.h"
#include "base/lverrors.h"
#include "tests/formats/formats_fixtures.h"
#include "vm/lvvm.h"
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace {

// Saves small pictures through WriteImageFile, decodes the files again and compares pixels, pens
// and palettes with what went in. The fixture starts the runtime, a script state and the test
// plug-in before each test, and releases them afterwards in an order that keeps the state alive
// until the plug-in libraries are gone. RgbSet and PenPlane own the bitmaps that go into a saver,
// Decode and ReadRecord bring back what came out. Built-in formats are judged by reading the
// picture, plug-in formats by the text record their saver leaves. The last test drives
// ParseSaveImageOptions alone, with no file written.
class Savers : public ::testing::Test {
protected:
    lvState *L = nullptr;
    ScratchDir dir;

    void SetUp() override
    {
        ResetErrorState();
        GetRuntimeSwitches()->quiet = 1;
        InstallPluginManager();
        L = NewVMState();
        ASSERT_NE(L, nullptr);
        // The copy of the globals table is on the stack for OpenPluginLibrary; clearing the stack
        // afterwards lets each test count its arguments from index 1.
        PushCopy(L, LV_GLOBALSINDEX);
        OpenPluginLibrary(L);
        SetStackTop(L, 0);
        SetPluginScriptState(L);
        std::string path = std::string(LV_TESTPLUGIN_DIR) + "/saver.lvp";
        ASSERT_EQ(LoadPluginByName(L, path.c_str(), LV_PLF_COMMANDS | LV_PLF_CONSTANTS, nullptr), 0);
    }
    void TearDown() override
    {
        // The palette maker is global to the process, so the lambda that one test installs would
        // otherwise serve the GIF tests that run after it.
        SetSaverPaletteMaker(nullptr);
        // This call needs L, so it has to come before CloseVMState.
        FreePluginLibraries(L);
        ClosePlugins();
        CloseVMState(L);
    }
};

// A set of bitmaps made from ARGB words.
struct RgbSet {
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
    // The -1 stands where a colour key would go: transparency comes from the alpha bytes or not at
    // all. GoogleTest's ASSERT macros cannot be used in a constructor, hence EXPECT; a failed
    // conversion is reported and the test goes on.
    RgbSet(const std::vector<uint32_t> &argb, int w, int h, bool withAlpha)
    {
        EXPECT_EQ(BitmapFromArgb(argb.data(), -1, w, h, w, 0, withAlpha ? ARGBF_ALPHACHANNEL : 0, nullptr, &rgb, &mask,
                                 &alpha),
                  0);
    }
    ~RgbSet() { FreeBitmapHandle(rgb), FreeBitmapHandle(mask), FreeBitmapHandle(alpha); }
};

// An 8-bit plane filled from a pen list of at least w * h entries. It frees its handle when it
// goes out of scope, so hand it on by reference or use the handle while it lives.
struct PenPlane {
    lvBitMapHandle *handle;
    PenPlane(int w, int h, const std::vector<uint8_t> &pens)
    {
        handle = AllocChunkyBitmap(w, h, 1);
        uint8_t *pixels;
        int rowBytes;
        uintptr_t token = GetPlanePixels(handle, &pixels, &rowBytes, 1);
        // Rows are copied one by one since rowBytes may be larger than w.
        for (int y = 0; y < h; y++) std::memcpy(pixels + y * rowBytes, &pens[(size_t)y * w], (size_t)w);
        ReleasePlanePixels(token);
    }
    ~PenPlane() { FreeBitmapHandle(handle); }
};

struct ReadBack {
    // The code stays -1 when the file cannot even be opened, which tells that case from a
    // decoder's own error.
    int code = -1, width = 0, height = 0, depth = 0, pen = -1;
    std::string name;
    std::vector<uint32_t> words;
    std::vector<uint32_t> palette;
};

// Opens, decodes and copies everything into vectors, so that the caller has nothing to free. Sizes
// and pixels mean something only when code is 0.
ReadBack Decode(const std::string &path, uint32_t flags)
{
    ReadBack r;
    lvVFile *file = OpenVFile(path.c_str(), LV_VF_READ, nullptr, nullptr);
    if (!file) return r;
    lvImageLoadRequest request = {};
    request.flags = flags;
    lvDecodedImage *decoded = nullptr;
    r.code = DecodeImageFile(file, 1, &request, &decoded, &r.width, &r.height);
    CloseVFile(file);
    if (r.code) return r;
    r.depth = request.depth, r.pen = request.transparentPen, r.name = request.formatName;
    size_t n = (size_t)r.width * r.height;
    // With LV_IMGLOAD_PALETTE the pixel buffer holds one byte per pixel, not one word. Each pen is
    // widened to 32 bits here, so words has width * height entries in both modes.
    if (flags & LV_IMGLOAD_PALETTE) r.words.assign((uint8_t *)decoded->pixels, (uint8_t *)decoded->pixels + n);
    else r.words.assign(decoded->pixels, decoded->pixels + n);
    // A palette is copied as 256 entries whatever the picture's depth; without one the vector
    // stays empty.
    if (request.palette) r.palette.assign(request.palette, request.palette + 256);
    FreeMemory(request.palette);
    FreeDecodedImage(decoded);
    return r;
}

// Reads pairs separated by white space, so neither a key nor a value may contain a space. A file
// that does not open gives an empty map, and looking up an absent key gives an empty string, which
// fails the comparison.
std::map<std::string, std::string> ReadRecord(const std::string &path)
{
    std::map<std::string, std::string> fields;
    std::ifstream in(path);
    std::string key, value;
    while (in >> key >> value) fields[key] = value;
    return fields;
}

// Each channel's mean within 6 levels (JPEG's tolerance in these tests).
void ExpectSameMeanColour(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want)
{
    // ASSERT leaves only this helper, not the calling test; it keeps the loop below from reading
    // past the shorter vector.
    ASSERT_EQ(got.size(), want.size());
    // Shifts 0, 8 and 16 pick blue, green and red. The alpha byte is left out, so palette words
    // without alpha can be compared with decoded opaque ones.
    for (int s = 0; s < 24; s += 8) {
        double a = 0, b = 0;
        for (size_t i = 0; i < got.size(); i++) a += got[i] >> s & 255, b += want[i] >> s & 255;
        EXPECT_NEAR(a / got.size(), b / want.size(), 6) << "channel at bit " << s;
    }
}

const int W = 6, H = 4;
std::vector<uint32_t> FourColours()
{
    static const uint32_t c[4] = {0xFF102030, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    std::vector<uint32_t> argb;
    // Adding the row number shifts the pattern from row to row: row 0 takes colours 0,1,2,3,0,1
    // and row 1 starts with (6 + 1) % 4 = 3. A saver that mixes up rows is thus noticed. Each
    // colour occurs six times in the 24 pixels.
    for (int i = 0; i < W * H; i++) argb.push_back(c[(i + i / W) % 4]);
    return argb;
}

TEST_F(Savers, RgbToGifIsQuantisedToTheDepth)
{
    std::vector<uint32_t> argb = FourColours();
    RgbSet set(argb, W, H, false);
    std::string path = dir.File("rgb.gif");
    // Depth 2 allows 2^2 = 4 colours, just what the picture has, so nothing may be lost and the
    // words must come back exactly, alpha byte included.
    ASSERT_EQ(WriteImageFile(IMGFMT_GIF, set.rgb, W, H, path.c_str(), nullptr, nullptr, nullptr, -1, nullptr, nullptr,
                             nullptr, 2, -1, 90, 0, 0),
              0);
    ReadBack r = Decode(path, 0);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.name, "GIF");
    EXPECT_EQ(r.depth, 2);
    for (int i = 0; i < W * H; i++) EXPECT_EQ(r.words[i], argb[i]) << i;

    // More colours than the depth holds: the exact builder refuses (the quantiser's work).
    EXPECT_EQ(WriteImageFile(IMGFMT_GIF, set.rgb, W, H, path.c_str(), nullptr, nullptr, nullptr, -1, nullptr, nullptr,
                             nullptr, 1, -1, 90, 0, 0),
              ERR_UNIMPLCMD);
    // The installed quantiser gets 2^depth colours and the dither flag.
    static int askedColours, askedDither;
    // A lambda that converts to a plain function pointer cannot capture, so the two values leave
    // through static variables. It passes 256 on instead of the colours asked for, since only the
    // request is under test.
    SetSaverPaletteMaker([](lvBitMapHandle *rgb, lvBitMapHandle *mask, lvBitMapHandle *alpha, int w, int h,
                            int colours, int dither, lvBitMapHandle **pens, uint32_t *palette, int *pen) {
        askedColours = colours, askedDither = dither;
        return MakeExactPaletteBitmap(rgb, mask, alpha, w, h, 256, dither, pens, palette, pen);
    });
    EXPECT_EQ(WriteImageFile(IMGFMT_GIF, set.rgb, W, H, path.c_str(), nullptr, nullptr, nullptr, -1, nullptr, nullptr,
                             nullptr, 5, -1, 90, 1, 0),
              0);
    // Depth 5 was given, so 1 << 5 = 32 colours are asked for.
    EXPECT_EQ(askedColours, 32);
    EXPECT_EQ(askedDither, 1);
}

TEST_F(Savers, TransparentRgbToGifKeepsATransparentPen)
{
    std::vector<uint32_t> argb = FourColours();
    // Only this one pixel is made transparent. Blue, the colour it had, still occurs elsewhere,
    // for example at index 6.
    argb[3] = 0x00123456;
    RgbSet set(argb, W, H, true);
    std::string path = dir.File("alpha.gif");
    // Four opaque colours and a transparent pen make five entries, one more than depth 2 can hold,
    // so depth 3 with its 8 pens is used.
    ASSERT_EQ(WriteImageFile(IMGFMT_GIF, set.rgb, W, H, path.c_str(), nullptr, nullptr, nullptr, -1, set.alpha,
                             nullptr, nullptr, 3, -1, 90, 0, 0),
              0);
    ReadBack r = Decode(path, LV_IMGLOAD_PALETTE | LV_IMGLOAD_TRANSPEN | LV_IMGLOAD_COPYPALETTE);
    ASSERT_EQ(r.code, 0);
    ASSERT_GE(r.pen, 0);
    // Pen numbers are up to the palette maker, so none is expected by value: the clear pixel must
    // use the pen reported as transparent, and the red pixel is looked up through the palette.
    EXPECT_EQ(r.words[3], (uint32_t)r.pen);
    EXPECT_EQ(r.palette[r.words[1]], argb[1] & 0xFFFFFF);
}

TEST_F(Savers, PaletteImagesKeepTheirPaletteWhereTheSaverTakesOne)
{
    std::vector<uint8_t> pens;
    // Pens 0 to 4 are used, which fit into the 8 pens of depth 3. Five does not divide the width
    // of 6, so the rows differ.
    for (int i = 0; i < W * H; i++) pens.push_back((uint8_t)(i % 5));
    PenPlane plane(W, H, pens);
    uint32_t palette[256] = {0x000000, 0x224466, 0xFFFFFF, 0x808080, 0xFF8000};
    struct Case {
        int format;
        const char *name;
        bool keepsPens;
    };
    // The name serves twice: as the end of the file name and as the format name the decoder must
    // report.
    for (Case c : {Case{IMGFMT_BMP, "BMP", true}, Case{IMGFMT_PNG, "PNG", true}, Case{IMGFMT_GIF, "GIF", true},
                   Case{IMGFMT_ILBM, "IFF ILBM", true}, Case{IMGFMT_JPEG, "JPEG", false}}) {
        std::string path = dir.File(std::string("pens.") + c.name);
        ASSERT_EQ(WriteImageFile(c.format, nullptr, W, H, path.c_str(), nullptr, nullptr, nullptr, -1, nullptr,
                                 plane.handle, palette, 3, -1, 95, 0, 0),
                  0)
            << c.name;
        // Formats that keep pens are decoded as pens, so a saver that reorders the palette fails
        // even if the colours look right. The JPEG is decoded to colour words.
        ReadBack r = Decode(path, c.keepsPens ? LV_IMGLOAD_PALETTE | LV_IMGLOAD_COPYPALETTE : 0);
        ASSERT_EQ(r.code, 0) << c.name;
        EXPECT_EQ(r.name, c.name);
        if (c.keepsPens) {
            for (int i = 0; i < W * H; i++) EXPECT_EQ(r.words[i], pens[i]) << c.name << " " << i;
            // Entry 4 is the last one in use, and its three channels differ, so swapped channels
            // or a palette cut short would show.
            EXPECT_EQ(r.palette[4] & 0xFFFFFF, 0xFF8000u) << c.name;
        } else {
            // JPEG takes the colours; chroma subsampling blurs single pixels, so the
            // picture's mean colour is compared.
            std::vector<uint32_t> want;
            for (uint8_t p : pens) want.push_back(palette[p]);
            ExpectSameMeanColour(r.words, want);
        }
    }
}

TEST_F(Savers, TrueColourRoundTripsAndFullDisks)
{
    std::vector<uint32_t> argb = FourColours();
    RgbSet set(argb, W, H, false);
    for (int format : {IMGFMT_BMP, IMGFMT_PNG, IMGFMT_JPEG, IMGFMT_ILBM, IMGFMT_GIF}) {
        std::string path = dir.File("true." + std::to_string(format));
        ASSERT_EQ(WriteImageFile(format, set.rgb, W, H, path.c_str(), nullptr, nullptr, nullptr, -1, nullptr,
                                 nullptr, nullptr, 8, -1, 95, 0, 0),
                  0)
            << format;
        ReadBack r = Decode(path, 0);
        ASSERT_EQ(r.code, 0) << format;
        // The saver was given depth 8, yet an RGB bitmap has to come back with 24 bits in these
        // two formats: the depth must not turn it into pens.
        if (format == IMGFMT_BMP || format == IMGFMT_ILBM) {
            EXPECT_EQ(r.depth, 24) << format;  // never a palette image
        }
        if (format == IMGFMT_JPEG) {
            ExpectSameMeanColour(r.words, argb);
        } else {
            // The alpha byte is masked off because this test is about the colours alone.
            for (int i = 0; i < W * H; i++) EXPECT_EQ(r.words[i] & 0xFFFFFF, argb[i] & 0xFFFFFF) << format << " " << i;
        }
        // A full disk is never a success.
        int code = WriteImageFile(format, set.rgb, W, H, "/dev/full", nullptr, nullptr, nullptr, -1, nullptr, nullptr,
                                  nullptr, 8, -1, 95, 0, 0);
        // On Linux, writing to /dev/full fails for lack of space. Buffered data may reach the
        // device only on closing, so either error is right, depending on the writer.
        EXPECT_TRUE(code == ERR_WRITE || code == ERR_CLOSEFILE) << format << " gave " << code;
    }
}

// BMP and PNG read the picture a band at a time: files of pictures taller than a band
// (the last band short, rows of odd lengths, a row longer than a band), with a mask and
// a fill colour or with an alpha channel, are byte for byte those of the whole picture.
TEST_F(Savers, BandedTrueColourFilesMatchTheWholePicture)
{
    struct {
        int width, height;
        bool alpha;
    } sizes[] = {{333, 211, false}, {333, 211, true}, {37, 1801, false}, {17001, 3, true}, {1, 1, false}};
    for (auto &size : sizes) {
        int w = size.width, h = size.height;
        std::vector<uint32_t> argb((size_t)w * h);
        // The fixed seed makes each run use the same pixels; the unsigned multiplication wraps
        // modulo 2^32 by the rules of the language.
        uint32_t seed = 12345;
        for (uint32_t &c : argb) {
            seed = seed * 1103515245u + 12345u;
            // The shift leaves the top four bits clear, so alpha values lie between 0 and 15:
            // nearly clear pixels, for which the fill colour matters much if it is blended in.
            c = seed >> 4;
            // Every 7th pixel takes the colour key (or no alpha), which the fill colour replaces.
            if (seed % 7 == 0) c = size.alpha ? c & 0xFFFFFF : 0xFF00FF00;
        }
        lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
        // Without an alpha channel, pure green is the colour key and ARGBF_TRANSPARENCY makes a
        // mask from it; with one, the key is -1. The assertion below checks that a mask exists in
        // just the first case.
        ASSERT_EQ(BitmapFromArgb(argb.data(), size.alpha ? -1 : 0x00FF00, w, h, w, 0,
                                 size.alpha ? ARGBF_ALPHACHANNEL : ARGBF_TRANSPARENCY, nullptr, &rgb, &mask, &alpha),
                  0);
        ASSERT_EQ(mask == nullptr, size.alpha);
        // The reference takes all rows in one call, with the same mask, alpha and fill colour that
        // WriteImageFile gets below. Any difference between the files then comes from how the
        // picture was read in pieces.
        uint32_t *whole = ExtractArgbPixels(rgb, 0, 0, w, h, mask, alpha, nullptr, nullptr, -1, 0xFF123456, 0);
        ASSERT_NE(whole, nullptr);
        for (int format : {IMGFMT_BMP, IMGFMT_PNG}) {
            std::string name = std::to_string(w) + "x" + std::to_string(h) + "." + std::to_string(format);
            std::string banded = dir.File("banded" + name), reference = dir.File("whole" + name);
            ASSERT_EQ(WriteImageFile(format, rgb, w, h, banded.c_str(), nullptr, nullptr, mask, 0xFF123456, alpha,
                                     nullptr, nullptr, 24, -1, 90, 0, 0),
                      0)
                << name;
            // The format's writer is called directly with the finished words. PNG also has to be
            // told whether the alpha bytes count, or its file would be of another kind than the
            // banded one.
            int code = format == IMGFMT_BMP
                           ? WriteBmpFile(reference.c_str(), nullptr, nullptr, whole, w, h, nullptr, nullptr, 24, -1)
                           : WritePngImage(reference.c_str(), nullptr, nullptr, whole, w, h, nullptr, nullptr, 24, -1,
                                           alpha != nullptr);
            ASSERT_EQ(code, 0) << name;
            Bytes got = ReadBytes(banded);
            // Two empty results would compare equal, so the banded file must first prove to hold
            // something.
            EXPECT_FALSE(got.empty()) << name;
            // The comparison is made inside EXPECT_TRUE so that a failure prints the name and not
            // the bytes of both files.
            EXPECT_TRUE(got == ReadBytes(reference)) << name;
        }
        FreeMemory(whole);
        FreeBitmapHandle(rgb), FreeBitmapHandle(mask), FreeBitmapHandle(alpha);
    }
    // A mask smaller than the picture cannot be read: an error, and no file is left.
    std::vector<uint32_t> argb = FourColours();
    RgbSet set(argb, W, H, false);
    // The mask is 5 by 3 for a picture of 6 by 4, too small in both directions.
    lvBitMapHandle *small = AllocMaskBitmap(nullptr, W - 1, H - 1, 1, nullptr, 0);
    ASSERT_NE(small, nullptr);
    for (int format : {IMGFMT_BMP, IMGFMT_PNG}) {
        std::string path = dir.File("unread." + std::to_string(format));
        EXPECT_EQ(WriteImageFile(format, set.rgb, W, H, path.c_str(), nullptr, nullptr, small, -1, nullptr, nullptr,
                                 nullptr, 24, -1, 90, 0, 0),
                  ERR_MEM)
            << format;
        EXPECT_TRUE(ReadBytes(path).empty()) << format;
    }
    FreeBitmapHandle(small);
}

TEST_F(Savers, PluginSaverRecord)
{
    // These answers tell which pixels a saver is handed, not which pictures can be saved: 7001
    // says no to palettes, yet a pen picture is saved with it below after conversion to ARGB. The
    // unknown id 7099 gets no twice.
    EXPECT_TRUE(SaverTakesTrueColor(7001));
    EXPECT_FALSE(SaverTakesPalette(7001));
    EXPECT_TRUE(SaverTakesPalette(7002));
    EXPECT_FALSE(SaverTakesTrueColor(7099));
    EXPECT_FALSE(SaverTakesPalette(7099));
    EXPECT_FALSE(SaverTakesTrueColor(IMGFMT_GIF));
    EXPECT_FALSE(SaverTakesPalette(IMGFMT_JPEG));

    std::vector<uint32_t> argb = FourColours();
    // A half-clear first pixel, because the record's "first" field shows just that one.
    argb[0] = 0x80102030;
    RgbSet set(argb, W, H, true);
    // 7001 takes alpha: flag 0x1; 7002 does not: never 0x1.
    for (int format : {7001, 7002}) {
        std::string path = dir.File("plugin." + std::to_string(format));
        ASSERT_EQ(WriteImageFile(format, set.rgb, W, H, path.c_str(), "myadapter", nullptr, nullptr, -1, set.alpha,
                                 nullptr, nullptr, 8, -1, 77, 0, 0),
                  0);
        auto rec = ReadRecord(path);
        EXPECT_EQ(rec["formatId"], std::to_string(format));
        EXPECT_EQ(rec["flags"], format == 7001 ? "1" : "0");
        EXPECT_EQ(rec["paletteMode"], "0");
        // Four bytes per pixel with no padding: 6 * 4 = 24.
        EXPECT_EQ(rec["bytesPerRow"], std::to_string(W * 4));
        EXPECT_EQ(rec["quality"], "77");
        EXPECT_EQ(rec["width"], std::to_string(W));
        EXPECT_EQ(rec["adapter"], "myadapter");
        // Both formats receive the alpha byte in the word. For 7002 only the missing flag says
        // that it is not to be used.
        EXPECT_EQ(rec["first"], std::to_string(0x80102030u));
    }
    // A palette image goes to 7002 as pens with its palette and pen.
    std::vector<uint8_t> pens(W * H, 3);
    PenPlane plane(W, H, pens);
    uint32_t palette[256] = {1, 2, 3, 4};
    std::string path = dir.File("plugin.pens");
    // Depth 4 gives the 16 colours of the record, and the 2 after it is the transparent pen.
    ASSERT_EQ(WriteImageFile(7002, nullptr, W, H, path.c_str(), nullptr, nullptr, nullptr, -1, nullptr, plane.handle,
                             palette, 4, 2, 90, 0, 0),
              0);
    auto rec = ReadRecord(path);
    EXPECT_EQ(rec["paletteMode"], "1");
    EXPECT_EQ(rec["colorCount"], "16");
    EXPECT_EQ(rec["transparentPen"], "2");
    EXPECT_EQ(rec["flags"], "2");
    EXPECT_EQ(rec["hasPalette"], "1");
    // Here "first" is the pen number itself, not palette entry 3.
    EXPECT_EQ(rec["first"], "3");
    // 7001 takes no palette images: the pens become ARGB.
    ASSERT_EQ(WriteImageFile(7001, nullptr, W, H, path.c_str(), nullptr, nullptr, nullptr, -1, nullptr, plane.handle,
                             palette, 4, -1, 90, 0, 0),
              0);
    // Pen 3 stands for palette[3] = 4; the conversion adds a full alpha byte, giving 0xFF000004.
    EXPECT_EQ(ReadRecord(path)["first"], std::to_string(0xFF000004u));

    EXPECT_EQ(WriteImageFile(7099, set.rgb, W, H, path.c_str(), nullptr, nullptr, nullptr, -1, nullptr, nullptr,
                             nullptr, 8, -1, 90, 0, 0),
              ERR_UNKNOWNIMGOUT);
    // The format is known this time, so the failure arises in the saving itself and must be told
    // apart from the unknown format above.
    EXPECT_EQ(WriteImageFile(7001, set.rgb, W, H, dir.File("fail.x").c_str(), nullptr, nullptr, nullptr, -1, nullptr,
                             nullptr, nullptr, 8, -1, 90, 0, 0),
              ERR_SAVEIMAGE);
}

TEST_F(Savers, OptionsOfTheSavingCommands)
{
    struct Result {
        int code, format, quality, depth, dither;
        int64_t fill;
        std::string adapter;
    };
    // Runs one call on a fresh stack: the number 1 at index 1, whatever push leaves at index 2.
    // The index names the argument to be taken as options. Result starts with the defaults a
    // command would have, so an option that is not given shows up unchanged.
    auto parse = [&](auto push, int index) {
        SetStackTop(L, 0);
        PushNumber(L, 1);  // an argument before the options
        push();
        Result r = {0, 0, 90, 8, 0, -1, ""};
        char adapter[256] = "";
        lvUserTag *tags = nullptr;
        r.code = ParseSaveImageOptions(L, index, &r.format, &r.fill, &r.quality, &r.depth, &r.dither, adapter, &tags);
        r.adapter = adapter;
        // The tags are released on the error path too, since code is looked at only by the caller.
        FreeUserTags(tags, 0);
        SetStackTop(L, 0);
        return r;
    };
    // Returns a function that builds the table later, when parse has cleared the stack. It
    // captures by value because the parameters are gone by then; L is reached through this.
    auto table = [&](std::vector<std::pair<const char *, double>> numbers, const char *adapter = nullptr) {
        return [=, this] {
            PushNewTable(L);
            for (auto [k, v] : numbers) {
                PushString(L, k);
                PushNumber(L, v);
                // Key and value lie above the table, which puts the table at -3.
                SetTableValue(L, -3);
            }
            if (adapter) {
                PushString(L, "adapter");
                PushString(L, adapter);
                SetTableValue(L, -3);
            }
        };
    };
    Result r = parse(table({{"colors", 16}}), 2);
    EXPECT_EQ(r.code, 0);
    // 16 colours are 2^4, so "colors" is stored as depth 4.
    EXPECT_EQ(r.depth, 4);
    EXPECT_EQ(parse(table({{"depth", 9}}), 2).code, ERR_DEPTHRANGE);
    // 8 bits hold at most 256 colours, so 300 is refused with the same error as depth 9.
    EXPECT_EQ(parse(table({{"colors", 300}}), 2).code, ERR_DEPTHRANGE);
    r = parse(table({{"format", 3}, {"quality", 40}, {"dither", 1}, {"depth", 2}, {"fillcolor", 0xFF00FF}}, "zip"), 2);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.format, 3);
    EXPECT_EQ(r.quality, 40);
    EXPECT_EQ(r.dither, 1);
    EXPECT_EQ(r.depth, 2);
    EXPECT_EQ(r.fill, 0xFF00FF);
    EXPECT_EQ(r.adapter, "zip");
    // A number sets the quality and nothing else.
    r = parse([&] { PushNumber(L, 55); }, 2);
    EXPECT_EQ(r.quality, 55);
    EXPECT_EQ(r.depth, 8);
    EXPECT_EQ(r.format, 0);
    // Not the last argument: nothing is read.
    r = parse(table({{"quality", 10}}), 1);
    // Index 1 holds the number 1, and a number sets the quality: had it been read, the quality
    // would be 1, and the table's would be 10.
    EXPECT_EQ(r.quality, 90);
}

}  // namespace
