// shape_spans.cpp - hard-edged filled circles and ellipses written straight into an
// image output, a run of pixels a row.
//
// The image path fills the outline (whole-pixel points) into a coverage plane with
// the polygon rasteriser's rules, composes it into the shape's alpha plane and blits
// the colour through it. For a filled, unbordered, opaque shape on a plain RGB image
// the result is that colour on exactly the pixels the rasteriser marks; they are
// worked out here from the same rules and written row by row:
// - every edge of the outline is drawn as an 8-connected line, walked from its left
//   end (its major axis stepping each pixel, the minor one when the running error
//   is below 0: err starts at major - 2 minor and takes - 2 minor, + 2 major when it
//   stepped);
// - each edge that is not horizontal covers rows [top, bottom) with x in 16.16 from
//   its top end, moving by (x difference in 16.16) / (rows), truncated, a row; the
//   edges crossing a row are taken in pairs by x, and each pair fills the pixels from
//   the first x rounded up to the second rounded down. An ellipse's outline goes down
//   once and up once, so a row has one such pair; other outlines take the image path.
// Only rows and pixels inside the blit's rectangle (the output, the clip region's
// rectangle, the bitmap) are written, as the blit cuts them, one run a row; nothing
// is allocated.
//
// Depends on: images/lvshape.h, images/lvdraw.h, raster/lvbitmap.h, raster/lvraster.h.
// Limits: script thread only.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "images/lvdraw.h"
#include "images/lvshape.h"
#include "raster/lvbitmap.h"
#include "raster/lvfilterchain.h"
#include "raster/lvraster.h"

namespace {

constexpr double kFix = 65536.0;

struct SpanEdge {
    int top, bottom;  // rows [top, bottom)
    int64_t x, dx;    // 16.16 at the top row, and a row's step
};

// The rectangle the blit writes, in output pixels: [x0, x1) x [y0, y1).
struct BlitRect {
    int x0, y0, x1, y1;
};

// The first and last pixel of each plane row the blit keeps, as the lines and spans
// mark them. The outline of an upright ellipse is two chains each going one way in y,
// so what a row gets is one run. Script thread only: one pair of rows for every call.
const int kMaxRows = 16384;
int rowFirst[kMaxRows], rowLast[kMaxRows];

void Mark(int y, int x0, int x1) {
    rowFirst[y] = std::min(rowFirst[y], x0);
    rowLast[y] = std::max(rowLast[y], x1);
}

// n pixels of one value; the last four stores overlap the ones before where n is not a
// multiple of four.
void FillRun(uint32_t *d, int n, uint32_t v) {
#if defined(__SSE2__)
    if (n >= 4) {
        const __m128i c = _mm_set1_epi32(static_cast<int>(v));
        for (int i = 0; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), c);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + n - 4), c);
        return;
    }
#endif
    for (int i = 0; i < n; i++) d[i] = v;
}

// The 8-connected line from a to b into rows [y0, y1).
void Line(int ax, int ay, int bx, int by, int y0, int y1) {
    if (bx < ax) std::swap(ax, bx), std::swap(ay, by);  // walked from its left end
    if (std::max(ay, by) < y0 || std::min(ay, by) >= y1) return;
    int major = bx - ax, minor = by - ay, stepY = 1;
    if (minor < 0) minor = -minor, stepY = -1;
    const bool steep = minor > major;
    if (steep) std::swap(major, minor);
    int x = ax, y = ay, err = major - 2 * minor;
    if (!steep) {
        // A run a row: x goes up one a pixel, y now and then.
        int from = x;
        for (int k = 0; k < major; k++) {
            const bool step = err < 0;
            err += step ? 2 * major - 2 * minor : -2 * minor;
            x++;
            if (step) {
                if (y >= y0 && y < y1) Mark(y, from, x - 1);
                y += stepY, from = x;
            }
        }
        if (y >= y0 && y < y1) Mark(y, from, x);
        return;
    }
    for (int k = 0; k <= major; k++) {
        if (y >= y0 && y < y1) Mark(y, x, x);
        const bool step = err < 0;
        err += step ? 2 * major - 2 * minor : -2 * minor;
        y += stepY, x += step ? 1 : 0;
    }
}

}  // namespace

int FillShapeSpans(const lvShapeJob *job, const lvDrawOutput &o, const double *points, int count, int canvasW,
                   int canvasH) {
    // The shape: a filled, opaque, unbordered circle or ellipse, hard-edged and upright,
    // whose whole canvas the image path rasterises (no part cut away).
    if ((job->type != SHAPE_CIRCLE && job->type != SHAPE_ELLIPSE) || !job->lineBased || job->antiAlias) return 0;
    if (job->fillStyle != FILLCOLOR || job->hasBorder || job->hasShadow || job->fillTransparency) return 0;
    const lvMatrix2D &m = job->transform.matrix;
    if (m.sx != 1 || m.sy != 1 || m.rx != 0 || m.ry != 0) return 0;
    if (job->cutX || job->cutY || job->clipLeft || job->clipTop) return 0;
    if (job->tags && (job->tags->transparency || HasEnabledFilter(job->tags->filters))) return 0;
    // The output: a plain RGB image, written through no mask, alpha, pens or combination.
    const lvDrawTarget *t = o.target;
    if (!t || !o.display || t->kind != OUTPUT_IMAGE || !o.rgb || o.chunky || o.palette || t->palette) return 0;
    if (t->mask || t->alpha || t->hardware || t->selectionMode == SELMODE_COMBO) return 0;
    if (o.display->hardwareDoubleBuffer || (o.clip && o.clip->mask) || o.layersOn) return 0;
    if (count < 2 || count > SHAPE_MAXPOINTS || canvasW <= 0 || canvasH <= 0 || canvasW > 16384 || canvasH > 16384)
        return 0;
    // The outline in whole plane pixels; points off the plane would be cut by the
    // rasteriser, which moves lines.
    int px[SHAPE_MAXPOINTS], py[SHAPE_MAXPOINTS];
    for (int i = 0; i < count; i++) {
        const double x = points[2 * i] * (1 / kFix), y = points[2 * i + 1] * (1 / kFix);
        if (!(x >= 0 && x < canvasW && y >= 0 && y < canvasH)) return 0;
        px[i] = static_cast<int>(x), py[i] = static_cast<int>(y);
        if (px[i] != x || py[i] != y) return 0;
    }
    // The blit's rectangle: the canvas within the output, the clip region's rectangle and
    // the bitmap.
    lvScopedLock lock(o.rgb, 0);
    if (!lock || lock.lock.bytesPerPixel != 4) return 0;
    int64_t left = 0, top = 0, right = std::min(o.width, o.rgb->width), bottom = std::min(o.height, o.rgb->height);
    if (o.clip) {
        left = std::max(o.clip->x, 0), top = std::max(o.clip->y, 0);
        right = std::min<int64_t>(right, int64_t(o.clip->x) + o.clip->width);
        bottom = std::min<int64_t>(bottom, int64_t(o.clip->y) + o.clip->height);
    }
    const int ox = job->outX, oy = job->outY;
    BlitRect r{};
    r.x0 = static_cast<int>(std::max<int64_t>(left, ox)), r.y0 = static_cast<int>(std::max<int64_t>(top, oy));
    r.x1 = static_cast<int>(std::min<int64_t>(right, int64_t(ox) + canvasW));
    r.y1 = static_cast<int>(std::min<int64_t>(bottom, int64_t(oy) + canvasH));
    if (r.x1 <= r.x0 || r.y1 <= r.y0) return SHAPE_DRAWNDIRECTLY;  // the blit draws nothing
    uint32_t *const first = reinterpret_cast<uint32_t *>(lock.lock.pixels);
    const int rowLength = lock.lock.rowLength;
    const uint32_t value = ArgbToPixel32(lock.lock.format, job->colour & 0xFFFFFFu);
    // Plane rows the blit keeps.
    const int y0 = std::max(0, r.y0 - oy), y1 = std::min(canvasH, r.y1 - oy);
    std::fill(rowFirst + y0, rowFirst + y1, INT_MAX);
    std::fill(rowLast + y0, rowLast + y1, INT_MIN);
    // The lines, and the edges in the outline's order.
    SpanEdge edges[SHAPE_MAXPOINTS];
    bool down[SHAPE_MAXPOINTS];
    int n = 0;
    for (int i = 0; i < count; i++) {
        const int j = i ? i - 1 : count - 1;  // from the previous point
        Line(px[j], py[j], px[i], py[i], y0, y1);
        if (py[j] == py[i]) continue;
        SpanEdge &e = edges[n];
        const int64_t x0 = int64_t(px[j]) << 16, x1 = int64_t(px[i]) << 16;
        down[n++] = py[j] < py[i];
        e.top = std::min(py[j], py[i]), e.bottom = std::max(py[j], py[i]);
        e.x = py[j] < py[i] ? x0 : x1;
        e.dx = (x1 - x0) / (py[i] - py[j]);
    }
    // The spans. An outline that goes down once and up once has one edge of each run on
    // every row it crosses: the run going down in order, the one going up backwards.
    if (n) {
        int turns = 0, start = 0;
        for (int k = 0; k < n; k++)
            if (down[k] != down[k ? k - 1 : n - 1]) {
                turns++;
                if (down[k]) start = k;
            }
        if (turns != 2) return 0;  // not such an outline: the image path fills it
        int a = start, b = start ? start - 1 : n - 1;  // the first edge down, the last edge up
        for (int y = std::max(y0, edges[a].top); y < y1; y++) {
            while (edges[a].bottom <= y && down[(a + 1) % n]) a = (a + 1) % n;
            while (edges[b].bottom <= y && !down[b ? b - 1 : n - 1]) b = b ? b - 1 : n - 1;
            if (edges[a].bottom <= y || edges[b].bottom <= y) break;  // past the bottom
            // x a row at a time from the top row: the rasteriser's repeated sums.
            int64_t xa = edges[a].x + edges[a].dx * (y - edges[a].top);
            int64_t xb = edges[b].x + edges[b].dx * (y - edges[b].top);
            if (xb < xa) std::swap(xa, xb);
            const int from = static_cast<int>((xa + 65535) >> 16), to = static_cast<int>(xb >> 16);
            if (from <= to) Mark(y, from, to);
        }
    }
    // One run a row, cut to the rectangle.
    for (int y = y0; y < y1; y++) {
        const int from = std::max(rowFirst[y] + ox, r.x0), to = std::min(rowLast[y] + ox, r.x1 - 1);
        if (from <= to) FillRun(first + static_cast<size_t>(y + oy) * rowLength + from, to - from + 1, value);
    }
    // A software double buffer learns what the blit would have drawn.
    lvBlitDisplay *d = o.display;
    if (d->doubleBufferActive && RasterState.services.AddDisplayDamage)
        RasterState.services.AddDisplayDamage(RasterState.services.context, d, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    return SHAPE_DRAWNDIRECTLY;
}
