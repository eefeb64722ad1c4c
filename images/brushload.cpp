// brushload.cpp - making brushes: the planes of a new brush, brushes drawn by a script
// callback (rendered again whenever their size or matrix changes), cropping decoded
// pixels, and realizing brushes that were decoded before any display existed.
//
// A callback may do anything a script can, so the brush being rendered is locked for the
// callback's duration (a modifying look-up of it fails with ERR_LOCKEDOBJ instead of
// recursing or freeing it), and the temporary brush the callback draws into is looked up
// again afterwards: the callback may have freed it.
//
// Depends on: images/lvbrush.h, images/lvoffscreen.h, raster/lvimage.h, formats/lvformats.h.
#include <cmath>
#include <cstring>

#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "images/lvpalette.h"
#include "platform/lvplatform.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"
#include "raster/lvraster.h"
#include "raster/lvscale.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"

static int preloadPhase;

void SetBrushPreloadPhase(int on) { preloadPhase = on; }

// ---- Callback brushes ---------------------------------------------------------------------

// The creation parameters a callback brush keeps with its image source.
struct lvCallbackBrushState {
    lvState *state;
    int callbackRef;
    int userDataRef;
    int mask, alpha, clear;
    int depth;
    uint32_t colour;
    int transparentColour;
    uint32_t *palette;
};

static void FreeCallbackBrushState(void *handle)
{
    auto *s = (lvCallbackBrushState *)handle;
    if (!s) return;
    if (s->state) {
        if (s->callbackRef >= 0) ReleaseReference(s->state, LV_REGISTRYINDEX, s->callbackRef);
        if (s->userDataRef >= 0) ReleaseReference(s->state, LV_REGISTRYINDEX, s->userDataRef);
    }
    FreeMemory(s->palette);
    FreeMemory(s);
}

// A counter and not a flag, because a callback may create another callback brush and so run a
// second one inside the first.
static int callbacksRunning;

int CallbackBrushRunning(void) { return callbacksRunning; }

// Renders the callback's picture at the matrix and size into new planes.
static int DrawCallbackBrush(void *handle, const double *matrix, lvBitMapHandle **rgb, lvBitMapHandle **mask,
                             lvBitMapHandle **alpha, void **extra, int *width, int *height)
{
    auto *s = (lvCallbackBrushState *)handle;
    lvState *L = s->state;
    lvBrushRequest request = {};
    request.width = *width;
    request.height = *height;
    request.colour = s->colour;
    request.transparentColour = s->transparentColour;
    request.mask = s->mask;
    request.alpha = s->alpha;
    request.clear = s->clear;
    request.depth = s->depth;
    request.palette = s->palette;
    // Without a callback reference AllocBrushBitmaps takes its plain path; with one it would call
    // back into this function without end. The fields not set here stay 0, so the temporary brush
    // is an ordinary one and not a hardware brush.
    request.callbackRef = request.userDataRef = -1;
    lvObjectId temp = {0, nullptr};
    if (int code = AllocBrushBitmaps(L, &temp, &request)) return code;

    int top = GetStackTop(L);
    GetTableItemRaw(L, LV_REGISTRYINDEX, s->callbackRef);
    PushNewTable(L);
    SetFieldString(L, "action", "Draw");
    SetFieldObjectId(L, "id", temp);
    SetFieldInt(L, "width", *width);
    SetFieldInt(L, "height", *height);
    // The matrix is null for the first drawing from AllocBrushBitmaps, and the callback then sees
    // the identity: sx and sy 1, rx and ry 0.
    SetFieldNumber(L, "sx", matrix ? matrix[0] : 1);
    SetFieldNumber(L, "rx", matrix ? matrix[1] : 0);
    SetFieldNumber(L, "ry", matrix ? matrix[2] : 0);
    SetFieldNumber(L, "sy", matrix ? matrix[3] : 1);
    if (s->userDataRef >= 0) {
        PushString(L, "userdata");
        GetTableItemRaw(L, LV_REGISTRYINDEX, s->userDataRef);
        SetTableValueRaw(L, -3);
    }
    lvOutputSave save;
    SaveOutputForCallback(&save);
    // The drawing runs inside a command: no event may run a script callback meanwhile.
    int suspended = GetRuntimeSwitches()->hookSuspended;
    GetRuntimeSwitches()->hookSuspended = 1;
    SetRuntimeFlags(L, LV_FLAG_CALLBACK_DEPTH, 1, 0);
    callbacksRunning++;
    int code = ProtectedCall(L, 1, 0, 0);
    callbacksRunning--;
    SetRuntimeFlags(L, LV_FLAG_CALLBACK_DEPTH, 0, 0);
    // Puts back the earlier value and not 0: with one callback brush drawn inside another, the
    // outer one still needs events held off.
    GetRuntimeSwitches()->hookSuspended = suspended;
    RestoreOutputAfterCallback(L, &save, code == 0);
    SetStackTop(L, top);

    lvBrush *b = nullptr;
    // Looked up by identifier because a pointer could be stale after the callback. If the call
    // failed, that error is the one returned, and the temporary brush is removed when it still
    // exists.
    int found = FindBrushById(L, temp, &b, BRUSH_HARDWARE | BRUSH_NOLAYERCOPY);
    if (code) {
        if (!found) UnlinkBrushById(temp, L);
        return code;
    }
    if (found) return found;  // the callback freed the brush it was to draw into
    *rgb = b->bitmap;
    if (mask) *mask = b->mask;
    if (alpha) *alpha = b->alpha;
    if (extra) *extra = b->penBitmap;
    // The planes now belong to the caller. Taking them out of the record first keeps them from
    // going away with the temporary brush.
    b->bitmap = b->mask = b->alpha = b->penBitmap = nullptr;
    UnlinkBrushById(temp, L);
    return 0;
}

// ---- Hardware brushes --------------------------------------------------------------------

static int (*hardwareResolver)(lvObjectId, void **, lvObjectId *);

void SetHardwareDisplayResolver(int (*resolve)(lvObjectId, void **, lvObjectId *)) { hardwareResolver = resolve; }

int ResolveHardwareBrushDisplay(lvObjectId displayId, void **display, lvObjectId *resolvedId)
{
    if (!hardwareResolver) return 1526;  // no display has been realized
    return hardwareResolver(displayId, display, resolvedId);
}

int VideoBitmapsOffered(void) { return (QueryBitmapCaps(8) & 8) != 0; }

// A video bitmap filled with the colour; null when the back-end made none.
static lvBitMapHandle *AllocVideoBrushBitmap(const lvBrushRequest *q, void *display, int *code)
{
    size_t count = (size_t)q->width * (size_t)q->height;
    auto *argb = (uint32_t *)AllocMemory(count * 4, 0);
    if (!argb) {
        *code = ERR_MEM;
        return nullptr;
    }
    // The top byte is alpha: with clear set the colour 0x112233 becomes 0x00112233, fully
    // transparent, and otherwise 0xFF112233, opaque.
    uint32_t colour = (q->clear ? 0u : 0xFF000000u) | (q->colour & 0xFFFFFFu);
    for (size_t i = 0; i < count; i++) argb[i] = colour;
    lvVideoSource source = {};
    source.argb = argb;
    source.rawPixels = 1;
    source.sourceWidth = q->width;
    source.sourceHeight = q->height;
    source.smooth = q->smoothScale;
    source.window = display;
    lvBitMapHandle *video =
        AllocRgbBitmap(q->width, q->height, BMF_VIDEO | (q->mask || q->alpha ? BMF_TRANSPARENCY : 0), &source);
    FreeMemory(argb);
    if (video && !video->video) {
        // The back-end's fallback made a plain bitmap: an ordinary brush is made instead.
        FreeBitmapHandle(video);
        return nullptr;
    }
    // Null with the code still 0 tells AllocBrushBitmaps to go on with ordinary planes; null with
    // a code stops it. A failed allocation is therefore an error only when no adapter with
    // ADAPTER_VIDEOFALLBACK is present.
    if (!video && !(RasterState.adapter && (RasterState.adapter->flags & ADAPTER_VIDEOFALLBACK))) *code = ERR_BITMAP;
    return video;
}

// ---- New brushes --------------------------------------------------------------------------

static int FillPlane(lvBitMapHandle *plane, int value, int height)
{
    uint8_t *pixels;
    int rowBytes;
    uintptr_t token = GetPlanePixels(plane, &pixels, &rowBytes, 1);
    if (!token) return ERR_LOCKBMAP;
    std::memset(pixels, value, (size_t)rowBytes * (size_t)height);
    ReleasePlanePixels(token);
    return 0;
}

static int FillRgb(lvBitMapHandle *bitmap, uint32_t colour, int width, int height)
{
    lvScopedLock lock(bitmap, 0);
    if (!lock) return ERR_LOCKBMAP;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) WriteLockPixel(&lock.lock, colour, x, y);
    return 0;
}

// Builds the planes for one request by one of four routes, a video bitmap, a script callback, a
// pen plane, or an RGB bitmap with optional mask and alpha, and hands them to NewBrushRecord. The
// last three share the clean-up at the end, which is why errors met while making their planes go
// into code and do not return at once.
int AllocBrushBitmaps(lvState *L, lvObjectId *id, const lvBrushRequest *q)
{
    // Without an explicit depth a mask or alpha plane gives 32 and plain colour 24. A depth from 1
    // to 8 selects a pen plane, and such a brush does not become a hardware brush even when
    // hardware was asked for.
    int depth = q->depth ? q->depth : (q->mask || q->alpha) ? 32 : 24;
    bool paletteBrush = depth >= 1 && depth <= 8;
    uint32_t *palette = nullptr;
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    lvImageSource *source = nullptr;
    int transparent = q->transparentColour;
    int code = 0;
    if (q->hardware && !paletteBrush && VideoBitmapsOffered()) {
        void *display = nullptr;
        lvObjectId displayId = {0, nullptr};
        if ((code = ResolveHardwareBrushDisplay(q->displayId, &display, &displayId))) return code;
        rgb = AllocVideoBrushBitmap(q, display, &code);
        if (code) return code;
        if (rgb) {
            lvBrush *b = nullptr;
            code = NewBrushRecord(id, 0, q->width, q->height, q->width, 0, nullptr, rgb, -1, nullptr, nullptr, nullptr,
                                  depth, nullptr, &displayId, nullptr, 0, nullptr, &b);
            if (code) {
                FreeBitmapHandle(rgb);
                return code;
            }
            b->hardware = 1;
            b->display = display;
            b->smoothScale = q->smoothScale;
            // The record of a video brush gets no separate mask or alpha plane, so the wanted
            // kinds are kept as bits: 1 for mask, 2 for alpha, 3 for both.
            b->hardwareTransparency = (q->mask ? 1 : 0) | (q->alpha ? 2 : 0);
            return 0;
        }
    }
    if (paletteBrush) {
        palette = (uint32_t *)AllocMemory(1024, 1);
        if (!palette) return ERR_MEM;
        if (q->palette) std::memcpy(palette, q->palette, 1024);
    }
    if (q->callbackRef >= 0) {
        auto *s = (lvCallbackBrushState *)AllocMemory(sizeof(lvCallbackBrushState), 1);
        if (!s) {
            FreeMemory(palette);
            return ERR_MEM;
        }
        *s = {L, q->callbackRef, q->userDataRef, q->mask, q->alpha, q->clear, q->depth, q->colour,
              q->transparentColour, nullptr};
        if (palette) {
            // The state needs its own copy of the 256 entries: the first one goes to the brush
            // record, and each owner frees its palette by itself.
            s->palette = (uint32_t *)AllocMemory(1024, 0);
            if (!s->palette) code = ERR_MEM;
            else std::memcpy(s->palette, palette, 1024);
        }
        int width = q->width, height = q->height;
        void *extra = nullptr;
        // The references become the source's only once it exists.
        if (!code) code = DrawCallbackBrush(s, nullptr, &rgb, &mask, &alpha, &extra, &width, &height);
        pens = (lvBitMapHandle *)extra;
        if (!code) {
            source = NewImageSource(LV_IMGSRC_RENDER, s, nullptr, nullptr, nullptr, DrawCallbackBrush,
                                    FreeCallbackBrushState, q->width, q->height, nullptr, nullptr, 0);
            if (!source) code = 1675;
        }
        if (code) {
            // The source was not made, so the references are still the caller's. Setting them to
            // -1 lets the state be freed without releasing them.
            s->callbackRef = s->userDataRef = -1;
            FreeCallbackBrushState(s);
        }
    } else if (paletteBrush) {
        pens = AllocChunkyBitmap(q->width, q->height, 1);
        // The plane is allocated cleared, so pen 0 needs no filling. Only the low byte of the
        // colour counts as a pen: 0x105 fills with 5.
        if (!pens) code = ERR_ALLOCCHUNKY;
        else if (!q->noFill && q->colour) code = FillPlane(pens, (int)(q->colour & 0xFF), q->height);
    } else {
        rgb = AllocRgbBitmap(q->width, q->height, 0, nullptr);
        if (!rgb) code = ERR_BITMAP;
        else if (!q->noFill) code = FillRgb(rgb, 0xFF000000u | q->colour, q->width, q->height);
        // Without clear the mask is filled with 0xFF so that the whole new brush is visible; with
        // clear it stays as allocated and nothing shows until something is drawn. The alpha plane
        // below follows the same rule.
        if (!code && q->mask) {
            mask = AllocMaskBitmap(rgb, q->width, q->height, 1, nullptr, 0);
            if (!mask) code = ERR_ALLOCMASK;
            else if (!q->clear) code = FillPlane(mask, 0xFF, q->height);
            transparent = 0xAFC0DE;
        }
        if (!code && q->alpha) {
            alpha = AllocAlphaBitmap(q->width, q->height, 1, nullptr, 0);
            if (!alpha) code = ERR_ALLOCALPHA;
            else if (!q->clear) code = FillPlane(alpha, 0xFF, q->height);
        }
    }
    lvCycleRange *cycle = nullptr;
    if (!code) code = DuplicateCycleTable(q->cycleTable, q->cycleCount, &cycle);
    if (!code)
        code = NewBrushRecord(id, source ? 1 : 0, q->width, q->height, q->width, 0, source, rgb, transparent, mask,
                              alpha, pens, depth, palette, nullptr, cycle, q->cycleCount, nullptr, nullptr);
    // NewBrushRecord takes over the planes, palette, source and cycle table only when it returns
    // 0. After an error they are still held here and are freed together; those that were not made
    // are null.
    if (code) {
        FreeMemory(cycle);
        FreeMemory(palette);
        FreeBitmapHandle(rgb);
        FreeBitmapHandle(mask);
        FreeBitmapHandle(alpha);
        FreeBitmapHandle(pens);
        if (source) ReleaseImageSource(source);
    }
    return code;
}

// A kind-1 brush's source drawn at the matrix into a picture of width x height: by its own
// renderer, or by the plug-in (or loader callback) that draws it again at any matrix, moved
// so that the turned picture starts at 0, 0. ERR_MEM for a size beyond the pixel limit.
static int DrawBrushSource(lvImageSource *source, const double matrix[4], int *width, int *height,
                           lvBitMapHandle **rgb, lvBitMapHandle **mask, lvBitMapHandle **alpha, void **extra)
{
    if (source->render) return source->render(source->handle, matrix, rgb, mask, alpha, extra, width, height);
    if (!ImagePixelsFit(*width, *height)) return ERR_MEM;
    const lvMatrix2D m = {matrix[0], matrix[1], matrix[2], matrix[3]};
    int turnedWidth, turnedHeight;
    double minX, minY;
    // minX and minY are where the turned picture starts. A half turn, {-1, 0, 0, -1}, of a 10 x 20
    // picture puts that corner at about -10, -20, so the shift passed on is about 10, 20.
    GetTransformedImageSize(&m, source->width, source->height, &turnedWidth, &turnedHeight, &minX, &minY, nullptr);
    int lineWidth = 0;
    return RenderImageSource(nullptr, source, matrix, -minX, -minY, *width, *height, nullptr, nullptr, nullptr, rgb,
                             mask, alpha, extra, &lineWidth);
}

// A vector brush whose picture is its source as it was made: the only kind a source can
// draw again at another scale.
static lvImageSource *SourceAsMade(const lvBrush *b)
{
    lvImageSource *source = b->imageSource;
    // A brush turned or scaled by RerenderBrush has transformed set, and one whose size differs
    // from its source's no longer shows the picture as made; in both cases the source would give
    // something other than what is shown. Pen brushes are left out because the callers want colour
    // planes.
    if (b->kind != 1 || b->transformed || !source || !b->bitmap || b->penBitmap || b->width != source->width ||
        b->height != source->height)
        return nullptr;
    return source;
}

// Draws a second picture for the caller and leaves the brush unchanged. ERR_BRUSHTYPE means the
// source cannot serve this request. On success the planes belong to the caller; on failure both
// pointers are null and there is nothing to free.
int RenderBrushSource(const lvBrush *b, const double matrix[4], lvBitMapHandle **rgb, lvBitMapHandle **alpha,
                      int *width, int *height)
{
    *rgb = *alpha = nullptr;
    // Drawn by the source alone: a callback brush would run the script in the middle of
    // another command's drawing.
    lvImageSource *source = SourceAsMade(b);
    if (!source || source->render == DrawCallbackBrush) return ERR_BRUSHTYPE;
    *width = b->width, *height = b->height;
    if (!source->render) {
        // A plug-in's picture takes the size its scale gives, as ScaleBrush asks for it.
        bool redraws = source->plugin ? source->plugin->TransformImage && source->plugin->GetImage
                                      : source->transform && source->getPixels;
        // Only an upright, positive scale is taken here: a mirrored or turned matrix would need a
        // size that width times matrix[0] and height times matrix[3] cannot give.
        if (!redraws || matrix[1] != 0 || matrix[2] != 0 || !(matrix[0] > 0) || !(matrix[3] > 0))
            return ERR_BRUSHTYPE;
        *width = (int)std::lround(b->width * matrix[0]), *height = (int)std::lround(b->height * matrix[3]);
        if (*width < 1 || *height < 1) return ERR_BRUSHTYPE;
    }
    lvBitMapHandle *mask = nullptr;
    void *extra = nullptr;
    int code = DrawBrushSource(source, matrix, width, height, rgb, &mask, alpha, &extra);
    // A path or plug-in source draws colour and coverage only; a plug-in that fails to draw
    // it again leaves the picture as it is to be shown.
    if (!code && (mask || extra || !*rgb)) code = ERR_BRUSHTYPE;
    if (code == ERR_TFIMAGE && !source->render) code = ERR_BRUSHTYPE;
    if (code) {
        FreeBitmapHandle(*rgb), FreeBitmapHandle(mask), FreeBitmapHandle(*alpha);
        FreeBitmapHandle((lvBitMapHandle *)extra);
        *rgb = *alpha = nullptr;
    }
    return code;
}

// The counterpart of RenderBrushSource, which refuses callback brushes: a non-null result means
// the picture can be had from DrawCallbackBrushAt. The pointer is borrowed from the brush and not
// retained.
const lvImageSource *CallbackBrushSource(const lvBrush *b)
{
    const lvImageSource *source = SourceAsMade(b);
    return source && source->render == DrawCallbackBrush ? source : nullptr;
}

int DrawCallbackBrushAt(lvBrush *b, double fx, double fy, lvBitMapHandle **rgb, lvBitMapHandle **mask,
                        lvBitMapHandle **alpha, int *width, int *height)
{
    *rgb = *mask = *alpha = nullptr;
    const lvImageSource *shown = CallbackBrushSource(b);
    // Under a pixel at the factors: nothing for the callback to draw into.
    if (!shown || !(std::lround(shown->width * fx) >= 1 && std::lround(shown->height * fy) >= 1)) return ERR_BRUSHTYPE;
    // A locked brush is already being drawn or read, so a callback that asks for its own brush
    // ends here and does not recurse.
    if (b->lockCount) return ERR_LOCKEDOBJ;
    lvImageSource *source = RetainImageSource(b->imageSource);
    const double matrix[4] = {fx, 0, 0, fy};
    *width = (int)std::lround(source->width * fx), *height = (int)std::lround(source->height * fy);
    void *extra = nullptr;
    // The lock keeps the callback from changing or freeing the brush, so b is still valid when the
    // count goes down again; the retained reference keeps the source and its callback state alive
    // for the same time.
    b->lockCount++;
    int code = source->render(source->handle, matrix, rgb, mask, alpha, &extra, width, height);
    b->lockCount--;
    ReleaseImageSource(source);
    // Colour planes in, colour planes out: pens would be another brush's.
    if (!code && (extra || !*rgb)) code = ERR_BRUSHTYPE;
    if (code) {
        FreeBitmapHandle(*rgb), FreeBitmapHandle(*mask), FreeBitmapHandle(*alpha);
        FreeBitmapHandle((lvBitMapHandle *)extra);
        *rgb = *mask = *alpha = nullptr;
    }
    return code;
}

// Draws the new planes completely before touching the old ones, so on an error the brush still
// shows its former picture. Only kind 1 brushes have a source to draw from, and the brush is
// locked while the source runs.
int RerenderBrush(lvState *L, lvBrush *b, const double matrix[4], int width, int height)
{
    if (b->kind != 1 || !b->imageSource) return ERR_BRUSHTYPE;
    if (b->lockCount) return ERR_LOCKEDOBJ;
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
    void *extra = nullptr;
    int w = width, h = height;
    lvImageSource *source = RetainImageSource(b->imageSource);
    b->lockCount++;
    int code = DrawBrushSource(source, matrix, &w, &h, &rgb, &mask, &alpha, &extra);
    b->lockCount--;
    ReleaseImageSource(source);
    if (code) return code;
    FreeBitmapHandle(b->bitmap);
    FreeBitmapHandle(b->mask);
    FreeBitmapHandle(b->alpha);
    FreeBitmapHandle(b->penBitmap);
    b->bitmap = rgb;
    b->mask = mask;
    b->alpha = alpha;
    b->penBitmap = (lvBitMapHandle *)extra;
    b->width = b->sourceRowLength = w;
    b->height = h;
    // Set for any matrix but the exact identity. Rendering at the identity again clears it, after
    // which SourceAsMade can accept the brush once more if its size matches the source.
    b->transformed = !(matrix[0] == 1 && matrix[1] == 0 && matrix[2] == 0 && matrix[3] == 1);
    return 0;
}

// ---- Decoded pixels -----------------------------------------------------------------------

int CropArgbPixels(const uint32_t *pixels, int rowLength, int x, int y, int width, int height, int sourceHeight,
                   lvBitMapHandle *alpha, uint32_t **pixelsOut, lvBitMapHandle **alphaOut)
{
    // The whole picture is wanted, so the input pointers come back without a copy. The caller must
    // compare them with its own to know whether it has something new to free, as RealizeBrushImage
    // does.
    if (x == 0 && y == 0 && width == rowLength && height == sourceHeight) {
        *pixelsOut = (uint32_t *)pixels;
        *alphaOut = alpha;
        return 0;
    }
    auto *copy = (uint32_t *)AllocMemory(sizeof(uint32_t) * (size_t)width * (size_t)height, 0);
    if (!copy) return ERR_MEM;
    // The rectangle must lie inside the source, as the rows are not clamped. With rowLength 10, x
    // 2 and y 1 the first row starts at word 12, and the copy is packed at width words a row.
    for (int row = 0; row < height; row++)
        std::memcpy(copy + (size_t)row * width, pixels + (size_t)(y + row) * rowLength + x, sizeof(uint32_t) * width);
    lvBitMapHandle *newAlpha = nullptr;
    if (alpha) {
        newAlpha = AllocAlphaBitmap(width, height, 0, nullptr, 0);
        if (!newAlpha) {
            FreeMemory(copy);
            return ERR_ALLOCALPHA;
        }
        uint8_t *from, *to;
        int fromRow, toRow;
        uintptr_t a = GetPlanePixels(alpha, &from, &fromRow, 0);
        uintptr_t b = a ? GetPlanePixels(newAlpha, &to, &toRow, 1) : 0;
        if (!a || !b) {
            if (a) ReleasePlanePixels(a);
            FreeBitmapHandle(newAlpha);
            FreeMemory(copy);
            return ERR_LOCKBMAP;
        }
        for (int row = 0; row < height; row++)
            std::memcpy(to + (size_t)row * toRow, from + (size_t)(y + row) * fromRow + x, (size_t)width);
        ReleasePlanePixels(b);
        ReleasePlanePixels(a);
    }
    *pixelsOut = copy;
    *alphaOut = newAlpha;
    return 0;
}

// Gives planes to brushes that so far have only decoded pixels. It stops at the first error;
// brushes done before it keep their planes, and a repeated call passes over them.
int RealizeBrushImages(int noHardware, int deferHardware)
{
    for (lvObjectHeader *h = *BrushListHead(); h; h = h->next) {
        lvBrush *b = (lvBrush *)h;
        if (b->bitmap || b->penBitmap || !b->imageSource) continue;
        if (noHardware || !VideoBitmapsOffered()) b->hardware = 0;
        // With deferral wanted and capability bit 0x20 present, the brush stays without planes and
        // its source is kept for a later call.
        if (b->hardware && deferHardware && (QueryBitmapCaps(0x20) & 0x20)) continue;
        if (int code = RealizeBrushImage(b)) return code;
    }
    return 0;
}

int RealizeBrushImage(lvBrush *b)
{
    {
        const uint32_t *pixels = b->imageSource ? b->imageSource->pixels : nullptr;
        if (b->bitmap || b->penBitmap || !pixels) return 0;
        b->hardware = 0;  // the realizing of video bitmaps comes with the displays
        uint32_t *cropped;
        lvBitMapHandle *alpha = b->alpha, *croppedAlpha;
        int code = CropArgbPixels(pixels, b->sourceRowLength, b->cropX, b->cropY, b->cropWidth, b->cropHeight,
                                  b->height, alpha, &cropped, &croppedAlpha);
        if (code) return code;
        lvBitMapHandle *rgb = nullptr, *mask = nullptr;
        code = BitmapFromArgb(cropped, b->transparentColour, b->cropWidth, b->cropHeight,
                              cropped == pixels ? b->sourceRowLength : b->cropWidth, b->hardware, 0, nullptr, &rgb,
                              &mask, &croppedAlpha);
        if (cropped != pixels) FreeMemory(cropped);
        if (code) {
            if (croppedAlpha != alpha) FreeBitmapHandle(croppedAlpha);
            return code;
        }
        // The old alpha plane goes only when another takes its place. Without a crop croppedAlpha
        // can be that same plane, and freeing it would leave b->alpha dangling.
        if (croppedAlpha != alpha) FreeBitmapHandle(alpha);
        b->bitmap = rgb;
        b->mask = mask;
        b->alpha = croppedAlpha;
        b->width = b->sourceRowLength = b->cropWidth;
        b->height = b->cropHeight;
        b->hardware = 0;
        // A kind 1 brush keeps its source because RerenderBrush draws from it again. Others are
        // done with the decoded pixels, which must not be released before the bitmap has been made
        // from them.
        if (b->kind != 1) {
            ReleaseImageSource(b->imageSource);
            b->imageSource = nullptr;
        }
        b->depth = b->mask || b->alpha ? 32 : 24;
    }
    return 0;
}
