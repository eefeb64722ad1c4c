// roll.cpp - the roll and wallpaper (ids 84-87): the new picture unrolls from a
// cylinder that travels down (84, 86) or right (85, 87) across the area; the lines
// under the cylinder show the picture's next lines in reverse, squeezed as seen from
// the side.
#include <cmath>

#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"
#include "images/lveffects.h"
#include "platform/lvplatform.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"

namespace {

struct RollState {
    int32_t position, diameter, limit;
    lvEffectCanvas canvas;
    lvBitMapHandle *roll, *rollMask, *rollAlpha;  // work A and its shape
    double *angles;
};


}  // namespace

void CleanupRoll(lvTransition *t, int32_t)
{
    RollState *s = EffectStateOf<RollState>(t);
    FreeEffectCanvas(&s->canvas);
    FreeBitmaps({&s->roll, &s->rollMask, &s->rollAlpha});
    FreeMemory(s->angles);
    s->angles = nullptr;
}

int RollStep(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height, id = t->effect;
    bool columns = id == 85 || id == 87;
    int32_t D = columns ? W : H;
    int32_t pen = CountingPen(t);
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(RollState))) return ERR_MEM;
        RollState *s = EffectStateOf<RollState>(t);
        int32_t d = id == 84 || id == 85 ? D / 12 : D / 2;
        s->diameter = d < 20 ? 20 : d;
        int32_t v = t->speed == FX_SLOWSPEED ? 1 : t->speed == FX_FASTSPEED ? 5 : t->speed == FX_NORMALSPEED ? 2
                                                                                                            : t->speed / 5;
        t->step = v < 1 ? 1 : v > 8 ? 8 : v;
        s->limit = D + t->step;
        s->position = t->reverse ? D : 0;
        t->frameCount = (D + t->step - 1) / t->step;
        if (t->frameCount < 1) t->frameCount = 1;
        if (!t->workSet)
            if (int err = AllocEffectCanvas(t, &s->canvas)) return err;
        if (!(s->roll = AllocRgbBitmap(W, H, 0, nullptr))) return ERR_BITMAP;
        if (t->newAlpha) {
            if (!(s->rollAlpha = NewShapeAlpha(t))) return ERR_ALLOCALPHA;
        } else if ((t->newMask || pen >= 0) && !(s->rollMask = NewShapeMask(t))) {
            return ERR_ALLOCMASK;
        }
        if (!(s->angles = (double *)AllocMemory(sizeof(double) * s->diameter, 0))) return ERR_MEM;
        for (int32_t j = 0; j < s->diameter; j++)
            s->angles[j] = std::asin(1.0 - 2.0 * j / s->diameter) + 3.14159265358979323846 / 2;
        return 0;
    }
    RollState *s = EffectStateOf<RollState>(t);
    // Shown, the roll travels from the near edge; hidden, it rolls back from the far one.
    int32_t travelled = t->runState == 2 ? t->frameIndex * t->step : 0;
    if (t->reverse) s->position = t->runState == 2 ? D - travelled : s->position - t->step;
    else s->position = t->runState == 2 ? travelled : s->position + t->step;
    int32_t p = s->position;
    lvEffectCanvas *c = &s->canvas;
    lvEffectWorkSet *set = t->workSet;
    // Lines a..a+n-1 of a picture into the canvas, or the work set, through a shape; in
    // a work set the flat lines' and the roll's shapes add up.
    auto lines = [&](lvBitMapHandle *rgb, lvBitMapHandle *chunky, const uint32_t *palette, lvBitMapHandle *mask,
                     lvBitMapHandle *alpha, int32_t linePen, int32_t a, int32_t n) {
        if (n <= 0) return;
        int32_t x = columns ? a : 0, y = columns ? 0 : a, w = columns ? n : W, h = columns ? H : n;
        if (set)
            BlitEffectRect(rgb, x, y, set, x, y, w, h, W, H, W, H, mask, alpha, chunky, palette, linePen, t,
                           FXRECT_BLEND | FXRECT_ALPHAMODE | FXRECT_NOPRESENT);
        else
            DrawIntoCanvas(t, c, rgb, chunky, palette, mask, alpha, linePen, x, y, x, y, w, h);
    };
    auto flat = [&](int32_t n) { lines(t->newRgb, t->newChunky, t->newPalette, t->newMask, t->newAlpha, pen, 0, n); };
    if (set) {
        if (set->mask) FillMaskRect(set->mask, 0, 0, W, H, MASKINVISIBLE);
        if (set->alpha) FillBytePlaneRect(set->alpha, 0, 0, W, H, 0);
    } else {
        CopyOldIntoCanvas(t, c, 0, 0, W, H);
    }
    if (t->reverse && p < 1) {
        // Rolled up: the area is left erased.
        *done = 1;
    } else if (!t->reverse && p >= s->limit - t->step) {
        *done = 1;
        flat(D);
    } else {
        lvWaveBand band = {columns ? 1 : 0, p, s->diameter, s->angles, 0, -100000, 0};
        {
            lvBitMapHandle *sourcePlane = t->newRgb ? t->newAlpha : t->newChunky;
            EffectKernelPlanes source(t->newRgb, t->newMask, sourcePlane, t->newPalette, pen, W, H);
            EffectKernelPlanes target(s->roll, s->rollMask, s->rollAlpha, nullptr, -1, W, H);
            if (source.ok && target.ok) WaveBandCopy(&source.p, &target.p, &band);
        }
        if (band.copied == 0) {
            flat(p);
        } else {
            // The flat picture up to the roll and under it, then the roll over it.
            flat(band.firstCopied + band.copied);
            lines(s->roll, nullptr, nullptr, s->rollMask, s->rollAlpha, -1, band.firstCopied, band.copied);
        }
    }
    if (!set) ShowCanvasRect(t, c, 0, 0, W, H);
    else PresentWholeWorkSet(t);
    return FinishIndexedFrame(t);
}
