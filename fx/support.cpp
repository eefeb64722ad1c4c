// support.cpp - what the transition driver and every effect family share: the effect
// classes, the random pick and the mirror map, the clipped rectangle operations families
// draw with, the work-set blit, the end of a frame and seeking.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/lvtransition.h"
#include "platform/lvplatform.h"
#include "raster/lvblit.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"
#include "raster/lvraster.h"
#include "raster/lvrect.h"
#include "runtime/random.h"
#include "ui/display.h"
#include "ui/display_draw.h"

namespace {

// Both bounds belong to the range.
bool In(int32_t id, int32_t first, int32_t last) { return id >= first && id <= last; }

int64_t Area(const lvWindowRect &r) { return (int64_t)r.width * r.height; }

lvWindowRect Union(const lvWindowRect &a, const lvWindowRect &b)
{
    // In 64 bits and cut to the int range: an effect may sit at the very end of it.
    int64_t x1 = std::min(a.x, b.x), y1 = std::min(a.y, b.y);
    int64_t x2 = std::max((int64_t)a.x + a.width, (int64_t)b.x + b.width);
    int64_t y2 = std::max((int64_t)a.y + a.height, (int64_t)b.y + b.height);
    // Only the size needs the cut, as x1 and y1 are taken from the inputs. Edges at -2000000000
    // and 2000000000 span 4000000000, which becomes INT32_MAX.
    return {(int)x1, (int)y1, (int)std::min<int64_t>(x2 - x1, INT32_MAX), (int)std::min<int64_t>(y2 - y1, INT32_MAX)};
}

}  // namespace

// The rectangle joins what this frame drew (display coordinates). Rectangles that
// overlap or lie at most one pixel apart merge (a stripe's bands become one column);
// others stay apart, so a frame shows what it changed and not the span between. A full
// list merges the new one where that adds the least.
void AddEffectDamage(lvTransition *t, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return;
    lvWindowRect r = {x, y, width, height};
    int best = -1;
    bool near = false;
    int64_t bestGrowth = INT64_MAX;
    // The search stops at the first neighbour, and that one takes the new rectangle even if
    // another would grow less. The merged rectangle is not compared with the rest again, so
    // entries in the list may come to overlap.
    for (int i = 0; i < t->damageCount && !near; i++) {
        const lvWindowRect &o = t->damage[i];
        // A rectangle at 10 with width 5 ends before 15: one starting at 16 leaves a single pixel
        // free and merges, one starting at 17 stays apart. Both axes have to pass.
        near = r.x <= (int64_t)o.x + o.width + 1 && o.x <= (int64_t)r.x + r.width + 1 &&
               r.y <= (int64_t)o.y + o.height + 1 && o.y <= (int64_t)r.y + r.height + 1;
        int64_t growth = Area(Union(o, r)) - Area(o);
        if (near || growth < bestGrowth) best = i, bestGrowth = growth;
    }
    if (near || t->damageCount == FX_DAMAGERECTS) t->damage[best] = Union(t->damage[best], r);
    else t->damage[t->damageCount++] = r;
}

// ---- Classes --------------------------------------------------------------------------------

int IsEffectForObjects(int32_t id)
{
    return !(In(id, 74, 81) || In(id, 101, 104) || In(id, 111, 112) || In(id, 118, 131) || id == 133);
}

// Holds for three of the blending ids, and for these only when the picture is a background picture
// that carries pens.
int IsRgbOnlyEffectInPaletteMode(const lvTransition *t)
{
    return (t->effect == 97 || t->effect == 98 || t->effect == 114) && t->kind == FXKIND_BGPIC && t->newChunky;
}

int IsBlendingEffect(int32_t id) { return id == 97 || id == 98 || In(id, 114, 116) || In(id, 134, 139); }

// Three answers by id: needed in either mode, needed only outside layer mode, or (75 and 77)
// needed only in layer mode. An id in none of the lists gets 0.
int EffectNeedsOldPicture(const lvTransition *t)
{
    int32_t id = t->effect;
    if (id == 74 || id == 76 || In(id, 78, 81) || In(id, 101, 104) || In(id, 111, 112) || id == 115 ||
        In(id, 118, 131) || id == 133)
        return 1;
    if (In(id, 55, 73) || In(id, 84, 87) || In(id, 97, 100) || id == 114 || In(id, 116, 117) || id == 132 ||
        In(id, 134, 139))
        return !t->layerMode;
    if (id == 75 || id == 77) return t->layerMode != 0;
    return 0;
}

int IsWholeFrameEffect(int32_t id)
{
    return In(id, 55, 73) || In(id, 84, 87) || In(id, 99, 100) || In(id, 116, 117) || In(id, 132, 133);
}

int IsAlphaMixEffect(int32_t id) { return In(id, 115, 117) || In(id, 134, 138); }

// The ranges of IsWholeFrameEffect plus 47 to 54. The two lists are written out separately, so a
// new id has to be entered in both where both apply.
int HandlesTransparencyItself(int32_t id)
{
    return In(id, 47, 73) || In(id, 84, 87) || In(id, 99, 100) || In(id, 116, 117) || In(id, 132, 133);
}

int IsRandomExcluded(int32_t id) { return In(id, 34, 37) || In(id, 84, 87) || In(id, 134, 138); }

// Kinds other than hiding or removing a layer get 1 at once. For those two, the blending ids get
// 0, with 115 doing so only outside layer mode.
int HidesLayerForGrab(int32_t kind, int32_t id, int32_t layerMode)
{
    if (kind != FXKIND_HIDELAYER && kind != FXKIND_REMOVELAYER) return 1;
    if (id == 97 || id == 98 || id == 114 || In(id, 116, 117) || In(id, 134, 139)) return 0;
    if (id == 115 && !layerMode) return 0;
    return 1;
}

// The answer decides how SeekTransition reaches a frame. With 2 the step routine is called once in
// run state 2 and must work out its picture from the frame index alone; with 3 the frames are
// replayed from the start. The spiral (105) gives 3, as its position depends on the arms before
// it.
int EffectFrameKind(int32_t id)
{
    return In(id, 47, 81) || In(id, 84, 87) || In(id, 97, 104) || In(id, 111, 112) || In(id, 114, 139) ? 2 : 3;
}

// The mapping is its own inverse: 24 and 25 swap, 38 becomes 88 and 88 becomes 38 again. Ids
// outside the pairs come back unchanged.
int32_t ReverseEffectForUndo(int32_t id)
{
    switch (id) {
    case 24: return 25;
    case 25: return 24;
    case 26: return 27;
    case 27: return 26;
    case 30: return 31;
    case 31: return 30;
    case 32: return 33;
    case 33: return 32;
    default: break;
    }
    if (In(id, 38, 46)) return id + 50;
    if (In(id, 88, 96)) return id - 50;
    return id;
}

// Draws until an id passes, instead of moving a rejected one to its neighbour, which would make
// that neighbour come up more often. At least one id must stay allowed, or the loop would not end.
int32_t PickRandomEffect(int restricted)
{
    for (;;) {
        int32_t id = (int32_t)(NextRandomDouble() * 141);
        if (id == 113 || id >= 140) continue;
        if (restricted && !IsEffectForObjects(id)) continue;
        if (IsRandomExcluded(id)) continue;
        return id;
    }
}

int32_t NextEffectRandom15(void) { return NextRandom15(); }

// ---- Speeds and frame counts -------------------------------------------------------------------

int32_t EffectSpeedStep(int32_t speed, int32_t length, int32_t normal, int32_t fast, int32_t slow)
{
    // The three named speeds divide the length, so a smaller divisor means a larger step: 320 with
    // 30, 10 and 80 gives 10, 32 and 4. Other values are the step itself. A short length can give
    // 0, which callers have to raise before using it as a step.
    switch (speed) {
    case FX_NORMALSPEED: return length / normal;
    case FX_FASTSPEED: return length / fast;
    case FX_SLOWSPEED: return length / slow;
    default: return speed;
    }
}

// The bound is a quarter of the 32-bit range's upper half, 536870912, so a sum of up to three
// bounded speeds still fits in an int32_t.
int32_t BoundEffectSpeed(int32_t speed)
{
    const int32_t bound = 1 << 29;
    return speed > bound ? bound : speed < -bound ? -bound : speed;
}

// One frame for the start plus the dividend divided by the divisor, rounded up: 310 by 10 gives
// 32, 315 by 10 gives 33. With nothing left to cover, or a divisor below 1, the answer is still
// one frame.
int32_t EffectFrameCount(int64_t dividend, int64_t divisor)
{
    if (dividend <= 0 || divisor <= 0) return 1;
    return (int32_t)(1 + (dividend + divisor - 1) / divisor);
}

// A block from an earlier start is cleared and used again without being resized, so the size must
// not exceed the one it was allocated with.
int AllocEffectState(lvTransition *t, int32_t size)
{
    if (t->effectState) std::memset(t->effectState, 0, size);
    else if (!(t->effectState = AllocMemory(size, 1))) return ERR_MEM;
    return 0;
}

// ---- Rectangles -------------------------------------------------------------------------------

void CopyRectClipped(int32_t sx32, int32_t height32, int32_t sy32, lvBitMapHandle *sourceRgb,
                     lvBitMapHandle *sourceChunky, lvBitMapHandle *targetRgb, lvBitMapHandle *targetChunky,
                     int32_t tx32, int32_t ty32, int32_t width32, int32_t sourceWidth, int32_t sourceHeight,
                     int32_t targetWidth, int32_t targetHeight)
{
    // Clipped in 64 bits: a place near either end of the int range is far outside both.
    int64_t sx = sx32, sy = sy32, tx = tx32, ty = ty32, width = width32, height = height32;
    // A cut at the near edge of the source moves the target by the same amount, so pixels keep
    // their places: source -3, target 10 and width 8 become source 0, target 13 and width 5. The
    // target's near edge is treated likewise below, then the far edges shorten the size.
    if (sx < 0) width += sx, tx -= sx, sx = 0;
    if (sy < 0) height += sy, ty -= sy, sy = 0;
    if (width <= 0 || height <= 0) return;
    if (tx < 0) width += tx, sx -= tx, tx = 0;
    if (ty < 0) height += ty, sy -= ty, ty = 0;
    if (sx + width > sourceWidth) width = sourceWidth - sx;
    if (sy + height > sourceHeight) height = sourceHeight - sy;
    if (tx + width > targetWidth) width = targetWidth - tx;
    if (ty + height > targetHeight) height = targetHeight - ty;
    // Tested again because the cuts at the target and at the far edges can leave nothing. What
    // remains lies inside both pictures, so the casts to int lose nothing.
    if (width <= 0 || height <= 0) return;
    // Both planes: a palette display's picture buffer keeps its pens beside the colours
    // they show, and the pens are what later refreshes show again.
    if (sourceRgb && targetRgb)
        CopyBitmapRect(sourceRgb, (int)sx, (int)sy, targetRgb, (int)tx, (int)ty, (int)width, (int)height);
    if (sourceChunky && targetChunky)
        CombineBytePlanes(sourceChunky, (int)sx, (int)sy, targetChunky, (int)tx, (int)ty, (int)width, (int)height, 0, 0);
}

void BlitEffectRect(lvBitMapHandle *sourceRgb, int32_t sx, int32_t sy, lvEffectWorkSet *target, int32_t tx,
                    int32_t ty, int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight,
                    int32_t targetWidth, int32_t targetHeight, lvBitMapHandle *sourceMask, lvBitMapHandle *sourceAlpha,
                    lvBitMapHandle *sourceChunky, const uint32_t *sourcePalette, int32_t transparentPen,
                    lvTransition *t, int32_t flags)
{
    (void)sourcePalette;
    // A negative source start is refused here, not cut, so callers cut their rectangles first, as
    // EffectPictureRect does.
    if (!target || sx < 0 || sy < 0) return;
    int x = sx, y = sy, dx = tx, dy = ty, w = width, h = height;
    if (!ClipPlaneRect(&x, &y, &dx, &dy, &w, &h, sourceWidth, sourceHeight, targetWidth, targetHeight)) return;
    if (w <= 0 || h <= 0) return;
    // Without a transition there are no extra planes to look after. The flag also guards the later
    // reads of t, which are reached only when t is set.
    bool keepExtra = (flags & FXRECT_KEEPEXTRA) || !t;
    // Erasing changes the shape and leaves the pixels as they are. With FXRECT_OPAQUE it does the
    // reverse and makes the rectangle fully visible, which SeekTransition uses to start a hiding
    // effect from the whole picture.
    if (flags & FXRECT_ERASE) {
        bool opaque = flags & FXRECT_OPAQUE;
        if (target->alpha) FillBytePlaneRect(target->alpha, dx, dy, w, h, opaque ? 255 : 0);
        else if (target->mask) FillMaskRect(target->mask, dx, dy, w, h, opaque ? MASKVISIBLE : MASKINVISIBLE);
        if (!keepExtra && t->extraAlpha) FillBytePlaneRect(t->extraAlpha, dx, dy, w, h, opaque ? 255 : 0);
        if (!keepExtra && t->extraMask) FillMaskRect(t->extraMask, dx, dy, w, h, opaque ? MASKVISIBLE : MASKINVISIBLE);
    } else {
        // The shape first, then the pixels.
        if (sourceMask && target->mask) {
            // The first kind of shape that fits the target decides: mask to mask, alpha to alpha,
            // then the transparent pen into a mask. If none fits, the rectangle becomes fully
            // visible.
            CombineMasks(sourceMask, x, y, target->mask, dx, dy, w, h, (flags & FXRECT_ALPHAMODE) ? 0 : 2, nullptr, 0);
            if (!keepExtra && t->extraMask) FillMaskRect(t->extraMask, dx, dy, w, h, MASKVISIBLE);
        } else if (sourceAlpha && target->alpha) {
            CombineBytePlanesClipped(sourceAlpha, x, y, target->alpha, dx, dy, w, h, (flags & FXRECT_ALPHAMODE) ? 1 : 0,
                                     0);
            if (!keepExtra && t->extraAlpha) FillBytePlaneRect(t->extraAlpha, dx, dy, w, h, 255);
        } else if (sourceChunky && target->mask && transparentPen >= 0) {
            MaskFromBytePlane(sourceChunky, x, y, target->mask, dx, dy, w, h, MASKVANILLACOPY, 0, transparentPen);
        } else if (target->mask) {
            FillMaskRect(target->mask, dx, dy, w, h, MASKVISIBLE);
        } else if (target->alpha && !sourceAlpha) {
            FillBytePlaneRect(target->alpha, dx, dy, w, h, 255);
        }
        // Blending leaves target pixels outside the source's shape alone. The strange push relies
        // on this, since its two halves overlap and a plain copy of the second would wipe out the
        // rows of the first.
        if ((flags & FXRECT_BLEND) && sourceMask && sourceRgb && target->rgb)
            CopyBitmapRectMasked(sourceRgb, x, y, target->rgb, dx, dy, w, h, sourceMask);
        else if ((flags & FXRECT_BLEND) && sourceAlpha && sourceRgb && target->rgb)
            BlendBitmapRect(sourceRgb, x, y, target->rgb, dx, dy, w, h, sourceAlpha);
        else
            CopyImageRect(sourceRgb, sourceChunky, x, y, target->rgb, target->chunky, dx, dy, w, h);
    }
    if (!(flags & FXRECT_NOPRESENT) && target->present) target->present(target->context, dx, dy, w, h);
}

// The picture's own pixels at their own place: source and target position are the same, relative
// to the effect's area.
void EffectRect(lvTransition *t, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t flags)
{
    EffectPictureRect(t, t->newRgb, t->newChunky, t->newPalette, t->newMask, t->newAlpha, t->transparentPen, sx, sy,
                      width, height, flags);
}

void EffectPictureRect(lvTransition *t, lvBitMapHandle *rgb, lvBitMapHandle *chunky, const uint32_t *palette,
                       lvBitMapHandle *mask, lvBitMapHandle *alpha, int32_t pen, int32_t sx, int32_t sy,
                       int32_t width, int32_t height, int32_t flags)
{
    // Bands that start before the picture (curtains, reveals near an edge) keep their
    // part inside it: cut, not dropped, so a picture one pixel long is still drawn.
    if (sx < 0) width += sx, sx = 0;
    if (sy < 0) height += sy, sy = 0;
    if (sx + (int64_t)width > t->width) width = t->width - sx;
    if (sy + (int64_t)height > t->height) height = t->height - sy;
    if (width <= 0 || height <= 0) return;
    if (t->workSet) {
        // Reversed, the same calls that build the picture up take it away, so an effect family
        // needs no separate hiding code for its rectangles.
        if (t->reverse) flags |= FXRECT_ERASE;
        // Held back here, the rectangles are shown together by EndEffectFrame, except during a
        // replay, where that stays silent too.
        if (t->replay || t->layerEffects || t->presentThroughBuffer) flags |= FXRECT_NOPRESENT;
        BlitEffectRect(rgb, sx, sy, t->workSet, sx, sy, width, height, t->width, t->height, t->width, t->height, mask,
                       alpha, chunky, palette, pen, t, flags);
        return;
    }
    // A band whose place lies past the int range's end is on no output.
    if ((int64_t)t->x + sx > INT32_MAX || (int64_t)t->y + sy > INT32_MAX) return;
    // The cut above left sx and sy at 0 or more, so testing the upper end of the range was enough
    // for these sums. The damage is noted in the same display coordinates.
    BlitImage(t->state, rgb, sx, sy, t->directTarget, nullptr, nullptr, 0, t->x + sx, t->y + sy, width, height, t->width,
              t->height, t->bgpicWidth, t->bgpicHeight, t->blitFlags, mask, alpha, chunky, palette, pen, -1, -1, -1,
              t->clipRegion, nullptr);
    AddEffectDamage(t, t->x + sx, t->y + sy, width, height);
}

// Returns the background bitmap if an effect may write its pixels there itself, or null if it has
// to go through the blit. Layers, scaling, a clip region, a pen buffer or sprites each need work
// that a plain write would skip, and the rectangle must lie wholly inside, as nothing is cut here.
lvBitMapHandle *DirectEffectTarget(lvTransition *t, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (t->workSet || t->replay || t->scaledDisplay || t->clipRegion) return nullptr;
    lvDisplay *d = GetCurrentDisplay();
    if (!d) return nullptr;
    const lvBlitDisplay &b = d->select.blit;
    lvBitMapHandle *target = b.background.rgb;
    if (b.layers || b.scaling || b.target.kind != OUTPUT_DISPLAY || !target || b.background.chunky) return nullptr;
    int32_t dx = t->x + x, dy = t->y + y;
    if (dx < 0 || dy < 0 || dx + (int64_t)width > t->bgpicWidth || dy + (int64_t)height > t->bgpicHeight ||
        dx + (int64_t)width > target->width || dy + (int64_t)height > target->height)
        return nullptr;
    // Sprites would have to be drawn around: only the blit knows how.
    if (RasterSpritesInstalled()) return nullptr;
    return target;
}

// The background passed in should be the bitmap DirectEffectTarget returned; it is compared with
// the display's present one, so a null or outdated bitmap gives null.
lvBitMapHandle *DirectShownTarget(lvTransition *t, lvBitMapHandle *background)
{
    lvDisplay *d = background && !t->workSet && !t->replay ? GetCurrentDisplay() : nullptr;
    if (!d) return nullptr;
    const lvBlitDisplay &b = d->select.blit;
    lvBitMapHandle *shown = b.shown.rgb;
    // The refresh copies the background into the shown buffer (nothing drawn over it, as
    // DirectEffectTarget checked), which the window is presented from when no front
    // buffer stands in for it.
    if (b.background.rgb != background || !shown || shown == background || b.shown.chunky || d->frontBuffer.rgb ||
        shown != d->pictureBuffer.rgb || shown->width < background->width || shown->height < background->height)
        return nullptr;
    return shown;
}

// Presenting is off during a replay and while the display has a refresh mode set; the two helpers
// below both ask here first.
int ShownEffectPresents(lvTransition *t)
{
    lvDisplay *d = GetCurrentDisplay();
    return d && !t->replay && !d->refreshMode;
}

// A result of 0 means that presenting is off or that PresentDisplayRowsWritten itself returned 0;
// in the first case the writer is not called.
int PresentShownEffectRows(lvTransition *t, int32_t x, int32_t y, int32_t width, int32_t height,
                           lvWindowRowWriter write, void *user)
{
    return ShownEffectPresents(t) && PresentDisplayRowsWritten(GetCurrentDisplay(), x, y, width, height, write, user);
}

int PresentShownEffectRect(lvTransition *t, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!ShownEffectPresents(t)) return 0;
    lvDisplay *d = GetCurrentDisplay();
    lvWindowRect r = {x, y, width, height};
    PresentDisplayRects(d, &r, 1);
    return 1;
}

void FillEffectRect(lvTransition *t, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, int32_t pen,
                    int32_t flags)
{
    if (width <= 0 || height <= 0) return;
    if (t->workSet) {
        lvEffectWorkSet *set = t->workSet;
        // In a work set the pens take precedence and the colours are left alone. The display's
        // buffers further down get both, because there the pens are kept beside the colours they
        // show.
        if (set->chunky) FillBytePlaneRect(set->chunky, x, y, width, height, pen);
        else if (set->rgb) FillBitmapRect(set->rgb, x, y, width, height, colour);
        // The colour covers what lies below: a clear shape would let it show through.
        if (set->mask) FillMaskRect(set->mask, x, y, width, height, MASKVISIBLE);
        if (set->alpha) FillBytePlaneRect(set->alpha, x, y, width, height, 255);
        if (!(flags & FXRECT_NOPRESENT) && set->present) set->present(set->context, x, y, width, height);
        return;
    }
    lvDisplay *d = GetCurrentDisplay();
    if (!d) return;
    int dx = t->x + x, dy = t->y + y, w = width, h = height;
    // Cut to the background picture first, so that the fill and the damage cover the same
    // rectangle.
    ClipRectToBounds(0, 0, t->bgpicWidth, t->bgpicHeight, &dx, &dy, &w, &h);
    if (w <= 0 || h <= 0) return;
    if (t->directTarget) {
        FillBitmapRect(t->directTarget, dx, dy, w, h, colour);
    } else {
        lvBufferPair &pair = d->backgroundBuffer;
        if (pair.chunky) FillBytePlaneRect(pair.chunky, dx, dy, w, h, pen);
        if (pair.rgb) FillBitmapRect(pair.rgb, dx, dy, w, h, colour);
    }
    AddEffectDamage(t, dx, dy, w, h);
}

// The effect state must begin with these two integers. The edges start at the middle and move
// apart by one step per frame: with length 101, step 10 and frame 2, half is 51, edges[1] is 31
// and edges[0] is 70.
void SetGateEdges(lvTransition *t, int32_t length, int32_t frame)
{
    int32_t *edges = (int32_t *)t->effectState;
    int32_t half = (length + 1) / 2;
    edges[1] = half - t->step * frame;
    edges[0] = length - half + t->step * frame;
}

// A mask comes before an alpha, and a picture with neither counts as opaque. The plane is cleared
// before the mask is converted, so old values cannot remain outside the mask.
void FillAlphaFromSource(int32_t height, int32_t width, lvBitMapHandle *mask, lvBitMapHandle *alpha,
                         lvBitMapHandle *target)
{
    if (!target) return;
    if (mask) {
        FillBytePlaneRect(target, 0, 0, width, height, 0);
        ConvertMaskToAlpha(mask, 0, 0, target, 0, 0, width, height, 255);
    } else if (alpha) {
        CombineBytePlanes(alpha, 0, 0, target, 0, 0, width, height, 0, 0);
    } else {
        FillBytePlaneRect(target, 0, 0, width, height, 255);
    }
}

// Returns a new mask that the caller has to free, or null if there is no alpha, no memory or no
// access to the pixels.
lvBitMapHandle *ThresholdMaskFromAlpha(lvBitMapHandle *alpha, int32_t width, int32_t height)
{
    lvBitMapHandle *mask = alpha ? AllocMaskBitmap(nullptr, width, height, 1, nullptr, 0) : nullptr;
    if (!mask) return nullptr;
    uint8_t *bytes = nullptr;
    int rowBytes = 0;
    uintptr_t token = GetPlanePixels(alpha, &bytes, &rowBytes, 0);
    if (!token) {
        FreeBitmapHandle(mask);
        return nullptr;
    }
    int threshold = RasterState.transparentThreshold;
    // The loops stop at the smaller of the requested size and the plane's own. The comparison is
    // strict: with a threshold of 100, an alpha of 100 stays out and 101 is visible.
    for (int32_t y = 0; y < height && y < alpha->height; y++)
        for (int32_t x = 0; x < width && x < alpha->width; x++)
            if (bytes[(size_t)y * rowBytes + x] > threshold) PlotBitmapPixel(mask, x, y, MASKVISIBLE, 1);
    ReleasePlanePixels(token);
    return mask;
}

// The old value of copy is overwritten without being freed, so the caller releases it first. If
// the mask allocation fails, the new plane stays in copy and still belongs to the caller.
int MakeNewAlphaCopy(lvTransition *t, lvBitMapHandle **copy)
{
    if (!(*copy = AllocAlphaBitmap(t->width, t->height, 1, nullptr, 0))) return ERR_MEM;
    // A pen that counts as transparent goes before the picture's mask and alpha. It is turned into
    // a temporary mask, which is then converted like any other.
    if (CountingPen(t) >= 0) {
        lvBitMapHandle *mask = AllocMaskBitmap(nullptr, t->width, t->height, 1, nullptr, 0);
        if (!mask) return ERR_MEM;
        FillMaskRect(mask, 0, 0, t->width, t->height, MASKINVISIBLE);
        MaskFromPen(t->height, t->newChunky, CountingPen(t), mask, t->width, 1);
        FillAlphaFromSource(t->height, t->width, mask, nullptr, *copy);
        FreeBitmapHandle(mask);
    } else {
        FillAlphaFromSource(t->height, t->width, t->newMask, t->newAlpha, *copy);
    }
    return 0;
}

// The alpha copy is made anew at each call and only for a set with an alpha plane. The set's own
// alpha is not touched here; ShowWorkSetLevel fills it.
int PutNewPictureIntoWorkSet(lvTransition *t, lvBitMapHandle **alphaCopy)
{
    lvEffectWorkSet *set = t->workSet;
    CopyImageRect(t->newRgb, t->newChunky, 0, 0, set->rgb, set->chunky, 0, 0, t->width, t->height);
    if (!set->alpha) return 0;
    if (*alphaCopy) {
        FreeBitmapHandle(*alphaCopy);
        *alphaCopy = nullptr;
    }
    return MakeNewAlphaCopy(t, alphaCopy);
}

void ShowWorkSetLevel(lvTransition *t, lvBitMapHandle *alphaCopy, int32_t level, int32_t last)
{
    lvEffectWorkSet *set = t->workSet;
    int32_t W = t->width, H = t->height;
    if (set->alpha && alphaCopy) {
        // Scaled from the untouched copy each time. Scaling the set's own plane again would
        // multiply the levels: half of a half would leave a quarter.
        ScaleAlphaPlane(alphaCopy, set->alpha, W, H, level);
    } else if (set->chunky) {
        // Transparency runs against the level: level 64 gives 191, and level 255 gives 0.
        set->transparency = 255 - level;
    } else if (set->mask && last) {
        // A mask knows no levels in between, so it stays as it is until the last frame. Then it is
        // cleared, and only a full level puts the picture's shape in, taken from the pen, the
        // mask, the alpha or the whole area, in that order.
        FillMaskRect(set->mask, 0, 0, W, H, MASKINVISIBLE);
        if (level >= 255) {
            if (CountingPen(t) >= 0) MaskFromPen(H, t->newChunky, CountingPen(t), set->mask, W, 1);
            else if (t->newMask) CombineMasks(t->newMask, 0, 0, set->mask, 0, 0, W, H, MASKVANILLACOPY, nullptr, 0);
            else if (t->newAlpha) MaskFromBytePlane(t->newAlpha, 0, 0, set->mask, 0, 0, W, H, MASKVANILLACOPY, 0, 0);
            else FillMaskRect(set->mask, 0, 0, W, H, MASKVISIBLE);
        }
    }
    PresentWholeWorkSet(t);
}

// Frees what the transition owns and merely lets go of the rest. Pointers and flags are both
// cleared, so a second call finds nothing to free.
void FreeTransitionImages(lvTransition *t)
{
    if (t->ownsRgb) FreeBitmapHandle(t->newRgb);
    if (t->ownsMask) FreeBitmapHandle(t->newMask);
    if (t->ownsAlpha) FreeBitmapHandle(t->newAlpha);
    if (t->ownsChunky) FreeBitmapHandle(t->newChunky);
    if (t->ownsPalette) FreeMemory(t->newPalette);
    t->newRgb = t->newMask = t->newAlpha = t->newChunky = nullptr;
    t->newPalette = nullptr;
    t->ownsRgb = t->ownsMask = t->ownsAlpha = t->ownsChunky = t->ownsPalette = 0;
}

// ---- End of frame and seeking ------------------------------------------------------------------

void EndEffectFrame(lvTransition *t)
{
    if (t->workSet) {
        // A set whose rectangles were held back shows the whole picture once.
        if ((t->layerEffects || t->presentThroughBuffer) && !t->replay && t->workSet->present)
            t->workSet->present(t->workSet->context, 0, 0, t->width, t->height);
    } else if (!t->replay && t->damageCount) {
        // The rectangles went into the work buffer unshown: one presentation of all of them.
        // Frames drawn into the shown picture itself (a layer drawn plainly over the
        // composition) are only presented: composing again would undo them.
        lvDisplay *d = GetCurrentDisplay();
        // With a direct target the pixels are already in place, so the refresh mode decides
        // whether they are presented. Without one, the refresh composes the damaged rectangles.
        if (d && t->directTarget) {
            if (!d->refreshMode) PresentDisplayRects(d, t->damage, t->damageCount);
        } else if (d) {
            RefreshDisplayRects(t->state, d, t->damage, t->damageCount);
        }
    }
    // Frames drawn unshown keep their rectangles for the frame or finish that shows them:
    // a moving picture leaves the places it passed, not only its target, to be shown.
    if (!t->replay || t->workSet) t->damageCount = 0;
}

int SeekTransition(int32_t frame, lvTransition *t, int32_t force)
{
    if (EffectFrameKind(t->effect) == 2) {
        // Run state 2 lasts for this one call and is set back even when the routine fails, so the
        // next step plays on normally. The routine's done flag is dropped: a seek does not end the
        // transition.
        t->runState = 2;
        t->frameIndex = frame;
        int32_t done = 0;
        int code = t->stepRoutine(t, &done);
        t->runState = 1;
        return code;
    }
    // Replaying costs as many steps as the frame's number, so a frame already reached is skipped
    // unless forced.
    if (frame == t->frameIndex && !force) return 0;
    // The set must look as it did before frame 0: clear when showing, fully visible when hiding.
    // The source shapes are null because an erase does not read them.
    if (t->workSet)
        BlitEffectRect(t->newRgb, 0, 0, t->workSet, 0, 0, t->width, t->height, t->width, t->height, t->width,
                       t->height, nullptr, nullptr, nullptr, nullptr, -1, t,
                       FXRECT_ERASE | FXRECT_NOPRESENT | (t->reverse ? FXRECT_OPAQUE : 0));
    return ReplayFrames(frame, t);
}

// Reaching frame 5 runs frames 0 to 4 unshown, stopping at the first error. The index starts at 0
// because step routines such as the spiral reset themselves there.
int ReplayFrames(int32_t frame, lvTransition *t)
{
    t->runState = 1;
    t->replay = 1;
    t->frameIndex = 0;
    int code = 0;
    for (int32_t i = 0; i < frame && !code; i++) {
        int32_t done = 0;
        code = t->stepRoutine(t, &done);
    }
    t->replay = 0;
    // Set explicitly, so the index matches the request whatever the step routines counted, even
    // after an error.
    t->frameIndex = frame;
    return code;
}
