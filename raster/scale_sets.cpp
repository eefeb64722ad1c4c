// scale_sets.cpp - scaling and transforming whole picture sets: the RGB
// bitmap with its mask, alpha and pen planes, locked, made and handed out
// together, through the adapter's video path where it has one.
//
// Depends on: raster/lvscale.h, raster/lvimage.h (DuplicateImage),
// raster/lvplanes.h, raster/scale_rows.h.
// Limits: script thread only.

#include "raster/lvscale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/lvplatform.h"
#include "raster/lvdrawstate.h"
#include "raster/lvimage.h"
#include "raster/lvneighbours.h"
#include "raster/lvplanes.h"
#include "raster/lvraster.h"
#include "raster/scale_rows.h"
#include "base/lverrors.h"

// ---- Picture sets -----------------------------------------------------------

namespace {

// Plane pixels held for one operation.
struct lvPlaneHold {
    uint8_t *pixels = nullptr;
    int rowBytes = 0;
    uintptr_t token = 0;
    lvPlaneHold(lvBitMapHandle *h, int write) {
        // Token 0 stands both for "no plane asked for" and for "lock failed", so whoever checks a
        // hold must also look at whether the handle was wanted.
        if (h) token = GetPlanePixels(h, &pixels, &rowBytes, write);
    }
    ~lvPlaneHold() {
        if (token) ReleasePlanePixels(token);
    }
    // A copy would release the same token a second time in its destructor.
    lvPlaneHold(const lvPlaneHold &) = delete;
    lvPlaneHold &operator=(const lvPlaneHold &) = delete;
};

// Bitmaps made by one call: freed unless handed out.
struct lvMadeSet {
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    // Runs on every return path. Slots that were handed out or never filled are null by then, so
    // FreeBitmapHandle is regularly called with null here.
    ~lvMadeSet() {
        FreeBitmapHandle(rgb);
        FreeBitmapHandle(mask);
        FreeBitmapHandle(alpha);
        FreeBitmapHandle(pens);
    }
    // A bitmap moves out only if it was made and the caller gave a place for it; otherwise it
    // stays and is freed with the set. The caller's variable is left untouched in that case, so it
    // needs a defined value beforehand.
    void HandOut(lvBitMapHandle **r, lvBitMapHandle **m, lvBitMapHandle **a, lvBitMapHandle **p) {
        if (rgb && r) *r = rgb, rgb = nullptr;
        if (mask && m) *m = mask, mask = nullptr;
        if (alpha && a) *a = alpha, alpha = nullptr;
        if (pens && p) *p = pens, pens = nullptr;
    }
};

// A video source on an adapter with video bitmaps cannot be locked: its
// pixels (and its alpha, when the adapter reports one) are read back into a
// plain bitmap first.
struct lvReadBack {
    lvBitMapHandle *rgb = nullptr, *alpha = nullptr;
    ~lvReadBack() {
        FreeBitmapHandle(rgb);
        FreeBitmapHandle(alpha);
    }
    // Redirects the caller's handles to the copies, which this object owns: it must outlive every
    // use of them. Returns 0 with nothing changed when no read-back is needed, and on an error the
    // caller's handles also stay as they were.
    int Take(lvBitMapHandle **source, lvBitMapHandle **sourceAlpha) {
        lvBitMapHandle *s = *source;
        if (!s || !s->video || !AdapterMakesVideoBitmaps()) return 0;
        // The whole bitmap is copied, not just the wanted rectangle, so the caller's source
        // offsets stay valid.
        rgb = AllocRgbBitmap(s->width, s->height, 0, nullptr);
        if (!rgb) return ERR_BITMAP;
        // Alpha is requested only when the picture has no alpha plane of its own; an existing
        // plane is never replaced.
        int rc = ReadVideoBitmapPixels(s, rgb, s->width, s->height, *sourceAlpha ? nullptr : &alpha);
        if (rc) return rc;
        *source = rgb;
        if (alpha) *sourceAlpha = alpha;
        return 0;
    }
};

// Tries the adapter's own video scaling or transform; 1 with *rc set when the
// matter is settled (a video bitmap made, or an error without fallback).
bool TryVideoPath(lvBitMapHandle *rgb, int sourceWidth, int sourceHeight, int width, int height, int smooth,
                  const double *matrix, void *display, lvBitMapHandle **out, int *rc) {
    // Transforming and plain scaling are separate capabilities: the bit asked for is also the bit
    // that must come back.
    uint32_t cap = matrix ? 0x10 : 4;
    if (!rgb || !rgb->video || !(QueryBitmapCaps(cap) & cap) || width <= 0 || height <= 0) return false;
    lvVideoSource src{};
    src.rgb = rgb;
    src.sourceWidth = sourceWidth;
    src.sourceHeight = sourceHeight;
    src.smooth = smooth;
    src.matrix = matrix;
    src.transform = matrix ? 1 : 0;
    src.scale = matrix ? 0 : 1;
    src.window = display;
    int aux = 0;
    void *video = CreateVideoBitmapHandle(width, height, BMF_VIDEO, &aux, &src);
    if (video) {
        lvBitMapHandle *h = WrapVideoBitmap(width, height, video, aux);
        *rc = h ? 0 : ERR_MEM;
        if (h) *out = h;
        return true;
    }
    // Returning false sends the caller on to the software path; without the flag the failure is
    // final.
    if (RasterState.adapter->flags & ADAPTER_VIDEOFALLBACK) return false;
    *rc = ERR_BITMAP;
    return true;
}

// A null handle passes, so a whole picture set can be checked in one loop. The size is compared
// with what is left after the offset, which avoids overflow in x + w: with width 100 and x 10, w
// may be at most 90. A negative w or hgt would pass, so callers reject sizes of zero or less
// first.
bool RectInside(lvBitMapHandle *h, int x, int y, int w, int hgt) {
    return !h || (x >= 0 && y >= 0 && w <= h->width - x && hgt <= h->height - y);
}

// Fills the RGB side of a job from a locked source and target.
void SetJobRgb(lvScaleJob *job, const lvBitMapLock &s, int sx, int sy, const lvBitMapLock &t) {
    // rowLength counts pixels, not bytes, so the byte size is multiplied in last: sx 3, sy 2, a
    // row of 100 and 4 bytes a pixel give (200 + 3) * 4 = 812. The offset is folded into the
    // pointer here, while a mask keeps its row start and leaves sourceX and sourceY to the kernel,
    // since a bit has no address of its own.
    job->source = s.pixels + (static_cast<size_t>(sy) * s.rowLength + sx) * s.bytesPerPixel;
    job->sourceRow = s.rowLength;
    job->target = t.pixels;
    job->targetRow = t.rowLength;
    job->format = s.format;
    job->bytesPerPixel = s.bytesPerPixel;
}

// One byte a pixel, so rowBytes serves as the row step directly. As with the colours, the source
// offset is already in the pointer and the kernel must not add it again.
void SetJobPlane(lvScaleJob *job, const lvPlaneHold &s, int sx, int sy, const lvPlaneHold &t) {
    job->planeSource = s.pixels + static_cast<size_t>(sy) * s.rowBytes + sx;
    job->planeSourceRow = s.rowBytes;
    job->planeTarget = t.pixels;
    job->planeTargetRow = t.rowBytes;
}

// Scales or transforms one further byte plane on its own (nearest): the
// alpha plane of a picture that also has pens.
int RunPlaneOnly(lvScaleJob base, lvBitMapHandle *source, int sx, int sy, lvBitMapHandle *target,
                 void (*run)(lvScaleJob *)) {
    // The job arrives by value: sizes, tables, matrix and turn carry over from the main pass, and
    // the changes below do not reach the caller's copy.
    lvPlaneHold s(source, 0), t(target, 1);
    if (!s.token || !t.token) return ERR_LOCKBMAP;
    // With the colour and mask pointers null the kernel touches the plane alone, so the main
    // pass's results, whose locks are gone by now, are not written again.
    base.source = nullptr;
    base.target = nullptr;
    base.maskSource = nullptr;
    base.maskTarget = nullptr;
    base.smooth = 0;
    SetJobPlane(&base, s, sx, sy, t);
    run(&base);
    return 0;
}

// Gives the scaler the function type that RunPlaneOnly takes.
void RunScale(lvScaleJob *job) { ScaleRowsInterpolated(job); }

}  // namespace

// Scales into new bitmaps when neither target is given, otherwise into the given targets, in which
// case no mask is scaled and nothing is handed out. An empty target size is a success that makes
// nothing; an empty source is a usage error.
int ScaleImage(lvBitMapHandle *rgb, lvBitMapHandle *mask, lvBitMapHandle *alpha, lvBitMapHandle *pens, int sourceX,
               int sourceY, lvBitMapHandle *targetRgb, lvBitMapHandle *targetPlane, int sourceWidth, int sourceHeight,
               int targetWidth, int targetHeight, int smooth, void *display, lvBitMapHandle **newRgb,
               lvBitMapHandle **newMask, lvBitMapHandle **newAlpha, lvBitMapHandle **newPens) {
    // Pens are numbers, not shades: mixing pens 2 and 4 would give 3, an unrelated colour.
    if (pens) smooth = 0;
    int rc = 0;
    lvBitMapHandle *video = nullptr;
    if (!targetRgb && TryVideoPath(rgb, sourceWidth, sourceHeight, targetWidth, targetHeight, smooth, nullptr,
                                   display, &video, &rc)) {
        if (!rc && newRgb) *newRgb = video;
        else FreeBitmapHandle(video);
        return rc;
    }
    if (targetWidth <= 0 || targetHeight <= 0) return 0;
    if (sourceWidth <= 0 || sourceHeight <= 0) return ERR_WRONGUSAGE;
    // Must come before the table pointers are taken from DrawingState.scale below, as it readies
    // them for this target size.
    if ((rc = EnsureScaleBuffers(targetWidth, targetHeight))) return rc;
    lvReadBack readBack;
    // Comes before the bounds check and the choice of plane, because it can replace rgb and can
    // turn a null alpha into a real one.
    if ((rc = readBack.Take(&rgb, &alpha))) return rc;
    for (lvBitMapHandle *h : {rgb, mask, alpha, pens})
        if (!RectInside(h, sourceX, sourceY, sourceWidth, sourceHeight)) return ERR_WRONGUSAGE;
    // The job has room for one byte plane. Pens take it when present, and alpha then gets a pass
    // of its own at the end.
    lvBitMapHandle *plane = pens ? pens : alpha;
    lvMadeSet made;
    lvBitMapHandle *tRgb = targetRgb, *tPlane = targetPlane, *tMask = nullptr;
    if (!targetRgb && !targetPlane) {
        // The same bitmap is recorded as owned and as the target, so a later failure frees it
        // through made.
        if (rgb && !(made.rgb = tRgb = AllocRgbBitmap(targetWidth, targetHeight, 0, nullptr))) return ERR_BITMAP;
        if (mask && !(made.mask = tMask = AllocMaskBitmap(made.rgb, targetWidth, targetHeight, 0, nullptr, 0)))
            return ERR_ALLOCMASK;
        if (alpha && !(made.alpha = AllocAlphaBitmap(targetWidth, targetHeight, 0, nullptr, 0))) return ERR_ALLOCALPHA;
        if (pens && !(made.pens = AllocChunkyBitmap(targetWidth, targetHeight, 0))) return ERR_ALLOCCHUNKY;
        tPlane = pens ? made.pens : made.alpha;
    } else if (!RectInside(targetRgb, 0, 0, targetWidth, targetHeight) ||
               !RectInside(targetPlane, 0, 0, targetWidth, targetHeight)) {
        return ERR_WRONGUSAGE;
    }
    lvScaleJob job{};
    job.sourceX = sourceX;
    job.sourceY = sourceY;
    job.sourceWidth = sourceWidth;
    job.sourceHeight = sourceHeight;
    job.targetWidth = targetWidth;
    job.targetHeight = targetHeight;
    job.smooth = smooth;
    job.xTable = DrawingState.scale.xTable;
    job.yTable = DrawingState.scale.yTable;
    {
        // Each side is locked only if its counterpart exists. The holds are declared after made,
        // so on an early return they are released before the bitmaps are freed, and the block ends
        // them before anything is handed out.
        lvScopedLock s(tRgb ? rgb : nullptr, LOCK_READONLY), t(rgb ? tRgb : nullptr, 0);
        lvPlaneHold ms(tMask ? mask : nullptr, 0), mt(tMask, 1);
        lvPlaneHold ps(tPlane ? plane : nullptr, 0), pt(plane ? tPlane : nullptr, 1);
        if ((rgb && tRgb && (!s || !t)) || (tMask && (!ms.token || !mt.token)) ||
            (plane && tPlane && (!ps.token || !pt.token)))
            return ERR_LOCKBMAP;
        if (s && t) {
            // The job carries a single pixel size, taken from the source; a target of another size
            // would be stepped through wrongly.
            if (s.lock.bytesPerPixel != t.lock.bytesPerPixel) return ERR_WRONGUSAGE;
            SetJobRgb(&job, s.lock, sourceX, sourceY, t.lock);
        }
        if (mt.token) {
            job.maskSource = ms.pixels;
            job.maskSourceRow = ms.rowBytes;
            job.maskTarget = mt.pixels;
            job.maskTargetRow = mt.rowBytes;
        }
        if (pt.token) SetJobPlane(&job, ps, sourceX, sourceY, pt);
        ScaleRowsInterpolated(&job);
    }
    // A picture with both pens and alpha: the alpha plane follows by nearest.
    if (pens && alpha && made.alpha && (rc = RunPlaneOnly(job, alpha, sourceX, sourceY, made.alpha, RunScale)))
        return rc;
    made.HandOut(newRgb, newMask, newAlpha, newPens);
    return 0;
}

// Takes the first route that fits: the adapter's video path, a copy for a full turn, a copy
// mirrored twice for a half turn, a quarter-turn kernel, or the general affine kernel. *out is
// written only on success.
int TransformImageAffine(lvBitMapHandle *rgb, lvBitMapHandle *mask, lvBitMapHandle *alpha, lvBitMapHandle *pens,
                         int sourceX, int sourceY, int width, int height, const lvMatrix2D *matrix, int smooth,
                         int transparentPen, void *display, lvImageSetOut *out) {
    if (pens) smooth = 0;
    if (width <= 0 || height <= 0) return ERR_WRONGUSAGE;
    int nw, nh;
    double minX, minY;
    GetTransformedImageSize(matrix, width, height, &nw, &nh, &minX, &minY, nullptr);
    int rc = 0;
    lvBitMapHandle *video = nullptr;
    const double m4[4] = {matrix->sx, matrix->rx, matrix->ry, matrix->sy};
    if (TryVideoPath(rgb, width, height, nw, nh, smooth, m4, display, &video, &rc)) {
        if (rc) return rc;
        *out = lvImageSetOut{};
        out->rgb = video;
        out->width = nw;
        out->height = nh;
        return 0;
    }
    int turn, full, half;
    DetectRightAngleMatrix(matrix, &turn, &full, &half);
    lvReadBack readBack;
    if ((rc = readBack.Take(&rgb, &alpha))) return rc;
    for (lvBitMapHandle *h : {rgb, mask, alpha, pens})
        if (!RectInside(h, sourceX, sourceY, width, height)) return ERR_WRONGUSAGE;
    lvMadeSet made;
    if (full || half) {
        lvPictureSet src{rgb, mask, alpha, pens, nullptr}, dup{};
        if ((rc = DuplicateImage(&src, sourceX, sourceY, width, height, 0, 0, display, &dup))) return rc;
        // From here made owns the copies, so a failed mirror step below frees them.
        made.rgb = dup.rgb, made.mask = dup.mask, made.alpha = dup.alpha, made.pens = dup.chunky;
        if (half) {
            lvBitMapHandle *plane = made.pens ? made.pens : made.alpha;
            // Mirroring along both axes equals a half turn: in a 4 x 3 picture pixel (1, 0) ends
            // at (2, 2). MirrorBitmaps takes one byte plane, so alpha needs its own call when pens
            // hold that place.
            for (int mode : {0, 1}) {
                if ((rc = MirrorBitmaps(made.rgb, made.mask, plane, width, height, mode))) return rc;
                if (made.pens && made.alpha && (rc = MirrorBitmaps(nullptr, nullptr, made.alpha, width, height, mode)))
                    return rc;
            }
        }
        nw = width;
        nh = height;
    } else {
        // A quarter turn swaps the sides exactly, 100 x 40 becoming 40 x 100, so the size computed
        // from the matrix is dropped.
        if (turn) nw = height, nh = width;
        // A quarter turn covers every target pixel; any other matrix can leave corners unpainted,
        // which must then read as transparent.
        bool clearPlanes = !turn;
        if (rgb && !(made.rgb = AllocRgbBitmap(nw, nh, 0, nullptr))) return ERR_BITMAP;
        if (alpha && !(made.alpha = AllocAlphaBitmap(nw, nh, clearPlanes, nullptr, 0))) return ERR_ALLOCALPHA;
        if (pens && !(made.pens = AllocChunkyBitmap(nw, nh, clearPlanes))) return ERR_ALLOCCHUNKY;
        // Uncovered target pixels are transparent: without a byte plane a mask says so.
        if ((mask || (!turn && !alpha && !pens)) &&
            !(made.mask = AllocMaskBitmap(made.rgb, nw, nh, 1, nullptr, 0)))
            return ERR_ALLOCMASK;
        // Uncovered pens are the transparent pen; an alpha plane alone stays 0 (transparent).
        if (!turn && transparentPen != -1 && transparentPen != 0 && (pens || (alpha && rgb)))
            FillBytePlaneRect(pens ? made.pens : made.alpha, 0, 0, nw, nh, transparentPen);
        lvBitMapHandle *plane = pens ? pens : alpha, *tPlane = pens ? made.pens : made.alpha;
        lvScaleJob job{};
        job.sourceX = sourceX;
        job.sourceY = sourceY;
        job.sourceWidth = width;
        job.sourceHeight = height;
        job.targetWidth = nw;
        job.targetHeight = nh;
        job.smooth = smooth;
        job.turn = turn;
        // The offsets shift the transformed box so that it starts at 0. With sx -1.5, no skew and
        // width 100 it spans -150 to 0, so 150 is added and source column 0 maps to 150.
        const double t6[6] = {matrix->sx, matrix->rx, matrix->ry, matrix->sy, -minX, -minY};
        std::memcpy(job.transform, t6, sizeof t6);
        void (*run)(lvScaleJob *) = turn ? RotateQuarterTurn : TransformRowsAffine;
        {
            lvScopedLock s(rgb, LOCK_READONLY), t(made.rgb, 0);
            lvPlaneHold ms(made.mask ? mask : nullptr, 0), mt(made.mask, 1);
            lvPlaneHold ps(plane, 0), pt(tPlane, 1);
            // The target mask can exist without a source mask, so the source hold is required only
            // when there is a mask to read.
            if ((rgb && (!s || !t)) || (made.mask && !mt.token) || (mask && made.mask && !ms.token) ||
                (plane && (!ps.token || !pt.token)))
                return ERR_LOCKBMAP;
            if (s && t) {
                if (s.lock.bytesPerPixel != t.lock.bytesPerPixel) return ERR_WRONGUSAGE;
                SetJobRgb(&job, s.lock, sourceX, sourceY, t.lock);
                if (!turn)
                    for (int y = 0; y < nh; y++)  // uncovered pixels get a defined value
                        std::memset(t.lock.pixels + static_cast<size_t>(y) * t.lock.rowLength * t.lock.bytesPerPixel,
                                    0, static_cast<size_t>(nw) * t.lock.bytesPerPixel);
            }
            if (mt.token) {
                // Stays null when the picture has no mask; TransformRowsAffine then sets the bit
                // of each pixel it paints, provided there is no byte plane, and the rest keep
                // their initial value.
                job.maskSource = ms.pixels;
                job.maskSourceRow = ms.rowBytes;
                job.maskTarget = mt.pixels;
                job.maskTargetRow = mt.rowBytes;
            }
            if (pt.token) SetJobPlane(&job, ps, sourceX, sourceY, pt);
            run(&job);
        }
        // The same kernel and matrix are used again, so alpha covers the same target pixels as the
        // pens.
        if (pens && alpha && (rc = RunPlaneOnly(job, alpha, sourceX, sourceY, made.alpha, run))) return rc;
    }
    *out = lvImageSetOut{};
    // Until this point made owns the bitmaps, and every earlier return frees them.
    made.HandOut(&out->rgb, &out->mask, &out->alpha, &out->pens);
    out->width = nw;
    out->height = nh;
    return 0;
}

// Picks the cheapest route for the matrix: rendering for an image source, the affine path for
// rotation, skew or mirroring, plain scaling, or a copy for the identity. Position always comes
// from TransformRectBounds, whichever route made the pixels.
int TransformImageSet(void *context, int sourceKind, void *imageSource, lvBitMapHandle *rgb, lvBitMapHandle *mask,
                      lvBitMapHandle *alpha, lvBitMapHandle *pens, int sourceX, int sourceY, int positionX,
                      int positionY, int width, int height, const double anchor[2], const lvMatrix2D *matrix,
                      int smooth, int transparentPen, void *display, lvImageSetOut *out) {
    int nx, ny, nw, nh;
    TransformRectBounds(positionX, positionY, 0, 0, width, height, width, height, anchor, matrix, &nx, &ny, &nw, &nh,
                        nullptr);
    bool identity = matrix->sx == 1 && matrix->rx == 0 && matrix->ry == 0 && matrix->sy == 1;
    lvImageSetOut result{};
    int rc;
    auto duplicate = [&]() {
        lvPictureSet src{rgb, mask, alpha, pens, nullptr}, dup{};
        int r = DuplicateImage(&src, sourceX, sourceY, width, height, 0, 0, display, &dup);
        if (!r) {
            result.rgb = dup.rgb, result.mask = dup.mask, result.alpha = dup.alpha, result.pens = dup.chunky;
            result.width = width;
            result.height = height;
        }
        return r;
    };
    if (sourceKind == TRANSFORM_IMAGESOURCE) {
        // An identity matrix can reuse pixels that are already there; with neither colours nor
        // pens to copy, the source has to be rendered even then.
        if (!identity || (!rgb && !pens)) {
            double minX, minY;
            int w, h;
            GetTransformedImageSize(matrix, width, height, &w, &h, &minX, &minY, nullptr);
            const lvFileFormatServices &f = NeighbourServices.files;
            rc = f.RenderImageSource(f.context, context, static_cast<lvImageSource *>(imageSource), matrix, minX, minY,
                                     nw, nh, &result);
            result.width = nw;
            result.height = nh;
        } else {
            rc = duplicate();
        }
    } else if (HasRotation(matrix)) {
        rc = TransformImageAffine(rgb, mask, alpha, pens, sourceX, sourceY, width, height, matrix, smooth,
                                  transparentPen, display, &result);
    } else if (matrix->sx != 1 || matrix->sy != 1) {
        // HasRotation has ruled out skew and negative factors, so the matrix is a pure scale here.
        // Null targets make ScaleImage allocate the bitmaps.
        rc = ScaleImage(rgb, mask, alpha, pens, sourceX, sourceY, nullptr, nullptr, width, height, nw, nh, smooth,
                        display, &result.rgb, &result.mask, &result.alpha, &result.pens);
        result.width = nw;
        result.height = nh;
    } else {
        rc = duplicate();
    }
    // Results are gathered locally, so a failure leaves the caller's *out as it was.
    if (rc) return rc;
    *out = result;
    // Set after the copy above, which would otherwise overwrite the position.
    out->x = nx;
    out->y = ny;
    return 0;
}
