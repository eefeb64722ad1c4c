// shapes.cpp - the effects that show the new picture through a growing polygon: the
// clock wipe (id 97), a sector swept clockwise from 12 o'clock; the sun (114), an
// ellipse of the area's proportions; and the star (98). Each frame's polygon is clipped
// to the area and filled into an accumulating shape mask, which is combined with the
// new picture's own mask, alpha or pen.
#include <cmath>

#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"

namespace {

struct ShapeState {
    lvEffectCanvas canvas;
    lvBitMapHandle *shapeMask, *shapeAlpha, *scratch;
    lvPointList polygon, clipped;
    int32_t dryRun;
    int32_t redrawAll;  // a frame drawn from its index redraws the whole area
    int32_t quiet;  // a seek's earlier frames: the shape grows, nothing is drawn
    // Clock wipe.
    int32_t px, py, prevX, prevY, side, corner;
    // Sun: radius; star: size.
    int32_t extent;
};

int AllocShapeState(lvTransition *t)
{
    if (AllocEffectState(t, sizeof(ShapeState))) return ERR_MEM;
    ShapeState *s = EffectStateOf<ShapeState>(t);
    if (!t->workSet)
        if (int err = AllocEffectCanvas(t, &s->canvas)) return err;
    if (!(s->shapeMask = NewShapeMask(t))) return ERR_ALLOCMASK;
    if (!(s->scratch = AllocChunkyBitmap(t->width, t->height, 1))) return ERR_MEM;
    if (t->newAlpha && !t->reverse && !(s->shapeAlpha = NewShapeAlpha(t))) return ERR_ALLOCALPHA;
    return 0;
}

// Clips the polygon built in the state and fills it into the shape mask.
int FillShape(lvTransition *t, ShapeState *s)
{
    if (int err = ClipPolygonToArea(&s->polygon, t->width, t->height, &s->clipped)) return err;
    return FillPolygonIntoMask(&s->clipped, s->scratch, s->shapeMask);
}

// The shape with the picture's own: its pen, mask or alpha.
void CombineShape(lvTransition *t, ShapeState *s)
{
    int32_t W = t->width, H = t->height, pen = CountingPen(t);
    if (pen >= 0) MaskFromPen(H, t->newChunky, pen, s->shapeMask, W, 0);
    else if (t->newMask) CombineMasks(t->newMask, 0, 0, s->shapeMask, 0, 0, W, H, MASKAND, nullptr, 0);
    else if (t->newAlpha && s->shapeAlpha) AlphaThroughMask(H, s->shapeMask, W, s->shapeAlpha, t->newAlpha, 0);
}

// Hidden on a work set: what the shape has swept so far is cut out of the set's alpha
// or mask (the whole shape each frame, so a frame drawn from its index cuts the same).
void CutShapeFromWorkSet(lvTransition *t, ShapeState *s)
{
    lvEffectWorkSet *set = t->workSet;
    lvBitMapHandle *plane = set->alpha ? set->alpha : set->mask;
    uint8_t *m = nullptr, *p = nullptr;
    int mr = 0, pr = 0;
    uintptr_t mt = plane ? GetPlanePixels(s->shapeMask, &m, &mr, 0) : 0;
    uintptr_t pt = mt ? GetPlanePixels(plane, &p, &pr, 1) : 0;
    if (pt)
        for (int32_t y = 0; y < t->height; y++)
            for (int32_t x = 0; x < t->width; x++) {
                uint8_t bit = (uint8_t)(0x80 >> (x & 7));
                if (!(m[(size_t)y * mr + (x >> 3)] & bit)) continue;
                if (set->alpha) p[(size_t)y * pr + x] = 0;
                else p[(size_t)y * pr + (x >> 3)] &= (uint8_t)~bit;
            }
    if (pt) ReleasePlanePixels(pt);
    if (mt) ReleasePlanePixels(mt);
    PresentWholeWorkSet(t);
}

// A rectangle of the new picture through the combined shape.
void DrawShapeRect(lvTransition *t, ShapeState *s, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (s->quiet) return;
    if (t->workSet && t->reverse) return CutShapeFromWorkSet(t, s);
    // A frame drawn from its index redraws the whole area: the display may show any frame.
    if (s->redrawAll) x = 0, y = 0, width = t->width, height = t->height;
    CombineShape(t, s);
    DrawOverOldPicture(t, &s->canvas, x, y, width, height, s->shapeAlpha ? nullptr : s->shapeMask, s->shapeAlpha,
                       -1);
}

// The last frame: the whole new picture, whatever the filler left at the shape's edges.
void DrawWhole(lvTransition *t, ShapeState *s)
{
    if (s->quiet) return;
    if (t->workSet) WorkSetFrame(t, 1);
    else DrawOverOldPicture(t, &s->canvas, 0, 0, t->width, t->height, t->newMask, t->newAlpha, CountingPen(t));
}

void ClearShape(lvTransition *t, ShapeState *s)
{
    FillMaskRect(s->shapeMask, 0, 0, t->width, t->height, MASKINVISIBLE);
    if (s->shapeAlpha) FillBytePlaneRect(s->shapeAlpha, 0, 0, t->width, t->height, 0);
}

// Counts the frames by running them dry (the shape advances, nothing is drawn), then
// starts again from the first. 0 or a frame's error.
template <class Frame, class Reset> int CountFramesDry(lvTransition *t, ShapeState *s, Frame frame, Reset reset)
{
    reset();
    s->dryRun = 1;
    int32_t frames = 0, end = 0;
    while (!end) {
        if (int err = frame(&end)) return err;
        frames++;
    }
    t->frameCount = frames;
    s->dryRun = 0;
    reset();
    return 0;
}

// Draws frame k from its index: the shape of the k - 1 frames before it is rebuilt
// quietly, then frame k is drawn over the whole area. The frame count stays k.
template <class Frame, class Reset> int SeekShape(lvTransition *t, ShapeState *s, Frame frame, Reset reset)
{
    ClearShape(t, s);
    // A hidden work set is cut from the whole picture again.
    if (t->workSet && t->reverse) {
        lvEffectWorkSet *set = t->workSet;
        if (set->alpha) FillAlphaFromSource(t->height, t->width, t->newMask, t->newAlpha, set->alpha);
        else if (set->mask) FillShapeFromPicture(t, set->mask);
    }
    reset();
    int32_t k = t->frameIndex, end = 0;
    s->quiet = 1;
    int err = 0;
    for (int32_t i = 0; i + 1 < k && !end && !err; i++) err = frame(&end);
    s->quiet = 0;
    if (!err && k > 0 && !end) {
        s->redrawAll = 1;
        err = frame(&end);
        s->redrawAll = 0;
    }
    EndEffectFrame(t);
    return err;
}

}  // namespace

void CleanupShape(lvTransition *t, int32_t)
{
    ShapeState *s = EffectStateOf<ShapeState>(t);
    FreeEffectCanvas(&s->canvas);
    FreeBitmaps({&s->shapeMask, &s->shapeAlpha, &s->scratch});
    FreePointList(&s->polygon);
    FreePointList(&s->clipped);
}

// ---- Clock wipe -------------------------------------------------------------------------------

namespace {

void ResetSweep(lvTransition *t, ShapeState *s)
{
    s->px = t->width / 2 + t->step, s->py = 0;
    s->prevX = t->width / 2, s->prevY = 0;
    s->side = 0, s->corner = 0;
}

// The border point moves on by one step, clockwise; side 5 is the end.
void AdvanceSweep(lvTransition *t, ShapeState *s)
{
    int32_t W = t->width, H = t->height, step = t->step;
    int32_t &x = s->px, &y = s->py;
    s->prevX = x, s->prevY = y;
    switch (s->side) {
    case 0:
        x += step;
        if (x > W - 1) s->corner = 1, s->side = 1, y = x - (W - 1), x = W - 1;
        break;
    case 1:
        y += step;
        if (y > H - 1) x = (W - 1) - (y - (H - 1)), y = H - 1, s->side = 2;
        break;
    case 2:
        x -= step;
        if (x < 0) y = (H - 1) + x, x = 0, s->side = 3;
        break;
    case 3:
        y -= step;
        if (y < 0) x = -y, y = 0, s->side = 4;
        break;
    case 4:
        x += step;
        if (x > W / 2 + 1) x = W / 2 + 1, s->side = 5;
        break;
    default: break;
    }
}

int BuildSector(lvTransition *t, ShapeState *s)
{
    int32_t W = t->width, H = t->height, zx = W / 2, zy = H / 2;
    lvPointList *p = &s->polygon;
    p->count = 0;
    // The centre, the previous point, the corner passed on the way, the point.
    int err = AddPoint(p, zx, zy);
    if (!err) err = AddPoint(p, s->prevX, s->prevY);
    if (!err && s->corner) {
        if (s->side == 1 && s->prevY != s->py) err = AddPoint(p, W - 1, s->prevY);
        if (s->side == 2 && s->prevX != s->px) err = AddPoint(p, W - 1, H - 1);
        if (s->side == 3 && s->prevY != s->py) err = AddPoint(p, 0, H - 1);
        if (s->side == 4 && s->prevX != s->px) err = AddPoint(p, 0, 0);
    }
    if (!err) err = AddPoint(p, s->px, s->py);
    if (!err) err = AddPoint(p, zx, zy);
    return err;
}

// One frame of the sweep (nothing drawn in a dry run). The frame that finds the point
// already come round past the top centre sweeps the last slice and is the last; it shows
// the whole picture, so no pixel that the truncated sector edges missed stays old.
int SweepFrame(lvTransition *t, ShapeState *s, int32_t *done)
{
    const bool last = s->side == 5;
    if (!s->dryRun) {
        if (int err = BuildSector(t, s)) return err;
        if (int err = FillShape(t, s)) return err;
    }
    int32_t left = s->prevX < s->px ? s->prevX : s->px, top = s->prevY < s->py ? s->prevY : s->py;
    if (t->width / 2 < left) left = t->width / 2;
    if (t->height / 2 < top) top = t->height / 2;
    AdvanceSweep(t, s);
    if (last) *done = 1;
    if (s->dryRun) return 0;
    if (*done) DrawWhole(t, s);
    else DrawShapeRect(t, s, left, top, t->width - left, t->height - top);
    return 0;
}

}  // namespace

int ClockWipeStep(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height;
    if (t->runState == 0) {
        if (int err = AllocShapeState(t)) return err;
        ShapeState *s = EffectStateOf<ShapeState>(t);
        int32_t step = EffectSpeedStep(t->speed, W, 64, 32, 128);
        if (step >= W) step = W - 1;
        if (step >= H) step = H - 1;
        t->step = step < 1 ? 1 : step;
        return CountFramesDry(t, s, [&](int32_t *end) { return SweepFrame(t, s, end); }, [&] { ResetSweep(t, s); });
    }
    ShapeState *s = EffectStateOf<ShapeState>(t);
    if (t->runState == 2)
        return SeekShape(t, s, [&](int32_t *end) { return SweepFrame(t, s, end); }, [&] { ResetSweep(t, s); });
    if (int err = SweepFrame(t, s, done)) return err;
    return FinishIndexedFrame(t);
}

// ---- Sun ----------------------------------------------------------------------------------------

namespace {

int32_t ShapeStep(const lvTransition *t)
{
    int32_t longest = t->width > t->height ? t->width : t->height;
    int32_t step = EffectSpeedStep(t->speed, longest, 12, 6, 24);
    if (longest > 10 && step > longest - 11) step = longest - 11;
    return step < 1 ? 1 : step;
}

// Width and height of a shape whose longer side is extent, in the area's proportions.
void ShapeSize(const lvTransition *t, int32_t extent, int32_t least, int32_t *w, int32_t *h)
{
    int32_t W = t->width, H = t->height;
    double q = W < H ? (double)W / H : (double)H / W;
    int32_t other = (int32_t)(q * extent + 1);
    if (other < least) other = least;
    *w = W < H ? other : extent;
    *h = W < H ? extent : other;
}

// 1024 cos and sin of each degree, truncated towards zero; made at the first ellipse, not
// at every start of the process.
struct DegreeTables {
    int32_t cosines[361], sines[361];
    DegreeTables()
    {
        for (int i = 0; i <= 360; i++) {
            cosines[i] = (int32_t)(1024 * std::cos(i * 3.14159265358979323846 / 180));
            sines[i] = (int32_t)(1024 * std::sin(i * 3.14159265358979323846 / 180));
        }
    }
};
const DegreeTables &Degrees()
{
    static const DegreeTables tables;
    return tables;
}

// Builds and clips the ellipse of radius r; *last when only the area's corners remain.
int BuildEllipse(lvTransition *t, ShapeState *s, int32_t r, int32_t *last)
{
    int32_t W = t->width, H = t->height, w, h;
    ShapeSize(t, r, 3, &w, &h);
    if (w % 2 == 0) w++;
    if (h % 2 == 0) h++;
    lvPointList *p = &s->polygon;
    p->count = 0;
    const DegreeTables &degrees = Degrees();
    for (int i = 0; i <= 360; i++)
        if (int err = AddPoint(p, w / 2 + (int32_t)((int64_t)w * degrees.cosines[i] / 2048) + (W - w) / 2,
                               h / 2 + (int32_t)((int64_t)h * degrees.sines[i] / 2048) + (H - h) / 2))
            return err;
    if (int err = ClipPolygonToArea(p, W, H, &s->clipped)) return err;
    *last = 1;
    for (int32_t i = 0; i < s->clipped.count; i++) {
        int32_t x = s->clipped.xy[2 * i], y = s->clipped.xy[2 * i + 1];
        if ((x != 0 && x != W - 1) || (y != 0 && y != H - 1)) *last = 0;
    }
    // The clipped outline of a small area can keep a point off its corners however large
    // the ellipse grows (the crossings are truncated): one twice the area's size each way
    // covers it whole.
    if (w > 4 * (int64_t)W + 4 && h > 4 * (int64_t)H + 4) *last = 1;
    return 0;
}

int SunFrame(lvTransition *t, ShapeState *s, int32_t *done)
{
    int32_t last = 0;
    if (int err = BuildEllipse(t, s, s->extent, &last)) return err;
    if (last) *done = 1;
    if (!s->dryRun) {
        if (*done) {
            DrawWhole(t, s);
        } else {
            if (int err = FillPolygonIntoMask(&s->clipped, s->scratch, s->shapeMask)) return err;
            DrawShapeRect(t, s, 0, 0, t->width, t->height);
        }
    }
    s->extent += t->step;
    return 0;
}

}  // namespace

int SunStep(lvTransition *t, int32_t *done)
{
    if (t->runState == 0) {
        if (int err = AllocShapeState(t)) return err;
        ShapeState *s = EffectStateOf<ShapeState>(t);
        t->step = ShapeStep(t);
        return CountFramesDry(t, s, [&](int32_t *end) { return SunFrame(t, s, end); },
                              [&] { s->extent = t->step + 10; });
    }
    ShapeState *s = EffectStateOf<ShapeState>(t);
    if (t->runState == 2)
        return SeekShape(t, s, [&](int32_t *end) { return SunFrame(t, s, end); },
                         [&] { s->extent = t->step + 10; });
    if (int err = SunFrame(t, s, done)) return err;
    return FinishIndexedFrame(t);
}

// ---- Star ---------------------------------------------------------------------------------------

namespace {

int StarFrame(lvTransition *t, ShapeState *s, int32_t *done)
{
    int32_t W = t->width, H = t->height;
    int32_t sw, sh;
    ShapeSize(t, s->extent, 1, &sw, &sh);
    if (sw >= 4 * (int64_t)W) {
        *done = 1;
        DrawWhole(t, s);
    } else {
        int32_t M = (W - sw) / 2, T = (H - sh) / 2, N = T + (int32_t)(0.375 * sh);
        const int32_t points[11][2] = {
            {M, N},
            {M + (int32_t)(0.4 * sw), N},
            {M + sw / 2, T},
            {M + sw - (int32_t)(0.4 * sw), N},
            {M + sw - 1, N},
            {M + sw - (int32_t)(0.3 * sw), T + (int32_t)(0.6 * sh)},
            {M + sw - sw / 5, T + sh - 1},
            {M + sw / 2, T + sh - sh / 4},
            {M + sw / 5, T + sh - 1},
            {M + (int32_t)(0.3 * sw), T + (int32_t)(0.6 * sh)},
            {M, N},
        };
        s->polygon.count = 0;
        for (auto &pt : points)
            if (int err = AddPoint(&s->polygon, pt[0], pt[1])) return err;
        if (int err = FillShape(t, s)) return err;
        int32_t left = M > 0 ? M : 0, top = T > 0 ? T : 0;
        DrawShapeRect(t, s, left, top, sw < W ? sw : W, sh < H ? sh : H);
    }
    s->extent += t->step;
    return 0;
}

}  // namespace

int StarStep(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height;
    if (t->runState == 0) {
        if (int err = AllocShapeState(t)) return err;
        ShapeState *s = EffectStateOf<ShapeState>(t);
        int32_t step = ShapeStep(t);
        t->step = step;
        s->extent = step + 10;
        if (W < H) {
            int32_t frames = 1;
            for (int64_t size = step + 10;; size += step, frames++) {
                int32_t sw, sh;
                ShapeSize(t, (int32_t)size, 1, &sw, &sh);
                if (sw >= 4 * (int64_t)W) break;
            }
            t->frameCount = frames;
        } else {
            t->frameCount = EffectFrameCount(4 * (int64_t)W - step - 10, step);
        }
        return 0;
    }
    ShapeState *s = EffectStateOf<ShapeState>(t);
    if (t->runState == 2)
        return SeekShape(t, s, [&](int32_t *end) { return StarFrame(t, s, end); },
                         [&] { s->extent = t->step + 10; });
    if (int err = StarFrame(t, s, done)) return err;
    return FinishIndexedFrame(t);
}
