// display_open.cpp - opening and closing displays, monitors and modes, the start-up
// opening, and presentation at 1:1.
//
// Every operation asks first whether a display adapter is installed and then calls its
// slot, or the platform's window operation.
//
// Depends on: ui/display.h, platform/lvplatform_windows.h, raster/lvgraphics.h (the
// preloaded pictures made into bitmaps as the displays open).
#include "platform/lvplatform.h"
#include "runtime/errors.h"
#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "ui/display.h"
#include "ui/display_draw.h"
#include "images/lvoffscreen.h"
#include "ui/display_layers.h"
#include "ui/display_video.h"
#include "ui/menus.h"
#include "ui/pointers.h"
#include "ui/display_windows.h"
#include "ui/display_modes.h"
#include "ui/display_mirrors.h"
#include "ui/display_placement.h"
#include "raster/lvblit.h"
#include "raster/lvplanes.h"
#include "raster/lvgraphics.h"
#include "raster/lvscale.h"
#include "raster/lvrect.h"
#include <algorithm>
#include <cstring>
#include <vector>

static lvPluginRecord *Adapter(void)
{
    const lvDisplayAdapterState *a = GetDisplayAdapter();
    return a ? a->record : nullptr;
}

static uint32_t AdapterFlags(void)
{
    const lvDisplayAdapterState *a = GetDisplayAdapter();
    return a ? a->flags : 0;
}

// ---- Monitors and modes --------------------------------------------------------------------

#define LV_MAX_MONITORS 32
#define LV_MAX_MODES 512

int GetMonitorList(lvMonitorRect *out, int max)
{
    lvPluginRecord *a = Adapter();
    if (a && (AdapterFlags() & LVP_ADAPTER_MONITORS)) {
        void *list = nullptr;
        int count = 0;
        if (((lvAdapterMonitorInfoFunction)a->GetMonitorInfo)(LVP_MONITORINFO_MONITORS, 0, &list, 0) == 0 && list) {
            const lvAdapterMonitor *m = (const lvAdapterMonitor *)list;
            for (; m->width && m->height; m++)
                if (count < max) out[count++] = {m->x, m->y, m->width, m->height};
            ((lvAdapterFreeMonitorInfoFunction)a->FreeMonitorInfo)(LVP_MONITORINFO_MONITORS, list);
        }
        return count;
    }
    return WindowOps()->ListMonitors(out, max);
}

int GetDisplayModeList(int monitor, lvScreenMode *out, int max, int *count)
{
    *count = 0;
    lvMonitorRect monitors[LV_MAX_MONITORS];
    int monitorCount = GetMonitorList(monitors, LV_MAX_MONITORS);
    if (monitor < 0 || monitor >= monitorCount) return ERR_MONITORRANGE;
    lvPluginRecord *a = Adapter();
    int n = 0;
    if (a && (AdapterFlags() & LVP_ADAPTER_MONITORS)) {
        void *list = nullptr;
        int err = ((lvAdapterMonitorInfoFunction)a->GetMonitorInfo)(LVP_MONITORINFO_MODES, monitor, &list, 0);
        if (err) return err;
        if (list) {
            for (const lvAdapterMode *m = (const lvAdapterMode *)list; m->width && m->height; m++)
                if (n < max) out[n++] = {m->width, m->height};
            ((lvAdapterFreeMonitorInfoFunction)a->FreeMonitorInfo)(LVP_MONITORINFO_MODES, list);
        }
    } else {
        n = std::min(WindowOps()->ListDisplayModes(monitor, out, max), max);
    }
    std::sort(out, out + n, [](const lvScreenMode &p, const lvScreenMode &q) {
        return p.width != q.width ? p.width < q.width : p.height < q.height;
    });
    *count = n;
    return 0;
}

int GetMonitorRect(const lvDisplay *d, lvMonitorRect *out)
{
    lvMonitorRect monitors[LV_MAX_MONITORS];
    int count = GetMonitorList(monitors, LV_MAX_MONITORS);
    if (d->monitor < 0 || d->monitor >= count) return ERR_GETMONITORINFO;
    *out = monitors[d->monitor];
    return 0;
}

int IsDisplayFullScreen(const lvDisplay *d)
{
    if (d->fullScreen || d->fullScreenScale || d->fakeFullScreen) return 1;
    lvMonitorRect m;
    return (d->styleFlags & DSTYLE_BORDERLESS) && GetMonitorRect(d, &m) == 0 && d->width == m.width &&
           d->height == m.height;
}

int CanSwitchDisplayMode(const lvDisplay *d)
{
    if (d->backfillDisplay || d->resourceMonitor) return 0;
    if (IsDisplayFullScreen(d)) return 1;
    for (lvDisplay *o = FirstDisplay(); o; o = (lvDisplay *)o->header.next)
        if (o != d && o->state != DISPSTATE_CLOSED && o->monitor == d->monitor && IsDisplayFullScreen(o))
            return 0;
    return 1;
}

// ---- Presentation -------------------------------------------------------------------------

// Mirrors see the unscaled picture; they scale it themselves when they asked for the window.
static void PresentToMirrors(lvDisplay *d, lvBitMapHandle *source, int x, int y, int width, int height)
{
    // Plug-in threads change the list under the display lock with atomic stores: an empty
    // list is seen without taking the lock on every presentation.
    if (!__atomic_load_n(&d->mirrors, __ATOMIC_ACQUIRE)) return;
    lvScopedLock lock(source, LOCK_READONLY);
    if (!lock || lock.lock.format != PIXFMT_ARGB32 || lock.lock.bytesPerPixel != 4) return;
    NotifyMirrorsOfPresent(d, (const uint32_t *)lock.lock.pixels, lock.lock.rowLength, source->width, source->height,
                           x, y, width, height);
}

// Calls blit(x, y, width, height) for the parts of the rectangle outside the videos'
// rectangles (ComposeDisplayVideos' mask): rows without a video in bands, the others run
// by run. Without videos, the whole rectangle. Video frames live only in the window or
// the adapter's display, so what they cover is left as it is.
template <typename Blit>
static void ForEachRectOutsideVideos(lvDisplay *d, int x, int y, int width, int height, Blit blit)
{
    lvBitMapHandle *mask = ComposeDisplayVideos(d);
    uint8_t *bits = nullptr;
    int rowBytes = 0;
    uintptr_t token = mask ? GetPlanePixels(mask, &bits, &rowBytes, 0) : 0;
    if (!token) {
        FreeBitmapHandle(mask);
        blit(x, y, width, height);
        return;
    }
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int x1 = x + width < mask->width ? x + width : mask->width, y1 = y + height < mask->height ? y + height : mask->height;
    auto masked = [&](int px, int py) { return bits[(size_t)py * rowBytes + (px >> 3)] & (0x80 >> (px & 7)); };
    int band = y0;
    auto flush = [&](int end) {
        if (end > band && x1 > x0) blit(x0, band, x1 - x0, end - band);
    };
    for (int py = y0; py < y1; py++) {
        bool any = false;
        for (int px = x0; px < x1 && !any; px++) any = masked(px, py) != 0;
        if (!any) continue;
        flush(py);
        band = py + 1;
        for (int px = x0; px < x1;) {
            if (masked(px, py)) {
                px++;
                continue;
            }
            int run = px;
            while (run < x1 && !masked(run, py)) run++;
            blit(px, py, run - px, 1);
            px = run;
        }
    }
    flush(y1);
    ReleasePlanePixels(token);
    FreeBitmapHandle(mask);
}

static void PresentRectFrom(lvDisplay *d, lvBitMapHandle *source, int x, int y, int width, int height)
{
    if (!source) return;
    // The window may be larger than the picture handed to it (a size changed while double
    // buffering keeps the front buffer): only what the picture has is copied.
    ClipRectToBounds(0, 0, source->width, source->height, &x, &y, &width, &height);
    if (width <= 0 || height <= 0) return;
    if (lvPluginRecord *a = Adapter()) {
        if (!d->handle || (d->state == DISPSTATE_CLOSED && !(AdapterFlags() & LVP_ADAPTER_CLOSEDBLITS))) return;
        PresentToMirrors(d, source, x, y, width, height);
        lvAdapterBlit blit;
        std::memset(&blit, 0, sizeof blit);
        blit.sourceX = blit.destX = x;
        blit.sourceY = blit.destY = y;
        blit.width = width;
        blit.height = height;
        // An adapter that does not scale gets the picture scaled by us, inside the margins.
        if (d->autoscale && d->scaleWidth > 0 && d->scaleHeight > 0 && !(AdapterFlags() & LVP_ADAPTER_SCALES)) {
            int sw = d->scaleWidth, sh = d->scaleHeight;
            if (d->runtimeScaled && (d->runtimeScaled->width != sw || d->runtimeScaled->height != sh)) {
                FreeBitmapHandle(d->runtimeScaled);
                d->runtimeScaled = nullptr;
            }
            if (!d->runtimeScaled && !(d->runtimeScaled = AllocRgbBitmap(sw, sh, 0, nullptr))) return;
            if (ScaleImage(source, nullptr, nullptr, nullptr, 0, 0, d->runtimeScaled, nullptr, source->width,
                           source->height, sw, sh, d->smoothScale, nullptr, nullptr, nullptr, nullptr, nullptr))
                return;
            source = d->runtimeScaled;
            blit.sourceX = blit.sourceY = 0;
            blit.destX = d->marginLeft;
            blit.destY = d->marginTop;
            blit.width = sw;
            blit.height = sh;
        }
        blit.transformFlags = -1;
        blit.transparentPen = -1;
        // The adapter reads the picture through graphics slot 16: its own bitmap when it
        // owns bitmaps, else the runtime's handle.
        void *bitmap = AdapterOwnsBitmaps() ? source->backing : (void *)source;
        auto blitBitMap = (lvAdapterBltBitMapFunction)a->BltBitMap;
        if (source == d->runtimeScaled) {
            blitBitMap(bitmap, d->handle, &blit, 0, 0);
            return;
        }
        // Under layer scale the picture is at its shown size already, inside the margins.
        int left = d->layerScale ? d->marginLeft : 0, top = d->layerScale ? d->marginTop : 0;
        ForEachRectOutsideVideos(d, x, y, width, height, [&](int bx, int by, int bw, int bh) {
            blit.sourceX = bx;
            blit.sourceY = by;
            blit.destX = bx + left;
            blit.destY = by + top;
            blit.width = bw;
            blit.height = bh;
            blitBitMap(bitmap, d->handle, &blit, 0, 0);
        });
        return;
    }
    if (!d->window || !d->window->open) return;
    PresentToMirrors(d, source, x, y, width, height);
    lvScopedLock lock(source, LOCK_READONLY);
    if (!lock || lock.lock.format != PIXFMT_ARGB32 || lock.lock.bytesPerPixel != 4) return;
    const uint32_t *pixels = (const uint32_t *)lock.lock.pixels;
    ForEachRectOutsideVideos(d, x, y, width, height, [&](int bx, int by, int bw, int bh) {
        WindowOps()->BlitToWindow(d->window, pixels, lock.lock.rowLength, bx, by, bx, by, bw, bh);
    });
}

// Whether the display's picture reaches past the front buffer of its double buffering: a
// size changed while double buffering keeps the buffers it began with.
static bool PictureOutgrewFrontBuffer(const lvDisplay *d)
{
    const lvBitMapHandle *front = d->frontBuffer.rgb, *background = d->backgroundBuffer.rgb;
    return front && background && (background->width > front->width || background->height > front->height);
}

void PresentDisplayRect(lvDisplay *d, int x, int y, int width, int height)
{
    // While double buffering the front buffer is what shows.
    lvBitMapHandle *front = d->frontBuffer.rgb;
    if (!front) return PresentRectFrom(d, d->pictureBuffer.rgb, x, y, width, height);
    PresentRectFrom(d, front, x, y, width, height);
    // Past the front buffer of an unscaled display the background shows: the strips right
    // of and below it. A scaled one is shown from its front buffer whole.
    if (!PictureOutgrewFrontBuffer(d) || (d->autoscale && d->scaleWidth > 0 && d->scaleHeight > 0)) return;
    int64_t right = (int64_t)x + width, bottom = (int64_t)y + height;
    if (right > front->width) {
        int from = std::max(x, front->width);
        PresentRectFrom(d, d->backgroundBuffer.rgb, from, y, (int)(right - from), height);
    }
    if (bottom > front->height) {
        int from = std::max(y, front->height);
        int64_t end = std::min<int64_t>(right, front->width);
        if (end > x) PresentRectFrom(d, d->backgroundBuffer.rgb, x, from, (int)(end - x), (int)(bottom - from));
    }
}

void PresentDisplayRects(lvDisplay *d, const lvWindowRect *rects, int count)
{
    lvBitMapHandle *source = d->frontBuffer.rgb ? d->frontBuffer.rgb : d->pictureBuffer.rgb;
    if (!source || count <= 0) return;
    if (PictureOutgrewFrontBuffer(d)) {
        for (int i = 0; i < count; i++) PresentDisplayRect(d, rects[i].x, rects[i].y, rects[i].width, rects[i].height);
        return;
    }
    // An adapter takes one blit per rectangle; a single rectangle is the plain present; so
    // does each rectangle while a video plays on the display, which leaves its area alone.
    lvBitMapHandle *videos = Adapter() || count == 1 ? nullptr : ComposeDisplayVideos(d);
    FreeBitmapHandle(videos);
    if (Adapter() || count == 1 || videos) {
        for (int i = 0; i < count; i++) PresentDisplayRect(d, rects[i].x, rects[i].y, rects[i].width, rects[i].height);
        return;
    }
    if (!d->window || !d->window->open) return;
    std::vector<lvWindowRect> inside;
    for (int i = 0; i < count; i++) {
        lvWindowRect r = rects[i];
        ClipRectToBounds(0, 0, source->width, source->height, &r.x, &r.y, &r.width, &r.height);
        if (r.width > 0 && r.height > 0) inside.push_back(r);
    }
    if (inside.empty()) return;
    for (const lvWindowRect &r : inside) PresentToMirrors(d, source, r.x, r.y, r.width, r.height);
    lvScopedLock lock(source, LOCK_READONLY);
    if (!lock || lock.lock.format != PIXFMT_ARGB32 || lock.lock.bytesPerPixel != 4) return;
    WindowOps()->BlitRectsToWindow(d->window, (const uint32_t *)lock.lock.pixels, lock.lock.rowLength, inside.data(),
                                   (int)inside.size());
}

int PresentDisplayRowsWritten(lvDisplay *d, int x, int y, int width, int height, lvWindowRowWriter write, void *user)
{
    auto writeRows = WindowOps()->WriteWindowRows;
    if (!writeRows || Adapter() || d->frontBuffer.rgb || !d->pictureBuffer.rgb || !d->window || !d->window->open ||
        d->autoscale || __atomic_load_n(&d->mirrors, __ATOMIC_ACQUIRE))
        return 0;
    if (lvBitMapHandle *videos = ComposeDisplayVideos(d)) {
        FreeBitmapHandle(videos);
        return 0;
    }
    return writeRows(d->window, x, y, width, height, write, user) == 0;
}

// An adapter's window keeps whatever was drawn into it: the letterbox bars of a picture
// fitted anew (another size, another scale) would go on showing the earlier picture, which
// the runtime's own windows paint over black. The picture is placed between the bars by us
// unless the adapter scales it itself.
static void ClearAdapterLetterbox(lvDisplay *d)
{
    lvPluginRecord *a = Adapter();
    if (!a || !a->RectFill || !d->handle || d->adapterDoubleBuffer) return;
    if (d->state == DISPSTATE_CLOSED && !(AdapterFlags() & LVP_ADAPTER_CLOSEDBLITS)) return;
    bool placed = d->layerScale || (d->autoscale && !(AdapterFlags() & LVP_ADAPTER_SCALES));
    int left = d->marginLeft, top = d->marginTop, right = d->marginRight, bottom = d->marginBottom;
    if (!placed || d->scaleWidth < 1 || d->scaleHeight < 1 || left + top + right + bottom <= 0) return;
    int width = left + d->scaleWidth + right, height = d->scaleHeight;
    auto fill = (lvAdapterRectFillFunction)a->RectFill;
    uint32_t black = ConvertColorForAdapter(0, 0);
    const lvWindowRect bars[] = {{0, 0, width, top},
                                 {0, top + height, width, bottom},
                                 {0, top, left, height},
                                 {left + d->scaleWidth, top, right, height}};
    for (const lvWindowRect &r : bars)
        if (r.width > 0 && r.height > 0) fill(d->handle, r.x, r.y, r.width, r.height, black, 0, 0);
}

void RedrawDisplay(lvState *, lvDisplay *d, int flags)
{
    if (!d->bgpic) return;
    if (d->refreshMode && !(flags & 0x80)) return;
    ClearAdapterLetterbox(d);
    // The pens stay; their colours may have changed.
    if (IsPaletteDisplay(d))
        ConvertDisplayPens(d, d->frontBuffer.chunky ? d->frontBuffer.chunky : d->pictureBuffer.chunky, 0, 0,
                           d->bgpic->shownWidth, d->bgpic->shownHeight);
    PresentDisplayRect(d, 0, 0, d->bgpic->shownWidth, d->bgpic->shownHeight);
    // Frozen frames of paused and ended videos go over the picture again.
    RedrawDisplayVideos(d);
}

int RemakeOwnBGPicImages(lvDisplay *d, int width, int height)
{
    if (!d->ownsBGPic || !d->bgpic) return 0;
    lvBitMapHandle *bitmap = nullptr, *pens = nullptr;
    if (IsPaletteDisplay(d)) {
        if (!(pens = NewDisplayPenPlane(width, height, (int)d->bgpic->fill.colour))) return ERR_ALLOCCHUNKY;
    } else if (int err = BuildBGPicBitmaps(nullptr, &d->bgpic->fill, -1, width, height, width, &bitmap, nullptr,
                                           nullptr, nullptr)) {
        return err;
    }
    lvBGPic *b = d->bgpic;
    FreeBGPicDerivedBitmaps(b);
    FreeBitmapHandle(b->base.bitmap);
    FreeBitmapHandle(b->base.penBitmap);
    b->base = b->scaled = b->shown = {bitmap, nullptr, nullptr, pens};
    b->baseWidth = b->scaledWidth = b->shownWidth = width;
    b->baseHeight = b->scaledHeight = b->shownHeight = height;
    return 0;
}

// Makes the display's own BGPic again at a new picture size.
static int RemakeOwnBGPic(lvDisplay *d, int width, int height)
{
    if (d->bgpic && d->bgpic->scaledWidth == width && d->bgpic->scaledHeight == height) return 0;
    return RemakeOwnBGPicImages(d, width, height);
}

int ApplyDisplayLayerScale(lvState *L, lvDisplay *d)
{
    lvBGPic *b = d->bgpic;
    if (!b) return 0;
    if (d->brushCallbacks) return ERR_LOCKEDOBJ;
    int scaling = d->layerScale && d->scaleWidth > 0 && d->scaleHeight > 0;
    int w = scaling ? d->scaleWidth : b->scaledWidth, h = scaling ? d->scaleHeight : b->scaledHeight;
    const lvDisplayLayerServices *s = GetDisplayLayerServices();
    // Brushes drawn by a script callback are drawn at the new scale before the rescale
    // begins (the callbacks may change the layers); the rescale takes what they drew. A
    // callback's error is told once the whole change is complete (TakeDisplayBrushError):
    // its brush shows its picture scaled meanwhile.
    struct Drawn {
        const lvDisplayLayerServices *s;
        ~Drawn()
        {
            if (s->DropCallbackBrushes) s->DropCallbackBrushes();
        }
    } drawn{s};
    int late = 0;
    if (scaling && s->DrawCallbackBrushes && (w != b->scaledWidth || h != b->scaledHeight)) {
        d->brushCallbacks++;
        late = s->DrawCallbackBrushes(L, b, w, h);
        d->brushCallbacks--;
    }
    int err = 0;
    if (w == b->scaledWidth && h == b->scaledHeight) {
        if (s->DropDisplayScaling) s->DropDisplayScaling(L, b);
        else err = ScaleBGPicShownSet(b, w, h, 0);
    } else if (s->ScaleBGPicToDisplay) {
        // A layer that could not be scaled still shows: the picture goes on.
        err = s->ScaleBGPicToDisplay(L, b, w, h, d->smoothScale);
        if (err && b->shownWidth == w && b->shownHeight == h) err = 0;
    } else {
        err = ScaleBGPicShownSet(b, w, h, d->smoothScale);
    }
    if (err) return err;
    if (d->layerScale) {
        d->scaleX = (double)b->shownWidth / b->scaledWidth;
        d->scaleY = (double)b->shownHeight / b->scaledHeight;
    }
    if ((err = RemakeDisplayBuffers(d))) return err;
    // The new buffers hold the background: the layers go over it again.
    if (d->select.layersOn && d->select.blit.picture)
        DrawBitmapToTarget(L, &d->select.blit, d->select.blit.picture, nullptr, 0, 0, b->shownWidth, b->shownHeight,
                           0);
    if (late && !d->brushError) d->brushError = late;
    // Videos playing straight onto the window follow the picture to its new scale.
    RescaleDisplayVideos(L, d, 0, 0);
    return 0;
}

int TakeDisplayBrushError(lvDisplay *d, int err)
{
    int late = d->brushError;
    d->brushError = 0;
    return err ? err : late;
}

// Whether a buffer holds exactly the BGPic's shown picture (nothing drawn over it).
static bool HoldsShownPicture(lvBitMapHandle *buffer, lvBitMapHandle *shown, const lvBGPic *b)
{
    if (!shown || buffer->width != b->shownWidth || buffer->height != b->shownHeight) return false;
    lvScopedLock from(shown, LOCK_READONLY), to(buffer, LOCK_READONLY);
    if (!from || !to || from.lock.format != to.lock.format || from.lock.bytesPerPixel != to.lock.bytesPerPixel)
        return false;
    size_t rowBytes = (size_t)buffer->width * (size_t)from.lock.bytesPerPixel;
    for (int y = 0; y < buffer->height; y++)
        if (std::memcmp(from.lock.pixels + (size_t)y * from.lock.rowLength * from.lock.bytesPerPixel,
                        to.lock.pixels + (size_t)y * to.lock.rowLength * to.lock.bytesPerPixel, rowBytes) != 0)
            return false;
    return true;
}

// What the script drew into the display lives in its background buffer alone (its pens
// on a palette display). Before the window's new size makes the buffers again it is taken
// out of them (none when it holds only the BGPic's own picture, which is made again
// sharper than rescaled, or on a double-buffered display, whose back buffer goes its own
// way).
static lvBitMapHandle *TakeWindowDrawing(lvDisplay *d)
{
    if (!d->bgpic) return nullptr;
    lvBitMapHandle **slot = DrawingBuffer(d), *drawn = *slot;
    if (!drawn || d->select.doubleBufferActive || drawn == d->pictureBuffer.rgb || drawn == d->pictureBuffer.chunky ||
        HoldsShownPicture(drawn, DrawingPicture(d), d->bgpic))
        return nullptr;
    *slot = nullptr;
    return drawn;
}

// ...and after them goes back, rescaled to the picture's new size, with the layers and
// sprites composed over it again. remade: the buffers were made again (else, taken or
// not, they still hold the picture).
static int PutWindowDrawing(lvState *L, lvDisplay *d, lvBitMapHandle *drawn, bool remade)
{
    lvBGPic *b = d->bgpic;
    int err = 0;
    if (drawn && *DrawingBuffer(d)) err = DrawingToNewSize(d, drawn);
    else FreeBitmapHandle(drawn);
    if ((drawn || remade) && d->select.blit.picture)
        DrawBitmapToTarget(L, &d->select.blit, d->select.blit.picture, nullptr, 0, 0, b->shownWidth, b->shownHeight,
                           0);
    return err;
}

// The buffers after the window changed size: an autoscaled picture keeps its size and its
// buffers as they are; one that follows the window (unscaled, or rendered again at a new
// layer scale) takes the drawing along.
static int FollowWindowBuffers(lvState *L, lvDisplay *d, int layerScaled)
{
    lvBitMapHandle *background = d->backgroundBuffer.rgb;
    bool sameSize = !layerScaled && background && d->pictureBuffer.rgb &&
                    background->width == d->bgpic->shownWidth && background->height == d->bgpic->shownHeight;
    lvBitMapHandle *drawn = sameSize ? nullptr : TakeWindowDrawing(d);
    uint32_t fills = d->bufferFills;
    int err = layerScaled ? ApplyDisplayLayerScale(L, d) : RemakeDisplayBuffers(d, sameSize);
    if (err && drawn && !*DrawingBuffer(d)) {
        *DrawingBuffer(d) = drawn;  // nothing was made again: the drawing stays where it was
        return err;
    }
    int kept = PutWindowDrawing(L, d, drawn, !layerScaled && d->bufferFills != fills);
    return err ? err : kept;
}

int ResizeDisplay(lvState *L, lvDisplay *d, int x, int y, int width, int height, int requestBits)
{
    if (d->brushCallbacks) return ERR_LOCKEDOBJ;
    // The script's own change waits for the commands that draw on the display.
    if (requestBits & (1 | 0x20))
        if (int err = CheckDisplayFree(d)) return err;
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    // Beyond the pixel ceiling the picture (or the window's buffers) cannot be made:
    // refused before anything changes.
    if (!DisplayPixelsFit(width, height)) return ERR_BITMAP;
    int autoscaled = d->autoscale && d->scaleWidth > 0 && d->scaleHeight > 0;
    int layerScaled = d->layerScale && d->scaleWidth > 0 && d->scaleHeight > 0;
    // Unscaled, the window takes the size: one no window can show is refused.
    if (!autoscaled && !layerScaled && !DisplayWindowFits(width, height)) return ERR_WRONGUSAGE;
    if (x != LV_KEEPPOSITION) d->x = x;
    if (y != LV_KEEPPOSITION) d->y = y;
    int scriptChange = (requestBits & (1 | 0x20)) != 0;
    if (layerScaled) {
        // The picture changes with the script and is rendered again at the scale size,
        // the window keeping its size; a window change renders at the new window's.
        // With keepproportions either is refitted into the window between bars.
        if (scriptChange) {
            if (int err = RemakeOwnBGPic(d, width, height)) return err;
            FitLayerScaledPicture(d, d->width, d->height);
        } else {
            FitLayerScaledPicture(d, width, height);
        }
    } else if (autoscaled) {
        // The picture changes with the script, the window with the user; the picture is
        // fitted into the window either way.
        if (scriptChange) {
            if (int err = RemakeOwnBGPic(d, width, height)) return err;
        } else {
            d->width = width;
            d->height = height;
        }
        if (d->bgpic) FitDisplayPicture(d, d->width, d->height);
    } else {
        d->width = width;
        d->height = height;
        // Without scaling the picture follows the window: a private BGPic is made again,
        // a BGPic of the script's is shown rescaled to it.
        if (int err = d->ownsBGPic ? RemakeOwnBGPic(d, width, height)
                      : d->bgpic   ? ScaleBGPicForDisplay(d->bgpic, width, height, d->smoothScale)
                                   : 0)
            return err;
    }
    if (d->bgpic) {
        if (int err = scriptChange ? (layerScaled ? ApplyDisplayLayerScale(L, d) : RemakeDisplayBuffers(d))
                                   : FollowWindowBuffers(L, d, layerScaled))
            return err;
        if (int err = FollowDisplaySizeInDoubleBuffer(d)) return err;
        if (lvPluginRecord *a = Adapter(); a && d->handle) {
            lvPluginTag tags[] = {{1, d->bgpic->depth}, {0, 0}};
            ((lvAdapterBufferSizeFunction)a->ChangeBufferSize)(d->handle, d->bgpic->shownWidth,
                                                               d->bgpic->shownHeight, 0, tags);
        }
    }
    if (!Adapter() && d->window && d->window->open) {
        if (scriptChange || x != LV_KEEPPOSITION || y != LV_KEEPPOSITION)
            WindowOps()->MoveSizeDisplayWindow(d->window, d->x, d->y, d->width, d->height);
        ApplyWindowPresentation(d);
    }
    d->select.cursorX = d->select.cursorY = 0;
    d->select.marginLeft = 0;
    d->select.marginRight = (d->bgpic ? d->bgpic->scaledWidth : width) - 1;
    // A mirror that asked for the size is not called back about it from inside its call.
    if (!(requestBits & 4)) NotifyMirrorsOfSize(d);
    if (!(requestBits & 2) && d->state == DISPSTATE_OPEN) RedrawDisplay(L, d, 0x80);
    return 0;
}

// ---- Opening and closing --------------------------------------------------------------------

// Style bits that the adapter flags of a display carry both ways.
static const struct {
    uint32_t style, flag;
} styleFlagMap[] = {
    {DSTYLE_BORDERLESS, LVP_DISPLAY_BORDERLESS}, {DSTYLE_SIZEABLE, LVP_DISPLAY_SIZEABLE},
    {DSTYLE_FIXED, LVP_DISPLAY_FIXED},           {DSTYLE_NOHIDE, LVP_DISPLAY_NOHIDE},
    {DSTYLE_NOCLOSE, LVP_DISPLAY_NOCLOSE},       {DSTYLE_DISABLEBLANKER, LVP_DISPLAY_NOBLANKER},
    {DSTYLE_ALWAYSONTOP, LVP_DISPLAY_ONTOP},     {DSTYLE_TRAPRMB, LVP_DISPLAY_TRAPRMB},
};

// The adapter flags of a display.
static uint32_t DisplayAdapterFlags(const lvDisplay *d)
{
    uint32_t f = 0;
    for (const auto &m : styleFlagMap)
        if (d->styleFlags & m.style) f |= m.flag;
    if (d->styleFlags & DSTYLE_KEEPPROPORTIONS) f |= LVP_DISPLAY_KEEPPROPORTIONS;
    if (d->autoscale) f |= LVP_DISPLAY_AUTOSCALE;
    if (d->layerScale) f |= LVP_DISPLAY_LAYERSCALE;
    if (d->select.layersOn) f |= LVP_DISPLAY_LAYERS;
    if (d->select.doubleBufferActive) f |= LVP_DISPLAY_DOUBLEBUFFER;
    if (d->adapterDoubleBuffer) f |= LVP_DISPLAY_HWDOUBLEBUFFER;
    if (d->fullScreen) f |= LVP_DISPLAY_FULLSCREEN;
    if (d->scaledCoordinates) f |= LVP_DISPLAY_SCALEDCOORDS;
    if (d->styleFlags2 & DSTYLE2_BACKDROP) f |= LVP_DISPLAY_BACKDROP;
    return f;
}

// What the adapter may have changed of them comes back into the style bits.
static void ApplyAdapterFlags(lvDisplay *d, uint32_t f)
{
    for (const auto &m : styleFlagMap) d->styleFlags = (f & m.flag) ? d->styleFlags | m.style : d->styleFlags & ~m.style;
    d->styleFlags2 = (f & LVP_DISPLAY_BACKDROP) ? d->styleFlags2 | DSTYLE2_BACKDROP : d->styleFlags2 & ~DSTYLE2_BACKDROP;
    d->fullScreen = (f & LVP_DISPLAY_FULLSCREEN) != 0;
}

void DetermineBorderSizes(lvDisplay *d)
{
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    if (lvPluginRecord *a = Adapter()) {
        ((lvAdapterBorderSizesFunction)a->DetermineBorderSizes)(DisplayAdapterFlags(d), &left, &right, &top, &bottom);
    } else {
        int l, t, r, b;
        WindowOps()->GetWindowBorderSizes(d->styleFlags, &l, &t, &r, &b);
        left = l, top = t, right = r, bottom = b;
    }
    d->borderLeft = left;
    d->borderTop = top;
    d->borderWidth = left + right;
    d->borderHeight = top + bottom;
    d->bordersKnown = 1;
}

// A position against the monitor: centred, relative to its origin, or as given.
static int ResolvePosition(int value, int size, int monitorOrigin, int monitorSize, int relative)
{
    int64_t p = value == LV_CENTER ? monitorOrigin + ((int64_t)monitorSize - size) / 2
                                   : relative ? (int64_t)monitorOrigin + value : value;
    return (int)std::min<int64_t>(std::max<int64_t>(p, -LV_WINDOW_COORDINATE_LIMIT), LV_WINDOW_COORDINATE_LIMIT);
}

static void ClampRegions(lvDisplayRegion *regions, int count, int width, int height)
{
    for (int i = 0; i < count; i++) {
        lvDisplayRegion &r = regions[i];
        r.x = std::min(std::max(r.x, 0), width - 1);
        r.y = std::min(std::max(r.y, 0), height - 1);
        r.width = std::max(r.width, 1);
        r.height = std::max(r.height, 1);
    }
}

int RealizeDisplay(lvState *L, lvDisplay *d, int requestBits)
{
    if (d->desktop > 0) {
        if (Adapter()) return ERR_DISPLAYADAPTERSUPPORT;
        if (d->autoscale || d->layerScale) return ERR_DDAUTOSCALE;
        // The desktop display opens over the whole monitor as a window that stays there
        // (a reopen keeps what the script changed since).
        if (!(requestBits & 2)) {
            d->mode = DISPMODE_WINDOWED;
            d->styleFlags |= DSTYLE_BORDERLESS | DSTYLE_FIXED | DSTYLE_NOMODESWITCH | DSTYLE_NOHIDE |
                             DSTYLE_ACTIVE | DSTYLE_ALWAYSONTOP;
            d->styleFlags &= ~DSTYLE_SIZEABLE;
        }
    }
    // A display declared in another mode opens as a window, then switches.
    if (!(requestBits & 2) && d->mode != DISPMODE_WINDOWED && d->mode != DISPMODE_SYSTEMSCALE) {
        int mode = d->mode;
        d->mode = DISPMODE_WINDOWED;
        int err = RealizeDisplay(L, d, requestBits);
        if (!err) {
            lvModeRequest q;
            InitModeRequest(&q);
            if (d->screenWidth > 0) q.width = d->screenWidth;
            if (d->screenHeight > 0) q.height = d->screenHeight;
            err = ChangeDisplayModeOf(L, d, mode, &q);
        }
        d->mode = mode;
        return err;
    }
    // 1. Monitor and frame.
    lvMonitorRect monitor;
    if (int err = GetMonitorRect(d, &monitor)) return err;
    DetermineBorderSizes(d);
    // 3. The position.
    int outerWidth = d->width + d->borderWidth, outerHeight = d->height + d->borderHeight;
    int x = ResolvePosition(d->x, outerWidth, monitor.x, monitor.width, d->relativeX && d->monitor > 0);
    int y = ResolvePosition(d->y, outerHeight, monitor.y, monitor.height, d->relativeY && d->monitor > 0);
    // 4. Default regions.
    if (!d->dragRegionsGiven) {
        d->dragRegions[0] = {14, 0, 0, d->width, 15};
        d->dragRegionCount = 1;
    }
    if (!d->sizeRegionsGiven) {
        d->sizeRegions[0] = {14, d->width - 10, d->height - 10, 10, 10};
        d->sizeRegionCount = 1;
    }
    ClampRegions(d->dragRegions, d->dragRegionCount, d->width, d->height);
    ClampRegions(d->sizeRegions, d->sizeRegionCount, d->width, d->height);
    int active = (d->styleFlags & DSTYLE_ACTIVE) != 0;
    // 5. The window.
    if (lvPluginRecord *a = Adapter()) {
        int32_t ax = x, ay = y;
        uint32_t flags = DisplayAdapterFlags(d);
        d->refreshFlag = d->frameFlag = d->penFlag = 0;
        lvPluginTag tags[24];
        int n = 0;
        tags[n++] = {LVP_OPENTAG_WIDTH, d->bgpic->shownWidth};
        tags[n++] = {LVP_OPENTAG_HEIGHT, d->bgpic->shownHeight};
        tags[n++] = {LVP_OPENTAG_REFRESHFLAG, (intptr_t)&d->refreshFlag};
        tags[n++] = {LVP_OPENTAG_FRAMEFLAG, (intptr_t)&d->frameFlag};
        tags[n++] = {LVP_OPENTAG_STATE, (intptr_t)L};
        tags[n++] = {LVP_OPENTAG_MONITOR, d->monitor};
        tags[n++] = {LVP_OPENTAG_DEPTH, d->bgpic->depth};
        tags[n++] = {LVP_OPENTAG_X, (intptr_t)&ax};
        tags[n++] = {LVP_OPENTAG_Y, (intptr_t)&ay};
        tags[n++] = {LVP_OPENTAG_FLAGS, (intptr_t)&flags};
        if (d->bgpic->palette) {
            tags[n++] = {LVP_OPENTAG_PALETTE, (intptr_t)d->bgpic->palette};
            tags[n++] = {LVP_OPENTAG_PENFLAG, (intptr_t)&d->penFlag};
        }
        if (d->fullScreen) {
            tags[n++] = {LVP_OPENTAG_SCREENWIDTH, d->screenWidth};
            tags[n++] = {LVP_OPENTAG_SCREENHEIGHT, d->screenHeight};
            tags[n++] = {LVP_OPENTAG_SCREENDEPTH, d->screenDepth};
        }
        if (d->scaleWidth && d->scaleHeight) {
            tags[n++] = {LVP_OPENTAG_SCALEWIDTH, d->scaleWidth};
            tags[n++] = {LVP_OPENTAG_SCALEHEIGHT, d->scaleHeight};
        }
        tags[n++] = {LVP_OPENTAG_SMOOTH, d->smoothScale};
        if (d->userTags) tags[n++] = {LVP_OPENTAG_USERTAGS, (intptr_t)d->userTags};
        if (lvMenu *m = GetDisplayMenu(d)) tags[n++] = {LVP_OPENTAG_MENU, (intptr_t)m->first};
        tags[n] = {0, 0};
        void *handle =
            ((lvAdapterOpenDisplayFunction)a->OpenDisplay)(d->title, x, y, d->width, d->height, flags, tags);
        if (!handle) return ERR_WINDOW;
        LockDisplayList();
        d->handle = handle;
        UnlockDisplayList();
        d->x = ax;
        d->y = ay;
        ApplyAdapterFlags(d, flags);
    } else {
        lvDisplayWindow *w = d->window;
        w->owner = d;
        w->closeHandled = d->events.closeHandled;
        w->acceptDrops = d->events.slots[HANDLER_ONDROPFILE].function != -1;
        w->dragRegionCount = std::min(d->dragRegionCount, LV_WINDOW_REGIONS);
        w->sizeRegionCount = std::min(d->sizeRegionCount, LV_WINDOW_REGIONS);
        for (int i = 0; i < w->dragRegionCount; i++) {
            const lvDisplayRegion &r = d->dragRegions[i];
            w->dragRegions[i] = {r.type, r.x, r.y, r.width, r.height};
        }
        for (int i = 0; i < w->sizeRegionCount; i++) {
            const lvDisplayRegion &r = d->sizeRegions[i];
            w->sizeRegions[i] = {r.type, r.x, r.y, r.width, r.height};
        }
        ApplyWindowPresentation(d);
        w->styleFlags2 = d->styleFlags2 & (WSTYLE2_SOFTWARERENDERER | WSTYLE2_VSYNC);
        if (int err = WindowOps()->OpenDisplayWindow(w, x, y, d->width, d->height, d->styleFlags, active, d->title))
            return err;
        d->x = x;
        d->y = y;
    }
    d->relativeX = d->relativeY = 0;
    // 7. Open; handlers may predate the window.
    d->state = DISPSTATE_OPEN;
    d->select.blit.unopened = 0;
    d->active = active;
    SetDisplayCloseHandled(d, d->events.closeHandled);
    // A reopened display gets its hardware brushes back.
    if (requestBits & 2)
        if (int err = RestoreDisplayBrushes(d)) return err;
    // The strip shows again with the states it had when the display closed.
    if (int err = ShowDisplayMenu(L, d)) return err;
    // 8. The pointer state kept while it was closed.
    ApplyDisplayPointerState(d);
    // 9. The whole picture; videos suspended while the window was closed go on.
    ResumeDisplayVideos(d);
    RedrawDisplay(L, d, 0);
    GetTimeVal(&d->lastVBlank);
    return 0;
}

int CloseDisplayCore(lvState *L, lvDisplay *d, int bits)
{
    DropHeldPresents(d);
    // Videos keep their state while the window is away; they draw nothing meanwhile.
    SuspendDisplayVideos(d);
    // Where the window was is remembered before it goes (a failed save loses only that).
    if (d->state != DISPSTATE_CLOSED) SaveDisplayPlacement(L, d);
    // Hardware brushes live in the adapter's display: kept as pixels while it reopens,
    // else freed with it.
    if (bits & 1) {
        if (int err = SaveDisplayBrushes(d)) return err;
    } else {
        FreeDisplayBrushes(L, d);
    }
    // A display that will be opened again keeps its strip's states. An adapter is asked for
    // them while its display exists; an own window shows its strip until it closes, so the
    // frame it leaves has the strip and the pump never sees the strip's model freed.
    if (Adapter())
        if (int err = HideDisplayMenu(L, d, (bits & 0x20) != 0)) return err;
    int menuErr = 0;
    if (lvPluginRecord *a = Adapter()) {
        if (d->handle) {
            if (int err = ((lvAdapterCloseDisplayFunction)a->CloseDisplay)(d->handle)) return err;
            LockDisplayList();
            d->handle = nullptr;
            UnlockDisplayList();
        }
    } else {
        if (d->window) WindowOps()->CloseDisplayWindow(d->window);
        menuErr = HideDisplayMenu(L, d, (bits & 0x20) != 0);
        if (!(bits & 2)) RestoreDisplayScreenMode(d);
    }
    lvDisplayEvents &e = d->events;
    e.leftButton = e.rightButton = e.midButton = 0;
    e.mouseMoved = 0;
    e.movePosted = 0;
    std::memset(e.keyState, 0, sizeof e.keyState);
    std::memset(e.rawKeyState, 0, sizeof e.rawKeyState);
    d->state = DISPSTATE_CLOSED;
    d->active = 0;
    d->fullScreen = 0;
    return menuErr;
}

void SetDisplayCloseHandled(lvDisplay *d, int handled)
{
    d->events.closeHandled = handled;
    lvPluginRecord *a = Adapter();
    if (!a || !d->handle) return;
    lvPluginTag tags[] = {{1, handled ? 1 : 0}, {0, 0}};
    ((lvAdapterSetAttributesFunction)a->SetDisplayAttributes)(d->handle, tags);
}

void ActivateDisplayWindow(lvDisplay *d, int front)
{
    if (lvPluginRecord *a = Adapter()) {
        if (d->handle) ((lvAdapterActivateFunction)a->ActivateDisplay)(d->handle, front);
    } else if (d->window) {
        WindowOps()->ActivateDisplayWindow(d->window, front);
    }
    d->active = 1;
}

int GetDisplayMousePos(const lvDisplay *d, int *x, int *y)
{
    if (d->state == DISPSTATE_OPEN) {
        if (lvPluginRecord *a = Adapter()) {
            int32_t ax = 0, ay = 0;
            ((lvAdapterMousePosFunction)a->GetMousePos)(d->handle, &ax, &ay);
            *x = ax;
            *y = ay;
            return 0;
        }
        if (d->window) {
            WindowOps()->GetWindowMousePos(d->window, x, y);
            return 0;
        }
    }
    *x = d->lastMouseX;
    *y = d->lastMouseY;
    return 0;
}

uint32_t GetDisplayQualifiers(const lvDisplay *d)
{
    if (d->state == DISPSTATE_OPEN) {
        if (lvPluginRecord *a = Adapter()) return ((lvAdapterQualifiersFunction)a->GetQualifiers)(d->handle);
        if (d->window) return WindowOps()->GetWindowQualifiers(d->window);
    }
    return d->lastQualifiers;
}

int OpenDisplayById(lvState *L, lvObjectId id, int monitor, int x, int y, int noSelect)
{
    lvDisplay *d = nullptr;
    if (int err = FindDisplayById(id, &d)) return err;
    if (d->brushCallbacks) return ERR_LOCKEDOBJ;
    if (d->state != DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
    if (DisplayHasPlayingVideo(d, 0, 0)) return ERR_VIDATTACHED;
    if (monitor >= 0) {
        lvMonitorRect monitors[LV_MAX_MONITORS];
        int count = GetMonitorList(monitors, LV_MAX_MONITORS);
        if (monitor >= count) return ERR_MONITORRANGE;
        if (monitor != d->monitor) {
            d->monitor = monitor;
            d->x = d->y = LV_CENTER;
        }
    }
    if (x != LV_NOPOSITION) {
        d->x = x;
        d->relativeX = 1;
    }
    if (y != LV_NOPOSITION) {
        d->y = y;
        d->relativeY = 1;
    }
    if (int err = RealizeDisplay(L, d, 0)) return TakeDisplayBrushError(d, err);
    int ended = 0;
    if (!noSelect) {
        ended = EndRunningSelection(L);
        SetCurrentDisplay(d);
        ActivateDisplayWindow(d, 1);
    }
    return TakeDisplayBrushError(d, ended);
}

int CloseDisplayById(lvState *L, lvObjectId id)
{
    lvDisplay *d = nullptr;
    if (int err = FindDisplayById(id, &d)) return err;
    if (d->brushCallbacks) return ERR_LOCKEDOBJ;
    if (int err = CheckDisplayFree(d)) return err;
    if (d->state == DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
    if (DisplayHasPlayingVideo(d, 0, 0)) return ERR_VIDATTACHED;
    if (d->adapterDoubleBuffer || d->redirected) return ERR_HWDBFREEDISP;
    int err = CloseDisplayCore(L, d, 0x24);
    FreeDisplayBackfill(L, d);
    return err;
}

// The desktop as it was before the first display covered it, grabbed once for the desktop
// displays declared by the applet and kept until the displays shut down.
static lvBitMapHandle *startupDesktop = nullptr;
static lvMonitorRect startupDesktopRect;

void FreeStartupDesktop(void)
{
    FreeBitmapHandle(startupDesktop);
    startupDesktop = nullptr;
}

// A desktop display declared by the applet takes its monitor's size, now that the
// monitors are the display server's (it was made before the server was asked), and starts
// with the desktop under it as its picture. A desktop that cannot be read (no screen to
// copy, as under an off-screen driver) leaves the display's own fill.
static int ShowDesktopInDisplay(lvState *L, lvDisplay *d)
{
    if (d->desktop <= 0 || !d->bgpic || !d->ownsBGPic || IsPaletteDisplay(d) || GetDisplayAdapter()) return 0;
    if (d->autoscale || d->layerScale) return 0;
    lvMonitorRect m;
    if (GetMonitorRect(d, &m) != 0) return 0;
    if (d->width != m.width || d->height != m.height)
        if (int err = ResizeDisplay(L, d, LV_CENTER, LV_CENTER, m.width, m.height, 1 | 2)) return err;
    if (!startupDesktop) {
        lvBitMapHandle *grabbed = nullptr;
        if (GrabScreenRect(d, m.x, m.y, m.width, m.height, &grabbed) != 0) return 0;
        startupDesktop = grabbed;
        startupDesktopRect = m;
    }
    lvBGPic *b = d->bgpic;
    lvBitMapHandle *done[3] = {};
    int count = 0;
    const struct {
        lvBitMapHandle *bitmap;
        int width, height;
    } sets[3] = {{b->base.bitmap, b->baseWidth, b->baseHeight},
                 {b->scaled.bitmap, b->scaledWidth, b->scaledHeight},
                 {b->shown.bitmap, b->shownWidth, b->shownHeight}};
    for (const auto &set : sets) {
        if (!set.bitmap || std::find(done, done + count, set.bitmap) != done + count) continue;
        done[count++] = set.bitmap;
        CopyBitmapRect(startupDesktop, 0, 0, set.bitmap, 0, 0, std::min(set.width, startupDesktopRect.width),
                       std::min(set.height, startupDesktopRect.height));
    }
    return RemakeDisplayBuffers(d);
}

int OpenStartupDisplays(lvState *L)
{
    // Pictures linked to the applet were decoded before any display existed; they become
    // bitmaps now, so that a failure shows at start-up and no first draw pays for it.
    if (int err = RealizePreloadedImages(L)) return err;
    // The desktop is read before any of the applet's windows lies over it.
    for (lvDisplay *d = FirstDisplay(); d; d = (lvDisplay *)d->header.next)
        if (d->state == DISPSTATE_CLOSED && !(d->styleFlags & DSTYLE_HIDDEN) && !d->backfillOwner)
            if (int err = ShowDesktopInDisplay(L, d)) return err;
    int first = 1;
    for (lvDisplay *d = FirstDisplay(); d; d = (lvDisplay *)d->header.next) {
        if (d->state != DISPSTATE_CLOSED || (d->styleFlags & DSTYLE_HIDDEN) || d->backfillOwner) continue;
        d->active = (d->styleFlags & DSTYLE_ACTIVE) != 0;
        if (int err = RealizeDisplay(L, d, 0x40 | (first ? 1 : 0))) return err;
        first = 0;
    }
    lvDisplay *chosen = nullptr;
    for (lvDisplay *d = FirstDisplay(); d && !chosen; d = (lvDisplay *)d->header.next)
        if ((d->styleFlags & DSTYLE_ACTIVE) && !(d->styleFlags & DSTYLE_HIDDEN) && !d->backfillOwner) chosen = d;
    if (chosen) {
        SetCurrentDisplay(chosen);
        if (chosen->state == DISPSTATE_OPEN) ActivateDisplayWindow(chosen, 1);
    } else {
        lvDisplay *one = nullptr;
        if (FindDisplayById(lvObjectId{1, nullptr}, &one) == 0) SetCurrentDisplay(one);
    }
    return 0;
}
