// state.cpp - the raster engine's run-wide state, the default services and
// the engine's own clip-region mask merge.
//
// Depends on: raster/lvraster.h, raster/lvkernels.h, raster/lvbitmap.h, raster/lvdrawhold.h,
// runtime/objectuse.h.
// Limits: script thread only.
#include <algorithm>

#include "base/lverrors.h"
#include "raster/lvkernels.h"
#include "raster/lvdrawhold.h"
#include "raster/lvraster.h"
#include "runtime/libs_core.h"
#include "runtime/objectuse.h"

// ---- Default services -------------------------------------------------------

namespace {

intptr_t NoDisplayMetric(void *, void *, int) { return 0; }
void NoPresent(void *, lvBlitDisplay *, const lvBlitRequest *) {}
void NoBlitToDisplay(void *, lvBitMapHandle *, int, int, lvBlitDisplay *, int, int, int, int, lvBitMapHandle *,
                     const uint32_t *, int) {}
int NoSprites(void *, const lvBlitRequest *) { return 0; }
void NoLayers(void *, lvBlitDisplay *, lvBlitPicture *, int, int, int, int, int) {}
void NoSpriteRedraw(void *, lvBlitDisplay *, int, int, int, int) {}
void NoDamage(void *, lvBlitDisplay *, int, int, int, int) {}

// Without an output subsystem the current display's background picture (or
// the selected image) is the output area.
int DisplayOutputArea(void *, int axis, int *origin, int *size) {
    // Returns 1 with the size along one axis (nonzero means height), or 0 with size 0 when there
    // is no display, picture or bitmap to measure. The origin is 0 in each case.
    lvBlitDisplay *d = RasterState.currentDisplay;
    *origin = 0;
    *size = 0;
    if (!d) return 0;
    if (d->target.kind == OUTPUT_DISPLAY || d->target.kind == OUTPUT_BGPIC) {
        if (!d->picture) return 0;
        *size = axis ? d->picture->height : d->picture->width;
        return 1;
    }
    if (d->target.bitmap) {
        *size = axis ? d->target.bitmap->height : d->target.bitmap->width;
        return 1;
    }
    return 0;
}

// The entries are matched by position, so their order must follow the fields of lvRasterServices.
// The clip merge and the output area have working defaults, not empty ones.
constexpr lvRasterServices DefaultServices = {
    nullptr,       NoDisplayMetric, NoPresent,      NoBlitToDisplay, NoSprites, MergeClipRegionMaskNative,
    NoLayers,      NoSpriteRedraw,  NoDamage,       DisplayOutputArea,
};

}  // namespace

// Also filled by position. The default services are in place from the start, before any call to
// SetRasterServices.
lvRasterState RasterState = {
    nullptr, DefaultServices, nullptr, nullptr, PALETTEMODE_PEN, DITHERMODE_NONE, MASKVISIBLE, 128, 1, 128, 0,
};

void AnswerIfDrawTargetUnopened(void) {
    const lvBlitDisplay *d = RasterState.currentDisplay;
    // Drawing into a selected brush, BGPic or anim frame needs no window.
    if (d && d->unopened && d->target.kind == OUTPUT_DISPLAY) AnswerUnopenedWindow();
}

// Stricter than AnswerIfDrawTargetUnopened: an unopened display is answered whatever the selected
// output is.
void AnswerIfLayersUnopened(void) {
    const lvBlitDisplay *d = RasterState.currentDisplay;
    if (d && d->unopened) AnswerUnopenedWindow();
}

int LayersOffAnswer(void) {
    // The unopened window is dealt with ahead of the layers error.
    AnswerIfLayersUnopened();
    return ERR_NOLAYERS;
}

// Holds the current display and the owner of its picture, and returns the display for
// LetGoOfDrawTarget. Pass that pointer back rather than reading the current display again, which
// may have changed.
lvBlitDisplay *HoldDrawTarget(void) {
    AnswerIfDrawTargetUnopened();
    lvBlitDisplay *d = RasterState.currentDisplay;
    if (d) {
        HoldRecordForCommand(d);
        if (d->picture) HoldRecordForCommand(d->picture->owner);
    }
    return d;
}

void LetGoOfDrawTarget(const lvBlitDisplay *display) {
    if (!display) return;
    LetGoOfRecord(display);
    // The picture is looked up afresh, so the two calls match only while the display keeps the
    // same picture.
    if (display->picture) LetGoOfRecord(display->picture->owner);
}

// Returns the first nonzero code, asking the display before the picture's owner; a null display
// counts as free.
int CheckDrawTargetFree(const lvBlitDisplay *display) {
    if (!display) return 0;
    if (int code = CheckRecordFree(display)) return code;
    return display->picture ? CheckRecordFree(display->picture->owner) : 0;
}

// Builds the table from the defaults and not from the services in use, so entries left null fall
// back to their default, and a null s restores all of them.
void SetRasterServices(const lvRasterServices *s) {
    lvRasterServices d = DefaultServices;
    if (s) {
        d.context = s->context;
        if (s->GetDisplayMetric) d.GetDisplayMetric = s->GetDisplayMetric;
        if (s->PresentDisplayRect) d.PresentDisplayRect = s->PresentDisplayRect;
        if (s->BlitToDisplay) d.BlitToDisplay = s->BlitToDisplay;
        if (s->DrawBeneathSprites) d.DrawBeneathSprites = s->DrawBeneathSprites;
        if (s->MergeClipRegionMask) d.MergeClipRegionMask = s->MergeClipRegionMask;
        if (s->DrawLayersInRect) d.DrawLayersInRect = s->DrawLayersInRect;
        if (s->RedrawSpritesInRect) d.RedrawSpritesInRect = s->RedrawSpritesInRect;
        if (s->AddDisplayDamage) d.AddDisplayDamage = s->AddDisplayDamage;
        if (s->GetOutputArea) d.GetOutputArea = s->GetOutputArea;
    }
    RasterState.services = d;
}

// Restores the drawing modes and drops the current display; installed services stay.
void ResetRasterModes() {
    RasterState.currentDisplay = nullptr;
    RasterState.paletteMode = PALETTEMODE_PEN;
    RasterState.ditherMode = DITHERMODE_NONE;
    RasterState.maskMode = MASKVISIBLE;
    RasterState.alphaIntensity = 128;
    RasterState.drawPen = 1;
    RasterState.transparentThreshold = 128;
}

// ---- Palette helpers --------------------------------------------------------

int GetPenForColor(uint32_t colour, const uint32_t *palette, int depth) {
    // Only remap mode looks at the colour and the palette; otherwise the result is the current
    // draw pen.
    if (RasterState.paletteMode == PALETTEMODE_REMAP) return FindNearestPen(colour, palette, depth);
    return RasterState.drawPen;
}

// Outside remap mode the palette of the current display's picture wins, and the caller's palette
// serves only when there is no display or picture. The mode is the argument, not the one in
// RasterState.
const uint32_t *ChooseBlitPalette(int paletteMode, const uint32_t *palette) {
    if (paletteMode == PALETTEMODE_REMAP) return palette;
    lvBlitDisplay *d = RasterState.currentDisplay;
    return (d && d->picture) ? d->picture->palette : palette;
}

// ---- Clip-region mask merge -------------------------------------------------

// Merges the clip mask with the blit's own plane (or none) into the new
// scratch plane `out`. 1 when anything of the rectangle stays visible, 0 when
// nothing does, -1 when a plane could not be had.
static int MergeIntoScratch(lvKernelJob j, lvBitMapHandle *out, lvBitMapHandle *own, const lvBlitRequest *r) {
    uint8_t *ownPixels = nullptr, *dst = nullptr;
    int ownRow = 0, dstRow = 0;
    // Each step depends on the one before: without out nothing is locked, and out is not locked
    // when an existing own plane could not be. In these cases visible stays -1.
    uintptr_t ownToken = (out && own) ? GetPlanePixels(own, &ownPixels, &ownRow, 0) : 0;
    uintptr_t dstToken = (out && (ownToken || !own)) ? GetPlanePixels(out, &dst, &dstRow, 1) : 0;
    int visible = -1;
    if (dstToken) {
        // j is a copy, so the caller's job keeps its values. Without an own plane, plane stays
        // null and its row length 0.
        j.plane = ownPixels;
        j.planeRow = ownRow;
        j.target = dst;
        j.targetRow = dstRow;
        MergeClipMaskRows(&j);
        visible = 0;
        // The search ends at the first visible pixel, so a mostly visible rectangle costs little.
        for (int y = 0; y < j.height && !visible; y++) {
            const uint8_t *row = dst + (r->sourceY + y) * dstRow;
            for (int x = r->sourceX; x < r->sourceX + j.width && !visible; x++)
                visible = j.outputIsMask ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x] != 0;
        }
        ReleasePlanePixels(dstToken);
    }
    if (ownToken) ReleasePlanePixels(ownToken);
    return visible;
}

// Replaces the plane that governs the blit's visibility by a scratch copy merged with the clip
// region. Returns 1 when there is something to draw, which includes a blit without a region mask,
// and 0 when nothing is visible or a plane could not be had.
int MergeClipRegionMaskNative(void *, lvBlitRequest *r, lvClipScratch *scratch) {
    lvClipRegion *region = r->clipRegion;
    if (!region || !region->mask) return 1;
    // Scratch planes cover the source up to the rectangle, so that they are
    // addressed at the source position like the planes they replace.
    int pw = r->sourceX + r->width, ph = r->sourceY + r->height;
    uint8_t *clip;
    int clipRow;
    uintptr_t clipToken = GetPlanePixels(region->mask, &clip, &clipRow, 0);
    if (!clipToken) return 0;
    lvKernelJob j{};
    j.width = r->width;
    j.height = r->height;
    j.third = clip;
    j.thirdRow = clipRow;
    // The clip mask is read relative to the region: target x 30 with a region at x 10 starts in
    // mask column 20.
    j.thirdX = r->targetX - region->x;
    j.thirdY = r->targetY - region->y;
    j.sourceX = j.targetX = r->sourceX;
    j.sourceY = j.targetY = r->sourceY;
    int visible;
    // An alpha plane takes precedence; a pen source comes here only without one and with a
    // transparent pen. Everything else goes through a mask.
    if (!r->alpha && r->sourceChunky && r->transparent != -1) {
        // A pen source with a transparent pen: pens outside the region become that pen.
        lvBitMapHandle *out = AllocChunkyBitmap(pw, ph, 1);
        j.value = r->transparent;
        visible = MergeIntoScratch(j, out, r->sourceChunky, r);
        // The request now uses the new plane, and scratch records it as well, so that it can be
        // found and freed after the blit. The plane it replaces is not freed here.
        if (visible >= 0) r->sourceChunky = scratch->alpha = out;
        else FreeBitmapHandle(out);
    } else if (r->alpha) {
        lvBitMapHandle *out = AllocAlphaBitmap(pw, ph, 1, nullptr, 0);
        visible = MergeIntoScratch(j, out, r->alpha, r);
        if (visible >= 0) r->alpha = scratch->alpha = out;
        else FreeBitmapHandle(out);
    } else {
        lvBitMapHandle *out = AllocMaskBitmap(nullptr, pw, ph, 1, nullptr, 0);
        j.outputIsMask = 1;
        // If the blit has no mask yet, own is null and the merge works from the clip region alone.
        visible = MergeIntoScratch(j, out, r->sourceChunky ? r->takenMask : r->mask, r);
        if (visible >= 0) {
            scratch->mask = out;
            if (r->sourceChunky) r->takenMask = out;
            else r->mask = out;
        } else {
            FreeBitmapHandle(out);
        }
    }
    ReleasePlanePixels(clipToken);
    // Both 0 and the -1 of a failed merge become 0.
    return visible > 0;
}

// Comparing with the default function is enough, because SetRasterServices keeps NoSprites when no
// sprite service is given.
int RasterSpritesInstalled(void) { return RasterState.services.DrawBeneathSprites != NoSprites; }
