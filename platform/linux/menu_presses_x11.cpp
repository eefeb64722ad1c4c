// menu_presses_x11.cpp - presses anywhere on the X screen while menus are open, seen on a
// connection of the menus' own: XInput 2 raw button presses selected on the root window.
//
// The pointer capture SDL takes for open menus is an X pointer grab on SDL's connection,
// held only for the window with the keyboard focus and let go at every focus change:
// menus opened while another program (or none) had the focus often had no grab when the
// click outside came, and that click never reached them. Raw events reach every client
// that selected them, whatever grabs exist, so the menus learn of the press all the same.
// libXi is opened with dlopen like libX11, so a run without an X server never loads it.
//
// Depends on: libX11 and libXi (run time, libX11 through sdlState.x11),
// window_sdl_native.h. Limits: pumping thread only; the connection is opened at the
// first menus and closed as video stops. Nothing here waits but round trips to the
// server: opening, each start of a watch, and a look at the pointer after a press.
#include "platform/linux/window_sdl_native.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <dlfcn.h>

namespace {

struct lvPressWatch {
    int tried;                // the connection was tried (it is not tried again after a failure)
    int watching;             // raw presses are selected now
    int pressed;              // a press was heard and its buttons are not known to be up
    int located, x, y;        // where the pointer was when the press was first looked at
    Display *display;         // the menus' own connection, or null
    Window root;
    int opcode;               // the XInput extension's major opcode
    // The Xlib and XInput entries used here.
    Display *(*OpenDisplay)(const char *);
    int (*CloseDisplay)(Display *);
    char *(*NameOf)(Display *);
    Window (*DefaultRoot)(Display *);
    Bool (*QueryExtension)(Display *, const char *, int *, int *, int *);
    int (*Pending)(Display *);
    int (*NextEvent)(Display *, XEvent *);
    Bool (*GetEventData)(Display *, XGenericEventCookie *);
    void (*FreeEventData)(Display *, XGenericEventCookie *);
    Bool (*QueryPointer)(Display *, Window, Window *, Window *, int *, int *, int *, int *, unsigned *);
    int (*Sync)(Display *, Bool);
    int (*DescriptorOf)(Display *);
    Status (*QueryVersion)(Display *, int *, int *);
    Status (*SelectEvents)(Display *, Window, XIEventMask *, int);
};
lvPressWatch watch;
void *xi;  // libXi, kept loaded once opened

template <class T> bool Find(void *library, const char *name, T *slot)
{
    *slot = library ? (T)dlsym(library, name) : nullptr;
    return *slot != nullptr;
}

bool OpenWatch(void)
{
    lvPressWatch &w = watch;
    if (w.display) return true;
    if (w.tried || !sdlState.x11 || !sdlState.xDisplay) return false;
    w.tried = 1;
    void *x = sdlState.x11;
    if (!xi) xi = dlopen("libXi.so.6", RTLD_NOW | RTLD_LOCAL);
    bool found = Find(x, "XOpenDisplay", &w.OpenDisplay) && Find(x, "XCloseDisplay", &w.CloseDisplay) &&
                 Find(x, "XDisplayString", &w.NameOf) && Find(x, "XDefaultRootWindow", &w.DefaultRoot) &&
                 Find(x, "XQueryExtension", &w.QueryExtension) && Find(x, "XPending", &w.Pending) &&
                 Find(x, "XNextEvent", &w.NextEvent) && Find(x, "XGetEventData", &w.GetEventData) &&
                 Find(x, "XFreeEventData", &w.FreeEventData) && Find(x, "XQueryPointer", &w.QueryPointer) &&
                 Find(x, "XSync", &w.Sync) && Find(x, "XConnectionNumber", &w.DescriptorOf) &&
                 Find(xi, "XIQueryVersion", &w.QueryVersion) && Find(xi, "XISelectEvents", &w.SelectEvents);
    if (!found) return false;
    Display *d = w.OpenDisplay(w.NameOf((Display *)sdlState.xDisplay));
    if (!d) return false;
    // Before 2.1 the server sent raw events during a grab to the grabbing client only.
    int event = 0, error = 0, major = 2, minor = 2;
    if (!w.QueryExtension(d, "XInputExtension", &w.opcode, &event, &error) ||
        w.QueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        w.CloseDisplay(d);
        return false;
    }
    w.display = d;
    w.root = w.DefaultRoot(d);
    AddWindowWaitDescriptor(w.DescriptorOf(d), 1);
    return true;
}

}  // namespace

int WatchOutsidePresses(int on)
{
    lvPressWatch &w = watch;
    if (on ? !OpenWatch() : !w.display || !w.watching) return on ? -1 : 0;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
    }
    XIEventMask mask = {XIAllMasterDevices, (int)sizeof bits, bits};
    w.SelectEvents(w.display, w.root, &mask, 1);
    // A round trip: the selection holds before anything the menus show next is mapped.
    // (An end is sent by the next read.)
    if (on) w.Sync(w.display, False);
    w.watching = on;
    w.pressed = 0;
    return 0;
}

int ReadOutsidePress(int *x, int *y)
{
    lvPressWatch &w = watch;
    int ended = 0, heard = 0;
    // Everything queued is read: what sits in Xlib's queue no longer wakes the loop. The
    // pointer query reads what came meanwhile into the queue, so the queue is read again.
    while (w.display && w.Pending(w.display) > 0) {
        while (w.Pending(w.display) > 0) {
            XEvent e;
            w.NextEvent(w.display, &e);
            XGenericEventCookie *c = &e.xcookie;
            if (c->type != GenericEvent || c->extension != w.opcode || !w.GetEventData(w.display, c)) continue;
            // Buttons 4 to 7 are the wheels: scrolling leaves menus open.
            int button = ((XIRawEvent *)c->data)->detail;
            if (w.watching && (button < 4 || button > 7)) {
                if (c->evtype == XI_RawButtonPress && !w.pressed) w.pressed = 1, w.located = 0;
                heard = 1;
            }
            w.FreeEventData(w.display, c);
        }
        if (!w.pressed || !heard) continue;
        heard = 0;
        // A raw event has no position: the pointer's at the first look stands for the
        // press's. The press counts once its buttons are up: had the menus let SDL's
        // capture go before, the release would go elsewhere, and SDL, which may have had
        // the press through its grab, would take the button as held and drop the next
        // press in its windows.
        Window root = 0, child = 0;
        int px = 0, py = 0, wx = 0, wy = 0;
        unsigned buttons = 0;
        if (!w.QueryPointer(w.display, w.root, &root, &child, &px, &py, &wx, &wy, &buttons)) continue;
        if (!w.located) w.x = px, w.y = py, w.located = 1;
        if (buttons & (Button1Mask | Button2Mask | Button3Mask)) continue;
        w.pressed = 0;
        *x = w.x, *y = w.y;
        ended = 1;
    }
    return ended;
}

void CloseOutsidePresses(void)
{
    lvPressWatch &w = watch;
    if (w.display) {
        AddWindowWaitDescriptor(w.DescriptorOf(w.display), 0);
        w.CloseDisplay(w.display);
    }
    w.display = nullptr;
    w.tried = w.watching = 0;
}
