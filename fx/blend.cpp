// blend.cpp - the blending effects: the crossfade (id 115) mixes the new picture into
// the old one; the fade and blend (116, 117) run through a colour. Also MaskFromPen,
// which the fade and the shape effects build their masks with.
#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"
#include "raster/lvimage.h"
#include "raster/lvkernels.h"
#include "raster/lvplanes.h"
#include "raster/lvrowbands.h"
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

// Rows of a crossfade written into the window as it hands them out; the last one fences
// the streamed stores of them all, on the thread that made them.
struct WindowMix {
    const lvCrossfadeJob *job;
    int32_t written;
    static void Row(void *user, int row, uint32_t *out)
    {
        WindowMix *m = static_cast<WindowMix *>(user);
        CrossfadeJobRow(m->job, row, (uint8_t *)out);
        if (++m->written == m->job->rows) FenceCrossfadeRows(m->job);
    }
};

// What the rows of a frame are made of: the old and the new picture mixed by level (the
// crossfade), or, with tint, one picture tinted towards colour by level (the fade and the
// blend).
struct OpaqueRows {
    lvBitMapHandle *old, *picture;  // old: the crossfade's alone
    int32_t level;
    bool tint;
    uint32_t colour;
};

// The rows of an opaque RGB frame into out at (ox, oy): each byte of the old and new
// pixels weighted by level (255 giving the new picture exactly), or the picture's pixels
// tinted. With also (a second target of out's size and format), the same bytes go there
// too in the same pass when alsoNow. With toWindow (out the shown buffer), the frame is
// made straight in the window, and in out (and also, when now) beside it: false, nothing
// written, when the window cannot take it. False when the pictures, out and also are not
// 4-byte bitmaps of one format, or the new picture has a shape of its own.
bool WriteOpaqueRows(lvTransition *t, const OpaqueRows &rows, lvBitMapHandle *out, lvBitMapHandle *also,
                     bool alsoNow, int32_t ox, int32_t oy, bool toWindow = false)
{
    if (!out || !rows.picture || (!rows.tint && !rows.old) || t->newMask || t->newAlpha) return false;
    lvScopedLock oldLock(rows.old, LOCK_READONLY), newLock(rows.picture, LOCK_READONLY), outLock(out, 0);
    const lvBitMapLock &o = oldLock.lock, &n = newLock.lock, &d = outLock.lock;
    if (!newLock || !outLock || n.bytesPerPixel != 4 || d.bytesPerPixel != 4 || n.format != d.format) return false;
    if (!rows.tint && !(oldLock && o.bytesPerPixel == 4 && o.format == n.format)) return false;
    lvScopedLock alsoLock(also, 0);
    const lvBitMapLock &e = alsoLock.lock;
    if (also && !(alsoLock && e.bytesPerPixel == 4 && e.format == d.format)) return false;
    lvCrossfadeJob job = {};
    if (!rows.tint) job.a = (const uint8_t *)o.pixels, job.aStride = (size_t)o.rowLength * 4;
    job.b = (const uint8_t *)n.pixels, job.bStride = (size_t)n.rowLength * 4;
    job.out = (uint8_t *)((uint32_t *)d.pixels + (size_t)oy * d.rowLength + ox), job.outStride = (size_t)d.rowLength * 4;
    if (also && alsoNow) {
        job.out2 = (uint8_t *)((uint32_t *)e.pixels + (size_t)oy * e.rowLength + ox);
        job.out2Stride = (size_t)e.rowLength * 4;
    }
    job.rowBytes = (size_t)t->width * 4;
    job.rows = t->height;
    job.level = rows.level;
    job.tint = rows.tint, job.colour = rows.colour, job.format = d.format;
    // Out is read at once (the shown copy by the presentation, a lone target by the blit
    // or refresh that shows it): written through the caches, which keep at least its last
    // rows. A second target of several megabytes that nothing reads in this frame has left
    // the caches before it is read: it goes past them.
    job.streamOut2 = job.out2 && job.rowBytes * (size_t)t->height >= ((size_t)4 << 20);
    if (toWindow) {
        // The window's rows are read at once by its presentation; the shown buffer's are
        // not read in this frame at all.
        job.out3 = job.out2, job.out3Stride = job.out2Stride;
        job.out2 = job.out, job.out2Stride = job.outStride;
        job.out = nullptr, job.outStride = 0;
        job.streamOut = 0;
        job.streamOut2 = job.rowBytes * (size_t)t->height >= ((size_t)4 << 20);
        // The background, written once at the end, goes through the caches: streamed too,
        // beside the shown buffer's rows, the last frame took half as long again.
        job.streamOut3 = 0;
        WindowMix mix = {&job, 0};
        return PresentShownEffectRows(t, ox, oy, t->width, t->height, WindowMix::Row, &mix);
    }
    CrossfadeRows(&job);
    return true;
}

// A whole opaque frame written straight into the display where the blit would only copy
// it there, and into the shown buffer too where the refresh would only copy it on, or
// made in the window itself: true when the frame is drawn and shown so, false when it
// must go through a canvas.
bool ShowOpaqueRows(lvTransition *t, const OpaqueRows &rows, int32_t done)
{
    int32_t W = t->width, H = t->height;
    lvBitMapHandle *direct = DirectEffectTarget(t, 0, 0, W, H), *shown = DirectShownTarget(t, direct);
    // The window shows the shown buffer alone: the background, which nothing reads
    // while the run holds the display, takes the picture at the last frame (the
    // new picture exactly), or every frame that is not shown now. A run that stops
    // short has its buffers completed from the new picture.
    bool presents = ShownEffectPresents(t), backgroundNow = done || !presents;
    // The last frame gives the new picture's bytes exactly: the display is left as the
    // finished run would leave it.
    bool ends = done && t->kind == FXKIND_BGPIC && !t->x && !t->y && !t->reverse;
    // The frame made in the window itself spares the copy of it there; the last one
    // takes the background in the same pass.
    if (shown && presents && WriteOpaqueRows(t, rows, shown, direct, backgroundNow, t->x, t->y, true)) {
        t->endShown = ends;
        return true;
    }
    if (shown && WriteOpaqueRows(t, rows, shown, direct, backgroundNow, t->x, t->y)) {
        int presented = PresentShownEffectRect(t, t->x, t->y, W, H);
        t->endShown = ends && presented;
        return true;
    }
    if (WriteOpaqueRows(t, rows, direct, nullptr, false, t->x, t->y)) {
        AddEffectDamage(t, t->x, t->y, W, H);
        return true;
    }
    return false;
}

struct CrossfadeState {
    int32_t level;
    lvEffectCanvas output;
    lvBitMapHandle *alphaCopy;  // a work set with an alpha plane: the new picture's opacity
};

}  // namespace

void CleanupCrossfade(lvTransition *t, int32_t)
{
    CrossfadeState *s = EffectStateOf<CrossfadeState>(t);
    FreeEffectCanvas(&s->output);
    FreeBitmapHandle(s->alphaCopy);
    s->alphaCopy = nullptr;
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
        // A work set takes the new picture once; the frames only change its opacity. The
        // canvas is made at the first frame that cannot be mixed straight into the
        // display: an unused frame-sized block would only be handed, its pages never
        // touched, to the next picture made, which then faults them in.
        if (t->workSet) return PutNewPictureIntoWorkSet(t, &s->alphaCopy);
        return 0;
    }
    CrossfadeState *s = EffectStateOf<CrossfadeState>(t);
    if (t->runState == 2) {
        s->level = t->frameIndex * t->step;
        if (t->workSet)
            if (int err = PutNewPictureIntoWorkSet(t, &s->alphaCopy)) return err;
    } else {
        s->level += t->step;
    }
    if (s->level > 254) s->level = 255, *done = 1;
    t->blendLevel = t->reverse ? 255 - s->level : s->level;
    if (t->workSet) {
        ShowWorkSetLevel(t, s->alphaCopy, t->blendLevel, *done);
    } else {
        lvEffectCanvas *c = &s->output;
        int32_t pen = CountingPen(t);
        if (ShowOpaqueRows(t, {t->oldRgb, t->newRgb, s->level, false, 0}, *done)) return FinishIndexedFrame(t);
        if (!c->rgb && !c->chunky)
            if (int err = AllocEffectCanvas(t, c)) return err;
        if (!WriteOpaqueRows(t, {t->oldRgb, t->newRgb, s->level, false, 0}, c->rgb, nullptr, false, 0, 0)) {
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
    lvBitMapHandle *alphaCopy;  // a work set with an alpha plane: the new picture's opacity
};

}  // namespace

void CleanupFade(lvTransition *t, int32_t)
{
    FadeState *s = EffectStateOf<FadeState>(t);
    FreeEffectCanvas(&s->output);
    FreeEffectCanvas(&s->work);
    FreeBitmapHandle(s->penMask);
    FreeBitmapHandle(s->alphaCopy);
    s->penMask = s->alphaCopy = nullptr;
}

namespace {

// The picture's pixels tinted by level into target in one pass, in bands on the row-band
// workers, as a copy and a tint in place would leave them; false, nothing written, when
// the two are not 4-byte bitmaps of one format.
bool TintPictureInto(lvBitMapHandle *picture, lvBitMapHandle *target, int32_t width, int32_t height,
                     uint32_t colour, int32_t level)
{
    if (!picture || !target || picture == target) return false;
    lvScopedLock sourceLock(picture, LOCK_READONLY), targetLock(target, 0);
    const lvBitMapLock &from = sourceLock.lock, &to = targetLock.lock;
    if (!sourceLock || !targetLock || from.bytesPerPixel != 4 || to.bytesPerPixel != 4 || from.format != to.format ||
        picture->width < width || picture->height < height || target->width < width || target->height < height)
        return false;
    ForRowBands(height, (int64_t)width * 4, [&](int first, int end, int) {
        for (int y = first; y < end; y++)
            TintPixels32((const uint32_t *)from.pixels + (size_t)y * from.rowLength,
                         (uint32_t *)to.pixels + (size_t)y * to.rowLength, width, colour, level, to.format);
    });
    return true;
}

// A frame of the fade or blend on a work set. The silhouette phase (the fade shown up to
// the middle, either effect hidden past it) shows the colour in the picture's shape at
// opacity b; otherwise the picture, tinted by b, shows at full opacity.
void FadeWorkSetFrame(lvTransition *t, FadeState *s, int32_t a, int32_t b, int32_t last)
{
    lvEffectWorkSet *set = t->workSet;
    int32_t W = t->width, H = t->height;
    bool silhouette = (t->effect == 116 && !t->reverse && a <= 255) || (t->reverse && a > 256);
    if (set->rgb && set->alpha && s->alphaCopy) {
        if (silhouette) {
            FillBitmapRect(set->rgb, 0, 0, W, H, s->colour);
        } else if (b <= 0 || t->newChunky || !TintPictureInto(t->newRgb, set->rgb, W, H, s->colour, b)) {
            CopyImageRect(t->newRgb, t->newChunky, 0, 0, set->rgb, set->chunky, 0, 0, W, H);
            if (b > 0) TintBitmapRect(set->rgb, 0, 0, W, H, s->colour, b);
        }
        ScaleAlphaPlane(s->alphaCopy, set->alpha, W, H, silhouette ? b : 255);
    } else if (set->chunky) {
        set->transparency = silhouette ? 255 - b : 0;
    } else if (set->mask && last) {
        // A mask alone shows all or nothing: the picture's shape at the end, or none.
        ShowWorkSetLevel(t, nullptr, t->reverse ? 0 : 255, 1);
        return;
    }
    PresentWholeWorkSet(t);
}

}  // namespace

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
        if (t->workSet) return PutNewPictureIntoWorkSet(t, &s->alphaCopy);
        // The two canvases are made at the first frame that cannot be tinted straight
        // into the display (as the crossfade's is): a block made and never touched is
        // only handed on to the next picture made, which then faults its pages in.
        if (CountingPen(t) >= 0) {
            if (!(s->penMask = NewShapeMask(t))) return ERR_ALLOCMASK;
            MaskFromPen(H, t->newChunky, CountingPen(t), s->penMask, W, 1);
        } else if (t->oldChunky && t->newAlpha && !t->newMask) {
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
        FadeWorkSetFrame(t, s, a, b, *done);
    } else {
        // The tinted source: the old picture in the fade's first half, else the new one.
        // An opaque one that covers the whole area is tinted straight into the display.
        lvBitMapHandle *source = fade && a <= 255 ? t->oldRgb : t->newChunky ? nullptr : t->newRgb;
        if (!s->penMask && ShowOpaqueRows(t, {nullptr, source, b, true, s->colour}, *done)) {
            s->amount += t->step;
            return FinishIndexedFrame(t);
        }
        lvEffectCanvas *work = &s->work, *out = &s->output;
        if (!out->rgb && !out->chunky)
            if (int err = AllocEffectCanvas(t, out)) return err;
        if (!work->rgb && !work->chunky)
            if (int err = AllocEffectCanvas(t, work)) return err;
        if (fade && a <= 255) CopyOldIntoCanvas(t, work, 0, 0, W, H);
        else DrawIntoCanvas(t, work, t->newRgb, t->newChunky, t->newPalette, nullptr, nullptr, -1, 0, 0, 0, 0, W, H);
        if (b > 0) {
            if (work->rgb) TintBitmapRect(work->rgb, 0, 0, W, H, s->colour, b);
            else MixInto(work, nullptr, nullptr, nullptr, nullptr, nullptr, -1, s->colour, W, H, b);
        }
        CopyOldIntoCanvas(t, out, 0, 0, W, H);
        DrawIntoCanvas(t, out, work->rgb, work->chunky, work->palette, s->penMask ? s->penMask : t->newMask,
                       s->penMask ? nullptr : t->newAlpha, -1, 0, 0, 0, 0, W, H);
        ShowCanvasRect(t, out, 0, 0, W, H);
    }
    s->amount += t->step;
    return FinishIndexedFrame(t);
}
