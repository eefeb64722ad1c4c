// window_menus.cpp - the drawn menus of the SDL2 windows, on the pumping thread: a
// window's strip (drawn above the picture, clicked, its Ctrl accelerators taken by the
// character the key types with its Shift state, F10), and one set of open menus at a
// time: dropdowns, submenus and popups as borderless SDL_WINDOW_POPUP_MENU windows with
// the pointer captured, the standard arrow over them and the strip, the keyboard focus
// given back to the window when they close. A popup asked for by the script thread wakes
// it when it ends (WaitWindowPopupMenu); the tray's popups tell their caller.
//
// Depends on: window_sdl_native.h (the windows' records), menu_track.cpp (the tracker),
// menu_paint.cpp (pixels and geometry), window_keys.cpp (accelerator characters).
#include "platform/linux/window_sdl_native.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_pointers.h"
#include "platform/lvplatform_windows.h"
#include "base/lverrors.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

lvMenuSession menuSession;

namespace {

// The releases of what the menus took: a key or the press that closed them, and the text
// a taken key types. They are the menus' too, not the picture's.
uint8_t menuKeyTaken[SDL_NUM_SCANCODES];
int menuReleaseTaken, menuTextTaken;
// The menus were closed by a press outside the runtime's windows seen on their own
// connection: SDL may still bring the same press, grabbed, after they closed.
int outsidePressTaken;

// A key pressed before the menus opened keeps its release (its repeats change nothing).
void NoteTakenKey(const SDL_Event &e)
{
    if (e.type == SDL_KEYDOWN && !e.key.repeat && e.key.keysym.scancode > 0 &&
        e.key.keysym.scancode < SDL_NUM_SCANCODES) {
        menuKeyTaken[e.key.keysym.scancode] = 1;
        menuTextTaken = 1;
    }
}

// Left Alt pressed and released with nothing between: the event at hand is that release.
int altPressedAlone, altReleasedAlone;

// The pointer's last place on the screen, and whether the motion at hand left it there: a
// panel shown under a resting pointer gets a motion as the pointer enters it, which moved
// nothing and must not light the row the keys chose.
int pointerSeen, pointerX, pointerY, pointerStill;

// What the script thread waiting for a popup learns.
struct lvPopupOutcome {
    std::mutex lock;
    std::condition_variable ended;
    int open;                 // a popup is showing
    int chosen, number, selected;
};
lvPopupOutcome popupOutcome;

// The usable area of the monitor a window is on.
SDL_Rect MonitorArea(lvSdlWindow *n)
{
    SDL_Rect area = {0, 0, 0, 0};
    int index = n && n->sdl ? SDL_GetWindowDisplayIndex(n->sdl) : 0;
    if (index < 0) index = 0;
    if (SDL_GetDisplayUsableBounds(index, &area) != 0 || area.w < 1 || area.h < 1)
        SDL_GetDisplayBounds(index, &area);
    return area;
}

void ClosePanel(lvMenuPanel &p)
{
    if (p.renderer) SDL_DestroyRenderer(p.renderer);
    if (p.sdl) SDL_DestroyWindow(p.sdl);
    p = lvMenuPanel{};
}

// Closes a panel while the menus stay open. Without a window manager a panel took the
// keyboard focus as it was shown, and the focus of a destroyed window goes to nobody: the
// owner takes it back first, so the keys still reach the menus.
void LeavePanel(lvMenuPanel &p)
{
    lvSdlWindow *owner = menuSession.owner;
    if (p.sdl && SDL_GetKeyboardFocus() == p.sdl && owner && owner->sdl) SDL_SetWindowInputFocus(owner->sdl);
    ClosePanel(p);
}

// The pointer's screen position for a pointer event of any window, false for others.
bool ScreenPointer(const SDL_Event &e, int *x, int *y)
{
    uint32_t id = 0;
    int lx = 0, ly = 0;
    if (e.type == SDL_MOUSEMOTION) id = e.motion.windowID, lx = e.motion.x, ly = e.motion.y;
    else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP)
        id = e.button.windowID, lx = e.button.x, ly = e.button.y;
    else return false;
    int wx = 0, wy = 0;
    if (SDL_Window *window = SDL_GetWindowFromID(id)) SDL_GetWindowPosition(window, &wx, &wy);
    *x = wx + lx, *y = wy + ly;
    return true;
}

// Whether a screen position is over a panel or a shown window of the runtime's: a press
// there reaches SDL without any grab.
bool OverRuntimeWindows(int x, int y)
{
    for (const lvMenuPanel &p : menuSession.panels)
        if (p.sdl && x >= p.x && x < p.x + p.width && y >= p.y && y < p.y + p.height) return true;
    for (lvSdlWindow *n = sdlState.windows; n; n = n->next) {
        if (!n->sdl || (SDL_GetWindowFlags(n->sdl) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED))) continue;
        int wx = 0, wy = 0, ww = 0, wh = 0;
        SDL_GetWindowPosition(n->sdl, &wx, &wy);
        SDL_GetWindowSize(n->sdl, &ww, &wh);
        if (x >= wx && x < wx + ww && y >= wy && y < wy + wh) return true;
    }
    return false;
}

// Brings the panel windows and the strip's highlight up to the tracker.
void ShowMenuSession(void)
{
    lvMenuSession &s = menuSession;
    const lvMenuTrack &t = s.track;
    SDL_Rect area = MonitorArea(s.owner);
    int ox = 0, oy = 0;
    InsideOrigin(s.owner, &ox, &oy);
    for (int k = 0; k < LV_MENU_PANELS; k++) {
        lvMenuPanel &p = s.panels[k];
        if (k >= t.depth) {
            LeavePanel(p);
            continue;
        }
        int wx = s.popupX, wy = s.popupY, width = 0, height = 0;
        MeasureMenuPanel(t.model, t.list[k], &width, &height);
        if (k == 0 && t.fromStrip) {
            int bx = 0, bw = 0;
            MenuStripBox(t.model, t.title, &bx, &bw);
            wx = ox + bx, wy = oy + kMenuMetrics.stripHeight;
        } else if (k > 0) {
            const lvMenuPanel &parent = s.panels[k - 1];
            int top = MenuPanelRowTop(t.model, parent.list, t.hot[k - 1]);
            wx = parent.x + parent.width - 2, wy = parent.y + (top < 0 ? 0 : top) - LV_MENU_FRAME;
        }
        int x = wx, y = wy;
        PlaceMenuPanel(wx, wy, width, height, area.x, area.y, area.w, area.h, &x, &y);
        if (p.sdl && (p.list != t.list[k] || p.width != width || p.height != height)) LeavePanel(p);
        if (!p.sdl) {
            p.sdl = SDL_CreateWindow("", x, y, width, height,
                                     SDL_WINDOW_POPUP_MENU | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR |
                                         SDL_WINDOW_ALWAYS_ON_TOP);
            if (!p.sdl) continue;
            p.renderer = SDL_CreateRenderer(p.sdl, -1, SDL_RENDERER_SOFTWARE);
            p.x = x, p.y = y;
        } else if (p.x != x || p.y != y) {
            SDL_SetWindowPosition(p.sdl, x, y);
            p.x = x, p.y = y;
        }
        p.width = width, p.height = height, p.list = t.list[k], p.hot = t.hot[k];
        PaintPanel(p);
    }
    // New panels take the arrow too.
    if (s.owner) ApplyWindowPointer(s.owner->window);
    if (s.owner && s.owner->strip && t.fromStrip) {
        s.owner->stripHot = t.title;
        Present(s.owner);
    }
}

int MenuKeyOf(SDL_Keycode sym)
{
    switch (sym) {
    case SDLK_UP: return LV_MENUKEY_UP;
    case SDLK_DOWN: return LV_MENUKEY_DOWN;
    case SDLK_LEFT: return LV_MENUKEY_LEFT;
    case SDLK_RIGHT: return LV_MENUKEY_RIGHT;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return LV_MENUKEY_RETURN;
    case SDLK_ESCAPE:
    case SDLK_F10: return LV_MENUKEY_ESCAPE;
    default: return 0;
    }
}

// The title under a strip position, -1 none.
int StripTitleAt(const lvMenuModel *model, int x)
{
    for (int i = model->first; i >= 0; i = model->nodes[i].next) {
        int left = 0, width = 0;
        MenuStripBox(model, i, &left, &width);
        if (x >= left && x < left + width) return i;
    }
    return -1;
}

// The character a key types for the menus (with its Shift state), and the key's own.
void MenuCharacters(const SDL_Event &e, uint32_t *typed, uint32_t *own)
{
    SDL_Keycode sym = e.key.keysym.sym;
    *typed = AcceleratorCharacter(sym, e.key.keysym.mod, sdlState.x11, sdlState.xDisplay);
    *own = sym > 0 && sym < 0x110000 && (uint32_t)sym != *typed ? (uint32_t)sym : 0;
}

// The strip title whose mnemonic the key types, -1 none.
int StripMnemonicOf(const lvMenuModel *model, const SDL_Event &e)
{
    uint32_t typed = 0, own = 0;
    MenuCharacters(e, &typed, &own);
    int title = typed ? FindStripMnemonic(model, typed) : -1;
    return title < 0 && own ? FindStripMnemonic(model, own) : title;
}

// Marks a chosen node in the strip's model and reports it as event 26 with a copy of its
// id; a disabled node, a submenu or a separator reports nothing.
void ReportStripChoice(lvSdlWindow *n, int number)
{
    int selected = ChooseMenuNode(n->strip, number);
    const lvMenuNode *node = FindMenuNode(n->strip, number);
    if (selected < 0 || !node || !sdlState.sink) return;
    const char *id = node->idText ? node->idText : "";
    size_t length = std::strlen(id);
    char *copy = (char *)AllocMemory(length + 1, 0);
    if (!copy) return;
    std::memcpy(copy, id, length + 1);
    lvWindowInput in = {26, 0, 0, selected, 0, copy};
    sdlState.sink(n->window, &in);
}

// The keyboard takes a strip title: its dropdown opens with its first row lit, or a
// title without items is chosen.
void KeyboardTakesTitle(lvSdlWindow *n, int title)
{
    lvMenuTrack &t = menuSession.track;
    if (n->strip->nodes[title].firstChild < 0) {
        if (menuSession.owner) EndMenuSession(-1);
        ReportStripChoice(n, n->strip->nodes[title].number);
        return;
    }
    if (menuSession.owner != n || menuSession.popup) {
        StartMenuSession(n, nullptr, title, 0, 0, nullptr, nullptr, LV_SESSION_KEYS);
        return;
    }
    StartMenuBarFocus(&t, n->strip, title);
    int ignored = 0;
    TrackMenuKey(&t, LV_MENUKEY_DOWN, &ignored);
    ShowMenuSession();
}

}  // namespace

void NoteMenuKeyEvent(const SDL_Event &e, bool typed)
{
    altReleasedAlone = 0;
    if (e.type == SDL_MOUSEMOTION) {
        int gx = 0, gy = 0;
        ScreenPointer(e, &gx, &gy);
        pointerStill = pointerSeen && gx == pointerX && gy == pointerY;
        pointerSeen = 1, pointerX = gx, pointerY = gy;
    }
    if (e.type == SDL_KEYDOWN) {
        // SDL matches its keyboard to the server's as a window gains the focus: Alt still
        // held from Alt+Tab, or from a chord whose release it has already passed on, comes
        // as a press nobody typed here, and its release must not toggle the strip.
        if (e.key.keysym.scancode != SDL_SCANCODE_LALT || !typed) altPressedAlone = 0;
        else if (!e.key.repeat)
            altPressedAlone = !(e.key.keysym.mod & (KMOD_CTRL | KMOD_SHIFT | KMOD_RALT | KMOD_GUI | KMOD_MODE));
    } else if (e.type == SDL_KEYUP && e.key.keysym.scancode == SDL_SCANCODE_LALT) {
        altReleasedAlone = altPressedAlone;
        altPressedAlone = 0;
    } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEWHEEL) {
        altPressedAlone = 0;
    }
}

// Swallows the release of a key or button whose press the menus took.
bool TakenRelease(const SDL_Event &e)
{
    if (e.type == SDL_TEXTINPUT && menuTextTaken) {
        menuTextTaken = 0;
        return true;
    }
    if (e.type == SDL_KEYDOWN) menuTextTaken = 0;  // that key went to the picture
    if (e.type == SDL_KEYUP && e.key.keysym.scancode > 0 && e.key.keysym.scancode < SDL_NUM_SCANCODES &&
        menuKeyTaken[e.key.keysym.scancode]) {
        menuKeyTaken[e.key.keysym.scancode] = 0;
        return true;
    }
    if (e.type == SDL_MOUSEBUTTONUP && menuReleaseTaken) {
        menuReleaseTaken = 0;
        return true;
    }
    if (e.type == SDL_MOUSEBUTTONDOWN) menuReleaseTaken = 0;  // that release went elsewhere
    int gx = 0, gy = 0;
    if (e.type == SDL_MOUSEBUTTONDOWN && outsidePressTaken) {
        // Outside every window only a grab brings a press: the one that closed the menus
        // (on a panel already gone it names no window, and no window would take it).
        outsidePressTaken = 0;
        if (!SDL_GetWindowFromID(e.button.windowID) || (ScreenPointer(e, &gx, &gy) && !OverRuntimeWindows(gx, gy))) {
            menuReleaseTaken = 1;
            return true;
        }
    }
    return false;
}

void TakeOutsidePresses(void)
{
    int x = 0, y = 0;
    if (!ReadOutsidePress(&x, &y) || !menuSession.owner || OverRuntimeWindows(x, y)) return;
    EndMenuSession(-1);
    outsidePressTaken = 1;
}

// The screen position of a window's inside.
void InsideOrigin(lvSdlWindow *n, int *x, int *y)
{
    *x = *y = 0;
    if (n && n->sdl) SDL_GetWindowPosition(n->sdl, x, y);
}

// The standard arrow while the pointer is over a window's menus (on) or the window's own
// pointer again (off).
void PointerOverMenus(lvSdlWindow *n, int on)
{
    if (!n || n->window->pointerOverMenus == on) return;
    n->window->pointerOverMenus = on;
    ApplyWindowPointer(n->window);
}

void PaintPanel(lvMenuPanel &p)
{
    if (!p.renderer) return;
    uint32_t *pixels = (uint32_t *)AllocMemory((size_t)p.width * p.height * 4, 0);
    if (!pixels) return;
    PaintMenuPanel(menuSession.track.model, p.list, p.hot, pixels, p.width, p.height);
    SDL_Texture *t = SDL_CreateTexture(p.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STATIC, p.width,
                                       p.height);
    if (t) {
        SDL_UpdateTexture(t, nullptr, pixels, p.width * 4);
        SDL_RenderCopy(p.renderer, t, nullptr, nullptr);
        SDL_DestroyTexture(t);
    }
    SDL_RenderPresent(p.renderer);
    FreeMemory(pixels);
}

// Closes every panel; a chosen number (else -1) is reported: a strip's as its event, a
// popup's to the thread waiting for it.
void EndMenuSession(int number)
{
    lvMenuSession &s = menuSession;
    if (!s.owner) return;
    // Without a window manager a panel shown took the keyboard focus (SDL sets it on
    // every window it maps then), and the focus of a destroyed window goes to nobody: the
    // window keeps the focus it had, or gets it back from a panel.
    SDL_Window *focus = SDL_GetKeyboardFocus();
    bool focused = focus && focus == s.owner->sdl;
    for (const lvMenuPanel &p : s.panels) focused = focused || (focus && focus == p.sdl);
    for (lvMenuPanel &p : s.panels) ClosePanel(p);
    SDL_CaptureMouse(SDL_FALSE);
    WatchOutsidePresses(0);
    lvSdlWindow *owner = s.owner;
    if (focused && owner->sdl) SDL_SetWindowInputFocus(owner->sdl);
    PointerOverMenus(owner, 0);
    lvMenuModel *popup = s.popup;
    void (*done)(void *, int) = s.done;
    s.owner = nullptr;
    s.popup = nullptr;
    s.done = nullptr;
    if (popup && done) {
        done(s.doneUser, number);
    } else if (popup) {
        int selected = number >= 0 ? ChooseMenuNode(popup, number) : -1;
        FreeMenuModel(popup);
        std::lock_guard<std::mutex> hold(popupOutcome.lock);
        popupOutcome.open = 0;
        popupOutcome.chosen = selected >= 0;
        popupOutcome.number = number;
        popupOutcome.selected = selected < 0 ? 0 : selected;
        popupOutcome.ended.notify_all();
    } else if (owner->strip) {
        owner->stripHot = -1;
        if (number >= 0) ReportStripChoice(owner, number);
        Present(owner);
    }
}

// Opens a strip title's dropdown (popup null) or a popup at a screen position (taken
// unless done is set: then done hears how it ended).
void StartMenuSession(lvSdlWindow *owner, lvMenuModel *popup, int title, int x, int y,
                      void (*done)(void *, int), void *doneUser, int keys)
{
    if (menuSession.owner) EndMenuSession(-1);
    lvMenuSession &s = menuSession;
    s.owner = owner;
    s.popup = popup;
    s.popupX = x, s.popupY = y;
    s.done = done;
    s.doneUser = doneUser;
    StartMenuTrack(&s.track, popup ? popup : owner->strip, popup ? 0 : 1, title);
    if (!popup && keys) {
        StartMenuBarFocus(&s.track, owner->strip, title);
        int ignored = 0;
        if (keys == LV_SESSION_KEYS) TrackMenuKey(&s.track, LV_MENUKEY_DOWN, &ignored);
    }
    if (popup && !done) {
        std::lock_guard<std::mutex> hold(popupOutcome.lock);
        popupOutcome.open = 1;
        popupOutcome.chosen = 0;
    }
    if (!s.track.depth && popup) {
        EndMenuSession(-1);  // nothing to show
        return;
    }
    s.focusAskedAt = 0;
    owner->window->pointerOverMenus = 1;
    // SDL's capture below holds only while the menus' windows have the keyboard focus;
    // their own watch sees a press outside them whoever has the focus or a grab.
    WatchOutsidePresses(1);
    ShowMenuSession();
    CaptureMenuPointer();
}

namespace {

std::atomic<int> captureWake;  // a wake for the capture is pending

uint32_t WakeForCapture(uint32_t, void *)
{
    captureWake.store(0);
    WakeMainLoop();
    return 0;
}

bool MenuPointerCaptured(void)
{
    SDL_Window *focus = SDL_GetKeyboardFocus();
    return focus && (SDL_GetWindowFlags(focus) & SDL_WINDOW_MOUSE_CAPTURE);
}

}  // namespace

void CaptureMenuPointer(void)
{
    // SDL captures the pointer for the window with the keyboard focus only (an X pointer
    // grab), and lets it go when the focus moves: menus opened while another program had
    // the focus ask for it (a panel mapped without a window manager gets it by itself),
    // and a grab the server refused (another program's) is asked for again after each
    // pump.
    lvMenuSession &s = menuSession;
    if (!s.owner || MenuPointerCaptured()) return;
    SDL_Window *focus = SDL_GetKeyboardFocus();
    if (focus) {
        SDL_CaptureMouse(SDL_TRUE);
    } else if (s.owner->sdl && (!s.focusAskedAt || SDL_GetTicks() - s.focusAskedAt >= 500)) {
        s.focusAskedAt = SDL_GetTicks() | 1;
        SDL_SetWindowInputFocus(s.owner->sdl);
    }
    // SDL settles a change of the keyboard focus only in a pump some 200 ms after the
    // server told it, and nothing else may wake the loop: it is woken again until the
    // capture holds (one timer at a time, on SDL's timer thread).
    if (sdlState.xDisplay && !MenuPointerCaptured() && !captureWake.exchange(1))
        if (!SDL_AddTimer(100, WakeForCapture, nullptr)) captureWake.store(0);
}

// Events while menus are open: pointer events of every window and keys are theirs, but
// the releases of keys pressed before they opened. 1 when the event was taken.
bool MenuSessionInput(SDL_Event &e)
{
    lvMenuSession &s = menuSession;
    lvMenuTrack &t = s.track;
    int outcome = LV_TRACK_SAME, number = -1;
    int gx = 0, gy = 0;
    if (e.type == SDL_KEYDOWN) {
        NoteTakenKey(e);
        uint16_t mod = e.key.keysym.mod;
        int key = MenuKeyOf(e.key.keysym.sym);
        if (e.key.keysym.sym == SDLK_F10) {
            t.depth = 0, outcome = LV_TRACK_DISMISSED;
        } else if (key) {
            outcome = TrackMenuKey(&t, key, &number);
        } else if (!e.key.repeat && !(mod & (KMOD_CTRL | KMOD_GUI))) {
            // A mnemonic (or a first letter) in the open panel; with Alt, else a strip title's.
            uint32_t typed = 0, own = 0;
            MenuCharacters(e, &typed, &own);
            if (typed) outcome = TrackMenuCharacter(&t, typed, &number);
            if (outcome == LV_TRACK_SAME && own) outcome = TrackMenuCharacter(&t, own, &number);
            int title = -1;
            if (outcome == LV_TRACK_SAME && (mod & KMOD_LALT) && t.fromStrip && s.owner->strip &&
                (title = StripMnemonicOf(s.owner->strip, e)) >= 0) {
                KeyboardTakesTitle(s.owner, title);
                return true;
            }
        }
    } else if (e.type == SDL_KEYUP) {
        // A key pressed before the menus opened is released for the window that saw its
        // press; Alt alone again leaves the menus.
        bool taken = TakenRelease(e);
        for (const lvMenuPanel &p : s.panels)
            if (!taken && p.sdl && e.key.windowID == SDL_GetWindowID(p.sdl) && s.owner->sdl)
                e.key.windowID = SDL_GetWindowID(s.owner->sdl);
        if (altReleasedAlone) EndMenuSession(-1);
        return taken;
    } else if (e.type == SDL_TEXTINPUT || e.type == SDL_TEXTEDITING) {
        return true;
    } else if (ScreenPointer(e, &gx, &gy)) {
        // The deepest panel under the pointer, and its row.
        int panel = -1, row = -1;
        for (int k = t.depth - 1; k >= 0 && panel < 0; k--) {
            const lvMenuPanel &p = s.panels[k];
            if (p.sdl && gx >= p.x && gx < p.x + p.width && gy >= p.y && gy < p.y + p.height)
                panel = k, row = MenuPanelRowAt(t.model, p.list, gy - p.y);
        }
        // A strip title under the pointer.
        int title = -1;
        if (panel < 0 && t.fromStrip && s.owner->strip) {
            int ox = 0, oy = 0;
            InsideOrigin(s.owner, &ox, &oy);
            if (gy >= oy && gy < oy + kMenuMetrics.stripHeight && gx >= ox && gx < ox + s.owner->window->width)
                title = StripTitleAt(s.owner->strip, gx - ox);
        }
        if (e.type == SDL_MOUSEMOTION) {
            if (pointerStill) {
                // the pointer did not move: the keys' row stays lit
            } else if (panel >= 0) {
                outcome = TrackMenuHover(&t, panel, row);
            } else if (title >= 0 && title != t.title && t.barOnly) {
                t.title = title;  // the strip alone has the focus: the highlight follows
                outcome = LV_TRACK_CHANGED;
            } else if (title >= 0 && title != t.title) {
                StartMenuTrack(&t, t.model, 1, title);
                outcome = LV_TRACK_CHANGED;
            } else if (t.depth) {
                outcome = TrackMenuHover(&t, t.depth - 1, -1);
            }
        } else if (e.type == SDL_MOUSEBUTTONDOWN) {
            menuReleaseTaken = 1;
            if (title >= 0 && title == t.title) outcome = LV_TRACK_DISMISSED;
            else if (title >= 0) {
                StartMenuTrack(&t, t.model, 1, title);
                outcome = LV_TRACK_CHANGED;
            } else if (panel < 0) {
                outcome = LV_TRACK_DISMISSED;
            }
        } else {
            menuReleaseTaken = 0;
            if (panel >= 0) outcome = TrackMenuRelease(&t, panel, row, &number);
        }
    } else {
        return false;
    }
    if (outcome == LV_TRACK_CHOSEN) EndMenuSession(number);
    else if (outcome == LV_TRACK_DISMISSED) EndMenuSession(-1);
    else if (outcome == LV_TRACK_CHANGED) ShowMenuSession();
    return true;
}

// A one-character hotkey is a Ctrl accelerator: it wins over the key's own meaning (Ctrl+C's
// quit too) and is swallowed for a disabled item. The key goes by the character it types
// with its Shift state ("+" is Shift and "=" on a US keyboard, and the keypad's plus), else
// by its own. Shift that types no other character than the key's own (a letter's capital
// included) is a modifier of its own, as Alt and Super are: Ctrl+Shift+O is not Ctrl+O.
static bool StripHotkey(lvSdlWindow *n, const SDL_Event &e)
{
    uint16_t mod = e.key.keysym.mod;
    if (!(mod & KMOD_CTRL) || (mod & (KMOD_ALT | KMOD_GUI))) return false;
    SDL_Keycode sym = e.key.keysym.sym;
    uint32_t typed = AcceleratorCharacter(sym, mod, sdlState.x11, sdlState.xDisplay);
    if (!typed) return false;
    uint32_t own = sym > 0 && sym < 0x110000 ? (uint32_t)sym : 0;
    bool ownCharacter = own && (own == typed || (own >= 'a' && own <= 'z' && typed == own - 32));
    if ((mod & KMOD_SHIFT) && ownCharacter) return false;
    int number = FindMenuAccelerator(n->strip, typed);
    if (number < 0) return false;
    if (!e.key.repeat) ReportStripChoice(n, number);
    return true;
}

// Keys and pointer events over the strip are the strip's; below it they are the picture's, moved
// up by the strip's height. 1 when the event was taken.
bool StripInput(lvSdlWindow *n, SDL_Event &e)
{
    if (n->stripKeysOnly) return e.type == SDL_KEYDOWN && StripHotkey(n, e);
    int strip = StripHeight(n);
    if (e.type == SDL_WINDOWEVENT &&
        (e.window.event == SDL_WINDOWEVENT_RESIZED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
        e.window.data2 -= strip;  // the picture's share of the inside
        return false;
    }
    if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_F10 && !(e.key.keysym.mod & (KMOD_CTRL | KMOD_ALT)) &&
        n->strip->first >= 0) {
        // F10 takes the first title; its dropdown opens with the first row lit.
        NoteTakenKey(e);
        if (!e.key.repeat) StartMenuSession(n, nullptr, n->strip->first, 0, 0, nullptr, nullptr, LV_SESSION_KEYS);
        return true;
    }
    if (e.type == SDL_KEYDOWN && (e.key.keysym.mod & KMOD_LALT) &&
        !(e.key.keysym.mod & (KMOD_CTRL | KMOD_GUI))) {
        // Alt with a title's mnemonic takes that title; another Alt key is the window's.
        int title = StripMnemonicOf(n->strip, e);
        if (title < 0) return false;
        NoteTakenKey(e);
        if (!e.key.repeat) KeyboardTakesTitle(n, title);
        return true;
    }
    if (e.type == SDL_KEYUP && altReleasedAlone && n->strip->first >= 0) {
        // Alt alone gives the strip the keyboard focus; the release stays the window's.
        StartMenuSession(n, nullptr, n->strip->first, 0, 0, nullptr, nullptr, LV_SESSION_BAR);
        return false;
    }
    if (e.type == SDL_KEYDOWN && StripHotkey(n, e)) return true;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_LEAVE && menuSession.owner != n)
        PointerOverMenus(n, 0);  // left from the strip: the window's own pointer again
    int *y = nullptr, x = 0;
    if (e.type == SDL_MOUSEMOTION) y = &e.motion.y, x = e.motion.x;
    else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) y = &e.button.y, x = e.button.x;
    if (!y) return false;
    if (n->translation.dragging || n->translation.sizing) {
        *y -= strip;  // a drag or size region keeps its pointer, over the strip too
        return false;
    }
    int hot = *y >= 0 && *y < strip ? StripTitleAt(n->strip, x) : -1;
    if (e.type == SDL_MOUSEMOTION) PointerOverMenus(n, *y >= 0 && *y < strip);
    if (hot != n->stripHot) {
        n->stripHot = hot;
        Present(n);
    }
    if (*y >= strip) {
        *y -= strip;
        return false;
    }
    if (e.type != SDL_MOUSEBUTTONDOWN || e.button.button != SDL_BUTTON_LEFT || hot < 0) return true;
    if (n->strip->nodes[hot].firstChild >= 0) StartMenuSession(n, nullptr, hot, 0, 0);
    else ReportStripChoice(n, n->strip->nodes[hot].number);
    return true;
}

int WaitWindowPopupMenu(int timeoutMs, int *number, int *selected)
{
    std::unique_lock<std::mutex> hold(popupOutcome.lock);
    auto closed = [] { return !popupOutcome.open; };
    if (timeoutMs < 0) popupOutcome.ended.wait(hold, closed);
    else if (!popupOutcome.ended.wait_for(hold, std::chrono::milliseconds(timeoutMs), closed)) return -1;
    *number = popupOutcome.number;
    *selected = popupOutcome.selected;
    return popupOutcome.chosen;
}

int OpenScreenPopupMenu(lvMenuModel *model, int x, int y, void (*done)(void *user, int number), void *user)
{
    lvSdlWindow *owner = sdlState.windows;
    while (owner && !owner->window->open) owner = owner->next;
    if (!owner || !model || !done) return ERR_WINDOW;
    StartMenuSession(owner, model, -1, x, y, done, user);
    return 0;
}

void CloseMenusShowing(const lvMenuModel *model)
{
    if (model && menuSession.owner && menuSession.track.model == model) EndMenuSession(-1);
}

int OpenMenuPanelIds(uint32_t *ids, int max)
{
    int count = 0;
    for (const lvMenuPanel &p : menuSession.panels)
        if (p.sdl && count < max) ids[count++] = SDL_GetWindowID(p.sdl);
    return count;
}
