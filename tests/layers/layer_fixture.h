// layer_fixture.h - what the C++ layer tests share: an empty BGPic to hold layers, and
// the damage the raster engine reports for a BGPic that is not on show.
#pragma once
#include <vector>

#include "images/lvbgpic.h"
#include "raster/lvblit.h"

struct lvTestDamage {
    int x, y, width, height;
    bool operator==(const lvTestDamage &o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

inline std::vector<lvTestDamage> &RecordedDamage()
{
    static std::vector<lvTestDamage> list;
    return list;
}

inline void RecordTestDamage(void *, lvBlitDisplay *, int x, int y, int w, int h)
{
    RecordedDamage().push_back({x, y, w, h});
}

// Drawing defaults reset and the BGPic's layer list empty, its picture width x height.
inline void InitLayerTestBGPic(lvBGPic *b, int width, int height)
{
    SetDrawingDefaults();
    b->layerHead = &b->layerNull;
    b->layerTailPred = &b->layerHead;
    b->scaledWidth = width, b->scaledHeight = height;
}
