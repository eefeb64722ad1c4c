// A video playing into a layer, driven by the layers' commands (PlayLayer, PauseLayer,
// ResumeLayer, StopLayer, SeekLayer) beside the video library's own (PlayVideo, PauseVideo,
// ResumeVideo, StopVideo, SeekVideo): each answers in every state as the video library
// does, and leaves the video in the state it names, read through the layer and through
// the video. The position never moves back at a pause, and reads from the new place as
// soon as a seek returns, in a layer and on the display alike. Run by the runtime under the resize driver on SDL's offscreen
// and dummy audio drivers, with clips made by the ffmpeg tool, with sound and without.
#include "tests/ui/resize_scenes.h"

namespace {

using namespace lvresize;

enum class State { Playing, Paused, Stopped, Ended };
const char *const kStateNames[] = {"playing", "paused", "stopped", "ended"};

// 160 x 120 at 25 fps, 20 s: it never ends unless a test sends it near its end.
std::string MakeClip(const std::string &folder, bool sound)
{
    std::string clip = folder + (sound ? "/sound.mp4" : "/silent.mp4");
    std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                      "testsrc=size=160x120:rate=25:duration=20 ";
    if (sound) cmd += "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -c:a aac ";
    cmd += "-g 25 -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + clip + "'";
    return std::system(cmd.c_str()) == 0 ? clip : "";
}

bool HaveFfmpeg() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

// The first number of an answer: the command's error code (-1 when none came).
long long Code(const std::string &answer)
{
    std::istringstream in(answer);
    double v;
    return in >> v ? (long long)v : -1;
}

// The runtime with video 2 playing into the layer "vl" at 160, 0 (or, not inLayer, onto
// the display there).
struct LayerVideo {
    lvScratchFolder folder{"lv_videolayer_"};
    lvResizeDriver app;
    int duration = 0;
    bool inLayer = true;

    bool Open(bool sound, bool layer = true)
    {
        inLayer = layer;
        std::string clip = MakeClip(folder.path, sound);
        if (clip.empty()) return false;
        if (!app.Start({"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"})) return false;
        app.Must("enablelayers");
        app.Must("openvideo", "[2,\"" + clip + "\"]");
        app.Must("playvideo", layer ? "[2,160,0,{\"uselayer\":1,\"name\":\"vl\"}]" : "[2,160,0]");
        std::vector<long long> d = app.Must("getattribute", "[50,2,14]");
        duration = d.empty() ? 0 : (int)d[0];
        return duration > 1000;
    }
    long long Attribute(const std::string &object, int attribute)
    {
        std::vector<long long> v = app.Must("getattribute", "[" + object + "," + std::to_string(attribute) + "]");
        return v.empty() ? -1 : v[0];
    }
    // #ATTRPLAYING and #ATTRPAUSED as the layer and the video answer them.
    std::string Flags()
    {
        return std::to_string(Attribute("22,\"vl\"", 83)) + std::to_string(Attribute("22,\"vl\"", 84)) + " / " +
               std::to_string(Attribute("50,2", 83)) + std::to_string(Attribute("50,2", 84));
    }
    long long Position() { return Attribute(inLayer ? "22,\"vl\"" : "50,2", 18); }
    // The position read through the layer and the video, which must agree while it stands.
    long long StandingPosition()
    {
        long long layer = Position(), video = Attribute("50,2", 18);
        EXPECT_EQ(layer, video) << "the layer and its video disagree on the position";
        return layer;
    }
    // Waits for the position to pass at least; false when it stood.
    bool PlaysPast(long long at)
    {
        return WaitFor([&] { return Position() > at; });
    }
    // Brings the video into the state (from any): a stop, then what the state needs.
    bool Enter(State s)
    {
        app.Call("stopvideo", "[2]");
        if (s == State::Stopped) return Flags() == "00 / 00";
        if (Code(app.Call("playlayer", "[\"vl\"]")) != 0) return false;
        if (s == State::Ended) {
            app.Must("seekvideo", "[2," + std::to_string(duration - 300) + "]");
            return WaitFor([&] { return Flags() == "00 / 00"; });
        }
        if (!PlaysPast(Position())) return false;
        if (s == State::Paused) app.Must("pauselayer", "[\"vl\"]");
        return true;
    }
    // Checks the video is in the state; for a playing one, that it goes on, and for a
    // paused one that it stands.
    void Expect(State s)
    {
        static const char *const flags[] = {"10 / 10", "01 / 01", "00 / 00", "00 / 00"};
        EXPECT_EQ(Flags(), flags[(int)s]) << "#ATTRPLAYING #ATTRPAUSED of the layer / of the video, not "
                                          << kStateNames[(int)s];
        if (s == State::Playing) {
            EXPECT_TRUE(PlaysPast(Position())) << "the video stopped moving";
            EXPECT_EQ(Flags(), "10 / 10") << "the video did not go on playing";
        } else if (s == State::Paused) {
            long long first = StandingPosition();
            app.Call("isvideoplaying", "[2]");
            EXPECT_EQ(StandingPosition(), first) << "a paused video moved";
        } else {
            // A stopped video has nothing to stop, an ended one has.
            EXPECT_EQ(Code(app.Call("stopvideo", "[2]")), s == State::Ended ? 0 : 1516) << kStateNames[(int)s];
        }
    }
};

struct Cell {
    const char *command, *args;
    int code;  // in the states playing, paused, stopped, ended
    State after;
};

struct Row {
    State state;
    std::vector<Cell> cells;
};

// What each command answers on the layer's video in each state, and the state it leaves.
// A play is refused on a video that plays (1501) or is paused (1500); PlayVideo without a
// layer refuses a video a layer shows (1512) and leaves it as it was.
const Row kRows[] = {
    {State::Playing,
     {{"playlayer", "[\"vl\"]", 1501, State::Playing},
      {"playvideo", "[2]", 1501, State::Playing},
      {"pauselayer", "[\"vl\"]", 0, State::Paused},
      {"pausevideo", "[2]", 0, State::Paused},
      {"resumelayer", "[\"vl\"]", 1452, State::Playing},
      {"resumevideo", "[2]", 1452, State::Playing},
      {"stoplayer", "[\"vl\"]", 0, State::Stopped},
      {"stopvideo", "[2]", 0, State::Stopped}}},
    {State::Paused,
     {{"playlayer", "[\"vl\"]", 1500, State::Paused},
      {"playvideo", "[2]", 1500, State::Paused},
      {"pauselayer", "[\"vl\"]", 1451, State::Paused},
      {"pausevideo", "[2]", 1451, State::Paused},
      {"resumelayer", "[\"vl\"]", 0, State::Playing},
      {"resumevideo", "[2]", 0, State::Playing},
      {"stoplayer", "[\"vl\"]", 0, State::Stopped},
      {"stopvideo", "[2]", 0, State::Stopped}}},
    {State::Stopped,
     {{"playlayer", "[\"vl\"]", 0, State::Playing},
      {"playvideo", "[2]", 1512, State::Stopped},
      {"pauselayer", "[\"vl\"]", 1451, State::Stopped},
      {"pausevideo", "[2]", 1451, State::Stopped},
      {"resumelayer", "[\"vl\"]", 1452, State::Stopped},
      {"resumevideo", "[2]", 1452, State::Stopped},
      {"stoplayer", "[\"vl\"]", 1516, State::Stopped},
      {"stopvideo", "[2]", 1516, State::Stopped}}},
    {State::Ended,
     {{"playlayer", "[\"vl\"]", 0, State::Playing},
      {"playvideo", "[2]", 1512, State::Ended},
      {"pauselayer", "[\"vl\"]", 1451, State::Ended},
      {"pausevideo", "[2]", 1451, State::Ended},
      {"resumelayer", "[\"vl\"]", 1452, State::Ended},
      {"resumevideo", "[2]", 1452, State::Ended},
      {"stoplayer", "[\"vl\"]", 0, State::Stopped},
      {"stopvideo", "[2]", 0, State::Stopped}}},
};

struct TableCase {
    bool sound;
    State state;
};

class LayerVideoCommands : public testing::TestWithParam<TableCase> {};

TEST_P(LayerVideoCommands, AnswerAsTheVideoLibraryAndLeaveTheState)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    const TableCase t = GetParam();
    LayerVideo v;
    ASSERT_TRUE(v.Open(t.sound)) << "the clip did not open or play";
    for (const Cell &c : kRows[(int)t.state].cells) {
        SCOPED_TRACE(std::string(c.command) + " on a " + kStateNames[(int)t.state] + " layer video");
        ASSERT_TRUE(v.Enter(t.state)) << "the video did not get into the state";
        EXPECT_EQ(Code(v.app.Call(c.command, c.args)), c.code);
        v.Expect(c.after);
        if (HasFatalFailure()) return;
    }
    v.app.Call("stopvideo", "[2]");
    v.app.Must("closevideo", "[2]");
    EXPECT_EQ(v.app.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(States, LayerVideoCommands,
                         testing::Values(TableCase{false, State::Playing}, TableCase{false, State::Paused},
                                         TableCase{false, State::Stopped}, TableCase{false, State::Ended},
                                         TableCase{true, State::Playing}, TableCase{true, State::Paused},
                                         TableCase{true, State::Stopped}, TableCase{true, State::Ended}),
                         [](const testing::TestParamInfo<TableCase> &info) {
                             return std::string(info.param.sound ? "sound_" : "silent_") +
                                    kStateNames[(int)info.param.state];
                         });

// A second layer of a video that plays into the first gets a copy of its own to play: the
// first plays on, and each answers for its own video.
TEST(LayerVideoCopies, ASecondLayerPlaysACopyBesideTheFirst)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    LayerVideo v;
    ASSERT_TRUE(v.Open(false)) << "the clip did not open or play";
    v.app.Must("copylayer", "[\"vl\",1,{\"name\":\"v2\"}]");
    EXPECT_EQ(Code(v.app.Call("playlayer", "[\"v2\"]")), 0);
    EXPECT_EQ(Code(v.app.Call("playlayer", "[\"v2\"]")), 1501) << "the copy plays already";
    EXPECT_EQ(Code(v.app.Call("pauselayer", "[\"v2\"]")), 0);
    EXPECT_EQ(v.Attribute("22,\"v2\"", 84), 1);
    v.Expect(State::Playing);
    EXPECT_EQ(Code(v.app.Call("resumelayer", "[\"v2\"]")), 0);
    long long second = v.Attribute("22,\"v2\"", 18);
    EXPECT_TRUE(WaitFor([&] { return v.Attribute("22,\"v2\"", 18) > second; })) << "the copy stands";
    v.Expect(State::Playing);
    EXPECT_EQ(Code(v.app.Call("stoplayer", "[\"v2\"]")), 0);
    v.Expect(State::Playing);
    v.app.Call("stopvideo", "[2]");
    EXPECT_EQ(v.app.Finish(), 0);
}

// ---- Positions -----------------------------------------------------------------------

enum class Drive { Layer, VideoOfLayer, Display };
const char *const kDriveNames[] = {"layer", "video", "display"};

struct PositionCase {
    bool sound;
    Drive drive;  // the layers' commands on the layer, the video library's on its video, or
                  // the video library's on a video playing onto the display
};

class LayerVideoPositions : public testing::TestWithParam<PositionCase> {
protected:
    LayerVideo v;
    long long last = 0;  // the last position read: none read later may lie below it

    std::string Call(const char *layerCommand, const char *videoCommand, const std::string &extra = "")
    {
        return GetParam().drive == Drive::Layer ? v.app.Call(layerCommand, "[\"vl\"" + extra + "]")
                                : v.app.Call(videoCommand, "[2" + extra + "]");
    }
    long long Read()
    {
        long long p = v.Position();
        EXPECT_GE(p, last) << "the position went back";
        last = std::max(last, p);
        return p;
    }
    // Reads on until the position passes at, each read no lower than the one before.
    bool ReadPast(long long at)
    {
        return WaitFor([&] { return Read() > at || HasFailure(); }) && !HasFailure();
    }
};

TEST_P(LayerVideoPositions, PausesAndSeeksNeverMoveThePositionBack)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    ASSERT_TRUE(v.Open(GetParam().sound, GetParam().drive != Drive::Display)) << "the clip did not open or play";
    ASSERT_TRUE(ReadPast(300));
    // Pauses, each read before it and while it holds.
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE("pause " + std::to_string(i + 1));
        long long before = Read();
        ASSERT_EQ(Code(Call("pauselayer", "pausevideo")), 0);
        long long paused = Read();
        EXPECT_GE(paused, before);
        EXPECT_EQ(Read(), paused) << "a paused video moved";
        ASSERT_EQ(Code(Call("resumelayer", "resumevideo")), 0);
        ASSERT_TRUE(ReadPast(paused)) << "it did not go on from " << paused;
    }
    // Back, from well past the target: the position is the target's at once, and goes on
    // from there.
    ASSERT_TRUE(ReadPast(3500));
    long long from = Read();
    ASSERT_EQ(Code(Call("seeklayer", "seekvideo", ",1000")), 0);
    last = 1000;
    long long at = Read();
    EXPECT_LT(at, from) << "the position reads the old place";
    EXPECT_TRUE(ReadPast(1400));
    // Forward, past where it was.
    long long target = Read() + 6000;
    ASSERT_EQ(Code(Call("seeklayer", "seekvideo", "," + std::to_string(target))), 0);
    last = target;
    Read();
    EXPECT_TRUE(ReadPast(target + 400));
    // While paused: the target at once, and from there after the resume.
    ASSERT_EQ(Code(Call("pauselayer", "pausevideo")), 0);
    ASSERT_EQ(Code(Call("seeklayer", "seekvideo", ",2000")), 0);
    last = 2000;
    EXPECT_EQ(Read(), 2000);
    EXPECT_EQ(Read(), 2000);
    ASSERT_EQ(Code(Call("resumelayer", "resumevideo")), 0);
    EXPECT_TRUE(ReadPast(2400));
    v.app.Call("stopvideo", "[2]");
    EXPECT_EQ(v.app.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Drives, LayerVideoPositions,
                         testing::Values(PositionCase{false, Drive::Layer}, PositionCase{false, Drive::VideoOfLayer},
                                         PositionCase{false, Drive::Display}, PositionCase{true, Drive::Layer},
                                         PositionCase{true, Drive::VideoOfLayer}, PositionCase{true, Drive::Display}),
                         [](const testing::TestParamInfo<PositionCase> &info) {
                             return std::string(info.param.sound ? "sound_" : "silent_") +
                                    kDriveNames[(int)info.param.drive];
                         });

} // namespace
