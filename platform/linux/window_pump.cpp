// window_pump.cpp - the pump of the SDL2 windows: SDL's events turned into each window's
// recorded changes and input (through window_input.cpp) and handed to the input sink,
// with the menus, the strip and the window-less keys and motions routed first (pumping
// thread, display lock held).
//
// Depends on: window_sdl_native.h, window_input.cpp, window_menus.cpp, window_present.cpp.
#include "platform/linux/window_sdl_native.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_clipboard.h"
#include "platform/lvplatform_menus.h"

#include <SDL_syswm.h>

#include <atomic>
#include <cstdint>

// A window the pointer was warped into while SDL saw the pointer in none (main thread).
static uint32_t warpedWindowId;

void NoteWarpedWindow(uint32_t id)
{
    warpedWindowId = id;
}

// The last event was X's KeyPress: the key press SDL made of it follows (main thread).
static bool serverKeyPress;

// The window of ours that last had the keys (main thread).
static uint32_t keyWindowId;

// A key that names no window, or one that is gone, was typed at this application all
// the same: the server sent it here. Without a window manager SDL settles its keyboard
// focus only some time after a menu panel that held it closes, and a key typed in that
// gap named no window and was dropped (a menu's mnemonic right after a choice went
// nowhere). It goes to the window that last had the keys.
static void RouteWindowlessKey(SDL_Event &e)
{
    uint32_t *id = nullptr;
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) id = &e.key.windowID;
    else if (e.type == SDL_TEXTINPUT) id = &e.text.windowID;
    else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
        if (FindById(e.window.windowID)) keyWindowId = e.window.windowID;
        return;
    }
    if (!id) return;
    if (FindById(*id)) keyWindowId = *id;
    else if (!SDL_GetWindowFromID(*id) && FindById(keyWindowId)) *id = keyWindowId;
}

// SDL captures the pointer while a button is held for the window that has the keyboard
// focus, which need not be the one pressed: a press in another window's drag or size region
// then sends the gesture's motions and its release to the focused window, and the window
// being dragged never heard its release (the move was lost, and the window went on following
// the pointer). While a window drags or sizes, the pointer's motions and buttons are its own,
// at the pointer's place on the screen.
static void RouteGesturePointer(SDL_Event &e)
{
    uint32_t *id = nullptr;
    int32_t *x = nullptr, *y = nullptr;
    if (e.type == SDL_MOUSEMOTION) id = &e.motion.windowID, x = &e.motion.x, y = &e.motion.y;
    else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP)
        id = &e.button.windowID, x = &e.button.x, y = &e.button.y;
    if (!id) return;
    for (lvSdlWindow *n = sdlState.windows; n; n = n->next) {
        if (!n->translation.dragging && !n->translation.sizing) continue;
        uint32_t own = SDL_GetWindowID(n->sdl);
        if (*id == own) return;
        int gx, gy;
        SDL_GetGlobalMouseState(&gx, &gy);
        *id = own;
        *x = gx - n->window->x - n->window->borderLeft;
        *y = gy - n->window->y - n->window->borderTop;
        return;
    }
}

int FollowWindowFrame(lvSdlWindow *n)
{
    lvDisplayWindow *w = n->window;
    int top = 0, left = 0, bottom = 0, right = 0;
    const bool borderless = w->styleFlags & 1;
    if (borderless || !n->sdl || SDL_GetWindowBordersSize(n->sdl, &top, &left, &bottom, &right) != 0)
        top = left = bottom = right = 0;
    if (left == w->borderLeft && top == w->borderTop && right == w->borderRight && bottom == w->borderBottom)
        return 0;
    // Framing keeps the frame's corner where the window was and moves the inside into the
    // frame; the move SDL reports for it is then the place the runtime asked for.
    w->borderLeft = left, w->borderTop = top, w->borderRight = right, w->borderBottom = bottom;
    if (!borderless) {
        sdlState.lastBorderLeft = left, sdlState.lastBorderTop = top;
        sdlState.lastBorderRight = right, sdlState.lastBorderBottom = bottom;
    }
    w->changes |= WCHANGE_FRAME;
    return 1;
}

static int PumpNativeWindowsOnce(void);

int PumpNativeWindows(void)
{
    if (!sdlState.started) return 0;
    // A round trip made during a pass (a pointer grab, a window mapped) reads the events
    // waiting on the connection into Xlib's queue, where the descriptor no longer wakes
    // the loop for them: they are pumped at once (QueuedAlready, 0, reads nothing more).
    int changed = 0;
    for (int round = 0; round < 8; round++) {
        changed |= PumpNativeWindowsOnce();
        if (!sdlState.xDisplay || !sdlState.XEventsQueued || sdlState.XEventsQueued(sdlState.xDisplay, 0) <= 0) break;
    }
    return changed;
}

static int PumpNativeWindowsOnce(void)
{
    // X's events are asked for to tell a key typed from one SDL made up (see
    // NoteMenuKeyEvent).
    if (sdlState.xDisplay && SDL_EventState(SDL_SYSWMEVENT, SDL_QUERY) != SDL_ENABLE)
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    TakeOutsidePresses();
    SDL_PumpEvents();
    int changed = 0;
    SDL_Event events[64];
    int got;
    while ((got = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0) {
        for (int i = 0; i < got; i++) {
            SDL_Event &e = events[i];
            if (e.type == SDL_MOUSEMOTION) {
                // The motion a driver without a warp of its own makes for one has no window
                // while SDL knows of no pointer in any: it belongs to the warped window.
                if (!e.motion.windowID) e.motion.windowID = warpedWindowId;
                warpedWindowId = 0;
            }
            if (e.type == SDL_RENDER_TARGETS_RESET || e.type == SDL_RENDER_DEVICE_RESET) {
                // A lost renderer is made again and the script side draws everything anew.
                for (lvSdlWindow *n = sdlState.windows; n; n = n->next) {
                    int bw = n->window->bufferWidth, bh = n->window->bufferHeight;
                    if (MakeRenderer(n)) {
                        FreeMemory(n->back);
                        n->back = nullptr;
                        MakeBackBuffer(n, bw, bh);
                    }
                    n->window->changes |= WCHANGE_REPAINT;
                }
                changed = 1;
                continue;
            }
            if (e.type == SDL_CLIPBOARDUPDATE) {
                NoteClipboardUpdate();
                continue;
            }
            if (e.type == SDL_SYSWMEVENT) {
                // The server's own event comes just before what SDL makes of it.
                const SDL_SysWMmsg *msg = e.syswm.msg;
                serverKeyPress = msg && msg->subsystem == SDL_SYSWM_X11 && msg->msg.x11.event.type == KeyPress;
                continue;
            }
            bool typed = serverKeyPress || !sdlState.xDisplay;
            serverKeyPress = false;
            RouteWindowlessKey(e);
            RouteGesturePointer(e);
            NoteMenuKeyEvent(e, typed);
            if ((menuSession.owner && MenuSessionInput(e)) || TakenRelease(e)) {
                changed = 1;
                continue;
            }
            if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED)
                for (lvMenuPanel &p : menuSession.panels)
                    if (p.sdl && SDL_GetWindowID(p.sdl) == e.window.windowID) PaintPanel(p);
            if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED)
                for (lvModeHolder &h : modeHolders)
                    if (h.sdl && SDL_GetWindowID(h.sdl) == e.window.windowID) PaintModeHolder(h);
            lvSdlWindow *n = FindById(EventWindowId(e));
            if (n) {
                lvDisplayWindow *w = n->window;
                // A move is told apart from framing by the frame SDL knows now.
                FollowWindowFrame(n);
                if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) Present(n);
                if (e.type == SDL_MOUSEMOTION && (n->translation.dragging || n->translation.sizing)) {
                    // A motion queued before our last move is relative to where the
                    // window was: take the pointer's screen position instead.
                    int gx, gy;
                    SDL_GetGlobalMouseState(&gx, &gy);
                    e.motion.x = gx - w->x - w->borderLeft;
                    e.motion.y = gy - w->y - w->borderTop;
                }
                if (n->strip && StripInput(n, e)) {
                    changed = 1;
                    continue;
                }
                lvWindowInput out[8];
                int count = TranslateWindowEvent(&e, w, &n->translation, out, 8);
                n->mouseX.store(w->mouseX, std::memory_order_relaxed);
                n->mouseY.store(w->mouseY, std::memory_order_relaxed);
                n->modifiers.store(n->translation.modifiers, std::memory_order_relaxed);
                for (int j = 0; j < count; j++) {
                    const lvWindowInput &in = out[j];
                    if (in.type == WINPUT_MOVEWINDOW) {
                        MoveSizeNow(w, in.a, in.b, 0, 0);
                    } else if (in.type == WINPUT_SIZEWINDOW) {
                        MoveSizeNow(w, in.a, in.b, in.c, in.d);
                    } else if (sdlState.sink) {
                        sdlState.sink(w, &in);
                    } else if (in.payload) {
                        FreeMemory(in.payload);
                    }
                }
                changed = 1;
            }
            if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) SDL_free(e.drop.file);
        }
    }
    for (lvSdlWindow *n = sdlState.windows; n; n = n->next) {
        if (n->translation.releaseHeld) {
            n->translation.releaseHeld = 0;
            lvWindowInput out[8];
            for (int count; (count = ReleaseHeldKeys(n->window, &n->translation, out, 8)) > 0; changed = 1)
                for (int j = 0; j < count; j++)
                    if (sdlState.sink) sdlState.sink(n->window, &out[j]);
        }
        EndWindowPump(&n->translation);
        changed |= FollowWindowFrame(n);
    }
    if (menuSession.owner) CaptureMenuPointer();
    // Whatever Xlib still holds goes out before the loop sleeps in poll().
    if (sdlState.xDisplay && sdlState.XFlush) sdlState.XFlush(sdlState.xDisplay);
    return changed;
}
