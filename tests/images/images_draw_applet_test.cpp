// images_draw_applet_test.cpp - the draw library's shapes as an applet draws them into
// selected brushes, read back with ReadPixel (or BrushToRGBArray) and compared with the
// pixels worked out here; the errors of the commands through the runtime.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/images/images_applet.h"

namespace {

const int FILLNONE = 0, FILLCOLOR = 1, FORM_NORMAL = 1, FORM_ANTIALIAS = 16, FORM_SHADOW = 32, FORM_BORDER = 64;
const int SHDWSOUTHEAST = 3, ARROWHEAD_DOUBLE = 2, CENTER = -100000, MASKINVISIBLE = 1, SNAPDISPLAY = 1;
const unsigned WHITE = 0xFFFFFF, RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF;

std::string RunDraw(const lvAppletScript &s, std::map<std::string, std::string> *lines, const std::string &runOptions = "")
{
    lvScratchDir dir;
    int exitCode = -1;
    std::string all;
    *lines = RunAppletScript(dir, s, "", &exitCode, &all, runOptions);
    EXPECT_EQ(exitCode, 0) << all;
    return all;
}

TEST(DrawApplet, BoxesWithBorderShadowCornersAndPlacement)
{
    lvAppletScript s;
    s.Case("fill", "setfillstyle", {FILLCOLOR});
    s.Case("mk", "createbrush", {1, 40, 40, 0});
    s.Case("sel", "selectbrush", {1});
    s.Case("plain", "box", {2, 2, 4, 3, RED});
    // Border 2 and shadow 4 to the south east: the canvas starts 2 pixels up and left.
    s.Case("style", "setformstyle", {FORM_SHADOW | FORM_BORDER,
                                     Fields({{"shadowcolor", BLUE}, {"shadowsize", 4}, {"shadowdir", SHDWSOUTHEAST},
                                             {"bordercolor", GREEN}, {"bordersize", 2}})});
    s.Case("bordered", "box", {22, 22, 4, 4, RED});
    s.Case("normal", "setformstyle", {FORM_NORMAL});
    s.Case("zero", "box", {0, 0, 0, 10});
    s.Case("negative", "box", {0, 0, 10, -1});
    std::vector<lvPixelProbe> probes = {
        {"p_in", 2, 2, RED},      {"p_corner", 5, 4, RED},   {"p_right", 6, 4, 0},     {"p_below", 5, 5, 0},
        {"p_left", 1, 2, 0},      {"b_border", 20, 20, GREEN}, {"b_border2", 27, 23, GREEN},
        {"b_fill", 22, 22, RED},  {"b_fill2", 25, 25, RED},  {"b_shadow", 30, 30, BLUE}, {"b_shadow2", 31, 31, BLUE},
        {"b_clear", 20, 28, 0},   {"b_clear2", 28, 20, 0},   {"b_out", 32, 32, 0},
    };
    ReadProbes(s, probes);
    s.Case("end", "endselect", {});
    // Rounded corners: "roundlevel" 50 with "cornerd" 0 keeps the top right corner square.
    s.Case("mk2", "createbrush", {2, 20, 20, 0});
    s.Case("sel2", "selectbrush", {2});
    s.Case("rounded", "box", {0, 0, 20, 20, WHITE, Fields({{"roundlevel", 50}, {"cornerd", 0}})});
    std::vector<lvPixelProbe> corners = {
        {"r_tl", 0, 0, 0}, {"r_tr", 19, 0, WHITE}, {"r_bl", 0, 19, 0}, {"r_br", 19, 19, 0}, {"r_mid", 10, 10, WHITE},
        {"r_edge", 10, 0, WHITE},
    };
    ReadProbes(s, corners);
    s.Case("end2", "endselect", {});
    // A legacy sixth number rounds every corner.
    s.Case("mk3", "createbrush", {3, 20, 20, 0});
    s.Case("sel3", "selectbrush", {3});
    s.Case("legacy", "box", {0, 0, 20, 20, WHITE, 50});
    std::vector<lvPixelProbe> legacy = {{"l_tl", 0, 0, 0}, {"l_tr", 19, 0, 0}, {"l_mid", 10, 10, WHITE}};
    ReadProbes(s, legacy);
    s.Case("end3", "endselect", {});
    // CENTER against the output.
    s.Case("mk4", "createbrush", {4, 10, 10, 0});
    s.Case("sel4", "selectbrush", {4});
    s.Case("centred", "box", {CENTER, CENTER, 4, 2, WHITE});
    std::vector<lvPixelProbe> centred = {{"c_in", 3, 4, WHITE}, {"c_in2", 6, 5, WHITE}, {"c_left", 2, 4, 0},
                                  {"c_right", 7, 4, 0},  {"c_top", 3, 3, 0},     {"c_bottom", 3, 6, 0}};
    ReadProbes(s, centred);
    s.Case("end4", "endselect", {});

    std::map<std::string, std::string> lines;
    std::string all = RunDraw(s, &lines);
    EXPECT_EQ(Code(lines["plain"]), "0") << all;
    EXPECT_EQ(Code(lines["bordered"]), "0");
    EXPECT_EQ(Code(lines["zero"]), "1055");
    EXPECT_EQ(Code(lines["negative"]), "1055");
    CheckProbes(lines, probes);
    CheckProbes(lines, corners);
    CheckProbes(lines, legacy);
    CheckProbes(lines, centred);
}

TEST(DrawApplet, OutlinesPolygonsCirclesAndArcs)
{
    lvAppletScript s;
    // FILLNONE with line width 5: the outline reaches 2 pixels out and 2 in.
    s.Case("none", "setfillstyle", {FILLNONE, 5});
    s.Case("mk", "createbrush", {1, 30, 30, 0});
    s.Case("sel", "selectbrush", {1});
    s.Case("outline", "box", {10, 10, 10, 10, WHITE});
    std::vector<lvPixelProbe> outline = {
        {"o_out2", 8, 15, WHITE}, {"o_out3", 7, 15, 0},  {"o_in2", 12, 15, WHITE},
        {"o_top", 15, 8, WHITE},  {"o_top3", 15, 7, 0}, {"o_centre", 15, 15, 0},
    };
    ReadProbes(s, outline);
    s.Case("end", "endselect", {});
    s.Case("fill", "setfillstyle", {FILLCOLOR});
    // A polygon from a table, moved by its minimum.
    s.Case("mk2", "createbrush", {2, 10, 10, 0});
    s.Case("sel2", "selectbrush", {2});
    s.Case("poly", "polygon", {1, 1, List({1, 1, 5, 1, 1, 4}), 3, WHITE});
    std::vector<lvPixelProbe> poly = {{"g_a", 2, 2, WHITE}, {"g_b", 6, 2, WHITE}, {"g_c", 2, 5, WHITE},
                               {"g_d", 6, 3, 0},     {"g_e", 3, 5, 0},     {"g_f", 1, 2, 0}};
    ReadProbes(s, poly);
    s.Case("count1", "polygon", {0, 0, List({0, 0, 1, 1}), 1});
    s.Case("count1000", "polygon", {0, 0, List({0, 0, 1, 1}), 1000});
    s.Case("badvertex", "polygon", {0, 0, List({0, 0, 1, Str("x"), 2, 2}), 3});
    s.Case("short", "polygon", {0, 0, List({0, 0, 1, 1}), 3});
    s.Case("end2", "endselect", {});
    // Circle: a "rotate" draw tag changes nothing.
    for (int id : {3, 4}) {
        std::string n = std::to_string(id);
        s.Case("mk" + n, "createbrush", {id, 9, 9, 0});
        s.Case("sel" + n, "selectbrush", {id});
        if (id == 3) s.Case("circle", "circle", {1, 1, 3, WHITE});
        else s.Case("circlerot", "circle", {1, 1, 3, WHITE, Fields({{"rotate", 45}})});
        s.Case("end" + n, "endselect", {});
    }
    std::vector<int> all81;
    for (int i = 0; i < 81; i++) all81.push_back(i);
    s.Case("px3", "brushtorgbarray", {3}, 1, all81);
    s.Case("px4", "brushtorgbarray", {4}, 1, all81);
    // Arcs 0..90 (angles run clockwise from the right): clockwise the lower right
    // quarter, the other way round the other three.
    for (int id : {5, 6}) {
        std::string n = std::to_string(id);
        s.Case("mk" + n, "createbrush", {id, 21, 21, 0});
        s.Case("sel" + n, "selectbrush", {id});
        s.Case("arc" + n, "arc", {0, 0, 10, 10, 0, 90, WHITE, Fields({{"clockwise", id == 5 ? 0 : 1}})});
        ReadProbes(s, {{("a_ur" + n).c_str(), 15, 5, 0}, {("a_ll" + n).c_str(), 5, 15, 0},
                       {("a_lr" + n).c_str(), 15, 15, 0}});
        s.Case("end" + n, "endselect", {});
    }
    s.Case("mk7", "createbrush", {7, 21, 21, 0});
    s.Case("sel7", "selectbrush", {7});
    s.Case("arcsame", "arc", {0, 0, 10, 10, 45, 45, WHITE});
    s.Case("arcneg", "arc", {0, 0, 10, 10, -1, 45, WHITE});
    s.Case("arcsamepx", "readpixel", {10, 10});
    s.Case("end7", "endselect", {});

    std::map<std::string, std::string> lines;
    std::string all = RunDraw(s, &lines);
    EXPECT_EQ(Code(lines["outline"]), "0") << all;
    CheckProbes(lines, outline);
    CheckProbes(lines, poly);
    EXPECT_EQ(Code(lines["count1"]), "1055");
    EXPECT_EQ(Code(lines["count1000"]), "1055");
    EXPECT_EQ(Code(lines["badvertex"]), "1189");
    EXPECT_EQ(Code(lines["short"]), "1189");
    EXPECT_EQ(Code(lines["circle"]), "0");
    EXPECT_EQ(Code(lines["circlerot"]), "0");
    EXPECT_EQ(lines["px3"], lines["px4"]);
    // The circle's top left is at (1, 1): its top pixel at (4, 1), nothing at the corner.
    std::istringstream px(lines["px3"]);
    std::vector<long long> v;
    for (long long n; px >> n;) v.push_back(n);
    ASSERT_EQ(v.size(), 82u);
    EXPECT_EQ(v[1 + 1 * 9 + 4] & 0xFFFFFF, WHITE);
    EXPECT_EQ(v[1 + 4 * 9 + 4] & 0xFFFFFF, WHITE);
    EXPECT_EQ(v[1 + 1 * 9 + 1] & 0xFFFFFF, 0u);
    EXPECT_EQ(v[1 + 0 * 9 + 4] & 0xFFFFFF, 0u);
    EXPECT_EQ(Code(lines["arc5"]), "0");
    const std::string white = "0 " + std::to_string(WHITE);
    EXPECT_EQ(lines["a_ur5"], white);
    EXPECT_EQ(lines["a_ll5"], white);
    EXPECT_EQ(lines["a_lr5"], "0 0");
    EXPECT_EQ(lines["a_ur6"], "0 0");
    EXPECT_EQ(lines["a_ll6"], "0 0");
    EXPECT_EQ(lines["a_lr6"], white);
    EXPECT_EQ(Code(lines["arcsame"]), "0");
    EXPECT_EQ(lines["arcsamepx"], "0 0");
    EXPECT_EQ(Code(lines["arcneg"]), "1055");
}

TEST(DrawApplet, LinesArrowheadsPlotAndMasks)
{
    lvAppletScript s;
    s.Case("none", "setfillstyle", {FILLNONE});
    s.Case("mk", "createbrush", {1, 100, 60, 0});
    s.Case("sel", "selectbrush", {1});
    // Thickness 4, both heads: the shaft is 8 wide, the heads 24 at their base, drawn
    // filled although the fill style is FILLNONE.
    s.Case("arrow", "line", {5, 30, 95, 30, WHITE, Fields({{"thickness", 4}, {"arrowhead", ARROWHEAD_DOUBLE}})});
    std::vector<lvPixelProbe> arrow = {
        {"s_top", 50, 27, WHITE}, {"s_above", 50, 24, 0}, {"s_bottom", 50, 33, WHITE}, {"s_below", 50, 36, 0},
        {"h_base", 57, 20, WHITE}, {"h_out", 57, 16, 0},  {"h_base2", 57, 40, WHITE}, {"h_out2", 57, 44, 0},
        {"h_tip", 93, 30, WHITE},  {"h_start", 7, 30, WHITE}, {"h_past", 97, 30, 0},
    };
    ReadProbes(s, arrow);
    s.Case("fillafter", "getfillstyle", {}, 2);
    s.Case("end", "endselect", {});
    s.Case("fill", "setfillstyle", {FILLCOLOR});
    // Thickness 0 draws one pixel, 100 draws 64.
    s.Case("mk2", "createbrush", {2, 100, 100, 0});
    s.Case("sel2", "selectbrush", {2});
    s.Case("thin", "line", {0, 5, 99, 5, WHITE, Fields({{"thickness", 0}})});
    s.Case("thick", "line", {10, 50, 90, 50, WHITE, Fields({{"thickness", 100}})});
    std::vector<lvPixelProbe> widths = {
        {"t_on", 50, 5, WHITE},   {"t_above", 50, 4, 0},  {"t_below", 50, 6, 0},
        {"w_top", 50, 20, WHITE}, {"w_bottom", 50, 80, WHITE}, {"w_above", 50, 15, 0}, {"w_below", 50, 85, 0},
    };
    ReadProbes(s, widths);
    // Plot of white at transparency 128 into a brush without alpha blends half way.
    s.Case("plot", "plot", {3, 90, 0x80FFFFFFu});
    s.Case("plotpx", "readpixel", {3, 90});
    s.Case("plotout", "plot", {-1, 90, WHITE});
    s.Case("readout", "readpixel", {100, 0});
    s.Case("readneg", "readpixel", {0, -1});
    s.Case("end2", "endselect", {});
    // A line on a selected mask in MASKINVISIBLE clears the mask along the line; a mask
    // that does not exist yet reads as set.
    s.Case("mk3", "createbrush", {3, 10, 10, 0});
    s.Case("selmask", "selectmask", {3});
    s.Case("nomask", "readpixel", {3, 5});
    s.Case("mode", "setmaskmode", {MASKINVISIBLE});
    s.Case("maskline", "line", {0, 5, 9, 5});
    s.Case("cleared", "readpixel", {3, 5});
    s.Case("kept", "readpixel", {3, 4});
    s.Case("end3", "endselect", {});

    std::map<std::string, std::string> lines;
    std::string all = RunDraw(s, &lines);
    EXPECT_EQ(Code(lines["arrow"]), "0") << all;
    CheckProbes(lines, arrow);
    EXPECT_EQ(lines["fillafter"].substr(0, 3), "0 0");
    CheckProbes(lines, widths);
    EXPECT_EQ(Code(lines["plot"]), "0");
    {
        std::istringstream in(lines["plotpx"]);
        long long code = -1, v = -1;
        in >> code >> v;
        EXPECT_EQ(code, 0);
        for (int shift : {0, 8, 16}) {
            int c = (v >> shift) & 0xFF;
            EXPECT_GE(c, 126) << lines["plotpx"];
            EXPECT_LE(c, 129) << lines["plotpx"];
        }
    }
    EXPECT_EQ(Code(lines["plotout"]), "0");
    EXPECT_EQ(Code(lines["readout"]), "1168");
    EXPECT_EQ(Code(lines["readneg"]), "1168");
    EXPECT_EQ(lines["nomask"], "0 1") << all;
    EXPECT_EQ(Code(lines["maskline"]), "0");
    EXPECT_EQ(lines["cleared"], "0 0");
    EXPECT_EQ(lines["kept"], "0 1");
}

// A mask drawn in MASKXOR inverts each pixel a shape covers once: drawn on a clear mask it
// sets what MASKVISIBLE sets, drawn twice it leaves the mask clear. An outlined box's
// corners lie on two of its edges, a box one pixel wide or high has its two edges on one
// column or row, and a shadow lies partly under its box: none of them is inverted twice.
TEST(DrawApplet, MaskXorInvertsEachDrawnPixelOnce)
{
    const int MASKVISIBLE = 0, MASKXOR = 3, SIZE = 10;
    struct Row {
        const char *key;
        int fill, form;
        const char *command;
        std::vector<lvAppletArg> args;
    };
    const lvAppletArg shadow = Fields({{"shadowsize", 2}, {"shadowdir", SHDWSOUTHEAST}, {"shadowcolor", 0}, {"bordersize", 1}});
    const std::vector<Row> rows = {
        {"outline", FILLNONE, FORM_NORMAL, "box", {1, 1, 5, 4, WHITE}},
        {"column", FILLNONE, FORM_NORMAL, "box", {2, 1, 1, 6, WHITE}},
        {"row", FILLNONE, FORM_NORMAL, "box", {1, 3, 7, 1, WHITE}},
        {"dot", FILLNONE, FORM_NORMAL, "box", {4, 4, 1, 1, WHITE}},
        {"cut", FILLNONE, FORM_NORMAL, "box", {-2, 6, 5, 7, WHITE}},
        {"shadowed", FILLCOLOR, FORM_SHADOW, "box", {1, 1, 5, 4, WHITE}},
        {"bordered", FILLCOLOR, FORM_SHADOW | FORM_BORDER, "box", {2, 2, 4, 3, WHITE}},
        {"circle", FILLNONE, FORM_NORMAL, "circle", {1, 1, 3, WHITE}},
    };
    std::vector<int> all;
    for (int i = 0; i < SIZE * SIZE; i++) all.push_back(i);
    lvAppletScript s;
    int id = 1;
    for (const Row &r : rows) {
        s.Case(std::string("fill_") + r.key, "setfillstyle", {r.fill});
        s.Case(std::string("form_") + r.key, "setformstyle", {r.form, shadow});
        for (const char *pass : {"visible", "once", "twice"}) {
            std::string key = std::string(r.key) + "_" + pass;
            s.Case("mk_" + key, "createbrush", {id, SIZE, SIZE, 0, Fields({{"mask", 1}, {"clear", 1}})});
            s.Case("mode_" + key, "setmaskmode", {std::string(pass) == "visible" ? MASKVISIBLE : MASKXOR});
            s.Case("sel_" + key, "selectmask", {id});
            s.Case("draw_" + key, r.command, r.args);
            if (std::string(pass) == "twice") s.Case("again_" + key, r.command, r.args);
            s.Case("end_" + key, "endselect", {});
            s.Case("mask_" + key, "brushtorgbarray", {id}, 1, all);
            id++;
        }
    }
    s.Case("restore", "setmaskmode", {MASKVISIBLE});
    std::map<std::string, std::string> lines;
    std::string out = RunDraw(s, &lines);
    std::string clear = "0";
    for (int i = 0; i < SIZE * SIZE; i++) clear += " 0";
    for (const Row &r : rows) {
        std::string k = r.key;
        EXPECT_EQ(Code(lines["draw_" + k + "_once"]), "0") << k << "\n" << out;
        ASSERT_NE(lines["mask_" + k + "_visible"], clear) << k << ": the shape drew nothing";
        EXPECT_EQ(lines["mask_" + k + "_once"], lines["mask_" + k + "_visible"]) << k;
        EXPECT_EQ(lines["mask_" + k + "_twice"], clear) << k;
    }
}

TEST(DrawApplet, DisplayClipRegionsAndDegenerateLines)
{
    lvAppletScript s;
    s.Case("fill", "setfillstyle", {FILLCOLOR});
    // On the display: a line from outside starts at x 0.
    s.Case("cls", "cls", {0});
    s.Case("cut", "line", {-10, 5, 10, 5, WHITE});
    // A thick arrowed line without length is a thick line without heads.
    s.Case("dot", "line", {50, 50, 50, 50, WHITE, Fields({{"thickness", 4}, {"arrowhead", 1}})});
    s.Case("plotd", "plot", {60, 60, RED});
    std::vector<lvPixelProbe> display = {{"d_0", 0, 5, WHITE}, {"d_10", 10, 5, WHITE}, {"d_11", 11, 5, 0},
                                  {"d_dot", 50, 50, WHITE}, {"d_plot", 60, 60, RED}, {"d_plot2", 61, 60, 0}};
    ReadProbes(s, display);
    // CENTER against the active clip region of a selected brush; ReadPixel outside it fails.
    s.Case("mk", "createbrush", {9, 40, 40, 0});
    s.Case("sel", "selectbrush", {9});
    s.Case("region", "createclipregion", {1, 14, 10, 10, 20, 10});
    s.Case("setregion", "setclipregion", {1});
    s.Case("centred", "box", {CENTER, CENTER, 4, 2, WHITE});
    s.Case("plotout", "plot", {5, 5, WHITE});
    std::vector<lvPixelProbe> region = {{"c_in", 18, 14, WHITE}, {"c_in2", 21, 15, WHITE}, {"c_left", 17, 14, 0},
                                 {"c_above", 18, 13, 0}};
    ReadProbes(s, region);
    s.Case("readout", "readpixel", {5, 5});
    s.Case("end", "endselect", {});
    // A legacy seventh number turns the box about its top left corner into a diamond; the
    // corner it turned away from stays clear.
    s.Case("mk2", "createbrush", {10, 40, 40, 0});
    s.Case("sel2", "selectbrush", {10});
    s.Case("turned", "box", {10, 10, 10, 10, WHITE, 0, 45});
    s.Case("plainbox", "box", {30, 30, 5, 5, WHITE, 0});
    s.Case("corner", "readpixel", {10, 19});
    s.Case("diamond", "readpixel", {16, 10});
    s.Case("plaincorner", "readpixel", {34, 30});
    s.Case("end2", "endselect", {});

    std::map<std::string, std::string> lines;
    std::string all = RunDraw(s, &lines);
    EXPECT_EQ(Code(lines["cut"]), "0") << all;
    EXPECT_EQ(Code(lines["dot"]), "0");
    CheckProbes(lines, display);
    EXPECT_EQ(Code(lines["centred"]), "0");
    EXPECT_EQ(Code(lines["plotout"]), "0");
    CheckProbes(lines, region);
    EXPECT_EQ(Code(lines["readout"]), "1168");
    EXPECT_EQ(Code(lines["turned"]), "0");
    EXPECT_EQ(lines["corner"], "0 0");
    EXPECT_EQ(lines["diamond"], "0 " + std::to_string(WHITE));
    EXPECT_EQ(lines["plaincorner"], "0 " + std::to_string(WHITE));
}

// The items of a BrushToRGBArray line: its first word is not the error code once the
// items reach the register that held it, so it is skipped unread.
std::vector<unsigned> Pixels(const std::string &line)
{
    std::istringstream in(line);
    long long first = -1;
    in >> first;
    std::vector<unsigned> v;
    for (long long n; in >> n;) v.push_back(unsigned(n));
    return v;
}

// An anti-aliased filled circle onto palette brushes: in pen mode the draw pen goes in
// hard-edged, in remap mode the colour's own pen with softened edges; the pens read back
// as the palette's colours. Gray256 made by CreateBrush and by SetBrushPalette, and a
// four-colour palette.
TEST(DrawApplet, AntiAliasedCircleOnPaletteBrushes)
{
    const int PALETTE_GRAY256 = -986, PALETTE_CGA = -999, SIDE = 11, PENMODE = 0, REMAPMODE = 1;
    std::vector<int> all;
    for (int i = 0; i < SIDE * SIDE; i++) all.push_back(i);
    lvAppletScript s;
    s.Case("fill", "setfillstyle", {FILLCOLOR});
    s.Case("aa", "setformstyle", {FORM_ANTIALIAS});
    s.Case("grey", "createpalette", {1, PALETTE_GRAY256});
    s.Case("four", "createpalette", {2, List({0x000000, RED, GREEN, BLUE}), Fields({{"depth", 4}})});
    struct Draw {
        const char *key;
        int mode, pen;
        unsigned colour;
    };
    // brush 1: Gray256 at creation; 2: a CGA brush given Gray256; 3: the four colours.
    const std::vector<Draw> draws = {{"g_pen", PENMODE, 255, WHITE}, {"g_remap", REMAPMODE, 1, WHITE},
                                     {"s_pen", PENMODE, 255, WHITE}, {"s_remap", REMAPMODE, 1, WHITE},
                                     {"f_pen", PENMODE, 2, WHITE},   {"f_remap", REMAPMODE, 1, RED}};
    for (size_t i = 0; i < draws.size(); i++) {
        const Draw &d = draws[i];
        std::string k = d.key;
        int id = 10 + int(i);
        if (i < 2) {
            s.Case(k + "_mk", "createbrush", {id, SIDE, SIDE, Fields({{"palette", PALETTE_GRAY256}})});
        } else if (i < 4) {
            s.Case(k + "_mk", "createbrush", {id, SIDE, SIDE, Fields({{"palette", PALETTE_CGA}})});
            s.Case(k + "_pal", "setbrushpalette", {id, 1});
        } else {
            s.Case(k + "_mk", "createbrush", {id, SIDE, SIDE, Fields({{"palette", PALETTE_CGA}})});
            s.Case(k + "_pal", "setbrushpalette", {id, 2});
        }
        s.Case(k + "_mode", "setpalettemode", {d.mode});
        s.Case(k + "_drawpen", "setdrawpen", {d.pen});
        s.Case(k + "_sel", "selectbrush", {id});
        s.Case(k, "circle", {0, 0, SIDE / 2, d.colour});
        s.Case(k + "_plot", "plot", {SIDE - 1, 0, d.colour});  // the colour through a one-pixel coverage
        s.Case(k + "_centre", "readpixel", {SIDE / 2, SIDE / 2});
        s.Case(k + "_end", "endselect", {});
        s.Case(k + "_px", "brushtorgbarray", {id}, 1, all);
        s.Case(k + "_pens", "brushtopenarray", {id}, 1, {SIDE / 2 * SIDE + SIDE / 2});
    }
    s.Case("restore", "setpalettemode", {PENMODE});

    std::map<std::string, std::string> lines;
    std::string out = RunDraw(s, &lines);
    EXPECT_EQ(Code(lines["grey"]), "0") << out;
    EXPECT_EQ(Code(lines["four"]), "0");
    const unsigned OPAQUE = 0xFF000000u;
    for (const Draw &d : draws) {
        std::string k = d.key;
        SCOPED_TRACE(k);
        EXPECT_EQ(Code(lines[k + "_mk"]), "0") << out;
        if (lines.count(k + "_pal")) {
            EXPECT_EQ(Code(lines[k + "_pal"]), "0") << lines[k + "_pal"];
        }
        EXPECT_EQ(Code(lines[k]), "0") << lines[k];
        const bool grey = k[0] != 'f';
        const bool pen = d.mode == PENMODE;
        // The colour the circle must show: the draw pen's, or the colour itself.
        const unsigned inside = pen ? (grey ? WHITE : GREEN) : d.colour;
        const unsigned insidePen = pen ? unsigned(d.pen) : grey ? 255u : 1u;
        // ReadPixel on a palette brush gives the pen.
        EXPECT_EQ(lines[k + "_centre"], "0 " + std::to_string(insidePen));
        EXPECT_EQ(lines[k + "_pens"], "0 " + std::to_string(insidePen));
        std::vector<unsigned> v = Pixels(lines[k + "_px"]);
        ASSERT_EQ(v.size(), size_t(SIDE * SIDE)) << lines[k + "_px"];
        const int c = SIDE / 2;
        EXPECT_EQ(v[c * SIDE + c], OPAQUE | inside);
        // The top and the left of the circle: whole pixels in pen mode, shaded edge pixels
        // when remapped.
        for (unsigned p : {v[0 * SIDE + c], v[c * SIDE + 0]}) {
            if (pen) {
                EXPECT_EQ(p, OPAQUE | inside);
            } else {
                EXPECT_NE(p, OPAQUE);
            }
        }
        EXPECT_EQ(v[0], OPAQUE);                      // a corner outside it
        EXPECT_EQ(Code(lines[k + "_plot"]), "0");
        EXPECT_EQ(v[SIDE - 1], OPAQUE | inside);      // the plotted corner
        EXPECT_EQ(v[SIDE * SIDE - 1], OPAQUE);
        int full = 0, between = 0;
        for (unsigned p : v) {
            unsigned rgb = p & 0xFFFFFF;
            if (rgb == inside) full++;
            else if (rgb != 0) between++;
            const bool ok = grey ? (rgb & 0xFF) == ((rgb >> 8) & 0xFF) && (rgb & 0xFF) == (rgb >> 16)
                                 : rgb == 0 || rgb == inside;
            EXPECT_TRUE(ok) << std::hex << p;
        }
        EXPECT_GT(full, SIDE * SIDE / 2);
        // Pen mode draws hard-edged; remapped onto the greys the edge keeps its shades.
        if (pen) {
            EXPECT_EQ(between, 0);
        } else if (grey) {
            EXPECT_GT(between, 0);
        }
    }
}

// Script integers at and next to the 32-bit limits, and NaN and infinities, through the draw,
// graphics and clip-region commands: each call answers an error code of the command or
// draws what it should, and the run goes on to the end. Boxes reaching past the limit
// still meet where they overlap.
TEST(DrawApplet, IntegerLimitsAndNonFiniteNumbers)
{
    const double MIN = -2147483648.0, MAX = 2147483647.0;
    const std::vector<lvAppletArg> extremes = {MIN, MIN + 1, -1, 0, 1, MAX - 1, MAX,
                                               "nan", "inf", "-inf", 1e300};
    struct Row {
        const char *command;
        std::vector<lvAppletArg> args;
        int numbers;  // the leading arguments that are varied
    };
    const std::vector<Row> rows = {
        {"box", {2, 2, 5, 5, WHITE}, 4},
        {"ellipse", {10, 10, 3, 2, WHITE}, 4},
        {"circle", {10, 10, 3, WHITE}, 3},
        {"arc", {10, 10, 3, 3, 0, 90, WHITE}, 6},
        {"line", {1, 1, 8, 8, WHITE}, 4},
        {"line", {1, 1, 8, 8, WHITE, Fields({{"thickness", 3}})}, 4},
        {"plot", {3, 3, WHITE}, 2},
        {"readpixel", {3, 3}, 2},
        {"polygon", {1, 1, List({0, 0, 5, 0, 0, 5}), 3, WHITE}, 2},
        {"intersection", {0, 0, 10, 10, 5, 5, 10, 10}, 8},
        {"collision", {14, 0, 0, 10, 10, 5, 5, 10, 10}, 9},
        {"createclipregion", {1, 14, 2, 2, 5, 5}, 6},
    };
    lvAppletScript s;
    s.Case("mk", "createbrush", {1, 20, 20, 0});
    s.Case("sel", "selectbrush", {1});
    std::vector<std::string> keys;
    for (size_t r = 0; r < rows.size(); r++)
        for (int a = rows[r].command == std::string("collision") ? 1 : 0; a < rows[r].numbers; a++)
            for (size_t e = 0; e < extremes.size(); e++) {
                std::vector<lvAppletArg> args = rows[r].args;
                args[a] = extremes[e];
                std::string key = std::string(rows[r].command) + "_" + std::to_string(r) + "_" + std::to_string(a) +
                                  "_" + std::to_string(e);
                s.Case(key, rows[r].command, args, rows[r].command == std::string("intersection") ? 4 : 1);
                keys.push_back(key);
            }
    // Overlapping boxes whose far edges lie past the integer limit.
    s.Case("meet", "intersection", {10, 10, MAX, MAX, 0, 0, 20, 20}, 4);
    s.Case("meet2", "intersection", {MIN, MIN, MAX, MAX, -5, -5, 10, 10}, 4);
    s.Case("collide", "collision", {14, 10, 10, MAX, MAX, 0, 0, 20, 20});
    s.Case("region", "createclipregion", {2, 14, 10, 10, MAX, MAX});
    s.Case("readnan", "readpixel", {"nan", 0});
    s.Case("plotnan", "plot", {"nan", 0, WHITE});
    s.Case("boxnan", "box", {0, "inf", 4, 4, WHITE});
    // Positions of text, text objects and BGPic parts at the limits: the place is refused
    // before layout or clipping adds to it; Print follows a refused Locate from where it was.
    s.Case("tobj", "createtextobject", {1, Str("Ab")});
    s.Case("bgp", "createbgpic", {2, 8, 8, WHITE});
    const std::vector<lvAppletArg> beyond = {MIN, MAX, -268435457.0, "nan", "-inf", 1e300};
    for (size_t e = 0; e < beyond.size(); e++) {
        const std::string n = std::to_string(e);
        s.Case("textout_x" + n, "textout", {beyond[e], 0, Str("Ab")});
        s.Case("textout_y" + n, "textout", {0, beyond[e], Str("Ab")});
        s.Case("locate_y" + n, "locate", {0, beyond[e]});
        s.Case("print" + n, "print", {Str("Ab")});
        s.Case("dto_x" + n, "displaytextobject", {1, beyond[e], 0});
        s.Case("dto_y" + n, "displaytextobject", {1, 0, beyond[e]});
        s.Case("part_x" + n, "displaybgpicpart", {2, 0, 0, 4, 4, beyond[e], 0});
        s.Case("part_y" + n, "displaybgpicpart", {2, 0, 0, 4, 4, 0, beyond[e]});
    }
    // Integers of the display and pen commands that are not finite (1055) or not in the int
    // range (1039) name no display, pen, place or rate (read as 0 they named the current
    // display and pen 0).
    const std::vector<std::pair<std::string, std::vector<lvAppletArg>>> integers = {
        {"getattribute", {21, "nan", 0}},  {"getattribute", {21, "inf", 0}}, {"getattribute", {21, 1e300, 0}},
        {"getattribute", {21, 4294967296.0, 0}}, {"selectdisplay", {"nan"}}, {"activatedisplay", {"-inf"}},
        {"freedisplay", {1e300}},          {"closedisplay", {"nan"}},        {"opendisplay", {"inf"}},
        {"createdisplay", {"nan"}},        {"setfpslimit", {"nan"}},         {"setfpslimit", {1e300}},
        {"movedisplay", {"nan", 0}},       {"movedisplay", {0, "-inf"}},     {"setdrawpen", {"nan"}},
        {"setdrawpen", {1e300}},           {"setshadowpen", {"inf"}},        {"getdisplaymodes", {"nan"}},
    };
    for (size_t i = 0; i < integers.size(); i++)
        s.Case("int" + std::to_string(i), integers[i].first, integers[i].second);
    s.Case("pen_after", "getattribute", {21, 0, 107});
    s.Case("textout_in", "textout", {-268435456.0, 268435456.0, Str("Ab")});
    s.Case("part_in", "displaybgpicpart", {2, 0, 0, 4, 4, -268435456.0, 3});
    // Non-finite numbers in the draw tags.
    for (auto [key, tag] : std::vector<std::pair<std::string, std::string>>{
             {"rotate", "rotate"}, {"scalex", "scalex"}, {"scaley", "scaley"}, {"anchorx", "anchorx"},
             {"anchory", "anchory"}}) {
        s.Case("tag_" + key + "_nan", "box", {2, 2, 5, 5, WHITE, Fields({{tag, "nan"}})});
        s.Case("tag_" + key + "_inf", "box", {2, 2, 5, 5, WHITE, Fields({{tag, "inf"}})});
    }
    s.Case("tag_transform", "box", {2, 2, 5, 5, WHITE, Fields({{"transform", List({1, "nan", 0, 1})}})});
    s.Case("tag_transparency", "box", {2, 2, 5, 5, WHITE, Fields({{"transparency", "nan"}})});
    s.Case("end", "endselect", {});

    std::map<std::string, std::string> lines;
    std::string all = RunDraw(s, &lines);
    const std::set<std::string> allowed = {"0", "1000", "1039", "1055", "1168", "1218", "1522", "1564"};
    for (const std::string &key : keys) {
        ASSERT_TRUE(lines.count(key)) << key << "\n" << all;
        EXPECT_TRUE(allowed.count(Code(lines[key]))) << key << ": " << lines[key];
    }
    EXPECT_EQ(lines["meet"], "0 10 10 10 10");
    EXPECT_EQ(lines["meet2"], "0 -5 -5 4 4");
    EXPECT_EQ(lines["collide"], "0 1");
    EXPECT_EQ(Code(lines["region"]), "0");
    EXPECT_EQ(Code(lines["readnan"]), "1055");  // NaN is no place, not one outside the output
    EXPECT_EQ(Code(lines["plotnan"]), "1055");
    EXPECT_EQ(Code(lines["boxnan"]), "1055");
    for (const char *key : {"rotate", "scalex", "scaley", "anchorx", "anchory"}) {
        EXPECT_EQ(Code(lines[std::string("tag_") + key + "_nan"]), "1055") << key;
        EXPECT_EQ(Code(lines[std::string("tag_") + key + "_inf"]), "1055") << key;
    }
    EXPECT_EQ(Code(lines["tag_transform"]), "1055");
    for (size_t e = 0; e < beyond.size(); e++) {
        const std::string n = std::to_string(e);
        for (const char *key : {"textout_x", "textout_y", "locate_y", "dto_x", "dto_y", "part_x", "part_y"})
            EXPECT_EQ(Code(lines[key + n]), "1055") << key << n << "\n" << all;
        EXPECT_EQ(Code(lines["print" + n]), "0") << n;
    }
    const std::set<size_t> pastTheRange = {2, 3, 6, 11, 15};  // 1e300 and 2^32
    for (size_t i = 0; i < integers.size(); i++)
        EXPECT_EQ(Code(lines["int" + std::to_string(i)]), pastTheRange.count(i) ? "1039" : "1055")
            << integers[i].first << " " << i;
    EXPECT_EQ(lines["pen_after"], "0 1");
    EXPECT_EQ(Code(lines["textout_in"]), "0");
    EXPECT_EQ(Code(lines["part_in"]), "0");
    EXPECT_EQ(Code(lines["tag_transparency"]), "1055");
}

// An unfilled box of line width w: every side is a band w pixels thick centred on the
// box's edge pixels (w / 2 outside them for even widths, as the position moves back by w / 2).
TEST(DrawApplet, ThickOutlinesHaveEvenSides)
{
    lvAppletScript s;
    const int X = 15, SIZE = 10;
    std::vector<int> widths = {2, 3, 4, 5, 6, 7};
    for (int w : widths) {
        std::string n = std::to_string(w);
        s.Case("style" + n, "setfillstyle", {FILLNONE, w});
        s.Case("mk" + n, "createbrush", {w, 40, 40, 0});
        s.Case("sel" + n, "selectbrush", {w});
        s.Case("box" + n, "box", {X, X, SIZE, SIZE, WHITE});
        for (int i = 0; i < 40; i++) {
            s.Case("row" + n + "_" + std::to_string(i), "readpixel", {i, X + SIZE / 2});
            s.Case("col" + n + "_" + std::to_string(i), "readpixel", {X + SIZE / 2, i});
        }
        s.Case("end" + n, "endselect", {});
    }
    std::map<std::string, std::string> lines;
    std::string all = RunDraw(s, &lines);
    for (int w : widths) {
        std::string n = std::to_string(w);
        ASSERT_EQ(Code(lines["box" + n]), "0") << all;
        std::string row, col, expected;
        for (int i = 0; i < 40; i++) {
            row += lines["row" + n + "_" + std::to_string(i)] == "0 0" ? '.' : '#';
            col += lines["col" + n + "_" + std::to_string(i)] == "0 0" ? '.' : '#';
            // Each band reaches w / 2 pixels out from its edge pixel (X on the left,
            // X + SIZE - 1 on the right) and is w pixels across.
            int out = w / 2;
            bool left = i >= X - out && i < X - out + w, right = i > X + SIZE - 1 + out - w && i <= X + SIZE - 1 + out;
            expected += left || right ? '#' : '.';
        }
        EXPECT_EQ(row, expected) << "width " << w;
        EXPECT_EQ(col, expected) << "width " << w;
    }
}

// Outlines whose line width reaches the integer limit: the width grows the shape's canvas,
// which passed an int; a line that wide covers the whole brush.
TEST(DrawApplet, OutlinesAsWideAsTheIntegerLimitCoverTheBrush)
{
    const double MAX = 2147483647.0;
    const std::vector<std::pair<std::string, std::vector<lvAppletArg>>> shapes = {
        {"box", {2, 2, 5, 5, WHITE}},
        {"box", {2, 2, 5, 5, WHITE, Fields({{"rotate", 30}})}},
        {"ellipse", {10, 10, 3, 2, WHITE}},
        {"circle", {10, 10, 3, WHITE}},
        {"polygon", {1, 1, List({0, 0, 5, 0, 0, 5}), 3, WHITE}},
    };
    lvAppletScript s;
    s.Case("style", "setfillstyle", {FILLNONE, MAX});
    for (size_t i = 0; i < shapes.size(); i++) {
        const std::string n = std::to_string(i);
        s.Case("mk" + n, "createbrush", {(int)i + 1, 20, 20, 0});
        s.Case("sel" + n, "selectbrush", {(int)i + 1});
        s.Case("shape" + n, shapes[i].first, shapes[i].second);
        s.Case("corner" + n, "readpixel", {0, 0});
        s.Case("far" + n, "readpixel", {19, 19});
        s.Case("end" + n, "endselect", {});
    }
    std::map<std::string, std::string> lines;
    std::string all = RunDraw(s, &lines);
    for (size_t i = 0; i < shapes.size(); i++) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(Code(lines["shape" + n]), "0") << shapes[i].first << " " << n << "\n" << all;
        EXPECT_EQ(lines["corner" + n], "0 16777215") << shapes[i].first << " " << n;
        EXPECT_EQ(lines["far" + n], "0 16777215") << shapes[i].first << " " << n;
    }
}

}  // namespace

namespace {

// The polygon and line rasteriser (OpenCV) is a module opened at the first shape that
// needs it. Found (beside the executable), the filled polygon and the thick line draw;
// missing (LV_MODULE_DIR at an empty folder), the run still starts and goes on: the
// cases before the first shape answer 0, the shapes answer ERR_NEEDEXTLIB (1685) after
// one message naming the module and OpenCV, and a box, which needs no module, draws.
TEST(DrawApplet, TheShapeRasteriserModuleIsOpenedAtTheFirstShape)
{
    lvAppletScript s;
    s.Case("fill", "setfillstyle", {FILLCOLOR});
    s.Case("mk", "createbrush", {1, 12, 12, 0});
    s.Case("sel", "selectbrush", {1});
    s.Case("poly", "polygon", {0, 0, List({1, 1, 8, 1, 1, 8}), 3, WHITE});
    s.Case("thick", "line", {0, 10, 11, 10, RED, Fields({{"thickness", 3}})});
    s.Case("box", "box", {9, 5, 2, 2, GREEN});
    std::vector<lvPixelProbe> probes = {{"p_in", 2, 2, WHITE}, {"p_out", 8, 8, 0}, {"l_in", 5, 10, RED},
                                        {"b_in", 9, 5, GREEN}};
    ReadProbes(s, probes);
    s.Case("end", "endselect", {});
    lvScratchDir empty;
    struct Row {
        const char *moduleDir;  // LV_MODULE_DIR, or null for none
        const char *shapeCode;
        unsigned inside, line;  // pixels the shapes leave
    };
    for (const Row &row : {Row{nullptr, "0", WHITE, RED}, Row{empty.path.c_str(), "1685", 0, 0}}) {
        SCOPED_TRACE(row.moduleDir ? "module missing" : "module found");
        if (row.moduleDir) setenv("LV_MODULE_DIR", row.moduleDir, 1);
        std::map<std::string, std::string> lines;
        std::string all = RunDraw(s, &lines);
        unsetenv("LV_MODULE_DIR");
        EXPECT_EQ(Code(lines["sel"]), "0") << all;
        EXPECT_EQ(Code(lines["poly"]), row.shapeCode) << all;
        EXPECT_EQ(Code(lines["thick"]), row.shapeCode) << all;
        EXPECT_EQ(Code(lines["box"]), "0") << all;
        EXPECT_EQ(lines["p_in"], "0 " + std::to_string(row.inside)) << all;
        EXPECT_EQ(lines["p_out"], "0 0") << all;
        EXPECT_EQ(lines["l_in"], "0 " + std::to_string(row.line)) << all;
        EXPECT_EQ(lines["b_in"], "0 " + std::to_string(GREEN)) << all;
        size_t message = all.find("lv_cvshapes.so (OpenCV) could not be loaded");
        if (!row.moduleDir) {
            EXPECT_EQ(message, std::string::npos) << all;
            continue;
        }
        // Once, when the polygon needed it: after the brush was selected, before the polygon's answer.
        ASSERT_NE(message, std::string::npos) << all;
        EXPECT_EQ(all.find("lumivarra: lv_cvshapes.so", message + 1), std::string::npos) << all;
        EXPECT_LT(all.find("sel "), message) << all;
        EXPECT_GT(all.find("poly "), message) << all;
    }
}

}  // namespace

// CreateDisplay and SetDisplayAttributes read the display options alike: a gradient fill,
// scale sizes as numbers, percentages of the picture or NATIVE; numbers past the int
// range and negative numbers are refused (not read as percentages), and so are sizes no
// window can show (past X's 32,767 per side, or past 2^26 pixels), before anything is made.
TEST(DrawApplet, DisplayOptionsReadAlikeAndRefuseWhatNoWindowShows)
{
    lvAppletScript s;
    s.Case("grad", "createdisplay",
           {7, Fields({{"width", 16}, {"height", 16}, {"fillstyle", 2}, {"gradientstartcolor", 0xFF0000},
                       {"gradientendcolor", 0x0000FF}})});
    s.Case("sel7", "selectdisplay", {7, 1});
    s.Case("first", "readpixel", {0, 0});
    s.Case("last", "readpixel", {15, 15});
    s.Case("sel1", "selectdisplay", {1, 1});
    s.Case("createpct", "createdisplay", {8, Fields({{"width", 16}, {"height", 10}, {"scalemode", 1}, {"scalewidth", Str("50%")}})});
    s.Case("createpctw", "getattribute", {21, 8, 44});
    for (auto [key, value] : std::vector<std::pair<std::string, lvAppletArg>>{
             {"c2p31", 2147483648.0}, {"cm2p31", -2147483648.0}, {"cneg", -50}, {"cnan", "nan"}, {"ctext", Str("wide")}})
        s.Case(key, "createdisplay", {9, Fields({{"width", 16}, {"height", 16}, {"scalewidth", value}})});
    s.Case("cwide", "createdisplay", {9, Fields({{"width", 40000}, {"height", 10}})});
    s.Case("cscalewide", "createdisplay", {9, Fields({{"scalewidth", 40000}, {"scaleheight", 10}})});
    s.Case("cscalebig", "createdisplay", {9, Fields({{"scalewidth", 8193}, {"scaleheight", 8193}})});
    s.Case("cfactorwide", "createdisplay", {9, Fields({{"width", 20000}, {"height", 10}, {"scalefactor", 2}})});
    s.Case("c9", "getattribute", {21, 9, 0});
    // The current display, 640 x 480.
    s.Case("apct", "setdisplayattributes", {Fields({{"scalewidth", Str("50%")}, {"scaleheight", Str("25%")}})});
    s.Case("apctw", "getattribute", {21, 0, 44});
    s.Case("apcth", "getattribute", {21, 0, 45});
    s.Case("anative", "setdisplayattributes", {Fields({{"scalewidth", -110000}})});
    s.Case("anativew", "getattribute", {21, 0, 44});
    s.Case("aneg", "setdisplayattributes", {Fields({{"scalewidth", -50}})});
    s.Case("a2p31", "setdisplayattributes", {Fields({{"scalewidth", 2147483648.0}})});
    s.Case("awide", "setdisplayattributes", {Fields({{"scalewidth", 40000}, {"scaleheight", 10}})});
    s.Case("abig", "setdisplayattributes", {Fields({{"scalewidth", 8193}, {"scaleheight", 8193}})});
    s.Case("aoff", "setdisplayattributes", {Fields({{"scalemode", 0}})});
    s.Case("agrad", "setdisplayattributes",
           {Fields({{"fillstyle", 2}, {"gradientstartcolor", 0x00FF00}, {"gradientendcolor", 0xFF0000}})});
    s.Case("apixel", "readpixel", {0, 0});
    s.Case("sizewide", "changedisplaysize", {40000, 10});
    s.Case("w1", "getattribute", {21, 0, 0});
    std::map<std::string, std::string> lines;
    std::string all = RunDraw(s, &lines);
    EXPECT_EQ(Code(lines["grad"]), "0") << all;
    // Red at the top left, blue at the bottom right: a gradient, not the black of no fill.
    auto colour = [&](const std::string &key) {
        EXPECT_EQ(Code(lines[key]), "0") << key;
        return std::stoul(lines[key].substr(lines[key].find(' ') + 1));
    };
    const unsigned long first = colour("first"), last = colour("last"), green = colour("apixel");
    EXPECT_GT(first >> 16 & 0xFF, 0xC0u) << all;
    EXPECT_LT(first & 0xFF, 0x40u);
    EXPECT_GT(last & 0xFF, 0xC0u);
    EXPECT_LT(last >> 16 & 0xFF, 0x40u);
    EXPECT_GT(green >> 8 & 0xFF, 0xC0u);
    EXPECT_LT(green >> 16 & 0xFF, 0x40u);
    EXPECT_EQ(Code(lines["createpct"]), "0");
    EXPECT_EQ(lines["createpctw"], "0 8");
    for (const char *key : {"c2p31", "cm2p31", "cneg", "cnan", "ctext", "cwide", "cscalewide", "cscalebig",
                            "cfactorwide", "aneg", "a2p31", "awide", "abig", "sizewide"})
        EXPECT_EQ(Code(lines[key]), "1055") << key << ": " << lines[key];
    EXPECT_EQ(Code(lines["c9"]), "1344");  // display 9 was never made
    EXPECT_EQ(Code(lines["apct"]), "0") << all;
    EXPECT_EQ(lines["apctw"], "0 320");
    EXPECT_EQ(lines["apcth"], "0 120");
    EXPECT_EQ(Code(lines["anative"]), "0") << all;
    EXPECT_NE(lines["anativew"], "0 320");
    EXPECT_EQ(Code(lines["anativew"]), "0");
    EXPECT_EQ(Code(lines["aoff"]), "0");
    EXPECT_EQ(Code(lines["agrad"]), "0");
    EXPECT_EQ(lines["w1"], "0 640");
}

// The largest resident size of the applets run so far and the CPU time they took.
struct ChildUsage {
    double maxKiB, seconds;
};
ChildUsage ChildrenSoFar()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return {double(u.ru_maxrss),
            u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6};
}

// Hard-edged shapes thousands of pixels across on a 300 x 300 brush (placed by the top left
// of their box, away from the special coordinates' ranges; curves are polygons of 5-degree
// steps, as ever): each draws the part
// that falls on the brush, with memory and work in proportion to the brush (a radius of
// 8,000 took 530 MB and 6 s, one of 16,000 failed with 1564). The applet's size beside
// that of the same applet without the shapes, and the CPU time of both runs, measure it.
TEST(DrawApplet, HardShapesFarLargerThanTheBrushCostWhatTheyDraw)
{
    auto applet = [](bool shapes) {
        lvAppletScript s;
        s.Case("fill", "setfillstyle", {FILLCOLOR});
        s.Case("mk", "createbrush", {1, 300, 300, 0});
        s.Case("sel", "selectbrush", {1});
        if (shapes) {
            s.Case("c8000", "circle", {150 - 8000, 150, 8000, WHITE});
            s.Case("c8000_in", "readpixel", {150, 200});
            s.Case("c8000_out", "readpixel", {150, 140});
            s.Case("c8000_edge_out", "readpixel", {0, 149});
            s.Case("c8000_edge_in", "readpixel", {0, 160});
            s.Case("clear1", "box", {0, 0, 300, 300, 0});
            s.Case("c16000", "circle", {150 - 16000, 150, 16000, RED});
            s.Case("c16000_in", "readpixel", {150, 155});
            s.Case("c16000_out", "readpixel", {150, 145});
            s.Case("e", "ellipse", {-5000 - 5150, 150 - 14000, 5150, 14000, GREEN});
            s.Case("e_in", "readpixel", {140, 150});
            s.Case("e_out", "readpixel", {160, 150});
            s.Case("arc", "arc", {150 - 8000, 150, 8000, 8000, 200, 340, BLUE});
            s.Case("poly", "polygon", {-9000, -9000, List({0, 0, 18300, 0, 0, 18300}), 3, WHITE});
            s.Case("poly_in", "readpixel", {10, 10});
            s.Case("line", "line", {-30000, 150, 30000, 150, RED, Fields({{"thickness", 9}})});
            s.Case("line_on", "readpixel", {20, 150});
            s.Case("line_off", "readpixel", {20, 160});
            s.Case("clear2", "box", {0, 0, 300, 300, 0});
            s.Case("none", "setfillstyle", {FILLNONE, 5});
            s.Case("ring", "circle", {150 - 8000, 150, 8000, GREEN});
            s.Case("ring_on", "readpixel", {150, 150});
            s.Case("ring_in", "readpixel", {150, 170});
            s.Case("fill2", "setfillstyle", {FILLCOLOR});
            s.Case("aa", "setformstyle", {FORM_ANTIALIAS});
            s.Case("aabox", "box", {-9000, -9000, 9150, 9300, BLUE});
            s.Case("aabox_in", "readpixel", {100, 100});
            s.Case("aabox_out", "readpixel", {200, 100});
        }
        s.Case("end", "endselect", {});
        return s;
    };
    std::map<std::string, std::string> lines;
    RunDraw(applet(false), &lines);
    const ChildUsage before = ChildrenSoFar();
    std::string all = RunDraw(applet(true), &lines);
    const ChildUsage after = ChildrenSoFar();
    for (const char *key : {"c8000", "c16000", "e", "arc", "poly", "line", "ring", "aabox"})
        EXPECT_EQ(Code(lines[key]), "0") << key << "\n" << all;
    const std::vector<std::pair<std::string, unsigned>> pixels = {
        {"c8000_in", WHITE},  {"c8000_out", 0},    {"c8000_edge_out", 0}, {"c8000_edge_in", WHITE},
        {"c16000_in", RED},   {"c16000_out", 0},   {"e_in", GREEN},       {"poly_in", WHITE},
        {"line_on", RED},     {"line_off", WHITE}, {"ring_on", GREEN},    {"ring_in", 0},
        {"aabox_in", BLUE},   {"aabox_out", 0}};
    for (const auto &[key, colour] : pixels) EXPECT_EQ(lines[key], "0 " + std::to_string(colour)) << key;
    // The applet with the shapes may grow by 16 MB at most (the largest size of the runs
    // so far only grows past the first one's by what the second takes beyond it).
    EXPECT_LT(after.maxKiB - before.maxKiB, 16 * 1024.0) << before.maxKiB << " KiB before";
    // And take a few seconds of CPU time at most, where the shapes' whole areas took tens.
    EXPECT_LT(after.seconds - before.seconds, 2 * (before.seconds + 0.5));
}

// Anti-aliased circles of any radius draw the part that falls on the brush: a circle of
// radius 15,033 and more drew nothing or bands. Around the top of each circle (where its
// quarter-turn curves meet and follow the circle closely at every radius) the coverage of
// each pixel matches the area of the pixel inside the circle, worked out here.
// An anti-aliased circle whose left part lies some 10^8 pixels past the brush: the part cut
// off moved its outline by 64 times that in an int (past the 10^7 pixels an outline's
// points may lie at, so only the call's end is checked).
TEST(DrawApplet, AntiAliasedCirclesFarPastTheBrushEndTheirCall)
{
    const int R = 100000000;
    lvAppletScript s;
    s.Case("fill", "setfillstyle", {FILLCOLOR});
    s.Case("aa", "setformstyle", {FORM_ANTIALIAS});
    s.Case("mk", "createbrush", {1, 40, 40, 0});
    s.Case("sel", "selectbrush", {1});
    s.Case("circle", "circle", {20 - 2 * R, 20 - R, R, WHITE});
    s.Case("end", "endselect", {});
    std::map<std::string, std::string> lines;
    std::string all = RunDraw(s, &lines);
    EXPECT_EQ(Code(lines["circle"]), "0") << all;
}

// A texture brush 4000 pixels wide under a scale of 10^7: its scaled width passed an int
// (undefined where a real number is made an int); now a size the scaler cannot make, an
// out-of-memory error (1000).
TEST(DrawApplet, TexturesScaledPastAnIntEndTheirCall)
{
    const int FILLTEXTURE = 3;
    lvAppletScript s;
    s.Case("tex", "createbrush", {3, 4000, 1, 0});
    s.Case("mk", "createbrush", {1, 20, 20, 0});
    s.Case("sel", "selectbrush", {1});
    s.Case("fill", "setfillstyle", {FILLTEXTURE, 3});
    s.Case("box", "box", {0, 0, 1, 1, WHITE, Fields({{"scalex", 1e7}})});
    s.Case("end", "endselect", {});
    std::map<std::string, std::string> lines;
    std::string all = RunDraw(s, &lines);
    ASSERT_TRUE(lines.count("box")) << all;
    EXPECT_EQ(Code(lines["box"]), "1000") << all;
}

TEST(DrawApplet, AntiAliasedCirclesOfAnyRadiusCoverTheirArea)
{
    const std::vector<int> radii = {100, 15032, 15033, 20000, 120000, 1000000};
    const std::vector<int> columns = {0, 75, 150, 225, 299};
    lvAppletScript s;
    s.Case("fill", "setfillstyle", {FILLCOLOR});
    s.Case("aa", "setformstyle", {FORM_ANTIALIAS});
    s.Case("mk", "createbrush", {1, 300, 300, 0});
    s.Case("sel", "selectbrush", {1});
    struct Probe {
        std::string key;
        double coverage;
    };
    std::vector<Probe> probes;
    for (int r : radii) {
        const std::string n = std::to_string(r);
        s.Case("clear" + n, "box", {0, 0, 300, 300, 0});
        s.Case("circle" + n, "circle", {150 - r, 150, r, WHITE});
        // The circle covers 2 r + 1 pixels about the centre pixel's centre.
        const double cx = 150.5, cy = 150.5 + r, radius = r + 0.5;
        for (int x : columns) {
            const double dx = x + 0.5 - cx;
            if (std::fabs(dx) > radius / 2) continue;
            const int edge = int(std::floor(cy - std::sqrt(radius * radius - dx * dx)));
            for (int y = edge - 3; y <= edge + 3; y++) {
                if (y < 0 || y >= 300) continue;
                int inside = 0;
                for (int i = 0; i < 16; i++)
                    for (int j = 0; j < 16; j++) {
                        const double px = x + (i + 0.5) / 16 - cx, py = y + (j + 0.5) / 16 - cy;
                        inside += px * px + py * py <= radius * radius;
                    }
                const std::string key = "p" + n + "_" + std::to_string(x) + "_" + std::to_string(y);
                s.Case(key, "readpixel", {x, y});
                probes.push_back({key, inside / 256.0});
            }
        }
        s.Case("deep" + n, "readpixel", {150, 290});
    }
    s.Case("end", "endselect", {});
    std::map<std::string, std::string> lines;
    std::string all = RunDraw(s, &lines);
    for (int r : radii) {
        EXPECT_EQ(Code(lines["circle" + std::to_string(r)]), "0") << r << "\n" << all;
        EXPECT_EQ(lines["deep" + std::to_string(r)], "0 " + std::to_string(WHITE)) << r;
    }
    ASSERT_GT(probes.size(), 100u);
    for (const Probe &p : probes) {
        const std::string &line = lines[p.key];
        ASSERT_EQ(Code(line), "0") << p.key;
        const unsigned long colour = std::stoul(line.substr(line.find(' ') + 1));
        EXPECT_NEAR(double(colour & 0xFF), p.coverage * 255, 20) << p.key;
    }
}

// ---- Shapes of every size against a model ----------------------------------------------------

namespace {

// A shape's area as closed contours in the output's pixel-corner frame (pixel (i, j) spans
// i..i+1, j..j+1), with the places near which any pixel may be either (line ends).
struct ModelArea {
    std::vector<std::vector<double>> contours;  // x, y pairs
    std::vector<std::array<double, 3>> loose;   // x, y, radius
};

// The region a 300 x 300 target and the model's margin can see: curves off it become chords
// (a piece whose control points all lie off it stays off it, and so does its chord).
constexpr double kNear0 = -8, kNear1 = 308;

void AddModelCubic(std::vector<double> &c, const double a[2], const double b[2], const double d[2], const double e[2],
                   int depth)
{
    const double lx = std::min({a[0], b[0], d[0], e[0]}), hx = std::max({a[0], b[0], d[0], e[0]});
    const double ly = std::min({a[1], b[1], d[1], e[1]}), hy = std::max({a[1], b[1], d[1], e[1]});
    const bool off = hx < kNear0 || lx > kNear1 || hy < kNear0 || ly > kNear1;
    const double flat = std::max({std::fabs(b[0] - (2 * a[0] + e[0]) / 3), std::fabs(b[1] - (2 * a[1] + e[1]) / 3),
                                  std::fabs(d[0] - (a[0] + 2 * e[0]) / 3), std::fabs(d[1] - (a[1] + 2 * e[1]) / 3)});
    if (off || flat < 0.02 || depth > 48) {
        c.push_back(e[0]), c.push_back(e[1]);
        return;
    }
    double ab[2], bd[2], de[2], abd[2], bde[2], m[2];
    for (int k = 0; k < 2; k++) {
        ab[k] = (a[k] + b[k]) / 2, bd[k] = (b[k] + d[k]) / 2, de[k] = (d[k] + e[k]) / 2;
        abd[k] = (ab[k] + bd[k]) / 2, bde[k] = (bd[k] + de[k]) / 2, m[k] = (abd[k] + bde[k]) / 2;
    }
    AddModelCubic(c, a, ab, abd, m, depth + 1);
    AddModelCubic(c, m, bde, de, e, depth + 1);
}

// An elliptic arc in cubics of at most `span` radians each (angles grow clockwise on screen),
// appended to the contour from its current end.
void AddModelArc(std::vector<double> &c, double xc, double yc, double rx, double ry, double a0, double a1,
                 double span)
{
    // Halving until a piece fits, as the outline builder does.
    int n = 1;
    while ((a1 - a0) / n > span + 1e-12) n *= 2;
    for (int i = 0; i < n; i++) {
        const double t = a0 + (a1 - a0) * i / n, delta = (a1 - a0) / n, k = 4.0 / 3.0 * std::tan(delta / 4);
        const double p0[2] = {xc + rx * std::cos(t), yc + ry * std::sin(t)};
        const double p3[2] = {xc + rx * std::cos(t + delta), yc + ry * std::sin(t + delta)};
        const double p1[2] = {p0[0] - k * rx * std::sin(t), p0[1] + k * ry * std::cos(t)};
        const double p2[2] = {p3[0] + k * rx * std::sin(t + delta), p3[1] - k * ry * std::cos(t + delta)};
        if (c.empty()) c.push_back(p0[0]), c.push_back(p0[1]);
        AddModelCubic(c, p0, p1, p2, p3, 0);
    }
}

// The hard-edged curves' polygon: whole-degree points at the step the radius gives, their
// pixel centres at whole pixels.
void AddModelPolygonArc(std::vector<double> &c, double cx, double cy, double rx, double ry, int from, int to)
{
    const int t = int(std::lround(std::max(rx, ry) + 0.5));
    const int step = t <= 2 ? 90 : t <= 9 ? 30 : t <= 14 ? 18 : 5;
    for (int a = from;; a += step) {
        if (a > to) a = to;
        const double rad = a * M_PI / 180;
        c.push_back(std::round(cx + rx * std::cos(rad)) + 0.5), c.push_back(std::round(cy - ry * std::sin(rad)) + 0.5);
        if (a == to) break;
    }
}

// Per pixel of the target plus the margin: 1 inside (non-zero winding at its centre),
// 0 outside, 2 near a loose place.
std::vector<int> ClassifyModel(const ModelArea &area, int size, int margin)
{
    const int n = size + 2 * margin;
    std::vector<int> grid(size_t(n) * n, 0);
    for (int row = 0; row < n; row++) {
        const double y = row - margin + 0.5;
        std::vector<std::pair<double, int>> crossings;
        for (const std::vector<double> &c : area.contours) {
            const size_t points = c.size() / 2;
            for (size_t i = 0; i < points; i++) {
                const double *a = &c[2 * i], *b = &c[2 * ((i + 1) % points)];
                if ((a[1] <= y) == (b[1] <= y)) continue;
                crossings.push_back({a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1]), b[1] > a[1] ? 1 : -1});
            }
        }
        std::sort(crossings.begin(), crossings.end());
        size_t next = 0;
        int winding = 0;
        for (int col = 0; col < n; col++) {
            const double x = col - margin + 0.5;
            while (next < crossings.size() && crossings[next].first < x) winding += crossings[next++].second;
            int v = winding != 0;
            for (const auto &l : area.loose)
                if (std::hypot(x - l[0], y - l[1]) < l[2]) v = 2;
            grid[size_t(row) * n + col] = v;
        }
    }
    return grid;
}

// A 24- or 32-bit BMP, or an 8-bit one with its palette, as 0xRRGGBB pixels, top row
// first (empty when it is none).
std::vector<uint32_t> ReadBmpPixels(const std::string &path, int *width, int *height)
{
    std::vector<uint32_t> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::string d;
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) d.append(buffer, got);
    std::fclose(f);
    auto u32 = [&](size_t at) {
        return uint32_t((unsigned char)d[at]) | uint32_t((unsigned char)d[at + 1]) << 8 |
               uint32_t((unsigned char)d[at + 2]) << 16 | uint32_t((unsigned char)d[at + 3]) << 24;
    };
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return out;
    const uint32_t offset = u32(10);
    int w = int(u32(18)), h = int(u32(22));
    const int bpp = (unsigned char)d[28] | (unsigned char)d[29] << 8;
    const bool bottomUp = h > 0;
    h = std::abs(h);
    if ((bpp != 8 && bpp != 24 && bpp != 32) || w <= 0) return out;
    const size_t stride = (size_t(w) * (bpp / 8) + 3) & ~size_t(3), table = 14 + u32(14);
    if (d.size() < offset + stride * h || (bpp == 8 && offset < table + 4 * 256)) return out;
    out.resize(size_t(w) * h);
    for (int y = 0; y < h; y++) {
        const unsigned char *p = (const unsigned char *)d.data() + offset + stride * (bottomUp ? h - 1 - y : y);
        for (int x = 0; x < w; x++, p += bpp / 8) {
            const unsigned char *c = bpp == 8 ? (const unsigned char *)d.data() + table + 4 * p[0] : p;
            out[size_t(y) * w + x] = uint32_t(c[2]) << 16 | c[1] << 8 | c[0];
        }
    }
    *width = w, *height = h;
    return out;
}

bool SpecialCoordinate(double v, bool y)
{
    const int xs[] = {104999, 84999, 94999, 54999, 44999}, ys[] = {104999, 64999, 74999, 34999, 24999};
    for (int k : y ? ys : xs)
        if (v + k >= 0 && v + k <= 9998) return true;
    return false;
}

}  // namespace

// Every shape, hard-edged and anti-aliased, with radii (or half lengths) from 1 to 10^6 in
// three places (covering a 300 x 300 brush, an edge across it, wholly off it), on a brush,
// on a display of its size and on a palette brush: what the model
// puts inside is the colour, what it puts outside keeps the brush's own, 2 pixels about every
// edge left free (edges and anti-aliasing). Each call works under 250 ms of processor time
// (the quickest of three; a few milliseconds, where a shape made whole took seconds), and
// all of them together add under 16 MB to the applet's size. Radii whose places fall on the special
// coordinates' ranges (which place a shape against the output's edges) are moved off them.
TEST(DrawApplet, ShapesOfEverySizeDrawWhatFallsOnTheBrush)
{
    const int kSize = 300, kMargin = 2, kRepeats = 3;
    struct Case {
        std::string key;
        ModelArea area;
    };
    auto applet = [&](bool shapes, std::vector<Case> *cases) {
        lvAppletScript s;
        s.Case("fill", "setfillstyle", {FILLCOLOR});
        s.Case("mk", "createbrush", {1, kSize, kSize, 0});
        s.Case("size", "changedisplaysize", {kSize, kSize});
        s.Case("mkpens", "createbrush", {2, kSize, kSize, 0, Fields({{"depth", 8}, {"palette", -993}})});
        const char *kinds[] = {"circle", "ellipse", "arc", "box", "polygon", "line", "path"};
        const int radii[] = {1, 3, 10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000, 300000, 1000000};
        // Targets: a brush, the display, a palette brush (whose pens hold white and black).
        for (int target : {0, 1, 2})
        for (int aa : {0, 1}) {
            s.Case("form" + std::to_string(aa), "setformstyle", {aa ? FORM_ANTIALIAS : FORM_NORMAL});
            for (const char *kind : kinds)
                for (int r0 : radii)
                    for (int place = 0; place < 3; place++) {
                        const std::string k = std::string(kind);
                        // The shape's centre: on the brush's, across its edge, or off it.
                        int r = r0, cx = 0, cy = 0, x = 0, y = 0, x2 = 0, y2 = 0, ry = 0;
                        for (;; r = r + r / 16 + 1) {
                            const int off = int(std::lround(0.7071 * r));
                            cx = cy = place == 0 ? 150 : place == 1 ? 150 + off : kSize + 20 + r;
                            ry = k == "ellipse" ? std::max(1, r / 2) : r;
                            x = cx - r, y = cy - ry;
                            if (k == "line") x = cx - r, y = cy - r / 2, x2 = cx + r, y2 = cy + r / 2;
                            if (k == "path") x = cx, y = cy;
                            if (!SpecialCoordinate(x, false) && !SpecialCoordinate(y, true) &&
                                !(k == "line" && (SpecialCoordinate(x2, false) || SpecialCoordinate(y2, true))))
                                break;
                        }
                        const std::string key = k + "_" + std::to_string(r) + "_" + "ceo"[place] + (aa ? "_aa" : "") +
                                                (target == 1 ? "_display" : target == 2 ? "_pens" : "");
                        Case c{key, {}};
                        std::vector<double> contour;
                        if (k == "circle" || k == "ellipse") {
                            if (aa) AddModelArc(contour, cx + 0.5, cy + 0.5, r + 0.5, ry + 0.5, 0, 2 * M_PI, M_PI / 2);
                            else AddModelPolygonArc(contour, cx, cy, r, ry, 0, 360);
                        } else if (k == "arc") {  // the left half, closed through the centre
                            if (aa) AddModelArc(contour, cx + 0.5, cy + 0.5, r + 0.5, r + 0.5, M_PI / 2, 1.5 * M_PI,
                                                M_PI / 2);
                            else AddModelPolygonArc(contour, cx, cy, r, r, 90, 270);
                            contour.push_back(cx + 0.5), contour.push_back(cy + 0.5);
                        } else if (k == "box") {
                            contour = {double(x), double(y), double(x + 2 * r), double(y),
                                       double(x + 2 * r), double(y + 2 * r), double(x), double(y + 2 * r)};
                        } else if (k == "polygon") {
                            contour = {x + 0.5, y + 0.5, x + 2 * r + 0.5, y + 0.5, x + 0.5, y + 2 * r + 0.5};
                        } else if (k == "line") {  // 9 pixels wide; about its ends anything goes
                            const double dx = x2 - x, dy = y2 - y, len = std::hypot(dx, dy), ux = dx / len,
                                         uy = dy / len, h = 4.5;
                            const double ax = x + 0.5 - ux * h, ay = y + 0.5 - uy * h, bx = x2 + 0.5 + ux * h,
                                         by = y2 + 0.5 + uy * h;
                            contour = {ax - uy * h, ay + ux * h, bx - uy * h, by + ux * h,
                                       bx + uy * h, by - ux * h, ax + uy * h, ay - ux * h};
                            c.area.loose.push_back({x + 0.5, y + 0.5, 10});
                            c.area.loose.push_back({x2 + 0.5, y2 + 0.5, 10});
                        } else {  // a path circle in half turns about the path's origin, placed at x, y
                            AddModelArc(contour, cx, cy, r, r, 0, 2 * M_PI, M_PI);
                        }
                        c.area.contours.push_back(contour);
                        const bool display = target == 1;
                        const int brush = target == 2 ? 2 : 1;
                        if (!display) s.Case("sel_" + key, "selectbrush", {brush});
                        s.Case("hard_" + key, "setformstyle", {FORM_NORMAL});
                        s.Case("clear_" + key, "box", {0, 0, kSize, kSize, 0});
                        s.Case("form_" + key, "setformstyle", {aa ? FORM_ANTIALIAS : FORM_NORMAL});
                        if (shapes && k == "path") {
                            s.Case("sp_" + key, "startpath", {1});
                            s.Case("ac_" + key, "addcircletopath", {1, 0, 0, r});
                        }
                        // Drawn three times alike, each timed: the quickest stands for the
                        // call, so that a pause of a loaded machine is not counted.
                        for (int rep = 0; rep < kRepeats; rep++) {
                            const std::string n = key + (rep ? "#" + std::to_string(rep) : "");
                            ReadProcessorClock(s, "t0_" + n);
                            if (!shapes) {
                            } else if (k == "circle") {
                                s.Case(n, "circle", {x, y, r, WHITE});
                            } else if (k == "ellipse") {
                                s.Case(n, "ellipse", {x, y, r, ry, WHITE});
                            } else if (k == "arc") {
                                s.Case(n, "arc", {x, y, r, r, 90, 270, WHITE});
                            } else if (k == "box") {
                                s.Case(n, "box", {x, y, 2 * r, 2 * r, WHITE});
                            } else if (k == "polygon") {
                                s.Case(n, "polygon", {x, y, List({0, 0, 2 * r, 0, 0, 2 * r}), 3, WHITE});
                            } else if (k == "line") {
                                s.Case(n, "line", {x, y, x2, y2, WHITE, Fields({{"thickness", 9}})});
                            } else {
                                s.Case(n, "drawpath", {1, x, y, WHITE});
                            }
                            ReadProcessorClock(s, "t1_" + n);
                        }
                        if (shapes && k == "path") s.Case("fp_" + key, "freepath", {1});
                        if (!display) {
                            s.Case("end_" + key, "endselect", {});
                            s.Case("save_" + key, "savebrush", {brush, Str(key + ".bmp")});
                        } else {
                            s.Case("save_" + key, "savesnapshot", {Str(key + ".bmp"), SNAPDISPLAY});
                        }
                        if (cases) cases->push_back(c);
                    }
        }
        return s;
    };
    // The address checker holds freed blocks back for a while: without that, the applet's
    // size is what it keeps at once, as in the optimised build.
    struct Quarantine {
        std::string saved;
        bool had;
        Quarantine()
        {
            const char *v = std::getenv("ASAN_OPTIONS");
            had = v != nullptr, saved = v ? v : "";
            setenv("ASAN_OPTIONS", (saved + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(), 1);
        }
        ~Quarantine() { had ? setenv("ASAN_OPTIONS", saved.c_str(), 1) : unsetenv("ASAN_OPTIONS"); }
    } quarantine;
    lvScratchDir dir;
    std::vector<Case> cases;
    const lvAppletScript plain = applet(false, nullptr), drawing = applet(true, &cases);
    // Both applets run from a process of their own, whose children are only these two: the
    // largest size of this process's children counts every applet run before.
    const pid_t pid = fork();
    if (pid == 0) {
        int plainExit = -1, drawingExit = -1;
        std::string all;
        RunAppletScript(dir, plain, "", &plainExit, &all, ProcessorClockOption());
        const ChildUsage before = ChildrenSoFar();
        RunAppletScript(dir, drawing, "", &drawingExit, &all, ProcessorClockOption());
        const ChildUsage after = ChildrenSoFar();
        FILE *f = std::fopen(dir.File("usage.txt").c_str(), "w");
        FILE *o = std::fopen(dir.File("output.txt").c_str(), "w");
        if (f) std::fprintf(f, "%d %d %.0f %.0f\n", plainExit, drawingExit, before.maxKiB, after.maxKiB), std::fclose(f);
        if (o) std::fwrite(all.data(), 1, all.size(), o), std::fclose(o);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    int plainExit = -1, drawingExit = -1;
    double beforeKiB = 0, afterKiB = 0;
    FILE *f = std::fopen(dir.File("usage.txt").c_str(), "r");
    ASSERT_TRUE(f);
    const int read = std::fscanf(f, "%d %d %lf %lf", &plainExit, &drawingExit, &beforeKiB, &afterKiB);
    std::fclose(f);
    ASSERT_EQ(read, 4);
    std::string all;
    std::map<std::string, std::string> lines;
    {
        std::ifstream in(dir.File("output.txt"));
        for (std::string line; std::getline(in, line);) {
            all += line + "\n";
            const size_t space = line.find_first_of(" \t");
            lines[line.substr(0, space)] =
                space == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", space));
        }
    }
    ASSERT_EQ(plainExit, 0);
    ASSERT_EQ(drawingExit, 0) << all;
    // The checked build keeps the blocks it freed apart by size (the cut planes come in
    // many) and adds its shadow: it is given twice the room. A shape made whole costs
    // hundreds of megabytes either way.
#ifdef LV_SANITIZED
    const double kRoomKiB = 32 * 1024.0;
#else
    const double kRoomKiB = 16 * 1024.0;
#endif
    EXPECT_LT(afterKiB - beforeKiB, kRoomKiB) << beforeKiB << " KiB without the shapes, " << afterKiB << " with";
    const int n = kSize + 2 * kMargin;
    for (const Case &c : cases) {
        EXPECT_EQ(Code(lines[c.key]), "0") << c.key << ": " << lines[c.key];
        auto ms = [&](const std::string &k) { return std::stod(lines[k].substr(lines[k].find(' ') + 1)); };
        double quickest = 1e9;
        for (int rep = 0; rep < kRepeats; rep++) {
            const std::string n = c.key + (rep ? "#" + std::to_string(rep) : "");
            quickest = std::min(quickest, ms("t1_" + n) - ms("t0_" + n));
        }
        EXPECT_LT(quickest, 250) << c.key << " worked the processors this many ms";
        int w = 0, h = 0;
        const std::vector<uint32_t> px = ReadBmpPixels(dir.File(c.key + ".bmp"), &w, &h);
        ASSERT_EQ(w, kSize) << c.key;
        ASSERT_EQ(h, kSize) << c.key;
        const std::vector<int> grid = ClassifyModel(c.area, kSize, kMargin);
        int wrong = 0, checked = 0;
        std::string first;
        for (int j = 0; j < kSize; j++)
            for (int i = 0; i < kSize; i++) {
                const int v = grid[size_t(j + kMargin) * n + i + kMargin];
                bool sure = v != 2;
                for (int dj = 0; sure && dj <= 2 * kMargin; dj++)
                    for (int di = 0; sure && di <= 2 * kMargin; di++) sure = grid[size_t(j + dj) * n + i + di] == v;
                if (!sure) continue;
                checked++;
                const uint32_t want = v ? WHITE : 0, got = px[size_t(j) * kSize + i];
                if (got != want && wrong++ == 0)
                    first = std::to_string(i) + "," + std::to_string(j) + " is " + std::to_string(got) + ", not " +
                            std::to_string(want);
            }
        EXPECT_EQ(wrong, 0) << c.key << ": " << wrong << " of " << checked << " pixels wrong, first " << first;
    }
}

// A shape reaching past a small brush draws there the pixels it draws on a brush that holds
// it whole: the part kept of it, with every fill (a pattern laid over the whole shape), line
// width, border and shadow, hard-edged and anti-aliased, on true-colour and palette brushes.
// (Polygons, lines and hard-edged
// arcs are left out: their rasteriser clips its edges to the plane it draws into, and the
// steps along a clipped edge round differently; the table above holds them to the model.)
TEST(DrawApplet, ShapesCutToTheirOutputKeepTheirPixels)
{
    const int kSmall = 100, kLarge = 700, kShift = 300, FILLGRADIENT = 2, FILLTEXTURE = 3, LINEAR = 2, RADIAL = 3,
              CONICAL = 4, PALETTE_WINDOWS = -993;
    struct Shape {
        const char *name, *command;
        std::vector<lvAppletArg> args;  // after x, y
        int x, y;
    };
    const std::vector<Shape> shapes = {
        {"circle", "circle", {200}, -150, -120},
        {"ellipse", "ellipse", {220, 160}, -150, -120},
        {"arc", "arc", {200, 200, 30, 250}, -150, -120},
        {"box", "box", {400, 380}, -150, -120},
        {"path", "drawpath", {}, 50, 80},
    };
    struct Fill {
        const char *name;
        std::vector<lvAppletArg> args;
    };
    const std::vector<Fill> fills = {
        {"colour", {FILLCOLOR}},
        {"none", {FILLNONE, 3}},
        {"linear", {FILLGRADIENT, LINEAR, RED, BLUE, 30}},
        {"radial", {FILLGRADIENT, RADIAL, GREEN, RED}},
        {"conical", {FILLGRADIENT, CONICAL, BLUE, WHITE, 60}},
        {"texture", {FILLTEXTURE, 3, 2, 1}},
    };
    struct Form {
        const char *name;
        int flags;
    };
    const std::vector<Form> forms = {{"hard", FORM_NORMAL},
                                     {"aa", FORM_ANTIALIAS},
                                     {"framed", FORM_BORDER | FORM_SHADOW},
                                     {"framedaa", FORM_ANTIALIAS | FORM_BORDER | FORM_SHADOW}};
    lvAppletScript s;
    s.Case("small", "createbrush", {1, kSmall, kSmall, 0});
    s.Case("large", "createbrush", {2, kLarge, kLarge, 0});
    s.Case("smallpens", "createbrush", {4, kSmall, kSmall, 0, Fields({{"depth", 8}, {"palette", PALETTE_WINDOWS}})});
    s.Case("largepens", "createbrush", {5, kLarge, kLarge, 0, Fields({{"depth", 8}, {"palette", PALETTE_WINDOWS}})});
    s.Case("tile", "createbrush", {3, 7, 5, RED});
    s.Case("seltile", "selectbrush", {3});
    s.Case("tilebox", "box", {0, 0, 3, 2, GREEN});
    s.Case("endtile", "endselect", {});
    s.Case("path", "startpath", {1});
    s.Case("circlepath", "addcircletopath", {1, 0, 0, 200});
    std::vector<std::string> keys;
    for (int pens : {0, 1})
    for (const Shape &shape : shapes)
        for (const Fill &fill : fills)
            for (const Form &form : forms) {
                if (std::string(shape.name) == "arc" && !(form.flags & FORM_ANTIALIAS)) continue;
                const std::string key =
                    std::string(shape.name) + "_" + fill.name + "_" + form.name + (pens ? "_pens" : "");
                keys.push_back(key);
                for (int large : {0, 1}) {
                    const int brush = 1 + large + 3 * pens, d = large ? kShift : 0;
                    const std::string k = key + "_" + std::to_string(large + 1);
                    s.Case("sel_" + k, "selectbrush", {brush});
                    s.Case("hard_" + k, "setformstyle", {FORM_NORMAL});
                    s.Case("fillc_" + k, "setfillstyle", {FILLCOLOR});
                    s.Case("clear_" + k, "box", {0, 0, kLarge, kLarge, 0});
                    s.Case("fill_" + k, "setfillstyle", fill.args);
                    s.Case("form_" + k, "setformstyle",
                           {form.flags, Fields({{"bordercolor", GREEN}, {"bordersize", 3}, {"shadowcolor", BLUE},
                                                {"shadowsize", 4}, {"shadowdir", SHDWSOUTHEAST}})});
                    std::vector<lvAppletArg> args;
                    if (std::string(shape.command) == "drawpath") args.push_back(1);
                    args.push_back(shape.x + d), args.push_back(shape.y + d);
                    args.insert(args.end(), shape.args.begin(), shape.args.end());
                    args.push_back(0xC08040);
                    s.Case(k, shape.command, args);
                    s.Case("end_" + k, "endselect", {});
                    s.Case("save_" + k, "savebrush", {brush, Str(k + ".bmp")});
                }
            }
    lvScratchDir dir;
    int exitCode = -1;
    std::string all;
    std::map<std::string, std::string> lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const std::string &key : keys) {
        EXPECT_EQ(Code(lines[key + "_1"]), "0") << key << ": " << lines[key + "_1"];
        EXPECT_EQ(Code(lines[key + "_2"]), "0") << key << ": " << lines[key + "_2"];
        int sw = 0, sh = 0, lw = 0, lh = 0;
        const std::vector<uint32_t> cut = ReadBmpPixels(dir.File(key + "_1.bmp"), &sw, &sh);
        const std::vector<uint32_t> whole = ReadBmpPixels(dir.File(key + "_2.bmp"), &lw, &lh);
        ASSERT_EQ(sw, kSmall) << key;
        ASSERT_EQ(lw, kLarge) << key;
        int wrong = 0, coloured = 0;
        std::string first;
        for (int y = 0; y < kSmall; y++)
            for (int x = 0; x < kSmall; x++) {
                const uint32_t a = cut[size_t(y) * kSmall + x], b = whole[size_t(y + kShift) * kLarge + x + kShift];
                coloured += b != 0;
                if (a != b && wrong++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a) + " against " +
                            std::to_string(b);
            }
        EXPECT_EQ(wrong, 0) << key << ", first at " << first;
        // The comparison means something only where the shape shows.
        if (std::string(key).find("_none_") == std::string::npos) {
            EXPECT_GT(coloured, 0) << key;
        }
    }
}

// Gradient and texture fills are laid over the whole shape and made only where the shape
// shows: shapes 240,000 pixels across, hard-edged and anti-aliased, fill a 300 x 300 brush
// with their pattern within 250 ms of processor time a call, the quickest of three (they
// failed with 1522: their pattern image was the size of the whole shape, 57 billion pixels;
// a few milliseconds now, which cores shared with other work stretch some times, and the
// wall time far more: 50 ms of it was the bound, and 271 ms was seen beside stress-ng).
TEST(DrawApplet, PatternFilledShapesFarLargerThanTheBrush)
{
    const int FILLGRADIENT = 2, FILLTEXTURE = 3, LINEAR = 2, RADIAL = 3, CONICAL = 4, r = 120000;
    lvAppletScript s;
    s.Case("mk", "createbrush", {1, 300, 300, 0});
    s.Case("tile", "createbrush", {3, 7, 5, RED});
    s.Case("seltile", "selectbrush", {3});
    s.Case("tilebox", "box", {0, 0, 3, 2, GREEN});
    s.Case("endtile", "endselect", {});
    s.Case("path", "startpath", {2});
    s.Case("circlepath", "addcircletopath", {2, 0, 0, r});
    s.Case("sel", "selectbrush", {1});
    const std::vector<std::pair<std::string, std::vector<lvAppletArg>>> fills = {
        {"linear", {FILLGRADIENT, LINEAR, RED, BLUE, 30}},
        {"radial", {FILLGRADIENT, RADIAL, GREEN, RED}},
        {"conical", {FILLGRADIENT, CONICAL, BLUE, WHITE, 60}},
        {"texture", {FILLTEXTURE, 3, 2, 1}}};
    const std::vector<std::pair<std::string, std::vector<lvAppletArg>>> shapes = {
        {"circle", {150 - r, 150 - r, r}},
        {"ellipse", {150 - r, 150 - r / 2, r, r / 2}},
        {"arc", {150 - r, 150 - r, r, r, 0, 359}},
        {"box", {150 - r, 150 - r, 2 * r, 2 * r}},
        {"polygon", {150 - r, 150 - r, List({0, 0, 2 * r, 0, 2 * r, 2 * r, 0, 2 * r}), 4}},
        {"drawpath", {2, 150, 150}}};
    std::vector<std::string> keys;
    for (int aa : {0, 1})
        for (const auto &[fill, fillArgs] : fills)
            for (const auto &[shape, args] : shapes) {
                const std::string key = shape + "_" + fill + (aa ? "_aa" : "");
                keys.push_back(key);
                s.Case("hard_" + key, "setformstyle", {FORM_NORMAL});
                s.Case("fillc_" + key, "setfillstyle", {FILLCOLOR});
                s.Case("clear_" + key, "box", {0, 0, 300, 300, 0});
                s.Case("fill_" + key, "setfillstyle", fillArgs);
                s.Case("form_" + key, "setformstyle", {aa ? FORM_ANTIALIAS : FORM_NORMAL});
                std::vector<lvAppletArg> a = args;
                a.push_back(WHITE);
                // Timed three times: the quickest stands for the call.
                for (int rep = 0; rep < 3; rep++) {
                    const std::string n = key + (rep ? "#" + std::to_string(rep) : "");
                    ReadProcessorClock(s, "t0_" + n);
                    s.Case(n, shape, a);
                    ReadProcessorClock(s, "t1_" + n);
                }
                for (int p : {0, 1, 2}) s.Case("p" + std::to_string(p) + "_" + key, "readpixel", {100, 20 + 120 * p});
            }
    s.Case("end", "endselect", {});
    std::map<std::string, std::string> lines;
    const std::string all = RunDraw(s, &lines, ProcessorClockOption());
    auto number = [&](const std::string &k) { return std::stod(lines[k].substr(lines[k].find(' ') + 1)); };
    for (const std::string &key : keys) {
        ASSERT_EQ(Code(lines[key]), "0") << key << ": " << lines[key] << "\n" << all;
        double quickest = 1e9;
        for (const std::string &n : {key, key + "#1", key + "#2"})
            quickest = std::min(quickest, number("t1_" + n) - number("t0_" + n));
        EXPECT_LT(quickest, 250) << key << " worked the processors this many ms";
        for (int p : {0, 1, 2}) {
            const std::string k = "p" + std::to_string(p) + "_" + key;
            ASSERT_EQ(Code(lines[k]), "0") << k;
            const unsigned long c = (unsigned long)number(k);
            // The pattern, not the brush's black: a tile's colour, or a blend of the
            // gradient's colours.
            if (key.find("texture") != std::string::npos) EXPECT_TRUE(c == RED || c == GREEN) << k << ": " << c;
            else EXPECT_NE(c, 0u) << k;
        }
    }
}

// Shapes drawn as paths (ForcePathUse) of any size draw what falls on the brush: one
// 240,000 pixels across or more failed with 1470.
TEST(DrawApplet, ShapesDrawnAsPathsOfAnySize)
{
    lvAppletScript s;
    s.Case("fill", "setfillstyle", {FILLCOLOR});
    s.Case("mk", "createbrush", {1, 300, 300, 0});
    s.Case("paths", "forcepathuse", {1});
    s.Case("sel", "selectbrush", {1});
    std::vector<std::string> keys;
    for (int aa : {0, 1})
        for (int r : {120000, 1000000}) {
            const std::vector<std::pair<std::string, std::vector<lvAppletArg>>> shapes = {
                {"circle", {150 - r, 150 - r, r}},
                {"ellipse", {150 - r, 150 - r / 2, r, r / 2}},
                {"arc", {150 - r, 150 - r, r, r, 0, 270}},
                {"box", {150 - r, 150 - r, 2 * r, 2 * r}},
                {"polygon", {150 - r, 150 - r, List({0, 0, 2 * r, 0, 0, 2 * r}), 3}}};
            s.Case("form" + std::to_string(aa) + std::to_string(r), "setformstyle", {aa ? FORM_ANTIALIAS : FORM_NORMAL});
            for (const auto &[shape, args] : shapes) {
                const std::string key = shape + "_" + std::to_string(r) + (aa ? "_aa" : "");
                keys.push_back(key);
                s.Case("clear_" + key, "box", {0, 0, 300, 300, 0});
                std::vector<lvAppletArg> a = args;
                a.push_back(WHITE);
                s.Case(key, shape, a);
                s.Case("in_" + key, "readpixel", {100, 100});
            }
        }
    s.Case("end", "endselect", {});
    std::map<std::string, std::string> lines;
    const std::string all = RunDraw(s, &lines);
    for (const std::string &key : keys) {
        EXPECT_EQ(Code(lines[key]), "0") << key << ": " << lines[key];
        EXPECT_EQ(lines["in_" + key], "0 " + std::to_string(WHITE)) << key;
    }
}

// An anti-aliased outline lies where the hard one of its width does: the ring is centred
// on the same pixel, reaches as far out (within the edge pixel the smoothing shares) and
// keeps its hole, or covers the inside, as the hard one does, whatever its width, on a
// display and in a brush.
TEST(DrawApplet, AntiAliasedOutlinesLieWhereHardOnesDo)
{
    const int SIZE = 64, MID = 32;
    const std::vector<std::pair<std::string, std::vector<lvAppletArg>>> shapes = {
        {"circle", {22, 22, 10, WHITE}},
        {"ellipse", {18, 24, 14, 8, WHITE}},
        {"box", {22, 22, 21, 21, WHITE}},
        {"polygon", {22, 22, List({0, 0, 20, 0, 20, 20, 0, 20}), 4, WHITE}},
        // Turned, a circle is placed from its turned outline's box.
        {"circle", {22, 22, 10, WHITE, Fields({{"rotate", 30}})}},
    };
    const std::vector<int> widths = {1, 3, 8, 40, 1000};
    const std::vector<std::string> targets = {"brush", "display"};
    lvAppletScript s;
    s.Case("mk", "createbrush", {1, SIZE, SIZE, 0});
    s.Case("mkd", "createdisplay", {2, Fields({{"width", SIZE}, {"height", SIZE}})});
    s.Case("open", "opendisplay", {2});
    auto key = [](const std::string &target, size_t shape, int w, int aa) {
        return target + "_" + std::to_string(shape) + "_" + std::to_string(w) + "_" + std::to_string(aa);
    };
    for (const std::string &target : targets) {
        if (target == "brush") s.Case("sel", "selectbrush", {1});
        else s.Case("seld", "selectdisplay", {2});
        for (size_t i = 0; i < shapes.size(); i++)
            for (int w : widths)
                for (int aa = 0; aa < 2; aa++) {
                    const std::string k = key(target, i, w, aa);
                    s.Case(k + "c", "setfillstyle", {FILLCOLOR});
                    s.Case(k + "f", "setformstyle", {FORM_NORMAL});
                    s.Case(k + "clear", "box", {0, 0, SIZE, SIZE, 0});
                    s.Case(k + "s", "setfillstyle", {FILLNONE, w});
                    s.Case(k + "a", "setformstyle", {aa ? FORM_ANTIALIAS : FORM_NORMAL});
                    s.Case(k, shapes[i].first, shapes[i].second);
                    for (int p = 0; p < SIZE; p++) {
                        s.Case(k + "r" + std::to_string(p), "readpixel", {p, MID});
                        s.Case(k + "k" + std::to_string(p), "readpixel", {MID, p});
                    }
                }
        if (target == "brush") s.Case("end", "endselect", {});
    }
    std::map<std::string, std::string> lines;
    std::string all = RunDraw(s, &lines);
    ASSERT_EQ(Code(lines["mkd"]), "0") << all;
    // The row or column as '#' (covered at least half) and '.', and its covered runs.
    auto read = [&](const std::string &k, const std::string &axis, std::string *picture) {
        std::vector<std::pair<int, int>> runs;
        for (int p = 0; p < SIZE; p++) {
            const std::string &line = lines[k + axis + std::to_string(p)];
            const bool on = Code(line) == "0" && (std::stoul(line.substr(line.find(' ') + 1)) & 0xFF) >= 128;
            *picture += on ? '#' : '.';
            if (!on) continue;
            if (!runs.empty() && runs.back().second == p - 1) runs.back().second = p;
            else runs.push_back({p, p});
        }
        return runs;
    };
    for (const std::string &target : targets)
        for (size_t i = 0; i < shapes.size(); i++)
            for (int w : widths) {
                const std::string hard = key(target, i, w, 0), soft = key(target, i, w, 1);
                ASSERT_EQ(Code(lines[hard]), "0") << hard << "\n" << all;
                ASSERT_EQ(Code(lines[soft]), "0") << soft << "\n" << all;
                for (const std::string axis : {"r", "k"}) {
                    std::string hardPicture, softPicture;
                    const auto hardRuns = read(hard, axis, &hardPicture), softRuns = read(soft, axis, &softPicture);
                    const std::string what = target + " " + shapes[i].first + " width " + std::to_string(w) +
                                             (axis == std::string("r") ? " row" : " column") + "\n hard " +
                                             hardPicture + "\n soft " + softPicture;
                    ASSERT_FALSE(hardRuns.empty()) << what;
                    EXPECT_EQ(softRuns.size(), hardRuns.size()) << what;
                    if (softRuns.size() != hardRuns.size()) continue;
                    // The extent within an edge pixel. Inside, a hard wide ellipse takes a
                    // pixel more along its long axis, where a smooth stroke of even width ends
                    // a pixel short of the hard one already: two there.
                    EXPECT_NEAR(softRuns.front().first, hardRuns.front().first, 1) << what;
                    EXPECT_NEAR(softRuns.back().second, hardRuns.back().second, 1) << what;
                    for (size_t r = 0; r + 1 < hardRuns.size(); r++) {
                        EXPECT_NEAR(softRuns[r].second, hardRuns[r].second, 2) << what;
                        EXPECT_NEAR(softRuns[r + 1].first, hardRuns[r + 1].first, 2) << what;
                    }
                    const int hardCentre = hardRuns.front().first + hardRuns.back().second;
                    const int softCentre = softRuns.front().first + softRuns.back().second;
                    EXPECT_NEAR(softCentre, hardCentre, 1) << what;
                }
            }
}
