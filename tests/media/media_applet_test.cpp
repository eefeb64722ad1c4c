// media_applet_test.cpp - the runtime executable plays sounds from assembled applets with
// LUMIVARRA_AUDIO=null:out.wav: the events the applets print and the rendered file.
#include "tests/images/images_applet.h"
#include "tests/media/cdxl_fixture.h"
#include "tests/media/media_fixtures.h"
#include "tests/ui/events_run.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <climits>
#include <csignal>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct SoundRun {
    AppletRun run;
    std::vector<int16_t> pcm; // the rendered stereo frames
};

SoundRun RunSoundApplet(const MediaScratch &dir, const std::string &stem, const std::string &extra = "",
                        const std::string &arguments = "")
{
    std::string wav = dir.File("out.wav");
    SoundRun r;
    r.run = RunRuntimeCommand("cd '" + dir.path + "' && LUMIVARRA_AUDIO='null:" + wav + "' " + extra +
                              " timeout --preserve-status -k 5 30 '" + LV_BIN_DIR + "/lumivarra' '" + LV_BUILD_DIR +
                              "/tests/media/applets/" + stem + ".lva' " + arguments);
    Bytes b = ReadFileBytes(wav);
    if (b.size() >= 44 && !memcmp(b.data(), "RIFF", 4)) {
        uint32_t data = b[40] | b[41] << 8 | b[42] << 16 | (uint32_t)b[43] << 24;
        EXPECT_EQ(data + 44, b.size()) << "the header counts the rendered frames";
        for (size_t i = 44; i + 1 < b.size(); i += 2) r.pcm.push_back((int16_t)(b[i] | b[i + 1] << 8));
    }
    return r;
}

// Index of the first frame whose left or right value is not zero; -1 when none.
long FirstSound(const std::vector<int16_t> &pcm)
{
    for (size_t i = 0; i < pcm.size(); i++)
        if (pcm[i]) return (long)(i / 2);
    return -1;
}

TEST(MediaApplet, RampPlayedThreeTimesGivesEventsAndExactOutput)
{
    MediaScratch dir;
    SoundRun r = RunSoundApplet(dir, "ramp");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    std::vector<std::string> want = {"loop 1 0", "loop 2 100", "loop 3 200", "end 3 300 0"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
    long start = FirstSound(r.pcm);
    ASSERT_GE(start, 0);
    ASSERT_GE(r.pcm.size() / 2, (size_t)start + 14400);
    for (long f = 0; f < 14400; f++) {
        int16_t v = (int16_t)(1 + (f % 4800) * 3);
        ASSERT_EQ(r.pcm[2 * (start + f)], v) << f;
        ASSERT_EQ(r.pcm[2 * (start + f) + 1], v) << f;
    }
    for (size_t i = 2 * (start + 14400); i < r.pcm.size(); i++) ASSERT_EQ(r.pcm[i], 0) << "after the end, " << i;
}


// The ramp value of frame f (value 3 * f + 1, 4800 frames).
int16_t Ramp(long f) { return (int16_t)(1 + (f % 4800) * 3); }

TEST(MediaApplet, TimesCancelsTime)
{
    MediaScratch dir;
    SoundRun r = RunSoundApplet(dir, "timesandtime");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    std::vector<std::string> want = {"loop 1 0", "loop 2 100", "end 2 200 0"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
}

TEST(MediaApplet, TimeOptionStopsAtTwoAndAHalfPasses)
{
    MediaScratch dir;
    SoundRun r = RunSoundApplet(dir, "time250");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    long start = FirstSound(r.pcm);
    ASSERT_GE(start, 0);
    ASSERT_GE(r.pcm.size() / 2, (size_t)start + 12000);
    for (long f = 0; f < 12000; f++) ASSERT_EQ(r.pcm[2 * (start + f)], Ramp(f)) << f;
    for (size_t i = 2 * (start + 12000); i < r.pcm.size(); i++) ASSERT_EQ(r.pcm[i], 0) << i;
}

TEST(MediaApplet, TwoPairsOfOnePlaySampleStartOnOneFrame)
{
    MediaScratch dir;
    SoundRun r = RunSoundApplet(dir, "pairs");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    long start = FirstSound(r.pcm);
    ASSERT_GE(start, 0);
    ASSERT_GE(r.pcm.size() / 2, (size_t)start + 4800);
    for (long f = 0; f < 4800; f++) {
        ASSERT_EQ(r.pcm[2 * (start + f)], Ramp(f)) << f;                       // #LEFT: sample 1 only
        ASSERT_EQ(r.pcm[2 * (start + f) + 1], (int16_t)(5000 + 2 * f)) << f; // #RIGHT: sample 2 only
    }
}

TEST(MediaApplet, VolumeThirtyTwoPannedLeft)
{
    MediaScratch dir;
    SoundRun r = RunSoundApplet(dir, "volume");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    long start = FirstSound(r.pcm);
    ASSERT_GE(start, 0);
    ASSERT_GE(r.pcm.size() / 2, (size_t)start + 4800);
    double scale = std::pow(10.0, -693 / 2000.0);
    for (long f = 0; f < 4800; f++) ASSERT_NEAR(r.pcm[2 * (start + f)], (Ramp(f) + 999) * scale, 1.0) << f;
    for (size_t i = 1; i < r.pcm.size(); i += 2) ASSERT_EQ(r.pcm[i], 0) << "right channel, " << i;
}

TEST(MediaApplet, RefusedCallsGiveTheirCodes)
{
    MediaScratch dir;
    SoundRun r = RunSoundApplet(dir, "edges");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    // Five pairs, stereo pcm of 5, 128 in 8-bit data, channel 0, MixSample of 0 frames,
    // "time" on a pass under 1 ms, SetVolume -1, InsertSample into itself; SetMasterVolume(1, 2)
    // accepted.
    std::vector<std::string> want = {"1055", "1055", "1447", "1576", "1055", "1055", "1055", "1055", "0"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
}

TEST(MediaApplet, ChannelCountNoSoundAndForcedSound)
{
    struct Case {
        const char *name, *applet, *env, *options;
        std::vector<std::string> lines;
    } cases[] = {
        {"eight channels", "channels", "", "", {"1", "3", "0", "8", "1"}},
        {"NUMCHANNELS 2", "channels", "", "-numchannels 2", {"1", "0", "1289", "2", "1"}},
        {"NOSOUND", "channels", "", "-nosound", {"0", "0", "0", "0", "0"}},
        {"no device, quiet", "openaudio", "LUMIVARRA_AUDIO=none", "", {"0", "0"}},
        {"no device, FORCESOUND", "openaudio", "LUMIVARRA_AUDIO=none", "-forcesound", {"1267", "0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MediaScratch dir;
        std::string command = "cd '" + dir.path + "' && " + (c.env[0] ? std::string(c.env) : "LUMIVARRA_AUDIO=null") +
                              " timeout --preserve-status -k 5 30 '" + LV_BIN_DIR + "/lumivarra' '" + LV_BUILD_DIR +
                              "/tests/media/applets/" + c.applet + ".lva' " + c.options;
        AppletRun run = RunRuntimeCommand(command);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.lines, c.lines) << run.err;
    }
}


// With sound forced, a device that does not open ends the run with a report that says
// why on its next line (SDL's words, or the sink no one knows); it said only "Cannot
// open audio device!".
TEST(MediaApplet, AForcedOpenAudioThatFailsSaysWhy)
{
    const struct {
        const char *environment, *reason;
    } cases[] = {
        {"LUMIVARRA_AUDIO=nosuchsink", "unknown LUMIVARRA_AUDIO sink"},
        {"LUMIVARRA_AUDIO=sdl SDL_AUDIODRIVER=nosuchdriver", "nosuchdriver"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.environment);
        MediaScratch dir;
        AppletRun run = RunRuntimeCommand("cd '" + dir.path + "' && " + c.environment +
                                          " timeout --preserve-status -k 5 30 '" + LV_BIN_DIR + "/lumivarra' '" +
                                          LV_BUILD_DIR + "/tests/media/applets/forcedopenaudio.lva'");
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_TRUE(run.lines.empty()) << run.err;
        std::string report = "Cannot open audio device!\nOpenAudio, ";
        size_t at = run.err.find(report);
        ASSERT_NE(at, std::string::npos) << run.err;
        std::string reason = run.err.substr(at + report.size());
        reason = reason.substr(0, reason.find('\n'));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

// A sound output setting that cannot work (a mistyped name, a capture file that cannot
// be made) leaves the run silent as a machine without a device does, but says so once
// on stderr with the value and what is accepted, or the file and why.
TEST(MediaApplet, AnUnusableSoundOutputSettingIsSaidOnce)
{
    MediaScratch dir;
    const struct {
        std::string value, warning;
    } cases[] = {
        {"nul", "lumivarra: warning: unknown LUMIVARRA_AUDIO sink \"nul\" (accepted: sdl, null, null:FILE.wav)\n"},
        {"NULL", "lumivarra: warning: unknown LUMIVARRA_AUDIO sink \"NULL\" (accepted: sdl, null, null:FILE.wav)\n"},
        {"null:" + dir.path + "/none/out.wav", "lumivarra: warning: LUMIVARRA_AUDIO=null:" + dir.path +
                                                   "/none/out.wav: the file " + dir.path +
                                                   "/none/out.wav cannot be created (No such file or directory)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        AppletRun run = RunRuntimeCommand("cd '" + dir.path + "' && LUMIVARRA_AUDIO='" + c.value +
                                          "' timeout --preserve-status -k 5 30 '" + LV_BIN_DIR + "/lumivarra' '" +
                                          LV_BUILD_DIR + "/tests/media/applets/openaudio.lva'");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"0", "0"})) << run.err;
        EXPECT_EQ(run.err, c.warning);
    }
}

TEST(MediaApplet, CreateSampleFromMemoryAndFileThenSavedAndLoaded)
{
    MediaScratch dir;
    SoundRun r = RunSoundApplet(dir, "createdata", "", "-dir '" + dir.path + "'");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    std::vector<std::string> want = {
        "2 32767 -32768", // bytes FF 7F 00 80 at offset 2, little-endian
        "2 -129 128",     // the same swapped
        "3 5 -5 127",         // signed 8-bit from the file
        "3 5 -5 127",         // after SaveSample as IFF and LoadSample
        "1146",               // offset 8 + 2 bytes past the 9-byte block
        "1142",               // a write-only file
    };
    EXPECT_EQ(r.run.lines, want) << r.run.err;
}


// The same applet through SDL: the dummy driver plays and ends it with the same events;
// the disk driver's file holds the same frames as the null sink's after the silence.
TEST(MediaApplet, SdlDummyAndDiskDriversMatchTheNullSink)
{
    MediaScratch dir;
    SoundRun null = RunSoundApplet(dir, "ramp");
    ASSERT_EQ(null.run.exitCode, 0) << null.run.err;
    std::string runtime = std::string("timeout --preserve-status -k 5 30 '") + LV_BIN_DIR + "/lumivarra' '" +
                          LV_BUILD_DIR + "/tests/media/applets/ramp.lva'";
    AppletRun dummy = RunRuntimeCommand("cd '" + dir.path + "' && LUMIVARRA_AUDIO=sdl SDL_AUDIODRIVER=dummy " + runtime);
    EXPECT_EQ(dummy.exitCode, 0) << dummy.err;
    EXPECT_EQ(dummy.lines, null.run.lines) << dummy.err;
    std::string raw = dir.File("disk.raw");
    AppletRun disk = RunRuntimeCommand("cd '" + dir.path + "' && LUMIVARRA_AUDIO=sdl SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" +
                                       raw + "' SDL_DISKAUDIODELAY=1 " + runtime);
    EXPECT_EQ(disk.exitCode, 0) << disk.err;
    EXPECT_EQ(disk.lines, null.run.lines) << disk.err;
    Bytes b = ReadFileBytes(raw);
    std::vector<int16_t> pcm;
    for (size_t i = 0; i + 1 < b.size(); i += 2) pcm.push_back((int16_t)(b[i] | b[i + 1] << 8));
    long a = FirstSound(null.pcm), d = FirstSound(pcm);
    ASSERT_GE(a, 0);
    ASSERT_GE(d, 0);
    ASSERT_GE(pcm.size() / 2, (size_t)d + 14400);
    for (long f = 0; f < 2 * 14400; f++) ASSERT_EQ(pcm[2 * d + f], null.pcm[2 * a + f]) << f;
}


TEST(MediaApplet, LinkedSamplePreloadsAndPlays)
{
    MediaScratch dir;
    SoundRun r = RunSoundApplet(dir, "linked");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    EXPECT_EQ(r.run.lines, (std::vector<std::string>{"RIFF WAVE 480", "1", "10", "48000", "1", "inbuilt"}))
        << r.run.err;
    long start = FirstSound(r.pcm);
    ASSERT_GE(start, 0);
    ASSERT_GE(r.pcm.size() / 2, (size_t)start + 480);
    for (long f = 0; f < 480; f++) ASSERT_EQ(r.pcm[2 * (start + f)], Ramp(f)) << f;
}

// ---- Videos ------------------------------------------------------------------------------

// 2 s at 25 frames a second (6144-byte chunks), 32 x 16 in 16 colours, 320 bytes of
// sound a chunk (8000 Hz).
CdxlFixture TwoSeconds()
{
    CdxlFixture f;
    f.width = 32, f.height = 16, f.planes = 4, f.frames = 50, f.audioBytes = 320, f.chunkSize = 6144;
    for (int i = 0; i < 16; i++) f.palette.push_back((uint16_t)(i * 0x111 ^ (i & 1 ? 0xF00 : 0x00F)));
    return f;
}

// Relative names are found beside the applet: it runs from a copy in the scratch folder.
SoundRun RunVideoApplet(const MediaScratch &dir, const std::string &stem, const std::string &limits = "",
                        const std::string &arguments = "")
{
    WriteFileBytes(dir.File((stem + ".lva").c_str()),
                   ReadFileBytes(std::string(LV_BUILD_DIR) + "/tests/media/applets/" + stem + ".lva"));
    std::string wav = dir.File("out.wav");
    SoundRun r;
    r.run = RunRuntimeCommand("cd '" + dir.path + "' && " + limits + " SDL_VIDEODRIVER=offscreen LUMIVARRA_AUDIO='null:" + wav +
                              "' timeout --preserve-status -k 5 60 '" + LV_BIN_DIR + "/lumivarra' '" +
                              dir.File((stem + ".lva").c_str()) + "' " + arguments);
    Bytes b = ReadFileBytes(wav);
    if (b.size() >= 44 && !memcmp(b.data(), "RIFF", 4))
        for (size_t i = 44; i + 1 < b.size(); i += 2) r.pcm.push_back((int16_t)(b[i] | b[i + 1] << 8));
    return r;
}

void WriteVideos(const MediaScratch &dir)
{
    WriteFileBytes(dir.File("v.cdxl"), MakeCdxl(TwoSeconds()));
    WriteFileBytes(dir.File("text.txt"), Bytes{'n', 'o', ' ', 'v', 'i', 'd', 'e', 'o', '\n'});
}

// The pixels of a 24- or 32-bit bottom-up BMP as 0x00RRGGBB; empty when it is not one.
std::vector<uint32_t> ReadBmp(const Bytes &b, int *width, int *height)
{
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return {};
    auto at32 = [&](size_t i) { return (int32_t)(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | (uint32_t)b[i + 3] << 24); };
    int offset = at32(10), w = at32(18), h = at32(22), bits = b[28] | b[29] << 8;
    if ((bits != 24 && bits != 32) || w <= 0 || h == 0) return {};
    bool topDown = h < 0;
    if (h < 0) h = -h;
    size_t row = ((size_t)w * (bits / 8) + 3) & ~(size_t)3;
    if ((size_t)offset + row * h > b.size()) return {};
    std::vector<uint32_t> out((size_t)w * h);
    for (int y = 0; y < h; y++) {
        size_t line = (size_t)offset + row * (topDown ? y : h - 1 - y);
        for (int x = 0; x < w; x++) {
            const uint8_t *p = &b[line + (size_t)x * (bits / 8)];
            out[(size_t)y * w + x] = (uint32_t)p[2] << 16 | p[1] << 8 | p[0];
        }
    }
    *width = w, *height = h;
    return out;
}

TEST(VideoApplet, RefusalsStatesAndAttributes)
{
    MediaScratch dir;
    WriteVideos(dir);
    SoundRun r = RunVideoApplet(dir, "videoedges");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    std::vector<std::string> want = {
        "1288", "1288", "0", "loader inbuilt", "driver 1", "format CDXL", "duration 2000", "width 32", "canseek 1",
        "1080", "1451", "1452", "1516",
        // the duration itself is out of range, one below it is not
        "1233", "0",
        // frame 0, an unknown mode, size 0, frames as layers, "uselayer", an unknown id
        "1457", "1055", "1218", "1078", "1078", "1449",
        // a text file, a missing file; a used id is closed even when the new open fails
        "1450", "1045", "1450", "1449",
        // IsVideo does not follow the forced driver, OpenVideo does
        "isvideo 1", "0", "isvideo forced 1", "1450", "0", "0",
        // playing: again, grab, dump, close the display, double buffer
        "0", "1501", "1456", "1055", "1455", "1455", "playing 1", "0", "1500", "paused 1", "0", "0", "1516",
        "0"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
}

// The "channel" option means the same in the three plays: a channel from 1 to the count,
// 0 for any free one; a negative number or one past the count is no channel (1576), not
// "any" (a video's sound took such a number for any channel, or went silent).
TEST(VideoApplet, PlayChannelOptionsOfSamplesMusicsAndVideos)
{
    MediaScratch dir;
    WriteVideos(dir);
    SoundRun r = RunVideoApplet(dir, "playchannels");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    std::vector<std::string> want = {"1576", "1576", "0",  // PlaySample: -1, 9, 3
                                     "1576", "1576", "0",  // PlayMusic: -1, 9, 4
                                     "1576", "1576", "0",  // PlayVideo: -1, 9, 5
                                     "1 50 1"};            // the video's sound is on channel 5
    EXPECT_EQ(r.run.lines, want) << r.run.err;
}

TEST(VideoApplet, PlaysToOneEndThenDumpsAndGrabs)
{
    MediaScratch dir;
    WriteVideos(dir);
    CdxlFixture f = TwoSeconds();
    SoundRun r = RunVideoApplet(dir, "videoplay");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    auto pixel = [&](int frame) {
        return std::to_string(CdxlReferencePicture(f, frame)[2 * f.width + 3]);
    };
    std::vector<std::string> want = {"0", "0", "end 1", "position 2000", "duration 2000", "0", "0",
                                     // frame 5, then 3 (the stream restarts), 3 again
                                     "0", "f5 " + pixel(4), "0", "f3 " + pixel(2), "0", "f3 " + pixel(2),
                                     // at 0 ms the second picture
                                     "0", "t0 " + pixel(1), "0"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
    // The sound of the first play reached the device.
    EXPECT_GE(FirstSound(r.pcm), 0);
    // Every frame was dumped as a picture equal to the reference.
    for (int frame : {0, 1, 24, 49}) {
        int w = 0, h = 0;
        std::vector<uint32_t> got = ReadBmp(ReadFileBytes(dir.File(("d" + std::to_string(frame) + ".bmp").c_str())), &w, &h);
        ASSERT_EQ(w, f.width) << frame;
        ASSERT_EQ(h, f.height) << frame;
        EXPECT_EQ(got, CdxlReferencePicture(f, frame)) << frame;
    }
    EXPECT_TRUE(ReadFileBytes(dir.File("d50.bmp")).empty());
    // The WAV holds the 8-bit sound as 16-bit samples, its sizes filled in.
    Bytes wav = ReadFileBytes(dir.File("d.wav"));
    ASSERT_EQ(wav.size(), 44u + 50 * 320 * 2);
    auto at32 = [&](size_t i) { return (uint32_t)(wav[i] | wav[i + 1] << 8 | wav[i + 2] << 16 | (uint32_t)wav[i + 3] << 24); };
    EXPECT_EQ(at32(4), 50u * 320 * 2 + 36);
    EXPECT_EQ(at32(40), 50u * 320 * 2);
    EXPECT_EQ(at32(24), 8000u);
}

uint32_t Le32(const Bytes &b, size_t i)
{
    return (uint32_t)(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | (uint32_t)b[i + 3] << 24);
}

// Five chunks with one byte of sound each: 10 bytes of 16-bit samples in the dump's WAV.
void WriteShortVideo(const MediaScratch &dir)
{
    CdxlFixture s;
    s.frames = 5, s.audioBytes = 1, s.chunkSize = 6144;
    for (int i = 0; i < 16; i++) s.palette.push_back((uint16_t)(i * 0x111));
    WriteFileBytes(dir.File("s.cdxl"), MakeCdxl(s));
}

TEST(VideoApplet, DumpWavIsPaddedAndTheNextPlayStartsAtTheBeginning)
{
    MediaScratch dir;
    WriteVideos(dir);
    WriteShortVideo(dir);
    SoundRun r = RunVideoApplet(dir, "videodump");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    // A dump leaves the stream at its end: the play after it must still start at 0.
    std::vector<std::string> want = {"0", "0", "0", "0", "0", "0", "0", "playing 1", "0"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
    Bytes wav = ReadFileBytes(dir.File("s.wav"));
    ASSERT_EQ(wav.size(), 56u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(wav, 4), 48u);
    EXPECT_EQ(Le32(wav, 40), 10u);
    EXPECT_EQ(wav[54], 0);
    EXPECT_EQ(wav[55], 0);
    EXPECT_FALSE(ReadFileBytes(dir.File("s4.bmp")).empty());
    // Without a base name nothing more was written.
    EXPECT_TRUE(ReadFileBytes(dir.File("s5.bmp")).empty());
    EXPECT_EQ(ReadFileBytes(dir.File("d.wav")).size(), 44u + 50 * 320 * 2);
}

TEST(VideoApplet, AFullDiskFailsTheDumpWithAFinishedHeader)
{
    MediaScratch dir;
    WriteVideos(dir);
    WriteShortVideo(dir);
    // Files stop growing at 20 KB (dash counts 512-byte blocks, bash 1 KB ones).
    SoundRun r = RunVideoApplet(dir, "videodump", "trap '' XFSZ; ulimit -f 40;");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    ASSERT_GE(r.run.lines.size(), 5u) << r.run.err;
    EXPECT_EQ(r.run.lines[4], "1052") << "a short write is reported";
    Bytes wav = ReadFileBytes(dir.File("d.wav"));
    ASSERT_GE(wav.size(), 44u);
    ASSERT_LT(wav.size(), 44u + 50 * 320 * 2);
    uint32_t data = Le32(wav, 40);
    EXPECT_GT(data, 0u);
    EXPECT_LE(44u + data, wav.size());
    EXPECT_EQ(Le32(wav, 4), ((data + 3) & ~3u) + 36);
}

TEST(VideoApplet, PausedSeekAttributeChangesCloseAudioAndStopChannel)
{
    MediaScratch dir;
    WriteVideos(dir);
    SoundRun r = RunVideoApplet(dir, "videostates");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    std::vector<std::string> want = {"0", "0", "0", "0", "position 1000", "0", "after attributes 1", "1501",
                                     "0", "after closeaudio 1", "0", "0", "again 1", "0",
                                     "after stopchannel 0", "stopped", "0"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
}

TEST(VideoApplet, ALinkedVideoOpensAtStartUpAndPlays)
{
    MediaScratch dir;
    WriteVideos(dir);
    // Linked here, as the video is written by the test: its data goes inside the applet.
    std::string link = "'" + std::string(LV_BIN_DIR) + "/lvlink' applet '" + LV_BUILD_DIR +
                       "/tests/media/applets/videolinked.lvc' -o '" + dir.File("videolinked.lva") +
                       "' --object 11:1:v.cdxl:'" + dir.File("v.cdxl") + "'";
    AppletRun linked = RunRuntimeCommand(link);
    ASSERT_EQ(linked.exitCode, 0) << linked.err;
    unlink(dir.File("v.cdxl").c_str());
    std::string wav = dir.File("out.wav");
    AppletRun r = RunRuntimeCommand("cd '" + dir.path + "' && SDL_VIDEODRIVER=offscreen LUMIVARRA_AUDIO='null:" + wav +
                                    "' timeout --preserve-status -k 5 60 '" + LV_BIN_DIR + "/lumivarra' '" +
                                    dir.File("videolinked.lva") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> want = {"0", "end 1", "frames 50"};
    EXPECT_EQ(r.lines, want) << r.err;
}

// A mirror of a display that a video plays on directly gets the video's frames in the
// video bitmap of its presentations, opaque where the video lies; before the video none.
TEST(VideoApplet, MirrorsGetTheFramesOfAVideoOnTheDisplay)
{
    MediaScratch dir;
    WriteVideos(dir);
    WriteFileBytes(dir.File("mirrorvideo.lva"),
                   ReadFileBytes(std::string(LV_BUILD_DIR) + "/tests/media/applets/mirrorvideo.lva"));
    AppletRun r = RunRuntimeCommand("cd '" + dir.path +
                                    "' && SDL_VIDEODRIVER=offscreen LUMIVARRA_AUDIO=null timeout --preserve-status -k 5 60 '" +
                                    LV_BIN_DIR + "/lumivarra' mirrorvideo.lva -REQUIREPLUGINS '" + LV_MIRRORPLUG + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 4u) << r.err;
    EXPECT_EQ(r.lines[0], "attach 1");
    EXPECT_EQ(r.lines[1], "before 0 -1");
    EXPECT_EQ(r.lines[2], "0");
    long long count = 0, pixel = -1;
    ASSERT_EQ(std::sscanf(r.lines[3].c_str(), "during %lld %lld", &count, &pixel), 2) << r.lines[3];
    EXPECT_GT(count, 0);
    EXPECT_EQ(pixel >> 24, 0xFF) << pixel;
}

TEST(VideoApplet, VolumeZeroIsSilence)
{
    MediaScratch dir;
    WriteVideos(dir);
    SoundRun r = RunVideoApplet(dir, "videovolume");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    std::vector<std::string> want = {"0", "0", "0", "end 1"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
    // The device ran for the video's two seconds, all of them silent.
    EXPECT_GE(r.pcm.size(), 2u * 48000);
    EXPECT_EQ(FirstSound(r.pcm), -1);
}

} // namespace

// ---- Native videos (the FFmpeg module) -----------------------------------------------

namespace {

bool HaveFfmpeg() { return system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0; }

// 320 x 240, 25 fps, 2 s with a 440 Hz sine at 48 kHz, written by the ffmpeg tool.
bool MakeNativeVideo(const MediaScratch &dir, const char *name, const char *encode)
{
    std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25:"
                      "duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -g 25 " +
                      std::string(encode) + " '" + dir.File(name) + "'";
    return system(cmd.c_str()) == 0;
}

// The two containers the native tests make: H.264 with AAC sound in MP4, and MJPEG with
// PCM sound in AVI.
struct NativeEncoding {
    const char *name, *encode;
};
const NativeEncoding kNativeEncodings[] = {{"mp4 with AAC", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac"},
                                           {"avi with PCM", "-c:v mjpeg -c:a pcm_s16le -f avi"}};

std::string Probe(const std::string &options, const std::string &file)
{
    AppletRun r = RunRuntimeCommand("ffprobe -v error " + options + " -of csv=p=0 '" + file + "'");
    return r.lines.empty() ? "" : r.lines[0];
}

} // namespace

// The runtime itself links none of FFmpeg's libraries: they come with the module, which an
// applet opening no native video never loads.
TEST(VideoApplet, TheRuntimeLinksNoFfmpegLibrary)
{
    AppletRun r = RunRuntimeCommand("ldd '" + std::string(LV_BIN_DIR) + "/lumivarra'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    for (const std::string &line : r.lines) {
        EXPECT_EQ(line.find("libav"), std::string::npos) << line;
        EXPECT_EQ(line.find("libsw"), std::string::npos) << line;
    }
    MediaScratch dir;
    WriteVideos(dir);
    SoundRun played = RunVideoApplet(dir, "videoplay", "LD_DEBUG=libs");
    ASSERT_EQ(played.run.exitCode, 0);
    EXPECT_EQ(played.run.err.find("lv_ffvideo"), std::string::npos) << "a CDXL run loaded the module";
    EXPECT_EQ(played.run.err.find("libavcodec"), std::string::npos) << "a CDXL run loaded FFmpeg";
}

// Per container: the attributes, a play to OnVideoEnd, a dump of every picture with the
// sound equal to ffmpeg's decode, and ForceVideoDriver's choice of loaders.
TEST(VideoApplet, NativeVideosPlayDumpAndFollowTheDriver)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    for (const NativeEncoding &c : kNativeEncodings) {
        SCOPED_TRACE(c.name);
        MediaScratch dir;
        WriteVideos(dir);
        ASSERT_TRUE(MakeNativeVideo(dir, "n.mp4", c.encode)); // the loader goes by content, not name
        std::string video = dir.File("n.mp4");
        double seconds = atof(Probe("-show_entries format=duration", video).c_str());
        std::string frames = Probe("-select_streams v:0 -count_frames -show_entries stream=nb_read_frames", video);
        ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + video + "' -map 0:a:0 -f s16le '" +
                          dir.File("ref.raw") + "'")
                             .c_str()),
                  0);
        Bytes reference = ReadFileBytes(dir.File("ref.raw"));
        SoundRun r = RunVideoApplet(dir, "videonative");
        ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
        std::vector<std::string> want = {"0", "loader native", "driver 0", "format Media Foundation movie",
                                         "width 320", "height 240",
                                         "duration " + std::to_string((int)std::floor(seconds * 1000 + 0.5)),
                                         "frames " + frames, "canseek 1", "0", "end 1", "0", "0",
                                         "isvideo 1", "1450", "1450", "isvideo 1"};
        EXPECT_EQ(r.run.lines, want) << r.run.err;
        // The device got the sound: as long and as loud (RMS within 1%) as ffmpeg's decode.
        // All of what it heard counts: a machine too loaded to feed the device in time
        // leaves gaps of silence, which move the sound later but lose none of it.
        long first = FirstSound(r.pcm);
        ASSERT_GE(first, 0) << "the sound reached the device";
        size_t samples = reference.size() / 2;
        ASSERT_GE(r.pcm.size() / 2, (size_t)first + samples * 99 / 100);
        double heard = 0, decoded = 0;
        for (size_t i = (size_t)first; i < r.pcm.size() / 2; i++) heard += (double)r.pcm[2 * i] * r.pcm[2 * i];
        for (size_t i = 0; i < samples; i++) {
            double want = (int16_t)(reference[2 * i] | reference[2 * i + 1] << 8);
            decoded += want * want;
        }
        EXPECT_NEAR(std::sqrt(heard / samples), std::sqrt(decoded / samples), std::sqrt(decoded / samples) * 0.01);
        int count = atoi(frames.c_str());
        for (int i = 0; i < count; i++) EXPECT_FALSE(ReadFileBytes(dir.File(("d" + std::to_string(i) + ".png").c_str())).empty()) << i;
        EXPECT_TRUE(ReadFileBytes(dir.File(("d" + std::to_string(count) + ".png").c_str())).empty());
        Bytes wav = ReadFileBytes(dir.File("d.wav"));
        ASSERT_GE(wav.size(), 44 + reference.size());
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), wav.begin() + 44)) << "the dump's sound is ffmpeg's";
    }
}

// A grab by time is the picture at that time: a native video's whatever the accuracy
// (the platform player reads the sample at the time), the engine's at accuracy 0 (the
// picture at the seek point, not the one after it). A grab by number after one by time
// counts from the start again.
TEST(VideoApplet, GrabsByTimeAreThePictureAtThatTime)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    MediaScratch dir;
    WriteVideos(dir);
    ASSERT_TRUE(MakeNativeVideo(dir, "n.mp4", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac"));
    SoundRun r = RunVideoApplet(dir, "videograb");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    EXPECT_EQ(r.run.lines, std::vector<std::string>(12, "0")) << r.run.err;
    auto picture = [&](const char *name) {
        int w = 0, h = 0;
        std::vector<uint32_t> pixels = ReadBmp(ReadFileBytes(dir.File(name)), &w, &h);
        return pixels;
    };
    std::vector<uint32_t> at25 = picture("i25.bmp");
    ASSERT_EQ(at25.size(), 320u * 240);
    EXPECT_TRUE(picture("t15.bmp") == at25) << "the default accuracy";
    EXPECT_TRUE(picture("t0.bmp") == at25) << "accuracy 0";
    EXPECT_TRUE(picture("again25.bmp") == at25) << "by number after a grab by time";
    EXPECT_TRUE(picture("c0.bmp") == CdxlReferencePicture(TwoSeconds(), 25)) << "CDXL, accuracy 0";
}

// A time grabs the picture shown at that time, the last one too (the stream ends before
// the next would start), and a grab that fails (a frame past the end) leaves the next
// grab by number or time as it would have been: for a 6 s H.264 video at 25 frames a
// second and the 2 s CDXL one.
TEST(VideoApplet, GrabsInTheLastPictureAndAfterAFailedGrab)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    lvScratchDir dir;
    std::string make = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=160x120:rate=25:"
                       "duration=6 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -g 25 -c:v libx264 "
                       "-preset veryfast -pix_fmt yuv420p -c:a aac '" + dir.File("six.mp4") + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    WriteFileBytes(dir.File("v.cdxl"), MakeCdxl(TwoSeconds()));
    lvAppletScript s;
    int brush = 10;
    std::vector<std::string> saved;
    // key: GetVideoFrame(brush, position, video, mode[, accuracy]), saved as key.bmp.
    auto grab = [&](const std::string &key, int video, double position, int mode, int accuracy = -1) {
        std::vector<lvAppletArg> args = {brush, position, video, mode};
        if (accuracy >= 0) args.push_back(accuracy);
        s.Case(key, "getvideoframe", args);
        s.Case(key + "save", "savebrush", {brush++, Str(key + ".bmp")});
        saved.push_back(key);
    };
    s.Case("open", "openvideo", {1, Str("six.mp4")});
    for (int t : {5961, 5980, 5999}) grab("t" + std::to_string(t), 1, t, 1);
    // Once failing here, every grab by number failed too.
    grab("after150", 1, 150, 0);
    grab("after1", 1, 1, 0);
    grab("f150", 1, 150, 0);
    grab("f149", 1, 149, 0);
    grab("f26", 1, 26, 0);
    grab("f1", 1, 1, 0);
    grab("t1010", 1, 1010, 1);
    grab("t1000", 1, 1000, 1, 0);
    s.Case("past", "getvideoframe", {40, 151, 1, 0});
    grab("afterpast150", 1, 150, 0);
    s.Case("past2", "getvideoframe", {41, 151, 1, 0});
    grab("afterpast2", 1, 2, 0);
    s.Case("past3", "getvideoframe", {42, 151, 1, 0});
    grab("afterpastt", 1, 5999, 1);
    s.Case("copen", "openvideo", {2, Str("v.cdxl")});
    grab("c1999", 2, 1999, 1);
    grab("c1961a0", 2, 1961, 1, 0);
    s.Case("cpast", "getvideoframe", {43, 51, 2, 0});
    grab("c50", 2, 50, 0);
    s.Case("cpast2", "getvideoframe", {44, 51, 2, 0});
    grab("c3", 2, 3, 0);
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *key : {"open", "copen"}) EXPECT_EQ(lines[key], "0 Nil") << key << "\n" << all;
    for (const std::string &key : saved) {
        EXPECT_EQ(Code(lines[key]), "0") << key << " " << lines[key] << "\n" << all;
        EXPECT_EQ(Code(lines[key + "save"]), "0") << key;
    }
    for (const char *key : {"past", "past2", "past3", "cpast", "cpast2"}) EXPECT_EQ(Code(lines[key]), "1457") << key;
    auto picture = [&](const std::string &key) {
        int w = 0, h = 0;
        return ReadBmp(ReadFileBytes(dir.File((key + ".bmp").c_str())), &w, &h);
    };
    std::vector<uint32_t> last = picture("f150"), first = picture("f1");
    ASSERT_EQ(last.size(), 160u * 120);
    EXPECT_TRUE(last != picture("f149")) << "the last two pictures differ";
    for (const char *key : {"t5961", "t5980", "t5999", "after150", "afterpast150", "afterpastt"})
        EXPECT_TRUE(picture(key) == last) << key;
    EXPECT_TRUE(picture("after1") == first);
    EXPECT_TRUE(picture("t1010") == picture("f26")) << "a time inside picture 26 grabs it";
    EXPECT_TRUE(picture("t1000") == picture("f26"));
    EXPECT_TRUE(picture("afterpast2") != first && picture("afterpast2").size() == last.size());
    CdxlFixture f = TwoSeconds();
    for (const char *key : {"c1999", "c1961a0", "c50"})
        EXPECT_TRUE(picture(key) == CdxlReferencePicture(f, 49)) << key;
    EXPECT_TRUE(picture("c3") == CdxlReferencePicture(f, 2));
}

// Without the module, or with one of FFmpeg's libraries it needs missing, the native
// loader takes no file; the inbuilt loader is not affected. One line on stderr names what
// could not be loaded (a stand-in libavcodec here, that exports none of its functions),
// and the report of an open that ends the run names it too. The loader's words went to
// standard output among the applet's own lines, and the report only called the file no
// video.
TEST(VideoApplet, WithoutTheModuleNativeVideosAreRefusedAndCdxlStillOpens)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    MediaScratch dir;
    WriteVideos(dir);
    ASSERT_TRUE(MakeNativeVideo(dir, "n.mp4", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac"));
    // The module's own name for the library, as its loader looks it up.
    AppletRun ldd = RunRuntimeCommand("(ldd '" LV_BIN_DIR "/lv_ffvideo.so' | grep -o 'libavcodec\\.so[.0-9]*')");
    ASSERT_FALSE(ldd.lines.empty()) << "the module needs no libavcodec";
    std::string needed = ldd.lines[0];
    std::string hollow = dir.File("hollow");
    ASSERT_EQ(system(("mkdir '" + hollow + "' && echo 'int lvHollowLibrary;' >'" + hollow + "/h.c' && " LV_C_COMPILER
                      " -shared -fPIC -o '" + hollow + "/" + needed + "' '" + hollow + "/h.c'")
                         .c_str()),
              0);
    const struct {
        std::string environment, named;
    } cases[] = {
        {"LV_FFVIDEO_MODULE=/nonexistent/lv_ffvideo.so", "lv_ffvideo.so"},
        {"LD_LIBRARY_PATH='" + hollow + "'", needed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named);
        SoundRun r = RunVideoApplet(dir, "videonomodule", c.environment);
        EXPECT_EQ(r.run.exitCode, 1) << r.run.err;
        std::vector<std::string> want = {"1450", "isvideo 0", "0"};
        EXPECT_EQ(r.run.lines, want) << r.run.err;
        std::string line = "lumivarra: " + c.named + " (native videos, through FFmpeg) could not be loaded: ";
        size_t at = r.run.err.find(line);
        EXPECT_NE(at, std::string::npos) << r.run.err;
        EXPECT_EQ(r.run.err.find(line, at + 1), std::string::npos) << "tried once per run";
        EXPECT_NE(r.run.err.find("not recognized as a video stream!\nOpenVideo, native videos need " + c.named +
                                 ", which could not be loaded"),
                  std::string::npos)
            << r.run.err;
    }
}

// A damaged video's report says what FFmpeg found on its next line, with the library's
// own lines off: an MP4 cut short of its index is "moov atom not found", where the report
// only called the file no video stream and FFmpeg's reason showed with -debugoutput alone.
TEST(VideoApplet, TheReportOfADamagedVideoSaysWhatFfmpegFound)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    MediaScratch dir;
    WriteVideos(dir);
    ASSERT_TRUE(MakeNativeVideo(dir, "whole.mp4", kNativeEncodings[0].encode));
    Bytes whole = ReadFileBytes(dir.File("whole.mp4"));
    WriteFileBytes(dir.File("n.mp4"), Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    SoundRun r = RunVideoApplet(dir, "videonomodule");
    EXPECT_EQ(r.run.exitCode, 1) << r.run.err;
    std::vector<std::string> want = {"1450", "isvideo 0", "0"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
    EXPECT_NE(r.run.err.find("not recognized as a video stream!\nOpenVideo, moov atom not found\n"), std::string::npos)
        << r.run.err;
    EXPECT_EQ(r.run.err.find("moov atom not found"), r.run.err.rfind("moov atom not found")) << "FFmpeg's own line";
}

// CloseAudio takes the sound of a playing video, which goes on without it, timed by its
// own clock: still playing, its position 500 ms further on a moment later. It stopped,
// picture and clock (IsVideoPlaying 0, the position where CloseAudio left it). Its next
// PlayVideo opens audio again; a paused video stays paused where it was, and goes on
// when resumed.
TEST(VideoApplet, CloseAudioTakesAPlayingVideosSoundAndTheVideoGoesOn)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    MediaScratch dir;
    // Long enough that a busy machine does not see it end while the applet waits.
    std::string make = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=160x120:rate=25:"
                       "duration=6 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -g 25 " +
                       std::string(kNativeEncodings[0].encode) + " '" + dir.File("n.mp4") + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    SoundRun r = RunVideoApplet(dir, "videocloseaudio");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    ASSERT_EQ(r.run.lines.size(), 9u) << r.run.err;
    EXPECT_EQ(r.run.lines[0], "0") << "PlayVideo";
    EXPECT_EQ(r.run.lines[1], "0") << "CloseAudio";
    EXPECT_EQ(r.run.lines[2], "playing 1");
    int closedAt = -1, later = -1, playing = -1;
    EXPECT_EQ(sscanf(r.run.lines[3].c_str(), "closed at %d", &closedAt), 1) << r.run.lines[3];
    EXPECT_EQ(sscanf(r.run.lines[4].c_str(), "later %d %d", &later, &playing), 2) << r.run.lines[4];
    EXPECT_GE(closedAt, 300);
    EXPECT_GE(later, closedAt + 500) << "the position went on";
    EXPECT_EQ(playing, 1);
    EXPECT_EQ(r.run.lines[5], "0") << "StopVideo";
    EXPECT_EQ(r.run.lines[6], "0") << "PlayVideo after CloseAudio";
    int pausedAt = -1, stillAt = -1, resumed = -1;
    EXPECT_EQ(sscanf(r.run.lines[7].c_str(), "paused %d %d", &pausedAt, &stillAt), 2) << r.run.lines[7];
    EXPECT_GE(pausedAt, 200);
    EXPECT_EQ(stillAt, pausedAt) << "paused still";
    EXPECT_EQ(sscanf(r.run.lines[8].c_str(), "resumed %d %d", &resumed, &playing), 2) << r.run.lines[8];
    EXPECT_GE(resumed, stillAt + 300);
    EXPECT_EQ(playing, 1);
}

// The stretches of sound in stereo frames: [first, end) of each run of frames that holds
// a value other than 0, runs closer than gap frames joined.
std::vector<std::pair<long, long>> SoundStretches(const std::vector<int16_t> &pcm, long gap)
{
    std::vector<std::pair<long, long>> out;
    long frames = (long)pcm.size() / 2;
    for (long f = 0; f < frames; f++) {
        if (!pcm[2 * f] && !pcm[2 * f + 1]) continue;
        if (!out.empty() && f - out.back().second < gap) out.back().second = f + 1;
        else out.push_back({f, f + 1});
    }
    return out;
}

// The largest value of either channel in frames [first, end).
int PeakLevel(const std::vector<int16_t> &pcm, long first, long end)
{
    int peak = 0;
    for (long i = 2 * first; i < 2 * end && i < (long)pcm.size(); i++) peak = std::max(peak, std::abs((int)pcm[i]));
    return peak;
}

// OpenAudio gives the videos CloseAudio silenced their sound back, from where they are:
// a playing video is heard again at once, and one paused through CloseAudio and
// OpenAudio is heard when resumed. The sound rises in level with the time in the video,
// so the first sound after the way back is louder than the last before the silence, as
// it is not when the sound starts from 0. The sound stayed away for the rest of the run,
// Pause and Resume included: only StopVideo and PlayVideo brought it back, from 0.
TEST(VideoApplet, OpenAudioGivesASilencedVideoItsSoundBackWhereItPlays)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    MediaScratch dir;
    std::string make = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=160x120:rate=25:"
                       "duration=6 -f lavfi -i 'aevalsrc=(0.1+0.12*t)*sin(2*PI*440*t):s=48000:d=6' -g 25 " +
                       std::string(kNativeEncodings[0].encode) + " '" + dir.File("n.mp4") + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    SoundRun r = RunVideoApplet(dir, "videoaudioback");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    ASSERT_EQ(r.run.lines.size(), 6u) << r.run.err;
    EXPECT_EQ(r.run.lines[0], "0") << "PlayVideo";
    int closedAt = -1, opened = -1, openedAt = -1, pausedAt = -1;
    EXPECT_EQ(sscanf(r.run.lines[1].c_str(), "closed %d", &closedAt), 1) << r.run.lines[1];
    EXPECT_EQ(sscanf(r.run.lines[2].c_str(), "opened %d %d", &opened, &openedAt), 2) << r.run.lines[2];
    EXPECT_EQ(opened, 0) << "OpenAudio";
    EXPECT_GE(openedAt, closedAt + 800) << "the video went on while silent";
    EXPECT_EQ(sscanf(r.run.lines[3].c_str(), "paused %d", &pausedAt), 1) << r.run.lines[3];
    EXPECT_EQ(r.run.lines[4], "resumed 0");
    EXPECT_EQ(r.run.lines[5], "end");
    // Heard until CloseAudio, again from OpenAudio to the pause, and from the resumption
    // to the end; silent between (the 800 ms and the 400 ms of the pause).
    const long ms = 48;
    std::vector<std::pair<long, long>> heard = SoundStretches(r.pcm, 200 * ms);
    ASSERT_EQ(heard.size(), 3u) << "stretches of sound";
    // The 800 ms less what a loaded machine's null sink, late in its pulls and catching up
    // with them, writes in fewer frames than their time (a quarter second under the race
    // checker).
    EXPECT_GE(heard[1].first - heard[0].second, 500 * ms) << "the silence after CloseAudio";
    EXPECT_GE(heard[1].second - heard[1].first, 700 * ms) << "heard from OpenAudio to the pause";
    EXPECT_GE(heard[2].first - heard[1].second, 300 * ms) << "the pause";
    EXPECT_GE(heard[2].second - heard[2].first, (6000 - pausedAt - 300) * ms) << "heard from the resumption";
    // Where it plays: at least as loud as the sound is at the position OpenAudio and the
    // pause read (from 0 it was at a third of that). A loaded machine may hear the sound
    // ahead of the position read, never behind it.
    auto level = [](int positionMs) { return (0.1 + 0.12 * positionMs / 1000.0) * 32767; };
    int after = PeakLevel(r.pcm, heard[1].first + 20 * ms, heard[1].first + 70 * ms);
    int resumed = PeakLevel(r.pcm, heard[2].first + 20 * ms, heard[2].first + 70 * ms);
    EXPECT_GT(after, level(openedAt) * 0.8) << "the sound went back to its start";
    EXPECT_GT(resumed, level(pausedAt) * 0.8) << "the sound went back to its start";
}

// The time in the video (ms) of the sound in frames [first, end) of a tone whose pitch is
// 300 + 200 t Hz at t s, from the periods between the rising zero crossings of the left
// channel, and the frame it is heard at (*at, the middle of the crossings); -1 when the
// window holds no such tone whole (a period 5% off the others: a silence, or a join of two
// places of the tone, lies inside it).
double ChirpTime(const std::vector<int16_t> &pcm, long first, long end, double *at = nullptr)
{
    std::vector<double> crossings;
    for (long f = first + 1; f < end && 2 * f < (long)pcm.size(); f++) {
        int a = pcm[2 * (f - 1)], b = pcm[2 * f];
        if (a < 0 && b >= 0) crossings.push_back(f - 1 + (double)-a / (b - a));
    }
    if (crossings.size() < 4) return -1;
    std::vector<double> periods;
    for (size_t i = 1; i < crossings.size(); i++) periods.push_back(crossings[i] - crossings[i - 1]);
    std::vector<double> sorted = periods;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (double d : periods)
        if (std::fabs(d - median) > median * 0.05) return -1;
    double hz = 48000.0 * periods.size() / (crossings.back() - crossings.front());
    if (at) *at = (crossings.front() + crossings.back()) / 2;
    return (hz - 300) / 200 * 1000;
}

// Frames in [first, end) of silence on both channels.
long SilentFrames(const std::vector<int16_t> &pcm, long first, long end)
{
    long n = 0;
    for (long f = first; f < end && 2 * f + 1 < (long)pcm.size(); f++) n += !pcm[2 * f] && !pcm[2 * f + 1];
    return n;
}

// Any number of CloseAudio and OpenAudio pairs leave a video where it is, on the display
// and as a layer: the position read at once after each OpenAudio, and after the last,
// lies between the position before the pairs and that plus the time they took, and the
// sound goes on at that place. Paused, the pairs leave the position as it stands, and the
// resumption is heard there. The pairs started the player again at a sought place: each
// stopped the script for 50 to 700 ms, moved the video back by up to a key frame's
// distance (to its start when the clip has one key frame), and the sound with it.
void CheckMutePairs(const char *name, const char *arguments)
{
    MediaScratch dir;
    // One key frame (x264's default distance is 250 pictures): a seek lands at 0.
    std::string make = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=160x120:rate=25:"
                       "duration=6 -f lavfi -i 'aevalsrc=0.5*sin(2*PI*(300*t+100*t*t)):s=48000:d=6' " +
                       std::string(kNativeEncodings[0].encode) + " '" + dir.File("n.mp4") + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    SoundRun r = RunVideoApplet(dir, "videomute", "", arguments);
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    ASSERT_EQ(r.run.lines.size(), 46u) << r.run.err;
    int openMs = -1, opened = -1;
    EXPECT_EQ(sscanf(r.run.lines[0].c_str(), "openaudio %d %d", &openMs, &opened), 2) << r.run.lines[0];
    EXPECT_EQ(opened, 0) << "OpenAudio";
    EXPECT_EQ(r.run.lines[1], "0") << "PlayVideo";
    int before = -1, after = -1, took = -1;
    EXPECT_EQ(sscanf(r.run.lines[22].c_str(), "pairs %d %d %d", &before, &after, &took), 3) << r.run.lines[22];
    // Two pictures' length (25 a second) either way: the sound's clock moves on by the
    // device's pulls, which a loaded machine makes late and then early again.
    const int slack = 80;
    std::string positions;
    std::vector<int> pairMs;
    int previous = before;
    for (int i = 0; i < 20; i++) {
        int ms = -1, at = -1;
        EXPECT_EQ(sscanf(r.run.lines[2 + i].c_str(), "pair %d %d", &ms, &at), 2) << r.run.lines[2 + i];
        positions += " " + std::to_string(at);
        pairMs.push_back(ms);
        EXPECT_GE(at, before - slack) << "pair " << i + 1 << ", from " << before << ":" << positions;
        EXPECT_LE(at, before + took + slack) << "pair " << i + 1 << ", from " << before << ":" << positions;
        EXPECT_GE(at, previous - slack) << "pair " << i + 1 << ":" << positions;
        previous = at;
    }
    EXPECT_GE(after, before - slack) << positions;
    EXPECT_LE(after, before + took + slack) << positions;
    // And it went on meanwhile, for most of that time at least (a loaded machine's device
    // may run dry and hold the sound's clock a while).
    EXPECT_GE(after, before + took / 2) << positions;
    std::sort(pairMs.begin(), pairMs.end());
    printf("[ figures  ] %s: OpenAudio alone %d ms; a pair's median %d ms, longest %d ms; %d to %d in %d ms\n",
           name, openMs, pairMs[10], pairMs[19], before, after, took);
    // Judged loosely (the machine may be loaded): a pair is over about as soon as the
    // device is open, not once the video has started again.
    EXPECT_LE(pairMs[10], std::max(openMs, 25)) << "a pair's median time";
    int pausedAt = -1;
    EXPECT_EQ(sscanf(r.run.lines[23].c_str(), "paused %d", &pausedAt), 1) << r.run.lines[23];
    for (int i = 0; i < 20; i++) EXPECT_EQ(r.run.lines[24 + i], "still " + std::to_string(pausedAt)) << i;
    EXPECT_EQ(r.run.lines[44], "resumed 0");
    EXPECT_EQ(r.run.lines[45], "end");

    // The sound stops for the pause where the pause stands, and goes on from there at the
    // resumption. Silences of 300 ms or more part the stretches of sound: the pause's,
    // and under a loaded machine's race checker a device that ran dry for as long.
    const long ms = 48;
    std::vector<std::pair<long, long>> heard = SoundStretches(r.pcm, 300 * ms);
    std::string stretches;
    for (auto [first, end] : heard) stretches += " " + std::to_string(first / ms) + "-" + std::to_string(end / ms);
    size_t pause = 0;
    for (size_t i = 1; i < heard.size() && !pause; i++) {
        double frame = 0, t = ChirpTime(r.pcm, heard[i - 1].second - 50 * ms, heard[i - 1].second, &frame);
        if (t >= 0 && std::fabs(t + (heard[i - 1].second - frame) / ms - pausedAt) <= 60) pause = i;
    }
    ASSERT_NE(pause, 0u) << "no silence where the tone reached " << pausedAt << " ms, stretches:" << stretches;
    double resumedFrame = 0, resumed = ChirpTime(r.pcm, heard[pause].first, heard[pause].first + 50 * ms, &resumedFrame);
    EXPECT_NEAR(resumed - (resumedFrame - heard[pause].first) / ms, pausedAt, 60) << stretches;
    // Up to the pause, the pairs among it, the tone's time runs on with the capture's,
    // silent or heard: from one 30 ms of whole tone to the next, the time in the video less
    // the time in the capture (its lead) stays as it was within a pull and a picture. It
    // falls by as much as the sound stood still in a silence between (the device ran dry),
    // never by more: the sound does not go back. It may rise by a few pulls: the first pull
    // after OpenAudio skips the sound due before it, which a device late in its pulls and
    // catching up with them (the null sink's on a loaded machine) writes in fewer frames.
    std::string leads;
    double lastLead = 0, lastHeard = -1;
    for (long at = heard[0].first + 100 * ms; at + 30 * ms <= heard[pause - 1].second - 10 * ms; at += 10 * ms) {
        double frame = 0, t = ChirpTime(r.pcm, at, at + 30 * ms, &frame);
        if (t < 0) continue;
        double lead = t - frame / ms;
        leads += " " + std::to_string(at / ms) + ":" + std::to_string((int)lead);
        if (lastHeard >= 0) {
            double stood = SilentFrames(r.pcm, (long)lastHeard, (long)frame) / (double)ms;
            EXPECT_GE(lead, lastLead - stood - 40) << "at " << at / ms << " ms of the capture, leads:" << leads;
            EXPECT_LE(lead, lastLead + 100) << "at " << at / ms << " ms of the capture, leads:" << leads;
        }
        lastLead = lead;
        lastHeard = frame;
    }
}

TEST(VideoApplet, CloseAudioAndOpenAudioPairsLeaveAVideoWhereItIs)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    const struct {
        const char *name, *arguments;
    } cases[] = {{"on the display", ""}, {"as a layer", "-layer"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CheckMutePairs(c.name, c.arguments);
    }
}

// CloseAudio and OpenAudio pairs never pull a video its decoders left behind forward, on
// the display and as a layer. The test's hook library stops both decoders for 200 ms
// every 450 ms, as a busy machine does: the sound runs dry and its clock waits, and the
// video falls behind the time. Each pair (and each wait of the control without pairs)
// moves the position by no more than the time it took, never back; the pictures are
// shown in order, none twice (bands of white tell a picture's number), the sound's clock
// read as each is shown never going back; and the video ends whole, no longer playing.
TEST(VideoApplet, MutePairsNeverPullAStarvedVideoForward)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    MediaScratch dir;
    // 150 pictures, one key frame; picture n has band b (of 8 across) white when bit b of
    // n is set. The tone's pitch rises with the time.
    std::string make = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i \"color=black:size=160x120:"
                       "rate=25:duration=6,geq=lum='if(mod(floor(N/pow(2,floor(X*8/W))),2),235,16)':cb=128:cr=128\""
                       " -f lavfi -i 'aevalsrc=0.5*sin(2*PI*(300*t+100*t*t)):s=48000:d=6' -c:v libx264 -preset "
                       "veryfast -pix_fmt yuv420p -g 1000 -c:a aac '" + dir.File("n.mp4") + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    const struct {
        const char *name, *arguments;
    } cases[] = {{"on the display", ""}, {"as a layer", "-layer"}, {"without pairs", "-without -pairs"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shownFile = dir.File("shown.txt");
        SoundRun r = RunVideoApplet(dir, "videostall",
                                    "LV_VIDEO_TEST_HOOK='" LV_VIDEOSTALL "' LV_VIDEO_STALLS=450:200 LV_VIDEO_SHOWN='" +
                                        shownFile + "'",
                                    c.arguments);
        ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
        ASSERT_EQ(r.run.lines.size(), 10u) << r.run.err;
        EXPECT_EQ(r.run.lines[0], "0") << "PlayVideo";
        // The position follows the device's pulls, which a loaded machine makes late and
        // then several at once (a quarter of a second seen beside a build, without pairs
        // too); a pair that pulled a late video to the machine's time moved it by seconds.
        const int slack = 250;
        std::string pairs;
        for (int i = 0; i < 8; i++) {
            int took = -1, before = -1, after = -1;
            EXPECT_EQ(sscanf(r.run.lines[1 + i].c_str(), "pair %d %d %d", &took, &before, &after), 3)
                << r.run.lines[1 + i];
            pairs += " " + std::to_string(before) + "->" + std::to_string(after) + "/" + std::to_string(took);
            EXPECT_LE(after - before, took + slack) << "pair " << i + 1 << ":" << pairs;
            EXPECT_GE(after, before - slack) << "pair " << i + 1 << ":" << pairs;
        }
        int end = -1, playing = -1;
        EXPECT_EQ(sscanf(r.run.lines[9].c_str(), "end %d %d", &end, &playing), 2) << r.run.lines[9];
        EXPECT_EQ(playing, 0) << r.run.lines[9];
        EXPECT_GE(end, 6000 - 100) << r.run.lines[9];

        std::ifstream in(shownFile);
        std::string numbers, line;
        int last = -1, lastPosition = -1, missing = 0;
        while (std::getline(in, line)) {
            int number = -1, position = -1, ms = -1;
            ASSERT_EQ(sscanf(line.c_str(), "%d %d %d", &number, &position, &ms), 3) << line;
            numbers += " " + std::to_string(number) + "@" + std::to_string(position);
            EXPECT_GT(number, last) << "shown:" << numbers;
            EXPECT_GE(position, lastPosition - 1) << "picture " << number << ", shown:" << numbers;
            missing += number - last - 1;
            last = number;
            lastPosition = position;
        }
        EXPECT_EQ(last, 149) << "shown:" << numbers;
        printf("[ figures  ] %s:%s; end %d; pictures not shown %d\n", c.name, pairs.c_str(), end, missing);
    }
}

// A thousand PauseVideo and ResumeVideo pairs back to back on a video with sound, on the
// display and as a layer, with the picture decoder as it is and stopped by the test's
// hook library for 40 ms every 150 ms: every call returns, and succeeds, and the position
// read after every hundred pairs never goes back. Each pause
// took the next picture while the sound stood still, and the decoder stopped reading
// once the sound's queue was full though the pictures' had run dry: PauseVideo waited
// for a picture that never came after a hundred-odd pairs.
TEST(VideoApplet, PauseAndResumePairsOnAVideoWithSoundEnd)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    MediaScratch dir;
    std::string make = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25:"
                       "duration=60 -f lavfi -i 'aevalsrc=0.5*sin(2*PI*(300*t+20*t*t)):s=48000:d=60' -c:v libx264 "
                       "-preset veryfast -pix_fmt yuv420p -c:a aac -shortest '" + dir.File("n.mp4") + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    const std::string stalled = "LV_VIDEO_TEST_HOOK='" LV_VIDEOSTALL "' LV_VIDEO_STALLS=150:40:v";
    const struct {
        const char *name, *limits, *arguments;
    } cases[] = {{"on the display", "", ""},
                 {"as a layer", "", "-layer"},
                 {"on the display, the decoder stalled", stalled.c_str(), ""},
                 {"as a layer, the decoder stalled", stalled.c_str(), "-layer"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SoundRun r = RunVideoApplet(dir, "videopausepairs", c.limits, c.arguments);
        std::string out;
        for (const std::string &line : r.run.lines) out += line + "; ";
        ASSERT_EQ(r.run.exitCode, 0) << out << r.run.err;
        ASSERT_EQ(r.run.lines.size(), 13u) << out << r.run.err;
        EXPECT_EQ(r.run.lines[0], "0") << "PlayVideo";
        int previous = 0;
        for (int i = 1; i <= 10; i++) {
            int count = -1, position = -1;
            EXPECT_EQ(sscanf(r.run.lines[i].c_str(), "pairs %d %d", &count, &position), 2) << out;
            EXPECT_EQ(count, 100 * i) << out;
            // Never back, short of a millisecond's rounding. The position read back by a
            // device block after pairs: the block pulled before a pause was counted from
            // its pull again after the resume, and the audio server wrote silence into the
            // ring as the pause came, counted as sound still to be heard once sound
            // followed it.
            EXPECT_GE(position, previous - 1) << out;
            previous = position;
        }
        EXPECT_EQ(r.run.lines[11], "refused 0") << out;
        EXPECT_EQ(r.run.lines[12], "stop 0") << out;
        printf("[ figures  ] %s: %s\n", c.name, out.c_str());
    }
}

// The first two cores this process may run on; it and the processes it starts run there
// while the value lives, and busy children keep those cores loaded, four a core.
class LoadedCores {
public:
    LoadedCores()
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        CPU_ZERO(&cores_);
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < 2; c++)
            if (CPU_ISSET(c, &saved_)) CPU_SET(c, &cores_), taken++;
        sched_setaffinity(0, sizeof cores_, &cores_);
        for (int i = 0; i < 4 * CPU_COUNT(&cores_); i++) {
            pid_t child = fork();
            if (child == 0)
                for (;;) __asm__ volatile("");
            if (child > 0) children_.push_back(child);
        }
    }
    ~LoadedCores()
    {
        for (pid_t child : children_) kill(child, SIGKILL);
        for (pid_t child : children_) waitpid(child, nullptr, 0);
        sched_setaffinity(0, sizeof saved_, &saved_);
    }

private:
    cpu_set_t saved_, cores_;
    std::vector<pid_t> children_;
};

// A video on the display and one as a layer never run ahead of the time they have played
// for, with CloseAudio and OpenAudio pairs at random moments on a machine loaded four
// times over: each position, read after every OpenAudio and after each wait between the
// pairs, is at most 150 ms past the time since its PlayVideo was called. Behind is
// allowed (the decoders and the device are kept waiting), ahead is pictures and sound
// never played. The applet makes pairs for 8 seconds and at least 10 of them: the
// readings are counted by pairs made, which a starved machine makes slowly, not by time.
TEST(VideoApplet, UnderLoadMutePairsNeverRunAVideoAheadOfTheClock)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    MediaScratch dir;
    for (const char *name : {"n.mp4", "m.mp4"}) {
        std::string make = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25:"
                           "duration=12 -f lavfi -i 'aevalsrc=0.5*sin(2*PI*(300*t+20*t*t)):s=48000:d=12' -c:v "
                           "libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest '" + dir.File(name) + "'";
        ASSERT_EQ(system(make.c_str()), 0);
    }
    SoundRun r;
    {
        LoadedCores load;
        r = RunVideoApplet(dir, "videoahead");
    }
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    ASSERT_GE(r.run.lines.size(), 4u) << r.run.err;
    EXPECT_EQ(r.run.lines.back(), "done");
    int played[2] = {-1, -1};
    for (int i = 0; i < 2; i++) {
        int id = -1, at = -1, code = -1;
        ASSERT_EQ(sscanf(r.run.lines[i].c_str(), "play %d %d %d", &id, &at, &code), 3) << r.run.lines[i];
        EXPECT_EQ(code, 0) << r.run.lines[i];
        played[id - 1] = at;
    }
    int readings = 0, worst[2] = {INT_MIN, INT_MIN};
    std::string leads;
    for (size_t i = 2; i + 1 < r.run.lines.size(); i++) {
        int at = -1, position[2] = {-1, -1};
        ASSERT_EQ(sscanf(r.run.lines[i].c_str(), "at %d %d %d", &at, &position[0], &position[1]), 3)
            << r.run.lines[i];
        readings++;
        for (int v = 0; v < 2; v++) {
            const int lead = position[v] - (at - played[v]);
            worst[v] = std::max(worst[v], lead);
            if (lead > 150) leads += " video " + std::to_string(v + 1) + " at " + std::to_string(at) + ": " +
                                     std::to_string(lead) + " ms ahead;";
        }
    }
    EXPECT_GE(readings, 20);
    EXPECT_TRUE(leads.empty()) << leads;
    printf("[ figures  ] %d readings, the most ahead %d ms (display), %d ms (layer)\n", readings, worst[0], worst[1]);
}

// A playing video's position lies in 0 ... its duration from the first reading after
// PlayVideo to the end. The position followed the sound's clock less the output's delay,
// which read -21 ms before any sound was heard (both containers), and the end of the
// decoded sound, which AAC's last frame takes past the container's duration (2005 of
// 2000 ms).
TEST(VideoApplet, APositionLiesBetweenZeroAndTheDuration)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    for (const NativeEncoding &c : kNativeEncodings) {
        SCOPED_TRACE(c.name);
        MediaScratch dir;
        ASSERT_TRUE(MakeNativeVideo(dir, "n.mp4", c.encode));
        SoundRun r = RunVideoApplet(dir, "videoposition");
        ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
        ASSERT_EQ(r.run.lines.size(), 6u) << r.run.err;
        EXPECT_EQ(r.run.lines[0], "0") << "PlayVideo";
        auto value = [&](size_t i, const char *key) {
            const std::string &line = r.run.lines[i];
            EXPECT_EQ(line.rfind(std::string(key) + " ", 0), 0u) << line;
            return atoi(line.c_str() + strlen(key) + 1);
        };
        int first = value(1, "first"), least = value(2, "least"), greatest = value(3, "greatest");
        int end = value(4, "end"), duration = value(5, "duration");
        EXPECT_GE(first, 0);
        EXPECT_GE(least, 0);
        EXPECT_LE(greatest, duration);
        EXPECT_LE(end, duration);
        // The end is the end: all of the sound was heard, short of its last frame at most.
        EXPECT_GE(end, duration - 50);
    }
}

// A linked MP4 plays from inside the applet: the module reads through the file layer, so
// no copy of it appears in the temporary folder.
TEST(VideoApplet, ALinkedNativeVideoPlaysWithoutATemporaryCopy)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    MediaScratch dir;
    ASSERT_TRUE(MakeNativeVideo(dir, "clip.mp4", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac"));
    std::string link = "'" + std::string(LV_BIN_DIR) + "/lvlink' applet '" + LV_BUILD_DIR +
                       "/tests/media/applets/videolinked.lvc' -o '" + dir.File("videolinked.lva") +
                       "' --object 11:1:v.cdxl:'" + dir.File("clip.mp4") + "'";
    AppletRun linked = RunRuntimeCommand(link);
    ASSERT_EQ(linked.exitCode, 0) << linked.err;
    unlink(dir.File("clip.mp4").c_str());
    std::string temp = dir.File("tmp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    std::string wav = dir.File("out.wav");
    AppletRun r = RunRuntimeCommand("cd '" + dir.path + "' && TMPDIR='" + temp +
                                    "' SDL_VIDEODRIVER=offscreen LUMIVARRA_AUDIO='null:" + wav +
                                    "' timeout --preserve-status -k 5 60 '" + LV_BIN_DIR + "/lumivarra' '" +
                                    dir.File("videolinked.lva") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> want = {"0", "end 1", "frames 50"};
    EXPECT_EQ(r.lines, want) << r.err;
    AppletRun left = RunRuntimeCommand("find '" + temp + "' -type f");
    EXPECT_TRUE(left.lines.empty()) << left.lines.front();
}

// A sprite lies under a video that plays directly on a display, and the video's frame stays
// on screen when something else on the display is drawn. Through an adapter that does not
// scale, a scaled display is handed over whole at every presentation: the paused frame
// must be in what is handed over, above the sprite, and gone once the video stops.
TEST(VideoApplet, ASpriteLiesUnderAVideoOnTheDisplay)
{
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";
    MediaScratch dir;
    ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i color=c=red:size=64x48:rate=25:"
                      "duration=4 -c:v libx264 -preset veryfast -pix_fmt yuv420p '" +
                      dir.File("red.mp4") + "'")
                         .c_str()),
              0);
    WriteFileBytes(dir.File("videosprite.lva"),
                   ReadFileBytes(std::string(LV_BUILD_DIR) + "/tests/media/applets/videosprite.lva"));
    // Window points (the picture doubled): the video alone, video over sprite, the sprite
    // alone, neither.
    std::string log = dir.File("adapter.log");
    AppletRun r = RunRuntimeCommand("cd '" + dir.path + "' && LVT_ADAPTER_LOG='" + log +
                                    "' LVT_ADAPTER_PROBES='10,10 60,60 60,110 200,200' LUMIVARRA_AUDIO=null "
                                    "timeout --preserve-status -k 5 60 '" +
                                    LV_BIN_DIR + "/lumivarra' videosprite.lva -REQUIREPLUGINS '" LV_TESTADAPTER "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Before its first picture a silent video's position is a time of the video.
    std::vector<std::string> want = {"display 0", "sprite 0", "play 0", "early position within the video 1",
                                     "shown 0", "stop 0"};
    EXPECT_EQ(r.lines, want) << r.err;
    // The probes of the last presentation before each mark.
    std::string text(reinterpret_cast<const char *>(ReadFileBytes(log).data()), ReadFileBytes(log).size());
    std::map<std::string, std::vector<long>> at;
    std::vector<long> last;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Probe ", 0) == 0) {
            std::istringstream words(line.substr(6));
            last.clear();
            for (long c; words >> c;) last.push_back(c);
        } else if (line == "Sleep 140" || line == "Sleep 180") {
            at[line] = last;
        }
    }
    auto red = [](long c) { return (c >> 16 & 0xFF) > 200 && (c >> 8 & 0xFF) < 40 && (c & 0xFF) < 40; };
    const long blue = 0x0000FF;
    std::vector<long> &paused = at["Sleep 140"], &stopped = at["Sleep 180"];
    ASSERT_EQ(paused.size(), 4u) << text;
    EXPECT_TRUE(red(paused[0])) << paused[0] << " the paused frame is still shown";
    EXPECT_TRUE(red(paused[1])) << paused[1] << " the video over the sprite";
    EXPECT_EQ(paused[2], blue) << "the sprite outside the video";
    EXPECT_EQ(paused[3], 0);
    ASSERT_EQ(stopped.size(), 4u) << text;
    std::vector<long> after = {0, blue, blue, 0};
    EXPECT_EQ(stopped, after) << "the stopped video leaves the picture and the sprite";
}

// A command-line run's standard error is its user's: a beep and a sound device opened
// where no sound card answers, and a damaged video opened, leave the applet's answers on
// standard output and nothing on standard error (ALSA wrote nine lines for the beep, more
// for SDL's device); with the debug-output switch the libraries' own lines pass again.
TEST(MediaApplet, LibrariesKeepOffStandardErrorUnlessDebugOutputIsOn)
{
    MediaScratch dir;
    Bytes bad = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0,
                 'i', 's', 'o', 'm', 'm', 'p', '4', '1', 0, 0, 0, 8, 'f', 'r', 'e', 'e'};
    for (int i = 0; i < 3000; i++) bad.push_back((uint8_t)(i * 7919 >> 3));
    WriteFileBytes(dir.File("bad.mp4"), bad);  // names are found beside the applet
    WriteFileBytes(dir.File("quiet.lva"), ReadFileBytes(std::string(LV_BUILD_DIR) + "/tests/media/applets/quiet.lva"));
    // ALSA reads a configuration of the test's own, with no cards and no plug-ins, so that it
    // answers "Unknown PCM default" at once. With the system's, SDL's device watcher thread
    // (set to nice 19 by SDL) loads ALSA's hook libraries on every pass; under the thread
    // checker each load takes long, and on a machine busy with other tests the watcher got no
    // processor at all while the closing audio subsystem waited for it: the run passed its
    // 30 s guard.
    WriteFileBytes(dir.File("alsa.conf"), Bytes{'#', '\n'});
    std::string command = "cd '" + dir.path + "' && ALSA_CONFIG_PATH='" + dir.File("alsa.conf") +
                          "' LUMIVARRA_AUDIO=sdl SDL_AUDIODRIVER=alsa SDL_VIDEODRIVER=offscreen " +
                          "timeout --preserve-status -k 5 30 '" + LV_BIN_DIR + "/lumivarra' '" + dir.File("quiet.lva") +
                          "' -forcesound";
    AppletRun quiet = RunRuntimeCommand(command);
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    ASSERT_EQ(quiet.lines.size(), 2u) << quiet.err;
    EXPECT_EQ(quiet.lines[1], "video 1450");
    EXPECT_EQ(quiet.err, "");

    AppletRun debug = RunRuntimeCommand(command + " -debugoutput");
    EXPECT_EQ(debug.exitCode, 0) << debug.err;
    EXPECT_NE(debug.err.find("moov atom not found"), std::string::npos) << debug.err;
    // ALSA's lines, where it is installed (its configuration above has no card).
    struct stat alsa;
    if (quiet.lines[0] == "audio 1267" && stat("/usr/share/alsa/alsa.conf", &alsa) == 0) {
        EXPECT_NE(debug.err.find("ALSA lib pcm.c"), std::string::npos) << debug.err;
    }
}

// The environment of a login with no sound card and no sound server, whatever this
// machine has. Nothing names an output (LUMIVARRA_AUDIO and SDL_AUDIODRIVER unset), so
// SDL goes through its own list of drivers, and each finds nothing: the private runtime
// folder is empty, PULSE_SERVER and PIPEWIRE_REMOTE name sockets in it that are not there
// (so no system-wide daemon is reached, nor one started), ALSA reads a configuration
// without a card, the device ALSA and OSS take from AUDIODEV and the sndio server
// AUDIODEVICE names are not there, and JACK starts no server. The test's forced opening
// checks that nothing leaks through.
std::string NoSoundDeviceEnvironment(const MediaScratch &dir)
{
    std::string xdg = dir.File("xdg");
    EXPECT_EQ(mkdir(xdg.c_str(), 0700), 0);
    WriteFileBytes(dir.File("alsa.conf"), Bytes{'#', '\n'});
    return "env -u LUMIVARRA_AUDIO -u SDL_AUDIODRIVER -u PIPEWIRE_RUNTIME_DIR XDG_RUNTIME_DIR='" + xdg +
           "' PULSE_SERVER='unix:" + xdg + "/pulse/native' PIPEWIRE_REMOTE='" + xdg + "/pipewire-0' ALSA_CONFIG_PATH='" +
           dir.File("alsa.conf") + "' AUDIODEV='" + dir.File("no-device") +
           "' AUDIODEVICE=snd/9 JACK_NO_START_SERVER=1 SDL_VIDEODRIVER=offscreen ";
}

// Where no sound device opens, a sample, a music and a video's sound play on a silent
// output at their own pace and their ends come: a WaitEvent loop waiting for OnSampleEnd
// or OnMusicEnd waited for ever, the commands having quietly done nothing. With sound
// forced, and for a recording, which needs a capture device, the report says which of
// SDL's drivers failed and how (it gave SDL's words alone, or no reason).
TEST(MediaApplet, WithoutASoundDeviceSoundsPlaySilentlyToTheirEnds)
{
    MediaScratch dir;
    const std::string environment = NoSoundDeviceEnvironment(dir);
    auto run = [&](const std::string &stem, const std::string &arguments = "") {
        WriteFileBytes(dir.File((stem + ".lva").c_str()),
                       ReadFileBytes(std::string(LV_BUILD_DIR) + "/tests/media/applets/" + stem + ".lva"));
        return RunRuntimeCommand("cd '" + dir.path + "' && " + environment + "timeout --preserve-status -k 5 60 '" +
                                 LV_BIN_DIR + "/lumivarra' '" + dir.File((stem + ".lva").c_str()) + "' " + arguments);
    };

    // The environment has no device: forced, the opening fails; a recording fails too.
    const struct {
        const char *applet, *command;
    } failures[] = {{"forcedopenaudio", "OpenAudio"}, {"record", "RecordAudio"}};
    for (const auto &f : failures) {
        SCOPED_TRACE(f.applet);
        AppletRun failed = run(f.applet, "-dir '" + dir.path + "'");
        EXPECT_EQ(failed.exitCode, 1) << failed.err;
        EXPECT_TRUE(failed.lines.empty()) << "a device opened: the environment leaks one\n" << failed.err;
        std::string report = std::string("Cannot open audio device!\n") + f.command + ", ";
        size_t at = failed.err.find(report);
        ASSERT_NE(at, std::string::npos) << failed.err;
        std::string reason = failed.err.substr(at + report.size());
        reason = reason.substr(0, reason.find('\n'));
        // "SDL audio driver alsa (the first of ... that started): ...", or, where no driver
        // starts, "no SDL audio driver started (tried ...): ...".
        EXPECT_NE(reason.find("SDL audio driver "), std::string::npos) << reason;
    }

    // 0.1 s of music: 800 frames at 8000 Hz.
    WavFixture w;
    WriteFileBytes(dir.File("m.wav"), MakeWav(w, Bytes(800, 0x90)));
    AppletRun sounds = run("nodevice");
    EXPECT_EQ(sounds.exitCode, 0) << sounds.err;
    // The silent output keeps the sounds' own pace: each end comes no sooner than the 0.1 s
    // the sound lasts, less the one 1,024-frame block (21.3 ms) the output takes ahead of
    // what it plays (a busy machine may make it late, never earlier than that).
    std::vector<std::string> events;
    std::vector<long> took;
    for (const std::string &line : sounds.lines) {
        long ms = -1;
        if (sscanf(line.c_str(), "took %ld", &ms) == 1) took.push_back(ms);
        else events.push_back(line);
    }
    std::vector<std::string> want = {"0", "0", "end sample 1", "0", "0", "end music 2", "waited 0", "issound 0"};
    EXPECT_EQ(events, want) << sounds.err;
    ASSERT_EQ(took.size(), 3u) << "the sample's end, the music's, WaitSampleEnd's";
    for (long ms : took) {
        EXPECT_GE(ms, 100 - 22) << "a sound of 0.1 s ended early";
        EXPECT_LT(ms, 100 + 10000) << "a sound of 0.1 s ended long after its end";
    }

    // A video with sound plays to its end on the silent output as well.
    WriteVideos(dir);
    AppletRun video = run("videoplay");
    EXPECT_EQ(video.exitCode, 0) << video.err;
    ASSERT_GE(video.lines.size(), 4u) << video.err;
    std::vector<std::string> played(video.lines.begin(), video.lines.begin() + 4);
    std::vector<std::string> wantPlayed = {"0", "0", "end 1", "position 2000"};
    EXPECT_EQ(played, wantPlayed) << video.err;
}
