// Runs the built runtime without a display adapter, so its displays are SDL2 windows on
// the offscreen driver: the frame each window shows when it closes (read back from its
// renderer and written as a PNG by the LV_WINDOW_FRAMES switch) and what the window
// commands report. Every run is bounded by a time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "tests/images/images_applet.h"
#include "tests/test_scratch.h"

namespace {

struct WindowRun {
    int exitCode;
    std::vector<std::string> lines;
    std::string err, dir;
    lvScratchFolder folder;  // dir: holds the files given and the frames while the run is read
};

// Runs with a new folder (LV_RUN_DIR), which holds the files given (name, content) and
// gets the frames.
WindowRun RunApplet(const std::string &stem, int limit = 30,
                    const std::vector<std::pair<std::string, std::string>> &files = {}, const std::string &args = "")
{
    WindowRun run = {-1, {}, "", "", lvScratchFolder("lv_windows_exe_")};
    EXPECT_FALSE(run.folder.path.empty());
    run.dir = run.folder.path;
    for (const auto &file : files) {
        if (FILE *f = std::fopen((run.dir + "/" + file.first).c_str(), "wb")) {
            std::fwrite(file.second.data(), 1, file.second.size(), f);
            std::fclose(f);
        }
    }
    std::string command = "LV_RUN_DIR='" + run.dir + "' SDL_VIDEODRIVER=offscreen LV_WINDOW_FRAMES='" + run.dir +
                          "' timeout --preserve-status -k 5 " + std::to_string(limit) + " '" + LV_BIN_DIR +
                          "/lumivarra' '" + LV_BUILD_DIR + "/tests/ui/windows_exe/" + stem + ".lva' -QUIET " + args +
                          " >'" + run.dir + "/out' 2>'" + run.dir + "/err' </dev/null";
    int status = std::system(command.c_str());
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(ReadScratchFile(run.dir + "/out"));
    for (std::string line; std::getline(in, line);) run.lines.push_back(line);
    run.err = ReadScratchFile(run.dir + "/err");
    return run;
}

struct Png {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
};

uint32_t BE32(const std::string &s, size_t at)
{
    return (uint32_t)(uint8_t)s[at] << 24 | (uint32_t)(uint8_t)s[at + 1] << 16 | (uint32_t)(uint8_t)s[at + 2] << 8 |
           (uint8_t)s[at + 3];
}

Png ReadPng(const std::string &path)
{
    Png png;
    std::string file = ReadScratchFile(path), idat;
    if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return png;
    for (size_t at = 8; at + 12 <= file.size();) {
        uint32_t length = BE32(file, at);
        std::string type = file.substr(at + 4, 4);
        if (type == "IHDR") {
            png.width = (int)BE32(file, at + 8);
            png.height = (int)BE32(file, at + 12);
        } else if (type == "IDAT") {
            idat += file.substr(at + 8, length);
        }
        at += 12 + length;
    }
    uLongf size = (uLongf)png.height * (png.width * 4 + 1);
    std::string raw(size, '\0');
    if (uncompress((Bytef *)&raw[0], &size, (const Bytef *)idat.data(), (uLong)idat.size()) != Z_OK) return Png();
    for (int y = 0; y < png.height; y++) {
        const uint8_t *row = (const uint8_t *)raw.data() + (size_t)y * (png.width * 4 + 1) + 1;
        for (int x = 0; x < png.width; x++, row += 4)
            png.argb.push_back((uint32_t)row[3] << 24 | (uint32_t)row[0] << 16 | (uint32_t)row[1] << 8 | row[2]);
    }
    return png;
}

// Pixels of a frame that differ from what a function expects, as "x,y" (at most 5).
template <class F> std::vector<std::string> Differences(const Png &png, F expected)
{
    std::vector<std::string> wrong;
    for (int y = 0; y < png.height && wrong.size() < 5; y++)
        for (int x = 0; x < png.width && wrong.size() < 5; x++)
            if (png.argb[(size_t)y * png.width + x] != expected(x, y))
                wrong.push_back(std::to_string(x) + "," + std::to_string(y));
    return wrong;
}

}  // namespace

TEST(WindowsExe, EachWindowPresentsItsPictureAndTheCommandsReport)
{
    WindowRun run = RunApplet("windows");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> expected = {
        "open3 0", "open4 0", "move 0", "hide 0", "hidehidden 1055", "show 0", "activateclosed 1347", "fps 60",
        "beginrefresh 0", "size 0", "beginrefresh3 0", "beginrefresh3again 1055",
    };
    EXPECT_EQ(run.lines, expected) << run.err;

    // Display 1 under its new title: its colour, pixel for pixel.
    Png one = ReadPng(run.dir + "/Renamed.png");
    ASSERT_EQ(one.width, 320);
    ASSERT_EQ(one.height, 240);
    EXPECT_TRUE(Differences(one, [](int, int) { return 0xFF336699u; }).empty());
    // Display 3: a 480x360 picture between 80-pixel black bars.
    Png scaled = ReadPng(run.dir + "/Scaled.png");
    ASSERT_EQ(scaled.width, 640);
    ASSERT_EQ(scaled.height, 360);
    EXPECT_EQ(Differences(scaled, [](int x, int) { return x < 80 || x >= 560 ? 0xFF000000u : 0xFFFF8000u; }),
              std::vector<std::string>{});
    // Display 4 after ChangeDisplaySize(120, "50%"): 120x40 of its colour.
    Png plain = ReadPng(run.dir + "/Plain.png");
    ASSERT_EQ(plain.width, 120);
    ASSERT_EQ(plain.height, 40);
    EXPECT_TRUE(Differences(plain, [](int, int) { return 0xFF00FF00u; }).empty());
}

// A vector picture as the full-screen backfill: one its loader leaves undrawn until asked
// is drawn at its own 4 x 3 (the test loader's pixels: x in green, y in blue) at the top
// left of the red background. It once answered 1001 and showed no backfill at all.
TEST(WindowsExe, AVectorPictureBackfillIsDrawnAtItsOwnSize)
{
    WindowRun run = RunApplet("vectorbackfill", 30, {{"vector.tst", "TSTIMG w=4 h=3 vector=1 lazy=1"}},
                              std::string("-REQUIREPLUGINS '") + LV_TESTPLUGIN_DIR + "/imgloader.lvp'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"fake 0"})) << run.err;
    // The backfill window's frame is the one of the monitor's size.
    Png backfill;
    std::string listing;
    if (FILE *ls = popen(("ls '" + run.dir + "'").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, ls)) {
            std::string name(line, std::strcspn(line, "\n"));
            listing += name + " ";
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
                Png png = ReadPng(run.dir + "/" + name);
                if (png.width > 320) backfill = png;
            }
        }
        pclose(ls);
    }
    ASSERT_GT(backfill.width, 0) << "no backfill frame among: " << listing;
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++) {
            uint32_t want = x < 4 && y < 3 ? 0xFF000000u | (uint32_t)x << 8 | (uint32_t)y : 0xFFFF0000u;
            EXPECT_EQ(backfill.argb[(size_t)y * backfill.width + x], want) << x << "," << y;
        }
}

namespace {

TEST(WindowsExe, DrawingCommandsReachTheWindowThroughDoubleBufferingAndModeSwitches)
{
    WindowRun run = RunApplet("draw");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> expected = {
        "brush 0", "flipnone 1244", "begin 0", "beginagain 1229", "flip 0", "end 0", "toggle 0", "back 0",
        "mode5 1055",
    };
    EXPECT_EQ(run.lines, expected) << run.err;
    // Back in its window after the toggle: Cls's blue with the brush flipped at (100, 100).
    Png one = ReadPng(run.dir + "/One.png");
    ASSERT_EQ(one.width, 320);
    ASSERT_EQ(one.height, 240);
    EXPECT_EQ(Differences(one,
                          [](int x, int y) {
                              return x >= 100 && x < 120 && y >= 100 && y < 110 ? 0xFFFF0000u : 0xFF0000FFu;
                          }),
              std::vector<std::string>{});
}

// Sizes changed while double buffering, larger and smaller, on a scaled and an unscaled
// display: the buffers are made afresh at each new size from the display's background
// (what was drawn into them is not kept), so the whole window shows the background, with
// no strip left of the size double buffering began with.
TEST(WindowsExe, ADisplayChangesSizeWhileDoubleBuffering)
{
    WindowRun run = RunApplet("dbgrow");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> sizes = {"640 820 0", "200 100 0", "1000 900 0", "640 820 0"};
    std::vector<std::string> expected = sizes;
    expected.insert(expected.end(), sizes.begin(), sizes.end());
    EXPECT_EQ(run.lines, expected) << run.err;
    Png one = ReadPng(run.dir + "/One.png");
    ASSERT_EQ(one.width, 640);
    ASSERT_EQ(one.height, 820);
    EXPECT_EQ(Differences(one, [](int, int) { return 0xFF336699u; }), std::vector<std::string>{});
}

}  // namespace

// Pointers on a window: hot spots, standard pointers, the errors of bad sources, a freed
// shown pointer that stays until the next SetPointer (the object count), argument counts,
// and a move far beyond any window that is clamped, not undefined.
TEST(WindowsExe, PointersAreMadeShownFreedAndMoved)
{
    WindowRun run = RunApplet("pointers");
    std::vector<std::string> expected = {
        "brush 0",        "width 8 0",     "height 4 0",       "kind 2 0",          "unknownattr Nil 1080",
        "busywidth 32 0", "busykind 1 0",  "stdsource2 1055",  "badtype 1055",      "sprite 1219",
        "shown 1 0",      "freeshown 0",   "afterfree -1 0",   "count 2 0",         "reuse 0",
        "countafterset 2 0", "freemissing 1320", "hide 0",     "showarg 0",         "movefar 0",
    };
    EXPECT_EQ(run.lines, expected) << run.err;
    EXPECT_NE(run.err.find("Too many arguments"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("HidePointer"), std::string::npos) << run.err;
}

// On a display shown at twice its 320 x 240, MovePointer(#CENTER, #CENTER) centres the
// standard 32-pixel pointer: its corner goes to window pixel (288, 208), and the move the
// window reports, like MouseX and MouseY, reads (144, 104) in the display's own units.
TEST(WindowsExe, ACentredPointerOnAScaledDisplayReportsDisplayUnits)
{
    WindowRun run = RunApplet("pointerscaled");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"OnMouseMove 144 104 144 104"})) << run.err;
}

// A display's menu strip on its own window: the window grows by the strip, which shows
// the panel with the titles' ink in its middle rows, and the picture lies unchanged below;
// taken off with -1 after a reopen, the window is the picture's size again.
TEST(WindowsExe, AMenuStripSitsAboveThePictureAndGrowsTheWindow)
{
    WindowRun run = RunApplet("menustrip");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"strip 0", "bare 0"})) << run.err;
    Png one = ReadPng(run.dir + "/One.png");
    ASSERT_EQ(one.width, 320);
    ASSERT_EQ(one.height, 240 + 22);
    int ink = 0;
    for (int y = 0; y < 22; y++)
        for (int x = 0; x < 320; x++) {
            uint32_t p = one.argb[(size_t)y * 320 + x];
            if (y < 2 || x >= 160) {  // beyond the titles
                ASSERT_EQ(p, 0xFFF0F0F0u) << x << "," << y;
            }
            ink += p != 0xFFF0F0F0u;
        }
    EXPECT_GT(ink, 30);  // "File", "Go" and "Off" were drawn
    for (int y = 22; y < 262; y++)
        for (int x = 0; x < 320; x++) ASSERT_EQ(one.argb[(size_t)y * 320 + x], 0xFF336699u) << x << "," << y;
    Png bare = ReadPng(run.dir + "/Bare.png");
    ASSERT_EQ(bare.width, 320);
    ASSERT_EQ(bare.height, 240);
    for (size_t i = 0; i < bare.argb.size(); i++) ASSERT_EQ(bare.argb[i], 0xFF336699u) << i % 320 << "," << i / 320;
}

namespace {

// The window frame of an applet written by lvAppletScript: its display (titled "Shot")
// draws a box, a box moved and text on its layers after the setup's steps.
Png LayerScaledFrame(const std::vector<std::pair<std::string, std::vector<lvAppletArg>>> &setup, std::string *log,
                     const std::string &runOptions = "")
{
    const unsigned BG = 0x204060, RED = 0xFF0000, GREEN = 0x00FF00, YELLOW = 0xFFFF00;
    lvAppletScript s;
    s.Case("size", "changedisplaysize", {160, 120});
    s.Case("fill", "setdisplayattributes", {Fields({{"fillstyle", 1}, {"color", BG}, {"title", Str("Shot")}})});
    s.Case("layers", "enablelayers", {});
    for (size_t i = 0; i < setup.size(); i++) s.Case("setup" + std::to_string(i), setup[i].first, setup[i].second);
    s.Case("fillstyle", "setfillstyle", {1});
    s.Case("red", "box", {10, 10, 30, 20, RED});
    s.Case("green", "box", {70, 60, 30, 40, GREEN});
    s.Case("font", "setfontcolor", {YELLOW});
    s.Case("text", "textout", {20, 90, Str("Hi")});
    s.Case("move", "movelayer", {1, 50, 20});
    lvScratchDir dir;
    setenv("LV_WINDOW_FRAMES", dir.path.c_str(), 1);
    int exitCode = -1;
    RunAppletScript(dir, s, "", &exitCode, log, runOptions);
    unsetenv("LV_WINDOW_FRAMES");
    EXPECT_EQ(exitCode, 0) << *log;
    return ReadPng(dir.File("Shot.png"));
}

}  // namespace

// Layer scale with keepproportions fits the picture into the window in its proportions:
// the layers are rendered at the one factor that fits, the picture centred between black
// bars as autoscale's letterbox. Whether set with the scale mode, kept through a new
// scale size, or after the display's own size changed, the picture between the bars is
// pixel for pixel the same drawing layer-scaled to the fitted size without bars.
TEST(WindowsExe, ALayerScaledDisplayKeepingProportionsFitsBetweenBars)
{
    using Steps = std::vector<std::pair<std::string, std::vector<lvAppletArg>>>;
    auto scaleTo = [](int w, int h, bool keep) {
        return std::pair<std::string, std::vector<lvAppletArg>>(
            "setdisplayattributes",
            {Fields({{"scalemode", 2}, {"scalewidth", w}, {"scaleheight", h}, {"keepproportions", keep ? 1 : 0}})});
    };
    const std::pair<std::string, std::vector<lvAppletArg>> square = {"changedisplaysize", {120, 120}};
    struct Case {
        const char *name;
        Steps keep, plain;  // the letterboxed display, and the same picture at the fitted size
        int windowWidth, windowHeight, left, top;
        const char *runOptions = "";
    } cases[] = {
        {"larger_wide", {scaleTo(400, 240, true)}, {scaleTo(320, 240, false)}, 400, 240, 40, 0},
        {"larger_tall", {scaleTo(320, 400, true)}, {scaleTo(320, 240, false)}, 320, 400, 0, 80},
        {"smaller_wide", {scaleTo(200, 60, true)}, {scaleTo(80, 60, false)}, 200, 60, 60, 0},
        {"smaller_tall", {scaleTo(80, 100, true)}, {scaleTo(80, 60, false)}, 80, 100, 0, 20},
        {"no_whole_ratio", {scaleTo(251, 150, true)}, {scaleTo(200, 150, false)}, 251, 150, 25, 0},
        // A new scale size keeps proportions; so does a new size of the picture, in the
        // window it had.
        {"rescaled", {scaleTo(320, 240, true), {"setdisplayattributes", {Fields({{"scalewidth", 320}, {"scaleheight", 400}})}}},
         {scaleTo(320, 240, false)}, 320, 400, 0, 80},
        {"picture_resized", {scaleTo(400, 240, true), square}, {square, scaleTo(240, 240, false)}, 400, 240, 80, 0},
        // Asked for by the start-up options: the display's first size is refitted too, and
        // its picture's new fill is layer-scaled as the picture was (without
        // keepproportions too, where it once showed unscaled in the window's corner).
        {"startup", {}, {scaleTo(320, 240, false)}, 400, 240, 40, 0,
         "-LAYERSCALE -SCALEWIDTH 400 -SCALEHEIGHT 240 -KEEPPROPORTIONS"},
        {"startup_stretched", {}, {scaleTo(400, 240, false)}, 400, 240, 0, 0,
         "-LAYERSCALE -SCALEWIDTH 400 -SCALEHEIGHT 240"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string keepLog, plainLog;
        Png keep = LayerScaledFrame(c.keep, &keepLog, c.runOptions), plain = LayerScaledFrame(c.plain, &plainLog);
        ASSERT_EQ(keep.width, c.windowWidth) << keepLog;
        ASSERT_EQ(keep.height, c.windowHeight) << keepLog;
        ASSERT_GT(plain.width, 0) << plainLog;
        // The drawing is there to compare: the background, both boxes and the text.
        for (uint32_t colour : {0xFF204060u, 0xFFFF0000u, 0xFF00FF00u, 0xFFFFFF00u})
            EXPECT_NE(std::find(plain.argb.begin(), plain.argb.end(), colour), plain.argb.end()) << std::hex << colour;
        EXPECT_EQ(Differences(keep,
                              [&](int x, int y) {
                                  int px = x - c.left, py = y - c.top;
                                  if (px < 0 || py < 0 || px >= plain.width || py >= plain.height) return 0xFF000000u;
                                  return plain.argb[(size_t)py * plain.width + px];
                              }),
                  std::vector<std::string>{})
            << keepLog;
        // The bars take what the picture leaves, on both sides alike or one more on the
        // right and at the bottom.
        EXPECT_EQ(c.windowWidth - plain.width - c.left, c.left + (c.windowWidth - plain.width) % 2);
        EXPECT_EQ(c.windowHeight - plain.height - c.top, c.top + (c.windowHeight - plain.height) % 2);
    }
}
