// Windows their user resizes while the runtime is busy with them, on a real X server with
// openbox and without a window manager (resize_scenes.h): a video playing onto the window or
// as a layer, a transition or an async draw running, a display with noliveresize, and two
// displays in modes of their own drawn into while one is resized and the other covered.
#include "tests/ui/resize_scenes.h"

namespace {

using namespace lvresize;

const char *const kModeNames[] = {"none", "auto", "layer"};

std::string Colour(uint32_t c) { return std::to_string(c); }

class XvfbBusy : public XvfbDisplay {
protected:
    // The display made sizeable and titled, its picture blue with a red quarter, and
    // its window found.
    void Open(int mode, bool layers)
    {
        static int titles = 0;
        title = "busy " + std::to_string(getpid()) + " " + std::to_string(++titles);
        app.Must("setdisplayattributes", "[{\"title\":\"" + title + "\",\"sizeable\":1}]");
        app.Must("setfillstyle", "[1]");
        app.Must("box", "[0,0,320,240," + Colour(kBlue) + "]");
        app.Must("box", "[0,0,160,120," + Colour(kRed) + "]");
        scene = SceneOf(kDrawn, false);
        if (layers) app.Must("enablelayers");
        row.layers = layers;
        SetMode(mode);
        FindWindow();
    }
    void SetMode(int mode)
    {
        row.mode = mode;
        if (mode)
            app.Must("setdisplayattributes", "[{\"scalemode\":" + std::to_string(mode) +
                                                 ",\"scalewidth\":400,\"scaleheight\":300}]");
    }
    void FindWindow()
    {
        ASSERT_TRUE(WaitFor([&] {
            return (win = FindWindowNamed(server->dpy, DefaultRootWindow(server->dpy), title.c_str())) != 0;
        }))
            << "no window titled " << title;
    }
    int StartWidth() const { return row.mode ? 400 : kPictureWidth; }
    int StartHeight() const { return row.mode ? 300 : kPictureHeight; }
};

// ---- A video playing while the user resizes ---------------------------------------------

struct VideoCase {
    int mode;
    bool layer, wm;
};

class XvfbVideo : public XvfbBusy, public testing::WithParamInterface<VideoCase> {
protected:
    void SetUp() override
    {
        row = {GetParam().mode, false, false, kDrawn, GetParam().wm};
        if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
        Launch();
    }
    long long Position() { return app.Must("getattribute", "[50,1,18]").at(0); }
};

// A green video of 80x60 at 40, 40 plays on, in the new size, through a grow and a shrink:
// the window shows it where the picture has it (scaled with the picture under a scale
// mode, at its place on an unscaled display), over the picture turned for the window, and
// its clock goes on.
TEST_P(XvfbVideo, GoesOnInTheNewSize)
{
    const VideoCase &c = GetParam();
    std::string clip = folder.path + "/green.mp4";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                           "color=c=0x20A040:size=80x60:rate=25:duration=120 -pix_fmt yuv420p '" +
                           clip + "'")
                              .c_str()),
              0);
    Open(c.mode, c.layer);
    if (HasFatalFailure()) return;
    app.Must("openvideo", "[1,\"" + clip + "\"]");
    app.Must("playvideo", std::string("[1,40,40,{\"uselayer\":") + (c.layer ? "1" : "0") + "}]");
    scene.over.push_back({40, 40, 80, 60, kGreen});
    Check("playing", StartWidth(), StartHeight());
    if (HasFatalFailure()) return;
    for (auto size : {std::pair<int, int>{480, 300}, {240, 220}}) {
        long long before = Position();
        Resize(size.first, size.second);
        Check("resized to " + std::to_string(size.first) + "x" + std::to_string(size.second), size.first,
              size.second);
        if (HasFatalFailure()) return;
        EXPECT_EQ(app.Must("isvideoplaying", "[1]"), std::vector<long long>{1});
        EXPECT_TRUE(WaitFor([&] { return Position() > before; })) << "the video stopped at " << before << " ms";
    }
    app.Must("stopvideo", "[1]");
    app.Must("closevideo", "[1]");
    EXPECT_EQ(app.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, XvfbVideo,
                         testing::Values(VideoCase{0, false, true}, VideoCase{1, false, true},
                                         VideoCase{2, false, true}, VideoCase{0, true, true},
                                         VideoCase{1, true, true}, VideoCase{2, true, true},
                                         VideoCase{0, false, false}, VideoCase{2, true, false}),
                         [](const testing::TestParamInfo<VideoCase> &info) {
                             const VideoCase &c = info.param;
                             return std::string(kModeNames[c.mode]) + (c.layer ? "_layer" : "_window") +
                                    (c.wm ? "_openbox" : "_nowm");
                         });

// ---- A transition, an async draw, noliveresize ---------------------------------------------

class XvfbBusyModes : public XvfbBusy, public testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        row = {GetParam(), false, false, kDrawn, true};
        Launch();
    }
};

// A transition to a green BGPic that the user resizes the window in the middle of: the
// window ends showing the BGPic turned for its new size.
TEST_P(XvfbBusyModes, TransitionRunsThroughAResize)
{
    Open(GetParam(), false);
    if (HasFatalFailure()) return;
    Check("as shown", StartWidth(), StartHeight());
    if (HasFatalFailure()) return;
    app.Must("createbgpic", "[3,320,240," + Colour(kGreen) + "]");
    // Stripes a pixel a frame: some seconds, long enough to be resized in.
    size_t from = app.lines.size();
    ASSERT_EQ(SendPortMessage(app.port.c_str(), "displaytransitionfx [3,{\"type\":0,\"speed\":1}]"), 0);
    ASSERT_TRUE(WaitFor([&] {
        std::vector<uint32_t> px = Grab(server->dpy, win, StartWidth(), StartHeight());
        return std::count(px.begin(), px.end(), kGreen) > 0;
    })) << "the transition did not start";
    Resize(480, 300);
    std::string answer = app.AnswerSince(from);
    ASSERT_NE(answer, "?") << "the transition did not end";
    EXPECT_EQ(answer, "0");
    scene.background = {{0, 0, 320, 240, kGreen}};
    Check("after the transition", 480, 300);
    EXPECT_EQ(app.Finish(), 0);
}

// A brush drawn by an async draw stepped by the script, the window resized between two of
// its frames: the draw ends with the brush whole where the picture has it.
TEST_P(XvfbBusyModes, AsyncDrawGoesOnThroughAResize)
{
    Open(GetParam(), true);
    if (HasFatalFailure()) return;
    app.Must("createbrush", "[1,80,60," + Colour(kYellow) + "]");
    app.Must("startasync", "[1,200,150,{\"type\":0,\"speed\":1}]");
    for (int i = 0; i < 5; i++) app.Must("stepasync");
    Resize(480, 300);
    ASSERT_TRUE(WaitFor([&] { return State().width == 480; }));
    int frames = 0;
    while (app.Must("stepasync") == std::vector<long long>{0} && ++frames < 10000) {
    }
    ASSERT_LT(frames, 10000) << "the draw never ended";
    scene.over.push_back({200, 150, 80, 60, kYellow});
    Check("after the draw", 480, 300);
    EXPECT_EQ(app.Finish(), 0);
}


// noliveresize: the window still takes the user's sizes, and shows the picture turned for
// each.
TEST_P(XvfbBusyModes, NoLiveResizeTakesTheUsersSize)
{
    Open(GetParam(), false);
    if (HasFatalFailure()) return;
    app.Must("setdisplayattributes", "[{\"noliveresize\":1}]");
    Check("as shown", StartWidth(), StartHeight());
    if (HasFatalFailure()) return;
    Resize(480, 300);
    Check("grown", 480, 300);
    if (HasFatalFailure()) return;
    Resize(240, 220);
    Check("shrunk", 240, 220);
    if (HasFatalFailure()) return;
    EXPECT_EQ(app.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, XvfbBusyModes, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int> &info) { return std::string(kModeNames[info.param]); });

// The same on SDL's offscreen driver, the display's size changed by ChangeDisplaySize under
// layer scale while a brush comes in as a layer through an async draw: the layer's
// pictures are made again at the new scale under the draw, which goes on to its end (it
// drew its next frames into the freed pictures, and the runtime died of heap corruption).
TEST(AsyncDrawUnderLayerScale, GoesOnThroughChangeDisplaySize)
{
    lvResizeDriver app;
    ASSERT_TRUE(app.Start({"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"})) << "the runtime did not start";
    app.Must("setfillstyle", "[1]");
    app.Must("box", "[0,0,320,240," + Colour(kBlue) + "]");
    app.Must("setdisplayattributes", "[{\"scalemode\":2,\"scalewidth\":400,\"scaleheight\":300}]");
    app.Must("createbrush", "[1,80,60," + Colour(kYellow) + "]");
    app.Must("startasync", "[1,200,150,{\"type\":0,\"speed\":1}]");
    for (int i = 0; i < 5; i++) app.Must("stepasync");
    app.Must("changedisplaysize", "[480,300]");
    int frames = 0;
    while (app.Must("stepasync") == std::vector<long long>{0} && ++frames < 10000) {
    }
    EXPECT_LT(frames, 10000) << "the draw never ended";
    EXPECT_EQ(app.Call("readpixel", "[10,10]"), "0 " + Colour(kBlue));
    EXPECT_EQ(app.Finish(), 0);
}

// ---- Two displays ----------------------------------------------------------------------------

struct PairCase {
    int mode1;
    bool layers1;
    int mode2;
    bool doubleBuffer2;
};

class XvfbTwoDisplays : public XvfbBusy, public testing::WithParamInterface<PairCase> {
protected:
    void SetUp() override
    {
        row = {GetParam().mode1, false, false, kDrawn, true};
        Launch();
    }
};

// Display 1 and display 2 each in a mode of its own, both drawn into between the user's
// moves; display 1 is resized while display 2 is covered and uncovered: each window shows
// its own picture turned for its own size.
TEST_P(XvfbTwoDisplays, EachKeepsItsPictureAndMode)
{
    const PairCase &c = GetParam();
    Open(c.mode1, c.layers1);
    if (HasFatalFailure()) return;
    struct Shown {
        Row row;
        Scene scene;
        Window win;
        std::string title;
        int width, height;
    };
    Shown one{row, scene, win, title, StartWidth(), StartHeight()};
    // Apart on the screen (XGetImage reads what is on the screen): display 1 top left,
    // display 2 bottom right, with room for display 1 to grow.
    XMoveWindow(server->dpy, one.win, 0, 0);
    XFlush(server->dpy);

    std::string title2 = title + " two";
    app.Must("createdisplay", "[2,{\"width\":320,\"height\":240,\"x\":560,\"y\":400,\"title\":\"" + title2 +
                                  "\",\"sizeable\":1}]");
    app.Must("opendisplay", "[2]");
    app.Must("setfillstyle", "[1]");
    title = title2;
    row.layers = false;
    SetMode(c.mode2);
    FindWindow();
    if (HasFatalFailure()) return;
    if (c.doubleBuffer2) app.Must("begindoublebuffer");
    app.Must("box", "[0,0,320,240," + Colour(kGreen) + "]");
    app.Must("box", "[160,120,160,120," + Colour(kYellow) + "]");
    if (c.doubleBuffer2) app.Must("flip");
    // Drawn after layer scale turned layers on, the boxes are layers.
    const bool layers2 = c.mode2 == 2;
    Scene drawn2;
    (layers2 ? drawn2.over : drawn2.background) = {{0, 0, 320, 240, kGreen}, {160, 120, 160, 120, kYellow}};
    Shown two{row, drawn2, win, title, StartWidth(), StartHeight()};

    auto look = [&](Shown &s, int id, const std::string &step) {
        row = s.row, scene = s.scene, win = s.win, title = s.title, displayId = id;
        app.Must("selectdisplay", "[" + std::to_string(id) + ",1]");
        Check(step + " (display " + std::to_string(id) + ")", s.width, s.height);
    };
    look(one, 1, "both shown");
    if (HasFatalFailure()) return;
    look(two, 2, "both shown");
    if (HasFatalFailure()) return;

    // Display 1 drawn into, then resized by its user while the script draws into display 2.
    app.Must("selectdisplay", "[1,1]");
    app.Must("box", "[0,120,160,120," + Colour(kYellow) + "]");
    // With layers on (layer scale turns them on) the box is a layer.
    ((c.layers1 || c.mode1 == 2) ? one.scene.over : one.scene.background).push_back({0, 120, 160, 120, kYellow});
    XResizeWindow(server->dpy, one.win, 480, 300);
    XFlush(server->dpy);
    one.width = 480, one.height = 300;
    app.Must("selectdisplay", "[2,1]");
    app.Must("box", "[0,0,160,120," + Colour(kRed) + "]");
    if (c.doubleBuffer2) app.Must("flip");
    (layers2 ? two.scene.over : two.scene.background).push_back({0, 0, 160, 120, kRed});
    look(one, 1, "resized");
    if (HasFatalFailure()) return;
    look(two, 2, "while the other was resized");
    if (HasFatalFailure()) return;

    // Display 2 covered, drawn into, and uncovered.
    Window cover = CoverWindow(server->dpy, two.win, two.width, two.height);
    ASSERT_TRUE(cover) << "not covered";
    app.Must("selectdisplay", "[2,1]");
    app.Must("box", "[160,0,160,120," + Colour(kBlue) + "]");
    if (c.doubleBuffer2) app.Must("flip");
    (layers2 ? two.scene.over : two.scene.background).push_back({160, 0, 160, 120, kBlue});
    XDestroyWindow(server->dpy, cover);
    XFlush(server->dpy);
    look(two, 2, "uncovered");
    if (HasFatalFailure()) return;
    look(one, 1, "the other uncovered");
    if (c.doubleBuffer2) {
        app.Must("selectdisplay", "[2,1]");
        app.Must("enddoublebuffer");
    }
    EXPECT_EQ(app.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, XvfbTwoDisplays,
                         testing::Values(PairCase{0, true, 1, true}, PairCase{2, false, 0, true},
                                         PairCase{1, false, 2, false}, PairCase{0, false, 0, false}),
                         [](const testing::TestParamInfo<PairCase> &info) {
                             const PairCase &c = info.param;
                             return std::string(kModeNames[c.mode1]) + (c.layers1 ? "_layers" : "") + "_and_" +
                                    kModeNames[c.mode2] + (c.doubleBuffer2 ? "_doublebuffered" : "");
                         });

}  // namespace
