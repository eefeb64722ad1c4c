// stretch.cpp - stretch and zoom (ids 55-69): each frame scales the whole new picture to
// a size that grows by the step (or, hiding, shrinks) and draws it at the variant's place.
#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"
#include "fx/picture_draw.h"
#include "raster/lvblit.h"
#include "raster/lvimage.h"

namespace {

enum Group { WIDTH, OFFSETX, HEIGHT, OFFSETY, ZOOM };

// The extent is stepped after drawing, ready for the next frame. The last rectangle is what the
// previous frame covered; a hiding frame on a work set needs it to erase the strips it uncovers.
struct StretchState {
    int32_t extent;
    int32_t lastX, lastY, lastWidth, lastHeight;
};

Group GroupOf(int32_t id)
{
    switch (id) {
    case 55: case 60: return WIDTH;
    case 56: return OFFSETX;
    case 57: case 59: return HEIGHT;
    case 58: return OFFSETY;
    default: return ZOOM;
    }
}

// A zoom runs over the longer side: the extent is that side's size, and the shorter side follows
// by the ratio.
int32_t ReferenceSize(const lvTransition *t, Group g)
{
    if (g == WIDTH || g == OFFSETX) return t->width;
    if (g == HEIGHT || g == OFFSETY) return t->height;
    return t->width > t->height ? t->width : t->height;
}

// The extent grows for the edge-anchored stretches and the zooms when showing, and for
// the offset stretches when hiding.
bool Grows(const lvTransition *t, Group g) { return (g == OFFSETX || g == OFFSETY) == (t->reverse != 0); }

// The extent after n steps, for the start and for seeking. With a length of 320 and a step of 10,
// n = 3 gives 30 when growing and 290 when shrinking. The limits lie just outside 0 and the
// length, so the end tests in Stretch still hold for a large n.
int32_t Extent(const lvTransition *t, Group g, int64_t n)
{
    int64_t D = ReferenceSize(t, g), e = Grows(t, g) ? n * t->step : D - n * t->step;
    return (int32_t)(e < -1 ? -1 : e > D + t->step ? D + t->step : e);
}

// The scaled picture composed over the old picture's pixels beneath it, so that the frame
// covers the larger or smaller one before it. On an allocation failure the picture stays
// as it was.
void ComposeOverOld(lvTransition *t, lvEffectPicture *scaled, int32_t u, int32_t v)
{
    if (!scaled->mask && !scaled->alpha && !(scaled->chunky && scaled->pen >= 0)) return;
    lvEffectPicture old = OldEffectPicture(t);
    lvBitMapHandle *rgb = nullptr, *chunky = nullptr;
    if (AllocTargetBitmap(scaled->width, scaled->height, old.chunky != nullptr, &rgb, &chunky)) return;
    if (HasPixels(old))
        CopyRectClipped(u, scaled->height, v, old.rgb, old.chunky, rgb, chunky, 0, 0, scaled->width, old.width,
                        old.height, scaled->width, scaled->height);
    BlitImage(t->state, scaled->rgb, 0, 0, rgb, chunky, old.palette, old.depth, 0, 0, scaled->width, scaled->height,
              scaled->width, scaled->height, scaled->width, scaled->height,
              BLIT_NOREGION | BLIT_NOSPRITES | BLIT_NOOUTPUT, scaled->mask, scaled->alpha, scaled->chunky,
              scaled->palette, scaled->pen, -1, -1, -1, nullptr, nullptr);
    int32_t w = scaled->width, h = scaled->height;
    FreeScaledPicture(scaled);
    scaled->rgb = rgb, scaled->chunky = chunky;
    scaled->width = w, scaled->height = h;
    // The old pixels are part of the bitmap now, so no pen may count as transparent: with the pen
    // kept, old pixels of that number would drop out.
    scaled->pen = -1;
    if (chunky) scaled->palette = old.palette, scaled->depth = old.depth;
}

// Run state 0 fixes the step and the frame count, 2 computes the extent from the frame index, and
// a playing frame uses the extent the one before it left. The group turns the extent into a size
// or an offset, then the id gives the place.
int Stretch(lvTransition *t, int32_t *done)
{
    Group g = GroupOf(t->effect);
    int32_t W = t->width, H = t->height;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(StretchState))) return ERR_MEM;
        int32_t D = ReferenceSize(t, g);
        t->step = ClampStep(EffectSpeedStep(t->speed, D, 30, 10, 80), INT32_MAX);
        StretchState *s = EffectStateOf<StretchState>(t);
        s->extent = Extent(t, g, 1);
        s->lastX = s->lastY = 0, s->lastWidth = W, s->lastHeight = H;
        int64_t end = Grows(t, g) ? D : 0;
        // The first frame already stands one step in. A length of 320 at step 10 leaves 310 to go,
        // which gives 1 + 31 = 32 frames; 325 leaves 315 and gives 33, the last one cut to the
        // full size.
        int64_t distance = end ? end - s->extent : s->extent;
        t->frameCount = distance >= 1 ? EffectFrameCount(distance, t->step) : 1;
        return 0;
    }
    StretchState *s = EffectStateOf<StretchState>(t);
    if (t->runState == 2) s->extent = Extent(t, g, t->frameIndex);
    else if (t->frameIndex == 0) s->extent = Extent(t, g, 1), s->lastX = s->lastY = 0, s->lastWidth = W, s->lastHeight = H;
    bool showing = !t->reverse;
    int32_t e = s->extent, x = 0, y = 0, w = W, h = H;
    switch (g) {
    case WIDTH:
    case HEIGHT: {
        int32_t full = g == WIDTH ? W : H;
        if (showing && e >= full) e = full, *done = 1;
        else if (!showing && e < 1) e = 0, *done = 1;
        (g == WIDTH ? w : h) = e;
        break;
    }
    case OFFSETX:
    case OFFSETY: {
        int32_t full = g == OFFSETX ? W : H;
        if (!showing && e >= full) e = full, *done = 1;
        else if (showing && e < 1) e = 0, *done = 1;
        if (g == OFFSETX) x = e, w = W - e;
        else y = e, h = H - e;
        break;
    }
    case ZOOM: {
        int32_t M = W > H ? W : H;
        if (showing && e >= M) {
            *done = 1;
        } else if (!showing && e < 1) {
            w = h = 0;
            *done = 1;
        } else {
            double r = W > H ? (double)H / W : (double)W / H;
            // Truncated: for 320 by 200 at e = 30 the ratio 0.625 gives 18. A very flat picture
            // would reach 0 early, so the shorter side is held at 1 while the longer one still
            // shows.
            int32_t minor = (int32_t)(r * e);
            if (minor < 1) minor = 1;
            w = W < H ? minor : e;
            h = W < H ? e : minor;
        }
        break;
    }
    }
    switch (t->effect) {
    case 59: y = (H - h) / 2; break;
    case 60: x = (W - w) / 2; break;
    case 61: x = (W - w) / 2, y = (H - h) / 2; break;
    case 62: x = (W - w) / 2; break;
    case 63: x = W - w; break;
    case 64: x = W - w, y = (H - h) / 2; break;
    case 65: x = W - w, y = H - h; break;
    case 66: x = (W - w) / 2, y = H - h; break;
    case 67: y = H - h; break;
    case 68: y = (H - h) / 2; break;
    default: break;
    }
    lvEffectPicture scaled;
    lvEffectPicture fresh = NewEffectPicture(t, true);
    if (int err = ScalePicture(fresh, 0, 0, W, H, w, h, &scaled)) return err;
    if (t->workSet) {
        bool erasing = t->reverse;
        // After a jump the last rectangle says nothing about what the set shows, so the whole
        // shape is cleared and the picture put in afresh.
        if (t->runState == 2) {
            BlitEffectRect(nullptr, 0, 0, t->workSet, 0, 0, W, H, W, H, W, H, nullptr, nullptr, nullptr, nullptr, -1,
                           t, FXRECT_ERASE | FXRECT_NOPRESENT);
        } else if (erasing) {
            // Four bands between the last rectangle and the new one. Id 61 hiding 320 by 200 at
            // step 10 goes first to 310 by 193 at 5, 3: it clears 3 lines above, 5 columns on
            // either side and 4 lines below. Empty bands are dropped in EffectPictureRect.
            int32_t lx = s->lastX, ly = s->lastY, lw = s->lastWidth, lh = s->lastHeight;
            // With the reverse flag set these rectangles are erased.
            EffectRect(t, lx, ly, lw, y - ly, 0);
            EffectRect(t, lx, ly, x - lx, lh, 0);
            EffectRect(t, x + w, ly, lx + lw - x - w, lh, 0);
            EffectRect(t, lx, y + h, lw, ly + lh - y - h, 0);
        }
        // Called directly, not through EffectRect, which would turn the drawing into an erase
        // while the reverse flag is set and would read the source at the target's place.
        if (w >= 1 && h >= 1)
            BlitEffectRect(scaled.rgb, 0, 0, t->workSet, x, y, w, h, w, h, W, H, scaled.mask, scaled.alpha,
                           scaled.chunky, scaled.palette, scaled.pen, t,
                           t->runState == 2 || t->replay || t->presentThroughBuffer ? FXRECT_NOPRESENT : 0);
    } else if (w >= 1 && h >= 1) {
        ComposeOverOld(t, &scaled, x, y);
        DrawWholePicture(t, scaled, x, y, 0);
    }
    FreeScaledPicture(&scaled);
    s->extent += Grows(t, g) ? t->step : -t->step;
    s->lastX = x, s->lastY = y, s->lastWidth = w, s->lastHeight = h;
    return EndFrameUnlessSeeking(t);
}

}  // namespace

int StretchStep(lvTransition *t, int32_t *done) { return Stretch(t, done); }
