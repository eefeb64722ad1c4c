// media_music_applet_test.cpp - musics and modules played by the runtime executable with
// LUMIVARRA_AUDIO=null:out.wav: the lines the applets print and the rendered file
// against the player's own output and the file's data.
#include "media/lvmodule.h"
#include "tests/media/media_fixtures.h"
#include "tests/media/module_fixture.h"
#include "tests/ui/events_run.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace {

struct MusicRun {
    AppletRun run;
    std::vector<int16_t> pcm; // the rendered stereo frames
};

MusicRun RunMusicApplet(const MediaScratch &dir, const std::string &stem)
{
    std::string wav = dir.File("out.wav");
    MusicRun r;
    r.run = RunRuntimeCommand("cd '" + dir.path + "' && SDL_VIDEODRIVER=offscreen LUMIVARRA_AUDIO='null:" + wav +
                              "' timeout --preserve-status -k 5 60 '" + LV_BIN_DIR + "/lumivarra' '" + LV_BUILD_DIR +
                              "/tests/media/applets/" + stem + ".lva' -dir '" + dir.path + "'");
    Bytes b = ReadFileBytes(wav);
    if (b.size() >= 44 && !memcmp(b.data(), "RIFF", 4))
        for (size_t i = 44; i + 1 < b.size(); i += 2) r.pcm.push_back((int16_t)(b[i] | b[i + 1] << 8));
    return r;
}

long FirstSound(const std::vector<int16_t> &pcm)
{
    for (size_t i = 0; i < pcm.size(); i++)
        if (pcm[i]) return (long)(i / 2);
    return -1;
}

// One pattern: a looping square on channel 1 and a vibrato note on channel 2 at row 2.
ModFixture Song()
{
    ModFixture f;
    ModSample s;
    s.data.resize(32);
    for (int i = 0; i < 32; i++) s.data[i] = (int8_t)(i < 16 ? 90 : -90);
    s.loopLengthBytes = 32;
    f.samples.push_back(s);
    f.At(0, 0, 0) = {428, 1, 0, 0};
    f.At(0, 2, 1) = {320, 1, 4, 0x46};
    return f;
}

std::vector<int16_t> PlayerFrames(const ModFixture &f, int64_t frames, uint32_t flags, int64_t *produced = nullptr)
{
    std::vector<uint8_t> bytes = MakeModule(f);
    lvModulePlayer *p = nullptr;
    EXPECT_EQ(NewModulePlayer(bytes.data(), bytes.size(), 48000, flags, &p), 0);
    std::vector<int16_t> out((size_t)frames * 2, 0);
    int64_t n = MixModule(p, out.data(), out.data() + 1, 4, frames, 16, 2);
    if (produced) *produced = n;
    FreeModulePlayer(p);
    return out;
}

TEST(MusicApplet, UntimedModuleGivesThePlayersFrames)
{
    MediaScratch dir;
    WriteFileBytes(dir.File("song.mod"), MakeModule(Song()));
    MusicRun r = RunMusicApplet(dir, "module");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    // IsModule names the type; song position 2 lies outside a one-position song.
    std::vector<std::string> want = {"1 Protracker", "1055", "4 0", "0 -1"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
    long start = FirstSound(r.pcm);
    ASSERT_GE(start, 0);
    // Four rows of 120 ms were played at least.
    const long frames = 4 * 5760;
    ASSERT_GE((long)r.pcm.size() / 2 - start, frames);
    std::vector<int16_t> ref = PlayerFrames(Song(), frames, 0);
    for (long i = 0; i < 2 * frames; i++) ASSERT_EQ(r.pcm[2 * start + i], ref[i]) << i;
}

// PlaySubsong on a module jumps to a song position counted as GetSongPosition counts it,
// from 0; it took the number as counted from 1, so PlaySubsong(GetSongPosition()) went back
// a position and the last position could not be named.
TEST(MusicApplet, ModuleSubsongsAreSongPositionsFromZero)
{
    MediaScratch dir;
    ModFixture song = Song();
    song.orders = {0, 0, 0};
    WriteFileBytes(dir.File("song3.mod"), MakeModule(song));
    MusicRun r = RunMusicApplet(dir, "songposition");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    std::vector<std::string> want = {"1055", "1055", "0", "2"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
}

TEST(MusicApplet, TimedModuleHasItsDurationAndEndsOnce)
{
    MediaScratch dir;
    WriteFileBytes(dir.File("song.mod"), MakeModule(Song()));
    MusicRun r = RunMusicApplet(dir, "timedmod");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    std::vector<std::string> want = {"7680", "end", "0"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
    long start = FirstSound(r.pcm);
    ASSERT_GE(start, 0);
    int64_t produced = 0;
    std::vector<int16_t> ref = PlayerFrames(Song(), 400000, LV_MODF_STOPATEND, &produced);
    ASSERT_EQ(produced, 368640);
    ASSERT_GE((int64_t)r.pcm.size() / 2 - start, produced);
    for (int64_t i = 0; i < 2 * produced; i++) ASSERT_EQ(r.pcm[2 * start + i], ref[i]) << i;
    for (size_t i = 2 * (start + produced); i < r.pcm.size(); i++) ASSERT_EQ(r.pcm[i], 0) << "after the end";
}

TEST(MusicApplet, WaveMusicTwiceWithoutGapAndStateErrors)
{
    MediaScratch dir;
    WavFixture w;
    w.channels = 2;
    w.bits = 16;
    w.rate = 48000;
    Bytes data;
    for (int i = 0; i < 4800; i++) {
        int16_t l = (int16_t)(3 * i + 1), rr = (int16_t)(-2 * i - 1);
        data.push_back((uint8_t)l), data.push_back((uint8_t)(l >> 8));
        data.push_back((uint8_t)rr), data.push_back((uint8_t)(rr >> 8));
    }
    WriteFileBytes(dir.File("m48.wav"), MakeWav(w, data));
    MusicRun r = RunMusicApplet(dir, "wavmusic");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    std::vector<std::string> want = {"100", "1233", "1568", "1567", "1264", "1484", "end", "0"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
    long start = FirstSound(r.pcm);
    ASSERT_GE(start, 0);
    ASSERT_GE((long)r.pcm.size() / 2 - start, 9600);
    for (long f = 0; f < 9600; f++) {
        ASSERT_EQ(r.pcm[2 * (start + f)], (int16_t)(3 * (f % 4800) + 1)) << f;
        ASSERT_EQ(r.pcm[2 * (start + f) + 1], (int16_t)(-2 * (f % 4800) - 1)) << f;
    }
    for (size_t i = 2 * (start + 9600); i < r.pcm.size(); i++) ASSERT_EQ(r.pcm[i], 0) << "after the end";
}

} // namespace

namespace {

TEST(MusicApplet, CallbackMusicPlaysWhatTheHandlerQueues)
{
    MediaScratch dir;
    MusicRun r = RunMusicApplet(dir, "callback");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    std::vector<std::string> want = {"1485", "first 96000 0", "1055", "1478", "end"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
    long start = FirstSound(r.pcm);
    ASSERT_GE(start, 0);
    ASSERT_GE((long)r.pcm.size() / 2 - start, 96000);
    for (long n = 0; n < 96000; n++) {
        int16_t v = (int16_t)((7 * n) % 2000 - 1000);
        ASSERT_EQ(r.pcm[2 * (start + n)], v) << n;
        ASSERT_EQ(r.pcm[2 * (start + n) + 1], v) << n;
    }
    for (size_t i = 2 * (start + 96000); i < r.pcm.size(); i++) ASSERT_EQ(r.pcm[i], 0) << "after the end";
}

} // namespace

namespace {

Bytes RampStereo(int frames)
{
    Bytes data;
    for (int i = 0; i < frames; i++) {
        int16_t l = (int16_t)(3 * i + 1), r = (int16_t)(-2 * i - 1);
        data.push_back((uint8_t)l), data.push_back((uint8_t)(l >> 8));
        data.push_back((uint8_t)r), data.push_back((uint8_t)(r >> 8));
    }
    return data;
}

WavFixture Stereo48k()
{
    WavFixture w;
    w.channels = 2;
    w.bits = 16;
    w.rate = 48000;
    return w;
}

TEST(MusicApplet, SaveMusicGetMusicSampleAndMusicStreams)
{
    MediaScratch dir;
    WavFixture w = Stereo48k();
    Bytes data = RampStereo(4800);
    WriteFileBytes(dir.File("m48.wav"), MakeWav(w, data));
    MusicRun r = RunMusicApplet(dir, "savemusic");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    std::vector<std::string> want = {"1694", "steps 1", "1693"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
    EXPECT_EQ(ReadFileBytes(dir.File("saved.wav")), MakeWav(w, data));
    // A length beyond any count of frames saves the whole music, not an empty file.
    EXPECT_EQ(ReadFileBytes(dir.File("huge.wav")), MakeWav(w, data));
    Bytes part(data.begin(), data.begin() + 2400 * 4);
    EXPECT_EQ(ReadFileBytes(dir.File("part.wav")), MakeWav(w, part));
    // The saves left the music at its start: the sample holds frames 0..2399.
    Bytes twice = part;
    twice.insert(twice.end(), part.begin(), part.end());
    EXPECT_EQ(ReadFileBytes(dir.File("stream.wav")), MakeWav(w, twice));
}

// A 96 kHz sample and music saved as IFF, whose header keeps the rate in 16 bits: both are
// refused with 1491 and no file is made (they answered 0 and wrote 30464 Hz, 96000 mod
// 65536, so the file played 3.15 times too slow); saved as WAVE the rate stays. Uncaught,
// the refusal ends the run with the reason on the report's line after the message.
TEST(MusicApplet, SavesRefuseARateTheirFormatCannotHold)
{
    MediaScratch dir;
    WavFixture w = Stereo48k();
    w.rate = 96000;
    Bytes data = RampStereo(960);
    WriteFileBytes(dir.File("r96k.wav"), MakeWav(w, data));
    MusicRun r = RunMusicApplet(dir, "saverates");
    EXPECT_EQ(r.run.exitCode, 1) << r.run.err;
    EXPECT_EQ(r.run.lines, std::vector<std::string>{"saves 1491 1491 0"}) << r.run.err;
    EXPECT_NE(r.run.err.find("Error saving sample!\nSaveSample, IFF 16SV holds rates of 1 to 65535 Hz, not 96000 Hz"),
              std::string::npos)
        << r.run.err;
    EXPECT_NE(access(dir.File("r96k.16sv").c_str(), F_OK), 0);
    EXPECT_NE(access(dir.File("m96k.16sv").c_str(), F_OK), 0);
    EXPECT_EQ(ReadFileBytes(dir.File("r96k-copy.wav")), MakeWav(w, data));
}

// CloseAudio stops what plays and frees the samples; the musics stay, stopped or paused,
// and the next PlayMusic opens audio again and plays (it answered 1231: the musics went with
// the samples). The same lines on SDL's dummy driver.
TEST(MusicApplet, CloseAudioKeepsTheMusicsAndTheNextPlayReopensAudio)
{
    MediaScratch dir;
    WriteFileBytes(dir.File("m48.wav"), MakeWav(Stereo48k(), RampStereo(4800)));
    MusicRun r = RunMusicApplet(dir, "closeaudio");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    const std::vector<std::string> want = {"closeaudio 0", "playing 0", "playsample 1178", "again 0",
                                           "resumed 0",    "music 0",   "end"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
    // Music 1 whole after CloseAudio; the others played at volume 0.
    long start = FirstSound(r.pcm);
    ASSERT_GE(start, 0);
    ASSERT_GE((long)r.pcm.size() / 2 - start, 4800);
    for (long f = 0; f < 4800; f++) {
        ASSERT_EQ(r.pcm[2 * (start + f)], (int16_t)(3 * f + 1)) << f;
        ASSERT_EQ(r.pcm[2 * (start + f) + 1], (int16_t)(-2 * f - 1)) << f;
    }
    AppletRun dummy = RunRuntimeCommand("cd '" + dir.path + "' && LUMIVARRA_AUDIO=sdl SDL_AUDIODRIVER=dummy " +
                                        "timeout --preserve-status -k 5 60 '" + LV_BIN_DIR + "/lumivarra' '" +
                                        LV_BUILD_DIR + "/tests/media/applets/closeaudio.lva' -dir '" + dir.path + "'");
    EXPECT_EQ(dummy.exitCode, 0) << dummy.err;
    EXPECT_EQ(dummy.lines, want) << dummy.err;
}

} // namespace

namespace {

// The data chunk of a WAVE file our writer made (header of 44 bytes).
Bytes WaveData(const Bytes &file)
{
    return file.size() >= 44 ? Bytes(file.begin() + 44, file.end()) : Bytes();
}

TEST(MusicApplet, RecordAudioFromSdlsDummyAndDiskDrivers)
{
    std::string runtime = std::string("'") + LV_BIN_DIR + "/lumivarra' '" + LV_BUILD_DIR +
                          "/tests/media/applets/record.lva' -dir ";
    {
        MediaScratch dir;
        AppletRun run = RunRuntimeCommand("cd '" + dir.path + "' && LUMIVARRA_AUDIO=null SDL_AUDIODRIVER=dummy timeout 30 " +
                                          runtime + "'" + dir.path + "'");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(WaveData(ReadFileBytes(dir.File("rec.wav"))).size(), 2000u);
        EXPECT_EQ(WaveData(ReadFileBytes(dir.File("rec16.wav"))).size(), 3200u);
    }
    {
        MediaScratch dir;
        Bytes input;
        for (int i = 0; i < 40000; i++) input.push_back((uint8_t)(i * 7 + i / 256));
        WriteFileBytes(dir.File("in.raw"), input);
        AppletRun run = RunRuntimeCommand("cd '" + dir.path +
                                          "' && LUMIVARRA_AUDIO=null SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILEIN='" +
                                          dir.File("in.raw") + "' SDL_DISKAUDIODELAY=0 timeout 30 " + runtime + "'" +
                                          dir.path + "'");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Bytes rec = WaveData(ReadFileBytes(dir.File("rec.wav")));
        ASSERT_EQ(rec.size(), 2000u);
        EXPECT_EQ(rec, Bytes(input.begin(), input.begin() + 2000));
    }
}

// A rate past what devices and WAVE readers take is refused with the argument error
// before the job's second of buffer is held (2^31-1 Hz once held 8 GB and wrote a file
// whose header said so), also one that would wrap into range as an integer; the highest
// rate taken records.
TEST(MusicApplet, RecordAudioRefusesRatesPastTheHighest)
{
    MediaScratch dir;
#ifdef LV_SANITIZED
    const std::string limit = "";  // the checkers reserve more address space than any such limit
#else
    const std::string limit = "ulimit -v 4000000 && ";
#endif
    AppletRun run = RunRuntimeCommand("cd '" + dir.path + "' && " + limit + "LUMIVARRA_AUDIO=null " +
                                      "SDL_AUDIODRIVER=dummy timeout 30 '" + LV_BIN_DIR + "/lumivarra' '" +
                                      LV_BUILD_DIR + "/tests/media/applets/recordrates.lva' -dir '" + dir.path + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"1055", "1055", "1055", "0"})) << run.err;
    for (const char *refused : {"over.wav", "huge.wav", "wrapped.wav"})
        EXPECT_NE(access(dir.File(refused).c_str(), F_OK), 0) << refused;
    Bytes top = ReadFileBytes(dir.File("top.wav"));
    ASSERT_GE(top.size(), 44u);
    EXPECT_EQ(top[24] | top[25] << 8 | top[26] << 16 | (uint32_t)top[27] << 24, 384000u);
    EXPECT_EQ(WaveData(top).size(), 7680u);
}

// A duration below 0 or past the ints is refused before anything records: read as unsigned
// it once became 24 or 49 days of a call that nothing but the end of the run could stop.
TEST(MusicApplet, RecordAudioRefusesDurationsOutOfRange)
{
    MediaScratch dir;
    AppletRun run = RunRuntimeCommand("cd '" + dir.path + "' && LUMIVARRA_AUDIO=null SDL_AUDIODRIVER=dummy timeout 30 '" +
                                      LV_BIN_DIR + "/lumivarra' '" + LV_BUILD_DIR +
                                      "/tests/media/applets/recordtimes.lva' -dir '" + dir.path + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"1055", "1055", "1055", "0"})) << run.err;
    for (const char *refused : {"minus1.wav", "p31.wav", "m31.wav"})
        EXPECT_NE(access(dir.File(refused).c_str(), F_OK), 0) << refused;
    EXPECT_EQ(WaveData(ReadFileBytes(dir.File("ok.wav"))).size(), 160u);
}

} // namespace

namespace {

// An MP3 linked into the applet plays from the applet's own data: the rendered frames
// are the decoder's, and no temporary copy of it is made (TMPDIR stays empty).
TEST(MusicApplet, LinkedMp3PlaysWithoutATemporaryFile)
{
    SF_INFO info = {};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    if (!sf_format_check(&info)) GTEST_SKIP() << "this libsndfile has no MPEG Layer III encoder";
    MediaScratch dir;
    std::string mp3 = dir.File("song.mp3");
    const int frames = 72000; // 1.5 s: longer than the server's first half
    std::vector<int16_t> pcm;
    for (int i = 0; i < frames; i++) {
        pcm.push_back((int16_t)(9000 * std::sin(i * 0.031)));
        pcm.push_back((int16_t)(7000 * std::sin(i * 0.047)));
    }
    SNDFILE *f = sf_open(mp3.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_short(f, pcm.data(), frames);
    sf_close(f);
    // The reference: the same decoder over the same file.
    SF_INFO readInfo = {};
    f = sf_open(mp3.c_str(), SFM_READ, &readInfo);
    ASSERT_NE(f, nullptr);
    // Its float values to 16 bits as ffmpeg converts them: libsndfile's own 16-bit reads
    // scale by 32767 and wrap what goes past full scale round to the other sign.
    std::vector<float> floats((size_t)readInfo.frames * 2 + 2 * 48000);
    sf_count_t decoded = sf_readf_float(f, floats.data(), (sf_count_t)floats.size() / 2);
    sf_close(f);
    std::vector<int16_t> ref;
    for (sf_count_t i = 0; i < decoded * 2; i++)
        ref.push_back((int16_t)std::lrint(std::min(32767.0, std::max(-32768.0, floats[(size_t)i] * 32768.0))));
    ASSERT_GT(decoded, 48000);

    // Plain, and packed: a packed applet is unpacked into memory that start-up frees
    // unless a loaded object still reads it, as a playing music does.
    for (const char *pack : {"", " --pack"}) {
        SCOPED_TRACE(pack);
        std::string lva = dir.File("mp3.lva");
        std::string link = "'" + std::string(LV_BIN_DIR) + "/lvlink' applet '" + LV_BUILD_DIR +
                           "/tests/media/applets/mp3music.lvc' -l '" + LV_BUILD_DIR +
                           "/tests/media/applets/mp3music.labels' -o '" + lva + "' --object 3:1:song.mp3:" + mp3 + pack;
        ASSERT_EQ(std::system(link.c_str()), 0) << link;
        std::string tmp = dir.File("tmp");
        ASSERT_EQ(std::system(("rm -rf '" + tmp + "' && mkdir '" + tmp + "'").c_str()), 0);
        std::string wav = dir.File("out.wav");
        AppletRun run = RunRuntimeCommand("cd '" + dir.path + "' && TMPDIR='" + tmp + "' LUMIVARRA_AUDIO='null:" + wav +
                                          "' timeout --preserve-status -k 5 60 '" + LV_BIN_DIR + "/lumivarra' '" +
                                          lva + "'");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> want = {"MPEG audio " + std::to_string(readInfo.frames)};
        EXPECT_EQ(run.lines, want) << run.err;
        int left = 0;
        if (DIR *d = opendir(tmp.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') left++;
            closedir(d);
        }
        EXPECT_EQ(left, 0) << "a temporary file was left";
        Bytes b = ReadFileBytes(wav);
        std::vector<int16_t> out;
        for (size_t i = 44; i + 1 < b.size(); i += 2) out.push_back((int16_t)(b[i] | b[i + 1] << 8));
        long start = FirstSound(out), refStart = FirstSound(ref);
        ASSERT_GE(start, 0);
        ASSERT_GE(refStart, 0);
        long n = (long)ref.size() / 2 - refStart;
        ASSERT_GE((long)out.size() / 2 - start, n);
        for (long i = 0; i < 2 * n; i++) ASSERT_EQ(out[2 * start + i], ref[2 * refStart + i]) << i;
    }
}

} // namespace

namespace {

// The 16-bit values of a RIFF WAVE's data chunk (the runtime's writers put it last).
std::vector<int16_t> WaveValues(const std::string &path)
{
    Bytes b = ReadFileBytes(path);
    std::vector<int16_t> v;
    for (size_t i = 44; i + 1 < b.size(); i += 2) v.push_back((int16_t)(b[i] | b[i + 1] << 8));
    return v;
}

// ffmpeg's own decode of a file to interleaved 16-bit stereo.
std::vector<int16_t> FfmpegDecode(const MediaScratch &dir, const std::string &name, const char *decoder = "")
{
    std::string raw = dir.File((name + ".ref").c_str());
    std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y " + std::string(decoder) + " -i '" +
                      dir.File(name.c_str()) + "' -f s16le -c:a pcm_s16le '" + raw + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    Bytes b = ReadFileBytes(raw);
    std::vector<int16_t> v;
    for (size_t i = 0; i + 1 < b.size(); i += 2) v.push_back((int16_t)(b[i] | b[i + 1] << 8));
    return v;
}

// Float WAVE and AIFF files as ffmpeg writes them load as samples and play as musics
// through the native loader with ffmpeg's own 16-bit values (within 1): they loaded as
// near-silence (values of 0 and +-1), as libsndfile hands float data to 16-bit reads
// unscaled. An Opus stream of a full-scale square wave overshoots 1.0 in its decode:
// those values clip at the range's ends, where they wrapped round to the other sign.
// The loader attribute names the native loader for both, "inbuilt" for a 16-bit WAVE.
TEST(MusicApplet, FloatAndOvershootingFilesLoadAsFfmpegDecodesThem)
{
    if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
    MediaScratch dir;
    const std::string tone = "-f lavfi -i 'aevalsrc=0.71*sin(2*PI*440*t)|-0.5*sin(2*PI*650*t+1):s=44100:d=0.6' ";
    struct Made {
        const char *name, *args;
    } made[] = {
        {"i16.wav", "-c:a pcm_s16le"},
        {"f32.wav", "-c:a pcm_f32le"},
        {"f64.wav", "-c:a pcm_f64le"},
        {"f32.aiff", "-c:a pcm_f32be"},
    };
    for (const Made &m : made) {
        std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y " + tone + m.args + " '" +
                          dir.File(m.name) + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    std::string opus = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                       "'aevalsrc=if(lt(mod(t*220\\,1)\\,0.5)\\,1\\,-1):s=48000:d=1' -ac 2 -c:a libopus -b:a 96k '" +
                       dir.File("over.opus") + "'";
    if (std::system(opus.c_str()) != 0) GTEST_SKIP() << "no libopus encoder in ffmpeg";
    MusicRun r = RunMusicApplet(dir, "nativeloads");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    const std::vector<std::string> want = {"i16.wav inbuilt inbuilt", "f32.wav native native",
                                           "f64.wav native native", "f32.aiff native native",
                                           "over.opus native native"};
    EXPECT_EQ(r.run.lines, want) << r.run.err;
    for (const Made &m : made) {
        SCOPED_TRACE(m.name);
        std::vector<int16_t> ref = FfmpegDecode(dir, m.name);
        ASSERT_EQ(ref.size(), 2u * 26460);
        for (const char *saved : {".s.wav", ".m.wav"}) {
            std::vector<int16_t> got = WaveValues(dir.File((std::string(m.name) + saved).c_str()));
            ASSERT_EQ(got.size(), ref.size()) << saved;
            for (size_t i = 0; i < ref.size(); i++) ASSERT_NEAR(got[i], ref[i], 1) << saved << " value " << i;
        }
    }
    // The same libopus decoder in ffmpeg, whose conversion to 16 bits clips.
    std::vector<int16_t> ref = FfmpegDecode(dir, "over.opus", "-c:a libopus");
    ASSERT_FALSE(ref.empty());
    int clipped = 0;
    for (size_t i = 0; i < ref.size(); i++) clipped += ref[i] == 32767 || ref[i] == -32768;
    ASSERT_GT(clipped, 0) << "the fixture does not overshoot";
    for (const char *saved : {".s.wav", ".m.wav"}) {
        SCOPED_TRACE(saved);
        std::vector<int16_t> got = WaveValues(dir.File((std::string("over.opus") + saved).c_str()));
        ASSERT_EQ(got.size(), ref.size());
        // The two builds of the decoder differ by a few hundredths of full scale in places;
        // a wrapped value is off by the whole range.
        int far = 0;
        for (size_t i = 0; i < ref.size(); i++) far += std::abs(got[i] - ref[i]) > 1000;
        EXPECT_EQ(far, 0);
    }
}

} // namespace

namespace {

// The frames and channels of a sound file libsndfile reads (0 frames when it cannot).
int64_t FramesOf(const std::string &path, int *channels = nullptr)
{
    SF_INFO info = {};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return 0;
    sf_close(f);
    if (channels) *channels = info.channels;
    return info.frames;
}

// MP3s load and save whole as samples and as musics, within one MPEG frame of ffmpeg's
// decode (a variable bit rate without a Xing header saved 2.6 s of 10 s), and a music
// saved twice saves the same whole file twice: GSM 6.10 in a WAVE, which cannot seek,
// saved nothing the second time and answered 0. Files holding no whole sound answer
// 1357 as samples and as musics alike (a cut stereo 16SV opened as a music of 0 frames;
// an AIFF of rate 0 whose COMM lies past the first 4 KiB loaded at 1 Hz).
TEST(MusicApplet, EveryFileLoadsAndSavesWholeOrIsRefused)
{
    if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
    MediaScratch dir;
    const std::string sweep = "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*(200+300*t)*t)|0.3*sin(2*PI*440*t):s=";
    struct Made {
        const char *name, *args;
    } made[] = {
        {"vbr10.mp3", "44100:d=10' -ac 2 -c:a libmp3lame -q:a 4 -write_xing 0"},
        {"vbr03.mp3", "44100:d=0.3' -ac 2 -c:a libmp3lame -q:a 4 -write_xing 0"},
        {"cbr.mp3", "44100:d=2.2' -ac 1 -c:a libmp3lame -b:a 96k -write_xing 0"},
        {"gsm.wav", "8000:d=0.32' -ac 1 -c:a gsm_ms"},
        {"a.aiff", "8000:d=0.5' -ac 1"},
    };
    for (const Made &m : made) {
        std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y " + sweep + m.args + " '" + dir.File(m.name) + "'";
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "no LAME or GSM encoder in ffmpeg";
    }
    WriteFileBytes(dir.File("cut.16sv"), CutStereo16sv(3300));
    WriteFileBytes(dir.File("late-zero.aiff"), AiffWithLateComm(ReadFileBytes(dir.File("a.aiff")), 5000, true));
    MusicRun r = RunMusicApplet(dir, "savetwice");
    ASSERT_EQ(r.run.exitCode, 0) << r.run.err;
    // Name, LoadSample, OpenMusic, the two SaveMusics, #ATTRCANSEEK, #ATTRPOSITION between
    // the saves: back at the start, where the second save begins.
    const std::vector<std::string> want = {"vbr10.mp3 0 0 0 0 1 0", "vbr03.mp3 0 0 0 0 1 0", "cbr.mp3 0 0 0 0 1 0",
                                           "gsm.wav 0 0 0 0 0 0"};
    ASSERT_GE(r.run.lines.size(), 6u) << r.run.err;
    EXPECT_EQ(std::vector<std::string>(r.run.lines.begin(), r.run.lines.begin() + 4), want) << r.run.err;
    EXPECT_EQ(r.run.lines[4].substr(0, 18), "cut.16sv 1357 1357");
    EXPECT_EQ(r.run.lines[5].substr(0, 24), "late-zero.aiff 1357 1357");
    for (const char *name : {"vbr10.mp3", "vbr03.mp3", "cbr.mp3", "gsm.wav"}) {
        SCOPED_TRACE(name);
        int channels = 0;
        FramesOf(dir.File(name), &channels);
        ASSERT_GT(channels, 0);
        int64_t reference = (int64_t)FfmpegDecode(dir, name).size() / channels;
        const int64_t frame = std::string(name) == "gsm.wav" ? 0 : 1152;
        std::string stem = dir.File(name);
        EXPECT_NEAR(FramesOf(stem + ".s.wav"), reference, frame);
        EXPECT_NEAR(FramesOf(stem + ".m.wav"), reference, frame);
        EXPECT_EQ(ReadFileBytes(stem + ".m2.wav"), ReadFileBytes(stem + ".m.wav"));
    }
}

} // namespace
