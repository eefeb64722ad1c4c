// The "transitionfx" commands run by the runtime executable on an offscreen display:
// what each shows, the refusals, and the names the library registers.
#include <gtest/gtest.h>

#include "tests/images/images_applet.h"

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

TEST(TransitionCommands, Refusals)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("mk2", "createbgpic", {2, 16, 16, GREEN});
    s.Case("mk5", "createbrush", {5, 4, 4, RED});
    s.Case("mk6", "createbrush", {6, 4, 4, BLUE});
    s.Case("over", "displaytransitionfx", {2, 141});
    s.Case("async", "displaytransitionfx", {2, Fields({{"async", 1}})});
    s.Case("later", "displaytransitionfx", {2, 47});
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
        {"over", "1055 Nil"},    {"async", "1055 Nil"},      {"later", "1001 Nil"},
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
