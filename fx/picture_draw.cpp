// picture_draw.cpp - drawing and scaling whole pictures for the effects that move them.
#include "fx/picture_draw.h"

#include <cstdint>

#include "raster/lvbitmap.h"
#include "raster/lvblit.h"
#include "raster/lvimage.h"
#include "raster/lvscale.h"

namespace {

// The first handle that exists gives the size, and 0 comes back when both are null.
int32_t WidthOf(const lvBitMapHandle *a, const lvBitMapHandle *b) { return a ? a->width : b ? b->width : 0; }
int32_t HeightOf(const lvBitMapHandle *a, const lvBitMapHandle *b) { return a ? a->height : b ? b->height : 0; }

}  // namespace

// The picture only borrows the transition's planes, so it must never go to FreeScaledPicture.
// Without the shape, the pen stays -1, which means no transparent pen.
lvEffectPicture NewEffectPicture(const lvTransition *t, bool withShape)
{
    lvEffectPicture p = {t->newRgb, nullptr, nullptr, t->newChunky, t->newPalette, t->depth, -1, t->width, t->height};
    if (withShape) p.mask = t->newMask, p.alpha = t->newAlpha, p.pen = t->transparentPen;
    return p;
}

lvEffectPicture OldEffectPicture(const lvTransition *t)
{
    // A grabbed plane takes precedence over the stored old one, decided separately for RGB and
    // pens.
    lvBitMapHandle *rgb = t->grabbedRgb ? t->grabbedRgb : t->oldRgb;
    lvBitMapHandle *chunky = t->grabbedChunky ? t->grabbedChunky : t->oldChunky;
    // The empty picture has size 0, so HasPixels rejects it and drawing or scaling it does
    // nothing.
    if (!rgb && !chunky) return lvEffectPicture{};
    // Only the pens need the palette: an RGB view is drawn as it is.
    return {rgb, nullptr, nullptr, rgb ? nullptr : chunky, t->oldPalette, t->oldDepth ? t->oldDepth : 24, -1,
            WidthOf(rgb, chunky), HeightOf(rgb, chunky)};
}

void DrawPictureRect(lvTransition *t, const lvEffectPicture &p, int32_t sx, int32_t sy, int32_t width,
                     int32_t height, int32_t u, int32_t v, int32_t flags)
{
    if (!HasPixels(p)) return;
    // Clip to the picture, then to the area, moving the other corner along.
    int64_t x0 = sx, y0 = sy, w = width, h = height, du = u, dv = v;
    // With sx = -10, width = 100 and u = 5, this gives x0 = 0, w = 90 and du = 15. The far edge du
    // + w stays at 105, and the 64-bit values keep such sums from overflowing.
    if (x0 < 0) w += x0, du -= x0, x0 = 0;
    if (y0 < 0) h += y0, dv -= y0, y0 = 0;
    if (x0 + w > p.width) w = p.width - x0;
    if (y0 + h > p.height) h = p.height - y0;
    // Raising x0 shrinks w by the same amount, so x0 + w still ends inside the picture as clipped
    // above.
    if (du < 0) w += du, x0 -= du, du = 0;
    if (dv < 0) h += dv, y0 -= dv, dv = 0;
    if (du + w > t->width) w = t->width - du;
    if (dv + h > t->height) h = t->height - dv;
    if (w <= 0 || h <= 0) return;
    if (t->workSet) {
        // In these same states EndWholeFrameUnlessSeeking does not present the work set either.
        if (t->replay || t->layerEffects || t->presentThroughBuffer || t->runState == 2) flags |= FXRECT_NOPRESENT;
        BlitEffectRect(p.rgb, (int32_t)x0, (int32_t)y0, t->workSet, (int32_t)du, (int32_t)dv, (int32_t)w, (int32_t)h,
                       p.width, p.height, t->width, t->height, p.mask, p.alpha, p.chunky, p.palette, p.pen, t, flags);
        return;
    }
    // A band whose place lies past the int range's end is on no output.
    if ((int64_t)t->x + du > INT32_MAX || (int64_t)t->y + dv > INT32_MAX) return;
    BlitImage(t->state, p.rgb, (int)x0, (int)y0, t->directTarget, nullptr, nullptr, 0, t->x + (int)du, t->y + (int)dv, (int)w,
              (int)h, p.width, p.height, t->bgpicWidth, t->bgpicHeight, t->blitFlags, p.mask, p.alpha, p.chunky,
              p.palette, p.pen, -1, -1, -1, t->clipRegion, nullptr);
    AddEffectDamage(t, t->x + (int32_t)du, t->y + (int32_t)dv, (int32_t)w, (int32_t)h);
}

// p and *out must be different objects, since clearing the planes of *out would empty p as well.
// Planes already in *out are overwritten without being freed.
int ScalePicture(const lvEffectPicture &p, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t tw, int32_t th,
                 lvEffectPicture *out)
{
    *out = p;
    out->rgb = out->mask = out->alpha = out->chunky = nullptr;
    out->width = out->height = 0;
    // An empty result also returns 0, so callers need HasPixels(*out) to tell whether there is a
    // picture.
    if (!HasPixels(p) || tw <= 0 || th <= 0 || sw <= 0 || sh <= 0) return 0;
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    if (int err = ScaleImage(p.rgb, p.mask, p.alpha, p.chunky, sx, sy, nullptr, nullptr, sw, sh, tw, th, 0, nullptr,
                             &rgb, &mask, &alpha, &pens))
        return err;
    out->rgb = rgb, out->mask = mask, out->alpha = alpha, out->chunky = pens;
    out->width = tw, out->height = th;
    return 0;
}

void FreeScaledPicture(lvEffectPicture *p)
{
    FreeBitmapSet(&p->rgb, &p->mask, &p->alpha, &p->chunky, nullptr);
    // Size 0 makes HasPixels false for the freed picture.
    p->width = p->height = 0;
}

void EffectBackground(const lvTransition *t, uint32_t *colour, int32_t *pen)
{
    uint32_t rgb = t->parameter == -1 ? 0 : (uint32_t)t->parameter & 0xFFFFFF;
    *colour = 0xFF000000u | rgb;  // opaque, as the pictures' own pixels
    const uint32_t *palette = t->newChunky ? t->newPalette : nullptr;
    // An RGB picture has no palette to search and gets pen 0, as does a failed search.
    int32_t nearest = palette ? FindNearestPen(rgb, palette, t->depth) : 0;
    *pen = nearest < 0 ? 0 : nearest;
}
