// formats_native_test.cpp - the native decoder against TIFF files written by libtiff and
// WebP files written by libwebp (stills and WebPAnimEncoder anims) at test time.
#include "formats/lvnative.h"
#include "formats/lvformats.h"
#include "base/lverrors.h"
#include "tests/formats/formats_fixtures.h"
#include <cstring>
#include <unistd.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace {

struct TiffPage {
    int width = 5, height = 3, bits = 8, samples = 3, photometric = PHOTOMETRIC_RGB;
    int extra = -1;                       // EXTRASAMPLE_ kind of the 4th sample
    int compression = COMPRESSION_LZW, rowsPerStrip = 2;
    std::vector<uint8_t> rows;            // packed rows as stored
    std::vector<uint16_t> colormap;       // 3 x 2^bits entries (16-bit)
};

void WriteTiff(const std::string &path, const std::vector<TiffPage> &pages)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    for (const TiffPage &p : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
        if (p.extra >= 0) {
            uint16_t kind = (uint16_t)p.extra;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
        }
        if (!p.colormap.empty()) {
            size_t n = p.colormap.size() / 3;
            TIFFSetField(t, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n, p.colormap.data() + 2 * n);
        }
        size_t rowBytes = p.rows.size() / p.height;
        for (int y = 0; y < p.height; y++)
            ASSERT_EQ(TIFFWriteScanline(t, (void *)(p.rows.data() + y * rowBytes), y, 0), 1);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

struct Native {
    int code = -1, width = 0, height = 0, depth = 0, alpha = 0, pen = -1;
    std::string name;
    std::vector<uint32_t> words;
    std::vector<uint32_t> palette;
};

Native Load(const std::string &path, uint32_t flags, int64_t key = -1)
{
    lvVFile *file = OpenVFile(path.c_str(), LV_VF_READ, nullptr, nullptr);
    Native n;
    uint8_t *pixels = nullptr;
    uint32_t *palette = nullptr;
    const char *name = nullptr;
    n.code = LoadNativeImage(file, flags, key, &pixels, &palette, &n.pen, &n.width, &n.height, &n.depth, &n.alpha,
                             &name);
    CloseVFile(file);
    if (name) n.name = name;
    if (pixels) {
        size_t count = (size_t)n.width * n.height;
        if (flags & LV_IMGLOAD_PALETTE) n.words.assign(pixels, pixels + count);
        else n.words.assign((uint32_t *)pixels, (uint32_t *)pixels + count);
    }
    if (palette) n.palette.assign(palette, palette + 256);
    FreeMemory(pixels);
    FreeMemory(palette);
    return n;
}

TEST(NativeTiff, TrueColourPagesDecodeExactly)
{
    ScratchDir dir;
    TiffPage rgb;
    for (int i = 0; i < 15; i++) rgb.rows.insert(rgb.rows.end(), {(uint8_t)(i * 17), (uint8_t)(255 - i), (uint8_t)(i * 3)});
    WriteTiff(dir.File("rgb.tif"), {rgb});
    Native n = Load(dir.File("rgb.tif"), 0);
    ASSERT_EQ(n.code, 0);
    EXPECT_EQ(n.name, "TIFF");
    EXPECT_EQ(n.depth, 24);
    EXPECT_EQ(n.alpha, 0);
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(n.words[i], 0xFF000000u | (uint32_t)(i * 17) << 16 | (uint32_t)(255 - i) << 8 | (uint32_t)(i * 3));
    EXPECT_EQ(Load(dir.File("rgb.tif"), LV_IMGLOAD_PALETTE).code, ERR_NOPALETTE);

    TiffPage rgba = rgb;
    rgba.samples = 4, rgba.extra = EXTRASAMPLE_UNASSALPHA;
    rgba.rows.clear();
    for (int i = 0; i < 15; i++) rgba.rows.insert(rgba.rows.end(), {(uint8_t)(i * 17), 9, 200, (uint8_t)(i * 18)});
    WriteTiff(dir.File("rgba.tif"), {rgba});
    n = Load(dir.File("rgba.tif"), LV_IMGLOAD_TRANSPEN);
    ASSERT_EQ(n.code, 0);
    EXPECT_EQ(n.depth, 32);
    EXPECT_EQ(n.alpha, 1);
    EXPECT_EQ(n.pen, -2);
    for (int i = 0; i < 15; i++) EXPECT_EQ(n.words[i], (uint32_t)(i * 18) << 24 | (uint32_t)(i * 17) << 16 | 9u << 8 | 200u) << i;
}

TEST(NativeTiff, PenPicturesPalettesAndTransparentEntries)
{
    ScratchDir dir;
    TiffPage pal;
    pal.width = 4, pal.height = 2, pal.bits = 8, pal.samples = 1, pal.photometric = PHOTOMETRIC_PALETTE;
    pal.rows = {0, 1, 2, 3, 3, 2, 1, 0};
    pal.colormap.assign(3 * 256, 0);
    for (int i = 0; i < 256; i++) pal.colormap[i] = (uint16_t)(i * 257), pal.colormap[512 + i] = 0x8080;
    pal.colormap[2] = 0xFFFF, pal.colormap[256 + 2] = 0, pal.colormap[512 + 2] = 0xFFFF;  // entry 2: magenta
    WriteTiff(dir.File("pal.tif"), {pal});
    Native n = Load(dir.File("pal.tif"), LV_IMGLOAD_PALETTE | LV_IMGLOAD_TRANSPEN | LV_IMGLOAD_COPYPALETTE, 0xFF00FF);
    ASSERT_EQ(n.code, 0);
    EXPECT_EQ(n.depth, 8);
    EXPECT_EQ(n.words, (std::vector<uint32_t>{0, 1, 2, 3, 3, 2, 1, 0}));
    EXPECT_EQ(n.pen, 2);
    EXPECT_EQ(n.palette[1], 0x010080u);
    EXPECT_EQ(n.palette[2], 0xFF00FFu);
    // In ARGB the transparent entry's pixels have alpha 0.
    n = Load(dir.File("pal.tif"), LV_IMGLOAD_TRANSPEN, 0xFF00FF);
    ASSERT_EQ(n.code, 0);
    EXPECT_EQ(n.pen, -2);
    EXPECT_EQ(n.alpha, 1);
    EXPECT_EQ(n.words[2], 0x00FF00FFu);
    EXPECT_EQ(n.words[1], 0xFF010080u);
    // A second entry of the transparent colour fails the decode.
    pal.colormap[3] = 0xFFFF, pal.colormap[256 + 3] = 0, pal.colormap[512 + 3] = 0xFFFF;
    WriteTiff(dir.File("pal2.tif"), {pal});
    EXPECT_EQ(Load(dir.File("pal2.tif"), LV_IMGLOAD_PALETTE | LV_IMGLOAD_TRANSPEN, 0xFF00FF).code, ERR_LOADPICTURE);
    EXPECT_EQ(Load(dir.File("pal2.tif"), LV_IMGLOAD_PALETTE).code, 0);

    // 4-bit grey of width 5: three bytes a row, unpacked high nibble first.
    TiffPage grey;
    grey.width = 5, grey.height = 2, grey.bits = 4, grey.samples = 1, grey.photometric = PHOTOMETRIC_MINISBLACK;
    grey.rows = {0x01, 0x23, 0x40, 0xFE, 0xDC, 0xB0};
    WriteTiff(dir.File("grey.tif"), {grey});
    n = Load(dir.File("grey.tif"), LV_IMGLOAD_PALETTE | LV_IMGLOAD_COPYPALETTE);
    ASSERT_EQ(n.code, 0);
    EXPECT_EQ(n.depth, 4);
    EXPECT_EQ(n.words, (std::vector<uint32_t>{0, 1, 2, 3, 4, 15, 14, 13, 12, 11}));
    EXPECT_EQ(n.palette[15], 0xFFFFFFu);
    EXPECT_EQ(n.palette[1], 0x111111u);
    n = Load(dir.File("grey.tif"), 0);
    EXPECT_EQ(n.words[4], 0xFF444444u);
}

TEST(NativeTiff, TwoPagesAreAnAnim)
{
    ScratchDir dir;
    TiffPage a, b;
    a.width = b.width = 2, a.height = b.height = 1;
    a.rows = {1, 2, 3, 4, 5, 6};
    b.rows = {7, 8, 9, 10, 11, 12};
    WriteTiff(dir.File("two.tif"), {a, b});
    lvVFile *file = OpenVFile(dir.File("two.tif").c_str(), LV_VF_READ, nullptr, nullptr);
    int w, h, count, alpha;
    lvNativeAnim *anim = OpenNativeAnim(file, 0, 0, &w, &h, &count, &alpha);
    ASSERT_TRUE(anim);
    EXPECT_EQ(count, 2);
    for (int i : {1, 0, 1}) {
        uint32_t *palette;
        int depth, pen;
        uint32_t *px = (uint32_t *)LoadNativeAnimFrame(anim, i, &palette, &depth, &pen);
        ASSERT_TRUE(px);
        EXPECT_EQ(px[1], i ? 0xFF0A0B0Cu : 0xFF040506u);
        EXPECT_EQ(GetNativeAnimDelay(anim, i), 0);
        FreeMemory(px);
    }
    CloseNativeAnim(anim);
    // A single page is no anim.
    WriteTiff(dir.File("one.tif"), {a});
    lvVFile *one = OpenVFile(dir.File("one.tif").c_str(), LV_VF_READ, nullptr, nullptr);
    EXPECT_FALSE(OpenNativeAnim(one, 0, 0, &w, &h, &count, &alpha));
    CloseVFile(one);
    CloseVFile(file);
    // A page of another size is refused.
    TiffPage big = b;
    big.width = 3, big.rows = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    WriteTiff(dir.File("mixed.tif"), {a, big});
    file = OpenVFile(dir.File("mixed.tif").c_str(), LV_VF_READ, nullptr, nullptr);
    anim = OpenNativeAnim(file, 0, 0, &w, &h, &count, &alpha);
    ASSERT_TRUE(anim);
    uint32_t *palette;
    int depth, pen;
    EXPECT_FALSE(LoadNativeAnimFrame(anim, 1, &palette, &depth, &pen));
    CloseNativeAnim(anim);
    CloseVFile(file);
}

// Pages that only libtiff's RGBA interface reads (16-bit samples, tiles) come out band
// by band, turned to top-down rows as the file's orientation says.
TEST(NativeTiff, RgbaPagesInEveryOrientationStripsAndTiles)
{
    ScratchDir dir;
    const int W = 37, H = 150;
    auto pattern = [](int x, int y) { return (uint32_t)(x * 5 % 256) << 16 | (uint32_t)(y % 256) << 8 | (uint32_t)((x + y) % 7 * 30); };
    struct Case {
        int bits, tile, orientation;  // tile 0: strips of one row
    };
    for (const Case &c : {Case{16, 0, ORIENTATION_TOPLEFT}, Case{16, 0, ORIENTATION_BOTLEFT},
                          Case{8, 16, ORIENTATION_TOPLEFT}, Case{8, 16, ORIENTATION_BOTRIGHT},
                          Case{16, 32, ORIENTATION_TOPRIGHT}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, tile " << c.tile << ", orientation " << c.orientation);
        std::string path = dir.File("o.tif");
        TIFF *t = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(t);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ORIENTATION, c.orientation);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        int bytes = c.bits / 8;
        // Stored sample (x, y): the pattern; 16-bit samples as v * 257, which read back as v.
        auto store = [&](uint8_t *at, int x, int y) {
            uint32_t v = pattern(x, y);
            for (int s = 0; s < 3; s++) {
                uint32_t sample = v >> (16 - 8 * s) & 255;
                if (bytes == 1) at[s] = (uint8_t)sample;
                else ((uint16_t *)at)[s] = (uint16_t)(sample * 257);
            }
        };
        if (c.tile) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, c.tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, c.tile);
            std::vector<uint8_t> tile((size_t)c.tile * c.tile * 3 * bytes, 0);
            for (int ty = 0; ty < H; ty += c.tile)
                for (int tx = 0; tx < W; tx += c.tile) {
                    for (int y = 0; y < c.tile; y++)
                        for (int x = 0; x < c.tile; x++)
                            if (tx + x < W && ty + y < H) store(&tile[((size_t)y * c.tile + x) * 3 * bytes], tx + x, ty + y);
                    ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, 0), 0);
                }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
            std::vector<uint8_t> row((size_t)W * 3 * bytes);
            for (int y = 0; y < H; y++) {
                for (int x = 0; x < W; x++) store(&row[(size_t)x * 3 * bytes], x, y);
                ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
            }
        }
        TIFFClose(t);
        Native n = Load(path, 0);
        ASSERT_EQ(n.code, 0);
        ASSERT_EQ(n.words.size(), (size_t)W * H);
        bool right = c.orientation == ORIENTATION_TOPRIGHT || c.orientation == ORIENTATION_BOTRIGHT;
        bool bottom = c.orientation == ORIENTATION_BOTLEFT || c.orientation == ORIENTATION_BOTRIGHT;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                ASSERT_EQ(n.words[(size_t)y * W + x], 0xFF000000u | pattern(right ? W - 1 - x : x, bottom ? H - 1 - y : y))
                    << x << "," << y;
    }
}

// JPEG strips (YCbCr, as writers store them) come through the same bands, within
// the codec's loss.
TEST(NativeTiff, JpegStripsThroughTheBands)
{
    ScratchDir dir;
    const int W = 64, H = 150;
    std::string path = dir.File("j.tif");
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row((size_t)W * 3);
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) row[x * 3] = (uint8_t)(x * 2), row[x * 3 + 1] = (uint8_t)y, row[x * 3 + 2] = 128;
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    }
    TIFFClose(t);
    Native n = Load(path, 0);
    ASSERT_EQ(n.code, 0);
    ASSERT_EQ(n.words.size(), (size_t)W * H);
    int worst = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint32_t got = n.words[(size_t)y * W + x], want = (uint32_t)(x * 2) << 16 | (uint32_t)y << 8 | 128;
            ASSERT_EQ(got >> 24, 0xFFu);
            for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs((int)(want >> s & 255) - (int)(got >> s & 255)));
        }
    EXPECT_LE(worst, 12);
}

struct TiffEntry {
    uint16_t tag, type;
    uint32_t value;
};
// Stands for the offset of the data, which follows the directory.
constexpr uint32_t kDataAt = 0xFFFFFFFF;

// A little-endian TIFF of one directory of one-value entries (in tag order), then `data`.
Bytes CraftTiff(const std::vector<TiffEntry> &entries, const Bytes &data)
{
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; i++) b.push_back((uint8_t)(v >> (8 * i)));
    };
    const uint32_t dataAt = 8 + 2 + (uint32_t)entries.size() * 12 + 4;
    put((uint32_t)entries.size(), 2);
    for (const TiffEntry &e : entries) put(e.tag, 2), put(e.type, 2), put(1, 4), put(e.value == kDataAt ? dataAt : e.value, 4);
    put(0, 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// One grey strip of 8-bit samples: the page claims width x height and the strip's byte
// count says `claimed` bytes (the data's size when 0).
Bytes CraftGreyTiff(uint32_t width, uint32_t height, uint16_t compression, const Bytes &data, uint32_t claimed = 0,
                    uint16_t samples = 1)
{
    return CraftTiff({{256, 4, width},
                      {257, 4, height},
                      {258, 3, 8},
                      {259, 3, compression},
                      {262, 3, 1},
                      {273, 4, kDataAt},
                      {277, 3, samples},
                      {278, 4, height},
                      {279, 4, claimed ? claimed : (uint32_t)data.size()}},
                     data);
}

// A hostile file is refused (and its size still told); in a child process whose address
// space may grow by 64 MB, or by 4 GB where the picture's buffer could be had, it is
// refused without filling a picture.
void ExpectRefusedUnfilled(const std::string &path, int width)
{
    EXPECT_EQ(Load(path, LV_IMGLOAD_SIZEONLY).width, width);
    EXPECT_EQ(Load(path, 0).code, ERR_LOADPICTURE);
#ifndef LV_SANITIZED
    for (uint64_t extra : {uint64_t(64) << 20, uint64_t(4) << 30}) {
        int code = -1;
        long grownKb = 0;
        ASSERT_TRUE(RunUnderAddressLimit(extra, false, 30, [&] { return Load(path, 0).code; }, &code, &grownKb));
        EXPECT_EQ(code, ERR_LOADPICTURE) << (extra >> 20) << " MB more";
        EXPECT_LT(grownKb, 16 << 10) << (extra >> 20) << " MB more: no picture was filled";
    }
#endif
}

// A few bytes that claim a picture of 16384 x 16384 are refused before it is allocated
// or filled, whether or not the address space would allow its buffer; a page that its
// compressed strip really fills still loads.
TEST(NativeTiff, StripsThatCannotHoldTheirPictureAreRefused)
{
    ScratchDir dir;
    const uint32_t N = 16384;
    struct Case {
        const char *name;
        Bytes file;
    };
    const Case cases[] = {
        {"uncompressed", CraftGreyTiff(N, N, COMPRESSION_NONE, Bytes(64, 7))},
        {"packbits", CraftGreyTiff(N, N, COMPRESSION_PACKBITS, Bytes(64, 0x81))},
        {"lzw", CraftGreyTiff(N, N, COMPRESSION_LZW, Bytes(64, 0))},
        {"deflate", CraftGreyTiff(N, N, COMPRESSION_ADOBE_DEFLATE, Bytes(64, 0))},
        {"a strip past the file's end", CraftGreyTiff(N, N, COMPRESSION_LZW, Bytes(64, 0), 1u << 30)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File("huge.tif");
        WriteBytes(path, c.file);
        EXPECT_EQ(Load(path, LV_IMGLOAD_PALETTE).code, ERR_LOADPICTURE);
        ExpectRefusedUnfilled(path, (int)N);
    }

    // 4096 x 4096 of one grey but for its last row, in one compressed strip of about 16 KB.
    for (int compression : {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_LZW}) {
        SCOPED_TRACE(compression);
        TiffPage blank;
        blank.width = blank.height = blank.rowsPerStrip = 4096;
        blank.bits = 8, blank.samples = 1, blank.photometric = PHOTOMETRIC_MINISBLACK, blank.compression = compression;
        blank.rows.assign((size_t)4096 * 4096, 0);
        std::fill(blank.rows.end() - 4096, blank.rows.end(), 9);
        std::string path = dir.File("blank.tif");
        WriteTiff(path, {blank});
        Native pens = Load(path, LV_IMGLOAD_PALETTE);
        ASSERT_EQ(pens.code, 0);
        ASSERT_EQ(pens.words.size(), (size_t)4096 * 4096);
        EXPECT_EQ(pens.words[5], 0u);
        EXPECT_EQ(pens.words.back(), 9u);
    }
}

// libtiff decodes a strip into a buffer sized from the header alone and clears it: a page
// that claims many samples a pixel is refused before libtiff is asked for it (this one
// took 1 GB for a file of 167 bytes).
TEST(NativeTiff, StripsFarLargerThanTheirPictureAreRefused)
{
    ScratchDir dir;
    std::string path = dir.File("wide.tif");
    WriteBytes(path, CraftGreyTiff(16384, 256, COMPRESSION_LZW, Bytes(64, 0), 0, 253));
    ExpectRefusedUnfilled(path, 16384);
}

// ============================================================================
// WebP
// ============================================================================

std::vector<uint8_t> Rgba(int w, int h, int seed, bool alpha)
{
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (int i = 0; i < w * h; i++) {
        px[i * 4] = (uint8_t)(i * 7 + seed), px[i * 4 + 1] = (uint8_t)(i * 3 + seed * 5), px[i * 4 + 2] = (uint8_t)(200 - i);
        px[i * 4 + 3] = alpha ? (uint8_t)(i * 11 + 1) : 255;
    }
    return px;
}

uint32_t Word(const std::vector<uint8_t> &rgba, int i)
{
    return (uint32_t)rgba[i * 4 + 3] << 24 | (uint32_t)rgba[i * 4] << 16 | (uint32_t)rgba[i * 4 + 1] << 8 | rgba[i * 4 + 2];
}

TEST(NativeWebp, LosslessWithAlphaAndLossyStills)
{
    ScratchDir dir;
    const int W = 9, H = 7;
    std::vector<uint8_t> px = Rgba(W, H, 1, true);
    uint8_t *out = nullptr;
    size_t size = WebPEncodeLosslessRGBA(px.data(), W, H, W * 4, &out);
    ASSERT_GT(size, 0u);
    WriteBytes(dir.File("lossless.webp"), Bytes(out, out + size));
    WebPFree(out);
    Native n = Load(dir.File("lossless.webp"), LV_IMGLOAD_TRANSPEN);
    ASSERT_EQ(n.code, 0);
    EXPECT_EQ(n.name, "WebP");
    EXPECT_EQ(n.alpha, 1);
    EXPECT_EQ(n.pen, -2);
    for (int i = 0; i < W * H; i++) ASSERT_EQ(n.words[i], Word(px, i)) << i;
    EXPECT_EQ(Load(dir.File("lossless.webp"), LV_IMGLOAD_PALETTE).code, ERR_NOPALETTE);

    // Lossy: smooth colours within a tolerance.
    std::vector<uint8_t> smooth((size_t)32 * 32 * 4);
    for (int i = 0; i < 32 * 32; i++)
        smooth[i * 4] = (uint8_t)(i % 32 * 4), smooth[i * 4 + 1] = (uint8_t)(i / 32 * 4), smooth[i * 4 + 2] = 128,
                   smooth[i * 4 + 3] = 255;
    size = WebPEncodeRGBA(smooth.data(), 32, 32, 32 * 4, 95, &out);
    ASSERT_GT(size, 0u);
    WriteBytes(dir.File("lossy.webp"), Bytes(out, out + size));
    WebPFree(out);
    n = Load(dir.File("lossy.webp"), 0);
    ASSERT_EQ(n.code, 0);
    EXPECT_EQ(n.alpha, 0);
    EXPECT_EQ(n.depth, 24);
    int worst = 0;
    for (int i = 0; i < 32 * 32; i++) {
        uint32_t want = Word(smooth, i), got = n.words[i];
        EXPECT_EQ(got >> 24, 0xFFu);
        for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs((int)(want >> s & 255) - (int)(got >> s & 255)));
    }
    EXPECT_LE(worst, 12);
}

TEST(NativeWebp, AnimatedFramesAndDurations)
{
    ScratchDir dir;
    const int W = 6, H = 4;
    WebPAnimEncoderOptions options;
    ASSERT_TRUE(WebPAnimEncoderOptionsInit(&options));
    WebPAnimEncoder *enc = WebPAnimEncoderNew(W, H, &options);
    ASSERT_TRUE(enc);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    std::vector<std::vector<uint8_t>> frames;
    int timestamp = 0;
    const int durations[3] = {100, 250, 40};
    for (int f = 0; f < 3; f++) {
        frames.push_back(Rgba(W, H, f * 40, f == 1));
        WebPPicture pic;
        WebPPictureInit(&pic);
        pic.use_argb = 1, pic.width = W, pic.height = H;
        ASSERT_TRUE(WebPPictureImportRGBA(&pic, frames.back().data(), W * 4));
        ASSERT_TRUE(WebPAnimEncoderAdd(enc, &pic, timestamp, &config));
        WebPPictureFree(&pic);
        timestamp += durations[f];
    }
    WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    ASSERT_TRUE(WebPAnimEncoderAssemble(enc, &data));
    WriteBytes(dir.File("anim.webp"), Bytes(data.bytes, data.bytes + data.size));
    WebPDataClear(&data);
    WebPAnimEncoderDelete(enc);

    lvVFile *file = OpenVFile(dir.File("anim.webp").c_str(), LV_VF_READ, nullptr, nullptr);
    int w, h, count, alpha;
    lvNativeAnim *anim = OpenNativeAnim(file, 0, 1, &w, &h, &count, &alpha);
    ASSERT_TRUE(anim);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(w, W);
    for (int i : {2, 0, 1, 2}) {
        uint32_t *palette;
        int depth, pen;
        uint32_t *px = (uint32_t *)LoadNativeAnimFrame(anim, i, &palette, &depth, &pen);
        ASSERT_TRUE(px) << i;
        for (int k = 0; k < W * H; k++) {
            uint32_t want = Word(frames[i], k);
            // A fully transparent pixel's colour is not kept by the encoder.
            if (want >> 24 == 0) EXPECT_EQ(px[k] >> 24, 0u);
            else ASSERT_EQ(px[k], want) << "frame " << i << " pixel " << k;
        }
        EXPECT_EQ(GetNativeAnimDelay(anim, i), durations[i]) << i;
        FreeMemory(px);
    }
    CloseNativeAnim(anim);
    CloseVFile(file);

    // As a still, the first frame.
    Native n = Load(dir.File("anim.webp"), 0);
    ASSERT_EQ(n.code, 0);
    EXPECT_EQ(n.words[5], Word(frames[0], 5));
}

// RIFF chunks: four-character code, little-endian size, data padded to an even length.
void PutChunk(Bytes *out, const char *code, const Bytes &data)
{
    out->insert(out->end(), code, code + 4);
    for (int i = 0; i < 4; i++) out->push_back((uint8_t)(data.size() >> (8 * i)));
    out->insert(out->end(), data.begin(), data.end());
    if (data.size() & 1) out->push_back(0);
}

Bytes RiffWebp(const Bytes &chunks)
{
    Bytes file = {'R', 'I', 'F', 'F'};
    for (int i = 0; i < 4; i++) file.push_back((uint8_t)((chunks.size() + 4) >> (8 * i)));
    file.insert(file.end(), {'W', 'E', 'B', 'P'});
    file.insert(file.end(), chunks.begin(), chunks.end());
    return file;
}

void Put24(Bytes *out, uint32_t v)
{
    for (int i = 0; i < 3; i++) out->push_back((uint8_t)(v >> (8 * i)));
}

// The chunks after "WEBP" of a simple file from libwebp: its frame's bitstream chunk.
Bytes EncodedChunk(bool lossless, int width, int height, uint8_t grey)
{
    std::vector<uint8_t> px((size_t)width * height * 3, grey);
    uint8_t *out = nullptr;
    size_t size = lossless ? WebPEncodeLosslessRGB(px.data(), width, height, width * 3, &out)
                           : WebPEncodeRGB(px.data(), width, height, width * 3, 10, &out);
    Bytes chunk = size > 12 ? Bytes(out + 12, out + size) : Bytes();
    WebPFree(out);
    return chunk;
}

// WebP files whose canvas or frame claims 16384 x 16384 (16383 for lossy frames, their
// limit) on a few bytes are refused before the canvas is allocated or filled: a lossy
// frame's modes take bits of every 16x16 block, and an animation's canvas must be
// covered by its frames. A legal lossy picture of one colour still loads.
TEST(NativeWebp, FilesThatCannotHoldTheirCanvasAreRefused)
{
    ScratchDir dir;
    Bytes lossy = EncodedChunk(false, 16, 16, 90), lossless = EncodedChunk(true, 1, 1, 90);
    ASSERT_EQ(Bytes(lossy.begin(), lossy.begin() + 4), (Bytes{'V', 'P', '8', ' '}));
    ASSERT_EQ(Bytes(lossless.begin(), lossless.begin() + 4), (Bytes{'V', 'P', '8', 'L'}));
    // The lossy frame header's 14-bit sizes follow its tag and start code.
    Bytes lossyHuge = lossy;
    for (int at : {8 + 6, 8 + 8}) lossyHuge[at] = 0xFF, lossyHuge[at + 1] = 0x3F;
    // A lossless header of 16384 x 16384 and no image data after it.
    Bytes losslessHuge = {'V', 'P', '8', 'L', 5, 0, 0, 0, 0x2F, 0xFF, 0xFF, 0xFF, 0x0F, 0};
    // An animation of a 16384 x 16384 canvas and two 1 x 1 frames.
    Bytes chunks, vp8x = {0x02, 0, 0, 0}, anim = {0, 0, 0, 0, 0, 0};
    Put24(&vp8x, 16383), Put24(&vp8x, 16383);
    PutChunk(&chunks, "VP8X", vp8x);
    PutChunk(&chunks, "ANIM", anim);
    for (int f = 0; f < 2; f++) {
        Bytes frame;
        Put24(&frame, 0), Put24(&frame, 0), Put24(&frame, 0), Put24(&frame, 0), Put24(&frame, 100);
        frame.push_back(0);
        frame.insert(frame.end(), lossless.begin(), lossless.end());
        PutChunk(&chunks, "ANMF", frame);
    }
    struct Case {
        const char *name;
        Bytes file;
        int width;
    };
    const Case cases[] = {
        {"lossy frame", RiffWebp(lossyHuge), 16383},
        {"lossless frame", RiffWebp(losslessHuge), 16384},
        {"animation", RiffWebp(chunks), 16384},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File("huge.webp");
        WriteBytes(path, c.file);
        ExpectRefusedUnfilled(path, c.width);
    }

    // 3072 x 3072 of one colour at quality 10: about as few bytes as lossy can spend.
    Bytes blank = EncodedChunk(false, 3072, 3072, 200);
    ASSERT_FALSE(blank.empty());
    WriteBytes(dir.File("blank.webp"), RiffWebp(blank));
    Native n = Load(dir.File("blank.webp"), 0);
    ASSERT_EQ(n.code, 0) << blank.size() << " bytes";
    ASSERT_EQ(n.words.size(), (size_t)3072 * 3072);
    EXPECT_NEAR((int)(n.words.back() & 255), 200, 3);
}

TEST(NativeDecoder, ThroughTheDispatchAndDamagedFiles)
{
    ScratchDir dir;
    TiffPage rgb;
    rgb.width = 2, rgb.height = 1, rgb.rows = {1, 2, 3, 4, 5, 6};
    WriteTiff(dir.File("d.tif"), {rgb});
    lvVFile *file = OpenVFile(dir.File("d.tif").c_str(), LV_VF_READ, nullptr, nullptr);
    lvImageLoadRequest request = {};
    lvDecodedImage *decoded = nullptr;
    int w, h;
    EXPECT_EQ(DecodeImageFile(file, 1, &request, &decoded, &w, &h), ERR_LOADPICTURE2);  // identified, not built in
    SeekVFile(file, 0, 1);
    ASSERT_EQ(DecodeImageFile(file, 2, &request, &decoded, &w, &h), 0);
    EXPECT_EQ(request.format, IMGFMT_NATIVE);
    EXPECT_STREQ(request.formatName, "TIFF");
    EXPECT_EQ(request.loader, (void *)1);
    EXPECT_EQ(((uint32_t *)GetDecodedImagePixels(decoded))[1], 0xFF040506u);
    FreeDecodedImage(decoded);
    CloseVFile(file);

    Bytes good = ReadBytes(dir.File("d.tif"));
    for (size_t cut : {size_t(8), size_t(20), good.size() / 2, good.size() - 3}) {
        WriteBytes(dir.File("cut.tif"), Bytes(good.begin(), good.begin() + cut));
        Native n = Load(dir.File("cut.tif"), 0);
        // Too short to tell a TIFF, or a TIFF cut short (or whole enough to load).
        EXPECT_TRUE(n.code == (cut < 12 ? ERR_LOADPICTURE2 : ERR_LOADPICTURE) || n.code == 0) << cut;
    }
    WriteBytes(dir.File("bad.webp"), Bytes{'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 1});
    EXPECT_EQ(Load(dir.File("bad.webp"), 0).code, ERR_LOADPICTURE);
    WriteBytes(dir.File("png.png"), Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0, 0});
    EXPECT_EQ(Load(dir.File("png.png"), 0).code, ERR_LOADPICTURE2);
    EXPECT_STREQ(GetNativeFormatName(), "Windows Imaging Component");
}

}  // namespace

namespace {

// The TIFF and WebP libraries are opened at the first such file. Where one is missing
// (LV_MODULE_DIR at an empty folder) the file answers the loader's error after one
// message naming the library, instead of the run failing to start. Each case runs in a
// fresh process (the test executable started again), as a library is bound once per
// process and the other tests have bound both.
// Through the built-in readers, as the picture loaders reach PNG and JPEG.
int DecodeWithBuiltInReaders(const std::string &path)
{
    lvVFile *file = OpenVFile(path.c_str(), LV_VF_READ, nullptr, nullptr);
    lvImageLoadRequest request = {};
    lvDecodedImage *decoded = nullptr;
    int w = 0, h = 0;
    int code = DecodeImageFile(file, 1, &request, &decoded, &w, &h);
    if (decoded) FreeDecodedImage(decoded);
    CloseVFile(file);
    return code;
}

TEST(NativeDecoder, AMissingLibraryAnswersTheLoadersErrorAndIsNamed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir, empty;
    TiffPage rgb;
    rgb.rows.assign(45, 7);
    WriteTiff(dir.File("t.tif"), {rgb});
    std::vector<uint8_t> px = Rgba(3, 3, 2, false);
    uint8_t *out = nullptr;
    size_t size = WebPEncodeLosslessRGBA(px.data(), 3, 3, 12, &out);
    ASSERT_GT(size, 0u);
    WriteBytes(dir.File("w.webp"), Bytes(out, out + size));
    WebPFree(out);
    PngFixture png;
    png.colourType = 2, png.width = 3, png.height = 2;
    WriteBytes(dir.File("p.png"), MakePng(png));
    JpegFixture jpeg;
    jpeg.width = 8, jpeg.height = 8;
    WriteBytes(dir.File("j.jpg"), MakeJpeg(jpeg));
    struct Row {
        const char *file, *message;
        bool native;
    };
    for (const Row &row : {Row{"t.tif", "libtiff\\.so\\.6 \\(TIFF pictures\\) could not be loaded", true},
                           Row{"w.webp", "libwebp\\.so\\.7 \\(WebP pictures\\) could not be loaded", true},
                           Row{"p.png", "libpng16\\.so\\.16 \\(PNG pictures\\) could not be loaded", false},
                           Row{"j.jpg", "libjpeg\\.so\\.62 \\(JPEG pictures\\) could not be loaded", false}}) {
        SCOPED_TRACE(row.file);
        std::string path = dir.File(row.file);
        EXPECT_EXIT(
            {
                setenv("LV_MODULE_DIR", empty.path.c_str(), 1);
                int code = row.native ? Load(path, 0).code : DecodeWithBuiltInReaders(path);
                std::exit(code == ERR_LOADPICTURE2 ? 0 : 10 + code % 100);
            },
            testing::ExitedWithCode(0), row.message);
    }
    // Saving a PNG without libpng fails as a write does, and leaves no half file.
    std::string saved = dir.File("s.png");
    auto savePng = [&saved]() {
        static const uint32_t argb[4] = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};
        lvPngEncodeRequest r = {};
        r.path = saved.c_str();
        r.argb = argb;
        r.argbRowBytes = 8;
        r.width = 2, r.height = 2;
        EncodePngFile(&r);
        return r.result == ERR_WRITE && access(saved.c_str(), F_OK) != 0;
    };
    EXPECT_EXIT(
        {
            setenv("LV_MODULE_DIR", empty.path.c_str(), 1);
            std::exit(savePng() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "libpng16\\.so\\.16 \\(PNG pictures\\) could not be loaded");
    // The same files decode where the libraries are found (after the children above,
    // which run this test again from its start and must find nothing opened yet).
    EXPECT_EQ(DecodeWithBuiltInReaders(dir.File("p.png")), 0);
    EXPECT_EQ(DecodeWithBuiltInReaders(dir.File("j.jpg")), 0);
}

}  // namespace
