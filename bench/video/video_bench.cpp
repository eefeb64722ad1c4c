// video_bench.cpp - megapixels a second of ConvertYuv420 (the best vector rows the CPU has,
// the AVX2 rows, and the portable rows) beside libswscale's sws_scale from YUV420P to
// AV_PIX_FMT_ARGB (our BGRA32 byte order) with SWS_POINT and SWS_BILINEAR on one thread
// (goal: ratio 1.0 or more); and the time to decode and convert writer-made CDXL files
// (HAM8 and 8-plane palette, 1280x720 and 1920x1080) through the player engine in free
// run with no display, beside `ffmpeg -threads 1 -benchmark -f cdxl -i F -f null -`
// (its rtime), median of 3, ratio peer / ours (goal 0.9 or more). All in the same run.
// And the A/V drift of a paced play: a 60 s 25 fps stream whose picture is white and
// whose sound beeps for 40 ms at each whole second, played to "null:out.wav" beside two
// busy threads; per second, the time its white picture was shown less the time its beep
// left the paced sink (goal: under 40 ms either way).
// Native videos (the FFmpeg module): 10 s of H.264, VP8 and MPEG-1 at 1280x720 and
// 1920x1080 decoded and converted to the display format by the engine in free run,
// LV_FFVIDEO_THREADS=1, beside `ffmpeg -threads 1 -benchmark -i F -an -f null -`, median
// of 3 (goal 0.9 or more); both sides with their automatic threads for information. Like
// for like: the tool's rtime starts after it opened and probed the file and ends after its
// last picture; ours starts after OpenVideoStream (the same open and probe) and ends at the
// player's end, so it also holds the threads' start, the first touch of the player's
// pictures and every picture's conversion, which the tool (its pictures left as they are
// for the null muxer) does not do.
// "native-drift": A/V drift of a native video: 60 s of 1280x720 H.264 + AAC with a white
// picture and a beep each second, played with sound to the paced null sink beside two busy
// threads; at each white picture the audio clock less the picture's time (goal: under 40 ms
// at every second, no trend).
// "convert": 10 s of 1920x1080 H.264 and VP9 decoded and converted to the display format by
// the engine in free run with no display, LV_FFVIDEO_THREADS=N, beside `ffmpeg -threads N -i
// F -pix_fmt rgb24 -f null -` (its rtime), N = 1 and 4, rounds interleaved, median of 5 (goal
// 1.0 or more); "convert H.264" runs that codec alone.
// "playback": the processor time per picture (user + system, the whole process, less that
// of the same applet run without the video) of the runtime executable playing the same
// files in real time on a 1920x1080 display of the offscreen SDL driver, decoder threads 4,
// beside `ffmpeg -re -threads 4 -i F -pix_fmt rgb24 -f null -` (goal 1.2 or less of it).
// Arguments pick rows: yuv, cdxl, drift, native [CODEC], convert, playback, native-drift
// (none: all but native-drift and playback); "native-file PATH [ROUNDS]" plays one file
// again and again beside the ffmpeg tool converting it to rgb24 (see NativeFileRow), and
// serves a profiler too.
//
// Depends on: lv_media, libswscale, the ffmpeg tool on PATH, the module lv_ffvideo.so.
// Run: build-bench/bin/video_bench
#include "bench/common/rounds.h"
#include "media/ffvideo_module.h"
#include "media/lvaudio.h"
#include "media/lvvideo.h"
#include "media/videostream.h"
#include "tests/media/cdxl_fixture.h"
#include "tests/media/media_fixtures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// The calling thread's CPU time of job: the YUV rounds run on one thread, and a machine
// busy with other work then slows neither contender's figure by preempting it.
double CpuSeconds(const std::function<void()> &job)
{
    timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    job();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return (double)(b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
}

double Seconds(const std::function<void()> &job)
{
    auto start = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void YuvRows(int w, int h)
{
    int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> y((size_t)w * h), u((size_t)cw * ch), v((size_t)cw * ch);
    for (size_t i = 0; i < y.size(); i++) y[i] = (uint8_t)(i * 7 + i / w);
    for (size_t i = 0; i < u.size(); i++) u[i] = (uint8_t)(i * 3), v[i] = (uint8_t)(255 - i * 5);
    std::vector<uint32_t> out((size_t)w * h);
    const uint8_t *planes[3] = {y.data(), u.data(), v.data()};
    int rows[3] = {w, cw, cw};
    lvYuvConversion q{};
    q.planes = planes;
    q.rowLengths = rows;
    q.destination = out.data();
    q.sourceWidth = w, q.sourceHeight = h;
    q.destWidth = w, q.destHeight = h;
    q.destRowLength = w;
    q.pixelFormat = 11; // BGRA32
    q.bytesPerPixel = 4;
    const int frames = 20;
    double mpx = (double)w * h * frames / 1e6;
    SetYuvFastPath(true);
    bool fast = YuvFastPathAvailable();
    SwsContext *sws[2];
    const int flags[2] = {SWS_POINT, SWS_BILINEAR};
    for (int k = 0; k < 2; k++)
        sws[k] = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_ARGB, flags[k], nullptr, nullptr, nullptr);
    uint8_t *dst[4] = {(uint8_t *)out.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    const uint8_t *src[4] = {y.data(), u.data(), v.data(), nullptr};
    int srcStride[4] = {w, cw, cw, 0};
    // Rounds interleave the contenders, so a busy moment of the machine hits them alike;
    // each keeps its best round.
    const int levels = YuvFastPathLevels();
    double ours = 1e9, avx2 = 1e9, scalar = 1e9, peer[2] = {1e9, 1e9};
    for (int round = 0; round < 7; round++) {
        SetYuvFastPath(true);
        ours = std::min(ours, CpuSeconds([&] { for (int i = 0; i < frames; i++) ConvertYuv420(&q); }));
        for (int k = 0; k < 2; k++)
            peer[k] = std::min(peer[k], CpuSeconds([&] {
                                   for (int i = 0; i < frames; i++) sws_scale(sws[k], src, srcStride, 0, h, dst, dstStride);
                               }));
        if (levels > LV_YUVROWS_AVX2) {
            SetYuvFastPathLevel(LV_YUVROWS_AVX2);
            avx2 = std::min(avx2, CpuSeconds([&] { for (int i = 0; i < frames; i++) ConvertYuv420(&q); }));
        }
        if (round < 2) {
            SetYuvFastPath(false);
            scalar = std::min(scalar, CpuSeconds([&] { for (int i = 0; i < frames; i++) ConvertYuv420(&q); }));
        }
    }
    SetYuvFastPath(true);
    for (int k = 0; k < 2; k++) {
        sws_freeContext(sws[k]);
        printf("ConvertYuv420 %dx%d %s (thread CPU time): ours %.0f Mpx/s (AVX2 %.0f, portable %.0f), sws_scale %s %.0f "
               "Mpx/s, ratio %.2f\n",
               w, h, !fast ? "portable" : levels > LV_YUVROWS_AVX2 ? "AVX-512" : "AVX2", mpx / ours,
               levels > LV_YUVROWS_AVX2 ? mpx / avx2 : mpx / ours, mpx / scalar, k == 0 ? "POINT" : "BILINEAR",
               mpx / peer[k], peer[k] / ours);
    }
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::mutex endLock;
std::condition_variable endSignal;
bool ended = false;

void EndedHook(lvVideoPlayer *, int state)
{
    if (state != 4) return;
    std::lock_guard<std::mutex> g(endLock);
    ended = true;
    endSignal.notify_all();
}

// The engine in free run with no display: from start to the end of the stream.
double PlayOnce(const std::string &path, const lvVideoStreamOps *ops = nullptr)
{
    lvVideoTestHooks freeRun{};
    freeRun.freeRun = 1;
    SetVideoTestHooks(&freeRun);
    lvVideoPlayer *player = nullptr;
    if (OpenVideoStream(path.c_str(), ops, ops ? LV_VIDEOBACKEND_NATIVE : 0, nullptr, nullptr, lvObjectId{1, nullptr},
                        &player))
        return -1;
    const lvVideoStreamInfo *info = GetVideoStreamInfo(player);
    // The end is waited for on a condition: a poll loop would take the pinned cores' time
    // from the engine it measures.
    ended = false;
    SetVideoStateHook(EndedHook);
    double t = Seconds([&] {
        StartVideoThreads(player, nullptr, 0, 0, info->width, info->height, -1, LV_VIDEOSOUND_NONE);
        std::unique_lock<std::mutex> lock(endLock);
        while (!ended && GetVideoPlayerState(player) != 4) endSignal.wait_for(lock, std::chrono::milliseconds(100));
    });
    SetVideoStateHook(nullptr);
    FreeVideoPlayer(player);
    SetVideoTestHooks(nullptr);
    return t;
}

// Where our rows see no AVX-512 on a processor that has it (hidden from the C library by
// GLIBC_TUNABLES), FFmpeg's own detection is told the same, in this process (the module's
// decoder shares its libavutil) and in the tool, so that both sides run AVX2 code.
bool HideAvx512FromFfmpeg()
{
    return !LV_CPU_HAS(AVX512F) && (av_get_cpu_flags() & AV_CPU_FLAG_AVX512);
}

std::string PeerCpuFlags()
{
    static const bool hide = HideAvx512FromFfmpeg();
    return hide ? "-cpuflags -avx512-avx512icl " : "";
}

// The tool's rtime; with cpu, also its processor time (utime + stime).
double FfmpegOnce(const std::string &path, const char *input = "-threads 1 -f cdxl", const char *output = "-an",
                  double *cpu = nullptr)
{
    std::string cmd = "ffmpeg -hide_banner -nostdin -benchmark " + PeerCpuFlags() + std::string(input) + " -i '" + path + "' " +
                      output + " -f null - 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    char line[512];
    double rtime = -1;
    while (fgets(line, sizeof line, f)) {
        const char *r = strstr(line, "rtime=");
        if (r) rtime = atof(r + 6);
        const char *u = strstr(line, "utime="), *st = strstr(line, "stime=");
        if (cpu && u && st) *cpu = atof(u + 6) + atof(st + 6);
    }
    pclose(f);
    return rtime;
}

void CdxlRow(MediaScratch &dir, int w, int h, bool ham)
{
    CdxlFixture f;
    f.width = w, f.height = h, f.planes = 8, f.ham = ham ? 1 : 0;
    f.palette.resize(ham ? 64 : 256);
    for (size_t i = 0; i < f.palette.size(); i++) f.palette[i] = (uint16_t)(i * 0x123 & 0xFFF);
    f.frames = 24;
    f.pens = [](int frame, int x, int y) { return (uint8_t)(x * 3 + y * 5 + frame * 11); };
    std::string path = dir.File(ham ? "ham8.cdxl" : "palette.cdxl");
    WriteFileBytes(path, MakeCdxl(f));
    std::vector<double> ours, peer;
    for (int i = 0; i < 3; i++) {
        ours.push_back(PlayOnce(path));
        peer.push_back(FfmpegOnce(path));
    }
    double a = Median(ours), b = Median(peer);
    printf("CDXL %dx%d %s, %d frames: engine %.3f s (%.0f fps), ffmpeg rtime %.3f s (%.0f fps), ratio %.2f\n", w, h,
           ham ? "HAM8" : "8-plane palette", f.frames, a, f.frames / a, b, b > 0 ? f.frames / b : 0.0,
           b > 0 ? b / a : 0.0);
}

// ---- A/V drift ----------------------------------------------------------------------------
constexpr int kDriftSeconds = 60, kFps = 25, kRate = 48000, kBeepFrames = kRate * 40 / 1000;

struct DriftPacket {
    int audio, frame;
};

void *DriftOpen(const char *, lvVideoStreamInfo *info)
{
    info->width = 64, info->height = 48;
    info->durationMs = kDriftSeconds * 1000;
    info->audioRate = kRate, info->audioChannels = 1;
    info->pixelOutput = 1;
    info->frameDuration = 1.0 / kFps;
    static int stream;
    return &stream;
}
void DriftClose(void *) {}
int driftNext = 0, driftSoundPending = 0;
int DriftNextPacket(void *, lvVideoPacketInfo *info)
{
    if (driftSoundPending) {
        driftSoundPending = 0;
        info->packet = new DriftPacket{1, driftNext - 1};
        info->audio = 1;
        info->size = kRate / kFps * 2;
        info->timeStamp = (driftNext - 1) / (double)kFps;
        return 0;
    }
    if (driftNext >= kDriftSeconds * kFps) return -1;
    info->packet = new DriftPacket{0, driftNext};
    info->audio = 0;
    info->size = 64 * 48 * 4;
    info->timeStamp = driftNext / (double)kFps;
    driftNext++;
    driftSoundPending = 1;
    return 0;
}
void DriftFree(void *packet) { delete (DriftPacket *)packet; }
int DriftDecodeVideo(void *, void *packet, lvVideoDecodeRequest *q)
{
    int frame = ((DriftPacket *)packet)->frame;
    uint32_t colour = frame % kFps == 0 ? 0xFFFFFFFFu : 0x000000FFu;
    uint32_t *out = (uint32_t *)q->planes[0];
    for (int i = 0; i < 64 * 48; i++) out[i] = colour;
    q->rowLengths[0] = 64 * 4;
    q->packetTime = frame / (double)kFps;
    q->presentationTime = -1;
    q->position = frame;
    return 0;
}
void DriftDecodeAudio(void *, void *packet, lvAudioDecodeRequest *q)
{
    int frame = ((DriftPacket *)packet)->frame;
    int16_t *out = (int16_t *)q->buffer;
    const int count = kRate / kFps;
    for (int i = 0; i < count; i++) {
        int at = (frame % kFps) * count + i; // frames into the second
        out[i] = at < kBeepFrames ? (int16_t)(12000 * std::sin(at * 2 * 3.14159265358979 * 1000 / kRate)) : 0;
        if (at < kBeepFrames && out[i] == 0) out[i] = 1; // the beep's first sample is not silence
    }
    q->written = count * 2;
    q->done = 1;
}
int DriftSeek(void *, int32_t, int32_t) { return 0; }
void DriftFlush(void *) {}
int DriftFrames(void *) { return kDriftSeconds * kFps; }
const char *DriftFormat(void *) { return "drift"; }
const lvVideoStreamOps driftOps = {DriftOpen,        DriftClose, DriftNextPacket, DriftFree, DriftDecodeVideo,
                                   DriftDecodeAudio, DriftSeek,  DriftFlush,      DriftFlush, DriftFrames,
                                   DriftFormat};

std::mutex flashLock;
std::vector<double> flashes(kDriftSeconds, -1); // per second: when its white picture was shown

double MonotonicNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

void DriftSink(void *, lvVideoPlayer *, const uint32_t *pixels, int, int, int, double, int position, double)
{
    if (pixels[0] != 0xFFFFFFFFu || position % kFps || position / kFps >= kDriftSeconds) return;
    std::lock_guard<std::mutex> g(flashLock);
    flashes[(size_t)(position / kFps)] = MonotonicNow();
}

void DriftRow(MediaScratch &dir)
{
    std::string wav = dir.File("out.wav");
    std::atomic<int> busy{1};
    std::vector<std::thread> spinners;
    for (int i = 0; i < 2; i++)
        spinners.emplace_back([&] {
            volatile uint64_t x = 0;
            while (busy.load(std::memory_order_relaxed)) x = x + 1;
        });
    lvVideoTestHooks hooks{};
    hooks.frameSink = DriftSink;
    SetVideoTestHooks(&hooks);
    // The null sink keeps absolute deadlines from its start: sample i leaves it at start + i / rate.
    double sinkStart = MonotonicNow();
    if (OpenAudioDevice(("null:" + wav).c_str()) != 0) {
        printf("A/V drift: no null sink\n");
        busy = 0;
        for (std::thread &t : spinners) t.join();
        return;
    }
    sinkStart = (sinkStart + MonotonicNow()) / 2;
    lvVideoPlayer *player = nullptr;
    OpenVideoStream("drift", &driftOps, LV_VIDEOBACKEND_PLUGIN, nullptr, nullptr, lvObjectId{1, nullptr}, &player);
    StartVideoThreads(player, nullptr, 0, 0, 64, 48, -1, LV_VIDEOSOUND_FORCE);
    while (GetVideoPlayerState(player) != 4) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    FreeVideoPlayer(player);
    CloseAudioDevice();
    SetVideoTestHooks(nullptr);
    busy = 0;
    for (std::thread &t : spinners) t.join();
    Bytes b = ReadFileBytes(wav);
    std::vector<double> beeps; // monotonic seconds each beep's first sample left the sink
    bool inBeep = false;
    int quiet = 0;
    for (size_t i = 44, frame = 0; i + 3 < b.size(); i += 4, frame++) {
        int16_t l = (int16_t)(b[i] | b[i + 1] << 8);
        if (l != 0 && !inBeep) {
            beeps.push_back(sinkStart + (double)frame / kRate);
            inBeep = true;
        }
        quiet = l == 0 ? quiet + 1 : 0;
        if (quiet > kRate / 10) inBeep = false;
    }
    // Second k's flash against second k's beep; a white picture dropped as late leaves its
    // second out.
    std::vector<double> drift;
    size_t shown = 0;
    for (size_t k = 0; k < flashes.size() && k < beeps.size(); k++) {
        if (flashes[k] < 0) continue;
        shown++;
        drift.push_back((flashes[k] - beeps[k]) * 1000);
    }
    if (drift.empty()) {
        printf("A/V drift: no flash shown, %zu beeps\n", beeps.size());
        return;
    }
    std::vector<double> sorted = drift;
    std::sort(sorted.begin(), sorted.end());
    printf("A/V drift, %d s at %d fps beside two busy threads: %zu flashes, %zu beeps; flash - beep median %.1f ms, "
           "min %.1f ms, max %.1f ms, first %.1f ms, last %.1f ms\n",
           kDriftSeconds, kFps, shown, beeps.size(), Median(drift), sorted.front(), sorted.back(),
           drift.front(), drift.back());
    printf("  per second:");
    for (size_t i = 0; i < drift.size(); i += 5) printf(" %.0f", drift[i]);
    printf(" ms\n");
}

// The module alone, no player: packets read and pictures decoded (not converted) on this thread.
double DecodeOnly(const std::string &path, const lvVideoStreamOps *ops)
{
    lvVideoStreamInfo info{};
    info.fileSize = -2;
    void *h = ops->OpenVideo(path.c_str(), &info);
    if (!h) return -1;
    std::vector<uint32_t> frame((size_t)info.width * info.height);
    void *planes[3] = {frame.data(), nullptr, nullptr};
    int32_t rows[3] = {info.width * 4, 0, 0};
    double t = Seconds([&] {
        lvVideoPacketInfo p{};
        while (ops->NextPacket(h, &p) != -1) {
            if (p.packet && !p.audio) {
                planes[0] = frame.data();
                lvVideoDecodeRequest q{};
                q.planes = planes;
                q.rowLengths = rows;
                ops->DecodeVideoFrame(h, p.packet, &q);
            }
            if (p.packet) ops->FreePacket(p.packet);
            p = lvVideoPacketInfo{};
        }
    });
    ops->CloseVideo(h);
    return t;
}

// 10 s made by the ffmpeg tool, then decoded with one thread a side, then with the automatic threads.
void NativeRow(MediaScratch &dir, const lvVideoStreamOps *ops, const char *codec, const char *options, int w, int h)
{
    std::string path = dir.File((std::string(codec) + std::to_string(h) + ".mkv").c_str());
    std::string make = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=" +
                       std::to_string(w) + "x" + std::to_string(h) + ":rate=25:duration=10 -g 25 " + options +
                       " '" + path + "'";
    if (system(make.c_str()) != 0) {
        printf("native %s %dx%d: the ffmpeg tool could not make the file\n", codec, w, h);
        return;
    }
    for (int threads : {1, 0}) {
        if (threads) setenv("LV_FFVIDEO_THREADS", "1", 1);
        else unsetenv("LV_FFVIDEO_THREADS");
        std::vector<double> ours, peer, module;
        for (int i = 0; i < 3; i++) {
            ours.push_back(PlayOnce(path, ops));
            peer.push_back(FfmpegOnce(path, threads ? "-threads 1" : ""));
            module.push_back(DecodeOnly(path, ops));
        }
        double a = Median(ours), b = Median(peer), m = Median(module);
        printf("native %s %dx%d, 250 frames, %s: engine %.3f s (%.0f fps), ffmpeg rtime %.3f s (%.0f fps), ratio "
               "%.2f%s; the module alone %.3f s (ratio %.2f)\n",
               codec, w, h, threads ? "one thread" : "automatic threads", a, 250 / a, b, b > 0 ? 250 / b : 0.0,
               b > 0 ? b / a : 0.0, threads ? "" : " (for information)", m, b > 0 && m > 0 ? b / m : 0.0);
    }
}

// ---- Decode and convert, and real-time playback, at 1920x1080 -------------------------------

struct SpeedCodec {
    const char *name, *file, *options;
};
const SpeedCodec kSpeedCodecs[] = {
    {"H.264", "speed264.mkv", "-c:v libx264 -preset veryfast -pix_fmt yuv420p"},
    {"VP9", "speedvp9.mkv", "-c:v libvpx-vp9 -b:v 6M -deadline realtime -cpu-used 8 -row-mt 1 -pix_fmt yuv420p"}};
constexpr int kSpeedFrames = 250;
// Rounds of each side, interleaved ours, the tool, ours...: a busy moment of a shared
// machine then hits both alike, and the median drops it.
constexpr int kSpeedRounds = 5;

bool MakeSpeedFile(MediaScratch &dir, const SpeedCodec &c)
{
    std::string path = dir.File(c.file);
    if (access(path.c_str(), R_OK) == 0) return true;
    std::string make = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=25:"
                       "duration=10 -g 25 " +
                       std::string(c.options) + " '" + path + "'";
    if (system(make.c_str()) == 0) return true;
    printf("%s 1920x1080: the ffmpeg tool could not make the file\n", c.name);
    return false;
}

void ConvertRow(MediaScratch &dir, const lvVideoStreamOps *ops, const char *only)
{
    for (const SpeedCodec &c : kSpeedCodecs) {
        if (only && strcmp(only, c.name) != 0) continue;
        if (!MakeSpeedFile(dir, c)) continue;
        std::string path = dir.File(c.file);
        for (int threads : {1, 4}) {
            setenv("LV_FFVIDEO_THREADS", std::to_string(threads).c_str(), 1);
            std::string input = "-threads " + std::to_string(threads);
            std::vector<double> ours, peer;
            for (int i = 0; i < kSpeedRounds; i++) {
                ours.push_back(PlayOnce(path, ops));
                peer.push_back(FfmpegOnce(path, input.c_str(), "-pix_fmt rgb24"));
            }
            double a = Median(ours), b = Median(peer);
            printf("decode and convert %s 1920x1080, %d frames, %d thread%s, median of %d: engine %.3f s (%.0f fps), "
                   "ffmpeg -pix_fmt rgb24 rtime %.3f s (%.0f fps), ratio %.2f\n",
                   c.name, kSpeedFrames, threads, threads > 1 ? "s" : "", kSpeedRounds, a, kSpeedFrames / a, b,
                   b > 0 ? kSpeedFrames / b : 0.0, b > 0 && a > 0 ? b / a : 0.0);
        }
    }
    unsetenv("LV_FFVIDEO_THREADS");
}

// Processor seconds (user + system) of the children a shell command ran; -1 when it failed.
double ChildCpuSeconds(const std::string &command)
{
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    if (system(command.c_str()) != 0) return -1;
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval &t) { return (double)t.tv_sec + t.tv_usec / 1e6; };
    return seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
}

// The applet: display 1 made 1920x1080, then, with a file name, the video played at 0, 0
// to its end.
std::string PlaybackApplet(const char *file)
{
    std::string s = "    getglobal r20 \"changedisplaysize\"\n    loadk r21 1920\n    loadk r22 1080\n"
                    "    call r20 3 1\n";
    if (!file) return s + "    return r0 1\n";
    return ".function onend\n.params 1\n    loadk r1 1\n    setglobal r1 \"done\"\n    return r0 1\n.end\n" + s +
           "    newtable r0 0 1\n    closure r1 onend\n    settable r0 \"onvideoend\" r1\n"
           "    getglobal r1 \"installeventhandler\"\n    move r2 r0\n    call r1 2 1\n"
           "    loadk r0 0\n    setglobal r0 \"done\"\n"
           "    getglobal r20 \"openvideo\"\n    loadk r21 1\n    loadk r22 \"" +
           file +
           "\"\n    call r20 3 1\n"
           "    getglobal r20 \"playvideo\"\n    loadk r21 1\n    loadk r22 0\n    loadk r23 0\n    call r20 4 1\n"
           "wait:\n    getglobal r0 \"waitevent\"\n    call r0 1 1\n    getglobal r0 \"done\"\n    eq 1 r0 0\n"
           "    jmp wait\n    return r0 1\n";
}

bool BuildApplet(MediaScratch &dir, const std::string &name, const std::string &text)
{
    std::ofstream(dir.File((name + ".lvs").c_str())) << text;
    std::string bin = LV_BIN_DIR;
    std::string command = "cd '" + dir.path + "' && '" + bin + "/lvasm' " + name + ".lvs -o " + name + ".lvc && '" +
                          bin + "/lvlink' applet " + name + ".lvc -o " + name + ".lva > /dev/null";
    return system(command.c_str()) == 0;
}

void PlaybackRow(MediaScratch &dir)
{
    std::string run = "cd '" + dir.path + "' && SDL_VIDEODRIVER=offscreen LUMIVARRA_AUDIO=null LV_FFVIDEO_THREADS=4 "
                      "LV_FFVIDEO_MODULE='" LV_FFVIDEO_MODULE_PATH "' '" LV_BIN_DIR "/lumivarra' ";
    if (!BuildApplet(dir, "novideo", PlaybackApplet(nullptr))) {
        printf("playback: the applets could not be built\n");
        return;
    }
    for (const SpeedCodec &c : kSpeedCodecs) {
        if (!MakeSpeedFile(dir, c)) continue;
        std::string name = std::string("play") + (c.file + 5);
        name = name.substr(0, name.size() - 4);
        if (!BuildApplet(dir, name, PlaybackApplet(c.file))) continue;
        std::vector<double> ours, peer, empty;
        for (int i = 0; i < 3; i++) {
            ours.push_back(ChildCpuSeconds(run + name + ".lva > /dev/null 2>&1"));
            empty.push_back(ChildCpuSeconds(run + "novideo.lva > /dev/null 2>&1"));
            peer.push_back(ChildCpuSeconds("ffmpeg -hide_banner -loglevel error -nostdin -re -threads 4 -i '" +
                                           dir.File(c.file) + "' -pix_fmt rgb24 -f null - 2>/dev/null"));
        }
        double a = Median(ours) - Median(empty), b = Median(peer);
        if (Median(ours) < 0 || b <= 0) {
            printf("playback %s: a run failed\n", c.name);
            continue;
        }
        printf("real-time playback %s 1920x1080 on an offscreen 1920x1080 display, 4 decoder threads: runtime %.2f ms "
               "processor a picture (%.2f s less %.2f s without the video), ffmpeg -re -pix_fmt rgb24 %.2f ms, "
               "ratio ours / ffmpeg %.2f\n",
               c.name, a * 1000 / kSpeedFrames, Median(ours), Median(empty), b * 1000 / kSpeedFrames, a / b);
    }
}

struct DriftLog {
    std::mutex lock;
    std::vector<std::pair<double, double>> whites; // time stamp, audio clock when shown
    int pictures = 0;
};

void NativeDriftSink(void *user, lvVideoPlayer *, const uint32_t *pixels, int rowLength, int width, int height,
               double stamp, int, double audioClock)
{
    // White: the three colour bytes bright, wherever the alpha byte sits.
    uint32_t c = pixels[(size_t)(height / 2) * rowLength + width / 2];
    int bright = 0;
    for (int k = 0; k < 4; k++) bright += (c >> (8 * k) & 0xFF) >= 200;
    DriftLog *log = (DriftLog *)user;
    std::lock_guard<std::mutex> g(log->lock);
    log->pictures++;
    if (bright >= 3) log->whites.push_back({stamp, audioClock});
}

void DriftRow(MediaScratch &dir, const lvVideoStreamOps *ops)
{
    std::string path = dir.File("drift.mp4");
    std::string make = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i \"testsrc2=size=1280x720:rate=25:"
                       "duration=60,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t,1),0.04)'\" "
                       "-f lavfi -i sine=frequency=1000:sample_rate=48000:beep_factor=4:duration=60 -g 25 "
                       "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac '" +
                       path + "'";
    if (system(make.c_str()) != 0 || OpenAudioDevice(("null:" + dir.File("out.wav")).c_str()) != 0) {
        printf("drift: no file or no null sink\n");
        return;
    }
    DriftLog log;
    lvVideoTestHooks hooks{0, NativeDriftSink, nullptr, &log};
    SetVideoTestHooks(&hooks);
    std::atomic<bool> busy{true};
    std::vector<std::thread> burners;
    for (int i = 0; i < 2; i++)
        burners.emplace_back([&] {
            volatile uint64_t x = 1;
            while (busy.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
        });
    lvVideoPlayer *player = nullptr;
    if (OpenVideoStream(path.c_str(), ops, LV_VIDEOBACKEND_NATIVE, nullptr, nullptr, lvObjectId{1, nullptr}, &player) ==
        0) {
        const lvVideoStreamInfo *info = GetVideoStreamInfo(player);
        StartVideoThreads(player, nullptr, 0, 0, info->width, info->height, -1, LV_VIDEOSOUND_FORCE);
        while (GetVideoPlayerState(player) != 4) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        FreeVideoPlayer(player);
    }
    busy = false;
    for (std::thread &t : burners) t.join();
    CloseAudioDevice();
    lvVideoTestHooks freeRun{1, nullptr, nullptr, nullptr};
    SetVideoTestHooks(&freeRun);
    // One drift a second (the first white picture of each), then its worst and its slope.
    std::vector<std::pair<double, double>> seconds;
    for (const auto &w : log.whites)
        if (seconds.empty() || w.first - seconds.back().first > 0.5) seconds.push_back({w.first, w.second - w.first});
    double worst = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto &d : seconds) {
        worst = std::max(worst, std::fabs(d.second));
        sx += d.first, sy += d.second, sxx += d.first * d.first, sxy += d.first * d.second;
    }
    double n = (double)seconds.size();
    double slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
    printf("native A/V drift, 60 s 1280x720 H.264+AAC, two busy threads: %d pictures shown, %zu white seconds, "
           "worst %.1f ms, trend %.2f ms a minute\n",
           log.pictures, seconds.size(), worst * 1000, slope * 60 * 1000);
    for (const auto &d : seconds) printf("  %.0f s: %+.1f ms\n", d.first, d.second * 1000);
}

// "native-file PATH [ROUNDS]": one file played again and again by the engine (for a
// profiler too), beside `ffmpeg -threads N -i PATH -an -pix_fmt rgb24 -f null -`, N the
// decoder threads LV_FFVIDEO_THREADS gives the engine (1 when unset), rounds interleaved,
// which of the two goes first changing every round. Each round prints the wall times, the
// processor times (the whole process's: every thread of the player and the decoder) and
// the minor page faults of both sides, and the time of the module alone, which reads and
// decodes but converts nothing; the end prints the medians and their ratios peer / ours.
void NativeFileRow(const char *path, int rounds, const lvVideoStreamOps *ops)
{
    if (!getenv("LV_FFVIDEO_THREADS")) setenv("LV_FFVIDEO_THREADS", "1", 1);
    const std::string input = std::string("-threads ") + getenv("LV_FFVIDEO_THREADS");
    auto minorFaults = [](int who) {
        rusage u{};
        getrusage(who, &u);
        return (long)u.ru_minflt;
    };
    std::vector<double> ours, oursCpu, peer, peerCpu, module;
    for (int i = 0; i < rounds; i++) {
        double wall = -1, cpu = -1, rtime = -1, ffCpu = -1;
        long faults = 0, ffFaults = 0;
        auto engine = [&] {
            long before = minorFaults(RUSAGE_SELF);
            timespec a, b;
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
            wall = PlayOnce(path, ops);
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
            cpu = (double)(b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
            faults = minorFaults(RUSAGE_SELF) - before;
        };
        auto tool = [&] {
            long before = minorFaults(RUSAGE_CHILDREN);
            rtime = FfmpegOnce(path, input.c_str(), "-an -pix_fmt rgb24", &ffCpu);
            ffFaults = minorFaults(RUSAGE_CHILDREN) - before;
        };
        if (i % 2 == 0) engine(), tool();
        else tool(), engine();
        double alone = DecodeOnly(path, ops);
        printf("round %d: engine %.3f s (processor %.3f s, %ld minor faults), ffmpeg -pix_fmt rgb24 rtime %.3f s "
               "(processor %.3f s, %ld minor faults with its start), ratio %.3f; the module alone %.3f s\n",
               i + 1, wall, cpu, faults, rtime, ffCpu, ffFaults, wall > 0 && rtime > 0 ? rtime / wall : 0.0, alone);
        if (wall <= 0 || rtime <= 0) continue;
        ours.push_back(wall), oursCpu.push_back(cpu), peer.push_back(rtime), peerCpu.push_back(ffCpu);
        module.push_back(alone);
    }
    if (ours.empty()) {
        printf("%s: no round ran on both sides\n", path);
        return;
    }
    double a = Median(ours), b = Median(peer), ac = Median(oursCpu), bc = Median(peerCpu);
    printf("%s, %s, median of %zu interleaved rounds: engine %.3f s (processor %.3f s), ffmpeg -pix_fmt rgb24 rtime "
           "%.3f s (processor %.3f s): ratio ffmpeg / engine %.3f (processor %.3f); the module alone %.3f s\n",
           path, input.c_str(), ours.size(), a, ac, b, bc, b / a, ac > 0 && bc > 0 ? bc / ac : 0.0, Median(module));
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (HideAvx512FromFfmpeg()) {
        PeerCpuFlags();
        av_force_cpu_flags(av_get_cpu_flags() & ~(AV_CPU_FLAG_AVX512 | AV_CPU_FLAG_AVX512ICL));
    }
    lvbench::PrintLoad("start");
    printf("FFmpeg (its decoders here and the ffmpeg tool) on %s\n",
           av_get_cpu_flags() & AV_CPU_FLAG_AVX512 ? "AVX-512" : av_get_cpu_flags() & AV_CPU_FLAG_AVX2 ? "AVX2" : "SSE");
    atexit([] { lvbench::PrintLoad("end"); });
    auto wants = [&](const char *row) {
        if (argc < 2)
            return strcmp(row, "native-drift") != 0 && strcmp(row, "native-file") != 0 && strcmp(row, "playback") != 0;
        return strcmp(argv[1], row) == 0;
    };
    if (wants("yuv")) {
        YuvRows(1280, 720);
        YuvRows(1920, 1080);
    }
    MediaScratch dir;
    if (wants("cdxl"))
        for (int size = 0; size < 2; size++)
            for (bool ham : {true, false}) CdxlRow(dir, size ? 1920 : 1280, size ? 1080 : 720, ham);
    if (wants("drift")) DriftRow(dir);
    if (wants("playback")) PlaybackRow(dir);
    if (!wants("native") && !wants("native-drift") && !wants("native-file") && !wants("convert")) return 0;
    setenv("LV_FFVIDEO_MODULE", LV_FFVIDEO_MODULE_PATH, 1);
    const lvVideoStreamOps *ops = GetNativeVideoOps();
    if (!ops) {
        printf("native: no module at %s\n", LV_FFVIDEO_MODULE_PATH);
        return 0;
    }
    if (wants("native-drift")) {
        DriftRow(dir, ops);
        return 0;
    }
    if (wants("convert")) ConvertRow(dir, ops, argc > 2 ? argv[2] : nullptr);
    if (!wants("native") && !wants("native-file")) return 0;
    if (wants("native-file")) {
        if (argc < 3) return 1;
        NativeFileRow(argv[2], argc > 3 ? atoi(argv[3]) : 5, ops);
        return 0;
    }
    struct Codec {
        const char *name, *options;
    } codecs[] = {{"H.264", "-c:v libx264 -preset veryfast -pix_fmt yuv420p"},
                  {"VP8", "-c:v libvpx -b:v 4M -deadline realtime -cpu-used 8"},
                  {"MPEG-1", "-c:v mpeg1video -q:v 4"}};
    // "native CODEC": that codec's rows only.
    const char *only = argc > 2 ? argv[2] : nullptr;
    for (int size = 0; size < 2; size++)
        for (const Codec &c : codecs)
            if (!only || strcmp(only, c.name) == 0)
                NativeRow(dir, ops, c.name, c.options, size ? 1920 : 1280, size ? 1080 : 720);
    return 0;
}
