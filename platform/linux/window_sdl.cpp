// window_sdl.cpp - display windows as SDL2 windows: SDL video and the X connection, the
// window table of the display library, and the requests that run it on the pumping thread.
//
// SDL video belongs to the thread that pumps: every operation called elsewhere travels
// there as a main-thread request (codes 1-3 and 8-9 as the request table has them, the
// others from 17) and returns what it returned there. Each window keeps its picture in
// a back buffer at the picture's own size; drawing writes the back buffer (alpha 255),
// updates that rectangle of a streaming texture and presents the texture into its
// destination rectangle (1:1, scaled or letterboxed; the rest of the window black).
// When no video driver can start, the "offscreen" one is taken, so applets run anywhere.
// Making and closing windows and their attributes are in window_open.cpp, presenting
// their frames in window_present.cpp, the pump that turns SDL's events into the windows'
// changes and input in window_pump.cpp, the strip and the open menus in window_menus.cpp.
//
// Depends on: window_sdl_native.h, window_open.cpp, window_present.cpp, window_pump.cpp,
// window_menus.cpp, sdl_init.cpp, mainloop.cpp (requests), memory.cpp. libX11 is looked up
// at run time (XInitThreads before SDL uses Xlib).
#include "platform/linux/window_sdl_native.h"
#include "platform/linux/server_probe.h"
#include "platform/lvplatform_clipboard.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_sdl.h"
#include "platform/lvplatform_menus.h"
#include "platform/lvplatform_pointers.h"
#include "platform/lvplatform_startup.h"
#include "base/lverrors.h"

#include <algorithm>
#include <sys/wait.h>
#include <csignal>
#include <cerrno>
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

std::string ComposeCacheFolder(const char *home, const char *xdgCacheHome, uid_t euid)
{
    if (!home || home[0] != '/') return "";
    struct stat st;
    if (stat((std::string(home) + "/.compose-cache").c_str(), &st) == 0) return "";
    std::string base = xdgCacheHome && xdgCacheHome[0] == '/' ? xdgCacheHome : std::string(home) + "/.cache";
    std::string folder = base + "/lumivarra-compose";
    if (folder.find('=') != std::string::npos) return "";  // the variable's own separator
    mkdir(base.c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    // libX11 writes and reads its cache only in a folder of the user's own that nobody else may change.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != euid || (st.st_mode & 022)) return "";
    return folder;
}

lvSdlState sdlState = {0, 0, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, -1};


int nativeInUse;

lvSdlWindow *NativeOf(lvDisplayWindow *w)
{
    return w ? (lvSdlWindow *)w->native : nullptr;
}

// X errors counted by the handler below; a copy of the screen compares the count around
// its own requests.
std::atomic<unsigned> xErrorCount{0};

// Xlib's own handler ends the process on any error, whoever made the request (a window
// larger than the server takes, a copy of a rectangle it refuses). Errors are counted and
// dropped instead: the runtime's own requests turn them into their command's error code,
// and the toolkits installed later pass on only the errors of connections not theirs.
int CountXError(Display *, XErrorEvent *event)
{
    xErrorCount.fetch_add(1, std::memory_order_relaxed);
    std::fprintf(stderr, "lumivarra: X error %d (request %d.%d) ignored\n", event->error_code, event->request_code,
                 event->minor_code);
    return 0;
}

// What ends the run when a connection to the X server is lost (SetDisplayLostHandler).
std::atomic<void (*)(void)> displayLost{nullptr};

// The process the handlers below were set in.
pid_t xHandlerProcess = 0;

// A connection that broke (the server ended or was killed): Xlib ends the process with
// status 1 once this returns, whatever the run was doing, so the run's own end runs
// first; without one registered Xlib's end is all there is. Whichever thread's connection
// finds the loss, the end runs once, on the pumping thread, and this thread stops there
// for good. (The desktop dialogs run in a helper process with connections of their own.)
// A copy of the process (SDL's message box runs in a child it forks) has the handler and
// the run's unwritten file data too, but none of the run: it ends at once, writing
// nothing, and the run itself ends when its own connection finds the loss.
int OnXConnectionLost(Display *)
{
    if (getpid() != xHandlerProcess) _exit(1);
    if (void (*lost)(void) = displayLost.load(std::memory_order_acquire)) EndRunOnPumpingThread(lost);
    return 0;
}

// libX11 is shared with the other threads' connections (the menus' own): Xlib must know
// before anything opens a connection.
void PrepareX11(void)
{
    if (sdlState.x11) return;
    sdlState.x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (!sdlState.x11) return;
    if (auto init = (int (*)(void))dlsym(sdlState.x11, "XInitThreads")) init();
    // Before SDL starts: SDL's own handler passes errors on to the one it found.
    using SetHandler = XErrorHandler (*)(XErrorHandler);
    if (auto set = (SetHandler)dlsym(sdlState.x11, "XSetErrorHandler")) set(CountXError);
    using SetIOHandler = XIOErrorHandler (*)(XIOErrorHandler);
    xHandlerProcess = getpid();
    if (auto set = (SetIOHandler)dlsym(sdlState.x11, "XSetIOErrorHandler")) set(OnXConnectionLost);
    sdlState.XConnectionNumber = (int (*)(void *))dlsym(sdlState.x11, "XConnectionNumber");
    sdlState.XFlush = (int (*)(void *))dlsym(sdlState.x11, "XFlush");
    sdlState.XEventsQueued = (int (*)(void *, int))dlsym(sdlState.x11, "XEventsQueued");
}

// SDL opens X's input method as it starts, and libX11 then parses the locale's compose
// table: for UTF-8 locales some 5,700 lines, several milliseconds of every start. With a
// cache folder libX11 parses it once and maps the compiled table afterwards; it uses its
// own ~/.compose-cache only when the user made it, so a folder of the runtime's is named
// while SDL starts. Answers whether the variable was set here, to be removed again.
static bool UseComposeCache(void)
{
    if (std::getenv("XCOMPOSECACHE") || geteuid() == 0) return false;  // libX11 keeps no cache for root
    std::string folder = ComposeCacheFolder(std::getenv("HOME"), std::getenv("XDG_CACHE_HOME"), geteuid());
    return !folder.empty() && setenv("XCOMPOSECACHE", folder.c_str(), 0) == 0;
}

static char videoFailure[320];

const char *NativeVideoFailure(void) { return videoFailure; }

// Why SDL video did not start, said as a user can act on it.
static void NoteVideoFailure(const char *wanted)
{
    const char *display = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const char *why = SDL_GetError();
    if (wanted && *wanted && std::strcmp(wanted, "x11") != 0)
        std::snprintf(videoFailure, sizeof videoFailure, "SDL's video driver \"%s\" did not start: %s", wanted,
                      why && *why ? why : "no reason given");
    else if ((!display || !*display) && wayland && *wayland && (!wanted || !*wanted))
        std::snprintf(videoFailure, sizeof videoFailure,
                      "no display server: DISPLAY is not set and none answers at WAYLAND_DISPLAY=%s", wayland);
    else if (!display || !*display)
        std::snprintf(videoFailure, sizeof videoFailure, "no display server: DISPLAY is not set");
    else
        std::snprintf(videoFailure, sizeof videoFailure, "no display server answers at DISPLAY=%s", display);
}

// SDL 2.26's Wayland start writes through a null pointer when the compositor ends or
// refuses SDL's connection part way (the seat it sets the mouse up on never announced):
// the whole run went down before its first command, with no report. A compositor that
// answered the question (display_probe.cpp) may still do that to SDL's own connection,
// so SDL's Wayland start is made first in a copy of the process (a fork), where a fault
// ends the copy alone, and only a start that came through there is made here. A
// connection handed over in WAYLAND_SOCKET is one connection, which a trial would use up:
// SDL is not started on it. A stop ends the trial; so does a copy that has not finished
// its start when the question's bound has passed five times, as a server that stopped
// answering part way would hold it. 0, or ERR_WINDOW (ERR_USERABORT for a stop) with why.
static int TryWaylandStartApart(char *why, size_t size)
{
    if (const char *handed = std::getenv("WAYLAND_SOCKET")) {
        std::snprintf(why, size,
                      "no display server: DISPLAY is not set, and SDL is not started on the connection handed over "
                      "in WAYLAND_SOCKET=%s (a compositor that ends it as SDL starts takes the run down)",
                      handed);
        return ERR_WINDOW;
    }
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string where = std::string("WAYLAND_DISPLAY=") + (wayland && *wayland ? wayland : "wayland-0");
    pid_t child = fork();
    if (child < 0) return 0;  // no copy: SDL starts as it always did
    if (child == 0) {
        // The copy: its only work is SDL's start, its fault its own end.
        signal(SIGSEGV, SIG_DFL);
        signal(SIGBUS, SIG_DFL);
        signal(SIGABRT, SIG_DFL);
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "disabled:", 1);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
        _exit(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 && SDL_GetNumVideoDisplays() > 0 ? 0 : 1);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 * kServerSilenceMs);
    int status = 0;
    for (;;) {
        pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) return 0;
        if (EndingRequested() || std::chrono::steady_clock::now() >= end) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            if (EndingRequested()) {
                std::snprintf(why, size, "the run was stopped while SDL's start was tried at %s", where.c_str());
                return ERR_USERABORT;
            }
            std::snprintf(why, size, "the display server at %s stopped answering while SDL started on it",
                          where.c_str());
            return ERR_WINDOW;
        }
        usleep(5000);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    if (WIFSIGNALED(status))
        std::snprintf(why, size,
                      "the display server at %s answered the first question, but SDL's start on it faulted "
                      "(signal %d): it ended or refused SDL's connection",
                      where.c_str(), WTERMSIG(status));
    else
        std::snprintf(why, size, "the display server at %s answered the first question, but SDL could not start on it",
                      where.c_str());
    return ERR_WINDOW;
}

int StartVideo(void)
{
    if (sdlState.started) return 0;
    std::lock_guard<std::recursive_mutex> guard(SdlInitLock());
    const char *wanted = std::getenv("SDL_VIDEODRIVER");
    bool x11 = (!wanted || !*wanted) ? std::getenv("DISPLAY") != nullptr : std::strcmp(wanted, "x11") == 0;
    // Unless the user names a driver, only those of a display a person sees are tried:
    // SDL would otherwise fall back to its offscreen driver, windows in memory that
    // nobody sees. Without a runtime folder (an absolute path) no Wayland compositor can
    // be reached, and asking for one only prints the client library's complaint.
    const char *runtimeFolder = std::getenv("XDG_RUNTIME_DIR");
    bool wayland = runtimeFolder && runtimeFolder[0] == '/';
    // SDL would wait for ever on a server that accepts and never answers: it is asked
    // first, within a bound, while SDL loads. One found silent stays so for the run (every
    // later start would wait the bound again); a start given up for a stop is tried afresh.
    static char silentServer[sizeof videoFailure];
    lvDisplayProbe probe(x11 && !silentServer[0],
                         !silentServer[0] && ((!wanted || !*wanted) ? wayland : std::strcmp(wanted, "wayland") == 0));
    // SDL is loaded before the hints below go to it: a system where it cannot be loaded
    // gets the command's error rather than a call through an empty table.
    char why[256] = "";
    bool loaded = OpenSdlLibrary(why, sizeof why);
    // The question is answered before the environment changes below (the asking reads it).
    int probed = probe.Answer(videoFailure, sizeof videoFailure);
    if (!loaded) {
        std::snprintf(videoFailure, sizeof videoFailure, "%s could not be loaded: %s", "libSDL2-2.0.so.0", why);
        return ERR_WINDOW;
    }
    if (x11) PrepareX11();
    // The offscreen driver loads an EGL library at start-up that it never needs here
    // (nothing draws with OpenGL) and that never frees what it took: point it nowhere.
    bool offscreenAsked = wanted && std::strcmp(wanted, "offscreen") == 0;
    if (offscreenAsked) setenv("SDL_VIDEO_EGL_DRIVER", "lumivarra-no-egl", 0);
    if (silentServer[0]) {
        std::memcpy(videoFailure, silentServer, sizeof videoFailure);
        return ERR_WINDOW;
    }
    if (probed) {
        if (probed == ERR_WINDOW) std::memcpy(silentServer, videoFailure, sizeof videoFailure);
        return ERR_WINDOW;
    }
    // Without an X display (or told to) SDL goes on to the compositor that answered: its
    // start is tried apart first.
    const char *display = std::getenv("DISPLAY");
    if (probe.CompositorAnswered() && (!display || !*display || (wanted && std::strcmp(wanted, "wayland") == 0))) {
        if (int err = TryWaylandStartApart(videoFailure, sizeof videoFailure)) {
            if (err == ERR_WINDOW) std::memcpy(silentServer, videoFailure, sizeof videoFailure);
            return ERR_WINDOW;
        }
    }
    if (!wanted || !*wanted) SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland ? "x11,wayland,kmsdrm" : "x11,kmsdrm");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    bool composeCached = x11 && UseComposeCache();
    // Without a display server there is no window: the run is told so (a window in
    // memory that nobody sees would take its drawing and wait for its input for ever).
    // Windows in memory are the offscreen driver's, asked for by name.
    bool acquired = AcquireSdlSubsystems(SDL_INIT_VIDEO);
    if (!acquired) NoteVideoFailure(wanted);
    if (composeCached) unsetenv("XCOMPOSECACHE");
    if (!acquired) return ERR_WINDOW;
    videoFailure[0] = 0;
    const char *driver = SDL_GetCurrentVideoDriver();
    sdlState.offscreen = driver && std::strcmp(driver, "offscreen") == 0;
    SDL_StartTextInput();
    WatchSurfaceResizes();
    sdlState.started = 1;
    return 0;
}

// The X connection once a window exists (the main loop polls it), and the window's own
// X window, noted here on the pumping thread so that no other thread asks SDL for it.
void NoteXConnection(lvSdlWindow *n)
{
    if (sdlState.offscreen) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(n->sdl, &info) || info.subsystem != SDL_SYSWM_X11) return;
    n->xWindow = (unsigned long)info.info.x11.window;
    if (sdlState.xDisplay || !sdlState.XConnectionNumber) return;
    sdlState.xDisplay = info.info.x11.display;
    sdlState.xDescriptor = sdlState.XConnectionNumber(sdlState.xDisplay);
}

// The main loop waits on one descriptor of the windows: with a second connection (the
// menus' own) it is an epoll set of them, readable while any of them is.
int waitSet = -1;


void AddWindowWaitDescriptor(int descriptor, int add)
{
    auto change = [](int op, int fd) {
        struct epoll_event e = {};
        e.events = EPOLLIN;
        e.data.fd = fd;
        epoll_ctl(waitSet, op, fd, &e);
    };
    if (descriptor < 0 || sdlState.xDescriptor < 0) return;
    if (waitSet < 0 && add && (waitSet = epoll_create1(EPOLL_CLOEXEC)) >= 0) change(EPOLL_CTL_ADD, sdlState.xDescriptor);
    if (waitSet >= 0) change(add ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, descriptor);
}

namespace {

// ---- Request handlers (pumping thread) -------------------------------------------------

int32_t ReqOpen(const uintptr_t a[4]) { return OpenNow((const lvOpenArgs *)a[0]); }
int32_t ReqClose(const uintptr_t a[4]) { CloseNow((lvDisplayWindow *)a[0]); return 0; }
int32_t ReqFree(const uintptr_t a[4])
{
    CloseNow((lvDisplayWindow *)a[0]);
    FreeMemory((void *)a[0]);
    return 0;
}
int32_t ReqActivate(const uintptr_t a[4])
{
    lvDisplayWindow *w = (lvDisplayWindow *)a[0];
    if (lvSdlWindow *n = NativeOf(w)) {
        if (w->minimised) SDL_RestoreWindow(n->sdl);
        // Raising asks a window manager for the focus; without one the focus is set.
        SDL_RaiseWindow(n->sdl);
        SDL_SetWindowInputFocus(n->sdl);
    }
    return 0;
}
int32_t ReqBlit(const uintptr_t a[4]) { BlitNow((const lvBlitArgs *)a[0]); return 0; }
int32_t ReqFill(const uintptr_t a[4]) { FillNow((const lvBlitArgs *)a[0]); return 0; }
int32_t ReqBlitRects(const uintptr_t a[4]) { BlitRectsNow((const lvBlitRectsArgs *)a[0]); return 0; }
int32_t ReqWriteRows(const uintptr_t a[4]) { return WriteRowsNow((const lvWriteRowsArgs *)a[0]); }
int32_t ReqShowHide(const uintptr_t a[4])
{
    lvDisplayWindow *w = (lvDisplayWindow *)a[0];
    lvSdlWindow *n = NativeOf(w);
    if (!n) return 0;
    if (a[1]) {
        SDL_MinimizeWindow(n->sdl);
        w->minimised = 1;
        w->restoreState = 2;
    } else {
        SDL_RestoreWindow(n->sdl);
        w->minimised = 0;
        w->restoreState = 1;
        Present(n);
    }
    return 0;
}
int32_t ReqTitle(const uintptr_t a[4])
{
    lvDisplayWindow *w = (lvDisplayWindow *)a[0];
    std::snprintf(w->title, sizeof w->title, "%s", (const char *)a[1]);
    if (lvSdlWindow *n = NativeOf(w)) {
        SDL_SetWindowTitle(n->sdl, w->title);
        SetWmName(n, w->title);
    }
    return 0;
}
int32_t ReqMoveSize(const uintptr_t a[4])
{
    const int *g = (const int *)a[1];
    MoveSizeNow((lvDisplayWindow *)a[0], g[0], g[1], g[2], g[3]);
    return 0;
}
// The window's inside follows the strip; the outer corner stays where it is.
int32_t ReqMenuStrip(const uintptr_t a[4])
{
    lvDisplayWindow *w = (lvDisplayWindow *)a[0];
    lvSdlWindow *n = NativeOf(w);
    if (!n) return 0;
    int before = StripHeight(n);
    if (menuSession.owner == n && !menuSession.popup) EndMenuSession(-1);  // its dropdown shows the old model
    n->strip = (lvMenuModel *)a[1];
    n->stripKeysOnly = n->strip && a[2];
    n->stripHot = -1;
    w->stripHeight = StripHeight(n);
    PointerOverMenus(n, 0);
    if (StripHeight(n) != before) {
        lvWindowTranslation &t = n->translation;
        t.expectWidth = w->width, t.expectHeight = w->height, t.expectSize = 1;
        SDL_SetWindowSize(n->sdl, w->width, w->height + StripHeight(n));
    }
    Present(n);
    return 0;
}
// A popup at a position of the window's picture (200000: the pointer's).
int32_t ReqPopupMenu(const uintptr_t a[4])
{
    lvDisplayWindow *w = (lvDisplayWindow *)a[0];
    lvMenuModel *model = (lvMenuModel *)a[1];
    lvSdlWindow *n = NativeOf(w);
    if (!n || !w->open) {
        FreeMenuModel(model);
        return ERR_CLOSEDDISPLAY;
    }
    int ox = 0, oy = 0, px = 0, py = 0;
    InsideOrigin(n, &ox, &oy);
    SDL_GetGlobalMouseState(&px, &py);
    int x = (int)(intptr_t)a[2], y = (int)(intptr_t)a[3];
    StartMenuSession(n, model, -1, x == 200000 ? px : ox + x, y == 200000 ? py : oy + StripHeight(n) + y);
    return 0;
}
int32_t ReqEndPopup(const uintptr_t *)
{
    if (menuSession.popup) EndMenuSession(-1);
    return 0;
}
int32_t ReqPresentation(const uintptr_t a[4]) { PresentationNow((const lvPresentationArgs *)a[0]); return 0; }
int32_t ReqReadFrame(const uintptr_t a[4])
{
    return ReadFrameNow((lvDisplayWindow *)a[0], (uint32_t *)a[1], (int)a[2], (int)a[3]);
}
// The frame's sizes are the window manager's (_NET_FRAME_EXTENTS on X), read now: a
// frame put round the window after it opened counts.
int32_t ReqFrameRect(const uintptr_t a[4])
{
    lvDisplayWindow *w = (lvDisplayWindow *)a[0];
    lvSdlWindow *n = NativeOf(w);
    if (!n || !n->sdl || !w->open) return ERR_CLOSEDDISPLAY;
    int x = 0, y = 0, width = 0, height = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowPosition(n->sdl, &x, &y);
    SDL_GetWindowSize(n->sdl, &width, &height);
    if (SDL_GetWindowBordersSize(n->sdl, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    *(lvWindowRect *)a[1] = {x - left, y - top, width + left + right, height + top + bottom};
    return 0;
}
int32_t ReqMonitors(const uintptr_t a[4]) { return MonitorsNow((lvMonitorRect *)a[0], (int)a[1], (int)a[2]); }
int32_t ReqModes(const uintptr_t a[4]) { return ModesNow((int)a[0], (lvScreenMode *)a[1], (int)a[2]); }
int32_t ReqScreenMode(const uintptr_t a[4])
{
    if (a[0]) return ChangeModeNow((int)a[1], (int)a[2], (int)a[3]);
    RestoreModeNow((int)a[1]);
    return 0;
}
int32_t ReqStop(const uintptr_t[4])
{
    if (!sdlState.started || sdlState.windows) return 0;
    for (int i = 0; i < 8; i++) RestoreModeNow(i);
    SDL_StopTextInput();
    CloseOutsidePresses();
    ReleaseSdlSubsystems(SDL_INIT_VIDEO);
    sdlState.started = 0;
    sdlState.xDisplay = nullptr;
    sdlState.xDescriptor = -1;
    if (waitSet >= 0) close(waitSet);
    waitSet = -1;
    return 0;
}
int32_t ReqScale(const uintptr_t a[4])
{
    float dpi = 0;
    if (StartVideo() == 0 && SDL_GetDisplayDPI(0, &dpi, nullptr, nullptr) == 0 && dpi > 0)
        *(double *)a[0] = dpi / 96.0;
    return 0;
}

// ---- The table (any thread) --------------------------------------------------------------

int32_t Call(int32_t code, uintptr_t a1, uintptr_t a2 = 0, uintptr_t a3 = 0, uintptr_t a4 = 0)
{
    return CallOnMainThread(code, a1, a2, a3, a4);
}

int OpAlloc(lvDisplayWindow **out)
{
    *out = (lvDisplayWindow *)AllocMemory(sizeof(lvDisplayWindow), 1);
    if (!*out) return ERR_MEM;
    (*out)->pendingModeSwitch = -1;
    return 0;
}
void OpFree(lvDisplayWindow *w)
{
    if (w) Call(REQ_FREE, (uintptr_t)w);
}
int OpOpen(lvDisplayWindow *w, int x, int y, int width, int height, uint32_t style, int active, const char *title)
{
    lvOpenArgs a = {w, x, y, width, height, style, active, title};
    return Call(REQ_OPEN, (uintptr_t)&a);
}
void OpClose(lvDisplayWindow *w) { Call(REQ_CLOSE, (uintptr_t)w); }
int OpShowHide(lvDisplayWindow *w, int minimise) { return Call(REQ_SHOWHIDE, (uintptr_t)w, minimise ? 1 : 0); }
void OpActivate(lvDisplayWindow *w, int front) { Call(REQ_ACTIVATE, (uintptr_t)w, (uintptr_t)front); }
void OpTitle(lvDisplayWindow *w, const char *title) { Call(REQ_TITLE, (uintptr_t)w, (uintptr_t)(title ? title : "")); }
void OpBorders(uint32_t style, int *left, int *top, int *right, int *bottom)
{
    bool borderless = style & 1;
    *left = borderless ? 0 : sdlState.lastBorderLeft;
    *top = borderless ? 0 : sdlState.lastBorderTop;
    *right = borderless ? 0 : sdlState.lastBorderRight;
    *bottom = borderless ? 0 : sdlState.lastBorderBottom;
}
void OpFill(lvDisplayWindow *w, int x, int y, int width, int height, uint32_t colour)
{
    lvBlitArgs a = {w, nullptr, 0, 0, 0, x, y, width, height, colour};
    Call(REQ_FILL, (uintptr_t)&a);
}
void OpBlit(lvDisplayWindow *w, const uint32_t *pixels, int rowLength, int sx, int sy, int dx, int dy, int width,
            int height)
{
    lvBlitArgs a = {w, pixels, rowLength, sx, sy, dx, dy, width, height, 0};
    Call(REQ_BLIT, (uintptr_t)&a);
}
int OpMonitors(lvMonitorRect *out, int max) { return Call(REQ_MONITORS, (uintptr_t)out, (uintptr_t)max); }
int OpModes(int monitor, lvScreenMode *out, int max)
{
    return Call(REQ_MODES, (uintptr_t)monitor, (uintptr_t)out, (uintptr_t)max);
}
double OpScale(void)
{
    double scale = 1.0;
    Call(REQ_SCALE, (uintptr_t)&scale);
    return scale;
}
void OpMouse(lvDisplayWindow *w, int *x, int *y)
{
    // The pump keeps the last position; reading SDL here would race it.
    lvSdlWindow *n = NativeOf(w);
    *x = n ? n->mouseX.load(std::memory_order_relaxed) : 0;
    *y = n ? n->mouseY.load(std::memory_order_relaxed) : 0;
}
uint32_t OpQualifiers(lvDisplayWindow *w)
{
    lvSdlWindow *n = NativeOf(w);
    return QualifiersOfModifiers(n ? (uint16_t)n->modifiers.load(std::memory_order_relaxed) : 0);
}
void OpMoveSize(lvDisplayWindow *w, int x, int y, int width, int height)
{
    int g[4] = {x, y, width, height};
    Call(REQ_MOVESIZE, (uintptr_t)w, (uintptr_t)g);
}
void OpPresentation(lvDisplayWindow *w, int bw, int bh, int dx, int dy, int dw, int dh, int smooth)
{
    lvPresentationArgs a = {w, bw, bh, dx, dy, dw, dh, smooth};
    Call(REQ_PRESENTATION, (uintptr_t)&a);
}
int OpReadFrame(lvDisplayWindow *w, uint32_t *out, int width, int height)
{
    return Call(REQ_READFRAME, (uintptr_t)w, (uintptr_t)out, (uintptr_t)width, (uintptr_t)height);
}
void OpRegions(lvDisplayWindow *) {}
void OpBlitRects(lvDisplayWindow *w, const uint32_t *pixels, int rowLength, const lvWindowRect *rects, int count)
{
    if (count <= 0) return;
    lvBlitRectsArgs a = {w, pixels, rowLength, rects, count};
    Call(REQ_BLITRECTS, (uintptr_t)&a);
}

int OpWriteRows(lvDisplayWindow *w, int x, int y, int width, int height, lvWindowRowWriter write, void *user)
{
    lvWriteRowsArgs a = {w, x, y, width, height, write, user};
    return Call(REQ_WRITEROWS, (uintptr_t)&a);
}

int OpChangeScreenMode(int monitor, int width, int height)
{
    return Call(REQ_SCREENMODE, 1, (uintptr_t)monitor, (uintptr_t)width, (uintptr_t)height);
}
void OpRestoreScreenMode(int monitor) { Call(REQ_SCREENMODE, 0, (uintptr_t)monitor); }
int OpFrameRect(lvDisplayWindow *w, lvWindowRect *out) { return Call(REQ_FRAMERECT, (uintptr_t)w, (uintptr_t)out); }

const lvWindowOps sdlOps = {
    OpAlloc, OpFree,   OpOpen,       OpClose,      OpShowHide,     OpActivate,  OpTitle,
    OpBorders, OpFill, OpBlit,       OpMonitors,   OpModes,        OpScale,     OpMouse,
    OpQualifiers, OpMoveSize, OpPresentation, OpReadFrame, OpRegions, OpBlitRects, OpWriteRows,
    OpChangeScreenMode, OpRestoreScreenMode, OpFrameRect,
};

}  // namespace

lvSdlWindow *FindById(uint32_t id)
{
    SDL_Window *sdl = SDL_GetWindowFromID(id);
    if (!sdl) return nullptr;
    for (lvSdlWindow *n = sdlState.windows; n; n = n->next)
        if (n->sdl == sdl) return n;
    return nullptr;
}

uint32_t EventWindowId(const SDL_Event &e)
{
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE: return e.drop.windowID;
    default: return 0;
    }
}

void SetWindowMenuStrip(lvDisplayWindow *w, lvMenuModel *model, int keysOnly)
{
    if (w && nativeInUse) CallOnMainThread(REQ_MENUSTRIP, (uintptr_t)w, (uintptr_t)model, keysOnly ? 1 : 0, 0);
}

int OpenWindowPopupMenu(lvDisplayWindow *w, lvMenuModel *model, int x, int y)
{
    if (!w || !nativeInUse) {
        FreeMenuModel(model);
        return ERR_CLOSEDDISPLAY;
    }
    return CallOnMainThread(REQ_POPUPMENU, (uintptr_t)w, (uintptr_t)model, (uintptr_t)(intptr_t)x,
                            (uintptr_t)(intptr_t)y);
}

void DismissWindowPopupMenu(void)
{
    if (nativeInUse) CallOnMainThread(REQ_ENDPOPUP, 0, 0, 0, 0);
}

void SetWindowInputSink(lvWindowInputSink sink)
{
    sdlState.sink = sink;
}

void SetDisplayLostHandler(void (*handler)(void))
{
    displayLost.store(handler, std::memory_order_release);
}

// The pumping thread's round trip (RoundTripDisplayServer).
static int32_t ReqRoundTrip(const uintptr_t *)
{
    if (!sdlState.xDisplay || !sdlState.x11) return 0;
    using Sync = int (*)(void *, int);
    static Sync sync = (Sync)dlsym(sdlState.x11, "XSync");
    if (!sync) return 0;
    sync(sdlState.xDisplay, 0);
    return 1;
}

int RoundTripDisplayServer(void)
{
    return nativeInUse && CallOnMainThread(REQ_ROUNDTRIP, 0, 0, 0, 0) == 1 ? 1 : 0;
}

void EndRunForLostDisplay(void)
{
    if (void (*lost)(void) = displayLost.load(std::memory_order_acquire)) EndRunOnPumpingThread(lost);
}

int UseNativeWindows(void)
{
    static const int codes[] = {REQ_OPEN, REQ_CLOSE, REQ_ACTIVATE, REQ_BLIT, REQ_FILL, REQ_FREE, REQ_SHOWHIDE,
                                REQ_TITLE, REQ_MOVESIZE, REQ_PRESENTATION, REQ_READFRAME, REQ_MONITORS,
                                REQ_MODES, REQ_SCALE, REQ_STOP, REQ_MENUSTRIP, REQ_POPUPMENU, REQ_ENDPOPUP,
                                REQ_BLITRECTS, REQ_WRITEROWS, REQ_SCREENMODE, REQ_FRAMERECT, REQ_ROUNDTRIP};
    static const lvRequestHandler handlers[] = {ReqOpen, ReqClose, ReqActivate, ReqBlit, ReqFill, ReqFree,
                                                ReqShowHide, ReqTitle, ReqMoveSize, ReqPresentation,
                                                ReqReadFrame, ReqMonitors, ReqModes, ReqScale, ReqStop,
                                                ReqMenuStrip, ReqPopupMenu, ReqEndPopup, ReqBlitRects,
                                                ReqWriteRows, ReqScreenMode, ReqFrameRect, ReqRoundTrip};
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; i++) SetMainThreadRequestHandler(codes[i], handlers[i]);
    SetWindowOps(&sdlOps);
    nativeInUse = 1;
    return 0;
}

void StopNativeWindows(void)
{
    if (nativeInUse) CallOnMainThread(REQ_STOP, 0, 0, 0, 0);
}

int NativeWindowsInUse(void)
{
    return nativeInUse;
}

int NativeWindowDescriptor(void)
{
    return waitSet >= 0 ? waitSet : sdlState.xDescriptor;
}


lvDisplayWindow *FindNativeWindow(uint32_t id)
{
    lvSdlWindow *n = sdlState.started ? FindById(id) : nullptr;
    return n ? n->window : nullptr;
}

uint32_t NativeWindowId(lvDisplayWindow *w)
{
    lvSdlWindow *n = NativeOf(w);
    return n ? SDL_GetWindowID(n->sdl) : 0;
}

// Called from the script thread: SDL is not asked there (an error SDL records on a
// thread it did not start is never freed).
unsigned long NativeX11Window(lvDisplayWindow *w)
{
    lvSdlWindow *n = NativeOf(w);
    return n ? n->xWindow : 0;
}
