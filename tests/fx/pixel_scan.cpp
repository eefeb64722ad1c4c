// pixel_scan.cpp - see pixel_scan.h.
#include "tests/fx/pixel_scan.h"

#include "tests/layers/applet_snapshot.h"

#include <algorithm>
#include <cstring>

// Pixel loops that judge frames and snapshots. ScanOldOrNew masks only the frame, so was and want
// must already have a clear top byte, which is the form KeepColours leaves. Its shown array is the
// state carried between frames: pass the same one for each successive frame of a transition. The
// hashes return a value that can be passed back as h to continue over more data.
int ScanOldOrNew(const uint32_t *frame, const uint32_t *was, const uint32_t *want, uint8_t *shown, size_t count,
                 bool *final, size_t *at)
{
    bool same = true;
    for (size_t i = 0; i < count; i++) {
        const uint32_t now = frame[i] & 0xFFFFFF;
        same = same && now == want[i];
        // Where both pictures share a colour the pixel never counts as new, so it can't later be
        // reported as going back.
        const bool isNew = now == want[i] && was[i] != want[i];
        if (now != was[i] && now != want[i]) {
            *final = false;
            *at = i;
            return SCAN_NEITHER;
        }
        if (shown[i] && !isNew) {
            *final = false;
            *at = i;
            return SCAN_WENT_BACK;
        }
        shown[i] = isNew;
    }
    *final = same;
    return SCAN_OK;
}

void KeepColours(uint32_t *pixels, size_t count)
{
    for (size_t i = 0; i < count; i++) pixels[i] &= 0xFFFFFF;
}

uint64_t HashPixels(const uint32_t *pixels, size_t count, uint64_t h)
{
    for (size_t i = 0; i < count; i++) h = (h ^ pixels[i]) * 1099511628211ull;
    return h;
}

uint64_t HashBytes(const uint8_t *bytes, size_t count, uint64_t h)
{
    for (size_t i = 0; i < count; i++) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

int SnapshotDifferenceOutside(const Snapshot &a, const Snapshot &b, int x0, int y0, int x1, int y1)
{
    if (a.width != b.width || a.height != b.height) return 0;
    // Whole runs of a row are compared at once (the sanitizer checks a memcmp once, a
    // pixel read on every byte); a differing run is then walked to its first pixel.
    const int bytesPerPixel = a.bpp / 8;
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, so the stride
    // is 16.
    const size_t stride = ((size_t)a.width * bytesPerPixel + 3) & ~(size_t)3;
    const size_t need = stride * (size_t)(a.height < 0 ? -a.height : a.height);
    const bool raw = a.bpp == 24 && b.bpp == 24 && a.height > 0 && a.bytes.size() >= (size_t)a.offset + need &&
                     b.bytes.size() >= (size_t)b.offset + need;
    for (int y = 0; y < a.height; y++) {
        // The runs of this row outside the box: [0, w) or [0, x0) and (x1, w).
        const bool rowInside = y >= y0 && y <= y1;
        // With width 10 and a box of x 3..5, the runs are [0, 3) and [6, 10). Clamping keeps a box
        // that overhangs the picture within the row.
        const int runs[2][2] = {{0, rowInside ? std::min(std::max(x0, 0), a.width) : a.width},
                                {rowInside ? std::min(std::max(x1 + 1, 0), a.width) : a.width, a.width}};
        // Rows are stored bottom-up, so y 0 is the last one in the buffer.
        const size_t row = (size_t)(a.height - 1 - y) * stride;
        for (const auto &run : runs) {
            if (run[0] >= run[1]) continue;
            if (raw && std::memcmp(a.bytes.data() + a.offset + row + (size_t)run[0] * 3,
                                   b.bytes.data() + b.offset + row + (size_t)run[0] * 3, (size_t)(run[1] - run[0]) * 3) == 0)
                continue;
            for (int x = run[0]; x < run[1]; x++)
                if (a.Pixel(x, y) != b.Pixel(x, y)) return y * a.width + x;
        }
    }
    return -1;
}
