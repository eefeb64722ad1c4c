// window_open.cpp - making and closing the SDL2 windows and their attributes: the icon
// and WM_CLASS they open with, moving and sizing them, the monitors and their modes, the
// black windows that hold a changed screen mode, and copies of the screen (pumping
// thread, but for the icon and class setters, which any thread calls).
//
// Depends on: window_sdl_native.h, window_present.cpp (renderer, back buffer), memory.cpp.
#include "platform/linux/window_sdl_native.h"
#include "platform/lvplatform_clipboard.h"
#include "platform/lvplatform_events.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_sdl.h"
#include "platform/lvplatform_menus.h"
#include "platform/lvplatform_pointers.h"
#include "platform/lvplatform_startup.h"
#include "base/lverrors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <dlfcn.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <link.h>
#include <mutex>
#include <vector>
#include <new>

#ifndef SDL_VIDEO_DRIVER_X11
#define SDL_VIDEO_DRIVER_X11
#endif
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <type_traits>


void CloseNow(lvDisplayWindow *w)
{
    lvSdlWindow *n = NativeOf(w);
    if (!n) return;
    DumpWindowFrame(w, StripHeight(n), ReadFrameNow);
    if (menuSession.owner == n) EndMenuSession(-1);
    for (lvSdlWindow **p = &sdlState.windows; *p; p = &(*p)->next)
        if (*p == n) {
            *p = n->next;
            break;
        }
    if (n->texture) SDL_DestroyTexture(n->texture);
    if (n->renderer) SDL_DestroyRenderer(n->renderer);
    if (n->sdl) SDL_DestroyWindow(n->sdl);
    FreeWindowTranslation(&n->translation);
    FreeMemory(n->back);
    FreeMemory(n);
    w->native = nullptr;
    w->stripHeight = 0;
    w->open = 0;
    w->active = 0;
    w->minimised = 0;
}

namespace {

// The window icon pictures (SetWindowIconImages): written by any thread, read on the
// pumping thread when a window opens.
struct lvIconStore {
    std::mutex lock;
    uint32_t *pixels[16];
    int width[16], height[16];
    int count;
};
lvIconStore iconStore;

// SDL shows a window by mapping it and then waiting in Xlib for its MapNotify without a
// bound: a window manager that took the map request and went away without mapping it
// (the request went with it) held the pumping thread for good, as did one that keeps a
// new window iconic. Here the window is mapped, and SDL is asked to show it once the
// server says it is mapped, when SDL neither maps it again nor waits. Until then the
// server is asked every hundredth of a second: a window manager gone (WM_S<screen> has
// no owner) leaves the map to the server, which is asked for it again; a window the
// manager keeps iconic (WM_STATE) is shown when it maps it, as SDL then hears; and the
// run's ending gives the wait up. A manager that is still starting may read the request
// and leave it unhandled until something else reaches it (openbox, started with the
// run, held a window unmapped for minutes, and mapped it at the next event on its
// connection): the map is asked for again every half second. Off X11, or without the
// Xlib calls, SDL shows it.
struct lvXShowCalls {
    bool found = false;
    int (*mapRaised)(void *, unsigned long) = nullptr;
    int (*getAttributes)(void *, unsigned long, XWindowAttributes *) = nullptr;
    unsigned long (*internAtom)(void *, const char *, int) = nullptr;
    unsigned long (*selectionOwner)(void *, unsigned long) = nullptr;
    int (*getProperty)(void *, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long *, int *,
                       unsigned long *, unsigned long *, unsigned char **) = nullptr;
    int (*freeData)(void *) = nullptr;
    int (*screenOf)(void *) = nullptr;
};

const lvXShowCalls &XShowCalls()
{
    static lvXShowCalls calls;
    static bool looked = false;
    if (looked || !sdlState.x11) return calls;
    looked = true;
    auto find = [](const char *name, auto *slot) {
        *slot = (std::remove_pointer_t<decltype(slot)>)dlsym(sdlState.x11, name);
        return *slot != nullptr;
    };
    calls.found = find("XMapRaised", &calls.mapRaised) && find("XGetWindowAttributes", &calls.getAttributes) &&
                  find("XInternAtom", &calls.internAtom) && find("XGetSelectionOwner", &calls.selectionOwner) &&
                  find("XGetWindowProperty", &calls.getProperty) && find("XFree", &calls.freeData) &&
                  find("XDefaultScreen", &calls.screenOf);
    return calls;
}

// The window's WM_STATE as its manager wrote it (1 normal, 3 iconic), 0 while none.
long WindowManagerState(const lvXShowCalls &x, void *display, unsigned long window, unsigned long wmState)
{
    unsigned long type = 0, items = 0, after = 0;
    int format = 0;
    unsigned char *data = nullptr;
    long state = 0;
    if (x.getProperty(display, window, wmState, 0, 2, 0, wmState, &type, &format, &items, &after, &data) == 0 &&
        data && format == 32 && items >= 1)
        state = ((long *)data)[0];
    if (data) x.freeData(data);
    return state;
}

void ShowWhenMapped(lvSdlWindow *n)
{
    const lvXShowCalls &x = XShowCalls();
    void *display = sdlState.xDisplay;
    if (!x.found || !display || !n->xWindow || !sdlState.XFlush) {
        SDL_ShowWindow(n->sdl);
        return;
    }
    char selection[32];
    std::snprintf(selection, sizeof selection, "WM_S%d", x.screenOf(display));
    const unsigned long manager = x.internAtom(display, selection, 0), wmState = x.internAtom(display, "WM_STATE", 0);
    bool managed = x.selectionOwner(display, manager) != 0;
    x.mapRaised(display, n->xWindow);
    sdlState.XFlush(display);
    for (int turn = 1;; turn++) {
        XWindowAttributes attributes;
        if (!x.getAttributes(display, n->xWindow, &attributes)) return;
        if (attributes.map_state != IsUnmapped) break;
        if (EndingRequested()) return;
        if (managed && WindowManagerState(x, display, n->xWindow, wmState) == IconicState) return;
        if (managed && !x.selectionOwner(display, manager)) managed = false, turn = 0;
        if (turn % 50 == 0) {
            x.mapRaised(display, n->xWindow);
            sdlState.XFlush(display);
        }
        usleep(10000);
    }
    SDL_ShowWindow(n->sdl);
}

// The instance half of the windows' WM_CLASS (the class half is the runtime's): desktops
// group windows and find their launchers by it, so one applet's windows must not pass for
// another's. Written by any thread, read on the pumping thread when a window opens.
struct lvClassName {
    std::mutex lock;
    char instance[128] = "lumivarra";
};
lvClassName className;

// Replaces a text property of the window's X11 window (8-bit items), through the Xlib
// already loaded; nothing off X11.
void PutWindowText(lvSdlWindow *n, unsigned long property, unsigned long type, const std::string &text)
{
    if (!n->xWindow || !sdlState.x11 || !sdlState.xDisplay) return;
    typedef int (*ChangeProperty)(void *, unsigned long, unsigned long, unsigned long, int, int, const unsigned char *,
                                  int);
    auto change = (ChangeProperty)dlsym(sdlState.x11, "XChangeProperty");
    if (!change) return;
    const int kReplace = 0;
    change(sdlState.xDisplay, n->xWindow, property, type, 8, kReplace, (const unsigned char *)text.data(),
           (int)text.size());
}

// WM_CLASS as "instance\0class\0", through the Xlib already loaded; read by a window
// manager when the window is mapped, so set before it is shown.
void SetWmClass(lvSdlWindow *n)
{
    std::string text;
    {
        std::lock_guard<std::mutex> hold(className.lock);
        text = className.instance;
    }
    text.append(1, '\0').append(LV_WINDOW_CLASS).append(1, '\0');
    const unsigned long kWmClass = 67, kString = 31;
    PutWindowText(n, kWmClass, kString, text);
}

}  // namespace

// SDL hands the title to Xlib as text of the process's locale, which is C: WM_NAME, of
// type STRING (Latin-1), held the UTF-8 bytes of anything past ASCII as Latin-1 letters
// ("aprÃ¨s" for "après"). WM_NAME is written again here, Latin-1 itself, a character
// beyond it a "?" (the whole title stays in _NET_WM_NAME, UTF8_STRING, which SDL writes
// right and window managers read first).
void SetWmName(lvSdlWindow *n, const char *title)
{
    if (!n->xWindow) return;
    std::string latin1;
    for (const unsigned char *p = (const unsigned char *)title; *p;) {
        int length = *p < 0x80 ? 1 : (*p >> 5) == 6 ? 2 : (*p >> 4) == 14 ? 3 : (*p >> 3) == 30 ? 4 : 1;
        uint32_t code = length > 1 ? *p & (0x3F >> (length - 1)) : *p < 0x80 ? *p : '?';
        int i = 1;
        for (; i < length && (p[i] & 0xC0) == 0x80; i++) code = (code << 6) | (p[i] & 0x3F);
        if (i < length) length = i, code = '?';  // cut short: one "?" for what was read
        latin1 += code < 0x100 ? (char)code : '?';
        p += length;
    }
    const unsigned long kWmName = 39, kString = 31;
    PutWindowText(n, kWmName, kString, latin1);
    if (sdlState.XFlush && sdlState.xDisplay) sdlState.XFlush(sdlState.xDisplay);
}

namespace {

void ClearIconStoreLocked()
{
    for (int i = 0; i < iconStore.count; i++) FreeMemory(iconStore.pixels[i]);
    iconStore.count = 0;
}

// Gives the window the icon picture nearest 32 x the system scale; its width, or 0.
int ApplyWindowIcon(SDL_Window *sdl)
{
    std::lock_guard<std::mutex> hold(iconStore.lock);
    lvWindowIconImage images[16];
    for (int i = 0; i < iconStore.count; i++) images[i] = {iconStore.pixels[i], iconStore.width[i], iconStore.height[i]};
    double scale = GetDpiScale();
    if (!(scale > 0) || scale > 32) scale = 1.0;
    int pick = PickWindowIconImage(images, iconStore.count, (int)(32 * scale));
    if (pick < 0) return 0;
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(iconStore.pixels[pick], iconStore.width[pick],
                                                              iconStore.height[pick], 32, iconStore.width[pick] * 4,
                                                              SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return 0;
    SDL_SetWindowIcon(sdl, surface);
    SDL_FreeSurface(surface);
    return iconStore.width[pick];
}

// Under X11 the window manager's _NET_WM_ICON gets every icon picture up to 256 x 256 (SDL
// writes only the one it shows), through the Xlib already loaded: width, height, then the
// ARGB pixels, one long each as the property's 32-bit format asks.
void SetNetWmIcon(lvSdlWindow *n)
{
    if (!n->xWindow || !sdlState.x11 || !sdlState.xDisplay) return;
    typedef unsigned long (*InternAtom)(void *, const char *, int);
    typedef int (*ChangeProperty)(void *, unsigned long, unsigned long, unsigned long, int, int, const unsigned char *,
                                  int);
    auto intern = (InternAtom)dlsym(sdlState.x11, "XInternAtom");
    auto change = (ChangeProperty)dlsym(sdlState.x11, "XChangeProperty");
    if (!intern || !change) return;
    std::vector<unsigned long> data;
    {
        std::lock_guard<std::mutex> hold(iconStore.lock);
        for (int i = 0; i < iconStore.count; i++) {
            int w = iconStore.width[i], h = iconStore.height[i];
            if (w > 256 || h > 256) continue;
            data.push_back((unsigned long)w);
            data.push_back((unsigned long)h);
            for (size_t k = 0; k < (size_t)w * h; k++) data.push_back(iconStore.pixels[i][k]);
        }
    }
    if (data.empty()) return;
    const unsigned long kCardinal = 6, kReplace = 0;
    change(sdlState.xDisplay, n->xWindow, intern(sdlState.xDisplay, "_NET_WM_ICON", 0), kCardinal, 32, (int)kReplace,
           (const unsigned char *)data.data(), (int)data.size());
    if (sdlState.XFlush) sdlState.XFlush(sdlState.xDisplay);
}

}  // namespace

int32_t OpenNow(const lvOpenArgs *a)
{
    lvDisplayWindow *w = a->window;
    // A window made again for the same display (a switch to or from full screen closes
    // the old one and opens this) takes the keys still held in the old one: SDL drops
    // their releases once the window that had the keyboard is gone, so they go up as the
    // new window's first input, and every key the script heard go down is heard going up.
    CloseNow(w);
    int remade = 0;
    for (uint8_t down : w->keyState) remade |= down;
    if (a->width < 1 || a->height < 1) return ERR_WINDOW;
    if (int err = StartVideo()) return err;
    // Making and showing a window waits for the server's answers without a bound: a server
    // that stops answering holds this thread, and a watch takes a stop in its place
    // meanwhile. (The window's mapping is waited for here, see ShowWhenMapped.)
    struct lvHeldOpen {
        int watched = BeginHeldCall(HeldServerName(SDL_INIT_VIDEO));
        ~lvHeldOpen() { EndHeldCall(watched); }
    } held;
    lvSdlWindow *n = (lvSdlWindow *)AllocMemory(sizeof(lvSdlWindow), 1);
    if (!n) return ERR_MEM;
    new (&n->mouseX) std::atomic<int>(0);
    new (&n->mouseY) std::atomic<int>(0);
    new (&n->modifiers) std::atomic<int>(0);
    n->window = w;
    InitWindowTranslation(&n->translation);
    n->translation.releaseHeld = remade;
    uint32_t flags = 0;
    if (a->style & 0x1) flags |= SDL_WINDOW_BORDERLESS;
    if (a->style & 0x2) flags |= SDL_WINDOW_RESIZABLE;
    if (a->style & 0x400000) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (a->style & 0x80000) flags |= SDL_WINDOW_SKIP_TASKBAR;
    if ((a->style & 0x10000002) == 0x10000002) flags |= SDL_WINDOW_MAXIMIZED;
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, a->active ? "0" : "1");
    // On X11 the window is shown once its WM_CLASS is ours: SDL names every window after the
    // executable.
    bool showLater = !sdlState.offscreen;
    if (showLater) flags |= SDL_WINDOW_HIDDEN;
    // The runtime's position is the frame's corner. A new window has no frame yet: a
    // window manager puts the frame's corner where the window asked to be (the gravity
    // the window leaves at its default), the inside then lying inside the frame, and
    // without one the inside is there. Asking for the inside's place instead (the corner
    // plus the last frame's sizes) moved the window by the frame at every opening.
    n->sdl = SDL_CreateWindow(a->title ? a->title : "", a->x, a->y, a->width, a->height, flags);
    if (!n->sdl) {
        FreeMemory(n);
        return ERR_WINDOW;
    }
    SDL_SetWindowData(n->sdl, "lv", n);
    if (showLater) {
        NoteXConnection(n);
        SetWmClass(n);
        SetWmName(n, a->title ? a->title : "");
        ShowWhenMapped(n);
    }
    w->iconWidth = ApplyWindowIcon(n->sdl);
    if (!MakeRenderer(n)) {
        SDL_DestroyWindow(n->sdl);
        FreeMemory(n);
        return ERR_WINDOW;
    }
    w->native = n;
    w->x = a->x;
    w->y = a->y;
    w->width = a->width;
    w->height = a->height;
    w->styleFlags = a->style;
    w->open = 1;
    w->minimised = 0;
    w->restoreState = 1;
    w->active = a->active ? 1 : 0;
    w->changes = 0;
    w->sizeState = 0;
    w->moved = w->closeClicked = w->escapePressed = w->ctrlCPressed = 0;
    w->pendingModeSwitch = -1;
    w->leftButton = w->rightButton = w->midButton = 0;
    if (!remade) std::memset(w->keyState, 0, sizeof w->keyState);
    std::snprintf(w->title, sizeof w->title, "%s", a->title ? a->title : "");
    if (w->destWidth <= 0 || w->destHeight <= 0) {
        w->destX = w->destY = 0;
        w->destWidth = a->width;
        w->destHeight = a->height;
        w->bufferWidth = a->width;
        w->bufferHeight = a->height;
    }
    // The frame comes later (FollowWindowFrame): SDL learns it when the window manager
    // writes it, after the window showed.
    w->borderLeft = w->borderTop = w->borderRight = w->borderBottom = 0;
    // The window system reports the geometry just set later on: those reports are ours.
    ExpectWindowMove(&n->translation, a->x, a->y);
    n->translation.expectWidth = a->width, n->translation.expectHeight = a->height;
    n->translation.expectSize = 1;
    n->next = sdlState.windows;
    sdlState.windows = n;
    NoteXConnection(n);
    SetNetWmIcon(n);
    if (!MakeBackBuffer(n, w->bufferWidth, w->bufferHeight)) {
        CloseNow(w);
        return ERR_MEM;
    }
    if (a->active) {
        SDL_RaiseWindow(n->sdl);
        SDL_SetWindowInputFocus(n->sdl);
    }
    // Not presented here: the display presents its whole picture as soon as the window is
    // open, and on an X server every present is a full image sent and waited for.
    return 0;
}
void MoveSizeNow(lvDisplayWindow *w, int x, int y, int width, int height)
{
    lvSdlWindow *n = NativeOf(w);
    if (!n) return;
    lvWindowTranslation &t = n->translation;
    // SDL places the inside by the frame it knows: the window's own frame sizes must be
    // the same when the inside's place is worked out from the corner.
    FollowWindowFrame(n);
    if (width > 0 && height > 0 && (width != w->width || height != w->height)) {
        t.expectWidth = width, t.expectHeight = height, t.expectSize = 1;
        SDL_SetWindowSize(n->sdl, width, height + StripHeight(n));
        w->width = width;
        w->height = height;
    }
    if (x != w->x || y != w->y) {
        ExpectWindowMove(&t, x, y);
        SDL_SetWindowPosition(n->sdl, x + w->borderLeft, y + w->borderTop);
        w->x = x;
        w->y = y;
    }
    Present(n);
}

int MonitorsNow(lvMonitorRect *out, int max, int usable)
{
    if (StartVideo() != 0) {
        if (max >= 1) out[0] = {0, 0, 1920, 1080};
        return 1;
    }
    int count = SDL_GetNumVideoDisplays(), made = 0;
    for (int i = 0; i < count && made < max; i++) {
        SDL_Rect r;
        if ((usable ? SDL_GetDisplayUsableBounds(i, &r) : SDL_GetDisplayBounds(i, &r)) == 0)
            out[made++] = {r.x, r.y, r.w, r.h};
    }
    if (made == 0 && max >= 1) {
        out[0] = {0, 0, 1920, 1080};
        made = 1;
    }
    return made;
}

int ModesNow(int monitor, lvScreenMode *out, int max)
{
    if (StartVideo() != 0) return 0;
    int count = SDL_GetNumDisplayModes(monitor), made = 0;
    for (int i = 0; i < count; i++) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(monitor, i, &m) != 0) continue;
        bool seen = false;
        for (int j = 0; j < made && !seen; j++) seen = out && out[j].width == m.w && out[j].height == m.h;
        if (seen) continue;
        if (out && made < max) out[made] = {m.w, m.h};
        made++;
    }
    return out ? (made < max ? made : max) : made;
}

// ---- Screen modes ----------------------------------------------------------------------
// SDL changes a screen's mode only for a full-screen window, and gives the desktop's mode
// back when that window goes. A changed mode is held by a black full-screen window of its
// own per monitor, made before the display's windows so that they lie above it: the
// displays keep their own borderless windows and sizes whatever the mode.

lvModeHolder modeHolders[8];

void PaintModeHolder(lvModeHolder &h)
{
    if (!h.renderer) return;
    SDL_SetRenderDrawColor(h.renderer, 0, 0, 0, 255);
    SDL_RenderClear(h.renderer);
    SDL_RenderPresent(h.renderer);
}

void RestoreModeNow(int monitor)
{
    if (monitor < 0 || monitor >= 8 || !modeHolders[monitor].sdl) return;
    lvModeHolder &h = modeHolders[monitor];
    if (h.renderer) SDL_DestroyRenderer(h.renderer);
    SDL_DestroyWindow(h.sdl);
    h = lvModeHolder{};
}

int32_t ChangeModeNow(int monitor, int width, int height)
{
    if (StartVideo() != 0) return ERR_SCREEN;
    if (monitor < 0 || monitor >= SDL_GetNumVideoDisplays() || monitor >= 8) return ERR_FINDMONITOR;
    SDL_DisplayMode want = {0, width, height, 0, nullptr}, closest;
    if (!SDL_GetClosestDisplayMode(monitor, &want, &closest) || closest.w < width || closest.h < height)
        return ERR_SCREEN;
    RestoreModeNow(monitor);
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(monitor, &bounds) != 0) return ERR_SCREEN;
    // A full-screen window that loses the focus would be minimised, which gives the mode
    // back: the holder never has the focus for long, the displays above it take it.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
    SDL_Window *sdl = SDL_CreateWindow("", bounds.x, bounds.y, closest.w, closest.h,
                                       SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR);
    if (!sdl) return ERR_SCREEN;
    SDL_DisplayMode now = {};
    // The mode changes as the full-screen window is shown.
    if (SDL_SetWindowDisplayMode(sdl, &closest) != 0 || SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN) != 0) {
        SDL_DestroyWindow(sdl);
        return ERR_SCREEN;
    }
    SDL_ShowWindow(sdl);
    if (SDL_GetCurrentDisplayMode(monitor, &now) != 0 || now.w != closest.w || now.h != closest.h) {
        SDL_DestroyWindow(sdl);
        return ERR_SCREEN;
    }
    lvModeHolder &h = modeHolders[monitor];
    h.sdl = sdl;
    h.renderer = SDL_CreateRenderer(sdl, -1, SDL_RENDERER_SOFTWARE);
    PaintModeHolder(h);
    return 0;
}


int PickWindowIconImage(const lvWindowIconImage *images, int count, int wanted)
{
    int best = -1;
    long bestDistance = 0;
    for (int i = 0; i < count; i++) {
        long distance = (long)images[i].width - wanted;
        if (distance < 0) distance = -distance;
        if (best < 0 || distance < bestDistance) best = i, bestDistance = distance;
    }
    return best;
}

void SetWindowClassName(const char *instance)
{
    std::lock_guard<std::mutex> hold(className.lock);
    std::snprintf(className.instance, sizeof className.instance, "%s", instance && *instance ? instance : "lumivarra");
}

void GetWindowClassName(char *instance, int size)
{
    if (!instance || size < 1) return;
    std::lock_guard<std::mutex> hold(className.lock);
    std::snprintf(instance, (size_t)size, "%s", className.instance);
}

int SetWindowIconImages(const lvWindowIconImage *images, int count)
{
    if (count < 0 || count > 16 || (count && !images)) return ERR_WRONGUSAGE;
    for (int i = 0; i < count; i++)
        if (!images[i].pixels || images[i].width < 1 || images[i].width > 1024 || images[i].height < 1 ||
            images[i].height > 1024)
            return ERR_WRONGUSAGE;
    uint32_t *copies[16] = {};
    for (int i = 0; i < count; i++) {
        size_t bytes = (size_t)images[i].width * images[i].height * 4;
        copies[i] = (uint32_t *)AllocMemory(bytes, 0);
        if (!copies[i]) {
            for (int j = 0; j < i; j++) FreeMemory(copies[j]);
            return ERR_MEM;
        }
        std::memcpy(copies[i], images[i].pixels, bytes);
    }
    std::lock_guard<std::mutex> hold(iconStore.lock);
    ClearIconStoreLocked();
    for (int i = 0; i < count; i++) {
        iconStore.pixels[i] = copies[i];
        iconStore.width[i] = images[i].width;
        iconStore.height[i] = images[i].height;
    }
    iconStore.count = count;
    return 0;
}

// ---- Screen copies ---------------------------------------------------------------------

// The connection a screen copy reads through: the windows' own once one is open; before
// that (a desktop display reads the desktop before its window covers it) a connection of
// the copy's own to the server SDL started on.
static Display *ScreenCopyConnection(bool *own)
{
    *own = false;
    if (sdlState.xDisplay) return (Display *)sdlState.xDisplay;
    if (!sdlState.started || sdlState.offscreen || !sdlState.x11) return nullptr;
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return nullptr;
    using Open = Display *(*)(const char *);
    auto open = (Open)dlsym(sdlState.x11, "XOpenDisplay");
    Display *x = open ? open(nullptr) : nullptr;
    *own = x != nullptr;
    return x;
}

int CopyScreenArea(int left, int top, int width, int height, uint32_t **out)
{
    *out = nullptr;
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    if (!sdlState.x11) return ERR_GRABSCREEN;
    using GetImage = XImage *(*)(Display *, Window, int, int, unsigned, unsigned, unsigned long, int);
    using RootOf = Window (*)(Display *);
    using ScreenOf = int (*)(Display *);
    using ScreenSize = int (*)(Display *, int);
    using Sync = int (*)(Display *, int);
    using Close = int (*)(Display *);
    auto getImage = (GetImage)dlsym(sdlState.x11, "XGetImage");
    auto rootOf = (RootOf)dlsym(sdlState.x11, "XDefaultRootWindow");
    auto screenOf = (ScreenOf)dlsym(sdlState.x11, "XDefaultScreen");
    auto screenWidth = (ScreenSize)dlsym(sdlState.x11, "XDisplayWidth");
    auto screenHeight = (ScreenSize)dlsym(sdlState.x11, "XDisplayHeight");
    auto sync = (Sync)dlsym(sdlState.x11, "XSync");
    auto close = (Close)dlsym(sdlState.x11, "XCloseDisplay");
    if (!getImage || !rootOf || !screenOf || !screenWidth || !screenHeight || !sync || !close) return ERR_GRABSCREEN;
    if ((size_t)width * (size_t)height > ((size_t)1 << 28)) return ERR_GRABSCREEN;
    bool own = false;
    Display *x = ScreenCopyConnection(&own);
    if (!x) return ERR_GRABSCREEN;
    uint32_t *pixels = (uint32_t *)AllocMemory((size_t)width * height * 4, 0);
    if (!pixels) {
        if (own) close(x);
        return ERR_MEM;
    }
    // The server copies only what lies on the root window (else BadMatch): the rectangle
    // is cut to it, and what lies beyond stays black.
    for (size_t i = 0; i < (size_t)width * height; i++) pixels[i] = 0xFF000000u;
    int screen = screenOf(x);
    int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
    int64_t x1 = std::min<int64_t>((int64_t)left + width, screenWidth(x, screen));
    int64_t y1 = std::min<int64_t>((int64_t)top + height, screenHeight(x, screen));
    if (x0 >= x1 || y0 >= y1) {
        if (own) close(x);
        *out = pixels;
        return 0;
    }
    sync(x, 0);
    unsigned errorsBefore = xErrorCount.load(std::memory_order_relaxed);
    XImage *image = getImage(x, rootOf(x), (int)x0, (int)y0, (unsigned)(x1 - x0), (unsigned)(y1 - y0), ~0ul, ZPixmap);
    sync(x, 0);
    int err = 0;
    if (!image || xErrorCount.load(std::memory_order_relaxed) != errorsBefore) {
        err = ERR_GRABSCREEN;
    } else if (image->bits_per_pixel != 32 || !image->data) {
        err = ERR_GRABSCREEN;
    } else {
        for (int64_t row = y0; row < y1; row++) {
            const uint32_t *from = (const uint32_t *)(image->data + (size_t)(row - y0) * image->bytes_per_line);
            uint32_t *to = pixels + (size_t)(row - top) * width + (x0 - left);
            for (int64_t col = 0; col < x1 - x0; col++) to[col] = from[col] | 0xFF000000u;
        }
    }
    if (image && image->f.destroy_image) image->f.destroy_image(image);
    if (own) close(x);
    if (err) FreeMemory(pixels);
    else *out = pixels;
    return err;
}

int ListUsableMonitorBounds(lvMonitorRect *out, int max)
{
    if (!nativeInUse) return 0;
    return CallOnMainThread(REQ_MONITORS, (uintptr_t)out, (uintptr_t)max, 1, 0);
}
