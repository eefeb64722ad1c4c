// KEEPASPRAT in every scaling command: the side asked for follows the other by the
// object's proportions, rounded as one rule rounds it (a fraction of 0.5 or more up), and
// both sides KEEPASPRAT is a usage error in every library, never an allocation failure.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/images/images_applet.h"

namespace {

const char *const K = "#KEEPASPRAT";

// One object of each kind that scales, 3 x 2 and 300 x 200 (or their mirror 2 x 3), each
// scaled with KEEPASPRAT for one side: the kept side is ratio x other side rounded half
// up (4.5 -> 5, 451.5 -> 452, 1.5 * 3 = 4.5 -> 5 for the height), the other as given.
TEST(KeepAspectApplet, EveryScalingCommandRoundsTheKeptSideHalfUp)
{
    lvScratchDir dir;
    lvAppletScript s;
    auto size = [&](const std::string &key, const char *type, lvAppletArg id) {
        s.Case(key + "_w", "getattribute", {type, id, "#ATTRWIDTH"});
        s.Case(key + "_h", "getattribute", {type, id, "#ATTRHEIGHT"});
    };
    // Brushes: the edge case of the rule, a large one and a kept height.
    s.Case("mk_b1", "createbrush", {1, 3, 2, 0xFF0000});
    s.Case("b1", "scalebrush", {1, K, 3});
    size("b1", "#BRUSH", 1);
    s.Case("mk_b2", "createbrush", {2, 300, 200, 0xFF0000});
    s.Case("b2", "scalebrush", {2, K, 301});
    size("b2", "#BRUSH", 2);
    s.Case("mk_b3", "createbrush", {3, 2, 3, 0xFF0000});
    s.Case("b3", "scalebrush", {3, 3, K});
    size("b3", "#BRUSH", 3);
    // "N%" of the present size for the other side.
    s.Case("mk_b4", "createbrush", {4, 3, 2, 0xFF0000});
    s.Case("b4", "scalebrush", {4, K, Str("150%")});
    size("b4", "#BRUSH", 4);
    // BGPics, anims and sprites made from the brushes' sizes.
    s.Case("mk_g1", "createbgpic", {11, 3, 2});
    s.Case("g1", "scalebgpic", {11, K, 3});
    size("g1", "#BGPIC", 11);
    s.Case("mk_g2", "createbgpic", {12, 300, 200});
    s.Case("g2", "scalebgpic", {12, K, 301});
    size("g2", "#BGPIC", 12);
    s.Case("mk_src", "createbrush", {20, 300, 200, 0x00FF00});
    s.Case("mk_a1", "createanim", {1, 20, 3, 2, 1, 1});
    s.Case("a1", "scaleanim", {1, K, 3});
    size("a1", "#ANIM", 1);
    s.Case("mk_a2", "createanim", {2, 20, 300, 200, 1, 1});
    s.Case("a2", "scaleanim", {2, K, 301});
    size("a2", "#ANIM", 2);
    s.Case("mk_s1", "createsprite", {1, "#BRUSH", 20, 3, 2, 1, 1});
    s.Case("s1", "scalesprite", {1, K, 3});
    size("s1", "#SPRITE", 1);
    s.Case("mk_s2", "createsprite", {2, "#BRUSH", 20});
    s.Case("s2", "scalesprite", {2, 301, K});
    size("s2", "#SPRITE", 2);
    // The display's picture: 300 x 200, then its height to 301.
    s.Case("d0", "changedisplaysize", {300, 200});
    s.Case("d1", "changedisplaysize", {K, 301});
    size("d1", "#DISPLAY", 1);
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    const std::vector<std::tuple<std::string, int, int>> sizes = {
        {"b1", 5, 3},   {"b2", 452, 301}, {"b3", 3, 5},   {"b4", 5, 3},   {"g1", 5, 3}, {"g2", 452, 301},
        {"a1", 5, 3},   {"a2", 452, 301}, {"s1", 5, 3},   {"s2", 301, 201}, {"d1", 452, 301},
    };
    for (const auto &[key, width, height] : sizes) {
        EXPECT_EQ(Code(lines[key]), "0") << key << "\n" << all;
        EXPECT_EQ(lines[key + "_w"], "0 " + std::to_string(width)) << key << "\n" << all;
        EXPECT_EQ(lines[key + "_h"], "0 " + std::to_string(height)) << key << "\n" << all;
    }
}

// KEEPASPRAT on both sides is 1055 in every command that takes it, and the object keeps
// its size; a kept side beside a size of 0 or less is 1218.
TEST(KeepAspectApplet, BothSidesKeptIsAUsageError)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("mk_b", "createbrush", {1, 30, 20, 0xFF0000});
    s.Case("mk_g", "createbgpic", {11, 30, 20});
    s.Case("mk_a", "createanim", {1, 1, 30, 20, 1, 1});
    s.Case("mk_s", "createsprite", {1, "#BRUSH", 1});
    s.Case("mk_t", "createtextobject", {1, Str("Hi")});
    const std::vector<std::pair<std::string, std::vector<lvAppletArg>>> calls = {
        {"scalebrush", {1}}, {"scalebgpic", {11}}, {"scaleanim", {1}}, {"scalesprite", {1}},
        {"scaletextobject", {1}}, {"changedisplaysize", {}},
    };
    for (const auto &[command, head] : calls) {
        std::vector<lvAppletArg> both = head, zero = head;
        both.push_back(K), both.push_back(K);
        zero.push_back(K), zero.push_back(0);
        s.Case("both_" + command, command, both);
        s.Case("zero_" + command, command, zero);
    }
    s.Case("brush_w", "getattribute", {"#BRUSH", 1, "#ATTRWIDTH"});
    s.Case("bgpic_w", "getattribute", {"#BGPIC", 11, "#ATTRWIDTH"});
    // Layers: the style's width and height, and ScaleLayer.
    s.Case("on", "enablelayers", {});
    s.Case("show", "displaybrush", {1, 0, 0});
    s.Case("both_scalelayer", "scalelayer", {1, K, K});
    s.Case("both_style", "setlayerstyle", {1, Fields({{"width", K}, {"height", K}})});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *k : {"mk_b", "mk_g", "mk_a", "mk_s", "mk_t", "on", "show"}) EXPECT_EQ(Code(lines[k]), "0") << k;
    for (const auto &[command, head] : calls) {
        EXPECT_EQ(Code(lines["both_" + command]), "1055") << command << "\n" << all;
        EXPECT_EQ(Code(lines["zero_" + command]), "1218") << command << "\n" << all;
    }
    EXPECT_EQ(Code(lines["both_scalelayer"]), "1055") << all;
    EXPECT_EQ(Code(lines["both_style"]), "1055") << all;
    EXPECT_EQ(lines["brush_w"], "0 30");
    EXPECT_EQ(lines["bgpic_w"], "0 30");
}

// A layer scaled with KEEPASPRAT shows as the layer scaled to the rounded size in pixels:
// a 300 x 200 brush layer to height 301 is 452 wide (451.5 rounded up), through ScaleLayer
// and the style's width and height alike. A text object scaled with KEEPASPRAT is the
// object scaled to its base proportions, and a negative size mirrors the kept side with it.
TEST(KeepAspectApplet, LayersAndTextObjectsFollowTheRoundedSize)
{
    lvScratchDir dir;
    lvAppletScript s;
    // key: the field of the layer's style table.
    auto styleField = [&](const std::string &key, int layer, const char *field) {
        s.Keep("style", key + "_get", "getlayerstyle", {layer});
        s.Line("getglobal r10 \"style\"\ngettable r11 r10 \"" + std::string(field) + "\"");
        s.Line("getglobal r0 \"debugprint\"\nloadk r1 \"" + key + "\"\nmove r2 r11\ncall r0 3 1");
    };
    s.Case("mk", "createbrush", {1, 300, 200, 0xFF0000});
    s.Case("on", "enablelayers", {});
    for (int i = 0; i < 2; i++) s.Case("show" + std::to_string(i), "displaybrush", {1, 10, 10});
    s.Case("kept", "scalelayer", {1, K, 301});
    s.Case("style", "setlayerstyle", {2, Fields({{"width", 452}, {"height", K}})});
    styleField("w1", 1, "width");
    styleField("h1", 1, "height");
    styleField("w2", 2, "width");
    styleField("h2", 2, "height");
    s.Case("off", "disablelayers", {});
    auto textSize = [&](const std::string &key, int id) {
        s.Case(key + "_w", "getattribute", {"#TEXTOBJECT", id, "#ATTRWIDTH"});
        s.Case(key + "_h", "getattribute", {"#TEXTOBJECT", id, "#ATTRHEIGHT"});
    };
    s.Case("mk_t", "createtextobject", {1, Str("Hi")});
    s.Case("mk_t2", "createtextobject", {2, Str("Hi")});
    s.Case("kept_t", "scaletextobject", {1, K, 18});
    s.Case("given_t", "scaletextobject", {2, 32, 18});
    textSize("kept_t", 1);
    textSize("given_t", 2);
    s.Case("kept_m", "scaletextobject", {1, K, -18});
    s.Case("given_m", "scaletextobject", {2, -32, -18});
    textSize("kept_m", 1);
    textSize("given_m", 2);
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *k : {"mk", "on", "show0", "show1", "kept", "style", "off", "mk_t", "mk_t2", "kept_t", "given_t",
                          "kept_m", "given_m"})
        EXPECT_EQ(Code(lines[k]), "0") << k << "\n" << all;
    EXPECT_EQ(lines["w1"], "452") << all;
    EXPECT_EQ(lines["h1"], "301") << all;
    EXPECT_EQ(lines["w2"], "452") << all;
    EXPECT_EQ(lines["h2"], "301") << all;
    for (const char *k : {"kept_t", "kept_m"}) {
        std::string given = std::string("given") + (k + 4);
        EXPECT_EQ(lines[std::string(k) + "_w"], lines[given + "_w"]) << k << "\n" << all;
        EXPECT_EQ(lines[std::string(k) + "_h"], lines[given + "_h"]) << k << "\n" << all;
    }
}

}  // namespace
