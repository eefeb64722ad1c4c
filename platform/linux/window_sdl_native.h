// window_sdl_native.h - the SDL2 windows' back-end records, shared by the window table
// (window_sdl.cpp), the windows' making and attributes (window_open.cpp), their frames
// (window_present.cpp), the pump (window_pump.cpp) and the strip and the open menus
// (window_menus.cpp).
// Pumping thread only, unless a field says otherwise.
//
// Depends on: window_sdl.h, platform/lvplatform_menus.h, SDL2.
#pragma once
#include "platform/linux/window_sdl.h"
#include "platform/lvplatform_menus.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

// The back-end's record of one window.
struct lvSdlWindow {
    lvSdlWindow *next;
    lvDisplayWindow *window;  // the display library's record
    SDL_Window *sdl;
    SDL_Renderer *renderer;
    SDL_Texture *texture;
    uint32_t *back;           // scratch rows, bufferWidth x bufferHeight, for a texture without a lock
    int textureWidth, textureHeight;
    uint32_t textureFormat;   // the window surface's own 32-bit format where it has one
    lvWindowTranslation translation;
    unsigned long xWindow;    // the X11 window, 0 off X11 (read by other threads)
    // What other threads read while the pump runs.
    std::atomic<int> mouseX, mouseY, modifiers;
    lvMenuModel *strip;       // the strip above the picture, or null (the caller's)
    int stripHot;             // index of the highlighted title, -1 none
    int stripKeysOnly;        // the strip is not shown (full screen); its hotkeys still act
    // Rows written straight into the window surface and not yet into the texture (w 0:
    // none), and where the picture's corner lay in the surface when they were written.
    SDL_Rect surfaceOnly;
    int surfaceOnlyX, surfaceOnlyY;
    SDL_Surface *surfaceOnlyIn;  // the window surface they were written into
};

struct lvSdlState {
    int started;              // SDL video runs
    int offscreen;            // the offscreen driver was taken
    lvSdlWindow *windows;     // open windows
    lvWindowInputSink sink;
    int lastBorderLeft, lastBorderTop, lastBorderRight, lastBorderBottom;
    void *x11;                // libX11, when loaded
    int (*XConnectionNumber)(void *display);
    int (*XFlush)(void *display);
    int (*XEventsQueued)(void *display, int mode);
    void *xDisplay;           // the X connection of the windows
    int xDescriptor;
};

extern lvSdlState sdlState;

// Adds (add 1) or removes (0) a descriptor whose input wakes the main loop with the
// windows' connection; the pass that wakes pumps them all.
void AddWindowWaitDescriptor(int descriptor, int add);

// Takes the frame the window manager put round the window (SDL reads _NET_FRAME_EXTENTS
// when the manager writes it, some time after the window showed) into the window's frame
// sizes, and into the frame sizes windows of a style with a frame open with; the
// window's position, the frame's corner, stays. 1 when they changed (WCHANGE_FRAME set).
int FollowWindowFrame(lvSdlWindow *n);

// The height of the window's strip, 0 without one.
int StripHeight(const lvSdlWindow *n);
// Draws the picture and the strip and presents them.
void Present(lvSdlWindow *n);

// ---- Shared by the window table (window_sdl.cpp), the windows' making and attributes
// (window_open.cpp), their frames (window_present.cpp) and the pump (window_pump.cpp) ----

// Request codes of the window operations.
enum : int32_t {
    REQ_OPEN = 1, REQ_CLOSE = 2, REQ_ACTIVATE = 3, REQ_BLIT = 8, REQ_FILL = 9, REQ_FREE = 17,
    REQ_SHOWHIDE = 18, REQ_TITLE = 19, REQ_MOVESIZE = 20, REQ_PRESENTATION = 21, REQ_READFRAME = 22,
    REQ_REGIONS = 23, REQ_MONITORS = 24, REQ_MODES = 25, REQ_SCALE = 26, REQ_STOP = 27, REQ_MENUSTRIP = 7,
    REQ_POPUPMENU = 16, REQ_ENDPOPUP = 15,
    REQ_BLITRECTS = 10, REQ_WRITEROWS = 11, REQ_SCREENMODE = 12, REQ_FRAMERECT = 13, REQ_ROUNDTRIP = 14
};

// The arguments of the operations that travel to the pumping thread.
struct lvOpenArgs {
    lvDisplayWindow *window;
    int x, y, width, height;
    uint32_t style;
    int active;
    const char *title;
};

struct lvBlitArgs {
    lvDisplayWindow *window;
    const uint32_t *pixels;
    int rowLength, sx, sy, dx, dy, width, height;
    uint32_t colour;  // fills
};

struct lvBlitRectsArgs {
    lvDisplayWindow *window;
    const uint32_t *pixels;
    int rowLength;
    const lvWindowRect *rects;
    int count;
};

struct lvWriteRowsArgs {
    lvDisplayWindow *window;
    int x, y, width, height;
    lvWindowRowWriter write;
    void *user;
};

struct lvPresentationArgs {
    lvDisplayWindow *window;
    int bufferWidth, bufferHeight, destX, destY, destWidth, destHeight, smooth;
};

extern int nativeInUse;                      // the SDL2 table is in force
// X errors counted by the handler of window_sdl.cpp (a screen copy compares the count).
extern std::atomic<unsigned> xErrorCount;
lvSdlWindow *NativeOf(lvDisplayWindow *w);
// Starts SDL video on the pumping thread; 0 or ERR_WINDOW.
int StartVideo(void);

// display_probe.cpp: the display server SDL is about to start on (X at DISPLAY when x11,
// the Wayland compositor, or the connection in WAYLAND_SOCKET, when wayland) asked for its
// whole first answer within a bound, the wait ended by a stop of the run. 0 when it
// answered or none is there (SDL then fails at once by itself); ERR_WINDOW with why
// filled in for a server that accepts and never answers whole, or closes first;
// ERR_USERABORT (why filled in too) for a stop that came meanwhile. *compositor (when
// given): a Wayland compositor answered whole, and SDL may go on to it.
int ProbeDisplayServers(bool x11, bool wayland, char *why, size_t size, bool *compositor = nullptr);
// ProbeDisplayServers on a thread of its own, begun before SDL is loaded: the server's
// answer comes while SDL's libraries load (many times its round trip), so the question
// adds nothing to the start. Answer waits for it and gives what ProbeDisplayServers gives;
// with nothing to ask no thread is made, and where none can be made it asks in Answer.
class lvDisplayProbe {
public:
    lvDisplayProbe(bool x11, bool wayland);
    ~lvDisplayProbe();
    lvDisplayProbe(const lvDisplayProbe &) = delete;
    lvDisplayProbe &operator=(const lvDisplayProbe &) = delete;
    int Answer(char *why, size_t size);
    // After Answer: a Wayland compositor answered whole.
    bool CompositorAnswered() const { return compositor; }

private:
    bool x11, wayland, asked = false, compositor = false;
    int err = 0;
    char reason[320] = "";
    std::thread thread;
};
// Where DISPLAY's server listens: the X library's local sockets for display `number`, a
// socket's own path (host), or TCP at host, port 6000 + number. False for what it cannot
// be (no number, DECnet, an unknown transport).
struct lvXDisplayAddress {
    enum { kLocal, kPath, kTcp } kind = kLocal;
    std::string host;
    int number = 0;
};
bool ParseXDisplay(const char *display, lvXDisplayAddress *address);
// Notes the X connection and the window's X window once it exists.
void NoteXConnection(lvSdlWindow *n);
lvSdlWindow *FindById(uint32_t id);
// The window id an event names, 0 for none.
uint32_t EventWindowId(const SDL_Event &e);

// window_present.cpp
bool MakeRenderer(lvSdlWindow *n);
bool MakeBackBuffer(lvSdlWindow *n, int width, int height);
// Keeps the rows written straight into a window surface when a resize makes it again
// (at each start of the video).
void WatchSurfaceResizes(void);
void BlitNow(const lvBlitArgs *a);
void BlitRectsNow(const lvBlitRectsArgs *a);
int32_t WriteRowsNow(const lvWriteRowsArgs *a);
void FillNow(const lvBlitArgs *a);
void PresentationNow(const lvPresentationArgs *a);
int32_t ReadFrameNow(lvDisplayWindow *w, uint32_t *out, int width, int height);

// window_open.cpp
void CloseNow(lvDisplayWindow *w);
int32_t OpenNow(const lvOpenArgs *a);
void MoveSizeNow(lvDisplayWindow *w, int x, int y, int width, int height);
// WM_NAME as Latin-1 STRING after SDL wrote the title (X11 windows only).
void SetWmName(lvSdlWindow *n, const char *title);
int MonitorsNow(lvMonitorRect *out, int max, int usable = 0);
int ModesNow(int monitor, lvScreenMode *out, int max);
void RestoreModeNow(int monitor);
int32_t ChangeModeNow(int monitor, int width, int height);
// The black window holding a changed screen mode of one monitor.
struct lvModeHolder {
    SDL_Window *sdl;
    SDL_Renderer *renderer;
};
extern lvModeHolder modeHolders[8];
void PaintModeHolder(lvModeHolder &h);

// ---- The open menus (window_menus.cpp) ----------------------------------------------------
// One set of open menus at a time: the panels are borderless popup windows, the pointer is
// captured so that a press anywhere reaches them, and keys go to the tracker until they close.

struct lvMenuPanel {
    SDL_Window *sdl;
    SDL_Renderer *renderer;
    int x, y, width, height;  // on the screen
    int list, hot;            // what it shows
};

struct lvMenuSession {
    lvSdlWindow *owner;       // null: no menus open
    lvMenuTrack track;
    lvMenuPanel panels[LV_MENU_PANELS];
    lvMenuModel *popup;       // a popup's model (its own unless done is set); null for a strip's dropdowns
    int popupX, popupY;       // where the popup was asked for, on the screen
    void (*done)(void *user, int number);  // told the outcome of a popup of a model held elsewhere
    void *doneUser;
    uint32_t focusAskedAt;    // when the owner's keyboard focus was last asked for (SDL ticks), 0 never
};
extern lvMenuSession menuSession;

// Swallows the release of a key or button whose press the menus took.
bool TakenRelease(const SDL_Event &e);
// The screen position of a window's inside.
void InsideOrigin(lvSdlWindow *n, int *x, int *y);
// The standard arrow while the pointer is over a window's menus (on) or the window's own
// pointer again (off).
void PointerOverMenus(lvSdlWindow *n, int on);
void PaintPanel(lvMenuPanel &p);
// Closes every panel; a chosen number (else -1) is reported: a strip's as its event, a
// popup's to the thread waiting for it.
void EndMenuSession(int number);
// How the keyboard takes the strip: not at all (a click), with the title's dropdown open
// and its first row lit (F10, Alt with a mnemonic), or with the title lit alone (Alt).
enum { LV_SESSION_POINTER = 0, LV_SESSION_KEYS, LV_SESSION_BAR };
// Opens a strip title's dropdown (popup null) or a popup at a screen position (taken
// unless done is set: then done hears how it ended).
void StartMenuSession(lvSdlWindow *owner, lvMenuModel *popup, int title, int x, int y,
                      void (*done)(void *, int) = nullptr, void *doneUser = nullptr,
                      int keys = LV_SESSION_POINTER);
// Captures the pointer for the open menus where it is not yet (called as they open and
// after each pump), so that a press anywhere reaches them.
void CaptureMenuPointer(void);
// ---- Presses anywhere while menus are open (menu_presses_x11.cpp) ---------------------------
// Starts (on 1) or stops (0) watching the X screen's button presses on the menus' own
// connection, opened at the first start; -1 when it cannot be watched (no X, no XInput 2.1).
int WatchOutsidePresses(int on);
// Reads what the watch received: 1 when a button (not a wheel) pressed while watching is
// up again, with the pointer's screen position as the press was first seen.
int ReadOutsidePress(int *x, int *y);
// Closes the menus' connection (as video stops).
void CloseOutsidePresses(void);
// Ends the open menus on a press the watch saw outside every window of the runtime (called
// by each pump before SDL's events).
void TakeOutsidePresses(void);

// Tells the menus of each key and button event before anything else sees it (Alt pressed
// and released alone is told apart from Alt held for another key). typed: a key press the
// server sent, not one SDL made up to match the server's keyboard as a window gained the
// focus.
void NoteMenuKeyEvent(const SDL_Event &e, bool typed);
// Events while menus are open: pointer events of every window and keys are theirs, but the
// releases of keys pressed before they opened (the event's window may become the owner's).
// 1 when the event was taken.
bool MenuSessionInput(SDL_Event &e);
// Keys and pointer events over the strip are the strip's; below it they are the picture's,
// moved up by the strip's height. 1 when the event was taken.
bool StripInput(lvSdlWindow *n, SDL_Event &e);
