// effects_common.h - small helpers the effect families of this folder share.
#pragma once
#include "fx/lvtransition.h"
#include <initializer_list>

#include "images/lveffects.h"
#include "raster/lvplanes.h"

// A rectangle in axis terms: a along the travel, b across it; swapped exchanges x and y.
inline void AxisRect(lvTransition *t, bool swapped, int32_t a, int32_t b, int32_t la, int32_t lb)
{
    if (swapped) EffectRect(t, b, a, lb, la, 0);
    else EffectRect(t, a, b, la, lb, 0);
}

// Clamps a converted step: the upper bound first, so a picture one pixel long still
// takes a step of 1 (never 0, which the frame count divides by).
inline int32_t ClampStep(int32_t step, int32_t upper)
{
    if (step > upper) step = upper;
    return step < 1 ? 1 : step;
}

// The effect state of the family, allocated at the first call (its size fixed per family).
template <class T> T *EffectStateOf(lvTransition *t) { return static_cast<T *>(t->effectState); }

// A work set shown whole once its frame is drawn. A set whose rectangles are held back
// (shadow, border, filters, a mixing level) is shown whole by the frame's end already:
// composing it here too would compose every frame twice.
inline void PresentWholeWorkSet(lvTransition *t)
{
    lvEffectWorkSet *set = t->workSet;
    if (!t->replay && t->runState != 2 && set->present && !t->layerEffects && !t->presentThroughBuffer)
        set->present(set->context, 0, 0, t->width, t->height);
}

// The frame is drawn: present it and count it.
inline int FinishEffectFrame(lvTransition *t)
{
    EndEffectFrame(t);
    t->frameIndex++;
    return 0;
}

// The frame is drawn: present it; a frame drawn from its index (run state 2) leaves the
// count of frames drawn as the seek set it.
inline int FinishIndexedFrame(lvTransition *t)
{
    EndEffectFrame(t);
    if (t->runState != 2) t->frameIndex++;
    return 0;
}

// A 1-bit mask of the transition's size; cleared. Null when it cannot be allocated.
inline lvBitMapHandle *NewShapeMask(const lvTransition *t)
{
    return AllocMaskBitmap(nullptr, t->width, t->height, 1, nullptr, 0);
}
inline lvBitMapHandle *NewShapeAlpha(const lvTransition *t) { return AllocAlphaBitmap(t->width, t->height, 1, nullptr, 0); }

// The new picture's shape as a 1-bit mask: set where its pen differs from a counting
// pen, a copy of its mask, or all set.
inline void FillShapeFromPicture(lvTransition *t, lvBitMapHandle *mask)
{
    int32_t pen = CountingPen(t);
    if (pen >= 0) {
        FillMaskRect(mask, 0, 0, t->width, t->height, MASKINVISIBLE);
        MaskFromPen(t->height, t->newChunky, pen, mask, t->width, 1);
    } else if (t->newMask) {
        CombineMasks(t->newMask, 0, 0, mask, 0, 0, t->width, t->height, MASKVANILLACOPY, nullptr, 0);
    } else {
        FillMaskRect(mask, 0, 0, t->width, t->height, MASKVISIBLE);
    }
}

// A work set has no old picture to compose over: it takes the new picture on the last
// frame (erased when reversed) and keeps its shape in between.
inline void WorkSetFrame(lvTransition *t, int32_t last)
{
    if (last) EffectRect(t, 0, 0, t->width, t->height, 0);
}

// Frees each bitmap and clears its pointer.
inline void FreeBitmaps(std::initializer_list<lvBitMapHandle **> bitmaps)
{
    for (lvBitMapHandle **b : bitmaps) {
        FreeBitmapHandle(*b);
        *b = nullptr;
    }
}

// The planes of a picture reached for an image kernel (RGB of 4-byte pixels, a mask,
// and an alpha or pen plane), released at the end of the scope; ok is false when one
// cannot be reached.
struct EffectKernelPlanes {
    lvScopedLock lock;
    uintptr_t tokens[2] = {};
    lvKernelPlanes p{};
    bool ok = true;
    EffectKernelPlanes(lvBitMapHandle *rgb, lvBitMapHandle *mask, lvBitMapHandle *plane, const uint32_t *palette,
                       int32_t pen, int32_t width, int32_t height)
        : lock(rgb, 0)
    {
        p.width = width, p.height = height, p.palette = palette, p.transparentPen = pen;
        if (rgb) {
            if (!lock || lock.lock.bytesPerPixel != 4) {
                ok = false;
                return;
            }
            p.pixels = reinterpret_cast<uint32_t *>(lock.lock.pixels);
            p.rowLength = lock.lock.rowLength;
            p.format = lock.lock.format;
        }
        if (mask && !(tokens[0] = GetPlanePixels(mask, &p.mask, &p.maskRowBytes, 1))) ok = false;
        if (plane && !(tokens[1] = GetPlanePixels(plane, &p.plane, &p.planeRowBytes, 1))) ok = false;
    }
    ~EffectKernelPlanes()
    {
        for (uintptr_t token : tokens)
            if (token) ReleasePlanePixels(token);
    }
    EffectKernelPlanes(const EffectKernelPlanes &) = delete;
    EffectKernelPlanes &operator=(const EffectKernelPlanes &) = delete;
};
