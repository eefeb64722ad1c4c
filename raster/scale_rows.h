// scale_rows.h - the bit and byte helpers that the scaling, transform, turn and
// mirror kernels of raster/scale*.cpp share; not for use outside those files.
//
// Depends on: raster/lvbitmap.h (pixel formats), raster/lvscale.h (lvMatrix2D).
// Limits: mask rows are MSB-first, one bit a pixel.

#pragma once

#include <cstdint>

#include "raster/lvbitmap.h"
#include "raster/lvscale.h"

namespace {

inline int BitOf(const uint8_t *row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void PutBit(uint8_t *row, int x, int bit) {
    uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    row[x >> 3] = bit ? static_cast<uint8_t>(row[x >> 3] | m) : static_cast<uint8_t>(row[x >> 3] & ~m);
}

// Where the alpha byte of a 32-bit pixel sits.
inline int AlphaShift(int format) { return (format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32) ? 0 : 24; }

// A matrix that turns or mirrors, rather than only scaling.
inline bool HasRotation(const lvMatrix2D *m) { return m->rx != 0 || m->ry != 0 || m->sx < 0 || m->sy < 0; }

}  // namespace
