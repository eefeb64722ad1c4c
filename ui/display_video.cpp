// display_video.cpp - the displays' side of the video services: defaults that see no
// video, replaced while the video library is open.
#include "ui/display_video.h"
#include "raster/lvbitmap.h"
#include <atomic>

namespace {

int NoVideo(lvDisplay *, int, int) { return 0; }
int NoPoint(lvDisplay *, int, int) { return 0; }
void NoDisplayStep(lvDisplay *) {}
void NoStop(lvState *, lvDisplay *) {}
void NoRescale(lvState *, lvDisplay *, int, int) {}
lvBitMapHandle *NoMask(lvDisplay *) { return nullptr; }
// The service takes the frame over, so even with no video library it must be freed here or it
// would leak.
void NoLayerFrame(lvState *, lvDisplay *, void *, lvBitMapHandle *frame) { FreeBitmapHandle(frame); }
// Answering 0 leaves the frame with the caller, which then frees it.
int NoFrameKept(lvDisplay *, void *, lvBitMapHandle *, int, int) { return 0; }

// Filled by position, so the order must match the struct's fields; the three NoDisplayStep entries
// are Redraw, Suspend and Resume.
const lvDisplayVideoServices defaults = {NoVideo, NoPoint,   NoDisplayStep, NoDisplayStep, NoDisplayStep,
                                         NoStop,  NoRescale, NoMask,        NoLayerFrame,  NoFrameKept};
// Read on the main thread by the present path, so swapped as one pointer.
std::atomic<const lvDisplayVideoServices *> current{&defaults};

// The acquire pairs with the release in SetDisplayVideoServices: whoever sees a new table also
// sees what was written into it beforehand.
const lvDisplayVideoServices *Services() { return current.load(std::memory_order_acquire); }

} // namespace

void SetDisplayVideoServices(const lvDisplayVideoServices *services)
{
    // Only the pointer is kept, so the caller's table must stay alive while it can still be called
    // through.
    current.store(services ? services : &defaults, std::memory_order_release);
}

int DisplayHasPlayingVideo(lvDisplay *d, int skipLayers, int bgpicLayers)
{
    return d ? Services()->HasPlayingVideo(d, skipLayers, bgpicLayers) : 0;
}
int VideoCoversPoint(lvDisplay *d, int x, int y) { return d ? Services()->CoversPoint(d, x, y) : 0; }
void RedrawDisplayVideos(lvDisplay *d)
{
    if (d) Services()->Redraw(d);
}
void SuspendDisplayVideos(lvDisplay *d)
{
    if (d) Services()->Suspend(d);
}
void ResumeDisplayVideos(lvDisplay *d)
{
    if (d) Services()->Resume(d);
}
// A null display goes through here, unlike in the other wrappers, because to Stop it means
// everywhere.
void StopDisplayVideos(lvState *L, lvDisplay *d) { Services()->Stop(L, d); }
void RescaleDisplayVideos(lvState *L, lvDisplay *d, int flags, int onlyAlwaysScaled)
{
    if (d) Services()->Rescale(L, d, flags, onlyAlwaysScaled);
}
lvBitMapHandle *ComposeDisplayVideos(lvDisplay *d) { return d ? Services()->ComposeMask(d) : nullptr; }
void ShowVideoLayerFrame(lvState *L, lvDisplay *d, void *video, lvBitMapHandle *frame)
{
    if (d) Services()->LayerFrame(L, d, video, frame);
    else FreeBitmapHandle(frame);
}
int KeepShownVideoFrame(lvDisplay *d, void *video, lvBitMapHandle *frame, int x, int y)
{
    // With a null display or frame the result is 0 and ownership does not move.
    return d && frame ? Services()->FrameShown(d, video, frame, x, y) : 0;
}
