// video_display.cpp - what displays learn about the videos on them, handed to them as
// their video services while the video library is open: refusals while a video plays,
// frozen frames drawn again after a redraw, suspension while a window is closed,
// stopping, rescaling and the mask of the video rectangles (which the window path of
// presenting leaves alone, so drawing across a video does not wipe its frame).
#include "media/videoobjects.h"
#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "layers/lvsprite.h"
#include "raster/lvbitmap.h"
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

// The states change under the list lock (the refresh thread sets state 4 under it); the
// players' output flags after it, as a player takes its output mutex before the display's
// locks and never the list lock with it.
void Suspend(lvDisplay *d)
{
    LockVideoList();
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->display != d || v->layer || !Shows(v)) continue;
        v->previousState = v->state.load();
        v->state = LV_VIDEO_SUSPENDED;
    }
    UnlockVideoList();
    // Only the script thread unlinks videos, so the walk is safe without the lock.
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->display == d && v->state.load() == LV_VIDEO_SUSPENDED) SetVideoOutputSuspended(v->player, 1);
    }
    DropVideoFrames(d);
}

void Resume(lvDisplay *d)
{
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->display == d && v->state.load() == LV_VIDEO_SUSPENDED) SetVideoOutputSuspended(v->player, 0);
    }
    LockVideoList();
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->display != d || v->state.load() != LV_VIDEO_SUSPENDED) continue;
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
    // Engine videos are drawn into the unscaled picture, which auto scaling scales whole;
    // under layer scale their rectangles follow the picture's new scale. The frozen frames
    // are drawn again over the rescaled picture.
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->display != d || v->layer) continue;
        LockVideoList();
        int x = v->scaledX, y = v->scaledY, w = v->scaledWidth, ht = v->scaledHeight;
        PlaceVideoOnDisplay(v, d);
        bool moved = x != v->scaledX || y != v->scaledY || w != v->scaledWidth || ht != v->scaledHeight;
        UnlockVideoList();
        if (moved && Shows(v)) SetVideoGeometry(v->player, v->scaledX, v->scaledY, v->scaledWidth, v->scaledHeight, v->smooth);
    }
    Redraw(d);
}

lvBitMapHandle *ComposeMask(lvDisplay *d)
{
    if (!d->bgpic) return nullptr;
    // In the coordinates of the picture presented: drawn again at the scale size under
    // layer scale.
    const bool shown = d->layerScale && d->bgpic->shownWidth > 0 && d->bgpic->shownHeight > 0;
    const int w = shown ? d->bgpic->shownWidth : d->bgpic->scaledWidth;
    const int h = shown ? d->bgpic->shownHeight : d->bgpic->scaledHeight;
    lvBitMapHandle *mask = nullptr;
    uint8_t *bits = nullptr;
    int rowBytes = 0;
    uintptr_t token = 0;
    LockVideoList();
    for (lvObjectHeader *o = *GetVideoListHead(); o; o = o->next) {
        lvVideo *v = (lvVideo *)o;
        if (v->display != d || v->layer || !Shows(v)) continue;
        int x0 = v->scaledX < 0 ? 0 : v->scaledX, y0 = v->scaledY < 0 ? 0 : v->scaledY;
        int x1 = v->scaledX + v->scaledWidth, y1 = v->scaledY + v->scaledHeight;
        if (x1 > w) x1 = w;
        if (y1 > h) y1 = h;
        if (x1 <= x0 || y1 <= y0) continue;
        if (!mask) {
            if (!(mask = AllocMaskBitmap(nullptr, w, h, 1, nullptr, 0))) break;
            if (!(token = GetPlanePixels(mask, &bits, &rowBytes, 1))) {
                FreeBitmapHandle(mask);
                mask = nullptr;
                break;
            }
        }
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) bits[(size_t)y * rowBytes + (x >> 3)] |= (uint8_t)(0x80 >> (x & 7));
    }
    UnlockVideoList();
    if (token) ReleasePlanePixels(token);
    return mask;
}

void LayerFrame(lvState *L, lvDisplay *, void *player, lvBitMapHandle *frame)
{
    ShowVideoLayerFrameOf(L, (lvVideoPlayer *)player, frame);
}

// A frame shown directly on the display becomes the video's entry above the BGPic's
// sprites, so that compositions of its rectangle keep it on top.
int FrameShown(lvDisplay *d, void *player, lvBitMapHandle *frame, int x, int y)
{
    if (!d->bgpic) return 0;
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->player != player) continue;
        if (v->display != d || v->layer || v->layerTarget || !Shows(v)) return 0;
        return ShowVideoSpriteFrame(d->bgpic, player, frame, x, y) == 0;
    }
    return 0;
}

const lvDisplayVideoServices services = {HasPlaying, CoversPoint, Redraw, Suspend, Resume, Stop, Rescale, ComposeMask,
                                         LayerFrame, FrameShown};

// Drawing a video as an object draws the frame it shows, as an RGB picture of its own.
int FindVideoPicture(void *, lvState *, lvObjectId id, int claim, int *frames)
{
    lvVideo *v = nullptr;
    *frames = 0;
    return FindVideoById(id, &v, claim ? LV_FINDVIDEO_MODIFY : 0);
}

int VideoFramePicture(void *, lvState *, lvObjectId id, int, int, lvObjectPicture *out)
{
    lvVideo *v = nullptr;
    if (int code = FindVideoById(id, &v, 0)) return code;
    if (!v->player || v->layer || !Shows(v)) return ERR_VIDSTOPPED;
    if (int code = NewVideoFrameBitmap(v->player, &out->rgb)) return code;
    out->width = out->rgb->width, out->height = out->rgb->height;
    return 0;
}

void ReleaseVideoPicture(void *, lvObjectPicture *picture)
{
    FreeBitmapHandle(picture->rgb);
    picture->rgb = nullptr;
}

const lvObjectPictureSource pictureSource = {nullptr, FindVideoPicture, VideoFramePicture, ReleaseVideoPicture,
                                             nullptr};

} // namespace

void InstallDisplayVideoServices(void)
{
    SetDisplayVideoServices(&services);
    SetObjectPictureSource(LV_TYPE_VIDEO, &pictureSource);
}

void RemoveDisplayVideoServices(void)
{
    SetDisplayVideoServices(nullptr);
    SetObjectPictureSource(LV_TYPE_VIDEO, nullptr);
}
