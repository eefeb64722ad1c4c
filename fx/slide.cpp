// slide.cpp - slide (ids 101-104), zoom in and out (118, 119) and flip coin (124-127):
// over a travel of 2L the old picture leaves (slides away, shrinks, is magnified or turns
// edge-on) and then the new one arrives. Every frame can be drawn from its index.
#include <cstdlib>

#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"
#include "fx/picture_draw.h"

namespace {

struct Box {
    int32_t x, y, w, h;
};

struct TravelState {
    int32_t distance;
    int32_t previousX, previousY;  // slide: the old picture's offset
    Box previous;                  // zoom in, flip coin: the rectangle the old picture kept
};

// Set-up shared by the three routines. 0 or ERR_MEM.
int StartTravel(lvTransition *t, int32_t L)
{
    if (AllocEffectState(t, sizeof(TravelState))) return ERR_MEM;
    int32_t step = EffectSpeedStep(t->speed, L, 60, 30, 120);
    t->step = step < 1 ? 1 : step;
    TravelState *s = EffectStateOf<TravelState>(t);
    s->distance = t->step;
    s->previous = {0, 0, t->width, t->height};
    t->frameCount = EffectFrameCount(2 * (int64_t)L - t->step, t->step);
    return 0;
}

// The distance of this frame: from the index when drawing it directly (after clearing
// the picture to the background), from the state otherwise.
int32_t &FrameDistance(lvTransition *t, bool clearWhenSeeking)
{
    TravelState *s = EffectStateOf<TravelState>(t);
    if (t->runState == 2) {
        int64_t d = (int64_t)t->frameIndex * t->step;
        s->distance = d > INT32_MAX / 2 ? INT32_MAX / 2 : (int32_t)d;
        if (clearWhenSeeking) FillEffectBackground(t, 0, 0, t->width, t->height, FXRECT_NOPRESENT);
    } else if (t->frameIndex == 0) {
        s->distance = t->step;
        s->previousX = s->previousY = 0;
        s->previous = {0, 0, t->width, t->height};
    }
    return s->distance;
}

// The picture on show at distance d: the old one for the first half, then the new one.
lvEffectPicture Shown(const lvTransition *t, int32_t d, int32_t L)
{
    return d <= L ? OldEffectPicture(t) : NewEffectPicture(t, false);
}

// Background over what lies between the previous rectangle and the current one inside it.
void FillRing(lvTransition *t, const Box &was, const Box &now)
{
    FillEffectBackground(t, was.x, was.y, now.x - was.x, was.h, 0);
    FillEffectBackground(t, now.x + now.w, was.y, was.x + was.w - now.x - now.w, was.h, 0);
    FillEffectBackground(t, now.x, was.y, now.w, now.y - was.y, 0);
    FillEffectBackground(t, now.x, now.y + now.h, now.w, was.y + was.h - now.y - now.h, 0);
}

int Slide(lvTransition *t, int32_t *done)
{
    int32_t id = t->effect, W = t->width, H = t->height;
    bool rows = id >= 103;
    int32_t L = rows ? H : W;
    if (t->runState == 0) return StartTravel(t, L);
    TravelState *s = EffectStateOf<TravelState>(t);
    int32_t &d = FrameDistance(t, true);
    if (d >= 2 * L) {
        d = 2 * L;
        *done = 1;
    }
    int32_t ox = 0, oy = 0;
    if (d <= L) {
        switch (id) {
        case 101: ox = d; break;
        case 102: ox = -d; break;
        case 103: oy = d; break;
        default: oy = -d; break;
        }
        if (t->runState == 1) {
            // What the old picture uncovered since the previous frame.
            int32_t a = rows ? std::abs(s->previousY) : std::abs(s->previousX), b = d;
            switch (id) {
            case 101: FillEffectBackground(t, a, 0, b - a, H, 0); break;
            case 102: FillEffectBackground(t, W - b, 0, b - a, H, 0); break;
            case 103: FillEffectBackground(t, 0, a, W, b - a, 0); break;
            default: FillEffectBackground(t, 0, H - b, W, b - a, 0); break;
            }
        }
    } else {
        switch (id) {
        case 101: ox = 2 * W - d; break;
        case 102: ox = d - 2 * W; break;
        case 103: oy = 2 * H - d; break;
        default: oy = d - 2 * H; break;
        }
    }
    if (std::abs(ox) < W && std::abs(oy) < H) DrawWholePicture(t, Shown(t, d, L), ox, oy, 0);
    s->previousX = ox, s->previousY = oy;
    d += t->step;
    return EndFrameUnlessSeeking(t);
}

int ZoomInOut(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height, L = W > H ? W : H;
    if (t->runState == 0) return StartTravel(t, L);
    TravelState *s = EffectStateOf<TravelState>(t);
    bool in = t->effect == 118;
    int32_t &d = FrameDistance(t, in);
    Box now = {0, 0, W, H};
    if (d >= 2 * L) {
        d = 2 * L;
        *done = 1;
    } else {
        int32_t longSide = std::abs(L - d);
        if (longSide < 1) longSide = 1;
        double r = W > H ? (double)H / W : (double)W / H;
        int32_t shortSide = (int32_t)(r * longSide + 1);
        if (shortSide < 1) shortSide = 1;
        now.w = W >= H ? longSide : shortSide;
        now.h = W >= H ? shortSide : longSide;
        // The short side's "+ 1" can pass the picture near the middle of a thin picture: the
        // part magnified must lie inside it.
        if (!in && now.w > W) now.w = W;
        if (!in && now.h > H) now.h = H;
        now.x = (W - now.w) / 2, now.y = (H - now.h) / 2;
    }
    lvEffectPicture shown = Shown(t, d, L), scaled;
    int err = in ? ScalePicture(shown, 0, 0, shown.width, shown.height, now.w, now.h, &scaled)
                 : ScalePicture(shown, now.x, now.y, now.w, now.h, W, H, &scaled);
    if (err) return err;
    if (in) {
        if (d <= L && t->runState == 1) FillRing(t, s->previous, now);
        s->previous = now;
        DrawWholePicture(t, scaled, now.x, now.y, 0);
    } else {
        DrawWholePicture(t, scaled, 0, 0, 0);
    }
    FreeScaledPicture(&scaled);
    d += t->step;
    return EndFrameUnlessSeeking(t);
}

int FlipCoin(lvTransition *t, int32_t *done)
{
    int32_t id = t->effect, W = t->width, H = t->height;
    bool vertical = id <= 125;
    int32_t L = vertical ? H : W;
    if (t->runState == 0) return StartTravel(t, L);
    TravelState *s = EffectStateOf<TravelState>(t);
    int32_t &d = FrameDistance(t, true);
    // The last frame may overshoot a little: the finish shows the picture itself. A step
    // that overshoots by more than the picture would only scale it beyond any use.
    if (d >= 2 * L) {
        *done = 1;
        if (d > 3 * (int64_t)L) d = 2 * L;
    }
    Box now = {0, 0, W, H};
    int32_t side = std::abs(L - d);
    if (side < 1) side = 1;
    switch (id) {
    case 124: now.h = side, now.y = (H - side) / 2; break;
    case 125: now.h = side, now.y = H - side; break;
    case 126: now.w = side, now.x = (W - side) / 2; break;
    default: now.w = side, now.x = W - side; break;
    }
    lvEffectPicture shown = Shown(t, d, L), scaled;
    if (int err = ScalePicture(shown, 0, 0, shown.width, shown.height, now.w, now.h, &scaled)) return err;
    if (d <= L && t->runState == 1) {
        const Box &was = s->previous;
        if (vertical) {
            FillEffectBackground(t, 0, was.y, W, now.y - was.y, 0);
            FillEffectBackground(t, 0, now.y + now.h, W, was.y + was.h - now.y - now.h, 0);
        } else {
            FillEffectBackground(t, was.x, 0, now.x - was.x, H, 0);
            FillEffectBackground(t, now.x + now.w, 0, was.x + was.w - now.x - now.w, H, 0);
        }
        s->previous = now;
    }
    DrawWholePicture(t, scaled, now.x, now.y, 0);
    FreeScaledPicture(&scaled);
    d += t->step;
    return EndFrameUnlessSeeking(t);
}

}  // namespace

int SlideStep(lvTransition *t, int32_t *done) { return Slide(t, done); }
int ZoomInOutStep(lvTransition *t, int32_t *done) { return ZoomInOut(t, done); }
int FlipCoinStep(lvTransition *t, int32_t *done) { return FlipCoin(t, done); }
