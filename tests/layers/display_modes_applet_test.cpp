// display_modes_applet_test.cpp - what an applet draws where a display mode meets a BGPic
// of another size: each mode (layers, a display scaled by layer scale or by the window,
// double buffering) shows BGPics as large as the display, larger and smaller (displayed
// at once, through a transition, in colours and in pens), and the picture after every
// common step is the one a plain display shows, read back by SaveSnapshot and ReadPixel.
// A second table starts applets whose pictures were linked and so loaded before display
// 1 existed.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/formats/formats_fixtures.h"
#include "tests/images/images_applet.h"
#include "tests/layers/applet_run.h"

namespace {

const unsigned BG = 0x204060, RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, YELLOW = 0xFFFF00,
               WHITE = 0xFFFFFF, CYAN = 0x00FFFF;
const int DISPLAY = 21, BGPIC = 1, ATTRWIDTH = 0, ATTRHEIGHT = 1, CROSSFADE = 115;

enum Mode { PLAIN, LAYERS, LAYERSCALE, AUTOSCALE, DOUBLEBUFFER };
const struct {
    Mode mode;
    const char *name;
} modes[] = {{PLAIN, "plain"}, {LAYERS, "layers"}, {LAYERSCALE, "layerscale"}, {AUTOSCALE, "autoscale"},
             {DOUBLEBUFFER, "doublebuffer"}};

// The display is 48 x 40 (a layer-scaled or autoscaled one in a 96 x 80 window); the
// BGPics shown are that size, larger and smaller.
const struct {
    const char *name;
    int id, width, height;
} sizes[] = {{"same", 10, 48, 40}, {"large", 11, 64, 52}, {"small", 12, 32, 24}};

struct Variant {
    const char *name;
    bool palette, transition;
    int paletteMode;  // PALETTEMODE_REMAP 1: nearest pens, PALETTEMODE_PEN 0: the draw pen
};
const Variant variants[] = {
    {"rgb", false, false, 1}, {"pens", true, false, 1}, {"drawpen", true, false, 0}, {"transition", false, true, 1}};

bool LayersOn(Mode m) { return m == LAYERS || m == LAYERSCALE; }

lvAppletScript Script(Mode mode, const Variant &v)
{
    lvAppletScript s;
    s.Case("size", "changedisplaysize", {48, 40});
    s.Case("fill", "setfillstyle", {1});
    s.Case("novwait", "disablevwait", {});
    s.Case("brush", "createbrush", {1, 10, 8, BLUE});
    s.Case("brushsel", "selectbrush", {1});
    s.Case("brushbox", "box", {0, 0, 5, 4, YELLOW});
    s.Case("brushend", "endselect", {});
    s.Case("sprite", "createsprite", {6, 3, 1});
    s.Case("fontcolour", "setfontcolor", {GREEN});
    if (v.palette) {
        // Every colour drawn is a pen, so pens and colours give the same picture; the last
        // pens are the faded brush's colours over the picture.
        s.Case("palette", "createpalette",
               {1, List({BG, RED, GREEN, BLUE, YELLOW, WHITE, CYAN, 0u, 0x1020AEu, 0x8E9E30u, 0u, 0u, 0u, 0u, 0u, 0u})});
    }
    for (const auto &z : sizes) {
        std::string k = z.name;
        if (v.palette) s.Case(k + "mk", "createbgpic", {z.id, z.width, z.height, Fields({{"palette", 1}, {"fillpen", 0}})});
        else s.Case(k + "mk", "createbgpic", {z.id, z.width, z.height, BG});
        s.Case(k + "mksel", "selectbgpic", {z.id, 0});
        s.Case(k + "mkred", "box", {3, 3, 6, 6, RED});
        s.Case(k + "mkgreen", "box", {z.width - 9, z.height - 9, 6, 6, GREEN});
        s.Case(k + "mkend", "endselect", {});
    }
    // The pictures are made alike; what is drawn on them takes the variant's pens.
    if (v.palette) {
        s.Case("palettemode", "setpalettemode", {v.paletteMode});
        s.Case("drawpen", "setdrawpen", {6});
    }
    if (mode == LAYERS) s.Case("mode", "enablelayers", {});
    if (mode == LAYERSCALE || mode == AUTOSCALE)
        s.Case("mode", "setdisplayattributes",
               {Fields({{"scalemode", mode == LAYERSCALE ? 2 : 1}, {"scalewidth", 96}, {"scaleheight", 80}})});
    for (const auto &z : sizes) {
        std::string k = z.name;
        auto snap = [&](const std::string &step) {
            if (mode == DOUBLEBUFFER) s.Case(k + step + "flip", "flip", {});
            s.Case(k + step, "savesnapshot", {Str(k + step + ".bmp"), 1, 0});
            s.Case(k + step + "w", "getattribute", {DISPLAY, 1, ATTRWIDTH});
            s.Case(k + step + "h", "getattribute", {DISPLAY, 1, ATTRHEIGHT});
            s.Case(k + step + "bw", "getattribute", {BGPIC, z.id, ATTRWIDTH});
            s.Case(k + step + "rp", "readpixel", {4, 4});
            s.Case(k + step + "rq", "readpixel", {z.width - 5, z.height - 5});
        };
        if (v.transition) s.Case(k + "show", "displaytransitionfx", {z.id, Fields({{"type", CROSSFADE}, {"speed", 40}})});
        else s.Case(k + "show", "displaybgpic", {z.id});
        if (mode == DOUBLEBUFFER) {
            // The back buffer starts black: the frame is drawn whole.
            s.Case(k + "db", "begindoublebuffer", {});
            s.Case(k + "dbpic", "displaybgpicpart", {z.id, 0, 0, z.width, z.height});
        }
        snap("s0");
        s.Case(k + "brush", "displaybrush", {1, 12, 5});
        s.Case(k + "faded", "displaybrush", {1, 24, 2, Fields({{"transparency", 128}})});
        snap("s1");
        s.Case(k + "text", "textout", {2, 14, Str("Hi")});
        // Laid out on this picture, in its palette mode.
        s.Case(k + "textobject", "createtextobject", {20 + z.id, Str("Yo")});
        s.Case(k + "showtext", "displaytextobject", {20 + z.id, 14, 24});
        snap("s2");
        s.Case(k + "box", "box", {20, 20, 8, 6, WHITE});
        s.Case(k + "circle", "circle", {34, 12, 5, YELLOW});
        snap("s3");
        s.Case(k + "sp1", "displaysprite", {6, 30, 25});
        snap("s4");
        s.Case(k + "sp2", "displaysprite", {6, 4, z.height - 12});
        snap("s5");
        s.Case(k + "sprm", "removesprite", {6});
        if (LayersOn(mode)) {
            // An effect ends where the plain command does: hidden, then shown again.
            s.Case(k + "hidefx", "hidelayerfx", {1, Fields({{"type", CROSSFADE}, {"speed", 50}})});
            snap("fxhidden");
            s.Case(k + "show1", "showlayer", {1});
            s.Case(k + "hide1", "hidelayer", {1});
            snap("hidden");
            s.Case(k + "showfx", "showlayerfx", {1, Fields({{"type", CROSSFADE}, {"speed", 50}})});
            snap("fxshown");
        }
        s.Case(k + "cls", "cls", {});
        snap("s7");
        // The shown BGPic selected: its layers with layers on, else refused and drawn on
        // the display.
        if (LayersOn(mode)) s.Case(k + "sel", "selectbgpic", {z.id});
        else s.Case(k + "sel", "selectbgpic", {z.id, 0});
        s.Case(k + "selbox", "box", {6, 6, 10, 10, CYAN});
        s.Case(k + "selend", "endselect", {});
        snap("s8");
        if (mode == DOUBLEBUFFER) s.Case(k + "dbend", "enddoublebuffer", {});
    }
    return s;
}

using ModeRun = lvAppletRun;

const char *const steps[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s7", "s8"};

// The answer a mode gives where the plain display's differs by its rules.
std::string ExpectedLine(Mode mode, const Variant &v, const std::string &step, const std::string &what,
                         const std::string &plain)
{
    if (what == "sp1" || what == "sp2" || what == "sprm") {
        if (LayersOn(mode)) return "1162 Nil";      // sprites need layers off
        if (mode == DOUBLEBUFFER) return "1229 Nil";  // and no double buffering
    }
    if (LayersOn(mode) && (what == "sel" || what == "selend")) return "0 Nil";
    if (mode == DOUBLEBUFFER && (what == "rp" || what == "rq")) {
        if (v.palette) return "1055 Nil";  // a pen back buffer has no colours to read
        if (step == "s7" || step == "s8") return "0 0";  // Cls filled the back buffer black
    }
    return plain;
}

TEST(DisplayModesApplet, EachModeShowsWhatAPlainDisplayShowsForBGPicsOfEverySize)
{
    ModeRun colours;
    colours.Go(Script(PLAIN, variants[0]));
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        ModeRun runs[5];
        for (const auto &m : modes)
            if (m.mode != PLAIN || v.palette || v.transition) runs[m.mode].Go(Script(m.mode, v));
        ModeRun &plain = v.palette || v.transition ? runs[PLAIN] : colours;
        for (const auto &m : modes) {
            SCOPED_TRACE(m.name);
            ModeRun &r = m.mode == PLAIN ? plain : runs[m.mode];
            for (const auto &z : sizes) {
                SCOPED_TRACE(z.name);
                std::string k = z.name;
                for (const char *step : steps) {
                    for (const char *what : {"w", "h", "bw", "rp", "rq"})
                        EXPECT_EQ(r.lines[k + step + what], ExpectedLine(m.mode, v, step, what, plain.lines[k + step + what]))
                            << step << what << "\n" << r.all;
                }
                for (const char *what : {"show", "brush", "faded", "text", "textobject", "showtext", "box", "circle", "sp1",
                                         "sp2", "sprm", "cls", "sel",
                                         "selbox", "selend"})
                    EXPECT_EQ(r.lines[k + what], ExpectedLine(m.mode, v, "", what, plain.lines[k + what]))
                        << what << "\n" << r.all;
                for (const char *own : {"db", "dbpic", "s0flip", "s8flip", "dbend", "hidefx", "showfx"})
                    if (r.lines.count(k + own)) {
                        EXPECT_EQ(r.lines[k + own], "0 Nil") << own << "\n" << r.all;
                    }
                for (const char *step : steps) {
                    std::string s = step, first;
                    // Refused sprites leave the picture as it was before them.
                    bool noSprites = LayersOn(m.mode) || m.mode == DOUBLEBUFFER;
                    const Snapshot &want = plain.Snap(k + (noSprites && (s == "s4" || s == "s5") ? "s3" : step));
                    const Snapshot &got = r.Snap(k + step);
                    std::function<unsigned(int, int, unsigned)> model;
                    // Cls fills a back buffer black.
                    if (m.mode == DOUBLEBUFFER && s == "s7") model = [](int, int, unsigned) { return 0u; };
                    // What the selection's box drew over the picture, over black.
                    const Snapshot &cleared = plain.Snap(k + "s7");
                    if (m.mode == DOUBLEBUFFER && s == "s8")
                        model = [&](int x, int y, unsigned c) {
                            x = x * cleared.width / got.width, y = y * cleared.height / got.height;
                            return c != cleared.Pixel(x, y) ? c : 0u;
                        };
                    if (m.mode == LAYERSCALE) {
                        // The picture fills the window, whatever the BGPic's size.
                        EXPECT_EQ(got.width, 96) << step;
                        EXPECT_EQ(got.height, 80) << step;
                    } else {
                        EXPECT_EQ(got.width, want.width) << step;
                        EXPECT_EQ(got.height, want.height) << step;
                    }
                    EXPECT_EQ(Differing(got, want, m.mode == LAYERSCALE ? 3 : 0, &first, model), 0)
                        << step << ": " << first << "\n" << r.all;
                }
                if (LayersOn(m.mode)) {
                    std::string first;
                    EXPECT_EQ(Differing(r.Snap(k + "fxhidden"), r.Snap(k + "hidden"), 0, &first), 0) << first;
                    EXPECT_EQ(Differing(r.Snap(k + "fxshown"), r.Snap(k + "s3"), 0, &first), 0) << first;
                }
            }
        }
        if ((v.palette && v.paletteMode == 1) || v.transition) {
            // A palette display shows what the colour display shows, sprites and all; a
            // transition ends where DisplayBGPic does.
            for (const auto &z : sizes)
                for (const char *step : steps) {
                    std::string first, key = std::string(z.name) + step;
                    EXPECT_EQ(Differing(plain.Snap(key), colours.Snap(key), 0, &first), 0) << key << ": " << first;
                }
        }
    }
}

}  // namespace

// Linked pictures are loaded at start-up, before display 1 exists, and made into bitmaps
// at their first use: what each display mode shows of them is what it shows of the same
// files loaded by the script with the same options. A linked BGPic 1 is display 1's
// picture; black is no transparent colour unless one is asked for.
TEST(DisplayModesApplet, PicturesLinkedBeforeTheDisplayShowAsLoadedOnes)
{
    const int BRUSH = 3, ANIM = 4, ATTRHASMASK = 16, ATTRHASALPHA = 17, ATTRDEPTH = 103;
    const unsigned KEY = 0xFF00FF;
    lvScratchDir files;
    {
        // k.png: black left, yellow right; s.png: magenta squares (the key) on yellow.
        lvAppletScript s;
        s.Case("fill", "setfillstyle", {1});
        s.Case("k", "createbrush", {1, 12, 10, YELLOW});
        s.Case("ksel", "selectbrush", {1});
        s.Case("kbox", "box", {0, 0, 6, 10, 0u});
        s.Case("kend", "endselect", {});
        s.Case("ksave", "savebrush", {1, Str("k.png")});
        s.Case("s", "createbrush", {2, 12, 10, YELLOW});
        s.Case("ssel", "selectbrush", {2});
        s.Case("sbox", "box", {0, 0, 4, 4, KEY});
        s.Case("sbox2", "box", {8, 6, 4, 4, KEY});
        s.Case("send", "endselect", {});
        s.Case("ssave", "savebrush", {2, Str("s.png")});
        int exitCode = -1;
        std::string all;
        auto lines = RunAppletScript(files, s, "", &exitCode, &all);
        ASSERT_EQ(exitCode, 0) << all;
        for (const char *key : {"ksave", "ssave"}) ASSERT_EQ(lines[key], "0 Nil") << all;
    }
    const std::string k = files.File("k.png"), sp = files.File("s.png");
    const std::string linked = " --object 0:1:k.png:" + k + " --object 1:5:k.png:" + k + " --anim 3,transparency=" +
                               std::to_string(KEY) + ":s.png:" + sp + " --sprite 4,transparency=" +
                               std::to_string(KEY) + ":s.png:" + sp;
    const struct {
        const char *name, *options;
        bool layers;   // the script turns layers on
        bool layered;  // drawing makes layers (layer scale turns them on by itself)
    } rows[] = {{"plain", "", false, false},
                {"declared", "--display-size 30x20", false, false},
                {"layers", "", true, true},
                {"layerscale", "--scale layer:36:30", false, true},
                {"autoscale", "--scale auto:36:30", false, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ModeRun runs[2];
        for (int preloaded = 0; preloaded < 2; preloaded++) {
            lvAppletScript s;
            if (!preloaded) {
                s.Case("lg", "loadbgpic", {1, Str(k)});
                s.Case("lgshow", "displaybgpic", {1});
                s.Case("lb", "loadbrush", {5, Str(k)});
                s.Case("la", "loadanim", {3, Str(sp), Fields({{"transparency", KEY}})});
                s.Case("ls", "loadsprite", {4, Str(sp), Fields({{"transparency", KEY}})});
            }
            if (row.layers) s.Case("on", "enablelayers", {});
            s.Case("w", "getattribute", {DISPLAY, 1, ATTRWIDTH});
            s.Case("h", "getattribute", {DISPLAY, 1, ATTRHEIGHT});
            const struct {
                const char *key;
                int type, id;
            } objects[] = {{"g", BGPIC, 1}, {"b", BRUSH, 5}, {"a", ANIM, 3}};
            for (const auto &o : objects)
                for (const auto &[what, attribute] :
                     {std::pair{"w", ATTRWIDTH}, {"mask", ATTRHASMASK}, {"alpha", ATTRHASALPHA}, {"depth", ATTRDEPTH}})
                    s.Case(std::string(o.key) + what, "getattribute", {o.type, o.id, attribute});
            // The brush's black half over the picture's yellow one.
            s.Case("brush", "displaybrush", {5, 4, 0});
            s.Case("frame", "displayanimframe", {3, 0, 6, 1});
            s.Case("sprite", "displaysprite", {4, 6, 4});
            s.Case("rp", "readpixel", {7, 2});
            s.Case("snap", "savesnapshot", {Str("snap.bmp"), 1, 0});
            runs[preloaded].Go(s, std::string(row.options) + (preloaded ? linked : ""));
        }
        ModeRun &loaded = runs[0], &preloaded = runs[1];
        const std::set<std::string> loads = {"lg", "lgshow", "lb", "la", "ls"};
        for (const auto &[key, line] : loaded.lines)
            if (!loads.count(key)) {
                EXPECT_EQ(preloaded.lines[key], line) << key << "\n" << preloaded.all;
            }
        for (const std::string &key : loads) EXPECT_EQ(loaded.lines[key], "0 Nil") << key << "\n" << loaded.all;
        EXPECT_EQ(loaded.lines["brush"], "0 Nil") << loaded.all;
        // Without layers the brush is in the display's picture: its black is drawn.
        if (!row.layered) {
            EXPECT_EQ(loaded.lines["rp"], "0 0");
        }
        std::string first;
        EXPECT_EQ(Differing(preloaded.Snap("snap"), loaded.Snap("snap"), 0, &first), 0) << first;
    }
}
