// lvlayertarget.h - whether drawing on a display becomes layers or pixels.
//
// Depends on: raster/lvraster.h.
#pragma once
#include "raster/lvraster.h"

// Only drawing on the display itself, or on a BGPic selected in layers mode, becomes
// layers: a selected image takes the pixels whatever the display keeps.
inline bool DrawingMakesLayers(const lvBlitDisplay *display)
{
    return display && display->layers &&
           (display->target.kind == OUTPUT_DISPLAY || display->target.kind == OUTPUT_BGPIC);
}
