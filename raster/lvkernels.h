// lvkernels.h - the row kernels: the inner loops of the raster engine.
//
// Each kernel runs over an already clipped rectangle of locked pixels described
// by one lvKernelJob; kernels do no bounds checks. 32-bit kernels serve pixel
// formats 10-13 and choose their layout once per call, never per pixel.
// Mask bits are most significant bit first: pixel x is bit 7 - (x & 7) of byte
// x >> 3 of its row. Source-side planes (mask, coverage, alpha) are addressed
// at the source x and y, target-side planes at the target x and y.
//
// Depends on: raster/lvbitmap.h.
// Limits: no per-pixel format tests; integer arithmetic only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "raster/lvbitmap.h"

struct lvKernelJob {
    const void *source;          // source pixels (first row), or null
    int sourceX, sourceY;        // rectangle position in the source
    int sourceRow;               // source row length: pixels (32-bit) or bytes (planes)
    void *target;                // target pixels (first row)
    int targetX, targetY;        // rectangle position in the target
    int targetRow;               // target row length: pixels (32-bit) or bytes (planes)
    int width, height;           // rectangle size
    uint32_t value;              // colour, fill value or pen (kernel's own meaning)
    int level;                   // amount, opacity or ratio 0..255
    int mode;                    // kernel's own mode
    int format;                  // pixel format of the 32-bit side (10-13)
    const uint8_t *plane;        // source-side mask or coverage plane
    int planeRow;                // its row bytes
    const uint8_t *plane2;       // a second source-side plane (MixRect32: the alpha)
    int plane2Row;               // its row bytes
    uint8_t *targetAlpha;        // target-side alpha plane, or null
    int targetAlphaRow;          // its row bytes
    uint8_t *output;             // target-side output mask or alpha (ChunkyToPixels32)
    int outputRow;               // its row bytes
    int outputIsMask;            // 1: output is a 1-bit mask, 0: an alpha plane
    const uint32_t *palette;     // 256 ARGB words
    int transparentPen;          // -1 none
    int writeAll;                // ChunkyToPixels32: write every pixel's colour
    int sourceBytes;             // MixRect32: 1 (pens) or 4 (pixels); 0 none
    int equal;                   // SetMaskFromBytes: test for equality
    const uint8_t *third;        // third plane (CombineByteRows mode 12, clip mask)
    int thirdRow;                // its row bytes
    int thirdX, thirdY;          // rectangle position in the third plane (clip mask)
};

// 32-bit pixels.
void FillRect32(const lvKernelJob *job);
void TintRect32(const lvKernelJob *job);
// count pixels of source tinted towards colour (0xRRGGBB) by level 0..255 into target
// (which may be source), as TintRect32 tints them; format a 32-bit pixel format.
void TintPixels32(const uint32_t *source, uint32_t *target, int count, uint32_t colour, int level, int format);
void CopyRect32(const lvKernelJob *job);
void CopyThroughMask32(const lvKernelJob *job);
void FillThroughMask32(const lvKernelJob *job);
void WriteArgbRect32(const lvKernelJob *job);
void ReadRectArgb32(const lvKernelJob *job);
void ExtractAlphaBytes(const lvKernelJob *job);
void ChunkyToPixels32(const lvKernelJob *job);
void MixRect32(const lvKernelJob *job);
void BlendThroughCoverage32(const lvKernelJob *job);
void CopyThroughCoverage32(const lvKernelJob *job);
void CompositeThroughCoverage32(const lvKernelJob *job);
void DrawColorThroughCoverage32(const lvKernelJob *job);
// A row of bytes of a and b mixed by level 0..255: (a * (256 - w) + b * w) >> 8 with
// w = level + (level >> 7), so 255 gives b exactly; into out, and into out2 as well
// when it is given (two targets filled in one pass). Stream: the targets are larger than
// the caches, written past them where the processor can.
void CrossfadeBytes(const uint8_t *a, const uint8_t *b, uint8_t *out, uint8_t *out2, size_t n, int level,
                    int stream);
// The same over the rows of a rectangle, each row stride bytes after the one before in
// its picture. Each target streams on its own: one read again soon (a frame presented
// next) is better left in the caches.
// Out3, when given, takes each row as made, read back from the nearest cache: a third
// target costs its writes alone.
struct lvCrossfadeJob {
    const uint8_t *a, *b;
    uint8_t *out, *out2, *out3;  // out2 and out3 may be null
    size_t aStride, bStride, outStride, out2Stride, out3Stride;
    size_t rowBytes;
    int32_t rows;
    int32_t level;
    int32_t streamOut, streamOut2, streamOut3;
    // Tint: each row is b's row tinted towards colour (0xRRGGBB) by level, as
    // TintPixels32 makes it (level 0 copies it as it is); a is not read. Its pixels
    // are of the 32-bit format given, and the targets take them through the caches.
    int32_t tint;
    uint32_t colour;
    int32_t format;
};
// Every row of the job into its own out, in bands on the row-band workers.
void CrossfadeRows(const lvCrossfadeJob *job);
// Row y of the job (0 its first) into out, in place of the job's own out, and into out2's
// row y when it is given: for targets that hand out one row at a time. Streamed stores
// are left unfenced: FenceCrossfadeRows after the last row.
void CrossfadeJobRow(const lvCrossfadeJob *job, int32_t y, uint8_t *out);
void FenceCrossfadeRows(const lvCrossfadeJob *job);
// The widest vector lanes the crossfade rows may use (512, 256, or 0 for none): where a
// processor has several widths, each gives the same bytes. Not thread-safe: for tests.
void LimitCrossfadeLanes(int bits);
// 8-bit planes.
void FillBytesRect(const lvKernelJob *job);
void FillBytesThroughMask(const lvKernelJob *job);
void ScaleAlphaBytes(const lvKernelJob *job);
void CombineByteRows(const lvKernelJob *job);
// Coverage rows into a byte row, where the coverage byte s[x] is not 0: d[x] = s[x]
// (Select), d[x] = v (Fill), d[x] = level * s[x] / 255 (Scale), and the coverage laid
// over d[x] (Over): (d (255 - s) + 255 s + 127) / 255, then times level / 255 unless
// level is 255 (rounded down). Each does the bytes it
// can sixteen at a time and returns how many from the start it did (0 for rows that
// overlap); the caller does the rest.
int SelectCoveredBytes(uint8_t *d, const uint8_t *s, int n);
int FillCoveredBytes(uint8_t *d, const uint8_t *s, uint8_t v, int n);
int ScaleCoveredBytes(uint8_t *d, const uint8_t *s, int level, int n);
int OverCoveredBytes(uint8_t *d, const uint8_t *s, int level, int n);
// 1-bit masks.
void SetMaskFromBytes(const lvKernelJob *job);
void MergeClipMaskRows(const lvKernelJob *job);
void FillMaskBits(const lvKernelJob *job);     // mode: mask operation
void CombineMaskBits(const lvKernelJob *job);  // source mask onto target mask by mode
void MaskToBytes(const lvKernelJob *job);      // target byte = value where the bit is set, else 0
void CombinePensIntoMask(const lvKernelJob *job);  // source bit = (pen != value), onto the mask by mode

// The lerp of one channel set: t + ((w * (s - t)) >> 8) on red, green and blue
// of two 0x00RRGGBB words; the result has high byte 0.
inline uint32_t LerpRgb(uint32_t t, uint32_t s, int w) {
    int tr = (t >> 16) & 0xFF, tg = (t >> 8) & 0xFF, tb = t & 0xFF;
    int sr = (s >> 16) & 0xFF, sg = (s >> 8) & 0xFF, sb = s & 0xFF;
    int r = tr + ((w * (sr - tr)) >> 8);
    int g = tg + ((w * (sg - tg)) >> 8);
    int b = tb + ((w * (sb - tb)) >> 8);
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// Composites colour s (0x00RRGGBB) with weight w (1..254) over target t whose
// alpha plane byte is *a; updates *a and returns the new colour.
uint32_t OverRgb(uint32_t t, uint32_t s, int w, uint8_t *a);
