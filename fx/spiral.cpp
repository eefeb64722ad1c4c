// spiral.cpp - the spiral (id 105: the new picture cell by cell along a rectangular
// spiral from the top-right corner inward) and the turn-down (128-131: the old picture
// folds away over its middle line while the new one unfolds behind it).
#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"
#include "fx/picture_draw.h"

namespace {

struct SpiralState {
    int32_t position, phase, x, y;
    int32_t columns[7], rows[6];
    int32_t dryRun;
};

// One frame: the strip at the position, then the move along the arm (or to the next arm
// once the position stands at the arm's end).
void SpiralFrame(lvTransition *t, SpiralState *s, int32_t *done)
{
    const int32_t *c = s->columns, *r = s->rows;
    int32_t W = t->width, H = t->height, step = t->step;
    bool columnArm = s->phase % 2 == 0;
    // Each arm: the strip's cross position and width, the direction and the end.
    int32_t across = 0, breadth = 0, direction = 1, end = 0;
    switch (s->phase) {
    case 0: across = s->x, breadth = c[6], end = H - 1; break;
    case 1: across = s->y, breadth = r[5], direction = -1, end = 0; break;
    case 2: across = 0, breadth = c[0], direction = -1, end = 0; break;
    case 3: across = 0, breadth = r[0], end = W - c[6]; break;
    case 4: across = s->x, breadth = c[5], end = H - r[5]; break;
    case 5: across = s->y, breadth = r[4], direction = -1, end = c[0]; break;
    case 6: across = s->x, breadth = c[1], direction = -1, end = r[0]; break;
    case 7: across = s->y, breadth = r[1], end = W - c[6] - c[5]; break;
    case 8: across = s->x, breadth = c[4], end = H - r[5] - r[4]; break;
    case 9: across = s->y, breadth = r[3], direction = -1, end = c[0] + c[1]; break;
    case 10: across = s->x, breadth = c[2], direction = -1, end = r[0] + r[1]; break;
    default: across = s->y, breadth = r[2], end = W - c[6] - c[5] - c[4]; break;
    }
    if (!s->dryRun) {
        if (columnArm) EffectRect(t, across, s->position, breadth, step, 0);
        else EffectRect(t, s->position, across, step, breadth, 0);
    }
    if (s->position != end) {
        int64_t next = (int64_t)s->position + direction * step;
        s->position = (int32_t)(direction > 0 ? (next > end ? end : next) : (next < end ? end : next));
        return;
    }
    switch (s->phase) {
    case 0: s->position = s->x - step, s->y = H - r[5]; break;
    case 1: s->position = s->y - step; break;
    case 2: s->position = c[0]; break;
    case 3: s->position = r[0], s->x = W - c[6] - c[5]; break;
    case 4: s->position = s->x - step, s->y = H - r[5] - r[4]; break;
    case 5: s->x = c[0], s->position = s->y - step; break;
    case 6: s->position = c[0] + c[1], s->y = r[0]; break;
    case 7: s->position = r[0] + r[1], s->x = W - c[6] - c[5] - c[4]; break;
    case 8: s->position = s->x - step, s->y = r[0] + r[1] + r[2]; break;
    case 9: s->x = c[0] + c[1], s->position = s->y - step; break;
    case 10: s->position = c[0] + c[1] + c[2], s->y = r[0] + r[1]; break;
    default: *done = 1; return;
    }
    s->phase++;
}

void SpiralRestart(lvTransition *t, SpiralState *s)
{
    s->position = s->phase = 0;
    s->y = 0;
    s->x = t->width - s->columns[6];
}

int Spiral(lvTransition *t, int32_t *done)
{
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(SpiralState))) return ERR_MEM;
        t->step = ClampStep(EffectSpeedStep(t->speed, t->width, 70, 20, 200), INT32_MAX);
        SpiralState *s = EffectStateOf<SpiralState>(t);
        for (int32_t &w : s->columns) w = t->width / 7 + 1;
        for (int32_t &h : s->rows) h = t->height / 6 + 1;
        // The frame count is what a run without drawing reaches.
        SpiralRestart(t, s);
        s->dryRun = 1;
        int32_t frames = 0, end = 0;
        while (!end) SpiralFrame(t, s, &end), frames++;
        s->dryRun = 0;
        SpiralRestart(t, s);
        t->frameCount = frames;
        return 0;
    }
    if (t->runState == 2) return 0;
    SpiralState *s = EffectStateOf<SpiralState>(t);
    if (t->frameIndex == 0) SpiralRestart(t, s);
    SpiralFrame(t, s, done);
    return FinishEffectFrame(t);
}

struct TurnState {
    int32_t position;
};

// Lines [first, first + count) of a picture scaled to count2 lines, at line to; rows
// (128, 129) or columns (130, 131). The part is cut to end inside the area.
int ScaledLines(lvTransition *t, const lvEffectPicture &p, bool rows, int32_t first, int32_t count, int32_t lines,
                int32_t to)
{
    int32_t D = rows ? t->height : t->width, across = rows ? t->width : t->height;
    if (to + (int64_t)lines > D) lines = D - to;
    if (count <= 0 || lines <= 0 || across <= 0 || !HasPixels(p)) return 0;
    lvEffectPicture scaled;
    int err = rows ? ScalePicture(p, 0, first, across, count, across, lines, &scaled)
                   : ScalePicture(p, first, 0, count, across, lines, across, &scaled);
    if (err) return err;
    DrawWholePicture(t, scaled, rows ? 0 : to, rows ? to : 0, 0);
    FreeScaledPicture(&scaled);
    return 0;
}

// The first half at fold r: the new picture's near half squeezed to r lines at the
// edge, the old picture's near half to the rest of that half.
int NearHalf(lvTransition *t, const lvEffectPicture &fresh, const lvEffectPicture &old, bool rows, bool fromStart,
             int32_t r)
{
    int32_t D = rows ? t->height : t->width, half = D / 2;
    if (fromStart) {
        if (int err = ScaledLines(t, fresh, rows, 0, half, r, 0)) return err;
        return ScaledLines(t, old, rows, 0, half, half - r, r);
    }
    if (int err = ScaledLines(t, fresh, rows, half, half, r, D - r)) return err;
    return ScaledLines(t, old, rows, half, half, half - r, half);
}

int TurnDown(lvTransition *t, int32_t *done)
{
    bool rows = t->effect <= 129, fromStart = t->effect == 128 || t->effect == 130;
    int32_t D = rows ? t->height : t->width, half = D / 2;
    lvEffectPicture fresh = NewEffectPicture(t, false), old = OldEffectPicture(t);
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(TurnState))) return ERR_MEM;
        t->step = ClampStep(EffectSpeedStep(t->speed, D, 60, 30, 120), INT32_MAX);
        EffectStateOf<TurnState>(t)->position = t->step;
        t->frameCount = EffectFrameCount((int64_t)D - t->step, t->step);
        if (t->workSet) DrawWholePicture(t, old, 0, 0, FXRECT_NOPRESENT);
        return 0;
    }
    int32_t s = t->step;
    int32_t &p = EffectStateOf<TurnState>(t)->position;
    if (t->runState == 2) {
        int64_t k = (int64_t)t->frameIndex * s;
        p = k > D ? D : (int32_t)k;
        // From scratch: the old picture, and past the fold the near half as the first half
        // left it. The whole new picture would cover far lines the fold has not reached.
        DrawWholePicture(t, old, 0, 0, 0);
        if (p > half)
            if (int err = NearHalf(t, fresh, old, rows, fromStart, half)) return err;
    } else if (t->frameIndex == 0) {
        p = s;
    }
    if (p >= D) {
        p = D;
        *done = 1;
    }
    if (p <= half) {
        if (int err = NearHalf(t, fresh, old, rows, fromStart, p + s > half ? half : p)) return err;
    } else if (fromStart) {
        if (int err = ScaledLines(t, fresh, rows, half, D - half, p - half, half)) return err;
    } else {
        if (int err = ScaledLines(t, fresh, rows, 0, D - half, p - half, D - p + D % 2)) return err;
    }
    if (*done) DrawWholePicture(t, fresh, 0, 0, 0);
    p += s;
    return EndFrameUnlessSeeking(t);
}

}  // namespace

int SpiralStep(lvTransition *t, int32_t *done) { return Spiral(t, done); }
int TurnDownStep(lvTransition *t, int32_t *done) { return TurnDown(t, done); }
