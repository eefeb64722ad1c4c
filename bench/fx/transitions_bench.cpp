// Frames per second of every transition id on a 1920x1080 display (a BGPic replaced,
// NORMALSPEED, no vertical-blank wait; in-memory windows, or SDL2's with "sdl"), with
// the time of drawing the frames and of presenting them apart, beside memcpy of a 1920x1080x4 frame per frame measured in the
// same run. One row per id ("-" where the effect is still to come). Goal: at least 120
// frames/s presented for every id on two cores (taskset -c of two processors). A second table: ShowLayerFX of a 1920x1080 opaque
// brush layer (layers on, every frame composed by the layer engine and presented), each
// id for objects, same goal. A third: DisplayTransitionFX with layers on, each BGPic
// carrying a layer, same goal. Last, the puzzle's set-up at speed 5 (83,545 tiles; goal:
// under 50 ms). "sdl slowest": the water, the strudel and the vertical blinds alone, median
// of 5 runs each, on SDL2's windows. "sdl ids 19,20,133 9": those ids alone the same way,
// 9 rounds, a round of the frame copy beside them each time (the column /memcpy).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "bench/common/rounds.h"
#include "fx/lvtransition.h"
#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "layers/lvlayer.h"
#include "images/lveffects.h"
#include "platform/lvplatform.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"
#include "runtime/cmdsupport.h"
#include "runtime/random.h"
#include "runtime/startup.h"
#include "ui/display.h"
#include "ui/display_draw.h"
#include "ui/display_windows.h"
#include "vm/lvvm.h"

void SetEventQueueOpen(int open);

namespace {

using Clock = std::chrono::steady_clock;
const int W = 1920, H = 1080;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void NewPictureBGPic(int number, uint32_t base)
{
    std::vector<uint32_t> argb((size_t)W * H);
    for (size_t i = 0; i < argb.size(); i++) argb[i] = 0xFF000000u | (base ^ (uint32_t)(i * 2654435761u >> 8));
    lvBitMapHandle *rgb = nullptr;
    BitmapFromArgb(argb.data(), -1, W, H, W, 0, 0, nullptr, &rgb, nullptr, nullptr);
    lvObjectId id = {number, nullptr};
    NewBGPicRecord(&id, 0, W, H, W, nullptr, rgb, nullptr, -1, nullptr, nullptr, nullptr, 24, nullptr, nullptr,
                   nullptr, 0, nullptr, nullptr);
}

struct Timing {
    int frames = 0;
    double seconds = 0;
    Clock::time_point first, last;  // when the first and the last frame were drawn
    double spanSeconds = 0;         // from a run's first frame to its last: frames - 1 frames
    int spanFrames = 0;
};

void CountFrame(const lvTransition *, int32_t, void *user)
{
    Timing *timing = static_cast<Timing *>(user);
    timing->last = Clock::now();
    if (!timing->frames++) timing->first = timing->last;
}

// Frames drawn into a work set, nothing presented.
Timing StepOnly(int id)
{
    Timing timing;
    lvTransition t;
    std::memset(&t, 0, sizeof t);
    t.effect = id, t.width = W, t.height = H, t.speed = t.step = -1, t.parameter = -1, t.transparentPen = -1;
    t.newRgb = AllocRgbBitmap(W, H, 0, nullptr);
    lvEffectWorkSet set = {};
    set.rgb = AllocRgbBitmap(W, H, 0, nullptr);
    set.mask = AllocMaskBitmap(nullptr, W, H, 1, nullptr, 0);
    t.workSet = &set;
    SetTransitionFrameObserver(CountFrame, &timing);
    auto start = Clock::now();
    RunPreparedTransition(&t);
    timing.seconds = Seconds(start, Clock::now());
    SetTransitionFrameObserver(nullptr, nullptr);
    ReleaseTransitionState(&t, 1);
    FreeBitmapHandle(t.newRgb);
    FreeBitmapHandle(set.rgb);
    FreeBitmapHandle(set.mask);
    return timing;
}

// The whole run on the display: frames drawn and presented.
Timing OnDisplay(lvState *L, int id, int target)
{
    Timing timing;
    lvTransition t;
    std::memset(&t, 0, sizeof t);
    t.state = L;
    t.kind = FXKIND_BGPIC;
    t.objectId = {target, nullptr};
    t.effect = id;
    t.step = -1;
    t.parameter = -1;
    t.newDisplayX = t.newDisplayY = LV_NOPOSITION;
    SetTransitionFrameObserver(CountFrame, &timing);
    auto start = Clock::now();
    int code = RunTransition(&t);
    timing.seconds = Seconds(start, Clock::now());
    SetTransitionFrameObserver(nullptr, nullptr);
    if (code) timing.frames = -code;
    else timing.spanSeconds = Seconds(timing.first, timing.last), timing.spanFrames = timing.frames - 1;
    return timing;
}

// ShowLayerFX of the layer, then HideLayer without an effect for the next id.
Timing ShowLayerOnce(lvState *L, lvBGPic *bgpic, lvLayer *layer, int id)
{
    Timing timing;
    lvTransition t;
    std::memset(&t, 0, sizeof t);
    t.state = L;
    t.kind = FXKIND_SHOWLAYER;
    t.effect = id;
    t.step = -1;
    t.parameter = -1;
    t.forceRealtimeLayers = 1;
    auto start = Clock::now();
    int code = RunLayerTransitions(&t, &layer, 1, 0);
    timing.seconds = Seconds(start, Clock::now());
    timing.frames = code ? -code : 0;
    layer->hidden = 1;
    RefreshLayer(L, bgpic, layer);
    return timing;
}

// A hidden opaque brush layer over the whole display, layers on; null when it could not be made.
lvLayer *FullScreenLayer(lvState *L, int brushNumber, lvBGPic **bgpic)
{
    InstallLayerServices();
    lvSelectDisplay *s = GetSelectDisplay();
    *bgpic = s ? s->ownBGPic : nullptr;
    if (!*bgpic) return nullptr;
    s->layersOn = 1;
    s->blit.layers = 1;
    lvBitMapHandle *rgb = AllocRgbBitmap(W, H, 0, nullptr);
    FillBitmapRect(rgb, 0, 0, W, H, 0x00C08040);
    lvObjectId brush = {brushNumber, nullptr};
    lvLayer *layer = nullptr;
    if (!rgb || NewBrushRecord(&brush, 0, W, H, W, 0, nullptr, rgb, -1, nullptr, nullptr, nullptr, 24, nullptr, nullptr,
                               nullptr, 0, nullptr, nullptr) ||
        AddImageLayerRecord(L, *bgpic, LAYER_BRUSH, brush, 0, 0, 0, 0, W, H, nullptr, nullptr, -1,
                            NEWLAYER_HIDDEN | NEWLAYER_NOREFRESH, &layer))
        return nullptr;
    return layer;
}

// The layer column: frames counted by a first run into a work set of the layer's size.
void LayerRows(lvState *L, double memcpyRate, int only)
{
    lvSelectDisplay *s = GetSelectDisplay();
    lvBGPic *bgpic = nullptr;
    lvLayer *layer = FullScreenLayer(L, 500, &bgpic);
    if (!layer) {
        std::printf("\nlayer column: no layer\n");
        return;
    }
    std::printf("\nShowLayerFX of a %dx%d opaque brush layer, layer mode forced\n", W, H);
    std::printf("%-4s %-18s %7s %12s %8s\n", "id", "effect", "frames", "fps shown", "/memcpy");
    for (int id = 0; id < 140; id++) {
        lvEffectStep step;
        lvEffectCleanup cleanup;
        if (!IsEffectForObjects(id) || LookupEffectRoutines(id, &step, &cleanup) || (only >= 0 && id != only)) continue;
        const char *name = EffectName(id) ? EffectName(id) : "";
        Timing drawn = StepOnly(id);
        Timing shown;
        // Alone, the id runs 5 times over, long enough for a profiler to see it.
        int runs = only >= 0 ? 5 : 1;
        for (int run = 0; run < runs && shown.frames >= 0; run++) {
            Timing one = ShowLayerOnce(L, bgpic, layer, id);
            shown.frames = one.frames < 0 ? one.frames : 0;
            shown.seconds += one.seconds;
        }
        shown.seconds /= runs;
        if (shown.frames < 0 || drawn.frames <= 0) {
            std::printf("%-4d %-18s failed %d\n", id, name, -shown.frames);
            continue;
        }
        double fps = drawn.frames / shown.seconds;
        std::printf("%-4d %-18s %7d %12.0f %8.2f%s\n", id, name, drawn.frames, fps, memcpyRate / fps,
                    fps < 120 ? "  below 120" : "");
    }
    FreeLayerRecord(L, bgpic, layer, 1);
    s->layersOn = 0;
    s->blit.layers = 0;
}

// BGPic transitions with layers on: each of the two pictures carries an opaque 512x384
// brush layer, composed into the new picture once, and every frame draws that over the
// composition shown before.
void LayeredBGPicRows(lvState *L, double memcpyRate, int only)
{
    lvSelectDisplay *s = GetSelectDisplay();
    lvBGPic *pictures[2] = {};
    if (!s || FindBGPicById({100, nullptr}, &pictures[0], 0) || FindBGPicById({101, nullptr}, &pictures[1], 0))
        return;
    lvBitMapHandle *rgb = AllocRgbBitmap(512, 384, 0, nullptr);
    FillBitmapRect(rgb, 0, 0, 512, 384, 0x004080C0);
    lvObjectId brush = {501, nullptr};
    lvLayer *layers[2] = {};
    if (!rgb || NewBrushRecord(&brush, 0, 512, 384, 512, 0, nullptr, rgb, -1, nullptr, nullptr, nullptr, 24, nullptr,
                               nullptr, nullptr, 0, nullptr, nullptr))
        return;
    for (int i = 0; i < 2; i++)
        if (AddImageLayerRecord(L, pictures[i], LAYER_BRUSH, brush, 0, 0, 300 + 400 * i, 200, 512, 384, nullptr,
                                nullptr, -1, NEWLAYER_NOREFRESH, &layers[i])) {
            std::printf("\nlayered BGPics: no layer\n");
            return;
        }
    s->layersOn = 1;
    s->blit.layers = 1;
    std::printf("\nDisplayTransitionFX with layers on, each BGPic with a 512x384 layer\n");
    std::printf("%-4s %-18s %7s %12s %8s\n", "id", "effect", "frames", "fps shown", "/memcpy");
    int target = s->ownBGPic == pictures[1] ? 100 : 101;
    for (int id = 0; id < 140; id++) {
        lvEffectStep step;
        lvEffectCleanup cleanup;
        if (LookupEffectRoutines(id, &step, &cleanup) || (only >= 0 && id != only)) continue;
        const char *name = EffectName(id) ? EffectName(id) : "";
        Timing shown = OnDisplay(L, id, target);
        target = target == 101 ? 100 : 101;
        if (shown.frames <= 0) {
            std::printf("%-4d %-18s failed %d\n", id, name, -shown.frames);
            continue;
        }
        double fps = shown.frames / shown.seconds;
        std::printf("%-4d %-18s %7d %12.0f %8.2f%s\n", id, name, shown.frames, fps, memcpyRate / fps,
                    fps < 120 ? "  below 120" : "");
    }
    for (int i = 0; i < 2; i++) FreeLayerRecord(L, pictures[i], layers[i], 1);
    s->layersOn = 0;
    s->blit.layers = 0;
}

// Milliseconds per frame of the water's and the strudel's kernels at 1920x1080 in fade
// mode, per pixel (the untabulated kernels) and tabulated, over the same frames.
void KernelRows()
{
    std::vector<uint32_t> source((size_t)W * H), target((size_t)W * H);
    std::vector<uint8_t> fadeBytes((size_t)W * H, 200);
    for (size_t i = 0; i < source.size(); i++) source[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
    auto view = [](std::vector<uint32_t> *px, std::vector<uint8_t> *plane) {
        lvKernelPlanes p{};
        p.pixels = px ? px->data() : nullptr;
        p.rowLength = W, p.format = PIXFMT_ARGB32;
        p.plane = plane ? plane->data() : nullptr;
        p.planeRowBytes = W, p.width = W, p.height = H, p.transparentPen = -1;
        return p;
    };
    lvKernelPlanes sp = view(&source, nullptr), tp = view(&target, nullptr), fp = view(nullptr, &fadeBytes);
    lvKernelBlend fade = {&fp, nullptr, 0};
    std::vector<double> sines(6300), cosines(6300);
    BuildSinCosTables(sines.data(), cosines.data());
    const int cx = W / 2, cy = H / 2, frames = 10;
    std::vector<int> distances((size_t)W * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            distances[(size_t)y * W + x] = IntSqrt((int64_t)(x - cx) * (x - cx) + (int64_t)(y - cy) * (y - cy));
    int qw = 0, qh = 0, far = 0;
    RippleQuadrantSize(W, H, cx, cy, &qw, &qh, &far);
    std::vector<uint16_t> quadrant((size_t)qw * qh), swirl((size_t)W * H);
    BuildRippleDistances(quadrant.data(), qw, qh);
    int swirlFar = 0;
    BuildSwirlDistances(swirl.data(), W, H, &swirlFar);
    std::vector<double> shifts((size_t)far + 1), rows(2 * ((size_t)swirlFar + 1));
    auto time = [&](auto frame) {
        auto start = Clock::now();
        for (int f = 1; f <= frames; f++) frame(f);
        return Seconds(start, Clock::now()) * 1000 / frames;
    };
    double rippleOld = time([&](int f) {
        RippleKernel(&sp, &tp, f, 25, 32, 0.05, 0, cx, cy, distances.data(), sines.data(), &fade);
    });
    double rippleNew = time([&](int f) {
        RippleKernelTabled(&sp, &tp, f, 25, 32, 0.05, 0, cx, cy, quadrant.data(), qw, far, sines.data(), shifts.data(),
                           &fade);
    });
    double swirlOld = time([&](int f) { SwirlKernel(&sp, &tp, f * 36, sines.data(), cosines.data(), &fade); });
    double swirlNew = time([&](int f) {
        SwirlKernelTabled(&sp, &tp, f * 36, swirl.data(), swirlFar, sines.data(), cosines.data(), rows.data(), &fade);
    });
    std::printf("\nkernel ms per %dx%d frame    per pixel   tabulated\n", W, H);
    std::printf("water (ripple)                %9.2f %11.2f\n", rippleOld, rippleNew);
    std::printf("strudel (swirl)               %9.2f %11.2f\n", swirlOld, swirlNew);
    std::printf("distance tables: ripple %zu bytes (was %zu), swirl %zu bytes\n", quadrant.size() * 2,
                distances.size() * sizeof(int), swirl.size() * 2);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The slowest effects, each run whole 5 times in turn (rounds interleaved between the ids,
// so a busy moment of the machine hits them alike), median frames a second shown: the
// water and the strudel as picture transitions, and the same with the vertical blinds as
// effects of a full-screen layer. Beside it the process's processor time a frame (every
// thread's), which a loaded machine's waits do not swell.
double ProcessSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

// Frames a second of a frame's pixels copied per frame, for the seconds given: the peer
// the effects are set beside (in SlowestRows a tenth of a second each round, so that the
// load of the moment falls on both alike).
double CopyRate(double seconds)
{
    static std::vector<uint32_t> a((size_t)W * H, 1), b((size_t)W * H, 2);
    int copies = 0;
    auto start = Clock::now();
    do {
        std::memcpy(copies & 1 ? a.data() : b.data(), copies & 1 ? b.data() : a.data(), a.size() * 4);
        copies++;
    } while (Seconds(start, Clock::now()) < seconds);
    return copies / Seconds(start, Clock::now());
}

void PrintMedianRow(int id, int frames, const std::vector<double> &fps, const std::vector<double> &cpu,
                    double copyRate)
{
    double median = Median(fps);
    std::printf("%-4d %-18s %7d %12.1f %14.2f %8.2f%s\n", id, EffectName(id) ? EffectName(id) : "", frames, median,
                Median(cpu), median > 0 ? copyRate / median : 0, median < 120 ? "  below 120" : "");
}

// The ids given, each run whole `rounds` times in turn as a picture transition, then the
// ones for objects as effects of a full-screen layer; a round of the frame copy between.
void SlowestRows(lvState *L, const std::vector<int> &pictureIds, const std::vector<int> &layerIds, int rounds)
{
    size_t np = pictureIds.size(), nl = layerIds.size();
    std::vector<std::vector<double>> pictureFps(np), layerFps(nl), pictureCpu(np), layerCpu(nl);
    std::vector<int> pictureFrames(np), layerFrames(nl);
    std::vector<double> copyRates;
    int target = 101;
    for (int round = 0; round < rounds; round++) {
        copyRates.push_back(CopyRate(0.1));
        for (size_t k = 0; k < np; k++) {
            double cpu = ProcessSeconds();
            Timing one = OnDisplay(L, pictureIds[k], target);
            cpu = ProcessSeconds() - cpu;
            target = target == 101 ? 100 : 101;
            pictureFrames[k] = one.frames;
            if (one.frames > 0) {
                pictureFps[k].push_back(one.frames / one.seconds);
                pictureCpu[k].push_back(cpu * 1000 / one.frames);
            }
        }
    }
    std::printf("picture transitions, median of %d runs\n%-4s %-18s %7s %12s %14s %8s\n", rounds, "id", "effect",
                "frames", "fps shown", "cpu ms/frame", "/memcpy");
    for (size_t k = 0; k < np; k++)
        PrintMedianRow(pictureIds[k], pictureFrames[k], pictureFps[k], pictureCpu[k], Median(copyRates));
    std::printf("memcpy of a frame, median of %d rounds: %.0f frames/s\n", rounds, Median(copyRates));
    if (!nl) return;
    lvSelectDisplay *s = GetSelectDisplay();
    lvBGPic *bgpic = nullptr;
    lvLayer *layer = FullScreenLayer(L, 502, &bgpic);
    if (!layer) {
        std::printf("layer rows: no layer\n");
        return;
    }
    copyRates.clear();
    for (size_t k = 0; k < nl; k++) layerFrames[k] = StepOnly(layerIds[k]).frames;
    for (int round = 0; round < rounds; round++) {
        copyRates.push_back(CopyRate(0.1));
        for (size_t k = 0; k < nl; k++) {
            double cpu = ProcessSeconds();
            Timing one = ShowLayerOnce(L, bgpic, layer, layerIds[k]);
            cpu = ProcessSeconds() - cpu;
            if (one.frames == 0 && layerFrames[k] > 0) {
                layerFps[k].push_back(layerFrames[k] / one.seconds);
                layerCpu[k].push_back(cpu * 1000 / layerFrames[k]);
            }
        }
    }
    std::printf("ShowLayerFX of a %dx%d opaque brush layer, median of %d runs\n%-4s %-18s %7s %12s %14s %8s\n", W,
                H, rounds, "id", "effect", "frames", "fps shown", "cpu ms/frame", "/memcpy");
    for (size_t k = 0; k < nl; k++)
        PrintMedianRow(layerIds[k], layerFrames[k], layerFps[k], layerCpu[k], Median(copyRates));
    std::printf("memcpy of a frame, median of %d rounds: %.0f frames/s\n", rounds, Median(copyRates));
    FreeLayerRecord(L, bgpic, layer, 1);
    s->layersOn = 0;
    s->blit.layers = 0;
}

}  // namespace

// "sdl": the SDL2 windows (offscreen driver unless SDL_VIDEODRIVER says otherwise)
// instead of the in-memory ones.
int main(int argc, char **argv)
{
    bool sdl = argc > 1 && std::strcmp(argv[1], "sdl") == 0;
    lvbench::PrintLoad("start");
    std::atexit([] { lvbench::PrintLoad("end"); });
    // "slowest" as the second argument: the slowest effects' rows alone. "ids" and a list
    // such as 19,20,133 (and a number of rounds, 5 by default): those ids' rows alone.
    bool slowest = argc > 2 && std::strcmp(argv[2], "slowest") == 0;
    bool listed = argc > 3 && std::strcmp(argv[2], "ids") == 0;
    std::vector<int> pictureIds = {134, 135, 136, 137, 138}, layerIds = {19, 134, 135, 136, 137, 138};
    int rounds = 5;
    if (listed) {
        pictureIds.clear(), layerIds.clear();
        for (const char *p = argv[3]; *p;) {
            char *end = nullptr;
            long id = std::strtol(p, &end, 10);
            lvEffectStep step;
            lvEffectCleanup cleanup;
            if (end == p || id < 0 || id >= 140) return 2;
            if (!LookupEffectRoutines((int)id, &step, &cleanup)) {
                pictureIds.push_back((int)id);
                if (IsEffectForObjects((int)id)) layerIds.push_back((int)id);
            }
            p = *end == ',' ? end + 1 : end;
        }
        if (argc > 4) rounds = std::max(1, std::min(99, std::atoi(argv[4])));
        slowest = true;
    }
    // A second argument runs that id alone (for profiling), without the puzzle and kernel rows.
    int only = argc > 2 && !slowest && !listed ? std::atoi(argv[2]) : -1;
    // A third argument "layer" runs the layer column alone.
    bool layerOnly = only >= 0 && argc > 3 && std::strcmp(argv[3], "layer") == 0;
    if (sdl) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (InitPlatform()) return 1;
    ResetVMRun();
    lvState *L = NewVMState();
    InitEventLock();
    SetEventQueueOpen(1);
    SetWindowOps(nullptr);
    if (sdl && (InitLoopSignals() || UseNativeWindows())) return 1;
    std::printf("windows: %s\n", sdl ? "SDL2" : "in memory");
    InstallDisplayDrawing();
    NewPictureBGPic(100, 0x102030);
    NewPictureBGPic(101, 0x405060);
    lvDisplayRequest request;
    InitDisplayRequest(&request);
    request.width = W, request.height = H;
    request.bgpicGiven = 1;
    request.bgpic = {100, nullptr};
    lvDisplay *d = nullptr;
    if (CreateDisplayFromRequest(L, 1, 0, &request, &d) || RealizeDisplay(L, d, 0)) return 1;
    FreeDisplayRequest(&request);
    SetCurrentDisplay(d);
    SetVWaitEnabled(0);
    SeedRandom48(1);

    if (slowest) {
        SlowestRows(L, pictureIds, layerIds, rounds);
        SetCurrentDisplay(nullptr);
        ShutdownDisplays(L);
        FreeAllBGPics();
        CloseVMState(L);
        return 0;
    }
    // The peer: one frame's pixels copied per frame.
    double memcpyRate = CopyRate(0.5);
    const size_t frameWords = (size_t)W * H;
    // The two frames of that copy stay in a large last-level cache; a transition's frames do
    // not. The same copy round eight frames (64 MB) shows the memory's own rate beside it.
    std::vector<std::vector<uint32_t>> ring(8, std::vector<uint32_t>((size_t)W * H, 3));
    int ringCopies = 0;
    auto start = Clock::now();
    do {
        std::memcpy(ring[(ringCopies + 1) % 8].data(), ring[ringCopies % 8].data(), frameWords * 4);
        ringCopies++;
    } while (Seconds(start, Clock::now()) < 0.5);
    double memoryRate = ringCopies / Seconds(start, Clock::now());
    ring.clear();
    std::printf("memcpy of a %dx%dx4 frame: %.0f frames/s (%.0f frames/s out of the caches)\n\n", W, H, memcpyRate,
                memoryRate);
    std::printf("%-4s %-18s %7s %10s %10s %10s %12s %8s\n", "id", "effect", "frames", "step ms", "present ms",
                "fps drawn", "fps shown", "/memcpy");
    int target = 101, failing = 0;
    double crossfadeFps = 0, crossfadeFrameFps = 0;
    for (int id = 0; id < 140; id++) {
        lvEffectStep step;
        lvEffectCleanup cleanup;
        const char *name = EffectName(id) ? EffectName(id) : "";
        if ((only >= 0 && id != only) || layerOnly) continue;
        if (LookupEffectRoutines(id, &step, &cleanup)) {
            std::printf("%-4d %-18s %7s\n", id, name, "-");
            continue;
        }
        Timing drawn = StepOnly(id);
        Timing shown;
        // Alone, the id runs 20 times over, long enough for a profiler to see it.
        for (int run = 0; run < (only >= 0 ? 20 : 1); run++) {
            Timing one = OnDisplay(L, id, target);
            target = target == 101 ? 100 : 101;  // back and forth between the two pictures
            shown.frames = one.frames <= 0 || shown.frames < 0 ? std::min(one.frames, shown.frames) : shown.frames + one.frames;
            shown.seconds += one.seconds;
            shown.spanSeconds += one.spanSeconds;
            shown.spanFrames += one.spanFrames;
        }
        if (shown.frames <= 0 || drawn.frames <= 0) {
            std::printf("%-4d %-18s failed %d\n", id, name, -shown.frames);
            failing++;
            continue;
        }
        double stepMs = drawn.seconds * 1000 / drawn.frames;
        double presentMs = shown.seconds * 1000 / shown.frames - stepMs;
        double fps = shown.frames / shown.seconds;
        if (id == 115) crossfadeFps = fps, crossfadeFrameFps = shown.spanFrames / shown.spanSeconds;
        std::printf("%-4d %-18s %7d %10.3f %10.3f %10.0f %12.0f %8.2f%s\n", id, name, shown.frames, stepMs, presentMs,
                    drawn.frames / drawn.seconds, fps, memcpyRate / fps, fps < 120 ? "  below 120" : "");
    }
    // The puzzle's set-up with tiles of 5: the order of 385 x 217 tiles before the first frame.
    if (only < 0) {
        lvTransition t;
        std::memset(&t, 0, sizeof t);
        t.effect = 82, t.width = W, t.height = H, t.speed = t.step = 5, t.transparentPen = -1;
        lvEffectWorkSet set = {};
        t.workSet = &set;
        LookupEffectRoutines(82, &t.stepRoutine, &t.cleanupRoutine);
        int32_t none = 0;
        auto setUp = Clock::now();
        int code = t.stepRoutine(&t, &none);
        double ms = Seconds(setUp, Clock::now()) * 1000;
        std::printf("\npuzzle set-up at speed 5 (%d tiles): %.1f ms%s\n", t.frameCount, ms,
                    code ? " failed" : ms >= 50 ? "  above 50" : "");
        ReleaseTransitionState(&t, 1);
    }
    LayerRows(L, memcpyRate, only);
    if (!layerOnly) LayeredBGPicRows(L, memcpyRate, only);
    if (crossfadeFps > 0)
        std::printf("\ncrossfade frame time / memcpy frame time: %.2f from its first frame to its last, %.2f over "
                    "the whole run with its set-up (goal: at most 3); against the copy out of the caches: %.2f "
                    "and %.2f\n",
                    memcpyRate / crossfadeFrameFps, memcpyRate / crossfadeFps, memoryRate / crossfadeFrameFps,
                    memoryRate / crossfadeFps);
    if (only < 0) KernelRows();
    SetCurrentDisplay(nullptr);
    ShutdownDisplays(L);
    FreeAllBGPics();
    CloseVMState(L);
    return failing ? 1 : 0;
}
