// xvfb_windows.h - a window of the X server found by its title.
#pragma once
#include <X11/Xlib.h>

#include <cstring>

// The top-level window whose name is the title, or 0.
inline Window FindWindowNamed(Display *dpy, Window from, const char *title)
{
    char *name = nullptr;
    if (XFetchName(dpy, from, &name) && name) {
        bool same = std::strcmp(name, title) == 0;
        XFree(name);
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
