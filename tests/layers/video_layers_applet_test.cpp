// video_layers_applet_test.cpp - videos played into layers and frames shown as layers, by
// applets run in the runtime executable: the layer shows the video's frames at its place
// (read back from snapshots against the CDXL writer's reference pictures), moves and hides
// with the layer, and the layers library's six video rows act on it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/images/images_applet.h"
#include "tests/layers/applet_snapshot.h"
#include "tests/media/cdxl_fixture.h"

namespace {

const int LAYER = 22, VIDEO = 50, BRUSH = 3;
const int ATTRTYPE = 9, ATTRNUMFRAMES = 11, ATTRDURATION = 14, ATTRPOSITION = 18, ATTRFORMAT = 19,
          ATTRPLAYING = 83, ATTRPAUSED = 84, ATTRLAYERS = 6;

// 20 silent frames at 25 a second (0.8 s) of the writer's moving pattern.
CdxlFixture ShortVideo()
{
    CdxlFixture f;
    f.width = 32, f.height = 16, f.planes = 4, f.frames = 20, f.chunkSize = 6144;
    for (int i = 0; i < 16; i++) f.palette.push_back((uint16_t)(i * 0x111 ^ (i & 1 ? 0xF00 : 0x00F)));
    return f;
}

struct VideoLayersRun {
    lvScratchDir dir;
    CdxlFixture f = ShortVideo();
    std::map<std::string, std::string> lines;
    std::string all;
    std::map<std::string, Snapshot> snaps;
    void Go(const lvAppletScript &s, const std::vector<std::string> &names)
    {
        std::vector<uint8_t> bytes = MakeCdxl(f);
        std::ofstream(dir.File("v.cdxl"), std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
        int exitCode = -1;
        lines = RunAppletScript(dir, s, "", &exitCode, &all);
        EXPECT_EQ(exitCode, 0) << all;
        for (const std::string &n : names) EXPECT_TRUE(snaps[n].Load(dir.File(n + ".bmp"))) << n << all;
    }
    // Pixels of the snapshot's rectangle at (x, y) that differ from the frame's reference.
    int Differing(const std::string &snap, int frame, int x, int y)
    {
        std::vector<uint32_t> want = CdxlReferencePicture(f, frame);
        int wrong = 0;
        for (int j = 0; j < f.height; j++)
            for (int i = 0; i < f.width; i++) wrong += snaps[snap].Pixel(x + i, y + j) != want[(size_t)j * f.width + i];
        return wrong;
    }
};

void Snap(lvAppletScript &s, const std::string &name) { s.Case(name, "savesnapshot", {Str(name + ".bmp"), 1, 0}); }

// OnVideoEnd counts the ends in the global "ends"; WaitForEnds waits until n have come.
void CatchEnds(lvAppletScript &s)
{
    s.Function(".function onend\n.params 1\n    getglobal r1 \"ends\"\n    add r1 r1 1\n    setglobal r1 \"ends\"\n"
               "    return r0 1\n.end");
    s.Line("newtable r0 0 1\nclosure r1 onend\nsettable r0 \"onvideoend\" r1\ngetglobal r1 "
           "\"installeventhandler\"\nmove r2 r0\ncall r1 2 1\nloadk r0 0\nsetglobal r0 \"ends\"");
}

void WaitForEnds(lvAppletScript &s, const std::string &label, int n)
{
    s.Line(label + ":\ngetglobal r0 \"waitevent\"\ncall r0 1 1\ngetglobal r0 \"ends\"\nlt 1 r0 " + std::to_string(n) +
           "\njmp " + label);
}

TEST(VideoLayersApplet, AVideoPlaysIntoALayerThatMovesAndHides)
{
    lvAppletScript s;
    CatchEnds(s);
    s.Case("on", "enablelayers", {});
    s.Case("open", "openvideo", {1, Str("v.cdxl")});
    s.Case("play", "playvideo", {1, 10, 20, Fields({{"uselayer", 1}})});
    s.Case("type", "getattribute", {LAYER, 1, ATTRTYPE});
    s.Case("playing", "getattribute", {LAYER, 1, ATTRPLAYING});
    // A layer shows the video: playing it directly is refused.
    s.Case("direct", "stopvideo", {1});
    s.Case("again", "playlayer", {1});
    WaitForEnds(s, "end1", 1);
    Snap(s, "ended");
    s.Case("frames", "getattribute", {LAYER, 1, ATTRNUMFRAMES});
    s.Case("duration", "getattribute", {LAYER, 1, ATTRDURATION});
    s.Case("format", "getattribute", {LAYER, 1, ATTRFORMAT});
    s.Case("position", "getattribute", {LAYER, 1, ATTRPOSITION});
    s.Case("notdirect", "playvideo", {1, 0, 0});
    s.Case("move", "translatelayer", {1, 40, 30});
    Snap(s, "moved");
    s.Case("hide", "hidelayer", {1});
    Snap(s, "hidden");
    VideoLayersRun r;
    r.Go(s, {"ended", "moved", "hidden"});
    EXPECT_EQ(Code(r.lines["play"]), "0") << r.all;
    EXPECT_EQ(r.lines["type"], "0 50");
    EXPECT_EQ(r.lines["playing"], "0 1");
    EXPECT_EQ(Code(r.lines["direct"]), "0");
    EXPECT_EQ(Code(r.lines["again"]), "0") << r.all;
    // The last frame in the layer at its place, over the picture.
    EXPECT_EQ(r.Differing("ended", 19, 10, 20), 0) << r.all;
    EXPECT_EQ(r.snaps["ended"].Pixel(9, 20), 0u);
    EXPECT_EQ(r.snaps["ended"].Pixel(42, 35), 0u);
    EXPECT_EQ(r.lines["frames"], "0 20");
    EXPECT_EQ(r.lines["duration"], "0 800");
    EXPECT_EQ(r.lines["format"], "0 CDXL");
    // A silent video ends on the clock its last picture (at 760 ms) was shown against.
    ASSERT_EQ(Code(r.lines["position"]), "0");
    int position = std::stoi(r.lines["position"].substr(2));
    EXPECT_GE(position, 760);
    EXPECT_LE(position, 800);
    EXPECT_EQ(Code(r.lines["notdirect"]), "1512");
    EXPECT_EQ(r.Differing("moved", 19, 50, 50), 0);
    EXPECT_EQ(r.snaps["moved"].Pixel(10, 20), 0u);
    EXPECT_EQ(r.snaps["hidden"].Pixel(50, 50), 0u);
    EXPECT_EQ(r.snaps["hidden"].Pixel(60, 55), 0u);
}

TEST(VideoLayersApplet, TheSixRowsPauseSeekStopAndSetTheVolume)
{
    lvAppletScript s;
    s.Case("on", "enablelayers", {});
    s.Case("open", "openvideo", {1, Str("v.cdxl")});
    // A frame as a layer: 400 ms is the eleventh picture.
    s.Case("frame", "displayvideoframe", {1, 5, 6, 400});
    Snap(s, "shown");
    s.Case("play", "playlayer", {1});
    s.Case("pause", "pauselayer", {1});
    s.Case("paused", "getattribute", {LAYER, 1, ATTRPAUSED});
    s.Case("pause2", "pauselayer", {1});
    s.Case("sleep2", "sleep", {50});
    Snap(s, "held1");
    s.Case("sleep3", "sleep", {300});
    Snap(s, "held2");
    s.Case("seek", "seeklayer", {1, 600});
    s.Case("sleep4", "sleep", {50});
    Snap(s, "sought");
    s.Case("position", "getattribute", {LAYER, 1, ATTRPOSITION});
    s.Case("volume", "setlayervolume", {1, 32});
    s.Case("volumepc", "setlayervolume", {1, Str("50%")});
    s.Case("resume", "resumelayer", {1});
    s.Case("resume2", "resumelayer", {1});
    s.Case("stop", "stoplayer", {1});
    s.Case("stop2", "stoplayer", {1});
    Snap(s, "stopped");
    // A stopped video's layer shows where a seek lands at once.
    s.Case("seekstopped", "seeklayer", {1, 120});
    Snap(s, "stoppedseek");
    s.Case("far", "seeklayer", {1, 800});
    // Not a video layer, no such layer.
    s.Case("mk", "createbrush", {2, 8, 8, 0xFF0000});
    s.Case("brush", "displaybrush", {2, 100, 100});
    s.Case("notvideo", "playlayer", {2});
    s.Case("notvideoattr", "getattribute", {LAYER, 2, ATTRDURATION});
    s.Case("range", "pauselayer", {9});
    s.Case("badseek", "displayvideoframe", {1, 0, 0, 800});
    // InsertLayer of a video shows its first frame at the place given.
    s.Case("insert", "insertlayer", {1, VIDEO, 1, 60, 70});
    s.Case("count", "getattribute", {LAYER, 1, ATTRLAYERS});
    Snap(s, "inserted");
    VideoLayersRun r;
    r.Go(s, {"shown", "held1", "held2", "sought", "stopped", "stoppedseek", "inserted"});
    EXPECT_EQ(Code(r.lines["frame"]), "0") << r.all;
    EXPECT_EQ(r.Differing("shown", 10, 5, 6), 0) << r.all;
    EXPECT_EQ(Code(r.lines["play"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["pause"]), "0");
    EXPECT_EQ(r.lines["paused"], "0 1");
    EXPECT_EQ(Code(r.lines["pause2"]), "1451");
    // Paused, the layer holds its frame.
    int heldDiff = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++) heldDiff += r.snaps["held1"].Pixel(5 + x, 6 + y) != r.snaps["held2"].Pixel(5 + x, 6 + y);
    EXPECT_EQ(heldDiff, 0);
    EXPECT_EQ(Code(r.lines["seek"]), "0");
    EXPECT_EQ(r.Differing("sought", 15, 5, 6), 0) << r.all;
    EXPECT_EQ(r.lines["position"], "0 600");
    EXPECT_EQ(Code(r.lines["volume"]), "0");
    EXPECT_EQ(Code(r.lines["volumepc"]), "0");
    EXPECT_EQ(Code(r.lines["resume"]), "0");
    EXPECT_EQ(Code(r.lines["resume2"]), "1452");
    EXPECT_EQ(Code(r.lines["stop"]), "0");
    EXPECT_EQ(Code(r.lines["stop2"]), "1516");
    EXPECT_EQ(Code(r.lines["seekstopped"]), "0");
    EXPECT_EQ(r.Differing("stoppedseek", 3, 5, 6), 0) << r.all;
    EXPECT_EQ(Code(r.lines["far"]), "1233");
    EXPECT_EQ(Code(r.lines["notvideo"]), "1515");
    EXPECT_EQ(Code(r.lines["notvideoattr"]), "1515");
    EXPECT_EQ(Code(r.lines["range"]), "1081");
    EXPECT_EQ(Code(r.lines["badseek"]), "1233");
    EXPECT_EQ(Code(r.lines["insert"]), "0") << r.all;
    EXPECT_EQ(r.lines["count"], "0 3");
    EXPECT_EQ(r.Differing("inserted", 0, 60, 70), 0) << r.all;
}

// The draw tags of PlayVideo's table and of DisplayVideoFrame make the layer: its name, its
// anchor and its scale, which every new frame keeps.
TEST(VideoLayersApplet, DrawTagsPlaceNameAndScaleTheLayer)
{
    lvAppletScript s;
    CatchEnds(s);
    s.Case("on", "enablelayers", {});
    s.Case("open", "openvideo", {1, Str("v.cdxl")});
    s.Case("frame", "displayvideoframe", {1, 100, 100, 400, Fields({{"anchorx", 1}, {"anchory", 1}})});
    s.Case("play", "playvideo", {1, 0, 0, Fields({{"uselayer", 1}, {"name", Str("big")}, {"scalex", 2}, {"scaley", 2}})});
    s.Case("byname", "getattribute", {LAYER, Str("big"), ATTRPLAYING});
    // Style changes while it plays: a transparency and a turn keep the layer a VIDEO layer.
    s.Case("style", "setlayerstyle", {Str("big"), Fields({{"transparency", 0}, {"rotate", 0}})});
    s.Case("part", "setlayerstyle", {Str("big"), Fields({{"partx", 2}})});
    WaitForEnds(s, "end1", 1);
    Snap(s, "tags");
    // Made a brush layer, the layer lets its video go.
    s.Case("mk", "createbrush", {5, 8, 8, 0xFF0000});
    s.Case("kind", "setlayerstyle", {1, Fields({{"type", BRUSH}, {"id", 5}})});
    s.Case("kindtype", "getattribute", {LAYER, 1, ATTRTYPE});
    s.Case("tovideo", "setlayerstyle", {1, Fields({{"type", VIDEO}})});
    // A video layer becomes a shape drawn in its box.
    s.Case("frame2", "displayvideoframe", {1, 5, 0, 0});
    s.Case("toshape", "setlayerstyle", {2, Fields({{"type", 15}, {"radius", 4}})});
    s.Case("shapetype", "getattribute", {LAYER, 2, ATTRTYPE});
    VideoLayersRun r;
    r.Go(s, {"tags"});
    EXPECT_EQ(Code(r.lines["frame"]), "0") << r.all;
    EXPECT_EQ(r.Differing("tags", 10, 68, 84), 0) << r.all;
    EXPECT_EQ(Code(r.lines["play"]), "0") << r.all;
    EXPECT_EQ(r.lines["byname"], "0 1");
    EXPECT_EQ(Code(r.lines["style"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["part"]), "1513");
    EXPECT_EQ(Code(r.lines["tovideo"]), "1055");
    // The last frame twice as large: each picture pixel covers a 2 x 2 block.
    std::vector<uint32_t> want = CdxlReferencePicture(r.f, 19);
    int wrong = 0;
    for (int j = 0; j < r.f.height; j++)
        for (int i = 0; i < r.f.width; i++) wrong += r.snaps["tags"].Pixel(2 * i + 1, 2 * j + 1) != want[(size_t)j * r.f.width + i];
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(r.snaps["tags"].Pixel(64, 40), 0u);
    EXPECT_EQ(Code(r.lines["kind"]), "0") << r.all;
    EXPECT_EQ(r.lines["kindtype"], "0 3");
    EXPECT_EQ(Code(r.lines["frame2"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["toshape"]), "0") << r.all;
    EXPECT_EQ(r.lines["shapetype"], "0 15");
}

// A video that plays already, or that a layer shows, plays into a second layer through a
// hidden copy; closing the video leaves both layers playing to their ends.
TEST(VideoLayersApplet, HiddenCopiesPlayOnAfterTheVideoCloses)
{
    lvAppletScript s;
    CatchEnds(s);
    s.Case("on", "enablelayers", {});
    s.Case("open", "openvideo", {1, Str("v.cdxl")});
    s.Case("play1", "playvideo", {1, 0, 0, Fields({{"uselayer", 1}})});
    s.Case("play2", "playvideo", {1, 40, 0, Fields({{"uselayer", 1}})});
    s.Case("close", "closevideo", {1});
    s.Case("gone", "isvideoplaying", {1});
    s.Case("playing1", "getattribute", {LAYER, 1, ATTRPLAYING});
    s.Case("playing2", "getattribute", {LAYER, 2, ATTRPLAYING});
    WaitForEnds(s, "end2", 2);
    Snap(s, "both");
    VideoLayersRun r;
    r.Go(s, {"both"});
    EXPECT_EQ(Code(r.lines["play1"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["play2"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["close"]), "0");
    EXPECT_EQ(Code(r.lines["gone"]), "1449");
    EXPECT_EQ(r.lines["playing1"], "0 1");
    EXPECT_EQ(r.lines["playing2"], "0 1");
    EXPECT_EQ(r.Differing("both", 19, 0, 0), 0) << r.all;
    EXPECT_EQ(r.Differing("both", 19, 40, 0), 0) << r.all;
}

// Removing the layer, DisableLayers and CloseVideo end a playing layer video at once; the
// run ends with no thread left (the runtime exits).
TEST(VideoLayersApplet, RemovingTheLayerOrTheLayersStopsItsVideo)
{
    lvAppletScript s;
    s.Case("on", "enablelayers", {});
    s.Case("open", "openvideo", {1, Str("v.cdxl")});
    s.Case("play", "playvideo", {1, 0, 0, Fields({{"uselayer", 1}})});
    s.Case("remove", "removelayer", {1});
    s.Case("afterremove", "isvideoplaying", {1});
    s.Case("replay", "playvideo", {1, 0, 0, Fields({{"uselayer", 1}})});
    s.Case("off", "disablelayers", {});
    s.Case("afteroff", "isvideoplaying", {1});
    s.Case("offlayer", "playvideo", {1, 0, 0, Fields({{"uselayer", 1}})});
    s.Case("offframe", "displayvideoframe", {1, 0, 0, 0});
    s.Case("on2", "enablelayers", {});
    // Its stopped layer stayed: it plays there again.
    s.Case("replay2", "playlayer", {1});
    s.Case("close", "closevideo", {1});
    s.Case("closedplaying", "getattribute", {LAYER, 1, ATTRPLAYING});
    s.Case("free", "freelayers", {0});
    s.Case("layers", "getattribute", {LAYER, 1, ATTRLAYERS});
    s.Case("replay3", "playvideo", {1, 0, 0, Fields({{"uselayer", 1}})});
    VideoLayersRun r;
    r.Go(s, {});
    EXPECT_EQ(Code(r.lines["play"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["remove"]), "0");
    EXPECT_EQ(r.lines["afterremove"], "0 0");
    EXPECT_EQ(Code(r.lines["replay"]), "0");
    EXPECT_EQ(Code(r.lines["off"]), "0");
    EXPECT_EQ(r.lines["afteroff"], "0 0");
    EXPECT_EQ(Code(r.lines["offlayer"]), "1078");
    EXPECT_EQ(Code(r.lines["offframe"]), "1078");
    EXPECT_EQ(Code(r.lines["replay2"]), "0") << r.all;
    EXPECT_EQ(Code(r.lines["close"]), "0");
    // Closed, it plays on for its layer until the layer goes.
    EXPECT_EQ(r.lines["closedplaying"], "0 1");
    EXPECT_EQ(Code(r.lines["free"]), "0");
    EXPECT_EQ(r.lines["layers"], "0 0");
    EXPECT_EQ(Code(r.lines["replay3"]), "1449");
}

}  // namespace
