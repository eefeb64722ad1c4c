// layers_applet_test.cpp - applets that draw with layers on, reorder, hide, show, copy and
// remove layers, free and change the objects they show, and read the composed display
// back with ReadPixel; DumpLayers' lines give the order.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/formats/formats_fixtures.h"
#include "tests/images/images_applet.h"

namespace {

const unsigned RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF;
const int LAYER = 22, BRUSH = 3, ATTRXPOS = 7, ATTRVISIBLE = 10, ATTRID = 82, ATTRLAYERS = 6, ATTRTYPE = 9, DISPLAY = 21, BGPIC = 1;

// The composed display as SaveSnapshot wrote it (a BMP in the scratch directory).
struct Snapshot {
    std::vector<uint8_t> bytes;
    int width = 0, height = 0, bpp = 0, offset = 0;
    int Read32(int at) const { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24; }
    bool Load(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (bytes.size() < 54 || bytes[0] != 'B') return false;
        offset = Read32(10), width = Read32(18), height = Read32(22), bpp = bytes[28];
        return bpp == 24 || bpp == 32;
    }
    unsigned Pixel(int x, int y) const
    {
        int stride = (width * (bpp / 8) + 3) & ~3;
        int row = height > 0 ? height - 1 - y : y;
        size_t at = (size_t)offset + (size_t)row * stride + (size_t)x * (bpp / 8);
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16;
    }
};

struct LayersRun {
    lvScratchDir dir;
    std::map<std::string, std::string> lines;
    std::string all;
    std::map<std::string, Snapshot> snaps;
    void Go(const lvAppletScript &s, const std::vector<std::string> &names)
    {
        int exitCode = -1;
        lines = RunAppletScript(dir, s, "", &exitCode, &all);
        EXPECT_EQ(exitCode, 0) << all;
        for (const std::string &n : names) EXPECT_TRUE(snaps[n].Load(dir.File(n + ".bmp"))) << n << all;
    }
    unsigned At(const std::string &snap, int x, int y) { return snaps[snap].Pixel(x, y); }
};

void Snap(lvAppletScript &s, const std::string &name) { s.Case(name, "savesnapshot", {Str(name + ".bmp"), 1, 0}); }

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
    EXPECT_EQ(b.lines["count"], "0 15");
    const Snapshot &p = a.snaps["plain"], &q = b.snaps["layered"];
    ASSERT_EQ(p.width, q.width);
    ASSERT_EQ(p.height, q.height);
    int differing = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            if (p.Pixel(x, y) != q.Pixel(x, y) && !differing++) firstX = x, firstY = y;
    EXPECT_EQ(differing, 0) << "first at " << firstX << "," << firstY << ": " << std::hex << p.Pixel(firstX, firstY)
                            << " against " << q.Pixel(firstX, firstY);
    EXPECT_EQ(q.Pixel(45, 45), 0x336699u);
    // The part of the display's own BGPic holds its top rows; the BGPic part its colour.
    EXPECT_EQ(q.Pixel(155, 305), q.Pixel(5, 5));
    EXPECT_NE(q.Pixel(155, 305), q.Pixel(5, 305));
    EXPECT_EQ(q.Pixel(135, 102), 0x884422u);
    EXPECT_EQ(q.Pixel(260, 45), 0x40C0F0u);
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
    s.Case("unknown", "getattribute", {LAYER, 1, 9999});
    LayersRun r;
    r.Go(s, {});
    auto &lines = r.lines;
    EXPECT_EQ(Code(lines["off"]), "1078") << r.all;
    EXPECT_EQ(Code(lines["offattr"]), "1078");
    EXPECT_EQ(Code(lines["range"]), "1081");
    EXPECT_EQ(Code(lines["noname"]), "1369");
    EXPECT_EQ(lines["byname"], "0 true");
    EXPECT_EQ(Code(lines["insneg"]), "1370");
    EXPECT_EQ(Code(lines["inslayer"]), "1055");
    EXPECT_EQ(Code(lines["sameswap"]), "1055");
    EXPECT_EQ(Code(lines["redir"]), "1082");
    EXPECT_EQ(Code(lines["unknown"]), "1080");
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
    s.Case("turned", "displayanimframe", {1, 0, 0, 1, Fields({{"rotate", 45}})});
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
    EXPECT_EQ(Code(r.lines["turned"]), "1001") << "turned anim layers are refused, never shown unturned";
    EXPECT_EQ(r.At("inserted", 75, 15), FRAMES[0]) << "an inserted anim shows its first frame";
    EXPECT_EQ(r.At("modified", 45, 15), FRAMES[1]);
    EXPECT_EQ(r.At("modified", 15, 15), FRAMES[2]) << "the third frame is gone from the anim, not from the screen";
    EXPECT_EQ(r.At("freed", 15, 15), FRAMES[2]);
    EXPECT_EQ(r.At("freed", 45, 15), FRAMES[1]);
    EXPECT_EQ(Code(r.lines["gone"]), "1176");
    EXPECT_EQ(r.At("removed", 15, 15), 0u);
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

TEST(AnimApplet, EveryCommandIsReachableByName)
{
    const char *names[] = {"LoadAnim", "OpenAnim", "CreateAnim", "CopyAnim", "FreeAnim", "CloseAnim", "ScaleAnim",
                           "LoadAnimFrame", "GetAnimFrame", "IsAnim", "DisplayAnimFrame", "ModifyAnimFrames",
                           "SetAnimFrameDelay", "SaveAnim", "BeginAnimStream", "WriteAnimFrame", "FinishAnimStream",
                           "PlayAnim", "PlayAnimDisk"};
    ExpectCommandsRegistered(names);
}

}  // namespace
