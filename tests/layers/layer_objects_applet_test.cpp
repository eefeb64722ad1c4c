// layer_objects_applet_test.cpp - layers named as objects by the commands of other
// libraries: object data kept on a layer (set, read, tested, copied to and from a brush,
// cleared) and a layer chosen as the pen commands' palette target, each by the layer's
// number and by its name, with layers on and off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/layers/applet_run.h"

namespace {

const int LAYER = 22, BRUSH = 3;
const unsigned RED = 0xFF0000;

// The whole line of a key: "code results...".
void Expect(lvAppletRun &r, const std::string &key, const std::string &line)
{
    auto it = r.lines.find(key);
    ASSERT_NE(it, r.lines.end()) << key << "\n" << r.all;
    EXPECT_EQ(it->second, line) << key << "\n" << r.all;
}

// The object data commands on one layer id: every one of them, with what it answers when
// the layer cannot be had.
void EveryDataCommand(lvAppletScript &s, const std::string &prefix, const lvAppletArg &layer)
{
    s.Case(prefix + "_set", "setobjectdata", {LAYER, layer, Str("k"), Str("v")});
    s.Case(prefix + "_get", "getobjectdata", {LAYER, layer, Str("k")});
    s.Case(prefix + "_have", "haveobjectdata", {LAYER, layer, Str("k")});
    s.Case(prefix + "_clear", "clearobjectdata", {LAYER, layer});
    s.Case(prefix + "_from", "copyobjectdata", {LAYER, layer, BRUSH, 1});
    s.Case(prefix + "_to", "copyobjectdata", {BRUSH, 1, LAYER, layer});
}
const char *const dataCommands[] = {"_set", "_get", "_have", "_clear", "_from", "_to"};

TEST(LayerObjectsApplet, ObjectDataLivesOnTheLayerByNumberAndName)
{
    lvAppletScript s;
    s.Case("mkbrush", "createbrush", {1, 8, 8, RED});
    EveryDataCommand(s, "never", 1);  // layers were never on
    s.Case("on", "enablelayers", {});
    s.Case("box1", "box", {10, 10, 50, 50, RED});
    s.Case("box2", "box", {70, 10, 20, 20, RED});
    s.Case("width", "getattribute", {LAYER, 1, 0});
    s.Case("name", "setlayername", {1, Str("hero")});
    // Set by number, read by name, and the other way round; the key's case is ignored.
    s.Case("set", "setobjectdata", {LAYER, 1, Str("k"), Str("v")});
    s.Case("getname", "getobjectdata", {LAYER, Str("hero"), Str("K")});
    s.Case("setname", "setobjectdata", {LAYER, Str("hero"), Str("n"), 7});
    s.Case("getnum", "getobjectdata", {LAYER, 1, Str("n")});
    s.Case("have", "haveobjectdata", {LAYER, Str("hero"), Str("n")});
    s.Case("havenot", "haveobjectdata", {LAYER, 1, Str("none")});
    s.Case("other", "haveobjectdata", {LAYER, 2, Str("k")});
    s.Case("missingkey", "getobjectdata", {LAYER, 1, Str("none")});
    // To a brush and back: with overwrite off the layer keeps its own value of a shared key.
    s.Case("tobrush", "copyobjectdata", {LAYER, Str("hero"), BRUSH, 1});
    s.Case("brushk", "getobjectdata", {BRUSH, 1, Str("k")});
    s.Case("brushn", "getobjectdata", {BRUSH, 1, Str("n")});
    s.Case("brushset", "setobjectdata", {BRUSH, 1, Str("k"), Str("brush")});
    s.Case("brushset2", "setobjectdata", {BRUSH, 1, Str("b"), Str("from brush")});
    s.Case("keep", "copyobjectdata", {BRUSH, 1, LAYER, 1, 0});
    s.Case("kept", "getobjectdata", {LAYER, 1, Str("k")});
    s.Case("added", "getobjectdata", {LAYER, Str("hero"), Str("b")});
    s.Case("over", "copyobjectdata", {BRUSH, 1, LAYER, Str("hero")});
    s.Case("overwritten", "getobjectdata", {LAYER, 1, Str("k")});
    s.Case("tolayer2", "copyobjectdata", {LAYER, Str("hero"), LAYER, 2});
    s.Case("layer2", "getobjectdata", {LAYER, 2, Str("b")});
    // A copy of the layer takes copies of its values; the values stay while layers are off.
    s.Case("copylayer", "copylayer", {1, 0});
    s.Case("copied", "getobjectdata", {LAYER, 3, Str("n")});
    s.Case("off", "disablelayers", {});
    EveryDataCommand(s, "offnum", 1);
    EveryDataCommand(s, "offname", Str("hero"));
    s.Case("on2", "enablelayers", {});
    s.Case("again", "getobjectdata", {LAYER, Str("hero"), Str("n")});
    // Clearing one key, then a key that is gone, then all of them.
    s.Case("clearkey", "clearobjectdata", {LAYER, Str("hero"), Str("k")});
    s.Case("clearedkey", "haveobjectdata", {LAYER, 1, Str("k")});
    s.Case("cleargone", "clearobjectdata", {LAYER, 1, Str("k")});
    s.Case("clearall", "clearobjectdata", {LAYER, 1});
    s.Case("clearedall", "haveobjectdata", {LAYER, Str("hero"), Str("n")});
    s.Case("copystays", "haveobjectdata", {LAYER, 3, Str("n")});
    // No such layer, by number and by name.
    EveryDataCommand(s, "missnum", 9);
    EveryDataCommand(s, "missname", Str("nobody"));
    lvAppletRun r;
    r.Go(s);
    const std::pair<const char *, const char *> answers[] = {
        {"width", "0 50"},     {"getname", "0 v"},        {"getnum", "0 7"},       {"have", "0 1"},
        {"havenot", "0 0"},    {"other", "0 0"},          {"brushk", "0 v"},       {"brushn", "0 7"},
        {"kept", "0 v"},       {"added", "0 from brush"}, {"overwritten", "0 brush"}, {"layer2", "0 from brush"},
        {"copied", "0 7"},     {"again", "0 7"},          {"clearedkey", "0 0"},   {"clearedall", "0 0"},
        {"copystays", "0 1"},
    };
    for (const auto &[key, line] : answers) Expect(r, key, line);
    for (const char *k : {"on", "box1", "box2", "name", "set", "setname", "tobrush", "brushset", "brushset2", "keep",
                          "over", "tolayer2", "copylayer", "off", "on2", "clearkey", "clearall"})
        EXPECT_EQ(Code(r.lines[k]), "0") << k << "\n" << r.all;
    EXPECT_EQ(Code(r.lines["missingkey"]), "1496") << r.all;
    EXPECT_EQ(Code(r.lines["cleargone"]), "1496") << r.all;
    for (const char *c : dataCommands) {
        for (const char *p : {"never", "offnum", "offname"})
            EXPECT_EQ(Code(r.lines[std::string(p) + c]), "1078") << p << c << "\n" << r.all;
        EXPECT_EQ(Code(r.lines[std::string("missnum") + c]), "1081") << c << "\n" << r.all;
        EXPECT_EQ(Code(r.lines[std::string("missname") + c]), "1369") << c << "\n" << r.all;
    }
}

// A palette brush shown as layer 1 ("pens"), an RGB box as layer 2.
void PenLayers(lvAppletScript &s)
{
    s.Case("pens", "penarraytobrush", {1, List({1, 1, 1, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1}), 4, 4});
    s.Case("on", "enablelayers", {});
    s.Case("show", "displaybrush", {1, 10, 10});
    s.Case("box", "box", {40, 10, 8, 8, RED});
    s.Case("name", "setlayername", {1, Str("pens")});
    s.Case("orig", "getbrushpen", {1, 1});
}

TEST(LayerObjectsApplet, SelectPaletteTargetsALayerByNumberAndName)
{
    lvAppletScript s;
    s.Case("never", "selectpalette", {LAYER, 1});
    PenLayers(s);
    s.Case("bynum", "selectpalette", {LAYER, 1});
    s.Case("numget", "getpen", {1});
    s.Case("numread", "readpen", {1, 1});
    s.Case("numreadedge", "readpen", {0, 0});
    s.Case("numset", "setpen", {1, 0xABCDEF});
    s.Case("layerpen", "getlayerpen", {1, 1});
    s.Case("brushpen", "getbrushpen", {1, 1});
    s.Case("byname", "selectpalette", {LAYER, Str("pens")});
    s.Case("nameget", "getpen", {1});
    s.Case("nameread", "readpen", {2, 2});
    s.Case("namewrite", "writepen", {0, 0, 2});
    s.Case("namereadback", "readpen", {0, 0});
    // Another position names another layer; one with no layer answers when the pens are used.
    s.Case("rgb", "selectpalette", {LAYER, 2});
    s.Case("rgbget", "getpen", {1});
    s.Case("gone", "selectpalette", {LAYER, 7});
    s.Case("goneget", "getpen", {1});
    s.Case("nosuch", "selectpalette", {LAYER, Str("nosuch")});
    s.Case("stillgone", "getpen", {1});
    s.Case("off", "disablelayers", {});
    s.Case("offnum", "selectpalette", {LAYER, 1});
    s.Case("offname", "selectpalette", {LAYER, Str("pens")});
    // Without an id the layer target is kept as none, as for every type.
    s.Case("offnone", "selectpalette", {LAYER});
    lvAppletRun r;
    r.Go(s);
    EXPECT_EQ(Code(r.lines["never"]), "1078") << r.all;
    for (const char *k : {"pens", "on", "show", "box", "name", "bynum", "numset", "byname", "namewrite", "rgb", "gone",
                          "off", "offnone"})
        EXPECT_EQ(Code(r.lines[k]), "0") << k << "\n" << r.all;
    const std::pair<const char *, std::string> answers[] = {
        {"numget", r.lines["orig"]}, {"numread", "0 2"},  {"numreadedge", "0 1"},  {"layerpen", "0 11259375"},
        {"nameget", "0 11259375"},   {"nameread", "0 2"}, {"namereadback", "0 2"},
    };
    for (const auto &[key, line] : answers) Expect(r, key, line);
    EXPECT_NE(r.lines["brushpen"], "0 11259375") << "the brush keeps its pens\n" << r.all;
    EXPECT_EQ(Code(r.lines["rgbget"]), "1644") << "an RGB layer has no pens\n" << r.all;
    EXPECT_EQ(Code(r.lines["goneget"]), "1081") << r.all;
    EXPECT_EQ(Code(r.lines["nosuch"]), "1369") << r.all;
    EXPECT_EQ(Code(r.lines["stillgone"]), "1081") << "a failed selection keeps the target\n" << r.all;
    EXPECT_EQ(Code(r.lines["offnum"]), "1078") << r.all;
    EXPECT_EQ(Code(r.lines["offname"]), "1078") << r.all;
}

}  // namespace
