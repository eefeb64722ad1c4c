// media_native_test.cpp - the "native" decoder: FLAC, float WAVE, Ogg Vorbis and MP3
// files written by libsndfile here (a format whose encoder is missing is skipped) load as
// samples and stream as sources with the same frames; lossless ones give the written
// values back; seeking; a file with more than two channels is refused; files made by ffmpeg
// with nothing to play or a rate of 0 are refused, and decoded lengths are ffmpeg's.
#include "media/lvsound.h"
#include "media/media_internal.h"
#include "media/lvmpegscan.h"
#include "base/lverrors.h"
#include "media_fixtures.h"
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <sndfile.h>

namespace {

std::vector<int16_t> Tone(int frames, int channels)
{
    std::vector<int16_t> v;
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) v.push_back((int16_t)(8000 * std::sin(i * (0.05 + 0.03 * c))));
    return v;
}

// Writes the frames in a libsndfile format; false when this libsndfile cannot. A float
// format holds them as every tool writes float data, at 1/32768 of their value.
bool Encode(const std::string &path, int format, int rate, int channels, const std::vector<int16_t> &pcm)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    if (!sf_format_check(&info)) return false;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    int sub = format & SF_FORMAT_SUBMASK;
    if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) {
        std::vector<float> scaled;
        for (int16_t v : pcm) scaled.push_back(v / 32768.0f);
        sf_writef_float(f, scaled.data(), (sf_count_t)(pcm.size() / channels));
    } else {
        sf_writef_short(f, pcm.data(), (sf_count_t)(pcm.size() / channels));
    }
    sf_close(f);
    return true;
}

TEST(NativeDecoder, FormatsLoadAndStreamAlike)
{
    struct Case {
        const char *name;
        int format;
        bool lossless;
        const char *type;
    } cases[] = {
        {"t.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true, "FLAC"},
        {"t.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true, "RIFF WAVE"},
        {"t.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, "Ogg Vorbis"},
        {"t.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false, "MPEG audio"},
    };
    MediaScratch dir;
    const int frames = 22050, channels = 2;
    std::vector<int16_t> pcm = Tone(frames, channels);
    int ran = 0;
    for (const Case &c : cases) {
        std::string path = dir.File(c.name);
        if (!Encode(path, c.format, 44100, channels, pcm)) continue;
        ran++;
        lvLoadedSample loaded;
        ASSERT_EQ(LoadSampleFile(path.c_str(), "native", nullptr, nullptr, &loaded), 0) << c.name;
        EXPECT_STREQ(loaded.typeName, c.type);
        EXPECT_EQ(loaded.rate, 44100);
        const lvSampleBuffer *b = loaded.sample;
        ASSERT_EQ(b->channels, 2);
        ASSERT_EQ(b->bits, 16);
        const int16_t *whole = (const int16_t *)b->data;
        if (c.lossless) {
            ASSERT_EQ(b->frames, frames) << c.name;
            for (int i = 0; i < frames * channels; i++) ASSERT_NEAR(whole[i], pcm[i], 1) << c.name << " " << i;
        }
        // Streamed in odd pieces: the same frames.
        lvSoundSource *s = nullptr;
        ASSERT_EQ(OpenSoundSource(path.c_str(), "native", nullptr, nullptr, 0, 0, 1, &s, nullptr), 0);
        EXPECT_EQ(s->kind, LV_SRC_NATIVE);
        // MPEG files carry their bitrate in the pre-scanned headers.
        if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
            EXPECT_GT(s->bitrate, 8000) << c.name;
        }
        std::vector<int16_t> streamed;
        std::vector<int16_t> piece(2 * 777);
        for (;;) {
            int ended = 0;
            int64_t got = ReadSoundSource(s, piece.data(), 777, &ended);
            streamed.insert(streamed.end(), piece.begin(), piece.begin() + got * 2);
            if (ended || got <= 0) break;
        }
        ASSERT_EQ((int64_t)streamed.size(), b->frames * 2) << c.name;
        EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), whole)) << c.name;
        if (s->canSeek && c.lossless) {
            SeekSoundSource(s, 1000);
            int ended = 0;
            ASSERT_EQ(ReadSoundSource(s, piece.data(), 10, &ended), 10);
            for (int i = 0; i < 20; i++) EXPECT_NEAR(piece[i], pcm[2000 + i], 1) << c.name;
        }
        FreeSoundSource(s);
        DisposeSampleBuffer(loaded.sample);
    }
    if (!ran) GTEST_SKIP() << "no encoder in this libsndfile";
}

TEST(NativeDecoder, MoreThanTwoChannelsAndNoiseAreRefused)
{
    MediaScratch dir;
    std::string path = dir.File("quad.flac");
    if (!Encode(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 4, Tone(100, 4))) GTEST_SKIP();
    lvSoundSource *s = nullptr;
    EXPECT_EQ(OpenSoundSource(path.c_str(), "native", nullptr, nullptr, 0, 0, 1, &s, nullptr), ERR_OPENSOUND2);
    WriteFileBytes(dir.File("noise.bin"), Bytes(5000, 0x5A));
    EXPECT_EQ(OpenSoundSource(dir.File("noise.bin").c_str(), "native", nullptr, nullptr, 0, 0, 1, &s, nullptr),
              ERR_OPENSOUND2);
}

// Polls the decode-ahead until the worker waits (ring two-thirds full or the decoder
// ended); false after ten seconds.
bool WaitDecoderPaused(lvSoundSource *s, int64_t *queued, int64_t *most)
{
    for (int i = 0; i < 10000; i++) {
        int paused = 0;
        if (GetNativeDecodeAhead(s, queued, most, &paused) && paused) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A streamed decode runs ahead of the reader by two to three seconds and no more: the
// worker pauses at two seconds queued and goes on once the reader took the queue below
// that; what the reader gets is the whole decode's frames in order.
TEST(NativeDecoder, StreamedDecodeStaysWithinThreeSecondsAhead)
{
    MediaScratch dir;
    const int rate = 8000, frames = 10 * rate;
    std::string path = dir.File("long.flac");
    std::vector<int16_t> pcm = Tone(frames, 2);
    if (!Encode(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, rate, 2, pcm)) GTEST_SKIP() << "no FLAC encoder";
    lvSoundSource *s = nullptr;
    ASSERT_EQ(OpenSoundSource(path.c_str(), "native", nullptr, nullptr, 0, 0, 1, &s, nullptr), 0);
    int64_t queued = 0, most = 0;
    int paused = 0;
    EXPECT_EQ(GetNativeDecodeAhead(s, &queued, &most, &paused), 0) << "no worker before the first read";
    std::vector<int16_t> got((size_t)frames * 2 + 2);
    int64_t done = 0;
    int ended = 0;
    auto read = [&](int64_t n) {
        int64_t r = ReadSoundSource(s, got.data() + done * 2, n, &ended);
        ASSERT_EQ(r, n);
        done += r;
    };
    read(100);
    ASSERT_TRUE(WaitDecoderPaused(s, &queued, &most));
    EXPECT_GE(queued, 2 * rate);
    EXPECT_LE(most, 3 * rate);
    read(rate); // below two seconds: it decodes on and pauses again
    ASSERT_TRUE(WaitDecoderPaused(s, &queued, &most));
    EXPECT_GE(queued, 2 * rate);
    EXPECT_LE(most, 3 * rate);
    while (!ended) {
        int64_t r = ReadSoundSource(s, got.data() + done * 2, 777, &ended);
        ASSERT_GE(r, 0);
        if (r == 0 && !ended) FAIL() << "no end";
        done += r;
    }
    EXPECT_EQ(done, frames);
    ASSERT_TRUE(GetNativeDecodeAhead(s, &queued, &most, &paused));
    EXPECT_LE(most, 3 * rate);
    for (int i = 0; i < frames * 2; i++) ASSERT_NEAR(got[i], pcm[i], 1) << i;
    // A seek stops the worker; the next read decodes from the new place.
    SeekSoundSource(s, 4000);
    EXPECT_EQ(GetNativeDecodeAhead(s, &queued, &most, &paused), 0);
    done = 0;
    read(10);
    for (int i = 0; i < 20; i++) EXPECT_NEAR(got[i], pcm[8000 + i], 1) << i;
    FreeSoundSource(s); // with the worker running ahead
}

// ---- Files with nothing to play, rates of 0, decoded lengths -----------------------------

// Runs ffmpeg quietly; false when it is missing or fails.
bool Ffmpeg(const std::string &arguments)
{
    return std::system(("ffmpeg -hide_banner -loglevel quiet -nostdin -y " + arguments + " 2>/dev/null").c_str()) == 0;
}

// The frames ffmpeg decodes from a file (one channel's worth), or -1.
int64_t FfmpegFrames(const std::string &path)
{
    FILE *pipe = popen(("ffmpeg -hide_banner -loglevel quiet -nostdin -i '" + path + "' -f s16le -ac 1 - 2>/dev/null").c_str(), "r");
    if (!pipe) return -1;
    char buffer[65536];
    int64_t bytes = 0;
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes += (int64_t)got;
    return pclose(pipe) == 0 ? bytes / 2 : -1;
}

// The byte after the FLAC metadata blocks, or 0.
size_t FlacAudioStart(const Bytes &b)
{
    size_t at = 4;
    while (at + 4 <= b.size()) {
        bool last = b[at] & 0x80;
        at += 4 + ((size_t)b[at + 1] << 16 | (size_t)b[at + 2] << 8 | b[at + 3]);
        if (last) return at;
    }
    return 0;
}

// Breaks the sync code of every frame, so that no frame decodes.
Bytes DamageEveryFlacFrame(Bytes b)
{
    for (size_t i = FlacAudioStart(b); i + 1 < b.size(); i++)
        if (b[i] == 0xFF && (b[i + 1] & 0xFE) == 0xF8) b[i + 1] = 0;
    return b;
}

// Streams a source to its end: its frames, or -1 when it does not open.
int64_t StreamedFrames(const std::string &path)
{
    lvSoundSource *s = nullptr;
    if (OpenSoundSource(path.c_str(), "inbuilt|native", nullptr, nullptr, 0, 0, 1, &s, nullptr)) return -1;
    std::vector<int16_t> piece(2 * 4096);
    int64_t total = 0;
    for (int ended = 0; !ended;) {
        int64_t got = ReadSoundSource(s, piece.data(), 4096, &ended);
        if (got <= 0) break;
        total += got;
    }
    FreeSoundSource(s);
    return total;
}

// ffmpeg's decode of a file as 16-bit frames of channels channels (empty when it fails).
std::vector<int16_t> FfmpegPcm(const std::string &path, int channels)
{
    std::string command = "ffmpeg -hide_banner -loglevel quiet -nostdin -i '" + path + "' -f s16le -ac " +
                          std::to_string(channels) + " - 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::vector<int16_t> pcm;
    int16_t buffer[8192];
    for (size_t got; (got = fread(buffer, 2, 8192, pipe)) > 0;) pcm.insert(pcm.end(), buffer, buffer + got);
    return pclose(pipe) == 0 ? pcm : std::vector<int16_t>{};
}

// The mean difference of a's first channel from b's over count frames from a's frame at
// and b's frame at + lag (at most lag frames either way: the best lag).
double AlignedDifference(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int channels, int64_t at,
                         int64_t count, int most)
{
    double best = 1e9;
    const int64_t aFrames = (int64_t)a.size() / channels, bFrames = (int64_t)b.size() / channels;
    for (int lag = -most; lag <= most; lag++) {
        if (at < 0 || at + count > aFrames || at + lag < 0 || at + lag + count > bFrames) continue;
        double sum = 0;
        for (int64_t i = 0; i < count; i++) sum += std::abs(a[(at + i) * channels] - b[(at + lag + i) * channels]);
        best = std::min(best, sum / count);
    }
    return best;
}

// What reaches stderr while it lives (a file takes it in place of fd 2).
struct StderrCatch {
    int saved;
    FILE *errors;
    StderrCatch()
    {
        fflush(stderr);
        saved = dup(2);
        errors = tmpfile();
        dup2(fileno(errors), 2);
    }
    // The bytes written so far; stderr is given back.
    long Bytes()
    {
        if (saved >= 0) {
            fflush(stderr);
            dup2(saved, 2);
            close(saved);
            saved = -1;
        }
        return ftell(errors);
    }
    ~StderrCatch()
    {
        Bytes();
        fclose(errors);
    }
};

// A file loads as ffmpeg decodes it: as a sample and as a streamed music, within one
// MPEG frame (spf) of ffmpeg's length, and its first and last quarter seconds hold
// ffmpeg's values (the first where ffmpeg has them, the last aligned within spf frames:
// a damaged frame between may be decoded or skipped); the music's length says as much. Nothing reaches stderr.
// like: the file whose decode it is compared with (the file itself when empty); claim:
// how far the length told at the open may be from it (spf when 0).
void ExpectLikeFfmpeg(const std::string &path, int spf, const std::string &like = "", int claim = 0)
{
    SCOPED_TRACE(path);
    lvLoadedSample loaded;
    StderrCatch caught;
    int code = LoadSampleFile(path.c_str(), "inbuilt|native", nullptr, nullptr, &loaded);
    lvSoundSource *s = nullptr;
    int opened = OpenSoundSource(path.c_str(), "inbuilt|native", nullptr, nullptr, 0, 0, 1, &s, nullptr);
    int64_t streamed = StreamedFrames(path);
    EXPECT_EQ(caught.Bytes(), 0) << "the decoder wrote to stderr";
    ASSERT_EQ(code, 0);
    ASSERT_EQ(opened, 0);
    const int channels = loaded.sample->channels;
    std::vector<int16_t> ours((int16_t *)loaded.sample->data,
                              (int16_t *)loaded.sample->data + loaded.sample->frames * channels);
    DisposeSampleBuffer(loaded.sample);
    int64_t total = s->totalFrames, rate = s->rate;
    // A seek into the first half (before any damage) gives the frames a whole decode has.
    const int64_t at = total / 4;
    ASSERT_TRUE(s->canSeek);
    SeekSoundSource(s, at);
    std::vector<int16_t> piece(1024 * channels);
    int ended = 0;
    ASSERT_EQ(ReadSoundSource(s, piece.data(), 1024, &ended), 1024);
    FreeSoundSource(s);
    std::vector<int16_t> there(ours.begin() + at * channels, ours.begin() + (at + 1024) * channels);
    EXPECT_LT(AlignedDifference(there, piece, channels, 0, 1024, 0), 64.0) << "after a seek";
    std::vector<int16_t> theirs = FfmpegPcm(like.empty() ? path : like, channels);
    const int64_t reference = (int64_t)theirs.size() / channels;
    ASSERT_GT(reference, 4 * spf);
    EXPECT_NEAR((int64_t)ours.size() / channels, reference, spf);
    EXPECT_NEAR(total, reference, claim ? claim : spf);
    EXPECT_NEAR(streamed, reference, spf);
    const int64_t window = std::min<int64_t>(rate / 4, reference / 4);
    // The start lines up as it is: an encoder's delay kept (or dropped twice) is no lag.
    EXPECT_LT(AlignedDifference(theirs, ours, channels, 0 + spf, window, 8), 64.0) << "the start";
    EXPECT_LT(AlignedDifference(theirs, ours, channels, reference - window - spf, window, spf), 64.0) << "the end";
}

// Every loader refuses a rate of 0 and a file of which nothing decodes (1357, as the WAVE
// reader's refusal), and a sample is as long as its decoder's sound: ffmpeg's decode for
// MP3 with and without a Xing header, and what the same file streams as a music. Before,
// a FLAC with every frame damaged loaded as silence, an AIFF of rate 0 loaded at 1 Hz and
// an MP3 without a Xing header had silence appended to its estimated length.
TEST(NativeDecoder, NothingToPlayAndRateZeroAreRefusedAndLengthsAreTheDecoders)
{
    MediaScratch dir;
    const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=";
    auto made = [&](const char *name, const std::string &arguments) {
        return Ffmpeg(arguments + " '" + dir.File(name) + "'");
    };
    if (!made("short.flac", sine + "44100:duration=0.5") || !made("long.flac", sine + "8000:duration=3") ||
        !made("a.aiff", sine + "8000:duration=0.5") || !made("a.wav", sine + "8000:duration=0.5") ||
        !made("f.wav", sine + "8000:duration=0.5 -c:a pcm_f32le") || !made("a.au", sine + "8000:duration=0.5") ||
        !made("xing.mp3", sine + "44100:duration=1.3 -c:a libmp3lame -b:a 128k") ||
        !made("plain.mp3", sine + "44100:duration=1.3 -c:a libmp3lame -b:a 128k -write_xing 0"))
        GTEST_SKIP() << "no ffmpeg with FLAC, AIFF, AU and LAME encoders";
    auto patched = [&](const char *from, const char *to, auto change) {
        Bytes b = ReadFileBytes(dir.File(from));
        change(b);
        WriteFileBytes(dir.File(to), b);
    };
    auto find = [](const Bytes &b, const char *id) {
        for (size_t i = 0; i + 4 <= b.size(); i++)
            if (!memcmp(b.data() + i, id, 4)) return i;
        return b.size();
    };
    auto aiffRate = [&](const char *to, Bytes extended) {
        patched("a.aiff", to, [&](Bytes &b) { std::copy(extended.begin(), extended.end(), b.begin() + find(b, "COMM") + 16); });
    };
    WriteFileBytes(dir.File("short-damaged.flac"), DamageEveryFlacFrame(ReadFileBytes(dir.File("short.flac"))));
    WriteFileBytes(dir.File("long-damaged.flac"), DamageEveryFlacFrame(ReadFileBytes(dir.File("long.flac"))));
    aiffRate("zero.aiff", Bytes(10, 0));
    aiffRate("half.aiff", Bytes{0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0});  // 0.5 Hz
    aiffRate("negative.aiff", Bytes{0xC0, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}); // -8000 Hz
    patched("a.wav", "zero.wav", [&](Bytes &b) { std::fill_n(b.begin() + find(b, "fmt ") + 12, 4, 0); });
    patched("f.wav", "zero-float.wav", [&](Bytes &b) { std::fill_n(b.begin() + find(b, "fmt ") + 12, 4, 0); });
    patched("short.flac", "zero.flac", [](Bytes &b) { b[18] = 0, b[19] = 0, b[20] &= 0x0F; });
    patched("a.au", "zero.au", [](Bytes &b) { std::fill_n(b.begin() + 16, 4, 0); });

    // A file that loads has ffmpeg's length, and streams as long.
    struct Case {
        const char *file;
        int code; // LoadSampleFile's answer
        int rate; // when loaded
    } cases[] = {
        {"short.flac", 0, 44100},
        {"short-damaged.flac", ERR_OPENSOUND2, 0},
        {"long-damaged.flac", ERR_OPENSOUND2, 0},
        {"a.aiff", 0, 8000},
        {"zero.aiff", ERR_OPENSOUND2, 0},
        {"half.aiff", ERR_OPENSOUND2, 0},
        {"negative.aiff", ERR_OPENSOUND2, 0},
        {"zero.wav", ERR_OPENSOUND2, 0},
        {"zero-float.wav", ERR_OPENSOUND2, 0},
        {"zero.flac", ERR_OPENSOUND2, 0},
        {"zero.au", ERR_OPENSOUND2, 0},
        {"xing.mp3", 0, 44100},
        {"plain.mp3", 0, 44100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir.File(c.file);
        lvLoadedSample loaded;
        int code = LoadSampleFile(path.c_str(), "inbuilt|native", nullptr, nullptr, &loaded);
        EXPECT_EQ(code, c.code);
        if (code == 0 && c.code) DisposeSampleBuffer(loaded.sample);
        if (code || c.code) {
            // Opened as a music it is refused alike.
            lvSoundSource *s = nullptr;
            int opened = OpenSoundSource(path.c_str(), "inbuilt|native", nullptr, nullptr, 0, 0, 1, &s, nullptr);
            EXPECT_EQ(opened, c.code);
            if (!opened) FreeSoundSource(s);
            continue;
        }
        EXPECT_EQ(loaded.rate, c.rate);
        int64_t frames = loaded.sample->frames;
        DisposeSampleBuffer(loaded.sample);
        EXPECT_EQ(frames, FfmpegFrames(path));
        EXPECT_EQ(frames, StreamedFrames(path));
    }
}

// MP3s of every kind load as long as ffmpeg decodes them, within one MPEG frame, as
// samples and as streamed musics, and a music's length says as much. libsndfile ended a
// file at the length estimated from its first frame's bit rate: a variable bit rate
// without a Xing header loaded 77,012 of 442,368 frames (10 s) and 4,373 of 14,976
// (0.3 s), with 0. A stereo 16SV cut inside its left plane holds no whole frame and an
// AIFF whose rate is 0 after a chunk longer than 4 KiB loaded at 1 Hz: both are refused
// (1357) as samples and as musics alike, the 16SV by no other loader either (libsndfile
// read its planes as interleaved frames).
TEST(NativeDecoder, EveryMp3LoadsWholeAndDamagedFilesAreRefused)
{
    MediaScratch dir;
    const std::string sweep = "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*(200+300*t)*t)|0.3*sin(2*PI*440*t):s=";
    struct Mp3 {
        const char *name, *args;
        int samplesPerFrame;
    } mp3s[] = {
        {"vbr10.mp3", "44100:d=10' -ac 2 -c:a libmp3lame -q:a 4 -write_xing 0", 1152},
        {"vbr03.mp3", "44100:d=0.3' -ac 2 -c:a libmp3lame -q:a 4 -write_xing 0", 1152},
        {"vbr10xing.mp3", "44100:d=10' -ac 2 -c:a libmp3lame -q:a 4", 1152},
        {"cbr.mp3", "44100:d=2.2' -ac 1 -c:a libmp3lame -b:a 96k -write_xing 0", 1152},
        {"mpeg2.mp3", "22050:d=2' -ac 1 -c:a libmp3lame -q:a 6 -write_xing 0", 576},
    };
    for (const Mp3 &m : mp3s)
        if (!Ffmpeg(sweep + m.args + " '" + dir.File(m.name) + "'")) GTEST_SKIP() << "no ffmpeg with LAME";
    for (const Mp3 &m : mp3s) {
        SCOPED_TRACE(m.name);
        std::string path = dir.File(m.name);
        int64_t reference = FfmpegFrames(path);
        ASSERT_GT(reference, 0);
        lvLoadedSample loaded;
        ASSERT_EQ(LoadSampleFile(path.c_str(), "inbuilt|native", nullptr, nullptr, &loaded), 0);
        EXPECT_NEAR(loaded.sample->frames, reference, m.samplesPerFrame);
        EXPECT_STREQ(loaded.typeName, "MPEG audio");
        DisposeSampleBuffer(loaded.sample);
        lvSoundSource *s = nullptr;
        ASSERT_EQ(OpenSoundSource(path.c_str(), "inbuilt|native", nullptr, nullptr, 0, 0, 1, &s, nullptr), 0);
        EXPECT_NEAR(s->totalFrames, reference, m.samplesPerFrame);
        EXPECT_TRUE(s->canSeek);
        FreeSoundSource(s);
        EXPECT_NEAR(StreamedFrames(path), reference, m.samplesPerFrame);
        ExpectLikeFfmpeg(path, m.samplesPerFrame);
    }

    // A stereo 16SV cut in half, and an AIFF whose COMM chunk follows 5,000 bytes of
    // annotation with a rate of 8000 or 0.
    WriteFileBytes(dir.File("cut.16sv"), CutStereo16sv(3300));
    if (!Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5 '" + dir.File("a.aiff") + "'"))
        GTEST_SKIP() << "no ffmpeg";
    Bytes aiff = ReadFileBytes(dir.File("a.aiff"));
    WriteFileBytes(dir.File("late.aiff"), AiffWithLateComm(aiff, 5000, false));
    WriteFileBytes(dir.File("late-zero.aiff"), AiffWithLateComm(aiff, 5000, true));
    struct Damaged {
        const char *name;
        int code;
        int64_t frames;
    } files[] = {
        {"cut.16sv", ERR_OPENSOUND2, 0},
        {"late.aiff", 0, 4000},
        {"late-zero.aiff", ERR_OPENSOUND2, 0},
    };
    for (const Damaged &f : files) {
        SCOPED_TRACE(f.name);
        std::string path = dir.File(f.name);
        lvLoadedSample loaded;
        int code = LoadSampleFile(path.c_str(), "inbuilt|native", nullptr, nullptr, &loaded);
        EXPECT_EQ(code, f.code);
        if (!code) {
            EXPECT_EQ(loaded.sample->frames, f.frames);
            DisposeSampleBuffer(loaded.sample);
        }
        lvSoundSource *s = nullptr;
        code = OpenSoundSource(path.c_str(), "inbuilt|native", nullptr, nullptr, 0, 0, 1, &s, nullptr);
        EXPECT_EQ(code, f.code);
        if (!code) {
            EXPECT_EQ(s->totalFrames, f.frames);
            FreeSoundSource(s);
        }
    }
}

// GSM 6.10 in a WAVE, which libsndfile cannot seek: read to its end, a rewind to the start
// gives the same frames again (it gave none: the seek failed and the source stayed at
// its end), while a seek elsewhere is still refused.
TEST(NativeDecoder, UnseekableDecoderRewindsByOpeningAgain)
{
    MediaScratch dir;
    if (!Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.32 -c:a gsm_ms '" + dir.File("gsm.wav") + "'"))
        GTEST_SKIP() << "no ffmpeg with the GSM encoder";
    std::string path = dir.File("gsm.wav");
    lvSoundSource *s = nullptr;
    ASSERT_EQ(OpenSoundSource(path.c_str(), "inbuilt|native", nullptr, nullptr, 0, 0, 1, &s, nullptr), 0);
    EXPECT_FALSE(s->canSeek);
    auto readAll = [&] {
        std::vector<int16_t> all, piece(1000);
        for (int ended = 0; !ended;) {
            int64_t got = ReadSoundSource(s, piece.data(), 1000, &ended);
            if (got <= 0) break;
            all.insert(all.end(), piece.begin(), piece.begin() + got);
        }
        return all;
    };
    std::vector<int16_t> first = readAll();
    EXPECT_EQ((int64_t)first.size(), FfmpegFrames(path));
    EXPECT_EQ(s->position, (int64_t)first.size());
    SeekSoundSource(s, 100);
    EXPECT_EQ(s->position, (int64_t)first.size()) << "a seek past the start needs a seekable decoder";
    for (int pass = 0; pass < 2; pass++) {
        SeekSoundSource(s, 0);
        EXPECT_EQ(s->position, 0);
        EXPECT_EQ(readAll(), first) << "pass " << pass;
    }
    FreeSoundSource(s);
}

} // namespace

#include "media/lvmpegscan.h"

namespace {

struct ScanCase {
    const char *name;
    Bytes file;
    int64_t fileSize;
    bool ok;
    int kind;
    int64_t offset, samples, durationMs;
    int bitrate, rate, samplesPerFrame;
};

void Put32(Bytes &b, size_t at, uint32_t v)
{
    if (b.size() < at + 4) b.resize(at + 4, 0);
    b[at] = (uint8_t)(v >> 24), b[at + 1] = (uint8_t)(v >> 16), b[at + 2] = (uint8_t)(v >> 8), b[at + 3] = (uint8_t)v;
}

Bytes Frame(uint32_t header, size_t bytes = 600)
{
    Bytes b(bytes, 0);
    Put32(b, 0, header);
    return b;
}

Bytes WithTag(Bytes audio, bool footer)
{
    // Size 257 in syncsafe bytes: 0x00 0x00 0x02 0x01.
    Bytes tag = {'I', 'D', '3', 4, 0, (uint8_t)(footer ? 0x10 : 0), 0, 0, 2, 1};
    tag.resize(10 + 257 + (footer ? 10 : 0), 0);
    tag.insert(tag.end(), audio.begin(), audio.end());
    return tag;
}

Bytes Xing(uint32_t header, size_t at, uint32_t flags, uint32_t frames, uint32_t bytes)
{
    Bytes b = Frame(header);
    memcpy(b.data() + at, "Xing", 4);
    Put32(b, at + 4, flags);
    size_t field = at + 8;
    if (flags & 1) Put32(b, field, frames), field += 4;
    if (flags & 2) Put32(b, field, bytes);
    return b;
}

Bytes Vbri(uint32_t header, uint32_t bytes, uint32_t frames)
{
    Bytes b = Frame(header);
    memcpy(b.data() + 36, "VBRI", 4);
    Put32(b, 46, bytes);
    Put32(b, 50, frames);
    return b;
}

TEST(MpegScan, TagsHeadersXingAndVbri)
{
    const uint32_t mpeg1 = 0xFFFB9000;  // MPEG-1 layer III, 128 kbit/s, 44100 Hz, stereo
    const uint32_t mpeg2 = 0xFFF380C0;  // MPEG-2 layer III, 64 kbit/s, 22050 Hz, mono
    const uint32_t layer1 = 0xFFFF9000; // MPEG-1 layer I, 288 kbit/s, 44100 Hz
    ScanCase cases[] = {
        {"cbr", Frame(mpeg1), 441000, true, LV_MPEGSCAN_CBR, 0, 1215506, 27562, 128000, 44100, 1152},
        {"id3 footer", WithTag(Frame(mpeg1), true), 277 + 441000, true, LV_MPEGSCAN_CBR, 277, 1215506, 27562, 128000,
         44100, 1152},
        {"id3", WithTag(Frame(mpeg1), false), 267 + 441000, true, LV_MPEGSCAN_CBR, 267, 1215506, 27562, 128000, 44100,
         1152},
        {"xing frames", Xing(mpeg1, 36, 3, 1000, 400000), 500000, true, LV_MPEGSCAN_XING, 0, 1152000, 26122, 122500,
         44100, 1152},
        {"xing bytes only", Xing(mpeg1, 36, 2, 0, 400000), 441000, true, LV_MPEGSCAN_CBR, 0, 1215506, 27562, 128000,
         44100, 1152},
        {"mpeg-2 xing", Xing(mpeg2, 13, 1, 2000, 0), 96000, true, LV_MPEGSCAN_XING, 0, 1152000, 52244, 14700, 22050,
         576},
        {"xing zero frames", Xing(mpeg1, 36, 1, 0, 0), 1000, true, LV_MPEGSCAN_XING, 0, 0, 0, 128000, 44100, 1152},
        {"vbri", Vbri(mpeg2, 200000, 2000), 300000, true, LV_MPEGSCAN_VBRI, 0, 1152000, 52244, 30625, 22050, 576},
        {"layer I", Frame(layer1), 36000, true, LV_MPEGSCAN_CBR, 0, 44100, 1000, 288000, 44100, 384},
        {"no sync", Bytes(600, 0x11), 600, false, 0, 0, 0, 0, 0, 0, 0},
        {"reserved version", Frame(0xFFE99000), 600, false, 0, 0, 0, 0, 0, 0, 0},
        {"tag past the end", Bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0x7F, 0x7F}), 10, false, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const ScanCase &c : cases) {
        lvMpegScan s;
        ASSERT_EQ(ScanMpegAudio(c.file.data(), c.file.size(), c.fileSize, &s), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(s.kind, c.kind) << c.name;
        EXPECT_EQ(s.audioOffset, c.offset) << c.name;
        EXPECT_EQ(s.samples, c.samples) << c.name;
        EXPECT_EQ(s.durationMs, c.durationMs) << c.name;
        EXPECT_EQ(s.bitrate, c.bitrate) << c.name;
        EXPECT_EQ(s.header.rate, c.rate) << c.name;
        EXPECT_EQ(s.header.samplesPerFrame, c.samplesPerFrame) << c.name;
    }
    lvMpegHeader h;
    ASSERT_TRUE(ParseMpegHeader(Frame(mpeg1).data(), &h));
    EXPECT_EQ(h.frameBytes, 417);
    ASSERT_TRUE(ParseMpegHeader(Frame(mpeg2).data(), &h));
    EXPECT_EQ(h.frameBytes, 208);
    EXPECT_EQ(h.channels, 1);
}

} // namespace

namespace {

Bytes Joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A stereo sweep of rateAndLength ("44100:d=2") encoded with codec as dir's name.
bool MakeSweep(const MediaScratch &dir, const char *name, const std::string &rateAndLength, const std::string &codec)
{
    return Ffmpeg("-f lavfi -i 'aevalsrc=0.5*sin(2*PI*(200+300*t)*t)|0.3*sin(2*PI*440*t):s=" + rateAndLength +
                  "' -ac 2 " + codec + " '" + dir.File(name) + "'");
}

// A source's bit rate, or -1 when it does not open.
int SourceBitrate(const std::string &path)
{
    lvSoundSource *s = nullptr;
    if (OpenSoundSource(path.c_str(), "inbuilt|native", nullptr, nullptr, 0, 0, 1, &s, nullptr)) return -1;
    int bitrate = s->bitrate;
    FreeSoundSource(s);
    return bitrate;
}

// An MP3 with neither a Xing header nor tags.
const char *const kPlainMp3 = "-c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0";

// The offsets of an MP3's frames (after its ID3v2 tags) as far as they follow one another.
std::vector<size_t> Mp3Frames(const Bytes &b)
{
    std::vector<size_t> frames;
    lvMpegHeader h;
    for (size_t at = SkipId3v2Tags(b.data(), b.size());
         at + 4 <= b.size() && ParseMpegHeader(&b[at], &h) && h.frameBytes > 0; at += (size_t)h.frameBytes)
        frames.push_back(at);
    return frames;
}

} // namespace

// MP3s behind junk or odd tags load as ffmpeg plays them. Junk in front of the first frame, an ID3v2
// tag whose size is one off and 1,000 bytes between the tag and the first frame were
// refused (1357): libsndfile decided "not MPEG" before libmpg123 was asked; an ID3v2.4
// footer too.
TEST(NativeDecoder, Mp3sBehindJunkAndOddTagsLoadAsFfmpegPlaysThem)
{
    MediaScratch dir;
    if (!MakeSweep(dir, "base.mp3", "44100:d=2", kPlainMp3) ||
        !MakeSweep(dir, "tagged.mp3", "44100:d=2", "-c:a libmp3lame -b:a 128k -id3v2_version 4 -metadata title=x"))
        GTEST_SKIP() << "no ffmpeg with LAME";
    const Bytes base = ReadFileBytes(dir.File("base.mp3")), tagged = ReadFileBytes(dir.File("tagged.mp3"));
    auto part = [](const Bytes &b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); };

    Bytes noise(1000);
    for (size_t i = 0; i < noise.size(); i++) noise[i] = (uint8_t)(i * 2654435761u >> 13);
    WriteFileBytes(dir.File("noise-front.mp3"), Joined({noise, base}));
    WriteFileBytes(dir.File("zeros-front.mp3"), Joined({Bytes(70000, 0), base}));
    const size_t tag = SkipId3v2Tags(tagged.data(), tagged.size());
    ASSERT_GT(tag, 10u);
    Bytes longer = tagged, shorter = tagged;
    longer[9]++;   // the tag's size one byte too long: it ends inside the first frame
    shorter[9]--;  // one too short: a byte of the tag in front of the first frame
    WriteFileBytes(dir.File("tag-long.mp3"), longer);
    WriteFileBytes(dir.File("tag-short.mp3"), shorter);
    WriteFileBytes(dir.File("tag-gap.mp3"), Joined({part(tagged, 0, tag), Bytes(1000, 0), part(tagged, tag, tagged.size())}));
    // An ID3v2.4 tag with its footer ("3DI" and the header's other nine bytes after the
    // tag's body), which the header's flag announces.
    Bytes footed = part(tagged, 0, tag);
    footed[5] |= 0x10;
    Bytes footer = part(footed, 0, 10);
    footer[0] = '3', footer[1] = 'D', footer[2] = 'I';
    WriteFileBytes(dir.File("tag-footer.mp3"), Joined({footed, footer, part(tagged, tag, tagged.size())}));
    // A tag of 1 MB (its padding) before the frames: past the pre-scan's first bytes.
    const uint32_t padding = 1 << 20;
    Bytes big = {'I', 'D', '3', 4, 0, 0, (uint8_t)(padding >> 21 & 0x7F), (uint8_t)(padding >> 14 & 0x7F),
                 (uint8_t)(padding >> 7 & 0x7F), (uint8_t)(padding & 0x7F)};
    big.resize(10 + padding);
    WriteFileBytes(dir.File("big-tag.mp3"), Joined({big, base}));
    ExpectLikeFfmpeg(dir.File("big-tag.mp3"), 1152);
    EXPECT_NEAR(SourceBitrate(dir.File("big-tag.mp3")), 128000, 4000);
    // MP3 in a RIFF WAVE (libsndfile's own libmpg123 decodes it).
    ASSERT_TRUE(MakeSweep(dir, "mp3.wav", "44100:d=2", "-c:a libmp3lame -b:a 128k -f wav"));
    ExpectLikeFfmpeg(dir.File("mp3.wav"), 1152);
    EXPECT_NEAR(SourceBitrate(dir.File("mp3.wav")), 128000, 4000);
    for (const char *name : {"noise-front.mp3", "zeros-front.mp3", "tag-long.mp3", "tag-footer.mp3"})
        ExpectLikeFfmpeg(dir.File(name), 1152);
    // ffmpeg misses the LAME tag behind a byte of tag or a gap and keeps the encoder's
    // delay: these load as the undamaged file plays.
    for (const char *name : {"tag-short.mp3", "tag-gap.mp3"})
        ExpectLikeFfmpeg(dir.File(name), 1152, dir.File("tagged.mp3"));
}

// A FLAC loads as long as its frames are, whatever its STREAMINFO counts: a twentieth
// of them loaded 4,410 of 88,200 frames with 0, ten times them made a music claim 20 s,
// and a FLAC written through a pipe (a count of 0, "unknown") was refused as a sample.
TEST(NativeDecoder, FlacLengthIsWhatItsFramesHold)
{
    MediaScratch dir;
    const std::string sweep = "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*(200+300*t)*t):s=44100:d=2' ";
    if (!Ffmpeg(sweep + "'" + dir.File("whole.flac") + "'") ||
        std::system(("ffmpeg -hide_banner -loglevel quiet -nostdin " + sweep + "-f flac - > '" + dir.File("piped.flac") +
                     "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no ffmpeg with FLAC";
    const Bytes whole = ReadFileBytes(dir.File("whole.flac"));
    auto counted = [&](const char *name, uint64_t count) {
        Bytes b = whole;
        b[21] = (uint8_t)((b[21] & 0xF0) | (count >> 32 & 0x0F));
        for (int i = 0; i < 4; i++) b[22 + i] = (uint8_t)(count >> (24 - 8 * i));
        WriteFileBytes(dir.File(name), b);
    };
    counted("under.flac", 4410);
    counted("over.flac", 882000);
    for (const char *name : {"whole.flac", "under.flac", "over.flac", "piped.flac"}) {
        ExpectLikeFfmpeg(dir.File(name), 0);
        // Its bit rate is the file's average (1376 was the PCM's, in KiB).
        EXPECT_NEAR(SourceBitrate(dir.File(name)), ReadFileBytes(dir.File(name)).size() * 8 / 2.0, 2000);
        lvLoadedSample loaded;
        ASSERT_EQ(LoadSampleFile(dir.File(name).c_str(), "inbuilt|native", nullptr, nullptr, &loaded), 0);
        EXPECT_EQ(loaded.sample->frames, 88200);
        EXPECT_STREQ(loaded.typeName, "FLAC");
        DisposeSampleBuffer(loaded.sample);
    }
}


// A damaged frame header in the middle of an MP3 (its rate or version bit flipped), or
// frames of another rate or layer put in: libmpg123 was held to the first frame's format
// and ended the sound there (42,671 of 86,938 frames, the rest 0, the music still
// claiming the whole, "Unable to set up output format!" on stderr).
TEST(NativeDecoder, DamagedMp3sLoadAsFfmpegPlaysThem)
{
    MediaScratch dir;
    if (!MakeSweep(dir, "base.mp3", "44100:d=2", kPlainMp3) || !MakeSweep(dir, "other.mp3", "48000:d=0.3", kPlainMp3) ||
        !MakeSweep(dir, "layer2.mp2", "44100:d=0.3", "-c:a mp2 -b:a 192k -f mp2"))
        GTEST_SKIP() << "no ffmpeg with LAME and MP2";
    const Bytes base = ReadFileBytes(dir.File("base.mp3"));
    const std::vector<size_t> frames = Mp3Frames(base);
    ASSERT_GT(frames.size(), 60u);
    const size_t middle = frames[frames.size() / 2];
    auto part = [](const Bytes &b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); };
    auto body = [&](const char *name) {
        Bytes b = ReadFileBytes(dir.File(name));
        return part(b, Mp3Frames(b).front(), b.size());
    };
    Bytes flipped = base;
    flipped[middle + 2] ^= 0x04;  // 44.1 kHz read as 48 kHz
    WriteFileBytes(dir.File("flipped.mp3"), flipped);
    Bytes version = base;
    version[middle + 1] ^= 0x08;  // MPEG-1 read as MPEG-2
    WriteFileBytes(dir.File("version.mp3"), version);
    WriteFileBytes(dir.File("inserted.mp3"), Joined({part(base, 0, middle), body("other.mp3"), part(base, middle, base.size())}));
    WriteFileBytes(dir.File("layers.mp3"), Joined({part(base, 0, middle), body("layer2.mp2"), part(base, middle, base.size())}));
    // The damaged frame is dropped as ffmpeg drops it; the length told at the open still
    // counts it, and counts frames of another rate at their own rate (the walk over the
    // headers does not decode).
    for (const char *name : {"flipped.mp3", "version.mp3"}) ExpectLikeFfmpeg(dir.File(name), 1152, "", 2 * 1152);
    ExpectLikeFfmpeg(dir.File("layers.mp3"), 1152);
    // A variable bit rate file with a LAME tag, cut in half: the tag's delay is still
    // dropped at the start, as ffmpeg drops it.
    ASSERT_TRUE(MakeSweep(dir, "vbr.mp3", "44100:d=4", "-c:a libmp3lame -q:a 4 -id3v2_version 0"));
    const Bytes vbr = ReadFileBytes(dir.File("vbr.mp3"));
    WriteFileBytes(dir.File("cut.mp3"), part(vbr, 0, vbr.size() / 2));
    ExpectLikeFfmpeg(dir.File("cut.mp3"), 1152);
    // ffmpeg plays the whole file at the inserted frames' rate: the reference is the
    // three parts each decoded and the middle resampled to 44.1 kHz.
    WriteFileBytes(dir.File("first.mp3"), part(base, 0, middle));
    WriteFileBytes(dir.File("rest.mp3"), part(base, middle, base.size()));
    ASSERT_TRUE(Ffmpeg("-i '" + dir.File("first.mp3") + "' -i '" + dir.File("other.mp3") + "' -i '" + dir.File("rest.mp3") +
                       "' -filter_complex '[1:a]aresample=44100[o];[0:a][o][2:a]concat=n=3:v=0:a=1' '" +
                       dir.File("reference.wav") + "'"));
    ExpectLikeFfmpeg(dir.File("inserted.mp3"), 1152, dir.File("reference.wav"), 2 * 1152);
}

namespace {

// Loads a file as a sample and opens it as a music with stderr caught: both give the
// same answer; what loads is within slack frames of ffmpeg's decode, as a sample, as the
// music's length and as the frames it streams; a file ffmpeg decodes nothing of is refused
// (mayRefuse: any file may be). Nothing reaches stderr.
void ExpectLengthLikeFfmpeg(const std::string &path, int64_t slack, bool mayRefuse = false, int64_t toldSlack = -1)
{
    SCOPED_TRACE(path);
    StderrCatch caught;
    lvLoadedSample loaded;
    int code = LoadSampleFile(path.c_str(), "inbuilt|native", nullptr, nullptr, &loaded);
    int64_t frames = code ? -1 : loaded.sample->frames;
    if (!code) DisposeSampleBuffer(loaded.sample);
    lvSoundSource *s = nullptr;
    int opened = OpenSoundSource(path.c_str(), "inbuilt|native", nullptr, nullptr, 0, 0, 1, &s, nullptr);
    int64_t told = opened ? -1 : s->totalFrames;
    if (!opened) FreeSoundSource(s);
    int64_t streamed = StreamedFrames(path);
    EXPECT_EQ(caught.Bytes(), 0) << "the decoder wrote to stderr";
    EXPECT_EQ(code, opened) << "a sample and a music answer alike";
    const int64_t reference = FfmpegFrames(path);
    if (code) {
        EXPECT_EQ(code, ERR_OPENSOUND2);
        if (!mayRefuse) {
            EXPECT_LE(reference, 0) << "refused, yet ffmpeg decodes it";
        }
        return;
    }
    EXPECT_NEAR(frames, reference, slack);
    EXPECT_NEAR(told, reference, toldSlack < 0 ? slack : toldSlack);
    EXPECT_NEAR(streamed, reference, slack);
}

// The offsets of a FLAC's frames: their sync codes, each followed by the next frame's.
std::vector<size_t> FlacFrames(const Bytes &b)
{
    std::vector<size_t> frames;
    for (size_t i = FlacAudioStart(b); i + 1 < b.size(); i++)
        if (b[i] == 0xFF && b[i + 1] == 0xF8) frames.push_back(i);
    return frames;
}

Bytes Part(const Bytes &b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

Bytes Noise(size_t bytes, uint32_t seed)
{
    Bytes n(bytes);
    for (size_t i = 0; i < bytes; i++) n[i] = (uint8_t)((i + seed) * 2654435761u >> 13);
    return n;
}

} // namespace

// Damaged and chained sound files load as long as ffmpeg decodes them, as samples and as
// musics alike, with nothing on stderr. libsndfile ended a FLAC at its first damaged frame
// (41,472 of 88,200 frames for one flipped bit, junk between two frames likewise), libmpg123
// ended an MP3 at more than 1,024 bytes of junk or zeros between two frames, a chained Ogg
// Vorbis loaded its first link only, and a WAVE whose data size is 0 (a writer that never
// patched it) was refused as a sample but opened as an empty music.
TEST(NativeDecoder, DamagedAndChainedFilesLoadAsFfmpegDecodesThem)
{
    MediaScratch dir;
    if (!MakeSweep(dir, "base.flac", "44100:d=2", "") || !MakeSweep(dir, "base.mp3", "44100:d=2", kPlainMp3) ||
        !MakeSweep(dir, "base.ogg", "44100:d=2", "-c:a libvorbis") ||
        !Ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=22050:duration=1 -ac 1 -c:a libvorbis '" +
                dir.File("m22.ogg") + "'") ||
        !MakeSweep(dir, "s48.ogg", "48000:d=1", "-c:a libvorbis") || !MakeSweep(dir, "base.wav", "44100:d=2", ""))
        GTEST_SKIP() << "no ffmpeg with FLAC, LAME and Vorbis";
    const Bytes flac = ReadFileBytes(dir.File("base.flac")), mp3 = ReadFileBytes(dir.File("base.mp3"));
    const std::vector<size_t> flacFrames = FlacFrames(flac), mp3Frames = Mp3Frames(mp3);
    ASSERT_GT(flacFrames.size(), 10u);
    ASSERT_GT(mp3Frames.size(), 60u);
    const size_t flacMiddle = flacFrames[flacFrames.size() / 2], mp3Middle = mp3Frames[mp3Frames.size() / 2];

    // FLAC: a flipped bit inside one frame's data, or a frame header's, junk or zeros
    // between two frames: ffmpeg's length and sound at both ends.
    auto flipped = [&](std::initializer_list<size_t> at) {
        Bytes b = flac;
        for (size_t i : at) b[i] ^= 0x10;
        return b;
    };
    const size_t next = flacFrames[flacFrames.size() / 2 + 1];
    // A frame of ffmpeg's FLAC holds 4,608 samples; a frame whose check fails is skipped
    // (ffmpeg decodes it as it stands).
    const int block = 4608;
    WriteFileBytes(dir.File("bit.flac"), flipped({(flacMiddle + next) / 2}));
    WriteFileBytes(dir.File("header.flac"), flipped({flacMiddle + 2}));
    WriteFileBytes(dir.File("junk.flac"), Joined({Part(flac, 0, flacMiddle), Noise(2000, 7), Part(flac, flacMiddle, flac.size())}));
    WriteFileBytes(dir.File("zeros.flac"), Joined({Part(flac, 0, flacMiddle), Bytes(2000, 0), Part(flac, flacMiddle, flac.size())}));
    for (const char *name : {"bit.flac", "junk.flac", "zeros.flac"}) ExpectLikeFfmpeg(dir.File(name), block);
    // ffmpeg loses four frames after a damaged frame header: the undamaged file is the
    // measure.
    ExpectLikeFfmpeg(dir.File("header.flac"), block, dir.File("base.flac"));
    // A flipped bit in every frame: no frame passes its check. It is refused as a sample
    // and as a music alike (ffmpeg decodes the damaged frames as they stand).
    Bytes everyFrame = flac;
    for (size_t i = 0; i < flacFrames.size(); i++)
        everyFrame[(flacFrames[i] + (i + 1 < flacFrames.size() ? flacFrames[i + 1] : flac.size())) / 2] ^= 0x10;
    WriteFileBytes(dir.File("every.flac"), everyFrame);
    ExpectLengthLikeFfmpeg(dir.File("every.flac"), block, true);

    // MP3: zeros or noise between two frames, past libmpg123's own resync limit.
    struct Gap {
        const char *name;
        size_t bytes;
        bool zeros;
    } gaps[] = {{"z1100.mp3", 1100, true}, {"z2000.mp3", 2000, true}, {"n1024.mp3", 1024, false},
                {"n4000.mp3", 4000, false}};
    for (const Gap &g : gaps) {
        Bytes gap = g.zeros ? Bytes(g.bytes, 0) : Noise(g.bytes, 11);
        WriteFileBytes(dir.File(g.name), Joined({Part(mp3, 0, mp3Middle), gap, Part(mp3, mp3Middle, mp3.size())}));
        ExpectLikeFfmpeg(dir.File(g.name), 1152);
    }
    // Cut MP3s with a Xing header (its size and frame count then wrong) load what is there.
    ASSERT_TRUE(MakeSweep(dir, "xing.mp3", "44100:d=2", "-c:a libmp3lame -b:a 128k"));
    const Bytes xing = ReadFileBytes(dir.File("xing.mp3"));
    for (size_t cut : {xing.size() / 3, xing.size() / 2 + 1, xing.size() - 1000}) {
        std::string name = dir.File(("xing-cut-" + std::to_string(cut) + ".mp3").c_str());
        WriteFileBytes(name, Part(xing, 0, cut));
        ExpectLengthLikeFfmpeg(name, 1152);
    }
    // Cut within its first frames, alone and in a RIFF WAVE: loaded or refused, quietly
    // (libsndfile's libmpg123 wrote "Xing stream size off by more than 1%" and "a one-frame
    // stream? Duh..." on stderr).
    ASSERT_TRUE(MakeSweep(dir, "mp3.wav", "44100:d=2", "-c:a libmp3lame -b:a 128k -f wav"));
    const Bytes mp3Wave = ReadFileBytes(dir.File("mp3.wav"));
    for (size_t cut : {300, 600, 900}) {
        std::string name = dir.File(("xing-" + std::to_string(cut) + ".mp3").c_str());
        WriteFileBytes(name, Part(xing, 0, cut));
        ExpectLengthLikeFfmpeg(name, 1152, true);
        name = dir.File(("wave-" + std::to_string(cut) + ".wav").c_str());
        WriteFileBytes(name, Part(mp3Wave, 0, cut + 100));
        ExpectLengthLikeFfmpeg(name, 1152, true);
    }

    // A chained Ogg Vorbis: the later link converted to the first's rate and channels
    // (mono at 22.05 kHz after stereo at 44.1 kHz; stereo at 48 kHz), as ffmpeg plays it.
    // Vorbis blocks are up to 2,048 frames.
    const Bytes ogg = ReadFileBytes(dir.File("base.ogg"));
    WriteFileBytes(dir.File("chain-mono.ogg"), Joined({ogg, ReadFileBytes(dir.File("m22.ogg"))}));
    WriteFileBytes(dir.File("chain-48k.ogg"), Joined({ogg, ReadFileBytes(dir.File("s48.ogg"))}));
    ExpectLengthLikeFfmpeg(dir.File("chain-mono.ogg"), 2048);
    ExpectLengthLikeFfmpeg(dir.File("chain-48k.ogg"), 2048);
    {
        // A seek into the later link gives the sound a whole decode has there (its place
        // at the link's own rate counted from the link's start).
        SCOPED_TRACE("seek into the second link");
        const std::string chain = dir.File("chain-mono.ogg");
        lvLoadedSample loaded;
        ASSERT_EQ(LoadSampleFile(chain.c_str(), "inbuilt|native", nullptr, nullptr, &loaded), 0);
        ASSERT_EQ(loaded.sample->channels, 2);
        const int64_t at = 88200 + 20000;
        ASSERT_GT(loaded.sample->frames, at + 1024);
        std::vector<int16_t> there((int16_t *)loaded.sample->data + at * 2, (int16_t *)loaded.sample->data + (at + 1024) * 2);
        DisposeSampleBuffer(loaded.sample);
        lvSoundSource *s = nullptr;
        ASSERT_EQ(OpenSoundSource(chain.c_str(), "inbuilt|native", nullptr, nullptr, 0, 0, 1, &s, nullptr), 0);
        ASSERT_TRUE(s->canSeek);
        SeekSoundSource(s, at);
        std::vector<int16_t> piece(2 * 1024);
        int ended = 0;
        EXPECT_EQ(ReadSoundSource(s, piece.data(), 1024, &ended), 1024);
        FreeSoundSource(s);
        EXPECT_LT(AlignedDifference(there, piece, 2, 0, 1024, 0), 64.0);
        int64_t loud = 0;
        for (int16_t v : piece) loud += std::abs(v);
        EXPECT_GT(loud / 2048, 500) << "the second link's tone";
    }
    // Chained Ogg Opus (48 kHz, stereo then mono), whole and with a flipped bit.
    if (MakeSweep(dir, "a.opus", "48000:d=2", "-c:a libopus") &&
        Ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=48000:duration=1 -ac 1 -c:a libopus '" + dir.File("b.opus") + "'")) {
        const Bytes opus = ReadFileBytes(dir.File("a.opus"));
        WriteFileBytes(dir.File("chain.opus"), Joined({opus, ReadFileBytes(dir.File("b.opus"))}));
        ExpectLengthLikeFfmpeg(dir.File("chain.opus"), 960);
        Bytes opusBit = opus;
        opusBit[opusBit.size() / 2] ^= 0x10;
        WriteFileBytes(dir.File("bit.opus"), opusBit);
        // The length a music tells at its open is the last page's (its granule): past the
        // damage it can be the undamaged file's.
        ExpectLengthLikeFfmpeg(dir.File("bit.opus"), 960, true, 96000);
    }
    // A flipped bit in an Ogg page: what comes before it plays (ffmpeg stops there too).
    Bytes oggBit = ogg;
    oggBit[oggBit.size() / 2] ^= 0x10;
    WriteFileBytes(dir.File("bit.ogg"), oggBit);
    ExpectLengthLikeFfmpeg(dir.File("bit.ogg"), 2048);

    // WAVE: each size field 0. A data size of 0 runs to the file's end (as ffmpeg reads
    // it); a "fmt " of 0 bytes is refused; one with no data bytes at all is refused too.
    const Bytes wav = ReadFileBytes(dir.File("base.wav"));
    auto find = [&](const char *id) {
        for (size_t i = 12; i + 4 <= wav.size(); i++)
            if (!memcmp(wav.data() + i, id, 4)) return i;
        return wav.size();
    };
    auto zeroAt = [&](const char *name, size_t at, size_t keep) {
        Bytes b = wav;
        std::fill_n(b.begin() + at, 4, 0);
        b.resize(std::min(keep, b.size()));
        WriteFileBytes(dir.File(name), b);
        return dir.File(name);
    };
    const size_t data = find("data");
    ASSERT_LT(data, wav.size());
    ExpectLengthLikeFfmpeg(zeroAt("riff0.wav", 4, wav.size()), 0);
    ExpectLengthLikeFfmpeg(zeroAt("fmt0.wav", find("fmt ") + 4, wav.size()), 0);
    ExpectLengthLikeFfmpeg(zeroAt("data0.wav", data + 4, wav.size()), 0);
    ExpectLengthLikeFfmpeg(zeroAt("empty.wav", data + 4, data + 8), 0);
    ExpectLengthLikeFfmpeg(zeroAt("data0-odd.wav", data + 4, wav.size() - 3), 0);
    // Float and 24-bit data (the native loader's WAVEs), their data size 0: libsndfile read
    // no frame of them.
    for (const char *codec : {"pcm_f32le", "pcm_s24le"}) {
        SCOPED_TRACE(codec);
        ASSERT_TRUE(MakeSweep(dir, "deep.wav", "44100:d=2", std::string("-c:a ") + codec));
        Bytes deep = ReadFileBytes(dir.File("deep.wav"));
        size_t at = 12;
        while (at + 8 <= deep.size() && memcmp(deep.data() + at, "data", 4))
            at += 8 + (deep[at + 4] | deep[at + 5] << 8 | deep[at + 6] << 16 | (size_t)deep[at + 7] << 24);
        ASSERT_LT(at + 8, deep.size());
        std::fill_n(deep.begin() + at + 4, 4, 0);
        WriteFileBytes(dir.File("deep0.wav"), deep);
        ExpectLengthLikeFfmpeg(dir.File("deep0.wav"), 0);
    }
}
