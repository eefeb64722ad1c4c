// input_modes_exe_test.cpp - what an applet reads of the mouse and keys in each display
// mode: the display plain, with layers, scaled by layer scale or by the window (larger and
// smaller than the display), fake full screen, showing a BGPic of another size, double
// buffered. The test display adapter plays clicks, moves, right clicks, the wheel and keys
// at the window pixels that show chosen display pixels; the applet's handlers print what
// they read (the message's x and y, MouseX and MouseY, IsLeftMouse, the layer and the
// sprite at that place, the buttons hit) and the adapter logs where MovePointer put the
// pointer. Every mode must answer in the display's own units, as the plain display does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/images/images_applet.h"

namespace {

// The display is 160 x 120.
const int WIDTH = 160, HEIGHT = 120;
const unsigned RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF;

struct Mode {
    const char *name;
    bool layers;
    // How the window shows display pixels: window = left + display * scale.
    double scaleX, scaleY;
    int left, top;
    std::vector<std::pair<std::string, std::vector<lvAppletArg>>> setup;
    bool doubleBuffer = false;
    int slack = 0;
    int width = WIDTH, height = HEIGHT;  // the display's size in its own units  // how far a read number may be off: the rounding of a scale of no whole ratio
};

lvAppletArg ScaleTo(int mode, int width, int height, bool keep = false)
{
    return Fields({{"scalemode", mode}, {"scalewidth", width}, {"scaleheight", height}, {"keepproportions", keep ? 1 : 0}});
}

// The modes. "bgpic" ones show BGPic 2 (200 x 150) in place of the display's own: the
// display takes its size, and a scaled window shows it at that window's size.
std::vector<Mode> Modes()
{
    const std::pair<std::string, std::vector<lvAppletArg>> showOther = {"displaybgpic", {2}};
    const std::pair<std::string, std::vector<lvAppletArg>> layersOn = {"enablelayers", {}};
    return {
        {"plain", false, 1, 1, 0, 0, {}},
        {"layers", true, 1, 1, 0, 0, {layersOn}},
        {"layerscale_larger", true, 2, 2, 0, 0, {layersOn, {"setdisplayattributes", {ScaleTo(2, 320, 240)}}}},
        {"layerscale_smaller", true, 0.5, 0.5, 0, 0, {layersOn, {"setdisplayattributes", {ScaleTo(2, 80, 60)}}}},
        {"autoscale_larger", false, 2, 2, 0, 0, {{"setdisplayattributes", {ScaleTo(1, 320, 240)}}}},
        {"autoscale_smaller", false, 0.5, 0.5, 0, 0, {{"setdisplayattributes", {ScaleTo(1, 80, 60)}}}},
        {"autoscale_letterbox", false, 1.5, 1.5, 40, 0, {{"setdisplayattributes", {ScaleTo(1, 320, 180, true)}}}},
        {"autoscale_layers", true, 2, 2, 0, 0, {layersOn, {"setdisplayattributes", {ScaleTo(1, 320, 240)}}}},
        // Layers rendered at 240 x 180 between the bars of the window: beside, then above
        // and below the picture; then the display made 200 x 150 and refitted in the
        // 320 x 180 window.
        {"layerscale_letterbox", true, 1.5, 1.5, 40, 0, {layersOn, {"setdisplayattributes", {ScaleTo(2, 320, 180, true)}}}},
        {"layerscale_letterbox_tall", true, 1.5, 1.5, 0, 40,
         {layersOn, {"setdisplayattributes", {ScaleTo(2, 240, 260, true)}}}},
        {"layerscale_letterbox_resized", true, 1.2, 1.2, 40, 0,
         {layersOn, {"setdisplayattributes", {ScaleTo(2, 320, 180, true)}}, {"changedisplaysize", {200, 150}}}, false, 1,
         200, 150},
        {"autoscale_letterbox_layers", true, 1.5, 1.5, 40, 0,
         {layersOn, {"setdisplayattributes", {ScaleTo(1, 320, 180, true)}}}},
        {"fakefullscreen", false, 1, 1, 0, 0,
         {{"closedisplay", {1}}, {"opendisplay", {1, Fields({{"mode", Str("fakefullscreen")}})}}}},
        {"bgpic", false, 1, 1, 0, 0, {showOther}, false, 0, 200, 150},
        {"bgpic_layers", true, 1, 1, 0, 0, {layersOn, showOther}, false, 0, 200, 150},
        {"bgpic_autoscale", false, 1.6, 1.6, 0, 0, {{"setdisplayattributes", {ScaleTo(1, 320, 240)}}, showOther}, false,
         1, 200, 150},
        {"bgpic_layerscale", true, 1.6, 1.6, 0, 0,
         {layersOn, {"setdisplayattributes", {ScaleTo(2, 320, 240)}}, showOther}, false, 1, 200, 150},
        // The picture refitted in the window's bars: 240 x 180 from x 40, then 1440 x 1080
        // from x 240 on the monitor.
        {"bgpic_letterbox", false, 1.2, 1.2, 40, 0, {{"setdisplayattributes", {ScaleTo(1, 320, 180, true)}}, showOther},
         false, 1, 200, 150},
        {"bgpic_fullscreenscale", false, 7.2, 7.2, 240, 0,
         {{"changedisplaymode", {7, Fields({{"keepproportions", 1}})}}, showOther}, false, 1, 200, 150},
        // The display made larger while scaled: the window keeps its size.
        {"autoscale_resized", false, 1.6, 1.6, 0, 0,
         {{"setdisplayattributes", {ScaleTo(1, 320, 240)}}, {"changedisplaysize", {200, 150}}}, false, 1, 200, 150},
        {"layerscale_resized", true, 1.6, 1.6, 0, 0,
         {layersOn, {"setdisplayattributes", {ScaleTo(2, 320, 240)}}, {"changedisplaysize", {200, 150}}}, false, 1, 200,
         150},
        {"doublebuffer", false, 1, 1, 0, 0, {{"begindoublebuffer", {}}}, true},
        {"doublebuffer_autoscale", false, 2, 2, 0, 0,
         {{"setdisplayattributes", {ScaleTo(1, 320, 240)}}, {"begindoublebuffer", {}}},
         true},
        // Scaled to the adapter's first monitor (1920 x 1080), in proportion: 1440 x 1080 from x 240.
        {"fullscreenscale", false, 9, 9, 240, 0, {{"changedisplaymode", {7, Fields({{"keepproportions", 1}})}}}},
        {"fullscreenscale_layers", true, 9, 9, 240, 0,
         {layersOn, {"changedisplaymode", {7, Fields({{"keepproportions", 1}, {"layerscale", 1}})}}}},
    };
}

// The handlers: one for the display's mouse events (the message's place, MouseX and
// MouseY, IsLeftMouse, the layer there, hits of sprite 6 and of layer 1 at that place),
// one for keys (the key and IsKeyDown of it), one for button presses (the button's id
// and the place it heard) and one for the pointer coming over a button.
const char *const handlers = R"(.function show
.params 1
    getglobal r1 "debugprint"
    gettable  r2 r0 "action"
    gettable  r3 r0 "x"
    gettable  r4 r0 "y"
    getglobal r5 "mousex"
    call      r5 1 2
    getglobal r6 "mousey"
    call      r6 1 2
    getglobal r7 "isleftmouse"
    call      r7 1 2
    getglobal r8 "getlayeratpos"
    move      r9 r5
    move      r10 r6
    call      r8 3 2
    getglobal r9 "collision"
    loadk     r10 48
    loadk     r11 6
    move      r12 r5
    move      r13 r6
    loadk     r14 1
    loadk     r15 1
    call      r9 7 2
    getglobal r10 "collision"
    loadk     r11 47
    loadk     r12 1
    move      r13 r5
    move      r14 r6
    loadk     r15 1
    loadk     r16 1
    call      r10 7 2
    call      r1 10 1
    return    r0 1
.end
.function keyed
.params 1
    getglobal r1 "debugprint"
    gettable  r2 r0 "action"
    gettable  r3 r0 "key"
    getglobal r4 "iskeydown"
    gettable  r5 r0 "key"
    call      r4 2 2
    call      r1 4 1
    return    r0 1
.end
.function pressed
.params 1
    getglobal r1 "debugprint"
    loadk     r2 "button"
    gettable  r3 r0 "action"
    gettable  r4 r0 "id"
    gettable  r5 r0 "mousex"
    gettable  r6 r0 "mousey"
    call      r1 6 1
    return    r0 1
.end
.function over
.params 1
    getglobal r1 "debugprint"
    loadk     r2 "button"
    gettable  r3 r0 "action"
    gettable  r4 r0 "id"
    getglobal r5 "mousex"
    call      r5 1 2
    getglobal r6 "mousey"
    call      r6 1 2
    call      r1 6 1
    return    r0 1
.end
)";

struct Point {
    int x, y;
};
bool Inside(Point p, int left, int top, int width, int height)
{
    return p.x >= left && p.y >= top && p.x < left + width && p.y < top + height;
}

// Display places: layer 1 is a box (100, 70, 20 x 20) with layer button 2; layer 2 is a
// circle in (120, 10, 21 x 21), around (130, 20), with the pixel-exact layer button 3 (its box's
// corner is no hit); simple button 1 is (60, 40, 20 x 20); sprite 6 is at (20, 80, 10 x 8).
const Point bare{40, 30}, button{70, 50}, layerBox{110, 80}, circle{130, 20}, circleCorner{122, 12}, sprite{24, 84},
    right{100, 20}, pointer{50, 36};

lvAppletScript Script(const Mode &m)
{
    lvAppletScript s;
    s.Case("size", "changedisplaysize", {WIDTH, HEIGHT});
    s.Case("fill", "setfillstyle", {1});
    s.Case("mkbg", "createbgpic", {2, 200, 150, 0x204060u});
    s.Case("brush", "createbrush", {1, 10, 8, BLUE});
    s.Case("sprite", "createsprite", {6, 3, 1});
    for (size_t i = 0; i < m.setup.size(); i++) s.Case("setup" + std::to_string(i), m.setup[i].first, m.setup[i].second);
    s.Case("layerbox", "box", {100, 70, 20, 20, RED});
    s.Case("layercircle", "circle", {120, 10, 10, GREEN});
    s.Case("showsprite", "displaysprite", {6, 20, 80});
    s.Function(handlers);
    s.Line("closure r50 show\nclosure r51 keyed\nclosure r52 pressed\nclosure r54 over");
    s.Line("getglobal r0 \"installeventhandler\"\nnewtable r1 0 0");
    for (const char *e : {"onmousedown", "onmouseup", "onmousemove", "onrightmousedown", "onwheeldown", "onwheelup"})
        s.Line(std::string("settable r1 \"") + e + "\" r50");
    s.Line("settable r1 \"onkeydown\" r51\ncall r0 2 1");
    s.Line("newtable r53 0 0\nsettable r53 \"onmouseover\" r54\nsettable r53 \"onmousedown\" r52");
    s.Line("setglobal r53 \"buttonevents\"");
    s.Line("newtable r53 0 0\nsettable r53 \"onmousedown\" r52\nloadbool r55 1 0\nsettable r53 \"pixelexact\" r55");
    s.Line("setglobal r53 \"exactevents\"");
    s.Case("mkbutton", "makebutton", {1, 0, 60, 40, 20, 20, "@buttonevents"});
    s.Case("mkedgebutton", "makebutton", {4, 0, 0, 25, 10, 10, "@buttonevents"});
    if (m.layers) {
        s.Case("layerbutton", "makebutton", {2, 1, 1, "@buttonevents"});
        s.Case("exactbutton", "makebutton", {3, 1, 2, "@exactevents"});
    }
    s.Case("pointer", "movepointer", {pointer.x, pointer.y});
    s.Case("pointerx", "mousex", {});
    s.Case("pointery", "mousey", {});
    // A pointer centred: its middle on the display's middle (the adapter makes every
    // pointer 48 x 48).
    s.Case("ptrbrush", "createbrush", {2, 16, 16, RED});
    s.Case("ptrmake", "createpointer", {1, 3, 2, 8, 8});
    s.Case("ptrset", "setpointer", {1});
    s.Case("centre", "movepointer", {-100000, -100000});
    s.Line("getglobal r0 \"debugprint\"\nloadk r1 \"ready\"\ncall r0 2 1");
    s.Line("again:\ngetglobal r0 \"waitevent\"\ncall r0 1 1\njmp again");
    return s;
}

std::vector<std::string> ReadLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::string> Words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Lines alike but for numbers `slack` apart (the scaler's rounding at a scale that is
// no whole ratio).
bool Alike(const std::string &got, const std::string &want, int slack)
{
    std::vector<std::string> g = Words(got), w = Words(want);
    if (g.size() != w.size()) return false;
    for (size_t i = 0; i < g.size(); i++) {
        if (g[i] == w[i]) continue;
        char *end1 = nullptr, *end2 = nullptr;
        long a = std::strtol(g[i].c_str(), &end1, 10), b = std::strtol(w[i].c_str(), &end2, 10);
        if (*end1 || *end2 || std::labs(a - b) > slack) return false;
    }
    return true;
}

}  // namespace

// Every mode clicks, moves, right-clicks, turns the wheel and types at the window pixels
// that show the same display pixels; the handlers must read what the plain display (with
// layers: the display with layers on) reads, and MovePointer must hand the window the
// pixel that shows the display pixel it was given.
TEST(InputModesExe, ScriptsReadInputInDisplayUnitsInEveryMode)
{
    for (const Mode &m : Modes()) {
        SCOPED_TRACE(m.name);
        lvScratchDir dir;
        auto window = [&](Point p) {
            return std::to_string(m.left + (int)(p.x * m.scaleX)) + " " + std::to_string(m.top + (int)(p.y * m.scaleY));
        };
        std::string input = "waitidle;";
        std::vector<std::string> want;
        bool spriteShown = !m.layers && !m.doubleBuffer;
        auto line = [&](const char *action, Point p, int left) {
            char b[160];
            std::string layer = !m.layers                         ? "Nil"
                                : Inside(p, 100, 70, 20, 20)       ? "1"
                                : Inside(p, 120, 10, 21, 21)       ? "2"
                                                                   : "0";
            std::string onSprite = spriteShown ? (Inside(p, 20, 80, 10, 8) ? "1" : "0") : "Nil";
            std::string onLayer = m.layers ? (Inside(p, 100, 70, 20, 20) ? "1" : "0") : "Nil";
            std::snprintf(b, sizeof b, "%s %d %d %d %d %d %s %s %s", action, p.x, p.y, p.x, p.y, left, layer.c_str(),
                          onSprite.c_str(), onLayer.c_str());
            want.push_back(b);
        };
        auto click = [&](Point p, const char *buttonLine) {
            input += "down " + window(p) + ";wait 50;up " + window(p) + ";wait 50;";
            line("OnMouseDown", p, 1);
            if (buttonLine) want.push_back(buttonLine);
            line("OnMouseUp", p, 0);
        };
        input += "move " + window(bare) + ";wait 50;";
        line("OnMouseMove", bare, 0);
        click(bare, nullptr);
        input += "move " + window(button) + ";wait 50;";
        line("OnMouseMove", button, 0);
        want.push_back("button OnMouseOver 1 70 50");
        click(button, "button OnMouseDown 1 70 50");
        click(layerBox, m.layers ? "button OnMouseDown 2 110 80" : nullptr);
        click(circle, m.layers ? "button OnMouseDown 3 130 20" : nullptr);
        click(circleCorner, nullptr);
        click(sprite, nullptr);
        if (m.left > 0) {
            // The window pixel left of the picture, in the letterbox bar: no display pixel,
            // and not button 4 at the display's left edge.
            std::string bar = std::to_string(m.left - 1) + " " + std::to_string(m.top + (int)(30 * m.scaleY));
            input += "down " + bar + ";wait 50;up " + bar + ";wait 50;";
            line("OnMouseDown", {-1, 30}, 1);
            line("OnMouseUp", {-1, 30}, 0);
        }
        if (m.top > 0) {
            // The window pixel above the picture, in the bar: no display pixel either.
            std::string bar = std::to_string(m.left + (int)(30 * m.scaleX)) + " " + std::to_string(m.top - 1);
            input += "down " + bar + ";wait 50;up " + bar + ";wait 50;";
            line("OnMouseDown", {30, -1}, 1);
            line("OnMouseUp", {30, -1}, 0);
        }
        input += "rdown " + window(right) + ";wait 50;rup " + window(right) + ";wait 50;";
        line("OnRightMouseDown", right, 0);
        input += "wheel -1;wait 50;wheel 1;wait 50;";
        line("OnWheelDown", right, 0);
        line("OnWheelUp", right, 0);
        input += "press a;wait 50;release a;wait 50;ctrlc";
        want.push_back("OnKeyDown a 1");
        setenv("LVT_ADAPTER_INPUT", input.c_str(), 1);
        setenv("LVT_ADAPTER_LOG", dir.File("adapter.log").c_str(), 1);
        int exitCode = -1;
        std::string all;
        std::map<std::string, std::string> keyed =
            RunAppletScript(dir, Script(m), "", &exitCode, &all, "-REQUIREPLUGINS '" LV_TESTPLUGIN_DIR "/testadapter'");
        unsetenv("LVT_ADAPTER_INPUT");
        unsetenv("LVT_ADAPTER_LOG");
        EXPECT_EQ(exitCode, 0) << all;
        // The mode is in force: else the run below is the plain display's again.
        for (size_t i = 0; i < m.setup.size(); i++) EXPECT_EQ(keyed["setup" + std::to_string(i)], "0 Nil") << all;
        for (const char *k : {"size", "mkbutton", "mkedgebutton", "pointer"}) EXPECT_EQ(keyed[k], "0 Nil") << k << "\n" << all;
        if (m.layers) {
            EXPECT_EQ(keyed["exactbutton"], "0 Nil") << all;
        }
        // Read back where it was put, and the window pixel it went to shows that display
        // pixel.
        EXPECT_EQ(keyed["pointerx"], "0 50") << all;
        EXPECT_EQ(keyed["pointery"], "0 36") << all;
        std::vector<std::string> moves;
        for (const std::string &l : ReadLines(dir.File("adapter.log")))
            if (l.rfind("MovePointer", 0) == 0) moves.push_back(l);
        ASSERT_EQ(moves.size(), 2u) << all;
        auto shows = [&](const std::string &move) {
            std::vector<std::string> w = Words(move);
            if (w.size() != 3) return std::string("?");
            return std::to_string((int)std::floor((std::stoi(w[1]) - m.left) / m.scaleX)) + " " +
                   std::to_string((int)std::floor((std::stoi(w[2]) - m.top) / m.scaleY));
        };
        EXPECT_EQ(shows(moves[0]), "50 36") << moves[0];
        EXPECT_EQ(shows(moves[1]), std::to_string((m.width - 48) / 2) + " " + std::to_string((m.height - 48) / 2))
            << moves[1];
        for (const char *k : {"ptrmake", "ptrset", "centre"}) EXPECT_EQ(keyed[k], "0 Nil") << k << "\n" << all;
        // The handlers' lines, after "ready".
        std::vector<std::string> got;
        {
            std::istringstream in(all);
            bool ready = false;
            for (std::string l; std::getline(in, l);) {
                if (ready && !l.empty()) got.push_back(l);
                ready = ready || l == "ready";
            }
        }
        // Each line the plain display reads, and what this mode read in its place.
        std::string wrong;
        for (size_t i = 0; i < std::max(got.size(), want.size()); i++) {
            std::string g = i < got.size() ? got[i] : "(nothing)", w = i < want.size() ? want[i] : "(nothing)";
            if (!Alike(g, w, m.slack)) wrong += "  read \"" + g + "\" where \"" + w + "\"\n";
        }
        EXPECT_EQ(wrong, "") << m.name << "\n" << all;
    }
}
