// applet_run.h - one run of an applet assembled in a test: its printed lines, its whole
// output and the snapshots it saved, loaded when first asked for; and the count of pixels
// in which two snapshots differ.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "tests/images/images_applet.h"
#include "tests/layers/applet_snapshot.h"

struct lvAppletRun {
    lvScratchDir dir;
    std::map<std::string, std::string> lines;
    std::string all;
    std::map<std::string, Snapshot> snaps;
    void Go(const lvAppletScript &s, const std::string &linkOptions = "", const std::string &runOptions = "")
    {
        int exitCode = -1;
        lines = RunAppletScript(dir, s, linkOptions, &exitCode, &all, runOptions);
        EXPECT_EQ(exitCode, 0) << all;
    }
    const Snapshot &Snap(const std::string &key)
    {
        Snapshot &p = snaps[key];
        if (!p.width) {
            EXPECT_TRUE(p.Load(dir.File(key + ".bmp"))) << key << "\n" << all;
        }
        return p;
    }
};

// The count of pixels of p that differ from q's (q scaled to p's size, nearest, then
// through the model). With `near`, a pixel passes whose colour the other picture has
// within that many pixels around, both ways, so that nothing drawn is missing or extra:
// shapes drawn again at a display's scale end a pixel or so apart from the picture scaled.
inline int Differing(const Snapshot &p, const Snapshot &q, int near, std::string *first,
              const std::function<unsigned(int, int, unsigned)> &model = nullptr)
{
    if (!p.width || !q.width) return -1;
    auto clampX = [&](int x) { return std::min(std::max(x, 0), p.width - 1); };
    auto clampY = [&](int y) { return std::min(std::max(y, 0), p.height - 1); };
    auto want = [&](int x, int y) {
        x = clampX(x), y = clampY(y);
        unsigned c = q.Pixel((int)((int64_t)x * q.width / p.width), (int)((int64_t)y * q.height / p.height));
        return model ? model(x, y, c) : c;
    };
    auto got = [&](int x, int y) { return p.Pixel(clampX(x), clampY(y)); };
    auto seen = [&](auto &&picture, unsigned colour, int x, int y) {
        for (int dy = -near; dy <= near; dy++)
            for (int dx = -near; dx <= near; dx++)
                if (picture(x + dx, y + dy) == colour) return true;
        return false;
    };
    int count = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            bool ok = got(x, y) == want(x, y) || (near && seen(want, got(x, y), x, y) && seen(got, want(x, y), x, y));
            if (!ok && !count++ && first) {
                char b[96];
                std::snprintf(b, sizeof b, "first at %d,%d: %06X where %06X", x, y, got(x, y), want(x, y));
                *first = b;
            }
        }
    return count;
}

