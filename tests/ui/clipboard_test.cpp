// Clipboard pictures in C++: brushes through a clipboard adapter, and the X server's
// CLIPBOARD under an Xvfb of the test's own, checked against xclip, another program:
// pictures both ways pixel for pixel, and one change notice per change of owner.
#include "tests/ui/xvfb_server.h"
#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_clipboard.h"
#include "raster/lvbitmap.h"
#include "raster/lvimage.h"
#include "runtime/lvplugin.h"
#include "runtime/plugin.h"
#include "ui/lib_clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A brush of pens 0..3 in a row with pen transparent (palette 0x000000, red, green, blue).
lvBrush *PaletteBrush(int transparentPen)
{
    lvBitMapHandle *pens = AllocChunkyBitmap(4, 2, 1);
    uint8_t *pixels;
    int rowBytes;
    uintptr_t token = GetPlanePixels(pens, &pixels, &rowBytes, 1);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++) pixels[y * rowBytes + x] = (uint8_t)((x + y) & 3);
    ReleasePlanePixels(token);
    uint32_t *palette = (uint32_t *)AllocMemory(256 * 4, 1);
    palette[1] = 0xFF0000, palette[2] = 0x00FF00, palette[3] = 0x0000FF;
    lvObjectId id = {0, nullptr};
    lvBrush *b = nullptr;
    EXPECT_EQ(NewBrushRecord(&id, 0, 4, 2, 4, 0, nullptr, nullptr, transparentPen, nullptr, nullptr, pens, 8, palette,
                             nullptr, nullptr, 0, nullptr, &b),
              0);
    return b;
}

// The in-memory clipboard adapter: keeps a copy of what it is given.
struct MemoryAdapter {
    int32_t type = 0;
    std::vector<uint32_t> pixels;
    intptr_t width = 0, height = 0;
} memoryAdapter;

int AdapterSet(const lvClipboardData *record, uintptr_t)
{
    memoryAdapter.type = record->type;
    if (record->type != LV_CLIP_IMAGE) return ERR_WRONGUSAGE;
    const lvClipboardImage *image = (const lvClipboardImage *)record->data;
    memoryAdapter.pixels.assign(image->pixels, image->pixels + image->width * image->height);
    memoryAdapter.width = image->width, memoryAdapter.height = image->height;
    return 0;
}

int AdapterGet(lvClipboardData *record, uintptr_t)
{
    record->type = memoryAdapter.type;
    if (memoryAdapter.type != LV_CLIP_IMAGE) return 0;
    // What an adapter answers is the runtime's to free.
    lvClipboardImage *image = (lvClipboardImage *)AllocMemory(sizeof(lvClipboardImage), 1);
    image->pixels = (uint32_t *)AllocMemory(memoryAdapter.pixels.size() * 4, 0);
    memcpy(image->pixels, memoryAdapter.pixels.data(), memoryAdapter.pixels.size() * 4);
    image->width = memoryAdapter.width, image->height = memoryAdapter.height;
    record->data = image;
    return 0;
}

}  // namespace

TEST(ClipboardAdapter, PaletteBrushWithATransparentPenComesBackMasked)
{
    lvPluginRecord adapter = {};
    adapter.capabilities = PLUGINCAPS_CLIPBOARDADAPTER;
    adapter.SetClipboard = (lvPluginExport)AdapterSet;
    adapter.GetClipboard = (lvPluginExport)AdapterGet;
    ASSERT_EQ(InstallClipboardAdapter(&adapter, 0), 0);

    lvBrush *source = PaletteBrush(2);
    uint32_t *argb = nullptr;
    ASSERT_EQ(ClipboardArgbFromBrush(source, &argb), 0);
    ASSERT_EQ(PutClipboardImageRouted(argb, source->width, source->height), 0);
    FreeMemory(argb);
    EXPECT_EQ(memoryAdapter.width, 4);
    // The transparent pen reaches the adapter with alpha 0, the others opaque.
    EXPECT_EQ(memoryAdapter.pixels[0], 0xFF000000u);
    EXPECT_EQ(memoryAdapter.pixels[1], 0xFFFF0000u);
    EXPECT_EQ(memoryAdapter.pixels[2] >> 24, 0u);

    int type = 0, width = 0, height = 0;
    char *text = nullptr;
    ASSERT_EQ(FetchClipboardRouted(&type, &text, &argb, &width, &height), 0);
    ASSERT_EQ(type, LV_CLIP_IMAGE);
    lvObjectId id = {0, nullptr};
    ASSERT_EQ(NewBrushFromClipboardArgb(argb, width, height, &id), 0);
    FreeMemory(argb);
    lvBrush *back = (lvBrush *)id.handle;
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back->bitmap, nullptr);
    EXPECT_EQ(back->penBitmap, nullptr);
    ASSERT_NE(back->mask, nullptr);
    EXPECT_EQ(back->alpha, nullptr);
    // Pens (x + y) & 3 with pen 2 transparent: masked at (2,0) and (1,1) only.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++) {
            int64_t colour = 0;
            int transparency = 0;
            ASSERT_EQ(ReadBrushPixelValue(back, x, y, &colour, &transparency), 0);
            int pen = (x + y) & 3;
            const uint32_t palette[4] = {0, 0xFF0000, 0x00FF00, 0x0000FF};
            // A mask reads 1 where the pixel shows.
            EXPECT_EQ(transparency, pen == 2 ? 0 : 1) << x << "," << y;
            if (pen != 2) {
                EXPECT_EQ((uint32_t)colour, palette[pen]) << x << "," << y;
            }
        }

    // An image record out of range is refused, and its memory freed.
    memoryAdapter.width = -1;
    EXPECT_EQ(FetchClipboardRouted(&type, &text, &argb, &width, &height), ERR_WRONGUSAGE);
    FreeAllBrushes(nullptr);
}

TEST(ClipboardImages, AlphaDecidesBetweenMaskAlphaChannelAndNeither)
{
    struct Case {
        uint32_t second;
        bool mask, alpha;
    } cases[] = {
        {0xFF123456u, false, false},  // opaque
        {0x00123456u, true, false},   // on or off
        {0x80123456u, false, true},   // a level between
    };
    for (const Case &c : cases) {
        uint32_t words[2] = {0xFFABCDEFu, c.second};
        // Through PNG data, as the desktop carries it.
        void *png = nullptr;
        size_t size = 0;
        ASSERT_EQ(EncodeArgbPng(words, 2, 1, &png, &size), 0);
        uint32_t *back = nullptr;
        int width = 0, height = 0;
        ASSERT_EQ(DecodePngArgb(png, size, &back, &width, &height), 0);
        FreeMemory(png);
        ASSERT_EQ(width, 2);
        EXPECT_EQ(back[0], words[0]);
        EXPECT_EQ(back[1], words[1]);
        lvObjectId id = {0, nullptr};
        ASSERT_EQ(NewBrushFromClipboardArgb(back, width, height, &id), 0);
        FreeMemory(back);
        lvBrush *b = (lvBrush *)id.handle;
        EXPECT_EQ(b->mask != nullptr, c.mask) << std::hex << c.second;
        EXPECT_EQ(b->alpha != nullptr, c.alpha) << std::hex << c.second;
    }
    FreeAllBrushes(nullptr);
    // Bytes that are no PNG picture are a read error, not a crash.
    const char junk[] = "\x89PNG\r\n\x1a\nnot really";
    uint32_t *back = nullptr;
    int width, height;
    EXPECT_EQ(DecodePngArgb(junk, sizeof junk, &back, &width, &height), ERR_CLIPREAD);
    EXPECT_EQ(back, nullptr);
    // A text chunk that claims 1.8 GB of a 57-byte picture is refused before libpng
    // allocates what it claims (a fuzzer's find, kept in the fuzz corpus, where the
    // allocation runs past the memory limit).
    static const unsigned char claimsTooMuch[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 'I', 'H', 'D', 'R', 0, 0, 0, 2, 0, 0, 0, 2,
        1, 3, 0, 0, 0, 0x48, 0x78, 0x9f, 0x67, 0x6f, 0x64, 0x69, 0x66, 't', 'E', 'X', 't', 'd', 'a', 't', 'e',
        0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    EXPECT_EQ(DecodePngArgb(claimsTooMuch, sizeof claimsTooMuch, &back, &width, &height), ERR_CLIPREAD);
    EXPECT_EQ(back, nullptr);
}

namespace {

// A bitmap as programs put it under "image/bmp": the file header (unless bare), an
// information header of headerSize bytes (40, or 124 with masks), masks after a 40-byte
// header when given, a colour table, and the rows as given.
std::string Bitmap(int width, int height, int bits, uint32_t compression, const std::vector<uint8_t> &rows,
                   int headerSize = 40, std::vector<uint32_t> masks = {}, std::vector<uint32_t> colours = {},
                   bool bare = false)
{
    auto le32 = [](std::string &s, uint32_t v) {
        for (int i = 0; i < 4; i++) s += (char)(v >> (8 * i));
    };
    std::string info;
    le32(info, (uint32_t)headerSize);
    le32(info, (uint32_t)width);
    le32(info, (uint32_t)height);
    info += '\1', info += '\0', info += (char)bits, info += '\0';
    le32(info, compression);
    le32(info, (uint32_t)rows.size());
    le32(info, 2835), le32(info, 2835), le32(info, (uint32_t)colours.size()), le32(info, 0);
    if (headerSize > 40) {
        for (size_t i = 0; i < 4; i++) le32(info, i < masks.size() ? masks[i] : 0);
        info.resize((size_t)headerSize, '\0');
    } else {
        for (uint32_t m : masks) le32(info, m);
    }
    for (uint32_t c : colours) le32(info, c);
    std::string out;
    if (!bare) {
        out = "BM";
        le32(out, (uint32_t)(14 + info.size() + rows.size()));
        le32(out, 0);
        le32(out, (uint32_t)(14 + info.size()));
    }
    return out + info + std::string(rows.begin(), rows.end());
}

}  // namespace

// Pictures other programs offer as bitmaps: every depth, both row orders, the padding of
// rows, premultiplied alpha divided back, an alpha byte that tells nothing dropped, and
// damaged or oversized bitmaps refused.
TEST(ClipboardImages, BitmapsOfEveryDepthAndTheirAlpha)
{
    const std::vector<uint8_t> rows24 = {
        // bottom row: blue, green, red, then three bytes of padding (9 padded to 12)
        0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xEE, 0xEE, 0xEE,
        // top row: white, black, grey
        0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 0x80, 0x80, 0xEE, 0xEE, 0xEE};
    const std::vector<uint32_t> opaque24 = {0xFFFFFFFF, 0xFF000000, 0xFF808080, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
    const std::vector<uint32_t> alphaMasks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    struct Case {
        const char *what;
        std::string bytes;
        int width, height;
        std::vector<uint32_t> words;  // top row first
        bool mask, alpha;             // what the brush made of it has
    } cases[] = {
        {"24 bits, rows padded", Bitmap(3, 2, 24, 0, rows24), 3, 2, opaque24, false, false},
        {"24 bits, bare header", Bitmap(3, 2, 24, 0, rows24, 40, {}, {}, true), 3, 2, opaque24, false, false},
        {"24 bits, top-down",
         Bitmap(3, -2, 24, 0, rows24), 3, 2,
         {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF, 0xFF000000, 0xFF808080}, false, false},
        // No alpha mask and every alpha 0: the writer left the byte unused.
        {"32 bits, alpha byte unused", Bitmap(2, 1, 32, 0, {1, 2, 3, 0, 4, 5, 6, 0}), 2, 1,
         {0xFF030201, 0xFF060504}, false, false},
        // No alpha mask, but levels between: premultiplied colours divided back.
        {"32 bits, premultiplied levels", Bitmap(2, 1, 32, 0, {0x40, 0x20, 0x10, 0x80, 9, 9, 9, 0xFF}), 2, 1,
         {0x80204080, 0xFF090909}, false, true},
        // An alpha mask, every alpha 255: opaque.
        {"V5, alpha mask, opaque", Bitmap(1, 1, 32, 3, {1, 2, 3, 0xFF}, 124, alphaMasks), 1, 1, {0xFF030201}, false,
         false},
        // An alpha mask with alpha on and off: a masked picture.
        {"V5, alpha mask, holes", Bitmap(2, 1, 32, 3, {1, 2, 3, 0xFF, 0, 0, 0, 0}, 124, alphaMasks), 2, 1,
         {0xFF030201, 0x00000000}, true, false},
        {"16 bits, 5-5-5", Bitmap(2, 1, 16, 0, {0x00, 0x7C, 0x1F, 0x00}), 2, 1, {0xFFFF0000, 0xFF0000FF}, false,
         false},
        {"16 bits, 5-6-5 masks", Bitmap(1, 1, 16, 3, {0xE0, 0x07, 0, 0}, 40, {0xF800, 0x07E0, 0x001F}), 1, 1,
         {0xFF00FF00}, false, false},
        {"8 bits, two colours", Bitmap(2, 1, 8, 0, {1, 0, 0, 0}, 40, {}, {0x112233, 0x445566}), 2, 1,
         {0xFF445566, 0xFF112233}, false, false},
        {"4 bits", Bitmap(3, 1, 4, 0, {0x10, 0x20, 0, 0}, 40, {}, {0x000000, 0xFF0000, 0x00FF00}), 3, 1,
         {0xFFFF0000, 0xFF000000, 0xFF00FF00}, false, false},
        {"1 bit", Bitmap(9, 1, 1, 0, {0xAA, 0x80, 0, 0}, 40, {}, {0x000000, 0xFFFFFF}), 9, 1,
         {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000,
          0xFFFFFFFF},
         false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t *back = nullptr;
        int width = 0, height = 0;
        ASSERT_EQ(DecodeBmpArgb(c.bytes.data(), c.bytes.size(), &back, &width, &height), 0);
        ASSERT_EQ(width, c.width);
        ASSERT_EQ(height, c.height);
        std::vector<uint32_t> words(back, back + width * height);
        EXPECT_EQ(words, c.words);
        lvObjectId id = {0, nullptr};
        ASSERT_EQ(NewBrushFromClipboardArgb(back, width, height, &id), 0);
        FreeMemory(back);
        lvBrush *b = (lvBrush *)id.handle;
        EXPECT_EQ(b->mask != nullptr, c.mask);
        EXPECT_EQ(b->alpha != nullptr, c.alpha);
    }
    FreeAllBrushes(nullptr);

    std::string whole = Bitmap(3, 2, 24, 0, rows24);
    struct Refused {
        const char *what;
        std::string bytes;
    } refused[] = {
        {"a row short", whole.substr(0, whole.size() - 1)},
        {"header cut", whole.substr(0, 30)},
        {"run-coded", Bitmap(2, 1, 8, 1, {2, 1, 0, 1}, 40, {}, {0, 0xFFFFFF})},
        {"no width", Bitmap(0, 1, 24, 0, {0, 0, 0, 0})},
        {"no height", Bitmap(1, 0, 24, 0, {})},
        {"the smallest height", Bitmap(1, INT32_MIN, 24, 0, {0, 0, 0, 0})},
        // 40000 x 40000 pixels claimed by a few bytes: refused before any allocation.
        {"huge", Bitmap(40000, 40000, 1, 0, {0, 0, 0, 0}, 40, {}, {0, 0xFFFFFF})},
        {"3 bits", Bitmap(1, 1, 3, 0, {0, 0, 0, 0})},
        {"a header size past the end", whole.substr(0, 14) + std::string("\xA0\x0F\0\0", 4) + whole.substr(18)},
    };
    for (const Refused &r : refused) {
        uint32_t *back = nullptr;
        int width = 0, height = 0;
        EXPECT_EQ(DecodeBmpArgb(r.bytes.data(), r.bytes.size(), &back, &width, &height), ERR_CLIPREAD) << r.what;
        EXPECT_EQ(back, nullptr) << r.what;
    }
}

// ---- The X server's clipboard ------------------------------------------------------------------

namespace {


std::atomic<int> changes{0};
void CountChange(void) { changes++; }

bool WaitFor(const std::function<bool()> &condition, int seconds = 10)
{
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DesktopClipboard : public ::testing::Test {
protected:
    static pid_t xvfb;
    static std::string directory;
    static void SetUpTestSuite()
    {
        std::string display;
        xvfb = StartXvfb(&display, "320x240x24");
        if (xvfb > 0) setenv("DISPLAY", display.c_str(), 1);
        char dir[] = "/tmp/lv_clipboard_XXXXXX";
        directory = mkdtemp(dir) ? dir : "/tmp";
    }
    static void TearDownTestSuite()
    {
        ReleaseDesktopClipboard();
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
        std::system(("rm -rf '" + directory + "'").c_str());
    }
    void SetUp() override
    {
        if (xvfb <= 0) GTEST_SKIP() << "Xvfb did not start";
        if (std::system("command -v xclip >/dev/null") != 0) GTEST_SKIP() << "xclip missing";
    }
    // xclip stays behind as the owner until another takes the clipboard: its output goes
    // nowhere, so that it never holds the test's own.
    int Xclip(const std::string &arguments)
    {
        return std::system(("xclip -selection clipboard " + arguments + " 2>/dev/null").c_str());
    }
};
pid_t DesktopClipboard::xvfb = -1;
std::string DesktopClipboard::directory;

}  // namespace

TEST_F(DesktopClipboard, PicturesBothWaysPixelForPixel)
{
    ASSERT_EQ(DesktopSelectionAvailable(), 1);
    // Opaque, transparent, half-transparent and odd colours: no premultiplying on the way.
    const uint32_t ours[6] = {0xFF102030u, 0x00000000u, 0x80FF8040u, 0xFFFFFFFFu, 0x01020304u, 0xFE7F8081u};
    void *png = nullptr;
    size_t size = 0;
    ASSERT_EQ(EncodeArgbPng(ours, 3, 2, &png, &size), 0);
    ASSERT_EQ(OfferClipboardBytes("image/png", png, size), 0);
    FreeMemory(png);
    int kind = 0;
    ASSERT_EQ(ProbeDesktopClipboard(&kind), 0);
    EXPECT_EQ(kind, LV_CLIP_IMAGE);

    // Another program reads ours.
    std::string out = directory + "/out.png";
    ASSERT_EQ(Xclip("-t image/png -o > '" + out + "'"), 0);
    std::string bytes = ReadFile(out);
    uint32_t *read = nullptr;
    int width = 0, height = 0;
    ASSERT_EQ(DecodePngArgb(bytes.data(), bytes.size(), &read, &width, &height), 0);
    ASSERT_EQ(width, 3);
    ASSERT_EQ(height, 2);
    for (int i = 0; i < 6; i++) EXPECT_EQ(read[i], ours[i]) << i;
    FreeMemory(read);
    read = nullptr;
    // It lists its targets too.
    ASSERT_EQ(Xclip("-t TARGETS -o > '" + out + "'"), 0);
    EXPECT_NE(ReadFile(out).find("image/png"), std::string::npos);

    // We read another program's picture: 2 x 1, masked pixel on the right.
    const uint32_t theirs[2] = {0xFF00FF00u, 0x00000000u};
    ASSERT_EQ(EncodeArgbPng(theirs, 2, 1, &png, &size), 0);
    std::string in = directory + "/in.png";
    {
        std::ofstream f(in, std::ios::binary);
        f.write((const char *)png, (std::streamsize)size);
    }
    FreeMemory(png);
    ASSERT_EQ(Xclip("-t image/png -i '" + in + "' >/dev/null"), 0);
    // xclip takes the clipboard from its background half: until then ours is still there.
    ASSERT_TRUE(WaitFor([&] {
        FreeMemory(read);
        read = nullptr;
        return FetchClipboardImage(&read, &width, &height) == 0 && read && width == 2;
    }));
    EXPECT_EQ(read[0], theirs[0]);
    EXPECT_EQ(read[1] >> 24, 0u);
    FreeMemory(read);

    // Text from another program is no picture; clearing leaves no owner at all.
    ASSERT_EQ(std::system("printf hi | xclip -selection clipboard >/dev/null 2>&1"), 0);
    ASSERT_TRUE(WaitFor([&] { return ProbeDesktopClipboard(&kind) == 0 && kind == -1; }));
    ASSERT_EQ(FetchClipboardImage(&read, &width, &height), 0);
    EXPECT_EQ(read, nullptr);
    ASSERT_EQ(ClearDesktopClipboard(), 0);
    int offered = 1, owned = 1;
    ASSERT_EQ(ClipboardOffers("image/png", &offered, &owned), 0);
    EXPECT_EQ(owned, 0);
}

// What another program offers decides the kind: a picture as PNG or as a bitmap, text,
// or content of another kind (files a file manager copied, a program's own format).
TEST_F(DesktopClipboard, AnotherProgramsBitmapAndOtherContentAreTold)
{
    const std::vector<uint8_t> rows = {0, 0, 0xFF, 0, 0xFF, 0, 0, 0};  // red, green, padding
    std::string bmp = directory + "/in.bmp";
    {
        std::ofstream f(bmp, std::ios::binary);
        f << Bitmap(2, 1, 24, 0, rows);
    }
    ASSERT_EQ(Xclip("-t image/bmp -i '" + bmp + "' >/dev/null"), 0);
    uint32_t *read = nullptr;
    int width = 0, height = 0, kind = 0;
    ASSERT_TRUE(WaitFor([&] { return ProbeDesktopClipboard(&kind) == 0 && kind == LV_CLIP_IMAGE; }));
    ASSERT_EQ(FetchClipboardImage(&read, &width, &height), 0);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(width, 2);
    EXPECT_EQ(read[0], 0xFFFF0000u);
    EXPECT_EQ(read[1], 0xFF00FF00u);
    FreeMemory(read);

    struct Offer {
        const char *target;
        int kind;
    } offers[] = {
        {"text/uri-list", LV_CLIP_UNKNOWN},
        {"application/x-lumivarra-test", LV_CLIP_UNKNOWN},
        {"UTF8_STRING", -1},  // text: the text clipboard answers
        {"image/png", LV_CLIP_IMAGE},
    };
    std::string file = directory + "/offer";
    {
        std::ofstream f(file, std::ios::binary);
        f << "file:///tmp/x\n";
    }
    for (const Offer &o : offers) {
        ASSERT_EQ(Xclip(std::string("-t ") + o.target + " -i '" + file + "' >/dev/null"), 0);
        EXPECT_TRUE(WaitFor([&] {
            int offered = 0, owned = 0;
            return ClipboardOffers(o.target, &offered, &owned) == 0 && offered;
        })) << o.target;
        ASSERT_EQ(ProbeDesktopClipboard(&kind), 0);
        EXPECT_EQ(kind, o.kind) << o.target;
    }
    // No owner at all is no content of another kind.
    ASSERT_EQ(ClearDesktopClipboard(), 0);
    ASSERT_EQ(ProbeDesktopClipboard(&kind), 0);
    EXPECT_EQ(kind, -1);
}

TEST_F(DesktopClipboard, AnotherProgramsTextFiresOneChangeNotice)
{
    changes = 0;
    SetClipboardChangeCallback(CountChange);
    ASSERT_EQ(WatchClipboardOwners(1), 0);
    // Watching alone tells of nothing.
    ASSERT_EQ(std::system("printf 'from xclip' | xclip -selection clipboard >/dev/null 2>&1"), 0);
    ASSERT_TRUE(WaitFor([] { return changes.load() >= 1; })) << "no change notice";
    // A change of ours afterwards gives the next one: had xclip's change given two, the
    // count would pass 2 before ours arrives (one connection delivers them in order).
    const char word[] = "x";
    ASSERT_EQ(OfferClipboardBytes("text/x-test", word, 1), 0);
    ASSERT_TRUE(WaitFor([] { return changes.load() >= 2; }));
    EXPECT_EQ(changes.load(), 2);
    // SDL's own notices are left aside while the owners are watched.
    NoteClipboardUpdate();
    EXPECT_EQ(changes.load(), 2);
    ASSERT_EQ(WatchClipboardOwners(0), 0);
    NoteClipboardUpdate();
    EXPECT_EQ(changes.load(), 3);
    SetClipboardChangeCallback(nullptr);
}

TEST(DesktopClipboardAbsent, NoServerLeavesTheTextClipboard)
{
    // A display name with no server behind it: pictures are simply not there.
    setenv("DISPLAY", ":987", 1);
    uint32_t *read = nullptr;
    int width = 0, height = 0, kind = 0;
    EXPECT_EQ(FetchClipboardImage(&read, &width, &height), 0);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(ProbeDesktopClipboard(&kind), 0);
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(OfferClipboardBytes("image/png", "x", 1), ERR_CLIPOPEN);
    EXPECT_EQ(WatchClipboardOwners(1), ERR_UNSUPPORTEDFEAT);
    EXPECT_EQ(WatchClipboardOwners(0), 0);
}
