// display.cpp - the display record and list: creating, finding and freeing displays.
//
// The list's links change only on the script thread and only under the display lock,
// which adapter threads take to look a display up by its handle.
//
// Depends on: ui/display.h, images/lvbgpic.h, runtime/errors.h.
#include "ui/display.h"
#include "ui/display_video.h"
#include "ui/menus.h"
#include "images/lvpalette.h"
#include "raster/lvdrawhold.h"
#include "raster/lvplanes.h"
#include "raster/lvblit.h"
#include "raster/lvscale.h"
#include "ui/display_windows.h"
#include "ui/display_draw.h"
#include "ui/display_layers.h"
#include "ui/display_mirrors.h"
#include "ui/display_modes.h"
#include "platform/lvplatform.h"
#include "runtime/errors.h"
#include "runtime/libs_core.h"
#include "runtime/objectuse.h"
#include "base/lverrors.h"
#include "runtime/startup.h"
#include "formats/lvformats.h"
#include <cstdio>
#include <cstring>
#include <strings.h>

static lvObjectHeader *displayList;  // newest last
static lvDisplay *currentDisplay;
static lvDisplayLayerServices layerServices;

void SetDisplayLayerServices(const lvDisplayLayerServices *services)
{
    layerServices = services ? *services : lvDisplayLayerServices{};
}

const lvDisplayLayerServices *GetDisplayLayerServices(void) { return &layerServices; }
static lvQuitSwitches quitSwitches = {0, 0, 1};

lvQuitSwitches *GetQuitSwitches(void) { return &quitSwitches; }
lvDisplay *FirstDisplay(void) { return (lvDisplay *)displayList; }
// A display whose window the run could not open answers for the command that reaches it.
bool DisplayNeverOpened(const lvDisplay *d)
{
    return d && d->select.blit.unopened && d->state == DISPSTATE_CLOSED;
}

static void AnswerIfUnopened(const lvDisplay *d)
{
    if (DisplayNeverOpened(d)) AnswerUnopenedWindow();
}

lvDisplay *GetCurrentDisplay(void)
{
    AnswerIfUnopened(currentDisplay);
    return currentDisplay;
}

lvDisplay *PeekCurrentDisplay(void) { return currentDisplay; }

lvDisplay *GetCurrentDisplayForWait(void)
{
    if (!EventSourceBesideWindows()) AnswerIfUnopened(currentDisplay);
    return currentDisplay;
}

void MarkUnopenedDisplays(void)
{
    for (lvObjectHeader *h = displayList; h; h = h->next) {
        lvDisplay *d = (lvDisplay *)h;
        if (d->state == DISPSTATE_CLOSED && !(d->styleFlags & DSTYLE_HIDDEN)) d->select.blit.unopened = 1;
    }
}

lvDisplay *HoldCurrentDisplay(void)
{
    AnswerIfUnopened(currentDisplay);
    if (currentDisplay) {
        HoldRecordForCommand(&currentDisplay->select.blit);
        HoldRecordForCommand(currentDisplay->bgpic);
    }
    return currentDisplay;
}

int CheckDisplayFree(const lvDisplay *d)
{
    if (int err = CheckDrawTargetFree(&d->select.blit)) return err;
    return CheckRecordFree(d->bgpic);
}
lvObjectHeader **DisplayListHead(void) { return &displayList; }

void SetCurrentDisplay(lvDisplay *display)
{
    currentDisplay = display;
    MakeDisplayCurrentForDrawing(display);
    // While double buffering the back buffer stays the output.
    if (display && display->select.doubleBufferActive) SetCurrentOutput(display->select.backBufferRecord);
    else SetCurrentOutput(display ? display->bgpic : nullptr);
}

// The start-up's lock; engines driven without the start-up (the C++ tests) get one of
// their own, so that plug-in threads are kept off the list there as well.
static lvMutex *DisplayListMutex(void)
{
    if (lvMutex *lock = GetDisplayListLock()) return lock;
    static lvMutex *own = NewMutex();
    return own;
}

void LockDisplayList(void)
{
    if (lvMutex *lock = DisplayListMutex()) LockMutex(lock);
}

void UnlockDisplayList(void)
{
    if (lvMutex *lock = DisplayListMutex()) UnlockMutex(lock);
}

static int FindDisplay(lvObjectId id, lvDisplay **out, bool answer)
{
    *out = nullptr;
    for (lvObjectHeader *h = displayList; h; h = h->next) {
        if (!ObjectIdMatches(h, id)) continue;
        if (answer) AnswerIfUnopened((lvDisplay *)h);
        MarkObjectInUse(h);
        *out = (lvDisplay *)h;
        return 0;
    }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDDISPLAY;
}

int FindDisplayById(lvObjectId id, lvDisplay **out) { return FindDisplay(id, out, true); }
int PeekDisplayById(lvObjectId id, lvDisplay **out) { return FindDisplay(id, out, false); }

lvDisplay *FindDisplayByHandle(const void *handle)
{
    if (!handle) return nullptr;
    for (lvObjectHeader *h = displayList; h; h = h->next) {
        lvDisplay *d = (lvDisplay *)h;
        if (d->handle == handle || (const void *)d->window == handle) return d;
    }
    return nullptr;
}

// ---- Modes -----------------------------------------------------------------------------

static const struct {
    int number;
    const char *name;
} modeNames[] = {
    {1, "windowed"},        {2, "fullscreen"},       {3, "ask"},          {4, "moderequester"},
    {6, "fakefullscreen"},  {7, "fullscreenscale"},  {8, "systemscale"},  {9, "__modeswitch"},
    {10, "autofullscreen"}, {11, "layerfullscreen"}, {12, "askauto"},     {13, "asklayers"},
};

int FindDisplayModeByName(const char *name)
{
    for (const auto &m : modeNames)
        if (strcasecmp(m.name, name) == 0) return m.number;
    return 0;
}

const char *DisplayModeName(int mode)
{
    for (const auto &m : modeNames)
        if (m.number == mode) return m.name;
    return "(not found)";
}

// ---- Creating ---------------------------------------------------------------------------

void InitDisplayRequest(lvDisplayRequest *s)
{
    std::memset(s, 0, sizeof *s);
    s->x = s->y = LV_CENTER;
    s->width = 640;
    s->height = 480;
    std::strcpy(s->title, "Lumivarra");
    s->fillStyle = 1;
    InitGradient(&s->gradient, 0);
    s->scaleMode = -1;
    s->scaleFactor = 1.0;
    s->menu = -1;
    s->mode = DISPMODE_WINDOWED;
    s->screenWidth = s->screenHeight = s->screenDepth = -1;
}

void FreeDisplayRequest(lvDisplayRequest *s)
{
    FreeMemory(s->placement);
    s->placement = nullptr;
    FreeUserTags(s->userTags, 1);
    s->userTags = nullptr;
}

// The display library's own record of the displays that show a BGPic.
static int DisplayShowsBGPic(const lvBGPic *record)
{
    for (lvObjectHeader *h = displayList; h; h = h->next)
        if (((lvDisplay *)h)->bgpic == record) return 1;
    return 0;
}

// Frees what a display holds (not the record): its own BGPic unless at shut-down.
static void FreeDisplayContents(lvState *L, lvDisplay *d, int shutdown)
{
    DropHeldPresents(d);
    // Sprites float over this display only: the picture keeps none of them.
    if (const lvDisplayLayerServices *s = GetDisplayLayerServices(); s->ClearSpriteList && d->bgpic)
        s->ClearSpriteList(d->bgpic);
    if (d->ownsBGPic && d->bgpic && !shutdown) UnlinkBGPicById(GetObjectIdOf(&d->bgpic->header));
    else if (d->bgpic && !shutdown) DropBGPicLayerScale(L, d->bgpic);
    d->bgpic = nullptr;
    for (lvBufferPair *pair : {&d->backgroundBuffer, &d->pictureBuffer, &d->frontBuffer, &d->backBuffer}) {
        FreeBitmapHandle(pair->rgb);
        FreeBitmapHandle(pair->chunky);
        *pair = {};
    }
    FreeBitmapHandle(d->runtimeScaled);
    d->runtimeScaled = nullptr;
    FreeBitmapHandle(d->drawing);
    d->drawing = nullptr;
    DropMirrorVideoFrames(d);
    FreeBitmapHandle(d->shapeMask);
    FreeBitmapHandle(d->shapeAlpha);
    FreeMemory(d->placement);
    if (d->window) WindowOps()->FreeDisplayWindow(d->window);
    d->window = nullptr;
    for (lvHandlerSlot &slot : d->events.slots) {
        if (L && EventRuntime()->ReleaseReference) {
            if (slot.function != -1) EventRuntime()->ReleaseReference(L, slot.function);
            if (slot.userData != -1) EventRuntime()->ReleaseReference(L, slot.userData);
        }
        slot = {-1, -1};
    }
    if (RasterState.currentDisplay == &d->select.blit) RasterState.currentDisplay = nullptr;
    FreeMemory(d->select.selection);
    FreeMemory(d->select.backBufferRecord);
    d->select.selection = d->select.backBufferRecord = nullptr;
    FreeMemory(d->damage);
    FreeUserTags(d->userTags, 1);
    DropVideoFrames(d);
    if (d->frameLock) FreeMutex(d->frameLock);
    FreeObjectUserData(&d->header.userData, nullptr);
    ForgetDisplayMenus(d);
}

void DropBGPicLayerScale(lvState *L, lvBGPic *b)
{
    if (b->shownWidth != b->scaledWidth || b->shownHeight != b->scaledHeight) {
        if (layerServices.DropDisplayScaling) layerServices.DropDisplayScaling(L, b);
        else ScaleBGPicShownSet(b, b->scaledWidth, b->scaledHeight, 0);
    }
    // Shown at a window's size, it is the size the script gave it again; should that
    // fail for want of memory, it stays at the window's size.
    DropBGPicDisplaySize(b);
}

// ---- What the script drew over the picture ------------------------------------------------

// Drawing with layers off paints the background buffer alone; the BGPic keeps its own
// images. Whether the buffer shows anything the BGPic's shown bitmap does not.
static bool DrawnOverPicture(lvBitMapHandle *drawn, lvBitMapHandle *picture)
{
    if (!picture || drawn->width != picture->width || drawn->height != picture->height) return true;
    lvScopedLock a(drawn, LOCK_READONLY), b(picture, LOCK_READONLY);
    if (!a || !b) return true;
    const lvBitMapLock &l = a.lock, &r = b.lock;
    bool sameFormat = l.format == r.format && l.bytesPerPixel == r.bytesPerPixel;
    size_t rowBytes = (size_t)drawn->width * (size_t)l.bytesPerPixel;
    for (int y = 0; y < drawn->height; y++) {
        if (sameFormat) {
            if (std::memcmp(l.pixels + (size_t)y * l.rowLength * l.bytesPerPixel,
                            r.pixels + (size_t)y * r.rowLength * r.bytesPerPixel, rowBytes) != 0)
                return true;
            continue;
        }
        for (int x = 0; x < drawn->width; x++)
            if ((ReadLockPixel(&l, x, y) & 0xFFFFFFu) != (ReadLockPixel(&r, x, y) & 0xFFFFFFu)) return true;
    }
    return false;
}

lvBitMapHandle **DrawingBuffer(lvDisplay *d)
{
    return IsPaletteDisplay(d) ? &d->backgroundBuffer.chunky : &d->backgroundBuffer.rgb;
}

lvBitMapHandle *DrawingPicture(lvDisplay *d)
{
    return IsPaletteDisplay(d) ? d->bgpic->shown.penBitmap : d->bgpic->shown.bitmap;
}

lvBitMapHandle *TakeDrawnBackground(lvDisplay *d)
{
    lvBGPic *b = d->bgpic;
    if (!b) return nullptr;
    lvBitMapHandle **slot = DrawingBuffer(d), *drawn = *slot;
    if (!drawn || d->select.doubleBufferActive || drawn == d->pictureBuffer.rgb || drawn == d->pictureBuffer.chunky)
        return nullptr;
    if (!DrawnOverPicture(drawn, DrawingPicture(d))) return nullptr;
    // The buffers are made anew without it.
    *slot = nullptr;
    return drawn;
}

int PutDrawnBackground(lvState *L, lvDisplay *d, lvBitMapHandle *drawn)
{
    if (!drawn) return 0;
    lvBGPic *b = d->bgpic;
    lvBitMapHandle **slot = DrawingBuffer(d);
    if (!*slot) {
        // The change failed before new buffers were made: the old one goes back.
        *slot = drawn;
        SyncDisplayBlit(d);
        return 0;
    }
    if (!b) {
        FreeBitmapHandle(drawn);
        return 0;
    }
    int err = DrawingToNewSize(d, drawn);
    // The layers and sprites go over it again.
    if (!err && d->select.blit.picture)
        DrawBitmapToTarget(L, &d->select.blit, d->select.blit.picture, nullptr, 0, 0, b->shownWidth, b->shownHeight,
                           0);
    return err;
}

// FNV-1a over the rows (the padding left out) and the size; 0 when it cannot be read.
static uint64_t PrintOf(lvBitMapHandle *bitmap)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    mix((uint64_t)bitmap->width << 32 | (uint32_t)bitmap->height);
    lvScopedLock l(bitmap, LOCK_READONLY);
    if (!l) return 0;
    size_t rowBytes = (size_t)bitmap->width * (size_t)l.lock.bytesPerPixel;
    for (int y = 0; y < bitmap->height; y++) {
        const uint8_t *row = l.lock.pixels + (size_t)y * l.lock.rowLength * l.lock.bytesPerPixel;
        size_t i = 0;
        for (; i + 8 <= rowBytes; i += 8) {
            uint64_t v;
            std::memcpy(&v, row + i, 8);
            mix(v);
        }
        for (; i < rowBytes; i++) mix(row[i]);
    }
    return h;
}

int DrawingToNewSize(lvDisplay *d, lvBitMapHandle *drawn)
{
    // A palette display's drawing is pens: they are scaled as pens (nearest), never mixed.
    const bool pens = IsPaletteDisplay(d);
    lvBitMapHandle *to = *DrawingBuffer(d);
    lvBGPic *b = d->bgpic;
    uint64_t print = d->drawing ? PrintOf(drawn) : 0;
    if (print && print == d->drawingPrint) {
        FreeBitmapHandle(drawn);  // only a copy made from the drawing
    } else {
        FreeBitmapHandle(d->drawing);
        d->drawing = drawn;
    }
    lvBitMapHandle *from = d->drawing;
    int err = pens ? ScaleImage(nullptr, nullptr, nullptr, from, 0, 0, nullptr, to, from->width, from->height,
                                b->shownWidth, b->shownHeight, 0, nullptr, nullptr, nullptr, nullptr, nullptr)
                   : ScaleImage(from, nullptr, nullptr, nullptr, 0, 0, to, nullptr, from->width, from->height,
                                b->shownWidth, b->shownHeight, d->smoothScale, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    if (err) {
        FreeBitmapHandle(d->drawing);
        d->drawing = nullptr;
        return err;
    }
    d->drawingPrint = PrintOf(to);
    return 0;
}

int IsPaletteDisplay(const lvDisplay *d)
{
    return d && d->bgpic && d->bgpic->palette && d->bgpic->depth <= 8 && d->bgpic->scaled.penBitmap;
}

lvBitMapHandle *NewDisplayPenPlane(int width, int height, int pen)
{
    lvBitMapHandle *plane = AllocChunkyBitmap(width, height, 1);
    if (plane && pen) FillBytePlaneRect(plane, 0, 0, width, height, pen);
    return plane;
}

// A palette display's own BGPic: a pen plane filled with the fill pen and the palette the
// option names. Its transparent pen is not taken: a display's picture is never see-through.
static int MakeOwnPaletteBGPic(lvDisplay *d, const lvDisplayRequest *s, lvObjectId *id, lvBGPic **made)
{
    if (d->desktop > 0) return ERR_DISPLAYDESKTOPPAL;
    if (d->fillStyle != 1) return ERR_PALETTEFILL;
    lvResolvedPalette resolved = {};
    resolved.transparentPen = -1;
    if (int err = ResolvePaletteOption(s->palette, 0, s->fillPen, 1, &resolved)) return err;
    d->colour = (uint32_t)s->fillPen;
    lvBGPicFill fill = {};
    fill.style = 1;
    fill.colour = d->colour;
    fill.set = 1;
    lvBitMapHandle *pens = NewDisplayPenPlane(d->width, d->height, s->fillPen);
    uint32_t *palette = (uint32_t *)AllocMemory(1024, 0);
    lvCycleRange *cycle = nullptr;
    int err = !pens ? ERR_ALLOCCHUNKY : !palette ? ERR_MEM : 0;
    if (!err) {
        std::memcpy(palette, resolved.pens, 1024);
        err = DuplicateCycleTable(resolved.cycleTable, resolved.cycleCount, &cycle);
    }
    if (!err)
        err = NewBGPicRecord(id, 0, d->width, d->height, d->width, nullptr, nullptr, nullptr, -1, nullptr, nullptr,
                             pens, resolved.depth, palette, &fill, cycle, cycle ? resolved.cycleCount : 0, nullptr,
                             made);
    if (err) {
        FreeBitmapHandle(pens);
        FreeMemory(palette);
        FreeMemory(cycle);
    }
    return err;
}

// The identifier of a display's own BGPic: display 1's picture made during the start-up
// preload is BGPic 1 (an older BGPic 1 is unlinked), any other gets a handle.
static lvObjectId OwnBGPicId(int preloadNumberOne)
{
    lvObjectId id = {0, nullptr};
    if (preloadNumberOne) {
        id.number = 1;
        lvBGPic *old = nullptr;
        if (FindBGPicById(id, &old, BGPIC_FIND_DETACHED) == 0) UnlinkBGPicById(id);
    }
    return id;
}

// The private BGPic of a display made from width, height and its fill.
static int MakeOwnBGPic(lvDisplay *d, const lvDisplayRequest *s, int preloadNumberOne)
{
    if (s->paletteGiven) {
        lvObjectId id = OwnBGPicId(preloadNumberOne);
        lvBGPic *made = nullptr;
        if (int err = MakeOwnPaletteBGPic(d, s, &id, &made)) return err;
        made->fillFollowsDisplay = 1;
        d->bgpic = made;
        d->ownsBGPic = 1;
        return 0;
    }
    lvBGPicFill fill = {};
    fill.style = d->fillStyle;
    fill.colour = d->colour;
    fill.gradient = d->gradient;
    fill.textureBrush = d->textureBrush;
    fill.textureX = d->textureX;
    fill.textureY = d->textureY;
    lvBitMapHandle *bitmap = nullptr;
    if (int err = BuildBGPicBitmaps(nullptr, &fill, -1, d->width, d->height, d->width, &bitmap, nullptr, nullptr,
                                    nullptr))
        return err;
    lvObjectId id = OwnBGPicId(preloadNumberOne);
    lvBGPic *made = nullptr;
    if (int err = NewBGPicRecord(&id, 0, d->width, d->height, d->width, nullptr, bitmap, nullptr, -1, nullptr,
                                 nullptr, nullptr, 24, nullptr, &fill, nullptr, 0, nullptr, &made)) {
        FreeBitmapHandle(bitmap);
        return err;
    }
    made->fillFollowsDisplay = 1;
    d->bgpic = made;
    d->ownsBGPic = 1;
    return 0;
}

// Copies the BGPic's picture into fresh display buffers of its size.
int RemakeDisplayBuffers(lvDisplay *d, int keepReused)
{
    lvBGPic *b = d->bgpic;
    if (IsPaletteDisplay(d)) {
        // Pens in both buffers; the picture buffer's RGB bitmap is only what is presented.
        int w = b->shownWidth, h = b->shownHeight;
        lvBitMapHandle *background = AllocChunkyBitmap(w, h, 1), *pens = AllocChunkyBitmap(w, h, 1);
        lvBitMapHandle *shown = AllocRgbBitmap(w, h, 0, nullptr);
        if (!background || !pens || !shown) {
            FreeBitmapHandle(background);
            FreeBitmapHandle(pens);
            FreeBitmapHandle(shown);
            return !shown ? ERR_BITMAP : ERR_ALLOCCHUNKY;
        }
        if (b->shown.penBitmap) {
            CombineBytePlanes(b->shown.penBitmap, 0, 0, background, 0, 0, w, h, 0, 0);
            CombineBytePlanes(b->shown.penBitmap, 0, 0, pens, 0, 0, w, h, 0, 0);
        }
        for (lvBufferPair *pair : {&d->backgroundBuffer, &d->pictureBuffer}) {
            FreeBitmapHandle(pair->rgb);
            FreeBitmapHandle(pair->chunky);
        }
        d->backgroundBuffer = {nullptr, background};
        d->pictureBuffer = {shown, pens};
        d->bufferFills++;
        ConvertDisplayPens(d, pens, 0, 0, w, h);
        SyncDisplayBlit(d);
        return 0;
    }
    // The shown set: the picture at the window's size under layer scale, else the picture.
    // Buffers of that size already are written over in place: a picture of a frame's size
    // or more would otherwise take two fresh allocations, page by page, at every change.
    auto fits = [b](const lvBufferPair &p) {
        return p.rgb && !p.chunky && p.rgb->width == b->shownWidth && p.rgb->height == b->shownHeight;
    };
    bool reuse = fits(d->backgroundBuffer) && fits(d->pictureBuffer) && d->backgroundBuffer.rgb != d->pictureBuffer.rgb;
    lvBitMapHandle *background = reuse ? d->backgroundBuffer.rgb : AllocRgbBitmap(b->shownWidth, b->shownHeight, 0, nullptr);
    lvBitMapHandle *picture = reuse ? d->pictureBuffer.rgb : AllocRgbBitmap(b->shownWidth, b->shownHeight, 0, nullptr);
    if (!background || !picture) {
        FreeBitmapHandle(background);
        FreeBitmapHandle(picture);
        return ERR_BITMAP;
    }
    // A picture that holds only zeros going into buffers that do too (a black display
    // just made) leaves them untouched: their pages take no memory until drawn on.
    int fromFormat = 0, toFormat1 = 0, toFormat2 = 0;
    bool zeros = RgbBitmapReadsZero(b->shown.bitmap, &fromFormat) && RgbBitmapReadsZero(background, &toFormat1) &&
                 RgbBitmapReadsZero(picture, &toFormat2) && fromFormat == toFormat1 && fromFormat == toFormat2;
    if (!(reuse && keepReused)) d->bufferFills++;
    if (!(reuse && keepReused) && !zeros) {
        lvScopedLock from(b->shown.bitmap, LOCK_READONLY), to1(background, 0), to2(picture, 0);
        if (from && to1 && to2) {
            // Buffers of the picture's own pixel format take its rows whole; only another
            // format goes through the per-pixel conversion.
            const lvBitMapLock &f = from.lock, &t1 = to1.lock, &t2 = to2.lock;
            bool sameFormat = f.format == t1.format && f.format == t2.format && f.bytesPerPixel == t1.bytesPerPixel &&
                              f.bytesPerPixel == t2.bytesPerPixel;
            size_t rowBytes = (size_t)b->shownWidth * (size_t)f.bytesPerPixel;
            for (int y = 0; y < b->shownHeight; y++) {
                if (sameFormat) {
                    const uint8_t *src = f.pixels + (size_t)y * f.rowLength * f.bytesPerPixel;
                    std::memcpy(t1.pixels + (size_t)y * t1.rowLength * t1.bytesPerPixel, src, rowBytes);
                    std::memcpy(t2.pixels + (size_t)y * t2.rowLength * t2.bytesPerPixel, src, rowBytes);
                    continue;
                }
                for (int x = 0; x < b->shownWidth; x++) {
                    uint32_t c = ReadLockPixel(&f, x, y);
                    WriteLockPixel(&to1.lock, c, x, y);
                    WriteLockPixel(&to2.lock, c, x, y);
                }
            }
        }
    }
    if (!reuse)
        for (lvBufferPair *pair : {&d->backgroundBuffer, &d->pictureBuffer}) {
            FreeBitmapHandle(pair->rgb);
            FreeBitmapHandle(pair->chunky);
        }
    d->backgroundBuffer = {background, nullptr};
    d->pictureBuffer = {picture, nullptr};
    SyncDisplayBlit(d);
    return 0;
}

bool DisplayPixelsFit(int64_t width, int64_t height)
{
    return width >= 1 && height >= 1 && ImagePixelsFit(width, height);
}

bool DisplayWindowFits(int64_t width, int64_t height)
{
    return width >= 1 && height >= 1 && width <= LV_MAX_WINDOW_SIDE && height <= LV_MAX_WINDOW_SIDE &&
           width * height <= LV_MAX_WINDOW_PIXELS;
}

bool LayerScaleFits(int64_t width, int64_t height)
{
    return DisplayWindowFits(width, height) && width * height <= LV_MAX_LAYER_SCALE_PIXELS;
}

int ScaleDisplaySize(double factor, int width, int height, int *scaledWidth, int *scaledHeight)
{
    double w = factor * width, h = factor * height;
    // Compared as doubles first: a NaN or a product beyond the int range never reaches a cast.
    if (!(w >= 1 && h >= 1 && w * h <= (double)LV_MAX_IMAGE_PIXELS)) return ERR_WRONGUSAGE;
    *scaledWidth = (int)w;
    *scaledHeight = (int)h;
    return 0;
}

int ScaleDisplayCoordinate(int value, double factor)
{
    double v = value * factor;
    if (!(v > -LV_WINDOW_COORDINATE_LIMIT)) return -LV_WINDOW_COORDINATE_LIMIT;
    if (!(v < LV_WINDOW_COORDINATE_LIMIT)) return LV_WINDOW_COORDINATE_LIMIT;
    return (int)v;
}

// The sizes a creation request asks for, checked before anything is made: the private
// picture's (1522, as its allocation would fail), the scale size's and the factor's (1055).
static int CheckRequestedSizes(const lvDisplayRequest *s)
{
    if (!s->bgpicGiven && s->desktop <= 0 && !DisplayPixelsFit(s->width, s->height)) return ERR_BITMAP;
    // The window shows the scale size, the factor's product or the picture.
    int sw = s->scaleWidth > 0 ? s->scaleWidth : s->width, sh = s->scaleHeight > 0 ? s->scaleHeight : s->height;
    if (s->scaleFactorGiven || s->mode == DISPMODE_SYSTEMSCALE) {
        double factor = s->scaleFactor * (s->mode == DISPMODE_SYSTEMSCALE ? WindowOps()->GetSystemScale() : 1.0);
        if (int err = ScaleDisplaySize(factor, s->width, s->height, &sw, &sh)) return err;
    }
    if ((!s->bgpicGiven || s->scaleWidth > 0 || s->scaleHeight > 0) && s->desktop <= 0 && !DisplayWindowFits(sw, sh))
        return ERR_WRONGUSAGE;
    const bool layerScale = s->scaleMode == 2 || (s->scaleMode == -1 && (s->styleFlags & DSTYLE_LAYERSCALE));
    if (layerScale && (s->scaleWidth > 0 || s->scaleHeight > 0) && !LayerScaleFits(sw, sh)) return ERR_WRONGUSAGE;
    return 0;
}

int CreateDisplayFromRequest(lvState *L, int number, int nil, lvDisplayRequest *s, lvDisplay **out)
{
    if (out) *out = nullptr;
    if (int err = CheckRequestedSizes(s)) return err;
    // 1. A display of that number is freed first; when it cannot be, nothing is made.
    if (!nil) {
        lvDisplay *old = nullptr;
        if (FindDisplayById(lvObjectId{number, nullptr}, &old) == 0) {
            if (int err = FreeDisplayById(L, lvObjectId{number, nullptr})) return err;
        }
    }
    // A palette is for the display's own picture; a BGPic given brings its own.
    if (s->paletteGiven && s->bgpicGiven) return ERR_WRONGUSAGE;
    lvDisplay *d = (lvDisplay *)AllocMemory(sizeof(lvDisplay), 1);
    if (!d) return ERR_MEM;
    // 2. Defaults, then the options.
    ResetDrawTarget(&d->select.blit.target);
    InitDisplayEvents(&d->events);
    d->x = s->x;
    d->y = s->y;
    d->relativeX = d->relativeY = 1;
    d->width = s->width;
    d->height = s->height;
    d->styleFlags = s->styleFlags;
    d->styleFlags2 = s->styleFlags2;
    std::snprintf(d->title, sizeof d->title, "%s", s->title);
    d->fillStyle = s->fillStyle;
    d->colour = s->colour;
    d->gradient = s->gradient;
    d->textureBrush = s->textureBrush;
    d->textureX = s->textureX;
    d->textureY = s->textureY;
    d->monitor = s->monitor;
    d->orientation = s->orientation;
    d->immersiveMode = s->immersiveMode;
    d->mode = s->mode;
    d->screenWidth = s->screenWidth;
    d->screenHeight = s->screenHeight;
    d->screenDepth = s->screenDepth;
    d->desktop = s->desktop;
    d->backfill = s->backfillBlock;
    std::memcpy(d->backfillBrushFile, s->backfillBrushFile, sizeof d->backfillBrushFile);
    d->backfillDisplay = s->backfill;
    d->resourceMonitor = s->resourceMonitor;
    d->restoreWidth = s->restoreWidth;
    d->restoreHeight = s->restoreHeight;
    d->scaleX = d->scaleY = 1.0;
    d->scaleFactor = d->requestedScaleFactor = s->scaleFactor;
    d->scaleWidth = s->scaleWidth;
    d->scaleHeight = s->scaleHeight;
    d->dragRegionCount = s->dragRegionCount;
    d->sizeRegionCount = s->sizeRegionCount;
    d->dragRegionsGiven = s->dragRegionCount > 0;
    d->sizeRegionsGiven = s->sizeRegionCount > 0;
    std::memcpy(d->dragRegions, s->dragRegions, sizeof d->dragRegions);
    std::memcpy(d->sizeRegions, s->sizeRegions, sizeof d->sizeRegions);
    if (s->scaleMode == 1) d->styleFlags = (d->styleFlags & ~DSTYLE_LAYERSCALE) | DSTYLE_AUTOSCALE;
    if (s->scaleMode == 2) d->styleFlags = (d->styleFlags & ~DSTYLE_AUTOSCALE) | DSTYLE_LAYERSCALE;
    if (s->scaleMode == 0) d->styleFlags &= ~(DSTYLE_AUTOSCALE | DSTYLE_LAYERSCALE);

    int err = 0;
    // 4. System scale.
    if (d->mode == DISPMODE_SYSTEMSCALE) {
        d->scaleFactor = d->requestedScaleFactor * WindowOps()->GetSystemScale();
        d->mode = DISPMODE_WINDOWED;
        d->createdSystemScale = 1;
        d->scaledCoordinates = 1;
        d->systemScaleDiffers = d->scaleFactor != 1.0;
    }
    // 5, 6. A scale factor scales the window and the positions the script gives.
    if (d->scaleFactor != 1.0) {
        ScaleDisplaySize(d->scaleFactor, d->width, d->height, &d->scaleWidth, &d->scaleHeight);
        if (!(d->styleFlags & DSTYLE_LAYERSCALE)) d->styleFlags |= DSTYLE_AUTOSCALE;
        d->scaledCoordinates = 1;
    } else if (s->scaleFactorGiven) {
        d->scaledCoordinates = 1;
    }
    if (d->scaledCoordinates) {
        for (int *v : {&d->x, &d->y})
            if (*v > 0 && *v != LV_KEEPPOSITION && *v != LV_NOPOSITION) *v = ScaleDisplayCoordinate(*v, d->scaleFactor);
    }
    // 7. Negative restore sizes are percentages.
    if (d->restoreWidth < 0) d->restoreWidth = (int)((int64_t)-d->restoreWidth * d->width / 100);
    if (d->restoreHeight < 0) d->restoreHeight = (int)((int64_t)-d->restoreHeight * d->height / 100);
    // 8. A desktop display has its monitor's size.
    if (d->desktop > 0) {
        lvMonitorRect m;
        if ((err = GetMonitorRect(d, &m)) == 0) {
            d->width = m.width;
            d->height = m.height;
        }
    }
    // 9.
    if (d->backfillDisplay || d->resourceMonitor) d->styleFlags |= DSTYLE_HIDEFROMTASKBAR;
    // 11, 12.
    d->userTags = s->userTags;
    s->userTags = nullptr;
    if (s->menu != -1) {
        lvMenu *m = nullptr;
        if (FindMenuById({s->menu, nullptr}, &m) == 0) d->menu = m;
    }
    d->placement = s->placement;
    d->placementLength = s->placementLength;
    s->placement = nullptr;
    d->autoscale = (d->styleFlags & DSTYLE_AUTOSCALE) != 0;
    d->layerScale = (d->styleFlags & DSTYLE_LAYERSCALE) != 0;
    d->select.layersOn = d->layerScale || (d->styleFlags & DSTYLE_LAYERS);
    d->smoothScale = (d->styleFlags & DSTYLE_SMOOTHSCALE) != 0;
    if (!d->autoscale && !d->layerScale) d->scaleWidth = d->scaleHeight = 0;
    // 13. The BGPic: the one given, or a private one.
    if (!err && s->bgpicGiven) {
        lvBGPic *b = nullptr;
        if ((err = FindBGPicById(s->bgpic, &b, 0)) == 0) {
            if (DisplayShowsBGPic(b)) err = ERR_MULTIBGPIC;
            else {
                d->bgpic = b;
                d->width = b->scaledWidth;
                d->height = b->scaledHeight;
            }
        }
    } else if (!err) {
        int preload = GetRuntimeSwitches()->preloading && !nil && number == 1;
        err = MakeOwnBGPic(d, s, preload);
    }
    // 14. The window is the scale size.
    if (!err && (d->autoscale || d->layerScale) && d->scaleWidth > 0 && d->scaleHeight > 0) {
        int available[2] = {d->scaleWidth, d->scaleHeight};
        d->scaleX = (double)d->scaleWidth / d->width;
        d->scaleY = (double)d->scaleHeight / d->height;
        // With keepproportions the picture is fitted into the scale size, black bars around.
        FitDisplayPicture(d, available[0], available[1]);
        d->width = available[0];
        d->height = available[1];
    }
    // 15.
    d->select.cursorX = d->select.cursorY = 0;
    d->select.marginLeft = 0;
    d->select.marginRight = d->bgpic ? d->bgpic->scaledWidth - 1 : 0;
    // 16, 17, 18.
    if (!err) err = d->layerScale ? ApplyDisplayLayerScale(L, d) : RemakeDisplayBuffers(d);
    if (!err && !GetDisplayAdapter()) err = WindowOps()->AllocDisplayWindow(&d->window);
    if (!err && !(d->frameLock = NewMutex())) err = ERR_SEMAPHORE;
    if (err) {
        FreeDisplayContents(L, d, 0);
        FreeMemory(d);
        return err;
    }
    // 19.
    InitObjectHeader(&d->header, LV_TYPE_DISPLAY, nil ? 0 : number, nil != 0);
    LockDisplayList();
    lvObjectHeader **tail = &displayList;
    while (*tail) tail = &(*tail)->next;
    *tail = &d->header;
    UnlockDisplayList();
    if (out) *out = d;
    return 0;
}

// ---- Freeing ----------------------------------------------------------------------------

static void UnlinkDisplay(lvDisplay *d)
{
    LockDisplayList();
    for (lvObjectHeader **p = &displayList; *p; p = &(*p)->next) {
        if (*p == &d->header) {
            *p = d->header.next;
            break;
        }
    }
    UnlockDisplayList();
}

int FreeDisplayById(lvState *L, lvObjectId id)
{
    lvDisplay *d = nullptr;
    if (int err = FindDisplayById(id, &d)) return err;
    if (d->brushCallbacks) return ERR_LOCKEDOBJ;
    if (int err = CheckObjectFree(&d->header)) return err;
    if (int err = CheckDisplayFree(d)) return err;
    if (DisplayHasPlayingVideo(d, 0, 0)) return ERR_VIDATTACHED;
    if (d == currentDisplay) return ERR_FREEADISPLAY;
    // A draw keeps painting into its display until it is freed.
    if (layerServices.DisplayHasAsyncDraws && layerServices.DisplayHasAsyncDraws(d)) return ERR_ADFFREEDISP;
    // Freeing closes the display: what CloseDisplay refuses is refused here too, or the
    // adapter would be told to close a display it still double-buffers.
    if (d->state != DISPSTATE_CLOSED && (d->adapterDoubleBuffer || d->redirected)) return ERR_HWDBFREEDISP;
    // Videos suspended with the display's window go with it, not left pointing at it.
    StopDisplayVideos(L, d);
    {
        // A plug-in thread attaches mirrors under the display lock: from the check until
        // the display leaves the list none may come (the lock is recursive).
        LockDisplayList();
        int err = d->mirrors ? ERR_SATFREEDISP : 0;
        if (!err) {
            FreeDisplayBackfill(L, d);
            if (d->backfillOwner) d->backfillOwner->backfillOf = nullptr;
            d->backfillOwner = nullptr;
            if (d->state != DISPSTATE_CLOSED) err = CloseDisplayCore(L, d, 0);
        }
        if (!err) UnlinkDisplay(d);
        UnlockDisplayList();
        if (err) return err;
    }
    // Events already queued for it are consumed without effect.
    DetachDisplayEvents(d);
    CancelQueuedCallbacks(L, CANCEL_DISPLAY, d);
    FreeDisplayContents(L, d, 0);
    FreeMemory(d);
    return 0;
}

void ShutdownDisplays(lvState *L)
{
    // Draws reach their displays' BGPics and layers: they go first.
    if (layerServices.FreeAsyncDraws) layerServices.FreeAsyncDraws();
    LockDisplayList();
    for (lvDisplay *d = FirstDisplay(); d; d = (lvDisplay *)d->header.next)
        if (d->state != DISPSTATE_CLOSED && !d->backfillOwner) CloseDisplayCore(L, d, 0);
    while (lvObjectHeader *h = displayList) {
        displayList = h->next;
        lvDisplay *d = (lvDisplay *)h;
        if (d->state != DISPSTATE_CLOSED) CloseDisplayCore(L, d, 0);
        DetachDisplayEvents(d);
        while (void *m = d->mirrors) {
            d->mirrors = *(void **)m;  // a mirror's first field is its successor
            FreeMemory(m);
        }
        FreeDisplayContents(L, d, 1);
        FreeMemory(d);
    }
    currentDisplay = nullptr;
    UnlockDisplayList();
    SetCurrentOutput(nullptr);
}

// A BGPic's pens changed: the displays that show it take them (the adapter's SetPalette
// where it declares it, else a whole redraw; a palette display, presented in colours made
// from its pens, is redrawn either way), except between BeginRefresh and EndRefresh.
static void DisplaysTakeBGPicPens(lvState *L, lvBGPic *record)
{
    const lvDisplayAdapterState *adapter = GetDisplayAdapter();
    for (lvObjectHeader *h = displayList; h; h = h->next) {
        lvDisplay *d = (lvDisplay *)h;
        if (d->bgpic != record || d->state == DISPSTATE_CLOSED || d->refreshMode) continue;
        int adapterPens = adapter && d->handle && (adapter->flags & LVP_ADAPTER_PALETTE) &&
                          (adapter->extensions & LVP_ADAPTEREXT_PALETTE) && adapter->record->SetPalette;
        if (adapterPens && record->palette)
            ((lvAdapterSetPaletteFunction)adapter->record->SetPalette)(d->handle, record->palette, 0);
        // A palette display is presented in colours made from its pens: they are made again.
        if (IsPaletteDisplay(d) || !adapterPens) RedrawDisplay(L, d, 0);
    }
}

// Palette operations on a display act on the BGPic it shows.
static int DisplayBGPicForPalette(lvObjectId id, lvBGPic **bgpic, lvBGPic **backBuffer)
{
    lvDisplay *d = nullptr;
    if (!id.number && !id.handle) {
        d = GetCurrentDisplay();
        if (!d) return ERR_OUTPUTDEVICE;
    } else if (int code = FindDisplayById(id, &d)) {
        return code;
    }
    *bgpic = d->bgpic;
    *backBuffer = d->select.doubleBufferActive ? d->select.backBufferRecord : nullptr;
    return 0;
}

// BGPics ask the display list whether one of them is on show.
struct lvBGPicQueryInstaller {
    lvBGPicQueryInstaller()
    {
        SetBGPicShownQuery(DisplayShowsBGPic);
        SetBGPicPensChangedHook(DisplaysTakeBGPicPens);
        SetPaletteDisplayResolver(DisplayBGPicForPalette);
        SetShowBGPicHook([](lvState *L, lvObjectId id, int x, int y) { return ShowBGPic(L, id, x, y, 0, nullptr); });
    }
};
static lvBGPicQueryInstaller bgpicQueryInstaller;
