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

const unsigned RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, WHITE = 0xFFFFFF;
const int SPRITE = 32, BRUSH = 3, ASYNCDRAW = 37, DISPLAY = 21;
const int ATTRWIDTH = 0, ATTRHEIGHT = 1, ATTRTRANSPARENTCOLOR = 5, ATTRXPOS = 7, ATTRYPOS = 8, ATTRNUMFRAMES = 11,
          ATTRCURFRAME = 12, ATTRHASMASK = 16, ATTRHASALPHA = 17, ATTRONSCREEN = 23, ATTRZPOS = 74,
          ATTRSPRITES = 95, ATTRDEPTH = 103, ATTRTRANSPARENTPEN = 105;

struct SpriteRun {
    lvScratchDir dir;
    std::map<std::string, std::string> lines;
    std::string all;
    std::map<std::string, Snapshot> snaps;
    void Go(const lvAppletScript &s, const std::vector<std::string> &names = {}, const std::string &link = "")
    {
        int exitCode = -1;
        lines = RunAppletScript(dir, s, link, &exitCode, &all);
        EXPECT_EQ(exitCode, 0) << all;
        for (const std::string &n : names) EXPECT_TRUE(snaps[n].Load(dir.File(n + ".bmp"))) << n << all;
    }
    std::string operator[](const std::string &key) { return lines[key]; }
    unsigned At(const std::string &snap, int x, int y) { return snaps[snap].Pixel(x, y); }
};

void Snap(lvAppletScript &s, const std::string &name) { s.Case(name, "savesnapshot", {Str(name + ".bmp"), 1, 0}); }

// A 20x20 BMP: red with a black 10x10 top-left corner (the brush's transparent colour).
void WriteHoleBmp(const std::string &path)
{
    BmpFixture f;
    f.width = f.height = 20;
    for (int row = 19; row >= 0; row--)  // bottom-up
        for (int x = 0; x < 20; x++) {
            bool hole = x < 10 && row < 10;
            Bytes bgr = {0, 0, uint8_t(hole ? 0 : 255)};
            f.data.insert(f.data.end(), bgr.begin(), bgr.end());
        }
    WriteBytes(path, MakeBmp(f));
}

// Sprite id from that picture through a brush.
void RedSprite(lvAppletScript &s, int id = 1)
{
    std::string n = std::to_string(id);
    s.Case("ldb" + n, "loadbrush", {90 + id, Str("hole.bmp"), Fields({{"transparency", 0}})});
    s.Case("mks" + n, "createsprite", {id, BRUSH, 90 + id});
}

TEST(SpritesApplet, SpriteStaysAboveWhatIsDrawnLater)
{
    lvAppletScript s;
    RedSprite(s);
    s.Case("show", "displaysprite", {1, 10, 10});
    s.Case("mkblue", "createbrush", {6, 100, 100, BLUE});
    s.Case("blue", "displaybrush", {6, 0, 0});
    s.Case("mkg", "createbrush", {5, 40, 40, GREEN});
    s.Case("brush", "displaybrush", {5, 15, 15});
    Snap(s, "drawn");
    s.Case("count", "getattribute", {DISPLAY, 1, ATTRSPRITES});
    // What was drawn lies under the sprite: ReadPixel reads it there.
    s.Case("under", "readpixel", {25, 25});
    SpriteRun r;
    WriteHoleBmp(r.dir.File("hole.bmp"));
    r.Go(s, {"drawn"});
    struct {
        int x, y;
        unsigned colour;
    } probes[] = {
        {25, 25, RED},    // the sprite over the brush drawn after it
        {12, 12, BLUE},   // its transparent corner shows the picture under it
        {17, 17, GREEN},  // ... and the brush
        {50, 50, GREEN},  {5, 5, BLUE}, {150, 150, 0},
    };
    for (auto &p : probes) EXPECT_EQ(r.At("drawn", p.x, p.y), p.colour) << p.x << "," << p.y << r.all;
    EXPECT_EQ(r["count"], "0 1") << r.all;
    EXPECT_EQ(r["under"], "0 " + std::to_string(GREEN)) << r.all;
}

}  // namespace
