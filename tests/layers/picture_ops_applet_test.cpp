// picture_ops_applet_test.cpp - pictures with transparency (a mask, an alpha channel, a
// transparent pen, an anim frame, a text object, a BGPic part) changed by the commands an
// author combines (turned, flipped, tinted, copied, saved and loaded again, made a BGPic
// and back, a sprite, drawn through an effect) and drawn in each mode: each cell shows the
// source's picture moved as the command moves it, its hidden pixels showing the
// background, and each mode (layers, a selected brush or BGPic, a clip region, a
// layer-scaled display) shows what the plain display shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/images/images_applet.h"
#include "tests/layers/applet_snapshot.h"

namespace {

const unsigned BG = 0x204060, RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, WHITE = 0xFFFFFF,
               KEY = 0xFF00FF;
const int W = 480, H = 720, CELLW = 40, CELLH = 32, COLUMNS = 12, SW = 8, SH = 6;
// A cell clipped keeps its left columns.
const int CLIPWIDTH = 5;
const int BRUSH = 3, ANIM = 4, TEXTOBJECT = 8, MASK = 28, ALPHACHANNEL = 30, CROSSFADE = 115;

// The source picture, 8 x 6: red, green and blue areas; the right columns and two pixels
// at the top left hidden; the alpha source's middle columns half seen.
bool Hidden(int x, int y) { return x >= 6 || (x == 0 && y < 2); }
unsigned SourceColour(int x, int y) { return y >= 4 ? BLUE : x < 3 ? RED : GREEN; }
int SourceAlpha(bool half, int x, int y)
{
    if (Hidden(x, y)) return 0;
    return half && x >= 3 ? 128 : 255;
}

unsigned Blend(unsigned c, unsigned under, int a)
{
    unsigned out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int f = (c >> shift) & 255, b = (under >> shift) & 255;
        out |= (unsigned)((f * a + b * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

bool Near(unsigned a, unsigned b, int by)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs((int)((a >> shift) & 255) - (int)((b >> shift) & 255)) > by) return false;
    return true;
}

// The anim is cut from the masked brush, the BGPics made from the alpha and the pen
// ones; the opaque sources have no transparency at all (the solid pens show pen 0,
// black, where the others hide).
enum Source { SMASK, SALPHA, SPEN, SANIM, STEXT, SBGPART, SBGPENS, SOPAQUE, SSOLIDPEN };
const char *const sourceNames[] = {"mask", "alpha", "pen", "anim", "text", "bgpart", "bgpens", "opaque", "solidpen"};
bool Pens(Source s) { return s == SPEN || s == SBGPENS || s == SSOLIDPEN; }
bool HalfSeen(Source s) { return s == SALPHA || s == SBGPART; }

// How an op moves the source's pixel: the source pixel shown at x, y of the result (or
// none), and a colour change.
struct Op {
    const char *name;
    int width, height;  // of the result, 0: the source's
    std::function<bool(int, int, int *, int *)> from;
    bool tint = false;     // visible pixels painted white
    bool opaque2 = false;  // the two left columns made opaque
    bool opaque = false;   // every pixel of the result opaque
    bool under = false;    // the source drawn over opaque white
};

bool Same(int x, int y, int *sx, int *sy) { return *sx = x, *sy = y, x >= 0 && y >= 0 && x < SW && y < SH; }

const std::vector<Op> &Ops()
{
    static const std::vector<Op> ops = {
        {"none", 0, 0, Same},
        {"copy", 0, 0, Same},
        {"link", 0, 0, Same},
        {"flipx", 0, 0, [](int x, int y, int *sx, int *sy) { return Same(SW - 1 - x, y, sx, sy); }},
        {"flipy", 0, 0, [](int x, int y, int *sx, int *sy) { return Same(x, SH - 1 - y, sx, sy); }},
        {"scale", 16, 12, [](int x, int y, int *sx, int *sy) { return Same(x / 2, y / 2, sx, sy); }},
        {"rotate", 0, 0, [](int x, int y, int *sx, int *sy) { return Same(SW - 1 - x, SH - 1 - y, sx, sy); }},
        // A quarter turn counter-clockwise: the right column becomes the top row.
        {"quarter", SH, SW, [](int x, int y, int *sx, int *sy) { return Same(SW - 1 - y, x, sx, sy); }},
        {"tint", 0, 0, Same, true},
        {"modulate", 0, 0, Same},
        {"mix", 0, 0, Same, true},
        {"mixinto", 0, 0, Same, false, false, true, true},
        {"invert", 0, 0, Same},
        {"gray", 0, 0, Same},
        {"turn", 0, 0, Same},
        {"bgpic", 0, 0, Same},
        {"png", 0, 0, Same},
        {"bmp", 0, 0, Same},
        {"alphaint", 0, 0, Same, false, true},
        {"fx", 0, 0, Same},
        {"faded", 0, 0, Same},
        {"tags", 16, 12, [](int x, int y, int *sx, int *sy) { return Same(x / 2, y / 2, sx, sy); }},
        {"part", 5, 4, [](int x, int y, int *sx, int *sy) { return Same(x + 1, y + 1, sx, sy); }},
        {"sprite", 0, 0, Same},
        {"direct", 0, 0, Same},
    };
    return ops;
}

struct Cell {
    Source source;
    const Op *op;
    int id, x, y;
    std::string key;
};

// The cells each source takes: the anim, text and BGPic part are also drawn by their own
// commands; the alpha intensity applies to an alpha channel only.
std::vector<Cell> Cells()
{
    std::vector<Cell> cells;
    int n = 0;
    for (int s = SMASK; s <= SSOLIDPEN; s++)
        for (const Op &op : Ops()) {
            std::string name = op.name;
            if (name == "direct" && s < SANIM) continue;
            if (name == "alphaint" && s != SALPHA) continue;
            if (name == "direct" && s > SBGPENS) continue;
            cells.push_back({(Source)s, &op, 200 + n, (n % COLUMNS) * CELLW + 4, (n / COLUMNS) * CELLH + 4,
                             std::string(sourceNames[s]) + "_" + op.name});
            n++;
        }
    return cells;
}

lvAppletArg SourceTable(Source s)
{
    std::vector<lvAppletArg> items;
    for (int y = 0; y < SH; y++)
        for (int x = 0; x < SW; x++) {
            int a = s == SOPAQUE ? 255 : SourceAlpha(s == SALPHA, x, y);
            if (s == SPEN || s == SSOLIDPEN) items.push_back(a ? (SourceColour(x, y) == RED ? 1 : SourceColour(x, y) == GREEN ? 2 : 3) : 0);
            else items.push_back((unsigned)a << 24 | SourceColour(x, y));
        }
    return List(items);
}

// Brush id whose left `seen` columns are seen and the rest hidden: a shape region's picture.
void MakeShapeBrush(lvAppletScript &s, int id, int seen, int width, int height)
{
    s.Case("shape", "createbrush", {id, width, height, WHITE});
    s.Case("shapesel", "selectbrush", {id});
    s.Case("shapebox", "box", {seen, 0, width - seen, height, KEY});
    s.Case("shapeend", "endselect", {});
    s.Case("shapekey", "setbrushtransparency", {id, KEY});
}

// Runs the applet: its lines, and whether it ended well (*all: its whole output).
bool RunApplet(const lvScratchDir &dir, const lvAppletScript &s, std::map<std::string, std::string> *lines,
               std::string *all)
{
    int exitCode = -1;
    *lines = RunAppletScript(dir, s, "", &exitCode, all);
    return exitCode == 0;
}

// The sources as brushes 1 (mask), 2 (alpha), 3 (pens), anim 4 cut from brush 1, text
// object 5, BGPic 6 made from brush 1; brush 9 opaque white to mix in.
void MakeSources(lvAppletScript &s)
{
    s.Case("fill", "setfillstyle", {1});
    s.Case("palette", "createpalette", {1, List({0u, RED, GREEN, BLUE, 0u, 0u, 0u, 0u})});
    s.Case("src1", "rgbarraytobrush", {1, SourceTable(SMASK), SW, SH, MASK});
    s.Case("src2", "rgbarraytobrush", {2, SourceTable(SALPHA), SW, SH, ALPHACHANNEL});
    s.Case("src3", "penarraytobrush", {3, SourceTable(SPEN), SW, SH, Fields({{"palette", 1}, {"transparentpen", 0}})});
    s.Case("src7", "rgbarraytobrush", {7, SourceTable(SOPAQUE), SW, SH});
    s.Case("src8", "penarraytobrush", {8, SourceTable(SSOLIDPEN), SW, SH, Fields({{"palette", 1}})});
    s.Case("src4", "createanim", {4, 1, SW, SH, 1, 1});
    s.Case("srcfont", "setfontcolor", {GREEN});
    s.Case("src5", "createtextobject", {5, Str("Ab")});
    s.Case("src6", "brushtobgpic", {2, 6});
    s.Case("src10", "brushtobgpic", {3, 10});
    s.Case("src9", "createbrush", {9, SW, SH, WHITE});
    MakeShapeBrush(s, 90, CLIPWIDTH, 2 * CLIPWIDTH + 2, CELLH - 4);
}

int SourceBrush(Source s) { return s == SOPAQUE ? 7 : s == SSOLIDPEN ? 8 : 1 + (int)s; }

// Brush c.id made from the cell's source by its op (the draw-only ops take it as it is).
void MakeCell(lvAppletScript &s, const Cell &c)
{
    std::string k = c.key, op = c.op->name;
    int id = c.id;
    if (c.source == SANIM) s.Case(k + "_src", "getbrushlink", {id, ANIM, 4, 1});
    else if (c.source == STEXT) s.Case(k + "_src", "converttobrush", {TEXTOBJECT, 5, id});
    else if (c.source == SBGPART) s.Case(k + "_src", "bgpictobrush", {6, id});
    else if (c.source == SBGPENS) s.Case(k + "_src", "bgpictobrush", {10, id});
    else if (op == "link") s.Case(k + "_src", "getbrushlink", {id, BRUSH, SourceBrush(c.source)});
    else s.Case(k + "_src", "copybrush", {SourceBrush(c.source), id});
    if (op == "mixinto") {
        s.Case(k + "_op", "copybrush", {9, id + 1000});
        s.Case(k + "_op2", "mixbrush", {id + 1000, id, 255});
        s.Case(k + "_op3", "copybrush", {id + 1000, id});
    } else if (op == "copy") {
        s.Case(k + "_op", "copybrush", {id, id + 1000});
        s.Case(k + "_op2", "freebrush", {id});
        s.Case(k + "_op3", "copybrush", {id + 1000, id});
    } else if (op == "flipx") s.Case(k + "_op", "flipbrush", {id, 1});
    else if (op == "flipy") s.Case(k + "_op", "flipbrush", {id, 0});
    else if (op == "scale") s.Case(k + "_op", "scalebrush", {id, 16, 12});
    else if (op == "rotate") s.Case(k + "_op", "rotatebrush", {id, 180});
    else if (op == "quarter") s.Case(k + "_op", "rotatebrush", {id, 90});
    else if (op == "tint") s.Case(k + "_op", "tintbrush", {id, WHITE, 255});
    else if (op == "modulate") s.Case(k + "_op", "modulatebrush", {id, 1, 1, 1});
    else if (op == "mix") s.Case(k + "_op", "mixbrush", {id, 9, 255});
    else if (op == "turn") s.Case(k + "_op", "rotatebrush", {id, 30});
    else if (op == "invert") s.Case(k + "_op", "invertbrush", {id});
    else if (op == "gray") s.Case(k + "_op", "brushtogray", {id});
    else if (op == "bgpic") {
        s.Case(k + "_op", "brushtobgpic", {id, id});
        s.Case(k + "_op2", "freebrush", {id});
        s.Case(k + "_op3", "bgpictobrush", {id, id});
    } else if (op == "png" || op == "bmp") {
        // A PNG keeps an alpha channel and a transparent pen; a mask is written in the
        // fill colour, which loading takes back as the transparent colour. A BMP keeps
        // pens but no transparent pen: it is named again when loading.
        bool png = op == "png", pens = Pens(c.source);
        bool alpha = HalfSeen(c.source) || c.source == STEXT;
        std::string file = k + (png ? ".png" : ".bmp");
        s.Case(k + "_op", "savebrush", {id, Str(file), Fields({{"format", png ? 1 : 0}, {"fillcolor", KEY}})});
        lvAppletArg load = Fields({{"transparency", KEY}});
        if (Pens(c.source) && c.source != SSOLIDPEN) load = png ? Fields({{"loadpalette", 1}, {"loadtransparency", 1}})
                                         : Fields({{"loadpalette", 1}, {"transparentpen", 0}});
        else if (pens) load = Fields({{"loadpalette", 1}});
        else if (alpha && png) load = Fields({{"loadalpha", 1}});
        s.Case(k + "_op2", "loadbrush", {id, Str(file), load});
    } else if (op == "alphaint") {
        s.Case(k + "_op", "selectalphachannel", {id});
        s.Case(k + "_op2", "setalphaintensity", {255});
        s.Case(k + "_op3", "box", {0, 0, 2, SH, WHITE});
        s.Case(k + "_op4", "endselect", {});
    }
}

enum Mode {
    PLAIN, LAYERS, SELBRUSH, SELBGPIC, CLIP, CLIPLAYERS, CLIPSELBRUSH, LAYERSCALE, CLIPSCALE,
    SHAPE, SHAPELAYERS, SHAPESELBRUSH, SCALESELBRUSH, SELALPHA, COMBO, MODES
};
const struct {
    Mode mode;
    const char *name;
} modes[] = {{PLAIN, "plain"},           {LAYERS, "layers"},         {SELBRUSH, "selbrush"},
             {SELBGPIC, "selbgpic"},     {CLIP, "clip"},             {CLIPLAYERS, "cliplayers"},
             {CLIPSELBRUSH, "clipselbrush"}, {LAYERSCALE, "layerscale"}, {CLIPSCALE, "clipscale"},
             {SHAPE, "shape"},           {SHAPELAYERS, "shapelayers"}, {SHAPESELBRUSH, "shapeselbrush"},
             {SCALESELBRUSH, "scaleselbrush"}, {SELALPHA, "selalpha"}, {COMBO, "combo"}};
// Into a brush: the display's layer scale or the target's own alpha channel change
// nothing of the picture.
bool IntoBrush(Mode m) { return m == SELBRUSH || m == CLIPSELBRUSH || m == SHAPESELBRUSH || m == SCALESELBRUSH || m == SELALPHA; }
bool LayersOn(Mode m) { return m == LAYERS || m == CLIPLAYERS || m == LAYERSCALE || m == CLIPSCALE || m == SHAPELAYERS; }
// Combo: into a clear brush whose alpha channel takes what is drawn, then that brush
// drawn over the display, which shows what drawing there at once shows.
bool Selected(Mode m) { return IntoBrush(m) || m == SELBGPIC || m == COMBO; }
// A shape region is the seen pixels of a brush whose columns from the clip width on are
// hidden: it clips as the box does, through a mask merged into each picture's own.
bool Shaped(Mode m) { return m == SHAPE || m == SHAPELAYERS || m == SHAPESELBRUSH; }
bool Clipped(Mode m) { return m == CLIP || m == CLIPLAYERS || m == CLIPSELBRUSH || m == CLIPSCALE || Shaped(m); }
bool Scaled(Mode m) { return m == LAYERSCALE || m == CLIPSCALE; }
bool ScaledDisplay(Mode m) { return Scaled(m) || m == SCALESELBRUSH; }

// Sprites show on the display only, with layers off; an effect draws on the display or
// the very picture selected, and refuses another selection.
bool Drawn(Mode m, const Cell &c)
{
    std::string op = c.op->name;
    if (op == "sprite") return !LayersOn(m) && !Selected(m);
    return op != "fx" || !Selected(m);
}
// Transparency is a layer's style, which a palette picture takes; drawn straight into a
// picture, pens have no opacity to scale.
bool PensFaded(const Cell &c) { return Pens(c.source) && std::string(c.op->name) == "faded"; }
std::string ExpectedLine(Mode m, const Cell &c, const std::string &plain)
{
    if (PensFaded(c) && LayersOn(m)) return "0 Nil";
    if (Drawn(m, c)) return plain;
    if (std::string(c.op->name) == "sprite" && LayersOn(m)) return "1162 Nil";
    return m == SELBGPIC ? "1056 Nil" : "1082 Nil";
}

void DrawCell(lvAppletScript &s, Mode m, const Cell &c)
{
    std::string k = c.key, op = c.op->name;
    if (Clipped(m)) {
        if (Shaped(m)) s.Case(k + "_clipmk", "createclipregion", {c.id, "#SHAPE", 90, c.x, c.y});
        else s.Case(k + "_clipmk", "createclipregion", {c.id, "#BOX", c.x, c.y, CLIPWIDTH, CELLH - 4});
        s.Case(k + "_clip", "setclipregion", {c.id});
    }
    if (op == "fx") s.Case(k, "displaybrushfx", {c.id, c.x, c.y, Fields({{"type", CROSSFADE}, {"speed", 50}})});
    else if (op == "sprite") {
        s.Case(k + "_mk", "createsprite", {c.id, BRUSH, c.id});
        s.Case(k, "displaysprite", {c.id, c.x, c.y});
    } else if (op == "tags") s.Case(k, "displaybrush", {c.id, c.x, c.y, Fields({{"scalex", 2}, {"scaley", 2}})});
    else if (op == "faded") s.Case(k, "displaybrush", {c.id, c.x, c.y, Fields({{"transparency", 128}})});
    else if (op == "part") s.Case(k, "displaybrushpart", {c.id, 1, 1, c.x, c.y, 5, 4});
    else if (op == "direct" && c.source == SANIM) s.Case(k, "displayanimframe", {4, c.x, c.y, 1});
    else if (op == "direct" && c.source == STEXT) s.Case(k, "displaytextobject", {5, c.x, c.y});
    else if (op == "direct") s.Case(k, "displaybgpicpart", {c.source == SBGPENS ? 10 : 6, 0, 0, SW, SH, c.x, c.y});
    else s.Case(k, "displaybrush", {c.id, c.x, c.y});
    if (Clipped(m)) s.Case(k + "_unclip", "setclipregion", {-1});
}

lvAppletScript Script(Mode m)
{
    lvAppletScript s;
    s.Case("size", "changedisplaysize", {W, H});
    s.Case("novwait", "disablevwait", {});
    MakeSources(s);
    s.Case("bg", "createbgpic", {2, W, H, BG});
    s.Case("bgshow", "displaybgpic", {2});
    if (LayersOn(m) && !Scaled(m)) s.Case("mode", "enablelayers", {});
    if (ScaledDisplay(m))
        s.Case("mode", "setdisplayattributes", {Fields({{"scalemode", 2}, {"scalewidth", 2 * W}, {"scaleheight", 2 * H}})});
    std::vector<Cell> cells = Cells();
    for (const Cell &c : cells) MakeCell(s, c);
    if (m == COMBO) {
        s.Case("target", "createbrush", {77, W, H, BG, Fields({{"alphachannel", 1}, {"clear", 1}})});
        s.Case("sel", "selectbrush", {77, 1});
    } else if (m == SELALPHA) {
        s.Case("target", "createbrush", {77, W, H, BG, Fields({{"alphachannel", 1}})});
        s.Case("sel", "selectbrush", {77});
    } else if (IntoBrush(m)) {
        s.Case("target", "createbrush", {77, W, H, BG});
        s.Case("sel", "selectbrush", {77});
    } else if (m == SELBGPIC) {
        s.Case("target", "createbgpic", {77, W, H, BG});
        s.Case("sel", "selectbgpic", {77, 0});
    }
    for (const Cell &c : cells) DrawCell(s, m, c);
    auto snap = [&](const std::string &name) {
        if (IntoBrush(m)) s.Case(name, "savebrush", {77, Str(name + ".bmp")});
        else if (m == SELBGPIC) {
            s.Case(name + "_exp", "bgpictobrush", {77, 78});
            s.Case(name, "savebrush", {78, Str(name + ".bmp")});
        } else s.Case(name, "savesnapshot", {Str(name + ".bmp"), 1, 0});
    };
    if (Selected(m)) s.Case("selend", "endselect", {});
    if (m == COMBO) s.Case("show", "displaybrush", {77, 0, 0});
    snap("drawn");
    // What is drawn stays as drawn when the brushes change afterwards: a layer keeps its
    // own copy of the brush it shows.
    for (const Cell &c : cells) {
        std::string op = c.op->name;
        if (op != "direct" && op != "sprite") s.Case(c.key + "_later", "flipbrush", {c.id, 1});
    }
    snap("later");
    // The shown BGPic as a brush: its layers are no part of it.
    if (LayersOn(m) && !ScaledDisplay(m)) {
        s.Case("bgbrush_exp", "bgpictobrush", {2, 79});
        s.Case("bgbrush", "savebrush", {79, Str("bgbrush.bmp")});
    }
    return s;
}

struct OpsRun {
    lvScratchDir dir;
    std::map<std::string, std::string> lines;
    std::string all;
    Snapshot drawn, later, bgbrush;
    void Go(Mode m)
    {
        int exitCode = -1;
        lines = RunAppletScript(dir, Script(m), "", &exitCode, &all);
        EXPECT_EQ(exitCode, 0) << all;
        EXPECT_TRUE(drawn.Load(dir.File("drawn.bmp"))) << all;
        EXPECT_TRUE(later.Load(dir.File("later.bmp"))) << all;
        if (LayersOn(m) && !ScaledDisplay(m)) {
            EXPECT_TRUE(bgbrush.Load(dir.File("bgbrush.bmp"))) << all;
        }
    }
};

// The colour the plain display should show at x, y of a cell (its place), or false where
// the cell's source has no model of its own (the text's glyphs).
bool Model(const Cell &c, int x, int y, unsigned *colour)
{
    *colour = BG;
    const Op &op = *c.op;
    std::string name = op.name;
    // The glyphs have no model here, a turned picture's pixels neither; mixed into pens,
    // white takes the nearest pen.
    if (c.source == STEXT || name == "turn" || (Pens(c.source) && name == "mix"))
        return false;
    int sx, sy;
    int w = op.width ? op.width : SW, h = op.height ? op.height : SH;
    if (x < 0 || y < 0 || x >= w || y >= h || !op.from(x, y, &sx, &sy)) return true;
    int a = SourceAlpha(HalfSeen(c.source), sx, sy);
    unsigned col = SourceColour(sx, sy);
    if (c.source == SOPAQUE) a = 255;
    if (c.source == SSOLIDPEN) col = a ? col : 0u, a = 255;
    // A BMP has no alpha: what was seen at all is written whole.
    if (name == "bmp" && a) a = 255;
    if (op.tint) col = WHITE;
    if (name == "invert") col ^= 0xFFFFFF;
    // Grey has no model of its own here: what is hidden stays hidden.
    if (name == "gray" && a) return false;
    // Mixed in whole, white covers a picture's alpha channel too; a mask stays.
    if (name == "mix" && HalfSeen(c.source)) a = 255;
    if (op.under) col = Blend(col, WHITE, a), a = 255;
    if (op.opaque2 && sx < 2) a = 255;
    // Drawn half transparent: seen at half its own opacity.
    if (name == "faded") a = a * 127 / 255;
    *colour = Blend(col, BG, a);
    return true;
}

TEST(PictureOpsApplet, TransparencyOutlivesEachCommandInEveryMode)
{
    OpsRun runs[MODES];
    for (const auto &m : modes) runs[m.mode].Go(m.mode);
    OpsRun &plain = runs[PLAIN];
    std::vector<Cell> cells = Cells();
    ASSERT_LE((cells.back().y + CELLH) , H) << "the cells overrun the display";
    for (const Cell &c : cells) {
        for (const char *step : {"_src", "_op", "_op2", "_op3", "_op4", "", "_later"})
            if (plain.lines.count(c.key + step)) {
                EXPECT_EQ(plain.lines[c.key + step], PensFaded(c) && !*step ? "1645 Nil" : "0 Nil") << c.key << step;
            }
        // The plain display against the model, the text against its own unchanged cell.
        int bad = 0;
        std::string first;
        for (int y = -2; y < CELLH - 4 && plain.drawn.width; y++)
            for (int x = -2; x < CELLW - 4; x++) {
                unsigned want;
                std::string op = c.op->name;
                if (PensFaded(c)) want = BG;
                else if (!Model(c, x, y, &want)) {
                    if (op == "turn") {
                        // A turned picture gains transparent corners; pens without a
                        // transparent one take pen 0.
                        if (x || y) continue;
                        want = c.source == SSOLIDPEN ? 0u : BG;
                    } else {
                        // The glyphs' own size is not the model's: only the ops that keep
                        // every pixel in its place are compared with the unchanged text.
                        if (c.source != STEXT || c.op->tint || c.op->under || c.op->width || op == "flipx" ||
                            op == "flipy" || op == "rotate" || op == "invert" || op == "gray" || op == "faded")
                            continue;
                        const Cell &base = *std::find_if(cells.begin(), cells.end(), [&](const Cell &o) {
                            return o.source == c.source && std::string(o.op->name) == "none";
                        });
                        want = plain.drawn.Pixel(base.x + x, base.y + y);
                    }
                }
                unsigned got = plain.drawn.Pixel(c.x + x, c.y + y);
                if (!Near(got, want, 2) && !bad++) {
                    char b[96];
                    std::snprintf(b, sizeof b, "first at %d,%d: %06X where %06X", x, y, got, want);
                    first = b;
                }
            }
        EXPECT_EQ(bad, 0) << c.key << ": " << first;
    }
    for (const auto &m : modes) {
        if (m.mode == PLAIN) continue;
        OpsRun &r = runs[m.mode];
        for (const Cell &c : cells) {
            EXPECT_EQ(r.lines[c.key], ExpectedLine(m.mode, c, plain.lines[c.key])) << m.name << " " << c.key;
            EXPECT_EQ(r.lines[c.key + "_later"], plain.lines[c.key + "_later"]) << m.name << " " << c.key;
            for (const char *step : {"_clipmk", "_clip", "_unclip"})
                if (r.lines.count(c.key + step)) {
                    EXPECT_EQ(r.lines[c.key + step], "0 Nil") << m.name << " " << c.key << step;
                }
        }
        if (!r.drawn.width) continue;
        if (LayersOn(m.mode) && !ScaledDisplay(m.mode)) {
            EXPECT_EQ(r.lines["bgbrush"], "0 Nil") << m.name;
            const Snapshot &bg = r.bgbrush;
            int bad = 0;
            for (int y = 0; bg.width == W && bg.height == H && y < H; y++)
                for (int x = 0; x < W; x++) bad += bg.Pixel(x, y) != BG;
            EXPECT_EQ(bg.width, W) << m.name;
            EXPECT_EQ(bad, 0) << m.name << ": the BGPic as a brush holds its layers";
        }
        for (const Snapshot *got : {&r.drawn, &r.later}) {
            int scale = Scaled(m.mode) ? 2 : 1;
            EXPECT_EQ(got->width, W * scale) << m.name;
            EXPECT_EQ(got->height, H * scale) << m.name;
            if (got->width != W * scale || got->height != H * scale) continue;
            std::map<std::string, std::string> bad;
            for (const Cell &c : cells)
                for (int y = -2; y < CELLH - 4; y++)
                    for (int x = -2; x < CELLW - 4; x++) {
                        unsigned want = plain.drawn.Pixel(c.x + x, c.y + y);
                        if (PensFaded(c) && LayersOn(m.mode)) Model(c, x, y, &want);
                        // A layer keeps the region it was drawn through scaled with it, from
                        // its anchor (the cell's corner).
                        int clipWidth = LayersOn(m.mode) && std::string(c.op->name) == "tags" ? 2 * CLIPWIDTH : CLIPWIDTH;
                        if (!Drawn(m.mode, c) || (Clipped(m.mode) && (x < 0 || y < 0 || x >= clipWidth))) want = BG;
                        // Scaled, the cell's middle pixels are compared.
                        unsigned g = got->Pixel((c.x + x) * scale + scale / 2, (c.y + y) * scale + scale / 2);
                        if (!Near(g, want, scale == 1 ? 2 : 40) && !bad.count(c.key)) {
                            char b[96];
                            std::snprintf(b, sizeof b, "first at %d,%d: %06X where %06X", x, y, g, want);
                            bad[c.key] = b;
                        }
                    }
            for (auto &[key, first] : bad)
                ADD_FAILURE() << m.name << (got == &r.later ? " (brush changed later) " : " ") << key << ": " << first;
        }
    }
}

}  // namespace

namespace {

// A BMP keeps a picture's pens but not its transparent one: the pen named when loading
// is the picture's transparent pen, for a brush and a BGPic alike, and it replaces the
// one a PNG carries.
TEST(PictureOpsApplet, APenNamedWhenLoadingIsTheTransparentOne)
{
    const int BGPIC = 1, ATTRTRANSPARENTPEN = 105;
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("palette", "createpalette", {1, List({0u, RED, GREEN, BLUE})});
    s.Case("pens", "penarraytobrush", {1, List({0, 1, 2, 3}), 4, 1, Fields({{"palette", 1}, {"transparentpen", 0}})});
    s.Case("bmp", "savebrush", {1, Str("p.bmp")});
    s.Case("png", "savebrush", {1, Str("p.png"), Fields({{"format", 1}})});
    const struct {
        const char *key, *file;
        lvAppletArg pen;  // nil: none named
        bool fileTransparency;
        const char *expected;
    } rows[] = {
        {"bmp_none", "p.bmp", lvAppletArg(), false, "0 -1"},
        {"bmp_0", "p.bmp", 0, false, "0 0"},
        {"bmp_2", "p.bmp", 2, false, "0 2"},
        {"png_file", "p.png", lvAppletArg(), true, "0 0"},
        {"png_3", "p.png", 3, true, "0 3"},
        {"png_nopen", "p.png", -1, true, "0 -1"},
    };
    int id = 10;
    for (const auto &r : rows) {
        std::vector<std::pair<std::string, lvAppletArg>> options = {{"loadpalette", 1}};
        if (r.fileTransparency) options.push_back({"loadtransparency", 1});
        if (r.pen.literal != "nil") options.push_back({"transparentpen", r.pen});
        std::string k = r.key;
        s.Case(k + "_lb", "loadbrush", {id, Str(r.file), Fields(options)});
        s.Case(k + "_b", "getattribute", {BRUSH, id, ATTRTRANSPARENTPEN});
        s.Case(k + "_lg", "loadbgpic", {id, Str(r.file), Fields(options)});
        s.Case(k + "_g", "getattribute", {BGPIC, id, ATTRTRANSPARENTPEN});
        id++;
    }
    s.Case("beyond", "loadbrush", {99, Str("p.bmp"), Fields({{"loadpalette", 1}, {"transparentpen", 256}})});
    std::map<std::string, std::string> lines;
    std::string all;
    ASSERT_TRUE(RunApplet(dir, s, &lines, &all)) << all;
    for (const char *key : {"palette", "pens", "bmp", "png"}) ASSERT_EQ(lines[key], "0 Nil") << key << "\n" << all;
    for (const auto &r : rows) {
        std::string k = r.key;
        EXPECT_EQ(lines[k + "_lb"], "0 Nil") << k;
        EXPECT_EQ(lines[k + "_lg"], "0 Nil") << k;
        EXPECT_EQ(lines[k + "_b"], r.expected) << k << ": the brush's transparent pen";
        EXPECT_EQ(lines[k + "_g"], r.expected) << k << ": the BGPic's transparent pen";
    }
    EXPECT_EQ(Code(lines["beyond"]), "1646") << lines["beyond"];
}

}  // namespace

namespace {

// A brush made from a layer is the layer's picture with its transparency: the hidden
// pixels of a masked, alpha or pen source stay hidden in the brush, which drawn again
// shows what the layer showed.
TEST(PictureOpsApplet, ABrushFromALayerKeepsItsTransparency)
{
    const int LAYER = 22, ATTRHASMASK = 16, ATTRHASALPHA = 17, ATTRTRANSPARENTPEN = 105;
    lvScratchDir dir;
    lvAppletScript s;
    MakeSources(s);
    s.Case("on", "enablelayers", {});
    const struct {
        const char *key, *command;
        std::vector<lvAppletArg> args;
        const char *mask, *alpha, *pen;  // the brush's attributes
        const char *hidden, *seen;       // ReadBrushPixel's transparency: mask bit, alpha, or 1 at the pen
    } rows[] = {
        {"mask", "displaybrush", {1, 0, 0}, "0 1", "0 0", "0 -1", " 0", " 1"},
        {"alpha", "displaybrush", {2, 0, 0}, "0 0", "0 1", "0 -1", " 0", " 255"},
        {"pen", "displaybrush", {3, 0, 0}, "0 0", "0 0", "0 0", " 1", " 0"},
        {"anim", "displayanimframe", {4, 0, 0, 1}, "0 1", "0 0", "0 -1", " 0", " 1"},
        {"bgpart", "displaybgpicpart", {6, 0, 0, SW, SH, 0, 0}, "0 0", "0 1", "0 -1", " 0", " 255"},
    };
    int layer = 1;
    for (const auto &r : rows) {
        std::string k = r.key;
        s.Case(k, r.command, r.args);
        s.Case(k + "_link", "getbrushlink", {100 + layer, LAYER, layer});
        s.Case(k + "_mask", "getattribute", {BRUSH, 100 + layer, ATTRHASMASK});
        s.Case(k + "_alpha", "getattribute", {BRUSH, 100 + layer, ATTRHASALPHA});
        s.Case(k + "_pen", "getattribute", {BRUSH, 100 + layer, ATTRTRANSPARENTPEN});
        // A hidden pixel and a seen one of the source.
        s.Case(k + "_hidden", "readbrushpixel", {100 + layer, 0, 0}, 2);
        s.Case(k + "_seen", "readbrushpixel", {100 + layer, 1, 0}, 2);
        layer++;
    }
    std::map<std::string, std::string> lines;
    std::string all;
    ASSERT_TRUE(RunApplet(dir, s, &lines, &all)) << all;
    for (const auto &r : rows) {
        std::string k = r.key;
        EXPECT_EQ(lines[k], "0 Nil") << k;
        EXPECT_EQ(lines[k + "_link"], "0 Nil") << k;
        EXPECT_EQ(lines[k + "_mask"], r.mask) << k;
        EXPECT_EQ(lines[k + "_alpha"], r.alpha) << k;
        EXPECT_EQ(lines[k + "_pen"], r.pen) << k;
        EXPECT_EQ(lines[k + "_hidden"].substr(lines[k + "_hidden"].rfind(' ')), r.hidden) << k << ": " << lines[k + "_hidden"];
        EXPECT_EQ(lines[k + "_seen"].substr(lines[k + "_seen"].rfind(' ')), r.seen) << k << ": " << lines[k + "_seen"];
    }
}

}  // namespace

namespace {

// A sprite shown through a region is clipped by it, a shape's seen pixels or a box, as
// long as the region lives, whatever region is set meanwhile; freed, the region clips
// it no more and it shows whole at once.
TEST(PictureOpsApplet, ASpriteIsClippedByItsRegionUntilTheRegionIsFreed)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("fill", "setfillstyle", {1});
    s.Case("bg", "createbgpic", {2, 40, 30, BG});
    s.Case("show", "displaybgpic", {2});
    s.Case("brush", "createbrush", {1, 8, 6, RED});
    s.Case("sprite", "createsprite", {3, BRUSH, 1});
    MakeShapeBrush(s, 4, 4, 8, 6);
    const struct {
        const char *key;
        std::vector<lvAppletArg> region;
    } rows[] = {{"box", {5, "#BOX", 2, 2, 4, 6}}, {"shape", {5, "#SHAPE", 4, 2, 2}}};
    for (const auto &r : rows) {
        std::string k = r.key;
        s.Case(k + "_mk", "createclipregion", r.region);
        s.Case(k + "_set", "setclipregion", {5});
        s.Case(k + "_show", "displaysprite", {3, 2, 2});
        s.Case(k + "_unset", "setclipregion", {-1});
        s.Case(k + "_clipped", "savesnapshot", {Str(k + "_clipped.bmp"), 1, 0});
        s.Case(k + "_free", "freeclipregion", {5});
        s.Case(k + "_whole", "savesnapshot", {Str(k + "_whole.bmp"), 1, 0});
        s.Case(k + "_remove", "removesprite", {3});
        s.Case(k + "_gone", "savesnapshot", {Str(k + "_gone.bmp"), 1, 0});
    }
    std::map<std::string, std::string> lines;
    std::string all;
    ASSERT_TRUE(RunApplet(dir, s, &lines, &all)) << all;
    for (const auto &r : rows) {
        std::string k = r.key;
        for (const char *step : {"_mk", "_set", "_show", "_unset", "_clipped", "_free", "_whole", "_remove", "_gone"})
            EXPECT_EQ(lines[k + step], "0 Nil") << k << step << "\n" << all;
        Snapshot clipped, whole, gone;
        ASSERT_TRUE(clipped.Load(dir.File(k + "_clipped.bmp")) && whole.Load(dir.File(k + "_whole.bmp")) &&
                    gone.Load(dir.File(k + "_gone.bmp")))
            << k;
        EXPECT_EQ(clipped.Pixel(3, 3), RED) << k << ": inside the region";
        EXPECT_EQ(clipped.Pixel(7, 3), BG) << k << ": outside the region while it lives";
        EXPECT_EQ(whole.Pixel(7, 3), RED) << k << ": the region freed";
        EXPECT_EQ(gone.Pixel(7, 3), BG) << k << ": the sprite removed";
    }
}

}  // namespace
