// layer_render.cpp - what a layer shows and where: its images (fetched from the object it
// shows, or its own), its bounds with border and shadow, the pass that composes the layer
// stack over the background into a rectangle, and the refreshes of layer changes.
//
// Depends on: layers/lvlayer.h, images/ (brushes, BGPics, the selection display),
// raster/ (blit, planes).
// Limits: script thread only.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "images/lvshape.h"
#include "layers/lvanim.h"
#include "layers/lvlayer.h"
#include "raster/lvbitmap.h"
#include "raster/lvblit.h"
#include "raster/lvplanes.h"
#include "raster/lvdrawstate.h"
#include "raster/lvrect.h"
#include "ui/display_draw.h"

// The brushes of the list by identifier, built once per composition pass when it first
// looks one up: a pass over many brush layers would otherwise walk the list per layer.
// Only the pass's own lookups use it, and nothing frees a brush while a pass runs.
namespace {
struct BrushIndex {
    bool active = false, built = false;
    std::vector<lvBrush *> slots;  // open addressing, a power of two in size, kept between passes
    static size_t Hash(int number, const void *handle)
    {
        uint64_t k = (uint64_t)(uint32_t)number * 0x9E3779B97F4A7C15ull ^ (uint64_t)(uintptr_t)handle;
        return (size_t)(k ^ (k >> 29));
    }
    static bool Is(const lvBrush *b, int number, const void *handle)
    {
        return b->header.identifier == number && b->header.handle == handle;
    }
    std::vector<lvObjectHeader *> list;  // the list once walked (its records are far apart in memory)
    void Build()
    {
        list.clear();
        for (lvObjectHeader *h = *BrushListHead(); h; h = h->next) list.push_back(h);
        size_t size = 16;
        while (size < 2 * list.size()) size *= 2;
        slots.assign(size, nullptr);
        for (lvObjectHeader *h : list) {
            size_t at = Hash(h->identifier, h->handle) & (size - 1);
            // The first one of an identifier wins, as in the list.
            while (slots[at] && !Is(slots[at], h->identifier, h->handle)) at = (at + 1) & (size - 1);
            if (!slots[at]) slots[at] = (lvBrush *)h;
        }
        built = true;
    }
    lvBrush *Find(lvObjectId id)
    {
        if (!built) Build();
        size_t mask = slots.size() - 1;
        for (size_t at = Hash(id.number, id.handle) & mask; slots[at]; at = (at + 1) & mask) {
            lvBrush *b = slots[at];
            if (!Is(b, id.number, id.handle)) continue;
            // A brush still to be realized takes the ordinary look-up.
            return b->bitmap || b->penBitmap ? b : nullptr;
        }
        return nullptr;
    }
};
BrushIndex passBrushes;
// Set while the composition reads a windowed record's part (see DrawLayerImage): every
// other reader gets the whole picture.
bool windowPass;
}  // namespace

int GetLayerImage(lvState *L, const lvLayer *l, const lvLayerGraphics *g, lvLayerPicture *out)
{
    *out = {};
    out->transparentPen = -1;
    out->width = g->width, out->height = g->height;
    switch (l->type) {
    case LAYER_NOOBJECT: return ERR_WRONGUSAGE;
    case LAYER_BRUSH:
    case LAYER_BRUSHPART: {
        if (g->rgb || g->chunky) break;  // a private image of this stage
        lvBrush *b = passBrushes.active ? passBrushes.Find(l->source) : nullptr;
        if (!b)
            if (int code = FindBrushById(L, l->source, &b, BRUSH_DETACHED | BRUSH_HARDWARE)) return code;
        out->rgb = b->bitmap, out->mask = b->mask, out->alpha = b->alpha, out->chunky = b->penBitmap;
        out->palette = b->palette;
        out->depth = b->penBitmap ? b->depth : 0;
        out->transparentPen = b->penBitmap ? b->transparentColour : -1;
        out->width = b->width, out->height = b->height;
        out->sourceX = g->partX, out->sourceY = g->partY;
        if (l->palette) out->palette = l->palette, out->depth = l->depth, out->transparentPen = l->transparentPen;
        return 0;
    }
    case LAYER_BGPICPART: {
        if (g->rgb || g->chunky) break;
        lvBGPic *p;
        if (int code = FindBGPicById(l->source, &p, BGPIC_FIND_DETACHED)) return code;
        out->rgb = p->scaled.bitmap, out->mask = p->scaled.mask, out->alpha = p->scaled.alpha;
        out->chunky = p->scaled.penBitmap;
        out->palette = p->palette;
        out->depth = p->scaled.penBitmap ? p->depth : 0;
        out->transparentPen = p->scaled.penBitmap ? p->transparentColour : -1;
        out->width = p->scaledWidth, out->height = p->scaledHeight;
        out->sourceX = g->partX, out->sourceY = g->partY;
        if (l->palette) out->palette = l->palette, out->depth = l->depth, out->transparentPen = l->transparentPen;
        return 0;
    }
    case LAYER_ANIM: {
        if (g->rgb || g->chunky) break;  // a disk anim's decoded frame
        lvAnim *a;
        if (int code = FindAnimById(L, l->source, &a, ANIM_DETACHED)) return code;
        lvAnimFrameImages im;
        if (int code = GetAnimFrameImage(a, g->frame < a->frameCount ? g->frame : a->frameCount - 1, 0, 0, &im))
            return code;
        out->rgb = im.bitmap, out->mask = im.mask, out->alpha = im.alpha, out->chunky = im.chunky;
        out->palette = im.palette;
        out->depth = im.chunky ? im.depth : 0;
        out->transparentPen = im.chunky ? im.transparent : -1;
        out->width = a->width, out->height = a->height;
        if (l->palette) out->palette = l->palette, out->depth = l->depth, out->transparentPen = l->transparentPen;
        return 0;
    }
    default: break;
    }
    if (g->windowed) {
        if (!windowPass)
            if (int code = DrawLayerWindow(L, l, const_cast<lvLayerGraphics *>(g), g->left, g->top, g->width,
                                           g->height))
                return code;
        out->sourceX = -g->imageX, out->sourceY = -g->imageY;
        out->width = g->imageW, out->height = g->imageH;
    }
    out->rgb = g->rgb, out->mask = g->mask, out->alpha = g->alpha, out->chunky = g->chunky;
    out->palette = l->palette ? l->palette : g->palette;
    // A stage laid out or drawn again from the source indexes the source's pens.
    if (!out->palette && g->chunky) out->palette = l->graphics[0]->palette;
    out->depth = l->depth;
    out->transparentPen = l->transparentPen;
    out->colourOnly = g->colourOnly;
    out->colour = g->colour;
    if (!out->rgb && !out->chunky && !out->alpha) return ERR_WRONGUSAGE;
    return 0;
}

static const int ShadowDx[8] = {0, 1, 1, 1, 0, -1, -1, -1}, ShadowDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

static void Unite(int ax1, int ay1, int ax2, int ay2, int *x1, int *y1, int *x2, int *y2)
{
    if (ax1 < *x1) *x1 = ax1;
    if (ay1 < *y1) *y1 = ay1;
    if (ax2 > *x2) *x2 = ax2;
    if (ay2 > *y2) *y2 = ay2;
}

void GetLayerBounds(const lvLayer *l, const lvLayerGraphics *g, int *x, int *y, int *width, int *height)
{
    int x1 = g->left, y1 = g->top, x2 = g->left + g->width, y2 = g->top + g->height;
    // A built border or shadow knows its own rectangle; before that the style tells.
    if (g->borderBuilt && g->borderAlpha) {
        Unite(g->left + g->borderX, g->top + g->borderY, g->left + g->borderX + g->borderWidth,
              g->top + g->borderY + g->borderHeight, &x1, &y1, &x2, &y2);
    } else if (int b = LayerBorderExtent(l, g)) {
        x1 -= b, y1 -= b, x2 += b, y2 += b;
    }
    if (l->shadow.on && g->shadowAlpha) {
        Unite(g->left + g->shadowX, g->top + g->shadowY, g->left + g->shadowX + g->shadowWidth,
              g->top + g->shadowY + g->shadowHeight, &x1, &y1, &x2, &y2);
    } else if (l->shadow.on) {
        // The blur margin on every side of what casts it (the border included), and the
        // distance only where the shadow falls.
        int r = (int)LayerShadowRadius(l, g);
        int d = l->shadow.direction & 7;
        int dx = LayerShadowDistanceIn(l, g, 0), dy = LayerShadowDistanceIn(l, g, 1);
        int b = LayerBorderExtent(l, g);
        int ix1 = g->left - b - r, iy1 = g->top - b - r;
        int ix2 = g->left + g->width + b + r, iy2 = g->top + g->height + b + r;
        if (ShadowDx[d] > 0) ix2 += dx;
        if (ShadowDx[d] < 0) ix1 -= dx;
        if (ShadowDy[d] > 0) iy2 += dy;
        if (ShadowDy[d] < 0) iy1 -= dy;
        Unite(ix1, iy1, ix2, iy2, &x1, &y1, &x2, &y2);
    }
    *x = x1, *y = y1, *width = x2 - x1, *height = y2 - y1;
}

static bool Intersect(int ax, int ay, int aw, int ah, int *x, int *y, int *w, int *h)
{
    // Ends in 64 bits: a layer placed at the far edge of the int range still meets nothing.
    int64_t x1 = std::max<int64_t>(*x, ax), y1 = std::max<int64_t>(*y, ay);
    int64_t x2 = std::min<int64_t>(int64_t(*x) + *w, int64_t(ax) + aw);
    int64_t y2 = std::min<int64_t>(int64_t(*y) + *h, int64_t(ay) + ah);
    if (x2 <= x1 || y2 <= y1) return false;
    *x = int(x1), *y = int(y1), *w = int(x2 - x1), *h = int(y2 - y1);
    return true;
}

// A blend into the target; through a clip region with a mask it is done on a copy of the
// target's rectangle, which then goes back through the region.
static void MixIntoTarget(lvState *L, lvMixJob *job, const lvClipRegion *clip, lvBufferPair target, int targetWidth,
                          int targetHeight)
{
    if (!clip || !clip->mask) {
        MixImages(job);
        return;
    }
    int x = job->targetX, y = job->targetY, w = job->width, h = job->height;
    lvBitMapHandle *copy = AllocRgbBitmap(w, h, 0, nullptr);
    if (!copy) return;
    BlitImage(L, target.rgb, x, y, copy, nullptr, nullptr, 0, 0, 0, w, h, targetWidth, targetHeight, w, h,
              BLIT_NOSPRITES | BLIT_NOOUTPUT, nullptr, nullptr, nullptr, nullptr, -1, PALETTEMODE_REMAP, -1, -1,
              nullptr, nullptr);
    job->targetRgb = copy;
    job->targetX = job->targetY = 0;
    MixImages(job);
    BlitImage(L, copy, 0, 0, target.rgb, nullptr, nullptr, 0, x, y, w, h, w, h, targetWidth, targetHeight,
              BLIT_NOSPRITES | BLIT_NOOUTPUT, nullptr, nullptr, nullptr, nullptr, -1, PALETTEMODE_REMAP, -1, -1,
              (lvClipRegion *)clip, nullptr);
    FreeBitmapHandle(copy);
}

// A coverage plane in one colour at rectangle (px, py), faded by ratio (255: as built).
static void DrawCoverage(lvState *L, lvBitMapHandle *plane, int px, int py, int pw, int ph, uint32_t colour,
                         int ratio, const lvBGPic *bgpic, const lvLayer *l, const lvLayerGraphics *g, int x, int y,
                         int w, int h, lvBufferPair target, int targetWidth, int targetHeight)
{
    if (!plane || ratio <= 0 || !Intersect(px, py, pw, ph, &x, &y, &w, &h)) return;
    if (ratio < 255 && target.rgb && !target.chunky) {
        lvMixJob job{};
        job.targetRgb = target.rgb;
        job.sourceAlpha = plane;
        job.colourOrPen = colour & 0xFFFFFF;
        job.targetX = x, job.targetY = y, job.sourceX = x - px, job.sourceY = y - py;
        job.width = w, job.height = h;
        job.ratio = ratio;
        MixIntoTarget(L, &job, g->clipRegion, target, targetWidth, targetHeight);
        return;
    }
    BlitImage(L, nullptr, x - px, y - py, target.rgb, target.chunky, bgpic->palette, bgpic->palette ? bgpic->depth : 0,
              x, y, w, h, pw, ph, targetWidth, targetHeight, BLIT_NOSPRITES | BLIT_NOOUTPUT, nullptr, plane, nullptr,
              nullptr, (int)(colour & 0xFFFFFF), PALETTEMODE_REMAP, l->drawPen, l->ditherMode, g->clipRegion,
              nullptr);
}

// An outline shape in the border's colour is hidden by its border: only the border shows.
static bool BorderHidesImage(const lvLayer *l, const lvLayerGraphics *g)
{
    // The shape record stays with stage 0.
    const lvLayerGraphics *g0 = l->graphics[0];
    if (!l->border.on || !IsOutlineShapeType(l->type) || !g0->tail) return false;
    const lvShapeLayerShape *s = (const lvShapeLayerShape *)g0->tail;
    if (s->fillStyle != FILLNONE) return false;
    if (g->chunky) return l->drawPen == l->border.pen;
    return (g->colour & 0xFFFFFF) == (l->border.colour & 0xFFFFFF);
}

static void DrawLayerImage(lvState *L, lvLayer *l, lvLayerGraphics *g, const lvBGPic *bgpic, int x, int y, int w,
                           int h, lvBufferPair target, int targetWidth, int targetHeight)
{
    if (g->clipRegion && !Intersect(g->clipRegion->x, g->clipRegion->y, g->clipRegion->width,
                                    g->clipRegion->height, &x, &y, &w, &h))
        return;
    bool hideImage = false;
    if (l->shadow.on && !BuildShadowImage(L, l, g, bgpic)) {
        // The shadow fades with the layer only when the layer asks for it.
        int ratio = l->globalTransparency && l->shadowAlphaOverride <= 0 ? 255 - l->transparency : 255;
        DrawCoverage(L, g->shadowAlpha, g->left + g->shadowX, g->top + g->shadowY, g->shadowWidth, g->shadowHeight,
                     l->shadow.colour, ratio, bgpic, l, g, x, y, w, h, target, targetWidth, targetHeight);
    }
    if (l->border.on && l->border.size > 0 && !BuildBorderImage(L, l, g, bgpic)) {
        int ratio = 255 - l->transparency;
        if (l->borderAlphaOverride > 0) ratio = (l->borderAlphaOverride - 1) * ratio / 255;
        DrawCoverage(L, g->borderAlpha, g->left + g->borderX, g->top + g->borderY, g->borderWidth, g->borderHeight,
                     l->border.colour, ratio, bgpic, l, g, x, y, w, h, target, targetWidth, targetHeight);
        hideImage = BorderHidesImage(l, g);
    }
    if (hideImage || !Intersect(g->left, g->top, g->width, g->height, &x, &y, &w, &h)) return;
    // A picture kept in part is drawn over all of the target it covers at once, so that
    // the next rectangles of the pass, and of passes until it moves, find it drawn. Filters
    // read their neighbours: they take the whole picture.
    const bool window = g->windowed && !HasEnabledFilter(l->filters);
    if (window) {
        int wx = g->left, wy = g->top, ww = g->width, wh = g->height;
        if (!Intersect(0, 0, targetWidth, targetHeight, &wx, &wy, &ww, &wh)) return;
        if (DrawLayerWindow(L, l, g, wx, wy, ww, wh) || g->validW < 1 ||
            !Intersect(g->left + g->validX, g->top + g->validY, g->validW, g->validH, &x, &y, &w, &h))
            return;
    }
    lvLayerPicture p;
    windowPass = window;
    int shown = GetLayerShownImage(L, l, g, &p);
    windowPass = false;
    if (shown) return;
    int sx = p.sourceX + x - g->left, sy = p.sourceY + y - g->top;
    const uint32_t *targetPalette = bgpic->palette;
    int targetDepth = bgpic->palette ? bgpic->depth : 0;
    int paletteMode = l->forceRemap ? PALETTEMODE_REMAP : l->paletteMode, pen = l->drawPen;
    // Pens take a see-through layer blended, then as their nearest pens, as a drawing
    // without layers does: a picture in colours in either palette mode, a colour or pens
    // in remap mode (pen mode draws its pen whole). Through a clip region's mask only
    // colours are blended.
    bool mixPens = target.chunky && targetPalette && (paletteMode == PALETTEMODE_REMAP || p.rgb) &&
                   !(g->clipRegion && g->clipRegion->mask);
    if (l->transparency > 0 && ((target.rgb && !target.chunky) || mixPens)) {
        lvMixJob job{};
        job.targetRgb = target.chunky ? nullptr : target.rgb;
        job.targetPens = target.chunky;
        job.targetPalette = targetPalette;
        job.targetDepth = targetDepth;
        job.dither = l->ditherMode == DITHERMODE_FLOYDSTEINBERG;
        job.sourceRgb = p.rgb;
        job.sourceMask = p.mask;
        job.sourceAlpha = p.alpha;
        job.sourcePens = p.rgb ? nullptr : p.chunky;
        job.sourcePalette = p.palette;
        job.ownPalette = 1;
        job.colourOrPen = p.colourOnly ? p.colour : (uint32_t)p.transparentPen;
        job.targetX = x, job.targetY = y, job.sourceX = sx, job.sourceY = sy;
        job.width = w, job.height = h;
        job.ratio = 255 - l->transparency;
        MixIntoTarget(L, &job, g->clipRegion, target, targetWidth, targetHeight);
        return;
    }
    int transparent = p.colourOnly ? (int)p.colour : p.transparentPen;
    // A colour alone goes into pens as one pen: in remap mode the one nearest that colour,
    // the draw pen only in pen mode.
    if (p.colourOnly && target.chunky && targetPalette && paletteMode == PALETTEMODE_REMAP)
        pen = FindNearestPen(p.colour & 0xFFFFFFu, targetPalette, targetDepth);
    BlitImage(L, p.rgb, sx, sy, target.rgb, target.chunky, targetPalette, targetDepth, x, y, w, h, p.width,
              p.height, targetWidth, targetHeight, BLIT_NOSPRITES | BLIT_NOOUTPUT, p.mask, p.alpha,
              p.chunky, p.palette, transparent, paletteMode, pen, l->ditherMode, g->clipRegion, nullptr);
}

void RenderLayersToTarget(lvState *L, lvBlitDisplay *display, lvBGPic *bgpic, int x, int y, int width, int height,
                          lvBufferPair target, int flags)
{
    if (!bgpic || width < 1 || height < 1) return;
    // Unscaled: the script's picture and stage 1; else the display's pixels and stage 2.
    int stage = (flags & LAYERPASS_UNSCALED) ? 1 : 2;
    int tw = stage == 2 ? LayerPixelsWidth(bgpic) : bgpic->scaledWidth;
    int th = stage == 2 ? LayerPixelsHeight(bgpic) : bgpic->scaledHeight;
    if (display && display->picture && display->picture->owner == bgpic && stage == 2)
        tw = display->picture->width, th = display->picture->height;
    // A nested pass (a layer drawn from a picture with layers) keeps the outer index.
    bool outer = !passBrushes.active;
    if (outer) passBrushes.active = true, passBrushes.built = false;
    for (lvLayer *l = FirstLayer(bgpic); l; l = NextLayer(l)) {
        if (l->type == LAYER_NOOBJECT || l->hidden || l->deferred) continue;
        DrawLayerImage(L, l, l->graphics[stage], bgpic, x, y, width, height, target, tw, th);
    }
    if (outer) passBrushes.active = false, passBrushes.built = false;
}

// The display's slot: compose over what the raster engine put there.
static void DrawLayersInRect(void *, lvBlitDisplay *display, lvBlitPicture *picture, int x, int y, int width,
                             int height, int flags)
{
    if (!display || !picture || !display->layers) return;
    lvBGPic *bgpic = (lvBGPic *)picture->owner;
    RenderLayersToTarget(nullptr, display, bgpic, x, y, width, height, display->shown,
                         (flags & 8) ? LAYERPASS_UNSCALED : 0);
}

void RefreshLayerArea(lvState *L, lvBGPic *bgpic, int x, int y, int width, int height)
{
    // A BGPic selected in layers mode is redrawn once, when the selection ends.
    if (LayersSelectionActive() && bgpic == CurrentLayerBGPic()) {
        NoteLayerSelectionDamage(x, y, width, height);
        return;
    }
    lvSelectDisplay *d = GetSelectDisplay();
    if (!d || d->ownBGPic != bgpic || width < 1 || height < 1) return;
    InvalidateDisplayRect(L, x, y, width, height);
}

void RefreshLayer(lvState *L, lvBGPic *bgpic, const lvLayer *l)
{
    int x, y, w, h;
    GetLayerBounds(l, l->graphics[2], &x, &y, &w, &h);
    RefreshLayerArea(L, bgpic, x, y, w, h);
}

// The run's list is shared by every collector; one command collects at a time.
static bool dirtyOverflow;

void BeginLayerDirtyRects(void)
{
    DrawingState.dirtyRects.count = 0;
    dirtyOverflow = false;
}

int AddLayerDirtyRect(lvDirtyRectList *list, const lvLayer *l, const lvLayerGraphics *g)
{
    int x, y, w, h;
    GetLayerBounds(l, g, &x, &y, &w, &h);
    int code = AddDirtyRect(list, x, y, w, h, 1);
    if (code) dirtyOverflow = true;
    return code;
}

void FlushLayerDirtyRects(lvState *L, lvBGPic *bgpic)
{
    lvDirtyRectList *list = &DrawingState.dirtyRects;
    lvSelectDisplay *d = GetSelectDisplay();
    bool shown = d && d->ownBGPic == bgpic;
    // A rectangle the list could not take means the whole picture.
    if (shown && dirtyOverflow) RefreshLayerArea(L, bgpic, 0, 0, LayerPixelsWidth(bgpic), LayerPixelsHeight(bgpic));
    else if (shown) FlushDirtyRects(L, list);
    list->count = 0;
    dirtyOverflow = false;
}

int IsLayerUncovered(const lvBGPic *, const lvLayer *layer)
{
    const lvLayerGraphics *g = layer->graphics[2];
    for (lvLayer *l = NextLayer(layer); l; l = NextLayer(l)) {
        if (l->hidden || l->deferred || l->type == LAYER_NOOBJECT) continue;
        int x, y, w, h;
        GetLayerBounds(l, l->graphics[2], &x, &y, &w, &h);
        int ix = g->left, iy = g->top, iw = g->width, ih = g->height;
        if (Intersect(x, y, w, h, &ix, &iy, &iw, &ih)) return 0;
    }
    return 1;
}

// The raster engine's table is shared with the displays: only this slot changes.
void InstallLayerComposition(int on)
{
    lvRasterServices s = RasterState.services;
    s.DrawLayersInRect = on ? DrawLayersInRect : nullptr;
    SetRasterServices(&s);
}
