// gates.cpp - gates (ids 74-77: the old picture opens at the middle, or the new one
// closes in from two edges) and cards (111, 112: a card turns over from the top or the
// bottom). Both move pieces of the old and the new picture and can draw a frame from its
// index.
#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"
#include "fx/picture_draw.h"

namespace {

// Lines [first, first + count) of a picture at line to, across the whole picture.
void DrawLines(lvTransition *t, const lvEffectPicture &p, bool rows, int32_t first, int32_t count, int32_t to)
{
    if (count <= 0) return;
    if (rows) DrawPictureRect(t, p, 0, first, t->width, count, 0, to, 0);
    else DrawPictureRect(t, p, first, 0, count, t->height, to, 0, 0);
}

// state[0] = lower (or right) edge B, state[1] = upper (or left) edge T.
struct GateState {
    int32_t lower, upper;
};

// 74 (rows), 76 (columns): the old picture's halves slide apart.
int OpenGate(lvTransition *t, int32_t *done, bool rows)
{
    int32_t D = rows ? t->height : t->width;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(GateState))) return ERR_MEM;
        t->step = ClampStep(EffectSpeedStep(t->speed, D, 80, 30, 200), INT32_MAX);
        SetGateEdges(t, D, 1);
        t->frameCount = EffectFrameCount(EffectStateOf<GateState>(t)->upper, t->step);
        return 0;
    }
    GateState *g = EffectStateOf<GateState>(t);
    int32_t s = t->step;
    bool full = t->runState == 2;
    if (full) SetGateEdges(t, D, t->frameIndex);
    else if (t->frameIndex == 0) SetGateEdges(t, D, 1);
    int32_t &T = g->upper, &B = g->lower;
    if (B >= D || T <= 0) {
        B = D, T = 0;
        *done = 1;
    }
    lvEffectPicture old = OldEffectPicture(t), fresh = NewEffectPicture(t, false);
    if (full) DrawLines(t, fresh, rows, T, B - T + 1, T);
    DrawLines(t, old, rows, 0, D / 2, T - D / 2);
    if (!full) {
        DrawLines(t, fresh, rows, T, s, T);
        DrawLines(t, fresh, rows, B - s, s, B - s);
    }
    DrawLines(t, old, rows, D / 2, D - D / 2, B);
    T -= s, B += s;
    return EndFrameUnlessSeeking(t);
}

// 75 (rows), 77 (columns): the new picture's halves slide in over the old one.
int CloseGate(lvTransition *t, int32_t *done, bool rows)
{
    int32_t D = rows ? t->height : t->width, c = D / 2;
    lvEffectPicture old = OldEffectPicture(t), fresh = NewEffectPicture(t, false);
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(GateState))) return ERR_MEM;
        t->step = ClampStep(EffectSpeedStep(t->speed, D, 80, 30, 200), INT32_MAX);
        GateState *g = EffectStateOf<GateState>(t);
        g->upper = t->step, g->lower = D - t->step;
        t->frameCount = EffectFrameCount((int64_t)c - t->step, t->step);
        if (t->workSet) DrawWholePicture(t, old, 0, 0, FXRECT_NOPRESENT);
        return 0;
    }
    GateState *g = EffectStateOf<GateState>(t);
    int32_t s = t->step;
    int32_t &T = g->upper, &B = g->lower;
    if (t->runState == 2) {
        DrawWholePicture(t, old, 0, 0, 0);
        int64_t k = (int64_t)t->frameIndex * s;
        T = k > c ? c : (int32_t)k;
        B = D - T;
    } else if (t->frameIndex == 0) {
        T = s, B = D - s;
    }
    if (B <= D - c || T >= c) B = D - c, T = c;
    if (B == D - c && T == c) {
        DrawWholePicture(t, fresh, 0, 0, 0);
        *done = 1;
    } else {
        DrawLines(t, fresh, rows, 0, c, T - c);
        DrawLines(t, fresh, rows, c, D - c, B);
    }
    T += s, B -= s;
    return EndFrameUnlessSeeking(t);
}

struct CardState {
    int32_t position;
};

// 111 from the top, 112 from the bottom.
int Card(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(CardState))) return ERR_MEM;
        t->step = ClampStep(EffectSpeedStep(t->speed, W > H ? W : H, 75, 50, 100), INT32_MAX);
        EffectStateOf<CardState>(t)->position = t->step;
        t->frameCount = EffectFrameCount((int64_t)H - t->step, t->step);
        return 0;
    }
    int32_t &p = EffectStateOf<CardState>(t)->position;
    if (t->runState == 2) {
        int64_t k = (int64_t)t->frameIndex * t->step;
        p = k > H ? H : (int32_t)k;
    } else if (t->frameIndex == 0) {
        p = t->step;
    }
    if (p >= H) {
        p = H;
        *done = 1;
    }
    bool top = t->effect == 111;
    int32_t l = p < H / 2 ? p : H - p;
    lvEffectPicture fresh = NewEffectPicture(t, false), old = OldEffectPicture(t);
    const lvEffectPicture &A = top ? fresh : old, &B = top ? old : fresh;
    bool straight = (p < H / 2) == top;
    if (straight) {
        DrawLines(t, A, true, l, l, 0);
        DrawLines(t, B, true, 0, H - l, l);
    } else {
        DrawLines(t, A, true, l, H - l, 0);
        DrawLines(t, B, true, H - 2 * l, l, H - l);
    }
    p += t->step;
    return EndFrameUnlessSeeking(t);
}

}  // namespace

int HOpenGateStep(lvTransition *t, int32_t *done) { return OpenGate(t, done, true); }
int HCloseGateStep(lvTransition *t, int32_t *done) { return CloseGate(t, done, true); }
int VOpenGateStep(lvTransition *t, int32_t *done) { return OpenGate(t, done, false); }
int VCloseGateStep(lvTransition *t, int32_t *done) { return CloseGate(t, done, false); }
int CardStep(lvTransition *t, int32_t *done) { return Card(t, done); }
