// sprites_applet_test.cpp - applets that make, show, move, re-order and free sprites and
// move objects with the movement engine; the display is read back with ReadPixel and the
// moves are traced frame by frame through AsyncDrawFrame.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/formats/formats_fixtures.h"
#include "tests/images/images_applet.h"
#include "tests/layers/applet_snapshot.h"

namespace {

// Colours are 0xRRGGBB numbers. The same constants are drawn with, compared with snapshot pixels
// and, through std::to_string, with the decimal text that readpixel answers: GREEN is 65280, so a
// green pixel reads as "0 65280".
const unsigned RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, WHITE = 0xFFFFFF;
// Object type numbers as the script commands take them: the first argument of getattribute, or the
// source type of createsprite, converttobrush and extractpalette.
const int SPRITE = 32, BRUSH = 3, ASYNCDRAW = 37, DISPLAY = 21;
// Attribute numbers, passed as the third argument of getattribute after the object's type and id.
const int ATTRWIDTH = 0, ATTRHEIGHT = 1, ATTRTRANSPARENTCOLOR = 5, ATTRXPOS = 7, ATTRYPOS = 8, ATTRNUMFRAMES = 11,
          ATTRCURFRAME = 12, ATTRHASMASK = 16, ATTRHASALPHA = 17, ATTRONSCREEN = 23, ATTRZPOS = 74,
          ATTRSPRITES = 95, ATTRDEPTH = 103, ATTRTRANSPARENTPEN = 105;

// Declared ahead because SpriteRun::Fixtures calls both writers, whose bodies come after the
// WriteBmpOf template further down.
void WriteHoleBmp(const std::string &path);
void WriteCellsBmp(const std::string &path);

// One applet run and everything read back from it. A test builds its script first, calls Fixtures
// so that the pictures exist in the scratch directory, then calls Go once, and only then looks at
// answers and pixels. The script names its files relative to that directory, so Fixtures has to
// come before Go whenever the script loads hole.bmp or cells.bmp.
struct SpriteRun {
    lvScratchDir dir;
    // Answer of each script case by its key, as text: the error code first, then the result if
    // there is one. "0 20" is success with the value 20.
    std::map<std::string, std::string> lines;
    // The run's whole output, added to failure messages so that a wrong answer can be seen among
    // its neighbours.
    std::string all;
    std::map<std::string, Snapshot> snaps;
    // Runs the script and then loads the named snapshots. Each name must have been given to Snap
    // in the script, since the file looked for is the name with .bmp added. The link string holds
    // extra linker options and stays empty for most tests.
    void Go(const lvAppletScript &s, const std::vector<std::string> &names = {}, const std::string &link = "")
    {
        // Starts at -1 so that a run which never sets an exit code fails the check below instead
        // of passing as 0.
        int exitCode = -1;
        lines = RunAppletScript(dir, s, link, &exitCode, &all);
        EXPECT_EQ(exitCode, 0) << all;
        for (const std::string &n : names) EXPECT_TRUE(snaps[n].Load(dir.File(n + ".bmp"))) << n << all;
    }
    // A key with no answer yields an empty string, because std::map inserts one on lookup. The
    // comparison in the test then fails with a readable message instead of throwing.
    std::string operator[](const std::string &key) { return lines[key]; }
    void Fixtures()
    {
        WriteHoleBmp(dir.File("hole.bmp"));
        WriteCellsBmp(dir.File("cells.bmp"));
    }
    // Reads a snapshot that Go has loaded. A name not passed to Go gives a default-made Snapshot,
    // not an error, so the names handed to Go must cover those used here.
    unsigned At(const std::string &snap, int x, int y) { return snaps[snap].Pixel(x, y); }
};

// Adds a case that saves the display as it is at this point of the script. The name is both the
// case's key and the stem of the file, which is how Go finds it again.
void Snap(lvAppletScript &s, const std::string &name) { s.Case(name, "savesnapshot", {Str(name + ".bmp"), 1, 0}); }

struct PixelProbe {
    int x, y;
    unsigned colour;
};

// Checks a list of points in one snapshot. The checks are EXPECTs, so one wrong pixel does not
// hide the others, and each failure prints its coordinates.
void ExpectPixels(SpriteRun &r, const std::string &snap, std::initializer_list<PixelProbe> probes)
{
    for (const PixelProbe &p : probes) EXPECT_EQ(r.At(snap, p.x, p.y), p.colour) << p.x << "," << p.y << r.all;
}

// A 24-bit BMP whose pixel (x, y) is colour(x, y).
template <typename F>
void WriteBmpOf(const std::string &path, int width, int height, F colour)
{
    BmpFixture f;
    f.width = width, f.height = height;
    for (int row = height - 1; row >= 0; row--) {  // bottom-up
        for (int x = 0; x < width; x++) {
            // The rows are written last one first, but the row number handed to colour still
            // counts from the top, so callers can think in screen coordinates.
            uint32_t c = colour(x, row);
            // Low byte first gives the blue, green, red order of a 24-bit BMP: RED, 0xFF0000, is
            // stored as 00 00 FF.
            f.data.push_back(uint8_t(c)), f.data.push_back(uint8_t(c >> 8)), f.data.push_back(uint8_t(c >> 16));
        }
        while (f.data.size() % 4) f.data.push_back(0);
    }
    WriteBytes(path, MakeBmp(f));
}

// 20x20 red with a black (the transparent colour) 10x10 top-left corner.
void WriteHoleBmp(const std::string &path)
{
    // The corner is 0, the same value RedSprite passes as the transparency colour. Changing one
    // without the other would make the corner opaque black and break the tests that look through
    // it.
    WriteBmpOf(path, 20, 20, [](int x, int y) { return x < 10 && y < 10 ? 0u : RED; });
}

// Three 20x20 cells side by side: red, green, blue.
void WriteCellsBmp(const std::string &path)
{
    WriteBmpOf(path, 60, 20, [](int x, int) { return x < 20 ? RED : x < 40 ? GREEN : BLUE; });
}

// Sprite id from that picture through a brush.
void RedSprite(lvAppletScript &s, int id = 1)
{
    // The brush gets the id 90 + id, so sprite 1 comes from brush 91. That keeps clear of brush
    // 80, which CellSprites uses in the same scripts. The id also goes into the case keys, to keep
    // two such sprites apart.
    std::string n = std::to_string(id);
    s.Case("ldb" + n, "loadbrush", {90 + id, Str("hole.bmp"), Fields({{"transparency", 0}})});
    s.Case("mks" + n, "createsprite", {id, BRUSH, 90 + id});
}

TEST(SpritesApplet, SpriteStaysAboveWhatIsDrawnLater)
{
    lvAppletScript s;
    // Defines sprite 1 but shows nothing yet; it is displayed before the box and the brush so that
    // both are drawn while it is on screen.
    RedSprite(s);
    // Covers 10 to 29 in both directions. The box then covers 0 to 99 and the brush 15 to 54, so
    // each probe below falls on a different stack of the three.
    s.Case("show", "displaysprite", {1, 10, 10});
    s.Case("fill", "setfillstyle", {1});
    s.Case("box", "box", {0, 0, 100, 100, BLUE});
    s.Case("mkg", "createbrush", {5, 40, 40, GREEN});
    s.Case("brush", "displaybrush", {5, 15, 15});
    Snap(s, "drawn");
    s.Case("count", "getattribute", {DISPLAY, 1, ATTRSPRITES});
    // What was drawn lies under the sprite: ReadPixel reads it there.
    s.Case("under", "readpixel", {25, 25});
    // This point lies in the sprite's transparent corner and outside the brush, so the box is both
    // what is seen and what is read.
    s.Case("underbox", "readpixel", {12, 12});
    SpriteRun r;
    r.Fixtures();
    r.Go(s, {"drawn"});
    ExpectPixels(r, "drawn",
                 {
                     {25, 25, RED},    // the sprite over the brush drawn after it
                     {11, 25, RED},    // ... and over the box, where the brush does not reach
                     {12, 12, BLUE},   // its transparent corner shows the picture under it
                     {17, 17, GREEN},  // ... and the brush
                     {50, 50, GREEN},  {5, 5, BLUE}, {150, 150, 0},
                 });
    // The box and the brush are drawn into the picture and do not count as sprites; only sprite 1
    // does.
    EXPECT_EQ(r["count"], "0 1") << r.all;
    EXPECT_EQ(r["under"], "0 " + std::to_string(GREEN)) << r.all;
    // readpixel and the snapshot differ on purpose: at 25,25 the snapshot shows the sprite's red
    // while readpixel gives the green beneath it.
    EXPECT_EQ(r["underbox"], "0 " + std::to_string(BLUE)) << r.all;
}

// Sprite 2: the three cells as frames; anim 5 of the same cells saved as a GIF and loaded as
// sprite 3; sprite 4 links 2 and 3 (six frames).
void CellSprites(lvAppletScript &s)
{
    // No transparency is given, so sprites cut from this brush are opaque;
    // FramesComeFromBrushGridsGifsAndLinks checks that sprite 2 has no mask.
    s.Case("ldcells", "loadbrush", {80, Str("cells.bmp")});
    // After the brush id come frame width, frame height, number of frames and frames per row.
    // Three 20 px frames a row use up the 60 px width exactly.
    s.Case("grid", "createsprite", {2, BRUSH, 80, 20, 20, 3, 3});
    s.Case("mkanim", "createanim", {5, 80, 20, 20, 3, 3});
    // The GIF is made by the script itself, so this case has to run before the one that loads it
    // as sprite 3.
    s.Case("savegif", "saveanim", {5, Str("cells.gif")});
    s.Case("loadgif", "loadsprite", {3, Str("cells.gif")});
    // Frames are numbered on through the sources: 1 to 3 are sprite 2's red, green and blue, 4 to
    // 6 are sprite 3's. While this link exists neither source can be scaled or flipped, and
    // freeing sprite 2 frees it too.
    s.Case("link", "createsprite", {4, SPRITE, 2, 3});
}

TEST(SpritesApplet, FramesComeFromBrushGridsGifsAndLinks)
{
    lvAppletScript s;
    RedSprite(s);
    CellSprites(s);
    // Frame 4 of the link is the GIF's first frame; the grid's third frame is blue.
    s.Case("showlink", "displaysprite", {4, 0, 100, 4});
    // The order of showing matters. Sprites 4, 2 and 1 are displayed in turn, which gives sprite 1
    // the z position 3 expected in the table.
    s.Case("showgrid", "displaysprite", {2, 100, 100, 3});
    s.Case("showwhole", "displaysprite", {1, 200, 100});
    Snap(s, "frames");
    // Frame 0 at the last frame comes round to frame 1; unchanged frame and place do nothing.
    s.Case("next", "displaysprite", {2, 100, 100});
    // Sprite 2 was left at frame 3 of 3, so a display without a frame number has to bring it to 1,
    // not to 4.
    s.Case("nextframe", "getattribute", {SPRITE, 2, ATTRCURFRAME});
    s.Case("again", "displaysprite", {2, 100, 100, 1});
    // Taken after the wrap and the repeated display, so the red of frame 1 has to have replaced
    // the blue of frame 3 at the same place.
    Snap(s, "wrapped");
    // One getattribute query and its answer. An expected text starting with 0 is compared whole;
    // any other is an error code and is compared with the code alone. Sprite 3 is never displayed
    // here, so its position is refused with 1220 while its frame count still answers.
    struct Attr {
        const char *key;
        int id, attribute;
        const char *expected;
        int frame = 0;
    } attrs[] = {
        {"w", 4, ATTRWIDTH, "0 20"},          {"h", 2, ATTRHEIGHT, "0 20"},
        {"frames1", 1, ATTRNUMFRAMES, "0 1"}, {"frames2", 2, ATTRNUMFRAMES, "0 3"},
        {"frames3", 3, ATTRNUMFRAMES, "0 3"}, {"frames4", 4, ATTRNUMFRAMES, "0 6"},
        {"mask1", 1, ATTRHASMASK, "0 1"},     {"mask2", 2, ATTRHASMASK, "0 0"},
        {"alpha1", 1, ATTRHASALPHA, "0 0"},   {"key1", 1, ATTRTRANSPARENTCOLOR, "0 0"},
        {"pen1", 1, ATTRTRANSPARENTPEN, "0 -1"}, {"depth2", 2, ATTRDEPTH, "0 24"},
        {"x", 2, ATTRXPOS, "0 100"},          {"y", 2, ATTRYPOS, "0 100"},
        {"cur", 4, ATTRCURFRAME, "0 4"},      {"z", 1, ATTRZPOS, "0 3"},
        {"on", 2, ATTRONSCREEN, "0 1"},       {"off", 3, ATTRONSCREEN, "0 0"},
        {"offx", 3, ATTRXPOS, "1220"},        {"frame9", 2, ATTRDEPTH, "1094", 9},
        {"unknown", 2, 999, "1080"},
    };
    for (const Attr &a : attrs) {
        std::vector<lvAppletArg> args = {SPRITE, a.id, a.attribute};
        // The frame is passed on only when a row sets one. Row frame9 asks for frame 9 of a sprite
        // that has three and must get 1094.
        if (a.frame) args.push_back(a.frame);
        s.Case(a.key, "getattribute", args);
    }
    s.Case("count", "getattribute", {DISPLAY, 1, ATTRSPRITES});
    SpriteRun r;
    r.Fixtures();
    r.Go(s, {"frames", "wrapped"});
    // The steps that build and show the sprites are checked first, so that a failed one is named
    // directly and not only seen as a wrong pixel later.
    for (const char *key : {"grid", "mkanim", "savegif", "loadgif", "link", "showlink", "showgrid", "next", "again"})
        EXPECT_EQ(Code(r[key]), "0") << key << r.all;
    EXPECT_EQ(r.At("frames", 10, 110), RED);
    EXPECT_EQ(r.At("frames", 110, 110), BLUE);
    EXPECT_EQ(r.At("frames", 215, 115), RED);
    // This point is 5,5 inside sprite 1, in its transparent corner, where the empty display shows
    // through.
    EXPECT_EQ(r.At("frames", 205, 105), 0u);
    EXPECT_EQ(r["nextframe"], "0 1");
    EXPECT_EQ(r.At("wrapped", 110, 110), RED);
    // The first character decides the comparison, which works because no error code in the table
    // starts with 0.
    for (const Attr &a : attrs) EXPECT_EQ(a.expected[0] == '0' ? r[a.key] : Code(r[a.key]), a.expected) << a.key;
    // Sprites 4, 2 and 1 are on screen; showing sprite 2 again does not count it twice.
    EXPECT_EQ(r["count"], "0 3");
}

// Every way a sprite's frames can fail to be made answers its code to a script that
// handles errors, and the applet goes on (the failures once unwound the stack by the code
// and ended the applet).
TEST(SpritesApplet, FailedSpriteLoadsAnswerTheirCodes)
{
    lvAppletScript s;
    // Makes sprite 4 as a link before the failing cases try to put something else under the same
    // id.
    CellSprites(s);
    s.Case("wide", "createbrush", {81, 80, 20, RED});
    // Each row is a load or creation that must fail. In row narrow, five frames of 20 px need 100
    // px of an 80 px brush. In row countmax, one frame per row would need 2147483647 rows of a
    // brush 20 px high.
    struct {
        const char *key, *command;
        std::vector<lvAppletArg> args;
        const char *code;
    } cases[] = {
        {"nofile", "loadsprite", {4, Str("/nonexistent/none.gif")}, "1045"},
        {"alphapal", "loadsprite", {4, Str("cells.gif"), Fields({{"loadalpha", 1}, {"loadpalette", 1}})}, "1055"},
        {"nobrush", "createsprite", {4, BRUSH, 99}, "1174"},
        // Five 20-pixel frames a row do not fit an 80-pixel brush.
        {"narrow", "createsprite", {4, BRUSH, 81, 20, 20, 4, 5}, "1156"},
        // As many frames as an int holds: the grid is measured before anything is made.
        {"countmax", "createsprite", {4, BRUSH, 81, 1, 1, 2147483647, 1}, "1156"},
    };
    for (auto &c : cases) s.Case(c.key, c.command, c.args);
    // Sprite 4 existed as a link when the script began the failing cases. The expected 1219 shows
    // that by their end nothing is held under that id, neither the old link nor a half-made
    // sprite.
    s.Case("absent", "getattribute", {SPRITE, 4, ATTRWIDTH});
    // The id must still be usable after the failures. With no grid given the whole brush becomes
    // one frame, hence the width of 80.
    s.Case("after", "createsprite", {4, BRUSH, 81});
    s.Case("width", "getattribute", {SPRITE, 4, ATTRWIDTH});
    SpriteRun r;
    r.Fixtures();
    r.Go(s);
    for (auto &c : cases) EXPECT_EQ(Code(r[c.key]), c.code) << c.key << "\n" << r.all;
    EXPECT_EQ(Code(r["absent"]), "1219") << r.all;
    EXPECT_EQ(r["width"], "0 80") << r.all;
}

TEST(SpritesApplet, LinkedSpritesAreThereAtStartUp)
{
    lvAppletScript s;
    // The script creates no sprites at all: 9 and 10 must already be there from the link options
    // when its first line runs.
    s.Case("frames", "getattribute", {SPRITE, 9, ATTRNUMFRAMES});
    s.Case("width", "getattribute", {SPRITE, 9, ATTRWIDTH});
    s.Case("whole", "getattribute", {SPRITE, 10, ATTRWIDTH});
    s.Case("mask", "getattribute", {SPRITE, 10, ATTRHASMASK});
    s.Case("show", "displaysprite", {9, 0, 0, 2});
    Snap(s, "shown");
    SpriteRun r;
    r.Fixtures();
    // The paths depend on the scratch directory, so the run object and its fixtures are made
    // before the link string can be put together.
    std::string cells = r.dir.File("cells.bmp"), hole = r.dir.File("hole.bmp");
    // Each option gives the id, then the settings after commas, then a file name and the path of
    // the file. Sprite 9 is a grid of three frames in one row; sprite 10 is the whole picture with
    // black transparent.
    r.Go(s, {"shown"},
         "--sprite 9,width=20,height=20,frames=3,fpr=3:cells.bmp:" + cells + " --sprite 10,transparency=0:hole.bmp:" +
             hole);
    EXPECT_EQ(r["frames"], "0 3") << r.all;
    EXPECT_EQ(r["width"], "0 20");
    EXPECT_EQ(r["whole"], "0 20");
    EXPECT_EQ(r["mask"], "0 1");
    // Frame 2 of the linked grid is the green cell, which shows that the grid settings were
    // applied and not just the picture loaded.
    EXPECT_EQ(r.At("shown", 10, 10), GREEN);
}

TEST(SpritesApplet, RefusalsAndTheLinksFreedWithTheirSources)
{
    lvAppletScript s;
    RedSprite(s);
    CellSprites(s);
    s.Case("mkbig", "createbrush", {81, 30, 30, GREEN});
    s.Case("big", "createsprite", {6, BRUSH, 81});
    // Passing nil lets the command choose the id. Keep stores what it returns under the name
    // handle, and a later argument "@handle" stands for it.
    s.Keep("handle", "mkhandle", "createsprite", {"nil", BRUSH, 81});
    // Sprites 1 and 6 stay on screen through the table, at z positions 1 and 2. The rows about
    // shown sprites and about z positions depend on exactly this.
    s.Case("show", "displaysprite", {1, 0, 0});
    s.Case("show2", "displaysprite", {6, 50, 0});
    // Each row is one refused command and its code. Sprite 4 links 2 and 3, so scaling or flipping
    // any of the three gives 1228, row scaleok included as it acts on sprite 3. Sprites 2 and 6
    // differ in size, 20 and 30 px, and so cannot be linked. Rows zsame and zlast ask for places
    // the sprites already hold.
    struct Row {
        const char *key, *command;
        std::vector<lvAppletArg> args;
        const char *code;
    } rows[] = {
        {"scaleshown", "scalesprite", {1, 20, 20}, "1227"},     // the same size too
        {"flipshown", "flipsprite", {1, 0}, "1227"},
        {"scalelink", "scalesprite", {4, 40, 40}, "1228"},
        {"scalesource", "scalesprite", {2, 40, 40}, "1228"},
        {"flipsource", "flipsprite", {3, 1}, "1228"},
        {"removenot", "removesprite", {2}, "1220"},
        {"removehandle", "removesprite", {"@handle"}, "1325"},
        {"removemissing", "removesprite", {77}, "1220"},
        {"sizes", "createsprite", {7, SPRITE, 2, 6}, "1382"},
        {"linkedsource", "createsprite", {7, SPRITE, 4, 2}, "1381"},
        {"onesource", "createsprite", {7, SPRITE, 2}, "1055"},
        {"gridpart", "createsprite", {7, BRUSH, 80, 20, 20}, "1055"},
        {"gridzero", "createsprite", {7, BRUSH, 80, 0, 20, 3, 3}, "1055"},
        {"zsame", "setspritezpos", {1, 1}, "1055"},
        {"zlast", "setspritezpos", {6, 0}, "1055"},
        {"zneg", "setspritezpos", {1, -1}, "1055"},
        {"frame", "displaysprite", {2, 0, 0, 4}, "1094"},
        {"missing", "freesprite", {77}, "1219"},
        {"scaleok", "scalesprite", {3, "\"200%\"", 10}, "1228"},
        {"copyself", "copysprite", {2, 2}, "1055"},
    };
    for (const Row &row : rows) s.Case(row.key, row.command, row.args);
    // Scaling and flipping a sprite no link uses and nothing shows works.
    s.Case("copy", "copysprite", {2, 8});
    // The two sizes are given in different ways: 50% of the width 20 gives 10, while 40 is the
    // height itself. The copy has no link using it, so it may be scaled although its original may
    // not.
    s.Case("scale", "scalesprite", {8, Str("50%"), 40});
    s.Case("scaledw", "getattribute", {SPRITE, 8, ATTRWIDTH});
    s.Case("scaledh", "getattribute", {SPRITE, 8, ATTRHEIGHT});
    s.Case("flip", "flipsprite", {8, 1});
    // Freeing a source frees the link that uses it.
    s.Case("before", "getattribute", {SPRITE, 0, 60});
    // Seven sprites exist before this: 1, 2, 3, 4, 6, 8 and the one behind the handle. Freeing 2
    // takes link 4 with it and leaves five. The refused attempts to make sprite 7 must add nothing
    // to the count.
    s.Case("free", "freesprite", {2});
    s.Case("linkgone", "getattribute", {SPRITE, 4, ATTRWIDTH});
    s.Case("after", "getattribute", {SPRITE, 0, 60});
    // Layers on: sprites must go first, and then they are refused.
    s.Case("layerson", "enablelayers", {});
    // Sprites 1 and 6 are still shown, so the first enablelayers answers 1224. Only after this
    // removal can the second one succeed.
    s.Case("removeall", "removesprites", {});
    s.Case("layerson2", "enablelayers", {});
    s.Case("layershow", "displaysprite", {1, 0, 0});
    s.Case("layermove", "movesprite", {1, 0, 0, 100, 0});
    SpriteRun r;
    r.Fixtures();
    r.Go(s);
    for (const Row &row : rows) EXPECT_EQ(Code(r[row.key]), row.code) << row.key << ": " << r[row.key];
    EXPECT_EQ(Code(r["copy"]), "0");
    EXPECT_EQ(Code(r["scale"]), "0");
    EXPECT_EQ(r["scaledw"], "0 10");
    EXPECT_EQ(r["scaledh"], "0 40");
    EXPECT_EQ(Code(r["flip"]), "0");
    EXPECT_EQ(r["before"], "0 7") << r.all;
    EXPECT_EQ(Code(r["free"]), "0");
    EXPECT_EQ(Code(r["linkgone"]), "1219");
    EXPECT_EQ(r["after"], "0 5") << r.all;
    EXPECT_EQ(Code(r["layerson"]), "1224");
    EXPECT_EQ(Code(r["layerson2"]), "0");
    EXPECT_EQ(Code(r["layershow"]), "1162");
    EXPECT_EQ(Code(r["layermove"]), "1162");
}

TEST(SpritesApplet, ZOrderRemovalAndKeepingThePicture)
{
    lvAppletScript s;
    RedSprite(s);
    CellSprites(s);
    // Sprite 1 covers 0 to 19 and sprite 2, shown after it, 5 to 24. The point 15,15 lies in both
    // and in the red part of sprite 1, so its colour tells which one is on top.
    s.Case("red", "displaysprite", {1, 0, 0});
    s.Case("green", "displaysprite", {2, 5, 5, 2});
    Snap(s, "first");
    // Moving sprite 2 to position 1 pushes sprite 1 up to 2.
    s.Case("tobottom", "setspritezpos", {2, 1});
    s.Case("zred", "getattribute", {SPRITE, 1, ATTRZPOS});
    Snap(s, "swapped");
    s.Case("remove", "removesprite", {1});
    Snap(s, "removed");
    s.Case("red2", "displaysprite", {1, 40, 40});
    // With the argument 1 the sprites leave the list but their pixels stay and become part of the
    // picture. That is why readpixel, which otherwise sees beneath sprites, finds red at 55,55
    // afterwards.
    s.Case("keep", "removesprites", {1});
    s.Case("gone", "getattribute", {SPRITE, 1, ATTRONSCREEN});
    s.Case("count", "getattribute", {DISPLAY, 1, ATTRSPRITES});
    s.Case("keptpixel", "readpixel", {55, 55});
    Snap(s, "kept");
    SpriteRun r;
    r.Fixtures();
    r.Go(s, {"first", "swapped", "removed", "kept"});
    EXPECT_EQ(r.At("first", 15, 15), GREEN);
    EXPECT_EQ(r.At("swapped", 15, 15), RED);
    EXPECT_EQ(r["zred"], "0 2");
    EXPECT_EQ(r.At("removed", 15, 15), GREEN);
    // Red before the removal and outside sprite 2, so it must fall back to the empty picture.
    EXPECT_EQ(r.At("removed", 2, 18), 0u);
    EXPECT_EQ(r["gone"], "0 0");
    EXPECT_EQ(r["count"], "0 0");
    EXPECT_EQ(r["keptpixel"], "0 " + std::to_string(RED));
    EXPECT_EQ(r.At("kept", 55, 55), RED);
    EXPECT_EQ(r.At("kept", 15, 15), GREEN);
}

// Drawing finds the sprites over it by where they are now and in their present order: after
// moves (near and far) and a change of z order, a box drawn over only the new places still
// lies under the sprites there, and nothing is left where they were.
TEST(SpritesApplet, DrawingFindsSpritesWhereTheyMovedInTheirPresentOrder)
{
    lvAppletScript s;
    RedSprite(s);
    CellSprites(s);
    s.Case("blue", "displaysprite", {3, 200, 200, 3});  // lowest throughout, far from the others
    s.Case("red", "displaysprite", {1, 0, 0, 1});
    s.Case("green", "displaysprite", {2, 5, 5, 2});
    // A move by one pixel, so the old and new places overlap almost wholly; the next case moves
    // sprite 2 to a place that does not overlap its old one.
    s.Case("nudge", "displaysprite", {1, 1, 0, 1});
    s.Case("far", "displaysprite", {2, 60, 60, 2});
    // The blue sprite holds position 1, so position 2 puts green just above it and lifts red to
    // the top.
    s.Case("under", "setspritezpos", {2, 2});
    s.Case("over", "displaysprite", {1, 55, 55, 1});
    s.Case("fill", "setfillstyle", {1});
    // Covers 50 to 99, where both sprites now are: green at 60 to 79 and red at 55 to 74. Drawing
    // has to leave them on top, in the changed order.
    s.Case("box", "box", {50, 50, 50, 50, BLUE});
    // Covers 0 to 29, the places both sprites have left. An entry still kept for an old place
    // would show up over the white.
    s.Case("boxold", "box", {0, 0, 30, 30, WHITE});
    Snap(s, "drawn");
    SpriteRun r;
    r.Fixtures();
    r.Go(s, {"drawn"});
    ExpectPixels(r, "drawn",
                 {
                     {70, 70, RED},    // red, now on top, over green
                     {62, 62, GREEN},  // red's transparent corner shows green under it
                     {78, 78, GREEN},  // green beyond red
                     {52, 52, BLUE},   // the box beside both
                     {15, 15, WHITE},  // neither sprite is left at its old places
                     {3, 3, WHITE},
                     {210, 210, BLUE},
                 });
}

TEST(SpritesApplet, FreeingASpriteShownOnAnotherDisplayTakesItOffThere)
{
    lvAppletScript s;
    RedSprite(s);
    s.Case("mkdisp", "createdisplay", {2, Fields({{"width", 100}, {"height", 100}})});
    s.Case("open", "opendisplay", {2});
    s.Case("sel2", "selectdisplay", {2});
    s.Case("show2", "displaysprite", {1, 30, 30});
    Snap(s, "shown");
    // Another display is made current, so the free that follows has to find the sprite on a
    // display that is not selected.
    s.Case("sel1", "selectdisplay", {1});
    s.Case("free", "freesprite", {1});
    s.Case("back", "selectdisplay", {2});
    // Drawing over where it was composes the picture's list again.
    s.Case("mkb", "createbrush", {7, 10, 10, BLUE});
    // The brush covers 35 to 44. The point 45,45, red while the sprite was shown, lies just
    // outside it and must be empty, while 37,37 must be the brush.
    s.Case("draw", "displaybrush", {7, 35, 35});
    Snap(s, "after");
    s.Case("count", "getattribute", {DISPLAY, 2, ATTRSPRITES});
    SpriteRun r;
    r.Fixtures();
    r.Go(s, {"shown", "after"});
    EXPECT_EQ(Code(r["free"]), "0") << r.all;
    EXPECT_EQ(r.At("shown", 45, 45), RED);
    EXPECT_EQ(r.At("after", 45, 45), 0u);
    EXPECT_EQ(r.At("after", 37, 37), BLUE);
    EXPECT_EQ(r["count"], "0 0");
}

TEST(SpritesApplet, CollisionsConversionsAndPalettes)
{
    // Kinds of collision test, given as the first argument of the collision command. The sprite
    // against sprite kind has the same number as the sprite type.
    const int COLLIDE_SPRITE = 32, COLLIDE_SPRITE_VS_BOX = 48, COLLIDE_SPRITE_VS_BRUSH = 58;
    lvAppletScript s;
    RedSprite(s);
    CellSprites(s);
    s.Case("a", "displaysprite", {1, 0, 0});
    // Covers -12 to 7, so it meets sprite 1 only at 0 to 7, inside the transparent corner that
    // reaches to 9.
    s.Case("b", "displaysprite", {2, -12, -12});
    s.Case("mkb", "createbrush", {70, 4, 4, GREEN});
    // A collision query and its answer. The 4 px box at 2,2 stays within the transparent corner
    // and gives 0, while the same box at 12,12 is on red and gives 1. Sprite 3 is not on screen
    // and answers 1220.
    struct Probe {
        const char *key;
        std::vector<lvAppletArg> args;
        const char *expected;
    } probes[] = {
        // The sprites overlap only inside sprite 1's transparent corner: no pixel collides.
        {"sprites", {COLLIDE_SPRITE, 1, 2}, "0 0"},
        {"boxhole", {COLLIDE_SPRITE_VS_BOX, 1, 2, 2, 4, 4}, "0 0"},
        {"boxred", {COLLIDE_SPRITE_VS_BOX, 1, 12, 12, 4, 4}, "0 1"},
        {"brushhole", {COLLIDE_SPRITE_VS_BRUSH, 1, 70, 1, 1}, "0 0"},
        {"brushred", {COLLIDE_SPRITE_VS_BRUSH, 1, 70, 15, 15}, "0 1"},
        {"notshown", {COLLIDE_SPRITE, 1, 3}, "1220"},
    };
    for (const Probe &p : probes) s.Case(p.key, "collision", p.args);
    // Now sprite 2 starts at 12,12 and overlaps opaque red from 12 to 19, so the same query has to
    // turn to 1.
    s.Case("move", "displaysprite", {2, 12, 12});
    s.Case("touch", "collision", {COLLIDE_SPRITE, 1, 2});
    // Frames become brushes; palette frames give their palette.
    s.Case("convert", "converttobrush", {SPRITE, 2, 71, 2});
    s.Case("convw", "getattribute", {BRUSH, 71, ATTRWIDTH});
    s.Case("convpix", "readbrushpixel", {71, 5, 5});
    // Sprite 2 has three frames, so frame 4 must be refused and not wrapped round.
    s.Case("convframe", "converttobrush", {SPRITE, 2, 72, 4});
    s.Case("link", "getbrushlink", {74, SPRITE, 2, 3});
    s.Case("linkpix", "readbrushpixel", {74, 5, 5});
    s.Case("palsprite", "loadsprite", {9, Str("cells.gif"), Fields({{"loadpalette", 1}})});
    s.Case("paldepth", "getattribute", {SPRITE, 9, ATTRDEPTH});
    s.Case("extract", "extractpalette", {12, SPRITE, 9});
    s.Case("rgbextract", "extractpalette", {13, SPRITE, 2});
    // Writes a pen of sprite 9's palette, and the next case reads it back. The same read on sprite
    // 2, which is 24-bit and has no palette, answers 1644.
    s.Case("setpen", "setpen", {1, 0x123456, Fields({{"type", SPRITE}, {"id", 9}})});
    s.Case("getpen", "getpen", {1, Fields({{"type", SPRITE}, {"id", 9}})});
    s.Case("rgbpen", "getpen", {1, Fields({{"type", SPRITE}, {"id", 2}})});
    SpriteRun r;
    r.Fixtures();
    r.Go(s);
    // A space as the second character marks a one-digit code followed by a value, as in "0 1",
    // which is compared whole. A text such as "1220" has none and is compared as a code.
    for (const Probe &p : probes)
        EXPECT_EQ(p.expected[1] == ' ' ? r[p.key] : Code(r[p.key]), p.expected) << p.key << r.all;
    EXPECT_EQ(r["touch"], "0 1");
    EXPECT_EQ(Code(r["convert"]), "0");
    EXPECT_EQ(r["convw"], "0 20");
    EXPECT_EQ(r["convpix"], "0 " + std::to_string(GREEN));
    EXPECT_EQ(Code(r["convframe"]), "1094");
    EXPECT_EQ(Code(r["link"]), "0") << r.all;
    EXPECT_EQ(r["linkpix"], "0 " + std::to_string(BLUE));
    EXPECT_EQ(Code(r["palsprite"]), "0") << r.all;
    // Checks only that the depth is no longer 24; the exact depth of the loaded GIF is left open.
    EXPECT_NE(r["paldepth"], "0 24");
    EXPECT_EQ(Code(r["extract"]), "0") << r.all;
    EXPECT_EQ(Code(r["rgbextract"]), "1644");
    EXPECT_EQ(Code(r["setpen"]), "0") << r.all;
    EXPECT_EQ(r["getpen"], "0 " + std::to_string(0x123456));
    EXPECT_EQ(Code(r["rgbpen"]), "1644");
}

// x of the sprite after each AsyncDrawFrame of the move until the draw ends.
std::vector<int> AsyncTrace(SpriteRun &r, int steps)
{
    // Reads the cases named x0, x1 and so on, each paired with f0, f1 and so on, so the script
    // must use these names with the same numbering.
    std::vector<int> xs;
    for (int i = 0; i < steps; i++) {
        std::istringstream line(r["x" + std::to_string(i)]);
        int code, x;
        // Stops at a missing answer, whose empty text cannot be parsed, and at a non-zero code.
        if (!(line >> code >> x) || code) break;
        xs.push_back(x);
        // "0 1" from asyncdrawframe marks the last frame. The test comes after push_back so that
        // the final position is part of the trace.
        if (r["f" + std::to_string(i)] == "0 1") break;
    }
    return xs;
}

TEST(SpritesApplet, AsyncMovesStepOneFrameAtATime)
{
    // With 10 px a frame the bounce travels 260 + 240 + 120 + 60 + 30 + 10 = 720 px, about 72
    // frames. The 90 steps leave some room; too few would cut the trace before the sprite comes to
    // rest.
    const int FASTSPEED = -2, BOUNCE = 1, ATTRTYPE = 9, steps = 90;
    lvAppletScript s;
    RedSprite(s);
    s.Keep("mv", "move", "movesprite",
           {1, 0, 40, 100, 40, Fields({{"fx", BOUNCE}, {"speed", 10}, {"animspeed", FASTSPEED}, {"async", 1}})});
    // Asked before any asyncdrawframe: setting up the move already places the sprite at its start.
    s.Case("start", "getattribute", {SPRITE, 1, ATTRXPOS});
    s.Case("drawframes", "getattribute", {ASYNCDRAW, "@mv", ATTRNUMFRAMES});
    s.Case("drawtype", "getattribute", {ASYNCDRAW, "@mv", ATTRTYPE});
    for (int i = 0; i < steps; i++) {
        s.Case("f" + std::to_string(i), "asyncdrawframe", {"@mv"});
        s.Case("x" + std::to_string(i), "getattribute", {SPRITE, 1, ATTRXPOS});
    }
    s.Case("y", "getattribute", {SPRITE, 1, ATTRYPOS});
    s.Case("mkb", "createbrush", {1, 10, 10, BLUE});
    // Start and end are the same point. The count of draws asked for next must be 0, which covers
    // both this command and the finished sprite move.
    s.Case("nothing", "movebrush", {1, 0, 0, 0, 0});
    s.Case("draws", "getattribute", {ASYNCDRAW, 0, 60});
    SpriteRun r;
    r.Fixtures();
    r.Go(s);
    EXPECT_EQ(Code(r["move"]), "0") << r.all;
    EXPECT_EQ(r["start"], "0 0");
    EXPECT_EQ(r["drawframes"], "0 0");
    EXPECT_EQ(r["drawtype"], "0 1");
    std::vector<int> xs = AsyncTrace(r, steps);
    // 160 beyond the end, 80 before, 40 beyond, 20 before, 10 beyond, then on the end.
    std::vector<int> turns;
    // A turn is a point where the step before and the step after have opposite signs: 250, 260,
    // 250 gives 10 times -10, so 260 is noted. The bound written as i + 1 < size also holds for an
    // empty trace, where size - 1 would wrap round.
    for (size_t i = 1; i + 1 < xs.size(); i++)
        if ((xs[i] - xs[i - 1]) * (xs[i + 1] - xs[i]) < 0) turns.push_back(xs[i]);
    EXPECT_EQ(turns, (std::vector<int>{260, 20, 140, 80, 110})) << r.all;
    // An ASSERT, because back() on an empty vector is undefined and the test must not go on to it.
    ASSERT_FALSE(xs.empty());
    EXPECT_EQ(xs.back(), 100);
    EXPECT_EQ(r["y"], "0 40");
    // The draw ended and was freed; the empty move drew nothing and made no draw.
    EXPECT_EQ(Code(r["nothing"]), "0");
    EXPECT_EQ(r["draws"], "0 0");
}

TEST(SpritesApplet, SyncMovesLeaveTheObjectAtTheEndOverThePicture)
{
    const int FASTSPEED = -2, LAYER = 22;
    lvAppletScript s;
    s.Case("ldcells", "loadbrush", {80, Str("cells.bmp")});
    s.Case("mkanim", "createanim", {5, 80, 20, 20, 3, 3});
    // A white ground under the path of the animation, so that anything it leaves behind on the way
    // can be seen.
    s.Case("mkwhite", "createbrush", {6, 200, 100, WHITE});
    s.Case("white", "displaybrush", {6, 0, 0});
    // Five steps of 20 px; frames advance every step: the last drawn is the second.
    s.Case("moveanim", "moveanim", {5, 0, 0, 100, 0, 20, FASTSPEED});
    s.Case("mkred", "createbrush", {8, 10, 10, RED});
    s.Case("movebrush", "movebrush", {8, 0, 120, 60, 120, 20});
    s.Case("mktext", "createtextobject", {3, Str("Hi")});
    s.Case("movetext", "movetextobject", {3, 0, 200, 30, 200, Fields({{"speed", 10}, {"fx", 2}})});
    Snap(s, "off");
    s.Case("mkb", "createbrush", {7, 10, 10, RED});
    // While output goes to a brush a move is refused with 1082. The endselect that follows sends
    // drawing back to the display for the rest of the script.
    s.Case("selb", "selectbrush", {7});
    s.Case("redirected", "movebrush", {7, 0, 0, 50, 50});
    s.Case("endb", "endselect", {});
    s.Case("clear", "cls", {});
    s.Case("on", "enablelayers", {});
    // The same move as before, now with layers on: it leaves one layer, resting at x 100.
    s.Case("movelayers", "moveanim", {5, 0, 0, 100, 0, 20, FASTSPEED});
    s.Case("layers", "getattribute", {LAYER, 0, 6});
    s.Case("layerx", "getattribute", {LAYER, 1, ATTRXPOS});
    Snap(s, "on");
    // A layer move starting at 100000 + 100 starts 100 px right of the layer.
    s.Case("brushlayer", "displaybrush", {7, 50, 50});
    // The brush was shown at 50, so the start is 50 + 100 = 150. That is read before the first
    // frame is drawn, and one frame brings it to 160.
    s.Keep("mv", "movelayer", "movelayer", {2, 100100, 100000, 300, 50, Fields({{"async", 1}})});
    s.Case("startx", "getattribute", {LAYER, 2, ATTRXPOS});
    s.Case("step", "asyncdrawframe", {"@mv"});
    s.Case("stepx", "getattribute", {LAYER, 2, ATTRXPOS});
    // The move is ended halfway, after which movelayer with only a position places the layer
    // directly at 20,30.
    s.Case("cancel", "cancelasyncdraw", {"@mv"});
    s.Case("at", "movelayer", {2, 20, 30});
    s.Case("atx", "getattribute", {LAYER, 2, ATTRXPOS});
    s.Case("aty", "getattribute", {LAYER, 2, ATTRYPOS});
    SpriteRun r;
    r.Fixtures();
    r.Go(s, {"off", "on"});
    EXPECT_EQ(Code(r["moveanim"]), "0") << r.all;
    // The five steps draw frames 1, 2, 3, 1, 2, so the animation rests on green at 100 to 119.
    // With layers on, the layer holds the next frame, 3, which is blue.
    EXPECT_EQ(r.At("off", 110, 10), GREEN);
    EXPECT_EQ(r.At("off", 5, 5), WHITE);
    EXPECT_EQ(r.At("off", 150, 50), WHITE);
    EXPECT_EQ(r.At("off", 130, 10), WHITE);
    EXPECT_EQ(Code(r["movebrush"]), "0");
    EXPECT_EQ(r.At("off", 65, 125), RED);
    EXPECT_EQ(r.At("off", 5, 125), 0u);
    EXPECT_EQ(Code(r["movetext"]), "0") << r.all;
    EXPECT_EQ(Code(r["redirected"]), "1082");
    EXPECT_EQ(Code(r["movelayers"]), "0") << r.all;
    EXPECT_EQ(r["layers"], "0 1");
    EXPECT_EQ(r["layerx"], "0 100");
    // The layer was set to the frame after the one drawn last.
    EXPECT_EQ(r.At("on", 110, 10), BLUE);
    EXPECT_EQ(r.At("on", 5, 5), 0u);
    EXPECT_EQ(r["startx"], "0 150") << r.all;
    EXPECT_EQ(r["stepx"], "0 160");
    EXPECT_EQ(r["atx"], "0 20");
    EXPECT_EQ(r["aty"], "0 30");
}

// Sprites, moves and layers driven to the 32-bit edges, with speeds far past them and
// NaN: every command answers, and nothing wraps (the sanitized run stops on any overflow).
TEST(SpritesApplet, PositionsAndSpeedsAtThe32BitEdges)
{
    const int BOUNCE = 1, SMOOTHOUT = 2, DAMPED = 3, SINE = 4, BIGSINE = 5, UPPERCURVE = 7, LAYER = 22;
    const int MAX = 2147483647;
    // A double because 2147483648 does not fit an int, while a double holds the value exactly. The
    // -MAX used in one row is a different number, one above this limit.
    const double MIN = -2147483648.0;
    lvAppletScript s;
    RedSprite(s);
    s.Case("mkb", "createbrush", {2, 10, 10, BLUE});
    // The rows run in this order within one applet and build on each other: sprites are removed
    // before layers are enabled, and the layer is pushed past the edge and back before it is
    // placed. For movesprite an animation speed, here -1, stands between the speed and the effect;
    // movebrush takes the effect right after the speed.
    struct Row {
        const char *key, *command;
        std::vector<lvAppletArg> args;
        const char *code;
    } rows[] = {
        {"sprfar", "displaysprite", {1, -MAX, MAX}, "0"},
        {"sprcorner", "displaysprite", {1, MAX, MIN}, "0"},
        {"sprback", "displaysprite", {1, 10, 10}, "0"},
        {"fast", "movesprite", {1, 0, 40, 100, 40, 1e12}, "0"},
        {"smooth", "movesprite", {1, 0, 40, 100, 40, 357913942, -1, SMOOTHOUT}, "0"},
        {"bigsine", "movesprite", {1, MIN, MAX, MAX, MAX, MAX, -1, BIGSINE}, "0"},
        {"upper", "movesprite", {1, MIN, MIN, MAX, MIN, 1e12, -1, UPPERCURVE}, "0"},
        {"nanspeed", "movesprite", {1, 0, 40, 100, 40, "nan"}, "1055"},
        {"nanstart", "movesprite", {1, "nan", 40, 100, 40, 1e12}, "1055"},
        // The overshoot of a bounce or damped move at such a speed is more than a path holds.
        {"bounce", "movesprite", {1, 0, 40, 100, 40, MAX, -1, BOUNCE}, "1000"},
        {"damped", "movesprite", {1, 0, 40, 100, 40, 1e12, -1, DAMPED}, "1000"},
        {"sprend", "displaysprite", {1, 10, 10}, "0"},
        {"brushfar", "movebrush", {2, MAX, 0, MIN, 0, 1e12, SINE}, "0"},
        {"brushcorner", "movebrush", {2, MIN, MIN, MAX, MAX, 1e12}, "1000"},
        {"off", "removesprites", {}, "0"},
        {"on", "enablelayers", {}, "0"},
        {"layer", "displaybrush", {2, 10, 10}, "0"},
        {"translate", "translatelayer", {1, MAX, MAX}, "0"},
        {"translate2", "translatelayer", {1, MAX, MAX}, "0"},
        {"translateback", "translatelayer", {1, MIN, MIN}, "0"},
        {"translate3", "translatelayer", {1, MIN, MIN}, "0"},
        {"at", "movelayer", {1, MAX, MIN}, "0"},
        {"fastlayer", "movelayer", {1, 0, 0, 100, 0, 1e12}, "0"},
        {"stylex", "setlayerstyle", {1, Fields({{"translatex", MAX}, {"translatey", MIN}})}, "0"},
        {"stylex2", "setlayerstyle", {1, Fields({{"translatex", MAX}, {"translatey", MIN}})}, "0"},
        {"home", "movelayer", {1, 20, 30}, "0"},
    };
    for (const Row &row : rows) s.Case(row.key, row.command, row.args);
    // The last row places the layer at 20,30, so whatever the extreme rows before it did must
    // leave no trace in the position.
    s.Case("x", "getattribute", {LAYER, 1, ATTRXPOS});
    s.Case("y", "getattribute", {LAYER, 1, ATTRYPOS});
    Snap(s, "home");
    SpriteRun r;
    r.Fixtures();
    r.Go(s, {"home"});
    for (const Row &row : rows) EXPECT_EQ(Code(r[row.key]), row.code) << row.key << "\n" << r.all;
    EXPECT_EQ(r["x"], "0 20") << r.all;
    EXPECT_EQ(r["y"], "0 30") << r.all;
    // This point is 5,5 inside the 10 px brush at 20,30, which shows that the layer is still drawn
    // properly after the extremes.
    EXPECT_EQ(r.At("home", 25, 35), BLUE);
}

TEST(SpritesApplet, EveryCommandIsReachableByName)
{
    // The commands the scripts above use for sprites and moves. A new command of this kind needs
    // its name added here to be covered by the check.
    const char *names[] = {"CreateSprite",  "LoadSprite",   "FreeSprite",    "CopySprite",   "ScaleSprite",
                           "FlipSprite",    "DisplaySprite", "RemoveSprite", "RemoveSprites", "SetSpriteZPos",
                           "MoveBrush",     "MoveTextObject", "MoveLayer",   "MoveAnim",      "MoveSprite"};
    ExpectCommandsRegistered(names);
}

}  // namespace
