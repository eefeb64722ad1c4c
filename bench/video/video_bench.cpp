// video_bench.cpp - megapixels a second of ConvertYuv420 (the AVX2 rows where the CPU has
// them, and the portable rows) beside libswscale's sws_scale from YUV420P to
// AV_PIX_FMT_ARGB (our BGRA32 byte order) with SWS_POINT and SWS_BILINEAR on one thread
// (goal: ratio 1.0 or more); and the time to decode and convert writer-made CDXL files
// (HAM8 and 8-plane palette, 1280x720 and 1920x1080) through the player engine in free
// run with no display, beside `ffmpeg -threads 1 -benchmark -f cdxl -i F -f null -`
// (its rtime), median of 3, ratio peer / ours (goal 0.9 or more). All in the same run.
// And the A/V drift of a paced play: a 60 s 25 fps stream whose picture is white and
// whose sound beeps for 40 ms at each whole second, played to "null:out.wav" beside two
// busy threads; per second, the time its white picture was shown less the time its beep
// left the paced sink (goal: under 40 ms either way).
// Arguments pick rows: yuv, cdxl, drift (none: all).
//
// Depends on: lv_media, libswscale, the ffmpeg tool on PATH. Run: build-bench/bin/video_bench
#include "media/lvaudio.h"
#include "media/lvvideo.h"
#include "media/videostream.h"
#include "tests/media/cdxl_fixture.h"
#include "tests/media/media_fixtures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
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
    double ours = 1e9, scalar = 1e9, peer[2] = {1e9, 1e9};
    for (int round = 0; round < 7; round++) {
        SetYuvFastPath(true);
        ours = std::min(ours, CpuSeconds([&] { for (int i = 0; i < frames; i++) ConvertYuv420(&q); }));
        for (int k = 0; k < 2; k++)
            peer[k] = std::min(peer[k], CpuSeconds([&] {
                                   for (int i = 0; i < frames; i++) sws_scale(sws[k], src, srcStride, 0, h, dst, dstStride);
                               }));
        if (round < 2) {
            SetYuvFastPath(false);
            scalar = std::min(scalar, CpuSeconds([&] { for (int i = 0; i < frames; i++) ConvertYuv420(&q); }));
        }
    }
    SetYuvFastPath(true);
    for (int k = 0; k < 2; k++) {
        sws_freeContext(sws[k]);
        printf("ConvertYuv420 %dx%d %s (thread CPU time): ours %.0f Mpx/s (portable %.0f), sws_scale %s %.0f Mpx/s, ratio %.2f\n", w, h,
               fast ? "AVX2" : "portable", mpx / ours, mpx / scalar, k == 0 ? "POINT" : "BILINEAR", mpx / peer[k],
               peer[k] / ours);
    }
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The engine in free run with no display: from start to the end of the stream.
double PlayOnce(const std::string &path)
{
    lvVideoTestHooks freeRun{};
    freeRun.freeRun = 1;
    SetVideoTestHooks(&freeRun);
    lvVideoPlayer *player = nullptr;
    if (OpenVideoStream(path.c_str(), nullptr, 0, nullptr, nullptr, lvObjectId{1, nullptr}, &player)) return -1;
    const lvVideoStreamInfo *info = GetVideoStreamInfo(player);
    double t = Seconds([&] {
        StartVideoThreads(player, nullptr, 0, 0, info->width, info->height, -1, LV_VIDEOSOUND_NONE);
        while (GetVideoPlayerState(player) != 4) std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    FreeVideoPlayer(player);
    SetVideoTestHooks(nullptr);
    return t;
}

double FfmpegOnce(const std::string &path)
{
    std::string cmd = "ffmpeg -hide_banner -nostdin -threads 1 -benchmark -f cdxl -i '" + path + "' -f null - 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    char line[512];
    double rtime = -1;
    while (fgets(line, sizeof line, f)) {
        const char *r = strstr(line, "rtime=");
        if (r) rtime = atof(r + 6);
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

} // namespace

int main(int argc, char **argv)
{
    auto wants = [&](const char *row) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; i++)
            if (!strcmp(argv[i], row)) return true;
        return false;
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
    return 0;
}
