// multi_display_applet_test.cpp - an applet with three displays of different sizes, each
// in its own mode (layers, a scaled display, double buffering, a palette picture), drawn
// on in turns: every display shows, after each step, what the same steps show on a
// single plain display, and its commands answer what they answer there. A reference run
// per display makes the display alone as display 1, in the same mode, and does only
// that display's steps.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/layers/applet_run.h"

namespace {

const unsigned BG = 0x204060, BG2 = 0x403020, RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, YELLOW = 0xFFFF00,
               WHITE = 0xFFFFFF, CYAN = 0x00FFFF;
const int DISPLAY = 21, CROSSFADE = 115;

enum Mode { PLAIN, LAYERS, LAYERSCALE, AUTOSCALE, DOUBLEBUFFER, PALETTE };
const char *const modeNames[] = {"plain", "layers", "layerscale", "autoscale", "doublebuffer", "palette"};

// Display d's size (1, 2 and 3 all differ) and the BGPic it shows.
const struct {
    int width, height, bgpic, other;
} sizes[] = {{}, {48, 40, 11, 21}, {40, 32, 12, 22}, {32, 24, 13, 23}};

struct Config {
    Mode modes[4];  // per display, 1 to 3
};

const char *const snaps[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
// Display attributes of the display's own state: size, BGPic, layers, text cursor, state,
// scale mode and size, margins, output, double buffering, layers on, sprites, depth,
// inside size, transparent pen, pen and palette mode.
const int attributes[] = {0, 1, 4, 6, 21, 22, 40, 43, 44, 45, 52, 53, 54, 55, 69, 95, 103, 67, 68, 105, 107, 108};

// Writes the steps of every display (only == 0) or of one display alone, as display 1.
struct Steps {
    lvAppletScript main, *out = &main;
    const Config &c;
    int only, current = 1, selects = 0;
    std::vector<std::string> keys;  // the keys every run prints, compared line by line

    Steps(const Config &c, int only) : c(c), only(only) {}
    bool Has(int d) const { return !only || only == d; }
    int Id(int d) const { return only ? 1 : d; }
    void Select(int d)
    {
        if (only || current == d) return;
        out->Case("select" + std::to_string(++selects), "selectdisplay", {d});
        current = d;
    }
    // A step of display d, made on it as the current display.
    void On(int d, const std::string &key, const std::string &command, const std::vector<lvAppletArg> &args)
    {
        if (!Has(d)) return;
        Select(d);
        Case("d" + std::to_string(d) + key, command, args);
    }
    // A step every run takes, whichever display is current.
    void All(const std::string &key, const std::string &command, const std::vector<lvAppletArg> &args)
    {
        Case(key, command, args);
    }
    void Case(const std::string &key, const std::string &command, const std::vector<lvAppletArg> &args)
    {
        out->Case(key, command, args);
        keys.push_back(key);
    }
    // Each display's picture and attributes, the attributes also asked while another
    // display is current.
    void Snap(const std::string &tag)
    {
        for (int d = 1; d <= 3; d++) {
            if (!Has(d)) continue;
            std::string k = "d" + std::to_string(d) + tag;
            if (!only) {
                int other = d == 1 ? 2 : 1;
                Select(other);
                for (int a : attributes) Case(k + "w" + std::to_string(a), "getattribute", {DISPLAY, Id(d), a});
            }
            Select(d);
            if (c.modes[d] == DOUBLEBUFFER) Case(k + "flip", "flip", {});
            for (int a : attributes) Case(k + "c" + std::to_string(a), "getattribute", {DISPLAY, 0, a});
            Case(k, "savesnapshot", {Str(k + ".bmp"), 1, 0});
            Case(k + "rp", "readpixel", {sizes[d].width / 2, 3});
        }
    }
};

lvAppletScript Script(const Config &c, int only, std::vector<std::string> *keys)
{
    Steps t(c, only);
    lvAppletScript &s = t.main;
    t.All("fill", "setfillstyle", {1});
    t.All("novwait", "disablevwait", {});
    t.All("brush", "createbrush", {1, 10, 8, BLUE});
    t.All("brushsel", "selectbrush", {1});
    t.All("brushbox", "box", {0, 0, 5, 4, YELLOW});
    t.All("brushend", "endselect", {});
    t.All("sprite", "createsprite", {6, 3, 1});
    t.All("sprite7", "createsprite", {7, 3, 1});
    t.All("textobject", "createtextobject", {30, Str("Yo")});
    // Every colour drawn is a pen of the palette picture; the last ones are the faded
    // brush's over the background.
    t.All("palette", "createpalette",
          {1, List({BG, RED, GREEN, BLUE, YELLOW, WHITE, CYAN, BG2, 0x1020AEu, 0x8E9E30u, 0x201898u, 0x9F8F10u, 0u, 0u,
                    0u, 0u})});
    for (int d = 1; d <= 3; d++) {
        for (int second = 0; second < 2; second++) {
            int id = second ? sizes[d].other : sizes[d].bgpic, w = sizes[d].width, h = sizes[d].height;
            std::string k = "pic" + std::to_string(id);
            if (c.modes[d] == PALETTE)
                t.All(k, "createbgpic", {id, w, h, Fields({{"palette", 1}, {"fillpen", second ? 7 : 0}})});
            else t.All(k, "createbgpic", {id, w, h, second ? BG2 : BG});
            t.All(k + "sel", "selectbgpic", {id, 0});
            t.All(k + "red", "box", {2, 2, 6, 6, second ? GREEN : RED});
            t.All(k + "end", "endselect", {});
        }
    }
    t.All("palettemode", "setpalettemode", {1});
    // The displays: 2 and 3 made and opened (which makes them current), each in its mode.
    for (int d = 1; d <= 3; d++) {
        if (!t.Has(d)) continue;
        std::string k = "d" + std::to_string(d);
        if (d == 1 || only) {
            t.Select(1);
            t.Case(k + "size", "changedisplaysize", {sizes[d].width, sizes[d].height});
        } else {
            t.Case(k + "create", "createdisplay", {d, Fields({{"width", sizes[d].width}, {"height", sizes[d].height}})});
            t.Case(k + "open", "opendisplay", {d});
            t.current = d;
        }
        t.On(d, "show", "displaybgpic", {sizes[d].bgpic});
        Mode m = c.modes[d];
        if (m == LAYERS) t.On(d, "mode", "enablelayers", {});
        if (m == LAYERSCALE || m == AUTOSCALE)
            t.On(d, "mode", "setdisplayattributes",
                 {Fields({{"scalemode", m == LAYERSCALE ? 2 : 1},
                          {"scalewidth", 2 * sizes[d].width},
                          {"scaleheight", 2 * sizes[d].height}})});
        if (m == DOUBLEBUFFER) {
            t.On(d, "db", "begindoublebuffer", {});
            t.On(d, "dbpic", "displaybgpicpart", {sizes[d].bgpic, 0, 0, sizes[d].width, sizes[d].height});
        }
    }
    // Drawn in turns, each landing on the display current then.
    t.On(1, "brush", "displaybrush", {1, 14, 3});
    t.On(2, "box", "box", {12, 4, 8, 6, RED});
    t.On(1, "text", "textout", {2, 20, Str("Hi")});
    t.On(3, "box", "box", {1, 12, 6, 6, WHITE});
    t.On(2, "circle", "circle", {26, 12, 5, YELLOW});
    t.On(1, "box", "box", {30, 24, 8, 6, GREEN});
    t.On(2, "faded", "displaybrush", {1, 4, 18, Fields({{"transparency", 128}})});
    t.On(3, "brush", "displaybrush", {1, 16, 4});
    t.On(1, "showtext", "displaytextobject", {30, 20, 10});
    t.On(2, "showtext", "displaytextobject", {30, 2, 2});
    // Each display keeps its own text cursor and clip region.
    t.All("clip", "createclipregion", {1, 14, 4, 4, 16, 12});
    t.On(1, "locate", "locate", {2, 30});
    t.On(2, "clip", "setclipregion", {1});
    t.On(1, "print", "print", {Str("A")});
    t.On(2, "locate", "locate", {24, 20});
    t.On(3, "print", "print", {Str("B")});
    t.On(2, "print", "print", {Str("C")});
    t.On(1, "print2", "print", {Str("D")});
    t.On(2, "clipbox", "box", {0, 0, 40, 32, CYAN});
    t.On(1, "clipbox", "box", {0, 34, 6, 6, CYAN});
    t.On(3, "print2", "print", {Str("E")});
    t.On(2, "print2", "print", {Str("F")});
    t.On(2, "unclip", "setclipregion", {0});
    t.Snap("a");
    // Layer commands act on the current display's layers alone.
    t.On(1, "move", "movelayer", {1, 4, 6});
    t.On(2, "hidefx", "hidelayerfx", {2, Fields({{"type", CROSSFADE}, {"speed", 50}})});
    t.On(1, "hide", "hidelayer", {2});
    t.On(2, "move", "movelayer", {1, 20, 2});
    t.On(2, "showfx", "showlayerfx", {2, Fields({{"type", CROSSFADE}, {"speed", 50}})});
    t.On(3, "layers", "movelayer", {1, 0, 0});
    // Layer names and groups are each display's own: the same names on two displays.
    t.On(1, "name", "setlayername", {1, Str("top")});
    t.On(2, "name", "setlayername", {1, Str("top")});
    t.On(1, "group", "grouplayer", {Str("all"), 2, 3});
    t.On(2, "group", "grouplayer", {Str("all"), 2});
    t.On(1, "byname", "movelayer", {Str("top"), 2, 8});
    t.On(2, "hidegroup", "hidelayer", {Str("all")});
    t.On(1, "namecount", "getattribute", {22, Str("top"), 0});
    // Undo takes the newest layer of the brush on the current display only.
    t.On(2, "undo", "undo", {3, 1});
    t.On(2, "sprite7", "displaysprite", {7, 28, 22});
    t.On(3, "sprite7", "displaysprite", {7, 2, 2});
    t.Snap("b");
    // A timer's callback draws on displays that are not current, and makes display 1
    // current again.
    {
        t.Select(1);
        lvAppletScript callback;
        t.out = &callback;
        t.On(2, "tick", "box", {30, 20, 6, 6, GREEN});
        t.On(3, "tick", "box", {24, 16, 6, 6, RED});
        t.Select(1);
        t.out = &s;
        std::string body = callback.Text();
        body.resize(body.size() - std::string("return r0 1\n").size());
        s.Function(".function tick\n.params 1\n" + body + "loadk r0 1\nsetglobal r0 \"ticked\"\nreturn r0 1\n.end");
        s.Line("loadk r0 0\nsetglobal r0 \"ticked\"\ngetglobal r10 \"settimeout\"\nloadk r11 1\nclosure r12 tick\n"
               "loadk r13 5\ncall r10 4 1");
        s.Line("waittick:\ngetglobal r0 \"waitevent\"\ncall r0 1 1\ngetglobal r0 \"ticked\"\nlt 1 r0 1\njmp waittick");
        t.On(1, "aftertick", "box", {20, 30, 4, 4, RED});
    }
    t.Snap("g");
    // Display 2 closed and opened again keeps its picture, layers and sprites.
    if (!only) {
        t.Select(1);
        s.Case("close2", "closedisplay", {2});
        s.Case("closedstate", "getattribute", {DISPLAY, 2, 40});
        t.On(1, "whileclosed", "box", {40, 30, 4, 4, YELLOW});
        s.Case("open2", "opendisplay", {2});
        t.current = 2;
        s.Case("openedcurrent", "getattribute", {DISPLAY, 0, 4});
    } else {
        t.On(1, "whileclosed", "box", {40, 30, 4, 4, YELLOW});
    }
    // Bringing another display to the front, or opening one without selecting it, leaves
    // display 1 current; a minimised display is drawn on and shown again.
    if (!only) {
        t.Select(1);
        s.Case("activate2", "activatedisplay", {2});
        s.Case("close3", "closedisplay", {3});
        s.Case("open3", "opendisplay", {3, 1});
        s.Case("current", "getattribute", {DISPLAY, 0, 4});
    }
    t.On(1, "afteractivate", "box", {44, 0, 4, 4, GREEN});
    t.On(3, "hide", "hidedisplay", {});
    t.On(3, "hiddenstate", "getattribute", {DISPLAY, 0, 40});
    t.On(3, "hiddenbox", "box", {26, 0, 4, 4, GREEN});
    t.On(1, "whilehidden", "box", {44, 6, 4, 4, RED});
    t.On(3, "unhide", "showdisplay", {});
    t.Snap("h");
    // Display 2 changes its picture, and back through a transition: the others keep theirs.
    t.On(2, "other", "displaybgpic", {sizes[2].other});
    t.On(1, "circle", "circle", {10, 30, 4, CYAN});
    t.On(2, "otherbox", "box", {20, 20, 6, 6, CYAN});
    t.Snap("c");
    t.On(2, "back", "displaytransitionfx", {sizes[2].bgpic, Fields({{"type", CROSSFADE}, {"speed", 40}})});
    t.Snap("d");
    // One sprite shown on two displays.
    t.On(1, "sprite", "displaysprite", {6, 30, 4});
    t.On(2, "sprite", "displaysprite", {6, 6, 20});
    t.On(3, "sprite", "displaysprite", {6, 20, 14});
    t.On(1, "box2", "box", {28, 6, 8, 4, WHITE});
    // Moved and framed on one display, it stays where it is on the others.
    t.On(1, "movesprite", "movesprite", {6, 30, 4, 34, 20});
    t.On(3, "removesprite", "removesprite", {6});
    t.On(3, "sprite2", "displaysprite", {6, 18, 10});
    t.Snap("e");
    // Sprites shown on several displays freed, or replaced, while display 1 is current:
    // each display shows what was under them.
    t.Select(1);
    t.All("freesprite", "freesprite", {6});
    t.All("remakesprite", "createsprite", {7, 3, 1});
    // The brush shown on every display is freed.
    t.All("freebrush", "freebrush", {1});
    t.On(1, "box3", "box", {0, 0, 4, 4, WHITE});
    t.On(2, "box3", "box", {0, 0, 4, 4, WHITE});
    t.Snap("f");
    keys->swap(t.keys);
    return s;
}

}  // namespace

TEST(MultiDisplayApplet, EachDisplayShowsWhatItShowsAlone)
{
    std::vector<Config> configs;
    for (Mode one : {PLAIN, LAYERS})
        for (Mode two : {PLAIN, LAYERS, LAYERSCALE, AUTOSCALE, DOUBLEBUFFER, PALETTE})
            for (Mode three : {PLAIN, LAYERS, AUTOSCALE}) configs.push_back({{PLAIN, one, two, three}});
    // One reference per display and mode.
    std::map<std::pair<int, Mode>, lvAppletRun> alone;
    std::map<std::pair<int, Mode>, std::vector<std::string>> refKeys;
    for (const Config &c : configs) {
        std::string name =
            std::string(modeNames[c.modes[1]]) + "+" + modeNames[c.modes[2]] + "+" + modeNames[c.modes[3]];
        SCOPED_TRACE(name);
        lvAppletRun full;
        std::vector<std::string> fullKeys;
        full.Go(Script(c, 0, &fullKeys));
        EXPECT_EQ(full.lines["closedstate"], "0 0");
        EXPECT_EQ(full.lines["openedcurrent"], "0 " + std::to_string(sizes[2].bgpic));
        EXPECT_EQ(full.lines["current"], "0 " + std::to_string(sizes[1].bgpic));
        for (const auto &[key, line] : full.lines)
            if (key.rfind("select", 0) == 0 || key == "close2" || key == "open2" || key == "activate2" ||
                key == "close3" || key == "open3") {
                EXPECT_EQ(line, "0 Nil") << key << "\n" << full.all;
            }
        for (int d = 1; d <= 3; d++) {
            SCOPED_TRACE("display " + std::to_string(d));
            auto at = alone.find({d, c.modes[d]});
            if (at == alone.end()) {
                at = alone.try_emplace({d, c.modes[d]}).first;
                at->second.Go(Script(c, d, &refKeys[{d, c.modes[d]}]));
            }
            lvAppletRun &ref = at->second;
            for (const std::string &key : refKeys[{d, c.modes[d]}])
                if (key != "d" + std::to_string(d) + "size") {
                    EXPECT_EQ(full.lines[key], ref.lines[key]) << key;
                }
            std::string dk = "d" + std::to_string(d);
            for (const char *tag : snaps) {
                if (!ref.lines.count(dk + tag)) continue;
                // Asked while another display is current, each answer is the display's own.
                for (int a : attributes)
                    EXPECT_EQ(full.lines[dk + tag + "w" + std::to_string(a)], ref.lines[dk + tag + "c" + std::to_string(a)])
                        << tag << " attribute " << a;
                std::string first;
                const Snapshot &got = full.Snap(dk + tag), &want = ref.Snap(dk + tag);
                EXPECT_EQ(got.width, want.width) << tag;
                EXPECT_EQ(got.height, want.height) << tag;
                EXPECT_EQ(Differing(got, want, 0, &first), 0) << tag << ": " << first;
            }
        }
        if (HasFailure()) {
            ADD_FAILURE() << name << " printed:\n" << full.all;
            return;
        }
    }
}
