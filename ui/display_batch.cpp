// display_batch.cpp - rectangles held back from the window until the frame is shown: many
// small refreshes in one frame (sprites moved one by one) each presented on their own cost
// the window a presentation apiece, about 70 of them filled a 60 Hz frame on an X window.
// They are kept merged, where they overlap or touch, and shown together with one window
// request at the vertical blank (VWait), when the script next gathers events, when the line
// hook finds them a frame old, and before anything reads the window back.
//
// Depends on: ui/display.h, platform/ (the clock).
// Limits: script thread only.
#include <algorithm>
#include <vector>

#include "platform/lvplatform.h"
#include "ui/display.h"
#include "ui/display_windows.h"

namespace {

// Past this many apart, a new rectangle joins the one it widens least.
const int kMaxHeld = 48;

struct HeldPresents {
    lvDisplay *display;
    std::vector<lvWindowRect> rects;
    lvTimeVal since;  // when the oldest came
};

std::vector<HeldPresents> held;

// Inclusive of touching edges: two rectangles that touch show as well as one.
bool Meet(const lvWindowRect &a, const lvWindowRect &b)
{
    return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

lvWindowRect Union(const lvWindowRect &a, const lvWindowRect &b)
{
    int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

int64_t Area(const lvWindowRect &r) { return (int64_t)r.width * r.height; }

void Show(HeldPresents &h)
{
    if (h.rects.empty()) return;
    std::vector<lvWindowRect> rects;
    rects.swap(h.rects);
    PresentDisplayRects(h.display, rects.data(), (int)rects.size());
}

}  // namespace

void MergeHeldRect(std::vector<lvWindowRect> &rects, lvWindowRect r, int most)
{
    // A rectangle that meets others swallows them, and the union may meet more.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < rects.size(); i++)
            if (Meet(rects[i], r)) {
                r = Union(rects[i], r);
                rects[i] = rects.back();
                rects.pop_back();
                merged = true;
                break;
            }
    }
    if ((int)rects.size() < most) {
        rects.push_back(r);
        return;
    }
    size_t best = 0;
    int64_t grows = INT64_MAX;
    for (size_t i = 0; i < rects.size(); i++) {
        int64_t g = Area(Union(rects[i], r)) - Area(rects[i]);
        if (g < grows) grows = g, best = i;
    }
    lvWindowRect u = Union(rects[best], r);
    rects[best] = rects.back();
    rects.pop_back();
    MergeHeldRect(rects, u, most);
}

void HoldDisplayPresent(lvDisplay *d, int x, int y, int width, int height)
{
    if (!d || width <= 0 || height <= 0) return;
    auto it = std::find_if(held.begin(), held.end(), [&](const HeldPresents &h) { return h.display == d; });
    if (it == held.end()) it = held.insert(held.end(), HeldPresents{d, {}, {}});
    if (it->rects.empty()) GetTimeVal(&it->since);
    MergeHeldRect(it->rects, {x, y, width, height}, kMaxHeld);
}

void ShowHeldPresents(lvDisplay *d)
{
    for (HeldPresents &h : held)
        if (!d || h.display == d) Show(h);
}

void ShowStaleHeldPresents(void)
{
    if (held.empty()) return;
    lvTimeVal now;
    GetTimeVal(&now);
    int limit = GetFPSLimit();
    for (HeldPresents &h : held) {
        if (h.rects.empty()) continue;
        if (VWaitSleepMilliseconds(&h.since, &now, limit) == 0) Show(h);
    }
}

void DropHeldPresents(lvDisplay *d)
{
    held.erase(std::remove_if(held.begin(), held.end(), [&](const HeldPresents &h) { return h.display == d; }),
               held.end());
}

int CountHeldPresents(lvDisplay *d)
{
    for (const HeldPresents &h : held)
        if (h.display == d) return (int)h.rects.size();
    return 0;
}
