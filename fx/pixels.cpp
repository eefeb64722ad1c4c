// pixels.cpp - the effects that work pixel by pixel: water ripples (ids 134-137), the
// strudel swirl (138), the dissolve (139), the pixel zoom (132, 133) and the crush
// (120-123). The per-pixel work is done by the image effect kernels; the routines here
// choose the parameters, hold the buffers and show each frame over the old picture.
#include <cstring>

#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"
#include "images/lveffects.h"
#include "platform/lvplatform.h"
#include "raster/lvblit.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"
#include "raster/lvscale.h"

namespace {

const int kTableSize = 6300;


// Clamped speed of the families with a unit of their own.
int32_t UnitStep(int32_t speed, int32_t slow, int32_t fast, int32_t normal, int32_t low, int32_t high)
{
    int32_t v = speed == FX_SLOWSPEED ? slow : speed == FX_FASTSPEED ? fast : speed == FX_NORMALSPEED ? normal : speed;
    return v < low ? low : v > high ? high : v;
}

// Water and strudel: one RGB buffer the kernel renders into over the old picture.
struct ResampleState {
    int32_t counter;  // water: frame c; strudel: angle g
    int32_t half;     // water: n
    int32_t wavelength;
    lvEffectCanvas work;
    lvBitMapHandle *alphaCopy;
    uint16_t *distances;  // water: one quadrant; strudel: every pixel
    int32_t quadrantWidth, maxDistance;
    bool tabled;          // the distances fit: else frames show the picture unmoved
    bool covers;          // no clear byte in alphaCopy: a frame's kernel writes every pixel
    double *sines, *cosines;
    double *rows;         // per frame: a displacement, or a sine and cosine, per distance
};

// True when no byte of the width x height plane is 0 (false when it cannot be read).
bool NoClearByte(lvBitMapHandle *plane, int32_t width, int32_t height)
{
    uint8_t *bytes = nullptr;
    int rowBytes = 0;
    uintptr_t token = plane ? GetPlanePixels(plane, &bytes, &rowBytes, 0) : 0;
    if (!token) return false;
    bool none = true;
    for (int32_t y = 0; y < height && none; y++) none = !std::memchr(bytes + (size_t)y * rowBytes, 0, (size_t)width);
    ReleasePlanePixels(token);
    return none;
}

int AllocResampleState(lvTransition *t, bool distances)
{
    if (AllocEffectState(t, sizeof(ResampleState))) return ERR_MEM;
    ResampleState *s = EffectStateOf<ResampleState>(t);
    if (!t->workSet) {
        // Always RGB: the kernels write colours.
        if (!(s->work.rgb = AllocRgbBitmap(t->width, t->height, 0, nullptr))) return ERR_BITMAP;
    }
    if (int err = MakeNewAlphaCopy(t, &s->alphaCopy)) return err;
    int32_t W = t->width, H = t->height, qh = 0;
    s->covers = NoClearByte(s->alphaCopy, W, H);
    size_t n = 0, perDistance = 0;
    if (distances) {
        s->tabled = RippleQuadrantSize(W, H, W / 2, H / 2, &s->quadrantWidth, &qh, &s->maxDistance);
        n = (size_t)s->quadrantWidth * qh, perDistance = 1;
    } else {
        n = (size_t)W * H, perDistance = 2;
    }
    if (!(s->distances = (uint16_t *)AllocMemory((n ? n : 1) * sizeof(uint16_t), 0))) return ERR_MEM;
    if (distances) {
        if (s->tabled) BuildRippleDistances(s->distances, s->quadrantWidth, qh);
    } else {
        s->tabled = BuildSwirlDistances(s->distances, W, H, &s->maxDistance);
    }
    if (!(s->rows = (double *)AllocMemory(sizeof(double) * perDistance * (s->maxDistance + 1), 0))) return ERR_MEM;
    if (!(s->sines = (double *)AllocMemory(sizeof(double) * kTableSize, 0))) return ERR_MEM;
    if (!distances && !(s->cosines = (double *)AllocMemory(sizeof(double) * kTableSize, 0))) return ERR_MEM;
    BuildSinCosTables(s->sines, s->cosines);
    return 0;
}

// Renders one resampled frame of the new picture over the old one and shows it. The
// kernels' fade writes each pixel whose source point is not clear: a picture with no
// clear pixel covers the whole canvas, and the old picture goes in only where a frame
// could leave it showing (a full-HD copy a frame, on the caller's thread alone).
// A frame whose kernel writes every pixel goes straight into the display where the blit
// of the canvas would only copy it there (the same words): that copy, a full-HD frame's
// on one thread, was a sixth of a water frame's time on two cores. A picture replacing
// the display's, shown now from the picture buffer alone, goes into that buffer and is
// presented from it, sparing the refresh's copy of the background too: the background,
// read by nothing while the run holds the display, is the new picture's after the last
// frame (drawn as the plain picture), or completed from it when the run ends short.
template <class Render> bool ShowResampledDirect(lvTransition *t, ResampleState *s, Render render)
{
    int32_t W = t->width, H = t->height;
    lvBitMapHandle *direct = DirectEffectTarget(t, 0, 0, W, H);
    if (!direct) return false;
    lvBitMapHandle *shown = t->kind == FXKIND_BGPIC && ShownEffectPresents(t) ? DirectShownTarget(t, direct) : nullptr;
    {
        lvBitMapHandle *sourceRgb = t->newRgb;
        EffectKernelPlanes source(sourceRgb, nullptr, sourceRgb ? nullptr : t->newChunky, t->newPalette, -1, W, H);
        EffectKernelPlanes fade(nullptr, nullptr, s->alphaCopy, nullptr, -1, W, H);
        EffectKernelPlanes target(shown ? shown : direct, nullptr, nullptr, nullptr, -1, W, H);
        lvScopedLock canvas(s->work.rgb, LOCK_READONLY);
        // The canvas's words are blitted unconverted only where the formats agree.
        if (!sourceRgb || !source.ok || !fade.ok || !target.ok || !canvas || source.p.format != target.p.format ||
            target.p.format != canvas.lock.format)
            return false;
        target.p.pixels += (size_t)t->y * target.p.rowLength + t->x;
        lvKernelBlend blend = {&fade.p, nullptr, t->reverse};
        render(&source.p, &target.p, &blend);
    }
    if (shown) PresentShownEffectRect(t, t->x, t->y, W, H);
    else AddEffectDamage(t, t->x, t->y, W, H);
    return true;
}

template <class Render> void ShowResampled(lvTransition *t, ResampleState *s, Render render)
{
    int32_t W = t->width, H = t->height;
    if (s->covers && ShowResampledDirect(t, s, render)) return;
    if (!s->covers) CopyOldIntoCanvas(t, &s->work, 0, 0, W, H);
    bool rendered = false;
    {
        lvBitMapHandle *sourceRgb = t->newRgb;
        EffectKernelPlanes source(sourceRgb, nullptr, sourceRgb ? nullptr : t->newChunky, t->newPalette, -1, W, H);
        EffectKernelPlanes fade(nullptr, nullptr, s->alphaCopy, nullptr, -1, W, H);
        EffectKernelPlanes target(s->work.rgb, nullptr, nullptr, nullptr, -1, W, H);
        if (source.ok && fade.ok && target.ok) {
            lvKernelBlend blend = {&fade.p, nullptr, t->reverse};
            render(&source.p, &target.p, &blend);
            rendered = true;
        }
    }
    if (s->covers && !rendered) CopyOldIntoCanvas(t, &s->work, 0, 0, W, H);
    ShowCanvasRect(t, &s->work, 0, 0, W, H);
}

// A frame on a work set: the kernel renders the new picture into the set's pixels and
// alpha (0 where the picture is clear, else its opacity at the frame's level); a set of
// pens fades through its transparency; the last frame leaves the plain picture, fully
// opaque, or nothing when hidden.
template <class Render>
void ResampleIntoWorkSet(lvTransition *t, ResampleState *s, bool last, bool moves, Render render)
{
    lvEffectWorkSet *set = t->workSet;
    int32_t W = t->width, H = t->height;
    if (last || !set->rgb || !set->alpha || !moves) {
        CopyImageRect(t->newRgb, t->newChunky, 0, 0, set->rgb, set->chunky, 0, 0, W, H);
        ShowWorkSetLevel(t, s->alphaCopy, last ? (t->reverse ? 0 : 255) : t->blendLevel, last);
        return;
    }
    {
        EffectKernelPlanes source(t->newRgb, nullptr, t->newRgb ? nullptr : t->newChunky, t->newPalette, -1, W, H);
        EffectKernelPlanes fade(nullptr, nullptr, s->alphaCopy, nullptr, -1, W, H);
        EffectKernelPlanes target(set->rgb, nullptr, set->alpha, nullptr, -1, W, H);
        if (source.ok && fade.ok && target.ok) {
            lvKernelBlend blend = {&fade.p, nullptr, t->reverse};
            render(&source.p, &target.p, &blend);
        }
    }
    PresentWholeWorkSet(t);
}

}  // namespace

void CleanupResample(lvTransition *t, int32_t)
{
    ResampleState *s = EffectStateOf<ResampleState>(t);
    FreeEffectCanvas(&s->work);
    FreeBitmapHandle(s->alphaCopy);
    FreeMemory(s->distances);
    FreeMemory(s->rows);
    FreeMemory(s->sines);
    FreeMemory(s->cosines);
    s->alphaCopy = nullptr, s->distances = nullptr, s->rows = s->sines = s->cosines = nullptr;
}

int WaterStep(lvTransition *t, int32_t *done)
{
    static const int32_t Wavelengths[4] = {32, 64, 16, 8};
    if (t->runState == 0) {
        if (int err = AllocResampleState(t, true)) return err;
        ResampleState *s = EffectStateOf<ResampleState>(t);
        s->half = UnitStep(t->speed, 50, 10, 25, 5, 100);
        s->wavelength = Wavelengths[(t->effect - 134) & 3];
        t->step = s->half;
        t->frameCount = 2 * s->half;
        return 0;
    }
    ResampleState *s = EffectStateOf<ResampleState>(t);
    int32_t n = s->half;
    if (t->runState == 2) s->counter = t->frameIndex;
    else s->counter++;
    if (s->counter >= 2 * n) s->counter = 2 * n, *done = 1;
    int32_t c = s->counter, level = c * 255 / (2 * n);
    t->blendLevel = t->reverse ? 255 - level : level;
    int32_t W = t->width, H = t->height, cx = W / 2, cy = H / 2;
    auto ripple = [&](const lvKernelPlanes *source, lvKernelPlanes *target, const lvKernelBlend *blend) {
        RippleKernelTabled(source, target, c, n, s->wavelength, 0.05, 0, cx, cy, s->distances, s->quadrantWidth,
                           s->maxDistance, s->sines, s->rows, blend);
    };
    if (t->workSet) {
        ResampleIntoWorkSet(t, s, *done, (cx > cy ? cx : cy) > 0 && s->tabled, ripple);
    } else if (*done || (cx > cy ? cx : cy) == 0 || !s->tabled) {
        // The plain picture; also every frame of an area too small to have a ring,
        // where the ripple's radius is 0 and nothing can move (and of one too large
        // for the distance table).
        DrawOverOldPicture(t, &s->work, 0, 0, W, H, t->newMask, t->newAlpha, CountingPen(t));
    } else {
        ShowResampled(t, s, ripple);
    }
    return FinishIndexedFrame(t);
}

int StrudelStep(lvTransition *t, int32_t *done)
{
    if (t->runState == 0) {
        if (int err = AllocResampleState(t, false)) return err;
        t->step = UnitStep(t->speed, 4, 16, 8, 2, 16);
        t->frameCount = (720 + t->step - 1) / t->step;
        return 0;
    }
    ResampleState *s = EffectStateOf<ResampleState>(t);
    if (t->runState == 2) s->counter = t->frameIndex * t->step;
    else s->counter += t->step;
    if (s->counter >= 720) s->counter = 720, *done = 1;
    int32_t g = s->counter, level = g * 255 / 720;
    t->blendLevel = t->reverse ? 255 - level : level;
    // The image effect's kernel gives the same bytes as the tabulated one and works its
    // rows in bands on the spare processors: at 1920x1080 it took 9.6 ms a frame to the
    // tabulated one's 15.9, which held the layer modes of this effect under 60 frames/s.
    auto swirl = [&](const lvKernelPlanes *source, lvKernelPlanes *target, const lvKernelBlend *blend) {
        SwirlKernel(source, target, g, s->sines, s->cosines, blend);
    };
    if (t->workSet) {
        ResampleIntoWorkSet(t, s, *done, s->tabled, swirl);
    } else if (*done || !s->tabled) {
        DrawOverOldPicture(t, &s->work, 0, 0, t->width, t->height, t->newMask, t->newAlpha, CountingPen(t));
    } else {
        ShowResampled(t, s, swirl);
    }
    return FinishIndexedFrame(t);
}

// ---- Dissolve --------------------------------------------------------------------------------

namespace {

struct DissolveState {
    int32_t threshold;
    lvEffectCanvas work;
    lvBitMapHandle *shape;  // the dissolve mask, or alpha for a picture with alpha
    lvBitMapHandle *source; // the new picture's shape the threshold reads (mask or alpha), or null
    uint8_t *noise;
};

}  // namespace

void CleanupDissolve(lvTransition *t, int32_t)
{
    DissolveState *s = EffectStateOf<DissolveState>(t);
    FreeEffectCanvas(&s->work);
    FreeBitmapHandle(s->shape);
    FreeBitmapHandle(s->source);
    FreeMemory(s->noise);
    s->shape = s->source = nullptr, s->noise = nullptr;
}

int DissolveStep(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(DissolveState))) return ERR_MEM;
        DissolveState *s = EffectStateOf<DissolveState>(t);
        t->step = UnitStep(t->speed, 2, 8, 4, 1, 8);
        t->frameCount = (256 + t->step - 1) / t->step;
        if (!t->workSet)
            if (int err = AllocEffectCanvas(t, &s->work)) return err;
        // The threshold keeps the picture's own shape: a hidden pixel of the new picture
        // never shows while the rest dissolves in.
        if (t->newAlpha) {
            if (!(s->shape = NewShapeAlpha(t))) return ERR_ALLOCALPHA;
        } else {
            if (!(s->shape = NewShapeMask(t))) return ERR_ALLOCMASK;
            if (CountingPen(t) >= 0 || t->newMask) {
                if (!(s->source = NewShapeMask(t))) return ERR_ALLOCMASK;
                FillShapeFromPicture(t, s->source);
            }
        }
        size_t n = (size_t)W * H;
        if (!(s->noise = (uint8_t *)AllocMemory(n ? n : 1, 0))) return ERR_MEM;
        for (size_t i = 0; i < n; i++) s->noise[i] = (uint8_t)(NextEffectRandom15() % 255);
        return 0;
    }
    DissolveState *s = EffectStateOf<DissolveState>(t);
    if (t->runState == 2) s->threshold = t->frameIndex * t->step;
    else s->threshold += t->step;
    int32_t m = s->threshold;
    if (m >= 256) {
        *done = 1;
        if (t->workSet) WorkSetFrame(t, 1);
        else DrawOverOldPicture(t, &s->work, 0, 0, W, H, t->newMask, t->newAlpha, CountingPen(t));
    } else if (t->workSet && t->reverse) {
        // A work set being hidden keeps the picture until the last frame erases it.
    } else {
        bool eight = t->newAlpha != nullptr;
        lvBitMapHandle *source = eight ? t->newAlpha : s->source;
        uint8_t *target = nullptr, *from = nullptr;
        int targetRow = 0, fromRow = 0;
        uintptr_t targetToken = GetPlanePixels(s->shape, &target, &targetRow, 1);
        uintptr_t fromToken = source ? GetPlanePixels(source, &from, &fromRow, 0) : 0;
        if (targetToken && (!source || fromToken))
            ThresholdRevealKernel(target, targetRow, from, fromRow, s->noise, W, W, H, m, 0, eight);
        if (fromToken) ReleasePlanePixels(fromToken);
        if (targetToken) ReleasePlanePixels(targetToken);
        DrawOverOldPicture(t, &s->work, 0, 0, W, H, eight ? nullptr : s->shape, eight ? s->shape : nullptr, -1);
    }
    return FinishIndexedFrame(t);
}

// ---- Pixel zoom ------------------------------------------------------------------------------

namespace {

struct PixelZoomState {
    int32_t counter;
    lvEffectCanvas canvas;
    lvBitMapHandle *blocks;      // work A: the pixelated picture (RGB)
    lvBitMapHandle *blockMask, *blockAlpha;
};

// Pixelates a picture into work A (and its shape) with blocks of n.
void Pixelate(lvTransition *t, PixelZoomState *s, lvBitMapHandle *rgb, lvBitMapHandle *mask, lvBitMapHandle *alpha,
              lvBitMapHandle *chunky, const uint32_t *palette, int32_t pen, int32_t n)
{
    int32_t W = t->width, H = t->height;
    EffectKernelPlanes source(rgb, mask, rgb ? alpha : chunky, palette, pen, W, H);
    EffectKernelPlanes target(s->blocks, s->blockMask, s->blockAlpha, nullptr, -1, W, H);
    if (source.ok && target.ok) PixelateKernel(&source.p, &target.p, n);
}

}  // namespace

void CleanupPixelZoom(lvTransition *t, int32_t)
{
    PixelZoomState *s = EffectStateOf<PixelZoomState>(t);
    FreeEffectCanvas(&s->canvas);
    FreeBitmaps({&s->blocks, &s->blockMask, &s->blockAlpha});
}

int PixelZoomStep(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height;
    bool second = t->effect == 133 && !t->workSet;
    int32_t pen = CountingPen(t);
    bool shaped = t->newMask || t->newAlpha || pen >= 0;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(PixelZoomState))) return ERR_MEM;
        PixelZoomState *s = EffectStateOf<PixelZoomState>(t);
        t->step = 1;
        t->frameCount = second ? 49 : 25;
        if (!t->workSet)
            if (int err = AllocEffectCanvas(t, &s->canvas)) return err;
        if (!(s->blocks = AllocRgbBitmap(W, H, 0, nullptr))) return ERR_BITMAP;
        if (shaped) {
            if (t->newAlpha) {
                if (!(s->blockAlpha = NewShapeAlpha(t))) return ERR_ALLOCALPHA;
            } else if (!(s->blockMask = NewShapeMask(t))) {
                return ERR_ALLOCMASK;
            }
        }
        return 0;
    }
    PixelZoomState *s = EffectStateOf<PixelZoomState>(t);
    if (t->runState == 2) s->counter = t->frameIndex;
    else s->counter++;
    int32_t c = s->counter, block = 0;
    bool oldPicture = false;
    if (t->reverse) {
        if (c >= 25) *done = 1;
        else block = c + 1;
    } else if (!second) {
        if (c >= 25) *done = 1;
        else block = 25 - c;
    } else if (c > 48) {
        *done = 1;
    } else if (c <= 23) {
        block = c + 1, oldPicture = true;
    } else {
        block = 49 - c;
    }
    if (t->workSet) {
        // Each frame's blocks go into the set with their shape; hidden, the last frame
        // erases the area.
        int32_t flags = t->replay || t->runState == 2 ? FXRECT_NOPRESENT : 0;
        if (block == 0) {
            if (t->reverse) EffectRect(t, 0, 0, W, H, 0);
        } else if (block == 1) {
            BlitEffectRect(t->newRgb, 0, 0, t->workSet, 0, 0, W, H, W, H, W, H, t->newMask, t->newAlpha, t->newChunky,
                           t->newPalette, pen, t, flags);
        } else {
            Pixelate(t, s, t->newRgb, t->newMask, t->newAlpha, t->newChunky, t->newPalette, pen, block);
            BlitEffectRect(s->blocks, 0, 0, t->workSet, 0, 0, W, H, W, H, W, H, s->blockMask, s->blockAlpha, nullptr,
                           nullptr, -1, t, flags);
        }
    } else if (block == 0) {
        // The last frame adds nothing: the one before showed the picture itself.
        // Hidden (reversed) runs end on the old picture.
        if (t->reverse) {
            CopyOldIntoCanvas(t, &s->canvas, 0, 0, W, H);
            ShowCanvasRect(t, &s->canvas, 0, 0, W, H);
        }
    } else if (oldPicture) {
        Pixelate(t, s, t->oldRgb, nullptr, nullptr, t->oldChunky, t->oldPalette, -1, block);
        DrawIntoCanvas(t, &s->canvas, s->blocks, nullptr, nullptr, nullptr, nullptr, -1, 0, 0, 0, 0, W, H);
        ShowCanvasRect(t, &s->canvas, 0, 0, W, H);
    } else if (block == 1) {
        DrawOverOldPicture(t, &s->canvas, 0, 0, W, H, t->newMask, t->newAlpha, pen);
    } else {
        Pixelate(t, s, t->newRgb, t->newMask, t->newAlpha, t->newChunky, t->newPalette, pen, block);
        CopyOldIntoCanvas(t, &s->canvas, 0, 0, W, H);
        DrawIntoCanvas(t, &s->canvas, s->blocks, nullptr, nullptr, s->blockMask, s->blockAlpha, -1, 0, 0, 0, 0, W, H);
        ShowCanvasRect(t, &s->canvas, 0, 0, W, H);
    }
    return FinishIndexedFrame(t);
}

// ---- Crush ----------------------------------------------------------------------------------

namespace {

struct CrushState {
    int32_t position;
    lvEffectCanvas canvas;
};

// A whole picture scaled to width x height into the canvas at x, y. 0 or ScaleImage's error.
int ScaledInto(lvTransition *t, lvEffectCanvas *c, lvBitMapHandle *rgb, lvBitMapHandle *chunky,
               const uint32_t *palette, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return 0;
    lvBitMapHandle *scaled = nullptr, *pens = nullptr;
    if (int err = ScaleImage(rgb, nullptr, nullptr, rgb ? nullptr : chunky, 0, 0, nullptr, nullptr, t->width,
                             t->height, width, height, 0, nullptr, rgb ? &scaled : nullptr, nullptr, nullptr,
                             rgb ? nullptr : &pens))
        return err;
    BlitImage(t->state, scaled, 0, 0, c->rgb, c->chunky, c->palette, 8, x, y, width, height, width, height, t->width,
              t->height, BLIT_NOREGION | BLIT_NOSPRITES | BLIT_NOOUTPUT, nullptr, nullptr, pens, palette, -1, -1, -1,
              -1, nullptr, nullptr);
    FreeBitmapHandle(scaled);
    FreeBitmapHandle(pens);
    return 0;
}

}  // namespace

void CleanupCrush(lvTransition *t, int32_t) { FreeEffectCanvas(&EffectStateOf<CrushState>(t)->canvas); }

int CrushStep(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height, id = t->effect;
    bool alongX = id == 120 || id == 121;
    int32_t D = alongX ? W : H;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(CrushState))) return ERR_MEM;
        CrushState *s = EffectStateOf<CrushState>(t);
        int32_t step = EffectSpeedStep(t->speed, D, 60, 30, 120);
        t->step = step < 1 ? 1 : step;
        s->position = t->step;
        t->frameCount = EffectFrameCount(D - t->step, t->step);
        if (!t->workSet)
            if (int err = AllocEffectCanvas(t, &s->canvas)) return err;
        return 0;
    }
    CrushState *s = EffectStateOf<CrushState>(t);
    if (t->runState == 2) s->position = t->frameIndex * t->step;
    int32_t &p = s->position;
    if (p >= D) p = D, *done = 1;
    // A work set with an old picture (an emulated BGPic) shows both, as the display does;
    // without one it has nothing to squeeze and takes the new picture at the end.
    bool squeezed = !t->workSet || (!t->reverse && (t->oldRgb || t->oldChunky));
    if (t->workSet && (!squeezed || *done)) {
        WorkSetFrame(t, *done);
    } else {
        lvEffectWorkSet *set = t->workSet;
        lvEffectCanvas inSet = set ? lvEffectCanvas{set->rgb, set->chunky, set->palette} : lvEffectCanvas{};
        lvEffectCanvas *c = set ? &inSet : &s->canvas;
        int32_t rest = D - p;
        // New picture on the side it grows from, the old one squeezed into the rest.
        int32_t nx = id == 121 ? W - p : 0, ny = id == 123 ? H - p : 0;
        int32_t ox = id == 120 ? p : 0, oy = id == 122 ? p : 0;
        int32_t nw = alongX ? p : W, nh = alongX ? H : p, ow = alongX ? rest : W, oh = alongX ? H : rest;
        if (int err = ScaledInto(t, c, t->newRgb, t->newChunky, t->newPalette, nx, ny, nw, nh)) return err;
        if (int err = ScaledInto(t, c, t->oldRgb, t->oldChunky, t->oldPalette, ox, oy, ow, oh)) return err;
        if (set) {
            // Both pictures are opaque over the whole area.
            if (set->mask) FillMaskRect(set->mask, 0, 0, W, H, MASKVISIBLE);
            if (set->alpha) FillBytePlaneRect(set->alpha, 0, 0, W, H, 255);
            PresentWholeWorkSet(t);
        } else {
            ShowCanvasRect(t, c, 0, 0, W, H);
        }
    }
    p += t->step;
    return FinishIndexedFrame(t);
}
