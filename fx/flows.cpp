// flows.cpp - flows (ids 70-73: the new picture runs in from one edge while its leading
// line is smeared over the rest) and push (78-81: the new picture pushes the old one
// out). Both can draw a frame from its index.
#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"
#include "fx/picture_draw.h"
#include "raster/lvblit.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"
#include "ui/display.h"

namespace {

// The flows draw into a buffer of the picture's size (outside a work set) and show its
// changed part: the smear lines are written once per frame, not through the display.
struct FlowState {
    lvBitMapHandle *workRgb, *workChunky;
    const uint32_t *workPalette;  // the pens' palette of a chunky work buffer
    int32_t boundary;
    int32_t showWhole;  // a frame drawn from its index is in the buffer, not yet shown
};

const int32_t IntoBuffer = BLIT_NOREGION | BLIT_NOSPRITES | BLIT_NOOUTPUT;

bool HasTransparency(const lvTransition *t)
{
    return t->newMask || t->newAlpha || (t->newChunky && t->transparentPen >= 0);
}

// Lines [first, first + count) of the new picture to lines starting at to, along rows
// (rows) or columns, into the work buffer or the work set.
void FlowLines(lvTransition *t, FlowState *s, bool rows, int32_t first, int32_t count, int32_t to)
{
    int32_t L = rows ? t->height : t->width;
    if (first < 0) count += first, to -= first, first = 0;
    if (to < 0) count += to, first -= to, to = 0;
    if (first + count > L) count = L - first;
    if (to + count > L) count = L - to;
    if (count <= 0) return;
    int32_t sx = rows ? 0 : first, sy = rows ? first : 0, tx = rows ? 0 : to, ty = rows ? to : 0;
    int32_t w = rows ? t->width : count, h = rows ? count : t->height;
    if (t->workSet) {
        BlitEffectRect(t->newRgb, sx, sy, t->workSet, tx, ty, w, h, t->width, t->height, t->width, t->height,
                       t->newMask, t->newAlpha, t->newChunky, t->newPalette, t->transparentPen, t,
                       FXRECT_KEEPEXTRA | FXRECT_NOPRESENT);
        return;
    }
    BlitImage(t->state, t->newRgb, sx, sy, s->workRgb, s->workChunky, s->workPalette, t->depth, tx, ty, w, h, t->width,
              t->height, t->width, t->height, IntoBuffer, t->newMask, t->newAlpha, t->newChunky, t->newPalette,
              t->transparentPen, -1, -1, -1, nullptr, nullptr);
}

// Lines [from, to) receive line source of the new picture. An opaque picture is copied
// once and then doubled inside the buffer; a shaped one goes over each line, so what lies
// beneath shows through its holes.
void Smear(lvTransition *t, FlowState *s, bool rows, int32_t source, int32_t from, int32_t to)
{
    int32_t L = rows ? t->height : t->width;
    if (from < 0) from = 0;
    if (to > L) to = L;
    if (source < 0 || source >= L || from >= to) return;
    if (HasTransparency(t)) {
        for (int32_t line = from; line < to; line++) FlowLines(t, s, rows, source, 1, line);
        return;
    }
    FlowLines(t, s, rows, source, 1, from);
    lvBitMapHandle *rgb = t->workSet ? t->workSet->rgb : s->workRgb;
    lvBitMapHandle *chunky = t->workSet ? t->workSet->chunky : s->workChunky;
    int32_t x = rows ? 0 : from + 1, y = rows ? from + 1 : 0;
    int32_t w = rows ? t->width : to - from - 1, h = rows ? to - from - 1 : t->height;
    // The opaque lines' shape in the work set, as a blit of each would leave it.
    if (t->workSet && t->workSet->mask) FillMaskRect(t->workSet->mask, x, y, w, h, MASKVISIBLE);
    else if (t->workSet && t->workSet->alpha) FillBytePlaneRect(t->workSet->alpha, x, y, w, h, 255);
    for (int32_t done = 1; done < to - from;) {
        int32_t n = done < to - from - done ? done : to - from - done;
        if (rows) CopyImageRect(rgb, chunky, 0, from, rgb, chunky, 0, from + done, t->width, n);
        else CopyImageRect(rgb, chunky, from, 0, rgb, chunky, from + done, 0, n, t->height);
        done += n;
    }
}

// Lines [first, last) of the buffer restored from the old picture.
void RestoreOld(lvTransition *t, FlowState *s, bool rows, int32_t first, int32_t last)
{
    lvEffectPicture old = OldEffectPicture(t);
    if (!HasPixels(old) || t->workSet) return;
    if (first < 0) first = 0;
    if (rows)
        CopyRectClipped(0, last - first, first, old.rgb, old.chunky, s->workRgb, s->workChunky, 0, first, t->width,
                        old.width, old.height, t->width, t->height);
    else
        CopyRectClipped(first, t->height, 0, old.rgb, old.chunky, s->workRgb, s->workChunky, first, 0, last - first,
                        old.width, old.height, t->width, t->height);
}

// Lines [first, last) of the buffer (or the work set) shown.
void ShowLines(lvTransition *t, FlowState *s, bool rows, int32_t first, int32_t last)
{
    int32_t L = rows ? t->height : t->width;
    if (first < 0) first = 0;
    if (last > L) last = L;
    if (first >= last) return;
    int32_t x = rows ? 0 : first, y = rows ? first : 0, w = rows ? t->width : last - first,
            h = rows ? last - first : t->height;
    if (t->workSet) {
        if (!t->replay && !t->presentThroughBuffer && !t->layerEffects && t->workSet->present)
            t->workSet->present(t->workSet->context, x, y, w, h);
        return;
    }
    BlitImage(t->state, s->workRgb, x, y, t->directTarget, nullptr, nullptr, 0, t->x + x, t->y + y, w, h, t->width, t->height,
              t->bgpicWidth, t->bgpicHeight, t->blitFlags, nullptr, nullptr, s->workChunky, s->workPalette, -1, -1, -1,
              -1, t->clipRegion, nullptr);
    AddEffectDamage(t, t->x + x, t->y + y, w, h);
}

// rows: 70, 71 (L = H); columns: 72, 73 (L = W). fromStart: the new picture grows from
// line 0 (70, 72), else from the far end.
int Flow(lvTransition *t, int32_t *done, bool rows, bool fromStart)
{
    int32_t L = rows ? t->height : t->width;
    // The reverse flag exchanges the starting point and the direction.
    bool growsUp = fromStart != (t->reverse != 0);
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(FlowState))) return ERR_MEM;
        FlowState *s = EffectStateOf<FlowState>(t);
        if (!t->workSet) {
            // Pens on a display that keeps pens only, else RGB.
            lvDisplay *d = GetCurrentDisplay();
            bool pens = d ? !d->backgroundBuffer.rgb && d->backgroundBuffer.chunky : t->newRgb == nullptr;
            if (int err = AllocTargetBitmap(t->width, t->height, pens, &s->workRgb, &s->workChunky)) return err;
            // An RGB picture over pens is drawn in the pens of what it flows over.
            s->workPalette = t->newChunky || !t->oldPalette ? t->newPalette : t->oldPalette;
        }
        int32_t step = rows ? EffectSpeedStep(t->speed, L, 50, 20, 120) : EffectSpeedStep(t->speed, L, 30, 10, 80);
        t->step = step < 1 ? 1 : step;
        s->boundary = growsUp ? t->step : L - t->step;
        t->frameCount = t->reverse ? EffectFrameCount((int64_t)L - 2 * (int64_t)t->step, t->step)
                                   : EffectFrameCount((int64_t)L - t->step, t->step);
        return 0;
    }
    FlowState *s = EffectStateOf<FlowState>(t);
    int32_t step = t->step;
    if (t->runState == 2) {
        int64_t p = growsUp ? (int64_t)t->frameIndex * step : L - (int64_t)t->frameIndex * step;
        p = p < 0 ? 0 : p > L ? L : p;
        int32_t b = (int32_t)p;
        // The holes of a shaped picture show the old one, as the frames before would have left.
        if (HasTransparency(t)) RestoreOld(t, s, rows, 0, L);
        if (fromStart) {
            FlowLines(t, s, rows, 0, b, 0);
            Smear(t, s, rows, b - 1, b, L);
        } else {
            FlowLines(t, s, rows, b, L - b, b);
            Smear(t, s, rows, b - 1, 0, b);
        }
        s->boundary = growsUp ? b + step : b - step;
        s->showWhole = 1;
        return 0;
    }
    int32_t &p = s->boundary;
    if (t->frameIndex == 0) p = growsUp ? step : L - step;
    if (t->reverse) {
        // Hiding: the frame that reaches the limit erases the whole picture.
        if (growsUp ? p >= L - step : p <= step) {
            p = growsUp ? L - step : step;
            *done = 1;
            if (t->workSet) {
                BlitEffectRect(nullptr, 0, 0, t->workSet, 0, 0, t->width, t->height, t->width, t->height, t->width,
                               t->height, nullptr, nullptr, nullptr, nullptr, -1, t,
                               FXRECT_ERASE | (t->replay || t->presentThroughBuffer ? FXRECT_NOPRESENT : 0));
            } else {
                RestoreOld(t, s, rows, 0, L);
                ShowLines(t, s, rows, 0, L);
            }
            p += growsUp ? step : -step;
            return FinishEffectFrame(t);
        }
    } else if (growsUp ? p >= L : p < 1) {
        p = growsUp ? L : 0;
        *done = 1;
    }
    // After a frame drawn from its index the whole buffer is shown once: the lines before
    // the changed part are not on the display yet.
    bool whole = s->showWhole;
    s->showWhole = 0;
    if (fromStart) {
        if (HasTransparency(t)) RestoreOld(t, s, rows, p - step, L);
        FlowLines(t, s, rows, p - step, step, p - step);
        Smear(t, s, rows, p - 1, p, L);
        ShowLines(t, s, rows, whole ? 0 : p - step, L);
    } else {
        if (HasTransparency(t)) RestoreOld(t, s, rows, 0, p + step);
        FlowLines(t, s, rows, p, step, p);
        Smear(t, s, rows, p - 1, 0, p);
        ShowLines(t, s, rows, 0, whole ? L : p + step);
    }
    p += growsUp ? step : -step;
    return FinishEffectFrame(t);
}

void FreeFlowBuffers(lvTransition *t, int32_t)
{
    FlowState *s = EffectStateOf<FlowState>(t);
    FreeBitmapSet(&s->workRgb, nullptr, nullptr, &s->workChunky, nullptr);
}

struct PushState {
    int32_t distance;
};

// 78 left, 79 right (L = W), 80 top, 81 bottom (L = H).
int Push(lvTransition *t, int32_t *done)
{
    int32_t id = t->effect;
    bool rows = id >= 80;
    int32_t L = rows ? t->height : t->width;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(PushState))) return ERR_MEM;
        int32_t step = EffectSpeedStep(t->speed, L, 40, 10, 100);
        t->step = step < 1 ? 1 : step;
        EffectStateOf<PushState>(t)->distance = t->step;
        t->frameCount = EffectFrameCount((int64_t)L - t->step, t->step);
        return 0;
    }
    int32_t &d = EffectStateOf<PushState>(t)->distance;
    if (t->runState == 2) d = (int32_t)((int64_t)t->frameIndex * t->step > L ? L : (int64_t)t->frameIndex * t->step);
    else if (t->frameIndex == 0) d = t->step;
    if (d >= L) {
        d = L;
        *done = 1;
    }
    int32_t W = t->width, H = t->height;
    int32_t nx = 0, ny = 0, ox = 0, oy = 0;
    switch (id) {
    case 78: nx = d - W, ox = d; break;
    case 79: nx = W - d, ox = -d; break;
    case 80: ny = d - H, oy = d; break;
    default: ny = H - d, oy = -d; break;
    }
    int32_t flags = t->workSet ? FXRECT_NOPRESENT : 0;
    DrawWholePicture(t, NewEffectPicture(t, false), nx, ny, flags);
    DrawWholePicture(t, OldEffectPicture(t), ox, oy, flags);
    d += t->step;
    return EndWholeFrameUnlessSeeking(t);
}

}  // namespace

int HFlowTopStep(lvTransition *t, int32_t *done) { return Flow(t, done, true, true); }
int HFlowBottomStep(lvTransition *t, int32_t *done) { return Flow(t, done, true, false); }
int VFlowLeftStep(lvTransition *t, int32_t *done) { return Flow(t, done, false, true); }
int VFlowRightStep(lvTransition *t, int32_t *done) { return Flow(t, done, false, false); }
void FlowCleanup(lvTransition *t, int32_t completed) { FreeFlowBuffers(t, completed); }
int PushStep(lvTransition *t, int32_t *done) { return Push(t, done); }
