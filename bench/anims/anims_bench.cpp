// anims_bench.cpp - frames a second of anims decoded into display bitmaps:
//  - "LoadAnim GIF": a 100-frame 640 x 480 GIF (256 colours, a transparent pen, frames of
//    moving rectangles that cycle through the disposals none, keep, background and
//    previous) opened as an anim handle and every frame decoded as LoadAnim decodes it
//    (DecodeAnimFrame: the composed frame written into a new RGB bitmap, with its mask);
//  - "disk anim GIF": the same file opened as a disk anim and stepped frame by frame
//    through GetAnimFrameImage, each frame's images freed again;
//  - peer of both: giflib's DGifSlurp, then each frame composed onto an ARGB canvas with
//    its disposal and expanded through its palette (goal: ours / giflib 0.8 or more);
//  - "LoadAnim IFF": a 100-frame 640 x 480 IFF ANIM of 8 planes written by our anim
//    writer (op-5 deltas) and decoded the same way; no Debian library decodes it as a
//    plain loop, so its ratio is to our GIF row (goal 1 or more).
// Depends on: lv_layers (anims), lv_formats, giflib. Run: build-bench/bin/anims_bench [rounds [job]]
#include "formats/lvanim.h"
#include "formats/lvanimwriter.h"
#include "layers/lvanim.h"
#include "platform/lvplatform.h"
#include "raster/lvbitmap.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <gif_lib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int W = 640, H = 480, FRAMES = 100, TRANSPARENT = 255;
int rounds = 5;

double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

// A job's best round: wall-clock frames a second and, since a loaded machine stretches the
// wall clock of one job more than another's, frames a second of the CPU time it used
// (kernel time included: the faults of memory handed back count against the job).
struct Rate {
    double wall = 1e9, cpu = 1e9;
};

Rate Measure(const std::function<void()> &job)
{
    double cpu = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    job();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), CpuSeconds() - cpu};
}

// Best of the rounds, the jobs taking turns within each round so that a busy spell of the
// machine falls on all of them alike; frames a second of each.
std::vector<Rate> Best(const std::vector<std::function<void()>> &jobs)
{
    std::vector<Rate> best(jobs.size());
    for (const auto &job : jobs) job();
    for (int i = 0; i < rounds; i++)
        for (size_t j = 0; j < jobs.size(); j++) {
            Rate r = Measure(jobs[j]);
            best[j].wall = std::min(best[j].wall, r.wall), best[j].cpu = std::min(best[j].cpu, r.cpu);
        }
    for (Rate &b : best) b.wall = FRAMES / b.wall, b.cpu = FRAMES / b.cpu;
    return best;
}

void Row(const char *name, Rate ours, const char *peerName, Rate peer)
{
    std::printf("%-28s %8.1f frames/s   %-30s %8.1f frames/s   ratio %.2f   (CPU time: ratio %.2f)\n", name,
                ours.wall, peerName, peer.wall, ours.wall / peer.wall, ours.cpu / peer.cpu);
}

uint32_t Colour(int i) { return (uint32_t)((i * 37) & 255) << 16 | (uint32_t)((i * 91) & 255) << 8 | (uint32_t)((i * 53) & 255); }

// The frame rectangles: the first covers the screen, the others move across it.
struct Rect {
    int x, y, w, h;
};
Rect FrameRect(int f)
{
    if (f == 0) return {0, 0, W, H};
    return {(f * 23) % (W - 200), (f * 17) % (H - 150), 200, 150};
}

std::vector<uint8_t> FramePens(int f, const Rect &r)
{
    std::vector<uint8_t> pens((size_t)r.w * r.h);
    for (int y = 0; y < r.h; y++)
        for (int x = 0; x < r.w; x++) {
            uint8_t p = (uint8_t)((x / 4 + y / 3 + f * 5) % 255);
            // Holes of the transparent pen show what lies below.
            pens[(size_t)y * r.w + x] = f && (x / 16 + y / 16) % 5 == 0 ? TRANSPARENT : p;
        }
    return pens;
}

bool WriteGif(const std::string &path)
{
    int error;
    GifFileType *gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) return false;
    GifColorType colours[256];
    for (int i = 0; i < 256; i++) {
        uint32_t c = Colour(i);
        colours[i] = {(GifByteType)(c >> 16), (GifByteType)(c >> 8), (GifByteType)c};
    }
    ColorMapObject *map = GifMakeMapObject(256, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, W, H, 8, 0, map);
    for (int f = 0; f < FRAMES; f++) {
        GraphicsControlBlock gcb = {};
        gcb.DisposalMode = f % 4;  // none, keep, background, previous
        gcb.DelayTime = 4;
        gcb.TransparentColor = f ? TRANSPARENT : NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        Rect r = FrameRect(f);
        EGifPutImageDesc(gif, r.x, r.y, r.w, r.h, false, nullptr);
        std::vector<uint8_t> pens = FramePens(f, r);
        for (int y = 0; y < r.h; y++) EGifPutLine(gif, pens.data() + (size_t)y * r.w, r.w);
    }
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &error) == GIF_OK;
}

// The bare giflib loop: slurp, then compose each frame with its disposal into ARGB.
void GiflibLoop(const std::string &path)
{
    int error;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return;
    }
    std::vector<uint32_t> canvas((size_t)W * H, 0), saved, frame((size_t)W * H);
    int previousDisposal = 0;
    Rect previous = {0, 0, 0, 0};
    volatile uint32_t sink = 0;
    for (int f = 0; f < gif->ImageCount; f++) {
        if (previousDisposal == 2)
            for (int y = previous.y; y < previous.y + previous.h; y++)
                std::fill_n(&canvas[(size_t)y * W + previous.x], previous.w, 0u);
        else if (previousDisposal == 3 && !saved.empty())
            canvas = saved;
        const SavedImage &image = gif->SavedImages[f];
        GraphicsControlBlock gcb;
        DGifSavedExtensionToGCB(gif, f, &gcb);
        const GifImageDesc &d = image.ImageDesc;
        if (gcb.DisposalMode == 3) saved = canvas;
        const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        uint32_t lut[256] = {};
        for (int i = 0; i < map->ColorCount; i++)
            lut[i] = 0xFF000000u | (uint32_t)map->Colors[i].Red << 16 | (uint32_t)map->Colors[i].Green << 8 |
                     map->Colors[i].Blue;
        for (int y = 0; y < d.Height; y++) {
            const GifByteType *in = image.RasterBits + (size_t)y * d.Width;
            uint32_t *out = &canvas[(size_t)(d.Top + y) * W + d.Left];
            for (int x = 0; x < d.Width; x++)
                if (in[x] != gcb.TransparentColor) out[x] = lut[in[x]];
        }
        // Every frame is handed out whole, as a frame buffer of its own.
        frame = canvas;
        sink = sink + frame[(size_t)f * 7 % frame.size()];
        previousDisposal = gcb.DisposalMode;
        previous = {d.Left, d.Top, d.Width, d.Height};
    }
    DGifCloseFile(gif, &error);
}

// LoadAnim's frame work: open the handle, decode every frame into display bitmaps.
void LoadAllFrames(const std::string &path)
{
    lvAnimHandle *h;
    int w, h2, count;
    if (OpenAnimHandle(path.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, &h, &w, &h2, &count, nullptr, nullptr,
                       nullptr))
        return;
    for (int i = 0; i < count; i++) {
        lvAnimFrame f = {};
        f.transparent = f.delay = -1;
        if (DecodeAnimFrame(w, &f, h, i, h2, 0, 0, 0, path.c_str(), 0) == 0) FreeAnimFrameImages(&f, h);
    }
    ReleaseAnimHandle(h);
}

// A disk anim stepped frame by frame.
void StepDiskAnim(const std::string &path)
{
    lvAnimHandle *h;
    int w, h2, count;
    if (OpenAnimHandle(path.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, &h, &w, &h2, &count, nullptr, nullptr,
                       nullptr))
        return;
    lvObjectId id = {1, nullptr};
    lvAnim *a;
    if (NewAnimRecord(&id, NewAnimFrames(count), count, w, h2, 0, &a)) return;
    a->disk = 1, a->handle = h;
    for (int i = 0; i < count; i++) {
        lvAnimFrameImages im;
        if (GetAnimFrameImage(a, i, 0, 0, &im) == 0) FreeAnimFrameImageSet(&im);
    }
    FreeAllAnims(nullptr);
}

bool WriteIff(const std::string &path)
{
    lvAnimWriter *writer;
    if (BeginAnimWriter(path.c_str(), nullptr, nullptr, ANMFMT_IFF, W, H, 90, 25, &writer)) return false;
    std::vector<uint32_t> palette(256);
    for (int i = 0; i < 256; i++) palette[i] = Colour(i);
    lvBitMapHandle *plane = AllocChunkyBitmap(W, H, 1);
    std::vector<uint8_t> canvas((size_t)W * H, 0);
    for (int f = 0; f < FRAMES; f++) {
        Rect r = FrameRect(f);
        std::vector<uint8_t> pens = FramePens(f, r);
        for (int y = 0; y < r.h; y++)
            for (int x = 0; x < r.w; x++) {
                uint8_t p = pens[(size_t)y * r.w + x];
                if (p != TRANSPARENT) canvas[(size_t)(r.y + y) * W + r.x + x] = p;
            }
        uint8_t *pixels;
        int rowBytes;
        uintptr_t token = GetPlanePixels(plane, &pixels, &rowBytes, 1);
        for (int y = 0; y < H; y++) std::memcpy(pixels + (size_t)y * rowBytes, &canvas[(size_t)y * W], W);
        ReleasePlanePixels(token);
        if (AppendAnimFrame(writer, nullptr, nullptr, nullptr, plane, palette.data(), 8, 8, -1, 40, 0, -1, 1)) {
            FreeBitmapHandle(plane);
            FinishAnimWriter(writer);
            return false;
        }
    }
    FreeBitmapHandle(plane);
    return FinishAnimWriter(writer) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // The runtime's start-up: among others the allocator settings every frame's memory goes through.
    if (InitPlatform() != 0) return 1;
    if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
    char folder[] = "/tmp/lvanimsbenchXXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::string gif = std::string(folder) + "/bench.gif", iff = std::string(folder) + "/bench.iff";
    if (!WriteGif(gif) || !WriteIff(iff)) {
        std::fprintf(stderr, "could not write the bench files\n");
        return 1;
    }
    // A second argument runs one job alone (for a profiler): gif, disk, iff or giflib.
    if (argc > 2) {
        std::string job = argv[2];
        for (int i = 0; i < rounds; i++) {
            if (job == "gif") LoadAllFrames(gif);
            else if (job == "disk") StepDiskAnim(gif);
            else if (job == "iff") LoadAllFrames(iff);
            else GiflibLoop(gif);
        }
        std::system(("rm -rf '" + std::string(folder) + "'").c_str());
        return 0;
    }
    std::vector<Rate> rates = Best({[&] { GiflibLoop(gif); }, [&] { LoadAllFrames(gif); },
                                      [&] { StepDiskAnim(gif); }, [&] { LoadAllFrames(iff); }});
    Rate giflib = rates[0], load = rates[1], disk = rates[2], loadIff = rates[3];
    std::printf("100 frames of 640 x 480, best of %d rounds\n", rounds);
    Row("LoadAnim GIF", load, "giflib DGifSlurp + compose", giflib);
    Row("disk anim GIF", disk, "giflib DGifSlurp + compose", giflib);
    Row("LoadAnim IFF ANIM (op 5)", loadIff, "our LoadAnim GIF", load);
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    return 0;
}
