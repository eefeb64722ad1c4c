// Brushes loaded from every picture format the runtime reads, through an applet run by
// the real executable: GIF (its transparent index kept as a pen, or its pens with the
// palette), IFF ILBM and PBM, and TIFF and WebP through the native loader; the format and
// loader each brush reports; a palette saved with its pens, depth and transparent
// pen loaded back the same; and pictures scaled while they load.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <webp/encode.h>

#include "tests/formats/formats_fixtures.h"
#include "tests/formats/gif_builder.h"
#include "tests/formats/iff_builder.h"
#include "tests/images/images_applet.h"

namespace {

const int BRUSH = 3, PALETTE = 62, ATTRFORMAT = 19, ATTRLOADER = 91, ATTRDEPTH = 103, ATTRPALETTE = 104,
          ATTRTRANSPARENTPEN = 105, ATTRWIDTH = 0;

void WriteRgbTiff(const std::string &path)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 5);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
    for (int y = 0; y < 3; y++) {
        uint8_t row[15];
        for (int x = 0; x < 5; x++) row[3 * x] = uint8_t(40 * x), row[3 * x + 1] = uint8_t(80 * y), row[3 * x + 2] = 7;
        ASSERT_EQ(TIFFWriteScanline(t, row, (uint32_t)y, 0), 1);
    }
    TIFFClose(t);
}

void WriteLosslessWebp(const std::string &path)
{
    std::vector<uint8_t> rgba(6 * 2 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 200, rgba[i + 1] = 10, rgba[i + 2] = 20, rgba[i + 3] = 255;
    uint8_t *out = nullptr;
    size_t size = WebPEncodeLosslessRGBA(rgba.data(), 6, 2, 6 * 4, &out);
    ASSERT_GT(size, 0u);
    WriteBytes(path, Bytes(out, out + size));
    WebPFree(out);
}

TEST(LoadFormatsApplet, BrushesFromEveryReadableFormat)
{
    lvScratchDir dir;
    lvAppletScript s;
    auto attr = [&](const std::string &key, int id, int attribute, std::vector<int> items = {}) {
        s.Case(key, "getattribute", {BRUSH, id, attribute}, 1, items);
    };
    s.Case("gif", "loadbrush", {1, Str("a.gif"), Fields({{"loadpalette", 1}, {"loadtransparency", 1}})});
    attr("gifformat", 1, ATTRFORMAT);
    attr("gifloader", 1, ATTRLOADER);
    attr("gifpen", 1, ATTRTRANSPARENTPEN);
    attr("gifpens", 1, ATTRPALETTE, {0, 2});
    s.Case("gifrgb", "loadbrush", {2, Str("a.gif")});
    attr("gifrgbdepth", 2, ATTRDEPTH);
    s.Case("ilbm", "loadbrush", {3, Str("a.ilbm"), Fields({{"loadpalette", 1}})});
    attr("ilbmformat", 3, ATTRFORMAT);
    attr("ilbmpens", 3, ATTRPALETTE, {0, 3});
    s.Case("pbm", "loadbrush", {4, Str("a.pbm")});
    attr("pbmformat", 4, ATTRFORMAT);
    attr("pbmwidth", 4, ATTRWIDTH);
    s.Case("tiff", "loadbrush", {5, Str("a.tif")});
    attr("tiffformat", 5, ATTRFORMAT);
    attr("tiffloader", 5, ATTRLOADER);
    attr("tiffwidth", 5, ATTRWIDTH);
    s.Case("webp", "loadbrush", {6, Str("a.webp")});
    attr("webpformat", 6, ATTRFORMAT);
    attr("webploader", 6, ATTRLOADER);
    s.Case("webppixel", "readbrushpixel", {6, 5, 1});
    // A palette saved and loaded back keeps its pens, depth and transparent pen.
    s.Case("pal", "createpalette", {10, List({0x112233, 0x445566, 0x778899, 0xAABBCC}),
                                    Fields({{"depth", 2}, {"transparentpen", 3}})});
    s.Case("save", "savepalette", {10, Str("p.iff")});
    s.Case("load", "loadpalette", {11, Str("p.iff")});
    s.Case("loaddepth", "getattribute", {PALETTE, 11, ATTRDEPTH});
    s.Case("loadpen", "getattribute", {PALETTE, 11, ATTRTRANSPARENTPEN});
    s.Case("loadpens", "getattribute", {PALETTE, 11, ATTRPALETTE}, 1, {0, 1, 2, 3});

    GifFixture gif;
    gif.width = 4, gif.height = 2;
    gif.globalTable = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    GifFrameFixture frame;
    frame.width = 4, frame.height = 2, frame.transparent = 1, frame.minCodeSize = 2;
    frame.pens = {0, 1, 2, 3, 3, 2, 1, 0};
    gif.frames = {frame};
    WriteBytes(dir.File("a.gif"), MakeGif(gif));
    IffFixture ilbm;
    ilbm.cmap = {0x000000, 0x102030, 0x405060, 0x708090};
    ilbm.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
    WriteBytes(dir.File("a.ilbm"), MakeIff(ilbm));
    IffFixture pbm;
    pbm.pbm = true, pbm.planes = 8, pbm.width = 3, pbm.height = 2;
    pbm.cmap = std::vector<uint32_t>(256, 0x808080);
    pbm.pixels = {1, 2, 3, 4, 5, 6};
    WriteBytes(dir.File("a.pbm"), MakeIff(pbm));
    WriteRgbTiff(dir.File("a.tif"));
    WriteLosslessWebp(dir.File("a.webp"));

    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    const std::map<std::string, std::string> expected = {
        {"gif", "0 Nil"},           {"gifformat", "0 GIF"},        {"gifloader", "0 inbuilt"},
        {"gifpen", "0 1"},          {"gifpens", "0 16711680 255"}, {"gifrgb", "0 Nil"},
        {"ilbm", "0 Nil"},          {"ilbmformat", "0 IFF ILBM"},  {"ilbmpens", "0 0 7372944"},
        {"pbm", "0 Nil"},           {"pbmformat", "0 IFF PBM"},    {"pbmwidth", "0 3"},
        {"tiff", "0 Nil"},          {"tiffformat", "0 TIFF"},      {"tiffloader", "0 native"},
        {"tiffwidth", "0 5"},       {"webp", "0 Nil"},             {"webpformat", "0 WebP"},
        {"webploader", "0 native"}, {"pal", "0 Nil"},              {"save", "0 Nil"},
        {"load", "0 Nil"},          {"loaddepth", "0 2"},          {"loadpen", "0 3"},
        {"loadpens", "0 1122867 4478310 7833753 11189196"},
    };
    for (const auto &[key, value] : expected) EXPECT_EQ(lines[key], value) << key << "\n" << all;
    EXPECT_TRUE(lines["gifrgbdepth"] == "0 24" || lines["gifrgbdepth"] == "0 32") << lines["gifrgbdepth"];
    EXPECT_EQ(lines["webppixel"].substr(0, 2), "0 ") << lines["webppixel"];
}

// A plain load hands the readers no transparent colour: a two-colour ILBM as netpbm writes
// it (one plane) keeps both its colours unmasked, and a palette TIFF with a white entry
// loaded for its transparency has none to give (1574). Once the "no colour" word reached
// the readers as the colour 0xFFFFFFFF: the ILBM lost pen 0 to a mask and had pen 1
// painted white, and the TIFF's white became transparent. A colour given still makes the
// one-plane stencil.
TEST(LoadFormatsApplet, PlainLoadsGiveTheReadersNoColour)
{
    if (!HaveTool("ppmtoilbm")) GTEST_SKIP() << "netpbm is not installed";
    if (!HaveTool("convert") || !RunTool("convert -version 2>/dev/null | grep -q ImageMagick")) GTEST_SKIP() << "no ImageMagick";
    lvScratchDir dir;
    const uint32_t dark = 0x204080, light = 0xE0C060;
    WritePpm(dir.File("two.ppm"), 4, 2, {dark, light, dark, light, light, light, dark, dark});
    ASSERT_TRUE(RunTool("ppmtoilbm " + dir.File("two.ppm") + " >" + dir.File("two.ilbm") + " 2>/dev/null"));
    Bytes ilbm = ReadBytes(dir.File("two.ilbm"));
    ASSERT_GT(ilbm.size(), 29u);
    ASSERT_EQ(ilbm[28], 1) << "one plane";
    WritePpm(dir.File("white.ppm"), 3, 2, {0xFFFFFF, 0x0A141E, 0xC80000, 0x0A141E, 0xFFFFFF, 0x005A00});
    ASSERT_TRUE(RunTool("convert " + dir.File("white.ppm") + " -type Palette " + dir.File("white.tif") + " 2>/dev/null"));

    lvAppletScript s;
    s.Case("ilbm", "loadbrush", {1, Str("two.ilbm")});
    s.Case("ilbm_dark", "readbrushpixel", {1, 0, 0}, 2);
    s.Case("ilbm_light", "readbrushpixel", {1, 1, 0}, 2);
    // LoadBrush(id, file, transparency, colour, force): the stencil of the colour given.
    s.Case("stencil", "loadbrush", {2, Str("two.ilbm"), 0, 0xFF0000, 0});
    s.Case("stencil_key", "readbrushpixel", {2, 0, 0}, 2);
    s.Case("stencil_other", "readbrushpixel", {2, 1, 0}, 2);
    s.Case("tiff", "loadbrush", {3, Str("white.tif")});
    s.Case("tiff_white", "readbrushpixel", {3, 0, 0}, 2);
    s.Case("tiff_pen", "loadbrush", {4, Str("white.tif"), Fields({{"loadtransparency", 1}})});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    auto pixel = [](uint32_t colour, int transparency) {
        return "0 " + std::to_string(colour) + " " + std::to_string(transparency);
    };
    const std::map<std::string, std::string> expected = {
        {"ilbm", "0 Nil"},
        {"ilbm_dark", pixel(dark, -1)},
        {"ilbm_light", pixel(light, -1)},
        {"stencil", "0 Nil"},
        {"stencil_key", pixel(dark, 0)},
        {"stencil_other", pixel(0xFF0000, 1)},
        {"tiff", "0 Nil"},
        {"tiff_white", pixel(0xFFFFFF, -1)},
        {"tiff_pen", "1574 Nil"},
    };
    for (const auto &[key, value] : expected) EXPECT_EQ(lines[key], value) << key << "\n" << all;
}

// A brush or BGPic scaled while it loads is the picture loaded at its own size and then
// scaled with the same size and filter: for each format, each way of giving the size (one
// side, both, per cent, smaller), both filters. Both are saved as PNG and compared byte for
// byte. (The loaders once scaled into one buffer and copied rows of the other.)
TEST(LoadFormatsApplet, ScaledLoadsEqualLoadThenScale)
{
    lvScratchDir dir;
    lvAppletScript s;
    const int ATTRHEIGHT = 1;
    struct Size {
        const char *name;
        lvAppletArg width, height;  // load options (nil: the side's own size)
        lvAppletArg scaleWidth, scaleHeight;  // the same for ScaleBrush / ScaleBGPic
    };
    const Size sizes[] = {
        {"both", 64, 64, 64, 64},
        {"wide", 40, lvAppletArg(), 40, Str("100%")},
        {"tall", lvAppletArg(), Str("200%"), Str("100%"), Str("200%")},
        {"pct", Str("300%"), Str("250%"), Str("300%"), Str("250%")},
        {"small", 3, 2, 3, 2},
    };
    struct Format {
        const char *file;
        int width, height;
        bool alpha;
    };
    const Format formats[] = {{"a.png", 7, 5, true}, {"a.jpg", 16, 8, false}, {"a.bmp", 5, 3, false},
                              {"a.gif", 4, 2, false}};
    struct Expect {
        std::string key;
        int width, height;
    };
    std::vector<Expect> expects;
    int id = 10;
    for (const Format &f : formats)
        for (const Size &z : sizes)
            for (int smooth : {0, 1})
                for (bool bgpic : {false, true}) {
                    std::string key = std::string(f.file).substr(2) + "_" + z.name + "_" + std::to_string(smooth) +
                                      (bgpic ? "_bg" : "_br");
                    std::vector<std::pair<std::string, lvAppletArg>> scaled = {{"smoothscale", smooth}}, own;
                    if (z.width.literal != "nil") scaled.push_back({"scalewidth", z.width});
                    if (z.height.literal != "nil") scaled.push_back({"scaleheight", z.height});
                    if (f.alpha) scaled.push_back({"loadalpha", 1}), own.push_back({"loadalpha", 1});
                    int a = id++, b = id++;
                    if (bgpic) {
                        s.Case(key + "_loadA", "loadbgpic", {a, Str(f.file), Fields(scaled)});
                        s.Case(key + "_loadB", "loadbgpic", {b, Str(f.file), Fields(own)});
                        s.Case(key + "_scale", "scalebgpic", {b, z.scaleWidth, z.scaleHeight, smooth});
                        s.Case(key + "_brA", "bgpictobrush", {a, a});
                        s.Case(key + "_brB", "bgpictobrush", {b, b});
                    } else {
                        s.Case(key + "_loadA", "loadbrush", {a, Str(f.file), Fields(scaled)});
                        s.Case(key + "_loadB", "loadbrush", {b, Str(f.file), Fields(own)});
                        s.Case(key + "_scale", "scalebrush", {b, z.scaleWidth, z.scaleHeight, smooth});
                    }
                    s.Case(key + "_w", "getattribute", {BRUSH, a, ATTRWIDTH});
                    s.Case(key + "_h", "getattribute", {BRUSH, a, ATTRHEIGHT});
                    s.Case(key + "_saveA", "savebrush", {a, Str(key + "_A.png"), -1, 1});
                    s.Case(key + "_saveB", "savebrush", {b, Str(key + "_B.png"), -1, 1});
                    auto side = [](const lvAppletArg &given, int own) {
                        if (given.literal == "nil") return own;
                        if (given.literal[0] == '"') return own * std::atoi(given.literal.c_str() + 1) / 100;
                        return std::atoi(given.literal.c_str());
                    };
                    expects.push_back({key, side(z.width, f.width), side(z.height, f.height)});
                }

    PngFixture png;
    png.width = 7, png.height = 5, png.colourType = 6;
    WriteBytes(dir.File("a.png"), MakePng(png));
    JpegFixture jpeg;
    WriteBytes(dir.File("a.jpg"), MakeJpeg(jpeg));
    BmpFixture bmp;
    bmp.width = 5, bmp.height = 3;
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 5; x++)
            for (int c = 0; c < 3; c++) bmp.data.push_back(uint8_t(x * 50 + y * 70 + c * 90));
        bmp.data.push_back(0);  // rows are padded to four bytes
    }
    WriteBytes(dir.File("a.bmp"), MakeBmp(bmp));
    GifFixture gif;
    gif.width = 4, gif.height = 2;
    gif.globalTable = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    GifFrameFixture frame;
    frame.width = 4, frame.height = 2, frame.minCodeSize = 2;
    frame.pens = {0, 1, 2, 3, 3, 2, 1, 0};
    gif.frames = {frame};
    WriteBytes(dir.File("a.gif"), MakeGif(gif));

    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const Expect &e : expects) {
        for (const char *step : {"_loadA", "_loadB", "_scale", "_saveA", "_saveB"})
            EXPECT_EQ(lines[e.key + step], "0 Nil") << e.key << step;
        EXPECT_EQ(lines[e.key + "_w"], "0 " + std::to_string(e.width)) << e.key;
        EXPECT_EQ(lines[e.key + "_h"], "0 " + std::to_string(e.height)) << e.key;
        Bytes a = ReadBytes(dir.File(e.key + "_A.png")), b = ReadBytes(dir.File(e.key + "_B.png"));
        EXPECT_FALSE(a.empty()) << e.key;
        EXPECT_TRUE(a == b) << e.key << ": the picture scaled while loading differs from the one scaled after";
    }
}

}  // namespace
