// A window as its user has it on a real X server with openbox (resize_scenes.h): resized
// again and again, what the script drew before it scaled the display stays where it was
// drawn, in every scale mode. Each new size is made from the drawing as the script drew
// it, so a size the window had before shows the picture as it was then, within a pixel's
// smoothing (it was made from the last rescaled copy, and under layer scale a circle slid
// right and down out of the picture). SaveSnapshot's picture of the window has the frame
// the window manager drew, and a sprite moving while the window is resized ends where it
// was sent.
#include "tests/ui/resize_scenes.h"

namespace {

using namespace lvresize;

std::string Colour(uint32_t c) { return std::to_string(c); }

const char *const kModeNames[] = {"none", "auto", "layer"};

struct RepeatCase {
    int mode;
    bool layers;
};

class XvfbRepeatedResize : public XvfbDisplay, public testing::WithParamInterface<RepeatCase> {
protected:
    void SetUp() override
    {
        row = {GetParam().mode, false, GetParam().layers, kDrawn, true};
        Launch();
    }
    // Grabs the window once it and the runtime agree on the size and it shows the same in
    // three grabs in a row.
    std::vector<uint32_t> Settle(int w, int h)
    {
        EXPECT_TRUE(WaitFor([&] {
            WindowState s = State();
            auto size = RuntimeSize();
            return s.viewable && s.width == w && s.height == h && size.first == w && size.second == h;
        })) << "the window did not take " << w << "x" << h;
        std::vector<uint32_t> last;
        int same = 0;
        WaitFor([&] {
            std::vector<uint32_t> now = Grab(server->dpy, win, w, h);
            same = !now.empty() && now == last ? same + 1 : 0;
            last = now;
            return same >= 2;
        });
        return last;
    }
};

// Within a pixel's smoothing: every pixel of now is near one of then's 3x3 around it.
int Moved(const std::vector<uint32_t> &then, const std::vector<uint32_t> &now, int w, int h, std::string *where)
{
    int count = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t got = now[(size_t)y * w + x];
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; dy++)
                for (int dx = -1; dx <= 1 && !near; dx++) {
                    int px = std::clamp(x + dx, 0, w - 1), py = std::clamp(y + dy, 0, h - 1);
                    near = Near(then[(size_t)py * w + px], got);
                }
            if (!near && ++count <= 4)
                *where += " (" + std::to_string(x) + "," + std::to_string(y) + ") " + Hex(got) + " not " +
                          Hex(then[(size_t)y * w + x]) + ";";
        }
    return count;
}

TEST_P(XvfbRepeatedResize, DrawingStaysWhereItWasDrawn)
{
    const RepeatCase &c = GetParam();
    static int titles = 0;
    title = "repeat " + std::to_string(getpid()) + " " + std::to_string(++titles);
    app.Must("setdisplayattributes", "[{\"title\":\"" + title + "\",\"sizeable\":1}]");
    app.Must("setfillstyle", "[1]");
    app.Must("box", "[0,0,320,240," + Colour(kBlue) + "]");
    app.Must("circle", "[250,50,30," + Colour(kYellow) + "]");
    app.Must("box", "[20,150,60,60," + Colour(kRed) + "]");
    if (c.layers) app.Must("enablelayers");
    if (c.mode)
        app.Must("setdisplayattributes",
                 "[{\"scalemode\":" + std::to_string(c.mode) + ",\"scalewidth\":400,\"scaleheight\":300}]");
    ASSERT_TRUE(WaitFor([&] {
        return (win = FindWindowNamed(server->dpy, DefaultRootWindow(server->dpy), title.c_str())) != 0;
    })) << "no window titled " << title;
    // The circle's centre and the red box's, and a point of blue, in the picture's
    // coordinates (unscaled, the picture is the window's size).
    auto readBack = [&](int w, int h) {
        auto at = [&](int x, int y) {
            return c.mode ? std::to_string(x) + "," + std::to_string(y)
                          : std::to_string(x * w / 320) + "," + std::to_string(y * h / 240);
        };
        return app.Call("readpixels", "[[" + at(280, 80) + "," + at(50, 180) + "," + at(150, 120) + "]]");
    };
    const std::string wantRead = Colour(kYellow) + " " + Colour(kRed) + " " + Colour(kBlue);
    // One grab of each size, the first time the window has it.
    const std::pair<int, int> sizes[] = {{450, 350}, {250, 200}, {550, 400}, {320, 240},
                                         {350, 450}, {160, 120}, {500, 250}, {400, 300}};
    std::vector<std::vector<uint32_t>> first(std::size(sizes));
    const int w0 = c.mode ? 400 : 320, h0 = c.mode ? 300 : 240;
    std::vector<uint32_t> start = Settle(w0, h0);
    ASSERT_EQ(readBack(w0, h0), wantRead) << "as drawn";
    for (size_t i = 0; i < std::size(sizes); i++)
        if (sizes[i] == std::make_pair(w0, h0)) first[i] = start;
    for (int cycle = 0; cycle < 6; cycle++) {
        for (size_t i = 0; i < std::size(sizes); i++) {
            const int w = sizes[i].first, h = sizes[i].second;
            SCOPED_TRACE("cycle " + std::to_string(cycle) + ", " + std::to_string(w) + "x" + std::to_string(h));
            Resize(w, h);
            std::vector<uint32_t> now = Settle(w, h);
            if (HasFailure()) return;
            if (first[i].empty()) {
                first[i] = now;
                continue;
            }
            std::string where;
            int moved = 0;
            WaitFor([&] {
                where.clear();
                moved = Moved(first[i], Grab(server->dpy, win, w, h), w, h, &where);
                return moved == 0;
            }, 5);
            ASSERT_EQ(moved, 0) << "pixels changed since the window first had this size:" << where;
        }
        EXPECT_EQ(readBack(400, 300), wantRead) << "ReadPixel after cycle " << cycle;
    }
    EXPECT_EQ(app.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, XvfbRepeatedResize,
                         testing::Values(RepeatCase{2, true}, RepeatCase{1, false}, RepeatCase{0, false},
                                         RepeatCase{0, true}),
                         [](const testing::TestParamInfo<RepeatCase> &info) {
                             return std::string(kModeNames[info.param.mode]) + (info.param.layers ? "_layers" : "");
                         });

// ---- MoveSprite while the user resizes -------------------------------------------------------

class XvfbMoveSprite : public XvfbDisplay, public testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        row = {GetParam(), false, false, kSprite, true};
        Launch();
    }
};

// A sprite moving across the picture when the user resizes the window: the move goes on to
// its end, and the window shows the sprite there over the picture turned for its new size.
// (Sprites are refused under layer scale.)
TEST_P(XvfbMoveSprite, EndsWhereItWasSentAtTheNewSize)
{
    ShowRow();
    if (HasFatalFailure()) return;
    const int w0 = row.mode ? 400 : 320, h0 = row.mode ? 300 : 240;
    Check("as shown", w0, h0);
    if (HasFatalFailure()) return;
    size_t from = app.lines.size();
    // A pixel a frame: some seconds, long enough to be resized in.
    ASSERT_EQ(SendPortMessage(app.port.c_str(), "movesprite [1,200,150,20,20,{\"speed\":1}]"), 0);
    ASSERT_TRUE(WaitFor([&] {
        std::vector<uint32_t> px = Grab(server->dpy, win, w0, h0);
        Placement place(row.mode, false, w0, h0);
        int x = 220 * place.fitWidth / kPictureWidth, y = 170 * place.fitHeight / kPictureHeight;
        return !px.empty() && !Near(px[(size_t)y * w0 + x], kYellow);
    })) << "the sprite did not move";
    Resize(480, 300);
    ASSERT_TRUE(WaitFor([&] { return State().width == 480; }));
    std::string answer = app.AnswerSince(from);
    ASSERT_NE(answer, "?") << "the move did not end";
    EXPECT_EQ(answer, "0");
    scene.over = {{20, 20, 40, 40, kYellow}};
    Check("after the move", 480, 300);
    EXPECT_EQ(app.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, XvfbMoveSprite, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int> &info) { return std::string(info.param ? "auto" : "none"); });

// ---- SaveSnapshot of the window ------------------------------------------------------------

// A BMP file's pixels (24 or 32 bits, either row order); empty when it is none.
std::vector<uint32_t> ReadBmp(const std::string &path, int *width, int *height)
{
    std::vector<uint32_t> pixels;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return pixels;
    std::string data;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) data.append(buffer, n);
    std::fclose(f);
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= (uint32_t)(uint8_t)data[at + i] << (8 * i);
        return v;
    };
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') return pixels;
    int w = (int)u32(18), h = (int)u32(22), bits = (uint8_t)data[28] | (uint8_t)data[29] << 8;
    bool topDown = h < 0;
    h = std::abs(h);
    if ((bits != 24 && bits != 32) || w < 1 || h < 1) return pixels;
    size_t row = ((size_t)w * (bits / 8) + 3) / 4 * 4, offset = u32(10);
    if (offset + row * h > data.size()) return pixels;
    pixels.resize((size_t)w * h);
    for (int y = 0; y < h; y++) {
        const uint8_t *r = (const uint8_t *)data.data() + offset + row * (size_t)(topDown ? y : h - 1 - y);
        for (int x = 0; x < w; x++) {
            const uint8_t *p = r + (size_t)x * (bits / 8);
            pixels[(size_t)y * w + x] = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
        }
    }
    *width = w, *height = h;
    return pixels;
}

class XvfbSnapshot : public XvfbDisplay {
protected:
    void SetUp() override
    {
        row = {0, false, false, kDrawn, true};
        Launch();
    }
};

// SNAPWINDOW saves the window as the screen shows it, with the frame openbox drew round it
// (it saved the picture alone, as SNAPDISPLAY does: the frame's sizes the runtime knew were
// those of the window before the window manager framed it).
TEST_F(XvfbSnapshot, WindowKindHasTheFrame)
{
    title = "snapshot " + std::to_string(getpid());
    app.Must("setdisplayattributes", "[{\"title\":\"" + title + "\"}]");
    app.Must("setfillstyle", "[1]");
    app.Must("box", "[0,0,320,240," + Colour(kRed) + "]");
    ASSERT_TRUE(WaitFor([&] {
        return (win = FindWindowNamed(server->dpy, DefaultRootWindow(server->dpy), title.c_str())) != 0;
    })) << "no window titled " << title;
    XRaiseWindow(server->dpy, win);
    long extents[4] = {0, 0, 0, 0};  // left, right, top, bottom
    ASSERT_TRUE(WaitFor([&] {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char *data = nullptr;
        bool got = XGetWindowProperty(server->dpy, win, XInternAtom(server->dpy, "_NET_FRAME_EXTENTS", False), 0, 4,
                                      False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
                   count == 4;
        if (got) std::memcpy(extents, data, sizeof extents);
        if (data) XFree(data);
        std::vector<uint32_t> px = Grab(server->dpy, win, 320, 240);
        return got && extents[2] > 0 && px.size() == 320u * 240 && Near(px[0], kRed) && Near(px.back(), kRed);
    })) << "the window was not framed and shown";
    const std::string windowFile = folder.path + "/window.bmp", displayFile = folder.path + "/display.bmp";
    app.Must("savesnapshot", "[\"" + windowFile + "\",0]");
    app.Must("savesnapshot", "[\"" + displayFile + "\",1]");
    int w = 0, h = 0;
    std::vector<uint32_t> shot = ReadBmp(displayFile, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    shot = ReadBmp(windowFile, &w, &h);
    ASSERT_FALSE(shot.empty()) << "no BMP saved";
    const int left = (int)extents[0], right = (int)extents[1], top = (int)extents[2], bottom = (int)extents[3];
    EXPECT_EQ(w, 320 + left + right);
    EXPECT_EQ(h, 240 + top + bottom);
    if (w < 320 + left || h < 240 + top) return;
    // The inside where the frame leaves it, the title bar above it.
    EXPECT_TRUE(Near(shot[(size_t)(top + 10) * w + left + 10], kRed)) << Hex(shot[(size_t)(top + 10) * w + left + 10]);
    EXPECT_TRUE(Near(shot[(size_t)(top + 239) * w + left + 319], kRed));
    int framePixels = 0;
    for (int x = left; x < left + 320; x++) framePixels += !Near(shot[(size_t)(top / 2) * w + x], kRed);
    EXPECT_GT(framePixels, 160) << "no title bar above the picture";
    EXPECT_EQ(app.Finish(), 0);
}

}  // namespace
