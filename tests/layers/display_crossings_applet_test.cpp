// display_crossings_applet_test.cpp - where two display features meet on an ordinary
// path (a redirection and the layer commands, a scaled display and shapes, display mirrors,
// adapters and remembered windows, a turned palette brush and mirrored layers in each
// mode): applets run by the runtime, read back through what they print, SaveSnapshot, the
// mirror test plug-in and the test display adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/images/images_applet.h"
#include "tests/layers/applet_run.h"

namespace {

const unsigned BG = 0x204060, RED = 0xFF0000, WHITE = 0xFFFFFF, YELLOW = 0xFFFF00;

// Every layer command asks first where drawing goes: what it answers there names what
// the script has to end (double buffering, the brush or anim selected), ahead of the
// layers being off, which each of these outputs implies.
TEST(DisplayCrossingsApplet, LayerCommandsNameTheRedirectionThatRefusesThem)
{
    const struct {
        const char *name, *code;
        std::vector<std::pair<std::string, std::vector<lvAppletArg>>> begin;
        const char *end;
    } outputs[] = {
        {"doublebuffer", "1229", {{"begindoublebuffer", {}}}, "enddoublebuffer"},
        {"brush", "1082", {{"createbrush", {7, 16, 16}}, {"selectbrush", {7}}}, "endselect"},
        {"anim", "1339", {{"createbrush", {9, 16, 16}}, {"createanim", {8, 9, 16, 16, 1, 1}}, {"selectanim", {8, 1}}},
         "endselect"},
        {"layersoff", "1078", {}, ""},
    };
    const struct {
        const char *command;
        std::vector<lvAppletArg> args;
    } commands[] = {
        {"movelayer", {1, 5, 5}},
        {"hidelayer", {1}},
        {"showlayer", {1}},
        {"removelayer", {1}},
        {"setlayerstyle", {1, Fields({{"x", 3}})}},
        {"swaplayers", {1, 2}},
        {"layertofront", {1}},
        {"setlayername", {1, Str("n")}},
        {"scalelayer", {1, 20, 20}},
        {"rotatelayer", {1, 30}},
        {"hidelayerfx", {1}},
        {"dumplayers", {}},
    };
    for (const auto &o : outputs) {
        SCOPED_TRACE(o.name);
        lvAppletScript s;
        s.Case("size", "changedisplaysize", {48, 40});
        for (size_t i = 0; i < o.begin.size(); i++)
            s.Case("begin" + std::to_string(i), o.begin[i].first, o.begin[i].second);
        for (const auto &c : commands) s.Case(c.command, c.command, c.args);
        if (*o.end) s.Case("end", o.end, {});
        lvAppletRun r;
        r.Go(s);
        for (size_t i = 0; i < o.begin.size(); i++) EXPECT_EQ(r.lines["begin" + std::to_string(i)], "0 Nil") << r.all;
        for (const auto &c : commands) EXPECT_EQ(Code(r.lines[c.command]), o.code) << c.command << "\n" << r.all;
        if (*o.end) {
            EXPECT_EQ(r.lines["end"], "0 Nil") << r.all;
        }
    }
}

}  // namespace

namespace {

// A display 48 x 40, shown in each mode a user runs it in; the window is `factor` times
// the picture where the mode scales it.
enum Scaling { NONE, LAYERSCALE, AUTOSCALE };
struct Mode {
    const char *name;
    Scaling scaling;
    int factor;
    bool layers;
};
const Mode modes[] = {{"plain", NONE, 1, false},          {"layers", NONE, 1, true},
                      {"layerscale2", LAYERSCALE, 2, false}, {"layerscale3", LAYERSCALE, 3, true},
                      {"autoscale2", AUTOSCALE, 2, false},   {"autoscale3layers", AUTOSCALE, 3, true}};

void SetMode(lvAppletScript &s, const Mode &m)
{
    s.Case("size", "changedisplaysize", {48, 40});
    s.Case("novwait", "disablevwait", {});
    s.Case("fill", "setfillstyle", {1});
    if (m.layers) s.Case("on", "enablelayers", {});
    if (m.scaling != NONE)
        s.Case("scale", "setdisplayattributes",
               {Fields({{"scalemode", m.scaling == LAYERSCALE ? 2 : 1},
                        {"scalewidth", 48 * m.factor},
                        {"scaleheight", 40 * m.factor}})});
}

// The count of pixels of the snapshot (at the picture's size or the window's) that are
// not what `inside` says the picture scaled shows, and the first of them.
int Wrong(const Snapshot &p, const std::function<unsigned(int, int)> &want, std::string *first)
{
    int f = p.width / 48, count = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            if (p.Pixel(x, y) != want(x, y) && !count++) {
                char b[96];
                std::snprintf(b, sizeof b, "first at %d,%d (x%d): %06X where %06X", x, y, f, p.Pixel(x, y),
                              want(x, y));
                *first = b;
            }
    return count;
}

// A filled box covers exactly the pixels its rectangle scales to, to its last column and
// row, in every mode, whether the display or its draw tags scale it; where layers are on,
// also drawn into the shown BGPic selected.
TEST(DisplayCrossingsApplet, BoxesCoverTheirWholeScaledRectangle)
{
    for (const Mode &m : modes)
        for (bool selected : {false, true}) {
            if (selected && !m.layers && m.scaling != LAYERSCALE) continue;
            SCOPED_TRACE(std::string(m.name) + (selected ? " selected" : ""));
            lvAppletScript s;
            SetMode(s, m);
            if (selected) {
                s.Case("pic", "createbgpic", {5, 48, 40, 0u});
                s.Case("show", "displaybgpic", {5});
                s.Case("select", "selectbgpic", {5});
            }
            s.Case("bg", "box", {0, 0, 48, 40, BG});
            s.Case("box", "box", {10, 8, 9, 7, WHITE});
            s.Case("edge", "box", {47, 39, 1, 1, YELLOW});
            // Scaled by its draw tags, 4 x 3 becomes 8 x 6, as a picture scaled does.
            s.Case("tagged", "box",
                   {30, 20, 4, 3, WHITE, Fields({{"scalex", 2}, {"scaley", 2}, {"anchorx", 0}, {"anchory", 0}})});
            if (selected) s.Case("end", "endselect", {});
            s.Case("snap", "savesnapshot", {Str("snap.bmp"), 1, 0});
            lvAppletRun r;
            r.Go(s);
            for (const auto &[key, line] : r.lines) EXPECT_EQ(line, "0 Nil") << key << "\n" << r.all;
            const Snapshot &p = r.Snap("snap");
            int f = m.scaling == LAYERSCALE ? m.factor : 1;
            ASSERT_EQ(p.width, 48 * f);
            ASSERT_EQ(p.height, 40 * f);
            std::string first;
            EXPECT_EQ(Wrong(p,
                            [&](int x, int y) {
                                x /= f, y /= f;
                                if (x == 47 && y == 39) return YELLOW;
                                if (x >= 30 && x < 38 && y >= 20 && y < 26) return WHITE;
                                return x >= 10 && x < 19 && y >= 8 && y < 15 ? WHITE : BG;
                            },
                            &first),
                      0)
                << first << "\n"
                << r.all;
        }
}


// Outline shapes under a scale show what their 1:1 picture scaled shows: the stroke lies
// where the scaled edge pixels lie, not centred on the scaled edge. Factors that are not
// whole (x1.5) and curves may end a pixel apart.
struct OutlineMode {
    const char *name;
    Scaling scaling;
    double factor;
    bool layers, selected;
    double factorY = 0;  // the vertical factor where it is not the horizontal one
    double FactorY() const { return factorY ? factorY : factor; }
};
const OutlineMode outlineModes[] = {{"plain", NONE, 1, false, false},
                                    {"layers", NONE, 1, true, false},
                                    {"layerscale2", LAYERSCALE, 2, true, false},
                                    {"layerscale3", LAYERSCALE, 3, true, false},
                                    {"layerscale1.5", LAYERSCALE, 1.5, true, false},
                                    {"autoscale2layers", AUTOSCALE, 2, true, false},
                                    {"layerscale2 selected", LAYERSCALE, 2, true, true},
                                    {"layers selected", NONE, 1, true, true},
                                    {"layerscale2x3", LAYERSCALE, 2, true, false, 3}};

void SetOutlineMode(lvAppletScript &s, const OutlineMode &m)
{
    s.Case("size", "changedisplaysize", {48, 40});
    s.Case("novwait", "disablevwait", {});
    if (m.layers) s.Case("on", "enablelayers", {});
    if (m.scaling != NONE)
        s.Case("scale", "setdisplayattributes",
               {Fields({{"scalemode", m.scaling == LAYERSCALE ? 2 : 1},
                        {"scalewidth", int(48 * m.factor)},
                        {"scaleheight", int(40 * m.FactorY())}})});
    s.Case("fill", "setfillstyle", {1});
    s.Case("bg", "box", {0, 0, 48, 40, BG});
    if (m.selected) {
        s.Case("pic", "createbgpic", {5, 48, 40, BG});
        s.Case("show", "displaybgpic", {5});
        s.Case("select", "selectbgpic", {5});
    }
    s.Case("outline", "setfillstyle", {0});
}

// Whether the pixel is on the outline that a box (x, y, w x h) stroked `width` wide has
// at 1:1: width / 2 of the stroke outside the edge pixels, the rest inside.
bool OnBoxOutline(int px, int py, int x, int y, int w, int h, int width)
{
    const int out = width / 2, in = width - 1 - out;
    const bool outer = px >= x - out && px < x + w + out && py >= y - out && py < y + h + out;
    const bool inner = px > x + in && px < x + w - 1 - in && py > y + in && py < y + h - 1 - in;
    return outer && !inner;
}

// Box outlines, one pixel and three wide, and one scaled by its draw tags (4 x 3 about
// its corner, twice: its 1:1 outline scaled), cover in every mode the pixels their 1:1
// outlines scale to: exactly at whole factors, within the edge pixel at x1.5.
TEST(DisplayCrossingsApplet, BoxOutlinesCoverTheirScaledOutline)
{
    const unsigned GREEN = 0x00FF00;
    for (const OutlineMode &m : outlineModes) {
        SCOPED_TRACE(m.name);
        lvAppletScript s;
        SetOutlineMode(s, m);
        s.Case("thin", "box", {10, 8, 9, 7, WHITE});
        s.Case("wide", "setlinewidth", {3});
        s.Case("thick", "box", {24, 6, 10, 9, RED});
        s.Case("narrow", "setlinewidth", {1});
        s.Case("tagged", "box",
               {30, 24, 4, 3, YELLOW, Fields({{"scalex", 2}, {"scaley", 2}, {"anchorx", 0}, {"anchory", 0}})});
        s.Case("wide2", "setlinewidth", {3});
        s.Case("taggedwide", "box",
               {6, 24, 5, 4, GREEN, Fields({{"scalex", 2}, {"scaley", 2}, {"anchorx", 0}, {"anchory", 0}})});
        if (m.selected) s.Case("end", "endselect", {});
        s.Case("snap", "savesnapshot", {Str("snap.bmp"), 1, 0});
        lvAppletRun r;
        r.Go(s);
        for (const auto &[key, line] : r.lines) EXPECT_EQ(line, "0 Nil") << key << "\n" << r.all;
        const Snapshot &p = r.Snap("snap");
        const double f = m.scaling == LAYERSCALE ? m.factor : 1, fy = m.scaling == LAYERSCALE ? m.FactorY() : 1;
        ASSERT_EQ(p.width, int(48 * f));
        ASSERT_EQ(p.height, int(40 * fy));
        // The 1:1 picture, scaled to the snapshot's size as a picture is (nearest).
        auto model = [&](int x, int y) {
            x = int(int64_t(x) * 48 / p.width), y = int(int64_t(y) * 40 / p.height);
            // Scaled twice about their corners: the 1:1 outline's pixel under each.
            auto half = [](int v, int about) { return about + int(std::floor((v - about) / 2.0)); };
            if (OnBoxOutline(half(x, 30), half(y, 24), 30, 24, 4, 3, 1)) return YELLOW;
            if (OnBoxOutline(half(x, 6), half(y, 24), 6, 24, 5, 4, 3)) return GREEN;
            if (OnBoxOutline(x, y, 24, 6, 10, 9, 3)) return RED;
            return OnBoxOutline(x, y, 10, 8, 9, 7, 1) ? WHITE : BG;
        };
        int exact = 0, near = 0;
        std::string first;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++) {
                const unsigned got = p.Pixel(x, y), want = model(x, y);
                if (got == want) continue;
                if (!exact++) {
                    char b[96];
                    std::snprintf(b, sizeof b, "first at %d,%d: %06X where %06X", x, y, got, want);
                    first = b;
                }
                // Off by a pixel: the colour drawn lies next to the pixel, and what was
                // wanted here lies next to it too.
                bool got1 = false, want1 = false;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        int nx = std::clamp(x + dx, 0, p.width - 1), ny = std::clamp(y + dy, 0, p.height - 1);
                        got1 |= model(nx, ny) == got;
                        want1 |= p.Pixel(nx, ny) == want;
                    }
                near += !(got1 && want1);
            }
        if (f == int(f) && fy == int(fy)) {
            EXPECT_EQ(exact, 0) << first << "\n" << r.all;
        } else {
            EXPECT_EQ(near, 0) << first << "\n" << r.all;
        }
    }
}

// The extent (left, top, right, bottom) of the pixels of a colour within a rectangle of
// the 1:1 picture (x0, y0 to x1, y1, scaled by fx, fy to the snapshot's pixels).
std::array<int, 4> Extent(const Snapshot &p, unsigned colour, double fx, double fy, int x0, int y0, int x1, int y1)
{
    std::array<int, 4> e = {INT32_MAX, INT32_MAX, -1, -1};
    for (int y = int(y0 * fy); y < int(y1 * fy); y++)
        for (int x = int(x0 * fx); x < int(x1 * fx); x++)
            if (p.Pixel(x, y) == colour)
                e = {std::min(e[0], x), std::min(e[1], y), std::max(e[2], x), std::max(e[3], y)};
    return e;
}

// Curved, rounded and polygon outlines, a pixel and three wide, reach in every mode as far
// as their 1:1 outlines scaled: the stroke lies over the scaled pixels of the 1:1 stroke,
// where centred on the scaled edge it reached half the factor further out on the left and
// top (and a rounded box's a whole pixel of the 1:1 picture on the right and bottom). A
// stroke a pixel wide scaled is exact from x3 on; at x2, and where the factor is not
// whole, it may end a pixel apart. The rasteriser's own wide strokes are a pixel fatter
// on their right and bottom at 1:1, which one scaled need not copy: there the extent is
// within that pixel of the 1:1 picture. Unscaled, every mode shows the plain picture.
TEST(DisplayCrossingsApplet, CurveOutlinesReachAsFarAsTheirScaledOutline)
{
    auto script = [](const OutlineMode &m, int width) {
        lvAppletScript s;
        SetOutlineMode(s, m);
        s.Case("width", "setlinewidth", {width});
        s.Case("circle", "circle", {4, 4, 7, WHITE});
        s.Case("ellipse", "ellipse", {22, 3, 10, 6, RED});
        s.Case("polygon", "polygon", {20, 22, List({0, 0, 12, 3, 4, 14}), 3, YELLOW});
        s.Case("rounded", "box", {4, 26, 12, 10, WHITE, Fields({{"roundlevel", 50}})});
        if (m.selected) s.Case("end", "endselect", {});
        s.Case("snap", "savesnapshot", {Str("snap.bmp"), 1, 0});
        return s;
    };
    const struct {
        const char *name;
        unsigned colour;
        int x0, y0, x1, y1;
    } shapes[] = {{"circle", WHITE, 0, 0, 20, 22},
                  {"ellipse", RED, 20, 0, 48, 20},
                  {"polygon", YELLOW, 18, 20, 40, 40},
                  {"rounded", WHITE, 0, 23, 18, 40}};
    for (int width : {1, 3}) {
        SCOPED_TRACE("line width " + std::to_string(width));
        lvAppletRun plain;
        plain.Go(script(outlineModes[0], width));
        for (const auto &[key, line] : plain.lines) EXPECT_EQ(line, "0 Nil") << key << "\n" << plain.all;
        const Snapshot &one = plain.Snap("snap");
        for (const OutlineMode &m : outlineModes) {
            SCOPED_TRACE(m.name);
            lvAppletRun r;
            r.Go(script(m, width));
            for (const auto &[key, line] : r.lines) EXPECT_EQ(line, "0 Nil") << key << "\n" << r.all;
            const Snapshot &p = r.Snap("snap");
            const double f = m.scaling == LAYERSCALE ? m.factor : 1, fy = m.scaling == LAYERSCALE ? m.FactorY() : 1;
            ASSERT_EQ(p.width, int(48 * f));
            ASSERT_EQ(p.height, int(40 * fy));
            std::string first;
            if (f == 1 && fy == 1) {
                EXPECT_EQ(Differing(p, one, 0, &first), 0) << first << "\n" << r.all;
                continue;
            }
            // A curve's stroke is one width, the horizontal factor's: where the factors
            // differ a wide one is narrower than its 1:1 stroke scaled up and down.
            if (width > 1 && f != fy) continue;
            const double least = std::min(f, fy), most = std::max(f, fy);
            const int apart = width > 1 ? int(std::ceil(most)) : least == int(least) && least >= 3 ? 0 : 1;
            for (const auto &shape : shapes) {
                SCOPED_TRACE(shape.name);
                const auto e = Extent(one, shape.colour, 1, 1, shape.x0, shape.y0, shape.x1, shape.y1);
                const auto got = Extent(p, shape.colour, f, fy, shape.x0, shape.y0, shape.x1, shape.y1);
                // The first and last pixel that the 1:1 extent's pixels scale to.
                const int want[4] = {int(std::ceil(e[0] * f)), int(std::ceil(e[1] * fy)),
                                     int(std::ceil((e[2] + 1) * f)) - 1, int(std::ceil((e[3] + 1) * fy)) - 1};
                for (int side = 0; side < 4; side++)
                    EXPECT_LE(std::abs(got[side] - want[side]), apart)
                        << "side " << side << ": " << got[side] << " where " << want[side];
            }
        }
    }
}

}  // namespace

namespace {

// A plug-in's mirror that asked for the window sees the picture where the window shows
// it: a 48 x 40 display fitted into 120 x 80 with its proportions kept fills 96 x 80
// between 12-pixel bars, whether the window scales the picture (autoscale) or the
// picture is drawn at the window's size (layer scale). It is told that size when it
// attaches, and a box at 10, 8 (5 x 5) reaches it at 32, 16 (10 x 10).
TEST(DisplayCrossingsApplet, MirrorsSeeAScaledPictureWhereTheWindowShowsIt)
{
    for (int scaleMode : {1, 2}) {
        SCOPED_TRACE(scaleMode == 1 ? "autoscale" : "layerscale");
        lvAppletScript s;
        s.Case("size", "changedisplaysize", {48, 40});
        s.Case("novwait", "disablevwait", {});
        s.Case("scale", "setdisplayattributes",
               {Fields({{"scalemode", scaleMode}, {"scalewidth", 120}, {"scaleheight", 80}, {"keepproportions", 1}})});
        s.Case("attach", "mirrorattach", {1, 0}, 3);
        s.Case("fill", "setfillstyle", {1});
        s.Case("box", "box", {10, 8, 5, 5, RED});
        s.Case("blits", "mirrorblits", {1});
        s.Case("detach", "mirrordetach", {1});
        lvAppletRun r;
        r.Go(s, "", "-REQUIREPLUGINS '" LV_TESTPLUGIN_DIR "/mirrorplug'");
        EXPECT_EQ(r.lines["scale"], "0 Nil") << r.all;
        EXPECT_EQ(r.lines["attach"], "0 1 96 80") << r.all;
        EXPECT_EQ(r.lines["box"], "0 Nil") << r.all;
        EXPECT_EQ(r.lines["blits"], "0 32,16,10,10") << r.all;
    }
}

}  // namespace

namespace {

// The test display adapter's log and probes, asked for through the environment for the
// runs made while this lives.
struct AdapterWatch {
    lvScratchDir dir;
    explicit AdapterWatch(const std::string &probes)
    {
        setenv("LVT_ADAPTER_LOG", dir.File("log").c_str(), 1);
        setenv("LVT_ADAPTER_PROBES", probes.c_str(), 1);
    }
    ~AdapterWatch()
    {
        unsetenv("LVT_ADAPTER_LOG");
        unsetenv("LVT_ADAPTER_PROBES");
    }
    // The last line of the log that starts with the word, and how many do.
    std::string Last(const char *word, int *count = nullptr) const
    {
        std::string last;
        int n = 0;
        if (FILE *f = std::fopen(dir.File("log").c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, f))
                if (std::strncmp(line, word, std::strlen(word)) == 0) last = line, n++;
            std::fclose(f);
        }
        while (!last.empty() && (last.back() == '\n' || last.back() == ' ')) last.pop_back();
        if (count) *count = n;
        return last;
    }
    // The last "Probe" line: what the last blit left at the probed points.
    std::string LastProbe() const { return Last("Probe"); }
};

// On a display adapter, a 64 x 48 picture fills its 128 x 96 window; a 64 x 32 BGPic
// shown next leaves 16-pixel bars above and below, which must be black, not what the
// earlier picture left there. Probed at the top bar, the bottom bar and the middle.
TEST(DisplayCrossingsApplet, AdapterWindowsClearTheBarsANewPictureLeaves)
{
    const unsigned GREEN = 0x00FF00;
    for (int scaleMode : {1, 2}) {
        SCOPED_TRACE(scaleMode == 1 ? "autoscale" : "layerscale");
        AdapterWatch watch("64,4 64,92 64,48");
        lvAppletScript s;
        s.Case("size", "changedisplaysize", {64, 48});
        s.Case("novwait", "disablevwait", {});
        s.Case("scale", "setdisplayattributes",
               {Fields({{"scalemode", scaleMode}, {"scalewidth", 128}, {"scaleheight", 96}, {"keepproportions", 1}})});
        s.Case("fill", "setfillstyle", {1});
        s.Case("red", "box", {0, 0, 64, 48, RED});
        s.Case("pic", "createbgpic", {2, 64, 32, GREEN});
        s.Case("show", "displaybgpic", {2});
        s.Case("dot", "box", {0, 0, 1, 1, GREEN});
        s.Case("w", "getattribute", {21, 1, 0});
        lvAppletRun r;
        r.Go(s, "", "-REQUIREPLUGINS '" LV_TESTPLUGIN_DIR "/testadapter'");
        for (const char *key : {"scale", "red", "pic", "show", "dot"}) EXPECT_EQ(r.lines[key], "0 Nil") << key << "\n" << r.all;
        EXPECT_EQ(watch.LastProbe(), "Probe 0 0 65280") << r.all;
    }
}

// An adapter that keeps double buffers itself gets what is drawn in the picture's pixels:
// on an autoscaled display it does not scale, the runtime double-buffers instead, so that
// Flip shows the picture scaled, whether autoscale was on before BeginDoubleBuffer or came
// on while the adapter double-buffered (its buffers kept the picture unscaled in the
// window's corner). Layer scale, which turns layers on, is refused until double buffering
// ends, as layers are. A 64 x 48 picture in its 128 x 96 window, drawn red with a green
// quarter, probed in the green, the red and the middle; unscaled, the adapter
// double-buffers as asked.
TEST(DisplayCrossingsApplet, AdapterDoubleBuffersOnlyWhatItShowsAsDrawn)
{
    const unsigned GREEN = 0x00FF00;
    const struct {
        const char *name;
        int scaleMode;
        bool during;
        const char *scaleCode;
        int ended;
        bool brush;  // the scale changed while a brush is selected
    } cases[] = {{"unscaled", 0, false, "0", 1, false},
                 {"autoscale", 1, false, "0", 0, false},
                 {"autoscale while double-buffering", 1, true, "0", 1, false},
                 {"autoscale while a brush is selected in double buffering", 1, true, "0", 1, true},
                 {"layerscale while double-buffering", 2, true, "1229", 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AdapterWatch watch("16,16 100,80 64,60");
        lvAppletScript s;
        s.Case("size", "changedisplaysize", {64, 48});
        s.Case("novwait", "disablevwait", {});
        const lvAppletArg scale =
            Fields({{"scalemode", c.scaleMode}, {"scalewidth", 128}, {"scaleheight", 96}});
        if (c.scaleMode && !c.during) s.Case("scale", "setdisplayattributes", {scale});
        s.Case("fill", "setfillstyle", {1});
        s.Case("db", "begindoublebuffer", {1});
        if (c.brush) {
            s.Case("brush", "createbrush", {7, 16, 16});
            s.Case("select", "selectbrush", {7});
        }
        if (c.during) s.Case("scale", "setdisplayattributes", {scale});
        if (c.brush) s.Case("endselect", "endselect", {});
        s.Case("red", "box", {0, 0, 64, 48, RED});
        s.Case("green", "box", {0, 0, 32, 24, GREEN});
        s.Case("flip", "flip", {});
        s.Case("end", "enddoublebuffer", {});
        lvAppletRun r;
        r.Go(s, "", "-REQUIREPLUGINS '" LV_TESTPLUGIN_DIR "/testadapterdb'");
        for (const auto &[key, line] : r.lines)
            EXPECT_EQ(line, key == "scale" && *c.scaleCode != '0' ? std::string(c.scaleCode) + " Nil" : "0 Nil")
                << key << "\n" << r.all;
        int begun = 0, ended = 0;
        watch.Last("BeginDoubleBuffer", &begun);
        watch.Last("EndDoubleBuffer", &ended);
        EXPECT_EQ(begun, c.scaleMode == 1 && !c.during ? 0 : 1) << r.all;
        EXPECT_EQ(ended, c.ended) << r.all;
        if (c.scaleMode == 1) {
            EXPECT_EQ(watch.LastProbe(), "Probe 65280 16711680 16711680") << r.all;
        }
    }
}

}  // namespace

namespace {

// A display declared with rememberposition comes back as it was closed: moved and scaled
// to another size by the script, it reopens at the next start at that place and scale,
// whether the window scales the picture or the picture is drawn at the window's size.
TEST(DisplayCrossingsApplet, ARememberedScaledDisplayComesBackAtItsNewScale)
{
    const int DISPLAY = 21;
    // Where the window is, its scale mode, the scale size and the window's size.
    const struct {
        const char *key;
        int attribute;
    } attributes[] = {{"x", 7}, {"y", 8}, {"mode", 43}, {"sw", 44}, {"sh", 45}, {"w", 67}, {"h", 68}};
    lvScratchDir home;
    setenv("XDG_CONFIG_HOME", home.path.c_str(), 1);
    for (const char *mode : {"auto", "layer"}) {
        SCOPED_TRACE(mode);
        const std::string link = std::string("--identifier org.lumivarra.crossings.") + mode +
                                 " --display 1:48x40:0x204060:0x8000400:Placed --scale " + mode + ":96:80";
        auto report = [&](lvAppletScript &s) {
            for (const auto &a : attributes) s.Case(a.key, "getattribute", {DISPLAY, 1, a.attribute});
        };
        lvAppletScript first, second;
        first.Case("move", "movedisplay", {30, 20});
        first.Case("rescale", "setdisplayattributes", {Fields({{"scalewidth", 144}, {"scaleheight", 120}})});
        report(first);
        report(second);
        lvAppletRun a, b;
        a.Go(first, link);
        b.Go(second, link);
        EXPECT_EQ(a.lines["move"], "0 Nil") << a.all;
        EXPECT_EQ(a.lines["rescale"], "0 Nil") << a.all;
        EXPECT_EQ(a.lines["mode"], std::string("0 ") + (mode[0] == 'a' ? "1" : "2")) << a.all;
        EXPECT_EQ(a.lines["sw"], "0 144") << a.all;
        for (const auto &at : attributes) EXPECT_EQ(b.lines[at.key], a.lines[at.key]) << at.key << "\n" << a.all << b.all;
    }
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace

namespace {

// A palette brush turned gains corners: they take its transparent pen, so they hide
// what lies below when it has one (pen 2 or pen 0); one without a transparent pen has
// no transparency, and its corners show pen 0. Drawn over the display's colour in every
// mode, the corner shows that colour or pen 0's, the middle pen 1's.
TEST(DisplayCrossingsApplet, TurnedPaletteBrushesTakeTheirTransparentPenInTheCorners)
{
    const unsigned PEN0 = 0x123456, GREEN = 0x00FF00;
    const struct {
        const char *name;
        lvAppletArg pen;
        unsigned corner;
    } brushes[] = {{"pen2", 2, BG}, {"pen0", 0, BG}, {"none", "nil", PEN0}};
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.name);
        lvAppletScript s;
        SetMode(s, m);
        s.Case("bg", "box", {0, 0, 48, 40, BG});
        s.Case("palette", "createpalette", {1, List({PEN0, RED, GREEN, 0u})});
        int id = 1, x = 0;
        for (const auto &b : brushes) {
            std::vector<std::pair<std::string, lvAppletArg>> options = {{"palette", 1}};
            if (b.pen.literal != "nil") options.push_back({"transparentpen", b.pen});
            std::vector<lvAppletArg> pens(64, lvAppletArg(1));
            std::string k = b.name;
            s.Case(k + "make", "penarraytobrush", {id, List(pens), 8, 8, Fields(options)});
            s.Case(k + "turn", "rotatebrush", {id, 45});
            s.Case(k + "w", "getattribute", {3, id, 0});
            s.Case(k + "corner", "brushtopenarray", {id}, 1, {0});
            s.Case(k + "show", "displaybrush", {id, x, 0});
            x += 16, id++;
        }
        s.Case("snap", "savesnapshot", {Str("snap.bmp"), 1, 0});
        lvAppletRun r;
        r.Go(s);
        const Snapshot &p = r.Snap("snap");
        int f = p.width / 48;
        x = 0;
        for (const auto &b : brushes) {
            SCOPED_TRACE(b.name);
            std::string k = b.name;
            for (const char *what : {"make", "turn", "show"}) EXPECT_EQ(r.lines[k + what], "0 Nil") << what << "\n" << r.all;
            // The turned corners of 8 pixels lie 11.3 apart: 13 columns hold them.
            EXPECT_EQ(r.lines[k + "w"], "0 13") << r.all;
            EXPECT_EQ(r.lines[k + "corner"], "0 " + std::to_string(b.pen.literal == "nil" ? 0 : std::stoi(b.pen.literal)))
                << r.all;
            EXPECT_EQ(p.Pixel(x * f, 0), b.corner) << r.all;
            EXPECT_EQ(p.Pixel((x + 6) * f, 6 * f), RED) << r.all;
            x += 16;
        }
    }
}

}  // namespace

namespace {

// A picture or shape mirrored by its draw tags or its layer's style turns about the middle
// of its anchor pixel: on a layer-scaled display about the middle of that pixel scaled, so
// that it shows where the 1:1 picture scaled shows it, not all but one pixel of the factor
// further left or up. Brushes of a red and a green half, mirrored about their left edge,
// their middle, along both axes and twice as wide, and boxes mirrored likewise, in every
// mode against the plain display.
TEST(DisplayCrossingsApplet, MirroredLayersShowWhereThePictureScaledShowsThem)
{
    const unsigned GREEN = 0x00FF00;
    lvAppletRun runs[sizeof modes / sizeof modes[0]];
    for (size_t i = 0; i < sizeof modes / sizeof modes[0]; i++) {
        const Mode &m = modes[i];
        SCOPED_TRACE(m.name);
        lvAppletScript s;
        SetMode(s, m);
        s.Case("bg", "box", {0, 0, 48, 40, BG});
        s.Case("brush", "createbrush", {2, 8, 4, RED});
        s.Case("sel", "selectbrush", {2});
        s.Case("half", "box", {4, 0, 4, 4, GREEN});
        s.Case("end", "endselect", {});
        s.Case("left", "displaybrush", {2, 4, 4, Fields({{"scalex", -1}})});
        s.Case("styled", "displaybrush", {2, 20, 4});
        if (m.layers || m.scaling == LAYERSCALE) {
            s.Case("style", "setlayerstyle", {3, Fields({{"scalex", -1}})});
        } else {
            // Without layers the same picture, painted again mirrored.
            s.Case("cover", "box", {20, 4, 8, 4, BG});
            s.Case("style", "displaybrush", {2, 20, 4, Fields({{"scalex", -1}})});
        }
        s.Case("both", "displaybrush", {2, 30, 20, Fields({{"scaley", -1}, {"scalex", -2}})});
        s.Case("middle", "displaybrush", {2, 4, 20, Fields({{"scalex", -1}, {"anchorx", 0.5}, {"anchory", 0.5}})});
        s.Case("box", "box", {20, 30, 6, 4, GREEN, Fields({{"scalex", -2}, {"anchorx", 0}})});
        s.Case("boxmiddle", "box", {36, 10, 6, 4, GREEN, Fields({{"scalex", -1}, {"anchorx", 0.5}, {"anchory", 0.5}})});
        s.Case("boxboth", "box",
               {40, 30, 5, 3, GREEN, Fields({{"scaley", -2}, {"scalex", -1}, {"anchorx", 0}, {"anchory", 0}})});
        s.Case("snap", "savesnapshot", {Str("snap.bmp"), 1, 0});
        runs[i].Go(s);
        for (const auto &[key, line] : runs[i].lines) EXPECT_EQ(line, "0 Nil") << key << "\n" << runs[i].all;
        std::string first;
        EXPECT_EQ(Differing(runs[i].Snap("snap"), runs[0].Snap("snap"), 0, &first), 0) << first;
    }
    // The plain display: the mirrored halves where they belong.
    const Snapshot &p = runs[0].Snap("snap");
    EXPECT_EQ(p.Pixel(0, 4), GREEN);
    EXPECT_EQ(p.Pixel(1, 4), RED);
    EXPECT_EQ(p.Pixel(4, 4), RED);
    EXPECT_EQ(p.Pixel(5, 4), BG);
}

}  // namespace
