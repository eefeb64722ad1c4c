// number_args_applet_test.cpp - numbers at the edges of what an integer can be (NaN, the
// infinities, +-1e308, +-2^31, 2^31 - 1, 2^53) given to commands that read integers, run by the
// runtime executable. NaN and the infinities name no integer: every such argument is
// refused alike (1055); the finite edges are clamped or cut and must neither overflow
// (the checked build stops at the first undefined operation) nor run away.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/app/command_synopses.h"
#include "tests/images/images_applet.h"
#include "tests/media/cdxl_fixture.h"

namespace {

struct lvEdgeValue {
    const char *name;
    double value;
};

const lvEdgeValue kNonFinite[] = {{"nan", NAN}, {"inf", INFINITY}, {"minf", -INFINITY}};
const lvEdgeValue kFiniteEdges[] = {{"big", 1e308},
                                    {"mbig", -1e308},
                                    {"p31", 2147483648.0},
                                    {"max31", 2147483647.0},
                                    {"m31", -2147483648.0},
                                    {"p53", 9007199254740992.0}};

// A command whose argument marked by Edge() takes each edge value in turn.
struct lvEdgeCase {
    const char *key;
    const char *command;
    std::vector<lvAppletArg> args;
    bool finite = true;    // the finite edges too (false: a huge count or time that would run for
                           // ages, a popup that waits for its choice)
    bool refuses = true;   // NaN and the infinities are 1055 (false: a table key, any value)
    bool nonFinite = true; // NaN and the infinities too (false: a key whose NaN is raised, 1208)
};

const char *const kEdgeMark = "@__edge__";
lvAppletArg Edge() { return lvAppletArg(kEdgeMark); }

lvAppletArg Substitute(const lvAppletArg &a, double v)
{
    if (!a.table) return a.literal == kEdgeMark ? lvAppletArg(v) : a;
    lvAppletArg copy = a;
    for (auto &f : copy.fields) f.second = Substitute(f.second, v);
    return copy;
}

std::vector<lvAppletArg> SubstituteAll(const std::vector<lvAppletArg> &args, double v)
{
    std::vector<lvAppletArg> out;
    for (const lvAppletArg &a : args) out.push_back(Substitute(a, v));
    return out;
}

// Writes the video the cases open (a tiny CDXL).
void WriteVideo(const lvScratchDir &dir)
{
    CdxlFixture f;
    std::vector<uint8_t> bytes = MakeCdxl(f);
    FILE *out = std::fopen(dir.File("v.cdxl").c_str(), "wb");
    ASSERT_TRUE(out);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// The objects the cases use: brush 1, anim 1 (and a.gif), text object 1, sample 1 playing
// on channel 1, video 1, menu 1, table t.
void Setup(lvAppletScript &s, bool layers)
{
    s.Case("setup_brush", "createbrush", {1, 32, 32, 0xFF0000});
    s.Case("setup_anim", "createanim", {1, 1, 16, 16, 2, 2});
    s.Case("setup_gif", "saveanim", {1, Str("a.gif")});
    s.Case("setup_text", "createtextobject", {1, Str("Hi")});
    std::vector<lvAppletArg> pcm;
    for (int i = 0; i < 64; i++) pcm.push_back((i * 37) % 200 - 100);
    s.Case("setup_sample", "createsample", {1, List(pcm), 8000});
    s.Case("setup_play", "playsample", {1, Fields({{"channel", 1}, {"times", 0}})});
    s.Case("setup_video", "openvideo", {1, Str("v.cdxl")});
    s.Case("setup_menu", "createmenu", {1, List({List({Str("File"), List({List({Str("Quit")})})})})});
    s.Keep("t", "setup_table", "pack", {Str("a"), Str("b"), Str("c")});
    if (layers) {
        s.Case("setup_layers", "enablelayers", {});
        s.Case("setup_layer", "displaybrush", {1, 10, 10});
    }
}

// Runs the applet, which must get to its last line ("end") with no report of the checked
// build; the printed lines by key.
std::map<std::string, std::string> RunToTheEnd(const lvScratchDir &dir, lvAppletScript &s)
{
    s.Case("end", "wait", {0});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    std::string tail = all.substr(all.size() > 4000 ? all.size() - 4000 : 0);
    EXPECT_EQ(exitCode, 0) << tail;
    EXPECT_EQ(all.find("runtime error"), std::string::npos) << tail;
    EXPECT_TRUE(lines.count("end")) << "the applet stopped early:\n" << tail;
    return lines;
}

// Runs each case with every edge value in an applet of its own (a report of the checked
// build ends the applet, and the others still show theirs); every line must be printed.
void RunEdgeCases(const std::vector<lvEdgeCase> &cases, bool layers)
{
    for (const lvEdgeCase &c : cases) {
        SCOPED_TRACE(c.key);
        lvScratchDir dir;
        WriteVideo(dir);
        lvAppletScript s;
        Setup(s, layers);
        std::vector<lvEdgeValue> values;
        if (c.nonFinite) values.assign(std::begin(kNonFinite), std::end(kNonFinite));
        if (c.finite) values.insert(values.end(), std::begin(kFiniteEdges), std::end(kFiniteEdges));
        for (const lvEdgeValue &e : values) s.Case(std::string(c.key) + "_" + e.name, c.command, SubstituteAll(c.args, e.value));
        auto lines = RunToTheEnd(dir, s);
        for (const char *setup : {"setup_brush", "setup_anim", "setup_gif", "setup_text", "setup_sample",
                                  "setup_play", "setup_video", "setup_menu", "setup_table"})
            EXPECT_EQ(Code(lines[setup]), "0") << setup << ": " << lines[setup];
        for (const lvEdgeValue &e : values) {
            std::string key = std::string(c.key) + "_" + e.name;
            auto it = lines.find(key);
            if (it == lines.end()) {
                ADD_FAILURE() << key << " printed nothing";
                continue;
            }
            if (c.refuses && !std::isfinite(e.value)) {
                EXPECT_EQ(Code(it->second), "1055") << key << ": " << it->second;
            }
        }
    }
}

// Commands that read integers with layers off.
const std::vector<lvEdgeCase> &PlainCases()
{
    static const std::vector<lvEdgeCase> cases = {
        {"concat_first", "concat", {"@t", Str(","), Edge()}},
        {"concat_last", "concat", {"@t", Str(","), 0, Edge()}},
        {"getitem", "getitem", {"@t", Edge()}},
        {"haveitem", "haveitem", {"@t", Edge()}, true, false},
        {"rawget", "rawget", {"@t", Edge()}, true, false},
        {"rawset", "rawset", {"@t", Edge(), 1}, true, false, false},
        {"selectanim", "selectanim", {1, Edge()}},
        {"getdisplaymodes", "getdisplaymodes", {Edge()}},
        {"ischannelplaying", "ischannelplaying", {Edge()}},
        {"stopchannel", "stopchannel", {Edge()}},
        {"setchannelvolume_channel", "setchannelvolume", {Edge(), 32}},
        {"setchannelvolume_volume", "setchannelvolume", {1, Edge()}},
        {"getvideoframe", "getvideoframe", {2, Edge(), 1}},
        {"displaybrushfx_x", "displaybrushfx", {1, Edge(), 0}},
        {"displaybrushfx_y", "displaybrushfx", {1, 0, Edge()}},
        {"displaytextobjectfx", "displaytextobjectfx", {1, Edge(), 0}},
        {"displaytextobjectfx_crossfade", "displaytextobjectfx", {1, Edge(), 0, Fields({{"type", "#CROSSFADE"}})}},
        {"displaybrush", "displaybrush", {1, Edge(), Edge()}},
        {"displayanimframe", "displayanimframe", {1, Edge(), 0, 1}},
        {"dumpvideo", "dumpvideo", {1, Edge(), 0}},
        {"playanim_x", "playanim", {1, Edge(), 0}},
        {"playanim_times", "playanim", {1, 0, 0, Fields({{"times", Edge()}})}, false},
        {"playanimdisk", "playanimdisk", {Str("a.gif"), Edge(), 0}},
        {"grabdesktop", "grabdesktop", {2, Fields({{"x", Edge()}, {"y", 0}, {"width", 8}, {"height", 8}})}},
        {"polygon", "polygon", {0, 0, List({Edge(), 0, 10, 10, 0, Edge()}), 3}},
        {"textout_charspacing", "textout", {0, 0, Str("ab"), Fields({{"charspacing", Edge()}})}},
        {"textout_linespacing", "textout", {0, 0, Str("a\\nb"), Fields({{"linespacing", Edge()}})}},
        {"rgb", "rgb", {Edge(), Edge(), Edge()}},
        {"argb", "argb", {Edge(), 0}},
        {"popupmenu", "popupmenu", {1, Edge(), 0}, false},
        {"movepointer", "movepointer", {Edge(), 0}},
        {"setnetworktimeout", "setnetworktimeout", {Edge()}},
        {"savesample", "savesample", {1, Str("s.wav"), Edge()}},
        {"createpointer", "createpointer", {2, "#BRUSH", 1, Edge(), 0}},
        {"setdisplayattributes", "setdisplayattributes", {Fields({{"x", Edge()}})}},
        {"wait", "wait", {Edge()}, false},
        {"allocmem", "allocmem", {2, Edge()}, false},
        {"geterrorname", "geterrorname", {Edge()}},
        {"createbrush_color", "createbrush", {3, 4, 4, Edge()}},
        {"openresourcemonitor", "openresourcemonitor", {Fields({{"fontsize", Edge()}})}},
    };
    return cases;
}

// Commands that read integers with layers on (layer 1 is brush 1 at 10, 10).
const std::vector<lvEdgeCase> &LayerCases()
{
    static const std::vector<lvEdgeCase> cases = {
        {"selectlayer", "selectlayer", {Edge()}},
        {"createlayer_x", "createlayer", {Edge(), 0, 10, 10}},
        {"createlayer_w", "createlayer", {0, 0, Edge(), 10}},
        {"createlayer_color", "createlayer", {0, 0, 4, 4, Fields({{"color", Edge()}})}},
        {"displayanimframe", "displayanimframe", {1, Edge(), 0, 1}},
        {"displayvideoframe", "displayvideoframe", {1, Edge(), 0, 0}},
        {"displaybrushfx", "displaybrushfx", {1, Edge(), 0}},
        {"translatelayer", "translatelayer", {1, Edge(), 5}},
        {"movelayer", "movelayer", {1, Edge(), Edge()}},
        {"playanim", "playanim", {1, Edge(), 0}},
    };
    return cases;
}

// A refused number changes nothing, and a finite one past the int range moves a layer as
// far as a layer goes (the edge of positions), not to a wrapped place on the other side.
TEST(NumberArgsApplet, LayerPlacesAtTheEdges)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("brush", "createbrush", {1, 8, 8, 0xFF0000});
    s.Case("layers", "enablelayers", {});
    s.Case("show", "displaybrush", {1, 10, 10});
    auto where = [&](const std::string &key) {
        s.Case(key + "_x", "getattribute", {"#LAYER", 1, "#ATTRXPOS"});
        s.Case(key + "_y", "getattribute", {"#LAYER", 1, "#ATTRYPOS"});
    };
    s.Case("translate_nan", "translatelayer", {1, "nan", 5});
    where("after_translate_nan");
    s.Case("move_nan", "movelayer", {1, "nan", "nan"});
    where("after_move_nan");
    s.Case("move_inf", "movelayer", {1, 20, "-inf"});
    where("after_move_inf");
    s.Case("translate_far", "translatelayer", {1, 2147483648.0, -2147483648.0});
    where("after_translate_far");
    s.Case("translate_back", "translatelayer", {1, -1e308, 1e308});
    where("after_translate_back");
    auto lines = RunToTheEnd(dir, s);
    const int edge = 1 << 29;
    const std::map<std::string, std::string> expected = {
        {"translate_nan", "1055"},          {"after_translate_nan_x", "0 10"}, {"after_translate_nan_y", "0 10"},
        {"move_nan", "1055"},               {"after_move_nan_x", "0 10"},      {"after_move_nan_y", "0 10"},
        {"move_inf", "1055"},               {"after_move_inf_x", "0 10"},      {"after_move_inf_y", "0 10"},
        {"translate_far", "0"},
        {"after_translate_far_x", "0 " + std::to_string(edge)},
        {"after_translate_far_y", "0 " + std::to_string(-edge)},
        {"translate_back", "0"},
        {"after_translate_back_x", "0 " + std::to_string(-edge)},
        {"after_translate_back_y", "0 " + std::to_string(edge)},
    };
    for (const auto &[key, want] : expected) {
        std::string got = lines[key];
        EXPECT_EQ(want.find(' ') == std::string::npos ? Code(got) : got, want) << key;
    }
}

// A display that scales layers twelve and a half times (a 64x48 picture in an 800x600
// window) puts a layer at the edge of positions twelve and a half times as far out in its
// own pixels: each way a place reaches it (a move of a brush or anim layer, a look-up by
// place) stays at the edge instead of overflowing.
TEST(NumberArgsApplet, LayerPlacesAtTheEdgesOnADisplayThatScalesLayers)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("size", "changedisplaysize", {64, 48});
    s.Case("scale", "setdisplayattributes", {Fields({{"scalemode", 2}, {"scalewidth", 800}, {"scaleheight", 600}})});
    s.Case("brush", "createbrush", {1, 16, 8, 0xFF0000});
    s.Case("anim", "createanim", {1, 1, 8, 8, 2, 2});
    s.Case("layers", "enablelayers", {});
    s.Case("show_brush", "displaybrush", {1, 10, 10});
    s.Case("show_anim", "displayanimframe", {1, 20, 20, 1});
    const double far = 2147483648.0;
    s.Case("move_brush", "movelayer", {1, far, -far});
    s.Case("move_anim", "movelayer", {2, -far, far});
    s.Case("at_far", "getlayeratpos", {far, -far});
    s.Case("at_near", "getlayeratpos", {1e308, -1e308});
    s.Case("x", "getattribute", {"#LAYER", 1, "#ATTRXPOS"});
    auto lines = RunToTheEnd(dir, s);
    for (const char *key : {"size", "scale", "brush", "anim", "layers", "show_brush", "show_anim", "move_brush",
                            "move_anim", "at_far", "at_near"})
        EXPECT_EQ(Code(lines[key]), "0") << key << ": " << lines[key];
    EXPECT_EQ(lines["x"], "0 " + std::to_string(1 << 29));
}

TEST(NumberArgsApplet, EdgeNumbersLayersOff) { RunEdgeCases(PlainCases(), false); }

TEST(NumberArgsApplet, EdgeNumbersLayersOn) { RunEdgeCases(LayerCases(), true); }

}  // namespace

namespace {

// A command of the image libraries whose marked argument takes every edge value in one
// applet: NaN and the infinities are 1055, the finite edges give the codes in `finite`
// (for 1e308, -1e308, 2^31, 2^31 - 1, -2^31, 2^53, as kFiniteEdges orders them).
struct lvImageEdgeCase {
    const char *key;
    const char *command;
    std::vector<lvAppletArg> args;
    const char *finite;
    const char *after = nullptr;  // a command run after each call (an end of a selection)
};

void RunImageEdgeCases(const std::vector<lvImageEdgeCase> &cases, const std::vector<lvImageEdgeCase> &setup)
{
    lvScratchDir dir;
    lvAppletScript s;
    for (const lvImageEdgeCase &c : setup) s.Case(c.key, c.command, c.args);
    for (const lvImageEdgeCase &c : cases) {
        for (const lvEdgeValue &e : kNonFinite) s.Case(std::string(c.key) + "_" + e.name, c.command, SubstituteAll(c.args, e.value));
        for (const lvEdgeValue &e : kFiniteEdges) {
            s.Case(std::string(c.key) + "_" + e.name, c.command, SubstituteAll(c.args, e.value));
            if (c.after) s.Case(std::string(c.key) + "_" + e.name + "_after", c.after, {});
        }
    }
    auto lines = RunToTheEnd(dir, s);
    for (const lvImageEdgeCase &c : setup) EXPECT_EQ(Code(lines[c.key]), "0") << c.key << ": " << lines[c.key];
    for (const lvImageEdgeCase &c : cases) {
        for (const lvEdgeValue &e : kNonFinite) {
            std::string key = std::string(c.key) + "_" + e.name;
            EXPECT_EQ(Code(lines[key]), "1055") << key << ": " << lines[key];
        }
        std::istringstream codes(c.finite);
        for (const lvEdgeValue &e : kFiniteEdges) {
            std::string key = std::string(c.key) + "_" + e.name, want;
            codes >> want;
            EXPECT_EQ(Code(lines[key]), want) << key << ": " << lines[key];
        }
    }
}

// Levels are clamped to 0..255 before an effect sees them; counts and sizes past the int
// range are as far as an int goes, and a size past what a picture may be is refused as
// such (1522) whether given or kept in proportion to the other side.
TEST(NumberArgsApplet, ImageLevelsCountsAndSizesAtTheEdges)
{
    const std::vector<lvImageEdgeCase> setup = {
        {"setup_brush", "createbrush", {1, 64, 32, 0xFF0000}, ""},
        {"setup_other", "createbrush", {2, 64, 32, 0x0000FF}, ""},
        {"setup_palette", "createpalette", {1}, ""},
        {"setup_bgpic", "brushtobgpic", {1, 2}, ""},
    };
    const std::vector<lvImageEdgeCase> cases = {
        {"mixbrush", "mixbrush", {1, 2, Edge()}, "0 0 0 0 0 0"},
        {"tintbrush", "tintbrush", {1, 0xFF, Edge()}, "0 0 0 0 0 0"},
        {"solarizebrush", "solarizebrush", {1, Edge()}, "0 0 0 0 0 0"},
        {"sepiatonebrush", "sepiatonebrush", {1, Edge()}, "0 0 0 0 0 0"},
        {"reducealphachannel", "reducealphachannel", {1, Edge()}, "1055 1055 1055 1055 1055 1055"},
        {"contrastpalette", "contrastpalette", {1, 1, Edge()}, "0 1055 0 0 1055 0"},
        // A size past the int range is none (1039); within it, past what a picture may be (1522).
        {"scalebgpic_w", "scalebgpic", {2, Edge(), 16}, "1039 1039 1039 1522 1218 1039"},
        {"scalebgpic_h", "scalebgpic", {2, 16, Edge()}, "1039 1039 1039 1522 1218 1039"},
        // A fill colour past 32 bits is none (1039), never its low bits.
        {"savebrush_color", "savebrush", {1, Str("b.png"), Edge()}, "1039 1039 0 0 0 1039"},
        {"savebrush_quality", "savebrush", {1, Str("b.jpg"), -1, 2, Edge()}, "0 0 0 0 0 0"},
    };
    RunImageEdgeCases(cases, setup);
}

// The side kept in proportion (100000) to a given one lies past the int range here.
TEST(NumberArgsApplet, ScaleBGPicKeptSidePastTheIntRange)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("brush", "createbrush", {1, 64, 32, 0xFF0000});
    s.Case("bgpic", "brushtobgpic", {1, 2});
    s.Case("kept_width", "scalebgpic", {2, 100000, 1 << 30});
    s.Case("kept_height", "scalebgpic", {2, 1 << 30, 100000});
    s.Case("ordinary", "scalebgpic", {2, 100000, 16});
    s.Case("size", "getattribute", {"#BGPIC", 2, "#ATTRWIDTH"});
    auto lines = RunToTheEnd(dir, s);
    EXPECT_EQ(Code(lines["kept_width"]), "1522");
    EXPECT_EQ(Code(lines["kept_height"]), "1522");
    EXPECT_EQ(Code(lines["ordinary"]), "0");
    EXPECT_EQ(lines["size"], "0 32");
}

// A layer's frame number at the lowest int stays an index before the first frame (a
// brush layer then has no frame to refuse), never the highest one; past the int range it
// names no frame (1039), where its low 32 bits once picked frame 0.
TEST(NumberArgsApplet, SelectLayerFramesAtTheEdges)
{
    const std::vector<lvImageEdgeCase> setup = {
        {"setup_brush", "createbrush", {1, 16, 16, 0xFF0000}, ""},
        {"setup_layers", "enablelayers", {}, ""},
        {"setup_layer", "displaybrush", {1, 10, 10}, ""},
    };
    const std::vector<lvImageEdgeCase> cases = {
        {"selectlayer", "selectlayer", {1, 0, Edge()}, "1039 1039 1039 1155 0 1039", "endselect"},
    };
    RunImageEdgeCases(cases, setup);
}

}  // namespace

namespace {

// Text objects turned, scaled and stretched, paths placed and layer styles coloured by numbers
// at the edges: real factors must be finite, and a result too large for a bitmap is refused.
const std::vector<lvEdgeCase> &TurnAndStyleCases()
{
    static const std::vector<lvEdgeCase> cases = {
        {"rotatetextobject", "rotatetextobject", {1, Edge()}},
        {"transformtextobject_sx", "transformtextobject", {1, Edge(), 0, 0, 1}},
        {"transformtextobject_rx", "transformtextobject", {1, 1, Edge(), 0, 1}},
        {"transformtextobject_sy", "transformtextobject", {1, 1, 0, 0, Edge()}},
        {"scaletextobject_w", "scaletextobject", {1, Edge(), 10}},
        {"scaletextobject_h", "scaletextobject", {1, 10, Edge()}},
        {"drawpath_x", "drawpath", {1, Edge(), 0}},
        {"drawpath_y", "drawpath", {1, 0, Edge()}},
        {"setlayershadow_colour", "setlayershadow", {1, 1, Edge()}},
        {"setlayershadow_radius", "setlayershadow", {1, 1, 0, Edge()}},
        {"setlayerborder_colour", "setlayerborder", {1, 1, Edge()}},
    };
    return cases;
}

TEST(NumberArgsApplet, TurnsAndStylesAtTheEdgesLayersOff) { RunEdgeCases(TurnAndStyleCases(), false); }

TEST(NumberArgsApplet, TurnsAndStylesAtTheEdgesLayersOn) { RunEdgeCases(TurnAndStyleCases(), true); }

// What the edges give: a size past the int range is none (1039), the picture a factor past
// any bitmap would make is refused (1522), and the text keeps its size; a path placed past what its engine can place is refused as any
// such place is (1470), and a layer mirrored about its own corner is drawn.
TEST(NumberArgsApplet, TurnsAndPlacesPastAnyPicture)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("text", "createtextobject", {1, Str("Hi")});
    s.Case("size", "getattribute", {8, 1, 0});
    s.Case("scale_far", "scaletextobject", {1, 2147483648.0, 10});
    s.Case("scale_far_back", "scaletextobject", {1, -2147483648.0, 10});
    s.Case("transform_far", "transformtextobject", {1, 1e308, 0, 0, 1});
    s.Case("transform_wide", "transformtextobject", {1, 1, 0, -1e308, 1});
    s.Case("rotate_nan", "rotatetextobject", {1, "nan"});
    s.Case("size_after", "getattribute", {8, 1, 0});
    s.Case("transform_twice", "transformtextobject", {1, 2, 0, 0, 2});
    s.Case("start", "startpath", {1});
    s.Case("move", "moveto", {1, 0, 0});
    s.Case("line", "lineto", {1, 5, 5});
    s.Case("draw_far", "drawpath", {1, 2147483648.0, -1e308, 0xFF0000});
    s.Case("draw_near", "drawpath", {1, 2, 2, 0xFF0000});
    s.Case("brush", "createbrush", {2, 8, 8, 0xFF0000});
    s.Case("layers", "enablelayers", {});
    s.Case("show", "displaybrush", {2, 10, 10});
    s.Case("mirror", "transformlayer", {1, -1, 0, 0, 1});
    s.Case("shadow", "setlayershadow", {1, 1, 0xFFFFFFFF});
    s.Case("border", "setlayerborder", {1, 1, -1});
    auto lines = RunToTheEnd(dir, s);
    const std::map<std::string, std::string> expected = {
        {"scale_far", "1039"}, {"scale_far_back", "1522"}, {"transform_far", "1522"},
        {"transform_wide", "1522"}, {"rotate_nan", "1055"}, {"transform_twice", "0"},
        {"draw_far", "1470"},  {"draw_near", "0"},         {"mirror", "0"},
        {"shadow", "0"},       {"border", "0"},
    };
    for (const auto &[key, want] : expected) EXPECT_EQ(Code(lines[key]), want) << key << ": " << lines[key];
    EXPECT_EQ(lines["size_after"], lines["size"]);
}

}  // namespace

namespace {

// Registry, locale, serializer, display and video commands that read integers or times.
// The registry cases that create keys take NaN and the infinities only: a finite root past
// the known ones is the user's store, which a test must not write.
const std::vector<lvEdgeCase> &StoreAndVideoCases()
{
    static const std::vector<lvEdgeCase> cases = {
        {"getcatalogstring", "getcatalogstring", {Edge(), Str("d")}},
        {"getlanguageinfo", "getlanguageinfo", {Edge()}},
        {"getcountryinfo", "getcountryinfo", {Edge()}},
        {"formatdate_dst", "formatdate", {Str("%d"), Str("05-Mar-2024 10:00:00"), Edge()}},
        {"setserializemode", "setserializemode", {Edge()}},
        {"writetable_textmode", "writetable", {1, "@t", Edge()}},
        {"writetable_nolinebreak", "writetable", {1, "@t", 0, Edge()}},
        {"cls", "cls", {Edge()}},
        {"readregistrykey", "readregistrykey", {Edge(), Str("lvnone")}},
        {"writeregistrykey", "writeregistrykey", {Edge(), Str("lvnone"), 1}, false},
        {"createregistrykey", "createregistrykey", {Edge(), Str("lvnone")}, false},
        {"openregistrykey_id", "openregistrykey", {Edge(), 0, Str("lvnone")}},
        {"openregistrykey_root", "openregistrykey", {1, Edge(), Str("lvnone")}},
        {"closeregistrykey", "closeregistrykey", {Edge()}},
        {"nextregistrykeyentry", "nextregistrykeyentry", {Edge()}},
        {"recordaudio", "recordaudio", {Str("r.wav"), Edge()}, false},
        {"setvideosize_width", "setvideosize", {1, Edge(), 10}},
        {"setvideosize_height", "setvideosize", {1, 10, Edge()}},
        {"setvideovolume", "setvideovolume", {1, Edge()}},
        {"seekvideo", "seekvideo", {1, Edge()}},
        {"displayvideoframe_ms", "displayvideoframe", {1, 0, 0, Edge()}},
    };
    return cases;
}

TEST(NumberArgsApplet, StoreAndVideoEdgesLayersOff) { RunEdgeCases(StoreAndVideoCases(), false); }

TEST(NumberArgsApplet, StoreAndVideoEdgesLayersOn)
{
    static const std::vector<lvEdgeCase> cases = {
        {"displayvideoframe_ms", "displayvideoframe", {1, 0, 0, Edge()}},
        {"setvideosize_width", "setvideosize", {1, Edge(), 10}},
        {"setvideovolume", "setvideovolume", {1, Edge()}},
    };
    RunEdgeCases(cases, true);
}

// A video shown as a layer seeks by grabbing the frame at the time at once: a time that is
// no number is refused before it is made an integer, and one past the end is out of range.
TEST(NumberArgsApplet, SeekVideoShownAsLayer)
{
    lvScratchDir dir;
    WriteVideo(dir);
    lvAppletScript s;
    s.Case("open", "openvideo", {1, Str("v.cdxl")});
    s.Case("layers", "enablelayers", {});
    s.Case("show", "displayvideoframe", {1, 0, 0, 0});
    s.Case("seek_nan", "seekvideo", {1, "nan"});
    s.Case("seek_inf", "seekvideo", {1, "inf"});
    s.Case("seek_far", "seekvideo", {1, 1e308});
    s.Case("seek_start", "seekvideo", {1, 0});
    auto lines = RunToTheEnd(dir, s);
    const std::map<std::string, std::string> expected = {
        {"open", "0"},        {"layers", "0"},   {"show", "0"},      {"seek_nan", "1055"},
        {"seek_inf", "1055"}, {"seek_far", "1233"}, {"seek_start", "0"}, {"end", "0"},
    };
    for (const auto &[key, want] : expected) EXPECT_EQ(Code(lines[key]), want) << key << ": " << lines[key];
}

// A count of plays past the int range is as many as an int holds, on either side: far below
// it plays once and returns, as -2^31 does (wrapped to its low bits it was 0, for ever).
TEST(NumberArgsApplet, PlayCountsFarBelowTheIntRangePlayOnce)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("brush", "createbrush", {1, 32, 16, 0xFF0000});
    s.Case("anim", "createanim", {1, 1, 16, 16, 2, 2});
    s.Case("min", "playanim", {1, 0, 0, 1, -2147483648.0});
    s.Case("far", "playanim", {1, 0, 0, 1, -1e308});
    s.Case("far_table", "playanim", {1, 0, 0, Fields({{"times", -1e308}})});
    auto lines = RunToTheEnd(dir, s);
    for (const char *key : {"brush", "anim", "min", "far", "far_table", "end"})
        EXPECT_EQ(Code(lines[key]), "0") << key << ": " << lines[key];
}

// Sound and anim numbers past the int range, as arguments and in option tables, answer
// 1039 (out of range), never the error or the effect of the number they wrap to: 2^31 as
// a rate or pitch answered 1479 "too low", 2^32 + 8000 passed for 8000, -2^31 - 1 for
// 2^31 - 1, and 2^32 + 1 as a channel played on channel 1. The numbers within the range
// next to them still work.
TEST(NumberArgsApplet, SoundAndAnimNumbersPastTheIntRangeAreOutOfRange)
{
    lvScratchDir dir;
    WriteVideo(dir);
    lvAppletScript s;
    ::Setup(s, false);
    const lvEdgeValue past[] = {{"p31", 2147483648.0}, {"wraps", 4294975296.0}, {"m31", -2147483649.0}, {"big", 1e308}};
    const lvAppletArg pcm = List({1, 2, 3, 4});
    const std::vector<lvEdgeCase> cases = {
        {"createsample", "createsample", {2, pcm, Edge()}},
        {"createsample_format", "createsample", {2, pcm, 8000, Edge()}},
        {"setpitch", "setpitch", {1, Edge()}},
        {"playsample_pitch", "playsample", {1, Fields({{"pitch", Edge()}})}},
        {"playsample_channel", "playsample", {1, Fields({{"channel", Edge()}})}},
        {"mixsample", "mixsample", {3, 16, Edge(), 0, 1, Fields({})}},
        {"beginmusicstream", "beginmusicstream", {1, Str("m.wav"), Edge(), 0}},
        {"stopchannel", "stopchannel", {Edge()}},
        {"createanim", "createanim", {2, 1, Edge(), 16, 2, 2}},
        {"getanimframe", "getanimframe", {5, Edge(), 1}},
        {"loadanim_x", "loadanim", {3, Str("a.gif"), Fields({{"x", Edge()}, {"width", 8}, {"height", 8}, {"frames", 1}})}},
    };
    for (const lvEdgeCase &c : cases)
        for (const lvEdgeValue &e : past) s.Case(std::string(c.key) + "_" + e.name, c.command, SubstituteAll(c.args, e.value));
    s.Case("pitch_within", "setpitch", {1, 2147483647.0});
    s.Case("sample_within", "createsample", {2, pcm, 8000, 0});
    s.Case("stream_within", "beginmusicstream", {1, Str("m.wav"), 8000, 0});
    auto lines = RunToTheEnd(dir, s);
    for (const lvEdgeCase &c : cases)
        for (const lvEdgeValue &e : past) {
            std::string key = std::string(c.key) + "_" + e.name;
            EXPECT_EQ(Code(lines[key]), "1039") << key << ": " << lines[key];
        }
    for (const char *key : {"setup_sample", "setup_play", "setup_anim", "setup_gif", "pitch_within", "sample_within",
                            "stream_within"})
        EXPECT_EQ(Code(lines[key]), "0") << key << ": " << lines[key];
}

}  // namespace

namespace {

// Numbers that name no object: past the int range on either side (2^32 + 1 cut to its low
// 32 bits is 1, 2^31 is -2^31), far past it, and the numbers that name no integer.
const lvEdgeValue kNoIdentifier[] = {{"p32", 4294967297.0}, {"p31", 2147483648.0}, {"m31", -2147483649.0},
                                     {"huge", 1e300},       {"nan", NAN},          {"inf", INFINITY}};

// The objects numbered 1 that a wrapped identifier would reach, and how each is made.
struct lvNumberOneObject {
    const char *type;
    const char *command;
    std::vector<lvAppletArg> args;
};

const std::vector<lvNumberOneObject> &NumberOneObjects()
{
    static const std::vector<lvNumberOneObject> objects = {
        {"#BRUSH", "createbrush", {1, 32, 32, 0xFF0000}},
        {"#ANIM", "createanim", {1, 1, 16, 16, 2, 2}},
        {"#TEXTOBJECT", "createtextobject", {1, Str("Hi")}},
        {"#SAMPLE", "createsample", {1, List({0, 50, 100, 50, 0, -50, -100, -50}), 8000}},
        {"#VIDEO", "openvideo", {1, Str("v.cdxl")}},
        {"#MENU", "createmenu", {1, List({List({Str("File"), List({List({Str("Quit")})})})})}},
        {"#FILE", "openfile", {1, Str("f.txt"), "#MODE_WRITE"}},
        {"#TIMER", "starttimer", {1}},
        {"#PALETTE", "createpalette", {1}},
        {"#DISPLAY", nullptr, {}},
    };
    return objects;
}

// Every command of the reference whose first argument is an object's identifier ("id" in
// its synopsis), called with each number that names no object in that place (the other
// arguments it requires 1, or an empty table where the synopsis has one) after objects numbered 1 of
// many kinds were made: each call answers an error, and every object 1 is still there
// (a cut number once made FreeBrush(4294967297) free brush 1 and CreateBrush(4294967297,
// 8, 8) make it).
TEST(NumberArgsApplet, IdentifiersPastTheIntRangeNameNoObject)
{
    std::map<std::string, lvSynopsis> synopses = ReadSynopses(std::string(LV_SOURCE_DIR) + "/docs/commands");
    ASSERT_GT(synopses.size(), 800u) << "the command reference was not found";
    std::vector<std::pair<std::string, lvSynopsis>> commands;
    for (const auto &[name, syn] : synopses)
        if (!syn.params.empty() && syn.params[0].name == "id") commands.push_back({name, syn});
    ASSERT_GT(commands.size(), 100u);
    // A batch of commands an applet, so that a run that ends early names a few commands.
    const size_t batch = 40;
    for (size_t from = 0; from < commands.size(); from += batch) {
        lvScratchDir dir;
        WriteVideo(dir);
        lvAppletScript s;
        for (const lvNumberOneObject &o : NumberOneObjects())
            if (o.command) s.Case(std::string("setup_") + (o.type + 1), o.command, o.args);
        size_t to = std::min(commands.size(), from + batch);
        for (size_t i = from; i < to; i++) {
            const auto &[name, syn] = commands[i];
            for (const lvEdgeValue &e : kNoIdentifier) {
                // The arguments the synopsis asks for and no more: a wrong count ends the run.
                std::vector<lvAppletArg> args = {lvAppletArg(e.value)};
                for (size_t k = 1; k < syn.required; k++)
                    args.push_back(syn.params[k].table ? Fields({}) : lvAppletArg(1));
                std::string lower;
                for (char c : name) lower += (char)std::tolower((unsigned char)c);
                s.Case(name + "_" + e.name, lower, args);
            }
        }
        for (const lvNumberOneObject &o : NumberOneObjects())
            s.Case(std::string("have_") + (o.type + 1), "haveobject", {o.type, 1});
        auto lines = RunToTheEnd(dir, s);
        for (const lvNumberOneObject &o : NumberOneObjects()) {
            std::string type = o.type + 1;
            if (o.command) {
                EXPECT_EQ(Code(lines["setup_" + type]), "0") << type << ": " << lines["setup_" + type];
            }
            EXPECT_EQ(lines["have_" + type], "0 1") << "object 1 of " << type << " is gone after commands "
                                                    << commands[from].first << " .. " << commands[to - 1].first;
        }
        for (size_t i = from; i < to; i++) {
            for (const lvEdgeValue &e : kNoIdentifier) {
                std::string key = commands[i].first + "_" + e.name;
                auto it = lines.find(key);
                if (it == lines.end()) {
                    ADD_FAILURE() << key << " printed nothing";
                    continue;
                }
                EXPECT_NE(Code(it->second), "0") << key << " answered no error: " << it->second;
            }
        }
    }
}

// Sizes, option values, positions in files and texts, and times past their range: each
// answers an error, where a cut number once made a brush 8,000 pixels wide of 2^32 + 8000,
// put a layer at x 5 for 2^32 + 5, sought to 0 for 1e300, returned from a wait of 1e300 ms
// at once and took NaN for 0 in the string commands.
TEST(NumberArgsApplet, SizesOptionsAndTimesPastTheirRangeAnswerAnError)
{
    struct lvRangeCase {
        const char *key;
        const char *command;
        std::vector<lvAppletArg> args;
        const char *code;
    };
    const double p32 = 4294975296.0;  // 2^32 + 8000
    const std::vector<lvRangeCase> cases = {
        {"brush_width_p32", "createbrush", {2, p32, 8}, "1039"},
        {"brush_width_p31", "createbrush", {2, 2147483648.0, 8}, "1039"},
        {"brush_height_m31", "createbrush", {2, 8, -2147483649.0}, "1039"},
        {"brush_color_p32", "createbrush", {2, 8, 8, 4294967296.0 + 255}, "1039"},
        {"scale_p32", "scalebrush", {1, p32, 8}, "1039"},  // a size past the int range, as CreateBrush's
        {"layer_style_x_p32", "setlayerstyle", {1, Fields({{"x", 4294967301.0}})}, "1039"},
        {"layer_style_x_p31", "setlayerstyle", {1, Fields({{"x", 2147483648.0}})}, "1039"},
        {"seek_huge", "seek", {1, 1e300}, "1039"},
        {"wait_huge", "wait", {1e300, "#MILLISECONDS"}, "1039"},
        {"sleep_huge", "sleep", {1e300}, "1039"},
        {"padnum_p31", "padnum", {7, 2147483648.0}, "1039"},
        {"midstr_nan", "midstr", {Str("abcdefghij"), "nan", 3}, "1055"},
        {"insertstr_nan", "insertstr", {Str("abc"), Str("x"), "nan"}, "1055"},
        {"replacestr_nan", "replacestr", {Str("abcabc"), Str("b"), Str("x"), 1, "nan"}, "1055"},
        {"repeatstr_nan", "repeatstr", {Str("ab"), "nan"}, "1055"},
        {"chr_nan", "chr", {"nan"}, "1055"},
        {"starttimer_p32", "starttimer", {4294967298.0}, "1039"},
        {"openfile_p32", "openfile", {4294967298.0, Str("g.txt"), "#MODE_WRITE"}, "1039"},
    };
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("setup_brush", "createbrush", {1, 16, 16, 0xFF0000});
    s.Case("setup_file", "openfile", {1, Str("f.txt"), "#MODE_WRITE"});
    s.Case("setup_write", "writeline", {1, Str("0123456789")});
    s.Case("setup_layers", "enablelayers", {});
    s.Case("setup_layer", "displaybrush", {1, 10, 10});
    s.Case("brushes_before", "getattribute", {"#BRUSH", 0, "#ATTRCOUNT"});
    for (const lvRangeCase &c : cases) {
        s.Case(c.key, c.command, c.args);
        s.Case(std::string(c.key) + "_n", "getattribute", {"#BRUSH", 0, "#ATTRCOUNT"});
    }
    s.Case("layer_x", "getattribute", {"#LAYER", 1, "#ATTRXPOS"});
    s.Case("brush_width", "getattribute", {"#BRUSH", 1, "#ATTRWIDTH"});
    s.Case("position", "filepos", {1});
    auto lines = RunToTheEnd(dir, s);
    for (const char *key : {"setup_brush", "setup_file", "setup_write", "setup_layers", "setup_layer"})
        EXPECT_EQ(Code(lines[key]), "0") << key << ": " << lines[key];
    for (const lvRangeCase &c : cases) EXPECT_EQ(Code(lines[c.key]), c.code) << c.key << ": " << lines[c.key];
    EXPECT_EQ(lines["layer_x"], "0 10");
    for (const lvRangeCase &c : cases)
        if (std::string(c.command) == "createbrush") {
            EXPECT_EQ(lines[std::string(c.key) + "_n"], lines["brushes_before"]) << c.key << " made a brush";
        }
    EXPECT_EQ(lines["brush_width"], "0 16");
    EXPECT_EQ(lines["position"], "0 12") << "the seek moved the file";  // ten digits, CR and LF
}

}  // namespace
