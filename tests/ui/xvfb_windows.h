// xvfb_windows.h - a window of the X server found by its title.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

// The top-level window whose name is the title, or 0. The name is read in any encoding:
// SDL's own message box names itself as UTF8_STRING only, which XFetchName does not read.
inline Window FindWindowNamed(Display *dpy, Window from, const char *title)
{
    XTextProperty name;
    if (XGetWMName(dpy, from, &name) && name.value) {
        bool same = name.nitems == std::strlen(title) && std::memcmp(name.value, title, name.nitems) == 0;
        XFree(name.value);
        if (same) return from;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, from, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; i++) found = FindWindowNamed(dpy, children[i], title);
    if (children) XFree(children);
    return found;
}
