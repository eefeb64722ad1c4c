// layers_applet_test.cpp - applets that draw with layers on, reorder, hide, show, copy and
// remove layers, free and change the objects they show, and read the composed display
// back with ReadPixel; DumpLayers' lines give the order.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>
#include <cctype>
#include <cmath>
#include <sys/resource.h>

#include "tests/formats/formats_fixtures.h"
#include "tests/images/images_applet.h"
#include "tests/layers/applet_snapshot.h"

namespace {

const unsigned RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF;
const int LAYER = 22, BRUSH = 3, ATTRXPOS = 7, ATTRVISIBLE = 10, ATTRID = 82, ATTRLAYERS = 6, ATTRTYPE = 9, DISPLAY = 21, BGPIC = 1;

struct LayersRun {
    lvScratchDir dir;
    std::map<std::string, std::string> lines;
    std::string all;
    std::map<std::string, Snapshot> snaps;
    std::string runOptions;
    void Go(const lvAppletScript &s, const std::vector<std::string> &names)
    {
        int exitCode = -1;
        lines = RunAppletScript(dir, s, "", &exitCode, &all, runOptions);
        EXPECT_EQ(exitCode, 0) << all;
        for (const std::string &n : names) EXPECT_TRUE(snaps[n].Load(dir.File(n + ".bmp"))) << n << all;
    }
    unsigned At(const std::string &snap, int x, int y) { return snaps[snap].Pixel(x, y); }
};

void Snap(lvAppletScript &s, const std::string &name) { s.Case(name, "savesnapshot", {Str(name + ".bmp"), 1, 0}); }

// Two snapshots of one size, pixel for pixel alike (the first that is not is named).
void ExpectSamePixels(const Snapshot &p, const Snapshot &q)
{
    ASSERT_EQ(p.width, q.width);
    ASSERT_EQ(p.height, q.height);
    int differing = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            if (p.Pixel(x, y) != q.Pixel(x, y) && !differing++) firstX = x, firstY = y;
    EXPECT_EQ(differing, 0) << "first at " << firstX << "," << firstY << ": " << std::hex << p.Pixel(firstX, firstY)
                            << " against " << q.Pixel(firstX, firstY);
}

// Two overlapping brushes: red under green; the overlap at (25, 25).
void TwoBrushes(lvAppletScript &s)
{
    s.Case("mk1", "createbrush", {1, 20, 20, RED});
    s.Case("mk2", "createbrush", {2, 20, 20, GREEN});
    s.Case("on", "enablelayers", {});
    s.Case("d1", "displaybrush", {1, 10, 10});
    s.Case("d2", "displaybrush", {2, 20, 20});
}

TEST(LayersApplet, OrderFollowsSwapZPosHideAndShow)
{
    lvAppletScript s;
    TwoBrushes(s);
    Snap(s, "first");
    s.Case("swap", "swaplayers", {1, 2});
    Snap(s, "swapped");
    s.Case("hide", "hidelayer", {2});
    Snap(s, "hidden");
    s.Case("at", "getlayeratpos", {15, 15}, 2);
    s.Case("show", "showlayer", {2});
    Snap(s, "shown");
    s.Case("zpos", "setlayerzpos", {2, 1});
    Snap(s, "zpos");
    s.Case("dump", "dumplayers", {});
    LayersRun r;
    r.Go(s, {"first", "swapped", "hidden", "shown", "zpos"});
    struct {
        const char *snap;
        int x, y;
        unsigned colour;
    } cases[] = {
        {"first", 25, 25, GREEN}, {"first", 15, 15, RED},   {"first", 5, 5, 0},      {"first", 29, 29, GREEN},
        {"first", 40, 40, 0},     {"swapped", 25, 25, RED}, {"swapped", 35, 35, GREEN},
        {"hidden", 25, 25, GREEN}, {"hidden", 15, 15, 0},  {"shown", 25, 25, RED},  {"zpos", 25, 25, GREEN},
    };
    for (auto &c : cases) EXPECT_EQ(r.At(c.snap, c.x, c.y), c.colour) << c.snap << " " << c.x << "," << c.y;
    // The hidden top layer is still found where it lies.
    EXPECT_EQ(r.lines["at"], "0 2 ");
    // After the last move: green (brush 2) at the top, red (brush 1) at the bottom.
    EXPECT_NE(r.all.find("(1) BRUSH #1 "), std::string::npos) << r.all;
    EXPECT_NE(r.all.find("(2) BRUSH #2 "), std::string::npos) << r.all;
    EXPECT_NE(r.all.find("Layers: 2\n"), std::string::npos) << r.all;
    EXPECT_NE(r.all.find("X: 20 (20) - Y: 20 (20) - Width: 20 (20) - Height: 20 (20) - Visible: 1"),
              std::string::npos)
        << r.all;
}

TEST(LayersApplet, FreedShownBrushStaysUntilItsLastLayerGoes)
{
    lvAppletScript s;
    TwoBrushes(s);
    s.Case("free", "freebrush", {1});
    Snap(s, "kept");
    s.Case("again", "displaybrush", {1, 0, 0});
    s.Case("id", "getattribute", {LAYER, 1, ATTRID});
    s.Case("rm", "removelayer", {1});
    Snap(s, "gone");
    s.Case("count", "getattribute", {LAYER, 1, ATTRLAYERS});
    // The display and its BGPic count the BGPic's own layers; a second BGPic has none.
    s.Case("dcount", "getattribute", {DISPLAY, 1, ATTRLAYERS});
    s.Case("bcount", "getattribute", {BGPIC, 1, ATTRLAYERS});
    s.Case("other", "createbgpic", {2, 10, 10});
    s.Case("ocount", "getattribute", {BGPIC, 2, ATTRLAYERS});
    LayersRun r;
    r.Go(s, {"kept", "gone"});
    EXPECT_EQ(r.At("kept", 15, 15), RED);
    EXPECT_EQ(r.At("gone", 15, 15), 0u);
    EXPECT_EQ(r.At("gone", 25, 25), GREEN);
    EXPECT_EQ(Code(r.lines["again"]), "1174") << r.all;
    EXPECT_EQ(Code(r.lines["id"]), "0");
    EXPECT_EQ(r.lines["count"], "0 1");
    EXPECT_EQ(r.lines["dcount"], "0 1") << r.all;
    EXPECT_EQ(r.lines["bcount"], "0 1") << r.all;
    EXPECT_EQ(r.lines["ocount"], "0 0") << r.all;
}

TEST(LayersApplet, DrawingIntoAShownBrushLeavesTheScreenAlone)
{
    lvAppletScript s;
    TwoBrushes(s);
    s.Case("d3", "displaybrush", {1, 60, 60});
    s.Case("fill", "setfillstyle", {1});
    s.Case("sel", "selectbrush", {1});
    s.Case("box", "box", {0, 0, 20, 20, BLUE});
    s.Case("end", "endselect", {});
    s.Case("d4", "displaybrush", {1, 100, 100});
    Snap(s, "changed");
    // Undo goes by the id the layers were made with: the top-most first.
    s.Case("undo", "undo", {BRUSH, 1});
    Snap(s, "undone");
    s.Case("undo2", "undo", {BRUSH, 1, 2});
    Snap(s, "undone2");
    LayersRun r;
    r.Go(s, {"changed", "undone", "undone2"});
    EXPECT_EQ(Code(r.lines["sel"]), "0") << r.all;
    EXPECT_EQ(r.At("changed", 15, 15), RED);
    EXPECT_EQ(r.At("changed", 65, 65), RED);
    EXPECT_EQ(r.At("changed", 105, 105), BLUE);
    EXPECT_EQ(r.At("undone", 105, 105), 0u);
    EXPECT_EQ(r.At("undone", 65, 65), RED);
    EXPECT_EQ(r.At("undone2", 15, 15), 0u);
    EXPECT_EQ(r.At("undone2", 65, 65), RED);
}

// The same scene drawn with layers off and with layers on gives the same display.
void Scene(lvAppletScript &s, bool layers, const std::string &snap)
{
    // A gradient background, so that a part of the display's own BGPic shows where it lies.
    s.Case("grad", "creategradientbgpic", {3, 0, 0x000040, 0x4000C0});
    s.Case("showgrad", "displaybgpic", {3});
    s.Case("mk1", "createbrush", {1, 30, 20, RED});
    s.Case("mk2", "createbrush", {2, 16, 16, GREEN});
    s.Case("sel", "selectmask", {2});
    s.Case("cut", "box", {4, 4, 8, 8, 0});
    s.Case("endsel", "endselect", {});
    if (layers) s.Case("on", "enablelayers", {});
    s.Case("fill", "setfillstyle", {1});
    s.Case("d1", "displaybrush", {1, 10, 10});
    s.Case("d2", "displaybrush", {2, 20, 15});
    s.Case("part", "displaybrushpart", {1, 5, 5, 10, 8, 70, 10});
    s.Case("style", "setformstyle", {96, Fields({{"shadowcolor", BLUE}, {"shadowsize", 4}, {"shadowdir", 3},
                                                 {"bordercolor", 0xFFFF00}, {"bordersize", 2}})});
    s.Case("box", "box", {40, 40, 30, 20, 0x336699});
    s.Case("plain", "setformstyle", {64, Fields({{"bordercolor", 0xFFFFFF}, {"bordersize", 3}})});
    s.Case("ellipse", "ellipse", {110, 60, 20, 10, 0x00FFFF, Fields({{"rotate", 30}})});
    s.Case("normal", "setformstyle", {0});
    s.Case("circle", "circle", {50, 50, 12, 0xFF00FF});
    // Lines: a plain one, a thick one across the box, and a thick arrowed one.
    s.Case("line", "line", {5, 130, 90, 150, 0xFFFFFF});
    s.Case("thick", "line", {30, 30, 90, 70, 0x80FF80, Fields({{"thickness", 5}})});
    s.Case("mkbg", "createbgpic", {2, 40, 30, 0x884422});
    s.Case("bgpart", "displaybgpicpart", {2, 5, 5, 20, 10, 130, 100});
    s.Case("ownpart", "displaybgpicpart", {-1, 0, 0, 20, 20, 150, 300});
    s.Case("arrow", "line", {120, 20, 160, 40, 0xFF8000, Fields({{"thickness", 4}, {"arrowhead", 2}})});
    s.Case("textout", "textout", {20, 90, Str("Layers")});
    s.Case("tobj", "createtextobject", {1, Str("Object")});
    s.Case("tshow", "displaytextobject", {1, 200, 200});
    s.Case("path", "startpath", {1});
    s.Case("pbox", "addboxtopath", {1, 0, 0, 30, 12});
    s.Case("pdraw", "drawpath", {1, 250, 40, 0x40C0F0});
    s.Case("locate", "locate", {100, 100});
    s.Case("print", "print", {Str("printed")});
    // A brush with an alpha channel (every level from opaque to clear) and a palette brush.
    s.Case("mkalpha", "rgbarraytobrush",
           {5, List({0xFFFF0000u, 0xC000FF00u, 0x800000FFu, 0x40FFFFFFu, 0x00FF00FFu, 0x20FFFF00u}), 3, 2, 30});
    s.Case("salpha", "scalebrush", {5, 30, 20});
    s.Case("dalpha", "displaybrush", {5, 300, 120});
    s.Case("mkpens", "penarraytobrush", {6, List({0, 1, 2, 3, 2, 1}), 3, 2});
    s.Case("pen1", "setbrushpen", {6, 1, 0x00FF00});
    s.Case("pen2", "setbrushpen", {6, 2, 0xFF8000});
    s.Case("pen3", "setbrushpen", {6, 3, 0x8080FF});
    s.Case("spens", "scalebrush", {6, 30, 20});
    s.Case("dpens", "displaybrush", {6, 300, 160});
    Snap(s, snap);
}

TEST(LayersApplet, LayersComposeAsTheDrawingWouldPaint)
{
    lvAppletScript plain, layered;
    Scene(plain, false, "plain");
    Scene(layered, true, "layered");
    layered.Case("count", "getattribute", {LAYER, 1, ATTRLAYERS});
    // The layers of a line, the BGPic part, the text object and the path.
    for (int n : {7, 9, 13, 14}) layered.Case("type" + std::to_string(n), "getattribute", {LAYER, n, ATTRTYPE});
    LayersRun a, b;
    a.Go(plain, {"plain"});
    b.Go(layered, {"layered"});
    for (auto &line : b.lines) {
        if (line.first == "count") continue;
        EXPECT_EQ(Code(line.second), "0") << line.first << b.all;
    }
    EXPECT_EQ(b.lines["count"], "0 17");
    const Snapshot &p = a.snaps["plain"], &q = b.snaps["layered"];
    ExpectSamePixels(p, q);
    EXPECT_EQ(q.Pixel(45, 45), 0x336699u);
    // The part of the display's own BGPic holds its top rows; the BGPic part its colour.
    EXPECT_EQ(q.Pixel(155, 305), q.Pixel(5, 5));
    EXPECT_NE(q.Pixel(155, 305), q.Pixel(5, 305));
    EXPECT_EQ(q.Pixel(135, 102), 0x884422u);
    EXPECT_EQ(q.Pixel(260, 45), 0x40C0F0u);
    // The alpha brush blends over the background; the palette brush shows its pens.
    EXPECT_EQ(q.Pixel(302, 122), 0xFF0000u);
    EXPECT_NE(q.Pixel(315, 122), 0x00FF00u);
    EXPECT_NE(q.Pixel(315, 122), p.Pixel(5, 122));
    EXPECT_EQ(q.Pixel(315, 162), 0x00FF00u);
    EXPECT_EQ(b.lines["type7"], "0 17");
    EXPECT_EQ(b.lines["type9"], "0 13");
    EXPECT_EQ(b.lines["type13"], "0 8");
    EXPECT_EQ(b.lines["type14"], "0 49");
    // The text layers hold something.
    int lit = 0;
    for (int y = 90; y < 104; y++)
        for (int x = 20; x < 60; x++) lit += q.Pixel(x, y) != 0;
    EXPECT_GT(lit, 20);
}

// A text object layer keeps its own image: freeing or changing the object leaves it alone.
TEST(LayersApplet, TextObjectLayersOutliveTheirObject)
{
    lvAppletScript s;
    s.Case("on", "enablelayers", {});
    s.Case("tobj", "createtextobject", {1, Str("Kept")});
    s.Case("show", "displaytextobject", {1, 10, 10});
    s.Case("ins", "insertlayer", {0, 8, 1, 10, 40});
    Snap(s, "shown");
    s.Case("free", "freetextobject", {1});
    s.Case("again", "createtextobject", {1, Str("")});
    Snap(s, "freed");
    s.Case("id", "getattribute", {LAYER, 1, ATTRID});
    s.Case("undo", "undo", {8, 1});
    Snap(s, "undone");
    s.Case("missing", "insertlayer", {0, 8, 5, 0, 0});
    // A path layer names its path; Undo finds it by it.
    s.Case("path", "startpath", {4});
    s.Case("pbox", "addboxtopath", {4, 0, 0, 8, 8});
    s.Case("pdraw", "drawpath", {4, 100, 100, RED});
    s.Case("pid", "getattribute", {LAYER, 2, ATTRID});
    s.Case("pundo", "undo", {49, 4});
    s.Case("count", "getattribute", {LAYER, 1, ATTRLAYERS});
    LayersRun r;
    r.Go(s, {"shown", "freed", "undone"});
    EXPECT_EQ(Code(r.lines["show"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["ins"]), "0") << r.all;
    EXPECT_EQ(r.lines["id"], "0 1") << r.all;
    EXPECT_NE(Code(r.lines["missing"]), "0");
    EXPECT_EQ(r.lines["pid"], "0 4") << r.all;
    EXPECT_EQ(Code(r.lines["pundo"]), "0") << r.all;
    EXPECT_EQ(r.lines["count"], "0 1");
    auto lit = [&](const std::string &snap, int top) {
        int n = 0;
        for (int y = top; y < top + 20; y++)
            for (int x = 10; x < 50; x++) n += r.At(snap, x, y) != 0;
        return n;
    };
    EXPECT_GT(lit("shown", 10), 10);
    EXPECT_GT(lit("shown", 40), 10);
    // Both layers are as they were after the object went.
    EXPECT_EQ(lit("freed", 10), lit("shown", 10));
    EXPECT_EQ(lit("freed", 40), lit("shown", 40));
    // Undo takes the top-most layer made from the object: the inserted one.
    EXPECT_EQ(lit("undone", 40), 0);
    EXPECT_EQ(lit("undone", 10), lit("shown", 10));
}

// Names are looked up through an index of each picture's names and groups: a layer is
// found by its name after inserts, copies, renames, moves, swaps, removals and a change of
// kind (which replaces the record), and a name or group in use is refused as ever.
TEST(LayersApplet, NamesAreFoundAfterEveryChangeOfTheList)
{
    const int BOX = 14;
    lvAppletScript s;
    s.Case("mk", "createbrush", {1, 8, 8, RED});
    s.Case("on", "enablelayers", {});
    const char *names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; i++) s.Case(names[i], "displaybrush", {1, 10 * i, 0, Fields({{"name", Str(names[i])}})});
    s.Case("dup", "displaybrush", {1, 30, 0, Fields({{"name", Str("B")}})});
    s.Case("copy", "copylayer", {Str("a"), 0, Fields({{"name", Str("d")}})});
    s.Case("copydup", "copylayer", {Str("a"), 0, Fields({{"name", Str("C")}})});
    s.Case("rename", "setlayername", {Str("b"), Str("e")});
    s.Case("renamedup", "setlayername", {Str("c"), Str("E")});
    s.Case("oldname", "getattribute", {LAYER, Str("b"), ATTRXPOS});
    s.Case("newname", "getattribute", {LAYER, Str("E"), ATTRXPOS});
    s.Case("group", "grouplayer", {Str("g"), Str("e"), Str("c")});
    s.Case("groupasname", "setlayername", {Str("d"), Str("G")});
    s.Case("nameasgroup", "grouplayer", {Str("A"), Str("c")});
    s.Case("remove", "removelayer", {Str("a")});
    s.Case("removed", "getattribute", {LAYER, Str("a"), ATTRXPOS});
    s.Case("d", "getattribute", {LAYER, Str("d"), ATTRXPOS});
    // e, c, d from the bottom; d to the bottom, then c and d change places: c, e, d.
    s.Case("zpos", "setlayerzpos", {Str("d"), 1});
    s.Case("swap", "swaplayers", {Str("c"), Str("d")});
    for (int n = 1; n <= 3; n++) s.Case("at" + std::to_string(n), "getattribute", {LAYER, n, ATTRXPOS});
    s.Case("reuse", "displaybrush", {1, 40, 0, Fields({{"name", Str("a")}})});
    s.Case("reused", "getattribute", {LAYER, Str("a"), ATTRXPOS});
    s.Case("tobox", "setlayerstyle", {Str("e"), Fields({{"type", BOX}, {"color", BLUE}})});
    s.Case("boxtype", "getattribute", {LAYER, Str("e"), ATTRTYPE});
    s.Case("boxdup", "displaybrush", {1, 0, 0, Fields({{"name", Str("e")}})});
    s.Case("ungroup", "ungrouplayer", {Str("g"), Str("e"), Str("c")});
    s.Case("groupgone", "setlayername", {Str("d"), Str("g")});
    s.Case("g", "getattribute", {LAYER, Str("g"), ATTRXPOS});
    s.Case("clear", "removelayers", {});
    s.Case("cleared", "getattribute", {LAYER, Str("g"), ATTRXPOS});
    s.Case("again", "displaybrush", {1, 50, 0, Fields({{"name", Str("g")}})});
    s.Case("found", "getattribute", {LAYER, Str("g"), ATTRXPOS});
    LayersRun r;
    r.Go(s, {});
    const std::pair<const char *, const char *> expected[] = {
        {"a", "0"},           {"b", "0"},         {"c", "0"},          {"dup", "1161"},      {"copy", "0"},
        {"copydup", "1161"},  {"rename", "0"},    {"renamedup", "1161"}, {"oldname", "1369"}, {"newname", "0 10"},
        {"group", "0"},       {"groupasname", "1161"}, {"nameasgroup", "1374"}, {"remove", "0"}, {"removed", "1369"},
        {"d", "0 0"},         {"zpos", "0"},      {"swap", "0"},       {"at1", "0 20"},      {"at2", "0 10"},
        {"at3", "0 0"},       {"reuse", "0"},     {"reused", "0 40"},  {"tobox", "0"},       {"boxtype", "0 14"},
        {"boxdup", "1161"},   {"ungroup", "0"},   {"groupgone", "0"},  {"g", "0 0"},         {"clear", "0"},
        {"cleared", "1369"},  {"again", "0"},     {"found", "0 50"},
    };
    for (auto &e : expected) {
        const std::string &line = r.lines[e.first];
        EXPECT_EQ(std::string(e.second).find(' ') == std::string::npos ? Code(line) : line, e.second)
            << e.first << "\n" << r.all;
    }
}

TEST(LayersApplet, DisableKeepsTheListFreeLayersBakesRemoveLayersRedraws)
{
    lvAppletScript s;
    TwoBrushes(s);
    s.Case("off", "disablelayers", {});
    s.Case("on", "enablelayers", {});
    s.Case("count", "getattribute", {LAYER, 1, ATTRLAYERS});
    s.Case("bake", "freelayers", {});
    s.Case("count2", "getattribute", {LAYER, 1, ATTRLAYERS});
    Snap(s, "baked");
    s.Case("d3", "displaybrush", {1, 100, 100});
    s.Case("rm", "removelayers", {});
    Snap(s, "removed");
    LayersRun r;
    r.Go(s, {"baked", "removed"});
    EXPECT_EQ(r.lines["count"], "0 2") << r.all;
    EXPECT_EQ(r.lines["count2"], "0 0");
    EXPECT_EQ(r.At("baked", 15, 15), RED);
    EXPECT_EQ(r.At("baked", 25, 25), GREEN);
    // The baked picture is the background now: removing later layers leaves it.
    EXPECT_EQ(r.At("removed", 25, 25), GREEN);
    EXPECT_EQ(r.At("removed", 105, 105), 0u);
}

// Style tags on drawing commands: shadows and borders are composed with the layer, a
// transform turns a brush, and an outline in its border's colour shows only the border.
TEST(LayersApplet, ShadowsBordersAndTransformsOfStyledLayers)
{
    lvAppletScript s;
    s.Case("mk1", "createbrush", {1, 20, 20, RED});
    s.Case("on", "enablelayers", {});
    s.Case("shadow", "displaybrush", {1, 10, 10, Fields({{"shadow", 1}, {"shadowcolor", BLUE}, {"shadowdir", 2},
                                                         {"shadowsize", 5}, {"shadowradius", 1},
                                                         {"shadowsigma", 0.25}})});
    s.Case("turned", "displaybrush", {1, 100, 20, Fields({{"rotate", 45}, {"border", 1}, {"bordercolor", GREEN},
                                                          {"bordersize", 2}})});
    s.Case("fill", "setfillstyle", {0});
    // Both outlines half see-through: a border beneath an outline of another colour
    // shows through it, one of the same colour hides it.
    s.Case("same", "box", {10, 60, 30, 30, RED, Fields({{"border", 1}, {"bordercolor", RED}, {"bordersize", 3},
                                                       {"transparency", 128}})});
    s.Case("other", "box", {60, 60, 30, 30, RED, Fields({{"border", 1}, {"bordercolor", BLUE}, {"bordersize", 3},
                                                        {"transparency", 128}})});
    // A copy of an outline keeps its shape and style.
    s.Case("copy", "copylayer", {3, 0});
    s.Case("move", "translatelayer", {5, 0, 60});
    Snap(s, "styled");
    // So does a copy of the copy (it kept no way to copy its shape).
    s.Case("again", "copylayer", {5, 0, Fields({{"hidden", 1}})});
    LayersRun r;
    r.Go(s, {"styled"});
    for (const char *c : {"shadow", "turned", "same", "other", "copy", "move", "again"})
        EXPECT_EQ(Code(r.lines[c]), "0") << c << r.all;
    EXPECT_EQ(r.At("styled", 10, 135), r.At("styled", 10, 75));
    EXPECT_EQ(r.At("styled", 8, 135), r.At("styled", 8, 75));
    // The shadow: 5 pixels to the right of the brush, beneath nothing else.
    EXPECT_EQ(r.At("styled", 20, 20), RED);
    EXPECT_EQ(r.At("styled", 32, 20), BLUE);
    EXPECT_EQ(r.At("styled", 37, 20), 0u);
    EXPECT_EQ(r.At("styled", 5, 20), 0u);
    // The turned brush: red about its turning point, a green rim around it.
    int red = 0, green = 0;
    for (int y = 0; y < 60; y++)
        for (int x = 60; x < 150; x++) red += r.At("styled", x, y) == RED, green += r.At("styled", x, y) == GREEN;
    EXPECT_NEAR(red, 400, 60);
    EXPECT_GT(green, 60);
    // Same colour: the outline pixel is as faded as the border beside it.
    unsigned edge = r.At("styled", 10, 75), rim = r.At("styled", 8, 75);
    EXPECT_NE(rim, 0u);
    EXPECT_EQ(edge, rim);
    unsigned otherEdge = r.At("styled", 60, 75), otherRim = r.At("styled", 58, 75);
    EXPECT_NE(otherRim, 0u);
    EXPECT_NE(otherEdge, otherRim) << "an outline of another colour is drawn over its border";
}

// A layer keeps the clip region it was drawn with after the script frees the region.
TEST(LayersApplet, ClippedLayerKeepsItsFreedRegion)
{
    lvAppletScript s;
    s.Case("mk1", "createbrush", {1, 40, 40, RED});
    s.Case("cr", "createclipregion", {1, 14, 0, 0, 20, 20});
    s.Case("set", "setclipregion", {1});
    s.Case("on", "enablelayers", {});
    s.Case("d1", "displaybrush", {1, 0, 0});
    s.Case("unset", "setclipregion", {-1});
    s.Case("free", "freeclipregion", {1});
    s.Case("d2", "displaybrush", {1, 50, 0});
    // Redrawn from its layers: the first one still clipped.
    s.Case("swap", "swaplayers", {1, 2});
    Snap(s, "kept");
    s.Case("rm", "removelayer", {2});
    Snap(s, "gone");
    LayersRun r;
    r.Go(s, {"kept", "gone"});
    for (const char *c : {"cr", "set", "d1", "free", "d2", "swap", "rm"}) EXPECT_EQ(Code(r.lines[c]), "0") << c << r.all;
    EXPECT_EQ(r.At("kept", 10, 10), RED);
    EXPECT_EQ(r.At("kept", 30, 30), 0u);
    EXPECT_EQ(r.At("kept", 80, 30), RED);
    EXPECT_EQ(r.At("gone", 10, 10), 0u);
    EXPECT_EQ(r.At("gone", 80, 30), RED);
}

// Every row of the "layers" library answers by its name; the video rows refuse a layer
// that shows no video.
TEST(LayersApplet, EveryRowAnswersByName)
{
    const std::vector<std::string> rows = {
        "EnableLayers", "DisableLayers", "FreeLayers", "RemoveLayers", "InsertLayer", "CopyLayer", "RemoveLayer",
        "Undo", "SwapLayers", "SetLayerZPos", "LayerToFront", "LayerToBack", "ShowLayer", "HideLayer",
        "TranslateLayer", "SetLayerName", "LayerExists", "GetLayerAtPos", "SetLayerShadow", "SetLayerBorder",
        "CreateLayer", "ModifyLayerFrames", "PlayLayer", "StopLayer", "PauseLayer", "ResumeLayer", "SeekLayer",
        "SetLayerVolume", "SetLayerPalette", "SetLayerPen", "GetLayerPen", "SetLayerTransparentPen",
        "SetLayerDepth", "GroupLayer", "UngroupLayer", "GetLayerGroups", "GetLayerGroupMembers",
        "LayerGroupExists", "DumpLayers", "AddMove", "ClearMove", "DoMove", "SetLayerStyle", "GetLayerStyle",
        "TransformLayer", "SetLayerAnchor", "SetLayerFilter", "SetLayerTransparency", "SetLayerLight",
        "SetLayerTint", "ScaleLayer", "RotateLayer", "NextFrame", "MergeLayers", "RefreshLayer", "RenderLayer"};
    ASSERT_EQ(rows.size(), 56u);
    lvAppletScript s;
    s.Case("mk1", "createbrush", {1, 20, 20, RED});
    s.Case("on", "enablelayers", {});
    s.Case("d1", "displaybrush", {1, 10, 10});
    auto lower = [](std::string n) {
        for (char &c : n) c = (char)std::tolower((unsigned char)c);
        return n;
    };
    for (const std::string &n : rows)
        s.Line("getglobal r0 \"debugprint\"\nloadk r1 " + Str("row_" + n) + "\ngetglobal r2 " + Str(lower(n)) +
               "\ncall r0 3 1");
    // The video rows want a VIDEO layer: layer 1 shows a brush.
    const std::vector<std::string> videoRows = {"PlayLayer", "StopLayer", "PauseLayer", "ResumeLayer"};
    for (const std::string &n : videoRows) s.Case(n, lower(n), {1});
    s.Case("SeekLayer", "seeklayer", {1, 0});
    s.Case("SetLayerVolume", "setlayervolume", {1, 0});
    LayersRun r;
    r.Go(s, {});
    for (const std::string &n : rows) {
        ASSERT_TRUE(r.lines.count("row_" + n)) << n << r.all;
        EXPECT_NE(r.lines["row_" + n], "Nil") << n;
    }
    for (std::string n : {"PlayLayer", "StopLayer", "PauseLayer", "ResumeLayer", "SeekLayer", "SetLayerVolume"})
        EXPECT_EQ(Code(r.lines[n]), "1515") << n;
}

TEST(LayersApplet, CommandErrors)
{
    lvAppletScript s;
    s.Case("mk1", "createbrush", {1, 20, 20, RED});
    s.Case("off", "hidelayer", {1});
    s.Case("offattr", "getattribute", {LAYER, 1, ATTRXPOS});
    s.Case("on", "enablelayers", {});
    s.Case("range", "hidelayer", {1});
    s.Case("d1", "displaybrush", {1, 10, 10});
    s.Case("noname", "hidelayer", {Str("nosuch")});
    s.Case("name", "setlayername", {1, Str("one")});
    s.Case("byname", "getattribute", {LAYER, Str("one"), ATTRVISIBLE});
    s.Case("insneg", "insertlayer", {-1, BRUSH, 1, 0, 0});
    s.Case("inslayer", "insertlayer", {0, LAYER, 1, 0, 0});
    s.Case("sameswap", "swaplayers", {1, 1});
    s.Case("sel", "selectbrush", {1});
    s.Case("redir", "hidelayer", {1});
    s.Case("end", "endselect", {});
    s.Case("selm", "selectmask", {1});
    s.Case("redirmask", "hidelayer", {1});
    s.Case("endm", "endselect", {});
    s.Case("sela", "selectalphachannel", {1});
    s.Case("rediralpha", "hidelayer", {1});
    s.Case("enda", "endselect", {});
    s.Case("unknown", "getattribute", {LAYER, 1, 9999});
    LayersRun r;
    r.Go(s, {});
    auto &lines = r.lines;
    EXPECT_EQ(Code(lines["off"]), "1078") << r.all;
    EXPECT_EQ(Code(lines["offattr"]), "1078");
    EXPECT_EQ(Code(lines["range"]), "1081");
    EXPECT_EQ(Code(lines["noname"]), "1369");
    EXPECT_EQ(lines["byname"], "0 1");
    EXPECT_EQ(Code(lines["insneg"]), "1370");
    EXPECT_EQ(Code(lines["inslayer"]), "1055");
    EXPECT_EQ(Code(lines["sameswap"]), "1055");
    EXPECT_EQ(Code(lines["redir"]), "1082");
    EXPECT_EQ(Code(lines["redirmask"]), "1147") << r.all;
    EXPECT_EQ(Code(lines["rediralpha"]), "1167");
    EXPECT_EQ(Code(lines["unknown"]), "1080");
}

// The async library's five commands answer by name; identifiers of either kind are only
// ever handles, so a number names nothing and its code carries the number.
TEST(LayersApplet, AsyncCommandsAnswerByName)
{
    const int ASYNCDRAW = 37, ASYNCOBJ = 61, ATTRCOUNT = 60;
    lvAppletScript s;
    s.Case("frame", "asyncdrawframe", {5});
    s.Case("jump", "asyncdrawframe", {5, 2});
    s.Case("cancel", "cancelasyncdraw", {5});
    s.Case("finish", "finishasyncdraw", {5});
    s.Case("continue", "continueasyncoperation", {5});
    s.Case("cancelop", "cancelasyncoperation", {5});
    s.Case("attr", "getattribute", {ASYNCDRAW, 5, ATTRTYPE});
    s.Case("draws", "getattribute", {ASYNCDRAW, 0, ATTRCOUNT});
    s.Case("ops", "getattribute", {ASYNCOBJ, 0, ATTRCOUNT});
    s.Case("mk1", "createbrush", {1, 20, 20, RED});
    s.Case("sel", "selectbrush", {1});
    s.Case("redir", "asyncdrawframe", {5});
    s.Case("end", "endselect", {});
    LayersRun r;
    r.Go(s, {});
    auto &lines = r.lines;
    struct {
        const char *key, *code;
    } cases[] = {
        {"frame", "1326"},    {"jump", "1326"},     {"cancel", "1326"}, {"finish", "1326"},
        {"continue", "1642"}, {"cancelop", "1642"}, {"attr", "1326"},   {"redir", "1082"},
    };
    for (auto &c : cases) EXPECT_EQ(Code(lines[c.key]), c.code) << c.key << "\n" << r.all;
    EXPECT_EQ(lines["draws"], "0 0") << r.all;
    EXPECT_EQ(lines["ops"], "0 0") << r.all;
}

// Calls GetLayerStyle and prints the named keys of its table: "key error v1 v2 ...".
void StyleKeys(lvAppletScript &s, const std::string &key, const lvAppletArg &layer,
               const std::vector<std::string> &names)
{
    s.Line("getglobal r10 \"getlayerstyle\"\nloadk r11 " + layer.literal + "\ncall r10 2 2");
    s.Line("getglobal r40 \"getlasterror\"\ncall r40 1 2");
    for (size_t i = 0; i < names.size(); i++)
        s.Line("gettable r" + std::to_string(20 + i) + " r10 " + Str(names[i]));
    s.Line("getglobal r0 \"debugprint\"\nloadk r1 " + Str(key) + "\nmove r2 r40");
    for (size_t i = 0; i < names.size(); i++)
        s.Line("move r" + std::to_string(3 + i) + " r" + std::to_string(20 + i));
    s.Line("call r0 " + std::to_string(3 + names.size()) + " 1");
}

int CountDiffering(const Snapshot &p, const Snapshot &q, int *fx, int *fy)
{
    int differing = 0;
    for (int y = 0; y < p.height && y < q.height; y++)
        for (int x = 0; x < p.width && x < q.width; x++)
            if (p.Pixel(x, y) != q.Pixel(x, y) && !differing++) *fx = x, *fy = y;
    return differing;
}

// Runs both applets: the changed layer's keys read back as expected and its display is
// the fresh drawing's, pixel for pixel. Returns the changed run's output.
std::string ExpectSameAsFresh(const char *name, lvAppletScript &changed, lvAppletScript &fresh, const char *values)
{
    Snap(changed, "snap");
    Snap(fresh, "snap");
    LayersRun a, b;
    a.Go(changed, {"snap"});
    b.Go(fresh, {"snap"});
    EXPECT_EQ(Code(a.lines["style"]), "0") << name << a.all;
    EXPECT_EQ(a.lines["get"], values) << name;
    int fx = -1, fy = -1;
    EXPECT_EQ(CountDiffering(a.snaps["snap"], b.snaps["snap"], &fx, &fy), 0) << name << " first at " << fx << "," << fy;
    return b.all;
}

// A brush layer changed by one table shows what a layer drawn fresh with those settings
// shows, and GetLayerStyle reads the settings back.
TEST(LayersApplet, StyleTablesOnImageLayersMatchFreshLayers)
{
    struct Row {
        const char *name;
        lvAppletArg table;
        std::vector<std::vector<lvAppletArg>> fresh;  // displaybrush / displaybrushpart calls
        std::vector<std::string> keys;
        const char *values;
    } rows[] = {
        {"move", Fields({{"x", 60}, {"y", 50}}), {{1, 60, 50}}, {"x", "y", "type"}, "0 60 50 3"},
        {"translate", Fields({{"translatex", 5}, {"translatey", -4}}), {{1, 15, 6}}, {"x", "y"}, "0 15 6"},
        {"transparency", Fields({{"transparency", 128}}), {{1, 10, 10, Fields({{"transparency", 128}})}},
         {"transparency"}, "0 128"},
        {"percent", Fields({{"transparency", Str("50%")}}), {{1, 10, 10, Fields({{"transparency", 127}})}},
         {"transparency"}, "0 127"},
        {"anchor", Fields({{"anchorx", 0.5}, {"anchory", 1}, {"x", 40}, {"y", 40}}), {{1, 30, 20}},
         {"anchorx", "anchory", "x", "y"}, "0 0.5 1 40 40"},
        {"hidden", Fields({{"visible", 0}}), {}, {"hidden"}, "0 1"},
        {"source", Fields({{"id", 2}}), {{2, 10, 10}}, {"id", "partwidth", "type"}, "0 2 10 3"},
        {"part", Fields({{"partx", 5}, {"party", 0}, {"partwidth", 10}, {"partheight", 8}}),
         {{1, 5, 0, 10, 10, 10, 8}}, {"type", "partx", "partwidth", "partheight"}, "0 12 5 10 8"},
        {"size0", Fields({{"width", 0}, {"height", 0}}), {{1, 10, 10}}, {"width", "scalex"}, "0 20 1"},
        {"rotate", Fields({{"rotate", 370}}), {{1, 10, 10, Fields({{"rotate", 10}})}}, {"rotate"}, "0 10"},
        {"half", Fields({{"width", Str("50%")}}), {{1, 10, 10, Fields({{"scalex", 0.5}})}}, {"scalex", "width"},
         "0 0.5 10"},
        {"pixels", Fields({{"width", 40}, {"height", 10}}), {{1, 10, 10, Fields({{"width", 40}, {"height", 10}})}},
         {"scalex", "scaley"}, "0 2 0.5"},
        {"matrix", Fields({{"transform", List({1, 0.5, 0, 1})}}),
         {{1, 10, 10, Fields({{"transform", List({1, 0.5, 0, 1})}})}}, {"scalex", "rotate"}, "0 1 0"},
        // The style's x, y is the anchor point, as a drawing command's is.
        {"turned", Fields({{"rotate", 45}, {"anchorx", 0.5}, {"anchory", 0.5}, {"x", 40}, {"y", 40}}),
         {{1, 40, 40, Fields({{"rotate", 45}, {"anchorx", 0.5}, {"anchory", 0.5}})}}, {"rotate", "x"}, "0 45 40"},
    };
    for (const Row &row : rows) {
        lvAppletScript changed, fresh;
        for (lvAppletScript *s : {&changed, &fresh}) {
            s->Case("mk1", "createbrush", {1, 20, 20, RED});
            s->Case("mk2", "createbrush", {2, 10, 10, GREEN});
            s->Case("sel", "selectbrush", {1});
            s->Case("mark", "box", {0, 0, 5, 5, BLUE});
            s->Case("end", "endselect", {});
            s->Case("under", "createbrush", {3, 100, 100, 0x808080});
            s->Case("on", "enablelayers", {});
            s->Case("bg", "displaybrush", {3, 0, 0});
        }
        changed.Case("d1", "displaybrush", {1, 10, 10});
        changed.Case("style", "setlayerstyle", {2, row.table});
        StyleKeys(changed, "get", 2, row.keys);
        for (auto &call : row.fresh)
            fresh.Case("fresh", call.size() > 4 ? "displaybrushpart" : "displaybrush", call);
        std::string all = ExpectSameAsFresh(row.name, changed, fresh, row.values);
        if (!row.fresh.empty()) {
            EXPECT_NE(all.find("\nfresh 0 "), std::string::npos) << row.name << all;
        }
    }
}

// A shape layer changed by one table shows what the shape drawn fresh with those settings
// shows; GetLayerStyle reads the shape's settings back.
TEST(LayersApplet, StyleTablesOnShapeLayersMatchFreshShapes)
{
    const int BOX = 14, CIRCLE = 15, ELLIPSE = 16;
    struct Row {
        const char *name;
        std::vector<lvAppletArg> start;  // box (x, y, w, h, colour), ellipse (x, y, ra, rb) or a triangle
        lvAppletArg table;
        const char *freshCommand;
        std::vector<lvAppletArg> fresh;
        std::vector<std::string> keys;
        const char *values;
        int fill;
        int form = 0;  // the fresh drawing's form style
        std::vector<lvAppletArg> freshFill = {};  // SetFillStyle of the fresh drawing, else {fill}
        std::vector<lvAppletArg> startFill = {};  // SetFillStyle the shape is drawn with, else {1}
        const char *startCommand = nullptr;       // else by the start's size
    } rows[] = {
        {"colour", {10, 10, 30, 20, RED}, Fields({{"color", BLUE}}), "box", {10, 10, 30, 20, BLUE}, {"color"},
         "0 255", 1},
        {"size", {10, 10, 30, 20, RED}, Fields({{"sizex", 40}, {"sizey", 10}}), "box", {10, 10, 40, 10, RED},
         {"sizex", "sizey", "roundlevel"}, "0 40 10 0", 1},
        {"round", {10, 10, 30, 20, RED}, Fields({{"roundlevel", 40}}), "box",
         {10, 10, 30, 20, RED, Fields({{"roundlevel", 40}})}, {"roundlevel"}, "0 40", 1},
        {"corner", {10, 10, 30, 20, RED}, Fields({{"cornera", 40}}), "box",
         {10, 10, 30, 20, RED, Fields({{"cornera", 40}})}, {"cornera", "cornerb"}, "0 40 0", 1},
        {"tocircle", {10, 10, 30, 20, RED}, Fields({{"type", CIRCLE}, {"radius", 8}}), "circle", {10, 10, 8, RED},
         {"type", "radius"}, "0 15 8", 1},
        {"toellipse", {10, 10, 30, 20, RED}, Fields({{"type", ELLIPSE}, {"radiusa", 12}, {"radiusb", 6}}),
         "ellipse", {10, 10, 12, 6, RED}, {"radiusa", "radiusb"}, "0 12 6", 1},
        {"keepsa", {10, 10, 9, 4}, Fields({{"type", CIRCLE}}), "circle", {10, 10, 9, RED}, {"radius"}, "0 9", 1},
        {"outline", {10, 10, 30, 20, RED}, Fields({{"fillstyle", 0}}), "box", {10, 10, 30, 20, RED},
         {"type", "fillstyle"}, "0 14 0", 0},
        {"smooth", {10, 10, 9, 4}, Fields({{"formstyle", 16}}), "ellipse", {10, 10, 9, 4, RED},
         {"formstyle", "fillstyle"}, "0 16 1", 1, 16},
        {"moved", {10, 10, 30, 20, RED}, Fields({{"x", 50}, {"color", GREEN}}), "box", {50, 10, 30, 20, GREEN},
         {"x", "sizex"}, "0 50 30", 1},
        {"backtobox", {10, 10, 9, 4}, Fields({{"type", BOX}}), "box", {10, 10, 19, 9, RED}, {"type", "sizex"},
         "0 14 19", 1},
        {"polygon", {}, Fields({{"color", GREEN}, {"x", 30}}), "polygon",
         {30, 10, List({0, 0, 20, 5, 8, 18}), 3, GREEN}, {"numvertices", "x"}, "0 3 30", 1},
        {"lineends", {10, 10, 50, 30, RED}, Fields({{"x1", 20}, {"y1", 40}, {"x2", 60}, {"y2", 20}}), "line",
         {20, 40, 60, 20, RED}, {"x1", "y1", "x2", "y2"}, "0 20 40 60 20", 1, 0, {}, {}, "line"},
        {"linethick", {10, 10, 50, 30, RED}, Fields({{"thickness", 5}}), "line",
         {10, 10, 50, 30, RED, Fields({{"thickness", 5}})}, {"thickness", "x1", "y2"}, "0 5 10 30", 1, 0, {}, {},
         "line"},
        {"linearrow", {10, 10, 50, 30, RED}, Fields({{"thickness", 4}, {"arrowhead", 1}}), "line",
         {10, 10, 50, 30, RED, Fields({{"thickness", 4}, {"arrowhead", 1}})}, {"arrowhead", "thickness"}, "0 1 4", 1,
         0, {}, {}, "line"},
        {"linecolour", {10, 10, 50, 30, RED}, Fields({{"color", GREEN}}), "line", {10, 10, 50, 30, GREEN},
         {"color"}, "0 65280", 1, 0, {}, {}, "line"},
        {"linemoved", {10, 10, 50, 30, RED}, Fields({{"translatex", 5}}), "line", {15, 10, 55, 30, RED},
         {"x1", "x2"}, "0 15 55", 1, 0, {}, {}, "line"},
        {"linemovedthick", {10, 10, 50, 30, RED}, Fields({{"translatey", 6}, {"thickness", 3}}), "line",
         {10, 16, 50, 36, RED, Fields({{"thickness", 3}})}, {"y1", "thickness"}, "0 16 3", 1, 0, {}, {}, "line"},
        {"toarc", {10, 10, 9, 4},
         Fields({{"type", 31}, {"radiusa", 12}, {"radiusb", 8}, {"startangle", 0}, {"endangle", 180}, {"clockwise", 1}}),
         "arc", {10, 10, 12, 8, 0, 180, RED, 1}, {"type", "startangle", "endangle", "clockwise", "radiusb"},
         "0 31 0 180 1 8", 1},
        {"vertices", {}, Fields({{"vertices", List({0, 0, 30, 0, 30, 12, 0, 20})}}), "polygon",
         {10, 10, List({0, 0, 30, 0, 30, 12, 0, 20}), 4, RED}, {"numvertices", "x", "y"}, "0 4 10 10", 1},
        // Vertices away from the origin move the box with them.
        {"offsetvertices", {}, Fields({{"vertices", List({5, 4, 25, 4, 15, 20})}, {"x", 20}}), "polygon",
         {20, 10, List({5, 4, 25, 4, 15, 20}), 3, RED}, {"x", "y"}, "0 25 14", 1},
        {"gradient", {10, 10, 30, 20, RED},
         Fields({{"fillstyle", 2}, {"gradientstyle", 2}, {"gradientstartcolor", RED}, {"gradientendcolor", BLUE},
                 {"gradientangle", 90}}),
         "box", {10, 10, 30, 20, RED}, {"fillstyle", "gradientstyle", "gradientangle", "gradientendcolor"},
         "0 2 2 90 255", 2, 0, {2, 2, RED, BLUE, 90}},
        // A shape drawn again keeps the gradient it was drawn with, whatever the draw style says now.
        {"keepsfill", {10, 10, 30, 20, RED}, Fields({{"sizex", 40}}), "box", {10, 10, 40, 20, RED},
         {"fillstyle", "gradientstartcolor"}, "0 2 16711680", 2, 0, {2, 2, RED, GREEN, 0}, {2, 2, RED, GREEN, 0}},
    };
    for (const Row &row : rows) {
        lvAppletScript changed, fresh;
        for (lvAppletScript *s : {&changed, &fresh}) {
            s->Case("on", "enablelayers", {});
            s->Case("fill", "setfillstyle", row.startFill.empty() ? std::vector<lvAppletArg>{1} : row.startFill);
        }
        if (row.startCommand) {
            changed.Case("start", row.startCommand, row.start);
        } else if (row.start.empty()) {
            changed.Case("start", "polygon", {10, 10, List({0, 0, 20, 5, 8, 18}), 3, RED});
        } else if (row.start.size() == 5) {
            changed.Case("start", "box", row.start);
        } else {
            std::vector<lvAppletArg> e = row.start;
            e.push_back(RED);
            changed.Case("start", "ellipse", e);
        }
        // What the draw style says after the shape was drawn does not reach it.
        changed.Case("later", "setfillstyle", {2, 2, BLUE, BLUE, 0});
        changed.Case("style", "setlayerstyle", {1, row.table});
        StyleKeys(changed, "get", 1, row.keys);
        fresh.Case("fill0", "setfillstyle", row.freshFill.empty() ? std::vector<lvAppletArg>{row.fill} : row.freshFill);
        fresh.Case("form", "setformstyle", {row.form});
        fresh.Case("fresh", row.freshCommand, row.fresh);
        ExpectSameAsFresh(row.name, changed, fresh, row.values);
    }
}

// A TEXTOUT or PRINT layer changed by one table shows what the text output fresh with
// those settings shows; GetLayerStyle reads the text settings back.
const char *const kList = "One\\nTwo\\nThree";

TEST(LayersApplet, StyleTablesOnTextLayersMatchFreshText)
{
    struct Row {
        const char *name;
        const char *command;                  // textout or print
        lvAppletArg table;
        std::vector<lvAppletArg> fresh;       // the fresh call's arguments
        unsigned freshColour;
        std::vector<std::string> keys;
        const char *values;
    } rows[] = {
        {"text", "textout", Fields({{"text", Str("World")}}), {10, 10, Str("World")}, RED, {"text", "type"},
         "0 World 9"},
        {"colour", "textout", Fields({{"color", BLUE}}), {10, 10, Str("Hello")}, BLUE, {"color", "transparency"},
         "0 255 0"},
        // A coverage image takes the colour in place: its alpha becomes the transparency.
        {"alphacolour", "textout", Fields({{"color", 0x800000FF}}), {10, 10, Str("Hello")}, BLUE,
         {"transparency", "text"}, "0 128 Hello"},
        {"textcolour", "textout", Fields({{"color", GREEN}, {"text", Str("Hi")}}), {10, 10, Str("Hi")}, GREEN,
         {"color", "text"}, "0 65280 Hi"},
        {"spacing", "textout", Fields({{"charspacing", 3}}), {10, 10, Str("Hello"), Fields({{"charspacing", 3}})},
         RED, {"charspacing", "text"}, "0 3 Hello"},
        {"wrap", "textout", Fields({{"text", Str("Hello World")}, {"wordwrap", 50}}),
         {10, 10, Str("Hello World"), Fields({{"wordwrap", 50}})}, RED, {"wordwrap", "fontsize", "font"},
         "0 50 8 topaz"},
        {"moved", "textout", Fields({{"text", Str("Wide text")}, {"x", 40}}), {40, 10, Str("Wide text")}, RED,
         {"x", "y"}, "0 40 10"},
        {"print", "print", Fields({{"text", Str("Printed")}}), {Str("Printed")}, RED, {"text", "type"},
         "0 Printed 11"},
        {"tabs", "textout", Fields({{"text", Str("A\\tB")}, {"tabs", List({40})}}),
         {10, 10, Str("A\\tB"), Fields({{"tabs", List({40})}})}, RED, {"type"}, "0 9"},
        // The script's frames count from 1; frame 2 of a list in full mode shows two items.
        {"listframe", "textout", Fields({{"text", Str(kList)}, {"listmode", 1}, {"frame", 2}}),
         {10, 10, Str(kList), Fields({{"listmode", 1}, {"frame", 2}})}, RED, {"frame", "listmode", "framemode"},
         "0 2 1 0"},
        {"singleframe", "textout", Fields({{"text", Str(kList)}, {"listmode", 1}, {"framemode", 1}, {"frame", 3}}),
         {10, 10, Str(kList), Fields({{"listmode", 1}, {"framemode", 1}, {"frame", 3}})}, RED,
         {"frame", "framemode"}, "0 3 1"},
        // The last frame is the whole list.
        {"lastframe", "textout", Fields({{"text", Str(kList)}, {"listmode", 1}, {"frame", -1}}),
         {10, 10, Str(kList), Fields({{"listmode", 1}})}, RED, {"frame"}, "0 3"},
        // The bullet colour is the one a colour tag before the list gives its bullets.
        {"bulletcolour", "textout", Fields({{"text", Str(kList)}, {"listmode", 1}, {"bulletcolor", GREEN}}),
         {10, 10, Str(std::string("[bulletcolor=$00FF00]") + kList), Fields({{"listmode", 1}})}, RED, {"listmode"},
         "0 1"},
        {"indent", "textout", Fields({{"text", Str(kList)}, {"listmode", 1}, {"listindent", List({20})}}),
         {10, 10, Str(kList), Fields({{"listmode", 1}, {"listindent", List({20})}})}, RED, {"listmode"}, "0 1"},
    };
    for (const Row &row : rows) {
        lvAppletScript changed, fresh;
        for (lvAppletScript *s : {&changed, &fresh}) s->Case("on", "enablelayers", {});
        changed.Case("colour", "setfontcolor", {RED});
        if (std::string(row.command) == "print") changed.Case("start", "print", {Str("Hello")});
        else changed.Case("start", "textout", {10, 10, Str("Hello")});
        // What the text style says later does not reach the layer.
        changed.Case("later", "setfontcolor", {0xFFFF00});
        changed.Case("style", "setlayerstyle", {1, row.table});
        StyleKeys(changed, "get", 1, row.keys);
        fresh.Case("colour", "setfontcolor", {row.freshColour});
        fresh.Case("fresh", row.command, row.fresh);
        if (std::string(row.name) == "alphacolour") fresh.Case("see", "setlayertransparency", {1, 128});
        ExpectSameAsFresh(row.name, changed, fresh, row.values);
    }
    // NextFrame steps a list layer on from its whole list (the last frame) to frame 1.
    {
        lvAppletScript changed, fresh;
        for (lvAppletScript *s : {&changed, &fresh}) {
            s->Case("on", "enablelayers", {});
            s->Case("colour", "setfontcolor", {RED});
        }
        changed.Case("start", "textout", {10, 10, Str(kList), Fields({{"listmode", 1}})});
        changed.Case("style", "nextframe", {1});
        StyleKeys(changed, "get", 1, {"frame", "type"});
        fresh.Case("fresh", "textout", {10, 10, Str(kList), Fields({{"listmode", 1}, {"frame", 1}})});
        ExpectSameAsFresh("nextframe", changed, fresh, "0 1 9");
    }
    // PRINT's cursor keys place the text as a Print from that cursor would.
    {
        lvAppletScript changed, fresh;
        for (lvAppletScript *s : {&changed, &fresh}) {
            s->Case("on", "enablelayers", {});
            s->Case("colour", "setfontcolor", {RED});
        }
        changed.Case("start", "print", {Str("Hello")});
        changed.Case("style", "setlayerstyle", {1, Fields({{"text", Str("Printed")}, {"cursorx", 30}})});
        StyleKeys(changed, "get", 1, {"text"});
        fresh.Case("at", "locate", {30, 0});
        fresh.Case("fresh", "print", {Str("Printed")});
        ExpectSameAsFresh("cursor", changed, fresh, "0 Printed");
    }
    // Refusals leave the layer.
    lvAppletScript s;
    s.Case("on", "enablelayers", {});
    s.Case("start", "textout", {10, 10, Str("Hello")});
    s.Case("encoding", "setlayerstyle", {1, Fields({{"encoding", 3}, {"text", Str("No")}})});
    s.Case("font", "setlayerstyle", {1, Fields({{"font", Str("nosuchfont")}, {"text", Str("No")}})});
    s.Case("frame", "setlayerstyle", {1, Fields({{"frame", 2}, {"text", Str("No")}})});
    s.Case("framemode", "setlayerstyle", {1, Fields({{"framemode", 2}, {"text", Str("No")}})});
    s.Case("cursor", "setlayerstyle", {1, Fields({{"cursorx", 4}, {"text", Str("No")}})});
    s.Case("tabs", "setlayerstyle", {1, Fields({{"tabs", List({10, Str("x")})}, {"text", Str("No")}})});
    s.Case("fontid", "setlayerstyle", {1, Fields({{"id", 77}, {"text", Str("No")}})});
    s.Case("print", "print", {Str("Hi")});
    s.Case("constant", "setlayerstyle", {2, Fields({{"cursorx", -50000}, {"text", Str("No")}})});
    StyleKeys(s, "kept", 1, {"text"});
    StyleKeys(s, "keptprint", 2, {"text"});
    LayersRun r;
    r.Go(s, {});
    const struct { const char *key, *code; } refused[] = {
        {"encoding", "1584"}, {"frame", "1094"}, {"framemode", "1055"}, {"cursor", "1055"},
        {"tabs", "1189"},     {"constant", "1337"},
    };
    for (auto &c : refused) EXPECT_EQ(Code(r.lines[c.key]), c.code) << c.key << "\n" << r.all;
    EXPECT_NE(Code(r.lines["font"]), "0") << r.all;
    EXPECT_NE(Code(r.lines["fontid"]), "0") << r.all;
    EXPECT_EQ(r.lines["kept"], "0 Hello") << r.all;
    EXPECT_EQ(r.lines["keptprint"], "0 Hi") << r.all;
}

// A vector-path layer changed by one table shows what the path drawn fresh with those
// settings shows; GetLayerStyle reads the path settings back.
TEST(LayersApplet, StyleTablesOnPathLayersMatchFreshPaths)
{
    struct Row {
        const char *name;
        lvAppletArg table;
        std::vector<std::pair<const char *, std::vector<lvAppletArg>>> fresh;  // style calls before the fresh draw
        int path, x, y;                                                       // the fresh draw
        bool movedFirst;                                                      // TranslateLayer 10, 5 before the table
        std::vector<std::string> keys;
        const char *values;
    } rows[] = {
        {"join", Fields({{"linejoin", 1}}), {{"setlinejoin", {1}}}, 1, 20, 20, false, {"linejoin", "type"}, "0 1 49"},
        {"cap", Fields({{"linecap", 2}}), {{"setlinecap", {2}}}, 1, 20, 20, false, {"linecap"}, "0 2"},
        {"dashes", Fields({{"dashes", List({6, 3})}, {"dashoffset", 2}}), {{"setdash", {2, 6, 3}}}, 1, 20, 20, false,
         {"dashoffset"}, "0 2"},
        {"miter", Fields({{"miterlimit", 1}}), {{"setmiterlimit", {1}}}, 1, 20, 20, false, {"miterlimit"}, "0 1"},
        {"fill", Fields({{"fillstyle", 1}, {"fillrule", 1}}), {{"setfillstyle", {1}}, {"setfillrule", {1}}}, 1, 20, 20,
         false, {"fillstyle", "fillrule"}, "0 1 1"},
        {"id", Fields({{"id", 2}}), {}, 2, 20, 20, false, {"id"}, "0 2"},
        {"colour", Fields({{"color", BLUE}, {"linejoin", 2}}), {{"setlinejoin", {2}}}, 1, 20, 20, false, {"color"},
         "0 255"},
        // A layer moved since it was drawn is drawn again where it now lies.
        {"moved", Fields({{"linecap", 1}}), {{"setlinecap", {1}}}, 1, 30, 25, true, {"linecap", "x"}, "0 1 29"},
        {"engine", Fields({{"vectorengine", Str("default")}, {"linejoin", 1}}), {{"setlinejoin", {1}}}, 1, 20, 20,
         false, {"vectorengine"}, "0 default"},
    };
    auto paths = [](lvAppletScript &s) {
        s.Case("p1", "startpath", {1});
        s.Case("m1", "moveto", {1, 0, 0});
        s.Case("l1", "lineto", {1, 30, 20});
        s.Case("l2", "lineto", {1, 60, 0});
        s.Case("l3", "lineto", {1, 40, 40});
        s.Case("p2", "startpath", {2});
        s.Case("b2", "addboxtopath", {2, 0, 0, 30, 12});
        s.Case("width", "setlinewidth", {7});
        s.Case("outline", "setfillstyle", {0});
        s.Case("on", "enablelayers", {});
    };
    for (const Row &row : rows) {
        lvAppletScript changed, fresh;
        paths(changed);
        paths(fresh);
        changed.Case("start", "drawpath", {1, 20, 20, RED});
        if (row.movedFirst) changed.Case("move", "translatelayer", {1, 10, 5});
        // What the current styles say later does not reach the layer.
        changed.Case("later", "setlinejoin", {2});
        changed.Case("later2", "setlinewidth", {1});
        changed.Case("style", "setlayerstyle", {1, row.table});
        StyleKeys(changed, "get", 1, row.keys);
        for (auto &call : row.fresh) fresh.Case(std::string("f") + call.first, call.first, call.second);
        unsigned colour = std::string(row.name) == "colour" ? BLUE : RED;
        fresh.Case("fresh", "drawpath", {row.path, row.x, row.y, colour});
        ExpectSameAsFresh(row.name, changed, fresh, row.values);
    }
    // Refusals leave the layer as it was.
    lvAppletScript s;
    paths(s);
    s.Case("start", "drawpath", {1, 20, 20, RED});
    s.Case("engine", "setlayerstyle", {1, Fields({{"vectorengine", Str("nosuchengine")}, {"linecap", 1}})});
    s.Case("dashes", "setlayerstyle", {1, Fields({{"dashes", List({4, Str("x")})}})});
    s.Case("join", "setlayerstyle", {1, Fields({{"linejoin", 7}})});
    s.Case("path", "setlayerstyle", {1, Fields({{"id", 9}})});
    StyleKeys(s, "kept", 1, {"linecap", "linejoin", "id"});
    LayersRun r;
    r.Go(s, {});
    EXPECT_EQ(Code(r.lines["engine"]), "1531") << r.all;
    EXPECT_EQ(Code(r.lines["dashes"]), "1189") << r.all;
    EXPECT_EQ(Code(r.lines["join"]), "1055") << r.all;
    EXPECT_NE(Code(r.lines["path"]), "0") << r.all;
    EXPECT_EQ(r.lines["kept"], "0 0 0 1") << r.all;
}

// A layer given another kind that shows an object by id is that object's fresh layer, in
// its place and with the keys of the same table.
TEST(LayersApplet, KindChangesToObjectKindsMatchFreshLayers)
{
    struct Row {
        const char *name;
        std::pair<const char *, std::vector<lvAppletArg>> start;
        lvAppletArg table;
        std::pair<const char *, std::vector<lvAppletArg>> fresh;
        const char *values;        // "type", then `key`
        const char *key = "id";
    } rows[] = {
        {"text-brush", {"textout", {10, 10, Str("Hello")}}, Fields({{"type", 3}, {"id", 1}, {"x", 30}, {"y", 30}}),
         {"displaybrush", {1, 30, 30}}, "0 3 1"},
        {"box-anim", {"box", {10, 10, 30, 20, BLUE}}, Fields({{"type", 4}, {"id", 2}, {"x", 30}, {"y", 30}}),
         {"displayanimframe", {2, 30, 30, 1}}, "0 4 2"},
        {"brush-bgpicpart", {"displaybrush", {1, 5, 5}}, Fields({{"type", 13}, {"id", 3}, {"x", 30}, {"y", 30}}),
         {"displaybgpicpart", {3, 0, 0, 40, 30, 30, 30}}, "0 13 3"},
        {"path-textobject", {"drawpath", {1, 10, 10, RED}}, Fields({{"type", 8}, {"id", 1}, {"x", 30}, {"y", 30}}),
         {"displaytextobject", {1, 30, 30}}, "0 8 1"},
        // A shape becomes the path drawn where the shape lay, in its fill and colour.
        {"box-path", {"box", {10, 10, 30, 20, BLUE}}, Fields({{"type", 49}, {"id", 1}}),
         {"drawpath", {1, 10, 10, BLUE}}, "0 49 1"},
        {"box-path-moved", {"box", {10, 10, 30, 20, BLUE}}, Fields({{"type", 49}, {"id", 1}, {"x", 40}, {"y", 30}}),
         {"drawpath", {1, 40, 30, BLUE}}, "0 49 1"},
        // Any kind becomes text as TextOut now lays it out.
        {"box-text", {"box", {10, 10, 30, 20, BLUE}}, Fields({{"type", 9}, {"text", Str("Hi")}, {"x", 30}, {"y", 30}}),
         {"textout", {30, 30, Str("Hi")}}, "0 9 Hi"},
        {"turned-text-brush", {"textout", {10, 10, Str("Hello")}},
         Fields({{"type", 3}, {"id", 1}, {"x", 30}, {"y", 30}, {"rotate", 90}}),
         {"displaybrush", {1, 30, 30, Fields({{"rotate", 90}})}}, "0 3 1"},
        // Any kind becomes a shape drawn from the table's keys where the layer lay; a box
        // and a line take the layer's box unless the table sizes them.
        {"text-box", {"textout", {10, 10, Str("Hello")}},
         Fields({{"type", 14}, {"sizex", 30}, {"sizey", 20}, {"color", BLUE}}), {"box", {10, 10, 30, 20, BLUE}}, "0 14 30", "sizex"},
        {"brush-box", {"displaybrush", {1, 10, 10}}, Fields({{"type", 14}, {"color", GREEN}}),
         {"box", {10, 10, 20, 10, GREEN}}, "0 14 10", "sizey"},
        {"brush-circle", {"displaybrush", {1, 5, 5}}, Fields({{"type", 15}, {"radius", 8}, {"color", GREEN}}),
         {"circle", {5, 5, 8, GREEN}}, "0 15 8", "radius"},
        {"anim-ellipse", {"displayanimframe", {2, 10, 10, 1}},
         Fields({{"type", 16}, {"radiusa", 12}, {"radiusb", 6}, {"color", RED}, {"x", 30}}),
         {"ellipse", {30, 10, 12, 6, RED}}, "0 16 12", "radiusa"},
        {"text-arc", {"textout", {10, 10, Str("Hello")}},
         Fields({{"type", 31}, {"radiusa", 12}, {"radiusb", 8}, {"startangle", 0}, {"endangle", 180}, {"color", RED}}),
         {"arc", {10, 10, 12, 8, 0, 180, RED}}, "0 31 180", "endangle"},
        {"brush-polygon", {"displaybrush", {1, 10, 10}},
         Fields({{"type", 27}, {"vertices", List({0, 0, 20, 5, 8, 18})}, {"color", GREEN}}),
         {"polygon", {10, 10, List({0, 0, 20, 5, 8, 18}), 3, GREEN}}, "0 27 3", "numvertices"},
        {"path-polygon", {"drawpath", {1, 10, 10, RED}},
         Fields({{"type", 27}, {"vertices", List({0, 0, 20, 5, 8, 18})}, {"color", GREEN}}),
         {"polygon", {10, 10, List({0, 0, 20, 5, 8, 18}), 3, GREEN}}, "0 27 3", "numvertices"},
        {"text-line", {"textout", {10, 10, Str("Hello")}},
         Fields({{"type", 17}, {"x1", 20}, {"y1", 40}, {"x2", 60}, {"y2", 20}, {"color", RED}}),
         {"line", {20, 40, 60, 20, RED}}, "0 17 60", "x2"},
        {"box-line", {"box", {10, 10, 30, 20, BLUE}}, Fields({{"type", 17}, {"thickness", 3}}),
         {"line", {10, 10, 39, 29, BLUE, Fields({{"thickness", 3}})}}, "0 17 29", "y2"},
        {"brush-line-moved", {"displaybrush", {1, 10, 10}}, Fields({{"type", 17}, {"color", GREEN}, {"x", 30}}),
         {"line", {30, 10, 49, 19, GREEN}}, "0 17 30", "x1"},
        // Any kind becomes the path the table names, in the draw style's fill.
        {"text-path", {"textout", {10, 10, Str("Hello")}}, Fields({{"type", 49}, {"id", 1}, {"color", GREEN}}),
         {"drawpath", {1, 10, 10, GREEN}}, "0 49 1"},
        {"anim-path-moved", {"displayanimframe", {2, 10, 10, 1}},
         Fields({{"type", 49}, {"id", 1}, {"color", RED}, {"x", 40}, {"y", 30}}), {"drawpath", {1, 40, 30, RED}},
         "0 49 1"},
    };
    for (const Row &row : rows) {
        lvAppletScript changed, fresh;
        for (lvAppletScript *s : {&changed, &fresh}) {
            s->Case("mk1", "createbrush", {1, 20, 10, RED});
            s->Case("mkanim", "createanim", {2, 1, 10, 10, 2, 2});
            s->Case("mkbg", "createbgpic", {3, 40, 30, 0x884422});
            s->Case("tobj", "createtextobject", {1, Str("Object")});
            s->Case("path", "startpath", {1});
            s->Case("pbox", "addboxtopath", {1, 0, 0, 30, 12});
            s->Case("fill", "setfillstyle", {1});
            s->Case("on", "enablelayers", {});
        }
        changed.Case("start", row.start.first, row.start.second);
        changed.Case("style", "setlayerstyle", {1, row.table});
        // Text layers name no object: their text is read back instead.
        bool text = std::string(row.name) == "box-text";
        StyleKeys(changed, "get", 1, {"type", text ? "text" : row.key});
        fresh.Case("fresh", row.fresh.first, row.fresh.second);
        ExpectSameAsFresh(row.name, changed, fresh, row.values);
    }
    // A new kind without the keys it needs is refused and leaves the layer as it was.
    lvAppletScript s;
    s.Case("on", "enablelayers", {});
    s.Case("start", "textout", {10, 10, Str("Hello")});
    const struct {
        const char *name;
        lvAppletArg table;
    } missing[] = {
        {"circle", Fields({{"type", 15}, {"x", 40}})},
        {"ellipse", Fields({{"type", 16}, {"radiusa", 5}})},
        {"arc", Fields({{"type", 31}, {"radiusa", 5}, {"radiusb", 5}, {"startangle", 0}})},
        {"polygon", Fields({{"type", 27}, {"color", RED}})},
        {"path", Fields({{"type", 49}, {"color", RED}})},
    };
    for (auto &m : missing) s.Case(m.name, "setlayerstyle", {1, m.table});
    StyleKeys(s, "kept", 1, {"type", "x", "text"});
    LayersRun r;
    r.Go(s, {});
    for (auto &m : missing) EXPECT_EQ(Code(r.lines[m.name]), "1014") << m.name << r.all;
    EXPECT_EQ(r.lines["kept"], "0 9 10 Hello") << r.all;
}

// A text object layer given another object shows that object's image, as a fresh layer
// of it would; Undo still goes by the object the layer was made from.
TEST(LayersApplet, TextObjectLayersTakeAnotherObject)
{
    lvAppletScript changed, fresh;
    for (lvAppletScript *s : {&changed, &fresh}) {
        s->Case("on", "enablelayers", {});
        s->Case("one", "createtextobject", {1, Str("One")});
        s->Case("two", "createtextobject", {2, Str("Second")});
    }
    changed.Case("show", "displaytextobject", {1, 10, 10});
    changed.Case("style", "setlayerstyle", {1, Fields({{"id", 2}, {"transparency", 60}})});
    StyleKeys(changed, "get", 1, {"id", "type", "transparency"});
    // A missing object leaves the layer as it was.
    changed.Case("missing", "setlayerstyle", {1, Fields({{"id", 9}})});
    fresh.Case("show", "displaytextobject", {2, 10, 10, Fields({{"transparency", 60}})});
    ExpectSameAsFresh("textobject", changed, fresh, "0 2 8 60");
    lvAppletScript undo;
    undo.Case("on", "enablelayers", {});
    undo.Case("one", "createtextobject", {1, Str("One")});
    undo.Case("two", "createtextobject", {2, Str("Second")});
    undo.Case("show", "displaytextobject", {1, 10, 10});
    undo.Case("style", "setlayerstyle", {1, Fields({{"id", 2}})});
    undo.Case("undo", "undo", {8, 1});
    undo.Case("count", "getattribute", {LAYER, 1, ATTRLAYERS});
    LayersRun r;
    r.Go(undo, {});
    EXPECT_EQ(r.lines["count"], "0 0") << r.all;
}

// The parser's refusals leave the layer as it was; its edge cases.
TEST(LayersApplet, StyleEdgeCasesAndErrorsLeaveTheLayer)
{
    lvAppletScript s;
    s.Case("mk1", "createbrush", {1, 20, 20, RED});
    s.Case("mk2", "createbrush", {2, 20, 20, GREEN});
    s.Case("on", "enablelayers", {});
    s.Case("d1", "displaybrush", {1, 10, 10});
    s.Case("d2", "displaybrush", {2, 50, 10});
    // An error after good keys changes nothing: the position stays.
    s.Case("turned", "setlayerstyle", {1, Fields({{"x", 70}, {"transform", List({0, -1, 1, 0})}})});
    s.Case("scale0", "setlayerstyle", {1, Fields({{"x", 70}, {"scalex", 0}})});
    s.Case("negwidth", "setlayerstyle", {1, Fields({{"x", 70}, {"width", -3}})});
    s.Case("anchor", "setlayerstyle", {1, Fields({{"x", 70}, {"anchorx", 1.5}})});
    s.Case("nopal", "setlayerstyle", {1, Fields({{"x", 70}, {"drawpen", 3}})});
    s.Case("clip", "setlayerstyle", {1, Fields({{"x", 70}, {"clipregion", 7}})});
    s.Case("tocircle", "setlayerstyle", {1, Fields({{"x", 70}, {"type", 15}})});
    s.Case("tomerged", "setlayerstyle", {1, Fields({{"type", 63}})});
    s.Case("pair", "setlayerstyle", {1, Fields({{"x", 70}}), 2});
    StyleKeys(s, "kept", 1, {"x", "y", "transform"});
    s.Case("z", "setlayerstyle", {1, Fields({{"z", 2}})});
    s.Case("dump", "dumplayers", {});
    // Size keys: 0 keeps the source size; the same transparency twice changes nothing.
    s.Case("w0", "setlayerstyle", {1, Fields({{"width", 0}})});
    s.Case("t1", "setlayertransparency", {1, 100});
    s.Case("t2", "setlayertransparency", {1, Str("100%")});
    s.Case("tint", "setlayertint", {1, 0x0000FF, 64});
    s.Case("filter", "setlayerfilter", {1, List({Fields({{"name", Str("invert")}})})});
    s.Case("badfilter", "setlayerfilter", {1, 1});
    s.Case("anch", "setlayeranchor", {1, 0.5, 0.25});
    // Numbers that are not finite pass no range test: refused before anything changes.
    s.Case("nananchor", "setlayeranchor", {1, "nan", 0.5});
    s.Case("nantrans", "setlayerstyle", {1, Fields({{"transparency", "nan"}})});
    s.Case("infx", "setlayerstyle", {1, Fields({{"x", "inf"}})});
    s.Case("nantint", "setlayertint", {1, 0x0000FF, "-inf"});
    s.Case("nanfilter", "setlayerfilter", {1, List({Fields({{"name", Str("blur")}, {"args", List({"nan"})}})})});
    StyleKeys(s, "look", 1, {"transparency", "tint", "tintcolor", "anchorx", "anchory", "z", "width"});
    s.Case("found", "getlayeratpos", {55, 15});
    s.Case("clear", "setlayerfilter", {2, 0});
    s.Case("frame", "nextframe", {1});
    s.Case("rotate", "rotatelayer", {1, 370});
    s.Case("missing", "getlayerstyle", {9});
    LayersRun r;
    r.Go(s, {});
    struct {
        const char *key, *code;
    } codes[] = {
        {"turned", "1055"}, {"scale0", "1218"}, {"negwidth", "1218"}, {"anchor", "1055"}, {"nopal", "1644"},
        {"clip", "1215"}, {"tocircle", "1014"}, {"tomerged", "1055"}, {"pair", "1014"}, {"z", "0"},
        {"w0", "0"}, {"t1", "0"}, {"badfilter", "1055"}, {"frame", "1155"}, {"missing", "1081"},
        {"tint", "0"}, {"filter", "0"}, {"anch", "0"}, {"clear", "0"}, {"nananchor", "1055"}, {"nantrans", "1055"},
        {"infx", "1055"}, {"nantint", "1055"}, {"nanfilter", "1055"},
    };
    for (auto &c : codes) EXPECT_EQ(Code(r.lines[c.key]), c.code) << c.key << ": " << r.all;
    EXPECT_EQ(r.lines["kept"].substr(0, 8), "0 10 10 ") << r.all;
    EXPECT_NE(r.all.find("(2) BRUSH #1 "), std::string::npos) << r.all;
    // Brush 2, now the bottom layer, reads its settings back.
    EXPECT_EQ(r.lines["look"], "0 255 64 255 0.5 0.25 1 20") << r.all;
    EXPECT_EQ(r.lines["found"], "0 1") << r.all;
}

TEST(LayersApplet, GroupsNameTheirMembers)
{
    lvAppletScript s;
    s.Case("mk1", "createbrush", {1, 10, 10, RED});
    s.Case("on", "enablelayers", {});
    for (int i = 0; i < 4; i++) s.Case("d" + std::to_string(i), "displaybrush", {1, 10 + 20 * i, 10});
    s.Case("name", "setlayername", {3, Str("third")});
    s.Case("g1", "grouplayer", {Str("odd"), 1, Str("third")});
    s.Case("g2", "grouplayer", {Str("all"), 4, 3, 2, 1});
    s.Case("g3", "grouplayer", {Str("top"), 4});
    s.Case("empty", "grouplayer", {Str(""), 1});
    s.Case("asname", "grouplayer", {Str("third"), 1});
    s.Case("groups", "getlayergroups", {}, 1, {0, 1, 2});
    s.Case("members", "getlayergroupmembers", {Str("odd")}, 1, {0, 1});
    s.Case("exists", "layergroupexists", {Str("ODD")});
    // A group argument: every member moves.
    s.Case("move", "translatelayer", {Str("odd"), 0, 40});
    Snap(s, "moved");
    s.Case("alone", "ungrouplayer", {Str("odd")});
    s.Case("unknown", "ungrouplayer", {Str("nosuch"), 2});
    s.Case("ungroup", "ungrouplayer", {Str("odd"), 1, 3});
    s.Case("gone", "layergroupexists", {Str("odd")});
    s.Case("nomembers", "getlayergroupmembers", {Str("odd")});
    s.Case("all", "ungrouplayer", {4});
    s.Case("after", "getlayergroups", {}, 1, {0});
    s.Case("style", "setlayerstyle", {Str("all"), Fields({{"hidden", 1}})});
    Snap(s, "hidden");
    LayersRun r;
    r.Go(s, {"moved", "hidden"});
    EXPECT_EQ(Code(r.lines["g1"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["empty"]), "1055");
    EXPECT_EQ(Code(r.lines["asname"]), "1374");
    // First seen bottom to top: layer 1 has odd and all, layer 4 all and top.
    EXPECT_EQ(r.lines["groups"], "0 odd all top") << r.all;
    EXPECT_EQ(r.lines["members"], "0 1 third");
    EXPECT_EQ(r.lines["exists"], "0 true");
    EXPECT_EQ(r.At("moved", 12, 52), RED);
    EXPECT_EQ(r.At("moved", 52, 52), RED);
    EXPECT_EQ(r.At("moved", 32, 12), RED);
    EXPECT_EQ(r.At("moved", 12, 12), 0u);
    EXPECT_EQ(Code(r.lines["alone"]), "1055");
    EXPECT_EQ(Code(r.lines["unknown"]), "1672");
    EXPECT_EQ(Code(r.lines["ungroup"]), "0");
    EXPECT_EQ(r.lines["gone"], "0 false");
    EXPECT_EQ(Code(r.lines["nomembers"]), "1672");
    EXPECT_EQ(r.lines["after"], "0 all");
    EXPECT_EQ(r.At("hidden", 32, 12), 0u);
    EXPECT_EQ(r.At("hidden", 72, 12), RED);
}

TEST(LayersApplet, MoveListsAddThenMoveAndFlushWhatAFailedRunChanged)
{
    lvAppletScript s;
    s.Case("mk1", "createbrush", {1, 10, 10, RED});
    s.Case("mk2", "createbrush", {2, 10, 10, GREEN});
    s.Case("on", "enablelayers", {});
    s.Case("add", "addmove", {1, BRUSH, 1, 10, 10});
    s.Case("run1", "domove", {1});
    s.Case("count1", "getattribute", {LAYER, 1, ATTRLAYERS});
    Snap(s, "first");
    s.Case("clear", "clearmove", {1});
    s.Case("add2", "addmove", {1, BRUSH, 1, 40, 10});
    s.Case("run2", "domove", {1});
    s.Case("count2", "getattribute", {LAYER, 1, ATTRLAYERS});
    Snap(s, "second");
    // A failing run: the first entry moves layer 1, the second names no layer.
    s.Case("d2", "displaybrush", {2, 70, 10});
    s.Case("f1", "addmove", {2, 22, 1, 40, 40});
    s.Case("f2", "addmove", {2, 26, 9});
    s.Case("f3", "addmove", {2, 25, 2});
    s.Case("fail", "domove", {2});
    Snap(s, "failed");
    s.Keep("h", "nil", "addmove", {"nil", 25, 1});
    for (int i = 1; i < 512; i++) s.Line("getglobal r10 \"addmove\"\ngetglobal r11 \"h\"\nloadk r12 25\nloadk r13 1\ncall r10 4 1");
    s.Case("full", "addmove", {"@h", 25, 1});
    s.Case("clearh", "clearmove", {"@h"});
    s.Case("missing", "clearmove", {77});
    s.Case("missingrun", "domove", {77});
    s.Case("off", "disablelayers", {});
    s.Case("offrun", "domove", {2});
    LayersRun r;
    r.Go(s, {"first", "second", "failed"});
    EXPECT_EQ(Code(r.lines["run1"]), "0") << r.all;
    EXPECT_EQ(r.lines["count1"], "0 1");
    EXPECT_EQ(r.At("first", 15, 15), RED);
    EXPECT_EQ(r.lines["count2"], "0 1");
    EXPECT_EQ(r.At("second", 15, 15), 0u);
    EXPECT_EQ(r.At("second", 45, 15), RED);
    EXPECT_EQ(Code(r.lines["fail"]), "1081");
    // The move done before the failure is on the display; the entries after it were not run.
    EXPECT_EQ(r.At("failed", 45, 45), RED);
    EXPECT_EQ(r.At("failed", 45, 15), 0u);
    EXPECT_EQ(r.At("failed", 75, 15), GREEN);
    EXPECT_EQ(Code(r.lines["full"]), "1066");
    EXPECT_EQ(Code(r.lines["clearh"]), "0");
    EXPECT_EQ(Code(r.lines["missing"]), "1182");
    EXPECT_EQ(Code(r.lines["missingrun"]), "1182");
    EXPECT_EQ(Code(r.lines["offrun"]), "1078");
}

// Each operation of a move list, run on three brush layers (red at 10, green at 40, blue
// at 70 on y 10): where red, green and blue then show, and what the run answers.
TEST(LayersApplet, MoveListOperations)
{
    const int UNDO = 10, LAYEROP = 22, HIDEBRUSH = 23, INSERTBRUSH = 24, HIDELAYER = 25, REMOVELAYER = 26,
              NEXTFRAME2 = 34;
    struct {
        const char *name;
        std::vector<std::vector<lvAppletArg>> entries;  // AddMove arguments after the list
        const char *code;
        unsigned at15, at45, at75, at15low;  // (15,15), (45,15), (75,15), (15,45)
    } rows[] = {
        {"layer", {{LAYEROP, 1, 10, 40}}, "0", 0, GREEN, BLUE, RED},
        {"layerhide", {{LAYEROP, 2, 40, 10, 1}}, "0", RED, 0, BLUE, 0},
        {"hidelayer", {{HIDELAYER, 3}}, "0", RED, GREEN, 0, 0},
        {"remove", {{REMOVELAYER, 1}}, "0", 0, GREEN, BLUE, 0},
        {"undo", {{UNDO, BRUSH, 2}}, "0", RED, 0, BLUE, 0},
        {"insert", {{INSERTBRUSH, 3, 10, 40, 1}}, "0", RED, GREEN, BLUE, BLUE},
        {"hidebrush", {{HIDEBRUSH, 1}}, "0", 0, GREEN, BLUE, 0},
        {"brush", {{BRUSH, 2, 10, 40}}, "0", RED, 0, BLUE, GREEN},
        {"byname", {{LAYEROP, Str("green"), 10, 40}}, "0", RED, 0, BLUE, GREEN},
        {"notanim", {{NEXTFRAME2, 1, 0, 0}}, "1055", RED, GREEN, BLUE, 0},
        {"nohidebrush", {{HIDEBRUSH, 9}}, "1055", RED, GREEN, BLUE, 0},
        // Both entries are done; the rectangles they share are drawn once.
        {"two", {{LAYEROP, 1, 10, 40}, {LAYEROP, 2, 10, 10}}, "0", GREEN, 0, BLUE, RED},
    };
    for (auto &row : rows) {
        lvAppletScript s;
        s.Case("mk1", "createbrush", {1, 10, 10, RED});
        s.Case("mk2", "createbrush", {2, 10, 10, GREEN});
        s.Case("mk3", "createbrush", {3, 10, 10, BLUE});
        s.Case("on", "enablelayers", {});
        s.Case("d1", "displaybrush", {1, 10, 10});
        s.Case("d2", "displaybrush", {2, 40, 10, Fields({{"name", Str("green")}})});
        s.Case("d3", "displaybrush", {3, 70, 10});
        for (auto &e : row.entries) {
            std::vector<lvAppletArg> args = {7};
            args.insert(args.end(), e.begin(), e.end());
            s.Case("add", "addmove", args);
        }
        s.Case("run", "domove", {7});
        Snap(s, "after");
        LayersRun r;
        r.Go(s, {"after"});
        EXPECT_EQ(Code(r.lines["run"]), row.code) << row.name << r.all;
        EXPECT_EQ(r.At("after", 15, 15), row.at15) << row.name;
        EXPECT_EQ(r.At("after", 45, 15), row.at45) << row.name;
        EXPECT_EQ(r.At("after", 75, 15), row.at75) << row.name;
        EXPECT_EQ(r.At("after", 15, 45), row.at15low) << row.name;
    }
}

// RenderLayer gives a BGPic part layer a private copy of the picture: the layer no longer
// names the script's BGPic and shows the same pixels after that BGPic is drawn into.
TEST(LayersApplet, RenderLayerKeepsABGPicPartPrivate)
{
    lvAppletScript s;
    s.Case("mkbg", "createbgpic", {2, 40, 30, 0x884422});
    s.Case("on", "enablelayers", {});
    s.Case("part", "displaybgpicpart", {2, 5, 5, 20, 10, 30, 20});
    s.Case("idbefore", "getattribute", {LAYER, 1, ATTRID});
    Snap(s, "before");
    s.Case("render", "renderlayer", {1});
    s.Case("idafter", "getattribute", {LAYER, 1, ATTRID});
    s.Case("again", "renderlayer", {1});
    s.Case("fill", "setfillstyle", {1});
    s.Case("sel", "selectbgpic", {2, 0});
    s.Case("draw", "box", {0, 0, 40, 30, 0x00FF00});
    s.Case("end", "endselect", {});
    s.Case("free", "freebgpic", {2});
    s.Case("refresh", "refreshlayer", {1});
    Snap(s, "after");
    LayersRun r;
    r.Go(s, {"before", "after"});
    EXPECT_EQ(r.lines["idbefore"], "0 2") << r.all;
    for (const char *k : {"render", "again", "draw", "free", "refresh"}) EXPECT_EQ(Code(r.lines[k]), "0") << k << r.all;
    EXPECT_NE(r.lines["idafter"], "0 2") << r.all;
    EXPECT_EQ(r.At("before", 35, 25), 0x884422u);
    int fx = -1, fy = -1;
    EXPECT_EQ(CountDiffering(r.snaps["before"], r.snaps["after"], &fx, &fy), 0) << fx << "," << fy;
}

// A name longer than 127 bytes survives a source change: the layer is found by it.
TEST(LayersApplet, LongNameSurvivesASourceChange)
{
    std::string name(200, 'n');
    lvAppletScript s;
    s.Case("mk1", "createbrush", {1, 10, 10, RED});
    s.Case("mk2", "createbrush", {2, 10, 10, GREEN});
    s.Case("on", "enablelayers", {});
    s.Case("d1", "displaybrush", {1, 10, 10});
    s.Case("name", "setlayername", {1, Str(name)});
    s.Case("style", "setlayerstyle", {Str(name), Fields({{"id", 2}, {"x", 30}})});
    s.Case("exists", "layerexists", {Str(name)});
    // A shape drawn again under a long name keeps it too.
    std::string shape(150, 's');
    s.Case("fill", "setfillstyle", {1});
    s.Case("box", "box", {60, 60, 10, 10, RED, Fields({{"name", Str(shape)}, {"group", Str("g")}})});
    s.Case("recolour", "setlayerstyle", {Str(shape), Fields({{"color", BLUE}})});
    s.Case("shapeexists", "layerexists", {Str(shape)});
    s.Case("members", "getlayergroupmembers", {Str("g")}, 1, {0});
    Snap(s, "changed");
    LayersRun r;
    r.Go(s, {"changed"});
    EXPECT_EQ(Code(r.lines["style"]), "0") << r.all;
    EXPECT_EQ(r.lines["exists"], "0 1");
    EXPECT_EQ(r.At("changed", 35, 15), GREEN);
    EXPECT_EQ(r.At("changed", 15, 15), 0u);
    EXPECT_EQ(Code(r.lines["recolour"]), "0") << r.all;
    EXPECT_EQ(r.lines["shapeexists"], "0 1");
    EXPECT_EQ(r.lines["members"], "0 " + shape);
    EXPECT_EQ(r.At("changed", 65, 65), BLUE);
}

// Blur radii and sigmas far past the layer and the display ask for no more work than the
// flat plane they give: each call returns at once (it once held the applet for minutes,
// past the run's time limit), and the layer is still drawn where it was.
TEST(LayersApplet, HugeShadowAndBlurRadiiEndPromptly)
{
    lvAppletScript s;
    s.Case("mk1", "createbrush", {1, 40, 30, RED});
    s.Case("on", "enablelayers", {});
    s.Case("d1", "displaybrush", {1, 100, 100});
    s.Case("mk2", "createbrush", {2, 640, 360, GREEN});
    s.Case("d2", "displaybrush", {2, 0, 200});
    struct {
        const char *key, *command;
        std::vector<lvAppletArg> args;
    } calls[] = {
        {"shadow", "setlayershadow", {1, 1, 0x80000000u, 1000}},
        {"sigma", "setlayershadow", {1, 1, 0x80000000u, 10000, 4, 3, 3333}},
        {"blur", "setlayerfilter", {1, List({Fields({{"name", Str("blur")}, {"args", List({10000})}})})}},
        {"blur9", "setlayerfilter", {1, List({Fields({{"name", Str("blur")}, {"args", List({1e9})}})})}},
        {"charcoal", "setlayerfilter", {1, List({Fields({{"name", Str("charcoal")}, {"args", List({1e9})}})})}},
        {"edge", "setlayerfilter", {1, List({Fields({{"name", Str("edge")}, {"args", List({1e9})}})})}},
        {"bordered", "setlayerstyle", {1, Fields({{"border", 1}, {"bordersize", 3}, {"filters", List({Fields({{"name", Str("blur")}, {"args", List({1e9})}})})}})}},
        {"clear", "setlayerfilter", {1, 0}},
        // A wide layer: an oil paint counted tap by tap (10^10 of them) and a sharpen of
        // 77 x 77 taps a pixel ran for minutes.
        {"oilpaint", "setlayerfilter", {2, List({Fields({{"name", Str("oilpaint")}, {"args", List({100})}})})}},
        {"oilpaint9", "setlayerfilter", {2, List({Fields({{"name", Str("oilpaint")}, {"args", List({1e9})}})})}},
        {"sharpen", "setlayerfilter", {2, List({Fields({{"name", Str("sharpen")}, {"args", List({170})}})})}},
        {"emboss", "setlayerfilter", {2, List({Fields({{"name", Str("emboss")}, {"args", List({170})}})})}},
        {"shadowwide", "setlayershadow", {2, 1, 0x80000000u, 1000000, 4, 3, 5}},
    };
    for (auto &c : calls) s.Case(c.key, c.command, c.args);
    s.Case("noshadow", "setlayershadow", {1, 0});
    s.Case("noborder", "setlayerborder", {1, 0});
    Snap(s, "after");
    LayersRun r;
    r.Go(s, {"after"});
    for (auto &c : calls) EXPECT_EQ(Code(r.lines[c.key]), "0") << c.key << "\n" << r.all;
    EXPECT_EQ(r.At("after", 120, 115), RED) << r.all;
    EXPECT_EQ(r.At("after", 160, 140), 0u) << r.all;
}

TEST(LayersApplet, ShadowAndBorderCommands)
{
    lvAppletScript s;
    s.Case("mk1", "createbrush", {1, 10, 10, RED});
    s.Case("on", "enablelayers", {});
    s.Case("d1", "displaybrush", {1, 10, 10});
    s.Case("shadow", "setlayershadow", {1, 1, 0x40000000, 3, 6, 2});
    StyleKeys(s, "sget", 1, {"shadow", "shadowsize", "shadowradius", "shadowdir", "shadowsigma"});
    s.Case("border", "setlayerborder", {1, 1, BLUE, 4});
    StyleKeys(s, "bget", 1, {"border", "bordercolor", "bordersize", "edgesize"});
    s.Case("baddist", "setlayershadow", {1, 1, 0, 5, -1});
    s.Case("badradius", "setlayershadow", {1, 1, 0, 0});
    s.Case("badsigma", "setlayershadow", {1, 1, 0, 5, 4, 3, 0});
    s.Case("badsize", "setlayerborder", {1, 1, 0, 0});
    LayersRun r;
    r.Go(s, {});
    EXPECT_EQ(r.lines["sget"], "0 1 6 3 2 1") << r.all;
    EXPECT_EQ(r.lines["bget"], "0 1 255 4 4") << r.all;
    for (const char *k : {"baddist", "badradius", "badsigma", "badsize"}) EXPECT_EQ(Code(r.lines[k]), "1055") << k;
}

// A merge shows its members' composite and hides them; it is made again from them on
// request; baking turns a layer into a brush layer of the same pixels.
TEST(LayersApplet, MergeComposesMembersAndRenderBakes)
{
    lvAppletScript s;
    s.Case("mk1", "createbrush", {1, 20, 20, RED});
    s.Case("mk2", "createbrush", {2, 20, 20, GREEN});
    s.Case("mk3", "createbrush", {3, 20, 20, BLUE});
    s.Case("on", "enablelayers", {});
    s.Case("d1", "displaybrush", {1, 10, 10});
    s.Case("d2", "displaybrush", {2, 20, 20, Fields({{"transparency", 100}})});
    s.Case("d3", "displaybrush", {3, 15, 15, Fields({{"hidden", 1}})});
    Snap(s, "before");
    s.Case("twice", "mergelayers", {1, 2, 1});
    s.Case("none", "mergelayers", {3});
    s.Case("merge", "mergelayers", {1, 2, 3, Fields({{"name", Str("m")}})});
    Snap(s, "merged");
    s.Case("vis1", "getattribute", {LAYER, 1, ATTRVISIBLE});
    s.Case("type", "getattribute", {LAYER, Str("m"), ATTRTYPE});
    s.Case("again", "mergelayers", {Str("m"), 3});
    s.Case("member", "removelayer", {1});
    s.Case("turn", "setlayerstyle", {Str("m"), Fields({{"rotate", 10}})});
    // A member moved while hidden shows once the merge is made again.
    s.Case("move", "translatelayer", {1, 40, 0});
    Snap(s, "stale");
    s.Case("refresh", "refreshlayer", {Str("m")});
    Snap(s, "remerged");
    s.Case("bake", "renderlayer", {Str("m")});
    s.Case("baked", "getattribute", {LAYER, Str("m"), ATTRTYPE});
    Snap(s, "rendered");
    s.Case("text", "textout", {10, 80, Str("Baked")});
    Snap(s, "text");
    s.Case("bake2", "renderlayer", {5});
    s.Case("ttype", "getattribute", {LAYER, 5, ATTRTYPE});
    Snap(s, "textbaked");
    LayersRun r;
    r.Go(s, {"before", "merged", "stale", "remerged", "rendered", "text", "textbaked"});
    EXPECT_EQ(Code(r.lines["merge"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["twice"]), "1055");
    EXPECT_EQ(Code(r.lines["none"]), "1055");
    EXPECT_EQ(Code(r.lines["again"]), "1673");
    EXPECT_EQ(Code(r.lines["member"]), "1674");
    EXPECT_EQ(Code(r.lines["turn"]), "1673");
    EXPECT_EQ(r.lines["vis1"], "0 0");
    EXPECT_EQ(r.lines["type"], "0 63");
    int fx = -1, fy = -1;
    EXPECT_EQ(CountDiffering(r.snaps["before"], r.snaps["merged"], &fx, &fy), 0) << fx << "," << fy;
    // The hidden layer stayed out of the merge.
    EXPECT_EQ(r.At("merged", 16, 16), RED);
    EXPECT_EQ(CountDiffering(r.snaps["merged"], r.snaps["stale"], &fx, &fy), 0) << fx << "," << fy;
    EXPECT_EQ(r.At("remerged", 55, 15), RED);
    EXPECT_EQ(r.At("remerged", 15, 15), 0u);
    EXPECT_EQ(Code(r.lines["refresh"]), "0") << r.all;
    EXPECT_EQ(r.lines["baked"], "0 3") << r.all;
    EXPECT_EQ(CountDiffering(r.snaps["remerged"], r.snaps["rendered"], &fx, &fy), 0) << fx << "," << fy;
    EXPECT_EQ(Code(r.lines["bake2"]), "0") << r.all;
    EXPECT_EQ(r.lines["ttype"], "0 3") << r.all;
    EXPECT_EQ(CountDiffering(r.snaps["text"], r.snaps["textbaked"], &fx, &fy), 0) << fx << "," << fy;
}

// Baking a member of a merge keeps it a member: its picture stays the same, and the merge,
// made again, composes the baked picture wherever the member has gone since.
TEST(LayersApplet, RenderLayerBakesAMemberOfAMerge)
{
    lvAppletScript s;
    s.Case("on", "enablelayers", {});
    s.Case("fill", "setfillstyle", {1});
    s.Case("box", "box", {10, 10, 20, 20, RED});
    s.Case("text", "textout", {40, 10, Str("Baked")});
    s.Case("merge", "mergelayers", {1, 2, Fields({{"name", Str("m")}})});
    Snap(s, "merged");
    s.Case("bakebox", "renderlayer", {1});
    s.Case("baketext", "renderlayer", {2});
    s.Case("boxtype", "getattribute", {LAYER, 1, ATTRTYPE});
    s.Case("texttype", "getattribute", {LAYER, 2, ATTRTYPE});
    s.Case("refresh", "refreshlayer", {Str("m")});
    Snap(s, "remerged");
    s.Case("move", "translatelayer", {1, 0, 40});
    s.Case("refresh2", "refreshlayer", {Str("m")});
    Snap(s, "moved");
    s.Case("member", "removelayer", {1});
    LayersRun r;
    r.Go(s, {"merged", "remerged", "moved"});
    for (const char *k : {"bakebox", "baketext", "refresh", "refresh2"}) EXPECT_EQ(Code(r.lines[k]), "0") << k << r.all;
    EXPECT_EQ(r.lines["boxtype"], "0 3") << r.all;
    EXPECT_EQ(r.lines["texttype"], "0 3") << r.all;
    EXPECT_EQ(Code(r.lines["member"]), "1674");
    ExpectSamePixels(r.snaps["merged"], r.snaps["remerged"]);
    EXPECT_EQ(r.At("moved", 15, 15), 0u);
    EXPECT_EQ(r.At("moved", 15, 55), RED);
}

// A member drawn again in its place stays a member: the merge made again shows it.
TEST(LayersApplet, RedrawnMemberStaysInItsMerge)
{
    lvAppletScript s;
    s.Case("on", "enablelayers", {});
    s.Case("fill", "setfillstyle", {1});
    s.Case("b1", "box", {10, 10, 20, 20, RED});
    s.Case("b2", "box", {40, 10, 20, 20, GREEN});
    s.Case("merge", "mergelayers", {1, 2, Fields({{"name", Str("m")}})});
    s.Case("recolour", "setlayerstyle", {1, Fields({{"color", BLUE}, {"sizex", 10}})});
    s.Case("member", "removelayer", {1});
    s.Case("refresh", "refreshlayer", {Str("m")});
    Snap(s, "after");
    // The style table's "refresh" merges again too, and reads back the merged layer.
    s.Case("recolour2", "setlayerstyle", {2, Fields({{"color", BLUE}})});
    s.Case("restyle", "setlayerstyle", {Str("m"), Fields({{"refresh", 1}, {"x", 12}})});
    StyleKeys(s, "get", Str("m"), {"type", "x", "name"});
    Snap(s, "restyled");
    LayersRun r;
    r.Go(s, {"after", "restyled"});
    EXPECT_EQ(Code(r.lines["recolour"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["member"]), "1674");
    EXPECT_EQ(Code(r.lines["refresh"]), "0");
    EXPECT_EQ(r.At("after", 15, 15), BLUE);
    EXPECT_EQ(r.At("after", 25, 15), 0u);
    EXPECT_EQ(r.At("after", 45, 15), GREEN);
    EXPECT_EQ(Code(r.lines["restyle"]), "0") << r.all;
    EXPECT_EQ(r.lines["get"], "0 63 12 m") << r.all;
    EXPECT_EQ(r.At("restyled", 47, 15), BLUE) << "the second member, merged again and moved right by 2";
    EXPECT_EQ(r.At("restyled", 13, 15), BLUE);
}

TEST(LayersApplet, MergeTakesAtMost255Members)
{
    lvAppletScript s;
    s.Case("mk1", "createbrush", {1, 2, 2, RED});
    s.Case("on", "enablelayers", {});
    for (int i = 0; i < 256; i++)
        s.Line("getglobal r10 \"displaybrush\"\nloadk r11 1\nloadk r12 " + std::to_string(i) + "\nloadk r13 0\ncall r10 4 1");
    s.Case("group", "grouplayer", {Str("all"), 1});
    for (int i = 2; i <= 256; i++)
        s.Line("getglobal r10 \"grouplayer\"\nloadk r11 \"all\"\nloadk r12 " + std::to_string(i) + "\ncall r10 3 1");
    s.Case("full", "mergelayers", {Str("all")});
    s.Case("hide", "hidelayer", {256});
    s.Case("fits", "mergelayers", {Str("all")});
    LayersRun r;
    r.Go(s, {});
    EXPECT_EQ(Code(r.lines["full"]), "1066") << r.all;
    EXPECT_EQ(Code(r.lines["fits"]), "0") << r.all;
}


// A shape's border follows the filters that move its pixels: a right triangle flipped
// left to right has its border along the flipped sides, none where the sides were.
TEST(LayersApplet, ShapeBordersTakeTheLayersFlips)
{
    lvAppletScript s;
    s.Case("on", "enablelayers", {});
    s.Case("fill", "setfillstyle", {1});
    s.Case("tri", "polygon", {20, 20, List({0, 0, 40, 0, 0, 40}), 3, RED,
                               Fields({{"border", 1}, {"bordercolor", GREEN}, {"bordersize", 4}})});
    Snap(s, "plain");
    s.Case("flip", "setlayerfilter", {1, List({Fields({{"name", Str("xflip")}})})});
    Snap(s, "flipped");
    LayersRun r;
    r.Go(s, {"plain", "flipped"});
    for (const char *k : {"tri", "flip"}) EXPECT_EQ(Code(r.lines[k]), "0") << k << r.all;
    // Before: at row 50 the triangle covers 20 .. 30, its border left of the vertical side.
    EXPECT_EQ(r.At("plain", 17, 50), GREEN);
    EXPECT_EQ(r.At("plain", 25, 50), RED);
    // Flipped: it covers 50 .. 60, its border just left of the slanted side and right of
    // the vertical one, none where the vertical side was.
    EXPECT_EQ(r.At("flipped", 55, 50), RED);
    EXPECT_EQ(r.At("flipped", 47, 50), GREEN);
    EXPECT_EQ(r.At("flipped", 63, 50), GREEN);
    EXPECT_EQ(r.At("flipped", 17, 50), 0u);
    EXPECT_EQ(r.At("flipped", 67, 50), 0u);
}

// A path layer's border is the border the same shape drawn by the draw library gets: a
// filled box path and a box, given a border by their drawing's style or afterwards by
// SetLayerBorder, show the same pixels, with layers on and off.
TEST(LayersApplet, PathBordersMatchTheSameShapes)
{
    struct Row {
        const char *name;
        bool later;  // SetLayerBorder after the drawing
        bool layers;
    } rows[] = {{"style", false, true}, {"later", true, true}, {"nolayers", false, false}};
    for (const Row &row : rows) {
        lvAppletScript changed, fresh;
        for (lvAppletScript *s : {&changed, &fresh}) {
            s->Case("path", "startpath", {1});
            s->Case("pbox", "addboxtopath", {1, 0, 0, 30, 12});
            s->Case("fill", "setfillstyle", {1});
            if (row.layers) s->Case("on", "enablelayers", {});
            else s->Case("form", "setformstyle", {64, Fields({{"bordercolor", BLUE}, {"bordersize", 3}})});
        }
        lvAppletArg border = Fields({{"border", 1}, {"bordercolor", BLUE}, {"bordersize", 3}});
        if (!row.layers) {
            changed.Case("style", "drawpath", {1, 20, 20, RED});
            fresh.Case("fresh", "box", {20, 20, 30, 12, RED});
        } else if (row.later) {
            changed.Case("style", "drawpath", {1, 20, 20, RED});
            changed.Case("border", "setlayerborder", {1, 1, BLUE, 3});
            fresh.Case("fresh", "box", {20, 20, 30, 12, RED});
            fresh.Case("border", "setlayerborder", {1, 1, BLUE, 3});
        } else {
            changed.Case("style", "drawpath", {1, 20, 20, RED, border});
            fresh.Case("fresh", "box", {20, 20, 30, 12, RED, border});
        }
        if (row.layers) StyleKeys(changed, "get", 1, {"border"});
        ExpectSameAsFresh(row.name, changed, fresh, row.layers ? "0 1" : "");
    }
    // A stroked path layer's border lies around its stroke, however wide the line: a line
    // 7 pixels wide along y = 30 covers rows 26 .. 33 (half pixels count), and a border
    // of 2 the rows 24, 25 and 34, 35 beside it.
    lvAppletScript s;
    s.Case("path", "startpath", {1});
    s.Case("m", "moveto", {1, 0, 0});
    s.Case("l", "lineto", {1, 50, 0});
    s.Case("fill", "setfillstyle", {0});
    s.Case("width", "setlinewidth", {7});
    s.Case("on", "enablelayers", {});
    s.Case("draw", "drawpath", {1, 20, 30, RED});
    s.Case("border", "setlayerborder", {1, 1, BLUE, 2});
    Snap(s, "stroke");
    LayersRun r;
    r.Go(s, {"stroke"});
    EXPECT_EQ(Code(r.lines["border"]), "0") << r.all;
    const struct {
        int y;
        unsigned colour;
    } column[] = {{23, 0}, {24, BLUE}, {25, BLUE}, {26, RED}, {30, RED}, {33, RED}, {34, BLUE}, {35, BLUE}, {36, 0}};
    for (auto &c : column) EXPECT_EQ(r.At("stroke", 45, c.y), c.colour) << c.y;
}

// A layer's filters change what the composition draws, in every kind of picture, and go
// away again with "clearfilters"; a merge takes its members filtered unless told not to.
TEST(LayersApplet, FiltersShowInTheComposition)
{
    const unsigned CYAN = 0x00FFFF;
    lvAppletScript s;
    s.Case("mk1", "createbrush", {1, 20, 20, RED});
    s.Case("mk2", "createbrush", {2, 20, 20, RED});
    s.Case("on", "enablelayers", {});
    s.Case("fill", "setfillstyle", {1});
    s.Case("d1", "displaybrush", {1, 0, 0});
    s.Case("box", "box", {30, 0, 20, 20, RED});
    s.Case("anim", "createlayer", {60, 0, 20, 20, Fields({{"frames", 2}, {"color", RED}})});
    s.Case("turned", "displaybrush", {2, 100, 10, Fields({{"rotate", 90}, {"anchorx", 0.5}, {"anchory", 0.5}})});
    auto invert = List({Fields({{"name", Str("invert")}})});
    for (int n = 1; n <= 4; n++) s.Case("f" + std::to_string(n), "setlayerfilter", {n, invert});
    s.Case("gray", "setlayerstyle", {2, Fields({{"filters", List({Fields({{"name", Str("grayscale")}})})}})});
    Snap(s, "filtered");
    s.Case("clear", "setlayerstyle", {1, Fields({{"clearfilters", 1}})});
    s.Case("next", "nextframe", {3});
    Snap(s, "cleared");
    s.Case("merge", "mergelayers", {3, 4, Fields({{"autohide", 1}})});
    s.Case("mergeplain", "mergelayers", {1, 2, Fields({{"mergefilter", 0}, {"autohide", 1}})});
    Snap(s, "merged");
    LayersRun r;
    r.Go(s, {"filtered", "cleared", "merged"});
    EXPECT_EQ(r.At("filtered", 10, 10), CYAN) << r.all;
    // Both filters of layer 2 ran: inverted red, then grey.
    unsigned grey = r.At("filtered", 40, 10);
    EXPECT_TRUE((grey & 0xFF) == ((grey >> 8) & 0xFF) && (grey & 0xFF) == (grey >> 16)) << std::hex << grey;
    EXPECT_NE(grey, RED);
    EXPECT_EQ(r.At("filtered", 70, 10), CYAN);
    EXPECT_EQ(r.At("filtered", 100, 10), CYAN);
    EXPECT_EQ(r.At("cleared", 10, 10), RED);
    EXPECT_EQ(r.At("cleared", 70, 10), CYAN) << "the next frame is filtered too";
    EXPECT_EQ(Code(r.lines["merge"]), "0") << r.all;
    EXPECT_EQ(r.At("merged", 70, 10), CYAN);
    EXPECT_EQ(r.At("merged", 100, 10), CYAN);
    EXPECT_EQ(r.At("merged", 10, 10), RED);
    EXPECT_EQ(r.At("merged", 40, 10), RED) << "a merge without filters shows the box unfiltered";
}

// The DumpLayers block that starts at the n-th header (from 0) of the run's output.
std::string DumpBlock(const std::string &all, int n)
{
    size_t at = std::string::npos, from = 0;
    for (int i = 0; i <= n; i++, from = at + 1)
        if ((at = all.find("LAYER SYSTEM INFO", from)) == std::string::npos) return "";
    size_t end = all.find("\n", all.find("Layers:", at));
    while (end != std::string::npos && all.compare(end + 1, 1, "(") == 0) end = all.find("\n", end + 1);
    return all.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Brushes of distinct pixels and a 1-pixel line, on a 160x100 picture shown at twice its
// size through layer scale, against the same brushes drawn at 1:1 on a 320x200 picture
// with a 2x transform of their own and the line of thickness 2: the pixels must be the
// same. Then the layers survive a new picture size, GetLayerAtPos takes
// picture points, DisableLayers is refused, and scale mode 0 aliases stage 2 to stage 1.
TEST(LayersApplet, LayerScaledDisplayEqualsTheLayersDrawnAtTwiceTheSize)
{
    auto brushes = [](lvAppletScript &s, int f) {
        s.Case("mk1", "createbrush", {1, 20, 20, RED});
        s.Case("mk5", "rgbarraytobrush",
               {5, List({0xFF0000FFu, 0xFF00FF00u, 0xFFFFFF00u, 0xFF808080u, 0xFFFF00FFu, 0xFF00FFFFu}), 3, 2});
        lvAppletArg tags = Fields({{"scalex", f}, {"scaley", f}});
        s.Case("d1", "displaybrush", {1, 10 * f, 10 * f, tags});
        s.Case("d5", "displaybrush", {5, 30 * f, 40 * f, tags});
        // A shadow falls as far as the picture is scaled: 4 pixels at x2 are 8.
        s.Case("mk3", "createbrush", {3, 10, 10, BLUE});
        s.Case("shadow", "displaybrush",
               {3, 100 * f, 20 * f, Fields({{"scalex", f}, {"scaley", f}, {"shadow", 1}, {"shadowcolor", GREEN},
                                            {"shadowsize", 4 * f}, {"shadowdir", 3}, {"shadowradius", 1},
                                            {"shadowsigma", 0.25}})});
        // Borders are as wide as the picture is scaled, a turned plain one an outline box.
        s.Case("mk4", "createbrush", {4, 12, 8, 0xFF8000});
        s.Case("bordered", "displaybrush",
               {4, 120 * f, 60 * f, Fields({{"scalex", f}, {"scaley", f}, {"border", 1}, {"bordercolor", 0xFFFF00},
                                            {"bordersize", 2}})});
        s.Case("turned", "displaybrush",
               {4, 130 * f, 30 * f, Fields({{"scalex", f}, {"scaley", f}, {"rotate", 30}, {"border", 1},
                                            {"bordercolor", 0xFFFF00}, {"bordersize", 2}})});
    };
    lvAppletScript scaled, reference;
    scaled.Case("size", "changedisplaysize", {160, 100});
    scaled.Case("scale", "setdisplayattributes", {Fields({{"scalemode", 2}, {"scalewidth", 320}, {"scaleheight", 200}})});
    brushes(scaled, 1);
    scaled.Case("line", "line", {5, 80, 150, 80, 0xFFFFFF});
    Snap(scaled, "scaled");
    scaled.Case("at1", "getlayeratpos", {15, 15}, 2);
    scaled.Case("at5", "getlayeratpos", {32, 41}, 2);
    scaled.Case("atnone", "getlayeratpos", {60, 60}, 2);
    // The full screen renders the picture at the monitor's size and comes back.
    scaled.Case("full", "changedisplaymode", {11});
    Snap(scaled, "full");
    scaled.Case("window", "changedisplaymode", {1});
    scaled.Case("off", "disablelayers", {});
    scaled.Case("dump2", "dumplayers", {2});
    scaled.Case("resize", "changedisplaysize", {80, 50});
    scaled.Case("count", "getattribute", {LAYER, 1, ATTRLAYERS});
    Snap(scaled, "resized");
    scaled.Case("unscale", "setdisplayattributes", {Fields({{"scalemode", 0}})});
    scaled.Case("dumpa", "dumplayers", {1});
    scaled.Case("dumpb", "dumplayers", {2});
    Snap(scaled, "unscaled");
    reference.Case("size", "changedisplaysize", {320, 200});
    reference.Case("on", "enablelayers", {});
    brushes(reference, 2);
    reference.Case("line", "line", {10, 160, 300, 160, 0xFFFFFF, Fields({{"thickness", 2}})});
    Snap(reference, "reference");
    LayersRun a, b;
    a.Go(scaled, {"scaled", "full", "resized", "unscaled"});
    b.Go(reference, {"reference"});
    const Snapshot &p = a.snaps["scaled"], &q = b.snaps["reference"];
    ASSERT_EQ(p.width, 320);
    ASSERT_EQ(p.height, 200);
    ASSERT_EQ(q.width, 320);
    int differing = 0, fx = -1, fy = -1;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            if (p.Pixel(x, y) != q.Pixel(x, y) && !differing++) fx = x, fy = y;
    EXPECT_EQ(differing, 0) << "first at " << fx << "," << fy << a.all;
    EXPECT_EQ(p.Pixel(21, 21), RED);
    EXPECT_EQ(p.Pixel(61, 81), 0x0000FFu);  // each source pixel is a 2x2 block
    EXPECT_EQ(p.Pixel(62, 81), 0x00FF00u);
    EXPECT_EQ(p.Pixel(65, 83), 0x00FFFFu);
    EXPECT_EQ(p.Pixel(201, 41), BLUE);
    EXPECT_EQ(Code(a.lines["shadow"]), "0") << a.lines["shadow"];
    EXPECT_EQ(p.Pixel(226, 66), GREEN);  // the shadow reaches 20 + 8 beyond the brush's 200, 40
    EXPECT_EQ(p.Pixel(231, 71), 0u);
    EXPECT_EQ(p.Pixel(241, 121), 0xFF8000u);
    EXPECT_EQ(p.Pixel(237, 117), 0xFFFF00u);  // the border, 4 pixels wide at x2
    EXPECT_EQ(p.Pixel(235, 115), 0u);
    for (auto &line : a.lines)
        if (line.first == "bordered" || line.first == "turned") {
            EXPECT_EQ(Code(line.second), "0") << line.first;
        }
    EXPECT_EQ(p.Pixel(100, 160), 0xFFFFFFu);
    EXPECT_EQ(a.lines["at1"], "0 1 ");
    EXPECT_EQ(a.lines["at5"], "0 2 ");
    EXPECT_EQ(a.lines["atnone"], "0 0 ");
    EXPECT_EQ(Code(a.lines["off"]), "1313");
    EXPECT_EQ(Code(a.lines["full"]), "0") << a.all;
    EXPECT_EQ(Code(a.lines["window"]), "0") << a.all;
    const Snapshot &full = a.snaps["full"];
    EXPECT_GT(full.width, 320);
    EXPECT_EQ(full.Pixel(15 * full.width / 160, 15 * full.height / 100), RED) << full.width << "x" << full.height;
    EXPECT_EQ(full.Pixel(5 * full.width / 160, 5 * full.height / 100), 0u);
    EXPECT_NE(DumpBlock(a.all, 0).find("X: 20 (20) - Y: 20 (20) - Width: 20 (40) - Height: 20 (40)"),
              std::string::npos)
        << a.all;
    // A new picture size keeps the layers, rendered at the new factor (4).
    EXPECT_EQ(a.lines["count"], "0 6") << a.all;
    const Snapshot &r = a.snaps["resized"];
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.Pixel(45, 45), RED);
    EXPECT_EQ(r.Pixel(121, 161), 0x0000FFu);
    EXPECT_EQ(r.Pixel(124, 161), 0x00FF00u);
    // Back to 1:1: stage 2 is stage 1 again, and the window the picture's size.
    std::string one = DumpBlock(a.all, 1), two = DumpBlock(a.all, 2);
    EXPECT_FALSE(one.empty()) << a.all;
    EXPECT_EQ(one, two);
    const Snapshot &u = a.snaps["unscaled"];
    EXPECT_EQ(u.width, 80);
    EXPECT_EQ(u.Pixel(12, 12), RED);
    EXPECT_EQ(u.Pixel(30, 40), 0x0000FFu);
}

// Every kind that is drawn again on a layer-scaled display, on a 200x150 picture shown at
// x2, against the same layers drawn on a 400x300 picture at 1:1: TextOut, Print, a turned
// TextOut and a text object in a 12-pixel face are the 24-pixel face's text; boxes,
// circles, ellipses, arcs, polygons and paths are those shapes drawn with a 2x transform,
// a line the line of twice the thickness between the doubled ends (a one-pixel line the
// engine's line of thickness 2). The 12-pixel text's picture scaled up is not the same:
// it has the blocky edges of its pixels.
TEST(LayersApplet, LayersOnALayerScaledDisplayAreDrawnAgainAtTheScale)
{
    struct Kind {
        const char *name;
        void (*draw)(lvAppletScript &s, int f);
    };
    static const Kind kinds[] = {
        {"text",
         [](lvAppletScript &s, int f) {
             s.Case("font", "setfont", {Str(":::default_sans"), 12 * f});
             s.Case("out", "textout", {10 * f, 12 * f, Str("Sharp text, Wg")});
             s.Case("turn", "textout", {90 * f, 40 * f, Str("turned")});
             s.Case("style", "setlayerstyle", {2, Fields({{"rotate", 30}})});
             s.Case("at", "locate", {6 * f, 70 * f});
             s.Case("print", "print", {Str("Printed on")});
         }},
        {"textobject",
         [](lvAppletScript &s, int f) {
             s.Case("tobj", "createtextobject", {1, Str("Object Wg")});
             s.Case("tshow", "displaytextobject", {1, 10 * f, 40 * f});
         }},
        {"shapes",
         [](lvAppletScript &s, int f) {
             lvAppletArg twice = Fields({{"scalex", f}, {"scaley", f}});
             s.Case("fill", "setfillstyle", {1});
             s.Case("box", "box", {10 * f, 100 * f, 20, 12, RED, twice});
             s.Case("smooth", "setformstyle", {16});
             s.Case("circle", "circle", {40 * f, 100 * f, 8, GREEN, twice});
             s.Case("polygon", "polygon", {140 * f, 100 * f, List({0, 0, 20, 5, 5, 20}), 3, 0x808080, twice});
             s.Case("outline", "setfillstyle", {0, 1});
             s.Case("ellipse", "ellipse", {65 * f, 100 * f, 12, 6, BLUE, twice});
             s.Case("arc", "arc", {100 * f, 100 * f, 10, 10, 0, 270, 0xFFFF00, twice});
             s.Case("filled", "setfillstyle", {1});
             s.Case("path", "startpath", {1});
             s.Case("pcircle", "addcircletopath", {1, 8, 8, 8});
             s.Case("pdraw", "drawpath", {1, 170 * f, 100 * f, 0x40C0F0, twice});
             s.Case("normal", "setformstyle", {1});
             // Shapes with a transform of their own are drawn through it times the scale.
             s.Case("own", "box", {10 * f, 125 * f, 10, 6, 0x00FF80, Fields({{"scalex", 2 * f}, {"scaley", 2 * f}})});
             s.Case("turned", "ellipse",
                    {50 * f, 120 * f, 10, 5, 0xFF0080, Fields({{"scalex", f}, {"scaley", f}, {"rotate", 30}})});
         }},
        {"lines",
         [](lvAppletScript &s, int f) {
             s.Case("line", "line", {5 * f, 146 * f, 150 * f, 146 * f, 0xFFFFFF, Fields({{"thickness", f}})});
             s.Case("arrow", "line",
                    {160 * f, 120 * f, 190 * f, 140 * f, 0xFF8000, Fields({{"thickness", 2 * f}, {"arrowhead", 2}})});
         }},
    };
    auto all = [](lvAppletScript &s, int f) {
        for (const Kind &k : kinds) k.draw(s, f);
    };
    lvAppletScript scaled, reference;
    scaled.Case("size", "changedisplaysize", {200, 150});
    scaled.Case("scale", "setdisplayattributes", {Fields({{"scalemode", 2}, {"scalewidth", 400}, {"scaleheight", 300}})});
    all(scaled, 1);
    Snap(scaled, "scaled");
    // Back at 1:1 every layer is the one drawn at 1:1 again.
    scaled.Case("unscale", "setdisplayattributes", {Fields({{"scalemode", 0}})});
    Snap(scaled, "unscaled");
    reference.Case("size", "changedisplaysize", {400, 300});
    reference.Case("on", "enablelayers", {});
    all(reference, 2);
    Snap(reference, "reference");
    lvAppletScript small;
    small.Case("size", "changedisplaysize", {200, 150});
    small.Case("on", "enablelayers", {});
    all(small, 1);
    Snap(small, "small");
    LayersRun a, b, c;
    a.Go(scaled, {"scaled", "unscaled"});
    b.Go(reference, {"reference"});
    c.Go(small, {"small"});
    for (auto *run : {&a, &b})
        for (auto &line : run->lines)
            if (line.first != "size" && line.first != "scale" && line.first != "unscale" && line.first != "on") {
                EXPECT_EQ(Code(line.second), "0") << line.first << run->all;
            }
    const Snapshot &p = a.snaps["scaled"], &q = b.snaps["reference"], &one = c.snaps["small"];
    ASSERT_EQ(p.width, 400);
    ASSERT_EQ(q.width, 400);
    // Each kind shows where it was drawn, and the pixels are the reference's.
    struct Region {
        const char *kind;
        int x, y, width, height;
    } regions[] = {
        {"text", 0, 0, 400, 80},       {"textobject", 0, 80, 150, 40}, {"box", 20, 200, 40, 24},
        {"circle", 80, 200, 34, 34},   {"ellipse", 130, 200, 50, 26},  {"arc", 200, 200, 42, 42},
        {"polygon", 280, 200, 42, 42}, {"path", 340, 200, 34, 34},     {"arrow", 316, 236, 68, 48},
        {"own", 20, 250, 40, 24},      {"turned", 90, 230, 60, 50},
    };
    for (const Region &r : regions) {
        int lit = 0, differing = 0;
        for (int y = r.y; y < r.y + r.height && y < q.height; y++)
            for (int x = r.x; x < r.x + r.width && x < q.width; x++) {
                lit += q.Pixel(x, y) != 0;
                differing += p.Pixel(x, y) != q.Pixel(x, y);
            }
        EXPECT_GT(lit, 20) << r.kind << " is shown in the reference";
        EXPECT_EQ(differing, 0) << r.kind;
    }
    int fx = -1, fy = -1;
    EXPECT_EQ(CountDiffering(p, q, &fx, &fy), 0) << "first at " << fx << "," << fy << a.all;
    // What the fault showed: the 12-pixel text's picture doubled, pixel by pixel.
    int lit = 0, blocky = 0;
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < q.width; x++) {
            lit += q.Pixel(x, y) != 0;
            blocky += one.Pixel(x / 2, y / 2) != q.Pixel(x, y);
        }
    ASSERT_GT(lit, 500) << "the reference shows its text";
    EXPECT_GT(blocky, lit / 4);
    EXPECT_EQ(CountDiffering(a.snaps["unscaled"], one, &fx, &fy), 0) << "first at " << fx << "," << fy;
}

// A callback brush's callback that draws what tells the size it is given: the whole brush
// in 0x80WWHH (its width and height), and a one-pixel line of white down its left edge (the
// height read again after the first Box, which may overwrite the registers above its own).
// The acting callbacks do the same once the global "armed" is 1, after one command: its
// error code is printed as "act".
const char *SizeCallback = R"(
.function cbsize
.params 1
getglobal r1 "selectbrush"
loadk r10 "id"
gettable r2 r0 r10
call r1 2 1
loadk r10 "width"
gettable r11 r0 r10
loadk r10 "height"
gettable r12 r0 r10
mul r13 r11 256
add r13 r13 r12
add r13 r13 8388608
getglobal r1 "box"
loadk r2 0
loadk r3 0
move r4 r11
move r5 r12
move r6 r13
call r1 6 1
loadk r10 "height"
gettable r12 r0 r10
getglobal r1 "box"
loadk r2 1
loadk r3 1
loadk r4 1
sub r5 r12 2
loadk r6 16777215
call r1 6 1
getglobal r1 "endselect"
call r1 1 1
return r0 1
.end
)";

// name: the callback; command and the lines that load its arguments into r2, r3, ...
std::string ActingCallback(const std::string &name, const std::string &command, int args, const std::string &load)
{
    return ".function " + name + "\n.params 1\ngetglobal r1 \"armed\"\neq 0 r1 1\njmp " + name +
           "_draw\ngetglobal r1 " + Str(command) + "\n" + load + "call r1 " + std::to_string(args + 1) +
           " 1\ngetglobal r1 \"getlasterror\"\ncall r1 1 2\ngetglobal r2 \"debugprint\"\nloadk r3 \"act\"\nmove r4 "
           "r1\ncall r2 3 1\n" + name + "_draw:\ngetglobal r1 \"cbsize\"\nmove r2 r0\ncall r1 2 1\nreturn r0 1\n.end";
}

void DefineSizeCallbacks(lvAppletScript &s)
{
    s.Function(SizeCallback);
    s.Function(ActingCallback("cbremove", "removelayers", 0, ""));
    s.Function(ActingCallback("cbfreeown", "freebrush", 1, "loadk r2 22\n"));
    s.Function(ActingCallback("cbfreeother", "freebrush", 1, "loadk r2 23\n"));
    s.Function(ActingCallback("cbrescale", "setdisplayattributes", 1,
                              "newtable r2 0 2\nsettable r2 \"scalewidth\" 300\nsettable r2 \"scaleheight\" 150\n"));
    s.Function(ActingCallback("cbclose", "closedisplay", 1, "loadk r2 1\n"));
    s.Function(ActingCallback("cbfreedisplay", "freedisplay", 1, "loadk r2 1\n"));
    // Raises an error: rgb wants three arguments.
    s.Function(ActingCallback("cberror", "rgb", 1, "loadk r2 1\n"));
    for (const char *name : {"cbsize", "cbremove", "cbfreeown", "cbfreeother", "cbrescale", "cbclose", "cbfreedisplay",
                             "cberror"})
        s.Line(std::string("closure r10 ") + name + "\nsetglobal r10 " + Str(name));
    s.Line("loadk r10 0\nsetglobal r10 \"armed\"");
}

// The colour SizeCallback fills a brush of width x height with.
unsigned SizeColour(int width, int height) { return 0x800000u + (unsigned)width * 256 + (unsigned)height; }

// The case key runs command with the acting callbacks armed; the run's snapshot "after"
// follows. Checks what the callback's own command answered ("" none) and whether the
// case's command raised the callback's error.
void RunArmed(lvAppletScript &s, LayersRun &run, const std::string &key, const std::string &command,
              const std::vector<lvAppletArg> &args, const std::string &act, bool fails,
              void (*then)(lvAppletScript &s) = nullptr)
{
    s.Line("loadk r10 1\nsetglobal r10 \"armed\"");
    s.Case(key, command, args);
    s.Line("loadk r10 0\nsetglobal r10 \"armed\"");
    if (then) then(s);
    Snap(s, "after");
    run.Go(s, {"after"});
    EXPECT_EQ(run.lines["act"], act) << run.all;
    if (fails) {
        EXPECT_NE(Code(run.lines[key]), "0") << run.all;
        EXPECT_NE(Code(run.lines[key]), "1314") << run.all;
    } else {
        EXPECT_EQ(Code(run.lines[key]), "0") << run.all;
    }
}

// The kinds a layer-scaled display once showed as their drawn pixels scaled, each in a
// 50x50 cell of a 200x400 picture shown at x2 and at x1.5, against the same objects drawn
// at the scaled size on a picture of the display's size at 1:1: a hard one-pixel line
// (the line of the thickness the scale gives), filled shapes with the draw style's border
// and shadow, shapes, paths and lines whose transform the script changed after drawing
// them (drawn with that transform), a merged layer of members that are drawn again, a
// text object shown through draw tags of its own (in the face of the scaled size), and one
// whose layer the script then turned (the text of the scaled face turned as at 1:1), a
// brush of paths drawn again by its paths (turned by draw tags as its picture is at 1:1),
// the frame of a vector anim plug-in drawn again by the plug-in at the display's size of
// it, a vector brush of an image plug-in drawn again by the plug-in, whose other users
// still read their own size after it, parts of a BGPic the plug-in draws, and a brush
// drawn again by its script callback. Each cell must equal the reference's pixel for pixel.
TEST(LayersApplet, LayerScaleDrawsAgainWhatItOnceScaledFromPixels)
{
    static constexpr int FORM_NORMAL = 1, FORM_ANTIALIAS = 16, FORM_SHADOW = 32, FORM_BORDER = 64, SHDWSOUTHEAST = 3;
    // f: the scale; ref: drawn fresh at the scaled size (else drawn at 1:1 and shown scaled).
    struct Kind {
        const char *name;
        int cx, cy;  // the cell's top-left (50 high), in picture units
        void (*draw)(lvAppletScript &s, double f, bool ref, int cx, int cy);
        int cw = 50;  // the cell's width
    };
    static const Kind kinds[] = {
        {"hairline", 0, 0,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             double k = ref ? f : 1;
             lvAppletArg tags = ref ? Fields({{"thickness", (int)std::lround(f)}}) : Fields({});
             s.Case("hairline", "line", {(cx + 4) * k, (cy + 10) * k, (cx + 46) * k, (cy + 36) * k, 0xFFFFFFu, tags});
         }},
        {"border", 50, 0,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             double k = ref ? f : 1;
             s.Case("bstyle", "setformstyle", {FORM_BORDER, 0xFFFF00u, 3});
             lvAppletArg tags = ref ? Fields({{"scalex", f}, {"scaley", f}}) : Fields({});
             s.Case("border", "box", {(cx + 8) * k, (cy + 8) * k, 24, 16, RED, tags});
             s.Case("bnormal", "setformstyle", {FORM_NORMAL});
         }},
        {"shadow", 100, 0,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             double k = ref ? f : 1;
             s.Case("sstyle", "setformstyle", {FORM_SHADOW, GREEN, 4, SHDWSOUTHEAST});
             lvAppletArg tags = ref ? Fields({{"scalex", f}, {"scaley", f}}) : Fields({});
             s.Case("shadow", "ellipse", {(cx + 20) * k, (cy + 20) * k, 14, 8, BLUE, tags});
             s.Case("snormal", "setformstyle", {FORM_NORMAL});
         }},
        {"both", 150, 0,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             double k = ref ? f : 1;
             s.Case("both1", "setformstyle", {FORM_BORDER, 0x00FFFFu, 2});
             s.Case("both2", "setformstyle", {FORM_SHADOW, 0x808080u, 3, SHDWSOUTHEAST});
             s.Case("smooth", "setformstyle", {FORM_ANTIALIAS});
             lvAppletArg tags = ref ? Fields({{"scalex", f}, {"scaley", f}}) : Fields({});
             s.Case("both", "circle", {(cx + 20) * k, (cy + 20) * k, 12, 0xFF8000u, tags});
             s.Case("bothn", "setformstyle", {FORM_NORMAL});
         }},
        {"scaledafter", 0, 50,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             if (ref) {
                 s.Case("scaledafter", "box", {(cx + 6) * f, (cy + 6) * f, 12, 10, 0x00FF80u,
                                               Fields({{"scalex", 3 * f}, {"scaley", 3 * f}})});
             } else {
                 s.Case("scaledafter", "box", {cx + 6, cy + 6, 12, 10, 0x00FF80u, Fields({{"name", Str("sa")}})});
                 s.Case("sastyle", "setlayerstyle", {Str("sa"), Fields({{"scalex", 3}, {"scaley", 3}})});
             }
         }},
        {"turnedafter", 50, 50,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             s.Case("tsmooth", "setformstyle", {FORM_ANTIALIAS});
             lvAppletArg pts = List({0, 0, 24, 4, 8, 20});
             if (ref) {
                 s.Case("turnedafter", "polygon", {(cx + 14) * f, (cy + 20) * f, pts, 3, 0xFF00FFu,
                                                   Fields({{"scalex", f}, {"scaley", f}, {"rotate", 30}})});
             } else {
                 s.Case("turnedafter", "polygon", {cx + 14, cy + 20, pts, 3, 0xFF00FFu, Fields({{"name", Str("ta")}})});
                 s.Case("tastyle", "setlayerstyle", {Str("ta"), Fields({{"rotate", 30}})});
             }
             s.Case("tnormal", "setformstyle", {FORM_NORMAL});
         }},
        {"pathafter", 100, 50,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             s.Case("ppath", "startpath", {1});
             s.Case("pcircle", "addcircletopath", {1, 8, 8, 8});
             if (ref) {
                 s.Case("pathafter", "drawpath", {1, (cx + 4) * f, (cy + 4) * f, 0x40C0F0u,
                                                 Fields({{"scalex", 2 * f}, {"scaley", 2 * f}})});
             } else {
                 s.Case("pathafter", "drawpath", {1, cx + 4, cy + 4, 0x40C0F0u, Fields({{"name", Str("pa")}})});
                 s.Case("pastyle", "setlayerstyle", {Str("pa"), Fields({{"scalex", 2}, {"scaley", 2}})});
             }
         }},
        {"lineafter", 150, 50,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             if (ref) {
                 s.Case("lineafter", "line", {(cx + 4) * f, (cy + 4) * f, (cx + 24) * f, (cy + 14) * f, 0xC0C0FFu,
                                              Fields({{"thickness", (int)std::lround(2 * f)},
                                                      {"scalex", 2}, {"scaley", 2}})});
             } else {
                 s.Case("lineafter", "line", {cx + 4, cy + 4, cx + 24, cy + 14, 0xC0C0FFu,
                                              Fields({{"thickness", 2}, {"name", Str("la")}})});
                 s.Case("lastyle", "setlayerstyle", {Str("la"), Fields({{"scalex", 2}, {"scaley", 2}})});
             }
         }},
        {"merged", 0, 100,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             double k = ref ? f : 1;
             // Members that are drawn again: a smooth circle and a bordered box.
             auto tags = [&](const char *name) {
                 return ref ? Fields({{"scalex", f}, {"scaley", f}, {"name", Str(name)}}) : Fields({{"name", Str(name)}});
             };
             s.Case("msmooth", "setformstyle", {FORM_ANTIALIAS});
             s.Case("m1", "circle", {(cx + 20) * k, (cy + 18) * k, 14, 0xFF4040u, tags("mc")});
             s.Case("mborder", "setformstyle", {FORM_BORDER, 0xFFFFFFu, 2});
             s.Case("m2", "box", {(cx + 4) * k, (cy + 30) * k, 30, 10, 0x4040FFu, tags("mb")});
             s.Case("mnormal", "setformstyle", {FORM_NORMAL});
             s.Case("merged", "mergelayers", {Str("mc"), Str("mb")});
         }},
        {"textobject", 0, 150,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             // The draw tags' own turn and scale, in a face of the scaled size for the reference.
             double k = ref ? f : 1;
             s.Case("tfont", "setfont", {Str(":::default_sans"), 12 * k});
             s.Case("tobj", "createtextobject", {1, Str("Tag Wg")});
             s.Case("textobject", "displaytextobject",
                    {1, (cx + 10) * k, (cy + 26) * k,
                     Fields({{"rotate", 20}, {"scalex", 1.5}, {"scaley", 1.5}, {"smoothscale", 1}})});
         },
         200},
        {"textturned", 50, 100,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             // Shown through draw tags that turn it, then the layer turned and scaled on.
             double k = ref ? f : 1;
             s.Case("ttfont", "setfont", {Str(":::default_sans"), 12 * k});
             s.Case("ttobj", "createtextobject", {2, Str("Turn Wg")});
             s.Case("textturned", "displaytextobject",
                    {2, (cx + 20) * k, (cy + 30) * k, Fields({{"rotate", 25}, {"name", Str("tt")}})});
             s.Case("ttstyle", "setlayerstyle",
                    {Str("tt"), Fields({{"rotate", 15}, {"scalex", 1.25}, {"smoothscale", 1}})});
         },
         150},
        {"vectorbrush", 0, 200,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             // A brush of paths (a circle, a box and a curve) shown plainly and through draw
             // tags that turn it. Its reference at x2 is the same paths at twice the size; at
             // x1.5 the brush its paths draw at 1.5 times its size (ScaleBrush): the path
             // engine places points in 1/64 pixels before it applies a transform, so paths
             // given at 1.5 times the size end up to 1/43 pixel elsewhere on some edges.
             bool redraw = ref && f != 2;
             double k = ref && !redraw ? f : 1, at = ref ? f : 1;
             s.Case("vpath", "startpath", {20});
             s.Case("vcircle", "addcircletopath", {20, 12 * k, 12 * k, 10 * k});
             s.Case("vbox", "addboxtopath", {20, 4 * k, 20 * k, 20 * k, 10 * k});
             s.Case("vcurve", "startpath", {21});
             s.Case("vmove", "moveto", {21, 0, 0});
             s.Case("vcto", "curveto", {21, 10 * k, 0, 20 * k, 30 * k, 30 * k, 10 * k});
             s.Case("vline", "lineto", {21, 0, 10 * k});
             s.Case("vmake", "pathtobrush",
                    {20, List({Fields({{"id", 20}, {"x", 2 * k}, {"y", 2 * k}, {"color", 0xFF60C0u}}),
                               Fields({{"id", 21}, {"x", 10 * k}, {"y", 4 * k}, {"color", 0x80FFFF00u}})})});
             // 40 x 32 at 1:1. A scaled vector brush goes on layers as its pixels.
             if (redraw) s.Case("vscale", "scalebrush", {20, 40 * f, 32 * f});
             if (redraw) s.Case("vraster", "rasterizebrush", {20});
             s.Case("vectorbrush", "displaybrush", {20, (cx + 4) * at, (cy + 4) * at});
             s.Case("vturned", "displaybrush", {20, (cx + 64) * at, (cy + 10) * at, Fields({{"rotate", 30}})});
         },
         150},
        {"vectoranim", 0, 250,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             // An anim whose frames a plug-in draws (one flat colour that tells the size it
             // was drawn at, half covered) at 24 x 16, shown plainly and turned; its
             // reference is the anim the plug-in gives at the display's size of it (a
             // vector anim ScaleAnim scaled is no layer).
             double k = ref ? f : 1;
             s.Case("vaload", "loadanim", {30, Str(ref ? "r.anim" : "v.anim")});
             s.Case("vectoranim", "displayanimframe", {30, (cx + 4) * k, (cy + 4) * k, 1});
             s.Case("vaturned", "displayanimframe", {30, (cx + 50) * k, (cy + 22) * k, 1, Fields({{"rotate", 30}})});
             // Frames keyed by a colour, which the plug-in does not draw: scaled as pictures.
             s.Case("vakeyed", "loadanim", {31, Str("v.anim"), Fields({{"transparency", 0x123456}})});
             s.Case("vakeyscale", "scaleanim", {31, 30, 20});
         },
         100},
        {"pluginbrush", 100, 250,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             // A brush an image plug-in draws (each pixel tells where it lies in the size it
             // was drawn at: x in green, y in blue), shown plainly and turned; its reference
             // is the brush loaded at the scaled size (x2) or scaled to it (x1.5), then made
             // its pixels (a transformed vector brush is no layer).
             double at = ref ? f : 1;
             if (ref && f == 2)
                 s.Case("pbload", "loadbrush", {40, Str("p.tst"), Fields({{"scalewidth", 40}, {"scaleheight", 40}})});
             else s.Case("pbload", "loadbrush", {40, Str("p.tst")});
             if (ref && f != 2) s.Case("pbscale", "scalebrush", {40, 20 * f, 20 * f});
             if (ref) s.Case("pbraster", "rasterizebrush", {40});
             s.Case("pluginbrush", "displaybrush", {40, (cx + 4) * at, (cy + 4) * at});
             s.Case("pbturned", "displaybrush", {40, (cx + 40) * at, (cy + 10) * at, Fields({{"rotate", 30}})});
             if (ref) return;
             // The other users of the source after the display drew it at its size: the
             // brush and a copy read their own pictures, and a ScaleBrush draws its own.
             s.Case("pbown", "readbrushpixel", {40, 19, 19});
             s.Case("pbcopy", "copybrush", {40, 41});
             s.Case("pbcopied", "readbrushpixel", {41, 19, 19});
             s.Case("pbcopyscale", "scalebrush", {41, 25, 25});
             s.Case("pbcopyscaled", "readbrushpixel", {41, 24, 24});
             s.Case("pbownafter", "readbrushpixel", {40, 19, 19});
         },
         100},
        {"pluginbgpic", 0, 300,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             // Parts of a BGPic the same plug-in draws, shown plainly and turned; the
             // reference shows the parts at the scale of the BGPic scaled to the display's
             // size of it.
             double at = ref ? f : 1;
             s.Case("pgload", "loadbgpic", {50, Str("p.tst")});
             if (ref) s.Case("pgscale", "scalebgpic", {50, 20 * f, 20 * f});
             s.Case("pluginbgpic", "displaybgpicpart", {50, 4 * at, 2 * at, 12 * at, 10 * at, (cx + 4) * at, (cy + 4) * at});
             s.Case("pgturned", "displaybgpicpart",
                    {50, 4 * at, 2 * at, 12 * at, 10 * at, (cx + 40) * at, (cy + 10) * at, Fields({{"rotate", 30}})});
         },
         100},
        {"pluginbgpicodd", 100, 300,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             // A part whose edges the scale puts between pixels (x1.5 of 5, 3, 11 x 9): cut
             // from the BGPic drawn at the display's size with each edge rounded to the
             // nearest pixel, which the reference cuts by hand.
             s.Case("poload", "loadbgpic", {51, Str("p.tst")});
             if (!ref) {
                 s.Case("pluginbgpicodd", "displaybgpicpart", {51, 5, 3, 11, 9, cx + 4, cy + 4});
                 return;
             }
             s.Case("poscale", "scalebgpic", {51, 20 * f, 20 * f});
             long x = std::lround(5 * f), y = std::lround(3 * f);
             s.Case("pluginbgpicodd", "displaybgpicpart",
                    {51, (double)x, (double)y, (double)(std::lround(16 * f) - x), (double)(std::lround(12 * f) - y),
                     (cx + 4) * f, (cy + 4) * f});
         },
         100},
        {"callbackbrush", 0, 350,
         [](lvAppletScript &s, double f, bool ref, int cx, int cy) {
             // A brush its script callback draws, shown plainly and through draw tags that
             // turn it: drawn by the callback at the display's size of it (the colour tells
             // the size, the line stays one pixel wide), as the same brush made at that size.
             double k = ref ? f : 1;
             s.Case("cbmake", "createbrush", {22, 40 * k, 30 * k, Fields({{"callback", "@cbsize"}})});
             s.Case("callbackbrush", "displaybrush", {22, (cx + 4) * k, (cy + 4) * k});
             s.Case("cbturned", "displaybrush", {22, (cx + 64) * k, (cy + 24) * k, Fields({{"rotate", 30}})});
         },
         150},
    };
    for (double f : {2.0, 1.5}) {
        SCOPED_TRACE(f);
        int w = (int)(200 * f), h = (int)(400 * f);
        lvAppletScript scaled, reference;
        DefineSizeCallbacks(scaled);
        DefineSizeCallbacks(reference);
        scaled.Case("size", "changedisplaysize", {200, 400});
        scaled.Case("scale", "setdisplayattributes", {Fields({{"scalemode", 2}, {"scalewidth", w}, {"scaleheight", h}})});
        scaled.Case("fill", "setfillstyle", {1});
        for (const Kind &k : kinds) k.draw(scaled, f, false, k.cx, k.cy);
        Snap(scaled, "scaled");
        reference.Case("size", "changedisplaysize", {w, h});
        reference.Case("on", "enablelayers", {});
        reference.Case("fill", "setfillstyle", {1});
        for (const Kind &k : kinds) k.draw(reference, f, true, k.cx, k.cy);
        Snap(reference, "reference");
        LayersRun a, b;
        for (auto *run : {&a, &b}) {
            const std::string anim = "TSTVANIM2 24 16", atScale = "TSTVANIM2 " + std::to_string((int)(24 * f)) + " " +
                                                                  std::to_string((int)(16 * f));
            WriteBytes(run->dir.File("v.anim"), Bytes(anim.begin(), anim.end()));
            WriteBytes(run->dir.File("r.anim"), Bytes(atScale.begin(), atScale.end()));
            const std::string vector = "TSTIMG w=20 h=20 vector=1";
            WriteBytes(run->dir.File("p.tst"), Bytes(vector.begin(), vector.end()));
            run->runOptions = "-REQUIREPLUGINS '" LV_TESTPLUGIN_DIR "/animplugin|" LV_TESTPLUGIN_DIR "/imgloader.lvp'";
        }
        a.Go(scaled, {"scaled"});
        b.Go(reference, {"reference"});
        for (const char *key : {"pbown", "pbcopied", "pbownafter"}) EXPECT_EQ(a.lines[key], "0 4883") << key;
        EXPECT_EQ(a.lines["pbcopyscaled"], "0 6168") << "the copy drawn again at 25 x 25";
        for (auto *run : {&a, &b})
            for (auto &line : run->lines)
                if (line.first != "size" && line.first != "scale" && line.first != "on") {
                    EXPECT_EQ(Code(line.second), "0") << line.first << run->all;
                }
        const Snapshot &p = a.snaps["scaled"], &q = b.snaps["reference"];
        ASSERT_EQ(p.width, w);
        ASSERT_EQ(q.width, w);
        for (const Kind &k : kinds) {
            int lit = 0, differing = 0, fx = -1, fy = -1;
            int x0 = (int)(k.cx * f), y0 = (int)(k.cy * f), y1 = (int)((k.cy + 50) * f);
            int x1 = (int)((k.cx + k.cw) * f);
            for (int y = y0; y < y1 && y < q.height; y++)
                for (int x = x0; x < x1 && x < q.width; x++) {
                    lit += q.Pixel(x, y) != 0;
                    if (p.Pixel(x, y) != q.Pixel(x, y) && !differing++) fx = x, fy = y;
                }
            EXPECT_GT(lit, 20) << k.name << " is shown in the reference";
            EXPECT_EQ(differing, 0) << k.name << " first at " << fx << "," << fy;
        }
        // The plug-in's colour tells the size it drew the frame at (green its width, blue its
        // height, over black at the frame's coverage of 0x80): the display's size of it, never
        // the anim's size enlarged.
        auto half = [](int c) { return (unsigned)(c * 0x80 + 127) / 255; };
        unsigned drawnAt = half((int)(24 * f)) << 8 | half((int)(16 * f));
        EXPECT_EQ(q.Pixel((int)(10 * f), (int)(260 * f)), drawnAt) << "the reference's anim";
        EXPECT_EQ(p.Pixel((int)(10 * f), (int)(260 * f)), drawnAt) << "the scaled display's anim";
    }
}

// A BGPic shown again, plainly and through a transition, shows what it kept while another
// was shown: its layer (layers on) or its sprite (layers off) over its picture.
TEST(LayersApplet, ABGPicShownAgainShowsItsLayersOrSprites)
{
    for (bool layers : {true, false}) {
        SCOPED_TRACE(layers ? "layers on" : "sprite");
        lvAppletScript s;
        s.Case("mk2", "createbgpic", {2, 640, 480, RED});
        s.Case("mk3", "createbgpic", {3, 640, 480, BLUE});
        s.Case("show2", "displaybgpic", {2});
        s.Case("brush", "createbrush", {1, 20, 20, GREEN});
        if (layers) {
            s.Case("on", "enablelayers", {});
            s.Case("kept", "displaybrush", {1, 10, 10});
        } else {
            s.Case("sprite", "createsprite", {1, BRUSH, 1});
            s.Case("kept", "displaysprite", {1, 10, 10});
        }
        s.Case("show3", "displaybgpic", {3});
        Snap(s, "other");
        s.Case("again", "displaybgpic", {2});
        Snap(s, "again");
        s.Case("fx3", "displaytransitionfx", {3, Fields({{"type", 115}})});
        s.Case("fx2", "displaytransitionfx", {2, Fields({{"type", 115}})});
        Snap(s, "fx");
        LayersRun r;
        r.Go(s, {"other", "again", "fx"});
        for (const char *key : {"kept", "again", "fx3", "fx2"}) EXPECT_EQ(Code(r.lines[key]), "0") << key << r.all;
        EXPECT_EQ(r.At("other", 15, 15), BLUE);
        for (const char *snap : {"again", "fx"}) {
            EXPECT_EQ(r.At(snap, 15, 15), GREEN) << snap;
            EXPECT_EQ(r.At(snap, 35, 35), RED) << snap;
        }
    }
}

// A 20 x 20 BGPic an image plug-in draws (each pixel tells where it lies in the size it was
// drawn at: x in green, y in blue) is drawn again by the plug-in when ScaleBGPic makes it
// 40 x 40, and when a layer-scaled display shows it at 40 x 40: both were its 20 x 20
// picture enlarged (the far corner then read 19, 19).
TEST(LayersApplet, AnImagePlugInDrawsItsVectorBGPicAgainAtEachSize)
{
    for (bool layerScale : {false, true}) {
        SCOPED_TRACE(layerScale);
        LayersRun run;
        lvAppletScript s;
        s.Case("load", "loadbgpic", {5, Str("p.tst")});
        if (!layerScale) s.Case("scale", "scalebgpic", {5, 40, 40});
        s.Case("show", "displaybgpic", {5});
        if (layerScale)
            s.Case("scale", "setdisplayattributes", {Fields({{"scalemode", 2}, {"scalewidth", 40}, {"scaleheight", 40}})});
        Snap(s, "shown");
        const std::string vector = "TSTIMG w=20 h=20 vector=1";
        WriteBytes(run.dir.File("p.tst"), Bytes(vector.begin(), vector.end()));
        run.runOptions = "-REQUIREPLUGINS '" LV_TESTPLUGIN_DIR "/imgloader.lvp'";
        run.Go(s, {"shown"});
        for (const char *key : {"load", "scale", "show"}) EXPECT_EQ(Code(run.lines[key]), "0") << key << run.all;
        const Snapshot &shown = run.snaps["shown"];
        ASSERT_EQ(shown.width, 40);
        EXPECT_EQ(shown.Pixel(39, 39), 0x2727u);
        EXPECT_EQ(shown.Pixel(21, 10), 0x150Au);
    }
}

// What a vector object may be drawn as: a vector brush never as a part, and a vector
// brush, anim or text object that its own transform changed (ScaleBrush, ScaleAnim,
// RotateTextObject) never as a layer, where the draw tags are what turns it. Their
// neighbours stay allowed: the untransformed ones on layers, the transformed ones without
// layers, transformed raster brushes and anims on layers. Each refusal was drawn before.
TEST(LayersApplet, VectorObjectsAsPartsOrTransformedOnLayersAreRefused)
{
    LayersRun run;
    lvAppletScript s;
    s.Case("path", "startpath", {1});
    s.Case("circle", "addcircletopath", {1, 10, 10, 8});
    s.Case("vbrush", "pathtobrush", {1, List({Fields({{"id", 1}, {"color", RED}})})});
    s.Case("vbcopy", "copybrush", {1, 2});
    s.Case("vbscale", "scalebrush", {2, 30, 30});
    s.Case("rbrush", "createbrush", {3, 10, 10, GREEN});
    s.Case("rbscale", "scalebrush", {3, 20, 20});
    s.Case("vanim", "loadanim", {1, Str("v.anim")});
    s.Case("vacopy", "copyanim", {1, 2});
    s.Case("vascale", "scaleanim", {2, 16, 12});
    s.Case("ranim", "loadanim", {3, Str("r.anim")});
    s.Case("rascale", "scaleanim", {3, 6, 4});
    s.Case("font", "setfont", {Str(":::default_sans"), 14});
    s.Case("text", "createtextobject", {1, Str("Wg")});
    s.Case("tcopy", "copytextobject", {1, 2});
    s.Case("trotate", "rotatetextobject", {2, 30});
    struct Row {
        const char *key, *command;
        std::vector<lvAppletArg> args;
        const char *want;
    };
    const std::vector<Row> before = {
        {"vbrush_part", "displaybrushpart", {1, 2, 2, 40, 40, 6, 6}, "1388"},
        {"vbscaled_part", "displaybrushpart", {2, 2, 2, 40, 40, 6, 6}, "1388"},
        {"vbscaled", "displaybrush", {2, 10, 10}, "0"},
        {"rbrush_part", "displaybrushpart", {3, 2, 2, 40, 40, 6, 6}, "0"},
        {"vascaled", "displayanimframe", {2, 10, 10, 1}, "0"},
        {"trotated", "displaytextobject", {2, 10, 10}, "0"},
    };
    const std::vector<Row> layered = {
        {"l_vbrush", "displaybrush", {1, 10, 10}, "0"},
        {"l_vbscaled", "displaybrush", {2, 10, 10}, "1389"},
        {"l_vbturned", "displaybrush", {1, 10, 10, Fields({{"rotate", 30}})}, "0"},
        {"l_vbrush_part", "displaybrushpart", {1, 2, 2, 40, 40, 6, 6}, "1388"},
        {"l_vbscaled_part", "displaybrushpart", {2, 2, 2, 40, 40, 6, 6}, "1388"},
        {"l_rbscaled", "displaybrush", {3, 10, 10}, "0"},
        {"l_rbscaled_part", "displaybrushpart", {3, 2, 2, 40, 40, 6, 6}, "0"},
        {"l_vanim", "displayanimframe", {1, 10, 10, 1}, "0"},
        {"l_vascaled", "displayanimframe", {2, 10, 10, 1}, "1667"},
        {"l_rascaled", "displayanimframe", {3, 10, 10, 1}, "0"},
        {"l_text", "displaytextobject", {1, 10, 10}, "0"},
        {"l_trotated", "displaytextobject", {2, 10, 10}, "1671"},
        {"l_tturned", "displaytextobject", {1, 10, 10, Fields({{"rotate", 30}})}, "0"},
    };
    for (const Row &r : before) s.Case(r.key, r.command, r.args);
    s.Case("on", "enablelayers", {});
    for (const Row &r : layered) s.Case(r.key, r.command, r.args);
    for (int code : {1389, 1667, 1671}) s.Case("name" + std::to_string(code), "geterrorname", {code});
    const std::string vector = "TSTVANIM1 8 6", raster = "TSTANIM1";
    WriteBytes(run.dir.File("v.anim"), Bytes(vector.begin(), vector.end()));
    WriteBytes(run.dir.File("r.anim"), Bytes(raster.begin(), raster.end()));
    run.runOptions = "-REQUIREPLUGINS '" LV_TESTPLUGIN_DIR "/animplugin'";
    run.Go(s, {});
    for (const char *key : {"vbrush", "vbcopy", "vbscale", "rbrush", "rbscale", "vanim", "vacopy", "vascale", "ranim",
                            "rascale", "text", "tcopy", "trotate", "on"})
        EXPECT_EQ(Code(run.lines[key]), "0") << key << run.all;
    for (const auto *rows : {&before, &layered})
        for (const Row &r : *rows) EXPECT_EQ(Code(run.lines[r.key]), r.want) << r.key << run.all;
    EXPECT_EQ(run.lines["name1389"], "0 Cannot convert a transformed vector brush!");
    EXPECT_EQ(run.lines["name1667"], "0 Cannot convert a transformed vector anim!");
    // Its second line is a line of the output of its own.
    EXPECT_EQ(run.lines["name1671"], "0 Cannot insert a transformed vector text object as a layer!");
}

// Brushes a script callback draws, shown before the display scales its layers, are drawn
// by their callback again when the scale changes (to x2, then x1.5), and a layer the
// script turns afterwards turns that picture: as the same brushes made at the scaled size
// on a 1:1 display of the display's size.
TEST(LayersApplet, LayerScaleDrawsCallbackBrushesAgainWhenTheScaleChanges)
{
    auto draw = [](lvAppletScript &s, double k) {
        s.Case("cbmake", "createbrush", {22, 40 * k, 30 * k, Fields({{"callback", "@cbsize"}})});
        s.Case("plain", "displaybrush", {22, 10 * k, 10 * k});
        s.Case("turned", "displaybrush", {22, 80 * k, 10 * k, Fields({{"rotate", 30}})});
    };
    lvAppletScript scaled, reference;
    DefineSizeCallbacks(scaled);
    scaled.Case("size", "changedisplaysize", {200, 100});
    scaled.Case("on", "enablelayers", {});
    scaled.Case("fill", "setfillstyle", {1});
    draw(scaled, 1);
    scaled.Case("x2", "setdisplayattributes", {Fields({{"scalemode", 2}, {"scalewidth", 400}, {"scaleheight", 200}})});
    Snap(scaled, "x2");
    scaled.Case("x15", "setdisplayattributes", {Fields({{"scalewidth", 300}, {"scaleheight", 150}})});
    Snap(scaled, "x15");
    scaled.Case("restyle", "setlayerstyle", {1, Fields({{"rotate", 45}})});
    Snap(scaled, "restyled");
    DefineSizeCallbacks(reference);
    reference.Case("fill", "setfillstyle", {1});
    reference.Case("size2", "changedisplaysize", {400, 200});
    reference.Case("on", "enablelayers", {});
    draw(reference, 2);
    Snap(reference, "x2");
    reference.Case("clear", "removelayers", {});
    reference.Case("size15", "changedisplaysize", {300, 150});
    draw(reference, 1.5);
    Snap(reference, "x15");
    reference.Case("restyle", "setlayerstyle", {1, Fields({{"rotate", 45}})});
    Snap(reference, "restyled");
    LayersRun a, b;
    a.Go(scaled, {"x2", "x15", "restyled"});
    b.Go(reference, {"x2", "x15", "restyled"});
    for (auto *run : {&a, &b})
        for (auto &line : run->lines)
            if (line.first != "size" && line.first != "size2" && line.first != "size15" && line.first != "on") {
                EXPECT_EQ(Code(line.second), "0") << line.first << run->all;
            }
    for (const char *snap : {"x2", "x15", "restyled"}) {
        const Snapshot &p = a.snaps[snap], &q = b.snaps[snap];
        ASSERT_EQ(p.width, q.width) << snap;
        int fx = -1, fy = -1;
        EXPECT_EQ(CountDiffering(p, q, &fx, &fy), 0) << snap << " first at " << fx << "," << fy;
    }
    // The callback was told the display's size of the brush: its colour says so.
    EXPECT_EQ(a.At("x2", 50, 50), SizeColour(80, 60));
    EXPECT_EQ(a.At("x15", 40, 40), SizeColour(60, 45));
}

// Where a layer comes to show a callback brush without a layer made for it by InsertLayer or
// DisplayBrush (SetLayerStyle's "id" on a brush layer, a move list's brush entry, MoveBrush),
// the brush's callback draws it at the display's scale once the command is over: on a x2
// and a x1.5 layer-scaled display, as the same brush made at the scaled size and shown on
// a 1:1 display of the display's size. A callback that removes the layer after the command
// put its brush there leaves nothing to draw: the command succeeds, no layer left.
// (MoveBrush draws the brush before it makes the layer, as DisplayBrush does.)
struct CallbackBrushPath {
    const char *name;
    void (*before)(lvAppletScript &s);  // what the command needs first
    const char *command;
    std::vector<lvAppletArg> args;
};

const CallbackBrushPath callbackBrushPaths[] = {
    {"style",
     [](lvAppletScript &s) {
         s.Case("mk1", "createbrush", {1, 40, 30, RED});
         s.Case("d1", "displaybrush", {1, 10, 10});
     },
     "setlayerstyle", {1, Fields({{"id", 22}})}},
    {"movelist", [](lvAppletScript &s) { s.Case("add", "addmove", {1, BRUSH, 22, 10, 10}); }, "domove", {1}},
    {"movebrush", [](lvAppletScript &) {}, "movebrush", {22, 0, 10, 10, 10, 100}},
};

TEST(LayersApplet, CallbackBrushesMovesAndNewSourcesPutInLayersAreDrawnByTheirCallbacks)
{
    for (double f : {2.0, 1.5}) {
        SCOPED_TRACE(f);
        int w = (int)(200 * f), h = (int)(100 * f);
        lvAppletScript reference;
        DefineSizeCallbacks(reference);
        reference.Case("size", "changedisplaysize", {w, h});
        reference.Case("on", "enablelayers", {});
        reference.Case("fill", "setfillstyle", {1});
        reference.Case("cbmake", "createbrush", {22, 40 * f, 30 * f, Fields({{"callback", "@cbsize"}})});
        reference.Case("show", "displaybrush", {22, 10 * f, 10 * f});
        Snap(reference, "reference");
        LayersRun b;
        b.Go(reference, {"reference"});
        for (const CallbackBrushPath &path : callbackBrushPaths) {
            SCOPED_TRACE(path.name);
            lvAppletScript s;
            DefineSizeCallbacks(s);
            s.Case("size", "changedisplaysize", {200, 100});
            s.Case("scale", "setdisplayattributes", {Fields({{"scalemode", 2}, {"scalewidth", w}, {"scaleheight", h}})});
            s.Case("on", "enablelayers", {});
            s.Case("fill", "setfillstyle", {1});
            s.Case("cbmake", "createbrush", {22, 40, 30, Fields({{"callback", "@cbsize"}})});
            path.before(s);
            s.Case("path", path.command, path.args);
            Snap(s, "scaled");
            LayersRun a;
            a.Go(s, {"scaled"});
            EXPECT_EQ(Code(a.lines["path"]), "0") << a.all;
            const Snapshot &p = a.snaps["scaled"], &q = b.snaps["reference"];
            ASSERT_EQ(p.width, q.width);
            int fx = -1, fy = -1;
            EXPECT_EQ(CountDiffering(p, q, &fx, &fy), 0) << "first at " << fx << "," << fy;
            EXPECT_EQ(a.At("scaled", (int)(20 * f), (int)(20 * f)), SizeColour((int)(40 * f), (int)(30 * f)));
        }
    }
    // The callback removes the layer; it fails: the command's work stands and its error is
    // raised after it, the layer showing the brush's picture scaled; it closes the display:
    // the layer still takes what the callback drew.
    struct Row {
        const char *callback, *act;
        bool fails;
        const char *layers;
        unsigned colour;  // at (40, 40) of the x2 display
    } rows[] = {{"cbremove", "0", false, "0 0", 0}, {"cberror", "", true, "0 1", SizeColour(40, 30)},
                {"cbclose", "0", false, "0 1", SizeColour(80, 60)}};
    for (const Row &r : rows)
        for (const CallbackBrushPath &path : {callbackBrushPaths[0], callbackBrushPaths[1]}) {
            SCOPED_TRACE(std::string(path.name) + " " + r.callback);
            lvAppletScript s;
            DefineSizeCallbacks(s);
            s.Case("size", "changedisplaysize", {200, 100});
            s.Case("scale", "setdisplayattributes",
                   {Fields({{"scalemode", 2}, {"scalewidth", 400}, {"scaleheight", 200}})});
            s.Case("on", "enablelayers", {});
            s.Case("fill", "setfillstyle", {1});
            s.Case("cbmake", "createbrush", {22, 40, 30, Fields({{"callback", "@" + std::string(r.callback)}})});
            path.before(s);
            LayersRun run;
            RunArmed(s, run, "path", path.command, path.args, r.act, r.fails,
                     [](lvAppletScript &s) { s.Case("count", "getattribute", {DISPLAY, 1, ATTRLAYERS}); });
            EXPECT_EQ(run.lines["count"], r.layers) << run.all;
            EXPECT_EQ(run.At("after", 40, 40), r.colour);
        }
}

// A brush callback run for a rescale may do what any script does. It runs before the
// rescale touches a layer: layers it removes and brushes it frees are seen by the rescale
// (a brush freed before its callback ran shows its picture scaled), while the display,
// held by the rescale, refuses to change, close or go (1314), as a brush refuses while its
// callback draws it. A callback's error is raised by the command once the rescale is
// complete; its brush shows its picture scaled, the others are drawn again.
TEST(LayersApplet, BrushCallbacksRunAheadOfALayerRescale)
{
    const unsigned picture = SizeColour(40, 30), drawn = SizeColour(80, 60);
    struct Row {
        const char *callback;
        const char *act;    // the callback's command's code ("" none)
        bool scaleFails;    // the rescale's command raises the callback's error
        unsigned first, second;  // the two brushes' colour at x2
    } rows[] = {
        {"cbremove", "0", false, 0, 0},
        {"cbfreeown", "1314", false, drawn, drawn},
        {"cbfreeother", "0", false, drawn, picture},
        {"cbrescale", "1314", false, drawn, drawn},
        {"cbclose", "1314", false, drawn, drawn},
        {"cbfreedisplay", "1314", false, drawn, drawn},
        {"cberror", "", true, picture, drawn},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.callback);
        lvAppletScript s;
        DefineSizeCallbacks(s);
        s.Case("size", "changedisplaysize", {200, 100});
        s.Case("on", "enablelayers", {});
        s.Case("fill", "setfillstyle", {1});
        s.Case("make22", "createbrush", {22, 40, 30, Fields({{"callback", "@" + std::string(r.callback)}})});
        s.Case("show22", "displaybrush", {22, 10, 10});
        s.Case("make23", "createbrush", {23, 40, 30, Fields({{"callback", "@cbsize"}})});
        s.Case("show23", "displaybrush", {23, 100, 10});
        LayersRun run;
        RunArmed(s, run, "scale", "setdisplayattributes",
                 {Fields({{"scalemode", 2}, {"scalewidth", 400}, {"scaleheight", 200}})}, r.act, r.scaleFails);
        ASSERT_EQ(run.snaps["after"].width, 400);
        EXPECT_EQ(run.At("after", 50, 50), r.first);
        EXPECT_EQ(run.At("after", 230, 50), r.second);
    }
}

// DisplayBrush on a layer-scaled display calls the brush's callback before it makes the
// layer, which then shows what the callback drew at the scale. What the callback did is
// seen by the insertion: layers it removed are gone, a scale it set is the display's (the
// new layer shows its picture scaled to it), a display it closed is closed; an error of
// the callback fails DisplayBrush, no layer made.
TEST(LayersApplet, BrushCallbacksRunBeforeTheirLayerIsMadeOnALayerScaledDisplay)
{
    const unsigned picture = SizeColour(40, 30), drawn = SizeColour(80, 60);
    struct Row {
        const char *callback;
        const char *act;
        bool shownFails;
        int layers, width;  // the layers and the display's width afterwards
        unsigned colour;    // the new layer's colour at (230, 50) of a 400-wide display
    } rows[] = {
        {"cbremove", "0", false, 1, 400, drawn},
        {"cbfreeown", "1314", false, 2, 400, drawn},
        {"cbrescale", "0", false, 2, 300, picture},
        {"cbclose", "0", false, 2, 400, drawn},
        {"cberror", "", true, 1, 400, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.callback);
        lvAppletScript s;
        DefineSizeCallbacks(s);
        s.Case("size", "changedisplaysize", {200, 100});
        s.Case("fill", "setfillstyle", {1});
        s.Case("scale", "setdisplayattributes",
               {Fields({{"scalemode", 2}, {"scalewidth", 400}, {"scaleheight", 200}})});
        s.Case("make23", "createbrush", {23, 40, 30, Fields({{"callback", "@cbsize"}})});
        s.Case("show23", "displaybrush", {23, 10, 10});
        s.Case("make22", "createbrush", {22, 40, 30, Fields({{"callback", "@" + std::string(r.callback)}})});
        LayersRun run;
        // The layers counted, and a display the callback closed opened again for the snapshot.
        RunArmed(s, run, "show22", "displaybrush", {22, 100, 10}, r.act, r.shownFails, [](lvAppletScript &s) {
            s.Case("count", "getattribute", {DISPLAY, 1, ATTRLAYERS});
            s.Case("reopen", "opendisplay", {1});
        });
        EXPECT_EQ(run.lines["count"], "0 " + std::to_string(r.layers)) << run.all;
        ASSERT_EQ(run.snaps["after"].width, r.width);
        // Inside the new layer at the display's scale: (115, 25) of the picture.
        bool x2 = r.width == 400;
        EXPECT_EQ(run.At("after", x2 ? 230 : 172, x2 ? 50 : 37), r.colour);
    }
}

// Shapes drawn in pens on a palette display shown through layer scale at x2 are the pens
// the same shapes draw at twice the size on a 1:1 palette display of the display's size.
TEST(LayersApplet, PenShapesOnALayerScaledPaletteDisplayAreDrawnAgainInPens)
{
    const int PENMODE = 0, FORM_BORDER = 64;
    auto draw = [&](lvAppletScript &s, int f) {
        lvAppletArg tags = f == 1 ? Fields({}) : Fields({{"scalex", f}, {"scaley", f}});
        s.Case("pmode", "setpalettemode", {PENMODE});
        s.Case("fill", "setfillstyle", {1});
        s.Case("pen", "setdrawpen", {9});
        s.Case("circle", "circle", {30 * f, 30 * f, 13, RED, tags});
        s.Case("border", "setformstyle", {FORM_BORDER, 0xFFFFFFu, 2});
        s.Case("pen2", "setdrawpen", {4});
        s.Case("box", "box", {60 * f, 12 * f, 22, 14, GREEN, tags});
        s.Case("line", "line", {8 * f, 60 * f, 90 * f, 70 * f, BLUE, f == 1 ? Fields({}) : Fields({{"thickness", f}})});
    };
    auto open = [](lvAppletScript &s, int width, int height, int scale) {
        std::vector<std::pair<std::string, lvAppletArg>> options = {
            {"width", width}, {"height", height}, {"palette", -1000}, {"fillpen", 0}};
        if (scale > 1)
            options.insert(options.end(),
                           {{"scalemode", 2}, {"scalewidth", width * scale}, {"scaleheight", height * scale}});
        s.Case("create", "createdisplay", {2, Fields(options)});
        s.Case("open", "opendisplay", {2});
        s.Case("select", "selectdisplay", {2});
        s.Case("on", "enablelayers", {});
    };
    lvAppletScript scaled, reference;
    open(scaled, 100, 80, 2);
    draw(scaled, 1);
    Snap(scaled, "scaled");
    open(reference, 200, 160, 1);
    draw(reference, 2);
    Snap(reference, "reference");
    LayersRun a, b;
    a.Go(scaled, {"scaled"});
    b.Go(reference, {"reference"});
    for (auto *run : {&a, &b})
        for (auto &line : run->lines) EXPECT_EQ(Code(line.second), "0") << line.first << run->all;
    const Snapshot &p = a.snaps["scaled"], &q = b.snaps["reference"];
    ASSERT_EQ(p.width, 200);
    ASSERT_EQ(q.width, 200);
    int fx = -1, fy = -1, lit = 0;
    for (int y = 0; y < q.height; y++)
        for (int x = 0; x < q.width; x++) lit += q.Pixel(x, y) != q.Pixel(0, 0);
    EXPECT_GT(lit, 500);
    EXPECT_EQ(CountDiffering(p, q, &fx, &fy), 0) << "first at " << fx << "," << fy;
}

TEST(LayersApplet, CreateLayerMakesALayerOfItsOwn)
{
    lvAppletScript s;
    s.Case("on", "enablelayers", {});
    s.Case("plain", "createlayer", {10, 10, 20, 20, Fields({{"color", RED}})});
    s.Case("clear", "createlayer", {40, 10, 20, 20, Fields({{"color", GREEN}, {"mask", 1}, {"clear", 1}})});
    s.Case("alpha", "createlayer", {70, 10, 20, 20, Fields({{"color", BLUE}, {"alphachannel", 1}})});
    s.Case("both", "createlayer", {0, 0, 5, 5, Fields({{"mask", 1}, {"alphachannel", 1}})});
    s.Case("negframes", "createlayer", {0, 0, 5, 5, Fields({{"frames", -1}})});
    s.Case("empty", "createlayer", {0, 0, 0, 5});
    s.Case("type", "getattribute", {LAYER, 1, ATTRTYPE});
    s.Case("count", "getattribute", {LAYER, 1, ATTRLAYERS});
    Snap(s, "made");
    // The brush belongs to the layer: removing the layer frees it.
    s.Case("rm", "removelayers", {});
    s.Case("after", "getattribute", {BRUSH, 0, 60});
    LayersRun r;
    r.Go(s, {"made"});
    EXPECT_EQ(r.At("made", 15, 15), RED);
    EXPECT_EQ(r.At("made", 45, 15), 0u);
    EXPECT_EQ(r.At("made", 75, 15), BLUE);
    EXPECT_EQ(Code(r.lines["plain"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["clear"]), "0");
    EXPECT_EQ(Code(r.lines["alpha"]), "0");
    EXPECT_EQ(Code(r.lines["both"]), "1055");
    EXPECT_EQ(Code(r.lines["negframes"]), "1055");
    EXPECT_EQ(Code(r.lines["empty"]), "1218");
    EXPECT_EQ(r.lines["type"], "0 3");
    EXPECT_EQ(r.lines["count"], "0 3");
    EXPECT_EQ(r.lines["after"], "0 0") << r.all;
}
// ---- Anims -------------------------------------------------------------------------------------

const int ANIM = 4, ATTRNUMFRAMES = 11, ATTRWIDTH = 0, ATTRFORMAT = 19, ATTRFRAMEDELAY = 37, ATTRDEPTH = 103,
          ATTRHASMASK = 16, FASTSPEED = -2, ANMFMT_GIF = 0, ANMFMT_IFF = 2;
// Five 20 x 20 frame colours.
const unsigned FRAMES[5] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF};

// Brush 90: a 40 x 60 picture of 5 frames at 2 a row (the sixth cell stays black).
void GridBrush(lvAppletScript &s)
{
    s.Case("gridbrush", "createbrush", {90, 40, 60, 0});
    s.Case("gridfill", "setfillstyle", {1});
    s.Case("gridsel", "selectbrush", {90});
    for (int k = 0; k < 5; k++)
        s.Case("gridbox" + std::to_string(k), "box", {(k % 2) * 20, (k / 2) * 20, 20, 20, FRAMES[k]});
    s.Case("gridend", "endselect", {});
}

// Brush 91 (a brush of frame f of anim id) and its pixel at x, y printed under key.
void FramePixel(lvAppletScript &s, const std::string &key, int id, int f, int x, int y)
{
    s.Case(key + "_get", "getanimframe", {91, f, id});
    s.Case(key, "readbrushpixel", {91, x, y});
}

unsigned Colour(const std::string &line) { return (unsigned)std::stoul(line.substr(line.find(' ') + 1)); }

TEST(AnimApplet, GridsCutFramesRowByRowAndRefuseWrappedSizes)
{
    lvAppletScript s;
    GridBrush(s);
    s.Case("save", "savebrush", {90, Str("grid.png")});
    s.Case("load", "loadanim", {1, Str("grid.png"), Fields({{"width", 20}, {"height", 20}, {"frames", 5}, {"fpr", 2}})});
    s.Case("count", "getattribute", {ANIM, 1, ATTRNUMFRAMES});
    s.Case("width", "getattribute", {ANIM, 1, ATTRWIDTH});
    for (int k = 0; k < 5; k++) FramePixel(s, "load" + std::to_string(k), 1, k + 1, 19, 19);
    s.Case("create", "createanim", {2, 90, 20, 20, 5, 2});
    for (int k = 0; k < 5; k++) FramePixel(s, "create" + std::to_string(k), 2, k + 1, 0, 0);
    s.Case("nilgrid", "loadanim", {"nil", Str("grid.png"), Fields({{"width", 20}, {"height", 20}, {"frames", 2}})});
    // Sizes whose products wrap in 32 bits would cut frames from outside the picture.
    s.Case("wrapw", "createanim", {3, 90, 1073741824, 20, 4, 4});
    s.Case("wraph", "createanim", {3, 90, 20, 1073741824, 4, 1});
    s.Case("wrapx", "createanim", {3, 90, 20, 20, 2, 2, 2147483632, 0});
    s.Case("toowide", "createanim", {3, 90, 30, 20, 2, 2});
    s.Case("neg", "createanim", {3, 90, 20, 20, 1, 1, -1, 0});
    s.Case("zero", "createanim", {3, 90, 20, 0, 1, 1});
    s.Case("loadwrap", "loadanim", {3, Str("grid.png"), Fields({{"width", 1073741824}, {"height", 20}, {"frames", 4}, {"fpr", 4}})});
    s.Case("missing", "getattribute", {ANIM, 3, ATTRNUMFRAMES});
    s.Case("frame0", "getattribute", {ANIM, 1, ATTRFRAMEDELAY, 0});
    s.Case("frame6", "getattribute", {ANIM, 1, ATTRFRAMEDELAY, 6});
    LayersRun r;
    r.Go(s, {});
    EXPECT_EQ(r.lines["load"], "0 Nil") << r.all;
    EXPECT_EQ(r.lines["count"], "0 5");
    EXPECT_EQ(r.lines["width"], "0 20");
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(Colour(r.lines["load" + std::to_string(k)]), FRAMES[k]) << k << r.all;
        EXPECT_EQ(Colour(r.lines["create" + std::to_string(k)]), FRAMES[k]) << k;
    }
    EXPECT_EQ(Code(r.lines["nilgrid"]), "0");
    EXPECT_NE(r.lines["nilgrid"], "0 Nil") << "a cut picture made with Nil returns its handle";
    for (const char *key : {"wrapw", "wraph", "wrapx", "toowide", "loadwrap"}) EXPECT_EQ(Code(r.lines[key]), "1156") << key;
    EXPECT_EQ(Code(r.lines["neg"]), "1154");
    EXPECT_EQ(Code(r.lines["zero"]), "1055");
    EXPECT_EQ(Code(r.lines["missing"]), "1176");
    EXPECT_EQ(Code(r.lines["frame0"]), "1094");
    EXPECT_EQ(Code(r.lines["frame6"]), "1094");
}

// Frames cut from a palette brush are pen frames with a palette each, which the anim frees
// with them (the run's leak check sees one left behind); the pens come through.
TEST(AnimApplet, FramesCutFromAPaletteBrushKeepTheirPens)
{
    lvAppletScript s;
    s.Case("palette", "createpalette", {7});
    s.Case("brush", "createbrush", {95, 32, 24, 0, Fields({{"depth", 8}, {"palette", 7}, {"fillpen", 5}})});
    s.Case("pen", "writebrushpixel", {95, 17, 1, 9});
    s.Case("grid", "createanim", {8, 95, 16, 24, 2, 2});
    s.Case("count", "getattribute", {ANIM, 8, ATTRNUMFRAMES});
    s.Case("depth", "getattribute", {ANIM, 8, ATTRDEPTH});
    s.Case("again", "createanim", {8, 95, 16, 24, 2, 2});
    s.Case("frame", "getanimframe", {91, 2, 8});
    s.Case("filled", "readbrushpixel", {91, 0, 0});
    s.Case("written", "readbrushpixel", {91, 1, 1});
    LayersRun r;
    r.Go(s, {});
    EXPECT_EQ(r.lines["grid"], "0 Nil") << r.all;
    EXPECT_EQ(r.lines["again"], "0 Nil") << r.all;
    EXPECT_EQ(r.lines["count"], "0 2");
    EXPECT_EQ(r.lines["depth"], "0 8");
    EXPECT_EQ(r.lines["filled"], "0 5") << r.all;
    EXPECT_EQ(r.lines["written"], "0 9") << r.all;
}

// Anim 1: frames of FRAMES[0..count) cut from the grid brush.
void ColourAnim(lvAppletScript &s, int id, int count)
{
    GridBrush(s);
    s.Case("mkanim" + std::to_string(id), "createanim", {id, 90, 20, 20, count, 2});
}

TEST(AnimApplet, LoadOptionsConflictsAndPictures)
{
    lvAppletScript s;
    ColourAnim(s, 1, 3);
    s.Case("save", "saveanim", {1, Str("a.gif")});
    struct Row {
        const char *key;
        lvAppletArg options;
        const char *code;
    } rows[] = {
        {"transpal", Fields({{"transparency", 0xFF}, {"loadpalette", 1}}), "1055"},
        {"pennopal", Fields({{"transparentpen", 1}}), "1055"},
        {"transkey", Fields({{"loadtransparency", 1}, {"transparency", 0}}), "1055"},
        {"alphatrans", Fields({{"loadalpha", 1}, {"loadtransparency", 1}}), "1055"},
        {"alphapal", Fields({{"loadalpha", 1}, {"loadpalette", 1}}), "1055"},
        {"framesdisk", Fields({{"frames", 2}, {"fromdisk", 1}}), "1055"},
        {"alphakey", Fields({{"loadalpha", 1}, {"transparency", 0xFF}}), "1223"},
        {"noalpha", Fields({{"loadalpha", 1}}), "1170"},
        {"plain", Fields({}), "0"},
    };
    for (auto &row : rows) s.Case(row.key, "loadanim", {2, Str("a.gif"), row.options});
    s.Case("count", "getattribute", {ANIM, 2, ATTRNUMFRAMES});
    s.Case("format", "getattribute", {ANIM, 2, ATTRFORMAT});
    // "frames" reads any file as a picture: here the GIF's first frame, whole.
    s.Case("picture", "loadanim", {3, Str("a.gif"), Fields({{"frames", 1}})});
    s.Case("pcount", "getattribute", {ANIM, 3, ATTRNUMFRAMES});
    s.Case("pformat", "getattribute", {ANIM, 3, ATTRFORMAT});
    FramePixel(s, "ppixel", 3, 1, 5, 5);
    s.Case("zeroframes", "loadanim", {4, Str("a.gif"), Fields({{"frames", 0}})});
    s.Case("zcount", "getattribute", {ANIM, 4, ATTRNUMFRAMES});
    s.Case("isanim", "isanim", {Str("a.gif")});
    s.Case("nofile", "loadanim", {5, Str("nosuch.gif")});
    LayersRun r;
    r.Go(s, {});
    for (auto &row : rows) EXPECT_EQ(Code(r.lines[row.key]), row.code) << row.key << r.all;
    EXPECT_EQ(r.lines["count"], "0 3");
    EXPECT_EQ(r.lines["format"], "0 GIF ANIM");
    EXPECT_EQ(r.lines["pcount"], "0 1") << r.all;
    EXPECT_NE(r.lines["pformat"], "0 GIF ANIM");
    EXPECT_EQ(Colour(r.lines["ppixel"]), FRAMES[0]);
    EXPECT_EQ(r.lines["zcount"], "0 3");
    EXPECT_EQ(r.lines["isanim"], "0 1");
    EXPECT_NE(Code(r.lines["nofile"]), "0");
}

// A GIF without a transparent pen, loaded for its transparency: OpenAnim (and LoadAnim
// from disk) refuse it at the open with 1574 as LoadAnim does, in RGB and palette modes,
// and make no anim. OpenAnim answered 0, and only the first frame shown answered 1574.
TEST(AnimApplet, OpenAnimRefusesWhatLoadAnimRefusesAtTheOpen)
{
    lvAppletScript s;
    ColourAnim(s, 1, 3);
    s.Case("save", "saveanim", {1, Str("a.gif")});
    struct Row {
        const char *key, *command;
        lvAppletArg options;
        const char *code;
    } rows[] = {
        {"load", "loadanim", Fields({{"loadtransparency", 1}}), "1574"},
        {"open", "openanim", Fields({{"loadtransparency", 1}}), "1574"},
        {"loaddisk", "loadanim", Fields({{"loadtransparency", 1}, {"fromdisk", 1}}), "1574"},
        {"loadpal", "loadanim", Fields({{"loadtransparency", 1}, {"loadpalette", 1}}), "1574"},
        {"openpal", "openanim", Fields({{"loadtransparency", 1}, {"loadpalette", 1}}), "1574"},
        {"openplain", "openanim", Fields({}), "0"},
    };
    int id = 2;
    for (auto &row : rows) {
        s.Case(row.key, row.command, {id, Str("a.gif"), row.options});
        s.Case(std::string(row.key) + "_made", "getattribute", {ANIM, id++, ATTRNUMFRAMES});
    }
    LayersRun r;
    r.Go(s, {});
    for (auto &row : rows) {
        EXPECT_EQ(Code(r.lines[row.key]), row.code) << row.key << r.all;
        std::string made = r.lines[std::string(row.key) + "_made"];
        if (std::string(row.code) == "0") EXPECT_EQ(made, "0 3") << row.key;
        else EXPECT_EQ(Code(made), "1176") << row.key << ": no anim is made";
    }
}

TEST(AnimApplet, SavedAnimsAndStreamsLoadBackPixelExact)
{
    lvAppletScript s;
    ColourAnim(s, 1, 5);
    s.Case("delay", "setanimframedelay", {1, 2, 70});
    s.Case("baddelay", "setanimframedelay", {1, 2, -1});
    s.Case("badframe", "setanimframedelay", {1, 6, 10});
    s.Case("gif", "saveanim", {1, Str("a.gif"), ANMFMT_GIF});
    s.Case("iff", "saveanim", {1, Str("a.iff"), ANMFMT_IFF});
    s.Case("mjpeg", "saveanim", {1, Str("a.avi"), 1, Fields({{"quality", 95}, {"fps", 10}})});
    s.Case("lavi", "loadanim", {6, Str("a.avi")});
    s.Case("avicount", "getattribute", {ANIM, 6, ATTRNUMFRAMES});
    FramePixel(s, "avi3", 6, 3, 10, 10);
    s.Case("lgif", "loadanim", {2, Str("a.gif")});
    s.Case("liff", "loadanim", {3, Str("a.iff")});
    s.Case("open", "openanim", {4, Str("a.gif")});
    s.Case("gdelay", "getattribute", {ANIM, 2, ATTRFRAMEDELAY, 2});
    // A disk anim answers from the frame decoded last: nothing decoded yet, then frame 3.
    s.Case("depth0", "getattribute", {ANIM, 4, ATTRDEPTH});
    for (int k = 0; k < 5; k++) {
        FramePixel(s, "gif" + std::to_string(k), 2, k + 1, 3, 3);
        FramePixel(s, "iff" + std::to_string(k), 3, k + 1, 3, 3);
        FramePixel(s, "disk" + std::to_string(k), 4, k + 1, 3, 3);
    }
    s.Case("depth1", "getattribute", {ANIM, 4, ATTRDEPTH});
    s.Case("last", "loadanimframe", {92, -1, Str("a.gif")});
    s.Case("lastpx", "readbrushpixel", {92, 1, 1});
    s.Case("frame9", "loadanimframe", {92, 9, Str("a.gif")});
    // Streams: a brush of the stream's size at 0, 0 is written as it is; an offset
    // composes a frame of the fill colour.
    s.Case("sbrush", "createbrush", {93, 20, 20, 0x112233});
    s.Case("small", "createbrush", {94, 10, 10, 0x445566});
    s.Case("begin", "beginanimstream", {1, Str("s.gif"), 20, 20});
    s.Case("w1", "writeanimframe", {1, 93});
    s.Case("w2", "writeanimframe", {1, 94, Fields({{"x", 5}, {"y", 5}, {"fillcolor", 0x778899}})});
    s.Case("w3", "writeanimframe", {1, 94});
    s.Case("finish", "finishanimstream", {1});
    s.Case("again", "finishanimstream", {1});
    s.Case("badstream", "beginanimstream", {2, Str("t.gif"), 0, 20});
    s.Case("ls", "loadanim", {5, Str("s.gif")});
    s.Case("scount", "getattribute", {ANIM, 5, ATTRNUMFRAMES});
    FramePixel(s, "s1", 5, 1, 10, 10);
    FramePixel(s, "s2in", 5, 2, 7, 7);
    FramePixel(s, "s2out", 5, 2, 1, 1);
    FramePixel(s, "s3out", 5, 3, 15, 15);
    // Left open: shut-down finishes it.
    s.Case("open2", "beginanimstream", {3, Str("open.gif"), 20, 20});
    s.Case("wopen", "writeanimframe", {3, 93});
    s.Case("wopen2", "writeanimframe", {3, 94});
    LayersRun r;
    r.Go(s, {});
    for (const char *key : {"gif", "iff", "lgif", "liff", "open", "begin", "w1", "w2", "w3", "finish", "ls"})
        EXPECT_EQ(Code(r.lines[key]), "0") << key << r.all;
    EXPECT_EQ(Code(r.lines["mjpeg"]), "0");
    EXPECT_EQ(r.lines["avicount"], "0 5");
    unsigned avi = Colour(r.lines["avi3"]);
    for (int shift : {16, 8, 0})  // JPEG keeps the colour within a few steps
        EXPECT_NEAR((int)(avi >> shift & 255), (int)(FRAMES[2] >> shift & 255), 12) << std::hex << avi;
    EXPECT_EQ(Code(r.lines["baddelay"]), "1055");
    EXPECT_EQ(Code(r.lines["badframe"]), "1094");
    EXPECT_EQ(r.lines["gdelay"], "0 70");
    EXPECT_EQ(r.lines["depth0"], "0 0");
    EXPECT_NE(r.lines["depth1"], "0 0");
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(Colour(r.lines["gif" + std::to_string(k)]), FRAMES[k]) << k << r.all;
        EXPECT_EQ(Colour(r.lines["iff" + std::to_string(k)]), FRAMES[k]) << k;
        EXPECT_EQ(Colour(r.lines["disk" + std::to_string(k)]), FRAMES[k]) << k;
    }
    EXPECT_EQ(Colour(r.lines["lastpx"]), FRAMES[4]);
    EXPECT_EQ(Code(r.lines["frame9"]), "1094");
    EXPECT_EQ(Code(r.lines["again"]), "1341");
    EXPECT_EQ(Code(r.lines["badstream"]), "1055");
    EXPECT_EQ(r.lines["scount"], "0 3");
    EXPECT_EQ(Colour(r.lines["s1"]), 0x112233u);
    EXPECT_EQ(Colour(r.lines["s2in"]), 0x445566u);
    EXPECT_EQ(Colour(r.lines["s2out"]), 0x778899u);
    EXPECT_EQ(Colour(r.lines["s3out"]), 0u);
    Bytes open = ReadBytes(r.dir.File("open.gif"));
    ASSERT_GT(open.size(), 13u);
    EXPECT_EQ(open.back(), 0x3B) << "the stream left open is finished at shut-down";
}

TEST(AnimApplet, ModifyFramesCopiesAndLocks)
{
    lvAppletScript s;
    ColourAnim(s, 1, 5);
    s.Case("copy", "copyanim", {1, 2});
    s.Case("self", "copyanim", {5, 5});
    s.Case("drop", "modifyanimframes", {1, -2});
    s.Case("dcount", "getattribute", {ANIM, 1, ATTRNUMFRAMES});
    FramePixel(s, "d3", 1, 3, 0, 0);
    s.Case("front", "modifyanimframes", {1, 2, 1});
    s.Case("fcount", "getattribute", {ANIM, 1, ATTRNUMFRAMES});
    FramePixel(s, "f1", 1, 1, 0, 0);
    // A new frame is black to its last row.
    FramePixel(s, "f1corner", 1, 1, 19, 19);
    FramePixel(s, "f3", 1, 3, 0, 0);
    // Position 0 is the end, like no position.
    s.Case("end0", "modifyanimframes", {1, 1, 0});
    s.Case("ecount", "getattribute", {ANIM, 1, ATTRNUMFRAMES});
    FramePixel(s, "e5", 1, 5, 0, 0);
    FramePixel(s, "e6", 1, 6, 0, 0);
    s.Case("mid", "modifyanimframes", {1, -2, 2});
    s.Case("mcount", "getattribute", {ANIM, 1, ATTRNUMFRAMES});
    FramePixel(s, "m2", 1, 2, 0, 0);
    struct {
        const char *key;
        std::vector<lvAppletArg> args;
        const char *code;
    } errors[] = {
        {"zero", {1, 0}, "1055"},     {"all", {1, -4}, "1055"},  {"negpos", {1, 1, -1}, "1055"},
        {"past", {1, -2, 4}, "1055"}, {"pastins", {1, 1, 6}, "1055"}, {"none", {7, 1}, "1176"},
        {"huge", {1, 2147483647}, "1000"},
    };
    for (auto &e : errors) s.Case(e.key, "modifyanimframes", e.args);
    s.Case("save", "saveanim", {2, Str("c.gif")});
    s.Case("disk", "openanim", {3, Str("c.gif")});
    s.Case("diskmod", "modifyanimframes", {3, 1});
    FramePixel(s, "c4", 2, 4, 0, 0);
    LayersRun r;
    r.Go(s, {});
    EXPECT_EQ(Code(r.lines["copy"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["self"]), "1055");
    EXPECT_EQ(r.lines["dcount"], "0 3");
    EXPECT_EQ(Colour(r.lines["d3"]), FRAMES[2]);
    EXPECT_EQ(r.lines["fcount"], "0 5");
    EXPECT_EQ(Colour(r.lines["f1"]), 0u);
    EXPECT_EQ(Colour(r.lines["f1corner"]), 0u) << r.lines["f1corner"];
    EXPECT_EQ(Colour(r.lines["f3"]), FRAMES[0]);
    EXPECT_EQ(r.lines["ecount"], "0 6") << r.all;
    EXPECT_EQ(Colour(r.lines["e5"]), FRAMES[2]);
    EXPECT_EQ(Colour(r.lines["e6"]), 0u);
    EXPECT_EQ(r.lines["mcount"], "0 4");
    EXPECT_EQ(Colour(r.lines["m2"]), FRAMES[1]);
    for (auto &e : errors) EXPECT_EQ(Code(r.lines[e.key]), e.code) << e.key;
    EXPECT_EQ(Code(r.lines["diskmod"]), "1338");
    // The copy kept all five frames whatever happened to the original.
    EXPECT_EQ(Colour(r.lines["c4"]), FRAMES[3]);
}

// Anim 1 from brush 90: frame 1 red and opaque, frame 2 green with a masked hole at 5..15.
void MaskedAnim(lvAppletScript &s)
{
    s.Case("mk", "createbrush", {90, 40, 20, RED});
    s.Case("fill", "setfillstyle", {1});
    s.Case("sel", "selectbrush", {90});
    s.Case("green", "box", {20, 0, 20, 20, GREEN});
    s.Case("end", "endselect", {});
    s.Case("selm", "selectmask", {90});
    s.Case("invisible", "setmaskmode", {1});
    s.Case("hole", "box", {25, 5, 10, 10});
    s.Case("endm", "endselect", {});
    s.Case("anim", "createanim", {1, 90, 20, 20, 2, 2});
}

TEST(AnimApplet, PlaybackWithLayersOffShowsTheBackgroundPlusEachFrame)
{
    lvAppletScript s;
    MaskedAnim(s);
    s.Case("mask", "getattribute", {ANIM, 1, ATTRHASMASK});
    s.Case("bg", "box", {0, 0, 100, 100, BLUE});
    s.Case("show1", "displayanimframe", {1, 10, 10, 1});
    Snap(s, "frame1");
    s.Case("play", "playanim", {1, 50, 50, FASTSPEED});
    Snap(s, "played");
    s.Case("table", "playanim", {1, 50, 10, Fields({{"speed", FASTSPEED}, {"times", 2}})});
    s.Case("badframe", "displayanimframe", {1, 0, 0, 3});
    // Draw tags that scale: a 40 x 40 frame, the area under it saved and restored.
    s.Case("bg2", "box", {100, 0, 100, 100, BLUE});
    s.Case("scaled", "playanim", {1, 110, 10, Fields({{"speed", FASTSPEED}, {"scalex", 2}, {"scaley", 2}})});
    s.Case("scaledshow", "displayanimframe", {1, 160, 10, 1, Fields({{"scalex", 2}, {"scaley", 2}})});
    Snap(s, "scaled");
    s.Case("selb", "selectbrush", {90});
    s.Case("intobrush", "playanim", {1, 0, 0, FASTSPEED});
    s.Case("drawinto", "displayanimframe", {1, 20, 0, 1});
    s.Case("endb", "endselect", {});
    s.Case("drawnget", "readbrushpixel", {90, 30, 10});
    s.Case("selb2", "selectbrush", {90});
    s.Case("selmask2", "selectmask", {90});
    s.Case("intomask", "playanim", {1, 0, 0, FASTSPEED});
    s.Case("endsel2", "endselect", {});
    s.Case("offscreen", "playanim", {1, 1000, 1000, FASTSPEED});
    LayersRun r;
    r.Go(s, {"frame1", "played", "scaled"});
    for (const char *key : {"anim", "show1", "play", "table"}) EXPECT_EQ(Code(r.lines[key]), "0") << key << r.all;
    EXPECT_EQ(r.lines["mask"], "0 1");
    EXPECT_EQ(r.At("frame1", 15, 15), RED);
    // The last frame shown: green around the hole, and in the hole the background, not
    // the red of the frame before.
    EXPECT_EQ(r.At("played", 52, 52), GREEN);
    EXPECT_EQ(r.At("played", 60, 60), BLUE) << r.all;
    EXPECT_EQ(Code(r.lines["badframe"]), "1094");
    EXPECT_EQ(Code(r.lines["scaled"]), "0") << r.all;
    struct {
        int x, y;
        unsigned colour;
    } scaled[] = {{112, 12, GREEN}, {148, 48, GREEN}, {130, 30, BLUE}, {152, 52, BLUE},
                  {162, 12, RED},   {198, 48, RED},   {202, 52, 0}};
    for (auto &c : scaled) EXPECT_EQ(r.At("scaled", c.x, c.y), c.colour) << c.x << "," << c.y;
    EXPECT_EQ(Code(r.lines["intobrush"]), "1082");
    EXPECT_EQ(Code(r.lines["drawinto"]), "0") << "a single frame may be drawn into a brush";
    EXPECT_EQ(Colour(r.lines["drawnget"]), RED);
    EXPECT_EQ(Code(r.lines["intomask"]), "1147");
    EXPECT_EQ(Code(r.lines["offscreen"]), "1055") << "nothing of the anim lies on the display";
}

TEST(AnimApplet, WithLayersOnOneLayerShowsTheAdvancingFrame)
{
    lvAppletScript s;
    ColourAnim(s, 1, 3);
    s.Case("on", "enablelayers", {});
    s.Case("play", "playanim", {1, 10, 10, FASTSPEED});
    s.Case("count", "getattribute", {LAYER, 1, ATTRLAYERS});
    s.Case("type", "getattribute", {LAYER, 1, ATTRTYPE});
    Snap(s, "played");
    s.Case("show", "displayanimframe", {1, 40, 10, 2});
    s.Case("insert", "insertlayer", {1, ANIM, 1, 70, 10});
    s.Case("turned", "displayanimframe", {1, 150, 60, 1, Fields({{"rotate", 45}})});
    Snap(s, "inserted");
    s.Case("rmins", "removelayer", {1});
    // Freed while shown: the layers keep the frames; a change first gives them a copy.
    s.Case("mod", "modifyanimframes", {1, -1});
    Snap(s, "modified");
    s.Case("free", "freeanim", {1});
    Snap(s, "freed");
    s.Case("gone", "getattribute", {ANIM, 1, ATTRNUMFRAMES});
    s.Case("rm", "removelayer", {2});
    s.Case("rm1", "removelayer", {1});
    Snap(s, "removed");
    LayersRun r;
    r.Go(s, {"played", "inserted", "modified", "freed", "removed"});
    EXPECT_EQ(Code(r.lines["play"]), "0") << r.all;
    EXPECT_EQ(r.lines["count"], "0 1");
    EXPECT_EQ(r.lines["type"], "0 4");
    EXPECT_EQ(r.At("played", 15, 15), FRAMES[2]) << "the last frame stays shown";
    EXPECT_EQ(Code(r.lines["insert"]), "0");
    EXPECT_EQ(Code(r.lines["turned"]), "0") << r.all;
    // The turned square keeps its area, and as a diamond it leaves the corners of the box
    // around it empty while its middle is filled.
    int turned = 0, x1 = 1 << 20, y1 = 1 << 20, x2 = -1, y2 = -1;
    for (int y = 20; y < 110; y++)
        for (int x = 110; x < 200; x++)
            if (r.At("inserted", x, y) == FRAMES[0])
                turned++, x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
    EXPECT_NEAR(turned, 400, 40);
    EXPECT_NEAR(x2 - x1, 28, 2);
    EXPECT_NEAR(y2 - y1, 28, 2);
    if (x2 > x1) {
        EXPECT_EQ(r.At("inserted", (x1 + x2) / 2, (y1 + y2) / 2), FRAMES[0]);
        for (int cx : {x1, x2})
            for (int cy : {y1, y2}) EXPECT_NE(r.At("inserted", cx, cy), FRAMES[0]) << cx << "," << cy;
    }
    EXPECT_EQ(r.At("inserted", 75, 15), FRAMES[0]) << "an inserted anim shows its first frame";
    EXPECT_EQ(r.At("modified", 45, 15), FRAMES[1]);
    EXPECT_EQ(r.At("modified", 15, 15), FRAMES[2]) << "the third frame is gone from the anim, not from the screen";
    EXPECT_EQ(r.At("freed", 15, 15), FRAMES[2]);
    EXPECT_EQ(r.At("freed", 45, 15), FRAMES[1]);
    EXPECT_EQ(Code(r.lines["gone"]), "1176");
    EXPECT_EQ(r.At("removed", 15, 15), 0u);
}

// PlayAnim with "async": each AsyncDrawFrame shows the next frame (FASTSPEED has no delay
// to wait for), "times" 0 loops for ever, and the anim stays locked until the draw goes.
TEST(AnimApplet, AsyncPlaybackStepsOnEachFrameCallUntilCancelled)
{
    const int ASYNCDRAW = 37, ATTRCURFRAME = 12;
    lvAppletScript s;
    ColourAnim(s, 1, 3);
    s.Keep("h", "play", "playanim", {1, 10, 10, Fields({{"speed", FASTSPEED}, {"times", 0}, {"async", 1}})});
    s.Case("none", "readpixel", {15, 15});
    s.Case("locked", "modifyanimframes", {1, 1});
    s.Case("scalelocked", "scaleanim", {1, 40, 40});
    // Seven calls: frames 1 2 3 1 2 3 1, never an end.
    for (int k = 1; k <= 7; k++) {
        s.Case("step" + std::to_string(k), "asyncdrawframe", {"@h"});
        s.Case("px" + std::to_string(k), "readpixel", {15, 15});
    }
    s.Case("kind", "getattribute", {ASYNCDRAW, "@h", ATTRTYPE});
    s.Case("frames", "getattribute", {ASYNCDRAW, "@h", ATTRNUMFRAMES});
    s.Case("current", "getattribute", {ASYNCDRAW, "@h", ATTRCURFRAME});
    s.Case("jump", "asyncdrawframe", {"@h", 2});
    s.Case("cancel", "cancelasyncdraw", {"@h"});
    s.Case("gone", "asyncdrawframe", {"@h"});
    s.Case("cancelled", "readpixel", {15, 15});
    s.Case("unlocked", "modifyanimframes", {1, 1});
    s.Case("count", "getattribute", {ANIM, 1, ATTRNUMFRAMES});
    // One loop of two frames: the call after the last frame reports the end and frees
    // the draw, which unlocks the anim as well.
    s.Case("drop", "modifyanimframes", {1, -2});
    s.Keep("once", "playonce", "playanim", {1, 40, 10, Fields({{"speed", FASTSPEED}, {"async", 1}})});
    for (int k = 1; k <= 3; k++) s.Case("once" + std::to_string(k), "asyncdrawframe", {"@once"});
    s.Case("oncegone", "asyncdrawframe", {"@once"});
    s.Case("free", "freeanim", {1});
    // A playback still running at the end goes with the display (the run must end cleanly).
    s.Case("mkleft", "createanim", {2, 90, 20, 20, 2, 2});
    s.Keep("left", "playleft", "playanim", {2, 70, 10, Fields({{"speed", FASTSPEED}, {"times", 0}, {"async", 1}})});
    s.Case("leftstep", "asyncdrawframe", {"@left"});
    LayersRun r;
    r.Go(s, {});
    EXPECT_EQ(Code(r.lines["play"]), "0") << r.all;
    EXPECT_EQ(Colour(r.lines["none"]), 0u) << "nothing is shown before the first frame call";
    EXPECT_EQ(Code(r.lines["locked"]), "1314");
    EXPECT_EQ(Code(r.lines["scalelocked"]), "1314");
    for (int k = 1; k <= 7; k++) {
        EXPECT_EQ(r.lines["step" + std::to_string(k)], "0 0") << k << r.all;
        EXPECT_EQ(Colour(r.lines["px" + std::to_string(k)]), FRAMES[(k - 1) % 3]) << k;
    }
    EXPECT_EQ(r.lines["kind"], "0 2");
    // An anim draw has no frame count to jump in; with layers off a jump is refused anyway.
    EXPECT_EQ(r.lines["frames"], "0 0");
    EXPECT_EQ(r.lines["current"], "0 0");
    EXPECT_EQ(Code(r.lines["jump"]), "1078");
    EXPECT_EQ(Code(r.lines["cancel"]), "0");
    EXPECT_EQ(Code(r.lines["gone"]), "1041");
    EXPECT_EQ(Colour(r.lines["cancelled"]), FRAMES[0]) << "a cancelled draw leaves its last frame";
    EXPECT_EQ(Code(r.lines["unlocked"]), "0");
    EXPECT_EQ(r.lines["count"], "0 4");
    EXPECT_EQ(Code(r.lines["playonce"]), "0");
    EXPECT_EQ(r.lines["once1"], "0 0");
    EXPECT_EQ(r.lines["once2"], "0 0");
    EXPECT_EQ(r.lines["once3"], "0 1");
    EXPECT_EQ(Code(r.lines["oncegone"]), "1041");
    EXPECT_EQ(Code(r.lines["free"]), "0") << "the ended draw unlocked the anim";
    EXPECT_EQ(r.lines["leftstep"], "0 0");
}

// With layers on, an async playback advances the frame of its one ANIM layer, and a draw
// still running keeps the display from switching layers off.
TEST(AnimApplet, AsyncPlaybackWithLayersOnAdvancesOneLayer)
{
    const int ASYNCDRAW = 37, ATTRCOUNT = 60;
    lvAppletScript s;
    ColourAnim(s, 1, 3);
    s.Case("on", "enablelayers", {});
    s.Keep("h", "play", "playanim", {1, 10, 10, Fields({{"speed", FASTSPEED}, {"times", 0}, {"async", 1}})});
    s.Case("count", "getattribute", {LAYER, 1, ATTRLAYERS});
    s.Case("type", "getattribute", {LAYER, 1, ATTRTYPE});
    Snap(s, "start");
    for (int k = 1; k <= 4; k++) {
        s.Case("step" + std::to_string(k), "asyncdrawframe", {"@h"});
        Snap(s, "s" + std::to_string(k));
    }
    // A scaled playback: its own stage is made again for every frame.
    s.Keep("big", "playbig", "playanim", {1, 100, 10, Fields({{"speed", FASTSPEED}, {"times", 0}, {"async", 1},
                                                             {"scalex", 2}, {"scaley", 2}})});
    for (int k = 1; k <= 3; k++) {
        s.Case("bigstep" + std::to_string(k), "asyncdrawframe", {"@big"});
        Snap(s, "big" + std::to_string(k));
    }
    s.Case("bigcancel", "cancelasyncdraw", {"@big"});
    s.Case("bigrm", "removelayer", {2});
    s.Case("after", "getattribute", {LAYER, 1, ATTRLAYERS});
    s.Case("jump", "asyncdrawframe", {"@h", 1});
    s.Case("zero", "asyncdrawframe", {"@h", 0});
    s.Case("remove", "removelayer", {1});
    s.Case("off", "disablelayers", {});
    s.Case("draws", "getattribute", {ASYNCDRAW, 0, ATTRCOUNT});
    s.Case("cancel", "cancelasyncdraw", {"@h"});
    s.Case("nodraws", "getattribute", {ASYNCDRAW, 0, ATTRCOUNT});
    s.Case("offnow", "disablelayers", {});
    LayersRun r;
    r.Go(s, {"start", "s1", "s2", "s3", "s4", "big1", "big2", "big3"});
    EXPECT_EQ(Code(r.lines["play"]), "0") << r.all;
    EXPECT_EQ(r.lines["count"], "0 1");
    EXPECT_EQ(r.lines["type"], "0 4");
    EXPECT_EQ(r.At("start", 15, 15), FRAMES[0]) << "the layer shows the first frame from the start";
    for (int k = 1; k <= 4; k++) {
        EXPECT_EQ(r.lines["step" + std::to_string(k)], "0 0") << k << r.all;
        EXPECT_EQ(r.At("s" + std::to_string(k), 15, 15), FRAMES[(k - 1) % 3]) << k;
        EXPECT_EQ(r.At("s" + std::to_string(k), 35, 15), 0u) << k;
    }
    EXPECT_EQ(Code(r.lines["playbig"]), "0");
    for (int k = 1; k <= 3; k++) {
        EXPECT_EQ(r.lines["bigstep" + std::to_string(k)], "0 0") << k;
        EXPECT_EQ(r.At("big" + std::to_string(k), 135, 45), FRAMES[(k - 1) % 3]) << k;
    }
    EXPECT_EQ(Code(r.lines["bigrm"]), "0") << "a cancelled draw lets its layer go";
    EXPECT_EQ(r.lines["after"], "0 1") << "the playback moves its layer, it adds none";
    EXPECT_EQ(Code(r.lines["jump"]), "1094") << "anim draws have no frame count";
    EXPECT_EQ(r.lines["zero"], "0 0");
    EXPECT_EQ(Code(r.lines["remove"]), "1372");
    EXPECT_EQ(Code(r.lines["off"]), "1329");
    EXPECT_EQ(r.lines["draws"], "0 1");
    EXPECT_EQ(Code(r.lines["cancel"]), "0");
    EXPECT_EQ(r.lines["nodraws"], "0 0");
    EXPECT_EQ(Code(r.lines["offnow"]), "0");
}

// A layer an async playback runs on is not copied (the copy would stand still while the
// original moves on); once the layer is turned into a box the playback answers that it has
// no anim layer, and its next frame call ends it, so a finite playback still finishes.
TEST(AnimApplet, AsyncPlaybackLayerRefusesCopiesAndEndsWhenItsKindChanges)
{
    const int ASYNCDRAW = 37, ATTRCOUNT = 60, BOX = 14;
    lvAppletScript s;
    ColourAnim(s, 1, 3);
    s.Case("on", "enablelayers", {});
    s.Keep("h", "play", "playanim", {1, 10, 10, Fields({{"speed", FASTSPEED}, {"async", 1}})});
    s.Case("step", "asyncdrawframe", {"@h"});
    s.Case("copy", "copylayer", {1, 0});
    s.Case("tobox", "setlayerstyle", {1, Fields({{"type", BOX}, {"color", BLUE}})});
    s.Case("nokind", "asyncdrawframe", {"@h"});
    s.Case("ended", "asyncdrawframe", {"@h"});
    s.Case("draws", "getattribute", {ASYNCDRAW, 0, ATTRCOUNT});
    s.Case("copyafter", "copylayer", {1, 0});
    s.Case("count", "getattribute", {LAYER, 1, ATTRLAYERS});
    LayersRun r;
    r.Go(s, {});
    EXPECT_EQ(Code(r.lines["play"]), "0") << r.all;
    EXPECT_EQ(r.lines["step"], "0 0") << r.all;
    EXPECT_EQ(Code(r.lines["copy"]), "1055") << r.all;
    EXPECT_EQ(Code(r.lines["tobox"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["nokind"]), "1155") << r.all;
    EXPECT_EQ(r.lines["ended"], "0 1") << r.all;
    EXPECT_EQ(r.lines["draws"], "0 0") << r.all;
    EXPECT_EQ(Code(r.lines["copyafter"]), "0") << r.all;
    EXPECT_EQ(r.lines["count"], "0 2") << r.all;
}

TEST(AnimApplet, SelectAnimDrawsIntoOneFrame)
{
    lvAppletScript s;
    ColourAnim(s, 1, 3);
    s.Case("zero", "selectanim", {1, 0});
    s.Case("four", "selectanim", {1, 4});
    s.Case("sel", "selectanim", {1, 2});
    s.Case("fill", "setfillstyle", {1});
    s.Case("box", "box", {2, 2, 4, 4, 0x123456});
    s.Case("free", "freeanim", {1});
    s.Case("scale", "scaleanim", {1, 40, 40});
    s.Case("modify", "modifyanimframes", {1, 1});
    s.Case("end", "endselect", {});
    FramePixel(s, "drawn", 1, 2, 3, 3);
    FramePixel(s, "beside", 1, 2, 10, 10);
    FramePixel(s, "other", 1, 1, 3, 3);
    // The mask of frame 3: made on the first draw, cleared where the box goes.
    s.Case("nomaskframe", "selectmask", {1, ANIM});
    s.Case("selmask", "selectmask", {1, ANIM, 3});
    s.Case("invisible", "setmaskmode", {1});
    s.Case("cut", "box", {0, 0, 5, 5});
    s.Case("endmask", "endselect", {});
    s.Case("m3get", "getanimframe", {91, 3, 1});
    s.Case("m3", "readbrushpixel", {91, 1, 1}, 2);
    s.Case("m3in", "readbrushpixel", {91, 10, 10}, 2);
    // PlayAnim ends a selection of the anim itself.
    s.Case("sel2", "selectanim", {1, 1});
    s.Case("play", "playanim", {1, 0, 0, FASTSPEED});
    s.Case("freed", "freeanim", {1});
    s.Case("save", "saveanim", {91, Str("x.gif")});
    s.Case("mkdisk", "createanim", {2, 90, 20, 20, 2, 2});
    s.Case("savedisk", "saveanim", {2, Str("d.gif")});
    s.Case("disk", "openanim", {3, Str("d.gif")});
    s.Case("seldisk", "selectanim", {3, 1});
    LayersRun r;
    r.Go(s, {});
    EXPECT_EQ(Code(r.lines["zero"]), "1094") << r.all;
    EXPECT_EQ(Code(r.lines["four"]), "1094");
    EXPECT_EQ(Code(r.lines["sel"]), "0");
    for (const char *key : {"free", "scale", "modify"}) EXPECT_EQ(Code(r.lines[key]), "1340") << key;
    EXPECT_EQ(Colour(r.lines["drawn"]), 0x123456u);
    EXPECT_EQ(Colour(r.lines["beside"]), FRAMES[1]);
    EXPECT_EQ(Colour(r.lines["other"]), FRAMES[0]);
    EXPECT_EQ(Code(r.lines["nomaskframe"]), "1014");
    EXPECT_EQ(Code(r.lines["cut"]), "0") << r.all;
    EXPECT_EQ(r.lines["m3"].substr(r.lines["m3"].rfind(' ')), " 0") << r.lines["m3"];
    EXPECT_NE(r.lines["m3in"].substr(r.lines["m3in"].rfind(' ')), " 0") << r.lines["m3in"];
    EXPECT_EQ(Code(r.lines["play"]), "0");
    EXPECT_EQ(Code(r.lines["freed"]), "0") << "the selection ended with the playback";
    EXPECT_EQ(Code(r.lines["seldisk"]), "1338");
}

TEST(AnimApplet, PaletteFramesLendTheirPensAndBecomeBrushes)
{
    lvAppletScript s;
    ColourAnim(s, 1, 3);
    s.Case("save", "saveanim", {1, Str("a.gif")});
    s.Case("load", "loadanim", {2, Str("a.gif"), Fields({{"loadpalette", 1}})});
    s.Case("depth", "getattribute", {ANIM, 2, ATTRDEPTH, 2});
    s.Case("conv", "converttobrush", {ANIM, 2, 91, 2});
    s.Keep("pen", "pen", "readbrushpixel", {91, 0, 0});
    s.Case("before", "getpen", {"@pen", Fields({{"type", ANIM}, {"id", 2}, {"frame", 2}})});
    s.Case("extract", "extractpalette", {5, ANIM, 2, 2});
    s.Case("extracted", "getpen", {"@pen", Fields({{"type", 62}, {"id", 5}})});
    s.Case("set", "setpen", {"@pen", 0xABCDEF, Fields({{"type", ANIM}, {"id", 2}, {"frame", 2}})});
    s.Case("after", "getpen", {"@pen", Fields({{"type", ANIM}, {"id", 2}, {"frame", 2}})});
    s.Case("frame1", "getpen", {"@pen", Fields({{"type", ANIM}, {"id", 2}, {"frame", 1}})});
    s.Case("rgb", "extractpalette", {6, ANIM, 1, 1});
    s.Case("badframe", "converttobrush", {ANIM, 2, 92, 4});
    s.Case("link", "getbrushlink", {93, ANIM, 1, 3});
    s.Case("linkpx", "readbrushpixel", {93, 5, 5});
    LayersRun r;
    r.Go(s, {});
    for (const char *key : {"load", "conv", "pen", "extract", "set", "link"}) EXPECT_EQ(Code(r.lines[key]), "0") << key << r.all;
    EXPECT_EQ(r.lines["depth"], "0 8") << r.all;
    EXPECT_EQ(Colour(r.lines["before"]), FRAMES[1]) << r.all;
    EXPECT_EQ(Colour(r.lines["extracted"]), FRAMES[1]);
    EXPECT_EQ(Colour(r.lines["after"]), 0xABCDEFu);
    EXPECT_NE(Colour(r.lines["frame1"]), 0xABCDEFu) << "each frame keeps its own pens";
    EXPECT_EQ(Code(r.lines["rgb"]), "1644");
    EXPECT_EQ(Code(r.lines["badframe"]), "1094");
    EXPECT_EQ(Colour(r.lines["linkpx"]), FRAMES[2]);
}

TEST(AnimApplet, LinkedAnimsArePreloadedWholeCutOrFromDisk)
{
    LayersRun r;
    {
        lvAppletScript s;
        ColourAnim(s, 1, 5);
        s.Case("png", "savebrush", {90, Str("grid.png")});
        s.Case("gif", "saveanim", {1, Str("a.gif")});
        int exitCode = -1;
        RunAppletScript(r.dir, s, "", &exitCode);
        ASSERT_EQ(exitCode, 0);
    }
    lvAppletScript s;
    for (int id : {1, 2, 3}) s.Case("count" + std::to_string(id), "getattribute", {ANIM, id, ATTRNUMFRAMES});
    s.Case("width2", "getattribute", {ANIM, 2, ATTRWIDTH});
    s.Case("depth3", "getattribute", {ANIM, 3, ATTRDEPTH});
    for (int k = 0; k < 5; k++)
        for (int id : {1, 2, 3}) FramePixel(s, "px" + std::to_string(id) + std::to_string(k), id, k + 1, 4, 4);
    s.Case("depth3after", "getattribute", {ANIM, 3, ATTRDEPTH});
    std::string a = r.dir.File("a.gif"), grid = r.dir.File("grid.png");
    int exitCode = -1;
    std::string all;
    r.lines = RunAppletScript(r.dir, s,
                              "--anim 1:a.gif:" + a + " --anim 2,width=20,height=20,frames=5,fpr=2:grid.png:" + grid +
                                  " --anim 3,fromdisk=1:d.gif:" + a,
                              &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (int id : {1, 2, 3}) EXPECT_EQ(r.lines["count" + std::to_string(id)], "0 5") << id << all;
    EXPECT_EQ(r.lines["width2"], "0 20");
    EXPECT_EQ(r.lines["depth3"], "0 0") << "a disk anim has decoded nothing yet";
    EXPECT_NE(r.lines["depth3after"], "0 0");
    for (int k = 0; k < 5; k++)
        for (int id : {1, 2, 3})
            EXPECT_EQ(Colour(r.lines["px" + std::to_string(id) + std::to_string(k)]), FRAMES[k]) << id << " " << k;
    // Format 4.0 applets carry no grid: the picture is one whole frame.
    r.lines = RunAppletScript(r.dir, s, "--format 4.0 --anim 2,width=20,height=20,frames=5,fpr=2:grid.png:" + grid,
                              &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    EXPECT_EQ(r.lines["count2"], "0 1") << all;
    EXPECT_EQ(r.lines["width2"], "0 40");
}

TEST(AnimApplet, ScaledCopiedAndDiskAnims)
{
    lvAppletScript s;
    ColourAnim(s, 1, 3);
    s.Case("same", "scaleanim", {1, 20, 20});
    s.Case("scale", "scaleanim", {1, 40, Str("50%")});
    s.Case("sw", "getattribute", {ANIM, 1, ATTRWIDTH});
    s.Case("sh", "getattribute", {ANIM, 1, 1});
    FramePixel(s, "spx", 1, 3, 39, 9);
    s.Case("sbw", "getattribute", {BRUSH, 91, ATTRWIDTH});
    s.Case("zero", "scaleanim", {1, 0, 10});
    s.Case("gif", "saveanim", {1, Str("a.gif")});
    s.Case("open", "openanim", {2, Str("a.gif")});
    s.Case("dscale", "scaleanim", {2, 20, 20});
    FramePixel(s, "dpx", 2, 2, 19, 19);
    s.Case("dbw", "getattribute", {BRUSH, 91, ATTRWIDTH});
    s.Case("copy", "copyanim", {2, 3});
    s.Case("ccount", "getattribute", {ANIM, 3, ATTRNUMFRAMES});
    s.Case("cw", "getattribute", {ANIM, 3, ATTRWIDTH});
    FramePixel(s, "cpx", 3, 3, 1, 1);
    s.Case("free", "freeanim", {2});
    s.Case("close", "closeanim", {3});
    s.Case("again", "closeanim", {3});
    s.Case("disk", "playanimdisk", {Str("a.gif"), 0, 0, "nil", FASTSPEED});
    s.Case("nodisk", "playanimdisk", {Str("nosuch.gif")});
    // IFF ANIM files end in two frames that loop back: "skiploopframes" leaves them out.
    s.Case("iff3", "saveanim", {1, Str("three.iff"), ANMFMT_IFF});
    s.Case("mk2", "createanim", {4, 90, 20, 20, 2, 2});
    s.Case("iff2", "saveanim", {4, Str("two.iff"), ANMFMT_IFF});
    s.Case("l3", "loadanim", {5, Str("three.iff")});
    s.Case("n3", "getattribute", {ANIM, 5, ATTRNUMFRAMES});
    s.Case("skip3", "loadanim", {5, Str("three.iff"), Fields({{"skiploopframes", 1}})});
    s.Case("k3", "getattribute", {ANIM, 5, ATTRNUMFRAMES});
    s.Case("skip2", "loadanim", {6, Str("two.iff"), Fields({{"skiploopframes", 1}})});
    s.Case("skipgif", "loadanim", {6, Str("a.gif"), Fields({{"skiploopframes", 1}})});
    s.Case("kgif", "getattribute", {ANIM, 6, ATTRNUMFRAMES});
    LayersRun r;
    r.Go(s, {});
    for (const char *key : {"same", "scale", "gif", "open", "dscale", "copy", "free", "close", "disk", "iff3", "iff2", "l3", "skip3"})
        EXPECT_EQ(Code(r.lines[key]), "0") << key << r.all;
    EXPECT_EQ(r.lines["sw"], "0 40");
    EXPECT_EQ(r.lines["sh"], "0 10");
    EXPECT_EQ(Colour(r.lines["spx"]), FRAMES[2]);
    EXPECT_EQ(r.lines["sbw"], "0 40");
    EXPECT_EQ(Code(r.lines["zero"]), "1218");
    EXPECT_EQ(Colour(r.lines["dpx"]), FRAMES[1]);
    EXPECT_EQ(r.lines["dbw"], "0 20") << "a disk anim's frames are scaled when decoded";
    EXPECT_EQ(r.lines["ccount"], "0 3");
    EXPECT_EQ(r.lines["cw"], "0 20");
    EXPECT_EQ(Colour(r.lines["cpx"]), FRAMES[2]);
    EXPECT_EQ(Code(r.lines["again"]), "1176");
    EXPECT_NE(Code(r.lines["nodisk"]), "0");
    int n3 = std::stoi(r.lines["n3"].substr(2));
    EXPECT_EQ(r.lines["k3"], "0 " + std::to_string(n3 - 2));
    EXPECT_EQ(Code(r.lines["skip2"]), "1055");
    EXPECT_EQ(r.lines["kgif"], "0 3") << "only IFF ANIM files loop";
    EXPECT_EQ(r.lines["n3"], "0 3") << r.all;
}

TEST(AnimApplet, AttributesOfRgbPaletteAndMaskedAnims)
{
    lvAppletScript s;
    MaskedAnim(s);
    s.Case("save", "saveanim", {1, Str("m.gif")});
    s.Case("rgb", "loadanim", {2, Str("m.gif")});
    s.Case("pal", "loadanim", {3, Str("m.gif"), Fields({{"loadpalette", 1}, {"loadtransparency", 1}})});
    const int attributes[] = {0, 1, 5, 9, 11, 16, 17, 19, 37, 91, 103, 105};
    for (int id : {1, 2, 3})
        for (int a : attributes) s.Case("a" + std::to_string(id) + "_" + std::to_string(a), "getattribute", {ANIM, id, a, 2});
    s.Case("pens", "getattribute", {ANIM, 3, 104, 2});
    s.Case("unknown", "getattribute", {ANIM, 1, 9999});
    // Loaded with its transparency, the hole of frame 2 is see-through again.
    s.Case("rgbt", "loadanim", {4, Str("m.gif"), Fields({{"loadtransparency", 1}})});
    s.Case("t2get", "getanimframe", {91, 2, 4});
    s.Case("thole", "readbrushpixel", {91, 10, 10}, 2);
    s.Case("tsolid", "readbrushpixel", {91, 1, 1}, 2);
    s.Case("transkey", "loadanim", {5, Str("m.gif"), Fields({{"loadtransparency", 1}, {"loadpalette", 1}, {"transparentpen", 3}})});
    LayersRun r;
    r.Go(s, {});
    struct {
        int id, attribute;
        const char *value;
    } rows[] = {
        {1, 0, "20"}, {1, 1, "20"}, {1, 5, "-1"}, {1, 9, "0"}, {1, 11, "2"}, {1, 16, "1"}, {1, 17, "0"},
        {1, 37, "0"}, {1, 91, "inbuilt"}, {1, 103, "32"}, {1, 105, "-1"},
        {2, 11, "2"}, {2, 19, "GIF ANIM"}, {2, 91, "inbuilt"}, {2, 105, "-1"},
        {3, 5, "-1"}, {3, 9, "0"}, {3, 17, "0"}, {3, 19, "GIF ANIM"}, {3, 103, "8"},
    };
    for (auto &row : rows)
        EXPECT_EQ(r.lines["a" + std::to_string(row.id) + "_" + std::to_string(row.attribute)],
                  std::string("0 ") + row.value)
            << row.id << " " << row.attribute << r.all;
    // The palette anim's transparent pen is a pen of its palette.
    int pen = std::stoi(r.lines["a3_105"].substr(2));
    EXPECT_GE(pen, 0);
    EXPECT_LT(pen, 256);
    EXPECT_EQ(Code(r.lines["rgbt"]), "0");
    EXPECT_NE(r.lines["thole"], r.lines["tsolid"]) << r.lines["thole"];
    EXPECT_EQ(Colour(r.lines["tsolid"]), GREEN);
    EXPECT_EQ(Code(r.lines["transkey"]), "1055") << "a pen given with loadtransparency";
    EXPECT_EQ(Code(r.lines["pens"]), "0");
    EXPECT_EQ(Code(r.lines["unknown"]), "1080");
}

// Drawing into a layer draws into an image the layer owns: a shape layer becomes a brush
// layer of the same pixels, a brush layer gets its own copy (the brush stays as it was),
// an anim layer its own copy of the anim; the layer is shown again when the selection ends.
TEST(LayersApplet, SelectLayerDrawsIntoTheLayersOwnImage)
{
    lvAppletScript s;
    ColourAnim(s, 5, 3);
    s.Case("mk1", "createbrush", {1, 20, 20, RED});
    s.Case("off", "selectlayer", {1});
    s.Case("on", "enablelayers", {});
    s.Case("d1", "displaybrush", {1, 10, 10});
    s.Case("fill", "setfillstyle", {1});
    s.Case("box", "box", {50, 50, 20, 20, GREEN});
    s.Case("anim", "displayanimframe", {5, 100, 10, 2});
    s.Case("range", "selectlayer", {9});
    s.Case("notanim", "selectlayer", {2, 0, 1});
    s.Case("noframe", "selectlayer", {3});
    s.Case("badframe", "selectlayer", {3, 0, 4});
    // The BOX layer: a circle drawn into it shows inside the box.
    s.Case("sel", "selectlayer", {2});
    s.Case("again", "selectlayer", {2});
    s.Case("circle", "circle", {5, 5, 4, BLUE});
    s.Case("during", "getattribute", {LAYER, 2, ATTRTYPE});
    s.Case("end", "endselect", {});
    s.Case("type", "getattribute", {LAYER, 2, ATTRTYPE});
    // The brush layer: the brush itself is left alone.
    s.Case("selb", "selectlayer", {1});
    s.Case("boxb", "box", {0, 0, 5, 5, BLUE});
    s.Case("endb", "endselect", {});
    s.Case("d2", "displaybrush", {1, 150, 60});
    // Frame 2 of the anim layer, through its name; the anim keeps its frame.
    s.Case("name", "setlayername", {3, Str("a")});
    s.Case("sela", "selectlayer", {Str("a"), 0, 2});
    s.Case("boxa", "box", {0, 0, 5, 5, BLUE});
    s.Case("enda", "endselect", {});
    FramePixel(s, "animframe", 5, 2, 1, 1);
    // A selected brush refuses the layer selection.
    s.Case("selbrush", "selectbrush", {1});
    s.Case("whilebrush", "selectlayer", {1});
    s.Case("inkey", "inkeystr", {0});
    s.Case("endbrush", "endselect", {});
    Snap(s, "drawn");
    s.Case("save", "saveanim", {5, Str("d.gif")});
    s.Case("disk", "openanim", {6, Str("d.gif")});
    s.Case("dd", "displayanimframe", {6, 10, 100, 1});
    s.Case("seldisk", "selectlayer", {5, 0, 1});
    LayersRun r;
    r.Go(s, {"drawn"});
    EXPECT_EQ(Code(r.lines["off"]), "1078") << r.all;
    EXPECT_EQ(Code(r.lines["range"]), "1081");
    EXPECT_EQ(Code(r.lines["notanim"]), "1155");
    EXPECT_EQ(Code(r.lines["noframe"]), "1014");
    EXPECT_EQ(Code(r.lines["badframe"]), "1094");
    for (const char *k : {"sel", "again", "circle", "end", "selb", "boxb", "endb", "sela", "boxa", "enda"})
        EXPECT_EQ(Code(r.lines[k]), "0") << k << r.all;
    EXPECT_EQ(r.lines["during"], "0 3") << "a brush layer from the select on";
    EXPECT_EQ(r.lines["type"], "0 3");
    EXPECT_EQ(r.At("drawn", 59, 59), BLUE) << "the circle shows";
    EXPECT_EQ(r.At("drawn", 51, 51), GREEN);
    EXPECT_EQ(r.At("drawn", 68, 68), GREEN);
    EXPECT_EQ(r.At("drawn", 12, 12), BLUE);
    EXPECT_EQ(r.At("drawn", 25, 25), RED);
    EXPECT_EQ(r.At("drawn", 152, 62), RED) << "the brush itself is unchanged";
    EXPECT_EQ(r.At("drawn", 102, 12), BLUE);
    EXPECT_EQ(r.At("drawn", 112, 22), FRAMES[1]);
    EXPECT_EQ(Colour(r.lines["animframe"]), FRAMES[1]) << "the anim itself is unchanged";
    EXPECT_EQ(Code(r.lines["whilebrush"]), "1082");
    EXPECT_EQ(Code(r.lines["inkey"]), "1082") << "line input needs the display as output";
    EXPECT_EQ(Code(r.lines["dd"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["seldisk"]), "1338");
}

// A layer's mask and alpha channel: SelectMask and SelectAlphaChannel with type LAYER.
TEST(LayersApplet, MaskAndAlphaOfALayer)
{
    lvAppletScript s;
    ColourAnim(s, 5, 2);
    s.Case("mk1", "createbrush", {1, 20, 20, RED});
    s.Case("on", "enablelayers", {});
    s.Case("bg", "box", {0, 0, 200, 200, 0x000080});
    s.Case("d1", "displaybrush", {1, 10, 10});
    s.Case("anim", "displayanimframe", {5, 100, 10, 1});
    s.Case("fill", "setfillstyle", {1});
    s.Case("selm", "selectmask", {2, LAYER});
    s.Case("invisible", "setmaskmode", {1});
    s.Case("cut", "box", {0, 0, 5, 5});
    s.Case("endm", "endselect", {});
    s.Case("noframe", "selectmask", {3, LAYER});
    s.Case("selam", "selectmask", {3, LAYER, 1});
    s.Case("cuta", "box", {0, 0, 5, 5});
    s.Case("endam", "endselect", {});
    Snap(s, "masked");
    s.Case("visible", "setmaskmode", {0});
    s.Case("alpha", "setalphaintensity", {0});
    s.Case("sela", "selectalphachannel", {2, LAYER});
    s.Case("clear", "box", {10, 10, 5, 5});
    s.Case("enda", "endselect", {});
    s.Case("nolayer", "selectmask", {9, LAYER});
    Snap(s, "cut");
    LayersRun r;
    r.Go(s, {"masked", "cut"});
    for (const char *k : {"selm", "cut", "endm", "selam", "cuta", "endam", "sela", "clear", "enda"})
        EXPECT_EQ(Code(r.lines[k]), "0") << k << r.all;
    EXPECT_EQ(r.At("masked", 12, 12), 0x000080u) << "the masked corner shows the layer below";
    EXPECT_EQ(r.At("masked", 22, 12), RED);
    EXPECT_EQ(r.At("masked", 102, 12), 0x000080u);
    EXPECT_EQ(r.At("masked", 112, 12), FRAMES[0]);
    EXPECT_EQ(r.At("cut", 22, 22), 0x000080u) << "alpha 0 where the box went";
    EXPECT_EQ(r.At("cut", 12, 12), RED) << "the mask became an alpha channel";
    EXPECT_EQ(Code(r.lines["noframe"]), "1014");
    EXPECT_EQ(Code(r.lines["nolayer"]), "1081");
}

// SelectBGPic in layers mode: what is drawn becomes layers that stay off the screen until
// EndSelect shows them.
TEST(LayersApplet, SelectBGPicLayersModeDefersItsLayers)
{
    lvAppletScript s;
    s.Case("nolayers", "selectbgpic", {"nil"});
    s.Case("on", "enablelayers", {});
    s.Case("fill", "setfillstyle", {1});
    s.Case("sel", "selectbgpic", {"nil", 2});
    s.Case("box", "box", {10, 10, 20, 20, GREEN});
    s.Case("box2", "box", {40, 10, 20, 20, BLUE});
    s.Case("count", "getattribute", {LAYER, 1, ATTRLAYERS});
    Snap(s, "during");
    s.Case("end", "endselect", {});
    Snap(s, "after");
    s.Case("endagain", "endselect", {});
    s.Case("mk", "createbgpic", {7, 50, 50});
    s.Case("selother", "selectbgpic", {7});
    s.Case("boxother", "box", {0, 0, 10, 10, RED});
    s.Case("endother", "endselect", {});
    Snap(s, "other");
    LayersRun r;
    r.Go(s, {"during", "after", "other"});
    EXPECT_EQ(Code(r.lines["nolayers"]), "1078") << r.all;
    for (const char *k : {"sel", "box", "box2", "end", "selother", "boxother", "endother"})
        EXPECT_EQ(Code(r.lines[k]), "0") << k << r.all;
    EXPECT_EQ(r.lines["count"], "0 2") << r.all;
    EXPECT_EQ(r.At("during", 15, 15), 0u) << "the screen is unchanged while selected";
    EXPECT_EQ(r.At("during", 45, 15), 0u);
    EXPECT_EQ(r.At("after", 15, 15), GREEN);
    EXPECT_EQ(r.At("after", 45, 15), BLUE);
    EXPECT_EQ(Code(r.lines["endagain"]), "1055");
    EXPECT_EQ(r.At("other", 5, 5), 0u) << "another BGPic's layers stay with it";
}

// The pens of a palette layer are its own: changing them leaves the brush it was made
// from, and the other layers showing that brush, as they were.
TEST(LayersApplet, LayerPensAreTheLayersOwn)
{
    lvAppletScript s;
    s.Case("pens", "penarraytobrush", {1, List({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), 4, 4});
    s.Case("off", "setlayerpen", {1, 1, 0xABCDEF});
    s.Case("on", "enablelayers", {});
    s.Case("d1", "displaybrush", {1, 10, 10});
    s.Case("d2", "displaybrush", {1, 30, 10});
    s.Case("mk2", "createbrush", {2, 4, 4, RED});
    s.Case("d3", "displaybrush", {2, 50, 10});
    s.Keep("orig", "orig", "getbrushpen", {1, 1});
    s.Case("set", "setlayerpen", {1, 1, 0xABCDEF});
    s.Case("get", "getlayerpen", {1, 1});
    s.Case("get2", "getlayerpen", {2, 1});
    s.Case("brushpen", "getbrushpen", {1, 1});
    s.Case("range", "setlayerpen", {1, 256, 0});
    s.Case("depth9", "setlayerdepth", {1, 9});
    s.Case("trans", "setlayertransparentpen", {2, 1});
    s.Case("rgb", "setlayerpen", {3, 1, 0});
    s.Case("nolayer", "getlayerpen", {7, 1});
    s.Case("merge", "mergelayers", {1, 2});
    s.Case("merged", "setlayerdepth", {4, 4});
    s.Case("mkpal", "createpalette", {5, List({0x112233, 0x445566})});
    s.Case("pal", "setlayerpalette", {3, 5});
    Snap(s, "pens");
    LayersRun r;
    r.Go(s, {"pens"});
    EXPECT_EQ(Code(r.lines["off"]), "1078") << r.all;
    for (const char *k : {"pens", "set", "get", "get2", "brushpen", "trans"}) EXPECT_EQ(Code(r.lines[k]), "0") << k << r.all;
    EXPECT_EQ(Colour(r.lines["get"]), 0xABCDEFu);
    EXPECT_EQ(r.lines["get2"], r.lines["brushpen"]) << "the other layer keeps the brush's pens";
    EXPECT_NE(Colour(r.lines["brushpen"]), 0xABCDEFu) << "the brush is unchanged";
    EXPECT_EQ(Code(r.lines["range"]), "1646");
    EXPECT_EQ(Code(r.lines["depth9"]), "1650");
    EXPECT_EQ(Code(r.lines["rgb"]), "1644");
    EXPECT_EQ(Code(r.lines["nolayer"]), "1081");
    EXPECT_EQ(Code(r.lines["merge"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["merged"]), "1055");
    EXPECT_EQ(Code(r.lines["pal"]), "1644") << "an RGB layer has no pens to replace";
    EXPECT_EQ(r.At("pens", 11, 11), 0xABCDEFu) << "the merge shows the changed pens";
    EXPECT_EQ(r.At("pens", 31, 11), 0u) << "layer 2's transparent pen shows nothing";
}

// A BGPic part's layer bakes into a brush of its own holding the part: RenderLayer and
// SelectLayer leave the BGPic, and the other layers showing it, as they were, also once
// the script has freed it.
TEST(LayersApplet, BGPicPartLayersGetPrivateImagesOfTheirOwn)
{
    lvAppletScript s;
    // A BGPic red on its left half, green on its right.
    s.Case("mk", "createbrush", {1, 20, 20, RED});
    s.Case("fill", "setfillstyle", {1});
    s.Case("selb", "selectbrush", {1});
    s.Case("half", "box", {10, 0, 10, 20, GREEN});
    s.Case("endb", "endselect", {});
    s.Case("bg", "brushtobgpic", {1, 10});
    s.Case("on", "enablelayers", {});
    s.Case("d1", "displaybgpicpart", {10, 5, 5, 10, 10, 40, 40});
    Snap(s, "before");
    s.Case("render", "renderlayer", {1});
    s.Case("type", "getattribute", {LAYER, 1, ATTRTYPE});
    Snap(s, "rendered");
    // SelectLayer bakes an unrendered part itself.
    s.Case("d2", "displaybgpicpart", {10, 5, 5, 10, 10, 80, 40});
    s.Case("sel", "selectlayer", {2});
    s.Case("during", "getattribute", {LAYER, 2, ATTRTYPE});
    s.Case("corner", "box", {0, 0, 3, 3, BLUE});
    s.Case("end", "endselect", {});
    s.Case("d3", "displaybgpicpart", {10, 5, 5, 10, 10, 120, 40});
    // A hole cut into a part's mask is the layer's alone.
    s.Case("d4", "displaybgpicpart", {10, 5, 5, 10, 10, 160, 40});
    s.Case("selm", "selectmask", {4, LAYER});
    s.Case("invisible", "setmaskmode", {1});
    s.Case("cut", "box", {5, 5, 2, 2});
    s.Case("endm", "endselect", {});
    // Freed while shown: the detached BGPic is what the render copies.
    s.Case("free", "freebgpic", {10});
    s.Case("render3", "renderlayer", {3});
    s.Case("sel3", "selectlayer", {3});
    s.Case("corner3", "box", {9, 9, 1, 1, BLUE});
    s.Case("end3", "endselect", {});
    Snap(s, "drawn");
    LayersRun r;
    r.Go(s, {"before", "rendered", "drawn"});
    for (const char *k : {"bg", "d1", "render", "d2", "sel", "corner", "end", "d3", "d4", "selm", "cut", "endm",
                          "free", "render3", "sel3", "corner3", "end3"})
        EXPECT_EQ(Code(r.lines[k]), "0") << k << r.all;
    EXPECT_EQ(r.lines["type"], "0 13") << "RenderLayer keeps a BGPic part a part, over a private copy of its BGPic";
    EXPECT_EQ(r.lines["during"], "0 3");
    int fx = -1, fy = -1;
    EXPECT_EQ(CountDiffering(r.snaps["before"], r.snaps["rendered"], &fx, &fy), 0) << fx << "," << fy;
    // The part starts at (5, 5) of the BGPic: five red columns, then green.
    EXPECT_EQ(r.At("before", 44, 40), RED);
    EXPECT_EQ(r.At("before", 45, 49), GREEN);
    EXPECT_EQ(r.At("before", 50, 40), 0u);
    EXPECT_EQ(r.At("drawn", 80, 40), BLUE) << "drawn into the layer";
    EXPECT_EQ(r.At("drawn", 83, 40), RED);
    EXPECT_EQ(r.At("drawn", 89, 49), GREEN);
    EXPECT_EQ(r.At("drawn", 40, 40), RED) << "the other layer is unchanged";
    EXPECT_EQ(r.At("drawn", 120, 40), RED) << "the BGPic is unchanged";
    EXPECT_EQ(r.At("drawn", 129, 49), BLUE);
    EXPECT_EQ(r.At("drawn", 128, 48), GREEN);
    EXPECT_EQ(r.At("drawn", 165, 45), 0u) << "the cut shows the background";
    EXPECT_EQ(r.At("drawn", 167, 47), GREEN);
    EXPECT_EQ(r.At("drawn", 125, 45), GREEN) << "the BGPic keeps its mask";
}

// The pens of a palette BGPic part's layer are the layer's own; its part starts where the
// script said.
TEST(LayersApplet, PaletteBGPicPartLayersChangeAlone)
{
    lvAppletScript s;
    // Pen 1 on the left half, pen 2 on the right.
    s.Case("pens", "penarraytobrush", {1, List({1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}), 4, 4});
    s.Case("red", "setbrushpen", {1, 1, RED});
    s.Case("green", "setbrushpen", {1, 2, GREEN});
    s.Case("bg", "brushtobgpic", {1, 10});
    s.Case("on", "enablelayers", {});
    s.Case("d1", "displaybgpicpart", {10, 2, 0, 2, 2, 10, 10});
    s.Case("d2", "displaybgpicpart", {10, 0, 0, 4, 4, 30, 10});
    Snap(s, "before");
    s.Case("set", "setlayerpen", {1, 2, 0xABCDEF});
    s.Case("get1", "getlayerpen", {1, 2});
    s.Case("get2", "getlayerpen", {2, 2});
    s.Case("depth9", "setlayerdepth", {2, 9});
    s.Case("d3", "displaybgpicpart", {10, 0, 0, 4, 4, 50, 10});
    s.Case("trans", "setlayertransparentpen", {2, 1});
    Snap(s, "after");
    LayersRun r;
    r.Go(s, {"before", "after"});
    for (const char *k : {"pens", "red", "green", "bg", "d1", "d2", "set", "get1", "get2", "d3", "trans"})
        EXPECT_EQ(Code(r.lines[k]), "0") << k << r.all;
    unsigned pen1 = RED, pen2 = GREEN;
    EXPECT_EQ(r.At("before", 30, 10), pen1) << r.all;
    EXPECT_EQ(r.At("before", 32, 10), pen2);
    EXPECT_EQ(r.At("before", 10, 10), pen2) << "the part starts at column 2";
    EXPECT_EQ(Colour(r.lines["get1"]), 0xABCDEFu);
    EXPECT_EQ(Colour(r.lines["get2"]), pen2) << "the other layer keeps the BGPic's pens";
    EXPECT_EQ(Code(r.lines["depth9"]), "1650");
    EXPECT_EQ(r.At("after", 10, 10), 0xABCDEFu);
    EXPECT_EQ(r.At("after", 11, 11), 0xABCDEFu);
    EXPECT_EQ(r.At("after", 32, 10), pen2);
    EXPECT_EQ(r.At("after", 30, 10), 0u) << "layer 2's transparent pen shows nothing";
    EXPECT_EQ(r.At("after", 50, 10), pen1) << "the BGPic is unchanged";
    EXPECT_EQ(r.At("after", 53, 13), pen2);
}

// Brushes from layers: what the layer shows, with its mask; layers must be on.
TEST(LayersApplet, ConvertToBrushTakesWhatALayerShows)
{
    lvAppletScript s;
    MaskedAnim(s);
    s.Case("off", "converttobrush", {LAYER, 1, 5});
    s.Case("on", "enablelayers", {});
    s.Case("d1", "displaybrush", {90, 100, 100});
    s.Case("box", "box", {10, 10, 8, 8, BLUE});
    s.Case("name", "setlayername", {2, Str("box")});
    s.Case("conv", "converttobrush", {LAYER, 1, 5});
    s.Case("hole", "readbrushpixel", {5, 27, 7}, 2);
    s.Case("solid", "readbrushpixel", {5, 2, 2}, 2);
    s.Case("trans", "getattribute", {BRUSH, 5, 5});
    s.Case("byname", "converttobrush", {LAYER, Str("box"), 6});
    s.Case("boxpx", "readbrushpixel", {6, 3, 3});
    s.Case("width", "getattribute", {BRUSH, 6, ATTRWIDTH});
    s.Case("link", "getbrushlink", {7, LAYER, 2});
    s.Case("linkpx", "readbrushpixel", {7, 1, 1});
    s.Case("range", "converttobrush", {LAYER, 9, 8});
    // Collisions of layers: overlapping, apart, and through the mask's hole.
    s.Case("apart", "collision", {LAYER, 1, 2});
    s.Case("d3", "displaybrush", {90, 130, 110});
    s.Case("touch", "collision", {LAYER, 1, 3});
    s.Case("inhole", "collision", {47, 1, 127, 107, 3, 3});
    s.Case("onred", "collision", {47, 1, 102, 102, 3, 3});
    s.Case("outside", "collision", {47, Str("box"), 100, 100, 3, 3});
    s.Case("nolayer", "collision", {LAYER, 1, 9});
    LayersRun r;
    r.Go(s, {});
    EXPECT_EQ(Code(r.lines["off"]), "1078") << r.all;
    for (const char *k : {"conv", "byname", "link"}) EXPECT_EQ(Code(r.lines[k]), "0") << k << r.all;
    EXPECT_EQ(r.lines["hole"].substr(r.lines["hole"].rfind(' ')), " 0") << r.lines["hole"];
    EXPECT_NE(r.lines["solid"].substr(r.lines["solid"].rfind(' ')), " 0") << r.lines["solid"];
    EXPECT_EQ(Colour(r.lines["trans"]), 0x123456u) << r.all;
    EXPECT_EQ(Colour(r.lines["boxpx"]), BLUE);
    EXPECT_EQ(r.lines["width"], "0 8");
    EXPECT_EQ(Colour(r.lines["linkpx"]), BLUE);
    EXPECT_EQ(Code(r.lines["range"]), "1081");
    EXPECT_EQ(r.lines["apart"], "0 0") << r.all;
    EXPECT_EQ(r.lines["touch"], "0 1") << r.all;
    EXPECT_EQ(r.lines["inhole"], "0 0");
    EXPECT_EQ(r.lines["onred"], "0 1");
    EXPECT_EQ(r.lines["outside"], "0 0");
    EXPECT_EQ(Code(r.lines["nolayer"]), "1081");
}

// The resource monitor keeps its text as the one layer of its display. Its two layer
// lines count the current display's layers and all layers but the monitor's own: with
// none of the script's, both read the same, and one layer more changes only those two.
TEST(LayersApplet, ResourceMonitorTextIsALayerLeftOutOfItsCounts)
{
    const int DISPLAYS = 21;
    // The monitor counts the layers of whichever display is current when it shows again,
    // and reading its text needs its own display current: a showing that fell there counts
    // none on screen. Such a run says nothing about the lines; it is run again.
    for (int attempt = 1;; attempt++) {
        lvAppletScript s;
        s.Case("on", "enablelayers", {});
        auto monitor = [&](const std::string &tag) {
            s.Case("open" + tag, "openresourcemonitor", {});
            s.Keep("ids", "ids" + tag, "getobjects", {DISPLAYS});
            s.Line("getglobal r20 \"ids\"\ngettable r21 r20 1\nsetglobal r21 \"mon\"");
            if (tag == "A") {
                s.Case("sel" + tag, "selectdisplay", {"@mon"});
                Snap(s, "mon" + tag);
            } else {
                // The monitor shows the counts again half a second after the last time, with
                // its own layer there by then: a second box makes that showing differ from the
                // first. The snapshot counts when the text read before and after it is one.
                s.Case("selshown", "selectdisplay", {"@mon"});
                s.Keep("shown", "shown", "getlayerstyle", {1});
                s.Case("backshown", "selectdisplay", {1});
                s.Case("box2", "box", {20, 0, 10, 10, GREEN});
                // Kept in registers below every call's base, which a command may use as scratch.
                s.Line("loadk r9 0\nmonwait:\ngetglobal r10 \"wait\"\nloadk r11 1\ncall r10 2 1");
                s.Line("getglobal r10 \"selectdisplay\"\ngetglobal r11 \"mon\"\ncall r10 2 1");
                s.Line("getglobal r10 \"getlayerstyle\"\nloadk r11 1\ncall r10 2 2\ngettable r6 r10 \"text\"");
                s.Line("getglobal r10 \"savesnapshot\"\nloadk r11 \"monB.bmp\"\nloadk r12 1\nloadk r13 0\ncall r10 4 1");
                s.Line("getglobal r10 \"getlayerstyle\"\nloadk r11 1\ncall r10 2 2\ngettable r8 r10 \"text\"");
                s.Line("getglobal r7 \"shown\"\ngettable r7 r7 \"text\"");
                s.Line("getglobal r10 \"selectdisplay\"\nloadk r11 1\ncall r10 2 1");
                s.Line("eq 0 r6 r7\njmp monchanged\njmp monagain\nmonchanged:\neq 0 r6 r8\njmp monagain\njmp mondone");
                s.Line("monagain:\nadd r9 r9 1\nlt 1 r9 500\njmp monwait\nmondone:");
                s.Line("getglobal r0 \"debugprint\"\nloadk r1 \"polls\"\nmove r2 r9\ncall r0 3 1");
                s.Line("getglobal r2 \"replacestr\"\nmove r3 r6\nloadk r4 \"\\n\"\nloadk r5 \"|\"\ncall r2 4 2");
                s.Line("getglobal r0 \"debugprint\"\nloadk r1 \"snaptext\"\ncall r0 3 1");
                s.Case("sel" + tag, "selectdisplay", {"@mon"});
            }
            s.Case("type" + tag, "getattribute", {LAYER, 1, ATTRTYPE});
            s.Case("second" + tag, "getattribute", {LAYER, 2, ATTRTYPE});
            s.Case("back" + tag, "selectdisplay", {1});
            s.Case("main" + tag, "getattribute", {LAYER, 1, ATTRTYPE});
            s.Case("close" + tag, "closeresourcemonitor", {});
        };
        monitor("A");
        s.Case("box", "box", {0, 0, 10, 10, RED});
        monitor("B");
        LayersRun r;
        r.Go(s, {"monA", "monB"});
        // "Layers (on screen):   2|Layers (total):      2|": the count after a line's name.
        auto count = [&](const std::string &name) {
            const std::string &t = r.lines["snaptext"];
            size_t at = t.find(name + ":");
            if (at == std::string::npos) return -1;
            at += name.size() + 1;
            while (at < t.size() && t[at] == ' ') at++;
            return std::atoi(t.c_str() + at);
        };
        if (count("Layers (on screen)") == 0 && count("Layers (total)") == 2 && attempt < 4) continue;
        EXPECT_EQ(count("Layers (on screen)"), 2) << r.all;
        EXPECT_EQ(count("Layers (total)"), 2) << r.all;
        for (const char *t : {"A", "B"}) {
            EXPECT_EQ(r.lines[std::string("type") + t], "0 9") << "a TEXTOUT layer" << r.all;
            EXPECT_EQ(Code(r.lines[std::string("second") + t]), "1081") << "one layer only";
        }
        EXPECT_EQ(Code(r.lines["mainA"]), "1081") << "the script's display has none of it";
        EXPECT_EQ(r.lines["mainB"], "0 14");
        EXPECT_EQ(Code(r.lines["shown"]), "0") << r.all;
        EXPECT_LT(std::stoi(r.lines["polls"]), 500) << "the monitor showed the second box";
        const Snapshot &a = r.snaps["monA"], &b = r.snaps["monB"];
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        ASSERT_EQ(a.height % 8, 0);
        // The bands of 8 rows (one line each) that the extra layer changed, and the columns.
        std::vector<int> changed;
        int x1 = a.width, x2 = -1;
        for (int band = 0; band < a.height / 8; band++) {
            bool differs = false;
            for (int y = band * 8; y < band * 8 + 8; y++)
                for (int x = 0; x < a.width; x++)
                    if (a.Pixel(x, y) != b.Pixel(x, y)) differs = true, x1 = std::min(x1, x), x2 = std::max(x2, x);
            if (differs) changed.push_back(band);
        }
        ASSERT_EQ(changed.size(), 2u) << "only the two layer lines";
        EXPECT_EQ(changed[1], changed[0] + 1);
        // Counts stand in one column: both lines show the same number in each snapshot.
        for (const Snapshot *p : {&a, &b})
            for (int y = 0; y < 8; y++)
                for (int x = x1; x <= x2; x++)
                    EXPECT_EQ(p->Pixel(x, changed[0] * 8 + y), p->Pixel(x, changed[1] * 8 + y)) << x << "," << y;
        break;
    }
}

// "insertpos" places a new layer among the others, by position or by a layer's name.
TEST(LayersApplet, InsertPosPlacesTheNewLayer)
{
    lvAppletScript s;
    s.Case("mk1", "createbrush", {1, 4, 4, RED});
    s.Case("mk2", "createbrush", {2, 4, 4, GREEN});
    s.Case("mk3", "createbrush", {3, 4, 4, BLUE});
    s.Case("on", "enablelayers", {});
    s.Case("d1", "displaybrush", {1, 0, 0});
    s.Case("d2", "displaybrush", {2, 10, 0});
    s.Case("name", "setlayername", {2, Str("top")});
    s.Case("d3", "displaybrush", {3, 20, 0, Fields({{"insertpos", 2}})});
    s.Case("d4", "displaybrush", {1, 30, 0, Fields({{"insertpos", Str("top")}})});
    for (int n = 1; n <= 4; n++) s.Case("x" + std::to_string(n), "getattribute", {LAYER, n, ATTRXPOS});
    LayersRun r;
    r.Go(s, {});
    for (const char *k : {"d3", "d4"}) EXPECT_EQ(Code(r.lines[k]), "0") << k << r.all;
    // Bottom to top: brush 1, brush 3 (at 2), brush 1 again (at the named layer's place), brush 2.
    EXPECT_EQ(r.lines["x1"], "0 0");
    EXPECT_EQ(r.lines["x2"], "0 20");
    EXPECT_EQ(r.lines["x3"], "0 30");
    EXPECT_EQ(r.lines["x4"], "0 10");
}

// Every command that makes a layer takes the style tags of its option table: a table of
// the layer-making commands, each given the same tags, against what the layer then answers
// for each tag. TextOut's layer took none of them: its name found nothing, and hidden,
// group, insertpos, transparency, shadow, border and filters were lost as well.
TEST(LayersApplet, EveryLayerMakingCommandTakesTheStyleTags)
{
    const int ATTRZPOS = 74;
    struct Maker {
        const char *key, *command;
        std::vector<lvAppletArg> args;  // the tags table goes after these
    } makers[] = {
        {"brush", "displaybrush", {1, 10, 10}},
        {"brushpart", "displaybrushpart", {1, 0, 0, 10, 10, 5, 5}},
        {"box", "box", {10, 10, 20, 10, GREEN}},
        {"circle", "circle", {10, 10, 8, GREEN}},
        {"ellipse", "ellipse", {10, 10, 8, 4, GREEN}},
        {"arc", "arc", {10, 10, 8, 6, 0, 180, GREEN}},
        {"polygon", "polygon", {10, 10, List({0, 0, 20, 0, 10, 15}), 3, GREEN}},
        {"line", "line", {10, 10, 40, 20, GREEN}},
        {"textout", "textout", {10, 10, Str("hello")}},
        {"textobject", "displaytextobject", {1, 10, 10}},
        {"bgpicpart", "displaybgpicpart", {2, 0, 0, 10, 10, 10, 10}},
        {"animframe", "displayanimframe", {1, 10, 10, 1}},
        {"path", "drawpath", {1, 10, 10, GREEN}},
    };
    lvAppletScript s;
    s.Case("mkbrush", "createbrush", {1, 20, 20, RED});
    s.Case("mktext", "createtextobject", {1, Str("object")});
    s.Case("mkbgpic", "createbgpic", {2, 20, 20, BLUE});
    s.Case("mkanim", "createanim", {1, 1, 10, 10, 2, 2});
    s.Case("mkpath", "startpath", {1});
    s.Case("pathbox", "addboxtopath", {1, 0, 0, 20, 12});
    s.Case("on", "enablelayers", {});
    // Two layers below, so that "insertpos" has somewhere to put the new one.
    s.Case("base1", "box", {0, 0, 4, 4, RED});
    s.Case("base2", "box", {8, 0, 4, 4, RED});
    for (const Maker &m : makers) {
        const std::string name = std::string("n_") + m.key, group = std::string("g_") + m.key;
        std::vector<lvAppletArg> args = m.args;
        args.push_back(Fields({{"name", Str(name)},
                               {"hidden", 1},
                               {"group", Str(group)},
                               {"insertpos", 2},
                               {"transparency", 100},
                               {"shadow", 1},
                               {"border", 1},
                               {"filters", List({Fields({{"name", Str("invert")}})})}}));
        s.Case(std::string("make_") + m.key, m.command, args);
        s.Case(std::string("name_") + m.key, "getattribute", {LAYER, Str(name), ATTRXPOS});
        s.Case(std::string("hidden_") + m.key, "getattribute", {LAYER, Str(name), ATTRVISIBLE});
        s.Case(std::string("group_") + m.key, "layergroupexists", {Str(group)});
        s.Case(std::string("insertpos_") + m.key, "getattribute", {LAYER, Str(name), ATTRZPOS});
        // The style as GetLayerStyle gives it, one line per key.
        // A layer not found by its name answers no table, and prints none of them.
        const std::string skip = std::string("nostyle_") + m.key, nofilter = std::string("nofilter_") + m.key;
        s.Line("getglobal r10 \"getlayerstyle\"\nloadk r11 " + Str(name) + "\ncall r10 2 2\nmove r50 r10");
        s.Line("test r51 r50 0\njmp " + skip);
        for (const char *key : {"transparency", "shadow", "border"})
            s.Line(std::string("getglobal r0 \"debugprint\"\nloadk r1 \"") + key + "_" + m.key +
                   "\"\ngettable r2 r50 \"" + key + "\"\ncall r0 3 1");
        s.Line("gettable r52 r50 \"filters\"\ngetglobal r54 \"rawget\"\nmove r55 r52\nloadk r56 0\n"
               "call r54 3 2\nmove r52 r54\ntest r51 r52 0\njmp " + nofilter);
        s.Line(std::string("getglobal r0 \"debugprint\"\nloadk r1 \"filters_") + m.key +
               "\"\ngettable r2 r52 \"name\"\ncall r0 3 1");
        s.Line(skip + ":\n" + nofilter + ":");
        s.Case(std::string("remove_") + m.key, "removelayer", {Str(name)});
    }
    LayersRun r;
    r.Go(s, {});
    for (const char *k : {"mkbrush", "mktext", "mkbgpic", "mkanim", "mkpath", "pathbox", "base1", "base2"})
        ASSERT_EQ(Code(r.lines[k]), "0") << k << r.all;
    for (const Maker &m : makers) {
        SCOPED_TRACE(m.key);
        const std::string k = m.key;
        ASSERT_EQ(Code(r.lines["make_" + k]), "0") << r.all;
        EXPECT_EQ(Code(r.lines["name_" + k]), "0") << "name";
        EXPECT_EQ(r.lines["hidden_" + k], "0 0") << "hidden";
        EXPECT_EQ(r.lines["group_" + k], "0 true") << "group";
        EXPECT_EQ(r.lines["insertpos_" + k], "0 2") << "insertpos";
        EXPECT_EQ(r.lines["transparency_" + k], "100") << "transparency";
        EXPECT_EQ(r.lines["shadow_" + k], "1") << "shadow";
        EXPECT_EQ(r.lines["border_" + k], "1") << "border";
        EXPECT_EQ(r.lines["filters_" + k], "invert") << "filters";
        EXPECT_EQ(Code(r.lines["remove_" + k]), "0");
    }
}

TEST(AnimApplet, EveryCommandIsReachableByName)
{
    const char *names[] = {"LoadAnim", "OpenAnim", "CreateAnim", "CopyAnim", "FreeAnim", "CloseAnim", "ScaleAnim",
                           "LoadAnimFrame", "GetAnimFrame", "IsAnim", "DisplayAnimFrame", "ModifyAnimFrames",
                           "SetAnimFrameDelay", "SaveAnim", "BeginAnimStream", "WriteAnimFrame", "FinishAnimStream",
                           "PlayAnim", "PlayAnimDisk"};
    ExpectCommandsRegistered(names);
}

// ---- Anim layers -------------------------------------------------------------------------------

// An anim layer changed by one table shows what a layer drawn fresh with those settings
// shows (turned ones too), and GetLayerStyle reads "frame", "id" and "type" back.
TEST(AnimApplet, StyleTablesOnAnimLayersMatchFreshLayers)
{
    struct Row {
        const char *name;
        int start;                            // the frame the layer shows first (1-based)
        lvAppletArg table;
        std::vector<lvAppletArg> fresh;       // displayanimframe
        const char *values;                   // "frame", "id", "type"
        bool next = false;                    // a NextFrame after the table
    } rows[] = {
        {"frame", 1, Fields({{"frame", 3}}), {1, 10, 10, 3}, "0 3 1 4"},
        {"next", 1, Fields({{"frame", 0}}), {1, 10, 10, 2}, "0 2 1 4"},
        // After the last frame comes the first.
        {"wrap", 3, Fields({{"frame", 0}}), {1, 10, 10, 1}, "0 1 1 4"},
        {"last", 1, Fields({{"frame", -1}}), {1, 10, 10, 3}, "0 3 1 4"},
        {"other", 2, Fields({{"id", 2}}), {2, 10, 10, 1}, "0 1 2 4"},
        {"otherframe", 1, Fields({{"id", 2}, {"frame", 2}, {"x", 30}}), {2, 30, 10, 2}, "0 2 2 4"},
        // DisplayAnimFrame places the anchor point, like the style's x, y.
        {"turned", 2, Fields({{"rotate", 90}, {"anchorx", 0.5}, {"anchory", 0.5}, {"x", 40}, {"y", 40}}),
         {1, 40, 40, 2, Fields({{"rotate", 90}, {"anchorx", 0.5}, {"anchory", 0.5}})}, "0 2 1 4"},
        // A turned layer turns every frame it shows next.
        {"turnednext", 1, Fields({{"scalex", 2}, {"frame", 2}}), {1, 10, 10, 3, Fields({{"scalex", 2}})}, "0 3 1 4",
         true},
        {"brushtoanim", 0, Fields({{"type", 4}, {"id", 2}, {"frame", 3}}), {2, 10, 10, 3}, "0 3 2 4"},
    };
    for (const Row &row : rows) {
        lvAppletScript changed, fresh;
        for (lvAppletScript *s : {&changed, &fresh}) {
            GridBrush(*s);
            s->Case("mk1", "createanim", {1, 90, 20, 20, 3, 2});
            // Anim 2: the last three cells of the grid.
            s->Case("mk2", "createanim", {2, 90, 20, 20, 3, 2, 0, 20});
            s->Case("on", "enablelayers", {});
        }
        if (row.start) changed.Case("show", "displayanimframe", {1, 10, 10, row.start});
        else changed.Case("show", "displaybrush", {90, 10, 10});
        changed.Case("style", "setlayerstyle", {1, row.table});
        if (row.next) changed.Case("nextframe", "nextframe", {1});
        StyleKeys(changed, "get", 1, {"frame", "id", "type"});
        fresh.Case("fresh", "displayanimframe", row.fresh);
        std::string all = ExpectSameAsFresh(row.name, changed, fresh, row.values);
        EXPECT_NE(all.find("\nfresh 0"), std::string::npos) << row.name << all;
    }
}

// The position a brush or an anim frame is drawn at is its anchor point, with layers
// and without: anchors of one half centre a 20 x 10 picture on (100, 100).
TEST(AnimApplet, BrushesAndAnimFramesCentreOnTheirAnchorPoint)
{
    for (bool layers : {false, true}) {
        lvAppletScript s;
        s.Case("mk", "createbrush", {1, 20, 10, RED});
        s.Case("mkanim", "createanim", {2, 1, 20, 10, 1, 1});
        if (layers) s.Case("on", "enablelayers", {});
        s.Case("brush", "displaybrush", {1, 100, 100, Fields({{"anchorx", 0.5}, {"anchory", 0.5}})});
        s.Case("frame", "displayanimframe", {2, 100, 150, 1, Fields({{"anchorx", 0.5}, {"anchory", 0.5}})});
        // Special coordinates resolve to the anchor point as well: centred on the display.
        s.Case("centre", "displaybrush", {1, -100000, -100000, Fields({{"anchorx", 0.5}, {"anchory", 0.5}})});
        Snap(s, "snap");
        LayersRun r;
        r.Go(s, {"snap"});
        for (const char *k : {"brush", "frame"}) EXPECT_EQ(Code(r.lines[k]), "0") << k << r.all;
        // Inside: 90..109 x 95..104 (and 145..154 for the frame); outside just beyond.
        for (int y0 : {100, 150}) {
            const char *what = y0 == 100 ? "brush" : "frame";
            EXPECT_EQ(r.At("snap", 90, y0 - 5), RED) << what << " layers " << layers;
            EXPECT_EQ(r.At("snap", 109, y0 + 4), RED) << what << " layers " << layers;
            EXPECT_EQ(r.At("snap", 89, y0), 0u) << what << " layers " << layers;
            EXPECT_EQ(r.At("snap", 110, y0), 0u) << what << " layers " << layers;
            EXPECT_EQ(r.At("snap", 100, y0 - 6), 0u) << what << " layers " << layers;
            EXPECT_EQ(r.At("snap", 100, y0 + 5), 0u) << what << " layers " << layers;
        }
        // The centred brush covers the display's middle row from w/2 - 10 to w/2 + 9.
        const Snapshot &snap = r.snaps["snap"];
        int cx = snap.width / 2, cy = snap.height / 2;
        EXPECT_EQ(r.At("snap", cx - 10, cy), RED) << "layers " << layers;
        EXPECT_EQ(r.At("snap", cx + 9, cy), RED) << "layers " << layers;
        EXPECT_EQ(r.At("snap", cx - 11, cy), 0u) << "layers " << layers;
        EXPECT_EQ(r.At("snap", cx + 10, cy), 0u) << "layers " << layers;
    }
}

// Frame numbers outside the anim, NextFrame's kinds, and the frame and count attributes.
TEST(AnimApplet, AnimLayerFramesAndTheirErrors)
{
    lvAppletScript s;
    ColourAnim(s, 1, 3);
    s.Case("mk2", "createbrush", {2, 10, 10, RED});
    s.Case("on", "enablelayers", {});
    s.Case("show", "displayanimframe", {1, 10, 10, 2});
    s.Case("brush", "displaybrush", {2, 50, 10});
    s.Case("toofar", "setlayerstyle", {1, Fields({{"frame", 4}, {"x", 60}})});
    s.Case("minus2", "setlayerstyle", {1, Fields({{"frame", -2}})});
    s.Case("noanim", "setlayerstyle", {1, Fields({{"id", 9}})});
    s.Case("cur", "getattribute", {LAYER, 1, 12});
    s.Case("x", "getattribute", {LAYER, 1, ATTRXPOS});
    s.Case("next", "nextframe", {1, 20});
    s.Case("cur2", "getattribute", {LAYER, 1, 12});
    s.Case("x2", "getattribute", {LAYER, 1, ATTRXPOS});
    s.Case("count", "getattribute", {LAYER, 1, ATTRNUMFRAMES});
    s.Case("nextbad", "nextframe", {1, 100000, 100000, 5});
    s.Case("nextbrush", "nextframe", {2});
    s.Case("bcount", "getattribute", {LAYER, 2, ATTRNUMFRAMES});
    // RenderLayer gives the layer an anim of its own: the script's anim changes alone.
    s.Case("bake", "renderlayer", {1});
    s.Case("btype", "getattribute", {LAYER, 1, ATTRTYPE});
    s.Case("shrink", "modifyanimframes", {1, -2});
    s.Case("mine", "getattribute", {LAYER, 1, ATTRNUMFRAMES});
    s.Case("theirs", "getattribute", {ANIM, 1, ATTRNUMFRAMES});
    Snap(s, "baked");
    LayersRun r;
    r.Go(s, {"baked"});
    EXPECT_EQ(r.At("baked", 25, 15), FRAMES[2]) << r.all;
    struct {
        const char *key, *line;
    } cases[] = {
        {"toofar", "1094"}, {"minus2", "1094"}, {"noanim", "1176"}, {"cur", "0 2"},   {"x", "0 10"},
        {"next", "0"},      {"cur2", "0 3"},    {"x2", "0 20"},     {"count", "0 3"}, {"nextbad", "1094"},
        {"nextbrush", "1155"}, {"bcount", "1515"}, {"bake", "0"}, {"btype", "0 4"}, {"shrink", "0"},
        {"mine", "0 3"},        {"theirs", "0 1"},
    };
    for (auto &c : cases) {
        if (std::string(c.line).find(' ') == std::string::npos)
            EXPECT_EQ(Code(r.lines[c.key]), c.line) << c.key << ": " << r.all;
        else
            EXPECT_EQ(r.lines[c.key], c.line) << c.key << ": " << r.all;
    }
}

// A NEXTFRAME entry adds the anim's frame as a layer, then moves that layer on a frame;
// a frame outside the anim adds nothing.
TEST(AnimApplet, MoveListsShowAndAdvanceAnimFrames)
{
    const int NEXTFRAME = 29, NEXTFRAME2 = 34;
    lvAppletScript s;
    ColourAnim(s, 1, 3);
    s.Case("on", "enablelayers", {});
    s.Case("add", "addmove", {7, NEXTFRAME, 1, 10, 10, 0});
    s.Case("run1", "domove", {7});
    s.Case("cur1", "getattribute", {LAYER, 1, 12});
    Snap(s, "first");
    s.Case("run2", "domove", {7});
    s.Case("cur2", "getattribute", {LAYER, 1, 12});
    s.Case("count", "getattribute", {LAYER, 1, ATTRLAYERS});
    s.Case("last", "addmove", {8, NEXTFRAME2, 1, 40, 10, -1});
    s.Case("run3", "domove", {8});
    s.Case("cur3", "getattribute", {LAYER, 1, 12});
    Snap(s, "moved");
    s.Case("bad", "addmove", {9, NEXTFRAME, 2, 0, 0, 7});
    s.Case("anim2", "createanim", {2, 90, 20, 20, 2, 2});
    s.Case("run4", "domove", {9});
    s.Case("count2", "getattribute", {LAYER, 1, ATTRLAYERS});
    LayersRun r;
    r.Go(s, {"first", "moved"});
    EXPECT_EQ(Code(r.lines["run1"]), "0") << r.all;
    EXPECT_EQ(r.lines["cur1"], "0 2");
    EXPECT_EQ(r.At("first", 15, 15), FRAMES[1]);
    EXPECT_EQ(r.lines["cur2"], "0 3");
    EXPECT_EQ(r.lines["count"], "0 1");
    EXPECT_EQ(r.lines["cur3"], "0 3");
    EXPECT_EQ(r.At("moved", 45, 15), FRAMES[2]);
    EXPECT_EQ(r.At("moved", 15, 15), 0u);
    EXPECT_EQ(Code(r.lines["run4"]), "1094");
    EXPECT_EQ(r.lines["count2"], "0 1") << r.all;
}

// CreateLayer with frames makes an anim layer of its own; ModifyLayerFrames changes that
// layer's anim only, and keeps the frame it shows.
TEST(AnimApplet, CreatedAnimLayersAndTheirFrames)
{
    lvAppletScript s;
    ColourAnim(s, 1, 3);
    s.Case("on", "enablelayers", {});
    s.Case("made", "createlayer", {10, 10, 20, 20, Fields({{"frames", 3}, {"mask", 1}, {"color", RED}})});
    s.Case("type", "getattribute", {LAYER, 1, ATTRTYPE});
    s.Case("frames", "getattribute", {LAYER, 1, ATTRNUMFRAMES});
    s.Case("clear", "createlayer", {40, 10, 20, 20, Fields({{"frames", 2}, {"alphachannel", 1}, {"clear", 1}})});
    s.Case("both", "createlayer", {0, 0, 5, 5, Fields({{"frames", 2}, {"mask", 1}, {"alphachannel", 1}})});
    s.Case("n3", "nextframe", {1, 100000, 100000, 3});
    Snap(s, "created");
    // Two layers share anim 1; the second shows its frame 2.
    s.Case("a1", "displayanimframe", {1, 70, 10, 1});
    s.Case("a2", "displayanimframe", {1, 100, 10, 2});
    s.Case("drop", "modifylayerframes", {4, -1, 1});
    s.Case("cur", "getattribute", {LAYER, 4, 12});
    s.Case("mine", "getattribute", {LAYER, 4, ATTRNUMFRAMES});
    s.Case("theirs", "getattribute", {LAYER, 3, ATTRNUMFRAMES});
    s.Case("script", "getattribute", {ANIM, 1, ATTRNUMFRAMES});
    Snap(s, "dropped");
    // Removing the frame the layer shows shows the first one left.
    s.Case("dropshown", "modifylayerframes", {4, -1, 1});
    s.Case("cur2", "getattribute", {LAYER, 4, 12});
    Snap(s, "shown");
    s.Case("add", "modifylayerframes", {4, 2, 1});
    s.Case("cur3", "getattribute", {LAYER, 4, 12});
    s.Case("mine3", "getattribute", {LAYER, 4, ATTRNUMFRAMES});
    s.Case("brush", "displaybrush", {90, 0, 40});
    s.Case("notanim", "modifylayerframes", {5, 1});
    s.Case("nolayer", "modifylayerframes", {9, 1});
    s.Case("rm", "removelayers", {});
    s.Case("still", "getattribute", {ANIM, 1, ATTRNUMFRAMES});
    LayersRun r;
    r.Go(s, {"created", "dropped", "shown"});
    EXPECT_EQ(Code(r.lines["made"]), "0") << r.all;
    EXPECT_EQ(r.lines["type"], "0 4");
    EXPECT_EQ(r.lines["frames"], "0 3");
    EXPECT_EQ(Code(r.lines["clear"]), "0");
    EXPECT_EQ(Code(r.lines["both"]), "1055");
    // Every frame is opaque red; the clear frames show nothing.
    EXPECT_EQ(r.At("created", 10, 10), RED);
    EXPECT_EQ(r.At("created", 29, 29), RED);
    EXPECT_EQ(r.At("created", 45, 15), 0u);
    EXPECT_EQ(Code(r.lines["drop"]), "0") << r.all;
    EXPECT_EQ(r.lines["cur"], "0 1") << "frame 2 moved to the front and is still shown";
    EXPECT_EQ(r.lines["mine"], "0 2");
    EXPECT_EQ(r.lines["theirs"], "0 3") << "the other layer keeps the old frames";
    EXPECT_EQ(r.lines["script"], "0 3");
    EXPECT_EQ(r.At("dropped", 105, 15), FRAMES[1]);
    EXPECT_EQ(r.At("dropped", 75, 15), FRAMES[0]);
    EXPECT_EQ(r.lines["cur2"], "0 1");
    EXPECT_EQ(r.At("shown", 105, 15), FRAMES[2]);
    EXPECT_EQ(r.lines["cur3"], "0 3") << "frames inserted before the shown one move it on";
    EXPECT_EQ(r.lines["mine3"], "0 3");
    EXPECT_EQ(Code(r.lines["notanim"]), "1515");
    EXPECT_EQ(Code(r.lines["nolayer"]), "1081");
    EXPECT_EQ(r.lines["still"], "0 3") << r.all;
}

// Truth values are the numbers 1 and 0: the layer queries answer them, a script compares
// them with numbers, GetLayerStyle's switches go back into SetLayerStyle, and a switch
// given as False (0) is off, in a table or as an argument.
TEST(LayersApplet, TruthValuesAreNumbersAndFalseIsOff)
{
    lvAppletScript s;
    TwoBrushes(s);
    s.Case("exists", "layerexists", {Str("nope")});
    // LayerExists(...) = 0 as a script compares it.
    s.Line("eq 1 r10 0\njmp compared\ncompared:");
    s.Case("compared", "getlasterror", {});
    s.Case("visible", "getattribute", {LAYER, 1, ATTRVISIBLE});
    // The switches GetLayerStyle answers go back into SetLayerStyle as they are.
    s.Line("getglobal r10 \"getlayerstyle\"\nloadk r11 1\ncall r10 2 2\nnewtable r12 0 4");
    for (const char *key : {"hidden", "shadow", "border", "smoothscale"})
        s.Line(std::string("gettable r13 r10 \"") + key + "\"\nsettable r12 \"" + key + "\" r13");
    s.Line("setglobal r12 \"style\"");
    s.Case("restyle", "setlayerstyle", {1, "@style"});
    StyleKeys(s, "switches", 1, {"hidden", "shadow", "border", "smoothscale"});
    s.Case("copy", "copylayer", {1, 3, Fields({{"hidden", 0}, {"name", Str("copy")}})});
    s.Case("copyvisible", "getattribute", {LAYER, Str("copy"), ATTRVISIBLE});
    s.Case("copyhidden", "copylayer", {1, 4, Fields({{"hidden", 1}})});
    s.Case("copyhiddenvisible", "getattribute", {LAYER, 4, ATTRVISIBLE});
    s.Case("insert", "insertlayer", {5, BRUSH, 2, 50, 50, 0});
    s.Case("insertvisible", "getattribute", {LAYER, 5, ATTRVISIBLE});
    s.Case("shadowoff", "setlayershadow", {1, 0});
    s.Case("borderoff", "setlayerborder", {1, 0});
    StyleKeys(s, "off", 1, {"shadow", "border"});
    // LayerToFront(layer, False) moves the layer up instead of swapping it with the top one.
    s.Case("front", "layertofront", {1, 0});
    s.Case("dump", "dumplayers", {});
    LayersRun r;
    r.Go(s, {});
    EXPECT_EQ(r.lines["exists"], "0 0") << r.all;
    EXPECT_EQ(r.lines["compared"], "0 0") << r.all;
    EXPECT_EQ(r.lines["visible"], "0 1");
    EXPECT_EQ(r.lines["restyle"], "0 Nil") << r.all;
    EXPECT_EQ(r.lines["switches"], "0 0 0 0 0") << r.all;
    EXPECT_EQ(r.lines["copyvisible"], "0 1") << r.all;
    EXPECT_EQ(r.lines["copyhiddenvisible"], "0 0");
    EXPECT_EQ(r.lines["insertvisible"], "0 1");
    EXPECT_EQ(r.lines["off"], "0 0 0") << r.all;
    // Brush 1's layer went to the top and the others each moved down by one (a swap with
    // the top layer would have left brush 2's first layer second).
    EXPECT_NE(r.all.find("(5) BRUSH #1 "), std::string::npos) << r.all;
    EXPECT_NE(r.all.find("(1) BRUSH #2 "), std::string::npos) << r.all;
    EXPECT_NE(r.all.find("(2) BRUSH #1 "), std::string::npos) << r.all;
}

// TEXTOUT and PRINT layers answer their text, their frames (TEXTOUT) and the attributes of
// their font; other layers refuse the text rows.
TEST(LayersApplet, TextLayersAnswerTheirTextAndFont)
{
    const int ATTRTEXT = 36, ATTRFONTNAME = 32, ATTRFONTSIZE = 33, ATTRFONTHEIGHT = 125, ATTRNUMFRAMES = 11,
              ATTRCURFRAME = 12, FONT = 43;
    lvAppletScript s;
    s.Case("mk", "createbrush", {1, 20, 20, RED});
    s.Case("on", "enablelayers", {});
    s.Case("textout", "textout", {20, 30, Str("Layers")});
    s.Case("locate", "locate", {10, 60});
    s.Case("print", "print", {Str("printed")});
    s.Case("brush", "displaybrush", {1, 0, 0});
    s.Case("text", "getattribute", {LAYER, 1, ATTRTEXT});
    s.Case("printtext", "getattribute", {LAYER, 2, ATTRTEXT});
    s.Case("name", "getattribute", {LAYER, 1, ATTRFONTNAME});
    s.Case("printname", "getattribute", {LAYER, 2, ATTRFONTNAME});
    s.Case("fontname", "getattribute", {FONT, 0, ATTRFONTNAME});
    s.Case("size", "getattribute", {LAYER, 1, ATTRFONTSIZE});
    s.Case("fontsize", "getattribute", {FONT, 0, ATTRFONTSIZE});
    s.Case("height", "getattribute", {LAYER, 2, ATTRFONTHEIGHT});
    s.Case("fontheight", "getattribute", {FONT, 0, ATTRFONTHEIGHT});
    s.Case("frames", "getattribute", {LAYER, 1, ATTRNUMFRAMES});
    s.Case("frame", "getattribute", {LAYER, 1, ATTRCURFRAME});
    s.Case("printframes", "getattribute", {LAYER, 2, ATTRNUMFRAMES});
    s.Case("brushtext", "getattribute", {LAYER, 3, ATTRTEXT});
    s.Case("brushfont", "getattribute", {LAYER, 3, ATTRFONTNAME});
    LayersRun r;
    r.Go(s, {});
    EXPECT_EQ(r.lines["text"], "0 Layers") << r.all;
    EXPECT_EQ(r.lines["printtext"], "0 printed") << r.all;
    EXPECT_EQ(r.lines["name"], r.lines["fontname"]) << r.all;
    EXPECT_EQ(r.lines["printname"], r.lines["fontname"]) << r.all;
    EXPECT_EQ(r.lines["size"], r.lines["fontsize"]) << r.all;
    EXPECT_EQ(r.lines["height"], r.lines["fontheight"]) << r.all;
    EXPECT_EQ(Code(r.lines["fontname"]), "0") << r.all;
    EXPECT_EQ(r.lines["frames"], "0 1") << r.all;
    EXPECT_EQ(r.lines["frame"], "0 1") << r.all;
    EXPECT_EQ(Code(r.lines["printframes"]), "1515");
    EXPECT_EQ(Code(r.lines["brushtext"]), "1311");
    EXPECT_EQ(Code(r.lines["brushfont"]), "1311");
}

// A merged layer changes kind like any other (its members stay as they are, hidden by the
// merge); line keys on another shape are refused.
TEST(LayersApplet, MergedLayersChangeKind)
{
    const int BOX = 14, LINE = 17, TEXTOUT = 9;
    lvAppletScript s;
    TwoBrushes(s);
    // The merge hides its members: they are shown again for the next one.
    auto merged = [&](const std::string &key) {
        s.Case(key + "show", "showlayer", {1});
        s.Case(key + "show2", "showlayer", {2});
        s.Case(key + "merge", "mergelayers", {1, 2});
        s.Case(key + "type", "getattribute", {LAYER, 3, ATTRTYPE});
    };
    merged("a");
    s.Case("tobox", "setlayerstyle", {3, Fields({{"type", BOX}, {"color", BLUE}, {"fillstyle", 1}})});
    s.Case("boxtype", "getattribute", {LAYER, 3, ATTRTYPE});
    Snap(s, "box");
    s.Case("boxline", "setlayerstyle", {3, Fields({{"x1", 5}})});
    s.Case("members", "getattribute", {LAYER, 1, ATTRVISIBLE});
    s.Case("rm", "removelayer", {3});
    merged("b");
    s.Case("toline", "setlayerstyle", {3, Fields({{"type", LINE}, {"x1", 0}, {"y1", 0}, {"x2", 30}, {"y2", 0}})});
    s.Case("linetype", "getattribute", {LAYER, 3, ATTRTYPE});
    s.Case("rm2", "removelayer", {3});
    merged("c");
    s.Case("totext", "setlayerstyle", {3, Fields({{"type", TEXTOUT}, {"text", Str("merged")}})});
    s.Case("texttype", "getattribute", {LAYER, 3, ATTRTYPE});
    s.Case("rm3", "removelayer", {3});
    merged("d");
    s.Case("tomerged", "setlayerstyle", {1, Fields({{"type", 63}})});
    LayersRun r;
    r.Go(s, {"box"});
    EXPECT_EQ(r.lines["atype"], "0 63") << r.all;
    EXPECT_EQ(r.lines["tobox"], "0 Nil") << r.all;
    EXPECT_EQ(r.lines["boxtype"], "0 14");
    // The box fills the merged layer's box (10,10)-(39,39) in blue.
    EXPECT_EQ(r.At("box", 12, 12), BLUE);
    EXPECT_EQ(r.At("box", 37, 37), BLUE);
    EXPECT_EQ(Code(r.lines["boxline"]), "1055");
    EXPECT_EQ(r.lines["members"], "0 0");
    EXPECT_EQ(r.lines["toline"], "0 Nil") << r.all;
    EXPECT_EQ(r.lines["linetype"], "0 17");
    EXPECT_EQ(r.lines["totext"], "0 Nil") << r.all;
    EXPECT_EQ(r.lines["texttype"], "0 9");
    EXPECT_EQ(Code(r.lines["tomerged"]), "1055");
}

// Shapes whose picture passes the bound keep only the part that shows and draw the rest
// again when it comes to show. A run with the bound at 0 (every such shape kept in part)
// shows what a run keeping every picture whole shows: each kind of shape drawn across the
// display's edges, then hidden, moved, recoloured and shown, turned, copied and on a
// display that scales its layers.
// The hard-edged rasteriser steps each edge from where it enters the part it fills, which
// may flip a pixel along it: such pixels are let through on the edges, a few of them.
TEST(LayersApplet, PicturesKeptInPartShowAsTheWholeOnes)
{
    const int FORM_NORMAL = 1, FORM_ANTIALIAS = 16, FORM_SHADOW = 32, FORM_BORDER = 64;
    struct Shape {
        std::string name;
        int form;
        std::vector<lvAppletArg> args;
        std::string command = "";
    };
    const lvAppletArg styled = Fields({{"shadowcolor", BLUE}, {"shadowsize", 5}, {"bordercolor", 0xFFFF00},
                                       {"bordersize", 3}});
    const std::vector<Shape> shapes = {
        {"circle", FORM_ANTIALIAS, {120, -40, 90, 0x40C0F0}},
        {"circle", FORM_NORMAL, {150, 100, 120, 0x40F0C0}, "hardcircle"},
        {"ellipse", FORM_ANTIALIAS, {-20, 60, 120, 40, 0xFF8000, Fields({{"rotate", 30}})}},
        {"arc", FORM_NORMAL, {20, 90, 110, 90, 30, 300, 0x80FF80}},
        {"polygon", FORM_NORMAL, {150, 20, List({0, 0, 300, 40, 40, 260, -30, 90}), 4, 0xC04080}},
        {"box", FORM_SHADOW | FORM_BORDER, {-30, 100, 150, 120, 0x336699, Fields({{"rotate", 20}})}},
        {"circle", FORM_SHADOW | FORM_BORDER, {-40, -40, 100, 0x40C0F0}, "styledcircle"},
        {"box", FORM_NORMAL, {-30, 100, 250, 120, 0x336699}, "plainbox"},
        {"box", FORM_SHADOW | FORM_BORDER, {150, -60, 120, 300, 0x996633}, "styledplainbox"},
        {"drawpath", FORM_NORMAL, {1, 210, 160, 0xE0E0E0}},
        {"line", FORM_NORMAL, {-50, 20, 260, 130, 0xF0F040}},
        {"line", FORM_ANTIALIAS, {230, -20, -40, 170, 0xF04040, Fields({{"thickness", 5}})}, "thickline"},
        {"line", FORM_NORMAL, {-30, 140, 250, 10, 0x40F040, Fields({{"thickness", 7}, {"arrowhead", 2}})},
         "arrowline"},
        {"line", FORM_ANTIALIAS, {20, 160, 180, -10, 0x4040F0, Fields({{"arrowhead", 1}})}, "headline"},
    };
    for (const Shape &shape : shapes) {
        const std::string name = shape.command.empty() ? shape.name : shape.command;
        lvAppletScript s;
        s.Case("size", "changedisplaysize", {200, 150});
        s.Case("on", "enablelayers", {});
        s.Case("fill", "setfillstyle", {1});
        s.Case("form", "setformstyle", {shape.form, styled});
        if (shape.name == "drawpath") {
            s.Case("path", "startpath", {1});
            s.Case("pcircle", "addcircletopath", {1, 0, 0, 140});
        }
        s.Case("shape", shape.name, shape.args);
        Snap(s, "drawn");
        s.Case("hide", "hidelayer", {1});
        s.Case("move", "movelayer", {1, 40, 30});
        s.Case("recolour", "setlayerstyle", {1, Fields({{"color", 0x20A060}})});
        s.Case("show", "showlayer", {1});
        Snap(s, "moved");
        s.Case("turn", "setlayerstyle", {1, Fields({{"scalex", 1.5}, {"rotate", -20}})});
        s.Case("copy", "copylayer", {1, 0});
        s.Case("movecopy", "movelayer", {2, -60, 50});
        Snap(s, "turned");
        s.Case("scale", "setdisplayattributes",
               {Fields({{"scalemode", 2}, {"scalewidth", 300}, {"scaleheight", 260}})});
        Snap(s, "scaled");
        s.Case("movescaled", "movelayer", {1, 10, 40});
        Snap(s, "scaledmoved");
        const std::vector<std::string> snaps = {"drawn", "moved", "turned", "scaled", "scaledmoved"};
        LayersRun whole, part;
        whole.Go(s, snaps);
        setenv("LV_LAYER_PICTURE_BOUND", "0", 1);
        part.Go(s, snaps);
        unsetenv("LV_LAYER_PICTURE_BOUND");
        for (auto &line : part.lines)
            EXPECT_EQ(line.second, whole.lines[line.first]) << name << " " << line.first << part.all;
        for (const std::string &n : snaps) {
            const Snapshot &p = whole.snaps[n], &q = part.snaps[n];
            ASSERT_EQ(p.width, q.width) << n;
            ASSERT_EQ(p.height, q.height) << n;
            // An edge pixel has a neighbour of another colour in the whole picture.
            auto edge = [&](int x, int y) {
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        int u = x + dx, v = y + dy;
                        if (u >= 0 && v >= 0 && u < p.width && v < p.height && p.Pixel(u, v) != p.Pixel(x, y))
                            return true;
                    }
                return false;
            };
            int differing = 0, inside = 0, firstX = -1, firstY = -1, lit = 0, edges = 0;
            for (int y = 0; y < p.height; y++)
                for (int x = 0; x < p.width; x++) {
                    lit += p.Pixel(x, y) != 0;
                    edges += edge(x, y);
                    if (p.Pixel(x, y) == q.Pixel(x, y)) continue;
                    differing++;
                    if (!edge(x, y) && !inside++) firstX = x, firstY = y;
                }
            // A picture one pixel off would differ on every edge pixel of one side.
            EXPECT_LE(differing * 4, edges) << name << " " << n;
            EXPECT_EQ(inside, 0) << name << " " << n << ": first off an edge at " << firstX << "," << firstY << ": "
                                 << std::hex << p.Pixel(firstX, firstY) << " against " << q.Pixel(firstX, firstY);
            const int least = shape.name == "line" ? 30 : 100;
            if (n == "drawn" || n == "moved") {
                EXPECT_GT(lit, least) << name << " " << n;
            }
            int recoloured = 0;
            for (int y = 0; y < q.height; y++)
                for (int x = 0; x < q.width; x++) recoloured += q.Pixel(x, y) == 0x20A060u;
            if (n == "moved") {
                EXPECT_GT(recoloured, least) << name;
            }
        }
    }
}

namespace {

// What a huge drawing may cost over the same run drawing it small: a call refused or kept
// to what shows, and a megabyte laid out. The checked build runs slower and keeps up to
// 256 MB of freed blocks aside, which a megabyte's copies fill.
struct HugeBudget {
    double ms, kib;
};
// The time is the process's processor time, which a loaded machine does not stretch as it
// does the time a call waits for a core. A refused or clipped huge shape is up to 12 ms of
// work (40 ms checked), where a radius of 3,000 made a 267 MB layer in seconds; a large
// layer that is drawn, not refused, some 20 ms, where the layer scaled with the display was
// a gigabyte and seconds; a megabyte laid out up to 90 ms (1,050 ms checked: the wrapped
// megabyte's 200,000 lines), where the whole line took 2 s (4.5 to 7 s checked) and 776 MB.
// The text test also holds each call to the same call's cost with layers off, measured in
// the same run, which a slow or loaded machine slows alike.
#if defined(LV_SANITIZED)
constexpr HugeBudget kRefusalBudget{2000, 192 * 1024}, kLayoutBudget{8000, 448 * 1024};
constexpr double kLargeLayerMs = 2000;
#else
constexpr HugeBudget kRefusalBudget{100, 64 * 1024}, kLayoutBudget{1000, 64 * 1024};
constexpr double kLargeLayerMs = 500;
#endif

// The processor time of each call between its t0_ and t1_ readings, made a few times:
// the least stands for the call (the first of a kind may fault in code and tables).
double Elapsed(std::map<std::string, std::string> &lines, const std::string &key)
{
    double least = 1e9;
    for (const std::string &n : {key, key + "#1", key + "#2"})
        if (lines.count("t1_" + n))
            least = std::min(least, std::atof(lines["t1_" + n].c_str() + 2) - std::atof(lines["t0_" + n].c_str() + 2));
    return least;
}
void Timed(lvAppletScript &s, const std::string &key, const std::string &command, const std::vector<lvAppletArg> &args,
           int times = 3)
{
    for (int k = 0; k < times; k++) {
        const std::string n = key + (k ? "#" + std::to_string(k) : "");
        ReadProcessorClock(s, "t0_" + n);
        s.Case(n, command, args);
        ReadProcessorClock(s, "t1_" + n);
    }
}
// The small run, then the big one, with the processor clock: the growth of the children's
// peak memory (KiB).
double RunSmallThenBig(LayersRun &small, const lvAppletScript &smallApplet, LayersRun &big,
                       const lvAppletScript &bigApplet, const std::vector<std::string> &snaps = {})
{
    small.runOptions = big.runOptions = ProcessorClockOption();
    small.Go(smallApplet, snaps);
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    big.Go(bigApplet, snaps);
    getrusage(RUSAGE_CHILDREN, &after);
    return double(after.ru_maxrss - before.ru_maxrss);
}

}  // namespace

// Shapes of radius 3,000, 10,000 and 10^6 and lines as long, drawn with layers on, across
// the display's edge, on a plain display and on one that scales its layers to 1280 x 960:
// each call within 100 ms of processor time, the run within 64 MB of the same run drawing them at radius 30
// (a radius of 3,000 was a 267 MB layer, 10,000 and a line from -10^6 to 10^6 answered
// 1564), the layers as large as the whole shapes,
// and the plain display showing what the same drawing with layers off paints.
TEST(LayersApplet, HugeShapesCostWhatTheDisplayShows)
{
    const double budgetMs = kRefusalBudget.ms, budgetKiB = kRefusalBudget.kib;
    const int FORM_ANTIALIAS = 16, ATTRWIDTH = 0;
    // The path last: at 10^6 on the scaled display it makes no layer.
    const char *kinds[] = {"circle", "aacircle", "ellipse", "arc",  "polygon",   "box",
                           "turnedbox", "line", "aaline", "thickline", "arrowline", "path"};
    auto applet = [&](bool layers, bool scaled, bool big) {
        lvAppletScript s;
        s.Case("size", "changedisplaysize", {320, 240});
        if (layers) s.Case("on", "enablelayers", {});
        if (scaled)
            s.Case("scale", "setdisplayattributes",
                   {Fields({{"scalemode", 2}, {"scalewidth", 1280}, {"scaleheight", 960}})});
        s.Case("fill", "setfillstyle", {1});
        int made = 0;
        for (int r : big ? std::vector<int>{3000, 10000, 1000000} : std::vector<int>{30}) {
            for (const std::string k : kinds) {
                const std::string key = k + "_" + std::to_string(r);
                made++;
                // The shape's right or bottom edge crosses the display.
                const int left = 200 - 2 * r, colour = 0x204060 + 0x1010 * int(key.size());
                s.Case("form_" + key, "setformstyle",
                       {k == "aacircle" || k == "path" || k == "aaline" ? FORM_ANTIALIAS : 1});
                if (k == "path") {
                    s.Case("sp_" + key, "startpath", {1});
                    s.Case("ac_" + key, "addcircletopath", {1, 0, 0, r});
                }
                // With layers each is drawn three times, each timed, the later two removed.
                for (int rep = 0; rep < (layers ? 3 : 1); rep++) {
                    const std::string n = key + (rep ? "#" + std::to_string(rep) : "");
                    ReadProcessorClock(s, "t0_" + n);
                    if (k == "circle" || k == "aacircle") s.Case(n, "circle", {left, 20, r, colour});
                    else if (k == "ellipse") s.Case(n, "ellipse", {left, 150 - r / 2, r, r / 2, colour});
                    else if (k == "arc") s.Case(n, "arc", {left, 60 - r, r, r, 200, 340, colour});
                    else if (k == "polygon")
                        s.Case(n, "polygon", {left + r, 100 - 2 * r, List({0, 0, 2 * r, 2 * r, 0, 2 * r}), 3, colour});
                    else if (k == "box") s.Case(n, "box", {left, 170, 2 * r, 2 * r, colour});
                    else if (k == "turnedbox")
                        s.Case(n, "box", {left, 180, 2 * r, 2 * r, colour, Fields({{"rotate", 10}})});
                    else if (k == "line" || k == "aaline") s.Case(n, "line", {left, -r, 200, 2 * r, colour});
                    else if (k == "thickline")
                        s.Case(n, "line", {-r, 100, 250, 30 + r, colour, Fields({{"thickness", 9}})});
                    else if (k == "arrowline")
                        s.Case(n, "line", {200, -r, 40 - r, 230, colour, Fields({{"thickness", 5}, {"arrowhead", 2}})});
                    else s.Case(n, "drawpath", {1, 250 - r, 120, colour});
                    ReadProcessorClock(s, "t1_" + n);
                    if (rep) s.Case("rm_" + n, "removelayer", {made + 1});
                    // Four times 10^6 is past what the path engine takes: no layer to remove.
                    if (scaled && k == "path" && r == 1000000) break;
                }
                if (k == "path") s.Case("fp_" + key, "freepath", {1});
                if (layers && !scaled && r == 1000000)
                    s.Case("w_" + key, "getattribute", {LAYER, made, ATTRWIDTH});
            }
        }
        if (layers) {
            Timed(s, "move", "movelayer", {1, 100000 + 40, 100000 + 30}, 1);
            s.Case("back", "movelayer", {1, 100000 - 40, 100000 - 30});
        }
        Snap(s, "shown");
        return s;
    };
    for (bool scaled : {false, true}) {
        LayersRun small, big;
        const double grown = RunSmallThenBig(small, applet(true, scaled, false), big, applet(true, scaled, true), {"shown"});
        // Four times 10^6 is past what the path engine takes, and its picture scaled past what
        // a layer's stage holds: that path alone is refused before it is made, and the run
        // goes on.
        EXPECT_EQ(big.lines["path_1000000"], scaled ? "1522 Nil" : "0 Nil") << big.all;
        for (auto &line : big.lines)
            if (line.first.rfind("t0_", 0) && line.first.rfind("t1_", 0) && line.first.rfind("w_", 0) &&
                line.first.rfind("path_1000000", 0)) {
                EXPECT_EQ(line.second, "0 Nil") << scaled << " " << line.first << big.all;
            }
        for (int r : {3000, 10000, 1000000})
            for (const std::string k : kinds) {
                const std::string key = k + "_" + std::to_string(r);
                if (scaled && k == "path" && r == 1000000) continue;
                EXPECT_LT(Elapsed(big.lines, key), budgetMs) << scaled << " " << key;
            }
        EXPECT_LT(Elapsed(big.lines, "move"), budgetMs) << scaled;
        EXPECT_LT(grown, budgetKiB) << scaled;
        if (scaled) continue;
        EXPECT_EQ(big.lines["w_circle_1000000"], "0 2000001");
        EXPECT_EQ(big.lines["w_polygon_1000000"], "0 2000001");
        EXPECT_EQ(big.lines["w_box_1000000"], "0 2000000");
        LayersRun painted;
        painted.runOptions = ProcessorClockOption();
        painted.Go(applet(false, false, true), {"shown"});
        const Snapshot &p = painted.snaps["shown"], &q = big.snaps["shown"];
        ExpectSamePixels(p, q);
    }
}

}  // namespace

namespace {

// Text whose picture passes the bound keeps only the part that shows and lays the rest out
// again when it comes to show. A run with the bound at 0 (every text kept in part) shows
// what a run keeping every text whole shows: TextOut, Print and NPrint, plain and styled,
// partly off the display, then moved, turned, copied and on displays that scale layers by
// a whole and by an uneven factor; the layers' places and sizes are the whole texts'.
TEST(LayersApplet, TextKeptInPartShowsAsTheWholeText)
{
    const int ATTRWIDTH = 0, ATTRHEIGHT = 1, ATTRYPOS = 8;
    struct Style {
        std::string name;
        std::vector<lvAppletArg> args;
        bool bitmap = false;
    };
    const std::vector<Style> styles = {
        {"plain", {0}},
        {"shadow", {32, Fields({{"shadowcolor", BLUE}, {"shadowsize", 3}})}},
        {"border", {64, Fields({{"bordercolor", 0xFFFF00}, {"bordersize", 2}})}},
        {"underlined", {4 | 1 | 2}},
        // A bitmap font: scaled, its picture is repeated (at a whole factor) or scaled.
        {"bitmap", {0}, true},
    };
    for (const Style &style : styles) {
        lvAppletScript s;
        s.Case("size", "changedisplaysize", {200, 150});
        s.Case("on", "enablelayers", {});
        if (style.bitmap) s.Case("font", "setfont", {Str("topaz"), 8});
        s.Case("style", "setfontstyle", style.args);
        s.Case("colour", "setfontcolor", {0x40C0F0});
        s.Case("textout", "textout", {-37, -3, Str("Layers keep the part that shows of wide text")});
        s.Case("locate", "locate", {150, 60});
        s.Case("print", "print", {Str("Printed from here to past the edge")});
        s.Case("nprint", "nprint", {Str("Second line of it")});
        for (int n = 1; n <= 3; n++)
            for (int attribute : {ATTRWIDTH, ATTRHEIGHT, ATTRXPOS, ATTRYPOS})
                s.Case("attr" + std::to_string(n) + "_" + std::to_string(attribute), "getattribute",
                       {LAYER, n, attribute});
        Snap(s, "drawn");
        s.Case("move", "movelayer", {1, 40, 30});
        s.Case("moveprint", "movelayer", {2, -90, 100});
        Snap(s, "moved");
        s.Case("turn", "setlayerstyle", {1, Fields({{"scalex", 1.5}, {"rotate", -20}})});
        s.Case("copy", "copylayer", {2, 0});
        s.Case("movecopy", "movelayer", {4, -60, 20});
        Snap(s, "turned");
        s.Case("scale", "setdisplayattributes", {Fields({{"scalemode", 2}, {"scalewidth", 400}, {"scaleheight", 300}})});
        Snap(s, "scaled");
        s.Case("movescaled", "movelayer", {2, 10, 40});
        Snap(s, "scaledmoved");
        s.Case("uneven", "setdisplayattributes",
               {Fields({{"scalemode", 2}, {"scalewidth", 300}, {"scaleheight", 260}})});
        Snap(s, "uneven");
        const std::vector<std::string> snaps = {"drawn", "moved", "turned", "scaled", "scaledmoved", "uneven"};
        LayersRun whole, part;
        whole.Go(s, snaps);
        setenv("LV_LAYER_PICTURE_BOUND", "0", 1);
        part.Go(s, snaps);
        unsetenv("LV_LAYER_PICTURE_BOUND");
        for (auto &line : part.lines)
            EXPECT_EQ(line.second, whole.lines[line.first]) << style.name << " " << line.first << part.all;
        for (const std::string &n : snaps) {
            SCOPED_TRACE(style.name + " " + n);
            ExpectSamePixels(whole.snaps[n], part.snaps[n]);
        }
        int lit = 0;
        const Snapshot &drawn = whole.snaps["drawn"];
        for (int y = 0; y < drawn.height; y++)
            for (int x = 0; x < drawn.width; x++) lit += drawn.Pixel(x, y) != 0;
        EXPECT_GT(lit, 200) << style.name;
    }
}

// A megabyte on one line drawn with layers on by TextOut, NPrint and Print, and a megabyte
// of words Print wraps into some 200,000 lines: each call within three times its processor
// time with layers off and an eighth of a second (one checked; they take 15 to 90 ms, and
// the whole line was a 776 MB layer and 2 s), the run within 64 MB of the same run drawing
// a short text, the layers as wide as the whole line, a move as quick, and what shows is
// what the same drawing with layers off paints.
TEST(LayersApplet, AMegabyteTextLayerCostsWhatTheDisplayShows)
{
    // The checked build's 248 MB of growth seen is freed blocks kept aside; the whole
    // line's layer alone was 776 MB.
    const double budgetMs = kLayoutBudget.ms, budgetKiB = kLayoutBudget.kib;
    const int ATTRWIDTH = 0;
    const char *commands[] = {"textout", "nprint", "print"};
    auto applet = [&](bool layers, bool scaled, bool big) {
        lvAppletScript s;
        s.Keep("line", "mk", "repeatstr", {Str("Wide"), big ? 262144 : 4});
        // A megabyte of words: Print wraps it into a picture of some 200,000 rows.
        s.Keep("words", "mkwords", "repeatstr", {Str("Wide "), big ? 209715 : 4});
        s.Case("size", "changedisplaysize", {320, 240});
        if (layers) s.Case("on", "enablelayers", {});
        if (scaled)
            s.Case("scale", "setdisplayattributes",
                   {Fields({{"scalemode", 2}, {"scalewidth", 1280}, {"scaleheight", 960}})});
        s.Case("locate", "locate", {0, 100});
        s.Case("linewidth", "textwidth", {"@line"});
        for (const std::string command : commands) {
            // The part of the line at x = -400000 starts on a "W".
            if (command == "textout") Timed(s, command, "textout", {-400000, 10, "@line"}, 1);
            else Timed(s, command, command, {"@line"}, 1);
        }
        s.Case("margins", "setmargins", {10, 200});
        Timed(s, "wrapped", "print", {"@words"}, 1);
        if (layers)
            for (int n = 1; n <= 3; n++) s.Case("width" + std::to_string(n), "getattribute", {LAYER, n, ATTRWIDTH});
        if (layers) {
            Timed(s, "move", "movelayer", {1, -400040, 30}, 1);
            s.Case("back", "movelayer", {1, -400000, 10});
        }
        Snap(s, "shown");
        return s;
    };
    for (bool scaled : {false}) {
        SCOPED_TRACE(scaled ? "scaled" : "plain");
        LayersRun small, big;
        const double grown = RunSmallThenBig(small, applet(true, scaled, false), big, applet(true, scaled, true), {"shown"});
        for (const std::string key : {"textout", "nprint", "print", "wrapped", "move"}) {
            EXPECT_EQ(big.lines[key], "0 Nil") << key << big.all;
            EXPECT_LT(Elapsed(big.lines, key), budgetMs) << key;
        }
        EXPECT_LT(grown, budgetKiB);
        EXPECT_EQ(big.lines["width1"], big.lines["linewidth"]);
        EXPECT_EQ(big.lines["width2"], big.lines["linewidth"]);
        EXPECT_EQ(big.lines["width3"], big.lines["linewidth"]);
        LayersRun painted;
        painted.runOptions = ProcessorClockOption();
        painted.Go(applet(false, scaled, true), {"shown"});
        ExpectSamePixels(painted.snaps["shown"], big.snaps["shown"]);
        // Laid out with layers on, each call costs about what it costs with them off (the
        // same layout, the same part drawn): three times that and an eighth of the budget.
        for (const std::string key : {"textout", "nprint", "print", "wrapped"}) {
            const double off = Elapsed(painted.lines, key);
            EXPECT_LT(Elapsed(big.lines, key), 3 * off + budgetMs / 8) << key << ": " << off << " ms with layers off";
        }
    }
}

}  // namespace

namespace {

// Calls that must be refused before they make anything: each made a few times, and a run
// making them big measured against one making them small.

// A layer's transform or the display's layer scale that would make a picture far past
// what any display shows is refused before anything is made (1522; a brush scaled to
// 16,000 pixels square took a gigabyte and five seconds, text 3,000 pixels high turned
// 680 MB), and so is a layer scale size
// past an 8K monitor's (1055; 8000 x 8000 took 1.3 GB with no layer at all). The layer
// keeps its picture, the display its scale; a large layer under a display scale that
// would take it past the bound shows at its size and the display scales. Each call within
// 100 ms of processor time and the run within 64 MB of the same run asking for small sizes.
TEST(LayersApplet, HugeLayerScalesAreRefusedBeforeAnythingIsMade)
{
    const HugeBudget budget = kRefusalBudget;
    const int ATTRWIDTH = 0, ATTRSCALEWIDTH = 44;
    struct Row {
        std::string key, command;
        std::vector<lvAppletArg> big, small;
        std::string code;  // the big call's
    };
    const std::vector<Row> rows = {
        {"scalelayer", "scalelayer", {1, 16000, 16000}, {1, 640, 480}, "1522"},
        {"scalex", "setlayerstyle", {1, Fields({{"scalex", 250}, {"scaley", 250}})}, {1, Fields({{"scalex", 2}})}, "1522"},
        {"turned", "setlayerstyle", {1, Fields({{"scalex", 200}, {"scaley", 150}, {"rotate", 30}})},
         {1, Fields({{"scalex", 2}, {"rotate", 30}})}, "1522"},
        {"transform", "transformlayer", {1, 180, 0, 0, 180}, {1, 1.5, 0, 0, 1.5}, "1522"},
        {"displayscale", "setdisplayattributes",
         {Fields({{"scalemode", 2}, {"scalewidth", 8000}, {"scaleheight", 8000}})},
         {Fields({{"scalemode", 2}, {"scalewidth", 640}, {"scaleheight", 480}})}, "1055"},
    };
    auto applet = [&](bool big) {
        lvAppletScript s;
        s.Case("size", "changedisplaysize", {320, 240});
        s.Case("on", "enablelayers", {});
        s.Case("mk", "createbrush", {1, 64, 48, 0xFF0000});
        s.Case("mk2", "createbrush", {2, big ? 2000 : 200, big ? 2000 : 200, 0x0000FF});
        for (const Row &r : rows) {
            s.Case("d_" + r.key, "displaybrush", {1, 10, 10});
            Timed(s, r.key, r.command, big ? r.big : r.small);
            s.Case("w_" + r.key, "getattribute", {LAYER, 1, ATTRWIDTH});
            s.Case("sw_" + r.key, "getattribute", {DISPLAY, 1, ATTRSCALEWIDTH});
            if (r.command != "setdisplayattributes") s.Case("rm_" + r.key, "removelayer", {1});
            else s.Case("off_" + r.key, "setdisplayattributes", {Fields({{"scalemode", 0}})});
        }
        // A layer 2000 pixels square under a display scaled by eight.
        s.Case("d_large", "displaybrush", {2, -100, -100});
        Timed(s, "large", "setdisplayattributes",
              {Fields({{"scalemode", 2}, {"scalewidth", 2560}, {"scaleheight", 1920}})});
        s.Case("w_large", "getattribute", {LAYER, 2, ATTRWIDTH});
        // Text 3,000 pixels high, turned: laid out whole and turned it was 680 MB.
        s.Case("unscale", "setdisplayattributes", {Fields({{"scalemode", 0}})});
        s.Case("font", "setfont", {Str(":::default_sans"), big ? 3000 : 30});
        s.Case("text", "textout", {-100, -100, Str("Huge")});
        s.Case("w_text", "getattribute", {LAYER, 3, ATTRWIDTH});
        Timed(s, "turntext", "setlayerstyle", {3, Fields({{"rotate", 30}})});
        s.Case("w_turntext", "getattribute", {LAYER, 3, ATTRWIDTH});
        s.Case("movetext", "movelayer", {3, -200, -50});
        return s;
    };
    LayersRun small, big;
    const double grown = RunSmallThenBig(small, applet(false), big, applet(true));
    for (const Row &r : rows) {
        EXPECT_EQ(small.lines[r.key], "0 Nil") << r.key << small.all;
        EXPECT_EQ(Code(big.lines[r.key]), r.code) << r.key << " " << big.lines[r.key];
        // Refused, nothing changed.
        EXPECT_EQ(big.lines["w_" + r.key], "0 64") << r.key;
        EXPECT_EQ(big.lines["sw_" + r.key], "0 320") << r.key;
        EXPECT_LT(Elapsed(big.lines, r.key), budget.ms) << r.key;
    }
    EXPECT_EQ(big.lines["large"], "0 Nil") << big.all;
    EXPECT_EQ(big.lines["w_large"], "0 2000");
    EXPECT_EQ(small.lines["turntext"], "0 Nil") << small.all;
    EXPECT_EQ(Code(big.lines["turntext"]), "1522") << big.lines["turntext"];
    EXPECT_EQ(big.lines["w_turntext"], big.lines["w_text"]);
    EXPECT_EQ(big.lines["movetext"], "0 Nil");
    EXPECT_LT(Elapsed(big.lines, "turntext"), budget.ms);
    EXPECT_LT(Elapsed(big.lines, "large"), kLargeLayerMs);
    EXPECT_LT(grown, budget.kib);
}

}  // namespace

namespace {

// Layers on a palette display keep their pens whole: a circle of radius 5,000 or a line
// from -5,000 to 5,000 drawn there with layers on is refused before anything is made
// (1522; each took 100 MB of pens, and twice as far answered 1648), each call within 100 ms
// of processor time and the run within 64 MB of the same run drawing them small; the display goes on.
TEST(LayersApplet, HugePenLayersAreRefusedBeforeAnythingIsMade)
{
    const HugeBudget budget = kRefusalBudget;
    auto applet = [&](bool big) {
        const int r = big ? 5000 : 30, far = big ? 5000 : 30;
        lvAppletScript s;
        s.Case("create", "createdisplay", {2, Fields({{"width", 320}, {"height", 240}, {"palette", -1000}, {"fillpen", 0}})});
        s.Case("open", "opendisplay", {2});
        s.Case("select", "selectdisplay", {2});
        s.Case("on", "enablelayers", {});
        s.Case("fill", "setfillstyle", {1});
        // Made small, each makes a layer: once.
        Timed(s, "circle", "circle", {200 - 2 * r, 20, r, 0xFF0000}, big ? 3 : 1);
        Timed(s, "line", "line", {-far, -far, far, far, 0xFF0000}, big ? 3 : 1);
        s.Case("after", "box", {10, 10, 20, 20, 0x00FF00});
        s.Case("layers", "getattribute", {DISPLAY, 2, ATTRLAYERS});
        return s;
    };
    LayersRun small, big;
    const double grown = RunSmallThenBig(small, applet(false), big, applet(true));
    for (const char *key : {"circle", "line"}) {
        EXPECT_EQ(small.lines[key], "0 Nil") << key << small.all;
        EXPECT_EQ(Code(big.lines[key]), "1522") << key << " " << big.lines[key];
        EXPECT_LT(Elapsed(big.lines, key), budget.ms) << key;
    }
    EXPECT_EQ(big.lines["after"], "0 Nil");
    EXPECT_EQ(small.lines["layers"], "0 3");
    EXPECT_EQ(big.lines["layers"], "0 1");
    EXPECT_LT(grown, budget.kib);
}

}  // namespace

namespace {

// A megabyte on one line in a bitmap font, drawn with layers on by TextOut on a display
// that scales its layers by two: its picture there is the 1:1 one with each pixel
// repeated, which the layer makes of the part that shows laid out at 1:1 (it answered
// 1564). Within a second of processor time and 64 MB of the same run drawing a short text, the layer as wide
// as the line, a move as quick, and the display showing the text.
TEST(LayersApplet, AMegabyteBitmapFontLineOnAScaledDisplayCostsWhatShows)
{
    const HugeBudget budget = kLayoutBudget;
    const int ATTRWIDTH = 0;
    auto applet = [&](bool big) {
        lvAppletScript s;
        s.Keep("line", "mk", "repeatstr", {Str("Wide"), big ? 262144 : 4});
        s.Case("size", "changedisplaysize", {320, 240});
        s.Case("on", "enablelayers", {});
        s.Case("scale", "setdisplayattributes", {Fields({{"scalemode", 2}, {"scalewidth", 640}, {"scaleheight", 480}})});
        s.Case("font", "setfont", {Str("topaz"), 8});
        s.Case("colour", "setfontcolor", {0x40C0F0});
        s.Case("linewidth", "textwidth", {"@line"});
        Timed(s, "textout", "textout", {big ? -400000 : 10, 10, "@line"}, 1);
        s.Case("width", "getattribute", {LAYER, 1, ATTRWIDTH});
        Timed(s, "move", "movelayer", {1, big ? -400040 : 20, 30}, 1);
        Snap(s, "shown");
        return s;
    };
    LayersRun small, big;
    const double grown = RunSmallThenBig(small, applet(false), big, applet(true), {"shown"});
    for (const std::string key : {"textout", "move"}) {
        EXPECT_EQ(big.lines[key], "0 Nil") << key << big.all;
        EXPECT_LT(Elapsed(big.lines, key), budget.ms) << key;
    }
    EXPECT_EQ(big.lines["width"], big.lines["linewidth"]);
    EXPECT_LT(grown, budget.kib);
    const Snapshot &shot = big.snaps["shown"];
    int lit = 0;
    for (int y = 0; y < shot.height; y++)
        for (int x = 0; x < shot.width; x++) lit += shot.Pixel(x, y) == 0x40C0F0u;
    EXPECT_GT(lit, 1000);
}

}  // namespace
