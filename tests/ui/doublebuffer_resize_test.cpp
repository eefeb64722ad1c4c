// A double-buffered display whose window its user resizes, on a real X server under
// openbox: the script's SizeWindow handler draws a box over the whole picture at its new
// size and Flips, and the window shows that box all over, grown or shrunk, and
// SaveSnapshot(#SNAPDISPLAY) has the picture's new size. Rows: an unscaled display, one
// whose size a script changed first, one shrunk before it grows, one that had layers on
// before, and an autoscaled one (whose picture keeps its size while the window grows).
#include "tests/ui/resize_scenes.h"

namespace {

using namespace lvresize;

struct DoubleBufferRow {
    const char *name;
    std::vector<std::pair<std::string, std::string>> before;  // commands before BeginDoubleBuffer
    std::vector<std::pair<std::string, std::string>> during;  // and after it
    std::vector<std::pair<int, int>> sizes;                    // the user's sizes, in turn
    bool autoscaled;
};

void PrintTo(const DoubleBufferRow &r, std::ostream *os) { *os << r.name; }

const DoubleBufferRow kRows[] = {
    {"plain", {}, {}, {{1000, 650}}, false},
    {"script_sized", {{"changedisplaysize", "[500,400]"}}, {}, {{1000, 650}}, false},
    {"script_sized_while_buffering", {}, {{"changedisplaysize", "[500,400]"}}, {{1000, 650}}, false},
    {"shrunk_then_grown", {}, {}, {{200, 150}, {1000, 650}, {640, 480}}, false},
    {"layers_were_on", {{"enablelayers", "[]"}, {"disablelayers", "[]"}}, {}, {{900, 600}}, false},
    {"autoscaled",
     {{"setdisplayattributes", "[{\"scalemode\":1,\"scalewidth\":320,\"scaleheight\":240}]"}},
     {},
     {{1000, 650}},
     true},
};

class XvfbDoubleBufferResize : public XvfbDisplay, public testing::WithParamInterface<DoubleBufferRow> {
protected:
    void SetUp() override
    {
        row = {0, false, false, kDrawn, true};
        Launch();
    }
    // The sizes of the current display's picture.
    std::pair<int, int> Picture()
    {
        std::vector<long long> w = app.Must("getattribute", "[21,0,0]"), h = app.Must("getattribute", "[21,0,1]");
        return {w.empty() ? -1 : (int)w[0], h.empty() ? -1 : (int)h[0]};
    }
    // Waits until every sampled pixel of the w x h window is the colour; the count of
    // those that are not, with the first few.
    void CheckWindow(int w, int h, uint32_t colour)
    {
        std::string wrong;
        int count = 0;
        bool all = WaitFor([&] {
            std::vector<uint32_t> px = Grab(server->dpy, win, w, h);
            if (px.empty()) return false;
            wrong.clear();
            count = 0;
            for (int y = 1; y < h; y += 7)
                for (int x = 1; x < w; x += 7)
                    if (!Near(px[(size_t)y * w + x], colour) && ++count <= 4)
                        wrong += " (" + std::to_string(x) + "," + std::to_string(y) + ") " +
                                 Hex(px[(size_t)y * w + x]) + ";";
            return count == 0;
        });
        EXPECT_TRUE(all) << "the " << w << "x" << h << " window is not " << Hex(colour) << " at " << count
                         << " sampled pixels:" << wrong;
    }
    // The snapshot of the display: its size and colour in its corners.
    void CheckSnapshot(int w, int h, uint32_t colour)
    {
        std::string path = folder.path + "/snap.bmp";
        app.Must("savesnapshot", "[\"" + path + "\",1]");
        std::string data;
        if (FILE *f = std::fopen(path.c_str(), "rb")) {
            char buffer[65536];
            for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) data.append(buffer, got);
            std::fclose(f);
        }
        ASSERT_GE(data.size(), 54u);
        ASSERT_EQ(data.substr(0, 2), "BM");
        auto u32 = [&](size_t at) {
            return (uint32_t)(uint8_t)data[at] | (uint32_t)(uint8_t)data[at + 1] << 8 |
                   (uint32_t)(uint8_t)data[at + 2] << 16 | (uint32_t)(uint8_t)data[at + 3] << 24;
        };
        int sw = (int)u32(18), sh = std::abs((int)u32(22)), bits = (uint8_t)data[28];
        EXPECT_EQ(std::to_string(sw) + "x" + std::to_string(sh), std::to_string(w) + "x" + std::to_string(h))
            << "SaveSnapshot(#SNAPDISPLAY)";
        ASSERT_TRUE(bits == 24 || bits == 32);
        size_t rowBytes = ((size_t)sw * (bits / 8) + 3) & ~(size_t)3;
        for (int y : {0, sh - 1})
            for (int x : {0, sw - 1}) {
                size_t at = u32(10) + (size_t)y * rowBytes + (size_t)x * (bits / 8);
                ASSERT_LT(at + 2, data.size());
                uint32_t c = (uint8_t)data[at] | (uint8_t)data[at + 1] << 8 | (uint32_t)(uint8_t)data[at + 2] << 16;
                EXPECT_TRUE(Near(c, colour)) << "snapshot at " << x << "," << y << " is " << Hex(c);
            }
        unlink(path.c_str());
    }
};

TEST_P(XvfbDoubleBufferResize, FlipShowsTheWholeNewSize)
{
    const DoubleBufferRow &r = GetParam();
    static int titles = 0;
    title = "flip " + std::string(r.name) + " " + std::to_string(getpid()) + " " + std::to_string(++titles);
    app.Must("setdisplayattributes", "[{\"title\":\"" + title + "\",\"sizeable\":1}]");
    for (const auto &c : r.before) app.Must(c.first, c.second);
    app.Must("begindoublebuffer");
    for (const auto &c : r.during) app.Must(c.first, c.second);
    // Plain locals: clang 14 takes no structured binding into a lambda.
    const auto picture = Picture();
    const int pw = picture.first, ph = picture.second;
    app.Must("setfillstyle", "[1]");
    app.Must("box", "[0,0," + std::to_string(pw) + "," + std::to_string(ph) + "," + std::to_string(kBlue) + "]");
    app.Must("flip");
    ASSERT_TRUE(WaitFor([&] {
        return (win = FindWindowNamed(server->dpy, DefaultRootWindow(server->dpy), title.c_str())) != 0 &&
               State().viewable;
    })) << "no window titled " << title;
    // The first frame fills the whole window, whatever size a script gave the picture.
    if (!r.autoscaled) {
        ASSERT_TRUE(WaitFor([&] {
            WindowState s = State();
            return s.width == pw && s.height == ph;
        })) << "the window is not " << pw << "x" << ph;
        CheckWindow(pw, ph, kBlue);
    }
    const uint32_t colours[] = {kRed, kGreen, kYellow};
    for (size_t i = 0; i < r.sizes.size(); i++) {
        const int w = r.sizes[i].first, h = r.sizes[i].second;
        const uint32_t colour = colours[i % 3];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        app.Must("flipsized", "[" + std::to_string(colour) + "]");
        size_t from = app.lines.size();
        Resize(w, h);
        ASSERT_TRUE(WaitFor([&] {
            WindowState s = State();
            auto size = RuntimeSize();
            return s.viewable && s.width == w && s.height == h && size.first == w && size.second == h;
        })) << "the window did not take the size";
        // An autoscaled picture keeps its size: the window shows the last frame scaled.
        if (r.autoscaled) {
            app.Must("box", "[0,0,320,240," + std::to_string(colour) + "]");
            app.Must("flip");
        } else {
            std::string want = "sized " + std::to_string(w) + " " + std::to_string(h);
            ASSERT_GE(app.WaitLine(want, kResizeWait, from), 0) << "the handler did not hear " << want;
        }
        auto picture = Picture();
        EXPECT_EQ(picture, r.autoscaled ? std::make_pair(320, 240) : std::make_pair(w, h));
        CheckWindow(w, h, colour);
        CheckSnapshot(picture.first, picture.second, colour);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, XvfbDoubleBufferResize, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<DoubleBufferRow> &i) { return i.param.name; });

}  // namespace
