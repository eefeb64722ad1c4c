// Windows whose size changes under what they show, through the built runtime driven by
// its message port (resize_driver.h): layer scale switched on over a drawn picture, and
// ChangeDisplaySize over a BGPic of the script's, on SDL's offscreen driver and on a real X
// server with openbox and without a window manager (resize_scenes.h).
#include "tests/ui/resize_scenes.h"

namespace {

using namespace lvresize;

std::string WindowManagerName(const testing::TestParamInfo<bool> &info) { return info.param ? "openbox" : "nowm"; }


// ChangeDisplaySize on an unscaled display that shows a BGPic of the script's: the window
// takes the size and shows the BGPic rescaled to it; once another BGPic was shown, the
// BGPic is the size it was made again.
class XvfbChangeSize : public XvfbDisplay, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        row = {0, false, false, kLoadedBGPic, GetParam()};
        Launch();
    }
};

TEST_P(XvfbChangeSize, TheShownBGPicIsRescaledToTheNewSize)
{
    ShowRow();
    if (HasFatalFailure()) return;
    Check("as shown", kPictureWidth, kPictureHeight);
    if (HasFatalFailure()) return;
    app.Must("changedisplaysize", "[420,260]");
    EXPECT_EQ(app.Must("getattribute", "[21,1,0]"), std::vector<long long>{420});
    EXPECT_EQ(app.Must("getattribute", "[21,1,1]"), std::vector<long long>{260});
    Check("changed to 420x260", 420, 260);
    if (HasFatalFailure()) return;
    app.Must("createbgpic", "[3,100,80,255]");
    app.Must("displaybgpic", "[3]");
    app.Must("displaybgpic", "[2]");
    EXPECT_EQ(app.Must("getattribute", "[1,2,0]"), std::vector<long long>{kPictureWidth});
    Check("shown again", kPictureWidth, kPictureHeight);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, XvfbChangeSize, testing::Values(true, false),
                         WindowManagerName);

// Layer scale switched on over a picture drawn with layers off, with keepproportions:
// the window shows the drawing rendered at the scale size, and again 1:1 without scaling.
class XvfbLayerScale : public XvfbDisplay, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        row = {2, true, false, kDrawn, GetParam()};
        Launch();
    }
};

TEST_P(XvfbLayerScale, ShowsWhatWasDrawnAtTheScaleAndBack)
{
    ShowRow();
    if (HasFatalFailure()) return;
    Check("under layer scale", 400, 300);
    if (HasFatalFailure()) return;
    app.Must("setdisplayattributes", "[{\"scalemode\":0}]");
    row.mode = 0;
    Check("back at 1:1", kPictureWidth, kPictureHeight);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, XvfbLayerScale, testing::Values(true, false),
                         WindowManagerName);

// ---- On SDL's offscreen driver -----------------------------------------------------------

std::vector<long long> Colours(std::initializer_list<uint32_t> colours)
{
    return std::vector<long long>(colours.begin(), colours.end());
}

// ReadPixel's answers at a list of points, as numbers.
std::vector<long long> ReadPixels(lvResizeDriver &app, const std::string &points)
{
    std::istringstream in(app.Call("readpixels", "[[" + points + "]]"));
    std::vector<long long> values;
    for (double v; in >> v;) values.push_back((long long)v);
    return values;
}

struct LayerScaleCase {
    bool keep, layers, bgpic, menu, backToNone;
};

class LayerScaleOverDrawing : public testing::TestWithParam<LayerScaleCase> {};

// Layer scale switched on over a picture drawn with layers off (on the display's own
// BGPic, or on one the script made and shows), with keepproportions or without, with
// layers switched on after the drawing or not, with a menu strip or without: what was drawn
// stays, at the scale and back at 1:1.
TEST_P(LayerScaleOverDrawing, KeepsWhatWasDrawn)
{
    const LayerScaleCase &c = GetParam();
    lvResizeDriver app;
    ASSERT_TRUE(app.Start({"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"})) << "the runtime did not start";
    if (c.menu) {
        app.Must("createmenu", "[1,[[\"File\",[[\"Quit\"]]]]]");
        app.Must("setdisplayattributes", "[{\"menu\":1}]");
    }
    if (c.bgpic) {
        app.Must("createbgpic", "[2,320,240," + std::to_string(0x102030) + "]");
        app.Must("displaybgpic", "[2]");
    }
    app.Must("setfillstyle", "[1]");
    app.Must("box", "[0,0,320,240," + std::to_string(kBlue) + "]");
    app.Must("box", "[0,0,160,120," + std::to_string(kRed) + "]");
    if (c.layers) {
        app.Must("enablelayers");
        app.Must("box", "[200,150,40,40," + std::to_string(kYellow) + "]");
    }
    const std::string points = "10,10,80,60,150,110,170,130,300,20,20,220,310,230,220,170";
    const std::vector<long long> drawn = Colours({kRed, kRed, kRed, kBlue, kBlue, kBlue, kBlue, kBlue});
    ASSERT_EQ(ReadPixels(app, points), drawn) << "before the scale";
    app.Must("setdisplayattributes", "[{\"scalemode\":2,\"scalewidth\":500,\"scaleheight\":250,"
                                     "\"keepproportions\":" + std::to_string(c.keep) + "}]");
    EXPECT_EQ(app.Must("getattribute", "[21,1,44]"), std::vector<long long>{c.keep ? 333 : 500});
    EXPECT_EQ(ReadPixels(app, points), drawn) << "under layer scale";
    if (c.backToNone) {
        app.Must("setdisplayattributes", "[{\"scalemode\":0}]");
        EXPECT_EQ(app.Must("getattribute", "[21,1,0]"), std::vector<long long>{kPictureWidth});
        EXPECT_EQ(ReadPixels(app, points), drawn) << "back at 1:1";
    }
    EXPECT_EQ(app.Finish(), 0);
}

// Layer scale turns layers on, which sprites on the screen refuse: asked for while a
// sprite is shown it is refused as EnableLayers is, and nothing changes.
TEST(LayerScaleWithSprites, IsRefusedWhileASpriteIsShown)
{
    lvResizeDriver app;
    ASSERT_TRUE(app.Start({"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"})) << "the runtime did not start";
    app.Must("createbrush", "[1,40,40," + std::to_string(kYellow) + "]");
    app.Must("createsprite", "[1,3,1]");
    app.Must("displaysprite", "[1,200,150]");
    EXPECT_EQ(app.Call("enablelayers"), "1224");
    EXPECT_EQ(app.Call("setdisplayattributes", "[{\"scalemode\":2,\"scalewidth\":500,\"scaleheight\":250}]"),
              "1224");
    EXPECT_EQ(app.Must("getattribute", "[21,1,43]"), std::vector<long long>{0});
    EXPECT_EQ(app.Must("getattribute", "[21,1,69]"), std::vector<long long>{0});
    EXPECT_EQ(app.Must("getattribute", "[21,1,67]"), std::vector<long long>{kPictureWidth});
    EXPECT_EQ(app.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LayerScaleOverDrawing,
                         testing::Values(LayerScaleCase{false, false, false, false, false},
                                         LayerScaleCase{true, false, false, false, true},
                                         LayerScaleCase{false, true, false, false, true},
                                         LayerScaleCase{true, true, false, true, false},
                                         LayerScaleCase{false, false, true, false, false},
                                         LayerScaleCase{true, true, true, false, true},
                                         LayerScaleCase{false, false, false, true, true},
                                         LayerScaleCase{true, false, true, true, false}),
                         [](const testing::TestParamInfo<LayerScaleCase> &info) {
                             const LayerScaleCase &c = info.param;
                             return std::string(c.bgpic ? "bgpic" : "own") + (c.keep ? "_keep" : "") +
                                    (c.layers ? "_layers" : "") + (c.menu ? "_menu" : "") +
                                    (c.backToNone ? "_backtonone" : "");
                         });

// ChangeDisplaySize over a BGPic the script made and shows: the display takes the size,
// what it shows is the BGPic rescaled, and the BGPic keeps the size it was made at for the
// next time it is shown.
TEST(ChangeDisplaySizeOverBGPic, ResizesTheDisplayAndKeepsTheBGPicsOwnSize)
{
    lvResizeDriver app;
    ASSERT_TRUE(app.Start({"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"})) << "the runtime did not start";
    app.Must("createbgpic", "[2,500,300," + std::to_string(kBlue) + "]");
    app.Must("displaybgpic", "[2]");
    app.Must("setfillstyle", "[1]");
    app.Must("box", "[0,0,250,150," + std::to_string(kRed) + "]");
    app.Must("changedisplaysize", "[420,260]");
    EXPECT_EQ(app.Must("getattribute", "[21,1,0]"), std::vector<long long>{420});
    EXPECT_EQ(app.Must("getattribute", "[21,1,1]"), std::vector<long long>{260});
    EXPECT_EQ(app.Must("getattribute", "[21,1,67]"), std::vector<long long>{420});
    EXPECT_EQ(app.Must("getattribute", "[21,1,68]"), std::vector<long long>{260});
    EXPECT_EQ(ReadPixels(app, "10,10,400,250,419,259"), Colours({kRed, kBlue, kBlue}));
    EXPECT_EQ(app.Call("readpixel", "[420,10]"), "1168") << "past the new width";
    // Shown again after another, it is its own size.
    app.Must("createbgpic", "[3,100,80,255]");
    app.Must("displaybgpic", "[3]");
    app.Must("displaybgpic", "[2]");
    EXPECT_EQ(app.Must("getattribute", "[1,2,0]"), std::vector<long long>{500});
    EXPECT_EQ(app.Must("getattribute", "[21,1,0]"), std::vector<long long>{500});
    EXPECT_EQ(ReadPixels(app, "10,10,499,299"), Colours({kBlue, kBlue}));
    EXPECT_EQ(app.Finish(), 0);
}

}  // namespace
