// scale_turns.cpp - quarter-turn copies, mirrors of whole planes, and the
// sizes of transformed pictures and the right angles of matrices.
//
// Depends on: raster/lvscale.h, raster/scale_rows.h, raster/lvraster.h.
// Limits: turns and mirrors work on 1-, 2-, 3- and 4-byte pixels and mask bits.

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

// ---- Quarter turns ----------------------------------------------------------

namespace {

// Target (j, i) of a W x H source turned once: turn 1 reads source
// (W - 1 - i, j), turn 2 reads (i, H - 1 - j). Tiles keep both sides in cache.
template <typename T>
void TurnPlane(const uint8_t *source, int sourceRowBytes, uint8_t *target, int targetRowBytes, int W, int H,
               int turn) {
    const int B = 64;
    for (int i0 = 0; i0 < W; i0 += B)
        for (int j0 = 0; j0 < H; j0 += B) {
            int i1 = std::min(W, i0 + B), j1 = std::min(H, j0 + B);
            for (int i = i0; i < i1; i++) {
                // Each target row is one source column, so the target holds W rows of H pixels.
                T *d = reinterpret_cast<T *>(target + static_cast<size_t>(i) * targetRowBytes);
                if (turn == 1) {
                    // Turn 1 goes counterclockwise: the source's last column, read downwards,
                    // becomes row 0, so the top right pixel lands at the top left.
                    const uint8_t *col = source + static_cast<size_t>(W - 1 - i) * sizeof(T);
                    for (int j = j0; j < j1; j++)
                        d[j] = *reinterpret_cast<const T *>(col + static_cast<size_t>(j) * sourceRowBytes);
                } else {
                    // Any turn other than 1 goes clockwise: column 0, read upwards, becomes row 0,
                    // so the bottom left pixel lands at the top left.
                    const uint8_t *col = source + static_cast<size_t>(i) * sizeof(T);
                    for (int j = j0; j < j1; j++)
                        d[j] = *reinterpret_cast<const T *>(col + static_cast<size_t>(H - 1 - j) * sourceRowBytes);
                }
            }
        }
}

// Three single bytes have size 3 and alignment 1, so d[j] steps by exactly one 24-bit pixel at any
// address.
struct Pixel24 {
    uint8_t b[3];
};

}  // namespace

// Applies one turn to up to three layers of a job; a layer is skipped when its source or target
// pointer is null. Source and target must not overlap, because pixels are copied without a buffer.
void RotateQuarterTurn(lvScaleJob *job) {
    const int W = job->sourceWidth, H = job->sourceHeight, bpp = job->bytesPerPixel;
    if (job->source && job->target) {
        // Colour rows are counted in pixels and become bytes here; the plane and mask rows are
        // already in bytes.
        int sr = job->sourceRow * bpp, tr = job->targetRow * bpp;
        if (bpp == 4) TurnPlane<uint32_t>(job->source, sr, job->target, tr, W, H, job->turn);
        else if (bpp == 3) TurnPlane<Pixel24>(job->source, sr, job->target, tr, W, H, job->turn);
        else if (bpp == 2) TurnPlane<uint16_t>(job->source, sr, job->target, tr, W, H, job->turn);
    }
    if (job->planeSource && job->planeTarget)
        TurnPlane<uint8_t>(job->planeSource, job->planeSourceRow, job->planeTarget, job->planeTargetRow, W, H,
                           job->turn);
    // Bits are only set, not cleared, so the target mask has to start out zeroed. sourceX and
    // sourceY count for this layer alone; the other two are read right from their pointers.
    if (job->maskSource && job->maskTarget)
        for (int i = 0; i < W; i++) {
            uint8_t *d = job->maskTarget + static_cast<size_t>(i) * job->maskTargetRow;
            for (int j = 0; j < H; j++) {
                // With W = 10 and turn 1, bit j = 10 of target row 0 reads source (9, 10) and is
                // stored in byte 1 as 0x80 >> 2 = 0x20.
                int x = job->turn == 1 ? W - 1 - i : i, y = job->turn == 1 ? j : H - 1 - j;
                if (BitOf(job->maskSource + static_cast<size_t>(job->sourceY + y) * job->maskSourceRow,
                          job->sourceX + x))
                    d[j >> 3] = static_cast<uint8_t>(d[j >> 3] | (0x80 >> (j & 7)));
            }
        }
}

// ---- Mirrors ----------------------------------------------------------------

namespace {

// Swaps in place from both ends towards the middle: of 5 columns, 0 and 4, then 1 and 3 change
// places and 2 stays. Bytes after the first width pixels of a row are not touched.
void MirrorRows(uint8_t *p, int rowBytes, int width, int height, int bpp, int horizontal) {
    if (horizontal) {
        // Room for one pixel, so bpp must not exceed 8.
        uint8_t tmp[8];
        for (int y = 0; y < height; y++) {
            uint8_t *r = p + static_cast<size_t>(y) * rowBytes;
            for (int a = 0, b = width - 1; a < b; a++, b--) {
                std::memcpy(tmp, r + a * bpp, bpp);
                std::memcpy(r + a * bpp, r + b * bpp, bpp);
                std::memcpy(r + b * bpp, tmp, bpp);
            }
        }
        return;
    }
    size_t n = static_cast<size_t>(width) * bpp;
    for (int a = 0, b = height - 1; a < b; a++, b--) {
        uint8_t *ra = p + static_cast<size_t>(a) * rowBytes, *rb = p + static_cast<size_t>(b) * rowBytes;
        for (size_t k = 0; k < n; k++) std::swap(ra[k], rb[k]);
    }
}

// Top to bottom, whole rows of bytes change places, padding bits included. Left to right, single
// bits must move, because the width may end inside a byte.
void MirrorMaskRows(uint8_t *p, int rowBytes, int width, int height, int horizontal) {
    if (!horizontal) {
        MirrorRows(p, rowBytes, rowBytes, height, 1, 0);
        return;
    }
    // Bit by bit, so that the padding bits after the width stay as they were.
    for (int y = 0; y < height; y++) {
        uint8_t *r = p + static_cast<size_t>(y) * rowBytes;
        for (int a = 0, b = width - 1; a < b; a++, b--) {
            int ba = BitOf(r, a), bb = BitOf(r, b);
            PutBit(r, a, bb);
            PutBit(r, b, ba);
        }
    }
}

}  // namespace

// Mirrors colours, mask and byte plane together, each of them optional, and returns 0 or
// ERR_LOCKBMAP. Access to all of them is gained before the first pixel moves, so a failure cannot
// leave one mirrored and another not.
int MirrorBitmaps(lvBitMapHandle *rgb, lvBitMapHandle *mask, lvBitMapHandle *plane, int width, int height,
                  int horizontal) {
    if (width <= 0 || height <= 0) return 0;
    lvScopedLock lock(rgb, 0);
    if (rgb && !lock) return ERR_LOCKBMAP;
    uint8_t *mp = nullptr, *pp = nullptr;
    int mrow = 0, prow = 0;
    uintptr_t mt = mask ? GetPlanePixels(mask, &mp, &mrow, 1) : 0;
    uintptr_t pt = plane ? GetPlanePixels(plane, &pp, &prow, 1) : 0;
    int rc = 0;
    if ((mask && !mt) || (plane && !pt)) rc = ERR_LOCKBMAP;
    else {
        if (rgb) {
            // A lock that reports size 0 falls back to the requested size. Otherwise the smaller
            // size counts, and the mirror axis is the middle of that area.
            int w = std::min(width, lock.lock.width ? lock.lock.width : width);
            int h = std::min(height, lock.lock.height ? lock.lock.height : height);
            MirrorRows(lock.lock.pixels, lock.lock.rowLength * lock.lock.bytesPerPixel, w, h, lock.lock.bytesPerPixel,
                       horizontal);
        }
        if (mt) MirrorMaskRows(mp, mrow, std::min(width, mask->width), std::min(height, mask->height), horizontal);
        if (pt) MirrorRows(pp, prow, std::min(width, plane->width), std::min(height, plane->height), 1, horizontal);
    }
    // Failure passes here too, since one token may have been obtained when the other was not.
    if (mt) ReleasePlanePixels(mt);
    if (pt) ReleasePlanePixels(pt);
    return rc;
}

// ---- Sizes and right angles -------------------------------------------------

void BuildRotationMatrix(double scaleX, double scaleY, double angle, lvMatrix2D *m) {
    *m = {scaleX, 0, 0, scaleY};
    // Leaving early keeps the zeros exact: the formula below would take the sine of a full turn,
    // which is about -2.4e-16 in doubles.
    if (angle == 0) return;
    // fmod keeps the sign, so 270 becomes 90 degrees but -90 becomes 450. Both mean the same
    // direction, yet their sines and cosines can differ in the last bits.
    double t = (360.0 - std::fmod(angle, 360.0)) * (M_PI / 180.0);
    double c = std::cos(t), s = std::sin(t);
    *m = {scaleX * c, scaleX * s, -scaleY * s, scaleY * c};
}

// Recognises unscaled right angles by comparing with what BuildRotationMatrix itself yields. At
// most one result becomes nonzero; turn is 1 or 2 as RotateQuarterTurn reads it. An exact identity
// matches no entry and leaves all three at 0.
void DetectRightAngleMatrix(const lvMatrix2D *matrix, int *turn, int *fullTurn, int *halfTurn) {
    // Negative angles have entries of their own because of that rounding. -360 needs none: its
    // remainder is zero, which gives the 360 matrix.
    static const double angles[7] = {90, 180, 270, 360, -90, -180, -270};
    static const int kinds[7] = {1, 3, 2, 4, 2, 3, 1};  // 1/2 turn, 3 half, 4 full
    if (!DrawingState.rightAnglesReady) {
        for (int k = 0; k < 7; k++) {
            lvMatrix2D m;
            BuildRotationMatrix(1, 1, angles[k], &m);
            const double v[4] = {m.sx, m.rx, m.ry, m.sy};
            std::memcpy(DrawingState.rightAngles[k], v, sizeof v);
        }
        DrawingState.rightAnglesReady = 1;
    }
    *turn = *fullTurn = *halfTurn = 0;
    const double v[4] = {matrix->sx, matrix->rx, matrix->ry, matrix->sy};
    for (int k = 0; k < 7; k++) {
        // Bits are compared without tolerance, so a scaled matrix, or one with cleanly rounded
        // zeros, takes the general path.
        if (std::memcmp(v, DrawingState.rightAngles[k], sizeof v) != 0) continue;
        if (kinds[k] == 4) *fullTurn = 1;
        else if (kinds[k] == 3) *halfTurn = 1;
        else *turn = kinds[k];
        return;
    }
}

namespace {

// The x, y pairs run clockwise from the top left and name the last pixel, not the edge after it: 4
// by 3 gives 0,0, 3,0, 3,2 and 0,2.
void TargetCorners(int w, int h, double *corners) {
    if (!corners) return;
    const double c[8] = {0, 0, double(w - 1), 0, double(w - 1), double(h - 1), 0, double(h - 1)};
    std::memcpy(corners, c, sizeof c);
}

}  // namespace

// Takes the bounding box of the four mapped outer corners. The corners handed back are mapped from
// the full width and height, unlike those of TargetCorners.
void GetTransformedImageSize(const lvMatrix2D *m, int width, int height, int *newWidth, int *newHeight, double *minX,
                             double *minY, double *corners) {
    const double xs[4] = {0, double(width), double(width), 0}, ys[4] = {0, 0, double(height), double(height)};
    double lx = 1e300, ly = 1e300, hx = -1e300, hy = -1e300, c[8];
    for (int k = 0; k < 4; k++) {
        c[2 * k] = m->sx * xs[k] + m->ry * ys[k];
        c[2 * k + 1] = m->rx * xs[k] + m->sy * ys[k];
        lx = std::min(lx, c[2 * k]);
        hx = std::max(hx, c[2 * k]);
        ly = std::min(ly, c[2 * k + 1]);
        hy = std::max(hy, c[2 * k + 1]);
    }
    // For sx = sy = 1, ry = 0.5, rx = 0 and 10 by 4, the x values are 0, 10, 12 and 2, so the
    // width is 12 + 1 = 13 and the height 4 + 1 = 5.
    double w = std::ceil(hx - lx + 1), h = std::ceil(hy - ly + 1);
    // Sizes stay within what a bitmap can have; nonsense matrices give 1.
    *newWidth = (w >= 1 && w < 1e8) ? static_cast<int>(w) : 1;
    *newHeight = (h >= 1 && h < 1e8) ? static_cast<int>(h) : 1;
    if (minX) *minX = lx;
    if (minY) *minY = ly;
    if (corners) std::memcpy(corners, c, sizeof c);
}

int CheckMatrixResult(const lvMatrix2D *m, int width, int height) {
    if (!std::isfinite(m->sx) || !std::isfinite(m->rx) || !std::isfinite(m->ry) || !std::isfinite(m->sy))
        return ERR_WRONGUSAGE;
    // A matrix without an inverse folds the picture onto a line: nothing to sample back.
    double determinant = m->sx * m->sy - m->rx * m->ry;
    // Finite entries can still overflow when multiplied, hence the second finiteness test. sx = 2,
    // rx = 1, ry = 4, sy = 2 gives 4 - 4 = 0 and is refused.
    if (!std::isfinite(determinant) || determinant == 0) return ERR_WRONGUSAGE;
    const double xs[4] = {0, double(width), double(width), 0}, ys[4] = {0, 0, double(height), double(height)};
    // Zero is a valid start for all four bounds because the corner (0, 0) maps to itself.
    double lx = 0, ly = 0, hx = 0, hy = 0;
    for (int k = 0; k < 4; k++) {
        double X = m->sx * xs[k] + m->ry * ys[k], Y = m->rx * xs[k] + m->sy * ys[k];
        lx = std::min(lx, X), hx = std::max(hx, X), ly = std::min(ly, Y), hy = std::max(hy, Y);
    }
    // The same bound as the size helpers, whose larger results they cannot make.
    double w = std::ceil(hx - lx + 1), h = std::ceil(hy - ly + 1);
    // The negated form also refuses a size that is not a number.
    if (!(w < 1e8 && h < 1e8)) return ERR_BITMAP;
    return 0;
}

void ComputeScaledSize(const lvMatrix2D *m, int width, int height, int *newWidth, int *newHeight, double *corners) {
    if (HasRotation(m)) {
        GetTransformedImageSize(m, width, height, newWidth, newHeight, nullptr, nullptr, corners);
        return;
    }
    int w = width, h = height;
    if (m->sx != 1 || m->sy != 1) {
        double fx = 0, fy = 0;
        int bw = 0, bh = 0, scaledW = 0, scaledH = 0;
        const lvDisplayScaleServices &d = NeighbourServices.displays;
        // If the display's background was scaled by the same factors from the same size, its
        // result is taken over, so that both sizes agree to the pixel.
        if (d.GetScaledBackground(d.context, &fx, &fy, &bw, &bh, &scaledW, &scaledH) &&
            fx == m->sx && fy == m->sy && bw == width && bh == height) {
            w = scaledW;
            h = scaledH;
        } else {
            // A partial pixel counts as a whole one: 101 * 0.5 = 50.5 gives 51.
            double dw = std::ceil(m->sx * width), dh = std::ceil(m->sy * height);
            w = dw < 1e8 ? static_cast<int>(dw) : 1;
            h = dh < 1e8 ? static_cast<int>(dh) : 1;
        }
    }
    *newWidth = std::max(1, w);
    *newHeight = std::max(1, h);
    TargetCorners(*newWidth, *newHeight, corners);
}

void TransformRectBounds(double offsetX, double offsetY, double x, double y, double width, double height,
                         double anchorWidth, double anchorHeight, const double anchor[2], const lvMatrix2D *matrix,
                         int *newX, int *newY, int *newWidth, int *newHeight, double *corners) {
    int bw, bh;
    // Only the position is used from this call; bw and bh are dropped and the size is worked out
    // below.
    GetTransformedRectBounds(offsetX, offsetY, x, y, width, height, anchorWidth, anchorHeight, anchor[0], anchor[1],
                             matrix, newX, newY, &bw, &bh);
    int turn, full, half;
    DetectRightAngleMatrix(matrix, &turn, &full, &half);
    int w = static_cast<int>(width), h = static_cast<int>(height);
    // Right angles keep exact sizes: a quarter turn of 40 by 20 is 20 by 40, where the bounding
    // box with its extra pixel would give at least 21 by 41.
    if (full || half || turn) {
        if (turn) std::swap(w, h);
        *newWidth = std::max(1, w);
        *newHeight = std::max(1, h);
        TargetCorners(*newWidth, *newHeight, corners);
        return;
    }
    ComputeScaledSize(matrix, w, h, newWidth, newHeight, corners);
}
