// A video playing onto the window or as a layer while the script changes the display's
// attributes one by one: each change leaves it playing (only a new BGPic stops the videos
// that play over the old one), on SDL's offscreen driver for every option, and on a real X
// server (resize_scenes.h) where the window shows it at the place the new scale gives it.
#include "tests/ui/resize_scenes.h"

namespace {

using namespace lvresize;

std::string Colour(uint32_t c) { return std::to_string(c); }

const char *const kModeNames[] = {"none", "auto", "layer"};

// A green clip of 80x60, two minutes long: it plays through a whole row.
std::string MakeClip(const std::string &folder)
{
    std::string clip = folder + "/green.mp4";
    int status = std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                              "color=c=0x20A040:size=80x60:rate=25:duration=120 -pix_fmt yuv420p '" +
                              clip + "'")
                                 .c_str());
    return status == 0 ? clip : "";
}

// Playing, and its clock going on.
::testing::AssertionResult GoesOn(lvResizeDriver &app)
{
    std::string playing = app.Call("isvideoplaying", "[1]");
    if (playing != "0 1") return ::testing::AssertionFailure() << "IsVideoPlaying answered " << playing;
    auto position = [&] {
        std::vector<long long> p = app.Must("getattribute", "[50,1,18]");
        return p.empty() ? -1 : p[0];
    };
    long long before = position();
    if (!WaitFor([&] { return position() > before; }))
        return ::testing::AssertionFailure() << "the video stopped at " << before << " ms";
    return ::testing::AssertionSuccess();
}

struct Start {
    int mode;  // the scale mode the display is in when the video starts
    bool layer;
};

class VideoUnderAttributes : public testing::TestWithParam<Start> {};

// Every option alone, in turn, on a display in each scale mode, the video on the window
// and as a layer. Some options open the window again (sizeable, borderless, alwaysontop):
// the video waits for it and goes on.
TEST_P(VideoUnderAttributes, EachOptionLeavesItPlaying)
{
    const Start s = GetParam();
    if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
    lvScratchFolder folder{"lv_videoattrs_"};
    std::string clip = MakeClip(folder.path);
    ASSERT_NE(clip, "");
    lvResizeDriver app;
    ASSERT_TRUE(app.Start({"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"})) << "the runtime did not start";
    app.Must("setfillstyle", "[1]");
    app.Must("box", "[0,0,320,240," + Colour(kBlue) + "]");
    if (s.layer) app.Must("enablelayers");
    if (s.mode)
        app.Must("setdisplayattributes",
                 "[{\"scalemode\":" + std::to_string(s.mode) + ",\"scalewidth\":400,\"scaleheight\":300}]");
    app.Must("openvideo", "[1,\"" + clip + "\"]");
    app.Must("playvideo", std::string("[1,40,40,{\"uselayer\":") + (s.layer ? "1" : "0") + "}]");
    ASSERT_TRUE(GoesOn(app)) << "before any change";
    const std::vector<std::string> options = {
        "{\"title\":\"hello\"}",
        "{\"x\":10,\"y\":20}",
        "{\"dragregion\":[{\"type\":14,\"x\":0,\"y\":0,\"width\":50,\"height\":10}]}",
        "{\"smoothscale\":1}",
        "{\"keepproportions\":1}",
        "{\"sizeable\":1}",
        "{\"borderless\":1}",
        "{\"alwaysontop\":1}",
        "{\"fillstyle\":1,\"color\":" + std::to_string(kRed) + "}",
        "{\"width\":360,\"height\":280}",
        "{\"scalewidth\":480,\"scaleheight\":360}",
        "{\"scalemode\":2,\"scalewidth\":400,\"scaleheight\":300}",
        "{\"scalemode\":0}",
        "{\"scalemode\":1,\"scalewidth\":400,\"scaleheight\":300}",
        "{\"scalemode\":0}",
    };
    for (const std::string &o : options) {
        SCOPED_TRACE(o);
        EXPECT_EQ(app.Call("setdisplayattributes", "[" + o + "]"), "0");
        EXPECT_EQ(app.Call("getattribute", "[21,1,95]"), "0 0") << "#ATTRSPRITES";
        if (::testing::AssertionResult on = GoesOn(app); !on) {
            ADD_FAILURE() << on.message();
            break;
        }
    }
    if (!s.layer) {
        // A new BGPic: the video played over the old picture.
        app.Must("createbgpic", "[3,320,240," + Colour(kGreen) + "]");
        app.Must("setdisplayattributes", "[{\"bgpic\":3}]");
        EXPECT_EQ(app.Call("isvideoplaying", "[1]"), "0 0");
    } else {
        app.Must("stopvideo", "[1]");
    }
    app.Must("closevideo", "[1]");
    EXPECT_EQ(app.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, VideoUnderAttributes,
                         testing::Values(Start{0, false}, Start{0, true}, Start{1, false}, Start{1, true},
                                         Start{2, false}, Start{2, true}),
                         [](const testing::TestParamInfo<Start> &info) {
                             return std::string(kModeNames[info.param.mode]) + (info.param.layer ? "_layer" : "_window");
                         });

// On a real X server under openbox: a video playing onto an unscaled window when the
// script turns layer scale on (it answered 1224 "Please remove all sprites first!") and off
// again, and autoscale on: the window shows it over the picture at the place and size
// each scale gives it, and it goes on.
class XvfbVideoScale : public XvfbDisplay, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        row = {0, false, GetParam(), kDrawn, true};
        if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
        Launch();
    }
};

TEST_P(XvfbVideoScale, FollowsTheScaleTheScriptSets)
{
    std::string clip = MakeClip(folder.path);
    ASSERT_NE(clip, "");
    ShowRow();
    if (HasFatalFailure()) return;
    app.Must("openvideo", "[1,\"" + clip + "\"]");
    app.Must("playvideo", std::string("[1,40,40,{\"uselayer\":") + (row.layers ? "1" : "0") + "}]");
    scene.over.push_back({40, 40, 80, 60, kGreen});
    Check("playing", 320, 240);
    if (HasFatalFailure()) return;
    struct Step {
        int mode;
        const char *options;
        int width, height;
    };
    for (const Step &step : {Step{2, "{\"scalemode\":2,\"scalewidth\":400,\"scaleheight\":300}", 400, 300},
                             Step{0, "{\"scalemode\":0}", 320, 240},
                             Step{1, "{\"scalemode\":1,\"scalewidth\":480,\"scaleheight\":360}", 480, 360},
                             Step{1, "{\"title\":\"scaled\"}", 480, 360}}) {
        ASSERT_EQ(app.Call("setdisplayattributes", std::string("[") + step.options + "]"), "0") << step.options;
        row.mode = step.mode;
        Check(step.options, step.width, step.height);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(GoesOn(app)) << step.options;
    }
    app.Must("stopvideo", "[1]");
    app.Must("closevideo", "[1]");
    EXPECT_EQ(app.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, XvfbVideoScale, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "layer" : "window");
                         });

}  // namespace
