// layer_video.cpp - VIDEO layers: making one from a frame, finding the layer a video plays
// into, and taking each new frame of a playing video into its layer (RebuildLayer). The
// frame becomes the layer's own stage-0 image in place, so the layer keeps its record,
// name, groups, style and place in the list while its video plays.
//
// Depends on: layers/lvlayervideo.h, images/lvoffscreen.h, ui/display.h.
// Limits: script thread only.
#include "layers/lvlayervideo.h"

#include <atomic>

#include "base/lverrors.h"
#include "images/lvoffscreen.h"
#include "raster/lvbitmap.h"
#include "ui/display.h"

namespace {

const lvLayerVideoServices noServices = {};
std::atomic<const lvLayerVideoServices *> services{&noServices};

bool Shows(const lvLayer *l, lvObjectId id)
{
    return l->type == LAYER_VIDEO && l->source.number == id.number && l->source.handle == id.handle;
}

// The display that shows the BGPic, or null.
lvDisplay *DisplayShowing(const lvBGPic *b)
{
    for (lvDisplay *d = FirstDisplay(); d; d = (lvDisplay *)d->header.next)
        if (d->bgpic == b) return d;
    return nullptr;
}

} // namespace

void SetLayerVideoServices(const lvLayerVideoServices *s) { services.store(s ? s : &noServices); }
const lvLayerVideoServices *GetLayerVideoServices(void) { return services.load(); }

int AddVideoLayer(lvState *L, lvBGPic *b, lvObjectId id, int x, int y, lvBitMapHandle *frame, const lvDrawTags *tags,
                  const lvStyleTags *style, int position, int hidden, lvLayer **out)
{
    if (!frame) return ERR_WRONGUSAGE;
    lvLayerImages images = {frame, nullptr, nullptr, nullptr, nullptr};
    return NewLayerRecord(L, b, LAYER_VIDEO, &id, x, y, frame->width, frame->height, tags, style, &images, nullptr,
                          position, NEWLAYER_SCALESTAGE | (hidden ? NEWLAYER_HIDDEN : 0), 0, -1, out);
}

lvLayer *FindVideoLayer(lvObjectId id, lvLayer *preferred, lvBGPic **bgpic)
{
    lvLayer *first = nullptr;
    lvBGPic *firstBGPic = nullptr;
    for (lvBGPic *b = FirstBGPic(); b; b = (lvBGPic *)b->header.next)
        for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l)) {
            if (!Shows(l, id)) continue;
            if (l == preferred) {
                if (bgpic) *bgpic = b;
                return l;
            }
            if (!first) first = l, firstBGPic = b;
        }
    if (bgpic) *bgpic = firstBGPic;
    return first;
}

int RebuildLayer(lvState *L, lvLayer *l, lvBitMapHandle *frame)
{
    lvBGPic *b = LayerBGPic(l);
    lvLayerGraphics *g = l->graphics[0];
    if (!b || l->type != LAYER_VIDEO || !frame || frame->width != g->sourceWidth ||
        frame->height != g->sourceHeight) {
        FreeBitmapHandle(frame);
        return ERR_WRONGUSAGE;
    }
    lvBitMapHandle *old = g->rgb;
    g->rgb = frame;
    FreeBitmapHandle(old);
    if (HasEnabledFilter(l->filters)) DropLayerEffectBuffers(l, LAYEREFFECT_FILTERED);
    // A turned or display-scaled layer shows its own copies of the frame: made again.
    if (l->graphics[1] != g || l->graphics[2] != g)
        if (int code = RenderLayerStage(L, l, 0)) return code;
    if (l->hidden) return 0;
    lvDisplay *shown = DisplayShowing(b), *current = GetCurrentDisplay();
    if (!shown) return 0;
    if (shown == current) {
        DrawLayerToDisplay(L, b, l, 1);
        return 0;
    }
    // Another display shows it: drawn there for a moment, unless the current one has its
    // output redirected, which switching displays would end; then the layer's display
    // shows the frame at its next redraw.
    lvSelectDisplay *sd = GetSelectDisplay();
    if (sd && sd->blit.target.kind != OUTPUT_DISPLAY) return 0;
    SetCurrentDisplay(shown);
    DrawLayerToDisplay(L, b, l, 1);
    SetCurrentDisplay(current);
    return 0;
}
