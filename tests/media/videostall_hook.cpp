// videostall_hook.cpp - the video player's test hooks as a library the runtime loads
// (LV_VIDEO_TEST_HOOK): a busy machine made to order, and a record of the pictures shown.
//
// LV_VIDEO_STALLS="<every>:<length>[:a|v|av]" ms: from the first decode on, every <every>
// ms the player's decoders (those of the sound, a, of the pictures, v, both by default)
// stop for <length> ms (a decode asked inside such a window waits for its end), as they
// do when the machine gives their threads no processor.
// LV_VIDEO_SHOWN names a file that takes a line per picture shown: "<number> <position>
// <ms>", the number read from the picture's eight bands (band b white: bit b set), the
// sound's clock as the position, and the time since the first decode.
#include "media/lvvideo.h"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

std::atomic<double> firstDecode{0};
double every = 0, length = 0;
char which[3] = "av"; // the decoders stopped: a (sound), v (pictures)
FILE *shown = nullptr;
std::mutex shownLock;

double Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double Since()
{
    double first = firstDecode.load();
    if (first == 0) {
        double now = Now();
        firstDecode.compare_exchange_strong(first, now);
        first = firstDecode.load();
    }
    return Now() - first;
}

void BeforeDecode(void *, lvVideoPlayer *, int audio, double)
{
    double at = Since();
    if (every <= 0 || length <= 0 || !strchr(which, audio ? 'a' : 'v')) return;
    double into = at - every * (long)(at / every);
    if (into >= length) return;
    double left = length - into;
    timespec t{(time_t)left, (long)((left - (time_t)left) * 1e9)};
    while (nanosleep(&t, &t) != 0) {
    }
}

void FrameSink(void *, lvVideoPlayer *, const uint32_t *pixels, int rowLength, int width, int height, double,
               int, double audioClock)
{
    if (!shown) return;
    int number = 0;
    const uint32_t *row = pixels + (size_t)(height / 2) * rowLength;
    for (int b = 0; b < 8; b++)
        if (((row[(2 * b + 1) * width / 16] >> 8) & 0xFF) >= 128) number |= 1 << b;
    std::lock_guard<std::mutex> guard(shownLock);
    fprintf(shown, "%d %d %d\n", number, (int)(audioClock * 1000 + 0.5), (int)(Since() * 1000));
    fflush(shown);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void LvVideoTestHook(lvVideoTestHooks *hooks)
{
    if (const char *stalls = getenv("LV_VIDEO_STALLS")) sscanf(stalls, "%lf:%lf:%2[av]", &every, &length, which);
    every /= 1000;
    length /= 1000;
    if (const char *file = getenv("LV_VIDEO_SHOWN")) shown = fopen(file, "w");
    hooks->beforeDecode = BeforeDecode;
    hooks->frameSink = FrameSink;
}
