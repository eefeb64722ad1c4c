// video_layers.cpp - videos in layers: a video's frame shown as a new layer, the frames of
// a video that plays into a layer taken into it, and the layers library's video rows
// (play, stop, pause, resume, seek, volume, insertion and attributes of VIDEO layers),
// handed to the layers as their video services while the video library is open.
#include "media/videoobjects.h"
#include "media/lib_video.h"
#include "base/lverrors.h"
#include "layers/lvlayervideo.h"
#include "raster/lvbitmap.h"
#include "raster/lvdrawhold.h"
#include "raster/lvimage.h"
#include "raster/lvrect.h"
#include "runtime/cmdsupport.h"
#include "runtime/objectuse.h"
#include "ui/display.h"
#include "ui/display_video.h"

namespace {

// The video a VIDEO layer shows (closed and hidden videos too).
int VideoOfLayer(const lvLayer *layer, lvVideo **v) { return FindVideoById(layer->source, v, LV_FINDVIDEO_DETACHED); }

int PlayLayer(lvState *L, lvLayer *layer)
{
    lvVideo *v;
    if (int code = VideoOfLayer(layer, &v)) return code;
    return StartVideoPlayback(L, v, LV_NOPOSITION, LV_NOPOSITION, 1, -1, layer);
}

int StopLayer(lvState *L, lvLayer *layer)
{
    lvVideo *v;
    if (int code = VideoOfLayer(layer, &v)) return code;
    return StopVideoPlayback(L, v, 1);
}

int PauseLayer(lvState *, lvLayer *layer)
{
    lvVideo *v;
    if (int code = VideoOfLayer(layer, &v)) return code;
    return PauseVideoObject(v);
}

int ResumeLayer(lvState *, lvLayer *layer)
{
    lvVideo *v;
    if (int code = VideoOfLayer(layer, &v)) return code;
    return ResumeVideoObject(v);
}

int SeekLayer(lvState *L, lvLayer *layer, int ms)
{
    lvVideo *v;
    if (int code = VideoOfLayer(layer, &v)) return code;
    return SeekVideoObject(L, v, ms);
}

int SetLayerVolume(lvState *, lvLayer *layer, int volume)
{
    lvVideo *v;
    if (int code = VideoOfLayer(layer, &v)) return code;
    SetVideoVolume(v, volume);
    return 0;
}

int InsertVideoLayer(lvState *L, lvObjectId id, int x, int y, int position, int hidden, lvLayer **out)
{
    lvVideo *v;
    if (int code = FindVideoById(id, &v, 0)) return code;
    return ShowVideoFrameLayer(L, v, x, y, 0, position, hidden, 0, out);
}

int LayerAttribute(lvState *L, lvLayer *layer, int attribute)
{
    lvVideo *v;
    if (int code = VideoOfLayer(layer, &v)) return code;
    return PushVideoAttribute(L, v, attribute);
}

void StopAllLayerVideos(lvState *L)
{
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->layerTarget && v->state.load() != LV_VIDEO_STOPPED) StopVideoPlayback(L, v, 0);
    }
}

const lvLayerVideoServices layerServices = {PlayLayer,        StopLayer,      PauseLayer,    ResumeLayer,
                                            SeekLayer,        SetLayerVolume, InsertVideoLayer, LayerAttribute,
                                            StopAllLayerVideos};

} // namespace

void ShowVideoLayerFrameOf(lvState *L, lvVideoPlayer *player, lvBitMapHandle *frame)
{
    lvState *S = L ? L : GetMainVMState();
    lvVideo *v = FindVideoOfPlayer(player);
    if (!v || !v->layerTarget || v->state.load() == LV_VIDEO_STOPPED) {
        FreeBitmapHandle(frame);
        return;
    }
    lvLayer *l = FindVideoLayer(GetObjectIdOf(&v->header), v->layerTarget, nullptr);
    if (!l) {
        // Its layer went with its BGPic or the layer list: nothing shows it any more.
        FreeBitmapHandle(frame);
        StopVideoPlayback(S, v, 0);
        v->layer = 0;
        v->layerTarget = nullptr;
        return;
    }
    v->layerTarget = l;
    RebuildLayer(S, l, frame);
}

int ShowVideoFrameLayer(lvState *L, lvVideo *v, int x, int y, int ms, int position, int hidden, int tagsIndex,
                        lvLayer **out)
{
    if (int code = CheckLayerOutput(1)) return code;
    // The display and the BGPic the layer goes onto stay while the draw tags are read.
    HoldDrawTarget();
    lvBGPic *b = CurrentLayerBGPic();
    if (!b) return ERR_NOLAYERS;
    HoldRecordForCommand(b);
    if (ms != 0 && !v->seekable) return ERR_SEEKFORMAT;
    if (ms < 0 || (ms != 0 && ms > v->duration - 1)) return ERR_SEEKRANGE;
    // The draw tags are read before a hidden copy is made: script code they run (a
    // metamethod) may take away what no command holds, a copy no layer shows yet.
    lvDrawTags tags;
    lvStyleTags style;
    if (int code = ReadVideoLayerTags(L, tagsIndex, v->width, v->height, &tags, &style)) return code;
    if (v->state.load() == LV_VIDEO_ENDED) StopVideoPlayback(L, v, v->layerTarget == nullptr);
    if (v->state.load() != LV_VIDEO_STOPPED ||
        FindLayerShowingObject(50, GetObjectIdOf(&v->header), nullptr, nullptr, nullptr)) {
        lvVideo *copy = nullptr;
        if (int code = NewHiddenVideoCopy(v, &copy)) return code;
        v = copy;
    }
    lvBitMapHandle *rgb = nullptr;
    if (int code = GrabVideoFrameAt(v, ms, &rgb)) return code;
    x = ResolveSpecialX(x, rgb->width, 0, tags.anchorX);
    y = ResolveSpecialY(y, rgb->height, 0, tags.anchorY);
    lvLayer *layer = nullptr;
    if (int made = AddVideoLayer(L, b, GetObjectIdOf(&v->header), x, y, rgb, &tags, &style, position, hidden, &layer))
        return made;
    v->layer = 1;
    if (out) *out = layer;
    return 0;
}

void InstallLayerVideoServices(void) { SetLayerVideoServices(&layerServices); }
void RemoveLayerVideoServices(void) { SetLayerVideoServices(nullptr); }
