// formats_chain_test.cpp - image sources and the loader chain: the order of loaders and
// the precedence of their errors, the request flags, scaling, packed rows, vector
// pictures rendered again, reference counts and clones, the decoding dispatch, the
// probe and the plug-in entries. The loader plug-in is the "imgloader" variant of
// tests/plugins/testplugin.cpp.
#include "formats/lvformats.h"
#include "raster/lvbitmap.h"
#include "raster/lvneighbours.h"
#include "runtime/errors.h"
#include "base/lverrors.h"
#include "runtime/plugin.h"
#include "tests/formats/formats_fixtures.h"
#include "vm/lvvm.h"
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Each test runs against a live VM with the plug-in libraries open and the test loader registered.
// One request is shared by the loads of a test: Reset clears it, Load fills it, and the test reads
// the format name, palette and alpha results from it until the next Reset. TearDown then checks
// that no plug-in handle is still open, so a test that forgets to release a source fails there.
class LoaderChain : public ::testing::Test {
protected:
    lvState *L = nullptr;
    ScratchDir dir;
    // Owns the palette and the alpha bitmap that a load leaves behind. Reset frees them before the
    // next load, and TearDown frees the last ones.
    lvImageLoadRequest request = {};

    void SetUp() override
    {
        ResetErrorState();
        GetRuntimeSwitches()->quiet = 1;
        InstallPluginManager();
        L = NewVMState();
        ASSERT_NE(L, nullptr);
        PushCopy(L, LV_GLOBALSINDEX);
        OpenPluginLibrary(L);
        // Empties the stack whatever the library opening left on it, so the plug-in load starts
        // from a clean one.
        SetStackTop(L, 0);
        SetPluginScriptState(L);
        std::string path = std::string(LV_TESTPLUGIN_DIR) + "/imgloader.lvp";
        // A failure here ends SetUp, and GoogleTest then skips the test body but still runs
        // TearDown.
        ASSERT_EQ(LoadPluginByName(L, path.c_str(), LV_PLF_COMMANDS | LV_PLF_CONSTANTS, nullptr), 0);
    }
    void TearDown() override
    {
        FreeMemory(request.palette);
        FreeBitmapHandle(request.alphaBitmap);
        // Has to come before the plug-in libraries are freed and the VM is closed, because the
        // count is fetched by calling a plug-in command through L.
        EXPECT_EQ(ImagesOpen(), 0);  // every plug-in handle was freed
        FreePluginLibraries(L);
        ClosePlugins();
        CloseVMState(L);
        SetAdapterHooks(nullptr);
    }

    // The plug-in's count of handles not freed yet.
    int ImagesOpen()
    {
        // Looks the command up by name in the globals and calls its C function directly on L. The
        // result is -1 if the command is missing or does not return exactly one value, which also
        // fails a comparison with 0.
        PushString(L, "testimagesopen");
        GetTableValueRaw(L, LV_GLOBALSINDEX);
        lvCommandFunction command = ValueToNativeFunction(L, -1);
        // The function is already held as a plain C pointer, so the stack can be emptied first.
        // The command then starts without arguments and leaves its result on top.
        SetStackTop(L, 0);
        if (!command || command(L) != 1) return -1;
        int n = (int)ValueToNumber(L, -1);
        SetStackTop(L, 0);
        return n;
    }

    // Returns the full path so that a call can be passed straight to Load. A second write under
    // the same name replaces what the loaders will see.
    std::string Write(const std::string &name, const Bytes &bytes)
    {
        WriteBytes(dir.File(name), bytes);
        return dir.File(name);
    }
    std::string WriteText(const std::string &name, const std::string &text)
    {
        return Write(name, Bytes(text.begin(), text.end()));
    }
    // The two owned results must be freed before the struct is cleared, since clearing it drops
    // the only pointers to them. The list is kept as a pointer, so it has to stay valid until the
    // load is done.
    void Reset(const char *list, uint32_t flags)
    {
        FreeMemory(request.palette);
        FreeBitmapHandle(request.alphaBitmap);
        request = {};
        request.loaderList = list;
        request.flags = flags;
    }

    // What one load returned. A non-null source belongs to the test, which must release it; the
    // remaining results stay in the fixture's request.
    struct Result {
        int code;
        lvImageSource *source;
        int width, height, lineWidth, isVector;
    };
    // Starts from a fresh request, so scale and wanted size are zero here. Tests that need a
    // target size call Reset, set the fields and then call LoadImageSource themselves. Result is
    // zeroed first, which makes the source null unless the load sets it.
    Result Load(const std::string &path, const char *list, uint32_t flags)
    {
        Reset(list, flags);
        Result r = {};
        r.code = LoadImageSource(path.c_str(), &request, &r.source, &r.width, &r.height, &r.lineWidth, &r.isVector);
        return r;
    }
};

// ============================================================================
// Order and errors
// ============================================================================

TEST_F(LoaderChain, LoadersRunInListOrderAndErrorsKeepTheirPrecedence)
{
    // Both loaders can read this picture, so the reported format name shows which one ran first:
    // TAKEN for the plug-in, PNG for the built-in reader.
    PngFixture fixture;
    fixture.colourType = 3, fixture.bitDepth = 8, fixture.palette = {1, 2, 3, 4, 5, 6};
    std::string both = Write("takeme.png", MakePng(fixture));  // the plug-in takes it by name
    std::string text = WriteText("notes.txt", "just words");
    std::string noPalette = WriteText("nopal.tst", "TSTIMG w=3 h=2 palette=0");
    std::string missing = dir.File("missing.png");

    // One load and its expected outcome. The format name is compared only when the expected code
    // is 0, so failing cases leave it empty.
    struct Case {
        const char *name;
        std::string path;
        const char *list;
        uint32_t flags;
        int code;
        const char *formatName;
    } cases[] = {
        {"plug-in first", both, "plugin|inbuilt", 0, 0, "TAKEN"},
        {"built-in first", both, "inbuilt|plugin", 0, 0, "PNG"},
        {"default list", both, nullptr, 0, 0, "TAKEN"},
        {"plug-ins skipped", both, nullptr, LV_IMGLOAD_NOPLUGINS, 0, "PNG"},
        {"plug-in named", both, "imgloader", 0, 0, "TAKEN"},
        {"empty list, file exists", both, "", 0, ERR_LOADPICTURE2, ""},
        {"empty list, no file", missing, "", 0, ERR_READFILE, ""},
        {"no usable loader", both, "native", 0, ERR_LOADPICTURE2, ""},
        {"nobody knows it", text, nullptr, 0, ERR_LOADPICTURE2, ""},
        {"missing file", missing, nullptr, 0, ERR_READFILE, ""},
        // The plug-in's 1643 is remembered; the built-in readers' 1358 passes quietly.
        {"plug-in error beats unknown", noPalette, "plugin|inbuilt", LV_IMGLOAD_PALETTE, ERR_NOPALETTE, ""},
        {"plug-in error after unknown", noPalette, "inbuilt|plugin", LV_IMGLOAD_PALETTE, ERR_NOPALETTE, ""},
        // A later loader's success wins over an earlier error.
        {"later success", both, "plugin|inbuilt", LV_IMGLOAD_PALETTE, 0, "PNG"},
    };
    for (const Case &c : cases) {
        Result r = Load(c.path, c.list, c.flags);
        EXPECT_EQ(r.code, c.code) << c.name;
        if (r.code == 0) {
            EXPECT_STREQ(request.formatName, c.formatName) << c.name;
            // strcmp gives nonzero for any name but PNG, which selects kind 2, a plug-in source;
            // PNG selects kind 1, a file decoded by the built-in readers.
            EXPECT_EQ(GetImageSourceKind(r.source), strcmp(c.formatName, "PNG") ? 2u : 1u) << c.name;
            ReleaseImageSource(r.source);
        } else {
            // A failed load must leave nothing to release: no source and no palette, even when a
            // loader got as far as reporting one. The error state names the file that was asked
            // for.
            EXPECT_EQ(r.source, nullptr) << c.name;
            EXPECT_EQ(request.palette, nullptr) << c.name;
            EXPECT_EQ(GetErrorState()->textArg, c.path) << c.name;
        }
    }
}

// The table checks the error code and whether an alpha bitmap is kept for each flag combination.
// The loads after it look closer at the reported values: stale plug-in reports, transparency given
// as alpha or as a pen, and the palette-only and size-only requests.
TEST_F(LoaderChain, RequestFlags)
{
    JpegFixture jpeg;
    std::string photo = Write("photo.jpg", MakeJpeg(jpeg));
    PngFixture rgba;
    rgba.colourType = 6, rgba.width = 5, rgba.height = 4;
    std::string withAlpha = Write("alpha.png", MakePng(rgba));
    PngFixture pal;
    // Pen 1 is the only transparent entry, with tRNS alpha 0, so the same file can be reported
    // either as a transparent pen or as an alpha channel. Its colour of 200, 200, 200 is read back
    // further down as 0xC8C8C8.
    pal.colourType = 3, pal.bitDepth = 2, pal.palette = {9, 9, 9, 200, 200, 200, 7, 7, 7}, pal.trns = {255, 0};
    std::string paletted = Write("pal.png", MakePng(pal));
    BmpFixture bmp;
    // Two pixels of three bytes make six bytes, and BMP rows are padded to a multiple of four,
    // hence the two zeros at the end.
    bmp.width = 2, bmp.height = 1, bmp.data = {1, 2, 3, 4, 5, 6, 0, 0};
    std::string plain = Write("plain.bmp", MakeBmp(bmp));
    // This picture makes the plug-in itself ask for alpha while delivering none, so the load can
    // fail with ERR_NOALPHA although the caller did not set the alpha flag.
    std::string wants = WriteText("wants.tst", "TSTIMG w=2 h=2 want=1 alpha=0");
    std::string pen = WriteText("pen.tst", "TSTIMG w=2 h=2 pen=5");

    struct Case {
        const char *name;
        std::string path;
        uint32_t flags;
        int code;
        bool alphaBitmap;  // kept (flag 0x20)
    } cases[] = {
        {"alpha wanted, none there", photo, LV_IMGLOAD_ALPHA | LV_IMGLOAD_KEEPALPHA, ERR_NOALPHA, false},
        {"alpha wanted, missing ok", photo, LV_IMGLOAD_ALPHA | LV_IMGLOAD_NOALPHAOK | LV_IMGLOAD_KEEPALPHA, 0, false},
        // An excused missing alpha channel goes straight to the results: no pen check.
        {"alpha excused, pen unchecked", photo, LV_IMGLOAD_ALPHA | LV_IMGLOAD_NOALPHAOK | LV_IMGLOAD_TRANSPEN, 0, false},
        {"alpha made", withAlpha, LV_IMGLOAD_ALPHA | LV_IMGLOAD_KEEPALPHA, 0, true},
        {"alpha made, not kept", withAlpha, LV_IMGLOAD_ALPHA, 0, false},
        {"plug-in asks for alpha", wants, LV_IMGLOAD_KEEPALPHA, ERR_NOALPHA, false},
        {"pen wanted, none there", plain, LV_IMGLOAD_TRANSPEN, ERR_NOTRANSPARENCY, false},
        {"pen wanted, missing ok", plain, LV_IMGLOAD_TRANSPEN | LV_IMGLOAD_NOPENOK, 0, false},
        {"plug-in pen", pen, LV_IMGLOAD_TRANSPEN, 0, false},
        // The PNG reader's -2 becomes an alpha channel, which satisfies flag 0x2.
        {"png tRNS becomes alpha", paletted, LV_IMGLOAD_TRANSPEN | LV_IMGLOAD_KEEPALPHA, 0, true},
        {"palette pen", paletted, LV_IMGLOAD_TRANSPEN | LV_IMGLOAD_PALETTE, 0, false},
    };
    for (const Case &c : cases) {
        Result r = Load(c.path, nullptr, c.flags);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(request.alphaBitmap != nullptr, c.alphaBitmap) << c.name;
        // Runs for the failing cases too, where the source is null, so releasing null has to be
        // harmless.
        ReleaseImageSource(r.source);
    }

    // A plug-in that fails after reporting alpha leaves no trace in the built-in reader's report.
    BmpFixture pens;
    // An 8-bit picture with two pens: the pixels are pens 0 and 1, and the last two bytes pad the
    // row to four. It has no transparency of its own.
    pens.width = 2, pens.height = 1, pens.bits = 8, pens.palette = {1, 2}, pens.data = {0, 1, 0, 0};
    // The name makes the plug-in take the file first, and the palette flag then makes it fail, so
    // the built-in reader gets its turn with the same request.
    std::string staleAlpha = Write("takeme_alpha.bmp", MakeBmp(pens));
    Result stale = Load(staleAlpha, "plugin|inbuilt", LV_IMGLOAD_PALETTE | LV_IMGLOAD_ALPHA);
    // The BMP is judged on its own report. Had the alpha reported by the plug-in survived in the
    // request, this load would have passed.
    EXPECT_EQ(stale.code, ERR_NOALPHA);
    EXPECT_STREQ(request.formatName, "BMP");

    // The alpha channel of the tRNS: pen 1 is transparent.
    Result r = Load(paletted, nullptr, LV_IMGLOAD_TRANSPEN | LV_IMGLOAD_KEEPALPHA);
    ASSERT_EQ(r.code, 0);
    // Once the transparency has become an alpha channel, the pen is reset to -1, so the request
    // describes the transparency in one way only.
    EXPECT_EQ(request.transparentPen, -1);
    EXPECT_EQ(request.hasAlpha, 1);
    uint8_t *alpha;
    int rowBytes;
    // The plane pointer and its row size are valid only between this call and the release of the
    // token. A token of 0 means that no pixels could be had.
    uintptr_t token = GetPlanePixels(request.alphaBitmap, &alpha, &rowBytes, 0);
    ASSERT_NE(token, 0u);
    // For this paletted fixture the sample is the pen number. Pen 1 gives alpha 0; pen 0 is listed
    // as 255, and pens past the end of the tRNS list count as opaque.
    for (int x = 0; x < 4; x++) EXPECT_EQ(alpha[x], PngSample(pal, x, 0, 0) == 1 ? 0 : 255) << x;
    ReleasePlanePixels(token);
    ReleaseImageSource(r.source);
    // Asking for the palette as well turns the answer round: the same file now reports pen 1
    // instead of an alpha channel.
    r = Load(paletted, nullptr, LV_IMGLOAD_TRANSPEN | LV_IMGLOAD_PALETTE);
    EXPECT_EQ(request.transparentPen, 1);
    ReleaseImageSource(r.source);

    // Palette only: the palette with no pixels; none for a JPEG.
    r = Load(paletted, nullptr, LV_IMGLOAD_PALETTE | LV_IMGLOAD_PALETTEONLY | LV_IMGLOAD_COPYPALETTE);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.source, nullptr);
    ASSERT_NE(request.palette, nullptr);
    // Entry 1 is 200, 200, 200, and 200 is 0xC8, so the colour word is 0xC8C8C8. The palette stays
    // in the request and is freed by the next Reset.
    EXPECT_EQ(request.palette[1], 0xC8C8C8u);
    // The palette-only flag fails on a picture without a palette whether or not the plain palette
    // flag accompanies it, as this load and the next show.
    r = Load(photo, nullptr, LV_IMGLOAD_PALETTEONLY);
    EXPECT_EQ(r.code, ERR_NOPALETTE);
    r = Load(photo, nullptr, LV_IMGLOAD_PALETTE | LV_IMGLOAD_PALETTEONLY);
    EXPECT_EQ(r.code, ERR_NOPALETTE);

    // Size only: the size, no pixels decoded.
    r = Load(withAlpha, nullptr, LV_IMGLOAD_SIZEONLY);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.width, 5);
    EXPECT_EQ(request.format, IMGFMT_PNG);
    ReleaseImageSource(r.source);
}

// Line widths are counted in pixels. A row may be longer than the picture, and is then packed on
// request, but a shorter one would make readers run past its end, so such a load is refused.
TEST_F(LoaderChain, PluginRowsArePackedAndShortRowsRefused)
{
    // Each row holds five pixels for a picture three wide, so two pixels per row are padding that
    // packing has to drop.
    std::string padded = WriteText("padded.tst", "TSTIMG w=3 h=2 line=5 alpha=1 fmt=PADDED");
    Result r = Load(padded, "plugin", LV_IMGLOAD_PACKROWS);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.lineWidth, 3);
    EXPECT_STREQ(request.formatName, "PADDED");
    // The request also records which plug-in delivered the picture, by the address of its record.
    EXPECT_EQ(request.loader, (void *)FindPluginByModuleName("imgloader")->handle->record);
    // The pixels still belong to the source: they are read before it is released and are not freed
    // separately.
    uint32_t *pixels = TakeImageSourcePixels(r.source);
    // The plug-in paints x into green and y into blue over alpha 0x80, so pixel (2, 1) is
    // 0x80000201. Indexing with y * 3 finds it only if the padding is really gone.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) EXPECT_EQ(pixels[y * 3 + x], 0x80000000u | x << 8 | y);
    ReleaseImageSource(r.source);
    // Without flag 0x2000 the padded rows stay as delivered.
    r = Load(padded, "plugin", 0);
    EXPECT_EQ(r.lineWidth, 5);
    ReleaseImageSource(r.source);

    // Rows shorter than the picture: the plug-in's load is refused, the next loader tried.
    std::string shortRows = WriteText("short.tst", "TSTIMG w=3 h=2 line=1");
    // The refusal leaves no error of its own. The built-in readers do not know the file either, so
    // the result is the general unknown-picture code.
    r = Load(shortRows, "plugin|inbuilt", LV_IMGLOAD_PACKROWS);
    EXPECT_EQ(r.code, ERR_LOADPICTURE2);
    // Also when only GetImage reports them.
    r = Load(WriteText("late.tst", "TSTIMG w=3 h=2 getline=2"), "plugin", 0);
    EXPECT_EQ(r.code, ERR_LOADPICTURE2);
}

// ============================================================================
// Sizes
// ============================================================================

TEST_F(LoaderChain, TargetSizes)
{
    // Odd sides make the scaled sizes fall on fractions, which shows how they are turned into
    // whole pixels.
    PngFixture fixture;
    fixture.width = 5, fixture.height = 9;
    std::string path = Write("five.png", MakePng(fixture));
    // A wanted size above zero is taken as it is, and -50 asks for 50 percent: 5 x 9 becomes 2.5 x
    // 4.5 and comes out as 2 x 4. Scale 2.5 gives 12.5 x 22.5, which comes out as 12 x 22. Scale 0
    // with no wanted size keeps the picture, and tiny or negative scales end at 1 x 1. Targets too
    // large to allocate report ERR_MEM.
    struct Case {
        double scale;
        int wantedWidth, wantedHeight;
        int code, width, height;
        bool copy;
    } cases[] = {
        {1, 0, 0, 0, 5, 9, false},
        {0, 0, 0, 0, 5, 9, false},
        {0, -50, -50, 0, 2, 4, true},
        {1, 10, 3, 0, 10, 3, true},
        {2.5, 0, 0, 0, 12, 22, true},
        {1e-9, 0, 0, 0, 1, 1, true},
        {-3, 0, 0, 0, 1, 1, true},
        {1e12, 0, 0, ERR_MEM, 0, 0, false},
        {0, 200000, 200000, ERR_MEM, 0, 0, false},
    };
    for (const Case &c : cases) {
        Reset(nullptr, 0);
        request.scale = c.scale;
        request.wantedWidth = c.wantedWidth;
        request.wantedHeight = c.wantedHeight;
        lvImageSource *source = nullptr;
        int w = 0, h = 0, line = 0;
        int code = LoadImageSource(path.c_str(), &request, &source, &w, &h, &line, nullptr);
        EXPECT_EQ(code, c.code) << c.scale << " " << c.wantedWidth;
        // A failing case leaves no size to compare and no source to release.
        if (code) continue;
        EXPECT_EQ(w, c.width) << c.scale << " " << c.wantedWidth;
        EXPECT_EQ(h, c.height) << c.scale << " " << c.wantedWidth;
        EXPECT_EQ(line, c.width);
        // A scaled copy exists only if the target differs from the decoded size; otherwise the
        // source goes on using its original pixels.
        EXPECT_EQ(source->scaledPixels != nullptr, c.copy) << c.scale << " " << c.wantedWidth;
        ReleaseImageSource(source);
    }
}

// Enlarging pixels would blur a vector picture, so the plug-in is asked to draw it again at the
// target size. The test tells the two apart by pixel values that depend on the drawn position.
TEST_F(LoaderChain, VectorPicturesAreRenderedAgainAtTheTarget)
{
    std::string vector = WriteText("shape.tst", "TSTIMG w=4 h=4 vector=1");
    Reset("plugin", 0);
    request.scale = 2;
    lvImageSource *source = nullptr;
    int w, h, line, isVector;
    ASSERT_EQ(LoadImageSource(vector.c_str(), &request, &source, &w, &h, &line, &isVector), 0);
    EXPECT_EQ(isVector, 1);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(line, 8);
    EXPECT_EQ(source->width, 4);  // the unscaled size
    // The plug-in drew the larger picture itself, so there is no copy made by the scaler.
    EXPECT_EQ(source->scaledPixels, nullptr);
    // The last of the 8 x 8 pixels holds its own position, 7 in green and 7 in blue. A 4 x 4
    // drawing that was merely enlarged could not hold a coordinate above 3.
    EXPECT_EQ(TakeImageSourcePixels(source)[7 * 8 + 7], (7u << 8) | 7u);

    // Rendered at another size into a bitmap.
    double matrix[4] = {0.5, 0, 0, 0.5};
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
    EXPECT_EQ(RenderImageSource(nullptr, source, matrix, 0, 0, 2, 2, nullptr, nullptr, nullptr, &rgb, &mask, &alpha,
                                nullptr, &line),
              0);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->width, 2);
    // The result went into bitmaps and not into a pixel buffer, so the line width is set to 0. The
    // variable still held 8 from the load, which proves that the call wrote it.
    EXPECT_EQ(line, 0);
    FreeBitmapHandle(rgb);
    ReleaseImageSource(source);

    // A plug-in that scales a vector picture itself reports its own size as the wanted one.
    std::string scaled = WriteText("scaled.tst", "TSTIMG w=4 h=4 vector=1 scaled=1");
    Reset("plugin", 0);
    request.wantedWidth = 6;
    request.wantedHeight = 3;
    ASSERT_EQ(LoadImageSource(scaled.c_str(), &request, &source, &w, &h, &line, &isVector), 0);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 3);
    // The source keeps its unscaled width although the load reported 6 x 3, so a later render can
    // still start from the natural size.
    EXPECT_EQ(source->width, 4);
    ReleaseImageSource(source);
}

static int fallbackWidth, fallbackHeight;
// Stands in for the caller's own renderer. It only notes the size it was asked for and makes no
// bitmaps, so nothing has to be freed after it.
static int RecordFallback(void *, int width, int height, lvBitMapHandle **, lvBitMapHandle **, lvBitMapHandle **,
                          lvBitMapHandle **)
{
    fallbackWidth = width, fallbackHeight = height;
    return 0;
}

// The second argument selects the way: 0 scales the given planes, 1 draws a vector picture again,
// through its source if there is one and otherwise through the caller's renderer. The three ways
// and the size limit are checked in turn.
TEST_F(LoaderChain, ScaleImageOrVectorByKind)
{
    // Raster: the planes scaled by the raster engine.
    lvBitMapHandle *rgb = AllocRgbBitmap(4, 4, 0, nullptr), *alpha = AllocAlphaBitmap(4, 4, 1, nullptr, 0);
    lvBitMapHandle *newRgb = nullptr, *newMask = nullptr, *newAlpha = nullptr, *newPens = nullptr;
    ASSERT_EQ(ScaleImageOrVector(nullptr, 0, rgb, nullptr, alpha, nullptr, nullptr, 4, 4, 8, 2, 0, nullptr, &newRgb,
                                 &newMask, &newAlpha, &newPens),
              0);
    ASSERT_NE(newRgb, nullptr);
    ASSERT_NE(newAlpha, nullptr);
    EXPECT_EQ(newRgb->width, 8);
    EXPECT_EQ(newAlpha->height, 2);
    // No mask was passed in, so none comes out; a plane is scaled only where the caller has one.
    EXPECT_EQ(newMask, nullptr);
    // The scaled planes are new bitmaps and the inputs are left alone, so the caller frees both
    // sets.
    FreeBitmapHandle(newRgb);
    FreeBitmapHandle(newAlpha);
    FreeBitmapHandle(rgb);
    FreeBitmapHandle(alpha);

    // Vector with a source: rendered again by its plug-in at the new size.
    std::string vector = WriteText("shape.tst", "TSTIMG w=4 h=4 vector=1 alpha=1");
    Result r = Load(vector, "plugin", 0);
    ASSERT_EQ(r.code, 0);
    // These still point at the bitmaps freed above. Clearing them makes the checks below depend on
    // what this call writes.
    newRgb = newAlpha = nullptr;
    ASSERT_EQ(ScaleImageOrVector(nullptr, 1, nullptr, nullptr, nullptr, nullptr, r.source, 4, 4, 6, 3, 0, nullptr,
                                 &newRgb, &newMask, &newAlpha, &newPens),
              0);
    ASSERT_NE(newRgb, nullptr);
    EXPECT_EQ(newRgb->width, 6);
    ASSERT_NE(newAlpha, nullptr);  // the plug-in's alpha flag gives an alpha channel
    FreeBitmapHandle(newRgb);
    FreeBitmapHandle(newAlpha);
    ReleaseImageSource(r.source);

    // Into a background picture: its owner's builder gets the rendered pixels and the target.
    r = Load(vector, "plugin", 0);
    ASSERT_EQ(r.code, 0);
    // Static, because the builder is passed as a plain function pointer: its lambda cannot
    // capture, and only static storage is reachable from inside it.
    static struct {
        void *fill;
        uint32_t corner;
        int width, rowLength;
        bool alpha;
    } built;
    auto build = [](void *, const uint32_t *pixels, void *fill, int64_t, int width, int, int rowLength,
                    lvBitMapHandle **, lvBitMapHandle **, lvBitMapHandle **alpha, lvBitMapHandle **) -> int {
        // Index rowLength * 2 + 4 is pixel (4, 2), the last one of the 5 x 3 picture. The alpha
        // pointer is examined on entry, so it shows whether the alpha plane had been made before
        // the builder ran.
        built = {fill, pixels[rowLength * 2 + 4], width, rowLength, *alpha != nullptr};
        return 0;
    };
    // 4 x 1.25 is 5 and 4 x 0.75 is 3, which matches the size passed to the render call.
    double matrix[4] = {1.25, 0, 0, 0.75};
    int target = 42, line = -1;
    newRgb = newAlpha = nullptr;
    ASSERT_EQ(RenderImageSource(nullptr, r.source, matrix, 0, 0, 5, 3, &target, build, nullptr, &newRgb, &newMask,
                                &newAlpha, nullptr, &line),
              0);
    EXPECT_EQ(built.fill, &target);
    EXPECT_EQ(built.width, 5);
    EXPECT_EQ(built.rowLength, 5);
    // The corner again carries its position, 4 in green and 2 in blue, under alpha 0x80:
    // 0x80000402.
    EXPECT_EQ(built.corner, 0x80000000u | 4u << 8 | 2u);
    EXPECT_TRUE(built.alpha);
    EXPECT_EQ(line, 0);
    // The alpha plane was made by the render call and belongs to the caller. The builder made no
    // colour bitmap, so there is none to free.
    FreeBitmapHandle(newAlpha);
    ReleaseImageSource(r.source);

    // Vector without a source: the caller's renderer at the new size.
    EXPECT_EQ(ScaleImageOrVector(nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 4, 4, 7, 5, 0, RecordFallback,
                                 &newRgb, &newMask, &newAlpha, &newPens),
              0);
    EXPECT_EQ(fallbackWidth, 7);
    EXPECT_EQ(fallbackHeight, 5);
    // 2^20 by 2^20 is 2^40 pixels. The size is refused with an error code, although no plane or
    // renderer was given either.
    EXPECT_EQ(ScaleImageOrVector(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 4, 4, 1 << 20, 1 << 20, 0,
                                 nullptr, &newRgb, &newMask, &newAlpha, &newPens),
              ERR_MEM);
}

// ============================================================================
// Sources
// ============================================================================

static int clonesMade, clonesFreed, handlesFreed;
// The handles are plain numbers that are never dereferenced. Adding 1000 makes each generation
// visible: handle 1 gives 1001, and a clone of that gives 2001.
static void *CloneHandle(void *handle) { return clonesMade++, (void *)((uintptr_t)handle + 1000); }
static void FreeClone(void *, void *) { clonesFreed++; }
static void FreeHandle(void *) { handlesFreed++; }
static int attachedFreed;
static void FreeAttached(void *) { attachedFreed++; }

// Follows a source through its life for each kind: a plug-in handle is closed with the last
// reference, and clones either share a handle, get one of their own or are refused. The plug-in's
// open count and the counters above show who freed what.
TEST_F(LoaderChain, ReferenceCountsAndClones)
{
    std::string path = WriteText("counted.tst", "TSTIMG w=2 h=2");
    Result r = Load(path, "plugin", 0);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(ImagesOpen(), 1);
    // The extra reference takes up the release that follows, so the handle stays open until the
    // source's own reference is dropped.
    RetainImageSource(r.source);
    ReleaseImageSource(r.source);
    EXPECT_EQ(ImagesOpen(), 1);
    // A clone sharing the handle does not close it.
    lvImageSource *shared = CloneImageSource(r.source, 0);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->handle, r.source->handle);
    ReleaseImageSource(shared);
    EXPECT_EQ(ImagesOpen(), 1);
    // Without a clone function no independent copy can be made.
    EXPECT_EQ(CloneImageSource(r.source, 1), nullptr);
    ReleaseImageSource(r.source);
    EXPECT_EQ(ImagesOpen(), 0);

    // Decoded files (kind 1) and pixel buffers (kind 0) have no clones.
    PngFixture fixture;
    r = Load(Write("k1.png", MakePng(fixture)), nullptr, 0);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(GetImageSourceKind(r.source), 1u);
    EXPECT_EQ(CloneImageSource(r.source, 1), nullptr);
    ReleaseImageSource(r.source);
    // Kind 0 gets no handle and no callbacks here; the source allocates its 3 x 2 pixel buffer
    // itself.
    lvImageSource *pixels = NewImageSource(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3, 2, nullptr,
                                           nullptr, 0);
    ASSERT_NE(pixels, nullptr);
    ASSERT_NE(pixels->pixels, nullptr);
    EXPECT_EQ(CloneImageSource(pixels, 0), nullptr);
    // 2^40 pixels must give null, not a small buffer from a size that wrapped round.
    EXPECT_EQ(NewImageSource(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1 << 20, 1 << 20, nullptr,
                             nullptr, 0),
              nullptr);
    ReleaseImageSource(pixels);

    // Callback sources: independent clones get fresh handles, each freed once.
    clonesMade = clonesFreed = handlesFreed = attachedFreed = 0;
    lvImageSource *callback = NewImageSource(2, (void *)1, nullptr, FreeHandle, nullptr, nullptr, nullptr, 4, 4,
                                             CloneHandle, FreeClone, 7);
    // The attached object is freed with the original source only. Two clones are released as well,
    // yet attachedFreed ends at 1.
    AttachImageSourceObject(callback, (void *)5, FreeAttached);
    lvImageSource *own = CloneImageSource(callback, 1);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->handle, (void *)1001);
    lvImageSource *ofClone = CloneImageSource(own, 0);  // a source holding a clone clones again
    ASSERT_NE(ofClone, nullptr);
    EXPECT_EQ(ofClone->handle, (void *)2001);
    ReleaseImageSource(ofClone);
    ReleaseImageSource(own);
    ReleaseImageSource(callback);
    EXPECT_EQ(clonesMade, 2);
    // Both clone handles go to the clone's free function and the original handle goes to
    // FreeHandle, so no handle is freed twice or through the wrong function.
    EXPECT_EQ(clonesFreed, 2);
    EXPECT_EQ(handlesFreed, 1);
    EXPECT_EQ(attachedFreed, 1);
}

// The source has a handle but no callbacks at all, so there is nothing that could draw it under
// the matrix. That must end in ERR_TFIMAGE and not in a call through a null pointer.
TEST_F(LoaderChain, RenderWithoutTransformFails)
{
    lvImageSource *source = NewImageSource(2, (void *)1, nullptr, nullptr, nullptr, nullptr, nullptr, 4, 4, nullptr,
                                           nullptr, 0);
    double matrix[4] = {1, 0, 0, 1};
    uint32_t *pixels = nullptr;
    EXPECT_EQ(RenderImageSource(nullptr, source, matrix, 0, 0, 4, 4, nullptr, nullptr, &pixels, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
              ERR_TFIMAGE);
    ReleaseImageSource(source);
}

// ============================================================================
// Dispatch, probe and plug-in entries
// ============================================================================

TEST_F(LoaderChain, ProbeAndFileInfo)
{
    PngFixture fixture;
    fixture.colourType = 6, fixture.width = 7, fixture.height = 3;
    std::string png = Write("p.png", MakePng(fixture));
    std::string pen = WriteText("pen.tst", "TSTIMG w=9 h=8 pen=2 vector=1");
    std::string text = WriteText("t.txt", "hello");
    // Starting at -1 separates a value that the probe wrote from one it left alone, since 0 is a
    // valid answer for several of these.
    int isVector = -1, format = -1, w = -1, h = -1, depth = -1, alpha = -1, transparency = -1;
    EXPECT_EQ(ProbeImageFile(png.c_str(), nullptr, nullptr, nullptr, &isVector, &format, &w, &h, &depth, &alpha,
                             &transparency),
              1);
    EXPECT_EQ(format, IMGFMT_PNG);
    EXPECT_EQ(w, 7);
    // Colour type 6 with 8-bit samples has four channels, hence 32 bits per pixel.
    EXPECT_EQ(depth, 32);
    EXPECT_EQ(alpha, 1);
    EXPECT_EQ(isVector, 0);
    EXPECT_EQ(ProbeImageFile(pen.c_str(), nullptr, nullptr, nullptr, &isVector, &format, &w, &h, &depth, &alpha,
                             &transparency),
              1);
    EXPECT_EQ(format, IMGFMT_PLUGIN);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(isVector, 1);
    EXPECT_EQ(transparency, 1);
    // The picture that was just recognised is unknown once the list leaves the plug-ins out, so
    // the probe follows the loader list as a load does.
    EXPECT_EQ(ProbeImageFile(pen.c_str(), "inbuilt", nullptr, nullptr, &isVector, &format, &w, &h, &depth, &alpha,
                             &transparency),
              0);
    EXPECT_EQ(ProbeImageFile(text.c_str(), nullptr, nullptr, nullptr, &isVector, &format, &w, &h, &depth, &alpha,
                             &transparency),
              0);

    // The raster engine's probe (IsPicture) reaches the same chain once the services are in.
    InstallImageLoaderEntries();
    lvImageProbe probe = {};
    const lvFileFormatServices &files = NeighbourServices.files;
    EXPECT_EQ(files.ProbeImageFile(files.context, L, pen.c_str(), nullptr, nullptr, nullptr, &probe), 1);
    EXPECT_EQ(probe.imageType, 1);
    EXPECT_EQ(probe.format, IMGFMT_PLUGIN);
    EXPECT_EQ(probe.height, 8);
    // The installed entries are global to the process and would otherwise stay in place for later
    // tests. The checks since their installation are EXPECTs, which do not leave the test early,
    // so this point is reached even after a failure.
    SetFileFormatServices(nullptr);
    SetPluginImageEntries(nullptr);

    // The first graphics entry: size and alpha, outputs untouched for unknown files.
    w = h = alpha = -7;
    EXPECT_EQ(GetImageFileInfo(text.c_str(), &w, &h, &alpha), 0);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(GetImageFileInfo(pen.c_str(), &w, &h, &alpha), 0);  // plug-ins are not asked
    EXPECT_EQ(GetImageFileInfo(png.c_str(), &w, &h, &alpha), 1);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(alpha, 1);
}

// Without tags the pixels come as bytes in the order red, green, blue, alpha, while the runtime's
// own words are 0xAARRGGBB. Both layouts are checked for a picture with alpha and for one without,
// then scaling, the loader list and a failing vector picture.
TEST_F(LoaderChain, TaggedLoadSwapsRedAndBlueAndFillsAlpha)
{
    PngFixture rgba;
    rgba.colourType = 6, rgba.width = 3, rgba.height = 2;
    PngFixture rgb;
    rgb.colourType = 2, rgb.width = 3, rgb.height = 2;
    for (const PngFixture &fixture : {rgba, rgb}) {
        std::string path = Write("tagged.png", MakePng(fixture));
        int w = 0, h = 0, alpha = -1;
        lvImageSource *source = LoadImageSourceTagged(path.c_str(), nullptr, &w, &h, &alpha);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(alpha, fixture.colourType == 6);
        // Read byte by byte to check the order in memory, which comparing whole words would leave
        // dependent on the machine's byte order.
        const uint8_t *bytes = (const uint8_t *)TakeImageSourcePixels(source);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++) {
                const uint8_t *p = bytes + (y * 3 + x) * 4;
                EXPECT_EQ(p[0], PngSample(fixture, x, y, 0));
                EXPECT_EQ(p[1], PngSample(fixture, x, y, 1));
                EXPECT_EQ(p[2], PngSample(fixture, x, y, 2));
                EXPECT_EQ(p[3], fixture.colourType == 6 ? PngSample(fixture, x, y, 3) : 255u);
            }
        ReleaseImageSource(source);

        // Tag 1 keeps the runtime's words; tag 2 scales; a factor of 0 or below gives none.
        double factor = 2;
        // A pair of zeros ends the list. Tag 2 carries the address of the factor and not its
        // value, so changing the variable below changes the request without building a new list.
        lvPluginTag keep[] = {{1, 1}, {2, (intptr_t)&factor}, {0, 0}};
        source = LoadImageSourceTagged(path.c_str(), keep, &w, &h, &alpha);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(w, 6);
        uint32_t word = TakeImageSourcePixels(source)[0];
        // Masking off the top byte lets one comparison serve both fixtures. What remains is red in
        // bits 16 to 23, green in 8 to 15 and blue in 0 to 7. The corner pixel is used because
        // doubling the size leaves it unchanged.
        EXPECT_EQ(word & 0xFFFFFF, PngSample(fixture, 0, 0, 0) << 16 | PngSample(fixture, 0, 0, 1) << 8 | PngSample(fixture, 0, 0, 2));
        ReleaseImageSource(source);
        factor = 0;
        EXPECT_EQ(LoadImageSourceTagged(path.c_str(), keep, &w, &h, &alpha), nullptr);
    }
    // The loader list tag: plug-ins only when named.
    std::string tst = WriteText("tagged.tst", "TSTIMG w=2 h=2");
    int w, h, alpha;
    EXPECT_EQ(LoadImageSourceTagged(tst.c_str(), nullptr, &w, &h, &alpha), nullptr);
    lvPluginTag list[] = {{5, (intptr_t) "plugin"}, {0, 0}};
    lvImageSource *source = LoadImageSourceTagged(tst.c_str(), list, &w, &h, &alpha);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(TakeImageSourcePixels(source)[3], 0xFF000000u | 1u << 8 | 1u << 16);  // x 1, y 1: G 1, R 1
    ReleaseImageSource(source);
    // A vector picture that has no pixels until it is drawn at a size gives none, in either
    // layout, and its plug-in handle is freed (the fixture counts the handles).
    std::string lazy = WriteText("lazy.tst", "TSTIMG w=2 h=2 vector=1 lazy=1");
    for (intptr_t keepLayout : {0, 1}) {
        lvPluginTag lazyTags[] = {{5, (intptr_t) "plugin"}, {1, keepLayout}, {0, 0}};
        w = h = alpha = -7;
        EXPECT_EQ(LoadImageSourceTagged(lazy.c_str(), lazyTags, &w, &h, &alpha), nullptr) << keepLayout;
        // The failed load must not report a size either, so the width still holds its start value.
        EXPECT_EQ(w, -7);
    }
}

TEST_F(LoaderChain, DecodeImageFileRecordsAndNativeAnswersUnknown)
{
    BmpFixture fixture;
    // One pixel stored as blue 10, green 20, red 30, plus one byte that pads the row to four.
    fixture.width = 1, fixture.height = 1, fixture.data = {10, 20, 30, 0};
    std::string path = Write("one.bmp", MakeBmp(fixture));
    lvVFile *file = OpenVFile(path.c_str(), LV_VF_READ, nullptr, nullptr);
    ASSERT_NE(file, nullptr);
    lvImageLoadRequest r = {};
    lvDecodedImage *decoded = nullptr;
    int w = 0, h = 0;
    // Loader 2 answers that it does not know the file, and the same open file must still be
    // readable by loader 1 on the next line.
    EXPECT_EQ(DecodeImageFile(file, 2, &r, &decoded, &w, &h), ERR_LOADPICTURE2);
    EXPECT_EQ(DecodeImageFile(file, 1, &r, &decoded, &w, &h), 0);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->format, IMGFMT_BMP);
    EXPECT_EQ(r.format, IMGFMT_BMP);
    EXPECT_STREQ(r.formatName, "BMP");
    EXPECT_EQ(r.transparentPen, -1);
    // Red 30, green 20 and blue 10 are 0x1E, 0x14 and 0x0A, which gives 0x1E140A with a top byte
    // of zero.
    EXPECT_EQ(*(uint32_t *)GetDecodedImagePixels(decoded), 0x1E140Au);
    // No image source wraps the picture on this direct route, so the test frees the decoded image
    // itself and then closes the file it opened.
    FreeDecodedImage(decoded);
    CloseVFile(file);

    // A JPEG is identified first: its EXIF orientation turns the decoded picture.
    JpegFixture turned;
    // Orientation 6 is a quarter turn, so the stored 24 x 8 picture has to come out as 8 x 24.
    turned.width = 24, turned.height = 8, turned.orientation = 6;
    path = Write("turned.jpg", MakeJpeg(turned));
    Result loaded = Load(path, "inbuilt", 0);
    ASSERT_EQ(loaded.code, 0);
    EXPECT_EQ(loaded.width, 8);
    EXPECT_EQ(loaded.height, 24);
    EXPECT_STREQ(request.formatName, "JPEG");
    EXPECT_EQ(request.depth, 24);
    ReleaseImageSource(loaded.source);
}

}  // namespace
