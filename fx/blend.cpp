// blend.cpp - the blending effects: the crossfade (id 115) mixes the new picture into
// the old one; the fade and blend (116, 117) run through a colour. Also MaskFromPen,
// which the fade and the shape effects build their masks with.
#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"
#include "runtime/random.h"

void MaskFromPen(int32_t height, lvBitMapHandle *chunky, int32_t pen, lvBitMapHandle *mask, int32_t width,
                 int32_t mode)
{
    if (!chunky || !mask || width <= 0 || height <= 0) return;
    // Mode 1 ors in the pixels that differ from the pen; mode 0 ands them in, so a set
    // bit whose pixel is the pen is cleared and nothing is set.
    MaskFromBytePlane(chunky, 0, 0, mask, 0, 0, width, height, mode == 1 ? MASKOR : MASKAND, 0, pen);
}

namespace {

// A speed below 1 that is no speed constant counts as the normal speed.
int32_t BlendStep(int32_t speed, int32_t upper)
{
    if (speed < 1 && speed != FX_NORMALSPEED && speed != FX_FASTSPEED && speed != FX_SLOWSPEED) speed = FX_NORMALSPEED;
    int32_t step = speed == FX_SLOWSPEED ? 5 : speed == FX_FASTSPEED ? 20 : speed == FX_NORMALSPEED ? 10 : speed;
    return step > upper ? upper : step;
}

// Mixes a picture (or, with none, a colour) into a canvas with a weight of ratio/255.
void MixInto(lvEffectCanvas *c, lvBitMapHandle *rgb, lvBitMapHandle *chunky, const uint32_t *palette,
             lvBitMapHandle *mask, lvBitMapHandle *alpha, int32_t pen, uint32_t colour, int32_t width, int32_t height,
             int32_t ratio)
{
    lvMixJob job = {};
    job.targetRgb = c->rgb;
    job.targetPens = c->chunky;
    job.targetPalette = c->palette;
    job.targetDepth = 8;
    job.ownPalette = 1;
    job.sourceRgb = rgb;
    job.sourcePens = rgb ? nullptr : chunky;
    job.sourcePalette = palette;
    job.sourceMask = mask;
    job.sourceAlpha = alpha;
    job.colourOrPen = rgb || chunky ? (uint32_t)pen : colour;
    job.width = width, job.height = height;
    job.ratio = ratio;
    MixImages(&job);
}

// The opaque RGB crossfade straight into the output: each byte of the old and new
// pixels weighted by level (255 giving the new picture exactly). False when the
// pictures are not three 4-byte bitmaps of one format.
bool MixOpaqueRgb(lvTransition *t, lvEffectCanvas *c, int32_t level)
{
    if (!c->rgb || !t->oldRgb || !t->newRgb || t->newMask || t->newAlpha) return false;
    lvScopedLock oldLock(t->oldRgb, LOCK_READONLY), newLock(t->newRgb, LOCK_READONLY), outLock(c->rgb, 0);
    const lvBitMapLock &o = oldLock.lock, &n = newLock.lock, &out = outLock.lock;
    if (!oldLock || !newLock || !outLock || o.bytesPerPixel != 4 || n.bytesPerPixel != 4 ||
        out.bytesPerPixel != 4 || o.format != n.format || n.format != out.format)
        return false;
    uint32_t w = (uint32_t)level + ((uint32_t)level >> 7), rest = 256 - w;
    for (int32_t y = 0; y < t->height; y++) {
        const uint32_t *a = (const uint32_t *)o.pixels + (size_t)y * o.rowLength;
        const uint32_t *b = (const uint32_t *)n.pixels + (size_t)y * n.rowLength;
        uint32_t *d = (uint32_t *)out.pixels + (size_t)y * out.rowLength;
        for (int32_t x = 0; x < t->width; x++) {
            uint32_t pa = a[x], pb = b[x];
            uint32_t even = ((pa & 0x00FF00FFu) * rest + (pb & 0x00FF00FFu) * w) >> 8;
            uint32_t odd = ((pa >> 8 & 0x00FF00FFu) * rest + (pb >> 8 & 0x00FF00FFu) * w) >> 8;
            d[x] = (even & 0x00FF00FFu) | ((odd & 0x00FF00FFu) << 8);
        }
    }
    return true;
}

struct CrossfadeState {
    int32_t level;
    lvEffectCanvas output;
};

}  // namespace

void CleanupCrossfade(lvTransition *t, int32_t)
{
    FreeEffectCanvas(&EffectStateOf<CrossfadeState>(t)->output);
}

int CrossfadeStep(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(CrossfadeState))) return ERR_MEM;
        CrossfadeState *s = EffectStateOf<CrossfadeState>(t);
        t->step = BlendStep(t->speed, 120);
        t->frameCount = (255 + t->step - 1) / t->step;
        if (QueryBitmapCaps(4) & 4) {
            // A back-end that blends a prepared picture itself would take the frames
            // here. The bitmap capabilities computed for every back-end leave that
            // capability out, so this path is not built and the frames are mixed below.
        }
        if (!t->workSet)
            if (int err = AllocEffectCanvas(t, &s->output)) return err;
        return 0;
    }
    CrossfadeState *s = EffectStateOf<CrossfadeState>(t);
    if (t->runState == 2) s->level = t->frameIndex * t->step;
    else s->level += t->step;
    if (s->level > 254) s->level = 255, *done = 1;
    t->blendLevel = t->reverse ? 255 - s->level : s->level;
    if (t->workSet) {
        WorkSetFrame(t, *done);
    } else {
        lvEffectCanvas *c = &s->output;
        int32_t pen = CountingPen(t);
        if (!MixOpaqueRgb(t, c, s->level)) {
            CopyOldIntoCanvas(t, c, 0, 0, W, H);
            if (s->level < 255)
                MixInto(c, t->newRgb, t->newChunky, t->newPalette, t->newMask, t->newAlpha, pen, 0, W, H, s->level);
            else
                DrawIntoCanvas(t, c, t->newRgb, t->newChunky, t->newPalette, t->newMask, t->newAlpha, pen, 0, 0, 0, 0,
                               W, H);
        }
        ShowCanvasRect(t, c, 0, 0, W, H);
    }
    return FinishIndexedFrame(t);
}

namespace {

struct FadeState {
    int32_t amount;
    uint32_t colour;
    lvEffectCanvas output, work;
    lvBitMapHandle *penMask;
};

}  // namespace

void CleanupFade(lvTransition *t, int32_t)
{
    FadeState *s = EffectStateOf<FadeState>(t);
    FreeEffectCanvas(&s->output);
    FreeEffectCanvas(&s->work);
    FreeBitmapHandle(s->penMask);
    s->penMask = nullptr;
}

// FADE and BLEND.
int FadeStep(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height;
    bool fade = t->effect == 116;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(FadeState))) return ERR_MEM;
        FadeState *s = EffectStateOf<FadeState>(t);
        t->step = BlendStep(t->speed, 255);
        s->amount = t->step;
        t->frameCount = EffectFrameCount(511 - t->step, t->step);
        s->colour = t->parameter == FX_RANDOMPARAMETER ? (uint32_t)(NextRandomDouble() * 16777216.0)
                                                        : (uint32_t)t->parameter & 0xFFFFFF;
        if (t->workSet) return 0;
        if (int err = AllocEffectCanvas(t, &s->output)) return err;
        if (int err = AllocEffectCanvas(t, &s->work)) return err;
        if (CountingPen(t) >= 0) {
            if (!(s->penMask = NewShapeMask(t))) return ERR_ALLOCMASK;
            MaskFromPen(H, t->newChunky, CountingPen(t), s->penMask, W, 1);
        } else if (s->output.chunky && t->newAlpha && !t->newMask) {
            // Pens take no alpha: the picture's shape is drawn through a mask.
            if (!(s->penMask = ThresholdMaskFromAlpha(t->newAlpha, W, H))) return ERR_ALLOCMASK;
        }
        return 0;
    }
    FadeState *s = EffectStateOf<FadeState>(t);
    if (t->runState == 2) s->amount = t->frameIndex * t->step;
    int32_t a = s->amount, b = a <= 255 ? a : 511 - a;
    if (a >= 511) a = s->amount = 511, b = 0, *done = 1;
    t->blendLevel = b;
    if (t->workSet) {
        WorkSetFrame(t, *done);
    } else {
        // The tinted source: the old picture in the fade's first half, else the new one.
        lvEffectCanvas *work = &s->work;
        if (fade && a <= 255) CopyOldIntoCanvas(t, work, 0, 0, W, H);
        else DrawIntoCanvas(t, work, t->newRgb, t->newChunky, t->newPalette, nullptr, nullptr, -1, 0, 0, 0, 0, W, H);
        if (b > 0) {
            if (work->rgb) TintBitmapRect(work->rgb, 0, 0, W, H, s->colour, b);
            else MixInto(work, nullptr, nullptr, nullptr, nullptr, nullptr, -1, s->colour, W, H, b);
        }
        lvEffectCanvas *out = &s->output;
        CopyOldIntoCanvas(t, out, 0, 0, W, H);
        DrawIntoCanvas(t, out, work->rgb, work->chunky, work->palette, s->penMask ? s->penMask : t->newMask,
                       s->penMask ? nullptr : t->newAlpha, -1, 0, 0, 0, 0, W, H);
        ShowCanvasRect(t, out, 0, 0, W, H);
    }
    s->amount += t->step;
    return FinishIndexedFrame(t);
}
