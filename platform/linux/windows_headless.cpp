// windows_headless.cpp - the window operations without a window system: a window is
// its picture in memory, every operation succeeds, one 1920x1080 monitor, no modes.
//
// Depends on: platform/lvplatform_windows.h, memory.cpp.
#include "platform/lvplatform.h"
#include "platform/lvplatform_memory.h"
#include "platform/lvplatform_windows.h"
#include "base/lverrors.h"
#include <cstdio>
#include <cstring>

// Keeps each window as a block of 32-bit pixels plus its recorded state, so drawing and reading
// back are plain memory work. A window is allocated, opened (which gives it pixels), drawn on,
// read, closed and freed; null pixels mark it as closed, and the drawing and reading functions
// test for that first. Callers reach these functions through one shared table, which SetWindowOps
// fills from another implementation slot by slot, with these as fallbacks.
static int HeadlessAlloc(lvDisplayWindow **out)
{
    *out = (lvDisplayWindow *)AllocMemory(sizeof(lvDisplayWindow), 1);
    return *out ? 0 : ERR_MEM;
}

// Leaves the record itself allocated, so the same window can be opened again. Closing twice is
// harmless because the pixels pointer is null after the first time.
static void HeadlessClose(lvDisplayWindow *w)
{
    if (!w) return;
    FreeMemory(w->pixels);
    w->pixels = nullptr;
    w->open = 0;
    w->active = 0;
    w->minimised = 0;
}

static void HeadlessFree(lvDisplayWindow *w)
{
    HeadlessClose(w);
    FreeMemory(w);
}

static int HeadlessOpen(lvDisplayWindow *w, int x, int y, int width, int height, uint32_t style, int active,
                        const char *title)
{
    // Reopening drops the old picture first, so a failure below leaves the window closed, not
    // showing its former content.
    HeadlessClose(w);
    if (width < 1 || height < 1) return ERR_WINDOW;
    // A large window's rows start on cache lines as the pictures' do, so that rows written
    // straight into it take whole-line stores.
    w->pixels = (uint32_t *)AllocLargeMemory((size_t)width * (size_t)height * 4, 1);
    if (!w->pixels) return ERR_MEM;
    w->x = x;
    w->y = y;
    w->width = width;
    w->height = height;
    w->styleFlags = style;
    w->active = active ? 1 : 0;
    w->open = 1;
    std::snprintf(w->title, sizeof w->title, "%s", title ? title : "");
    return 0;
}

// Minimising only sets the flag: the picture stays, and drawing and reading go on as before.
static int HeadlessShowHide(lvDisplayWindow *w, int minimise)
{
    w->minimised = minimise ? 1 : 0;
    return 0;
}

static void HeadlessActivate(lvDisplayWindow *w, int) { w->active = 1; }

static void HeadlessTitle(lvDisplayWindow *w, const char *title)
{
    std::snprintf(w->title, sizeof w->title, "%s", title ? title : "");
}

static void HeadlessBorders(uint32_t, int *left, int *top, int *right, int *bottom)
{
    *left = *top = *right = *bottom = 0;
}

// Clips a rectangle to the window; false when nothing is left.
static bool ClipToWindow(const lvDisplayWindow *w, int *x, int *y, int *width, int *height, int *sx, int *sy)
{
    // A closed window has no pixels, so drawing on it does nothing.
    if (!w->pixels) return false;
    // Cutting the left edge moves the source start by the same amount, which keeps picture and
    // window aligned: x -10, width 100, sx 0 become x 0, width 90, sx 10.
    if (*x < 0) { *sx -= *x; *width += *x; *x = 0; }
    if (*y < 0) { *sy -= *y; *height += *y; *y = 0; }
    // With a window 1920 wide, x 1900 and width 100 leave 20; x 2000 gives -80, which the final
    // test rejects.
    if (*x + *width > w->width) *width = w->width - *x;
    if (*y + *height > w->height) *height = w->height - *y;
    return *width > 0 && *height > 0;
}

static void HeadlessFill(lvDisplayWindow *w, int x, int y, int width, int height, uint32_t colour)
{
    int sx = 0, sy = 0;
    if (!ClipToWindow(w, &x, &y, &width, &height, &sx, &sy)) return;
    for (int row = 0; row < height; row++) {
        uint32_t *p = w->pixels + (size_t)(y + row) * w->width + x;
        for (int i = 0; i < width; i++) p[i] = colour;
    }
}

// rowLength counts pixels, not bytes. Only the window's bounds are clipped, so the caller must
// make sure the source covers the rectangle.
static void HeadlessBlit(lvDisplayWindow *w, const uint32_t *pixels, int rowLength, int sx, int sy, int dx,
                         int dy, int width, int height)
{
    if (!pixels || !ClipToWindow(w, &dx, &dy, &width, &height, &sx, &sy)) return;
    for (int row = 0; row < height; row++)
        std::memcpy(w->pixels + (size_t)(dy + row) * w->width + dx, pixels + (size_t)(sy + row) * rowLength + sx,
                    (size_t)width * 4);
}

static int HeadlessMonitors(lvMonitorRect *out, int max)
{
    // The count returned is 1 even when max is 0 and nothing is written.
    if (max >= 1) out[0] = {0, 0, 1920, 1080};
    return 1;
}

static int HeadlessModes(int, lvScreenMode *, int) { return 0; }
static double HeadlessScale(void) { return 1.0; }

static void HeadlessMouse(lvDisplayWindow *w, int *x, int *y)
{
    *x = w->mouseX;
    *y = w->mouseY;
}

static uint32_t HeadlessQualifiers(lvDisplayWindow *w) { return w->qualifiers; }

// The position is taken over in every case, the size only when it is valid, different and the
// window is open.
static void HeadlessMoveSize(lvDisplayWindow *w, int x, int y, int width, int height)
{
    w->x = x;
    w->y = y;
    if (width < 1 || height < 1 || (width == w->width && height == w->height) || !w->pixels) return;
    // The new picture is allocated before the old one is freed, so when memory runs out the window
    // keeps its old picture and matching size. The old content is not copied across.
    uint32_t *pixels = (uint32_t *)AllocLargeMemory((size_t)width * (size_t)height * 4, 1);
    if (!pixels) return;
    FreeMemory(w->pixels);
    w->pixels = pixels;
    w->width = width;
    w->height = height;
}

// These values are only recorded; drawing and reading here stay in window pixels and ignore them.
static void HeadlessPresentation(lvDisplayWindow *w, int bw, int bh, int dx, int dy, int dw, int dh, int smooth)
{
    w->bufferWidth = bw;
    w->bufferHeight = bh;
    w->destX = dx;
    w->destY = dy;
    w->destWidth = dw;
    w->destHeight = dh;
    w->smooth = smooth;
}

static int HeadlessReadFrame(lvDisplayWindow *w, uint32_t *out, int width, int height)
{
    // The copy is one block without a row length, so the size must match the window exactly.
    if (!w->pixels || width != w->width || height != w->height) return ERR_WRONGUSAGE;
    std::memcpy(out, w->pixels, (size_t)width * (size_t)height * 4);
    return 0;
}

static void HeadlessRegions(lvDisplayWindow *) {}

// Source and target share coordinates: pixels is a picture laid out like the window, and each
// rectangle is clipped on its own.
static void HeadlessBlitRects(lvDisplayWindow *w, const uint32_t *pixels, int rowLength, const lvWindowRect *rects,
                              int count)
{
    for (int i = 0; i < count; i++)
        HeadlessBlit(w, pixels, rowLength, rects[i].x, rects[i].y, rects[i].x, rects[i].y, rects[i].width,
                     rects[i].height);
}

static int HeadlessWriteRows(lvDisplayWindow *w, int x, int y, int width, int height, lvWindowRowWriter write,
                             void *user)
{
    // Out-of-range rectangles are refused, not clipped, because the writer receives bare row
    // pointers and cannot be told of a shorter width. The 64-bit sums keep a large x plus width
    // from wrapping past the test.
    if (!w->pixels || !write || width < 1 || height < 1 || x < 0 || y < 0 || x + (int64_t)width > w->width ||
        y + (int64_t)height > w->height)
        return ERR_WRONGUSAGE;
    for (int row = 0; row < height; row++) write(user, row, w->pixels + (size_t)(y + row) * w->width + x);
    return 0;
}

// Fails in keeping with HeadlessModes, which lists no modes to change to.
static int HeadlessChangeScreenMode(int, int, int) { return ERR_SCREEN; }

static void HeadlessRestoreScreenMode(int) {}

// Leaves the rectangle untouched, so the result must be checked before reading it.
static int HeadlessFrameRect(lvDisplayWindow *, lvWindowRect *) { return ERR_WRONGUSAGE; }

// Filled by position: the entries must follow the order of the members in lvWindowOps.
static const lvWindowOps headlessOps = {
    HeadlessAlloc,  HeadlessFree,     HeadlessOpen,  HeadlessClose,  HeadlessShowHide, HeadlessActivate,
    HeadlessTitle,  HeadlessBorders,  HeadlessFill,  HeadlessBlit,   HeadlessMonitors, HeadlessModes,
    HeadlessScale,  HeadlessMouse,    HeadlessQualifiers, HeadlessMoveSize, HeadlessPresentation,
    HeadlessReadFrame, HeadlessRegions, HeadlessBlitRects, HeadlessWriteRows, HeadlessChangeScreenMode,
    HeadlessRestoreScreenMode, HeadlessFrameRect,
};

static lvWindowOps windowOps = headlessOps;

#define LV_TAKE_OP(slot) windowOps.slot = ops->slot ? ops->slot : headlessOps.slot

// Copies the function pointers, so the caller's table need not outlive the call. Windows that
// already exist are passed to the new functions from then on.
void SetWindowOps(const lvWindowOps *ops)
{
    if (!ops) {
        windowOps = headlessOps;
        return;
    }
    LV_TAKE_OP(AllocDisplayWindow);
    LV_TAKE_OP(FreeDisplayWindow);
    LV_TAKE_OP(OpenDisplayWindow);
    LV_TAKE_OP(CloseDisplayWindow);
    LV_TAKE_OP(ShowHideDisplayWindow);
    LV_TAKE_OP(ActivateDisplayWindow);
    LV_TAKE_OP(SetDisplayWindowTitle);
    LV_TAKE_OP(GetWindowBorderSizes);
    LV_TAKE_OP(FillWindowRect);
    LV_TAKE_OP(BlitToWindow);
    LV_TAKE_OP(ListMonitors);
    LV_TAKE_OP(ListDisplayModes);
    LV_TAKE_OP(GetSystemScale);
    LV_TAKE_OP(GetWindowMousePos);
    LV_TAKE_OP(GetWindowQualifiers);
    LV_TAKE_OP(MoveSizeDisplayWindow);
    LV_TAKE_OP(SetWindowPresentation);
    LV_TAKE_OP(ReadWindowFrame);
    LV_TAKE_OP(SetWindowRegions);
    LV_TAKE_OP(BlitRectsToWindow);
    LV_TAKE_OP(ChangeScreenMode);
    LV_TAKE_OP(RestoreScreenMode);
    LV_TAKE_OP(GetWindowFrameRect);
    // Writing past a table's own copies would pass by them: only a table that has its own
    // writes straight.
    windowOps.WriteWindowRows = ops->WriteWindowRows;
}

// The address never changes, so a pointer kept by a caller sees later SetWindowOps calls.
// WriteWindowRows may be null in the table and must be tested before use.
const lvWindowOps *WindowOps(void)
{
    return &windowOps;
}
