// pixel_scan.cpp - see pixel_scan.h.
#include "tests/fx/pixel_scan.h"

#include "tests/layers/applet_snapshot.h"

int ScanOldOrNew(const uint32_t *frame, const uint32_t *was, const uint32_t *want, uint8_t *shown, size_t count,
                 bool *final, size_t *at)
{
    bool same = true;
    for (size_t i = 0; i < count; i++) {
        const uint32_t now = frame[i] & 0xFFFFFF;
        same = same && now == want[i];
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

int SnapshotDifferenceOutside(const Snapshot &a, const Snapshot &b, int x0, int y0, int x1, int y1)
{
    if (a.width != b.width || a.height != b.height) return 0;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) {
            const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
            if (!inside && a.Pixel(x, y) != b.Pixel(x, y)) return y * a.width + x;
        }
    return -1;
}
