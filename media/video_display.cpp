// video_display.cpp - what displays learn about the videos on them, handed to them as
// their video services while the video library is open: refusals while a video plays,
// frozen frames drawn again after a redraw, suspension while a window is closed,
// stopping, rescaling and the mask of the video rectangles.
#include "media/videoobjects.h"
#include "ui/display.h"
#include "ui/display_draw.h"
#include "ui/display_video.h"

namespace {

bool Shows(const lvVideo *v)
{
    int s = v->state.load();
    return s == LV_VIDEO_PLAYING || s == LV_VIDEO_PAUSED || s == LV_VIDEO_ENDED;
}

int HasPlaying(lvDisplay *d, int skipLayers, int)
{
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->display != d || (skipLayers && v->layer)) continue;
        if (Shows(v)) return 1;
    }
    return 0;
}

int CoversPoint(lvDisplay *d, int x, int y)
{
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->display != d || v->layer || !Shows(v)) continue;
        if (x >= v->scaledX && y >= v->scaledY && x < v->scaledX + v->scaledWidth && y < v->scaledY + v->scaledHeight)
            return 1;
    }
    return 0;
}

void Redraw(lvDisplay *d)
{
    bool any = false;
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->display != d || v->layer) continue;
        int s = v->state.load();
        if (s != LV_VIDEO_PAUSED && s != LV_VIDEO_ENDED) continue;
        RedrawVideoPlayer(v->player);
        any = true;
    }
    // At once: the frames go over the picture just drawn.
    if (any) DrawPendingVideoFrames(nullptr);
}

void Suspend(lvDisplay *d)
{
    LockVideoList();
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->display != d || v->layer || !Shows(v)) continue;
        SetVideoOutputSuspended(v->player, 1);
        v->previousState = v->state.load();
        v->state = LV_VIDEO_SUSPENDED;
    }
    UnlockVideoList();
    DropVideoFrames(d);
}

void Resume(lvDisplay *d)
{
    LockVideoList();
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->display != d || v->state.load() != LV_VIDEO_SUSPENDED) continue;
        SetVideoOutputSuspended(v->player, 0);
        v->state = v->previousState;
    }
    UnlockVideoList();
}

void Stop(lvState *L, lvDisplay *d)
{
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->layer || (d && v->display != d)) continue;
        if (Shows(v) || v->state.load() == LV_VIDEO_SUSPENDED) StopVideoPlayback(L, v, 0);
    }
}

void Rescale(lvState *, lvDisplay *d, int, int)
{
    // Engine videos are drawn into the unscaled picture, which the display scales whole;
    // only the frozen frames need drawing again over the rescaled picture.
    Redraw(d);
}

// The present path does not mask video rectangles yet (frames are presented over the
// picture after it), so no mask is made.
lvBitMapHandle *ComposeMask(lvDisplay *) { return nullptr; }

const lvDisplayVideoServices services = {HasPlaying, CoversPoint, Redraw, Suspend, Resume, Stop, Rescale, ComposeMask};

} // namespace

void InstallDisplayVideoServices(void) { SetDisplayVideoServices(&services); }
void RemoveDisplayVideoServices(void) { SetDisplayVideoServices(nullptr); }
