// window_present.cpp - presenting the SDL2 windows' frames: the renderer, the streaming
// texture and the back buffer of each window, the strip drawn above the picture, and the
// operations that write rectangles and rows into a window, set how its picture is shown
// and read back what it shows (pumping thread).
//
// Depends on: window_sdl_native.h, window_menus.cpp (the strip's painting), memory.cpp.
#include "platform/linux/window_sdl_native.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_menus.h"
#include "base/lverrors.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>


// ---- Presentation -------------------------------------------------------------------

namespace {

// Whether the machine shows a graphics device an accelerated renderer could use. Without
// one (Xvfb, a headless box, a container) SDL's OpenGL renderer runs on Mesa's software
// rasteriser, which costs tens of milliseconds to load and compile at the first window
// and then presents slower than SDL's own software renderer.
bool GraphicsDevicePresent(void)
{
    static const bool present = access("/dev/dri", F_OK) == 0 || access("/dev/nvidiactl", F_OK) == 0;
    return present;
}

int PinDriver(struct dl_phdr_info *info, size_t, void *)
{
    const char *name = info->dlpi_name;
    size_t length = name ? std::strlen(name) : 0;
    if (length > 7 && std::strcmp(name + length - 7, "_dri.so") == 0) {
        // Only marks the loaded driver: RTLD_NOLOAD takes no new reference to drop.
        dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
    return 0;
}

// The GL driver an accelerated renderer loaded stays loaded until the process ends.
// SDL unloads it with the last window: a later window then loads the whole driver again,
// and the blocks the driver keeps for the process, reachable only from its own data,
// become unreachable, which the leak checker of sanitized builds reports as leaks.
void KeepGlDriversLoaded(void)
{
    static bool done = false;
    if (done) return;
    done = true;
    dl_iterate_phdr(PinDriver, nullptr);
}

}  // namespace

bool MakeRenderer(lvSdlWindow *n)
{
    if (n->texture) SDL_DestroyTexture(n->texture);
    if (n->renderer) SDL_DestroyRenderer(n->renderer);
    n->texture = nullptr;
    n->renderer = nullptr;
    n->textureWidth = n->textureHeight = 0;
    uint32_t style2 = n->window ? n->window->styleFlags2 : 0;
    uint32_t vsync = (style2 & WSTYLE2_VSYNC) ? SDL_RENDERER_PRESENTVSYNC : 0;
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, vsync ? "1" : "0");
    if (!sdlState.offscreen && !(style2 & WSTYLE2_SOFTWARERENDERER) && GraphicsDevicePresent())
        n->renderer = SDL_CreateRenderer(n->sdl, -1, SDL_RENDERER_ACCELERATED | vsync);
    // The software renderer draws into the window's surface, which SDL would otherwise
    // present through that same OpenGL renderer.
    if (!GraphicsDevicePresent()) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (n->renderer) KeepGlDriversLoaded();
    if (!n->renderer) n->renderer = SDL_CreateRenderer(n->sdl, -1, SDL_RENDERER_SOFTWARE | vsync);
    // A software renderer that cannot synchronise still presents.
    if (!n->renderer && vsync) n->renderer = SDL_CreateRenderer(n->sdl, -1, SDL_RENDERER_SOFTWARE);
    return n->renderer != nullptr;
}

namespace {

bool SoftwareRenderer(lvSdlWindow *n)
{
    SDL_RendererInfo info;
    return n->renderer && SDL_GetRendererInfo(n->renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
}

void ClearTexture(lvSdlWindow *n);

// The streaming texture at the picture's size (nullptr where it cannot be made). Under a
// software renderer it is made at its first use: SDL clears a new one, a whole picture of
// fresh pages, and a window whose frames all go straight into its surface never uses it.
SDL_Texture *TextureOf(lvSdlWindow *n)
{
    if (n->texture || n->textureWidth < 1 || !n->renderer) return n->texture;
    n->texture = SDL_CreateTexture(n->renderer, n->textureFormat, SDL_TEXTUREACCESS_STREAMING, n->textureWidth,
                                   n->textureHeight);
    if (!n->texture) return nullptr;
    SDL_SetTextureBlendMode(n->texture, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(n->texture, n->window->smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    // Cleared with the surface's rows set aside: those go in after, by the caller.
    SDL_Rect pending = n->surfaceOnly;
    n->surfaceOnly = {0, 0, 0, 0};
    ClearTexture(n);
    n->surfaceOnly = pending;
    return n->texture;
}

// The rows written straight into the window surface go into the texture before the
// texture is drawn or written; a write that covers them all (covering) needs no copy.
// They are read from the surface they were written into: from (that surface, which a
// resize has made stale but not yet freed), or the window's surface where it is still
// that one. Where the surface was made again meanwhile their rows are lost: the texture
// keeps what it had until the next write.
void TakeSurfaceRows(lvSdlWindow *n, const SDL_Rect *covering = nullptr, SDL_Surface *from = nullptr)
{
    SDL_Rect r = n->surfaceOnly;
    if (r.w <= 0 || r.h <= 0) return;
    n->surfaceOnly = {0, 0, 0, 0};
    SDL_Surface *written = n->surfaceOnlyIn;
    n->surfaceOnlyIn = nullptr;
    SDL_Rect both;
    if (covering && SDL_IntersectRect(covering, &r, &both) && SDL_RectEquals(&both, &r)) return;
    SDL_Surface *s = from ? from : SDL_GetWindowSurface(n->sdl);
    int sx = n->surfaceOnlyX + r.x, sy = n->surfaceOnlyY + r.y;
    if (s != written || !TextureOf(n) || !s || !s->pixels || s->format->format != n->textureFormat || sx < 0 ||
        sy < 0 || sx + (int64_t)r.w > s->w || sy + (int64_t)r.h > s->h)
        return;
    SDL_UpdateTexture(n->texture, &r, (uint8_t *)s->pixels + (size_t)sy * s->pitch + (size_t)sx * 4, s->pitch);
}

// Rows of a rectangle written into the texture where it lies (through scratch rows of the
// picture's size, made at the first need, when the texture cannot be locked): write(row,
// out) fills one row.
template <class Write> void WriteTextureRect(lvSdlWindow *n, int dx, int dy, int width, int height, Write write)
{
    lvDisplayWindow *w = n->window;
    SDL_Rect r = {dx, dy, width, height};
    TakeSurfaceRows(n, &r);
    if (!TextureOf(n)) return;
    void *locked = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(n->texture, &r, &locked, &pitch) == 0) {
        for (int row = 0; row < height; row++) write(row, (uint32_t *)((uint8_t *)locked + (size_t)row * pitch));
        SDL_UnlockTexture(n->texture);
        return;
    }
    if (!n->back) n->back = (uint32_t *)AllocMemory((size_t)w->bufferWidth * w->bufferHeight * 4, 0);
    if (!n->back) return;
    for (int row = 0; row < height; row++) write(row, n->back + (size_t)(dy + row) * w->bufferWidth + dx);
    SDL_UpdateTexture(n->texture, &r, n->back + (size_t)dy * w->bufferWidth + dx, w->bufferWidth * 4);
}

// A black texture: a software renderer's new texture is already zeroed memory, which in
// the opaque format is black; any other is filled through its lock, or through the
// scratch rows where it cannot be locked.
void ClearTexture(lvSdlWindow *n)
{
    if (n->textureFormat == SDL_PIXELFORMAT_RGB888 && SoftwareRenderer(n)) return;
    WriteTextureRect(n, 0, 0, n->textureWidth, n->textureHeight, [&](int, uint32_t *d) {
        std::fill(d, d + n->textureWidth, 0xFF000000u);
    });
}

}  // namespace

// The texture at the picture's size; the picture starts black. Rectangles are written
// into the locked texture, so no copy of the picture is kept beside it: every full-size
// buffer touched at an open is one more pass over fresh pages of every start-up. An
// accelerated renderer's texture is made here (one it cannot make fails the open); a
// software renderer's at its first use.
bool MakeBackBuffer(lvSdlWindow *n, int width, int height)
{
    lvDisplayWindow *w = n->window;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (n->textureWidth == width && n->textureHeight == height && (n->texture || SoftwareRenderer(n))) return true;
    FreeMemory(n->back);
    n->back = nullptr;
    w->bufferWidth = width;
    w->bufferHeight = height;
    if (n->texture) SDL_DestroyTexture(n->texture);
    n->texture = nullptr;
    n->surfaceOnly = {0, 0, 0, 0};  // the new texture starts black, and the display presents it whole
    n->surfaceOnlyIn = nullptr;
    // In the window surface's format the texture is copied to the window row by row,
    // without a conversion of every pixel; its unused top byte makes the picture opaque.
    n->textureFormat = SDL_GetWindowPixelFormat(n->sdl) == SDL_PIXELFORMAT_RGB888 ? SDL_PIXELFORMAT_RGB888
                                                                                   : SDL_PIXELFORMAT_ARGB8888;
    n->textureWidth = width;
    n->textureHeight = height;
    if (SoftwareRenderer(n) || TextureOf(n)) return true;
    n->textureWidth = n->textureHeight = 0;
    return false;
}


int StripHeight(const lvSdlWindow *n)
{
    return n && n->strip && !n->stripKeysOnly ? kMenuMetrics.stripHeight : 0;
}


namespace {

// The strip painted into a buffer and copied above the picture.
void RenderStrip(lvSdlWindow *n)
{
    int width = n->window->width, height = kMenuMetrics.stripHeight;
    if (width < 1) return;
    uint32_t *pixels = (uint32_t *)AllocMemory((size_t)width * height * 4, 0);
    if (!pixels) return;
    PaintMenuStrip(n->strip, n->stripHot, pixels, width);
    SDL_Texture *t = SDL_CreateTexture(n->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STATIC, width, height);
    if (t) {
        SDL_UpdateTexture(t, nullptr, pixels, width * 4);
        SDL_Rect box = {0, 0, width, height};
        SDL_RenderCopy(n->renderer, t, nullptr, &box);
        SDL_DestroyTexture(t);
    }
    FreeMemory(pixels);
}

// Draws the texture into its rectangle below the strip; the rest of the window is black.
void RenderFrame(lvSdlWindow *n)
{
    lvDisplayWindow *w = n->window;
    if (!n->renderer || !n->textureWidth) return;
    TakeSurfaceRows(n);
    if (!TextureOf(n)) return;
    SDL_Rect dest = {w->destX, w->destY + StripHeight(n), w->destWidth, w->destHeight};
    // Margins are black; a picture that covers the whole window needs no clearing.
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(n->renderer, &ow, &oh);
    if (dest.x > 0 || dest.y > 0 || dest.x + dest.w < ow || dest.y + dest.h < oh) {
        SDL_SetRenderDrawColor(n->renderer, 0, 0, 0, 255);
        SDL_RenderClear(n->renderer);
    }
    SDL_RenderCopy(n->renderer, n->texture, nullptr, &dest);
    if (StripHeight(n)) RenderStrip(n);
}

}  // namespace


void Present(lvSdlWindow *n)
{
    RenderFrame(n);
    if (n->renderer) SDL_RenderPresent(n->renderer);
}

// ---- Operations on the pumping thread --------------------------------------------------

namespace {

// In 64 bits: a rectangle placed near either end of the int range must not wrap round.
bool Clip(int bw, int bh, int *x, int *y, int *width, int *height, int *sx, int *sy)
{
    int64_t x0 = *x, y0 = *y, w = *width, h = *height, sx0 = *sx, sy0 = *sy;
    if (x0 < 0) { sx0 -= x0; w += x0; x0 = 0; }
    if (y0 < 0) { sy0 -= y0; h += y0; y0 = 0; }
    if (x0 + w > bw) w = bw - x0;
    if (y0 + h > bh) h = bh - y0;
    if (w <= 0 || h <= 0 || sx0 > INT32_MAX || sy0 > INT32_MAX) return false;
    *x = (int)x0, *y = (int)y0, *width = (int)w, *height = (int)h, *sx = (int)sx0, *sy = (int)sy0;
    return true;
}

// The window surface a software renderer draws into, where drawing the texture there
// would copy its bytes unchanged: unscaled, in the texture's format, inside the surface.
SDL_Surface *SurfaceShowingTexture(lvSdlWindow *n)
{
    lvDisplayWindow *w = n->window;
    if (w->destWidth != w->bufferWidth || w->destHeight != w->bufferHeight || w->destX < 0 || w->destY < 0 ||
        !SoftwareRenderer(n))
        return nullptr;
    SDL_Surface *s = SDL_GetWindowSurface(n->sdl);
    if (!s || !s->pixels || s->format->format != n->textureFormat ||
        w->destX + (int64_t)w->destWidth > s->w || w->destY + StripHeight(n) + (int64_t)w->destHeight > s->h)
        return nullptr;
    return s;
}

// How a rectangle went to the window: nowhere (outside the buffer), into the texture (to
// be drawn by a presentation), or straight into the window surface.
enum lvWrittenTo { WRITTEN_NOWHERE, WRITTEN_TEXTURE, WRITTEN_SURFACE };

// Rows of a rectangle of the picture (inside the buffer), written by write(row, out) where
// the window shows them. Under a software renderer that shows the picture unscaled they go
// straight into the window surface, which the presentation shows as it is: the frame is
// written once, not into the texture and then copied from there into the surface (the
// texture takes those rows when it is next drawn or written, or when a resize is about to
// make the surface again). Otherwise into the texture.
template <class Write> lvWrittenTo WritePictureRect(lvSdlWindow *n, int x, int y, int width, int height, Write write)
{
    SDL_Surface *s = SurfaceShowingTexture(n);
    if (!s) {
        WriteTextureRect(n, x, y, width, height, write);
        return WRITTEN_TEXTURE;
    }
    lvDisplayWindow *w = n->window;
    int ox = w->destX, oy = w->destY + StripHeight(n);
    // Rows of an earlier frame kept for the texture at another place (or in a surface made
    // since) go there first.
    if (n->surfaceOnly.w > 0 && (ox != n->surfaceOnlyX || oy != n->surfaceOnlyY || s != n->surfaceOnlyIn))
        TakeSurfaceRows(n);
    uint8_t *corner = (uint8_t *)s->pixels + (size_t)(oy + y) * s->pitch + (size_t)(ox + x) * 4;
    for (int row = 0; row < height; row++) write(row, (uint32_t *)(corner + (size_t)row * s->pitch));
    SDL_Rect r = {x, y, width, height};
    if (n->surfaceOnly.w > 0) SDL_UnionRect(&n->surfaceOnly, &r, &r);
    n->surfaceOnly = r;
    n->surfaceOnlyX = ox, n->surfaceOnlyY = oy;
    n->surfaceOnlyIn = s;
    return WRITTEN_SURFACE;
}

// After rectangles were written: the texture drawn and shown where any went there, the
// surface shown as it is where all went there.
void PresentWritten(lvSdlWindow *n, bool texture, bool surface)
{
    if (texture) Present(n);
    else if (surface) SDL_RenderPresent(n->renderer);
}

// One rectangle of the picture to the window (not presented).
lvWrittenTo CopyToWindow(lvSdlWindow *n, const uint32_t *pixels, int rowLength, int sx, int sy, int dx, int dy,
                         int width, int height)
{
    lvDisplayWindow *w = n->window;
    if (!Clip(w->bufferWidth, w->bufferHeight, &dx, &dy, &width, &height, &sx, &sy)) return WRITTEN_NOWHERE;
    bool opaqueFormat = n->textureFormat == SDL_PIXELFORMAT_RGB888;
    return WritePictureRect(n, dx, dy, width, height, [&](int row, uint32_t *d) {
        const uint32_t *s = pixels + (size_t)(sy + row) * rowLength + sx;
        if (opaqueFormat) std::memcpy(d, s, (size_t)width * 4);
        else
            for (int i = 0; i < width; i++) d[i] = s[i] | 0xFF000000u;
    });
}

// Called as SDL reports a window's new size, after it marked the window's surface stale
// and before anything makes the new one: the rows only that surface holds go into the
// texture while they can still be read.
int KeepSurfaceRows(void *, SDL_Event *e)
{
    if (e->type != SDL_WINDOWEVENT || e->window.event != SDL_WINDOWEVENT_SIZE_CHANGED) return 0;
    lvSdlWindow *n = FindById(e->window.windowID);
    if (n && n->surfaceOnly.w > 0 && n->surfaceOnlyIn) TakeSurfaceRows(n, nullptr, n->surfaceOnlyIn);
    return 0;
}

}  // namespace

// SDL forgets its watches when its event loop stops (the last subsystem using it quits):
// each start of the video adds it again, once.
void WatchSurfaceResizes(void)
{
    SDL_DelEventWatch(KeepSurfaceRows, nullptr);
    SDL_AddEventWatch(KeepSurfaceRows, nullptr);
}

void BlitNow(const lvBlitArgs *a)
{
    lvSdlWindow *n = NativeOf(a->window);
    if (!n || !n->textureWidth || !a->pixels || n->translation.sizing) return;
    lvWrittenTo to = CopyToWindow(n, a->pixels, a->rowLength, a->sx, a->sy, a->dx, a->dy, a->width, a->height);
    PresentWritten(n, to == WRITTEN_TEXTURE, to == WRITTEN_SURFACE);
}

// Every rectangle to the window, then one presentation.
void BlitRectsNow(const lvBlitRectsArgs *a)
{
    lvSdlWindow *n = NativeOf(a->window);
    if (!n || !n->textureWidth || !a->pixels || n->translation.sizing) return;
    bool texture = false, surface = false;
    for (int i = 0; i < a->count; i++) {
        const lvWindowRect &q = a->rects[i];
        lvWrittenTo to = CopyToWindow(n, a->pixels, a->rowLength, q.x, q.y, q.x, q.y, q.width, q.height);
        texture |= to == WRITTEN_TEXTURE;
        surface |= to == WRITTEN_SURFACE;
    }
    PresentWritten(n, texture, surface);
}

// The rows written by the caller, then one presentation. The opaque format ignores the
// top byte; the other takes it.
int32_t WriteRowsNow(const lvWriteRowsArgs *a)
{
    lvSdlWindow *n = NativeOf(a->window);
    if (!n || !n->textureWidth || !a->write || n->translation.sizing) return ERR_WRONGUSAGE;
    lvDisplayWindow *w = n->window;
    if (a->width < 1 || a->height < 1 || a->x < 0 || a->y < 0 || a->x + (int64_t)a->width > w->bufferWidth ||
        a->y + (int64_t)a->height > w->bufferHeight)
        return ERR_WRONGUSAGE;
    bool opaqueFormat = n->textureFormat == SDL_PIXELFORMAT_RGB888;
    lvWrittenTo to = WritePictureRect(n, a->x, a->y, a->width, a->height, [&](int row, uint32_t *d) {
        a->write(a->user, row, d);
        if (!opaqueFormat)
            for (int i = 0; i < a->width; i++) d[i] |= 0xFF000000u;
    });
    PresentWritten(n, to == WRITTEN_TEXTURE, to == WRITTEN_SURFACE);
    return 0;
}

void FillNow(const lvBlitArgs *a)
{
    lvSdlWindow *n = NativeOf(a->window);
    if (!n || !n->textureWidth || n->translation.sizing) return;
    lvDisplayWindow *w = a->window;
    int sx = 0, sy = 0, dx = a->dx, dy = a->dy, width = a->width, height = a->height;
    if (!Clip(w->bufferWidth, w->bufferHeight, &dx, &dy, &width, &height, &sx, &sy)) return;
    lvWrittenTo to = WritePictureRect(n, dx, dy, width, height, [&](int, uint32_t *d) {
        for (int i = 0; i < width; i++) d[i] = a->colour | 0xFF000000u;
    });
    PresentWritten(n, to == WRITTEN_TEXTURE, to == WRITTEN_SURFACE);
}

void PresentationNow(const lvPresentationArgs *a)
{
    lvDisplayWindow *w = a->window;
    w->destX = a->destX;
    w->destY = a->destY;
    w->destWidth = a->destWidth;
    w->destHeight = a->destHeight;
    w->smooth = a->smooth;
    lvSdlWindow *n = NativeOf(w);
    if (!n) {
        w->bufferWidth = a->bufferWidth;
        w->bufferHeight = a->bufferHeight;
        return;
    }
    MakeBackBuffer(n, a->bufferWidth, a->bufferHeight);
    if (n->texture) SDL_SetTextureScaleMode(n->texture, w->smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    Present(n);
}

int32_t ReadFrameNow(lvDisplayWindow *w, uint32_t *out, int width, int height)
{
    lvSdlWindow *n = NativeOf(w);
    if (!n || !n->renderer) return ERR_WINDOW;
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(n->renderer, &ow, &oh);
    if (ow != width || oh != height) return ERR_WRONGUSAGE;
    RenderFrame(n);
    int err = SDL_RenderReadPixels(n->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, out, width * 4);
    SDL_RenderPresent(n->renderer);
    return err == 0 ? 0 : ERR_WINDOW;
}
