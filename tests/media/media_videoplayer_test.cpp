// media_videoplayer_test.cpp - the video player engine's threads against the CDXL reader
// and a scripted fake stream: every picture shown once and in order, the sound handed to
// the channel and rendered by the null sink bit for bit, the end, pausing (also right at
// the end of the stream), seeking, geometry, timing of odd time stamps, late pictures.
// The frame sink and sound sink of the test seam record what the engine hands out.
#include "media/lvvideo.h"
#include "media/videoobjects.h"
#include "media/video_internal.h"
#include "media/ffvideo_module.h"
#include "ui/display_mirrors.h"
#include "ui/display_video.h"
#include "cdxl_fixture.h"
#include "media_fixtures.h"
#include "base/lverrors.h"
#include "media/lvaudio.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_audio.h"
#include "runtime/plugin.h"
#include "runtime/vfile.h"
#include <dlfcn.h>
#include "tests/ui/headless_displays.h"
#include "images/lvbrush.h"
#include "images/lvdraw.h"
#include "raster/lvbitmap.h"
#include "raster/lvdrawtags.h"
#include "ui/display.h"
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Shown {
    double stamp;
    int position;
    double wall;
    int width, height;
    uint32_t first;        // the first pixel, BGRA32
    std::vector<uint32_t> pixels; // width x height, kept when asked
    double audio = 0;      // the audio clock as it was shown
};

struct Recorder {
    std::mutex lock;
    std::vector<Shown> shown;
    std::vector<int16_t> sound;
    std::vector<double> soundWall;
    std::vector<double> delays;   // per queued picture
    bool keepPixels = false;
    int stallMs = 0;
    // The audio server stops in the sound sink once this many blocks were decoded (0:
    // never), until soundGo is set or five seconds pass; soundStopped says it is there.
    std::atomic<size_t> stopSoundAt{0};
    std::atomic<bool> soundStopped{false}, soundGo{false};
};
Recorder *recorder = nullptr;

void FrameSink(void *, lvVideoPlayer *, const uint32_t *pixels, int rowLength, int width, int height, double stamp,
               int position, double audioClock)
{
    Shown s{stamp, position, Now(), width, height, pixels[0], {}, audioClock};
    if (recorder->keepPixels)
        for (int y = 0; y < height; y++) s.pixels.insert(s.pixels.end(), pixels + (size_t)y * rowLength, pixels + (size_t)y * rowLength + width);
    int stall;
    {
        std::lock_guard<std::mutex> g(recorder->lock);
        recorder->shown.push_back(std::move(s));
        stall = recorder->stallMs;
    }
    if (stall) std::this_thread::sleep_for(std::chrono::milliseconds(stall));
}

bool WaitFor(const std::function<bool()> &condition, double seconds);

void SoundSink(void *, lvVideoPlayer *, const int16_t *samples, int bytes)
{
    size_t blocks;
    {
        std::lock_guard<std::mutex> g(recorder->lock);
        recorder->sound.insert(recorder->sound.end(), samples, samples + bytes / 2);
        recorder->soundWall.push_back(Now());
        blocks = recorder->soundWall.size();
    }
    const size_t at = recorder->stopSoundAt.load();
    if (at && blocks >= at && !recorder->soundGo.load()) {
        recorder->soundStopped = true;
        WaitFor([] { return recorder->soundGo.load(); }, 5);
    }
}

void PictureTimed(void *, lvVideoPlayer *, double, double delay)
{
    std::lock_guard<std::mutex> g(recorder->lock);
    recorder->delays.push_back(delay);
}

// Waits up to seconds for a condition, polling.
bool WaitFor(const std::function<bool()> &condition, double seconds)
{
    double until = Now() + seconds;
    while (!condition()) {
        if (Now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The end events queued: the player reads as ended just before it posts its end, so the
// first is waited for (up to five seconds), then whatever else is queued is taken.
std::vector<lvSystemEvent> VideoEndEvents()
{
    std::vector<lvSystemEvent> ends;
    auto take = [&] {
        lvSystemEvent event;
        while (GetSystemEvent(&event))
            if (event.type == SYSEVENT_VIDEOEND) ends.push_back(event);
        return !ends.empty();
    };
    WaitFor(take, 5);
    take();
    return ends;
}

// ---- A scripted stream: the video test plug-in ------------------------------------------
// What the next OpenFake asks of tests/plugins/testvideo.cpp (see there).
struct FakeScript {
    int width = 8, height = 4;
    int frames = 10;
    int yuv = 0;
    double frameDuration = 0.04;
    std::vector<double> stamps;     // per frame; empty: n x frameDuration
    std::vector<int> repeats;       // per frame
    int rate = 0, channels = 0;     // sound: a sine per frame's duration
    int failSeek = 0;               // taken at each Start
    int failReadsEvery = 0;         // NextPacket fails (-3) on every n-th call
    int byteSeek = 0;
    int eofAt = -1;                 // the stream ends before this frame
    int failDecode = -1;            // this frame does not decode
    int warmupMs = 0;               // the first picture takes this long to decode
};
FakeScript script;

struct TestVideoPlugin {
    lvPluginHandle *handle = nullptr;
    lvVideoStreamOps ops{};
    void (*failSeeks)(int) = nullptr;
    int (*streamsOpen)() = nullptr;
    MediaScratch dir;
    int files = 0;
};

TestVideoPlugin &Plugin()
{
    static TestVideoPlugin *plugin = [] {
        TestVideoPlugin *t = new TestVideoPlugin;
        uint32_t caps = 0;
        std::string path = std::string(LV_BUILD_DIR) + "/tests/media/plugin/testvideo.lvp";
        if (LoadPluginFile(path.c_str(), &caps, &t->handle) == 0 && (caps & PLUGINCAPS_VIDEO) &&
            GetPluginVideoOps(t->handle->record, &t->ops)) {
            t->failSeeks = (void (*)(int))dlsym(t->handle->module, "TestVideoFailSeeks");
            t->streamsOpen = (int (*)())dlsym(t->handle->module, "TestVideoStreamsOpen");
        }
        return t;
    }();
    return *plugin;
}

std::string Joined(const std::vector<double> &values)
{
    std::string out;
    for (double v : values) {
        char item[32];
        snprintf(item, sizeof item, "%s%.17g", out.empty() ? "" : ",", v);
        out += item;
    }
    return out;
}

// The script as the plug-in's file.
std::string WriteScript()
{
    TestVideoPlugin &t = Plugin();
    char text[256];
    snprintf(text, sizeof text,
             "TVID width=%d height=%d frames=%d yuv=%d duration=%.17g rate=%d channels=%d failevery=%d byteseek=%d "
             "eofat=%d faildecode=%d warmup=%d",
             script.width, script.height, script.frames, script.yuv, script.frameDuration, script.rate,
             script.channels, script.failReadsEvery, script.byteSeek, script.eofAt, script.failDecode,
             script.warmupMs);
    std::string body = text;
    if (!script.stamps.empty()) body += " stamps=" + Joined(script.stamps);
    if (!script.repeats.empty())
        body += " repeats=" + Joined(std::vector<double>(script.repeats.begin(), script.repeats.end()));
    std::string path = t.dir.File(("clip" + std::to_string(++t.files) + ".tvid").c_str());
    WriteFileBytes(path, Bytes(body.begin(), body.end()));
    return path;
}

int OpenFakeStream(lvObjectId id, lvVideoPlayer **player)
{
    TestVideoPlugin &t = Plugin();
    if (!t.failSeeks) return -1;
    t.failSeeks(script.failSeek);
    return OpenVideoStream(WriteScript().c_str(), &t.ops, LV_VIDEOBACKEND_PLUGIN, nullptr, nullptr, id, player);
}

int PullSound(double seconds); // the hand-pulled device's pulls, below

class VideoPlayer : public testing::Test {
protected:
    Recorder rec;
    lvVideoPlayer *player = nullptr;
    void SetUp() override
    {
        recorder = &rec;
        script = FakeScript{};
        ASSERT_NE(Plugin().failSeeks, nullptr) << "testvideo.lvp did not load";
        InitSystemEvents();
        Hooks(1);
    }
    void TearDown() override
    {
        rec.soundGo = true;
        FreeVideoPlayer(player);
        player = nullptr;
        EXPECT_EQ(Plugin().streamsOpen(), 0) << "every stream was closed";
        CloseAudioDevice();
        SetVideoTestHooks(nullptr);
        SetVideoEndEventSwitch(0);
        FreeSystemEvents();
        recorder = nullptr;
    }
    // cores: as many as the player counts (0: those the test may run on).
    void Hooks(int freeRun, size_t handoffFrom = 0, int cores = 0)
    {
        lvVideoTestHooks hooks{freeRun, FrameSink, SoundSink, nullptr, PictureTimed, handoffFrom, cores, nullptr};
        SetVideoTestHooks(&hooks);
    }
    int OpenFake()
    {
        return OpenFakeStream(lvObjectId{7, nullptr}, &player);
    }
    // A video of frames x 40 ms with 8000 Hz sound on the hand-pulled device, started and
    // sounding: at that rate the ring holds half a second, so a miscount shows plainly.
    void StartPulledSound(int frames)
    {
        ASSERT_EQ(OpenAudioDevice("manual"), 0);
        Hooks(0);
        script.frames = frames;
        script.rate = 8000, script.channels = 1;
        ASSERT_EQ(OpenFake(), 0);
        ASSERT_EQ(Start(LV_VIDEOSOUND_FORCE), 0);
        ASSERT_TRUE(WaitFor([&] { return ShownCount() >= 1; }, 5)) << "the sound is held until then";
        // The decoder may not have reached the sound yet when the first picture shows (a
        // starved machine): pulled in small pieces until it sounds.
        ASSERT_TRUE(WaitFor([&] { return PullSound(0.02) > 0; }, 5));
    }
    int Start(int sound = LV_VIDEOSOUND_NONE, int width = 0, int height = 0)
    {
        const lvVideoStreamInfo *info = GetVideoStreamInfo(player);
        Plugin().failSeeks(script.failSeek);
        return StartVideoThreads(player, nullptr, 0, 0, width ? width : info->width, height ? height : info->height,
                                 -1, sound);
    }
    size_t ShownCount()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return rec.shown.size();
    }
    std::vector<Shown> ShownCopy()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return rec.shown;
    }
    bool WaitEnded(double seconds) { return WaitFor([&] { return GetVideoPlayerState(player) == 4; }, seconds); }
    // A CloseAudio and OpenAudio pair while the audio server stands with the ring run dry.
    void MutePairWhileTheServerStands(bool soundBackFirst);
};

// ---- CDXL with sound, end to end ---------------------------------------------------------

TEST_F(VideoPlayer, CdxlShowsEveryFrameOnceAndHandsItsSoundOverBitForBit)
{
    MediaScratch dir;
    std::string wav = dir.File("out.wav");
    ASSERT_EQ(OpenAudioDevice(("null:" + wav).c_str()), 0);
    SetVideoEndEventSwitch(1);
    rec.keepPixels = true;
    CdxlFixture f;
    f.width = 24, f.height = 6, f.planes = 4, f.palette = std::vector<uint16_t>(16);
    for (int i = 0; i < 16; i++) f.palette[(size_t)i] = (uint16_t)(i * 0x111);
    f.frames = 24, f.audioBytes = 4000, f.chunkSize = 12800; // 12 fps, 48000 Hz
    f.sample = [](int frame, int i) { return (int8_t)((frame * 4000 + i) * 37 >> 3); };
    std::vector<uint8_t> bytes = MakeCdxl(f);
    std::string path = dir.File("clip.cdxl");
    WriteFileBytes(path, bytes);
    ASSERT_EQ(OpenVideoStream(path.c_str(), nullptr, 0, nullptr, nullptr, lvObjectId{42, nullptr}, &player), 0);
    EXPECT_EQ(GetVideoStreamInfo(player)->audioRate, 48000);
    ASSERT_EQ(Start(LV_VIDEOSOUND_FORCE), 0);
    EXPECT_EQ(GetVideoThreadCount(player), 4);
    int kind = 0;
    lvObjectId id{};
    ASSERT_EQ(GetChannelInfo(0, &kind, &id), 0);
    EXPECT_EQ(kind, 50);
    EXPECT_EQ(id.number, 42);
    ASSERT_TRUE(WaitEnded(10));
    EXPECT_NEAR(GetVideoPlayerPosition(player), 2000, 1000.0 / 12 + 25);
    std::vector<Shown> shown = ShownCopy();
    ASSERT_EQ(shown.size(), 24u);
    for (int n = 0; n < 24; n++) {
        EXPECT_DOUBLE_EQ(shown[(size_t)n].stamp, n / 12.0);
        std::vector<uint32_t> want = CdxlReferencePicture(f, n);
        for (uint32_t &w : want) w = __builtin_bswap32(w);
        EXPECT_EQ(shown[(size_t)n].pixels, want) << "frame " << n;
    }
    std::vector<int16_t> expected;
    for (int n = 0; n < 24; n++)
        for (int i = 0; i < 4000; i++) expected.push_back((int16_t)(CdxlSample(f, n, i) * 256));
    {
        std::lock_guard<std::mutex> g(rec.lock);
        EXPECT_EQ(rec.sound, expected);
    }
    // Exactly one end event, with the video's identifier.
    std::vector<lvSystemEvent> ends = VideoEndEvents();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ((int)ends[0].data1, 42);
    // The rendered file holds the sound on both channels: every sample once, in order. The
    // null sink keeps real time, so on a starved machine an empty ring can put silence
    // between samples (an underrun, not a fault of the sound); silent frames are left out
    // on both sides.
    StopVideoPlayer(player);
    CloseAudioDevice();
    std::vector<uint8_t> file = ReadFileBytes(wav);
    ASSERT_GT(file.size(), 44u);
    size_t data = 12;
    while (data + 8 <= file.size() && memcmp(&file[data], "data", 4) != 0)
        data += 8 + (file[data + 4] | file[data + 5] << 8 | file[data + 6] << 16 | (size_t)file[data + 7] << 24);
    ASSERT_LT(data + 8, file.size());
    const int16_t *frames = (const int16_t *)(file.data() + data + 8);
    size_t count = (file.size() - data - 8) / 4;
    std::vector<int16_t> heard, want;
    size_t unequal = 0;
    for (size_t i = 0; i < count; i++) {
        unequal += frames[2 * i] != frames[2 * i + 1];
        if (frames[2 * i]) heard.push_back(frames[2 * i]);
    }
    EXPECT_EQ(unequal, 0u) << "both channels carry the sound";
    for (int16_t v : expected)
        if (v) want.push_back(v);
    EXPECT_EQ(heard, want);
}

// ---- A native (FFmpeg) video, end to end -------------------------------------------------

// The module's decoder threads under the player's: every picture, the delayed ones at the
// end included, shown once and in order, and the sound equal to ffmpeg's own decode.
TEST_F(VideoPlayer, NativeVideoShowsEveryPictureAndHandsItsSoundOverBitForBit)
{
    if (system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
    setenv("LV_FFVIDEO_MODULE", LV_FFVIDEO_MODULE_PATH, 1);
    setenv("LV_FFVIDEO_THREADS", "2", 0); // FFmpeg's threads, few enough for the paced tests beside
    const lvVideoStreamOps *ops = GetNativeVideoOps();
    ASSERT_TRUE(ops) << "the module did not load from " LV_FFVIDEO_MODULE_PATH;
    MediaScratch dir;
    std::string video = dir.File("clip.mp4"), raw = dir.File("ref.raw");
    std::string quiet = "ffmpeg -hide_banner -loglevel error -nostdin -y ";
    ASSERT_EQ(system((quiet + "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i "
                              "sine=frequency=440:sample_rate=48000:duration=2 -g 25 -bf 2 -c:v libx264 -preset "
                              "veryfast -pix_fmt yuv420p -c:a aac '" +
                      video + "'")
                         .c_str()),
              0);
    ASSERT_EQ(system((quiet + "-i '" + video + "' -map 0:a:0 -f s16le '" + raw + "'").c_str()), 0);
    std::vector<uint8_t> reference = ReadFileBytes(raw);
    ASSERT_EQ(OpenAudioDevice(("null:" + dir.File("out.wav")).c_str()), 0);
    ASSERT_EQ(OpenVideoStream(video.c_str(), ops, LV_VIDEOBACKEND_NATIVE, nullptr, nullptr, lvObjectId{9, nullptr},
                              &player),
              0);
    rec.keepPixels = true;
    // This first play's converter reads the decoder's own buffers; the pausing play after it
    // takes copies of every picture (as a decoder without frame threads gets them), the
    // paced play the player's own choice, and both are checked against this one.
    Hooks(1, SIZE_MAX);
    ASSERT_EQ(Start(LV_VIDEOSOUND_FORCE), 0);
    ASSERT_TRUE(WaitEnded(20));
    std::vector<Shown> shown = ShownCopy();
    ASSERT_EQ(shown.size(), 50u);
    for (size_t n = 0; n < shown.size(); n++) EXPECT_NEAR(shown[n].stamp, n * 0.04, 1e-6) << n;
    {
        std::lock_guard<std::mutex> g(rec.lock);
        ASSERT_EQ(rec.sound.size() * 2, reference.size());
        EXPECT_EQ(0, memcmp(rec.sound.data(), reference.data(), reference.size()));
    }
    // Grabs of the stopped video (by index, and by time at 1000 ms taking the first picture
    // after the seek) are the pictures played.
    StopVideoPlayer(player);
    struct Grab {
        int where, mode, accuracy;
        size_t picture;
    } grabs[] = {{0, LV_GRAB_INDEX, 1, 0}, {12, LV_GRAB_INDEX, 1, 12}, {49, LV_GRAB_INDEX, 1, 49},
                 {1000, LV_GRAB_TIME, 0, 25}};
    for (const Grab &g : grabs) {
        const uint32_t *pixels = nullptr;
        int w = 0, h = 0, row = 0;
        ASSERT_EQ(GrabVideoFrame(player, g.where, g.mode, g.accuracy, 0, &pixels, &w, &h, &row), 0) << g.where;
        ASSERT_EQ(w, 320);
        ASSERT_EQ(h, 240);
        size_t wrong = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint32_t argb = pixels[(size_t)y * row + x], bgra = shown[g.picture].pixels[(size_t)y * w + x];
                wrong += (argb & 0xFFFFFF) != (__builtin_bswap32(bgra) & 0xFFFFFF);
            }
        EXPECT_EQ(wrong, 0u) << "grab " << g.where << " mode " << g.mode;
    }
    // Played again and paused, a seek to 1000 ms shows picture 25 at once.
    ASSERT_EQ(Start(LV_VIDEOSOUND_FORCE), 0);
    ASSERT_TRUE(WaitFor([&] { return ShownCount() > 52; }, 10));
    PauseVideoPlayer(player);
    size_t before = ShownCount();
    ASSERT_EQ(SeekVideoPlayer(player, 1000), 0);
    ASSERT_TRUE(WaitFor([&] { return ShownCount() > before; }, 5));
    Shown sought = ShownCopy().back();
    EXPECT_NEAR(sought.stamp, 1.0, 1e-6);
    EXPECT_TRUE(sought.pixels == shown[25].pixels) << "the picture shown is picture 25";
    EXPECT_EQ(GetVideoPlayerPosition(player), 1000);
    // Played again from the start, silent, and paused three times on the way: a picture is
    // converted while the next decodes, and the one decoded as the pause came is queued
    // after the resume, so still every picture is queued once, and those shown come in
    // order, each as in the first play. (On a busy machine the refresh thread may drop a
    // late picture, as it does for any video.) Here the pictures reach the converter
    // copied into the handoff buffers, and the first play's (read from the decoder's
    // buffers) are the reference. On one core the server converts each picture itself as
    // it is decoded, from the decoder's buffers, with no converter and no copy: the same
    // holds.
    long last = -1;
    for (int cores : {2, 1}) {
        StopVideoPlayer(player);
        {
            std::lock_guard<std::mutex> g(rec.lock);
            rec.shown.clear();
            rec.delays.clear();
        }
        Hooks(1, 1, cores);
        ASSERT_EQ(Start(), 0);
        EXPECT_EQ(player->handoffBlock != nullptr, cores > 1) << "pictures copied for a converter, on " << cores;
        EXPECT_EQ(GetVideoThreadCount(player), cores > 1 ? 4 : 3) << "decoder, server, refresh and a converter";
        for (size_t at : {8, 20, 33}) {
            ASSERT_TRUE(WaitFor([&] { return ShownCount() >= at; }, 10));
            PauseVideoPlayer(player);
            size_t paused = ShownCount();
            ResumeVideoPlayer(player);
            EXPECT_GE(paused, at);
        }
        ASSERT_TRUE(WaitEnded(20));
        std::vector<Shown> again = ShownCopy();
        {
            std::lock_guard<std::mutex> g(rec.lock);
            EXPECT_EQ(rec.delays.size(), 50u) << "pictures queued on " << cores;
        }
        ASSERT_GE(again.size(), 45u);
        last = -1;
        for (const Shown &s : again) {
            long n = std::lround(s.stamp / 0.04);
            ASSERT_TRUE(n > last && n < 50) << "picture " << n << " after " << last << " on " << cores;
            EXPECT_NEAR(s.stamp, n * 0.04, 1e-6) << n;
            EXPECT_TRUE(s.pixels == shown[(size_t)n].pixels) << "picture " << n << " on " << cores;
            last = n;
        }
    }
    // Paced, and sought to 1000 ms while playing: the pictures in the converter's hands as
    // the seek came (each copied out of the decoder's buffers in turn) are the old place's,
    // then picture 25 comes and those after it, in order, each as in the first play.
    StopVideoPlayer(player);
    {
        std::lock_guard<std::mutex> g(rec.lock);
        rec.shown.clear();
    }
    Hooks(0, 0, 2);
    ASSERT_EQ(Start(), 0);
    // The decoder's frame threads write each picture on a core of their own: no copy.
    lvFfvideoThreading threading;
    ASSERT_EQ(GetNativeVideoThreading(ops, player->stream, &threading), 1);
    const bool frameThreads = threading.kind == LV_FFVIDEO_THREADING_FRAME && threading.threads > 1;
    EXPECT_EQ(frameThreads, atoi(getenv("LV_FFVIDEO_THREADS")) > 1) << "H.264 decodes in frames";
    EXPECT_EQ(player->handoffBlock == nullptr, frameThreads) << "pictures copied unless frame threads wrote them";
    ASSERT_TRUE(WaitFor([&] { return ShownCount() >= 5; }, 10));
    ASSERT_EQ(SeekVideoPlayer(player, 1000), 0);
    ASSERT_TRUE(WaitEnded(20));
    std::vector<Shown> afterSeek = ShownCopy();
    // The old place's pictures run on in order until the seek lands (on a starved machine
    // past 25, the late ones dropped); then picture 25 and those after it. The seek shows
    // as the one step back, which must be to 25; without a step back the old place was
    // still short of 25 and the run goes straight on through it.
    size_t target = 0;
    bool stepped = false;
    last = -1;
    for (size_t i = 0; i < afterSeek.size(); i++) {
        long n = std::lround(afterSeek[i].stamp / 0.04);
        ASSERT_TRUE(n >= 0 && n < 50) << n;
        EXPECT_TRUE(afterSeek[i].pixels == shown[(size_t)n].pixels) << "picture " << n << " at " << i;
        if (n <= last) {
            ASSERT_FALSE(stepped) << "a second step back, to picture " << n << " at " << i;
            ASSERT_EQ(n, 25) << "the step back at " << i << " is not to the seek's target";
            stepped = true;
            target = i;
        } else if (n == 25 && !stepped) {
            target = i;
        }
        last = n;
    }
    EXPECT_GE(target, 5u) << "picture 25 came after the seek";
    EXPECT_EQ(last, 49);
}

// Pulls seconds of output from a manual sink: its samples that are not silent.
int PullSound(double seconds)
{
    std::vector<int16_t> block(2 * LV_AUDIO_PERIOD);
    int sounding = 0;
    for (int left = (int)(seconds * LV_AUDIO_RATE); left > 0; left -= LV_AUDIO_PERIOD) {
        std::fill(block.begin(), block.end(), (int16_t)0);
        PumpAudioOutput(GetAudioDevice(), block.data(), LV_AUDIO_PERIOD);
        for (int16_t v : block) sounding += v != 0;
    }
    return sounding;
}

// The FFmpeg module, loaded from the build tree; null without the ffmpeg tool.
const lvVideoStreamOps *NativeOps()
{
    if (system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) return nullptr;
    setenv("LV_FFVIDEO_MODULE", LV_FFVIDEO_MODULE_PATH, 1);
    setenv("LV_FFVIDEO_THREADS", "2", 0);
    return GetNativeVideoOps();
}

// Tone frequency of each 40 ms window of a rendered stereo file (zero crossings of the
// left channel), 0 for a window that is not all tone (silence in it).
std::vector<double> WindowFrequencies(const std::vector<uint8_t> &wav)
{
    std::vector<double> out;
    size_t data = 12;
    while (data + 8 <= wav.size() && memcmp(&wav[data], "data", 4) != 0)
        data += 8 + (wav[data + 4] | wav[data + 5] << 8 | wav[data + 6] << 16 | (size_t)wav[data + 7] << 24);
    if (data + 8 >= wav.size()) return out;
    const int16_t *frames = (const int16_t *)(wav.data() + data + 8);
    const size_t count = (wav.size() - data - 8) / 4, window = 1920;
    for (size_t at = 0; at + window <= count; at += window) {
        int crossings = 0, quiet = 0, longestQuiet = 0;
        for (size_t i = at; i < at + window; i++) {
            int v = frames[2 * i];
            quiet = std::abs(v) < 100 ? quiet + 1 : 0;
            longestQuiet = std::max(longestQuiet, quiet);
            if (i > at && (frames[2 * (i - 1)] < 0) != (v < 0)) crossings++;
        }
        out.push_back(longestQuiet >= 5 ? 0 : crossings / 2.0 / 0.04);
    }
    return out;
}

// Paused, sought and resumed: everything carries on from the target as after a seek while
// playing. The fixture's tone is 300 + 100 s Hz in second s; the video is paused in second
// 1 and sought to 4000 ms. Nothing of the packets read ahead before the pause is heard or
// shown after the resume, the position reads from the target on, and the pictures move on.
TEST_F(VideoPlayer, ANativeVideoSoughtWhilePausedResumesAtTheTarget)
{
    const lvVideoStreamOps *ops = NativeOps();
    if (!ops) GTEST_SKIP() << "no ffmpeg tool";
    MediaScratch dir;
    const std::string video = dir.File("step.mp4");
    ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                      "testsrc=size=320x240:rate=25:duration=6 -f lavfi -i "
                      "'aevalsrc=0.3*sin(2*PI*(300+100*floor(t))*t):s=48000:d=6' -c:v libx264 -preset veryfast "
                      "-pix_fmt yuv420p -g 25 -c:a aac -shortest '" +
                      video + "'")
                         .c_str()),
              0);
    Hooks(0);
    for (bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "with sound" : "without sound");
        {
            std::lock_guard<std::mutex> g(rec.lock);
            rec.shown.clear();
        }
        const std::string wav = dir.File("out.wav");
        ASSERT_EQ(OpenAudioDevice(("null:" + wav).c_str()), 0);
        ASSERT_EQ(OpenVideoStream(video.c_str(), ops, LV_VIDEOBACKEND_NATIVE, nullptr, nullptr,
                                  lvObjectId{5, nullptr}, &player),
                  0);
        ASSERT_EQ(Start(sound ? LV_VIDEOSOUND_FORCE : LV_VIDEOSOUND_NONE), 0);
        int readBefore = 0, read = 0;
        double lastPoll = Now(), longestGap = 0;
        ASSERT_TRUE(WaitFor([&] {
            const double t = Now();
            longestGap = std::max(longestGap, t - lastPoll);
            lastPoll = t;
            readBefore = read;
            read = GetVideoPlayerPosition(player);
            return read >= 1500;
        }, 10));
        const int pausedAt = GetVideoPlayerPosition(player);
        const double pauseCalled = Now();
        PauseVideoPlayer(player);
        const int pausedPosition = GetVideoPlayerPosition(player);
        const double pauseTook = Now() - pauseCalled;
        ASSERT_EQ(SeekVideoPlayer(player, 4000), 0);
        EXPECT_EQ(GetVideoPlayerPosition(player), 4000);
        size_t sought = ShownCount();
        ASSERT_GE(sought, 1u);
        EXPECT_NEAR(ShownCopy().back().stamp, 4.0, 1e-6) << "the paused picture is the target";
        ResumeVideoPlayer(player);
        std::vector<int> positions;
        for (double until = Now() + 20; GetVideoPlayerState(player) == 1 && Now() < until;) {
            positions.push_back(GetVideoPlayerPosition(player));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(GetVideoPlayerState(player), 4);
        ASSERT_FALSE(positions.empty());
        for (size_t i = 0; i < positions.size(); i++) {
            EXPECT_GE(positions[i], 3950) << "read " << i;
            EXPECT_LE(positions[i], 6100) << "read " << i;
            if (i) {
                EXPECT_GE(positions[i], positions[i - 1] - 60) << "read " << i;
            }
        }
        // Every picture after the resume is of the new place, in order, up to the last.
        std::vector<Shown> shown = ShownCopy();
        ASSERT_GT(shown.size(), sought + 10);
        for (size_t i = sought; i < shown.size(); i++) {
            EXPECT_GE(shown[i].stamp, 4.0 - 1e-6) << i;
            if (i > sought) {
                EXPECT_GT(shown[i].stamp, shown[i - 1].stamp) << i;
            }
        }
        EXPECT_NEAR(shown.back().stamp, 5.96, 1e-6);
        StopVideoPlayer(player);
        FreeVideoPlayer(player);
        player = nullptr;
        CloseAudioDevice();
        if (!sound) continue;
        // Heard: seconds 0 and 1 up to the pause, then seconds 4 and 5; a window across
        // the pause may mix the two.
        std::vector<double> heard = WindowFrequencies(ReadFileBytes(wav));
        int early = 0, skipped = 0, late = 0, backwards = 0;
        bool after = false;
        for (double f : heard) {
            if (f == 0) continue;
            long second = std::lround((f - 300) / 100);
            if (second <= 1) early++, backwards += after;
            else if (second <= 3) skipped++;
            else late++, after = true;
        }
        // Paused at 1.5 s: some 37 windows of 40 ms. The position runs ahead of what the
        // device has written out by what is queued for it, which a slow device thread (a
        // race checker's build on a busy machine) lets grow past a quarter of a second.
        EXPECT_GE(early, 25) << "seconds 0 and 1 before the pause";
        EXPECT_LE(skipped, 2) << "seconds 2 and 3 were heard; paused at " << pausedAt << " ms, reading "
                              << pausedPosition << " ms after the pause, which took " << pauseTook << " s; read "
                              << readBefore << " then " << read << ", the longest gap between reads " << longestGap << " s";
        EXPECT_LE(backwards, 1) << "the old place was heard after the new";
        EXPECT_GE(late, 40) << "seconds 4 and 5 after the resume";
    }
    // Pulled by hand, sought while playing: the old place's sound leaves the ring, and the
    // position reads the target until the new sound plays (the packets around the key
    // frame begin 96 ms before it).
    ASSERT_EQ(OpenAudioDevice("manual"), 0);
    ASSERT_EQ(OpenVideoStream(video.c_str(), ops, LV_VIDEOBACKEND_NATIVE, nullptr, nullptr, lvObjectId{5, nullptr},
                              &player),
              0);
    ASSERT_EQ(Start(LV_VIDEOSOUND_FORCE), 0);
    ASSERT_TRUE(WaitFor([&] { return PullSound(0.02) >= 0 && GetVideoPlayerPosition(player) >= 500; }, 10));
    ASSERT_EQ(SeekVideoPlayer(player, 4000), 0);
    ASSERT_TRUE(WaitFor([&] { return player->audioSeekState.load() == 0 && GetVideoAudioLatency(player) >= 0.06; }, 10));
    // The clock follows the packets' stamps, which a decoder's delay may put one AAC frame
    // (21 ms) after the sound decoded with them; a millisecond may be truncated.
    const int at = GetVideoPlayerPosition(player);
    EXPECT_GE(at, 4000 - 1);
    EXPECT_LE(at, 4000 + 22);
}

TEST_F(VideoPlayer, NoEndEventWithTheSwitchOffAndNoSoundThreadWithoutSound)
{
    script.frames = 5;
    ASSERT_EQ(OpenFake(), 0);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(GetVideoThreadCount(player), 3);
    ASSERT_TRUE(WaitEnded(5));
    lvSystemEvent event;
    int ends = 0;
    while (GetSystemEvent(&event)) ends += event.type == SYSEVENT_VIDEOEND;
    EXPECT_EQ(ends, 0);
    // Without sound the position runs on the video clock, not a clock never advanced.
    EXPECT_NEAR(GetVideoPlayerPosition(player), 160, 40 + 25);
    EXPECT_EQ(ShownCount(), 5u);
}

TEST_F(VideoPlayer, AnEarlyEndOrAPictureThatDoesNotDecodeStillEndsTheVideoOnce)
{
    SetVideoEndEventSwitch(1);
    ASSERT_EQ(OpenAudioDevice("null"), 0);
    const struct {
        const char *name;
        int frames, eofAt, failDecode, sound;
        std::vector<int> positions;
    } cases[] = {
        {"the end reported before frame 3", 5, 3, -1, 0, {0, 1, 2}},
        {"frame 2 fails to decode", 5, -1, 2, 0, {0, 1, 3, 4}},
        // The sound, held for a first picture that never comes, still plays out.
        {"the only frame fails to decode, with sound", 1, -1, 0, 1, {}},
        {"frame 2 fails to decode, with sound", 5, -1, 2, 1, {0, 1, 3, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> g(rec.lock);
            rec.shown.clear();
            rec.sound.clear();
        }
        FreeVideoPlayer(player);
        player = nullptr;
        script.frames = c.frames;
        script.eofAt = c.eofAt;
        script.failDecode = c.failDecode;
        script.rate = c.sound ? 48000 : 0;
        script.channels = c.sound;
        ASSERT_EQ(OpenFake(), 0);
        ASSERT_EQ(Start(c.sound ? LV_VIDEOSOUND_FORCE : LV_VIDEOSOUND_NONE), 0);
        ASSERT_TRUE(WaitEnded(5));
        if (c.sound) {
            std::lock_guard<std::mutex> g(rec.lock);
            EXPECT_EQ(rec.sound.size(), (size_t)c.frames * 1920) << "the sound of every frame was decoded";
        }
        std::vector<int> positions;
        for (const Shown &s : ShownCopy()) positions.push_back(s.position);
        EXPECT_EQ(positions, c.positions);
        EXPECT_EQ(VideoEndEvents().size(), 1u);
    }
}

// ---- Timing --------------------------------------------------------------------------------

TEST_F(VideoPlayer, ZeroStampsAreTimedByTheFrameDurationAndRepeats)
{
    script.frames = 6;
    script.stamps = std::vector<double>(6, 0.0);
    script.repeats = {0, 2, 0, 1, 0, 0};
    ASSERT_EQ(OpenFake(), 0);
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(WaitEnded(5));
    std::vector<Shown> shown = ShownCopy();
    ASSERT_EQ(shown.size(), 6u);
    // Each picture lasts its duration plus half a duration per repeat.
    const double expect[] = {0, 0.04, 0.12, 0.16, 0.22, 0.26};
    for (int n = 0; n < 6; n++) EXPECT_NEAR(shown[(size_t)n].stamp, expect[n], 1e-9) << n;
}

TEST_F(VideoPlayer, OutlandishDelaysReuseTheLastOne)
{
    // The delays are read as the pictures are queued, in free run: no late picture is
    // dropped and no scheduling hiccup of a busy machine enters the figures.
    struct Case {
        const char *name;
        std::vector<double> stamps;
    } cases[] = {
        {"a jump of 10 s", {0, 0.05, 0.10, 10.10, 10.15}},
        {"a jump of 30 s", {0, 0.05, 0.10, 30.10, 30.15}},
        {"a step back", {0, 0.05, 0.10, 0.02, 0.07}},
        {"a repeated stamp", {0, 0.05, 0.10, 0.10, 0.15}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> g(rec.lock);
            rec.shown.clear();
            rec.delays.clear();
        }
        script.frames = 5;
        script.stamps = c.stamps;
        script.frameDuration = 0.05;
        FreeVideoPlayer(player);
        player = nullptr;
        ASSERT_EQ(OpenFake(), 0);
        ASSERT_EQ(Start(), 0);
        ASSERT_TRUE(WaitEnded(5));
        EXPECT_EQ(ShownCount(), 5u);
        std::lock_guard<std::mutex> g(rec.lock);
        ASSERT_EQ(rec.delays.size(), 5u);
        // The first picture is due at once; every later gap is one delay of 0.05 s, the
        // odd one included.
        EXPECT_EQ(rec.delays[0], 0);
        for (int n = 1; n < 5; n++) EXPECT_NEAR(rec.delays[(size_t)n], 0.05, 1e-9) << n;
    }
}

TEST(VideoTiming, TheDelayFollowsTheAudioClockUnlessTheClocksAreAbsurdlyApart)
{
    // A 25 fps picture (0.04 s) against the video clock's lead over the audio clock.
    const struct {
        double delay, difference, corrected;
    } cases[] = {
        {0.04, 0.05, 0.08},   // video ahead by more than a picture: wait twice as long
        {0.04, -0.05, 0},     // video behind: show at once
        {0.04, 0.03, 0.04},   // within a picture either way: as stamped
        {0.04, -0.03, 0.04},
        {0.04, 0.04, 0.08},   // the threshold itself counts
        {0.04, 10, 0.04},     // ten seconds apart: not corrected
        {0.04, -10, 0.04},
        {0.04, 9.9, 0.08},
        {0.002, 0.008, 0.002}, // the threshold is never below 10 ms
        {0.002, 0.011, 0.004},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(CorrectPictureDelay(c.delay, c.difference), c.corrected)
            << c.delay << " at " << c.difference;
}

// A decoder slow to give its first picture (a codec's start-up: opening, the first key
// frame, a threaded decoder's pipeline) holds the sound back until that picture is queued,
// and the picture is due as the sound reaches it: sound let go at once ran ahead by the
// whole start-up, and the first second's pictures came late or were dropped to catch up.
TEST_F(VideoPlayer, TheSoundWaitsForASlowFirstPicture)
{
    ASSERT_EQ(OpenAudioDevice("null"), 0);
    Hooks(0);
    script.frames = 50; // 2 s at 25 fps
    script.rate = 48000, script.channels = 1;
    script.warmupMs = 400;
    ASSERT_EQ(OpenFake(), 0);
    ASSERT_EQ(Start(LV_VIDEOSOUND_FORCE), 0);
    ASSERT_TRUE(WaitEnded(10));
    std::vector<Shown> shown = ShownCopy();
    ASSERT_FALSE(shown.empty());
    // The audio clock as the first picture was shown, less its stamp: far within the
    // 400 ms of the start-up that sound let go at once ran ahead by. A busy checked
    // build's late wake-ups took it past a picture's time (108 ms seen on two cores).
    EXPECT_EQ(shown[0].position, 0);
    EXPECT_NEAR(shown[0].audio - shown[0].stamp, 0, 0.15);
    // From 1 s on the pictures keep to the sound. A starved machine may drop the picture
    // at 1 s itself, or show one a second late, as the player should: the one that kept
    // closest to the sound then shows the sync.
    const Shown *closest = nullptr;
    for (const Shown &s : shown)
        if (s.position >= 25 && (!closest || std::fabs(s.audio - s.stamp) < std::fabs(closest->audio - closest->stamp)))
            closest = &s;
    ASSERT_TRUE(closest) << "no picture was shown from 1 s on";
    EXPECT_NEAR(closest->audio - closest->stamp, 0, 0.04) << "position " << closest->position;
}

TEST_F(VideoPlayer, AStalledSinkDropsPicturesButShowsOneASecond)
{
    Hooks(0);
    script.frames = 75; // 3 s at 25 fps
    ASSERT_EQ(OpenFake(), 0);
    rec.stallMs = 150;
    ASSERT_EQ(Start(), 0);
    // Without sound the position is where the pictures are: held, not run on, while one
    // is late, never past the end (the last picture's stall took it 150 ms beyond).
    int highest = 0;
    ASSERT_TRUE(WaitFor([&] {
        highest = std::max(highest, GetVideoPlayerPosition(player));
        return GetVideoPlayerState(player) == 4;
    }, 10));
    EXPECT_LE(highest, 3000);
    EXPECT_LE(GetVideoPlayerPosition(player), 3000);
    std::vector<Shown> shown = ShownCopy();
    EXPECT_LT(shown.size(), 60u);
    ASSERT_GE(shown.size(), 3u);
    for (size_t i = 1; i < shown.size(); i++) {
        EXPECT_LT(shown[i].wall - shown[i - 1].wall, 1.2) << i;
        EXPECT_GT(shown[i].stamp, shown[i - 1].stamp) << i;
    }
    EXPECT_DOUBLE_EQ(shown.back().stamp, 74 * 0.04) << "the video ends on its last picture";
}

// Far behind, the server converts about one picture in `lateness`: the last one is never
// among those skipped, or the video ended on an earlier picture.
TEST_F(VideoPlayer, PicturesSkippedWhileLateLeaveTheLastOneShown)
{
    lvVideoTestHooks hooks{0, FrameSink, SoundSink, nullptr, [](void *, lvVideoPlayer *p, double, double) {
                               p->lateness = 1000; // every picture after this one is late
                           },
                           0, 0, nullptr};
    SetVideoTestHooks(&hooks);
    ASSERT_EQ(OpenFake(), 0);
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(WaitEnded(10));
    std::vector<Shown> shown = ShownCopy();
    ASSERT_FALSE(shown.empty());
    EXPECT_LT(shown.size(), 10u) << "pictures were skipped";
    EXPECT_DOUBLE_EQ(shown.back().stamp, 9 * 0.04);
}

// The converter still has the last picture when the server has let go of every packet:
// the end waits for it, so it is shown before the end is reported.
TEST_F(VideoPlayer, TheEndWaitsForTheLastPictureTheConverterHas)
{
    lvVideoTestHooks hooks{0, FrameSink, SoundSink, nullptr, [](void *, lvVideoPlayer *, double stamp, double) {
                               if (stamp > 8.5 * 0.04) std::this_thread::sleep_for(std::chrono::milliseconds(800));
                           },
                           0, 2, nullptr}; // two cores: on one the server converts each picture itself
    SetVideoTestHooks(&hooks);
    script.yuv = 1;
    TestVideoPlugin &t = Plugin();
    ASSERT_EQ(OpenVideoStream(WriteScript().c_str(), &t.ops, LV_VIDEOBACKEND_NATIVE, nullptr, nullptr,
                              lvObjectId{7, nullptr}, &player),
              0);
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(GetVideoThreadCount(player), 4) << "a converter beside the server";
    ASSERT_TRUE(WaitEnded(10));
    std::vector<Shown> shown = ShownCopy();
    ASSERT_FALSE(shown.empty());
    EXPECT_DOUBLE_EQ(shown.back().stamp, 9 * 0.04) << "shown before the end";
}

// ---- Seeking, pausing, geometry --------------------------------------------------------------

TEST_F(VideoPlayer, SeekingWhilePlayingShowsTheTargetNext)
{
    Hooks(0);
    script.frames = 100;
    ASSERT_EQ(OpenFake(), 0);
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return ShownCount() >= 3; }, 5));
    size_t before = ShownCount();
    ASSERT_EQ(SeekVideoPlayer(player, 3000), 0); // frame 75
    ASSERT_TRUE(WaitFor([&] {
        std::vector<Shown> s = ShownCopy();
        for (size_t i = before; i < s.size(); i++)
            if (s[i].position >= 75) return true;
        return false;
    }, 5));
    std::vector<Shown> shown = ShownCopy();
    size_t first = before;
    while (first < shown.size() && shown[first].position < 75 && shown[first].position < shown[before - 1].position + 3)
        first++;
    ASSERT_LT(first, shown.size());
    EXPECT_EQ(shown[first].position, 75);
    EXPECT_NEAR(GetVideoPlayerPosition(player), 3000, 200);
}

// A CDXL whose sound works out at 3 Hz: the ring of the video's sound is bounded by time,
// so the silence it took in at the end of the sound does not stand for minutes between a
// seek and the sound of the target (the position read minus that long, the end never came).
TEST_F(VideoPlayer, SoundOfAFewHertzSoughtWhilePlayingStillEnds)
{
    ASSERT_EQ(OpenAudioDevice("null"), 0);
    Hooks(0);
    MediaScratch dir;
    CdxlFixture f;
    f.frames = 10, f.audioBytes = 1, f.chunkSize = 200000; // 3.072 fps, sound at 3 Hz, 3.25 s
    f.sample = [](int, int) { return (int8_t)100; };
    std::string path = dir.File("slow.cdxl");
    WriteFileBytes(path, MakeCdxl(f));
    ASSERT_EQ(OpenVideoStream(path.c_str(), nullptr, 0, nullptr, nullptr, lvObjectId{4, nullptr}, &player), 0);
    ASSERT_EQ(GetVideoStreamInfo(player)->audioRate, 3);
    ASSERT_EQ(Start(LV_VIDEOSOUND_FORCE), 0);
    ASSERT_TRUE(WaitFor([&] { return ShownCount() >= 2; }, 5));
    ASSERT_EQ(SeekVideoPlayer(player, 1000), 0);
    int lowest = INT32_MAX;
    ASSERT_TRUE(WaitFor([&] {
        lowest = std::min(lowest, GetVideoPlayerPosition(player));
        return GetVideoPlayerState(player) == 4;
    }, 15));
    // Less one device period as the sound starts, never minutes below zero.
    EXPECT_GT(lowest, -200);
    EXPECT_NEAR(GetVideoPlayerPosition(player), 3333, 700);
}

TEST_F(VideoPlayer, SeekingAStoppedVideoStoresTheStart)
{
    script.frames = 50;
    ASSERT_EQ(OpenFake(), 0);
    ASSERT_EQ(SeekVideoPlayer(player, 1000), 0);
    EXPECT_EQ(GetVideoPlayerPosition(player), 1000);
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return ShownCount() >= 1; }, 5));
    EXPECT_EQ(ShownCopy()[0].position, 25);
    StopVideoPlayer(player);
    // A stream seeking by bytes gets the offset of the stored time.
    FreeVideoPlayer(player);
    player = nullptr;
    {
        std::lock_guard<std::mutex> g(rec.lock);
        rec.shown.clear();
    }
    script.byteSeek = 1;
    ASSERT_EQ(OpenFake(), 0);
    ASSERT_EQ(SeekVideoPlayer(player, 1000), 0);
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return ShownCount() >= 1; }, 5));
    EXPECT_EQ(ShownCopy()[0].position, 25 * 8 * 4 * 4);
    StopVideoPlayer(player);
    // A stream that refuses the stored start refuses the start.
    script.failSeek = 1;
    ASSERT_EQ(SeekVideoPlayer(player, 500), 0);
    EXPECT_EQ(Start(), ERR_SEEKRANGE);
    EXPECT_EQ(GetVideoPlayerState(player), 0);
    EXPECT_EQ(GetVideoThreadCount(player), 0);
}

TEST_F(VideoPlayer, PauseReturnsPromptlyWhilePlayingAndRightAfterTheEnd)
{
    Hooks(0);
    struct Case {
        const char *name;
        int frames;
        int waitShown;
    } cases[] = {{"while playing", 200, 3}, {"after the last packet was read", 6, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreeVideoPlayer(player);
        player = nullptr;
        rec.shown.clear();
        script.frames = c.frames;
        script.frameDuration = 0.1;
        ASSERT_EQ(OpenFake(), 0);
        ASSERT_EQ(Start(), 0);
        ASSERT_TRUE(WaitFor([&] { return ShownCount() >= (size_t)c.waitShown; }, 5));
        // The pause shows at most the two pictures already queued (0.1 s each) and then its
        // snapshot before it returns; it does not play on. The time is judged only against
        // a hang: a loaded machine made two pictures' showing take 0.47 s.
        size_t before = ShownCount();
        double t0 = Now();
        PauseVideoPlayer(player);
        EXPECT_LT(Now() - t0, 3.0);
        EXPECT_EQ(GetVideoPlayerState(player), 2);
        size_t shown = ShownCount();
        EXPECT_LE(shown, before + 3) << "pictures shown while the pause waited";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(ShownCount(), shown) << "pictures while paused";
        ResumeVideoPlayer(player);
        EXPECT_TRUE(WaitFor([&] { return ShownCount() > shown || GetVideoPlayerState(player) == 4; }, 5));
    }
}

// The server's decodes held for up to three seconds once asked (a decoder the machine
// gives no processor), and a stop asked of the run through the wait's check.
std::atomic<int> holdDecodes{0}, decodeHeld{0}, stopAsked{0};
void HoldingDecode(void *, lvVideoPlayer *, int audio, double)
{
    if (audio || !holdDecodes.load()) return;
    decodeHeld = 1;
    const double until = Now() + 3;
    while (holdDecodes.load() && Now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
int StopAsked() { return stopAsked.load(); }

// A pause waits for the decode its server is in, however long that takes; a stop asked of
// the run meanwhile ends the wait within a tenth of a second (the pause waited for the
// decode), and the pause is taken once the decode returns, with nothing shown after it.
TEST_F(VideoPlayer, AStopEndsAPauseThatWaitsForALongDecode)
{
    lvVideoTestHooks hooks{0, FrameSink, SoundSink, nullptr, PictureTimed, 0, 0, HoldingDecode};
    SetVideoTestHooks(&hooks);
    SetVideoWaitStopCheck(StopAsked);
    holdDecodes = 0, decodeHeld = 0, stopAsked = 0;
    script.frames = 500;
    ASSERT_EQ(OpenFake(), 0);
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return ShownCount() >= 2; }, 5));
    holdDecodes = 1;
    ASSERT_TRUE(WaitFor([&] { return decodeHeld.load() == 1; }, 5));
    double returned = 0;
    std::thread pauser([&] {
        PauseVideoPlayer(player);
        returned = Now();
    });
    // Only the server's ack is missing: the pause waits for the decode.
    ASSERT_TRUE(WaitFor(
        [&] {
            const int number = player->pauseNumber.load();
            return number > 0 && player->decoderAck.load() == number && player->refreshAck.load() == number;
        },
        5));
    const double asked = Now();
    stopAsked = 1;
    pauser.join();
    EXPECT_LT(returned - asked, 0.1);
    SetVideoWaitStopCheck(nullptr);
    holdDecodes = 0;
    EXPECT_TRUE(WaitFor([&] { return player->serverAck.load() == player->pauseNumber.load(); }, 5));
    const size_t shown = ShownCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ShownCount(), shown) << "pictures while paused";
    ResumeVideoPlayer(player);
    EXPECT_TRUE(WaitFor([&] { return ShownCount() > shown; }, 5));
}

// A dump of a video without sound still writes a valid WAV: no sound, a real rate.
TEST_F(VideoPlayer, ADumpOfASilentVideoWritesAValidEmptyWav)
{
    MediaScratch dir;
    CdxlFixture f;
    f.frames = 3; // no sound
    std::string path = dir.File("silent.cdxl"), base = dir.File("d");
    WriteFileBytes(path, MakeCdxl(f));
    ASSERT_EQ(OpenVideoStream(path.c_str(), nullptr, 0, nullptr, nullptr, lvObjectId{2, nullptr}, &player), 0);
    ASSERT_EQ(GetVideoStreamInfo(player)->audioChannels, 0);
    ASSERT_EQ(DumpVideoFrames(nullptr, player, nullptr, 0, 0, base.c_str(), 0, "bmp", nullptr), 0);
    EXPECT_FALSE(ReadFileBytes(base + "2.bmp").empty());
    std::vector<uint8_t> wav = ReadFileBytes(base + ".wav");
    ASSERT_EQ(wav.size(), 44u);
    auto at16 = [&](size_t i) { return (uint32_t)(wav[i] | wav[i + 1] << 8); };
    auto at32 = [&](size_t i) { return at16(i) | at16(i + 2) << 16; };
    EXPECT_EQ(memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(at32(4), 36u);
    EXPECT_EQ(at16(20), 1u) << "PCM";
    EXPECT_EQ(at16(22), 1u) << "channels";
    EXPECT_GT(at32(24), 0u) << "a rate";
    EXPECT_EQ(at32(28), at32(24) * 2) << "bytes a second";
    EXPECT_EQ(at16(32), 2u) << "block align";
    EXPECT_EQ(at16(34), 16u);
    EXPECT_EQ(at32(40), 0u) << "no sound";
}

// The WAV of a dump counts the sound that reached it, padded to four bytes, whether the
// dump read to the end or an event's error ended it halfway (its sizes were left at 0,
// the file read as empty).
int dumpPolls = 0, dumpStopAt = 0;
int DumpPollStopping(lvState *)
{
    return ++dumpPolls == dumpStopAt ? ERR_WRONGUSAGE : 0;
}

TEST_F(VideoPlayer, ADumpsWavCountsItsSoundHoweverTheDumpEnds)
{
    struct Case {
        int frames, rate, channels, stopAt;
        int code;
        uint32_t data; // sound bytes in the file
    } cases[] = {
        {1, 125, 1, 0, 0, 10},                // 5 frames of 2 bytes: 2 bytes of padding
        {3, 8000, 2, 0, 0, 3 * 320 * 4},      // stereo, whole
        {6, 8000, 1, 4, ERR_WRONGUSAGE, 0},   // ended by the fourth packet's poll
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frames);
        FreeVideoPlayer(player);
        player = nullptr;
        script.frames = c.frames, script.rate = c.rate, script.channels = c.channels;
        ASSERT_EQ(OpenFake(), 0);
        MediaScratch dir;
        std::string base = dir.File("d");
        dumpPolls = 0, dumpStopAt = c.stopAt;
        EXPECT_EQ(DumpVideoFrames(nullptr, player, nullptr, 0, 0, base.c_str(), 0, "bmp", DumpPollStopping), c.code);
        std::vector<uint8_t> wav = ReadFileBytes(base + ".wav");
        ASSERT_GE(wav.size(), 44u);
        auto at32 = [&](size_t i) { return (uint32_t)(wav[i] | wav[i + 1] << 8 | wav[i + 2] << 16 | wav[i + 3] << 24); };
        uint32_t data = at32(40), padded = (data + 3) & ~3u;
        if (c.stopAt) {
            EXPECT_GT(data, 0u) << "the sound dumped before the end is counted";
            EXPECT_LT(data, 6u * 320 * 2);
        } else {
            EXPECT_EQ(data, c.data);
        }
        EXPECT_EQ(at32(4), padded + 36);
        EXPECT_EQ(wav.size(), 44u + padded);
        EXPECT_EQ(wav[22], c.channels);
        EXPECT_EQ(at32(24), (uint32_t)c.rate);
    }
}

TEST_F(VideoPlayer, SilenceWhilePaused)
{
    MediaScratch dir;
    ASSERT_EQ(OpenAudioDevice(("null:" + dir.File("p.wav")).c_str()), 0);
    Hooks(0);
    script.frames = 200;
    script.rate = 48000, script.channels = 1;
    ASSERT_EQ(OpenFake(), 0);
    ASSERT_EQ(Start(LV_VIDEOSOUND_FORCE), 0);
    ASSERT_TRUE(WaitFor([&] { return ShownCount() >= 3; }, 5));
    PauseVideoPlayer(player);
    size_t sound;
    {
        std::lock_guard<std::mutex> g(rec.lock);
        sound = rec.sound.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> g(rec.lock);
        EXPECT_EQ(rec.sound.size(), sound);
    }
    ResumeVideoPlayer(player);
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(rec.lock);
        return rec.sound.size() > sound;
    }, 5));
}

// The sound of a paused or sought video, pulled by hand: a pause stops it at once and the
// position stands still; a seek, paused or playing, drops what the ring holds of the old
// place, and the position reads the target until the new place's sound is heard, then
// runs on from it. At 8000 Hz the ring holds half a second, so sound heard on or counted
// against the target shows plainly.
TEST_F(VideoPlayer, APauseOrASeekLeavesNoOldSoundInTheRingOrThePosition)
{
    ASSERT_NO_FATAL_FAILURE(StartPulledSound(250)); // 10 s
    // The ring (half a second) filled again, after a seek with the new place's sound (the
    // seek is through to the sound once the first of it is in the ring): what waits to be
    // heard, the decoded rest of a packet included.
    auto ringFilled = [&] {
        return WaitFor([&] { return player->audioSeekState.load() == 0 && GetVideoAudioLatency(player) >= 0.4; }, 5);
    };
    ASSERT_TRUE(ringFilled());
    PauseVideoPlayer(player);
    const int paused = GetVideoPlayerPosition(player);
    EXPECT_EQ(PullSound(0.25), 0) << "heard while paused";
    EXPECT_EQ(GetVideoPlayerPosition(player), paused);
    ResumeVideoPlayer(player);
    // 12 pulls (256 ms) heard, the last of them still being heard.
    EXPECT_GT(PullSound(0.25), 0) << "the sound goes on";
    EXPECT_NEAR(GetVideoPlayerPosition(player), paused + 245, 12);

    const struct {
        const char *name;
        bool paused;
        int target;
    } seeks[] = {{"sought while paused", true, 6000}, {"sought while playing", false, 2000}};
    for (const auto &s : seeks) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(ringFilled());
        if (s.paused) PauseVideoPlayer(player);
        ASSERT_EQ(SeekVideoPlayer(player, s.target), 0);
        if (s.paused) ResumeVideoPlayer(player);
        EXPECT_NEAR(GetVideoPlayerPosition(player), s.target, 1) << "at once";
        ASSERT_TRUE(ringFilled());
        EXPECT_NEAR(GetVideoPlayerPosition(player), s.target, 1) << "the new sound waits, none of it heard";
        EXPECT_GT(PullSound(0.25), 0);
        EXPECT_NEAR(GetVideoPlayerPosition(player), s.target + 245, 12) << "runs on from the target";
    }
}

// Decoded sound is in the ring a device pull's length at a time, not a whole staging
// block at once: at 8 kHz a block is half a second, and an audio server that lost its
// processor in the middle of one (here: held in the sound sink after 8 packets of the new
// place, 320 ms) left the device pulling silence while the sound it had decoded waited.
TEST_F(VideoPlayer, SoundDecodedBeforeTheServerStallsIsHeard)
{
    ASSERT_NO_FATAL_FAILURE(StartPulledSound(250)); // 10 s
    ASSERT_TRUE(WaitFor([&] { return player->audioSeekState.load() == 0 && GetVideoAudioLatency(player) >= 0.4; }, 5));
    {
        std::lock_guard<std::mutex> g(rec.lock);
        rec.stopSoundAt = rec.soundWall.size() + 8;
    }
    ASSERT_EQ(SeekVideoPlayer(player, 5000), 0);
    ASSERT_TRUE(WaitFor([&] { return rec.soundStopped.load(); }, 5)) << "the server never decoded 8 packets";
    // Pulled as a device pulls while the server stands: the 7 whole packets (280 ms)
    // before the one it stands in are heard, less at most a pull that was still filling.
    for (int pull = 0; pull < 10; pull++)
        EXPECT_GT(PullSound((double)LV_AUDIO_PERIOD / LV_AUDIO_RATE), 0) << "pull " << pull << " was silent with the server stopped";
    rec.soundGo = true;
    EXPECT_NEAR(GetVideoPlayerPosition(player), 5000 + 203, 12) << "10 pulls heard from the target, the last being heard";
}

// OpenAudio on a device that has fallen behind its beat (a starved machine): its first
// pull after the pair comes late, and it then pulls back to back to catch up, as a sink
// that keeps real time does. The first pull skipped all the sound due since the detached
// pulls ended and the catching up took it again: the position ran ahead of the clock by
// the time the device was behind, pictures and sound between never played. Skipped is
// at most a pull's worth of the device's own beat; the rest is the device's to catch up.
TEST_F(VideoPlayer, OpenAudioOnADeviceBehindItsBeatNeverRunsTheVideoAheadOfTheClock)
{
    ASSERT_NO_FATAL_FAILURE(StartPulledSound(250)); // 10 s at 8000 Hz: the ring holds half a second
    ASSERT_TRUE(WaitFor([&] { return GetVideoAudioLatency(player) >= 0.4; }, 5));
    const int from = GetVideoPlayerPosition(player);
    const double start = Now();
    DropVideoPlayerSound(player);
    // Played into nothing a while by the server's own pulls, then given back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RestoreVideoPlayerSound(player);
    // The time is the behaviour: the device is 300 ms late, then catches up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(PullSound(0.3), 0) << "heard again";
    const int at = GetVideoPlayerPosition(player), wall = (int)((Now() - start) * 1000);
    EXPECT_GE(at, from);
    // No further than the time since (a pull of the device's beat skipped at the most).
    EXPECT_LE(at, from + wall + 30) << "from " << from << ", " << wall << " ms later";
}

// CloseAudio and OpenAudio while the audio server stands (its decoder kept waiting, its
// thread kept from the processor) after the device ran the ring dry: the sound's clock
// waits with it, as it does with the device, and goes on from the sound played. The
// server, back, made up the pulls it had missed from the sound it decoded after them,
// and the first pull after OpenAudio skipped all that was due since the last pull
// however long ago that was: each time the position jumped by the time away, that
// sound never heard and the pictures timed by it dropped.
void VideoPlayer::MutePairWhileTheServerStands(bool soundBackFirst)
{
    auto ringFilled = [&] { return WaitFor([&] { return GetVideoAudioLatency(player) >= 0.4; }, 5); };
    ASSERT_TRUE(ringFilled());
    {
        std::lock_guard<std::mutex> g(rec.lock);
        rec.stopSoundAt = rec.soundWall.size() + 1;
    }
    const double period = (double)LV_AUDIO_PERIOD / LV_AUDIO_RATE;
    ASSERT_TRUE(WaitFor([&] { return PullSound(period), rec.soundStopped.load(); }, 5)) << "the server never stopped";
    // The device takes what the ring holds (half a second at most), then nothing.
    PullSound(0.6);
    const int dry = GetVideoPlayerPosition(player);
    EXPECT_EQ(PullSound(period), 0) << "the ring ran dry";
    DropVideoPlayerSound(player);
    // The time is the behaviour: that long away, well under the quarter of a second after
    // which the server's pulls started afresh.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (soundBackFirst) RestoreVideoPlayerSound(player);
    const double go = Now();
    rec.soundGo = true;
    ASSERT_TRUE(ringFilled()) << "the server went on";
    if (!soundBackFirst) {
        // Played into nothing a while, at the device's pace, by the server's own pulls.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        RestoreVideoPlayerSound(player);
    }
    EXPECT_GT(PullSound(period), 0) << "heard again";
    const int back = GetVideoPlayerPosition(player), since = (int)((Now() - go) * 1000);
    EXPECT_GE(back, dry);
    // No more than the time since the server went on (the pull just made is heard from
    // its start on).
    EXPECT_LE(back, dry + since + 15) << "from " << dry << ", " << since << " ms after the server went on";
}

TEST_F(VideoPlayer, AMutePairWhileTheSoundServerStandsGoesOnFromTheSoundPlayed)
{
    ASSERT_NO_FATAL_FAILURE(StartPulledSound(250)); // 10 s at 8000 Hz: the ring holds half a second
    ASSERT_NO_FATAL_FAILURE(MutePairWhileTheServerStands(false));
}

TEST_F(VideoPlayer, AMutePairEndedBeforeTheSoundServerGoesOnSkipsNoneOfItsNewSound)
{
    ASSERT_NO_FATAL_FAILURE(StartPulledSound(250));
    ASSERT_NO_FATAL_FAILURE(MutePairWhileTheServerStands(true));
}

// The heard position read by another thread while the sound plays and the ring refills:
// it runs on smoothly, never a block ahead and back. The audio server moves each block
// from the decoded count to the ring's, and the mixer each pull from the ring to the
// device's, while the position reads all three: read between two of one move's stores, a
// block was counted twice or not at all (a packet's 40 ms here, a pull's 21). And a pull
// with less sound in it than its length (the ring run dry, or the sound's end) is heard
// for what it holds: counted as a whole pull, the position went back by the difference.
TEST_F(VideoPlayer, ThePositionReadWhileTheSoundMovesNeverStepsBack)
{
    ASSERT_NO_FATAL_FAILURE(StartPulledSound(1500)); // 60 s
    std::atomic<bool> done{false};
    double worstBack = 0, worstAt = 0;
    long reads = 0;
    std::thread reader([&] {
        double last = GetAudioClock(player);
        while (!done.load(std::memory_order_relaxed)) {
            const double now = GetAudioClock(player);
            if (last - now > worstBack) worstBack = last - now, worstAt = now;
            last = now;
            reads++;
        }
    });
    // Pulled well short of the end: the end's silence is no step. Each pull waits until
    // the ring holds more than it takes: the test pulls faster than sound plays, and a
    // pull that runs the ring dry is heard as a whole pull with silence in it.
    bool fed = true;
    while (fed && GetAudioClock(player) < 59.4) {
        fed = WaitFor([&] { return GetVideoAudioLatency(player) >= 0.1; }, 5);
        PullSound(0.01);
    }
    // The last pulls as a device makes them, each once the one before has been heard:
    // the sound's last pull holds half a pull of it (60 s is 2812.5 pulls).
    int pulls = 0;
    for (bool sounded = true; fed && sounded && pulls < 100; pulls++) {
        sounded = PullSound(0.01) > 0;
        const double pulledAt = Now();
        WaitFor([&] { return Now() - pulledAt > 0.025; }, 1); // a pull is 21.3 ms
    }
    const double heardAtTheEnd = GetAudioClock(player);
    done = true;
    reader.join();
    ASSERT_TRUE(fed) << "the ring was not refilled";
    EXPECT_LT(pulls, 100) << "the sound did not end";
    EXPECT_NEAR(heardAtTheEnd, 60.0, 0.001) << "all of the sound was heard";
    // A pull moves the read place by whole source frames (an eighth of a millisecond).
    EXPECT_LT(worstBack, 0.001) << "stepped back " << worstBack << " s at " << worstAt << " s, " << reads << " reads";
}

TEST_F(VideoPlayer, GeometryChangesWhilePlayingPausedAndEnded)
{
    Hooks(0);
    // A minute long, so that the change while it plays and the pause come before its end
    // however slow the machine (at 1.6 s a starved test thread could meet the end there,
    // and then tested the ended video twice); a seek takes it to the end.
    script.frames = 1500;
    script.yuv = 1;
    ASSERT_EQ(OpenFake(), 0);
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return ShownCount() >= 2; }, 5));
    ASSERT_EQ(SetVideoGeometry(player, 0, 0, 16, 8, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return ShownCopy().back().width == 16; }, 5));
    PauseVideoPlayer(player);
    ASSERT_EQ(GetVideoPlayerState(player), 2);
    size_t n = ShownCount();
    ASSERT_EQ(SetVideoGeometry(player, 0, 0, 4, 2, 1), 0);
    ASSERT_GT(ShownCount(), n); // the frozen frame is drawn at the new size
    EXPECT_EQ(ShownCopy().back().width, 4);
    ResumeVideoPlayer(player);
    EXPECT_EQ(GetVideoPlayerState(player), 1);
    ASSERT_EQ(SeekVideoPlayer(player, 59800), 0);
    ASSERT_TRUE(WaitEnded(10));
    n = ShownCount();
    ASSERT_EQ(SetVideoGeometry(player, 0, 0, 12, 6, 0), 0);
    ASSERT_GT(ShownCount(), n);
    Shown last = ShownCopy().back();
    EXPECT_EQ(last.width, 12);
    EXPECT_EQ(last.height, 6);
}

// A size changed while the stream's last pictures wait their turn: they are shown, at the
// new size, and the ended video keeps the last of them. Dropped with the queue, the video
// ended on an older picture, and the picture it kept for redraws was the blank the old
// pictures' buffers were replaced with.
TEST_F(VideoPlayer, ASizeChangedWhileTheLastPicturesWaitShowsThemAtTheNewSize)
{
    Hooks(0);
    script.frames = 3;
    script.stamps = {0, 2.0, 2.04}; // two seconds to see the two behind the first queued
    ASSERT_EQ(OpenFake(), 0);
    ASSERT_EQ(Start(), 0);
    auto lastQueued = [&] {
        LockMutex(player->pictureMutex);
        const int queued = player->pictureCount;
        UnlockMutex(player->pictureMutex);
        return ShownCount() == 1 && queued == 2 && player->endOfStream.load();
    };
    ASSERT_TRUE(WaitFor(lastQueued, 5)) << "the first picture shown and the other two queued";
    ASSERT_EQ(SetVideoGeometry(player, 0, 0, 16, 8, 0), 0);
    ASSERT_TRUE(WaitEnded(10));
    std::vector<Shown> shown = ShownCopy();
    ASSERT_EQ(shown.size(), 3u) << "the queued pictures were lost";
    for (size_t i = 1; i < 3; i++) {
        EXPECT_NEAR(shown[i].stamp, script.stamps[i], 1e-9);
        EXPECT_EQ(shown[i].width, 16);
        EXPECT_EQ(shown[i].height, 8);
        EXPECT_EQ(shown[i].first, shown[i - 1].first + 0x01000000u) << "picture " << i;
    }
    // The ended video's picture, drawn again at another size, is the last one.
    ASSERT_EQ(SetVideoGeometry(player, 0, 0, 12, 6, 0), 0);
    Shown frozen = ShownCopy().back();
    EXPECT_EQ(frozen.width, 12);
    EXPECT_EQ(frozen.first, shown[2].first);
}

TEST_F(VideoPlayer, FailedReadsAreRetriedAndStopEndsEveryThread)
{
    script.frames = 30;
    script.failReadsEvery = 3;
    ASSERT_EQ(OpenFake(), 0);
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(WaitEnded(5));
    EXPECT_EQ(ShownCount(), 30u);
    double t0 = Now();
    StopVideoPlayer(player);
    EXPECT_LT(Now() - t0, 0.2);
    EXPECT_EQ(GetVideoThreadCount(player), 0);
    EXPECT_EQ(GetVideoPlayerState(player), 0);
}

TEST_F(VideoPlayer, StoppingTheChannelStopsTheVideo)
{
    ASSERT_EQ(OpenAudioDevice("manual"), 0);
    script.frames = 100;
    script.rate = 22050, script.channels = 2;
    ASSERT_EQ(OpenFake(), 0);
    ASSERT_EQ(Start(LV_VIDEOSOUND_FORCE), 0);
    int kind = 0;
    lvObjectId id{};
    ASSERT_EQ(GetChannelInfo(0, &kind, &id), 0);
    EXPECT_EQ(kind, 50);
    StopChannelEntry(0);
    EXPECT_EQ(GetVideoPlayerState(player), 0);
    EXPECT_EQ(GetVideoThreadCount(player), 0);
    ASSERT_EQ(GetChannelInfo(0, &kind, &id), 0);
    EXPECT_EQ(kind, 7);
}

// ---- Through an audio adapter ---------------------------------------------------------------

// An adapter the test pulls by hand: what the engine asks of it, one line each.
struct VideoAdapter {
    std::string calls;
    lvAudioFillFunction fill = nullptr;
    void *entry = nullptr;
    int stateAtAlloc = -1;
} videoAdapter;
int adapterChannelToken;

void *AdapterOpen(void *, void *) { return &videoAdapter; }
void AdapterClose(void *) {}
void *AdapterAlloc(void *, int format, int rate, int volume, lvAudioFillFunction fill, void *, void *entry, void *)
{
    videoAdapter.calls += "alloc " + std::to_string(format) + " " + std::to_string(rate) + " " +
                          std::to_string(volume) + ";";
    videoAdapter.fill = fill;
    videoAdapter.entry = entry;
    videoAdapter.stateAtAlloc = ((lvChannel *)entry)->state;
    return &adapterChannelToken;
}
void AdapterFree(void *, void *) { videoAdapter.calls += "free;"; }
void AdapterAttributes(void *, void *, const lvPluginTag *tags)
{
    for (const lvPluginTag *t = tags; t->tag; t++)
        videoAdapter.calls += "attr " + std::to_string(t->tag) + "=" + std::to_string(t->value) + ";";
}

class VideoOnAdapter : public VideoPlayer {
protected:
    lvPluginRecord adapter{};
    void SetUp() override
    {
        VideoPlayer::SetUp();
        videoAdapter = VideoAdapter{};
        adapter.capabilities = PLUGINCAPS_AUDIOADAPTER;
        adapter.OpenAudio = (lvPluginExport)AdapterOpen;
        adapter.CloseAudio = (lvPluginExport)AdapterClose;
        adapter.AllocAudioChannel = (lvPluginExport)AdapterAlloc;
        adapter.FreeAudioChannel = (lvPluginExport)AdapterFree;
        adapter.SetChannelAttributes = (lvPluginExport)AdapterAttributes;
        ASSERT_EQ(InstallAudioAdapterPlugin(&adapter, 0, nullptr, 0, 1), 0);
        ASSERT_EQ(OpenAudioDevice(nullptr), 0);
    }
    void TearDown() override
    {
        VideoPlayer::TearDown();
        UninstallAudioAdapter();
    }
};

TEST_F(VideoOnAdapter, TheAdapterPullsTheStreamsFramesAndTheVolumeAsATag)
{
    script.frames = 25; // 1 s of 22050 Hz stereo, 882 frames a picture
    script.rate = 22050, script.channels = 2;
    ASSERT_EQ(OpenFake(), 0);
    ASSERT_EQ(Start(LV_VIDEOSOUND_FORCE), 0);
    // The channel reaches the adapter once it plays (state 5), in the sound's own format.
    EXPECT_EQ(videoAdapter.calls, "alloc 5 22050 64;");
    EXPECT_EQ(videoAdapter.stateAtAlloc, LV_CH_VIDEO);
    int kind = 0;
    lvObjectId id{};
    ASSERT_EQ(GetChannelInfo(0, &kind, &id), 0);
    EXPECT_EQ(kind, 50);
    SetVideoAudioVolume(player, 32);
    EXPECT_EQ(videoAdapter.calls, "alloc 5 22050 64;attr 2=32;");
    // Pulled as an adapter does, until the video ends; the frames are the stream's as
    // decoded (no resampling, no gain), with silence wherever the ring ran dry.
    std::vector<int16_t> pulled;
    std::vector<int16_t> block(1024 * 2);
    ASSERT_TRUE(WaitFor(
        [&] {
            bool ended = GetVideoPlayerState(player) == 4;
            int got = videoAdapter.fill(nullptr, nullptr, block.data(), 1024, videoAdapter.entry);
            if (!ended) {
                EXPECT_EQ(got, 1024);
            }
            pulled.insert(pulled.end(), block.begin(), block.begin() + 2 * got);
            return ended;
        },
        10));
    // Once over, the adapter is told so by a short fill.
    EXPECT_EQ(videoAdapter.fill(nullptr, nullptr, block.data(), 1024, videoAdapter.entry), 0);
    std::vector<int16_t> decoded;
    {
        std::lock_guard<std::mutex> g(rec.lock);
        decoded = rec.sound;
    }
    ASSERT_EQ(decoded.size(), 25u * 882 * 2);
    auto sound = [](const std::vector<int16_t> &v) {
        std::vector<int16_t> kept;
        for (size_t i = 0; i + 1 < v.size(); i += 2)
            if (v[i] || v[i + 1]) kept.push_back(v[i]), kept.push_back(v[i + 1]);
        return kept;
    };
    std::vector<int16_t> heard = sound(pulled), want = sound(decoded);
    ASSERT_EQ(heard.size(), want.size());
    size_t wrong = 0;
    for (size_t i = 0; i < want.size(); i++) wrong += heard[i] != want[i];
    EXPECT_EQ(wrong, 0u);
    // The table's stop on its channel frees the adapter's channel and stops the video.
    StopVideoPlayer(player);
    videoAdapter.calls.clear();
    ASSERT_EQ(Start(LV_VIDEOSOUND_FORCE), 0);
    ASSERT_EQ(GetChannelInfo(0, &kind, &id), 0);
    EXPECT_EQ(kind, 50);
    StopChannelEntry(0);
    EXPECT_EQ(GetVideoPlayerState(player), 0);
    EXPECT_EQ(GetVideoThreadCount(player), 0);
    EXPECT_EQ(videoAdapter.calls, "alloc 5 22050 64;free;");
}

// ---- On a display ------------------------------------------------------------------------

class VideoOnDisplay : public HeadlessDisplays {
protected:
    Recorder rec;
    lvVideoPlayer *player = nullptr;
    void SetUp() override
    {
        HeadlessDisplays::SetUp();
        recorder = &rec;
        script = FakeScript{};
        lvVideoTestHooks hooks{1, FrameSink, SoundSink, nullptr, nullptr, 0, 0, nullptr};
        SetVideoTestHooks(&hooks);
    }
    void TearDown() override
    {
        rec.soundGo = true;
        FreeVideoPlayer(player);
        SetVideoTestHooks(nullptr);
        recorder = nullptr;
        HeadlessDisplays::TearDown();
    }
};

TEST_F(VideoOnDisplay, PicturesReachTheDisplayClippedAndOpaque)
{
    lvDisplayRequest request;
    InitDisplayRequest(&request);
    request.width = 100;
    request.height = 80;
    request.colour = 0x336699;
    lvDisplay *d = nullptr;
    ASSERT_EQ(CreateDisplayFromRequest(L, 1, 0, &request, &d), 0);
    FreeDisplayRequest(&request);
    ASSERT_EQ(RealizeDisplay(L, d, 0), 0);
    script.frames = 5;
    ASSERT_EQ(OpenFakeStream(lvObjectId{3, nullptr}, &player), 0);
    ASSERT_EQ(StartVideoThreads(player, d, 95, 78, 8, 4, -1, LV_VIDEOSOUND_NONE), 0);
    ASSERT_TRUE(WaitFor([&] { return GetVideoPlayerState(player) == 4; }, 5));
    presented.clear();
    DrawPendingVideoFrames(L);
    // Only the newest picture was still queued; it is cut to the 5 x 2 pixels inside.
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].x, 95);
    EXPECT_EQ(presented[0].y, 78);
    EXPECT_EQ(presented[0].width, 5);
    EXPECT_EQ(presented[0].height, 2);
    std::vector<uint32_t> frame(100 * 80);
    ASSERT_EQ(WindowOps()->ReadWindowFrame(d->window, frame.data(), 100, 80), 0);
    // The last picture's BGRA32 word 0x05102030 is the colour 0x201005 with alpha 0x30,
    // shown opaque (the window keeps no blend of it with the background).
    EXPECT_EQ(frame[79 * 100 + 99] & 0xFFFFFF, 0x201005u);
    EXPECT_EQ(frame[77 * 100 + 99] & 0xFFFFFF, 0x336699u);
    StopVideoPlayer(player);
}

// ---- Videos of the library on displays ---------------------------------------------------

class VideoLibraryOnDisplay : public HeadlessDisplays {
protected:
    MediaScratch dir;
    CdxlFixture f;
    lvDisplay *d = nullptr;
    void SetUp() override
    {
        HeadlessDisplays::SetUp();
        ASSERT_EQ(OpenVideoObjects(), 0);
        InstallDisplayVideoServices();
        f.width = 32, f.height = 16, f.planes = 4, f.chunkSize = 6144; // 25 frames a second, silent
        for (int i = 0; i < 16; i++) f.palette.push_back((uint16_t)(0xF00 - i * 0x0F1 + i));
    }
    void TearDown() override
    {
        RemoveDisplayVideoServices();
        FreeAllVideos(L);
        HeadlessDisplays::TearDown();
    }
    lvDisplay *Open(int scale, int number = 1)
    {
        lvDisplayRequest request;
        InitDisplayRequest(&request);
        request.width = 100;
        request.height = 80;
        request.colour = 0x336699;
        if (scale) {
            request.scaleMode = 1;
            request.scaleWidth = 200;
            request.scaleHeight = 160;
        }
        lvDisplay *made = nullptr;
        EXPECT_EQ(CreateDisplayFromRequest(L, number, 0, &request, &made), 0);
        FreeDisplayRequest(&request);
        EXPECT_EQ(RealizeDisplay(L, made, 0), 0);
        SetCurrentDisplay(made);
        return made;
    }
    lvVideo *OpenVideo(int frames)
    {
        f.frames = frames;
        WriteFileBytes(dir.File("v.cdxl"), MakeCdxl(f));
        lvVideo *v = nullptr;
        EXPECT_EQ(NewVideoRecord(nullptr, dir.File("v.cdxl").c_str(), 1, 0, nullptr, nullptr, &v), 0);
        return v;
    }
    // A video of 50 frames playing at (x, y), paused and sought to ms.
    lvVideo *PausedAt(int x, int y, int ms)
    {
        lvVideo *v = OpenVideo(50);
        EXPECT_EQ(StartVideoPlayback(L, v, x, y, 0, -1), 0);
        PauseVideoPlayer(v->player);
        v->state = LV_VIDEO_PAUSED;
        EXPECT_EQ(SeekVideoPlayer(v->player, ms), 0);
        return v;
    }
    std::vector<uint32_t> Window(int w = 100, int h = 80)
    {
        DrawPendingVideoFrames(L);
        std::vector<uint32_t> frame((size_t)w * h);
        EXPECT_EQ(WindowOps()->ReadWindowFrame(d->window, frame.data(), w, h), 0);
        for (uint32_t &p : frame) p &= 0xFFFFFF;
        return frame;
    }
    // Whether the window shows the frame at (x, y), each pixel as a scale x scale block.
    bool ShowsFrame(const std::vector<uint32_t> &window, int frame, int x, int y, int scale = 1, int w = 100)
    {
        std::vector<uint32_t> ref = CdxlReferencePicture(f, frame);
        for (int j = 0; j < f.height * scale; j++)
            for (int i = 0; i < f.width * scale; i++)
                if (window[(size_t)(y + j) * w + x + i] != ref[(size_t)(j / scale) * f.width + i / scale]) return false;
        return true;
    }
};

TEST_F(VideoLibraryOnDisplay, AnEndedVideoStaysThroughRedrawsAndCloseAndRefusesDisplayChanges)
{
    d = Open(0);
    lvVideo *v = OpenVideo(10);
    ASSERT_EQ(StartVideoPlayback(L, v, 10, 20, 0, -1), 0);
    ASSERT_TRUE(WaitFor([&] { return v->state.load() == LV_VIDEO_ENDED; }, 5));
    std::vector<uint32_t> w = Window();
    EXPECT_TRUE(ShowsFrame(w, 9, 10, 20)) << "the last frame, pixel for pixel";
    EXPECT_EQ(w[20 * 100 + 9], 0x336699u);
    EXPECT_EQ(w[36 * 100 + 10], 0x336699u);
    // The picture drawn again does not wipe the frozen frame.
    RedrawDisplay(L, d, 0);
    EXPECT_TRUE(ShowsFrame(Window(), 9, 10, 20));
    // What would take the display from under the video is refused.
    lvObjectId id = GetObjectIdOf(&d->header);
    EXPECT_EQ(CloseDisplayById(L, id), ERR_VIDATTACHED);
    EXPECT_EQ(FreeDisplayById(L, id), ERR_VIDATTACHED);
    EXPECT_EQ(BeginDisplayDoubleBuffer(L, d, 0), ERR_VIDATTACHED);
    lvPluginObjectId mirrorOf{1, nullptr};
    EXPECT_EQ(AttachDisplayMirror(&mirrorOf, [](void *, int, const void *, void *) -> uint32_t { return 0; }, nullptr,
                                  nullptr, nullptr),
              nullptr)
        << "mirrors refused";
    EXPECT_EQ(DisplayHasPlayingVideo(d, 0, 0), 1);
    EXPECT_EQ(VideoCoversPoint(d, 41, 35), 1);
    EXPECT_EQ(VideoCoversPoint(d, 42, 35), 0);
    // The window goes away and comes back: suspended meanwhile, then as before.
    ASSERT_EQ(CloseDisplayCore(L, d, 0), 0);
    EXPECT_EQ(v->state.load(), LV_VIDEO_SUSPENDED);
    ASSERT_EQ(OpenDisplayById(L, id, -1, LV_NOPOSITION, LV_NOPOSITION, 0), 0);
    EXPECT_EQ(v->state.load(), LV_VIDEO_ENDED);
    EXPECT_TRUE(ShowsFrame(Window(), 9, 10, 20));
    // Freed while its window is closed, the display takes its suspended video out of play.
    lvDisplay *other = Open(0, 2);
    SetCurrentDisplay(other);
    ASSERT_EQ(CloseDisplayCore(L, d, 0), 0);
    ASSERT_EQ(v->state.load(), LV_VIDEO_SUSPENDED);
    ASSERT_EQ(FreeDisplayById(L, id), 0);
    EXPECT_EQ(v->state.load(), LV_VIDEO_STOPPED);
    EXPECT_EQ(v->display, nullptr);
    EXPECT_EQ(StopVideoPlayback(L, v, 1), ERR_VIDSTOPPED);
}

TEST_F(VideoLibraryOnDisplay, StoppingShowsThePictureAgain)
{
    d = Open(0);
    lvVideo *v = OpenVideo(10);
    ASSERT_EQ(StartVideoPlayback(L, v, 10, 20, 0, -1), 0);
    ASSERT_TRUE(WaitFor([&] { return v->state.load() == LV_VIDEO_ENDED; }, 5));
    ASSERT_TRUE(ShowsFrame(Window(), 9, 10, 20));
    // Stopped, the display shows its picture only and lets go.
    EXPECT_EQ(StopVideoPlayback(L, v, 1), 0);
    EXPECT_EQ(Window()[25 * 100 + 15], 0x336699u);
    EXPECT_EQ(DisplayHasPlayingVideo(d, 0, 0), 0);
    EXPECT_EQ(StopVideoPlayback(L, v, 1), ERR_VIDSTOPPED);
}

// Paused while its first frames still wait for the script to draw them: the display
// shows the paused frame, not the picture under the video.
TEST_F(VideoLibraryOnDisplay, APauseBeforeAnyFrameWasDrawnShowsThePausedFrame)
{
    d = Open(0);
    lvVideo *v = OpenVideo(50);
    ASSERT_EQ(StartVideoPlayback(L, v, 10, 20, 0, -1), 0);
    ASSERT_TRUE(WaitFor([&] { return DisplayHasVideoFrames(d) != 0; }, 10));
    ASSERT_EQ(PauseVideoObject(v), 0);
    std::vector<uint32_t> w = Window();
    bool shown = false;
    for (int frame = 0; frame < 50 && !shown; frame++) shown = ShowsFrame(w, frame, 10, 20);
    EXPECT_TRUE(shown) << "shows " << std::hex << w[20 * 100 + 10];
}

TEST_F(VideoLibraryOnDisplay, SeekWhilePausedShowsTheTargetAtOnce)
{
    d = Open(0);
    lvVideo *v = PausedAt(0, 0, 1000);
    EXPECT_TRUE(ShowsFrame(Window(), 25, 0, 0));
    EXPECT_EQ(GetVideoPlayerPosition(v->player), 1000);
    RedrawDisplay(L, d, 0);
    EXPECT_TRUE(ShowsFrame(Window(), 25, 0, 0)) << "the paused frame is the sought one";
}

// Engine videos are drawn at picture coordinates into what the window shows as the
// picture, which the window scales as a whole (the in-memory window keeps it unscaled).
TEST_F(VideoLibraryOnDisplay, AnAutoscaledDisplayShowsFramesScaledWithThePicture)
{
    d = Open(1);
    lvVideo *v = OpenVideo(5);
    ASSERT_EQ(StartVideoPlayback(L, v, 10, 20, 0, -1), 0);
    ASSERT_TRUE(WaitFor([&] { return v->state.load() == LV_VIDEO_ENDED; }, 5));
    // On a busy machine the last frame can reach the display's frame list just after the
    // end is published; each look draws what is pending.
    EXPECT_TRUE(WaitFor([&] { return ShowsFrame(Window(200, 160), 4, 10, 20, 1, 200); }, 5));
    std::vector<uint32_t> w = Window(200, 160);
    EXPECT_EQ(w[20 * 200 + 9], 0x336699u);
    EXPECT_EQ(d->window->bufferWidth, 100);
    EXPECT_EQ(d->window->destWidth, 200);
    EXPECT_EQ(d->window->destHeight, 160);
    // Drawn again after the picture is, at the same place.
    RescaleDisplayVideos(L, d, 0, 0);
    EXPECT_TRUE(ShowsFrame(Window(200, 160), 4, 10, 20, 1, 200));
}

// A drawing across a video reaches the window around it; the frame stays inside.
TEST_F(VideoLibraryOnDisplay, DrawingAcrossAPausedVideoLeavesItsFrame)
{
    d = Open(0);
    lvVideo *v = PausedAt(10, 20, 400);
    ASSERT_TRUE(ShowsFrame(Window(), 10, 10, 20));
    {
        lvScopedLock lock(d->pictureBuffer.rgb, 0);
        ASSERT_TRUE(lock);
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 60; x++)
                ((uint32_t *)lock.lock.pixels)[(size_t)y * lock.lock.rowLength + x] = 0xFFFF00FFu;
    }
    PresentDisplayRect(d, 0, 0, 60, 40);
    std::vector<uint32_t> w = Window();
    EXPECT_TRUE(ShowsFrame(w, 10, 10, 20));
    EXPECT_EQ(w[5 * 100 + 5], 0xFF00FFu);
    EXPECT_EQ(w[25 * 100 + 45], 0xFF00FFu) << "beside the video, in the same rows";
    EXPECT_EQ(w[37 * 100 + 20], 0xFF00FFu) << "below the video";
    EXPECT_EQ(w[45 * 100 + 20], 0x336699u) << "outside the drawing";
    // A filled Box across it, drawn as scripts draw it, leaves the frame too.
    lvDrawStyle style = *GetDrawStyle();
    style.fillStyle = FILLCOLOR;
    style.formStyle = 0;
    ASSERT_EQ(DrawBoxShape(L, &style, 0, 0, 70, 50, 0x00FF00, nullptr, PALETTEMODE_REMAP, nullptr, nullptr, 0), 0);
    w = Window();
    EXPECT_TRUE(ShowsFrame(w, 10, 10, 20));
    EXPECT_EQ(w[5 * 100 + 5], 0x00FF00u);
    EXPECT_EQ(w[45 * 100 + 20], 0x00FF00u);
    EXPECT_EQ(w[55 * 100 + 20], 0x336699u);
    // Stopped, the whole picture shows again.
    EXPECT_EQ(StopVideoPlayback(L, v, 1), 0);
    EXPECT_EQ(Window()[25 * 100 + 20], 0x00FF00u);
}

TEST_F(VideoLibraryOnDisplay, DrawingAVideoAsAnObjectDrawsTheFrameItShows)
{
    d = Open(0);
    lvVideo *v = PausedAt(10, 20, 400);
    lvDrawObjectRequest q{};
    q.type = LV_TYPE_VIDEO;
    q.id = GetObjectIdOf(&v->header);
    q.x = 50, q.y = 40;
    lvDrawTags tags{};
    tags.matrix.sx = tags.matrix.sy = 1; // as drawn
    lvStyleTags style{};
    q.tags = &tags, q.style = &style;
    ASSERT_EQ(DrawObjectWithTags(L, &q), 0);
    std::vector<uint32_t> w = Window();
    EXPECT_TRUE(ShowsFrame(w, 10, 50, 40)) << "the paused frame, drawn where asked";
    EXPECT_TRUE(ShowsFrame(w, 10, 10, 20)) << "and still the video's own";
    // A stopped video shows no frame; an unknown one is not found.
    ASSERT_EQ(StopVideoPlayback(L, v, 1), 0);
    EXPECT_EQ(DrawObjectWithTags(L, &q), ERR_VIDSTOPPED);
    q.id = lvObjectId{77, nullptr};
    EXPECT_EQ(DrawObjectWithTags(L, &q), ERR_FINDVIDEO);
}

TEST_F(VideoLibraryOnDisplay, PlayingAnEndedVideoRestartsFromThePendingPosition)
{
    Recorder rec;
    recorder = &rec;
    lvVideoTestHooks hooks{1, FrameSink, SoundSink, nullptr, nullptr, 0, 0, nullptr};
    SetVideoTestHooks(&hooks);
    d = Open(0);
    lvVideo *v = OpenVideo(50);
    auto playToEnd = [&] {
        {
            std::lock_guard<std::mutex> g(rec.lock);
            rec.shown.clear();
        }
        EXPECT_EQ(StartVideoPlayback(L, v, 0, 0, 0, -1), 0);
        EXPECT_TRUE(WaitFor([&] { return v->state.load() == LV_VIDEO_ENDED; }, 5));
        std::lock_guard<std::mutex> g(rec.lock);
        return rec.shown;
    };
    std::vector<Shown> first = playToEnd();
    ASSERT_EQ(first.size(), 50u);
    // A seek of the ended video is where the next play starts.
    ASSERT_EQ(SeekVideoPlayer(v->player, 1000), 0);
    std::vector<Shown> second = playToEnd();
    ASSERT_EQ(second.size(), 25u);
    EXPECT_DOUBLE_EQ(second[0].stamp, 1.0);
    // Without one it starts at the beginning again.
    std::vector<Shown> third = playToEnd();
    ASSERT_EQ(third.size(), 50u);
    EXPECT_DOUBLE_EQ(third[0].stamp, 0.0);
    StopVideoPlayback(L, v, 0);
    SetVideoTestHooks(nullptr);
    recorder = nullptr;
}

// The line hook's poll presents what the video threads queued, waits or not.
TEST_F(VideoLibraryOnDisplay, TheLinePollPresentsQueuedFrames)
{
    d = Open(0);
    lvVideo *v = OpenVideo(5);
    ASSERT_EQ(StartVideoPlayback(L, v, 10, 20, 0, -1), 0);
    ASSERT_TRUE(WaitFor([&] { return v->state.load() == LV_VIDEO_ENDED; }, 5));
    std::vector<uint32_t> before(100 * 80);
    ASSERT_EQ(WindowOps()->ReadWindowFrame(d->window, before.data(), 100, 80), 0);
    EXPECT_EQ(before[20 * 100 + 10] & 0xFFFFFF, 0x336699u) << "nothing presented yet";
    // On a busy machine the last frame can reach the display's frame list just after the
    // end is published: the poll is made until it shows.
    std::vector<uint32_t> after(100 * 80);
    EXPECT_TRUE(WaitFor([&] {
        PollDisplayEvents(L, 1);
        if (WindowOps()->ReadWindowFrame(d->window, after.data(), 100, 80) != 0) return false;
        for (uint32_t &p : after) p &= 0xFFFFFF;
        return ShowsFrame(after, 4, 10, 20);
    }, 5));
}

TEST_F(VideoLibraryOnDisplay, ClosingTheVideoStopsItsThreadsAlsoWhilePlaying)
{
    d = Open(0);
    lvVideo *v = OpenVideo(50);
    ASSERT_EQ(StartVideoPlayback(L, v, 0, 0, 0, -1), 0);
    EXPECT_EQ(GetVideoThreadCount(v->player), 3);
    EXPECT_EQ(ReleaseVideoRecord(L, lvObjectId{1, nullptr}), 0);
    lvVideo *gone = nullptr;
    EXPECT_EQ(FindVideoById(lvObjectId{1, nullptr}, &gone, 0), ERR_FINDVIDEO);
    EXPECT_EQ(DisplayHasPlayingVideo(d, 0, 0), 0);
    // A new open with the same id while another one plays closes that one first.
    lvVideo *a = OpenVideo(50);
    ASSERT_EQ(StartVideoPlayback(L, a, 0, 0, 0, -1), 0);
    lvVideo *b = nullptr;
    EXPECT_EQ(NewVideoRecord(nullptr, dir.File("none.cdxl").c_str(), 1, 0, nullptr, nullptr, &b), ERR_READFILE);
    EXPECT_EQ(FindVideoById(lvObjectId{1, nullptr}, &gone, 0), ERR_FINDVIDEO);
    EXPECT_EQ(DisplayHasPlayingVideo(d, 0, 0), 0);
}

} // namespace
