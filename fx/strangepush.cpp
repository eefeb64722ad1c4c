// strangepush.cpp - frames composed over the old picture (the canvas the moving, mixing
// and shape effects draw in) and the strange push (ids 99, 100): alternate rows of the
// new picture slide in from opposite sides.
#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"
#include "raster/lvblit.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"
#include "raster/lvraster.h"

// ---- The canvas -----------------------------------------------------------------------------

int AllocEffectCanvas(lvTransition *t, lvEffectCanvas *c)
{
    c->rgb = c->chunky = nullptr;
    c->palette = t->oldPalette;
    return AllocTargetBitmap(t->width, t->height, t->oldChunky != nullptr, &c->rgb, &c->chunky);
}

void FreeEffectCanvas(lvEffectCanvas *c)
{
    FreeBitmapHandle(c->rgb);
    FreeBitmapHandle(c->chunky);
    c->rgb = c->chunky = nullptr;
}

int32_t CountingPen(const lvTransition *t)
{
    return t->newChunky && t->transparentPen >= 0 && RasterState.paletteMode == PALETTEMODE_REMAP ? t->transparentPen
                                                                                                  : -1;
}

void DrawIntoCanvas(lvTransition *t, lvEffectCanvas *c, lvBitMapHandle *rgb, lvBitMapHandle *chunky,
                    const uint32_t *palette, lvBitMapHandle *mask, lvBitMapHandle *alpha, int32_t pen, int32_t sx,
                    int32_t sy, int32_t tx, int32_t ty, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0 || (!rgb && !chunky)) return;
    BlitImage(t->state, rgb, sx, sy, c->rgb, c->chunky, c->palette, 8, tx, ty, width, height, t->width, t->height,
              t->width, t->height, BLIT_NOREGION | BLIT_NOSPRITES | BLIT_NOOUTPUT, mask, alpha, chunky, palette, pen,
              -1, -1, -1, nullptr, nullptr);
}

void CopyOldIntoCanvas(lvTransition *t, lvEffectCanvas *c, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // An RGB canvas over a pen picture takes its colours through the palette.
    if (c->rgb && !t->oldRgb && t->oldChunky) {
        DrawIntoCanvas(t, c, nullptr, t->oldChunky, t->oldPalette, nullptr, nullptr, -1, x, y, x, y, width, height);
        return;
    }
    CopyRectClipped(x, height, y, t->oldRgb, t->oldChunky, c->rgb, c->chunky, x, y, width, t->width, t->height,
                    t->width, t->height);
}

void ShowCanvasRect(lvTransition *t, lvEffectCanvas *c, int32_t x, int32_t y, int32_t width, int32_t height)
{
    EffectPictureRect(t, c->rgb, c->chunky, c->palette, nullptr, nullptr, -1, x, y, width, height, 0);
}

void DrawOverOldPicture(lvTransition *t, lvEffectCanvas *c, int32_t x, int32_t y, int32_t width, int32_t height,
                        lvBitMapHandle *mask, lvBitMapHandle *alpha, int32_t pen)
{
    // Cut to the area first: the old picture would be copied where it reaches past an
    // edge, while the blit draws nothing of a rectangle that starts before the picture.
    if (x < 0) width += x, x = 0;
    if (y < 0) height += y, y = 0;
    if (x + (int64_t)width > t->width) width = t->width - x;
    if (y + (int64_t)height > t->height) height = t->height - y;
    if (width <= 0 || height <= 0) return;
    // A work set keeps its own shape: the rectangle goes in with the mask or alpha.
    if (t->workSet || (!c->rgb && !c->chunky)) {
        EffectPictureRect(t, t->newRgb, t->newChunky, t->newPalette, mask, alpha, pen, x, y, width, height,
                          FXRECT_BLEND);
        return;
    }
    CopyOldIntoCanvas(t, c, x, y, width, height);
    DrawIntoCanvas(t, c, t->newRgb, t->newChunky, t->newPalette, mask, alpha, pen, x, y, x, y, width, height);
    ShowCanvasRect(t, c, x, y, width, height);
}

// ---- Strange push ----------------------------------------------------------------------------

namespace {

struct StrangePushState {
    int32_t position;
    lvEffectCanvas canvas;
    lvBitMapHandle *oddMask, *evenMask, *oddAlpha, *evenAlpha;
};

void FreeRowShapes(StrangePushState *s)
{
    FreeBitmaps({&s->oddMask, &s->evenMask, &s->oddAlpha, &s->evenAlpha});
}

// The two copies of the picture's shape: even rows cleared (odd) and odd rows cleared
// (even). An opaque picture starts from a full mask, so it still shows the comb.
int BuildRowShapes(lvTransition *t, StrangePushState *s)
{
    FreeRowShapes(s);
    int32_t W = t->width, H = t->height;
    if (t->newAlpha) {
        if (!(s->oddAlpha = NewShapeAlpha(t)) || !(s->evenAlpha = NewShapeAlpha(t))) return ERR_ALLOCALPHA;
        for (lvBitMapHandle *a : {s->oddAlpha, s->evenAlpha}) CombineBytePlanes(t->newAlpha, 0, 0, a, 0, 0, W, H, 0, 0);
        for (int32_t y = 0; y < H; y++) FillBytePlaneRect(y % 2 ? s->evenAlpha : s->oddAlpha, 0, y, W, 1, 0);
        return 0;
    }
    if (!(s->oddMask = NewShapeMask(t)) || !(s->evenMask = NewShapeMask(t))) return ERR_ALLOCMASK;
    for (lvBitMapHandle *m : {s->oddMask, s->evenMask}) FillShapeFromPicture(t, m);
    for (int32_t y = 0; y < H; y++) FillMaskRect(y % 2 ? s->evenMask : s->oddMask, 0, y, W, 1, MASKINVISIBLE);
    return 0;
}

}  // namespace

void CleanupStrangePush(lvTransition *t, int32_t)
{
    StrangePushState *s = EffectStateOf<StrangePushState>(t);
    FreeRowShapes(s);
    FreeEffectCanvas(&s->canvas);
}

namespace {

int StrangePush(lvTransition *t, int32_t *done, bool vertical)
{
    int32_t W = t->width, H = t->height, D = vertical ? H : W;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(StrangePushState))) return ERR_MEM;
        StrangePushState *s = EffectStateOf<StrangePushState>(t);
        int32_t step = EffectSpeedStep(t->speed, D, 60, 30, 120);
        if (step < 1) step = 1;
        if (step % 2) step++;
        t->step = step;
        if (!t->workSet)
            if (int err = AllocEffectCanvas(t, &s->canvas)) return err;
        if (int err = BuildRowShapes(t, s)) return err;
        s->position = t->reverse ? D - step : step;
        t->frameCount = EffectFrameCount(D - step, step);
        return 0;
    }
    StrangePushState *s = EffectStateOf<StrangePushState>(t);
    int32_t step = t->step;
    if (t->runState == 2) s->position = t->reverse ? D - t->frameIndex * step : t->frameIndex * step;
    int32_t &p = s->position;
    if (!t->reverse && p >= D) p = D, *done = 1;
    if (t->reverse && p < 1) p = 0, *done = 1;
    lvBitMapHandle *oddMask = s->oddMask, *evenMask = s->evenMask, *oddAlpha = s->oddAlpha, *evenAlpha = s->evenAlpha;
    if (t->workSet) {
        // The set's shape is cleared and the two halves go in through their row shapes,
        // their masks and alphas adding up; then the area is shown once.
        lvEffectWorkSet *set = t->workSet;
        if (set->mask) FillMaskRect(set->mask, 0, 0, W, H, MASKINVISIBLE);
        if (set->alpha) FillBytePlaneRect(set->alpha, 0, 0, W, H, 0);
        const int32_t flags = FXRECT_BLEND | FXRECT_ALPHAMODE | FXRECT_NOPRESENT;
        auto half = [&](int32_t sx, int32_t sy, int32_t tx, int32_t ty, int32_t w, int32_t h, lvBitMapHandle *mask,
                        lvBitMapHandle *alpha) {
            BlitEffectRect(t->newRgb, sx, sy, set, tx, ty, w, h, W, H, W, H, mask, alpha, t->newChunky, t->newPalette,
                           -1, t, flags);
        };
        if (p > 0 && vertical) {
            half(0, H - p, 0, 0, W, p, oddMask, oddAlpha);
            half(0, 0, 0, H - p, W, p, evenMask, evenAlpha);
        } else if (p > 0) {
            half(W - p, 0, 0, 0, p, H, oddMask, oddAlpha);
            half(0, 0, W - p, 0, p, H, evenMask, evenAlpha);
        }
        PresentWholeWorkSet(t);
    } else {
        lvEffectCanvas *c = &s->canvas;
        CopyOldIntoCanvas(t, c, 0, 0, W, H);
        if (vertical) {
            DrawIntoCanvas(t, c, t->newRgb, t->newChunky, t->newPalette, oddMask, oddAlpha, -1, 0, H - p, 0, 0, W, p);
            DrawIntoCanvas(t, c, t->newRgb, t->newChunky, t->newPalette, evenMask, evenAlpha, -1, 0, 0, 0, H - p, W, p);
        } else {
            DrawIntoCanvas(t, c, t->newRgb, t->newChunky, t->newPalette, oddMask, oddAlpha, -1, W - p, 0, 0, 0, p, H);
            DrawIntoCanvas(t, c, t->newRgb, t->newChunky, t->newPalette, evenMask, evenAlpha, -1, 0, 0, W - p, 0, p, H);
        }
        ShowCanvasRect(t, c, 0, 0, W, H);
    }
    p += t->reverse ? -step : step;
    return FinishIndexedFrame(t);
}

}  // namespace

int HStrangePushStep(lvTransition *t, int32_t *done) { return StrangePush(t, done, false); }
int VStrangePushStep(lvTransition *t, int32_t *done) { return StrangePush(t, done, true); }
