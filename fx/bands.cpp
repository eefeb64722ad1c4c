// bands.cpp - effects that uncover the new picture in straight bands: stripes (ids
// 0-13), blinds (14-23), curtains (24-27), bars (28) and quarters (29). Their frames
// build on each other; a seek replays them.
#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"

namespace {

struct StripesState {
    int32_t thickness, travelled;
};

int Stripes(lvTransition *t, int32_t *done, bool vertical)
{
    // W is the length a stripe travels and H the side the stripes are stacked along, so one body
    // serves both directions; AxisRect gets the flag to swap the axes back.
    int32_t W = vertical ? t->height : t->width, H = vertical ? t->width : t->height;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(StripesState))) return ERR_MEM;
        StripesState *s = EffectStateOf<StripesState>(t);
        int32_t variant = t->effect - (vertical ? 7 : 0);
        // Variants 1 to 6 give stripes of 2 to 64 pixels. Variant 0 takes the thickness from the
        // parameter instead.
        int32_t thickness = 1 << variant;
        if (variant == 0) {
            thickness = t->parameter;
            if (thickness == FX_RANDOMPARAMETER) {
                int32_t r1 = NextEffectRandom15(), r2 = NextEffectRandom15();
                // The divisor runs from 2 to 9, so for W = 640 the span lies between 71 and 320. A
                // W smaller than the divisor gives a span of 0, which must not reach the modulo. A
                // remainder of 0 is raised to 1 below.
                int32_t span = W / (r1 % 8 + 2);
                thickness = span > 0 ? r2 % span : 1;
            }
        }
        s->thickness = thickness < 1 ? 1 : thickness;
        t->step = ClampStep(EffectSpeedStep(t->speed, W, 70, 30, 200), W - 1);
        t->frameCount = EffectFrameCount(W - t->step, t->step);
        return 0;
    }
    StripesState *s = EffectStateOf<StripesState>(t);
    if (t->frameIndex == 0) s->travelled = 0;
    int32_t step = t->step, th = s->thickness;
    // The last strip is pulled back to end flush with the edge. With W = 100 and step 30 the
    // strips start at 0, 30, 60 and then 70 instead of 90, overlapping the one before.
    if (s->travelled >= W - step) {
        s->travelled = W - step;
        *done = 1;
    }
    // Stripes alternate: one grows from the near edge, its neighbour from the far one. The 64-bit
    // counter keeps twice a very large thickness from overflowing.
    for (int64_t top = 0; top < H; top += 2 * (int64_t)th) {
        AxisRect(t, vertical, s->travelled, (int32_t)top, step, th);
        AxisRect(t, vertical, W - step - s->travelled, (int32_t)(top + th), step, th);
    }
    s->travelled += step;
    return FinishEffectFrame(t);
}

struct BlindsState {
    int32_t size, count, extent;
};

// A frame of vertical blinds into a work set: columns a step wide at offset, offset +
// size... (count + 1 of them), drawn in bands of rows, every column's piece of a band
// before the next band, and each band shown once across the columns it holds. Drawn
// whole one after another, every column walked the height of three pictures a row at a
// time and was shown alone (a 1920x1080 layer: 241 columns a frame, under 60 frames/s);
// the pixels each column leaves are the same, and what a band shows between its columns
// is what the layer showed there already.
void BlindColumnsInBands(lvTransition *t, int32_t count, int32_t size, int32_t offset)
{
    const int32_t kBandRows = 32;
    lvEffectWorkSet *set = t->workSet;
    const bool shown = set->present && !(t->replay || t->layerEffects || t->presentThroughBuffer);
    for (int32_t top = 0; top < t->height; top += kBandRows) {
        const int32_t rows = t->height - top < kBandRows ? t->height - top : kBandRows;
        // An empty range to begin with: if no column touches the picture, left stays above right
        // and the band is not presented.
        int32_t left = t->width, right = 0;
        for (int32_t i = 0; i <= count; i++) {
            const int64_t x = (int64_t)i * size + offset;
            EffectRect(t, (int32_t)x, top, t->step, rows, FXRECT_NOPRESENT);
            // The columns are clipped to the picture before they widen the range, so present gets
            // no coordinates outside it.
            const int64_t from = x < 0 ? 0 : x, to = x + t->step > t->width ? t->width : x + t->step;
            if (from < to) left = from < left ? (int32_t)from : left, right = to > right ? (int32_t)to : right;
        }
        if (shown && left < right) set->present(set->context, left, top, right - left, rows);
    }
}

int Blinds(lvTransition *t, int32_t *done, bool vertical)
{
    int32_t W = vertical ? t->height : t->width, H = vertical ? t->width : t->height;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(BlindsState))) return ERR_MEM;
        BlindsState *s = EffectStateOf<BlindsState>(t);
        // The five sizes of each direction run from 8 to 128 pixels.
        s->size = 8 << (t->effect - (vertical ? 19 : 14));
        s->count = H / s->size;
        t->step = ClampStep(EffectSpeedStep(t->speed, s->size, 8, 3, 20), s->size / 2);
        t->frameCount = EffectFrameCount(s->size - t->step, t->step);
        return 0;
    }
    BlindsState *s = EffectStateOf<BlindsState>(t);
    if (t->frameIndex == 0) s->extent = t->step;
    // extent is the far edge of the strip drawn in each slat. With size 32 and step 5 it goes 5,
    // 10 and so on to 30, then 32 instead of 35, so the last strip covers 27 to 31.
    if (s->extent >= s->size) {
        s->extent = s->size;
        *done = 1;
    }
    if (vertical && t->workSet) {
        BlindColumnsInBands(t, s->count, s->size, s->extent - t->step);
    } else {
        // One slat more than count covers the remainder: 100 pixels in slats of 32 give count 3
        // and slats at 0, 32, 64 and 96.
        for (int32_t i = 0; i <= s->count; i++)
            AxisRect(t, !vertical, i * s->size + s->extent - t->step, 0, t->step, W);
    }
    s->extent += t->step;
    return FinishEffectFrame(t);
}

struct CurtainState {
    int32_t first, second;
};

// Curtains on rows (horizontal, L = H) or on columns (vertical, L = W).
int Curtain(lvTransition *t, int32_t *done, bool columns, bool opening)
{
    int32_t L = columns ? t->width : t->height, across = columns ? t->height : t->width;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(CurtainState))) return ERR_MEM;
        int32_t step = EffectSpeedStep(t->speed, L, 140, 60, 320);
        if (opening) {
            t->step = ClampStep(step, L / 4);
            t->frameCount = EffectFrameCount((int64_t)L - t->step - (L / 2 - 1) - 1, (int64_t)t->step + 1);
        } else {
            if (step < 1 || step > L / 2) step = 1;  // too large a step is 1, not L/2
            t->step = step;
            t->frameCount = EffectFrameCount(L / 2, (int64_t)t->step + 1);
        }
        return 0;
    }
    CurtainState *s = EffectStateOf<CurtainState>(t);
    int32_t step = t->step;
    if (opening) {
        // The two edges start side by side in the middle and move apart, each band being step + 1
        // wide. With L = 100 and step 9 the first frame draws 49 to 58 and 41 to 50.
        if (t->frameIndex == 0) s->first = L / 2, s->second = L / 2 - 1;
        // Both bands are held inside the picture at the end: in that example second stops at 90,
        // for 90 to 99, and first is raised to 9, for 0 to 9.
        if (s->second >= L - step - 1) {
            s->second = L - step - 1;
            *done = 1;
        }
        if (s->first - step < 0) s->first = step;
        AxisRect(t, !columns, s->second, 0, step + 1, across);
        AxisRect(t, !columns, s->first - step, 0, step + 1, across);
        s->first -= step + 1;
        s->second += step + 1;
    } else {
        if (t->frameIndex == 0) s->first = 0, s->second = L - 1;
        // The edges move inwards here, and the near one reaching the middle ends the run; second
        // needs no clamp of its own.
        if (s->first >= L / 2) {
            s->first = L / 2;
            *done = 1;
        }
        AxisRect(t, !columns, s->first, 0, step + 1, across);
        AxisRect(t, !columns, s->second - step, 0, step + 1, across);
        s->first += step + 1;
        s->second -= step + 1;
    }
    return FinishEffectFrame(t);
}

struct BarsState {
    int32_t phase;
};

}  // namespace

// These wrappers only fix the direction. The effect id has to agree with it, since Stripes and
// Blinds subtract the direction's first id to get a size.
int HStripesStep(lvTransition *t, int32_t *done) { return Stripes(t, done, false); }
int VStripesStep(lvTransition *t, int32_t *done) { return Stripes(t, done, true); }
int HBlindsStep(lvTransition *t, int32_t *done) { return Blinds(t, done, false); }
int VBlindsStep(lvTransition *t, int32_t *done) { return Blinds(t, done, true); }
int VOpenCurtainStep(lvTransition *t, int32_t *done) { return Curtain(t, done, true, true); }
int VCloseCurtainStep(lvTransition *t, int32_t *done) { return Curtain(t, done, true, false); }
int HOpenCurtainStep(lvTransition *t, int32_t *done) { return Curtain(t, done, false, true); }
int HCloseCurtainStep(lvTransition *t, int32_t *done) { return Curtain(t, done, false, false); }

int BarsStep(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(BarsState))) return ERR_MEM;
        int32_t step = t->speed == FX_NORMALSPEED || t->speed == FX_SLOWSPEED ? 1
                       : t->speed == FX_FASTSPEED                            ? 2
                                                                             : t->speed;
        if (step > 8) step = 8;
        t->step = step < 1 ? 1 : step;
        t->frameCount = EffectFrameCount(23, (int64_t)t->step + 1);
        return 0;
    }
    BarsState *s = EffectStateOf<BarsState>(t);
    if (t->frameIndex == 0) s->phase = 0;
    // The phase moves by step + 1 and may jump past the end, so it is set to 23, where the rows
    // reach their full 16 pixels. Step 8 gives the phases 0, 9, 18 and 23.
    if (s->phase > 22) {
        s->phase = 23;
        *done = 1;
    }
    int32_t p = s->phase;
    // Up to phase 8 columns 16 apart grow from 1 to 9 pixels; after that rows grow from 2 to 16
    // and fill what the columns left. Bars are redrawn from their start, so skipped phases leave
    // no gaps.
    if (p <= 8) {
        for (int32_t i = 0; i < W / 16; i++) EffectRect(t, 16 * i, 0, p + 1, H, 0);
        // What is left over beyond the whole cells is uncovered in full at once: a width of 100
        // has 6 columns and a strip from 96 to 99.
        EffectRect(t, 16 * (W / 16), 0, W % 16, H, 0);
    } else {
        for (int32_t i = 0; i < H / 16; i++) EffectRect(t, 0, 16 * i, W, p - 7, 0);
        EffectRect(t, 0, 16 * (H / 16), W, H % 16, 0);
    }
    s->phase += t->step + 1;
    return FinishEffectFrame(t);
}

namespace {
struct QuartersState {
    int32_t halfWidth, halfHeight, distance, odd;
};
}  // namespace

int QuartersStep(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(QuartersState))) return ERR_MEM;
        QuartersState *s = EffectStateOf<QuartersState>(t);
        s->halfWidth = W / 2, s->halfHeight = H / 2, s->odd = W % 2;
        // The speed is scaled by the width, but the bands travel down the height, hence the limit
        // of H / 4.
        t->step = ClampStep(EffectSpeedStep(t->speed, W, 70, 30, 200), H / 4);
        t->frameCount = EffectFrameCount((int64_t)H - s->halfHeight - t->step - 1, (int64_t)t->step + 1);
        return 0;
    }
    QuartersState *s = EffectStateOf<QuartersState>(t);
    int32_t step = t->step, hw = s->halfWidth, hh = s->halfHeight;
    if (t->frameIndex == 0) s->distance = 0;
    // The distance at which the bands reach the ends of their quarters. With H = 100 and step 9 it
    // is 40: the left bands end on 40 to 49 and 90 to 99, the right ones on 0 to 9 and 50 to 59.
    int32_t last = H - hh - step - 1;
    if (s->distance >= last) {
        s->distance = last;
        *done = 1;
    }
    int32_t d = s->distance, band = step + 1;
    EffectRect(t, 0, d, hw, band, 0);
    EffectRect(t, 0, hh + d, hw, band, 0);
    // The right half runs upwards while the left runs down, from the same distance.
    EffectRect(t, hw, H - hh - step - d - 1, hw, band, 0);
    EffectRect(t, hw, H - step - d - 1, hw, band, 0);
    // Two halves of an odd width miss the last column, so it is drawn separately, moving with the
    // right half.
    if (s->odd) {
        EffectRect(t, 2 * hw, H - hh - step - d - 1, 1, band, 0);
        EffectRect(t, 2 * hw, H - step - d - 1, 1, band, 0);
    }
    s->distance += band;
    return FinishEffectFrame(t);
}
