// layer_fx.cpp - transitions of layers: a layer shown, hidden or removed through an
// effect, and brushes and text objects that arrive as new layers while the display
// keeps layers. The layer lends its displayed stage a set of working images for the
// run; the effect draws into them and every presentation lets the layer engine compose
// the changed rectangle, so what the display shows is always the engine's own
// composition. Several layers (a group) run their frames together.
#include <cstring>
#include <vector>

#include "base/lverrors.h"
#include "fx/fx_families.h"
#include "fx/lvtransition.h"
#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "layers/lvasyncdraw.h"
#include "layers/lvlayer.h"
#include "platform/lvplatform.h"
#include "raster/lvbitmap.h"
#include "raster/lvblit.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"
#include "raster/lvrect.h"
#include "raster/lvraster.h"
#include "runtime/cmdsupport.h"
#include "runtime/startup.h"
#include "text/lvtextobject.h"
#include "ui/display.h"
#include "ui/display_windows.h"
#include "vm/lvvm.h"

namespace {

// One layer's run: the transition, the working images it draws into and what the
// layer's displayed stage held before they were lent to it.
struct LayerRun {
    lvTransition t;
    lvEffectWorkSet set;
    lvLayer *layer;
    lvBGPic *bgpic;
    lvLayerGraphics *g;
    lvBitMapHandle *savedRgb, *savedMask, *savedAlpha, *savedChunky;
    uint32_t *savedPalette;
    int savedPartX, savedPartY, savedDepth, savedPen, savedHidden;
    int savedShadowFade, savedBorderFade;
    int inserted;   // the run made the layer (a brush or text object arriving as one)
    int installed;  // the working images are in the layer
    int mixing;  // an effect that mixes the picture in: its level is the set's opacity
    int done;
    int callerRefreshes;  // an async chain collects the changed areas itself
    int restart;          // the layer was replaced: start again on the replacement
    int emulationLocked;  // the emulated BGPic's lock count is raised for this run
};

const int ALL_LAYER_EFFECTS = LAYEREFFECT_SHADOW | LAYEREFFECT_BORDER | LAYEREFFECT_FILTERED;

// The transparency that shows the layer at a blend level, over the level it had.
int FadedTransparency(int saved, int level)
{
    if (level < 0) level = 0;
    if (level > 255) level = 255;
    return 255 - (255 - saved) * level / 255;
}

// A mixing effect's level reaches a set of pens as the layer's transparency; the shadow
// and border, made from the whole picture, fade with the blend level (the border with the
// frames' fraction for other effects), unless the script keeps them.
void SetLayerFadeLevels(LayerRun *r)
{
    lvTransition *t = &r->t;
    lvLayer *l = r->layer;
    if (r->mixing && r->set.chunky) l->transparency = FadedTransparency(t->savedTransparency, 255 - r->set.transparency);
    if (t->noBorderFade || (!l->shadow.on && LayerBorderExtent(l, r->g) <= 0)) return;
    if (r->mixing) {
        l->shadowAlphaOverride = t->blendLevel + 1;
        // A set of pens fades its border through the layer's transparency already.
        if (!r->set.chunky) l->borderAlphaOverride = t->blendLevel + 1;
        return;
    }
    int fraction = t->frameCount > 0 ? (int)((int64_t)t->frameIndex * 255 / t->frameCount) : 255;
    if (fraction > 255) fraction = 255;
    l->borderAlphaOverride = (t->reverse ? 255 - fraction : fraction) + 1;
}

// Shows a rectangle of the working images (picture coordinates) through the layer
// engine. A layer whose shadow, border or filters follow its shape, and a mixing effect
// whose level fades them, is shown whole.
void PresentLayerRect(void *context, int32_t x, int32_t y, int32_t width, int32_t height)
{
    LayerRun *r = (LayerRun *)context;
    lvTransition *t = &r->t;
    SetLayerFadeLevels(r);
    if (r->callerRefreshes) return;
    if (t->layerEffects) {
        DropLayerEffectBuffers(r->layer, ALL_LAYER_EFFECTS);
        RefreshLayer(t->state, r->bgpic, r->layer);
        return;
    }
    RefreshLayerArea(t->state, r->bgpic, r->g->left + x, r->g->top + y, width, height);
}

void FreeWorkImages(LayerRun *r)
{
    FreeBitmapHandle(r->set.rgb);
    FreeBitmapHandle(r->set.mask);
    FreeBitmapHandle(r->set.alpha);
    FreeBitmapHandle(r->set.chunky);
    r->set.rgb = r->set.mask = r->set.alpha = r->set.chunky = nullptr;
}

// The shape the working images start from: nothing for a show, the picture's own for a
// hide or for a set of pens that a mixing effect fades through its transparency.
void ResetWorkShape(LayerRun *r)
{
    lvTransition *t = &r->t;
    int W = t->width, H = t->height;
    bool empty = !t->reverse && !(r->mixing && !r->set.alpha);
    if (r->mixing) r->set.transparency = t->reverse ? 0 : 255;
    if (r->set.alpha) {
        if (empty) FillBytePlaneRect(r->set.alpha, 0, 0, W, H, 0);
        else FillAlphaFromSource(H, W, t->newMask, t->newAlpha, r->set.alpha);
    } else if (empty) {
        FillMaskRect(r->set.mask, 0, 0, W, H, MASKINVISIBLE);
    } else if (t->newMask) {
        CombineMasks(t->newMask, 0, 0, r->set.mask, 0, 0, W, H, MASKVANILLACOPY, nullptr, 0);
    } else if (t->newChunky && t->transparentPen >= 0) {
        FillMaskRect(r->set.mask, 0, 0, W, H, MASKINVISIBLE);
        MaskFromPen(H, t->newChunky, t->transparentPen, r->set.mask, W, 1);
    } else {
        FillMaskRect(r->set.mask, 0, 0, W, H, MASKVISIBLE);
    }
}

// The layer's picture becomes the new picture (owned copies), and a second copy the
// working images: empty for a show, the whole picture for a hide or a blend.
int TakeLayerImages(LayerRun *r)
{
    lvTransition *t = &r->t;
    lvLayer *l = r->layer;
    lvLayerGraphics *g = r->g;
    lvLayerPicture pic;
    if (int err = GetLayerImage(t->state, l, g, &pic)) return err;
    int W = g->width, H = g->height;
    if (W < 1 || H < 1) return ERR_WRONGUSAGE;
    lvPictureSet source = {pic.rgb, pic.mask, pic.alpha, pic.chunky, nullptr}, copy = {};
    if (int err = DuplicateImage(&source, pic.sourceX, pic.sourceY, W, H, 0, 0, nullptr, &copy)) return err;
    t->newRgb = copy.rgb, t->newMask = copy.mask, t->newAlpha = copy.alpha, t->newChunky = copy.chunky;
    t->ownsRgb = t->ownsMask = t->ownsAlpha = t->ownsChunky = 1;
    if (!t->newRgb && !t->newChunky) {
        // A picture of one colour keeps only its coverage.
        if (!(t->newRgb = AllocRgbBitmap(W, H, 0, nullptr))) return ERR_BITMAP;
        FillBitmapRect(t->newRgb, 0, 0, W, H, pic.colour);
    }
    t->newPalette = (uint32_t *)pic.palette;
    t->transparentPen = t->newChunky ? pic.transparentPen : -1;
    t->depth = t->newChunky ? pic.depth : (t->newAlpha ? 32 : 24);
    t->width = W, t->height = H;
    t->x = g->left, t->y = g->top;
    t->layerX = g->left, t->layerY = g->top;

    lvPictureSet again = {t->newRgb, t->newMask, t->newAlpha, t->newChunky, nullptr}, work = {};
    if (int err = DuplicateImage(&again, 0, 0, W, H, 0, 0, nullptr, &work)) return err;
    r->set.rgb = work.rgb, r->set.mask = work.mask, r->set.alpha = work.alpha, r->set.chunky = work.chunky;
    if (r->mixing && r->set.rgb && !r->set.alpha) {
        // A mixing effect fades an RGB picture through an alpha plane of its own.
        FreeBitmapHandle(r->set.mask);
        r->set.mask = nullptr;
        if (!(r->set.alpha = AllocAlphaBitmap(W, H, 1, nullptr, 0))) return ERR_ALLOCALPHA;
    }
    if (!r->set.alpha && !r->set.mask && !(r->set.mask = AllocMaskBitmap(nullptr, W, H, 1, nullptr, 0)))
        return ERR_ALLOCMASK;
    ResetWorkShape(r);
    r->set.palette = t->newPalette;
    r->set.present = PresentLayerRect;
    r->set.context = r;
    return 0;
}

// The layer shows its working images from now on.
void PrepareLayerForTransition(LayerRun *r)
{
    lvLayer *l = r->layer;
    lvLayerGraphics *g = r->g;
    r->savedRgb = g->rgb, r->savedMask = g->mask, r->savedAlpha = g->alpha, r->savedChunky = g->chunky;
    r->savedPalette = g->palette;
    r->savedPartX = g->partX, r->savedPartY = g->partY;
    r->savedDepth = l->depth, r->savedPen = l->transparentPen;
    r->t.savedTransparency = l->transparency;
    r->savedShadowFade = l->shadowAlphaOverride, r->savedBorderFade = l->borderAlphaOverride;
    // A border kept out of the effect is made now, from the picture itself.
    if (l->borderExcluded) PrepareLayerEffects(r->t.state, l);
    DropLayerEffectBuffers(l, ALL_LAYER_EFFECTS);
    g->rgb = r->set.rgb, g->mask = r->set.mask, g->alpha = r->set.alpha, g->chunky = r->set.chunky;
    g->palette = r->set.palette;
    g->partX = g->partY = 0;
    l->depth = r->t.newChunky ? r->t.depth : l->depth;
    l->transparentPen = r->t.transparentPen;
    r->t.restoreTransparency = 1;
    if (r->mixing && r->set.chunky) l->transparency = r->t.reverse ? r->t.savedTransparency : 255;
    l->effectActive = 1;
    r->t.layerGraphicsTaken = 1;
    r->installed = 1;
    if (r->t.kind == FXKIND_SHOWLAYER) l->hidden = 0;
}

// The layer gets its own images back; a completed run leaves it shown, hidden or
// removed, one that stopped early leaves it as it was (a layer the run made, hidden).
// The layer's own images and settings back in its displayed stage; the working images
// freed.
void RestoreLayerImages(LayerRun *r)
{
    lvLayer *l = r->layer;
    if (r->installed) {
        lvLayerGraphics *g = r->g;
        g->rgb = r->savedRgb, g->mask = r->savedMask, g->alpha = r->savedAlpha, g->chunky = r->savedChunky;
        g->palette = r->savedPalette;
        g->partX = r->savedPartX, g->partY = r->savedPartY;
        l->depth = r->savedDepth, l->transparentPen = r->savedPen;
        if (r->t.restoreTransparency) {
            l->transparency = r->t.savedTransparency;
            l->shadowAlphaOverride = r->savedShadowFade, l->borderAlphaOverride = r->savedBorderFade;
        }
        l->effectActive = 0;
        l->borderExcluded = 0;
        DropLayerEffectBuffers(l, ALL_LAYER_EFFECTS);
        r->installed = 0;
    } else if (l) {
        l->borderExcluded = 0;
    }
    FreeWorkImages(r);
}

void RestoreLayerAfterTransition(LayerRun *r, int completed)
{
    lvLayer *l = r->layer;
    lvState *L = r->t.state;
    RestoreLayerImages(r);
    if (!l) return;
    if (completed && r->t.kind == FXKIND_REMOVELAYER) {
        FreeLayerRecord(L, r->bgpic, l, 0);
        r->layer = nullptr;
        return;
    }
    if (completed) l->hidden = r->t.kind == FXKIND_HIDELAYER;
    else l->hidden = r->inserted ? 1 : r->savedHidden;
    RefreshLayer(L, r->bgpic, l);
}

// Effect id of a layer run: random pick, the object rule, the mirror of a hide.
int ResolveLayerEffect(lvTransition *t)
{
    if (t->effect == 113) t->effect = FX_RANDOMEFFECT;
    if (t->effect == FX_RANDOMEFFECT) t->effect = PickRandomEffect(!t->bgpicEmu);
    if (t->effect < 0 || t->effect > 139 || t->effect == 113) return ERR_WRONGUSAGE;
    if (!IsEffectForObjects(t->effect) && !t->bgpicEmu) t->effect = 0;
    if (t->reverse) t->effect = ReverseEffectForUndo(t->effect);
    t->scrollEffect = t->effect >= 47 && t->effect <= 54;
    if (t->scrollEffect) {
        t->stepRoutine = ScrollStep, t->cleanupRoutine = ScrollCleanup;
        return 0;
    }
    return LookupEffectRoutines(t->effect, &t->stepRoutine, &t->cleanupRoutine);
}

// The scroll moves the layer with its own images: the layer is shown at the start of
// the path and goes back to its place at the end.
int SetUpScroll(LayerRun *r)
{
    lvTransition *t = &r->t;
    const lvLayerGraphics *g = r->g;
    t->x = t->layerX = g->left, t->y = t->layerY = g->top;
    t->width = g->width, t->height = g->height;
    t->runState = 0;
    t->frameIndex = 0;
    int32_t none = 0;
    if (int err = t->stepRoutine(t, &none)) return err;
    t->runState = 1;
    if (t->kind == FXKIND_SHOWLAYER && r->layer->hidden) {
        r->layer->hidden = 0;
        RefreshLayer(t->state, r->bgpic, r->layer);
    }
    return 0;
}

int BeginLayerWork(LayerRun *r);

// Inclusive rectangles: touching edges count as overlapping.
bool TouchesRect(const lvLayerGraphics *a, const lvLayerGraphics *b)
{
    return (int64_t)a->left <= (int64_t)b->left + b->width && (int64_t)b->left <= (int64_t)a->left + a->width &&
           (int64_t)a->top <= (int64_t)b->top + b->height && (int64_t)b->top <= (int64_t)a->top + a->height;
}

// Whether the run must go through the layer engine each frame. A plain opaque layer that
// nothing above it touches, on a display that shows the composition pixel for pixel,
// looks the same drawn straight onto the display, and is drawn so: the engine only
// composes it once, at the end. A palette display presents through its pens and so
// always takes the engine's way.
bool NeedsLayerMode(const LayerRun *r)
{
    const lvTransition *t = &r->t;
    lvLayer *l = r->layer;
    const lvLayerGraphics *g = l->graphics[2];
    if (t->forceRealtimeLayers || t->async || t->bgpicEmu) return true;
    if (t->reverse && IsWholeFrameEffect(t->effect)) return true;
    if (l->transparency > 0 || l->shadow.on || l->geometricFilters || LayerBorderExtent(l, g) > 0 || g->clipRegion)
        return true;
    lvDisplay *d = GetCurrentDisplay();
    if (!d || !d->select.layersOn || !d->select.blit.picture || d->select.blit.picture->owner != r->bgpic ||
        d->select.blit.target.kind != OUTPUT_DISPLAY)
        return true;
    const lvBlitDisplay &b = d->select.blit;
    if (IsPaletteDisplay(d) || !b.shown.rgb || b.shown.chunky || (d->autoscale && d->scaleWidth > 0)) return true;
    double fx = 1, fy = 1;
    if (GetLayerScaleFactors(r->bgpic, &fx, &fy)) return true;
    // The picture itself: any see-through pixel shows what lies beneath.
    lvLayerPicture pic;
    if (GetLayerShownImage(t->state, l, l->graphics[2], &pic)) return true;
    if (pic.mask || pic.alpha || pic.colourOnly || (!pic.rgb && pic.chunky && pic.transparentPen >= 0)) return true;
    // Any layer above, hidden ones too: it may be shown while the frames are drawn.
    for (lvLayer *above = NextLayer(l); above; above = NextLayer(above))
        if (TouchesRect(g, above->graphics[2])) return true;
    return false;
}

// "bgpicemu": the layer stands in for the emulated BGPic from now on, which a display
// that scales its layers shows at the size it shows the current one. 0 or the scaler's
// error.
int BeginEmulation(LayerRun *r)
{
    lvTransition *t = &r->t;
    r->bgpic->changed = 0;
    r->layer->emulatesBGPic = !IsEffectForObjects(t->effect) && !t->scrollEffect;
    r->layer->emulatesBGPicScroll = t->scrollEffect;
    lvBGPic *e = (lvBGPic *)t->emulatedBGPic;
    // The run reads the emulated BGPic at every frame: it stays until the run ends.
    if (e && !r->emulationLocked) e->lockCount++, r->emulationLocked = 1;
    double fx = 1, fy = 1;
    if (!e || !GetLayerScaleFactors(r->bgpic, &fx, &fy)) return 0;
    int width = LayerPixelsWidth(r->bgpic), height = LayerPixelsHeight(r->bgpic);
    if (LayerPixelsWidth(e) == width && LayerPixelsHeight(e) == height) return 0;
    return ScaleBGPicToDisplay(t->state, e, width, height, 0);
}

int SetUpLayerRun(LayerRun *r)
{
    lvTransition *t = &r->t;
    t->speed = t->step = BoundEffectSpeed(t->step);
    t->transparentPen = -1;
    t->depth = 24;
    if (IsLayerInAsyncDraw(r->layer)) return ERR_ALREADYASYNC;
    if (int err = ResolveLayerEffect(t)) return err;
    if (t->bgpicEmu)
        if (int err = BeginEmulation(r)) return err;
    t->layerMode = t->scrollEffect || NeedsLayerMode(r);
    return BeginLayerWork(r);
}

// A rectangle of the display's composition into a bitmap of its size (what lies outside
// the picture stays black), rendered through the shown buffer.
void ComposeArea(lvState *L, lvDisplay *d, int x, int y, int width, int height, lvBitMapHandle *out)
{
    lvBlitDisplay *b = &d->select.blit;
    int cx = x, cy = y, cw = width, ch = height;
    ClipRectToBounds(0, 0, b->picture->width, b->picture->height, &cx, &cy, &cw, &ch);
    ClipRectToBounds(0, 0, b->shown.rgb->width, b->shown.rgb->height, &cx, &cy, &cw, &ch);
    if (cw < 1 || ch < 1) return;
    DrawBitmapToTarget(L, b, b->picture, nullptr, cx, cy, cw, ch, 0);
    CopyBitmapRect(b->shown.rgb, cx, cy, out, cx - x, cy - y, cw, ch);
}

// What the display shows under the layer's rectangle with the layer out of the
// composition, into the old picture (allocated at the first call, pens on a palette
// display); the shown buffer is composed again as it was. 0 or an allocation error.
int GrabUnderLayer(LayerRun *r)
{
    lvTransition *t = &r->t;
    lvDisplay *d = GetCurrentDisplay();
    lvBlitDisplay *b = d ? &d->select.blit : nullptr;
    if (!b || !b->picture || b->picture->owner != r->bgpic || (!b->shown.rgb && !b->shown.chunky)) return 0;
    int W = t->width, H = t->height;
    bool pens = !b->shown.rgb;
    if (!t->oldRgb && !t->oldChunky) {
        if (int err = AllocTargetBitmap(W, H, pens, &t->oldRgb, &t->oldChunky)) return err;
        if (t->oldRgb) FillBitmapRect(t->oldRgb, 0, 0, W, H, 0);
        if (t->oldChunky) FillBytePlaneRect(t->oldChunky, 0, 0, W, H, 0);
        t->oldDepth = 24;
        if (pens && b->picture->palette) {
            if (!(t->oldPalette = (uint32_t *)AllocMemory(1024, 0))) return ERR_MEM;
            std::memcpy(t->oldPalette, b->picture->palette, 1024);
            t->oldDepth = b->picture->depth;
        }
    }
    int x = t->x, y = t->y, cw = W, ch = H;
    lvBitMapHandle *shown = pens ? b->shown.chunky : b->shown.rgb;
    ClipRectToBounds(0, 0, b->picture->width, b->picture->height, &x, &y, &cw, &ch);
    ClipRectToBounds(0, 0, shown->width, shown->height, &x, &y, &cw, &ch);
    if (cw < 1 || ch < 1) return 0;
    int wasHidden = r->layer->hidden;
    r->layer->hidden = 1;
    DrawBitmapToTarget(t->state, b, b->picture, nullptr, x, y, cw, ch, 0);
    r->layer->hidden = wasHidden;
    CopyRectClipped(x, ch, y, pens ? nullptr : b->shown.rgb, pens ? b->shown.chunky : nullptr, t->oldRgb,
                    t->oldChunky, x - t->x, y - t->y, cw, shown->width, shown->height, W, H);
    DrawBitmapToTarget(t->state, b, b->picture, nullptr, x, y, cw, ch, 0);
    return 0;
}

// A layer standing in for a BGPic ("bgpicemu") follows what is drawn meanwhile: bit 1,
// the displayed BGPic changed: what lies under the layer becomes the old picture again;
// bit 2, the emulated BGPic changed: its pixels become the new picture again. Returns the
// bits done.
int RefreshEmulatedBGPics(LayerRun *r, int which)
{
    lvTransition *t = &r->t;
    if (!t->bgpicEmu) return 0;
    int done = 0;
    if ((which & 1) && r->bgpic->changed && (t->oldRgb || t->oldChunky)) {
        if (!GrabUnderLayer(r)) done |= 1;
        r->bgpic->changed = 0;
    }
    lvBGPic *e = (lvBGPic *)t->emulatedBGPic;
    if ((which & 2) && e && e->changed) {
        lvBitMapHandle *rgb = e->shown.bitmap, *pens = e->shown.penBitmap;
        // Colours go where the picture keeps colours, pens where it keeps pens (with the
        // emulated BGPic's palette: the picture shows them through it).
        if (t->newRgb && rgb)
            CopyRectClipped(0, t->height, 0, rgb, nullptr, t->newRgb, nullptr, 0, 0, t->width, e->shownWidth,
                            e->shownHeight, t->width, t->height);
        if (t->newChunky && pens && (!t->newPalette || !e->palette || !std::memcmp(t->newPalette, e->palette, 1024)))
            CopyRectClipped(0, t->height, 0, nullptr, pens, nullptr, t->newChunky, 0, 0, t->width, e->shownWidth,
                            e->shownHeight, t->width, t->height);
        e->changed = 0;
        done |= 2;
    }
    return done;
}

// One frame of a run: a layer standing in for a BGPic takes in what changed first. An
// object effect draws from its new picture as it goes, so it draws its frame again from
// the new pictures; a background effect draws whole pictures each frame anyway.
// The frame's rectangles reach the window together when it is drawn: a stripe effect
// presents a hundred thin ones a frame, and each alone was a request to the window's
// thread and a presentation of the whole window.
int StepLayerRun(LayerRun *r, int32_t *done)
{
    lvTransition *t = &r->t;
    int code = 0;
    {
        lvDeferredPresents held;
        if (t->bgpicEmu && !t->scrollEffect && t->layerMode) {
            bool objects = IsEffectForObjects(t->effect) != 0;
            if (RefreshEmulatedBGPics(r, objects ? 2 : 3) && objects && t->frameIndex > 0) {
                code = SeekTransition(t->frameIndex, t, 1);
                if (!code) PresentLayerRect(r, 0, 0, t->width, t->height);
            }
        }
        if (!code) code = t->stepRoutine(t, done);
    }
    // Inside a caller that holds presents back itself, they are shown when it says.
    if (RasterState.deferPresents == 0) ShowHeldPresents(nullptr);
    return code;
}

// The run draws straight onto the display: the new picture is the composition of the
// layer's rectangle as the run leaves it (the layer shown, or what lies under it), the
// old one as it starts. Both come from the engine, so the end of the run shows exactly
// what the engine composes. Frames go into the shown picture, the layer meanwhile out of
// the composition for a show.
int BeginDirectWork(LayerRun *r)
{
    lvTransition *t = &r->t;
    lvLayer *l = r->layer;
    lvLayerGraphics *g = r->g;
    lvDisplay *d = GetCurrentDisplay();
    lvBlitDisplay *b = &d->select.blit;
    int W = g->width, H = g->height;
    if (W < 1 || H < 1) return ERR_WRONGUSAGE;
    t->x = t->layerX = g->left, t->y = t->layerY = g->top;
    t->width = W, t->height = H;
    lvBitMapHandle *under = AllocRgbBitmap(W, H, 0, nullptr), *over = AllocRgbBitmap(W, H, 0, nullptr);
    if (!under || !over) {
        FreeBitmapHandle(under);
        FreeBitmapHandle(over);
        return ERR_BITMAP;
    }
    FillBitmapRect(under, 0, 0, W, H, 0);
    FillBitmapRect(over, 0, 0, W, H, 0);
    int wasHidden = l->hidden;
    l->hidden = 1;
    ComposeArea(t->state, d, t->x, t->y, W, H, under);
    l->hidden = 0;
    ComposeArea(t->state, d, t->x, t->y, W, H, over);
    bool show = t->kind == FXKIND_SHOWLAYER;
    l->hidden = show ? 1 : wasHidden;
    t->newRgb = show ? over : under, t->ownsRgb = 1;
    t->oldRgb = show ? under : over;
    t->depth = 24;
    // The effect draws the picture it ends on forwards; the hide's mirror is in its id.
    t->reverse = 0;
    t->workSet = nullptr;
    t->directTarget = b->shown.rgb;
    t->clipRegion = nullptr;
    t->blitFlags = BLIT_NOREGION | BLIT_NOSPRITES | BLIT_NOOUTPUT;
    t->bgpicWidth = b->picture->width < b->shown.rgb->width ? b->picture->width : b->shown.rgb->width;
    t->bgpicHeight = b->picture->height < b->shown.rgb->height ? b->picture->height : b->shown.rgb->height;
    // The run starts from what it replaces, on the display too.
    lvBitMapHandle *start = show ? under : over;
    int cx = t->x, cy = t->y, cw = W, ch = H;
    ClipRectToBounds(0, 0, t->bgpicWidth, t->bgpicHeight, &cx, &cy, &cw, &ch);
    if (cw > 0 && ch > 0) {
        CopyBitmapRect(start, cx - t->x, cy - t->y, b->shown.rgb, cx, cy, cw, ch);
        lvWindowRect rect = {cx, cy, cw, ch};
        if (!d->refreshMode) PresentDisplayRects(d, &rect, 1);
    }
    if (!EffectNeedsOldPicture(t)) {
        FreeBitmapHandle(t->oldRgb);
        t->oldRgb = nullptr;
    }
    t->runState = 0;
    t->frameIndex = 0;
    int32_t none = 0;
    if (int err = t->stepRoutine(t, &none)) return err;
    t->runState = 1;
    return 0;
}

// Whether a bordered layer's border takes part in the effect (follows the shape drawn so
// far) or stays whole, fading only by its level. Unless the script says, a picture with
// see-through parts takes it along, except on outline shapes and under the mixing effects
// and the dissolve; an opaque picture keeps it whole.
void DecideBorderFx(LayerRun *r)
{
    lvTransition *t = &r->t;
    lvLayer *l = r->layer;
    bool bordered = LayerBorderExtent(l, r->g) > 0;
    if (bordered && !t->borderFxGiven) {
        bool opaque = !t->newMask && !t->newAlpha && !(t->newChunky && t->transparentPen >= 0);
        t->borderFx = !IsOutlineShapeType(l->type) && !IsAlphaMixEffect(t->effect) && t->effect != 139 && !opaque;
    }
    l->borderExcluded = bordered && !t->borderFx;
}

// The layer's pictures taken, the effect's first call made, the working images lent.
int BeginLayerWork(LayerRun *r)
{
    lvTransition *t = &r->t;
    r->g = r->layer->graphics[2];
    t->layer = r->layer;
    if (t->scrollEffect) return SetUpScroll(r);
    if (!t->layerMode) return BeginDirectWork(r);
    r->mixing = IsAlphaMixEffect(t->effect);
    if (int err = TakeLayerImages(r)) return err;
    if (!CheckTargetDepth(t->newChunky != nullptr, t->depth)) return ERR_DEPTHMISMATCH;
    lvLayer *l = r->layer;
    // Shadows, borders and filters are made from the whole picture: they are made again
    // and shown whole each frame.
    t->layerEffects = r->mixing || l->shadow.on || l->geometricFilters || l->colourFilters ||
                      LayerBorderExtent(l, r->g) > 0;
    DecideBorderFx(r);
    t->workSet = &r->set;
    t->runState = 0;
    t->frameIndex = 0;
    int32_t none = 0;
    if (int err = t->stepRoutine(t, &none)) return err;
    t->runState = 1;
    // A background effect on a layer standing in for a BGPic moves what lies beneath.
    if (t->bgpicEmu && EffectNeedsOldPicture(t))
        if (int err = GrabUnderLayer(r)) return err;
    PrepareLayerForTransition(r);
    RefreshEmulatedBGPics(r, 2);
    return 0;
}

// Runs every layer's frames together, one presentation each per frame, waiting for the
// vertical blank between frames. A stop of the script ends the runs where they are.
// A BGPic that changes size under the runs (a window change rescaled it) stops them, asking
// for the command to start again (restart set in every run).
int RunLayerFrames(std::vector<LayerRun *> &runs)
{
    lvDisplay *d = GetCurrentDisplay();
    lvState *L = runs.front()->t.state;
    int width = d && d->bgpic ? d->bgpic->scaledWidth : 0, height = d && d->bgpic ? d->bgpic->scaledHeight : 0;
    for (;;) {
        if (d && L) {
            if (int code = GetStartupHooks()->PollRuntimeEvents(L, 2)) return code;
            if (gVMRun.stopRequest.load(std::memory_order_relaxed)) return 0;
        }
        if (d && d->bgpic && (d->bgpic->scaledWidth != width || d->bgpic->scaledHeight != height) && !d->autoscale) {
            for (LayerRun *r : runs) r->t.sizeChanged = 1, r->t.restart = 1;
            return 0;
        }
        bool all = true;
        for (LayerRun *r : runs) {
            if (r->done) continue;
            int32_t done = 0;
            if (int err = StepLayerRun(r, &done)) return err;
            ObserveTransitionFrame(&r->t, done);
            if (done) r->done = 1;
            else all = false;
        }
        if (all) return 0;
        if (d && L && IsVWaitEnabled()) VWaitDisplay(L, d);
    }
}

void EndLayerRun(LayerRun *r)
{
    if (r->layer) r->layer->emulatesBGPic = r->layer->emulatesBGPicScroll = 0;
    // A scroll puts the layer back in its place first: hidden already when it flew out.
    if (r->layer && r->t.scrollEffect && r->done && r->t.kind != FXKIND_SHOWLAYER) r->layer->hidden = 1;
    ReleaseTransitionState(&r->t, r->done);
    if (r->emulationLocked) ((lvBGPic *)r->t.emulatedBGPic)->lockCount--, r->emulationLocked = 0;
    RestoreLayerAfterTransition(r, r->done);
    // A run that starts again makes its layer again: this one would stay behind, hidden.
    if (r->t.restart && r->inserted && r->layer) {
        FreeLayerRecord(r->t.state, r->bgpic, r->layer, 0);
        r->layer = nullptr;
    }
}

// ---- Async draws ------------------------------------------------------------------------------

int SeekLayerFrame(LayerRun *r, int f);

// The run starts again on the layer that replaced its own, at the same fraction of its
// frames (at least the first frame), from the replacement's pictures.
int RestartOnReplacement(LayerRun *r)
{
    lvTransition *t = &r->t;
    r->restart = 0;
    int64_t drawn = t->frameIndex, count = t->frameCount > 0 ? t->frameCount : 1;
    ReleaseTransitionState(t, 0);
    t->workSet = nullptr;
    t->restoreTransparency = 0;
    r->installed = 0;
    if (int err = BeginLayerWork(r)) return err;
    int64_t f = drawn * t->frameCount / count;
    if (f < 1) f = 1;
    if (f > t->frameCount) f = t->frameCount;
    if (int err = SeekLayerFrame(r, (int)f)) return err;
    PresentLayerRect(r, 0, 0, t->width, t->height);
    return 0;
}

// A run whose layer was replaced or made again starts again before anything else draws
// into its working images: they went back with the old pictures.
int CatchUpRestart(LayerRun *r)
{
    if (!r->restart || !r->layer) return 0;
    int err = RestartOnReplacement(r);
    // Nothing to draw from: the draw ends with the layer as it is.
    if (err) r->layer = nullptr;
    return err;
}

int TransitionFrame(void *user, int *finished)
{
    LayerRun *r = (LayerRun *)user;
    if (r->restart && r->layer) {
        if (int err = CatchUpRestart(r)) {
            *finished = 1;
            return err;
        }
        *finished = r->done;
        return 0;
    }
    if (!r->done && r->layer) {
        int32_t done = 0;
        if (int err = StepLayerRun(r, &done)) return err;
        r->done = done;
    }
    *finished = r->done || !r->layer;
    return 0;
}

// The frames left are drawn unshown; the free that follows gives the layer back shown,
// hidden or removed.
void FinishTransition(void *user, int)
{
    LayerRun *r = (LayerRun *)user;
    if (CatchUpRestart(r) || !r->layer) return;
    r->t.replay = 1;
    for (int guard = 0; !r->done && guard < 1 << 20; guard++) {
        int32_t done = 0;
        if (r->t.stepRoutine(&r->t, &done)) break;
        r->done = done;
    }
    r->t.replay = 0;
    r->done = 1;
    r->t.finished = 1;
}

void FreeTransition(void *user, int)
{
    LayerRun *r = (LayerRun *)user;
    EndLayerRun(r);
    FreeMemory(r);
}

// Frame f from scratch: effects whose frames follow from their index draw it at once,
// the others replay f frames unshown from the shape the run started with.
int SeekLayerFrame(LayerRun *r, int f)
{
    lvTransition *t = &r->t;
    if (EffectFrameKind(t->effect) == 2) {
        if (int err = SeekTransition(f, t, 1)) return err;
    } else {
        ResetWorkShape(r);
        if (r->set.rgb && t->newRgb) CopyImageRect(t->newRgb, nullptr, 0, 0, r->set.rgb, nullptr, 0, 0, t->width, t->height);
        if (r->set.chunky && t->newChunky)
            CopyImageRect(nullptr, t->newChunky, 0, 0, nullptr, r->set.chunky, 0, 0, t->width, t->height);
        if (int err = ReplayFrames(f, t)) return err;
    }
    r->done = f >= t->frameCount;
    return 0;
}

int TransitionQuery(int code, void *argument, void *user)
{
    LayerRun *r = (LayerRun *)user;
    switch (code) {
    case ADQ_NUMFRAMES: return r->t.frameCount;
    case ADQ_CURFRAME: return r->t.frameIndex;
    case ADQ_GETLAYER: *(lvLayer **)argument = r->layer; return 0;
    case ADQ_GETBGPIC:
        if (r->t.bgpicEmu && r->t.emulatedBGPic) *(lvBGPic **)argument = (lvBGPic *)r->t.emulatedBGPic;
        return 0;
    case ADQ_CALLERREFRESHES: r->callerRefreshes = argument != nullptr; return 0;
    case ADQ_PREPAREFRAME:
        if (int err = CatchUpRestart(r)) return err;
        return r->layer ? SeekLayerFrame(r, *(int *)argument) : 0;
    case ADQ_REDRAW:
        if (r->layer) PresentLayerRect(r, 0, 0, r->t.width, r->t.height);
        return 0;
    case ADQ_LAYERREPLACED: {
        if (argument != r->layer || !r->layer) return 0;
        // The record goes: it takes its own images with it, not the run's. A scroll ends;
        // other effects go on with the replacement, which follows it in the list.
        lvLayer *replacement = r->t.scrollEffect ? nullptr : NextLayer(r->layer);
        RestoreLayerImages(r);
        r->layer = replacement;
        r->t.layer = replacement;
        if (!replacement) {
            r->t.scrollEndedByChange = r->t.scrollEffect;
            return ERR_INTERNAL;
        }
        if (r->t.kind == FXKIND_SHOWLAYER) replacement->hidden = 0;
        r->restart = 1;
        return 0;
    }
    case ADQ_LAYERCHANGED:
        // The layer's pictures are made again (the display's scale changed): the run hands
        // back those it took over while they exist, and starts again from the new ones. A
        // run at its last frame hands them back too: its working images are still in the
        // layer until the draw ends.
        if (argument != r->layer || !r->layer) return 0;
        RestoreLayerImages(r);
        r->restart = 1;
        return 0;
    default: return 0;
    }
}

// Each run becomes a draw, chained in order; the first one's handle goes to the script.
int MakeTransitionDraws(std::vector<LayerRun *> &runs)
{
    lvAsyncDraw *first = nullptr, *last = nullptr;
    size_t made = 0;
    for (; made < runs.size(); made++) {
        lvAsyncDraw *d = nullptr;
        if (NewAsyncDraw(ADF_FX, TransitionFrame, FinishTransition, FreeTransition, TransitionQuery, runs[made], &d))
            break;
        if (last) last->chain = d;
        else first = d;
        last = d;
    }
    if (made < runs.size()) {
        // The draws made so far free their runs; the rest are freed by the caller.
        FreeAsyncDrawChain(first);
        runs.erase(runs.begin(), runs.begin() + (long)made);
        return ERR_MEM;
    }
    lvState *L = runs.front()->t.state;
    runs.clear();
    PushObjectId(L, GetObjectIdOf(&first->header));
    return 1;
}

}  // namespace

namespace {

// Drawing that goes into a BGPic's layers (SelectBGPic) leaves the display to the
// selection: only an async run on the displayed BGPic goes on, and the selection stays,
// since the script steps the draw between its own drawing.
int CheckSelectedBGPic(const lvTransition *t)
{
    lvSelectDisplay *d = GetSelectDisplay();
    if (!d || !LayersSelectionActive()) return 0;
    if (t->async && d->layersOn && d->selection->selectedRecord == d->ownBGPic) return 0;
    return ERR_SELECTBG;
}

int RunLayerTransitionsOnce(const lvTransition *request, lvLayer *const *layers, int count, int inserted,
                            int *restart)
{
    if (count < 1) return 0;
    if (int err = CheckSelectedBGPic(request)) return err;
    if (count > 256) return ERR_INTERNAL;
    lvBGPic *bgpic = CurrentLayerBGPic();
    if (!bgpic) return ERR_NOLAYERS;
    std::vector<LayerRun *> runs;
    runs.reserve((size_t)count);
    struct Release {
        std::vector<LayerRun *> &runs;
        ~Release()
        {
            for (LayerRun *r : runs) {
                EndLayerRun(r);
                FreeMemory(r);
            }
        }
    } release{runs};
    for (int i = 0; i < count; i++) {
        // A plain record: zeroed memory is its empty state.
        LayerRun *r = (LayerRun *)AllocMemory(sizeof(LayerRun), 1);
        if (!r) return ERR_MEM;
        r->t = *request;
        r->layer = layers[i];
        r->savedHidden = layers[i]->hidden;  // a run that fails to start leaves it so
        r->bgpic = bgpic;
        r->inserted = inserted;
        r->t.objectId = {GetLayerIndex(bgpic, layers[i]), nullptr};
        runs.push_back(r);
        if (int err = SetUpLayerRun(r)) return err;
    }
    if (request->async) return MakeTransitionDraws(runs);
    int code = RunLayerFrames(runs);
    *restart = !code && runs.front()->t.restart;
    return code;
}

}  // namespace

int RunLayerTransitions(const lvTransition *request, lvLayer *const *layers, int count, int inserted)
{
    for (;;) {
        int restart = 0;
        int code = RunLayerTransitionsOnce(request, layers, count, inserted, &restart);
        if (code || !restart) return code;
    }
}

namespace {

// One run of an object arriving as a layer; *restart: the layer it made is gone again
// and the command starts over.
int RunObjectAsLayerOnce(const lvTransition *request, int *restart)
{
    lvTransition t = *request;
    lvState *L = t.state;
    // Drawing that goes elsewhere than the display cannot take a new layer.
    if (int err = CheckSelectedBGPic(&t)) return err;
    if (int err = CheckLayerOutput(1)) return err;
    lvBGPic *bgpic = CurrentLayerBGPic();
    if (!bgpic) return ERR_NOLAYERS;
    lvLayer *layer = nullptr;
    if (t.kind == FXKIND_BRUSH) {
        lvBrush *b = nullptr;
        if (int err = FindBrushById(L, t.objectId, &b, 0)) return err;
        if (!CheckTargetDepth(b->penBitmap != nullptr, b->depth)) return ERR_DEPTHMISMATCH;
        int x = ResolveSpecialX(t.x, b->width, 0, 0.0), y = ResolveSpecialY(t.y, b->height, 0, 0.0);
        if (int err = AddImageLayerRecord(L, bgpic, LAYER_BRUSH, t.objectId, 0, 0, x, y, b->width, b->height, nullptr,
                                          nullptr, -1, NEWLAYER_HIDDEN | NEWLAYER_NOREFRESH, &layer))
            return err;
    } else if (t.kind == FXKIND_TEXTOBJECT) {
        lvTextObject *o = nullptr;
        if (int err = FindTextObjectById(t.objectId, &o)) return err;
        int x = ResolveSpecialX(t.x, o->image.width, 0, 0.0) + (o->noAdjust ? 0 : o->image.leftExtension);
        int y = ResolveSpecialY(t.y, o->image.height, 0, 0.0) + (o->noAdjust ? 0 : o->image.topExtension);
        if (int err = AddTextObjectLayerRecord(L, bgpic, t.objectId, &o->image, x, y, nullptr, -1,
                                               NEWLAYER_HIDDEN | NEWLAYER_NOREFRESH, &layer))
            return err;
    } else if (t.kind == FXKIND_BGPICPART) {
        lvBGPic *b = nullptr;
        if (int err = FindBGPicById(t.objectId, &b, 0)) return err;
        int px = t.partX, py = t.partY, w = t.width, h = t.height;
        ClipRectToBounds(0, 0, b->shownWidth, b->shownHeight, &px, &py, &w, &h);
        if (w <= 0 || h <= 0) return ERR_WRONGUSAGE;
        int x = ResolveSpecialX(t.x, w, 0, 0.0), y = ResolveSpecialY(t.y, h, 0, 0.0);
        if (t.layers) {
            // The part as it shows with the BGPic's layers becomes the layer's own picture.
            lvLayerImages view = {};
            if (int err = GrabBGPicView(L, b, px, py, w, h, &view.rgb, &view.chunky)) return err;
            if (view.chunky) {
                view.palette = (uint32_t *)AllocMemory(1024, 0);
                if (view.palette) std::memcpy(view.palette, b->palette, 1024);
            }
            if (view.chunky && !view.palette) {
                FreeBitmapHandle(view.chunky);
                return ERR_MEM;
            }
            if (int err = NewLayerRecord(L, bgpic, LAYER_BGPICPART, &t.objectId, x, y, w, h, nullptr, nullptr, &view,
                                         nullptr, -1, NEWLAYER_HIDDEN | NEWLAYER_NOREFRESH,
                                         view.chunky ? b->depth : 0, -1, &layer))
                return err;
        } else if (int err = AddImageLayerRecord(L, bgpic, LAYER_BGPICPART, t.objectId, px, py, x, y, w, h, nullptr,
                                                 nullptr, -1, NEWLAYER_HIDDEN | NEWLAYER_NOREFRESH, &layer)) {
            return err;
        }
    } else {
        return ERR_UNIMPLCMD;
    }
    t.kind = FXKIND_SHOWLAYER;
    t.reverse = 0;
    return RunLayerTransitionsOnce(&t, &layer, 1, 1, restart);
}

}  // namespace

int RunObjectAsLayer(const lvTransition *request)
{
    for (;;) {
        int restart = 0;
        int code = RunObjectAsLayerOnce(request, &restart);
        if (code || !restart) return code;
    }
}

int FindUndoLayer(int type, lvObjectId id, int level, lvLayer **out)
{
    lvBGPic *bgpic = CurrentLayerBGPic();
    if (!bgpic) return ERR_NOLAYERS;
    int seen = 0;
    for (lvLayer *l = LastLayer(bgpic); l; l = PreviousLayer(l))
        if (l->type == type && l->undoKey.number == id.number && l->undoKey.handle == id.handle && ++seen == level) {
            *out = l;
            return 0;
        }
    return ERR_FINDARRAY;
}
