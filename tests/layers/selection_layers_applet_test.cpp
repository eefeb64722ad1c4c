// selection_layers_applet_test.cpp - pictures drawn into a selected image while the
// display keeps layers: each command that draws a picture, into each kind of selection,
// gives the same pixels with layers on as with layers off (layers belong to the display,
// not to the image drawn into), and those pixels are the drawn picture.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/formats/formats_fixtures.h"
#include "tests/images/images_applet.h"
#include "tests/media/cdxl_fixture.h"

namespace {

const unsigned RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF, YELLOW = 0xFFFF00, CYAN = 0x00FFFF;
const int BRUSH = 3, BGPIC = 1, ANIM = 4, SELMODE_NORMAL = 0, SELMODE_COMBO = 1;

struct Draw {
    const char *name, *command;
    std::vector<lvAppletArg> args;
};

// The source objects: brush 1 (a pattern), anim 2 (two frames cut from it), BGPic 3,
// text object 4, video 5 (stopped), sprite 6. Brush 7 is cut into the target anims.
void MakeSources(lvAppletScript &s)
{
    s.Case("src1", "createbrush", {1, 12, 10, BLUE});
    s.Case("src1sel", "selectbrush", {1});
    s.Case("src1box", "box", {0, 0, 6, 5, YELLOW});
    s.Case("src1box2", "box", {6, 0, 3, 3, CYAN});
    s.Case("src1end", "endselect", {});
    s.Case("src2", "createanim", {2, 1, 6, 5, 2, 2});
    s.Case("src3", "createbgpic", {3, 20, 16, GREEN});
    s.Case("src3sel", "selectbgpic", {3, SELMODE_NORMAL});
    s.Case("src3box", "box", {4, 2, 5, 5, BLUE});
    s.Case("src3end", "endselect", {});
    s.Case("src4", "createtextobject", {4, Str("Hi")});
    s.Case("src5", "openvideo", {5, Str("v.cdxl")});
    s.Case("src6", "createsprite", {6, BRUSH, 1});
    s.Case("src7", "createbrush", {7, 80, 30, RED});
}

const std::vector<Draw> &Draws()
{
    static const std::vector<Draw> draws = {
        {"brush", "displaybrush", {1, 5, 4}},
        {"brushpart", "displaybrushpart", {1, 2, 1, 5, 4, 8, 6}},
        {"turned", "displaybrush", {1, 20, 15, Fields({{"rotate", 30}, {"anchorx", 0.5}, {"anchory", 0.5}})}},
        {"faded", "displaybrush", {1, 5, 4, Fields({{"transparency", 100}})}},
        {"animframe", "displayanimframe", {2, 5, 4, 2}},
        {"bgpicpart", "displaybgpicpart", {3, 2, 1, 12, 10, 5, 4}},
        {"textobject", "displaytextobject", {4, 5, 4}},
        {"videoframe", "displayvideoframe", {5, 5, 4, 0}},
    };
    return draws;
}

struct Target {
    const char *name;
    int type;  // what the export reads back
};
const Target targets[] = {{"brush", BRUSH}, {"combo", BRUSH}, {"mask", BRUSH},   {"alpha", BRUSH},
                          {"bgpic", BGPIC}, {"bgcombo", BGPIC}, {"anim", ANIM}};

// Makes target id of the kind, selects it, draws, ends, and saves what it holds as key.png
// (and before drawing as key_before.png). Exports are brushes from id + 1000.
void DrawInto(lvAppletScript &s, const Target &t, int id, const Draw &d, const std::string &key)
{
    auto clear = [](const char *plane) { return Fields({{plane, 1}, {"clear", 1}}); };
    auto save = [&](const std::string &file) {
        if (t.type == BGPIC) s.Case(key + "_exp", "bgpictobrush", {id, id + 1000});
        else if (t.type == ANIM) s.Case(key + "_exp", "getanimframe", {id + 1000, 1, id});
        int from = t.type == BRUSH ? id : id + 1000;
        // Pixels a mask hides are written in the fill colour: the file shows the mask too.
        s.Case(key + "_save", "savebrush", {from, Str(file), 0x123456, 1});
    };
    std::string name = t.name;
    if (name == "brush") s.Case(key + "_mk", "createbrush", {id, 40, 30, RED});
    else if (name == "combo" || name == "alpha") s.Case(key + "_mk", "createbrush", {id, 40, 30, RED, clear("alphachannel")});
    else if (name == "mask") s.Case(key + "_mk", "createbrush", {id, 40, 30, RED, clear("mask")});
    else if (t.type == BGPIC) s.Case(key + "_mk", "createbgpic", {id, 40, 30, RED});
    else s.Case(key + "_mk", "createanim", {id, 7, 40, 30, 2, 2});
    save(key + "_before.png");
    if (name == "brush") s.Case(key + "_sel", "selectbrush", {id});
    else if (name == "combo") s.Case(key + "_sel", "selectbrush", {id, SELMODE_COMBO});
    else if (name == "mask") s.Case(key + "_sel", "selectmask", {id});
    else if (name == "alpha") s.Case(key + "_sel", "selectalphachannel", {id});
    else if (name == "bgpic") s.Case(key + "_sel", "selectbgpic", {id, SELMODE_NORMAL});
    else if (name == "bgcombo") s.Case(key + "_sel", "selectbgpic", {id, SELMODE_COMBO});
    else s.Case(key + "_sel", "selectanim", {id, 1});
    s.Case(key, d.command, d.args);
    s.Case(key + "_end", "endselect", {});
    save(key + ".png");
}

struct SelectionRun {
    lvScratchDir dir;
    std::map<std::string, std::string> lines;
    std::string all;
};

void RunAll(bool layers, SelectionRun *run, std::vector<std::string> *keys)
{
    lvAppletScript s;
    MakeSources(s);
    if (layers) s.Case("on", "enablelayers", {});
    int id = 100;
    keys->clear();
    for (const Draw &d : Draws())
        for (const Target &t : targets) {
            std::string key = std::string(d.name) + "_" + t.name;
            DrawInto(s, t, id++, d, key);
            keys->push_back(key);
        }
    // A sprite shows on the display only: every selection refuses it alike.
    s.Case("sprite_sel", "selectbrush", {1});
    s.Case("sprite", "displaysprite", {6, 5, 4});
    s.Case("sprite_end", "endselect", {});
    CdxlFixture f;
    f.width = 16, f.height = 8, f.planes = 4, f.frames = 4;
    for (int i = 0; i < 16; i++) f.palette.push_back((uint16_t)(i * 0x111 ^ (i & 1 ? 0xF00 : 0x00F)));
    std::vector<uint8_t> bytes = MakeCdxl(f);
    std::ofstream(run->dir.File("v.cdxl"), std::ios::binary)
        .write((const char *)bytes.data(), (std::streamsize)bytes.size());
    int exitCode = -1;
    run->lines = RunAppletScript(run->dir, s, "", &exitCode, &run->all);
    ASSERT_EQ(exitCode, 0) << run->all;
    if (layers) {
        ASSERT_EQ(run->lines["on"], "0 Nil") << run->all;
    }
}

TEST(SelectionLayersApplet, PicturesDrawnIntoSelectionsIgnoreTheDisplaysLayers)
{
    SelectionRun off, on;
    std::vector<std::string> keys;
    RunAll(false, &off, &keys);
    RunAll(true, &on, &keys);
    for (const std::string &key : keys) {
        for (const char *step : {"_mk", "_sel", "_end", "_save"})
            EXPECT_EQ(on.lines[key + step], "0 Nil") << key << step << "\n" << on.all;
        EXPECT_EQ(off.lines[key], "0 Nil") << key << " (layers off)";
        EXPECT_EQ(on.lines[key], off.lines[key]) << key << ": the answer with layers on";
        Bytes before = ReadBytes(off.dir.File(key + "_before.png"));
        Bytes drawnOff = ReadBytes(off.dir.File(key + ".png")), drawnOn = ReadBytes(on.dir.File(key + ".png"));
        ASSERT_FALSE(drawnOff.empty()) << key;
        // A mask takes only what is drawn wholly opaque: the faded brush leaves it alone.
        EXPECT_TRUE(key == "faded_mask" || drawnOff != before) << key << ": nothing drawn with layers off";
        EXPECT_TRUE(drawnOn == drawnOff) << key << ": the pixels with layers on differ from those with layers off";
    }
    EXPECT_EQ(on.lines["sprite"], off.lines["sprite"]);
    EXPECT_NE(off.lines["sprite"].substr(0, 2), "0 ") << off.lines["sprite"];
}

// A video that plays gives a selected image its frame from a copy made for the grab: the
// picture is the one a stopped copy of the video gives, and the video plays on.
TEST(SelectionLayersApplet, AVideoThatPlaysDrawsItsFrameAndPlaysOn)
{
    const int VIDEO = 50, ATTRPLAYING = 83;
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("open", "openvideo", {1, Str("v.cdxl")});
    s.Case("open2", "openvideo", {2, Str("v.cdxl")});
    s.Case("play", "playvideo", {1, 0, 0});
    for (int id : {1, 2}) {
        std::string key = "v" + std::to_string(id);
        s.Case(key + "_mk", "createbrush", {id, 40, 30, RED});
        s.Case(key + "_sel", "selectbrush", {id});
        s.Case(key, "displayvideoframe", {id, 3, 2, 0});
        s.Case(key + "_end", "endselect", {});
        s.Case(key + "_save", "savebrush", {id, Str(key + ".png"), -1, 1});
    }
    s.Case("playing", "getattribute", {VIDEO, 1, ATTRPLAYING});
    s.Case("stop", "stopvideo", {1});
    // The rate follows the chunk size: the smallest chunk of this picture played 40 frames
    // at 1200 a second, over before a loaded machine ran the commands up to the question.
    // 900 frames of 12 KB last 70 s, past the applet's limit of a minute: the video cannot
    // end before it is asked whether it plays.
    CdxlFixture f;
    f.width = 16, f.height = 8, f.planes = 4, f.frames = 900, f.chunkSize = 12000;
    for (int i = 0; i < 16; i++) f.palette.push_back((uint16_t)(i * 0x111 ^ (i & 1 ? 0xF00 : 0x00F)));
    std::vector<uint8_t> bytes = MakeCdxl(f);
    std::ofstream(dir.File("v.cdxl"), std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *key : {"open", "open2", "play", "v1", "v2", "stop"}) EXPECT_EQ(lines[key], "0 Nil") << key << all;
    EXPECT_EQ(lines["playing"], "0 1") << all;
    Bytes playing = ReadBytes(dir.File("v1.png")), stopped = ReadBytes(dir.File("v2.png"));
    ASSERT_FALSE(stopped.empty());
    EXPECT_TRUE(playing == stopped) << "the playing video's frame differs from the stopped one's";
}

// Another display becoming current ends a selection on the one it leaves: the object
// drawn into may then be freed, and the display taken back draws onto itself, not into
// what is gone.
TEST(SelectionLayersApplet, ASelectionEndsWhenAnotherDisplayBecomesCurrent)
{
    struct Row {
        const char *key, *make, *select, *free, *away;
        std::vector<lvAppletArg> selectArgs;
    };
    const std::vector<Row> rows = {
        {"brush_select", "createbrush", "selectbrush", "freebrush", "selectdisplay", {}},
        {"brush_open", "createbrush", "selectbrush", "freebrush", "opendisplay", {}},
        {"bgpic_select", "createbgpic", "selectbgpic", "freebgpic", "selectdisplay", {}},
        {"bgpic_open", "createbgpic", "selectbgpic", "freebgpic", "opendisplay", {}},
        {"bgpicimage_select", "createbgpic", "selectbgpic", "freebgpic", "selectdisplay", {SELMODE_NORMAL}},
    };
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("layers", "enablelayers", {});
    int id = 10;
    for (const Row &r : rows) {
        std::string k = r.key;
        std::vector<lvAppletArg> selectArgs = {id};
        selectArgs.insert(selectArgs.end(), r.selectArgs.begin(), r.selectArgs.end());
        s.Case(k + "_two", "createdisplay", {2, Fields({{"width", 40}, {"height", 30}})});
        s.Case(k + "_mk", r.make, {id, 20, 20, GREEN});
        s.Case(k + "_sel", r.select, selectArgs);
        s.Case(k + "_away", r.away, {2});
        s.Case(k + "_free", r.free, {id});
        s.Case(k + "_back", "selectdisplay", {1});
        s.Case(k + "_draw", "box", {5, 5, 8, 8, BLUE});
        s.Case(k + "_end", "endselect", {});
        s.Case(k + "_closetwo", "closedisplay", {2});
        id++;
    }
    s.Case("end", "wait", {0});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    ASSERT_TRUE(lines.count("end")) << all;
    for (const Row &r : rows) {
        std::string k = r.key;
        for (const char *step : {"_two", "_mk", "_sel", "_away", "_free", "_back", "_draw"})
            EXPECT_EQ(lines[k + step], "0 Nil") << k << step << "\n" << all;
        EXPECT_EQ(Code(lines[k + "_end"]), "1055") << k << ": a selection outlived the switch of displays";
    }
}

}  // namespace
