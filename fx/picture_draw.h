// picture_draw.h - whole pictures and parts of them for the effects that move, scale or
// mix the old and the new picture: drawing a rectangle of either at any place of the
// area, scaling, the background colour, and the frame ending of effects that can also
// draw a frame from its index.
#pragma once
#include "fx/lvtransition.h"

// A picture as the effects draw it: planes, palette, depth, transparent pen and size.
struct lvEffectPicture {
    lvBitMapHandle *rgb, *mask, *alpha, *chunky;
    const uint32_t *palette;
    int32_t depth, pen;
    int32_t width, height;
};

// The new picture; withShape false leaves out its mask, alpha plane and transparent pen.
lvEffectPicture NewEffectPicture(const lvTransition *t, bool withShape);
// The picture the transition replaces; without planes when there is none.
lvEffectPicture OldEffectPicture(const lvTransition *t);
inline bool HasPixels(const lvEffectPicture &p) { return (p.rgb || p.chunky) && p.width > 0 && p.height > 0; }

// Rectangle (sx, sy, width, height) of the picture at (u, v) of the area, clipped to the
// picture and to the area: into the work set when there is one, else onto the display.
void DrawPictureRect(lvTransition *t, const lvEffectPicture &p, int32_t sx, int32_t sy, int32_t width,
                     int32_t height, int32_t u, int32_t v, int32_t flags);
inline void DrawWholePicture(lvTransition *t, const lvEffectPicture &p, int32_t u, int32_t v, int32_t flags)
{
    DrawPictureRect(t, p, 0, 0, p.width, p.height, u, v, flags);
}

// Rectangle (sx, sy, sw, sh) of the picture scaled to tw x th (unsmoothed) into *out, whose
// planes the caller frees with FreeScaledPicture. A size of 0 makes nothing. 0 or the error.
int ScalePicture(const lvEffectPicture &p, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t tw, int32_t th,
                 lvEffectPicture *out);
void FreeScaledPicture(lvEffectPicture *p);

// The background of the effects that uncover the area: the parameter (-1 is black) and
// its nearest pen on a palette picture.
void EffectBackground(const lvTransition *t, uint32_t *colour, int32_t *pen);
inline void FillEffectBackground(lvTransition *t, int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags)
{
    uint32_t colour;
    int32_t pen;
    EffectBackground(t, &colour, &pen);
    FillEffectRect(t, x, y, width, height, colour, pen, flags);
}

// The frame is drawn: presented and counted in run state 1; a frame drawn from its index
// (run state 2) is neither.
inline int EndFrameUnlessSeeking(lvTransition *t)
{
    if (t->runState != 1) return 0;
    EndEffectFrame(t);
    t->frameIndex++;
    return 0;
}

// The same for the effects that redraw the whole picture: a work set is shown whole.
inline int EndWholeFrameUnlessSeeking(lvTransition *t)
{
    if (t->runState != 1) return 0;
    if (t->workSet && !t->replay && t->workSet->present && !t->layerEffects && !t->presentThroughBuffer)
        t->workSet->present(t->workSet->context, 0, 0, t->width, t->height);
    EndEffectFrame(t);
    t->frameIndex++;
    return 0;
}
