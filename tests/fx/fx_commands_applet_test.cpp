// The "transitionfx" commands run by the runtime executable on an offscreen display:
// what each shows, the refusals, and the names the library registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "tests/images/images_applet.h"
#include "tests/fx/pixel_scan.h"
#include "tests/layers/applet_snapshot.h"

namespace {

const int GREEN = 0x00FF00, RED = 0xFF0000, BLUE = 0x0000FF;

std::string Px(int colour) { return "0 " + std::to_string(colour); }

TEST(TransitionCommands, EachTargetEndsShowingItsPicture)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("vwait", "disablevwait", {});
    s.Case("mk2", "createbgpic", {2, 64, 48, GREEN});
    // 30 REVEALLEFT, 0 HSTRIPES, 28 BARS.
    s.Case("bgpic", "displaytransitionfx", {2, 30});
    s.Case("w", "getattribute", {21, 0, 0});
    s.Case("bgpx", "readpixel", {63, 47});
    s.Case("mkbrush", "createbrush", {5, 10, 10, RED});
    s.Case("brush", "displaybrushfx", {5, 20, 20, 28, -2});
    s.Case("brin", "readpixel", {29, 29});
    s.Case("brout", "readpixel", {30, 29});
    s.Case("mk3", "createbgpic", {3, 8, 8, BLUE});
    s.Case("part", "displaybgpicpartfx", {3, 2, 2, 4, 4, 0});
    s.Case("partin", "readpixel", {5, 5});
    s.Case("partout", "readpixel", {6, 6});
    s.Case("partat", "displaybgpicpartfx", {3, 0, 0, 2, 2, Fields({{"type", 31}, {"dx", 40}, {"dy", 1}})});
    s.Case("partatin", "readpixel", {41, 2});
    s.Case("partatout", "readpixel", {42, 2});
    s.Case("mktext", "createtextobject", {9, Str("Hi")});
    s.Case("text", "displaytextobjectfx", {9, 30, 30, 33});
    s.Case("textrandom", "displaytextobjectfx", {9, 30, 30, Fields({{"speed", -2}})});
    s.Case("notext", "displaytextobjectfx", {10, 30, 30, 33});
    s.Case("clear", "clearscreen", {30, RED});
    s.Case("clearpx", "readpixel", {0, 0});
    s.Case("clearpx2", "readpixel", {63, 47});
    // The pushes are not for objects: a brush gets the stripes instead.
    s.Case("push", "displaybrushfx", {5, 0, 0, 78});
    s.Case("random", "displaytransitionfx", {2, 140});
    s.Case("random113", "displaytransitionfx", {2, 113});
    s.Case("afterrandom", "readpixel", {1, 1});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    const std::map<std::string, std::string> expected = {
        {"bgpic", "0 Nil"},     {"w", "0 64"},          {"bgpx", Px(GREEN)},    {"brush", "0 Nil"},
        {"brin", Px(RED)},      {"brout", Px(GREEN)},   {"part", "0 Nil"},      {"partin", Px(BLUE)},
        {"partout", Px(GREEN)}, {"partat", "0 Nil"},    {"partatin", Px(BLUE)}, {"partatout", Px(GREEN)},
        {"clear", "0 Nil"},     {"text", "0 Nil"},      {"textrandom", "0 Nil"},     {"clearpx", Px(RED)},   {"clearpx2", Px(RED)},  {"push", "0 Nil"},
        {"random", "0 Nil"},    {"random113", "0 Nil"}, {"afterrandom", Px(GREEN)},
    };
    for (const auto &[key, value] : expected) EXPECT_EQ(lines[key], value) << key << "\n" << all;
    EXPECT_NE(Code(lines["notext"]), "0") << lines["notext"];
}

// The moving, folding and tiled effects: each run ends on the new BGPic, and an object
// effect over a keyed brush leaves the background in the brush's holes.
TEST(TransitionCommands, MovingAndTiledEffectsEndOnTheirPicture)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("vwait", "disablevwait", {});
    const int colours[] = {GREEN, RED, BLUE, 0x123456, 0xABCDEF};
    // 78 PUSHLEFT, 101 SLIDELEFT, 82 PUZZLE, 128 TURNDOWNTOP, 74 HOPENGATE.
    const int effects[] = {78, 101, 82, 128, 74};
    for (int i = 0; i < 5; i++) {
        std::string n = std::to_string(i);
        s.Case("mk" + n, "createbgpic", {10 + i, 61, 45, colours[i]});
        s.Case("fx" + n, "displaytransitionfx", {10 + i, effects[i]});
        s.Case("a" + n, "readpixel", {0, 0});
        s.Case("b" + n, "readpixel", {30, 22});
        s.Case("c" + n, "readpixel", {60, 44});
    }
    s.Case("mkkeyed", "rgbarraytobrush",
           {5, List({0xFFFF0000u, 0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu, 0xFFFF0000u, 0xFFFF0000u, 0xFF0000FFu,
                     0xFF0000FFu}),
            4, 2});
    s.Case("key", "setbrushtransparency", {5, BLUE});
    // 61 ZOOMCENTER, 105 SPIRAL, 83 DIAGONAL; each at its own place.
    const int objectEffects[] = {61, 105, 83};
    for (int i = 0; i < 3; i++) {
        std::string n = std::to_string(i);
        int x = 5 + 15 * i;
        s.Case("br" + n, "displaybrushfx", {5, x, 10, objectEffects[i]});
        s.Case("in" + n, "readpixel", {x + 1, 11});
        s.Case("hole" + n, "readpixel", {x + 2, 10});
        s.Case("out" + n, "readpixel", {x + 4, 10});
    }
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (int i = 0; i < 5; i++) {
        std::string n = std::to_string(i);
        EXPECT_EQ(lines["fx" + n], "0 Nil") << effects[i] << "\n" << all;
        for (const char *p : {"a", "b", "c"}) EXPECT_EQ(lines[p + n], Px(colours[i])) << p << " " << effects[i];
    }
    for (int i = 0; i < 3; i++) {
        std::string n = std::to_string(i);
        EXPECT_EQ(lines["br" + n], "0 Nil") << objectEffects[i] << "\n" << all;
        EXPECT_EQ(lines["in" + n], Px(RED)) << objectEffects[i];
        EXPECT_EQ(lines["hole" + n], Px(colours[4])) << objectEffects[i];
        EXPECT_EQ(lines["out" + n], Px(colours[4])) << objectEffects[i];
    }
}

// The mixing, rippling, dissolving and shape effects end on their picture: a crossfade to
// a colour, each BGPic effect on its BGPic, and an alpha brush as DisplayBrush composes it.
TEST(TransitionCommands, BlendingAndShapeEffectsEndOnTheirPictures)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("vwait", "disablevwait", {});
    s.Case("mk2", "createbgpic", {2, 64, 48, GREEN});
    s.Case("mk3", "createbgpic", {3, 64, 48, BLUE});
    s.Case("show2", "displaytransitionfx", {2, 0});
    // 115 CROSSFADE to red.
    s.Case("clear", "clearscreen", {115, RED});
    for (auto p : {std::pair<int, int>{0, 0}, {63, 47}, {31, 24}, {63, 0}})
        s.Case("clear" + std::to_string(p.first) + "_" + std::to_string(p.second), "readpixel", {p.first, p.second});
    // 134 WATER1, 138 STRUDEL, 139 DISSOLVE, 97 CLOCKWIPE, 114 SUN, 98 STAR, alternately
    // to BGPic 3 and 2.
    const int ids[] = {134, 138, 139, 97, 114, 98};
    for (int i = 0; i < 6; i++) {
        std::string n = std::to_string(ids[i]);
        s.Case("fx" + n, "displaytransitionfx", {i % 2 ? 2 : 3, ids[i], -2});
        s.Case("corner" + n, "readpixel", {0, 0});
        s.Case("centre" + n, "readpixel", {32, 24});
        s.Case("edge" + n, "readpixel", {63, 47});
    }
    // An alpha brush by DisplayBrushFX (139 DISSOLVE, 116 FADE) and by DisplayBrush.
    s.Case("mkbrush", "createbrush", {7, 8, 6, RED, Fields({{"alphachannel", 1}})});
    s.Case("dissolve", "displaybrushfx", {7, 4, 4, 139});
    s.Case("fade", "displaybrushfx", {7, 20, 4, 116, -2});
    s.Case("plain", "displaybrush", {7, 36, 4});
    for (int x : {0, 3, 7})
        for (int base : {4, 20, 36}) s.Case("b" + std::to_string(base + x), "readpixel", {base + x, 6});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (auto key : {"clear0_0", "clear63_47", "clear31_24", "clear63_0"}) EXPECT_EQ(lines[key], Px(RED)) << key;
    for (int i = 0; i < 6; i++) {
        std::string n = std::to_string(ids[i]);
        int colour = i % 2 ? GREEN : BLUE;
        EXPECT_EQ(lines["fx" + n], "0 Nil") << n << "\n" << all;
        for (auto where : {"corner", "centre", "edge"}) EXPECT_EQ(lines[where + n], Px(colour)) << where << n;
    }
    EXPECT_EQ(lines["dissolve"], "0 Nil") << all;
    EXPECT_EQ(lines["fade"], "0 Nil") << all;
    for (int x : {0, 3, 7}) {
        std::string plain = lines["b" + std::to_string(36 + x)];
        EXPECT_EQ(lines["b" + std::to_string(4 + x)], plain) << x;
        EXPECT_EQ(lines["b" + std::to_string(20 + x)], plain) << x;
    }
}

// A keyed brush shows its colour and leaves the background in its holes, whichever way
// the effect draws it; a text object ends as DisplayTextObject draws it.
TEST(TransitionCommands, MaskedBrushesAndTextObjectsEndAsTheirPlainDraws)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("vwait", "disablevwait", {});
    s.Case("mk2", "createbgpic", {2, 64, 48, GREEN});
    s.Case("show2", "displaytransitionfx", {2, 0});
    s.Case("mkkeyed", "rgbarraytobrush",
           {5, List({0xFFFF0000u, 0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu, 0xFFFF0000u, 0xFFFF0000u, 0xFF0000FFu,
                     0xFF0000FFu}),
            4, 2});
    s.Case("key", "setbrushtransparency", {5, BLUE});
    // 0 HSTRIPES, 30 REVEALLEFT, 38 RECTCENTER, 115 CROSSFADE, 139 DISSOLVE, 116 FADE.
    const int effects[] = {0, 30, 38, 115, 139, 116};
    for (int i = 0; i < 6; i++) {
        std::string n = std::to_string(i);
        int x = 2 + 10 * i;
        s.Case("br" + n, "displaybrushfx", {5, x, 4, effects[i], -2});
        s.Case("in" + n, "readpixel", {x + 1, 5});
        s.Case("hole" + n, "readpixel", {x + 2, 4});
        s.Case("hole2" + n, "readpixel", {x + 3, 5});
    }
    s.Case("mktext", "createtextobject", {9, Str("Hi")});
    s.Case("textfx", "displaytextobjectfx", {9, 2, 20, 30});
    s.Case("textplain", "displaytextobject", {9, 34, 20});
    const int tw = 28, th = 24;
    for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++) {
            std::string at = std::to_string(x) + "_" + std::to_string(y);
            s.Case("fx" + at, "readpixel", {2 + x, 20 + y});
            s.Case("plain" + at, "readpixel", {34 + x, 20 + y});
        }
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (int i = 0; i < 6; i++) {
        std::string n = std::to_string(i);
        EXPECT_EQ(lines["br" + n], "0 Nil") << effects[i] << "\n" << all;
        EXPECT_EQ(lines["in" + n], Px(RED)) << effects[i];
        EXPECT_EQ(lines["hole" + n], Px(GREEN)) << effects[i];
        EXPECT_EQ(lines["hole2" + n], Px(GREEN)) << effects[i];
    }
    EXPECT_EQ(lines["textfx"], "0 Nil") << all;
    int inked = 0;
    for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++) {
            std::string at = std::to_string(x) + "_" + std::to_string(y);
            EXPECT_EQ(lines["fx" + at], lines["plain" + at]) << at;
            inked += lines["fx" + at] != Px(GREEN);
        }
    EXPECT_GT(inked, 10);
}

// The composed display as SaveSnapshot writes it (ReadPixel reads the BGPic itself).
void Snap(lvAppletScript &s, const std::string &name) { s.Case(name, "savesnapshot", {Str(name + ".bmp"), 1, 0}); }

// A green BGPic of the size on show, no vertical-blank waits.
void GreenScene(lvAppletScript &s, int width, int height)
{
    s.Case("vwait", "disablevwait", {});
    s.Case("mk", "createbgpic", {2, width, height, GREEN});
    s.Case("bg", "displaybgpic", {2});
}

struct Snaps {
    std::map<std::string, Snapshot> loaded;
    const Snapshot &Of(lvScratchDir &dir, const std::string &name)
    {
        auto it = loaded.find(name);
        if (it != loaded.end()) return it->second;
        Snapshot &shot = loaded[name];
        EXPECT_TRUE(shot.Load(dir.File(name + ".bmp"))) << name;
        return shot;
    }
    bool Same(lvScratchDir &dir, const std::string &a, const std::string &b)
    {
        return Of(dir, a).bytes == Of(dir, b).bytes;
    }
    unsigned At(lvScratchDir &dir, const std::string &name, int x, int y)
    {
        const Snapshot &shot = Of(dir, name);
        return shot.bytes.empty() ? 0xFFFFFFFFu : shot.Pixel(x, y);
    }
};

// Layers shown and hidden through every effect id end exactly where ShowLayer and
// HideLayer leave the whole display: an opaque, an alpha and a keyed brush layer, one
// of them under an overlapping layer.
TEST(TransitionCommands, LayerShowAndHideEndOnTheLayerEnginesComposition)
{
    lvScratchDir dir;
    lvAppletScript s;
    GreenScene(s, 160, 120);
    s.Case("on", "enablelayers", {});
    s.Case("b5", "createbrush", {5, 16, 12, RED});
    s.Case("b6", "createbrush", {6, 16, 12, BLUE, Fields({{"alphachannel", 1}})});
    s.Case("b7", "rgbarraytobrush",
           {7, List({0xFFFF0000u, 0xFF0000FFu, 0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu, 0xFFFF0000u, 0xFF0000FFu,
                     0xFFFF0000u}),
            4, 2});
    s.Case("k7", "setbrushtransparency", {7, BLUE});
    s.Case("b8", "createbrush", {8, 10, 10, 0x808080});
    // Layer 1 lies under layer 4.
    const int layers[][3] = {{5, 10, 10}, {6, 40, 10}, {7, 70, 10}, {8, 20, 16}};
    for (auto &l : layers) s.Case("d" + std::to_string(l[0]), "displaybrush", {l[0], l[1], l[2]});
    Snap(s, "shown");
    for (int i = 0; i < 3; i++) {
        s.Case("h" + std::to_string(i), "hidelayer", {i + 1});
        Snap(s, "hidden" + std::to_string(i));
        s.Case("s" + std::to_string(i), "showlayer", {i + 1});
    }
    auto swept = [](int id) { return id != 113; };
    for (int id = 0; id < 140; id++) {
        if (!swept(id)) continue;
        std::string n = std::to_string(id);
        s.Case("hfx" + n, "hidelayerfx", {id % 3 + 1, id, -2});
        Snap(s, "h" + n);
        s.Case("sfx" + n, "showlayerfx", {id % 3 + 1, id, -2});
        Snap(s, "s" + n);
    }
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    Snaps snaps;
    // The references differ where the layers are, or the sweep would show nothing.
    EXPECT_EQ(snaps.At(dir, "shown", 10, 10), (unsigned)RED);
    EXPECT_EQ(snaps.At(dir, "hidden0", 10, 10), (unsigned)GREEN);
    EXPECT_EQ(snaps.At(dir, "shown", 70, 10), (unsigned)RED);
    EXPECT_EQ(snaps.At(dir, "shown", 71, 10), (unsigned)GREEN);  // the keyed pen
    EXPECT_EQ(snaps.At(dir, "shown", 25, 20), 0x808080u);        // layer 4 over layer 1
    for (int id = 0; id < 140; id++) {
        if (!swept(id)) continue;
        std::string n = std::to_string(id);
        EXPECT_EQ(lines["hfx" + n], "0 Nil") << id;
        EXPECT_EQ(lines["sfx" + n], "0 Nil") << id;
        EXPECT_TRUE(snaps.Same(dir, "h" + n, "hidden" + std::to_string(id % 3))) << "hide " << id;
        EXPECT_TRUE(snaps.Same(dir, "s" + n, "shown")) << "show " << id;
    }
}

// With layers on a BGPic transition ends on the new BGPic composed with its own layers,
// for every id, and ClearScreen on the colour alone.
TEST(TransitionCommands, BGPicTransitionsWithLayersEndOnTheNewComposition)
{
    lvScratchDir dir;
    lvAppletScript s;
    GreenScene(s, 48, 32);
    s.Case("on", "enablelayers", {});
    s.Case("b5", "createbrush", {5, 8, 6, RED});
    s.Case("d5", "displaybrush", {5, 10, 10});
    Snap(s, "two");
    s.Case("mk3", "createbgpic", {3, 48, 32, BLUE});
    s.Case("bg3", "displaybgpic", {3});
    s.Case("b6", "createbrush", {6, 6, 8, 0xFFFF00});
    s.Case("d6", "displaybrush", {6, 30, 4});
    Snap(s, "three");
    // Back to BGPic 2 through an effect: DisplayBGPic shows a BGPic without its layers.
    s.Case("back2", "displaytransitionfx", {2, 0, 10000});
    for (int id = 0; id <= 140; id++) {
        std::string n = std::to_string(id);
        int to = id % 2 ? 2 : 3;
        s.Case("fx" + n, "displaytransitionfx", {to, Fields({{"type", id}, {"speed", 10000}})});
        Snap(s, "fx" + n);
    }
    s.Case("cls", "clearscreen", {115, RED, 10000});
    Snap(s, "cls");
    s.Case("clsback", "displaytransitionfx", {3, 30, 10000});
    Snap(s, "clsback");
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    Snaps snaps;
    EXPECT_EQ(snaps.At(dir, "two", 10, 10), (unsigned)RED);
    EXPECT_EQ(snaps.At(dir, "three", 30, 4), 0xFFFF00u);
    EXPECT_EQ(snaps.At(dir, "three", 10, 10), (unsigned)BLUE);
    for (int id = 0; id <= 140; id++) {
        std::string n = std::to_string(id);
        EXPECT_EQ(lines["fx" + n], "0 Nil") << id;
        EXPECT_TRUE(snaps.Same(dir, "fx" + n, id % 2 ? "two" : "three")) << id;
    }
    EXPECT_EQ(lines["cls"], "0 Nil");
    for (auto [x, y] : {std::pair{0, 0}, {10, 10}, {30, 4}, {47, 31}})
        EXPECT_EQ(snaps.At(dir, "cls", x, y), (unsigned)RED) << x << "," << y;
    EXPECT_TRUE(snaps.Same(dir, "clsback", "three"));
}

// Layers off, the scroll flies a brush in from beyond the left edge over the picture as it
// was: a frame shows it on its way (the old picture where it will land), the end shows it
// in place with the old picture back along its path; a BGPic comes down from the top.
// "layers" takes a BGPic part as it shows with that BGPic's own layers: the plain draw
// and the effect (table, positional and async forms) end on the same composition, and
// -1 takes the display's own picture with its layers.
TEST(TransitionCommands, BGPicPartsTakeTheirBGPicsLayersWhenAsked)
{
    lvScratchDir dir;
    lvAppletScript s;
    GreenScene(s, 40, 30);
    s.Case("on", "enablelayers", {});
    s.Case("mk3", "createbgpic", {3, 40, 30, BLUE});
    s.Case("bg3", "displaybgpic", {3});
    s.Case("mk7", "createbrush", {7, 5, 4, 0x808080});
    s.Case("l3", "displaybrush", {7, 30, 20});
    s.Case("back", "displaytransitionfx", {2, 0, 10000});
    const std::vector<lvAppletArg> part = {3, 28, 18, 10, 8};
    auto with = [&](std::vector<lvAppletArg> tail) {
        std::vector<lvAppletArg> args = part;
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    s.Case("plain", "displaybgpicpart", with({5, 5, Fields({{"layers", 1}})}));
    Snap(s, "plain");
    s.Case("r1", "removelayer", {1});
    s.Case("without", "displaybgpicpart", with({5, 5}));
    Snap(s, "without");
    s.Case("r2", "removelayer", {1});
    s.Case("fxpos", "displaybgpicpartfx", with({0, 10000, -1, 5, 5, 1}));
    Snap(s, "fxpos");
    s.Case("r3", "removelayer", {1});
    s.Case("fxtable", "displaybgpicpartfx",
           with({Fields({{"type", 101}, {"speed", 3}, {"dx", 5}, {"dy", 5}, {"layers", 1}})}));
    Snap(s, "fxtable");
    s.Case("r4", "removelayer", {1});
    s.Keep("h", "fxasync", "displaybgpicpartfx",
           with({Fields({{"type", 115}, {"speed", 10000}, {"dx", 5}, {"dy", 5}, {"layers", 1}, {"async", 1}})}));
    s.Case("fin", "finishasyncdraw", {"@h"});
    Snap(s, "fxasync");
    s.Case("r5", "removelayer", {1});
    // The display's own BGPic with a layer of its own, by -1.
    s.Case("l2", "displaybrush", {7, 0, 0});
    s.Case("own", "displaybgpicpart", {-1, 0, 0, 10, 8, 20, 10, Fields({{"layers", 1}})});
    Snap(s, "own");
    s.Case("ownfx", "displaybgpicpartfx", {-1, 0, 0, 10, 8, Fields({{"type", 0}, {"speed", 10000}, {"dx", 20},
                                                                   {"dy", 10}, {"layers", 1}})});
    Snap(s, "ownfx");
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *key : {"plain", "without", "fxpos", "fxtable", "fin", "own", "ownfx"})
        EXPECT_EQ(Code(lines[key]), "0") << key << " " << lines[key];
    Snaps snaps;
    // BGPic 3's layer lies 2 pixels into the part: grey there, blue around, green beyond.
    EXPECT_EQ(snaps.At(dir, "plain", 7, 7), 0x808080u);
    EXPECT_EQ(snaps.At(dir, "plain", 5, 5), (unsigned)BLUE);
    EXPECT_EQ(snaps.At(dir, "plain", 15, 13), (unsigned)GREEN);
    EXPECT_EQ(snaps.At(dir, "without", 7, 7), (unsigned)BLUE);
    for (const char *key : {"fxpos", "fxtable", "fxasync"}) EXPECT_TRUE(snaps.Same(dir, key, "plain")) << key;
    EXPECT_EQ(snaps.At(dir, "own", 21, 11), 0x808080u);
    EXPECT_EQ(snaps.At(dir, "own", 26, 11), (unsigned)GREEN);
    EXPECT_TRUE(snaps.Same(dir, "own", "ownfx"));
}

// While drawing goes into a BGPic's layers (SelectBGPic), a layer transition would draw
// on the display the selection holds back: only an async one on the displayed BGPic
// runs, and the selection stays; the others are refused with 1056.
TEST(TransitionCommands, LayerTransitionsDuringSelectBGPicRunOnlyAsyncOnTheDisplayedOne)
{
    lvScratchDir dir;
    lvAppletScript s;
    GreenScene(s, 40, 30);
    s.Case("on", "enablelayers", {});
    s.Case("mk5", "createbrush", {5, 8, 6, RED});
    s.Case("d5", "displaybrush", {5, 10, 10});
    s.Case("h1", "hidelayer", {1});
    s.Case("sel", "selectbgpic", {2});
    s.Case("sync", "showlayerfx", {1, 0, 10000});
    s.Case("object", "displaybrushfx", {5, 0, 0, Fields({{"type", 0}, {"speed", 10000}})});
    s.Keep("h", "async", "showlayerfx", {1, Fields({{"type", 0}, {"speed", 10000}, {"async", 1}})});
    s.Case("fin", "finishasyncdraw", {"@h"});
    s.Keep("h2", "asyncobject", "displaybrushfx",
           {5, 20, 20, Fields({{"type", 115}, {"speed", 10000}, {"async", 1}})});
    s.Case("fin2", "finishasyncdraw", {"@h2"});
    s.Case("end", "endselect", {});
    Snap(s, "after");
    // A BGPic that is not on show is no place for an effect, async or not.
    s.Case("mk3", "createbgpic", {3, 40, 30, BLUE});
    s.Case("sel3", "selectbgpic", {3});
    s.Case("d3", "displaybrush", {5, 0, 0, Fields({{"hidden", 1}})});
    s.Case("other", "showlayerfx", {1, Fields({{"type", 0}, {"speed", 10000}, {"async", 1}})});
    s.Case("end3", "endselect", {});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    EXPECT_EQ(Code(lines["sync"]), "1056") << lines["sync"];
    EXPECT_EQ(Code(lines["object"]), "1056") << lines["object"];
    EXPECT_EQ(Code(lines["other"]), "1056") << lines["other"];
    for (const char *key : {"async", "fin", "asyncobject", "fin2", "end", "end3"})
        EXPECT_EQ(Code(lines[key]), "0") << key << " " << lines[key];
    Snaps snaps;
    EXPECT_EQ(snaps.At(dir, "after", 10, 10), (unsigned)RED);
    EXPECT_EQ(snaps.At(dir, "after", 27, 25), (unsigned)RED);
    EXPECT_EQ(snaps.At(dir, "after", 5, 5), (unsigned)GREEN);
}

TEST(TransitionCommands, PlainScrollMovesThePictureInOverTheOldOne)
{
    lvScratchDir dir;
    lvAppletScript s;
    GreenScene(s, 64, 48);
    s.Case("mk5", "createbrush", {5, 10, 10, RED});
    s.Keep("b", "b", "displaybrushfx", {5, 30, 20, Fields({{"type", 47}, {"speed", 10}, {"async", 1}})});
    s.Case("b0", "readpixel", {35, 25});
    s.Case("b1", "asyncdrawframe", {"@b"});
    s.Case("b1left", "readpixel", {5, 25});
    s.Case("b1dest", "readpixel", {35, 25});
    s.Case("b2", "asyncdrawframe", {"@b"});
    s.Case("b2left", "readpixel", {5, 25});
    s.Case("b2mid", "readpixel", {15, 25});
    s.Case("bfin", "finishasyncdraw", {"@b"});
    s.Case("finpath", "readpixel", {15, 25});
    s.Case("findest", "readpixel", {35, 25});
    s.Case("mk3", "createbgpic", {3, 64, 48, BLUE});
    s.Case("top", "displaytransitionfx", {3, Fields({{"type", 49}, {"speed", 10000}})});
    s.Case("toppx", "readpixel", {63, 47});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    const std::map<std::string, std::string> expected = {
        {"b0", Px(GREEN)},     {"b1left", Px(RED)},
        {"b1dest", Px(GREEN)}, {"b2left", Px(GREEN)}, {"b2mid", Px(RED)}, {"bfin", "0 Nil"},
        {"finpath", Px(GREEN)}, {"findest", Px(RED)}, {"top", "0 Nil"}, {"toppx", Px(BLUE)},
    };
    for (const char *key : {"b", "b1", "b2"}) EXPECT_EQ(Code(lines[key]), "0") << key << " " << lines[key];
    for (const auto &[key, value] : expected) EXPECT_EQ(lines[key], value) << key << "\n" << all;
}

// Every effect on a brush, a text object and a BGPic part placed at the ends of the int
// range, layers off: the place plus the picture's size or an effect's offset must not
// overflow (the checked build stops at the first), and each run ends cleanly.
TEST(TransitionCommands, EveryEffectAtTheEndsOfPlaces)
{
    lvScratchDir dir;
    lvAppletScript s;
    GreenScene(s, 64, 48);
    s.Case("mk5", "createbrush", {5, 10, 10, RED});
    s.Case("mkt", "createtextobject", {6, Str("Hi")});
    const double places[][2] = {{2147483647.0, 0}, {-2147483648.0, 0}, {0, 2147483647.0}, {0, -2147483648.0}};
    std::vector<std::string> keys;
    for (int type = 0; type <= 139; type++) {
        for (int p = 0; p < 4; p++) {
            std::string k = "e" + std::to_string(type) + "_" + std::to_string(p);
            lvAppletArg options = Fields({{"type", type}});
            s.Case(k + "_b", "displaybrushfx", {5, places[p][0], places[p][1], options});
            s.Case(k + "_t", "displaytextobjectfx", {6, places[p][0], places[p][1], options});
            s.Case(k + "_p", "displaybgpicpartfx",
                   {2, 0, 0, 8, 8, Fields({{"type", type}, {"dx", places[p][0]}, {"dy", places[p][1]}})});
            for (const char *kind : {"_b", "_t", "_p"}) keys.push_back(k + kind);
        }
    }
    s.Case("end", "wait", {0});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    std::string tail = all.substr(all.size() > 3000 ? all.size() - 3000 : 0);
    ASSERT_EQ(exitCode, 0) << tail;
    ASSERT_EQ(all.find("runtime error"), std::string::npos) << tail;
    ASSERT_TRUE(lines.count("end")) << tail;
    for (const std::string &k : keys) EXPECT_EQ(lines[k], "0 Nil") << k;
}

// A scroll whose picture stays beyond the edge it comes in over (its place on the far
// side of the outside point) shows nothing in any frame: it is one frame however far the
// place, where a place two billion pixels out was 1000 (no memory for the path) and ten
// thousand pixels a thousand frames. One that crosses the picture and flies on past the
// other edge keeps the frames that show it (a 10-pixel brush over 64 pixels at 10 a
// frame: 8), on the places they had, and no more. Layers off and on.
TEST(TransitionCommands, AScrollThatStaysBeyondTheEdgeEndsAtOnce)
{
    const int ASYNCDRAW = 37, ATTRNUMFRAMES = 11;
    struct Row {
        const char *key;
        int x, y, type;
        int frames;  // 0: more than two
    };
    const Row rows[] = {
        {"right_far", 2147483000, 10, 48, 1},   // in from the right edge, its place further right
        {"right", 10000, 10, 48, 1},
        {"left", -10000, 10, 47, 1},            // in from the left edge, its place further left
        {"top", 10, -10000, 49, 1},
        {"corner", 10000, 10, 51, 1},           // in from the top right, its place right of it
        {"across", 10000, 10, 47, 8},           // in from the left, over the picture and out
        {"across_far", 2147483000, 10, 47, 8},
        {"down_far", 10, 2147483000, 49, 6},    // in from the top, over 48 pixels and out
        {"home", 30, 20, 48, 0},
    };
    lvScratchDir dir;
    lvAppletScript s;
    GreenScene(s, 64, 48);
    s.Case("mk5", "createbrush", {5, 10, 10, RED});
    for (const char *mode : {"off", "on"}) {
        if (std::string(mode) == "on") s.Case("layers", "enablelayers", {});
        for (const Row &r : rows) {
            std::string k = std::string(r.key) + "_" + mode;
            s.Case(k + "_sync", "displaybrushfx", {5, r.x, r.y, Fields({{"type", r.type}, {"speed", 10}})});
            s.Keep("h", k, "displaybrushfx", {5, r.x, r.y, Fields({{"type", r.type}, {"speed", 10}, {"async", 1}})});
            s.Case(k + "_frames", "getattribute", {ASYNCDRAW, "@h", ATTRNUMFRAMES});
            if (std::string(r.key) == "across" && std::string(mode) == "off") {
                // Four steps in: the brush's left edge at -10 + 40.
                for (int f = 0; f < 4; f++) s.Case(k + "_step" + std::to_string(f), "asyncdrawframe", {"@h"});
                s.Case(k + "_at", "readpixel", {35, 15});
                s.Case(k + "_before", "readpixel", {25, 15});
            }
            s.Case(k + "_fin", "finishasyncdraw", {"@h"});
        }
        s.Case(std::string("px_") + mode, "readpixel", {5, 5});
    }
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *mode : {"off", "on"}) {
        for (const Row &r : rows) {
            std::string k = std::string(r.key) + "_" + mode;
            for (const char *step : {"_sync", "", "_fin"}) EXPECT_EQ(Code(lines[k + step]), "0") << k << step << " " << lines[k + step];
            std::string frames = lines[k + "_frames"];
            if (r.frames) {
                EXPECT_EQ(frames, "0 " + std::to_string(r.frames)) << k;
            } else {
                EXPECT_GT(std::atoi(frames.c_str() + 2), 2) << k << " " << frames;
            }
        }
        EXPECT_EQ(lines["across_off_at"], Px(RED));
        EXPECT_EQ(lines["across_off_before"], Px(GREEN));
        EXPECT_EQ(lines[std::string("px_") + mode], Px(GREEN)) << mode;
    }
}

// Bouncing, slowing and curved scrolls cut where the picture has left the display as
// straight ones do: a place two billion pixels out answered 1000 (a position table too
// large) or counted a frame for every step of the way, and one a thousand out took a
// hundred frames that showed nothing. Each frame that shows is the one the same move
// along the whole path shows: MoveBrush, whose moves are not cut, draws them.
TEST(TransitionCommands, ABouncingOrCurvedScrollEndsPastTheEdge)
{
    const int ASYNCDRAW = 37, ATTRNUMFRAMES = 11;
    // 1 bounce, 2 slowing, 3 damped, 4 and 5 sine, 6 and 7 arcs.
    const int effects[] = {1, 2, 3, 4, 5, 6, 7};
    struct Row {
        const char *key;
        int x, y, type;
        int most;  // frames at most
    };
    const Row rows[] = {
        {"across_far", 2147483000, 10, 47, 9},  // in from the left, over the picture and out
        {"down_far", 10, 2147483000, 49, 7},    // in from the top, down past the bottom
        {"right_far", 2147483000, 10, 48, 1},   // in from the right, its place further right
        {"left_far", -2147483000, 10, 47, 1},   // in from the left, its place further left
    };
    lvScratchDir dir;
    lvAppletScript s;
    GreenScene(s, 64, 48);
    s.Case("mk5", "createbrush", {5, 10, 10, RED});
    for (int e : effects) {
        const std::string fx = std::to_string(e);
        // A thousand pixels out, frame by frame beside MoveBrush on the same path.
        s.Keep("m", "mid" + fx, "displaybrushfx",
               {5, 1000, 10, Fields({{"type", 47}, {"speed", 10}, {"parameter", e}, {"async", 1}})});
        s.Case("mid" + fx + "_frames", "getattribute", {ASYNCDRAW, "@m", ATTRNUMFRAMES});
        for (int f = 0; f < 8; f++) {
            s.Case("mid" + fx + "_step" + std::to_string(f), "asyncdrawframe", {"@m"});
            Snap(s, "scroll" + fx + "_" + std::to_string(f));
        }
        s.Case("mid" + fx + "_fin", "finishasyncdraw", {"@m"});
        s.Case("clear" + fx, "displaybgpic", {2});
        s.Keep("v", "move" + fx, "movebrush",
               {5, -10, 10, 1000, 10, Fields({{"fx", e}, {"speed", 10}, {"async", 1}})});
        for (int f = 0; f < 8; f++) {
            s.Case("move" + fx + "_step" + std::to_string(f), "asyncdrawframe", {"@v"});
            Snap(s, "move" + fx + "_" + std::to_string(f));
        }
        s.Case("move" + fx + "_cancel", "cancelasyncdraw", {"@v"});
        s.Case("clear2_" + fx, "displaybgpic", {2});
    }
    for (const char *mode : {"off", "on"}) {
        if (std::string(mode) == "on") s.Case("layers", "enablelayers", {});
        for (int e : effects)
            for (const Row &r : rows) {
                std::string k = std::string(r.key) + std::to_string(e) + "_" + mode;
                s.Keep("h", k, "displaybrushfx",
                       {5, r.x, r.y, Fields({{"type", r.type}, {"speed", 10}, {"parameter", e}, {"async", 1}})});
                s.Case(k + "_frames", "getattribute", {ASYNCDRAW, "@h", ATTRNUMFRAMES});
                s.Case(k + "_fin", "finishasyncdraw", {"@h"});
                s.Case(k + "_sync", "displaybrushfx",
                       {5, r.x, r.y, Fields({{"type", r.type}, {"speed", 10}, {"parameter", e}})});
            }
        s.Case(std::string("px_") + mode, "readpixel", {5, 5});
    }
    // A layer far right flown out over the left edge: the stretch before it comes in over
    // the right edge is left off, the swing at its end kept.
    for (int e : effects) {
        const std::string fx = std::to_string(e);
        s.Case("far" + fx, "displaybrush", {5, 200000000, 10, Fields({{"name", Str("far" + fx)}})});
        s.Keep("o", "out" + fx, "hidelayerfx",
               {Str("far" + fx), Fields({{"type", 47}, {"speed", 10}, {"parameter", e}, {"async", 1}})});
        s.Case("out" + fx + "_frames", "getattribute", {ASYNCDRAW, "@o", ATTRNUMFRAMES});
        s.Case("out" + fx + "_fin", "finishasyncdraw", {"@o"});
    }
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    Snaps snaps;
    for (int e : effects) {
        const std::string fx = std::to_string(e);
        for (const std::string k : {"far", "out", "out_fin"}) {
            const std::string key = k == "out_fin" ? "out" + fx + "_fin" : k + fx;
            EXPECT_EQ(Code(lines[key]), "0") << key << " " << lines[key];
        }
        const int out = std::atoi(lines["out" + fx + "_frames"].c_str() + 2);
        EXPECT_GE(out, 7) << fx;
        EXPECT_LE(out, 80) << fx;  // a bounce swings some sixty frames at the edge
        EXPECT_EQ(Code(lines["mid" + fx]), "0") << fx << " " << lines["mid" + fx];
        const int frames = std::atoi(lines["mid" + fx + "_frames"].c_str() + 2);
        EXPECT_GE(frames, 8) << fx;
        EXPECT_LE(frames, 9) << fx;
        int lit = 0;
        for (int f = 0; f < 8; f++) {
            const std::string n = fx + "_" + std::to_string(f);
            EXPECT_TRUE(snaps.Same(dir, "scroll" + n, "move" + n)) << "effect " << fx << " frame " << f;
            const Snapshot &shot = snaps.Of(dir, "scroll" + n);
            for (int y = 0; y < shot.height; y++)
                for (int x = 0; x < shot.width; x++) lit += shot.Pixel(x, y) == unsigned(RED);
        }
        EXPECT_GT(lit, 100) << fx;
    }
    for (const char *mode : {"off", "on"}) {
        for (int e : effects)
            for (const Row &r : rows) {
                std::string k = std::string(r.key) + std::to_string(e) + "_" + mode;
                for (const char *step : {"", "_fin", "_sync"})
                    EXPECT_EQ(Code(lines[k + step]), "0") << k << step << " " << lines[k + step];
                const int frames = std::atoi(lines[k + "_frames"].c_str() + 2);
                EXPECT_GE(frames, 1) << k;
                EXPECT_LE(frames, r.most) << k;
            }
        EXPECT_EQ(lines[std::string("px_") + mode], Px(GREEN)) << mode;
    }
}

// Layers off, "async" hands a brush, text object or BGPic part run to the script: the
// frames come one a step, the object stays locked meanwhile, and the end (stepped,
// finished or all frames) is the picture a plain run draws.
TEST(TransitionCommands, PlainObjectsWithAsyncAreSteppedByTheScript)
{
    lvScratchDir dir;
    lvAppletScript s;
    GreenScene(s, 64, 48);
    s.Case("mk5", "createbrush", {5, 10, 10, RED});
    // REVEALLEFT two columns a frame.
    s.Keep("b", "b", "displaybrushfx", {5, 20, 20, Fields({{"type", 30}, {"speed", 2}, {"async", 1}})});
    s.Case("b0l", "readpixel", {20, 25});
    s.Case("b0r", "readpixel", {29, 25});
    s.Case("b1", "asyncdrawframe", {"@b"});
    s.Case("b1l", "readpixel", {20, 25});
    s.Case("b1r", "readpixel", {29, 25});
    s.Case("locked", "freebrush", {5});
    s.Case("bfin", "finishasyncdraw", {"@b"});
    s.Case("bfinl", "readpixel", {20, 25});
    s.Case("bfinr", "readpixel", {29, 25});
    s.Case("free5", "freebrush", {5});
    // Stepped to its end: a picture of the object drawn plainly.
    s.Case("mk6", "createbrush", {6, 12, 8, BLUE});
    s.Keep("c", "c", "displaybrushfx", {6, 40, 30, Fields({{"type", 0}, {"speed", 3}, {"async", 1}})});
    for (int k = 0; k < 40; k++) s.Case("c" + std::to_string(k), "asyncdrawframe", {"@c"});
    Snap(s, "stepped");
    s.Case("plain6", "displaybrush", {6, 40, 30});
    Snap(s, "plain");
    s.Case("mktext", "createtextobject", {9, Str("Hi")});
    s.Keep("t", "t", "displaytextobjectfx", {9, 2, 2, Fields({{"type", 115}, {"async", 1}})});
    s.Case("tfin", "finishasyncdraw", {"@t"});
    Snap(s, "textfx");
    s.Case("textplain", "displaytextobject", {9, 2, 2});
    Snap(s, "textplain");
    s.Case("mk3", "createbgpic", {3, 8, 8, 0xFFFF00});
    s.Keep("p", "p", "displaybgpicpartfx", {3, 0, 0, 4, 4, Fields({{"type", 28}, {"async", 1}, {"dx", 50}, {"dy", 1}})});
    s.Case("pcancel", "cancelasyncdraw", {"@p"});
    s.Case("free3", "freebgpic", {3});
    s.Case("mk4", "createbgpic", {4, 8, 8, 0xFFFF00});
    s.Keep("q", "q", "displaybgpicpartfx", {4, 0, 0, 4, 4, Fields({{"type", 28}, {"async", 1}, {"dx", 50}, {"dy", 1}})});
    s.Case("qfin", "finishasyncdraw", {"@q"});
    s.Case("qin", "readpixel", {53, 4});
    s.Case("qout", "readpixel", {54, 5});
    // A draw left running when the applet ends goes with the objects it holds.
    s.Keep("left", "left", "displaybrushfx", {6, 0, 0, Fields({{"type", 0}, {"speed", 1}, {"async", 1}})});
    s.Case("leftstep", "asyncdrawframe", {"@left"});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *key : {"b", "b1", "bfin", "free5", "c", "t", "tfin", "p", "pcancel", "free3", "q", "qfin", "left",
                            "leftstep"})
        EXPECT_EQ(Code(lines[key]), "0") << key << " " << lines[key] << "\n" << all;
    // Nothing drawn before the first step; the first reveals the left columns only.
    EXPECT_EQ(lines["b0l"], Px(GREEN));
    EXPECT_EQ(lines["b0r"], Px(GREEN));
    EXPECT_EQ(lines["b1l"], Px(RED));
    EXPECT_EQ(lines["b1r"], Px(GREEN));
    EXPECT_NE(Code(lines["locked"]), "0") << "the brush is locked while its draw lives";
    EXPECT_EQ(lines["bfinl"], Px(RED));
    EXPECT_EQ(lines["bfinr"], Px(RED));
    Snaps snaps;
    EXPECT_TRUE(snaps.Same(dir, "stepped", "plain"));
    EXPECT_TRUE(snaps.Same(dir, "textfx", "textplain"));
    EXPECT_EQ(lines["qin"], Px(0xFFFF00));
    EXPECT_EQ(lines["qout"], Px(GREEN));
}

// Objects arriving as layers, UndoFX, groups, and the refusals of the layer commands.
TEST(TransitionCommands, LayerCommandsTakeTheirLayers)
{
    lvScratchDir dir;
    lvAppletScript s;
    GreenScene(s, 96, 64);
    s.Case("b5", "createbrush", {5, 8, 8, RED});
    s.Case("b6", "createbrush", {6, 8, 8, BLUE});
    s.Case("undooff", "undofx", {3, 5});
    s.Case("on", "enablelayers", {});
    // DisplayBrushFX leaves a new topmost layer, shown.
    s.Case("fx1", "displaybrushfx", {5, 4, 4, 30});
    s.Case("fx2", "displaybrushfx", {5, 20, 4, 115, -2});
    s.Case("fx3", "displaybrushfx", {6, 36, 4, 0});
    Snap(s, "three");
    // UndoFX level 2 takes the second-topmost layer of brush 5: the one at 4, 4.
    s.Case("undo2", "undofx", {3, 5, Fields({{"type", 30}, {"undolevel", 2}})});
    Snap(s, "undone");
    s.Case("undo3", "undofx", {3, 5, 0, -1, -1, 2});
    s.Case("nolayer", "hidelayerfx", {9});
    s.Case("noname", "hidelayerfx", {Str("nosuch")});
    s.Case("emu", "showlayerfx", {1, Fields({{"bgpicemu", 1}})});
    s.Case("sel6", "selectbrush", {6});
    s.Case("selected", "displaybrushfx", {5, 0, 0, 0});
    s.Case("end6", "endselect", {});
    // A group of three hidden and shown together.
    s.Case("d1", "displaybrush", {6, 60, 30});
    s.Case("d2", "displaybrush", {6, 70, 30});
    s.Case("g", "grouplayer", {Str("trio"), 2, 3, 4});
    s.Case("ghide", "hidelayerfx", {Str("trio"), 38, -2});
    Snap(s, "ghidden");
    s.Case("gshow", "showlayerfx", {Str("trio"), 116, -2});
    Snap(s, "gshown");
    s.Case("merge", "mergelayers", {3, 4});
    s.Case("rmmember", "removelayerfx", {3});
    s.Case("rm", "removelayerfx", {1, 30});
    Snap(s, "removed");
    s.Case("gone", "hidelayer", {5});
    s.Case("mk3", "createbgpic", {3, 8, 8, BLUE});
    s.Case("part", "displaybgpicpartfx", {3, 2, 2, 4, 4, 0});
    Snap(s, "part");
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    const std::map<std::string, std::string> expected = {
        {"undooff", "1078 Nil"}, {"fx1", "0 Nil"},       {"fx2", "0 Nil"},      {"fx3", "0 Nil"},
        {"undo2", "0 Nil"},      {"undo3", "1041 Nil"},  {"nolayer", "1081 Nil"}, {"emu", "1014 Nil"},
        {"ghide", "0 Nil"},      {"gshow", "0 Nil"},     {"rmmember", "1674 Nil"}, {"rm", "0 Nil"},
        {"gone", "1081 Nil"},    {"part", "0 Nil"},       {"selected", "1082 Nil"},
    };
    for (const auto &[key, value] : expected) EXPECT_EQ(lines[key], value) << key << "\n" << all;
    EXPECT_NE(Code(lines["noname"]), "0") << lines["noname"];
    Snaps snaps;
    const struct {
        const char *snap;
        int x, y, colour;
    } pixels[] = {
        {"three", 5, 5, RED},     {"three", 21, 5, RED},     {"three", 37, 5, BLUE},   {"three", 45, 5, GREEN},
        {"undone", 5, 5, GREEN},  {"undone", 21, 5, RED},    {"ghidden", 37, 5, GREEN}, {"ghidden", 61, 31, GREEN},
        {"ghidden", 71, 31, GREEN}, {"ghidden", 21, 5, RED}, {"gshown", 37, 5, BLUE},  {"gshown", 61, 31, BLUE},
        {"gshown", 77, 37, BLUE}, {"removed", 21, 5, GREEN}, {"removed", 37, 5, BLUE},
        {"part", 2, 2, BLUE},     {"part", 5, 5, BLUE},      {"part", 6, 6, GREEN},    {"part", 1, 1, GREEN},
    };
    for (auto &p : pixels) EXPECT_EQ(snaps.At(dir, p.snap, p.x, p.y), (unsigned)p.colour) << p.snap << " " << p.x << "," << p.y;
}

// Layer transitions handed to the script: stepped by AsyncDrawFrame they end like the
// run inside the command; a seek replays from the start; a cancel gives the layer back
// as it was; a group hands back one chain; the layer is refused to a second run.
TEST(TransitionCommands, AsyncLayerTransitionsStepSeekAndEnd)
{
    lvScratchDir dir;
    lvAppletScript s;
    GreenScene(s, 96, 64);
    s.Case("on", "enablelayers", {});
    s.Case("b5", "createbrush", {5, 16, 12, RED});
    s.Case("b6", "createbrush", {6, 16, 12, BLUE, Fields({{"alphachannel", 1}})});
    s.Case("d5", "displaybrush", {5, 10, 10});
    s.Case("d6", "displaybrush", {6, 40, 10});
    Snap(s, "shown");
    s.Case("h1", "hidelayer", {1});
    Snap(s, "hidden1");
    // HSTRIPES, one row a frame: three frames, on to five, back to three by a seek.
    s.Keep("a", "a", "showlayerfx", {1, Fields({{"type", 0}, {"speed", 1}, {"async", 1}})});
    Snap(s, "a0");
    for (int k = 1; k <= 5; k++) {
        s.Case("a" + std::to_string(k), "asyncdrawframe", {"@a"});
        if (k == 3 || k == 5) Snap(s, "step" + std::to_string(k));
    }
    s.Case("busy", "hidelayerfx", {1, 0});
    s.Case("busy2", "showlayerfx", {1, 0});
    Snap(s, "afterbusy");
    s.Case("seek2", "asyncdrawframe", {"@a", 2});
    s.Case("then3", "asyncdrawframe", {"@a"});
    Snap(s, "seek2then1");
    s.Case("seek3", "asyncdrawframe", {"@a", 3});
    Snap(s, "seek3");
    s.Case("frames", "getattribute", {37, "@a", 11});
    for (int k = 0; k < 40; k++) s.Case("run" + std::to_string(k), "asyncdrawframe", {"@a"});
    Snap(s, "ended");
    // The same with effects that draw a frame from its index: STRETCHLEFT and CROSSFADE.
    for (int id : {55, 115}) {
        std::string n = std::to_string(id), h = "@z" + n;
        s.Keep("z" + n, "z" + n, "hidelayerfx", {1, Fields({{"type", id}, {"speed", 2}, {"async", 1}})});
        for (int k = 1; k <= 5; k++) {
            s.Case("z" + n + "_" + std::to_string(k), "asyncdrawframe", {h});
            if (k == 3) Snap(s, "z" + n + "step3");
        }
        s.Case("z" + n + "seek", "asyncdrawframe", {h, 2});
        s.Case("z" + n + "then", "asyncdrawframe", {h});
        Snap(s, "z" + n + "seek2then1");
        s.Case("z" + n + "cancel", "cancelasyncdraw", {h});
    }
    // A hidden layer in a draw stays hidden when another run on it is refused.
    s.Case("h2", "hidelayer", {2});
    Snap(s, "h2hidden");
    s.Keep("hd", "hd", "hidelayerfx", {2, Fields({{"type", 0}, {"async", 1}})});
    s.Case("busy3", "showlayerfx", {2, 0});
    Snap(s, "h2refused");
    s.Case("hdcancel", "cancelasyncdraw", {"@hd"});
    s.Case("s2", "showlayer", {2});
    // A hide cancelled half way: the layer is as it was.
    s.Keep("c", "c", "hidelayerfx", {2, Fields({{"type", 30}, {"async", 1}})});
    s.Case("c1", "asyncdrawframe", {"@c"});
    s.Case("cancel", "cancelasyncdraw", {"@c"});
    Snap(s, "cancelled");
    // A group of two hidden as one chain, finished at once.
    s.Case("grp", "grouplayer", {Str("pair"), 1, 2});
    s.Keep("g", "g", "hidelayerfx", {Str("pair"), Fields({{"type", 115}, {"async", 1}})});
    s.Case("g1", "asyncdrawframe", {"@g"});
    s.Case("gfinish", "finishasyncdraw", {"@g"});
    Snap(s, "grouphidden");
    s.Case("hide1", "hidelayer", {1});
    s.Case("hide2", "hidelayer", {2});
    Snap(s, "bothhidden");
    // A bordered layer hidden with FADE: its border fades with it.
    s.Case("d7", "displaybrush", {5, 60, 40, Fields({{"border", 1}, {"bordercolor", BLUE}, {"bordersize", 3}})});
    Snap(s, "bordered");
    s.Keep("f", "f", "hidelayerfx", {3, Fields({{"type", 116}, {"speed", 20}, {"async", 1}})});
    for (int k = 1; k <= 8; k++) {
        s.Case("f" + std::to_string(k), "asyncdrawframe", {"@f"});
        if (k == 8) Snap(s, "fading");
    }
    s.Case("ffinish", "finishasyncdraw", {"@f"});
    Snap(s, "faded");
    // Hides run the mirror reversed: REVEALLEFT erases from the right (REVEALRIGHT
    // reversed), RECTCENTER from the edges in (RECTBACKCENTER reversed); UndoFX alike.
    s.Case("back1", "showlayer", {1});
    const struct {
        const char *name, *command;
        int type;
    } mirrors[] = {{"revealhide", "hidelayerfx", 30}, {"revealundo", "undofx", 30}, {"recthide", "hidelayerfx", 38}};
    for (auto &m : mirrors) {
        std::vector<lvAppletArg> args = {1, Fields({{"type", m.type}, {"speed", 2}, {"async", 1}})};
        if (std::string(m.command) == "undofx") args = {3, 5, Fields({{"type", m.type}, {"speed", 2}, {"async", 1}, {"undolevel", 2}})};
        s.Keep(m.name, m.name, m.command, args);
        s.Case(std::string(m.name) + "1", "asyncdrawframe", {std::string("@") + m.name});
        Snap(s, m.name);
        s.Case(std::string(m.name) + "cancel", "cancelasyncdraw", {std::string("@") + m.name});
    }
    // A text layer given another text object half way through its show (a new record
    // replaces it): the draw goes on with the new record from the same point, and ends
    // showing it as ShowLayer does.
    s.Case("t9", "createtextobject", {9, Str("Hi")});
    s.Case("t10", "createtextobject", {10, Str("Hello there")});
    s.Case("text", "displaytextobject", {9, 50, 20});
    s.Case("texthide", "hidelayer", {4});
    Snap(s, "texthidden");
    s.Keep("x", "x", "showlayerfx", {4, Fields({{"type", 30}, {"speed", 1}, {"async", 1}})});
    s.Case("x1", "asyncdrawframe", {"@x"});
    s.Case("x2", "asyncdrawframe", {"@x"});
    s.Case("restyle", "setlayerstyle", {4, Fields({{"id", 10}})});
    s.Case("x3", "asyncdrawframe", {"@x"});
    Snap(s, "restyled");
    s.Case("xfinish", "finishasyncdraw", {"@x"});
    Snap(s, "restyledend");
    s.Case("refhide", "hidelayer", {4});
    s.Case("refshow", "showlayer", {4});
    Snap(s, "textref");
    // A draw still pending when the applet ends goes with the display.
    s.Keep("p", "p", "showlayerfx", {1, Fields({{"type", 0}, {"async", 1}})});
    s.Case("p1", "asyncdrawframe", {"@p"});
    s.Case("rmpending", "removelayer", {1});
    s.Case("offpending", "disablelayers", {});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    EXPECT_EQ(Code(lines["a"]), "0") << all;
    EXPECT_EQ(lines["busy"], "1371 Nil") << all;
    EXPECT_EQ(lines["busy2"], "1371 Nil") << all;
    EXPECT_EQ(lines["busy3"], "1371 Nil") << all;
    // The layer of a pending draw stays, and so do the layers.
    EXPECT_EQ(lines["rmpending"], "1372 Nil") << all;
    EXPECT_NE(Code(lines["offpending"]), "0") << all;
    Snaps snaps;
    EXPECT_TRUE(snaps.Same(dir, "afterbusy", "step5")) << "a refused run leaves the draw's layer as it is";
    EXPECT_TRUE(snaps.Same(dir, "h2refused", "h2hidden"));
    auto same = [&](const std::string &a, const std::string &b) { return snaps.Same(dir, a, b); };
    EXPECT_TRUE(same("a0", "hidden1")) << "nothing shows before the first frame";
    EXPECT_FALSE(same("step3", "hidden1"));
    EXPECT_FALSE(same("step3", "shown"));
    EXPECT_TRUE(same("seek2then1", "step3")) << "a seek to 2 and one frame is three frames";
    EXPECT_TRUE(same("seek3", "step3"));
    EXPECT_TRUE(same("ended", "shown"));
    for (const char *id : {"55", "115"}) {
        std::string n = id;
        EXPECT_EQ(lines["z" + n + "seek"], "0 0") << all;
        EXPECT_TRUE(same("z" + n + "seek2then1", "z" + n + "step3")) << id;
        EXPECT_FALSE(same("z" + n + "step3", "shown")) << id;
        EXPECT_FALSE(same("z" + n + "step3", "hidden1")) << id;
    }
    int ends = 0;
    for (int k = 0; k < 40; k++) ends += lines["run" + std::to_string(k)] == "0 1";
    EXPECT_EQ(ends, 1) << all;
    EXPECT_TRUE(same("cancelled", "shown"));
    EXPECT_EQ(Code(lines["g"]), "0") << all;
    EXPECT_EQ(lines["gfinish"], "0 Nil") << all;
    EXPECT_TRUE(same("grouphidden", "bothhidden"));
    EXPECT_EQ(lines["restyle"], "0 Nil") << all;
    EXPECT_EQ(lines["x3"], "0 0") << all;
    EXPECT_FALSE(same("restyled", "texthidden"));
    EXPECT_FALSE(same("restyled", "textref"));
    EXPECT_TRUE(same("restyledend", "textref"));
    for (const char *name : {"revealhide", "revealundo"}) {
        EXPECT_EQ(snaps.At(dir, name, 25, 15), (unsigned)GREEN) << name << all;
        EXPECT_EQ(snaps.At(dir, name, 10, 15), (unsigned)RED) << name;
    }
    EXPECT_EQ(snaps.At(dir, "recthide", 10, 10), (unsigned)GREEN);
    EXPECT_EQ(snaps.At(dir, "recthide", 17, 15), (unsigned)RED);
    unsigned border = snaps.At(dir, "bordered", 58, 45), fading = snaps.At(dir, "fading", 58, 45);
    EXPECT_EQ(border, (unsigned)BLUE) << all;
    EXPECT_NE(fading, (unsigned)BLUE) << std::hex << fading;
    EXPECT_NE(fading, (unsigned)GREEN) << std::hex << fading;
    EXPECT_EQ(snaps.At(dir, "faded", 58, 45), (unsigned)GREEN);
    EXPECT_EQ(snaps.At(dir, "step3", 12, 10), (unsigned)RED);
}

// The scroll flies the layer in from beyond an edge and out again; cancelled, the layer
// is back in its place; a text object arriving as a layer scrolls in too.
TEST(TransitionCommands, ScrollMovesTheLayerAndPutsItBack)
{
    lvScratchDir dir;
    lvAppletScript s;
    GreenScene(s, 96, 64);
    s.Case("on", "enablelayers", {});
    s.Case("b5", "createbrush", {5, 16, 12, RED});
    s.Case("d5", "displaybrush", {5, 40, 20});
    Snap(s, "shown");
    s.Case("h", "hidelayer", {1});
    Snap(s, "hidden");
    // SCROLLLEFT: one frame in, the layer's left part shows at the left edge.
    s.Keep("a", "a", "showlayerfx", {1, Fields({{"type", 47}, {"async", 1}})});
    s.Case("a1", "asyncdrawframe", {"@a"});
    Snap(s, "entering");
    s.Case("afinish", "finishasyncdraw", {"@a"});
    Snap(s, "arrived");
    // A hide cancelled on its way out: back where it was, shown.
    s.Keep("c", "c", "hidelayerfx", {1, Fields({{"type", 50}, {"async", 1}})});
    s.Case("c1", "asyncdrawframe", {"@c"});
    s.Case("c2", "asyncdrawframe", {"@c"});
    Snap(s, "leaving");
    s.Case("cancel", "cancelasyncdraw", {"@c"});
    Snap(s, "putback");
    // Each id out and in, with BOUNCE, with no effect (8) and the default.
    const int params[] = {1, 8, -1, 1, 8, -1, 1, 8};
    for (int id = 47; id <= 54; id++) {
        std::string n = std::to_string(id);
        s.Case("out" + n, "hidelayerfx", {1, id, -2, params[id - 47]});
        Snap(s, "out" + n);
        s.Case("in" + n, "showlayerfx", {1, id, -2, params[id - 47]});
        Snap(s, "in" + n);
    }
    s.Case("rm", "removelayer", {1});
    s.Case("mktext", "createtextobject", {9, Str("Hi")});
    s.Case("tfx", "displaytextobjectfx", {9, 30, 30, 49});
    Snap(s, "textfx");
    s.Case("trm", "removelayer", {1});
    s.Case("tplain", "displaytextobject", {9, 30, 30});
    Snap(s, "textplain");
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    Snaps snaps;
    auto same = [&](const std::string &a, const std::string &b) { return snaps.Same(dir, a, b); };
    EXPECT_EQ(snaps.At(dir, "entering", 0, 25), (unsigned)RED) << all;
    EXPECT_EQ(snaps.At(dir, "entering", 45, 25), (unsigned)GREEN);
    EXPECT_TRUE(same("arrived", "shown"));
    EXPECT_FALSE(same("leaving", "shown"));
    EXPECT_TRUE(same("putback", "shown"));
    for (int id = 47; id <= 54; id++) {
        std::string n = std::to_string(id);
        EXPECT_EQ(lines["out" + n], "0 Nil") << id << all;
        EXPECT_EQ(lines["in" + n], "0 Nil") << id << all;
        EXPECT_TRUE(same("out" + n, "hidden")) << id;
        EXPECT_TRUE(same("in" + n, "shown")) << id;
    }
    EXPECT_EQ(lines["tfx"], "0 Nil") << all;
    EXPECT_TRUE(same("textfx", "textplain"));
    EXPECT_FALSE(same("textfx", "hidden"));
}

// Prints the layer's x and y as GetLayerStyle answers them: "key error x y".
void LayerPlace(lvAppletScript &s, const std::string &key)
{
    s.Line("getglobal r10 \"getlayerstyle\"\nloadk r11 1\ncall r10 2 2");
    s.Line("getglobal r40 \"getlasterror\"\ncall r40 1 2");
    s.Line("loadk r41 \"x\"\ngettable r20 r10 r41\nloadk r41 \"y\"\ngettable r21 r10 r41");
    s.Line("getglobal r0 \"debugprint\"\nloadk r1 " + Str(key) + "\nmove r2 r40\nmove r3 r20\nmove r4 r21\ncall r0 5 1");
}

// On a display that scales layers the effects run in the display's pixels, but the layer
// stays where the script put it: each scroll id (which moves the layer itself) and a
// sample of the others, shown, hidden, finished early and arriving with a new object,
// end at the layer's place with the window as ShowLayer and HideLayer leave it.
TEST(TransitionCommands, EffectsOnALayerScaledDisplayLeaveTheLayerInItsPlace)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("vwait", "disablevwait", {});
    s.Case("size", "changedisplaysize", {320, 240});
    s.Case("mk", "createbgpic", {2, 320, 240, GREEN});
    s.Case("bg", "displaybgpic", {2});
    s.Case("scale", "setdisplayattributes", {Fields({{"scalemode", 2}, {"scalewidth", 640}, {"scaleheight", 480}})});
    s.Case("on", "enablelayers", {});
    s.Case("mk5", "createbrush", {5, 16, 12, RED});
    s.Case("arrive", "displaybrushfx", {5, 100, 60, Fields({{"type", 48}})});
    LayerPlace(s, "arrivedxy");
    Snap(s, "arrived");
    s.Case("rm", "removelayer", {1});
    s.Case("plain", "displaybrush", {5, 100, 60});
    Snap(s, "shown");
    s.Case("h", "hidelayer", {1});
    Snap(s, "hidden");
    s.Case("sh", "showlayer", {1});
    // The scrolls; 0 HSTRIPES, 30 REVEALLEFT, 61 ZOOMCENTER, 99 HSTRANGEPUSH, 101 SLIDELEFT,
    // 115 CROSSFADE.
    std::vector<int> ids = {47, 48, 49, 50, 51, 52, 53, 54, 0, 30, 61, 99, 101, 115};
    for (int id : ids) {
        std::string n = std::to_string(id);
        s.Case("out" + n, "hidelayerfx", {1, Fields({{"type", id}, {"speed", 20}})});
        LayerPlace(s, "outxy" + n);
        Snap(s, "out" + n);
        s.Case("in" + n, "showlayerfx", {1, Fields({{"type", id}, {"speed", 20}})});
        LayerPlace(s, "inxy" + n);
        Snap(s, "in" + n);
    }
    // A turned layer: its shown rectangle is not the picture's, its place stays.
    s.Case("turn", "setlayerstyle", {1, Fields({{"rotate", 30}})});
    Snap(s, "turned");
    s.Case("turnout", "hidelayerfx", {1, Fields({{"type", 48}, {"speed", 20}})});
    s.Case("turnin", "showlayerfx", {1, Fields({{"type", 51}, {"speed", 20}})});
    LayerPlace(s, "turnxy");
    Snap(s, "turnedback");
    s.Case("unturn", "setlayerstyle", {1, Fields({{"rotate", 0}})});
    // Finished after a frame, and cancelled, as an async draw.
    for (int id = 47; id <= 54; id++) {
        std::string n = std::to_string(id);
        s.Case("hide" + n, "hidelayer", {1});
        s.Keep("a", "a" + n, "showlayerfx", {1, Fields({{"type", id}, {"async", 1}})});
        s.Case("a1" + n, "asyncdrawframe", {"@a"});
        s.Case("afin" + n, "finishasyncdraw", {"@a"});
        LayerPlace(s, "finxy" + n);
        Snap(s, "fin" + n);
        s.Keep("c", "c" + n, "hidelayerfx", {1, Fields({{"type", id}, {"async", 1}})});
        s.Case("c1" + n, "asyncdrawframe", {"@c"});
        s.Case("cancel" + n, "cancelasyncdraw", {"@c"});
        LayerPlace(s, "cancelxy" + n);
        Snap(s, "cancel" + n);
    }
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    Snaps snaps;
    auto same = [&](const std::string &a, const std::string &b) { return snaps.Same(dir, a, b); };
    ASSERT_EQ(snaps.Of(dir, "shown").width, 640);
    EXPECT_EQ(snaps.At(dir, "shown", 201, 121), (unsigned)RED);
    EXPECT_EQ(snaps.At(dir, "shown", 199, 121), (unsigned)GREEN);
    EXPECT_EQ(lines["arrive"], "0 Nil") << all;
    EXPECT_EQ(lines["arrivedxy"], "0 100 60") << all;
    EXPECT_TRUE(same("arrived", "shown"));
    for (int id : ids) {
        std::string n = std::to_string(id);
        EXPECT_EQ(lines["out" + n], "0 Nil") << id << all;
        EXPECT_EQ(lines["in" + n], "0 Nil") << id << all;
        EXPECT_EQ(lines["outxy" + n], "0 100 60") << id;
        EXPECT_EQ(lines["inxy" + n], "0 100 60") << id;
        EXPECT_TRUE(same("out" + n, "hidden")) << id;
        EXPECT_TRUE(same("in" + n, "shown")) << id;
    }
    for (const char *key : {"turn", "turnout", "turnin", "unturn"}) EXPECT_EQ(lines[key], "0 Nil") << key;
    EXPECT_EQ(lines["turnxy"], "0 100 60");
    EXPECT_FALSE(same("turned", "shown"));
    EXPECT_TRUE(same("turnedback", "turned"));
    for (int id = 47; id <= 54; id++) {
        std::string n = std::to_string(id);
        for (const char *key : {"a", "a1", "afin", "c", "c1", "cancel"})
            EXPECT_EQ(Code(lines[key + n]), "0") << key << id << " " << lines[key + n];
        EXPECT_EQ(lines["finxy" + n], "0 100 60") << id;
        EXPECT_EQ(lines["cancelxy" + n], "0 100 60") << id;
        EXPECT_TRUE(same("fin" + n, "shown")) << id;
        EXPECT_TRUE(same("cancel" + n, "shown")) << id;
    }
}

// Layers off, a scroll finished early shows the picture at its target and the background
// everywhere it passed: each scroll id, for a brush and a BGPic part, after 0 to 3 frames,
// on a plain display and on displays scaled as a whole and by layers.
TEST(TransitionCommands, AScrollFinishedEarlyLeavesNothingOutsideItsTarget)
{
    for (int scaleMode : {0, 1, 2}) {
        SCOPED_TRACE("scale mode " + std::to_string(scaleMode));
        lvScratchDir dir;
        lvAppletScript s;
        GreenScene(s, 160, 120);
        if (scaleMode)
            s.Case("scale", "setdisplayattributes",
                   {Fields({{"scalemode", scaleMode}, {"scalewidth", 320}, {"scaleheight", 240}})});
        // Shown in turn, each a new picture: a BGPic shown again draws nothing.
        s.Case("mk4", "createbgpic", {4, 160, 120, GREEN});
        s.Case("mk5", "createbrush", {5, 20, 20, RED});
        s.Case("mk3", "createbgpic", {3, 24, 24, RED});
        s.Case("ref", "displaybrush", {5, 60, 50});
        Snap(s, "ref");
        int scene = 2;
        for (int id = 47; id <= 54; id++)
            for (int frames = 0; frames <= 3; frames++)
                for (const char *kind : {"brush", "part"}) {
                    std::string n = kind + std::to_string(id) + "_" + std::to_string(frames);
                    scene = scene == 2 ? 4 : 2;
                    s.Case("bg" + n, "displaybgpic", {scene});
                    lvAppletArg options =
                        Fields({{"type", id}, {"speed", 10}, {"async", 1}, {"dx", 60}, {"dy", 50}});
                    if (std::string(kind) == "brush") s.Keep("d", n, "displaybrushfx", {5, 60, 50, options});
                    else s.Keep("d", n, "displaybgpicpartfx", {3, 2, 2, 20, 20, options});
                    for (int k = 0; k < frames; k++) s.Case(n + "step" + std::to_string(k), "asyncdrawframe", {"@d"});
                    s.Case(n + "fin", "finishasyncdraw", {"@d"});
                    Snap(s, n);
                }
        int exitCode = -1;
        std::string all;
        auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
        ASSERT_EQ(exitCode, 0) << all;
        Snaps snaps;
        const Snapshot &ref = snaps.Of(dir, "ref");
        // The snapshot is of the display's pixels: those of the picture or of the scale.
        const int f = ref.width / 160;
        ASSERT_EQ(ref.width, 160 * f);
        ASSERT_EQ(ref.Pixel(61 * f, 51 * f), (unsigned)RED);
        ASSERT_EQ(ref.Pixel(59 * f, 51 * f), (unsigned)GREEN);
        for (int id = 47; id <= 54; id++)
            for (int frames = 0; frames <= 3; frames++)
                for (const char *kind : {"brush", "part"}) {
                    std::string n = kind + std::to_string(id) + "_" + std::to_string(frames);
                    EXPECT_EQ(Code(lines[n]), "0") << n << " " << lines[n];
                    EXPECT_EQ(Code(lines[n + "fin"]), "0") << n << " " << lines[n + "fin"];
                    const Snapshot &got = snaps.Of(dir, n);
                    int wrong = 0, fx = -1, fy = -1;
                    for (int y = 0; y < ref.height && y < got.height; y++)
                        for (int x = 0; x < ref.width && x < got.width; x++)
                            if (got.Pixel(x, y) != ref.Pixel(x, y) && !wrong++) fx = x, fy = y;
                    EXPECT_EQ(wrong, 0) << n << ": first at " << fx << "," << fy << " " << std::hex
                                        << got.Pixel(fx, fy);
                }
    }
}

// Every speed a script may pass is taken by the scroll ids as by the others: named,
// below 1 (the slowest), far beyond the path (one frame) or not a number; with a bounce
// too. Each run ends on its picture. A speed past the int range names none, and is refused
// as every option past its range is (it was cut to its low 32 bits).
TEST(TransitionCommands, ScrollsTakeEverySpeedTheOtherEffectsTake)
{
    lvScratchDir dir;
    lvAppletScript s;
    GreenScene(s, 64, 48);
    s.Case("mk5", "createbrush", {5, 8, 8, RED});
    // NaN is no speed for any id: it is refused alike (the integer rule of every command).
    const lvAppletArg speeds[] = {"-2147483648", "2147483647", "0", "-7", "-3"};
    const lvAppletArg pastTheRange[] = {"-1e300", "8.6e9", "1e300", "-2147483649"};
    const int colours[] = {BLUE, 0x123456, 0xABCDEF};
    int made = 0;
    for (int id : {47, 50, 52, 54, 30}) {
        for (size_t i = 0; i < std::size(speeds); i++) {
            for (int parameter : {-1, 1, 3}) {
                std::string n = std::to_string(id) + "_" + std::to_string(i) + "_" + std::to_string(parameter);
                int colour = colours[made % 3], bgpic = 10 + made++;
                s.Case("mk" + n, "createbgpic", {bgpic, 64, 48, colour});
                s.Case("bg" + n, "displaytransitionfx",
                       {bgpic, Fields({{"type", id}, {"speed", speeds[i]}, {"parameter", parameter}})});
                s.Case("bgpx" + n, "readpixel", {63, 47});
                s.Case("br" + n, "displaybrushfx",
                       {5, 20, 10, Fields({{"type", id}, {"speed", speeds[i]}, {"parameter", parameter}})});
                s.Case("brpx" + n, "readpixel", {27, 17});
                s.Case("free" + n, "freebgpic", {bgpic});
            }
        }
        s.Case("mknan" + std::to_string(id), "createbgpic", {9, 64, 48, BLUE});
        s.Case("bgnan" + std::to_string(id), "displaytransitionfx", {9, Fields({{"type", id}, {"speed", "nan"}})});
        s.Case("brnan" + std::to_string(id), "displaybrushfx", {5, 20, 10, Fields({{"type", id}, {"speed", "nan"}})});
        for (size_t i = 0; i < std::size(pastTheRange); i++) {
            std::string n = std::to_string(id) + "_" + std::to_string(i);
            s.Case("bgfar" + n, "displaytransitionfx", {9, Fields({{"type", id}, {"speed", pastTheRange[i]}})});
            s.Case("brfar" + n, "displaybrushfx", {5, 20, 10, Fields({{"type", id}, {"speed", pastTheRange[i]}})});
        }
        s.Case("freenan" + std::to_string(id), "freebgpic", {9});
    }
    s.Case("on", "enablelayers", {});
    s.Case("layer", "displaybrush", {5, 20, 10});
    for (size_t i = 0; i < std::size(speeds); i++) {
        std::string n = std::to_string(i);
        s.Case("hide" + n, "hidelayerfx", {1, Fields({{"type", 49}, {"speed", speeds[i]}, {"parameter", 1}})});
        s.Case("show" + n, "showlayerfx", {1, Fields({{"type", 53}, {"speed", speeds[i]}, {"parameter", 3}})});
        LayerPlace(s, "xy" + n);
    }
    s.Case("hidenan", "hidelayerfx", {1, Fields({{"type", 49}, {"speed", "nan"}})});
    LayerPlace(s, "xynan");
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    made = 0;
    for (int id : {47, 50, 52, 54, 30}) {
        for (size_t i = 0; i < std::size(speeds); i++) {
            for (int parameter : {-1, 1, 3}) {
                std::string n = std::to_string(id) + "_" + std::to_string(i) + "_" + std::to_string(parameter);
                int colour = colours[made++ % 3];
                std::string at = id == 30 ? "" : " (scroll)";
                EXPECT_EQ(lines["bg" + n], "0 Nil") << id << " speed " << speeds[i].literal << " " << parameter << at;
                EXPECT_EQ(lines["bgpx" + n], Px(colour)) << n;
                EXPECT_EQ(lines["br" + n], "0 Nil") << id << " speed " << speeds[i].literal << " " << parameter << at;
                EXPECT_EQ(lines["brpx" + n], Px(RED)) << n;
            }
        }
        EXPECT_EQ(lines["bgnan" + std::to_string(id)], "1055 Nil") << id;
        EXPECT_EQ(lines["brnan" + std::to_string(id)], "1055 Nil") << id;
        for (size_t i = 0; i < std::size(pastTheRange); i++) {
            std::string n = std::to_string(id) + "_" + std::to_string(i);
            EXPECT_EQ(lines["bgfar" + n], "1039 Nil") << id << " speed " << pastTheRange[i].literal;
            EXPECT_EQ(lines["brfar" + n], "1039 Nil") << id << " speed " << pastTheRange[i].literal;
        }
    }
    EXPECT_EQ(lines["hidenan"], "1055 Nil");
    EXPECT_EQ(lines["xynan"], "0 20 10");
    for (size_t i = 0; i < std::size(speeds); i++) {
        std::string n = std::to_string(i);
        EXPECT_EQ(lines["hide" + n], "0 Nil") << speeds[i].literal;
        EXPECT_EQ(lines["show" + n], "0 Nil") << speeds[i].literal;
        EXPECT_EQ(lines["xy" + n], "0 20 10") << speeds[i].literal;
    }
}

TEST(TransitionCommands, Refusals)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("mk2", "createbgpic", {2, 16, 16, GREEN});
    s.Case("mk5", "createbrush", {5, 4, 4, RED});
    s.Case("mk6", "createbrush", {6, 4, 4, BLUE});
    s.Case("over", "displaytransitionfx", {2, 141});
    s.Case("async", "displaytransitionfx", {2, Fields({{"async", 1}})});
    s.Case("showlayer", "showlayerfx", {1});
    s.Case("undo", "undofx", {3, 5});
    s.Case("partlayers", "displaybgpicpartfx", {2, 0, 0, 4, 4, Fields({{"layers", 1}})});
    s.Case("nobrush", "displaybrushfx", {99, 0, 0, 0});
    s.Case("sel6", "selectbrush", {6});
    s.Case("other", "displaybrushfx", {5, 0, 0, 0});
    s.Case("end6", "endselect", {});
    s.Case("selmask", "selectmask", {6});
    s.Case("mask", "displaybrushfx", {5, 0, 0, 0});
    s.Case("endmask", "endselect", {});
    // The very BGPic selected: the selection ends and the run goes on.
    s.Case("selbg", "selectbgpic", {2, 0});
    s.Case("same", "displaytransitionfx", {2, 30});
    s.Case("selended", "endselect", {});
    s.Case("selbrush", "selectbrush", {5});
    s.Case("selbrushfx", "displaybrushfx", {5, 1, 1, 30});
    s.Case("selbrushended", "endselect", {});
    s.Case("selbrushpx", "readpixel", {2, 2});
    s.Case("mk7", "createbgpic", {7, 4, 4, BLUE});
    s.Case("selother", "selectbgpic", {7, 0});
    s.Case("selotherfx", "displaybrushfx", {5, 0, 0, 30});
    s.Case("selotherend", "endselect", {});
    s.Case("samepx", "readpixel", {15, 15});
    s.Case("rnd", "getrandomfx", {1});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    const std::map<std::string, std::string> expected = {
        {"over", "1055 Nil"},    {"async", "1055 Nil"},
        {"showlayer", "1078 Nil"},
        {"undo", "1078 Nil"},    {"partlayers", "1055 Nil"}, {"other", "1082 Nil"},
        {"mask", "1147 Nil"},    {"same", "0 Nil"},          {"samepx", Px(GREEN)},
        {"selended", "1055 Nil"}, {"selbrushfx", "0 Nil"}, {"selbrushended", "1055 Nil"}, {"selbrushpx", Px(RED)},
        {"selotherfx", "1056 Nil"},
    };
    for (const auto &[key, value] : expected) EXPECT_EQ(lines[key], value) << key << "\n" << all;
    EXPECT_EQ(Code(lines["nobrush"]), "1174") << lines["nobrush"];
    EXPECT_EQ(Code(lines["rnd"]), "0") << lines["rnd"];
}

// Argument counts are checked before anything else; a wrong count ends the applet.
TEST(TransitionCommands, ArgumentCounts)
{
    struct Case {
        const char *command;
        std::vector<lvAppletArg> args;
        const char *message;
    };
    const Case cases[] = {
        {"displaybrushfx", {5, 0}, "Not enough arguments!"},
        {"displaybrushfx", {5, 0, 0, 0, -1, -1, 1}, "Too many arguments for this function!"},
        {"displaybgpicpartfx", {2, 0, 0, 4}, "Not enough arguments!"},
        {"getrandomfx", {}, "Not enough arguments!"},
        {"undofx", {3}, "Not enough arguments!"},
        {"displaytransitionfx", {2, 0, -1, -1, 1}, "Too many arguments for this function!"},
    };
    for (const Case &c : cases) {
        lvScratchDir dir;
        lvAppletScript s;
        s.Case("call", c.command, c.args);
        int exitCode = -1;
        std::string all;
        RunAppletScript(dir, s, "", &exitCode, &all);
        EXPECT_NE(exitCode, 0) << c.command;
        EXPECT_NE(all.find(c.message), std::string::npos) << c.command << "\n" << all;
    }
}

TEST(TransitionCommands, TheLibraryRegistersItsCommandsAndNames)
{
    const char *commands[] = {"DisplayTransitionFX", "ClearScreen", "ShowLayerFX", "HideLayerFX", "RemoveLayerFX",
                              "DisplayBrushFX", "DisplayTextObjectFX", "DisplayBGPicPartFX", "UndoFX", "GetRandomFX"};
    ExpectCommandsRegistered(commands);
}

}  // namespace

namespace {

// Steps an async draw to its end with AsyncDrawFrame, saving the display after every
// frame as PREFIX<k>.bmp when SNAP is 1; returns the number of frames stepped.
const char *StepFunction = R"(.function steps
.params 3
loadk r3 1
again:
getglobal r4 "asyncdrawframe"
move r5 r0
call r4 2 2
move r10 r4
eq 0 r2 1
jmp nosnap
getglobal r4 "savesnapshot"
move r5 r1
move r6 r3
loadk r7 ".bmp"
concat r5 r5 r7
loadk r6 1
loadk r7 0
call r4 4 1
nosnap:
eq 1 r10 1
jmp done
lt 0 r3 4000
jmp done
add r3 r3 1
jmp again
done:
return r3 2
.end)";

// A 160x120 green picture with layers on and the "steps" function.
void LayerStepScene(lvAppletScript &s)
{
    s.Function(StepFunction);
    s.Line("closure r10 steps\nsetglobal r10 \"steps\"");
    GreenScene(s, 160, 120);
    s.Case("on", "enablelayers", {});
}

// The kinds of layer the sweep runs on: each makes layer 1 (and, for the one under
// another, layer 2 above it) on a 160x120 green picture with layers on.
struct lvSweepKind {
    const char *name;
    std::function<void(lvAppletScript &)> make;
    int margin;  // how far the layer's bounds may reach beyond what it shows
    int forced = 0;  // runs inside the command go through the layer engine ("forcerealtimelayers")
};

lvAppletArg Pattern(int width, int height, const std::function<unsigned(int, int)> &pixel)
{
    std::vector<lvAppletArg> items;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) items.push_back(lvAppletArg(pixel(x, y)));
    return List(items);
}

std::vector<lvSweepKind> SweepKinds()
{
    auto opaque = [](lvAppletScript &s) {
        s.Case("mk", "createbrush", {5, 64, 48, RED});
        s.Case("d", "displaybrush", {5, 40, 36});
    };
    // The opaque layer alone is drawn straight onto the display by the runs inside the
    // command; forced, the same runs go through the layer engine.
    return {
        {"opaque", opaque, 0},
        {"opaque_forced", opaque, 0, 1},
        {"masked",
         [](lvAppletScript &s) {
             s.Case("mk", "rgbarraytobrush",
                    {5, Pattern(64, 48, [](int x, int y) { return (x / 8 + y / 8) % 2 ? 0xFFFF0000u : 0xFF0000FFu; }), 64, 48});
             s.Case("key", "setbrushtransparency", {5, BLUE});
             s.Case("d", "displaybrush", {5, 40, 36});
         },
         0},
        {"alpha",
         [](lvAppletScript &s) {
             s.Case("mk", "rgbarraytobrush",
                    {5, Pattern(64, 48, [](int x, int y) { return (unsigned)((x * 4) & 0xFF) << 24 | (y < 24 ? 0xFF0000u : 0x0000FFu); }),
                     64, 48, 30});
             s.Case("d", "displaybrush", {5, 40, 36});
         },
         1},  // its first column is clear
        {"pens",
         [](lvAppletScript &s) {
             std::vector<lvAppletArg> pens;
             for (int y = 0; y < 48; y++)
                 for (int x = 0; x < 64; x++) pens.push_back((x / 8 + y / 6) % 4);
             s.Case("mk", "penarraytobrush", {5, List(pens), 64, 48, Fields({{"transparentpen", 0}})});
             s.Case("p1", "setbrushpen", {5, 1, RED});
             s.Case("p2", "setbrushpen", {5, 2, BLUE});
             s.Case("p3", "setbrushpen", {5, 3, 0xFFFF00});
             s.Case("d", "displaybrush", {5, 40, 36});
         },
         0},
        {"text",
         [](lvAppletScript &s) {
             s.Case("mk", "createtextobject", {9, Str("Sweep")});
             s.Case("d", "displaytextobject", {9, 40, 36});
         },
         4},
        {"shadowed",
         [opaque](lvAppletScript &s) {
             opaque(s);
             s.Case("border", "setlayerborder", {1, 1, BLUE, 3});
             s.Case("shadow", "setlayershadow", {1, 1, 0x000000, 2, 5, 3});
         },
         3},
        {"under",
         [opaque](lvAppletScript &s) {
             opaque(s);
             s.Case("mk6", "createbrush", {6, 30, 20, 0x808080});
             s.Case("d6", "displaybrush", {6, 90, 70});
         },
         0},
    };
}

struct lvBox {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool Holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// The first pixel where two pictures differ outside the box, or -1.
int DifferenceOutside(const Snapshot &a, const Snapshot &b, const lvBox &box)
{
    return SnapshotDifferenceOutside(a, b, box.x0, box.y0, box.x1, box.y1);
}

// The folder of an id's pictures.
std::string FolderOf(int id) { return "i" + std::to_string(id) + "/"; }

// One kind of layer through a run of effect ids (see the sweep below).
void SweepLayerKind(const lvSweepKind &kind, int firstId, int lastId)
{
    lvScratchDir dir;
    lvAppletScript s;
    LayerStepScene(s);
    kind.make(s);
    Snap(s, "shown");
    s.Case("h", "hidelayer", {1});
    Snap(s, "hidden");
    s.Case("s", "showlayer", {1});
    auto isScroll = [](int id) { return id >= 47 && id <= 54; };
    std::vector<int> ids;
    for (int id = firstId; id <= lastId; id++)
        if (id != 113) ids.push_back(id);
    auto sync = [&](int id) -> lvAppletArg {
        if (!kind.forced) return id;
        return Fields({{"type", id}, {"speed", -2}, {"forcerealtimelayers", 1}});
    };
    auto syncSpeed = [&](std::vector<lvAppletArg> args) {
        if (!kind.forced) args.push_back(-2);
        return args;
    };
    for (int id : ids) {
        std::string n = std::to_string(id);
        // Each id's pictures in a folder of their own: a file made where none of its name
        // is found has the runtime read the folder for a name of another case, and one
        // folder of every id's frames made that read most of what writing a frame cost.
        const std::string folder = FolderOf(id);
        mkdir(dir.File(folder).c_str(), 0700);
        s.Case("hs" + n, "hidelayerfx", syncSpeed({1, sync(id)}));
        Snap(s, folder + "hs" + n);
        s.Case("ss" + n, "showlayerfx", syncSpeed({1, sync(id)}));
        Snap(s, folder + "ss" + n);
        // Odd ids save every frame of the hide, even ids of the show. The hide and the
        // seek below take one parameter, so that effects with random stripes or tints
        // draw the same frames.
        std::vector<std::pair<std::string, lvAppletArg>> hide = {{"type", id}, {"speed", -2}, {"async", 1}};
        if (!isScroll(id)) hide.push_back({"parameter", 4});
        s.Keep("ha", "ha" + n, "hidelayerfx", {1, Fields(hide)});
        s.Case("hn" + n, "steps", {"@ha", Str(folder + "ha" + n + "_"), id % 2});
        Snap(s, folder + "ha" + n);
        s.Keep("sa", "sa" + n, "showlayerfx", {1, Fields({{"type", id}, {"speed", -2}, {"async", 1}})});
        s.Case("sn" + n, "steps", {"@sa", Str(folder + "sa" + n + "_"), 1 - id % 2});
        Snap(s, folder + "sa" + n);
        // A seek to frame 1 and one frame.
        s.Keep("sk", "sk" + n, "hidelayerfx", {1, Fields(hide)});
        s.Case("sk1" + n, "asyncdrawframe", {"@sk", 1});
        s.Case("sk2" + n, "asyncdrawframe", {"@sk"});
        Snap(s, folder + "sk" + n);
        s.Case("skc" + n, "cancelasyncdraw", {"@sk"});
        // Removed, a hidden copy of the layer takes its place afterwards.
        s.Case("cp" + n, "copylayer", {1, 2, Fields({{"hidden", 1}})});
        if (id % 2) {
            s.Case("rm" + n, "removelayerfx", syncSpeed({1, sync(id)}));
        } else {
            s.Keep("rma", "rm" + n, "removelayerfx", {1, Fields({{"type", id}, {"speed", -2}, {"async", 1}})});
            s.Case("rmn" + n, "steps", {"@rma", Str(folder + "rm" + n + "_"), 0});
        }
        Snap(s, folder + "rm" + n);
        s.Case("back" + n, "showlayer", {1});
    }
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all.substr(0, 4000);
    Snaps snaps;
    const Snapshot &shown = snaps.Of(dir, "shown"), &hidden = snaps.Of(dir, "hidden");
    // The layer's bounds: where showing it changes the display, grown by the margin
    // of a layer whose edges show little (a text's, a soft shadow's).
    lvBox box;
    for (int y = 0; y < shown.height; y++)
        for (int x = 0; x < shown.width; x++)
            if (shown.Pixel(x, y) != hidden.Pixel(x, y)) {
                box.x0 = std::min(box.x0, x - kind.margin), box.y0 = std::min(box.y0, y - kind.margin);
                box.x1 = std::max(box.x1, x + kind.margin), box.y1 = std::max(box.y1, y + kind.margin);
            }
    ASSERT_GT(box.x1, box.x0) << all.substr(0, 4000);
    Snapshot frame;  // one buffer for every stepped frame read back
    for (int id : ids) {
        std::string n = std::to_string(id);
        const std::string folder = FolderOf(id);
        for (const char *key : {"hs", "ss", "back", "cp"}) EXPECT_EQ(lines[key + n], "0 Nil") << key << id;
        // Even ids remove the layer by a draw, which answers its handle.
        if (id % 2) EXPECT_EQ(lines["rm" + n], "0 Nil") << "rm" << id;
        else EXPECT_EQ(Code(lines["rm" + n]), "0") << "rm" << id << " " << lines["rm" + n];
        for (const char *key : {"hs", "ss", "ha", "sa", "sk", "rm"})
            EXPECT_EQ(lines[folder + key + n], "0 Nil") << "snapshot " << key << id;
        for (const char *key : {"ha", "sa", "sk", "sk1", "sk2", "skc"})
            EXPECT_EQ(Code(lines[key + n]), "0") << key << id << " " << lines[key + n];
        EXPECT_TRUE(snaps.Same(dir, folder + "hs" + n, "hidden")) << "hide " << id;
        EXPECT_TRUE(snaps.Same(dir, folder + "ss" + n, "shown")) << "show " << id;
        EXPECT_TRUE(snaps.Same(dir, folder + "ha" + n, "hidden")) << "async hide " << id;
        EXPECT_TRUE(snaps.Same(dir, folder + "sa" + n, "shown")) << "async show " << id;
        EXPECT_TRUE(snaps.Same(dir, folder + "rm" + n, "hidden")) << "remove " << id;
        const std::string stepped = id % 2 ? "ha" : "sa";
        int frames = std::atoi(lines[(id % 2 ? "hn" : "sn") + n].c_str() + 2);
        EXPECT_GT(frames, 0) << id << " " << lines[(id % 2 ? "hn" : "sn") + n];
        // The scroll flies the layer across the display: its frames are a move.
        for (int k = 1; k <= frames && !isScroll(id); k++) {
            ASSERT_TRUE(frame.Load(dir.File(folder + stepped + n + "_" + std::to_string(k) + ".bmp"))) << id << " " << k;
            int at = DifferenceOutside(frame, shown, box);
            EXPECT_EQ(at, -1) << stepped << " " << id << " frame " << k << " at " << at % 160 << "," << at / 160;
            if (at != -1) break;
        }
        if (id % 2 && frames >= 3) {
            EXPECT_TRUE(snaps.Same(dir, folder + "sk" + n, folder + "ha" + n + "_2")) << "seek " << id;
        }
    }
}

// Every effect id on every kind of layer, shown, hidden and removed, run inside the
// command and as a draw stepped by AsyncDrawFrame: each run ends exactly where ShowLayer,
// HideLayer and RemoveLayer leave the display; no frame of a draw changes a pixel outside
// the layer's bounds; a seek to frame 1 and one frame show what two frames showed.
class LayerSweep : public testing::TestWithParam<int> {};

TEST_P(LayerSweep, EveryIdEndsOnTheEnginesCompositionWithinTheLayersBounds)
{
    const lvSweepKind kind = SweepKinds()[(size_t)GetParam()];
    SCOPED_TRACE(kind.name);
    // Applets of 28 ids, each well within the runner's time limit on a loaded machine.
    for (int first = 0; first < 140; first += 28) SweepLayerKind(kind, first, first + 27);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LayerSweep, testing::Range(0, (int)SweepKinds().size()),
                         [](const testing::TestParamInfo<int> &info) { return std::string(SweepKinds()[(size_t)info.param].name); });

}  // namespace

namespace {

unsigned Channel(unsigned pixel, int shift) { return (pixel >> shift) & 0xFF; }

// Mixing effects on layers: an opaque RGB layer and one whose alpha channel is opaque
// show the same frames (the level is applied once); BLEND shows the picture at full
// opacity while it arrives and fades it out only in the second half of a hide; a set of
// pens fades through the layer's transparency and gets its own back; the shadow and the
// border fade with the level unless "noborderfade" keeps them.
TEST(TransitionCommands, MixingEffectsOnLayersFadeTheirLevelOnce)
{
    lvScratchDir dir;
    lvAppletScript s;
    LayerStepScene(s);
    s.Case("b5", "createbrush", {5, 32, 24, RED});
    s.Case("b6", "createbrush", {6, 32, 24, RED, Fields({{"alphachannel", 1}})});
    s.Case("d5", "displaybrush", {5, 10, 10});
    s.Case("d6", "displaybrush", {6, 60, 10});
    std::vector<lvAppletArg> pens(32 * 24, lvAppletArg(1));
    s.Case("b7", "penarraytobrush", {7, List(pens), 32, 24});
    s.Case("p7", "setbrushpen", {7, 1, RED});
    s.Case("d7", "displaybrush", {7, 110, 10});
    s.Case("t7", "setlayerstyle", {3, Fields({{"transparency", 64}})});
    Snap(s, "start");
    for (int l = 1; l <= 3; l++) s.Case("h" + std::to_string(l), "hidelayer", {l});
    const int mixing[] = {115, 116, 117, 134, 136};
    for (int id : mixing) {
        std::string n = std::to_string(id);
        for (int l = 1; l <= 3; l++) {
            std::string k = n + "_" + std::to_string(l), h = "@m" + k;
            s.Keep("m" + k, "m" + k, "showlayerfx", {l, Fields({{"type", id}, {"speed", 4}, {"parameter", BLUE}, {"async", 1}})});
            s.Case("m" + k + "a", "asyncdrawframe", {h, 3});
        }
        Snap(s, "mid" + n);
        for (int l = 1; l <= 3; l++) s.Case("c" + n + std::to_string(l), "cancelasyncdraw", {"@m" + n + "_" + std::to_string(l)});
    }
    s.Case("sh3", "showlayer", {3});
    Snap(s, "pensback");
    // Shape effects among the palette-mixing ones draw the picture as they go.
    for (int id : {97, 98, 114, 139}) {
        std::string n = std::to_string(id);
        s.Keep("q" + n, "q" + n, "showlayerfx", {1, Fields({{"type", id}, {"speed", 4}, {"async", 1}})});
        s.Case("q" + n + "a", "asyncdrawframe", {"@q" + n, 6});
        Snap(s, "shape" + n);
        s.Case("q" + n + "c", "cancelasyncdraw", {"@q" + n});
    }
    // BLEND with a blue tint, shown and hidden frame by frame.
    s.Case("sh1", "showlayer", {1});
    s.Keep("bh", "bh", "hidelayerfx", {1, Fields({{"type", 117}, {"speed", 16}, {"parameter", BLUE}, {"async", 1}})});
    s.Case("bhn", "steps", {"@bh", Str("bh_"), 1});
    s.Keep("bs", "bs", "showlayerfx", {1, Fields({{"type", 117}, {"speed", 16}, {"parameter", BLUE}, {"async", 1}})});
    s.Case("bsn", "steps", {"@bs", Str("bs_"), 1});
    // A bordered, shadowed layer hidden with CROSSFADE, then with "noborderfade".
    s.Case("border", "setlayerborder", {1, 1, BLUE, 3});
    s.Case("shadow", "setlayershadow", {1, 1, 0x000000, 1, 6, 3});
    Snap(s, "bordered");
    for (int keep = 0; keep < 2; keep++) {
        std::string k = std::to_string(keep);
        s.Keep("f" + k, "f" + k, "hidelayerfx", {1, Fields({{"type", 115}, {"speed", 4}, {"noborderfade", keep}, {"async", 1}})});
        s.Case("f" + k + "a", "asyncdrawframe", {"@f" + k, 30});
        Snap(s, "fading" + k);
        s.Case("f" + k + "c", "cancelasyncdraw", {"@f" + k});
    }
    Snap(s, "borderback");
    // A bordered text layer given another text half way through a crossfade: the run
    // goes on with the new record, which ends with its border as ShowLayer draws it.
    s.Case("t11", "createtextobject", {11, Str("Ab")});
    s.Case("t12", "createtextobject", {12, Str("Abcdef")});
    s.Case("d11", "displaytextobject", {11, 10, 60, Fields({{"border", 1}, {"bordercolor", BLUE}, {"bordersize", 2}})});
    s.Case("h11", "hidelayer", {4});
    s.Keep("x", "x", "showlayerfx", {4, Fields({{"type", 115}, {"speed", 4}, {"async", 1}})});
    s.Case("x1", "asyncdrawframe", {"@x", 20});
    s.Case("restyle", "setlayerstyle", {4, Fields({{"id", 12}})});
    s.Case("x2", "asyncdrawframe", {"@x"});
    s.Case("xfinish", "finishasyncdraw", {"@x"});
    Snap(s, "restyledfade");
    s.Case("refhide", "hidelayer", {4});
    s.Case("refshow", "showlayer", {4});
    Snap(s, "restyledref");
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const auto &[key, value] : lines)
        if (key.size() > 1 && (key[0] == 'm' || key[0] == 'c' || key[0] == 'f')) {
            EXPECT_EQ(Code(value), "0") << key << " " << value;
        }
    Snaps snaps;
    for (int id : mixing) {
        std::string mid = "mid" + std::to_string(id);
        unsigned opaque = snaps.At(dir, mid, 20, 20), alpha = snaps.At(dir, mid, 70, 20), pens = snaps.At(dir, mid, 120, 20);
        EXPECT_EQ(opaque, alpha) << id << std::hex << " " << opaque << " " << alpha;
        EXPECT_NE(opaque, (unsigned)GREEN) << id;
        EXPECT_NE(pens, (unsigned)GREEN) << id;
        if (id == 115) {
            // Halfway through a crossfade the layer is mixed with what lies beneath.
            EXPECT_NE(opaque, (unsigned)RED);
            EXPECT_GT(Channel(opaque, 8), 0u);
            EXPECT_GT(Channel(pens, 8), Channel(snaps.At(dir, "start", 120, 20), 8)) << std::hex << pens;
        }
    }
    for (int id : {97, 98, 114, 139}) {
        int red = 0;
        for (int y = 10; y < 34; y++)
            for (int x = 10; x < 42; x++) red += snaps.At(dir, "shape" + std::to_string(id), x, y) == (unsigned)RED;
        EXPECT_GT(red, 0) << id;
        EXPECT_LT(red, 32 * 24) << id;
    }
    EXPECT_EQ(snaps.At(dir, "pensback", 120, 20), snaps.At(dir, "start", 120, 20)) << "the pens' own transparency is back";
    // BLEND: the green beneath never shows through an arriving picture; a leaving one
    // fades out in its second half only.
    int hideFrames = std::atoi(lines["bhn"].c_str() + 2), showFrames = std::atoi(lines["bsn"].c_str() + 2);
    ASSERT_GT(hideFrames, 4) << lines["bhn"];
    ASSERT_GT(showFrames, 4) << lines["bsn"];
    for (int k = 1; k < showFrames; k++) {
        Snapshot frame;
        ASSERT_TRUE(frame.Load(dir.File("bs_" + std::to_string(k) + ".bmp")));
        EXPECT_EQ(Channel(frame.Pixel(20, 20), 8), 0u) << "show frame " << k << std::hex << " " << frame.Pixel(20, 20);
    }
    for (int k = 1; k < hideFrames; k++) {
        Snapshot frame;
        ASSERT_TRUE(frame.Load(dir.File("bh_" + std::to_string(k) + ".bmp")));
        unsigned green = Channel(frame.Pixel(20, 20), 8);
        if (k <= hideFrames / 2) {
            EXPECT_EQ(green, 0u) << "hide frame " << k;
        }
        if (k == hideFrames - 1) {
            EXPECT_GT(green, 0u) << "hide frame " << k;
        }
    }
    // The border at 8,15 and the shadow at 47,40 fade with the layer, or stay.
    unsigned border = snaps.At(dir, "bordered", 8, 15), shadow = snaps.At(dir, "bordered", 47, 40);
    EXPECT_EQ(border, (unsigned)BLUE);
    EXPECT_NE(shadow, (unsigned)GREEN);
    EXPECT_NE(snaps.At(dir, "fading0", 8, 15), border);
    EXPECT_NE(snaps.At(dir, "fading0", 47, 40), shadow);
    EXPECT_EQ(snaps.At(dir, "fading1", 8, 15), border);
    EXPECT_EQ(snaps.At(dir, "fading1", 47, 40), shadow);
    EXPECT_NE(snaps.At(dir, "fading1", 20, 20), (unsigned)RED) << "the picture itself fades";
    EXPECT_TRUE(snaps.Same(dir, "borderback", "bordered"));
    for (const char *key : {"d11", "x1", "restyle", "x2", "xfinish"}) EXPECT_EQ(Code(lines[key]), "0") << key << lines[key];
    EXPECT_TRUE(snaps.Same(dir, "restyledfade", "restyledref"));
}

}  // namespace

namespace {

// The step scene with a red 64x48 brush layer at 40,36 (layer 1).
void RedLayerScene(lvAppletScript &s)
{
    LayerStepScene(s);
    s.Case("mk", "createbrush", {5, 64, 48, RED});
    s.Case("d", "displaybrush", {5, 40, 36});
}

// A bordered opaque layer keeps its border whole through an effect unless "borderfx"
// asks for it to follow the shape drawn so far; FADE fades it by the blend level unless
// "noborderfade" keeps it. The pixels of the border ring are compared with the display
// before the run.
TEST(TransitionCommands, TheBorderStaysOutOfTheEffectUnlessBorderfxTakesItIn)
{
    lvScratchDir dir;
    lvAppletScript s;
    RedLayerScene(s);
    s.Case("border", "setlayerborder", {1, 1, BLUE, 3});
    Snap(s, "bordered");
    struct Run {
        std::string name;
        int type, borderfx, noborderfade;  // borderfx -1: not given
    };
    const std::vector<Run> runs = {{"stripes", 0, -1, 1}, {"stripesfx", 0, 1, 1}, {"stripes0", 0, 0, 1},
                                   {"fade", 116, -1, 0}, {"fadekept", 116, -1, 1}};
    for (const Run &r : runs) {
        std::vector<std::pair<std::string, lvAppletArg>> options = {
            {"type", r.type}, {"speed", 4}, {"async", 1}, {"noborderfade", r.noborderfade}};
        if (r.borderfx >= 0) options.push_back({"borderfx", r.borderfx});
        s.Keep("k" + r.name, "k" + r.name, "hidelayerfx", {1, Fields(options)});
        s.Case("f" + r.name, "asyncdrawframe", {"@k" + r.name, r.type ? 20 : 3});
        Snap(s, r.name);
        s.Case("c" + r.name, "cancelasyncdraw", {"@k" + r.name});
    }
    Snap(s, "back");
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const Run &r : runs)
        for (const char *key : {"k", "f", "c"}) EXPECT_EQ(Code(lines[key + r.name]), "0") << key << r.name;
    Snaps snaps;
    const Snapshot &bordered = snaps.Of(dir, "bordered");
    // The ring: pixels the border shows around the layer at 40..103 x 36..83.
    auto ringChanges = [&](const std::string &name) {
        const Snapshot &shot = snaps.Of(dir, name);
        int changed = 0, ring = 0;
        for (int y = 33; y <= 86; y++)
            for (int x = 37; x <= 106; x++) {
                bool inside = x >= 40 && x <= 103 && y >= 36 && y <= 83;
                if (inside || bordered.Pixel(x, y) != (unsigned)BLUE) continue;
                ring++;
                changed += shot.Pixel(x, y) != bordered.Pixel(x, y);
            }
        EXPECT_GT(ring, 100) << name;
        return changed;
    };
    EXPECT_EQ(ringChanges("stripes"), 0) << "an opaque picture keeps its border whole";
    EXPECT_EQ(ringChanges("stripes0"), 0);
    EXPECT_GT(ringChanges("stripesfx"), 0) << "borderfx: the border follows the stripes";
    EXPECT_FALSE(snaps.Same(dir, "stripes", "bordered")) << "the picture itself runs";
    EXPECT_GT(ringChanges("fade"), 0) << "FADE fades the border";
    EXPECT_EQ(ringChanges("fadekept"), 0) << "noborderfade keeps it";
    EXPECT_NE(snaps.At(dir, "fadekept", 70, 60), (unsigned)RED) << "the picture itself fades";
    EXPECT_TRUE(snaps.Same(dir, "back", "bordered"));
}

// "bgpicemu": a layer standing in for a BGPic runs the background effects too (PUSHLEFT
// stays PUSHLEFT, moving what lay beneath out), and a seek draws its frame at once.
TEST(TransitionCommands, ALayerStandingInForABGPicRunsBackgroundEffects)
{
    lvScratchDir dir;
    lvAppletScript s;
    RedLayerScene(s);
    Snap(s, "shown");
    s.Case("h", "hidelayer", {1});
    Snap(s, "hidden");
    auto options = [](int emu, int async = 1) {
        std::vector<std::pair<std::string, lvAppletArg>> o = {{"type", 78}, {"speed", 8}, {"async", async}};
        if (emu) o.push_back({"bgpicemu", 1}), o.push_back({"bgpic", 2});
        return Fields(o);
    };
    s.Keep("ks", "ks", "showlayerfx", {1, options(1)});
    s.Case("seek", "asyncdrawframe", {"@ks", 3});
    Snap(s, "seek3");
    s.Case("cs", "cancelasyncdraw", {"@ks"});
    s.Case("h2", "hidelayer", {1});
    s.Keep("kt", "kt", "showlayerfx", {1, options(1)});
    for (int k = 1; k <= 3; k++) s.Case("t" + std::to_string(k), "asyncdrawframe", {"@kt"});
    Snap(s, "step3");
    s.Case("ft", "finishasyncdraw", {"@kt"});
    Snap(s, "pushed");
    s.Case("h3", "hidelayer", {1});
    s.Keep("ku", "ku", "showlayerfx", {1, options(0)});
    s.Case("u", "asyncdrawframe", {"@ku", 3});
    Snap(s, "stripes3");
    s.Case("cu", "cancelasyncdraw", {"@ku"});
    s.Case("h4", "hidelayer", {1});
    s.Case("sync", "showlayerfx", {1, options(1, 0)});
    Snap(s, "syncpushed");
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *key : {"ks", "seek", "cs", "kt", "t1", "t2", "t3", "ft", "ku", "u", "cu"})
        EXPECT_EQ(Code(lines[key]), "0") << key << " " << lines[key];
    Snaps snaps;
    EXPECT_TRUE(snaps.Same(dir, "seek3", "step3"));
    EXPECT_FALSE(snaps.Same(dir, "seek3", "stripes3")) << "without bgpicemu PUSHLEFT becomes HSTRIPES";
    // Three steps of 8: the new picture has come 24 columns in, the old one moved along.
    EXPECT_EQ(snaps.At(dir, "seek3", 41, 60), (unsigned)RED);
    EXPECT_EQ(snaps.At(dir, "seek3", 100, 60), (unsigned)GREEN);
    EXPECT_TRUE(snaps.Same(dir, "pushed", "shown"));
    EXPECT_TRUE(snaps.Same(dir, "syncpushed", "shown"));
}

// The BGPic a layer stands in for is read at every frame: it cannot be freed while a run
// uses it (as the source of any other transition), and is free again however the run ends.
TEST(TransitionCommands, TheBGPicALayerStandsInForStaysWhileTheRunUsesIt)
{
    lvScratchDir dir;
    lvAppletScript s;
    LayerStepScene(s);
    s.Case("b5", "createbrush", {5, 16, 12, RED});
    s.Case("d", "displaybrush", {5, 0, 0});
    auto emulate = [](int bgpic, int type) {
        return Fields({{"type", type}, {"async", 1}, {"bgpicemu", 1}, {"bgpic", bgpic}});
    };
    const char *ends[] = {"finishasyncdraw", "cancelasyncdraw", "steps"};
    for (int i = 0; i < 3; i++) {
        std::string n = std::to_string(i), id = std::to_string(10 + i);
        s.Case("mk" + n, "createbgpic", {10 + i, 96, 64, BLUE});
        s.Case("hide" + n, "hidelayer", {1});
        s.Keep("k" + n, "run" + n, "showlayerfx", {1, emulate(10 + i, 78)});
        s.Case("busy" + n, "freebgpic", {10 + i});
        s.Case("step" + n, "asyncdrawframe", {"@k" + n});
        // The last is stepped to its end by the script.
        if (i < 2) s.Case("end" + n, ends[i], {"@k" + n});
        else s.Case("end" + n, "steps", {"@k" + n, Str(""), 0});
        s.Case("free" + n, "freebgpic", {10 + i});
    }
    // A run that fails to start lets go of it too.
    s.Case("mk9", "createbgpic", {9, 96, 64, BLUE});
    s.Case("bad", "showlayerfx", {1, Fields({{"type", 141}, {"bgpicemu", 1}, {"bgpic", 9}})});
    s.Case("free9", "freebgpic", {9});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (int i = 0; i < 3; i++) {
        std::string n = std::to_string(i);
        EXPECT_EQ(Code(lines["run" + n]), "0") << ends[i] << "\n" << all;
        EXPECT_EQ(lines["busy" + n], "1314 Nil") << ends[i];
        EXPECT_EQ(lines["step" + n], "0 0") << ends[i];
        EXPECT_EQ(Code(lines["end" + n]), "0") << ends[i];
        EXPECT_EQ(lines["free" + n], "0 Nil") << ends[i];
    }
    EXPECT_GT(std::stoi(lines["end2"].substr(2)), 2) << lines["end2"];
    EXPECT_EQ(lines["bad"], "1055 Nil");
    EXPECT_EQ(lines["free9"], "0 Nil");
}

// "bgpicemu" with the background effects that fill with a colour or squeeze both
// pictures: the colour and the squeezed pictures cover the layer's area in every frame
// drawn (stepped or sought), nothing of the display's BGPic shows through them.
TEST(TransitionCommands, ALayerStandingInForABGPicShowsTheFillsAndSqueezesOfEachFrame)
{
    lvScratchDir dir;
    lvAppletScript s;
    RedLayerScene(s);  // red 64x48 at 40,36 over green
    auto options = [](int id) {
        return Fields({{"type", id}, {"speed", 8}, {"parameter", BLUE}, {"async", 1}, {"bgpicemu", 1}, {"bgpic", 2}});
    };
    // SLIDELEFT, ZOOMIN, VFLIPCOIN, CRUSHLEFT: frame 3 sought, and SLIDELEFT stepped.
    for (int id : {101, 118, 124, 120}) {
        std::string n = std::to_string(id);
        s.Case("h" + n, "hidelayer", {1});
        s.Keep("k" + n, "k" + n, "showlayerfx", {1, options(id)});
        s.Case("seek" + n, "asyncdrawframe", {"@k" + n, 3});
        Snap(s, "seek" + n);
        s.Case("c" + n, "cancelasyncdraw", {"@k" + n});
    }
    s.Case("hs", "hidelayer", {1});
    s.Keep("ks", "ks", "showlayerfx", {1, options(101)});
    for (int k = 1; k <= 3; k++) s.Case("t" + std::to_string(k), "asyncdrawframe", {"@ks"});
    Snap(s, "step101");
    s.Case("cs", "cancelasyncdraw", {"@ks"});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (int id : {101, 118, 124, 120})
        for (const char *key : {"k", "seek", "c"}) {
            std::string k = key + std::to_string(id);
            EXPECT_EQ(Code(lines[k]), "0") << k << " " << lines[k];
        }
    Snaps snaps;
    // The slide has moved the old picture 24 columns on: blue in its wake.
    for (int x : {40, 52, 63}) {
        EXPECT_EQ(snaps.At(dir, "seek101", x, 60), (unsigned)BLUE) << x;
        EXPECT_EQ(snaps.At(dir, "step101", x, 60), (unsigned)BLUE) << x;
    }
    // The zoom's old picture has shrunk to 40 columns in the middle, the flip's to 24
    // rows: blue around it.
    EXPECT_EQ(snaps.At(dir, "seek118", 41, 37), (unsigned)BLUE);
    EXPECT_EQ(snaps.At(dir, "seek124", 41, 37), (unsigned)BLUE);
    // The crush has squeezed the new picture into the first 24 columns.
    EXPECT_EQ(snaps.At(dir, "seek120", 41, 60), (unsigned)RED);
    EXPECT_EQ(snaps.At(dir, "seek120", 63, 60), (unsigned)RED);
    EXPECT_EQ(snaps.At(dir, "seek120", 70, 60), (unsigned)GREEN);
    // Outside the layer the BGPic shows.
    EXPECT_EQ(snaps.At(dir, "seek120", 39, 60), (unsigned)GREEN);
}

// The matrix: every id on every kind of target, layers off and on, sync and async where
// a target may wait for the script, each run ending exactly on the picture the plain
// command draws (with layers on, the whole composition). Small pictures and a high speed
// keep it short.
struct MatrixScene {
    bool layers = false;
    lvAppletScript s;
    int alternate = 0, current = 2;
    // Shows a BGPic: with layers on through an effect (DisplayBGPic shows a BGPic without
    // its layers), with layers off plainly.
    void Show(int id)
    {
        if (layers && id == current) return;
        if (layers) s.Case("show", "displaytransitionfx", {id, 0, 10000});
        else s.Case("show", "displaybgpic", {id});
        current = id;
    }
    // A fresh green display picture: drawing with layers off leaves marks in the display's
    // buffers, a BGPic shown again comes clean (two alike, shown in turn).
    void Base()
    {
        if (layers) return Show(2);
        Show(10 + alternate);
        alternate ^= 1;
    }
};

void MatrixObjects(lvAppletScript &s)
{
    s.Case("mk5", "rgbarraytobrush",
           {5, List({0xFFFF0000u, 0xFF0000FFu, 0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu, 0xFFFF0000u, 0xFFFF0000u,
                     0xFFFF0000u}),
            4, 2});
    s.Case("k5", "setbrushtransparency", {5, BLUE});
    s.Case("mk9", "createtextobject", {9, Str("Hi")});
    s.Case("mk6", "createbgpic", {6, 8, 8, 0xFFFF00});
    s.Case("mk3", "createbgpic", {3, 40, 30, BLUE});
    s.Case("mk4", "createbgpic", {4, 40, 30, RED});
    s.Case("mk7", "createbrush", {7, 5, 4, 0x808080});
}

// The three objects: the command and its arguments, plain and through an effect.
struct MatrixObject {
    const char *name, *plain, *fx;
    std::vector<lvAppletArg> args;
};
// With layers on, "pl" is a part of BGPic 3 taken with that BGPic's own layer in it.
const MatrixObject MatrixObjectsList[] = {
    {"b", "displaybrush", "displaybrushfx", {5, 10, 10}},
    {"t", "displaytextobject", "displaytextobjectfx", {9, 2, 2}},
    {"p", "displaybgpicpart", "displaybgpicpartfx", {6, 1, 1, 5, 4}},
    {"pl", "displaybgpicpart", "displaybgpicpartfx", {3, 28, 18, 10, 8}},
};

std::vector<MatrixObject> MatrixObjectsOf(bool layers)
{
    std::vector<MatrixObject> list(std::begin(MatrixObjectsList), std::end(MatrixObjectsList));
    if (!layers) list.pop_back();
    return list;
}

bool IsPart(const MatrixObject &o) { return o.name[0] == 'p'; }
bool WithLayers(const MatrixObject &o) { return std::string(o.name) == "pl"; }

std::vector<lvAppletArg> WithOptions(std::vector<lvAppletArg> args, int id, bool async, const MatrixObject &o)
{
    std::vector<std::pair<std::string, lvAppletArg>> f = {{"type", id}, {"speed", 10000}};
    if (async) f.push_back({"async", 1});
    if (IsPart(o)) f.push_back({"dx", 20}), f.push_back({"dy", 15});
    if (WithLayers(o)) f.push_back({"layers", 1});
    args.push_back(Fields(f));
    return args;
}

void RunMatrix(bool layers, int first, int last)
{
    lvScratchDir dir;
    MatrixScene m;
    m.layers = layers;
    lvAppletScript &s = m.s;
    GreenScene(s, 40, 30);
    MatrixObjects(s);
    s.Case("mk10", "createbgpic", {10, 40, 30, GREEN});
    s.Case("mk11", "createbgpic", {11, 40, 30, GREEN});
    if (layers) {
        s.Case("on", "enablelayers", {});
        // Each BGPic with a layer of its own.
        s.Case("bg3", "displaybgpic", {3});
        s.Case("l3", "displaybrush", {7, 30, 20});
        Snap(s, "ref3");
        s.Case("bg2", "displaybgpic", {2});
        s.Case("l2", "displaybrush", {7, 2, 20});
    }
    if (layers) {
        Snap(s, "ref2");
    } else {
        m.Show(3);
        Snap(s, "ref3");
        m.Show(2);
        Snap(s, "ref2");
    }
    s.Case("r4", "displaybgpic", {4});
    m.current = 4;
    Snap(s, "refcls");
    m.Show(2);
    if (layers) {
        s.Case("rh", "hidelayer", {1});
        Snap(s, "refhidden");
        s.Case("rs", "showlayer", {1});
    }
    const std::vector<MatrixObject> objects = MatrixObjectsOf(layers);
    for (const MatrixObject &o : objects) {
        m.Base();
        std::vector<lvAppletArg> args = o.args;
        if (IsPart(o)) args.push_back(20), args.push_back(15);
        if (WithLayers(o)) args.push_back(Fields({{"layers", 1}}));
        s.Case(std::string("r") + o.name, o.plain, args);
        Snap(s, std::string("ref") + o.name);
        if (layers) s.Case("rr", "removelayer", {2});
    }
    for (int id = first; id <= last; id++) {
        std::string n = std::to_string(id);
        m.Show(id % 2 ? 2 : 3);
        s.Case("k1_" + n, "displaytransitionfx", {id % 2 ? 3 : 2, Fields({{"type", id}, {"speed", 10000}})});
        Snap(s, "k1_" + n);
        s.Case("cls_" + n, "clearscreen", {id, RED, 10000});
        Snap(s, "cls_" + n);
        m.current = -1;
        for (const MatrixObject &o : objects)
            for (bool async : {false, true}) {
                std::string key = std::string(o.name) + (async ? "a_" : "_") + n;
                m.Base();
                if (async) {
                    s.Keep("h", key, o.fx, WithOptions(o.args, id, true, o));
                    s.Case("step", "asyncdrawframe", {"@h"});
                    s.Case(key + "fin", "finishasyncdraw", {"@h"});
                } else {
                    s.Case(key, o.fx, WithOptions(o.args, id, false, o));
                }
                Snap(s, key);
                if (layers) s.Case("rr", "removelayer", {2});
            }
        if (layers) {
            m.Base();
            s.Case("hide_" + n, "hidelayerfx", {1, id, 10000});
            Snap(s, "hide_" + n);
            s.Case("show_" + n, "showlayerfx", {1, id, 10000});
            Snap(s, "show_" + n);
            s.Keep("h", "hidea_" + n, "hidelayerfx", {1, Fields({{"type", id}, {"speed", 10000}, {"async", 1}})});
            s.Case("hidea_" + n + "fin", "finishasyncdraw", {"@h"});
            Snap(s, "hidea_" + n);
            s.Case("again", "showlayer", {1});
            s.Case("remove_" + n, "removelayerfx", {1, id, 10000});
            Snap(s, "remove_" + n);
            s.Case("readd", "displaybrush", {7, 2, 20});
        }
    }
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all.substr(0, 4000);
    Snaps snaps;
    EXPECT_FALSE(snaps.Same(dir, "ref2", "refb"));
    EXPECT_FALSE(snaps.Same(dir, "ref2", "reft"));
    EXPECT_FALSE(snaps.Same(dir, "ref2", "refp"));
    if (layers) {
        EXPECT_FALSE(snaps.Same(dir, "ref2", "refhidden"));
        // The part carries BGPic 3's own layer (grey over blue), not only its picture.
        EXPECT_EQ(snaps.At(dir, "refpl", 22, 17), 0x808080u);
        EXPECT_EQ(snaps.At(dir, "refpl", 21, 16), (unsigned)BLUE);
    }
    auto check = [&](const std::string &key, const std::string &ref, int id) {
        EXPECT_EQ(Code(lines[key]), "0") << key << " " << lines[key] << " (layers " << layers << ")";
        if (lines.count(key + "fin")) {
            EXPECT_EQ(Code(lines[key + "fin"]), "0") << key;
        }
        EXPECT_TRUE(snaps.Same(dir, key, ref)) << key << " (layers " << layers << ") id " << id;
    };
    for (int id = first; id <= last; id++) {
        std::string n = std::to_string(id);
        check("k1_" + n, id % 2 ? "ref3" : "ref2", id);
        check("cls_" + n, "refcls", id);
        for (const MatrixObject &o : objects)
            for (bool async : {false, true}) {
                check(std::string(o.name) + (async ? "a_" : "_") + n, std::string("ref") + o.name, id);
            }
        if (layers) {
            check("hide_" + n, "refhidden", id);
            check("show_" + n, "ref2", id);
            check("hidea_" + n, "refhidden", id);
            check("remove_" + n, "refhidden", id);
        }
    }
}

TEST(TransitionCommands, EveryIdOnEveryTargetWithLayersOffEndsOnThePlainPicture)
{
    for (int first = 0; first <= 140; first += 36) RunMatrix(false, first, std::min(first + 35, 140));
}

TEST(TransitionCommands, EveryIdOnEveryTargetWithLayersOnEndsOnTheComposition)
{
    for (int first = 0; first <= 140; first += 36) RunMatrix(true, first, std::min(first + 35, 140));
}

// A larger display at the normal speed: a 256x192 layer on 640x480 hidden and shown by
// every id ends exactly where HideLayer and ShowLayer leave it.
TEST(TransitionCommands, LargeLayerAtNormalSpeedEndsOnTheEnginesComposition)
{
    // Applets of 20 ids, each well within the runner's time limit on a loaded machine.
    for (int first = 0; first < 140; first += 20) {
        lvScratchDir dir;
        lvAppletScript s;
        GreenScene(s, 640, 480);
        s.Case("on", "enablelayers", {});
        s.Case("mk", "createbrush", {5, 256, 192, RED});
        s.Case("d", "displaybrush", {5, 100, 80, Fields({{"border", 1}, {"bordercolor", BLUE}, {"bordersize", 2}})});
        Snap(s, "shown");
        s.Case("h", "hidelayer", {1});
        Snap(s, "hidden");
        s.Case("s", "showlayer", {1});
        for (int id = first; id < first + 20 && id < 140; id++) {
            if (id == 113) continue;
            std::string n = std::to_string(id);
            s.Case("h" + n, "hidelayerfx", {1, id, -1});
            Snap(s, "h" + n);
            s.Case("s" + n, "showlayerfx", {1, id, -1});
            Snap(s, "s" + n);
        }
        int exitCode = -1;
        std::string all;
        auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
        ASSERT_EQ(exitCode, 0) << all.substr(0, 4000);
        Snaps snaps;
        EXPECT_FALSE(snaps.Same(dir, "shown", "hidden"));
        for (int id = first; id < first + 20 && id < 140; id++) {
            if (id == 113) continue;
            std::string n = std::to_string(id);
            EXPECT_EQ(lines["h" + n], "0 Nil") << id;
            EXPECT_EQ(lines["s" + n], "0 Nil") << id;
            EXPECT_TRUE(snaps.Same(dir, "h" + n, "hidden")) << "hide " << id;
            EXPECT_TRUE(snaps.Same(dir, "s" + n, "shown")) << "show " << id;
        }
    }
}

}  // namespace
