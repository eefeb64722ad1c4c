// polyclip.cpp - the polygons of the shape effects: point lists that grow as needed,
// clipping to the picture's area, filling into a mask, and the alpha plane cut by a
// shape mask.
#include <algorithm>
#include <cstring>

#include "base/lverrors.h"
#include "fx/lvtransition.h"
#include "platform/lvplatform.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"

int AddPoint(lvPointList *list, int32_t x, int32_t y)
{
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity ? list->capacity * 2 : 64;
        auto *grown = (int32_t *)AllocMemory((size_t)capacity * 2 * sizeof(int32_t), 0);
        if (!grown) return ERR_MEM;
        if (list->count) std::memcpy(grown, list->xy, (size_t)list->count * 2 * sizeof(int32_t));
        FreeMemory(list->xy);
        list->xy = grown;
        list->capacity = capacity;
    }
    list->xy[2 * list->count] = x;
    list->xy[2 * list->count + 1] = y;
    list->count++;
    return 0;
}

void FreePointList(lvPointList *list)
{
    FreeMemory(list->xy);
    *list = {};
}

namespace {

// One border: the coordinate (0 x, 1 y) and the limit, below (x >= limit) or above.
struct Border {
    int axis;
    int32_t limit;
    bool lower;
};

bool Inside(const Border &b, int32_t x, int32_t y)
{
    int32_t v = b.axis ? y : x;
    return b.lower ? v >= b.limit : v <= b.limit;
}

// The edge (x1, y1) - (x2, y2) crosses the border: its point there, the other
// coordinate interpolated and truncated.
void Crossing(const Border &b, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t *x, int32_t *y)
{
    if (b.axis == 0) {
        *x = b.limit;
        *y = (int32_t)(y1 + (double)(y2 - y1) * (b.limit - x1) / (x2 - x1));
    } else {
        *y = b.limit;
        *x = (int32_t)(x1 + (double)(x2 - x1) * (b.limit - y1) / (y2 - y1));
    }
}

int ClipAgainst(const lvPointList *in, const Border &b, lvPointList *out)
{
    out->count = 0;
    for (int32_t i = 0; i < in->count; i++) {
        int32_t j = i ? i - 1 : in->count - 1;
        int32_t cx = in->xy[2 * i], cy = in->xy[2 * i + 1], px = in->xy[2 * j], py = in->xy[2 * j + 1];
        bool curIn = Inside(b, cx, cy), prevIn = Inside(b, px, py);
        int32_t x, y;
        if (curIn != prevIn) {
            Crossing(b, px, py, cx, cy, &x, &y);
            if (int err = AddPoint(out, x, y)) return err;
        }
        if (curIn)
            if (int err = AddPoint(out, cx, cy)) return err;
    }
    return 0;
}

}  // namespace

int ClipPolygonToArea(const lvPointList *polygon, int32_t width, int32_t height, lvPointList *out)
{
    const Border borders[4] = {{0, 0, true}, {1, 0, true}, {0, width - 1, false}, {1, height - 1, false}};
    lvPointList a = {}, b = {};
    int err = ClipAgainst(polygon, borders[0], &a);
    if (!err) err = ClipAgainst(&a, borders[1], &b);
    if (!err) err = ClipAgainst(&b, borders[2], &a);
    if (!err) err = ClipAgainst(&a, borders[3], out);
    FreePointList(&a);
    FreePointList(&b);
    return err;
}

int FillPolygonIntoMask(const lvPointList *polygon, lvBitMapHandle *scratch, lvBitMapHandle *mask)
{
    if (!scratch || !mask || polygon->count < 2) return 0;
    auto *points = (double *)AllocMemory((size_t)polygon->count * 2 * sizeof(double), 0);
    if (!points) return ERR_MEM;
    int32_t left = polygon->xy[0], top = polygon->xy[1], right = left, bottom = top;
    for (int32_t i = 0; i < polygon->count; i++) {
        int32_t x = polygon->xy[2 * i], y = polygon->xy[2 * i + 1];
        points[2 * i] = x, points[2 * i + 1] = y;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
    // The filler writes nothing off the polygon's box: only that (and a pixel round it)
    // is cleared and read back, not the whole scratch each frame while the shape is small.
    left = std::max(left - 1, 0), top = std::max(top - 1, 0);
    right = std::min({right + 1, scratch->width - 1, mask->width - 1});
    bottom = std::min({bottom + 1, scratch->height - 1, mask->height - 1});
    if (left <= right && top <= bottom) {
        int32_t width = right - left + 1, height = bottom - top + 1;
        FillBytePlaneRect(scratch, left, top, width, height, 0);
        FillPolygonIntoBitmap(scratch, points, polygon->count, 1);
        MaskFromBytePlane(scratch, left, top, mask, left, top, width, height, MASKOR, 0, 0);
    }
    FreeMemory(points);
    return 0;
}

void AlphaThroughMask(int32_t height, lvBitMapHandle *shapeMask, int32_t width, lvBitMapHandle *targetAlpha,
                      lvBitMapHandle *sourceAlpha, int32_t mode)
{
    if (!shapeMask || !targetAlpha || !sourceAlpha || width <= 0 || height <= 0) return;
    uint8_t *m, *t, *s;
    int mr, tr, sr;
    uintptr_t mt = GetPlanePixels(shapeMask, &m, &mr, 0);
    uintptr_t tt = GetPlanePixels(targetAlpha, &t, &tr, 1);
    uintptr_t st = GetPlanePixels(sourceAlpha, &s, &sr, 0);
    if (mt && tt && st)
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++) {
                bool set = (m[(size_t)y * mr + (x >> 3)] >> (7 - (x & 7))) & 1;
                uint8_t a = s[(size_t)y * sr + x];
                t[(size_t)y * tr + x] = (set == (mode == 0)) ? a : 0;
            }
    if (st) ReleasePlanePixels(st);
    if (tt) ReleasePlanePixels(tt);
    if (mt) ReleasePlanePixels(mt);
}
