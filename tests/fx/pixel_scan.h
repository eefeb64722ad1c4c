// pixel_scan.h - the scans the transition tests make over every pixel of every frame.
// The test sources are built unoptimised and checked, where such a loop costs tens of
// cycles a pixel and dominated the suite's time; these few loops live in a source of
// their own that is built optimised (tests/fx/fx.cmake).
#pragma once
#include <cstddef>
#include <cstdint>

struct Snapshot;

// How a frame broke the rule that every pixel shows the old or the new picture and that a
// pixel that showed the new one keeps it.
enum { SCAN_OK = 0, SCAN_NEITHER = 1, SCAN_WENT_BACK = 2 };

// Scans count pixels of frame (0xRRGGBB in the low bits) against the old picture was and
// the new picture want; shown marks the pixels that showed the new picture and is updated
// as the scan goes. *final tells whether the frame is the new picture. On a break the
// scan stops at that pixel, gives its index in *at and answers SCAN_NEITHER or
// SCAN_WENT_BACK.
int ScanOldOrNew(const uint32_t *frame, const uint32_t *was, const uint32_t *want, uint8_t *shown, size_t count,
                 bool *final, size_t *at);

// Clears the alpha byte of count pixels, leaving their 0xRRGGBB: every frame read back is
// compared by its colours alone.
void KeepColours(uint32_t *pixels, size_t count);

// The FNV-1a hash of count pixels, or of count bytes, carried on from h.
uint64_t HashPixels(const uint32_t *pixels, size_t count, uint64_t h = 1469598103934665603ull);
uint64_t HashBytes(const uint8_t *bytes, size_t count, uint64_t h = 1469598103934665603ull);

// The first pixel (y * width + x) where two snapshots of one size differ outside the
// box x0..x1, y0..y1 (inclusive), or -1; 0 when their sizes differ.
int SnapshotDifferenceOutside(const Snapshot &a, const Snapshot &b, int x0, int y0, int x1, int y1);
