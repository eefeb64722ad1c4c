// shape_render.cpp - rendering a shape job into its image set (line-based, or
// as rectangles and vector outlines), and plain boxes filled straight into the
// current output.
//
// Depends on: images/lvshape.h, images/lvpaint.h, images/lvvectorshape.h,
// raster/lvplanes.h, raster/lvshapes.h, raster/lvgradient.h, raster/lvimage.h.
// Limits: script thread only.
#include <algorithm>
#include <climits>
#include <cstring>

#include "base/lverrors.h"
#include "platform/lvplatform.h"
#include "images/lvpaint.h"
#include "images/lvshape.h"
#include "images/lvvectorshape.h"
#include "raster/lvgradient.h"
#include "raster/lvimage.h"
#include "raster/lvkernels.h"
#include "raster/lvplanes.h"
#include "raster/lvraster.h"
#include "raster/lvshapes.h"

namespace {

// Scale of the 16.16 coordinates used for polygon points: one pixel is 65536 units, so pixel 9
// lies at 589824.
constexpr double kFix = 65536.0;

// A box counts as curved as soon as one corner radius is set, which takes it off the rectangle
// routes. SHAPE_PATH is not listed; the callers below also test for SHAPE_BOX, so a path still
// goes through coverage planes.
bool IsCurved(const lvShapeJob *j) {
    return j->type == SHAPE_CIRCLE || j->type == SHAPE_ELLIPSE || j->type == SHAPE_ARC ||
           (j->type == SHAPE_BOX && (j->cornerA || j->cornerB || j->cornerC || j->cornerD));
}

// A rectangle as a closed 16.16 polygon covering width x height pixels.
void RectPolygon(int width, int height, double out[10]) {
    // The far corners lie on the last pixel, not one past it: width 10 gives r = 9 * 65536. The
    // fifth point repeats the first to close the outline, so callers pass a count of 5.
    double r = (width - 1) * kFix, b = (height - 1) * kFix;
    const double p[10] = {0, 0, r, 0, r, b, 0, b, 0, 0};
    std::memcpy(out, p, sizeof p);
}

// One filled polygon into the image set; 0 or the painter's error (its coverage plane
// could not be made).
int FillPolygonInto(const lvShapeImages *img, const double *points, int count, int x, int y, int w, int h,
                     uint32_t colour, int transparency, lvBitMapHandle *source, int antiAlias, int thickness,
                     int thicknessY = 0) {
    // The request starts zeroed, and planes missing from the image set stay null in it. One helper
    // can therefore serve full image sets as well as a temporary set holding a single plane.
    lvOutlineRequest r{};
    r.colour = colour;
    r.xOffset = x, r.yOffset = y, r.width = w, r.height = h;
    r.rgb = img->rgb, r.mask = img->mask, r.alpha = img->alpha;
    r.points = points, r.count = count;
    r.transparency = transparency;
    r.maskMode = MASKVISIBLE;
    // A stroke and a hard fill exclude each other: thickness 3 gives filled 0, and thickness 0
    // gives filled 1 without anti-aliasing. An anti-aliased fill goes out with both filled and
    // outlineThickness at 0, so thickness 0 must not be passed where a hairline is wanted.
    r.filled = thickness > 0 ? 0 : !antiAlias;
    r.antiAlias = antiAlias;
    r.outlineThickness = thickness;
    r.outlineThicknessY = thicknessY;
    // The fill image supplies colours, so it is handed over only when there is an rgb plane to
    // receive them.
    r.source = img->rgb ? source : nullptr;
    return PaintOutline(&r);
}

}  // namespace

// Releases whatever the set owns and then resets it, so after a failure the caller holds an empty
// set and no stale handles. Temporary sets that only borrow a plane, such as those in RenderPens
// and RenderShapeLines, must not be passed here.
void FreeShapeImages(lvShapeImages *images) {
    FreeBitmapHandle(images->pens);
    FreeMemory(images->palette);
    FreeBitmapHandle(images->rgb);
    FreeBitmapHandle(images->mask);
    FreeBitmapHandle(images->alpha);
    FreeBitmapHandle(images->fillImage);
    *images = lvShapeImages{};
}

// Finds the palette that decides whether a shape may be drawn as pens. The pointer is the
// display's own and not a copy, so it must not be freed or kept. Without a palette the result is
// null and the depth 0.
const uint32_t *GetShapeOutputPalette(int *depth) {
    *depth = 0;
    const lvBlitDisplay *d = RasterState.currentDisplay;
    if (!d) return nullptr;
    // An off-screen target is judged by its own palette, while the display itself is judged by the
    // picture it shows, which must have both a depth and a palette.
    if (d->target.kind != OUTPUT_DISPLAY && d->target.palette) {
        *depth = d->target.depth;
        return d->target.palette;
    }
    if (d->target.kind == OUTPUT_DISPLAY && d->picture && d->picture->depth && d->picture->palette) {
        *depth = d->picture->depth;
        return d->picture->palette;
    }
    return nullptr;
}

// Chooses one of three kinds of image set, which the renderers then tell apart by their fields: a
// pen plane for palette outputs (pens), a lone alpha plane with one colour (colourOnly), or an rgb
// plane with either alpha or mask. On an error the set is left empty.
int AllocShapeImages(const lvShapeJob *job, int width, int height, int flags, lvShapeImages *images, void *state) {
    *images = lvShapeImages{};
    // Only its address matters: it gives CanDrawDirect a non-null pointer where the job has a
    // shadow or a border.
    int marker = 1;
    int depth;
    // Jobs that yield a mask or hand their images out skip the palette, so they cannot end up with
    // a pen plane. The depth is then left unset, which is fine because it is read only when a
    // palette was found.
    const uint32_t *palette = job->maskOnly || job->imagesOut ? nullptr : GetShapeOutputPalette(&depth);
    // Remapped anti-aliased shapes keep their coverage: the blit blends each edge pixel's
    // colour with the pen below and takes the nearest pen. A pen plane would cut the edge.
    const bool remap = job->paletteMode == PALETTEMODE_REMAP;
    if (palette && !(remap && job->antiAlias)) {
        lvPenPlaneRequest q{};
        q.width = width, q.height = height;
        q.targetPalette = palette;
        q.depth = depth;
        q.fillStyle = job->fillStyle;
        q.textureBrush = job->style.textureBrush;
        q.antialias = job->antiAlias;
        q.fillColour = job->colour, q.borderColour = job->borderColour, q.shadowColour = job->shadowColour;
        q.fillPen = job->style.drawPen, q.borderPen = job->style.borderPen, q.shadowPen = job->style.shadowPen;
        // Remapping overrides the pens of the style with the nearest palette entries for the three
        // job colours.
        if (remap) {  // the colours' own pens
            q.fillPen = FindNearestPen(job->colour, palette, depth);
            q.borderPen = FindNearestPen(job->borderColour, palette, depth);
            q.shadowPen = FindNearestPen(job->shadowColour, palette, depth);
        }
        q.pensGiven = job->paletteMode == PALETTEMODE_PEN;
        q.colourFilter = job->tags && HasColorFilter(job->tags->filters);
        q.flags = flags;
        lvPenPlaneResult r{};
        // A nonzero result is an error and ends the allocation. Success without a plane is
        // different: the code falls through to the sets below as if there were no palette.
        if (int rc = PreparePenPlane(state, &q, &r)) return rc;
        if (r.pens) {
            images->pens = r.pens;
            images->palette = r.palette;
            images->backgroundPen = r.backgroundPen;
            images->fillValue = r.fillValue, images->borderValue = r.borderValue;
            images->shadowValue = r.shadowValue;
            return 0;
        }
    }
    if (CanDrawDirect(job->hasShadow ? &marker : nullptr, job->hasBorder ? &marker : nullptr, job->fillStyle,
                      job->tags, flags)) {
        // The single colour travels beside the plane in the set, so no rgb plane is made. Code
        // that gets this set must cope with a null rgb.
        images->alpha = AllocAlphaBitmap(width, height, 1, nullptr, 0);
        if (!images->alpha) return ERR_ALLOCALPHA;
        images->colourOnly = 1;
        images->colour = job->colour;
        return 0;
    }
    images->rgb = AllocRgbBitmap(width, height, 0, nullptr);
    if (!images->rgb) return ERR_BITMAP;
    // Pixels the shape does not touch keep this 0, so the plane has a defined content wherever
    // nothing is painted.
    FillBitmapRect(images->rgb, 0, 0, width, height, 0);
    // The transparency of a border or shadow counts only if that part exists; a leftover value on
    // a job without a border does not force an alpha plane.
    bool transparency = job->fillTransparency || (job->hasBorder && job->borderTransparency) ||
                        (job->hasShadow && job->shadowTransparency);
    // Paths compose engine coverage, hard-edged (0 or 255) without anti-aliasing.
    if (job->antiAlias || transparency || job->type == SHAPE_PATH) {
        // Partial coverage needs a byte per pixel. An opaque, hard-edged job that is not a path
        // gets by with a mask: fill transparency 0 without anti-aliasing takes the other branch,
        // while fill transparency 1 comes here.
        images->alpha = AllocAlphaBitmap(width, height, 1, nullptr, 0);
        if (!images->alpha) {
            // The rgb plane already exists at this point and would leak if only the error were
            // returned.
            FreeShapeImages(images);
            return ERR_ALLOCALPHA;
        }
    } else {
        images->mask = AllocMaskBitmap(nullptr, width, height, 1, nullptr, 0);
        if (!images->mask) {
            FreeShapeImages(images);
            return ERR_ALLOCMASK;
        }
    }
    return 0;
}

// Fills a rectangle, or its one-pixel frame, in whichever planes are given. Mind the argument
// order: height comes first, y before x, and width after the rgb plane. The planes are written
// outright and not blended, so a later part replaces an earlier one.
void FillShapeRect(int height, int y, int x, lvBitMapHandle *rgb, int width, lvBitMapHandle *mask,
                   lvBitMapHandle *alpha, uint32_t colour, int transparency, int filled) {
    if (width <= 0 || height <= 0) return;
    auto one = [&](int rx, int ry, int rw, int rh) {
        if (rgb) FillBitmapRect(rgb, rx, ry, rw, rh, colour & 0xFFFFFFu);
        if (mask) FillMaskRect(mask, rx, ry, rw, rh, MASKVISIBLE);
        // Stores opacity, so transparency 55 is written as 200. Pen planes pass through here as
        // well, with the pen value in place of the transparency: value 5 is stored as 250, the
        // same inverted form the stamp in RenderShapeOutlined writes.
        if (alpha) FillBytePlaneRect(alpha, rx, ry, rw, rh, 255 - transparency);
    };
    // A box two pixels or less in either direction has no interior, so its frame is the whole box.
    // This also keeps height - 2 below from reaching zero.
    if (filled || width <= 2 || height <= 2) {
        one(x, y, width, height);
        return;
    }
    // The sides leave out the first and last row, which the two horizontal lines cover. A 5 x 4
    // frame is 5 + 5 + 2 + 2 = 14 pixels, each written once.
    one(x, y, width, 1);
    one(x, y + height - 1, width, 1);
    one(x, y + 1, 1, height - 2);
    one(x + width - 1, y + 1, 1, height - 2);
}

// Draws a translucent polygon over parts that are already there. The shape is first rendered as
// coverage into a temporary plane, then blended in one pass, so the colours below show through at
// the given transparency instead of being replaced.
int BlendFillThroughPlane(int width, int height, const double *points, int count, lvBitMapHandle *rgb,
                          lvBitMapHandle *alpha, int x, int y, uint32_t colour, int transparency, int fromX,
                          int fromY) {
    // Without an rgb plane there is nothing to blend with, and the call succeeds without drawing.
    if (width <= 0 || height <= 0 || !rgb) return 0;
    lvBitMapHandle *plane = AllocAlphaBitmap(width, height, 1, nullptr, 0);
    if (!plane) return ERR_MEM;
    lvOutlineRequest r{};
    r.colour = 0xFFFFFF;
    // The plane is a window into the polygon. With fromX 10 and width 30 the request gets offset
    // -10 and width 40, so a point at column 12 lands in column 2 of the plane.
    r.xOffset = -fromX, r.yOffset = -fromY;
    r.width = fromX + width, r.height = fromY + height;
    r.alpha = plane;
    r.points = points, r.count = count;
    r.filled = 1;
    int rc = PaintOutline(&r);
    if (rc == 0)
        BlendPixelsNativeClipped(nullptr, 0, 0, rgb, x, y, width, height, plane, alpha, 2, colour & 0xFFFFFFu,
                                 255 - transparency);
    FreeBitmapHandle(plane);
    // A failed lock on the private plane is reported as a memory error; other painter errors pass
    // unchanged.
    return rc == ERR_LOCKBMAP ? ERR_MEM : rc;
}

// Lays the job's pattern over the rectangle (x, y, w, h) of the bitmap, the part kept of a
// shape of fw x fh cut clipLeft, clipTop into it (its whole when not cut): only that part
// of the pattern is made. 0 or the error.
static int FillPatternRect(void *state, const lvShapeJob *job, lvBitMapHandle *bitmap, int x, int y, int w, int h,
                           int fw, int fh) {
    // Where the uncut pattern would begin, in bitmap coordinates. With x 5 and clipLeft 20 that is
    // -15. The sums are done in 64 bits so that large offsets cannot overflow before they are
    // clamped.
    const int64_t px = int64_t(x) - job->clipLeft, py = int64_t(y) - job->clipTop;
    const int64_t x0 = std::max<int64_t>({px, x, 0}), y0 = std::max<int64_t>({py, y, 0});
    // The end is the nearest of three limits: the pattern's, the rectangle's and the bitmap's.
    // From px -15 with fw 100, x 5 and w 30 these are 85, 35 and the bitmap's width.
    const int64_t x1 = std::min<int64_t>({px + fw, int64_t(x) + w, bitmap->width});
    const int64_t y1 = std::min<int64_t>({py + fh, int64_t(y) + h, bitmap->height});
    // A pattern with no visible part counts as success, so the caller keeps its images.
    if (x1 <= x0 || y1 <= y0) return 0;
    if (job->fillStyle == FILLGRADIENT) {
        // An uncut gradient needs no temporary bitmap: rectangle and whole shape are the same, so
        // the colours already run over the right distance.
        if (!job->clipLeft && !job->clipTop && fw == w && fh == h) {
            FillBitmapWithGradient(bitmap, x, y, w, h, &job->style.gradient);
            return 0;
        }
        // The gradient over the whole shape, kept to the part's rectangle.
        lvBitMapHandle *part = AllocRgbBitmap(int(x1 - x0), int(y1 - y0), 0, nullptr);
        if (!part) return ERR_BITMAP;
        // The gradient is laid out at full size from a negative start. With px -15 and x0 5 it
        // starts at -20, so column 0 of the part shows gradient column 20 and the colour run is
        // not squeezed into the visible piece.
        FillBitmapWithGradient(part, int(px - x0), int(py - y0), fw, fh, &job->style.gradient);
        CopyBitmapRect(part, 0, 0, bitmap, int(x0), int(y0), int(x1 - x0), int(y1 - y0));
        FreeBitmapHandle(part);
        return 0;
    }
    // The tiles are laid from the pattern's corner: a window that begins further in starts
    // that far into the tile.
    lvDrawStyle style = job->style;
    // Works on a local copy of the style, so the job keeps its own offsets. A textureX of 3 with
    // x0 5 and px -15 becomes 23; the remainder brings the 64-bit sum back into int range.
    style.textureX = int((int64_t(style.textureX) + (x0 - px)) % INT_MAX);
    style.textureY = int((int64_t(style.textureY) + (y0 - py)) % INT_MAX);
    return FillRectWithTexture(state, bitmap, nullptr, int(x0), int(y0), int(x1 - x0), int(y1 - y0), &style,
                               &job->transform.matrix);
}

// The fill image of a gradient or texture job: size w x h, the pattern over the bordered
// shape placed at (x, y) in it (a shape cut to its output: over its whole, from where
// its kept part begins). 0 or the error.
static int MakeFillImage(void *state, const lvShapeJob *job, int w, int h, int x, int y, lvShapeImages *images) {
    // For plain colours and outlines the fill image stays null, and later steps then use the job's
    // colour. On an error the set is not released here; both callers do that.
    if (job->fillStyle != FILLGRADIENT && job->fillStyle != FILLTEXTURE) return 0;
    images->fillImage = AllocRgbBitmap(w, h, 0, nullptr);
    if (!images->fillImage) return ERR_BITMAP;
    FillBitmapRect(images->fillImage, 0, 0, w, h, 0);
    return FillPatternRect(state, job, images->fillImage, x, y, job->shapeW, job->shapeH,
                           job->wholeShapeW ? job->wholeShapeW : job->shapeW,
                           job->wholeShapeH ? job->wholeShapeH : job->shapeH);
}

// Coverage planes of the fill and the border into the image set: on a colour-only set
// the fill's coverage scaled by its opacity (the blit paints the colour through it), else
// shadow, border and fill composed with their colours and transparencies.
static void ComposeCoverage(const lvShapeJob *job, lvShapeImages *images, lvBitMapHandle *fill, lvBitMapHandle *edge,
                            int shapeX, int shapeY, int shadowX, int shadowY, bool hasBorder) {
    // A colour-only set has no rgb plane to compose into, so just its alpha is written. A fill
    // transparency of 55 scales the coverage by 200.
    if (images->colourOnly) {
        CombineBytePlanesClipped(fill, 0, 0, images->alpha, shapeX, shapeY, job->shapeW, job->shapeH, 4,
                                 255 - job->fillTransparency);
        return;
    }
    lvShapeCompose c{};
    c.fill = fill;
    c.fillImage = images->fillImage;
    c.border = edge;
    c.target = images->rgb;
    c.targetAlpha = images->alpha;
    c.x = shapeX, c.y = shapeY;
    c.shadowX = shadowX, c.shadowY = shadowY;
    c.width = job->shapeW, c.height = job->shapeH;
    c.fillColour = job->colour, c.borderColour = job->borderColour, c.shadowColour = job->shadowColour;
    c.fillTransparency = job->fillTransparency;
    c.borderTransparency = job->borderTransparency;
    c.shadowTransparency = job->shadowTransparency;
    // The border flag comes from the caller and not from the job, because a line-based job can ask
    // for a border and still have no border points. It has to agree with whether an edge plane was
    // made.
    c.hasShadow = job->hasShadow, c.hasBorder = hasBorder;
    ComposeShapePlanes(&c);
}

// Where a line-based shape's points go in its canvas. A shape cut to the output keeps
// only the planes' part that shows (Coverage's clipLeft and clipTop, the canvas's cutX
// and cutY): its points are placed as in the whole canvas and the rasteriser's window,
// the cut shape's size from the shape's origin, keeps to the part made.
struct ShapePlacement {
    int x, y, w, h;
};
static ShapePlacement PlaceShape(const lvShapeJob *job, int x, int y) {
    // The origin moves back by the cut and the size grows by the same amount, so the far edge
    // stays put. With x 8, clipLeft 20 and shapeW 50 the result is x -12 and w 70, ending at 58
    // just as 8 + 50 does.
    return {x - job->clipLeft, y - job->clipTop, job->clipLeft + job->shapeW, job->clipTop + job->shapeH};
}

// Palette outputs: shadow, border and fill as pen values into the pen plane, hard-edged.
static int RenderPens(const lvShapeJob *job, const lvShapeImages *img, const double *points, int count,
                       const double *borderPoints, int borderCount, int shapeX, int shapeY, int shadowX,
                       int shadowY) {
    // A borrowed view that presents the pen plane as an alpha plane, so FillPolygonInto can write
    // pen values through its transparency argument. It owns nothing and must not be freed.
    lvShapeImages pens{};
    pens.alpha = img->pens;
    const bool border = job->hasBorder && borderCount > 0;
    const ShapePlacement at = PlaceShape(job, shapeX, shapeY), shadow = PlaceShape(job, shadowX, shadowY);
    // Parts go from back to front, each overwriting the one before: shadow, border, fill. The
    // shadow takes the border's outline when there is one, since the bordered shape is what casts
    // it.
    if (job->hasShadow)
        if (int rc = FillPolygonInto(&pens, border ? borderPoints : points, border ? borderCount : count, shadow.x,
                                     shadow.y, shadow.w, shadow.h, 0, img->shadowValue, nullptr, 0, 0))
            return rc;
    if (border)
        if (int rc = FillPolygonInto(&pens, borderPoints, borderCount, at.x, at.y, at.w, at.h, 0, img->borderValue,
                                     nullptr, 0, 0))
            return rc;
    // An outline job is stroked at least one pixel wide. A line width of 0 passed on as it is
    // would make FillPolygonInto treat the polygon as a filled one.
    return FillPolygonInto(&pens, points, count, at.x, at.y, at.w, at.h, 0, img->fillValue, nullptr, 0,
                           job->fillStyle == FILLNONE ? std::max(1, job->style.lineWidth) : 0,
                           job->fillStyle == FILLNONE ? job->lineWidthY : 0);
}

// Renders a line-based shape by one of four routes: pens, anti-aliased fill through coverage
// planes, anti-aliased stroke, or hard-edged painting straight into the set. Every failure leaves
// the image set empty; on success the caller owns the planes.
int RenderShapeLines(lvShapeJob *job, void *state, const double *points, int count, const double *borderPoints,
                     int borderCount, int shapeX, int shapeY, int shadowX, int shadowY, int canvasW, int canvasH,
                     int flags, lvShapeImages *images, uint32_t *colour) {
    int rc = AllocShapeImages(job, canvasW, canvasH, flags, images, state);
    if (rc) return rc;
    if (colour) *colour = images->colour;
    // Must come before the fill image and the routes below, which work on colour or alpha planes
    // that a pen set does not carry.
    if (images->pens) {
        rc = RenderPens(job, images, points, count, borderPoints, borderCount, shapeX, shapeY, shadowX, shadowY);
        if (rc) FreeShapeImages(images);
        return rc;
    }
    const bool aa = job->antiAlias != 0;
    // A border needs both the flag and points of its own. The same value then decides on the edge
    // plane and on which outline casts the shadow, so the steps cannot disagree.
    const bool border = job->hasBorder && borderCount > 0;
    // Anti-aliased shapes take their fill image at the shape's size; others at the canvas's.
    rc = aa ? MakeFillImage(state, job, job->shapeW, job->shapeH, 0, 0, images)
            : MakeFillImage(state, job, canvasW, canvasH, shapeX, shapeY, images);
    if (rc) {
        FreeShapeImages(images);
        return rc;
    }
    // Keeps a stroke at one pixel or more, because a thickness of 0 means a filled polygon to
    // FillPolygonInto.
    const int lineWidth = std::max(1, job->style.lineWidth);
    // The shape's own planes begin at its part that was kept.
    const ShapePlacement own = PlaceShape(job, 0, 0);
    // Fill and border are rendered as separate coverage planes and only then composed, so the soft
    // edge of the fill can be mixed with the border below it.
    if (aa && job->fillStyle != FILLNONE) {
        lvBitMapHandle *fill = AllocAlphaBitmap(job->shapeW, job->shapeH, 1, nullptr, 0);
        lvBitMapHandle *edge = border ? AllocAlphaBitmap(job->shapeW, job->shapeH, 1, nullptr, 0) : nullptr;
        // A missing edge plane is an error only if a border was asked for. Whichever plane was
        // made is released along with the image set.
        if (!fill || (border && !edge)) {
            FreeBitmapHandle(fill);
            FreeBitmapHandle(edge);
            FreeShapeImages(images);
            return ERR_MEM;
        }
        // Another borrowed view: its alpha points first at the fill plane and then at the edge
        // plane. Both stay owned by the local handles and are freed below.
        lvShapeImages cov{};
        cov.alpha = fill;
        // Coverage is drawn at transparency 0, in full strength. The job's own transparency is
        // applied in ComposeCoverage; applying it here as well would count it twice.
        rc = FillPolygonInto(&cov, points, count, own.x, own.y, own.w, own.h, 0xFFFFFF, 0, nullptr, 1, 0);
        if (!rc && border) {
            cov.alpha = edge;
            rc = FillPolygonInto(&cov, borderPoints, borderCount, own.x, own.y, own.w, own.h, 0xFFFFFF, 0, nullptr,
                                 1, 0);
        }
        if (rc) {
            FreeBitmapHandle(fill);
            FreeBitmapHandle(edge);
            FreeShapeImages(images);
            return rc;
        }
        ComposeCoverage(job, images, fill, edge, shapeX, shapeY, shadowX, shadowY, border);
        FreeBitmapHandle(fill);
        FreeBitmapHandle(edge);
        return 0;
    }
    if (aa) {  // FILLNONE: the outline stroked at the line width, its points in the whole canvas
        // The points are taken relative to the whole canvas, so the window is shifted by the
        // canvas cut and not by the shape's clip. With cutX 40 and canvasW 100 the offset is -40
        // and the width 140.
        rc = FillPolygonInto(images, points, count, -job->cutX, -job->cutY, job->cutX + canvasW, job->cutY + canvasH,
                             job->colour, job->fillTransparency, images->fillImage, 1, lineWidth);
        if (rc) FreeShapeImages(images);
        return rc;
    }
    const bool rgb = images->rgb != nullptr;
    const ShapePlacement at = PlaceShape(job, shapeX, shapeY), shadow = PlaceShape(job, shadowX, shadowY);
    // On an rgb set a part at transparency 255 adds nothing and is skipped. A set without rgb has
    // no such exception, and the part is still painted into its plane.
    if (job->hasShadow && !(rgb && job->shadowTransparency >= 255))
        rc = FillPolygonInto(images, border ? borderPoints : points, border ? borderCount : count, shadow.x, shadow.y,
                             shadow.w, shadow.h, job->shadowColour, job->shadowTransparency, nullptr, 0, 0);
    if (!rc && border && !(rgb && job->borderTransparency >= 255)) {
        // A translucent border above a shadow has to be blended, so that the shadow shows through
        // it. With no shadow there is nothing below, and the polygon can be written directly with
        // its transparency.
        if (job->hasShadow && job->borderTransparency) {
            rc = BlendFillThroughPlane(job->shapeW, job->shapeH, borderPoints, borderCount, images->rgb,
                                       images->alpha, shapeX, shapeY, job->borderColour, job->borderTransparency,
                                       job->clipLeft, job->clipTop);
        } else {
            rc = FillPolygonInto(images, borderPoints, borderCount, at.x, at.y, at.w, at.h, job->borderColour,
                                 job->borderTransparency, nullptr, 0, 0);
        }
    }
    if (!rc) {
        // Same rule for the fill, with the border or the shadow as what lies below. At 255 neither
        // call is made, and the area keeps what was painted before.
        if ((job->hasShadow || border) && job->fillTransparency) {
            if (job->fillTransparency < 255)
                rc = BlendFillThroughPlane(job->shapeW, job->shapeH, points, count, images->rgb, images->alpha,
                                           shapeX, shapeY, job->colour, job->fillTransparency, job->clipLeft,
                                           job->clipTop);
        } else {
            // The direct route, for an opaque fill or one with nothing below it. It is also where
            // the fill image is used, and where an outline job gets its line widths.
            rc = FillPolygonInto(images, points, count, at.x, at.y, at.w, at.h, job->colour, job->fillTransparency,
                                 images->fillImage, 0, job->fillStyle == FILLNONE ? lineWidth : 0,
                                 job->fillStyle == FILLNONE ? job->lineWidthY : 0);
        }
    }
    // Shared exit of the hard-edged route: each step runs only while rc is 0, so the first error
    // arrives here and the images are released once.
    if (rc) FreeShapeImages(images);
    return rc;
}

// ---- Plain boxes straight into the output ----------------------------------------------------

int CanFillShapeBoxDirectly(const lvShapeJob *job, const lvShapeOutput *o) {
    if (!o || job->type != SHAPE_BOX || IsCurved(job) || job->lineBased) return 0;
    if (!o->adapterInstalled && !o->canDrawToWindow) return 0;
    // Off-screen outputs may also carry an opaque shadow and border; the display takes only a bare
    // box with layers off. Any other kind of output is refused.
    bool image = o->kind == OUTPUT_IMAGE || o->kind == OUTPUT_MASK || o->kind == OUTPUT_ALPHA;
    bool display = o->kind == OUTPUT_DISPLAY && !o->layersOn && job->fillStyle >= FILLNONE &&
                   job->fillStyle <= FILLGRADIENT && !job->hasShadow && !job->hasBorder;
    if (!image && !display) return 0;
    if (job->fillTransparency && !o->adapterRealAlpha) return 0;
    if (image && ((job->hasShadow && job->shadowTransparency) || (job->hasBorder && job->borderTransparency))) return 0;
    // Cut works with rectangles only, so a clip that has a mask would lose its shape here.
    if (o->clip && o->clip->mask) return 0;
    // Filters work on a rendered image; a box written straight into the output has none.
    if (job->tags && (job->tags->name[0] || job->tags->transparency || HasEnabledFilter(job->tags->filters))) return 0;
    if (job->fillTransparency && (o->hardware || o->hardwareDoubleBuffer) && !o->adapterRealAlpha) return 0;
    bool pattern = job->fillStyle == FILLGRADIENT || job->fillStyle == FILLTEXTURE;
    if (pattern && o->hardware) return 0;
    if (o->comboMode == 2) return 0;
    if (job->fillStyle == FILLGRADIENT && o->kind == OUTPUT_DISPLAY && o->palette) return 0;
    // FillShapeBox writes a single pen, that of the fill colour, into the pen plane. A shadow or
    // border would come out in that same pen, so such jobs are refused.
    if (o->penPlane && (job->hasShadow || job->hasBorder)) return 0;
    if (o->videoPlaying) return 0;
    return 1;
}

namespace {

// The visible part of a rectangle. The flags record which sides were lost, so that a frame does
// not get a false line along the output's edge.
struct CutRect {
    int x, y, w, h;
    bool left, top, right, bottom;  // edges cut away
};

// Limits a rectangle to the clip rectangle if there is one, else to the output. Example: x -5 and
// w 20 in an output 10 wide gives x 0 and w 10, with left and right both marked as cut. Outside
// the bounds w or h turns out zero or negative, and callers have to test for that.
CutRect Cut(int x, int y, int w, int h, const lvShapeOutput *o) {
    int bx = 0, by = 0, bw = o->width, bh = o->height;
    if (o->clip) bx = o->clip->x, by = o->clip->y, bw = o->clip->width, bh = o->clip->height;
    CutRect c{};
    int x0 = std::max(x, bx), y0 = std::max(y, by);
    // The far edges are added in 64 bits, so a huge width is cut to the bounds instead of wrapping
    // round.
    int x1 = static_cast<int>(std::min<int64_t>(int64_t(x) + w, int64_t(bx) + bw));
    int y1 = static_cast<int>(std::min<int64_t>(int64_t(y) + h, int64_t(by) + bh));
    c.left = x0 > x, c.top = y0 > y, c.right = x1 < x + w, c.bottom = y1 < y + h;
    c.x = x0, c.y = y0, c.w = x1 - x0, c.h = y1 - y0;
    return c;
}

}  // namespace

// Draws a box into the current output, x and y being the corner of the box inside its border. A
// result of 0 means nothing was drawn and the image path must take over, so the checks that return
// 0 have to stay ahead of the first write. Other results are SHAPE_DRAWNDIRECTLY or an error.
int FillShapeBox(void *state, lvShapeJob *job, int x, int y, const lvBoxCanvas *canvas, const lvShapeOutput *o) {
    (void)canvas;
    const int b = job->hasBorder ? job->borderSize : 0;
    int left, top, right, bottom;
    GetShadowOffsets(job->hasShadow ? job->shadowSize : 0, job->shadowDirection, &left, &top, &right, &bottom);
    CutRect box = Cut(x, y, job->width, job->height, o);
    CutRect edge = Cut(x - b, y - b, job->width + 2 * b, job->height + 2 * b, o);
    // The shadow has the size of the bordered box and is moved by the difference of the offsets.
    // With x 50, b 2, right 6 and left 0 it begins at 54.
    CutRect shadow = Cut(x - b + right - left, y - b + bottom - top, job->width + 2 * b, job->height + 2 * b, o);
    bool anyCut = box.left || box.top || box.right || box.bottom || box.w <= 0 || box.h <= 0;
    // The gradient is drawn over the visible rectangle, so a cut box would show the whole colour
    // run squeezed into what is left.
    if (job->fillStyle == FILLGRADIENT && anyCut) return 0;
    // Cutting the left or top side moves the corner the tiles are laid from. A cut on the right or
    // bottom leaves that corner alone and is allowed.
    if (job->fillStyle == FILLTEXTURE && (box.left || box.top)) return 0;
    // The overlap test is optional: an output without the callback goes on to draw.
    if (o->SpriteOverlaps && o->SpriteOverlaps(o->context, x, y, job->width, job->height)) return 0;
    if ((o->hardwareDoubleBuffer || o->adapterRealAlpha) && job->fillTransparency &&
        (job->fillStyle == FILLGRADIENT || job->fillStyle == FILLTEXTURE))
        return 0;
    // A mask that inverts what is drawn takes the union of shadow and box once: the image
    // path draws it as one plane.
    if (o->kind == OUTPUT_MASK && o->maskMode == MASKXOR && job->hasShadow) return 0;
    const bool visible = box.w > 0 && box.h > 0;
    if (o->kind == OUTPUT_DISPLAY || o->hardwareDoubleBuffer) {
        // Without a way into the display (or its buffer, for a gradient) the image path draws.
        if (!o->FillDisplayRect || (job->fillStyle == FILLGRADIENT && !o->rgb)) return 0;
        // A bare box wholly outside the output is finished already. It must not return 0, or the
        // image path would render it for nothing.
        if (!visible && !job->hasBorder && !job->hasShadow) return SHAPE_DRAWNDIRECTLY;
        // On a palette output the value passed on is a pen number and not an RGB colour.
        uint32_t colour = o->palette ? static_cast<uint32_t>(GetPenForColor(job->colour, o->palette, o->depth))
                                     : job->colour;
        if (visible && job->fillStyle == FILLGRADIENT)
            FillBitmapWithGradient(o->rgb, box.x, box.y, box.w, box.h, &job->style.gradient);
        if (visible && job->fillStyle == FILLNONE) {
            // Only the edges left inside the output: a cut edge is not part of the frame.
            if (!box.top) o->FillDisplayRect(o->context, box.x, box.y, box.w, 1, colour, FILLCOLOR);
            if (!box.bottom) o->FillDisplayRect(o->context, box.x, box.y + box.h - 1, box.w, 1, colour, FILLCOLOR);
            if (!box.left) o->FillDisplayRect(o->context, box.x, box.y, 1, box.h, colour, FILLCOLOR);
            if (!box.right) o->FillDisplayRect(o->context, box.x + box.w - 1, box.y, 1, box.h, colour, FILLCOLOR);
        } else if (visible) {
            // A gradient box passes here too, after its pixels were put into o->rgb; the fill
            // style handed over tells the callee which kind of box it is.
            o->FillDisplayRect(o->context, box.x, box.y, box.w, box.h, colour, job->fillStyle);
        }
    } else {
        // Colours are written only for an image output. For a selected mask or alpha channel this
        // stays null, which also decides the mask mode and the alpha value further down.
        lvBitMapHandle *rgb = o->kind == OUTPUT_IMAGE ? o->rgb : nullptr;
        if (rgb) {
            // The border is a full rectangle and not a ring; the box painted after it covers the
            // middle. Changing the order would hide the box or the border.
            if (job->hasShadow && shadow.w > 0 && shadow.h > 0)
                FillBitmapRect(rgb, shadow.x, shadow.y, shadow.w, shadow.h, job->shadowColour);
            if (job->hasBorder && edge.w > 0 && edge.h > 0)
                FillBitmapRect(rgb, edge.x, edge.y, edge.w, edge.h, job->borderColour);
            if (visible) {
                switch (job->fillStyle) {
                case FILLNONE:
                    if (!box.top) FillBitmapRect(rgb, box.x, box.y, box.w, 1, job->colour);
                    if (!box.bottom) FillBitmapRect(rgb, box.x, box.y + box.h - 1, box.w, 1, job->colour);
                    if (!box.left) FillBitmapRect(rgb, box.x, box.y, 1, box.h, job->colour);
                    if (!box.right) FillBitmapRect(rgb, box.x + box.w - 1, box.y, 1, box.h, job->colour);
                    break;
                case FILLCOLOR:
                    // With no alpha channel to hold the transparency, the colour is mixed into the
                    // pixels right here. If there is one, the plain colour is stored and 255 -
                    // fillTransparency goes into the alpha plane below.
                    if (job->fillTransparency && !o->alpha && !o->hardware) {
                        lvScopedLock lock(rgb, 0);
                        if (lock)
                            FillRectPixels(lock.lock.pixels, box.x, box.y, box.w, box.h, job->colour,
                                           255 - job->fillTransparency, lock.lock.rowLength, lock.lock.format);
                    } else {
                        // Hardware surfaces take the transparency in the top byte: 128 adds
                        // 0x80000000 to the colour. Elsewhere that byte gets nothing.
                        uint32_t c = job->colour | (o->hardware ? uint32_t(job->fillTransparency) << 24 : 0);
                        FillBitmapRect(rgb, box.x, box.y, box.w, box.h, c);
                    }
                    break;
                case FILLGRADIENT: FillBitmapWithGradient(rgb, box.x, box.y, box.w, box.h, &job->style.gradient); break;
                default: {
                    // The texture call gets the whole box and not the cut one, so the tiles start
                    // at the box's real corner.
                    int rc = FillRectWithTexture(state, rgb, nullptr, x, y, job->width, job->height, &job->style,
                                                 &job->transform.matrix);
                    if (rc) return rc;
                }
                }
            }
        }
        // The selected mask or alpha channel: shadow, then the bordered box (or the box).
        const CutRect &area = job->hasBorder ? edge : box;
        // The geometry is kept apart from the kind of plane: mask and alpha each pass their own
        // fill call, so both channels cover exactly the same pixels.
        auto frame = [&](auto fillRect) {
            if (job->fillStyle == FILLNONE && !job->hasBorder) {
                // Every pixel of the frame once: a mask that inverts what is drawn would
                // give the corners (or a box one pixel high or wide) back as they were.
                const bool topRow = !box.top, bottomRow = !box.bottom && !(topRow && box.h == 1);
                // The sides run between the rows already drawn. An uncut 5 x 4 box has sides of 2
                // rows; a box 1 high has y0 equal to y1 and gets no sides.
                const int y0 = box.y + (topRow ? 1 : 0), y1 = box.y + box.h - (bottomRow ? 1 : 0);
                if (topRow) fillRect(box.x, box.y, box.w, 1);
                if (bottomRow) fillRect(box.x, box.y + box.h - 1, box.w, 1);
                if (!box.left && y1 > y0) fillRect(box.x, y0, 1, y1 - y0);
                // In a box one pixel wide the right side is the same column as the left, so it is
                // left out when the left one was drawn.
                if (!box.right && !(!box.left && box.w == 1) && y1 > y0) fillRect(box.x + box.w - 1, y0, 1, y1 - y0);
            } else if (area.w > 0 && area.h > 0) {
                fillRect(area.x, area.y, area.w, area.h);
            }
        };
        if (o->mask) {
            // When the image itself is drawn, its mask is simply set to match. The output's own
            // mask mode applies only while the mask is the selected channel.
            int mode = rgb ? MASKVANILLACOPY : o->maskMode;
            if (job->hasShadow && shadow.w > 0 && shadow.h > 0)
                FillMaskRect(o->mask, shadow.x, shadow.y, shadow.w, shadow.h, mode);
            frame([&](int rx, int ry, int rw, int rh) { FillMaskRect(o->mask, rx, ry, rw, rh, mode); });
        }
        if (o->alpha) {
            int value;
            // One value serves both shadow and box. Beside an image it is the fill's opacity, on a
            // pen plane the pen of the fill colour, and on a selected alpha channel the chosen
            // intensity, with VANILLACOPY standing for 255.
            if (rgb) value = 255 - job->fillTransparency;
            else if (o->penPlane && o->palette) value = GetPenForColor(job->colour, o->palette, o->depth);
            else value = o->alphaIntensity == VANILLACOPY ? 255 : o->alphaIntensity;
            if (job->hasShadow && shadow.w > 0 && shadow.h > 0)
                FillBytePlaneRect(o->alpha, shadow.x, shadow.y, shadow.w, shadow.h, value);
            frame([&](int rx, int ry, int rw, int rh) { FillBytePlaneRect(o->alpha, rx, ry, rw, rh, value); });
        }
    }
    // Reports one rectangle enclosing everything drawn, beginning with the box and widened by the
    // border and shadow the job has.
    if (o->softwareDoubleBuffer && o->AddDamage) {
        int ux = box.x, uy = box.y, uw = std::max(0, box.w), uh = std::max(0, box.h);
        for (const CutRect *r : {&edge, &shadow})
            if (r->w > 0 && r->h > 0 && ((r == &edge && job->hasBorder) || (r == &shadow && job->hasShadow))) {
                // If the box itself is off the output, the first visible part replaces the empty
                // start. Merging with it would stretch the area to a spot where nothing was drawn.
                if (uw <= 0 || uh <= 0) ux = r->x, uy = r->y, uw = r->w, uh = r->h;
                else MergeRects(&ux, &uy, &uw, &uh, r->x, r->y, r->w, r->h);
            }
        if (uw > 0 && uh > 0) o->AddDamage(o->context, ux, uy, uw, uh);
    }
    return SHAPE_DRAWNDIRECTLY;
}

// Renders boxes, curved shapes and paths. A plain box may go straight to the output, in which case
// the image set stays empty and the result is nonzero; otherwise it is filled as rectangles. The
// rest gets its coverage from a vector outline. A result of 0 means the images are ready and
// belong to the caller.
int RenderShapeOutlined(void *state, lvShapeJob *job, int outX, int outY, int canvasW, int canvasH, int shapeX,
                        int shapeY, int shadowX, int shadowY, int flags, lvShapeImages *images, uint32_t *colour,
                        const lvShapeOutput *output) {
    *images = lvShapeImages{};
    const bool plain = job->type == SHAPE_BOX && !IsCurved(job);
    // A box cut to its output lays its pattern over its whole: the image path does.
    const bool pattern = job->fillStyle == FILLGRADIENT || job->fillStyle == FILLTEXTURE;
    if (plain && !(job->wholeShapeW && pattern) && CanFillShapeBoxDirectly(job, output)) {
        const int b = job->hasBorder ? job->borderSize : 0;
        lvBoxCanvas canvas{outX, outY, canvasW, canvasH, shapeX, shapeY, shadowX, shadowY};
        // shapeX and shapeY mark the corner of the bordered shape, whereas FillShapeBox expects
        // the corner of the box inside it, hence the added b.
        int rc = FillShapeBox(state, job, outX + shapeX + b, outY + shapeY + b, &canvas, output);
        if (rc) return rc;  // drawn directly, or an error
    }
    int rc = AllocShapeImages(job, canvasW, canvasH, flags, images, state);
    if (rc) return rc;
    if (colour) *colour = images->colour;
    const bool rgb = images->rgb != nullptr;
    // Pen sets go first because they have neither rgb nor mask. The pen value takes the place of
    // the transparency, and the rectangles overwrite each other from shadow to fill.
    if (plain && images->pens) {
        const int b = job->hasBorder ? job->borderSize : 0;
        const int sw = job->width + 2 * b, sh = job->height + 2 * b;
        if (job->hasShadow)
            FillShapeRect(sh, shadowY, shadowX, nullptr, sw, nullptr, images->pens, 0, images->shadowValue, 1);
        if (job->hasBorder)
            FillShapeRect(sh, shapeY, shapeX, nullptr, sw, nullptr, images->pens, 0, images->borderValue, 1);
        FillShapeRect(job->height, shapeY + b, shapeX + b, nullptr, job->width, nullptr, images->pens, 0,
                      images->fillValue, job->fillStyle != FILLNONE);
        return 0;
    }
    if (plain) {
        const int b = job->hasBorder ? job->borderSize : 0;
        const int sw = job->width + 2 * b, sh = job->height + 2 * b;
        double rect[10];
        if (job->hasShadow && !(rgb && job->shadowTransparency >= 255))
            FillShapeRect(sh, shadowY, shadowX, images->rgb, sw, images->mask, images->alpha, job->shadowColour,
                          job->shadowTransparency, 1);
        if (job->hasBorder && !(rgb && job->borderTransparency >= 255)) {
            // As in the line-based renderer, a translucent border is blended only if a shadow lies
            // below it; otherwise it is written directly.
            if (job->hasShadow && job->borderTransparency) {
                RectPolygon(sw, sh, rect);
                rc = BlendFillThroughPlane(sw, sh, rect, 5, images->rgb, images->alpha, shapeX, shapeY,
                                           job->borderColour, job->borderTransparency);
            } else {
                FillShapeRect(sh, shapeY, shapeX, images->rgb, sw, images->mask, images->alpha, job->borderColour,
                              job->borderTransparency, 1);
            }
        }
        const int bx = shapeX + b, by = shapeY + b, w = job->width, h = job->height;
        if (!rc) {
            // Patterns are kept out of the blend because it knows just one colour.
            if ((job->hasShadow || job->hasBorder) && job->fillTransparency && !pattern) {
                // At 255 the fill is invisible and the border or shadow below stays as it is.
                if (job->fillTransparency < 255) {
                    RectPolygon(w, h, rect);
                    rc = BlendFillThroughPlane(w, h, rect, 5, images->rgb, images->alpha, bx, by, job->colour,
                                               job->fillTransparency);
                }
            } else if (pattern) {
                // A pattern takes two steps: first the mask or alpha is set for the whole box,
                // with rgb passed as null, then the pattern's colours go into the rgb plane.
                FillShapeRect(h, by, bx, nullptr, w, images->mask, images->alpha, 0, job->fillTransparency, 1);
                if (rgb)
                    rc = FillPatternRect(state, job, images->rgb, bx, by, w, h, job->wholeShapeW ? job->wholeShapeW : w,
                                         job->wholeShapeH ? job->wholeShapeH : h);
            } else {
                // For FILLNONE the last argument is 0, and only the one-pixel frame is drawn.
                FillShapeRect(h, by, bx, images->rgb, w, images->mask, images->alpha, job->colour,
                              job->fillTransparency, job->fillStyle != FILLNONE);
            }
        }
        if (rc) FreeShapeImages(images);
        return rc;
    }
    // Curved shapes: coverage from the vector engine, then composed like the line-based renderer.
    rc = MakeFillImage(state, job, job->shapeW, job->shapeH, 0, 0, images);
    // Both start as null so that the common clean-up at the end also works when an earlier step
    // failed before they were made.
    lvBitMapHandle *fill = nullptr, *edge = nullptr;
    // A colour-only set whose alpha plane is the shape's, unscaled, takes the coverage
    // straight: composing it would copy the plane byte for byte.
    const bool fillIsAlpha = images->colourOnly && images->alpha && !job->fillTransparency && !job->hasBorder &&
                             shapeX == 0 && shapeY == 0 && images->alpha->width == job->shapeW &&
                             images->alpha->height == job->shapeH;
    if (!rc) {
        // The fill handle may be the set's own alpha plane. It then belongs to the image set, and
        // the release at the end must pass it by or it would be freed twice.
        fill = fillIsAlpha ? images->alpha : AllocAlphaBitmap(job->shapeW, job->shapeH, 1, nullptr, 0);
        edge = job->hasBorder ? AllocAlphaBitmap(job->shapeW, job->shapeH, 1, nullptr, 0) : nullptr;
        if (!fill || (job->hasBorder && !edge)) rc = ERR_MEM;
    }
    if (!rc) {
        const int b = job->hasBorder ? job->borderSize : 0;
        int filled = job->fillStyle != FILLNONE;
        // An outline is at least one pixel wide; a filled shape gets no stroke at all.
        int lw = filled ? 0 : std::max(1, job->style.lineWidth);
        lvVectorShape v{};
        SetVectorShapeFromJob(&v, job);
        v.filled = filled, v.lineWidth = lw;
        v.strokeRoom = filled ? 0 : job->strokeRoom;
        // The shape sits at (b, b) inside the border's coverage; the planes may be a
        // window beginning clipLeft, clipTop into it.
        v.offsetX = b - job->clipLeft, v.offsetY = b - job->clipTop;
        // A path brings its own coverage routine, called with 0 for the fill and 1 for the border.
        // It is given the job itself, so the offsets set in v play no part here.
        if (job->type == SHAPE_PATH && job->path) {
            rc = job->path->Coverage(job->path->context, job, fill, 0);
            if (!rc && edge) rc = job->path->Coverage(job->path->context, job, edge, 1);
        } else {
            rc = RenderVectorShape(&v, fill);
            if (!rc && edge) {
                // The border's coverage is the same shape grown by b on its sides, so it starts at
                // the plane's own corner. With b 3 and clipLeft 10 the fill sits at -7 and the
                // edge at -10.
                v.borderGrowth = b;
                v.offsetX = -job->clipLeft, v.offsetY = -job->clipTop;
                rc = RenderVectorShape(&v, edge);
            }
        }
    }
    if (!rc && images->pens) {
        // Pen plane: what the coverage covers at least half takes the part's value.
        auto stamp = [&](lvBitMapHandle *coverage, int x, int y, int value) {
            uint8_t *cp, *pp;
            int crow, prow;
            uintptr_t ct = GetPlanePixels(coverage, &cp, &crow, 0), pt = GetPlanePixels(images->pens, &pp, &prow, 1);
            // Pixels are touched only if both locks succeeded, but each lock that did succeed is
            // released on its own.
            if (ct && pt)
                for (int yy = 0; yy < coverage->height; yy++)
                    for (int xx = 0; xx < coverage->width; xx++) {
                        int tx = x + xx, ty = y + yy;
                        // A shadow or shape position may put part of the coverage outside the pen
                        // plane, so each target pixel is checked before it is written.
                        if (tx < 0 || ty < 0 || tx >= images->pens->width || ty >= images->pens->height) continue;
                        // A pen cannot be mixed, so coverage is cut at the half: 127 leaves the
                        // pixel alone and 128 takes the pen. For a byte, value ^ 255 equals 255 -
                        // value, which matches what FillShapeRect stores for plain boxes.
                        if (cp[yy * crow + xx] >= 128) pp[ty * prow + tx] = static_cast<uint8_t>(value ^ 255);
                    }
            if (ct) ReleasePlanePixels(ct);
            if (pt) ReleasePlanePixels(pt);
        };
        // Back to front again: each stamp overwrites the pens below it. The shadow uses the
        // border's coverage if there is one.
        if (job->hasShadow) stamp(edge ? edge : fill, shadowX, shadowY, images->shadowValue);
        if (edge) stamp(edge, shapeX, shapeY, images->borderValue);
        stamp(fill, shapeX, shapeY, images->fillValue);
    } else if (!rc && !fillIsAlpha) {
        // Not needed when the coverage was rendered straight into the set's alpha plane, which is
        // then already the finished result.
        ComposeCoverage(job, images, fill, edge, shapeX, shapeY, shadowX, shadowY, job->hasBorder);
    }
    if (!fillIsAlpha) FreeBitmapHandle(fill);
    FreeBitmapHandle(edge);
    // Comes after the local planes are released. If the fill was the set's alpha plane, this is
    // the one place that frees it on failure.
    if (rc) FreeShapeImages(images);
    return rc;
}
