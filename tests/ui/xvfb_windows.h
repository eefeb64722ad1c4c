// xvfb_windows.h - what the tests of real X11 windows share: a child process whose output
// is read line by line, and a window found by its title.
#pragma once
#include <X11/Xlib.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// A child process with its output read line by line.
struct lvChildLines {
    pid_t pid = -1;
    int out = -1;
    std::string pending;
    std::vector<std::string> lines;

    // Reads what arrived within ms; false at end of output.
    bool Read(int ms)
    {
        struct pollfd p = {out, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buffer[4096];
        ssize_t got = read(out, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending.append(buffer, (size_t)got);
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        return true;
    }
    // Waits up to seconds for a line starting with prefix; its index, or -1.
    int WaitLine(const std::string &prefix, double seconds, size_t from = 0)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(seconds * 1000));
        for (;;) {
            for (size_t i = from; i < lines.size(); i++)
                if (lines[i].rfind(prefix, 0) == 0) return (int)i;
            if (std::chrono::steady_clock::now() > end || !Read(50)) return -1;
        }
    }
};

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
