// driver.cpp - the transition driver: checks the output, resolves the effect id,
// prepares the new picture (and for a BGPic the old view), runs the frames with one
// presentation each, and gives everything back. The effect table maps ids to the step
// routines of the families.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"
#include "fx/lvtransition.h"
#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "images/lvclipregion.h"
#include "images/lvoffscreen.h"
#include "layers/lvasyncdraw.h"
#include "layers/lvlayer.h"
#include "platform/lvplatform.h"
#include "raster/lvblit.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"
#include "raster/lvquantize.h"
#include "raster/lvrect.h"
#include "runtime/cmdsupport.h"
#include "runtime/startup.h"
#include "text/lvtextobject.h"
#include "ui/display.h"
#include "ui/display_draw.h"
#include "ui/display_windows.h"
#include "vm/lvvm.h"

namespace {

// One row per family: the ids it serves, its step and clean-up routines, and whether each
// frame on a BGPic draws the whole picture (over the display's buffers and window, from
// the old view and the new picture alone, which it only reads). A new family adds its
// row here.
struct EffectRow {
    int32_t first, last;
    lvEffectStep step;
    lvEffectCleanup cleanup;
    int wholeFrames = 0;
};
const EffectRow EffectTable[] = {
    {0, 6, HStripesStep, nullptr},        {7, 13, VStripesStep, nullptr},
    {14, 18, HBlindsStep, nullptr},       {19, 23, VBlindsStep, nullptr},
    {24, 24, VOpenCurtainStep, nullptr},  {25, 25, VCloseCurtainStep, nullptr},
    {26, 26, HOpenCurtainStep, nullptr},  {27, 27, HCloseCurtainStep, nullptr},
    {28, 28, BarsStep, nullptr},          {29, 29, QuartersStep, nullptr},
    {30, 30, RevealLeftStep, nullptr},    {31, 31, RevealRightStep, nullptr},
    {32, 32, RevealTopStep, nullptr},     {33, 33, RevealBottomStep, nullptr},
    {34, 34, VLines2Step, nullptr},       {35, 35, HLines2Step, nullptr},
    {36, 36, HLinesStep, nullptr},        {37, 37, VLinesStep, nullptr},
    {38, 46, RectStep, nullptr},
    {47, 54, ScrollStep, ScrollCleanup},
    {55, 69, StretchStep, nullptr},
    {70, 70, HFlowTopStep, FlowCleanup},
    {71, 71, HFlowBottomStep, FlowCleanup},
    {72, 72, VFlowLeftStep, FlowCleanup},
    {73, 73, VFlowRightStep, FlowCleanup},
    {74, 74, HOpenGateStep, nullptr},
    {75, 75, HCloseGateStep, nullptr},
    {76, 76, VOpenGateStep, nullptr},
    {77, 77, VCloseGateStep, nullptr},
    {78, 81, PushStep, nullptr},
    {82, 82, PuzzleStep, PuzzleCleanup},
    {83, 83, DiagonalStep, nullptr},
    {84, 87, RollStep, CleanupRoll},
    {88, 96, RectBackStep, nullptr},
    {97, 97, ClockWipeStep, CleanupShape},
    {98, 98, StarStep, CleanupShape},
    {99, 99, HStrangePushStep, CleanupStrangePush},
    {100, 100, VStrangePushStep, CleanupStrangePush},
    {101, 104, SlideStep, nullptr},
    {105, 105, SpiralStep, nullptr},
    {106, 106, SwissStep, nullptr},
    {107, 107, QuadRectStep, nullptr},
    {108, 108, HSplitStep, nullptr},
    {109, 109, VSplitStep, nullptr},
    {110, 110, UpAndDownStep, nullptr},
    {111, 112, CardStep, nullptr},
    {114, 114, SunStep, CleanupShape},
    {115, 115, CrossfadeStep, CleanupCrossfade, 1},
    {116, 117, FadeStep, CleanupFade},
    {118, 119, ZoomInOutStep, nullptr},
    {120, 123, CrushStep, CleanupCrush},
    {124, 127, FlipCoinStep, nullptr},
    {128, 131, TurnDownStep, nullptr},
    {132, 133, PixelZoomStep, CleanupPixelZoom},
    {134, 137, WaterStep, CleanupResample},
    {138, 138, StrudelStep, CleanupResample},
    {139, 139, DissolveStep, CleanupDissolve},
};

int DrawsWholeFrames(int32_t id)
{
    for (const EffectRow &row : EffectTable)
        if (id >= row.first && id <= row.last) return row.wholeFrames;
    return 0;
}

lvTransitionFrameObserver FrameObserver;
void *FrameObserverUser;

int32_t BGPicWidthOf(const lvDisplay *d) { return d->bgpic ? d->bgpic->scaledWidth : 0; }
int32_t BGPicHeightOf(const lvDisplay *d) { return d->bgpic ? d->bgpic->scaledHeight : 0; }

// Step 3: 0 when the run may draw (*matched: the selection of the very target, ended
// before drawing), 1 when nothing is drawn, or an error code.
int CheckOutput(lvTransition *t, lvDisplay *d, void *targetRecord, int *matched)
{
    *matched = 0;
    int kind = d->select.blit.target.kind;
    if (kind == OUTPUT_DISPLAY) return 0;
    lvBGPic *sel = d->select.selection;
    int selType = sel ? sel->selectedType : 0;
    void *selRecord = sel ? sel->selectedRecord : nullptr;
    // A selected BGPic is drawn into as an image here: its selection names it.
    if (kind == OUTPUT_BGPIC || (kind == OUTPUT_IMAGE && selType == SELECT_BGPIC)) {
        if (t->kind == FXKIND_BGPIC && selType == SELECT_BGPIC && selRecord == targetRecord) return *matched = 1, 0;
        return ERR_SELECTBG;
    }
    if (kind == OUTPUT_IMAGE || kind == OUTPUT_MASK || kind == OUTPUT_ALPHA) {
        if (t->kind == FXKIND_BRUSH && selType == SELECT_BRUSH && selRecord == targetRecord)
            return *matched = 1, 0;
        if (kind == OUTPUT_MASK) return ERR_SELECTMASK;
        if (kind == OUTPUT_ALPHA) return ERR_SELECTALPHACHANNEL;
        if (d->select.doubleBufferActive) return ERR_ENDDOUBLEBUFFER;
        if (selType == SELECT_ANIM) return ERR_SELECTANIM;
        return ERR_SELECTBRUSH;
    }
    if (d->refreshMode) return ERR_BEGINREFRESH;
    return 1;
}

// The text object's image as bitmaps (RGB through its alpha), owned by the transition.
int TakeTextObjectImages(lvTransition *t, lvTextObject *o)
{
    const lvTextImage &im = o->image;
    t->width = im.width, t->height = im.height;
    if (im.width <= 0 || im.height <= 0) return 0;
    if (!(t->newRgb = AllocRgbBitmap(im.width, im.height, 0, nullptr))) return ERR_BITMAP;
    t->ownsRgb = 1;
    if (!im.rgb.empty()) {
        lvScopedLock lock(t->newRgb, 0);
        if (!lock.token) return ERR_LOCKBMAP;
        for (int row = 0; row < im.height; row++)
            for (int col = 0; col < im.width; col++)
                WriteLockPixel(&lock.lock, im.rgb[(size_t)row * im.width + col], col, row);
    }
    if (!(t->newAlpha = AllocAlphaBitmap(im.width, im.height, 1, nullptr, 0))) return ERR_ALLOCALPHA;
    t->ownsAlpha = 1;
    if (!im.alpha.empty() && !CopyBytesToPlane(t->newAlpha, im.alpha.data(), im.width, im.height))
        return ERR_ALLOCALPHA;
    t->depth = 32;
    return 0;
}

// A picture's place far out shows as little as one at the edge of geometry: kept within
// it, the place plus the picture's size and the effects' offsets stays an int.
void KeepPlaceWithinGeometry(lvTransition *t)
{
    t->x = std::clamp(t->x, -LV_GEOMETRY_LIMIT, LV_GEOMETRY_LIMIT);
    t->y = std::clamp(t->y, -LV_GEOMETRY_LIMIT, LV_GEOMETRY_LIMIT);
}

// Step 8 for the kinds drawn at a position.
int PrepareObject(lvTransition *t, void **record)
{
    lvState *L = t->state;
    switch (t->kind) {
    case FXKIND_BRUSH: {
        lvBrush *b = nullptr;
        if (int err = FindBrushById(L, t->objectId, &b, 0)) return err;
        *record = b;
        b->lockCount++;
        t->lockCounter = (int32_t *)&b->lockCount;
        t->x = ResolveSpecialX(t->x, b->width, 0, 0.0);
        t->y = ResolveSpecialY(t->y, b->height, 0, 0.0);
        KeepPlaceWithinGeometry(t);
        t->width = b->width, t->height = b->height;
        t->newRgb = b->bitmap, t->newMask = b->mask, t->newAlpha = b->alpha, t->newChunky = b->penBitmap;
        t->newPalette = b->palette;
        t->depth = b->depth;
        t->transparentPen = b->penBitmap ? b->transparentColour : -1;
        return 0;
    }
    case FXKIND_TEXTOBJECT: {
        lvTextObject *o = nullptr;
        if (int err = FindTextObjectById(t->objectId, &o)) return err;
        *record = o;
        o->locked++;
        t->lockCounter = (int32_t *)&o->locked;
        t->x = ResolveSpecialX(t->x, o->image.width, 0, 0.0) + (o->noAdjust ? 0 : o->image.leftExtension);
        t->y = ResolveSpecialY(t->y, o->image.height, 0, 0.0) + (o->noAdjust ? 0 : o->image.topExtension);
        KeepPlaceWithinGeometry(t);
        return TakeTextObjectImages(t, o);
    }
    case FXKIND_BGPICPART: {
        lvBGPic *b = nullptr;
        if (int err = FindBGPicById(t->objectId, &b, 0)) return err;
        *record = b;
        b->lockCount++;
        t->lockCounter = (int32_t *)&b->lockCount;
        int px = t->partX, py = t->partY, w = t->width, h = t->height;
        ClipRectToBounds(0, 0, b->shownWidth, b->shownHeight, &px, &py, &w, &h);
        if (w <= 0 || h <= 0) return ERR_WRONGUSAGE;
        lvPictureSet source = {b->shown.bitmap, b->shown.mask, b->shown.alpha, b->shown.penBitmap, nullptr}, copy = {};
        if (int err = DuplicateImage(&source, px, py, w, h, 0, 0, nullptr, &copy)) return err;
        t->newRgb = copy.rgb, t->newMask = copy.mask, t->newAlpha = copy.alpha, t->newChunky = copy.chunky;
        t->ownsRgb = t->ownsMask = t->ownsAlpha = t->ownsChunky = 1;
        t->newPalette = b->palette;
        t->depth = b->palette ? b->depth : 24;
        t->transparentPen = b->shown.penBitmap ? b->transparentColour : -1;
        t->width = w, t->height = h;
        t->x = ResolveSpecialX(t->x, w, 0, 0.0);
        t->y = ResolveSpecialY(t->y, h, 0, 0.0);
        KeepPlaceWithinGeometry(t);
        return 0;
    }
    default: return ERR_WRONGUSAGE;
    }
}

// What the picture buffer holds, on the window. A palette display shows its pens: the
// colours beside them are remade from the pens first.
void ShowDisplayBuffer(lvDisplay *d)
{
    lvBufferPair &p = d->pictureBuffer;
    lvBitMapHandle *any = p.rgb ? p.rgb : p.chunky;
    if (!any) return;
    if (IsPaletteDisplay(d) && p.chunky) ConvertDisplayPens(d, p.chunky, 0, 0, any->width, any->height);
    PresentDisplayRect(d, 0, 0, any->width, any->height);
}

// A picture (RGB, or pens through their palette) as the nearest pens of another palette
// of depth bits, in a new pen plane. 0 or the conversion's error.
int NearestPens(lvBitMapHandle *rgb, lvBitMapHandle *chunky, const uint32_t *chunkyPalette, int32_t width,
                int32_t height, const uint32_t *palette, int32_t depth, lvBitMapHandle **out)
{
    lvPaletteConversion c = {};
    c.sourceRgb = rgb;
    c.sourcePens = chunky, c.sourcePalette = chunkyPalette;
    c.sourceTransparentPen = -1;
    c.width = width, c.height = height;
    c.colourCount = 1 << (depth >= 1 && depth <= 8 ? depth : 8);
    c.palette = palette;
    c.keepPalette = 1;
    c.wantedTransparentPen = -1;
    c.newPensOut = out;
    c.alphaThreshold = QUANT_RUNTHRESHOLD;
    return MakePaletteBitmap(&c);
}

// The old view in the kind of the display's work buffers. A display without pens takes
// RGB (a palette view through its own pens). A palette display shows every pen through
// the new picture's palette from now on: the old pens stay only where the two palettes
// are the same, else the view is mapped to the nearest pens of the new palette.
int MatchOldViewToDisplay(lvTransition *t, lvDisplay *d)
{
    if (!d->backgroundBuffer.chunky) {
        if (t->grabbedChunky && !t->grabbedRgb) {
            if (!t->oldPalette) return ERR_WRONGUSAGE;
            lvBitMapHandle *rgb = nullptr;
            if (int err = ChunkyToRgbBitmap(t->grabbedChunky, t->grabbedChunky->width, t->grabbedChunky->height, -1,
                                            0, t->oldPalette, &rgb, nullptr, nullptr))
                return err;
            t->grabbedRgb = rgb;
        }
        FreeBitmapHandle(t->grabbedChunky);
        t->grabbedChunky = nullptr;
        t->oldDepth = 24;
        return 0;
    }
    if (!t->newPalette) return ERR_WRONGUSAGE;
    bool samePens = t->grabbedChunky && PalettesMatch(PALETTEMODE_REMAP, t->oldPalette, t->newPalette, -1);
    if (!samePens) {
        lvBitMapHandle *view = t->grabbedChunky ? t->grabbedChunky : t->grabbedRgb;
        if (!view) return 0;
        lvBitMapHandle *pens = nullptr;
        bool fromPens = t->grabbedChunky && t->oldPalette;
        if (!fromPens && !t->grabbedRgb) return ERR_WRONGUSAGE;
        if (int err = NearestPens(fromPens ? nullptr : t->grabbedRgb, fromPens ? t->grabbedChunky : nullptr,
                                  t->oldPalette, view->width, view->height, t->newPalette, t->depth, &pens))
            return err;
        FreeBitmapHandle(t->grabbedChunky);
        t->grabbedChunky = pens;
        if (!t->oldPalette && !(t->oldPalette = (uint32_t *)AllocMemory(1024, 0))) return ERR_MEM;
        std::memcpy(t->oldPalette, t->newPalette, 1024);
        t->oldDepth = t->depth;
    }
    FreeBitmapHandle(t->grabbedRgb);
    t->grabbedRgb = nullptr;
    return 0;
}

// Layers on (or sprites kept by the BGPic): the new picture is the new BGPic with its layers
// and sprites composed over it, as the display shows it once the run ends; the effect draws
// that over the old view, which is the composition shown before. *composed: the picture
// buffer was used for it.
int ComposeNewLayers(lvTransition *t, lvDisplay *d, lvBGPic *b, bool *composed)
{
    *composed = false;
    lvBlitDisplay &bd = d->select.blit;
    if ((!FirstLayer(b) && !b->sprites) || !bd.picture || t->width <= 0 || t->height <= 0) return 0;
    lvBufferPair &back = d->backgroundBuffer, &shown = d->pictureBuffer;
    lvBitMapHandle *target = back.rgb ? back.rgb : back.chunky;
    if (!target) return 0;
    CopyRectClipped(0, b->shownHeight, 0, b->shown.bitmap, b->shown.penBitmap, back.rgb, back.chunky, 0, 0,
                    b->shownWidth, b->shownWidth, b->shownHeight, target->width, target->height);
    DrawBitmapToTarget(t->state, &bd, bd.picture, nullptr, 0, 0, t->width, t->height, 0);
    *composed = true;
    // A palette display composes pens: the colours beside them are only what is presented.
    lvPictureSet source = {shown.chunky ? nullptr : shown.rgb, nullptr, nullptr, shown.chunky, nullptr}, copy = {};
    if (int err = DuplicateImage(&source, 0, 0, t->width, t->height, 0, 0, nullptr, &copy)) return err;
    if (t->ownsRgb) FreeBitmapHandle(t->newRgb);
    if (t->ownsChunky) FreeBitmapHandle(t->newChunky);
    t->newRgb = copy.rgb, t->ownsRgb = copy.rgb != nullptr;
    t->newChunky = copy.chunky, t->ownsChunky = copy.chunky != nullptr;
    return 0;
}

// Step 8 for a BGPic: the display takes it without showing it; the old view stays in
// both work buffers until the effect draws the new picture over it. An effect whose every
// frame draws the whole picture, on a display whose picture buffer and window still hold
// the old view, needs neither: the background is written by the frames (or completed from
// the new picture when the run ends short), and is read by nothing in between.
int PrepareBGPic(lvTransition *t, lvDisplay *d, void **record)
{
    lvBGPic *b = nullptr;
    if (int err = FindBGPicById(t->objectId, &b, 0)) return err;
    *record = b;
    if (BGPicHasTransparency(b) || (d->bgpic && BGPicHasTransparency(d->bgpic))) return ERR_WRONGUSAGE;
    t->previousBGPic = d->bgpic;
    lvShowBGPicGrab g = {};
    // No script runs until the run ends, so the BGPic's own picture can serve an effect
    // that only reads it (locked against the commands that would change it) where a copy
    // would cost a frame's pixels, their pages, and their place in the caches.
    int lend = DrawsWholeFrames(t->effect) ? SHOWGRAB_LENDNEW : 0;
    if (int err = ShowBGPic(t->state, t->objectId, t->newDisplayX, t->newDisplayY, SHOWGRAB_COPIES | lend, &g))
        return err;
    t->newRgb = g.newBitmap, t->newChunky = g.newPaletteBitmap, t->newPalette = g.newPalette;
    t->ownsRgb = t->newRgb && !g.newLent, t->ownsChunky = t->newChunky != nullptr, t->ownsPalette = g.newPalette != nullptr;
    if (g.newLent) {
        b->lockCount++;
        t->lockCounter = (int32_t *)&b->lockCount;
    }
    t->depth = g.newDepth;
    t->grabbedRgb = g.oldView, t->grabbedChunky = g.oldPaletteBitmap, t->oldPalette = g.oldPalette;
    t->oldDepth = g.oldDepth;
    t->width = b->shownWidth, t->height = b->shownHeight;
    bool composed = false;
    if (d->select.layersOn || b->sprites)
        if (int err = ComposeNewLayers(t, d, b, &composed)) return err;
    if (int err = MatchOldViewToDisplay(t, d)) return err;
    bool viewKept = g.shownViewKept && t->grabbedRgb == g.oldView && !composed;
    if (viewKept && DrawsWholeFrames(t->effect) && !b->clipRegion) return 0;
    lvBufferPair *pairs[2] = {&d->backgroundBuffer, &d->pictureBuffer};
    lvBitMapHandle *source = t->grabbedRgb ? t->grabbedRgb : t->grabbedChunky;
    for (lvBufferPair *p : pairs) {
        if (p == &d->pictureBuffer && viewKept) continue;
        lvBitMapHandle *target = p->rgb ? p->rgb : p->chunky;
        if (!target || !source) continue;
        CopyRectClipped(0, source->height, 0, t->grabbedRgb, t->grabbedChunky, p->rgb, p->chunky, 0, 0, source->width,
                        source->width, source->height, target->width, target->height);
    }
    ShowDisplayBuffer(d);
    return 0;
}

// The picture an effect composes its frames over: a BGPic's old view, or what the
// display shows under an object's area (pens with the BGPic's palette on a palette
// display). 0 or an allocation error.
int TakeOldPicture(lvTransition *t, lvDisplay *d)
{
    if (t->kind == FXKIND_BGPIC) {
        t->oldRgb = t->grabbedRgb, t->oldChunky = t->grabbedChunky;
        t->grabbedRgb = t->grabbedChunky = nullptr;
        return 0;
    }
    lvBufferPair &p = d->backgroundBuffer;
    bool pens = p.chunky != nullptr;
    lvBitMapHandle *source = pens ? p.chunky : p.rgb;
    if (!source || t->width <= 0 || t->height <= 0) return 0;
    if (int err = AllocTargetBitmap(t->width, t->height, pens, &t->oldRgb, &t->oldChunky)) return err;
    t->oldDepth = 24;
    if (pens && d->bgpic->palette) {
        if (!(t->oldPalette = (uint32_t *)AllocMemory(1024, 0))) return ERR_MEM;
        std::memcpy(t->oldPalette, d->bgpic->palette, 1024);
        t->oldDepth = d->bgpic->depth;
    }
    CopyRectClipped(t->x, t->height, t->y, pens ? nullptr : p.rgb, pens ? p.chunky : nullptr, t->oldRgb, t->oldChunky,
                    0, 0, t->width, source->width, source->height, t->width, t->height);
    return 0;
}

// The new picture's transparency as a mask of its own, so that converted pens need no
// pen set aside for it: a full palette has none to spare. 0 or ERR_ALLOCMASK.
int MaskFromTransparentPen(lvTransition *t)
{
    lvBitMapHandle *mask = NewShapeMask(t);
    if (!mask) return ERR_ALLOCMASK;
    MaskFromPen(t->height, t->newChunky, t->transparentPen, mask, t->width, 1);
    if (t->ownsMask) FreeBitmapHandle(t->newMask);
    t->newMask = mask, t->ownsMask = 1;
    t->transparentPen = -1;
    return 0;
}

// Pens replace the new picture (with a copy of the BGPic's palette): owned from now on.
int TakeConvertedPens(lvTransition *t, lvBGPic *b, lvBitMapHandle *pens)
{
    uint32_t *palette = (uint32_t *)AllocMemory(1024, 0);
    if (!palette) {
        FreeBitmapHandle(pens);
        return ERR_MEM;
    }
    std::memcpy(palette, b->palette, 1024);
    if (t->ownsRgb) FreeBitmapHandle(t->newRgb);
    if (t->ownsChunky) FreeBitmapHandle(t->newChunky);
    if (t->ownsPalette) FreeMemory(t->newPalette);
    t->newRgb = nullptr, t->ownsRgb = 0;
    t->newChunky = pens, t->ownsChunky = 1;
    t->newPalette = palette, t->ownsPalette = 1;
    t->depth = b->depth;
    return 0;
}

// Step 11.1: on a palette display an object comes in the BGPic's pens. RGB without an
// alpha plane (any RGB for the fade) takes the nearest pens; pens of another palette are
// remapped under the remap palette mode. The transparency becomes a mask beside the pens.
int ConvertObjectToDisplayPens(lvTransition *t, lvDisplay *d)
{
    lvBGPic *b = d->bgpic;
    if (t->kind == FXKIND_BGPIC || !d->backgroundBuffer.chunky || !b || !b->palette) return 0;
    if (t->width <= 0 || t->height <= 0) return 0;
    if (t->newChunky) {
        if (RasterState.paletteMode != PALETTEMODE_REMAP || !t->newPalette ||
            PalettesMatch(PALETTEMODE_REMAP, t->newPalette, b->palette, t->transparentPen))
            return 0;
        if (t->transparentPen >= 0)
            if (int err = MaskFromTransparentPen(t)) return err;
        lvBitMapHandle *pens = AllocChunkyBitmap(t->width, t->height, 1);
        if (!pens) return ERR_ALLOCCHUNKY;
        lvChunkyToChunky c = {};
        c.source = t->newChunky;
        c.target = pens;
        c.width = t->width, c.height = t->height;
        c.sourcePalette = t->newPalette;
        c.targetPalette = b->palette;
        c.depth = b->depth;
        c.transparentPen = -1;
        c.paletteMode = PALETTEMODE_REMAP;
        BlitChunkyToChunky(&c);
        return TakeConvertedPens(t, b, pens);
    }
    if (!t->newRgb || (t->newAlpha && t->effect != 116)) return 0;
    if (t->newAlpha) {
        // Pens show a pixel or not: the alpha plane becomes a shape.
        lvBitMapHandle *mask = ThresholdMaskFromAlpha(t->newAlpha, t->width, t->height);
        if (!mask) return ERR_ALLOCMASK;
        if (t->ownsMask) FreeBitmapHandle(t->newMask);
        if (t->ownsAlpha) FreeBitmapHandle(t->newAlpha);
        t->newMask = mask, t->ownsMask = 1;
        t->newAlpha = nullptr, t->ownsAlpha = 0;
    }
    lvBitMapHandle *pens = nullptr;
    if (int err = NearestPens(t->newRgb, nullptr, nullptr, t->width, t->height, b->palette, b->depth, &pens))
        return err;
    return TakeConvertedPens(t, b, pens);
}

// Step 11.2: a picture with transparency, for an effect that does not handle it, becomes
// an opaque one: what the display shows under it with the picture drawn over that.
int ComposeOverBackground(lvTransition *t, lvDisplay *d)
{
    bool transparent = t->newMask || t->newAlpha || (t->newChunky && t->transparentPen >= 0);
    if (t->kind == FXKIND_BGPIC || !transparent || HandlesTransparencyItself(t->effect)) return 0;
    if (t->width <= 0 || t->height <= 0) return 0;
    bool onScreen = (int64_t)t->x + t->width >= 1 && (int64_t)t->y + t->height >= 1 && t->x < BGPicWidthOf(d) &&
                    t->y < BGPicHeightOf(d);
    if (!onScreen) return 0;
    lvBufferPair &p = d->backgroundBuffer;
    bool pens = p.chunky != nullptr;
    lvBitMapHandle *source = pens ? p.chunky : p.rgb;
    if (!source || (pens && !d->bgpic->palette)) return 0;
    lvBitMapHandle *rgb = nullptr, *chunky = nullptr;
    if (int err = AllocTargetBitmap(t->width, t->height, pens, &rgb, &chunky)) return err;
    uint32_t *palette = nullptr;
    if (pens && !(palette = (uint32_t *)AllocMemory(1024, 0))) {
        FreeBitmapHandle(rgb);
        FreeBitmapHandle(chunky);
        return ERR_MEM;
    }
    if (palette) std::memcpy(palette, d->bgpic->palette, 1024);
    CopyRectClipped(t->x, t->height, t->y, pens ? nullptr : p.rgb, pens ? p.chunky : nullptr, rgb, chunky, 0, 0,
                    t->width, source->width, source->height, t->width, t->height);
    BlitImage(t->state, t->newRgb, 0, 0, rgb, chunky, palette, pens ? d->bgpic->depth : 24, 0, 0, t->width, t->height,
              t->width, t->height, t->width, t->height, BLIT_NOREGION | BLIT_NOSPRITES | BLIT_NOOUTPUT, t->newMask,
              t->newAlpha, t->newChunky, t->newPalette, t->transparentPen, -1, -1, -1, nullptr, nullptr);
    FreeTransitionImages(t);
    t->newRgb = rgb, t->ownsRgb = rgb != nullptr;
    t->newChunky = chunky, t->ownsChunky = chunky != nullptr;
    t->newPalette = palette, t->ownsPalette = palette != nullptr;
    t->depth = pens ? d->bgpic->depth : 32;
    t->transparentPen = -1;
    return 0;
}

// Step 18 with layers: the background takes the BGPic's own picture, and the display is
// composed again from it and the layers.
void CompleteLayeredBGPic(lvTransition *t, lvDisplay *d)
{
    lvBGPic *b = d->bgpic;
    if (!b) return;
    lvBufferPair &back = d->backgroundBuffer;
    lvBitMapHandle *target = back.rgb ? back.rgb : back.chunky;
    // A run a window change ended mid-way leaves the background half drawn: a new BGPic
    // is put whole at the new size (other runs start again).
    if (target && (!t->sizeChanged || t->kind == FXKIND_BGPIC))
        CopyRectClipped(0, b->shownHeight, 0, b->shown.bitmap, b->shown.penBitmap, back.rgb, back.chunky, 0, 0,
                        b->shownWidth, b->shownWidth, b->shownHeight, target->width, target->height);
    // The buffers are in the shown pictures' pixels: drawn again at the scale size under
    // layer scale.
    lvWindowRect whole = {0, 0, d->layerScale ? b->shownWidth : BGPicWidthOf(d),
                          d->layerScale ? b->shownHeight : BGPicHeightOf(d)};
    RefreshDisplayRects(t->state, d, &whole, 1);
}

// Step 18: the display, its buffers and the background agree.
void CompleteBGPic(lvDisplay *d)
{
    lvBGPic *b = d->bgpic;
    if (!b) return;
    lvBufferPair *pairs[2] = {&d->backgroundBuffer, &d->pictureBuffer};
    for (lvBufferPair *p : pairs) {
        lvBitMapHandle *target = p->rgb ? p->rgb : p->chunky;
        if (!target) continue;
        CopyRectClipped(0, b->shownHeight, 0, b->shown.bitmap, b->shown.penBitmap, p->rgb, p->chunky, 0, 0,
                        b->shownWidth, b->shownWidth, b->shownHeight, target->width, target->height);
    }
    ShowDisplayBuffer(d);
}

// ---- Objects drawn plainly as async draws --------------------------------------------------
// The draw owns the transition from its hand-over on; the object stays locked until the
// draw is freed. Frames go onto the display as in a run; the script steps them.

// The async transitions drawn through a clip region: the script may free the region
// between two frames, and those drawing through it go on unclipped.
static lvTransition *clippedTransitions;

static void DropClipRegionFromTransitions(const lvClipRegion *region)
{
    for (lvTransition *t = clippedTransitions; t; t = t->nextClipped)
        if (t->clipRegion == region) t->clipRegion = nullptr;
}

static void KeepClippedTransition(lvTransition *t)
{
    if (!t->clipRegion) return;
    SetClipRegionEffectDropper(DropClipRegionFromTransitions);
    t->nextClipped = clippedTransitions;
    clippedTransitions = t;
}

static void ForgetClippedTransition(lvTransition *t)
{
    for (lvTransition **p = &clippedTransitions; *p; p = &(*p)->nextClipped)
        if (*p == t) {
            *p = t->nextClipped;
            return;
        }
}

int PlainTransitionFrame(void *user, int *finished)
{
    lvTransition *t = (lvTransition *)user;
    int err = 0;
    if (!t->finished) {
        int32_t done = 0;
        err = t->stepRoutine(t, &done);
        ObserveTransitionFrame(t, done);
        if (done) t->finished = 1;
    }
    *finished = t->finished;
    return err;
}

// The frames left are drawn unshown, then what they changed (the object's rectangle and
// the places a moving picture passed) is shown once.
void FinishPlainTransition(void *user, int)
{
    lvTransition *t = (lvTransition *)user;
    bool drawn = false;
    t->replay = 1;
    for (int guard = 0; !t->finished && guard < 1 << 24; guard++) {
        int32_t done = 0;
        if (t->stepRoutine(t, &done)) break;
        drawn = true;
        if (done) t->finished = 1;
    }
    t->replay = 0;
    t->finished = 1;
    lvDisplay *d = GetCurrentDisplay();
    if (drawn && d && d->bgpic) {
        AddEffectDamage(t, t->x, t->y, t->width, t->height);
        RefreshDisplayRects(t->state, d, t->damage, t->damageCount);
    }
    t->damageCount = 0;
}

void FreePlainTransition(void *user, int completed)
{
    lvTransition *t = (lvTransition *)user;
    ForgetClippedTransition(t);
    ReleaseTransitionState(t, completed);
    FreeMemory(t);
}

int PlainTransitionQuery(int code, void *, void *user)
{
    lvTransition *t = (lvTransition *)user;
    switch (code) {
    case ADQ_NUMFRAMES: return t->frameCount;
    case ADQ_CURFRAME: return t->frameIndex;
    default: return 0;
    }
}

}  // namespace

int LookupEffectRoutines(int32_t id, lvEffectStep *step, lvEffectCleanup *cleanup)
{
    *step = nullptr, *cleanup = nullptr;
    if (id < 0 || id > 139 || id == 113) return ERR_WRONGUSAGE;
    for (const EffectRow &row : EffectTable)
        if (id >= row.first && id <= row.last) {
            *step = row.step, *cleanup = row.cleanup;
            return 0;
        }
    return ERR_UNIMPLCMD;
}

void SetTransitionFrameObserver(lvTransitionFrameObserver observer, void *user)
{
    FrameObserver = observer;
    FrameObserverUser = user;
}

void ObserveTransitionFrame(const lvTransition *t, int32_t done)
{
    if (FrameObserver) FrameObserver(t, done, FrameObserverUser);
}

void ReleaseTransitionState(lvTransition *t, int32_t completed)
{
    if (t->effectState) {
        if (t->cleanupRoutine) t->cleanupRoutine(t, completed);
        FreeMemory(t->effectState);
        t->effectState = nullptr;
    }
    FreeTransitionImages(t);
    FreeBitmapHandle(t->oldRgb);
    FreeBitmapHandle(t->oldChunky);
    FreeBitmapHandle(t->grabbedRgb);
    FreeBitmapHandle(t->grabbedChunky);
    FreeMemory(t->oldPalette);
    t->oldRgb = t->oldChunky = t->grabbedRgb = t->grabbedChunky = nullptr;
    t->oldPalette = nullptr;
    if (t->lockCounter) {
        (*t->lockCounter)--;
        t->lockCounter = nullptr;
    }
}

int RunPreparedTransition(lvTransition *t)
{
    if (!t->stepRoutine)
        if (int err = LookupEffectRoutines(t->effect, &t->stepRoutine, &t->cleanupRoutine)) return err;
    t->damageCount = 0;
    t->runState = 0;
    t->frameIndex = 0;
    int32_t none = 0;
    if (int err = t->stepRoutine(t, &none)) return err;
    t->runState = 1;
    lvDisplay *d = t->workSet ? nullptr : GetCurrentDisplay();
    int32_t width = d ? BGPicWidthOf(d) : 0, height = d ? BGPicHeightOf(d) : 0;
    // Under layer scale the picture keeps its size and its shown pictures take the window's.
    auto shownSize = [&] { return d && d->bgpic ? (int64_t)d->bgpic->shownWidth << 32 | d->bgpic->shownHeight : 0; };
    const int64_t shown = shownSize();
    for (;;) {
        if (d && t->state) {
            // Window changes come in between frames (no script callbacks run); a poll
            // that reports ends the run with its code, a stop of the run ends it quietly.
            if (int code = GetStartupHooks()->PollRuntimeEvents(t->state, 2)) return code;
            if (gVMRun.stopRequest.load(std::memory_order_relaxed)) return 0;
        }
        if (d && (BGPicWidthOf(d) != width || BGPicHeightOf(d) != height || shownSize() != shown) &&
            !d->autoscale) {
            t->sizeChanged = 1;
            if (t->kind != FXKIND_BGPIC) t->restart = 1;
            return 0;
        }
        int32_t done = 0;
        // A step that fails ends the run with its error: a step that cannot advance
        // would otherwise be called again forever.
        if (int err = t->stepRoutine(t, &done)) return err;
        ObserveTransitionFrame(t, done);
        if (done) return 0;
        if (d && t->state && IsVWaitEnabled()) VWaitDisplay(t->state, d);
    }
}

int RunTransition(lvTransition *request)
{
    lvTransition *t = (lvTransition *)AllocMemory(sizeof(lvTransition), 1);
    if (!t) return ERR_MEM;
    *t = *request;
    lvState *L = t->state;
    t->speed = t->step = BoundEffectSpeed(t->step);
    t->transparentPen = -1;
    t->depth = 24;
    if (t->effect == 113) t->effect = FX_RANDOMEFFECT;
    struct Release {
        lvTransition *t;
        int completed = 0;
        ~Release()
        {
            if (!t) return;  // handed over to an async draw
            ReleaseTransitionState(t, completed);
            FreeMemory(t);
        }
    } release{t};
    // A BGPic replaces the display's picture at once: it cannot wait for the script.
    if (t->async && t->kind == FXKIND_BGPIC) return ERR_WRONGUSAGE;
    if (t->kind != FXKIND_BGPIC && t->kind != FXKIND_BRUSH && t->kind != FXKIND_TEXTOBJECT &&
        t->kind != FXKIND_BGPICPART)
        return ERR_UNIMPLCMD;
    lvDisplay *d = GetCurrentDisplay();
    if (!d || !d->bgpic) return ERR_OUTPUTDEVICE;
    // Objects with layers on are shown as layers (RunObjectAsLayer) and never come here.
    bool layered = d->select.layersOn != 0;
    if (layered && t->kind != FXKIND_BGPIC) return ERR_WRONGUSAGE;
    if (d->select.doubleBufferActive)
        if (int err = EndDisplayDoubleBuffer(L, d)) return err;
    // The record the output check compares the selection with.
    void *target = nullptr;
    if (t->kind == FXKIND_BGPIC || t->kind == FXKIND_BGPICPART) {
        lvBGPic *b = nullptr;
        if (int err = FindBGPicById(t->objectId, &b, 0)) return err;
        target = b;
    } else if (t->kind == FXKIND_BRUSH) {
        lvBrush *b = nullptr;
        if (int err = FindBrushById(L, t->objectId, &b, 0)) return err;
        target = b;
    }
    int matched = 0;
    int check = CheckOutput(t, d, target, &matched);
    if (check == 1) return 0;
    if (check) return check;
    if (t->effect == FX_RANDOMEFFECT) t->effect = PickRandomEffect(t->kind != FXKIND_BGPIC && !t->bgpicEmu);
    if (t->kind != FXKIND_BGPIC && !IsEffectForObjects(t->effect)) t->effect = 0;
    if (t->effect < 0 || t->effect > 139 || t->effect == 113) return ERR_WRONGUSAGE;
    if (int err = LookupEffectRoutines(t->effect, &t->stepRoutine, &t->cleanupRoutine)) return err;
    if (matched)
        if (int err = EndRedirect(L, &d->select, 0)) return err;
    if (t->reverse) t->effect = ReverseEffectForUndo(t->effect);
    void *record = nullptr;
    int err = t->kind == FXKIND_BGPIC ? PrepareBGPic(t, d, &record) : PrepareObject(t, &record);
    if (err) return err;
    if (t->kind != FXKIND_BGPIC && !CheckTargetDepth(t->newChunky != nullptr, t->depth)) return ERR_DEPTHMISMATCH;
    if (int err = ConvertObjectToDisplayPens(t, d)) return err;
    if (int err = ComposeOverBackground(t, d)) return err;
    if (EffectNeedsOldPicture(t))
        if (int err = TakeOldPicture(t, d)) return err;
    // Stepping: direct draws go into the work buffer unshown; each frame is presented
    // once, as a whole, when the family ends it.
    t->directTarget = nullptr;
    t->bgpicWidth = d->blitPicture.width;
    t->bgpicHeight = d->blitPicture.height;
    t->scaledDisplay = d->autoscale && d->scaleWidth > 0;
    t->blitFlags = BLIT_BACKGROUND | BLIT_NOREFRESH;
    t->clipRegion = d->bgpic->clipRegion;
    // With layers the frames go into the background pair and are shown as they are: the
    // new picture holds its layers already, composing them again over a frame would show
    // them before the effect uncovers them.
    struct LayersHeld {
        lvDisplay *d;
        bool held = false;
        void Hold() { held = true, d->select.blit.layers = 0; }
        void Release()
        {
            if (held) d->select.blit.layers = d->select.layersOn;
            held = false;
        }
        ~LayersHeld() { Release(); }
    } layersHeld{d};
    if (layered) {
        layersHeld.Hold();
        t->blitFlags |= BLIT_FORCEBACKGROUND;
    }
    if (t->async) {
        t->damageCount = 0, t->runState = 0, t->frameIndex = 0;
        int32_t none = 0;
        if (int err = t->stepRoutine(t, &none)) return err;
        t->runState = 1;
        lvAsyncDraw *draw = nullptr;
        if (int err = NewAsyncDraw(ADF_FX, PlainTransitionFrame, FinishPlainTransition, FreePlainTransition,
                                   PlainTransitionQuery, t, &draw))
            return err;
        release.t = nullptr;
        KeepClippedTransition(t);
        PushObjectId(L, GetObjectIdOf(&draw->header));
        return 1;
    }
    err = RunPreparedTransition(t);
    layersHeld.Release();
    // The display took the new BGPic already: even a run that failed ends showing it.
    bool shown = t->endShown && !err && !d->autoscale && d->bgpic && d->bgpic->shownWidth == t->width &&
                 d->bgpic->shownHeight == t->height;
    // The sprites the new BGPic kept go over its background as its layers do.
    if (layered || (t->kind == FXKIND_BGPIC && d->bgpic && d->bgpic->sprites)) CompleteLayeredBGPic(t, d);
    // A window change ended the run: the new BGPic is shown whole at the new size.
    else if (t->kind == FXKIND_BGPIC && !shown) CompleteBGPic(d);
    if (err) return err;
    request->restart = t->restart;
    release.completed = !t->sizeChanged;
    return 0;
}
