// A window its user resizes again and again, on a real X server with openbox
// (resize_scenes.h): what the script drew before it scaled the display stays where it was
// drawn, in every scale mode, however often the window changes size. Each new size is
// made from the drawing as the script drew it, so a size the window had before shows the
// picture as it was then, within a pixel's smoothing (it was made from the last rescaled
// copy, and under layer scale a circle slid right and down out of the picture).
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
            auto [w, h] = sizes[i];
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

}  // namespace
