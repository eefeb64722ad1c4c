// formats_damaged_applet_test.cpp - pictures and anims cut short or broken inside their
// data, loaded by an applet that the runtime executable runs, through the reader alone and
// through the default loader list, while IsPicture still names the format from the header:
// a PNG, GIF or IFF picture its reader cannot read fails as an unknown one (1358), and so
// does a JPEG that libjpeg rejects; a JPEG or a BMP whose data ends early loads with the
// rows it has; TIFF and WebP pictures keep 1044; an anim no reader opens answers 1356.
// A GIF is read whole as a picture too: damage in a later frame is damage to the file.
// BMPs of the run codings (RLE4, OS/2's RLE24) load; codings no reader decodes are 1358.
// A small GIF of very many frames that LoadAnim would decode into more than a picture may
// hold is refused with 1000 before its frames are made, under an address-space limit.
#include "tests/formats/anim_builder.h"
#include "tests/formats/formats_fixtures.h"
#include "tests/formats/gif_builder.h"
#include "tests/formats/iff_builder.h"
#include "tests/images/images_applet.h"
#include "base/lverrors.h"
#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/encode.h>

namespace {

// A file of the table, written whole and cut.
struct lvDamagedCase {
    std::string name;      // the file's name; also the printed key
    Bytes bytes;           // what is written
    const char *loader;    // the loader that reads the format on its own
    int load;              // the answer of LoadBrush (or LoadAnim)
    int probe;             // what IsPicture answers (-1: not asked)
    bool anim = false;     // loaded with LoadAnim
    struct Probe {
        int x, y;
        uint32_t colour;
    };
    std::vector<Probe> probes = {};  // pixels of the picture loaded through the default list
    int frames = -1;                 // the anim's frame count through the default list (-1: not asked)
};

Bytes Noise(size_t count, uint32_t seed)
{
    Bytes out(count);
    for (uint8_t &b : out) seed = seed * 1103515245u + 12345u, b = uint8_t(seed >> 16);
    return out;
}

Bytes Cut(const Bytes &whole, size_t size) { return Bytes(whole.begin(), whole.begin() + std::min(size, whole.size())); }

Bytes MakeTiff(const std::string &path)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 32);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 32);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 32);
    Bytes pixels = Noise(32 * 32 * 3, 5);
    for (int y = 0; y < 32; y++) TIFFWriteScanline(t, pixels.data() + y * 96, (uint32_t)y, 0);
    TIFFClose(t);
    return ReadBytes(path);
}

// Every case on one applet run: "key IsPicture's-answer format LoadBrush-alone LoadBrush-default".
std::map<std::string, std::string> RunCases(const lvScratchDir &dir, const std::vector<lvDamagedCase> &cases,
                                            std::string *all)
{
    lvAppletScript s;
    for (const lvDamagedCase &c : cases) {
        WriteBytes(dir.File(c.name), c.bytes);
        const std::string file = Str(c.name), command = c.anim ? "\"loadanim\"" : "\"loadbrush\"";
        s.Line("getglobal r0 \"ispicture\"\nloadk r1 " + file + "\ncall r0 2 3\ngettable r2 r1 \"format\"");
        s.Line("getglobal r3 " + command + "\nloadk r4 1\nloadk r5 " + file + "\nnewtable r6 0 1");
        s.Line("settable r6 \"loader\" " + Str(c.loader) + "\ncatchcall r3 4 2");
        s.Line("getglobal r4 " + command + "\nloadk r5 2\nloadk r6 " + file + "\ncatchcall r4 3 2");
        s.Line("getglobal r5 \"debugprint\"\nloadk r6 " + file + "\nmove r7 r0\nmove r8 r2\nmove r9 r3\nmove r10 r4");
        s.Line("call r5 6 1");
        if (c.frames >= 0) {
            s.Line("getglobal r0 \"getattribute\"\nloadk r1 #ANIM\nloadk r2 2\nloadk r3 #ATTRNUMFRAMES\ncall r0 4 2");
            s.Line("getglobal r1 \"debugprint\"\nloadk r2 " + Str(c.name + "#frames") + "\nmove r3 r0\ncall r1 3 1");
        }
        if (c.probes.empty()) continue;
        s.Line("getglobal r0 \"selectbrush\"\nloadk r1 2\ncall r0 2 1");
        for (size_t i = 0; i < c.probes.size(); i++) {
            s.Line("getglobal r0 \"readpixel\"\nloadk r1 " + std::to_string(c.probes[i].x) + "\nloadk r2 " +
                   std::to_string(c.probes[i].y) + "\ncall r0 3 2");
            s.Line("getglobal r1 \"debugprint\"\nloadk r2 " + Str(c.name + "@" + std::to_string(i)) + "\nmove r3 r0\ncall r1 3 1");
        }
        s.Line("getglobal r0 \"endselect\"\ncall r0 1 1");
    }
    int exitCode = -1;
    auto lines = RunAppletScript(dir, s, "", &exitCode, all);
    EXPECT_EQ(exitCode, 0) << *all;
    return lines;
}

void Check(const lvScratchDir &dir, const std::vector<lvDamagedCase> &cases)
{
    std::string all;
    auto lines = RunCases(dir, cases, &all);
    EXPECT_EQ(all.find("warning"), std::string::npos) << all;
    for (const lvDamagedCase &c : cases) {
        auto it = lines.find(c.name);
        ASSERT_NE(it, lines.end()) << c.name << "\n" << all;
        std::istringstream in(it->second);
        int probed = -1, load = -1, loadDefault = -1;
        std::string format;
        in >> probed >> format >> load >> loadDefault;
        if (c.probe >= 0) {
            EXPECT_EQ(probed, c.probe) << c.name << ": " << it->second;
        }
        EXPECT_EQ(load, c.load) << c.name << " through \"" << c.loader << "\": " << it->second;
        EXPECT_EQ(loadDefault, c.load) << c.name << " through the default list: " << it->second;
        if (c.frames >= 0) {
            EXPECT_EQ(lines[c.name + "#frames"], std::to_string(c.frames)) << c.name;
        }
        for (size_t i = 0; i < c.probes.size(); i++) {
            const lvDamagedCase::Probe &p = c.probes[i];
            EXPECT_EQ(lines[c.name + "@" + std::to_string(i)], std::to_string(p.colour))
                << c.name << " at " << p.x << "," << p.y;
        }
    }
}

// A BMP of the run codings: width x height, the information header's size, the palette
// and the run-coded stream.
Bytes RunCodedBmp(int bits, uint32_t compression, uint32_t headerSize, int width, int height, const Bytes &data)
{
    BmpFixture f;
    f.bits = bits, f.compression = compression, f.headerSize = headerSize, f.width = width, f.height = height;
    if (bits <= 8) f.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    if (bits == 4) f.palette.resize(16, 0x808080);
    f.data = data;
    return MakeBmp(f);
}

// A GIF of `frames` frames of noise, 24 x 24 pixels of four colours.
GifFixture NoiseGif(int frames, uint32_t seed)
{
    GifFixture gif;
    gif.width = 24, gif.height = 24;
    gif.globalTable = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    for (int k = 0; k < frames; k++) {
        GifFrameFixture frame;
        frame.width = 24, frame.height = 24, frame.minCodeSize = 2, frame.delay = 5;
        for (uint8_t b : Noise(24 * 24, seed + (uint32_t)k)) frame.pens.push_back(b & 3);
        gif.frames.push_back(frame);
    }
    return gif;
}

// A GIF of three frames of noise, whole and damaged behind its first frame, as a picture
// (frame 0) or an anim: the whole file is read either way, so a cut or bad codes in a
// later frame make it damaged, while bytes behind the trailer, a missing trailer and
// bytes that begin no block (padding, a stray block terminator) do not.
void AddLaterFrameGifCases(std::vector<lvDamagedCase> &cases, bool anim)
{
    GifFixture gif = NoiseGif(3, 41);
    Bytes whole = MakeGif(gif);
    auto start = [&](size_t frame) {  // where the blocks of a frame begin
        GifFixture head = gif;
        head.frames.resize(frame), head.trailer = false;
        return MakeGif(head).size();
    };
    const size_t second = start(1), third = start(2);
    GifFixture broken = gif;
    broken.frames[1].rawCodes = {4, 1, 7, 5}, broken.frames[1].rawCodeWidth = 3;  // 7: beyond the table
    Bytes junk = whole + Bytes{',', 0, 0, 0, 0, 9, 0, 9, 0, 0, '!', 0xFE, 40} + Noise(40, 43);
    Bytes padded = Cut(whole, whole.size() - 1) + Bytes(15, 0) + Bytes{'\n'};
    Bytes stray = Cut(whole, second) + Bytes{0} + Bytes(whole.begin() + (long)second, whole.end());

    const int damaged = anim ? ERR_OPENANIM2 : ERR_LOADPICTURE2, frames = anim ? 3 : -1;
    const std::string tail = anim ? "_anim.gif" : ".gif";
    std::vector<lvDamagedCase::Probe> frame0;
    if (!anim) {
        const uint32_t colours[4] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
        for (int i : {0, 1, 24 * 12 + 7, 24 * 24 - 1})
            frame0.push_back({i % 24, i / 24, colours[gif.frames[0].pens[(size_t)i]]});
    }
    cases.push_back({"three" + tail, whole, "inbuilt", 0, anim ? -1 : 1, anim, frame0, frames});
    cases.push_back({"cut2_three" + tail, Cut(whole, third - 60), "inbuilt", damaged, anim ? -1 : 1, anim});
    cases.push_back({"codes2_three" + tail, MakeGif(broken), "inbuilt", damaged, anim ? -1 : 1, anim});
    cases.push_back({"junk_three" + tail, junk, "inbuilt", 0, -1, anim, frame0, frames});
    cases.push_back({"notrailer_three" + tail, Cut(whole, whole.size() - 1), "inbuilt", 0, -1, anim, {}, frames});
    cases.push_back({"padded_three" + tail, padded, "inbuilt", 0, -1, anim, frame0, frames});
    cases.push_back({"stray_three" + tail, stray, "inbuilt", 0, -1, anim, frame0, frames});
}

TEST(FormatsDamagedApplet, PicturesCutOrBrokenAnswerTheirReadersCodes)
{
    lvScratchDir dir;
    std::vector<lvDamagedCase> cases;
    // Each format whole (it loads) and cut in the middle of its data.
    auto add = [&](const std::string &stem, const Bytes &whole, size_t dataStart, const char *loader, int probe,
                   int cut) {
        ASSERT_GT(whole.size(), dataStart + 16) << stem;
        cases.push_back({stem, whole, loader, 0, probe});
        cases.push_back({"half_" + stem, Cut(whole, dataStart + (whole.size() - dataStart) / 2), loader, cut, probe});
    };

    PngFixture png;
    png.width = 48, png.height = 48, png.colourType = 6;
    Bytes pngFile = MakePng(png);
    add("a.png", pngFile, 33, "inbuilt", 1, ERR_LOADPICTURE2);
    cases.push_back({"short_a.png", Cut(pngFile, pngFile.size() - 1), "inbuilt", ERR_LOADPICTURE2, 1});
    cases.push_back({"header_a.png", Cut(pngFile, 20), "inbuilt", ERR_LOADPICTURE2, -1});

    // A JPEG cut short loads: the source supplies the end marker, and libjpeg fills the
    // rows it never got (its warning prints nothing).
    JpegFixture jpeg;
    jpeg.width = 128, jpeg.height = 128, jpeg.quality = 95;
    uint8_t samples[128 * 128 * 3];
    Bytes noise = Noise(sizeof samples, 7);
    std::copy(noise.begin(), noise.end(), samples);
    Bytes jpegFile = MakeJpeg(jpeg, samples);
    ASSERT_GT(jpegFile.size(), 4000u);
    add("b.jpg", jpegFile, 700, "inbuilt", 1, 0);
    cases.push_back({"cut_b.jpg", Cut(jpegFile, 2000), "inbuilt", 0, 1});
    cases.push_back({"noeoi_b.jpg", Cut(jpegFile, jpegFile.size() - 2), "inbuilt", 0, 1});
    // Entropy-coded data overwritten (without markers): libjpeg warns and decodes on.
    Bytes smeared = jpegFile;
    for (size_t i = smeared.size() / 2; i < smeared.size() / 2 + 600; i++) smeared[i] = uint8_t(i * 37) & 0x7F;
    cases.push_back({"smeared_b.jpg", smeared, "inbuilt", 0, 1});
    // Cut inside its tables: libjpeg finds no picture and rejects it.
    cases.push_back({"tables_b.jpg", Cut(jpegFile, 120), "inbuilt", ERR_LOADPICTURE2, -1});
    // A frame header of 0 components: rejected.
    Bytes noComponents = jpegFile;
    for (size_t i = 2; i + 10 < noComponents.size(); i++)
        if (noComponents[i] == 0xFF && noComponents[i + 1] == 0xC0) {
            noComponents[i + 9] = 0;
            break;
        }
    cases.push_back({"nocomponents_b.jpg", noComponents, "inbuilt", ERR_LOADPICTURE2, -1});

    // A BMP whose rows end early loads them, the rest black; one cut inside its header does not.
    BmpFixture bmp;
    bmp.width = 32, bmp.height = 32;
    bmp.data = Noise(32 * 32 * 3, 9);
    Bytes bmpFile = MakeBmp(bmp);
    add("c.bmp", bmpFile, 54, "inbuilt", 1, 0);
    cases.push_back({"short_c.bmp", Cut(bmpFile, bmpFile.size() - 1), "inbuilt", 0, 1});
    cases.push_back({"header_c.bmp", Cut(bmpFile, 30), "inbuilt", ERR_LOADPICTURE2, -1});
    // The run codings, each shorter than its rows would be plain: a whole RLE4 picture
    // (runs, an absolute run, line ends); one with a delta, early line ends and an early
    // end of bitmap leaving pixels unset (pen 0); OS/2's RLE24. Rows go bottom first.
    const uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF;
    Bytes rle4 = {32, 0x12, 0, 0, 0, 6, 0x12, 0x30, 0x21, 0, 26, 0x33, 0, 0, 32, 0x33, 0, 0, 32, 0x21, 0, 1};
    cases.push_back({"pal4rle.bmp", RunCodedBmp(4, 2, 40, 32, 4, rle4), "inbuilt", 0, 1, false,
                     {{0, 3, red}, {1, 3, green}, {2, 2, blue}, {3, 2, 0}, {10, 2, blue}, {31, 1, blue}, {0, 0, green},
                      {1, 0, red}}});
    Bytes rle4cut = {3, 0x12, 0, 0, 0, 2, 3, 1, 2, 0x33, 0, 1};
    cases.push_back({"pal4rlecut.bmp", RunCodedBmp(4, 2, 40, 32, 4, rle4cut), "inbuilt", 0, 1, false,
                     {{2, 3, red}, {3, 3, 0}, {5, 2, 0}, {3, 1, blue}, {4, 1, blue}, {5, 1, 0}, {0, 0, 0}}});
    Bytes rle24 = {16, 0x10, 0x20, 0x30, 0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 13, 0xFF, 0xFF, 0xFF, 0, 1};
    cases.push_back({"rgb24rle24.bmp", RunCodedBmp(24, 4, 64, 16, 2, rle24), "inbuilt", 0, 1, false,
                     {{5, 1, 0x302010}, {0, 0, 0x030201}, {2, 0, 0x090807}, {15, 0, 0xFFFFFF}}});
    // JPEG data in a Windows BMP: a coding no reader here decodes.
    cases.push_back({"jpeg_in.bmp", RunCodedBmp(24, 4, 124, 4, 2, jpegFile), "inbuilt", ERR_LOADPICTURE2, -1});

    GifFixture gif;
    gif.width = 32, gif.height = 32;
    gif.globalTable = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    GifFrameFixture frame;
    frame.width = 32, frame.height = 32, frame.minCodeSize = 2;
    for (uint8_t b : Noise(32 * 32, 11)) frame.pens.push_back(b & 3);
    gif.frames = {frame};
    add("d.gif", MakeGif(gif), 13 + 12 + 8 + 10, "inbuilt", 1, ERR_LOADPICTURE2);
    AddLaterFrameGifCases(cases, false);

    IffFixture iff;
    iff.width = 32, iff.height = 32, iff.planes = 2, iff.compression = 0;
    iff.cmap = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    for (uint8_t b : Noise(32 * 32, 13)) iff.pixels.push_back(b & 3);
    Bytes ilbm = MakeIff(iff);
    add("e.ilbm", ilbm, ilbm.size() - 32 * 4 * 2, "inbuilt", 1, ERR_LOADPICTURE2);
    // Cut before its BODY: the FORM has no picture in it.
    cases.push_back({"nobody_e.ilbm", Cut(ilbm, 48), "inbuilt", ERR_LOADPICTURE2, -1});

    // TIFF and WebP, read by libtiff and libwebp: a file of theirs that does not decode is
    // a damaged picture.
    Bytes tiff = MakeTiff(dir.File("whole.tif"));
    ASSERT_FALSE(tiff.empty());
    add("f.tif", tiff, 8, "native", -1, ERR_LOADPICTURE);

    Bytes rgba = Noise(32 * 32 * 4, 15);
    uint8_t *webp = nullptr;
    size_t webpSize = WebPEncodeLosslessRGBA(rgba.data(), 32, 32, 32 * 4, &webp);
    ASSERT_GT(webpSize, 0u);
    Bytes webpFile(webp, webp + webpSize);
    WebPFree(webp);
    add("g.webp", webpFile, 30, "native", -1, ERR_LOADPICTURE);

    // Not a picture of any reader: the unknown format, by either list.
    cases.push_back({"text.png", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}, "inbuilt",
                     ERR_LOADPICTURE2, 0});
    Bytes fake = pngFile;
    fake[5] = 'x';
    cases.push_back({"fake.png", fake, "inbuilt", ERR_LOADPICTURE2, -1});
    // A variant the reader does not take: a BMP of 7 bits per pixel.
    BmpFixture odd = bmp;
    odd.bits = 7;
    cases.push_back({"odd.bmp", MakeBmp(odd), "inbuilt", ERR_LOADPICTURE2, -1});
    Check(dir, cases);
}

TEST(FormatsDamagedApplet, AnimsNoReaderOpensAreOfAnUnknownFormat)
{
    lvScratchDir dir;
    std::vector<lvDamagedCase> cases;
    Bytes gifFile = MakeGif(NoiseGif(2, 21));
    cases.push_back({"a.gif", gifFile, "inbuilt", 0, -1, true});
    cases.push_back({"first_a.gif", Cut(gifFile, 13 + 12 + 60), "inbuilt", ERR_OPENANIM2, -1, true});
    AddLaterFrameGifCases(cases, true);

    IffFixture first;
    first.width = 16, first.height = 8, first.planes = 2;
    first.cmap = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00};
    for (uint8_t b : Noise(16 * 8, 31)) first.pixels.push_back(b & 3);
    AnimDeltaFrame delta;
    delta.dlta = AnimDlta({});
    Bytes anim = MakeAnim(first, {delta, delta});
    cases.push_back({"b.anim", anim, "inbuilt", 0, -1, true});
    cases.push_back({"half_b.anim", Cut(anim, 60), "inbuilt", ERR_OPENANIM2, -1, true});

    cases.push_back({"text.gif", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'n', 'i', 'm', '!', '!'}, "inbuilt",
                     ERR_OPENANIM2, -1, true});
    Check(dir, cases);
}

// A GIF of `frames` one-pixel frames (23 bytes each) on a canvas of width x height.
Bytes OnePixelFramesGif(int width, int height, int frames)
{
    Bytes b = {'G', 'I', 'F', '8', '9', 'a', (uint8_t)width, (uint8_t)(width >> 8), (uint8_t)height,
               (uint8_t)(height >> 8), 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    const uint8_t frame[] = {0x21, 0xF9, 4, 0, 1, 0, 0, 0,   // graphic control: delay 1
                             ',', 0, 0, 0, 0, 1, 0, 1, 0, 0,  // 1 x 1 at 0, 0
                             2, 2, 0x44, 0x01, 0};            // clear, pen 0, end
    b.reserve(b.size() + sizeof frame * (size_t)frames + 1);
    for (int i = 0; i < frames; i++) b.insert(b.end(), frame, frame + sizeof frame);
    b.push_back(';');
    return b;
}

// LoadAnim decodes every frame ahead onto a canvas of its own: 200,000 one-pixel frames
// (a file of 4.6 MB) on 640 x 480 or 64 x 64 ask for more than a picture may hold, and
// are refused with 1000 before a frame is made, within 2 GB of address space (they grew to
// 7.85 GB before an allocation failed, or loaded at 3.3 GB). OpenAnim, which decodes a
// frame when it is asked for, still opens such a file, LoadAnimFrame reads a frame of it,
// and a GIF of a few frames still loads. Each call that opens the file indexes its frames
// in well under a second of processor time (the index once grew 256 entries at a time,
// copying all it held: some 8 s for this file).
TEST(FormatsDamagedApplet, AnimsOfMoreFramesThanMemoryAreRefused)
{
    lvScratchDir dir;
    WriteBytes(dir.File("wide.gif"), OnePixelFramesGif(640, 480, 200000));
    WriteBytes(dir.File("small.gif"), OnePixelFramesGif(64, 64, 200000));
    WriteBytes(dir.File("few.gif"), MakeGif(NoiseGif(3, 7)));
    EXPECT_EQ(ReadBytes(dir.File("wide.gif")).size(), 4600020u);
    lvAppletScript s;
    const std::vector<std::string> timed = {"wide", "small", "palette", "open", "openframe"};
    auto timedCase = [&](const std::string &key, const std::string &command, const std::vector<lvAppletArg> &args) {
        ReadProcessorClock(s, key + "_t0");
        s.Case(key, command, args);
        ReadProcessorClock(s, key + "_t1");
    };
    timedCase("wide", "loadanim", {1, Str("wide.gif")});
    timedCase("small", "loadanim", {2, Str("small.gif")});
    timedCase("palette", "loadanim", {3, Str("small.gif"), Fields({{"loadpalette", 1}})});
    timedCase("open", "openanim", {4, Str("wide.gif")});
    s.Case("openframes", "getattribute", {"#ANIM", 4, "#ATTRNUMFRAMES"});
    timedCase("openframe", "loadanimframe", {6, 2, Str("wide.gif")});
    s.Case("few", "loadanim", {5, Str("few.gif")});
    s.Case("fewframes", "getattribute", {"#ANIM", 5, "#ATTRNUMFRAMES"});
#ifdef LV_SANITIZED
    const std::string limit = "";  // the checkers reserve more address space than any such limit
    const double budgetMs = 8000;
#else
    const std::string limit = "ulimit -v 2000000 && ";
    const double budgetMs = 2500;
#endif
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all, ProcessorClockOption(), limit);
    ASSERT_EQ(exitCode, 0) << all;
    const std::map<std::string, std::string> expected = {
        {"wide", "1000 Nil"},   {"small", "1000 Nil"},         {"palette", "1000 Nil"},  {"open", "0 Nil"},
        {"openframes", "0 200000"}, {"openframe", "0 Nil"}, {"few", "0 Nil"}, {"fewframes", "0 3"},
    };
    for (const auto &[key, value] : expected) EXPECT_EQ(lines[key], value) << key << "\n" << all;
    for (const std::string &key : timed) {
        auto reading = [&](const char *when) {
            const std::string &line = lines[key + when];
            return std::atof(line.substr(line.find(' ') + 1).c_str());
        };
        EXPECT_LT(reading("_t1") - reading("_t0"), budgetMs) << key << " worked the processors this many ms";
    }
}

}  // namespace
